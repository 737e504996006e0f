// System services of the interface layer: version, environment mutexes and
// task counters, thread count, status tables, accessors, the last response,
// the response and exit functions, and the fatal stops.
#include "lyrax/lrxres.h"
#include "lyrax/lyraxsys.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpub/strenv.h"
#include "cpub/sysenv.h"
#include "cpub/parallel.h"
#include "cpub/sysfile.h"
#include "cpub/threading.h"
#include "cpub/unicodeio.h"
#include "lyrax/lyraxalc.h"
#include "lyrax/lyraxdef.h"
#include "lyrax/lyraxstream.h"

namespace {

const char kSupportAddress[] = "support@lyrax.dev";

// Library version, major first.
constexpr int32_t kVersion[3] = {LRX_VERSION_MAJOR, LRX_VERSION_MINOR, LRX_VERSION_REVISION};

}  // namespace

int32_t lyraxsys_getversiontext(int32_t size, char *buffer) {
  // The size is tested before the cast because a negative int32 turned into size_t would become a
  // huge limit. With size 0 or less the buffer is not touched.
  if (size > 0) strenv_snprintf((size_t)size, buffer, "%d.%d.%d", kVersion[0], kVersion[1], kVersion[2]);
  return 0;
}

void lyraxsys_banner(int32_t size, char *buffer) {
  char version[32];
  lyraxsys_getversiontext((int32_t)sizeof version, version);
  if (size > 0) strenv_snprintf((size_t)size, buffer, "%s version %s", "LYRAX", version);
}

// ---------------------------------------------------------------------------
// Mutexes and task counters
// ---------------------------------------------------------------------------

int32_t lyraxsys_lockenv(lyraxenv *env, int32_t index) {
  // The index is not checked. A failure comes back as a bare code with nothing reported, so the
  // caller decides whether it is fatal, as the task counters do, or an ordinary error, as
  // lyraxsys_setupthreads does.
  return pthread_mutex_lock(&env->mutex[index]) == 0 ? 0 : LRX_RES_ERR_THREAD_MUTEX_LOCK;
}

int32_t lyraxsys_unlockenv(lyraxenv *env, int32_t index) {
  return pthread_mutex_unlock(&env->mutex[index]) == 0 ? 0 : LRX_RES_ERR_THREAD_MUTEX_UNLOCK;
}

int32_t lyraxsys_taskserial(lyraxenv *env, uint64_t *serial) {
  // The lock is taken inside the argument. That works because lyraxsys_envassert is a real
  // function whose arguments are evaluated on each call; turning it into a macro that can be
  // compiled out would drop the lock.
  lyraxsys_envassert(env, __FILE__, __LINE__, lyraxsys_lockenv(env, 0) == 0);
  *serial = env->tasksmade;
  // The serial is the count before the increment: with tasksmade at 7 the caller gets 7 and the
  // counter becomes 8. Reading and incrementing under one lock keeps two tasks from getting the
  // same serial.
  env->tasksmade++;
  int32_t r = lyraxsys_unlockenv(env, 0);
  lyraxsys_envassert(env, __FILE__, __LINE__, r == 0);
  return r;
}

int32_t lyraxsys_counttaskdeletedgc(lyraxenv *env, int32_t *collect) {
  lyraxsys_envassert(env, __FILE__, __LINE__, lyraxsys_lockenv(env, 0) == 0);
  env->tasksdeleted++;
  int32_t mine = 0;
  // The deletion that brings the live count to zero on an environment left to
  // garbage collection takes on freeing it; no other deletion can then reach it.
  if (env->deferred && !env->collecting && env->tasksmade == env->tasksdeleted) {
    // Set while mutex 0 is still held, so a later caller that finds the counts equal sees the flag
    // and leaves the freeing alone.
    env->collecting = 1;
    mine = 1;
  }
  int32_t r = lyraxsys_unlockenv(env, 0);
  lyraxsys_envassert(env, __FILE__, __LINE__, r == 0);
  // The decision was made under the lock and kept in a local, so it can be handed out after the
  // unlock. The freeing itself is left to the caller that receives 1.
  if (collect) *collect = mine;
  return r;
}

