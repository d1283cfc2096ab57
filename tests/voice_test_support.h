// Helpers of the voice tests: a scratch directory, voice files written from
// samples, and sox (a decoder nobody here wrote) as a reference.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lines/sample_codec.h"
#include "lines/voice_io.h"
#include "lines/wave_file.h"
#include "support/temp_dir.h"

namespace hv::voicetest {

// A scratch directory that leaves the working directory alone.
class ScratchDir : public testing::TempDir {
 public:
  ScratchDir() : TempDir(kStay, "hvvoice") {}
};

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

struct CommandResult {
  int status = -1;
  std::string err;  // what the command wrote on stderr
};

inline CommandResult RunCommand(const std::string& cmd) {
  char err_name[] = "/tmp/hvvoice_err.XXXXXX";
  int fd = ::mkstemp(err_name);
  if (fd >= 0) ::close(fd);
  CommandResult r;
  const int rc = std::system((cmd + " 2>" + Quote(err_name)).c_str());
  r.status = (rc != -1 && WIFEXITED(rc)) ? WEXITSTATUS(rc) : -1;
  std::ifstream in(err_name);
  r.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  ::unlink(err_name);
  return r;
}

inline bool HaveSox() {
  static const bool have = RunCommand("command -v sox >/dev/null && command -v soxi >/dev/null").status == 0;
  return have;
}

#define HV_REQUIRE_SOX() \
  if (!::hv::voicetest::HaveSox()) GTEST_SKIP() << "sox is not installed"

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::vector<uint8_t> b;
  ReadWholeFile(path, b);
  return b;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A WAV file (44-byte header) of the samples in the coding.
inline void WriteWave(const std::string& path, SampleCoding coding, const std::vector<int16_t>& samples,
                      uint32_t fmt_size = 16) {
  std::vector<uint8_t> data = EncodeSamples(coding, samples);
  std::vector<uint8_t> file = MakeWaveHeader(FormatOf(coding), uint32_t(data.size()), fmt_size);
  file.insert(file.end(), data.begin(), data.end());
  WriteBytes(path, file);
}

// The samples of a WAV file as this system decodes them.
inline std::vector<int16_t> WaveSamples(const std::string& path, WaveFormat* format = nullptr) {
  const std::vector<uint8_t> file = ReadBytes(path);
  auto layout = ParseWave(file);
  if (!layout) return {};
  if (format) *format = layout->format;
  return DecodeSamples(CodingOf(layout->format), std::span<const uint8_t>(file).subspan(size_t(layout->data_offset),
                                                                                        size_t(layout->data_length)));
}

inline std::vector<int16_t> ReadRawS16(const std::string& path) {
  const std::vector<uint8_t> b = ReadBytes(path);
  std::vector<int16_t> s(b.size() / 2);
  for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(ReadLe16(&b[2 * i]));
  return s;
}

// sox decodes `input` (with input options, e.g. "-t vox -r 8000") to 16-bit
// samples. Nothing when sox fails or complains (anything on stderr).
inline std::optional<std::vector<int16_t>> SoxDecode(const std::string& input, const std::string& in_opts = "") {
  const std::string out = input + ".soxdec.raw";
  CommandResult r = RunCommand("sox -V2 " + in_opts + " " + Quote(input) + " -t raw -e signed -b 16 -L " + Quote(out));
  if (r.status != 0 || !r.err.empty()) {
    ADD_FAILURE() << "sox on " << input << ": status " << r.status << ": " << r.err;
    std::remove(out.c_str());
    return std::nullopt;
  }
  std::vector<int16_t> s = ReadRawS16(out);
  std::remove(out.c_str());
  return s;
}

// soxi's one-value queries (-r rate, -c channels, -b bits, -e encoding, -s samples).
inline std::string Soxi(const std::string& flag, const std::string& path) {
  const std::string out = path + ".soxi.txt";
  CommandResult r = RunCommand("soxi " + flag + " " + Quote(path) + " >" + Quote(out));
  std::ifstream in(out);
  std::string value;
  std::getline(in, value);
  std::remove(out.c_str());
  if (r.status != 0) return "soxi failed: " + r.err;
  return value;
}

// sox synth into a file, e.g. Synth(path, "-e signed -b 16", "2 sine 440 vol 0.5").
inline bool Synth(const std::string& path, const std::string& format_opts, const std::string& effects) {
  return RunCommand("sox -V1 -D -n -r 8000 -c 1 " + format_opts + " " + Quote(path) + " synth " + effects).status == 0;
}

inline std::vector<int16_t> Tone(size_t n, double hz, double amplitude, double phase = 0) {
  std::vector<int16_t> s(n);
  for (size_t i = 0; i < n; ++i) {
    s[i] = int16_t(std::lround(amplitude * std::sin(phase + 2 * M_PI * hz * double(i) / 8000.0)));
  }
  return s;
}

inline double Rms(const std::vector<int16_t>& s) {
  if (s.empty()) return 0;
  double sum = 0;
  for (int16_t v : s) sum += double(v) * double(v);
  return std::sqrt(sum / double(s.size()));
}

// Waits (real time, bounded) until pred() holds.
template <typename Pred>
bool WaitUntil(Pred pred, int timeout_ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace hv::voicetest
