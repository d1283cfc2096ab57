/*
 * Records from a sound input into a WAV file on a thread of its own. Open writes a complete header
 * with a zero data length. Start opens the input and launches Run, which fills a buffer and passes
 * each full one to AppendVoice. AppendVoice writes the samples after the header and then rewrites
 * both lengths. Stop and Close take mu_ and then interrupt and join the thread.
 */
#include "lines/wave_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "base/host_ui.h"
#include "base/runlog.h"
#include "base/text.h"
#include "lines/voice_io.h"
#include "lines/wave_file.h"

namespace hv {
namespace {

// Loops over partial writes and retries a call broken by a signal; an error or a zero-byte write
// gives false.
bool PwriteAll(int fd, const uint8_t* p, size_t n, off_t off) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
    off += w;
  }
  return true;
}

}  // namespace

TagWaveRecord::TagWaveRecord(SoundDevice* device) : device_(device) {}

TagWaveRecord::~TagWaveRecord() { Close(); }

int TagWaveRecord::Open(std::string_view path, int device) {
  Close();
  device_id_ = device;
  recorded_ = 0;
  fd_ = ::open(NativePath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const std::vector<uint8_t> header = MakeWaveHeader(WaveFormat::Pcm16(), 0, 20);
  // A header that cannot be written closes the file, so this case ends in the same message box and
  // -1 as a failed create.
  if (fd_ >= 0 && !PwriteAll(fd_, header.data(), header.size(), 0)) {
    ::close(fd_);
    fd_ = -1;
  }
  if (fd_ < 0) {
    const std::string name(path);
    TheHostUi().MessageBox(HV_GBK("出错了Record()"), StrFormat(HV_GBK("无法创建'%s'").c_str(), name.c_str()));
    return -1;
  }
  return 0;
}

int TagWaveRecord::Start() {
  std::lock_guard lk(mu_);
  if (fd_ < 0) {
    WriteRunLog("wavFp==NULL");
    return -1;
  }
  // A thread that ended by itself stays joinable until Stop joins it, so Start returns 0 without
  // recording again until Stop or Close has run.
  if (thread_.joinable()) return 0;  // already recording
  SoundDevice& device = device_ ? *device_ : TheSoundDevice();
  int error = -1;
  input_ = device.OpenInput(device_id_, &error);
  if (!input_) {
    WriteRunLog(StrFormat("waveInOpen Err. devId=%d, mmRes=%d", device_id_, error));
    return -3;
  }
  stop_request_ = false;
  stopped_ = false;
  try {
    thread_ = std::thread(&TagWaveRecord::Run, this);
  } catch (const std::system_error&) {
    stopped_ = true;
    input_.reset();
    WriteRunLog("CreateThread() Err.");
    return -2;
  }
  WriteRunLog("Rec Start...");
  return 0;
}

void TagWaveRecord::Run() {
  const size_t buffer_bytes = device_id_ < 0 ? kDefaultDeviceBuffer : kNamedDeviceBuffer;
  std::vector<int16_t> buffer(buffer_bytes / 2);
  size_t filled = 0;
  bool ok = true;
  // Reads of the device's size: a stop is seen between two, or interrupts one.
  const size_t chunk = std::max<size_t>(input_->ReadChunk(), 1);
  while (!stop_request_ && ok) {
    const size_t want = std::min(chunk, buffer.size() - filled);
    const int r = input_->Read({buffer.data() + filled, want});
    if (r < 0) break;  // the input ended or failed: the recording stops by itself
    filled += size_t(r);
    if (filled == buffer.size()) {
      ok = AppendVoice(buffer.data(), filled);
      filled = 0;
    }
  }
  // The last, partly filled buffer is written after a stop or an input end; after a write error
  // nothing more is written.
  if (ok && filled > 0) AppendVoice(buffer.data(), filled);
  Stopped();
}

void TagWaveRecord::Stopped() {
  stopped_ = true;
  if (WakeEvent* e = stop_event_.load()) e->Notify();
}

bool TagWaveRecord::AppendVoice(const int16_t* samples, size_t n) {
  std::vector<uint8_t> bytes(2 * n);
  for (size_t i = 0; i < n; ++i) WriteLe16(&bytes[2 * i], uint16_t(samples[i]));
  const uint64_t at = kHeaderSize + recorded_.load();
  if (!PwriteAll(fd_, bytes.data(), bytes.size(), off_t(at))) {
    WriteRunLog("Record: write error");
    return false;
  }
  // Both lengths follow every append: after one full 20480-byte buffer, the RIFF length at offset
  // 4 is 20480 + 48 - 8 = 20520 and the data length at offset 44 is 20480.
  const uint64_t total = recorded_.load() + bytes.size();
  uint8_t len[4];
  WriteLe32(len, uint32_t(total + kHeaderSize - 8));
  bool ok = PwriteAll(fd_, len, 4, 4);
  WriteLe32(len, uint32_t(total));
  ok = ok && PwriteAll(fd_, len, 4, off_t(kHeaderSize - 4));
  recorded_ = total;
  return ok;
}

void TagWaveRecord::Stop() {
  std::lock_guard lk(mu_);
  stop_request_ = true;
  if (thread_.joinable()) {
    // Interrupt makes a Read blocked in Run return, so join does not wait for more input.
    input_->Interrupt();  // (the input stays until the thread has ended)
    thread_.join();
  }
  input_.reset();
  Stopped();
}

void TagWaveRecord::Close() {
  // Stop takes mu_ itself, so Close locks it only afterwards, to close the file.
  Stop();
  std::lock_guard lk(mu_);
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace hv
