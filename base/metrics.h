// Metrics: counters and gauges that any part of the system fills and that
// the host's metrics endpoint writes out in the text exposition format of
// Prometheus (version 0.0.4).
//
// A family is a metric name with its help text, its kind and its label
// names. Each set of label values of a family is one series: it is created
// on first use and lives as long as the registry, so a caller may keep the
// reference it got and add to it from any thread without a lock. Figures
// that are only worth computing when someone asks (the lines by state) come
// from collectors, which the registry calls at every render.
//
//   MetricCounter& answered = TheMetrics().Counter(
//       "hvtel_calls_answered_total", "Inbound calls answered.", {{"type", "VIR"}});
//   answered.Inc();
#pragma once

#include <atomic>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hv {

enum class MetricKind { kCounter, kGauge };

// One label: name and value. Names are [a-zA-Z_][a-zA-Z0-9_]*; values any
// text (written escaped).
using MetricLabel = std::pair<std::string_view, std::string_view>;
using MetricLabels = std::initializer_list<MetricLabel>;

// A value that only grows (a count, seconds of talk).
class MetricCounter {
 public:
  void Inc() { Add(1); }
  // Negative amounts are ignored: a counter never goes down.
  void Add(double amount) {
    if (amount > 0) value_.fetch_add(amount, std::memory_order_relaxed);
  }
  double Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> value_{0};
};

// A value that goes up and down (clients connected, jitter).
class MetricGauge {
 public:
  void Set(double value) { value_.store(value, std::memory_order_relaxed); }
  void Add(double amount) { value_.fetch_add(amount, std::memory_order_relaxed); }
  double Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> value_{0};
};

// What a collector hands over during a render: samples of families that
// exist only while it runs. A family named here and registered as well is
// written once, with the registered help text.
class MetricWriter {
 public:
  virtual ~MetricWriter() = default;
  virtual void Sample(std::string_view name, std::string_view help, MetricKind kind, MetricLabels labels,
                      double value) = 0;
  void Gauge(std::string_view name, std::string_view help, MetricLabels labels, double value) {
    Sample(name, help, MetricKind::kGauge, labels, value);
  }
  void Counter(std::string_view name, std::string_view help, MetricLabels labels, double value) {
    Sample(name, help, MetricKind::kCounter, labels, value);
  }
};

using MetricCollector = std::function<void(MetricWriter&)>;

class MetricRegistry {
 public:
  MetricRegistry();
  ~MetricRegistry();
  MetricRegistry(const MetricRegistry&) = delete;
  MetricRegistry& operator=(const MetricRegistry&) = delete;

  // The series of a family with these label values, created on first use.
  // The first call fixes the family's help, kind and label names. A call
  // that names the family with another kind or other label names, or a name
  // that is no metric name, gets a series that is never written (and one
  // run-log line): a fault of the caller must not break the endpoint.
  MetricCounter& Counter(std::string_view name, std::string_view help, MetricLabels labels = {});
  MetricGauge& Gauge(std::string_view name, std::string_view help, MetricLabels labels = {});

  // Collectors are called, one at a time, at every render. RemoveCollector
  // returns once the collector is not running and will not run again.
  int AddCollector(MetricCollector collector);
  void RemoveCollector(int id);

  // The text exposition format: every family once, sorted by name, with its
  // HELP and TYPE lines, its series sorted by their labels.
  std::string Render() const;

 private:
  struct Family;
  struct Series;
  Series* FindSeries(std::string_view name, std::string_view help, MetricKind kind, MetricLabels labels);

  mutable std::mutex mu_;  // guards families_
  std::map<std::string, std::unique_ptr<Family>, std::less<>> families_;
  std::unique_ptr<Series> discarded_;  // where faulty registrations go

  mutable std::mutex collectorsMu_;  // held while collectors run
  std::map<int, MetricCollector> collectors_;
  int nextCollector_ = 1;
};

// The process-wide registry (created on first use, never destroyed).
MetricRegistry& TheMetrics();

// Whether a text is a valid metric or label name.
bool IsMetricName(std::string_view name);

}  // namespace hv
