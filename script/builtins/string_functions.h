// The text built-ins of the script language, on values: measuring, cutting,
// searching, comparing, rewriting in place and splitting. Each takes its
// arguments as the operation hands them over (an "integer" argument is the
// argument's ival, read directly) and returns the integer result; `target` is
// the value target of a value built-in (may be null).
//
// Positions are 0-based byte offsets. A string's stored bytes may hold zero
// bytes; where a function works on "the text" it means the bytes up to the
// first zero byte, and a value that is not a string has the empty text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "script/var.h"

namespace hv::builtins {

// Longest text Repeatstr builds; a longer request is refused with -2.
inline constexpr size_t kMaxRepeatBytes = size_t{256} << 20;

// Strlen / Len: Length of the value, also written to out.
int32_t Strlen(const TagVar& value, TagVar& out);
// count bytes from start (count cut at the end); -2 and the empty string for
// a non-string, a negative start or nothing left to take.
int32_t Substr(const TagVar& text, int32_t start, int32_t count, TagVar& out, TagVar* target);
// Blanks (spaces, tabs) off both ends, zero bytes off the end; 0, -1 read-only, -2 not a string.
int32_t Trim(TagVar& text);
// ASCII letters of the text, byte by byte; 0, -1 read-only, -2 not a string.
int32_t Upper(TagVar& text);
int32_t Lower(TagVar& text);
// The byte at position (0 at the end of the text), also written to out; -1
// for a non-string or a position outside 0..length.
int32_t Asc(const TagVar& text, const TagVar& position, TagVar& out);
// The one-byte string of code & 0xFF (empty for 0).
int32_t Chr(const TagVar& code, TagVar& out, TagVar* target);
// Overwrites count bytes of text at position with the first count bytes of
// replacement (its terminating zero byte included when count reaches it).
// 0; -1 read-only; -2 for bad kinds or ranges, and for a copy that would put
// a byte other than zero over the terminating zero of text.
int32_t Replstr(TagVar& text, int32_t position, int32_t count, const TagVar& replacement);
// out := piece repeated times times (a non-string piece: the byte of its
// ival). 0; -1 out read-only; -2 times not positive or the text would exceed
// kMaxRepeatBytes.
int32_t Repeatstr(TagVar& out, const TagVar& piece, int32_t times);
// 1-based position of pattern in text, 0 when absent; also written to out.
int32_t Strstr(const TagVar& text, const TagVar& pattern, TagVar& out);
// The same, searching from a 0-based offset; 0 and out unchanged for a
// non-string or an offset outside 0..length.
int32_t StrstrEx(const TagVar& text, const TagVar& from, const TagVar& pattern, TagVar& out);
// -1, 0 or 1 as text1 sorts before, equal to or after text2: whole texts when
// count <= 0, else the first count stored bytes (-2 when either is no string
// or holds fewer than count bytes with its terminating zero). ASCII case is
// ignored when the flag is not 0.
int32_t Strcmp(const TagVar& text1, const TagVar& text2, const TagVar& count, const TagVar& ignoreCase);
// Splits text at separator into map[0], map[1], ...; the number of pieces,
// 0 for a non-string text or separator or a read-only map.
int32_t AnlyStr(const TagVar& text, const TagVar& separator, TagVar& map);

}  // namespace hv::builtins