int32_t lyraxsys_counttaskdeleted(lyraxenv *env) { return lyraxsys_counttaskdeletedgc(env, nullptr); }

int32_t lyraxsys_corecount(lyraxenv *env) { return sysenv_getnumcores(env->sys); }

// numthreads is both request and answer. On an environment with no count yet, a request of 0 on 8
// cores fixes 8; a later request for 4 then gets 8 back. The whole body runs under mutex 1,
// separate from mutex 0 of the task counters, and a failed pool does not return early, so the
// unlock is still reached.
int32_t lyraxsys_setupthreads(lyraxenv *env, lyraxtask *task, int32_t *numthreads, int32_t setworkers,
                              int32_t makepool) {
  if (lyraxsys_lockenv(env, 1) != 0) return LRX_RES_ERR_THREAD_MUTEX_LOCK;
  int32_t result = 0;
  if (env->numthreads > 0) {
    *numthreads = env->numthreads;
  } else {
    // Fixed once for the environment's life: the first request, or the core
    // count when the request is not positive.
    if (*numthreads <= 0) *numthreads = lyraxsys_corecount(env);
    // The core count itself may come back as zero or less; one thread is then used, because a
    // stored value of 0 would mean "not fixed yet".
    if (*numthreads <= 0) *numthreads = 1;
    env->numthreads = *numthreads;
  }
  if (makepool) {
    lyraxsys_envassert(env, __FILE__, __LINE__, task != nullptr && *numthreads > 0);
    // A pool of another size is dropped and rebuilt. The creation below runs only if
    // threading_delete has cleared task->pool, and a pool that already has the right size is kept.
    if (task && task->pool && threading_getnumthreads(task->pool) != *numthreads) threading_delete(&task->pool);
    if (task && !task->pool) {
      int32_t status = 0;
      threading_create(task->sys, &task->pool, *numthreads, &status);
      if (status != 0 || !task->pool) {
        // Clears away whatever a failed creation left, so the task is not left holding a
        // half-built pool.
        threading_delete(&task->pool);
        result = lrxres_report_err_space(__FILE__, __LINE__, task);
      } else {
        threading_setspin(task->pool, sysenv_getspin(task->sys));
      }
    }
  }
  if (setworkers) {
    // This call takes no environment, so the worker count is not stored per environment. The
    // caller gets back the number the parallel layer reports, which may differ from
    // env->numthreads.
    parallel_setnumworkers(*numthreads);
    *numthreads = parallel_getnumworkers();
  }
  lyraxsys_unlockenv(env, 1);
  return result;
}

// ---------------------------------------------------------------------------
// Status tables
// ---------------------------------------------------------------------------

int32_t lyraxsys_iostatustores(int32_t status) {
  static const struct {
    int32_t status, code;
  } kTable[] = {
      {0, 0},
      {1, LRX_RES_ERR_SPACE},
      {2, LRX_RES_ERR_FILE_OPEN},
      {3, LRX_RES_ERR_FILE_READ},
      {4, LRX_RES_ERR_END_OF_FILE},
      {5, LRX_RES_ERR_FILE_WRITE},
      {8, LRX_RES_ERR_SPACE_LEAKING},
      {9, LRX_RES_ERR_INVALID_FILE_NAME},
  };
  for (const auto &row : kTable)
    if (row.status == status) return row.code;
  // A status without a row, such as 6 or 7, becomes an internal error rather than passing as
  // success.
  return LRX_RES_ERR_INTERNAL;
}

// The numbers 1 to 7 are the same on both sides; anything else becomes 0, so an unexpected
// internal status never reaches the caller as an undefined public value.
int32_t lyraxsys_internaltoprosta(int32_t status) { return (status >= 1 && status <= 7) ? status : 0; }

int32_t lyraxsys_prostatointernal(int32_t prosta) { return prosta; }

namespace {
// Internal solution status and the public value, one row per pair.
const struct {
  // No value occurs twice in either column, so the first match is the only one and the table can
  // be read in both directions. The two sides differ only in the last three rows: internal 7 is
  // public 9, while public 7 is internal 14.
  int32_t internal, pub;
} kSolstaTable[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 9}, {14, 7}, {15, 8}};
}  // namespace

