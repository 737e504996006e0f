// The numeric phase on supernodal structures set by hand: phases, groups,
// private copies, the update kernels, a rejected pivot, and the tile kernels.
#include "math/nfac.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "cpub/threading.h"
#include "math/bufstack.h"
#include "support/mathfixture.h"

namespace {

// Pivot rule of these tests: the saved diagonal plus the accumulated update,
// rejected when not positive.
int32_t addpivot(double *p, int32_t j, void *data) {
  *p += nfac_getsaveddiag(static_cast<nfac *>(data), j);
  return *p > 0 ? 1 : 0;
}

// A supernodal structure: supernode s covers [ptr[s], ptr[s+1]) and lists the
// rows of its first column (its own later columns first, ascending).
struct Structure {
  int32_t n = 0;
  std::vector<int32_t> ptr;
  std::vector<std::vector<int32_t>> rows;
};

// k leaves, each with the rows {k, k+1}, below one final supernode {k, k+1}.
Structure leaves(int32_t k) {
  Structure S;
  S.n = k + 2;
  for (int32_t i = 0; i <= k; i++) S.ptr.push_back(i);
  S.ptr.push_back(k + 2);
  for (int32_t i = 0; i < k; i++) S.rows.push_back({k, k + 1});
  S.rows.push_back({k + 1});
  return S;
}

// A supernode {0, 1} with r rows below it, then those rows as one dense
// supernode.
Structure wide(int32_t r) {
  Structure S;
  S.n = r + 2;
  S.ptr = {0, 2, r + 2};
  std::vector<int32_t> a;
  for (int32_t i = 1; i < r + 2; i++) a.push_back(i);
  S.rows.push_back(a);
  std::vector<int32_t> b;
  for (int32_t i = 3; i < r + 2; i++) b.push_back(i);
  S.rows.push_back(b);
  return S;
}

// Two chains of one-column supernodes of length m (columns 0..m-1 and
// m..2m-1, each column's parent the next, the chain ends joining the final
// supernode {2m, 2m+1, 2m+2}), every column also coupled to the final columns.
Structure chains(int32_t m) {
  Structure S;
  S.n = 2 * m + 3;
  int32_t F = 2 * m;
  for (int32_t c = 0; c < 2; c++)
    for (int32_t i = 0; i < m; i++) {
      int32_t j = c * m + i;
      S.ptr.push_back(j);
      std::vector<int32_t> r;
      if (i + 1 < m) r.push_back(j + 1);
      for (int32_t f = F; f < F + 3; f++) r.push_back(f);
      S.rows.push_back(r);
    }
  S.ptr.push_back(F);
  S.ptr.push_back(F + 3);
  S.rows.push_back({F + 1, F + 2});
  return S;
}

struct Hand {
  lyraxtest::MathEnv env{lyraxtest::kCblasClass};
  Structure S;
  int32_t nsuper = 0;
  std::vector<int32_t> count, rows, ptr;
  std::vector<int64_t> rowoff, valoff;
  std::vector<double> L, D, A;  // A dense column-major
  threading *pool = nullptr;
  bufstack *stack = nullptr;
  nfac *o = nullptr;

