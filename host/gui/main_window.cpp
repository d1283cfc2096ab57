/*
 * Builds the main window: a splitter with the status area above the line grid on the left and a
 * hidden debugger panel on the right, the menus, the grid's popup menu (also used as the tray
 * menu) and the tray icon. Begin links the window to the HostCore, restores saved geometry from
 * the formPos_ file, applies the configured language and debug switch, and starts the refresh
 * timer, whose Tick drives the core. Changed grid cells are copied in passes of kCellsPerPass,
 * with a short single-shot timer continuing a pass that ran out of budget. A quit request runs the
 * core's CloseSystem on the closer_ thread. That thread's window steps come back to this thread,
 * so FinishClose keeps serving events until the thread has finished.
 */
#include "host/gui/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "base/clock.h"
#include "base/paths.h"
#include "base/runcfg.h"
#include "base/runlog.h"
#include "base/status.h"
#include "host/gui/about_box.h"
#include "host/gui/app_icons.h"
#include "host/gui/captions.h"
#include "host/gui/debug_page.h"
#include "host/gui/debug_pages.h"
#include "host/gui/gui_text.h"
#include "host/gui/line_grid.h"
#include "host/gui/status_area.h"
#include "host/host_core.h"
#include "lines/hvcall.h"
#include "lines/teldrive.h"
#include "script/run_hooks.h"
#include "script/telbasic.h"

