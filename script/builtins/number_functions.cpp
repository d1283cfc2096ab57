#include "script/builtins/number_functions.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "script/builtins/value_out.h"
#include "script/map.h"

namespace hv::builtins {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads hexadecimal as scanf's "%X" does: blanks, a sign, an optional 0x
// prefix, digits; 32-bit wrap-around; no digits give 0.
int32_t ScanHex(const char* p) {
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && HexDigit(p[2]) >= 0) p += 2;
  uint32_t v = 0;
  for (int d; (d = HexDigit(*p)) >= 0; ++p) v = (v << 4) | uint32_t(d);
  if (negative) v = 0u - v;
  return static_cast<int32_t>(v);
}

// Formats into a text of at most kMaxNumberText characters, or "" when the
// text would be longer.
template <class... A>
std::string Bounded(const char* format, A... args) {
  char buf[512];
  const int n = std::snprintf(buf, sizeof buf, format, args...);
  if (n < 0 || size_t(n) > kMaxNumberText) return {};
  return std::string(buf, size_t(n));
}

bool FitsWidth(int32_t width) { return width >= -int32_t(kMaxNumberText) && width <= int32_t(kMaxNumberText); }

thread_local uint32_t gRandState = 1;

}  // namespace

int32_t Type(const TagVar& value, TagVar& out) {
  const int32_t k = value.kind;
  out.SetInt(k);
  return k;
}

int32_t Int(const TagVar& value, TagVar& out) {
  int32_t n;
  if (value.kind == kVarString) {
    const char* s = value.str.c_str();
    if (value.str.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
      n = ScanHex(s + 2);
    } else {
      n = TextToInt(s);
    }
  } else {
    n = value.ToInt();  // floats truncate toward zero
  }
  out.SetInt(n);
  return n;
}

int32_t Float(const TagVar& value, TagVar& out, TagVar* target) {
  double d;
  if (value.kind == kVarString) {
    std::string text(value.str.c_str());
    if (text.size() > 80) text.resize(80);
    std::erase(text, ',');
    d = TextToFloat(text.c_str());
  } else {
    d = value.ToFloat();
  }
  WriteFloat(out, target, d);
  return 0;
}

int32_t Str(const TagVar& value, int32_t width, int32_t precision, TagVar& out, TagVar* target) {
  std::string text;
  switch (value.kind) {
    case kVarString: text = value.str; break;
    case kVarMap: text = value.ToText(true); break;
    default: {
      const double d = value.kind == kVarInt ? double(value.ival) : value.dval;
      // A width or precision beyond the limit cannot give a text that fits.
      if (!FitsWidth(width) || precision > int32_t(kMaxNumberText)) break;
      text = width != 0 ? Bounded("%*.*f", int(width), int(precision), d) : Bounded("%.*f", int(precision), d);
      break;
    }
  }
  WriteBytes(out, target, text);
  return 0;
}

int32_t Hex(const TagVar& value, int32_t width, TagVar& out) {
  const unsigned int n = static_cast<uint32_t>(value.ToInt());
  std::string text;
  if (width == 0) {
    text = Bounded("%x", n);
  } else if (FitsWidth(width)) {
    text = Bounded("%0*x", int(width), n);
  }
  out.SetBytes(text);
  return 0;
}

int32_t GetMapItem(const TagVar& map, const TagVar& index, TagVar& key, TagVar& value) {
  if (map.kind != kVarMap) return -1;
  // Hold the map while its entry is copied out: key or value may be the very
  // variable that holds it.
  TagVar hold;
  hold.Assign(map);
  TagVar k, v;
  const int32_t rc = EntryAt(hold.mapHandle, index.ToInt(), k, v);
  if (rc < 0) return rc;
  key.Assign(k);
  value.Assign(v);
  return rc;
}

void SeedScriptRand(uint32_t seed) {
  gRandState = seed;
  NextScriptRand();
}

int32_t NextScriptRand() {
  gRandState = gRandState * 22695477u + 1u;
  return int32_t((gRandState >> 16) & 0x7FFF);
}

int32_t Rand(TagVar& out) {
  const int32_t n = NextScriptRand();
  out.SetInt(n);
  return n;
}

}  // namespace hv::builtins
