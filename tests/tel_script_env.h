// What a telephony script file needs around its run, from its directives
// (lines starting with "//@", beside those of tests/script_run_support.h):
//
//   //@ line virtual           a virtual line: the keys cell is its keypad,
//                              plays and recordings use the sound device
//   //@ line keybuffer         a line with a key buffer that GetKeys collects
//                              from, as a board line does
//   //@ clock virtual          a manual clock that moves forward by itself on
//                              every sleep: time-outs cost no real time
//   //@ clock scaled N         a clock N times faster than real time (waits
//                              on sockets, which the clock cannot skip)
//   //@ sound [FEED]           the file sound device (what is played is
//                              captured; recordings read FEED, else silence)
//   //@ files DIR              copies DIR (beside the script) into the work dir
//   //@ source PATH...         copies files of the source tree (e.g. the
//                              demo's scripts) into the work dir
//   //@ faxdata DIR            the code table and fonts of Txt2FaxFile (made
//                              at build time by tools/make-faxdata) in DIR
//   //@ library NAME           copies the example library (demo/libcall) into
//                              the work dir as NAME
//   //@ tone FILE HZ MS KIND   writes a voice file before the run: a sine tone,
//                              KIND wav16 (PCM WAV), wavalaw (A-law WAV) or
//                              alaw (raw A-law)
//   //@ memory NAME            NAME (a resolved prompt name, read from the
//                              file it names) in the process-wide voice memory
//                              for the run
//   //@ keys TEXT              keys waiting before the run
//   //@ at LINE keys TEXT [N]  keys arriving before the operation on LINE
//   //@ capture FILE...        after the run: what was played is exactly these
//                              voice files, one after another
//   //@ wav FILE [SAMPLES]     after the run: FILE is a 16-bit 8 kHz mono WAV
//                              file (with that many samples)
//   //@ same FILE1 FILE2       after the run: the two files hold the same bytes
//   //@ joined FILE PART...    after the run: FILE is a WAV file whose voice is
//                              the voice of the PARTs one after another
//   //@ missing FILE           after the run: FILE does not exist
//   //@ words DIR EXT NAME...  writes DIR/NAME+EXT holding "[NAME]" for each
//                              NAME (a prompt whose bytes say its name); a
//                              word NAME=\n writes a line feed instead
//   //@ voclib DIR CHAR=NAME... writes DIR/HvVocLib.dat: each GBK character
//                              CHAR has the syllable NAME; every syllable the
//                              engine can name (those, the polyphones', the
//                              punctuation's, digits, letters, "mute") has a
//                              recording whose bytes are "[NAME]"
//   //@ holds FILE TEXT        after the run: FILE holds exactly TEXT
//   //@ played SAMPLES         after the run: that many samples were played
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/keys_cell.h"
#include "base/status.h"
#include "lines/hvcall.h"
#include "lines/key_collect.h"
#include "lines/pinyin_engine.h"
#include "lines/sample_codec.h"
#include "lines/sound_file.h"
#include "lines/vircall.h"
#include "lines/voc_lib.h"
#include "lines/voc_mem.h"
#include "lines/voice_source.h"
#include "lines/wave_file.h"
#include "script_run_support.h"