  Hand(const Structure &s, int32_t T, uint32_t seed = 1) : S(s) {
    int32_t n = S.n;
    nsuper = (int32_t)S.rows.size();
    ptr = S.ptr;
    count.assign(n, 0);
    rowoff.assign(n, 0);
    valoff.assign(n, 0);
    int64_t vals = 0;
    for (int32_t k = 0; k < nsuper; k++) {
      int64_t base = (int64_t)rows.size();
      rows.insert(rows.end(), S.rows[k].begin(), S.rows[k].end());
      int32_t c = (int32_t)S.rows[k].size();
      for (int32_t j = ptr[k]; j < ptr[k + 1]; j++) {
        count[j] = c - (j - ptr[k]);
        rowoff[j] = base + (j - ptr[k]);
        valoff[j] = vals;
        vals += count[j];
      }
    }
    rows.push_back(0);
    // A random symmetric matrix on the structure, diagonally dominant.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    A.assign((size_t)n * n, 0.0);
    for (int32_t j = 0; j < n; j++)
      for (int32_t e = 0; e < count[j]; e++) {
        int32_t i = rows[rowoff[j] + e];
        double v = u(rng);
        A[i + (size_t)j * n] = A[j + (size_t)i * n] = v;
      }
    for (int32_t j = 0; j < n; j++) {
      double s = 1;
      for (int32_t i = 0; i < n; i++) s += std::fabs(A[i + (size_t)j * n]);
      A[j + (size_t)j * n] = s;
    }
    load();
    int32_t st = 0;
    if (T > 1) {
      threading_create(env.sys, &pool, T, &st);
      EXPECT_EQ(st, 0);
    }
    stack = bufstack_create(env.sys, &st);
    EXPECT_EQ(nfac_create(env.sys, &o, n, T, stack, pool, env.T), 0);
    nfac_setpivotfunc(o, addpivot, o);
  }
  ~Hand() {
    nfac_destroy(&o);
    bufstack_destroy(&stack);
    if (pool) threading_delete(&pool);
  }
  void load() {
    int32_t n = S.n;
    L.assign(valoff.empty() ? 1 : valoff[n - 1] + count[n - 1] + 1, 0.0);
    D.assign(n, 0.0);
    for (int32_t j = 0; j < n; j++) {
      D[j] = A[j + (size_t)j * n];
      for (int32_t e = 0; e < count[j]; e++) L[valoff[j] + e] = A[rows[rowoff[j] + e] + (size_t)j * n];
    }
  }
  // Parts, plan, block and structure.
  void setup(std::vector<int32_t> partition) {
    int32_t *p = nfac_getpartition(o);
    for (size_t k = 0; k < partition.size(); k++) p[k] = partition[k];
    nfac_setnumparts(o, (int32_t)partition.size() - 1);
    nfac_plan(o, count.data(), ptr.data(), S.n, nsuper);
    int32_t st = 0;
    bufstack_alloc(stack, &st);
    ASSERT_EQ(st, 0);
    ASSERT_EQ(nfac_setstructure(o, env.sys, D.data(), count.data(), rows.data(), L.data(), ptr.data(), nsuper, S.n,
                                valoff.data(), rowoff.data()),
              0);
  }
  // Largest difference to a dense LDL' of A in extended precision.
  double error() const {
    int32_t n = S.n;
    std::vector<long double> M(A.begin(), A.end()), d(n);
    for (int32_t j = 0; j < n; j++) {
      d[j] = M[j + (size_t)j * n];
      for (int32_t i = j + 1; i < n; i++) M[i + (size_t)j * n] /= d[j];
      for (int32_t k = j + 1; k < n; k++) {
        long double t = d[j] * M[k + (size_t)j * n];
        if (t == 0) continue;
        for (int32_t i = k; i < n; i++) M[i + (size_t)k * n] -= M[i + (size_t)j * n] * t;
      }
    }
    double err = 0;
    for (int32_t j = 0; j < n; j++) {
      err = std::fmax(err, (double)std::fabs(d[j] - D[j]) / (double)std::fabs(d[j]));
      for (int32_t e = 0; e < count[j]; e++) {
        int32_t i = rows[rowoff[j] + e];
        err = std::fmax(err, (double)std::fabs(M[i + (size_t)j * n] - L[valoff[j] + e]));
      }
    }
    return err;
  }
};

// Structures forced through the partition, on one and more threads.
TEST(NfacFactor, PhasesGroupsAndCopies) {
  struct Case {
    const char *name;
    Structure S;
    std::vector<int32_t> partition;
    int32_t groups;
    bool copies;  // planned
  };
  std::vector<Case> cases = {
      {"no parts", chains(30), {0}, 0, false},
      {"every supernode in a part", chains(30), {0, 61}, 0, true},
      {"two chains as two parts", chains(30), {0, 30, 60}, 1, true},
      {"final count exactly a tenth", leaves(5), {0, 5}, 1, false},
      {"final count below a tenth", leaves(6), {0, 6}, 1, true},
      {"a group of 561 columns", leaves(561), {0, 561}, 1, true},
  };
  for (auto &c : cases)
    for (int32_t T : {1, 2, 4}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << T << " threads");
      Hand h(c.S, T);
      h.setup(c.partition);
      EXPECT_EQ(h.o->groups->count, c.groups);
      // The plan: four slices of 4n bytes, and the private copies when planned.
      int64_t slice = 4 * (int64_t)h.S.n + (16 - (4 * (int64_t)h.S.n) % 16);
      if (c.copies)
        EXPECT_GT(h.stack->maximum, 4 * slice);
      else
        EXPECT_EQ(h.stack->maximum, 4 * slice);
      ASSERT_EQ(nfac_factor(h.o), 0);
      EXPECT_LT(h.error(), 1e-13);
      // One thread never takes copies.
      if (T == 1) EXPECT_EQ(h.o->lcopy[1], nullptr);
      if (T > 1) EXPECT_EQ(h.o->lcopy[1] != nullptr, c.copies);
      EXPECT_EQ(h.stack->offset, 0);
      // A second factorization of the same structure gives the same bits.
      std::vector<double> L1 = h.L, D1 = h.D;
      double *panel = h.o->panel[0];
      h.load();
      ASSERT_EQ(nfac_factor(h.o), 0);
      EXPECT_EQ(h.o->panel[0], panel);
      EXPECT_EQ(L1, h.L);
      EXPECT_EQ(D1, h.D);
    }
}

