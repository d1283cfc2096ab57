// Run log: line format, levels, raw trace, deferred and immediate writing,
// size limit in both naming modes, unwritable files and many writer threads.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "base/clock.h"
#include "base/host_ui.h"
#include "base/log_rate.h"
#include "base/metrics.h"
#include "base/runlog.h"
#include "base/text.h"
#include "base/write_log.h"
#include "log_test_util.h"

namespace hv {
namespace {

using testing::TempDirTest;

// 2014-03-11 09:05:07.042 in local time.
int64_t SomeWallMs() {
  // mktime reads these fields as local time, with tm_year counted from 1900 and tm_mon from 0.
  // tm_isdst = -1 lets it decide whether daylight saving applies. The epoch seconds are scaled to
  // milliseconds and 42 ms are added, so every stamp built from this value ends in ".042".
  std::tm tm{};
  tm.tm_year = 114;
  tm.tm_mon = 2;
  tm.tm_mday = 11;
  tm.tm_hour = 9;
  tm.tm_min = 5;
  tm.tm_sec = 7;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&tm)) * 1000 + 42;
}

// Builds the expected line prefix on its own, from ToLocal of the same millisecond value, so the
// tests check FormatLogStamp's output against independent formatting. The thread id is unpadded
// lower-case hex, and the prefix ends with the bracket that opens the message.
std::string Stamp(int64_t wall_ms, uint32_t tid) {
  LocalTime t = ToLocal(wall_ms);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%d-%02d-%02d %02d:%02d:%02d.%03d 0x%x [", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.millisecond, tid);
  return buf;
}

// The message part of a stamped line ("2014-03-11 09:05:07.042 0x6a4 [text]").
bool StampedMessage(const std::string& line, std::string& message) {
  // Each 'd' stands for one decimal digit and every other character must match exactly. n leaves
  // out the terminating zero of the array.
  static const char kShape[] = "dddd-dd-dd dd:dd:dd.ddd 0x";
  const size_t n = sizeof kShape - 1;
  // The extra 4 bytes are the least a real line needs after the fixed part: one hex digit, " ["
  // and the closing ']'. Shorter lines are rejected before any index is read.
  if (line.size() < n + 4) return false;
  for (size_t i = 0; i < n; ++i) {
    if (kShape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != kShape[i]) {
      return false;
    }
  }
  size_t i = n;
  // Scans the thread id, accepting hex digits but no upper-case letters, so only the lower-case
  // form the log writes counts as a stamp.
  while (i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i])) &&
         !std::isupper(static_cast<unsigned char>(line[i]))) {
    ++i;
  }
  // Rejects a line with no id digit, with no " [" right after the id, or with no closing ']' at
  // its end.
  if (i == n || line.compare(i, 2, " [") != 0 || line.back() != ']') return false;
  // Takes what lies between " [" and the final ']'. For "...0x6a4 [ab]", i stops at the space, so
  // the message starts at i + 2 and is size - i - 3 = 2 bytes long, giving "ab".
  message = line.substr(i + 2, line.size() - i - 3);
  return true;
}

// The message parts of the stamped lines of a log file.
std::vector<std::string> Messages(const std::string& file) {
  std::vector<std::string> out;
  std::istringstream in(file);
  std::string line, message;
  while (std::getline(in, line)) {
    // The log ends lines with CR LF and getline splits only at LF, so the CR is stripped before
    // matching. Header lines such as "System Start..." fail the stamp check and are skipped.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (StampedMessage(line, message)) out.push_back(message);
  }
  return out;
}

// Each log test works on files by name through the TempDirTest helpers ReadFile, WriteFile and
// Files.
class RunLogTest : public TempDirTest {};

