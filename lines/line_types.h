// Line types and call states shared by the call objects, the interpreter, the
// line manager and the status display.
#pragma once

#include <cstdint>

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

// Call states (TagHvCall::state).
enum CallState : int {
  kCallNone = -1,         // no call yet (construction, start of each script run)
  kCallIdle = 0,          // idle, or an outbound call in progress
  kCallConnected = 1,     // talking
  kCallDisconnected = 2,  // the far end hung up, or Hangup
  kCallBusy = 4,          // outbound call failed: busy, no dial tone, dial error
  kCallFailed = 5,        // outbound call failed otherwise
  kCallRinging = 6,
  kCallDialFailed = 11,      // failed outbound call while dialFailedTo is 1
  kCallDisconnHandled = 12,  // the script's OnDisconn() handler has been entered
};

}  // namespace hv
