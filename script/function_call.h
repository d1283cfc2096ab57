// Calling a script function from outside a call statement (the inter-line
// call server runs a function named by a request), exactly as a script call
// runs it.
#pragma once

#include <span>

namespace hv {

class TagTelBasic;
class TagVar;

// Runs script function f for callingBody with these arguments: each parameter
// takes its argument, the body runs, the parameters are passed back into the
// arguments that are not read-only, and callingBody's _retVal takes the
// function's result. 0; -2 when the number of arguments is not the
// function's; -3 when calls are nested too deep.
int CallScriptFunction(TagTelBasic& f, TagTelBasic& callingBody, std::span<TagVar* const> args);

}  // namespace hv
