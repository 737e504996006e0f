// Store of the sparse symmetric matrices registered with a task.
#include <gtest/gtest.h>

#include <vector>

#include "cpub/sossm.h"
#include "cpub/sysenv.h"
#include "support/testsupport.h"

namespace {

using lyraxtest::FailAlloc;

struct Mat {
  int32_t dim;
  std::vector<int32_t> i, j;
  std::vector<double> v;
};

// The result depends on the seed alone, so a test can rebuild the expected matrix at any time.
// Seed 13 gives dimension 7 and the triplets (0, 0, 13), (1, 0, 13.5) and (2, 1, 14).
Mat make(int32_t seed) {
  Mat m{seed % 7 + 1, {}, {}, {}};
  for (int32_t t = 0; t < seed % 5; t++) {
    m.i.push_back(t);
    m.j.push_back(t / 2);
    m.v.push_back(seed + 0.5 * t);
  }
  return m;
}

void expect_same(const sossm *s, int64_t p, const Mat &m) {
  ASSERT_EQ(sossm_getdim(s, p), m.dim);
  ASSERT_EQ(sossm_hastag(s, p, 'E'), 1);
  ASSERT_EQ(sossm_getnnz(s, p), (int64_t)m.i.size());
  int64_t n = -1;
  // One element more than needed, so data() is not null for an empty matrix; null arrays would ask
  // for the count only.
  std::vector<int32_t> i(m.i.size() + 1), j(m.i.size() + 1);
  std::vector<double> v(m.i.size() + 1);
  sossm_gettriplets(s, p, &n, i.data(), j.data(), v.data());
  ASSERT_EQ(n, (int64_t)m.i.size());
  for (size_t t = 0; t < m.i.size(); t++) {
    EXPECT_EQ(i[t], m.i[t]);
    EXPECT_EQ(j[t], m.j[t]);
    EXPECT_EQ(v[t], m.v[t]);
  }
}

TEST(Sossm, AppendsGrowsAndReadsBack) {
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  sossm *s = sossm_create(sys);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(sossm_getnum(s), 0);
  EXPECT_EQ(sossm_getcapacity(s), 0);
  std::vector<Mat> ref;
  for (int32_t k = 0; k < 600; k++) {
    Mat m = make(k);
    int64_t idx = -1;
    ASSERT_EQ(sossm_appendtriplets(s, m.dim, (int64_t)m.i.size(), m.i.data(), m.j.data(), m.v.data(), &idx), 0);
    ASSERT_EQ(idx, k);
    ref.push_back(m);
    if (k == 0) {
      // The first append takes the capacity from 0 to 512; the 513th matrix then forces the growth
      // to 1024 that is checked after the loop.
      EXPECT_EQ(sossm_getcapacity(s), 512);
      EXPECT_EQ(s->offsets[0], 0);
    }
    // A triplet takes two int32 and one double, 16 bytes, and each matrix adds 8 more. Matrix 0 is
    // empty, so matrix 1 starts at byte 8.
    if (k == 1) EXPECT_EQ(s->offsets[1], 16 * (int64_t)ref[0].i.size() + 8);
  }
  EXPECT_EQ(sossm_getcapacity(s), 1024);
  for (int64_t p = 0; p < 600; p++) expect_same(s, p, ref[p]);

  // Only n when no arrays are asked for; an empty matrix takes 8 bytes.
  int64_t n = -1;
  sossm_gettriplets(s, 3, &n, nullptr, nullptr, nullptr);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(ref[0].i.size(), 0u);
  EXPECT_EQ(s->offsets[1], 8);

  // The clone reads back the same and appends to either stay apart.
  sossm *c = sossm_clone(sys, s);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(sossm_getnum(c), 600);
  for (int64_t p = 0; p < 600; p++) expect_same(c, p, ref[p]);
  // Seed 11 gives exactly one triplet, which is the count passed in the append below.
  Mat extra = make(11);
  int64_t idx;
  ASSERT_EQ(sossm_appendtriplets(c, extra.dim, 1, extra.i.data(), extra.j.data(), extra.v.data(), &idx), 0);
  EXPECT_EQ(idx, 600);
  EXPECT_EQ(sossm_getnum(s), 600);
  // Both stores now have a matrix 600, with one entry in the clone and none in the original, so
  // shared storage would show in the two counts.
  ASSERT_EQ(sossm_appendtriplets(s, 2, 0, nullptr, nullptr, nullptr, &idx), 0);
  EXPECT_EQ(sossm_getnnz(s, 600), 0);
  EXPECT_EQ(sossm_getnnz(c, 600), 1);
  sossm_free(&c);

  // A capacity of 5 cannot hold the 601 matrices already stored, so the request must be refused.
  EXPECT_EQ(sossm_grow(s, 5), SOSSM_ERR_CAPACITY);
  sossm_clear(s);
  EXPECT_EQ(sossm_getnum(s), 0);
  ASSERT_EQ(sossm_appendtriplets(s, 2, 0, nullptr, nullptr, nullptr, &idx), 0);
  EXPECT_EQ(idx, 0);

  // The second form keeps its tag and data.
  int32_t pidx[2] = {0, 2};
  double pval[2] = {1.5, -2.0};
  ASSERT_EQ(sossm_appendpacked(s, 2, 2, pidx, pval, &idx), 0);
  EXPECT_EQ(sossm_hastag(s, idx, 'F'), 1);
  EXPECT_EQ(sossm_hastag(s, idx, 'E'), 0);
  int32_t gi[2];
  double gv[2];
  sossm_getpacked(s, idx, &n, gi, gv);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(gi[1], 2);
  EXPECT_EQ(gv[1], -2.0);

  sossm_free(&s);
  // Freeing through the same variable again must do nothing.
  sossm_free(&s);
  sysenv_delete(&sys);
}

TEST(Sossm, EmptyCloneHasNoByteStore) {
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  sossm *s = sossm_create(sys);
  sossm *c = sossm_clone(sys, s);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->store, nullptr);
  EXPECT_EQ(sossm_getnum(c), 0);
  sossm_free(&c);
  sossm_free(&s);
  sysenv_delete(&sys);
}

