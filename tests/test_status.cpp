// Line status records: state texts, colours, changed flags, the change hook,
// the run-info column and concurrent writers.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <barrier>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/status.h"
#include "base/text.h"

namespace hv {
namespace {

// One recorded hook call; the defaulted equality lets a test compare whole vectors of calls, in
// order, against the expected sequence.
struct Call {
  int line, column, font, background;
  bool operator==(const Call&) const = default;
};

// Records every CellChanged call under a mutex, so writer threads can report while the test thread
// takes them; the calls keep their arrival order.
class RecordingHook : public CellChangeHook {
 public:
  void CellChanged(int line, int column, int font, int background) override {
    std::lock_guard lock(mu_);
    calls_.push_back({line, column, font, background});
  }
  std::vector<Call> Take() {
    std::lock_guard lock(mu_);
    // std::exchange hands back the list and leaves an empty one, so each Take sees only the calls
    // made since the previous Take.
    return std::exchange(calls_, {});
  }

 private:
  std::mutex mu_;
  std::vector<Call> calls_;
};

class StatusTest : public ::testing::Test {
 protected:
  // The fixture's monitor has four lines, 0 to 3. The destructor body removes the hook before the
  // members go: hook is declared after mon and is destroyed first, so mon must not keep its
  // address.
  StatusTest() : mon(4) { mon.SetChangeHook(&hook); }
  ~StatusTest() override { mon.SetChangeHook(nullptr); }

  // Clears every changed flag and the recorded calls.
  void Settle() {
    // TakeCell with a null output clears a flag without copying the text; dropping the recorded
    // calls afterwards leaves a test with only the effects of its own later calls.
    for (int line = 0; line < mon.Lines(); ++line)
      for (int c = 0; c < kStatusColumns; ++c) mon.TakeCell(line, c, nullptr);
    hook.Take();
  }
  // Columns come back in ascending order, so the result can be compared directly with vectors such
  // as kLineColumns.
  std::vector<int> ChangedColumns(int line) {
    std::vector<int> cols;
    for (int c = 0; c < kStatusColumns; ++c)
      if (mon.CellChangedFlag(line, c)) cols.push_back(c);
    return cols;
  }
  // Puts the line into the running state through its status text, then settles, so the colour and
  // flag assertions that follow see only their own writes.
  void SetRunning(int line) {
    mon.SetLineStatus(line, HV_GBK("运行"));
    Settle();
  }

