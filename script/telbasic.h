// TagTelBasic: one compiled script - a line's script instance (its main flow,
// its variables, its script functions and the line's private state of every
// built-in family) or one script function of an instance.
//
// An instance compiles its file when it is created: each statement becomes one
// operation (TagOper) appended to the operation list of the main flow or of
// the function being defined, with its arguments resolved to variables and
// its successors and owners linked, so that the interpreter only follows
// pointers. Messages go to the line's compile log "errmsg%d.txt" in the
// current directory. An instance with errors (initRet -2) is never run.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "script/oper.h"
#include "script/pvector.h"
#include "script/var.h"
#include "script/vartable.h"

namespace hv {

class ScriptLine;
class TagHvCall;
class TagTelLine;
class TagExpre;
class TagCalculate;
class TagIf;
struct VarIndex;
struct KeywordEntry;
struct SimpleOperand;

// One message of a compilation, as the listener of an instance sees it.
struct CompileMessage {
  enum Kind {
    kError,      // written to the log, counted
    kUncounted,  // written to the log, not counted (text after a brace, unmatched "*/")
    kWarning,    // counted, never written
    kSummary,    // the summary line (line 9999)
  };
  Kind kind = kError;
  std::string_view file;  // the file being compiled (GBK)
  int line = 0;
  std::string_view text;    // GBK
  std::string_view detail;  // GBK, may be empty
};

class CompileListener {
 public:
  virtual ~CompileListener() = default;
  virtual void OnCompileMessage(const CompileMessage& m) = 0;
};

// What a family saved of the line's state while a child script runs (RunHvs).
class FamilySnapshot {
 public:
  virtual ~FamilySnapshot() = default;
};

// The line's private state of one built-in family (message queues, database
// slots, sockets, timers, ...). Each family derives its own state from this;
// the instance creates it on first use and destroys it after its operations,
// functions and variables.
class FamilyState {
 public:
  virtual ~FamilyState() = default;
  // Called by the interpreter between operations, for the timers family only
  // (script timers are serviced there).
  virtual void Poll() {}
  // Called when a run of the instance ends (the print target is closed there).
  virtual void RunEnded() {}
  // RunHvs: the settings of the line a child script may change and its caller
  // gets back when the child returns (the voice settings); null when the
  // family keeps nothing of the kind.
  virtual std::unique_ptr<FamilySnapshot> SaveForChild() const { return nullptr; }
  // Puts back what SaveForChild saved; null: the family was created while the
  // child ran, and returns to the settings it was created with.
  virtual void RestoreAfterChild(const FamilySnapshot* saved) { (void)saved; }
};

enum class LineFamily : uint8_t {
  kVoice,       // sound directories, keys, end key, time-out prompt, extension
  kVoiceFiles,  // loaded voice files
  kMessages,    // message queues and the current message
  kShareMem,    // shared-memory view
  kAcd,
  kDatabase,   // database connection slots
  kTimers,     // script timers
  kFiles,      // open text files
  kLibraries,  // loaded libraries and declared library functions
  kRegex,
  kSockets,  // TCP and UDP socket slots
  kHttp,
  kSpeech,   // speech and pinyin settings, speech object
  kConsole,  // script output
  kSystem,
  kCount
};

// A library function declared by DllFunction, known to the compiler.
struct DeclaredLibFunc {
  std::string name;
  int argCount = 0;
};

class TagTelBasic {
 public:
  struct InstanceOptions {
    TagTelBasic* parentScript = nullptr;  // RunHvs: the calling script's instance
    bool isChild = false;                 // RunHvs child script
    CompileListener* listener = nullptr;  // sees every message (hvtel check)
  };

  // A script instance: compiles file (and what it includes) at once; the
  // outcome is in initRet (0, or -2 for compile errors or a line that could
  // not be opened).
  TagTelBasic(std::string_view file, int lineNo, ScriptLine* call, const InstanceOptions& options);
  TagTelBasic(std::string_view file, int lineNo, ScriptLine* call)
      : TagTelBasic(file, lineNo, call, InstanceOptions{}) {}
  // An empty script function of owner, filled by the statements that follow
  // its "function" line.
  TagTelBasic(std::string_view file, std::string_view functionName, TagTelBasic& owner);
  ~TagTelBasic();
  TagTelBasic(const TagTelBasic&) = delete;
  TagTelBasic& operator=(const TagTelBasic&) = delete;

  bool IsFunction() const { return parent != nullptr; }
  // The script instance (itself, or the instance that owns this function).
  TagTelBasic& Root() { return parent ? *parent : *this; }
  const TagTelBasic& Root() const { return parent ? *parent : *this; }

