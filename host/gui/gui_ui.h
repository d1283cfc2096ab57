// GuiHostUi: the host interface (base/host_ui.h) implemented by the windows.
// Any thread may call it. Calls from other threads are handed to the window
// thread: message boxes, panels and tray changes are posted and the caller
// goes on at once (a line thread never waits for the window); the close
// sequence's window steps (debugger pages, tray, geometry, closing the
// window) wait until the window thread has done them, so that nothing the
// window thread started before them still uses what the close sequence
// destroys next.
#pragma once

#include <QObject>
#include <deque>
#include <functional>
#include <mutex>

#include "base/host_ui.h"

namespace hv {

class MainWindow;

class GuiHostUi : public QObject, public HostUi {
  Q_OBJECT

 public:
  explicit GuiHostUi(MainWindow* window) : window_(window) {}
  // The window is going: later calls do nothing, waiting ones return.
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

  // Runs the calls handed over by other threads (on the window thread).
  Q_INVOKABLE void RunHandedOver();

 private:
  using Task = std::function<void(MainWindow&)>;
  // Runs f on the window thread: at once when called there, else handed over.
  void Post(Task f);
  // Runs f on the window thread and waits for it.
  void Call(Task f);

  // Calls cross from other threads through this queue, under mu_; the
  // toolkit only carries the wake-up.
  std::mutex mu_;
  MainWindow* window_;
  std::deque<Task> tasks_;
  bool wakePosted_ = false;
};

}  // namespace hv
