// DrawMem: the bitmap fonts of the fax pages and the drawing of one text line
// into 16 scan lines.
//
// The fonts live in the code and font directory: "asc16" (8 x 16 pixels, 16
// bytes a glyph, one byte a row, the glyph of byte b at 16 b), "hzk16"
// (GB2312, 16 x 16 pixels, 32 bytes a glyph, two bytes a row, the glyph of
// (hi, lo) at ((hi - 0xA1) x 94 + (lo - 0xA1)) x 32) and "hzk16f" (the same
// layout with the traditional shapes; without it the simplified shapes
// serve). The most significant bit is the leftmost pixel, a set bit black.
// Together they must fit the font memory (1 MiB); a glyph that lies past the
// end of its font file is drawn blank.
//
// A text line is drawn from pixel 40 on: a byte up to 0xA0 with its single-
// byte glyph (16 pixels wide), two bytes above 0xA0 with their double-byte
// glyph (32 pixels wide); every glyph pixel becomes two pixels of the scan
// line. Big5 text is converted to simplified GBK first and drawn with the
// traditional shapes. What lies past the 1728 pixels of a scan line is cut.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lines/fax_coder.h"

namespace hv {

class DrawMem {
 public:
  static constexpr size_t kFontMemory = size_t(1) << 20;
  static constexpr int kRows = 16;              // scan lines of a text line
  static constexpr size_t kBitmapBytes = 6912;  // 32 scan lines, the first kRows drawn
  static constexpr int kLeftMargin = 40;        // pixels
  static constexpr int kReady = 0;
  static constexpr int kMissing = -1;  // "asc16" or "hzk16" missing, or the fonts too large

  // Reads the fonts from the directory (a path as the script wrote it).
  explicit DrawMem(std::string_view directory);

  int Status() const { return status_; }

  // Clears the first kRows scan lines and draws the text into them.
  void Draw(std::string_view text);
  // Scan line r (0 .. kRows - 1), TagCvtFax::kLineBytes bytes.
  const uint8_t* ScanLine(int r) const { return bitmap_.data() + size_t(r) * TagCvtFax::kLineBytes; }

 private:
  struct Font {
    size_t offset = 0;  // in fonts_
    size_t size = 0;
  };
  // Appends the font file to the font memory; false when it is missing or
  // does not fit.
  bool ReadFont(const std::string& path, Font* font);
  // Draws glyph rows of `width` pixels (8 or 16) at pixel x, doubled.
  void DrawGlyph(const Font& font, size_t offset, int width, int x);

  int status_ = kMissing;
  std::vector<uint8_t> fonts_;  // the font memory
  Font ascii_, simplified_, traditional_;
  std::array<uint8_t, kBitmapBytes> bitmap_{};
};

// The path of a file of the code and font directory: directory + "\" + name,
// or directory + name when the directory is empty or ends in a separator.
std::string FaxDataPath(std::string_view directory, std::string_view name);

}  // namespace hv
