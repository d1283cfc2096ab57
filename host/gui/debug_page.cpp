/*
 * Shows one debugged line as a page: a main-body tree and a functions tree, each above a variables
 * grid, laid out in splitters. The trees are built from the session's DebugProgram, one node per
 * statement, and row tables map nodes back to places (a body plus an index) for breakpoints and
 * double-clicks. The window calls Tick repeatedly: it moves the current-statement markers after a
 * pause or a move, reloads the trees when the program changes, and refills the grids when the
 * snapshot serial changes. A click in a node's icon strip toggles a breakpoint; double-clicks are
 * only signalled, for the window to open its forms.
 */
#include "host/gui/debug_page.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cstdio>

#include "host/gui/app_icons.h"
#include "host/gui/debug_forms.h"
#include "host/gui/gui_text.h"
#include "script/telbasic.h"

namespace hv {

namespace {

constexpr int kIconSize = 16;
constexpr int kSplitterWidth = 2;
// Written by SetNodeIcon and read by the delegate and by NodeState; an item without this data
// reads 0, which is kNodePlain.
constexpr int kStateRole = Qt::UserRole + 2;  // the node's icon index

// Node colours: the current statement blue, a breakpoint red; a selected
// node is drawn on yellow (current), fuchsia (breakpoint) or white.
class NodeDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  // Text and highlighted text take the same colour, so a selected node keeps its colour and only
  // the selection background depends on the state. Example: state 3 is both current and
  // breakpoint, and current wins, giving blue text on yellow.
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    const int state = index.data(kStateRole).toInt();
    const bool current = state == kNodeCurrent || state == kNodeCurrentBreakpoint;
    const bool breakpoint = state == kNodeBreakpoint || state == kNodeCurrentBreakpoint;
    const QColor text = current      ? QColor(Qt::blue)
                        : breakpoint ? QColor(Qt::red)
                                     : option->palette.color(QPalette::WindowText);
    option->palette.setColor(QPalette::Text, text);
    option->palette.setColor(QPalette::HighlightedText, text);
    option->palette.setColor(QPalette::Highlight, current      ? QColor(Qt::yellow)
                                                  : breakpoint ? QColor(Qt::magenta)
                                                               : QColor(Qt::white));
  }
};

QString MainNodeText(const DebugStatement& op, int index) {
  char tail[96];
  if (op.partner >= 0) {
    std::snprintf(tail, sizeof tail, "  [%d:%d %d:%d]", index, op.line, op.owner, op.partner);
  } else {
    std::snprintf(tail, sizeof tail, "  [%d:%d %d]", index, op.line, op.owner);
  }
  return QtFromGbk(op.text) + QString::fromLatin1(tail);
}

QString FunctionNodeText(const DebugStatement& op, int index) {
  char tail[64];
  std::snprintf(tail, sizeof tail, "  [%d:%d]", index, op.line);
  return QtFromGbk(op.text) + QString::fromLatin1(tail);
}

// Nodes nested by depth: a node's parent is the last node one level up.
class Nester {
 public:
  explicit Nester(QTreeWidget* tree) : tree_(tree) {}
  QTreeWidgetItem* Add(int level, const QString& text) {
    // The level is clamped to 0..the number of open parents, so a jump of more than one level
    // nests under the last node: levels 0, 1, 3 put the third node at level 2, under the second.
    // The resize drops every parent deeper than the new node.
    level = std::max(level, 0);
    if (size_t(level) > parents_.size()) level = int(parents_.size());
    parents_.resize(size_t(level));
    auto* item = level == 0 ? new QTreeWidgetItem(tree_, {text}) : new QTreeWidgetItem(parents_.back(), {text});
    parents_.push_back(item);
    return item;
  }

 private:
  QTreeWidget* tree_;
  std::vector<QTreeWidgetItem*> parents_;
};

DebugTree* MakeTree(QWidget* parent, const char* name) {
  auto* tree = new DebugTree(parent);
  tree->setObjectName(name);
  tree->setHeaderHidden(true);
  tree->setIconSize(QSize(kIconSize, kIconSize));
  tree->setItemDelegate(new NodeDelegate(tree));
  tree->setUniformRowHeights(true);
  // Double-clicking is kept for the related-variables form, so it does not fold or unfold nodes.
  tree->setExpandsOnDoubleClick(false);
  // Long statements scroll sideways rather than being cut.
  tree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  tree->header()->setStretchLastSection(false);
  tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  return tree;
}

QTableWidget* MakeGrid(QWidget* parent, const char* name) {
  auto* grid = new QTableWidget(parent);
  grid->setObjectName(name);
  SetUpVarGrid(*grid);
  return grid;
}

}  // namespace

// ---------------------------------------------------------------- tree

