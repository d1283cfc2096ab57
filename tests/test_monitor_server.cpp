// Remote monitor server: frame layout, the frame cap, start failures, the
// connection panel, and serving while writers change the display (TSan).
// The wire behaviour against an independent client is in monitor_wire_test.py.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/host_ui.h"
#include "base/runlog.h"
#include "base/status.h"
#include "base/text.h"
#include "host/monitor_server.h"
#include "support/temp_dir.h"

namespace hv {
namespace {

// A record in the order Parse reads it from the frame: line, column, font, background, then text.
struct Record {
  int line, column, font, background;
  std::string text;
  bool operator==(const Record&) const = default;
};

struct Parsed {
  uint32_t length = 0;
  int lines = 0;
  std::vector<Record> records;
  std::string status;
};

// Parses a whole frame; fails the test on a malformed one.
Parsed Parse(const std::string& f) {
  // Parse reads this layout: a 4-byte length of the rest, a 2-byte line count, then records. Each
  // record is a 2-byte line, three single bytes and zero-ended text. The records stop at one whose
  // line is -1, and the zero-ended status text follows and must end on the frame's last byte.
  Parsed p;
  // 12 bytes is the least a frame can have: the 6-byte header, the 5-byte end marker and the
  // status's terminating zero.
  EXPECT_GE(f.size(), 6u + 5u + 1u);
  std::memcpy(&p.length, f.data(), 4);
  EXPECT_EQ(p.length, f.size() - 4);
  int16_t lines;
  std::memcpy(&lines, f.data() + 4, 2);
  p.lines = lines;
  size_t at = 6;
  // Five bytes are needed for the head of another record.
  while (at + 5 <= f.size()) {
    int16_t line;
    std::memcpy(&line, f.data() + at, 2);
    Record r{line, uint8_t(f[at + 2]), uint8_t(f[at + 3]), uint8_t(f[at + 4]), {}};
    at += 5;
    // The end marker carries no text, so the loop stops before looking for a zero.
    if (line == -1) {
      EXPECT_EQ(r.column, 255);
      EXPECT_EQ(r.font, 0);
      EXPECT_EQ(r.background, 0);
      break;
    }
    size_t end = f.find('\0', at);
    EXPECT_NE(end, std::string::npos);
    r.text = f.substr(at, end - at);
    at = end + 1;
    p.records.push_back(r);
  }
  size_t end = f.find('\0', at);
  EXPECT_EQ(end, f.size() - 1);
  p.status = f.substr(at, end - at);
  return p;
}

TEST(MonitorFrame, LayoutIsLittleEndianWithCutTexts) {
  // Each line has 8 columns in the frame, as the loops below build them.
  TagMonitor mon(2);
  mon.SetLineText(0, 0, "0 : VIR0");
  // The frame cuts this 45-byte text to 40 bytes.
  mon.SetLineText(1, 5, std::string(45, 'a'));
  mon.SetLineText(1, 6, std::string("ab\0cd", 5));  // a text never runs past its zero byte
  mon.SetLineStatus(1, HV_GBK("堵塞"));
  mon.SetUserColor(1, 2, 9);
  // With descriptor -1 there is no socket, and BuildFrame is called directly.
  TagRemoteConn conn(2, -1, &mon, "127.0.0.1");
  std::string frame;
  conn.BuildFrame(frame, std::string_view("lines 2\0junk", 12));

  std::string want;
  // The line number is written as two bytes, low byte first, followed by the column, the two
  // colour bytes and the zero-ended text.
  auto rec = [&](int line, int col, int f, int b, const std::string& text) {
    want += char(line & 0xFF);
    want += char((line >> 8) & 0xFF);
    want += char(col);
    want += char(f);
    want += char(b);
    want += text;
    want += '\0';
  };
  for (int c = 0; c < 8; ++c) rec(0, c, 0, 15, c == 0 ? "0 : VIR0" : "");
  for (int c = 0; c < 5; ++c) rec(1, c, 14, 4, c == 2 ? HV_GBK("堵塞") : "");
  rec(1, 5, 2, 9, std::string(40, 'a'));
  rec(1, 6, 2, 9, "ab");
  rec(1, 7, 2, 9, "");
  // The end marker is line -1 (FF FF), column 255 and two zero colour bytes.
  want += std::string("\xFF\xFF\xFF\0\0", 5);
  want += std::string("lines 2\0", 8);
  // The length covers everything after its own 4 bytes: the 2-byte line count, the records and the
  // status.
  uint32_t len = uint32_t(want.size() + 2);
  std::string header(reinterpret_cast<const char*>(&len), 4);
  header += std::string("\x02\x00", 2);
  EXPECT_EQ(frame, header + want);

  // Nothing changed since: header, end marker and status only.
  conn.BuildFrame(frame, "s");
  // Length 9 = 2 bytes of line count + 5 bytes of end marker + "s" and its zero, 13 bytes in all.
  EXPECT_EQ(frame, std::string("\x09\0\0\0\x02\0\xFF\xFF\xFF\0\0s\0", 13));
}

TEST(MonitorFrame, LargeDisplayIsSentInCappedFramesExactlyOnce) {
  // Each of the 8000 cells gets a text longer than 40 bytes, so every record is 46 bytes (5 + 40 +
  // 1). That is 368000 bytes, so at about 25046 bytes a frame at least 15 frames carry records,
  // and a final empty frame follows.
  constexpr int kLines = 1000;
  TagMonitor mon(kLines);
  for (int l = 0; l < kLines; ++l)
    for (int c = 0; c < 8; ++c)
      mon.SetLineText(l, c, std::to_string(l) + "/" + std::to_string(c) + std::string(40, '.'));
  TagRemoteConn conn(kLines, -1, &mon, "x");
  std::map<std::pair<int, int>, int> seen;
  std::string frame;
  int frames = 0;
  for (;;) {
    conn.BuildFrame(frame, "");
    Parsed p = Parse(frame);
    ++frames;
    // The cap allows about 25000 bytes of records plus one more record (46), the end marker (5)
    // and the status zero (1).
    EXPECT_LT(frame.size(), 25000u + 46u + 5u + 1u);
    if (p.records.empty()) break;
    for (const Record& r : p.records) {
      EXPECT_EQ(r.text.size(), 40u);
      ++seen[{r.line, r.column}];
    }
    // A cell already sent that changes again is sent again.
    if (frames == 1) conn.MarkCell(0, 0, 1, 2);
  }
  EXPECT_EQ(seen.size(), size_t(kLines) * 8);
  for (const auto& [cell, count] : seen) EXPECT_EQ(count, cell == std::make_pair(0, 0) ? 2 : 1);
  EXPECT_GT(frames, 15);
}

// Records the message boxes shown, under mu.
class CaptureUi : public HostUi {
 public:
  void MessageBox(std::string_view title, std::string_view text) override {
    std::lock_guard lock(mu);
    boxes.emplace_back(std::string(title), std::string(text));
  }
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> boxes;
};

// Collects every connection-panel text the server reports. Last gives the newest, or an empty
// string if there is none.
struct PanelLog {
  std::mutex mu;
  std::vector<std::string> texts;
  RemoteCtrlOptions Options(bool english) {
    RemoteCtrlOptions o;
    o.english = english;
    o.bind_address = "127.0.0.1";
    o.conn_panel = [this](const std::string& t) {
      std::lock_guard lock(mu);
      texts.push_back(t);
    };
    return o;
  }
  std::string Last() {
    std::lock_guard lock(mu);
    return texts.empty() ? "" : texts.back();
  }
};

TEST(MonitorServer, NoLimitMeansNoPortAndNoPanel) {
  TagMonitor mon(2);
  PanelLog panel;
  {
    // The third argument is 0, so the server neither listens nor reports to the panel.
    TagRemoteCtrl server(2, 0, 0, &mon, panel.Options(true));
    EXPECT_FALSE(server.Listening());
    EXPECT_EQ(server.Port(), 0);
    mon.SetLineText(0, 0, "x");  // the hook is in place and harmless
    server.CellChanged(-1, 0, 0, 0);
    server.CellChanged(2, 0, 0, 0);
    server.CellChanged(0, 8, 0, 0);
  }
  // Once the server is destroyed, a write to the monitor must no longer reach it.
  mon.SetLineText(0, 0, "y");  // the hook is gone with the server
  // Not even a count of 0 is reported when the server never listened.
  EXPECT_TRUE(panel.texts.empty());
}

TEST(MonitorServer, BindFailureShowsTheErrorBoxAndRunsWithoutServer) {
  // A listening socket holds a loopback port, so the server's bind on that port fails.
  int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);

