// Life cycle of the environment and the task: creation, deletion (with the
// deferred deletion of an environment left to garbage collection), clearing
// of the problem data, and the small accessors of a task.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cpub/bufenv.h"
#include "cpub/strenv.h"
#include "cpub/sysenv.h"
#include "cpub/threading.h"
#include "cpub/dtoaenv.h"
#include "cpub/utf8bld.h"
#include "math/mathenv.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxalc.h"
#include "lyrax/lyraxbuf.h"
#include "lyrax/lyraxdat.h"
#include "lyrax/lyraxnam.h"
#include "lyrax/lyraxdef.h"
#include "lyrax/lyraxpartab.h"
#include "lyrax/lyraxstream.h"
#include "lyrax/lyraxsys.h"

namespace {

// Creates and tears down the environment and its tasks, and serves small reads and writes of task
// fields. An environment and each task own a separate memory manager, and the record itself is
// allocated from that manager, so teardown releases the contents first, then the record, then the
// manager. Creation that fails after the record exists goes through the same deletion routine,
// which therefore has to cope with a half-made record. The environment's made and deleted task
// counts tie the two life cycles together: they decide whether an environment may go now, must be
// refused, or is left for its last task to free.
const char kEnvTag[] = "src/lyrax/lyrax";

// A system environment that ran short of memory while it was made comes back
// without its processor block and fatal hook; it cannot serve an owner.
bool wholesysenv(sysenv *sys) {
  // Starts out null so that a call which fills nothing in is also taken as a failure.
  const sysenv_cpublock *cpu = nullptr;
  return sysenv_getcpuinfo(sys, &cpu) != 0 && cpu != nullptr;
}

void printstdout(void *, const char *text) { printf("%s", text); }

void nullsink(void *, const char *) {}

void envfatalhook(void *handle, const char *file, int32_t line, const char *text, int32_t) {
  // The text is passed as an argument of "%s", so a percent sign in it is not read as a
  // conversion.
  stopenv(static_cast<lyraxenv *>(handle), file, line, "%s", text);
}

void taskfatalhook(void *handle, const char *file, int32_t line, const char *text, int32_t) {
  stoptask(static_cast<lyraxtask *>(handle), file, line, "%s", text);
}

// Names, defaults, bound kinds and bounds of every parameter, from the table.
void fillparameters(lyraxenv *env) {
  // The loops below use the environment's counts to index the table's rows, so a parameter added
  // on one side only must stop the build.
  static_assert((int)LYRAX_NUM_IPAR == (int)LYRAXPARTAB_NUMIPAR && (int)LYRAX_NUM_DPAR == (int)LYRAXPARTAB_NUMDPAR &&
                (int)LYRAX_NUM_SPAR == (int)LYRAXPARTAB_NUMSPAR);
  for (int32_t i = 0; i < LYRAX_NUM_IPAR; i++) {
    const lyraxipardef &d = lyraxpartab_ipar[i];
    strenv_strlcpy(LYRAX_PARNAME_LEN, env->iparname[i], d.fullname);
    env->ipardef[i] = d.dflt;
    env->iparkind[i] = d.boundkind;
    env->iparlo[i] = d.lower;
    env->iparhi[i] = d.upper;
  }
  for (int32_t i = 0; i < LYRAX_NUM_DPAR; i++) {
    const lyraxdpardef &d = lyraxpartab_dpar[i];
    strenv_strlcpy(LYRAX_PARNAME_LEN, env->dparname[i], d.fullname);
    env->dpardef[i] = d.dflt;
    env->dparkind[i] = d.boundkind;
    env->dparlo[i] = d.lower;
    env->dparhi[i] = d.upper;
  }
  // Only names are filled in for string parameters. Their defaults need allocated copies, which
  // can fail, so LRX_makeenvalloc makes them where it can return a status.
  for (int32_t i = 0; i < LYRAX_NUM_SPAR; i++)
    strenv_strlcpy(LYRAX_PARNAME_LEN, env->sparname[i], lyraxpartab_spar[i].fullname);
}

}  // namespace