namespace hv {

namespace {

constexpr int kDesignedWidth = 1031;
constexpr int kDesignedHeight = 573;
constexpr int kMinimumWidth = 490;
constexpr int kMinimumHeight = 167;
constexpr int kMaxSavedSize = 32767;  // larger geometry values are not taken
// Delay before the next copy pass when a pass left cells behind.
constexpr int kContinueCopyMs = 10;

void SetCaption(QAction* a, Caption c, bool english) { a->setText(CaptionText(c, english)); }

}  // namespace

// Only the file name is kept here; nothing is read until Begin calls RestoreGeometry.
MainWindow::MainWindow(std::string geometryFile) : formPos_(std::move(geometryFile)) {
  setObjectName("TForm1");
  setWindowTitle(CaptionText(Caption::kWindowTitle, false));
  setWindowIcon(TrayIcon(0));
  resize(kDesignedWidth, kDesignedHeight);
  setMinimumSize(kMinimumWidth, kMinimumHeight);

  auto* splitter = new QSplitter(Qt::Horizontal, this);
  splitter->setObjectName("Splitter1");
  splitter->setHandleWidth(2);
  splitter->setChildrenCollapsible(false);
  auto* left = new QWidget(splitter);
  auto* column = new QVBoxLayout(left);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  status_ = new StatusArea(left);
  grid_ = new LineGrid(left);
  column->addWidget(status_);
  column->addWidget(grid_, 1);
  splitter->addWidget(left);
  // The debugger panel is built before ConnectDebugger, which looks up its tab widget by name and
  // uses debugButtons_.
  BuildDebugPanel(splitter);
  splitter->setStretchFactor(0, 1);
  splitter->setStretchFactor(1, 0);
  setCentralWidget(splitter);

  // BuildMenus creates the debug_ actions that ConnectDebugger wires and ApplyLanguage renames;
  // both depend on this order.
  BuildMenus();
  ConnectDebugger();
  grid_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(grid_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { popup_->popup(grid_->viewport()->mapToGlobal(at)); });
  // The timer is only connected here; Begin starts it.
  connect(&refresh_, &QTimer::timeout, this, &MainWindow::Tick);
  // The desktop session ends: close in order, as on a quit request.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { RequestClose(true); });
}

// The timer stops first so that no Tick drives the core during teardown. FinishClose waits for the
// close thread, serving its window steps, before pages_ goes, because those steps include closing
// the debugger pages.
MainWindow::~MainWindow() {
  refresh_.stop();
  FinishClose();
  pages_.reset();
}

void MainWindow::BuildDebugPanel(QSplitter* splitter) {
  debugPan_ = new QWidget(splitter);
  debugPan_->setObjectName("DebugPan");
  auto* v = new QVBoxLayout(debugPan_);
  v->setContentsMargins(2, 2, 2, 2);
  auto* bar = new QHBoxLayout;
  auto* step = new QPushButton(CaptionText(Caption::kStepButton, false), debugPan_);
  auto* run = new QPushButton(CaptionText(Caption::kRunButton, false), debugPan_);
  auto* flush = new QPushButton(CaptionText(Caption::kFlushButton, false), debugPan_);
  auto* close = new QPushButton(CaptionText(Caption::kClosePageButton, false), debugPan_);
  auto* autoFlush = new QCheckBox(CaptionText(Caption::kAutoFlush, false), debugPan_);
  autoFlush->setObjectName("MainAutoFlushCheck");
  autoFlush->setChecked(true);
  // Order matters: indices 0-3 are matched to actions in ConnectDebugger and to captions in
  // ApplyLanguage, and index 4 is the auto-flush check box.
  debugButtons_ = {step, run, flush, close, autoFlush};
  for (QWidget* w : debugButtons_) bar->addWidget(w);
  bar->addStretch(1);
  v->addLayout(bar);
  auto* pages = new QTabWidget(debugPan_);
  pages->setObjectName("PageControl1");
  v->addWidget(pages, 1);
  splitter->addWidget(debugPan_);
  splitter->setSizes({kDesignedWidth - kDebugPanelWidth, kDebugPanelWidth});
  debugPan_->hide();
}

void MainWindow::BuildMenus() {
  fileMenu_ = menuBar()->addMenu(CaptionText(Caption::kFileMenu, false));
  openConfig_ = fileMenu_->addAction(CaptionText(Caption::kOpenConfig, false), this, &MainWindow::OpenConfigFile);
  viewLog_ = fileMenu_->addAction(CaptionText(Caption::kViewLog, false), this, &MainWindow::ViewRunLog);
  fileMenu_->addSeparator();
  exit_ = fileMenu_->addAction(CaptionText(Caption::kExit, false), this, [this] { RequestClose(false); });

  operationMenu_ = menuBar()->addMenu(CaptionText(Caption::kOperationMenu, false));
  reset_ = operationMenu_->addAction(CaptionText(Caption::kReset, false));
  // Reset has no slot and stays disabled.
  reset_->setEnabled(false);
  reload_ = operationMenu_->addAction(CaptionText(Caption::kReload, false), this, &MainWindow::Reload);
  hideStatus_ =
      operationMenu_->addAction(CaptionText(Caption::kHideStatusArea, false), this, &MainWindow::ToggleStatusArea);

  debugMenu_ = menuBar()->addMenu(CaptionText(Caption::kDebugMenu, false));
  debug_.openPage = debugMenu_->addAction(CaptionText(Caption::kOpenDebugPage, false));
  debug_.closePage = debugMenu_->addAction(CaptionText(Caption::kClosePage, false));
  debug_.closeAll = debugMenu_->addAction(CaptionText(Caption::kCloseAllPages, false));
  debugMenu_->addSeparator();
  debug_.step = debugMenu_->addAction(CaptionText(Caption::kStep, false));
  debug_.run = debugMenu_->addAction(CaptionText(Caption::kRun, false));
  debug_.flush = debugMenu_->addAction(CaptionText(Caption::kFlush, false));
  debug_.callStack = debugMenu_->addAction(CaptionText(Caption::kCallStack, false));
  debug_.breakpoint = debugMenu_->addAction(CaptionText(Caption::kBreakpoint, false));
  debug_.step->setShortcut(Qt::Key_F8);
  debug_.run->setShortcut(Qt::Key_F9);
  debug_.flush->setShortcut(Qt::Key_F5);
  debug_.closePage->setShortcut(Qt::Key_F2);
  debug_.callStack->setShortcut(Qt::Key_F4);
  debug_.breakpoint->setShortcut(Qt::Key_F6);
  // Disabled until ApplyLanguage enables it when the debugger is switched on.
  debugMenu_->setEnabled(false);

  helpMenu_ = menuBar()->addMenu(CaptionText(Caption::kHelpMenu, false));
  about_ = helpMenu_->addAction(CaptionText(Caption::kAbout, false), this, &MainWindow::ShowAbout);

  popup_ = new QMenu(this);
  popup_->setObjectName("PopupMenu1");
  popupOpen_ = popup_->addAction(CaptionText(Caption::kOpenWindow, false), this, &MainWindow::ShowFromTray);
  popup_->addSeparator();
  debug_.popupOpen = popup_->addAction(CaptionText(Caption::kOpenDebug, false));
  debug_.popupOpen->setEnabled(false);
  hangup_ = popup_->addAction(CaptionText(Caption::kHangup, false), this, &MainWindow::Hangup);
  popup_->addSeparator();
  popupReload_ = popup_->addAction(CaptionText(Caption::kReload, false), this, &MainWindow::Reload);
  popupToggle_ =
      popup_->addAction(CaptionText(Caption::kPopupHideStatusArea, false), this, &MainWindow::ToggleStatusArea);
  popupAbout_ = popup_->addAction(CaptionText(Caption::kAbout, false), this, &MainWindow::ShowAbout);
  popup_->addSeparator();
  popupExit_ = popup_->addAction(CaptionText(Caption::kExit, false), this, [this] { RequestClose(false); });
  connect(popup_, &QMenu::aboutToShow, this, &MainWindow::PreparePopup);
}

void MainWindow::ConnectDebugger() {
  auto* tabs = debugPan_->findChild<QTabWidget*>("PageControl1");
  auto* autoFlush = qobject_cast<QCheckBox*>(debugButtons_[4]);
  // Until Begin sets core_, every page open fails with a null session and the error "no host".
  pages_ = std::make_unique<TagCtrlPages>(tabs, autoFlush, debugPan_, [this](int line, std::string* error) {
    if (!core_) {
      *error = "no host";
      return std::shared_ptr<DebugSession>();
    }
    return core_->OpenDebugSession(line, error);
  });
  TagCtrlPages* p = pages_.get();
  // The selected line is read when the action fires, not when the menu is built.
  connect(debug_.openPage, &QAction::triggered, p, [this] { pages_->OpenPage(SelectedLine()); });
  connect(debug_.popupOpen, &QAction::triggered, p, [this] { pages_->OpenPage(SelectedLine()); });
  connect(debug_.closePage, &QAction::triggered, p, &TagCtrlPages::CloseCurrentPage);
  connect(debug_.closeAll, &QAction::triggered, p, &TagCtrlPages::CloseAllPages);
  connect(debug_.step, &QAction::triggered, p, &TagCtrlPages::Step);
  connect(debug_.run, &QAction::triggered, p, &TagCtrlPages::Run);
  connect(debug_.flush, &QAction::triggered, p, &TagCtrlPages::Flush);
  connect(debug_.callStack, &QAction::triggered, p, &TagCtrlPages::ShowCallStack);
  connect(debug_.breakpoint, &QAction::triggered, p, &TagCtrlPages::ToggleBreakpoint);
  // The button bar: step, run, flush, close page.
  const std::array<QAction*, 4> buttonActions = {debug_.step, debug_.run, debug_.flush, debug_.closePage};
  // Buttons 0-3 trigger the same actions as the menu, so each does exactly what its menu entry
  // does.
  for (size_t i = 0; i < buttonActions.size(); ++i) {
    if (auto* b = qobject_cast<QAbstractButton*>(debugButtons_[i])) {
      connect(b, &QAbstractButton::clicked, buttonActions[i], &QAction::trigger);
    }
  }
}

void MainWindow::CloseDebugPages() {
  if (pages_) pages_->CloseAllPages();
}

// debugEnabled_ needs disp_sente to be exactly 1, while the full-screen widths only need it to be
// nonzero. Geometry is restored before ApplyLanguage and AddTrayIcon, and the timer starts last,
// after everything it touches exists.
void MainWindow::Begin(HostCore* core) {
  core_ = core;
  const TagRunCfg& cfg = TheRunCfg();
  english_ = cfg.english != 0;
  debugEnabled_ = cfg.disp_sente == 1;
  RestoreGeometry();
  ApplyLanguage();
  AddTrayIcon();
  // When show_form is off and a tray exists, the window stays hidden and is reached through the
  // tray.
  if (cfg.show_form) {
    show();
  } else if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    // Without a tray the window is the only way in: start minimised.
    showMinimized();
  }
  // Seeded so that the first Tick repaints only on a real change.
  lastBusy_ = HostBusy();
  // The core's interval is used when there is a core, else the configured display delay.
  refresh_.start(core_ ? core_->TickIntervalMs() : cfg.disp_delay);
}

