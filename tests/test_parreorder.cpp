// Elimination-tree reordering: the amalgamation and grouping cases, and on
// factors of random matrices (CXSparse) a new order that keeps the factor size
// and is a topological order of the elimination tree.
#include <gtest/gtest.h>

#include <cs.h>

#include <algorithm>
#include <random>
#include <vector>

#include "cpub/sysenv.h"
#include "math/parreorder.h"
#include "support/factorfill.h"
#include "support/testsupport.h"

namespace {

struct Sys {
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  ~Sys() { sysenv_delete(&sys); }
};

// Below-diagonal structure of a factor, rows ascending (the parent first).
struct Factor {
  int32_t n = 0;
  std::vector<int32_t> colcount, rowidx;
  std::vector<int64_t> colpos;
  void addcolumn(const std::vector<int32_t> &rows) {
    // The start is taken before the rows are appended, so columns must be added in order. A column
    // without rows still gets a start, but the entry there belongs to a later column or lies past
    // the end; colcount has to be tested before it is read.
    colpos.push_back((int64_t)rowidx.size());
    colcount.push_back((int32_t)rows.size());
    rowidx.insert(rowidx.end(), rows.begin(), rows.end());
    n++;
  }
};

struct Result {
  int32_t status = 0, ngroups = -1;
  std::vector<int32_t> perm, super, groupstart;
};

Result order(sysenv *sys, const Factor &f) {
  Result r;
  // The outputs start at -1, which is no valid index, so an entry that was not written stands out.
  // groupstart has one more entry than there are columns, for the end of the last group.
  r.perm.assign(f.n, -1);
  r.super.assign(f.n, -1);
  r.groupstart.assign(f.n + 1, -1);
  parreorder_order(sys, f.n, f.colcount.data(), f.rowidx.data(), f.colpos.data(), r.groupstart.data(), &r.ngroups,
                   0, r.perm.data(), r.super.data(), &r.status);
  return r;
}

TEST(Parreorder, LinkedList) {
  linklist l;
  linknode a{1, nullptr, nullptr}, b{2, nullptr, nullptr}, c{3, nullptr, nullptr};
  parreorder_listinit(&l);
  parreorder_listpush(&l, &a);
  parreorder_listpush(&l, &b);
  parreorder_listpush(&l, &c);
  EXPECT_EQ(l.count, 3);
  EXPECT_EQ(l.head, &c);
  // A push goes to the front, so the list reads c, b, a. The three removals then cover a middle
  // node, the head with a follower, and the last node left.
  parreorder_listremove(&l, &b);
  EXPECT_EQ(c.next, &a);
  EXPECT_EQ(a.previous, &c);
  parreorder_listremove(&l, &c);
  EXPECT_EQ(l.head, &a);
  parreorder_listremove(&l, &a);
  EXPECT_EQ(l.head, nullptr);
  EXPECT_EQ(l.count, 0);
}

TEST(Parreorder, DenseAndTridiagonalFactors) {
  Sys S;
  const int32_t n = 12;
  Factor dense, tri;
  for (int32_t j = 0; j < n; j++) {
    std::vector<int32_t> rows;
    for (int32_t i = j + 1; i < n; i++) rows.push_back(i);
    dense.addcolumn(rows);
    tri.addcolumn(j + 1 < n ? std::vector<int32_t>{j + 1} : std::vector<int32_t>{});
  }
  Result d = order(S.sys, dense);
  EXPECT_EQ(d.status, 0);
  // Each dense column holds every later row, so the structures nest and the whole factor becomes
  // supernode 0 in its old order.
  for (int32_t k = 0; k < n; k++) {
    EXPECT_EQ(d.super[k], 0);
    EXPECT_EQ(d.perm[k], k);
  }
  EXPECT_EQ(d.ngroups, 0);
  Result t = order(S.sys, tri);
  EXPECT_EQ(t.ngroups, 0);
  for (int32_t k = 0; k < n; k++) EXPECT_EQ(t.perm[k], k);
  for (int32_t k = 0; k < n - 1; k++) EXPECT_EQ(t.super[k], k);
  // Column 10 has the single row 11 and column 11 has none, so those two nest. Column 9 has just
  // row 10 and lacks the row 11 of column 10, so it stays apart.
  EXPECT_EQ(t.super[n - 1], n - 2);  // only the last two columns merge
  // A status already set: nothing happens.
  Result z;
  z.status = 1;
  z.perm.assign(n, -7);
  z.super.assign(n, -7);
  z.groupstart.assign(n + 1, -7);
  parreorder_order(S.sys, n, dense.colcount.data(), dense.rowidx.data(), dense.colpos.data(), z.groupstart.data(),
                   &z.ngroups, 0, z.perm.data(), z.super.data(), &z.status);
  EXPECT_EQ(z.status, 1);
  EXPECT_EQ(z.perm[0], -7);
}

// Leaves of work 50, 30, 10, 5, 3, 1, 1 below a dense block of 100 columns
// (which amalgamates into one supernode): the leaves are the parts, and the
// groups close once their work exceeds 1 % of the total.
TEST(Parreorder, PartsFormGroupsOfOnePercent) {
  Sys S;
  // The works are given out of order so that the sorting shows.
  const int32_t works[7] = {30, 50, 5, 10, 1, 3, 1}, base = 7, chain = 100;
  Factor f;
  for (int32_t w : works) {
    std::vector<int32_t> rows;
    // The rows start at column 7, the first of the dense block, which makes that column the parent
    // of every leaf.
    for (int32_t i = 0; i < w; i++) rows.push_back(base + i);
    f.addcolumn(rows);
  }
  for (int32_t j = 0; j < chain; j++) {
    std::vector<int32_t> rows;
    for (int32_t i = base + j + 1; i < base + chain; i++) rows.push_back(i);
    f.addcolumn(rows);
  }
  Result r = order(S.sys, f);
  ASSERT_EQ(r.status, 0);
  // The leaf works add up to 100, and 1 % of that is 1. Works of 50, 30, 10, 5 and 3 each exceed
  // it and close a group alone. A work of 1 does not, so the last two leaves share the sixth
  // group, supernodes 5 and 6.
  ASSERT_EQ(r.ngroups, 6);
  EXPECT_EQ(std::vector<int32_t>(r.groupstart.begin(), r.groupstart.begin() + 7),
            (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 7}));
  // Parts by decreasing work.
  EXPECT_EQ(std::vector<int32_t>(r.perm.begin(), r.perm.begin() + 5), (std::vector<int32_t>{1, 0, 3, 2, 5}));
  // The seven leaves take supernodes 0 to 6, so the dense block is number 7, up to the last
  // column.
  EXPECT_EQ(r.super[7], 7);
  EXPECT_EQ(r.perm[7], 7);
  EXPECT_EQ(r.super[f.n - 1], 7);
  EXPECT_EQ(r.perm[f.n - 1], f.n - 1);
}

