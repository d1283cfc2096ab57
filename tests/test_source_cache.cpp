// Script file cache and protected scripts.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "support/temp_dir.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "script/protect.h"
#include "script/source_cache.h"

// The tool is spawned with this process's environment.
extern char** environ;

namespace hv {
namespace {

namespace fs = std::filesystem;

// Each test gets a temporary directory and a fresh cache, so the counts of disk reads and cached
// files start from zero.
class SourceCacheTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return tmp_ / name; }
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string p = Path(name);
    hv::testing::WriteFile(p, bytes);
    return p;
  }
  // Sets both access and modification time to whole second t, with zero nanoseconds, so the
  // packed-time expectations are exact.
  static void SetMtime(const std::string& path, std::time_t t) {
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  hv::testing::TempDir tmp_{hv::testing::TempDir::kStay, "hv_cache"};
  // Declared after tmp_, so tmp_ already exists when this is initialised.
  const std::string dir_ = tmp_.path().string();
  TagMemHvs cache_;
};

// The bytes include CR LF, a lone CR and a NUL, eight in all, and they come back unchanged and
// NUL-terminated. An unchecked read (last argument false) stores timestamp 1 instead of the file's
// time. The second GetFile shares the first buffer without touching the disk.
TEST_F(SourceCacheTest, ReadsRawBytesOnceAndShares) {
  const std::string bytes("a\r\nb\0c\rd", 8);
  const std::string p = Write("s.txt", bytes);
  const FileBuff a = cache_.GetFile(p, true, false);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->text, bytes);
  EXPECT_EQ(a->size, 8u);
  EXPECT_EQ(a->text.c_str()[8], '\0');
  EXPECT_EQ(a->timestamp, 1u);
  EXPECT_FALSE(a->isProtected);
  const FileBuff b = cache_.GetFile(p, true, false);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(cache_.DiskReads(), 1u);
}

TEST_F(SourceCacheTest, NothingForUnusableFiles) {
  fs::create_directory(Path("sub"));
  const std::string cases[] = {
      "",                                            // no name
      Path("absent.txt"),                            // no file
      Write("empty.txt", ""),                        // size 0
      Path("sub"),                                   // a directory
      Write("cut.txt", std::string("\x01\x02", 2)),  // protected, cut inside its header
      Write("bare.txt", ProtectScript("", 7)),       // protected, no text
  };
  // Each case must fail both unchecked and checked, and leave nothing behind in the cache.
  for (const auto& name : cases) {
    EXPECT_FALSE(cache_.GetFile(name, true, false)) << name;
    EXPECT_FALSE(cache_.GetFile(name, true, true)) << name;
  }
  EXPECT_EQ(cache_.CachedCount(), 0u);
}

TEST_F(SourceCacheTest, BackslashesInTheNameAreDirectorySeparators) {
  fs::create_directory(Path("d"));
  Write("d/a.txt", "x");
  // The Windows-style name must find d/a.txt.
  const FileBuff f = cache_.GetFile(dir_ + "\\d\\a.txt", true, false);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->text, "x");
}

// A checked read stores the packed modification time, and it reuses the buffer while that time is
// unchanged. After a rewrite with a new time, it reads again. The earlier FileBuff keeps its old
// text because its holder still owns it.
TEST_F(SourceCacheTest, TimestampChangeRereadsAndOldBufferStaysValid) {
  const std::string p = Write("s.txt", "old");
  const std::time_t t0 = 1700000000;
  SetMtime(p, t0);
  const FileBuff first = cache_.GetFile(p, true, true);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->timestamp, PackedFileTime(t0));
  EXPECT_EQ(cache_.GetFile(p, true, true).get(), first.get());

  Write("s.txt", "new text");
  SetMtime(p, t0 + 10);
  const FileBuff second = cache_.GetFile(p, true, true);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->text, "new text");
  EXPECT_EQ(second->timestamp, PackedFileTime(t0 + 10));
  EXPECT_EQ(first->text, "old");  // still held, still intact
  EXPECT_EQ(cache_.DiskReads(), 2u);

  // Unchecked reads use the cached copy whatever the file does now.
  Write("s.txt", "newer");
  SetMtime(p, t0 + 20);
  // Unchecked, so the newer content and time are ignored.
  EXPECT_EQ(cache_.GetFile(p, true, false).get(), second.get());
  // A checked read of a file that is gone gives nothing.
  fs::remove(p);
  // Although a copy is cached, the checked read finds no file and returns nothing.
  EXPECT_FALSE(cache_.GetFile(p, true, true));
}

