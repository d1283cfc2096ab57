/*
 * Puts one read-at interface over two kinds of voice bytes, an open file and a shared memory
 * image, then reads the first bytes through it to decide how the data is coded and where it lies.
 * OpenFileSource and OpenMemorySource build the sources. DescribeVoice reads only through Size and
 * ReadAt, so it works the same on either source.
 */
#include "lines/voice_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lines/voice_io.h"

namespace hv {
namespace {

class FileSource final : public ByteSource {
 public:
  FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  uint64_t Size() const override { return size_; }
  // Loops because pread may return fewer bytes than asked. An interrupted call is retried, while
  // end of file or any other error ends the loop and returns the short count.
  size_t ReadAt(uint64_t offset, uint8_t* buf, size_t n) override {
    size_t done = 0;
    while (done < n) {
      ssize_t r = ::pread(fd_, buf + done, n - done, off_t(offset + done));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      done += size_t(r);
    }
    return done;
  }

 private:
  int fd_;
  uint64_t size_;
};

class MemorySource final : public ByteSource {
 public:
  // Holding the shared pointer keeps the image's bytes alive for as long as this source exists.
  explicit MemorySource(std::shared_ptr<const MemStruct> image) : image_(std::move(image)) {}
  uint64_t Size() const override { return image_->size(); }
  size_t ReadAt(uint64_t offset, uint8_t* buf, size_t n) override {
    if (offset >= image_->size()) return 0;
    const size_t k = std::min<uint64_t>(n, image_->size() - offset);
    std::memcpy(buf, image_->bytes.data() + offset, k);
    return k;
  }

 private:
  std::shared_ptr<const MemStruct> image_;
};

}  // namespace

std::unique_ptr<ByteSource> OpenFileSource(std::string_view path) {
  int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  // Directories and devices are refused, so Size, taken once here from fstat, is a byte count of a
  // regular file.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<FileSource>(fd, uint64_t(st.st_size));
}

std::unique_ptr<ByteSource> OpenMemorySource(std::shared_ptr<const MemStruct> image) {
  if (!image) return nullptr;
  return std::make_unique<MemorySource>(std::move(image));
}

std::optional<VoiceData> DescribeVoice(ByteSource& source, bool is_vox) {
  VoiceData v;
  const uint64_t size = source.Size();
  if (is_vox) {
    v.coding = SampleCoding::kVox;
    v.layout.data_length = size;
    return v;
  }
  uint8_t head[4] = {};
  // A source shorter than four bytes gives got below 4, fails the RIFF test and is described as
  // raw A-law.
  const size_t got = source.ReadAt(0, head, 4);
  if (StartsWithRiff({head, got})) {
    auto read = [&source](uint64_t off, uint8_t* buf, size_t n) { return source.ReadAt(off, buf, n); };
    auto layout = ParseWave(read, size);
    if (!layout) return std::nullopt;
    v.layout = *layout;
    v.coding = CodingOf(layout->format);
    return v;
  }
  v.layout.format = WaveFormat::ALaw();
  v.layout.data_length = size;
  v.coding = SampleCoding::kALaw;
  return v;
}

}  // namespace hv