TEST(Sossm, OutOfMemoryLeavesTheStoreWhole) {
  // Each round makes a different allocation fail, from the first to the 39th, so the failure moves
  // through environment, store, appends and clone.
  for (int64_t n = 1; n < 40; n++) {
    FailAlloc fa;
    fa.fail_at = n;
    sysenv *sys = sysenv_create(1, 0, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
    if (!sys) continue;
    sossm *s = sossm_create(sys);
    int64_t ok = 0;
    if (s) {
      // More than 512 matrices, so the run also crosses a growth of the index arrays.
      for (int32_t k = 0; k < 520; k++) {
        Mat m = make(k);
        int64_t idx;
        int32_t r = sossm_appendtriplets(s, m.dim, (int64_t)m.i.size(), m.i.data(), m.j.data(), m.v.data(), &idx);
        // A refused append must leave no trace: the count and the contents below cover only the ok
        // matrices accepted before it.
        if (r != 0) {
          EXPECT_EQ(r, SOSSM_ERR_SPACE);
          break;
        }
        ok++;
      }
      EXPECT_EQ(sossm_getnum(s), ok);
      for (int64_t p = 0; p < ok; p++) expect_same(s, p, make((int32_t)p));
      sossm *c = sossm_clone(sys, s);
      // The clone may itself hit the failing allocation; a null result is accepted as long as
      // nothing stays allocated.
      if (c) {
        EXPECT_EQ(sossm_getnum(c), ok);
        sossm_free(&c);
      }
      sossm_free(&s);
    }
    sysenv_delete(&sys);
    EXPECT_EQ(fa.live, 0) << "fail at " << n;
  }
}

TEST(SossmDeath, IndexOutOfRangeStops) {
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  sossm *s = sossm_create(sys);
  int64_t idx;
  ASSERT_EQ(sossm_appendtriplets(s, 2, 0, nullptr, nullptr, nullptr, &idx), 0);
  // Only index 0 exists, so 1 is the first index out of range. The empty pattern accepts whatever
  // the child prints.
  EXPECT_DEATH(sossm_getdim(s, 1), "");
  // Index 0 is valid here, but the matrix was stored as triplets, so reading it in the packed form
  // must stop.
  EXPECT_DEATH(sossm_getpacked(s, 0, nullptr, nullptr, nullptr), "");
  sossm_free(&s);
  sysenv_delete(&sys);
}

}  // namespace