void MainWindow::RestoreGeometry() {
  const TagRunCfg& cfg = TheRunCfg();
  const long x = formPos_.GetInt("WinX");
  const long y = formPos_.GetInt("WinY");
  // A negative X or Y means no saved position. The designed size stays, except with two or more
  // column groups, where the window covers its screen and the column widths come from
  // FullScreenGridWidths.
  if (x < 0 || y < 0) {
    if (cfg.col_group_num >= 2) {
      QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
      if (!s) return;
      const QRect g = s->geometry();
      setGeometry(g);
      grid_->SetFirstGroupWidths(FullScreenGridWidths(g.width(), cfg.col_group_num, cfg.disp_sente != 0));
    }
    return;
  }
  // Values are clamped to 32767. Width and height are applied separately, and only when positive.
  move(int(std::min<long>(x, kMaxSavedSize)), int(std::min<long>(y, kMaxSavedSize)));
  const long w = formPos_.GetInt("WinWidth");
  const long h = formPos_.GetInt("WinHeight");
  if (w > 0) resize(int(std::min<long>(w, kMaxSavedSize)), height());
  if (h > 0) resize(width(), int(std::min<long>(h, kMaxSavedSize)));
  // Starting from the current widths means a missing or non-positive GridWid0..GridWid7 entry
  // keeps its width.
  auto widths = grid_->FirstGroupWidths();
  for (int i = 0; i < kGridGroupColumns; ++i) {
    const long v = formPos_.GetInt("GridWid" + std::to_string(i));
    if (v > 0) widths[size_t(i)] = int(std::min<long>(v, kMaxSavedSize));
  }
  grid_->SetFirstGroupWidths(widths);
}

