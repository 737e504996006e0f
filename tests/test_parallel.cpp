// Parallel loops, splitters, fork-join and worker numbering.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "cpub/parallel.h"

namespace {

// The mutex guards both vectors, and a visit appends to both under one lock, so idx[k] and thr[k]
// belong to the same call. Their order is the order of arrival.
struct Visits {
  std::mutex m;
  std::vector<int64_t> idx;
  std::vector<std::thread::id> thr;
};

void visit32(int32_t i, void *d) {
  auto *v = static_cast<Visits *>(d);
  std::lock_guard<std::mutex> g(v->m);
  v->idx.push_back(i);
  v->thr.push_back(std::this_thread::get_id());
}
void visit64(int64_t i, void *d) {
  auto *v = static_cast<Visits *>(d);
  std::lock_guard<std::mutex> g(v->m);
  v->idx.push_back(i);
  v->thr.push_back(std::this_thread::get_id());
}

TEST(Parallel, CountedLoopsVisitEachIndexOnce) {
  ASSERT_EQ(parallel_setnumworkers(4), 1);
  struct Case {
    // 0 asks for the serial loop, 1 for the parallel one.
    int32_t flag;
    int64_t first, end, step;
    std::vector<int64_t> want;  // empty: computed
  };
  const int64_t big = INT64_MAX - 5;
  // The end is exclusive and the step need not divide the range: 0 to 10 by 3 visits 0, 3, 6, 9,
  // and 2 to 9 by 10 visits just 2. A range with first at or past end visits nothing.
  std::vector<Case> cases = {
      {0, 5, 5, 1, {}},       {1, 5, 5, 1, {}},       {0, 7, 3, 1, {}},    {1, 7, 3, 1, {}},
      {1, 0, 10, 3, {0, 3, 6, 9}}, {0, 0, 10, 3, {0, 3, 6, 9}}, {1, 4, 5, 1, {4}}, {1, 2, 9, 10, {2}},
      {1, -20, 20, 7, {-20, -13, -6, 1, 8, 15}}, {1, 0, 1000, 1, {}}, {1, 3, 10, 0, {}}, {1, 3, 10, -1, {}},
  };
  // Cases with step 0 or -1 keep their empty list, which here means that no call is expected.
  // Filling them with this loop would not work, as a step of 0 would not advance.
  for (auto &c : cases)
    if (c.want.empty() && c.step > 0)
      for (int64_t i = c.first; i < c.end; i += c.step) c.want.push_back(i);
  for (const auto &c : cases) {
    for (int wide = 0; wide < 2; wide++) {
      Visits v;
      if (wide)
        parallel_forlong(c.flag, c.first, c.end, c.step, visit64, &v);
      else
        parallel_forint(c.flag, (int32_t)c.first, (int32_t)c.end, (int32_t)c.step, visit32, &v);
      std::vector<int64_t> got = v.idx;
      // Parallel visits arrive in an arbitrary order and are sorted before the comparison. A
      // serial run has to be ascending as recorded, so it is checked unsorted.
      if (c.flag) std::sort(got.begin(), got.end());
      else EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
      EXPECT_EQ(got, c.want) << c.flag << " " << c.first << " " << c.end << " " << c.step << " wide " << wide;
      // The serial fall-back and a single index run in the calling thread.
      if (!c.flag || c.want.size() == 1)
        for (auto t : v.thr) EXPECT_EQ(t, std::this_thread::get_id());
    }
  }
  // 64-bit bounds at the top of the range neither overflow nor stop early.
  for (int32_t flag : {0, 1}) {
    Visits v;
    parallel_forlong(flag, big - 10, big, 3, visit64, &v);
    std::sort(v.idx.begin(), v.idx.end());
    EXPECT_EQ(v.idx, (std::vector<int64_t>{big - 10, big - 7, big - 4, big - 1}));
  }
  Visits v;
  // The last index is INT32_MAX - 1, and adding the step 2 to it does not fit in 32 bits. A loop
  // that simply stepped its counter past the end would overflow here.
  parallel_forint(1, INT32_MAX - 5, INT32_MAX, 2, visit32, &v);
  std::sort(v.idx.begin(), v.idx.end());
  EXPECT_EQ(v.idx, (std::vector<int64_t>{INT32_MAX - 5, INT32_MAX - 3, INT32_MAX - 1}));
}

struct Leaves {
  std::mutex m;
  std::vector<std::tuple<int64_t, int64_t, int64_t>> got;  // depth (or -1), first, end
};
void leaf32(int32_t depth, int32_t first, int32_t end, void *d) {
  auto *l = static_cast<Leaves *>(d);
  std::lock_guard<std::mutex> g(l->m);
  l->got.emplace_back(depth, first, end);
}
// The 64-bit callback is not told the depth, hence the -1 in its place.
void leaf64(int64_t first, int64_t end, void *d) {
  auto *l = static_cast<Leaves *>(d);
  std::lock_guard<std::mutex> g(l->m);
  l->got.emplace_back(-1, first, end);
}

std::vector<std::tuple<int64_t, int64_t, int64_t>> split32(int32_t first, int32_t end, int32_t grain, int32_t depth) {
  Leaves l;
  parallel_splitrange(first, end, grain, depth, leaf32, &l);
  // The start alone orders these leaves, because the 32-bit cases used here give disjoint leaves
  // that are not empty.
  std::sort(l.got.begin(), l.got.end(), [](auto &a, auto &b) { return std::get<1>(a) < std::get<1>(b); });
  return l.got;
}
std::vector<std::tuple<int64_t, int64_t, int64_t>> split64(int64_t first, int64_t end, int64_t grain, int32_t depth) {
  Leaves l;
  parallel_splitrangelong(first, end, grain, depth, leaf64, &l);
  // The end has to break ties, since an empty leaf can share its start with the next one, as {3,
  // 3} and {3, 5} do below.
  std::sort(l.got.begin(), l.got.end(), [](auto &a, auto &b) {
    return std::make_pair(std::get<1>(a), std::get<2>(a)) < std::make_pair(std::get<1>(b), std::get<2>(b));
  });
  return l.got;
}

TEST(Parallel, SplittersFollowTheSplitRule) {
  using T = std::tuple<int64_t, int64_t, int64_t>;
  ASSERT_EQ(parallel_setnumworkers(4), 1);
  // With depth 0 the whole range is one leaf. The first number of a 32-bit leaf is the depth left
  // over when splitting stopped.
  EXPECT_EQ(split32(3, 9, 1, 0), (std::vector<T>{{0, 3, 9}}));
  // The midpoint rounds down: 0 to 5 is cut at 2, leaving pieces of 2 and 3.
  EXPECT_EQ(split32(0, 5, 1, 1), (std::vector<T>{{0, 0, 2}, {0, 2, 5}}));
  // Length 5 is below twice the grain 3, so there is no cut and the depth stays 1.
  EXPECT_EQ(split32(0, 5, 3, 1), (std::vector<T>{{1, 0, 5}}));
  EXPECT_EQ(split32(0, 8, 1, 2), (std::vector<T>{{0, 0, 2}, {0, 2, 4}, {0, 4, 6}, {0, 6, 8}}));
  // Leaves of 3 indices (below 2 x grain) are not split further and keep their depth.
  EXPECT_EQ(split32(0, 6, 2, 3), (std::vector<T>{{2, 0, 3}, {2, 3, 6}}));
  // 32-bit bounds near the top: the midpoint is taken without overflow.
  EXPECT_EQ(split32(INT32_MAX - 4, INT32_MAX, 1, 1),
            (std::vector<T>{{0, INT32_MAX - 4, INT32_MAX - 2}, {0, INT32_MAX - 2, INT32_MAX}}));

  // The 64-bit splitter may put its cut at the start of the range, so a callback must accept an
  // empty leaf.
  EXPECT_EQ(split64(3, 5, 1, 1), (std::vector<T>{{-1, 3, 3}, {-1, 3, 5}}));
  EXPECT_EQ(split64(0, 5, 3, 1), (std::vector<T>{{-1, 0, 5}}));
  // A grain below 1 never splits an empty range, and every leaf stays inside the range.
  for (int64_t grain : {0, -3}) {
    EXPECT_EQ(split64(5, 5, grain, 6), (std::vector<T>{{-1, 5, 5}}));
    // A reversed range is handed on unchanged as one leaf, so the callback sees first above end.
    EXPECT_EQ(split64(7, 3, grain, 6), (std::vector<T>{{-1, 7, 3}}));
    for (auto [f, e] : {std::pair<int64_t, int64_t>{-7, 9}, {1, 4}, {INT64_MAX - 9, INT64_MAX}}) {
      auto leaves = split64(f, e, grain, 8);
      int64_t covered = 0;
      for (auto &[d, a, b] : leaves) {
        EXPECT_LE(f, a);
        EXPECT_LE(a, b);
        EXPECT_LE(b, e);
        covered += b - a;
      }
      // Every leaf lies inside the range, and together their lengths must add up to it: 16 for -7
      // to 9. Empty leaves add nothing.
      EXPECT_EQ(covered, e - f);
    }
  }
}

TEST(Parallel, DepthByWorkerCount) {
  struct Case {
    // For more than one worker the depth is the smallest d with 2^d at least twice the count: 3
    // workers need 6 leaves, so d is 3 and there are 8. A single worker gets depth 0 and no split.
    int32_t workers, depth;
  } cases[] = {{1, 0}, {2, 2}, {3, 3}, {4, 3}, {8, 4}};
  for (auto c : cases) {
    ASSERT_EQ(parallel_setnumworkers(c.workers), 1);
    EXPECT_EQ(parallel_getnumworkers(), c.workers);
    int32_t d = parallel_splitdepth();
    EXPECT_EQ(d, c.depth) << c.workers;
    // The depth gives 2^d leaves, at least two per worker, all of them exact halves.
    auto leaves = split32(0, 4096, 1, d);
    EXPECT_EQ((int64_t)leaves.size(), int64_t(1) << d);
    EXPECT_GE((int64_t)leaves.size(), c.workers == 1 ? 1 : 2 * c.workers);
    int64_t next = 0;
    for (auto &[dep, a, b] : leaves) {
      EXPECT_EQ(dep, 0);
      EXPECT_EQ(a, next);
      // 4096 is a power of two, so halving leaves no remainder at these depths. Depth 3 gives 8
      // leaves of 512.
      EXPECT_EQ(b - a, 4096 >> d);
      next = b;
    }
    EXPECT_EQ(next, 4096);
  }
  EXPECT_EQ(parallel_setnumworkers(0), 0);
  EXPECT_EQ(parallel_setnumworkers(PARALLEL_MAXWORKERS + 1), 0);
  // Both refused counts leave the setting alone, so the 8 of the last case above is still in
  // force.
  EXPECT_EQ(parallel_getnumworkers(), 8);
}

std::atomic<int> g_calls[64];
// These are plain values, not atomics. That works because each task writes just its own slot and
// the slots are read after parallel_invoke has returned.
std::thread::id g_thread[64];
void task(void *d) {
  // The pointer carries the task number itself and is not an address. It must stay below 64, the
  // size of the two arrays.
  int k = (int)(intptr_t)d;
  g_calls[k]++;
  g_thread[k] = std::this_thread::get_id();
}

TEST(Parallel, ForkJoinRunsEveryTaskOnce) {
  ASSERT_EQ(parallel_setnumworkers(3), 1);
  for (int32_t n : {0, 1, 2, 3, 4, 17, 64}) {
    for (auto &c : g_calls) c = 0;
    std::vector<parallel_taskfn> fns(n, task);
    std::vector<void *> data(n);
    for (int32_t k = 0; k < n; k++) data[k] = (void *)(intptr_t)k;
    parallel_invoke(n, fns.data(), data.data());
    // Slots from n on must still be 0, so a task run twice and a call beyond the list both show
    // up. The counts tried lie below, at and above the 3 workers.
    for (int32_t k = 0; k < 64; k++) EXPECT_EQ(g_calls[k].load(), k < n ? 1 : 0) << n << " " << k;
    if (n == 1) EXPECT_EQ(g_thread[0], std::this_thread::get_id());
  }
  // The value returned by the function must come back through parallel_calltask: 41 + 1.
  int64_t value = 41;
  EXPECT_EQ(parallel_calltask(nullptr, [](void *d) -> int64_t { return *static_cast<int64_t *>(d) + 1; }, &value),
            42);
}

// Inside parallel_runinline every loop, split and fork-join, nested ones too, runs in the calling
// thread in order, and the splits give the leaves of a parallel run.
struct InlineRun {
  Visits loop32, loop64, nested;
  Leaves leaves;
};
void nestedvisit(int32_t i, void *d) {
  auto *r = static_cast<InlineRun *>(d);
  // Each outer index owns three numbers that no other index produces: i = 2 adds 20, 21, 22. The
  // recorded list thus shows whether a nested loop finished before the next outer index began.
  parallel_forint(1, 10 * i, 10 * i + 3, 1, visit32, &r->nested);
}
void inlinebody(void *d) {
  auto *r = static_cast<InlineRun *>(d);
  // The loops here ask for parallel execution with flag 1, so it is parallel_runinline that must
  // hold them in the calling thread.
  parallel_forint(1, 0, 40, 1, visit32, &r->loop32);
  parallel_forlong(1, 5, 50, 3, visit64, &r->loop64);
  parallel_forint(1, 0, 4, 1, nestedvisit, r);
  parallel_splitrange(0, 6, 2, 3, leaf32, &r->leaves);
  parallel_splitrange(0, 8, 1, 2, leaf32, &r->leaves);
  parallel_splitrangelong(3, 5, 1, 1, leaf64, &r->leaves);
  std::vector<parallel_taskfn> fns(17, task);
  std::vector<void *> data(17);
  for (int32_t k = 0; k < 17; k++) data[k] = (void *)(intptr_t)k;
  parallel_invoke(17, fns.data(), data.data());
}

TEST(Parallel, InlineRunStaysInTheCallingThread) {
  ASSERT_EQ(parallel_setnumworkers(4), 1);
  for (auto &c : g_calls) c = 0;
  InlineRun r;
  parallel_runinline(inlinebody, &r);
  const std::thread::id me = std::this_thread::get_id();
  std::vector<int64_t> want32, want64, wantnested;
  for (int64_t i = 0; i < 40; i++) want32.push_back(i);
  for (int64_t i = 5; i < 50; i += 3) want64.push_back(i);
  for (int64_t i = 0; i < 4; i++)
    for (int64_t j = 0; j < 3; j++) wantnested.push_back(10 * i + j);
  // The recorded lists are compared unsorted, which checks the order of the calls as well as their
  // number.
  EXPECT_EQ(r.loop32.idx, want32);
  EXPECT_EQ(r.loop64.idx, want64);
  EXPECT_EQ(r.nested.idx, wantnested);
  for (const Visits *v : {&r.loop32, &r.loop64, &r.nested})
    for (const std::thread::id &t : v->thr) EXPECT_EQ(t, me);
  // The leaves in order of the pieces, as the parallel splits give them.
  using T = std::tuple<int64_t, int64_t, int64_t>;
  // These splits run outside parallel_runinline and are sorted by their helpers, each on its own.
  // Joining them in the order of the calls in inlinebody gives the list that an inline run must
  // record directly.
  std::vector<T> want = split32(0, 6, 2, 3), more = split32(0, 8, 1, 2), last = split64(3, 5, 1, 1);
  want.insert(want.end(), more.begin(), more.end());
  want.insert(want.end(), last.begin(), last.end());
  EXPECT_EQ(r.leaves.got, want);
  for (int32_t k = 0; k < 17; k++) {
    EXPECT_EQ(g_calls[k].load(), 1) << k;
    EXPECT_EQ(g_thread[k], me) << k;
  }
}

// Worker numbers: in range, and never held by two threads at once, also when
// regions nest and when several threads start regions at the same time.
struct Ids {
  // A flag is 1 while some thread is inside enter with that worker number.
  std::atomic<int> busy[PARALLEL_MAXWORKERS];
  std::atomic<int> clashes{0}, outside{0}, total{0};
  std::atomic<int> seen[PARALLEL_MAXWORKERS];
  int32_t count;
};
void enter(Ids *ids) {
  int32_t w = parallel_getworkerid();
  if (w < 0 || w >= ids->count) {
    ids->outside++;
    return;
  }
  // The exchange sets the flag and returns its old value in one step. An old value of 1 means that
  // another thread holds the same number at this moment.
  if (ids->busy[w].exchange(1)) ids->clashes++;
  ids->seen[w] = 1;
  // The pause keeps the flag set long enough for two holders of one number to overlap.
  std::this_thread::sleep_for(std::chrono::microseconds(20));
  ids->busy[w] = 0;
  ids->total++;
}
void inner(int32_t, void *d) { enter(static_cast<Ids *>(d)); }
void leafids(int32_t, int32_t first, int32_t end, void *d) {
  for (int32_t i = first; i < end; i++) enter(static_cast<Ids *>(d));
}
void outer(int32_t i, void *d) {
  // enter has cleared its flag before the nested region starts. Holding it across the region would
  // count a clash when the same thread comes back in with its own number.
  enter(static_cast<Ids *>(d));
  if (i % 4 == 0) parallel_forint(1, 0, 8, 1, inner, d);
  else if (i % 4 == 1) parallel_splitrange(0, 8, 1, 3, leafids, d);
}

TEST(Parallel, WorkerNumbersAreExclusiveAndNest) {
  for (int32_t workers : {2, 4, 8}) {
    ASSERT_EQ(parallel_setnumworkers(workers), 1);
    Ids ids;
    for (auto &b : ids.busy) b = 0;
    for (auto &b : ids.seen) b = 0;
    ids.count = workers;
    auto region = [&] { parallel_forint(1, 0, 40, 1, outer, &ids); };
    auto distinct = [&] {
      int n = 0;
      for (auto &b : ids.seen) n += b.load();
      return n;
    };
    // On a loaded machine the other workers may all be descheduled for one
    // short round: repeat it (up to ten times) before calling the work serial.
    int rounds = 0;
    do {
      // Two extra threads and the test's own thread start the same region together, so numbers
      // must stay exclusive across regions too.
      std::thread t1(region), t2(region);
      region();
      t1.join();
      t2.join();
      rounds++;
    } while (distinct() <= 1 && rounds < 10);
    EXPECT_EQ(ids.clashes.load(), 0) << workers;
    EXPECT_EQ(ids.outside.load(), 0) << workers;
    // One region makes 40 outer calls. Ten of the indices have i % 4 == 0 and ten have i % 4 == 1,
    // and each of those adds 8 more, giving 200 per region and 600 per round. Calls with a number
    // out of range are not in the total.
    EXPECT_EQ(ids.total.load(), rounds * 3 * (40 + 10 * 8 + 10 * 8)) << workers;
    EXPECT_GT(distinct(), 1) << "the work ran on one worker only";
  }
  // Outside a region the calling thread has number 0.
  EXPECT_EQ(parallel_getworkerid(), 0);
}

}  // namespace