TEST(NfacFactor, GroupsAreAscendingAndSkipSupernodesWithoutFinalRows) {
  // Leaves 0..3 with the final rows {6, 7}; column 4 couples to column 5
  // only, column 5 to the final rows {6, 7} as well.
  Structure S;
  S.n = 8;
  S.ptr = {0, 1, 2, 3, 4, 5, 6, 8};
  S.rows = {{6, 7}, {6, 7}, {6, 7}, {6, 7}, {5}, {6, 7}, {7}};
  Hand h(S, 1);
  h.setup({0, 4, 6});
  ASSERT_EQ(h.o->groups->count, 1);
  const nfacgroups *G = h.o->groups;
  std::vector<int32_t> members(G->members + G->start[0], G->members + G->start[1]);
  EXPECT_EQ(members, (std::vector<int32_t>{0, 1, 2, 3, 5}));
  for (int32_t k = G->start[0]; k < G->start[1]; k++) EXPECT_EQ(G->offsets[k], 0);
  ASSERT_EQ(nfac_factor(h.o), 0);
  EXPECT_LT(h.error(), 1e-13);
}

TEST(NfacFactor, RejectedPivotInOnePart) {
  // Part 0: column 0 (final row 2); part 1: column 1, whose pivot is -1;
  // final column 2.
  for (int32_t T : {1, 2, 4}) {
    Structure S;
    S.n = 3;
    S.ptr = {0, 1, 2, 3};
    S.rows = {{2}, {}, {}};
    Hand h(S, T);
    h.A = {4, 0, 1, 0, -1, 0, 1, 0, 3};
    h.load();
    h.setup({0, 1, 2});
    EXPECT_EQ(nfac_factor(h.o), 2);
    // Part 0 factored, the group update applied, no final phase.
    EXPECT_EQ(h.D[0], 4.0);
    EXPECT_EQ(h.L[0], 0.25);
    EXPECT_EQ(h.D[2], -0.25);
    EXPECT_EQ(h.stack->offset, 0);
  }
}

