// hvvoclib READINGS OUT: writes the voice library of the concatenation
// engine ("HvVocLib.dat", lines/voc_lib.h) to OUT.
//
// READINGS is the Unihan readings file (Unihan_Readings.txt of Debian's
// unicode-data, unpacked): each GB2312 character from 0xB0A1 on gets its
// kMandarin reading as a syllable name in capitals with a tone digit
// (xíng -> XING2, lǜ -> LV4, a neutral tone -> 5). Every syllable named, the
// names of the polyphone list and of the punctuation rules, the digits and
// the capital letters are spoken by espeak-ng (syllables and digits with the
// voice cmn-latn-pinyin, letters with en-us), trimmed of the silence around
// them and stored as 8 kHz A-law; "mute" is 200 ms of silence.
// tools/make-voclib runs this at set-up.
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/text.h"
#include "lines/g711.h"
#include "lines/pinyin_engine.h"
#include "lines/sample_codec.h"
#include "lines/speech_engine.h"
#include "lines/voc_lib.h"
#include "lines/voice_io.h"

namespace {

using namespace hv;

constexpr uint8_t kFirstLead = 0xB0;
constexpr uint8_t kLastLead = 0xF7;
constexpr size_t kMuteSamples = 1600;  // 200 ms
constexpr int kSilenceLevel = 400;     // |sample| at or below: silence around a syllable
constexpr size_t kLeadMargin = 80;     // samples kept before the voice (10 ms)
constexpr size_t kTailMargin = 160;    // and after it (20 ms)
constexpr const char* kDigitSyllables[10] = {"ling2", "yi1", "er4", "san1", "si4", "wu3", "liu4", "qi1", "ba1", "jiu3"};

// The code points of a UTF-8 text.
std::vector<char32_t> CodePoints(std::string_view s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < n && i + size_t(k) < s.size(); ++k)
      cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += size_t(n);
  }
  return out;
}

// A vowel or nasal carrying a tone mark: its letter and tone.
struct Marked {
  char32_t cp;
  char letter;
  int tone;
};
constexpr Marked kMarked[] = {
    {U'ā', 'A', 1}, {U'á', 'A', 2}, {U'ǎ', 'A', 3}, {U'à', 'A', 4}, {U'ē', 'E', 1}, {U'é', 'E', 2}, {U'ě', 'E', 3},
    {U'è', 'E', 4}, {U'ī', 'I', 1}, {U'í', 'I', 2}, {U'ǐ', 'I', 3}, {U'ì', 'I', 4}, {U'ō', 'O', 1}, {U'ó', 'O', 2},
    {U'ǒ', 'O', 3}, {U'ò', 'O', 4}, {U'ū', 'U', 1}, {U'ú', 'U', 2}, {U'ǔ', 'U', 3}, {U'ù', 'U', 4}, {U'ǖ', 'V', 1},
    {U'ǘ', 'V', 2}, {U'ǚ', 'V', 3}, {U'ǜ', 'V', 4}, {U'ü', 'V', 0}, {U'ê', 'E', 0}, {U'ế', 'E', 2}, {U'ề', 'E', 4},
    {U'ḿ', 'M', 2}, {U'ń', 'N', 2}, {U'ň', 'N', 3}, {U'ǹ', 'N', 4},
};

// "xíng" -> "XING2"; "" when the reading holds something else or is too long.
std::string SyllableName(std::string_view reading) {
  std::string name;
  int tone = 5;
  for (char32_t cp : CodePoints(reading)) {
    if (cp >= 'a' && cp <= 'z') {
      name.push_back(char(cp - 'a' + 'A'));
      continue;
    }
    if (cp == 0x0304 || cp == 0x0301 || cp == 0x030C || cp == 0x0300) {  // combining tone marks
      tone = cp == 0x0304 ? 1 : cp == 0x0301 ? 2 : cp == 0x030C ? 3 : 4;
      continue;
    }
    if (cp == 0x0308 && !name.empty() && name.back() == 'U') {  // combining diaeresis
      name.back() = 'V';
      continue;
    }
    if (cp == 0x0302) continue;  // circumflex (ê)
    bool known = false;
    for (const Marked& m : kMarked) {
      if (m.cp != cp) continue;
      name.push_back(m.letter);
      if (m.tone != 0) tone = m.tone;
      known = true;
    }
    if (!known) return {};
  }
  if (name.empty()) return {};
  name.push_back(char('0' + tone));
  return name.size() <= kCharNameSize ? name : std::string();
}

