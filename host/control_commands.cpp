/*
 * Holds the command table of the control socket and the host's own commands. Each family of
 * commands registers a table of entries. TheControlCommands builds the combined table once, on
 * first use, and the socket looks commands up by their exact name. A plain command receives the
 * host and its argument text and returns one answer line. Keys checks its line number and its key
 * bytes before it hands them to the host.
 */
#include "host/control_commands.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "base/runlog.h"
#include "base/strfmt.h"
#include "host/board_commands.h"
#include "host/debug_terminal.h"
#include "host/host_core.h"

namespace hv {

namespace {

// Every family of control commands. A new family adds its line here.
void RegisterAllControlCommands(ControlCommands& commands) {
  // Register aborts on any name it has already seen, so no two families may share a command name.
  RegisterHostControlCommands(commands);
  RegisterDebugControlCommands(commands);
  RegisterBoardControlCommands(commands);
}

std::string Quit(const ControlRequest& r) {
  // The quit is written to the raw log before it is posted to the host.
  WriteRawLog("HasQuitEvent!");
  r.host.PostQuit();
  return "ok";
}

std::string Show(const ControlRequest& r) {
  r.host.PostShow();
  return "ok";
}

// A false result from Reload becomes the error answer.
std::string Reload(const ControlRequest& r) { return r.host.Reload() ? "ok" : "error: no line manager is running"; }

// A line number in decimal digits that fits an int.
bool ParseLine(std::string_view text, int* line) {
  // from_chars would accept a leading minus sign, so the first character must be a digit, which
  // refuses inputs such as "-1". Requiring the parse to consume all the text refuses inputs such
  // as "3x", and an overflowing number fails through ec.
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *line);
  return ec == std::errc() && end == text.data() + text.size();
}

std::string Keys(const ControlRequest& r) {
  const size_t sp = r.args.find(' ');
  if (sp == std::string_view::npos) return "error: usage: keys LINE KEYS";
  const std::string_view number = r.args.substr(0, sp);
  const std::string_view keys = r.args.substr(sp + 1);
  int line = 0;
  if (!ParseLine(number, &line)) return "error: no such line";
  if (const size_t bad = FindNonKey(keys); bad != std::string_view::npos)
    return StrFormat("error: byte 0x%02x at offset %zu is not a key", unsigned(uint8_t(keys[bad])), bad);
  if (!r.host.TypeKeys(line, keys)) return "error: no such line";
  return "ok";
}

constexpr ControlEntry kHostCommands[] = {
    {"quit", &Quit},
    {"show", &Show},
    {"reload", &Reload},
    {"keys", &Keys},
};

}  // namespace

void ControlCommands::Register(std::span<const ControlEntry> table) {
  for (const ControlEntry& e : table) {
    // The equality holds when both function pointers are null or both are set, so exactly one of
    // answer and session must be given.
    if (Find(e.name) || (e.answer == nullptr) == (e.session == nullptr)) {
      std::fprintf(stderr, "hvtel: control command '%s' registered twice or without one function\n", e.name);
      std::abort();
    }
    entries_.push_back(e);
  }
}

const ControlEntry* ControlCommands::Find(std::string_view name) const {
  for (const ControlEntry& e : entries_)
    if (name == e.name) return &e;
  return nullptr;
}

const ControlCommands& TheControlCommands() {
  // A function-local static is initialized only once, even when several threads reach it.
  static const ControlCommands table = [] {
    ControlCommands t;
    RegisterAllControlCommands(t);
    return t;
  }();
  return table;
}

void RegisterHostControlCommands(ControlCommands& commands) { commands.Register(kHostCommands); }

size_t FindNonKey(std::string_view keys) {
  for (size_t i = 0; i < keys.size(); ++i) {
    const auto c = uint8_t(keys[i]);
    if (c >= 0x20 && c < 0x7F) continue;
    // A GBK character: lead byte 0x81..0xFE, trail byte 0x40..0xFE but 0x7F.
    if (c < 0x81 || c > 0xFE || i + 1 >= keys.size()) return i;
    const auto t = uint8_t(keys[i + 1]);
    if (t < 0x40 || t == 0x7F || t > 0xFE) return i + 1;
    // Skips the trail byte, which was checked above.
    ++i;
  }
  return std::string_view::npos;
}

}  // namespace hv