  // ---- compilation (the compiler itself is ScriptCompiler, script/compiler.h)
  // Compiles one statement line (comments included) into this body with a
  // compiler of its own, as a statement given at run time (RunLine): it is
  // not linked after the operation before it, and block, function, include
  // and handler statements are refused. 0, or -1 after reporting an error.
  int CompileLine(std::string_view text, int line);
  // One compile message on the current file; errors go to the compile log.
  // Callers count errors and warnings.
  void ReportMessage(int line, std::string_view text, std::string_view detail, bool warning);
  // The same with the kind of message; the summary goes on line 9999.
  void EmitMessage(CompileMessage::Kind kind, int line, std::string_view text, std::string_view detail);
  void EmitMessage(CompileMessage::Kind kind, std::string_view file, int line, std::string_view text,
                   std::string_view detail);

  // ---- names
  // Index in this body's own table, or -1.
  int FindVar(std::string_view name) const;
  // By the lookup order: own table, then (functions) parameters, then the
  // owning instance's table. Null when nothing has the name.
  TagVar* ResolveName(std::string_view name);
  // The variable of that name, or a new one (integer 0) in this body's table.
  TagVar* GetOrCreateVar(std::string_view name, bool* created = nullptr);
  // An operand of ParseSimple as a variable: a name (-1 when none has it), or
  // a pooled literal constant. A name holding a function marks it as used.
  int ResolveOperand(const SimpleOperand& operand, TagVar*& out);
  // Removes the last variable of the table (an expression's last temporary).
  void DropLastVar(TagVar* v);
  // The script function of that name of the instance, or null.
  TagTelBasic* FindFunction(std::string_view functionName);
  // Declares a library function for the compiler (DllFunction): 0 when
  // added, -1 when the name is already declared.
  int DeclareLibFunction(std::string_view functionName, int argCount);
  const DeclaredLibFunc* FindLibFunction(std::string_view functionName) const;

  // ---- per-line state of the built-in families (kept by the instance)
  template <class T>
  T& Family(LineFamily f) {
    static_assert(std::is_base_of_v<FamilyState, T>);
    auto& slot = Root().familyStates_[size_t(f)];
    if (!slot) {
      if constexpr (std::is_constructible_v<T, TagTelBasic&>) {
        slot = std::make_unique<T>(Root());
      } else {
        slot = std::make_unique<T>();
      }
      if (f == LineFamily::kTimers) Root().RaiseAttention();  // polled between operations
    }
    return static_cast<T&>(*slot);
  }
  FamilyState* FindFamily(LineFamily f) const { return Root().familyStates_[size_t(f)].get(); }

  // The system variables every body has at these indexes.
  TagVar& TempVal() { return *vars.get(0); }
  TagVar& RetVal() { return *retVal_; }

  // ---- running (the interpreter, script/interp.cpp)
  // Runs the main flow of an instance until it ends (return, a stop, a forced
  // stop); the last operation's result, -1 when initRet is not 0.
  int Run();
  // Runs this function's body once for callingBody (script function calls,
  // timers, inter-line calls); 0, -1 when initRet is not 0.
  int RunFunction(TagTelBasic* callingBody);
  // After RunFunction: `to` (if any) takes the function's _retVal, which then
  // lets go of a map it holds (the function's other variables already have).
  void TakeResult(TagVar* to);
  // The line's call object (null for compile-only lines).
  TagHvCall* LineCall() const;
  // The line this instance runs on; null for compile-only lines.
  ScriptLine* RunningLine() const;
  // Line manager requests. SetRestart: reload the script; when the restart is
  // then pending the call's abort flag is set. RequestStop: the line is to stop
  // (IsSysQuit / OnSysQuit see it); the call's abort flag is set. MarkClosing:
  // leave waits and pauses. ForceStop: end the run loop after the current
  // operation.
  void SetRestart(bool on);
  void RequestStop();
  void MarkClosing();
  void ForceStop();
  // A stop is pending: a stop request or a pending restart, of this instance
  // or (child scripts) of the calling line's instance.
  bool StopPending() const;
  // restartRequested, a known line entry and a call that is not connected.
  bool RestartPending() const;
  // Debugger controls (any thread).
  void Pause();
  void Continue();
  void Step();
  // Breakpoint of operation `index` of this body.
  void SetBreakpoint(int index, bool on);
  bool HasBreakpoint(int index) const;
  // Every breakpoint of the instance and its functions.
  void ClearBreakpoints();
  // The pause of the run loop: returns when continued, stepped or stopping.
  void WaitWhilePaused();
  // The debugger watches this instance: its run loop reports every position
  // to the installed DebuggerView (script/run_hooks.h). Any thread.
  void SetDebugged(bool on);

  // Milliseconds the compilation took.
  int64_t compileMs = 0;
  // The listener of the instance's compile messages (null: none); a child
  // script's messages go to its caller's.
  CompileListener* Listener() const { return Root().listener_; }

