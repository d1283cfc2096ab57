// The debugger pages with a real host on virtual lines: a page opens for a
// running line, a breakpoint set by a click on its node's icon pauses the
// line there, stepping moves the highlights through nested functions, the
// grids and forms show the values, the call stack shows the calls, a paused
// line holds up no other line, closing a page or the server while a line is
// paused lets it run on, and a line inside a child script (RunHvs) shows the
// child's statements and variables.
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>
#include <memory>

#include "base/keys_cell.h"
#include "base/status.h"
#include "host/debug_engine.h"
#include "host/gui/app_icons.h"
#include "host/gui/debug_forms.h"
#include "host/gui/debug_page.h"
#include "host/gui/debug_pages.h"
#include "host/gui/gui_app.h"
#include "host/gui/line_grid.h"
#include "lines/teldrive.h"
#include "qtest_host.h"
#include "script/protect.h"
#include "script/run_hooks.h"
#include "script/telbasic.h"

using namespace hv;

namespace {

// Waits for a key, then calls outer(), which calls inner().
constexpr char kNestedScript[] =
    "function inner(v)\n"
    "{\n"
    "  w = v * 2;\n"
    "  return(w);\n"
    "}\n"
    "function outer(a)\n"
    "{\n"
    "  b = a + 1;\n"
    "  c = inner(b);\n"
    "  return(c);\n"
    "}\n"
    "count = 0;\n"
    "name = \"caller\";\n"
    "k = \"\";\n"
    "PcGetKeys(k, 1, 0);\n"
    "count = count + 1;\n"
    "r = outer(count);\n"
    "DispInfo(0, \"r=\" + r);\n";

// Shows the key it was given.
constexpr char kEchoScript[] =
    "k = \"\";\n"
    "PcGetKeys(k, 1, 0);\n"
    "DispInfo(0, \"got \" + k);\n";

// Two waits for keys in a row.
constexpr char kTwoWaitsScript[] =
    "k1 = \"\";\n"
    "k2 = \"\";\n"
    "PcGetKeys(k1, 1, 0);\n"
    "PcGetKeys(k2, 1, 0);\n"
    "DispInfo(0, k1 + k2);\n";

// Waits for a key, then runs a child script.
constexpr char kCallerScript[] =
    "k = \"\";\n"
    "PcGetKeys(k, 1, 0);\n"
    "r = RunHvs(\"kid.hvs\");\n"
    "DispInfo(0, \"r=\" + r);\n";
constexpr char kKidScript[] =
    "kv = 7;\n"
    "kw = kv + 1;\n"
    "return(kw);\n";

// Line 0 the nested script, line 1 the echo, line 2 two waits, line 3 a
// protected copy of the echo.
class Host : public GuiTestHost {
 public:
  explicit Host(const std::string& cfgExtra = "IS_DISP_SENTE = YES\n", const char* line2 = "two.hvs")
      : GuiTestHost({{"nested.hvs", kNestedScript},
                     {"echo.hvs", kEchoScript},
                     {"two.hvs", kTwoWaitsScript},
                     {"caller.hvs", kCallerScript},
                     {"kid.hvs", kKidScript},
                     {"locked.hvs", ProtectScript(kEchoScript, 0x1234)}},
                    "VIR_LINES_NUM = 4\nLOAD_DELAY = 5\nDISP_DELAY = 100\nMONITOR_MAX_CONN = 0\n"
                    "LANGUAGE_TYPE = EN\n0 = nested.hvs\n1 = echo.hvs\n2 = " +
                        std::string(line2) + "\n3 = locked.hvs\n" + cfgExtra) {}
  bool Running() {
    return QTest::qWaitFor(
        [this] {
          LineGridModel& m = W().Grid().Model();
          return !HostBusy() && m.Text(0, kColRunInfo).startsWith("PcGetKeys") &&
                 m.Text(1, kColRunInfo).startsWith("PcGetKeys") && m.Text(2, kColRunInfo).startsWith("PcGetKeys");
        },
        20000);
  }
  TagCtrlPages& Pages() { return W().DebugPages(); }
  // Opens a page through the Debug menu, on the line selected in the grid.
  TagPage* Open(int line) {
    W().Grid().setCurrentIndex(W().Grid().model()->index(line, kColStatus));
    W().Debug().openPage->trigger();
    return Pages().PageOf(line);
  }
  QString Cell(int line, int column) { return W().Grid().Model().Text(line, column); }
};

// Index of the first operation of `body` whose text starts with `text`.
int Op(const TagTelBasic& body, std::string_view text) {
  for (const auto& op : body.opers) {
    if (op && op->text.view().substr(0, text.size()) == text) return op->index;
  }
  return -1;
}

TagTelBasic& Fn(TagPage& page, const char* name) { return *page.Script().FindFunction(name); }

// The value of the variable `name` in a variables grid ("" when absent).
QString GridValue(QTableWidget* grid, const QString& name) {
  for (int r = 0; r < grid->rowCount(); ++r) {
    if (grid->item(r, 1) && grid->item(r, 1)->text() == name) return grid->item(r, 2) ? grid->item(r, 2)->text() : "";
  }
  return {};
}

int GridRow(QTableWidget* grid, const QString& name) {
  for (int r = 0; r < grid->rowCount(); ++r) {
    if (grid->item(r, 1) && grid->item(r, 1)->text() == name) return r;
  }
  return -1;
}

bool SortedByName(QTableWidget* grid, bool descending) {
  for (int r = 1; r < grid->rowCount(); ++r) {
    const QByteArray a = grid->item(r - 1, 1)->text().toUtf8(), b = grid->item(r, 1)->text().toUtf8();
    if (descending ? a < b : b < a) return false;
  }
  return grid->rowCount() > 2;
}

void ClickIcon(DebugTree* tree, QTreeWidgetItem* item) {
  tree->scrollToItem(item);
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->IconRect(item).center());
}

