// TagVar: the one value of the script language. A variable, a literal, an
// expression temporary, a function name, a parameter and a map element are all
// TagVar objects. The kind changes with every assignment.
//
// Fields that do not belong to the current kind keep stale contents: setting an
// integer leaves dval and str alone, so a built-in that reads `str` directly
// sees the last string the variable held (or "" if it never held one).
//
// A TagVar of kind map owns one reference to its map in the registry
// (script/map.h); every setter, Assign and the destructor keep that count right.
// TagVar has no lock: only the owning line's thread touches it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace hv {

class TagTelBasic;  // a compiled script function (the compiler's class)

// Value kinds; the number is what the built-in Type returns.
enum VarKind : int32_t {
  kVarNull = 0,
  kVarString = 1,
  kVarInt = 2,
  kVarFloat = 3,
  kVarMap = 4,
  kVarFunc = 5,
};

// Longest string a value can hold: its size with the terminating zero must fit ival.
inline constexpr size_t kMaxStringBytes = 0x7FFFFFFE;

class TagVar {
 public:
  struct ReadOnly {};

  constexpr TagVar() = default;
  constexpr explicit TagVar(ReadOnly) : isConst(1) {}
  explicit TagVar(std::string_view varName) : name(varName) {}
  ~TagVar();

  // Values are never copied or moved implicitly: pointers to them are kept by
  // compiled operations, and a copy must go through Assign to count map references.
  TagVar(const TagVar&) = delete;
  TagVar& operator=(const TagVar&) = delete;

  // ---- Fields. Read them freely; change values only through the members below,
  // which keep the invariants: for a string, ival == str.size() + 1 (str may hold
  // zero bytes; std::string keeps its own terminating zero); a map value holds a
  // reference; a read-only value (isConst 1) never changes.
  std::string name;                   // "" for literals and map elements
  std::unique_ptr<std::string> note;  // never set by the engine
  std::string str;                    // string bytes, or the last string held
  double dval = 0;
  TagTelBasic* func = nullptr;  // target of a function value, not owned
  int32_t ival = 0;             // integer, or the string size with its zero byte
  int32_t mapHandle = 0;
  int32_t kind = kVarNull;
  uint8_t isConst = 0;

  // ---- Reading (never fails; non-numeric text reads as 0).
  int32_t ToInt() const;
  double ToFloat() const;
  // Text form; strings are quoted when quoteStrings (as inside map text).
  std::string ToText(bool quoteStrings = false) const;
  void AppendText(std::string& out, bool quoteStrings = false) const;
  // String: its byte count; map: its entry count (-1 if unregistered); else 4.
  int32_t Length() const;
  // The string bytes of a string value (zero bytes included); "" for other kinds.
  std::string_view Bytes() const { return kind == kVarString ? std::string_view(str) : std::string_view(); }

  // ---- Writing; each does nothing on a read-only value. A map held before is
  // released after the new value is in place.
  void SetInt(int32_t v) {
    if (isConst) return;
    if (kind == kVarMap) return SetIntOverMap(v);
    kind = kVarInt;
    ival = v;
  }
  // SetInt for a value that is never read-only (such as _retVal): an integer
  // only has its number replaced.
  void SetIntWritable(int32_t v) {
    if (kind == kVarInt) {
      ival = v;
    } else {
      SetInt(v);
    }
  }
  void SetFloat(double v) {
    if (isConst) return;
    if (kind == kVarMap) return SetFloatOverMap(v);
    kind = kVarFloat;
    dval = v;
  }
  // Copies text up to its first zero byte.
  void SetString(std::string_view text);
  // Copies exactly these bytes (zero bytes included); cut at kMaxStringBytes.
  void SetBytes(std::string_view bytes);
  void SetBytes(const void* data, size_t n) { SetBytes(std::string_view(static_cast<const char*>(data), n)); }
  void SetNull();
  void SetFunc(TagTelBasic* f);
  // Makes this value share map h (takes one reference). An unregistered handle
  // leaves the value NULL and gives false.
  bool SetMap(int32_t h);

  // The language's assignment: copies kind and value; maps are shared (one more
  // reference), strings keep every byte. name, note and isConst never change.
  // Nothing happens for a read-only target or when src is this value.
  void Assign(const TagVar& src) {
    // Numbers into a variable that holds no map: the common case, inline.
    if (src.kind != kVarString && src.kind != kVarMap && kind != kVarMap && !isConst) {
      ival = src.ival;
      dval = src.dval;
      mapHandle = src.mapHandle;
      func = src.func;
      kind = src.kind;
      return;
    }
    AssignOther(src);
  }

