/*
 * Manages the debugger tabs of the main window. OpenPage asks the opener for a session, builds a
 * TagPage on it, wires the page's double-click signals to the three shared forms and its
 * programShown signal to its tab text, then makes it the current page. current_ follows the tab
 * widget through PageChanged, and every action works on it alone. A timer of kDebugTickMs runs
 * only while pages exist; each tick first closes pages whose sessions have ended, then lets only
 * the current page pull its line's positions and variables.
 */
#include "host/gui/debug_pages.h"

#include <QCheckBox>
#include <QTabWidget>
#include <algorithm>

#include "host/debug_engine.h"
#include "host/gui/debug_forms.h"
#include "host/gui/debug_page.h"
#include "script/run_hooks.h"
#include "script/telbasic.h"

namespace hv {

// The three forms are parented to the top-level window and shared by every page; the timer is only
// configured here and is started by UpdateTimer once a page opens.
TagCtrlPages::TagCtrlPages(QTabWidget* pages, QCheckBox* autoRefresh, QWidget* panel, SessionOpener open)
    : tabs_(pages), autoBox_(autoRefresh), panel_(panel), open_(std::move(open)) {
  QWidget* owner = tabs_->window();
  varView_ = new VarViewForm(owner);
  callStack_ = new CallStackForm(varView_, owner);
  operVars_ = new OperVarsForm(owner);
  autoRefresh_ = autoBox_->isChecked();
  connect(autoBox_, &QCheckBox::toggled, this, &TagCtrlPages::SetAutoRefresh);
  connect(tabs_, &QTabWidget::currentChanged, this, &TagCtrlPages::PageChanged);
  connect(&tick_, &QTimer::timeout, this, &TagCtrlPages::Tick);
  tick_.setInterval(kDebugTickMs);
}

TagCtrlPages::~TagCtrlPages() { CloseAllPages(); }

TagPage* TagCtrlPages::PageOf(int line) const {
  for (TagPage* p : pages_) {
    if (p->Line() == line) return p;
  }
  return nullptr;
}

bool TagCtrlPages::OpenPage(int line) {
  // A negative line, a line that already has a page, a busy host or a missing opener each give
  // false before any session is opened; the opener's error text is not shown here.
  if (line < 0 || PageOf(line) || HostBusy() || !open_) return false;
  std::string error;
  std::shared_ptr<DebugSession> session = open_(line, &error);
  if (!session) return false;
  panel_->show();
  // The page is made with auto refresh off; it takes the box's state after.
  autoRefresh_ = false;
  auto* page = new TagPage(std::move(session), tabs_);
  pages_.push_back(page);
  // The page is the sender, so Qt drops these connections when the page is deleted and the
  // captured page pointer is never used after that.
  connect(page, &TagPage::nodeDoubleClicked, this, [this, page](const TagTelBasic* body, int index, QPoint at) {
    operVars_->Bind(page->SessionRef(), body, index);
    operVars_->move(at);
    operVars_->open();
  });
  connect(page, &TagPage::varDoubleClicked, this,
          [this, page](const TagTelBasic* body, const QString& name, bool main) {
            varView_->setWindowTitle(main ? "Mian Var Display" : "Function Var Display");
            varView_->Bind(page->SessionRef(), body, name);
            varView_->open();
          });
  // The tab names the child script the line runs, while it runs one.
  connect(page, &TagPage::programShown, this, [this, page, line](const QString& childFile) {
    const int at = tabs_->indexOf(page);
    if (at < 0) return;
    tabs_->setTabText(at, childFile.isEmpty() ? QString::number(line) : QString("%1: %2").arg(line).arg(childFile));
    tabs_->setTabToolTip(at, childFile);
  });
  const int at = tabs_->addTab(page, QString::number(line));
  tabs_->setCurrentIndex(at);
  // Set here as well because setCurrentIndex only emits currentChanged, and so PageChanged, when
  // the index actually changes.
  current_ = page;
  autoRefresh_ = autoBox_->isChecked();
  // Runs after autoRefresh_ is restored, so the new page shows where its line stands now.
  page->ShowPositions();
  // The keys work on the new page at once: arrows, F6, F8.
  page->MainTree()->setFocus();
  UpdateTimer();
  return true;
}

void TagCtrlPages::ClosePage(TagPage* page) {
  if (!page) return;
  // The script loses its breakpoints and runs on at once.
  page->Session().Close("the page was closed");
  // The page leaves pages_ and current_ before removeTab, which can emit currentChanged;
  // PageChanged then picks the next tab from the widget, not the page being deleted.
  pages_.erase(std::remove(pages_.begin(), pages_.end(), page), pages_.end());
  if (current_ == page) current_ = nullptr;
  tabs_->removeTab(tabs_->indexOf(page));
  delete page;
  // Called again in case removeTab emitted nothing; with no tabs left current_ stays null.
  PageChanged();
  if (pages_.empty()) panel_->hide();
  UpdateTimer();
}

void TagCtrlPages::CloseCurrentPage() { ClosePage(current_); }

void TagCtrlPages::CloseAllPages() {
  while (!pages_.empty()) ClosePage(pages_.back());
  // Hides the panel even when no page was open.
  if (panel_) panel_->hide();
}

void TagCtrlPages::PageChanged() {
  current_ = qobject_cast<TagPage*>(tabs_->currentWidget());
  if (current_) current_->ShowPositions();
}

void TagCtrlPages::Step() {
  if (current_) current_->Session().Step();
}

void TagCtrlPages::Run() {
  if (!current_) return;
  // Continue is asked only when the session still has a script and that script is paused;
  // otherwise Run does nothing.
  if (std::shared_ptr<TagTelBasic> s = current_->Session().Script(); s && s->paused.load()) {
    current_->Session().Continue();
  }
}

void TagCtrlPages::Flush() {
  if (current_) current_->Refresh();
}

void TagCtrlPages::ShowCallStack() {
  if (!current_) return;
  const TagTelBasic* function = current_->Session().CurrentFunction();
  if (!function) return;
  callStack_->ShowStack(current_->SessionRef(), function);
}

void TagCtrlPages::ToggleBreakpoint() {
  if (!current_) return;
  // The focused tree is the one focused last, not necessarily the one holding focus now.
  DebugTree* tree = current_->FocusedTree();
  current_->ToggleBreakpoint(tree, tree->currentItem());
}

void TagCtrlPages::SetAutoRefresh(bool on) {
  autoRefresh_ = on;
  // Turning auto refresh on moves the highlights at once instead of waiting for the next tick.
  if (on && current_) current_->ShowPositions();
}

void TagCtrlPages::Tick() {
  // A busy host skips the whole tick, including closing ended pages.
  if (HostBusy()) return;
  // A page whose session has ended (a reload, the line's script replaced)
  // goes; only the current page follows its line.
  std::vector<TagPage*> ended;
  // Ended pages are collected first because ClosePage erases from pages_ while it would be
  // iterated.
  for (TagPage* p : pages_) {
    if (!p->Session().IsOpen()) ended.push_back(p);
  }
  for (TagPage* p : ended) ClosePage(p);
  // Pages other than the current one are not ticked; they catch up through ShowPositions when
  // PageChanged selects them.
  if (current_) current_->Tick(autoRefresh_);
}

void TagCtrlPages::UpdateTimer() {
  // start is called only when the timer is idle, because QTimer::start on a running timer restarts
  // its interval.
  if (pages_.empty()) {
    tick_.stop();
  } else if (!tick_.isActive()) {
    tick_.start();
  }
}

}  // namespace hv
