#include "host/system_builtins.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/clock.h"
#include "base/paths.h"
#include "base/runlog.h"
#include "base/text.h"
#include "host/exec_process.h"
#include "host/version.h"
#include "lines/hvcall.h"
#include "lines/tel_oper.h"
#include "lines/teldrive.h"
#include "script/builtin_oper.h"
#include "script/map.h"
#include "script/script_line.h"
#include "script/var.h"
#include "services/db_builtins.h"

namespace hv {

namespace {

// The longest one wait of Sleep lasts before it looks at the line's flags
// again by itself (stops and hang-ups wake it at once; this only bounds what
// a flag that notifies nobody could hold it).
constexpr int64_t kSleepSliceMs = 1000;

// Sleep(seconds): waits seconds (fractions allowed; 0 or less: until the
// caller hangs up), ending at once when the caller hangs up or the line is
// stopped. Always 0.
HV_BUILTIN(Sleep) {
  const double ms = std::trunc(Arg(0).ToFloat() * 1000);
  TagTelBasic& instance = LineInstance(Body());
  ScriptLine* const line = instance.RunningLine();
  TagHvCall* const call = line ? line->Call() : nullptr;
  const int64_t end = ms >= 1 && ms < 1e15 ? TickMs() + int64_t(ms) : kNoDeadline;
  for (;;) {
    const WakeEvent::Ticket ticket = line ? line->wake.Take() : 0;
    if (LineStopped(line, instance)) break;
    if (call) {
      const int before = call->prevState;
      call->CheckLine();
      if (call->state.load(std::memory_order_relaxed) == kCallDisconnected && before == kCallConnected) break;
    }
    const int64_t now = TickMs();
    if (now >= end) break;
    const int64_t until = std::min(end, now + kSleepSliceMs);
    if (call) {
      call->WaitForEvent(ticket, until);
    } else if (line) {
      line->wake.WaitUntil(ticket, until);
    } else {
      SleepMs(until - now);
    }
  }
  return 0;
}

// Exec(command line, wait seconds, kill flag in / exit code out): 0 ended
// (the flag takes its exit code), 1 still running and killed, 2 left running
// (or not waited for), -1 not started.
HV_BUILTIN(Exec) {
  const TagVar& command = Arg(0);
  const std::string text = command.kind == kVarString ? std::string(command.str.c_str()) : command.ToText(false);
  int err = 0;
  const pid_t pid = SpawnProgram(SplitCommandLine(text), &err);
  if (pid < 0) {
    WriteRunLogF("Exec: '%s' not started: %s", text.c_str(), std::strerror(err));
    return -1;
  }
  const int32_t seconds = Arg(1).ToInt();
  if (seconds <= 0) {
    LeaveChild(pid);
    return 2;
  }
  TagTelBasic& instance = LineInstance(Body());
  const ScriptLine* line = instance.RunningLine();
  int code = 0;
  if (WaitChild(pid, int64_t(seconds) * 1000, &code, [&] { return LineStopped(line, instance); })) {
    Arg(2).SetInt(code);
    return 0;
  }
  if (Arg(2).ToInt() != 0) {
    KillChild(pid);
    return 1;
  }
  LeaveChild(pid);
  return 2;
}

// ---------------------------------------------------------------- system information

// What the items are read from.
struct InfoSource {
  TagTelBasic& instance;
  TagHvCall* call;
  TagTelDrive* drive;
  int lineNo;
  bool forMap;  // GetSysInfo (else GetSysInfoVal)
};

// One item: stores its value; false leaves the value as it was.
struct InfoItem {
  const char* key;
  bool (*store)(const InfoSource& s, TagVar& out);
};

bool StoreCallInt(const InfoSource& s, TagVar& out, int (*get)(TagHvCall&)) {
  out.SetInt(s.call ? get(*s.call) : 0);
  return true;
}

// Talk seconds and the connect time of the line (0 when not connected).
void TalkInfo(const InfoSource& s, int* talk, int64_t* connected) {
  *talk = 0;
  *connected = 0;
  if (s.drive) {
    s.drive->GetTalkInfo(s.lineNo, talk, connected);
  } else if (s.call && s.call->state.load(std::memory_order_relaxed) == kCallConnected) {
    *connected = s.call->connectTime.load(std::memory_order_relaxed);
    *talk = int(TagHvCall::NowSeconds() - *connected);
  }
}

LineClassCounts Connected(const InfoSource& s) { return s.drive ? s.drive->CountConnected() : LineClassCounts{}; }

const InfoItem kInfoItems[] = {
    {"Version",
     [](const InfoSource&, TagVar& out) {
       out.SetString(VersionText());
       return true;
     }},
    {"AcmBci1",
     [](const InfoSource& s, TagVar& out) { return StoreCallInt(s, out, [](TagHvCall& c) { return c.acmBci1; }); }},
    {"AcmBci2",
     [](const InfoSource& s, TagVar& out) { return StoreCallInt(s, out, [](TagHvCall& c) { return c.acmBci2; }); }},
    {"CauseId",
     [](const InfoSource& s, TagVar& out) { return StoreCallInt(s, out, [](TagHvCall& c) { return c.causeId; }); }},
    {"IsLastExitConf", [](const InfoSource& s,
                          TagVar& out) { return StoreCallInt(s, out, [](TagHvCall& c) { return c.lastExitConf; }); }},
    {"IsMediaOk", [](const InfoSource& s,
                     TagVar& out) { return StoreCallInt(s, out, [](TagHvCall& c) { return c.IsMediaOk() ? 1 : 0; }); }},
    {"ChState", [](const InfoSource& s,
                   TagVar& out) { return StoreCallInt(s, out, [](TagHvCall& c) { return c.GetChState(); }); }},
    {"CallType", [](const InfoSource& s,
                    TagVar& out) { return StoreCallInt(s, out, [](TagHvCall& c) { return c.GetCallType(); }); }},
    {"DbErrInfo",
     [](const InfoSource& s, TagVar& out) {
       out.SetString(DbErrInfo(s.instance));
       return true;
     }},
    {"ExLineConnectedNum",
     [](const InfoSource& s, TagVar& out) {
       out.SetInt(Connected(s).ext);
       return true;
     }},
    {"InLineConnectedNum",
     [](const InfoSource& s, TagVar& out) {
       out.SetInt(Connected(s).in);
       return true;
     }},
    {"VoipConnectedNum",
     [](const InfoSource& s, TagVar& out) {
       out.SetInt(Connected(s).ip);
       return true;
     }},
    {"IsBlock",
     [](const InfoSource& s, TagVar& out) {
       if (s.forMap) {
         if (s.drive) {
           out.SetInt(s.drive->IsBlock(s.lineNo));
         } else {
           out.SetInt(s.call ? s.call->isBlocked.load(std::memory_order_relaxed) : -1);
         }
         return true;
       }
       if (!s.call) return false;  // a line without a call keeps the value
       out.SetInt(s.call->isBlocked.load(std::memory_order_relaxed));
       return true;
     }},
    {"TalkTime",
     [](const InfoSource& s, TagVar& out) {
       int talk = 0;
       int64_t at = 0;
       TalkInfo(s, &talk, &at);
       out.SetInt(talk);
       return true;
     }},
    {"ConnectedTime1",
     [](const InfoSource& s, TagVar& out) {
       int talk = 0;
       int64_t at = 0;
       TalkInfo(s, &talk, &at);
       out.SetInt(int32_t(at));
       return true;
     }},
};

InfoSource SourceOf(TagTelBasic& body, bool forMap) {
  TagTelBasic& instance = LineInstance(body);
  return InfoSource{instance, instance.LineCall(), TheTelDrive(), instance.lineNo, forMap};
}

// GetSysInfo(map): every item under its name; the map's entry count.
HV_BUILTIN(GetSysInfo) {
  TagVar& map = Arg(0);
  if (map.isConst) return 0;
  const InfoSource s = SourceOf(Body(), true);
  TagVar key;
  for (const InfoItem& item : kInfoItems) {
    key.SetString(item.key);
    item.store(s, map.Element(key));
  }
  return EntryCount(map.mapHandle);
}

// GetSysInfoVal(key, out value): 0, or -1 for a key not in the table.
HV_BUILTIN(GetSysInfoVal) {
  const TagVar& key = Arg(0);
  if (key.kind != kVarString) return -1;
  const std::string_view name = key.str.c_str();
  for (const InfoItem& item : kInfoItems) {
    const std::string_view k = item.key;
    if (k.size() != name.size() ||
        !std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) { return AsciiLower(a) == AsciiLower(b); })) {
      continue;
    }
    item.store(SourceOf(Body(), false), Arg(1));
    return 0;
  }
  return -1;
}