int32_t lyraxsys_internaltosolsta(int32_t status) {
  for (const auto &row : kSolstaTable)
    if (row.internal == status) return row.pub;
  return 0;
}

int32_t lyraxsys_solstatointernal(lyraxtask *task, int32_t solsta) {
  for (const auto &row : kSolstaTable)
    if (row.pub == solsta) return row.internal;
  // An unknown public value is a fatal stop, unlike the opposite direction, which falls back to 0.
  // The return below is reached only when a registered exit function returns.
  stoptask(task, __FILE__, __LINE__, " Unhandled solsta: %d\n", solsta);
  return 0;
}

int32_t lyraxsys_checkwhichsol(lyraxtask *task, int32_t whichsol) {
  if (whichsol >= 0 && whichsol <= 2) return 0;
  return lrxres_report_err_invalid_whichsol(__FILE__, __LINE__, task, whichsol);
}

int32_t lyraxsys_int64toint32(lyraxtask *task, const char *, int32_t, int32_t *out, int64_t value) {
  // When the value does not fit, *out keeps its old content, so the caller must test the result
  // before using it.
  if (!sysenv_inint32range(value)) return lrxres_report_err_int64_to_int32_cast(__FILE__, __LINE__, task);
  *out = (int32_t)value;
  return 0;
}

// The range is half open: 1000 counts as an error code, 9999 does not.
int32_t lyraxsys_iserrorcode(int32_t code) { return (code >= 1000 && code < 9999) ? 1 : 0; }

// ---------------------------------------------------------------------------
// Accessors and small helpers
// ---------------------------------------------------------------------------

int32_t lyraxsys_getindexbase(lyraxtask *task) { return task->env->indexbase; }
// Turns a zero-based index into the one shown to the user: with an index base of 1, index 0 is
// displayed as 1. The sum is 64-bit, so a large index does not wrap.
int64_t lyraxsys_displayindex(lyraxtask *task, int64_t index) { return index + task->env->indexbase; }
lyraxenv *lyraxsys_getenv(lyraxtask *task) { return task->env; }
sysenv *lyraxsys_getsysenv(lyraxtask *task) { return task->sys; }
mathenv *lyraxsys_getmathenv(lyraxtask *task) { return task->math; }
dtoaenv *lyraxsys_getdtoaenv(lyraxtask *task) { return task->dtoa; }
bufenv *lyraxsys_getbufenv(lyraxtask *task) { return task->buf; }
bufenv *lyraxsys_getbufenvzeroed(lyraxtask *task) { return task->bufzero; }
threading *lyraxsys_getthreadpool(lyraxtask *task) { return task->pool; }

int32_t lyraxsys_walltime(lyraxtask *task, double *seconds) {
  sysenv_walltime(task->sys, seconds);
  return 0;
}

char *lyraxsys_strdupenv(lyraxenv *env, const char *text) {
  // Without an environment there is no memory to copy into: the copy is
  // simply not made (the caller sees NULL as for a failed allocation).
  if (!env || !text) return nullptr;
  // The length includes the terminator, so the memcpy below copies it too.
  size_t n = strlen(text) + 1;
  auto *copy = static_cast<char *>(LRX_callocdbgenv(env, n, 1, "src/lyrax/lyraxsys", __LINE__));
  if (copy) memcpy(copy, text, n);
  return copy;
}

// pvar is the address of the caller's pointer, passed as void * so that a pointer variable of any
// type fits without a cast. The variable is cleared after the free, which guards against a second
// free through it.
void lyraxsys_freetask(const char *file, int32_t line, lyraxtask *task, void *pvar) {
  void **p = static_cast<void **>(pvar);
  if (!p) return;
  sysenv_free(task->sys, file, line, *p);
  *p = nullptr;
}

void lyraxsys_strlcpy(int64_t size, char *dst, const char *src) {
  if (size <= 0) return;
  strenv_strlcpy((size_t)size, dst, src);
}