// kMandarin readings by code point (the first reading of each).
std::map<char32_t, std::string> ReadReadings(const char* path) {
  std::map<char32_t, std::string> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("U+", 0) != 0) continue;
    const size_t tab1 = line.find('\t');
    const size_t tab2 = line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos || line.compare(tab1 + 1, tab2 - tab1 - 1, "kMandarin") != 0) continue;
    std::string reading = line.substr(tab2 + 1);
    if (const size_t sp = reading.find(' '); sp != std::string::npos) reading.resize(sp);
    out[char32_t(std::stoul(line.substr(2, tab1 - 2), nullptr, 16))] = reading;
  }
  return out;
}

// The voice of a text, trimmed of the silence around it, at most as long as
// the engine uses, as A-law.
std::vector<uint8_t> Speak(const std::string& text, SpeechLanguage language) {
  std::vector<int16_t> s;
  if (SpeechEngine::Instance().Synthesize(text, language, false, &s) != 0) return {};
  size_t from = 0, to = s.size();
  while (from < to && std::abs(int(s[from])) <= kSilenceLevel) ++from;
  while (to > from && std::abs(int(s[to - 1])) <= kSilenceLevel) --to;
  if (from == to) return {};
  from = from > kLeadMargin ? from - kLeadMargin : 0;
  to = std::min(s.size(), to + kTailMargin);
  to = std::min(to, from + size_t(kMaxRecordingBytes));
  return EncodeSamples(SampleCoding::kALaw, std::span<const int16_t>(s.data() + from, to - from));
}

// What espeak-ng says for a name, and in which voice.
std::pair<std::string, SpeechLanguage> Utterance(const std::string& name) {
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '9')
    return {kDigitSyllables[name[0] - '0'], SpeechLanguage::kChinese};
  if (name.size() == 1) return {name, SpeechLanguage::kEnglish};
  std::string text;
  for (char c : name) text.push_back(AsciiLower(c));
  return {text, SpeechLanguage::kChinese};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: hvvoclib UNIHAN_READINGS.txt OUT/HvVocLib.dat\n");
    return 2;
  }
  const auto readings = ReadReadings(argv[1]);
  if (readings.empty()) {
    std::fprintf(stderr, "hvvoclib: no kMandarin reading in %s\n", argv[1]);
    return 1;
  }
  if (SpeechEngine::Instance().Status() != 0) {
    std::fprintf(stderr, "hvvoclib: espeak-ng cannot start\n");
    return 1;
  }
  CharTableBuilder table;
  std::set<std::string> names;
  int characters = 0;
  for (int hi = kFirstLead; hi <= kLastLead; ++hi) {
    for (int lo = kGb2312FirstTrail; lo <= kGb2312LastTrail; ++lo) {
      const char gbk[2] = {char(hi), char(lo)};
      const auto cps = CodePoints(Utf8FromGbk(std::string_view(gbk, 2)));
      if (cps.size() != 1) continue;
      const auto it = readings.find(cps[0]);
      if (it == readings.end()) continue;
      const std::string name = SyllableName(it->second);
      if (name.empty()) continue;
      table.Set(uint8_t(hi), uint8_t(lo), name);
      names.insert(name);
      ++characters;
    }
  }
  for (const DuoyinZi& p : Polyphones()) names.insert(p.pinyin);
  for (const char* n : {"DIAN3", "FU4", "JIAN3", "JIA1", "ZHENG4"}) names.insert(n);
  for (char c = '0'; c <= '9'; ++c) names.insert(std::string(1, c));
  for (char c = 'A'; c <= 'Z'; ++c) names.insert(std::string(1, c));

  std::vector<VocLibRecording> recordings;
  recordings.push_back({std::string(kMuteName), std::vector<uint8_t>(kMuteSamples, kALawSilence)});
  for (const std::string& name : names) {
    const auto [text, language] = Utterance(name);
    std::vector<uint8_t> voice = Speak(text, language);
    if (voice.empty()) {
      std::fprintf(stderr, "hvvoclib: no voice for %s\n", name.c_str());
      continue;
    }
    recordings.push_back({name, std::move(voice)});
  }
  const std::vector<uint8_t> lib = BuildVocLib(recordings, table.bytes());
  if (!ReplaceFile(argv[2], lib)) {
    std::fprintf(stderr, "hvvoclib: cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("hvvoclib: %d characters, %zu recordings, %zu bytes in %s\n", characters, recordings.size(), lib.size(),
              argv[2]);
  return 0;
}
