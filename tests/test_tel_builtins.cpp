// Telephony built-ins below the script level: sound file resolution, end
// keys, key collection from a line's key buffer, raw signalling data, the
// SIP handler callbacks, and the bounds and outputs the built-ins give a
// line's call object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lines/hvcall.h"
#include "lines/key_collect.h"
#include "lines/signal_data.h"
#include "lines/sip_handlers.h"
#include "lines/voice_settings.h"
#include "script/map.h"
#include "script_run_support.h"
#include "tel_script_env.h"

namespace hv::testing {
namespace {

// ---------------------------------------------------------------- resolution

struct ResolveCase {
  // Each case resolves name against dir and ext and expects want.
  const char* name;
  const char* dir;
  const char* ext;
  const char* want;
};

TEST(SoundFiles, NamesResolveAgainstDirectoryAndExtension) {
  const ResolveCase cases[] = {
      {"hello", "d:\\snd\\", ".vox", "d:\\snd\\hello.vox"},
      {"c:\\x\\hello.wav", "d:\\snd\\", ".vox", "c:\\x\\hello.wav"},
      {"sub\\a.b\\c", "d:\\snd\\", ".vox", "d:\\snd\\sub\\a.b\\c.vox"},
      {"sub/a.b/c", "snd\\", ".wav", "snd\\sub/a.b/c.wav"},
      {"a.b\\c.d", "snd\\", ".wav", "snd\\a.b\\c.d"},
      {"/abs/x", "snd\\", ".wav", "/abs/x.wav"},
      {"\\root\\x.wav", "snd\\", ".wav", "\\root\\x.wav"},
      {"\\\\server\\x", "snd\\", ".wav", "\\\\server\\x.wav"},
      {"a\\\\b.wav", "snd\\", ".wav", "a\\\\b.wav"},
      {"x.", "snd\\", ".wav", "snd\\x."},
      {"menu", "", ".WAV", "menu.WAV"},
      {"menu", "snd\\", "", "snd\\menu"},
      {"", "snd\\", ".wav", "snd\\.wav"},
  };
  // The directory is put in front of relative names only. Names with a drive, a leading slash or
  // backslash, or a doubled backslash are left where they are. The extension is added only when
  // the last path part has no dot: "sub\\a.b\\c" gets ".vox", but "a.b\\c.d" and "x." do not. An
  // empty dir or ext adds nothing.
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveSoundFile(c.name, c.dir, c.ext), c.want) << c.name << " in " << c.dir;
  }
}

// A backslash is appended unless the text is empty or already ends in either separator.
TEST(SoundFiles, DirectoriesEndWithASeparator) {
  EXPECT_EQ(SoundDirectory(""), "");
  EXPECT_EQ(SoundDirectory("snd"), "snd\\");
  EXPECT_EQ(SoundDirectory("d:\\snd\\"), "d:\\snd\\");
  EXPECT_EQ(SoundDirectory("snd/"), "snd/");
}

TEST(SoundFiles, StarToPointTurnsOneWayOrTheOther) {
  // True turns every '*' into '.', and false turns every '.' into '*'.
  std::string k = "1*2.3";
  ApplyStarToPoint(k, true);
  EXPECT_EQ(k, "1.2.3");
  ApplyStarToPoint(k, false);
  EXPECT_EQ(k, "1*2*3");
}

// ---------------------------------------------------------------- end keys

TEST(EndKeys, HashAlwaysEndsAndStarAndPointGoTogether) {
  struct Case {
    char endKey;
    const char* ends;
    const char* doesNot;
  };
  // '#' ends input for every end key except 0, and 0 lets nothing end it. '*' and '.' each end
  // input whenever either of them is the end key.
  const Case cases[] = {
      {'#', "#", "*.0123456789ABCD"}, {'5', "5#", "*.0123"},    {'*', "*.#", "0123456789"},
      {'.', "*.#", "0123456789"},     {0, "", "#*.0123456789"},
  };
  for (const auto& c : cases) {
    for (const char* p = c.ends; *p; ++p) EXPECT_TRUE(IsEndKey(*p, c.endKey)) << *p << " with " << c.endKey;
    for (const char* p = c.doesNot; *p; ++p) EXPECT_FALSE(IsEndKey(*p, c.endKey)) << *p << " with " << c.endKey;
  }
  // With a limit of 2, the '#' at index 2 is not found. With the same limit, KeysUpToEnd leaves
  // out a '#' at index 2 but keeps a '*'.
  EXPECT_EQ(FindEndKey("12#345", '#'), 2u);
  EXPECT_EQ(FindEndKey("12#345", '#', 2), std::string::npos);
  EXPECT_EQ(KeysUpToEnd("12#345", 2), "12");
  EXPECT_EQ(KeysUpToEnd("12*345", 2), "12*");
}

