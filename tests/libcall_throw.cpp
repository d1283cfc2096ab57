// A library whose function throws, for the library-call tests: the call
// must come back with -100 and a run-log line, the line going on.
#include <hvtel/libcall.h>

#include <stdexcept>

HV_LIB_EXPORT int32_t Throw(int32_t argc, HvLibArg*) {
  if (argc == 0) throw std::runtime_error("boom");
  throw 42;
}
