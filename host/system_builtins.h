// The system built-ins: Sleep, Exec, GetSysInfo, GetSysInfoVal, GetDiskSpace
// and GetMemInfo. They reach the host rather than the line's call and run on
// the line's thread; Sleep and Exec block only that thread, and end early
// when the line is stopped.
#pragma once

namespace hv {

class BuiltinRegistry;

void RegisterSystemBuiltins(BuiltinRegistry& r);

// GetMemInfo's figures in kilobytes: working set (resident), its peak,
// page-file use (virtual size) and its peak. False when the process's status
// cannot be read.
struct MemFigures {
  long workingSet = 0;
  long peakWorkingSet = 0;
  long pagefile = 0;
  long peakPagefile = 0;
};
bool ReadMemFigures(MemFigures& out);

}  // namespace hv
