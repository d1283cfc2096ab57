/*
 * Runs the elementary calculations of compiled expressions. Each CalcStep starts with applyFn at
 * ResolveApply, which on the first Apply picks a path from the operator and the operand shape,
 * caches it in applyFn and runs it; later Applies jump straight to that path. A plain assignment
 * gets ApplyCopy, and a two-operand step into a plain target gets an ApplyInteger instance for the
 * operators IntegerPath lists. Everything else goes to ApplyGeneral, which calls Compute into the
 * target, or into a temporary that is then stored as a map element. TagMulPlus folds its chain of
 * operands with Plus.
 */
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
  // A handle of 0 or below means the map operation produced no map.
  if (h <= 0) return false;
  if (d.SetMap(h)) return true;
  // Raising and releasing the count once lets Release treat the unstored map as its last reference
  // going away.
  AddRef(h);
  Release(h);
  return false;
}

// The string a repeated count times (count below 0 counts as 0). A result
// too long for a value leaves the target unchanged.
bool Repeat(const TagVar& a, int32_t count, TagVar& d) {
  const std::string_view piece = a.Bytes();
  // "ab" * 3 gives "ababab"; a negative count gives the empty string. The 64-bit product cannot
  // wrap before the kMaxStringBytes check.
  if (count < 0) count = 0;
  const uint64_t total = uint64_t(piece.size()) * uint64_t(count);
  if (total > kMaxStringBytes) return false;
  std::string r;
  r.reserve(size_t(total));
  for (int32_t i = 0; i < count; ++i) r.append(piece);
  d.SetBytes(r);
  return true;
}

}  // namespace

bool CalcStep::Compute(TagVar& d) const {
  const TagVar& a = *left;
  switch (op) {
    // Assign, ! and ~ use only the left operand, so they are handled before the right operand is
    // looked at.
    case calc::kAssign: d.Assign(a); return true;
    case calc::kNot: d.SetInt(a.ToInt() == 0 ? 1 : 0); return true;
    case calc::kCompl: d.SetInt(~a.ToInt()); return true;
    default: break;
  }
  // Without a right operand, only negation has a meaning; any other operator leaves the target
  // unchanged.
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
  // anyFloat chooses float arithmetic when either side is a float. anyInt lets an integer paired
  // with another kind still use integer arithmetic through ToInt.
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
    // <= and >= are built from IsLess, IsGreater and IsEqual, so mixed kinds compare by those
    // rules.
    case calc::kLe: d.SetInt((IsLess(a, b) || IsEqual(a, b)) ? 1 : 0); return true;
    case calc::kGe: d.SetInt((IsGreater(a, b) || IsEqual(a, b)) ? 1 : 0); return true;
    // The count is masked to 0..31, so 1 << 33 gives 2. Shifting as uint32_t avoids the signed
    // overflow of moving a bit into the sign position.
    case calc::kShl: d.SetInt(int32_t(uint32_t(a.ToInt()) << (uint32_t(b.ToInt()) & 31u))); return true;
    case calc::kShr:
      // On a map, >> removes the entry keyed by b, and the target is then assigned the map value.
      if (a.kind == kVarMap) {
        RemoveEntry(a.mapHandle, b);
        d.Assign(a);
        return true;
      }
      // On integers this is an arithmetic shift, so -8 >> 1 gives -4.
      d.SetInt(a.ToInt() >> (b.ToInt() & 31));
      return true;
    case calc::kPlus: Plus(a, b, d); return true;
    case calc::kMinus:
      // The map-minus-map case is tested before the numeric ones and stores the new map from
      // DiffMaps.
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
      // Only string * integer repeats. Integer * string falls to integer multiplication, with the
      // string read by ToInt.
      if (a.kind == kVarString && b.kind == kVarInt) return Repeat(a, b.ival, d);
      if (anyFloat) {
        d.SetFloat(a.ToFloat() * b.ToFloat());
        return true;
      }
      if (anyInt) {
        d.SetInt(WrapMul(a.ToInt(), b.ToInt()));
        return true;
      }
      // Map intersection is reached only when neither operand is a number.
      if (a.kind == kVarMap && b.kind == kVarMap) return StoreNewMap(IntersectMaps(a.mapHandle, b.mapHandle), d);
      return false;
    case calc::kDiv:
      if (anyFloat) {
        const double divisor = b.ToFloat();
        // A divisor within 0.001 of zero, or NaN, leaves the target unchanged: 5 / 0.0005 changes
        // nothing.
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
      // Any remainder by -1 is 0, so it is written without dividing, which also spares INT_MIN %
      // -1.
      d.SetInt(divisor == -1 ? 0 : a.ToInt() % divisor);
      return true;
    }
    case calc::kIndex: {
      a.ReadElement(b, d);
      return true;
    }
    default: return false;
  }
}

