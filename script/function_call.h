// Calling a script function from outside a call statement (the inter-line
// call server runs a function named by a request), exactly as a script call
// runs it.
#pragma once

#include <span>

namespace hv {

class TagTelBasic;
class TagVar;

// Script function calls nested deeper than this on one instance are refused:
// the run thread's stack is small, and a script that recurses without end
// must not take the whole process down. Statements run by RunLine count as
// calls, and a child script started by RunHvs begins its count where its
// caller stands plus kChildScriptDepth, so that every way of nesting shares
// the one limit.
inline constexpr int kMaxCallDepth = 256;
inline constexpr int kChildScriptDepth = 16;

// Runs script function f for callingBody with these arguments: each parameter
// takes its argument, the body runs, the parameters are passed back into the
// arguments that are not read-only, and callingBody's _retVal takes the
// function's result. 0; -2 when the number of arguments is not the
// function's; -3 when calls are nested too deep.
int CallScriptFunction(TagTelBasic& f, TagTelBasic& callingBody, std::span<TagVar* const> args);

}  // namespace hv
