// The elementary operations of expressions: one calculation (target <- left op
// right), a list of calculations run in order (TagExpre), and a chain of '+'
// (TagMulPlus). Operands and targets are fixed variables resolved by the
// compiler; running allocates nothing beyond the string buffers of results.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "script/oper.h"

namespace hv {

class TagVar;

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
inline constexpr char kLe = 'l';      // <=
inline constexpr char kGe = 'g';      // >=
inline constexpr char kShl = 'L';     // <<
inline constexpr char kShr = 'R';     // >> (on a map: remove the entry)
inline constexpr char kPlus = '+';
inline constexpr char kMinus = '-';   // binary minus, or negation without a right operand
inline constexpr char kMul = '*';
inline constexpr char kDiv = '/';
inline constexpr char kMod = '%';
inline constexpr char kNot = '!';     // prefix
inline constexpr char kCompl = '~';   // prefix
inline constexpr char kIndex = '[';   // left[right], never creates an entry
}  // namespace calc

class TagCalculate : public TagOper {
 public:
  TagCalculate() = default;
  TagCalculate(char opCode, TagVar* l, TagVar* r, TagVar* t, TagVar* tKey = nullptr)
      : op(opCode), left(l), right(r), target(t), targetKey(tKey) {}

  // Computes the result into target (or target's element targetKey). Every
  // operation produces a value or leaves the target unchanged; result 0.
  int Run() override;

  char op = calc::kAssign;
  TagVar* left = nullptr;       // first operand; the only one of a prefix operation
  TagVar* right = nullptr;      // second operand, or none
  TagVar* target = nullptr;     // receives the result
  TagVar* targetKey = nullptr;  // when set: the result goes to target's element of this key

 private:
  // Computes into d; false when the operation leaves its target unchanged.
  bool Compute(TagVar& d) const;
  // Every case the integer fast path of Run does not take.
  [[gnu::noinline]] void RunGeneral();
};

// A compiled expression: its calculations in order; the result variable is the
// target of the last one. Run runs them all and returns their number.
class TagExpre : public TagOper {
 public:
  int Run() override;

  std::vector<std::unique_ptr<TagCalculate>> calcs;
  TagVar* result = nullptr;
};

// A chain of 3 to 40 '+' operands run as one operation:
// result = Plus(Plus(op1, op2), op3) ...; then target (or its element) := result.
class TagMulPlus : public TagOper {
 public:
  static constexpr int kMaxOperands = 40;

  // Result 0; -1 with fewer than 3 operands.
  int Run() override;

  std::vector<TagVar*> operands;  // at most kMaxOperands
  TagVar* target = nullptr;
  TagVar* targetKey = nullptr;
};

}  // namespace hv