void lyraxsys_strcasecontains(const char *text, const char *pattern, int32_t *found) {
  *found = 0;
  // An empty text contains nothing, not even an empty pattern; in a non-empty text an empty
  // pattern is found at position 0.
  if (!text || !*text || !pattern) return;
  size_t n = strlen(text), m = strlen(pattern);
  // Written as i + m <= n because n - m is unsigned and would wrap when the pattern is longer than
  // the text. The casts to unsigned char below are needed since tolower is undefined for negative
  // char values.
  for (size_t i = 0; i + m <= n; i++) {
    size_t k = 0;
    while (k < m && tolower((unsigned char)text[i + k]) == tolower((unsigned char)pattern[k])) k++;
    if (k == m) {
      *found = 1;
      return;
    }
  }
}

// The list must end with a null pointer. The index found is the entry's position, or the number of
// entries when nothing matches, so the caller compares with the list length and not with -1. For
// "a.lp.gz" and the list {"lp", "gz"} the last dot is tried first and gives 1; with {"lp"} alone
// the next dot gives 0.
void lyraxsys_findsuffix(int32_t casesensitive, const char *const *list, const char *name, int32_t *index) {
  int32_t count = 0;
  while (list[count]) count++;
  *index = count;
  if (!name) return;
  // Walk the dots of the name from the last one backwards.
  for (const char *d = name + strlen(name); d != name;) {
    if (*--d != '.') continue;
    const char *rest = d + 1;
    for (int32_t i = 0; i < count; i++) {
      const char *s = list[i];
      size_t k = 0;
      bool same = true;
      for (; s[k]; k++) {
        unsigned char a = (unsigned char)s[k], b = (unsigned char)rest[k];
        if (b == 0 || (casesensitive ? a != b : toupper(a) != toupper(b))) {
          same = false;
          break;
        }
      }
      // The entry must end where the name ends or at another dot, so "lp" matches "lp.gz" but not
      // "lpx". An entry may itself contain a dot, such as "lp.gz".
      if (same && (rest[k] == '.' || rest[k] == '\0')) {
        *index = i;
        return;
      }
    }
  }
}

void lyraxsys_beginhook(lyraxtask *, int32_t) {}
void lyraxsys_endhook(lyraxtask *) {}

// ---------------------------------------------------------------------------
// Last response and registrations
// ---------------------------------------------------------------------------

int32_t lyraxsys_setlasterror(lyraxtask *task, int32_t code, const char *text) {
  // The code is recorded even when the task has no message buffer; only the text is then skipped.
  task->lastcode = code;
  if (!task->lastmsg) return code;
  if (code == 0) {
    task->lastmsglen = 0;
    task->lastmsg[0] = '\0';
  } else {
    // The length counts the terminator and is taken from the full text, while the copy is cut at
    // LYRAX_LASTMSG_SIZE. For "abc" it is 4; after a success it is 0.
    task->lastmsglen = (int64_t)sysenv_strlen(text) + 1;
    strenv_strlcpy((size_t)LYRAX_LASTMSG_SIZE, task->lastmsg, text ? text : "");
  }
  return code;
}

int32_t lyraxsys_setresponsehook(lyraxtask *task, void *fn, void *handle) {
  // A pair of its own, apart from respfn and resphandle, which LRX_putresponsefunc sets;
  // registering one leaves the other in place.
  task->hookfn = fn;
  task->hookhandle = handle;
  return 0;
}

int32_t lyraxsys_getresponsehook(lyraxtask *task, void **fn, void **handle) {
  if (fn) *fn = task->hookfn;
  if (handle) *handle = task->hookhandle;
  return 0;
}

// ---------------------------------------------------------------------------
// Fatal stops
// ---------------------------------------------------------------------------

