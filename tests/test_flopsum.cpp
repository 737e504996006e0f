// The 64-bit operation-count accumulator in front of a big integer: the
// total, and its stored form, equal adding every term to the big integer,
// also where a product or the running sum leaves the 64-bit range.
#include "math/flopsum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

struct Term {
  int64_t a, b, c;
};

// The reference: every term multiplied out and added in big integers.
bigint reference(const bigint &start, const std::vector<Term> &terms) {
  bigint acc = start;
  for (const Term &t : terms) {
    bigint x, y;
    bigint_setint64(&x, t.a);
    bigint_setint64(&y, t.b);
    bigint_mul(&x, &y);
    bigint_setint64(&y, t.c);
    bigint_mul(&x, &y);
    bigint_add(&acc, &x);
  }
  return acc;
}

void expectsame(const bigint &got, const bigint &want) {
  EXPECT_EQ(bigint_compare(&got, &want), 0);
  EXPECT_EQ(got.state, want.state);
  EXPECT_EQ(got.sign, want.sign);
  ASSERT_EQ(got.count, want.count);
  for (int32_t k = 0; k < got.count; k++) EXPECT_EQ(got.limbs[k], want.limbs[k]) << k;
}

TEST(Flopsum, TotalsEqualBigIntegerSums) {
  const int64_t big = INT64_C(3037000499);  // big * big fits, big * big * 2 does not
  struct Case {
    const char *what;
    int64_t start;
    std::vector<Term> terms;
  } cases[] = {
      {"none", 0, {}},
      {"small terms", 0, {{3, 4, 1}, {0, 7, 1}, {46, 47, 1}, {5, 6, 2}}},
      {"onto a start value", 1000, {{2, 3, 1}}},
      {"zero sum onto zero", 0, {{0, 5, 1}, {9, 0, 1}}},
      {"a product past 64 bits", 0, {{1, 2, 1}, {big, big, 2}, {3, 4, 1}}},
      {"a running sum past 64 bits", 0, {{big, big, 1}, {big, big, 1}, {big, big, 1}, {7, 8, 1}}},
      {"a three-factor product past 64 bits", 5, {{INT32_MAX, INT32_MAX, INT32_MAX}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    bigint start;
    bigint_setint64(&start, c.start);
    bigint got = start;
    flopsum sum{&got};
    for (const Term &t : c.terms) sum.add(t.a, t.b, t.c);
    sum.flush();
    expectsame(got, reference(start, c.terms));
    // A second flush adds nothing.
    sum.flush();
    expectsame(got, reference(start, c.terms));
  }
}

TEST(Flopsum, ProductsOutsideTheRange) {
  bigint got, want;
  bigint_zero(&got);
  flopsum_addprod(&got, INT64_C(1) << 40, INT64_C(1) << 40, 3);
  want = reference([] {
    bigint z;
    bigint_zero(&z);
    return z;
  }(), {{INT64_C(1) << 40, INT64_C(1) << 40, 3}});
  expectsame(got, want);
}

}  // namespace