void MainWindow::ApplyLanguage() {
  const TagRunCfg& cfg = TheRunCfg();
  // A configured form title replaces the caption in both languages, and it also becomes the tray
  // tip until SetTrayState replaces it.
  const QString title =
      cfg.form_title.empty() ? CaptionText(Caption::kWindowTitle, english_) : QtFromGbk(cfg.form_title);
  setWindowTitle(title);
  trayTip_ = title;
  const bool e = english_;
  fileMenu_->setTitle(CaptionText(Caption::kFileMenu, e));
  SetCaption(openConfig_, Caption::kOpenConfig, e);
  SetCaption(viewLog_, Caption::kViewLog, e);
  SetCaption(exit_, Caption::kExit, e);
  operationMenu_->setTitle(CaptionText(Caption::kOperationMenu, e));
  SetCaption(reset_, Caption::kReset, e);
  SetCaption(reload_, Caption::kReload, e);
  SetCaption(hideStatus_, Caption::kHideStatusArea, e);
  debugMenu_->setTitle(CaptionText(Caption::kDebugMenu, e));
  SetCaption(debug_.openPage, Caption::kOpenDebugPage, e);
  SetCaption(debug_.closePage, Caption::kClosePage, e);
  SetCaption(debug_.closeAll, Caption::kCloseAllPages, e);
  SetCaption(debug_.step, Caption::kStep, e);
  SetCaption(debug_.run, Caption::kRun, e);
  SetCaption(debug_.flush, Caption::kFlush, e);
  SetCaption(debug_.callStack, Caption::kCallStack, e);
  helpMenu_->setTitle(CaptionText(Caption::kHelpMenu, e));
  SetCaption(popupOpen_, Caption::kOpenWindow, e);
  SetCaption(popupReload_, Caption::kReload, e);
  SetCaption(popupExit_, Caption::kExit, e);
  SetCaption(popupToggle_, statusShown_ ? Caption::kPopupHideStatusArea : Caption::kPopupShowStatusArea, e);
  const std::array<Caption, 5> buttons = {Caption::kStepButton, Caption::kRunButton, Caption::kFlushButton,
                                          Caption::kClosePageButton, Caption::kAutoFlush};
  for (size_t i = 0; i < buttons.size(); ++i) {
    if (auto* b = qobject_cast<QAbstractButton*>(debugButtons_[i])) b->setText(CaptionText(buttons[i], e));
  }
  // With the debugger off, the menu, each action's shortcut and the panel buttons are all
  // disabled.
  debugMenu_->setEnabled(debugEnabled_);
  // The shortcuts too: the actions work only while the debugger exists.
  for (QAction* a : {debug_.openPage, debug_.closePage, debug_.closeAll, debug_.step, debug_.run, debug_.flush,
                     debug_.callStack, debug_.breakpoint}) {
    a->setEnabled(debugEnabled_);
  }
  for (QWidget* b : debugButtons_) b->setEnabled(debugEnabled_);
}