  // Map element for writing (m[k] = ...): a value that is not a map first becomes
  // a new empty map; a missing entry is created NULL. A read-only value gives EmptyVar.
  TagVar& Element(const TagVar& key);
  // Map element for reading: the entry, or EmptyVar. Never creates anything.
  const TagVar& Lookup(const TagVar& key) const;
  // Element(key).Assign(src), without keeping the entry as a TagVar of its own
  // when it holds a number.
  void SetElement(const TagVar& key, const TagVar& src);
  // SetElement of an integer value (dval 0, nothing stale).
  void SetElementInt(const TagVar& key, int32_t v);
  // out.Assign(Lookup(key)); out may be this value or the key.
  void ReadElement(const TagVar& key, TagVar& out) const;

 private:
  friend class TagMapObject;
  friend class TagMapItem;
  friend class MapCell;
  void SetIntOverMap(int32_t v);
  void SetFloatOverMap(double v);
  void AssignMap(const TagVar& src);
  void AssignOther(const TagVar& src);
  // Kind and value of src, without the map reference rules.
  void CopyValue(const TagVar& src);
  // Forgets the held map without releasing it (the caller takes over the
  // reference); returns the handle, or 0 when no map was held.
  int32_t DetachMap();
};

// The shared read-only NULL value that failed lookups return.
extern TagVar EmptyVar;

// ---- Comparison (==, !=, <, >, <=, >= and case matching).
// How many times a value on this thread has taken a map (SetMap). A script
// function whose run saw no change holds no map in its variables and skips
// the walk that releases them.
namespace detail {
extern constinit thread_local uint64_t t_mapsTaken;
}
inline uint64_t MapsTakenOnThread() { return detail::t_mapsTaken; }

bool IsEqual(const TagVar& a, const TagVar& b);
bool IsGreater(const TagVar& a, const TagVar& b);
bool IsLess(const TagVar& a, const TagVar& b);

// ---- Arithmetic of the value type. The result goes to `result`, which may be a
// or b itself. Integer arithmetic wraps in 32 bits.
void Plus(const TagVar& a, const TagVar& b, TagVar& result);
void Minus(const TagVar& a, const TagVar& b, TagVar& result);

// 32-bit wrapping integer arithmetic, for every operator that works on ToInt.
inline int32_t WrapAdd(int32_t a, int32_t b) { return static_cast<int32_t>(uint32_t(a) + uint32_t(b)); }
inline int32_t WrapSub(int32_t a, int32_t b) { return static_cast<int32_t>(uint32_t(a) - uint32_t(b)); }
inline int32_t WrapMul(int32_t a, int32_t b) { return static_cast<int32_t>(uint32_t(a) * uint32_t(b)); }
inline int32_t WrapNeg(int32_t a) { return static_cast<int32_t>(0u - uint32_t(a)); }

// ---- Conversions shared by every reader of values.
// Float to integer: truncated toward zero to 64 bits, low 32 bits kept
// (2^32 + 5 reads as 5); NaN and values beyond 64 bits read as 0.
int32_t FloatToInt(double d);
// Text to integer as C atol reads it: blanks, sign, decimal digits; clamped to 32 bits.
int32_t TextToInt(const char* text);
// Text to float as C strtod reads it.
double TextToFloat(const char* text);

// Integer text, "%d": buf holds kIntTextMax bytes; returns the length.
inline constexpr size_t kIntTextMax = 12;
size_t FormatInt(int32_t v, char* buf);
void AppendIntText(std::string& out, int32_t v);

// Float text: "%f", then trailing '0' characters removed while the text has a
// '.' (2.5 -> "2.5", 3.0 -> "3.", 100.0 -> "100.").
inline constexpr size_t kFloatTextMax = 400;  // buffer size that fits any double
size_t FormatFloat(double d, char* buf);      // buf holds kFloatTextMax bytes; returns length
void AppendFloatText(std::string& out, double d);
std::string FloatText(double d);

// Display name of a kind (GBK): "空", "字符串", "整型", "浮点型", "字典(数组)型",
// "函数型", and "未知类型" for any other code.
const std::string& KindName(int32_t kind);

// Name of a compiled script function, for the text "function %s". The compiler
// module defines it; without the compiler (no functions exist) it gives "".
std::string_view ScriptFunctionName(const TagTelBasic& f);

}  // namespace hv
