// The main window with a real host on virtual lines: language texts, panels,
// menus and their actions, keys typed into the grid reaching a script, the
// tray states, geometry in FormPos.dat, and the close sequence running while
// the window keeps working.
#include <langinfo.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <memory>

#include "base/clock.h"
#include "base/host_ui.h"
#include "base/keys_cell.h"
#include "base/runcfg.h"
#include "base/status.h"
#include "base/text.h"
#include "host/gui/gui_app.h"
#include "host/gui/gui_front_end.h"
#include "host/gui/gui_ui.h"
#include "host/gui/line_grid.h"
#include "host/gui/main_window.h"
#include "host/gui/status_area.h"
#include "host/host_core.h"
#include "lines/sound_device.h"
#include "qtest_host.h"
#include "script/run_hooks.h"

using namespace hv;

namespace {

// Waits for a key in the line's keys cell and shows it; the main flow then
// starts again.
constexpr char kEchoScript[] =
    "k = \"\";\n"
    "PcGetKeys(k, 1, 0);\n"
    "DispInfo(0, \"got \" + k);\n";

// Answers after a key and stays connected until hung up.
constexpr char kTalkScript[] =
    "k = \"\";\n"
    "PcGetKeys(k, 1, 0);\n"
    "WaitRing(1);\n"
    "DispInfo(0, \"talking\");\n"
    "while (1)\n"
    "  PcGetKeys(k, 9, 1);\n"
    "OnSysQuit();\n"
    "return(0);\n"
    "OnDisconn();\n"
    "DispInfo(0, \"hung up\");\n";

// Ends its script when given a key.
constexpr char kEndScript[] =
    "k = \"\";\n"
    "PcGetKeys(k, 1, 0);\n"
    "return(0);\n";

void Write(const QString& path, const std::string& bytes) { WriteTestFile(path, bytes); }

// Three virtual lines: line 0 echoes a key, line 1 talks, line 2 ends.
class Host : public GuiTestHost {
 public:
  Host(const std::string& cfgExtra, const std::string& formPos = "", double speed = 10)
      : GuiTestHost({{"echo.hvs", kEchoScript}, {"talk.hvs", kTalkScript}, {"end.hvs", kEndScript}},
                    "VIR_LINES_NUM = 3\nLOAD_DELAY = 5\nDISP_DELAY = 100\nMONITOR_MAX_CONN = 0\n"
                    "IS_WRITE_LOG = 2\n0 = echo.hvs\n1 = talk.hvs\n2 = end.hvs\n" +
                        cfgExtra,
                    formPos, speed) {}
  // Waits until every line's script runs (the first load is over).
  bool Running() {
    return QTest::qWaitFor(
        [this] {
          return !HostBusy() && W().Grid().Model().Text(0, kColUser1) == "" &&
                 W().Grid().Model().Text(1, kColStatus) == "Running" &&
                 W().Grid().Model().Text(0, kColRunInfo).startsWith("PcGetKeys");
        },
        20000);
  }
};

QString TextOf(MainWindow& w, int line, int column) { return w.Grid().Model().Text(line, column); }

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void englishTextsPanelsAndGrid() {
    Host h("LANGUAGE_TYPE = EN\nIS_DISP_SENTE = YES\nTITLE1 = Caller\n");
    QVERIFY(h.Running());
    MainWindow& w = h.W();
    QCOMPARE(w.windowTitle(), QString("Halvorn CTI Server"));
    QCOMPARE(w.TrayTip(), QString("Halvorn CTI Server"));
    QCOMPARE(w.menuBar()->actions().at(0)->text(), QString("&File"));
    QCOMPARE(w.ReloadAction()->text(), QString("Re&load"));
    QCOMPARE(w.ToggleStatusAction()->text(), QString("HideStatus&Area"));
    QCOMPARE(w.Grid().model()->headerData(0, Qt::Horizontal).toString(), QString("Line"));
    QCOMPARE(w.Grid().model()->headerData(5, Qt::Horizontal).toString(), QString("Caller"));
    QCOMPARE(w.Status().PanelText(HostPanel::kLine), QString("Lines:3: Ex:0, In:0, Vir:3, Ip:0"));
    QTRY_VERIFY(w.Status().PanelText(HostPanel::kCount).startsWith("Connected:0.0:"));
    QTRY_COMPARE(w.Status().PanelText(HostPanel::kTimer).size(), 8);
    // The panels sit side by side in two rows.
    auto at = [&](const char* name) { return w.Status().findChild<QWidget*>(name)->geometry(); };
    QCOMPARE(at("LinePanel").width(), 223);
    QVERIFY(at("LinePanel").right() < at("CountPanel").left());
    QVERIFY(at("InfoPanel").right() < at("TimerPanel").left());
    QVERIFY(at("TimerPanel").right() < at("MonConnPanel").left());
    QVERIFY(at("LinePanel").bottom() < at("InfoPanel").top());
    QCOMPARE(TextOf(w, 1, kColLine), QString("1 : VirtualLine1#"));
    QCOMPARE(TextOf(w, 1, kColScript), QString("talk.hvs"));
    QVERIFY(w.menuBar()->actions().at(2)->menu()->isEnabled());  // IS_DISP_SENTE 1
  }

