// The headless host: start, the refresh tick and its line check, the control
// socket (requests, concurrent clients, its table, its mode and the peer
// check), the instance lock, a failed start, and the close sequence.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "base/keys_cell.h"
#include "base/runcfg.h"
#include "base/runlog.h"
#include "base/text.h"
#include "host/check_lines.h"
#include "host/control_socket.h"
#include "host/host_core.h"
#include "host/instance_lock.h"
#include "line_test_support.h"
#include "lines/hvcall.h"
#include "lines/teldrive.h"
#include "script/run_hooks.h"

namespace hv {
namespace {

using testing::LineTest;
using testing::WaitFor;

// Line 0 takes keys up to '#' and shows them; line 1 ends at once.
constexpr char kKeysScript[] =
    "k = \"\";\n"
    "got = PcGetKeys(k, 8, 0);\n"
    "DispInfo(0, k);\n"
    "DispInfo(1, got);\n"
    "Hangup();\n"
    "OnSysQuit();\n"
    "return(0);\n"
    "OnDisconn();\n";
constexpr char kEndScript[] = "return(0);\n";

class HostTest : public LineTest {
 protected:
  void SetUp() override {
    LineTest::SetUp();
    TheRunCfg() = TagRunCfg();
  }
  void TearDown() override {
    TheRunCfg() = TagRunCfg();
    SetHostBusy(false);
    LineTest::TearDown();
  }
};

TEST_F(HostTest, RunsLinesAnswersCommandsAndClosesInOrder) {
  WriteFile("keys.hvs", kKeysScript);
  WriteFile("end.hvs", kEndScript);
  WriteFile("HvTelRun.cfg",
            "VIR_LINES_NUM = 2\nLANGUAGE_TYPE = EN\nIS_WRITE_LOG = 2\nLOAD_DELAY = 5\nIS_DISP_TALKTIME = YES\n"
            "0 = keys.hvs\n1 = end.hvs\n");
  HostCore core;
  std::atomic<int> quits{0};
  core.SetQuitHandler([&] { quits.fetch_add(1); });
  ASSERT_EQ(core.Start(), 0);
  ControlServer control(core, "ctl.sock");
  ASSERT_TRUE(control.Listening());
  ASSERT_TRUE(WaitFor([] { return !HostBusy(); }));
  TagMonitor& m = *core.Monitor();
  ASSERT_TRUE(WaitFor([&] { return m.GetLineInfo(1).state == kLineEnded && m.GetLineInfo(0).state == kLineRunning; }));

  // Keys typed by another process reach the line's keys cell.
  std::string answer;
  ASSERT_EQ(SendControlCommand(dir_.string(), "keys 0 12#", &answer), -1);  // not the socket's name
  std::rename("ctl.sock", kControlSocketName);
  ASSERT_EQ(SendControlCommand(dir_.string(), "keys 0 12#", &answer), 0);
  EXPECT_EQ(answer, "ok");
  EXPECT_TRUE(WaitFor([&] { return m.CellText(0, kColUser1) == "12" && m.CellText(0, kColUser1 + 1) == "3"; }));
  ASSERT_EQ(SendControlCommand(dir_.string(), "keys 5 1", &answer), 0);
  EXPECT_EQ(answer, "error: no such line");
  ASSERT_EQ(SendControlCommand(dir_.string(), "bogus", &answer), 0);
  EXPECT_EQ(answer, "error: unknown command");
  ASSERT_EQ(SendControlCommand(dir_.string(), "show", &answer), 0);
  EXPECT_EQ(answer, "ok");
  ASSERT_EQ(SendControlCommand(dir_.string(), "quit", &answer), 0);
  EXPECT_EQ(quits.load(), 1);

  // The tick: the ended line raises the alarm, the counts line is English.
  core.Tick();
  EXPECT_EQ(core.CountsText(), "Connected:0.0: Ex:0.0, In:0, Vir:0, Ip:0.0");
  ASSERT_EQ(SendControlCommand(dir_.string(), "reload", &answer), 0);
  EXPECT_EQ(answer, "ok");  // a script has ended: a full reload
  EXPECT_TRUE(WaitFor([&] { return m.GetLineInfo(0).state == kLineRunning; }));

  ASSERT_TRUE(core.CloseSystem());
  EXPECT_FALSE(core.CloseSystem());
  ASSERT_EQ(SendControlCommand(dir_.string(), "keys 0 1", &answer), 0);
  EXPECT_EQ(answer, "error: no such line");
  const std::string raw = ReadFile("RawLog.txt");
  size_t at = 0;
  for (const char* step :
       {"InitSystem() OK.", "isCloseing = true;", "delete pCtrlPages...", "ModifyTrayIcon()...", "SavePost()...",
        "delete pTelDrive;", "Driver Close...", "CloseAllTelLine() OK.", "pVirCard->FreeLine() OK.", "Driver Closed.",
        "delete pRemoteCtrl;", "delete pMonitor;", "delete _logFp ...", "Close Ok."}) {
    const size_t next = raw.find(std::string("[") + step + "]", at);
    ASSERT_NE(next, std::string::npos) << step;
    at = next;
  }
  EXPECT_EQ(TheLineStatus(), nullptr);
  EXPECT_EQ(TheTelDrive(), nullptr);
}

TEST_F(HostTest, CheckLinesShowsTalkTimeAndCountsTheAlarm) {
  WriteFile("end.hvs", kEndScript);
  WriteFile("idle.hvs", testing::kIdleScript);
  WriteFile("HvTelRun.cfg", "VIR_LINES_NUM = 3\nLANGUAGE_TYPE = EN\nLOAD_DELAY = 5\n0 = idle.hvs\n1 = end.hvs\n");
  TagMonitor& m = Records(3);
  m.SetLanguage(1);
  m.SetDispTalkTime(1);
  TagRunCfg cfg;
  TagTelDrive d("HvTelRun.cfg", &cfg);
  ASSERT_EQ(d.Reload("HvTelRun.cfg"), 0);
  ASSERT_TRUE(WaitFor([&] { return m.GetLineInfo(1).state == kLineEnded && m.GetLineInfo(0).state == kLineRunning; }));
  TagHvCall* call = d.Line(0)->Call();
  // The line's own thread notes the time the call connected (its wait wakes
  // for the state change); the test then moves that time 65 s back.
  const int64_t noted = call->connectTime.load();
  call->state.store(kCallConnected);
  EXPECT_TRUE(WaitFor([&] { return call->connectTime.load() != noted; }));
  call->connectTime.store(TagHvCall::NowSeconds() - 65);
  EXPECT_EQ(CheckLines(m, d, true), 1);  // line 1 has ended
  EXPECT_EQ(m.CellText(0, kColStatus), "Conn 1:05");
  LineInfo info = m.GetLineInfo(0);
  EXPECT_TRUE(info.connected);
  EXPECT_EQ(info.line_font, 1);
  EXPECT_EQ(info.line_background, 14);
  call->state.store(kCallDisconnected);
  CheckLines(m, d, true);
  EXPECT_EQ(m.CellText(0, kColStatus), "Running");
  EXPECT_FALSE(m.GetLineInfo(0).connected);
}

TEST_F(HostTest, FailedStartKeepsTheHostBusy) {
  HostCore core;
  EXPECT_EQ(core.Start(), -100);
  EXPECT_TRUE(core.InitFailed());
  EXPECT_TRUE(HostBusy());
  EXPECT_EQ(core.TickIntervalMs(), 1000);
  EXPECT_FALSE(core.CloseSystem());
  EXPECT_FALSE(core.Reload());
  const auto boxes = ui_.Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], "Halvorn System|\"HvTelRun.cfg\" File Open Error.");
  EXPECT_EQ(boxes[1], "Halvorn System|" + HV_GBK("初始化系统失败: 返回值=-100"));
  core.Tick();  // only the clock
  SetMessageBoxSink(nullptr);
  DestroyRunLog();
}

