/*
 * Turns the key of a line-range line into line numbers. The text is scanned once with a virtual
 * trailing comma. Each comma closes an item, which MakeItem narrows to a stepped range. The
 * running count is checked against kMaxLinesPerRange before any item is expanded.
 */
#include "base/line_range.h"

#include <cstdint>
#include <string>

#include "base/runlog.h"
#include "base/cfg_reader.h"

namespace hv {
namespace {

struct Item {
  int64_t from;
  int64_t to;
  int64_t step;  // 1 for a-b and single numbers, 2 for a+b and a*b
};

// Narrows a range to the numbers of the operator; false when none is left.
bool MakeItem(int64_t a, int64_t b, char op, Item& item) {
  item = {a, b, 1};
  if (op == '+' || op == '*') {
    const bool want_odd = op == '+';
    // "3*9" starts on an odd number but wants even ones, so it begins at 4: 4, 6, 8. "2+9" begins
    // at 3: 3, 5, 7, 9.
    if ((a % 2 != 0) != want_odd) ++item.from;
    item.step = 2;
  }
  return item.from <= item.to;
}

// From 4 to 9 with step 2 gives (9 - 4) / 2 + 1 = 3 numbers.
int64_t Count(const Item& item) { return (item.to - item.from) / item.step + 1; }

}  // namespace

std::optional<std::vector<int>> ParseLineRange(std::string_view text) {
  std::vector<Item> items;
  int64_t total = 0;
  std::string number;
  char op = 0;
  int64_t start = 0;
  bool refused = false;

  auto end_item = [&] {
    Item item;
    bool some = false;
    if (op != 0) {
      some = MakeItem(start, CfgAtol(number), op, item);
    } else if (!number.empty()) {
      const int64_t n = CfgAtol(number);
      // A lone number becomes a step-1 item from n to n.
      some = MakeItem(n, n, '-', item);
    }
    if (some) {
      total += Count(item);
      // Setting refused ends the scan, so a range such as "0-2000000000" is counted but never
      // expanded.
      if (total > kMaxLinesPerRange) refused = true;
      items.push_back(item);
    }
    number.clear();
    op = 0;
  };

  for (size_t i = 0; i <= text.size() && !refused; ++i) {
    // Past the end a comma is assumed, which closes the last item.
    const char c = i < text.size() ? text[i] : ',';
    if (c == ',') {
      end_item();
    } else if (c == '-' || c == '+' || c == '*') {
      // In "1-5-9" the second '-' makes 5 the start, so the item is 5..9.
      start = CfgAtol(number);  // a later operator starts again from here
      op = c;
      number.clear();
    } else {
      // Letters and other characters stay in the number; CfgAtol later reads only its leading
      // digits.
      number += c;
    }
  }
  if (refused) {
    WriteRunLogAlwaysF("Line range refused, more than %d lines: %.*s", kMaxLinesPerRange,
                       static_cast<int>(text.size() > 60 ? 60 : text.size()), text.data());
    return std::nullopt;
  }
  std::vector<int> lines;
  lines.reserve(static_cast<size_t>(total));
  for (const Item& item : items) {
    for (int64_t n = item.from; n <= item.to; n += item.step) lines.push_back(static_cast<int>(n));
  }
  return lines;
}

bool LineOverlapCheck::Add(const std::vector<int>& lines, int* duplicate) {
  for (int n : lines) {
    if (!seen_.insert(n).second) {
      if (duplicate) *duplicate = n;
      return false;
    }
  }
  return true;
}

}  // namespace hv
