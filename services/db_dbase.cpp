// The dBASE III back-end (type 0): a .dbf file read and written directly.
// The header and the field descriptors are checked before use; records are
// read and written in place, and appending takes a lock on the file (one per
// file within the process, and an open-file lock between processes), so two
// lines or two programs appending at once never overwrite each other.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>

#include "base/clock.h"
#include "services/db_backends.h"
#include "services/db_layer.h"

namespace hv {
namespace {

constexpr size_t kHeaderSize = 32;
constexpr size_t kDescriptorSize = 32;
constexpr size_t kMaxValue = 1000;  // longest value written into a field
constexpr char kEndOfFile = 0x1A;

// Status of a dataset whose file could not be opened or read, or is no
// dBASE III file.
constexpr int kCannotRead = -5;
constexpr int kNotDbase = -7;

uint32_t Le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

// One lock per file (device and inode) for the writers of this process.
std::shared_ptr<std::mutex> FileLock(dev_t dev, ino_t ino) {
  static auto* mu = new std::mutex;
  static auto* locks = new std::map<std::pair<dev_t, ino_t>, std::weak_ptr<std::mutex>>;
  std::lock_guard lock(*mu);
  auto& slot = (*locks)[{dev, ino}];
  auto m = slot.lock();
  if (!m) {
    m = std::make_shared<std::mutex>();
    slot = m;
  }
  return m;
}

// Holds the file's in-process lock and an open-file write lock on it.
class WriteLock {
 public:
  WriteLock(std::mutex& m, int fd) : guard_(m), fd_(fd) {
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    locked_ = fcntl(fd_, F_OFD_SETLKW, &fl) == 0;
  }
  ~WriteLock() {
    if (!locked_) return;
    struct flock fl = {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fcntl(fd_, F_OFD_SETLK, &fl);
  }
  bool Locked() const { return locked_; }

 private:
  std::lock_guard<std::mutex> guard_;
  int fd_;
  bool locked_ = false;
};

struct DbfField {
  std::string name;
  int offset = 0;  // in the record, after the deletion flag
  int length = 0;
};

// The file, its header and the buffer of the record read last.
class TagDbf {
 public:
  ~TagDbf() { Close(); }

  // 0, -5 or -7.
  int Open(std::string_view path);
  void Close();
  // The header's record count: -1 read failure, -2 short read.
  int Count() const;
  // Reads record r into the buffer: 0; -4 no such record; -1 / -2 read failures.
  int Read(int r);
  // Writes the buffer as record r, or appends it for r = -1, then the
  // header's date and count: the record number, -1 lock failure, -3 write
  // failure, -4 no such record.
  int Write(int r);

  std::vector<DbfField> fields;
  std::vector<char> record;  // record length + 1 bytes

 private:
  int fd_ = -1;
  uint32_t headerLen_ = 0;
  uint32_t recordLen_ = 0;
  std::shared_ptr<std::mutex> lock_;
};

int TagDbf::Open(std::string_view path) {
  Close();
  std::string name(path);
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  fd_ = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);  // read-only files are read
  if (fd_ < 0) return kCannotRead;
  struct stat st = {};
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    Close();
    return kCannotRead;
  }
  unsigned char h[kHeaderSize];
  const ssize_t got = pread(fd_, h, sizeof h, 0);
  if (got < 0) {
    Close();
    return kCannotRead;
  }
  if (size_t(got) < sizeof h || (h[0] != 0x03 && h[0] != 0x83)) {
    Close();
    return kNotDbase;
  }
  headerLen_ = Le16(h + 8);
  recordLen_ = Le16(h + 10);
  if (headerLen_ < kHeaderSize + kDescriptorSize + 1 || recordLen_ < 2) {
    Close();
    return kNotDbase;
  }
  const size_t count = (headerLen_ - 1) / kDescriptorSize - 1;
  std::vector<unsigned char> d(count * kDescriptorSize);
  if (pread(fd_, d.data(), d.size(), kHeaderSize) != ssize_t(d.size())) {
    Close();
    return kNotDbase;
  }
  int offset = 1;
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* p = d.data() + i * kDescriptorSize;
    if (p[0] == 0x0D) break;  // the header's terminator before its end
    const size_t nameLen = strnlen(reinterpret_cast<const char*>(p), 11);
    const int length = p[16];
    if (length == 0) {
      Close();
      return kNotDbase;
    }
    fields.push_back(DbfField{std::string(reinterpret_cast<const char*>(p), nameLen), offset, length});
    offset += length;
  }
  if (fields.empty() || uint32_t(offset) > recordLen_) {
    Close();
    return kNotDbase;
  }
  record.assign(recordLen_ + 1, ' ');
  lock_ = FileLock(st.st_dev, st.st_ino);
  return 0;
}

void TagDbf::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  fields.clear();
  record.clear();
  lock_.reset();
}

int TagDbf::Count() const {
  unsigned char h[8];
  const ssize_t got = pread(fd_, h, sizeof h, 0);
  if (got < 0) return -1;
  if (got < ssize_t(sizeof h)) return -2;
  return int(std::min<uint32_t>(Le32(h + 4), 0x7FFFFFFF));
}

