/*
 * Builds the lines' series in the process metrics registry. Each line type gets four call
 * counters, labelled with its type name and built once on first use. The script, compile and RTP
 * series are fetched from TheMetrics() on every call, by name, help text and labels taken from the
 * arguments.
 */
#include "lines/line_metrics.h"

#include <array>
#include <mutex>
#include <optional>

#include "lines/line_types.h"

namespace hv {

std::string LineTypeLabel(int type) {
  std::string name = LineTypeName(type);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

namespace {

// A type outside the name table is labelled "OTH".
CallMetrics MakeCallMetrics(int lineType) {
  const std::string type = LineTypeLabel(lineType);
  MetricRegistry& m = TheMetrics();
  return CallMetrics{
      m.Counter("hvtel_calls_answered_total", "Calls that connected without the script placing them (inbound).",
                {{"type", type}}),
      m.Counter("hvtel_calls_placed_total", "Outbound calls started by OutCall or Dial.", {{"type", type}}),
      m.Counter("hvtel_calls_failed_total", "Outbound calls that did not connect.", {{"type", type}}),
      m.Counter("hvtel_talk_seconds_total", "Talk time of the calls that have ended, in seconds.", {{"type", type}}),
  };
}

}  // namespace

const CallMetrics& CallMetricsOf(uint8_t lineType) {
  // Looked up once per type: a state change then costs an atomic load.
  static std::array<std::once_flag, 256> once;
  static std::array<std::optional<CallMetrics>, 256> metrics;
  // call_once fills each type's slot exactly once, even when several threads ask at the same time;
  // later calls only read the filled optional.
  std::call_once(once[lineType], [lineType] { metrics[lineType].emplace(MakeCallMetrics(lineType)); });
  // The slot is never reset, so the returned reference stays valid for the life of the process.
  return *metrics[lineType];
}

MetricCounter& ScriptRestartsMetric() {
  return TheMetrics().Counter("hvtel_script_restarts_total",
                              "Line scripts compiled and started again by a reload command.");
}

MetricCounter& CompileFailuresMetric() {
  return TheMetrics().Counter("hvtel_compile_errors_total", "Line script compilations that failed.");
}

// direction is used as the label value exactly as given.
MetricCounter& RtpPacketsMetric(std::string_view direction) {
  return TheMetrics().Counter("hvtel_rtp_packets_total", "RTP packets of SIP lines, by direction (in, out).",
                              {{"direction", direction}});
}

MetricCounter& RtpPacketsLostMetric() {
  return TheMetrics().Counter("hvtel_rtp_packets_lost_total", "RTP packets that never arrived on SIP lines.");
}

// Jitter is one gauge per line, labelled with the line number in decimal.
MetricGauge& RtpJitterMetric(int lineNo) {
  return TheMetrics().Gauge(
      "hvtel_rtp_jitter_seconds",
      "Interarrival jitter of the voice received in the current (or last) call of a SIP line, in seconds.",
      {{"line", std::to_string(lineNo)}});
}

}  // namespace hv
