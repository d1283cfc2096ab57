/*
 * Turns a server page into script text: a fixed prologue, then a Print of its _RawHtml index for
 * each text piece and each code piece copied as it is, then return(0). For "a<%x%>b" the body is
 * Print(_RawHtml[0]); and a line break, then x, then Print(_RawHtml[1]); with chunks "a" and "b".
 */
#include "script/server_page.h"

#include <cstdio>

#include "script/literals.h"

namespace hv {
namespace {

constexpr std::string_view kPrologue =
    "_RawHtml = 0;\n"
    "GetShareMem(_lineNo, \"_RawHtml\", _RawHtml);\n"
    "_GET = 0;\n"
    "GetShareMem(_lineNo, \"_GET\", _GET);\n"
    "_POST = 0;\n"
    "GetShareMem(_lineNo, \"_POST\", _POST);\n"
    "_COOKIE = 0;\n"
    "GetShareMem(_lineNo, \"_COOKIE\", _COOKIE);\n";

void AddChunk(ServerPageScript& out, std::string_view text) {
  char line[48];
  // The index is the chunk count before the push, so Print(_RawHtml[n]) always matches chunks[n].
  // 48 bytes hold the text with the longest size_t.
  std::snprintf(line, sizeof line, "Print(_RawHtml[%zu]);\n", out.chunks.size());
  out.script.append(line);
  out.chunks.emplace_back(text);
}

// The end of the code that starts at `from`: the position of its %>, or npos.
size_t CodeEnd(std::string_view page, size_t from) {
  const size_t n = page.size();
  size_t i = from;
  while (i < n) {
    const char c = page[i];
    if (c == '"') {
      const size_t end = StringLiteralEnd(page, i);
      // An unterminated string runs to the page's end, so that code then has no %>.
      i = end == std::string_view::npos ? n : end;
    } else if (c == '/' && i + 1 < n && page[i + 1] == '/') {
      const size_t eol = page.find('\n', i + 2);
      i = eol == std::string_view::npos ? n : eol;
    } else if (c == '/' && i + 1 < n && page[i + 1] == '*') {
      const size_t end = page.find("*/", i + 2);
      i = end == std::string_view::npos ? n : end + 2;
    } else if (c == '%' && i + 1 < n && page[i + 1] == '>') {
      return i;
    } else {
      ++i;
    }
  }
  return std::string_view::npos;
}

}  // namespace

ServerPageScript ConvertServerPage(std::string_view page) {
  ServerPageScript out;
  out.script.reserve(kPrologue.size() + page.size() / 4 + 64);
  out.script.append(kPrologue);
  size_t pos = 0;
  for (;;) {
    const size_t open = page.find("<%", pos);
    if (open == std::string_view::npos) {
      AddChunk(out, page.substr(pos));
      break;
    }
    // The text before <% becomes a chunk even when it is empty.
    AddChunk(out, page.substr(pos, open - pos));
    const size_t code = open + 2;
    const size_t close = CodeEnd(page, code);
    if (close == std::string_view::npos) {
      out.script.append(page.substr(code));
      break;
    }
    out.script.append(page.substr(code, close - code));
    pos = close + 2;
  }
  out.script.append("return(0);\n");
  return out;
}

}  // namespace hv
