/*
 * Maps WAV formats to sample codings and converts between coded bytes and 16-bit samples.
 * SampleDecoder decodes a stream and keeps the VOX state between calls. DecodeSamples and
 * EncodeSamples convert whole buffers. FormatOf gives the WAV format to write for a coding.
 */
#include "lines/sample_codec.h"

#include "lines/g711.h"

namespace hv {

SampleCoding CodingOf(const WaveFormat& f) {
  // Anything but mono at kVoiceRate is kNone, whatever its tag.
  if (f.channels != 1 || f.rate != kVoiceRate) return SampleCoding::kNone;
  switch (f.tag) {
    case kWaveFormatALaw: return f.bits == 8 ? SampleCoding::kALaw : SampleCoding::kNone;
    case kWaveFormatMuLaw: return f.bits == 8 ? SampleCoding::kMuLaw : SampleCoding::kNone;
    case kWaveFormatPcm:
      if (f.bits == 16) return SampleCoding::kPcm16;
      if (f.bits == 8) return SampleCoding::kPcm8;
      return SampleCoding::kNone;
    default: return SampleCoding::kNone;
  }
}

size_t SampleDecoder::Decode(const uint8_t* in, size_t n, int16_t* out) {
  switch (coding_) {
    case SampleCoding::kALaw: DecodeALaw(in, n, out); return n;
    case SampleCoding::kMuLaw: DecodeMuLaw(in, n, out); return n;
    case SampleCoding::kPcm16:
      // Little-endian pairs; an odd trailing byte is dropped, e.g. n = 5 gives 2 samples.
      for (size_t i = 0; i + 1 < n; i += 2) out[i / 2] = int16_t(ReadLe16(in + i));
      return n / 2;
    case SampleCoding::kPcm8:
      // Unsigned bytes centred at 128: 0 gives -32768, 128 gives 0, 255 gives 32512.
      for (size_t i = 0; i < n; ++i) out[i] = int16_t((int(in[i]) - 128) << 8);
      return n;
    // Each byte gives two samples.
    case SampleCoding::kVox: vox_.Decode(in, n, out); return 2 * n;
    case SampleCoding::kNone: return 0;
  }
  return 0;
}

std::vector<int16_t> DecodeSamples(SampleCoding coding, std::span<const uint8_t> bytes) {
  // Sized by SamplesInBytes, then trimmed to the count decoded. A fresh decoder means VOX state
  // starts anew on each call.
  std::vector<int16_t> out(SamplesInBytes(coding, bytes.size()));
  SampleDecoder dec(coding);
  out.resize(dec.Decode(bytes.data(), bytes.size(), out.data()));
  return out;
}

std::vector<uint8_t> EncodeSamples(SampleCoding coding, std::span<const int16_t> s) {
  std::vector<uint8_t> out;
  switch (coding) {
    case SampleCoding::kALaw:
      out.resize(s.size());
      EncodeALaw(s.data(), s.size(), out.data());
      break;
    case SampleCoding::kMuLaw:
      out.resize(s.size());
      EncodeMuLaw(s.data(), s.size(), out.data());
      break;
    case SampleCoding::kPcm16:
      out.resize(2 * s.size());
      for (size_t i = 0; i < s.size(); ++i) WriteLe16(&out[2 * i], uint16_t(s[i]));
      break;
    case SampleCoding::kPcm8:
      out.resize(s.size());
      // The inverse of the 8-bit decode: the top byte plus 128, so -32768 gives 0.
      for (size_t i = 0; i < s.size(); ++i) out[i] = uint8_t((s[i] >> 8) + 128);
      break;
    case SampleCoding::kVox:
    case SampleCoding::kNone: break;
  }
  return out;
}

WaveFormat FormatOf(SampleCoding coding) {
  switch (coding) {
    case SampleCoding::kALaw: return WaveFormat::ALaw();
    case SampleCoding::kMuLaw: return WaveFormat::MuLaw();
    case SampleCoding::kPcm8: return WaveFormat::Pcm8();
    // Covers kPcm16, kVox and kNone.
    default: return WaveFormat::Pcm16();
  }
}

}  // namespace hv
