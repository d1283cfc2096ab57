// The simulated telephony boards: a BoardRuntime built from a topology
// (board_topology.h), with a far end on every trunk and station that a
// harness drives, and faults that can be injected.
//
// Time comes from the clock layer: a play lasts as long as its bytes take
// at 8000 bytes a second, a dial 100 ms a digit, a ring cadence ring_ms;
// asynchronous operations end when their time has come and the next call
// into the runtime (or a wait for events) notices it. With an accelerated or
// manual clock, long call scenarios cost little real time.
//
// The bus is modelled: each device side has a transmit slot and listens to
// at most one slot. What a far end hears is what its line side listens to
// (a play on a voice channel reaches the trunks routed to that channel),
// keys from a far end reach the voice channels that listen to its trunk, and
// a record takes the audio fed into the trunk it listens to.
//
// Far ends ("ports") are named by the device that carries the line: an
// analogue trunk by its voice channel ("dxxxB2C1"), a digital trunk by its
// time slot ("dtiB1T1"), a station by its name ("msiB1C1").
//
// Threads: every member may be called from any thread (one lock inside);
// a FaxReceive sleeps outside it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/wake_event.h"
#include "lines/board/board_runtime.h"
#include "lines/board/board_topology.h"

namespace hv::board {

// How a far end answers an outbound call.
enum class Outcome : uint8_t { kConnected, kBusy, kNoAnswer, kFaxTone, kNoDialTone };
// "connected", "busy", "noanswer", "fax", "nodialtone"; false for another text.
bool ParseOutcome(std::string_view text, Outcome* out);

enum class PortKind : uint8_t { kAnalogTrunk, kDigitalTrunk, kStation };
enum class PortState : uint8_t {
  kIdle,       // no call (a station: on-hook)
  kRinging,    // an inbound call rings the line (a station: the line rings the set)
  kConnected,  // in a call (a station: off-hook)
  kSeized,     // the line went off-hook to call out (analogue)
  kDialled,    // the line called out; the far end has not answered yet
};
const char* PortStateName(PortState s);

// One stretch of audio a line sent to a far end.
struct Played {
  std::string source;  // file path, "memory", "fax" or "dtmf"
  std::string bytes;
};

// What a far end knows of its line.
struct PortInfo {
  std::string name;
  PortKind kind = PortKind::kAnalogTrunk;
  PortState state = PortState::kIdle;
  std::string caller, callee;  // of the current or last call
  std::string dialled;         // number the line called out to
  std::string dtmf;            // keys the line sent
  std::string transferredTo;   // number of a blind transfer
  int lineHangups = 0;         // times the line ended a call
  std::vector<std::string> faxesReceived;
  std::string signalling;  // raw signalling the line's last outbound call carried
};

class SimBoards final : public BoardRuntime {
 public:
  static constexpr int64_t kDigitMs = 100;          // one dialled digit
  static constexpr int64_t kAnswerDelayMs = 500;    // auto answer after the dial
  static constexpr int64_t kNoAnswerMs = 30000;     // call progress gives up
  static constexpr int64_t kFaxSetupMs = 3000;      // phase B
  static constexpr int64_t kFaxBytesPerSec = 1200;  // 9600 bit/s
  static constexpr int64_t kFaxWaitMs = 10000;      // a receive without a sender fails
  static constexpr size_t kTraceMax = 100000;
  static constexpr size_t kCaptureMax = 16u << 20;  // bytes kept per far end

  explicit SimBoards(Topology topology);
  ~SimBoards() override;
  SimBoards(const SimBoards&) = delete;
  SimBoards& operator=(const SimBoards&) = delete;

  const Topology& topology() const { return topo_; }

  // From now on a thread of the simulation ends operations, rings and call
  // progress on time and queues their events at once, as boards do by
  // themselves; before, they end at the next call into the runtime (tests
  // on a manual clock step time themselves). The thread ends with the
  // object.
  void StartTimerThread();

