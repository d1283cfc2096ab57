// TagOper: the base of every compiled operation - statements, built-in calls
// and the elementary calculations of expressions. The compiler creates and
// links them; the interpreter runs them one after another through Run and
// asks each for its successor with Next.
//
// Every line compiles its own copy of its script, so an operation is kept
// small: its display text and its argument expressions take one pointer each.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace hv {

class TagVar;
class TagExpre;

// The display text of an operation: one heap block (a 4-byte length, the
// bytes, a zero byte), or nothing. It points at the bytes, so that handing
// the text over is one load.
class OperText {
 public:
  OperText() = default;
  ~OperText();
  OperText(const OperText&) = delete;
  OperText& operator=(const OperText&) = delete;
  OperText& operator=(std::string_view s);
  std::string_view view() const;
  operator std::string_view() const { return view(); }
  bool empty() const { return !text_; }
  // The zero-terminated text, or null when there is none.
  const char* c_str() const { return text_; }
  friend bool operator==(const OperText& a, std::string_view b) { return a.view() == b; }

 private:
  char* text_ = nullptr;  // just past the length of the block
};

// The expressions that compute an operation's expression arguments, owned by it.
class PreExprList {
 public:
  using List = std::vector<std::unique_ptr<TagExpre>>;
  PreExprList();
  ~PreExprList();
  PreExprList(PreExprList&&) noexcept;
  PreExprList& operator=(PreExprList&&) noexcept;

  bool empty() const { return !list_ || list_->empty(); }
  size_t size() const { return list_ ? list_->size() : 0; }
  TagExpre& operator[](size_t i) const { return *(*list_)[i]; }
  List::const_iterator begin() const;
  List::const_iterator end() const;
  // The list itself, or null when empty (the run loop's direct walk).
  const List* list() const { return list_.get(); }
  void push_back(std::unique_ptr<TagExpre> e);
  void clear();

 private:
  std::unique_ptr<List> list_;
};

// Operation kinds (TagOper::kind): the kind letters of the keyword table,
// and '=' for assignments, which no keyword opens.
namespace opkind {
inline constexpr char kIf = 'i';
inline constexpr char kElseIf = 'E';
inline constexpr char kElse = 'e';
inline constexpr char kLoop = 'w';  // while, for, for-in
inline constexpr char kSwitch = 's';
inline constexpr char kCase = 'c';
inline constexpr char kDefault = 'd';
inline constexpr char kBreak = 'b';
inline constexpr char kContinue = 'o';
inline constexpr char kOpenBrace = '{';
inline constexpr char kCloseBrace = '}';
inline constexpr char kReturn = 'r';
inline constexpr char kSetsRetVal = 'R';  // Eval and script function calls: set _retVal themselves
inline constexpr char kValue = 'v';       // value built-ins: write their value target
inline constexpr char kBuiltin = 'g';     // the other built-ins and library calls
inline constexpr char kAssign = '=';
}  // namespace opkind

// Values of TagOper::straight.
inline constexpr uint8_t kNeedsRound = 0;   // a round of the run loop of its own
inline constexpr uint8_t kRunsThrough = 1;  // Run never waits, calls out or ends the flow
                                            // (calculations, while, if), and no result target
inline constexpr uint8_t kOpensBlock = 2;   // '{': leads on to its block
inline constexpr uint8_t kClosesBlock = 3;  // '}' (a TagEnd): leads on as its Follow() says
inline constexpr uint8_t kCallsOut = 4;     // a script function call: sets _retVal itself, and
                                            // the run loop's checks are made after it
inline constexpr uint8_t kReturns = 5;      // a function's return: sets _retVal, ends the function

class TagOper {
 public:
  TagOper();
  virtual ~TagOper();
  TagOper(const TagOper&) = delete;
  TagOper& operator=(const TagOper&) = delete;

  // Performs the operation: 0 or a positive count on success, a small
  // negative status on failure.
  virtual int Run() = 0;
  // The operation to run after this one (none ends the flow or the function).
  // A class that overrides it clears plainNext in its constructor.
  virtual TagOper* Next() { return next; }
  // Next(), without a call when it is not overridden.
  TagOper* Successor() { return plainNext ? next : Next(); }
  // Run() and then Successor() in one call, for the run loop's stretches of
  // straight operations; classes with a cheaper joint form override it.
  virtual TagOper* RunAndNext(int& result) {
    result = Run();
    return Successor();
  }

  OperText text;                       // display text of the statement (kept when IS_DISP_SENTE is not 0)
  int line = 0;                        // source line number
  int index = -1;                      // position in its operation list
  int16_t depth = 0;                   // brace depth at which the statement stands
  char kind = 0;                       // kind letter: keyword kind, '=' assignment, 'R' script function call
  uint8_t isOneStatementBody = 0;      // the whole body of a control statement
  std::atomic<uint8_t> breakpoint{0};  // set by the debugger: pause before running
  uint8_t plainNext = 1;               // cleared by every class that overrides Next
  // Whether the run loop may take the operation within a stretch, without a
  // round of its own (the values above).
  uint8_t straight = 0;
  // '{' <-> its '}'; break/continue -> their loop; a single-statement body -> itself.
  TagOper* partner = nullptr;
  TagOper* owner = nullptr;     // the control operation whose block holds this one
  TagOper* next = nullptr;      // successor as linked by the compiler
  TagOper* previous = nullptr;  // the operation that ran just before (interpreter)
  // Where the result goes: x = F(...) / x[k] = F(...), or _retVal for a value
  // built-in without assignment.
  TagVar* resultTarget = nullptr;
  TagVar* resultTargetKey = nullptr;
  // Expressions computing expression arguments; run before this operation.
  PreExprList preExprs;
};

}  // namespace hv
