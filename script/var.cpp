/*
 * Implements the script value: conversions between kinds and to text, setters that keep each held
 * map's reference count, map element access, comparison and the + and - operators. Each setter
 * that can drop a map saves the old handle, puts the new value in place and only then calls
 * Release, since the released map may own the value being written or its source. Element access
 * turns a value that is not a map into a fresh map through NewMap and SetMap. The thread-local
 * t_mapsTaken counter grows each time SetMap or AssignMap gives a value a map.
 */
#include "script/var.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/text.h"
#include "script/map.h"

namespace hv {

// clang 14 cannot evaluate libstdc++ 12's std::string constructor at compile
// time; there the value is initialised dynamically (no static initialiser of
// this system reads it).
#if defined(__clang__)
TagVar EmptyVar{TagVar::ReadOnly{}};
#else
// Read-only, so every setter and Assign leave it NULL; failed element reads and writes return it
// or copy from it.
constinit TagVar EmptyVar{TagVar::ReadOnly{}};
#endif

// Fallback for programs without the compiler; the compiler's definition wins.
__attribute__((weak)) std::string_view ScriptFunctionName(const TagTelBasic&) { return {}; }

TagVar::~TagVar() {
  // Only a map value owns a reference; mapHandle of any other kind is stale and must not be
  // released.
  if (kind == kVarMap) Release(mapHandle);
}

// ---------------------------------------------------------------- conversions

int32_t FloatToInt(double d) {
  // Only values inside the 64-bit range can be truncated without undefined
  // behaviour; everything else (NaN, infinities, huge values) reads as 0.
  if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0)) return 0;
  // Truncates to 64 bits, then keeps the low 32 through unsigned conversions, which wrap:
  // 4294967301.9 gives 4294967301, whose low 32 bits are 5; -1.5 gives -1, which becomes
  // 0xFFFFFFFF and reads back as -1.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(d))));
}

int32_t TextToInt(const char* p) {
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  int64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    // Once v passes INT32_MAX + 1, further digits are still consumed but no longer added, so v
    // stays at most 21474836489 and never overflows; the clamps below do the rest.
    if (v <= int64_t{INT32_MAX} + 1) v = v * 10 + (*p - '0');
  }
  // "-2147483648" is clamped here to INT32_MIN, as is "-99999999999".
  if (negative) return v > int64_t{INT32_MAX} ? INT32_MIN : static_cast<int32_t>(-v);
  // "3000000000" reads as INT32_MAX.
  return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

// Trailing text is ignored; text with no number reads as 0.
double TextToFloat(const char* text) { return std::strtod(text, nullptr); }

