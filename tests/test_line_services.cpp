// The services lines share, where a test must play a part itself: replies to
// inter-line calls matched to their call, replies that cannot be delivered,
// a line's queues outliving its replaced script while another line uses them,
// and the ages of ACD groups on a clock the test moves.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/runcfg.h"
#include "base/runlog.h"
#include "host/drive_line_scripts.h"
#include "line_test_support.h"
#include "lines/teldrive.h"
#include "peer_lines.h"
#include "script/source_cache.h"
#include "services/acd.h"
#include "services/line_queues.h"
#include "services/line_services.h"

namespace hv {
namespace {

using testing::LineTest;
using testing::PeerLines;
using testing::WaitFor;

class LineServicesTest : public LineTest {
 protected:
  void SetUp() override {
    LineTest::SetUp();
    TheScriptCache().ClearCache();
    ClearProcessTables();
  }
  void TearDown() override {
    ClearProcessTables();
    LineTest::TearDown();
  }
};

// A reply posted to the caller's reply queue, as a server sends it.
void Reply(TagTelBasic& caller, uint32_t seq, int result, int param) {
  TagMsgFields m;
  m.callSeq = seq;
  m.type.SetInt(result);
  m.fields[0].SetInt(0);
  m.fields[1].SetInt(param);
  m.SetFieldCount(2);
  LineQueues& q = *MessagesOf(caller).queues;
  q.queues[kReplyQueue].AddMsg(m);
  q.replyWord.fetch_add(1);
  WakeWord(q.replyWord);
}

// The test serves line 0's call itself: a reply of an earlier call that
// arrives while the call waits is passed over, the call's own is taken.
TEST_F(LineServicesTest, ACallTakesOnlyTheReplyToItself) {
  WriteFile("caller.hvs",
            "r = 0;\n"
            "function f(a)\n"
            "{\n"
            "  x = InterLineCall(5, 30, 1, r);\n"
            "  Print(\"\" + x + \" \" + r + \" \" + a);\n"
            "  return(0);\n"
            "}\n"
            "a = 1;\n"
            "f(a);\n"
            "return(0);\n");
  PeerLines lines(1);
  ASSERT_TRUE(lines.Start(0, "caller.hvs"));
  TagMsgList& server = InterLineServerQueue(5);
  ASSERT_TRUE(WaitFor([&] { return server.MsgCount() == 1; }));
  TagMsgFields request;
  ASSERT_TRUE(server.TakeFirst(request));
  EXPECT_EQ(request.senderLine, 0);
  EXPECT_EQ(request.type.ToText(), "f");
  ASSERT_EQ(request.fieldCount, 2);
  EXPECT_EQ(request.fields[1].ToInt(), 1);

  std::shared_ptr<TagTelBasic> caller = lines.ScriptOf(0);
  Reply(*caller, request.callSeq - 1, 666, 66);  // a late reply to an earlier call
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(lines.Ended(0)) << "the late reply was taken as the answer";
  Reply(*caller, request.callSeq, 42, 7);
  ASSERT_TRUE(WaitFor([&] { return lines.Ended(0); }));
  EXPECT_EQ(ReadFile("_stdout0.txt"), "1 42 7");
}

// A request whose caller is not a line, or a line without a script: the
// request is served, the reply dropped, and the server learns why.
TEST_F(LineServicesTest, ARequestFromNowhereIsServedAndItsReplyDropped) {
  WriteFile("server.hvs",
            "n = 0;\n"
            "function f(a)\n"
            "{\n"
            "  n++;\n"
            "  return(a);\n"
            "}\n"
            "r1 = InterLineServer(9);\n"
            "r2 = InterLineServer(9);\n"
            "r3 = InterLineServer(9);\n"
            "r4 = InterLineServer(-1);\n"
            "Print(\"\" + r1 + \" \" + r2 + \" \" + r3 + \" \" + r4 + \" ran \" + n);\n"
            "return(0);\n");
  for (int sender : {7, 2}) {
    TagMsgFields m;
    m.senderLine = sender;
    m.type.SetString("f");
    m.fields[0].SetInt(1);
    m.fields[1].SetInt(5);
    m.SetFieldCount(2);
    InterLineServerQueue(9).AddMsg(m);
  }
  PeerLines lines(3);  // line 2 has no script
  ASSERT_TRUE(lines.Start(0, "server.hvs"));
  ASSERT_TRUE(WaitFor([&] { return lines.Ended(0); }));
  EXPECT_EQ(ReadFile("_stdout0.txt"), "-2 -3 0 -1 ran 2");
}

// Line 0 holds a queue of line 1 while line 1's script is replaced (a
// reload): the queue stays usable until line 0 lets go of it, and the new
// script has queues of its own.
TEST_F(LineServicesTest, AQueueInUseOutlivesItsReplacedScript) {
  SetRunLogLevel(2);
  Records(2);
  WriteFile("idle.hvs", testing::kIdleScript);
  WriteFile("HvTelRun.cfg", "VIR_LINES_NUM = 2\nLOAD_DELAY = 5\n0-1 = idle.hvs\n");
  TagRunCfg cfg;
  auto d = std::make_unique<TagTelDrive>("HvTelRun.cfg", &cfg);
  InstallTelDrive(d.get());
  InstallLineScripts(&TheDriveLineScripts());
  ASSERT_EQ(d->Reload("HvTelRun.cfg"), 0);
  auto running = [&](int n, const TagTelBasic* old) {
    std::shared_ptr<TagTelBasic> s;
    return WaitFor([&] {
      s = d->ScriptOf(n);
      return s && s.get() != old && s->finished.load() == 0;
    });
  };
  ASSERT_TRUE(running(0, nullptr) && running(1, nullptr));

  std::shared_ptr<TagTelBasic> line0 = d->ScriptOf(0);
  QueueRef held = ResolveQueue(*line0, MessagesOf(*line0), 1, 5);
  ASSERT_TRUE(held.queue);
  TagMsgFields m;
  EXPECT_EQ(held.queue->AddMsg(m), 1);
  std::weak_ptr<TagTelBasic> old = d->ScriptOf(1);
  EXPECT_EQ(d->LoadLine(1, "idle.hvs"), 0);
  ASSERT_TRUE(running(1, old.lock().get()));
  EXPECT_TRUE(WaitFor([&] { return old.expired(); })) << "the old script is gone";
  EXPECT_EQ(held.queue->AddMsg(m), 2);
  EXPECT_EQ(held.queue->MsgCount(), 2);
  const QueueRef fresh = ResolveQueue(*line0, MessagesOf(*line0), 1, 5);
  ASSERT_TRUE(fresh.queue);
  EXPECT_EQ(fresh.queue->MsgCount(), 0);

  line0.reset();
  d.reset();
  InstallLineScripts(nullptr);
  InstallTelDrive(nullptr);
  EXPECT_EQ(held.queue->MsgCount(), 2);
}

class AcdClockTest : public ::testing::Test {
 protected:
  void SetUp() override { TheAcdList().Clear(); }
  void TearDown() override { TheAcdList().Clear(); }
  // Posts a message whose field 0 is `id` to a group.
  static void Post(const char* group, int id) {
    TagMsgFields m;
    m.fields[0].SetInt(id);
    m.SetFieldCount(1);
    TheAcdList().Post(group, m);
  }
  // The field 0 of what `line` reads, or 0.
  static int Read(int line) {
    TagMsgFields m;
    return TheAcdList().ReadOldest(line, m) ? m.fields[0].ToInt() : 0;
  }

