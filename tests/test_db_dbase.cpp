// The dBASE III back-end against a second tool (tests/db/dbf_tool.py, the
// file layout written with Python's struct): what one writes the other reads,
// byte for byte; damaged files are refused; rows outside the file never touch
// it; writers appending at once, in threads and in processes, lose nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "base/clock.h"
#include "base/text.h"
#include "services/db_backends.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace hv::testing {
namespace {

const std::string kTool = std::string(HVTEL_SOURCE_DIR) + "/tests/db/dbf_tool.py";

class DbaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    python_ = FindProgram("python3");
    if (python_.empty()) GTEST_SKIP() << "python3 is missing: run tools/install-deps";
  }
  // Writes a file with the second tool from a JSON spec.
  void Write(const std::string& file, const std::string& spec) {
    std::string out;
    ASSERT_EQ(RunProgram({python_, kTool, "write", file, spec}, &out), 0) << out;
  }
  TempDir dir_;
  std::string python_;
};

const char kPeople[] = R"({"fields": [["NAME", "C", 10], ["AGE", "N", 3], ["CITY", "C", 6]],
  "records": [[" ", "Zhang San", "30", "北京"], ["*", "Wang Wu", "41", "上海"]]})";

TEST_F(DbaseTest, ReadsWhatTheOtherToolWrote) {
  Write("people.dbf", kPeople);
  auto ds = MakeDbfData("people.dbf");
  ASSERT_EQ(ds->status, 0);
  EXPECT_EQ(ds->GetRows(), 2);
  EXPECT_EQ(ds->GetCols(), 3);
  std::string v;
  EXPECT_EQ(ds->GetColName(2, v), 2);
  EXPECT_EQ(v, "CITY");
  EXPECT_EQ(ds->GetColIndex("age"), 1);  // letter case ignored here only
  struct Case {
    int col, row;
    std::string want;
  };
  for (const Case& c : {Case{0, 1, "Zhang San "}, Case{1, 1, " 30"}, Case{2, 1, GbkFromUtf8("北京") + "  "},
                        Case{0, 2, "Wang Wu   "}, Case{2, 2, GbkFromUtf8("上海") + "  "}}) {
    EXPECT_EQ(ds->GetVar(v, c.col, c.row), c.col);
    EXPECT_EQ(v, c.want) << c.col << "," << c.row;
  }
  // A deleted record reads like the others; names match exactly by name.
  EXPECT_EQ(ds->GetVarByName(v, "AGE", 2), 1);
  EXPECT_EQ(v, " 41");
  EXPECT_EQ(ds->GetVarByName(v, "Age", 2), -1);
  EXPECT_EQ(v, "");
}

TEST_F(DbaseTest, WritesByteForByteWhatTheOtherToolWrites) {
  // The header's date comes from the clock: a fixed one.
  ManualClock clock(1'700'000'000'000);
  ScopedClock scoped(clock);
  const LocalTime t = ToLocal(clock.WallMs());
  const std::string date =
      "[" + std::to_string(t.year) + ", " + std::to_string(t.month) + ", " + std::to_string(t.day) + "]";
  Write("people.dbf", kPeople);
  auto ds = MakeDbfData("people.dbf");
  ASSERT_EQ(ds->status, 0);
  EXPECT_EQ(ds->SetVarByName("12", "AGE", 1), 1);                      // in place, right-aligned
  EXPECT_EQ(ds->SetVarByName(GbkFromUtf8("广州市区"), "CITY", 2), 2);  // cut to the field
  EXPECT_EQ(ds->SetVarByName("Li Si", "NAME", -1), 3);                 // appended from the record read last
  EXPECT_EQ(ds->SetVar("7", 1, -1), 4);
  Write("expected.dbf", R"({"fields": [["NAME", "C", 10], ["AGE", "N", 3], ["CITY", "C", 6]],
    "date": )" + date + R"(, "records": [[" ", "Zhang San", "12", "北京"], ["*", "Wang Wu", "41", "广州市"],
    ["*", "     Li Si", "41", "广州市"], ["*", "     Li Si", "  7", "广州市"]]})");
  EXPECT_EQ(ReadFile("people.dbf"), ReadFile("expected.dbf"));
  std::string dump;
  ASSERT_EQ(RunProgram({python_, kTool, "dump", "people.dbf"}, &dump), 0) << dump;
  EXPECT_NE(dump.find("\"count\": 4"), std::string::npos) << dump;
  EXPECT_NE(dump.find("\"tail\": \"1a\""), std::string::npos) << dump;
}

