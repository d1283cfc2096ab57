// The message queue class: the length limit, ordering (a message put in its
// place equals a full stable sort), ReadMsgFor's text bound, map values held
// while queued, and many threads adding and taking at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/runcfg.h"
#include "script/map.h"
#include "services/msg_queue.h"

namespace hv {
namespace {

// A record with an integer type and integer fields.
void Compose(TagMsgFields& m, int type, std::initializer_list<int> fields) {
  m.type.SetInt(type);
  int i = 0;
  for (int f : fields) m.fields[size_t(i++)].SetInt(f);
  m.SetFieldCount(i);
}

class LimitGuard {
 public:
  explicit LimitGuard(uint32_t n) : old_(MaxMsgNum()) { SetMaxMsgNum(n); }
  ~LimitGuard() { SetMaxMsgNum(old_); }

 private:
  uint32_t old_;
};

TEST(MsgList, LimitRefusesOnlyPastOneMoreThanTheLimit) {
  struct Case {
    uint32_t limit;
    int sends;
    std::vector<int> lastResults;  // of the last sends
  };
  const Case cases[] = {
      {2, 4, {1, 2, 3, 0}}, {1, 3, {1, 2, 0}}, {0, 3000, {2999, 3000}},  // no limit
  };
  for (const Case& c : cases) {
    LimitGuard limit(c.limit);
    TagMsgList q;
    TagMsgFields m;
    std::vector<int> results;
    for (int i = 0; i < c.sends; ++i) results.push_back(q.AddMsg(m));
    const std::vector<int> tail(results.end() - std::ptrdiff_t(c.lastResults.size()), results.end());
    EXPECT_EQ(tail, c.lastResults) << "limit " << c.limit;
    EXPECT_EQ(q.MsgCount(), std::min<int>(c.sends, c.limit == 0 ? c.sends : int(c.limit) + 1));
  }
}

// The queue's order after every add equals a stable sort of the arrival
// order by the columns, also when columns change between adds.
TEST(MsgList, OrderedAddsEqualAStableSort) {
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    TagMsgList q;
    std::vector<std::array<int, 3>> arrived;  // type, field 0, field 1
    std::vector<TagOrderCol> cols;
    auto before = [&](const std::array<int, 3>& a, const std::array<int, 3>& b) {
      for (const TagOrderCol& c : cols) {
        const int x = a[size_t(c.field + 1)], y = b[size_t(c.field + 1)];
        if (x != y) return c.descending ? x > y : x < y;
      }
      return false;
    };
    for (int step = 0; step < 60; ++step) {
      if (rng() % 10 == 0) {
        const int field = int(rng() % 3) - 1;
        const int dir = int(rng() % 3) - 1;
        ASSERT_EQ(q.SetOrderColumn(field, dir), 0);
        auto it = std::find_if(cols.begin(), cols.end(), [&](const TagOrderCol& c) { return c.field == field; });
        if (dir < 0) {
          if (it != cols.end()) cols.erase(it);
        } else if (it != cols.end()) {
          it->descending = dir != 0;
        } else {
          cols.push_back({field, dir != 0});
        }
        continue;
      }
      const std::array<int, 3> v{int(rng() % 4), int(rng() % 4), step};
      TagMsgFields m;
      Compose(m, v[0], {v[1], v[2]});
      q.AddMsg(m);
      arrived.push_back(v);
      // Without columns the queue keeps what it holds in place.
      if (!cols.empty()) std::stable_sort(arrived.begin(), arrived.end(), before);
    }
    std::vector<std::array<int, 3>> got;
    TagMsgFields m;
    while (q.TakeFirst(m)) got.push_back({m.type.ival, m.fields[0].ival, m.fields[1].ival});
    EXPECT_EQ(got, arrived) << "round " << round;
  }
  TagMsgList q;
  EXPECT_EQ(q.SetOrderColumn(-2, 0), -1);
  EXPECT_EQ(q.SetOrderColumn(20, 0), -1);
}

TEST(MsgList, JoinedTextStaysWithinItsBound) {
  TagMsgList q;
  TagMsgFields m;
  m.type.SetString("abcdefghij");
  for (int i = 0; i < 500; ++i) q.AddMsg(m);
  std::string text;
  EXPECT_EQ(q.JoinMatching(-1, m.type, -1, text), 500);
  EXPECT_LT(text.size(), kJoinTextMax);
  EXPECT_EQ(text.substr(0, 22), "abcdefghij,abcdefghij,");
  // Commas still go in after the texts stop fitting, up to the bound.
  EXPECT_EQ(text.size(), kJoinTextMax - 1);
}

TEST(MsgList, MapsAreHeldWhileQueuedAndReleasedWhenTakenOrCleared) {
  const size_t before = TheMapObject()->MapCount();
  {
    TagMsgList q;
    TagMsgFields m;
    for (int i = 0; i < 3; ++i) {
      TagVar map;
      map.Element(TagVar()).SetInt(i);  // a new map, held by `map` alone
      m.fields[0].Assign(map);
      m.type.Assign(map);
      m.SetFieldCount(1);
      q.AddMsg(m);
    }
    m.fields[0].SetInt(0);
    m.type.SetInt(0);
    EXPECT_EQ(TheMapObject()->MapCount(), before + 3) << "the queue keeps them";
    TagMsgFields out;
    ASSERT_TRUE(out.fields[0].kind == kVarNull);
    ASSERT_TRUE(q.TakeFirst(out));
    EXPECT_EQ(out.fields[0].kind, kVarMap);
    out.fields[0].SetInt(0);
    out.type.SetInt(0);
    EXPECT_EQ(TheMapObject()->MapCount(), before + 2);
    TagVar one;
    one.SetInt(1);
    EXPECT_EQ(q.RemoveMatching(MsgMatch::All()), 2);
    EXPECT_EQ(TheMapObject()->MapCount(), before);
    // A queue destroyed with messages releases them too.
    TagVar map;
    map.Element(one).SetInt(1);
    m.fields[0].Assign(map);
    q.AddMsg(m);
    m.fields[0].SetInt(0);
  }
  EXPECT_EQ(TheMapObject()->MapCount(), before);
}

// Threads add numbered messages and others take, remove and count at once:
// every message is taken or removed exactly once.
TEST(MsgList, ConcurrentAddTakeAndRemoveLoseAndDuplicateNothing) {
  LimitGuard noLimit(0);
  TagMsgList q;
  constexpr int kSenders = 4, kPerSender = 5000;
  std::atomic<int> sent{0}, removed{0};
  std::vector<std::vector<int>> taken(4);
  std::atomic<bool> sending{true};
  std::vector<std::thread> threads;
  for (int s = 0; s < kSenders; ++s) {
    threads.emplace_back([&, s] {
      TagMsgFields m;
      for (int i = 0; i < kPerSender; ++i) {
        Compose(m, s, {s * kPerSender + i});
        if (q.AddMsg(m) > 0) sent.fetch_add(1);
      }
    });
  }
  for (int r = 0; r < 4; ++r) {
    threads.emplace_back([&, r] {
      TagMsgFields m;
      TagVar odd;
      odd.SetInt(3);
      while (sending.load() || q.MsgCount() > 0) {
        if (r == 3) {
          // Removes sender 3's messages as they come.
          removed.fetch_add(q.RemoveMatching(MsgMatch::ByType(odd)));
          q.CountMatching(MsgMatch::ByField(0, odd));
        } else if (q.TakeFirst(m)) {
          taken[size_t(r)].push_back(m.fields[0].ival);
        }
      }
    });
  }
  for (int s = 0; s < kSenders; ++s) threads[size_t(s)].join();
  sending.store(false);
  for (size_t i = kSenders; i < threads.size(); ++i) threads[i].join();

  std::set<int> seen;
  size_t total = 0;
  for (const auto& t : taken) {
    total += t.size();
    seen.insert(t.begin(), t.end());
  }
  EXPECT_EQ(seen.size(), total) << "a message was taken twice";
  EXPECT_EQ(int(total) + removed.load(), sent.load());
  EXPECT_EQ(sent.load(), kSenders * kPerSender);
}

}  // namespace
}  // namespace hv
