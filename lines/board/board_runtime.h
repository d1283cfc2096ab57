// The board runtime: the narrow, vendor-neutral interface through which the
// board driver, trunk lines, station lines and board fax drive the telephony
// boards. Devices are opened by their board names ("dxxxB1C2", "dtiB1T3",
// "msiB1C1", "dcbB1D1", ":P_isdn:N_dtiB1T1:V_dxxxB1C1" for a call-control
// line device) and addressed by integer handles; every call returns -1 on
// failure (the device's error text and code then say why); events are
// queued per device and polled by the thread that owns the device, with a
// wait of 0 or a few milliseconds. Asynchronous operations (play, record,
// digit collection, dial, ringing, call control, fax) end with an event.
//
// Each call is known by the name a trace records it under (given below each
// method); a back-end records every call in its trace when tracing is on, so
// that call sequences can be compared with the board operations' tables.
// The simulated boards (sim_boards.h) are one back-end; a back-end for real
// hardware goes behind the same interface without touching its callers.
//
// Threads: any thread may call; each device is driven by one line thread at
// a time, and the station and conference boards by whoever holds the board
// driver's station lock.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hv {
class WakeEvent;
}

namespace hv::board {

// How a device name is opened.
enum class Family : uint8_t {
  kVoice,       // dx_open: voice boards "dxxxB%d" and channels "dxxxB%dC%d"
  kDigital,     // dt_open: digital boards "dtiB%d" and time slots "dtiB%dT%d"
  kStation,     // ms_open: station boards "msiB%d" and stations "msiB%dC%d"
  kConference,  // dcb_open: the conference board "dcbB1D1"
  kFax,         // fx_open: the fax side of a voice channel "dxxxB%dC%d"
  kLine,        // gc_OpenEx: call-control line devices ":P_%s:N_%s[:V_%s]"
};

// Sides of a device on the time-slot bus: the route kinds of the driver.
enum Side : int {
  kSideVoice = 1,    // dx_: the voice resource of a channel
  kSideAnalog = 2,   // ag_: the analogue front end of a channel
  kSideDigital = 3,  // dt_: a digital time slot
  kSideFax = 4,      // fx_: a fax channel
  kSideStation = 5,  // ms_: a station
};

// Board classes counted by sr_getboardcnt.
enum class BoardClass : uint8_t { kDigital, kVoice, kStation, kConference };

// Device information of a channel or time slot (dx_getctinfo, dt_getctinfo).
enum NetworkType : int { kNetNone = 0, kNetT1 = 1, kNetE1 = 2, kNetAnalog = 3 };
struct CtInfo {
  int networkType = kNetNone;
  int deviceFamily = 0;
};

// ---- event types (Event::type)
inline constexpr int kEvPlay = 0x81;
inline constexpr int kEvRecord = 0x82;
inline constexpr int kEvDigits = 0x83;
inline constexpr int kEvDial = 0x84;
inline constexpr int kEvCallProgress = 0x85;
inline constexpr int kEvChannelState = 0x86;
inline constexpr int kEvVoiceError = 0x89;
inline constexpr int kEvFaxSent = 161;
inline constexpr int kEvFaxReceived = 162;
inline constexpr int kEvFaxError = 163;
inline constexpr int kEvFaxPhaseB = 164;
inline constexpr int kEvFaxPhaseD = 165;
inline constexpr int kEvStationSignal = 0x204D;
inline constexpr int kEvStationRing = 0x404D;
inline constexpr int kEvCallControl = 0x3000;  // read with MetaEvent

// ---- channel states (Event::data of kEvChannelState)
inline constexpr int kCstRings = 1;
inline constexpr int kCstRingOff = 7;
inline constexpr int kCstPolarity = 13;
inline constexpr int kCstToneOn = 17;  // Event::data2 holds the tone id

// The disconnect tone the trunk lines define on their voice channels.
inline constexpr int kDisconnectTone = 201;

// ---- call-progress results (CallProgressResult, Event::data of kEvCallProgress)
inline constexpr int kCpBusy = 7;
inline constexpr int kCpNoAnswer = 8;
inline constexpr int kCpConnect = 10;
inline constexpr int kCpNoDialTone = 17;
inline constexpr int kCpFaxTone = 18;

// ---- termination reasons (Event::data of play, record, digit, dial events; bits)
inline constexpr int kTermDigit = 0x1;
inline constexpr int kTermLoopDrop = 0x2;
inline constexpr int kTermMaxTime = 0x4;
inline constexpr int kTermSilence = 0x8;
inline constexpr int kTermStopped = 0x10;
inline constexpr int kTermTone = 0x20;
inline constexpr int kTermEndOfData = 0x40;

// ---- station signalling (Event::data of kEvStationSignal and kEvStationRing)
inline constexpr int kMsOnHook = 0x110;
inline constexpr int kMsOffHook = 0x11;
inline constexpr int kMsHookFlash = 0x1000;
inline constexpr int kMsRingOffHook = 0x4;  // the station answered while ringing
inline constexpr int kMsRingEnd = 0x8000;   // ringing ended (count reached or stopped)
// Hook bit values (StationHookBit).
inline constexpr int kHookBitOff = 16;
inline constexpr int kHookBitOn = 0;

// ---- conference parties
inline constexpr int kSelStation = 1;     // a station of the station board, by channel number
inline constexpr int kSelTimeSlot = 16;   // any device, by its transmit time slot
inline constexpr int kPartyListen = 0x1;  // party attribute: listen only
inline constexpr int kConfAttrDefault = 3;

// ---- voice channel parameters (SetParm)
inline constexpr int kParmRingCount = 1;   // rings before a ring event
inline constexpr int kParmHookReport = 2;  // report hook state changes
inline constexpr int kEvMaskRing = 0x1;    // SetEventMask: ring events
inline constexpr int kEvMaskLcRev = 0x2;   // SetEventMask: polarity reversal
inline constexpr int kStationEvMask = 0x1111;

// ---- fax
inline constexpr int kFaxStateIdle = 1;
enum class FaxDir : uint8_t { kSend, kReceive };

// ---- call control
enum GcEvent : int {
  kGcNone = 0,
  kGcOffered,
  kGcAccept,
  kGcAnswered,
  kGcAlerting,
  kGcConnected,
  kGcDisconnected,
  kGcProceeding,
  kGcProgressing,
  kGcCallStatus,
  kGcDropCall,
  kGcReleaseCall,
  kGcBlocked,
  kGcUnblocked,
  kGcResetLineDev,
  kGcRestartFail,
  kGcTaskFail,
  kGcBlindTransfer,
};
// Name of a call-control event ("GCEV_OFFERED", ...).
const char* GcEventName(int event);
// Call information items (GetCallInfo).
enum class CallInfo : uint8_t { kCallingNumber, kCalledNumber, kUserElements };
// Resources of a line device (GetResource).
enum class Resource : uint8_t { kNetwork, kVoice };
// Normal clearing (DropCall cause).
inline constexpr int kCauseNormal = 16;

// One event of a device.
struct Event {
  int handle = -1;
  int type = 0;
  int data = 0;      // channel state, termination bits, call-progress result, station bits, pages
  int data2 = 0;     // tone id of a tone event
  std::string text;  // digits of a digit event; remote id of phase B; error text of an error event
  // Call-control events (type kEvCallControl).
  int gcEvent = kGcNone;
  long crn = 0;
};

// Where a play reads from or a record writes to: an open file (FileOpen) at
// its current position, or a memory image.
struct IoSource {
  int fd = -1;
  std::shared_ptr<const std::string> memory;
  int64_t offset = 0;  // bytes to skip

