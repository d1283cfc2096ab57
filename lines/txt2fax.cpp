#include "lines/txt2fax.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "base/paths.h"
#include "base/text.h"
#include "lines/fax_coder.h"
#include "lines/fax_font.h"
#include "script/builtins/text_codec.h"

namespace hv {
namespace {

constexpr size_t kHeadBytes = 80;  // read to classify the text
constexpr size_t kLineRead = 215;  // bytes of one text line at most
constexpr size_t kDrawnMax = 216;  // the drawn text stops once longer
constexpr size_t kIndent = 5;      // blanks before each line
constexpr size_t kTabBlanks = 4;
constexpr size_t kNameChars = 256;  // of the fax file name, searched for ".TIF"
constexpr size_t kTiffDataOffset = 238;
constexpr size_t kRawDataOffset = 2048;
constexpr uint8_t kPageEol[] = {0x00, 0x80};
constexpr uint8_t kRtc[] = {0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80};

void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = uint8_t(v >> (8 * k));
}

// The TIFF header and its one image directory (238 bytes).
std::array<uint8_t, kTiffDataOffset> TiffHeader(uint32_t lines, uint32_t fileLength) {
  enum : uint16_t { kShort = 3, kLong = 4, kRational = 5 };
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  const Entry entries[] = {
      {254, kLong, 1, 2},                                       // NewSubfileType: a page of a multi-page document
      {256, kLong, 1, 1728},                                    // ImageWidth
      {257, kLong, 1, lines},                                   // ImageLength
      {258, kShort, 1, 1},                                      // BitsPerSample
      {259, kShort, 1, 3},                                      // Compression: T.4
      {262, kShort, 1, 0},                                      // PhotometricInterpretation: white is zero
      {266, kShort, 1, 2},                                      // FillOrder: least significant bit first
      {273, kLong, 1, kTiffDataOffset},                         // StripOffsets
      {277, kShort, 1, 1},                                      // SamplesPerPixel
      {278, kLong, 1, lines},                                   // RowsPerStrip
      {279, kLong, 1, fileLength - uint32_t(kTiffDataOffset)},  // StripByteCounts
      {282, kRational, 1, 8},                                   // XResolution: at offset 8
      {283, kRational, 1, 16},                                  // YResolution: at offset 16
      {292, kLong, 1, 4},                                       // T4Options: fill bits before EOL
      {296, kShort, 1, 2},                                      // ResolutionUnit: inch
      {297, kShort, 2, 1},                                      // PageNumber: 1, 0
  };
  std::array<uint8_t, kTiffDataOffset> h{};
  h[0] = 'I';
  h[1] = 'I';
  h[2] = '*';
  Put32(&h[4], 24);
  const uint32_t resolution[] = {204, 1, 196, 1};
  for (int k = 0; k < 4; ++k) {
    Put32(&h[8 + 4 * size_t(k)], resolution[k]);
    Put32(&h[222 + 4 * size_t(k)], resolution[k]);
  }
  Put16(&h[24], uint16_t(std::size(entries)));
  uint8_t* p = &h[26];
  for (const Entry& e : entries) {
    Put16(p, e.tag);
    Put16(p + 2, e.type);
    Put32(p + 4, e.count);
    if (e.type == kShort)
      Put16(p + 8, e.value);  // left-justified in the value field
    else
      Put32(p + 8, e.value);
    p += 12;
  }
  Put32(&h[218], 0);  // no further directory
  return h;
}

std::array<uint8_t, kRawDataOffset> RawHeader(uint32_t dataLength) {
  std::array<uint8_t, kRawDataOffset> h{};
  const char kMagic[] = "BIT  FAX";
  for (size_t k = 0; k < 8; ++k) h[k] = uint8_t(kMagic[k]);
  h[8] = 0x30;
  h[9] = 0x01;
  Put32(&h[20], dataLength);
  Put32(&h[24], uint32_t(kRawDataOffset));
  return h;
}

// One line as the text mode of the C library reads it: at most kLineRead
// bytes, through its line feed; CR LF reads as LF.
bool ReadTextLine(std::FILE* f, std::string& line) {
  line.clear();
  while (line.size() < kLineRead) {
    int c = std::getc(f);
    if (c == EOF) break;
    if (c == '\r') {
      const int next = std::getc(f);
      if (next == '\n')
        c = '\n';
      else if (next != EOF)
        std::ungetc(next, f);
    }
    line.push_back(char(c));
    if (c == '\n') break;
  }
  return !line.empty();
}

// The text drawn for one line: the indent, then the line up to its end of
// line, tabs as blanks, until the drawn text is longer than kDrawnMax.
std::string DrawnText(std::string_view line) {
  std::string drawn(kIndent, ' ');
  for (const char c : line) {
    if (drawn.size() > kDrawnMax || c == '\r' || c == '\n' || c == '\0') break;
    if (c == '\t')
      drawn.append(kTabBlanks, ' ');
    else
      drawn.push_back(c);
  }
  return drawn;
}

bool IsTiffName(std::string_view name) {
  std::string upper(name.substr(0, kNameChars));
  for (char& c : upper) c = AsciiUpper(c);
  return upper.find(".TIF") != std::string::npos;
}

class TagTxtCvtFax {
 public:
  TagTxtCvtFax(std::string_view textFile, std::string_view faxFile, std::string_view directory)
      : textFile_(textFile), faxFile_(faxFile), coder_(FaxDataPath(directory, "huffman.cod")), draw_(nullptr) {
    if (coder_.Status() != TagCvtFax::kReady) {
      result_ = kFaxNoCodeTable;
      return;
    }
    draw_ = std::make_unique<DrawMem>(directory);
    if (draw_->Status() != DrawMem::kReady) result_ = kFaxNoFonts;
  }

