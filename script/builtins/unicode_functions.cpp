/*
 * Converts script text between GBK and the UTF-16, UTF-8, UTF-7, percent and Base64 forms by
 * chaining the codec helpers: encoding goes GBK to UTF-16 and then to the target form, and
 * decoding goes back the other way. Percent and Base64 skip UTF-16 entirely, and any unlisted mode
 * falls back to raw UTF-16 bytes. Both functions write their result to out and return its length,
 * clipped by Len32.
 */
#include "script/builtins/unicode_functions.h"

#include <string>
#include <string_view>

#include "script/builtins/text_codec.h"

namespace hv::builtins {
namespace {

enum Mode : int32_t { kUtf16 = 0, kUtf8 = 1, kUtf7 = 2, kPercent = 3, kBase64 = 4 };

// Clips a byte count to kMaxStringBytes before narrowing it to int32_t, so a huge result still
// returns a bounded length.
int32_t Len32(size_t n) { return n > size_t(kMaxStringBytes) ? int32_t(kMaxStringBytes) : int32_t(n); }

// The UTF-16 text up to its first zero code unit.
std::u16string_view UpToZero(const std::u16string& u16) {
  // find gives npos when there is no zero, and substr(0, npos) then keeps the whole text.
  const size_t zero = u16.find(char16_t(0));
  return std::u16string_view(u16).substr(0, zero);
}

}  // namespace

int32_t StrToUnicode(const TagVar& text, const TagVar& mode, TagVar& out) {
  if (out.isConst) return -100;
  // The read-only check comes first, so -100 wins even for an empty text; an empty or non-string
  // text returns 0 and leaves out untouched.
  if (text.kind != kVarString || text.str.c_str()[0] == '\0') return 0;
  const std::string_view plain(text.str.c_str());  // ToText of a string: up to its first zero byte
  std::string encoded;
  switch (mode.ToInt()) {
    case kPercent:
      encoded = codec::PercentEncode(plain);
      out.SetBytes(encoded);
      return Len32(encoded.size());
    case kBase64:
      // Unlike the other modes, which stop at the first zero byte, Base64 encodes bytes after an
      // embedded zero too; an empty result leaves out unchanged.
      encoded = codec::Base64Encode(text.str);  // every stored byte
      if (!encoded.empty()) out.SetBytes(encoded);
      return Len32(encoded.size());
    case kUtf8:
      encoded = codec::Utf8FromUtf16(codec::Utf16FromGbk(plain));
      out.SetBytes(encoded);
      // UTF-8 and UTF-7 count one extra byte for a terminating zero, so "A" returns 2.
      return Len32(encoded.size() + 1);
    case kUtf7:
      // A failed UTF-7 conversion returns 0 without writing out.
      if (!codec::Utf7FromUtf16(codec::Utf16FromGbk(plain), encoded)) return 0;
      out.SetBytes(encoded);
      return Len32(encoded.size() + 1);
    default:
      encoded = codec::BytesFromUtf16(codec::Utf16FromGbk(plain));
      out.SetBytes(encoded);
      return Len32(encoded.size());
  }
}

int32_t UnicodeToStr(const TagVar& mode, const TagVar& encoded, TagVar& out) {
  const int32_t m = mode.ToInt();
  if (m == kPercent) {
    const std::string decoded = codec::PercentDecode(encoded.ToText());
    out.SetBytes(decoded);
    return Len32(decoded.size());
  }
  const std::string_view bytes = encoded.Bytes();  // every stored byte; "" for other kinds
  if (m == kBase64) {
    // Only whole 4-character groups are accepted: "abc" returns -1 and out stays as it was.
    if (bytes.size() % 4 != 0) return -1;
    const std::string decoded = codec::Base64Decode(bytes);
    if (!decoded.empty()) out.SetBytes(decoded);
    return Len32(decoded.size());
  }
  std::u16string u16;
  bool converted = false;
  if (m == kUtf8) {
    u16 = codec::Utf16FromUtf8(bytes);
    converted = true;
  } else if (m == kUtf7) {
    converted = codec::Utf16FromUtf7(bytes, u16);
  }
  // A failed conversion, or one whose first character is zero, was UTF-16 already.
  if (!converted || u16.empty() || u16[0] == 0) u16 = codec::Utf16FromBytes(bytes);
  // Cutting at the first zero code unit keeps anything after an embedded zero out of the GBK
  // result.
  const std::string text = codec::GbkFromUtf16(UpToZero(u16));
  out.SetBytes(text);
  return Len32(text.size());
}

}  // namespace hv::builtins
