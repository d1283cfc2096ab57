// The network built-ins as scripts use them, on loopback:
//   - Http GET round trips per second against a small local HTTP server
//     (one epoll thread answering every request with a fixed response);
//   - TCP echo: lines whose scripts echo with TcpRead and TcpWrite on
//     blocking sockets, each driven by a client thread of the benchmark that
//     sends 1 KiB and waits for it to come back.
// Both with 1 line and with 50 lines at once; the figures are totals over
// the lines (items: round trips; bytes: echoed both ways).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/script_runner.h"
#include "script/source_cache.h"
#include "support/net_ports.h"
#include "support/temp_dir.h"

namespace {

using namespace hv;
using Clock = std::chrono::steady_clock;

// An HTTP server that answers every request (read up to its blank line)
// with the same small response and closes.
class TinyHttpServer {
 public:
  static constexpr char kResponse[] =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 20\r\nConnection: close\r\n\r\n"
      "balance=12.50;id=100";

  TinyHttpServer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 512);
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TinyHttpServer() {
    const uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
    thread_.join();
    ::close(listen_);
    ::close(stop_);
  }
  int port() const { return port_; }

 private:
  void Serve() {
    const int ep = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listen_;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, listen_, &ev);
    ev.data.fd = stop_;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, stop_, &ev);
    std::map<int, std::string> pending;
    epoll_event events[64];
    for (;;) {
      const int n = ::epoll_wait(ep, events, 64, -1);
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == stop_) {
          for (auto& [c, buf] : pending) ::close(c);
          ::close(ep);
          return;
        }
        if (fd == listen_) {
          for (int c; (c = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
            epoll_event cev{};
            cev.events = EPOLLIN;
            cev.data.fd = c;
            ::epoll_ctl(ep, EPOLL_CTL_ADD, c, &cev);
            pending[c];
          }
          continue;
        }
        char buf[4096];
        const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
        std::string& req = pending[fd];
        if (got > 0) req.append(buf, size_t(got));
        if (got <= 0 || req.find("\r\n\r\n") != std::string::npos) {
          if (got > 0) (void)!::send(fd, kResponse, sizeof kResponse - 1, MSG_NOSIGNAL);
          ::close(fd);
          pending.erase(fd);
        }
      }
    }
  }

  int listen_ = -1;
  int stop_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// `lines` script lines, each running its own text to its end; the time from
// the start of all until the end of the last.
class Lines {
 public:
  Lines(int lines, const std::vector<std::string>& texts) {
    TheScriptCache().ClearCache();  // the file names come back with new texts
    for (int i = 0; i < lines; ++i) {
      const std::string file = "net_bench_" + std::to_string(i) + ".hvs";
      testing::WriteFile(file, texts[size_t(i)]);
      runners_.push_back(std::make_unique<ScriptRunner>(i));
      if (runners_.back()->Compile(file) != 0) failed_ = true;
    }
  }
  bool failed() const { return failed_; }
  void Start() {
    for (auto& r : runners_) threads_.emplace_back([&r, this] { results_ += r->Run() == 0 ? 0 : 1; });
  }
  // Lines whose run did not return 0.
  int Join() {
    for (auto& t : threads_) t.join();
    threads_.clear();
    return results_.load();
  }

 private:
  std::vector<std::unique_ptr<ScriptRunner>> runners_;
  std::vector<std::thread> threads_;
  std::atomic<int> results_{0};
  bool failed_ = false;
};

// Http GET from `lines` lines at once, each making `calls` requests.
void BM_HttpGet(benchmark::State& st) {
  const int lines = int(st.range(0));
  const int calls = lines == 1 ? 2000 : 200;
  testing::TempDir dir;
  TinyHttpServer server;
  const std::string text = "body = \"\";\nhead = \"\";\ni = 0;\nwhile (i < " + std::to_string(calls) +
                           ")\n{\n  r = Http(\"GET\", \"http://127.0.0.1:" + std::to_string(server.port()) +
                           "/balance?id=100\", \"\", \"\", body, head);\n  if (r != 20)\n    return(1);\n  i++;\n}\n"
                           "return(0);\n";
  for (auto _ : st) {
    Lines group(lines, std::vector<std::string>(size_t(lines), text));
    if (group.failed()) {
      st.SkipWithError("the script did not compile");
      return;
    }
    const auto start = Clock::now();
    group.Start();
    const int failed = group.Join();
    st.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (failed) st.SkipWithError("a request failed");
  }
  st.SetItemsProcessed(st.iterations() * lines * calls);
  st.counters["per_line"] = benchmark::Counter(double(calls), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_HttpGet)->Arg(1)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond);

// The echo script of one line: its sockets block, so TcpRead waits for data.
// It looks for its client until it is there (or gives up after a while).
std::string EchoScript(int port) {
  return "ls = 0;\nr = TcpServer(" + std::to_string(port) +
         ", 5, ls);\nif (r < 0)\n  return(1);\nc = -1;\npeer = \"\";\ntries = 0;\nwhile (c < 0)\n{\n  TcpAccept(ls, c, "
         "peer);\n"
         "  tries++;\n  if (tries > 5000000)\n    return(1);\n}\nbuf = \"\";\ngot = 0;\n"
         "sent = 0;\nn = TcpRead(c, buf, got);\nwhile (n > 0)\n{\n  TcpWrite(c, buf, got, sent);\n  buf = \"\";\n"
         "  n = TcpRead(c, buf, got);\n}\nTcpCloseAll();\nreturn(0);\n";
}

int ConnectTo(int port) {
  for (int i = 0; i < 1000; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return fd;
    }
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

// 1 KiB round trips through `lines` echo lines at once.
void BM_TcpEcho(benchmark::State& st) {
  const int lines = int(st.range(0));
  const int rounds = lines == 1 ? 5000 : 500;
  constexpr size_t kMessage = 1024;
  testing::TempDir dir;
  for (auto _ : st) {
    const std::vector<int> ports = testing::FreePorts(lines);
    std::vector<std::string> texts;
    for (int port : ports) texts.push_back(EchoScript(port));
    Lines group(lines, texts);
    if (group.failed()) {
      st.SkipWithError("the script did not compile");
      return;
    }
    group.Start();
    std::vector<int> clients;
    for (int port : ports) clients.push_back(ConnectTo(port));
    std::atomic<int> failures{0};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int fd : clients) {
      threads.emplace_back([fd, rounds, &failures] {
        const std::string message(kMessage, 'm');
        char buf[kMessage];
        for (int r = 0; r < rounds; ++r) {
          if (::send(fd, message.data(), message.size(), MSG_NOSIGNAL) != ssize_t(kMessage)) {
            ++failures;
            return;
          }
          size_t have = 0;
          while (have < kMessage) {
            const ssize_t got = ::recv(fd, buf, kMessage - have, 0);
            if (got <= 0) {
              ++failures;
              return;
            }
            have += size_t(got);
          }
        }
      });
    }
    for (auto& t : threads) t.join();
    st.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    for (int fd : clients) ::close(fd);  // each line's TcpRead sees the close and its script ends
    const int failed = group.Join();
    if (failures.load() || failed) st.SkipWithError("an echo failed");
  }
  st.SetItemsProcessed(st.iterations() * lines * rounds);
  st.SetBytesProcessed(st.iterations() * lines * rounds * int64_t(kMessage) * 2);
}
BENCHMARK(BM_TcpEcho)->Arg(1)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
