/*
 * Reads and writes the voice library. ReadVocLibIndex checks the header and every index entry
 * against the file size, then maps decoded names to recording spans. CharRecordOffset and
 * CharRecordName find a character's pinyin name in table bytes that a caller reads from
 * tableStart. CharTableBuilder makes such a table, and BuildVocLib writes header, entries,
 * recordings and table in the order the reader expects, shifting name bytes the opposite way.
 */
#include "lines/voc_lib.h"

#include <algorithm>

namespace hv {
namespace {

// Rows of the table the tools write: lead bytes 0xB0 to 0xF7 (GB2312's two
// levels of Chinese characters).
constexpr uint8_t kCharTableLastLead = 0xF7;

// Stores the reason only when the caller asked for one; ReadVocLibIndex ignores the false result
// and returns nullopt itself.
bool Fail(std::string* why, const char* reason) {
  if (why) *why = reason;
  return false;
}

bool IsNameEnd(uint8_t c) { return c == 0 || c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::optional<VocLibIndex> ReadVocLibIndex(const ReadAtFn& read, uint64_t fileSize, std::string* why) {
  uint8_t head[kVocLibHeaderSize];
  if (fileSize < kVocLibHeaderSize || read(0, head, sizeof head) != sizeof head) {
    Fail(why, "shorter than its header");
    return std::nullopt;
  }
  // Widened to 64 bits so that count * 16 and base + table cannot wrap; the size checks below then
  // reject any oversized value.
  const uint64_t count = ReadLe32(head);
  const uint64_t base = ReadLe32(head + 4);
  const uint64_t table = ReadLe32(head + 8);
  const uint64_t indexEnd = kVocLibHeaderSize + count * kVocLibEntrySize;
  if (indexEnd > fileSize) {
    Fail(why, "index past the end of the file");
    return std::nullopt;
  }
  if (base < indexEnd || base > fileSize) {
    Fail(why, "data area outside the file");
    return std::nullopt;
  }
  if (base + table > fileSize) {
    Fail(why, "character table outside the file");
    return std::nullopt;
  }
  std::vector<uint8_t> entries(size_t(count * kVocLibEntrySize));
  if (read(kVocLibHeaderSize, entries.data(), entries.size()) != entries.size()) {
    Fail(why, "index not readable");
    return std::nullopt;
  }
  VocLibIndex index;
  index.dataBase = uint32_t(base);
  index.tableStart = base + table;
  // Example: a 10000-byte file with base 44 and table 8000 puts the table at 8044, 1956 bytes
  // long.
  index.tableLength = fileSize - base - table;
  const uint64_t dataSize = fileSize - base;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = &entries[i * kVocLibEntrySize];
    std::string name;
    for (size_t k = 0; k < kVocLibNameSize; ++k) {
      // Undoes the writer's shift: the zero padding the writer stores as 0 - 0x4D comes back as 0
      // and ends the name.
      const char c = char(uint8_t(e[k] + kVocLibNameShift));
      if (c == 0) break;
      name.push_back(c);
    }
    const TagWord word{ReadLe32(e + 8), ReadLe32(e + 12)};
    // One bad entry rejects the whole file, even an entry whose name is empty and would not be
    // kept.
    if (uint64_t(word.offset) + word.length > dataSize) {
      Fail(why, "recording past the end of the file");
      return std::nullopt;
    }
    if (!name.empty()) index.words.insert_or_assign(std::move(name), word);
  }
  return index;
}

std::optional<size_t> CharRecordOffset(uint8_t hi, uint8_t lo) {
  if (hi < kCharTableFirstLead || lo < kGb2312FirstTrail || lo > kGb2312LastTrail) return std::nullopt;
  // Example: 0xB1A2 is row 1, column 1, so (94 + 1) * 10 = 950. The lead byte has no upper bound
  // here; CharRecordName and Set check the offset against the table size.
  return (size_t(hi - kCharTableFirstLead) * kGb2312RowSize + size_t(lo - kGb2312FirstTrail)) * kCharRecordSize;
}

std::string_view CharRecordName(std::span<const uint8_t> table, size_t offset) {
  if (offset > table.size() || table.size() - offset < kCharNameSize) return {};
  const char* p = reinterpret_cast<const char*>(table.data() + offset);
  size_t n = 0;
  while (n < kCharNameSize && p[n] != 0) ++n;
  while (n > 0 && IsNameEnd(uint8_t(p[n - 1]))) --n;
  return std::string_view(p, n);
}

CharTableBuilder::CharTableBuilder()
    : bytes_(size_t(kCharTableLastLead - kCharTableFirstLead + 1) * kGb2312RowSize * kCharRecordSize, ' ') {
  // 72 rows (0xB0 to 0xF7) of 94 records of 10 bytes give 67680 bytes of blanks, with a line end
  // as the last byte of each record.
  for (size_t r = kCharRecordSize - 1; r < bytes_.size(); r += kCharRecordSize) bytes_[r] = '\n';
}

bool CharTableBuilder::Set(uint8_t hi, uint8_t lo, std::string_view name) {
  const auto at = CharRecordOffset(hi, lo);
  if (!at || *at + kCharRecordSize > bytes_.size()) return false;
  std::fill_n(bytes_.begin() + std::ptrdiff_t(*at), kCharNameSize, uint8_t(' '));
  std::copy_n(name.begin(), std::min(name.size(), kCharNameSize), bytes_.begin() + std::ptrdiff_t(*at));
  return true;
}

std::vector<uint8_t> BuildVocLib(std::span<const VocLibRecording> recordings, std::span<const uint8_t> table) {
  const size_t base = kVocLibHeaderSize + recordings.size() * kVocLibEntrySize;
  size_t data = 0;
  for (const auto& r : recordings) data += r.alaw.size();
  std::vector<uint8_t> out(base, 0);
  out.reserve(base + data + table.size());
  WriteLe32(&out[0], uint32_t(recordings.size()));
  WriteLe32(&out[4], uint32_t(base));
  // The table offset, relative to the data base, is the total recording length: recordings of 100
  // and 50 bytes give base 44, offsets 0 and 100, and the table at 150.
  WriteLe32(&out[8], uint32_t(data));
  uint32_t offset = 0;
  for (size_t i = 0; i < recordings.size(); ++i) {
    uint8_t* e = &out[kVocLibHeaderSize + i * kVocLibEntrySize];
    const std::string& name = recordings[i].name;
    for (size_t k = 0; k < kVocLibNameSize; ++k) {
      const uint8_t c = k < name.size() ? uint8_t(name[k]) : 0;
      e[k] = uint8_t(c - kVocLibNameShift);
    }
    WriteLe32(e + 8, offset);
    WriteLe32(e + 12, uint32_t(recordings[i].alaw.size()));
    offset += uint32_t(recordings[i].alaw.size());
    out.insert(out.end(), recordings[i].alaw.begin(), recordings[i].alaw.end());
  }
  out.insert(out.end(), table.begin(), table.end());
  return out;
}

}  // namespace hv
