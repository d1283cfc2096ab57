#include "host/runlog.h"

// Placeholder until the run log lands: lines are dropped.
namespace hv {
void WriteRunLog(std::string_view) {}
void WriteRunLogAlways(std::string_view) {}
void WriteRawLog(std::string_view) {}
}  // namespace hv
