// hvtel board ...: the far-end harness over the control socket.
#include "host/board_commands.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/strfmt.h"
#include "host/control_commands.h"
#include "host/serve.h"
#include "lines/board/board_card.h"
#include "lines/board/dlggc_drive.h"
#include "lines/hvcall.h"
#include "lines/teldrive.h"

namespace hv {

namespace {

using board::Outcome;
using board::SimBoards;

// The answer's limit in bytes; Joined and the capture answer stop adding pieces before they would
// pass it.
constexpr size_t kAnswerMax = 4000;  // the control socket's answer is one line

// Splits on any run of whitespace, so repeated spaces collapse and no word can hold a space;
// RunBoardClient rejects such arguments for this reason.
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// Only the digits 0-9 count, with no sign or spaces, so "-1" or " 3" is treated as a device name
// rather than a line number.
bool IsNumber(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The board card's device for a line number, or the text itself when it
// names a device.
std::string PortOf(const std::string& line, int* lineNo = nullptr) {
  // lineNo reads -1 whenever no board line is resolved, including when the text is taken as a
  // device name.
  if (lineNo) *lineNo = -1;
  if (!IsNumber(line)) return line;
  const int n = std::atoi(line.c_str());
  TagTelDrive* drive = TheTelDrive();
  TagTelLine* l = drive ? drive->Line(n) : nullptr;
  auto* card = l ? dynamic_cast<TagDlgGcDrive*>(l->card) : nullptr;
  // A line number gives an empty port when the drive, the line, a board card or a current call is
  // missing. Callers treat empty as "not a board line".
  if (!card || !l->Call()) return {};
  if (lineNo) *lineNo = n;
  // The device is the one for the call's channel on that card, so the same line can map to a
  // different port once its call changes.
  return card->PortName(l->Call()->channelIndex);
}

// The line number of a device ("-" when no line has it).
std::string LineOf(const std::string& port) {
  // Reverse lookup by trying every line through PortOf, in line order; the first line whose port
  // matches wins.
  TagTelDrive* drive = TheTelDrive();
  for (int n = 0; drive && n < drive->LinesCount(); ++n) {
    if (PortOf(std::to_string(n)) == port) return std::to_string(n);
  }
  return "-";
}

// Maps the simulated boards' return codes. Example: 0 gives "ok", -1 gives "error: no such line:
// 3", and any other value gives "not possible now".
std::string Result(int rc, const std::string& what) {
  if (rc == 0) return "ok";
  if (rc == -1) return "error: no such line: " + what;
  return "error: not possible now on " + what;
}

std::string Describe(const board::PortInfo& p) {
  static const char* const kKind[] = {"analogue", "digital", "station"};
  // The first field is the line number or "-"; empty details are left out, so the answer holds
  // only what the port has.
  std::string s = StrFormat("%s %s %s %s", LineOf(p.name).c_str(), p.name.c_str(), kKind[int(p.kind)],
                            board::PortStateName(p.state));
  if (!p.caller.empty()) s += " caller=" + p.caller;
  if (!p.callee.empty()) s += " callee=" + p.callee;
  if (!p.dialled.empty()) s += " dialled=" + p.dialled;
  if (!p.dtmf.empty()) s += " dtmf=" + p.dtmf;
  if (!p.transferredTo.empty()) s += " transferred=" + p.transferredTo;
  if (p.lineHangups) s += StrFormat(" line-hangups=%d", p.lineHangups);
  if (!p.faxesReceived.empty()) s += StrFormat(" faxes=%d", int(p.faxesReceived.size()));
  return s;
}

// The voice bytes of a file: a WAV file's data chunk, anything else whole.
bool ReadVoice(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *out = s.str();
  // A WAV file is recognised by "RIFF" at offset 0 and "WAVE" at offset 8. Anything else, or a
  // file shorter than 12 bytes, is returned whole.
  if (out->size() >= 12 && out->compare(0, 4, "RIFF") == 0 && out->compare(8, 4, "WAVE") == 0) {
    size_t at = 12;
    while (at + 8 <= out->size()) {
      // Each chunk header is a 4-byte id and a 4-byte little-endian length, read byte by byte so
      // it does not depend on host byte order.
      const uint32_t len = uint8_t((*out)[at + 4]) | uint8_t((*out)[at + 5]) << 8 | uint8_t((*out)[at + 6]) << 16 |
                           uint32_t(uint8_t((*out)[at + 7])) << 24;
      if (out->compare(at, 4, "data") == 0) {
        *out = out->substr(at + 8, len);
        break;
      }
      // Chunks are padded to even length. Example: a "fmt " chunk at 12 with length 16 puts the
      // next header at 12 + 8 + 16 = 36. With no data chunk the whole file stays in out.
      at += 8 + len + (len & 1);
    }
  }
  return true;
}

// Fixed event names are tried first, then the call-control event names; gcEvent stays 0 unless a
// call-control event matched.
bool ParseEvent(const std::string& name, int* type, int* gcEvent) {
  static const struct {
    const char* name;
    int type;
  } kTypes[] = {
      {"play", board::kEvPlay},       {"record", board::kEvRecord},         {"digits", board::kEvDigits},
      {"dial", board::kEvDial},       {"progress", board::kEvCallProgress}, {"state", board::kEvChannelState},
      {"faxsent", board::kEvFaxSent}, {"faxerror", board::kEvFaxError},     {"signal", board::kEvStationSignal},
      {"ring", board::kEvStationRing}};
  *gcEvent = 0;
  for (const auto& t : kTypes) {
    if (name == t.name) {
      *type = t.type;
      return true;
    }
  }
  // Every call-control event from kGcOffered through kGcBlindTransfer is matched by its
  // GcEventName text.
  for (int e = board::kGcOffered; e <= board::kGcBlindTransfer; ++e) {
    if (name == board::GcEventName(e)) {
      *type = board::kEvCallControl;
      *gcEvent = e;
      return true;
    }
  }
  return false;
}

std::string Fault(SimBoards& sim, const std::vector<std::string>& w) {
  const std::string what = w.size() > 1 ? w[1] : "";
  if (what == "clear") {
    sim.ClearFaults();
    return "ok";
  }
  if (what == "open" && w.size() >= 3) {
    // The device fails to open in every family it is opened as.
    const int times = w.size() > 3 ? std::atoi(w[3].c_str()) : -1;
    for (const char* call : {"dx_open", "dt_open", "ms_open", "dcb_open", "fx_open", "gc_OpenEx"})
      sim.FailCall(call, w[2], times);
    return "ok";
  }
  if (what == "call" && w.size() >= 3) {
    // The device may be a line number (resolved through PortOf), or "-" or nothing for an empty
    // device.
    const std::string device = w.size() > 3 && w[3] != "-" ? PortOf(w[3]) : "";
    sim.FailCall(w[2], device, w.size() > 4 ? std::atoi(w[4].c_str()) : -1);
    return "ok";
  }
  // Exactly four words are required, so extra words fall through to the usage answer.
  if (what == "drop" && w.size() == 4) {
    int type = 0, gc = 0;
    if (!ParseEvent(w[3], &type, &gc)) return "error: unknown event: " + w[3];
    sim.DropEvents(PortOf(w[2]), type, gc);
    return "ok";
  }
  if (what == "error" && w.size() >= 4) {
    std::string text;
    // The text is rebuilt from the split words with single spaces, so the original spacing is
    // lost.
    for (size_t i = 3; i < w.size(); ++i) text += (i > 3 ? " " : "") + w[i];
    return sim.RaiseError(PortOf(w[2]), text) == 0 ? "ok" : "error: the device is not open: " + w[2];
  }
  return "error: usage: board fault open DEVICE [TIMES] | call CALL [DEVICE|-] [TIMES] | drop DEVICE EVENT | "
         "error DEVICE TEXT | clear";
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) {
    // The separator counts as one byte. Example: with out at 3990 bytes, a 20-byte line gives 3990
    // + 20 + 1 > 4000, so "..." ends the answer instead.
    if (out.size() + l.size() + 1 > kAnswerMax) {
      out += kBoardLineSeparator;
      out += "...";
      break;
    }
    if (!out.empty()) out += kBoardLineSeparator;
    out += l;
  }
  return out;
}

}  // namespace

const char* BoardUsageText() {
  return "usage: hvtel [--home DIR] board COMMAND   (the far ends of the simulated boards)\n"
         "  status [LINE]                       the lines' far ends and their calls\n"
         "  ring LINE [CALLER [CALLEE]]         an inbound call on a trunk\n"
         "  keys LINE DIGITS                    keys from the far end\n"
         "  answer LINE connected|busy|noanswer|fax|nodialtone   the far end answers an outbound call\n"
         "  autoanswer LINE OUTCOME|off         how it answers by itself\n"
         "  hangup LINE                         the far end hangs up\n"
         "  offhook LINE | onhook LINE | flash LINE   a station's handset\n"
         "  feed LINE FILE                      audio (a WAV file's data, or raw bytes) from the far end\n"
         "  fax LINE FILE                       a fax the far end sends\n"
         "  capture LINE FILE                   writes what the line played (raw bytes), and empties it\n"
         "  fault open DEVICE [TIMES] | call CALL [DEVICE|-] [TIMES] | drop DEVICE EVENT |\n"
         "        error DEVICE TEXT | clear     injected faults\n"
         "  trace on|off|clear | trace FILE     the runtime's call trace (FILE: written there)\n";
}

std::string HandleBoardCommand(std::string_view rest) {
  const std::vector<std::string> w = Words(rest);
  std::shared_ptr<SimBoards> sim = TheSimBoards();
  // The boards are checked before the words, so any command, even an empty one, reports missing
  // boards first.
  if (!sim) return "error: no simulated boards (no Boards.cfg in the program directory)";
  if (w.empty()) return "error: usage: board COMMAND (hvtel board --help)";
  const std::string& verb = w[0];
  // fault, trace and status take devices or no line, so they are handled before the LINE word is
  // resolved.
  if (verb == "fault") return Fault(*sim, w);
  if (verb == "trace") {
    if (w.size() != 2) return "error: usage: board trace on|off|clear|FILE";
    if (w[1] == "on" || w[1] == "off") {
      sim->SetTracing(w[1] == "on");
    } else if (w[1] == "clear") {
      sim->ClearTrace();
    } else {
      std::ofstream out(w[1], std::ios::binary);
      const std::vector<board::TraceEntry> trace = sim->Trace();
      for (const board::TraceEntry& e : trace) out << e.call << ' ' << e.device << ' ' << e.result << '\n';
      // The stream is checked only after writing, which catches both an unopenable file and a
      // failed write.
      if (!out) return "error: cannot write " + w[1];
      return StrFormat("ok: %d calls", int(trace.size()));
    }
    return "ok";
  }
  if (verb == "status") {
    std::vector<std::string> lines;
    if (w.size() == 2) {
      auto p = sim->Port(PortOf(w[1]));
      if (!p) return "error: no such line: " + w[1];
      // Only exactly one argument asks for a single line; other counts list every port.
      return "ok" + std::string(1, kBoardLineSeparator) + Describe(*p);
    }
    std::vector<std::pair<int, std::string>> byLine;
    for (const board::PortInfo& p : sim->Ports()) {
      const std::string n = LineOf(p.name);
      // Ports with no line sort last under INT_MAX. stable_sort keeps the Ports() order among
      // equal keys.
      byLine.emplace_back(n == "-" ? INT_MAX : std::atoi(n.c_str()), Describe(p));
    }
    std::stable_sort(byLine.begin(), byLine.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [n, text] : byLine) lines.push_back(std::move(text));
    return "ok" + std::string(1, kBoardLineSeparator) + Joined(lines);
  }
  if (w.size() < 2) return "error: usage: board " + verb + " LINE ...";
  // A device name passes through unchanged even if unknown; the simulated boards then answer -1,
  // which becomes "no such line".
  const std::string port = PortOf(w[1]);
  if (port.empty()) return "error: line " + w[1] + " is not a board line";
  if (verb == "ring" && w.size() <= 4) {
    return Result(sim->Ring(port, w.size() > 2 ? w[2] : "", w.size() > 3 ? w[3] : ""), w[1]);
  }
  if (verb == "keys" && w.size() == 3) return Result(sim->SendKeys(port, w[2]), w[1]);
  if ((verb == "answer" || verb == "autoanswer") && w.size() == 3) {
    Outcome o;
    // "off" is accepted only for autoanswer; for answer it reaches ParseOutcome like any other
    // word.
    if (verb == "autoanswer" && w[2] == "off") return Result(sim->SetAutoAnswer(port, std::nullopt), w[1]);
    if (!board::ParseOutcome(w[2], &o)) return "error: answer with connected, busy, noanswer, fax or nodialtone";
    return Result(verb == "answer" ? sim->Answer(port, o) : sim->SetAutoAnswer(port, o), w[1]);
  }
  if (verb == "hangup" && w.size() == 2) return Result(sim->HangUp(port), w[1]);
  if (verb == "offhook" && w.size() == 2) return Result(sim->OffHook(port), w[1]);
  if (verb == "onhook" && w.size() == 2) return Result(sim->OnHook(port), w[1]);
  if (verb == "flash" && w.size() == 2) return Result(sim->HookFlash(port), w[1]);
  if ((verb == "feed" || verb == "fax") && w.size() == 3) {
    std::string bytes;
    if (!ReadVoice(w[2], &bytes)) return "error: cannot read " + w[2];
    // A fax gets the file's bytes whole, not its WAV data chunk; ReadVoice here only rejects an
    // unreadable file.
    if (verb == "fax") {
      std::ifstream in(w[2], std::ios::binary);
      std::ostringstream s;
      s << in.rdbuf();
      return Result(sim->FeedFax(port, s.str()), w[1]);
    }
    return Result(sim->FeedAudio(port, bytes), w[1]);
  }
  if (verb == "capture" && w.size() == 3) {
    // Checked first so that an unknown line creates no output file and drains nothing.
    if (!sim->Port(port)) return "error: no such line: " + w[1];
    // TakeCaptured empties the line's captured plays, so a second capture writes only what was
    // played since.
    const std::vector<board::Played> played = sim->TakeCaptured(port);
    std::ofstream out(w[2], std::ios::binary);
    size_t bytes = 0;
    std::vector<std::string> sources;
    for (const board::Played& p : played) {
      out.write(p.bytes.data(), std::streamsize(p.bytes.size()));
      bytes += p.bytes.size();
      sources.push_back(p.source);
    }
    if (!out) return "error: cannot write " + w[2];
    std::string answer = StrFormat("ok: %d bytes in %d plays", int(bytes), int(played.size()));
    for (const std::string& s : sources) {
      // The play sources are appended only while the answer stays under kAnswerMax; the byte and
      // play counts are always present.
      if (answer.size() + s.size() + 2 > kAnswerMax) break;
      answer += (s == sources.front() ? ": " : ", ") + s;
    }
    return answer;
  }
  return "error: usage: board " + verb + " ... (see hvtel board --help)";
}

namespace {
// Adapts the control request to HandleBoardCommand, passing the text after "board".
std::string Board(const ControlRequest& r) { return HandleBoardCommand(r.args); }
constexpr ControlEntry kBoardCommands[] = {{"board", &Board}};
}  // namespace

void RegisterBoardControlCommands(ControlCommands& commands) { commands.Register(kBoardCommands); }

int RunBoardClient(const std::string& home, int argc, char** argv) {
  // No arguments print the usage to stderr with status 2; --help or -h prints it to stdout with
  // status 0.
  if (argc == 0 || std::strcmp(argv[0], "--help") == 0 || std::strcmp(argv[0], "-h") == 0) {
    std::fputs(BoardUsageText(), argc == 0 ? stderr : stdout);
    return argc == 0 ? 2 : 0;
  }
  // File names go to the server as absolute paths: it runs in its own directory.
  const std::string verb = argv[0];
  // argv[0] is the verb, so "trace FILE" has argc 2. Only the final argument of feed, fax or
  // capture, or a trace argument other than on, off or clear, is taken as a file.
  const bool fileLast = verb == "feed" || verb == "fax" || verb == "capture" ||
                        (verb == "trace" && argc == 2 && std::strcmp(argv[1], "on") != 0 &&
                         std::strcmp(argv[1], "off") != 0 && std::strcmp(argv[1], "clear") != 0);
  std::string command = "board";
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    // The server splits on whitespace, so an argument with a space or newline would become several
    // words there.
    if (arg.find_first_of(" \n") != std::string::npos) {
      std::fprintf(stderr, "hvtel: board: arguments cannot hold spaces: '%s'\n", argv[i]);
      return 2;
    }
    if (fileLast && i == argc - 1 && !arg.empty() && arg[0] != '/') {
      char cwd[PATH_MAX];
      // If getcwd fails, the relative name is sent as it is.
      if (::getcwd(cwd, sizeof cwd)) arg = std::string(cwd) + "/" + arg;
    }
    command += " " + arg;
  }
  std::string answer;
  // A failure to reach the server returns AskServer's status directly, without printing an answer.
  if (const int rc = AskServer(home, command, &answer); rc != 0) return rc;
  for (char& c : answer) {
    // The server joins several lines with kBoardLineSeparator; they are turned back into newlines
    // for printing.
    if (c == kBoardLineSeparator) c = '\n';
  }
  // An answer starting with "ok" goes to stdout with status 0. Any other answer goes to stderr
  // with "hvtel: " before it and status 1.
  const bool ok = answer.rfind("ok", 0) == 0;
  std::fprintf(ok ? stdout : stderr, "%s%s\n", ok ? "" : "hvtel: ", answer.c_str());
  return ok ? 0 : 1;
}

}  // namespace hv