int32_t lyrax_getlanguage(lyraxenv *, int32_t *language) {
  *language = 0;
  return 0;
}

extern "C" {

// ---------------------------------------------------------------------------
// Environment
// ---------------------------------------------------------------------------

LRXrescodee LRX_makeenvalloc(LRXenv_t *out, void *handle, LRXmallocfunc fmalloc, LRXcallocfunc fcalloc,
                             LRXreallocfunc frealloc, LRXfreefunc ffree, const char *dbgfile) {
  if (!out) return LRX_RES_ERR_NULL_ENV;
  *out = nullptr;
  // Any non-null dbgfile raises the debug level to 10, even an empty one; the log file further
  // down also needs a non-empty name. Tasks later take over the level and the allocator functions
  // from this manager.
  sysenv *sys = sysenv_create(1, dbgfile ? 10 : 0, handle, fmalloc, fcalloc, frealloc, ffree);
  if (!sys) return LRX_RES_ERR_SPACE;
  if (!wholesysenv(sys)) {
    sysenv_delete(&sys);
    return LRX_RES_ERR_SPACE;
  }
  bufenv *buf = bufenv_create(sys, 64, 0);
  if (!buf) {
    sysenv_delete(&sys);
    return LRX_RES_ERR_SPACE;
  }
  int32_t status = 0;
  if (dbgfile && dbgfile[0]) {
    char *name = nullptr;
    // With dbgfile "run" the log is named "run.env.txt". A failure here is only remembered:
    // construction goes on until the record can be handed to LRX_deleteenv, which cleans up
    // everything in one place.
    status = lyraxsys_iostatustores(sysenv_concat2(sys, &name, dbgfile, ".env.txt"));
    if (status == 0) sysenv_opendebuglog(sys, name, "LYRAX memory debugging.");
    sysenv_free(sys, __FILE__, __LINE__, name);
  }
  // The zeroed record matters to a failed creation: mutexok, spardef and dbgname read as unset
  // until they are filled, and LRX_deleteenv relies on that.
  auto *env = static_cast<lyraxenv *>(sysenv_calloc(sys, kEnvTag, __LINE__, 1, sizeof(lyraxenv)));
  if (!env) {
    bufenv_delete(&buf);
    sysenv_delete(&sys);
    return LRX_RES_ERR_SPACE;
  }
  env->sys = sys;
  env->buf = buf;
  // Count the cores now, while only this thread sees the environment: its
  // tasks copy and read the figure from many threads later.
  sysenv_getnumcores(sys);
  sysenv_setfatalhook(sys, env, envfatalhook);
  char banner[LYRAX_BANNER_SIZE];
  lyraxsys_banner((int32_t)sizeof banner, banner);
  lyraxstream_createenv(env, banner);
  env->math = mathenv_create(sys, buf);
  if (dbgfile) {
    env->dbgname = sysenv_strdup(sys, kEnvTag, __LINE__, dbgfile);
    if (!env->dbgname && status == 0) status = LRX_RES_ERR_SPACE;
  }
  env->tasksmade = 0;
  env->tasksdeleted = 0;
  for (int32_t i = 0; i < 3; i++) {
    // mutexok records which mutexes exist, so that deletion neither locks nor destroys one that
    // was never initialised. The first error is the one kept.
    if (pthread_mutex_init(&env->mutex[i], nullptr) == 0)
      env->mutexok[i] = 1;
    else if (status == 0)
      status = LRX_RES_ERR_THREAD_MUTEX_INIT;
  }
  *out = env;
  if (status == 0) {
    fillparameters(env);
    for (int32_t i = 0; i < LYRAX_NUM_SPAR; i++) {
      const char *def = lyraxpartab_spar[i].dflt;
      // A null default is legitimate and stays null; only a failed copy of a real string counts as
      // a shortage.
      env->spardef[i] = lyraxsys_strdupenv(env, def);
      if (def && !env->spardef[i] && status == 0) status = LRX_RES_ERR_SPACE;
    }
  }
  if (status == 0) {
    sysenv_addsink(sys, 0, env, printstdout);
    if (!env->math) status = LRX_RES_ERR_SPACE;
  }
  // No task has been made yet, so the living-task test in LRX_deleteenv cannot hold this back.
  if (status != 0) LRX_deleteenv(out);
  return status;
}

LRXrescodee LRX_makeenv(LRXenv_t *out, const char *dbgfile) {
  return LRX_makeenvalloc(out, nullptr, nullptr, nullptr, nullptr, nullptr, dbgfile);
}

// A null handle or an already cleared one is a success. With 3 tasks made and 2 deleted one is
// still living: the call then either marks the environment deferred, if garbage collection is
// enabled, or returns LRX_RES_ERR_LIVING_TASKS and leaves the handle usable. Otherwise everything
// is freed and the handle cleared.
LRXrescodee LRX_deleteenv(LRXenv_t *p) {
  if (!p || !*p) return 0;
  lyraxenv *env = *p;
  // Without mutex 0 the creation itself failed, so there can be no tasks to count.
  if (env->mutexok[0]) {
    int32_t r = lyraxsys_lockenv(env, 0);
    if (r) return r;
    int32_t status = 0;
    bool live = env->tasksmade > env->tasksdeleted;
    if (live) {
      if (env->garcol) {
        env->deferred = 1;
      } else {
        status = LRX_RES_ERR_LIVING_TASKS;
      }
    }
    // The lock is given up on both paths before any teardown, since destroying a locked mutex is
    // undefined.
    lyraxsys_unlockenv(env, 0);
    if (live) {
      // Handed over to garbage collection: the caller's handle is cleared so
      // that it cannot reach the environment once its last task frees it.
      if (status == 0) *p = nullptr;
      return status;
    }
  }
  for (int32_t i = 0; i < LYRAX_NUM_SPAR; i++) {
    LRX_freeenv(env, env->spardef[i]);
    env->spardef[i] = nullptr;
  }
  // Flushing comes before the file links are replaced by null, so that pending text still goes to
  // the linked files.
  for (int32_t i = 0; i < 4; i++) lyraxstream_flushenv(env, i);
  for (int32_t i = 0; i < 4; i++) LRX_linkfiletoenvstream(env, i, nullptr, 0);
  mathenv_free(&env->math);
  bufenv_delete(&env->buf);
  // Kept in a local because the record holding the pointer is freed before the manager is deleted.
  sysenv *sys = env->sys;
  sysenv_free(sys, kEnvTag, __LINE__, env->dbgname);
  env->dbgname = nullptr;
  lyraxstream_deleteenv(env);
  for (int32_t i = 0; i < 3; i++)
    if (env->mutexok[i]) pthread_mutex_destroy(&env->mutex[i]);
  // The memory manager must not call back into the record once it is gone.
  sysenv_setfatalhook(sys, nullptr, nullptr);
  sysenv_removesink(sys, 0, printstdout);
  sysenv_free(sys, kEnvTag, __LINE__, env);
  *p = nullptr;
  return lyraxsys_iostatustores(sysenv_delete(&sys));
}

// Changes only what LRX_deleteenv does while tasks are living; it frees nothing by itself.
LRXrescodee LRX_enablegarcolenv(LRXenv_t env) {
  if (!env) return LRX_RES_ERR_NULL_ENV;
  env->garcol = 1;
  return 0;
}

LRXrescodee LRX_getenv(LRXtask_t task, LRXenv_t *env) {
  if (!task) return LRX_RES_ERR_NULL_TASK;
  if (env) *env = task->env;
  return 0;
}

// ---------------------------------------------------------------------------
// Task
// ---------------------------------------------------------------------------

LRXrescodee LRX_maketask(LRXenv_t env, LRXint32t maxnumcon, LRXint32t maxnumvar, LRXtask_t *out) {
  // The output is cleared before the environment is checked, so a caller never keeps a stale
  // handle after a failure.
  if (!out) return LRX_RES_ERR_NULL_TASK;
  *out = nullptr;
  int32_t r = lyraxdef_checkenv(env);
  if (r) return r;
  uint64_t serial = 0;
  // Registers the task with the environment and yields the number used in its debug file name.
  lyraxsys_taskserial(env, &serial);
  // From here every failure counts the task deleted exactly once.
  sysenv *sys = sysenv_create(1, sysenv_getmemdebug(env->sys), sysenv_getmemhandle(env->sys),
                              sysenv_getmalloc(env->sys), sysenv_getcalloc(env->sys), sysenv_getrealloc(env->sys),
                              sysenv_getfree(env->sys));
  if (!sys || !wholesysenv(sys)) {
    sysenv_delete(&sys);
    lyraxsys_counttaskdeleted(env);
    return LRX_RES_ERR_SPACE;
  }
  if (env->dbgname && env->dbgname[0]) {
    char number[32], *name = nullptr;
    strenv_fmtcount(0, sizeof number, number, serial);
    char middle[40];
    strenv_snprintf(sizeof middle, middle, ".%s", number);
    // The name has the form "run.N.task.txt" for an environment made with "run", N being the
    // formatted serial, which keeps the logs of different tasks apart.
    int32_t s = lyraxsys_iostatustores(sysenv_concat3(sys, &name, env->dbgname, middle, ".task.txt"));
    if (s == 0) sysenv_opendebuglog(sys, name, "LYRAX memory task debugging.");
    sysenv_free(sys, __FILE__, __LINE__, name);
    if (s != 0) {
      sysenv_delete(&sys);
      lyraxsys_counttaskdeleted(env);
      return LRX_RES_ERR_SPACE;
    }
  }
  sysenv_copycpuinfo(env->sys, sys);
  // Up to this point a failure deletes the manager and counts the task by hand. Once the record
  // exists, failures go through LRX_deletetask, which does the counting; doing both would count
  // the task twice.
  auto *task = static_cast<lyraxtask *>(sysenv_calloc(sys, kEnvTag, __LINE__, 1, sizeof(lyraxtask)));
  if (!task) {
    sysenv_delete(&sys);
    lyraxsys_counttaskdeleted(env);
    return LRX_RES_ERR_SPACE;
  }
  task->env = env;
  task->serial = serial;
  task->sys = sys;
  // These results are not tested one by one; the joint check below catches any null. The math
  // environment needs the buffer environment, so it is skipped when that is missing.
  task->dtoa = dtoaenv_create(sys);
  task->buf = bufenv_create(sys, 64, 0);
  task->bufzero = bufenv_create(sys, 64, 1);
  if (task->buf) task->math = mathenv_create(sys, task->buf);
  task->objsense = 0;
  task->readersys = sys;
  *out = task;
  int32_t status = 0;
  char banner[LYRAX_BANNER_SIZE];
  lyraxsys_banner((int32_t)sizeof banner, banner);
  // A task without its streams would lose every message: refused like any other shortage.
  status = lyraxstream_createtask(task, banner);
  // The message builder in which every report of the task is formatted.
  task->msgbld = utf8bld_create(sys);
  if (!task->msgbld) status = LRX_RES_ERR_SPACE;
  // Each step runs only if those before it succeeded, so the first failure in this chain is the
  // status returned.
  if (status == 0) status = lyraxnam_init(task);
  if (status == 0) status = lyraxbuf_create(task);
  if (status == 0 && (!task->math || !task->dtoa || !task->buf || !task->bufzero || !task->msgbld))
    status = LRX_RES_ERR_SPACE;
  if (status == 0) {
    task->lastmsgcap = LYRAX_LASTMSG_SIZE;
    task->lastmsg = static_cast<char *>(LRX_callocdbgtask(task, LYRAX_LASTMSG_SIZE, 1, kEnvTag, __LINE__));
    if (!task->lastmsg) {
      // The capacity must not promise room that was not allocated.
      task->lastmsgcap = 0;
      status = LRX_RES_ERR_SPACE;
    }
  }
  if (status == 0) status = LRX_setdefaults(task);
  task->tolaij = 1e-12;
  if (status != 0) {
    LRX_deletetask(out);
    return status;
  }
  // The sink and the fatal hook are installed only once the parts above are all in place.
  // LRX_deletetask removes them whether or not they were installed.
  sysenv_addsink(sys, 0, task, nullsink);
  sysenv_setfatalhook(sys, task, taskfatalhook);
  status = LRX_resizetask(task, maxnumcon, maxnumvar, 0, 0, 0);
  if (status == 0) status = LRX_puttaskname(task, "");
  if (status != 0) {
    LRX_deletetask(out);
    return status;
  }
  return 0;
}

LRXrescodee LRX_makeemptytask(LRXenv_t env, LRXtask_t *out) { return LRX_maketask(env, 0, 0, out); }

LRXrescodee LRX_deletetask(LRXtask_t *p) {
  if (!p || !*p) return 0;
  lyraxtask *task = *p;
  // Saved now, because the field is cleared and the record freed before the environment's count is
  // updated.
  lyraxenv *env = task->env;
  lyraxdat_cleartask(task);
  lyraxdat_freesymmatstore(task);
  lyraxnam_free(task);
  for (int32_t i = 0; i < 4; i++) lyraxstream_flushtask(task, i);
  for (int32_t i = 0; i < 4; i++) LRX_linkfiletotaskstream(task, i, nullptr, 0);
  for (int32_t i = 0; i < LYRAX_NUM_SPAR; i++) lyraxsys_freetask(__FILE__, __LINE__, task, &task->spar[i]);
  utf8bld_free(task->msgbld);
  task->msgbld = nullptr;
  task->readersys = nullptr;
  lyraxsys_freetask(__FILE__, __LINE__, task, &task->taskname);
  lyraxstream_deletetask(task);
  lyraxsys_freetask(__FILE__, __LINE__, task, &task->farhost);
  lyraxbuf_delete(task);
  mathenv_free(&task->math);
  dtoaenv_free(&task->dtoa);
  bufenv_delete(&task->buf);
  bufenv_delete(&task->bufzero);
  threading_delete(&task->pool);
  sysenv *sys = task->sys;
  LRX_freedbgtask(task, task->lastmsg, kEnvTag, __LINE__);
  task->lastmsg = nullptr;
  task->env = nullptr;
  // The memory manager must not call back into the record once it is gone.
  sysenv_setfatalhook(sys, nullptr, nullptr);
  sysenv_removesink(sys, 0, nullsink);
  task->sys = nullptr;
  sysenv_free(sys, kEnvTag, __LINE__, task);
  int32_t status = lyraxsys_iostatustores(sysenv_delete(&sys));
  int32_t collect = 0;
  // Counted last, after the task's own memory is gone: from here the environment no longer has to
  // wait for this task. A nonzero collect means that this call must free the environment.
  lyraxsys_counttaskdeletedgc(env, &collect);
  *p = nullptr;
  if (collect) {
    // LRX_deleteenv clears the handle it is given, so it gets a local one. Its result is dropped;
    // the caller receives the status of deleting the task.
    lyraxenv *copy = env;
    LRX_deleteenv(&copy);
  }
  return status;
}

// ---------------------------------------------------------------------------
// Accessors
// ---------------------------------------------------------------------------

#define LYRAX_TASK_GETTER(fname, field)                    \
  LRXrescodee fname(LRXtask_t task, LRXint32t *value) {   \
    int32_t r = lyraxdef_checktask(task);                  \
    if (r) return r;                                       \
    *value = task->field;                                  \
    return 0;                                              \
  }

// Each getter checks the task and then copies one field. The value pointer is written without a
// test, so it must not be null.
LYRAX_TASK_GETTER(LRX_getnumcon, numcon)
LYRAX_TASK_GETTER(LRX_getnumvar, numvar)
LYRAX_TASK_GETTER(LRX_getnumcone, numcone)
LYRAX_TASK_GETTER(LRX_getmaxnumcon, maxnumcon)
LYRAX_TASK_GETTER(LRX_getmaxnumvar, maxnumvar)
LYRAX_TASK_GETTER(LRX_getmaxnumbarvar, maxnumbarvar)
LYRAX_TASK_GETTER(LRX_getnumintvar, numintvar)
LYRAX_TASK_GETTER(LRX_getobjsense, objsense)

#undef LYRAX_TASK_GETTER

LRXrescodee LRX_putcallbackfunc(LRXtask_t task, LRXcallbackfunc fn, void *handle) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  // The handle is stored as a bare pointer, so what it points to must outlive its use by the
  // callback.
  task->cbfn = fn;
  task->cbhandle = handle;
  return 0;
}