  void chineseTextsAndGroups() {
    Host h("LANGUAGE_TYPE = ZH\nCOL_GROUP_NUM = 3\nIS_DISP_SENTE = NO\n", "WinX = 0\nWinY = 0\n");
    QVERIFY(QTest::qWaitFor([&] { return TextOf(h.W(), 0, kColStatus) == QString::fromUtf8("运行"); }, 20000));
    MainWindow& w = h.W();
    QCOMPARE(w.windowTitle(), QString::fromUtf8("海沃恩语音系统 运行平台"));
    QCOMPARE(w.menuBar()->actions().at(0)->text(), QString::fromUtf8("文件(&F)"));
    QCOMPARE(w.Grid().model()->columnCount(), 24);
    QCOMPARE(w.Grid().model()->rowCount(), 1);
    QCOMPARE(w.Grid().model()->headerData(10, Qt::Horizontal).toString(), QString::fromUtf8("状态"));
    QCOMPARE(w.Grid().model()->headerData(13, Qt::Horizontal).toString(), QString::fromUtf8("用户消息1"));
    QCOMPARE(w.Status().PanelText(HostPanel::kLine), QString::fromUtf8("总线数:3: 外:0, 内:0, 虚:3, Ip:0"));
    QVERIFY(!w.menuBar()->actions().at(2)->menu()->isEnabled());  // IS_DISP_SENTE 0
    w.Grid().setCurrentIndex(w.Grid().model()->index(0, 17));
    QCOMPARE(w.SelectedLine(), 2);
  }

  void keysTypedIntoTheGridReachTheScript() {
    Host h("LANGUAGE_TYPE = EN\n");
    QVERIFY(h.Running());
    MainWindow& w = h.W();
    w.Grid().setFocus();
    w.Grid().setCurrentIndex(w.Grid().model()->index(0, kColKeys));
    QTest::keyClicks(&w.Grid(), "7");
    QTRY_COMPARE_WITH_TIMEOUT(TextOf(w, 0, kColUser1), QString("got 7"), 10000);
    QTRY_COMPARE(TextOf(w, 0, kColKeys), QString());  // the script took the key
  }

  void hangupEndsTheSelectedLinesCall() {
    Host h("LANGUAGE_TYPE = EN\nIS_DISP_TALKTIME = YES\n");
    QVERIFY(h.Running());
    MainWindow& w = h.W();
    QVERIFY(TypeKeys(1, "1"));
    QTRY_COMPARE_WITH_TIMEOUT(TextOf(w, 1, kColUser1), QString("talking"), 10000);
    QTRY_VERIFY(TextOf(w, 1, kColStatus).startsWith("Conn 0:"));
    QCOMPARE(w.Grid().Model().Colors(1), (GridLineColors{1, 14, 0, 15}));  // blue on yellow
    w.Grid().setCurrentIndex(w.Grid().model()->index(1, kColStatus));
    emit w.PopupMenu().aboutToShow();
    QVERIFY(w.HangupAction()->isEnabled());
    w.HangupAction()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(TextOf(w, 1, kColUser1), QString("hung up"), 10000);
    QTRY_COMPARE(TextOf(w, 1, kColStatus), QString("Running"));
    // No line selected: nothing to hang up.
    w.Grid().setCurrentIndex(QModelIndex());
    emit w.PopupMenu().aboutToShow();
    QVERIFY(!w.HangupAction()->isEnabled());
  }