  int Run() {
    if (result_ != 0) return result_;
    FaxFile text = OpenText();
    if (!text) return kFaxBadFile;
    FaxFile fax = OpenFaxFile(faxFile_, "w+be");
    if (!fax) return kFaxBadFile;
    if (!Convert(text.get(), fax.get()) || std::fclose(fax.release()) != 0) {
      std::remove(HostPath(faxFile_).c_str());
      return kFaxBadFile;
    }
    return 0;
  }

 private:
  // The text to read: the file itself, or its GBK copy when it is UTF-16.
  FaxFile OpenText() {
    FaxFile f = OpenFaxFile(textFile_, "rbe");
    if (!f) return nullptr;
    char head[kHeadBytes];
    const size_t n = std::fread(head, 1, sizeof head, f.get());
    kind_ = ClassifyFaxText(std::string_view(head, n));
    if (kind_ == FaxTextKind::kUtf8 || kind_ == FaxTextKind::kUnsupported) return nullptr;
    if (kind_ == FaxTextKind::kSingleByte) {
      std::rewind(f.get());
      return f;
    }
    std::string utf16;
    if (std::fseek(f.get(), 2, SEEK_SET) != 0) return nullptr;
    char block[4096];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, f.get())) > 0) utf16.append(block, got);
    const std::string gbk = codec::GbkFromUtf16(codec::Utf16FromBytes(utf16));
    const std::string tmpName = textFile_ + ".tmp";
    FaxFile tmp = OpenFaxFile(tmpName, "w+be");
    if (!tmp || std::fwrite(gbk.data(), 1, gbk.size(), tmp.get()) != gbk.size() || std::fflush(tmp.get()) != 0)
      return nullptr;
    std::rewind(tmp.get());
    return tmp;
  }

  bool Convert(std::FILE* text, std::FILE* fax) {
    const bool tiff = IsTiffName(faxFile_);
    const size_t dataOffset = tiff ? kTiffDataOffset : kRawDataOffset;
    const std::string zeros(dataOffset, '\0');
    std::fwrite(zeros.data(), 1, zeros.size(), fax);
    std::fwrite(kPageEol, 1, sizeof kPageEol, fax);
    coder_.SetOutput(fax);
    const std::array<uint8_t, TagCvtFax::kLineBytes> blank{};
    std::string line;
    while (ReadTextLine(text, line)) {
      draw_->Draw(DrawnText(line));
      for (int r = 0; r < DrawMem::kRows; ++r) coder_.CodeLine(draw_->ScanLine(r));
      coder_.CodeLine(blank.data());
    }
    std::fwrite(kRtc, 1, sizeof kRtc, fax);
    const long length = std::ftell(fax);
    if (length < 0 || std::fseek(fax, 0, SEEK_SET) != 0) return false;
    if (tiff) {
      const auto h = TiffHeader(uint32_t(coder_.LinesWritten()), uint32_t(length));
      std::fwrite(h.data(), 1, h.size(), fax);
    } else {
      const auto h = RawHeader(uint32_t(length) - uint32_t(kRawDataOffset));
      std::fwrite(h.data(), 1, h.size(), fax);
    }
    return std::fflush(fax) == 0 && !std::ferror(fax) && !std::ferror(text);
  }

  std::string textFile_;
  std::string faxFile_;
  TagCvtFax coder_;
  std::unique_ptr<DrawMem> draw_;
  FaxTextKind kind_ = FaxTextKind::kSingleByte;
  int result_ = 0;
};

