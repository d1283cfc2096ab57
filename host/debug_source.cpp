/*
 * Answers source questions from a DebugProgram copy. SourceOf reads a statement's file and line,
 * and SourceLines splits a cached script file into physical lines. MatchInclude resolves a typed
 * file name to one of the program's includes. StatementAtLine and FirstStatementOf turn a location
 * into a DebugPlace. Line searches scan the main flow first, then the functions in definition
 * order.
 */
#include "host/debug_source.h"

#include <climits>

#include "script/source_cache.h"

namespace hv {

namespace {

// The bodies of a program: the main flow, then its functions.
std::vector<const DebugBody*> Bodies(const DebugProgram& program) {
  // The pointers point into `program` and stay valid only while it lives.
  std::vector<const DebugBody*> out{&program.main};
  for (const DebugBody& f : program.functions) out.push_back(&f);
  return out;
}

}  // namespace

SourcePlace SourceOf(const DebugProgram& program, const DebugPlace& place) {
  const DebugStatement* s = program.At(place);
  if (!s) return {};
  return SourcePlace{s->file, s->line};
}

std::vector<std::string> SourceLines(const std::string& file) {
  std::vector<std::string> lines;
  const FileBuff buff = TheScriptCache().GetFile(file, /*allowDescramble=*/true, /*checkTimestamp=*/false);
  // A protected file gives no lines, the same as an unreadable one.
  if (!buff || buff->isProtected) return lines;
  // Physical lines end at CR, LF or CR LF, as the compiler counts them.
  const std::string_view text = std::string_view(buff->text).substr(0, buff->size);
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    // CR LF ends one line: "a\r\nb" gives "a", "b", while "a\n\nb" gives "a", "", "b".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // Text after the last terminator is its own line; text that ends in a terminator adds no empty
  // last line.
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::string MatchInclude(const DebugProgram& program, std::string_view name) {
  // Backslashes become slashes and every leading "./" is stripped, so ".\\./a.inc" becomes
  // "a.inc".
  auto normal = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) {
      if (c == '\\') c = '/';
    }
    while (out.rfind("./", 0) == 0) out.erase(0, 2);
    return out;
  };
  const std::string wanted = normal(name);
  if (wanted.empty()) return {};
  std::string found;
  int matches = 0;
  for (const std::string& file : program.includes) {
    const std::string f = normal(file);
    // An exact match returns at once, even after suffix matches.
    if (f == wanted) return file;
    // The suffix must start at a path boundary: "b.inc" matches "dir/b.inc" but not "dirb.inc".
    // Two or more such matches give "".
    if (f.size() > wanted.size() && f.compare(f.size() - wanted.size(), wanted.size(), wanted) == 0 &&
        f[f.size() - wanted.size() - 1] == '/') {
      found = file;
      ++matches;
    }
  }
  return matches == 1 ? found : std::string();
}

DebugPlace StatementAtLine(const DebugProgram& program, const std::string& file, int line) {
  DebugPlace best;
  int bestLine = INT_MAX;
  for (const DebugBody* body : Bodies(program)) {
    for (size_t i = 0; i < body->statements.size(); ++i) {
      const DebugStatement& s = body->statements[i];
      // Keeps the smallest source line at or after `line`. On a tie the first one found wins,
      // because the test is strict. The file is compared exactly, without normalising.
      if (s.line < line || s.line >= bestLine || s.IsBrace() || s.file != file) continue;
      best = DebugPlace{body->body, int(i)};
      bestLine = s.line;
    }
  }
  return best;
}

DebugPlace FirstStatementOf(const DebugProgram& program, std::string_view function) {
  const DebugBody* f = program.FindFunction(function);
  if (!f) return {};
  for (size_t i = 0; i < f->statements.size(); ++i) {
    if (f->statements[i].kind != 0 && !f->statements[i].IsBrace()) return DebugPlace{f->body, int(i)};
  }
  // If every slot is a brace or empty, the function's index 0 is used.
  return f->statements.empty() ? DebugPlace{} : DebugPlace{f->body, 0};
}

}  // namespace hv