TEST_F(HostTest, OneInstancePerDirectory) {
  ASSERT_EQ(AcquireInstanceLock(), InstanceLock::kAcquired);
  EXPECT_EQ(AcquireInstanceLock(), InstanceLock::kHeld);
  // The guard is the directory itself: no file whose removal frees it.
  EXPECT_EQ(Files(), std::vector<std::string>{});
  EXPECT_FALSE(WaitInstanceEnded(dir_.string(), 100));
  std::string answer;
  EXPECT_EQ(SendControlCommand(dir_.string(), "show", &answer), -1);  // nobody listens
}

// A raw client of the control socket in the working directory.
class RawClient {
 public:
  RawClient() {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, kControlSocketName);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~RawClient() { Close(); }
  bool ok() const { return ok_; }
  bool Send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
  }
  // n bytes (fewer when the server closes first).
  std::string Read(size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    for (ssize_t r; got < n && (r = ::recv(fd_, out.data() + got, n - got, 0)) > 0;) got += size_t(r);
    out.resize(got);
    return out;
  }
  // Everything the server sends until it closes.
  std::string ReadAll() {
    std::string out;
    char buf[256];
    for (ssize_t n; (n = ::recv(fd_, buf, sizeof buf, 0)) > 0;) out.append(buf, size_t(n));
    return out;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

class ControlTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    WriteFile("HvTelRun.cfg", "VIR_LINES_NUM = 2\nLOAD_DELAY = 5\n");
    core_ = std::make_unique<HostCore>();
    ASSERT_EQ(core_->Start(), 0);
    ASSERT_TRUE(WaitFor([] { return !HostBusy(); }));
  }
  void TearDown() override {
    core_.reset();
    HostTest::TearDown();
  }
  std::string Ask(std::string_view bytes) {
    RawClient c;
    EXPECT_TRUE(c.ok());
    c.Send(bytes);
    return c.ReadAll();
  }
  std::unique_ptr<HostCore> core_;
};

