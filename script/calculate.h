// The elementary operations of expressions: one calculation (target <- left op
// right), a list of calculations run in order (TagExpre), and a chain of '+'
// (TagMulPlus). Operands and targets are fixed variables resolved by the
// compiler; running allocates nothing beyond the string buffers of results.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "script/oper.h"
#include "script/var.h"

namespace hv {

// Operation codes of TagCalculate.
namespace calc {
inline constexpr char kAssign = 0;
inline constexpr char kOr = 'o';      // ||
inline constexpr char kAnd = 'a';     // &&
inline constexpr char kBitAnd = '&';  // &
inline constexpr char kBitXor = '^';  // ^
inline constexpr char kBitOr = '|';   // |
inline constexpr char kEq = '=';      // == (and a single '=')
inline constexpr char kNe = '#';      // !=
inline constexpr char kLt = '<';
inline constexpr char kGt = '>';
inline constexpr char kLe = 'l';   // <=
inline constexpr char kGe = 'g';   // >=
inline constexpr char kShl = 'L';  // <<
inline constexpr char kShr = 'R';  // >> (on a map: remove the entry)
inline constexpr char kPlus = '+';
inline constexpr char kMinus = '-';  // binary minus, or negation without a right operand
inline constexpr char kMul = '*';
inline constexpr char kDiv = '/';
inline constexpr char kMod = '%';
inline constexpr char kNot = '!';    // prefix
inline constexpr char kCompl = '~';  // prefix
inline constexpr char kIndex = '[';  // left[right], never creates an entry
}  // namespace calc

// One elementary calculation: target (or target's element targetKey) <-
// left op right. Every calculation produces a value or leaves its target
// unchanged.
struct CalcStep {
  char op = calc::kAssign;
  TagVar* left = nullptr;       // first operand; the only one of a prefix operation
  TagVar* right = nullptr;      // second operand, or none
  TagVar* target = nullptr;     // receives the result
  TagVar* targetKey = nullptr;  // when set: the result goes to target's element of this key
  // How Apply runs this step: chosen on the first Apply from the operation and
  // the shape of its operands (an integer operation gets a path of its own).
  using ApplyFn = void (*)(const CalcStep&);
  mutable ApplyFn applyFn = &ResolveApply;

  void Apply() const { applyFn(*this); }
  // Computes into d; false when the operation leaves its target unchanged.
  bool Compute(TagVar& d) const;
  // Every case the integer fast path of Apply does not take.
  [[gnu::noinline]] void ApplyGeneral() const;

 private:
  static void ResolveApply(const CalcStep& c);
};

// A calculation as an operation of its own (a simple assignment "x = a op b").
class TagCalculate : public TagOper, public CalcStep {
 public:
  TagCalculate() { straight = kRunsThrough; }
  explicit TagCalculate(const CalcStep& s) : CalcStep(s) { straight = kRunsThrough; }
  TagCalculate(char opCode, TagVar* l, TagVar* r, TagVar* t, TagVar* tKey = nullptr) : CalcStep{opCode, l, r, t, tKey} {
    straight = kRunsThrough;
  }

  // Result 0.
  int Run() override {
    Apply();
    return 0;
  }
  TagOper* RunAndNext(int& result) override {
    Apply();
    result = 0;
    return next;
  }
};

// A compiled expression: its calculations in order; the result variable is the
// target of the last one. Run runs them all and returns their number.
class TagExpre : public TagOper {
 public:
  TagExpre() { straight = kRunsThrough; }
  int Run() override {
    for (const CalcStep& c : calcs) c.Apply();
    return int(calcs.size());
  }
  TagOper* RunAndNext(int& result) override {
    result = TagExpre::Run();
    return next;
  }

  std::vector<CalcStep> calcs;
  TagVar* result = nullptr;
};

// A chain of 3 to 40 '+' operands run as one operation:
// result = Plus(Plus(op1, op2), op3) ...; then target (or its element) := result.
class TagMulPlus : public TagOper {
 public:
  static constexpr int kMaxOperands = 40;

  TagMulPlus() { straight = kRunsThrough; }

  // Result 0; -1 with fewer than 3 operands.
  int Run() override;

  std::vector<TagVar*> operands;  // at most kMaxOperands
  TagVar* target = nullptr;
  TagVar* targetKey = nullptr;
};

namespace calc {
// Both operands integers: the result of the operators that give an integer.
// 1: out holds the result; 0: the target stays unchanged (division or modulo
// by zero); -1: not an integer operation (the general path decides).
inline int IntegerResult(char op, int32_t a, int32_t b, int32_t& out) {
  switch (op) {
    case kPlus: out = WrapAdd(a, b); return 1;
    case kMinus: out = WrapSub(a, b); return 1;
    case kMul: out = WrapMul(a, b); return 1;
    case kLt: out = a < b; return 1;
    case kGt: out = a > b; return 1;
    case kLe: out = a <= b; return 1;
    case kGe: out = a >= b; return 1;
    case kEq: out = a == b; return 1;
    case kNe: out = a != b; return 1;
    case kOr: out = (a != 0 || b != 0); return 1;
    case kAnd: out = (a != 0 && b != 0); return 1;
    case kBitAnd: out = a & b; return 1;
    case kBitXor: out = a ^ b; return 1;
    case kBitOr: out = a | b; return 1;
    case kShl: out = int32_t(uint32_t(a) << (uint32_t(b) & 31u)); return 1;
    case kShr: out = a >> (b & 31); return 1;
    case kDiv:
      if (b == 0) return 0;
      out = b == -1 ? WrapNeg(a) : a / b;
      return 1;
    case kMod:
      if (b == 0) return 0;
      out = b == -1 ? 0 : a % b;
      return 1;
    default: return -1;
  }
}
}  // namespace calc

}  // namespace hv
