/*
 * Wraps espeak-ng as a singleton that starts lazily. Status or Synthesize starts the library once
 * under the mutex, after checking that the phoneme data exists. status_ is 1 before the start, 0
 * when ready, and a failure code kept for good. Synthesize switches the voice only when the
 * language changes, renders synchronously through OnSynth into a local buffer, then resamples it
 * outside the lock and appends it to the caller's vector.
 */
#include "lines/speech_engine.h"

#include <espeak-ng/speak_lib.h>
#include <samplerate.h>
#include <sys/stat.h>

#include <cmath>
#include <mutex>
#include <string>

#include "lines/sound_device.h"

namespace hv {
namespace {

// Passed to espeak as user_data and handed back to OnSynth with every chunk of samples.
struct SynthTarget {
  std::vector<int16_t>* samples;
  const std::atomic<bool>* cancel;
};

int OnSynth(short* wav, int count, espeak_EVENT* events) {
  auto* target = events ? static_cast<SynthTarget*>(events->user_data) : nullptr;
  if (!target) return 0;
  if (wav && count > 0) target->samples->insert(target->samples->end(), wav, wav + count);
  // A nonzero return asks espeak to stop synthesising, which is how a set cancel flag ends a long
  // text early.
  return (target->cancel && target->cancel->load()) ? 1 : 0;
}

// A data directory counts only when it holds "phontab" as a regular file.
bool HasPhonemeTable(const std::string& data_dir) {
  struct stat st {};
  return ::stat((data_dir + "/phontab").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

const char* SpeechVoiceName(SpeechLanguage language) {
  return language == SpeechLanguage::kChinese ? "cmn-latn-pinyin" : "en-us";
}

SpeechEngine& SpeechEngine::Instance() {
  static SpeechEngine engine;
  return engine;
}

SpeechEngine::~SpeechEngine() {
  std::lock_guard lk(mu_);
  // The library is shut down only when it was started successfully.
  if (status_ == 0) espeak_Terminate();
}

bool SpeechEngine::SetDataPath(std::string directory) {
  std::lock_guard lk(mu_);
  // Once a start has been tried, whether it succeeded or failed, the path can no longer change.
  if (status_ != 1) return false;
  data_path_ = std::move(directory);
  return true;
}

int SpeechEngine::StartLocked() {
  // A failed start is not retried: every later call gets the same code.
  if (status_ != 1) return status_;
  // The library falls back to built-in places when the data is missing and
  // still reports success: check the data is there before starting it.
  if (!data_path_.empty() && !HasPhonemeTable(data_path_ + "/espeak-ng-data")) {
    status_ = kSpeechNoEngine;
    return status_;
  }
  const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, data_path_.empty() ? nullptr : data_path_.c_str(),
                                     espeakINITIALIZE_DONT_EXIT);
  const char* used = nullptr;
  espeak_Info(&used);
  if (rate <= 0 || !used || !HasPhonemeTable(used)) {
    // The library started but its data is unusable: it is shut down before the failure is
    // recorded.
    if (rate > 0) espeak_Terminate();
    status_ = kSpeechNoEngine;
    return status_;
  }
  engine_rate_ = rate;
  espeak_SetSynthCallback(OnSynth);
  status_ = 0;
  return status_;
}

int SpeechEngine::Status() {
  std::lock_guard lk(mu_);
  return StartLocked();
}

int SpeechEngine::Synthesize(std::string_view utf8, SpeechLanguage language, bool markup, std::vector<int16_t>* out,
                             const std::atomic<bool>* cancel) {
  std::vector<int16_t> raw;
  int rate = 0;
  {
    std::lock_guard lk(mu_);
    if (int s = StartLocked(); s != 0) return s;
    // Changing the voice loads its dictionary: only when the language changes.
    if (!has_voice_ || voice_ != language) {
      // Cleared first, so that if setting the voice fails, the next call tries again instead of
      // assuming the old voice.
      has_voice_ = false;
      if (espeak_SetVoiceByName(SpeechVoiceName(language)) != EE_OK) return kSpeechNoVoice;
      voice_ = language;
      has_voice_ = true;
    }
    const std::string text(utf8);  // espeak wants a terminated string
    SynthTarget target{&raw, cancel};
    unsigned flags = espeakCHARS_UTF8 | (markup ? espeakSSML : 0);
    // The size includes the terminating zero.
    if (espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, flags, nullptr, &target) != EE_OK) {
      return kSpeechSynthFailed;
    }
    // The rate is copied under the lock, so resampling can run after the lock is released while
    // other lines synthesise.
    rate = engine_rate_;
  }
  if (!ResampleTo(raw, rate, kSoundRate)) return kSpeechResampleFailed;
  // Appends to *out, keeping what it held. On any failure *out is left untouched.
  out->insert(out->end(), raw.begin(), raw.end());
  return 0;
}

bool ResampleTo(std::vector<int16_t>& samples, int from_rate, int to_rate) {
  if (samples.empty() || from_rate == to_rate) return true;
  const double ratio = double(to_rate) / double(from_rate);
  std::vector<float> in(samples.size());
  src_short_to_float_array(samples.data(), in.data(), int(in.size()));
  // The output gets a margin beyond the expected length. For example, 1000 samples from 16000/s to
  // 8000/s give a ratio of 0.5 and a buffer of 500 + 16 = 516.
  std::vector<float> out(size_t(std::ceil(double(in.size()) * ratio)) + 16);
  SRC_DATA data{};
  data.data_in = in.data();
  data.input_frames = long(in.size());
  data.data_out = out.data();
  data.output_frames = long(out.size());
  data.src_ratio = ratio;
  if (src_simple(&data, SRC_SINC_MEDIUM_QUALITY, 1) != 0) return false;
  // Trims the result to the frames actually generated.
  samples.resize(size_t(data.output_frames_gen));
  src_float_to_short_array(out.data(), samples.data(), int(samples.size()));
  return true;
}

}  // namespace hv