  // ---- the fields of a script (instance or function)
  int optimiseFunctions = 1;          // remove functions nothing calls (cleared by RunLine, InterLineServer)
  std::vector<std::string> includes;  // files compiled into this instance, main file first
  std::vector<TagVar*> varList;       // after compilation: the variables that are not read-only
  std::vector<TagVar*> constList;     // after compilation: the read-only ones, named first
  int namedConstCount = 0;
  std::string headerText;                             // a function's "function" line
  std::vector<std::unique_ptr<TagTelBasic>> subList;  // an instance's functions, in definition order
  std::map<std::string, int> callers;                 // a function: body name ("_main_" or function) -> references
  int errorCount = 0;
  int warningCount = 0;
  // The operation list. It does not change once the instance is compiled
  // (a statement compiled at run time is held in runTimeOper), so that the
  // debugger may read it from other threads.
  pvector<TagOper> opers;
  std::unique_ptr<TagOper> runTimeOper;  // RunLine's statement, while it runs
  std::string name;                      // "_main_", or the function's name
  uint8_t isProtected = 0;               // compiled from a protected file
  pvector<TagVar> vars;                  // the variable table
  int initRet = 0;                       // 0 compiled; -2 compile errors or no line
  int disconnIndex = -1;                 // OnDisconn()/Close()
  int sysQuitIndex = -1;                 // OnSysQuit()
  int lineNo = 0;
  std::string fileName;                 // file being compiled; the main file afterwards
  int tempCounter = 0;                  // "__m%d" counter of the instance and all its functions
  ScriptLine* scriptLine = nullptr;     // the line (its call object), not owned
  TagTelBasic* parent = nullptr;        // a function: the instance that owns it
  uint8_t isChild = 0;                  // made by RunHvs
  TagTelBasic* parentScript = nullptr;  // a child: the calling script's instance
  TagTelBasic* currentChild = nullptr;  // the child script running under RunHvs
  uint8_t shareEnvironment = 0;         // SetRunHvsEnvt
  // A function: parameter count, names and value slots.
  int paramCount = 0;
  std::vector<std::string> paramNames;
  std::unique_ptr<TagVar[]> params;  // paramCount values
  std::string definedIn;             // a function: the file of its definition
  int definedAt = 0;                 // a function: the line of its "function" statement
  int listingRow = 0;                // a function: first row in the debugger's function listing
  // The files the operations come from: from operation firstOper on, file
  // `file` of the instance's includes (-1: compiled at run time).
  struct FileRun {
    int firstOper = 0;
    int file = -1;
  };
  std::vector<FileRun> fileRuns;

  // ---- interpreter state (flags other threads set are atomic)
  TagOper* current = nullptr;
  std::atomic<int> currentIndex{-1};
  std::atomic<uint8_t> paused{0};
  std::atomic<uint8_t> stepSignal{0};
  std::atomic<uint8_t> stopRequested{0};
  std::atomic<uint8_t> restartRequested{0};
  std::atomic<uint8_t> stopping{0};
  std::atomic<uint8_t> quitNow{0};
  std::atomic<uint8_t> finished{1};
  std::atomic<uint8_t> debugged{0};  // an instance the debugger watches (SetDebugged)
  // Set whenever paused, stopRequested, restartRequested or quitNow may be set
  // (and always for a child script, which follows its caller's flags, for an
  // instance with script timers, polled between operations, and for one the
  // debugger watches, whose every position is reported): the run loop
  // tests this one byte per operation and reads the flags only when it is set.
  // Whoever sets one of those flags raises it after the flag.
  std::atomic<uint8_t> attention{0};
  void RaiseAttention() { attention.store(1); }
  // Clears `attention` unless a flag still asks for it.
  void SettleAttention();
  int handlerState = -1;
  int lastDialResult = 0;
  TagTelBasic* callerScript = nullptr;
  TagTelBasic* currentFunction = nullptr;
  TagTelLine* lineEntry = nullptr;  // the line manager's entry of the line (not owned)
  int callDepth = 0;                // an instance: script function calls in progress

 private:
  friend class ScriptCompiler;
  TagVar* retVal_ = nullptr;  // _retVal (the system variables come first in vars)

  void ShareParentEnvironment(TagTelBasic& from);
  void RemoveUncalledFunctions();
  void BuildVarLists();
  TagVar* AddVar(std::unique_ptr<TagVar> v);
  TagVar* PooledLiteral(int cls, std::string_view text);
  void NoteUse(TagVar* v);
  TagVar* FindOwn(std::string_view varName);
  void Indexed(TagVar* v);

  std::array<std::unique_ptr<FamilyState>, size_t(LineFamily::kCount)> familyStates_;
  // The compiler's index of this body's names while it compiles (null
  // otherwise: lookups then search the table).
  VarIndex* index_ = nullptr;
  std::vector<DeclaredLibFunc> libFunctions_;
  // An instance: its functions by name (FindFunction).
  std::unordered_map<std::string_view, TagTelBasic*> functionIndex_;
  CompileListener* listener_ = nullptr;
};

// "function %s" names a function value by its function's name.
std::string_view ScriptFunctionName(const TagTelBasic& f);

}  // namespace hv
