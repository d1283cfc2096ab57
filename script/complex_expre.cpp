/*
 * Compiles one expression into simple calculation steps appended to the caller's vector: the text
 * is tokenized, adjacent tokens are checked, and a precedence-climbing parser emits one step per
 * operator whose result goes to a new temporary named __m plus the root's counter. Each level
 * returns the text of its result, so a parent step names its children's temporaries. Finally the
 * last step is retargeted to the assignment target; errors and warnings are appended to the
 * caller's strings.
 */
#include "script/complex_expre.h"

#include <iterator>

#include "script/compile_messages.h"
#include "script/lex_messages.h"
#include "script/literals.h"
#include "script/parse_simple.h"
#include "script/telbasic.h"

namespace hv {
namespace {

// Deeper nesting of '(' and '[' together than this is refused ("语法错误"):
// each level takes about 1.5 KB of the stack, and a line's threads have
// 512 KB, shared with the script function calls, child scripts and RunLine
// statements an expression given to Eval may stand in.
constexpr int kMaxNesting = 64;

inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsOperatorStart(char c) {
  switch (c) {
    case '|':
    case '&':
    case '=':
    case '>':
    case '<':
    case '!':
    case '+':
    case '-':
    case '*':
    case '/':
    case '%':
    case '(':
    case ')':
    case '[':
    case ']':
    case ',':
    case '^':
    case '~': return true;
    default: return false;
  }
}

// A byte that may stand inside an operand token.
inline bool IsOperandChar(char c) {
  // Bytes from 129 up are left out so that Tokenize reports them; '?' and ':' are no operator
  // starts and may join an operand.
  return !IsBlank(c) && !IsOperatorStart(c) && c != ';' && c != '"' && static_cast<unsigned char>(c) < 129;
}

}  // namespace

TagComplexExpre::TagComplexExpre(std::string_view text, TagTelBasic& body, std::string_view targetName,
                                 TagVar* targetKey, std::vector<CalcStep>& out, std::string& error,
                                 std::string& warning)
    : body_(body), out_(out), error_(error), warning_(warning) {
  // This expression starts with an empty error text; the earlier text is put back in front of what
  // it adds.
  const std::string before = error_;
  error_.clear();
  if (Tokenize(text) && CheckSequence()) {
    const std::string result = Level1();
    if (!Failed()) Finish(result, targetName, targetKey);
  }
  if (!before.empty()) error_.insert(0, before);
}

bool TagComplexExpre::Tokenize(std::string_view t) {
  const size_t n = t.size();
  size_t i = 0;
  auto fail = [&](const std::string& msg) {
    error_ += msg;
    return false;
  };
  while (i < n) {
    const char c = t[i];
    if (IsBlank(c)) {
      ++i;
      continue;
    }
    if (c == ';') break;
    if (static_cast<unsigned char>(c) >= 129) return fail(cmsg::IllegalChar());
    if (c == '"') {
      // A string needs an operator between it and a neighbouring operand: a"x" and "x"b are
      // refused.
      if (i > 0 && IsOperandChar(t[i - 1])) return fail(cmsg::MissingOperatorBang());
      const size_t end = StringLiteralEnd(t, i);
      if (end == std::string_view::npos) return fail(lexmsg::StringNotClosed());
      if (end < n && (IsOperandChar(t[end]) || t[end] == '"')) return fail(cmsg::MissingOperatorBang());
      tokens_.push_back({std::string(t.substr(i, end - i)), TagToken::kOperand});
      i = end;
      continue;
    }
    if (IsOperatorStart(c)) {
      const char d = i + 1 < n ? t[i + 1] : '\0';
      size_t len = 1;
      switch (c) {
        case '|':
          if (d == '|') len = 2;
          break;
        case '&':
          if (d == '&') len = 2;
          break;
        case '=':
          if (d == '=') len = 2;
          break;
        case '>':
          if (d == '=' || d == '>') len = 2;
          break;
        case '<':
          if (d == '=' || d == '<') len = 2;
          break;
        case '!':
          if (d == '=') len = 2;
          break;
        default: break;
      }
      // A lone '=' becomes '==' with a warning, so "a = b" inside an expression compares.
      if (c == '=' && len == 1) {
        warning_ += cmsg::AssignAsCompare();
        tokens_.push_back({"==", TagToken::kOperator});
      } else {
        tokens_.push_back({std::string(t.substr(i, len)), TagToken::kOperator});
      }
      i += len;
      continue;
    }
    const size_t begin = i;
    if (IsDigit(c) || c == '.') {
      while (i < n && (IsDigit(t[i]) || t[i] == '.')) ++i;
      // A number must end at a blank or operator: "12ab" is refused, not read as two operands.
      if (i < n && (IsOperandChar(t[i]) || t[i] == '"')) return fail(cmsg::MissingOperatorBang());
    } else {
      while (i < n && IsOperandChar(t[i])) ++i;
    }
    tokens_.push_back({std::string(t.substr(begin, i - begin)), TagToken::kOperand});
  }
  if (tokens_.empty()) return fail(cmsg::EmptyExpression());
  return true;
}

bool TagComplexExpre::CheckSequence() {
  // Only pairs starting with an operand are checked, misplaced operators being left to the parser:
  // "a b" fails here, and so does "F(1)", an operand followed by '('.
  for (size_t k = 1; k < tokens_.size(); ++k) {
    const TagToken& a = tokens_[k - 1];
    const TagToken& b = tokens_[k];
    if (a.cls != TagToken::kOperand) continue;
    if (b.cls == TagToken::kOperand) {
      error_ += cmsg::MissingOperatorColon() + a.text + " " + b.text;
      return false;
    }
    if (b.text == "(") {
      error_ += cmsg::CallInExpression();
      return false;
    }
  }
  return true;
}

bool TagComplexExpre::AtOperator(std::string_view op) const {
  const TagToken* t = Current();
  return t && t->cls == TagToken::kOperator && t->text == op;
}

// The binary operator levels, lowest precedence first; all associate left.
constexpr std::string_view kBinaryLevels[][6] = {
    {"||", "&&"}, {"&", "^", "|"}, {"==", "!=", "<", ">", "<=", ">="}, {"<<", ">>"}, {"+", "-"}, {"*", "/", "%"},
};
// '||' and '&&' share the lowest level, so "a||b&&c" groups as (a||b)&&c.
constexpr int kBinaryLevelCount = int(std::size(kBinaryLevels));

int TagComplexExpre::CurrentLevel() const {
  const TagToken* t = Current();
  if (!t || t->cls != TagToken::kOperator) return -1;
  for (int level = 0; level < kBinaryLevelCount; ++level) {
    for (std::string_view op : kBinaryLevels[level]) {
      // Shorter rows are padded with empty views, which never match.
      if (!op.empty() && t->text == op) return level;
    }
  }
  return -1;
}

std::string TagComplexExpre::Level1() {
  if (Failed()) return {};
  // A closing bracket where an operand should start, with none of its kind open, is reported at
  // once, as for ") + a".
  if (AtOperator(")") && parenDepth_ == 0) {
    error_ += ")" + cmsg::NoMatchingBracket();
    return {};
  }
  if (AtOperator("]") && bracketDepth_ == 0) {
    error_ += "]" + cmsg::NoMatchingBracket();
    return {};
  }
  return Binary(0);
}

// The binary levels from `lowest` up, by precedence climbing: the same
// grouping and order of calculations as one procedure per level, with one
// stack frame per operand instead of one per level.
std::string TagComplexExpre::Binary(int lowest) {
  if (lowest == kBinaryLevelCount) return Level7();
  std::string l = Level7();
  // For a+b*c: l is a, '+' is level 4, so Binary(5) takes b*c and emits it first, then a+__m0 is
  // emitted. For a-b-c, Binary(5) stops at the second '-', so a-b is emitted before -c: left
  // association.
  for (int level; !Failed() && (level = CurrentLevel()) >= lowest;) {
    const std::string op = tokens_[pos_++].text;
    const std::string r = Binary(level + 1);
    if (Failed()) break;
    l = Emit(l + op + r);
  }
  return l;
}

std::string TagComplexExpre::Level7() {
  // A prefix operator takes the indexed operand: -a[1] emits the a[1] step first, then -__mN.
  if (AtOperator("+") || AtOperator("-") || AtOperator("!") || AtOperator("~")) {
    const std::string op = tokens_[pos_++].text;
    const std::string operand = Level8();
    if (Failed()) return {};
    return Emit(op + operand);
  }
  return Level8();
}

std::string TagComplexExpre::Level8() {
  std::string l = Level9();
  while (!Failed() && AtOperator("[")) {
    ++pos_;
    // Brackets and parentheses share one budget: opening a 65th level of either kind fails.
    if (++bracketDepth_ + parenDepth_ > kMaxNesting) {
      error_ += cmsg::Syntax();
      return {};
    }
    const std::string key = Level1();
    if (Failed()) return {};
    if (!AtOperator("]")) {
      error_ += "[" + cmsg::NoMatchingBracket();
      return {};
    }
    ++pos_;
    --bracketDepth_;
    // The step text is base, '[' and key with no closing bracket, as a[__m0 for a[i+1].
    l = Emit(l + "[" + key);
  }
  return l;
}

std::string TagComplexExpre::Level9() {
  if (Failed()) return {};
  if (AtOperator("(")) {
    ++pos_;
    if (++parenDepth_ + bracketDepth_ > kMaxNesting) {
      error_ += cmsg::Syntax();
      return {};
    }
    std::string inner = Level1();
    if (Failed()) return {};
    if (!AtOperator(")")) {
      error_ += "(" + cmsg::NoMatchingBracket();
      return {};
    }
    ++pos_;
    --parenDepth_;
    // Parentheses emit no step; the inner result's text passes up.
    return inner;
  }
  // An operand; where an operator stands instead, its text takes the
  // operand's place and the calculation built from it reports the error.
  const TagToken* t = Current();
  if (!t) return {};
  ++pos_;
  return t->text;
}

std::string TagComplexExpre::Emit(const std::string& calcText) {
  if (Failed()) return {};
  // The counter is the root's and advances on each call, even when the step then fails.
  const std::string name = "__m" + std::to_string(body_.Root().tempCounter++);
  SimpleOperand l, r;
  char op = 0;
  std::string msg;
  if (ParseSimple(calcText, l, op, r, msg) < 0) {
    error_ += msg;
    return {};
  }
  if (!l.present()) {
    error_ += cmsg::NoOperand();
    return {};
  }
  auto resolve = [&](const SimpleOperand& o) -> TagVar* {
    TagVar* v = nullptr;
    const int rc = body_.ResolveOperand(o, v);
    // -1 marks a variable read before any assignment; any other negative result is reported as a
    // syntax error on the operand text.
    if (rc == -1) {
      error_ += cmsg::UnassignedVarColon() + o.text;
    } else if (rc < 0) {
      error_ += cmsg::SyntaxColon() + o.text;
    }
    return v;
  };
  TagVar* lv = resolve(l);
  if (!lv) return {};
  TagVar* rv = nullptr;
  if (r.present() && !(rv = resolve(r))) return {};
  bool created = false;
  TagVar* temp = body_.GetOrCreateVar(name, &created);
  out_.push_back(CalcStep{op, lv, rv, temp, nullptr});
  // Set only when this call created the temporary, so Finish never drops a variable this
  // expression did not add.
  lastTemp_ = created ? temp : nullptr;
  return name;
}

void TagComplexExpre::Finish(const std::string& operand, std::string_view targetName, TagVar* targetKey) {
  // No step was emitted: the expression is one operand, as x or (x), and becomes one assignment
  // step from it to the target.
  if (out_.empty()) {
    SimpleOperand l, r;
    char op = 0;
    std::string msg;
    if (ParseSimple(operand, l, op, r, msg) < 0) {
      error_ += msg;
      return;
    }
    if (!l.present()) {
      error_ += cmsg::NoOperand();
      return;
    }
    if (op != 0) {
      error_ += cmsg::SyntaxColon() + operand;
      return;
    }
    TagVar* v = nullptr;
    const int rc = body_.ResolveOperand(l, v);
    if (rc == -1) {
      error_ += cmsg::UnassignedVarColon() + l.text;
      return;
    }
    if (rc < 0) {
      error_ += cmsg::SyntaxColon() + l.text;
      return;
    }
    out_.push_back(CalcStep{calc::kAssign, v, nullptr, body_.GetOrCreateVar(targetName), targetKey});
    return;
  }
  CalcStep& last = out_.back();
  // Once the last step writes straight to the target its temporary is unused and dropped: for
  // a+b*c the a+__m0 step writes the target and __m1 goes.
  if (lastTemp_ && last.target == lastTemp_) body_.DropLastVar(lastTemp_);
  last.target = body_.GetOrCreateVar(targetName);
  last.targetKey = targetKey;
}

}  // namespace hv
