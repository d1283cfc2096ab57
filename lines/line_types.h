// Line types and call states shared by the call objects, the interpreter, the
// line manager and the status display.
#pragma once

#include <cstdint>

#include "script/script_line.h"  // CallState

namespace hv {

// Line types (TagHvCall::lineType).
enum LineTypeCode : uint8_t {
  kLineVirtual = 0,      // "VIR "  sound-card line
  kLineAnalogTrunk = 1,  // "A_EX"
  kLineStation = 2,      // "A_IN"
  kLineRecording = 3,    // "REC "
  kLineDigital = 4,      // "DIG "  digital trunk time slot
  kLineH323 = 5,         // "H323"
  kLineSip = 6,          // "SIP "
  kLineVoip = 7,         // "VOIP"
  kLineFax = 8,          // "FAX "
};

// The four-character name of a line type ("OTH " for any other value).
const char* LineTypeName(int type);

}  // namespace hv