TEST_F(RunLogTest, LineIsStampedCutAndEndsInCrLf) {
  // The fixed clock gives every line the same stamp, so the whole file can be compared byte for
  // byte.
  ManualClock clock(SomeWallMs());
  ScopedClock use(clock);
  // All writes in this test come from this thread, so the expected stamp uses its own kernel
  // thread id.
  const std::string stamp = Stamp(SomeWallMs(), static_cast<uint32_t>(gettid()));
  struct Case {
    std::string text;
    std::string written;  // between the stamp and "]\r\n"
  } cases[] = {
      {"InitSystem() OK.", "InitSystem() OK."},
      {std::string(200, 'x'), std::string(127, 'x')},
      {std::string(127, 'y'), std::string(127, 'y')},
      // A double-byte GBK character is never split by the cut.
      {std::string(126, 'z') + "\xC1\xAC"
                               "abc",
       std::string(126, 'z')},
      {std::string(125, 'z') + "\xC1\xAC"
                               "abc",
       std::string(125, 'z') + "\xC1\xAC"},
      // The text ends at a zero byte, as a C string would.
      {std::string("ab\0cd", 5), "ab"},
      // A line feed inside the text becomes CR LF, as in a text-mode file.
      {"one\ntwo", "one\r\ntwo"},
      {"", ""},
  };
  {
    // Arguments as used across these tests: file name, size limit (0 here), immediate writing, and
    // a fixed file name. The block ends the log before the file is read, because the destructor
    // writes the closing line.
    TagWriteLog log("msg_log.txt", 0, true, true);
    for (const auto& c : cases) log.Write(c.text);
  }
  // Opening writes an empty line and the start header. The closing line comes only from the
  // destructor.
  std::string expected = "\r\nSystem Start...\r\n";
  // The cases show the cut at 127 bytes: 200 'x' become 127. With 126 'z', the two-byte character
  // would need bytes 127 and 128, so it is dropped whole. With 125 'z' it ends exactly at 127 and
  // is kept.
  for (const auto& c : cases) expected += stamp + c.written + "]\r\n";
  expected += "System Closed.\r\n";
  EXPECT_EQ(ReadFile("msg_log.txt"), expected);
}

TEST_F(RunLogTest, StampFieldsArePaddedAndThreadIdIsLowerHex) {
  LocalTime t;
  t.year = 2014;
  t.month = 3;
  t.day = 1;
  t.hour = 0;
  t.minute = 5;
  t.second = 9;
  t.millisecond = 7;
  char buf[kLogStampMax + 1];
  // FormatLogStamp returns the number of characters written. The extra byte in buf leaves room
  // past kLogStampMax.
  int n = FormatLogStamp(buf, t, 0x6a4);
  EXPECT_EQ(std::string(buf, n), "2014-03-01 00:05:09.007 0x6a4 [");
  // The widest 32-bit id gives the longest possible stamp, which must still fit in kLogStampMax.
  n = FormatLogStamp(buf, t, 0xffffffffu);
  EXPECT_EQ(std::string(buf, n), "2014-03-01 00:05:09.007 0xffffffff [");
  EXPECT_LE(n, kLogStampMax);
  EXPECT_EQ(LogThreadId(), static_cast<uint32_t>(gettid()));
}

