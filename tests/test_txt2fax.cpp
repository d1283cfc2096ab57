// Text to fax: the pages Txt2FaxFile writes are read back with libtiff (a
// decoder that is not ours) and compared pixel for pixel with the text drawn
// straight from GNU Unifont; the run-length coder is checked the same way on
// every run length of both colours. The code table and fonts are those that
// tools/make-faxdata makes at build time (build/faxdata).
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/text.h"
#include "fax_test_support.h"
#include "lines/fax_coder.h"
#include "lines/txt2fax.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace hv {
namespace {

namespace fs = std::filesystem;
using namespace faxtest;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

constexpr int kWidth = TagCvtFax::kLinePixels;

// Coded scan lines (page EOL first, RTC last) wrapped by libtiff itself into
// a one-strip T.4 file.
void WriteRawT4(const std::string& path, const std::string& coded, uint32_t lines) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(kWidth));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, lines);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
  TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_FILLBITS);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, lines);
  ASSERT_GE(TIFFWriteRawStrip(t, 0, const_cast<char*>(coded.data()), tmsize_t(coded.size())), 0);
  TIFFClose(t);
}

// ---------------------------------------------------------------- Unifont

class Unifont {
 public:
  Unifont() {
    std::ifstream in(HVTEL_UNIFONT_HEX);
    std::string line;
    while (std::getline(in, line)) {
      const size_t colon = line.find(':');
      if (colon != std::string::npos) glyphs_[std::stoul(line.substr(0, colon), nullptr, 16)] = line.substr(colon + 1);
    }
  }
  // Rows of a glyph, most significant bit leftmost, and its width (8 or 16).
  int Glyph(char32_t cp, uint32_t rows[16]) const {
    const auto it = glyphs_.find(cp);
    if (it == glyphs_.end()) return 0;
    const int width = it->second.size() == 32 ? 8 : 16;
    const size_t digits = size_t(width / 4);
    for (size_t r = 0; r < 16; ++r) rows[r] = uint32_t(std::stoul(it->second.substr(r * digits, digits), nullptr, 16));
    return width;
  }

 private:
  std::map<uint32_t, std::string> glyphs_;
};

const Unifont& Font() {
  static const Unifont font;
  return font;
}

// The page that drawing these lines must give: each text line indented by
// five blanks from pixel 40, every glyph pixel two pixels wide (an ASCII
// character takes 16 pixels, a Chinese one 32), 16 drawn scan lines and one
// blank one per text line; nothing past pixel 1728.
Raster Expected(const std::vector<std::u32string>& lines) {
  Raster page;
  for (const std::u32string& text : lines) {
    Raster block(16, Row(kWidth, 0));
    int x = 40 + 5 * 16;
    for (const char32_t cp : text) {
      uint32_t rows[16];
      const int width = Font().Glyph(cp, rows);
      EXPECT_GT(width, 0) << "no glyph for U+" << std::hex << uint32_t(cp);
      const int cell = cp < 0x80 ? 8 : 16;  // the font the system draws it with
      const int shift = (cell == 16 && width == 8) ? 4 : 0;
      for (int r = 0; r < 16; ++r) {
        for (int k = 0; k < width; ++k) {
          if (!((rows[r] >> (width - 1 - k)) & 1)) continue;
          for (int px : {x + 2 * (k + shift), x + 2 * (k + shift) + 1}) {
            if (px < kWidth) block[size_t(r)][size_t(px)] = 1;
          }
        }
      }
      x += 2 * cell;
    }
    page.insert(page.end(), block.begin(), block.end());
    page.push_back(Row(kWidth, 0));
  }
  return page;
}

// Where two pages differ first, for a readable failure.
std::string FirstDifference(const Raster& got, const Raster& want) {
  if (got.size() != want.size()) return "rows: " + std::to_string(got.size()) + " vs " + std::to_string(want.size());
  for (size_t r = 0; r < got.size(); ++r) {
    for (size_t x = 0; x < got[r].size(); ++x) {
      if (got[r][x] != want[r][x]) return "row " + std::to_string(r) + " pixel " + std::to_string(x);
    }
  }
  return "";
}

std::string Gbk(const char* utf8) { return GbkFromUtf8(utf8); }
std::string Big5(const char* utf8) { return ConvertCodePage(utf8, "UTF-8", "CP950", "?"); }

// Converts and reads the page back; the page's errors fail the test.
TiffPage Convert(const std::string& text, const std::string& dir = FaxData().string()) {
  TempDir tmp;
  EXPECT_TRUE(WriteFile("in.txt", text));
  EXPECT_EQ(Txt2FaxFile("in.txt", "out.tif", dir), 0);
  TiffErrors errors;
  TiffPage page;
  EXPECT_TRUE(ReadTiff("out.tif", &page));
  EXPECT_EQ(TiffErrors::text(), "");
  return page;
}

