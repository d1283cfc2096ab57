// The shared memory built-ins. The line argument chooses the table set: a
// negative line the process-wide one, else the line's own (-2 for a line
// outside the lines or without a script).
#include "services/line_services.h"

#include "script/builtin_oper.h"
#include "services/line_scripts.h"
#include "services/share_mem.h"

namespace hv {
namespace {

constexpr int kBadLine = -2;

class ShareMemOper : public BuiltinOper {
 public:
  using BuiltinOper::BuiltinOper;

 protected:
  // The table set of the line argument, kept alive while `keep` is.
  TagShareMem* Table(std::shared_ptr<TagShareMem>& keep) {
    return ChooseShareMem(LineInstance(Body()), Arg(0).ToInt(), keep);
  }
};

// GetShareMem(line, key, value).
HV_BUILTIN_OF(ShareMemOper, GetShareMem) {
  std::shared_ptr<TagShareMem> keep;
  TagShareMem* t = Table(keep);
  return t ? t->Get(Arg(1), Arg(2)) : kBadLine;
}

// SetShareMem(line, key, value).
HV_BUILTIN_OF(ShareMemOper, SetShareMem) {
  std::shared_ptr<TagShareMem> keep;
  TagShareMem* t = Table(keep);
  return t ? t->Set(Arg(1), Arg(2)) : kBadLine;
}

// ClearShareMem(line).
HV_BUILTIN_OF(ShareMemOper, ClearShareMem) {
  std::shared_ptr<TagShareMem> keep;
  TagShareMem* t = Table(keep);
  if (!t) return kBadLine;
  t->Clear();
  return 0;
}

// IncShareMem(line, key, step, new value).
HV_BUILTIN_OF(ShareMemOper, IncShareMem) {
  std::shared_ptr<TagShareMem> keep;
  TagShareMem* t = Table(keep);
  return t ? t->Add(Arg(1), Arg(2), Arg(3)) : kBadLine;
}

// DecShareMem(line, key, step, new value).
HV_BUILTIN_OF(ShareMemOper, DecShareMem) {
  std::shared_ptr<TagShareMem> keep;
  TagShareMem* t = Table(keep);
  return t ? t->Subtract(Arg(1), Arg(2), Arg(3)) : kBadLine;
}

// AccShareMem(line, key, old value, new value).
HV_BUILTIN_OF(ShareMemOper, AccShareMem) {
  std::shared_ptr<TagShareMem> keep;
  TagShareMem* t = Table(keep);
  return t ? t->Exchange(Arg(1), Arg(2), Arg(3)) : kBadLine;
}

// FindShareMem(key, value, new value): the first line (from 0) whose table
// holds the value under the key gets the new value; that line's number, or -1.
// The global table's lock is held for the whole search: two lines searching
// at once never claim the same entry.
HV_BUILTIN(FindShareMem) {
  TagTelBasic& self = LineInstance(Body());
  std::lock_guard lock(GlobalShareMem().Lock());
  const int lines = LinesCountFor(self);
  for (int n = 0; n < lines; ++n) {
    std::shared_ptr<TagTelBasic> s = LineScriptOf(self, n);
    if (!s) continue;
    auto* state = FindSharedFamily<LineShareMem>(LineInstance(*s), LineFamily::kShareMem);
    if (state && state->table->ClaimIfEqual(Arg(0), Arg(1), Arg(2))) return n;
  }
  return -1;
}

}  // namespace

void RegisterShareMemBuiltins(BuiltinRegistry& r) {
  static const BuiltinEntry kTable[] = {
      {"GetShareMem(", &MakeBuiltin<TagGetShareMem>},     {"SetShareMem(", &MakeBuiltin<TagSetShareMem>},
      {"ClearShareMem(", &MakeBuiltin<TagClearShareMem>}, {"IncShareMem(", &MakeBuiltin<TagIncShareMem>},
      {"DecShareMem(", &MakeBuiltin<TagDecShareMem>},     {"FindShareMem(", &MakeBuiltin<TagFindShareMem>},
      {"AccShareMem(", &MakeBuiltin<TagAccShareMem>},
  };
  r.Register(kTable);
}

}  // namespace hv