// The EOLs (eleven or more zero bits, then a one) in coded data whose bits
// are packed least significant bit first.
int CountEols(std::string_view coded) {
  int eols = 0;
  int zeros = 0;
  for (const char byte : coded) {
    for (int bit = 0; bit < 8; ++bit) {
      if ((uint8_t(byte) >> bit) & 1) {
        if (zeros >= 11) ++eols;
        zeros = 0;
      } else {
        ++zeros;
      }
    }
  }
  return eols;
}

}  // namespace

bool IsRawFaxFile(std::string_view path) {
  FaxFile f = OpenFaxFile(path, "rbe");
  char head[8];
  return f && std::fread(head, 1, sizeof head, f.get()) == sizeof head && std::string_view(head, 8) == "BIT  FAX";
}

bool RawFaxToTiff(std::string_view rawFile, std::string_view tiffFile) {
  FaxFile in = OpenFaxFile(rawFile, "rbe");
  if (!in || std::fseek(in.get(), long(kRawDataOffset), SEEK_SET) != 0) return false;
  std::string coded;
  char block[4096];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, in.get())) > 0) coded.append(block, got);
  // Every scan line ends with an EOL; the page opens with one and ends with
  // the six of the RTC.
  const int lines = CountEols(coded) - 1 - 6;
  if (lines <= 0 || coded.size() > UINT32_MAX - kTiffDataOffset) return false;
  FaxFile out = OpenFaxFile(tiffFile, "wbe");
  if (!out) return false;
  const auto h = TiffHeader(uint32_t(lines), uint32_t(kTiffDataOffset + coded.size()));
  const bool ok = std::fwrite(h.data(), 1, h.size(), out.get()) == h.size() &&
                  std::fwrite(coded.data(), 1, coded.size(), out.get()) == coded.size();
  if (std::fclose(out.release()) != 0 || !ok) {
    std::remove(HostPath(tiffFile).c_str());
    return false;
  }
  return true;
}

FaxTextKind ClassifyFaxText(std::string_view head) {
  head = head.substr(0, kHeadBytes);
  if (head.size() >= 2 && uint8_t(head[0]) == 0xFF && uint8_t(head[1]) == 0xFE) return FaxTextKind::kUtf16;
  if (head.size() >= 3 && uint8_t(head[0]) == 0xEF && uint8_t(head[1]) == 0xBB && uint8_t(head[2]) == 0xBF)
    return FaxTextKind::kUtf8;
  for (const char c : head) {
    if (uint8_t(c) >= 0x80 && uint8_t(c) <= 0x9F) return FaxTextKind::kUnsupported;
  }
  return FaxTextKind::kSingleByte;
}

int Txt2FaxFile(std::string_view textFile, std::string_view faxFile, std::string_view directory) {
  return TagTxtCvtFax(textFile, faxFile, directory).Run();
}

}  // namespace hv