namespace {

// Writes the message to stdout first, then to the environment's error stream, then ends the
// process or calls the exit function. If an exit function is registered and returns, its value
// travels back through stopenv and stoptask, so code after a fatal stop can still run and must
// cope with that.
int32_t vstopenv(lyraxenv *env, const char *file, int32_t line, const char *format, va_list ap) {
  char msg[2049];
  // The message is formatted once, because a va_list cannot be read twice; text beyond 2048
  // characters is cut.
  vsnprintf(msg, sizeof msg, format, ap);
  puts("LYRAX fatal error stopenv");
  printf("File : %s\n", file ? file : "");
  printf("Line : %d\n", line);
  printf("Msg  : %s\n", msg);
  // Flushed before the environment's streams are used, so the text is out even if one of the later
  // steps fails.
  fflush(stdout);
  int32_t v[3];
  LRX_getversion(&v[0], &v[1], &v[2]);
  char platform[64] = "";
  if (env->sys) sysenv_getplatformname(env->sys, platform);
  LRX_echoenv(env, LRX_STREAM_ERR, "LYRAX fatal error stopenv.\n");
  LRX_echoenv(env, LRX_STREAM_ERR, "Version : %d.%d.%d\n", v[0], v[1], v[2]);
  LRX_echoenv(env, LRX_STREAM_ERR, "Platform: %s\n", platform);
  LRX_echoenv(env, LRX_STREAM_ERR, "File    : %s\n", file ? file : "");
  LRX_echoenv(env, LRX_STREAM_ERR, "Line    : %d\n", line);
  LRX_echoenv(env, LRX_STREAM_ERR, "Msg.    : %s\n", msg);
  LRX_echoenv(env, LRX_STREAM_ERR, "Please report this message to %s.\n\n\n", kSupportAddress);
  // Done before the exit function or exit, since neither is certain to come back here.
  for (int32_t i = 0; i < 4; i++) LRX_linkfiletoenvstream(env, i, nullptr, 0);
  if (env->exitfn) return env->exitfn(env->exithandle, file, line, msg);
  exit(-1);
}

}  // namespace

int32_t stopenv(lyraxenv *env, const char *file, int32_t line, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int32_t r = vstopenv(env, file, line, format, ap);
  va_end(ap);
  return r;
}

int32_t stoptask(lyraxtask *task, const char *file, int32_t line, const char *format, ...) {
  char msg[2049];
  va_list ap;
  va_start(ap, format);
  vsnprintf(msg, sizeof msg, format, ap);
  va_end(ap);
  int32_t v[3];
  LRX_getversion(&v[0], &v[1], &v[2]);
  char platform[64] = "";
  if (task->sys) sysenv_getplatformname(task->sys, platform);
  LRX_echotask(task, LRX_STREAM_ERR, "\n\nLYRAX fatal error (stoptask)\n");
  LRX_echotask(task, LRX_STREAM_ERR, "Version : %d.%d.%d\n", v[0], v[1], v[2]);
  LRX_echotask(task, LRX_STREAM_ERR, "Platform: %s\n", platform);
  LRX_echotask(task, LRX_STREAM_ERR, "File    : %s\n", file ? file : "(NULL)");
  LRX_echotask(task, LRX_STREAM_ERR, "Line    : %d\n", line);
  LRX_echotask(task, LRX_STREAM_ERR, "Msg.    : %s\n", msg);
  LRX_echotask(task, LRX_STREAM_ERR, "Please report this message to %s.\n", kSupportAddress);
  // The flush comes before the files are unlinked; in the other order text still buffered would
  // miss the linked file.
  for (int32_t i = 0; i < 4; i++) lyraxstream_flushtask(task, i);
  for (int32_t i = 0; i < 4; i++) LRX_linkfiletotaskstream(task, i, nullptr, 0);
  // The finished message goes through "%s" so that a percent sign in it is not read as a format
  // again. The environment then reports the same stop on its own streams.
  return stopenv(task->env, file, line, "%s", msg);
}

int32_t lyraxsys_assert(lyraxtask *task, const char *file, int32_t line, int32_t condition) {
  if (condition) return 0;
  // With an exit function that returns, its result becomes the result of the assertion, so a
  // caller that ignores it carries on with the condition false.
  return stoptask(task, file, line, "%s", "Assertion failed");
}

int32_t lyraxsys_envassert(lyraxenv *env, const char *file, int32_t line, int32_t condition) {
  if (condition) return 0;
  return stopenv(env, file, line, "Assertion failed");
}

// ---------------------------------------------------------------------------
// Standalone utilities
// ---------------------------------------------------------------------------