DebugTree::DebugTree(QWidget* parent) : QTreeWidget(parent) {}

QRect DebugTree::IconRect(QTreeWidgetItem* item) const {
  if (!item) return {};
  const QRect r = visualItemRect(item);
  // The hit strip starts at the row's left edge and spans the focus margin plus one, the icon and
  // two more pixels; with a 16-pixel icon and a margin of 2 it is 21 pixels wide.
  const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
  return QRect(r.left(), r.top(), margin + iconSize().width() + 2, r.height());
}

void DebugTree::mousePressEvent(QMouseEvent* event) {
  // The base handler runs first, so the node is selected before iconClicked; only a left press
  // inside the strip emits it.
  QTreeWidget::mousePressEvent(event);
  const QPoint at = event->position().toPoint();
  QTreeWidgetItem* item = itemAt(at);
  if (event->button() == Qt::LeftButton && item && IconRect(item).contains(at)) emit iconClicked(item);
}

void DebugTree::focusInEvent(QFocusEvent* event) {
  QTreeWidget::focusInEvent(event);
  emit focused(this);
}

// ---------------------------------------------------------------- page

TagPage::TagPage(std::shared_ptr<DebugSession> session, QWidget* parent)
    : QWidget(parent), session_(std::move(session)), script_(session_->Script()), line_(session_->Line()) {
  // The session must not be null: the member initializers above already call it.
  setObjectName(QString("TagPage%1").arg(line_));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  outer_ = new QSplitter(Qt::Horizontal, this);
  outer_->setHandleWidth(kSplitterWidth);
  auto* left = new QSplitter(Qt::Vertical, outer_);
  left->setHandleWidth(kSplitterWidth);
  auto* right = new QSplitter(Qt::Vertical, outer_);
  right->setHandleWidth(kSplitterWidth);
  mainTree_ = MakeTree(left, "MainTree");
  mainGrid_ = MakeGrid(left, "MainVarGrid");
  funcTree_ = MakeTree(right, "FunctionTree");
  funcGrid_ = MakeGrid(right, "FunctionVarGrid");
  // Left half, trees two thirds of their panel's height.
  outer_->setSizes({1, 1});
  left->setSizes({2, 1});
  right->setSizes({2, 1});
  left->setStretchFactor(0, 2);
  left->setStretchFactor(1, 1);
  right->setStretchFactor(0, 2);
  right->setStretchFactor(1, 1);
  layout->addWidget(outer_);
  focused_ = mainTree_;

  // A session closed meanwhile (a reload) leaves the page empty until the
  // window's tick closes it.
  std::shared_ptr<const DebugProgram> program = session_->LineProgram();
  // An absent program is replaced by an empty one, so the trees and the row tables are always
  // built.
  LoadTrees(program ? std::move(program) : std::make_shared<const DebugProgram>());
  // The pause count is recorded before snapshots are enabled, so the first Tick treats only a
  // pause that comes after this as a stop.
  seenPauses_ = session_->Pauses();
  session_->SetSnapshotOnPause(true);
  session_->RefreshSnapshot();

  for (DebugTree* tree : {mainTree_, funcTree_}) {
    connect(tree, &DebugTree::iconClicked, this, [this, tree](QTreeWidgetItem* item) { ToggleBreakpoint(tree, item); });
    connect(tree, &DebugTree::focused, this, [this](DebugTree* t) { focused_ = t; });
    connect(tree, &QTreeWidget::itemDoubleClicked, this, [this, tree](QTreeWidgetItem* item) {
      const DebugPlace place = PlaceOf(tree, item);
      // The related variables of a statement, while the line is paused.
      if (!place.Known() || !session_->Held()) return;
      emit nodeDoubleClicked(place.body, place.index, QCursor::pos());
    });
  }
  // The grids' bodies, as their lists were made (a body that has ended since
  // is not found when the form asks).
  connect(mainGrid_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
    // gridBody_ is the body of the last snapshot shown; the variable's name comes from column 1.
    if (QTableWidgetItem* name = mainGrid_->item(row, 1); name && gridBody_) {
      emit varDoubleClicked(gridBody_, name->text(), true);
    }
  });
  connect(funcGrid_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
    if (QTableWidgetItem* name = funcGrid_->item(row, 1); name && gridFunction_) {
      emit varDoubleClicked(gridFunction_, name->text(), false);
    }
  });
}

TagPage::~TagPage() = default;

