// The script instance that holds a line's per-line state, whatever body a
// built-in runs in.
#pragma once

namespace hv {

class ScriptLine;
class TagTelBasic;

// The line's own instance: the body's instance (a script function's owning
// instance), and for a child script started by RunHvs its calling line's.
TagTelBasic& LineInstance(TagTelBasic& body);

// The line is to stop (its abort flag, or a stop, forced end or pending
// restart of its instance): every blocking built-in returns.
bool LineStopped(const ScriptLine* line, const TagTelBasic& instance);

}  // namespace hv
