// The file, directory and text-file built-ins. Paths are kept as scripts
// wrote them and become host paths ('\' -> '/') where a file is opened;
// relative paths are taken against the process's working directory, which
// SetCurWorkDir changes for every line at once. Failures are results, never
// script errors; an operation that fails to act on a file also writes a
// run-log line saying why (a query that finds nothing does not).
#include "services/file_builtins.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/paths.h"
#include "base/runlog.h"
#include "script/builtin_oper.h"
#include "script/map.h"
#include "script/var.h"
#include "services/file_system.h"
#include "services/text_files.h"

namespace hv {
namespace {

// A text argument: a string's bytes up to its first zero byte; null for
// another kind.
const char* Text(const TagVar& v) { return v.kind == kVarString ? v.str.c_str() : nullptr; }

void LogFailure(const char* what, const char* path, int err) {
  WriteRunLogF("%s: '%s': %s", what, path, std::strerror(err));
}

TTextFileSet& Files(TagTelBasic& body) { return body.Family<TTextFileSet>(LineFamily::kFiles); }

// Makes v a map (a new empty one unless it holds one).
void EnsureMap(TagVar& v) {
  if (v.kind != kVarMap && !v.isConst) v.SetMap(NewMap());
}

// ---------------------------------------------------------------- shared text files

// TextFileAppend(path, value, stamp mode): 0, or -1.
HV_BUILTIN(TextFileAppend) {
  const char* path = Text(Arg(0));
  if (!path) return -1;
  const TagVar& v = Arg(1);
  const std::string text = v.kind == kVarString ? std::string(v.str.c_str()) : v.ToText(false);
  return TheTxtAppend().Append(path, Body().Root().lineNo, text, Arg(2).ToInt());
}

HV_BUILTIN(TextFileClose) {
  const char* path = Text(Arg(0));
  return path ? TheTxtAppend().Close(path) : -1;
}

// ---------------------------------------------------------------- files and directories

// FileMove(source, target): a text target moves (across file systems too,
// replacing the target); 0 deletes the source, 1 makes it an empty file;
// 0 or the host error code; -4 for any other target.
HV_BUILTIN(FileMove) {
  const char* source = Text(Arg(0));
  const TagVar& target = Arg(1);
  if (!source) return -4;
  const std::string from = HostPath(source);
  int err = 0;
  if (const char* to = Text(target)) {
    const std::string dest = HostPath(to);
    if (::rename(from.c_str(), dest.c_str()) != 0) {
      err = errno;
      if (err == EXDEV) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(from, ec) &&
            std::filesystem::copy_file(from, dest, std::filesystem::copy_options::overwrite_existing, ec)) {
          err = ::unlink(from.c_str()) == 0 ? 0 : errno;
        } else if (ec) {
          err = ec.value();
        }
      }
    }
  } else if (target.kind == kVarInt && target.ival == 0) {
    if (::unlink(from.c_str()) != 0) err = errno;
  } else if (target.kind == kVarInt && target.ival == 1) {
    const int fd = ::open(from.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      err = errno;
    } else {
      ::close(fd);
    }
  } else {
    return -4;
  }
  if (err != 0) LogFailure("FileMove", source, err);
  return HostErrorCode(err);
}

// FileCopy(source, target): 0, or -4.
HV_BUILTIN(FileCopy) {
  const char* source = Text(Arg(0));
  const char* target = Text(Arg(1));
  if (!source || !target) return -4;
  std::error_code ec;
  std::filesystem::copy_file(HostPath(source), HostPath(target), std::filesystem::copy_options::overwrite_existing, ec);
  if (!ec) return 0;
  LogFailure("FileCopy", source, ec.value());
  return -4;
}

// FileLenTime(path, out size, out time): -1 not text; -2 no file; 0.
HV_BUILTIN(FileLenTime) {
  const char* path = Text(Arg(0));
  if (!path) return -1;
  for (const FoundFile& f : FindFiles(HostPath(path))) {
    if (f.isDir) continue;
    Arg(1).SetInt(ClampToInt32(f.size));
    Arg(2).SetString(FileTimeText(f.modified));
    return 0;
  }
  return -2;
}

