// The line grid: cell mapping with column groups, copying changed visible
// cells from the status records, owner-drawn colours, the selected line and
// the keys cell typed into by the operator while a line thread uses it.
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QScrollBar>
#include <QTest>
#include <atomic>
#include <thread>

#include "base/keys_cell.h"
#include "base/status.h"
#include "base/text.h"
#include "host/gui/grid_map.h"
#include "host/gui/gui_text.h"
#include "host/gui/line_grid.h"
#include "host/gui/map_cfg.h"
#include "script/run_hooks.h"

using namespace hv;

namespace {

std::array<QString, kGridGroupColumns> Headings() {
  std::array<QString, kGridGroupColumns> h;
  for (int c = 0; c < kGridGroupColumns; ++c) h[size_t(c)] = QString("H%1").arg(c);
  return h;
}

// Status records installed process-wide for one test, and a grid for them.
struct Fixture {
  explicit Fixture(int lines, int groups = 1, QSize size = QSize(1000, 400)) : monitor(lines) {
    InstallLineStatus(&monitor);
    grid.resize(size);
    grid.Layout(lines, groups, Headings());
    grid.show();
    (void)QTest::qWaitForWindowExposed(&grid);
  }
  ~Fixture() { InstallLineStatus(nullptr); }
  TagMonitor monitor;
  LineGrid grid;
};

QRgb PixelIn(LineGrid& grid, int line, int recordColumn) {
  const GridMap& map = grid.Model().Map();
  const QModelIndex index = grid.model()->index(map.RowOfLine(line) - 1, map.FirstColumnOfLine(line) + recordColumn);
  const QRect r = grid.visualRect(index);
  const QImage image = grid.viewport()->grab().toImage();
  // Right half, lower part of the cell: background, away from text and frame.
  return image.pixel(r.right() - 3, r.bottom() - 2);
}

}  // namespace

class GridTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { SetHostBusy(false); }

  void mapWithThreeGroupsAndTenLines() {
    const GridMap map(10, 3);
    QCOMPARE(map.Columns(), 24);
    QCOMPARE(map.Rows(), 5);
    QCOMPARE(map.RowOfLine(4), 2);
    QCOMPARE(map.FirstColumnOfLine(4), 8);
    for (int c = 8; c < 16; ++c) QCOMPARE(map.LineOfCell(c, 2), 4);
    QCOMPARE(map.LineOfCell(0, 4), 9);
    QCOMPARE(map.LineOfCell(8, 4), -1);  // after the last line
    QCOMPARE(map.LineOfCell(0, 0), -1);  // header row
    QCOMPARE(map.LineOfCell(24, 1), -1);
    QCOMPARE(GridMap(5, 0).Groups(), 1);
    QCOMPARE(GridMap(5, 11).Groups(), 10);
  }

  void gridLaidOutForGroupsSelectsLines() {
    Fixture f(10, 3, QSize(1800, 300));
    QCOMPARE(f.grid.model()->columnCount(), 24);
    QCOMPARE(f.grid.model()->rowCount(), 4);  // plus the header row
    QCOMPARE(f.grid.horizontalHeader()->count(), 24);
    QCOMPARE(f.grid.model()->headerData(11, Qt::Horizontal).toString(), QString("H3"));
    // The first group's widths are copied to the other groups.
    for (int c = 0; c < 24; ++c) QCOMPARE(f.grid.columnWidth(c), kDefaultGridWidths[size_t(c % 8)]);
    f.grid.setCurrentIndex(QModelIndex());
    QCOMPARE(f.grid.SelectedLine(), -1);
    for (int c = 8; c < 16; ++c) {
      f.grid.setCurrentIndex(f.grid.model()->index(1, c));
      QCOMPARE(f.grid.SelectedLine(), 4);
    }
    f.grid.setCurrentIndex(f.grid.model()->index(3, 0));
    QCOMPARE(f.grid.SelectedLine(), 9);
    f.grid.setCurrentIndex(f.grid.model()->index(3, 12));
    QCOMPARE(f.grid.SelectedLine(), -1);
    // Clicking a cell selects its line.
    const QRect r = f.grid.visualRect(f.grid.model()->index(2, 17));
    QTest::mouseClick(f.grid.viewport(), Qt::LeftButton, {}, r.center());
    QCOMPARE(f.grid.SelectedLine(), 8);
    // Without status records no line is selected.
    InstallLineStatus(nullptr);
    QCOMPARE(f.grid.SelectedLine(), -1);
  }

  void changedCellsAreCopiedOnce() {
    Fixture f(10, 3, QSize(1800, 300));
    f.monitor.SetLineText(4, kColLine, "4 : VIR4");
    f.monitor.SetLineText(4, kColUser1 + 1, "abc");
    f.monitor.SetLineStatus(7, HV_GBK("运行"));  // column 2 and the line colours of 0..4
    QVERIFY(f.grid.Refresh(f.monitor, 1000));
    QCOMPARE(f.grid.Model().Text(4, kColLine), QString("4 : VIR4"));
    QCOMPARE(f.grid.Model().Text(4, kColUser1 + 1), QString("abc"));
    QCOMPARE(f.grid.Model().Text(7, kColStatus), QString::fromUtf8("运行"));
    QCOMPARE(f.grid.model()->data(f.grid.model()->index(1, 8 + kColUser1 + 1)).toString(), QString("abc"));
    const int64_t first = f.grid.Model().CellsCopied();
    QCOMPARE(first, 2 + 5);
    QVERIFY(!f.monitor.CellChangedFlag(4, kColLine));
    QVERIFY(f.grid.Refresh(f.monitor, 1000));
    QCOMPARE(f.grid.Model().CellsCopied(), first);  // nothing changed, nothing copied
    f.monitor.SetLineText(9, kColKeys, "12");
    QVERIFY(f.grid.Refresh(f.monitor, 1000));
    QCOMPARE(f.grid.Model().CellsCopied(), first + 1);
    QCOMPARE(f.grid.Model().Text(9, kColKeys), QString("12"));
  }

  void cellsOutOfViewKeepTheirFlagsUntilScrolledIn() {
    Fixture f(1000, 1, QSize(900, 300));
    f.monitor.SetLineText(900, kColUser1, "far");
    f.monitor.SetLineText(1, kColUser1, "near");
    QVERIFY(f.grid.Refresh(f.monitor, 1000));
    QCOMPARE(f.grid.Model().Text(1, kColUser1), QString("near"));
    QCOMPARE(f.grid.Model().Text(900, kColUser1), QString());
    QVERIFY(f.monitor.CellChangedFlag(900, kColUser1));
    f.grid.scrollTo(f.grid.model()->index(899, kColUser1));
    QVERIFY(f.grid.Refresh(f.monitor, 1000));
    QCOMPARE(f.grid.Model().Text(900, kColUser1), QString("far"));
    // A column scrolled out of view sideways keeps its flag too.
    Fixture narrow(3, 1, QSize(200, 200));
    narrow.monitor.SetLineText(0, kColUser1 + 2, "right");
    QVERIFY(narrow.grid.VisibleArea().lastColumn < kColUser1 + 2);
    QVERIFY(narrow.grid.Refresh(narrow.monitor, 1000));
    QVERIFY(narrow.monitor.CellChangedFlag(0, kColUser1 + 2));
  }

  void largeCopiesAreSpreadOverCalls() {
    Fixture f(200, 1, QSize(1000, 20 * 200 + 40));
    for (int n = 0; n < 100; ++n) f.monitor.SetLineText(n, kColUser1, "x" + std::to_string(n));
    int calls = 0;
    int64_t before = 0;
    while (!f.grid.Refresh(f.monitor, 20)) {
      ++calls;
      const int64_t now = f.grid.Model().CellsCopied();
      QVERIFY(now - before >= 20 && now - before <= 21);
      before = now;
      QVERIFY(calls < 100);
    }
    QVERIFY(calls >= 4);
    QCOMPARE(f.grid.Model().CellsCopied(), int64_t(100));  // every cell exactly once
    for (int n = 0; n < 100; ++n) QCOMPARE(f.grid.Model().Text(n, kColUser1), QString("x%1").arg(n));
  }

  void cellsAreDrawnInTheRecordsColours() {
    Fixture f(4, 1, QSize(900, 200));
    f.monitor.SetLineStatus(1, HV_GBK("堵塞"));        // yellow on red
    f.monitor.SetLineStatus(2, HV_GBK("初始化失败"));  // yellow on red
    f.monitor.SetLineStatus(3, HV_GBK("运行"));
    f.monitor.SetUserColor(3, 4, 14);  // user columns red on yellow, no changed flag
    QVERIFY(f.grid.Refresh(f.monitor, 1000));
    QCOMPARE(f.grid.Model().Colors(1), (GridLineColors{14, 4, 0, 15}));
    QCOMPARE(PixelIn(f.grid, 1, kColStatus), qRgb(0xFF, 0, 0));
    QCOMPARE(PixelIn(f.grid, 2, kColLine), qRgb(0xFF, 0, 0));
    QCOMPARE(PixelIn(f.grid, 3, kColUser1), qRgb(0xFF, 0xFF, 0));
    QCOMPARE(PixelIn(f.grid, 3, kColLine), qRgb(0xFF, 0xFF, 0xFF));
    QCOMPARE(PixelIn(f.grid, 0, kColStatus), qRgb(0xFF, 0xFF, 0xFF));
    // While the host is busy no cell is drawn.
    SetHostBusy(true);
    f.grid.viewport()->update();
    QCOMPARE(PixelIn(f.grid, 1, kColStatus), f.grid.viewport()->palette().color(QPalette::Base).rgb());
  }

  void chineseTextsAreConvertedFromGbk() {
    QCOMPARE(QtFromGbk(HV_GBK("连通 1:05")), QString::fromUtf8("连通 1:05"));
    QCOMPARE(QtFromGbk(std::string("ab\0cd", 5)), QString("ab"));  // up to the first zero byte
    QCOMPARE(GbkFromQt(QString::fromUtf8("已停止")), HV_GBK("已停止"));
  }

  void operatorTypesIntoTheKeysCell() {
    Fixture f(3, 1, QSize(900, 200));
    f.grid.setFocus();
    f.grid.setCurrentIndex(f.grid.model()->index(1, kColKeys));
    QTest::keyClicks(&f.grid, "12*#");
    QCOMPARE(GetKeysCell(1), std::string("12*#"));
    QCOMPARE(f.grid.Model().Text(1, kColKeys), QString("12*#"));  // shown at once
    QTest::keyClick(&f.grid, Qt::Key_Backspace);
    QCOMPARE(GetKeysCell(1), std::string("12*"));
    QTest::keyClick(&f.grid, Qt::Key_Delete);
    QCOMPARE(GetKeysCell(1), std::string());
    // Typing elsewhere writes nothing.
    f.grid.setCurrentIndex(f.grid.model()->index(1, kColStatus));
    QTest::keyClicks(&f.grid, "9");
    QCOMPARE(f.monitor.CellText(1, kColStatus), std::string());
    // Arrow keys still move the selection.
    QTest::keyClick(&f.grid, Qt::Key_Down);
    QCOMPARE(f.grid.SelectedLine(), 2);
    // While the host is busy typing goes nowhere.
    f.grid.setCurrentIndex(f.grid.model()->index(0, kColKeys));
    SetHostBusy(true);
    QTest::keyClicks(&f.grid, "5");
    QCOMPARE(GetKeysCell(0), std::string());
  }

  void lineThreadUsesTheKeysCellWhileTheOperatorTypes() {
    Fixture f(2, 1, QSize(900, 200));
    f.grid.setFocus();
    f.grid.setCurrentIndex(f.grid.model()->index(0, kColKeys));
    // The line's script takes keys out of the cell as they come, and shows
    // what it has collected in the other line's keys cell.
    std::atomic<bool> stop{false};
    std::string consumed;
    std::thread line([&] {
      while (!stop.load()) {
        const std::string keys = GetKeysCell(0);
        if (!keys.empty() && TakeKeysCell(0, keys)) {
          consumed += keys;
          SetKeysCell(1, consumed);
        }
        std::this_thread::yield();
      }
    });
    std::string typed;
    for (int i = 0; i < 300; ++i) {
      const char key = "0123456789*#"[i % 12];
      typed += key;
      QTest::keyClick(&f.grid, key);
      if (i % 50 == 0) f.grid.Refresh(f.monitor, 1000);
    }
    stop.store(true);
    line.join();
    QCOMPARE(consumed + GetKeysCell(0), typed);  // no key lost, none twice, in order
    QVERIFY(f.grid.Refresh(f.monitor, 1000));
    QCOMPARE(f.grid.Model().Text(1, kColKeys), QString::fromStdString(consumed));
  }

  void fullScreenWidths() {
    const auto w = FullScreenGridWidths(1920, 3, true);  // group 640 wide
    QCOMPARE(w, (std::array<int, 8>{16, 10, 10, 10, 20, 188, 188, 188}));
    const auto n = FullScreenGridWidths(1920, 3, false);
    QCOMPARE(n, (std::array<int, 8>{16, 10, 10, 10, 1, 195, 195, 195}));
    QCOMPARE(FullScreenGridWidths(100, 10, true)[5], 10);  // negative: 10
  }

  void mapCfgReadsAndWritesTheGeometryFile() {
    const QString dir = QDir::tempPath() + "/hvtel-mapcfg-" + QString::number(QCoreApplication::applicationPid());
    QDir().mkpath(dir);
    const std::string file = (dir + "/FormPos.dat").toStdString();
    {
      std::FILE* fp = std::fopen(file.c_str(), "wb");
      std::fputs(
          "WinX = 10\r\n WinY\t=\t2 0 // comment\nno equals here\nWinX = 15\n// WinWidth = 7\n"
          "GridWid0 = abc\nGridWid1=-5\n",
          fp);
      std::fclose(fp);
    }
    TagMapCfg cfg(file);
    QCOMPARE(cfg.GetInt("WinX"), 15L);  // the last value of a repeated key
    QCOMPARE(cfg.GetInt("WinY"), 20L);  // blanks removed
    QCOMPARE(cfg.GetInt("WinWidth"), -1L);
    QCOMPARE(cfg.GetInt("GridWid0"), 0L);
    QCOMPARE(cfg.GetInt("GridWid1"), -5L);
    cfg.SetInt("WinHeight", 573);
    QVERIFY(cfg.Save());
    QFile saved(QString::fromStdString(file));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(QString(saved.readAll()),
             QString("GridWid0 = abc\nGridWid1 = -5\nWinHeight = 573\nWinX = 15\nWinY = 20\n"));
    QCOMPARE(TagMapCfg(file + ".missing").GetInt("WinX"), -1L);
    QVERIFY(!TagMapCfg(dir.toStdString() + "/no/such/dir/FormPos.dat").Save());
    QDir(dir).removeRecursively();
  }
};

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  GridTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "qtest_grid.moc"
