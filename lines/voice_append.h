// Play-to-file: appending one voice file to another, so that everything a line
// plays while play-to-file is on ends up in one file.
#pragma once

#include <cstdint>
#include <string_view>

namespace hv {

// Appends the voice of `source` to `target` (created when missing).
// A source named "*.wav" / "*.WAV" contributes the bytes of its "data" chunk;
// an empty target first gets a WAV header with the source's format, and the
// target's "data" and RIFF lengths are brought up to date afterwards. Any other
// source is appended whole. Returns the number of bytes appended, -1 when the
// source cannot be opened (run log "Open file error: %s"), -2 when the target
// cannot be opened or written, -3 when a WAV source has no valid header.
int64_t AppendVoiceFile(std::string_view target, std::string_view source);

}  // namespace hv
