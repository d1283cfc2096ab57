/* hvtel/libcall.h - writing a library that hvtel scripts call.
 *
 * A script loads a shared library and declares each function it calls with
 * its number of arguments:
 *
 *     h = -1;
 *     DllLoad("./libmine.so", h);
 *     DllFunction(h, "Add", 3);
 *     Add(a, b, sum);
 *
 * The library exports the function by its plain name with this form:
 *
 *     HV_LIB_EXPORT int32_t Add(int32_t argc, HvLibArg* argv);
 *
 * argc is the number of arguments and argv points at one 24-byte record per
 * argument, in order. The function's return value becomes the script's
 * result of the call (_retVal). After the call the system takes back from
 * each record whose script value is a variable (not a constant) its kind,
 * its integer and its float, so a library gives results by writing them:
 *
 *     argv[2].kind = HV_KIND_INT;   argv[2].ival = 7;    (an integer)
 *     argv[2].kind = HV_KIND_FLOAT; argv[2].dval = 2.5;  (a float)
 *
 * A string's bytes may be changed in place within the size the script gave
 * it (ival: the bytes with the terminating zero, all of them writable);
 * hv_arg_set_text does it and sets ival to the new size. A string cannot
 * grow: pass a long enough string (e.g. made with Space) to get text back.
 * What comes back is checked: a kind outside null, string, integer and float
 * (unless the argument was already that kind), or a string size outside 1 to
 * the size given, leaves the script's value as it was and writes a run-log
 * line.
 *
 * Several lines may call the same function at the same time: the function
 * must be safe for that. A C++ exception that leaves the function is caught:
 * the call's result is then -100 and the run log names the function.
 */
#ifndef HVTEL_LIBCALL_H
#define HVTEL_LIBCALL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The kinds of a script value. A map or a function is passed with its kind
 * only (its handle is not in the record). */
enum { HV_KIND_NULL = 0, HV_KIND_STRING = 1, HV_KIND_INT = 2, HV_KIND_FLOAT = 3, HV_KIND_MAP = 4, HV_KIND_FUNC = 5 };

/* One argument: 24 bytes, little-endian, laid out for 64-bit pointers. */
typedef struct HvLibArg {
  int32_t kind; /* offset 0: HV_KIND_* */
  int32_t ival; /* offset 4: the integer; for a string its size with the terminating zero */
  char* str;    /* offset 8: the value's string bytes, zero-terminated */
  double dval;  /* offset 16: the float */
} HvLibArg;

/* The form of every function a script calls. */
typedef int32_t (*HvLibFunction)(int32_t argc, HvLibArg* argv);

#ifdef __cplusplus
#define HV_LIB_EXPORT extern "C" __attribute__((visibility("default")))
static_assert(sizeof(HvLibArg) == 24, "the argument record is 24 bytes");
static_assert(offsetof(HvLibArg, ival) == 4 && offsetof(HvLibArg, str) == 8 && offsetof(HvLibArg, dval) == 16,
              "the argument record's layout");
#else
#define HV_LIB_EXPORT __attribute__((visibility("default")))
_Static_assert(sizeof(HvLibArg) == 24, "the argument record is 24 bytes");
_Static_assert(offsetof(HvLibArg, ival) == 4 && offsetof(HvLibArg, str) == 8 && offsetof(HvLibArg, dval) == 16,
               "the argument record's layout");
#endif

/* Writes text into a string argument in place: at most ival - 1 bytes and a
 * terminating zero, then ival := the new size. Returns the bytes written, or
 * -1 when the argument is no string. */
static inline int32_t hv_arg_set_text(HvLibArg* arg, const char* text) {
  int32_t n = 0;
  if (arg->kind != HV_KIND_STRING || !arg->str || arg->ival < 1) return -1;
  while (n < arg->ival - 1 && text[n] != 0) {
    arg->str[n] = text[n];
    ++n;
  }
  arg->str[n] = 0;
  arg->ival = n + 1;
  return n;
}

#ifdef __cplusplus
}
#endif

#endif /* HVTEL_LIBCALL_H */