void MainWindow::AddTrayIcon() {
  // The tray icon is created once; later calls show it again with the current icon index and tip.
  if (!tray_) {
    tray_ = new QSystemTrayIcon(TrayIcon(0), this);
    tray_->setContextMenu(popup_);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      // Only a plain click restores the window; the context menu is the popup.
      if (reason == QSystemTrayIcon::Trigger) ShowFromTray();
    });
  }
  tray_->setIcon(TrayIcon(trayIndex_));
  tray_->setToolTip(trayTip_);
  tray_->show();
}

void MainWindow::RemoveTrayIcon() {
  // Hidden rather than deleted, so AddTrayIcon can show it again.
  if (tray_) tray_->hide();
}

void MainWindow::SetTrayState(int icon, const QString& tip) {
  // The state is kept even without a tray, so AddTrayIcon applies it when the icon is created.
  trayIndex_ = icon;
  trayTip_ = tip;
  if (tray_) {
    tray_->setIcon(TrayIcon(icon));
    tray_->setToolTip(tip);
  }
}

void MainWindow::ShowPanel(HostPanel panel, const QString& text) { status_->ShowPanel(panel, text); }

void MainWindow::LinesReady(int lines) {
  const TagRunCfg& cfg = TheRunCfg();
  const bool english = cfg.english != 0;
  std::array<QString, kGridGroupColumns> headings;
  // The columns before kColUser1 use the status headings, and the three user columns use the
  // configured titles. Both follow cfg.english as it is now.
  for (int c = 0; c < kColUser1; ++c) headings[size_t(c)] = QtFromGbk(StatusHeading(c, english));
  headings[kColUser1] = QtFromGbk(cfg.title1);
  headings[kColUser1 + 1] = QtFromGbk(cfg.title2);
  headings[kColUser1 + 2] = QtFromGbk(cfg.title3);
  grid_->Layout(lines, cfg.col_group_num, headings);
}

void MainWindow::Tick() {
  // The core's periodic work runs here on the window thread.
  if (core_) core_->Tick();
  const bool busy = HostBusy();
  if (busy != lastBusy_) {
    lastBusy_ = busy;
    // The whole viewport is repainted once each time the busy state flips.
    grid_->viewport()->update();
  }
}

void MainWindow::CopyChangedCells() {
  TagMonitor* monitor = TheLineStatus();
  if (!monitor || HostBusy()) return;
  // When a pass leaves cells, one continuation is scheduled. copyPending_ keeps repeated calls
  // from stacking timers.
  if (!grid_->Refresh(*monitor, kCellsPerPass) && !copyPending_) {
    copyPending_ = true;
    QTimer::singleShot(kContinueCopyMs, this, &MainWindow::ContinueCopy);
  }
}

void MainWindow::ContinueCopy() {
  // The flag is cleared first so that this pass can schedule another continuation.
  copyPending_ = false;
  CopyChangedCells();
}

int MainWindow::SelectedLine() const { return grid_->SelectedLine(); }

// Writes the keys RestoreGeometry reads. A failed save is only logged.
void MainWindow::SavePost() {
  formPos_.SetInt("WinX", x());
  formPos_.SetInt("WinY", y());
  formPos_.SetInt("WinWidth", width());
  formPos_.SetInt("WinHeight", height());
  const auto widths = grid_->FirstGroupWidths();
  for (int i = 0; i < kGridGroupColumns; ++i) formPos_.SetInt("GridWid" + std::to_string(i), widths[size_t(i)]);
  if (!formPos_.Save()) WriteRunLogAlwaysF("SavePost: cannot write %s", formPos_.File().c_str());
}

void MainWindow::CloseMainWindow() {
  // The timer stops before quitting so that no Tick runs after the close.
  refresh_.stop();
  RemoveTrayIcon();
  hide();
  QCoreApplication::quit();
}

void MainWindow::ShowFromTray() {
  show();
  // Only the minimised bit is cleared; a maximised or full-screen state is kept.
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  raise();
  activateWindow();
}

