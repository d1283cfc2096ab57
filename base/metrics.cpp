/*
 * Keeps named counters and gauges and renders them in the Prometheus text format. Each family has
 * a name, help text, kind and fixed label names, with one series per distinct set of label values.
 * Counter and Gauge find or create the series under mu_ and return a reference that stays put,
 * because each series lives in its own unique_ptr; a bad name or a mismatched request gets the
 * shared discarded series instead. Render copies the values under mu_ and then lets each collector
 * add samples through a CollectWriter under collectorsMu_. It finally writes HELP, TYPE and one
 * line per sample, ordered by name and then by label text.
 */
#include "base/metrics.h"

#include <charconv>
#include <cmath>

#include "base/runlog.h"

namespace hv {

struct MetricRegistry::Series {
  std::string labelText;  // {a="x",b="y"} or empty
  MetricCounter counter;
  MetricGauge gauge;
};

struct MetricRegistry::Family {
  std::string help;
  MetricKind kind;
  std::vector<std::string> labelNames;
  std::map<std::string, std::unique_ptr<Series>, std::less<>> series;  // by label text
};

namespace {

// Metric names follow the Prometheus pattern [a-zA-Z_:][a-zA-Z0-9_:]*. IsLabelName additionally
// excludes ':'.
bool NameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':'; }
bool NameChar(char c) { return NameStart(c) || (c >= '0' && c <= '9'); }

bool IsLabelName(std::string_view name) { return IsMetricName(name) && name.find(':') == std::string_view::npos; }

// Help text escapes only backslash and newline; label values (quote true) escape double quotes as
// well.
void AppendEscaped(std::string& out, std::string_view text, bool quote) {
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quote) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

// {a="x",b="y"}, or empty without labels; false when a label name is bad.
bool LabelText(MetricLabels labels, std::string* out) {
  out->clear();
  // With no labels the series key is the empty string.
  if (labels.size() == 0) return true;
  *out += '{';
  bool first = true;
  for (const auto& [name, value] : labels) {
    if (!IsLabelName(name)) return false;
    if (!first) *out += ',';
    first = false;
    out->append(name);
    *out += "=\"";
    AppendEscaped(*out, value, true);
    *out += '"';
  }
  *out += '}';
  return true;
}

void AppendValue(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
  } else if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
  } else {
    char buf[32];
    // to_chars writes the shortest text that reads back to the same double: 3.0 becomes "3" and
    // 0.5 becomes "0.5".
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
  }
}

const char* KindName(MetricKind kind) { return kind == MetricKind::kCounter ? "counter" : "gauge"; }

// The families of one render: registered ones and those of collectors.
struct RenderFamily {
  std::string help;
  MetricKind kind;
  std::map<std::string, double> samples;  // by label text
};
using RenderMap = std::map<std::string, RenderFamily, std::less<>>;

class CollectWriter final : public MetricWriter {
 public:
  explicit CollectWriter(RenderMap& map) : map_(map) {}
  void Sample(std::string_view name, std::string_view help, MetricKind kind, MetricLabels labels,
              double value) override {
    std::string labelText;
    // A sample with a bad name or bad label name is dropped without a log line.
    if (!IsMetricName(name) || !LabelText(labels, &labelText)) return;
    auto it = map_.find(name);
    if (it == map_.end()) it = map_.emplace(std::string(name), RenderFamily{std::string(help), kind, {}}).first;
    // The first kind seen for a name wins, including that of a registered family. With the same
    // kind and label text, a collector's value replaces the registered one.
    if (it->second.kind != kind) return;
    it->second.samples[labelText] = value;
  }

 private:
  RenderMap& map_;
};

}  // namespace

bool IsMetricName(std::string_view name) {
  if (name.empty() || !NameStart(name[0])) return false;
  for (char c : name) {
    if (!NameChar(c)) return false;
  }
  return true;
}

// discarded_ absorbs the writes of rejected requests, so callers always get a usable reference. It
// is not in families_, so Render never shows it.
MetricRegistry::MetricRegistry() : discarded_(std::make_unique<Series>()) {}
MetricRegistry::~MetricRegistry() = default;

