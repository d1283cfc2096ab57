// The voice library "HvVocLib.dat" of the pinyin concatenation engine: its
// layout, a reader that trusts no offset or length of the file, and a writer
// (used by tools/hvvoclib.cpp and the tests).
//
// Layout (little-endian):
//   0        u32  entry count N
//   4        u32  data base B (file offset of the data area)
//   8        u32  table offset T (of the character table, relative to B)
//   12       16 x N index entries: 8 name bytes, u32 offset (relative to B),
//                 u32 length of the recording in bytes
//   B + T    the character table, to the end of the file
// Recordings are 8-bit A-law, 8000 samples/s, mono, without headers. The
// character table has a 10-byte record for every GB2312 character from
// 0xB0A1 on, 94 per lead byte; a record's first 7 bytes hold the character's
// pinyin name (trailing blanks, tabs and line ends are not part of it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lines/wave_file.h"

namespace hv {

inline constexpr char kVocLibFileName[] = "HvVocLib.dat";
// Each byte of a stored name is the name's byte minus this value (modulo
// 256); the loader adds it back. Shared by the writer and the reader.
inline constexpr uint8_t kVocLibNameShift = 0x4D;

inline constexpr size_t kVocLibHeaderSize = 12;
inline constexpr size_t kVocLibEntrySize = 16;
inline constexpr size_t kVocLibNameSize = 8;
inline constexpr size_t kCharRecordSize = 10;
inline constexpr size_t kCharNameSize = 7;
inline constexpr uint8_t kCharTableFirstLead = 0xB0;
inline constexpr uint8_t kGb2312FirstTrail = 0xA1;
inline constexpr uint8_t kGb2312LastTrail = 0xFE;
inline constexpr size_t kGb2312RowSize = 94;

// Where one recording is: offset relative to the data base, length in bytes.
struct TagWord {
  uint32_t offset = 0;
  uint32_t length = 0;
};

struct VocLibIndex {
  uint32_t dataBase = 0;
  uint64_t tableStart = 0;  // file offset of the character table
  uint64_t tableLength = 0;
  std::map<std::string, TagWord, std::less<>> words;  // a later entry of a name replaces an earlier one
};

// Reads the header and index of a library of fileSize bytes. Nothing, with
// the reason in *why, when the file is too short for its header or index,
// the data base or table lies outside the file, or a recording reaches past
// its end.
std::optional<VocLibIndex> ReadVocLibIndex(const ReadAtFn& read, uint64_t fileSize, std::string* why);

// Offset of the record of the GB2312 character (hi, lo) in the character
// table; nothing for a lead byte below 0xB0 or a second byte outside
// 0xA1-0xFE (the record would belong to another row).
std::optional<size_t> CharRecordOffset(uint8_t hi, uint8_t lo);

// The pinyin name held by the record at `offset` of the table; empty when
// the record lies (partly) past the end of the table.
std::string_view CharRecordName(std::span<const uint8_t> table, size_t offset);

// One recording of a library being written.
struct VocLibRecording {
  std::string name;  // at most 8 bytes
  std::vector<uint8_t> alaw;
};

// A character table with a blank record for every GB2312 character from
// 0xB0A1 to 0xF7FE, and names set one by one.
class CharTableBuilder {
 public:
  CharTableBuilder();
  // Sets the name (at most 7 bytes) of a character; false when it has no record.
  bool Set(uint8_t hi, uint8_t lo, std::string_view name);
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// The bytes of a library holding the recordings (in order) and the table.
std::vector<uint8_t> BuildVocLib(std::span<const VocLibRecording> recordings, std::span<const uint8_t> table);

}  // namespace hv
