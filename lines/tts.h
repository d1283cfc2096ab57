// The two speech objects: TagMsTTS renders a text into a wave file, TagTTS
// speaks a text or a text file on the sound device while the caller polls
// IsDone. Texts are GBK; language 0x804 (Chinese) or 0x409 (English).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "lines/sound_device.h"

namespace hv {

// Wave formats of SpeakToFile: 1 channel, 8000 samples/s.
enum SpeechFileFormat : int {
  kSpeechPcm16 = 0,  // tag 1, 16 bits
  kSpeechALaw = 1,   // tag 6, 8 bits
  kSpeechMuLaw = 2,  // tag 7, 8 bits
  // any other value: tag 1, 8 bits
};

class TagMsTTS {
 public:
  // Readies the shared synthesiser. A failure is kept for the object's life
  // and written to the run log once.
  TagMsTTS();
  int creation_result() const { return creation_result_; }

  // Renders text into the wave file `path` (created or overwritten; a WAV
  // file with an 18-byte "fmt " chunk). Returns 0; the kept creation result
  // when the synthesiser is missing; -1 when the file cannot be created; or
  // the synthesiser's negative code.
  int SpeakToFile(std::string_view text, std::string_view path, bool chinese, int format);

 private:
  int creation_result_ = 0;
};

class TagTTS {
 public:
  // Speaks on a device of the sound device (nullptr: the process-wide one).
  explicit TagTTS(int device = kDefaultSoundDevice, SoundDevice* sound = nullptr);
  ~TagTTS();  // stops speaking
  TagTTS(const TagTTS&) = delete;
  TagTTS& operator=(const TagTTS&) = delete;

  // 0, or the failure of readying the synthesiser or opening the sound output.
  int error() const { return error_; }
  // Starts speaking text (GBK) asynchronously, ending any utterance still
  // running. Returns 0 or the kept error.
  int SpeakText(std::string_view text, bool chinese);
  // Starts speaking the contents of a text file (GBK); with is_markup, markup
  // elements in it are honoured or ignored, never spoken. A file of ASCII text
  // only is spoken in English, any other in Chinese. -1 when it cannot be
  // read, else as SpeakText.
  int SpeakFile(std::string_view path, bool is_markup);
  // True when an error is kept or nothing is being spoken.
  bool IsDone() const { return error_ != 0 || !speaking_.load(); }
  // Ends the current utterance.
  void Stop();

 private:
  int Start(std::string utf8, bool chinese, bool markup);
  void Run(std::string utf8, bool chinese, bool markup);

  int error_ = 0;
  std::unique_ptr<SoundOutput> out_;
  std::thread thread_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> speaking_{false};
};

}  // namespace hv
