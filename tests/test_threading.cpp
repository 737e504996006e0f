// The POSIX thread pool (static and dynamic chunks, caller as worker 0) and the atomic counters.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "cpub/threading.h"
#include "support/testsupport.h"

namespace {

using lyraxtest::FailAlloc;
using Chunks = std::vector<std::vector<std::pair<int32_t, int32_t>>>;

// Runs jobs on a worker pool and checks which worker got which index range, then updates an array
// of atomic counters from several threads. A pool test builds an environment with make, creates a
// pool from it, and hands threading_run a callback plus a pointer to the object that collects
// results. Callbacks run on several threads at once, so they write to their worker's own slot or
// use atomics. Results are read after threading_run returns, and the pool is deleted before its
// environment.
sysenv *make(FailAlloc *fa = nullptr) {
  if (fa)
    return sysenv_create(1, 10, fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                         lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
  return sysenv_create(1, 10, nullptr, nullptr, nullptr, nullptr, nullptr);
}

struct Record {
  Chunks chunks;
  std::vector<std::thread::id> thread;
};
// Needs no lock because worker w touches nothing but slot w. The slots must exist before the job
// starts, as growing either vector here would race with the other workers.
void record(int32_t w, int32_t first, int32_t end, void *d) {
  auto *r = static_cast<Record *>(d);
  r->chunks[w].emplace_back(first, end);
  r->thread[w] = std::this_thread::get_id();
}

Record run(threading *pool, int32_t kind, int32_t chunk, int32_t first, int32_t end) {
  Record r;
  r.chunks.resize(threading_getnumthreads(pool));
  r.thread.resize(threading_getnumthreads(pool));
  threading_setschedule(pool, kind, chunk);
  threading_run(pool, record, &r, first, end);
  return r;
}

TEST(Threading, StaticChunksByWorker) {
  sysenv *sys = make();
  int32_t status = 0;
  threading *pool = nullptr;
  threading_create(sys, &pool, 3, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(threading_getnumthreads(pool), 3);
  Record r = run(pool, THREADING_STATIC, 1, 0, 7);
  // Chunk k goes to worker k mod 3, so with chunk size 1 worker 0 gets indices 0, 3 and 6. The
  // closing {7, 7} is an empty call at the end of the range, which each worker gets once.
  EXPECT_EQ(r.chunks[0], (std::vector<std::pair<int32_t, int32_t>>{{0, 1}, {3, 4}, {6, 7}, {7, 7}}));
  EXPECT_EQ(r.chunks[1], (std::vector<std::pair<int32_t, int32_t>>{{1, 2}, {4, 5}, {7, 7}}));
  EXPECT_EQ(r.chunks[2], (std::vector<std::pair<int32_t, int32_t>>{{2, 3}, {5, 6}, {7, 7}}));
  EXPECT_EQ(r.thread[0], std::this_thread::get_id());
  EXPECT_NE(r.thread[1], std::this_thread::get_id());
  EXPECT_NE(r.thread[1], r.thread[2]);
  // An empty range: one empty chunk per thread.
  r = run(pool, THREADING_STATIC, 5, 4, 4);
  for (auto &c : r.chunks) EXPECT_EQ(c, (std::vector<std::pair<int32_t, int32_t>>{{4, 4}}));
  // Chunk numbers near the top of the int32 range do not wrap.
  r = run(pool, THREADING_STATIC, 1 << 30, INT32_MAX - 10, INT32_MAX);
  // Adding the chunk size to the first index would exceed INT32_MAX, so the end has to be clipped
  // without forming that sum in 32 bits.
  EXPECT_EQ(r.chunks[0], (std::vector<std::pair<int32_t, int32_t>>{{INT32_MAX - 10, INT32_MAX}, {INT32_MAX, INT32_MAX}}));
  threading_settle(pool);
  threading_delete(&pool);
  EXPECT_EQ(pool, nullptr);
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

TEST(Threading, SingleThreadPoolRunsOnCaller) {
  sysenv *sys = make();
  int32_t status = 0;
  threading *pool = nullptr;
  threading_create(sys, &pool, 1, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(pool->started, 0);
  Record r = run(pool, THREADING_STATIC, 4, 10, 21);
  EXPECT_EQ(r.chunks[0], (std::vector<std::pair<int32_t, int32_t>>{{10, 14}, {14, 18}, {18, 21}, {21, 21}}));
  EXPECT_EQ(r.thread[0], std::this_thread::get_id());
  threading_delete(&pool);
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

// Counts visits per index. Atomics keep the count right even if two workers were given the same
// index, so a scheduling error shows as 2 rather than as a data race.
struct Cover {
  std::vector<std::atomic<int>> hits;
  std::atomic<int> empties{0};
  explicit Cover(size_t n) : hits(n) {}
};
void cover(int32_t, int32_t first, int32_t end, void *d) {
  auto *c = static_cast<Cover *>(d);
  if (first == end) c->empties++;
  for (int32_t i = first; i < end; i++) c->hits[i]++;
}

TEST(Threading, EveryIndexOnceOverManyShortJobs) {
  sysenv *sys = make();
  for (int32_t n : {2, 4}) {
    int32_t status = 0;
    threading *pool = nullptr;
    threading_create(sys, &pool, n, &status);
    ASSERT_EQ(status, 0);
    for (int64_t spin : {0, 1, 100000}) {
      threading_setspin(pool, spin);
      for (int32_t kind : {THREADING_STATIC, THREADING_DYNAMIC}) {
        for (int32_t job = 0; job < 30; job++) {
          int32_t chunk = 1 + job % 9, end = 50 + job * 13;
          Cover c(end);
          threading_setschedule(pool, kind, chunk);
          threading_run(pool, cover, &c, 0, end);
          for (int32_t i = 0; i < end; i++) ASSERT_EQ(c.hits[i].load(), 1) << n << " " << kind << " " << i;
          // The range holds at least 50 indices here, so n empties mean one closing call per
          // worker, under the dynamic schedule too.
          ASSERT_EQ(c.empties.load(), n);
        }
      }
    }
    threading_delete(&pool);
  }
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

TEST(Threading, CreationFailures) {
  // A status already set: the out pool is cleared and nothing else changes,
  // so deleting it afterwards is harmless.
  int32_t status = 7;
  threading *pool = reinterpret_cast<threading *>(0x1);
  threading_create(nullptr, &pool, 4, &status);
  EXPECT_EQ(status, 7);
  EXPECT_EQ(pool, nullptr);
  threading_delete(&pool);
  for (int64_t k = 1;; k++) {
    FailAlloc fa;
    sysenv *sys = make(&fa);
    ASSERT_NE(sys, nullptr);
    // Makes the k-th allocation after the environment's own fail. The sweep ends at the first k
    // that is not reached, when creation and job have run without a failure.
    fa.fail_at = fa.count + k;
    status = 0;
    pool = nullptr;
    threading_create(sys, &pool, 3, &status);
    if (status) EXPECT_EQ(status, THREADING_ERR_SPACE);
    else {
      Cover c(10);
      threading_run(pool, cover, &c, 0, 10);
      for (int32_t i = 0; i < 10; i++) EXPECT_EQ(c.hits[i].load(), 1);
    }
    threading_delete(&pool);
    EXPECT_EQ(sysenv_delete(&sys), 0) << k;
    EXPECT_EQ(fa.live, 0) << k;
    if (!fa.failed) break;
  }
}

TEST(Sysatomic, OperationsAndContention) {
  sysenv *sys = make();
  sysatomic *c = sysatomic_create(sys, 3);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(sysatomic_get(c, 2), 0);
  EXPECT_EQ(sysatomic_inc(c, 1), 1);
  EXPECT_EQ(sysatomic_dec(c, 1), 0);
  EXPECT_EQ(sysatomic_dec(c, 1), -1);
  int32_t values[3] = {5, 6, 7};
  // Fills slots 1 and 2, the end being exclusive, and indexes values by slot number: slot 1 gets 6
  // and slot 2 gets 7, while values[0] goes unused.
  sysatomic_setrange(c, 1, 3, values);
  EXPECT_EQ(sysatomic_get(c, 0), 0);
  EXPECT_EQ(sysatomic_get(c, 2), 7);
  EXPECT_EQ(sysatomic_cas(c, 2, 3, 9), 7);  // wrong expectation: nothing changes
  EXPECT_EQ(sysatomic_get(c, 2), 7);
  // The old value comes back whether or not the swap happened, so a caller detects success by
  // comparing it with the expected value.
  EXPECT_EQ(sysatomic_cas(c, 2, 7, 9), 7);
  EXPECT_EQ(sysatomic_get(c, 2), 9);
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; t++)
    ts.emplace_back([c] {
      for (int i = 0; i < 5000; i++) {
        sysatomic_inc(c, 0);
        sysatomic_dec(c, 1);
      }
    });
  for (auto &t : ts) t.join();
  EXPECT_EQ(sysatomic_get(c, 0), 20000);
  // Slot 1 still held 6 from setrange, so 4 times 5000 decrements leave -19994.
  EXPECT_EQ(sysatomic_get(c, 1), 6 - 20000);
  sysatomic_delete(&c);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

}  // namespace
