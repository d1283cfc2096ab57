// Maps: the registry, entry order, set operations, text form, reference counts
// and the registry shared by many line threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "script/map.h"
#include "script/var.h"
#include "tests/var_test_util.h"

namespace hv {
namespace {

using test::Flt;
using test::Holds;
using test::Int;
using test::Null;
using test::Put;
using test::Show;
using test::Str;
using test::Val;

// Every test must leave the registry as it found it: a map left behind is a
// reference that was never dropped.
class MapTest : public ::testing::Test {
 protected:
  void SetUp() override { before_ = TheMapObject()->MapCount(); }
  void TearDown() override { EXPECT_EQ(TheMapObject()->MapCount(), before_) << "maps leaked"; }

 private:
  size_t before_ = 0;
};

// m[key] = value
void Set(TagVar& m, const Val& key, const Val& value) {
  TagVar k;
  Put(k, key);
  Put(m.Element(k), value);
}
// m[key] = other (a map value)
void SetVar(TagVar& m, const Val& key, const TagVar& value) {
  TagVar k;
  Put(k, key);
  m.Element(k).Assign(value);
}
const TagVar& Get(const TagVar& m, const Val& key) {
  TagVar k;
  Put(k, key);
  return m.Lookup(k);
}
bool Alive(int32_t h) { return EntryCount(h) >= 0; }

std::string Describe(const MapKey& k) {
  switch (k.kind) {
    case kVarString: return "s:" + k.text;
    case kVarFloat: return "f:" + FloatText(k.dval);
    case kVarMap: return "m:" + std::to_string(k.ival);
    default: return "i:" + std::to_string(k.ival);
  }
}

// ---------------------------------------------------------------- keys and order

TEST_F(MapTest, EntriesWalkIntegerStringFloatThenMapKeys) {
  TagVar m, k1, k2;
  Set(k1, Int(0), Int(0));  // two maps used as keys
  Set(k2, Int(0), Int(0));
  Set(m, Str("b"), Int(1));
  Set(m, Int(3), Int(2));
  Set(m, Int(0), Null());
  {
    TagVar key;
    key.Assign(k2);
    m.Element(key).SetInt(3);
    key.Assign(k1);
    m.Element(key).SetInt(4);
  }
  Set(m, Flt(2.5), Int(5));
  Set(m, Str("a"), Int(6));
  Set(m, Int(1), Int(7));
  Set(m, Flt(-0.5), Int(8));
  Set(m, Str("1"), Int(9));  // the string "1" and the integer 1 are two keys

  std::vector<std::string> expect = {"i:0",
                                     "i:1",
                                     "i:3",
                                     "s:1",
                                     "s:a",
                                     "s:b",
                                     "f:-0.5",
                                     "f:2.5",
                                     "m:" + std::to_string(std::min(k1.mapHandle, k2.mapHandle)),
                                     "m:" + std::to_string(std::max(k1.mapHandle, k2.mapHandle))};
  std::vector<std::string> got;
  for (const MapKey& k : ListKeys(m.mapHandle)) got.push_back(Describe(k));
  EXPECT_EQ(got, expect);
  EXPECT_EQ(m.Length(), 10);

  // EntryAt walks the same order; map keys come out as integers.
  for (int n = 0; n < 10; ++n) {
    TagVar key, value;
    ASSERT_EQ(EntryAt(m.mapHandle, n, key, value), n);
    const std::string& e = expect[static_cast<size_t>(n)];
    char kind = e[0];
    EXPECT_EQ(key.kind, kind == 's' ? kVarString : kind == 'f' ? kVarFloat : kVarInt) << e;
    EXPECT_TRUE(IsEqual(value, m.Lookup(key)) || kind == 'm') << e;
  }
}

TEST_F(MapTest, StringKeysOrderByUnsignedBytesAndStopAtZero) {
  TagVar m;
  Set(m, Str("\xB0\xA1"), Int(1));
  Set(m, Str("z"), Int(2));
  Set(m, Str("ab"), Int(3));
  Set(m, Str("a"), Int(4));
  Set(m, Str(""), Int(5));
  Set(m, Str(std::string_view("a\0b", 3)), Int(6));  // same key as "a"
  std::vector<std::string> got;
  for (const MapKey& k : ListKeys(m.mapHandle)) got.push_back(k.text);
  EXPECT_EQ(got, (std::vector<std::string>{"", "a", "ab", "z", "\xB0\xA1"}));
  EXPECT_TRUE(Holds(Get(m, Str("a")), Int(6)));
}

TEST_F(MapTest, KeyTableFollowsTheKeyKind) {
  TagVar m;
  Set(m, Int(1), Str("int"));
  Set(m, Str("1"), Str("string"));
  Set(m, Flt(1.0), Str("float"));
  EXPECT_EQ(m.Length(), 3);
  // NULL and function keys use their ival: a fresh NULL key is the integer 0.
  Set(m, Null(), Str("null"));
  EXPECT_TRUE(Holds(Get(m, Int(0)), Str("null")));
  TagVar f;
  f.SetInt(1);
  f.SetFunc(nullptr);
  EXPECT_TRUE(Holds(m.Lookup(f), Str("int")));
}

TEST_F(MapTest, NanFloatKeysStayOneOrderedKey) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  TagVar m;
  Set(m, Flt(nan), Int(1));
  Set(m, Flt(2.0), Int(2));
  Set(m, Flt(nan), Int(3));
  Set(m, Flt(-1.0), Int(4));
  EXPECT_EQ(m.Length(), 3);
  std::vector<std::string> got;
  for (const MapKey& k : ListKeys(m.mapHandle)) got.push_back(Describe(k));
  EXPECT_EQ(got, (std::vector<std::string>{"f:-1.", "f:2.", "f:nan"}));
  EXPECT_TRUE(Holds(Get(m, Flt(nan)), Int(3)));
}

// Every field of an entry (stale ones too) is what a plain value given the
// same assignments would hold, whether the entry was written in place, read
// back, or handed out as a value of its own part way.
TEST_F(MapTest, EntriesKeepEveryFieldAPlainValueKeeps) {
  TagVar fn;
  fn.SetFunc(reinterpret_cast<TagTelBasic*>(&fn));  // only compared, never called
  TagVar staleFunc;                                 // an integer that once was a function
  staleFunc.Assign(fn);
  staleFunc.SetInt(3);
  TagVar inner;
  inner.Element(TagVar()).SetInt(1);
  TagVar staleMap;  // an integer that once held a map
  staleMap.Assign(inner);
  staleMap.SetInt(4);
  TagVar i7, f25, s, null;
  i7.SetInt(7);
  f25.SetFloat(2.5);
  s.SetString("ab");
  const std::vector<std::vector<const TagVar*>> rows = {
      {&i7, &f25},       {&f25, &i7, &null}, {&s, &i7, &f25},    {&staleFunc, &i7},
      {&staleMap, &f25}, {&inner, &i7},      {&fn, &null, &f25}, {&null, &s, &inner, &i7},
  };
  for (size_t r = 0; r < rows.size(); ++r) {
    for (int boxAt = -1; boxAt < int(rows[r].size()); ++boxAt) {
      SCOPED_TRACE("row " + std::to_string(r) + ", a value of its own after step " + std::to_string(boxAt));
      TagVar plain, m, key, back;
      key.SetInt(int32_t(r));  // the dense part
      for (int step = 0; step < int(rows[r].size()); ++step) {
        plain.Assign(*rows[r][size_t(step)]);
        const TagVar* v = rows[r][size_t(step)];
        if (v == &i7 && (boxAt & 1)) {
          m.SetElementInt(key, 7);  // the shortcut of m[k] = integer arithmetic
        } else {
          m.SetElement(key, *v);
        }
        if (step == boxAt) m.Element(key);
      }
      m.ReadElement(key, back);
      const TagVar& e = m.Lookup(key);
      for (const TagVar* v : {&e, static_cast<const TagVar*>(&back)}) {
        EXPECT_EQ(v->kind, plain.kind);
        EXPECT_EQ(v->func, plain.func);
        if (v->kind != kVarString) {
          EXPECT_EQ(v->ival, plain.ival);
          EXPECT_EQ(v->dval, plain.dval);
          EXPECT_EQ(v->mapHandle, plain.mapHandle);
        }
      }
      EXPECT_EQ(e.str, plain.str);
      EXPECT_EQ(e.dval, plain.dval);
      EXPECT_EQ(e.ival, plain.ival);
    }
  }
}

// Integer keys filled in any order walk ascending; keys written beyond the
// filled run join it once the gap is closed, and holes left by removal are
// neither walked nor counted.
TEST_F(MapTest, IntegerKeysInAnyOrder) {
  TagVar m;
  for (int32_t k : {7, 5, -3, 2, 0, 1, 3, 4, 6, 9}) Set(m, Int(k), Int(k * 10));
  std::vector<std::string> got;
  for (const MapKey& k : ListKeys(m.mapHandle)) got.push_back(std::to_string(k.ival));
  EXPECT_EQ(got, (std::vector<std::string>{"-3", "0", "1", "2", "3", "4", "5", "6", "7", "9"}));
  TagVar k;
  for (int32_t gone : {9, 7, 0, 4}) {
    k.SetInt(gone);
    EXPECT_EQ(RemoveEntry(m.mapHandle, k), 1);
    EXPECT_EQ(RemoveEntry(m.mapHandle, k), 0);
  }
  EXPECT_EQ(EntryCount(m.mapHandle), 6);
  got.clear();
  for (const MapKey& key : ListKeys(m.mapHandle)) got.push_back(std::to_string(key.ival));
  EXPECT_EQ(got, (std::vector<std::string>{"-3", "1", "2", "3", "5", "6"}));
  TagVar key, value;
  ASSERT_EQ(EntryAt(m.mapHandle, 3, key, value), 3);
  EXPECT_TRUE(Holds(key, Int(3)));
  EXPECT_TRUE(Holds(value, Int(30)));
  EXPECT_TRUE(Holds(Get(m, Int(0)), Null()));
  Set(m, Int(0), Int(1));
  Set(m, Int(4), Int(2));
  EXPECT_EQ(EntryCount(m.mapHandle), 8);
  TagVar copy;
  copy.SetMap(CopyMap(m.mapHandle));
  EXPECT_EQ(MapText(copy.mapHandle), MapText(m.mapHandle));
}

TEST_F(MapTest, EntryAtCodes) {
  TagVar m, key, value;
  Set(m, Int(5), Str("five"));
  key.SetString("unchanged");
  value.SetString("unchanged");
  EXPECT_EQ(EntryAt(m.mapHandle, 1, key, value), -2);
  EXPECT_EQ(EntryAt(m.mapHandle, -1, key, value), -2);
  EXPECT_EQ(EntryAt(0, 0, key, value), -1);
  EXPECT_EQ(EntryAt(-7, 0, key, value), -1);
  EXPECT_TRUE(Holds(key, Str("unchanged")));
  EXPECT_TRUE(Holds(value, Str("unchanged")));
  EXPECT_EQ(EntryAt(m.mapHandle, 0, key, value), 0);
  EXPECT_TRUE(Holds(key, Int(5)));
  EXPECT_TRUE(Holds(value, Str("five")));
  EXPECT_EQ(EntryCount(0), -1);
  EXPECT_TRUE(ListKeys(0).empty());
}

TEST_F(MapTest, RemoveEntryReleasesTheValuesMap) {
  TagVar m, child;
  Set(child, Int(1), Int(1));
  SetVar(m, Str("c"), child);
  Set(m, Int(2), Int(2));
  int32_t ch = child.mapHandle;
  child.SetNull();
  EXPECT_TRUE(Alive(ch));  // still held by m["c"]
  TagVar key;
  key.SetString("c");
  EXPECT_EQ(RemoveEntry(m.mapHandle, key), 1);
  EXPECT_FALSE(Alive(ch));
  EXPECT_EQ(RemoveEntry(m.mapHandle, key), 0);
  EXPECT_EQ(RemoveEntry(0, key), 0);
  EXPECT_EQ(m.Length(), 1);
}

// ---------------------------------------------------------------- set operations

TEST_F(MapTest, SetOperations) {
  TagVar a, b;
  Set(a, Int(1), Str("a1"));
  Set(a, Int(2), Str("a2"));
  Set(a, Int(3), Null());
  Set(b, Int(2), Str("b2"));
  Set(b, Int(3), Str("b3"));
  Set(b, Int(4), Str("b4"));
  struct Case {
    const char* name;
    int32_t (*op)(int32_t, int32_t);
    const char* text;
  } cases[] = {
      // a's value wins on equal keys unless it is NULL
      {"union", UnionMaps, "{\r\n1:\"a1\",\r\n2:\"a2\",\r\n3:\"b3\",\r\n4:\"b4\"\r\n}"},
      {"intersection", IntersectMaps, "{\r\n2:\"b2\",\r\n3:\"b3\"\r\n}"},
      {"difference", DiffMaps, "{\r\n1:\"a1\"\r\n}"},
  };
  for (const auto& c : cases) {
    TagVar r;
    ASSERT_TRUE(r.SetMap(c.op(a.mapHandle, b.mapHandle))) << c.name;
    EXPECT_EQ(MapText(r.mapHandle), c.text) << c.name;
    EXPECT_NE(r.mapHandle, a.mapHandle);
  }
  TagVar copy;
  ASSERT_TRUE(copy.SetMap(CopyMap(a.mapHandle)));
  EXPECT_EQ(MapText(copy.mapHandle), MapText(a.mapHandle));
  Set(copy, Int(9), Int(9));
  EXPECT_EQ(a.Length(), 3);  // a copy is a new map

  // Unregistered operands.
  EXPECT_EQ(CopyMap(0), -1);
  EXPECT_EQ(UnionMaps(0, b.mapHandle), -1);
  EXPECT_EQ(IntersectMaps(0, b.mapHandle), -1);
  EXPECT_EQ(IntersectMaps(a.mapHandle, 0), -2);
  EXPECT_EQ(DiffMaps(0, b.mapHandle), -1);
  EXPECT_EQ(DiffMaps(a.mapHandle, 0), -2);
  TagVar u;
  ASSERT_TRUE(u.SetMap(UnionMaps(a.mapHandle, 0)));  // a plain copy of a
  EXPECT_EQ(MapText(u.mapHandle), MapText(a.mapHandle));
}

TEST_F(MapTest, CopiesShareNestedMaps) {
  TagVar a, child;
  Set(child, Int(1), Int(1));
  SetVar(a, Int(0), child);
  TagVar copy;
  ASSERT_TRUE(copy.SetMap(CopyMap(a.mapHandle)));
  int32_t ch = child.mapHandle;
  child.SetNull();
  a.SetNull();
  EXPECT_TRUE(Alive(ch));  // the copy's entry holds it
  TagVar zero;
  zero.SetInt(0);
  Set(*FindEntry(copy.mapHandle, zero), Int(2), Int(2));
  EXPECT_EQ(EntryCount(ch), 2);
  copy.SetNull();
  EXPECT_FALSE(Alive(ch));
}

// ---------------------------------------------------------------- text form

TEST_F(MapTest, TextForm) {
  TagVar m;
  Set(m, Int(1), Str("a"));
  Set(m, Str("x"), Flt(2.5));
  EXPECT_EQ(MapText(m.mapHandle), "{\r\n1:\"a\",\r\n\"x\":2.5\r\n}");
  EXPECT_EQ(m.ToText(), MapText(m.mapHandle));

  TagVar empty, k;
  k.SetInt(0);
  empty.Element(k);
  RemoveEntry(empty.mapHandle, k);
  EXPECT_EQ(MapText(empty.mapHandle), "{\r\n\r\n}");
  EXPECT_EQ(MapText(0), "");

  TagVar keyMap, f;
  Set(keyMap, Int(0), Int(0));
  Set(f, Flt(2.5), Null());
  Set(f, Flt(-1.0), Int(-3));
  f.Element(keyMap).SetFloat(3.0);
  SetVar(f, Int(7), m);  // a nested map prints in full
  EXPECT_EQ(MapText(f.mapHandle), "{\r\n7:{\r\n1:\"a\",\r\n\"x\":2.5\r\n},\r\n-1.000000:-3,\r\n2.500000:NULL,\r\n" +
                                      std::to_string(keyMap.mapHandle) + ":3.\r\n}");
}

TEST_F(MapTest, TextOfCyclesTerminates) {
  TagVar a, b, c;
  SetVar(a, Int(1), a);  // a map that holds itself
  EXPECT_EQ(MapText(a.mapHandle), "{\r\n1:{...}\r\n}");

  Set(b, Int(0), Int(0));
  Set(c, Int(0), Int(0));
  SetVar(b, Int(1), c);
  SetVar(c, Int(1), b);  // b -> c -> b
  EXPECT_EQ(MapText(b.mapHandle), "{\r\n0:0,\r\n1:{\r\n0:0,\r\n1:{...}\r\n}\r\n}");
  SetVar(c, Int(2), a);
  SetVar(a, Int(2), b);  // a -> b -> c -> a, and c -> b
  EXPECT_EQ(MapText(a.mapHandle), "{\r\n1:{...},\r\n2:{\r\n0:0,\r\n1:{\r\n0:0,\r\n1:{...},\r\n2:{...}\r\n}\r\n}\r\n}");

  // Break the cycles so that the maps can go.
  TagVar one, two;
  one.SetInt(1);
  two.SetInt(2);
  RemoveEntry(a.mapHandle, one);
  RemoveEntry(a.mapHandle, two);
  RemoveEntry(c.mapHandle, one);
  RemoveEntry(c.mapHandle, two);
}

TEST_F(MapTest, DeeplyNestedMapsPrintAndDieWithoutRecursion) {
  const int depth = 100000;
  TagVar top;
  TagVar* cur = &top;
  TagVar key;
  key.SetInt(0);
  for (int i = 0; i < depth; ++i) cur = &cur->Element(key);
  cur->SetInt(42);
  std::string text = MapText(top.mapHandle);
  // "{\r\n0:" per level, "42", then "\r\n}" per level.
  ASSERT_EQ(text.size(), static_cast<size_t>(depth) * 8 + 2);
  EXPECT_EQ(text.substr(0, 10), "{\r\n0:{\r\n0:");
  EXPECT_EQ(text.substr(static_cast<size_t>(depth) * 5, 5), "42\r\n}");
  top.SetNull();  // frees all levels
}

// ---------------------------------------------------------------- reference counts

TEST_F(MapTest, MapLivesWhileSomeValueHoldsIt) {
  int32_t h;
  {
    TagVar a, b;
    Set(a, Int(1), Int(1));
    h = a.mapHandle;
    b.Assign(a);
    a.SetInt(0);
    EXPECT_TRUE(Alive(h));
    TagVar c;
    c.Assign(b);
    b.SetString("x");
    EXPECT_TRUE(Alive(h));
    EXPECT_EQ(AddRef(h), 2);  // c, plus this one
    EXPECT_EQ(Release(h), 1);
  }
  EXPECT_FALSE(Alive(h));  // c was the last holder and went out of scope
  EXPECT_EQ(AddRef(h), -1);
  EXPECT_EQ(Release(h), -1);
}

TEST_F(MapTest, NewMapHandlesAndFirstReference) {
  int32_t h1 = NewMap(), h2 = NewMap();
  EXPECT_GT(h1, 0);
  EXPECT_GT(h2, h1);
  EXPECT_EQ(EntryCount(h1), 0);
  TagVar v;
  EXPECT_TRUE(v.SetMap(h1));
  EXPECT_TRUE(v.SetMap(h1));  // already held: no second reference
  EXPECT_EQ(Release(h2), 0);  // count 0 dropped: destroyed
  EXPECT_FALSE(Alive(h2));
  EXPECT_FALSE(v.SetMap(h2));  // unregistered: left NULL, h1 released
  EXPECT_EQ(v.kind, kVarNull);
  EXPECT_FALSE(Alive(h1));
}

TEST_F(MapTest, NestedMapsGoWithTheirParentButKeysHoldNothing) {
  TagVar parent, child, keyMap;
  Set(child, Int(1), Int(1));
  Set(keyMap, Int(1), Int(1));
  SetVar(parent, Str("child"), child);
  parent.Element(keyMap).SetInt(5);
  int32_t ch = child.mapHandle, kh = keyMap.mapHandle;
  child.SetNull();
  keyMap.SetNull();
  EXPECT_TRUE(Alive(ch));
  EXPECT_FALSE(Alive(kh));  // a map used as a key holds no reference
  EXPECT_EQ(parent.Length(), 2);
  parent.SetNull();
  EXPECT_FALSE(Alive(ch));
}

TEST_F(MapTest, ReleasingTheMapThatHoldsTheValueBeingWritten) {
  // A map whose last reference is held by one of its own entries.
  TagVar m;
  SetVar(m, Int(1), m);
  int32_t h = m.mapHandle;
  m.SetNull();
  ASSERT_TRUE(Alive(h));
  TagVar one;
  one.SetInt(1);
  FindEntry(h, one)->SetInt(5);  // drops the last reference from inside the map
  EXPECT_FALSE(Alive(h));

  // The same through Assign, SetString and RemoveEntry.
  auto selfHeld = [&] {
    TagVar v;
    SetVar(v, Int(1), v);
    Set(v, Int(2), Str("two"));
    return v.mapHandle;  // v goes; the map keeps itself alive
  };
  h = selfHeld();
  TagVar two;
  two.SetInt(2);
  FindEntry(h, one)->Assign(*FindEntry(h, two));
  EXPECT_FALSE(Alive(h));
  h = selfHeld();
  FindEntry(h, one)->SetString("gone");
  EXPECT_FALSE(Alive(h));
  h = selfHeld();
  EXPECT_EQ(RemoveEntry(h, one), 1);
  EXPECT_FALSE(Alive(h));

  // x = x[k] where x held the last reference and x[k] lives in that map.
  TagVar x;
  Set(x, Int(1), Str("inner"));
  h = x.mapHandle;
  x.Assign(x.Lookup(one));
  EXPECT_TRUE(Holds(x, Str("inner")));
  EXPECT_FALSE(Alive(h));
}

TEST_F(MapTest, DestroyingAVariableReleasesItsMap) {
  int32_t h;
  {
    TagVar v;
    Set(v, Int(1), Int(1));
    h = v.mapHandle;
  }
  EXPECT_FALSE(Alive(h));
}

// ---------------------------------------------------------------- threads

// Line threads build maps, share a common child map in them, hand maps to the
// next thread, read what they receive and drop it. Run under ThreadSanitizer.
TEST_F(MapTest, ManyLineThreadsShareAndReleaseMaps) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  struct Mailbox {
    std::mutex lock;
    std::deque<int32_t> handles;
  };
  std::vector<Mailbox> boxes(kThreads);
  TagVar shared;  // a map every thread reads (never written once threads run)
  Set(shared, Str("name"), Str("shared"));
  const int32_t sharedHandle = shared.mapHandle;

