/* The entry points of the maker's database client library, as this system
 * calls them. The library is a shared object named by DB_ORN_LIBRARY in
 * HvTelRun.cfg (default "libOrnDbApi.so"), loaded when the line manager is
 * created; each entry point is looked up by its plain name, then as
 * "_Name@8". Texts are GBK and zero-terminated; rows count from 1, columns
 * from 0. A library for this system implements these functions with C
 * linkage. */
#ifndef HV_SERVICES_ORNDB_API_H
#define HV_SERVICES_ORNDB_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A connection; 0 is none. */
typedef intptr_t OrnDbHandle;

/* Once after loading: >= 0 ready, < 0 the library is unloaded again. */
typedef int (*OrnDbInitFn)(void);
/* Connects: options is null on a first open and "" when reconnecting. */
typedef OrnDbHandle (*OrnDbOpenFn)(const char* host, int port, const char* options, const char* user,
                                   const char* password);
typedef int (*OrnDbCloseFn)(OrnDbHandle h);
/* Runs a statement; its result set becomes the connection's current one.
 * < 0 (or *retCode < 0) on failure, with the reason in errText (errSize
 * bytes, zero-terminated). */
typedef int (*OrnDbExecFn)(OrnDbHandle h, const char* sql, int* retCode, char* errText, int errSize);
typedef int (*OrnDbRowsFn)(OrnDbHandle h);
typedef int (*OrnDbColsFn)(OrnDbHandle h);
/* Column col: its name (nameSize bytes), a type of the library's own and
 * its width in bytes. >= 0, or < 0 for no such column. */
typedef int (*OrnDbGetColInfoByIndexFn)(OrnDbHandle h, int col, char* name, int nameSize, int* type, int* width);
/* The column of that name (letter case ignored), or < 0. */
typedef int (*OrnDbGetColInfoByNameFn)(OrnDbHandle h, const char* name, int* type, int* width);
/* Positions the current row: 0, or < 0 for a row outside 1..rows. */
typedef int (*OrnDbGotoRecFn)(OrnDbHandle h, int row);
/* The next row: 0, or < 0 after the last. */
typedef int (*OrnDbNextFn)(OrnDbHandle h);
/* A value of the current row into out (outSize bytes, zero-terminated; a
 * NULL value is ""): its full length, or < 0 for no such column. A length of
 * outSize or more means the value was cut. */
typedef int (*OrnDbGetValByIndexFn)(OrnDbHandle h, int col, char* out, int outSize);
typedef int (*OrnDbGetValByNameFn)(OrnDbHandle h, const char* name, char* out, int outSize);
/* Frees memory the library handed out (looked up, not called). */
typedef void (*OrnDbFreeFn)(void* p);

#ifdef __cplusplus
}
#endif

#endif
