// Run configuration: line rules, keys with their defaults and checks, line
// ranges and the overlap check.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <mutex>

#include "base/cfg_reader.h"
#include "base/host_ui.h"
#include "base/line_range.h"
#include "base/runcfg.h"
#include "base/runlog.h"
#include "base/text.h"
#include "log_test_util.h"

namespace hv {
namespace {

using testing::TempDirTest;

// Host UI that keeps each message box as "title|text" in boxes, so tests can check that only
// overlapping line ranges open one; the mutex keeps each append whole.
class RecordingUi : public HostUi {
 public:
  void MessageBox(std::string_view title, std::string_view text) override {
    std::lock_guard lk(mu_);
    boxes.emplace_back(std::string(title) + "|" + std::string(text));
  }
  std::vector<std::string> boxes;

 private:
  std::mutex mu_;
};

// SetUp installs the recording UI and puts the process-wide message-count, database-connection and
// bitfield settings back to known values, because reading a file changes them (see the MAX_MSG_NUM
// and DB_ cases) and they outlast a test. TearDown uninstalls the UI before ui_ is destroyed with
// the fixture.
class RunCfgTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    InstallHostUi(&ui_);
    SetMaxMsgNum(2048);
    SetDbMaxConn(0);
    SetDbBitfieldIsDigit(false);
  }
  void TearDown() override {
    InstallHostUi(nullptr);
    TempDirTest::TearDown();
  }
  // Writes text as HvTelRun.cfg in the temporary directory and reads it into cfg. The tests show
  // the results: 0 when read, -1 for a null cfg, -2 for a missing file or a directory, and -3 when
  // line ranges overlap.
  int Read(const std::string& text, TagRunCfg& cfg) {
    WriteFile("HvTelRun.cfg", text);
    return ReadCfgFile("HvTelRun.cfg", &cfg);
  }
  RecordingUi ui_;
};

// An empty file reads with result 0, leaves each key at its default and opens no message box.
TEST_F(RunCfgTest, DefaultsOfAnEmptyFile) {
  TagRunCfg cfg;
  ASSERT_EQ(Read("", cfg), 0);
  EXPECT_EQ(cfg.disp_sente, 1);
  EXPECT_EQ(cfg.vir_lines_num, 2);
  EXPECT_EQ(cfg.total_lines_num, 0);
  EXPECT_EQ(cfg.title1, HV_GBK("用户消息1"));
  EXPECT_EQ(cfg.title2, HV_GBK("用户消息2"));
  EXPECT_EQ(cfg.title3, HV_GBK("用户消息3"));
  EXPECT_EQ(cfg.form_title, "");
  EXPECT_EQ(cfg.english, 0);
  EXPECT_EQ(cfg.show_form, 1);
  EXPECT_EQ(cfg.col_group_num, 1);
  EXPECT_EQ(cfg.monitor_port, 2004);
  EXPECT_EQ(cfg.monitor_max_conn, 0);
  EXPECT_EQ(cfg.write_log, 0);
  EXPECT_EQ(cfg.immediate_log, 1);
  EXPECT_EQ(cfg.disp_talk_time, 0);
  EXPECT_EQ(cfg.load_delay, 125);
  EXPECT_EQ(cfg.disp_delay, 500);
  EXPECT_EQ(cfg.log_file, "msg_log.txt");
  EXPECT_EQ(cfg.log_size, 2100000);
  EXPECT_EQ(cfg.max_msg_num, 2048);
  EXPECT_EQ(cfg.metrics_port, 0);
  EXPECT_EQ(cfg.metrics_bind, "127.0.0.1");
  EXPECT_EQ(cfg.log_journal, 0);
  EXPECT_TRUE(ui_.boxes.empty());
}

