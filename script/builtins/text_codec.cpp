/*
 * Converts script text between GBK, UTF-16, UTF-8 and UTF-7, and applies URL percent coding and
 * Base64. GBK and UTF-7 go through iconv as UTF-16LE byte strings, with BytesFromUtf16 and
 * Utf16FromBytes as the bridge between code units and bytes. UTF-8 is encoded and decoded by hand.
 * Every Iconv call first touches a static set of open descriptors and then opens and closes its
 * own descriptor for the conversion.
 */
#include "script/builtins/text_codec.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

namespace hv::codec {
namespace {

// Stands in for lone surrogates and bad UTF-8 sequences.
constexpr char16_t kReplacement = 0xFFFD;

// iconv loads a character-set module on the first open and unloads it soon
// after its last descriptor closes; descriptors that stay open (and are never
// used) keep the modules of script text loaded for the life of the process.
// They are closed at exit (an optimiser may drop a table nothing reads, and
// the descriptors would then look leaked).
struct KeptModules {
  // A failed iconv_open leaves (iconv_t)-1 in its slot; the destructor skips those.
  iconv_t kept[4] = {iconv_open("UTF-16LE", "CP936"), iconv_open("CP936", "UTF-16LE"), iconv_open("UTF-7", "UTF-16LE"),
                     iconv_open("UTF-16LE", "UTF-7")};
  ~KeptModules() {
    for (iconv_t cd : kept) {
      if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
  }
};

// The function-local static is built once, on the first call (the initialisation is thread-safe),
// and is destroyed at program exit.
void KeepModulesLoaded() { static const KeptModules kKept; }

// One iconv conversion of a whole text. With a replacement, an input sequence
// that cannot be converted is replaced and `skip` input bytes are dropped;
// without one the conversion fails. iconv descriptors are not thread-safe:
// each conversion opens its own.
bool Iconv(const char* to, const char* from, std::string_view in, std::string& out, std::string_view replacement,
           size_t skip, bool lenient) {
  out.clear();
  KeepModulesLoaded();
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  char buf[4096];
  bool ok = true;
  while (ok && left > 0) {
    char* dst = buf;
    size_t room = sizeof buf;
    // iconv advances src/left and dst/room. The bytes converted before a stop are appended even
    // when it stops with an error.
    const size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(buf, size_t(dst - buf));
    // E2BIG only means the buffer is full, so the loop continues with an empty buffer. Other
    // errors, including an incomplete sequence at the end of the input, go to the replacement path
    // in lenient mode.
    if (r != size_t(-1) || errno == E2BIG) continue;
    if (!lenient) {
      ok = false;
      break;
    }
    out.append(replacement);
    // Example: GBK input with skip 1 drops one bad byte, so the next byte is read again; UTF-16
    // input with skip 2 drops one code unit. min keeps the skip inside the input.
    const size_t n = std::min(left, skip);
    src += n;
    left -= n;
    // Resets the shift state so that a partly read sequence does not carry over past the skipped
    // bytes.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  if (ok) {
    // Flush the shift state (UTF-7 closes its last Base64 run here).
    char* dst = buf;
    size_t room = sizeof buf;
    ok = iconv(cd, nullptr, nullptr, &dst, &room) != size_t(-1);
    out.append(buf, size_t(dst - buf));
  }
  iconv_close(cd);
  return ok;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  // Returning 0 makes invalid characters decode as zero bits instead of failing.
  return 0;  // outside the alphabet, the fill included
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += char16_t(c);
  } else {
    c -= 0x10000;
    // Example: U+1F600 becomes 0xF600 after the subtraction, giving 0xD83D followed by 0xDE00.
    out += char16_t(0xD800 + (c >> 10));
    out += char16_t(0xDC00 + (c & 0x3FF));
  }
}

}  // namespace

std::u16string Utf16FromGbk(std::string_view gbk) {
  std::string bytes;
  // "\xFD\xFF" is U+FFFD in little-endian bytes; the boolean result is ignored, so a failed
  // iconv_open gives an empty result.
  Iconv("UTF-16LE", "CP936", gbk, bytes, "\xFD\xFF", 1, true);
  return Utf16FromBytes(bytes);
}

std::string GbkFromUtf16(std::u16string_view u16) {
  std::string out;
  Iconv("CP936", "UTF-16LE", BytesFromUtf16(u16), out, "?", 2, true);
  return out;
}

std::string Utf8FromUtf16(std::u16string_view u16) {
  std::string out;
  out.reserve(u16.size() * 3);
  for (size_t i = 0; i < u16.size(); ++i) {
    char32_t c = u16[i];
    // Example: 0xD83D followed by 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u16.size() && u16[i + 1] >= 0xDC00 && u16[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (u16[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::u16string Utf16FromUtf8(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    size_t need;
    char32_t c, min;
    if (b < 0x80) {
      out += char16_t(b);
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      // Lead bytes 0xC0 and 0xC1 are left out because they could only start overlong two-byte
      // forms; min rejects overlong longer forms, e.g. E0 80 80 gives 0 < 0x800.
      need = 1, c = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2, c = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3, c = b & 0x07, min = 0x10000;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t k = 1;
    // The loop stops at a byte that is no continuation byte or at the end of the input; k <= need
    // afterwards means the sequence was short.
    for (; k <= need && i + k < s.size(); ++k) {
      const unsigned char t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) break;
      c = (c << 6) | (t & 0x3F);
    }
    // Values above 0x10FFFF (e.g. from F4 90 80 80) and encoded surrogates (e.g. ED A0 80) are
    // rejected like short sequences.
    if (k <= need || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out += kReplacement;  // one per bad lead byte; what follows is read again
      ++i;
      continue;
    }
    AppendUtf16(out, c);
    i += need + 1;
  }
  return out;
}

bool Utf7FromUtf16(std::u16string_view u16, std::string& out) {
  // Strict: empty replacement and no skip, so any unconvertible input returns false, and out may
  // hold the part converted before the failure.
  return Iconv("UTF-7", "UTF-16LE", BytesFromUtf16(u16), out, {}, 0, false);
}

bool Utf16FromUtf7(std::string_view utf7, std::u16string& out) {
  std::string bytes;
  // On failure out is left as it was.
  if (!Iconv("UTF-16LE", "UTF-7", utf7, bytes, {}, 0, false)) return false;
  out = Utf16FromBytes(bytes);
  return true;
}

std::string BytesFromUtf16(std::u16string_view u16) {
  std::string out;
  out.reserve(u16.size() * 2);
  for (char16_t c : u16) {
    // Low byte first, matching the "UTF-16LE" name passed to iconv.
    out += char(c & 0xFF);
    out += char(c >> 8);
  }
  return out;
}

std::u16string Utf16FromBytes(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out += char16_t(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  return out;
}

std::string PercentEncode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (char ch : bytes) {
    const unsigned char b = static_cast<unsigned char>(ch);
    // Kept bytes are printable ASCII except space (0x20), '%' (0x25) and '+' (0x2B), so a space
    // becomes "%20" and '+' becomes "%2B".
    const bool keep = (b >= 0x21 && b <= 0x24) || (b >= 0x26 && b <= 0x2A) || (b >= 0x2C && b <= 0x7E);
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const int hi = text[i] == '%' && i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
    if (hi < 0) {
      out += text[i++];  // a plain byte, or a '%' that no digit follows
      continue;
    }
    const int lo = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
    // Example: "%4" at the end gives byte 4, and "%4z" also gives byte 4 and consumes the 'z'; min
    // keeps i from passing the end.
    out += char(lo >= 0 ? hi * 16 + lo : hi);
    i = std::min(i + 3, text.size());
  }
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto at = [&](size_t k) { return uint32_t(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const size_t rest = bytes.size() - i;
  // One leftover byte gives two characters plus "==", two leftover bytes give three characters
  // plus "=".
  if (rest == 1) {
    const uint32_t v = at(i) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const uint32_t v = at(i) << 16 | at(i + 1) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string Base64Decode(std::string_view text) {
  // Characters beyond the last whole group of four are ignored.
  const size_t groups = text.size() / 4;
  std::string out;
  out.reserve(groups * 3);
  for (size_t g = 0; g < groups; ++g) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) v = v << 6 | uint32_t(Base64Value(text[g * 4 + k]));
    out += char(v >> 16);
    out += char((v >> 8) & 0xFF);
    out += char(v & 0xFF);
  }
  size_t fill = 0;
  while (fill < text.size() && text[text.size() - 1 - fill] == '=') ++fill;
  out.resize(out.size() - std::min(fill, out.size()));
  return out;
}

}  // namespace hv::codec
