/*
 * Sets up the debugger's variable grids and runs its three forms. Each form copies a body address
 * and a name on the window thread and hands the session a lambda that runs on the line's thread,
 * checks through LiveBody that the body is still live, and fills a result; the form shows that
 * result once the window's poll finds the job done. The call stack form feeds the query form: a
 * tree node fills its grid, and a double-click in the grid binds the shared variable query form to
 * that body. Every variable list's row 0 holds the header texts.
 */
#include "host/gui/debug_forms.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "base/text.h"
#include "host/debug_engine.h"
#include "host/gui/debug_ask.h"
#include "host/gui/gui_text.h"
#include "script/telbasic.h"

namespace hv {

namespace {

constexpr int kVarRowHeight = 18;
constexpr int kTreeBodyRole = Qt::UserRole + 1;   // the body's address
constexpr int kTreeTitleRole = Qt::UserRole + 2;  // its name for SubFuncLab

// The call stack grid's sort toggles: they belong to the process and start on.
bool g_numberToggle = true;
// Being process-wide, the toggles carry over between every call stack form and session: the first
// click on a header sorts descending, and the next one switches to the other order.
bool g_nameToggle = true;

}  // namespace

void SetUpVarGrid(QTableWidget& grid) {
  grid.setColumnCount(4);
  grid.verticalHeader()->hide();
  grid.verticalHeader()->setDefaultSectionSize(kVarRowHeight);
  grid.verticalHeader()->setMinimumSectionSize(kVarRowHeight);
  grid.horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  grid.horizontalHeader()->setStretchLastSection(true);
  // Column 1 keeps the default width, and the last column stretches over what is left.
  const int normal = grid.horizontalHeader()->defaultSectionSize();
  grid.setColumnWidth(0, normal / 2);
  grid.setColumnWidth(2, normal * 3 / 2);  // values are the longest cells
  grid.setColumnWidth(3, normal / 2);
  grid.setHorizontalHeaderLabels({"No.", "Name", "Value", "Note"});
  grid.setSelectionBehavior(QAbstractItemView::SelectRows);
  // The operator may edit a cell (to copy a value, say); the next refresh
  // shows the script's own values again.
  grid.setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
}

// Existing items are reused and their text is set only when it differs, so a refresh leaves
// unchanged cells alone while any cell the operator edited is overwritten.
void FillVarGrid(QTableWidget& grid, const std::vector<VarRow>& rows) {
  if (!rows.empty()) {
    const VarRow& h = rows[0];
    grid.setHorizontalHeaderLabels({QtFromGbk(h.no), QtFromGbk(h.name), QtFromGbk(h.value), QtFromGbk(h.note)});
  }
  // Row 0 of the list is the header, so a list of 3 gives 2 grid rows; an empty list clears every
  // row and keeps the old header.
  const int n = rows.empty() ? 0 : int(rows.size()) - 1;
  grid.setRowCount(n);
  for (int r = 0; r < n; ++r) {
    const VarRow& row = rows[size_t(r) + 1];
    const std::string* cells[4] = {&row.no, &row.name, &row.value, &row.note};
    for (int c = 0; c < 4; ++c) {
      const QString text = QtFromGbk(*cells[c]);
      if (QTableWidgetItem* item = grid.item(r, c)) {
        if (item->text() != text) item->setText(text);
      } else {
        grid.setItem(r, c, new QTableWidgetItem(text));
      }
    }
  }
}

// ---------------------------------------------------------------- variable query

VarViewForm::VarViewForm(QWidget* parent) : QDialog(parent) {
  setObjectName("TVarViewForm");
  setWindowTitle(QString::fromUtf8("变量查询"));
  name_ = new QLineEdit(this);
  name_->setObjectName("VarName");
  refresh_ = new QPushButton(QString::fromUtf8("刷新"), this);
  refresh_->setAutoDefault(false);
  type_ = new QLabel(this);
  type_->setObjectName("VarType");
  note_ = new QLabel(this);
  note_->setObjectName("VarNote");
  value_ = new QPlainTextEdit(this);
  value_->setObjectName("VarValue");
  value_->setReadOnly(true);
  auto* top = new QHBoxLayout;
  top->addWidget(name_, 1);
  top->addWidget(refresh_);
  auto* v = new QVBoxLayout(this);
  v->addLayout(top);
  v->addWidget(type_);
  v->addWidget(note_);
  v->addWidget(value_, 1);
  resize(420, 300);
  connect(refresh_, &QPushButton::clicked, this, &VarViewForm::LookUp);
  connect(name_, &QLineEdit::returnPressed, this, &VarViewForm::LookUp);
}

void VarViewForm::Bind(std::shared_ptr<DebugSession> session, const TagTelBasic* body, const QString& name) {
  session_ = std::move(session);
  body_ = body;
  name_->setText(name);
  LookUp();
}

// The fields are cleared first, so an earlier answer does not stay on screen while this one is
// pending; an unbound form simply stays empty.
void VarViewForm::LookUp() {
  type_->clear();
  note_->clear();
  value_->clear();
  if (!session_ || !body_) return;
  // The name and the address are copied into the lambda because it runs later, on the line's
  // thread, where LiveBody checks whether the address still names a body of that line.
  const std::string name = GbkFromQt(name_->text());
  const TagTelBasic* body = body_;
  AskThenShow<VarInfo>(
      *session_, this,
      [body, name](TagTelBasic& line, VarInfo& out) {
        if (TagTelBasic* b = LiveBody(line, body)) {
          LookupVariable(*b, name, out);
        } else {
          out.value = HV_GBK("变量名不存在.");  // as for a name the body does not have
        }
      },
      [this](VarInfo& info) { Show(info); });
}

void VarViewForm::Show(const VarInfo& info) {
  type_->setText(QtFromGbk(info.kindLine));
  note_->setText(QtFromGbk(info.description));
  value_->setPlainText(QtFromGbk(info.value));
}

// ---------------------------------------------------------------- related variables

OperVarsForm::OperVarsForm(QWidget* parent) : QDialog(parent) {
  setObjectName("TOperVarsForm");
  setWindowTitle(QString::fromUtf8("相关变量..."));
  memo_ = new QPlainTextEdit(this);
  memo_->setObjectName("Memo1");
  memo_->setReadOnly(true);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(2, 2, 2, 2);
  v->addWidget(memo_);
  resize(360, 200);
}

// The memo is cleared at once; if the body has ended, the answer is an empty text and the memo
// stays blank.
void OperVarsForm::Bind(std::shared_ptr<DebugSession> session, const TagTelBasic* body, int index) {
  memo_->clear();
  if (!session || !body) return;
  AskThenShow<std::string>(
      *session, this,
      [body, index](TagTelBasic& line, std::string& out) {
        if (TagTelBasic* b = LiveBody(line, body)) out = WatchText(*b, index);
      },
      [this](std::string& text) { memo_->setPlainText(QtFromGbk(text)); });
}

// ---------------------------------------------------------------- call stack

CallStackForm::CallStackForm(VarViewForm* varView, QWidget* parent) : QDialog(parent), varView_(varView) {
  setObjectName("TCallStackForm");
  setWindowTitle("Call Stack List");
  tree_ = new QTreeWidget(this);
  tree_->setObjectName("CallTree");
  tree_->setHeaderHidden(true);
  tree_->setToolTip(QString::fromUtf8("调用函数堆栈，双击可以显示函数的变量列表"));
  label_ = new QLabel(QString::fromUtf8("自定义函数"), this);
  label_->setObjectName("SubFuncLab");
  grid_ = new QTableWidget(this);
  grid_->setObjectName("StringGrid2");
  grid_->setToolTip(QString::fromUtf8("子函数的参数及变量表, 点击标题栏可以排序, Ctrl-F, F3查找"));
  SetUpVarGrid(*grid_);
  auto* v = new QVBoxLayout(this);
  v->addWidget(tree_, 1);
  v->addWidget(label_);
  v->addWidget(grid_, 2);
  resize(420, 420);
  connect(tree_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { ShowBody(item); });
  connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { ShowBody(item); });
  connect(grid_->horizontalHeader(), &QHeaderView::sectionClicked, this, &CallStackForm::SortBy);
  connect(grid_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
    // This needs a body shown in the grid and a name in column 1; the query form shares this
    // form's session and is opened with open(), which returns at once.
    if (!session_ || !shown_ || !grid_->item(row, 1)) return;
    varView_->setWindowTitle(QString::fromUtf8("函数内变量查询"));
    varView_->Bind(session_, shown_, grid_->item(row, 1)->text());
    varView_->open();
  });
}