// The push update of the supernode {0, 1} into its first a target columns.
TEST(NfacKernels, PushUpdateBlocks) {
  for (int32_t T : {1, 4})
    for (int32_t a : {0, 1, 56, 57, 113, 120}) {
      SCOPED_TRACE(testing::Message() << "a = " << a << ", " << T << " threads");
      Hand h(wide(120), T);
      h.setup({0});
      ASSERT_EQ(nfac_makebuffers(h.o), 0);
      std::vector<int32_t> map(h.S.n);
      for (int32_t s = 0; s < h.nsuper; s++)
        for (int32_t j = h.ptr[s]; j < h.ptr[s + 1]; j++) map[j] = s;
      h.o->colsuper = map.data();
      // Factor of the first supernode by hand: D0, L(:,0), then D1, L(:,1).
      int32_t c = h.count[0];
      double *l0 = h.L.data(), *l1 = h.L.data() + c;
      h.D[0] = 3;
      h.D[1] = 2;
      std::vector<double> L0 = h.L, D0 = h.D;
      nfac_pushupdate(h.o, 0, a, 0, T, h.L.data(), h.D.data(), h.o->panel[0]);
      for (int32_t m = 0; m < 120; m++) {
        int32_t t = m + 2;
        double dv = D0[t], want = dv;
        if (m < a) want -= l0[m + 1] * 3 * l0[m + 1] + l1[m] * 2 * l1[m];
        EXPECT_NEAR(h.D[t], want, 1e-14) << t;
        for (int32_t e = 0; e < h.count[t]; e++) {
          int32_t i = h.rows[h.rowoff[t] + e], mi = i - 2;
          double w = L0[h.valoff[t] + e];
          if (m < a) w -= l0[mi + 1] * 3 * l0[m + 1] + l1[mi] * 2 * l1[m];
          ASSERT_NEAR(h.L[h.valoff[t] + e], w, 1e-14) << t << " " << i;
        }
      }
      if (T == 1 && a > 0) EXPECT_EQ(h.o->cached[0].super, 1);
      h.o->colsuper = nullptr;
    }
}

