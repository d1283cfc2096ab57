// DllLoad, DllFunction, DllFree, DllFreeAll and the call of a declared
// library function (TagDllCall): each argument goes to the function as one
// record (hvtel/libcall.h), and what the function wrote into the records of
// variables comes back into them once it is checked.
#include "services/library_builtins.h"

#include <exception>
#include <string>
#include <vector>

#include "base/runlog.h"
#include "script/builtin_oper.h"
#include "services/library_registry.h"

namespace hv {
namespace {

TagHvDll& Libraries(TagTelBasic& body) { return body.Family<TagHvDll>(LineFamily::kLibraries); }

// DllLoad(path, out handle): handle 0..49, -1 (not loaded), -2 (no free slot).
HV_BUILTIN(DllLoad) {
  const TagVar& path = Arg(0);
  const int handle = path.kind == kVarString ? Libraries(Body()).Load(path.str.c_str()) : -1;
  Arg(1).SetInt(handle);
  return handle;
}

// DllFunction(handle, name, count): the compiler has declared the name; here
// it is bound in the library of the slot. Always 0.
HV_BUILTIN(DllFunction) {
  const TagVar& name = Arg(1);
  if (name.kind != kVarString) return 0;
  if (TagDllName* lib = Libraries(Body()).At(Arg(0).ToInt())) lib->Bind(name.str.c_str(), Arg(2).ToInt());
  return 0;
}

HV_BUILTIN(DllFree) {
  Libraries(Body()).Free(Arg(0).ToInt());
  return 0;
}

HV_BUILTIN(DllFreeAll) {
  Libraries(Body()).FreeAll();
  return 0;
}

// A call of a declared library function.
class TagDllCall final : public BuiltinOper {
 public:
  explicit TagDllCall(const LibraryCall& c) : BuiltinOper(c.call), name_(c.name) {}

  int Run() override {
    int declared = 0;
    const HvLibFunction f = Libraries(Body()).Lookup(name_, &declared);
    if (!f || int(ArgCount()) != declared) return -1;
    Pack();
    int result = 0;
    try {
      result = f(int32_t(records_.size()), records_.data());
    } catch (const std::exception& e) {
      WriteRunLogAlwaysF("DllRun Err: %s(): %s", name_.c_str(), e.what());
      return -100;
    } catch (...) {
      WriteRunLogAlwaysF("DllRun Err: %s()", name_.c_str());
      return -100;
    }
    for (size_t i = 0; i < records_.size(); ++i) TakeBack(i);
    return result;
  }

 private:
  // One record per argument; the string bytes are copies the function may
  // change in place (never the script's own buffers).
  void Pack() {
    const size_t n = ArgCount();
    records_.resize(n);
    buffers_.resize(n);
    for (size_t i = 0; i < n; ++i) {
      const TagVar& v = Arg(i);
      std::string& bytes = buffers_[i];
      bytes.assign(v.str);
      bytes.push_back('\0');
      HvLibArg& r = records_[i];
      r.kind = v.kind;
      r.ival = v.kind == kVarString ? int32_t(bytes.size()) : v.ival;
      r.str = bytes.data();
      r.dval = v.dval;
    }
  }

  // Kind, integer and float back into a variable, when they make a value:
  // null, a string within the bytes it was given, an integer, a float, or
  // a map or function left as it was.
  void TakeBack(size_t i) {
    TagVar& v = Arg(i);
    if (v.isConst) return;
    const HvLibArg& r = records_[i];
    const int32_t room = int32_t(buffers_[i].size());
    switch (r.kind) {
      case kVarNull: v.SetNull(); return;
      case kVarInt: v.SetInt(r.ival); return;
      case kVarFloat: v.SetFloat(r.dval); return;
      case kVarString:
        if (r.ival >= 1 && r.ival <= room) {
          v.SetBytes(buffers_[i].data(), size_t(r.ival) - 1);
        } else {
          WriteRunLogAlwaysF("DllRun Err: %s(): argument %d came back as a string of %d bytes (room %d); kept",
                             name_.c_str(), int(i + 1), int(r.ival), int(room));
        }
        return;
      default:
        if (r.kind == v.kind) return;  // a map or a function, untouched
        WriteRunLogAlwaysF("DllRun Err: %s(): argument %d came back with kind %d; kept", name_.c_str(), int(i + 1),
                           int(r.kind));
        return;
    }
  }

  std::string name_;
  std::vector<HvLibArg> records_;
  std::vector<std::string> buffers_;
};

std::unique_ptr<TagOper> MakeDllCall(const LibraryCall& c) { return std::make_unique<TagDllCall>(c); }

}  // namespace

void RegisterLibraryBuiltins(BuiltinRegistry& r) {
  static const BuiltinEntry kTable[] = {
      {"DllLoad(", &MakeBuiltin<TagDllLoad>},
      {"DllFunction(", &MakeBuiltin<TagDllFunction>},
      {"DllFree(", &MakeBuiltin<TagDllFree>},
      {"DllFreeAll(", &MakeBuiltin<TagDllFreeAll>},
  };
  r.Register(kTable);
  r.RegisterLibraryCall(&MakeDllCall);
}

}  // namespace hv