// IsDirExist(path, out flag): a file of that name counts too.
HV_BUILTIN(IsDirExist) {
  TagVar& flag = Arg(1);
  flag.SetInt(0);
  const char* path = Text(Arg(0));
  if (!path) return -1;
  if (FindFiles(HostPath(path)).empty()) return -2;
  flag.SetInt(1);
  return 0;
}

HV_BUILTIN(MakeDir) {
  const char* path = Text(Arg(0));
  if (!path) return -1;
  if (::mkdir(HostPath(path).c_str(), 0777) == 0) return 0;
  LogFailure("MakeDir", path, errno);
  return -1;
}

HV_BUILTIN(RemoveDir) {
  const char* path = Text(Arg(0));
  if (!path) return -1;
  if (::rmdir(HostPath(path).c_str()) == 0) return 0;
  LogFailure("RemoveDir", path, errno);
  return -1;
}

HV_BUILTIN(GetCurWorkDir) {
  char cwd[1024];
  Arg(0).SetString(::getcwd(cwd, sizeof cwd) ? cwd : "");
  return 0;
}

// SetCurWorkDir(path): moves the working directory of every line (the
// host's own files stay where they are). Always 0.
HV_BUILTIN(SetCurWorkDir) {
  const char* path = Text(Arg(0));
  WriteRunLog(std::string("SetCurWorkDir:") + (path ? path : ""));
  if (path && ::chdir(HostPath(path).c_str()) != 0) LogFailure("SetCurWorkDir", path, errno);
  return 0;
}

// GetFileList(pattern, out names, out sizes, out times): the number of
// files (directories are not listed), or -1.
HV_BUILTIN(GetFileList) {
  const char* pattern = Text(Arg(0));
  if (!pattern) return -1;
  TagVar key;
  int32_t n = 0;
  for (const FoundFile& f : FindFiles(HostPath(pattern))) {
    if (f.isDir) continue;
    key.SetInt(n++);
    Arg(1).Element(key).SetString(f.name);
    Arg(2).Element(key).SetInt(ClampToInt32(f.size));
    Arg(3).Element(key).SetString(FileTimeText(f.modified));
  }
  return n;
}

// ---------------------------------------------------------------- script files

// FileOpen(path, mode, out handle): the handle, or -1.
HV_BUILTIN(FileOpen) {
  const char* path = Text(Arg(0));
  const char* mode = Text(Arg(1));
  const int handle = path && mode ? Files(Body()).Open(path, mode) : -1;
  Arg(2).SetInt(handle);
  return handle;
}

HV_BUILTIN(FileClose) {
  Files(Body()).Close(Arg(0).ToInt());
  return 0;
}

HV_BUILTIN(FileCloseAll) {
  Files(Body()).CloseAll();
  return 0;
}

// The script-file operations that read into a reused buffer.
class FileReadOper : public BuiltinOper {
 protected:
  using BuiltinOper::BuiltinOper;
  TTextFileRead* File() const { return Files(Body()).Find(Arg(0).ToInt()); }
  // Every remaining line into the map argument (made a map first):
  // store(map, n) files the n-th line (from 0), which is in buffer_. The
  // number of lines, or -1 for a handle not in use.
  template <class Store>
  int32_t EachLine(Store store) {
    TTextFileRead* f = File();
    if (!f) return -1;
    TagVar& lines = Arg(1);
    EnsureMap(lines);
    int32_t n = 0;
    while (f->ReadLine(buffer_)) store(lines, n++);
    return n;
  }
  std::string buffer_;
  TagVar key_;
};

// FileRead(handle, count, out): the bytes read and their number.
HV_BUILTIN_OF(FileReadOper, FileRead) {
  TTextFileRead* f = File();
  if (!f) {
    Arg(2).SetString("");
    return 0;
  }
  const int64_t n = f->Read(Arg(1).ToInt(), buffer_);
  Arg(2).SetBytes(buffer_);
  return int(n);
}

