// File helpers shared by the voice modules: path conversion, whole-file reads,
// replace-by-rename writes, modification-time comparison and printf-style
// formatting of log texts.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

// A path as a script wrote it ("prompts\\hello.wav") in the form the file
// system takes ("prompts/hello.wav"). Only used where a file is opened.
std::string NativePath(std::string_view path);

// Reads the whole file. False when it cannot be opened or read.
bool ReadWholeFile(std::string_view path, std::vector<uint8_t>& out);

// Size of a file in bytes, or -1 when it does not exist.
int64_t FileSize(std::string_view path);

// True when `path` is a regular file modified no earlier than `other` (which
// must exist; compared to the nanosecond).
bool IsUpToDateWith(std::string_view path, std::string_view other);

// Writes `parts` one after another into a new file beside `path` and renames
// it over `path`, so that readers see either the old file or the complete new
// one, never a half-written one. False (and nothing changed) on any failure.
bool ReplaceFile(std::string_view path, std::span<const std::span<const uint8_t>> parts);
bool ReplaceFile(std::string_view path, std::span<const uint8_t> bytes);

// printf into a std::string.
std::string StrFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ASCII-only case-insensitive suffix test.
bool EndsWithNoCase(std::string_view text, std::string_view suffix);

}  // namespace hv
