// The run log: the system's one diagnostic record. Callable from any thread.
// Texts are GBK bytes. Each line is stamped with the local time to the
// millisecond and the writing thread's id and cut to 127 bytes; see
// base/write_log.h for the file itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hv {

// Written when the log level (IS_WRITE_LOG) is not 0. At level 3 and more the
// line also goes to the raw trace.
void WriteRunLog(std::string_view text);
// Written whatever the level (failures, start-up milestones). At level 3 and
// more the line also goes to the raw trace.
void WriteRunLogAlways(std::string_view text);
// Written whatever the level, as an error (the message boxes of a server
// without windows).
void WriteRunLogError(std::string_view text);
// One line of the raw start-up/shutdown trace ("RawLog.txt" in the working
// directory), level 2 and up. Written straight through, not cut.
void WriteRawLog(std::string_view text);

// printf-style forms of the three (the text is formatted only when it will be
// written; formatted text beyond 1023 bytes is cut).
void WriteRunLogF(const char* format, ...) __attribute__((format(printf, 1, 2)));
void WriteRunLogAlwaysF(const char* format, ...) __attribute__((format(printf, 1, 2)));
void WriteRawLogF(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The process-wide log level (IS_WRITE_LOG): 0 writes only the unconditional
// class; any other value writes both classes; 2 and more add the raw trace;
// 3 and more copy every log line into the raw trace.
void SetRunLogLevel(int level);
int RunLogLevel();

// The journal copy (LOG_JOURNAL): every line that the run log writes also
// goes to stderr, converted to UTF-8, behind the syslog priority prefix that
// the systemd journal reads from a service's stderr: "<3>" for errors, "<5>"
// for the unconditional class, "<6>" for the conditional one. When stderr is
// a socket (the journal's stream) a line that does not fit at once is dropped
// and counted, so that a slow journal never holds up a line thread.
void SetRunLogJournal(bool on);
bool RunLogJournal();

// The metric of run-log lines lost: sink "file" (no file could be opened and
// a thread's 40 kept lines were overwritten, or the disk refused them) or
// "journal" (the journal's stream was full).
class MetricCounter;
MetricCounter& RunLogDroppedMetric(std::string_view sink);

// The process-wide log object. Until it is created and after it is destroyed,
// log lines are dropped (the raw trace does not need it).
//   file_name: LOG_FILE; size_limit: bytes (LOG_SIZE), 0 for none;
//   immediate: IS_IMMEDIATE_LOG != 0; fixed_name: IS_WRITE_LOG <= 0;
//   max_files: LOG_MAX_FILES, dated files kept (0: all).
// Creating it again replaces (and closes) the previous one.
void CreateRunLog(std::string_view file_name, int64_t size_limit, bool immediate, bool fixed_name, int max_files = 0);
// Flushes and closes the log; waits for threads that are inside a log call.
void DestroyRunLog();
// Writes the kept lines of every thread (the refresh tick when the immediate
// flag is off). Returns the number of lines, or -1 without a log or a file.
int FlushRunLog();
// Name of the log file currently written; empty without a log or a file.
std::string RunLogFileName();

}  // namespace hv
