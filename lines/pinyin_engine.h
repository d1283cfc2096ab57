// CGetHypy: the system's own concatenation speech engine. It turns GBK text
// into pinyin syllable names (characters through the character table of the
// voice library, polyphones through a built-in list, digits, letters and
// punctuation by rule) and joins the syllables' recordings from the library
// "HvVocLib.dat" (lines/voc_lib.h) into a voice file.
//
// One engine serves the whole process. The loaded library is immutable and
// shared: each operation takes a reference to it under the lock and works on
// it without the lock, so lines speak side by side.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

// At most this many bytes of a text are spoken per call.
inline constexpr size_t kMaxSpokenText = 2048;
// At most this many bytes of each recording are used.
inline constexpr uint32_t kMaxRecordingBytes = 10240;
// The name of a pause.
inline constexpr std::string_view kMuteName = "mute";

// An exception for a character with more than one reading: the pinyin of
// the first or the second character of a two-character word.
struct DuoyinZi {
  std::string word;  // GBK, two characters
  std::string pinyin;
  uint8_t first = 1;  // 1: the pinyin belongs to the first character, 0: to the second
};

// The built-in polyphone list, in the order it is searched.
const std::vector<DuoyinZi>& Polyphones();

class CGetHypy {
 public:
  CGetHypy();
  ~CGetHypy();
  CGetHypy(const CGetHypy&) = delete;
  CGetHypy& operator=(const CGetHypy&) = delete;

  // Loads directory + "HvVocLib.dat" unless a library is loaded already (a
  // later directory then does not reload). 0 when a library is loaded; -1
  // when the file cannot be opened or is corrupt (run-log line).
  int LoadVoiceLibrary(std::string_view directory);
  // 0 while a library is loaded, else -1.
  int status() const;
  // The file the library was loaded from ("" when none is).
  std::string LibraryPath() const;
  // Forgets the loaded library; the next load reads one again. Operations
  // still running keep the one they started with.
  void Unload();

  // Fills list with the syllable names of (at most the first 2048 bytes of)
  // text; returns its length (0 when no library is loaded).
  int TextToSyllables(std::string_view text, std::vector<std::string>& list) const;

  // Writes the speech of text into path, in the format its name asks for:
  // ".wav" an A-law WAV file (46-byte header), ".vox" OKI ADPCM, any other
  // name raw A-law. Returns the number of syllable names (> 0); -1 when no
  // library is loaded, the text gives no name or no name has a recording, or
  // path cannot be written; -2 when the library file cannot be opened. The
  // file is created only when there is voice to write (run-log line on
  // failure).
  int Synthesize(std::string_view text, std::string_view path) const;

 private:
  struct Library;
  std::shared_ptr<const Library> Loaded() const;

  mutable std::mutex mu_;  // the loaded library and every load
  std::shared_ptr<const Library> lib_;
};

// The process's engine.
CGetHypy& PinyinEngine();

}  // namespace hv
