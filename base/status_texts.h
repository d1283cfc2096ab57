// Status texts of the line display in both languages (GBK).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hv {

// What setting a state text does to the line: its state and the colours of
// columns 0..4.
struct StateRule {
  int state;
  uint8_t font;
  uint8_t background;
};

// The rule of a state text given in either language; nullptr for any other text.
const StateRule* FindStateRule(std::string_view text);

// The text shown for a status text with the English language: Chinese state
// texts translated, a text beginning with "连通" shown as "Conn" followed by the
// rest when talk_time is set; any other text unchanged.
std::string EnglishStatusText(std::string_view text, bool talk_time);

}  // namespace hv
