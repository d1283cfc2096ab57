// StrToUnicode and UnicodeToStr: script text (GBK) to and from UTF-16
// little-endian bytes (mode 0 and any mode not listed), UTF-8 (1), UTF-7 (2),
// URL percent coding (3) and Base64 (4).
#pragma once

#include <cstdint>

#include "script/var.h"

namespace hv::builtins {

// The length of the encoded result (for UTF-8 and UTF-7 with the terminating
// zero byte counted), 0 for an empty text or a value that is no string, -100
// for a read-only out.
int32_t StrToUnicode(const TagVar& text, const TagVar& mode, TagVar& out);
// The length of the decoded text; -1 for Base64 whose length is not a
// multiple of 4.
int32_t UnicodeToStr(const TagVar& mode, const TagVar& encoded, TagVar& out);

}  // namespace hv::builtins
