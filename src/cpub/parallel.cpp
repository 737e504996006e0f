// Parallel loops, range splitters and fork-join as a thin layer over oneTBB.
//
// All parallel work runs inside one explicit task arena whose concurrency is
// the worker count. An explicit arena numbers its slots 0 .. count - 1, and a
// slot is held by one thread at a time, so the slot number serves as the worker
// number that indexes per-worker data. Arenas are kept for the life of the
// process (one per count ever set), because a region that started in an
// arena may still run in it while another thread changes the count.
#include "cpub/parallel.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_invoke.h>
#include <oneapi/tbb/task_arena.h>

#include <atomic>
#include <mutex>
#include <new>

#include "cpub/ivector.h"

namespace {

// Static storage for the arenas (index = worker count) and for the one
// thread-limit control; constructed in place on first use.
alignas(tbb::task_arena) unsigned char g_arenastore[PARALLEL_MAXWORKERS + 1][sizeof(tbb::task_arena)];
bool g_arenamade[PARALLEL_MAXWORKERS + 1];
alignas(tbb::global_control) unsigned char g_controlstore[sizeof(tbb::global_control)];
bool g_controlmade;

std::mutex g_lock;                          // guards the stores above
std::atomic<tbb::task_arena *> g_arena{nullptr};  // the arena of the current count
std::atomic<int32_t> g_count{0};

tbb::task_arena *arena_of(int32_t count) {
  auto *a = reinterpret_cast<tbb::task_arena *>(g_arenastore[count]);
  if (!g_arenamade[count]) {
    // One slot is kept for the thread that enters the arena, count - 1 for the run time's workers.
    // The run time initializes it on the first region that enters it: an arena made only to hold
    // a count (the default one that the first query of the count makes, or one for a single
    // thread whose loops never enter it) costs no start-up.
    new (a) tbb::task_arena(count, 1);
    g_arenamade[count] = true;
  }
  return a;
}

// The run time starts no more threads than its global limit; raise the limit
// when a count above the machine's default concurrency is asked for.
void set_threadlimit(int32_t count) {
  if (g_controlmade) {
    reinterpret_cast<tbb::global_control *>(g_controlstore)->~global_control();
    g_controlmade = false;
  }
  if (count > tbb::info::default_concurrency()) {
    new (g_controlstore) tbb::global_control(tbb::global_control::max_allowed_parallelism, (size_t)count);
    g_controlmade = true;
  }
}

void install(int32_t count) {
  set_threadlimit(count);
  g_arena.store(arena_of(count), std::memory_order_release);
  g_count.store(count, std::memory_order_release);
}

tbb::task_arena *current_arena() {
  tbb::task_arena *a = g_arena.load(std::memory_order_acquire);
  if (a) return a;
  std::lock_guard<std::mutex> guard(g_lock);
  a = g_arena.load(std::memory_order_acquire);
  if (!a) {
    int32_t n = tbb::info::default_concurrency();
    if (n < 1) n = 1;
    if (n > PARALLEL_MAXWORKERS) n = PARALLEL_MAXWORKERS;
    install(n);
    a = g_arena.load(std::memory_order_acquire);
  }
  return a;
}

// The arena a thread works in while it runs our bodies, leaves and tasks.
// Nested calls stay in it, so that the worker numbers of one region never mix
// with those of an arena installed later by another thread.
thread_local tbb::task_arena *t_arena = nullptr;

// Above 0 inside parallel_runinline: every routine runs in the calling thread.
thread_local int32_t t_inline = 0;

struct arena_mark {
  tbb::task_arena *saved;
  explicit arena_mark(tbb::task_arena *a) : saved(t_arena) { t_arena = a; }
  ~arena_mark() { t_arena = saved; }
  arena_mark(const arena_mark &) = delete;
  arena_mark &operator=(const arena_mark &) = delete;
};

// Runs f(arena) inside the arena (directly when the caller is already in it).
template <class F>
void in_arena(const F &f) {
  tbb::task_arena *a = t_arena ? t_arena : current_arena();
  a->execute([&] {
    arena_mark mark(a);
    f(a);
  });
}

// Iteration k of a counted loop maps to first + k x step.
template <class I, class B>
void counted_loop(I first, I end, I step, B body, void *data) {
  int64_t count = ((int64_t)end - (int64_t)first - 1) / (int64_t)step + 1;
  in_arena([&](tbb::task_arena *a) {
    tbb::parallel_for(tbb::blocked_range<int64_t>(0, count), [&](const tbb::blocked_range<int64_t> &r) {
      arena_mark mark(a);
      for (int64_t k = r.begin(); k != r.end(); ++k) body((I)((int64_t)first + k * (int64_t)step), data);
    });
  });
}

void split32(tbb::task_arena *a, int32_t first, int32_t end, int32_t grain, int32_t depth, parallel_leafint leaf,
             void *data) {
  arena_mark mark(a);
  if (depth <= 0 || (int64_t)end - (int64_t)first < 2 * (int64_t)grain) {
    leaf(depth, first, end, data);
    return;
  }
  int32_t mid = (int32_t)(((int64_t)first + (int64_t)end) / 2);
  tbb::parallel_invoke([=] { split32(a, first, mid, grain, depth - 1, leaf, data); },
                       [=] { split32(a, mid, end, grain, depth - 1, leaf, data); });
}

void split64(tbb::task_arena *a, int64_t first, int64_t end, int64_t grain, int32_t depth, parallel_leaflong leaf,
             void *data) {
  arena_mark mark(a);
  if (depth <= 0 || end - first < 2 * grain) {
    leaf(first, end, data);
    return;
  }
  // With grain >= 1 the range has at least 2 indices here and the midpoint lies in [first, end].
  int64_t mid = first / 2 + end / 2;
  tbb::parallel_invoke([=] { split64(a, first, mid, grain, depth - 1, leaf, data); },
                       [=] { split64(a, mid, end, grain, depth - 1, leaf, data); });
}

// split32 and split64 in the calling thread: the same pieces, one after the other.
void inline32(int32_t first, int32_t end, int32_t grain, int32_t depth, parallel_leafint leaf, void *data) {
  if (depth <= 0 || (int64_t)end - (int64_t)first < 2 * (int64_t)grain) {
    leaf(depth, first, end, data);
    return;
  }
  int32_t mid = (int32_t)(((int64_t)first + (int64_t)end) / 2);
  inline32(first, mid, grain, depth - 1, leaf, data);
  inline32(mid, end, grain, depth - 1, leaf, data);
}

void inline64(int64_t first, int64_t end, int64_t grain, int32_t depth, parallel_leaflong leaf, void *data) {
  if (depth <= 0 || end - first < 2 * grain) {
    leaf(first, end, data);
    return;
  }
  int64_t mid = first / 2 + end / 2;
  inline64(first, mid, grain, depth - 1, leaf, data);
  inline64(mid, end, grain, depth - 1, leaf, data);
}

}  // namespace

