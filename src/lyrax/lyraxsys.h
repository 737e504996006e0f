// System services of the interface layer: version, environment mutexes and
// task counters, the environment-wide thread count, status tables, accessors
// of a task's components, the last response, the response and exit functions
// and the fatal stops.
#pragma once
#include <cstdarg>
#include <cstdint>

#include "lyrax/lyraxrec.h"

// Version.
int32_t lyraxsys_getversiontext(int32_t size, char *buffer);
// "LYRAX version 9.3.20" into buffer (at most size - 1 bytes).
void lyraxsys_banner(int32_t size, char *buffer);

// Environment mutexes (index 0 to 2): 0, or 1046 / 1047 without a message.
int32_t lyraxsys_lockenv(lyraxenv *env, int32_t index);
int32_t lyraxsys_unlockenv(lyraxenv *env, int32_t index);

// Task counters under mutex 0; a failing lock or unlock is a fatal stop.
int32_t lyraxsys_taskserial(lyraxenv *env, uint64_t *serial);
int32_t lyraxsys_counttaskdeleted(lyraxenv *env);
// As lyraxsys_counttaskdeleted, and decides under the same lock whether this
// deletion is the one that must free an environment left to garbage
// collection (*collect = 1 for exactly one caller).
int32_t lyraxsys_counttaskdeletedgc(lyraxenv *env, int32_t *collect);

// The environment-wide thread count (fixed once) and the task's thread pool.
int32_t lyraxsys_setupthreads(lyraxenv *env, lyraxtask *task, int32_t *numthreads, int32_t setworkers,
                              int32_t makepool);
int32_t lyraxsys_corecount(lyraxenv *env);

// Status tables.
int32_t lyraxsys_iostatustores(int32_t status);
int32_t lyraxsys_internaltoprosta(int32_t status);
int32_t lyraxsys_prostatointernal(int32_t prosta);
int32_t lyraxsys_internaltosolsta(int32_t status);
int32_t lyraxsys_solstatointernal(lyraxtask *task, int32_t solsta);
int32_t lyraxsys_iserrorcode(int32_t code);

// Checks that report through the response-code reporters.
int32_t lyraxsys_checkwhichsol(lyraxtask *task, int32_t whichsol);
int32_t lyraxsys_int64toint32(lyraxtask *task, const char *file, int32_t line, int32_t *out, int64_t value);

// Accessors (no checks).
int32_t lyraxsys_getindexbase(lyraxtask *task);
int64_t lyraxsys_displayindex(lyraxtask *task, int64_t index);
lyraxenv *lyraxsys_getenv(lyraxtask *task);
sysenv *lyraxsys_getsysenv(lyraxtask *task);
mathenv *lyraxsys_getmathenv(lyraxtask *task);
dtoaenv *lyraxsys_getdtoaenv(lyraxtask *task);
bufenv *lyraxsys_getbufenv(lyraxtask *task);
bufenv *lyraxsys_getbufenvzeroed(lyraxtask *task);
threading *lyraxsys_getthreadpool(lyraxtask *task);
int32_t lyraxsys_walltime(lyraxtask *task, double *seconds);

// Small text and memory helpers.
char *lyraxsys_strdupenv(lyraxenv *env, const char *text);
void lyraxsys_freetask(const char *file, int32_t line, lyraxtask *task, void *pvar);
void lyraxsys_strlcpy(int64_t size, char *dst, const char *src);
void lyraxsys_strcasecontains(const char *text, const char *pattern, int32_t *found);
void lyraxsys_findsuffix(int32_t casesensitive, const char *const *list, const char *name, int32_t *index);
void lyraxsys_beginhook(lyraxtask *task, int32_t numthreads);
void lyraxsys_endhook(lyraxtask *task);

// Last response, the second registration pair, fatal stops and assertions.
int32_t lyraxsys_setlasterror(lyraxtask *task, int32_t code, const char *text);
int32_t lyraxsys_setresponsehook(lyraxtask *task, void *fn, void *handle);
int32_t lyraxsys_getresponsehook(lyraxtask *task, void **fn, void **handle);
int32_t stoptask(lyraxtask *task, const char *file, int32_t line, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
int32_t stopenv(lyraxenv *env, const char *file, int32_t line, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
int32_t lyraxsys_assert(lyraxtask *task, const char *file, int32_t line, int32_t condition);
int32_t lyraxsys_envassert(lyraxenv *env, const char *file, int32_t line, int32_t condition);

#define LYRAXSYS_ASSERT(task, cond) lyraxsys_assert((task), __FILE__, __LINE__, (cond) ? 1 : 0)

// Conversion self test: converts a 1-byte and a 3-byte UTF-8 text to wide
// text and back and writes one line per failed expectation, then "end", to
// the report file. 3500 when the file cannot be opened, else 0.
int32_t lyraxsys_selftest(lyraxenv *env, void *unused1, void *unused2, const char *reportfile);

// A registry of message texts by code, codes kept in increasing order.
struct msghandler {
  sysenv *sys;
  int32_t capacity;
  int32_t count;
  int32_t *codes;
  char **texts;
};
msghandler *msghandler_create(const char *file, int32_t line, sysenv *sys, int32_t capacity);
msghandler *msghandler_copy(const msghandler *src);
void msghandler_delete(msghandler **ph);
// Stores a copy of the text for the code; 1, or 0 when memory runs out or the registry is full.
int32_t msghandler_put(msghandler *h, int32_t code, const char *text);
// 1 and the code's text, or 0 and NULL.
int32_t msghandler_get(const msghandler *h, int32_t code, const char **text);
