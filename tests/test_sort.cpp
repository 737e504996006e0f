// Quicksorts, the two-key sort and the grouping sort against std::sort and
// hand-built references.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "misc/sort.h"

namespace {

// Null until Env::SetUp fills it, then shared by the tests in this file. TearDown deletes it
// through its address, so a test must not delete or replace it.
sysenv *g_sys;

// EXPECT_DEATH matches its pattern against the stderr of the dying child process, so the hook
// prints there and flushes before the process can end.
void fatal_to_stderr(void *, const char *file, int32_t line, const char *text, int32_t) {
  fprintf(stderr, "FATAL[%s:%d] %s\n", file, line, text);
  fflush(stderr);
}

struct Env : ::testing::Environment {
  void SetUp() override {
    g_sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    sysenv_setfatalhook(g_sys, nullptr, fatal_to_stderr);
  }
  void TearDown() override { sysenv_delete(&g_sys); }
};
// The initializer registers the environment before main starts the tests. GoogleTest takes
// ownership of the object, so nothing here deletes it.
const auto *g_env = ::testing::AddGlobalTestEnvironment(new Env);

// Key patterns: random with many or few duplicates, all equal, sorted, reversed, organ pipe.
template <class K>
std::vector<K> pattern(int kind, int64_t n, std::mt19937 &rng) {
  std::vector<K> v(n);
  for (int64_t i = 0; i < n; i++) {
    switch (kind) {
      // The cast comes before the subtraction: rng() is unsigned, and subtracting first would wrap
      // instead of giving keys from -500000 to 499999.
      case 0: v[i] = (K)(rng() % 1000000) - 500000; break;
      case 1: v[i] = (K)(rng() % 3); break;
      case 2: v[i] = (K)7; break;
      case 3: v[i] = (K)i; break;
      case 4: v[i] = (K)(n - i); break;
      // Rises over the first half, then falls. For n = 5 the keys are 0, 1, 3, 2, 1.
      default: v[i] = (K)(i < n / 2 ? i : n - i); break;
    }
  }
  return v;
}

// Checks that keys are the sorted original and that sat maps each place to an original entry with that key.
template <class K, class S>
void check(const std::vector<K> &orig, const std::vector<K> &keys, const std::vector<S> &sat) {
  // The satellites must have started as 0 .. n-1, since each one is used as an index into orig. An
  // ASSERT that fails here leaves this function only, not the calling test.
  std::vector<K> want = orig;
  std::sort(want.begin(), want.end());
  ASSERT_EQ(keys, want);
  std::vector<char> seen(orig.size(), 0);
  for (size_t i = 0; i < sat.size(); i++) {
    ASSERT_GE(sat[i], 0);
    ASSERT_LT((size_t)sat[i], orig.size());
    // Comparing keys alone is not enough when keys repeat: with orig {7, 7}, satellites {0, 0}
    // would match both keys although entry 1 was lost.
    ASSERT_FALSE(seen[sat[i]]);
    seen[sat[i]] = 1;
    ASSERT_EQ(orig[sat[i]], keys[i]);
  }
}

TEST(Sort, QuicksortFamilyAgainstStdSort) {
  std::mt19937 rng(11);
  for (int64_t n : {0, 1, 2, 3, 5, 16, 17, 100, 1000, 20000}) {
    for (int kind = 0; kind < 6; kind++) {
      auto orig = pattern<int32_t>(kind, n, rng);
      // Sized for the widest use below: 64-bit satellites take two int32 slots each, starting at
      // offset 3. For n = 5 that use ends at slot 13 of 15.
      std::vector<int32_t> pool(3 + 2 * n + 2);
      // At least one element, so that data() is a real pointer for n = 0 too.
      std::vector<int64_t> stack(std::max<int64_t>(n, 1));
      {
        auto k = orig;
        std::vector<int32_t> s(n);
        for (int64_t i = 0; i < n; i++) s[i] = (int32_t)i;
        sort_int32key(g_sys, (int32_t)n, k.data(), s.data(), 3, 3 + n, pool.data());
        check(orig, k, s);
        k = orig;
        // Without satellites there is no mapping to verify, so only the order of the keys is
        // checked.
        sort_int32key(g_sys, (int32_t)n, k.data(), nullptr, 0, n, pool.data());
        EXPECT_TRUE(std::is_sorted(k.begin(), k.end()));
      }
      {
        auto k = orig;
        std::vector<int64_t> s(n);
        for (int64_t i = 0; i < n; i++) s[i] = i;
        sort_int32key64(g_sys, n, k.data(), s.data(), 3, 3 + 2 * n, pool.data());  // odd offset: unaligned int64s
        check(orig, k, s);
        k = orig;
        // The previous sort permuted s, so it must be the identity again before check can read it
        // as positions in orig.
        for (int64_t i = 0; i < n; i++) s[i] = i;
        sort_int32keystack(g_sys, n, k.data(), s.data(), stack.data());
        check(orig, k, s);
      }
      {
        std::vector<int64_t> k(orig.begin(), orig.end());
        // Moves the whole key into the upper 32 bits. The lower halves are all zero, so a
        // comparison that looked at them alone would find every key equal.
        for (auto &v : k) v *= INT64_C(1) << 32;
        auto o = k;
        std::vector<int32_t> s(n);
        for (int64_t i = 0; i < n; i++) s[i] = (int32_t)i;
        sort_int64key(g_sys, n, k.data(), s.data(), stack.data());
        check(o, k, s);
      }
      {
        std::vector<double> k(orig.begin(), orig.end());
        // Quarters are exact in binary, so distinct integers stay distinct, while a comparison
        // truncated to integers would merge 0.25, 0.5 and 0.75 with 0.
        for (auto &v : k) v *= 0.25;
        auto o = k;
        std::vector<int32_t> s(n);
        for (int64_t i = 0; i < n; i++) s[i] = (int32_t)i;
        sort_realkey(g_sys, (int32_t)n, k.data(), s.data(), 0, n, pool.data());
        check(o, k, s);
      }
    }
  }
}

TEST(Sort, RealKeysWithNaNEnd) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  std::mt19937 rng(5);
  for (int round = 0; round < 200; round++) {
    int32_t n = 1 + (int32_t)(rng() % 40);
    std::vector<double> k(n);
    for (auto &v : k) {
      int r = (int)(rng() % 8);
      v = r == 0 ? nan : r == 1 ? -inf : r == 2 ? inf : r == 3 ? -0.0 : (double)(rng() % 5);
    }
    // Every tenth round holds nothing but NaN, so nans equals n and the ordered part is empty.
    if (round % 10 == 0) std::fill(k.begin(), k.end(), nan);
    auto orig = k;
    std::vector<int32_t> s(n), pool(n);
    for (int32_t i = 0; i < n; i++) s[i] = i;
    sort_realkey(g_sys, n, k.data(), s.data(), 0, n, pool.data());
    int32_t nans = 0;
    for (double v : orig) nans += std::isnan(v);
    for (int32_t i = 0; i < n; i++) {
      // NaN keys must fill exactly the last nans places: with n = 5 and two of them, places 3 and
      // 4. The order test below stays in front of them because any comparison with NaN is false.
      EXPECT_EQ(std::isnan(k[i]), i >= n - nans) << round;
      if (i > 0 && i < n - nans) EXPECT_LE(k[i - 1], k[i]);
      // NaN differs from itself, so a NaN key is matched by kind and the others by value.
      EXPECT_TRUE(std::isnan(k[i]) ? std::isnan(orig[s[i]]) : orig[s[i]] == k[i]);
    }
  }
}

