// The two voice-editing operations: cutting the silence around the speech in
// a file, and mixing two files (a voice over background music, say).
#pragma once

#include <string_view>

namespace hv {

// Cuts the file down to its speech, from the first voice unit's first sample
// to the last unit's end (see TagWaveUnits), as a WAV file of the source's
// coding. The cut is written to "<path>.tmp" and renamed over the source, so
// the source is never lost. Returns the number of units minus 1; -2 when no
// unit was found, or the file cannot be opened, is shorter than 1000 bytes or
// cannot be decoded; -3 when the cut would be empty or beyond the data; -4
// when the cut cannot be written or put in place (the source is unchanged).
int TrimVoiceFile(std::string_view path);

// Mixes two voice files into out_path. Each is loaded with its gain (below
// 0.0001: automatic gain). When the second is shorter it is added into the
// first from sample offset_ms * 8 (a negative offset starts it before the
// first: its opening samples fall away); otherwise the first is added into the
// second from sample 0. At most as many samples as the added file has (6000
// fewer when it has more than 80000) are added, up to the end of the longer
// one; sums are clipped to -32467 .. 32467. The longer file, holding the mix,
// is written as 16-bit PCM WAV when it came from PCM, else as A-law WAV.
// Returns 1; -1 when either source cannot be loaded; -2 when the output
// cannot be written.
int MixVoiceFiles(std::string_view path1, double gain1, int offset_ms, std::string_view path2, double gain2,
                  std::string_view out_path);

}  // namespace hv