LRXrescodee LRX_getcallbackfunc(LRXtask_t task, LRXcallbackfunc *fn, void **handle) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  // Either output may be null when the caller wants only the other.
  if (fn) *fn = task->cbfn;
  if (handle) *handle = task->cbhandle;
  return 0;
}

LRXrescodee LRX_putcfix(LRXtask_t task, LRXrealt cfix) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  // Infinities are rejected as well as NaN, and the previous cfix is kept.
  if (!std::isfinite(cfix)) return lrxres_report_err_nan_in_double_data(__FILE__, __LINE__, task, "cfix");
  task->cfix = cfix;
  return 0;
}

LRXrescodee LRX_putfarsolverhost(LRXtask_t task, const char *host) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  // The old host is released first, so a null or empty name simply clears the setting, and a
  // failed allocation leaves the task with no host.
  LRX_freetask(task, task->farhost);
  task->farhost = nullptr;
  if (!host || !host[0]) return 0;
  size_t n = strlen(host);
  // One byte more than the text is allocated, zeroed: for "abc" that is 4 bytes, of which 3 are
  // copied and the last stays as the terminator.
  task->farhost = static_cast<char *>(LRX_calloctask(task, n + 1, 1));
  if (!task->farhost) return lrxres_report_err_space(__FILE__, __LINE__, task);
  memcpy(task->farhost, host, n);
  return 0;
}

