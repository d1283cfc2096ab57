// Fifty lines cooperating at full speed for a few seconds: each sends numbered
// messages carrying a map to the next line and to the process-wide queues,
// receives from its own queue and from the shared ones, clears its own
// messages now and then, and claims and frees agents through shared memory.
// Afterwards every message sent was received once, cleared or is still
// queued; no message came twice, every map arrived intact, no agent was held
// by two lines at once, and no map is left once the lines are gone.
#include <gtest/gtest.h>

#include <string>

#include "peer_lines.h"
#include "script/map.h"
#include "script/source_cache.h"
#include "services/line_queues.h"
#include "services/line_services.h"
#include "services/share_mem.h"
#include "support/temp_dir.h"

namespace hv::testing {
namespace {

constexpr int kLines = 50;
constexpr int kGlobalQueues = 8;

// What each line runs (RUN_MS: how long it sends).
constexpr char kStressScript[] = R"(v = 0;
s = 0;
t = 0;
f0 = 0;
n = 0;
ok = 0;
mm = 0;
a = 0;
sent = 0;
got = 0;
cleared = 0;
next = (_lineNo + 1) % 50;
mine = _lineNo % 8;
SetShareMem(_lineNo, "agent", "free");
IncShareMem(-1, "ready", 1, v);
while (v < 50)
  GetShareMem(-1, "ready", v);
id = _lineNo * 1000000;
start = 0;
now = 0;
GetTick(start);
i = 0;
while (now - start < RUN_MS)
{
  i++;
  id++;
  m = 0;
  m["id"] = id;
  SetMsgField(0, id);
  SetMsgField(1, m);
  SetMsgField(2, _lineNo);
  SetShareMem(-1, id, 0);
  q = next;
  if (i % 2 == 0)
    q = -1;
  r = SendMsg(q, (id / 2) % 8, "job", 3);
  if (r > 0)
    sent++;
  r = RecvMsg(_lineNo, (id / 2) % 8, s, t, f0, n, ok);
  if (r == 0)
    r = RecvMsg(-1, (id + _lineNo) % 8, s, t, f0, n, ok);
  if (r == 1)
  {
    got++;
    GetMsgField(1, mm);
    if (mm["id"] != f0)
      IncShareMem(-1, "bad", 1, v);
    IncShareMem(-1, f0, 1, v);
    if (v != 1)
      IncShareMem(-1, "dups", 1, v);
  }
  if (i % 16 == 0)
  {
    r = ClearMsgFrom(-1, mine, _lineNo);
    cleared = cleared + r;
  }
  if (i % 64 == 0)
  {
    r = ClearMsgForField(_lineNo, i % 8, 2, (_lineNo + 49) % 50);
    cleared = cleared + r;
  }
  if (i % 8 == 0)
  {
    a = FindShareMem("agent", "free", "busy" + _lineNo);
    if (a >= 0)
    {
      GetShareMem(a, "agent", v);
      if (v != "busy" + _lineNo)
        IncShareMem(-1, "twice", 1, v);
      SetShareMem(a, "agent", "free");
    }
  }
  GetTick(now);
}
m = 0;
mm = 0;
SetMsgField(1, 0);
IncShareMem(-1, "sent", sent, v);
IncShareMem(-1, "got", got, v);
IncShareMem(-1, "cleared", cleared, v);
IncShareMem(-1, "done", 1, v);
return(0);
)";

int GlobalInt(const char* key) {
  TagVar k, v;
  k.SetString(key);
  if (GlobalShareMem().Get(k, v) < 0) return -1;
  return v.ToInt();
}

TEST(LinesStress, FiftyLinesLoseAndDuplicateNothing) {
  TempDir dir;
  TheScriptCache().ClearCache();
  std::string script = kStressScript;
  script.replace(script.find("RUN_MS"), 6, "3000");
  ASSERT_TRUE(WriteFile("stress.hvs", script));
  ClearProcessTables();
  const size_t mapsBefore = TheMapObject()->MapCount();
  for (const char* key : {"ready", "bad", "dups", "twice", "sent", "got", "cleared", "done"}) {
    TagVar k, zero;
    k.SetString(key);
    zero.SetInt(0);
    GlobalShareMem().Set(k, zero);
  }
  {
    PeerLines lines(kLines);
    for (int n = 0; n < kLines; ++n) ASSERT_TRUE(lines.Start(n, "stress.hvs"));
    // The lines send for 3 s once all are ready (much longer under sanitizers).
    for (int waited = 0; GlobalInt("done") < kLines && waited < 300; ++waited) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    ASSERT_EQ(GlobalInt("done"), kLines) << "the lines did not finish";
    int queued = 0;
    for (int n = 0; n < kLines; ++n) {
      std::shared_ptr<TagTelBasic> s = lines.ScriptOf(n);
      for (int q = 0; q < kGlobalQueues; ++q) queued += MessagesOf(*s).queues->queues[size_t(q)].MsgCount();
    }
    for (int q = 0; q < kGlobalQueues; ++q) queued += GlobalMsgQueue(q).MsgCount();

    const int sent = GlobalInt("sent");
    EXPECT_GT(sent, kLines);
    EXPECT_GT(GlobalInt("got"), 0);
    EXPECT_GT(GlobalInt("cleared"), 0);
    EXPECT_EQ(GlobalInt("got") + GlobalInt("cleared") + queued, sent) << "messages lost";
    EXPECT_EQ(GlobalInt("dups"), 0) << "messages received twice";
    EXPECT_EQ(GlobalInt("bad"), 0) << "maps that did not arrive intact";
    EXPECT_EQ(GlobalInt("twice"), 0) << "agents claimed by two lines";
    std::printf("sent %d, received %d, cleared %d, still queued %d\n", sent, GlobalInt("got"), GlobalInt("cleared"),
                queued);
    lines.StopAll();
  }
  ClearProcessTables();
  EXPECT_EQ(TheMapObject()->MapCount(), mapsBefore) << "maps left";
}

}  // namespace
}  // namespace hv::testing
