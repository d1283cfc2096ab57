// Helpers of the fax tests: the generated code table and fonts, and fax pages
// read back with libtiff (a decoder that is not ours).
#pragma once

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace hv::faxtest {

using Row = std::vector<uint8_t>;  // one pixel a byte, 1 black
using Raster = std::vector<Row>;

// The code table and fonts made at build time by tools/make-faxdata.
inline const std::filesystem::path& FaxData() {
  static const std::filesystem::path dir = std::filesystem::path(HVTEL_BINARY_DIR) / "faxdata";
  return dir;
}

#define REQUIRE_FAX_DATA()                                                \
  if (!std::filesystem::exists(::hv::faxtest::FaxData() / "huffman.cod")) \
  GTEST_SKIP() << ::hv::faxtest::FaxData() << " was not made: tools/make-faxdata needs Debian's unifont package"

// ---------------------------------------------------------------- libtiff

// The errors libtiff reported while the object lived.
class TiffErrors {
 public:
  TiffErrors() {
    text().clear();
    previous_ = TIFFSetErrorHandler(&Record);
    previousWarning_ = TIFFSetWarningHandler(&Record);
  }
  ~TiffErrors() {
    TIFFSetErrorHandler(previous_);
    TIFFSetWarningHandler(previousWarning_);
  }
  static std::string& text() {
    static std::string t;
    return t;
  }

 private:
  static void Record(const char* module, const char* fmt, va_list ap) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    text() += std::string(module ? module : "") + ": " + buf + "\n";
  }
  TIFFErrorHandler previous_;
  TIFFErrorHandler previousWarning_;
};

struct TiffPage {
  uint32_t width = 0, length = 0;
  uint16_t compression = 0, fillOrder = 0, photometric = 0;
  float xres = 0, yres = 0;
  Raster rows;
};

// Reads the first page; false when libtiff cannot.
inline bool ReadTiff(const std::string& path, TiffPage* page) {
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) return false;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &page->width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &page->length);
  TIFFGetField(t, TIFFTAG_COMPRESSION, &page->compression);
  TIFFGetField(t, TIFFTAG_FILLORDER, &page->fillOrder);
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &page->photometric);
  TIFFGetField(t, TIFFTAG_XRESOLUTION, &page->xres);
  TIFFGetField(t, TIFFTAG_YRESOLUTION, &page->yres);
  std::vector<uint8_t> line(size_t(TIFFScanlineSize(t)));
  bool ok = true;
  for (uint32_t r = 0; r < page->length && ok; ++r) {
    ok = TIFFReadScanline(t, line.data(), r, 0) >= 0;
    Row row(page->width);
    for (uint32_t x = 0; x < page->width; ++x) row[x] = (line[x >> 3] >> (7 - (x & 7))) & 1;
    page->rows.push_back(std::move(row));
  }
  TIFFClose(t);
  return ok;
}

}  // namespace hv::faxtest