// GetDiskSpace(path, out total MB, out free MB): the volume of the directory
// (the working directory's without a path); non-zero on success.
HV_BUILTIN(GetDiskSpace) {
  const TagVar& path = Arg(0);
  const bool named = path.kind == kVarString && !path.str.empty() && path.str[0] != 0;
  const std::string dir = named ? HostPath(path.str.c_str()) : std::string(".");
  struct statvfs vfs;
  if (::statvfs(dir.c_str(), &vfs) != 0) {
    WriteRunLogF("GetDiskSpace: '%s': %s", dir.c_str(), std::strerror(errno));
    Arg(1).SetInt(0);
    Arg(2).SetInt(0);
    return 0;
  }
  constexpr uint64_t kMb = 1048576;
  const uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  auto mb = [&](uint64_t blocks) { return int32_t(std::min<uint64_t>(blocks * unit / kMb, INT32_MAX)); };
  Arg(1).SetInt(mb(vfs.f_blocks));
  Arg(2).SetInt(mb(vfs.f_bfree));
  return 1;
}

// GetMemInfo(out working set, out peak, out page-file use, out peak), in KB:
// the working set.
HV_BUILTIN(GetMemInfo) {
  MemFigures m;
  ReadMemFigures(m);
  Arg(0).SetInt(int32_t(m.workingSet));
  Arg(1).SetInt(int32_t(m.peakWorkingSet));
  Arg(2).SetInt(int32_t(m.pagefile));
  Arg(3).SetInt(int32_t(m.peakPagefile));
  return int32_t(m.workingSet);
}

}  // namespace

