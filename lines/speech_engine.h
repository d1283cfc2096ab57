// The process's one speech synthesiser (espeak-ng), shared by all lines behind
// a lock because the library is not thread-safe. Output is resampled to the
// system's 8000 samples/s with libsamplerate.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

enum class SpeechLanguage {
  kChinese,  // language 0x804: voice "cmn-latn-pinyin"
  kEnglish,  // language 0x409: voice "en-us"
};

const char* SpeechVoiceName(SpeechLanguage language);

// Failure codes (negative, kept by the speech objects).
inline constexpr int kSpeechNoEngine = -1;     // the synthesiser cannot start
inline constexpr int kSpeechNoVoice = -2;      // the voice is not installed
inline constexpr int kSpeechSynthFailed = -3;  // synthesis failed
inline constexpr int kSpeechResampleFailed = -4;

class SpeechEngine {
 public:
  static SpeechEngine& Instance();

  // Where the synthesiser's data is: the directory holding "espeak-ng-data"
  // ("" = the installed data). Takes effect only before the first use; false
  // once the synthesiser has started.
  bool SetDataPath(std::string directory);

  // 0 when the synthesiser is ready (it is started on first use), else
  // kSpeechNoEngine.
  int Status();

  // Renders UTF-8 text (SSML elements honoured when `markup`; unknown ones are
  // ignored) into 16-bit samples at 8000/s, appended to *out. `cancel`, when
  // given, is polled while rendering. 0 or a negative code.
  int Synthesize(std::string_view utf8, SpeechLanguage language, bool markup, std::vector<int16_t>* out,
                 const std::atomic<bool>* cancel = nullptr);

 private:
  SpeechEngine() = default;
  ~SpeechEngine();
  int StartLocked();

  std::mutex mu_;   // every call into the synthesiser
  int status_ = 1;  // 1: not started yet
  std::string data_path_;
  bool has_voice_ = false;
  SpeechLanguage voice_ = SpeechLanguage::kChinese;
  int engine_rate_ = 0;
};

// Resamples 16-bit mono samples between rates. False on failure.
bool ResampleTo(std::vector<int16_t>& samples, int from_rate, int to_rate);

}  // namespace hv
