// Real peers of the SIP line tests on 127.0.0.1: free ports, sipp as the far
// end (started and stopped by the test), and an RTP receiver that keeps the
// voice it is sent.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <atomic>
#include <chrono>
#include <random>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "lines/g711.h"

extern char** environ;

namespace hv::testing {

// A UDP port free on 127.0.0.1 at the time of asking (TCP too when both).
inline int FreePort(bool tcpToo = false) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int u = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(u, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);
    bool ok = true;
    if (tcpToo) {
      const int t = socket(AF_INET, SOCK_STREAM, 0);
      ok = bind(t, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      close(t);
    }
    close(u);
    if (ok) return port;
  }
  return 0;
}

// An even port with `count` free UDP ports after it (for an RTP range).
inline int FreePortRange(int count) {
  // Seeded per process: with an unseeded generator every test program tried
  // the same ports first, and two cases running side by side both found them
  // free and then fought over them (sipp: "Unable to bind audio RTP socket").
  static std::mt19937 pick(std::random_device{}() ^ unsigned(getpid()));
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int base = 20000 + 2 * int(pick() % 15000);
    bool ok = true;
    for (int p = base; p < base + count && ok; ++p) {
      const int u = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(uint16_t(p));
      ok = bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      close(u);
    }
    if (ok) return base;
  }
  return 0;
}

inline bool HaveProgram(const char* name) {
  const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// A child process (sipp) with its output in a file; killed if still running
// when destroyed.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::string& logFile) : log(logFile) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Child() {
    if (pid_ > 0 && !done_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Waits for the exit; the exit code, or -1 after ms without one (then killed).
  int Wait(int ms) {
    if (pid_ <= 0) return -1;
    if (done_) return code_;
    for (int waited = 0; waited <= ms; waited += 20) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        done_ = true;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return code_;
      }
      usleep(20 * 1000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    done_ = true;
    code_ = -1;
    return -1;
  }

  const std::string log;

 private:
  pid_t pid_ = -1;
  bool done_ = false;
  int code_ = -1;
};

// Receives RTP on a port and keeps the G.711 voice of payload types 0 and 8
// (in arrival order) as 16-bit samples.
class RtpReceiver {
 public:
  RtpReceiver() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    timeval tv{0, 100000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    thread_ = std::thread([this] { Run(); });
  }
  ~RtpReceiver() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  int Port() const { return port_; }
  std::vector<int16_t> Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return samples_;
  }
  int Packets() const { return packets_.load(); }

 private:
  void Run() {
    uint8_t buf[2048];
    while (!stop_) {
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 12) continue;
      const int pt = buf[1] & 0x7F;
      if (pt != 0 && pt != 8) continue;
      ++packets_;
      for (ssize_t i = 12; i < n; ++i) {
        samples_.push_back(pt == 8 ? ALawToLinear(buf[i]) : MuLawToLinear(buf[i]));
      }
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> packets_{0};
  std::vector<int16_t> samples_;
  std::thread thread_;
};

}  // namespace hv::testing
