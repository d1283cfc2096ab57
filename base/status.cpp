/*
 * Keeps one locked record per line with cell texts, changed flags and colour indexes. Writers on
 * any thread fill the records; the grid and monitor server drain them. Each call collects its cell
 * changes as notes under the record lock and hands them to the hook only after releasing it.
 * Column 4 is filled lazily: SetRunInfo stores only a pointer, which readers sync into text first.
 */
#include "base/status.h"

#include <algorithm>
#include <cstring>

#include "base/status_texts.h"
#include "base/wake_event.h"

namespace hv {
namespace detail {
std::atomic<TagMonitor*> g_line_status{nullptr};
}
using detail::g_line_status;

namespace {

// The part of a statement text column 4 shows in the given mode.
std::string_view RunInfoText(std::string_view statement, int mode) {
  // Mode 2 keeps what follows the first "//", so "x = 1 // dial" shows " dial" and a statement
  // without "//" shows nothing; any other mode shows the whole statement.
  if (mode != 2) return statement;
  size_t at = statement.find("//");
  if (at == std::string_view::npos) return {};
  return statement.substr(at + 2);
}

bool ValidColumn(int column) { return column >= 0 && column < kStatusColumns; }

}  // namespace

// recs_ is sized from lines_, which is declared first and raised to at least 1, so a count of 0
// still gives one record.
TagMonitor::TagMonitor(int lines) : lines_(std::max(lines, 1)), recs_(std::make_unique<TagLineRec[]>(size_t(lines_))) {}

void TagMonitor::SetChangeHook(CellChangeHook* hook) {
  std::unique_lock lock(hook_mu_);
  hook_ = hook;
}

void TagMonitor::SetKeysModeLookup(KeysModeLookup lookup) {
  std::unique_lock lock(hook_mu_);
  keys_mode_ = std::move(lookup);
}

// Only a running line derives its colours: blocked exactly 1 gives font 14 on 4, else connected
// gives 1 on 14, else 0 on 15; other states keep their rule's colours.
void TagMonitor::RecomputeLineColors(TagLineRec& r) const {
  if (r.state != kLineRunning) return;
  if (r.blocked == 1) {
    r.line_font = 14;
    r.line_background = 4;
  } else if (r.connected) {
    r.line_font = 1;
    r.line_background = 14;
  } else {
    r.line_font = 0;
    r.line_background = 15;
  }
}

void TagMonitor::StoreText(TagLineRec& r, int column, std::string_view text, Notes& notes) const {
  // A direct write to column 4 takes the pending pointer as seen, so no later sync replaces this
  // text until SetRunInfo hands over a new pointer.
  if (column == kColRunInfo) r.run_seen = r.run_info.load(std::memory_order_acquire);
  r.text[size_t(column)].assign(text);
  r.changed[size_t(column)] = true;
  if (column == kColKeys && r.keys_watcher) r.keys_watcher->Notify();
  if (column < kColUser1) {
    RecomputeLineColors(r);
    notes.Add(column, r.line_font, r.line_background);
  } else {
    notes.Add(column, r.user_font, r.user_background);
  }
}

bool TagMonitor::SyncRunInfoLocked(TagLineRec& r, Notes& notes) const {
  const char* p = r.run_info.load(std::memory_order_acquire);
  // Compared by pointer only, so text rewritten in place behind the same pointer is not picked up.
  if (p == r.run_seen) return false;
  r.run_seen = p;
  if (p)
    r.text[kColRunInfo].assign(RunInfoText(std::string_view(p), DispSente()));
  else
    r.text[kColRunInfo].clear();
  r.changed[kColRunInfo] = true;
  RecomputeLineColors(r);
  notes.Add(kColRunInfo, r.line_font, r.line_background);
  return true;
}

void TagMonitor::Notify(int line, const Notes& notes) {
  if (notes.count == 0) return;
  // Holding the shared lock across the calls makes SetChangeHook's exclusive lock wait for calls
  // to the old receiver to finish.
  std::shared_lock lock(hook_mu_);
  if (!hook_) return;
  for (int i = 0; i < notes.count; ++i)
    hook_->CellChanged(line, notes.n[size_t(i)].column, notes.n[size_t(i)].font, notes.n[size_t(i)].background);
}

int TagMonitor::SetLineStatus(int line, std::string_view text) {
  if (line < 0) return -1;
  if (!Valid(line)) return 0;
  std::string translated;
  std::string_view shown = text;
  // Translation happens before locking; the rule is looked up on the caller's text, in either
  // language.
  if (English()) {
    translated = EnglishStatusText(text, talk_time_.load(std::memory_order_relaxed) != 0);
    shown = translated;
  }
  const StateRule* rule = FindStateRule(text);
  Notes notes;
  {
    TagLineRec& r = recs_[line];
    std::lock_guard lock(r.mu);
    StoreText(r, kColStatus, shown, notes);
    if (rule) {
      r.state = rule->state;
      r.line_font = rule->font;
      r.line_background = rule->background;
      // A state text repaints the row: StoreText's single note is dropped and columns 0..4 are all
      // marked changed and passed on with the rule's colours.
      notes.count = 0;
      for (int c = 0; c < kColUser1; ++c) {
        r.changed[size_t(c)] = true;
        notes.Add(c, r.line_font, r.line_background);
      }
    }
  }
  Notify(line, notes);
  return 0;
}

int TagMonitor::SetLineText(int line, int column, std::string_view text) {
  if (line < 0) return -1;
  if (!Valid(line) || !ValidColumn(column)) return 0;
  Notes notes;
  {
    TagLineRec& r = recs_[line];
    std::lock_guard lock(r.mu);
    StoreText(r, column, text, notes);
  }
  Notify(line, notes);
  return 0;
}

bool TagMonitor::EditCellText(int line, int column, const std::function<bool(std::string& text)>& edit) {
  if (!Valid(line) || !ValidColumn(column)) return false;
  Notes notes;
  bool rewritten = false;
  {
    TagLineRec& r = recs_[line];
    // edit runs under the record's non-recursive std::mutex, so it must not call back into this
    // monitor for the same line.
    std::lock_guard lock(r.mu);
    if (column == kColRunInfo) SyncRunInfoLocked(r, notes);
    std::string text = r.text[size_t(column)];
    if (edit(text)) {
      // The sync's note is dropped because StoreText adds one for the same column with the edited
      // text.
      if (column == kColRunInfo) notes.count = 0;
      StoreText(r, column, text, notes);
      rewritten = true;
    }
  }
  Notify(line, notes);
  return rewritten;
}

void TagMonitor::ForgetRunInfo(int line) {
  if (!Valid(line)) return;
  Notes notes;
  {
    TagLineRec& r = recs_[line];
    std::lock_guard lock(r.mu);
    // Syncing first turns the last statement into text; nulling both pointers then makes later
    // syncs see no change, so column 4 keeps that text.
    SyncRunInfoLocked(r, notes);
    r.run_info.store(nullptr, std::memory_order_relaxed);
    r.run_seen = nullptr;
  }
  Notify(line, notes);
}

int TagMonitor::SetLineKeys(int line, std::string_view keys) {
  if (line < 0) return -1;
  if (!Valid(line)) return 0;
  std::optional<int> mode;
  {
    // The shared lock is released before the write, whose Notify takes hook_mu_ again.
    std::shared_lock lock(hook_mu_);
    if (!keys_mode_) return 0;
    mode = keys_mode_(line);
  }
  if (!mode) return 0;
  return SetLineKeysMode(line, keys, *mode);
}

int TagMonitor::SetLineKeysMode(int line, std::string_view keys, int mode) {
  if (line < 0) return -1;
  if (mode == 0) return 0;
  if (mode == 2) {
    // One '*' per byte, at most 20: "123#" shows "****", 25 keys show 20 stars.
    static const std::string kStars(20, '*');
    return SetLineText(line, kColKeys, std::string_view(kStars).substr(0, std::min<size_t>(keys.size(), 20)));
  }
  return SetLineText(line, kColKeys, keys);
}

WakeEvent* TagMonitor::WatchKeys(int line, WakeEvent* watcher) {
  if (!Valid(line)) return nullptr;
  TagLineRec& r = recs_[line];
  std::lock_guard lock(r.mu);
  // The returned watcher lets a nested wait put the outer one back.
  WakeEvent* previous = r.keys_watcher;
  r.keys_watcher = watcher;
  return previous;
}

int TagMonitor::SetUserColor(int line, int8_t font, int8_t background) {
  if (line < 0) return -1;
  if (!Valid(line)) return 0;
  TagLineRec& r = recs_[line];
  std::lock_guard lock(r.mu);
  // Indexes outside 0..15 leave that colour as it was; with no flag or note, new colours show at
  // the next write of columns 5..7.
  if (font >= 0 && font <= 15) r.user_font = uint8_t(font);
  if (background >= 0 && background <= 15) r.user_background = uint8_t(background);
  return 0;
}

LineInfo TagMonitor::GetLineInfo(int line) const {
  LineInfo info;
  if (!Valid(line)) return info;
  const TagLineRec& r = recs_[line];
  std::lock_guard lock(r.mu);
  info.state = r.state;
  info.blocked = r.blocked;
  info.connected = r.connected;
  info.line_font = r.line_font;
  info.line_background = r.line_background;
  info.user_font = r.user_font;
  info.user_background = r.user_background;
  return info;
}

void TagMonitor::SetBlocked(int line, int value) {
  if (!Valid(line)) return;
  std::lock_guard lock(recs_[line].mu);
  // Colours follow only at the next write of columns 0..4 or RepaintLineColumns.
  recs_[line].blocked = value;
}

void TagMonitor::SetConnected(int line, bool connected) {
  if (!Valid(line)) return;
  std::lock_guard lock(recs_[line].mu);
  recs_[line].connected = connected;
}

void TagMonitor::RepaintLineColumns(int line) {
  if (!Valid(line)) return;
  Notes notes;
  {
    TagLineRec& r = recs_[line];
    std::lock_guard lock(r.mu);
    SyncRunInfoLocked(r, notes);
    RecomputeLineColors(r);
    // The sync's note is dropped because column 4 is passed on again below with recomputed
    // colours.
    notes.count = 0;
    for (int c = 0; c < kColUser1; ++c) {
      r.changed[size_t(c)] = true;
      notes.Add(c, r.line_font, r.line_background);
    }
  }
  Notify(line, notes);
}

bool TagMonitor::TakeCell(int line, int column, std::string* text) {
  if (!Valid(line) || !ValidColumn(column)) return false;
  Notes notes;
  bool changed;
  {
    TagLineRec& r = recs_[line];
    std::lock_guard lock(r.mu);
    // Syncing first makes the returned text and flag include a pending statement.
    if (column == kColRunInfo) SyncRunInfoLocked(r, notes);
    if (text) *text = r.text[size_t(column)];
    changed = r.changed[size_t(column)];
    r.changed[size_t(column)] = false;
  }
  Notify(line, notes);
  return changed;
}

uint8_t TagMonitor::TakeChangedCells(int line, uint8_t columns, std::array<std::string, kStatusColumns>& out) {
  if (!Valid(line)) return 0;
  Notes notes;
  uint8_t taken = 0;
  {
    TagLineRec& r = recs_[line];
    std::lock_guard lock(r.mu);
    // Example: columns 0x14 (2 and 4) with only column 4 changed returns 0x10 and fills out[4]
    // alone.
    if (columns & (1u << kColRunInfo)) SyncRunInfoLocked(r, notes);
    for (int c = 0; c < kStatusColumns; ++c) {
      if (!(columns & (1u << c)) || !r.changed[size_t(c)]) continue;
      r.changed[size_t(c)] = false;
      out[size_t(c)] = r.text[size_t(c)];
      taken = uint8_t(taken | (1u << c));
    }
  }
  Notify(line, notes);
  return taken;
}

std::string TagMonitor::CellText(int line, int column) {
  if (!Valid(line) || !ValidColumn(column)) return {};
  if (column == kColRunInfo) SyncRunInfo(line);
  TagLineRec& r = recs_[line];
  std::lock_guard lock(r.mu);
  return r.text[size_t(column)];
}

bool TagMonitor::CellChangedFlag(int line, int column) {
  if (!Valid(line) || !ValidColumn(column)) return false;
  if (column == kColRunInfo) SyncRunInfo(line);
  TagLineRec& r = recs_[line];
  std::lock_guard lock(r.mu);
  return r.changed[size_t(column)];
}

void TagMonitor::AppendCellText(int line, int column, std::string& out, size_t max_bytes) const {
  if (!Valid(line) || !ValidColumn(column)) return;
  const TagLineRec& r = recs_[line];
  std::lock_guard lock(r.mu);
  const std::string& t = r.text[size_t(column)];
  // Text "ab", a zero byte, "cd" with max_bytes 10 appends "ab".
  size_t n = std::min(t.size(), max_bytes);
  const void* zero = std::memchr(t.data(), 0, n);
  if (zero) n = size_t(static_cast<const char*>(zero) - t.data());
  out.append(t.data(), n);
}

void TagMonitor::SyncRunInfo(int line) {
  if (!Valid(line)) return;
  Notes notes;
  {
    TagLineRec& r = recs_[line];
    std::lock_guard lock(r.mu);
    SyncRunInfoLocked(r, notes);
  }
  Notify(line, notes);
}

void TagMonitor::SyncAllRunInfo() {
  for (int line = 0; line < lines_; ++line) SyncRunInfo(line);
}

CellColors TagMonitor::GetLineColors(int line) const {
  if (!Valid(line)) return {};
  const TagLineRec& r = recs_[line];
  std::lock_guard lock(r.mu);
  return {PaletteRgb(r.line_font), PaletteRgb(r.line_background)};
}

CellColors TagMonitor::GetUserColors(int line) const {
  if (!Valid(line)) return {};
  const TagLineRec& r = recs_[line];
  std::lock_guard lock(r.mu);
  return {PaletteRgb(r.user_font), PaletteRgb(r.user_background)};
}

// The release store pairs with the acquire load in TheLineStatus, so a reader seeing the pointer
// sees a built monitor.
void InstallLineStatus(TagMonitor* monitor) { g_line_status.store(monitor, std::memory_order_release); }

int DispInfoText(TagMonitor* monitor, int line, int column, std::string_view text) {
  // Script columns -5..2 map to record columns 0..7: 0 gives 5, -5 gives the line column 0.
  if (monitor && column >= -5 && column <= 2) monitor->SetLineText(line, column + kColUser1, text);
  return 0;
}

int SetDispColorIndexes(TagMonitor* monitor, int line, int font, int background) {
  // The cast keeps the low 8 bits: 260 becomes 4 and is taken, 255 becomes -1 and is ignored.
  if (monitor) monitor->SetUserColor(line, static_cast<int8_t>(font), static_cast<int8_t>(background));
  return 0;
}

}  // namespace hv