// One file per case; `actual` reads the setting the case is about.
TEST_F(RunCfgTest, KeysValuesAndChecks) {
  using namespace std::string_literals;
  using Get = std::function<std::string(const TagRunCfg&)>;
  // num, str and byte turn a pointer to a field into a Get that returns the field as text, so
  // fields of three types share one case table; max_msg, db_conn, db_bit and level ignore cfg and
  // read the process-wide settings the file also sets.
  auto num = [](int TagRunCfg::*field) -> Get {
    return [field](const TagRunCfg& c) { return std::to_string(c.*field); };
  };
  auto str = [](std::string TagRunCfg::*field) -> Get { return [field](const TagRunCfg& c) { return c.*field; }; };
  auto byte = [](uint8_t TagRunCfg::*field) -> Get {
    return [field](const TagRunCfg& c) { return std::to_string(c.*field); };
  };
  Get max_msg = [](const TagRunCfg&) { return std::to_string(MaxMsgNum()); };
  Get db_conn = [](const TagRunCfg&) { return std::to_string(DbMaxConn()); };
  Get db_bit = [](const TagRunCfg&) { return std::to_string(DbBitfieldIsDigit()); };
  Get level = [](const TagRunCfg&) { return std::to_string(RunLogLevel()); };
  // The cases show how a value outside a key's range is met. Some are clamped: LOG_SIZE counts
  // MiB, so 5 gives 5 * 1048576 = 5242880, 1 is raised to 2 MiB and 500 cut to 80 MiB, and "big"
  // reads as 0 and is raised as well. Others are refused, and the earlier value stays:
  // COL_GROUP_NUM 12 after 4 keeps 4, and MONITOR_PORT 70000 after 3000 keeps 3000.
  struct Case {
    std::string file;
    Get actual;
    const char* expected;
  } cases[] = {
      {"COL_GROUP_NUM = 11", num(&TagRunCfg::col_group_num), "1"},
      {"COL_GROUP_NUM = 10", num(&TagRunCfg::col_group_num), "10"},
      {"COL_GROUP_NUM = 0", num(&TagRunCfg::col_group_num), "1"},
      {"COL_GROUP_NUM = 4\nCOL_GROUP_NUM = 12", num(&TagRunCfg::col_group_num), "4"},
      {"LOG_SIZE = 1", num(&TagRunCfg::log_size), "2097152"},
      {"LOG_SIZE = 500", num(&TagRunCfg::log_size), "83886080"},
      {"LOG_SIZE = 5", num(&TagRunCfg::log_size), "5242880"},
      {"LOG_SIZE = big", num(&TagRunCfg::log_size), "2097152"},
      {"DISP_DELAY = 50", num(&TagRunCfg::disp_delay), "100"},
      {"DISP_DELAY = 20000", num(&TagRunCfg::disp_delay), "15000"},
      {"DISP_DELAY = 750", num(&TagRunCfg::disp_delay), "750"},
      {"LOAD_DELAY = 0", num(&TagRunCfg::load_delay), "5"},
      {"LOAD_DELAY = 200 // ms between two lines", num(&TagRunCfg::load_delay), "200"},
      {"MONITOR_PORT = 0", num(&TagRunCfg::monitor_port), "2004"},
      {"MONITOR_PORT = -3", num(&TagRunCfg::monitor_port), "2004"},
      {"MONITOR_PORT = 3000", num(&TagRunCfg::monitor_port), "3000"},
      {"MONITOR_PORT = 65535", num(&TagRunCfg::monitor_port), "65535"},
      {"MONITOR_PORT = 65536", num(&TagRunCfg::monitor_port), "2004"},
      {"MONITOR_PORT = 3000\nMONITOR_PORT = 70000", num(&TagRunCfg::monitor_port), "3000"},
      {"MONITOR_BIND = 127.0.0.1", str(&TagRunCfg::monitor_bind), "127.0.0.1"},
      {"MONITOR_BIND = 10.0.0.1\nMONITOR_BIND = localhost", str(&TagRunCfg::monitor_bind), "10.0.0.1"},
      {"MONITOR_BIND = 10.0.0.1\nMONITOR_BIND =", str(&TagRunCfg::monitor_bind), ""},
      {"MONITOR_ALLOW = 127.0.0.1, 10.0.0.0/8", str(&TagRunCfg::monitor_allow), "127.0.0.1,10.0.0.0/8"},
      {"MONITOR_IDLE_S = 0", num(&TagRunCfg::monitor_idle_s), "0"},
      {"MONITOR_IDLE_S = 30", num(&TagRunCfg::monitor_idle_s), "30"},
      {"MONITOR_IDLE_S = -5", num(&TagRunCfg::monitor_idle_s), "300"},
      {"METRICS_PORT = 9464", num(&TagRunCfg::metrics_port), "9464"},
      {"METRICS_PORT = 9464\nMETRICS_PORT = 0", num(&TagRunCfg::metrics_port), "0"},
      {"METRICS_PORT = 9464\nMETRICS_PORT = 65536", num(&TagRunCfg::metrics_port), "9464"},
      {"METRICS_PORT = -1", num(&TagRunCfg::metrics_port), "0"},
      {"METRICS_BIND = 0.0.0.0", str(&TagRunCfg::metrics_bind), "0.0.0.0"},
      {"METRICS_BIND = localhost", str(&TagRunCfg::metrics_bind), "127.0.0.1"},
      {"METRICS_BIND =", str(&TagRunCfg::metrics_bind), "127.0.0.1"},
      {"LOG_JOURNAL = YES", num(&TagRunCfg::log_journal), "1"},
      {"LOG_JOURNAL = no", num(&TagRunCfg::log_journal), "0"},
      {"LOG_MAX_FILES = 7", num(&TagRunCfg::log_max_files), "7"},
      {"LOG_MAX_FILES = -1", num(&TagRunCfg::log_max_files), "0"},
      {"MONITOR_MAX_CONN = 11", num(&TagRunCfg::monitor_max_conn), "0"},
      {"MONITOR_MAX_CONN = 10", num(&TagRunCfg::monitor_max_conn), "10"},
      {"MONITOR_MAX_CONN = -1", num(&TagRunCfg::monitor_max_conn), "-1"},
      {"VIR_LINES_NUM = 8", num(&TagRunCfg::vir_lines_num), "8"},
      {"vir_lines_num = 4", num(&TagRunCfg::vir_lines_num), "4"},  // keys in any case
      {"VIR_LINES_NUM = -2", num(&TagRunCfg::vir_lines_num), "-2"},
      {"VIR_LINES_NUM = 12abc", num(&TagRunCfg::vir_lines_num), "12"},
      {"VIR_LINES_NUM = 99999999999", num(&TagRunCfg::vir_lines_num), "1024"},
      {"VIR_LINES_NUM = 1024", num(&TagRunCfg::vir_lines_num), "1024"},
      {"TOTAL_LINES_NUM = 30", num(&TagRunCfg::total_lines_num), "30"},
      {"TOTAL_LINES_NUM = 40000", num(&TagRunCfg::total_lines_num), "32767"},
      {"IS_DISP_SENTE = note", num(&TagRunCfg::disp_sente), "2"},
      {"IS_DISP_SENTE = True", num(&TagRunCfg::disp_sente), "1"},
      {"IS_DISP_SENTE = 2", num(&TagRunCfg::disp_sente), "0"},
      {"IS_SHOW_FORM = no", byte(&TagRunCfg::show_form), "0"},
      {"IS_SHOW_FORM = yes", byte(&TagRunCfg::show_form), "1"},
      {"LANGUAGE_TYPE = en", byte(&TagRunCfg::english), "1"},
      {"LANGUAGE_TYPE = English", byte(&TagRunCfg::english), "1"},
      {"LANGUAGE_TYPE = chinese", byte(&TagRunCfg::english), "0"},
      {"IS_WRITE_LOG = True", num(&TagRunCfg::write_log), "1"},
      {"IS_WRITE_LOG = 3", num(&TagRunCfg::write_log), "3"},
      {"IS_WRITE_LOG = -1", num(&TagRunCfg::write_log), "-1"},
      {"IS_WRITE_LOG = NO", num(&TagRunCfg::write_log), "0"},
      {"IS_WRITE_LOG = 2", level, "2"},  // the run log level follows at once
      {"IS_IMMEDIATE_LOG = 0", num(&TagRunCfg::immediate_log), "0"},
      {"IS_IMMEDIATE_LOG = yes", num(&TagRunCfg::immediate_log), "1"},
      {"IS_DISP_TALKTIME = TRUE", num(&TagRunCfg::disp_talk_time), "1"},
      {"FORM_TITLE = Call Centre", str(&TagRunCfg::form_title), "CallCentre"},
      {"TITLE1 = a/b//c", str(&TagRunCfg::title1), "a/b//c"},
      {"TITLE2 = Mixed Case", str(&TagRunCfg::title2), "MixedCase"},
      {"TITLE3 = x=y", str(&TagRunCfg::title3), "x=y"},
      {"LOG_FILE = log\\run.txt", str(&TagRunCfg::log_file), "log\\run.txt"},
      {"MAX_MSG_NUM = 2", num(&TagRunCfg::max_msg_num), "2"},
      {"MAX_MSG_NUM = 7", max_msg, "7"},
      {"DB_MAX_CONN = 3", db_conn, "3"},
      {"DB_BITFIELD_IS_DIGIT = yes", db_bit, "1"},
      {"DB_BITFIELD_IS_DIGIT = 5", db_bit, "1"},
      {"DB_BITFIELD_IS_DIGIT = off", db_bit, "0"},
      {"DB_CHARSET = utf8mb4", str(&TagRunCfg::db_charset), "utf8mb4"},
      {"DB_CHARSET =", str(&TagRunCfg::db_charset), "gbk"},
      {"DB_CELL_SIZE = 8", num(&TagRunCfg::db_cell_size), "16"},
      {"DB_CELL_SIZE = 9000", num(&TagRunCfg::db_cell_size), "9000"},
      {"DB_CELL_SIZE = 99999999", num(&TagRunCfg::db_cell_size), "1048576"},
      {"DB_ORN_LIBRARY = /opt/orn/libOrnDbApi.so", str(&TagRunCfg::db_orn_library), "/opt/orn/libOrnDbApi.so"},
      // Lines that are no settings.
      {"VIR_LINES_NUM 5", num(&TagRunCfg::vir_lines_num), "2"},
      {"// VIR_LINES_NUM = 5", num(&TagRunCfg::vir_lines_num), "2"},
      {"UNKNOWN_KEY = 5\nVIR_LINES_NUM=3", num(&TagRunCfg::vir_lines_num), "3"},
      {"VIR_LINES_NUM = 3\r\nLOG_FILE = a.txt\r\n", str(&TagRunCfg::log_file), "a.txt"},
      {"\tVIR_LINES_NUM\t=\t6\t", num(&TagRunCfg::vir_lines_num), "6"},
      {"VIR_LINES_NUM = 5\0junk"s, num(&TagRunCfg::vir_lines_num), "5"},
  };
  // Each case starts from the same process-wide settings, because an earlier case may have changed
  // them and cases such as MAX_MSG_NUM = 7 and IS_WRITE_LOG = 2 check those settings rather than
  // cfg.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    SetRunLogLevel(0);
    SetMaxMsgNum(2048);
    SetDbMaxConn(0);
    SetDbBitfieldIsDigit(false);
    TagRunCfg cfg;
    ASSERT_EQ(Read(c.file, cfg), 0);
    EXPECT_EQ(c.actual(cfg), c.expected);
  }
  // None of these files opens a message box; only overlapping ranges do.
  EXPECT_TRUE(ui_.boxes.empty());
}