  // ---- BoardRuntime
  int SetPolledMode() override;
  int BoardCount(BoardClass cls, int* count) override;
  int Open(Family family, std::string_view name) override;
  int Close(int handle) override;
  int SubDevices(int handle) override;
  int ChannelCount(int handle) override;
  int GetCtInfo(int handle, CtInfo* out) override;
  std::string DeviceName(int handle) override;
  std::string ErrorText(int handle) override;
  int LastError(int handle) override;
  int WaitEvent(std::span<const int> handles, int timeoutMs, Event* out) override;
  void SetNotify(int handle, WakeEvent* wake) override;
  int64_t NextDueMs() override;
  void Note(std::string_view call, int handle, int result) override;
  int GetXmitSlot(int handle, Side side, int* slot) override;
  int Listen(int handle, Side side, int slot) override;
  int Unlisten(int handle, Side side) override;
  int FileOpen(std::string_view path, bool write) override;
  int FileClose(int fd) override;
  int Play(int handle, const IoSource& src, int mode, const Terminations& tpt) override;
  int Record(int handle, const IoSource& dst, int mode, const Terminations& tpt) override;
  int RecordSlots(int handle, const IoSource& dst, int slot1, int slot2, const Terminations& tpt) override;
  int GetDigits(int handle, const Terminations& tpt) override;
  int ClearDigits(int handle) override;
  int ClearTerminations(int handle) override;
  int Dial(int handle, std::string_view digits, bool callProgress) override;
  int Stop(int handle) override;
  int SetHook(int handle, bool offHook) override;
  int SetParm(int handle, int parm, int value) override;
  int SetEventMask(int handle, int mask) override;
  int DeleteTones(int handle) override;
  int AddTone(int handle, const ToneDef& tone) override;
  int ChangeTone(int handle, const ToneDef& tone) override;
  int InitCallProgress(int handle) override;
  int CallProgressResult(int handle) override;
  int GetCallerId(int handle, std::string* out) override;
  int ResourceCount(int boardHandle) override;
  int SetStationEventMask(int handle, int mask) override;
  int StationHookBit(int handle) override;
  int RingStation(int handle, int rings) override;
  int StopStation(int handle) override;
  int SetStationVolume(int handle, bool reset, int adjust) override;
  int EstablishConf(int boardHandle, std::span<ConfParty> parties, int attributes, int* confId) override;
  int AddToConf(int boardHandle, int confId, ConfParty* party) override;
  int RemoveFromConf(int boardHandle, int confId, const ConfParty& party) override;
  int DeleteConf(int boardHandle, int confId) override;
  int FaxState(int handle) override;
  int FaxStop(int handle) override;
  int FaxSetParm(int handle, int parm, int value) override;
  int FaxGetParm(int handle, int parm, std::string* out) override;
  int FaxInit(int handle, FaxDir dir) override;
  int FaxSend(int handle, int fd, bool tiff, int mode) override;
  int FaxReceive(int handle, int fd) override;
  int FaxReceiveAsync(int handle, int fd) override;
  int FaxSetLocalId(int handle, std::string_view id) override;
  int FaxPages(int handle) override;
  int FaxPhaseStatus(int handle) override;
  int CallControlStart() override;
  int CallControlStop() override;
  int ErrorValue() override;
  int OpenLine(std::string_view name, int* lineDev) override;
  int CloseLine(int lineDev) override;
  int GetResource(int lineDev, Resource which, int* handle) override;
  bool MetaEvent(const Event& event) override;
  int WaitCall(int lineDev) override;
  int AcceptCall(long crn) override;
  int AnswerCall(long crn) override;
  int SetCallingNum(int lineDev, std::string_view number) override;
  int MakeCall(int lineDev, std::string_view number, const MakeCallBlock* block, long* crn) override;
  int DropCall(long crn, int cause) override;
  int ReleaseCall(long crn) override;
  int ResetLineDev(int lineDev) override;
  int BlindTransfer(long crn, std::string_view number, int timeoutMs) override;
  int GetCallInfo(long crn, CallInfo item, std::string* out) override;
  int ResultValue(int lineDev) override;
  std::string ResultMsg(int lineDev) override;
  void SetTracing(bool on) override;
  std::vector<TraceEntry> Trace() override;
  void ClearTrace() override;

  // ---- far end (results: 0; -1 no such port; -2 not possible in the port's state)
  std::vector<PortInfo> Ports();
  std::optional<PortInfo> Port(std::string_view port);
  // An inbound call: an analogue trunk rings every ring_ms until the line
  // answers or the caller hangs up; a digital trunk offers the call.
  int Ring(std::string_view port, std::string_view caller, std::string_view callee);
  // DTMF keys from the far end.
  int SendKeys(std::string_view port, std::string_view keys);
  // Answers (or refuses) the outbound call the line placed.
  int Answer(std::string_view port, Outcome outcome);
  // How the far end answers the line's next outbound calls by itself
  // (nullopt: it waits for Answer, then gives up as no answer).
  int SetAutoAnswer(std::string_view port, std::optional<Outcome> outcome);
  // The far end hangs up (or a ringing caller gives up).
  int HangUp(std::string_view port);
  // A station's handset.
  int OffHook(std::string_view port);
  int OnHook(std::string_view port);
  int HookFlash(std::string_view port);
  // Audio the far end sends (8000 bytes a second, the line's coding).
  int FeedAudio(std::string_view port, std::string_view bytes);
  // A fax the far end sends when the line receives one (a receive waiting
  // for it starts at once).
  int FeedFax(std::string_view port, std::string_view bytes);
  // The far ends of two lines become one call: a fax one line sends is the
  // fax the other's far end sends it. An empty second port ends the bridge.
  int Bridge(std::string_view port1, std::string_view port2);
  // Raw signalling (user information elements) the far end's inbound calls
  // carry, until changed.
  int SetCallSignalling(std::string_view port, std::string_view bytes);
  // What the line played to the far end, oldest first; Take empties it.
  std::vector<Played> Captured(std::string_view port);
  std::vector<Played> TakeCaptured(std::string_view port);

  // ---- faults
  // The named call ("dx_open", "ms_estconf", ...) fails on the device (""
  // any device) `times` times (-1: until cleared) with that error, after
  // `after` such calls went through.
  void FailCall(std::string_view call, std::string_view device, int times = -1, int code = 1,
                std::string_view text = "Simulated board error", int after = 0);
  // Events of this type (and call-control event, 0: any) for the device
  // never come.
  void DropEvents(std::string_view device, int type, int gcEvent = 0);
  // An error event on the device now (a voice error, or a fax error on a
  // fax device). -1 when the device is not open.
  int RaiseError(std::string_view device, std::string_view text);
  void ClearFaults();

  // The slot a device side listens to (-1: none, or no such device).
  int Listening(std::string_view device, Side side);

 private:
  int SetStationHook(std::string_view port, bool offHook);

  struct Impl;
  std::unique_ptr<Impl> impl_;
  Topology topo_;
};

}  // namespace hv::board