TEST_F(DbaseTest, RowsOutsideTheFileAreRefusedWithoutTouchingIt) {
  Write("people.dbf", kPeople);
  const std::string before = ReadFile("people.dbf");
  auto ds = MakeDbfData("people.dbf");
  std::string v = "old";
  EXPECT_EQ(ds->GetVar(v, 0, 0), -2);
  EXPECT_EQ(v, "");
  EXPECT_EQ(ds->GetVar(v, 0, -1), -2);
  EXPECT_EQ(ds->GetVar(v, 0, 3), -2);
  EXPECT_EQ(ds->GetVar(v, 3, 1), -1);
  EXPECT_EQ(ds->SetVar("x", 0, 0), -2);
  EXPECT_EQ(ds->SetVar("x", 0, -2), -4);
  EXPECT_EQ(ds->SetVar("x", 0, 3), -2);
  EXPECT_EQ(ds->SetVarByName("x", "NOPE", -1), -1);  // a misspelt name appends nothing
  EXPECT_EQ(ds->SetVarByName(std::string(1001, 'x'), "NAME", 1), -1);
  EXPECT_EQ(ReadFile("people.dbf"), before);
}

TEST_F(DbaseTest, DamagedFilesAreRefused) {
  Write("good.dbf", kPeople);
  const std::string good = ReadFile("good.dbf");
  auto patched = [&](size_t at, std::string bytes) {
    std::string s = good;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  struct Case {
    const char* what;
    std::string bytes;
    int status;
  };
  const Case cases[] = {
      {"empty", "", -7},
      {"shorter than a header", good.substr(0, 20), -7},
      {"Visual FoxPro", patched(0, "\x30"), -7},
      {"header too short for a field", patched(8, std::string("\x28\x00", 2)), -7},
      {"header beyond the file", patched(8, "\xff\xff"), -7},
      {"descriptors cut off", good.substr(0, 70), -7},
      {"field of length 0", patched(32 + 16, std::string(1, '\0')), -7},
      {"fields wider than the record", patched(10, std::string("\x05\x00", 2)), -7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteFile("bad.dbf", c.bytes));
    auto ds = MakeDbfData("bad.dbf");
    EXPECT_EQ(ds->status, c.status);
    std::string v;
    EXPECT_EQ(ds->GetRows(), -1);
    EXPECT_EQ(ds->GetVar(v, 0, 1), -1);
    EXPECT_EQ(ds->SetVar("x", 0, -1), -1);
    // The same dataset opens a good file again.
    EXPECT_EQ(ds->Exec("good.dbf"), 0);
    EXPECT_EQ(ds->GetRows(), 2);
  }
  EXPECT_EQ(MakeDbfData("missing.dbf")->status, -5);
  EXPECT_EQ(MakeDbfData(dir_.path().string())->status, -5);
  // A count beyond the records that are there: the missing ones cannot be read.
  ASSERT_TRUE(WriteFile("short.dbf", patched(4, "\x09")));
  auto ds = MakeDbfData("short.dbf");
  std::string v;
  EXPECT_EQ(ds->GetRows(), 9);
  EXPECT_EQ(ds->GetVar(v, 0, 2), 0);
  EXPECT_EQ(ds->GetVar(v, 0, 5), -2);
  // Paths are written as scripts write them.
  ASSERT_TRUE(std::filesystem::create_directory("sub"));
  Write("sub/p.dbf", kPeople);
  EXPECT_EQ(MakeDbfData("sub\\p.dbf")->status, 0);
}

// Appends n records whose NAME is prefix + number, from the moment `start`.
void Append(const std::string& file, const std::string& prefix, int n, std::chrono::steady_clock::time_point start) {
  auto ds = MakeDbfData(file);
  std::this_thread::sleep_until(start);
  for (int i = 0; i < n; ++i) ds->SetVarByName(prefix + std::to_string(i), "NAME", -1);
}

TEST_F(DbaseTest, WritersAppendingAtOnceKeepEveryRecord) {
  Write("log.dbf", R"({"fields": [["NAME", "C", 10]], "records": []})");
  constexpr int kEach = 1000;
  const auto start = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Append("log.dbf", "p", kEach, start);
    _exit(0);
  }
  std::thread a(Append, "log.dbf", "a", kEach, start);
  std::thread b(Append, "log.dbf", "b", kEach, start);
  a.join();
  b.join();
  int status = 0;
  waitpid(child, &status, 0);
  auto ds = MakeDbfData("log.dbf");
  ASSERT_EQ(ds->GetRows(), 3 * kEach);
  std::set<std::string> names;
  std::string v;
  for (int r = 1; r <= 3 * kEach; ++r) {
    ds->GetVar(v, 0, r);
    names.insert(v.substr(v.find_first_not_of(' ')));
  }
  EXPECT_EQ(names.size(), size_t(3 * kEach));
  const std::string bytes = ReadFile("log.dbf");
  EXPECT_EQ(bytes.size(), size_t(32 + 32 + 1 + 3 * kEach * 11 + 1));
  EXPECT_EQ(bytes.back(), '\x1a');
}

}  // namespace
}  // namespace hv::testing