// Targets of one supernode keep the map: a map marked as describing the target
// supernode is used as it is (here a stale one, which misplaces every update).
TEST(NfacKernels, ConsecutiveTargetsReuseTheMap) {
  Hand h(wide(10), 1);
  h.setup({0});
  ASSERT_EQ(nfac_makebuffers(h.o), 0);
  std::vector<int32_t> map = {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  h.o->colsuper = map.data();
  std::vector<double> L0 = h.L;
  std::fill(h.o->relmap[0], h.o->relmap[0] + h.S.n, 0);
  h.o->cached[0].super = 1;
  nfac_pushupdate(h.o, 0, 10, 0, 1, h.L.data(), h.D.data(), h.o->panel[0]);
  std::vector<double> stale = h.L;
  h.L = L0;
  h.o->cached[0].super = -1;
  nfac_pushupdate(h.o, 0, 10, 0, 1, h.L.data(), h.D.data(), h.o->panel[0]);
  EXPECT_EQ(h.o->cached[0].super, 1);
  // With the rebuilt map column 2's row 4 is updated in place; with the
  // stale one its update went to the column's first entry instead.
  int64_t at = h.valoff[2] + 1;  // column 2 holds rows 3, 4, ...
  EXPECT_NE(h.L[at], L0[at]);
  EXPECT_EQ(stale[at], L0[at]);
  h.o->colsuper = nullptr;
}

TEST(NfacFactor, MoreThreadsThanSlots) {
  Hand h(chains(40), 130);
  EXPECT_EQ(h.o->nthreads, NFAC_MAXTHREADS);
  h.setup({0, 40, 80});
  ASSERT_EQ(nfac_factor(h.o), 0);
  EXPECT_LT(h.error(), 1e-13);
}

// Tile kernels.

TEST(NfacTiles, GatherLayouts) {
  // A 57 x 3 panel of values v(i, k) = 1000 k + i at positions 100 k.
  std::vector<double> vals(400, -1);
  std::vector<int64_t> pos = {0, 100, 200};
  std::vector<int32_t> pos32 = {0, 100, 200};
  for (int32_t k = 0; k < 3; k++)
    for (int32_t i = 0; i < 57; i++) vals[100 * k + i] = 1000 * k + i;
  // Even layout, tile 56: row tiles of 56 and 1 rows, rows of 4 entries.
  std::vector<double> dst(300, -7);
  nfac_tilegather(vals.data(), 57, 3, pos.data(), dst.data(), 56);
  for (int32_t i = 0; i < 57; i++)
    for (int32_t k = 0; k < 3; k++) EXPECT_EQ(dst[4 * i + k], 1000 * k + i);
  for (int32_t i = 0; i < 57; i++) EXPECT_EQ(dst[4 * i + 3], -7);  // the fourth is left alone
  EXPECT_EQ(dst[228], -7);
  // Plain layout, two tile sizes: rows in tiles of 56, columns of 2.
  std::fill(dst.begin(), dst.end(), -7);
  nfac_tilegather32(vals.data(), 57, 3, pos32.data(), dst.data(), 56, 2);
  EXPECT_EQ(dst[0], 0);
  EXPECT_EQ(dst[1], 1000);
  EXPECT_EQ(dst[2], 1);
  EXPECT_EQ(dst[112], 2000);  // the second column tile of the first row tile
  EXPECT_EQ(dst[113], 2001);
  EXPECT_EQ(dst[168], 56);  // the second row tile: one row
  EXPECT_EQ(dst[169], 1056);
  EXPECT_EQ(dst[170], 2056);
  EXPECT_EQ(dst[171], -7);
  // A zero tile size writes nothing.
  std::fill(dst.begin(), dst.end(), -7);
  nfac_tilegather(vals.data(), 57, 3, pos.data(), dst.data(), 0);
  nfac_tilegather32(vals.data(), 57, 3, pos32.data(), dst.data(), 0, 2);
  nfac_tilegather32(vals.data(), 57, 3, pos32.data(), dst.data(), 56, 0);
  for (double x : dst) EXPECT_EQ(x, -7);
}

TEST(NfacTiles, ScaleCopyTranspose) {
  // A 5 x 3 row-major panel with rows of 4, D = (1, 2, 3).
  std::vector<double> P(20), D = {1, 2, 3};
  for (int32_t i = 0; i < 5; i++)
    for (int32_t k = 0; k < 3; k++) P[4 * i + k] = 10 * i + k;
  std::vector<double> a(40, -1), b(40, -1), e(40, -1);
  nfac_tilescale(P.data(), D.data(), a.data(), 5, 3, 2);
  nfac_tilescale2(P.data(), D.data(), b.data(), 5, 3, 2, 2);
  EXPECT_EQ(a, b);
  // Row tile 0, column tile 0: rows 0, 1 x columns 0, 1.
  EXPECT_EQ(a[0], 0);
  EXPECT_EQ(a[1], 2);
  EXPECT_EQ(a[2], 10);
  EXPECT_EQ(a[3], 22);
  EXPECT_EQ(a[4], 6);    // column tile 1 (one column): row 0, column 2
  EXPECT_EQ(a[5], 36);   // row 1
  EXPECT_EQ(a[12], 40);  // row tile 2 (row 4): columns 0, 1, then 2
  EXPECT_EQ(a[14], 126);
  EXPECT_EQ(a[15], -1);
  nfac_tilescaleeven(P.data(), D.data(), e.data(), 5, 3, 3);
  EXPECT_EQ(e[2], 6);
  EXPECT_EQ(e[3], -1);  // padding of the even row
  EXPECT_EQ(e[4], 10);
  std::vector<double> none(40, -1);
  nfac_tilescale(P.data(), D.data(), none.data(), 5, 0, 2);
  for (double x : none) EXPECT_EQ(x, -1);
  // Column tiles of 2 columns over 5 rows; stride 5 rows per tile.
  std::vector<double> C(20), Cd(20, -1);
  for (size_t k = 0; k < C.size(); k++) C[k] = (double)k;
  nfac_coltilescale(C.data(), D.data(), Cd.data(), 5, 3, 5, 2);
  EXPECT_EQ(Cd[1], 1 * 2);
  EXPECT_EQ(Cd[3], 3 * 2);
  EXPECT_EQ(Cd[10], 10 * 3);  // tile 1 starts at 10 in both
  EXPECT_EQ(Cd[11], -1);
  // Tile copy of a column-major 3 x 5 matrix (3 columns of 5 rows), tiles of 2.
  std::vector<double> M(15), T(15, -1);
  for (int32_t k = 0; k < 15; k++) M[k] = k;
  nfac_tilecopy(M.data(), 3, 5, T.data(), 2);
  std::vector<double> want = {0, 1, 5, 6, 2, 3, 7, 8, 4, 9, 10, 11, 12, 13, 14};
  EXPECT_EQ(T, want);
  std::vector<double> big(56 * 60), tr(56 * 56);
  for (size_t k = 0; k < big.size(); k++) big[k] = (double)k;
  nfac_transpose56(big.data(), 60, tr.data());
  for (int32_t i = 0; i < 56; i++)
    for (int32_t j = 0; j < 56; j++) ASSERT_EQ(tr[56 * i + j], big[i + 60 * j]);
}

}  // namespace
