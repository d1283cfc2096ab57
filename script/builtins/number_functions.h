// The value built-ins of the script language for kinds and numbers: kind
// codes, integer and float conversion, fixed-point and hexadecimal text,
// reading a map entry by position, and the line's random numbers. Arguments
// as the operation hands them over (an "integer" argument is read from ival
// directly); `target` is the value target of a value built-in (may be null).
#pragma once

#include <cstddef>
#include <cstdint>

#include "script/var.h"

namespace hv::builtins {

// Longest text Str and Hex produce; a longer one gives the empty text.
inline constexpr size_t kMaxNumberText = 79;

// The kind code 0..5, also written to out.
int32_t Type(const TagVar& value, TagVar& out);
// "0x"/"0X" strings as hexadecimal, other strings as atol reads them, floats
// truncated toward zero, other kinds by ToInt; also written to out.
int32_t Int(const TagVar& value, TagVar& out);
// Strings: the first 80 characters without commas, as strtod reads them;
// other kinds by ToFloat. Written to out and target; result 0.
int32_t Float(const TagVar& value, TagVar& out, TagVar* target);
// Strings copied, maps as their text, numbers in fixed point with the width
// (when not 0) and precision. Written to out and target; result 0.
int32_t Str(const TagVar& value, int32_t width, int32_t precision, TagVar& out, TagVar* target);
// Lower-case hexadecimal of ToInt(value), zero-filled to width when not 0,
// written to out; result 0.
int32_t Hex(const TagVar& value, int32_t width, TagVar& out);
// The entry at a 0-based position in entry order: key and a copy of the
// value; the position, -1 for a value that is no map, -2 outside the entries.
int32_t GetMapItem(const TagVar& map, const TagVar& index, TagVar& key, TagVar& value);
// The next number 0..32767 of the calling thread's generator, also written to out.
int32_t Rand(TagVar& out);

// The generator of the calling thread (each line's script runs on a thread
// of its own): state = state * 22695477 + 1 (mod 2^32), number = (state >> 16)
// & 0x7FFF. Seeding sets the state and draws one number; the interpreter
// seeds with the millisecond tick when a script starts running.
void SeedScriptRand(uint32_t seed);
int32_t NextScriptRand();

}  // namespace hv::builtins
