// Runs the monitor server on a free loopback port for the wire tests, and
// changes the display on commands read from stdin (one per line, answered
// on stdout). Texts are taken as raw bytes.
//   monitor_driver [--lines N] [--max N] [--english] [--send-timeout MS]
// prints "port N", then answers each command:
//   text L C TEXT | status L TEXT | color L F B | run L TEXT | sente N |
//   stat TEXT | fill | conns | panel | quit
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "base/status.h"
#include "host/monitor_server.h"

namespace {

// The rest of the line after `n` space-separated words.
std::string Rest(const std::string& line, int n) {
  size_t at = 0;
  for (int i = 0; i < n; ++i) {
    at = line.find(' ', at);
    if (at == std::string::npos) return {};
    ++at;
  }
  return line.substr(at);
}

}  // namespace

int main(int argc, char** argv) {
  int lines = 4, max_conn = 2;
  hv::RemoteCtrlOptions opts;
  opts.bind_address = "127.0.0.1";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--lines" && i + 1 < argc)
      lines = std::atoi(argv[++i]);
    else if (a == "--max" && i + 1 < argc)
      max_conn = std::atoi(argv[++i]);
    else if (a == "--english")
      opts.english = true;
    else if (a == "--send-timeout" && i + 1 < argc)
      opts.send_timeout_ms = std::atoi(argv[++i]);
  }
  std::mutex panel_mu;
  std::string panel;
  opts.conn_panel = [&](const std::string& text) {
    std::lock_guard lock(panel_mu);
    panel = text;
  };

  hv::TagMonitor mon(lines);
  auto server = std::make_unique<hv::TagRemoteCtrl>(lines, 0, max_conn, &mon, opts);
  std::deque<std::string> statements;  // texts handed to SetRunInfo stay alive
  std::printf("port %d\n", server->Port());
  std::fflush(stdout);

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    int l = 0, c = 0, f = 0, b = 0;
    std::string reply = "ok";
    if (cmd == "text") {
      in >> l >> c;
      mon.SetLineText(l, c, Rest(line, 3));
    } else if (cmd == "status") {
      in >> l;
      mon.SetLineStatus(l, Rest(line, 2));
    } else if (cmd == "color") {
      in >> l >> f >> b;
      mon.SetUserColor(l, static_cast<int8_t>(f), static_cast<int8_t>(b));
    } else if (cmd == "run") {
      in >> l;
      statements.push_back(Rest(line, 2));
      mon.SetRunInfo(l, &statements.back());
    } else if (cmd == "sente") {
      in >> l;
      mon.SetDispSente(l);
    } else if (cmd == "stat") {
      server->SetStatusText(Rest(line, 1));
    } else if (cmd == "fill") {
      static int round = 0;
      ++round;
      for (int i = 0; i < lines; ++i)
        for (int col = 0; col < hv::kStatusColumns; ++col)
          mon.SetLineText(i, col,
                          "r" + std::to_string(round) + " line " + std::to_string(i) + " column " +
                              std::to_string(col) + " -----------------------------");
    } else if (cmd == "conns") {
      reply = "conns " + std::to_string(server->ConnectionCount());
    } else if (cmd == "panel") {
      std::lock_guard lock(panel_mu);
      reply = "panel " + panel;
    } else if (cmd == "quit") {
      server.reset();
      reply = "bye";
    } else {
      reply = "unknown " + cmd;
    }
    std::printf("%s\n", reply.c_str());
    std::fflush(stdout);
    if (cmd == "quit") break;
  }
  return 0;
}