// Quitting with waitWhileBusy (desktop session end) retries CloseSystem every 100 ms until it
// succeeds or the system is closed, while Exit tries once and does nothing while busy. A finished
// earlier close thread is joined before a new one starts.
void MainWindow::RequestClose(bool waitWhileBusy) {
  if (!core_ || core_->Closed()) return;
  if (closer_.joinable()) {
    // Returns while an earlier close thread is still working.
    if (!core_->Closed() && !closerDone_.load()) return;  // a close sequence is running
    closer_.join();
  }
  if (core_->InitFailed()) {
    // Nothing runs that could be closed: a quit request ends the process.
    if (waitWhileBusy) QCoreApplication::quit();
    return;
  }
  if (!waitWhileBusy && HostBusy()) return;  // Exit does nothing while loading or closing
  closerDone_.store(false);
  // The thread captures the core pointer by value and sets closerDone_ last, which FinishClose and
  // closeEvent test.
  closer_ = std::thread([this, core = core_, waitWhileBusy] {
    if (waitWhileBusy) {
      while (!core->CloseSystem() && !core->Closed()) SleepMs(100);
    } else {
      core->CloseSystem();
    }
    closerDone_.store(true);
  });
}

void MainWindow::FinishClose() {
  if (!closer_.joinable()) return;
  // The close thread may still ask the window for its steps: serve them.
  while (!closerDone_.load()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  closer_.join();
}

// The tray counts only when the icon is visible and a system tray is available.
bool MainWindow::InTray() const { return tray_ && tray_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable(); }

void MainWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Minimised, the system lives in the tray (when there is one).
  if (event->type() == QEvent::WindowStateChange && isMinimized() && InTray())
    QTimer::singleShot(0, this, [this] {
      // Hiding is deferred to the next event-loop pass and done only if the window is still
      // minimised then.
      if (isMinimized()) hide();
    });
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // While the system runs and is not busy, the close button never ends it.
  if (!HostBusy()) {
    event->ignore();
    if (InTray()) {
      hide();  // the system keeps running in the tray
    } else {
      showMinimized();  // no tray to come back from
    }
    return;
  }
  // When the host is busy and no close sequence is running, the close is accepted and the process
  // quits.
  if (closer_.joinable() && !closerDone_.load()) {
    event->ignore();  // the close sequence ends the process itself
    return;
  }
  WriteRawLog("Action = caFree;");
  event->accept();
  QCoreApplication::quit();
}

void MainWindow::PreparePopup() {
  const int line = SelectedLine();
  TagTelDrive* drive = TheTelDrive();
  // Hangup and debugging need a line, a tel drive with status 0 and a host that is not busy.
  const bool ready = drive && drive->status == 0 && !HostBusy();
  hangup_->setEnabled(line >= 0 && ready);
  bool debuggable = false;
  if (debugEnabled_ && line >= 0 && ready) {
    DebuggerView* debugger = TheDebugger();
    std::shared_ptr<TagTelBasic> script = drive->ScriptOf(line);
    // A line is debuggable only when no page is open for it yet, its script started with initRet
    // 0, and the script is not protected.
    debuggable = debugger && !debugger->HasPage(line) && script && script->initRet == 0 && !script->isProtected;
  }
  debug_.popupOpen->setEnabled(debuggable);
}

void MainWindow::OpenConfigFile() { TheHostUi().OpenFile(HomeFile(kRunCfgFile)); }

void MainWindow::ViewRunLog() {
  std::string name = RunLogFileName();
  // Falls back to the configured log name when the run log has no file name.
  if (name.empty()) name = TheRunCfg().log_file;
  TheHostUi().OpenFile(HomeFile(name));
}

void MainWindow::Reload() {
  // Debugger pages are closed before the core reloads.
  if (debugEnabled_) CloseDebugPages();
  if (core_) core_->Reload();
}

void MainWindow::ToggleStatusArea() {
  statusShown_ = !statusShown_;
  status_->setVisible(statusShown_);
  // The menu bar hides along with the status area; the grid popup and the tray menu remain the way
  // back.
  menuBar()->setVisible(statusShown_);
  SetCaption(popupToggle_, statusShown_ ? Caption::kPopupHideStatusArea : Caption::kPopupShowStatusArea, english_);
}

void MainWindow::Hangup() {
  const int line = SelectedLine();
  TagTelDrive* drive = TheTelDrive();
  // Uses the same conditions that PreparePopup uses to enable the entry, checked again when the
  // entry fires.
  if (line < 0 || !drive || drive->status != 0 || HostBusy()) return;
  int kind = 0;
  if (TagHvCall* call = drive->GetCall(line, &kind)) call->Hangup();
}

void MainWindow::ShowAbout() {
  // Shown modally; exec returns when the box is closed.
  AboutBox box(this, CaptionText(Caption::kWindowTitle, english_));
  box.exec();
}

}  // namespace hv
