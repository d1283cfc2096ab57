#include "host/check_lines.h"

#include "base/status.h"
#include "base/strfmt.h"
#include "base/text.h"
#include "lines/teldrive.h"
#include "script/run_hooks.h"

namespace hv {

namespace {
constexpr int kBlockCheckEvery = 30;  // only lines 0, 30, 60, ... are examined for blocking
}

int CheckLines(TagMonitor& monitor, const TagTelDrive& drive, bool talkTime) {
  static const std::string kRunning = HV_GBK("运行");
  static const std::string kBlocked = HV_GBK("堵塞");
  static const std::string kConnected = HV_GBK("连通");
  static const std::string kConnectedTime = HV_GBK("连通 %d:%02d");
  // Taking the minimum keeps either side from being asked about a line it does not have.
  const int lines = std::min(monitor.Lines(), drive.LinesCount());
  int alarm = 0;
  for (int n = 0; n < lines; ++n) {
    if (HostBusy()) break;
    const int blocked = drive.IsBlock(n);
    LineInfo info = monitor.GetLineInfo(n);
    if (info.state == kLineRunning && n % kBlockCheckEvery == 0 && blocked != info.blocked) {
      monitor.SetLineStatus(n, blocked != 0 ? kBlocked : kRunning);
      monitor.SetBlocked(n, blocked);
      monitor.RepaintLineColumns(n);
      // Re-read after the update so that the alarm test below sees the new blocked value.
      info = monitor.GetLineInfo(n);
    }
    if (info.state == kLineFailed || info.state == kLineEnded || (info.state == kLineRunning && info.blocked != 0)) {
      ++alarm;
    }
    // A blocked line skips the connection check, so its status text stays as set above.
    if (blocked != 0) continue;
    int seconds = 0;
    const bool connected = drive.GetTalkInfo(n, &seconds, nullptr);
    std::string text = kConnected;
    // For example, 125 seconds gives minutes 2 and seconds 5, shown as 2:05 through the %02d.
    if (connected && talkTime) text = StrFormat(kConnectedTime.c_str(), seconds / 60, seconds % 60);
    if (connected != info.connected) {
      monitor.SetLineStatus(n, connected ? text : kRunning);
      monitor.SetConnected(n, connected);
      monitor.RepaintLineColumns(n);
    } else if (connected && talkTime) {
      monitor.SetLineStatus(n, text);
    }
  }
  return alarm;
}

}  // namespace hv