namespace hv::testing {

// A line with a key buffer (as a board line has): GetKeys collects from it,
// KeysLen and ClearKeys work on it. Keys arrive from the test.
class KeyBufferLine final : public TagHvCall {
 public:
  explicit KeyBufferLine(int line) {
    lineNo = line;
    channelIndex = line;
    lineType.store(kLineAnalogTrunk);
    SetLineName("KeyBufferLine" + std::to_string(line) + "#");
  }
  int GetKeys(std::string& out, int maxLen, int timeoutSeconds, char endKey) override {
    return CollectLineKeys(*this, out, maxLen, timeoutSeconds, endKey);
  }
  int KeysLen() override {
    TagHvCall::KeysLen();
    return int(HeldKeys().size());
  }
  void ClearKeys() override { EmptyKeys(); }
};

// The voice of a file as 16-bit samples (empty when it cannot be read).
inline std::vector<int16_t> VoiceSamples(const std::filesystem::path& file) {
  auto src = OpenFileSource(file.string());
  if (!src) return {};
  auto voice = DescribeVoice(*src, IsVoxName(file.string()));
  if (!voice || voice->coding == SampleCoding::kNone) return {};
  std::vector<uint8_t> bytes(voice->layout.data_length);
  bytes.resize(src->ReadAt(voice->layout.data_offset, bytes.data(), bytes.size()));
  return DecodeSamples(voice->coding, bytes);
}

// "[NAME]" for every NAME (NAME=\n: a line feed) in DIR/NAME+EXT.
inline void WriteWords(const std::vector<std::string>& d) {
  std::filesystem::create_directories(d.at(1));
  for (size_t i = 3; i < d.size(); ++i) {
    const size_t eq = d[i].find('=');
    const std::string name = d[i].substr(0, eq);
    const std::string text = eq == std::string::npos        ? "[" + name + "]"
                             : d[i].substr(eq + 1) == "\\n" ? "\n"
                                                            : d[i].substr(eq + 1);
    WriteFile(std::filesystem::path(d[1]) / (name + d[2]), text);
  }
}

// A voice library whose recordings say their names (see //@ voclib).
inline void WriteVocLib(const std::vector<std::string>& d) {
  CharTableBuilder table;
  std::set<std::string> names{std::string(kMuteName), "DIAN3", "FU4", "JIAN3", "JIA1", "ZHENG4"};
  for (const DuoyinZi& p : Polyphones()) names.insert(p.pinyin);
  for (char c = '0'; c <= '9'; ++c) names.insert(std::string(1, c));
  for (char c = 'A'; c <= 'Z'; ++c) names.insert(std::string(1, c));
  for (size_t i = 2; i < d.size(); ++i) {
    const size_t eq = d[i].find('=');
    ASSERT_EQ(eq, 2u) << "voclib wants CHAR=NAME with one GBK character: " << d[i];
    const std::string name = d[i].substr(3);
    EXPECT_TRUE(table.Set(uint8_t(d[i][0]), uint8_t(d[i][1]), name)) << d[i];
    names.insert(name);
  }
  std::vector<VocLibRecording> recordings;
  for (const std::string& n : names) {
    const std::string said = "[" + n + "]";
    recordings.push_back({n, std::vector<uint8_t>(said.begin(), said.end())});
  }
  const std::vector<uint8_t> lib = BuildVocLib(recordings, table.bytes());
  std::filesystem::create_directories(d.at(1));
  WriteFile(std::filesystem::path(d[1]) / kVocLibFileName, std::string(lib.begin(), lib.end()));
}

inline void WriteTone(const std::filesystem::path& file, int hz, int ms, const std::string& kind) {
  std::vector<int16_t> samples(size_t(ms) * 8);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = int16_t(8000 * std::sin(2 * M_PI * hz * double(i) / 8000.0));
  }
  std::vector<uint8_t> bytes;
  if (kind == "wav16") {
    const auto data = EncodeSamples(SampleCoding::kPcm16, samples);
    bytes = MakeWaveHeader(WaveFormat::Pcm16(), uint32_t(data.size()));
    bytes.insert(bytes.end(), data.begin(), data.end());
  } else if (kind == "wavalaw") {
    const auto data = EncodeSamples(SampleCoding::kALaw, samples);
    bytes = MakeWaveHeader(WaveFormat::ALaw(), uint32_t(data.size()));
    bytes.insert(bytes.end(), data.begin(), data.end());
  } else if (kind == "alaw") {
    bytes = EncodeSamples(SampleCoding::kALaw, samples);
  } else {
    ADD_FAILURE() << "unknown tone kind " << kind;
    return;
  }
  std::filesystem::create_directories(std::filesystem::absolute(file).parent_path());
  WriteFile(file, std::string(bytes.begin(), bytes.end()));
}

