// The per-tick line check of the status display: for every line, its blocked
// value, connection and talk time become status texts and colours; the result
// is the number of lines that count towards the tray alarm (failed, ended, or
// running but blocked).
#pragma once

namespace hv {

class TagMonitor;
class TagTelDrive;

// Ends early (with the count so far) when the host's busy flag is set.
int CheckLines(TagMonitor& monitor, const TagTelDrive& drive, bool talkTime);

}  // namespace hv
