// Voice: decoding speed of the prompt formats (seconds of audio decoded per
// second) and what a line costs in CPU while it plays on the null device.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "base/text.h"
#include "lines/g711.h"
#include "lines/sample_codec.h"
#include "lines/sound_device.h"
#include "lines/tts.h"
#include "lines/vox.h"
#include "lines/wave_play.h"

namespace {

// A linear congruential generator with a fixed seed: every run gets the same bytes. Each byte is
// taken from bits 16 to 23 of the state.
std::vector<uint8_t> Noise(size_t n) {
  std::vector<uint8_t> b(n);
  uint32_t x = 12345;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    v = uint8_t(x >> 16);
  }
  return b;
}

// One second of each coding per iteration.
void BM_DecodeVox(benchmark::State& st) {
  // 4,000 input bytes fill the 8,000-sample output, two samples per byte.
  const std::vector<uint8_t> vox = Noise(4000);
  std::vector<int16_t> out(8000);
  for (auto _ : st) {
    // A fresh decoder on each pass, so every pass starts from the same state.
    hv::OkiAdpcmDecoder dec;
    dec.Decode(vox.data(), vox.size(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  // kIsRate divides iterations by elapsed seconds. Each iteration stands for one second of audio,
  // so the rate reads as audio seconds per second.
  st.counters["audio_s_per_s"] = benchmark::Counter(double(st.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeVox);

void BM_DecodeALaw(benchmark::State& st) {
  // One byte per sample: 8,000 bytes in, 8,000 samples out.
  const std::vector<uint8_t> alaw = Noise(8000);
  std::vector<int16_t> out(8000);
  for (auto _ : st) {
    hv::DecodeALaw(alaw.data(), alaw.size(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  st.counters["audio_s_per_s"] = benchmark::Counter(double(st.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeALaw);

void BM_EncodeALaw(benchmark::State& st) {
  std::vector<int16_t> pcm(8000);
  // Multiplying by 7,919 and truncating to 16 bits spreads the samples over the whole range.
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(i * 7919);
  std::vector<uint8_t> out(8000);
  for (auto _ : st) {
    hv::EncodeALaw(pcm.data(), pcm.size(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  st.counters["audio_s_per_s"] = benchmark::Counter(double(st.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncodeALaw);

// A 60-second VOX prompt decoded into its companion file (the first play).
void BM_VoxCompanion60s(benchmark::State& st) {
  // The process id in the name keeps concurrent runs out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("hvbench." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string vox = (dir / "p.vox").string();
  {
    // 60 × 4,000 bytes, i.e. 60 seconds at the same 4,000 bytes per second as the decode
    // benchmark.
    const std::vector<uint8_t> bytes = Noise(60 * 4000);
    std::ofstream(vox, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  for (auto _ : st) {
    // The companion is removed first, so every iteration starts without one.
    std::filesystem::remove(hv::VoxCompanionName(vox));
    benchmark::DoNotOptimize(hv::EnsureVoxCompanion(vox));
  }
  // Each iteration stands for 60 audio seconds.
  st.counters["audio_s_per_s"] = benchmark::Counter(60.0 * double(st.iterations()), benchmark::Counter::kIsRate);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_VoxCompanion60s)->Unit(benchmark::kMillisecond);

// CPU time of all the process's threads, so work done on playback threads is included as well as
// this thread's.
double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// N lines each play a 2-second A-law prompt on the null device in real time.
void BM_LinesPlayingOnNullDevice(benchmark::State& st) {
  const int lines = int(st.range(0));
  const auto dir = std::filesystem::temp_directory_path() / ("hvbench." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string prompt = (dir / "p.al").string();
  {
    // 16,000 bytes at one byte per sample and 8,000 samples per second give the 2-second prompt.
    const std::vector<uint8_t> bytes = Noise(16000);
    std::ofstream(prompt, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  auto device = hv::MakeNullSoundDevice();
  double cpu = 0, wall = 0;
  for (auto _ : st) {
    std::vector<std::unique_ptr<hv::TagWavePlay>> players;
    // Both clocks start before the players open, so opening is measured too.
    const double cpu0 = ProcessCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < lines; ++i) {
      players.push_back(std::make_unique<hv::TagWavePlay>(device.get()));
      players.back()->Open(prompt);
    }
    // Players are polled one after another. Since all play at once, the wait ends roughly when the
    // longest play ends.
    for (auto& p : players) {
      while (!p->IsFinished()) std::this_thread::sleep_for(std::chrono::milliseconds(30));  // a line's poll
    }
    // Destroying the players falls inside the measured window.
    players.clear();
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += ProcessCpuSeconds() - cpu0;
  }
  // For example, 64 lines using 0.64 CPU seconds over 2 wall seconds give 100 × 0.64 / 2 / 64 =
  // 0.5% per line.
  st.counters["cpu_pct_per_line"] = 100.0 * cpu / wall / lines;
  st.counters["wall_s"] = wall / double(st.iterations());
  std::filesystem::remove_all(dir);
}
// One iteration per argument, since each play runs in real time.
BENCHMARK(BM_LinesPlayingOnNullDevice)->Arg(1)->Arg(16)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond);

// Speech rendered into a file: seconds of speech per second of work.
void BM_SpeakToFileChinese(benchmark::State& st) {
  const auto dir = std::filesystem::temp_directory_path() / ("hvbench." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "s.wav").string();
  hv::TagMsTTS tts;
  double audio = 0;
  for (auto _ : st) {
    tts.SpeakToFile(HV_GBK("您好，欢迎致电，请按一号键。"), path, true, 1);
    // File size less 46 bytes, at 8,000 bytes per audio second. For example, 16,046 bytes count as
    // 2 seconds.
    audio += double(std::filesystem::file_size(path) - 46) / 8000.0;
  }
  // kIsRate divides the summed audio seconds by elapsed time.
  st.counters["audio_s_per_s"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SpeakToFileChinese)->Unit(benchmark::kMillisecond);

}  // namespace