// ---------------------------------------------------------------- tests

TEST(FaxCoder, CodesEveryRunLengthOfBothColoursAsLibtiffReadsThem) {
  REQUIRE_FAX_DATA();
  TagCvtFax coder((FaxData() / "huffman.cod").string());
  ASSERT_EQ(coder.Status(), TagCvtFax::kReady);
  // A black run of n pixels from the left edge (white run 0 first), then a
  // white run of n pixels followed by black to the end: every terminating and
  // make-up code of both colours occurs.
  Raster want;
  for (int n = 1; n <= kWidth; ++n) {
    Row a(kWidth, 0), b(kWidth, 1);
    for (int x = 0; x < n; ++x) a[size_t(x)] = 1, b[size_t(x)] = 0;
    want.push_back(a);
    want.push_back(b);
  }
  want.push_back(Row(kWidth, 0));
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* out = open_memstream(&buf, &len);
  std::fwrite("\x00\x80", 1, 2, out);
  coder.SetOutput(out);
  for (const Row& row : want) {
    uint8_t packed[TagCvtFax::kLineBytes] = {};
    for (int x = 0; x < kWidth; ++x) packed[x >> 3] |= uint8_t(row[size_t(x)] << (7 - (x & 7)));
    ASSERT_EQ(coder.CodeLine(packed), TagCvtFax::kLineWritten);
  }
  std::fwrite("\x00\x08\x80\x00\x08\x80\x00\x08\x80", 1, 9, out);
  std::fclose(out);
  const std::string coded(buf, len);
  std::free(buf);
  EXPECT_EQ(coder.LinesWritten(), int(want.size()));

  TempDir tmp;
  WriteRawT4("runs.tif", coded, uint32_t(want.size()));
  TiffErrors errors;
  TiffPage page;
  ASSERT_TRUE(ReadTiff("runs.tif", &page));
  EXPECT_EQ(TiffErrors::text(), "");
  EXPECT_EQ(FirstDifference(page.rows, want), "");
  // A blank line: white make-up 1728, white 0, fill and the EOL in 24 bytes.
  EXPECT_EQ(coded.substr(coded.size() - 9 - 24, 24),
            std::string("\xB2\x59\x01", 3) + std::string(20, '\0') + std::string("\x80", 1));
}

TEST(Txt2FaxFile, PageDecodesToTheTextDrawnFromUnifont) {
  REQUIRE_FAX_DATA();
  // ASCII, a tab, GBK Chinese, a Big5 line (drawn with the traditional
  // shapes), an empty line, CR LF ends, and a last line without an end.
  const std::string text =
      "Hello, fax!\r\n" + std::string("a\tb\n") + Gbk("中文传真 OK\n") + Big5("發財國語\n") + "\n" + "end";
  const TiffPage page = Convert(text);
  EXPECT_EQ(page.width, uint32_t(kWidth));
  EXPECT_EQ(page.length, 6u * 17);
  EXPECT_EQ(page.compression, COMPRESSION_CCITTFAX3);
  EXPECT_EQ(page.fillOrder, FILLORDER_LSB2MSB);
  EXPECT_EQ(page.photometric, PHOTOMETRIC_MINISWHITE);
  EXPECT_EQ(page.xres, 204.0f);
  EXPECT_EQ(page.yres, 196.0f);
  const Raster want = Expected({U"Hello, fax!", U"a    b", U"中文传真 OK", U"發財國語", U"", U"end"});
  EXPECT_EQ(FirstDifference(page.rows, want), "");
}

