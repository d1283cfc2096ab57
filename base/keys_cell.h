// The keys cell of a line: record column 3 of the status model. Lines that
// take their keys from the screen (virtual lines, PcGetKeys on any line) read
// and consume it; the operator types into it (the grid, "hvtel --keys"); the
// keys the line collects are shown in it. Every access is one step under the
// record's lock, so a key typed while a line takes keys out is never lost.
// Without status records: empty text, length 0, nothing written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hv {

class TagMonitor;
class WakeEvent;

std::string GetKeysCell(int line);
int KeysCellLength(int line);
void SetKeysCell(int line, std::string_view text);
void ClearKeysCell(int line);
// Appends typed keys to the cell (what the operator's typing does). False
// without status records or for a line outside them.
bool TypeKeys(int line, std::string_view keys);
// Removes the first n bytes of the cell if it still begins with `taken`
// (keys a line has just read out of it); false when the cell changed so
// that it no longer does.
bool TakeKeysCell(int line, std::string_view taken);

// While it exists, every change of the line's keys cell notifies `event`
// (the line's own thread, waiting for keys). Nothing for a line < 0 or
// without status records. Watches nest: the previous watcher comes back.
class KeysCellWatch {
 public:
  KeysCellWatch(int line, WakeEvent& event);
  ~KeysCellWatch();
  KeysCellWatch(const KeysCellWatch&) = delete;
  KeysCellWatch& operator=(const KeysCellWatch&) = delete;

 private:
  TagMonitor* monitor_ = nullptr;
  int line_ = -1;
  WakeEvent* previous_ = nullptr;
};

}  // namespace hv