// What each level writes, through the process-wide functions.
TEST_F(RunLogTest, LevelDecidesClassesNamingAndRawTrace) {
  // Level 0 writes only the unconditional line. Level -1 adds the conditional one. From level 1
  // the name is dated. Level 2 adds the raw trace, and level 3 also copies both log lines into
  // RawLog.txt.
  struct Case {
    int level;
    bool conditional_written;
    bool dated_name;
    std::vector<std::string> raw;  // messages in RawLog.txt
  } cases[] = {
      {0, false, false, {}},
      {-1, true, false, {}},
      {1, true, true, {}},
      {2, true, true, {"raw"}},
      {3, true, true, {"cond", "always", "raw"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    // Clears the files of the previous case, so the existence of RawLog.txt reflects only the
    // current level.
    for (const auto& f : Files()) std::filesystem::remove(dir_ / f);
    SetRunLogLevel(c.level);
    // The last argument keeps the fixed name only for levels at or below 0, which matches the
    // dated_name column.
    CreateRunLog("msg_log.txt", 2100000, true, c.level <= 0);
    WriteRunLog("cond");
    WriteRunLogAlways("always");
    WriteRawLog("raw");
    // Read before DestroyRunLog, because after destruction the name is empty, as the next test
    // shows.
    const std::string name = RunLogFileName();
    DestroyRunLog();

    if (c.dated_name) {
      EXPECT_TRUE(std::regex_match(name, std::regex(R"(msg_log\d{8}_\d{6}\.txt)"))) << name;
    } else {
      EXPECT_EQ(name, "msg_log.txt");
    }
    std::vector<std::string> expected_log = {"always"};
    if (c.conditional_written) expected_log.insert(expected_log.begin(), "cond");
    EXPECT_EQ(Messages(ReadFile(name)), expected_log);
    EXPECT_EQ(Messages(ReadFile("RawLog.txt")), c.raw);
    // RawLog.txt is created only when some line is written to it.
    EXPECT_EQ(std::filesystem::exists("RawLog.txt"), !c.raw.empty());
  }
}

TEST_F(RunLogTest, LinesBeforeCreationAndAfterDestructionAreDropped) {
  // The level alone does not create a log: a line written with no log is dropped, and FlushRunLog
  // reports -1.
  SetRunLogLevel(1);
  WriteRunLogAlways("too early");
  EXPECT_EQ(FlushRunLog(), -1);
  EXPECT_EQ(RunLogFileName(), "");
  CreateRunLog("log.txt", 0, true, true);
  WriteRunLogAlways("kept");
  DestroyRunLog();
  // Written after destruction, so it must not appear in log.txt.
  WriteRunLogAlways("too late");
  EXPECT_EQ(Messages(ReadFile("log.txt")), std::vector<std::string>{"kept"});
}

// No CreateRunLog is needed here: at level 2, raw lines go to RawLog.txt by themselves.
TEST_F(RunLogTest, RawTraceHasItsOwnStampAndIsNotCut) {
  ManualClock clock(SomeWallMs());
  ScopedClock use(clock);
  SetRunLogLevel(2);
  const std::string text(300, 'r');
  // 300 bytes, well past the 127-byte cut of run log lines, and expected to arrive whole.
  WriteRawLog(text);
  // The printf-style variant formats before writing, giving "3:1, 'a.hvs'".
  WriteRawLogF("%d:%d, '%s'", 3, 1, "a.hvs");
  EXPECT_EQ(ReadFile("RawLog.txt"), Stamp(SomeWallMs(), LogThreadId()) + text + "]\r\n" +
                                        Stamp(SomeWallMs(), LogThreadId()) + "3:1, 'a.hvs']\r\n");
}

TEST_F(RunLogTest, DeferredLinesWaitForTheFlushInOrder) {
  // Immediate writing is off, so lines wait in the writing thread's slots. start_size already
  // holds the opening header.
  TagWriteLog log("msg_log.txt", 0, false, true);
  const size_t start_size = ReadFile("msg_log.txt").size();
  log.Write("a");
  log.Write("b");
  EXPECT_EQ(ReadFile("msg_log.txt").size(), start_size);
  // Flush returns how many lines it wrote. The second call finds nothing pending.
  EXPECT_EQ(log.Flush(), 2);
  EXPECT_EQ(log.Flush(), 0);
  EXPECT_EQ(Messages(ReadFile("msg_log.txt")), (std::vector<std::string>{"a", "b"}));
}

// When every slot of a thread is taken, the next Write writes that thread's held lines itself,
// without waiting for a Flush.
TEST_F(RunLogTest, FullSlotsAreWrittenByTheWritingThreadItself) {
  TagWriteLog log("msg_log.txt", 0, false, true);
  std::vector<std::string> expected;
  for (int i = 0; i < TagWriteLog::kSlots; ++i) {
    expected.push_back("line " + std::to_string(i));
    log.Write(expected.back());
  }
  EXPECT_TRUE(Messages(ReadFile("msg_log.txt")).empty());
  // The 41st line finds every slot used: the first 40 reach the file now.
  expected.push_back("line 40");
  log.Write(expected.back());
  // The line that found the slots full is not among those written. It takes a freed slot, so only
  // it remains for the Flush below.
  EXPECT_EQ(Messages(ReadFile("msg_log.txt")), std::vector<std::string>(expected.begin(), expected.end() - 1));
  EXPECT_EQ(log.Flush(), 1);
  EXPECT_EQ(Messages(ReadFile("msg_log.txt")), expected);
}

// Flush writes one thread's pending lines together before the next thread's, in ascending thread
// id order.
TEST_F(RunLogTest, FlushGroupsLinesByThread) {
  TagWriteLog log("msg_log.txt", 0, false, true);
  log.Write("main 1");
  std::thread([&] { log.Write("other 1"); }).join();
  log.Write("main 2");
  EXPECT_EQ(log.Flush(), 3);
  std::vector<std::string> got = Messages(ReadFile("msg_log.txt"));
  ASSERT_EQ(got.size(), 3u);
  // Either thread may come first (ascending ids), but each thread's lines are together.
  EXPECT_TRUE(got == (std::vector<std::string>{"main 1", "main 2", "other 1"}) ||
              got == (std::vector<std::string>{"other 1", "main 1", "main 2"}));
}

// Threads come and go (load threads, connection threads): the records of
// ended threads are freed once their lines are written, and none is lost.
TEST_F(RunLogTest, RecordsOfEndedThreadsAreFreedAfterTheirLinesAreWritten) {
  // Each mode runs against a fresh file. The 300 short-lived threads each write two lines and end
  // before the next one starts.
  for (bool immediate : {false, true}) {
    SCOPED_TRACE(immediate);
    std::filesystem::remove("msg_log.txt");
    TagWriteLog log("msg_log.txt", 0, immediate, true);
    constexpr int kThreads = 300;
    for (int t = 0; t < kThreads; ++t) {
      std::thread([&, t] {
        log.Write("thread " + std::to_string(t) + " a");
        log.Write("thread " + std::to_string(t) + " b");
      }).join();
    }
    // In deferred mode each ended thread keeps its record until its lines are flushed. In
    // immediate mode at most one record may remain.
    EXPECT_LE(log.ThreadCount(), immediate ? 1u : size_t{kThreads});
    // Immediate lines are already in the file, so Flush finds none. Deferred mode writes all 600
    // now.
    EXPECT_EQ(log.Flush(), immediate ? 0 : 2 * kThreads);
    // The flush frees the records of the ended threads. The main thread never wrote, so none
    // remain.
    EXPECT_EQ(log.ThreadCount(), 0u);
    std::vector<std::string> got = Messages(ReadFile("msg_log.txt"));
    // Flush order follows thread ids, not the order in which threads started, so both lists are
    // sorted before comparing.
    std::sort(got.begin(), got.end());
    std::vector<std::string> want;
    for (int t = 0; t < kThreads; ++t) {
      want.push_back("thread " + std::to_string(t) + " a");
      want.push_back("thread " + std::to_string(t) + " b");
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
}

TEST_F(RunLogTest, ThreadThatLogsAgainAfterASweepGetsANewRecord) {
  TagWriteLog log("msg_log.txt", 0, false, true);
  std::thread([&] { log.Write("gone"); }).join();
  log.Write("one");
  // The flush writes the ended thread's line and frees its record.
  EXPECT_EQ(log.Flush(), 2);
  // Only the main thread's record is kept, because that thread is still alive.
  EXPECT_EQ(log.ThreadCount(), 1u);  // this thread still holds its record
  log.Write("two");
  // The new line goes through the kept record, and only it is pending.
  EXPECT_EQ(log.Flush(), 1);
  EXPECT_EQ(Messages(ReadFile("msg_log.txt")).back(), "two");
}

TEST_F(RunLogTest, FixedNameFileOverLimitAtStartIsMovedToBak) {
  const std::string old_text(3000, 'o');
  WriteFile("msg_log.txt", old_text);
  {
    // The 3000-byte file already exceeds the 2000-byte limit at opening, so it is renamed with
    // ".bak" and a new file is started.
    TagWriteLog log("msg_log.txt", 2000, true, true);
    log.Write("new");
  }
  EXPECT_EQ(ReadFile("msg_log.txt.bak"), old_text);
  EXPECT_EQ(Messages(ReadFile("msg_log.txt")), std::vector<std::string>{"new"});
}

TEST_F(RunLogTest, FixedNameFileUnderLimitIsAppendedTo) {
  WriteFile("msg_log.txt", "before\r\n");
  { TagWriteLog log("msg_log.txt", 2000, true, true); }
  EXPECT_EQ(ReadFile("msg_log.txt").substr(0, 8), "before\r\n");
  EXPECT_FALSE(std::filesystem::exists("msg_log.txt.bak"));
}

TEST_F(RunLogTest, FixedNameFileWrapsAndStopsGrowing) {
  const int64_t limit = 2000;
  size_t longest_flush = 0;
  {
    // Each stamped line is at least 79 bytes: 26 fixed stamp characters, one id digit, " [", a
    // message of 47 or more bytes, and "]\r\n". Thirty rounds of five lines therefore pass 11000
    // bytes, far beyond the 2000 limit, unless writing wraps.
    TagWriteLog log("msg_log.txt", limit, false, true);
    for (int round = 0; round < 30; ++round) {
      for (int i = 0; i < 5; ++i) log.Write("round " + std::to_string(round) + std::string(40, '-'));
      const auto before = std::filesystem::file_size("msg_log.txt");
      log.Flush();
      // Records the largest growth from one flush, since a flush may carry the file past the limit
      // before it wraps.
      longest_flush = std::max<size_t>(longest_flush, std::filesystem::file_size("msg_log.txt") - before);
    }
    log.Write("last");
    log.Flush();
    // The newest lines overwrite the start of the file.
    const std::string text = ReadFile("msg_log.txt");
    // The limit plus one flush plus a small margin; writing that kept growing would far exceed
    // this.
    EXPECT_LE(text.size(), limit + longest_flush + 100);
    EXPECT_NE(text.find("[last]"), std::string::npos);
    // "round 0-" does not occur inside "round 10-" or "round 20-", so a match can only be an
    // unwrapped first-round line.
    EXPECT_EQ(text.find("round 0-"), std::string::npos);
  }
  // Wrapping in fixed-name mode never produces a .bak file.
  EXPECT_FALSE(std::filesystem::exists("msg_log.txt.bak"));
}

TEST_F(RunLogTest, DatedFilesRotateWithTheirOpeningTime) {
  ManualClock clock(SomeWallMs());
  ScopedClock use(clock);
  const std::string first = "msg_log20140311_090507.txt";
  // The expected names assume mktime keeps this local hour. Zones where that wall time does not
  // exist skip the test.
  if (ToLocal(SomeWallMs()).hour != 9) GTEST_SKIP() << "time zone without that local time";
  {
    // Dated naming with a 300-byte limit: the name is the base with the opening time inserted
    // before ".txt". Five lines of more than 60 bytes pass the limit at one flush.
    TagWriteLog log("msg_log.txt", 300, false, false);
    EXPECT_EQ(log.FileName(), first);
    for (int i = 0; i < 5; ++i) log.Write("first second " + std::to_string(i) + std::string(30, '.'));
    // Rotation happens at the flush, and the clock has not moved, so the new file's name would
    // repeat the first one. A counter "_1" is added instead.
    log.Flush();
    // Passed the limit within the same second: the full file is kept and the
    // next one gets a counter.
    EXPECT_EQ(log.FileName(), "msg_log20140311_090507_1.txt");
    // Two seconds later the next rotation gets a new time in its name and needs no counter.
    clock.Advance(2000);
    for (int i = 0; i < 5; ++i) log.Write("later " + std::to_string(i) + std::string(30, '.'));
    log.Flush();
    EXPECT_EQ(log.FileName(), "msg_log20140311_090509.txt");
    log.Write("in the newest file");
  }
  // Each rotated file holds exactly the one flush that filled it. The last line reaches the newest
  // file when the destructor writes it.
  EXPECT_EQ(Messages(ReadFile(first)).size(), 5u);
  EXPECT_EQ(Messages(ReadFile("msg_log20140311_090507_1.txt")).size(), 5u);
  EXPECT_EQ(Messages(ReadFile("msg_log20140311_090509.txt")), std::vector<std::string>{"in the newest file"});
}

// With a file limit, the oldest dated files of the log's name go (those of
// earlier runs included); other files stay.
TEST_F(RunLogTest, DatedFilesBeyondTheLimitAreDeleted) {
  // Only files named base, date, "_", time, an optional "_n" and ".txt" count toward the limit.
  // The files with no time part, another base, another extension or a non-digit in the time remain
  // untouched.
  ManualClock clock(SomeWallMs());
  ScopedClock use(clock);
  if (ToLocal(SomeWallMs()).hour != 9) GTEST_SKIP() << "time zone without that local time";
  for (const char* name :
       {"msg_log20140310_235959.txt", "msg_log20140311_090506_2.txt", "msg_log20140311_090506_10.txt", "msg_log.txt",
        "msg_log20140311.txt", "other20140301_000000.txt", "msg_log20140301_000000.log", "msg_log20140301_00000x.txt"})
    WriteFile(name, "old\n");
  {
    // The fifth argument caps the dated files at 3. Opening makes four, so the one from the
    // earlier day goes at once.
    TagWriteLog log("msg_log.txt", 300, false, false, 3);
    EXPECT_EQ(log.FileName(), "msg_log20140311_090507.txt");
    EXPECT_EQ(Files(), (std::vector<std::string>{"msg_log.txt", "msg_log20140301_000000.log",
                                                 "msg_log20140301_00000x.txt", "msg_log20140311.txt",
                                                 "msg_log20140311_090506_10.txt", "msg_log20140311_090506_2.txt",
                                                 "msg_log20140311_090507.txt", "other20140301_000000.txt"}));
    // Each rotation deletes the oldest one.
    for (int round = 0; round < 3; ++round) {
      clock.Advance(2000);
      for (int i = 0; i < 5; ++i) log.Write("line " + std::to_string(i) + std::string(40, '.'));
      log.Flush();
    }
    EXPECT_EQ(log.FileName(), "msg_log20140311_090513.txt");
  }
  EXPECT_EQ(Files(),
            (std::vector<std::string>{"msg_log.txt", "msg_log20140301_000000.log", "msg_log20140301_00000x.txt",
                                      "msg_log20140311.txt", "msg_log20140311_090509.txt", "msg_log20140311_090511.txt",
                                      "msg_log20140311_090513.txt", "other20140301_000000.txt"}));
}

TEST(LogRateLimit, LetsABurstThroughPerWindowAndCountsTheRest) {
  ManualClock clock(0);
  ScopedClock use(clock);
  // At most 3 lines per 1000 ms window. Allow reports through held how many lines were refused
  // since the last line let through.
  LogRateLimit limit(3, 1000);
  int held = -1;
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(limit.Allow(&held));
    EXPECT_EQ(held, 0);
  }
  // The five refusals here and the one at 999 ms make 6 held lines. Allow without an argument
  // still counts its refusal.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(limit.Allow(&held));
  clock.Advance(999);
  EXPECT_FALSE(limit.Allow());
  clock.Advance(1);
  // At 1000 ms a new window opens. The first line allowed reports all 6 held lines and resets the
  // count.
  EXPECT_TRUE(limit.Allow(&held));
  EXPECT_EQ(held, 6);  // reported once, by the first line let through
  EXPECT_TRUE(limit.Allow(&held));
  EXPECT_EQ(held, 0);
  EXPECT_TRUE(limit.Allow());
  EXPECT_FALSE(limit.Allow());
  // TakeHeld returns the one line refused since, and clears it.
  EXPECT_EQ(limit.TakeHeld(), 1);
  EXPECT_EQ(limit.TakeHeld(), 0);
}

TEST_F(RunLogTest, DatedNameSplitsAtTheLastDotOfTheFileName) {
  ManualClock clock(SomeWallMs());
  ScopedClock use(clock);
  if (ToLocal(SomeWallMs()).hour != 9) GTEST_SKIP() << "time zone without that local time";
  // The directory has a dot in its name, so splitting at the last dot of the whole path would pick
  // the wrong place.
  std::filesystem::create_directory("log.d");
  struct Case {
    const char* configured;
    const char* opened;
  } cases[] = {
      {"run.log.txt", "run.log20140311_090507.txt"},
      {"log.d/plain", "log.d/plain20140311_090507"},
      {"log.d\\win.txt", "log.d\\win20140311_090507.txt"},  // '\' is a directory separator
  };
  for (const auto& c : cases) {
    TagWriteLog log(c.configured, 2100000, true, false);
    EXPECT_EQ(log.FileName(), c.opened);
    EXPECT_TRUE(log.IsOpen()) << c.configured;
  }
  // The backslash name is opened inside log.d, although FileName keeps the backslash as
  // configured.
  EXPECT_TRUE(std::filesystem::exists("log.d/win20140311_090507.txt"));
}

TEST_F(RunLogTest, UnopenableFileNeverStopsTheWriter) {
  const double dropped = RunLogDroppedMetric("file").Value();
  // The missing directory makes opening fail. Held in a unique_ptr so the log can be destroyed
  // before the metric is read.
  auto owned = std::make_unique<TagWriteLog>("no/such/dir/msg_log.txt", 2100000, false, true);
  TagWriteLog& log = *owned;
  EXPECT_FALSE(log.IsOpen());
  EXPECT_EQ(log.FileName(), "");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // Write returns 0 even with no file, so callers carry on.
      for (int i = 0; i < 500; ++i) EXPECT_EQ(log.Write("line " + std::to_string(i)), 0);
    });
  }
  for (auto& th : threads) th.join();
  // Flush reports -1 when there is no open file.
  EXPECT_EQ(log.Flush(), -1);
  // The 40 newest lines of each thread are kept while the log lives (and
  // are lost with it): every line is counted once.
  owned.reset();
  // 4 threads times 500 lines: each line is counted as dropped exactly once, including those still
  // held in slots, which are counted when the log is destroyed.
  EXPECT_EQ(RunLogDroppedMetric("file").Value() - dropped, 2000);
}

