// The host's figures for the metrics endpoint, computed at every scrape: the
// lines by state and type, the monitor clients, the lines waiting for a
// reload, the version and the start time. The counters kept as things happen
// (calls, talk time, restarts, compile errors, run-log lines dropped) are in
// the registry already (lines/line_metrics.h, base/runlog.h).
#pragma once

#include <cstdint>

#include "base/metrics.h"

namespace hv {

class TagMonitor;
class TagRemoteCtrl;
class TagTelDrive;
struct LineInfo;

// The states a line is counted in, in the order they are written.
inline constexpr const char* kLineStateNames[] = {"failed",    "unset",   "loading", "idle",
                                                  "connected", "blocked", "ended"};

// The state of a line, as an index into kLineStateNames: the state of its
// display record (failed, unset, loading, ended), a running line split by its
// call into blocked, connected and idle; a line whose script did not compile
// is failed (its record says only "加载不成功", which changes no state).
int LineStateIndex(const LineInfo& record, bool compileFailed, int callState, int blocked);

// Writes the figures of the objects that exist (null: left out).
void CollectHostMetrics(MetricWriter& out, const TagTelDrive* drive, const TagMonitor* monitor,
                        const TagRemoteCtrl* remote, int64_t startSeconds);

}  // namespace hv