TEST_F(ControlTest, RequestsAreCheckedBeforeTheyRun) {
  ControlServer control(*core_);
  ASSERT_TRUE(control.Listening());
  const std::string big(kControlLineMax, '1');
  struct Case {
    std::string request;
    std::string answer;
    std::string cell0;  // line 0's keys cell afterwards
  } cases[] = {
      {"keys 0 12#\n", "ok\n", "12#"},
      {"keys 0 *AD\r\n", "ok\n", "12#*AD"},
      {"keys 0 " + std::string("\xb0\xa1", 2) + " x\n", "ok\n", "12#*AD" + std::string("\xb0\xa1", 2) + " x"},
      {"keys 4294967296 9\n", "error: no such line\n", ""},  // not line 0 by truncation
      {"keys -1 9\n", "error: no such line\n", ""},
      {"keys 2 9\n", "error: no such line\n", ""},
      {"keys 0x0 9\n", "error: no such line\n", ""},
      {"keys 0\n", "error: usage: keys LINE KEYS\n", ""},
      {std::string("keys 0 1\0"
                   "2\n",
                   11),
       "error: byte 0x00 at offset 1 is not a key\n", ""},
      {"keys 0 1\t2\n", "error: byte 0x09 at offset 1 is not a key\n", ""},
      {"keys 0 \xb0\n", "error: byte 0xb0 at offset 0 is not a key\n", ""},
      {"keys 0 1\n2\n", "error: one request per connection\n", ""},
      {"keys 0 " + big + "\n", "error: request longer than 4096 bytes\n", ""},
      {"keys 0 " + big, "error: request longer than 4096 bytes\n", ""},
      {"bogus\n", "error: unknown command\n", ""},
      {"\n", "error: unknown command\n", ""},
  };
  std::string cell;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 40));
    EXPECT_EQ(Ask(c.request), c.answer);
    if (!c.cell0.empty()) cell = c.cell0;
    EXPECT_EQ(GetKeysCell(0), cell);
    EXPECT_EQ(GetKeysCell(1), "");
  }
  // The longest request that fits is taken whole.
  ClearKeysCell(0);
  const std::string fits(kControlLineMax - 7, '5');
  EXPECT_EQ(Ask("keys 0 " + fits + "\n"), "ok\n");
  EXPECT_EQ(GetKeysCell(0), fits);
}

TEST_F(ControlTest, IdleClientsDelayNoOtherAndAreDropped) {
  ControlServer control(*core_);
  ASSERT_TRUE(control.Listening());
  // Each of these would have held the server for 5 s: the client below
  // gives up after 5 s.
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 3; ++i) idle.push_back(std::make_unique<RawClient>());
  idle[0]->Send("keys 0");  // half a request
  ASSERT_TRUE(WaitFor([&] { return control.ClientCount() == 3; }));
  std::string answer;
  for (const char* keys : {"1", "2", "3"}) {
    ASSERT_EQ(SendControlCommand(dir_.string(), std::string("keys 1 ") + keys, &answer), 0);
    EXPECT_EQ(answer, "ok");
  }
  EXPECT_EQ(GetKeysCell(1), "123");  // each typed once
  // Silent clients are closed after their 5 s, with no answer.
  for (auto& c : idle) EXPECT_EQ(c->ReadAll(), "");
  EXPECT_EQ(GetKeysCell(0), "");
  EXPECT_TRUE(WaitFor([&] { return control.ClientCount() == 0; }));
}

// A table of commands of its own: a command that blocks the serving thread
// until released, one that counts its runs, and an echo session.
std::atomic<bool> g_release{false};
std::atomic<bool> g_blocking{false};
std::atomic<int> g_counted{0};

