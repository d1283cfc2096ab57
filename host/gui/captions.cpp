/*
 * Maps each Caption to its Chinese or English text through a table indexed by the enum's value,
 * decoded from UTF-8 on each call.
 */
#include "host/gui/captions.h"

#include <array>

namespace hv {

namespace {

struct Pair {
  const char* zh;
  const char* en;
};

// Rows must stay in the enum's order, and the table's size follows kWindowTitle, the last
// enumerator, so a caption added to the enum needs a row at the same position here.
constexpr std::array<Pair, size_t(Caption::kWindowTitle) + 1> kCaptions = {{
    {"文件(&F)", "&File"},
    {"打开配置文件", "&Configure"},
    {"查看运行日志", "View&Log"},
    {"退出(&X)", "E&xit"},
    {"操作(&O)", "&Operation"},
    {"复位(&R)", "&Reset"},
    {"重新加载(&L)", "Re&load"},
    {"隐藏状态区", "HideStatus&Area"},
    {"调试(&D)", "&Debug"},
    {"开启...", "Open Page..."},
    {"关闭当前页", "Close Page"},
    {"关闭全部页", "Close All"},
    {"单步", "Step"},
    {"运行", "Run"},
    {"刷新变量列表", "Flush"},
    {"显示调用堆栈", "Call Stack..."},
    {"帮助(&H)", "&Help"},
    {"打开(&O)", "&Open"},
    {"单步(F8)", "Step(F8)"},
    {"运行(F9)", "Run(F9)"},
    {"刷新(F5)", "Flush(F5)"},
    {"关闭当前页(F2)", "ClosePage(F2)"},
    {"动态刷新&A", "&Auto Flush"},
    {"隐藏状态区(&A)", "HideStatus&Area"},
    {"显示状态区(&A)", "DispStatus&Area"},
    {"设置(取消)断点", "设置(取消)断点"},
    {"Open Debug ...", "Open Debug ..."},
    {"Hangup", "Hangup"},
    {"About...", "About..."},
    {"确定", "确定"},
    {"海沃恩语音系统 运行平台", "Halvorn CTI Server"},
}};

}  // namespace

QString CaptionText(Caption c, bool english) {
  // There is no range check: c must be one of the enum's values.
  const Pair& p = kCaptions[size_t(c)];
  return QString::fromUtf8(english ? p.en : p.zh);
}

}  // namespace hv
