/* An example library for hvtel scripts (see include/hvtel/libcall.h):
 *
 *     h = -1;
 *     DllLoad("hvexample.so", h);
 *     DllFunction(h, "HvAdd", 3);
 *     HvAdd(2, 5, sum);          sum is 7, the result (_retVal) 0
 *
 * Build: cmake builds it as hvexample.so beside the program.
 */
#include <hvtel/libcall.h>
#include <stdio.h>
#include <string.h>

/* HvAdd(a, b, out sum): integers add into an integer, anything else into a
 * float. Returns 0, or -1 for fewer than three arguments. */
HV_LIB_EXPORT int32_t HvAdd(int32_t argc, HvLibArg* argv) {
  if (argc < 3) return -1;
  if (argv[0].kind == HV_KIND_INT && argv[1].kind == HV_KIND_INT) {
    argv[2].kind = HV_KIND_INT;
    argv[2].ival = argv[0].ival + argv[1].ival;
  } else {
    double a = argv[0].kind == HV_KIND_INT ? argv[0].ival : argv[0].dval;
    double b = argv[1].kind == HV_KIND_INT ? argv[1].ival : argv[1].dval;
    argv[2].kind = HV_KIND_FLOAT;
    argv[2].dval = a + b;
  }
  return 0;
}

/* HvUpper(text): the text's ASCII letters in upper case, in place. Returns
 * the text's length, or -1 for a value that is no string. */
HV_LIB_EXPORT int32_t HvUpper(int32_t argc, HvLibArg* argv) {
  int32_t i;
  if (argc < 1 || argv[0].kind != HV_KIND_STRING) return -1;
  for (i = 0; i < argv[0].ival - 1; ++i) {
    char c = argv[0].str[i];
    if (c >= 'a' && c <= 'z') argv[0].str[i] = (char)(c - 32);
  }
  return argv[0].ival - 1;
}

/* HvDescribe(value, out text): writes "kind K" and the value's own text into
 * the string out (as much as it has room for). Returns the length written. */
HV_LIB_EXPORT int32_t HvDescribe(int32_t argc, HvLibArg* argv) {
  char text[128];
  if (argc < 2) return -1;
  switch (argv[0].kind) {
    case HV_KIND_INT: snprintf(text, sizeof text, "kind 2: %d", (int)argv[0].ival); break;
    case HV_KIND_FLOAT: snprintf(text, sizeof text, "kind 3: %g", argv[0].dval); break;
    case HV_KIND_STRING: snprintf(text, sizeof text, "kind 1: %s (%d bytes)", argv[0].str, (int)argv[0].ival); break;
    default: snprintf(text, sizeof text, "kind %d", (int)argv[0].kind); break;
  }
  return hv_arg_set_text(&argv[1], text);
}

/* HvCount(): how many times it was called in this process (a library's own
 * state lives as long as some line holds it loaded). */
HV_LIB_EXPORT int32_t HvCount(int32_t argc, HvLibArg* argv) {
  static int32_t calls;
  (void)argc;
  (void)argv;
  return __atomic_add_fetch(&calls, 1, __ATOMIC_SEQ_CST);
}

/* HvBadKind(x), HvBadSize(x): a misbehaving library, for tests: gives back
 * a kind that is no value and a string larger than its room. */
HV_LIB_EXPORT int32_t HvBadKind(int32_t argc, HvLibArg* argv) {
  if (argc < 1) return -1;
  argv[0].kind = 9;
  return 0;
}

HV_LIB_EXPORT int32_t HvBadSize(int32_t argc, HvLibArg* argv) {
  if (argc < 1) return -1;
  argv[0].kind = HV_KIND_STRING;
  argv[0].ival = 1000000;
  return 0;
}