int32_t lyraxsys_selftest(lyraxenv *env, void *, void *, const char *reportfile) {
  sysfile *out = nullptr;
  int32_t status = 0;
  sysfile_open(env->sys, reportfile, 0, 0, 1, 0, 0, 0, &out, &status);
  if (status != 0) {
    if (out) sysfile_close(&out);
    return LRX_RES_ERR_INTERNAL_TEST_FAILED;
  }
  const struct {
    const char *utf8;
    int32_t wide;
    uint64_t bytes;
    // Each text is a single character. For the 3-byte one the way to wide text must give length 1
    // with 3 bytes consumed, and the way back length 3 with 1 element consumed.
    const char *label;
  } cases[] = {{"A", 'A', 1, "1-byte"}, {"\xE7\x8C\xAB", 0x732B, 3, "3-byte"}};
  for (const auto &c : cases) {
    int32_t wide[10];
    uint64_t consumed = 0, errors = 0;
    uint64_t n = unicodeio_utf8tou32(c.utf8, wide, &consumed, 10, &errors);
    if (errors) sysfile_printf(out, "Converting valid %s string: %d errors\n", c.label, (int)errors);
    if (n != 1) sysfile_printf(out, "Incorrect length converting valid %s string (%d)\n", c.label, (int)n);
    if (wide[0] != c.wide) sysfile_printf(out, "Incorrect conversion to valid %s wstring (%x)\n", c.label, wide[0]);
    if (consumed != c.bytes) sysfile_printf(out, "Not all of valid %s string consumed (%d)\n", c.label, (int)consumed);
    char back[10];
    // Both counters are reused for the way back and start again from zero, so the first conversion
    // cannot affect the second check.
    errors = 0;
    consumed = 0;
    n = unicodeio_u32toutf8(wide, back, &consumed, 10, &errors);
    if (errors) sysfile_printf(out, "Converting valid %s wstring: %d errors\n", c.label, (int)errors);
    if (n != c.bytes) sysfile_printf(out, "Incorrect length converting valid %s wstring (%d)\n", c.label, (int)n);
    if (back[0] != c.utf8[0])
      sysfile_printf(out, "Incorrect conversion to valid %s string (%hhx)\n", c.label, (unsigned char)back[0]);
    if (consumed != 1) sysfile_printf(out, "Not all of valid %s wstring consumed (%d)\n", c.label, (int)consumed);
  }
  sysfile_printf(out, "end");
  sysfile_close(&out);
  return 0;
}

msghandler *msghandler_create(const char *file, int32_t line, sysenv *sys, int32_t capacity) {
  printf("msghandler_create %s(%d)\n", file ? file : "", line);
  if (capacity < 0) capacity = 0;
  auto *h = SYSENV_CALLOC(sys, msghandler, 1);
  if (!h) return nullptr;
  h->sys = sys;
  h->capacity = capacity;
  // At least one element is requested even for capacity 0, so a null result means that memory ran
  // out and not that the size was zero.
  h->codes = SYSENV_CALLOC(sys, int32_t, capacity > 0 ? capacity : 1);
  h->texts = SYSENV_CALLOC(sys, char *, capacity > 0 ? capacity : 1);
  // The deletion takes the address of h and clears it, so the return below yields null after a
  // partial failure. It copes with the half-built registry because count is still 0.
  if (!h->codes || !h->texts) msghandler_delete(&h);
  return h;
}

void msghandler_delete(msghandler **ph) {
  if (!ph || !*ph) return;
  msghandler *h = *ph;
  // The text array can be null when creation failed halfway, so it is tested before its entries
  // are freed.
  if (h->texts)
    for (int32_t i = 0; i < h->count; i++) SYSENV_FREE(h->sys, h->texts[i]);
  SYSENV_FREE(h->sys, h->texts);
  SYSENV_FREE(h->sys, h->codes);
  // Saved first because h, which holds the pointer, is the block being freed.
  sysenv *sys = h->sys;
  SYSENV_FREE(sys, h);
  *ph = nullptr;
}

msghandler *msghandler_copy(const msghandler *src) {
  auto *h = msghandler_create(__FILE__, __LINE__, src->sys, src->capacity);
  // All or nothing: a failed put deletes the new registry and clears h, which ends the loop and
  // returns null. The source codes are already in increasing order, so each put appends without
  // shifting, and the equal capacity leaves room for all of them.
  for (int32_t i = 0; h && i < src->count; i++)
    if (!msghandler_put(h, src->codes[i], src->texts[i])) msghandler_delete(&h);
  return h;
}

