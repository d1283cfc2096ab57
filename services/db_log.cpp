/*
 * Keeps one shared, append-mode DbLog per path in a process-wide registry guarded by a mutex. Open
 * normalizes the path and hands every caller of that path the same object for as long as any
 * holder keeps it alive. Line puts the local-time stamp in front of the text and passes the result
 * to Raw, which writes and flushes it under the log's own mutex.
 */
#include "services/db_log.h"

#include <filesystem>
#include <map>

#include "base/clock.h"
#include "base/strfmt.h"

namespace hv {
namespace {

// Open logs by path; an entry expires with the last dataset that uses it.
struct LogRegistry {
  std::mutex mu;
  std::map<std::string, std::weak_ptr<DbLog>> open;
};

LogRegistry& Registry() {
  static auto* r = new LogRegistry;  // outlives every dataset
  return *r;
}

}  // namespace

std::shared_ptr<DbLog> DbLog::Open(std::string_view path) {
  std::string name(path);
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  if (name.empty()) return nullptr;
  LogRegistry& r = Registry();
  std::lock_guard lock(r.mu);
  // Looking up an unknown name inserts an empty weak_ptr. An expired entry locks to null, and the
  // file is then reopened below.
  if (auto found = r.open[name].lock()) return found;
  const std::filesystem::path dir = std::filesystem::path(name).parent_path();
  std::error_code ec;
  if (!dir.empty()) std::filesystem::create_directories(dir, ec);
  std::FILE* f = std::fopen(name.c_str(), "ae");
  if (!f) return nullptr;
  std::shared_ptr<DbLog> log(new DbLog(f));
  r.open[name] = log;
  return log;
}

DbLog::~DbLog() { std::fclose(file_); }

std::string DbLog::Stamp() {
  const LocalTime t = Now();
  return StrFormat("%d%02d%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond);
}

void DbLog::Line(std::string_view text) {
  std::string line = "[" + Stamp() + "] ";
  line.append(text);
  line.push_back('\n');
  Raw(line);
}

void DbLog::Raw(std::string_view text) {
  std::lock_guard lock(mu_);
  std::fwrite(text.data(), 1, text.size(), file_);
  std::fflush(file_);
}

}  // namespace hv
