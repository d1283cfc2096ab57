// The database built-ins around their table: the limit of open datasets and
// its runtime error, types no back-end serves, the line's last database
// message (DbErrInfo), SQLite specifics (bit fields, the cell cap of copied
// rows, the shared log), and the datasets closed with their script.
#include <gtest/gtest.h>

#include "base/runcfg.h"
#include "base/text.h"
#include "host/script_runner.h"
#include "line_test_support.h"
#include "script/source_cache.h"
#include "services/db_backends.h"
#include "services/db_builtins.h"
#include "services/db_pool.h"
#include "support/temp_dir.h"

namespace hv::testing {
namespace {

class DbBuiltinsTest : public ::testing::Test {
 protected:
  DbBuiltinsTest() {
    InstallHostUi(&ui_);
    TheScriptCache().ClearCache();
  }
  ~DbBuiltinsTest() override {
    InstallHostUi(nullptr);
    SetDbMaxConn(0);
    DestroyDbPool();
  }
  // Compiles and runs a script on line 0; what it printed.
  std::string Run(const std::string& text, bool child = false) {
    TheScriptCache().ClearCache();
    WriteFile("t.hvs", text);
    runner_ = std::make_unique<ScriptRunner>(0);
    if (runner_->Compile("t.hvs") != 0) return "(compile error) " + ReadFile("errmsg0.txt");
    runner_->script()->isChild = child ? 1 : 0;
    runner_->Run();
    return ReadFile("_stdout0.txt");
  }

  TempDir dir_;
  CaptureUi ui_;
  std::unique_ptr<ScriptRunner> runner_;
};

TEST_F(DbBuiltinsTest, ALineHoldsAtMost1023Datasets) {
  // Pooled handles of one SQLite database: one connection for all.
  SetDbMaxConn(1);
  const std::string out =
      Run("h = 0;\n"
          "last = 0;\n"
          "i = 0;\n"
          "while (i < 1023)\n"
          "{\n"
          "  last = DbOpen(4, \"DRIVER=SQLite3;Database=many.db\", \"\", \"\", \"\", h);\n"
          "  i++;\n"
          "}\n"
          "h = 77;\n"
          "r = DbOpen(4, \"DRIVER=SQLite3;Database=many.db\", \"\", \"\", \"\", h);\n"
          "Print(\"\" + last + \" \" + r + \" \" + h);\n"
          "DbClose(5);\n"
          "r = DbOpen(4, \"DRIVER=SQLite3;Database=many.db\", \"\", \"\", \"\", h);\n"
          "Print(\" \" + r);\n"
          "return(0);\n");
  EXPECT_EQ(out, "1022 -1 77 5");
  ASSERT_EQ(ui_.Boxes().size(), 1u);
  EXPECT_EQ(ui_.Boxes()[0], HV_GBK("出错了") + "|   0: " + HV_GBK("打开的数据库太多") + ",\r" + HV_GBK("运行错误"));
  runner_.reset();  // the script's datasets close with it
  EXPECT_EQ(TheDbPool()->Key(0)->Users(), 0);
}

TEST_F(DbBuiltinsTest, TypesNoBackEndServes) {
  const std::string script =
      "h = 5;\n"
      "r = DbOpen(3, \"x\", \"\", \"\", \"\", h);\n"
      "Print(\"\" + r + \" \" + h);\n"
      "return(0);\n";
  EXPECT_EQ(Run(script), "-2 -2");
  ASSERT_EQ(ui_.Boxes().size(), 1u);
  EXPECT_EQ(ui_.Boxes()[0], HV_GBK("出错了") + "|   0: Invalid data type,\rRuntime Error");
  // A child script shows no box; the result is the same.
  EXPECT_EQ(Run(script, /*child=*/true), "-2 -2");
  EXPECT_EQ(ui_.Boxes().size(), 1u);
  // The pool serves types 1, 4 and 5 only.
  SetDbMaxConn(2);
  EXPECT_EQ(Run(script), "-2 -2");
  EXPECT_EQ(ui_.Boxes().size(), 1u);
}

TEST_F(DbBuiltinsTest, DbErrInfoIsTheLastMessageOfDbExec) {
  Run("h = 0;\n"
      "DbOpen(4, \"DRIVER=SQLite3;Database=e.db\", \"\", \"\", \"\", h);\n"
      "DbSetDebug(h, 2);\n"
      "r = DbExec(h, \"select x from nowhere\");\n"
      "return(0);\n");
  const std::string message = DbErrInfo(*runner_->script());
  EXPECT_NE(message.find("no such table: nowhere"), std::string::npos) << message;
  Run("h = 0;\n"
      "DbOpen(4, \"DRIVER=SQLite3;Database=e.db\", \"\", \"\", \"\", h);\n"
      "DbSetDebug(h, 2);\n"
      "DbExec(h, \"select x from nowhere\");\n"
      "DbExec(h, \"select 1\");\n"
      "return(0);\n");
  EXPECT_EQ(DbErrInfo(*runner_->script()), "");
  // Pooled: the message comes from the connection that ran the statement.
  SetDbMaxConn(1);
  Run("h = 0;\n"
      "DbOpen(4, \"DRIVER=SQLite3;Database=e.db\", \"\", \"\", \"\", h);\n"
      "DbSetDebug(h, 2);\n"
      "DbExec(h, \"select x from nowhere\");\n"
      "return(0);\n");
  EXPECT_NE(DbErrInfo(*runner_->script()).find("no such table"), std::string::npos);
}

TEST_F(DbBuiltinsTest, SqliteBitsCellsAndTheSharedLog) {
  auto ds = MakeAdoData("DRIVER=SQLite3;Database=b.db", "app");
  ASSERT_EQ(ds->status, 0);
  ds->SetDebug(1);
  ds->Exec("CREATE TABLE t(b BIT, note TEXT, code VARCHAR(4))");
  ds->Exec("INSERT INTO t VALUES(1, '" + std::string(5000, 'n') + "', 'abcdefgh')");
  std::string v;
  ds->Exec("SELECT b, note, code FROM t");
  ds->GetVar(v, 0, 1);
  EXPECT_EQ(v, "True");
  SetDbBitfieldIsDigit(true);
  ds->Exec("SELECT b FROM t");
  ds->GetVar(v, 0, 1);
  SetDbBitfieldIsDigit(false);
  EXPECT_EQ(v, "1");
  // Copied rows: declared widths, TEXT cut at DB_CELL_SIZE.
  TheRunCfg().db_cell_size = 100;
  TagLocalData copy(nullptr, kDbTypeAdo, DbParams{});
  EXPECT_EQ(ds->ExecTo("SELECT b, note, code FROM t", copy), 1);
  TheRunCfg().db_cell_size = 4096;
  EXPECT_EQ(copy.Columns().fields[1].width, 100);
  EXPECT_EQ(copy.Columns().fields[2].width, 4);
  EXPECT_EQ(copy.GetVar(v, 1, 1), 100);
  EXPECT_EQ(copy.GetVar(v, 2, 1), 4);
  EXPECT_EQ(v, "abcd");
  ds.reset();
  const std::string log = ReadFile("log/sqlapp.log");
  EXPECT_NE(log.find("] Start.\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] SELECT b FROM t\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] End.\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace hv::testing