// ---------------------------------------------------------------- key buffer

class KeyCollect : public ::testing::Test {
 protected:
  // The clock starts at 0 and advances on its own, so the time-outs below pass without real
  // waiting. The line starts connected, because a disconnected line gives -1 at once.
  KeyCollect() : clock_(0, /*auto_advance=*/true), guard_(clock_) { line_.state.store(kCallConnected); }
  // Declared before guard_, since guard_ is constructed from it and members are initialised in
  // declaration order.
  ManualClock clock_;
  ScopedClock guard_;
  KeyBufferLine line_{0};
};

TEST_F(KeyCollect, KeysAfterTheEndStayInTheBuffer) {
  line_.AddKeys("12#345");
  std::string out;
  // With a maximum of 4, the keys before the end key are handed out and counted. The '#' itself is
  // consumed, and the keys after it stay in the buffer.
  EXPECT_EQ(CollectLineKeys(line_, out, 4, 10, '#'), 2);
  EXPECT_EQ(out, "12");
  EXPECT_EQ(line_.HeldKeys(), "345");
}

TEST_F(KeyCollect, AnEndKeyPastTheCountIsLeftForLater) {
  line_.AddKeys("1234#");
  std::string out;
  // The count of 4 is reached first, so the '#' is neither collected nor consumed.
  EXPECT_EQ(CollectLineKeys(line_, out, 4, 10, '#'), 4);
  EXPECT_EQ(out, "1234");
  EXPECT_EQ(line_.HeldKeys(), "#");
}

TEST_F(KeyCollect, ATimeOutHandsOutWhatCameAndEmptiesTheBuffer) {
  line_.AddKeys("12");
  std::string out;
  const int64_t start = TickMs();
  // A 5 s time-out gives -1, yet out still receives the keys that came, and the buffer is emptied.
  // The clock has moved on by at least 5000 ms.
  EXPECT_EQ(CollectLineKeys(line_, out, 4, 5, '#'), -1);
  EXPECT_EQ(out, "12");
  EXPECT_EQ(line_.HeldKeys(), "");
  EXPECT_GE(TickMs() - start, 5000);
}

TEST_F(KeyCollect, KeysArrivingKeepTheKeyTimeOutAway) {
  // Two seconds allowed between keys.
  line_.keyTime = 2;
  int polls = 0;
  KeyCollectOptions o;
  // A key every second for 5 seconds, then nothing.
  o.poll = [&] {
    // Fifteen polls are treated as one second here; after the 75th poll no more keys come.
    if (++polls % 15 == 0 && polls <= 75) line_.AddKeys("7");
  };
  std::string out;
  // An overall limit of 0 does not end the collection at once: five keys arrive, and then the 2 s
  // gap between keys ends it with -1.
  EXPECT_EQ(CollectLineKeys(line_, out, 10, 0, '#', o), -1);
  EXPECT_EQ(out, "77777");
}