namespace {
// Position of the first code not below the given one.
int32_t lowerbound(const msghandler *h, int32_t code) {
  // With codes {1000, 1050, 1200}, looking for 1100 goes from the range 0-3 to 2-3 to 2-2 and
  // returns 2, the place to insert it. For 1300 the result is 3, equal to count, so callers must
  // test the position before reading codes[k].
  int32_t lo = 0, hi = h->count;
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (h->codes[mid] < code)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}
}  // namespace

int32_t msghandler_put(msghandler *h, int32_t code, const char *text) {
  // The copy is made before anything changes, so running out of memory leaves the registry as it
  // was. It also lets the text be the very one stored, which is freed only afterwards.
  char *copy = sysenv_strdup(h->sys, __FILE__, __LINE__, text ? text : "");
  if (!copy) return 0;
  int32_t k = lowerbound(h, code);
  // A known code only has its text replaced. This is tested before the capacity, so it works in a
  // full registry too.
  if (k < h->count && h->codes[k] == code) {
    SYSENV_FREE(h->sys, h->texts[k]);
    h->texts[k] = copy;
    return 1;
  }
  if (h->count >= h->capacity) {
    // Full: the registry holds at most its capacity of entries.
    SYSENV_FREE(h->sys, copy);
    return 0;
  }
  // Runs from the top down so that each entry is moved before its slot is overwritten. Both arrays
  // move together, as a code and its text share one position.
  for (int32_t i = h->count; i > k; i--) {
    h->codes[i] = h->codes[i - 1];
    h->texts[i] = h->texts[i - 1];
  }
  h->codes[k] = code;
  h->texts[k] = copy;
  h->count++;
  return 1;
}

// The text stays owned by the registry: the pointer is good until the same code is put again or
// the registry is deleted.
int32_t msghandler_get(const msghandler *h, int32_t code, const char **text) {
  int32_t k = lowerbound(h, code);
  if (k < h->count && h->codes[k] == code) {
    *text = h->texts[k];
    return 1;
  }
  *text = nullptr;
  return 0;
}

// ---------------------------------------------------------------------------
// Exported functions
// ---------------------------------------------------------------------------

extern "C" {

LRXrescodee LRX_getversion(LRXint32t *major, LRXint32t *minor, LRXint32t *revision) {
  if (major) *major = kVersion[0];
  if (minor) *minor = kVersion[1];
  if (revision) *revision = kVersion[2];
  return 0;
}

// The first part that differs decides. If the library is 9.3.20, asking for 9.4.0 gives the
// older-library code because 3 < 4, and asking for 9.2.30 gives the newer one without looking at
// the revision. Only an exact match returns 0.
LRXrescodee LRX_checkversion(LRXenv_t, LRXint32t major, LRXint32t minor, LRXint32t revision) {
  const int32_t want[3] = {major, minor, revision};
  for (int32_t i = 0; i < 3; i++) {
    if (kVersion[i] < want[i]) return LRX_RES_ERR_OLDER_DLL;
    if (kVersion[i] > want[i]) return LRX_RES_ERR_NEWER_DLL;
  }
  return 0;
}

LRXrescodee LRX_setupthreads(LRXenv_t env, LRXint32t numthreads) {
  int32_t r = lyraxdef_checkenv(env);
  if (r) return r;
  int32_t n = numthreads;
  // No pool is requested, which is why a null task is allowed here. The count that took effect
  // lands in the local n and is not passed back to the caller.
  return lyraxsys_setupthreads(env, nullptr, &n, 1, 0);
}

LRXrescodee LRX_getmemusagetask(LRXtask_t task, LRXint64t *meminuse, LRXint64t *maxmemuse) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  // Usage is known only when memory debugging is on. Otherwise both results are set to 0 before
  // the error is reported, so the caller never reads leftovers.
  if (!sysenv_getmemdebug(task->sys)) {
    if (meminuse) *meminuse = 0;
    if (maxmemuse) *maxmemuse = 0;
    return lrxres_report_err_space_no_info(__FILE__, __LINE__, task);
  }
  uint64_t current = 0, peak = 0;
  sysenv_getmemusage(task->sys, &current, &peak);
  if (meminuse) *meminuse = sysenv_sizetoint64(current);
  if (maxmemuse) *maxmemuse = sysenv_sizetoint64(peak);
  return 0;
}