bool IsCurrent(QTreeWidgetItem* item) {
  const int s = TagPage::NodeState(item);
  return s == kNodeCurrent || s == kNodeCurrentBreakpoint;
}

}  // namespace

class DebuggerTest : public QObject {
  Q_OBJECT

 private slots:
  void breakpointsStepsGridsAndTheCallStack() {
    Host h;
    QVERIFY(h.Running());
    MainWindow& w = h.W();
    QVERIFY(!w.DebugPanel()->isVisible());
    emit w.PopupMenu().aboutToShow();
    TagPage* page = h.Open(0);
    QVERIFY(page);
    QVERIFY(w.DebugPanel()->isVisible());
    auto* tabs = w.DebugPanel()->findChild<QTabWidget*>("PageControl1");
    QCOMPARE(tabs->tabText(tabs->currentIndex()), QString("0"));
    QCOMPARE(h.Pages().Current(), page);
    TagTelBasic& s = page->Script();
    // The trees: one node per statement, the text with its index and line;
    // the function tree's header nodes name the function and its file.
    const int wait = Op(s, "PcGetKeys");
    const int inc = Op(s, "count = count + 1");
    const int call = Op(s, "r = outer(count)");
    QCOMPARE(page->MainNode(inc)->text(0), QString("count = count + 1;  [%1:16 -1]").arg(inc));
    QCOMPARE(page->FunctionTree()->topLevelItemCount(), 2);
    QCOMPARE(page->FunctionTree()->topLevelItem(0)->text(0), QString("function inner(v) : (nested.hvs)"));
    // Before its first statement is reported, the line stands where the
    // grid showed it: waiting for a key.
    QCOMPARE(page->MainCurrent(), wait);
    QVERIFY(IsCurrent(page->MainNode(wait)));
    // A second page for the same line: nothing happens.
    QVERIFY(!h.Open(0) || h.Pages().Count() == 1);
    QCOMPARE(h.Pages().Count(), 1);

    // A click on the icon of "count = count + 1" sets its breakpoint.
    ClickIcon(page->MainTree(), page->MainNode(inc));
    QVERIFY(s.HasBreakpoint(inc));
    QCOMPARE(TagPage::NodeState(page->MainNode(inc)), kNodeBreakpoint);
    QVERIFY(TypeKeys(0, "5"));
    QTRY_COMPARE_WITH_TIMEOUT(page->MainCurrent(), inc, 10000);
    QCOMPARE(TagPage::NodeState(page->MainNode(inc)), kNodeCurrentBreakpoint);
    QVERIFY(page->Session().Held());
    // The grid shows the values as they are before the statement runs.
    QTRY_COMPARE(GridValue(page->MainGrid(), "count"), QString("0"));
    QCOMPARE(GridValue(page->MainGrid(), "name"), QString("\"caller\""));
    QCOMPARE(GridValue(page->MainGrid(), "k"), QString("\"5\""));

    // A paused line holds up no other line: line 1 takes its key and the
    // grid shows it.
    QVERIFY(TypeKeys(1, "7"));
    QTRY_COMPARE_WITH_TIMEOUT(h.Cell(1, kColUser1), QString("got 7"), 10000);
    QVERIFY(page->Session().Held());

    // F8 runs exactly one statement; the grid follows at the pause.
    w.Debug().step->trigger();
    QTRY_COMPARE(page->MainCurrent(), call);
    QCOMPARE(TagPage::NodeState(page->MainNode(inc)), kNodeBreakpoint);
    QTRY_COMPARE(GridValue(page->MainGrid(), "count"), QString("1"));
    // Into outer(), then into inner(): the function tree's highlight moves.
    TagTelBasic& outer = Fn(*page, "outer");
    TagTelBasic& inner = Fn(*page, "inner");
    const std::vector<std::pair<TagTelBasic*, int>> path = {{&outer, 0},
                                                            {&outer, Op(outer, "b = a + 1")},
                                                            {&outer, Op(outer, "c = inner(b)")},
                                                            {&inner, 0},
                                                            {&inner, Op(inner, "w = v * 2")}};
    for (const auto& [f, index] : path) {
      w.Debug().step->trigger();
      QTRY_VERIFY2(IsCurrent(page->FunctionNode(*f, index)), qPrintable(QString::fromStdString(f->name)));
      QCOMPARE(page->MainCurrent(), call);  // the main flow waits in its call
    }
    // The function grid shows the current function's variables.
    QTRY_COMPARE(GridValue(page->FunctionGrid(), "v"), QString("2"));
    QCOMPARE(page->FunctionGrid()->item(GridRow(page->FunctionGrid(), "v"), 3)->text(), QString::fromUtf8("参数"));

    // F4: inner, called by outer, called by the main flow.
    w.Debug().callStack->trigger();
    CallStackForm& stack = h.Pages().CallStack();
    QVERIFY(stack.isVisible());
    QTRY_COMPARE(stack.CallTree()->topLevelItemCount(), 3);
    QCOMPARE(stack.CallTree()->topLevelItem(0)->text(0), QString("inner"));
    QCOMPARE(stack.CallTree()->topLevelItem(1)->text(0), QString("outer"));
    QCOMPARE(stack.CallTree()->currentItem(), stack.CallTree()->topLevelItem(0));
    QTreeWidgetItem* mainNode = stack.CallTree()->topLevelItem(2);
    stack.CallTree()->scrollToItem(mainNode);
    QTest::mouseClick(stack.CallTree()->viewport(), Qt::LeftButton, {},
                      stack.CallTree()->visualItemRect(mainNode).center());
    QCOMPARE(stack.SubFuncLab()->text(), QString("_main_"));
    QTRY_COMPARE(GridValue(stack.Grid(), "count"), QString("1"));
    // The Name header sorts descending, then ascending.
    stack.Grid()->horizontalHeader()->sectionClicked(1);
    QCOMPARE(stack.Grid()->horizontalHeaderItem(1)->text(), QString::fromUtf8("Name↓"));
    QVERIFY(SortedByName(stack.Grid(), true));
    stack.Grid()->horizontalHeader()->sectionClicked(1);
    QCOMPARE(stack.Grid()->horizontalHeaderItem(1)->text(), QString::fromUtf8("Name↑"));
    QVERIFY(SortedByName(stack.Grid(), false));
    QCOMPARE(GridValue(stack.Grid(), "count"), QString("1"));
    stack.close();

    // A double click on a variable row: the variable query form.
    emit page->MainGrid()->cellDoubleClicked(GridRow(page->MainGrid(), "name"), 1);
    VarViewForm& view = h.Pages().VarView();
    QVERIFY(view.isVisible());
    QCOMPARE(view.windowTitle(), QString("Mian Var Display"));
    QTRY_COMPARE(view.VarValue()->toPlainText(), QString("\"caller\""));
    QCOMPARE(view.VarType()->text(), QString::fromUtf8("变量: 字符串"));
    view.VarName()->setText("nothing");
    view.RefreshButton()->click();
    QTRY_COMPARE(view.VarValue()->toPlainText(), QString::fromUtf8("变量名不存在."));
    QCOMPARE(view.VarType()->text(), QString());
    view.close();
    // A double click on a statement: the related variables form.
    QTreeWidgetItem* wNode = page->FunctionNode(inner, Op(inner, "w = v * 2"));
    emit page->FunctionTree()->itemDoubleClicked(wNode, 0);
    OperVarsForm& vars = h.Pages().OperVars();
    QVERIFY(vars.isVisible());
    QTRY_COMPARE(vars.Memo()->toPlainText(), QString("v: 2\nw: 0"));
    vars.close();

    // F9 runs on: the breakpoint is passed by the rest of the call.
    w.Debug().run->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(h.Cell(0, kColUser1), QString("r=4"), 10000);
    QTRY_COMPARE(page->MainCurrent(), wait);  // auto refresh: the running line is followed
    QVERIFY(!page->Session().Held());

    // F2 closes the page: no breakpoint is left.
    w.Debug().closePage->trigger();
    QCOMPARE(h.Pages().Count(), 0);
    QVERIFY(!w.DebugPanel()->isVisible());
    QVERIFY(!HasBreakpointAnywhere(0));
  }

