#include "script/calculate.h"

#include <climits>
#include <string>

#include "script/map.h"
#include "script/var.h"

namespace hv {

namespace {

// A new map (count 0) becomes the value of d; a failed set operation or a
// read-only d leaves d unchanged and the map is dropped again.
bool StoreNewMap(int32_t h, TagVar& d) {
  if (h <= 0) return false;
  if (d.SetMap(h)) return true;
  AddRef(h);
  Release(h);
  return false;
}

// The string a repeated count times (count below 0 counts as 0). A result
// too long for a value leaves the target unchanged.
bool Repeat(const TagVar& a, int32_t count, TagVar& d) {
  const std::string_view piece = a.Bytes();
  if (count < 0) count = 0;
  const uint64_t total = uint64_t(piece.size()) * uint64_t(count);
  if (total > kMaxStringBytes) return false;
  std::string r;
  r.reserve(size_t(total));
  for (int32_t i = 0; i < count; ++i) r.append(piece);
  d.SetBytes(r);
  return true;
}

// Both operands integers: the result of the operators that give an integer.
// 1: out holds the result; 0: the target stays unchanged (division or modulo
// by zero); -1: not an integer operation (the general path decides).
inline int IntegerResult(char op, int32_t a, int32_t b, int32_t& out) {
  switch (op) {
    case calc::kPlus: out = WrapAdd(a, b); return 1;
    case calc::kMinus: out = WrapSub(a, b); return 1;
    case calc::kMul: out = WrapMul(a, b); return 1;
    case calc::kLt: out = a < b; return 1;
    case calc::kGt: out = a > b; return 1;
    case calc::kLe: out = a <= b; return 1;
    case calc::kGe: out = a >= b; return 1;
    case calc::kEq: out = a == b; return 1;
    case calc::kNe: out = a != b; return 1;
    case calc::kOr: out = (a != 0 || b != 0); return 1;
    case calc::kAnd: out = (a != 0 && b != 0); return 1;
    case calc::kBitAnd: out = a & b; return 1;
    case calc::kBitXor: out = a ^ b; return 1;
    case calc::kBitOr: out = a | b; return 1;
    case calc::kShl: out = int32_t(uint32_t(a) << (uint32_t(b) & 31u)); return 1;
    case calc::kShr: out = a >> (b & 31); return 1;
    case calc::kDiv:
      if (b == 0) return 0;
      out = b == -1 ? WrapNeg(a) : a / b;
      return 1;
    case calc::kMod:
      if (b == 0) return 0;
      out = b == -1 ? 0 : a % b;
      return 1;
    default:
      return -1;
  }
}

}  // namespace

bool TagCalculate::Compute(TagVar& d) const {
  const TagVar& a = *left;
  switch (op) {
    case calc::kAssign:
      d.Assign(a);
      return true;
    case calc::kNot:
      d.SetInt(a.ToInt() == 0 ? 1 : 0);
      return true;
    case calc::kCompl:
      d.SetInt(~a.ToInt());
      return true;
    default:
      break;
  }
  if (!right) {
    if (op != calc::kMinus) return false;
    // Negation of a number; other kinds leave the target as it is.
    if (a.kind == kVarInt) {
      d.SetInt(WrapNeg(a.ival));
      return true;
    }
    if (a.kind == kVarFloat) {
      d.SetFloat(-a.dval);
      return true;
    }
    return false;
  }
  const TagVar& b = *right;
  const bool anyFloat = a.kind == kVarFloat || b.kind == kVarFloat;
  const bool anyInt = a.kind == kVarInt || b.kind == kVarInt;
  switch (op) {
    case calc::kOr: d.SetInt((a.ToInt() != 0 || b.ToInt() != 0) ? 1 : 0); return true;
    case calc::kAnd: d.SetInt((a.ToInt() != 0 && b.ToInt() != 0) ? 1 : 0); return true;
    case calc::kBitAnd: d.SetInt(a.ToInt() & b.ToInt()); return true;
    case calc::kBitXor: d.SetInt(a.ToInt() ^ b.ToInt()); return true;
    case calc::kBitOr: d.SetInt(a.ToInt() | b.ToInt()); return true;
    case calc::kEq: d.SetInt(IsEqual(a, b) ? 1 : 0); return true;
    case calc::kNe: d.SetInt(IsEqual(a, b) ? 0 : 1); return true;
    case calc::kLt: d.SetInt(IsLess(a, b) ? 1 : 0); return true;
    case calc::kGt: d.SetInt(IsGreater(a, b) ? 1 : 0); return true;
    case calc::kLe: d.SetInt((IsLess(a, b) || IsEqual(a, b)) ? 1 : 0); return true;
    case calc::kGe: d.SetInt((IsGreater(a, b) || IsEqual(a, b)) ? 1 : 0); return true;
    case calc::kShl:
      d.SetInt(int32_t(uint32_t(a.ToInt()) << (uint32_t(b.ToInt()) & 31u)));
      return true;
    case calc::kShr:
      if (a.kind == kVarMap) {
        RemoveEntry(a.mapHandle, b);
        d.Assign(a);
        return true;
      }
      d.SetInt(a.ToInt() >> (b.ToInt() & 31));
      return true;
    case calc::kPlus:
      Plus(a, b, d);
      return true;
    case calc::kMinus:
      if (a.kind == kVarMap && b.kind == kVarMap) return StoreNewMap(DiffMaps(a.mapHandle, b.mapHandle), d);
      if (anyFloat) {
        d.SetFloat(a.ToFloat() - b.ToFloat());
        return true;
      }
      if (anyInt) {
        d.SetInt(WrapSub(a.ToInt(), b.ToInt()));
        return true;
      }
      return false;
    case calc::kMul:
      if (a.kind == kVarString && b.kind == kVarInt) return Repeat(a, b.ival, d);
      if (anyFloat) {
        d.SetFloat(a.ToFloat() * b.ToFloat());
        return true;
      }
      if (anyInt) {
        d.SetInt(WrapMul(a.ToInt(), b.ToInt()));
        return true;
      }
      if (a.kind == kVarMap && b.kind == kVarMap) return StoreNewMap(IntersectMaps(a.mapHandle, b.mapHandle), d);
      return false;
    case calc::kDiv:
      if (anyFloat) {
        const double divisor = b.ToFloat();
        if (!(divisor > 0.001 || divisor < -0.001)) return false;
        d.SetFloat(a.ToFloat() / divisor);
        return true;
      }
      if (anyInt) {
        const int32_t divisor = b.ToInt();
        if (divisor == 0) return false;
        const int32_t dividend = a.ToInt();
        // INT_MIN / -1 overflows: it wraps like every other integer operation.
        d.SetInt(divisor == -1 ? WrapNeg(dividend) : dividend / divisor);
        return true;
      }
      return false;
    case calc::kMod: {
      const int32_t divisor = b.ToInt();
      if (divisor == 0) return false;
      d.SetInt(divisor == -1 ? 0 : a.ToInt() % divisor);
      return true;
    }
    case calc::kIndex: {
      const TagVar& entry = a.Lookup(b);
      if (&d == &a || &d == &b) {
        // The entry lives in the map the target is about to give up.
        TagVar copy;
        copy.Assign(entry);
        d.Assign(copy);
      } else {
        d.Assign(entry);
      }
      return true;
    }
    default:
      return false;
  }
}

int TagCalculate::Run() {
  if (!targetKey && right && left->kind == kVarInt && right->kind == kVarInt) {
    // The common case of loops and counters, without the general rules.
    int32_t v;
    const int r = IntegerResult(op, left->ival, right->ival, v);
    if (r > 0) {
      target->SetInt(v);
      return 0;
    }
    if (r == 0) return 0;
  }
  RunGeneral();
  return 0;
}

void TagCalculate::RunGeneral() {
  if (!targetKey) {
    Compute(*target);
    return;
  }
  // With a subscripted target the value is computed first: the operands may
  // reach the very map whose element receives it.
  TagVar value;
  if (Compute(value)) target->Element(*targetKey).Assign(value);
}

int TagExpre::Run() {
  for (const auto& c : calcs) c->TagCalculate::Run();
  return int(calcs.size());
}

int TagMulPlus::Run() {
  const size_t n = operands.size();
  if (n < 3) return -1;
  TagVar sum;
  Plus(*operands[0], *operands[1], sum);
  for (size_t i = 2; i < n; ++i) Plus(sum, *operands[i], sum);
  if (targetKey) {
    target->Element(*targetKey).Assign(sum);
  } else {
    target->Assign(sum);
  }
  return 0;
}

}  // namespace hv