void parallel_forint(int32_t parallel, int32_t first, int32_t end, int32_t step, parallel_bodyint body,
                     void *data) {
  if (step < 1) return;
  if (!parallel || t_inline > 0 || (int64_t)first + step >= end) {
    for (int64_t i = first; i < end; i += step) body((int32_t)i, data);
    return;
  }
  if (first >= end) return;
  counted_loop<int32_t>(first, end, step, body, data);
}

void parallel_forlong(int32_t parallel, int64_t first, int64_t end, int64_t step, parallel_bodylong body,
                      void *data) {
  if (step < 1) return;
  if (!parallel || t_inline > 0 || first >= end || end - first <= step) {
    // The serial loop stops before i + step could pass the largest int64.
    for (int64_t i = first; i < end; ) {
      body(i, data);
      if (end - i <= step) break;
      i += step;
    }
    return;
  }
  counted_loop<int64_t>(first, end, step, body, data);
}

void parallel_splitrange(int32_t first, int32_t end, int32_t grain, int32_t depth, parallel_leafint leaf,
                         void *data) {
  if (depth <= 0 || (int64_t)end - (int64_t)first < 2 * (int64_t)grain) {
    leaf(depth, first, end, data);
    return;
  }
  if (t_inline > 0) {
    inline32(first, end, grain, depth, leaf, data);
    return;
  }
  in_arena([&](tbb::task_arena *a) { split32(a, first, end, grain, depth, leaf, data); });
}

void parallel_splitrangelong(int64_t first, int64_t end, int64_t grain, int32_t depth, parallel_leaflong leaf,
                             void *data) {
  if (grain < 1) grain = 1;
  if (grain > INT64_MAX / 2) grain = INT64_MAX / 2;
  if (depth <= 0 || end - first < 2 * grain) {
    leaf(first, end, data);
    return;
  }
  if (t_inline > 0) {
    inline64(first, end, grain, depth, leaf, data);
    return;
  }
  in_arena([&](tbb::task_arena *a) { split64(a, first, end, grain, depth, leaf, data); });
}

int32_t parallel_splitdepth() {
  int32_t w = parallel_getnumworkers();
  if (w <= 1) return 0;
  return ivector_ceillog2(2 * w);
}

void parallel_invoke(int32_t n, const parallel_taskfn *task, void *const *data) {
  if (n <= 0) return;
  if (n == 1 || t_inline > 0) {
    for (int32_t k = 0; k < n; k++) task[k](data[k]);
    return;
  }
  in_arena([&](tbb::task_arena *a) {
    auto run = [&](int32_t k) {
      arena_mark mark(a);
      task[k](data[k]);
    };
    if (n == 2) {
      tbb::parallel_invoke([&] { run(0); }, [&] { run(1); });
    } else if (n == 3) {
      tbb::parallel_invoke([&] { run(0); }, [&] { run(1); }, [&] { run(2); });
    } else {
      tbb::parallel_for(tbb::blocked_range<int32_t>(0, n), [&](const tbb::blocked_range<int32_t> &r) {
        for (int32_t k = r.begin(); k != r.end(); ++k) run(k);
      });
    }
  });
}

int32_t parallel_getnumworkers() {
  current_arena();
  return g_count.load(std::memory_order_acquire);
}

int32_t parallel_setnumworkers(int32_t count) {
  if (count < 1 || count > PARALLEL_MAXWORKERS) return 0;
  std::lock_guard<std::mutex> guard(g_lock);
  install(count);
  return 1;
}

int32_t parallel_getworkerid() {
  int idx = tbb::this_task_arena::current_thread_index();
  return idx < 0 ? 0 : (int32_t)idx;
}

int64_t parallel_calltask(void *, parallel_calltaskfn task, void *data) { return task(data); }

void parallel_runinline(parallel_taskfn task, void *data) {
  t_inline++;
  task(data);
  t_inline--;
}
