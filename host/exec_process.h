// Starting programs for Exec: the command line is split into the program and
// its arguments as the host the scripts were written for splits one (there is
// no shell: quotes and backslashes follow those rules, nothing else is
// special), and the program starts with posix_spawnp in the working
// directory. A child gets our standard input, output and error and nothing
// else of ours (no socket, no file), with default signal handling. Children
// that are left running are reaped when they end, by one process-wide
// reaper thread that sleeps until one does.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

// The program name (the first word, or the text within its first quotes)
// and the arguments: words between blanks; "..." groups blanks into a word;
// 2n backslashes before a quote give n and the quote counts, 2n+1 give n and
// a literal quote; other backslashes are literal; "" inside quotes is a quote.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// Starts argv[0] (searched on PATH unless it holds a '/'; '\' in it taken as
// '/') with argv. The child's id, or -1 with *err set to the reason.
pid_t SpawnProgram(const std::vector<std::string>& argv, int* err);

// Waits up to ms (on the process clock) for the child to end, checking
// `stop` now and then (a true answer ends the wait early). True when it
// ended: *exitCode is its exit status (128 + the signal for a child ended by
// a signal; -1 when it is not known) and the child is reaped.
bool WaitChild(pid_t pid, int64_t ms, int* exitCode, const std::function<bool()>& stop);
// Kills a running child and reaps it.
void KillChild(pid_t pid);
// Leaves a running child to the reaper.
void LeaveChild(pid_t pid);
// Children the reaper still waits for (tests).
size_t ChildrenLeft();

}  // namespace hv