// A value a key does not take leaves a run-log line naming it; values in
// range leave none.
TEST_F(RunCfgTest, RefusedAndClampedValuesAreLogged) {
  // The run log goes to msg_log.txt so that the lines written for refused and clamped values can
  // be read back below.
  CreateRunLog("msg_log.txt", 0, true, true);
  TagRunCfg cfg;
  ASSERT_EQ(Read("MONITOR_PORT = 65536\nMONITOR_PORT = 0\nVIR_LINES_NUM = 2147483647\nTOTAL_LINES_NUM = 99999\n"
                 "MONITOR_BIND = 1.2.3\nMONITOR_ALLOW = 10.0.0.0/8,10.1.2.3/33,host\nMONITOR_IDLE_S = -1\n"
                 "LOG_MAX_FILES = -2\nVIR_LINES_NUM = 3\nMONITOR_PORT = 2100\nMETRICS_PORT = 99999\n"
                 "METRICS_BIND = ::1\n",
                 cfg),
            0);
  // Valid lines after the refused and clamped ones still apply (VIR_LINES_NUM 3, MONITOR_PORT
  // 2100), and TOTAL_LINES_NUM 99999 was clamped to kMaxTotalLines.
  EXPECT_EQ(cfg.vir_lines_num, 3);
  EXPECT_EQ(cfg.total_lines_num, kMaxTotalLines);
  EXPECT_EQ(cfg.monitor_port, 2100);
  // The run log is ended before its file is read.
  DestroyRunLog();
  const std::string log = ReadFile("msg_log.txt");
  for (const char* line : {
           "[HvTelRun.cfg: MONITOR_PORT = 65536 is no TCP port (1..65535); the value stays as it was]",
           "[HvTelRun.cfg: MONITOR_PORT = 0 is no TCP port (1..65535); the value stays as it was]",
           "[HvTelRun.cfg: VIR_LINES_NUM = 2147483647 is more than 1024; 1024 is used]",
           "[HvTelRun.cfg: TOTAL_LINES_NUM = 99999 is more than 32767; 32767 is used]",
           "[HvTelRun.cfg: MONITOR_BIND = 1.2.3 is no IPv4 address; the value stays as it was]",
           "[HvTelRun.cfg: MONITOR_ALLOW: 10.1.2.3/33 is no IPv4 address or range; it allows nothing]",
           "[HvTelRun.cfg: MONITOR_ALLOW: host is no IPv4 address or range; it allows nothing]",
           "[HvTelRun.cfg: MONITOR_IDLE_S = -1 is negative; the value stays as it was]",
           "[HvTelRun.cfg: LOG_MAX_FILES = -2 is negative; the value stays as it was]",
           "[HvTelRun.cfg: METRICS_PORT = 99999 is no TCP port (1..65535, 0 for none); the value stays as it was]",
           "[HvTelRun.cfg: METRICS_BIND = ::1 is no IPv4 address; the value stays as it was]",
       }) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(log.find("= 3"), std::string::npos);
  EXPECT_EQ(log.find("2100"), std::string::npos);
  EXPECT_EQ(log.find("10.0.0.0/8 is"), std::string::npos);
}