bool ReadMemFigures(MemFigures& out) {
  std::FILE* f = std::fopen("/proc/self/status", "re");
  if (!f) return false;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    long kb = 0;
    if (std::sscanf(line, "VmRSS: %ld", &kb) == 1) out.workingSet = kb;
    if (std::sscanf(line, "VmHWM: %ld", &kb) == 1) out.peakWorkingSet = kb;
    if (std::sscanf(line, "VmSize: %ld", &kb) == 1) out.pagefile = kb;
    if (std::sscanf(line, "VmPeak: %ld", &kb) == 1) out.peakPagefile = kb;
  }
  std::fclose(f);
  return true;
}

void RegisterSystemBuiltins(BuiltinRegistry& r) {
  static const BuiltinEntry kTable[] = {
      {"Sleep(", &MakeBuiltin<TagSleep>},
      {"Exec(", &MakeBuiltin<TagExec>},
      {"GetSysInfo(", &MakeBuiltin<TagGetSysInfo>},
      {"GetSysInfoVal(", &MakeBuiltin<TagGetSysInfoVal>},
      {"GetDiskSpace(", &MakeBuiltin<TagGetDiskSpace>},
      {"GetMemInfo(", &MakeBuiltin<TagGetMemInfo>},
  };
  r.Register(kTable);
}

}  // namespace hv
