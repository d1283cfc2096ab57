/*
 * Appends the voice of one file to another using positioned reads and writes. A source named as
 * WAV contributes only its data chunk, and an empty target first gets a header in that format.
 * After copying, UpdateTargetHeader rewrites the target's data and RIFF lengths. Any other source
 * is copied whole, with no header touched.
 */
#include "lines/voice_append.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "base/runlog.h"
#include "lines/voice_io.h"
#include "lines/voice_source.h"
#include "lines/wave_file.h"

namespace hv {
namespace {

constexpr size_t kPiece = 2000;

bool PwriteAll(int fd, const uint8_t* p, size_t n, uint64_t off) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, off_t(off));
    if (w < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, so the loop cannot spin.
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
    off += uint64_t(w);
  }
  return true;
}

size_t PreadAll(int fd, uint8_t* p, size_t n, uint64_t off) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd, p + done, n - done, off_t(off + done));
    if (r < 0 && errno == EINTR) continue;
    // Stops at end of file or on an error; the caller compares the count with what it asked for.
    if (r <= 0) break;
    done += size_t(r);
  }
  return done;
}

bool IsWaveName(std::string_view name) { return name.ends_with(".wav") || name.ends_with(".WAV"); }

// Brings the target's "data" length (grown by `added`) and RIFF length up to
// date. A target without a WAV header is left as it is.
bool UpdateTargetHeader(int fd, uint64_t added) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  const uint64_t size = uint64_t(st.st_size);
  auto read = [fd](uint64_t off, uint8_t* buf, size_t n) { return PreadAll(fd, buf, n, off); };
  auto layout = ParseWave(read, size);
  if (!layout) return true;
  uint8_t field[4];
  if (PreadAll(fd, field, 4, layout->data_size_pos) != 4) return false;
  WriteLe32(field, uint32_t(ReadLe32(field) + added));
  if (!PwriteAll(fd, field, 4, layout->data_size_pos)) return false;
  // The RIFF length counts everything after its own 8-byte preamble: a 1000-byte file gets 992.
  WriteLe32(field, uint32_t(size - 8));
  return PwriteAll(fd, field, 4, 4);
}

}  // namespace

int64_t AppendVoiceFile(std::string_view target, std::string_view source) {
  auto src = OpenFileSource(source);
  if (!src) {
    const std::string name(source);
    WriteRunLogAlways(StrFormat("Open file error: %s", name.c_str()));
    return -1;
  }
  const bool wave = IsWaveName(source);
  uint64_t from = 0;
  uint64_t length = src->Size();
  std::optional<WaveLayout> layout;
  if (wave) {
    auto read = [&src](uint64_t off, uint8_t* buf, size_t n) { return src->ReadAt(off, buf, n); };
    layout = ParseWave(read, src->Size());
    if (!layout) return -3;
    from = layout->data_offset;
    length = layout->data_length;
  }

  int fd = ::open(NativePath(target).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return -2;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  uint64_t end = ok ? uint64_t(st.st_size) : 0;
  // Only a WAV source creates a header; a non-WAV source going into an empty target leaves a
  // headerless file.
  if (ok && wave && end == 0) {
    const std::vector<uint8_t> header = MakeWaveHeader(layout->format, 0, 18);
    ok = PwriteAll(fd, header.data(), header.size(), 0);
    end = header.size();
  }
  uint8_t piece[kPiece];
  uint64_t done = 0;
  while (ok && done < length) {
    const size_t want = size_t(std::min<uint64_t>(kPiece, length - done));
    const size_t got = src->ReadAt(from + done, piece, want);
    // A source shorter than it claimed ends the copy early; done then holds the bytes really
    // written, which is what the header update adds.
    if (got == 0) break;
    ok = PwriteAll(fd, piece, got, end + done);
    done += got;
  }
  if (ok && wave) ok = UpdateTargetHeader(fd, done);
  if (::close(fd) != 0) ok = false;
  // Bytes written before a failure remain in the target.
  return ok ? int64_t(done) : -2;
}

}  // namespace hv
