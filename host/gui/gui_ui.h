// GuiHostUi: the host interface (base/host_ui.h) implemented by the windows.
// Any thread may call it. Calls from other threads are handed to the window
// thread: message boxes, panels and tray changes are posted and the caller
// goes on at once (a line thread never waits for the window); the close
// sequence's window steps (debugger pages, tray, geometry, closing the
// window) wait until the window thread has done them, so that nothing the
// window thread started before them still uses what the close sequence
// destroys next.
#pragma once

#include <QString>
#include <functional>
#include <mutex>

#include "base/host_ui.h"

namespace hv {

class MainWindow;

class GuiHostUi : public HostUi {
 public:
  explicit GuiHostUi(MainWindow* window) : window_(window) {}
  // The window is going: later calls do nothing.
  void Detach();

  void MessageBox(std::string_view title, std::string_view text) override;
  void OpenFile(std::string_view path) override;
  void ShowPanel(HostPanel panel, std::string_view text) override;
  void SetTrayIcon(int icon, std::string_view tip) override;
  void ShowMainWindow() override;
  void LinesReady(int lines) override;
  void CopyChangedCells() override;
  void CloseDebugPages() override;
  void RemoveTrayIcon() override;
  void SavePost() override;
  void CloseMainWindow() override;

 private:
  // Runs f on the window thread: at once when called there, else posted.
  void Post(std::function<void(MainWindow&)> f);
  // Runs f on the window thread and waits for it.
  void Call(std::function<void(MainWindow&)> f);

  std::mutex mu_;
  MainWindow* window_;
};

}  // namespace hv
