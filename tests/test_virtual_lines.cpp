// Virtual lines: the keys cell as key buffer, recording from the sound
// device, the media link, and the telephony built-ins that read the keys cell.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/keys_cell.h"
#include "base/runlog.h"
#include "base/text.h"
#include "line_test_support.h"
#include "lines/media_channel.h"
#include "lines/vircall.h"

namespace hv {
namespace {

using testing::LineTest;
using testing::WaitFor;

// Drives virtual telephone lines through a fixture that builds a four-line TagVirCard and exposes
// each line's call through Call(). On teardown the fixture returns every line to the card. The
// tests cover card naming and line counts, the keys cell acting as each line's key buffer, a
// typist thread racing a reader, WAV recording that ends on a key, the abort flag or a file that
// cannot be created, and the media link a virtual line opens toward SIP lines.
class VirtualLineTest : public LineTest {
 protected:
  void SetUp() override {
    LineTest::SetUp();
    Records(4);
    card_ = std::make_unique<TagVirCard>(4, true);
    for (int i = 0; i < 4; ++i) lines_.push_back(card_->MakeLine(i, i));
  }
  void TearDown() override {
    // Lines go back to the card before the base fixture tears down. FreeLine takes ownership of
    // each line.
    for (auto& l : lines_) card_->FreeLine(std::move(l));
    LineTest::TearDown();
  }
  // The cast relies on every line from a virtual card carrying a TagVirCall.
  TagVirCall& Call(int i) { return static_cast<TagVirCall&>(*lines_[size_t(i)]->Call()); }

