#include "host/debug_source.h"

#include <climits>

#include "script/debug_data.h"
#include "script/oper.h"
#include "script/source_cache.h"
#include "script/telbasic.h"

namespace hv {

namespace {

// The bodies of a script: the main flow, then its functions.
std::vector<TagTelBasic*> Bodies(TagTelBasic& script) {
  std::vector<TagTelBasic*> out{&script};
  for (const auto& f : script.subList) {
    if (f) out.push_back(f.get());
  }
  return out;
}

bool IsBrace(const TagOper& op) { return op.kind == opkind::kOpenBrace || op.kind == opkind::kCloseBrace; }

}  // namespace

SourcePlace SourceOf(const TagTelBasic& body, int index) {
  const TagOper* op = index >= 0 ? body.opers.get(size_t(index)) : nullptr;
  if (!op) return {};
  return SourcePlace{std::string(FileOfOper(body, index)), op->line};
}

std::vector<std::string> SourceLines(const std::string& file) {
  std::vector<std::string> lines;
  const FileBuff buff = TheScriptCache().GetFile(file, /*allowDescramble=*/true, /*checkTimestamp=*/false);
  if (!buff || buff->isProtected) return lines;
  // Physical lines end at CR, LF or CR LF, as the compiler counts them.
  const std::string_view text = std::string_view(buff->text).substr(0, buff->size);
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::string MatchInclude(const TagTelBasic& script, std::string_view name) {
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
  for (const std::string& file : script.Root().includes) {
    const std::string f = normal(file);
    if (f == wanted) return file;
    if (f.size() > wanted.size() && f.compare(f.size() - wanted.size(), wanted.size(), wanted) == 0 &&
        f[f.size() - wanted.size() - 1] == '/') {
      found = file;
      ++matches;
    }
  }
  return matches == 1 ? found : std::string();
}

DebugPlace StatementAtLine(TagTelBasic& script, const std::string& file, int line) {
  DebugPlace best;
  int bestLine = INT_MAX;
  for (TagTelBasic* body : Bodies(script)) {
    for (const auto& slot : body->opers) {
      const TagOper* op = slot.get();
      if (!op || op->line < line || op->line >= bestLine || IsBrace(*op)) continue;
      if (FileOfOper(*body, op->index) != file) continue;
      best = DebugPlace{body, op->index};
      bestLine = op->line;
    }
  }
  return best;
}

DebugPlace FirstStatementOf(TagTelBasic& script, std::string_view function) {
  TagTelBasic* f = script.FindFunction(function);
  if (!f) return {};
  for (const auto& slot : f->opers) {
    if (slot && !IsBrace(*slot)) return DebugPlace{f, slot->index};
  }
  return f->opers.empty() ? DebugPlace{} : DebugPlace{f, 0};
}

std::string BodyName(const TagTelBasic& body) {
  return body.IsFunction() ? body.name + "()" : std::string("the main flow");
}

}  // namespace hv
