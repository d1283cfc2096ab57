/*
 * Turns GBK text into a list of syllable names and joins the recordings of those names into a
 * voice file. The library is built whole in LoadVoiceLibrary and only then published in lib_ under
 * mu_. Every other operation copies that shared pointer through Loaded() and works without the
 * lock, so a concurrent Unload or load does not disturb it. TextToSyllables walks the text byte by
 * byte or pair by pair: single bytes go by rule, symbol pairs by table, characters through the
 * polyphone list and then the character table. Synthesize reads each name's recording from the
 * library file and writes WAV, VOX or raw A-law.
 */
#include "lines/pinyin_engine.h"

#include <algorithm>
#include <cstring>

#include "base/runlog.h"
#include "base/text.h"
#include "lines/sample_codec.h"
#include "lines/voc_lib.h"
#include "lines/voice_io.h"
#include "lines/voice_source.h"
#include "lines/vox.h"
#include "lines/wave_file.h"

namespace hv {

// Never changed once lib_ holds it; operations share it read-only.
struct CGetHypy::Library {
  std::string path;  // directory + "HvVocLib.dat", as the script wrote it
  VocLibIndex index;
  std::vector<uint8_t> table;
};

namespace {

// The character table is read no further than its last possible row (lead
// byte 0xFE): records beyond are never looked up.
constexpr size_t kMaxTableBytes = size_t(0xFE - kCharTableFirstLead + 1) * kGb2312RowSize * kCharRecordSize;

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

void Append(std::vector<std::string>& list, std::string_view name, int times = 1) {
  for (int k = 0; k < times; ++k) list.emplace_back(name);
}

// A byte of 0xA0 or below, with the bytes before and after it.
void SingleByte(uint8_t c, uint8_t prev, uint8_t next, std::vector<std::string>& list) {
  switch (c) {
    case '!':
    case '?': Append(list, kMuteName, 2); return;
    case ',':
    case ':':
    case ';': Append(list, kMuteName); return;
    case '.':
      // A full stop between two digits is a decimal point, e.g. "3.5" reads 3 DIAN3 5.
      if (IsDigit(prev) && IsDigit(next)) {
        Append(list, "DIAN3");
      } else if (next != '.') {
        Append(list, kMuteName);  // a run of full stops pauses once, at its end
      }
      return;
    // A sign with no digit before it and a digit after it reads as a sign: "-5" gives FU4, while
    // "3-5" gives JIAN3.
    case '+': Append(list, !IsDigit(prev) && IsDigit(next) ? "ZHENG4" : "JIA1"); return;
    case '-': Append(list, !IsDigit(prev) && IsDigit(next) ? "FU4" : "JIAN3"); return;
    default: break;
  }
  // Small letters are named by their capitals, so 'b' and 'B' share one recording name.
  if (c >= 'a' && c <= 'z') {
    list.emplace_back(1, char(c - 'a' + 'A'));
  } else if ((c >= 'A' && c <= 'Z') || IsDigit(c)) {
    // Spaces, control bytes and any other punctuation give no name.
    list.emplace_back(1, char(c));
  }
}

// The lead byte forms the high half of the code, e.g. 0xA3, 0xAC matches 0xA3AC.
bool IsPair(uint8_t hi, uint8_t lo, uint16_t code) { return (hi << 8 | lo) == code; }

// Symbols of GB2312 rows 1-15 that have a name or a pause of their own;
// false for a Chinese character.
bool SymbolPair(uint8_t hi, uint8_t lo, std::vector<std::string>& list) {
  // Example: lo 0xC7 is 2 past 0xC5 and gives the name "3".
  if (hi == 0xA2 && lo >= 0xC5 && lo <= 0xCD) {  // (1) .. (9)
    list.emplace_back(1, char('1' + (lo - 0xC5)));
  } else if (hi == 0xA3 && lo >= 0xB0 && lo <= 0xB9) {  // full-width digits
    list.emplace_back(1, char('0' + (lo - 0xB0)));
  } else if (hi == 0xA3 && lo >= 0xC1 && lo <= 0xDA) {  // full-width capitals
    list.emplace_back(1, char('A' + (lo - 0xC1)));
  } else if (hi == 0xA3 && lo >= 0xE1 && lo <= 0xFA) {  // full-width small letters
    // Full-width small letters, like ASCII ones, are named by their capitals.
    list.emplace_back(1, char('A' + (lo - 0xE1)));
  } else if (IsPair(hi, lo, 0xA3AC) || IsPair(hi, lo, 0xA3BA) || IsPair(hi, lo, 0xA3BB)) {  // comma, colon, semicolon
    Append(list, kMuteName);
  } else if (IsPair(hi, lo, 0xA1A3) || IsPair(hi, lo, 0xA3BF) || IsPair(hi, lo, 0xA3A1) ||
             IsPair(hi, lo, 0xA3AE)) {  // full stops, question and exclamation marks
    Append(list, kMuteName, 2);
  } else if (hi < kCharTableFirstLead) {  // any other symbol
    Append(list, kMuteName);
  } else {
    return false;
  }
  return true;
}

// The polyphone reading of the character at i of text (n bytes), or nothing.
std::string_view PolyphoneAt(const char* text, size_t n, size_t i) {
  // An entry for the first character compares the four bytes starting at i. An entry for the
  // second compares the four bytes starting two before i. The first matching entry in list order
  // wins.
  for (const DuoyinZi& p : Polyphones()) {
    if (p.first) {
      if (i + 4 <= n && std::memcmp(text + i, p.word.data(), 4) == 0) return p.pinyin;
    } else if (i >= 2 && i + 2 <= n && std::memcmp(text + i - 2, p.word.data(), 4) == 0) {
      return p.pinyin;
    }
  }
  return {};
}

bool EndsWithWav(std::string_view path) {
  // A bare ".wav" is not a WAV name. Only an all-lower or all-upper extension matches.
  return path.size() > 4 && (path.ends_with(".wav") || path.ends_with(".WAV"));
}

}  // namespace

const std::vector<DuoyinZi>& Polyphones() {
  static const std::vector<DuoyinZi> kList = {
      {HV_GBK("重庆"), "CHONG2", 1}, {HV_GBK("重新"), "CHONG2", 1}, {HV_GBK("银行"), "HANG2", 0},
      {HV_GBK("阿胶"), "E1", 1},     {HV_GBK("你好"), "NI2", 1},    {HV_GBK("大厦"), "SHA4", 0},
      {HV_GBK("商厦"), "SHA4", 0},   {HV_GBK("广厦"), "SHA4", 0},   {HV_GBK("空调"), "TIAO2", 0},
      {HV_GBK("家长"), "ZHANG3", 0},
  };
  return kList;
}

CGetHypy::CGetHypy() = default;
CGetHypy::~CGetHypy() = default;

std::shared_ptr<const CGetHypy::Library> CGetHypy::Loaded() const {
  std::lock_guard lk(mu_);
  return lib_;
}

int CGetHypy::status() const { return Loaded() ? 0 : -1; }

std::string CGetHypy::LibraryPath() const {
  auto lib = Loaded();
  return lib ? lib->path : std::string();
}

void CGetHypy::Unload() {
  // Declared before the lock guard, so it is destroyed after the lock is released. The library is
  // freed outside the lock when this was its last reference.
  std::shared_ptr<const Library> gone;  // released after the lock
  std::lock_guard lk(mu_);
  gone.swap(lib_);
}

int CGetHypy::LoadVoiceLibrary(std::string_view directory) {
  std::lock_guard lk(mu_);
  // An already loaded library is kept, whatever directory is given now.
  if (lib_) return 0;
  auto lib = std::make_shared<Library>();
  lib->path.assign(directory);
  // A backslash is added unless the directory already ends in either slash. An empty directory
  // leaves just the file name.
  if (!lib->path.empty() && lib->path.back() != '\\' && lib->path.back() != '/') lib->path.push_back('\\');
  lib->path.append(kVocLibFileName);
  auto src = OpenFileSource(lib->path);
  if (!src) {
    WriteRunLog(StrFormat("Open voice library '%s' failed", lib->path.c_str()));
    return -1;
  }
  auto read = [&src](uint64_t off, uint8_t* buf, size_t n) { return src->ReadAt(off, buf, n); };
  std::string why;
  auto index = ReadVocLibIndex(read, src->Size(), &why);
  if (index) {
    // The table is read only up to kMaxTableBytes. A short read of it refuses the whole library.
    lib->table.resize(size_t(std::min<uint64_t>(index->tableLength, kMaxTableBytes)));
    if (src->ReadAt(index->tableStart, lib->table.data(), lib->table.size()) != lib->table.size()) {
      why = "character table not readable";
      index.reset();
    }
  }
  if (!index) {
    WriteRunLogAlways(StrFormat("Voice library '%s' refused: %s", lib->path.c_str(), why.c_str()));
    return -1;
  }
  lib->index = std::move(*index);
  // Published only after every read has succeeded; on any failure lib_ stays empty.
  lib_ = std::move(lib);
  return 0;
}

int CGetHypy::TextToSyllables(std::string_view text, std::vector<std::string>& list) const {
  list.clear();
  auto lib = Loaded();
  if (!lib) return 0;
  // Past n, at() yields 0, so lookahead at the end sees no digit or full stop.
  const size_t n = std::min(text.size(), kMaxSpokenText);
  const char* t = text.data();
  auto at = [t, n](size_t k) -> uint8_t { return k < n ? uint8_t(t[k]) : 0; };
  for (size_t i = 0; i < n;) {
    const uint8_t c = at(i);
    if (c <= 0xA0) {
      SingleByte(c, i > 0 ? at(i - 1) : 0, at(i + 1), list);
      i += 1;
      continue;
    }
    if (i + 1 >= n) break;  // a lead byte at the very end names nothing
    const uint8_t lo = at(i + 1);
    // A second byte of 0xA0 or below is read as a single byte, with the lead byte as its
    // predecessor. Both bytes are consumed, so the lead byte itself names nothing.
    if (lo <= 0xA0) {
      SingleByte(lo, c, at(i + 2), list);
    } else if (!SymbolPair(c, lo, list)) {
      // The polyphone list takes precedence over the table. A character found in neither gives no
      // name.
      std::string_view name = PolyphoneAt(t, n, i);
      if (name.empty()) {
        if (auto offset = CharRecordOffset(c, lo)) name = CharRecordName(lib->table, *offset);
      }
      if (!name.empty()) list.emplace_back(name);
    }
    i += 2;
  }
  return int(list.size());
}

int CGetHypy::Synthesize(std::string_view text, std::string_view path) const {
  auto lib = Loaded();
  if (!lib) return -1;
  std::vector<std::string> names;
  // An empty name list ends here, before the library file is opened.
  if (TextToSyllables(text, names) == 0) return -1;
  // Each call opens its own source, so concurrent syntheses do not share a file position.
  auto src = OpenFileSource(lib->path);
  if (!src) {
    WriteRunLogAlways(StrFormat("Open '%s' Error.", lib->path.c_str()));
    return -2;
  }
  std::vector<uint8_t> alaw;
  for (const std::string& name : names) {
    auto it = lib->index.words.find(name);
    // A name with no recording is skipped but still counts in the returned number.
    if (it == lib->index.words.end()) continue;
    const size_t want = std::min(it->second.length, kMaxRecordingBytes);
    const size_t at = alaw.size();
    // Room for the whole recording is made first, then trimmed to what ReadAt actually returned,
    // so a short read adds only the bytes read.
    alaw.resize(at + want);
    alaw.resize(at + src->ReadAt(uint64_t(lib->index.dataBase) + it->second.offset, alaw.data() + at, want));
  }
  const std::string target(path);
  if (alaw.empty()) {
    WriteRunLogAlways(StrFormat("Create '%s' failed! (no recording for the text)", target.c_str()));
    return -1;
  }
  std::vector<uint8_t> head, body;
  if (EndsWithWav(path)) {
    head = MakeWaveHeader(WaveFormat::ALaw(), uint32_t(alaw.size()), 18);
  } else if (IsVoxName(path)) {
    // A VOX name decodes the A-law bytes to 16-bit samples and re-encodes them as OKI ADPCM.
    body = OkiAdpcmEncoder().Encode(DecodeSamples(SampleCoding::kALaw, alaw));
  }
  // Head is empty except for WAV. The body replaces the A-law bytes only for VOX, so any other
  // name writes raw A-law.
  const std::span<const uint8_t> parts[] = {head, body.empty() ? alaw : body};
  if (!ReplaceFile(path, parts)) {
    WriteRunLogAlways(StrFormat("Create '%s' failed!", target.c_str()));
    return -1;
  }
  return int(names.size());
}

// Created on first call and shared by the whole process.
CGetHypy& PinyinEngine() {
  static CGetHypy engine;
  return engine;
}

}  // namespace hv