TEST_F(RunLogTest, FullDiskLosesLinesButNeverStopsTheWriter) {
  MetricCounter& dropped = RunLogDroppedMetric("file");
  const double before = dropped.Value();
  // Writes to /dev/full fail with "no space left", while opening it succeeds.
  TagWriteLog log("/dev/full", 2100000, true, true);
  ASSERT_TRUE(log.IsOpen());
  for (int i = 0; i < 200; ++i) EXPECT_EQ(log.Write("line"), 0);
  EXPECT_EQ(log.Flush(), 0);
  // In immediate mode each of the 200 failed writes is counted as dropped, and Write and Flush
  // still report no error.
  EXPECT_EQ(dropped.Value() - before, 200);
  TagWriteLog deferred("/dev/full", 0, false, true);
  for (int i = 0; i < 200; ++i) deferred.Write("line");
  // In deferred mode the loss shows at the flush, which still returns a non-negative count. The
  // failed lines add another 200 to the counter.
  EXPECT_GE(deferred.Flush(), 0);
  EXPECT_EQ(dropped.Value() - before, 400);
}

// The journal copy goes to stderr: here a socket, as the journal's stream is.
class JournalTest : public RunLogTest {
 protected:
  // stderr is pointed at one end of a socket pair and the original descriptor is kept in saved_.
  // The test reads the other end.
  void SetUp() override {
    RunLogTest::SetUp();
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair_), 0);
    saved_ = ::dup(STDERR_FILENO);
    ASSERT_EQ(::dup2(pair_[0], STDERR_FILENO), STDERR_FILENO);
    SetRunLogJournal(true);
  }
  void TearDown() override {
    // The journal copy is switched off before stderr is restored and the sockets are closed, so no
    // line goes to a closed descriptor.
    SetRunLogJournal(false);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::close(pair_[0]);
    ::close(pair_[1]);
    // Resets the process-wide level and log, so the next test starts with no log at level 0.
    SetRunLogLevel(0);
    DestroyRunLog();
    RunLogTest::TearDown();
  }
  std::string Received() {
    std::string out;
    char buf[4096];
    // MSG_DONTWAIT makes recv return at once when nothing is queued, so Received collects only
    // what has already been sent.
    for (ssize_t n; (n = ::recv(pair_[1], buf, sizeof buf, MSG_DONTWAIT)) > 0;) out.append(buf, size_t(n));
    return out;
  }
  int pair_[2] = {-1, -1};
  int saved_ = -1;
};

