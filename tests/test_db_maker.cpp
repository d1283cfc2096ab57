// The back-end of the maker's library: absent, every open fails; present (the
// tests' library over SQLite), a failed statement reconnects once and the
// result set is copied with the library's column widths.
#include <gtest/gtest.h>

#include "base/runcfg.h"
#include "services/db_backends.h"
#include "support/temp_dir.h"

namespace hv::testing {
namespace {

class MakerTest : public ::testing::Test {
 protected:
  void Use(const std::string& library) {
    UnloadOrnDbLibrary();
    TheRunCfg().db_orn_library = library;
  }
  ~MakerTest() override {
    UnloadOrnDbLibrary();
    TheRunCfg().db_orn_library = saved_;
  }
  TempDir dir_;
  std::string saved_ = TheRunCfg().db_orn_library;
};

TEST_F(MakerTest, WithoutTheLibraryEveryOpenFails) {
  Use((dir_.path() / "libOrnDbApi.so").string());
  auto ds = MakeOrnDbData(DbParams{"db.sqlite", "u", "p", "maker"});
  EXPECT_EQ(ds->status, -1);
  EXPECT_EQ(ds->lastMessage, "Open:Connect Err");
  EXPECT_EQ(ds->Exec("select 1"), -1);
  ds.reset();
  const std::string log = ReadFile("maker.log");
  EXPECT_NE(log.find("] Load " + (dir_.path() / "libOrnDbApi.so").string() + " fail!"), std::string::npos) << log;
  // A library without the entry points is no better.
  Use("libm.so.6");
  EXPECT_EQ(MakeOrnDbData(DbParams{"db.sqlite", "u", "p", ""})->status, -1);
}

TEST_F(MakerTest, FailedStatementsReconnectAndRowsCopyWithTheLibrarysWidths) {
  Use(HVTEL_ORNDB_LIBRARY);
  auto ds = MakeOrnDbData(DbParams{dir_ / "db.sqlite", "u", "p", "maker"});
  ASSERT_EQ(ds->status, 0);
  ASSERT_EQ(ds->Exec("CREATE TABLE t(code VARCHAR(3), note TEXT)"), 0);
  ASSERT_EQ(ds->Exec("INSERT INTO t VALUES('abcdef', 'a longer note')"), 0);
  EXPECT_EQ(ds->Exec("SELECT x FROM nowhere"), -1);
  TagLocalData copy(nullptr, kDbTypeOrn, DbParams{});
  EXPECT_EQ(ds->ExecTo("SELECT code, note FROM t", copy), 1);
  std::string v;
  EXPECT_EQ(copy.GetVar(v, 0, 1), 3);  // VARCHAR(3): three bytes kept
  EXPECT_EQ(v, "abc");
  EXPECT_EQ(copy.GetVar(v, 1, 1), 13);
  EXPECT_EQ(copy.GetColIndex("NOTE"), 1);
  ds.reset();
  const std::string log = ReadFile("maker.log");
  for (const char* line : {"] OrnDbExec[SELECT x FROM nowhere]: ret=-1, retCode=-1\n",
                           "] Error: no such table: nowhere\n", "] Reconnecting...\n", "] Open() is 0.\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
  }
}

}  // namespace
}  // namespace hv::testing