TEST_F(KeyCollect, ADisconnectionGivesNothingAndAnAbortGivesZero) {
  line_.AddKeys("12");
  std::string out = "x";
  line_.state.store(kCallDisconnected);
  // A disconnected line gives -1 and clears out even though keys are held. An abort gives 0, hands
  // out nothing and keeps the held keys.
  EXPECT_EQ(CollectLineKeys(line_, out, 4, 10, '#'), -1);
  EXPECT_EQ(out, "");
  line_.state.store(kCallConnected);
  line_.abortFlag.store(1);
  EXPECT_EQ(CollectLineKeys(line_, out, 4, 10, '#'), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(line_.HeldKeys(), "12");
}

TEST_F(KeyCollect, AMaximumBeyondTheBufferCollectsAFullBuffer) {
  line_.AddKeys(std::string(1023, '5'));
  std::string out;
  // A maximum far above the buffer collects all 1023 held keys.
  EXPECT_EQ(CollectLineKeys(line_, out, 1 << 30, 1, '#'), 1023);
  EXPECT_EQ(out.size(), 1023u);
}

// ---------------------------------------------------------------- raw signalling

TEST(SigRawData, HexadecimalTextOrTheTextItself) {
  struct Case {
    bool isText;
    std::string text;
    int n;
    bool ok;
    std::string bytes;
  };
  const Case cases[] = {
      {true, "0102FF", 0, true, "0102FF"},  // too short for hexadecimal
      {true, "01 02 03 04", 0, true, std::string("\x01\x02\x03\x04", 4)},
      {true, "01 02 03 04", 2, true, std::string("\x01\x02\x03\x04", 4)},  // the count replaces n
      {true, "0102030", 0, true, std::string("\x01\x02\x03\x00", 4)},      // a last single digit
      {true, "ABCDEFG", 0, true, "ABCDEFG"},                               // not hexadecimal after all
      {true, "ABCDEFG", 3, true, "ABC"},
      {true, "ab", 5, false, ""},  // shorter than n
      {false, "", 0, false, ""},   // not a text
      {true, std::string("a\0b", 3), 0, true, std::string("a\0b", 3)},
  };
  // Text that reads as spaced hexadecimal pairs becomes those bytes, and a trailing single digit
  // becomes one more byte. With hexadecimal, the byte count replaces n. Otherwise the text is used
  // as it is, cut to n bytes when n is positive. It fails when shorter than n or when not a text
  // at all.
  for (const auto& c : cases) {
    // 300 is the most bytes copied into r.bytes; r.count still reports the full amount.
    const SigRawBytes r = SigRawDataBytes(c.isText, c.text, c.n, 300);
    EXPECT_EQ(r.ok, c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(r.bytes, c.bytes) << c.text;
    EXPECT_EQ(r.count, c.bytes.size()) << c.text;
  }
}

TEST(SigRawData, ALongTextIsCountedButNotCopied) {
  std::string hex;
  // 400 pairs give a count of 400, but only 300 bytes are copied. A 100000-byte plain text behaves
  // the same way.
  for (int i = 0; i < 400; ++i) hex += "ab ";
  SigRawBytes r = SigRawDataBytes(true, hex, 0, 300);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.count, 400u);
  EXPECT_EQ(r.bytes.size(), 300u);
  const std::string big(100000, 'x');
  r = SigRawDataBytes(true, big, 0, 300);
  EXPECT_EQ(r.count, big.size());
  EXPECT_EQ(r.bytes.size(), 300u);
}

// ---------------------------------------------------------------- scripts

// A call object that records what the built-ins hand it.
class RecordingLine final : public TagHvCall {
 public:
  // Records the bounds it was asked for, then hands out 2000 keys while reporting 5, so the
  // caller's own bound on the text can be checked.
  int GetKeys(std::string& out, int maxLen, int, char endKey) override {
    lastMaxLen = maxLen;
    lastEndKey = endKey;
    out = std::string(2000, '1');  // a driver that hands out too much
    return 5;
  }
  // Fixed lists for the first two outputs, with 3 returned.
  int GetLinkList(std::vector<int>& a, std::vector<int>& b, std::vector<int>&) override {
    a = {4, 7, 9};
    b = {1};
    return 3;
  }
  // Every number dialled is kept, and every dial fails with -3.
  int Dial(std::string_view number) override {
    dialled.emplace_back(number);
    return -3;
  }
  int lastMaxLen = 0;
  char lastEndKey = 0;
  std::vector<std::string> dialled;
};

class TelScript : public ::testing::Test {
 protected:
  // Runs the script text on `call` and gives what it printed.
  std::string Run(const std::string& text, std::unique_ptr<TagHvCall> call = nullptr) {
    WriteFile("t.hvs", text);
    ScriptLineSetup setup;
    setup.call = std::move(call);
    const ScriptOutcome got = RunScriptFile("t.hvs", std::chrono::seconds(20), std::move(setup));
    EXPECT_TRUE(got.compiled) << ReadFile("errmsg0.txt");
    EXPECT_EQ(got.mapsAfter, got.mapsBefore);
    return got.stdout0;
  }
  WorkDir dir_;
};

// Keeps the raw pointer to read the recorded bounds after the runner has taken ownership.
TEST_F(TelScript, GetKeysBoundsWhatTheLineIsAskedForAndHandsOut) {
  auto owned = std::make_unique<RecordingLine>();
  RecordingLine* line = owned.get();
  ScriptRunner runner(std::move(owned));
  WriteFile("t.hvs",
                 "k = \"\";\n"
                 "SetEndKey(\"*\");\n"
                 "n = GetKeys(k, 100000, 1);\n"
                 "return(n);\n");
  ASSERT_EQ(runner.Compile("t.hvs"), 0) << ReadFile("errmsg0.txt");
  EXPECT_EQ(runner.Run(), 5);
  // The 100000 asked for is cut to kMaxCollectedKeys before it reaches the line. The end key set
  // by SetEndKey is passed on. The line's return of 5 reaches the script unchanged, while its
  // 2000-key text is cut to kMaxCollectedKeys.
  EXPECT_EQ(line->lastMaxLen, kMaxCollectedKeys);
  EXPECT_EQ(line->lastEndKey, '*');
  EXPECT_EQ(runner.script()->ResolveName("k")->str.size(), size_t(kMaxCollectedKeys));
}

TEST_F(TelScript, LinkListsBecomeMapsAndDialFailuresAreKept) {
  auto owned = std::make_unique<RecordingLine>();
  RecordingLine* line = owned.get();
  ScriptRunner runner(std::move(owned));
  WriteFile("t.hvs",
                 "a = 0;\n"
                 "b = 0;\n"
                 "c = 0;\n"
                 "n = GetLinkList(a, b, c);\n"
                 "Print(n);\n"
                 "Print(a[0]);\n"
                 "Print(a[1]);\n"
                 "Print(a[2]);\n"
                 "Print(b[0]);\n"
                 "n = Dial(\"555\");\n"
                 "Print(n);\n"
                 "SetDialFailedTo(1);\n"
                 "n = Dial(\"556\");\n"
                 "return(0);\n");
  ASSERT_EQ(runner.Compile("t.hvs"), 0) << ReadFile("errmsg0.txt");
  runner.Run();
  // The count 3, the list values 4, 7, 9 and 1, and the dial result -3, printed one after another.
  EXPECT_EQ(ReadFile("_stdout0.txt"), "34791-3");
  EXPECT_EQ(line->dialled, (std::vector<std::string>{"555", "556"}));
  // The first failure is the last call result; the second switches the call.
  EXPECT_EQ(runner.script()->lastDialResult, -3);
  EXPECT_EQ(line->state.load(), kCallDialFailed);
}

TEST_F(TelScript, FunctionsWorkOnTheSettingsOfTheirScript) {
  const std::string out =
      Run("d = \"\";\n"
          "l = 0;\n"
          "function setup()\n"
          "{\n"
          "  SetSndDir(\"a\", \"b\", \"c\");\n"
          "  SelectLan(2);\n"
          "  return(0);\n"
          "}\n"
          "setup();\n"
          "GetCurSndDir(d, l);\n"
          "Print(d);\n"
          "Print(l);\n"
          "return(0);\n");
  // Settings made inside a function belong to the whole script: the third directory "c" comes back
  // with a backslash added, then the language 2.
  EXPECT_EQ(out, "c\\2");
}

// ---------------------------------------------------------------- SIP handlers

TEST_F(TelScript, SipHandlersRunInTheScriptThatRegisteredThem) {
  std::string a, b, c;
  // With no script registered, the callback gives -100.
  EXPECT_EQ(SipGetAccPwdCallback("acc", a, b), -100);
  {
    WriteFile("sip.hvs",
                   "seen = \"\";\n"
                   "function two(x, y)\n{\n  return(1);\n}\n"
                   "function pwd(acc, p, q)\n{\n  p = acc + \"-pwd\";\n  q = 42;\n  return(7);\n}\n"
                   "function note(a, b, c, d)\n{\n  seen = a + b;\n  return(0);\n}\n"
                   "SetOnSipGetAccPwd(pwd);\n"
                   "SetOnSipGetAccPwd(two);\n"
                   "SetOnSipGetAccPwdIp(5);\n"
                   "SetOnSipRegisterNotify(note);\n"
                   "return(0);\n");
    ScriptRunner runner(0);
    ASSERT_EQ(runner.Compile("sip.hvs"), 0) << ReadFile("errmsg0.txt");
    runner.Run();
    // The last registration, two, takes two parameters where three are passed, and the callback
    // gives -102. The Ip handler was given a number instead of a function, and gives -101. The
    // notify handler runs in the registering script and sets its global seen from its first two
    // arguments.
    EXPECT_EQ(SipGetAccPwdCallback("acc", a, b), -102);
    EXPECT_EQ(SipGetAccPwdIpCallback("acc", a, b, c), -101);
    EXPECT_EQ(SipRegisterNotifyCallback("x", "y", 1, 2), 0);
    EXPECT_EQ(runner.script()->ResolveName("seen")->ToText(), "xy");

    // The last registration wins.
    TagTelBasic* pwd = runner.script()->FindFunction("pwd");
    ASSERT_NE(pwd, nullptr);
    TagVar f;
    f.SetFunc(pwd);
    // Registering pwd directly replaces two. pwd writes both output arguments, so the integer 42
    // comes back as the text "42", and its return value 7 is passed through.
    RegisterSipHandler(SipHandlerKind::kAccPwd, f, *runner.script());
    EXPECT_EQ(SipGetAccPwdCallback("acc", a, b), 7);
    EXPECT_EQ(a, "acc-pwd");
    EXPECT_EQ(b, "42");
  }
  // The script is gone: so are its handlers.
  EXPECT_EQ(SipGetAccPwdCallback("acc", a, b), -100);
  EXPECT_EQ(SipRegisterNotifyCallback("x", "y", 1, 2), -100);
}

}  // namespace
}  // namespace hv::testing
