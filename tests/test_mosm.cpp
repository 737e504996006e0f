// The block matrix of packed symmetric entries against dense trace inner
// products of full symmetric matrices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <random>
#include <vector>

#include "cpub/bitvec.h"
#include "cpub/sysenv.h"
#include "cpub/sysfile.h"
#include "math/mathenv.h"
#include "math/mosm.h"
#include "support/testsupport.h"

namespace {

// One element of a symmetric matrix, given once: randomproblem draws c from 0..r, so an
// off-diagonal v stands for both (r, c) and (c, r).
struct Triplet {
  int32_t r, c;
  double v;
};
// Within a column several entries may name the same row, and t may be empty or repeat a position.
// Reference code therefore adds contributions and never assigns them.
struct Entry {
  int32_t row;
  std::vector<Triplet> t;
};

// dims[j] is the order of the block in column j and belongs to cols[j]. A column of order 0 has no
// entries.
struct Problem {
  int32_t m = 0;
  std::vector<int32_t> dims;
  std::vector<std::vector<Entry>> cols;  // entries per column
};

Problem randomproblem(std::mt19937_64 &rng) {
  Problem P;
  std::uniform_int_distribution<int> rows(1, 5), ncols(1, 4), dim(0, 4), nent(0, 3), nel(0, 5);
  std::normal_distribution<double> g(0, 1);
  P.m = rows(rng);
  int n = ncols(rng);
  for (int j = 0; j < n; j++) {
    int d = dim(rng);
    P.dims.push_back(d);
    std::vector<Entry> es;
    // An order of 0 must skip this part, because the subscript draw below would ask for the
    // invalid range 0..-1.
    if (d > 0) {
      int ne = nent(rng);
      for (int k = 0; k < ne; k++) {
        Entry e;
        e.row = std::uniform_int_distribution<int>(0, P.m - 1)(rng);
        int nz = nel(rng);
        for (int t = 0; t < nz; t++) {
          int a = std::uniform_int_distribution<int>(0, d - 1)(rng);
          // Drawing b from 0..a keeps the element in the lower triangle. Nothing stops the same
          // (a, b) from being drawn twice, so duplicates are covered as well.
          int b = std::uniform_int_distribution<int>(0, a)(rng);
          e.t.push_back({a, b, g(rng)});
        }
        es.push_back(e);
      }
    }
    P.cols.push_back(es);
  }
  return P;
}

// Counts entries and elements first because mosm_create takes both totals, then fills the columns
// in order. Returns null if creation fails; otherwise the caller must release the result with
// mosm_free.
mosm *build(sysenv *sys, mathenv *math, const Problem &P) {
  int64_t ne = 0, nel = 0;
  for (auto &c : P.cols)
    for (auto &e : c) {
      ne++;
      nel += (int64_t)e.t.size();
    }
  mosm *M = mosm_create(sys, math, P.m, (int32_t)P.cols.size(), ne, nel, 0, 0);
  if (!M) return nullptr;
  mosm_addrows(M, P.m);
  for (size_t j = 0; j < P.cols.size(); j++) {
    // Entries go in between mosm_begincol and mosm_endcol, so their order in P.cols[j] is the
    // index k by which the tests later ask for them.
    mosm_begincol(M, P.dims[j]);
    for (auto &e : P.cols[j]) {
      std::vector<int32_t> a, b;
      std::vector<double> v;
      for (auto &t : e.t) {
        a.push_back(t.r);
        b.push_back(t.c);
        v.push_back(t.v);
      }
      mosm_addentry(M, e.row, (int64_t)e.t.size(), a.data(), b.data(), v.data(), 0);
    }
    mosm_endcol(M);
  }
  return M;
}

// Full symmetric matrix of an entry (duplicates summed) and of a packed block.
std::vector<double> fullentry(const Entry &e, int d) {
  std::vector<double> A(d * d, 0.0);
  for (auto &t : e.t) {
    A[t.r * d + t.c] += t.v;
    // Only off-diagonal elements are mirrored. Without the test a diagonal element would be added
    // twice to the same place.
    if (t.r != t.c) A[t.c * d + t.r] += t.v;
  }
  return A;
}
// Expands a lower triangle packed column by column. For d = 3 the order is (0,0), (1,0), (2,0),
// (1,1), (2,1), (2,2), so x[4] fills both X[2][1] and X[1][2].
std::vector<double> fullblock(const double *x, int d) {
  std::vector<double> X(d * d);
  int64_t p = 0;
  for (int c = 0; c < d; c++)
    for (int r = c; r < d; r++, p++) X[r * d + c] = X[c * d + r] = x[p];
  return X;
}

TEST(Mosm, ProductsMatchDenseTraceInnerProducts) {
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  mathenv *math = mathenv_create(sys, nullptr);
  std::mt19937_64 rng(3);
  std::normal_distribution<double> g(0, 1);
  for (int rep = 0; rep < 200; rep++) {
    Problem P = randomproblem(rng);
    mosm *M = build(sys, math, P);
    ASSERT_NE(M, nullptr);
    int64_t tot = 0;
    // A packed block of order d takes d(d+1)/2 values: 6 for order 3, none for order 0. The blocks
    // lie one after another in x, and the loops below advance off by the same amount.
    for (int d : P.dims) tot += (int64_t)d * (d + 1) / 2;
    std::vector<double> x(tot), y(P.m), y0(P.m);
    for (auto &v : x) v = g(rng);
    for (auto &v : y0) v = g(rng);
    // y := 0.5 y + 2 A(x)
    y = y0;
    mosm_mult(M, y.data(), x.data(), 0.5, 2.0);
    std::vector<double> ref(P.m);
    // The reference starts from y0 because mosm_mult has already overwritten y.
    for (int i = 0; i < P.m; i++) ref[i] = 0.5 * y0[i];
    int64_t off = 0;
    for (size_t j = 0; j < P.cols.size(); j++) {
      int d = P.dims[j];
      auto X = fullblock(x.data() + off, d);
      for (auto &e : P.cols[j]) {
        auto A = fullentry(e, d);
        double s = 0;
        // Summing over all d * d places counts each off-diagonal pair twice. This is what the
        // doubled stored values must reproduce when the product runs over the packed triangle
        // alone.
        for (int t = 0; t < d * d; t++) s += A[t] * X[t];
        ref[e.row] += 2.0 * s;
      }
      off += (int64_t)d * (d + 1) / 2;
    }
    // The tolerance is relative with an absolute floor: a reference of 0 allows 1e-12, one of 999
    // allows 1e-9.
    for (int i = 0; i < P.m; i++) EXPECT_NEAR(y[i], ref[i], 1e-12 * (1 + std::fabs(ref[i])));

    // X := -1 X + 3 sum_i y_i A_ij; and the adjoint identity <A(x), y> = <x, A*(y)>.
    std::vector<double> xt = x;
    // Updates xt in place, so x stays available for building the reference.
    mosm_multtrans(M, xt.data(), y0.data(), -1.0, 3.0);
    off = 0;
    for (size_t j = 0; j < P.cols.size(); j++) {
      int d = P.dims[j];
      std::vector<double> R(d * d, 0.0);
      auto X = fullblock(x.data() + off, d);
      for (int t = 0; t < d * d; t++) R[t] = -X[t];
      for (auto &e : P.cols[j]) {
        auto A = fullentry(e, d);
        // Accumulates, since two entries of the column may share a row. A holds the plain value v
        // at both mirrored places, so the packed result must receive v here and not the doubled
        // stored value.
        for (int t = 0; t < d * d; t++) R[t] += 3.0 * y0[e.row] * A[t];
      }
      auto G = fullblock(xt.data() + off, d);
      for (int t = 0; t < d * d; t++) EXPECT_NEAR(G[t], R[t], 1e-12 * (1 + std::fabs(R[t])));
      off += (int64_t)d * (d + 1) / 2;
    }
    // alpha = 0 overwrites whatever the block held.
    std::vector<double> xn(tot, NAN);
    // Scaling the old contents by zero would not be enough, because 0 * NaN is still NaN. The NaN
    // fill shows whether every position is really overwritten.
    mosm_multtrans(M, xn.data(), y0.data(), 0.0, 1.0);
    for (double v : xn) EXPECT_FALSE(std::isnan(v));

    // Triplets come back with their given values, entry by entry.
    for (size_t j = 0; j < P.cols.size(); j++)
      for (size_t k = 0; k < P.cols[j].size(); k++) {
        const Entry &e = P.cols[j][k];
        int32_t row;
        int64_t ne;
        mosm_getentry(M, (int32_t)j, (int32_t)k, &row, &ne);
        EXPECT_EQ(row, e.row);
        ASSERT_EQ(ne, (int64_t)e.t.size());
        // The spare element gives the arrays a real address even when the entry is empty.
        std::vector<int32_t> a(ne + 1), b(ne + 1);
        std::vector<double> v(ne + 1);
        mosm_entrytriplets(M, (int32_t)j, (int32_t)k, a.data(), b.data(), v.data());
        for (int64_t t = 0; t < ne; t++) {
          EXPECT_EQ(a[t], e.t[t].r);
          EXPECT_EQ(b[t], e.t[t].c);
          EXPECT_DOUBLE_EQ(v[t], e.t[t].v);
        }
      }

    // Row index and refill in reversed row order keep every entry, renumbered.
    int64_t ne = mosm_getnumentry(M);
    std::vector<int64_t> rb(P.m), eb(ne + 1), en(ne + 1);
    std::vector<int32_t> rc(P.m, 0), ec(ne + 1), order(P.m);
    if (!P.cols.empty()) {
      EXPECT_EQ(mosm_rowindex(M, rb.data(), rc.data(), ec.data(), eb.data(), en.data()), 1);
      // The reversal is its own inverse (for three rows 2, 1, 0), so the check holds whether order
      // is read as old to new or new to old.
      for (int i = 0; i < P.m; i++) order[i] = P.m - 1 - i;
      std::vector<double> ybefore(P.m), yafter(P.m);
      // With factors 0 and 1 this gives the bare product. It has to be taken before mosm_fromrows,
      // which refills the same matrix.
      mosm_mult(M, ybefore.data(), x.data(), 0.0, 1.0);
      mosm_fromrows(M, rb.data(), rc.data(), ec.data(), eb.data(), en.data(), 1, order.data());
      mosm_mult(M, yafter.data(), x.data(), 0.0, 1.0);
      for (int i = 0; i < P.m; i++) EXPECT_NEAR(yafter[i], ybefore[P.m - 1 - i], 1e-12 * (1 + std::fabs(ybefore[i])));
    }
    mosm_free(&M);
    EXPECT_EQ(M, nullptr);
  }
  // The math environment was created on sys, so it is released before sys.
  mathenv_free(&math);
  sysenv_delete(&sys);
}

TEST(Mosm, PositionsAndRowStatistics) {
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  mathenv *math = mathenv_create(sys, nullptr);
  // Room is requested for 8 elements although only 4 are added, so the element total may exceed
  // what is used.
  mosm *M = mosm_create(sys, math, 2, 2, 3, 8, 0, 0);
  mosm_addrows(M, 2);
  mosm_begincol(M, 3);
  const int32_t a[] = {0, 2, 1}, b[] = {0, 1, 1};
  const double v[] = {-0.5, 4.0, 0.25};
  mosm_addentry(M, 0, 3, a, b, v, 0);
  mosm_addentry(M, 1, 0, nullptr, nullptr, nullptr, 0);  // an entry with no elements
  mosm_endcol(M);
  mosm_begincol(M, 1);
  const int32_t z[] = {0};
  const double w[] = {7.0};
  mosm_addentry(M, 0, 1, z, z, w, 0);
  mosm_endcol(M);
  // Packed positions of order 3: (0,0) 0, (2,1) 4, (1,1) 3; off-diagonal stored doubled.
  EXPECT_EQ(M->elempos[0], 0);
  // Column 0 of an order 3 block takes positions 0 to 2, (1,1) opens column 1 at 3, and (2,1)
  // follows at 4.
  EXPECT_EQ(M->elempos[1], 4);
  EXPECT_EQ(M->elempos[2], 3);
  EXPECT_EQ(M->elemval[1], 8.0);
  // Every packed position maps back to its place, column by column, for
  // orders where the closed form's rounding could slip a column.
  for (int32_t d : {1, 2, 3, 7, 100, 600}) {
    int64_t p = 0;
    for (int32_t cc = 0; cc < d; cc++)
      for (int32_t rr = cc; rr < d; rr++, p++) {
        int32_t r, c;
        mosm_postosub(d, p, &r, &c);
        if (r != rr || c != cc) {
          ADD_FAILURE() << "order " << d << " position " << p << ": " << r << "," << c;
          // The break leaves only the inner loop. Setting cc to d ends the outer one too, so an
          // order with a bad mapping reports one failure instead of thousands.
          cc = d;
          break;
        }
      }
  }
  EXPECT_EQ(mosm_maxcoldim(M), 3);
  // The maximum is over the given values, not the stored ones: the off-diagonal 4.0 is held as
  // 8.0, which would otherwise beat the 7.0 from column 1.
  EXPECT_EQ(mosm_rowmaxabs(M, 0), 7.0);
  EXPECT_EQ(mosm_rowmaxabs(M, 1), 0.0);
  double mn[2], mx[2];
  mosm_rowminmaxabs(M, mn, mx);
  EXPECT_EQ(mn[0], 0.25);
  EXPECT_EQ(mx[0], 7.0);
  // A row without elements reports a minimum of -1, which no absolute value can equal, and a
  // maximum of 0.
  EXPECT_EQ(mn[1], -1.0);
  EXPECT_EQ(mx[1], 0.0);
  // One counter for each packed position of an order 3 block, 3 * 4 / 2 = 6.
  int32_t counter[6] = {0};
  int64_t count = 0;
  mosm_entrypattern(M, 0, 0, counter, &count, nullptr, nullptr);
  EXPECT_EQ(count, 3);
  // Undoes the marks left by mosm_entrypattern, so the counters are all zero again and can serve
  // another entry.
  mosm_entryunmark(M, 0, 0, counter);
  for (int32_t c : counter) EXPECT_EQ(c, 0);
  int32_t work[16] = {0};
  EXPECT_EQ(mosm_colindices(M, 0, 0, 16, work), 0);  // subscripts 0, 1, 2 all touched
  const double d[] = {2.0, 3.0, 0.5};
  // Element (r, c) is multiplied by d[r] * d[c]: (0,0) by 2 * 2 = 4, (2,1) by 0.5 * 3 = 1.5 and
  // (1,1) by 3 * 3 = 9.
  mosm_colsymscale(M, 0, d);
  int32_t ti[3], tj[3];
  double tv[3];
  mosm_entrytriplets(M, 0, 0, ti, tj, tv);
  EXPECT_DOUBLE_EQ(tv[0], -0.5 * 4.0);
  EXPECT_DOUBLE_EQ(tv[1], 4.0 * 1.5);
  EXPECT_DOUBLE_EQ(tv[2], 0.25 * 9.0);
  mosm_free(&M);
  mathenv_free(&math);
  sysenv_delete(&sys);
}

// Lets the n-th allocation inside mosm_create fail, for n from 1 to 10. If creation needs fewer
// than n allocations it succeeds and the matrix is freed, so either way the live count must return
// to its starting value.
TEST(Mosm, CreateOutOfMemoryFreesEverything) {
  for (int64_t n = 1; n <= 10; n++) {
    lyraxtest::FailAlloc fa;
    sysenv *sys = sysenv_create(1, 10, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
    ASSERT_NE(sys, nullptr);
    // Taken after the environment exists, so that its own blocks are part of the baseline.
    int64_t live = fa.live;
    fa.fail_at = fa.count + n;
    mosm *M = mosm_create(sys, nullptr, 2, 3, 4, 5, 0, 0);
    if (M) mosm_free(&M);
    EXPECT_EQ(fa.live, live) << n;
    fa.fail_at = 0;
    EXPECT_EQ(sysenv_delete(&sys), 0);
  }
}

// Stored (doubled off the diagonal) values of an entry summed per lower
// position (r, c) under a subscript map.
std::map<std::pair<int, int>, double> storedsum(const Entry &e, const std::vector<int32_t> *map) {
  std::map<std::pair<int, int>, double> s;
  for (auto &t : e.t) {
    int r = t.r, c = t.c;
    if (map) {
      // Mapping can swap the order of the subscripts, so the larger becomes the row. Under the map
      // 2, 0, 1 the element (1,0) maps to 0 and 2 and is filed at (2,0).
      r = std::max((*map)[t.r], (*map)[t.c]);
      c = std::min((*map)[t.r], (*map)[t.c]);
    }
    // The diagonal test uses the original subscripts. The maps used here are permutations, so
    // distinct subscripts stay distinct and the choice still holds after mapping.
    s[{r, c}] += t.r == t.c ? t.v : 2 * t.v;
  }
  return s;
}

TEST(Mosm, ExpansionsAndPatternsMatchTheEntries) {
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  mathenv *math = mathenv_create(sys, nullptr);
  std::mt19937_64 rng(11);
  for (int rep = 0; rep < 150; rep++) {
    Problem P = randomproblem(rng);
    mosm *M = build(sys, math, P);
    ASSERT_NE(M, nullptr);
    for (size_t j = 0; j < P.cols.size(); j++) {
      const int d = P.dims[j];
      // Column pattern: every subscript touched, row before column of each
      // element in element order, once; diagonal maxima at least 1.
      std::vector<int32_t> list(d + 1, -1), flags(bitvec_words(d) + 1, 0);
      // The fill of -5 differs from any expected maximum, so the comparison over all d subscripts
      // also proves that untouched ones are written.
      std::vector<double> dmax(d + 1, -5);
      int32_t cnt = -1;
      mosm_colpattern(M, (int32_t)j, &cnt, list.data(), dmax.data(), flags.data());
      std::vector<int32_t> want;
      // Duplicates on the diagonal are compared one by one and not summed: 0.8 and 0.9 at the same
      // place leave the maximum at 1.
      std::vector<double> wantmax(d, 1.0);
      for (auto &e : P.cols[j])
        for (auto &t : e.t) {
          for (int s : {t.r, t.c})
            if (std::find(want.begin(), want.end(), s) == want.end()) want.push_back(s);
          if (t.r == t.c) wantmax[t.r] = std::max(wantmax[t.r], std::fabs(t.v));
        }
      ASSERT_EQ(cnt, (int32_t)want.size());
      for (int32_t q = 0; q < cnt; q++) EXPECT_EQ(list[q], want[q]);
      for (int q = 0; q < d; q++) EXPECT_EQ(dmax[q], wantmax[q]);
      // The flag words are scratch space handed in as zeros, and the call must hand them back as
      // zeros.
      for (int32_t f : flags) EXPECT_EQ(f, 0);

      for (size_t k = 0; k < P.cols[j].size(); k++) {
        const Entry &e = P.cols[j][k];
        const size_t nz = e.t.size();
        // A permutation of the subscripts as the map, and no map.
        std::vector<int32_t> perm(d);
        for (int q = 0; q < d; q++) perm[q] = q;
        std::shuffle(perm.begin(), perm.end(), rng);
        const std::vector<int32_t> *maps[2] = {nullptr, &perm};
        for (const std::vector<int32_t> *map : maps) {
          // The work area is the d slots from off onwards, an exact fit. A call that needed more
          // would stop, as the death test below shows.
          const int64_t off = 3, size = off + d;
          std::vector<int32_t> work(size, 0), cols(d + 1), cnts(d + 1, 0), rows(nz + 1);
          std::vector<int64_t> starts(d + 1);
          std::vector<double> vals(nz + 1);
          int32_t row = -1, dim = -1, nc = -1;
          mosm_entryexpand(M, (int32_t)j, (int32_t)k, map ? map->data() : nullptr, &row, &dim, &nc, cols.data(),
                           starts.data(), cnts.data(), rows.data(), vals.data(), off, size, work.data());
          EXPECT_EQ(row, e.row);
          EXPECT_EQ(dim, d);
          for (int32_t w : work) EXPECT_EQ(w, 0);
          std::map<std::pair<int, int>, double> got;
          int64_t total = 0;
          for (int32_t s = 0; s < nc; s++) {
            // Columns lie back to back, so each start equals the sum of the counts before it.
            EXPECT_EQ(starts[s], total);
            total += cnts[s];
            for (int32_t q = 0; q < cnts[s]; q++) {
              EXPECT_GE(rows[starts[s] + q], cols[s]);
              got[{rows[starts[s] + q], cols[s]}] += vals[starts[s] + q];
            }
          }
          // Duplicates are passed through unmerged, so the total is the number of elements given.
          // Only the map got adds them up.
          EXPECT_EQ(total, (int64_t)nz);
          auto want2 = storedsum(e, map);
          // Must come before the value checks, because got[...] inserts a zero for a missing key.
          ASSERT_EQ(got.size(), want2.size());
          for (auto &kv : want2) EXPECT_DOUBLE_EQ(got[kv.first], kv.second);
          // Checked only without a map, since a permutation may turn the first element's column
          // into its row.
          if (!map && nz > 0) EXPECT_EQ(cols[0], e.t[0].c);  // order of first appearance
        }
        // Dense expansion: every column has a start; entries land in their column.
        std::vector<int64_t> ds(d + 1);
        // The fill of 7 makes sure that columns without elements get an explicit count of 0. A
        // leftover 7 would break the chain of starts checked below.
        std::vector<int32_t> dc(d + 1, 7), drows(nz + 1);
        std::vector<double> dv(nz + 1);
        int32_t row = -1, dim = -1;
        mosm_entryexpanddense(M, (int32_t)j, (int32_t)k, &row, &dim, ds.data(), dc.data(), drows.data(), dv.data());
        std::map<std::pair<int, int>, double> got;
        for (int c = 0; c < d; c++) {
          if (c > 0) EXPECT_EQ(ds[c], ds[c - 1] + dc[c - 1]);
          for (int32_t q = 0; q < dc[c]; q++) got[{drows[ds[c] + q], c}] += dv[ds[c] + q];
        }
        auto want2 = storedsum(e, nullptr);
        ASSERT_EQ(got.size(), want2.size());
        for (auto &kv : want2) EXPECT_DOUBLE_EQ(got[kv.first], kv.second);
        // Distinct columns in order of first appearance.
        std::vector<int32_t> work(d + 2, 0), cl(d + 1);
        int32_t n = -1;
        // The scratch area starts at offset 2 and ends at d + 2, which again leaves exactly d
        // slots.
        mosm_entrycols(M, (int32_t)j, (int32_t)k, &row, &n, cl.data(), 2, d + 2, work.data());
        std::vector<int32_t> wantc;
        for (auto &t : e.t)
          if (std::find(wantc.begin(), wantc.end(), t.c) == wantc.end()) wantc.push_back(t.c);
        ASSERT_EQ(n, (int32_t)wantc.size());
        for (int32_t q = 0; q < n; q++) EXPECT_EQ(cl[q], wantc[q]);
        for (int32_t w : work) EXPECT_EQ(w, 0);
      }
    }
    mosm_free(&M);
  }
  mathenv_free(&math);
  sysenv_delete(&sys);
}

// Writes to stderr because EXPECT_DEATH matches its pattern against what the dying process prints
// there. The flush gets the text out before the process ends.
void fatal_to_stderr(void *, const char *file, int32_t line, const char *text, int32_t) {
  fprintf(stderr, "FATAL[%s:%d] %s\n", file, line, text);
  fflush(stderr);
}

TEST(MosmDeath, ExpansionWithoutSpaceStops) {
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  sysenv_setfatalhook(sys, nullptr, fatal_to_stderr);
  mosm *M = mosm_create(sys, nullptr, 1, 1, 1, 1, 0, 0);
  mosm_addrows(M, 1);
  mosm_begincol(M, 3);
  const int32_t a[] = {1}, b[] = {0};
  const double v[] = {1.0};
  mosm_addentry(M, 0, 1, a, b, v, 0);
  mosm_endcol(M);
  int32_t work[4] = {0}, row, dim, nc, cols[3], cnt[3] = {0}, rows[1];
  int64_t st[3];
  // Offset 2 in a work array of size 4 leaves 2 slots, while a block of order 3 needs 3. The
  // statement runs in a child process, so M is still intact here and has to be freed.
  EXPECT_DEATH(mosm_entryexpand(M, 0, 0, nullptr, &row, &dim, &nc, cols, st, cnt, rows, nullptr, 2, 4, work),
               "Space. demand: 3 supply: 2");
  mosm_free(&M);
  sysenv_delete(&sys);
}

// The small matrix of the output tests: a 2 x 2 entry in row 0 of column 0,
// an empty entry in row 1 of column 0, and a 1 x 1 entry in row 1 of column 1.
mosm *smallmatrix(sysenv *sys) {
  mosm *M = mosm_create(sys, nullptr, 2, 2, 3, 3, 0, 0);
  mosm_addrows(M, 2);
  mosm_begincol(M, 2);
  const int32_t a[] = {0, 1}, b[] = {0, 0};
  const double v[] = {1.0, 2.0};
  mosm_addentry(M, 0, 2, a, b, v, 0);
  mosm_addentry(M, 1, 0, nullptr, nullptr, nullptr, 0);
  mosm_endcol(M);
  mosm_begincol(M, 1);
  const int32_t z[] = {0};
  const double w[] = {-0.5};
  mosm_addentry(M, 1, 1, z, z, w, 0);
  mosm_endcol(M);
  return M;
}

// Binary mode keeps the bytes unchanged. A file that cannot be opened yields an empty string, so
// the comparison in the caller fails.
std::string readall(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Mosm, MatlabScriptBinaryImageAndPrint) {
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  std::string printed;
  // Collects the text in printed, which mosm_print is checked against at the end.
  sysenv_addsink(sys, 0, &printed, [](void *h, const char *t) { *static_cast<std::string *>(h) += t; });
  mosm *M = smallmatrix(sys);
  const std::string dir = lyraxtest::temp_dir("mosm");
  const std::string mpath = dir + "/a.m", bpath = dir + "/a.bin";
  sysfile *f = nullptr;
  int32_t st = 0;
  sysfile_open(sys, mpath.c_str(), 1, 0, 1, 0, SYSFILE_NONE, 0, &f, &st);
  ASSERT_EQ(st, 0);
  EXPECT_EQ(mosm_writematlab(M, f, "A"), 1);
  ASSERT_EQ(sysfile_close(&f), 0);
  // The script uses subscripts from 1 and the full symmetric matrix: the element (1,0) appears as
  // (2,1) and (1,2), both with its given value 2.0. The file is closed first so that all output is
  // on disk.
  EXPECT_EQ(readall(mpath),
            "clear A\n"
            "A.e = cell(2,2);\n"
            "A.e(1,1) = {sparse(...\n"
            "[1,... \n"
            "2,1], ... \n"
            "[1,... \n"
            "1,2], ...\n"
            "[1.000000e+00,... \n"
            "2.000000e+00,2.000000e+00], ...\n"
            "2,2)};\n"
            "A.e(2,1) = {sparse(...\n"
            "[], ... \n"
            "[], ...\n"
            "[], ...\n"
            "2,2)};\n"
            "A.e(2,2) = {sparse(...\n"
            "[1], ... \n"
            "[1], ...\n"
            "[-5.000000e-01], ...\n"
            "1,1)};\n");

  sysfile_open(sys, bpath.c_str(), 0, 0, 1, 0, SYSFILE_NONE, 0, &f, &st);
  ASSERT_EQ(st, 0);
  EXPECT_EQ(mosm_write(M, f), 1);
  ASSERT_EQ(sysfile_close(&f), 0);
  const std::string bin = readall(bpath);
  size_t at = 0;
  // The argument only selects the type to read. memcpy is needed because fields need not be
  // aligned: the entry element starts begin at byte 52. The offset advances even past the end, so
  // the final size check fails too.
  auto take = [&](auto v) {
    decltype(v) x;
    EXPECT_LE(at + sizeof x, bin.size());
    if (at + sizeof x <= bin.size()) std::memcpy(&x, bin.data() + at, sizeof x);
    at += sizeof x;
    return x;
  };
  EXPECT_EQ(take(int32_t()), 2);  // rows
  EXPECT_EQ(take(int32_t()), 2);  // columns
  EXPECT_EQ(take(int64_t()), 3);  // entries
  EXPECT_EQ(take(int64_t()), 0);  // column entry starts
  EXPECT_EQ(take(int64_t()), 2);
  EXPECT_EQ(take(int32_t()), 2);  // column entry counts
  EXPECT_EQ(take(int32_t()), 1);
  for (int32_t r : {0, 1, 1}) EXPECT_EQ(take(int32_t()), r);    // entry rows
  // The empty entry starts at 2, the same place as the entry after it, since it takes up no
  // elements.
  for (int64_t b : {0, 2, 2}) EXPECT_EQ(take(int64_t()), b);    // entry element starts
  for (int64_t n : {2, 0, 1}) EXPECT_EQ(take(int64_t()), n);    // entry element counts
  EXPECT_EQ(take(int64_t()), 3);                                // elements
  for (int64_t p : {0, 1, 0}) EXPECT_EQ(take(int64_t()), p);    // positions
  // The image holds the stored form, so the off-diagonal 2.0 appears once, as 4.0.
  for (double v : {1.0, 4.0, -0.5}) EXPECT_EQ(take(double()), v);  // stored values
  for (int32_t d : {2, 1}) EXPECT_EQ(take(int32_t()), d);       // dimensions
  // Nothing may follow the dimensions.
  EXPECT_EQ(at, bin.size());

  mosm_print(M, "A");
  // Printing shows packed positions and stored values, with indices from 0. The empty entry leaves
  // two blank lines.
  EXPECT_EQ(printed,
            "A numrow: 2 numcol: 2\n"
            "[row=0,col=0]\n 0 1\n 1.000000 4.000000\n"
            "[row=1,col=0]\n\n\n"
            "[row=1,col=1]\n 0\n -0.500000\n");
  mosm_free(&M);
  std::filesystem::remove_all(dir);
  sysenv_delete(&sys);
}

// Lets the n-th allocation during mosm_writematlab fail and expects a return of 0 exactly when a
// failure took place, with no block left behind.
TEST(Mosm, MatlabScriptOutOfMemoryIsReported) {
  lyraxtest::FailAlloc fa;
  sysenv *sys = sysenv_create(1, 10, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                              lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
  mosm *M = smallmatrix(sys);
  const std::string dir = lyraxtest::temp_dir("mosmoom");
  const int64_t live = fa.live;
  for (int64_t n = 1; n <= 9; n++) {
    sysfile *f = nullptr;
    int32_t st = 0;
    sysfile_open(sys, (dir + "/a.m").c_str(), 1, 0, 1, 0, SYSFILE_NONE, 0, &f, &st);
    ASSERT_EQ(st, 0);
    // The open file holds blocks of its own, so the count to return to is taken after opening,
    // apart from live, which must be reached again after closing.
    const int64_t fileblocks = fa.live;
    fa.fail_at = fa.count + n;
    const int32_t r = mosm_writematlab(M, f, "A");
    // Saved before the reset. For large n the script may be finished before the chosen allocation
    // is reached, and then the call has to return 1.
    const bool failed = fa.failed;
    fa.fail_at = 0;
    fa.failed = false;
    EXPECT_EQ(r, failed ? 0 : 1) << n;
    EXPECT_EQ(fa.live, fileblocks) << n;
    sysfile_close(&f);
    EXPECT_EQ(fa.live, live);
  }
  mosm_free(&M);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

}  // namespace
