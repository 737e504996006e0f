/*
 * lyrax.h: the public C interface of liblyrax64.
 *
 * Plain C99 (also valid C++). This header is the single source of every public
 * constant's value; the library's internal tables use these constants.
 */
#ifndef LYRAX_H
#define LYRAX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(LYRAX_BUILDING)
#define LRXAPI __attribute__((visibility("default")))
#else
#define LRXAPI
#endif

/* ------------------------------------------------------------------------ */
/* Basic types                                                              */
/* ------------------------------------------------------------------------ */

typedef int32_t LRXint32t;
typedef int64_t LRXint64t;
typedef double LRXrealt;
typedef int32_t LRXrescodee;

typedef struct lyraxenv *LRXenv_t;
typedef struct lyraxtask *LRXtask_t;

/* Caller memory functions: the caller's handle comes first. */
typedef void *(*LRXmallocfunc)(void *handle, size_t bytes);
typedef void *(*LRXcallocfunc)(void *handle, size_t count, size_t size);
typedef void *(*LRXreallocfunc)(void *handle, void *block, size_t bytes);
typedef void (*LRXfreefunc)(void *handle, void *block);

/* Stream function: receives NUL-terminated text pieces. */
typedef void (*LRXstreamfunc)(void *handle, const char *text);
/* Response function: receives every warning and error with its text. */
typedef LRXrescodee (*LRXresponsefunc)(void *handle, LRXrescodee code, const char *text);
/* Exit function: called on a fatal internal error with the file, line and message; its result is handed back to the code that stopped. */
typedef LRXint32t (*LRXexitfunc)(void *handle, const char *file, LRXint32t line, const char *msg);
/* Progress callback: nonzero return asks the optimizer to stop. */
typedef LRXint32t (*LRXcallbackfunc)(LRXtask_t task, void *handle, LRXint32t caller,
                                     const LRXrealt *douinf, const LRXint32t *intinf,
                                     const LRXint64t *lintinf);

/* ------------------------------------------------------------------------ */
/* Version                                                                  */
/* ------------------------------------------------------------------------ */

#define LRX_VERSION_MAJOR 9
#define LRX_VERSION_MINOR 3
#define LRX_VERSION_REVISION 20

/* ------------------------------------------------------------------------ */
/* Constants: response codes, enumerations, parameters, information items   */
/* ------------------------------------------------------------------------ */

/* ------------------------------------------------------------------------ */
/* Environment and task                                                      */
/* ------------------------------------------------------------------------ */

LRXAPI LRXrescodee LRX_getversion(LRXint32t *major, LRXint32t *minor, LRXint32t *revision);

/* ------------------------------------------------------------------------ */
/* Parameters                                                                */
/* ------------------------------------------------------------------------ */

/* ------------------------------------------------------------------------ */
/* Response codes and constant names                                         */
/* ------------------------------------------------------------------------ */

/* ------------------------------------------------------------------------ */
/* Problem data                                                              */
/* ------------------------------------------------------------------------ */

/* ------------------------------------------------------------------------ */
/* Solutions                                                                 */
/* ------------------------------------------------------------------------ */

/* ------------------------------------------------------------------------ */
/* Dense linear algebra                                                      */
/* ------------------------------------------------------------------------ */

#ifdef __cplusplus
}
#endif

#endif /* LYRAX_H */