  static IoSource File(int fd, int64_t offset = 0) { return IoSource{fd, nullptr, offset}; }
  static IoSource Memory(std::shared_ptr<const std::string> data, int64_t offset = 0) {
    return IoSource{-1, std::move(data), offset};
  }
};

// Terminations of an asynchronous voice operation (0 = not set).
struct Terminations {
  int maxDigits = 0;      // end after this many digits (1: any key)
  bool loopDrop = false;  // end when loop current drops (far end hangs up)
  int maxTimeMs = 0;
  int silenceMs = 0;  // record: end after this much silence
  int toneId = 0;     // end when this user tone is heard
};

// A user tone for the call-progress and tone detectors (AddTone).
struct ToneDef {
  int id = 0;
  int freq1 = 0, dev1 = 0, freq2 = 0, dev2 = 0;
  int on = 0, onDev = 0, off = 0, offDev = 0;  // 10 ms units
  int repeat = 0;
};

// A conference party (EstablishConf, AddToConf, RemoveFromConf).
struct ConfParty {
  int selector = kSelTimeSlot;
  int channel = 0;      // a station's channel number (kSelStation) or a transmit slot
  int attributes = 0;   // kPartyListen
  int listenSlot = -1;  // out: the slot the party listens to
};

// The set-up block of an outbound ISDN call.
struct MakeCallBlock {
  int addressPlan = 2, addressType = 1, subAddressType = 0;
  std::string callingNumber;
  std::string callingSubAddress, calledSubAddress;
  std::string userElements;  // raw signalling the call carries (user information elements)
};

// One recorded call.
struct TraceEntry {
  std::string call;    // "dx_open", "ms_estconf", ...
  std::string device;  // device name, empty when none
  int result = 0;
};

class BoardRuntime {
 public:
  virtual ~BoardRuntime() = default;