LRXrescodee LRX_getmionumthreads(LRXtask_t task, LRXint32t *numthreads) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  // Zero stands for automatic and yields the core count; any other setting is returned as it is.
  int32_t n = task->ipar[LRX_IPAR_NUM_THREADS];
  *numthreads = n != 0 ? n : lyraxsys_corecount(task->env);
  return 0;
}

LRXrescodee LRX_setdefaults(LRXtask_t task) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  lyraxenv *env = task->env;
  // The size is taken from the task's array, so the environment's default array must have the same
  // element type and at least the same length.
  memcpy(task->ipar, env->ipardef, sizeof task->ipar);
  memcpy(task->dpar, env->dpardef, sizeof task->dpar);
  int32_t status = 0;
  for (int32_t i = 0; i < LYRAX_NUM_SPAR; i++) {
    lyraxsys_freetask(__FILE__, __LINE__, task, &task->spar[i]);
    // A parameter without a default gets an empty string, so after success no string parameter of
    // the task is null.
    const char *def = env->spardef[i] ? env->spardef[i] : "";
    task->spar[i] = LRX_strduptask(task, def);
    if (!task->spar[i]) {
      status = lrxres_report_err_space(__FILE__, __LINE__, task);
      // Stopping here leaves this parameter null and the later ones with their former values,
      // although the integer and double parameters are already reset.
      break;
    }
  }
  task->relaxmark = 0;
  return status;
}

}  // extern "C"