TEST_F(RunCfgTest, ADirectoryIsNoConfiguration) {
  // A directory at the file's path reads as -2, the same result as a missing file, and
  // CfgFileReader does not count it as open.
  ASSERT_TRUE(std::filesystem::create_directory(dir_ / "HvTelRun.cfg"));
  TagRunCfg cfg;
  EXPECT_EQ(ReadCfgFile("HvTelRun.cfg", &cfg), -2);
  CfgFileReader reader("HvTelRun.cfg");
  EXPECT_FALSE(reader.IsOpen());
}

TEST_F(RunCfgTest, ExampleFileIsReadWhole) {
  TagRunCfg cfg;
  // Range lines such as "0-29 = ivr.hvs" sit among the keys. 30+39 takes the odd lines and 32*38
  // the even ones, so they do not overlap and the result is 0.
  ASSERT_EQ(Read("LANGUAGE_TYPE = EN\n"
                 "VIR_LINES_NUM = 2\n"
                 "LOAD_DELAY = 200 // ms between two lines\n"
                 "0-29 = ivr.hvs\n"
                 "30+39 = out.hvs\n"
                 "32*38 = in.hvs\n",
                 cfg),
            0);
  EXPECT_EQ(cfg.english, 1);
  EXPECT_EQ(cfg.vir_lines_num, 2);
  EXPECT_EQ(cfg.load_delay, 200);
}