LRXrescodee LRX_utf8towchar(size_t outputlen, size_t *len, size_t *conv, int32_t *output, const char *input) {
  uint64_t errors = 0, consumed = 0;
  uint64_t n = unicodeio_utf8tou32(input, output, &consumed, outputlen, &errors);
  // Both counts are filled in even when the input is invalid, so the caller can see how far the
  // conversion got.
  if (len) *len = (size_t)n;
  if (conv) *conv = (size_t)consumed;
  return errors ? LRX_RES_ERR_INVALID_UTF8 : 0;
}

LRXrescodee LRX_wchartoutf8(size_t outputlen, size_t *len, size_t *conv, char *output, const int32_t *input) {
  uint64_t errors = 0, consumed = 0;
  uint64_t n = unicodeio_u32toutf8(input, output, &consumed, outputlen, &errors);
  if (len) *len = (size_t)n;
  if (conv) *conv = (size_t)consumed;
  return errors ? LRX_RES_ERR_INVALID_WCHAR : 0;
}

// Only the positive side counts: 1e30 gives 1, while -1e30 and NaN give 0.
LRXint32t LRX_isinfinity(LRXrealt value) { return value >= 1e30 ? 1 : 0; }

LRXrescodee LRX_putresponsefunc(LRXtask_t task, LRXresponsefunc fn, void *handle) {
  if (!task) return LRX_RES_ERR_NULL_TASK;
  task->respfn = fn;
  task->resphandle = handle;
  return 0;
}

LRXrescodee LRX_getlasterror64(LRXtask_t task, LRXrescodee *code, LRXint64t capacity, LRXint64t *length,
                               char *message) {
  if (!task) return LRX_RES_ERR_NULL_TASK;
  if (code) *code = task->lastcode;
  // The length includes the terminator, so a first call with a null message tells how large a
  // buffer to bring. The copy below is cut to the capacity given.
  if (length) *length = task->lastmsglen;
  if (message && capacity > 0) strenv_strlcpy((size_t)capacity, message, task->lastmsg ? task->lastmsg : "");
  return 0;
}

LRXrescodee LRX_getlasterror(LRXtask_t task, LRXrescodee *code, LRXint32t capacity, LRXint32t *length,
                             char *message) {
  if (!task) return LRX_RES_ERR_NULL_TASK;
  LRXint64t len64 = 0;
  LRX_getlasterror64(task, code, capacity, &len64, message);
  // The 64-bit length goes through a local because it must be narrowed before it fits the caller's
  // 32-bit variable.
  if (length) *length = sysenv_int64toint32(task->sys, len64);
  return 0;
}

LRXrescodee LRX_putexitfunc(LRXenv_t env, LRXexitfunc fn, void *handle) {
  if (!env) return LRX_RES_ERR_NULL_ENV;
  // Once set, the function replaces exit(-1) at the end of a fatal stop; a null fn restores it.
  env->exitfn = fn;
  env->exithandle = handle;
  return 0;
}

LRXrescodee LRX_getbuildinfo(char *buildstate, char *builddate) {
  if (buildstate) buildstate[0] = '\0';
  if (builddate) {
    // __DATE__ is "Mmm dd yyyy", __TIME__ "hh:mm:ss".
    static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char *d = __DATE__;
    int month = 1;
    for (int i = 0; i < 12; i++)
      if (strncmp(d, kMonths[i], 3) == 0) month = i + 1;
    // The day is padded with a blank when it has one digit, and atoi skips it: "Mar  5 2024" gives
    // 5 from offset 4 and 2024 from offset 7.
    int day = atoi(d + 4), year = atoi(d + 7);
    snprintf(builddate, 19, "%d-%d-%d %s", year, month, day, __TIME__);
  }
  return 0;
}

}  // extern "C"
