#include "lines/tts.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "base/runlog.h"
#include "base/text.h"
#include "lines/sample_codec.h"
#include "lines/speech_engine.h"
#include "lines/voice_io.h"
#include "lines/wave_file.h"

namespace hv {
namespace {

// Any unknown format falls back to 8-bit PCM.
SampleCoding CodingOfSpeechFormat(int format) {
  switch (format) {
    case kSpeechPcm16: return SampleCoding::kPcm16;
    case kSpeechALaw: return SampleCoding::kALaw;
    case kSpeechMuLaw: return SampleCoding::kMuLaw;
    default: return SampleCoding::kPcm8;
  }
}

SpeechLanguage LanguageOf(bool chinese) { return chinese ? SpeechLanguage::kChinese : SpeechLanguage::kEnglish; }

// Retries on EINTR and continues after partial writes. A write of zero bytes counts as failure.
bool WriteAll(int fd, std::span<const uint8_t> bytes) {
  const uint8_t* p = bytes.data();
  size_t n = bytes.size();
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

constexpr size_t kWriteChunk = 400;  // samples; a stop is seen within one

}  // namespace

TagMsTTS::TagMsTTS() {
  // The engine status is kept, and every later call returns it when it is nonzero.
  creation_result_ = SpeechEngine::Instance().Status();
  if (creation_result_ != 0) {
    const std::string text =
        StrFormat("MS TTS : Could not create a TTS voice on the local machine, hr=0x%x", unsigned(creation_result_));
    WriteRunLogAlways(text);
    WriteRunLog(text);
  }
}

int TagMsTTS::SpeakToFile(std::string_view text, std::string_view path, bool chinese, int format) {
  if (creation_result_ != 0) return creation_result_;
  const std::string name(path);
  // The file is created or truncated before synthesis, so it exists even when synthesis fails.
  int fd = ::open(NativePath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int code = -errno;
    WriteRunLog(StrFormat("MS TTS: BindToFile(%s), hr=%d", name.c_str(), code));
    WriteRunLog(StrFormat("MS TTS: cpWavStream=NULL, ret=%d", code));
    return -1;
  }
  std::vector<int16_t> samples;
  const int result = SpeechEngine::Instance().Synthesize(Utf8FromGbk(text), LanguageOf(chinese), false, &samples);
  const SampleCoding coding = CodingOfSpeechFormat(format);
  const std::vector<uint8_t> data = EncodeSamples(coding, samples);
  const std::vector<uint8_t> header = MakeWaveHeader(FormatOf(coding), uint32_t(data.size()), 18);
  bool ok = WriteAll(fd, header) && WriteAll(fd, data);
  // A failed close counts as a failed write. A synthesis error is reported ahead of any write
  // error.
  if (::close(fd) != 0) ok = false;
  if (result != 0) return result;
  if (!ok) {
    WriteRunLog(StrFormat("MS TTS: cpWavStream=NULL, ret=%d", -1));
    return -1;
  }
  return 0;
}

TagTTS::TagTTS(int device, SoundDevice* sound) {
  error_ = SpeechEngine::Instance().Status();
  if (error_ != 0) return;
  int err = -1;
  // An injected device is used if one is given, otherwise the process sound device. A negative
  // error code is kept; anything else becomes -1.
  out_ = (sound ? *sound : TheSoundDevice()).OpenOutput(device, &err);
  if (!out_) error_ = err < 0 ? err : -1;
}

TagTTS::~TagTTS() { Stop(); }

void TagTTS::Stop() {
  if (thread_.joinable()) {
    cancel_ = true;
    thread_.join();
  }
  speaking_ = false;
}

int TagTTS::SpeakText(std::string_view text, bool chinese) {
  if (error_ != 0) return error_;
  return Start(Utf8FromGbk(text), chinese, false);
}

int TagTTS::SpeakFile(std::string_view path, bool is_markup) {
  if (error_ != 0) return error_;
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, bytes)) return -1;
  // Any byte of 0x80 or above makes the text be spoken as Chinese.
  const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b < 0x80; });
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return Start(Utf8FromGbk(text), !ascii, is_markup);
}

int TagTTS::Start(std::string utf8, bool chinese, bool markup) {
  // speaking_ is set before the thread exists, so the caller sees it at once. If the thread cannot
  // be created, the call returns -1.
  Stop();
  cancel_ = false;
  speaking_ = true;
  try {
    thread_ = std::thread(&TagTTS::Run, this, std::move(utf8), chinese, markup);
  } catch (const std::system_error&) {
    speaking_ = false;
    return -1;
  }
  return 0;
}

void TagTTS::Run(std::string utf8, bool chinese, bool markup) {
  std::vector<int16_t> samples;
  const int r = SpeechEngine::Instance().Synthesize(utf8, LanguageOf(chinese), markup, &samples, &cancel_);
  if (r == 0) {
    // cancel_ is checked between chunks, and a write error ends playback early.
    for (size_t i = 0; i < samples.size() && !cancel_; i += kWriteChunk) {
      if (out_->Write({samples.data() + i, std::min(kWriteChunk, samples.size() - i)}) != 0) break;
    }
    // A cancelled playback resets the output; otherwise the output is drained.
    if (cancel_) {
      out_->Reset();
    } else {
      out_->Drain();
    }
  }
  speaking_ = false;
}

}  // namespace hv
