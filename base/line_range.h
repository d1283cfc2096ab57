// Line-range lines of the run configuration: "0-29,31,40+49 = ivr.hvs".
// Shared by the configuration reader (which checks for overlaps) and the
// line loader (which starts the scripts).
#pragma once

#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace hv {

inline constexpr int kMaxLinesPerRange = 5120;

// Parses the text left of '=' of a line-range line, a comma-separated list of
//   n     the line n
//   a-b   every line from a to b
//   a+b   the odd lines from a to b
//   a*b   the even lines from a to b
// Any other character belongs to the current number, which is read like atol
// (so an empty side counts as 0). A range whose end is below its start and an
// empty item give nothing. The numbers come in the order written, repeats
// included. A text that names more than kMaxLinesPerRange numbers is refused
// as a whole: the result is nullopt and an always-written run-log line says
// so (the range is never expanded).
std::optional<std::vector<int>> ParseLineRange(std::string_view text);

// The overlap check of the configuration reader: every number of every range
// line of one file is entered once.
class LineOverlapCheck {
 public:
  // Enters the numbers; on the first one already entered (by an earlier line
  // or earlier in this one) returns false and stores it in *duplicate.
  bool Add(const std::vector<int>& lines, int* duplicate = nullptr);

 private:
  std::unordered_set<int> seen_;
};

}  // namespace hv
