// The line manager's lines as the shared services (message queues, shared
// memory, inter-line calls) reach them: the host installs this at start-up.
#pragma once

#include <memory>

#include "lines/teldrive.h"
#include "services/line_scripts.h"

namespace hv {

// Reads the process-wide line manager at each question: no lines while none
// is installed.
class DriveLineScripts final : public LineScripts {
 public:
  int LinesCount() const override {
    TagTelDrive* d = TheTelDrive();
    return d ? d->LinesCount() : 0;
  }
  std::shared_ptr<TagTelBasic> ScriptOf(int lineNo) const override {
    TagTelDrive* d = TheTelDrive();
    return d ? d->ScriptOf(lineNo) : nullptr;
  }
};

// The one instance the host installs.
inline const DriveLineScripts& TheDriveLineScripts() {
  static const DriveLineScripts lines;
  return lines;
}

}  // namespace hv
