// Stores of weighted sums and of sparse symmetric matrices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cpub/aossm.h"
#include "cpub/hyposm.h"
#include "cpub/sysenv.h"
#include "support/testsupport.h"

namespace {

using lyraxtest::FailAlloc;

// Checks the hyposm and aossm stores against expected data that the tests keep beside them or
// recompute. A test makes an environment, fills a store through it, changes store and model alike,
// then compares what is read back. The store is deleted before its environment, and the
// environment before the allocator or sink string it was given goes out of scope. The two memory
// sweeps hand the environment a counting allocator, pick a later allocation to fail on each round,
// and stop at the first round in which none failed.
sysenv *makesys(FailAlloc *fa = nullptr) {
  if (fa)
    return sysenv_create(1, 10, fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                         lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
  return sysenv_create(1, 10, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Appends rather than assigns, so a message that arrives in pieces, or several messages, can be
// searched as one text. The handle must be a std::string that outlives the environment's use of
// it.
void capture(void *h, const char *t) { *static_cast<std::string *>(h) += t; }

// A plain copy of one entry.
struct Entry {
  int32_t row, j;
  std::vector<int64_t> m;
  std::vector<double> w;
  // Exact comparison of doubles is right here, because weights are stored and read back, never
  // computed.
  bool operator==(const Entry &o) const { return row == o.row && j == o.j && m == o.m && w == o.w; }
};

// Terms and weights follow from the seed, so a misplaced entry shows up: seed 7 with n = 2 gives m
// = {7000, 7001} and w = {7.0, 7.25}. Quarters are exact in binary.
Entry make_entry(int32_t row, int32_t j, int64_t n, int seed) {
  Entry e{row, j, {}, {}};
  for (int64_t t = 0; t < n; t++) {
    e.m.push_back(seed * 1000 + t);
    e.w.push_back(seed + 0.25 * (double)t);
  }
  return e;
}

// Reads the store in entry order with two calls per entry: the head gives the term count, which
// sizes the buffers that the second call fills. The nulls in that call skip the fields already
// known.
std::vector<Entry> contents(const hyposm *s) {
  std::vector<Entry> out;
  for (int64_t e = 0; e < hyposm_getnumentries(s); e++) {
    int64_t n;
    int32_t row, j;
    hyposm_getentryhead(s, e, &row, &j, &n);
    Entry x{row, j, std::vector<int64_t>(n), std::vector<double>(n)};
    hyposm_getentry(s, e, nullptr, nullptr, nullptr, x.m.data(), x.w.data());
    out.push_back(x);
  }
  return out;
}

int32_t add(hyposm *s, const Entry &e) {
  return hyposm_append(s, e.row, e.j, (int64_t)e.m.size(), e.m.data(), e.w.data());
}

// The maxima leave room for two more rows and dimensions than are added. Dimension k gets size 2 +
// k, so four dimensions have sizes 2, 3, 4 and 5. A null return means that creation itself failed.
hyposm *fresh(sysenv *sys, int32_t rows, int32_t dims, int64_t cap = 0) {
  hyposm *s = hyposm_create(sys, nullptr, rows + 2, dims + 2, cap);
  if (!s) return nullptr;
  hyposm_addrows(s, rows);
  std::vector<int32_t> d(dims);
  for (int32_t k = 0; k < dims; k++) d[k] = 2 + k;
  hyposm_appenddims(s, dims, d.data());
  return s;
}

TEST(Hyposm, AppendReadAndGrow) {
  sysenv *sys = makesys();
  std::string out;
  sysenv_addsink(sys, 0, &out, capture);
  hyposm *s = fresh(sys, 3, 4);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(hyposm_getnumrows(s), 3);
  EXPECT_EQ(hyposm_getnumdims(s), 4);
  EXPECT_EQ(hyposm_getdim(s, 2), 4);
  std::vector<Entry> want;
  // Entries of every size; one of 5000 terms crosses the 128000-byte pages.
  for (int k = 0; k < 129; k++) {
    // Term counts cycle through 0 to 3, with entry 3 forced to be empty and entry 7 made large.
    int64_t n = k == 3 ? 0 : k == 7 ? 5000 : k % 4;
    want.push_back(make_entry(k % 3, k % 4, n, k));
    ASSERT_EQ(add(s, want.back()), HYPOSM_OK);
    // The 129th append (k = 128) is the first that no longer fits in 128 entries and doubles the
    // capacity.
    EXPECT_EQ(s->capacity, k < 128 ? 128 : 256) << k;
  }
  EXPECT_EQ(contents(s), want);
  EXPECT_EQ(hyposm_getmaxnz(s), 5000);
  EXPECT_EQ(out, "");
  // Valid rows are 0 to 2 and valid dimensions 0 to 3, so 3 and 4 are the first indices past the
  // end, and -1 tests the lower side.
  Entry bad = make_entry(3, 0, 1, 1);
  EXPECT_EQ(add(s, bad), HYPOSM_ERR_ROW);
  bad = make_entry(0, 4, 1, 1);
  EXPECT_EQ(add(s, bad), HYPOSM_ERR_DIM);
  bad = make_entry(-1, 0, 1, 1);
  EXPECT_EQ(add(s, bad), HYPOSM_ERR_ROW);
  EXPECT_NE(out.find("hyposm.c("), std::string::npos);
  EXPECT_NE(out.find("): r=2\n"), std::string::npos);
  EXPECT_NE(out.find("): r=3\n"), std::string::npos);
  // A rejected append must leave no partial entry behind.
  EXPECT_EQ(hyposm_getnumentries(s), 129);
  int32_t row, j;
  // Entry 5 was made with row 5 % 3 = 2 and dimension 5 % 4 = 1.
  hyposm_getentryrowdim(s, 5, &row, &j);
  EXPECT_EQ(row, 2);
  EXPECT_EQ(j, 1);

  // Clone holds the same entries, and more dimensions can be made room for.
  hyposm *c = hyposm_clone(sys, &out, s);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(contents(c), want);
  EXPECT_EQ(c->userdata, &out);
  // The array comes from the same environment and is not freed here: after the next call it
  // belongs to the clone.
  int32_t *bigger = SYSENV_ALLOC(sys, int32_t, 10);
  hyposm_setmaxdims(c, 10, bigger);
  EXPECT_EQ(hyposm_getdim(c, 3), 5);
  // Three more make 7, which is past the maximum of 4 + 2 = 6 set at creation, so this works only
  // after the maximum was raised.
  int32_t more[3] = {7, 8, 9};
  hyposm_appenddims(c, 3, more);
  EXPECT_EQ(hyposm_getnumdims(c), 7);
  hyposm_delete(&c);
  EXPECT_EQ(hyposm_setmaxentries(s, 200), 0);  // below the capacity: nothing
  EXPECT_EQ(s->capacity, 256);
  hyposm_delete(&s);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

TEST(Hyposm, RemovalsAndRenumbering) {
  sysenv *sys = makesys();
  hyposm *s = fresh(sys, 6, 3);
  std::vector<Entry> all;
  for (int k = 0; k < 30; k++) {
    // The row fixes the dimension, as k % 3 equals (k % 6) % 3: the entries of dimension 2 are
    // just those of rows 2 and 5.
    all.push_back(make_entry(k % 6, k % 3, 1 + k % 2, k));
    add(s, all.back());
  }
  // Filters the full list each time, not the previous result, so a predicate has to repeat the
  // removals already made on the same store.
  auto without = [&](auto drop) {
    std::vector<Entry> v;
    for (auto &e : all)
      if (!drop(e)) v.push_back(e);
    return v;
  };
  int32_t run[3] = {3, 4, 5};
  hyposm_removerows(s, 3, run);
  EXPECT_EQ(contents(s), without([](const Entry &e) { return e.row >= 3 && e.row <= 5; }));
  // A list that is not one run removes just its rows.
  hyposm_delete(&s);
  s = fresh(sys, 6, 3);
  for (auto &e : all) add(s, e);
  // Descending and with row 4 missing between them; the entries of row 4 must survive.
  int32_t two[2] = {5, 3};
  hyposm_removerows(s, 2, two);
  EXPECT_EQ(contents(s), without([](const Entry &e) { return e.row == 5 || e.row == 3; }));
  // An empty list changes nothing, which the next comparison of contents confirms.
  hyposm_removerows(s, 0, two);

  hyposm_droplastdims(s, 1);
  EXPECT_EQ(hyposm_getnumdims(s), 2);
  EXPECT_EQ(contents(s), without([](const Entry &e) { return e.row == 5 || e.row == 3 || e.j == 2; }));
  // Removing rows took out their entries but kept the row count at 6, so dropping two leaves 4.
  hyposm_droplastrows(s, 2);
  EXPECT_EQ(hyposm_getnumrows(s), 4);
  auto left = without([](const Entry &e) { return e.row >= 3 || e.j == 2; });
  EXPECT_EQ(contents(s), left);

  // The maps go from old to new number and cover each remaining row and dimension: entry (0, 0)
  // becomes (3, 1). The order of entries stays the same.
  int32_t rmap[4] = {3, 2, 1, 0}, dmap[2] = {1, 0};
  hyposm_renumberrows(s, rmap);
  hyposm_renumberdims(s, dmap);
  for (auto &e : left) {
    e.row = rmap[e.row];
    e.j = dmap[e.j];
  }
  EXPECT_EQ(contents(s), left);
  hyposm_delete(&s);
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

TEST(Hyposm, PutRowListReplacesRows) {
  sysenv *sys = makesys();
  hyposm *s = fresh(sys, 4, 3);
  std::vector<Entry> base;
  for (int k = 0; k < 8; k++) {
    base.push_back(make_entry(k % 4, k % 3, 1, k));
    add(s, base.back());
  }
  // Rows 2 and 0 get new entries: row 2 two of them, row 0 one.
  int32_t rows[2] = {2, 0};
  // Row 2 takes positions 0 and 1 of js and terms, row 0 takes position 2. The terms lie packed in
  // that order: 11 and 12 for the first entry, none for the second, 13 for the third.
  int64_t ptrb[2] = {0, 2}, ptre[2] = {2, 3};
  int32_t js[3] = {1, 2, 0};
  int64_t terms[3] = {2, 0, 1};
  int64_t midx[3] = {11, 12, 13};
  double w[3] = {1.5, 2.5, 3.5};
  std::string out;
  sysenv_addsink(sys, 0, &out, capture);
  // A bad dimension index leaves everything as it was.
  int32_t badjs[3] = {1, 3, 0};
  EXPECT_EQ(hyposm_putrowlist(s, 2, rows, ptrb, ptre, badjs, terms, midx, w), HYPOSM_ERR_DIM);
  EXPECT_EQ(contents(s), base);
  int32_t badrows[2] = {2, 4};
  EXPECT_EQ(hyposm_putrowlist(s, 2, badrows, ptrb, ptre, js, terms, midx, w), HYPOSM_ERR_ROW);
  EXPECT_EQ(contents(s), base);
  EXPECT_EQ(hyposm_putrowlist(s, 2, rows, ptrb, ptre, js, terms, midx, w), HYPOSM_OK);
  // Survivors keep their order, and the new entries follow in the order of the row list, not of
  // the row numbers.
  std::vector<Entry> want;
  for (auto &e : base)
    if (e.row != 2 && e.row != 0) want.push_back(e);
  want.push_back({2, 1, {11, 12}, {1.5, 2.5}});
  want.push_back({2, 2, {}, {}});
  want.push_back({0, 0, {13}, {3.5}});
  EXPECT_EQ(contents(s), want);
  hyposm_delete(&s);
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

TEST(Hyposm, OutOfMemorySweep) {
  for (int64_t n = 1;; n++) {
    FailAlloc fa;
    sysenv *sys = makesys(&fa);
    // Counting from here spares the environment's own creation, so n = 1 is the first allocation
    // made for the store.
    fa.fail_at = fa.count + n;
    hyposm *s = fresh(sys, 3, 3, n % 2 ? 0 : 4);
    if (s) {
      std::vector<Entry> done;
      for (int k = 0; k < 140; k++) {
        Entry e = make_entry(k % 3, k % 3, k == 5 ? 9000 : 2, k);
        // Only accepted entries are recorded. Appending goes on after a failure, so the store must
        // stay usable and hold exactly the accepted ones.
        if (add(s, e) == HYPOSM_OK) done.push_back(e);
      }
      int32_t rows[1] = {1};
      int64_t pb[1] = {0}, pe[1] = {1}, terms[1] = {20000};
      int32_t js[1] = {2};
      std::vector<int64_t> m(20000, 3);
      std::vector<double> w(20000, 0.5);
      // Either the whole replacement happens or nothing does; on failure the model is left as it
      // was.
      if (hyposm_putrowlist(s, 1, rows, pb, pe, js, terms, m.data(), w.data()) == HYPOSM_OK) {
        std::vector<Entry> kept;
        for (auto &e : done)
          if (e.row != 1) kept.push_back(e);
        kept.push_back({1, 2, m, w});
        done = kept;
      }
      EXPECT_EQ(contents(s), done);
      hyposm *c = hyposm_clone(sys, nullptr, s);
      if (c) {
        EXPECT_EQ(contents(c), done);
        hyposm_delete(&c);
      }
      hyposm_delete(&s);
    }
    // The environment's own memory comes from fa too, so the live count can be checked only after
    // this.
    EXPECT_EQ(sysenv_delete(&sys), 0);
    EXPECT_EQ(fa.live, 0) << n;
    if (!fa.failed) break;
  }
}

TEST(Hyposm, LatestEntryOfEachPair) {
  sysenv *sys = makesys();
  std::mt19937 rng(9);
  for (int it = 0; it < 20; it++) {
    int32_t rows = 1 + (int32_t)(rng() % 7), dims = 1 + (int32_t)(rng() % 5);
    hyposm *s = fresh(sys, rows, dims);
    int64_t n = (int64_t)(rng() % 60);
    // The key order, dimension first and then row, is also the order expected of the output.
    std::map<std::pair<int32_t, int32_t>, int64_t> newest;  // (j, row) -> entry number
    for (int64_t e = 0; e < n; e++) {
      int32_t i = (int32_t)(rng() % rows), j = (int32_t)(rng() % dims);
      ASSERT_EQ(add(s, make_entry(i, j, (int64_t)(rng() % 3), (int)e)), HYPOSM_OK);
      newest[{j, i}] = e;
    }
    int64_t range = std::max(rows, dims);
    // The 3 matches the offset passed in the call below. The n + 1 keeps the output arrays
    // non-empty when no entry was added.
    std::vector<int32_t> pool(3 + 5 * n + 2 * range), r(n + 1), jj(n + 1);
    std::vector<int64_t> en(n + 1);
    int64_t count = -1;
    hyposm_latestentries(s, &count, r.data(), jj.data(), en.data(), 3, (int64_t)pool.size(), pool.data());
    ASSERT_EQ(count, (int64_t)newest.size());
    int64_t k = 0;
    for (auto &p : newest) {
      EXPECT_EQ(jj[k], p.first.first);
      EXPECT_EQ(r[k], p.first.second);
      EXPECT_EQ(en[k], p.second);
      k++;
    }
    // Every entry, hidden ones too, is still there.
    EXPECT_EQ(hyposm_getnumentries(s), n);
    hyposm_delete(&s);
  }
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

TEST(Aossm, AppendAndRead) {
  sysenv *sys = makesys();
  aossm *s = aossm_create(sys);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(aossm_getcapacity(s), 0);
  // 513 matrices are one more than the first capacity of 512, which forces one growth.
  for (int64_t k = 0; k < 513; k++) {
    int64_t nnz = k % 5;
    std::vector<int32_t> r(nnz), c(nnz);
    std::vector<double> v(nnz);
    for (int64_t t = 0; t < nnz; t++) {
      r[t] = (int32_t)(k + t);
      c[t] = (int32_t)t;
      v[t] = (double)k - 0.5 * (double)t;
    }
    int64_t idx = -1;
    ASSERT_EQ(aossm_append(s, (int32_t)(k + 3), nnz, r.data(), c.data(), v.data(), &idx), 0);
    EXPECT_EQ(idx, k);
    EXPECT_EQ(aossm_getcapacity(s), k < 512 ? 512 : 1024);
  }
  EXPECT_EQ(aossm_getnum(s), 513);
  // Steps of 7 still meet each nonzero count: k = 0, 7, 14, 21, 28 have 0, 2, 4, 1, 3.
  for (int64_t k = 0; k < 513; k += 7) {
    EXPECT_EQ(aossm_getdim(s, k), k + 3);
    EXPECT_EQ(aossm_getnnz(s, k), k % 5);
    int64_t nnz;
    int32_t r[8], c[8];
    double v[8];
    aossm_getmatrix(s, k, &nnz, r, c, v);
    ASSERT_EQ(nnz, k % 5);
    for (int64_t t = 0; t < nnz; t++) {
      EXPECT_EQ(r[t], k + t);
      EXPECT_EQ(c[t], t);
      EXPECT_EQ(v[t], (double)k - 0.5 * (double)t);
    }
  }
  // A capacity below the 513 stored matrices is refused; exactly 513 is allowed and must keep the
  // last one, of dimension 512 + 3.
  EXPECT_EQ(aossm_setcapacity(s, 100), AOSSM_ERR_CAPACITY);
  EXPECT_EQ(aossm_setcapacity(s, 513), 0);
  EXPECT_EQ(aossm_getdim(s, 512), 515);
  aossm_delete(&s);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

TEST(Aossm, OutOfMemorySweep) {
  for (int64_t n = 1;; n++) {
    FailAlloc fa;
    sysenv *sys = makesys(&fa);
    fa.fail_at = fa.count + n;
    aossm *s = aossm_create(sys);
    if (s) {
      int32_t r[2] = {0, 1}, c[2] = {0, 0};
      double v[2] = {1, 2};
      int64_t ok = 0, idx;
      // 600 appends go past the first 512. A failed append must not use up a number, so the index
      // always equals the count of successes so far.
      for (int k = 0; k < 600; k++)
        if (aossm_append(s, 2, 2, r, c, v, &idx) == 0) EXPECT_EQ(idx, ok++);
      EXPECT_EQ(aossm_getnum(s), ok);
      aossm_delete(&s);
    }
    EXPECT_EQ(sysenv_delete(&sys), 0);
    EXPECT_EQ(fa.live, 0) << n;
    if (!fa.failed) break;
  }
}

}  // namespace