// A page for a person to look at: build/screenshots/fax_page.png, made from
// the TIFF by ImageMagick.
TEST(Txt2FaxFile, WritesAPageAPersonCanLookAt) {
  REQUIRE_FAX_DATA();
  const std::string convert = testing::FindProgram("convert");
  if (convert.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  TempDir tmp;
  const std::string letter = Gbk("海沃恩电话银行 传真通知\n\n尊敬的客户：\n") +
                             "\tYour balance on 2026-12-14 is 1,234.56.\n" + Gbk("\t您的账户余额为 1,234.56 元。\n") +
                             Big5("\t繁體字：發財、國語、傳真\n") + "\n     Thank you for calling. / " +
                             Gbk("谢谢您的来电。\n");
  ASSERT_TRUE(WriteFile("letter.txt", letter));
  ASSERT_EQ(Txt2FaxFile("letter.txt", "letter.tif", FaxData().string()), 0);
  const fs::path out = fs::path(HVTEL_BINARY_DIR) / "screenshots" / "fax_page.png";
  fs::create_directories(out.parent_path());
  std::string log;
  ASSERT_EQ(testing::RunProgram({convert, "letter.tif", out.string()}, &log), 0) << log;
  EXPECT_GT(fs::file_size(out), 1000u);
}

TEST(Txt2FaxFile, GlyphsPastTheLineAreCutAndLongLinesContinue) {
  REQUIRE_FAX_DATA();
  // 215 bytes fill one text line (its line feed comes as an empty line of its
  // own); the drawn text stops past 216 bytes and the page past 1728 pixels,
  // never spilling into the next scan line's left margin.
  const std::string wide(215, 'W');
  std::string chinese;  // 100 characters, 200 bytes: 3,200 pixels
  std::u32string zh;
  for (int i = 0; i < 50; ++i) {
    chinese += Gbk("汉字");
    zh += U"汉字";
  }
  const TiffPage page = Convert(wide + "\n" + std::string(300, 'x') + "\n" + chinese + "\n");
  const std::u32string ws(212, U'W');  // 5 blanks + 212 bytes: past 216, drawing stops
  const std::u32string xs(212, U'x');
  const Raster want = Expected({ws, U"", xs, std::u32string(300 - 215, U'x'), zh});
  EXPECT_EQ(FirstDifference(page.rows, want), "");
}

TEST(Txt2FaxFile, TiffAndRawFormsHoldTheSameCodedPage) {
  REQUIRE_FAX_DATA();
  TempDir tmp;
  ASSERT_TRUE(WriteFile("one.txt", "One line\n"));
  const std::string dir = FaxData().string() + "/";
  ASSERT_EQ(Txt2FaxFile("one.txt", "page.TiF", dir), 0);
  ASSERT_EQ(Txt2FaxFile("one.txt", "page.fax", dir), 0);
  const std::string tiff = ReadFile("page.TiF");
  const std::string raw = ReadFile("page.fax");
  ASSERT_GE(tiff.size(), 238u + 2 + 17 * 24 + 9);
  // TIFF: the directory at 24, ImageLength 17, the data from 238 opening
  // with an EOL and ending with the RTC.
  EXPECT_EQ(tiff.substr(0, 8), std::string("II*\0\x18\0\0\0", 8));
  EXPECT_EQ(tiff.substr(238, 2), std::string("\x00\x80", 2));
  EXPECT_EQ(tiff.substr(tiff.size() - 9), std::string("\x00\x08\x80\x00\x08\x80\x00\x08\x80", 9));
  TiffPage page;
  ASSERT_TRUE(ReadTiff("page.TiF", &page));
  EXPECT_EQ(page.length, 17u);
  // Raw: "BIT  FAX", the data length and offset, the same data from 2048.
  EXPECT_EQ(raw.substr(0, 10), "BIT  FAX\x30\x01");
  const auto le32 = [&](size_t at) {
    return uint32_t(uint8_t(raw[at])) | uint32_t(uint8_t(raw[at + 1])) << 8 | uint32_t(uint8_t(raw[at + 2])) << 16 |
           uint32_t(uint8_t(raw[at + 3])) << 24;
  };
  EXPECT_EQ(le32(20), raw.size() - 2048);
  EXPECT_EQ(le32(24), 2048u);
  EXPECT_EQ(raw.substr(10, 10), std::string(10, '\0'));
  EXPECT_EQ(raw.substr(28, 2048 - 28), std::string(2048 - 28, '\0'));
  EXPECT_EQ(raw.substr(2048), tiff.substr(238));
  // A raw page wrapped as TIFF (for senders that take TIFF only) is the TIFF form.
  EXPECT_TRUE(IsRawFaxFile("page.fax"));
  EXPECT_FALSE(IsRawFaxFile("page.TiF"));
  ASSERT_TRUE(RawFaxToTiff("page.fax", "wrapped.tif"));
  EXPECT_TRUE(ReadFile("wrapped.tif") == tiff);
  ASSERT_TRUE(WriteFile("empty.fax", raw.substr(0, 2048)));
  EXPECT_FALSE(RawFaxToTiff("empty.fax", "none.tif"));
  EXPECT_FALSE(RawFaxToTiff("missing.fax", "none.tif"));
  EXPECT_FALSE(fs::exists("none.tif"));
}

TEST(Txt2FaxFile, Utf16TextIsConvertedThroughATmpFileBesideIt) {
  REQUIRE_FAX_DATA();
  TempDir tmp;
  const std::string gbk = Gbk("传真 fax\n第二行\n");
  const std::string utf16 = "\xFF\xFE" + ConvertCodePage(Utf8FromGbk(gbk), "UTF-8", "UTF-16LE", "?");
  ASSERT_TRUE(WriteFile("u.txt", utf16));
  ASSERT_TRUE(WriteFile("g.txt", gbk));
  ASSERT_EQ(Txt2FaxFile("u.txt", "u.tif", FaxData().string()), 0);
  ASSERT_EQ(Txt2FaxFile("g.txt", "g.tif", FaxData().string()), 0);
  EXPECT_EQ(ReadFile("u.txt.tmp"), gbk);
  EXPECT_EQ(ReadFile("u.tif"), ReadFile("g.tif"));
}

TEST(Txt2FaxFile, WithoutTheTraditionalFontBig5IsDrawnSimplified) {
  REQUIRE_FAX_DATA();
  TempDir data(TempDir::kStay);
  for (const char* f : {"huffman.cod", "asc16", "hzk16"}) fs::copy_file(FaxData() / f, data.path() / f);
  const TiffPage page = Convert(Big5("發財\n"), data.path().string());
  EXPECT_EQ(FirstDifference(page.rows, Expected({U"发财"})), "");
}

// A code and font directory made from the generated one, changed by `edit`.
struct DataCase {
  const char* name;
  std::function<void(const fs::path&)> edit;
  int result;
};

std::string Records(const std::string& cod, size_t count) {
  std::string out = cod.substr(0, 2 + 38 * count) + cod.substr(cod.size() - 38);
  out[0] = char(count & 0xFF);
  out[1] = char(count >> 8);
  return out;
}

TEST(Txt2FaxFile, RefusesMissingOrBrokenCodeTablesAndFonts) {
  REQUIRE_FAX_DATA();
  const std::string cod = ReadFile(FaxData() / "huffman.cod");
  const DataCase cases[] = {
      {"complete", [](const fs::path&) {}, 0},
      {"no code table (and no fonts)",
       [](const fs::path& d) {
         for (const char* f : {"huffman.cod", "asc16", "hzk16", "hzk16f"}) fs::remove(d / f);
       },
       kFaxNoCodeTable},
      {"90 records", [&](const fs::path& d) { WriteFile(d / "huffman.cod", Records(cod, 90)); }, kFaxNoCodeTable},
      {"count beyond the file", [&](const fs::path& d) { WriteFile(d / "huffman.cod", cod.substr(0, cod.size() - 1)); },
       kFaxNoCodeTable},
      {"empty code table", [](const fs::path& d) { WriteFile(d / "huffman.cod", ""); }, kFaxNoCodeTable},
      {"code of 17 bits",
       [&](const fs::path& d) {
         std::string c = cod;
         c[2 + 38 * 5 + 2] = 17;
         WriteFile(d / "huffman.cod", c);
       },
       kFaxNoCodeTable},
      {"no asc16", [](const fs::path& d) { fs::remove(d / "asc16"); }, kFaxNoFonts},
      {"no hzk16", [](const fs::path& d) { fs::remove(d / "hzk16"); }, kFaxNoFonts},
      {"fonts beyond 1 MiB",
       [](const fs::path& d) { WriteFile(d / "hzk16", ReadFile(d / "hzk16") + std::string(800000, '\0')); },
       kFaxNoFonts},
      {"no hzk16f", [](const fs::path& d) { fs::remove(d / "hzk16f"); }, 0},
      {"short fonts", [](const fs::path& d) { WriteFile(d / "hzk16", "x"), WriteFile(d / "asc16", "y"); }, 0},
  };
  for (const DataCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    fs::create_directory("data");
    for (const auto& e : fs::directory_iterator(FaxData()))
      fs::copy_file(e.path(), fs::path("data") / e.path().filename());
    c.edit("data");
    ASSERT_TRUE(WriteFile("in.txt", Gbk("文字 text\n")));
    EXPECT_EQ(Txt2FaxFile("in.txt", "out.tif", "data"), c.result);
    EXPECT_EQ(fs::exists("out.tif"), c.result == 0);
  }
}

TEST(Txt2FaxFile, RefusesTextsItCannotReadAndFilesItCannotCreate) {
  REQUIRE_FAX_DATA();
  struct TextCase {
    const char* name;
    std::string text;
    const char* fax;
    int result;
  };
  const std::string dir = FaxData().string();
  const TextCase cases[] = {
      {"UTF-8 with its mark", "\xEF\xBB\xBFhello\n", "out.tif", kFaxBadFile},
      {"C1 byte in the first 80", std::string(79, 'a') + "\x85\n", "out.tif", kFaxBadFile},
      {"C1 byte after the first 80", std::string(80, 'a') + "\x85\n", "out.tif", 0},
      {"fax file in a missing directory", "hello\n", "no/such/dir/out.tif", kFaxBadFile},
      {"empty text", "", "out.fax", 0},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    ASSERT_TRUE(WriteFile("in.txt", c.text));
    EXPECT_EQ(Txt2FaxFile("in.txt", c.fax, dir), c.result);
    EXPECT_EQ(fs::exists(c.fax), c.result == 0);
  }
  TempDir tmp;
  EXPECT_EQ(Txt2FaxFile("missing.txt", "out.tif", dir), kFaxBadFile);
  EXPECT_FALSE(fs::exists("out.tif"));
}

}  // namespace
}  // namespace hv