// A child script rewritten within the two seconds of one packed time (a page
// converted again into the same script) is read anew: the exact time and the
// size are compared too.
TEST_F(SourceCacheTest, RewriteWithinOnePackedTimeStepIsReread) {
  const std::string p = Write("s.txt", "first");
  const std::time_t t0 = 1700000000;
  SetMtime(p, t0);
  const FileBuff first = cache_.GetFile(p, true, true);
  ASSERT_TRUE(first);
  Write("s.txt", "second, longer");  // another size, same second
  SetMtime(p, t0);
  const FileBuff second = cache_.GetFile(p, true, true);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->text, "second, longer");
  Write("s.txt", "third, longer!");  // the same size, a moment later
  struct timespec times[2] = {{t0, 5000}, {t0, 5000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  const FileBuff third = cache_.GetFile(p, true, true);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->text, "third, longer!");
  EXPECT_EQ(cache_.GetFile(p, true, true).get(), third.get());  // unchanged: the cached copy
  EXPECT_EQ(cache_.DiskReads(), 3u);
}

// The unchecked copy carries timestamp 1, not the file time, so a checked read cannot trust it. It
// reads again, giving another buffer with the real packed time.
TEST_F(SourceCacheTest, UncheckedCopyIsRereadWhenChecked) {
  const std::string p = Write("s.txt", "v1");
  const FileBuff unchecked = cache_.GetFile(p, true, false);
  ASSERT_TRUE(unchecked);
  const FileBuff checked = cache_.GetFile(p, true, true);
  ASSERT_TRUE(checked);
  EXPECT_NE(checked.get(), unchecked.get());
  EXPECT_NE(checked->timestamp, 1u);
}

// ClearCache empties the table, but the held FileBuff keeps its 5000 bytes alive and whole. The
// next read goes to disk again and gives a new buffer.
TEST_F(SourceCacheTest, ClearCacheKeepsHeldBuffers) {
  const std::string p = Write("s.txt", std::string(5000, 'q'));
  const FileBuff held = cache_.GetFile(p, true, false);
  ASSERT_TRUE(held);
  cache_.ClearCache();
  EXPECT_EQ(cache_.CachedCount(), 0u);
  // Read the whole buffer after the cache let go of it.
  size_t qs = 0;
  for (char c : held->text) qs += c == 'q';
  EXPECT_EQ(qs, 5000u);
  const FileBuff again = cache_.GetFile(p, true, false);
  ASSERT_TRUE(again);
  EXPECT_NE(again.get(), held.get());
  EXPECT_EQ(cache_.DiskReads(), 2u);
}

// The go flag releases all 16 threads together. Even indices read checked and odd ones unchecked,
// so got[0] and got[2] are both checked reads sharing one buffer.
TEST_F(SourceCacheTest, ManyThreadsReadTheFileOnce) {
  const std::string p = Write("s.txt", std::string(20000, 's'));
  constexpr int kThreads = 16;
  std::vector<FileBuff> got(kThreads);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      got[size_t(i)] = cache_.GetFile(p, true, i % 2 == 0);
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  // One unchecked and one checked read at most (a checked read replaces an
  // unchecked copy once).
  EXPECT_LE(cache_.DiskReads(), 2u);
  for (const auto& f : got) {
    ASSERT_TRUE(f);
    EXPECT_EQ(f->size, 20000u);
  }
  EXPECT_EQ(got[0].get(), got[2].get());
}

// One thread clears nonstop while 4 readers each read 200 times. Each read must still see all 4096
// bytes, so the total is 4 × 200 × 4096 = 3,276,800.
TEST_F(SourceCacheTest, ConcurrentClearWhileCompilingFromBuffers) {
  const std::string p = Write("s.txt", std::string(4096, 'z'));
  std::atomic<bool> stop{false};
  std::thread clearer([&] {
    while (!stop.load()) cache_.ClearCache();
  });
  std::vector<std::thread> readers;
  std::atomic<size_t> total{0};
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      for (int k = 0; k < 200; ++k) {
        const FileBuff f = cache_.GetFile(p, true, false);
        ASSERT_TRUE(f);
        size_t n = 0;
        for (char c : f->text) n += c == 'z';
        total += n;
      }
    });
  }
  for (auto& t : readers) t.join();
  stop = true;
  clearer.join();
  EXPECT_EQ(total.load(), size_t(4 * 200 * 4096));
}

