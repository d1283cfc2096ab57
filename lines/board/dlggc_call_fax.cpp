// TagDlgGcCall: sending and receiving faxes on a channel of the board
// driver's fax pool, routed to the trunk for the length of the fax.
#include <algorithm>

#include "base/clock.h"
#include "lines/board/dlggc_call.h"
#include "lines/board/dlggc_drive.h"
#include "lines/voice_io.h"

namespace hv {

using namespace board;

namespace {

// SetFaxLocalId keeps at most this many characters of the text, so a 25-character id is stored as
// its first 20; SendFax hands the stored id to the fax device before each send.
constexpr size_t kLocalIdMax = 20;
constexpr int64_t kSendPauseMs = 120;
constexpr int64_t kReceivePauseMs = 100;
constexpr int64_t kFaxPollMs = 120 + 60;  // between two polls, and the pause of one that found nothing
// Fax parameters (the values are the fax library's).
constexpr int kParmTxHeader = 0x33000002, kParmTxRate = 0x23000014, kParmTxFlags = 0x33000001;
constexpr int kParmRxRate = 0x23000018;
constexpr int kTxHeaderValue = 255, kRate9600 = 9600, kTxFlagsValue = 0x8003;
constexpr int kSendMode = 0x800C;
constexpr int kRemoteIdParm = 0x33000003;

// The run-log text of a failed receive, by the fax library's error value.
const char* ReceiveErrorText(int value) {
  // The error value comes from WaitFax or from the device after a failed start; a value of 0 (an
  // interrupted receive, or one that never started) falls through to the last text, as does any
  // value not listed here.
  if ((value >= 260 && value <= 262) || value == 266) return "error while recv 1";
  if (value == 265) return "error while recv 2";
  if (value == 263) return "error while recv 3";
  if (value == 264) return "error while recv 4";
  return "error while recv 5";
}

// The search is case-insensitive and matches ".TIF" anywhere in the name, so "page.tiff" and
// "x.TIF.old" both count; the result picks the file kind passed to FaxSend.
bool IsTiffName(std::string_view file) {
  std::string upper(file);
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  return upper.find(".TIF") != std::string::npos;
}

}  // namespace

// substr clamps to the text's length, so a shorter id is kept whole.
void TagDlgGcCall::SetFaxLocalId(std::string_view text) { faxLocalId_.assign(text.substr(0, kLocalIdMax)); }

void TagDlgGcCall::GetFaxResource(int& inUse, int& total) { drive_->FaxCounts(&inUse, &total); }

// Routing reports failure as 0. On failure the channel's mark is dropped and nothing is recorded,
// so callers return -2 without calling ReleaseFaxChannel; on success the fax device's events will
// signal `wake`, which lets WaitFax's Pause end early.
bool TagDlgGcCall::UseFax(int channel) {
  if (drive_->RouteFax(channel, voice_, !directVoice_, LineDevice()) == 0) {
    drive_->ReleaseFaxMark(channel);
    return false;
  }
  faxChannel_ = channel;
  rt_.SetNotify(drive_->Fax(channel).device, &wake);
  return true;
}

// The notify is removed before the route is undone, so a released device no longer wakes this
// call; the arguments match those UseFax routed with.
void TagDlgGcCall::ReleaseFaxChannel(int channel) {
  rt_.SetNotify(drive_->Fax(channel).device, nullptr);
  drive_->ReleaseFax(channel, voice_, !directVoice_, LineDevice());
  faxChannel_ = -1;
}

// Events are read with no wait and thrown away until none is pending, so an event left from an
// earlier use of the channel cannot end the next WaitFax at once.
void TagDlgGcCall::DrainFax(int device) {
  LineLog("FaxClearEvt.");
  Event ev;
  const int one[] = {device};
  while (rt_.WaitEvent(one, 0, &ev) == 0) {
  }
}

// Returns 1 when the fax was sent or received, -3 on a fax error with *error and *errorText
// filled, and 0 when the abort flag is set or the line is lost. Phase events are only logged and
// the loop goes on.
int TagDlgGcCall::WaitFax(int channel, int device, int* error, std::string* errorText) {
  const int one[] = {device};
  while (!abortFlag.load(std::memory_order_relaxed)) {
    const WakeEvent::Ticket ticket = wake.Take();
    if (!CheckLine()) {
      LineLog("Fax: IsOnline(): false");
      return 0;
    }
    Event ev;
    // No event pending: wait up to 180 ms, or less if `wake` is signalled, then poll again.
    if (rt_.WaitEvent(one, 0, &ev) != 0) {
      Pause(ticket, kFaxPollMs);
      continue;
    }
    switch (ev.type) {
      case kEvFaxSent: Log("TFX_FAXSEND, FaxChnl=%d", channel); return 1;
      case kEvFaxReceived: Log("TFX_FAXRECV, FaxChnl=%d", channel); return 1;
      case kEvFaxError:
        *error = ev.data != 0 ? ev.data : rt_.LastError(device);
        *errorText = ev.text.empty() ? rt_.ErrorText(device) : ev.text;
        if (ev.text.empty()) {
          LogError("TFX_FAXERROR: System error: %d, FaxChnl=%d", *error, channel);
        } else {
          LogError("TFX_FAXERROR: %s, FaxChnl=%d", ev.text.c_str(), channel);
        }
        return -3;
      case kEvFaxPhaseB: {
        std::string remote;
        // A failed read and an empty remote id are both logged as "Not Available".
        if (rt_.FaxGetParm(device, kRemoteIdParm, &remote) != 0 || remote.empty()) remote = "Not Available";
        Log("TFX_PHASEB, FaxChnl=%d: %s", channel, remote.c_str());
        break;
      }
      case kEvFaxPhaseD: Log("TFX_PHASED, FaxChnl=%d", channel); break;
      default: Log("FaxEvt(%d) : h=0x%lx,", ev.type, long(ev.handle)); break;
    }
  }
  return 0;
}

// Returns -1 when no fax channel is free, -2 when routing fails, -3 when set-up or sending fails,
// otherwise WaitFax's result (1 sent, 0 aborted or line lost, -3 fax error).
int TagDlgGcCall::SendFax(std::string_view file) {
  StopPlay();
  SleepMs(kSendPauseMs);
  // The channel matched to this line's voice name is tried first; only when there is none is any
  // next free channel taken.
  int ch = drive_->AcquireFaxByName(voiceName_);
  if (ch < 0) {
    Log("FaxGetValChnl('%s')<0", voiceName_.c_str());
    ch = drive_->AcquireNextFax();
    if (ch < 0) {
      LineLogError("FaxGetValChnl()<0");
      return -1;
    }
  }
  Log("FaxGetValChnl() is %d", ch);
  if (!UseFax(ch)) return -2;
  const int device = drive_->Fax(ch).device;
  rt_.FaxSetLocalId(device, faxLocalId_);
  DrainFax(device);
  const std::string name(file);
  int fd = -1;
  bool started = false;
  if (rt_.FaxInit(device, FaxDir::kSend) != 0) {
    LogError("fx_initstat DF_TX Err, _fax[%d] = %d", ch, device);
  } else {
    rt_.FaxSetParm(device, kParmTxHeader, kTxHeaderValue);
    rt_.FaxSetParm(device, kParmTxRate, kRate9600);
    rt_.FaxSetParm(device, kParmTxFlags, kTxFlagsValue);
    fd = rt_.FileOpen(NativePath(file), false);
    if (fd < 0) {
      LogError("dx_fileopen(%s) Err", name.c_str());
    } else {
      // From here the file belongs to the channel's pool entry, which is why the failure branches
      // below do not close fd.
      drive_->SetFaxFile(ch, fd);
      if (rt_.FaxSend(device, fd, IsTiffName(file), kSendMode) != 0) {
        LogError("fx_sendfax(%s) Err", name.c_str());
      } else {
        Log("start fx_sendfax(%s)...", name.c_str());
        started = true;
      }
    }
  }
  // -3 stays when any set-up step failed; the channel is released on every path that got past
  // UseFax.
  int result = -3;
  if (started) {
    int error = 0;
    std::string text;
    result = WaitFax(ch, device, &error, &text);
  }
  ReleaseFaxChannel(ch);  // closes the file too
  return result;
}

// Returns the page count (above 0) on success, -1 when the line is offline or no channel is free,
// -2 when routing fails, -3 otherwise.
int TagDlgGcCall::RecvFax(std::string_view file) {
  if (!CheckLine()) {
    LineLog("Fax: IsOnline(): false");
    return -1;
  }
  StopPlay();
  SleepMs(kReceivePauseMs);
  const int ch = drive_->AcquireFaxForReceive(lineNo);
  if (ch < 0) return -1;
  if (!UseFax(ch)) return -2;
  const int device = drive_->Fax(ch).device;
  DrainFax(device);
  const std::string name(file);
  // pages stays -1 unless WaitFax returned 1; a receive that reports 0 pages is also treated as
  // failed below.
  int pages = -1, error = 0;
  std::string text;
  if (rt_.FaxInit(device, FaxDir::kReceive) != 0) {
    LogError("fx_initstat DF_RX Err, _fax[%d] = %d", ch, device);
  } else {
    rt_.FaxSetParm(device, kParmRxRate, kRate9600);
    const int fd = rt_.FileOpen(NativePath(file), true);
    if (fd < 0) {
      LogError("dx_fileopen(%s) Err", name.c_str());
    } else {
      drive_->SetFaxFile(ch, fd);
      // Asynchronous, so that a stop or a hang-up ends the receive.
      if (rt_.FaxReceiveAsync(device, fd) != 0) {
        error = rt_.LastError(device);
        text = rt_.ErrorText(device);
      } else if (WaitFax(ch, device, &error, &text) == 1) {
        pages = rt_.FaxPages(device);
      } else if (error == 0) {
        text = "interrupted";
      }
    }
  }
  if (pages <= 0) {
    LogError("fx_rcvfax(%s) Err, _fax[%d]=%d, [%s]", name.c_str(), ch, device, text.c_str());
    LineLogError(ReceiveErrorText(error));
  }
  ReleaseFaxChannel(ch);  // stops a receive still running, closes the file
  return pages > 0 ? pages : -3;
}

}  // namespace hv