  auto line = [&](int self) {
    TagVar child;
    for (int round = 0; round < kRounds; ++round) {
      if (round % 10 == 0) {
        child.SetNull();
        Set(child, Int(round), Str("child"));
      }
      TagVar m;
      Set(m, Int(self), Int(round));
      Set(m, Str("text"), Str("value"));
      SetVar(m, Flt(0.5), child);
      {
        TagVar s;
        s.SetMap(sharedHandle);
        SetVar(m, Str("shared"), s);
      }
      // Hand one reference to the next line.
      AddRef(m.mapHandle);
      {
        Mailbox& next = boxes[static_cast<size_t>((self + 1) % kThreads)];
        std::lock_guard<std::mutex> g(next.lock);
        next.handles.push_back(m.mapHandle);
      }
      // Take what the previous line sent.
      int32_t got = 0;
      {
        Mailbox& mine = boxes[static_cast<size_t>(self)];
        std::lock_guard<std::mutex> g(mine.lock);
        if (!mine.handles.empty()) {
          got = mine.handles.front();
          mine.handles.pop_front();
        }
      }
      if (got) {
        TagVar in;
        EXPECT_TRUE(in.SetMap(got));
        Release(got);  // the hand-over reference
        EXPECT_EQ(in.Length(), 4);
        EXPECT_NE(MapText(in.mapHandle).find("\"shared\""), std::string::npos);
        TagVar sum;
        Plus(in, m, sum);  // a new map sharing both maps' values
        EXPECT_EQ(sum.Length(), 5);
      }
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(line, i);
  for (auto& t : threads) t.join();
  for (auto& box : boxes) {
    for (int32_t h : box.handles) Release(h);
  }
  EXPECT_EQ(AddRef(sharedHandle), 2);
  Release(sharedHandle);
}

// At exit the registry frees every map left, cycles included, without
// releasing maps in the middle of the sweep.
[[noreturn]] void BuildMapsAndExit() {
  // Locals are not destroyed by exit: they hold their maps to the end, as a
  // line's variables would.
  TagVar a, b, c, key;
  SetVar(a, Int(1), a);
  Set(b, Int(0), Int(0));
  SetVar(b, Int(1), c);
  SetVar(c, Int(1), b);
  key.SetInt(0);
  TagVar* cur = &c;
  for (int i = 0; i < 1000; ++i) cur = &cur->Element(key);
  std::exit(TheMapObject()->MapCount() > 1000 ? 0 : 1);
}

TEST(MapExit, RegistrySweepsEverythingAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(BuildMapsAndExit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace hv