TEST(PackedFileTime, PacksLocalDateAndTime) {
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 3 - 1;
  tm.tm_mday = 15;
  tm.tm_hour = 13;
  tm.tm_min = 45;
  tm.tm_sec = 37;
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  // The date packs years since 1980 (2024 gives 44) from bit 9, the month from bit 5, and the day
  // in the low bits. The time packs the hour from bit 11, minutes from bit 5, and seconds halved,
  // so 37 s becomes 18.
  const uint32_t date = (44u << 9) | (3u << 5) | 15u;
  const uint32_t time = (13u << 11) | (45u << 5) | 18u;
  EXPECT_EQ(PackedFileTime(t), (date << 16) | time);
  // Times before 1980 pack as year 0, month 1, day 1.
  EXPECT_EQ(PackedFileTime(0) >> 16, (1u << 5) | 1u);  // before 1980: 1980-01-01
}

// ---- protected scripts ----

TEST(Protect, RoundTripsEveryByteAndHidesTheText) {
  std::string plain;
  for (int i = 0; i < 1000; ++i) plain.push_back(char(i & 0xFF));
  // The 1000 bytes cover each byte value about four times. For each header value, the image is the
  // header plus a body of the same length that differs from the plain text, and it unprotects back
  // exactly.
  for (uint32_t header : {0u, 1u, 0x12345678u, 0xFFFFFFFFu}) {
    const std::string image = ProtectScript(plain, header);
    ASSERT_EQ(image.size(), plain.size() + kProtectHeaderSize);
    EXPECT_TRUE(IsProtectedImage(image));
    EXPECT_EQ(ProtectHeaderValue(image), header);
    EXPECT_NE(image.substr(kProtectHeaderSize), plain);
    const auto back = UnprotectScript(image);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, plain);
  }
  const std::string text = "Play(\"welcome.wav\");";
  EXPECT_EQ(ProtectScript(text, 1).find("welcome"), std::string::npos);
  // The header value changes the scrambled body as well.
  EXPECT_NE(ProtectScript(text, 1), ProtectScript(text, 2));
  EXPECT_FALSE(UnprotectScript("plain"));
  EXPECT_FALSE(UnprotectScript(std::string("\x01\x02\x03", 3)));
}

// With the second argument true, the cache gives the descrambled text and the plain size. With
// false, it gives the stored image. Either way, the buffer is marked protected.
TEST_F(SourceCacheTest, ProtectedFileIsDescrambledOrGivenRaw) {
  const std::string plain = "x = 1;\r\nPlay(\"a.wav\");\r\n";
  const std::string image = ProtectScript(plain, 0xCAFEF00Du);
  const std::string p = Write("p.hvs", image);
  const FileBuff text = cache_.GetFile(p, true, false);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->isProtected);
  EXPECT_EQ(text->text, plain);
  EXPECT_EQ(text->size, plain.size());
  // Shared copies keep the mark.
  EXPECT_TRUE(cache_.GetFile(p, true, false)->isProtected);
  const FileBuff raw = cache_.GetFile(p, false, false);
  ASSERT_TRUE(raw);
  EXPECT_TRUE(raw->isProtected);
  EXPECT_EQ(raw->text, image);
}

// No shell and no PATH search are used, so argv[0] must be a full path. The result is -1 when the
// spawn or the wait fails or when the child ends without exiting.
int RunTool(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The tool writes a protected image that the cache reads back as the original text, non-ASCII
// bytes included. Each refused call must exit non-zero, and the refused twice.hvs must not be
// created.
TEST_F(SourceCacheTest, ProtectToolRoundTrip) {
  const std::string tool = std::string(HVTEL_BINARY_DIR) + "/hvprotect";
  const std::string plain = "/* script */\nif (x)\n{\n  Play(\"\xC4\xE3\xBA\xC3.wav\");\n}\n";
  const std::string in = Write("in.hvs", plain);
  const std::string out = Path("out.hvs");
  ASSERT_EQ(RunTool({tool, in, out}), 0);
  const FileBuff f = cache_.GetFile(out, true, true);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->isProtected);
  EXPECT_EQ(f->text, plain);

  // Refused: an already protected input, an empty one, a missing one, bad usage.
  EXPECT_NE(RunTool({tool, out, Path("twice.hvs")}), 0);
  EXPECT_NE(RunTool({tool, Write("empty.hvs", ""), Path("e.hvs")}), 0);
  EXPECT_NE(RunTool({tool, Path("absent.hvs"), Path("a.hvs")}), 0);
  EXPECT_NE(RunTool({tool, in}), 0);
  EXPECT_FALSE(fs::exists(Path("twice.hvs")));
}

}  // namespace
}  // namespace hv