  // ---- standard runtime
  virtual int SetPolledMode() = 0;                             // sr_setparm
  virtual int BoardCount(BoardClass cls, int* count) = 0;      // sr_getboardcnt
  virtual int Open(Family family, std::string_view name) = 0;  // dx_open, dt_open, ms_open, dcb_open, fx_open
  virtual int Close(int handle) = 0;                           // dx_close, dt_close, ms_close, dcb_close, fx_close
  virtual int SubDevices(int handle) = 0;                      // ATDV_SUBDEVS
  virtual int ChannelCount(int handle) = 0;                    // ATDX_NUMCHAN
  virtual int GetCtInfo(int handle, CtInfo* out) = 0;          // dx_getctinfo, dt_getctinfo
  virtual std::string DeviceName(int handle) = 0;              // ATDV_NAMEP
  virtual std::string ErrorText(int handle) = 0;               // ATDV_ERRMSGP
  virtual int LastError(int handle) = 0;                       // ATDV_LASTERR
  // Waits up to timeoutMs (0: only looks) for the next event of any of the
  // handles: 0 with the event, -1 when none came.
  virtual int WaitEvent(std::span<const int> handles, int timeoutMs, Event* out) = 0;  // sr_waitevtEx
  // The wake event notified whenever an event is queued for the handle (the
  // line's own wake event, so that its waits end at once); null: none.
  virtual void SetNotify(int handle, WakeEvent* wake) = 0;
  // Milliseconds until something queued in time (the end of a play, a ring)
  // may produce an event; -1 when nothing is scheduled.
  virtual int64_t NextDueMs() = 0;
  // Records a call the caller makes on its own (building a parameter block).
  virtual void Note(std::string_view call, int handle, int result) = 0;

  // ---- the bus
  virtual int GetXmitSlot(int handle, Side side, int* slot) = 0;  // dx_/ag_/dt_/fx_/ms_getxmitslot
  virtual int Listen(int handle, Side side, int slot) = 0;        // dx_/ag_/dt_/fx_/ms_listen
  virtual int Unlisten(int handle, Side side) = 0;                // dx_/ag_/dt_/fx_/ms_unlisten

  // ---- voice channels
  virtual int FileOpen(std::string_view path, bool write) = 0;  // dx_fileopen: a descriptor
  virtual int FileClose(int fd) = 0;                            // dx_fileclose
  virtual int Play(int handle, const IoSource& src, int mode, const Terminations& tpt) = 0;    // dx_play
  virtual int Record(int handle, const IoSource& dst, int mode, const Terminations& tpt) = 0;  // dx_rec
  // Records the mix of two transmit slots into dst (dx_mreciottdata).
  virtual int RecordSlots(int handle, const IoSource& dst, int slot1, int slot2, const Terminations& tpt) = 0;
  virtual int GetDigits(int handle, const Terminations& tpt) = 0;  // dx_getdig
  virtual int ClearDigits(int handle) = 0;                         // dx_clrdigbuf
  virtual int ClearTerminations(int handle) = 0;                   // dx_clrtpt
  // Dials DTMF digits; with call progress the dial ends with a call-progress
  // event instead of a dial event (dx_dial).
  virtual int Dial(int handle, std::string_view digits, bool callProgress) = 0;
  virtual int Stop(int handle) = 0;                          // dx_stopch
  virtual int SetHook(int handle, bool offHook) = 0;         // dx_sethook
  virtual int SetParm(int handle, int parm, int value) = 0;  // dx_setparm
  virtual int SetEventMask(int handle, int mask) = 0;        // dx_setevtmsk
  virtual int DeleteTones(int handle) = 0;                   // dx_deltones
  virtual int AddTone(int handle, const ToneDef& tone) = 0;  // dx_bldstcad + dx_addtone
  // Changes a call-progress tone's frequencies, durations and repetitions
  // (dx_chgfreq + dx_chgdur + dx_chgrepcnt).
  virtual int ChangeTone(int handle, const ToneDef& tone) = 0;
  virtual int InitCallProgress(int handle) = 0;               // dx_initcallp
  virtual int CallProgressResult(int handle) = 0;             // ATDX_CPTERM
  virtual int GetCallerId(int handle, std::string* out) = 0;  // dx_gtcallid

