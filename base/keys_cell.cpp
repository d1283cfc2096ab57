/*
 * Reads and edits the keys column of the records returned by TheLineStatus(). Each change is one
 * EditCellText step, so an append typed by the operator and a removal by the line cannot overwrite
 * each other. KeysCellWatch registers a wake event for one line and puts back the previous event
 * when it is destroyed.
 */
#include "base/keys_cell.h"

#include "base/status.h"

namespace hv {

std::string GetKeysCell(int line) {
  TagMonitor* m = TheLineStatus();
  return m ? m->CellText(line, kColKeys) : std::string();
}

int KeysCellLength(int line) {
  // The cell's text up to its first zero byte, as a text box shows it.
  const std::string text = GetKeysCell(line);
  const size_t zero = text.find('\0');
  // A cell holding "12\0 3" has a length of 2.
  return int(zero == std::string::npos ? text.size() : zero);
}

void SetKeysCell(int line, std::string_view text) {
  if (TagMonitor* m = TheLineStatus()) m->SetLineText(line, kColKeys, text);
}

void ClearKeysCell(int line) {
  if (TagMonitor* m = TheLineStatus()) {
    m->EditCellText(line, kColKeys, [](std::string& t) {
      // An already empty cell is left alone and reported as unchanged, as TakeKeysCell's lambda
      // does when it removes nothing.
      if (t.empty()) return false;
      t.clear();
      return true;
    });
  }
}

bool TypeKeys(int line, std::string_view keys) {
  TagMonitor* m = TheLineStatus();
  if (!m || line < 0 || line >= m->Lines()) return false;
  m->EditCellText(line, kColKeys, [keys](std::string& t) {
    t.append(keys);
    return true;
  });
  return true;
}

bool TakeKeysCell(int line, std::string_view taken) {
  TagMonitor* m = TheLineStatus();
  if (!m) return false;
  return m->EditCellText(line, kColKeys, [taken](std::string& t) {
    // When keys were typed after the read, cell "12345" with taken "123" becomes "45". A cell that
    // no longer begins with "123" is left untouched.
    if (std::string_view(t).substr(0, taken.size()) != taken) return false;
    t.erase(0, taken.size());
    return true;
  });
}

}  // namespace hv

namespace hv {

KeysCellWatch::KeysCellWatch(int line, WakeEvent& event) {
  if (line < 0) return;
  monitor_ = TheLineStatus();
  // monitor_ stays null here, so the destructor restores nothing.
  if (!monitor_ || line >= monitor_->Lines()) {
    monitor_ = nullptr;
    return;
  }
  line_ = line;
  // WatchKeys returns the event installed before, which the destructor puts back; this is what
  // lets watches nest.
  previous_ = monitor_->WatchKeys(line, &event);
}

KeysCellWatch::~KeysCellWatch() {
  // Records removed meanwhile (a test swapping them) are not touched.
  if (monitor_ && TheLineStatus() == monitor_) monitor_->WatchKeys(line_, previous_);
}

}  // namespace hv
