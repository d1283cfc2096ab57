#include "lines/fax_call.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/paths.h"
#include "base/strfmt.h"
#include "base/text.h"
#include "lines/fax_terminal.h"
#include "lines/hvcall.h"
#include "lines/sound_device.h"
#include "lines/txt2fax.h"

namespace hv {
namespace {

constexpr size_t kBlock = 160;         // 20 ms
constexpr size_t kSilentBlock = 2000;  // what a read that waited in vain stands for (250 ms)

// A temporary TIFF copy of a raw fax file, removed with the object.
class TiffCopy {
 public:
  bool Make(std::string_view raw) {
    std::string name = (std::filesystem::temp_directory_path() / "hvfax-XXXXXX.tif").string();
    const int fd = mkstemps(name.data(), 4);
    if (fd < 0) return false;
    ::close(fd);
    path_ = name;
    return RawFaxToTiff(raw, path_);
  }
  ~TiffCopy() {
    if (!path_.empty()) std::remove(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

enum class Ending { kDone, kAborted, kCallEnded, kNoAudio };

// Runs the terminal on the device until the transfer is over.
Ending Run(TagHvCall& call, SoundDevice& device, FaxTerminal& terminal) {
  int error = 0;
  std::unique_ptr<SoundInput> in = device.OpenInput(kDefaultSoundDevice, &error);
  std::unique_ptr<SoundOutput> out = device.OpenOutput(kDefaultSoundDevice, &error);
  if (!in || !out) return Ending::kNoAudio;
  std::vector<int16_t> heard(kSilentBlock), said(kSilentBlock);
  Ending ending = Ending::kDone;
  while (!terminal.Done()) {
    if (call.abortFlag.load()) {
      ending = Ending::kAborted;
      break;
    }
    if (!call.CheckLine()) {
      ending = Ending::kCallEnded;
      break;
    }
    const int n = in->Read(std::span(heard.data(), kBlock));
    if (n < 0) {
      ending = Ending::kCallEnded;
      break;
    }
    // Nothing heard for a while still moves the terminal's timers on, and it
    // speaks for as long as it listened.
    const size_t count = n > 0 ? size_t(n) : kSilentBlock;
    terminal.Exchange(std::span<const int16_t>(heard.data(), size_t(n)), std::span(said.data(), count));
    if (out->Write(std::span<const int16_t>(said.data(), count)) < 0) {
      ending = Ending::kNoAudio;
      break;
    }
  }
  if (ending != Ending::kDone) terminal.Abort();
  out->Reset();
  return ending;
}

void LogEnd(TagHvCall& call, const char* what, std::string_view file, Ending ending, const FaxTerminal& t) {
  static const char* const kEndings[] = {"done", "interrupted", "Fax: IsOnline(): false", "no audio"};
  call.LineLog(StrFormat("%s(%s): %s, %s, pages=%d, remote id=%s", what, std::string(file).c_str(),
                         kEndings[int(ending)], t.ResultText().c_str(), t.Pages(),
                         t.RemoteId().empty() ? "Not Available" : t.RemoteId().c_str()));
}

}  // namespace

int SendFaxOnSound(TagHvCall& call, SoundDevice& device, std::string_view file, const FaxCallOptions& options) {
  std::string upper(file);
  for (char& c : upper) c = AsciiUpper(c);
  TiffCopy copy;
  std::string tiff(file);
  if (upper.find(".TIF") == std::string::npos) {
    if (!IsRawFaxFile(file) || !copy.Make(file)) {
      call.LineLogError(StrFormat("SendFax(%s): neither a TIFF nor a raw fax file", std::string(file).c_str()));
      return -3;
    }
    tiff = copy.path();
  }
  if (!std::filesystem::exists(HostPath(tiff))) {
    call.LineLogError(StrFormat("SendFax(%s): no such file", std::string(file).c_str()));
    return -3;
  }
  FaxTerminal terminal(FaxTerminal::Direction::kSend, tiff, options.localId, options.callingParty);
  if (!terminal.Ready()) return -3;
  const Ending ending = Run(call, device, terminal);
  LogEnd(call, "SendFax", file, ending, terminal);
  // A receiver that hangs up once it has confirmed the last page may end the
  // call before the sender's closing message is out: the fax went through.
  if (ending == Ending::kCallEnded && terminal.AllPagesSent()) return 1;
  if (ending == Ending::kAborted || ending == Ending::kCallEnded) return 0;
  return ending == Ending::kDone && terminal.Result() == 0 ? 1 : -3;
}

int RecvFaxOnSound(TagHvCall& call, SoundDevice& device, std::string_view file, const FaxCallOptions& options) {
  if (!call.CheckLine()) {
    call.LineLog("Fax: IsOnline(): false");
    return -1;
  }
  FaxTerminal terminal(FaxTerminal::Direction::kReceive, file, options.localId, options.callingParty);
  if (!terminal.Ready()) return -3;
  const Ending ending = Run(call, device, terminal);
  LogEnd(call, "RecvFax", file, ending, terminal);
  const int pages = terminal.Pages();
  return pages > 0 ? pages : -3;
}

}  // namespace hv