  TagMonitor mon;
  RecordingHook hook;
};

// The line's own columns 0 to 4: a status write or a repaint reports and flags each of them; the
// user columns from 5 up are not among them.
const std::vector<int> kLineColumns = {0, 1, 2, 3, 4};

// Each row's Chinese and English texts must both set the same state and colour pair. Every text
// gets a fresh two-line monitor, so no row sees another row's state.
TEST_F(StatusTest, StateTextsSetStateAndLineColoursInBothLanguages) {
  struct Case {
    const std::string& chinese;
    const char* english;
    int state, font, background;
  } cases[] = {
      {HV_GBK("已停止"), "End", kLineEnded, 0, 13},          {HV_GBK("加载..."), "Loading...", kLineLoading, 0, 10},
      {HV_GBK("初始化失败"), "InitErr", kLineFailed, 14, 4}, {HV_GBK("未配置"), "Unset", kLineUnset, 0, 11},
      {HV_GBK("运行"), "Running", kLineRunning, 0, 15},      {HV_GBK("堵塞"), "Blocked", kLineRunning, 14, 4},
  };
  for (const auto& c : cases) {
    for (const std::string& text : {c.chinese, std::string(c.english)}) {
      SCOPED_TRACE(Utf8FromGbk(text));
      TagMonitor m(2);
      RecordingHook h;
      m.SetChangeHook(&h);
      m.SetLineText(1, 0, "1 : other");
      h.Take();
      EXPECT_EQ(m.SetLineStatus(1, text), 0);
      LineInfo info = m.GetLineInfo(1);
      EXPECT_EQ(info.state, c.state);
      EXPECT_EQ(info.line_font, c.font);
      EXPECT_EQ(info.line_background, c.background);
      EXPECT_EQ(m.CellText(1, kColStatus), text);
      std::vector<Call> expected;
      // One call per line column, in ascending column order, each carrying the new font and
      // background.
      for (int col : kLineColumns) expected.push_back({1, col, c.font, c.background});
      EXPECT_EQ(h.Take(), expected);
      for (int col : kLineColumns) EXPECT_TRUE(m.CellChangedFlag(1, col)) << col;
      EXPECT_EQ(m.GetLineInfo(0).state, kLineLoading);  // other lines untouched
      EXPECT_EQ(m.GetLineColors(1), (CellColors{PaletteRgb(c.font), PaletteRgb(c.background)}));
      // The hook is removed before the end of the iteration, because h is declared after m and is
      // destroyed before it.
      m.SetChangeHook(nullptr);
    }
  }
}

// Texts outside the table leave the ended state alone. Only the status column is reported and
// flagged, still in the ended colours 0 on 13.
TEST_F(StatusTest, OtherStatusTextsChangeNeitherStateNorColours) {
  mon.SetLineStatus(0, HV_GBK("已停止"));
  Settle();
  for (const std::string& text : {HV_GBK("加载不成功"), GbkFromUtf8("连通 1:05"), std::string("anything")}) {
    mon.SetLineStatus(0, text);
    EXPECT_EQ(mon.GetLineInfo(0).state, kLineEnded);
    EXPECT_EQ(hook.Take(), (std::vector<Call>{{0, kColStatus, 0, 13}}));
    EXPECT_EQ(ChangedColumns(0), std::vector<int>{kColStatus});
    Settle();
  }
}

TEST_F(StatusTest, EnglishShowsChineseStatusTextsTranslated) {
  struct Case {
    std::string in;
    int talk_time;
    std::string shown;
  } cases[] = {
      {HV_GBK("运行"), 0, "Running"},
      {HV_GBK("已停止"), 0, "End"},
      {HV_GBK("加载..."), 0, "Loading..."},
      {HV_GBK("初始化失败"), 0, "InitErr"},
      {HV_GBK("堵塞"), 0, "Blocked"},
      {GbkFromUtf8("连通 1:05"), 1, "Conn 1:05"},
      {GbkFromUtf8("连通 1:05"), 0, "Conn"},
      {HV_GBK("连通"), 1, "Conn"},
      {HV_GBK("加载不成功"), 0, HV_GBK("加载不成功")},
      {HV_GBK("未配置"), 0, HV_GBK("未配置")},
      {"Running", 0, "Running"},
  };
  mon.SetLanguage(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8FromGbk(c.in));
    // Talk time decides the connected text: with 1, "连通 1:05" shows as "Conn 1:05"; with 0, it
    // shows as "Conn" alone.
    mon.SetDispTalkTime(c.talk_time);
    mon.SetLineStatus(0, c.in);
    EXPECT_EQ(mon.CellText(0, kColStatus), c.shown);
  }
  // The state rule still applies to a Chinese text shown in English.
  mon.SetLineStatus(1, HV_GBK("未配置"));
  EXPECT_EQ(mon.GetLineInfo(1).state, kLineUnset);
  // Chinese language: shown as given.
  mon.SetLanguage(0);
  mon.SetLineStatus(0, HV_GBK("运行"));
  EXPECT_EQ(mon.CellText(0, kColStatus), HV_GBK("运行"));
}

// For a running line, blocked 1 gives 14 on 4 whether or not the line is connected. Connected and
// not blocked gives 1 on 14, and anything else gives 0 on 15. The last row shows that blocked -1
// counts as not blocked.
TEST_F(StatusTest, RunningLineColoursFollowBlockedAndConnected) {
  struct Case {
    int blocked;
    bool connected;
    int font, background;
  } cases[] = {
      {0, false, 0, 15}, {0, true, 1, 14}, {1, true, 14, 4}, {1, false, 14, 4}, {-1, false, 0, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.blocked << " " << c.connected);
    SetRunning(0);
    mon.SetBlocked(0, c.blocked);
    mon.SetConnected(0, c.connected);
    // A single text write reports only its own column, but it carries the colours recomputed from
    // the blocked and connected flags.
    mon.SetLineText(0, kColScript, "a.hvs");
    EXPECT_EQ(hook.Take(), (std::vector<Call>{{0, kColScript, c.font, c.background}}));
    EXPECT_EQ(mon.GetLineColors(0), (CellColors{PaletteRgb(c.font), PaletteRgb(c.background)}));
    // A repaint reports and flags all five line columns at once, with the same colours.
    mon.RepaintLineColumns(0);
    std::vector<Call> expected;
    for (int col : kLineColumns) expected.push_back({0, col, c.font, c.background});
    EXPECT_EQ(hook.Take(), expected);
    EXPECT_EQ(ChangedColumns(0), kLineColumns);
  }
  // Not running: a text write keeps the state colours.
  mon.SetLineStatus(0, HV_GBK("已停止"));
  mon.SetConnected(0, true);
  hook.Take();
  mon.SetLineText(0, kColScript, "a.hvs");
  EXPECT_EQ(hook.Take(), (std::vector<Call>{{0, kColScript, 0, 13}}));
}

// Columns from kColUser1 up carry the line's user colours. The test expects palette index 4 to
// give 0xFF0000 and index 14 to give 0xFFFF00.
TEST_F(StatusTest, UserColumnsCarryUserColours) {
  mon.SetUserColor(2, 4, 14);
  mon.SetLineText(2, 6, "x");
  EXPECT_EQ(hook.Take(), (std::vector<Call>{{2, 6, 4, 14}}));
  EXPECT_EQ(mon.GetUserColors(2), (CellColors{0xFF0000, 0xFFFF00}));
}

// Only the low byte of each index is kept, and only a result from 0 to 15 replaces the colour. So
// 260 becomes 4 and is taken. 16 is refused and leaves 2. -1 becomes 255 and also leaves 2. -128
// becomes 128 and leaves 9.
TEST_F(StatusTest, SetDispColorTakesLowByteAndOnlyValidIndexes) {
  struct Case {
    int font, background;
    int want_font, want_background;  // from a start of 2 on 9
  } cases[] = {
      {4, 14, 4, 14}, {16, 14, 2, 14}, {260, 3, 4, 3}, {-1, 3, 2, 3}, {255, 0, 2, 0}, {15, -128, 15, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.font << "," << c.background);
    mon.SetUserColor(1, 2, 9);
    Settle();
    EXPECT_EQ(SetDispColorIndexes(&mon, 1, c.font, c.background), 0);
    LineInfo info = mon.GetLineInfo(1);
    EXPECT_EQ(info.user_font, c.want_font);
    EXPECT_EQ(info.user_background, c.want_background);
    // New user colours neither call the hook nor flag a cell; they appear with the next text
    // write.
    EXPECT_TRUE(hook.Take().empty());  // colours alone mark nothing
    EXPECT_TRUE(ChangedColumns(1).empty());
  }
}

// Column c goes to record column c + 5 when that lands in 0 to 7: 0 goes to 5 and -5 goes to 0. 3
// would give 8 and -6 would give -1, so both write nothing. A null monitor still returns 0.
TEST_F(StatusTest, DispInfoReachesColumnPlusFive) {
  struct Case {
    int column;
    int record_column;  // -1: nothing written
  } cases[] = {{0, 5}, {1, 6}, {2, 7}, {-1, 4}, {-3, 2}, {-5, 0}, {3, -1}, {-6, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    Settle();
    EXPECT_EQ(DispInfoText(&mon, 3, c.column, "abc"), 0);
    if (c.record_column < 0) {
      EXPECT_TRUE(ChangedColumns(3).empty());
    } else {
      EXPECT_EQ(ChangedColumns(3), std::vector<int>{c.record_column});
      EXPECT_EQ(mon.CellText(3, c.record_column), "abc");
    }
  }
  EXPECT_EQ(DispInfoText(nullptr, 3, 0, "abc"), 0);
}

// Mode 0 writes nothing, and modes 1 and 7 show the keys as given. Mode 2 masks each key as '*',
// up to 20 characters, so 25 keys show 20 stars.
TEST_F(StatusTest, KeysFollowTheDisplayMode) {
  const std::string five = "12345", many(25, '7');
  struct Case {
    int mode;
    std::string keys;
    std::optional<std::string> shown;
  } cases[] = {
      {0, five, std::nullopt}, {1, five, five}, {7, five, five}, {2, five, "*****"}, {2, many, std::string(20, '*')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Settle();
    EXPECT_EQ(mon.SetLineKeysMode(0, c.keys, c.mode), 0);
    if (c.shown) {
      EXPECT_EQ(ChangedColumns(0), std::vector<int>{kColKeys});
      EXPECT_EQ(mon.CellText(0, kColKeys), *c.shown);
    } else {
      EXPECT_TRUE(ChangedColumns(0).empty());
    }
  }
  // Through the line manager's lookup: nothing without a lookup or a script.
  Settle();
  mon.SetLineKeys(1, "9");
  EXPECT_TRUE(ChangedColumns(1).empty());
  mon.SetKeysModeLookup([](int line) -> std::optional<int> {
    if (line == 1) return std::nullopt;
    return 2;
  });
  mon.SetLineKeys(1, "9");
  EXPECT_TRUE(ChangedColumns(1).empty());
  mon.SetLineKeys(2, "99");
  EXPECT_EQ(mon.CellText(2, kColKeys), "**");
  EXPECT_EQ(mon.SetLineKeys(-1, "9"), -1);
}

// Mode 1 shows the whole statement. Mode 2 shows what follows the first "//", or nothing when
// there is none. That first "//" counts even inside a string literal, so Play("a//b") // c shows
// b") // c.
TEST_F(StatusTest, RunInfoShowsStatementByDisplayMode) {
  struct Case {
    int mode;
    std::string statement;
    std::string shown;
  } cases[] = {
      {1, "x = 1 // set x", "x = 1 // set x"},
      {2, "x = 1 // set x", " set x"},
      {2, "x = 1", ""},
      {2, "Play(\"a//b\") // c", "b\") // c"},
      {2, "//", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    mon.SetDispSente(c.mode);
    // Writing "old" first makes an empty result a real change, so TakeCell still reports a flagged
    // cell whose text is "".
    mon.SetLineText(0, kColRunInfo, "old");
    Settle();
    EXPECT_EQ(mon.SetRunInfo(0, &c.statement), 0);
    std::string text;
    EXPECT_TRUE(mon.TakeCell(0, kColRunInfo, &text));
    EXPECT_EQ(text, c.shown);
    EXPECT_EQ(hook.Take(), (std::vector<Call>{{0, kColRunInfo, 0, 15}}));
  }
  // Mode 0 writes nothing.
  mon.SetDispSente(0);
  Settle();
  const std::string s = "y = 2";
  mon.SetRunInfo(1, &s);
  // Mode 0 neither flags the column nor fills it.
  EXPECT_FALSE(mon.TakeCell(1, kColRunInfo, nullptr));
  EXPECT_EQ(mon.CellText(1, kColRunInfo), "");
}

// The monitor keeps the statement's address. A repeat of the shown statement changes nothing, and
// a switch away and back before any read cancels out. Reading or syncing turns a pending statement
// into a flagged cell and one hook call.
TEST_F(StatusTest, RunInfoChangesOnlyWhenTheStatementChanges) {
  const std::string a = "a()", b = "b()";
  mon.SetRunInfo(0, &a);
  Settle();
  mon.SetRunInfo(0, &a);  // the same statement again (a loop)
  EXPECT_FALSE(mon.CellChangedFlag(0, kColRunInfo));
  EXPECT_TRUE(hook.Take().empty());
  mon.SetRunInfo(0, &b);
  mon.SetRunInfo(0, &a);  // back before anyone looked: nothing to show
  EXPECT_FALSE(mon.CellChangedFlag(0, kColRunInfo));
  mon.SetRunInfo(0, &b);
  mon.SyncAllRunInfo();  // what the monitor server does before a frame
  EXPECT_EQ(hook.Take(), (std::vector<Call>{{0, kColRunInfo, 0, 15}}));
  std::string text;
  EXPECT_TRUE(mon.TakeCell(0, kColRunInfo, &text));
  EXPECT_EQ(text, "b()");
  // A status write of the running line recolours the pending statement too.
  SetRunning(0);
  mon.SetConnected(0, true);
  mon.SetRunInfo(0, &a);
  EXPECT_EQ(mon.CellText(0, kColRunInfo), "a()");
  EXPECT_EQ(hook.Take(), (std::vector<Call>{{0, kColRunInfo, 1, 14}}));
  // Explicit writes to column 4 win over a statement not yet shown.
  mon.SetRunInfo(0, &b);
  mon.SetLineText(0, kColRunInfo, "x");
  EXPECT_EQ(mon.CellText(0, kColRunInfo), "x");
  EXPECT_EQ(mon.SetRunInfo(-1, &a), -1);
  EXPECT_EQ(mon.SetRunInfo(4, &a), 0);
}

// Each flagged column within the mask is copied into out and unflagged. The returned bits name the
// copied columns, and slots not copied keep what they held. Mask 0x7F covers columns 0 to 6.
TEST_F(StatusTest, TakeChangedCellsCopiesOnlyFlaggedColumnsAskedFor) {
  Settle();
  mon.SetLineText(1, kColLine, "1 : L");
  mon.SetLineText(1, kColUser1 + 2, "far");
  const std::string statement = "Play(x)";
  mon.SetRunInfo(1, &statement);  // column 4 comes from the pending statement
  std::array<std::string, kStatusColumns> out;
  out[kColScript] = "untouched";
  // Column 7 is not asked for (off screen): it keeps its flag.
  const uint8_t asked = 0x7F;
  // The pending statement counts as a change of the run-info column, so its bit appears beside the
  // line column's.
  EXPECT_EQ(mon.TakeChangedCells(1, asked, out), uint8_t((1u << kColLine) | (1u << kColRunInfo)));
  EXPECT_EQ(out[kColLine], "1 : L");
  EXPECT_EQ(out[kColRunInfo], "Play(x)");
  EXPECT_EQ(out[kColScript], "untouched");
  EXPECT_EQ(ChangedColumns(1), (std::vector<int>{kColUser1 + 2}));
  EXPECT_EQ(mon.TakeChangedCells(1, asked, out), 0);  // copied once
  EXPECT_EQ(mon.TakeChangedCells(1, 0xFF, out), uint8_t(1u << (kColUser1 + 2)));
  EXPECT_EQ(out[kColUser1 + 2], "far");
  EXPECT_EQ(mon.TakeChangedCells(9, 0xFF, out), 0);
  EXPECT_EQ(mon.TakeChangedCells(-1, 0xFF, out), 0);
}

TEST_F(StatusTest, ForgetRunInfoKeepsTheTextAndSeesTheNextScript) {
  // The script's texts live in storage that the next script reuses, so the
  // next statement can have the same address as the last one of the old one.
  std::optional<std::string> slot;
  slot.emplace("old script statement");
  const std::string* first = &*slot;
  mon.SetRunInfo(0, first);
  // Forgetting copies the pending text, so it outlives the string. A later statement at the same
  // address then counts as new rather than as a repeat.
  mon.ForgetRunInfo(0);  // never read before the script goes away
  slot.reset();
  std::string text;
  EXPECT_TRUE(mon.TakeCell(0, kColRunInfo, &text));
  EXPECT_EQ(text, "old script statement");
  slot.emplace("new script statement");
  // The test relies on the new string taking the old one's address; otherwise it would not
  // exercise the reuse.
  ASSERT_EQ(&*slot, first);
  mon.SetRunInfo(0, &*slot);
  EXPECT_TRUE(mon.TakeCell(0, kColRunInfo, &text));
  EXPECT_EQ(text, "new script statement");
  mon.ForgetRunInfo(0);
  slot.reset();
  EXPECT_EQ(mon.CellText(0, kColRunInfo), "new script statement");
}

// Negative lines give -1. A line past the end, or a column outside 0 to 7, gives 0, does nothing
// and calls no hook. Colour queries for such lines return black on white, and a monitor asked for
// zero lines still has one.
TEST_F(StatusTest, OutOfRangeLinesAndColumnsAreIgnored) {
  EXPECT_EQ(mon.SetLineStatus(-1, "x"), -1);
  EXPECT_EQ(mon.SetLineText(-1, 0, "x"), -1);
  EXPECT_EQ(mon.SetLineScript(-2, "x"), -1);
  EXPECT_EQ(mon.SetUserColor(-1, 1, 1), -1);
  EXPECT_EQ(mon.SetLineStatus(4, "x"), 0);
  EXPECT_EQ(mon.SetLineText(0, 8, "x"), 0);
  EXPECT_EQ(mon.SetLineText(0, -1, "x"), 0);
  EXPECT_EQ(mon.SetUserColor(4, 1, 1), 0);
  EXPECT_TRUE(hook.Take().empty());
  EXPECT_EQ(mon.GetLineColors(4), (CellColors{0x000000, 0xFFFFFF}));
  EXPECT_EQ(mon.GetUserColors(-1), (CellColors{0x000000, 0xFFFFFF}));
  EXPECT_FALSE(mon.TakeCell(4, 0, nullptr));
  EXPECT_EQ(TagMonitor(0).Lines(), 1);
}

// Without a hook, writers still set the state and the flags, and TakeCell reports each change
// exactly once.
TEST(Status, WritersWorkWithoutHook) {
  TagMonitor m(1);
  m.SetLineStatus(0, HV_GBK("运行"));
  m.SetLineText(0, 7, "u");
  EXPECT_EQ(m.GetLineInfo(0).state, kLineRunning);
  std::string t;
  EXPECT_TRUE(m.TakeCell(0, 7, &t));
  EXPECT_EQ(t, "u");
  EXPECT_FALSE(m.TakeCell(0, 7, &t));
}

// True asks for English headings. User column 5 has an empty heading in English.
TEST(Status, HeadingsInBothLanguages) {
  EXPECT_EQ(StatusHeading(kColStatus, true), "Status");
  EXPECT_EQ(StatusHeading(kColRunInfo, true), "Run Info");
  EXPECT_EQ(StatusHeading(kColKeys, false), HV_GBK("当前按键"));
  EXPECT_EQ(StatusHeading(kColLine, false), HV_GBK("线路"));
  EXPECT_EQ(StatusHeading(5, true), "");
}

// Removing the hook waits for a call in progress, so the receiver can be
// destroyed right after.
TEST(Status, RemovingTheHookWaitsForCallsInProgress) {
  // The 50 ms sleep keeps a call in progress while the main thread removes the hook; inside being
  // false afterwards shows that the removal waited for it.
  struct SlowHook : CellChangeHook {
    std::atomic<bool> inside{false};
    void CellChanged(int, int, int, int) override {
      inside = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      inside = false;
    }
  } hook;
  TagMonitor m(1);
  m.SetChangeHook(&hook);
  std::thread writer([&] { m.SetLineText(0, 0, "x"); });
  while (!hook.inside) std::this_thread::yield();
  m.SetChangeHook(nullptr);
  EXPECT_FALSE(hook.inside);
  writer.join();
}

// Many writers, readers and a script being replaced; run under TSan and ASan.
TEST(Status, ConcurrentWritersAndReaders) {
  // Writer w uses line (w + i) % 8, so several writers hit every line in every phase.
  constexpr int kLines = 8, kWriters = 6, kRounds = 2000;
  TagMonitor m(kLines);
  m.SetDispSente(2);
  std::atomic<int> hook_calls{0};
  struct CountingHook : CellChangeHook {
    std::atomic<int>* n;
    void CellChanged(int, int, int, int) override { n->fetch_add(1, std::memory_order_relaxed); }
  } counting;
  counting.n = &hook_calls;
  m.SetChangeHook(&counting);
  m.SetKeysModeLookup([](int) { return std::optional<int>(1); });

  std::atomic<bool> done{false};
  // The barrier holds each final write until every writer has finished its rounds. Rounds with i %
  // 3 == 2 write column 7, and a late one would otherwise overwrite another writer's "final" text.
  std::barrier rounds_done(kWriters);
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&m, &rounds_done, w] {
      const std::string own = "w" + std::to_string(w);
      for (int i = 0; i < kRounds; ++i) {
        const int line = (w + i) % kLines;  // every line is shared
        m.SetLineStatus(line, i % 3 ? HV_GBK("运行") : HV_GBK("堵塞"));
        m.SetLineText(line, 5 + i % 3, own);
        m.SetLineKeys(line, own);
        m.SetUserColor(line, int8_t(i % 16), int8_t(15 - i % 16));
        m.SetBlocked(line, i % 2);
        m.SetConnected(line, i % 5 == 0);
        m.RepaintLineColumns(line);
      }
      rounds_done.arrive_and_wait();
      m.SetLineText(w, 7, "final " + own);  // one line per writer at the end
    });
  }
  // The interpreter of line 0, whose script is replaced now and then.
  std::thread script_owner([&] {
    for (int generation = 0; generation < 20; ++generation) {
      auto script = std::make_unique<std::vector<std::string>>();
      for (int s = 0; s < 10; ++s)
        script->push_back("stmt " + std::to_string(s) + " // g" + std::to_string(generation));
      std::atomic<bool> stop_run{false};
      std::thread run([&] {
        int i = 0;
        do m.SetRunInfo(0, &(*script)[size_t(i++ % 10)]);
        while (!stop_run);
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      stop_run = true;
      run.join();
      m.ForgetRunInfo(0);
      script.reset();
    }
  });
  // Takes cells, reads colours and syncs run info over and over while the writers and the script
  // owner run.
  std::thread reader([&] {
    std::string text;
    while (!done) {
      for (int line = 0; line < kLines; ++line) {
        for (int c = 0; c < kStatusColumns; ++c) m.TakeCell(line, c, &text);
        (void)m.GetLineInfo(line);
        (void)m.GetLineColors(line);
      }
      m.SyncAllRunInfo();
    }
  });
  for (auto& t : threads) t.join();
  script_owner.join();
  // Done is set only after all writers and the script owner have joined, so the reader overlaps
  // all their work.
  done = true;
  reader.join();
  m.SetChangeHook(nullptr);

  // Each writer's final text survives on its own line, column 7, because the barrier put it after
  // all the rounds.
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(m.CellText(w, 7), "final w" + std::to_string(w));
  // Every round ends with a repaint of a running line, and each repaint reports five calls, so the
  // total stays well above one call per round.
  EXPECT_GT(hook_calls.load(), kWriters * kRounds);
  const std::string last = m.CellText(0, kColRunInfo);
  // In mode 2 the shown text is what follows "//", here " g" and the generation number. The last
  // generation is 19, so the text must end in " g19".
  EXPECT_EQ(last.rfind(" g19"), last.size() - 4) << last;
}

}  // namespace
}  // namespace hv
