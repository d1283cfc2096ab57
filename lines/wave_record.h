// The sound-card recorder: records 16-bit PCM, 8000 samples/s, mono from the
// sound device into a WAV file from a thread of its own. The file's header is
// valid at every moment: it is written complete when the file is created and
// its lengths are brought up to date after every piece of voice appended, so a
// recording stopped by any means (stop, device end, error, a killed process)
// is a playable WAV file.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/wake_event.h"
#include "lines/sound_device.h"

namespace hv {

class TagWaveRecord {
 public:
  // Bytes captured at a time.
  static constexpr size_t kDefaultDeviceBuffer = 20480;
  static constexpr size_t kNamedDeviceBuffer = 4096;
  // The header: RIFF, WAVE, a 20-byte "fmt " chunk, "data".
  static constexpr size_t kHeaderSize = 48;

  explicit TagWaveRecord(SoundDevice* device = nullptr);  // nullptr: the process-wide device
  ~TagWaveRecord();                                       // stops and closes
  TagWaveRecord(const TagWaveRecord&) = delete;
  TagWaveRecord& operator=(const TagWaveRecord&) = delete;

  // Creates the file and writes its header. 0, or -1 after the message box
  // "无法创建'%s'" titled "出错了Record()".
  int Open(std::string_view path, int device = kDefaultSoundDevice);
  // Starts recording: 0; -1 no file open ("wavFp==NULL"); -2 no thread
  // ("CreateThread() Err."); -3 the input device refused
  // ("waveInOpen Err. devId=%d, mmRes=%d").
  int Start();
  // True when not recording: never started, stopped, or ended by itself (the
  // input ended or failed).
  bool IsStopped() const { return stopped_.load(); }
  // Notified when the recording stops (also by itself); null: none.
  void SetStopEvent(WakeEvent* event) { stop_event_.store(event); }
  void Stop();
  // Stops and closes the file (its header is complete).
  void Close();
  // Voice bytes written so far.
  uint64_t BytesRecorded() const { return recorded_.load(); }

 private:
  void Run();
  bool AppendVoice(const int16_t* samples, size_t n);
  void Stopped();

  SoundDevice* device_;
  int device_id_ = kDefaultSoundDevice;
  int fd_ = -1;
  std::mutex mu_;  // one Stop/Close at a time
  std::thread thread_;
  std::unique_ptr<SoundInput> input_;
  std::atomic<bool> stop_request_{false};
  std::atomic<bool> stopped_{true};
  std::atomic<WakeEvent*> stop_event_{nullptr};
  std::atomic<uint64_t> recorded_{0};
};

}  // namespace hv