  void trayShowsTheAlarmWhileALineHasEnded() {
    Host h("LANGUAGE_TYPE = EN\n");
    QVERIFY(h.Running());
    MainWindow& w = h.W();
    QCOMPARE(w.TrayIconIndex(), kTrayNormal);
    QVERIFY(TypeKeys(2, "1"));
    QTRY_COMPARE_WITH_TIMEOUT(TextOf(w, 2, kColStatus), QString("End"), 10000);
    QTRY_COMPARE(w.TrayIconIndex(), kTrayAlarm);
    QCOMPARE(w.TrayTip(), QString("Err: Lines Block or Quit!"));
    QCOMPARE(w.Grid().Model().Colors(2).lineBackground, uint8_t(13));
    // The reload command starts the ended script again: the alarm goes.
    w.ReloadAction()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(TextOf(w, 2, kColStatus), QString("Running"), 20000);
    QTRY_COMPARE(w.TrayIconIndex(), kTrayNormal);
    QCOMPARE(w.TrayTip(), QString("Halvorn CTI Server"));
  }

  void statusAreaToggles() {
    Host h("LANGUAGE_TYPE = ZH\n");
    MainWindow& w = h.W();
    QVERIFY(w.Status().isVisible());
    w.ToggleStatusAction()->trigger();
    QVERIFY(!w.Status().isVisible());
    QVERIFY(!w.menuBar()->isVisible());
    QCOMPARE(w.ToggleStatusAction()->text(), QString::fromUtf8("显示状态区(&A)"));
    w.ToggleStatusAction()->trigger();
    QVERIFY(w.Status().isVisible());
    QVERIFY(w.menuBar()->isVisible());
    QCOMPARE(w.ToggleStatusAction()->text(), QString::fromUtf8("隐藏状态区(&A)"));
  }

  void geometryIsRestoredAndSaved() {
    {
      Host h("LANGUAGE_TYPE = EN\n",
             "WinX = 30\nWinY = 40\nWinWidth = 700\nWinHeight = -1\nGridWid2 = 99\nGridWid3 = 0\n");
      MainWindow& w = h.W();
      QCOMPARE(w.pos(), QPoint(30, 40));
      QCOMPARE(w.width(), 700);
      QCOMPARE(w.height(), 573);  // not positive: the designed height stays
      QCOMPARE(w.Grid().columnWidth(2), 99);
      QCOMPARE(w.Grid().columnWidth(3), 76);
      QVERIFY(h.Running());
      w.Grid().setColumnWidth(4, 150);
      w.RequestClose(false);
      QTRY_VERIFY_WITH_TIMEOUT(h.Core().Closed(), 60000);
      w.FinishClose();
      QFile f(h.Path("FormPos.dat"));
      QVERIFY(f.open(QIODevice::ReadOnly));
      const QString saved = f.readAll();
      QVERIFY2(saved.contains("GridWid2 = 99\n") && saved.contains("GridWid4 = 150\n") &&
                   saved.contains("WinWidth = 700\n") && saved.contains("WinX = 30\n"),
               qPrintable(saved));
    }
    {
      // No position and three groups: the window covers its screen.
      Host h("COL_GROUP_NUM = 3\nIS_DISP_SENTE = YES\n", "WinX = -1\nWinY = 5\n");
      MainWindow& w = h.W();
      const QRect screen = w.screen()->geometry();
      QCOMPARE(w.geometry().size(), screen.size());
      const auto widths = FullScreenGridWidths(screen.width(), 3, true);
      for (int c = 0; c < 24; ++c) QCOMPARE(w.Grid().columnWidth(c), widths[size_t(c % 8)]);
    }
  }