// Factor of a random symmetric pattern in its natural order (CXSparse).
Factor randomfactor(std::mt19937 &rng, int32_t n, int32_t offdiag, cs_di **Aout) {
  // Room for the diagonal and for two mirrored entries per random pair.
  cs_di *T = cs_di_spalloc(n, n, 2 * offdiag + n, 1, 1);
  // Each random pair adds at most 1 to the absolute sum of a row, and callers pass at most 3 * n
  // pairs. A diagonal of 4 * n therefore dominates, the matrix is positive definite and the
  // Cholesky factorization exists.
  for (int32_t j = 0; j < n; j++) cs_di_entry(T, j, j, 4.0 * n);
  for (int32_t k = 0; k < offdiag; k++) {
    int32_t i = (int32_t)(rng() % n), j = (int32_t)(rng() % n);
    if (i == j) continue;
    cs_di_entry(T, i, j, -1.0);
    cs_di_entry(T, j, i, -1.0);
  }
  cs_di *A = cs_di_compress(T);
  // The same pair can be drawn more than once, and its entries are summed into one.
  cs_di_dupl(A);
  cs_di_spfree(T);
  css *Sy = cs_di_schol(0, A);
  csn *N = cs_di_chol(A, Sy);
  cs_di *L = N->L;
  // A transpose walks the columns in order and so leaves its own row indices sorted. Doing it
  // twice gives back L with sorted columns.
  cs_di *Lt = cs_di_transpose(L, 1), *Ls = cs_di_transpose(Lt, 1);  // rows ascending
  Factor f;
  for (int32_t j = 0; j < n; j++) {
    std::vector<int32_t> rows;
    for (int32_t p = Ls->p[j]; p < Ls->p[j + 1]; p++)
      if (Ls->i[p] > j) rows.push_back(Ls->i[p]);
    f.addcolumn(rows);
  }
  cs_di_spfree(Lt);
  cs_di_spfree(Ls);
  cs_di_nfree(N);
  cs_di_sfree(Sy);
  *Aout = A;
  // The matrix passes to the caller, who must release it with cs_di_spfree.
  return f;
}

int64_t fill(const cs_di *A, const int *pinv) { return lyraxtest::factorfill(A, pinv); }

