/*
 * Loads three bitmap fonts one after another into a single font memory, keeping each one's offset
 * and size, and draws a text line into the first 16 scan lines of a bitmap. Draw clears those
 * lines, picks the wide font, pairs bytes above 0xA0 into double-byte codes and passes each glyph
 * to DrawGlyph, which sets every glyph pixel twice. Until the constructor has read the fonts, Draw
 * leaves only blank lines.
 */
#include "lines/fax_font.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "lines/big5_text.h"

namespace hv {
namespace {

constexpr size_t kReadBlock = 1024;
constexpr size_t kAsciiGlyph = 16;
constexpr size_t kWideGlyph = 32;

}  // namespace

// For example "fonts" gives "fonts\asc16", "fonts/" gives "fonts/asc16" and an empty directory
// gives "asc16".
std::string FaxDataPath(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path.push_back('\\');
  path.append(name);
  return path;
}

DrawMem::DrawMem(std::string_view directory) {
  try {
    fonts_.reserve(kFontMemory);
    if (!ReadFont(FaxDataPath(directory, "asc16"), &ascii_)) return;
    if (!ReadFont(FaxDataPath(directory, "hzk16"), &simplified_)) return;
    // A missing traditional font shares the simplified font's offset and size, so it takes no
    // further memory.
    if (!ReadFont(FaxDataPath(directory, "hzk16f"), &traditional_)) traditional_ = simplified_;
    status_ = kReady;
  } catch (const std::bad_alloc&) {
    status_ = kMissing;
  }
}

bool DrawMem::ReadFont(const std::string& path, Font* font) {
  FaxFile f = OpenFaxFile(path, "rbe");
  if (!f) return false;
  const size_t start = fonts_.size();
  uint8_t block[kReadBlock];
  for (;;) {
    const size_t n = std::fread(block, 1, sizeof block, f.get());
    if (n == 0) break;
    // Checked before each insert, so the font memory never grows past kFontMemory.
    if (fonts_.size() + n > kFontMemory) {
      fonts_.resize(start);  // does not fit: the font is not read at all
      return false;
    }
    fonts_.insert(fonts_.end(), block, block + n);
  }
  font->offset = start;
  font->size = fonts_.size() - start;
  return true;
}

void DrawMem::DrawGlyph(const Font& font, size_t offset, int width, int x) {
  const size_t rowBytes = size_t(width / 8);
  if (x >= TagCvtFax::kLinePixels) return;
  if (offset + rowBytes * kRows > font.size) return;  // past the end of the font: blank
  const uint8_t* glyph = fonts_.data() + font.offset + offset;
  for (int r = 0; r < kRows; ++r) {
    uint8_t* line = bitmap_.data() + size_t(r) * TagCvtFax::kLineBytes;
    uint32_t bits = 0;
    // The bytes of a row are joined most significant first, so bit width - 1 - k is pixel k from
    // the left; at x = 40, k = 0 sets pixels 40 and 41, byte 5, masks 0x80 and 0x40.
    for (size_t b = 0; b < rowBytes; ++b) bits = bits << 8 | glyph[size_t(r) * rowBytes + b];
    for (int k = 0; k < width; ++k) {
      if (!((bits >> (width - 1 - k)) & 1)) continue;
      // Each glyph pixel is two pixels wide; what falls past the scan line is cut.
      for (int px = x + 2 * k; px <= x + 2 * k + 1; ++px) {
        if (px < TagCvtFax::kLinePixels) line[px >> 3] |= uint8_t(0x80 >> (px & 7));
      }
    }
  }
}

void DrawMem::Draw(std::string_view text) {
  std::fill(bitmap_.begin(), bitmap_.begin() + kRows * TagCvtFax::kLineBytes, 0);
  if (status_ != kReady) return;
  // Declared here so that it outlives the loop, since text then views its bytes.
  std::string converted;
  const Font* wide = &simplified_;
  if (IsBig5Text(text)) {
    converted = Big5ToGbk(text);
    text = converted;
    wide = &traditional_;
  }
  int x = kLeftMargin;
  int lead = -1;  // a lead byte waiting for its trail byte
  for (const char ch : text) {
    const auto c = static_cast<uint8_t>(ch);
    if (c <= 0xA0) {
      DrawGlyph(ascii_, kAsciiGlyph * c, 8, x);
      x += 16;
    } else if (lead < 0) {
      lead = c;
    } else {
      // For the bytes 0xB0 0xA1 the offset is (15 x 94 + 0) x 32 = 45120.
      DrawGlyph(*wide, (size_t(lead - 0xA1) * 94 + size_t(c - 0xA1)) * kWideGlyph, 16, x);
      x += 32;
      lead = -1;
    }
  }
}

}  // namespace hv