  CaptureUi ui;
  InstallHostUi(&ui);
  TagMonitor mon(1);
  PanelLog panel;
  {
    // The server does not listen, and its panel stays empty.
    TagRemoteCtrl server(1, port, 3, &mon, panel.Options(false));
    EXPECT_FALSE(server.Listening());
  }
  // The UI is removed before ui goes out of scope.
  InstallHostUi(nullptr);
  ::close(taken);
  ASSERT_EQ(ui.boxes.size(), 1u);
  // The error box is checked for exactly one entry, with this title and a text that names the
  // port.
  EXPECT_EQ(ui.boxes[0].first, "Server: bind()...");
  EXPECT_EQ(ui.boxes[0].second, "Error #98 occurred while bind socket! port=[" + std::to_string(port) + "]");
  EXPECT_TRUE(panel.texts.empty());
}

RemoteCtrlOptions Loopback() {
  RemoteCtrlOptions o;
  o.bind_address = "127.0.0.1";
  return o;
}

// A small blocking client.
class Client {
 public:
  // Each client needs an address of its own: a second one from the same
  // address replaces the first.
  explicit Client(int port, const char* source = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &local.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The 5 s receive timeout makes a stalled server show up as an empty Poll instead of a hang.
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { ::close(fd_); }
  bool ok() const { return ok_; }
  // Sends a request and returns the whole frame; empty on failure.
  std::string Poll() {
    // A request is 5 zero bytes. The answer starts with the 4-byte length of the rest of the
    // frame.
    if (::send(fd_, "\0\0\0\0\0", 5, MSG_NOSIGNAL) != 5) return {};
    std::string f;
    if (!Read(f, 4)) return {};
    uint32_t len;
    std::memcpy(&len, f.data(), 4);
    // The rest is appended after the length, so f is the whole frame as Parse expects it.
    if (!Read(f, len)) return {};
    return f;
  }
  // Reads one byte. End of stream or a failed read counts as closed.
  bool ClosedByServer() {
    char c;
    return ::recv(fd_, &c, 1, 0) <= 0;
  }

 private:
  // Appends exactly n bytes, looping over short reads. It gives false if the peer closes or the
  // read fails first.
  bool Read(std::string& out, size_t n) {
    size_t start = out.size();
    out.resize(start + n);
    size_t got = 0;
    while (got < n) {
      ssize_t r = ::recv(fd_, out.data() + start + got, n - got, 0);
      if (r <= 0) return false;
      got += size_t(r);
    }
    return true;
  }
  int fd_ = -1;
  bool ok_ = false;
};

TEST(MonitorServer, PanelFollowsTheConnectionCountInChinese) {
  TagMonitor mon(1);
  PanelLog panel;
  TagRemoteCtrl server(1, 0, 2, &mon, panel.Options(false));
  ASSERT_TRUE(server.Listening());
  // As soon as the server listens, the panel shows a count of 0.
  EXPECT_EQ(panel.Last(), MonConnPanelText(0, false));
  EXPECT_EQ(MonConnPanelText(0, false), HV_GBK("远程监控服务已经启动, 当前连接数: 0"));
  EXPECT_EQ(MonConnPanelText(7, true), "MonitorServer Running, Conn Num: 7");
  {
    Client c(server.Port());
    ASSERT_TRUE(c.ok());
    // Admission is only certain once a frame has come back, so the panel is checked after the
    // poll.
    EXPECT_FALSE(c.Poll().empty());  // served, so admitted
    EXPECT_EQ(panel.Last(), MonConnPanelText(1, false));
  }
  // The server sees the close on its own thread, so the test waits up to 5 s for the count to
  // drop.
  for (int i = 0; i < 500 && server.ConnectionCount() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(server.ConnectionCount(), 0);
  EXPECT_EQ(panel.Last(), MonConnPanelText(0, false));
}

TEST(MonitorServer, DestroyClosesClientsThatAreStillConnected) {
  TagMonitor mon(3);
  auto server = std::make_unique<TagRemoteCtrl>(3, 0, 2, &mon, Loopback());
  // a is served before the reset, and b only connects. Destroying the server must close both.
  Client a(server->Port(), "127.0.0.2"), b(server->Port(), "127.0.0.3");
  ASSERT_FALSE(a.Poll().empty());
  server.reset();
  EXPECT_TRUE(a.ClosedByServer());
  EXPECT_TRUE(b.ClosedByServer());
}

// Polls every 10 ms for up to about 10 s.
bool WaitCount(const TagRemoteCtrl& server, int n) {
  for (int i = 0; i < 1000 && server.ConnectionCount() != n; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return server.ConnectionCount() == n;
}

TEST(MonitorServer, AllowListAndIdleLimit) {
  TagMonitor mon(2);
  RemoteCtrlOptions o = Loopback();
  o.allow = Ipv4AllowList::Parse("127.0.0.2,127.0.0.8/29");
  o.idle_timeout_ms = 1000;
  TagRemoteCtrl server(2, 0, 4, &mon, o);
  ASSERT_TRUE(server.Listening());
  Client outside(server.Port(), "127.0.0.3");
  EXPECT_TRUE(outside.ClosedByServer());
  Client listed(server.Port(), "127.0.0.2"), inRange(server.Port(), "127.0.0.9");
  EXPECT_FALSE(listed.Poll().empty());
  EXPECT_FALSE(inRange.Poll().empty());
  // A client that never asks gives its slot up after the idle limit; those
  // that keep polling keep theirs.
  Client silent(server.Port(), "127.0.0.10");
  // Three clients are admitted: listed, inRange and silent.
  ASSERT_TRUE(WaitCount(server, 3));
  bool closed = false;
  std::thread waiter([&] { closed = silent.ClosedByServer(); });
  // 30 polls 50 ms apart take more than 1.5 s, past the 1 s idle limit, while listed keeps its
  // slot by polling.
  for (int i = 0; i < 30; ++i) {
    EXPECT_FALSE(listed.Poll().empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  waiter.join();
  EXPECT_TRUE(closed);
  EXPECT_FALSE(listed.Poll().empty());
  // inRange polled only once, so it idled for the same time and was dropped as well.
  EXPECT_TRUE(inRange.ClosedByServer());  // silent since its first frame
  EXPECT_TRUE(WaitCount(server, 1));
}

TEST(MonitorServer, ConnectStormLogsAFewLinesAndCountsTheRest) {
  testing::TempDir dir;
  SetRunLogLevel(1);
  CreateRunLog("msg_log.txt", 0, true, true);
  TagMonitor mon(1);
  {
    TagRemoteCtrl server(1, 0, 1, &mon, Loopback());
    // With a limit of 1 and a single source address, each cycle's client must be gone before the
    // next one connects.
    for (int i = 0; i < 30; ++i) {
      {
        Client c(server.Port(), "127.0.0.2");
        ASSERT_FALSE(c.Poll().empty());
      }
      ASSERT_TRUE(WaitCount(server, 0));  // the next one comes after the server saw it go
    }
  }
  DestroyRunLog();
  SetRunLogLevel(0);
  const std::string log = testing::ReadFile("msg_log.txt");
  auto count = [&](std::string_view what) {
    int n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  // 60 events, 20 written (a connect and its disconnect each time).
  EXPECT_EQ(count("Monitor Conneted: 127.0.0.2"), 10);
  EXPECT_EQ(count("Monitor Disconneted: 127.0.0.2"), 10);
  // The remoteAddr line appears as often as the logged connects.
  EXPECT_EQ(count("remoteAddr: '127.0.0.2:"), 10);
  EXPECT_EQ(count("[Monitor: 40 client connects and disconnects not logged]"), 1);
}

TEST(MonitorAllowList, EntriesAndRanges) {
  struct Case {
    const char* list;
    const char* address;
    bool allowed;
  } cases[] = {
      {"", "8.8.8.8", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"10.0.0.0/8,192.168.1.0/24", "10.200.3.4", true},
      {"10.0.0.0/8,192.168.1.0/24", "192.168.1.255", true},
      {"10.0.0.0/8,192.168.1.0/24", "192.168.2.1", false},
      {"10.1.2.3/8", "10.9.9.9", true},  // host bits are ignored
      {"0.0.0.0/0", "1.2.3.4", true},
      {"1.2.3.4/32", "1.2.3.4", true},
      {"1.2.3.4/33", "1.2.3.4", false},  // a bad entry allows nothing
      {"host,127.0.0.1", "127.0.0.1", true},
      {"host", "127.0.0.1", false},  // only bad entries: nobody
      {",,", "127.0.0.1", true},     // no entry at all
      {"1.2.3.4/", "1.2.3.4", false},
      {"1.2.3.4/x", "1.2.3.4", false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> bad;
    const Ipv4AllowList list = Ipv4AllowList::Parse(c.list, &bad);
    EXPECT_EQ(list.Allows(std::string_view(c.address)), c.allowed) << c.list << " " << c.address;
  }
  std::vector<std::string> bad;
  Ipv4AllowList::Parse("1.2.3.4,x,5.6.7.8/40,9.9.9.9/0", &bad);
  EXPECT_EQ(bad, (std::vector<std::string>{"x", "5.6.7.8/40"}));
}

// Clients poll while line threads write: every frame is well formed, and the
// last frames carry the final texts.
TEST(MonitorServer, ServesWhileWritersChangeTheDisplay) {
  // Each writer keeps to its own column (5, 6 or 7), so the final "done" in each cell is not
  // overwritten by another writer.
  constexpr int kLines = 40;
  TagMonitor mon(kLines);
  mon.SetDispSente(1);
  TagRemoteCtrl server(kLines, 0, 3, &mon, Loopback());
  ASSERT_TRUE(server.Listening());
  std::atomic<bool> writing{true};
  std::vector<std::thread> writers;
  std::vector<std::string> statements = {"a()", "b()", "c()"};
  for (int w = 0; w < 3; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 3000; ++i) {
        // Stepping i runs each writer over all 40 lines in turn.
        int line = (w * 7 + i) % kLines;
        mon.SetLineText(line, 5 + w, "w" + std::to_string(w) + " " + std::to_string(i));
        mon.SetLineStatus(line, i % 2 ? HV_GBK("运行") : HV_GBK("堵塞"));
        mon.SetRunInfo(line, &statements[size_t(i % 3)]);
        server.SetStatusText("tick " + std::to_string(i));
      }
      for (int line = 0; line < kLines; ++line) mon.SetLineText(line, 5 + w, "done");
    });
  }
  // writing is read before the poll. A frame with no records that was asked for after the writers
  // finished shows that every change has been sent. Stopping at an earlier empty frame could miss
  // later writes.
  auto poll_until_quiet = [&](Client& c, std::vector<std::vector<std::string>>& view) {
    for (;;) {
      const bool finished = !writing;
      std::string f = c.Poll();
      if (f.empty()) {
        ADD_FAILURE() << "no frame";
        return;
      }
      Parsed p = Parse(f);
      EXPECT_EQ(p.lines, kLines);
      // Each record overwrites its cell, so the view ends with the newest text sent for each cell.
      for (const Record& r : p.records) view[size_t(r.line)][size_t(r.column)] = r.text;
      if (p.records.empty() && finished) return;
    }
  };
  std::vector<std::thread> readers;
  std::vector<std::vector<std::vector<std::string>>> views(
      2, std::vector<std::vector<std::string>>(kLines, std::vector<std::string>(8)));
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&, r] {
      // Each reader connects from its own address, because a second client from the same address
      // would replace the first.
      Client c(server.Port(), r ? "127.0.0.2" : "127.0.0.3");
      ASSERT_TRUE(c.ok());
      poll_until_quiet(c, views[size_t(r)]);
    });
  }
  for (auto& t : writers) t.join();
  writing = false;
  for (auto& t : readers) t.join();
  // Both readers must end with "done" in columns 5 to 7 of every line.
  for (const auto& view : views)
    for (int line = 0; line < kLines; ++line)
      for (int c = 5; c < 8; ++c) EXPECT_EQ(view[size_t(line)][size_t(c)], "done") << line << "/" << c;
}

}  // namespace
}  // namespace hv
