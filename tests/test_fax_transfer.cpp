// Faxes between two ends: a page made by Txt2FaxFile goes from one fax
// terminal to another over G.711 audio (as between two SIP lines), and from
// one simulated trunk to another through the board driver's fax pool; the
// TIFF that arrives is read back with libtiff and must hold the page sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/text.h"
#include "fax_test_support.h"
#include "lines/board/board_topology.h"
#include "lines/board/dlggc_drive.h"
#include "lines/board/sim_boards.h"
#include "lines/fax_call.h"
#include "lines/fax_terminal.h"
#include "lines/g711.h"
#include "lines/hvcall.h"
#include "lines/hvcard.h"
#include "lines/sound_device.h"
#include "lines/txt2fax.h"
#include "support/temp_dir.h"

namespace hv {
namespace {

namespace fs = std::filesystem;
using namespace faxtest;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// A one-page fax of a few lines of text, made in the working directory.
std::string MakePage(const char* name) {
  EXPECT_TRUE(WriteFile("page.txt", "Fax test page\nSecond line\t1234567890\n" + GbkFromUtf8("传真 fax\n")));
  EXPECT_EQ(Txt2FaxFile("page.txt", name, FaxData().string()), 0);
  return name;
}

// The pixels of the first page; the test fails when libtiff cannot read it.
Raster Pixels(const std::string& file) {
  TiffErrors errors;
  TiffPage page;
  EXPECT_TRUE(ReadTiff(file, &page)) << file;
  EXPECT_EQ(TiffErrors::text(), "") << file;
  return page.rows;
}

// Runs two terminals against each other, each hearing the other through
// A-law, 20 ms a block, for at most `seconds` of audio or until `b` is done
// (untilBDone) or both are.
void Connect(FaxTerminal& a, FaxTerminal& b, int seconds, bool untilBDone = false) {
  constexpr size_t kBlock = 160;
  std::vector<int16_t> toB(kBlock, 0), toA(kBlock, 0), outA(kBlock), outB(kBlock);
  std::vector<uint8_t> law(kBlock);
  for (int i = 0; i < seconds * 50 && !(b.Done() && (untilBDone || a.Done())); ++i) {
    a.Exchange(toA, outA);
    b.Exchange(toB, outB);
    EncodeALaw(outA.data(), kBlock, law.data());
    DecodeALaw(law.data(), kBlock, toB.data());
    EncodeALaw(outB.data(), kBlock, law.data());
    DecodeALaw(law.data(), kBlock, toA.data());
  }
}

TEST(FaxTerminal, SendsAPageOverALawAudio) {
  REQUIRE_FAX_DATA();
  TempDir tmp;
  const std::string page = MakePage("page.tif");
  for (const bool senderCalls : {true, false}) {
    SCOPED_TRACE(senderCalls ? "the sender placed the call" : "the receiver placed the call");
    fs::remove("recv.tif");
    FaxTerminal tx(FaxTerminal::Direction::kSend, page, "HVTEL TX", senderCalls);
    FaxTerminal rx(FaxTerminal::Direction::kReceive, "recv.tif", "HVTEL RX", !senderCalls);
    ASSERT_TRUE(tx.Ready());
    ASSERT_TRUE(rx.Ready());
    // The receiver is done once it has heard the sender's farewell; the
    // sender, still saying it, already knows that its page went through.
    Connect(tx, rx, 180, /*untilBDone=*/true);
    ASSERT_TRUE(rx.Done());
    EXPECT_TRUE(tx.AllPagesSent());
    Connect(tx, rx, 180);
    ASSERT_TRUE(tx.Done());
    ASSERT_TRUE(rx.Done());
    EXPECT_EQ(tx.Result(), 0) << tx.ResultText();
    EXPECT_EQ(rx.Result(), 0) << rx.ResultText();
    EXPECT_EQ(tx.Pages(), 1);
    EXPECT_EQ(rx.Pages(), 1);
    EXPECT_EQ(tx.RemoteId(), "HVTEL RX");
    EXPECT_EQ(rx.RemoteId(), "HVTEL TX");
    const Raster sent = Pixels(page);
    ASSERT_EQ(sent.size(), 3u * 17);
    EXPECT_TRUE(Pixels("recv.tif") == sent) << "the received page differs from the page sent";
  }
}

TEST(FaxTerminal, AMissingPageEndsTheTransferWithAnError) {
  TempDir tmp;
  FaxTerminal tx(FaxTerminal::Direction::kSend, "missing.tif", "", true);
  FaxTerminal rx(FaxTerminal::Direction::kReceive, "recv.tif", "", false);
  Connect(tx, rx, 180);
  ASSERT_TRUE(tx.Done());
  EXPECT_NE(tx.Result(), 0);
  EXPECT_EQ(tx.Pages(), 0);
  EXPECT_FALSE(tx.AllPagesSent());
  EXPECT_EQ(rx.Pages(), 0);
  // A transfer ended early says so.
  FaxTerminal cut(FaxTerminal::Direction::kReceive, "cut.tif", "", false);
  cut.Abort();
  EXPECT_TRUE(cut.Done());
  EXPECT_NE(cut.Result(), 0);
}

// ---------------------------------------------------------------- lines

// What one end writes the other reads: two sound devices wired to each
// other, as two SIP lines in a call are through their media pipes. Writes
// never block; a read waits up to 250 ms for the first sample.
struct Wire {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<int16_t> samples;
};

class WireOutput final : public SoundOutput {
 public:
  explicit WireOutput(Wire& w) : w_(w) {}
  int Write(std::span<const int16_t> samples) override {
    std::lock_guard lock(w_.mu);
    w_.samples.insert(w_.samples.end(), samples.begin(), samples.end());
    w_.cv.notify_all();
    return 0;
  }
  void Drain() override {}
  void Reset() override {}

