// Keyword table and statement keyword recognition.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "script/keywords.h"

namespace hv {
namespace {

// Checks every entry: its index equals its position, nameLen matches the name, names are unique
// and kindChar is set; entries from kw::kFirstFunction on end in '(' with kind 'g', 'v' or 'R' and
// a non-negative argument count, while earlier entries all have group 0.
TEST(KeywordTable, EveryEntryHasItsPositionAndAUniqueName) {
  const auto& table = KeywordTable();
  // The exact count means any keyword added or removed must also update this test, the stretches
  // below and the spot checks.
  ASSERT_EQ(table.size(), 282u);
  std::set<std::string_view> names;
  for (size_t i = 0; i < table.size(); ++i) {
    const KeywordEntry& e = table[i];
    EXPECT_EQ(e.index, i);
    EXPECT_EQ(size_t(e.nameLen), e.name.size());
    EXPECT_TRUE(names.insert(e.name).second) << "duplicate " << e.name;
    EXPECT_TRUE(e.kindChar != 0) << e.name;
    if (i >= size_t(kw::kFirstFunction)) {
      EXPECT_EQ(e.name.back(), '(') << e.name;
      EXPECT_TRUE(e.kindChar == 'g' || e.kindChar == 'v' || e.kindChar == 'R') << e.name;
      EXPECT_GE(e.argCount, 0) << e.name;
    } else {
      EXPECT_EQ(e.group, 0) << e.name;
    }
  }
}

// The stretches must follow each other with no gap and cover all 282 entries; a group may recur in
// separate stretches, such as 4 at 88-136, 138-179 and 276-281, and 8 at 137 alone and at 235-260.
TEST(KeywordTable, GroupsFollowTheTableOrder) {
  struct Stretch {
    int first, last, group;
  } stretches[] = {
      {0, 23, 0},    {24, 56, 2},   {57, 65, 3},   {66, 87, 1},   {88, 136, 4},  {137, 137, 8}, {138, 179, 4},
      {180, 199, 5}, {200, 204, 6}, {205, 234, 7}, {235, 260, 8}, {261, 269, 9}, {270, 275, 7}, {276, 281, 4},
  };
  int next = 0;
  for (const auto& s : stretches) {
    // Each stretch has to begin right after the previous one ended.
    EXPECT_EQ(s.first, next);
    for (int i = s.first; i <= s.last; ++i) EXPECT_EQ(KeywordTable()[size_t(i)].group, s.group) << i;
    next = s.last + 1;
  }
  // The last stretch has to end at the table's last entry, 281.
  EXPECT_EQ(next, 282);
}

// An argument count of -1 marks keywords taking no argument list, such as "else", the braces and
// "break;".
TEST(KeywordTable, SpotChecks) {
  struct Case {
    int index;
    const char* name;
    char kind;
    int group;
    int args;
  } cases[] = {
      {0, "else if(", 'E', 0, 1},
      {1, "if(", 'i', 0, 1},
      {2, "else", 'e', 0, -1},
      {3, "{", '{', 0, -1},
      {4, "}", '}', 0, -1},
      {8, "default(", 'd', 0, 0},
      {9, "break;", 'b', 0, -1},
      {10, "continue;", 'o', 0, -1},
      {11, "Close(", 'x', 0, 0},
      {12, "function", 'f', 0, -1},
      {14, "#include", 'g', 0, -1},
      {15, "for(", 'w', 0, 3},
      {16, "const", 'n', 0, -1},
      {22, "StartTimer(", 'g', 0, 2},
      {23, "StopTimer(", 'g', 0, 1},
      {24, "Type(", 'g', 2, 2},
      {26, "Float(", 'v', 2, 2},
      {45, "Eval(", 'R', 2, 1},
      {53, "MakeTime(", 'g', 2, 6},
      {54, "Ereg(", 'g', 2, 4},
      {56, "EregSplit(", 'g', 2, 3},
      {57, "DbOpen(", 'g', 3, 6},
      {65, "DbExecMap(", 'g', 3, 5},
      {66, "SelectLan(", 'g', 1, 1},
      {87, "SetRecPos(", 'g', 1, 1},
      {88, "LoadVocFile(", 'g', 4, 2},
      {90, "Play(", 'g', 4, 1},
      {102, "SetTones(", 'g', 4, 10},
      {120, "ImMsgGetField(", 'v', 4, 3},
      {123, "ImMakeReq(", 'g', 4, 9},
      {136, "SipProxyRecv(", 'g', 4, 4},
      {137, "SipProxyGetField(", 'v', 8, 3},
      {138, "SipProxyAddField(", 'g', 4, 4},
      {179, "TransferTo(", 'g', 4, 1},
      {180, "TcpOpen(", 'g', 5, 4},
      {186, "Http(", 'g', 5, 6},
      {199, "UdpTest(", 'g', 5, 1},
      {200, "PcGetKeys(", 'g', 6, 3},
      {204, "PcSetKeys(", 'g', 6, 2},
      {205, "TextFileAppend(", 'g', 7, 3},
      {234, "GetFileList(", 'g', 7, 4},
      {235, "SendMsg(", 'g', 8, 4},
      {239, "RecvMsgFor2Field(", 'g', 8, 12},
      {249, "GetMsgFieldVal(", 'v', 8, 1},
      {260, "AcdListNum(", 'g', 8, 1},
      {261, "GetShareMem(", 'g', 9, 3},
      {269, "InterLineServer(", 'g', 9, 1},
      {270, "GetSysInfo(", 'g', 7, 1},
      {275, "SetMaxTalkTime(", 'g', 7, 1},
      {276, "GetSigRawData(", 'g', 4, 1},
      {281, "RecvFskMsg(", 'g', 4, 3},
  };
  for (const auto& c : cases) {
    // Entries are read through TheKeywords().Entry, checking that it answers with the table's
    // data.
    const KeywordEntry& e = TheKeywords().Entry(c.index);
    EXPECT_EQ(e.name, c.name) << c.index;
    EXPECT_EQ(e.kindChar, c.kind) << c.name;
    EXPECT_EQ(e.group, c.group) << c.name;
    EXPECT_EQ(e.argCount, c.args) << c.name;
  }
  // Named constants follow the table.
  EXPECT_EQ(kw::Play, 90);
  EXPECT_EQ(kw::Eval, 45);
  EXPECT_EQ(kw::AcdListNum, 260);
  EXPECT_EQ(kw::GetSysInfo, 270);
}

TEST(KeywordLookup, FindAndFindFunctionKeyword) {
  const TagKeyword& k = TheKeywords();
  for (const auto& e : KeywordTable()) {
    // Find returns the table entry itself, checked by address, for every name in the table.
    ASSERT_EQ(k.Find(e.name), &e) << e.name;
    // FindFunctionKeyword finds a name only for indexes 24 and up.
    EXPECT_EQ(k.FindFunctionKeyword(e.name) != nullptr, e.index >= 24) << e.name;
  }
  // Matching is exact and case-sensitive: without '(', lowercase, an extra '(', the empty name and
  // a 200-byte name all fail.
  EXPECT_EQ(k.Find("Play"), nullptr);
  EXPECT_EQ(k.Find("play("), nullptr);
  EXPECT_EQ(k.Find("Play(("), nullptr);
  EXPECT_EQ(k.Find(""), nullptr);
  EXPECT_EQ(k.Find(std::string(200, 'a')), nullptr);
  EXPECT_EQ(k.FindFunctionKeyword("if("), nullptr);
  // TheKeywords returns the same object each call.
  EXPECT_EQ(&TheKeywords(), &k);
}

// consumed counts leading blanks, the keyword and any blanks before its '(', for example "if  (x)"
// is 2 + 2 + 1 = 5 and "\t Play(x)" is 2 + 5 = 7. "else {" is taken as an opening brace, "} else
// {" only as its closing brace; CR and LF are not blanks; "#include" needs a blank after it;
// "break" without ';' and "constant" are no keywords.
TEST(KeywordLookup, StatementKeywordRecognition) {
  struct Case {
    std::string text;
    int index;  // -1: no keyword
    size_t consumed;
  } cases[] = {
      {"if (x)", kw::If, 4},
      {"if(x)", kw::If, 3},
      {"if  (x)", kw::If, 5},
      {"if\t(x)", kw::If, 4},
      {"If(x)", -1, 0},
      {"else if (x)", kw::ElseIf, 9},
      {"else if(x)", kw::ElseIf, 8},
      {"else  if  (x)", kw::ElseIf, 11},
      {"else", kw::Else, 4},
      {"else {", kw::BraceOpen, 6},
      {"else{", kw::BraceOpen, 5},
      {"} else {", kw::BraceClose, 1},
      {"{", kw::BraceOpen, 1},
      {"}", kw::BraceClose, 1},
      {"break ;", kw::Break, 7},
      {"break;", kw::Break, 6},
      {"continue;", kw::Continue, 9},
      {"break", -1, 0},
      {"while (x > 1)", kw::While, 7},
      {"for(i in m)", kw::For, 4},
      {"return (x)", kw::Return, 8},
      {"default()", kw::Default, 8},
      {"OnDisconn()", kw::OnDisconn, 10},
      {"#include \"a.txt\"", kw::Include, 8},
      {"#include <a.txt>", kw::Include, 8},
      {"#include<a.txt>", -1, 0},
      {"#include\"a.txt\"", -1, 0},
      {"x=1", -1, 0},
      {"x = 1", -1, 0},
      {"x[1] = 2", -1, 0},
      {"_x = 1", -1, 0},
      {"9x = 1", -1, 0},
      {"const A = 1", kw::Const, 5},
      {"const\tA=1", kw::Const, 5},
      {"constant = 1", -1, 0},
      {"const", kw::Const, 5},
      {"function f(a, b)", kw::Function, 8},
      {"function", kw::Function, 8},
      {"Play(\"a.wav\");", kw::Play, 5},
      {"Play (\"a.wav\")", kw::Play, 6},
      {"\t Play(x)", kw::Play, 7},
      {"Play", -1, 0},
      {"Type(a, b)", kw::Type, 5},
      {"SetOnSipRegisterNotify(1)", kw::SetOnSipRegisterNotify, 23},
      {"foo(1)", -1, 0},
      {"a b(", -1, 0},
      {"else x = 1", -1, 0},
      {"if\r(x)", -1, 0},
      {"if\n", -1, 0},
      {"( x )", -1, 0},
      {"", -1, 0},
      {"   ", -1, 0},
      {"\xB2\xE2\xCA\xD4(1)", -1, 0},
      {std::string(300, 'a') + "(", -1, 0},
      {"else " + std::string(300, 'b') + " (", -1, 0},
  };
  for (const auto& c : cases) {
    const KeywordMatch m = TheKeywords().FindStatementKeyword(c.text);
    if (c.index < 0) {
      // On failure the message shows which keyword was wrongly matched.
      EXPECT_FALSE(m) << "'" << c.text << "' gave " << (m ? m.entry->name : "");
      continue;
    }
    ASSERT_TRUE(m) << "'" << c.text << "'";
    EXPECT_EQ(m.entry->index, c.index) << "'" << c.text << "'";
    EXPECT_EQ(m.consumed, c.consumed) << "'" << c.text << "'";
  }
}

}  // namespace
}  // namespace hv
