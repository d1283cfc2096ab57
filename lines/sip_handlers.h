// Script functions registered as process-wide handlers of the SIP layer
// (SetOnSipGetAccPwd, SetOnSipGetAccPwdIp, SetOnSipRegisterNotify): one slot
// per kind, the last registration wins for the whole system. The SIP layer
// calls the callbacks below; each runs the registered function in the script
// that registered it.
//
// Callback results: -100 nothing registered, -101 the stored value is not a
// function, -102 the function has too few parameters; otherwise the
// function's integer return value (the register notification: 0).
//
// A registration ends when the script instance that owns the registering
// body is destroyed (that instance's voice settings forget it), so a callback
// never runs a deleted script.
// Callbacks and registrations are serialised by one lock.
#pragma once

#include <string>
#include <string_view>

namespace hv {

class TagTelBasic;
class TagVar;

enum class SipHandlerKind { kAccPwd = 0, kAccPwdIp = 1, kRegisterNotify = 2 };

// Stores the value and the calling body (a script or one of its functions).
void RegisterSipHandler(SipHandlerKind kind, const TagVar& function, TagTelBasic& callingBody);
// Drops every registration made from the instance (`Root()` of the body) or its functions.
void ForgetSipHandlers(const TagTelBasic* instance);

// Account password: account in; the function's 2nd and 3rd parameters out.
int SipGetAccPwdCallback(std::string_view account, std::string& out1, std::string& out2);
// Account password with address: account in; parameters 2..4 out.
int SipGetAccPwdIpCallback(std::string_view account, std::string& out1, std::string& out2, std::string& out3);
// Register notification: the four values become the parameters; 0.
int SipRegisterNotifyCallback(std::string_view text1, std::string_view text2, int value1, int value2);

}  // namespace hv