std::string Block(const ControlRequest&) {
  g_blocking.store(true);
  while (!g_release.load()) SleepMs(5);
  return "released";
}
std::string Count(const ControlRequest& r) {
  g_counted.fetch_add(1);
  return "counted " + std::string(r.args);
}
void Echo(const ControlRequest& r, int fd) {
  std::string hello = "echo " + std::string(r.args) + " from " + std::to_string(r.peerUid) + "\n";
  ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
  char buf[64];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) ::send(fd, buf, size_t(n), MSG_NOSIGNAL);
}
constexpr ControlEntry kTestCommands[] = {{"block", &Block}, {"count", &Count}, {"echo", nullptr, &Echo}};

TEST_F(ControlTest, TableCommandsAndSessionsAndNoRunForAClientThatLeft) {
  ControlCommands table;
  table.Register(kTestCommands);
  ControlServer control(*core_, kControlSocketName, table);
  ASSERT_TRUE(control.Listening());
  std::string answer;
  ASSERT_EQ(SendControlCommand(dir_.string(), "count a b", &answer), 0);
  EXPECT_EQ(answer, "counted a b");
  EXPECT_EQ(g_counted.load(), 1);
  ASSERT_EQ(SendControlCommand(dir_.string(), "keys 0 1", &answer), 0);
  EXPECT_EQ(answer, "error: unknown command");  // not in this table

  // A client that gives up before its request is read is told nothing, and
  // the request does not run.
  RawClient blocker;
  blocker.Send("block\n");
  ASSERT_TRUE(WaitFor([] { return g_blocking.load(); }));
  {
    RawClient leaver;
    leaver.Send("count\n");
  }
  g_release.store(true);
  EXPECT_EQ(blocker.ReadAll(), "released\n");
  ASSERT_EQ(SendControlCommand(dir_.string(), "count", &answer), 0);
  EXPECT_EQ(g_counted.load(), 2);

  // A session keeps its connection; closing the server ends it.
  RawClient session;
  session.Send("echo x\n");
  const std::string hello = "echo x from " + std::to_string(::geteuid()) + "\n";
  EXPECT_EQ(session.Read(hello.size()), hello);
  session.Send("ping\n");
  EXPECT_EQ(session.Read(5), "ping\n");
  EXPECT_EQ(control.ClientCount(), 1);
  control.Close();
  EXPECT_EQ(session.ReadAll(), "");
}

TEST_F(ControlTest, SocketIsOwnerOnlyAndOtherUsersAreRefused) {
  const mode_t old = ::umask(0);
  ControlServer control(*core_);
  ::umask(old);
  ASSERT_TRUE(control.Listening());
  struct stat st;
  ASSERT_EQ(::stat(kControlSocketName, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  if (::geteuid() != 0) GTEST_SKIP() << "the peer check needs another user: run as root to switch users";

  // Another user (who may enter the directory), first through the file's
  // mode, then (the mode widened) through the peer check.
  auto asNobody = [](bool expectRefusedByMode) {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
      RawClient c;
      if (expectRefusedByMode) ::_exit(c.ok() ? 11 : 0);
      if (!c.ok()) ::_exit(12);
      c.Send("keys 0 9\n");  // the server may have closed already
      ::_exit(c.ReadAll() == "error: permission denied\n" ? 0 : 13);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  ASSERT_EQ(::chmod(dir_.c_str(), 0711), 0);
  EXPECT_EQ(asNobody(true), 0);
  ASSERT_EQ(::chmod(kControlSocketName, 0666), 0);
  EXPECT_EQ(asNobody(false), 0);
  EXPECT_EQ(GetKeysCell(0), "");
  std::string answer;
  ASSERT_EQ(SendControlCommand(dir_.string(), "keys 0 7", &answer), 0);  // root and the owner still may
  EXPECT_EQ(answer, "ok");
}

TEST(ControlKeys, WhatCountsAsAKey) {
  struct Case {
    std::string keys;
    size_t bad;
  } cases[] = {
      {"0123456789*#ABCD", std::string::npos},
      {"abc xyz~!", std::string::npos},         // printable text, as the grid takes it
      {"\xb0\xa1\xd6\xd0", std::string::npos},  // GBK characters
      {"", std::string::npos},
      {"12\n3", 2},
      {std::string("1\0", 2), 1},
      {"\x7f", 0},
      {"1\xb0", 1},     // a lead byte without its trail
      {"\xb0\x0a", 1},  // a trail byte that is none
      {"\x80", 0},
      {"\xff", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(FindNonKey(c.keys), c.bad) << c.keys;
}

}  // namespace
}  // namespace hv