TEST(Parreorder, NewOrderIsTopologicalAndKeepsTheFill) {
  Sys S;
  // The generator and its seed are fixed, so each run sees the same matrices.
  std::mt19937 rng(7);
  for (int rep = 0; rep < 25; rep++) {
    int32_t n = 1 + (int32_t)(rng() % 300);
    cs_di *A = nullptr;
    Factor f = randomfactor(rng, n, (int32_t)(rng() % (3 * n + 1)), &A);
    Result r = order(S.sys, f);
    ASSERT_EQ(r.status, 0);
    std::vector<int> pinv(n, -1);
    for (int32_t k = 0; k < n; k++) {
      ASSERT_GE(r.perm[k], 0);
      // A column already placed would have its position in pinv, so this and the range check above
      // show that perm is a permutation.
      ASSERT_EQ(pinv[r.perm[k]], -1);
      pinv[r.perm[k]] = k;
    }
    // The first row below the diagonal is the parent in the elimination tree, and it must come
    // after its child in the new order. Columns without rows are roots and have nothing to
    // compare.
    for (int32_t j = 0; j < n; j++)
      if (f.colcount[j] > 0) EXPECT_LT(pinv[j], pinv[f.rowidx[f.colpos[j]]]);
    std::vector<int> ident(n);
    for (int32_t j = 0; j < n; j++) ident[j] = j;
    // The fill is counted afresh under the new order and under the identity, the order the factor
    // was built in.
    EXPECT_EQ(fill(A, pinv.data()), fill(A, ident.data()));
    EXPECT_EQ(r.super[0], 0);
    // Supernodes are numbered from 0 without gaps, and the columns of one supernode are adjacent
    // in the new order.
    for (int32_t k = 1; k < n; k++) EXPECT_TRUE(r.super[k] == r.super[k - 1] || r.super[k] == r.super[k - 1] + 1);
    for (int32_t g = 0; g < r.ngroups; g++) EXPECT_LT(r.groupstart[g], r.groupstart[g + 1]);
    // Group starts count supernodes, not columns. The supernodes after the last group belong to no
    // group.
    EXPECT_LE(r.groupstart[r.ngroups], r.super[n - 1] + 1);
    cs_di_spfree(A);
  }
}

TEST(Parreorder, RebuildSupernodes) {
  Sys S;
  std::mt19937 rng(9);
  cs_di *A = nullptr;
  Factor f = randomfactor(rng, 40, 60, &A);
  int32_t n = f.n;
  // One supernode per column: the rows are the columns' own rows.
  std::vector<int32_t> super(n);
  for (int32_t k = 0; k < n; k++) super[k] = k;
  // The arrays come from the environment because the call receives the addresses of the pointers
  // and may replace or release them. Both begin with a single entry and are read up to n
  // afterwards.
  int32_t *rowcount = SYSENV_ALLOC(S.sys, int32_t, 1), *superstart = SYSENV_ALLOC(S.sys, int32_t, 1);
  int32_t *rows = SYSENV_ALLOC(S.sys, int32_t, f.rowidx.size() + 1);
  std::copy(f.rowidx.begin(), f.rowidx.end(), rows);
  int32_t nsuper = -1, status = 0;
  parreorder_rebuildsupernodes(S.sys, super.data(), n, f.colcount.data(), f.colpos.data(), &nsuper, &rowcount, &rows,
                               &superstart, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(nsuper, n);
  // One counter runs through all supernodes, so their rows must lie packed one after another
  // without gaps.
  int64_t at = 0;
  for (int32_t k = 0; k < n; k++) {
    EXPECT_EQ(superstart[k], k);
    EXPECT_EQ(rowcount[k], f.colcount[k]);
    for (int32_t i = 0; i < f.colcount[k]; i++) EXPECT_EQ(rows[at++], f.rowidx[f.colpos[k] + i]);
  }
  // With the status set the arrays are released.
  status = 1;
  parreorder_rebuildsupernodes(S.sys, super.data(), n, f.colcount.data(), f.colpos.data(), &nsuper, &rowcount, &rows,
                               &superstart, &status);
  EXPECT_EQ(rowcount, nullptr);
  EXPECT_EQ(rows, nullptr);
  EXPECT_EQ(superstart, nullptr);
  cs_di_spfree(A);
}

TEST(Parreorder, OutOfMemoryFreesEverything) {
  std::mt19937 rng(13);
  cs_di *A = nullptr;
  Factor f = randomfactor(rng, 60, 120, &A);
  for (int64_t failat = 1; failat < 30; failat++) {
    lyraxtest::FailAlloc fa;
    sysenv *sys = sysenv_create(1, 10, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
    // The environment holds memory of its own, so the baseline is taken after it is made and
    // before the failure is armed.
    int64_t live = fa.live;
    fa.fail_at = fa.count + failat;
    Result r = order(sys, f);
    // Once failat lies beyond the requests the call makes, nothing fails and the status must be 0.
    // In both outcomes the live count has to return to the baseline.
    EXPECT_EQ(r.status, fa.failed ? 1 : 0) << failat;
    EXPECT_EQ(fa.live, live) << failat;
    fa.fail_at = 0;
    EXPECT_EQ(sysenv_delete(&sys), 0);
  }
  cs_di_spfree(A);
}

}  // namespace
