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
LRXAPI LRXrescodee LRX_checkversion(LRXenv_t env, LRXint32t major, LRXint32t minor, LRXint32t revision);
LRXAPI LRXrescodee LRX_getbuildinfo(char *buildstate, char *builddate);
LRXAPI LRXint32t LRX_isinfinity(LRXrealt value);

/* Environment: made with the system's or the caller's four memory functions; a debug file name x
   turns on tracked memory with the report in x.env.txt (tasks: x.N.task.txt). */
LRXAPI LRXrescodee LRX_makeenv(LRXenv_t *env, const char *dbgfile);
LRXAPI LRXrescodee LRX_makeenvalloc(LRXenv_t *env, void *usrptr, LRXmallocfunc usrmalloc, LRXcallocfunc usrcalloc,
                                    LRXreallocfunc usrrealloc, LRXfreefunc usrfree, const char *dbgfile);
/* Refuses with LRX_RES_ERR_LIVING_TASKS while tasks live, unless garbage collection is on: then the
   environment is freed with its last task and *env is cleared at once. */
LRXAPI LRXrescodee LRX_deleteenv(LRXenv_t *env);
LRXAPI LRXrescodee LRX_enablegarcolenv(LRXenv_t env);
LRXAPI LRXrescodee LRX_setupthreads(LRXenv_t env, LRXint32t numthreads);
LRXAPI LRXrescodee LRX_putexitfunc(LRXenv_t env, LRXexitfunc exitfunc, void *handle);

/* Task */
LRXAPI LRXrescodee LRX_maketask(LRXenv_t env, LRXint32t maxnumcon, LRXint32t maxnumvar, LRXtask_t *task);
LRXAPI LRXrescodee LRX_makeemptytask(LRXenv_t env, LRXtask_t *task);
LRXAPI LRXrescodee LRX_deletetask(LRXtask_t *task);
LRXAPI LRXrescodee LRX_getenv(LRXtask_t task, LRXenv_t *env);
LRXAPI LRXrescodee LRX_setdefaults(LRXtask_t task);
LRXAPI LRXrescodee LRX_getnumcon(LRXtask_t task, LRXint32t *numcon);
LRXAPI LRXrescodee LRX_getnumvar(LRXtask_t task, LRXint32t *numvar);
LRXAPI LRXrescodee LRX_getnumcone(LRXtask_t task, LRXint32t *numcone);
LRXAPI LRXrescodee LRX_getmaxnumcon(LRXtask_t task, LRXint32t *maxnumcon);
LRXAPI LRXrescodee LRX_getmaxnumvar(LRXtask_t task, LRXint32t *maxnumvar);
LRXAPI LRXrescodee LRX_getmaxnumbarvar(LRXtask_t task, LRXint32t *maxnumbarvar);
LRXAPI LRXrescodee LRX_getnumintvar(LRXtask_t task, LRXint32t *numintvar);
LRXAPI LRXrescodee LRX_getobjsense(LRXtask_t task, LRXint32t *sense);
LRXAPI LRXrescodee LRX_putcfix(LRXtask_t task, LRXrealt cfix);
LRXAPI LRXrescodee LRX_putcallbackfunc(LRXtask_t task, LRXcallbackfunc func, void *handle);
LRXAPI LRXrescodee LRX_getcallbackfunc(LRXtask_t task, LRXcallbackfunc *func, void **handle);
LRXAPI LRXrescodee LRX_putfarsolverhost(LRXtask_t task, const char *host);
LRXAPI LRXrescodee LRX_getmionumthreads(LRXtask_t task, LRXint32t *numthreads);
LRXAPI LRXrescodee LRX_getmemusagetask(LRXtask_t task, LRXint64t *meminuse, LRXint64t *maxmemuse);

/* Last response and response function */
LRXAPI LRXrescodee LRX_putresponsefunc(LRXtask_t task, LRXresponsefunc responsefunc, void *handle);
LRXAPI LRXrescodee LRX_getlasterror(LRXtask_t task, LRXrescodee *lastrescode, LRXint32t sizelastmsg,
                                    LRXint32t *lastmsglen, char *lastmsg);
LRXAPI LRXrescodee LRX_getlasterror64(LRXtask_t task, LRXrescodee *lastrescode, LRXint64t sizelastmsg,
                                      LRXint64t *lastmsglen, char *lastmsg);

/* Message streams (0 log, 1 message, 2 error, 3 warning; 1-3 are echoed to 0) */
LRXAPI LRXrescodee LRX_linkfiletotaskstream(LRXtask_t task, LRXint32t whichstream, const char *filename,
                                            LRXint32t append);
LRXAPI LRXrescodee LRX_linkfiletoenvstream(LRXenv_t env, LRXint32t whichstream, const char *filename,
                                           LRXint32t append);
LRXAPI LRXrescodee LRX_linkfunctotaskstream(LRXtask_t task, LRXint32t whichstream, void *handle,
                                            LRXstreamfunc func);
LRXAPI LRXrescodee LRX_linkfunctoenvstream(LRXenv_t env, LRXint32t whichstream, void *handle, LRXstreamfunc func);
LRXAPI LRXrescodee LRX_unlinkfuncfromtaskstream(LRXtask_t task, LRXint32t whichstream);
LRXAPI LRXrescodee LRX_unlinkfuncfromenvstream(LRXenv_t env, LRXint32t whichstream);
LRXAPI LRXrescodee LRX_echotask(LRXtask_t task, LRXint32t whichstream, const char *format, ...);
LRXAPI LRXrescodee LRX_echoenv(LRXenv_t env, LRXint32t whichstream, const char *format, ...);

/* Memory of an environment or task, for blocks the caller and the library exchange */
LRXAPI void *LRX_callocenv(LRXenv_t env, size_t number, size_t size);
LRXAPI void *LRX_callocdbgenv(LRXenv_t env, size_t number, size_t size, const char *file, LRXint32t line);
LRXAPI void LRX_freeenv(LRXenv_t env, void *buffer);
/* Returns LRX_RES_ERR_NULL_ENV (and frees nothing) for a null environment, else 0. */
LRXAPI LRXrescodee LRX_freedbgenv(LRXenv_t env, void *buffer, const char *file, LRXint32t line);
LRXAPI LRXrescodee LRX_checkmemenv(LRXenv_t env, const char *file, LRXint32t line);
LRXAPI void *LRX_calloctask(LRXtask_t task, size_t number, size_t size);
LRXAPI void *LRX_callocdbgtask(LRXtask_t task, size_t number, size_t size, const char *file, LRXint32t line);
LRXAPI void LRX_freetask(LRXtask_t task, void *buffer);
LRXAPI void LRX_freedbgtask(LRXtask_t task, void *buffer, const char *file, LRXint32t line);
LRXAPI char *LRX_strduptask(LRXtask_t task, const char *str);
LRXAPI char *LRX_strdupdbgtask(LRXtask_t task, const char *str, const char *file, LRXint32t line);
LRXAPI LRXrescodee LRX_checkmemtask(LRXtask_t task, const char *file, LRXint32t line);

/* UTF-8 and 32-bit wide text */
LRXAPI LRXrescodee LRX_utf8towchar(size_t outputlen, size_t *len, size_t *conv, int32_t *output, const char *input);
LRXAPI LRXrescodee LRX_wchartoutf8(size_t outputlen, size_t *len, size_t *conv, char *output, const int32_t *input);

/* Classes of response codes */
LRXAPI LRXrescodee LRX_getresponseclass(LRXrescodee r, LRXint32t *rc);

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