TEST(Sort, WorkSpaceChecks) {
  int32_t pool[4] = {0, 0, 0, 0};
  int32_t keys[2] = {2, 1};
  // The range from 1 to 2 offers one slot for two keys. The death test runs the call in a child
  // process, so keys is still {2, 1} for the next call, which has room for both.
  EXPECT_DEATH(sort_int32key(g_sys, 2, keys, nullptr, 1, 2, pool), "Assertion failed");
  sort_int32key(g_sys, 2, keys, nullptr, 1, 3, pool);
  EXPECT_EQ(keys[0], 1);
  EXPECT_EQ(keys[1], 2);
  int32_t k3[3] = {3, 2, 1};
  // Three 64-bit satellites demand six int32 slots, even though the satellite pointer is null.
  EXPECT_DEATH(sort_int32key64(g_sys, 3, k3, nullptr, 0, 4, pool), "Space. demand: 6 supply: 4");
  int32_t k1[2] = {0, 1}, k2[2] = {0, 0};
  int64_t pos[2] = {0, 1};
  // The demand is 5 * 2 entries plus 2 * 4 for the larger range, which makes 18.
  // TwoKeysAgainstStdSort sizes its pool by the same rule.
  EXPECT_DEATH(sort_twokeys(g_sys, 4, 4, 2, k1, k2, pos, 0, 4, pool), "Space. demand: 18 supply: 4");
}