// Everything shown before is dropped and the form is shown at once, so an unbound call, or a
// function without a caller, leaves an empty tree.
void CallStackForm::ShowStack(std::shared_ptr<DebugSession> session, const TagTelBasic* function) {
  session_ = std::move(session);
  tree_->clear();
  grid_->setRowCount(0);
  rows_.clear();
  shown_ = nullptr;
  show();
  raise();
  if (!session_ || !function) return;
  struct Entry {
    std::string name;
    bool function;
    const TagTelBasic* body;
  };
  AskThenShow<std::vector<Entry>>(
      *session_, this,
      [function](TagTelBasic& line, std::vector<Entry>& out) {
        // A function that was never called has no caller: the tree stays
        // empty; so does one whose child script has returned.
        const TagTelBasic* f = LiveBody(line, function);
        if (!f || !f->callerScript) return;
        for (const TagTelBasic* b : CallStack(*f)) out.push_back({b->name, b->IsFunction(), b});
      },
      [this](std::vector<Entry>& stack) {
        tree_->clear();
        for (const Entry& e : stack) {
          auto* item = new QTreeWidgetItem(tree_, {QtFromGbk(e.name)});
          // The address travels only as an opaque pointer stored in the item; it is dereferenced
          // again only on the line's thread, through LiveBody.
          item->setData(0, kTreeBodyRole, QVariant::fromValue(const_cast<void*>(static_cast<const void*>(e.body))));
          // A named function gives the label its own name; the main body, or a function with no
          // name, shows "_main_".
          item->setData(0, kTreeTitleRole, e.function && !e.name.empty() ? QtFromGbk(e.name) : QString("_main_"));
        }
        // setCurrentItem emits no itemClicked, so the grid stays empty until the operator clicks a
        // node.
        if (QTreeWidgetItem* first = tree_->topLevelItem(0)) {
          tree_->setCurrentItem(first);
          tree_->scrollToItem(first);
        }
      });
}

