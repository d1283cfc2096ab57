// Script text given at run time: an expression (Eval) and one statement
// (RunLine), compiled into the running script and run at once. What the
// compilation added (operations, expression temporaries, literal constants)
// goes again afterwards, so that a script evaluating texts in a loop does not
// grow; variables a RunLine statement names remain.
#pragma once

#include <string>
#include <string_view>

namespace hv {

class TagTelBasic;
class TagVar;

// Result of RunLine and RunHvs when the text or file does not compile.
inline constexpr int kNotCompiled = -999;
// Result of RunLine and RunHvs when script function calls, RunLine statements
// and child scripts are nested too deep (script/function_call.h).
inline constexpr int kNestedTooDeep = -998;
// Longest text Eval compiles; a longer one fails like a text with errors.
inline constexpr size_t kMaxEvalText = 8192;

// The text of a text argument: a string's bytes up to its first zero byte,
// the text of a number, and the empty text for the other kinds.
std::string ArgumentText(const TagVar& v);

// Eval: body's _retVal := the value of the expression `text` (names resolve
// in body); NULL, with a run-log line, when it does not compile. Returns the
// integer of the value (the size of a string, a float truncated, 0 for the
// other kinds).
int EvalText(TagTelBasic& body, std::string_view text);

// RunLine: compiles `text` as one statement of the instance (its messages go
// to the compile log on `line`) and runs it; the result contract is not
// applied. The statement's result, kNotCompiled, or kNestedTooDeep.
int RunStatementText(TagTelBasic& instance, std::string_view text, int line);

}  // namespace hv
