// Small helpers for value tests: describe a value as a plain record, put it
// into a TagVar, and check what a TagVar holds.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>

#include "script/var.h"

namespace hv::test {

// Val describes an expected value: kind selects which of i, d or s counts, and Null, Int, Flt and
// Str build one with the other fields zeroed. Put stores a Val into a TagVar, Show describes
// either side the same way, and Holds compares them, reporting both descriptions on mismatch.
struct Val {
  int32_t kind = kVarNull;
  int32_t i = 0;
  double d = 0;
  std::string s;
};

inline Val Null() { return Val{}; }
inline Val Int(int32_t i) { return Val{kVarInt, i, 0, {}}; }
inline Val Flt(double d) { return Val{kVarFloat, 0, d, {}}; }
inline Val Str(std::string_view s) { return Val{kVarString, 0, 0, std::string(s)}; }

inline void Put(TagVar& v, const Val& x) {
  switch (x.kind) {
    case kVarInt: v.SetInt(x.i); break;
    case kVarFloat: v.SetFloat(x.d); break;
    case kVarString: v.SetBytes(x.s); break;
    // Any other kind, including unknown ones, stores null.
    default: v.SetNull(); break;
  }
}

inline std::string Show(const Val& x) {
  switch (x.kind) {
    case kVarInt: return "int " + std::to_string(x.i);
    case kVarFloat: return "float " + std::to_string(x.d);
    case kVarString: return "string \"" + x.s + "\" (" + std::to_string(x.s.size()) + " bytes)";
    case kVarNull: return "NULL";
    default: return "kind " + std::to_string(x.kind);
  }
}

inline std::string Show(const TagVar& v) {
  Val x;
  x.kind = v.kind;
  x.i = v.ival;
  x.d = v.dval;
  // The string is copied only for string kinds, so leftover bytes of other kinds never show.
  if (v.kind == kVarString) x.s = v.str;
  return Show(x);
}

inline ::testing::AssertionResult Holds(const TagVar& v, const Val& x) {
  bool same = v.kind == x.kind;
  if (same) {
    switch (x.kind) {
      case kVarInt: same = v.ival == x.i; break;
      // NaN never equals itself, so two NaNs count as the same.
      case kVarFloat: same = v.dval == x.d || (std::isnan(v.dval) && std::isnan(x.d)); break;
      // A string also needs ival equal to its byte count plus one, e.g. "ab" needs ival 3.
      case kVarString: same = v.str == x.s && v.ival == static_cast<int32_t>(x.s.size() + 1); break;
      default: break;
    }
  }
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "holds " << Show(v) << ", expected " << Show(x);
}

}  // namespace hv::test
