// Character sets and transfer encodings of script text: the system's GBK
// text (code page 936) to and from UTF-16, UTF-16 to and from UTF-8 and UTF-7,
// URL percent coding and Base64. UTF-16 text is held as code units; every
// function is safe on any input (truncated or invalid sequences included).
#pragma once

#include <string>
#include <string_view>

namespace hv::codec {

// GBK -> UTF-16; bytes that are no GBK character become U+FFFD.
std::u16string Utf16FromGbk(std::string_view gbk);
// UTF-16 -> GBK; characters GBK lacks and lone surrogates become '?'.
std::string GbkFromUtf16(std::u16string_view u16);

// UTF-16 -> UTF-8; lone surrogates become U+FFFD.
std::string Utf8FromUtf16(std::u16string_view u16);
// UTF-8 -> UTF-16; invalid sequences become U+FFFD, one per bad byte.
std::u16string Utf16FromUtf8(std::string_view utf8);

// UTF-16 <-> UTF-7 (RFC 2152); false when the input cannot be converted.
bool Utf7FromUtf16(std::u16string_view u16, std::string& out);
bool Utf16FromUtf7(std::string_view utf7, std::u16string& out);

// UTF-16 little-endian bytes <-> code units (an odd last byte is dropped).
std::string BytesFromUtf16(std::u16string_view u16);
std::u16string Utf16FromBytes(std::string_view bytes);

// Percent coding: bytes 0x21..0x24, 0x26..0x2A and 0x2C..0x7E stay, every
// other byte becomes "%XX" (upper-case hexadecimal).
std::string PercentEncode(std::string_view bytes);
// "%" and two hexadecimal digits give their byte; "%" with one digit (the
// next character no digit, or the text ending) gives that digit's value and
// takes the next character too; "%" without a digit after it stays "%".
std::string PercentDecode(std::string_view text);

// Base64 with "=" fill (RFC 4648 alphabet).
std::string Base64Encode(std::string_view bytes);
// Groups of four characters to three bytes, characters outside the alphabet
// (the fill included) as zero bits; the length is three per group less one per
// trailing "=" (never below 0). The caller checks that the length of text is
// a multiple of 4.
std::string Base64Decode(std::string_view text);

}  // namespace hv::codec
