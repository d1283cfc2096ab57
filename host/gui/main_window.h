// The main window: the status area above the line grid, the menus and the
// pop-up menu (on the grid and on the tray icon), the refresh timer, the tray
// icon with its normal and alarm states, the window geometry in
// "FormPos.dat", the language texts, and the window side of the close
// sequence. Everything here runs on the window thread; other threads reach
// it through GuiHostUi.
#pragma once

#include <QMainWindow>
#include <QSystemTrayIcon>
#include <QTimer>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "base/host_ui.h"
#include "host/gui/map_cfg.h"

class QAction;
class QMenu;
class QSplitter;

namespace hv {

class HostCore;
class LineGrid;
class StatusArea;
class TagCtrlPages;

// Cells copied into the grid in one pass; the rest goes on at the next turn
// of the event loop so that the window keeps answering.
inline constexpr int kCellsPerPass = 1000;

// The debugger's side of the window (Part of the debugger pages): its menu
// items, and the panel at the right that holds its pages.
struct DebugActions {
  QAction* openPage = nullptr;
  QAction* closePage = nullptr;
  QAction* closeAll = nullptr;
  QAction* step = nullptr;
  QAction* run = nullptr;
  QAction* flush = nullptr;
  QAction* callStack = nullptr;
  QAction* breakpoint = nullptr;
  QAction* popupOpen = nullptr;  // "Open Debug ..." of the pop-up menu
};

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  // geometryFile: "FormPos.dat" in the program directory, loaded now.
  explicit MainWindow(std::string geometryFile = kFormPosFile);
  ~MainWindow() override;

  // Called once the host has started (HostCore::Start): restores the
  // geometry (or the full-screen layout), applies the language texts, adds
  // the tray icon, shows the window when IS_SHOW_FORM is set, and starts the
  // refresh timer. core may be null (no refresh ticks).
  void Begin(HostCore* core);

  // ---- HostUi on the window thread.
  void ShowPanel(HostPanel panel, const QString& text);
  void SetTrayState(int icon, const QString& tip);
  void LinesReady(int lines);
  void CopyChangedCells();
  void CloseDebugPages();
  void RemoveTrayIcon();
  void SavePost();
  void CloseMainWindow();

  // Pop-up "打开(&O)": show, restore and raise the window.
  void ShowFromTray();
  // The close sequence on a thread of its own ("Exit"); the window keeps
  // running while the lines stop. waitWhileBusy: a quit request that waits
  // for the first load to end instead of being dropped.
  void RequestClose(bool waitWhileBusy);
  bool Closing() const { return closer_.joinable(); }
  // Joins the close thread (after the event loop has ended), serving the
  // window's calls until it is done.
  void FinishClose();

  // The parts, for the front end and the tests.
  LineGrid& Grid() { return *grid_; }
  StatusArea& Status() { return *status_; }
  QMenu& PopupMenu() { return *popup_; }
  QSystemTrayIcon* Tray() { return tray_; }
  const DebugActions& Debug() const { return debug_; }
  QWidget* DebugPanel() { return debugPan_; }
  TagCtrlPages& DebugPages() { return *pages_; }
  int SelectedLine() const;
  bool StatusAreaShown() const { return statusShown_; }
  int TrayIconIndex() const { return trayIndex_; }
  QString TrayTip() const { return trayTip_; }
  bool English() const { return english_; }
  QAction* ReloadAction() const { return reload_; }
  QAction* HangupAction() const { return hangup_; }
  QAction* ToggleStatusAction() const { return popupToggle_; }
  QAction* ExitAction() const { return exit_; }
  QAction* AboutAction() const { return about_; }

  // Menu handlers (public for the tests).
  void OpenConfigFile();    // N6Click
  void ViewRunLog();        // N7Click
  void Reload();            // ReloadButtonClick
  void ToggleStatusArea();  // N3Click
  void Hangup();            // Hangup1Click
  void ShowAbout();         // About1Click

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void BuildMenus();
  void ConnectDebugger();
  void BuildDebugPanel(QSplitter* splitter);
  void ApplyLanguage();
  void RestoreGeometry();
  void AddTrayIcon();
  void PreparePopup();
  void Tick();
  void ContinueCopy();
  bool InTray() const;

  HostCore* core_ = nullptr;
  TagMapCfg formPos_;
  StatusArea* status_ = nullptr;
  LineGrid* grid_ = nullptr;
  QWidget* debugPan_ = nullptr;
  QMenu* popup_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  QTimer refresh_;
  bool copyPending_ = false;
  bool lastBusy_ = false;
  bool english_ = false;
  bool statusShown_ = true;
  bool debugEnabled_ = false;
  int trayIndex_ = 0;
  QString trayTip_;
  std::thread closer_;
  std::atomic<bool> closerDone_{true};

  // Menu items.
  QMenu* fileMenu_ = nullptr;
  QMenu* operationMenu_ = nullptr;
  QMenu* debugMenu_ = nullptr;
  QMenu* helpMenu_ = nullptr;
  QAction* openConfig_ = nullptr;
  QAction* viewLog_ = nullptr;
  QAction* exit_ = nullptr;
  QAction* reset_ = nullptr;
  QAction* reload_ = nullptr;
  QAction* hideStatus_ = nullptr;
  QAction* about_ = nullptr;
  QAction* popupOpen_ = nullptr;
  QAction* hangup_ = nullptr;
  QAction* popupToggle_ = nullptr;
  QAction* popupReload_ = nullptr;
  QAction* popupAbout_ = nullptr;
  QAction* popupExit_ = nullptr;
  DebugActions debug_;
  std::array<QWidget*, 5> debugButtons_{};
  std::unique_ptr<TagCtrlPages> pages_;
};

}  // namespace hv
