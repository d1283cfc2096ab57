// The scripts of the other lines, as the shared services (message queues,
// shared memory, inter-line calls) reach them. The host installs the line
// manager's view at start-up; tests install lines of their own. Without one,
// a script sees its own line only (as "hvtel run" runs it).
//
// Threads: any line thread asks; the installer keeps the object alive while
// it is installed. A script comes back as a reference that keeps it alive
// while the caller uses it: a reload may replace the line's script meanwhile.
#pragma once

#include <memory>
#include <mutex>

#include "script/line_instance.h"
#include "script/telbasic.h"

namespace hv {

class LineScripts {
 public:
  virtual ~LineScripts() = default;
  // The number of lines (line numbers are 0..LinesCount()-1).
  virtual int LinesCount() const = 0;
  // The script of a line; null when the line has none or does not exist.
  virtual std::shared_ptr<TagTelBasic> ScriptOf(int lineNo) const = 0;
};

// Installs the lines (null: none).
void InstallLineScripts(const LineScripts* lines);
const LineScripts* TheLineScripts();

// The number of lines a script sees: the installed lines', or with none
// installed the own line's number + 1.
int LinesCountFor(const TagTelBasic& line);

// The script of line n for the line instance `self`: self itself (not owned:
// it runs the caller) for its own number, else the installed lines' script.
// Null when there is none.
std::shared_ptr<TagTelBasic> LineScriptOf(TagTelBasic& self, int n);

// The lock under which a family state that other lines reach is created and
// looked up: a line's state may be asked for first by another line's thread.
std::mutex& SharedFamilyLock(const TagTelBasic& instance);

// A line's state of a family that other lines use too (queues, shared memory),
// created on first use by whichever thread comes first.
template <class T>
T& SharedFamily(TagTelBasic& instance, LineFamily f) {
  std::lock_guard lock(SharedFamilyLock(instance));
  return instance.Family<T>(f);
}
// The same without creating it: null when the line never used the family.
template <class T>
T* FindSharedFamily(TagTelBasic& instance, LineFamily f) {
  std::lock_guard lock(SharedFamilyLock(instance));
  return static_cast<T*>(instance.FindFamily(f));
}

}  // namespace hv