class TelScriptEnv {
 public:
  static constexpr int kStatusLines = 8;  // the run's line and its peers
  // Reads the directives of the script; call in the work dir, before the run.
  TelScriptEnv(const ScriptExpectations& e, const std::filesystem::path& sourceDir) {
    for (const auto& d : e.other) {
      const std::string& verb = d[0];
      if (verb == "line" && d.size() > 1) {
        lineKind_ = d[1];
      } else if (verb == "clock" && d.size() > 2 && d[1] == "scaled") {
        clock_ = std::make_unique<ScaledClock>(std::stod(d[2]));
        clockGuard_ = std::make_unique<ScopedClock>(*clock_);
      } else if (verb == "clock") {
        clock_ = std::make_unique<ManualClock>(1'700'000'000'000, /*auto_advance=*/true);
        clockGuard_ = std::make_unique<ScopedClock>(*clock_);
      } else if (verb == "sound") {
        FileSoundOptions o;
        if (d.size() > 1) o.feed_path = d[1];
        sound_ = std::make_unique<FileSoundDevice>(o);
        soundGuard_ = std::make_unique<ScopedSoundDevice>(*sound_);
      } else if (verb == "files" && d.size() > 1) {
        std::filesystem::copy(sourceDir / d[1], d[1], std::filesystem::copy_options::recursive);
      } else if (verb == "source") {
        for (size_t i = 1; i < d.size(); ++i) {
          const std::filesystem::path from = std::filesystem::path(HVTEL_SOURCE_DIR) / d[i];
          std::filesystem::copy_file(from, from.filename(), std::filesystem::copy_options::overwrite_existing);
        }
      } else if (verb == "faxdata" && d.size() > 1) {
        const auto made = std::filesystem::path(HVTEL_BINARY_DIR) / "faxdata";
        if (std::filesystem::exists(made / "huffman.cod"))
          std::filesystem::copy(made, d[1], std::filesystem::copy_options::recursive);
        else
          skip_ = made.string() + " was not made (tools/make-faxdata needs Debian's unifont package)";
      } else if (verb == "library" && d.size() > 1) {
#ifdef HVTEL_EXAMPLE_LIBRARY
        std::filesystem::copy_file(HVTEL_EXAMPLE_LIBRARY, d[1]);
#else
        ADD_FAILURE() << "this test program is built without the example library";
#endif
      } else if (verb == "tone" && d.size() > 4) {
        WriteTone(d[1], std::stoi(d[2]), std::stoi(d[3]), d[4]);
      } else if (verb == "memory" && d.size() > 1) {
        EXPECT_GT(GlobalMemVocs().Load(d[1]), 0) << d[1];
        memory_.push_back(d[1]);
      } else if (verb == "keys" && d.size() > 1) {
        startKeys_ = d[1];
      } else if (verb == "words" && d.size() > 3) {
        WriteWords(d);
      } else if (verb == "voclib" && d.size() > 1) {
        WriteVocLib(d);
      } else if (verb == "peer" || verb == "lines" || verb == "child") {
        // other lines and child scripts: tests/test_run_scripts.cpp knows them
      } else if (verb == "capture" || verb == "wav" || verb == "same" || verb == "missing" || verb == "joined" ||
                 verb == "holds" || verb == "played") {
        checks_.push_back(d);
      } else {
        ADD_FAILURE() << "unknown directive " << verb;
      }
    }
    status_ = std::make_unique<TagMonitor>(kStatusLines);
    InstallLineStatus(status_.get());
  }
  ~TelScriptEnv() {
    PinyinEngine().Unload();  // each case loads the library of its own directory
    InstallLineStatus(nullptr);
    for (const auto& name : memory_) GlobalMemVocs().Unload(name);
  }

  // Why the script cannot run here (empty: it can).
  const std::string& Skip() const { return skip_; }

  // The line of the run, with the keys that wait before it.
  ScriptLineSetup MakeLine() {
    ScriptLineSetup s;
    if (lineKind_ == "virtual") {
      s.call = std::make_unique<TagVirCall>(0, "VirtualLine0#");
    } else if (lineKind_ == "keybuffer") {
      s.call = std::make_unique<KeyBufferLine>(0);
    } else {
      return s;
    }
    TagHvCall* call = s.call.get();
    AddKeys(*call, startKeys_);
    s.extra = [this, call](const ScriptDirective& d) {
      if (d.action != "keys") return false;
      AddKeys(*call, d.text);
      return true;
    };
    return s;
  }