  ManualClock clock_;
  ScopedClock scoped_{clock_};
};

TEST_F(AcdClockTest, AnOwnedGroupIsReadOnlyByItsOwner) {
  Post("B", 2);
  clock_.Advance(10'000);
  Post("A", 1);
  clock_.Advance(10'000);
  EXPECT_EQ(Read(7), 2);  // B waited longest: line 7 owns it now
  clock_.Advance(1);
  EXPECT_EQ(Read(3), 1);  // line 3 may not read B
  clock_.Advance(1);
  EXPECT_EQ(Read(7), 2);
}

TEST_F(AcdClockTest, AGroupActiveInTheSameMillisecondIsNotChosen) {
  Post("A", 1);
  EXPECT_EQ(Read(0), 0);
  clock_.Advance(1);
  EXPECT_EQ(Read(0), 1);
  EXPECT_EQ(Read(0), 0) << "the read made it active now";
}

// Group ages are 64-bit: a group created just before the 32-bit tick count
// wraps is still older than one created just after.
TEST_F(AcdClockTest, AgesSurviveTheTickWrap) {
  clock_.Advance((int64_t(1) << 32) - 10);
  Post("old", 1);
  clock_.Advance(20);
  Post("new", 2);
  clock_.Advance(5);
  EXPECT_EQ(Read(0), 1);
}

TEST_F(AcdClockTest, TakingTheLastMessageDeletesTheGroup) {
  Post("A", 1);
  Post("B", 1);
  clock_.Advance(5);
  TagVar one;
  one.SetInt(1);
  TagMsgFields m;
  ASSERT_TRUE(TheAcdList().TakeByField(4, 0, one, m));
  EXPECT_EQ(TheAcdList().GroupLength("A"), 0);
  EXPECT_EQ(TheAcdList().GroupLength("B"), 1);
  // A fresh group of that name belongs to nobody.
  Post("A", 3);
  clock_.Advance(5);
  EXPECT_EQ(Read(9), 1);  // B is older
  clock_.Advance(5);
  EXPECT_EQ(Read(8), 3);  // B is line 9's now; A is free
}

}  // namespace
}  // namespace hv