  void closingAPausedPageOrTheServerLetsTheLineRunOn() {
    Host h;
    QVERIFY(h.Running());
    TagPage* page = h.Open(0);
    QVERIFY(page);
    TagTelBasic& s = page->Script();
    const int inc = Op(s, "count = count + 1");
    page->MainTree()->setCurrentItem(page->MainNode(inc));
    page->MainTree()->setFocus();
    h.W().Debug().breakpoint->trigger();  // F6 on the selected node
    QVERIFY(s.HasBreakpoint(inc));
    QVERIFY(TypeKeys(0, "1"));
    QTRY_VERIFY_WITH_TIMEOUT(page->Session().Held(), 10000);
    // Closing the page of a paused script: it runs on at once, without breakpoints.
    h.W().Debug().closePage->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(h.Cell(0, kColUser1), QString("r=4"), 10000);
    QVERIFY(!s.HasBreakpoint(inc));

    // Paused again on a new page, the server closes in order.
    page = h.Open(0);
    QVERIFY(page);
    page->Session().SetBreakpoint({&page->Script(), inc}, true);
    QVERIFY(TypeKeys(0, "2"));
    QTRY_VERIFY_WITH_TIMEOUT(page->Session().Held(), 10000);
    h.W().ExitAction()->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(h.Core().Closed(), 60000);
    QCOMPARE(h.Pages().Count(), 0);
  }