  void closeRunsWhileTheWindowKeepsWorking() {
    Host h("LANGUAGE_TYPE = EN\n", "", 1);
    QVERIFY(h.Running());
    MainWindow& w = h.W();
    int turns = 0;
    QTimer counter;
    QObject::connect(&counter, &QTimer::timeout, [&] { ++turns; });
    counter.start(5);
    w.ExitAction()->trigger();
    QVERIFY(w.Closing());
    QTRY_VERIFY_WITH_TIMEOUT(h.Core().Closed(), 60000);
    // The close sequence waits at least 150 ms after the lines have gone;
    // the window thread went on meanwhile.
    QVERIFY2(turns >= 3, qPrintable(QString::number(turns)));
    w.FinishClose();
    QTRY_VERIFY(!w.isVisible());  // the close sequence's last step
    QVERIFY(!TheLineStatus());
    // A second Exit does nothing.
    w.ExitAction()->trigger();
    QVERIFY(!w.Closing());
  }

  void closeButtonKeepsTheSystemRunning() {
    Host h("LANGUAGE_TYPE = EN\n");
    QVERIFY(h.Running());
    MainWindow& w = h.W();
    QVERIFY(w.isVisible());
    w.close();
    // No system tray here: the window is minimised rather than hidden, so
    // that it can still be reached.
    QVERIFY(w.isVisible());
    QVERIFY(w.isMinimized());
    QVERIFY(!h.Core().Closed());
    w.ShowFromTray();
    QVERIFY(!w.isMinimized());
  }

  void displayIsFoundOnlyWhereItAnswers() {
    QCOMPARE(FindDisplay(), DisplayKind::kNamed);  // QT_QPA_PLATFORM=offscreen
    const QByteArray qpa = qgetenv("QT_QPA_PLATFORM"), x = qgetenv("DISPLAY"), wl = qgetenv("WAYLAND_DISPLAY");
    qunsetenv("QT_QPA_PLATFORM");
    qunsetenv("WAYLAND_DISPLAY");
    qunsetenv("DISPLAY");
    QCOMPARE(FindDisplay(), DisplayKind::kNone);
    qputenv("DISPLAY", ":9876");  // no X server there: headless, not a crash
    QCOMPARE(FindDisplay(), DisplayKind::kNone);
    qputenv("QT_QPA_PLATFORM", qpa);
    if (!x.isEmpty())
      qputenv("DISPLAY", x);
    else
      qunsetenv("DISPLAY");
    if (!wl.isEmpty()) qputenv("WAYLAND_DISPLAY", wl);
  }

  void quitRequestClosesThroughTheFrontEnd() {
    // The program's front end: a byte on the quit descriptor runs the close
    // sequence and ends the window loop.
    QTemporaryDir dir;
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path().toStdString());
    Write("echo.hvs", kEchoScript);
    Write("HvTelRun.cfg", "VIR_LINES_NUM = 2\nLOAD_DELAY = 5\nMONITOR_MAX_CONN = 0\n0-1 = echo.hvs\n");
    TheRunCfg() = TagRunCfg();
    auto sound = MakeNullSoundDevice();
    InstallSoundDevice(sound.get());
    int fds[2];
    QCOMPARE(::pipe(fds), 0);
    {
      std::unique_ptr<FrontEnd> front = MakeGuiFrontEnd();
      QVERIFY(front);
      QVERIFY(dynamic_cast<GuiHostUi*>(&TheHostUi()));
      HostCore core;
      core.SetQuitHandler([fd = fds[1]] { (void)!::write(fd, "q", 1); });
      core.Start();
      QTimer::singleShot(300, [&core] { core.PostQuit(); });
      front->Run(core, fds[0]);
      QVERIFY(core.Closed());
      QVERIFY(QFile::exists(dir.filePath("FormPos.dat")));
    }
    QVERIFY(!dynamic_cast<GuiHostUi*>(&TheHostUi()));
    ::close(fds[0]);
    ::close(fds[1]);
    InstallSoundDevice(nullptr);
    std::filesystem::current_path(old);
  }
};

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // A UTF-8 environment: the application object must leave the C locale as it is.
  qputenv("LC_ALL", "C.UTF-8");
  std::unique_ptr<QApplication> app = MakeApplication(argc, argv);
  if (std::string(nl_langinfo(CODESET)) == "UTF-8" || *std::localeconv()->decimal_point != '.') {
    std::fputs("the application object changed the C locale\n", stderr);
    return 1;
  }
  MainWindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "qtest_main_window.moc"
