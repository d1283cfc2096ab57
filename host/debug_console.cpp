// The terminal debugger, the server's side: the "debug LINE" session of the
// control socket, on a thread of its own. It reads the client's commands,
// drives the line's debugger session and tells the client where the line
// stopped. It never waits for the line longer than a command's bounded wait:
// a line inside a long statement (waiting for a call or for keys) is left to
// stop at its next statement, and the stop is sent when it comes.
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "base/clock.h"
#include "base/strfmt.h"
#include "host/control_commands.h"
#include "host/debug_engine.h"
#include "host/debug_source.h"
#include "host/debug_terminal.h"
#include "host/host_core.h"
#include "script/debug_data.h"
#include "script/oper.h"
#include "script/telbasic.h"

namespace hv {

namespace {

// Run's poll timeout: a new stop, an ended run or a closed session is noticed within this many
// milliseconds even while the client sends nothing.
constexpr int kPollMs = 50;          // stops are looked for this often
// WaitForStop's deadline: after this a step returns to the prompt and the stop is reported later
// by Run's loop.
constexpr int64_t kSettleMs = 1000;  // a step waits this long for its stop
// Answered's wait for a job run on the line's thread; after it the command gives up and says why.
constexpr int64_t kAskMs = 2000;     // a question waits this long for the line
// Set as SO_SNDTIMEO in Run: a send blocked this long fails, Send returns false and the session is
// closed.
constexpr int kSendTimeoutS = 5;     // a client that takes nothing for this long is cut off
// SaySpot shows the stopped line with this many lines on each side, five lines in all.
constexpr int kContext = 2;          // source lines shown around a stop
constexpr int kListLines = 10;       // lines of one list command
// Print cuts a value, and a map's contents, to this many bytes.
constexpr size_t kMaxValueText = 4000;

// Splits on spaces and tabs and drops empty pieces: "  b  main.hvs:12\t" gives "b" and
// "main.hvs:12". The views point into `line`, which must outlive the result; kCommands' names are
// split the same way.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// True only when the whole text is one decimal int: "12x" fails because parsing stops before the
// end, and a leading '+' or space fails as from_chars takes neither. Too large a number gives an
// error code, so false; callers must not use *value then.
bool ParseInt(std::string_view text, int* value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

// Cuts by bytes: a 250-byte text with max 200 becomes its first 200 bytes plus " ...", 204 in all.
std::string Cut(std::string text, size_t max) {
  if (text.size() > max) text = text.substr(0, max) + " ...";
  return text;
}

// A statement as the terminal shows it.
struct Spot {
  // False when the statement could not be found; then only `title` may be filled.
  bool known = false;
  std::string title;  // of its body: "AskKeys()", "the main flow", ...
  // Printed as "?" by SaySpot and Backtrace.
  std::string file;   // "" when not known
  int line = 0;
  std::string text;
};

// One frame of a backtrace: a body (read only on the line's thread) and the
// statement it runs.
struct Frame {
  // Null for a protected script's frame, so print and locals refuse it.
  TagTelBasic* body = nullptr;
  Spot spot;
};

// The statement `index` of `body`, described on the line's thread.
Spot SpotOf(const TagTelBasic& body, int index) {
  // The title is set even when the statement is not found; index -1 (no current statement) or an
  // index `opers` yields nothing for leaves the spot unknown.
  Spot s;
  s.title = BodyTitle(body);
  if (const TagOper* op = index >= 0 ? body.opers.get(size_t(index)) : nullptr) {
    s.known = true;
    s.file.assign(FileOfOper(body, index));
    s.line = op->line;
    s.text.assign(op->text.view());
  }
  return s;
}

// The running bodies, innermost first (the line's thread): in each script
// the line runs (its own, then the child scripts of RunHvs), the function
// calls in progress and the main flow, each at the statement it runs.
std::vector<Frame> FramesOf(TagTelBasic& line) {
  // Follows currentChild from the line's script down to the innermost child script; the cap of 64
  // and the self-loop check keep the walk finite.
  std::vector<TagTelBasic*> scripts;
  for (TagTelBasic* s = &line; s && scripts.size() < 64; s = s->currentChild) {
    scripts.push_back(s);
    if (s->currentChild == s) break;
  }
  std::vector<Frame> out;
  // Records a body with the statement it runs, or index -1 (an unknown spot) when it has no
  // current statement.
  auto add = [&out](TagTelBasic* body) {
    out.push_back(Frame{body, SpotOf(*body, body->current ? body->current->index : -1)});
  };
  // Innermost script first, so frame 0 is the deepest running body.
  for (auto it = scripts.rbegin(); it != scripts.rend(); ++it) {
    TagTelBasic& instance = **it;
    // A hidden script gives one placeholder frame with no body and no position; its functions are
    // not listed.
    if (Hidden(instance)) {
      out.push_back(Frame{nullptr, Spot{false, BodyTitle(instance) + " (protected)", {}, 0, {}}});
      continue;
    }
    const size_t first = out.size();
    // The call stack of the function the script is inside; the const_cast lets the frame keep a
    // pointer that print and locals later look variables up through.
    if (TagTelBasic* f = InsideFunction(instance)) {
      for (const TagTelBasic* b : CallStack(*f)) add(const_cast<TagTelBasic*>(b));
    }
    // The script's main flow is added unless the call stack already ended with it, and always when
    // there is no function call.
    if (out.size() == first || out.back().body != &instance) add(&instance);
  }
  return out;
}

// `number` is what the user sees and deletes by; `place` is what the session stops at and what
// BreakpointAt matches; `where` is compared by SayLines to mark source lines; `spot` is the
// statement as described when the breakpoint was set.
struct Breakpoint {
  int number = 0;
  DebugPlace place;   // in the line's own script
  std::string where;  // file:line
  Spot spot;
};

// One per debug connection, run on the thread that calls Run; its fields are touched only there,
// and the line's own data is read only through session_ or jobs run by AskFor.
class Console {
 public:
  Console(int fd, std::shared_ptr<DebugSession> session) : fd_(fd), session_(std::move(session)) {}
  void Run();

 private:
  using Handler = bool (Console::*)(const std::vector<std::string_view>& args);
  struct Command {
    // Execute matches the command's first word against each of these.
    const char* names;  // space-separated: the name, then its short forms
    Handler run;
    const char* help;
  };
  // Searched in order by Execute and printed in order by help.
  static const Command kCommands[];

  // ---- output
  bool Send(char tag, std::string_view text);
  // Splits the text at newlines and sends each piece as its own output line, so a newline never
  // breaks the one-line framing.
  void Say(std::string_view text);
  // An empty ready line: the client prints its prompt on it.
  bool Ready() { return Send(kDebugReady, {}); }

  // ---- what the line does
  bool Execute(std::string_view line);
  void Banner();
  std::string StateText() const;
  void SayState();
  void ReportStop();
  // after: what the line does until it stops, when that takes a while.
  bool WaitForStop(uint32_t before, const std::string& after);
  // The latest position of the line, described from the programs the
  // session keeps (the running one first, then the line's own).
  Spot Describe(const DebugPlace& place) const;
  void SaySpot(const Spot& spot);
  void SayLines(const std::string& file, int from, int to, int current);
  // Runs work(instance, result) on the line's thread and gives the result.
  // The result lives with the job: a line that answers after the wait
  // writes into it, never into this call's frame. False (said) when the line
  // did not answer in time.
  template <class Result, class Work>
  bool AskFor(Result& out, Work work) {
    // The result is shared with the job's closure, so a line answering after the timeout writes
    // into this heap object rather than into `out`.
    auto result = std::make_shared<Result>();
    std::shared_ptr<DebugJob> job = session_->Ask([result, work](TagTelBasic& instance) { work(instance, *result); });
    // On a timeout `out` is left untouched.
    if (!Answered(*job)) return false;
    out = std::move(*result);
    return true;
  }
  bool Answered(DebugJob& job);
  // The pointer is into breaks_ and is invalid once breaks_ changes.
  const Breakpoint* BreakpointAt(const DebugPlace& place) const;

  // ---- commands
  bool Help(const std::vector<std::string_view>& args);
  bool Break(const std::vector<std::string_view>& args);
  bool Delete(const std::vector<std::string_view>& args);
  bool Info(const std::vector<std::string_view>& args);
  bool StepInto(const std::vector<std::string_view>& args);
  bool Next(const std::vector<std::string_view>& args);
  bool Finish(const std::vector<std::string_view>& args);
  bool Continue(const std::vector<std::string_view>& args);
  bool Interrupt(const std::vector<std::string_view>& args);
  bool Print(const std::vector<std::string_view>& args);
  bool Locals(const std::vector<std::string_view>& args);
  bool Backtrace(const std::vector<std::string_view>& args);
  bool SelectFrame(const std::vector<std::string_view>& args);
  bool List(const std::vector<std::string_view>& args);
  bool Detach(const std::vector<std::string_view>& args);

  void ListBreakpoints();

  const int fd_;
  std::shared_ptr<DebugSession> session_;
  // The session's pause count as last reported; Run reports a stop when the count differs.
  uint32_t seenPauses_ = 0;
  // Makes the run-ended message appear once.
  bool endReported_ = false;
  // Index into FramesOf's result for print and locals; reset to 0 on each stop.
  int frame_ = 0;
  std::vector<Breakpoint> breaks_;
  // Increases only, so a deleted breakpoint's number is never given out again.
  int nextBreak_ = 1;
  // The file of the last shown spot or list; used by "break LINE" and by list without a file.
  std::string listFile_;
  // First line of the next plain list; 0 means the next list centres on the current statement.
  int listNext_ = 0;
};

// help prints each entry's help text in this order.
const Console::Command Console::kCommands[] = {
    {"help h", &Console::Help, "help                  this list"},
    {"break b", &Console::Break,
     "break FILE:LINE       stop before the statement at that line (or the next one)\n"
     "break LINE            the same in the file of the current statement\n"
     "break FUNCTION        stop at the function's first statement"},
    {"delete d", &Console::Delete, "delete [N...]         delete breakpoints N..., or all of them"},
    {"info i", &Console::Info,
     "info breakpoints      list the breakpoints\n"
     "info locals           the variables of the selected frame\n"
     "info program          whether the line runs or is paused, and where"},
    {"step s", &Console::StepInto, "step                  run one statement, into a called function"},
    {"next n", &Console::Next, "next                  run to the next statement here, over function calls"},
    {"finish fin", &Console::Finish, "finish                run until the current function has returned"},
    {"continue c", &Console::Continue, "continue              let the line run on (to its next breakpoint)"},
    {"interrupt pause", &Console::Interrupt, "interrupt             stop the line at its next statement (Ctrl-C)"},
    {"print p", &Console::Print,
     "print NAME            a variable's value (maps with their contents)\n"
     "print                 the variables of the current statement"},
    {"locals", &Console::Locals, "locals                the variables of the selected frame"},
    {"backtrace bt where", &Console::Backtrace, "backtrace             the function calls in progress"},
    {"frame f", &Console::SelectFrame, "frame N               select frame N of the backtrace for print and locals"},
    {"list l", &Console::List, "list [FILE:]LINE | FUNCTION   source lines there; list again goes on"},
    {"detach quit q", &Console::Detach, "detach                leave the line running without breakpoints"},
};

// Writes the tag byte, the text and a newline, looping over partial sends. MSG_NOSIGNAL turns a
// vanished client into an error rather than SIGPIPE; any error, including the send timeout, gives
// false.
bool Console::Send(char tag, std::string_view text) {
  std::string line(1, tag);
  line.append(text);
  line += '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    rest.remove_prefix(size_t(n));
  }
  return true;
}

void Console::Say(std::string_view text) {
  // "a\nb" sends "a" and "b"; "a\n" sends "a" and an empty line, as start reaches text.size() and
  // the loop runs once more; an empty text sends one empty line.
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = text.find('\n', start);
    const std::string_view piece =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Stops at the first failed send without saying so; Run notices at its next Ready.
    if (!Send(kDebugOutput, piece)) return;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

void Console::Run() {
  // Set before anything is sent, so a client that stops reading cannot hold this thread for more
  // than kSendTimeoutS per send.
  timeval tv{kSendTimeoutS, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  // A pause counted before the session began is shown by Banner's state, not reported again as a
  // new stop.
  seenPauses_ = session_->Pauses();
  Banner();
  // The first line the client gets is Banner's; only after it does the client read the user's
  // input.
  if (!Ready()) {
    session_->Close("the terminal left");
    return;
  }
  std::string in;
  char buf[1024];
  for (;;) {
    // Checked on every pass, so a session closed elsewhere ends with a kDebugEnd line, on which
    // the client exits with status 0.
    if (!session_->IsOpen()) {
      Send(kDebugEnd, StrFormat("Debugging of line %d ended: %s.", session_->Line(), session_->ClosedWhy().c_str()));
      return;
    }
    if (session_->Pauses() != seenPauses_) {
      // `keep` holds the script alive while ReportStop describes the stop; a ready line follows
      // either way.
      if (const std::shared_ptr<TagTelBasic> keep = session_->Script()) ReportStop();
      if (!Ready()) break;
    } else if (session_->RunEnded() && !endReported_) {
      endReported_ = true;
      Say("The script's run has ended; its variables can still be read.");
      if (!Ready()) break;
    }
    pollfd p{fd_, POLLIN, 0};
    const int rc = ::poll(&p, 1, kPollMs);
    if (rc < 0 && errno != EINTR) break;
    // A timeout (0) or EINTR goes back to the stop and session checks.
    if (rc <= 0) continue;
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the client left, or the server closes the socket
    in.append(buf, size_t(n));
    // Each complete line is run in order and followed by a ready line; a partial line waits in
    // `in` for its rest.
    for (size_t end; (end = in.find('\n')) != std::string::npos;) {
      std::string line = in.substr(0, end);
      in.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // False only from Detach, which has already closed the session and sent kDebugEnd.
      if (!Execute(line)) return;
      if (!Ready()) {
        session_->Close("the terminal left");
        return;
      }
    }
    // A partial line longer than the limit is dropped so the buffer cannot grow without end.
    if (in.size() > kControlLineMax) {
      in.clear();
      Say(StrFormat("error: a command is at most %zu bytes", kControlLineMax));
      Ready();
    }
  }
  // Reached when the client leaves, poll fails or a ready line cannot be sent.
  session_->Close("the terminal left");
}

bool Console::Execute(std::string_view line) {
  // The views point into `line`, which outlives the handler call.
  const std::vector<std::string_view> words = Words(line);
  if (words.empty()) return true;
  // The script stays while the command uses its statements (a reload may
  // close the session meanwhile); a closed session takes no command.
  const std::shared_ptr<TagTelBasic> keep = session_->Script();
  // With no script the command is dropped silently; Run then sends the ready line as usual.
  if (!keep) return true;
  for (const Command& c : kCommands) {
    for (std::string_view name : Words(c.names)) {
      // Calls the handler through its member pointer with the first word removed: "b main.hvs:12"
      // runs Break with {"main.hvs:12"}.
      if (name == words[0]) return (this->*c.run)(std::vector<std::string_view>(words.begin() + 1, words.end()));
    }
  }
  Say(StrFormat("error: unknown command \"%.*s\"; \"help\" lists the commands", int(words[0].size()), words[0].data()));
  return true;
}

void Console::Banner() {
  std::shared_ptr<TagTelBasic> s = session_->Script();
  if (!s) return;
  // The file name is the line's own script's, even when a child script runs.
  Say(StrFormat("Debugging line %d: %s, %s.", session_->Line(), s->fileName.c_str(), StateText().c_str()));
  SayState();
  Say("Type \"help\" for the commands.");
}

std::string Console::StateText() const {
  std::shared_ptr<TagTelBasic> s = session_->Script();
  if (!s) return "closed";
  // A held line is paused; otherwise the script's finished flag decides between running and not
  // running.
  if (session_->Held()) return "paused";
  return s->finished.load() ? "not running" : "running";
}

// Where the line stands, without asking it (it may be inside a long
// statement): its latest position.
void Console::SayState() {
  // Reads the session's recorded position rather than asking the line, so this never waits.
  const DebugPlace place = session_->Place();
  if (!place.Known()) {
    Say(StrFormat("Line %d is %s; its position is not known yet.", session_->Line(), StateText().c_str()));
    return;
  }
  Say(StrFormat("Line %d is %s %s:", session_->Line(), StateText().c_str(),
                session_->Held() ? "at" : "(its latest statement)"));
  SaySpot(Describe(place));
}

void Console::ReportStop() {
  // Taking the count here makes Run's loop treat this stop as reported.
  seenPauses_ = session_->Pauses();
  // A new stop resets the selected frame and the list position, so print, locals and list follow
  // it.
  frame_ = 0;
  listNext_ = 0;
  const DebugPlace place = session_->Place();
  std::string head;
  if (const Breakpoint* b = BreakpointAt(place)) head = StrFormat("Breakpoint %d, ", b->number);
  head += StrFormat("line %d paused", session_->Line());
  Say(head);
  SaySpot(Describe(place));
}

// Waits a little for the stop a step asked for; a line inside a long
// statement is left to stop when it gets there.
bool Console::WaitForStop(uint32_t before, const std::string& after) {
  // Polls every 5 ms until a pause is counted, the session closes or kSettleMs has passed.
  const int64_t deadline = TickMs() + kSettleMs;
  while (session_->Pauses() == before && session_->IsOpen() && TickMs() < deadline) SleepMs(5);
  if (session_->Pauses() != before) {
    ReportStop();
    return true;
  }
  // A closed session is left for Run's loop to report with kDebugEnd.
  if (session_->IsOpen()) {
    const Spot spot = Describe(session_->Place());
    Say(StrFormat("The line is inside \"%s\"; it stops %s.", Cut(spot.text, 200).c_str(), after.c_str()));
  }
  return false;
}

Spot Console::Describe(const DebugPlace& place) const {
  Spot s;
  // The running program first, so a child script's statements are described from its own program;
  // the line's program is the fallback.
  for (const std::shared_ptr<const DebugProgram>& p : {session_->Program(), session_->LineProgram()}) {
    const DebugStatement* st = p ? p->At(place) : nullptr;
    if (!st) continue;
    s.known = true;
    s.title = p->BodyName(place.body);
    s.file = st->file;
    s.line = st->line;
    s.text = st->text;
    break;
  }
  return s;
}

void Console::SaySpot(const Spot& spot) {
  if (!spot.known) return;
  Say(StrFormat("in %s at %s:%d", spot.title.c_str(), spot.file.empty() ? "?" : spot.file.c_str(), spot.line));
  if (!spot.file.empty() && spot.line > 0) {
    listFile_ = spot.file;
    SayLines(spot.file, spot.line - kContext, spot.line + kContext, spot.line);
    listNext_ = 0;  // a list shows the lines around this statement first
  } else {
    // Without a file or line only the statement text can be shown.
    Say("=>     " + spot.text);
  }
}

void Console::SayLines(const std::string& file, int from, int to, int current) {
  // The file is read on each call; an empty result is taken as unreadable.
  const std::vector<std::string> lines = SourceLines(file);
  if (lines.empty()) {
    Say(StrFormat("(%s cannot be read)", file.c_str()));
    return;
  }
  // The range is clamped to the file; when from ends above to nothing is printed.
  from = std::max(from, 1);
  to = std::min(to, int(lines.size()));
  for (int n = from; n <= to; ++n) {
    bool marked = false;
    for (const Breakpoint& b : breaks_) {
      // A line is marked when some breakpoint's "file:line" equals this one, so the file name must
      // match the one Describe gave when the breakpoint was set.
      if (b.where == StrFormat("%s:%d", file.c_str(), n)) marked = true;
    }
    // "=>" marks `current` and "*" a breakpoint; list passes 0, so it marks breakpoints only.
    const char* mark = n == current ? (marked ? "=>*" : "=> ") : (marked ? "  *" : "   ");
    Say(StrFormat("%s%5d  %s", mark, n, lines[size_t(n - 1)].c_str()));
  }
}

bool Console::Answered(DebugJob& job) {
  if (job.Wait(kAskMs)) return true;
  // A closed session explains itself through Run's kDebugEnd, so nothing is said here.
  if (session_->IsOpen()) {
    Say(StrFormat("The line is inside \"%s\" and cannot be asked now; ask again once it has stopped (interrupt).",
                  Cut(Describe(session_->Place()).text, 200).c_str()));
  }
  return false;
}

const Breakpoint* Console::BreakpointAt(const DebugPlace& place) const {
  for (const Breakpoint& b : breaks_) {
    if (b.place == place) return &b;
  }
  return nullptr;
}

// ---------------------------------------------------------------- commands

bool Console::Help(const std::vector<std::string_view>&) {
  for (const Command& c : kCommands) Say(c.help);
  Say("An empty line repeats step, next and list. Ctrl-C pauses the line; Ctrl-D detaches.");
  return true;
}

bool Console::Break(const std::vector<std::string_view>& args) {
  // Breakpoints are set only in the line's own program, never in a child script's.
  const std::shared_ptr<const DebugProgram> p = session_->LineProgram();
  if (!p) return true;
  if (args.size() != 1) {
    Say("usage: break FILE:LINE | LINE | FUNCTION");
    return true;
  }
  const std::string_view loc = args[0];
  DebugPlace place;
  int line = 0;
  const size_t colon = loc.rfind(':');
  if (colon != std::string_view::npos && ParseInt(loc.substr(colon + 1), &line)) {
    const std::string file = MatchInclude(*p, loc.substr(0, colon));
    if (file.empty()) {
      // Prints only the part before the colon, as the file name.
      Say(StrFormat("error: the script has no file \"%.*s\"", int(colon), loc.data()));
      return true;
    }
    place = StatementAtLine(*p, file, line);
  } else if (ParseInt(loc, &line)) {
    // A bare line number goes to the file last shown, or to the script's own file before anything
    // was shown.
    const std::string file = listFile_.empty() ? p->fileName : listFile_;
    // A file that does not match itself in the line's program, such as listFile_ left by a child
    // script's stop, is refused.
    if (MatchInclude(*p, file) != file) {
      // A child script is compiled anew whenever it is called.
      Say(StrFormat("error: %s is not a file of the line's script: breakpoints go there, not in child scripts",
                    file.c_str()));
      return true;
    }
    place = StatementAtLine(*p, file, line);
  } else {
    // A name that is no number is taken as a function and stops at its first statement.
    place = FirstStatementOf(*p, loc);
    if (!place.Known()) {
      Say(StrFormat("error: the script has no function \"%.*s\"", int(loc.size()), loc.data()));
      return true;
    }
  }
  if (!place.Known()) {
    Say(StrFormat("error: no statement at or after %.*s", int(loc.size()), loc.data()));
    return true;
  }
  // A second breakpoint at the same statement is refused by number, even when asked for by another
  // line or form.
  if (const Breakpoint* b = BreakpointAt(place)) {
    Say(StrFormat("Breakpoint %d is there already.", b->number));
    return true;
  }
  // A number is taken only once the breakpoint is set, so refused requests leave no gaps.
  session_->SetBreakpoint(place, true);
  const Spot spot = Describe(place);
  // `where` is built from the described file and line, the same form SayLines compares with.
  Breakpoint b{nextBreak_++, place, StrFormat("%s:%d", spot.file.c_str(), spot.line), spot};
  Say(StrFormat("Breakpoint %d at %s in %s: %s", b.number, b.where.c_str(), spot.title.c_str(),
                Cut(spot.text, 200).c_str()));
  breaks_.push_back(std::move(b));
  return true;
}

bool Console::Delete(const std::vector<std::string_view>& args) {
  // With no arguments every breakpoint is cleared in the session and the list emptied.
  if (args.empty()) {
    for (const Breakpoint& b : breaks_) session_->SetBreakpoint(b.place, false);
    breaks_.clear();
    Say("Deleted all breakpoints.");
    return true;
  }
  // Each argument is handled on its own: a non-number or an unknown number is reported and
  // skipped, so "d 1 1" deletes 1 and then reports no breakpoint 1.
  for (std::string_view a : args) {
    int n = 0;
    const auto found = ParseInt(a, &n) ? std::find_if(breaks_.begin(), breaks_.end(),
                                                      [n](const Breakpoint& b) { return b.number == n; })
                                       : breaks_.end();
    if (found == breaks_.end()) {
      Say(StrFormat("error: no breakpoint %.*s", int(a.size()), a.data()));
      continue;
    }
    session_->SetBreakpoint(found->place, false);
    Say(StrFormat("Deleted breakpoint %d.", found->number));
    // Erased last, as `found` is invalid afterwards.
    breaks_.erase(found);
  }
  return true;
}

bool Console::Info(const std::vector<std::string_view>& args) {
  // "info" alone gives the usage text.
  const std::string_view what = args.empty() ? std::string_view() : args[0];
  if (what == "breakpoints" || what == "break" || what == "b") {
    ListBreakpoints();
  } else if (what == "locals") {
    // Delegates to Locals, whose result is returned as its own.
    return Locals({});
  } else if (what == "program") {
    SayState();
  } else {
    Say("usage: info breakpoints | info locals | info program");
  }
  return true;
}

void Console::ListBreakpoints() {
  if (breaks_.empty()) {
    Say("No breakpoints.");
    return;
  }
  Say("Num  Where                          Statement");
  for (const Breakpoint& b : breaks_) {
    // The file:line and body title share a column padded to 30 characters.
    Say(StrFormat("%-4d %-30s %s", b.number, (b.where + " " + b.spot.title).c_str(), Cut(b.spot.text, 200).c_str()));
  }
}

bool Console::StepInto(const std::vector<std::string_view>&) {
  // The count is taken before stepping, so a stop that comes during the call is still seen by
  // WaitForStop.
  const uint32_t before = session_->Pauses();
  session_->StepStatement();
  WaitForStop(before, "at its next statement");
  return true;
}

bool Console::Next(const std::vector<std::string_view>&) {
  const uint32_t before = session_->Pauses();
  // Read before stepping, only to word the message shown if the stop does not come in time.
  const bool held = session_->Held();
  const Spot spot = Describe(session_->Place());
  session_->StepOver();
  WaitForStop(before, held && spot.known ? "at the next statement of " + spot.title + " or its caller"
                                         : std::string("at its next statement"));
  return true;
}

bool Console::Finish(const std::vector<std::string_view>&) {
  const uint32_t before = session_->Pauses();
  // False from StepOut gives an error worded by whether the line is held.
  if (!session_->StepOut()) {
    Say(session_->Held() ? "error: the line is in the main flow: there is no function or child script to finish"
                         : "error: the line is not paused");
    return true;
  }
  WaitForStop(before, "when the function has returned");
  return true;
}

bool Console::Continue(const std::vector<std::string_view>&) {
  // Nothing is awaited: the next stop is reported by Run's loop.
  session_->Continue();
  Say(breaks_.empty() ? "Continuing (no breakpoints)." : "Continuing.");
  return true;
}

// The client's Ctrl-C sends this command.
bool Console::Interrupt(const std::vector<std::string_view>&) {
  if (session_->Held()) {
    Say("The line is paused already.");
    return true;
  }
  const uint32_t before = session_->Pauses();
  session_->Pause();
  WaitForStop(before, "at its next statement");
  return true;
}

// What `print` and `locals` read: the selected frame's body, found on the
// line's thread.
struct FrameVars {
  // False when the selected frame index is out of range or the frame has no body.
  bool found = false;  // the frame exists
  std::string title;
  std::string text;
  std::vector<VarRow> rows;
};

// Takes zero or one name; more gives the usage text.
bool Console::Print(const std::vector<std::string_view>& args) {
  if (args.size() > 1) {
    Say("usage: print NAME");
    return true;
  }
  if (args.empty()) {
    // The variables of the statement about to run (the related variables).
    const DebugPlace place = session_->Place();
    if (!place.Known()) {
      Say("error: no current statement yet");
      return true;
    }
    std::string text;
    // The place is copied into the job, which may run after Print has returned; an empty text is
    // shown as a statement without variables.
    if (!AskFor(text, [place](TagTelBasic& line, std::string& out) {
          if (TagTelBasic* body = LiveBody(line, place.body)) out = WatchText(*body, place.index);
        })) {
      return true;
    }
    Say(text.empty() ? "(the statement names no variable)" : text);
    return true;
  }
  const std::string name(args[0]);
  FrameVars v;
  // frame_ and the name are copied in, since the job may outlive this call.
  if (!AskFor(v, [frame = frame_, name](TagTelBasic& line, FrameVars& out) {
        const std::vector<Frame> frames = FramesOf(line);
        if (frame < 0 || size_t(frame) >= frames.size() || !frames[size_t(frame)].body) return;
        TagTelBasic& body = *frames[size_t(frame)].body;
        out.found = true;
        // A function's own variables, then its script's.
        VarInfo info;
        TagTelBasic* where = &body;
        // A nonzero result means the name was not found; the script's root is tried next, but not
        // when the frame already is the root.
        if (LookupVariable(body, name, info) != 0) {
          where = &body.Root();
          if (where == &body || LookupVariable(*where, name, info) != 0) return;
        }
        out.text = name + ": " + Cut(info.value, kMaxValueText);
        // A map shows its contents as well.
        const TagVar* var = where->ResolveName(name);
        // A map's contents follow its value on the next line, cut to kMaxValueText.
        if (var && var->kind == kVarMap) out.text += "\n  = " + Cut(var->ToText(true), kMaxValueText);
      })) {
    return true;
  }
  // A frame found but no text means the name exists in neither the body nor its root.
  if (!v.found) {
    Say("error: that frame has ended or is a protected script's; \"backtrace\" shows the frames");
  } else {
    Say(v.text.empty() ? "No variable \"" + name + "\" here." : v.text);
  }
  return true;
}

bool Console::Locals(const std::vector<std::string_view>&) {
  FrameVars v;
  // The frame index is copied in, as the job may run after Locals has returned.
  if (!AskFor(v, [frame = frame_](TagTelBasic& line, FrameVars& out) {
        const std::vector<Frame> frames = FramesOf(line);
        if (frame < 0 || size_t(frame) >= frames.size() || !frames[size_t(frame)].body) return;
        out.found = true;
        out.rows = VariableList(*frames[size_t(frame)].body);
        out.title = frames[size_t(frame)].spot.title;
      })) {
    return true;
  }
  if (!v.found) {
    Say("error: that frame has ended or is a protected script's; \"backtrace\" shows the frames");
    return true;
  }
  // One row or fewer is reported as no variables.
  if (v.rows.size() <= 1) {
    Say("No variables in " + v.title + ".");
    return true;
  }
  // Columns as wide as their widest cell (values up to kValueColumn).
  constexpr size_t kValueColumn = 40;
  // Widths over all rows; a value counts at most 40 bytes, so values of 12 and 70 bytes give a
  // value column of 40.
  size_t wNo = 0, wName = 0, wValue = 0;
  for (const VarRow& r : v.rows) {
    wNo = std::max(wNo, r.no.size());
    wName = std::max(wName, r.name.size());
    wValue = std::max(wValue, std::min(r.value.size(), kValueColumn));
  }
  // Pads to the width and adds two spaces; a longer text is kept whole.
  auto pad = [](const std::string& text, size_t width) {
    return text + std::string(width > text.size() ? width - text.size() : 0, ' ') + "  ";
  };
  Say("Variables of " + v.title + ":");
  for (const VarRow& r : v.rows) {
    std::string line = pad(r.no, wNo) + pad(r.name, wName);
    // Without a note the value is the last column; with one it is padded so the notes line up.
    if (r.note.empty()) {
      line += Cut(r.value, 400);
    } else {
      line += pad(Cut(r.value, 400), wValue) + r.note;
    }
    Say(line);
  }
  return true;
}

bool Console::Backtrace(const std::vector<std::string_view>&) {
  std::vector<Frame> frames;
  // Frames are gathered on the line's thread; a timeout has already been reported by Answered.
  if (!AskFor(frames, [](TagTelBasic& line, std::vector<Frame>& out) { out = FramesOf(line); })) return true;
  for (size_t i = 0; i < frames.size(); ++i) {
    const Spot& s = frames[i].spot;
    // "*" marks the selected frame; frame 0 is the innermost body.
    Say(StrFormat("%s#%zu  %s at %s:%d  %s", int(i) == frame_ ? "*" : " ", i, s.title.c_str(),
                  s.file.empty() ? "?" : s.file.c_str(), s.line, Cut(s.text, 200).c_str()));
  }
  return true;
}

bool Console::SelectFrame(const std::vector<std::string_view>& args) {
  int n = 0;
  // Negative or non-numeric arguments give the usage text.
  if (args.size() != 1 || !ParseInt(args[0], &n) || n < 0) {
    Say("usage: frame N");
    return true;
  }
  std::vector<Frame> frames;
  // The frames are fetched afresh to check the number; print and locals check it again, as the
  // line may have moved on.
  if (!AskFor(frames, [](TagTelBasic& line, std::vector<Frame>& out) { out = FramesOf(line); })) return true;
  if (size_t(n) >= frames.size()) {
    Say(StrFormat("error: there are %zu frames", frames.size()));
    return true;
  }
  frame_ = n;
  const Spot& s = frames[size_t(n)].spot;
  Say(StrFormat("#%d  %s", n, s.title.c_str()));
  // Also moves listFile_ and resets the list position to this frame's statement.
  SaySpot(s);
  return true;
}

bool Console::List(const std::vector<std::string_view>& args) {
  // The running script's files and functions first (a child script's while
  // one runs), then the line's own.
  std::vector<std::shared_ptr<const DebugProgram>> programs;
  // Programs that are not there are left out; with none, list does nothing.
  for (std::shared_ptr<const DebugProgram> p : {session_->Program(), session_->LineProgram()}) {
    if (p) programs.push_back(std::move(p));
  }
  if (programs.empty()) return true;
  // Defaults to the file last shown, or the line's own script before anything was shown.
  std::string file = listFile_.empty() ? programs.back()->fileName : listFile_;
  int center = 0;
  if (args.size() == 1) {
    const std::string_view loc = args[0];
    int line = 0;
    const size_t colon = loc.rfind(':');
    const DebugBody* function = nullptr;
    // The function is looked up in every program first, but used only when the argument is no line
    // form.
    for (const auto& p : programs) {
      if (!function) function = p->FindFunction(loc);
    }
    if (colon != std::string_view::npos && ParseInt(loc.substr(colon + 1), &line)) {
      file.clear();
      for (const auto& p : programs) {
        // The first program whose files match the name gives the file.
        if (file.empty()) file = MatchInclude(*p, loc.substr(0, colon));
      }
      if (file.empty()) {
        Say(StrFormat("error: the script has no file \"%.*s\"", int(colon), loc.data()));
        return true;
      }
      center = line;
    } else if (ParseInt(loc, &line)) {
      center = line;
    } else if (function) {
      file = function->definedIn;
      // Centres so the listing starts one line above the definition: center = definedAt + 4, from
      // = center - 5.
      center = function->definedAt + kListLines / 2 - 1;
    } else {
      Say(StrFormat("error: the script has no function \"%.*s\"", int(loc.size()), loc.data()));
      return true;
    }
  } else if (!args.empty()) {
    Say("usage: list [FILE:]LINE | FUNCTION");
    return true;
  } else if (listNext_ > 0) {
    SayLines(file, listNext_, listNext_ + kListLines - 1, 0);
    listNext_ += kListLines;
    return true;
  } else {
    const Spot spot = Describe(session_->Place());
    if (spot.known) {
      if (!spot.file.empty()) file = spot.file;
      center = spot.line;
    }
  }
  const int from = std::max(center - kListLines / 2, 1);
  listFile_ = file;
  SayLines(file, from, from + kListLines - 1, 0);
  listNext_ = from + kListLines;
  return true;
}

bool Console::Detach(const std::vector<std::string_view>&) {
  // Read before Close, for the farewell line.
  const int line = session_->Line();
  session_->Close("detached");
  Send(kDebugEnd, StrFormat("Detached from line %d: it runs on without breakpoints.", line));
  // False makes Run return without sending another ready line.
  return false;
}

void DebugSessionCommand(const ControlRequest& request, int fd) {
  int line = -1;
  std::string error;
  std::shared_ptr<DebugSession> session;
  // The argument must be a whole non-negative number.
  if (!ParseInt(request.args, &line) || line < 0) {
    error = "usage: debug LINE";
  } else {
    session = request.host.OpenDebugSession(line, &error);
  }
  if (!session) {
    // One kDebugRefused line; the client prints it and exits with status 1. A short send is not
    // retried.
    std::string answer(1, kDebugRefused);
    answer += error + "\n";
    [[maybe_unused]] ssize_t n = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    return;
  }
  // Otherwise the session runs on this thread until it ends.
  Console(fd, std::move(session)).Run();
}

constexpr ControlEntry kDebugCommands[] = {
    {"debug", nullptr, &DebugSessionCommand},
};

}  // namespace

// Adds the "debug" command to the control socket's commands.
void RegisterDebugControlCommands(ControlCommands& commands) { commands.Register(kDebugCommands); }

}  // namespace hv
