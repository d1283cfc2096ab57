// Registration of the regular-expression built-ins: Ereg, EregRepl, EregSplit.
#pragma once

namespace hv {

class BuiltinRegistry;

void RegisterRegexBuiltins(BuiltinRegistry& r);

}  // namespace hv
