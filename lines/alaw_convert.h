// The system's own A-law converter: 16-bit linear WAV files (such as the
// speech service writes) into 8-bit A-law WAV files with a 46-byte header.
//
// Its curve is the continuous A-law curve (A = 87.6), not the segments of the
// G.711 table, and negative samples set bit 7 (the G.711 table sets it for
// positive ones): played through a G.711 decoder the voice comes out with its
// polarity inverted, which the ear does not hear.
#pragma once

#include <cstdint>
#include <string_view>

#include "lines/wave_file.h"

namespace hv {

// One sample on the continuous curve: |s| / 32767 through the curve, times
// 127, truncated; + 128 for a negative sample; XOR 0x55.
uint8_t ContinuousALaw(int16_t sample);

// The WAV format of an A-law file as this converter writes it: 8 bits, one
// byte per block, bytes per second = the sample rate.
WaveFormat ALawFileFormat(uint16_t channels, uint32_t rate);

// Converts source (16-bit linear PCM WAV) into target (A-law WAV, 46-byte
// header, the source's channels and rate). 0 done; -1 source not opened; -2
// source not a RIFF/WAVE file (or its header is broken), or target not
// created; -3 source not 16-bit linear PCM. The target is created only once
// the whole conversion is ready.
int ConvertPcmWavToAlaw(std::string_view source, std::string_view target);

}  // namespace hv