  // The checks after the run.
  void Check() const {
    for (const auto& d : checks_) {
      if (d[0] == "capture") CheckCapture(d);
      if (d[0] == "wav") CheckWav(d);
      if (d[0] == "same") CheckSame(d);
      if (d[0] == "joined") CheckJoined(d);
      if (d[0] == "holds") CheckHolds(d);
      if (d[0] == "played") {
        ASSERT_TRUE(sound_) << "played needs //@ sound";
        EXPECT_EQ(sound_->Captured().size(), std::stoul(d.at(1))) << "samples played";
      }
      if (d[0] == "missing") {
        EXPECT_FALSE(std::filesystem::exists(d.at(1))) << d[1] << " exists";
      }
    }
  }

 private:
  void AddKeys(TagHvCall& call, const std::string& keys) const {
    if (keys.empty()) return;
    if (lineKind_ == "virtual") {
      TypeKeys(call.lineNo, keys);
    } else {
      call.AddKeys(keys);
    }
  }
  void CheckCapture(const std::vector<std::string>& d) const {
    ASSERT_TRUE(sound_) << "capture needs //@ sound";
    std::vector<int16_t> want;
    for (size_t i = 1; i < d.size(); ++i) {
      const auto part = VoiceSamples(d[i]);
      EXPECT_FALSE(part.empty()) << d[i] << " holds no voice";
      want.insert(want.end(), part.begin(), part.end());
    }
    const std::vector<int16_t> got = sound_->Captured();
    EXPECT_EQ(got.size(), want.size()) << "samples played";
    EXPECT_TRUE(got == want) << "what was played differs from the files named";
  }
  static void CheckWav(const std::vector<std::string>& d) {
    const std::string bytes = ReadFile(d.at(1));
    const auto layout = ParseWave(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(layout) << d[1] << " is no WAV file";
    EXPECT_EQ(layout->format, WaveFormat::Pcm16());
    EXPECT_EQ(layout->data_offset + layout->data_length, bytes.size());
    EXPECT_EQ(ReadLe32(reinterpret_cast<const uint8_t*>(bytes.data()) + 4), bytes.size() - 8);
    if (d.size() > 2) {
      EXPECT_EQ(layout->data_length / 2, std::stoul(d[2])) << "samples in " << d[1];
    }
  }
  static void CheckJoined(const std::vector<std::string>& d) {
    const std::string bytes = ReadFile(d.at(1));
    const auto layout = ParseWave(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(layout) << d[1] << " is no WAV file";
    EXPECT_EQ(layout->data_offset + layout->data_length, bytes.size());
    EXPECT_EQ(ReadLe32(reinterpret_cast<const uint8_t*>(bytes.data()) + 4), bytes.size() - 8);
    std::vector<int16_t> want;
    for (size_t i = 2; i < d.size(); ++i) {
      const auto part = VoiceSamples(d[i]);
      want.insert(want.end(), part.begin(), part.end());
    }
    EXPECT_TRUE(VoiceSamples(d[1]) == want) << d[1] << " is not the voice of the parts joined";
  }
  static void CheckHolds(const std::vector<std::string>& d) {
    std::string want;
    for (size_t i = 2; i < d.size(); ++i) want += (i > 2 ? " " : "") + d[i];
    ASSERT_TRUE(std::filesystem::exists(d.at(1))) << d[1] << " is missing";
    EXPECT_EQ(ReadFile(d[1]), want) << d[1];
  }
  static void CheckSame(const std::vector<std::string>& d) {
    ASSERT_TRUE(std::filesystem::exists(d.at(1))) << d[1] << " is missing";
    ASSERT_TRUE(std::filesystem::exists(d.at(2))) << d[2] << " is missing";
    EXPECT_TRUE(ReadFile(d[1]) == ReadFile(d[2])) << d[1] << " differs from " << d[2];
  }

  std::string lineKind_;
  std::string startKeys_;
  std::string skip_;
  std::vector<std::vector<std::string>> checks_;
  std::vector<std::string> memory_;
  std::unique_ptr<Clock> clock_;
  std::unique_ptr<ScopedClock> clockGuard_;
  std::unique_ptr<FileSoundDevice> sound_;
  std::unique_ptr<ScopedSoundDevice> soundGuard_;
  std::unique_ptr<TagMonitor> status_;
};

}  // namespace hv::testing
