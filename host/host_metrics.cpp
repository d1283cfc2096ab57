/*
 * Builds the figures written at each metrics scrape: a version gauge, an optional start time, line
 * counts by type and state, the count of lines waiting for a reload, and the count of remote
 * monitor clients. CollectHostMetrics walks the drive's lines and classifies each one with
 * LineStateIndex. The inputs are the monitor's display record, the script's compile error count,
 * and the call's state and blocked flag. It tallies the results in a map keyed by line type label,
 * then writes one gauge for every type and state pair. A section whose objects are null is left
 * out.
 */
#include "host/host_metrics.h"

#include <array>
#include <iterator>
#include <map>
#include <string>

#include "base/status.h"
#include "host/monitor_server.h"
#include "host/version.h"
#include "lines/hvcall.h"
#include "lines/line_metrics.h"
#include "lines/teldrive.h"
#include "script/telbasic.h"

namespace hv {

namespace {

// Taken from the name table so the count arrays and the write loop have as many slots as
// kLineStateNames; the enum in LineStateIndex must follow the same order.
constexpr int kStateCount = int(std::size(kLineStateNames));

}  // namespace

int LineStateIndex(const LineInfo& record, bool compileFailed, int callState, int blocked) {
  // Values index kLineStateNames in order: failed is 0, blocked is 5, ended is 6; reordering
  // either list mislabels the series.
  enum : int { kFailed, kUnset, kLoading, kIdle, kConnected, kBlocked, kEnded };
  // A compile failure outranks the record, so a running line whose script has errors counts as
  // failed.
  if (compileFailed) return kFailed;
  switch (record.state) {
    case kLineFailed: return kFailed;
    case kLineUnset: return kUnset;
    case kLineEnded: return kEnded;
    case kLineRunning:
      // Example: running record, blocked 1, call connected gives kBlocked (5); blocked wins over
      // connected, and only exactly 1 counts.
      if (blocked == 1) return kBlocked;
      return callState == kCallConnected ? kConnected : kIdle;
    // Every other record state counts as loading.
    default: return kLoading;
  }
}

void CollectHostMetrics(MetricWriter& out, const TagTelDrive* drive, const TagMonitor* monitor,
                        const TagRemoteCtrl* remote, int64_t startSeconds) {
  out.Gauge("hvtel_info", "The running program's version.", {{"version", VersionNumber()}}, 1);
  // A start time of 0 or less is treated as unknown and the gauge is omitted.
  if (startSeconds > 0) {
    out.Gauge("hvtel_start_time_seconds", "When the server started, in seconds since 1970.", {}, double(startSeconds));
  }
  if (drive && monitor) {
    // Lines counted by type, every state written (0 included) for every
    // type present, so that series do not come and go with the calls.
    std::map<std::string, std::array<int, kStateCount>> counts;
    for (int n = 0; n < drive->LinesCount(); ++n) {
      const TagTelLine* line = drive->Line(n);
      const TagHvCall* call = line ? line->Call() : nullptr;
      // Lines without a line object or a call are counted under no type.
      if (!call) continue;
      const std::shared_ptr<TagTelBasic> script = line->Script();
      const bool compileFailed = script && script->errorCount > 0;
      const int state = LineStateIndex(monitor->GetLineInfo(n), compileFailed, call->state.load(),
                                       call->isBlocked.load(std::memory_order_relaxed));
      // A type's array is created only when a line of that type is first seen, and it starts with
      // all counts at zero.
      auto [it, fresh] = counts.try_emplace(LineTypeLabel(call->LineType()));
      if (fresh) it->second.fill(0);
      ++it->second[size_t(state)];
    }
    // The map orders types by label, so the series come out in a stable order.
    for (const auto& [type, byState] : counts) {
      for (int s = 0; s < kStateCount; ++s) {
        out.Gauge("hvtel_lines", "Lines by type and state.", {{"type", type}, {"state", kLineStateNames[s]}},
                  byState[size_t(s)]);
      }
    }
    out.Gauge("hvtel_lines_waiting_reload", "Lines whose script waits for its call to end to be reloaded.", {},
              drive->CountWaitingReload());
  }
  if (remote) {
    out.Gauge("hvtel_monitor_clients", "Remote monitor clients connected.", {}, remote->ConnectionCount());
  }
}

}  // namespace hv
