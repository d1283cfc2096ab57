/*
 * Maps the six state texts, Chinese or English, to a state and row colours, translates status
 * texts for the English display, and gives the column headings.
 */
#include "base/status_texts.h"

#include <array>

#include "base/status.h"
#include "base/text.h"

namespace hv {
namespace {

struct StateText {
  const std::string& chinese;
  const char* english;
  StateRule rule;
};

// Built on first call; "Running" and "Blocked" share the running state and differ only in colours.
const std::array<StateText, 6>& StateTexts() {
  static const std::array<StateText, 6> texts = {{
      {HV_GBK("已停止"), "End", {kLineEnded, 0, 13}},
      {HV_GBK("加载..."), "Loading...", {kLineLoading, 0, 10}},
      {HV_GBK("初始化失败"), "InitErr", {kLineFailed, 14, 4}},
      {HV_GBK("未配置"), "Unset", {kLineUnset, 0, 11}},
      {HV_GBK("运行"), "Running", {kLineRunning, 0, 15}},
      {HV_GBK("堵塞"), "Blocked", {kLineRunning, 14, 4}},
  }};
  return texts;
}

}  // namespace

// Only an exact whole-text match finds a rule, so "Running 2" gets none.
const StateRule* FindStateRule(std::string_view text) {
  for (const StateText& t : StateTexts())
    if (text == t.chinese || text == t.english) return &t.rule;
  return nullptr;
}

std::string EnglishStatusText(std::string_view text, bool talk_time) {
  // "未配置" has no English form here: the grid writes "Unset" itself.
  static const std::string* const kTranslated[] = {&HV_GBK("运行"), &HV_GBK("已停止"), &HV_GBK("加载..."),
                                                   &HV_GBK("初始化失败"), &HV_GBK("堵塞")};
  static const char* const kEnglish[] = {"Running", "End", "Loading...", "InitErr", "Blocked"};
  for (size_t i = 0; i < std::size(kTranslated); ++i)
    if (text == *kTranslated[i]) return kEnglish[i];
  const std::string& conn = HV_GBK("连通");
  // A shorter text compares a shorter prefix and fails; with talk_time, "连通" followed by " 00:12"
  // becomes "Conn 00:12", otherwise "Conn".
  if (text.substr(0, conn.size()) == conn) {
    std::string out = "Conn";
    if (talk_time) out.append(text.substr(conn.size()));
    return out;
  }
  return std::string(text);
}

const std::string& StatusHeading(int column, bool english) {
  static const std::string kEnglish[] = {"Line", "Script File", "Status", "Keys", "Run Info"};
  static const std::string* const kChinese[] = {&HV_GBK("线路"), &HV_GBK("脚本文件"), &HV_GBK("状态"),
                                                &HV_GBK("当前按键"), &HV_GBK("运行信息")};
  static const std::string kNone;
  // Other columns get the static empty string, so the returned reference stays valid.
  if (column < 0 || column > kColRunInfo) return kNone;
  return english ? kEnglish[column] : *kChinese[column];
}

}  // namespace hv