TEST_F(JournalTest, LinesGoToTheJournalWithPrioritiesInUtf8) {
  CreateRunLog("msg_log.txt", 0, true, true);
  SetRunLogLevel(0);
  // At level 0 the conditional line goes neither to the file nor to the journal.
  WriteRunLog("not written at level 0");
  WriteRunLogAlways("Run Start ...");
  SetRunLogLevel(1);
  WriteRunLog("lcnt=3, Play(" + HV_GBK("欢迎") + ".wav)");
  WriteRunLogError(std::string("two\nlines\0 and a zero", 21));
  // Priorities follow the journal's "<n>" prefix: 5 for unconditional lines, 6 for conditional
  // ones, 3 for errors. The GBK text arrives as UTF-8, the line feed becomes a space, and the text
  // stops at the zero byte of the 21-byte string.
  EXPECT_EQ(Received(), "<5>Run Start ...\n<6>lcnt=3, Play(欢迎.wav)\n<3>two lines\n");
  // The file has the lines as before.
  DestroyRunLog();
  const std::vector<std::string> file = Messages(ReadFile("msg_log.txt"));
  ASSERT_GE(file.size(), 2u);
  EXPECT_EQ(file[0], "Run Start ...");
  // The file keeps the GBK bytes as written. Only the journal copy is converted.
  EXPECT_EQ(file[1], "lcnt=3, Play(" + HV_GBK("欢迎") + ".wav)");
}

