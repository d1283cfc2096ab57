// Big5 text in a GBK system: detecting it and turning it into simplified GBK
// before it is spoken or drawn.
#pragma once

#include <string>
#include <string_view>

namespace hv {

// Whether the text looks like Big5: a byte 0x40-0x7E directly after a lead
// byte (0x81-0xFE; runs of such bytes alternate lead, trail, lead ...), which
// GB2312 text never has. Text that also holds a pair Big5 cannot hold (a
// lead byte 0x81-0xA0, or a trail byte 0x80-0xA0) is GBK with extension
// characters and is not taken for Big5.
bool IsBig5Text(std::string_view text);

// Big5 (code page 950) -> GBK (936), traditional characters mapped to their
// simplified forms. Characters that cannot be converted become '?'.
std::string Big5ToGbk(std::string_view text);

// False when the build had no traditional -> simplified table (Big5ToGbk
// then keeps the traditional forms GBK has).
bool HasSimplifiedTable();

}  // namespace hv
