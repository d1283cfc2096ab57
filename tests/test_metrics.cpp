// Metrics: the registry and its text format, the /metrics listener over real
// sockets, the call figures a line keeps from its state changes, the RTP
// figures of the media thread, and the state a line is counted in.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/metrics.h"
#include "base/status.h"
#include "host/host_metrics.h"
#include "host/metrics_server.h"
#include "line_test_support.h"
#include "lines/hvcall.h"
#include "lines/line_metrics.h"
#include "lines/sip/rtp_engine.h"
#include "lines/sip/rtp_packet.h"
#include "sip_peer.h"

namespace hv {
namespace {

// ---------------------------------------------------------------- registry

TEST(MetricRegistry, WritesEachFamilyOnceSortedAndEscaped) {
  // Render sorts families by name (a_, b_, c_) and the series inside a family by label text, so
  // A_EX, SIP and VIR come out in that order whatever order they were registered in.
  MetricRegistry r;
  r.Counter("b_calls_total", "Calls.", {{"type", "VIR"}}).Add(3);
  r.Counter("b_calls_total", "Calls.", {{"type", "A_EX"}}).Inc();
  r.Gauge("a_jitter_seconds", "Jitter\\of a \"line\"\nnow.").Set(0.25);
  r.Gauge("c_odd", "Odd label.", {{"path", "C:\\x \"y\"\nz"}}).Set(-2);
  // The collector runs on every Render, and its id is the handle for removing it. Its families
  // appear only while it is registered.
  const int id = r.AddCollector([](MetricWriter& out) {
    // b_lines has no registered family, so the collector's own name, help and kind make a family
    // of their own.
    out.Gauge("b_lines", "Lines.", {{"state", "idle"}}, 4);
    // A collector's sample of a registered family joins it.
    out.Counter("b_calls_total", "ignored help", {{"type", "SIP"}}, 1);
  });
  // The SIP sample is written under the registered help "Calls.", not the collector's help text.
  EXPECT_EQ(r.Render(),
            "# HELP a_jitter_seconds Jitter\\\\of a \"line\"\\nnow.\n"
            "# TYPE a_jitter_seconds gauge\n"
            "a_jitter_seconds 0.25\n"
            "# HELP b_calls_total Calls.\n"
            "# TYPE b_calls_total counter\n"
            "b_calls_total{type=\"A_EX\"} 1\n"
            "b_calls_total{type=\"SIP\"} 1\n"
            "b_calls_total{type=\"VIR\"} 3\n"
            "# HELP b_lines Lines.\n"
            "# TYPE b_lines gauge\n"
            "b_lines{state=\"idle\"} 4\n"
            "# HELP c_odd Odd label.\n"
            "# TYPE c_odd gauge\n"
            "c_odd{path=\"C:\\\\x \\\"y\\\"\\nz\"} -2\n");
  // Collectors are called afresh for each render, so once this one is removed its b_lines family
  // drops out of the next text.
  r.RemoveCollector(id);
  EXPECT_EQ(r.Render().find("b_lines"), std::string::npos);
}

TEST(MetricRegistry, SeriesStayPutAndCountersNeverGoDown) {
  MetricRegistry r;
  // The same name and labels give back the same object, so a caller can keep the reference instead
  // of looking the series up again.
  MetricCounter& c = r.Counter("x_total", "X.", {{"k", "1"}});
  EXPECT_EQ(&r.Counter("x_total", "X.", {{"k", "1"}}), &c);
  EXPECT_NE(&r.Counter("x_total", "X.", {{"k", "2"}}), &c);
  // A counter drops negative and NaN additions: after the -1 and the NaN it still holds 2.5.
  c.Add(2.5);
  c.Add(-1);
  c.Add(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(c.Value(), 2.5);
  MetricGauge& g = r.Gauge("y", "Y.");
  // A gauge takes both signs: 3 then -5 leaves -2.
  g.Add(3);
  g.Add(-5);
  EXPECT_EQ(g.Value(), -2);
}

TEST(MetricRegistry, FaultyRegistrationsAreNeverWritten) {
  MetricRegistry r;
  // The first registration fixes the family's kind (counter) and its label names (type). The later
  // clashing ones below still hand back a usable object that Add accepts.
  r.Counter("calls_total", "Calls.", {{"type", "VIR"}}).Inc();
  // Another kind, other label names, a bad metric or label name: each gets
  // a series of its own that no render shows.
  r.Gauge("calls_total", "Calls.", {{"type", "VIR"}}).Set(7);
  // The label name "line" differs from the family's "type".
  r.Counter("calls_total", "Calls.", {{"line", "1"}}).Add(7);
  // Here the label set is empty, which also differs from the family's.
  r.Counter("calls_total", "Calls.").Add(7);
  // The metric name starts with a digit.
  r.Counter("1calls", "Bad.").Add(7);
  // The metric name holds a hyphen.
  r.Counter("bad-name", "Bad.").Add(7);
  // The label name holds a space.
  r.Counter("ok_total", "Ok.", {{"bad label", "x"}}).Add(7);
  r.AddCollector([](MetricWriter& out) {
    out.Counter("calls_total", "", {{"type", "SIP"}}, 1);  // the right kind: joins
    out.Gauge("calls_total", "", {{"type", "H323"}}, 7);   // the wrong kind: dropped
    // A name with a space is dropped even from a collector.
    out.Gauge("bad name", "", {}, 7);
  });
  // Only the first counter and the collector's counter of the right kind remain. The registered
  // help is kept over the collector's empty one.
  EXPECT_EQ(r.Render(),
            "# HELP calls_total Calls.\n"
            "# TYPE calls_total counter\n"
            "calls_total{type=\"SIP\"} 1\n"
            "calls_total{type=\"VIR\"} 1\n");
}

// Four threads look series up and count while a fifth thread renders in a loop. The EXPECT_NE only
// consumes each render.
TEST(MetricRegistry, ThreadsCountAndRegisterWhileScrapesRun) {
  MetricRegistry r;
  std::atomic<bool> done{false};
  std::thread scraper([&] {
    while (!done.load()) EXPECT_NE(r.Render(), "x");
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&r, t] {
      // Every thread looks up the same unlabelled series and so counts into one counter.
      MetricCounter& shared = r.Counter("shared_total", "Shared.");
      for (int i = 0; i < 5000; ++i) {
        shared.Inc();
        // i % 100 == 0 holds 50 times for i in 0..4999 (0, 100, …, 4900), so each thread's own
        // gauge must end at 50.
        if (i % 100 == 0) r.Gauge("own", "Own.", {{"thread", std::to_string(t)}}).Add(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  done.store(true);
  scraper.join();
  // 4 threads × 5000 increments make 20000, which shows that no increment was lost to the races.
  EXPECT_EQ(r.Counter("shared_total", "Shared.").Value(), 20000);
  for (int t = 0; t < 4; ++t) EXPECT_EQ(r.Gauge("own", "Own.", {{"thread", std::to_string(t)}}).Value(), 50);
}

// Values are written in the shortest form that reads back exactly: 0.1 rather than its long
// decimal expansion, whole numbers without a point, large ones in exponent form, and the
// infinities and NaN as +Inf, -Inf and NaN.
TEST(MetricRegistry, ValuesAreWrittenShortestAndExact) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0, "0"},
      {42, "42"},
      {0.1, "0.1"},
      {1234567890123.0, "1234567890123"},
      {1e300, "1e+300"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const Case& c : cases) {
    // A fresh registry for each case keeps the render down to this one gauge.
    MetricRegistry r;
    r.Gauge("v", "V.").Set(c.value);
    EXPECT_EQ(r.Render(), std::string("# HELP v V.\n# TYPE v gauge\nv ") + c.text + "\n") << c.text;
  }
}

// ---------------------------------------------------------------- listener

// Connects to 127.0.0.1:port; -1 on failure.
int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On failure the socket is closed here, so the caller only ever holds a connected descriptor.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  // A 10 s receive timeout bounds the read loops, so a server that never closes ends the exchange
  // instead of hanging the test.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Sends a request and reads the answer up to the server's close.
std::string Exchange(int port, const std::string& request) {
  const int fd = Connect(port);
  // This text has no blank line, so the caller's head assertion fails and prints it.
  if (fd < 0) return "no connection";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[4096];
  // Reads until recv returns 0 at the server's close, or fails. The server closes after each
  // answer, so this is the whole response.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, size_t(n));
  ::close(fd);
  return answer;
}

TEST(MetricsServer, AnswersMetricsAndRefusesTheRest) {
  // Port 0 lets the system choose a free port, and Port() then gives the one bound. The body "up
  // 1\n" is 5 bytes, which is the Content-Length checked below.
  MetricsServer server("127.0.0.1", 0, [] { return std::string("up 1\n"); });
  ASSERT_TRUE(server.Listening()) << server.Error();
  ASSERT_GT(server.Port(), 0);
  struct Case {
    std::string request;
    std::string statusLine;
    std::string body;  // the whole body expected
  };
  const Case cases[] = {
      {"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK", "up 1\n"},
      {"GET /metrics?name[]=up HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK", "up 1\n"},
      {"HEAD /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", ""},
      {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "the metrics are at /metrics\n"},
      {"POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", "only GET and HEAD\n"},
      {"hello\r\n\r\n", "HTTP/1.1 400 Bad Request", "bad request\n"},
      {"GET /metrics HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large", "request head too large\n"},
  };
  for (const Case& c : cases) {
    const std::string answer = Exchange(server.Port(), c.request);
    // The head ends at the first blank line, and everything after it is the body.
    const size_t headEnd = answer.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos) << c.request.substr(0, 40) << ": " << answer;
    const std::string head = answer.substr(0, headEnd);
    EXPECT_EQ(head.substr(0, head.find("\r\n")), c.statusLine) << c.request.substr(0, 40);
    EXPECT_EQ(answer.substr(headEnd + 4), c.body) << c.request.substr(0, 40);
    // Every answer, the refusals included, closes the connection.
    EXPECT_NE(head.find("Connection: close"), std::string::npos);
    if (c.statusLine.find("200") != std::string::npos) {
      EXPECT_NE(head.find("Content-Type: text/plain; version=0.0.4; charset=utf-8"), std::string::npos);
      EXPECT_NE(head.find("Content-Length: 5"), std::string::npos);  // HEAD too
    }
  }
}

// The silent connection is opened and never written to. The server must go on serving others
// beside it.
TEST(MetricsServer, ASilentClientDoesNotHoldUpTheNext) {
  MetricsServer server("127.0.0.1", 0, [] { return std::string("up 1\n"); });
  ASSERT_TRUE(server.Listening());
  const int silent = Connect(server.Port());
  ASSERT_GE(silent, 0);
  // A request that comes in pieces is answered once its head is whole.
  const int slow = Connect(server.Port());
  ASSERT_GE(slow, 0);
  ::send(slow, "GET /met", 8, MSG_NOSIGNAL);
  EXPECT_NE(Exchange(server.Port(), "GET /metrics HTTP/1.1\r\n\r\n").find("up 1"), std::string::npos);
  ::send(slow, "rics HTTP/1.1\r\n\r\n", 17, MSG_NOSIGNAL);
  std::string answer;
  char buf[512];
  for (ssize_t n; (n = ::recv(slow, buf, sizeof buf, 0)) > 0;) answer.append(buf, size_t(n));
  EXPECT_NE(answer.find("up 1"), std::string::npos);
  ::close(slow);
  ::close(silent);
}

TEST(MetricsServer, APortInUseOrABadAddressIsReported) {
  // The first server takes a free port. Asking for the same port again must fail without throwing:
  // Listening is false, Port is 0 and Error holds text.
  MetricsServer first("127.0.0.1", 0, [] { return std::string(); });
  ASSERT_TRUE(first.Listening());
  MetricsServer second("127.0.0.1", first.Port(), [] { return std::string(); });
  EXPECT_FALSE(second.Listening());
  EXPECT_EQ(second.Port(), 0);
  EXPECT_NE(second.Error(), "");
  // "localhost:1" is not a dotted IPv4 address.
  MetricsServer bad("localhost:1", 0, [] { return std::string(); });
  EXPECT_FALSE(bad.Listening());
  EXPECT_NE(bad.Error().find("no IPv4 address"), std::string::npos);
}

// ---------------------------------------------------------------- call figures

struct CallCounts {
  double answered, placed, failed, talk;
};
// The per-type figures are shared by the whole process, so the test takes a snapshot before and
// compares differences.
CallCounts CountsOf(int type) {
  const CallMetrics& m = CallMetricsOf(uint8_t(type));
  return {m.answered.Value(), m.placed.Value(), m.failed.Value(), m.talkSeconds.Value()};
}

TEST(CallMetrics, AnsweredPlacedFailedAndTalkTimeFollowTheCalls) {
  // With a manual clock starting at 0, talk time follows only clock.Advance: 2.5 + 1.0 + 0.5 = 4.0
  // s.
  ManualClock clock(0);
  ScopedClock use(clock);
  TagHvCall call;  // the defaults of a line: calls connect at once
  call.lineType = kLineH323;
  const CallCounts before = CountsOf(kLineH323);

  // An inbound call of 2.5 s; a second store of "connected" is no new call.
  call.NoteInboundWait();
  // With the line defaults the call connects at once, so the store of kCallConnected on the next
  // line repeats a state already reached.
  call.WaitRing(1);
  call.state.store(kCallConnected);
  clock.Advance(2500);
  call.Hangup();
  // An outbound call that connects: placed, not answered; it lasts until the
  // script starts again.
  call.state.store(kCallNone);
  call.NoteOutboundStart();
  call.OutCall("100");
  clock.Advance(1000);
  // Setting the state back to kCallNone ends the outbound call, and its 1 s counts as talk time.
  call.state.store(kCallNone);
  // An outbound call that fails, asked about twice: one failure.
  call.NoteOutboundStart();
  call.NoteOutboundFailure();
  call.NoteOutboundFailure();
  // A dial the script left unchecked, then an inbound call: answered.
  call.NoteOutboundStart();
  call.NoteInboundWait();
  call.IsRings(1);
  call.Answer(1);
  call.state.store(kCallConnected);
  clock.Advance(500);
  call.Hangup();

  const CallCounts after = CountsOf(kLineH323);
  // Both inbound calls count as answered. The outbound call that connected counts only as placed.
  EXPECT_EQ(after.answered - before.answered, 2);
  EXPECT_EQ(after.placed - before.placed, 3);
  EXPECT_EQ(after.failed - before.failed, 1);
  EXPECT_DOUBLE_EQ(after.talk - before.talk, 4.0);
}

// ---------------------------------------------------------------- RTP

// A caller on 127.0.0.1 that sends voice packets to a session of a real
// media thread: packets in and out, the gap of a lost packet at playout, and
// the jitter of packets that arrive at once although 20 ms apart in time.
TEST(RtpMetrics, PacketsLossesAndJitterOfACall) {
  // FreePortRange(8) gives the first of 8 free ports, and the engine uses that port up to ports +
  // 7.
  const int ports = testing::FreePortRange(8);
  ASSERT_GT(ports, 0);
  RtpEngine engine("127.0.0.1", ports, ports + 7);
  ASSERT_TRUE(engine.Start());
  std::shared_ptr<RtpSession> s = engine.Open();
  ASSERT_TRUE(s);
  const int caller = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(caller, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The caller binds to loopback with port 0. getsockname reads back the chosen port so the
  // session can send to it.
  getsockname(caller, reinterpret_cast<sockaddr*>(&a), &len);
  RtpPeer peer;
  peer.addr = a;
  peer.payloadType = kPayloadPcma;
  engine.SetPeer(*s, peer);
  // The gauge is set to 0.5 as if a previous call had left it there. Attaching it to a session
  // must reset it to 0.
  MetricGauge& gauge = RtpJitterMetric(9999);
  gauge.Set(0.5);  // the previous call's
  engine.SetJitterGauge(*s, &gauge);
  EXPECT_EQ(gauge.Value(), 0) << "a new call starts from 0";

  MetricCounter& in = RtpPacketsMetric("in");
  MetricCounter& out = RtpPacketsMetric("out");
  MetricCounter& lost = RtpPacketsLostMetric();
  // The packet counters are process-wide, so only their growth from these starting values is
  // checked.
  const double in0 = in.Value(), out0 = out.Value(), lost0 = lost.Value();
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(uint16_t(s->LocalPort()));
  const std::vector<uint8_t> voice(kFrameSamples, 0xd5);
  std::array<uint8_t, kRtpHeaderSize + kFrameSamples> packet;
  int sent = 0;
  for (uint16_t seq = 0; seq < 20; ++seq) {
    if (seq == 10) continue;  // lost on the way
    // Each sent packet carries kFrameSamples bytes of voice and a sequence number one above the
    // last. The fifth argument grows by kFrameSamples per packet.
    const size_t n = BuildRtp(packet, kPayloadPcma, false, seq, 1000u + seq * kFrameSamples, 7, voice);
    ASSERT_EQ(sendto(caller, packet.data(), n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), ssize_t(n));
    ++sent;
  }
  // The wait ends once all 19 packets are counted in and exactly one loss is counted, the gap at
  // sequence 10.
  EXPECT_TRUE(testing::WaitFor([&] { return in.Value() - in0 == sent && lost.Value() - lost0 == 1; }, 20000))
      << "in " << in.Value() - in0 << ", lost " << lost.Value() - lost0;
  // 19 packets at once, each 160 units later in time: the estimate climbs
  // towards 20 ms (160 * (1 - (15/16)^18) units, about 13.7 ms).
  EXPECT_GT(s->JitterSeconds(), 0.010);
  EXPECT_LT(s->JitterSeconds(), 0.030);
  // The gauge holds exactly the session's own estimate.
  EXPECT_EQ(gauge.Value(), s->JitterSeconds());
  // The session sends by itself, so the test only waits until at least three packets have gone
  // out.
  EXPECT_TRUE(testing::WaitFor([&] { return s->PacketsSent() >= 3; }, 20000)) << "the session sends every 20 ms";
  engine.Close(s);
  // After Close the session sends nothing more, so the out counter's growth equals the session's
  // own count.
  EXPECT_EQ(out.Value() - out0, double(s->PacketsSent()));
  EXPECT_GT(gauge.Value(), 0) << "the gauge keeps the last call's figure";
  close(caller);
}

// ---------------------------------------------------------------- line states

TEST(LineStates, RecordCallAndCompileResultGiveTheState) {
  // LineStateIndex picks an index into kLineStateNames from the record state, the compile result,
  // the call state and the blocked count.
  struct Case {
    int recordState;
    bool compileFailed;
    int callState;
    int blocked;
    std::string expected;
  };
  // Any record state other than running names the state directly, and a compile failure turns
  // loading into failed. A running line is idle unless connected, and connected becomes blocked
  // when blocked is nonzero. A ringing call still counts as idle.
  const Case cases[] = {
      {kLineFailed, false, kCallNone, 0, "failed"},
      {kLineUnset, false, kCallNone, 0, "unset"},
      {kLineLoading, false, kCallNone, 0, "loading"},
      {kLineLoading, true, kCallNone, 0, "failed"},  // "加载不成功" keeps the record loading
      {kLineRunning, false, kCallNone, 0, "idle"},
      {kLineRunning, false, kCallRinging, 0, "idle"},
      {kLineRunning, false, kCallConnected, 0, "connected"},
      {kLineRunning, false, kCallConnected, 1, "blocked"},
      {kLineEnded, false, kCallConnected, 0, "ended"},
  };
  for (const Case& c : cases) {
    LineInfo info;
    info.state = c.recordState;
    EXPECT_EQ(kLineStateNames[LineStateIndex(info, c.compileFailed, c.callState, c.blocked)], c.expected)
        << c.recordState << " " << c.callState;
  }
}

}  // namespace
}  // namespace hv
