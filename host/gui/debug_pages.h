// TagCtrlPages: the debugger pages of the main window, one per debugged line
// (TagPage), on the page control of the debug panel, with the auto-refresh
// check box and the forms the pages open. Every action runs on the window
// thread and does nothing without a current page.
//
// The pages are refreshed on a tick of their own (kDebugTickMs, while pages
// are open): the current page takes its line's latest position and variable
// lists there, never on a line's thread.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QTabWidget;
class QWidget;

namespace hv {

class CallStackForm;
class DebugSession;
class OperVarsForm;
class TagPage;
class VarViewForm;

inline constexpr int kDebugTickMs = 50;
inline constexpr int kDebugPanelWidth = 383;  // the debug panel's designed width

class TagCtrlPages : public QObject {
  Q_OBJECT

 public:
  // Opens a session for a line (the host's), or null with the reason.
  using SessionOpener = std::function<std::shared_ptr<DebugSession>(int line, std::string* error)>;

  // pages: PageControl1; autoRefresh: MainAutoFlushCheck; panel: the debug
  // panel, shown while pages are open.
  TagCtrlPages(QTabWidget* pages, QCheckBox* autoRefresh, QWidget* panel, SessionOpener open);
  ~TagCtrlPages() override;

  // N15Click: a page for the line. Nothing happens when the line cannot be
  // debugged or has a page (or a terminal debugger) already.
  bool OpenPage(int line);
  void CloseCurrentPage();  // N16Click
  void CloseAllPages();     // N17Click, reload, the close sequence
  void Step();              // N18Click
  void Run();               // N19Click: continue a paused script
  void Flush();             // N20Click: both variable grids anew
  void ShowCallStack();     // N23Click
  void ToggleBreakpoint();  // N24Click: the selected node of the focused tree
  void SetAutoRefresh(bool on);

  TagPage* Current() const { return current_; }
  TagPage* PageOf(int line) const;
  int Count() const { return int(pages_.size()); }
  bool AutoRefresh() const { return autoRefresh_; }
  VarViewForm& VarView() const { return *varView_; }
  CallStackForm& CallStack() const { return *callStack_; }
  OperVarsForm& OperVars() const { return *operVars_; }
  // One tick now (the tests).
  void Tick();

 private:
  void PageChanged();
  void ClosePage(TagPage* page);
  void UpdateTimer();

  QTabWidget* tabs_;
  QCheckBox* autoBox_;
  QWidget* panel_;
  SessionOpener open_;
  std::vector<TagPage*> pages_;  // in opening order; owned by the tab widget
  TagPage* current_ = nullptr;
  bool autoRefresh_ = true;
  QTimer tick_;
  VarViewForm* varView_;
  CallStackForm* callStack_;
  OperVarsForm* operVars_;
};

}  // namespace hv