  void autoRefreshOffLeavesTheHighlightUntilTheLineStops() {
    Host h;
    QVERIFY(h.Running());
    TagPage* page = h.Open(2);
    QVERIFY(page);
    TagTelBasic& s = page->Script();
    const int first = Op(s, "PcGetKeys(k1");
    const int second = Op(s, "PcGetKeys(k2");
    QCOMPARE(page->MainCurrent(), first);
    auto* box = h.W().DebugPanel()->findChild<QCheckBox*>("MainAutoFlushCheck");
    QVERIFY(box->isChecked());
    box->setChecked(false);
    QVERIFY(TypeKeys(2, "1"));
    QTRY_COMPARE_WITH_TIMEOUT(h.Cell(2, kColRunInfo), QString("PcGetKeys(k2, 1, 0);"), 10000);
    QTest::qWait(3 * kDebugTickMs);
    h.Pages().Tick();
    QCOMPARE(page->MainCurrent(), first);
    box->setChecked(true);
    QTRY_COMPARE(page->MainCurrent(), second);
    // F8 on a running line pauses it at its next statement; F8 again runs
    // exactly that one.
    h.W().Debug().step->trigger();
    QVERIFY(TypeKeys(2, "2"));
    QTRY_VERIFY_WITH_TIMEOUT(page->Session().Held(), 10000);
    const int shown = Op(s, "DispInfo");
    QTRY_COMPARE(page->MainCurrent(), shown);
    QCOMPARE(h.Cell(2, kColUser1), QString());
    h.W().Debug().step->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(h.Cell(2, kColUser1), QString("12"), 10000);
    QTRY_COMPARE(page->MainCurrent(), 0);  // the main flow starts again
    h.W().Debug().closeAll->trigger();
    QCOMPARE(h.Pages().Count(), 0);
  }