MetricRegistry::Series* MetricRegistry::FindSeries(std::string_view name, std::string_view help, MetricKind kind,
                                                   MetricLabels labels) {
  std::string labelText;
  // The label text is built before the lock is taken, keeping the string work outside it.
  const bool goodLabels = LabelText(labels, &labelText);
  std::lock_guard lock(mu_);
  if (!IsMetricName(name) || !goodLabels) {
    WriteRunLogAlwaysF("Metrics: '%.*s' is no metric name or has a bad label name; not written", int(name.size()),
                       name.data());
    return discarded_.get();
  }
  auto it = families_.find(name);
  if (it == families_.end()) {
    auto family = std::make_unique<Family>();
    family->help.assign(help);
    family->kind = kind;
    for (const auto& label : labels) family->labelNames.emplace_back(label.first);
    it = families_.emplace(std::string(name), std::move(family)).first;
  }
  Family& family = *it->second;
  // Label names must match in count and in order. A family made with {"line"} rejects both
  // {"line","kind"} and {"kind"}.
  bool same = family.kind == kind && family.labelNames.size() == labels.size();
  size_t i = 0;
  for (const auto& label : labels) {
    if (!same) break;
    same = family.labelNames[i++] == label.first;
  }
  if (!same) {
    WriteRunLogAlwaysF("Metrics: '%.*s' asked with another kind or other labels; not written", int(name.size()),
                       name.data());
    return discarded_.get();
  }
  // The same label text always returns the same series, so repeated Counter calls add to one
  // value.
  auto s = family.series.find(labelText);
  if (s == family.series.end()) {
    auto series = std::make_unique<Series>();
    series->labelText = labelText;
    s = family.series.emplace(labelText, std::move(series)).first;
  }
  return s->second.get();
}

MetricCounter& MetricRegistry::Counter(std::string_view name, std::string_view help, MetricLabels labels) {
  return FindSeries(name, help, MetricKind::kCounter, labels)->counter;
}

MetricGauge& MetricRegistry::Gauge(std::string_view name, std::string_view help, MetricLabels labels) {
  return FindSeries(name, help, MetricKind::kGauge, labels)->gauge;
}

int MetricRegistry::AddCollector(MetricCollector collector) {
  std::lock_guard lock(collectorsMu_);
  // Ids only count up, so a removed id is never handed out again while the counter lasts.
  const int id = nextCollector_++;
  collectors_.emplace(id, std::move(collector));
  return id;
}

void MetricRegistry::RemoveCollector(int id) {
  std::lock_guard lock(collectorsMu_);
  collectors_.erase(id);
}

std::string MetricRegistry::Render() const {
  RenderMap map;
  {
    std::lock_guard lock(mu_);
    for (const auto& [name, family] : families_) {
      RenderFamily& f = map.emplace(name, RenderFamily{family->help, family->kind, {}}).first->second;
      for (const auto& [labels, series] : family->series) {
        // Only the member matching the family's kind is read; the other member of the series stays
        // unused.
        f.samples[labels] = family->kind == MetricKind::kCounter ? series->counter.Value() : series->gauge.Value();
      }
    }
  }
  {
    std::lock_guard lock(collectorsMu_);
    CollectWriter writer(map);
    for (const auto& [id, collector] : collectors_) collector(writer);
  }
  std::string out;
  out.reserve(4096);
  for (const auto& [name, family] : map) {
    out += "# HELP ";
    out += name;
    out += ' ';
    AppendEscaped(out, family.help, false);
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += KindName(family.kind);
    out += '\n';
    for (const auto& [labels, value] : family.samples) {
      out += name;
      out += labels;
      out += ' ';
      AppendValue(out, value);
      out += '\n';
    }
  }
  return out;
}

MetricRegistry& TheMetrics() {
  // Never destroyed: line threads and static objects may still count while
  // the process ends.
  static MetricRegistry* registry = new MetricRegistry;
  return *registry;
}

}  // namespace hv
