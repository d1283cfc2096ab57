#include "script/split_args.h"

#include "script/lex_messages.h"

namespace hv {
namespace {

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsAllSpace(std::string_view s) {
  for (char c : s) {
    if (!IsSpace(c)) return false;
  }
  return true;
}

std::string_view TrimRightSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The last argument ends before a closing ')' (possibly followed by ';');
// without one it is left as it is.
std::string_view CutAtCloseParen(std::string_view arg) {
  std::string_view t = TrimRightSpace(arg);
  if (!t.empty() && t.back() == ')') return t.substr(0, t.size() - 1);
  if (!t.empty() && t.back() == ';') {
    t = TrimRightSpace(t.substr(0, t.size() - 1));
    if (!t.empty() && t.back() == ')') return t.substr(0, t.size() - 1);
  }
  return arg;
}

// Steps over a string literal byte by byte; returns true while inside one.
struct QuoteTracker {
  bool inString = false;
  bool escaped = false;
  // Returns true when c belongs to a string literal (quotes included).
  bool Feed(char c) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      return true;
    }
    if (c == '"') {
      inString = true;
      return true;
    }
    return false;
  }
};

// Position of the ';' that ends the split (first one with sep '+', last one
// with sep ';'), or npos when there is none outside strings.
size_t FindTerminator(std::string_view text, char sep) {
  size_t found = std::string_view::npos;
  QuoteTracker q;
  for (size_t i = 0; i < text.size(); ++i) {
    if (q.Feed(text[i])) continue;
    if (text[i] == ';') {
      found = i;
      if (sep != ';') break;
    }
  }
  return found;
}

}  // namespace

int SplitArgs(std::string_view text, char sep, char term, std::vector<std::string_view>& args) {
  args.clear();
  size_t end = text.size();
  if (term == ';') {
    const size_t t = FindTerminator(text, sep);
    if (t == std::string_view::npos) return kSplitNoTerminator;
    // With sep ';' the last ';' is itself a separator and nothing follows it.
    end = (sep == ';') ? t + 1 : t;
  }
  const bool blankSep = sep == ' ';
  auto isSep = [&](char c) { return blankSep ? IsBlank(c) : c == sep; };

  size_t start = 0;
  if (blankSep) {
    while (start < end && IsBlank(text[start])) ++start;
  }
  QuoteTracker q;
  for (size_t i = start; i < end; ++i) {
    const char c = text[i];
    if (q.Feed(c)) continue;
    if (c == '{' || c == '}') return kSplitBrace;
    if (!isSep(c)) continue;
    std::string_view arg = text.substr(start, i - start);
    while (!arg.empty() && (IsBlank(arg.front()) || arg.front() == '=')) arg.remove_prefix(1);
    if (IsAllSpace(arg)) return kSplitEmptyArg;
    if (args.size() == size_t(kMaxArgs)) return kSplitTooMany;
    args.push_back(arg);
    if (blankSep) {
      while (i + 1 < end && IsBlank(text[i + 1])) ++i;
    }
    start = i + 1;
  }
  if (q.inString) return kSplitOpenString;
  std::string_view last = text.substr(start, end - start);
  if (term != ';') last = CutAtCloseParen(last);
  if (!IsAllSpace(last)) {
    if (args.size() == size_t(kMaxArgs)) return kSplitTooMany;
    args.push_back(last);
  }
  return int(args.size());
}

const std::string& SplitErrorText(int code) {
  switch (code) {
    case kSplitEmptyArg: return lexmsg::EmptyArgument();
    case kSplitNoTerminator: return lexmsg::MissingSemicolon();
    case kSplitOpenString: return lexmsg::StringNotClosed();
    case kSplitTooMany: return lexmsg::TooManyArguments();
    default: return lexmsg::BraceInArguments();
  }
}

const std::string* ArgCountError(int count, int argCount) {
  if (count > argCount) return &lexmsg::ArgCountTooMany();
  if (count < argCount) return &lexmsg::ArgCountTooFew();
  return nullptr;
}

}  // namespace hv
