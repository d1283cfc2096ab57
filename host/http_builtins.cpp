// The HTTP built-ins as operations: the client (Http) and the script's own
// server (HttpServerOpen, HttpServerRecv, HttpServerSend, HttpServerClose).
#include <string>

#include "host/http_client.h"
#include "host/http_server.h"
#include "host/net_builtins.h"
#include "host/net_sockets.h"
#include "script/builtin_oper.h"
#include "script/builtin_registry.h"

namespace hv {
namespace {

// A body argument: a string's stored bytes (zero bytes included); any other
// value is an empty body.
std::string_view BodyArg(const TagVar& v) { return v.Bytes(); }

// Http(method, URL, body, content type, response body out, response head out).
HV_BUILTIN(Http) {
  const std::string method = Arg(0).ToText();
  const std::string url = Arg(1).ToText();
  const std::string type = Arg(3).ToText();
  const HttpResponse r = HttpExchange(Body(), HttpRequest{method, url, BodyArg(Arg(2)), type});
  if (r.head) Arg(5).SetBytes(*r.head);
  if (r.body) Arg(4).SetBytes(*r.body);
  return r.result;
}

// HttpServerOpen(port).
HV_BUILTIN(HttpServerOpen) { return HttpServerOpen(Body(), Arg(0).ToInt()); }

// HttpServerRecv(handle, request head out, request body out, client address out).
HV_BUILTIN(HttpServerRecv) {
  Arg(3).SetString("");
  const ServerRequest r = HttpServerReceive(Body(), HandleArg(Arg(0)));
  if (!r.address.empty()) Arg(3).SetString(r.address);
  if (r.head) Arg(1).SetBytes(*r.head);
  if (r.body) Arg(2).SetBytes(*r.body);
  return r.result;
}

// HttpServerSend(connection, response head, response body).
HV_BUILTIN(HttpServerSend) { return HttpServerReply(Body(), HandleArg(Arg(0)), Arg(1).Bytes(), BodyArg(Arg(2))); }

// HttpServerClose(handle).
HV_BUILTIN(HttpServerClose) {
  CloseHandle(Body(), HandleArg(Arg(0)));
  return 0;
}

}  // namespace

void RegisterHttpBuiltins(BuiltinRegistry& r) {
  static const BuiltinEntry kTable[] = {
      {"Http(", &MakeBuiltin<TagHttp>},
      {"HttpServerOpen(", &MakeBuiltin<TagHttpServerOpen>},
      {"HttpServerRecv(", &MakeBuiltin<TagHttpServerRecv>},
      {"HttpServerSend(", &MakeBuiltin<TagHttpServerSend>},
      {"HttpServerClose(", &MakeBuiltin<TagHttpServerClose>},
  };
  r.Register(kTable);
}

}  // namespace hv