// A headless message box reaches stderr once: through the run log's journal
// copy when there is one, else written by the box itself.
TEST_F(JournalTest, HeadlessMessageBoxReachesStderrOnce) {
  CreateRunLog("msg_log.txt", 0, true, true);
  HeadlessUi ui;
  // With no sink, the box writes "title: text" to stderr itself, with no priority.
  ui.MessageBox("Halvorn System", "without a sink");
  // With the sink set, the box text goes through WriteRunLogError only, so it arrives once, with
  // priority 3.
  SetMessageBoxSink([](std::string_view line) { WriteRunLogError(line); });
  ui.MessageBox("Halvorn System", HV_GBK("初始化系统失败"));
  SetMessageBoxSink(nullptr);
  EXPECT_EQ(Received(), "Halvorn System: without a sink\n<3>Halvorn System: 初始化系统失败\n");
}

TEST_F(JournalTest, AFullJournalStreamDropsLinesAndNeverBlocks) {
  int small = 4096;
  ::setsockopt(pair_[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  MetricCounter& dropped = RunLogDroppedMetric("journal");
  const double before = dropped.Value();
  SetRunLogLevel(1);
  const std::string text(100, 'x');
  // No file log is created here. Only the journal copy is exercised.
  for (int i = 0; i < 2000; ++i) WriteRunLog(text);  // nobody reads
  const double lost = dropped.Value() - before;
  EXPECT_GT(lost, 0);
  const std::string got = Received();
  // Each of the 2000 lines is either received or counted as lost, never both and never neither.
  EXPECT_EQ(double(std::count(got.begin(), got.end(), '\n')) + lost, 2000);
}

// Many threads write at once; every line must reach the file exactly once,
// whole, and each thread's lines in the order written.
void CheckAllLinesOnce(const std::string& file, int threads, int per_thread) {
  // map::operator[] starts each thread's expected sequence at 0 on first use.
  std::map<int, int> next;  // thread -> next expected sequence number
  int count = 0;
  for (const std::string& m : Messages(file)) {
    int t = -1, seq = -1;
    char tail[64] = {};
    // %63s stays within the 64-byte tail.
    ASSERT_EQ(std::sscanf(m.c_str(), "w%d-%d-%63s", &t, &seq, tail), 3) << m;
    // The tail must be the exact 40 'p', so a cut line or two lines mixed together fails here.
    ASSERT_EQ(std::string(tail), std::string(40, 'p')) << m;
    ASSERT_EQ(seq, next[t]) << "thread " << t;
    next[t] = seq + 1;
    ++count;
  }
  EXPECT_EQ(count, threads * per_thread);
  // Each thread's last sequence must have reached per_thread, so no line at the end is missing.
  for (int t = 0; t < threads; ++t) EXPECT_EQ(next[t], per_thread);
}

// The parameter selects immediate (true) or deferred (false) writing.
class RunLogConcurrency : public RunLogTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RunLogConcurrency, EveryLineOnceWholeAndInOrder) {
  const bool immediate = GetParam();
  constexpr int kThreads = 16;
  constexpr int kLines = 1500;
  {
    TagWriteLog log("msg_log.txt", 0, immediate, true);
    std::atomic<bool> done{false};
    // Flushes every 300 µs while writers run, so flushes race against writes. 1500 lines per
    // thread also fill each thread's slots many times in deferred mode.
    std::thread ticker([&] {  // the window's refresh tick
      while (!done.load()) {
        log.Flush();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) {
          log.Write("w" + std::to_string(t) + "-" + std::to_string(i) + "-" + std::string(40, 'p'));
        }
      });
    }
    for (auto& w : writers) w.join();
    done = true;
    ticker.join();
  }
  // Read after the block, so the destructor has written any lines still pending.
  CheckAllLinesOnce(ReadFile("msg_log.txt"), kThreads, kLines);
}

