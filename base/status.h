// Line status records: what the operator and remote monitor clients see of
// every line (name, script, state, keys, running statement, three script
// columns) and the colours of each row. Any thread may write; the grid refresh
// and the monitor server read. Texts are GBK bytes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/status_palette.h"

namespace hv {
class WakeEvent;
}

namespace hv {

// Columns of a line record.
enum StatusColumn : int {
  kColLine = 0,     // "%d : %s" line number and name
  kColScript = 1,   // script file
  kColStatus = 2,   // state text
  kColKeys = 3,     // collected keys
  kColRunInfo = 4,  // statement being run
  kColUser1 = 5,    // DispInfo columns 5..7
  kStatusColumns = 8,
};

// Line states.
enum LineState : int {
  kLineFailed = 0,
  kLineUnset = 1,
  kLineLoading = 2,
  kLineRunning = 3,  // also blocked and connected
  kLineEnded = 4,
};

// Receiver of cell changes (the monitor server). Called after the record's
// lock is released, on the writer's thread.
class CellChangeHook {
 public:
  virtual ~CellChangeHook() = default;
  virtual void CellChanged(int line, int column, int font, int background) = 0;
};

// A line's state and colour indexes, read together under the record's lock.
struct LineInfo {
  int state = kLineLoading;
  int blocked = 0;
  bool connected = false;
  uint8_t line_font = 0;
  uint8_t line_background = 15;
  uint8_t user_font = 0;
  uint8_t user_background = 15;
};

// One line's record. Only TagMonitor touches its fields.
struct alignas(64) TagLineRec {
  // Statement text handed over by SetRunInfo (zero-terminated): stored
  // without lock or copy, turned into column 4 text when a reader syncs the
  // record.
  std::atomic<const char*> run_info{nullptr};

  mutable std::mutex mu;  // guards everything below
  std::array<std::string, kStatusColumns> text;
  std::array<bool, kStatusColumns> changed{};
  const char* run_seen = nullptr;     // run_info value last turned into text
  WakeEvent* keys_watcher = nullptr;  // notified when the keys cell changes
  int state = kLineLoading;
  bool connected = false;
  int blocked = 0;
  uint8_t user_font = 0;
  uint8_t user_background = 15;
  uint8_t line_font = 0;
  uint8_t line_background = 15;
};

// Keys-display mode of a line's current script instance; nullopt when the
// line has no script instance.
using KeysModeLookup = std::function<std::optional<int>(int line)>;

class TagMonitor {
 public:
  explicit TagMonitor(int lines);  // at least 1 line
  TagMonitor(const TagMonitor&) = delete;
  TagMonitor& operator=(const TagMonitor&) = delete;

  int Lines() const { return lines_; }

  // Settings (set by the host from the run configuration).
  void SetLanguage(int english) { english_.store(english != 0, std::memory_order_relaxed); }
  bool English() const { return english_.load(std::memory_order_relaxed); }
  // IS_DISP_SENTE: 0 nothing, 1 whole statement, 2 text after the first "//".
  void SetDispSente(int mode) { disp_sente_.store(mode, std::memory_order_relaxed); }
  int DispSente() const { return disp_sente_.load(std::memory_order_relaxed); }
  // IS_DISP_TALKTIME: English "Conn" keeps the talk time when set.
  void SetDispTalkTime(int flag) { talk_time_.store(flag, std::memory_order_relaxed); }

  // Change hook; nullptr removes it. When this returns, no call to the
  // previous receiver is in progress (do not call it while holding a lock the
  // receiver takes).
  void SetChangeHook(CellChangeHook* hook);
  // Where SetLineKeys finds the keys-display mode (set by the line manager;
  // an empty function while no line manager exists).
  void SetKeysModeLookup(KeysModeLookup lookup);