TEST_F(RunCfgTest, AbsentKeysKeepTheirPreviousValues) {
  TagRunCfg cfg;
  // The second file sets no VIR_LINES_NUM, and its COL_GROUP_NUM 99 is out of range, so both keys
  // keep the values of the first file.
  ASSERT_EQ(Read("VIR_LINES_NUM = 7\nCOL_GROUP_NUM = 3", cfg), 0);
  ASSERT_EQ(Read("COL_GROUP_NUM = 99", cfg), 0);
  EXPECT_EQ(cfg.vir_lines_num, 7);
  EXPECT_EQ(cfg.col_group_num, 3);
}

TEST_F(RunCfgTest, LongLineIsCutAndItsTailIsNoLine) {
  // 511 bytes are seen; what follows on the same line must not become a line.
  std::string title(600, 't');
  std::string comment = "//" + std::string(509, 'x');  // exactly 511 bytes
  TagRunCfg cfg;
  // Only 511 bytes of a line are kept. "TITLE1=" is 7 bytes, so the title keeps 504 of its 600
  // bytes. "VIR_LINES_NUM=9" after the 511-byte comment, and "COL_GROUP_NUM=5" after 511 blanks,
  // lie past the cut and must be dropped, leaving the defaults 2 and 1.
  ASSERT_EQ(Read("TITLE1=" + title + "\n" + comment + "VIR_LINES_NUM=9\n" + std::string(511, ' ') +
                     "COL_GROUP_NUM=5\nLOAD_DELAY=300",
                 cfg),
            0);
  EXPECT_EQ(cfg.title1, std::string(511 - 7, 't'));
  EXPECT_EQ(cfg.vir_lines_num, 2);
  EXPECT_EQ(cfg.col_group_num, 1);
  EXPECT_EQ(cfg.load_delay, 300);  // the line after them is read
}

