// TagOper: the base of every compiled operation - statements, built-in calls
// and the elementary calculations of expressions. The compiler creates and
// links them; the interpreter runs them one after another through Run and
// asks each for its successor with Next.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hv {

class TagVar;
class TagExpre;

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
  virtual TagOper* Next() { return next; }

  std::string text;  // display text of the statement (kept when IS_DISP_SENTE is not 0)
  int line = 0;      // source line number
  int index = -1;    // position in its operation list
  int depth = 0;     // brace depth at which the statement stands
  char kind = 0;     // kind letter: keyword kind, '=' assignment, 'R' script function call
  uint8_t isOneStatementBody = 0;  // the whole body of a control statement
  std::atomic<uint8_t> breakpoint{0};  // set by the debugger: pause before running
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
  std::vector<std::unique_ptr<TagExpre>> preExprs;
};

}  // namespace hv
