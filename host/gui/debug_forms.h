// The debugger's forms: the variable query form ("变量查询"), the call stack
// form ("Call Stack List") and the related-variables form ("相关变量...").
// Each reads a debugged line's values through its session, on the line's
// thread (host/gui/debug_ask.h): a form shows its answer when it comes.
#pragma once

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "script/debug_data.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace hv {

class DebugSession;
class TagTelBasic;

// Fills a variables grid (4 columns) from a variable list: row 0 of the list
// is the header, the others the grid's rows.
void FillVarGrid(QTableWidget& grid, const std::vector<VarRow>& rows);
// A variables grid of the debugger: 4 columns, the first and fourth at half
// the default width, rows 18 pixels high, columns resizable.
void SetUpVarGrid(QTableWidget& grid);

// TVarViewForm: one variable of a body in detail.
class VarViewForm : public QDialog {
  Q_OBJECT

 public:
  explicit VarViewForm(QWidget* parent = nullptr);
  // Binds the form to `body` of the session's script and looks `name` up
  // (nothing is found once the body has ended: a child script returned).
  void Bind(std::shared_ptr<DebugSession> session, const TagTelBasic* body, const QString& name);
  // The "刷新" button: looks the name in VarName up again.
  void LookUp();

  QLineEdit* VarName() const { return name_; }
  QLabel* VarType() const { return type_; }
  QLabel* VarNote() const { return note_; }
  QPlainTextEdit* VarValue() const { return value_; }
  QPushButton* RefreshButton() const { return refresh_; }

 private:
  void Show(const VarInfo& info);

  std::shared_ptr<DebugSession> session_;
  const TagTelBasic* body_ = nullptr;  // an address: read only on the line's thread
  QLineEdit* name_;
  QLabel* note_;
  QLabel* type_;
  QPlainTextEdit* value_;
  QPushButton* refresh_;
};

// TOperVarsForm: the watch text of one statement.
class OperVarsForm : public QDialog {
  Q_OBJECT

 public:
  explicit OperVarsForm(QWidget* parent = nullptr);
  // Shows the watch text of operation `index` of `body` once the line has made it.
  void Bind(std::shared_ptr<DebugSession> session, const TagTelBasic* body, int index);
  QPlainTextEdit* Memo() const { return memo_; }

 private:
  QPlainTextEdit* memo_;
};

// TCallStackForm: the current function, its caller, and so on.
class CallStackForm : public QDialog {
  Q_OBJECT

 public:
  CallStackForm(VarViewForm* varView, QWidget* parent = nullptr);
  // Fills the call tree from the current function of the session's script
  // and shows the form (not modal).
  void ShowStack(std::shared_ptr<DebugSession> session, const TagTelBasic* function);

  QTreeWidget* CallTree() const { return tree_; }
  QLabel* SubFuncLab() const { return label_; }
  QTableWidget* Grid() const { return grid_; }
  // A click on a grid header (row 0): sorts by number or name.
  void SortBy(int column);
  // The selected call tree node: its name in the label, its variables in the grid.
  void ShowBody(QTreeWidgetItem* item);

 private:
  void FillGrid();

  VarViewForm* varView_;
  std::shared_ptr<DebugSession> session_;
  QTreeWidget* tree_;
  QLabel* label_;
  QTableWidget* grid_;
  std::vector<VarRow> rows_;            // the shown body's list, in table order
  const TagTelBasic* shown_ = nullptr;  // an address: read only on the line's thread
  int order_ = 0;                       // 0 table order, 1 number descending, 2 name descending, 3 name ascending
};

}  // namespace hv