size_t FormatInt(int32_t v, char* buf) {
  // 12 bytes fit "-2147483648" (11 characters) plus the zero byte.
  char tmp[kIntTextMax];
  size_t n = 0;
  // Negating in unsigned arithmetic keeps INT32_MIN exact: 0u - 0x80000000 is 2147483648.
  uint32_t u = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  // Digits come out lowest first and are copied back reversed; the do-while gives "0" for zero.
  // Example: -305 builds "503" in tmp, then "-305" in buf.
  do {
    tmp[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  size_t len = 0;
  if (v < 0) buf[len++] = '-';
  while (n) buf[len++] = tmp[--n];
  buf[len] = '\0';
  return len;
}

void AppendIntText(std::string& out, int32_t v) {
  char buf[kIntTextMax];
  out.append(buf, FormatInt(v, buf));
}

size_t FormatFloat(double d, char* buf) {
  int n = std::snprintf(buf, kFloatTextMax, "%f", d);
  // A negative snprintf result (an encoding error) leaves empty text.
  if (n < 0) n = 0;
  // snprintf returns the untruncated length; the clamp keeps len inside the kFloatTextMax - 1
  // characters it wrote.
  size_t len = static_cast<size_t>(n) < kFloatTextMax ? static_cast<size_t>(n) : kFloatTextMax - 1;
  // Trimming stops at the first character that is not '0', so with a '.' present the integer
  // digits survive; text without '.' is not trimmed.
  if (std::memchr(buf, '.', len)) {
    while (len > 0 && buf[len - 1] == '0') --len;
  }
  buf[len] = '\0';
  return len;
}

void AppendFloatText(std::string& out, double d) {
  char buf[kFloatTextMax];
  out.append(buf, FormatFloat(d, buf));
}

std::string FloatText(double d) {
  std::string s;
  AppendFloatText(s, d);
  return s;
}

const std::string& KindName(int32_t kind) {
  switch (kind) {
    case kVarNull: return HV_GBK("空");
    case kVarString: return HV_GBK("字符串");
    case kVarInt: return HV_GBK("整型");
    case kVarFloat: return HV_GBK("浮点型");
    case kVarMap: return HV_GBK("字典(数组)型");
    case kVarFunc: return HV_GBK("函数型");
    default: return HV_GBK("未知类型");
  }
}

int32_t TagVar::ToInt() const {
  switch (kind) {
    // A string reads via TextToInt up to its first zero byte; a map reads as its handle number.
    case kVarFloat: return FloatToInt(dval);
    case kVarString: return TextToInt(str.c_str());
    case kVarMap: return mapHandle;
    // Integer, NULL and function kinds all return ival as it stands.
    default: return ival;
  }
}

double TagVar::ToFloat() const {
  switch (kind) {
    case kVarInt: return ival;
    case kVarString: return TextToFloat(str.c_str());
    case kVarMap: return mapHandle;
    // Float, NULL and function kinds all return dval as it stands.
    default: return dval;
  }
}

void TagVar::AppendText(std::string& out, bool quoteStrings) const {
  switch (kind) {
    case kVarString:
      if (quoteStrings) out += '"';
      out.append(str.c_str());  // up to the first zero byte
      if (quoteStrings) out += '"';
      break;
    case kVarInt: AppendIntText(out, ival); break;
    case kVarFloat: AppendFloatText(out, dval); break;
    case kVarMap: AppendMapText(out, mapHandle); break;
    case kVarFunc:
      out += "function ";
      // A null target prints only "function ".
      if (func) out += ScriptFunctionName(*func);
      break;
    default: out += "NULL"; break;
  }
}

std::string TagVar::ToText(bool quoteStrings) const {
  std::string s;
  AppendText(s, quoteStrings);
  return s;
}

int32_t TagVar::Length() const {
  switch (kind) {
    // ival stores the size plus one, so "abc" (ival 4) gives 3.
    case kVarString: return ival > 0 ? ival - 1 : 0;
    case kVarMap: return EntryCount(mapHandle);
    default: return 4;
  }
}

// ---------------------------------------------------------------- setters

int32_t TagVar::DetachMap() {
  // kind becomes NULL but mapHandle keeps the handle; the reference now belongs to the caller, who
  // must Release it.
  if (kind != kVarMap) return 0;
  kind = kVarNull;
  return mapHandle;
}

void TagVar::SetIntOverMap(int32_t v) {
  int32_t old = mapHandle;
  kind = kVarInt;
  ival = v;
  Release(old);  // last: may destroy the map that holds this value
}

void TagVar::SetFloatOverMap(double v) {
  int32_t old = mapHandle;
  kind = kVarFloat;
  dval = v;
  Release(old);
}

void TagVar::SetString(std::string_view text) {
  // An empty view may have a null data pointer, so memchr is skipped for it. "ab\0cd" stores "ab".
  const void* zero = text.empty() ? nullptr : std::memchr(text.data(), 0, text.size());
  if (zero) {
    text = text.substr(0, static_cast<size_t>(static_cast<const char*>(zero) - text.data()));
  }
  SetBytes(text);
}

void TagVar::SetBytes(std::string_view bytes) {
  if (isConst) return;
  // The cap keeps ival = size + 1 within int32: 0x7FFFFFFE + 1 is INT32_MAX.
  if (bytes.size() > kMaxStringBytes) bytes = bytes.substr(0, kMaxStringBytes);
  int32_t old = kind == kVarMap ? mapHandle : 0;
  bool hadMap = kind == kVarMap;
  str.assign(bytes.data(), bytes.size());
  ival = static_cast<int32_t>(bytes.size() + 1);
  kind = kVarString;
  if (hadMap) Release(old);
}

void TagVar::SetNull() {
  if (isConst) return;
  int32_t old = DetachMap();
  kind = kVarNull;
  // DetachMap gives 0 when no map was held, so nothing is released then.
  if (old) Release(old);
}

void TagVar::SetFunc(TagTelBasic* f) {
  if (isConst) return;
  int32_t old = DetachMap();
  kind = kVarFunc;
  func = f;
  if (old) Release(old);
}

namespace detail {
constinit thread_local uint64_t t_mapsTaken = 0;
}  // namespace detail
using detail::t_mapsTaken;

bool TagVar::SetMap(int32_t h) {
  if (isConst) return false;
  // Setting the map already held changes no count and does not bump t_mapsTaken.
  if (kind == kVarMap && mapHandle == h) return true;
  // The new reference is taken before the old map is detached; AddRef below 0 marks an
  // unregistered handle.
  bool ok = AddRef(h) >= 0;
  // The old map is given up whether or not h was accepted.
  int32_t old = DetachMap();
  if (ok) {
    ++t_mapsTaken;
    kind = kVarMap;
    mapHandle = h;
  } else {
    kind = kVarNull;
  }
  if (old) Release(old);
  return ok;
}

void TagVar::CopyValue(const TagVar& src) {
  // Only str and ival change for a string; dval, mapHandle and func keep their stale contents.
  if (src.kind == kVarString) {
    str.assign(src.str);  // reuses the buffer when it is big enough
    // ival is recomputed from the copied str, so the size invariant holds here too.
    ival = static_cast<int32_t>(str.size() + 1);
  } else {
    // Every value field is copied whatever the kind, so a copied integer also brings src's stale
    // dval, mapHandle and func. No reference count changes here.
    ival = src.ival;
    dval = src.dval;
    mapHandle = src.mapHandle;
    func = src.func;
  }
  kind = src.kind;
}

void TagVar::AssignOther(const TagVar& src) {
  if (&src == this || isConst) return;
  // Either side holding a map needs the reference rules; from Assign, only a string source reaches
  // CopyValue below.
  if (kind == kVarMap || src.kind == kVarMap) return AssignMap(src);
  CopyValue(src);
}

void TagVar::AssignMap(const TagVar& src) {
  const bool hadMap = kind == kVarMap;
  const int32_t oldMap = mapHandle;
  const bool srcMap = src.kind == kVarMap;
  // x holding map 7 assigned from y holding map 7 neither adds nor releases a reference.
  const bool same = hadMap && srcMap && oldMap == src.mapHandle;
  // The counter grows for every map source, the already-held map included.
  if (srcMap) ++t_mapsTaken;
  if (srcMap && !same) AddRef(src.mapHandle);
  CopyValue(src);
  // Released last: the old map may hold src, or this value, as an entry.
  if (hadMap && !same) Release(oldMap);
}

// ---------------------------------------------------------------- elements

TagVar& TagVar::Element(const TagVar& key) {
  // EmptyVar is itself read-only, so writes through the returned reference do nothing.
  if (isConst) return EmptyVar;
  if (kind != kVarMap) {
    // Making this value a map would destroy the key it is indexed by, so the key's old value is
    // copied first.
    if (&key == this) {
      // x[x] = ...: the key is the value x had before it became a map.
      TagVar copy;
      copy.Assign(key);
      return Element(copy);  // copy is not a map (kind != map), so no dangling entry
    }
    // The value's old contents are replaced by the new empty map; h < 0 or a refused SetMap gives
    // EmptyVar.
    int32_t h = NewMap();
    if (h < 0 || !SetMap(h)) return EmptyVar;
  }
  TagMapItem* m = HeldMap(mapHandle);
  return m ? m->FindOrAdd(key) : EmptyVar;
}

const TagVar& TagVar::Lookup(const TagVar& key) const {
  // Non-maps, and maps whose handle HeldMap does not resolve, read as EmptyVar.
  if (kind != kVarMap) return EmptyVar;
  TagMapItem* m = HeldMap(mapHandle);
  const TagVar* e = m ? m->Find(key) : nullptr;
  return e ? *e : EmptyVar;
}

void TagVar::SetElement(const TagVar& key, const TagVar& src) {
  if (isConst) return;
  // When key or src is this non-map value, Element copies the key before the conversion.
  if (kind != kVarMap && (&key == this || &src == this)) {
    Element(key).Assign(src);  // the value turns into the map it is written into
    return;
  }
  if (kind != kVarMap) {
    int32_t h = NewMap();
    // A failed map creation drops the write without notice.
    if (h < 0 || !SetMap(h)) return;
  }
  if (TagMapItem* m = HeldMap(mapHandle)) m->AddCell(key).Assign(src);
}

void TagVar::SetElementInt(const TagVar& key, int32_t v) {
  // Fast path for a writable map indexed by another value; every other case builds a temporary and
  // goes through SetElement's conversion and aliasing rules.
  if (kind == kVarMap && !isConst && &key != this) {
    if (TagMapItem* m = HeldMap(mapHandle)) m->AddCell(key).AssignInt(v);
    return;
  }
  TagVar value;
  value.SetInt(v);
  SetElement(key, value);
}

void TagVar::ReadElement(const TagVar& key, TagVar& out) const {
  const MapCell* c = nullptr;
  if (kind == kVarMap) {
    if (TagMapItem* m = HeldMap(mapHandle)) c = m->FindCell(key);
  }
  // A missing entry or a non-map source gives out NULL.
  if (!c) return out.Assign(EmptyVar);
  if (!c->Boxed() || (&out != this && &out != &key)) return c->CopyTo(out);
  // The entry lives in the map out is about to give up.
  TagVar copy;
  c->CopyTo(copy);
  out.Assign(copy);
}

// ---------------------------------------------------------------- comparison

static bool BothStringsCompare(const TagVar& a, const TagVar& b, int& cmp) {
  // strcmp stops at the first zero byte, so strings that differ only after an embedded zero
  // compare equal.
  if (a.kind != kVarString || b.kind != kVarString) return false;
  cmp = std::strcmp(a.str.c_str(), b.str.c_str());
  return true;
}

bool IsEqual(const TagVar& a, const TagVar& b) {
  if (a.kind == kVarNull && b.kind == kVarNull) return true;
  // After this check a NULL or function only meets its own kind.
  if (a.kind != b.kind && (a.kind == kVarNull || b.kind == kVarNull || a.kind == kVarFunc || b.kind == kVarFunc)) {
    return false;
  }
  // Any float compares as float: "3" == 3.0 holds because ToFloat("3") is 3; a map against a float
  // compares its handle number.
  if (a.kind == kVarFloat || b.kind == kVarFloat) return a.ToFloat() == b.ToFloat();
  // Any integer compares through ToInt, so "12abc" == 12 holds.
  if (a.kind == kVarInt || b.kind == kVarInt) return a.ToInt() == b.ToInt();
  // The only mixed pair left, a string and a map, is unequal.
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    // Maps are equal only as the same handle, never by contents.
    case kVarMap: return a.mapHandle == b.mapHandle;
    case kVarString: return std::strcmp(a.str.c_str(), b.str.c_str()) == 0;
    case kVarFunc: return a.func == b.func;
    default: return false;
  }
}

// Order of a and b: <0, 0, >0; `ordered` false when no rule compares them.
static int Compare(const TagVar& a, const TagVar& b, bool& ordered) {
  ordered = true;
  if (a.kind == kVarFloat || b.kind == kVarFloat) {
    double x = a.ToFloat(), y = b.ToFloat();
    return x > y ? 1 : (x < y ? -1 : 0);  // NaN compares neither way
  }
  if (a.kind == kVarInt || b.kind == kVarInt) {
    int32_t x = a.ToInt(), y = b.ToInt();
    return x > y ? 1 : (x < y ? -1 : 0);
  }
  if (a.kind == kVarMap && b.kind == kVarMap) {
    // Maps order by entry count, not by contents.
    int32_t x = EntryCount(a.mapHandle), y = EntryCount(b.mapHandle);
    return x > y ? 1 : (x < y ? -1 : 0);
  }
  int cmp = 0;
  if (BothStringsCompare(a, b, cmp)) return cmp;
  // Reached for pairs such as a string and a map, or two NULLs; IsGreater and IsLess both give
  // false then.
  ordered = false;
  return 0;
}

bool IsGreater(const TagVar& a, const TagVar& b) {
  bool ordered;
  int c = Compare(a, b, ordered);
  return ordered && c > 0;
}

bool IsLess(const TagVar& a, const TagVar& b) {
  bool ordered;
  int c = Compare(a, b, ordered);
  return ordered && c < 0;
}

// ---------------------------------------------------------------- arithmetic

// result = a's string followed by tail. a and result may be one object; tail
// never points into result's buffer.
static void AppendToString(const TagVar& a, std::string_view tail, TagVar& result) {
  if (result.isConst) return;
  if (&result != &a) result.SetBytes(a.str);
  // result.str never exceeds kMaxStringBytes, so room cannot wrap: a size of kMaxStringBytes - 2
  // with a 5-byte tail appends 2 bytes.
  size_t room = kMaxStringBytes - result.str.size();
  if (tail.size() > room) tail = tail.substr(0, room);
  result.str.append(tail.data(), tail.size());
  result.ival = static_cast<int32_t>(result.str.size() + 1);
}

static void ConcatStrings(const TagVar& a, const TagVar& b, TagVar& result) {
  if (result.isConst) return;
  // Writing a into result first would overwrite b's bytes, so a is inserted in front of them
  // instead.
  if (&result == &b && &result != &a) {
    // result = a + result: put a's bytes in front.
    size_t room = kMaxStringBytes - b.str.size();
    std::string_view head(a.str);
    if (head.size() > room) head = head.substr(0, room);
    result.str.insert(0, head.data(), head.size());
    result.ival = static_cast<int32_t>(result.str.size() + 1);
    return;
  }
  if (&result == &a && &result == &b) {
    // "ab" + "ab" gives "abab"; near the limit only the bytes that fit are appended.
    size_t n = std::min(a.str.size(), kMaxStringBytes - a.str.size());
    result.str.append(result.str, 0, n);  // self-append is defined for std::string
    result.ival = static_cast<int32_t>(result.str.size() + 1);
    return;
  }
  AppendToString(a, b.str, result);
}

// Adopts a new map (count 0) as the result; a failed set operation gives NULL.
static void StoreNewMap(int32_t h, TagVar& result) {
  // A handle of 0 or below means the map operation failed.
  if (h <= 0) return result.SetNull();
  if (!result.SetMap(h)) {
    AddRef(h);  // nobody took the new map: destroy it again
    Release(h);
  }
}

void Plus(const TagVar& a, const TagVar& b, TagVar& result) {
  if (result.isConst) return;
  // A string on the left always concatenates b's text form: "x" + 7 gives "x7", "x" + 2.5 gives
  // "x2.5", "x" + 3.0 gives "x3.".
  if (a.kind == kVarString) {
    switch (b.kind) {
      case kVarString: return ConcatStrings(a, b, result);
      case kVarInt: {
        char buf[kIntTextMax];
        return AppendToString(a, std::string_view(buf, FormatInt(b.ival, buf)), result);
      }
      case kVarFloat: {
        char buf[kFloatTextMax];
        size_t n = FormatFloat(b.dval, buf);
        return AppendToString(a, std::string_view(buf, n), result);
      }
      default:
        // NULL, and (undefined for the language) a map or function: a copy of a.
        if (&result != &a) result.SetBytes(a.str);
        return;
    }
  }
  if (a.kind == kVarMap && b.kind == kVarMap) return StoreNewMap(UnionMaps(a.mapHandle, b.mapHandle), result);
  if (a.kind == kVarFloat || b.kind == kVarFloat) return result.SetFloat(a.ToFloat() + b.ToFloat());
  // Integers wrap, so INT32_MAX + 1 gives INT32_MIN; 1 + "2" gives 3 because the string reads
  // through ToInt.
  if (a.kind == kVarInt || b.kind == kVarInt) return result.SetInt(WrapAdd(a.ToInt(), b.ToInt()));
  // Whatever is left, such as NULL + NULL or a map plus a string, gives NULL.
  result.SetNull();
}

void Minus(const TagVar& a, const TagVar& b, TagVar& result) {
  if (result.isConst) return;
  auto numeric = [](const TagVar& v) { return v.kind == kVarInt || v.kind == kVarFloat; };
  if (numeric(a) && numeric(b)) {
    if (a.kind == kVarFloat || b.kind == kVarFloat) return result.SetFloat(a.ToFloat() - b.ToFloat());
    // Both are integers here, so ival is read directly.
    return result.SetInt(WrapSub(a.ival, b.ival));
  }
  if (a.kind == kVarMap && b.kind == kVarMap) return StoreNewMap(DiffMaps(a.mapHandle, b.mapHandle), result);
  // Any other pair gives a copy of a: 5 - "2" gives 5 and "abc" - 1 gives "abc".
  result.Assign(a);
}

}  // namespace hv