  // ---- station boards
  virtual int ResourceCount(int boardHandle) = 0;                        // ms_dsprescount, dcb_dsprescount
  virtual int SetStationEventMask(int handle, int mask) = 0;             // ms_setevtmsk
  virtual int StationHookBit(int handle) = 0;                            // ATMS_TSSGBIT
  virtual int RingStation(int handle, int rings) = 0;                    // ms_genring
  virtual int StopStation(int handle) = 0;                               // ms_stopfn
  virtual int SetStationVolume(int handle, bool reset, int adjust) = 0;  // ms_setvol

  // ---- conferences, on a station board or the conference board
  virtual int EstablishConf(int boardHandle, std::span<ConfParty> parties, int attributes,
                            int* confId) = 0;                                // ms_estconf, dcb_estconf
  virtual int AddToConf(int boardHandle, int confId, ConfParty* party) = 0;  // ms_addtoconf, dcb_addtoconf
  virtual int RemoveFromConf(int boardHandle, int confId,
                             const ConfParty& party) = 0;   // ms_remfromconf, dcb_remfromconf
  virtual int DeleteConf(int boardHandle, int confId) = 0;  // ms_delconf, dcb_delconf

  // ---- fax channels
  virtual int FaxState(int handle) = 0;                                // ATFX_STATE
  virtual int FaxStop(int handle) = 0;                                 // fx_stopch
  virtual int FaxSetParm(int handle, int parm, int value) = 0;         // fx_setparm
  virtual int FaxGetParm(int handle, int parm, std::string* out) = 0;  // fx_getparm
  virtual int FaxInit(int handle, FaxDir dir) = 0;                     // fx_initstat
  virtual int FaxSend(int handle, int fd, bool tiff, int mode) = 0;    // fx_sendfax (asynchronous)
  virtual int FaxReceive(int handle, int fd) = 0;                      // fx_rcvfax (synchronous): pages, -1
  // Receives asynchronously (fx_rcvfax): phase B and D events, then a
  // received event (data: pages) or an error event (data: the error value);
  // FaxStop ends it with an error event.
  virtual int FaxReceiveAsync(int handle, int fd) = 0;
  virtual int FaxSetLocalId(int handle, std::string_view id) = 0;  // fx_setparm (the local id)
  virtual int FaxPages(int handle) = 0;                            // ATFX_PGXFER
  virtual int FaxPhaseStatus(int handle) = 0;                      // ATFX_BSTAT

  // ---- call control
  virtual int CallControlStart() = 0;                                     // gc_Start
  virtual int CallControlStop() = 0;                                      // gc_Stop
  virtual int ErrorValue() = 0;                                           // gc_ErrorValue: the last call-control error
  virtual int OpenLine(std::string_view name, int* lineDev) = 0;          // gc_OpenEx
  virtual int CloseLine(int lineDev) = 0;                                 // gc_Close
  virtual int GetResource(int lineDev, Resource which, int* handle) = 0;  // gc_GetResourceH
  // Reads a call-control event (false when the event is of another kind).
  virtual bool MetaEvent(const Event& event) = 0;                       // gc_GetMetaEventEx
  virtual int WaitCall(int lineDev) = 0;                                // gc_WaitCall
  virtual int AcceptCall(long crn) = 0;                                 // gc_AcceptCall
  virtual int AnswerCall(long crn) = 0;                                 // gc_AnswerCall
  virtual int SetCallingNum(int lineDev, std::string_view number) = 0;  // gc_SetCallingNum
  virtual int MakeCall(int lineDev, std::string_view number, const MakeCallBlock* block, long* crn) = 0;  // gc_MakeCall
  virtual int DropCall(long crn, int cause) = 0;                                                          // gc_DropCall
  virtual int ReleaseCall(long crn) = 0;                                            // gc_ReleaseCallEx
  virtual int ResetLineDev(int lineDev) = 0;                                        // gc_ResetLineDev
  virtual int BlindTransfer(long crn, std::string_view number, int timeoutMs) = 0;  // gc_BlindTransfer
  virtual int GetCallInfo(long crn, CallInfo item, std::string* out) = 0;           // gc_GetCallInfo
  // The result of the last call-control operation on a line device.
  virtual int ResultValue(int lineDev) = 0;        // gc_ResultValue
  virtual std::string ResultMsg(int lineDev) = 0;  // gc_ResultMsg

  // ---- trace
  virtual void SetTracing(bool on) = 0;
  virtual std::vector<TraceEntry> Trace() = 0;
  virtual void ClearTrace() = 0;
};

// The call names of a trace, in order.
std::vector<std::string> CallNames(const std::vector<TraceEntry>& trace);
// True when `expected` occurs in `calls` in this order (other calls may lie between).
bool InOrder(const std::vector<std::string>& calls, const std::vector<std::string>& expected);

}  // namespace hv::board
