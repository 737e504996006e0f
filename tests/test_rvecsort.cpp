// Index sorts by key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cpub/rvecsort.h"

namespace {

// Checks index sorts for integer, real and string keys: each takes the keys as read-only input and
// fills a permutation that lists key positions in ascending key order. All calls but the one with
// no keys go through run(), which lends the sort a permutation and a stack with guard entries and
// returns the bare permutation. Small fixed cases settle ties, NaNs and infinities. Random rounds
// from fixed seeds then compare neighbours in the sorted order.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Runs a sort with a stack of exactly the documented size, guarded on both sides.
template <class Key, class Sort>
std::vector<int32_t> run(const std::vector<Key> &keys, Sort sort) {
  int32_t n = (int32_t)keys.size();
  // Usable entries are 1 to n in perm and 1 to 2 max(n, 1) in stack, so n = 4 gives 8 stack
  // entries between two guards. A write one place outside either array replaces a -7 or a -9.
  std::vector<int32_t> perm(n + 2, -7), stack(2 * std::max(n, 1) + 2, -9);
  sort(n, keys.data(), perm.data() + 1, stack.data() + 1);
  EXPECT_EQ(perm.front(), -7);
  EXPECT_EQ(perm.back(), -7);
  EXPECT_EQ(stack.front(), -9);
  EXPECT_EQ(stack.back(), -9);
  return std::vector<int32_t>(perm.begin() + 1, perm.end() - 1);
}

void expect_permutation(const std::vector<int32_t> &p) {
  // Sorted, a permutation of n entries reads 0, 1, ..., n - 1, so a repeated or lost index shows
  // as a mismatch.
  std::vector<int32_t> s(p);
  std::sort(s.begin(), s.end());
  for (size_t i = 0; i < s.size(); i++) ASSERT_EQ(s[i], (int32_t)i);
}

TEST(KeySort, IntegerKeys) {
  EXPECT_EQ(run(std::vector<int32_t>{-2, -3}, rvector_sortintkeys), (std::vector<int32_t>{1, 0}));
  auto p = run(std::vector<int32_t>{5, 3, 5, 1}, rvector_sortintkeys);
  // The two keys 5 at positions 0 and 2 tie, and either order is accepted: equal keys need not
  // keep their input order.
  EXPECT_TRUE(p == (std::vector<int32_t>{3, 1, 0, 2}) || p == (std::vector<int32_t>{3, 1, 2, 0}));
  EXPECT_EQ(run(std::vector<int32_t>{4}, rvector_sortintkeys), (std::vector<int32_t>{0}));
  int32_t untouched = 5;
  // With no keys the sort must leave the permutation alone, and the keys and the stack may be
  // null.
  rvector_sortintkeys(0, nullptr, &untouched, nullptr);
  EXPECT_EQ(untouched, 5);
  std::mt19937 rng(3);
  for (int it = 0; it < 300; it++) {
    int32_t n = 1 + (int32_t)(rng() % 400);
    std::vector<int32_t> keys(n);
    for (auto &k : keys) {
      switch (it % 3) {
        case 0: k = (int32_t)rng(); break;              // full range, extremes included
        case 1: k = (int32_t)(rng() % 7) - 3; break;    // many duplicates
        default: k = (rng() & 1) ? INT32_MIN : INT32_MAX;
      }
    }
    auto perm = run(keys, rvector_sortintkeys);
    expect_permutation(perm);
    for (int32_t i = 1; i < n; i++) ASSERT_LE(keys[perm[i - 1]], keys[perm[i]]);
  }
}

// Ascending order with every NaN after the ordered keys.
void expect_sorted_nan_last(const std::vector<double> &keys, const std::vector<int32_t> &perm) {
  expect_permutation(perm);
  size_t i = 0;
  // Stops at the first NaN; the next loop demands NaN from there on. For keys {1, NaN, 2} the
  // order 0, 1, 2 stops at i = 1 and fails on the 2 at i = 2.
  for (; i < perm.size() && !std::isnan(keys[perm[i]]); i++)
    if (i > 0) ASSERT_LE(keys[perm[i - 1]], keys[perm[i]]) << i;
  for (; i < perm.size(); i++) ASSERT_TRUE(std::isnan(keys[perm[i]])) << i;
}

TEST(KeySort, RealKeysWithNaNsInfinitiesAndExtremes) {
  EXPECT_EQ(run(std::vector<double>{3, 3, 3}, rvector_sortrealkeys), (std::vector<int32_t>{0, 1, 2}));
  {
    std::vector<double> k{1, kNaN, 2};
    auto p = run(k, rvector_sortrealkeys);
    EXPECT_EQ(p, (std::vector<int32_t>{0, 2, 1}));
  }
  {
    // A NaN first key no longer hides the order of the others.
    std::vector<double> k{kNaN, 1, 0};
    auto p = run(k, rvector_sortrealkeys);
    EXPECT_EQ(p[0], 2);
    EXPECT_EQ(p[1], 1);
    EXPECT_EQ(p[2], 0);
  }
  const std::vector<std::vector<double>> fixed = {
      {kInf, -kInf, 0.0},                                  // midpoint of the infinities is undefined
      {1.0, kInf, 2.0, kInf},                              // midpoint lands on +inf
      {DBL_MAX, DBL_MAX / 2, -DBL_MAX, 1.0, DBL_MAX * 0.75},  // sums that would overflow
      {1.0, std::nextafter(1.0, 2.0), 1.0, std::nextafter(1.0, 2.0)},  // adjacent doubles
      {-0.0, 0.0, 4.9e-324, -4.9e-324},
      {kNaN, kNaN},
      {kNaN, -kInf, kNaN, kInf, 5.0},
  };
  for (const auto &k : fixed) expect_sorted_nan_last(k, run(k, rvector_sortrealkeys));

  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(-1e3, 1e3);
  for (int it = 0; it < 300; it++) {
    int32_t n = 1 + (int32_t)(rng() % 300);
    std::vector<double> keys(n);
    for (auto &k : keys) {
      uint64_t r = rng() % 20;
      // Even rounds make about a quarter of the keys special; odd rounds draw from five adjacent
      // doubles, where the midpoint of two neighbours rounds to one of them.
      if (it % 2 == 0) {
        k = r == 0 ? kNaN : r == 1 ? kInf : r == 2 ? -kInf : r == 3 ? DBL_MAX : r == 4 ? -DBL_MAX : u(rng);
      } else {
        k = 1.0 + (double)(rng() % 5) * DBL_EPSILON;  // neighbours of 1
      }
    }
    expect_sorted_nan_last(keys, run(keys, rvector_sortrealkeys));
  }
}

TEST(KeySort, Strings) {
  auto sortstr = [](const std::vector<std::string> &s) {
    std::vector<const char *> p;
    for (const auto &x : s) p.push_back(x.c_str());
    return run(p, rvector_sortstrings);
  };
  {
    std::vector<std::string> s{"b", "a", "b", "c"};
    auto p = sortstr(s);
    std::string joined;
    // Compares text, not positions, because the two "b" strings may come in either order.
    for (int32_t i : p) joined += s[i];
    EXPECT_EQ(joined, "abbc");
  }
  EXPECT_EQ(sortstr({"a", "b", "c", "d"}), (std::vector<int32_t>{0, 1, 2, 3}));
  std::mt19937 rng(5);
  for (int it = 0; it < 200; it++) {
    int32_t n = 1 + (int32_t)(rng() % 200);
    std::vector<std::string> s(n);
    for (auto &x : s) {
      // Lengths 0 to 3 give empty strings and duplicates. No character is 0, since a zero byte
      // would end the C string early.
      int len = (int)(rng() % 4);
      for (int c = 0; c < len; c++) x += (char)((it % 2) ? 'a' + rng() % 3 : 1 + rng() % 255);  // high bytes too
    }
    auto p = sortstr(s);
    expect_permutation(p);
    for (int32_t i = 1; i < n; i++) {
      // Byte-wise unsigned order.
      const std::string &a = s[p[i - 1]], &b = s[p[i]];
      // Passes only if b does not sort before a. Plain char may be signed, which would put byte
      // 200 before 'a'.
      ASSERT_LE(std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(),
                                             [](char x, char y) { return (unsigned char)x < (unsigned char)y; }),
                false);
    }
  }
}

}  // namespace
