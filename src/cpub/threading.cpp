// The POSIX thread pool and the atomic counters.
#include "cpub/threading.h"

#include <cstring>

namespace {

// Runs one job at a time on a pool. threading_create builds the record and starts the workers;
// threading_run publishes the job, raises the wake flags and takes part; threading_workermain
// waits, runs chunks and counts itself off in running. Both sides draw their ranges from
// threading_nextchunk. Release stores and acquire loads of the flags carry the plain job fields
// between threads, and two mutexes guard the steps into sleep. Those fields are shared, so calls
// of threading_run on one pool must not overlap. The sysatomic counters are independent of the
// pool.
inline void cpu_pause() { __builtin_ia32_pause(); }

inline unsigned char load_flag(const unsigned char *p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
inline void store_flag(unsigned char *p, unsigned char v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }
inline int32_t load_running(const threading *pool) { return __atomic_load_n(&pool->running, __ATOMIC_ACQUIRE); }

void assert_ok(threading *pool, int rc) { SYSENV_ASSERT(pool->sys, rc == 0); }

// The job is called before the range is tested, so the final empty chunk reaches it too.
void run_chunks(threading *pool, int32_t worker) {
  int32_t first, end;
  do {
    threading_nextchunk(pool->schedule, worker, &first, &end);
    pool->jobfn(worker, first, end, pool->jobdata);
  } while (first < end);
}

void empty_job(int32_t, int32_t, int32_t, void *) {}

}  // namespace

void threading_create(sysenv *sys, threading **out, int32_t n, int32_t *status) {
  // The out pool is cleared first, also when the status is already set, so
  // that a caller who deletes it afterwards never frees what it held before.
  *out = nullptr;
  if (*status) return;
  if (n < 1) n = 1;
  threading *pool = SYSENV_CALLOC(sys, threading, 1);
  if (!pool) {
    *status = THREADING_ERR_SPACE;
    return;
  }
  *out = pool;
  pool->sys = sys;
  pool->threads = SYSENV_CALLOC(sys, threading_thread, n);
  if (!pool->threads) *status = THREADING_ERR_SPACE;
  if (!*status) {
    // Each flag gets a 64-byte line of its own, so that a thread spinning on its flag is not
    // disturbed by writes to a neighbour's.
    pool->wake = static_cast<unsigned char *>(
        sysenv_allocalignedblock(sys, __FILE__, __LINE__, (uint64_t)n * THREADING_LINE, THREADING_LINE));
    if (!pool->wake) *status = THREADING_ERR_SPACE;
    else memset(pool->wake, 0, (size_t)n * THREADING_LINE);
  }
  if (!*status) {
    pool->handles = SYSENV_CALLOC(sys, pthread_t, n);
    if (!pool->handles) *status = THREADING_ERR_SPACE;
  }
  pool->running = 0;
  pool->settle = 0;
  pool->n = n;
  // Reached even after a failed allocation, so that a pool handed back with an error has its
  // mutexes and conditions and threading_delete can treat it like a complete one.
  assert_ok(pool, pthread_cond_init(&pool->wakecond, nullptr));
  assert_ok(pool, pthread_mutex_init(&pool->wakemutex, nullptr));
  assert_ok(pool, pthread_cond_init(&pool->donecond, nullptr));
  assert_ok(pool, pthread_mutex_init(&pool->donemutex, nullptr));
  pool->syncmade = 1;
  pool->jobfn = nullptr;
  pool->jobdata = nullptr;
  pool->spin = sysenv_getspin(sys);
  if (*status) return;

  threading_schedule *s = SYSENV_CALLOC(sys, threading_schedule, 1);
  if (s) {
    pool->schedule = s;
    s->counters = static_cast<int32_t *>(sysenv_allocalignedblock(
        sys, __FILE__, __LINE__, (uint64_t)n * THREADING_LINEWORDS * sizeof(int32_t), THREADING_LINE));
  }
  // What was made so far stays in *out; the caller releases it with threading_delete.
  if (!s || !s->counters) {
    *status = THREADING_ERR_SPACE;
    return;
  }
  memset(s->counters, 0, (size_t)n * THREADING_LINE);
  s->numcounters = n;
  s->stride = n;
  s->kind = THREADING_STATIC;
  s->chunk = 1;
  assert_ok(pool, pthread_mutex_init(&s->mutex, nullptr));
  s->mutexmade = 1;

  pool->spin = 1;
  for (int32_t i = 0; i < n; i++) {
    pool->threads[i].worker = i;
    pool->threads[i].pool = pool;
    pool->wake[(size_t)i * THREADING_LINE] = 0;
  }
  pool->shutdown = 0;
  // Worker 0 is the caller and gets no thread. Starting in order and stopping at the first failure
  // leaves the running threads numbered 1 to started without gaps, which the wake and join loops
  // rely on.
  for (int32_t i = 1; i < n; i++) {
    if (pthread_create(&pool->handles[i], nullptr, threading_workermain, &pool->threads[i]) != 0) {
      *status = THREADING_ERR_THREAD;
      break;
    }
    pool->started = i;
  }
}

void threading_delete(threading **ppool) {
  threading *pool = *ppool;
  if (!pool) return;
  sysenv *sys = pool->sys;
  if (pool->syncmade) {
    // No job may be in progress when the pool is deleted.
    SYSENV_ASSERT(sys, load_running(pool) == 0);
    // A worker tests the flag and starts to wait under this mutex. Without it the broadcast could
    // fall between the two, and the join would wait forever.
    assert_ok(pool, pthread_mutex_lock(&pool->wakemutex));
    store_flag(&pool->shutdown, 1);
    assert_ok(pool, pthread_cond_broadcast(&pool->wakecond));
    assert_ok(pool, pthread_mutex_unlock(&pool->wakemutex));
    // Joining has to precede the destruction below: a worker may still be unlocking donemutex
    // after the caller has seen running at 0.
    for (int32_t i = 1; i <= pool->started; i++) pthread_join(pool->handles[i], nullptr);
  }
  if (pool->schedule) {
    threading_schedule *s = pool->schedule;
    if (s->counters) sysenv_freealignedblock(sys, __FILE__, __LINE__, s->counters);
    if (s->mutexmade) pthread_mutex_destroy(&s->mutex);
    SYSENV_FREE(sys, pool->schedule);
  }
  if (pool->syncmade) {
    pthread_cond_destroy(&pool->wakecond);
    pthread_mutex_destroy(&pool->wakemutex);
    pthread_cond_destroy(&pool->donecond);
    pthread_mutex_destroy(&pool->donemutex);
  }
  if (pool->wake) sysenv_freealignedblock(sys, __FILE__, __LINE__, pool->wake);
  if (pool->threads) SYSENV_FREE(sys, pool->threads);
  if (pool->handles) SYSENV_FREE(sys, pool->handles);
  SYSENV_FREE(sys, pool);
  *ppool = nullptr;
}

int32_t threading_run(threading *pool, threading_jobfn fn, void *data, int32_t first, int32_t end) {
  int32_t n = pool->n;
  threading_schedule *s = pool->schedule;
  SYSENV_ASSERT(pool->sys, s != nullptr);
  pool->jobfn = fn;
  pool->jobdata = data;
  // Set before the first wake flag, since a woken worker may finish and count down at once. It
  // holds started and not n - 1, so workers that have no thread are not waited for.
  __atomic_store_n(&pool->running, pool->started, __ATOMIC_RELAXED);
  s->first = first;
  s->end = end;
  // In the static kind worker w begins with chunk w. The dynamic kind uses counter 0 alone, which
  // begins at 0.
  for (int32_t w = 0; w < s->numcounters; w++) s->counters[(size_t)w * THREADING_LINEWORDS] = w;
  if (n <= 1 || pool->started == 0) {
    // Without helpers the caller runs every chunk, also those of workers that never started.
    for (int32_t w = 0; w < n; w++) run_chunks(pool, w);
    __atomic_store_n(&pool->running, 0, __ATOMIC_RELEASE);
    return 0;
  }
  assert_ok(pool, pthread_mutex_lock(&pool->wakemutex));
  // The release store publishes the job function, its data and the range to the worker that sees
  // the flag. Holding wakemutex keeps a worker from going to sleep just past the broadcast.
  for (int32_t i = 1; i <= pool->started; i++) store_flag(&pool->wake[(size_t)i * THREADING_LINE], 1);
  assert_ok(pool, pthread_cond_broadcast(&pool->wakecond));
  assert_ok(pool, pthread_mutex_unlock(&pool->wakemutex));

  pool->callerworking = 1;
  run_chunks(pool, 0);
  // The chunks of workers that could not be started are run by the caller.
  for (int32_t w = pool->started + 1; w < n; w++) run_chunks(pool, w);
  pool->callerworking = 0;

  // A short wait ends here without a system call; beyond the limit the caller sleeps on donecond.
  for (int64_t r = 0; r < pool->spin && load_running(pool) != 0; r++) cpu_pause();
  if (load_running(pool) != 0) {
    // The last worker counts down while holding donemutex, so its signal cannot slip in between
    // the test and the wait.
    assert_ok(pool, pthread_mutex_lock(&pool->donemutex));
    while (load_running(pool) != 0) assert_ok(pool, pthread_cond_wait(&pool->donecond, &pool->donemutex));
    assert_ok(pool, pthread_mutex_unlock(&pool->donemutex));
  }
  return 0;
}

void *threading_workermain(void *record) {
  auto *t = static_cast<threading_thread *>(record);
  threading *pool = t->pool;
  int32_t i = t->worker;
  unsigned char *wake = &pool->wake[(size_t)i * THREADING_LINE];
  for (;;) {
    if (!load_flag(&pool->shutdown)) {
      // Read afresh for each wait, so a new limit from threading_setspin applies from the next
      // wait on.
      int64_t spin = __atomic_load_n(&pool->spin, __ATOMIC_RELAXED);
      for (int64_t r = 0; r < spin && !load_flag(wake) && !load_flag(&pool->shutdown); r++) cpu_pause();
    }
    if (!load_flag(wake) && !load_flag(&pool->shutdown)) {
      assert_ok(pool, pthread_mutex_lock(&pool->wakemutex));
      // The flags are tested again under the mutex, because they may have been raised since the
      // spin ended and because a condition wait can return without a signal.
      while (!load_flag(wake) && !load_flag(&pool->shutdown))
        assert_ok(pool, pthread_cond_wait(&pool->wakecond, &pool->wakemutex));
      assert_ok(pool, pthread_mutex_unlock(&pool->wakemutex));
    }
    // The flag has to fall before running is lowered. Once running is 0 the caller may post the
    // next job, and a later clear would wipe out that wake-up.
    store_flag(wake, 0);
    if (load_flag(&pool->shutdown)) break;
    run_chunks(pool, i);
    assert_ok(pool, pthread_mutex_lock(&pool->donemutex));
    // One signal is enough, as only the thread in threading_run waits on donecond.
    if (__atomic_sub_fetch(&pool->running, 1, __ATOMIC_ACQ_REL) == 0)
      assert_ok(pool, pthread_cond_signal(&pool->donecond));
    assert_ok(pool, pthread_mutex_unlock(&pool->donemutex));
  }
  return nullptr;
}

// Kinds other than dynamic become static, and a chunk below 1 becomes 1. The fields are plain, so
// this must not be called while a job runs; threading_run sets the counters again.
void threading_setschedule(threading *pool, int32_t kind, int32_t chunk) {
  threading_schedule *s = pool->schedule;
  if (!s) return;
  s->kind = kind == THREADING_DYNAMIC ? THREADING_DYNAMIC : THREADING_STATIC;
  s->chunk = chunk < 1 ? 1 : chunk;
  s->stride = pool->n;
  for (int32_t w = 0; w < s->numcounters; w++) s->counters[(size_t)w * THREADING_LINEWORDS] = 0;
}

void threading_nextchunk(threading_schedule *s, int32_t worker, int32_t *first, int32_t *end) {
  int64_t c;
  if (s->kind == THREADING_DYNAMIC) {
    pthread_mutex_lock(&s->mutex);
    // The mutex gives each chunk number to one worker. At INT32_MAX the counter stays put instead
    // of wrapping to a negative number.
    c = s->counters[0];
    if (c < INT32_MAX) s->counters[0] = (int32_t)(c + 1);
    pthread_mutex_unlock(&s->mutex);
  } else {
    // Needs no lock, since the counter belongs to this worker. With range 10 to 20, chunk 3 and
    // two workers, worker 1 draws chunks 1 and 3, that is 13 to 16 and 19 to 20, then chunk 5,
    // which is clamped to the empty 20 to 20.
    int32_t *counter = &s->counters[(size_t)worker * THREADING_LINEWORDS];
    c = *counter;
    if (c <= INT32_MAX - s->stride) *counter = (int32_t)(c + s->stride);
    else *counter = INT32_MAX;
  }
  // In 64 bits, so that chunk numbers times the chunk size cannot wrap.
  int64_t lo = (int64_t)s->first + c * s->chunk, hi = lo + s->chunk;
  if (lo > s->end) lo = s->end;
  if (hi > s->end) hi = s->end;
  // These two steps turn a range whose end lies below its first into an empty chunk at first, so
  // the loop in run_chunks still ends.
  if (lo < s->first) lo = s->first;
  if (hi < lo) hi = lo;
  *first = (int32_t)lo;
  *end = (int32_t)hi;
}

int32_t threading_getnumthreads(const threading *pool) { return pool->n; }

void threading_setspin(threading *pool, int64_t spin) {
  // A negative limit becomes 0, which sends waiting threads straight to sleep.
  __atomic_store_n(&pool->spin, spin < 0 ? 0 : spin, __ATOMIC_RELAXED);
}

void threading_settle(threading *pool) {
  if (pool->settle) return;
  int64_t spin = pool->spin;
  // The schedule remains static with chunk 1 afterwards; a caller that wants another one has to
  // set it again.
  threading_setschedule(pool, THREADING_STATIC, 1);
  threading_setspin(pool, 0);
  pool->settle = 1;
  // The empty job takes each started worker out of its present wait and returns after all of them
  // have counted down. The spin limit is 0 meanwhile and restored below.
  threading_run(pool, empty_job, nullptr, 0, 1);
  pool->settle = 0;
  threading_setspin(pool, spin);
}

sysatomic *sysatomic_create(sysenv *sys, int32_t count) {
  if (count < 0) return nullptr;
  sysatomic *c = SYSENV_CALLOC(sys, sysatomic, 1);
  if (!c) return nullptr;
  // The extra element keeps the request above zero bytes when count is 0.
  c->alloc = SYSENV_CALLOC(sys, int32_t, (uint64_t)count + 1);
  if (!c->alloc) {
    SYSENV_FREE(sys, c);
    return nullptr;
  }
  c->sys = sys;
  c->counters = static_cast<int32_t *>(c->alloc);
  SYSENV_ASSERT(sys, (reinterpret_cast<uintptr_t>(c->counters) & 3) == 0);
  c->count = count;
  return c;
}

void sysatomic_delete(sysatomic **pc) {
  sysatomic *c = *pc;
  if (!c) return;
  sysenv *sys = c->sys;
  SYSENV_FREE(sys, c->alloc);
  SYSENV_FREE(sys, c);
  *pc = nullptr;
}

namespace {
int32_t add(sysatomic *c, int32_t i, int32_t delta) {
  int32_t *p = &c->counters[i];
  int32_t old = __atomic_load_n(p, __ATOMIC_SEQ_CST);
  // A failed exchange loads the value found into old, so the next round adds delta to the current
  // value.
  while (!__atomic_compare_exchange_n(p, &old, old + delta, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
  }
  return old + delta;
}
}  // namespace

int32_t sysatomic_inc(sysatomic *c, int32_t i) { return add(c, i, 1); }
int32_t sysatomic_dec(sysatomic *c, int32_t i) { return add(c, i, -1); }

int32_t sysatomic_get(sysatomic *c, int32_t i) {
  // Exchanging 0 for 0 never changes the counter: either it holds 0 and keeps it, or the exchange
  // fails and expected receives the value. This gives a sequentially consistent read.
  int32_t expected = 0;
  __atomic_compare_exchange_n(&c->counters[i], &expected, 0, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return expected;
}

int32_t sysatomic_cas(sysatomic *c, int32_t i, int32_t expected, int32_t value) {
  // On success expected is unchanged, on failure it receives the value found; the exchange took
  // place exactly when the result equals the expected argument.
  __atomic_compare_exchange_n(&c->counters[i], &expected, value, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return expected;
}

void sysatomic_setrange(sysatomic *c, int32_t first, int32_t end, const int32_t *values) {
  // Both arrays share the index: with first = 2 the first value used is values[2], not values[0].
  for (int32_t i = first; i < end; i++) c->counters[i] = values[i];
}
