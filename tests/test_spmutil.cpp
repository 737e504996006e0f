// The two-step reachability pattern against a brute force.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "cpub/bufenv.h"
#include "cpub/sysenv.h"
#include "math/spmutil.h"
#include "support/testsupport.h"

namespace {

// List t occupies idx[start[t]] up to, but not including, idx[start[t] + len[t]]. The same entries
// are kept nested in lists for the brute force, so both forms must be filled together.
struct Map {
  std::vector<int32_t> len, idx;
  std::vector<int64_t> start;
  std::vector<std::vector<int32_t>> lists;
};

Map randmap(std::mt19937 &rng, int32_t n, int32_t range) {
  Map m;
  for (int32_t t = 0; t < n; t++) {
    std::vector<int32_t> l;
    int32_t c = (int32_t)(rng() % 4);
    for (int32_t k = 0; k < c; k++) l.push_back((int32_t)(rng() % range));  // repeats allowed
    // The offset is taken before the entries are appended: lengths 2, 0, 3 give starts 0, 2, 2.
    m.start.push_back((int64_t)m.idx.size());
    m.len.push_back(c);
    m.idx.insert(m.idx.end(), l.begin(), l.end());
    m.lists.push_back(l);
  }
  return m;
}

// Values in mid index the lists of fin, so they stay below b, and values in fin stay below a. Each
// of the k outputs owns a run of items, and an item picks a list of mid.
struct Case {
  int32_t a, b, nitems, k;
  Map mid, fin;
  std::vector<int32_t> itemcount, items;
  std::vector<int64_t> itemstart;
  std::vector<std::vector<int32_t>> want;  // in order of discovery
};

Case randcase(std::mt19937 &rng) {
  Case c;
  c.a = 1 + (int32_t)(rng() % 12);
  c.b = 1 + (int32_t)(rng() % 9);
  c.nitems = 1 + (int32_t)(rng() % 10);
  c.k = (int32_t)(rng() % 6);
  c.mid = randmap(rng, c.nitems, c.b);
  c.fin = randmap(rng, c.b, c.a);
  for (int32_t o = 0; o < c.k; o++) {
    c.itemstart.push_back((int64_t)c.items.size());
    int32_t n = (int32_t)(rng() % 4);
    c.itemcount.push_back(n);
    for (int32_t t = 0; t < n; t++) c.items.push_back((int32_t)(rng() % c.nitems));
    // Brute force: the middle indices first, then the final ones, each without repeats.
    std::vector<int32_t> mids, fins;
    for (int32_t t = 0; t < n; t++)
      for (int32_t x : c.mid.lists[c.items[c.itemstart[o] + t]])
        if (std::find(mids.begin(), mids.end(), x) == mids.end()) mids.push_back(x);
    for (int32_t x : mids)
      for (int32_t f : c.fin.lists[x])
        if (std::find(fins.begin(), fins.end(), f) == fins.end()) fins.push_back(f);
    c.want.push_back(fins);
  }
  return c;
}

// With a null out only count is filled; otherwise the indices of output o are written from
// out[start[o]].
int32_t run(sysenv *sys, bufenv *pool, const Case &c, std::vector<int32_t> &count, const std::vector<int64_t> &start,
            int32_t *out) {
  return spmutil_twosteppattern(sys, pool, c.a, c.b, 0, c.k, c.fin.len.data(), c.fin.start.data(), c.fin.idx.data(),
                                c.mid.len.data(), c.mid.start.data(), c.mid.idx.data(), c.itemcount.data(),
                                c.itemstart.data(), c.items.data(), count.data(), start.data(), out);
}

TEST(Spmutil, TwoStepPatternEqualsBruteForce) {
  sysenv *sys = sysenv_create(1, 10, nullptr, nullptr, nullptr, nullptr, nullptr);
  bufenv *pool = bufenv_create(sys, 64, 0);
  std::mt19937 rng(11);
  for (int trial = 0; trial < 60; trial++) {
    Case c = randcase(rng);
    // The extra element keeps the vectors non-empty when k is 0, and the -1 exposes a count that
    // was never written.
    std::vector<int32_t> count(c.k + 1, -1);
    std::vector<int64_t> start(c.k + 1, 0);
    ASSERT_EQ(run(sys, pool, c, count, start, nullptr), 1);
    for (int32_t o = 0; o < c.k; o++) {
      EXPECT_EQ(count[o], (int32_t)c.want[o].size());
      // Running sum that places the outputs back to back: counts 2, 0, 3 give starts 0, 2, 2, 5.
      start[o + 1] = start[o] + count[o];
    }
    std::vector<int32_t> out(start[c.k] + 1, -1);
    ASSERT_EQ(run(sys, pool, c, count, start, out.data()), 1);
    // Vectors are compared, not sets, so the order of discovery has to match as well.
    for (int32_t o = 0; o < c.k; o++)
      EXPECT_EQ(std::vector<int32_t>(out.begin() + start[o], out.begin() + start[o] + count[o]), c.want[o]);
  }
  bufenv_delete(&pool);
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

// Each round lets one more allocation through before the failure, until the call succeeds.
TEST(Spmutil, PoolFailureGivesZero) {
  std::mt19937 rng(12);
  Case c = randcase(rng);
  // Without outputs, only the call's own working memory is left to fail.
  c.k = 0;
  for (int64_t n = 1;; n++) {
    lyraxtest::FailAlloc fa;
    sysenv *sys = sysenv_create(1, 10, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
    bufenv *pool = bufenv_create(sys, 64, 0);
    ASSERT_NE(pool, nullptr);
    // Counted from the allocations already made, so that creating the environment and the pool is
    // not hit.
    fa.fail_at = fa.count + n;
    std::vector<int32_t> count(1);
    std::vector<int64_t> start(1);
    int32_t r = run(sys, pool, c, count, start, nullptr);
    // Disarmed before the clean-up, which must work after a failed call too.
    fa.fail_at = 0;
    bufenv_delete(&pool);
    EXPECT_EQ(sysenv_delete(&sys), 0);
    EXPECT_EQ(fa.live, 0);
    if (r == 1) break;
    EXPECT_EQ(r, 0);
  }
}

}  // namespace