namespace {

// An integer operation with two operands and a plain target: both integers
// take the short path; anything else the general rules.
template <char Op>
void ApplyInteger(const CalcStep& c) {
  const TagVar& l = *c.left;
  const TagVar& r = *c.right;
  // IntegerResult is tried only when both operands already hold integers; mixed kinds go to
  // ApplyGeneral.
  if (l.kind == kVarInt && r.kind == kVarInt) {
    int32_t v;
    const int done = calc::IntegerResult(Op, l.ival, r.ival, v);
    if (done > 0) {
      c.target->SetInt(v);
      return;
    }
    // 0 means division or modulo by zero, so the target keeps its value; -1 falls through to the
    // general path.
    if (done == 0) return;
  }
  c.ApplyGeneral();
}

void ApplyAlwaysGeneral(const CalcStep& c) { c.ApplyGeneral(); }

void ApplyCopy(const CalcStep& c) { c.target->Assign(*c.left); }

CalcStep::ApplyFn IntegerPath(char op) {
  switch (op) {
    case calc::kPlus: return &ApplyInteger<calc::kPlus>;
    case calc::kMinus: return &ApplyInteger<calc::kMinus>;
    case calc::kMul: return &ApplyInteger<calc::kMul>;
    case calc::kDiv: return &ApplyInteger<calc::kDiv>;
    case calc::kMod: return &ApplyInteger<calc::kMod>;
    case calc::kLt: return &ApplyInteger<calc::kLt>;
    case calc::kGt: return &ApplyInteger<calc::kGt>;
    case calc::kLe: return &ApplyInteger<calc::kLe>;
    case calc::kGe: return &ApplyInteger<calc::kGe>;
    case calc::kEq: return &ApplyInteger<calc::kEq>;
    case calc::kNe: return &ApplyInteger<calc::kNe>;
    case calc::kOr: return &ApplyInteger<calc::kOr>;
    case calc::kAnd: return &ApplyInteger<calc::kAnd>;
    case calc::kBitAnd: return &ApplyInteger<calc::kBitAnd>;
    case calc::kBitXor: return &ApplyInteger<calc::kBitXor>;
    case calc::kBitOr: return &ApplyInteger<calc::kBitOr>;
    case calc::kShl: return &ApplyInteger<calc::kShl>;
    case calc::kShr: return &ApplyInteger<calc::kShr>;
    default: return &ApplyAlwaysGeneral;
  }
}

}  // namespace

// This runs once per step. applyFn is mutable, so even a const step can cache its path, and the
// path is run at once so the first Apply is not lost.
void CalcStep::ResolveApply(const CalcStep& c) {
  if (c.op == calc::kAssign && !c.targetKey) {
    c.applyFn = &ApplyCopy;
  } else {
    // An element target or a one-operand step never takes ApplyInteger, which writes target
    // directly and reads right unchecked.
    c.applyFn = (c.targetKey || !c.right) ? &ApplyAlwaysGeneral : IntegerPath(c.op);
  }
  c.applyFn(c);
}

void CalcStep::ApplyGeneral() const {
  if (!targetKey) {
    Compute(*target);
    return;
  }
  // Integers into an element (m[i] = i % 7): the entry takes the number in place.
  if (right && left->kind == kVarInt && right->kind == kVarInt) {
    int32_t v;
    const int done = calc::IntegerResult(op, left->ival, right->ival, v);
    if (done > 0) return target->SetElementInt(*targetKey, v);
    if (done == 0) return;
  }
  // With a subscripted target the value is computed first: the operands may
  // reach the very map whose element receives it.
  TagVar value;
  // A false Compute leaves the element untouched, just as a plain target stays unchanged.
  if (Compute(value)) target->SetElement(*targetKey, value);
}

int TagMulPlus::Run() {
  const size_t n = operands.size();
  // Fewer than 3 operands return -1 without writing the target.
  if (n < 3) return -1;
  TagVar sum;
  Plus(*operands[0], *operands[1], sum);
  // The sum builds up left to right in a local, so every operand, even one that is also the
  // target, is read before the target is written.
  for (size_t i = 2; i < n; ++i) Plus(sum, *operands[i], sum);
  if (targetKey) {
    target->SetElement(*targetKey, sum);
  } else {
    target->Assign(sum);
  }
  return 0;
}

}  // namespace hv