TEST(Sort, TwoKeysAgainstStdSort) {
  std::mt19937 rng(9);
  struct Case {
    int32_t r1, r2;
    int64_t n;
  } cases[] = {{4, 4, 1}, {4, 4, 2}, {4, 3, 0},  {1000, 7, 50},  {1000, 1000, 60}, {8, 1000, 300},
               {8, 12, 300}, {3, 2, 500}, {50, 400, 2000}, {2000, 2, 100}};
  for (auto c : cases) {
    std::vector<int32_t> k1(c.n), k2(c.n);
    for (int64_t i = 0; i < c.n; i++) {
      k1[i] = (int32_t)(rng() % c.r1);
      k2[i] = (int32_t)(rng() % c.r2);
    }
    auto o1 = k1, o2 = k2;
    std::vector<int64_t> pos(c.n);
    for (int64_t i = 0; i < c.n; i++) pos[i] = i;
    // The leading 2 matches the start offset passed below; the rest is the exact demand, so the
    // sort gets no spare slots.
    std::vector<int32_t> pool(2 + 5 * c.n + 2 * std::max(c.r1, c.r2));
    sort_twokeys(g_sys, c.r1, c.r2, c.n, k1.data(), k2.data(), pos.data(), 2, (int64_t)pool.size(), pool.data());
    std::vector<std::pair<int32_t, int32_t>> want(c.n);
    for (int64_t i = 0; i < c.n; i++) want[i] = {o1[i], o2[i]};
    std::sort(want.begin(), want.end());
    std::vector<char> seen(c.n, 0);
    for (int64_t i = 0; i < c.n; i++) {
      ASSERT_EQ(std::make_pair(k1[i], k2[i]), want[i]) << c.r1 << " " << c.r2 << " " << c.n << " at " << i;
      ASSERT_FALSE(seen[pos[i]]);
      seen[pos[i]] = 1;
      // Equal key pairs may come out in any order, so pos is checked by looking up the original
      // keys, not against a fixed permutation.
      ASSERT_EQ(o1[pos[i]], k1[i]);
      ASSERT_EQ(o2[pos[i]], k2[i]);
    }
  }
}

TEST(Sort, GroupKeysByFirstAppearanceStable) {
  {
    const int32_t key[4] = {3, 1, 3, 2};
    const int32_t *keys[1] = {key};
    const int32_t ranges[1] = {4};
    // Value 3 appears first and takes rows 0 and 2, then come 1 (row 1) and 2 (row 3), hence 0, 2,
    // 1, 3. The position space holds rows plus range, 4 + 4.
    int32_t list[4], cnt[4] = {0, 0, 0, 0};
    int64_t posp[8], perm[4];
    sort_groupkeys(g_sys, 4, 1, keys, ranges, perm, 0, 4, list, 0, 4, cnt, 0, 8, posp);
    EXPECT_EQ(std::vector<int64_t>(perm, perm + 4), (std::vector<int64_t>{0, 2, 1, 3}));
  }
  std::mt19937 rng(4);
  for (int round = 0; round < 20; round++) {
    int64_t n = 1 + rng() % 300;
    int32_t m = 1 + (int32_t)(rng() % 3);
    std::vector<std::vector<int32_t>> kv(m);
    std::vector<const int32_t *> keys(m);
    std::vector<int32_t> ranges(m);
    int32_t maxr = 0;
    for (int32_t j = 0; j < m; j++) {
      ranges[j] = 1 + (int32_t)(rng() % 6);
      maxr = std::max(maxr, ranges[j]);
      kv[j].resize(n);
      for (auto &v : kv[j]) v = (int32_t)(rng() % ranges[j]);
      keys[j] = kv[j].data();
    }
    // Slot 0 lies before the offset of 1 passed to the call. The counters go in as zeros and must
    // all be zero again afterwards.
    std::vector<int32_t> list(1 + maxr), cnt(1 + maxr, 0);
    std::vector<int64_t> posp(1 + n + maxr), perm(n);
    sort_groupkeys(g_sys, n, m, keys.data(), ranges.data(), perm.data(), 1, (int64_t)list.size(), list.data(), 1,
                   (int64_t)cnt.size(), cnt.data(), 1, (int64_t)posp.size(), posp.data());
    for (int32_t v : cnt) EXPECT_EQ(v, 0);
    // Groups of the first key follow the first appearance of their values; within groups likewise.
    std::vector<int64_t> want(n);
    {
      // Simulate directly: recursive stable partition by first appearance.
      std::function<void(std::vector<int64_t> &, int32_t)> level = [&](std::vector<int64_t> &part, int32_t j) {
        if (j == m || part.size() <= 1) return;
        std::vector<int32_t> order;
        std::map<int32_t, std::vector<int64_t>> groups;
        for (int64_t r : part) {
          // The map iterates by key value, so the order of first appearance has to be kept
          // separately.
          if (!groups.count(kv[j][r])) order.push_back(kv[j][r]);
          groups[kv[j][r]].push_back(r);
        }
        part.clear();
        for (int32_t v : order) {
          // The recursion rearranges groups[v] in place, so it must run before the group is
          // appended to part.
          level(groups[v], j + 1);
          part.insert(part.end(), groups[v].begin(), groups[v].end());
        }
      };
      for (int64_t i = 0; i < n; i++) want[i] = i;
      level(want, 0);
    }
    EXPECT_EQ(perm, want) << round;
  }
}

}  // namespace