 private:
  Wire& w_;
};

class WireInput final : public SoundInput {
 public:
  explicit WireInput(Wire& w) : w_(w) {}
  int Read(std::span<int16_t> out) override {
    std::unique_lock lock(w_.mu);
    w_.cv.wait_for(lock, std::chrono::milliseconds(250), [&] { return !w_.samples.empty(); });
    const size_t n = std::min(out.size(), w_.samples.size());
    std::copy_n(w_.samples.begin(), n, out.begin());
    w_.samples.erase(w_.samples.begin(), w_.samples.begin() + long(n));
    return int(n);
  }

 private:
  Wire& w_;
};

class WiredDevice final : public SoundDevice {
 public:
  WiredDevice(Wire& out, Wire& in) : out_(out), in_(in) {}
  std::string Name() const override { return "wire"; }
  std::unique_ptr<SoundOutput> OpenOutput(int, int*) override { return std::make_unique<WireOutput>(out_); }
  std::unique_ptr<SoundInput> OpenInput(int, int*) override { return std::make_unique<WireInput>(in_); }

 private:
  Wire& out_;
  Wire& in_;
};

// Two connected lines whose devices are wired to each other.
struct WiredLines {
  Wire aToB, bToA;
  WiredDevice a{aToB, bToA}, b{bToA, aToB};
  TagHvCall lineA, lineB;
  WiredLines() {
    lineA.lineNo = 0;
    lineB.lineNo = 1;
    lineA.state.store(kCallConnected);
    lineB.state.store(kCallConnected);
  }
};

TEST(FaxOnSound, SendsTiffAndRawPagesBetweenTwoLines) {
  REQUIRE_FAX_DATA();
  TempDir tmp;
  MakePage("page.tif");
  MakePage("page.fax");
  const Raster sent = Pixels("page.tif");
  for (const char* file : {"page.tif", "page.fax"}) {
    SCOPED_TRACE(file);
    fs::remove("recv.tif");
    WiredLines w;
    int received = 0;
    // The receiving script hangs up as soon as it has the page, which ends
    // the call while the sender may still be saying goodbye: still sent.
    std::thread rx([&] {
      received = RecvFaxOnSound(w.lineB, w.b, "recv.tif", {"HVTEL B", false});
      w.lineA.state.store(kCallDisconnected);
    });
    EXPECT_EQ(SendFaxOnSound(w.lineA, w.a, file, {"HVTEL A", true}), 1);
    rx.join();
    EXPECT_EQ(received, 1);
    EXPECT_TRUE(Pixels("recv.tif") == sent) << "the received page differs from the page sent";
  }
}

TEST(FaxOnSound, RefusalsAndInterruptions) {
  TempDir tmp;
  WiredLines w;
  ASSERT_TRUE(WriteFile("note.txt", "plain text\n"));
  EXPECT_EQ(SendFaxOnSound(w.lineA, w.a, "note.txt", {}), -3);  // neither TIFF nor raw fax
  EXPECT_EQ(SendFaxOnSound(w.lineA, w.a, "missing.tif", {}), -3);
  // The abort flag ends a receive that hears nothing; a line not in a call
  // receives nothing.
  std::thread stop([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    w.lineB.abortFlag.store(1);
  });
  EXPECT_EQ(RecvFaxOnSound(w.lineB, w.b, "recv.tif", {}), -3);
  stop.join();
  w.lineB.abortFlag.store(0);
  w.lineB.state.store(kCallDisconnected);
  EXPECT_EQ(RecvFaxOnSound(w.lineB, w.b, "recv.tif", {}), -1);
  // A call that ends during a send ends the send (0).
  if (!fs::exists(FaxData() / "huffman.cod")) return;
  MakePage("page.tif");
  std::thread hang([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    w.lineA.state.store(kCallDisconnected);
  });
  EXPECT_EQ(SendFaxOnSound(w.lineA, w.a, "page.tif", {}), 0);
  hang.join();
}

// ---------------------------------------------------------------- boards

// Two analogue trunks with a fax channel each, answered from the far end; a
// fax leaves the first trunk on a channel of the pool, the far-end harness
// carries it over to the second trunk's far end, and the second trunk
// receives it on a channel of its own.
TEST(BoardFax, APageGoesFromOneSimulatedTrunkToAnother) {
  REQUIRE_FAX_DATA();
  TempDir tmp;
  ManualClock clock(0, true);
  ScopedClock scoped(clock);
  board::Topology topology;
  std::string error;
  ASSERT_EQ(board::ParseTopology("analog channels=2 fax=all\n", &topology, &error), 0) << error;
  auto sim = std::make_shared<board::SimBoards>(topology);
  TagDlgGcDrive drive(sim);
  ASSERT_EQ(drive.FaxNum(), 2);
  board::BoardRuntime& rt = drive.Runtime();
  const std::string page = MakePage("page.tif");

  // Both trunks in a call: the far ends ring, the voice channels go off-hook.
  int voice[2];
  for (int i = 0; i < 2; ++i) {
    const std::string name = "dxxxB1C" + std::to_string(i + 1);
    voice[i] = rt.Open(board::Family::kVoice, name);
    ASSERT_GT(voice[i], 0);
    ASSERT_EQ(sim->Ring(name, "100", "200"), 0);
    ASSERT_EQ(rt.SetHook(voice[i], true), 0);
    ASSERT_EQ(sim->Port(name)->state, board::PortState::kConnected);
  }

  // Send on the first trunk: its own fax channel, routed in place of its voice.
  const int out = drive.AcquireFaxForSend("dxxxB1C1");
  ASSERT_EQ(out, 0);
  ASSERT_EQ(drive.RouteFax(out, voice[0], false, voice[0]), 1);
  int used = 0, total = 0;
  drive.FaxCounts(&used, &total);
  EXPECT_EQ(used * 10 + total, 12);
  const int fx = drive.Fax(out).device;
  ASSERT_EQ(rt.FaxInit(fx, board::FaxDir::kSend), 0);
  const int fd = rt.FileOpen(page, false);
  ASSERT_GE(fd, 0);
  drive.SetFaxFile(out, fd);
  ASSERT_EQ(rt.FaxSend(fx, fd, true, 0x800C), 0);
  std::vector<int> events;
  board::Event ev;
  for (int i = 0;
       i < 1000 && (events.empty() || (events.back() != board::kEvFaxSent && events.back() != board::kEvFaxError));
       ++i) {
    if (rt.WaitEvent(std::span(&fx, 1), 0, &ev) == 0)
      events.push_back(ev.type);
    else
      SleepMs(60);
  }
  EXPECT_EQ(events, (std::vector<int>{board::kEvFaxPhaseB, board::kEvFaxPhaseD, board::kEvFaxSent}));
  EXPECT_EQ(rt.FaxPages(fx), 1);
  drive.ReleaseFax(out, voice[0], false, voice[0]);

  // The far ends: what reached the first is sent on by the second.
  const auto far = sim->Port("dxxxB1C1");
  ASSERT_EQ(far->faxesReceived.size(), 1u);
  ASSERT_EQ(sim->FeedFax("dxxxB1C2", far->faxesReceived[0]), 0);

  // Receive on the second trunk (line 1) into a new TIFF file.
  const int in = drive.AcquireFaxForReceive(1);
  ASSERT_GE(in, 0);
  ASSERT_EQ(drive.RouteFax(in, voice[1], false, voice[1]), 1);
  const int fr = drive.Fax(in).device;
  ASSERT_EQ(rt.FaxInit(fr, board::FaxDir::kReceive), 0);
  const int rfd = rt.FileOpen("recv.tif", true);
  ASSERT_GE(rfd, 0);
  drive.SetFaxFile(in, rfd);
  EXPECT_EQ(rt.FaxReceive(fr, rfd), 1);
  drive.ReleaseFax(in, voice[1], false, voice[1]);
  drive.FaxCounts(&used, &total);
  EXPECT_EQ(used, 0);

  const Raster sent = Pixels(page);
  ASSERT_EQ(sent.size(), 3u * 17);
  EXPECT_TRUE(Pixels("recv.tif") == sent) << "the received page differs from the page sent";
  for (int v : voice) rt.Close(v);
}

}  // namespace
}  // namespace hv
