// The lines' figures in the metrics registry (base/metrics.h): calls
// answered, placed and failed and their talk time by line type, script
// restarts and compile failures of the line manager, and the counters and
// gauges that SIP lines fill (RTP packets and jitter; the SIP card writes its
// account's registration state itself, at every scrape).
//
// The functions other than CallMetricsOf look their series up in the
// registry (a short lock): call them per event, not per audio frame; a hot
// path keeps the reference it returns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/metrics.h"

namespace hv {

// The label value of a line type: its four-character name without the blank
// ("VIR", "A_EX", "SIP", ...).
std::string LineTypeLabel(int type);

struct CallMetrics {
  MetricCounter& answered;     // calls connected without the script placing them
  MetricCounter& placed;       // outbound calls started (OutCall, Dial)
  MetricCounter& failed;       // outbound calls that did not connect
  MetricCounter& talkSeconds;  // talk time of calls that have ended
};
const CallMetrics& CallMetricsOf(uint8_t lineType);

// The line manager's figures.
MetricCounter& ScriptRestartsMetric();   // scripts compiled and started again by a reload
MetricCounter& CompileFailuresMetric();  // line scripts that did not compile

// SIP lines: packets sent ("out") and received ("in"), packets lost (gaps
// in the sequence at playout), the interarrival jitter of a line's current
// (or last) call.
MetricCounter& RtpPacketsMetric(std::string_view direction);
MetricCounter& RtpPacketsLostMetric();
MetricGauge& RtpJitterMetric(int lineNo);  // seconds

}  // namespace hv
