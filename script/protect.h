// Protected script files: the byte 1, a 4-byte header value (little-endian)
// and the script text scrambled with a key stream whose first byte is derived
// from the header value. Scrambling and descrambling are the same operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hv {

inline constexpr char kProtectedMark = 1;
inline constexpr size_t kProtectHeaderSize = 5;

// The first byte marks a protected file.
inline bool IsProtectedImage(std::string_view bytes) { return !bytes.empty() && bytes[0] == kProtectedMark; }

// The first key byte for a header value.
uint8_t ProtectKey(uint32_t headerValue);

// Scrambles or descrambles n bytes in place.
void ApplyProtectStream(char* data, size_t n, uint32_t headerValue);

// The protected file image of a plain text.
std::string ProtectScript(std::string_view plain, uint32_t headerValue);

// The plain text of a protected image; nullopt when the image is not in the
// protected form (first byte not 1, or shorter than its header).
std::optional<std::string> UnprotectScript(std::string_view image);

// The header value stored in an image of at least kProtectHeaderSize bytes.
uint32_t ProtectHeaderValue(std::string_view image);

}  // namespace hv
