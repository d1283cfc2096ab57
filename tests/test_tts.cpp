// Speech: texts rendered into wave files of the four formats, and spoken on
// the sound device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "base/clock.h"
#include "base/text.h"
#include "lines/sound_file.h"
#include "lines/speech_engine.h"
#include "lines/tts.h"
#include "voice_test_support.h"

namespace hv {
namespace {

using namespace voicetest;

const std::string& ChineseText() { return HV_GBK("您好，欢迎致电，请按一号键。"); }
const char* kEnglishText = "Hello, welcome. Please press one.";

double Seconds(const std::vector<int16_t>& s) { return double(s.size()) / 8000.0; }

struct FormatCase {
  int format;
  WaveFormat wave;
  const char* encoding;  // soxi -e
};

TEST(MsTts, RendersChineseAndEnglishInEveryFormat) {
  TagMsTTS tts;
  ASSERT_EQ(tts.creation_result(), 0);
  ScratchDir dir;
  const FormatCase formats[] = {
      {0, WaveFormat::Pcm16(), "Signed Integer PCM"},
      {1, WaveFormat::ALaw(), "A-law"},
      {2, WaveFormat::MuLaw(), "u-law"},
      {5, WaveFormat::Pcm8(), "Unsigned Integer PCM"},
  };
  for (bool chinese : {true, false}) {
    const std::string text = chinese ? ChineseText() : kEnglishText;
    for (const auto& f : formats) {
      SCOPED_TRACE(chinese ? "chinese" : "english");
      SCOPED_TRACE(f.format);
      const std::string path = dir / ("s" + std::to_string(f.format) + (chinese ? "zh" : "en") + ".wav");
      ASSERT_EQ(tts.SpeakToFile(text, path, chinese, f.format), 0);
      const std::vector<uint8_t> file = ReadBytes(path);
      ASSERT_GE(file.size(), 46u);
      EXPECT_EQ(ReadLe32(&file[16]), 18u);  // fmt chunk without extra format bytes
      WaveFormat format;
      const std::vector<int16_t> s = WaveSamples(path, &format);
      EXPECT_EQ(format, f.wave);
      // A sentence of this length takes one to six seconds to say.
      EXPECT_GT(Seconds(s), 1.0);
      EXPECT_LT(Seconds(s), 6.0);
      EXPECT_GT(Rms(s), 500.0);
      if (HaveSox()) {
        EXPECT_EQ(Soxi("-r", path), "8000");
        EXPECT_EQ(Soxi("-c", path), "1");
        EXPECT_EQ(Soxi("-e", path), f.encoding);
        auto sox = SoxDecode(path);
        ASSERT_TRUE(sox);
        EXPECT_EQ(*sox, s);
      }
    }
  }
}

TEST(MsTts, ChineseTextIsSpokenAsChinese) {
  // Read with the English voice, Chinese characters are spelt out one by one
  // as "Chinese letter", which takes far longer than saying them.
  ScratchDir dir;
  std::vector<int16_t> zh, en_voice;
  ASSERT_EQ(SpeechEngine::Instance().Synthesize(Utf8FromGbk(ChineseText()), SpeechLanguage::kChinese, false, &zh), 0);
  ASSERT_EQ(SpeechEngine::Instance().Synthesize(Utf8FromGbk(ChineseText()), SpeechLanguage::kEnglish, false, &en_voice),
            0);
  EXPECT_LT(Seconds(zh) * 2, Seconds(en_voice)) << Seconds(zh) << " s vs " << Seconds(en_voice) << " s";
}

TEST(MsTts, AFileThatCannotBeCreatedFails) {
  TagMsTTS tts;
  ScratchDir dir;
  EXPECT_EQ(tts.SpeakToFile(kEnglishText, dir / "no/dir/s.wav", false, 0), -1);
  EXPECT_FALSE(std::filesystem::exists(dir / "no"));
}

TEST(Tts, SpeaksOnTheSoundDeviceUntilDone) {
  FileSoundOptions o;
  o.pace = false;
  FileSoundDevice device(o);
  TagTTS tts(kDefaultSoundDevice, &device);
  ASSERT_EQ(tts.error(), 0);
  EXPECT_TRUE(tts.IsDone());
  ASSERT_EQ(tts.SpeakText(ChineseText(), true), 0);
  ASSERT_TRUE(WaitUntil([&] { return tts.IsDone(); }));
  // What was spoken is what the same text renders into a file, up to the
  // synthesiser's own variation from one utterance to the next.
  ScratchDir dir;
  TagMsTTS file_tts;
  ASSERT_EQ(file_tts.SpeakToFile(ChineseText(), dir / "s.wav", true, 0), 0);
  const std::vector<int16_t> spoken = device.Captured(), rendered = WaveSamples(dir / "s.wav");
  EXPECT_NEAR(double(spoken.size()), double(rendered.size()), 0.02 * double(rendered.size()));
  EXPECT_NEAR(Rms(spoken), Rms(rendered), 0.2 * Rms(rendered));
}

TEST(Tts, SpeaksTextFiles) {
  ScratchDir dir;
  WriteBytes(dir / "en.txt", std::vector<uint8_t>(kEnglishText, kEnglishText + std::strlen(kEnglishText)));
  const std::string marked = "<speak>" + ChineseText() + "<break time=\"300ms\"/></speak>";
  WriteBytes(dir / "zh.xml", std::vector<uint8_t>(marked.begin(), marked.end()));
  FileSoundOptions o;
  o.pace = false;
  for (const char* name : {"en.txt", "zh.xml"}) {
    FileSoundDevice device(o);
    TagTTS tts(kDefaultSoundDevice, &device);
    ASSERT_EQ(tts.SpeakFile(dir / name, std::string(name).ends_with(".xml")), 0) << name;
    ASSERT_TRUE(WaitUntil([&] { return tts.IsDone(); }));
    const std::vector<int16_t> spoken = device.Captured();
    EXPECT_GT(Seconds(spoken), 1.0) << name;
    EXPECT_GT(Rms(spoken), 500.0) << name;
  }
  FileSoundDevice device(o);
  TagTTS tts(kDefaultSoundDevice, &device);
  EXPECT_EQ(tts.SpeakFile(dir / "missing.txt", false), -1);
  EXPECT_TRUE(tts.IsDone());
}

TEST(Tts, StopEndsALongUtterance) {
  FileSoundDevice device;  // paced in real time
  TagTTS tts(kDefaultSoundDevice, &device);
  std::string text;
  for (int i = 0; i < 20; ++i) text += "This sentence is spoken only so that it can be stopped. ";
  ASSERT_EQ(tts.SpeakText(text, false), 0);
  EXPECT_FALSE(tts.IsDone());
  tts.Stop();
  EXPECT_TRUE(tts.IsDone());
  EXPECT_LT(Seconds(device.Captured()), 10.0);
}

// Without the synthesiser's data the objects keep the failure: nothing is
// created and nobody waits. Run in a child process, as the synthesiser starts
// once per process.
TEST(TtsWithoutEngine, KeepsTheFailureAndNeverWaits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!SpeechEngine::Instance().SetDataPath("/nonexistent-speech-data")) std::_Exit(2);
        ScratchDir dir;
        TagMsTTS file_tts;
        bool ok = file_tts.creation_result() == kSpeechNoEngine;
        ok = ok && file_tts.SpeakToFile(kEnglishText, dir / "s.wav", false, 0) == kSpeechNoEngine;
        ok = ok && !std::filesystem::exists(dir / "s.wav");
        FileSoundDevice device;
        TagTTS tts(kDefaultSoundDevice, &device);
        ok = ok && tts.error() == kSpeechNoEngine && tts.IsDone();
        ok = ok && tts.SpeakText(kEnglishText, false) == kSpeechNoEngine && tts.IsDone();
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace hv