  void aLineInAChildScriptShowsTheChildsStatements() {
    Host h("IS_DISP_SENTE = YES\n", "caller.hvs");
    QVERIFY(h.Running());
    TagPage* page = h.Open(2);
    QVERIFY(page);
    auto* tabs = h.W().DebugPanel()->findChild<QTabWidget*>("PageControl1");
    TagTelBasic& s = page->Script();
    const int call = Op(s, "r = RunHvs");
    ClickIcon(page->MainTree(), page->MainNode(call));
    QVERIFY(s.HasBreakpoint(call));
    QVERIFY(TypeKeys(2, "1"));
    QTRY_COMPARE_WITH_TIMEOUT(page->MainCurrent(), call, 10000);

    // F8 runs the RunHvs statement up to the child's first statement: the
    // trees show the child's program, the grid its variables.
    h.W().Debug().step->trigger();
    QTRY_VERIFY(page->Program().child);
    QCOMPARE(tabs->tabText(tabs->indexOf(page)), QString("2: kid.hvs"));
    QTRY_COMPARE(page->MainCurrent(), 0);
    QCOMPARE(page->MainNode(0)->text(0), QString("kv = 7;  [0:1 -1]"));
    QCOMPARE(page->MainTree()->topLevelItemCount(), 3);
    QTRY_COMPARE(GridValue(page->MainGrid(), "kv"), QString("0"));
    QCOMPARE(GridValue(page->MainGrid(), "k"), QString());  // the caller's are not the child's
    // A child script takes no breakpoint (it is compiled anew at each call).
    ClickIcon(page->MainTree(), page->MainNode(1));
    QCOMPARE(TagPage::NodeState(page->MainNode(1)), kNodePlain);
    h.W().Debug().step->trigger();
    QTRY_COMPARE(page->MainCurrent(), 1);
    QTRY_COMPARE(GridValue(page->MainGrid(), "kv"), QString("7"));
    // A double click on a child's variable: the query reads the child.
    emit page->MainGrid()->cellDoubleClicked(GridRow(page->MainGrid(), "kv"), 1);
    QTRY_COMPARE(h.Pages().VarView().VarValue()->toPlainText(), QString("7"));
    h.Pages().VarView().close();

    // F9: the child returns, the trees show the line's own script again.
    h.W().Debug().run->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(h.Cell(2, kColUser1), QString("r=8"), 10000);
    QTRY_VERIFY(!page->Program().child);
    QCOMPARE(tabs->tabText(tabs->indexOf(page)), QString("2"));
    QCOMPARE(page->MainNode(call)->text(0), QString("r = RunHvs(\"kid.hvs\");  [%1:3 -1]").arg(call));
    QTRY_COMPARE(page->MainCurrent(), Op(s, "PcGetKeys"));  // the next call waits for its key
    QCOMPARE(TagPage::NodeState(page->MainNode(call)), kNodeBreakpoint);
    h.W().Debug().closePage->trigger();
    QVERIFY(!s.HasBreakpoint(call));
  }

  void linesThatCannotBeDebugged() {
    {
      Host h;
      QVERIFY(h.Running());
      // A protected script is refused, and so is a line without a script.
      h.W().Grid().setCurrentIndex(h.W().Grid().model()->index(3, kColStatus));
      emit h.W().PopupMenu().aboutToShow();
      QVERIFY(!h.W().Debug().popupOpen->isEnabled());
      QVERIFY(!h.Open(3));
      QVERIFY(!h.Pages().OpenPage(7));
      // The popup item follows the open pages.
      h.W().Grid().setCurrentIndex(h.W().Grid().model()->index(1, kColStatus));
      emit h.W().PopupMenu().aboutToShow();
      QVERIFY(h.W().Debug().popupOpen->isEnabled());
      QVERIFY(h.Open(1));
      emit h.W().PopupMenu().aboutToShow();
      QVERIFY(!h.W().Debug().popupOpen->isEnabled());
      // A reload closes every page first.
      h.W().ReloadAction()->trigger();
      QCOMPARE(h.Pages().Count(), 0);
    }
    {
      // IS_DISP_SENTE not 1: no debugger at all.
      Host h("IS_DISP_SENTE = NO\n");
      QVERIFY(QTest::qWaitFor([&] { return !HostBusy(); }, 20000));
      QVERIFY(!h.W().Debug().openPage->isEnabled());
      QVERIFY(!h.Pages().OpenPage(0));
      QVERIFY(!TheDebugger());
    }
  }

 private:
  static bool HasBreakpointAnywhere(int line) {
    TagTelDrive* d = TheTelDrive();
    std::shared_ptr<TagTelBasic> s = d ? d->ScriptOf(line) : nullptr;
    if (!s) return false;
    for (const auto& op : s->opers) {
      if (op && op->breakpoint.load()) return true;
    }
    for (const auto& f : s->subList) {
      for (const auto& op : f->opers) {
        if (op && op->breakpoint.load()) return true;
      }
    }
    return false;
  }
};

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  std::unique_ptr<QApplication> app = MakeApplication(argc, argv);
  DebuggerTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "qtest_debugger.moc"