void CallStackForm::ShowBody(QTreeWidgetItem* item) {
  if (!item || !session_) return;
  const auto* body = static_cast<const TagTelBasic*>(item->data(0, kTreeBodyRole).value<void*>());
  if (!body) return;
  // shown_ is set before the answer comes, so a double-click in the grid already binds the newly
  // chosen body.
  shown_ = body;
  label_->setText(item->data(0, kTreeTitleRole).toString());
  AskThenShow<std::vector<VarRow>>(
      *session_, this,
      [body](TagTelBasic& line, std::vector<VarRow>& out) {
        if (TagTelBasic* b = LiveBody(line, body)) out = VariableList(*b);
      },
      [this, body](std::vector<VarRow>& rows) {
        // A late answer for an earlier click is dropped: if the operator clicks A, then B, a list
        // for A that arrives after B set shown_ never reaches the grid.
        if (shown_ != body) return;
        rows_ = std::move(rows);
        FillGrid();
      });
}

// Column 0 alternates between order 1 (table order reversed) and order 0; column 1 alternates
// between name descending (2) and name ascending (3). Each click resets the other header's text,
// and clicks on other columns do nothing. Example: the first click on No. sets order 1 and the
// header "No↓"; the second sets order 0 and "No↑".
void CallStackForm::SortBy(int column) {
  if (column == 0) {
    order_ = g_numberToggle ? 1 : 0;
    grid_->horizontalHeaderItem(0)->setText(QString::fromUtf8(g_numberToggle ? "No↓" : "No↑"));
    grid_->horizontalHeaderItem(1)->setText("Name");
    g_numberToggle = !g_numberToggle;
  } else if (column == 1) {
    order_ = g_nameToggle ? 2 : 3;
    grid_->horizontalHeaderItem(1)->setText(QString::fromUtf8(g_nameToggle ? "Name↓" : "Name↑"));
    grid_->horizontalHeaderItem(0)->setText("No.");
    g_nameToggle = !g_nameToggle;
  } else {
    return;
  }
  FillGrid();
}

// rows_ stays in table order and each fill sorts a copy of the rows after the header, so every
// sort starts from the original order.
void CallStackForm::FillGrid() {
  if (rows_.empty()) {
    grid_->setRowCount(0);
    return;
  }
  std::vector<VarRow> rows(rows_.begin() + 1, rows_.end());
  switch (order_) {
    case 1: std::reverse(rows.begin(), rows.end()); break;
    case 2:
      // stable_sort keeps table order among equal names; names are compared by the bytes of their
      // stored strings.
      std::stable_sort(rows.begin(), rows.end(), [](const VarRow& a, const VarRow& b) { return a.name > b.name; });
      break;
    case 3:
      std::stable_sort(rows.begin(), rows.end(), [](const VarRow& a, const VarRow& b) { return a.name < b.name; });
      break;
    default: break;
  }
  // The header texts stay as the sort set them.
  QStringList headers;
  // FillVarGrid writes row 0's texts into the header, so the arrowed texts are saved here and put
  // back after it.
  for (int c = 0; c < 4; ++c) headers << grid_->horizontalHeaderItem(c)->text();
  rows.insert(rows.begin(), rows_[0]);
  FillVarGrid(*grid_, rows);
  grid_->setHorizontalHeaderLabels(headers);
}

}  // namespace hv