  std::unique_ptr<TagVirCard> card_;
  std::vector<std::unique_ptr<TagTelLine>> lines_;
};

TEST_F(VirtualLineTest, CardNamesAndCounts) {
  // A negative count becomes one line and zero stays zero. MakeLine for index 2 on a two-line card
  // gives nullptr.
  EXPECT_EQ(TagVirCard(-3, false).telCount, 1);
  EXPECT_EQ(TagVirCard(0, false).telCount, 0);
  EXPECT_EQ(TagVirCard(2, false).MakeLine(2, 5), nullptr);
  EXPECT_EQ(lines_[1]->lineName, "VirtualLine1#");
  EXPECT_EQ(Call(1).lineName, "VirtualLine1#");
  EXPECT_EQ(Call(1).LineType(), kLineVirtual);
  EXPECT_EQ(Call(3).channelIndex, 3);
  std::string name;
  TagVirCard(1, false).GetLineName(0, name);
  EXPECT_EQ(name, HV_GBK("虚拟线路0#"));
}

TEST_F(VirtualLineTest, KeysCellIsTheKeyBuffer) {
  EXPECT_EQ(Call(0).KeysLen(), 0);
  ASSERT_TRUE(TypeKeys(0, "12"));
  ASSERT_TRUE(TypeKeys(0, "3#"));
  EXPECT_EQ(Call(0).KeysLen(), 4);
  EXPECT_EQ(GetKeysCell(0), "123#");
  EXPECT_EQ(Call(1).KeysLen(), 0);
  // TakeKeysCell removes text only when it is a prefix of the cell. "13" is not, so the call fails
  // and the cell is left intact.
  EXPECT_FALSE(TakeKeysCell(0, "13"));
  EXPECT_TRUE(TakeKeysCell(0, "12"));
  EXPECT_EQ(GetKeysCell(0), "3#");
  Call(0).ClearKeys();
  EXPECT_EQ(Call(0).KeysLen(), 0);
  EXPECT_FALSE(TypeKeys(9, "1"));
}

TEST_F(VirtualLineTest, NoTypedKeyIsLostWhileALineTakesKeys) {
  constexpr int kKeys = 2000;
  std::atomic<bool> done{false};
  std::thread typist([&] {
    for (int i = 0; i < kKeys; ++i) TypeKeys(2, "7");
    done.store(true);
  });
  int taken = 0;
  // The loop runs until the typist is done and the cell is drained, so keys typed after the last
  // snapshot are still taken.
  while (!done.load() || KeysCellLength(2) > 0) {
    const std::string cell = GetKeysCell(2);
    // Only the snapshot is taken as a prefix, so keys typed between reading and taking stay in the
    // cell and every key is counted exactly once.
    if (!cell.empty() && TakeKeysCell(2, cell)) taken += int(cell.size());
  }
  typist.join();
  EXPECT_EQ(taken, kKeys);
}

TEST_F(VirtualLineTest, RecordStopsOnAKeyTheAbortFlagOrAnUnwritableFile) {
  SetRunLogLevel(1);
  CreateRunLog("t.log", 0, true, true);
  // A key already in the buffer ends the first recording, and the file still starts with a RIFF
  // header.
  TypeKeys(0, "5");
  EXPECT_EQ(Call(0).Record("key.wav", 5, true), 0);
  EXPECT_EQ(ReadFile("key.wav").substr(0, 4), "RIFF");

  // The second recording is ended only by abortFlag, which another thread sets after 150 ms.
  std::thread abort([&] {
    usleep(150 * 1000);
    Call(1).abortFlag.store(1);
  });
  EXPECT_EQ(Call(1).Record("long.wav", 0, false), 0);
  abort.join();
  EXPECT_EQ(ReadFile("long.wav").substr(8, 4), "WAVE");

  // A file that cannot be created gives -2, and the error also appears as a message box.
  EXPECT_EQ(Call(2).Record("no/such/dir/x.wav", 5, false), -2);
  DestroyRunLog();
  EXPECT_NE(ReadFile("t.log").find("Press key..."), std::string::npos);
  ASSERT_FALSE(ui_.Boxes().empty());
  EXPECT_EQ(ui_.Boxes().back(), HV_GBK("出错了Record()") + "|" + HV_GBK("无法创建'no/such/dir/x.wav'"));
}

TEST_F(VirtualLineTest, MediaLinkReachesOnlySipLines) {
  SetRunLogLevel(1);
  CreateRunLog("t.log", 0, true, true);
  // Linking to the line itself or to a negative line gives -1. Linking to another line with no
  // line manager gives -200, which is also logged.
  EXPECT_EQ(Call(0).LinkTo(0, 0), -1);
  EXPECT_EQ(Call(0).LinkTo(-2, 0), -1);
  EXPECT_EQ(Call(0).LinkTo(1, 0), -200);  // no line manager: no call
  EXPECT_EQ(Call(0).UnlinkTo(3, 0), -2);
  EXPECT_EQ(Call(0).UnlinkTo(-1, 0), -1);
  EXPECT_EQ(Call(0).RtpUnlink(), -1);
  DestroyRunLog();
  EXPECT_NE(ReadFile("t.log").find("lcnt=0, GetCall(destLine=1) is NULL"), std::string::npos);
}

TEST_F(VirtualLineTest, MediaLinkStartsAndStopsCleanly) {
  TagVirCall& c = Call(3);
  // StartRtp opens a media channel whose id is stored in rtpChannel and is above zero.
  ASSERT_EQ(c.StartRtp(), 0);
  EXPECT_TRUE(c.MediaRunning());
  EXPECT_TRUE(WaitFor([&] { return c.PlayedBlocks() >= 2 && c.CapturedBlocks() >= 1; }));
  // The media channel to a SIP line exists while the link runs and takes
  // what the sound device captures.
  const int first = c.rtpChannel;
  ASSERT_GT(first, 0);
  ASSERT_TRUE(FindMediaChannel(first));
  EXPECT_TRUE(WaitFor([&] { return FindMediaChannel(first)->toSip.Size() > 0; }));
  ASSERT_EQ(c.StartRtp(), 0);  // a second start ends the first link first
  EXPECT_FALSE(FindMediaChannel(first));
  const int second = c.rtpChannel;
  // EndRtp clears rtpChannel to 0 and removes the media channel.
  EXPECT_EQ(c.EndRtp(), 0);
  EXPECT_FALSE(c.MediaRunning());
  EXPECT_EQ(c.rtpChannel, 0);
  EXPECT_FALSE(FindMediaChannel(second));
  // A played count that stays the same over 100 ms shows that playback stopped with the link.
  const uint64_t played = c.PlayedBlocks();
  usleep(100 * 1000);
  EXPECT_EQ(c.PlayedBlocks(), played);
  // A line freed while its link runs ends it first.
  ASSERT_EQ(Call(2).StartRtp(), 0);
  // FreeLine is handed a line whose link is still running.
  card_->FreeLine(std::move(lines_[2]));
}

}  // namespace
}  // namespace hv
