// Cards and line entries: a card (TagHvCard) is a source of lines - the
// telephony boards, the SIP layer's place, the virtual lines. The line manager
// asks each card for its lines and keeps one entry (TagTelLine) per line with
// its call object and the script that serves it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "lines/line_thread.h"

namespace hv {

class TagHvCall;
class TagHvCard;
class TagTelBasic;

// One line of the system.
class TagTelLine {
 public:
  static constexpr size_t kNameSize = 84;

  TagTelLine(int lineNo, std::string name, TagHvCard* card, std::unique_ptr<TagHvCall> call);
  ~TagTelLine();
  TagTelLine(const TagTelLine&) = delete;
  TagTelLine& operator=(const TagTelLine&) = delete;

  const int lineNo;
  const std::string lineName;  // display name from the card (at most 83 bytes)
  TagHvCard* const card;       // the owning card (not owned)
  TagHvCall* Call() const { return call_.get(); }

  // The script serving the line, or null. The returned reference keeps the
  // script alive while the caller uses it (counters, grid, messages, tools);
  // the line manager replaces and drops its own reference only once the
  // line's run thread has let go of the script.
  std::shared_ptr<TagTelBasic> Script() const;
  bool HasScript() const { return hasScript_.load(std::memory_order_acquire); }
  // Script file given by the configuration (empty until loaded).
  std::string ScriptFile() const;
  // 1 after construction and once a load has finished; 0 while a load is prepared.
  uint8_t Loaded() const { return loaded_.load(); }
  // The line's run has ended by itself (not closed, not restarted).
  bool RunEnded() const { return runEnded_.load(); }
  // Keys-display mode of the line's current script instance (SetDispKeys):
  // 0 hidden, 2 masked, other values shown. 1 for every new instance.
  std::atomic<int> keysMode{1};

 private:
  friend class TagTelDrive;
  friend class TagHvCard;

  // Replaces the script (under mu_); returns the previous one.
  std::shared_ptr<TagTelBasic> SwapScript(std::shared_ptr<TagTelBasic> s);

  std::unique_ptr<TagHvCall> call_;  // freed by the card's FreeLine

  mutable std::mutex mu_;  // guards script_, scriptFile_
  std::shared_ptr<TagTelBasic> script_;
  std::string scriptFile_;
  std::atomic<bool> hasScript_{false};
  std::atomic<uint8_t> loaded_{1};

  // Owned by the line manager's threads (under the manager's rules).
  uint64_t loadGen_ = 0;               // load that last named the line
  std::atomic<bool> closing_{false};   // the line is being closed: run nothing new
  std::atomic<bool> runEnded_{false};  // the run thread ended without a restart
  LineThread loadThread_;
  LineThread runThread_;
  bool leftRunning_ = false;  // a run thread the close could not wait for
};

// A source of lines.
class TagHvCard {
 public:
  virtual ~TagHvCard() = default;
  // Number of lines the card offers.
  int telCount = 0;
  // Display name of line `index` of the card; 0, or -1 when there is none.
  virtual int GetLineName(int index, std::string& out) = 0;
  // The line entry and its call object for line `index`, known system-wide as
  // lineNo; null when index is out of range.
  virtual std::unique_ptr<TagTelLine> MakeLine(int index, int lineNo) = 0;
  // Destroys the line's call object, then the entry.
  void FreeLine(std::unique_ptr<TagTelLine> line);
};

// The place of the outside SIP card layer, which this system does not
// contain: no lines.
class TagSipNoneDrive final : public TagHvCard {
 public:
  TagSipNoneDrive() { telCount = 0; }
  int GetLineName(int, std::string&) override { return -1; }
  std::unique_ptr<TagTelLine> MakeLine(int, int) override { return nullptr; }
};

// The telephony boards' place while the board driver is not part of the
// build: a card with no lines.
class TagNoBoardDrive final : public TagHvCard {
 public:
  TagNoBoardDrive() { telCount = 0; }
  int GetLineName(int, std::string&) override { return -1; }
  std::unique_ptr<TagTelLine> MakeLine(int, int) override { return nullptr; }
};

// Card kinds reported by TagTelDrive::GetCall.
enum CardKind : int {
  kCardSip = 0,
  kCardBoards = 1,
  kCardVirtual = 2,
  kCardNone = 255,
};

}  // namespace hv
