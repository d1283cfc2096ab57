/*
 * Keeps one script function per SIP handler kind in a process-wide registry and runs it when the
 * SIP layer calls back. RegisterSipHandler copies the value and records the registering body and
 * its root instance, and ForgetSipHandlers clears slots by that instance. Each callback takes the
 * registry lock and checks the slot with Prepare. It then writes its inputs into the function's
 * leading parameters, runs the function on the registering body, reads outputs from the later
 * parameters and turns the return value into an int. The recursive mutex lets a running handler
 * register handlers while its callback still holds the lock.
 */
#include "lines/sip_handlers.h"

#include <array>
#include <memory>
#include <mutex>

#include "script/telbasic.h"
#include "script/var.h"

namespace hv {
namespace {

constexpr int kNotRegistered = -100;
constexpr int kNotFunction = -101;
constexpr int kTooFewParams = -102;

struct Slot {
  std::unique_ptr<TagVar> function;       // the registered value
  TagTelBasic* body = nullptr;            // the body that registered it
  const TagTelBasic* instance = nullptr;  // the instance that owns that body
};

struct Registry {
  std::recursive_mutex mu;  // a handler may register handlers itself
  std::array<Slot, 3> slots;
};

Registry& Handlers() {
  // A function-local static, built on first use; its initialisation is thread-safe in C++.
  static Registry r;
  return r;
}

// Checks the slot; on success sets f to the function to run.
int Prepare(Slot& s, int params, TagTelBasic*& f) {
  if (!s.function) return kNotRegistered;
  if (s.function->kind != kVarFunc || !s.function->func) return kNotFunction;
  // For example, a two-parameter function registered for kAccPwd, which needs 3, gives -102.
  if (s.function->func->paramCount < params) return kTooFewParams;
  f = s.function->func;
  return 0;
}

void RunHandler(TagTelBasic& f, TagTelBasic& caller) {
  TagTelBasic& root = f.Root();
  // The depth is counted on the root instance, so handlers nested inside one script add up there.
  ++root.callDepth;
  f.RunFunction(&caller);
  --root.callDepth;
}

// The handler's result as a number; a map it returned is let go.
int HandlerResult(TagTelBasic& f) {
  const int rc = f.RetVal().ToInt();
  f.TakeResult(nullptr);
  return rc;
}

}  // namespace

void RegisterSipHandler(SipHandlerKind kind, const TagVar& function, TagTelBasic& callingBody) {
  Registry& r = Handlers();
  std::lock_guard lk(r.mu);
  Slot& s = r.slots[size_t(kind)];
  // A fresh variable replaces the previous one, which is why the last registration wins.
  s.function = std::make_unique<TagVar>();
  s.function->Assign(function);
  s.body = &callingBody;
  s.instance = &callingBody.Root();
}

void ForgetSipHandlers(const TagTelBasic* instance) {
  Registry& r = Handlers();
  std::lock_guard lk(r.mu);
  for (Slot& s : r.slots) {
    // Resetting the whole slot also drops the body pointers, so Prepare then reports -100.
    if (s.instance == instance) s = Slot{};
  }
}

int SipGetAccPwdCallback(std::string_view account, std::string& out1, std::string& out2) {
  Registry& r = Handlers();
  std::lock_guard lk(r.mu);
  Slot& s = r.slots[size_t(SipHandlerKind::kAccPwd)];
  TagTelBasic* f = nullptr;
  if (int rc = Prepare(s, 3, f); rc != 0) return rc;
  f->params[0].SetBytes(account);
  // The registering body is passed as the caller, not the thread that triggered the callback.
  RunHandler(*f, *s.body);
  out1 = f->params[1].ToText();
  out2 = f->params[2].ToText();
  return HandlerResult(*f);
}

int SipGetAccPwdIpCallback(std::string_view account, std::string& out1, std::string& out2, std::string& out3) {
  Registry& r = Handlers();
  std::lock_guard lk(r.mu);
  Slot& s = r.slots[size_t(SipHandlerKind::kAccPwdIp)];
  TagTelBasic* f = nullptr;
  if (int rc = Prepare(s, 4, f); rc != 0) return rc;
  f->params[0].SetBytes(account);
  RunHandler(*f, *s.body);
  out1 = f->params[1].ToText();
  out2 = f->params[2].ToText();
  out3 = f->params[3].ToText();
  return HandlerResult(*f);
}

int SipRegisterNotifyCallback(std::string_view text1, std::string_view text2, int value1, int value2) {
  Registry& r = Handlers();
  std::lock_guard lk(r.mu);
  Slot& s = r.slots[size_t(SipHandlerKind::kRegisterNotify)];
  TagTelBasic* f = nullptr;
  if (int rc = Prepare(s, 4, f); rc != 0) return rc;
  f->params[0].SetBytes(text1);
  f->params[1].SetBytes(text2);
  f->params[2].SetInt(value1);
  f->params[3].SetInt(value2);
  RunHandler(*f, *s.body);
  // The function's value is read only to release it; this callback's result is 0 whenever the
  // function ran.
  HandlerResult(*f);
  return 0;
}

}  // namespace hv
