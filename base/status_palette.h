// The 16-colour palette of the line display, shared by the status records, the
// grid and the monitor protocol (which carries palette indexes).
#pragma once

#include <array>
#include <cstdint>

namespace hv {

// 0xRRGGBB by palette index.
inline constexpr std::array<uint32_t, 16> kStatusPalette = {
    0x000000, 0x0000FF, 0x008000, 0x00FFFF, 0xFF0000, 0xFF00FF, 0x808000, 0xC0C0C0,
    0x808080, 0xA6CAF0, 0x00FF40, 0x80FFFF, 0xFF0000, 0xFF0080, 0xFFFF00, 0xFFFFFF,
};

// RGB font and background colours of a cell.
struct CellColors {
  uint32_t font = kStatusPalette[0];
  uint32_t background = kStatusPalette[15];
  bool operator==(const CellColors&) const = default;
};

inline constexpr uint32_t PaletteRgb(int index) {
  return (index >= 0 && index < 16) ? kStatusPalette[size_t(index)] : kStatusPalette[0];
}

}  // namespace hv