INSTANTIATE_TEST_SUITE_P(Modes, RunLogConcurrency, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Immediate" : "Deferred"; });

// The process-wide log may be replaced or destroyed while threads log.
TEST_F(RunLogTest, ReplacingTheLogWhileThreadsWriteIsSafe) {
  SetRunLogLevel(1);
  // Writers call WriteRunLog, FlushRunLog and RunLogFileName in a loop while the main thread
  // replaces the process-wide log.
  CreateRunLog("a.txt", 0, false, true);
  std::atomic<bool> done{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 6; ++t) {
    writers.emplace_back([&] {
      while (!done.load()) {
        WriteRunLog("busy");
        FlushRunLog();
        RunLogFileName();
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    // CreateRunLog replaces the current log, alternating between names and between immediate and
    // deferred writing. Every fifth round also destroys it, so writers sometimes find no log.
    CreateRunLog(i % 2 ? "a.txt" : "b.txt", 0, i % 3 == 0, true);
    if (i % 5 == 0) DestroyRunLog();
  }
  done = true;
  for (auto& w : writers) w.join();
  // The last replacement (round 19) opened a.txt and was not destroyed, so this destruction must
  // write its closing line into a.txt.
  DestroyRunLog();
  const std::string a = ReadFile("a.txt");
  EXPECT_NE(a.find("System Closed."), std::string::npos);
}

}  // namespace
}  // namespace hv