  // ---- Writers: any thread; line < 0 gives -1, other bad lines/columns are
  // ignored and give 0.
  // Column 2, with the state rule and the English translation.
  int SetLineStatus(int line, std::string_view text);
  // Column 1.
  int SetLineScript(int line, std::string_view text) { return SetLineText(line, kColScript, text); }
  // Any column 0..7.
  int SetLineText(int line, int column, std::string_view text);
  // Column 4 by IS_DISP_SENTE. Stores only the pointer (no lock, no copy, no
  // allocation); the text is produced when the record is read. The text must
  // stay alive and unchanged until ForgetRunInfo(line) or the next
  // SetRunInfo of the line. nullptr empties the column. The statement is a
  // zero-terminated text (the interpreter hands over its operation's text).
  int SetRunInfo(int line, const char* statement) {
    if (line < 0) return -1;
    if (std::atomic<const char*>* slot = RunInfoSlot(line)) slot->store(statement, std::memory_order_release);
    return 0;
  }
  // Where SetRunInfo of the line stores, for a writer that stores there
  // itself on every statement; null when nothing is to be stored (a bad line,
  // or statements not shown).
  std::atomic<const char*>* RunInfoSlot(int line) {
    if (line < 0 || line >= lines_ || disp_sente_.load(std::memory_order_relaxed) == 0) return nullptr;
    return &recs_[line].run_info;
  }
  int SetRunInfo(int line, const std::string* statement) {
    return SetRunInfo(line, statement ? statement->c_str() : nullptr);
  }
  // Called before the statement texts handed to SetRunInfo are destroyed (the
  // script instance is deleted), after the line's last SetRunInfo with them.
  // Column 4 keeps the last text shown.
  void ForgetRunInfo(int line);
  // Column 3 by the keys-display mode of the line's script instance.
  int SetLineKeys(int line, std::string_view keys);
  // Column 3 by an explicit mode: 0 no write, 2 one '*' per key (at most 20),
  // other values the keys themselves.
  int SetLineKeysMode(int line, std::string_view keys, int mode);
  // Reads and rewrites one cell in a single step under the record's lock
  // (the keys cell, which the operator types into while a line takes keys
  // out of it). edit returns false to leave the cell unchanged; otherwise the
  // new text is stored, marked changed and passed on. Returns whether it was
  // rewritten.
  bool EditCellText(int line, int column, const std::function<bool(std::string& text)>& edit);
  // The thread waiting for keys on a line: while set, every change of the
  // line's keys cell notifies `watcher` (null: none). Returns the watcher it
  // replaces, for the caller to put back.
  WakeEvent* WatchKeys(int line, WakeEvent* watcher);
  // User colours of columns 5..7; each index is taken only if in 0..15. No
  // changed flag, no hook.
  int SetUserColor(int line, int8_t font, int8_t background);

  // ---- Record access for the grid refresh and the monitor server.
  LineInfo GetLineInfo(int line) const;
  void SetBlocked(int line, int value);
  void SetConnected(int line, bool connected);
  // Marks columns 0..4 changed and passes them on with recomputed colours, as
  // writing them again with their own texts would.
  void RepaintLineColumns(int line);
  // Text of a cell, and its changed flag, which is cleared. False for a cell
  // that does not exist.
  bool TakeCell(int line, int column, std::string* text);
  // The grid's copy: in one step under the record's lock, for each column
  // whose bit is set in `columns` and whose changed flag is set, clears the
  // flag and copies the text into out[column]. Returns the bits of the
  // columns copied (0 for a line that does not exist).
  uint8_t TakeChangedCells(int line, uint8_t columns, std::array<std::string, kStatusColumns>& out);
  std::string CellText(int line, int column);
  bool CellChangedFlag(int line, int column);
  // Appends the cell text up to its first zero byte and at most max_bytes
  // (no sync of column 4: call SyncRunInfo first).
  void AppendCellText(int line, int column, std::string& out, size_t max_bytes) const;
  // Turns a pending SetRunInfo statement into column 4 text (marks it
  // changed, passes it to the hook). Readers of column 4 call this.
  void SyncRunInfo(int line);
  void SyncAllRunInfo();
  // RGB of columns 0..4 and 5..7 (font 0 on background 15 outside the range).
  CellColors GetLineColors(int line) const;
  CellColors GetUserColors(int line) const;

 private:
  struct Note {
    int column;
    int font;
    int background;
  };
  struct Notes {
    std::array<Note, kStatusColumns> n;
    int count = 0;
    void Add(int c, int f, int b) { n[count++] = Note{c, f, b}; }
  };
  bool Valid(int line) const { return line >= 0 && line < lines_; }
  // Under the record lock:
  void RecomputeLineColors(TagLineRec& r) const;
  void StoreText(TagLineRec& r, int column, std::string_view text, Notes& notes) const;
  bool SyncRunInfoLocked(TagLineRec& r, Notes& notes) const;
  // After the lock is released:
  void Notify(int line, const Notes& notes);

  const int lines_;
  std::unique_ptr<TagLineRec[]> recs_;
  std::atomic<bool> english_{false};
  std::atomic<int> disp_sente_{1};
  std::atomic<int> talk_time_{0};
  std::shared_mutex hook_mu_;  // guards hook_ and keys_mode_
  CellChangeHook* hook_ = nullptr;
  KeysModeLookup keys_mode_;
};

// Texts of the status column (GBK), in the language asked for.
const std::string& StatusHeading(int column, bool english);  // columns 0..4
// The process-wide status records; null while none exist. The host installs
// them after creating them and removes them before destroying them.
namespace detail {
extern std::atomic<TagMonitor*> g_line_status;
}
inline TagMonitor* TheLineStatus() { return detail::g_line_status.load(std::memory_order_acquire); }
void InstallLineStatus(TagMonitor* monitor);

// What the script built-ins do on the script's own line.
// DispInfo(column, value): column + 5 of the record for column -5..2.
int DispInfoText(TagMonitor* monitor, int line, int column, std::string_view text);
// SetDispColor(font, background): low 8 bits of each, as signed palette indexes.
int SetDispColorIndexes(TagMonitor* monitor, int line, int font, int background);

}  // namespace hv
