// TagPage: the debugger page of one line, a tab of the main window's page
// control. Left: the main flow's statement tree above the main variables
// grid; right: the script functions' tree above the current function's
// variables grid; splitters between them. The current statement is
// highlighted, breakpoints are marked and toggled here.
//
// The page runs on the window thread only. The line's thread publishes its
// positions and variable lists to the page's debugger session; the page's
// Tick takes them (one update however many statements ran meanwhile). The
// trees show a copy of the program the line runs (host/debug_program.h): the
// line's own script, or a child script's while RunHvs runs one.
#pragma once

#include <QTreeWidget>
#include <QWidget>
#include <memory>
#include <unordered_map>
#include <vector>

#include "host/debug_engine.h"

class QSplitter;
class QTableWidget;

namespace hv {

class TagTelBasic;

// A statement tree: a click on a node's icon toggles its breakpoint.
class DebugTree : public QTreeWidget {
  Q_OBJECT

 public:
  explicit DebugTree(QWidget* parent = nullptr);
  // The icon of the item: where a click toggles the breakpoint.
  QRect IconRect(QTreeWidgetItem* item) const;

 signals:
  void iconClicked(QTreeWidgetItem* item);
  void focused(DebugTree* tree);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
};

class TagPage : public QWidget {
  Q_OBJECT

 public:
  TagPage(std::shared_ptr<DebugSession> session, QWidget* parent = nullptr);
  ~TagPage() override;

  int Line() const { return line_; }
  DebugSession& Session() { return *session_; }
  std::shared_ptr<DebugSession> SessionRef() { return session_; }
  TagTelBasic& Script() { return *script_; }
  // The program the trees show.
  const DebugProgram& Program() const { return *program_; }

  DebugTree* MainTree() const { return mainTree_; }
  DebugTree* FunctionTree() const { return funcTree_; }
  QTableWidget* MainGrid() const { return mainGrid_; }
  QTableWidget* FunctionGrid() const { return funcGrid_; }
  // Tree indexes of the current statements (-1 for none).
  int MainCurrent() const { return mainCurrent_; }
  int FunctionCurrent() const { return funcCurrent_; }
  // The tree that had the focus last (the main tree at first).
  DebugTree* FocusedTree() const { return focused_; }

  // One look at the line (the window's debugger tick, current page only):
  // positions when they moved (always after a stop; while running only with
  // auto refresh), variable lists when new ones came. False once the session
  // has closed.
  bool Tick(bool autoRefresh);
  // Moves both highlights to where the line stands now.
  void ShowPositions();
  // Asks the line for new variable lists (F5).
  void Refresh();
  // Toggles the breakpoint of a node (a header node has none).
  void ToggleBreakpoint(DebugTree* tree, QTreeWidgetItem* item);
  // The body and operation of a node (body null for a header or no node).
  DebugPlace PlaceOf(DebugTree* tree, QTreeWidgetItem* item) const;
  // The function tree's node of a function's operation (of the shown program).
  QTreeWidgetItem* FunctionNode(const TagTelBasic& function, int index) const;
  QTreeWidgetItem* MainNode(int index) const;
  // A node's icon: kNodePlain, kNodeCurrent, kNodeBreakpoint or kNodeCurrentBreakpoint.
  static int NodeState(const QTreeWidgetItem* item);

 signals:
  // Double-clicks: a node while paused (related variables), a grid row.
  void nodeDoubleClicked(const TagTelBasic* body, int index, QPoint at);
  void varDoubleClicked(const TagTelBasic* body, const QString& name, bool mainGrid);
  // The trees show another program: the line's own script ("" for it) or a
  // child script (its file).
  void programShown(const QString& childFile);

 private:
  void LoadTrees(std::shared_ptr<const DebugProgram> program);
  void LoadMainTree();
  void LoadFunctionTree();
  void MoveMain(int index);
  void MoveFunction(int row);
  void SetNodeIcon(QTreeWidgetItem* item, bool current, bool breakpoint);
  bool HasBreakpoint(const DebugPlace& place) const;

  std::shared_ptr<DebugSession> session_;
  std::shared_ptr<TagTelBasic> script_;          // the line's own script
  std::shared_ptr<const DebugProgram> program_;  // what the trees show
  const int line_;
  QSplitter* outer_;
  DebugTree* mainTree_;
  DebugTree* funcTree_;
  QTableWidget* mainGrid_;
  QTableWidget* funcGrid_;
  DebugTree* focused_;

  std::vector<QTreeWidgetItem*> mainNodes_;               // by operation index
  std::vector<QTreeWidgetItem*> funcNodes_;               // by function-tree row
  std::vector<DebugPlace> funcRows_;                      // body null: a header row
  std::unordered_map<const TagTelBasic*, int> funcBase_;  // row of a function's operation 0
  int mainCurrent_ = -1;
  int funcCurrent_ = -1;
  uint32_t seenPauses_ = 0;
  uint64_t shownSnapshot_ = 0;
  const TagTelBasic* gridBody_ = nullptr;      // whose variables the main grid shows
  const TagTelBasic* gridFunction_ = nullptr;  // and the function grid
};

}  // namespace hv