// The constructor's first load leaves changed false, so programShown is emitted only when a later
// program replaces an earlier one; its text is the file name for a child script and empty
// otherwise. The markers reset because every node is new.
void TagPage::LoadTrees(std::shared_ptr<const DebugProgram> program) {
  if (!program) return;
  const bool child = program->child;
  const QString file = child ? QtFromGbk(program->fileName) : QString();
  const bool changed = program_ != nullptr;
  program_ = std::move(program);
  mainCurrent_ = -1;
  funcCurrent_ = -1;
  LoadMainTree();
  LoadFunctionTree();
  if (changed) emit programShown(file);
}

void TagPage::LoadMainTree() {
  mainTree_->clear();
  const DebugBody& main = program_->main;
  // mainNodes_ is indexed by statement index; an empty slot (kind 0) gets no node and keeps a null
  // entry.
  mainNodes_.assign(main.statements.size(), nullptr);
  Nester nest(mainTree_);
  for (size_t i = 0; i < main.statements.size(); ++i) {
    const DebugStatement& op = main.statements[i];
    if (op.kind == 0) continue;  // an empty slot
    QTreeWidgetItem* item = nest.Add(op.depth, MainNodeText(op, int(i)));
    mainNodes_[i] = item;
    SetNodeIcon(item, false, HasBreakpoint({main.body, int(i)}));
  }
  mainTree_->expandAll();
}

// funcNodes_ and funcRows_ run in parallel, one entry per node: a function's header, with an
// unknown place, then one row per statement; funcBase_ maps a body to its first statement row.
// Example: a first function of 3 statements fills rows 0..3 with base 1, and the next header takes
// row 4 with base 5.
void TagPage::LoadFunctionTree() {
  funcTree_->clear();
  funcNodes_.clear();
  funcRows_.clear();
  funcBase_.clear();
  Nester nest(funcTree_);
  for (const DebugBody& f : program_->functions) {
    QTreeWidgetItem* header =
        nest.Add(0, QtFromGbk(f.header) + QString(" : (") + QtFromGbk(f.definedIn) + QString(")"));
    SetNodeIcon(header, false, false);
    funcNodes_.push_back(header);
    funcRows_.push_back({});
    // The size just after the header is pushed is the header's row plus one, which is the row of
    // statement 0.
    funcBase_[f.body] = int(funcNodes_.size());
    for (size_t i = 0; i < f.statements.size(); ++i) {
      const DebugStatement& op = f.statements[i];
      const bool present = op.kind != 0;
      // A missing operation keeps its row, so that a row is its base plus its index.
      const DebugPlace place = present ? DebugPlace{f.body, int(i)} : DebugPlace{};
      QTreeWidgetItem* item = nest.Add(present ? op.depth + 1 : 1, present ? FunctionNodeText(op, int(i)) : QString());
      SetNodeIcon(item, false, HasBreakpoint(place));
      funcNodes_.push_back(item);
      funcRows_.push_back(place);
    }
  }
  funcTree_->expandAll();
}

void TagPage::SetNodeIcon(QTreeWidgetItem* item, bool current, bool breakpoint) {
  const int state =
      current ? (breakpoint ? kNodeCurrentBreakpoint : kNodeCurrent) : (breakpoint ? kNodeBreakpoint : kNodePlain);
  // An item without data also reads state 0, so the null-icon test makes sure a new item gets its
  // first icon; an unchanged state is not set again.
  if (item->data(0, kStateRole).toInt() == state && !item->icon(0).isNull()) return;
  item->setData(0, kStateRole, state);
  item->setIcon(0, DebugNodeIcon(state));
}

// This searches the row tables one by one; a header node, or an item not in either table, gives an
// unknown place.
DebugPlace TagPage::PlaceOf(DebugTree* tree, QTreeWidgetItem* item) const {
  if (!item) return {};
  if (tree == mainTree_) {
    for (size_t i = 0; i < mainNodes_.size(); ++i) {
      if (mainNodes_[i] == item) return DebugPlace{program_->main.body, int(i)};
    }
  } else if (tree == funcTree_) {
    for (size_t i = 0; i < funcNodes_.size(); ++i) {
      if (funcNodes_[i] == item) return funcRows_[i];
    }
  }
  return {};
}

QTreeWidgetItem* TagPage::MainNode(int index) const {
  return index >= 0 && size_t(index) < mainNodes_.size() ? mainNodes_[size_t(index)] : nullptr;
}

QTreeWidgetItem* TagPage::FunctionNode(const TagTelBasic& function, int index) const {
  const auto it = funcBase_.find(&function);
  if (it == funcBase_.end() || index < 0) return nullptr;
  // Example: base 5 and index 2 give row 7; a row past the table gives null.
  const size_t row = size_t(it->second + index);
  return row < funcNodes_.size() ? funcNodes_[row] : nullptr;
}

int TagPage::NodeState(const QTreeWidgetItem* item) { return item ? item->data(0, kStateRole).toInt() : -1; }