// FileReadLine(handle, out line): its length, or -1 at the end.
HV_BUILTIN_OF(FileReadOper, FileReadLine) {
  TTextFileRead* f = File();
  TagVar& out = Arg(1);
  if (!f) {
    out.SetString("");
    return 0;
  }
  if (!f->ReadLine(buffer_)) {
    out.SetString("");
    return -1;
  }
  out.SetBytes(buffer_);
  return int(buffer_.size());
}

// FileReadLines(handle, out map): map[0], map[1], ... := the lines; their number.
HV_BUILTIN_OF(FileReadOper, FileReadLines) {
  const int32_t n = EachLine([this](TagVar& lines, int32_t i) {
    key_.SetInt(i);
    lines.Element(key_).SetBytes(buffer_);
  });
  return n < 0 ? 0 : n;
}

// FileMapLines(handle, out map): map[line] := its number from 1; the number
// of lines plus 1.
HV_BUILTIN_OF(FileReadOper, FileMapLines) {
  const int32_t n = EachLine([this](TagVar& lines, int32_t i) {
    key_.SetBytes(buffer_);
    lines.Element(key_).SetInt(i + 1);
  });
  return n < 0 ? 0 : n + 1;
}

// FileSeek(handle, offset): the offset when the handle is open, else 0.
HV_BUILTIN(FileSeek) {
  TTextFileRead* f = Files(Body()).Find(Arg(0).ToInt());
  if (!f) return 0;
  const int32_t offset = Arg(1).ToInt();
  f->Seek(offset);
  return offset;
}

// FileWrite(handle, value): 0 (a failed write is logged).
HV_BUILTIN(FileWrite) {
  const int handle = Arg(0).ToInt();
  TTextFileRead* f = Files(Body()).Find(handle);
  if (!f) return 0;
  const TagVar& v = Arg(1);
  const bool ok = v.kind == kVarString ? f->Write(v.str) : f->Write(v.ToText(false));
  if (!ok) {
    WriteRunLogF("lcnt=%d, FileWrite(%d): %s", Body().Root().lineNo, handle, std::strerror(errno));
  }
  return 0;
}

}  // namespace

void RegisterFileBuiltins(BuiltinRegistry& r) {
  static const BuiltinEntry kTable[] = {
      {"TextFileAppend(", &MakeBuiltin<TagTextFileAppend>},
      {"TextFileClose(", &MakeBuiltin<TagTextFileClose>},
      {"FileMove(", &MakeBuiltin<TagFileMove>},
      {"FileCopy(", &MakeBuiltin<TagFileCopy>},
      {"FileLenTime(", &MakeBuiltin<TagFileLenTime>},
      {"IsDirExist(", &MakeBuiltin<TagIsDirExist>},
      {"MakeDir(", &MakeBuiltin<TagMakeDir>},
      {"RemoveDir(", &MakeBuiltin<TagRemoveDir>},
      {"GetCurWorkDir(", &MakeBuiltin<TagGetCurWorkDir>},
      {"SetCurWorkDir(", &MakeBuiltin<TagSetCurWorkDir>},
      {"GetFileList(", &MakeBuiltin<TagGetFileList>},
      {"FileOpen(", &MakeBuiltin<TagFileOpen>},
      {"FileClose(", &MakeBuiltin<TagFileClose>},
      {"FileCloseAll(", &MakeBuiltin<TagFileCloseAll>},
      {"FileRead(", &MakeBuiltin<TagFileRead>},
      {"FileReadLine(", &MakeBuiltin<TagFileReadLine>},
      {"FileReadLines(", &MakeBuiltin<TagFileReadLines>},
      {"FileMapLines(", &MakeBuiltin<TagFileMapLines>},
      {"FileSeek(", &MakeBuiltin<TagFileSeek>},
      {"FileWrite(", &MakeBuiltin<TagFileWrite>},
  };
  r.Register(kTable);
}

}  // namespace hv
