// The LU object: tolerances, suggested capacities, thresholds, labels,
// dimensions, store allocation and the failing-allocator sweep.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cpub/sysenv.h"
#include "lu/ludat.h"
#include "lu/lufac.h"
#include "support/ordertest.h"
#include "support/testsupport.h"

namespace {

using lyraxtest::FailAlloc;

// Owns both handles, including a sysenv passed in as s, which the destructor deletes too. The LU
// object goes first because it was created on that environment.
struct Lu {
  sysenv *sys;
  ludat *lu = nullptr;
  Lu(int32_t m, int32_t n, sysenv *s = nullptr) : sys(s ? s : lyraxtest::make_fatal_sysenv()) {
    EXPECT_EQ(ludat_create(sys, m, n, &lu), 0);
  }
  ~Lu() {
    ludat_destroy(&lu);
    sysenv_delete(&sys);
  }
};

TEST(Ludat, RelativePivotToleranceIsClamped) {
  // The stored range is [1e-4, 0.9999]: 1.0 comes back as 0.9999 and 1e-9 as 1e-4, while both end
  // points pass unchanged. The expected values are compared exactly, since clamping involves no
  // arithmetic.
  struct {
    double x, stored;
  } cases[] = {{0.5, 0.5}, {1.0, 0.9999}, {1e-9, 1e-4}, {0.9999, 0.9999}, {1e-4, 1e-4}};
  Lu o(3, 3);
  for (auto &c : cases) {
    double s = 0;
    EXPECT_EQ(ludat_settol(o.lu, 2, c.x, &s), 0);
    EXPECT_EQ(s, c.stored) << c.x;
    EXPECT_EQ(ludat_gettol(o.lu, 2), c.stored);
  }
  EXPECT_DEATH(ludat_settol(o.lu, 7, 1.0, nullptr), "ltol: 7");
  EXPECT_DEATH(ludat_gettol(o.lu, 5), "");
}

TEST(Ludat, DefaultsAndSetDefaultsKeepDropTolerances) {
  Lu o(3, 4);
  EXPECT_EQ(o.lu->tolzero, 1e-13);
  EXPECT_EQ(ludat_gettol(o.lu, 1), 1e-8);
  EXPECT_EQ(ludat_gettol(o.lu, 2), 0.01);
  EXPECT_EQ(ludat_gettol(o.lu, 3), 1e-6);
  EXPECT_EQ(ludat_gettol(o.lu, 4), 1e-14);
  EXPECT_EQ(o.lu->tol5, 1e-14);
  EXPECT_EQ(o.lu->tol6, 1e-12);
  EXPECT_EQ(ludat_getpivotrule(o.lu), 1);
  EXPECT_EQ(o.lu->searchlimit, 5);
  // Tolerances 5 and 6 are moved off their defaults together with tolerance 2 and the pivot rule.
  // Resetting must bring back only the last two, so 0.25 and 0.5 survive while 0.3 returns to 0.01
  // and rule 2 to rule 1. The null call has to be harmless.
  ludat_settol(o.lu, 5, 0.25, nullptr);
  ludat_settol(o.lu, 6, 0.5, nullptr);
  ludat_settol(o.lu, 2, 0.3, nullptr);
  ludat_setpivotrule(o.lu, 2);
  ludat_setdefaults(o.lu);
  ludat_setdefaults(nullptr);
  EXPECT_EQ(o.lu->tol5, 0.25);
  EXPECT_EQ(o.lu->tol6, 0.5);
  EXPECT_EQ(o.lu->tolrpiv, 0.01);
  EXPECT_EQ(ludat_getpivotrule(o.lu), 1);
}

TEST(Ludat, SuggestedCapacity) {
  // With 100 rows, a store of 1000 gives 2001, twice the size plus one, while a store of 100 gives
  // 501, five per row plus one. With the drop flag set, 7 entries of L add 7 and 10 entries of U
  // add 12. An empty object still gets 1, and doubling 1 << 30 would pass int32, so the result is
  // held at INT32_MAX.
  struct {
    int32_t wsze, nrow, dropl, dropu, nzl, nzu, want;
  } cases[] = {{1000, 100, 0, 0, 0, 0, 2001}, {100, 100, 0, 0, 0, 0, 501},   {100, 100, 0, 1, 0, 10, 513},
               {100, 100, 1, 0, 7, 0, 508},   {0, 0, 0, 0, 0, 0, 1},          {1 << 30, 1, 0, 0, 0, 0, INT32_MAX}};
  Lu o(100, 100);
  for (auto &c : cases) {
    // The inputs are written straight into the object; no store of that size is allocated.
    o.lu->wsze = c.wsze;
    o.lu->nrow = c.nrow;
    o.lu->droplwhilefactor = c.dropl;
    o.lu->dropuwhilefactor = c.dropu;
    o.lu->nzl = c.nzl;
    o.lu->nzu = c.nzu;
    int32_t s = 0;
    EXPECT_EQ(ludat_getsuggestedcapacity(o.lu, &s), 0);
    EXPECT_EQ(s, c.want) << c.wsze << " " << c.nrow;
  }
  // The last case left wsze at 1 << 30 although no store was requested, so it returns to 0 before
  // the destructor runs.
  o.lu->wsze = 0;
}

TEST(Ludat, ThresholdsLabelsAndSettings) {
  Lu o(2, 2);
  int32_t v = 9;
  // A negative threshold is stored as 0. Starting v at 9 shows that the getter really writes the
  // 0.
  EXPECT_EQ(ludat_setthreshold(o.lu, 1, -5), 0);
  EXPECT_EQ(ludat_getthreshold(o.lu, 1, &v), 0);
  EXPECT_EQ(v, 0);
  ludat_setthreshold(o.lu, 1, 40);
  ludat_getthreshold(o.lu, 1, &v);
  EXPECT_EQ(v, 40);
  EXPECT_DEATH(ludat_setthreshold(o.lu, 2, 5), "Unknown treshold");
  EXPECT_DEATH(ludat_getthreshold(o.lu, 0, &v), "Unknown treshold");
  struct {
    int32_t slot;
    const char *label;
  } labels[] = {{6, "Setup col trian. end"}, {40, ""}, {53, ""}, {-1, ""}, {0, "Factor input"}, {52, "Sparse clean uperm"}};
  for (auto &l : labels) {
    char b[LUDAT_LABELSIZE];
    // Filling the buffer first means an empty label passes only if its terminator is written.
    // Slots outside the table, such as -1 and 53, and the unnamed slot 40 must give an empty
    // string.
    memset(b, 'x', sizeof b);
    ludat_worklabel(o.lu, l.slot, b);
    EXPECT_STREQ(b, l.label) << l.slot;
  }
  EXPECT_EQ(ludat_settiming(o.lu, 7), 0);
  // The setting is stored as a flag, so 7 reads back as 1.
  EXPECT_EQ(o.lu->timing, 1);
  bigint lim;
  bigint_setint32(&lim, 5);
  // A null limit is how a work limit is removed; the flag follows whether a pointer was given.
  ludat_setmaxwork(o.lu, &lim);
  EXPECT_EQ(o.lu->maxworkset, 1);
  ludat_setmaxwork(o.lu, nullptr);
  EXPECT_EQ(o.lu->maxworkset, 0);
  EXPECT_EQ(ludat_isfactored(nullptr), 0);
  EXPECT_EQ(ludat_getlastfactorsettings(o.lu, nullptr, nullptr, nullptr), LU_NOFACTOR);
}

// A 2 x 2 identity, factored: for the dimension and resize cases.
void factoridentity(ludat *lu) {
  // The size follows nrow, so a 3 x 3 object gets a 3 x 3 identity. The ASSERT macros return from
  // this helper only, and the calling test goes on after a failure here.
  ASSERT_EQ(ludat_resize(__FILE__, __LINE__, lu, 20), 0);
  lufac_reset(lu);
  for (int32_t i = 0; i < lu->nrow; i++) ASSERT_EQ(lufac_addentry(lu, i, i, 1.0), 0);
  int64_t a, d;
  lufac_worksizes64(lu->nrow, lu->ncol, &a, &d);
  std::vector<int32_t> iw(a);
  std::vector<double> dw(d);
  ASSERT_EQ(lufac_factor(lu, a, iw.data(), d, dw.data()), 0);
  ASSERT_EQ(ludat_isfactored(lu), 1);
}

TEST(Ludat, DimensionsAndResize) {
  Lu o(3, 3);
  factoridentity(o.lu);
  // Setting the current dimension keeps the factor. Going past the size given at creation, here 3,
  // is refused and also keeps it. An accepted change, down to 2 or back up to 3, discards the
  // factor.
  EXPECT_EQ(ludat_setnumrow(o.lu, 3), 0);
  EXPECT_EQ(ludat_setnumcol(o.lu, 3), 0);
  EXPECT_EQ(ludat_isfactored(o.lu), 1);
  EXPECT_EQ(ludat_setnumrow(o.lu, 4), LU_DIMENSION);
  EXPECT_EQ(ludat_setnumcol(o.lu, 4), LU_DIMENSION);
  EXPECT_EQ(ludat_isfactored(o.lu), 1);
  EXPECT_EQ(ludat_setnumrow(o.lu, 2), 0);
  EXPECT_EQ(ludat_isfactored(o.lu), 0);
  EXPECT_EQ(o.lu->keeporder, 0);
  EXPECT_EQ(ludat_setnumcol(o.lu, 2), 0);
  factoridentity(o.lu);
  EXPECT_EQ(ludat_setnumcol(o.lu, 3), 0);
  EXPECT_EQ(ludat_isfactored(o.lu), 0);
  // A resize to the same capacity keeps the flag but still drops the factor.
  ludat_setnumcol(o.lu, 2);
  factoridentity(o.lu);
  o.lu->outofspace = 1;
  EXPECT_EQ(ludat_resize(__FILE__, __LINE__, o.lu, 20), 0);
  EXPECT_EQ(o.lu->outofspace, 1);
  EXPECT_EQ(ludat_isfactored(o.lu), 0);
  // A different capacity clears the out-of-space flag, and a capacity of 0 leaves the value array
  // null.
  EXPECT_EQ(ludat_resize(__FILE__, __LINE__, o.lu, 30), 0);
  EXPECT_EQ(o.lu->outofspace, 0);
  EXPECT_EQ(ludat_getcapacity(o.lu), 30);
  EXPECT_EQ(ludat_resize(__FILE__, __LINE__, o.lu, 0), 0);
  EXPECT_EQ(o.lu->uvalr, nullptr);
}

TEST(Ludat, CreateEdges) {
  Lu empty(0, 0);
  ASSERT_NE(empty.lu, nullptr);
  Lu wide(0, 5);
  ASSERT_NE(wide.lu, nullptr);
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  ludat *lu = nullptr;
  // Creation requires a non-negative row count and at least as many columns as rows. Death tests
  // run the call in a child process, so sys is still intact here and must be deleted.
  EXPECT_DEATH(ludat_create(sys, 3, 2, &lu), "Assertion failed");
  EXPECT_DEATH(ludat_create(sys, -1, 2, &lu), "Assertion failed");
  sysenv_delete(&sys);
}


// Every row, column, free-list and eta array of creation, and the pivot
// values, start at zero and hold their full sizes without overlapping: a
// distinct value written over every entry of every array reads back intact.
TEST(Ludat, CreationArraysAreZeroAndDisjoint) {
  const int32_t dims[][2] = {{0, 0}, {0, 3}, {1, 1}, {4, 6}, {7, 7}};
  for (const auto &d : dims) {
    const int32_t m = d[0], n = d[1];
    Lu o(m, n);
    ASSERT_NE(o.lu, nullptr);
    ludat *lu = o.lu;
    struct Array {
      int32_t *v;
      int64_t size;
    };
    // Sizes follow the row count, the column count or a fixed 33 for the free lists. The eta
    // starts have one more entry than the 2 * m eta rows, so they hold one entry even when m is 0.
    const Array arrays[] = {{lu->lorder, m},  {lu->lpos, m},    {lu->lrowbeg, m}, {lu->lrowlen, m},
                            {lu->lcolbeg, m}, {lu->lcollen, m}, {lu->ufirr, m},   {lu->uszer, m},
                            {lu->uuser, m},   {lu->uorder, m},  {lu->upermf, m},  {lu->upermb, m},
                            {lu->rowperm, m}, {lu->q, m},       {lu->ufirc, n},   {lu->uszec, n},
                            {lu->uusec, n},   {lu->invq, n},    {lu->ufreer, 33}, {lu->ufreec, 33},
                            {lu->etabeg, 2 * (int64_t)m + 1},   {lu->etarow, 2 * (int64_t)m}};
    const int32_t count = (int32_t)(sizeof arrays / sizeof arrays[0]);
    for (int32_t a = 0; a < count; a++) {
      if (arrays[a].size == 0) continue;
      ASSERT_NE(arrays[a].v, nullptr) << a;
      for (int64_t k = 0; k < arrays[a].size; k++) EXPECT_EQ(arrays[a].v[k], 0) << a << " " << k;
    }
    if (m > 0) {
      ASSERT_NE(lu->udiag, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(lu->udiag) % alignof(double), 0u);
      for (int32_t i = 0; i < m; i++) EXPECT_EQ(lu->udiag[i], 0.0);
    }
    // Array a = 2, entry 5 gets 3005. No array here has more than 33 entries, so the values of two
    // arrays cannot coincide. Everything is written before anything is read back, which makes an
    // overlap show up as an overwritten value.
    for (int32_t a = 0; a < count; a++)
      for (int64_t k = 0; k < arrays[a].size; k++) arrays[a].v[k] = 1000 * (a + 1) + (int32_t)k;
    for (int32_t i = 0; i < m; i++) lu->udiag[i] = -1.0 - i;
    for (int32_t a = 0; a < count; a++)
      for (int64_t k = 0; k < arrays[a].size; k++)
        EXPECT_EQ(arrays[a].v[k], 1000 * (a + 1) + (int32_t)k) << m << " " << n << " " << a << " " << k;
    for (int32_t i = 0; i < m; i++) EXPECT_EQ(lu->udiag[i], -1.0 - i);
  }
}
TEST(Ludat, FailingAllocatorSweep) {
  // Creation and the store: every failing request gives 9 and leaves nothing.
  bool reached = false;
  for (int64_t k = 1; k < 200 && !reached; k++) {
    FailAlloc fa;
    sysenv *sys = sysenv_create(1, 10, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
    ASSERT_NE(sys, nullptr);
    // Requests made by sysenv_create itself are left out, so k counts from the first request of
    // ludat_create.
    const int64_t base = fa.count;
    fa.fail_at = base + k;
    ludat *lu = nullptr;
    int32_t st = ludat_create(sys, 4, 6, &lu);
    if (st == 0) {
      st = ludat_resize(__FILE__, __LINE__, lu, 100);
      if (st == 0) {
        // A success counts as the end of the sweep only if the armed failure was never hit,
        // meaning k lies beyond the last request.
        reached = !fa.failed;
      } else {
        // A failed resize leaves a live object with an empty store, which still has to be
        // destroyed; a failed creation leaves the pointer null.
        EXPECT_EQ(st, LU_NOMEMORY);
        EXPECT_EQ(lu->wsze, 0);
        EXPECT_EQ(lu->factormode, 0);
      }
      ludat_destroy(&lu);
    } else {
      EXPECT_EQ(st, LU_NOMEMORY);
      EXPECT_EQ(lu, nullptr);
    }
    EXPECT_EQ(sysenv_delete(&sys), 0) << k;
    EXPECT_EQ(fa.live, 0) << k;
  }
  // Without this check the loop could run out at k = 199 and never have seen a complete creation
  // and resize.
  EXPECT_TRUE(reached);
}

}  // namespace
