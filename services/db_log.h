// The database back-ends' own log files: lines "[%s] %s\n" stamped with the
// local time as "%d%02d%02d %02d:%02d:%02d.%03d", appended and flushed one
// by one. Datasets of any line that name the same file share one open file,
// whose lines never interleave.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "services/db_layer.h"

namespace hv {

class DbLog {
 public:
  // The open log of that path (a '\' is taken as '/'; missing directories
  // are created), or null when it cannot be opened.
  static std::shared_ptr<DbLog> Open(std::string_view path);
  ~DbLog();
  DbLog(const DbLog&) = delete;
  DbLog& operator=(const DbLog&) = delete;

  // "[stamp] text\n".
  void Line(std::string_view text);
  // Text as it is (a format of its own that holds its stamp, if any).
  void Raw(std::string_view text);
  // The local time as a log line stamps it.
  static std::string Stamp();

 private:
  explicit DbLog(std::FILE* f) : file_(f) {}
  std::mutex mu_;
  std::FILE* file_;
};

// Writes "[stamp] text\n" when the log is open.
inline void LogLine(const std::shared_ptr<DbLog>& log, std::string_view text) {
  if (log) log->Line(text);
}

// A failed statement by the dataset's debug mode: 2 keeps the error as its
// last message; 1 logs the error (the statement was logged before it ran);
// any other mode logs the statement, then the error.
inline void ReportDbError(TagDataSet& ds, const std::shared_ptr<DbLog>& log, std::string_view sql,
                          std::string_view error) {
  if (ds.debugMode == 2) {
    ds.lastMessage = error;
    return;
  }
  if (ds.debugMode != 1) LogLine(log, sql);
  LogLine(log, error);
}

}  // namespace hv
