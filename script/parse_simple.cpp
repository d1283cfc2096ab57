/*
 * Parses one short expression from left to right: blanks are skipped, string literals are decoded,
 * operators are read, and names or numbers are classified. operandSlot sends each operand to left,
 * or to right once an infix operator has been seen. The checks after the loop accept only one
 * operand, a prefix operation, or a complete binary operation. Any error returns its SimpleCode
 * and sets message.
 */
#include "script/parse_simple.h"

#include "script/calculate.h"
#include "script/compile_messages.h"
#include "script/lex_messages.h"
#include "script/literals.h"

namespace hv {
namespace {

inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// These characters also end a name or number token, so "a,b" fails here rather than forming one
// token.
inline bool IsUnsupported(char c) { return c == '\'' || c == ',' || c == ':' || c == '?'; }

bool IsOperatorChar(char c) {
  switch (c) {
    case '!':
    case '%':
    case '*':
    case '/':
    case '<':
    case '=':
    case '>':
    case '^':
    case '~':
    case '&':
    case '|':
    case '(':
    case ')':
    case '[':
    case ']':
    case '+':
    case '-': return true;
    default: return false;
  }
}

// Reads the operator at text[i]; returns its code and advances i.
char ReadOperator(std::string_view t, size_t& i) {
  const char c = t[i];
  const char d = i + 1 < t.size() ? t[i + 1] : '\0';
  auto two = [&](char code) {
    i += 2;
    return code;
  };
  // Two-character forms are tried first: ">>" yields calc::kShr and advances i by 2, while ">"
  // alone falls through to the single-character return. d is '\0' at the end of the text, so
  // nothing is read past it.
  switch (c) {
    case '=':
      if (d == '=') return two(calc::kEq);
      break;
    case '!':
      if (d == '=') return two(calc::kNe);
      break;
    case '>':
      if (d == '=') return two(calc::kGe);
      if (d == '>') return two(calc::kShr);
      break;
    case '<':
      if (d == '=') return two(calc::kLe);
      if (d == '<') return two(calc::kShl);
      break;
    case '|':
      if (d == '|') return two(calc::kOr);
      break;
    case '&':
      if (d == '&') return two(calc::kAnd);
      break;
    default: break;
  }
  ++i;
  return c;  // single characters are their own codes ('=' included)
}

// Only these codes may stand between two operands; an operator outside this list is accepted only
// as a prefix.
bool IsBinaryCode(char op) {
  switch (op) {
    case calc::kOr:
    case calc::kAnd:
    case calc::kBitAnd:
    case calc::kBitXor:
    case calc::kBitOr:
    case calc::kEq:
    case calc::kNe:
    case calc::kLt:
    case calc::kGt:
    case calc::kLe:
    case calc::kGe:
    case calc::kShl:
    case calc::kShr:
    case calc::kPlus:
    case calc::kMinus:
    case calc::kMul:
    case calc::kDiv:
    case calc::kMod:
    case calc::kIndex: return true;
    default: return false;
  }
}

}  // namespace

// Any code not listed falls back to the general syntax message.
const std::string& SimpleMessage(int code) {
  switch (code) {
    case kSimpleManyOperators: return cmsg::ManyOperators();
    case kSimpleOpenString: return lexmsg::StringNotClosed();
    case kSimpleBadOperator: return cmsg::BadOperator();
    case kSimpleNoOperator: return cmsg::NoOperator();
    default: return cmsg::Syntax();
  }
}

int ParseSimple(std::string_view t, SimpleOperand& left, char& op, SimpleOperand& right, std::string& message) {
  // The outputs are reset first; on failure they may still hold what was read before the error.
  left = SimpleOperand{};
  right = SimpleOperand{};
  op = 0;
  bool prefix = false;  // the operator came before the first operand
  const size_t n = t.size();
  size_t i = 0;
  auto fail = [&](int code) {
    message = SimpleMessage(code);
    return code;
  };
  // Where the next operand goes, or null when none may follow here.
  auto operandSlot = [&]() -> SimpleOperand* {
    if (!left.present()) return &left;
    // After a prefix operator, left already holds the operand, so no second operand has a place.
    if (op != 0 && !prefix && !right.present()) return &right;
    return nullptr;
  };
  // The code to report for an operand that has no place.
  auto misplacedOperand = [&]() { return (left.present() && op == 0) ? kSimpleNoOperator : kSimpleSyntax; };

  while (true) {
    while (i < n && IsBlank(t[i])) ++i;
    if (i >= n) break;
    const char c = t[i];
    if (c == ';') {
      ++i;
      while (i < n && IsBlank(t[i])) ++i;
      // ';' may be followed only by blanks: "a;" parses, "a;b" fails.
      if (i < n) return fail(kSimpleSyntax);
      break;
    }
    if (IsUnsupported(c)) return fail(kSimpleBadOperator);
    const bool firstPosition = !left.present() && op == 0;
    if (c == '"') {
      SimpleOperand* slot = operandSlot();
      if (!slot) return fail(misplacedOperand());
      const size_t used = DecodeStringLiteral(t.substr(i), slot->text);
      // used counts the bytes the literal took; 0 means the closing quote was not found.
      if (used == 0) return fail(kSimpleOpenString);
      slot->cls = kOperandString;
      i += used;
      continue;
    }
    // At the first position '+' always starts an operand, but '-' does so only before a digit:
    // "-5" is the operand "-5", while "-x" is a prefix minus on x.
    const bool signedStart = firstPosition && (c == '+' || (c == '-' && i + 1 < n && IsDigit(t[i + 1])));
    if (IsOperatorChar(c) && !signedStart) {
      char code = ReadOperator(t, i);
      if (firstPosition) {
        op = code;
        prefix = true;
        continue;
      }
      // A second operator fails: in "a - -5" the second '-' is not at the first position, so it is
      // read as an operator.
      if (op != 0) return fail(kSimpleManyOperators);
      if (code == '!') code = calc::kNe;  // "a ! b" means a != b
      op = code;
      continue;
    }
    // An operand: a name or a number, up to a blank, an operator, ';' or a quote.
    const size_t begin = i;
    // The sign is stepped over because '+' and '-' would otherwise end the token at once.
    if (signedStart) ++i;
    while (i < n && !IsBlank(t[i]) && !IsOperatorChar(t[i]) && t[i] != ';' && t[i] != '"' && !IsUnsupported(t[i])) ++i;
    const std::string_view tok = t.substr(begin, i - begin);
    SimpleOperand* slot = operandSlot();
    if (!slot) return fail(misplacedOperand());
    switch (ClassifyNumber(tok)) {
      case NumberKind::kInvalid: return fail(kSimpleSyntax);
      case NumberKind::kInteger: slot->cls = kOperandInt; break;
      case NumberKind::kFloat: slot->cls = kOperandFloat; break;
      case NumberKind::kNotNumber: slot->cls = kOperandName; break;
    }
    slot->text.assign(tok);
  }

  // An operator alone, such as "!", returns 0 with op set and left absent.
  if (!left.present()) return 0;  // nothing, or an operator alone
  if (prefix) {
    // Only calc::kNot, calc::kCompl and calc::kMinus may stand as a prefix, so "*x" fails.
    if (op != calc::kNot && op != calc::kCompl && op != calc::kMinus) return fail(kSimpleSyntax);
    return 0;
  }
  if (op == 0) return 0;
  // A trailing operator fails: "a +" has no right operand.
  if (!right.present() || !IsBinaryCode(op)) return fail(kSimpleSyntax);
  return 0;
}

}  // namespace hv