int TagDbf::Read(int r) {
  // Rows before the first record would read the header.
  if (r < 1) return -4;
  const int count = Count();
  if (count < 0) return count;
  if (r > count) return -4;
  const off_t at = off_t(headerLen_) + off_t(r - 1) * off_t(recordLen_);
  const ssize_t got = pread(fd_, record.data(), recordLen_, at);
  if (got < 0) return -1;
  if (got < ssize_t(recordLen_)) return -2;
  for (uint32_t i = 0; i < recordLen_; ++i) {
    if (record[i] == 0) record[i] = ' ';
  }
  return 0;
}

int TagDbf::Write(int r) {
  WriteLock lock(*lock_, fd_);
  if (!lock.Locked()) return -1;
  const int count = Count();
  if (count < 0) return -1;
  int written = r;
  off_t at = 0;
  if (r == -1) {
    written = count + 1;
    at = off_t(headerLen_) + off_t(count) * off_t(recordLen_);
    // The record and the end-of-file byte after it, in one write.
    record[recordLen_] = kEndOfFile;
    const bool ok = pwrite(fd_, record.data(), recordLen_ + 1, at) == ssize_t(recordLen_ + 1);
    record[recordLen_] = ' ';
    if (!ok) return -3;
  } else {
    if (r < 1 || r > count) return -4;
    at = off_t(headerLen_) + off_t(r - 1) * off_t(recordLen_);
    if (pwrite(fd_, record.data(), recordLen_, at) != ssize_t(recordLen_)) return -3;
  }
  const LocalTime t = Now();
  const uint32_t n = uint32_t(r == -1 ? written : count);
  const unsigned char h[7] = {uint8_t(t.year - 1900), uint8_t(t.month), uint8_t(t.day),  uint8_t(n),
                              uint8_t(n >> 8),        uint8_t(n >> 16), uint8_t(n >> 24)};
  if (pwrite(fd_, h, sizeof h, 1) != ssize_t(sizeof h)) return -3;
  return written;
}

class TagDbfData final : public TagDataSet {
 public:
  explicit TagDbfData(const std::string& path) {
    type = kDbTypeDbf;
    status = dbf_.Open(path);
  }
  ~TagDbfData() override { Close(); }

  int Exec(std::string_view text) override {
    status = dbf_.Open(text);
    return status;
  }
  int GetRows() override { return status < 0 ? -1 : dbf_.Count(); }
  int GetCols() override { return status < 0 ? -1 : int(dbf_.fields.size()); }
  int GetColName(int col, std::string& out) override {
    out.clear();
    if (!HasColumn(col)) return -1;
    out = dbf_.fields[size_t(col)].name;
    return col;
  }
  int GetColIndex(std::string_view name) override {
    if (status < 0) return -1;
    for (size_t i = 0; i < dbf_.fields.size(); ++i) {
      if (SameColumnName(dbf_.fields[i].name, name)) return int(i);
    }
    return -1;
  }
  int GetVarByName(std::string& out, std::string_view name, int row) override {
    out.clear();
    return GetVar(out, ExactColumn(name), row);
  }
  int GetVar(std::string& out, int col, int row) override {
    out.clear();
    if (!HasColumn(col)) return -1;
    if (dbf_.Read(row) < 0) return -2;
    const DbfField& f = dbf_.fields[size_t(col)];
    out.assign(dbf_.record.data() + f.offset, size_t(f.length));
    return col;
  }
  int SetVarByName(std::string_view value, std::string_view name, int row) override {
    return SetVar(value, ExactColumn(name), row);
  }
  int SetVar(std::string_view value, int col, int row) override;
  void Close() override { dbf_.Close(); }

 private:
  bool HasColumn(int col) const { return status >= 0 && col >= 0 && col < int(dbf_.fields.size()); }
  // The field of exactly that name (letter case counts), or -1.
  int ExactColumn(std::string_view name) const {
    if (status < 0) return -1;
    for (size_t i = 0; i < dbf_.fields.size(); ++i) {
      if (dbf_.fields[i].name == name) return int(i);
    }
    return -1;
  }

  TagDbf dbf_;
};

int TagDbfData::SetVar(std::string_view value, int col, int row) {
  if (status < 0) return -1;
  if (row >= 0) {
    if (dbf_.Read(row) < 0) return -2;
  } else if (row != -1) {
    return -4;  // no record before the first: the header is never written over
  }
  // An unknown field or an over-long value writes nothing (a record is
  // never appended for a misspelt name).
  if (!HasColumn(col) || value.size() > kMaxValue) return -1;
  const DbfField& f = dbf_.fields[size_t(col)];
  // Cut to the field, right-aligned with spaces in front.
  const size_t n = std::min(value.size(), size_t(f.length));
  char* cell = dbf_.record.data() + f.offset;
  std::memset(cell, ' ', size_t(f.length) - n);
  std::memcpy(cell + (size_t(f.length) - n), value.data(), n);
  return dbf_.Write(row);
}

}  // namespace

std::unique_ptr<TagDataSet> MakeDbfData(const std::string& path) { return std::make_unique<TagDbfData>(path); }

}  // namespace hv