bool TagPage::HasBreakpoint(const DebugPlace& place) const { return session_->HasBreakpoint(place); }

bool TagPage::Tick(bool autoRefresh) {
  // Returns false once the session is closed and true otherwise; a stop is a change of the pause
  // counter since the last tick.
  if (!session_->IsOpen()) return false;
  const uint32_t pauses = session_->Pauses();
  const bool stopped = pauses != seenPauses_;
  seenPauses_ = pauses;
  // A stop is always shown; the running line only with auto refresh.
  if ((session_->TakeMoved() && autoRefresh) || stopped) ShowPositions();
  // The serial makes each snapshot fill the grids once, however many ticks see it.
  if (std::shared_ptr<const DebugSnapshot> s = session_->Snapshot(); s && s->serial != shownSnapshot_) {
    shownSnapshot_ = s->serial;
    gridBody_ = s->instance;
    FillVarGrid(*mainGrid_, s->mainVars);
    // A child script's variables replace its caller's; its functions' too.
    if (s->function) {
      gridFunction_ = s->function;
      FillVarGrid(*funcGrid_, s->functionVars);
    } else if (gridFunction_ && !program_->Find(gridFunction_)) {
      gridFunction_ = nullptr;
      funcGrid_->setRowCount(0);
    }
  }
  return true;
}

void TagPage::ShowPositions() {
  // The positions first, then the program: a position never comes before
  // its program, so the program read now knows it (or a newer one does).
  const DebugPlace main = session_->MainPlace();
  const DebugPlace f = session_->FunctionPlace();
  if (std::shared_ptr<const DebugProgram> p = session_->Program(); p && p != program_) LoadTrees(std::move(p));
  // A main place for a body other than this program's main gives -1, which only clears the marker.
  MoveMain(main.body == program_->main.body ? main.index : -1);
  if (f.Known()) {
    const auto it = funcBase_.find(f.body);
    // A function place whose body is not in this program's table leaves the function marker where
    // it was.
    if (it != funcBase_.end()) MoveFunction(it->second + f.index);
  }
}

// The old node gets back its plain or breakpoint icon; mainCurrent_ is set only when the new index
// has a node, so -1 or an empty slot just clears the marker.
void TagPage::MoveMain(int index) {
  if (index == mainCurrent_) return;
  if (QTreeWidgetItem* old = MainNode(mainCurrent_)) {
    SetNodeIcon(old, false, HasBreakpoint({program_->main.body, mainCurrent_}));
    old->setSelected(false);
  }
  mainCurrent_ = -1;
  if (QTreeWidgetItem* item = MainNode(index)) {
    SetNodeIcon(item, true, HasBreakpoint({program_->main.body, index}));
    mainTree_->setCurrentItem(item);
    mainTree_->scrollToItem(item);
    mainCurrent_ = index;
  }
}

// Works like MoveMain, with a row of funcNodes_ in place of a statement index, so header rows
// count too.
void TagPage::MoveFunction(int row) {
  if (row == funcCurrent_) return;
  if (funcCurrent_ >= 0 && size_t(funcCurrent_) < funcNodes_.size()) {
    QTreeWidgetItem* old = funcNodes_[size_t(funcCurrent_)];
    SetNodeIcon(old, false, HasBreakpoint(funcRows_[size_t(funcCurrent_)]));
    old->setSelected(false);
  }
  funcCurrent_ = -1;
  if (row >= 0 && size_t(row) < funcNodes_.size()) {
    QTreeWidgetItem* item = funcNodes_[size_t(row)];
    SetNodeIcon(item, true, HasBreakpoint(funcRows_[size_t(row)]));
    funcTree_->setCurrentItem(item);
    funcTree_->scrollToItem(item);
    funcCurrent_ = row;
  }
}

// The grids change on a later Tick, once the session's snapshot serial has moved on.
void TagPage::Refresh() { session_->RefreshSnapshot(); }

void TagPage::ToggleBreakpoint(DebugTree* tree, QTreeWidgetItem* item) {
  const DebugPlace place = PlaceOf(tree, item);
  if (!place.Known()) return;  // a header node has no operation
  // Only the line's own script takes breakpoints (a child script is
  // compiled anew at each call).
  const bool on = !session_->HasBreakpoint(place);
  // When the session refuses the breakpoint, the icon stays as it was.
  if (!session_->SetBreakpoint(place, on)) return;
  const bool current =
      tree == mainTree_ ? place.index == mainCurrent_ : (funcCurrent_ >= 0 && item == funcNodes_[size_t(funcCurrent_)]);
  SetNodeIcon(item, current, on);
  // Deselected and selected again, so that it is drawn anew.
  item->setSelected(false);
  tree->setCurrentItem(item);
}

}  // namespace hv