TEST_F(RunCfgTest, LineOfExactly511BytesWithCrLfIsWhole) {
  // A line of exactly 511 bytes followed by CR LF keeps its whole value, and its line end is not
  // taken as a cut tail, so the next line still sets VIR_LINES_NUM.
  const std::string value(511 - 7, 'v');
  TagRunCfg cfg;
  ASSERT_EQ(Read("TITLE2=" + value + "\r\nVIR_LINES_NUM=4\r\n", cfg), 0);
  EXPECT_EQ(cfg.title2, value);
  EXPECT_EQ(cfg.vir_lines_num, 4);
}

TEST_F(RunCfgTest, ReadResults) {
  TagRunCfg cfg;
  // A null cfg gives -1. A missing file gives -2 and, at run log level 2, a "[ReadCfgFile Err]"
  // line in RawLog.txt, but no message box.
  EXPECT_EQ(ReadCfgFile("HvTelRun.cfg", nullptr), -1);
  SetRunLogLevel(2);
  EXPECT_EQ(ReadCfgFile("missing.cfg", &cfg), -2);
  EXPECT_NE(ReadFile("RawLog.txt").find("[ReadCfgFile Err]"), std::string::npos);
  EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(RunCfgTest, OverlappingRangesStopTheReading) {
  struct Case {
    const char* file;
    int result;
  } cases[] = {
      {"1-3,5 = a.hvs\n4,5 = b.hvs\n", -3},
      {"7,7 = a.hvs\n", -3},
      {"0+9 = a.hvs\n0*9 = b.hvs\n", 0},
      {"0-9 = a.hvs\n10-19 = b.hvs\n5-3 = c.hvs\n", 0},
      {"0-29 = ivr.hvs\n30+39 = out.hvs\n32*38 = in.hvs\n", 0},
      {"0-9 = a.hvs\n// 5 = b.hvs\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // boxes is emptied for each case, so the comparison sees only the box that this file opened.
    ui_.boxes.clear();
    TagRunCfg cfg;
    EXPECT_EQ(Read(c.file, cfg), c.result);
    if (c.result == -3) {
      EXPECT_EQ(ui_.boxes, std::vector<std::string>{"Halvorn System|Error : HvTelRun.Cfg : lines overlap"});
    } else {
      EXPECT_TRUE(ui_.boxes.empty());
    }
  }
}

TEST_F(RunCfgTest, KeysAfterAnOverlapAreNotRead) {
  TagRunCfg cfg;
  EXPECT_EQ(Read("1 = a.hvs\n1 = b.hvs\nVIR_LINES_NUM = 9\n", cfg), -3);
  EXPECT_EQ(cfg.vir_lines_num, 2);
}

TEST_F(RunCfgTest, OversizedRangeLineIsRefusedWithALogLine) {
  CreateRunLog("msg_log.txt", 0, true, true);
  TagRunCfg cfg;
  // The refused line takes no part in the overlap check; the reading goes on.
  EXPECT_EQ(Read("0-2000000000 = a.hvs\n5 = b.hvs\nVIR_LINES_NUM = 4\n", cfg), 0);
  EXPECT_EQ(cfg.vir_lines_num, 4);
  DestroyRunLog();
  // The log line names the refused range as it was written.
  EXPECT_NE(ReadFile("msg_log.txt").find("Line range refused, more than 5120 lines: 0-2000000000]"), std::string::npos);
}

// "a-b" takes each line from a to b, "a+b" only the odd ones and "a*b" only the even ones, so 1+1
// gives 1 and 2+2 nothing, and a range whose left number is above its right is empty. The last two
// cases end at INT_MAX: 99999999999 saturates, and 2147483647 is taken without stepping past it.
TEST(LineRange, ParsesListsAndOperators) {
  struct Case {
    const char* text;
    std::vector<int> lines;
  } cases[] = {
      {"7", {7}},
      {"1-3,5", {1, 2, 3, 5}},
      {"0+5", {1, 3, 5}},
      {"0*5", {0, 2, 4}},
      {"1+1", {1}},
      {"2+2", {}},
      {"5-3", {}},
      {"30+39", {31, 33, 35, 37, 39}},
      {"32*38", {32, 34, 36, 38}},
      {"3,1-2,3", {3, 1, 2, 3}},  // order kept, repeats kept
      {"1,,2,", {1, 2}},          // empty items give nothing
      {"", {}},
      {"-2", {0, 1, 2}},  // an empty side reads as 0
      {"4-", {}},
      {"x5", {0}},  // atol of "x5"
      {"5x", {5}},
      {"1-2-4", {2, 3, 4}},  // a second operator starts again from its left number
      {"2147483646-2147483647", {2147483646, 2147483647}},
      {"2147483640+99999999999", {2147483641, 2147483643, 2147483645, 2147483647}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Every text here is accepted; only lists over the size limit give no value.
    std::optional<std::vector<int>> got = ParseLineRange(c.text);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.lines);
  }
}

// The limit counts the numbers of all items of one text: 0-5119 is 5120 numbers and passes, while
// 0-5120 is 5121. 0-2559 twice is 5120, and 0-4000 twice is 8002. The empty left side makes
// -2147483647 run from 0 to INT_MAX, which is refused.
TEST(LineRange, MoreThan5120NumbersAreRefusedWithoutExpanding) {
  struct Case {
    const char* text;
    bool accepted;
  } cases[] = {
      {"0-5119", true},   {"0-5120", false},        {"0-2000000000", false}, {"0-99999999999", false},
      {"0+10239", true},  // 5120 odd numbers
      {"0+10241", false}, {"0-4000,0-4000", false}, {"0-2559,0-2559", true}, {"-2147483647", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<std::vector<int>> got = ParseLineRange(c.text);
    EXPECT_EQ(got.has_value(), c.accepted);
    if (got) {
      // Each accepted case is built to hold exactly 5120 numbers.
      EXPECT_EQ(got->size(), 5120u);
    }
  }
}

TEST(LineRange, OverlapCheckNamesTheFirstRepeat) {
  // The check keeps the lines of every Add. Add fails on the first number, in list order, already
  // seen in this call or an earlier one: in {7, 6, 2} both 6 and 2 repeat, and 6 is reported.
  LineOverlapCheck check;
  int dup = -1;
  EXPECT_TRUE(check.Add({1, 2, 3}, &dup));
  EXPECT_TRUE(check.Add({4, 6}, &dup));
  EXPECT_FALSE(check.Add({7, 6, 2}, &dup));
  EXPECT_EQ(dup, 6);
  // A fresh check still refuses a line named twice in one list.
  LineOverlapCheck within;
  EXPECT_FALSE(within.Add({9, 9}, &dup));
  EXPECT_EQ(dup, 9);
}

TEST(CfgText, NormalisingAndSplitting) {
  struct Case {
    std::string raw;
    std::string line;
  } cases[] = {
      {" A = b c\t", "A=bc"}, {"KEY = 1 // note", "KEY=1"},      {"a/b//c", "a/b//c"}, {"/x//y", "/x//y"},
      {"//all", ""},          {std::string("K=v\0w", 5), "K=v"},
  };
  // Blanks are removed everywhere. "//" at the line start or after a blank starts a comment, while
  // "//" inside a value stays, and a NUL ends the line.
  for (const auto& c : cases) EXPECT_EQ(NormalizeCfgLine(c.raw), c.line) << c.raw;
  // SplitCfgLine splits at the first '=', so the value keeps any later ones; a line without '='
  // gives nothing.
  auto e = SplitCfgLine("K=a=b");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->key, "K");
  EXPECT_EQ(e->value, "a=b");
  EXPECT_FALSE(SplitCfgLine("novalue"));
  // "0-3" counts as a line-range key, while "A0" and an empty key do not.
  EXPECT_TRUE(IsLineRangeKey("0-3"));
  EXPECT_FALSE(IsLineRangeKey("A0"));
  EXPECT_FALSE(IsLineRangeKey(""));
}

TEST(CfgText, AtolOfA32BitHost) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {
      {"42", 42},
      {"-17", -17},
      {"+8", 8},
      {"  9x", 9},
      {"", 0},
      {"abc", 0},
      {"2147483647", INT_MAX},
      {"2147483648", INT_MAX},
      {"-2147483648", INT_MIN},
      {"-99999999999999999999", INT_MIN},
  };
  // CfgAtol skips leading blanks, takes one sign, stops at the first non-digit and reads text
  // without digits as 0. It saturates at INT_MIN and INT_MAX instead of wrapping.
  for (const auto& c : cases) EXPECT_EQ(CfgAtol(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace hv
