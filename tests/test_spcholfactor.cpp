// Numeric factorization of the sparse Cholesky object: L L' = P A P' + diag(e)
// on many shapes and worker counts (checked with CXSparse products), the
// pivot rule's exact cases, the dense kernels' splits, the trailing dense
// columns and the statuses.
#include <cs.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "cpub/parallel.h"
#include "math/spchol.h"
#include "support/mathfixture.h"
#include "support/spcholfix.h"
#include "support/testsupport.h"

namespace {

using lyraxtest::FailAlloc;
using namespace spcholfix;

// L of the object (ordinary rows only) as a CXSparse matrix.
cs_di *extractl(spchol *S) {
  int32_t n, np, *width, *rows, *sub;
  int64_t *subbeg, *valbeg;
  double *val;
  spchol_getstructure(S, &n, &np, &width, &rows, nullptr, &subbeg, &sub, &valbeg, &val);
  cs_di *T = cs_di_spalloc(n, n, S->sched->nnzl + 1, 1, 1);
  for (int32_t p = 0; p < np; p++) {
    int32_t w = width[p];
    const int32_t *s = sub + subbeg[p];
    for (int32_t j = 0; j < w; j++)
      for (int32_t r = j; r < rows[p]; r++) cs_di_entry(T, s[r], s[0] + j, val[valbeg[p] + (int64_t)r * w + j]);
  }
  cs_di *L = cs_di_compress(T);
  cs_di_spfree(T);
  return L;
}

// || L L' - M - diag(e) ||_1 / || M ||_1.
double residual(const cs_di *L, const cs_di *M, const std::vector<double> &e) {
  cs_di *Lt = cs_di_transpose(L, 1);
  cs_di *C = cs_di_multiply(L, Lt);
  cs_di *E = cs_di_spalloc(M->n, M->n, M->n, 1, 1);
  for (int32_t j = 0; j < M->n; j++) cs_di_entry(E, j, j, e[j]);
  cs_di *Ec = cs_di_compress(E);
  cs_di *ME = cs_di_add(M, Ec, 1.0, 1.0);
  cs_di *D = cs_di_add(C, ME, 1.0, -1.0);
  double r = cs_di_norm(D) / cs_di_norm(M);
  for (cs_di *x : {Lt, C, E, Ec, ME, D}) cs_di_spfree(x);
  return r;
}

// Relative largest difference of two factors with one pattern.
double factordiff(const cs_di *A, const cs_di *B) {
  cs_di *D = cs_di_add(A, B, 1.0, -1.0);
  double r = cs_di_norm(D) / cs_di_norm(A);
  cs_di_spfree(D);
  return r;
}

// The upper triangle by columns of a full symmetric matrix, for loading.
struct Upper {
  std::vector<int32_t> len, idx;
  std::vector<int64_t> beg;
  std::vector<double> val;
  explicit Upper(const cs_di *M) : len(M->n, 0), beg(M->n) {
    for (int32_t j = 0; j < M->n; j++) {
      beg[j] = (int64_t)idx.size();
      for (int32_t e = M->p[j]; e < M->p[j + 1]; e++)
        if (M->i[e] <= j) {
          idx.push_back(M->i[e]);
          val.push_back(M->x[e]);
          len[j]++;
        }
    }
    idx.push_back(0);
    val.push_back(0);
  }
  int32_t load(spchol *S) const { return spchol_loadmatrix(S, 0, len.data(), beg.data(), idx.data(), val.data()); }
};

// A full symmetric matrix from a dense column-major one.
cs_di *fromdense(int32_t n, const std::vector<double> &A) {
  cs_di *T = cs_di_spalloc(n, n, (int64_t)n * n, 1, 1);
  for (int32_t j = 0; j < n; j++)
    for (int32_t i = 0; i < n; i++) cs_di_entry(T, i, j, A[i + (size_t)j * n]);
  cs_di *M = cs_di_compress(T);
  cs_di_spfree(T);
  return M;
}

// An object set up for a pattern (nullptr: dense of order n), with the
// permuted matrix M of random SPD values loaded.
struct Problem {
  Fix f;
  spchol *S = nullptr;
  cs_di *M = nullptr;  // permuted, full symmetric
  int32_t n = 0;
  Problem(const Pattern *P, int32_t n_, int32_t threads, int32_t order, uint32_t seed, int32_t extra = 0,
          int32_t maxwidth = 256)
      : n(n_) {
    std::mt19937 rng(seed);
    S = f.make(n, threads, extra);
    Analysis A = analyze(S, n, P, order, maxwidth);
    EXPECT_EQ(A.status, 0);
    if (P) {
      Pattern B = P->permuted(A.perm);
      EXPECT_EQ(setup(S, &B, A, n), 0);
      M = spdmatrix(B, rng);
    } else {
      EXPECT_EQ(setup(S, nullptr, A, n), 0);
      M = fromdense(n, lyraxtest::randspd(rng, n));
    }
  }
  ~Problem() {
    spchol_destroy(&S);
    cs_di_spfree(M);
  }
  void load() { EXPECT_EQ(Upper(M).load(S), 0); }
};

struct Shape {
  std::string name;
  Pattern P;
  bool dense;
  int32_t order;
};

// Several disjoint grids: a forest whose trees land in separate task groups.
Pattern blockdiagonal(int32_t blocks, int32_t side) {
  Pattern one = grid(side, side, 1), P(blocks * one.n);
  for (int32_t b = 0; b < blocks; b++)
    for (int32_t j = 0; j < one.n; j++)
      for (int32_t i : one.low[j]) P.add(b * one.n + i, b * one.n + j);
  P.finish();
  return P;
}

std::vector<Shape> shapes() {
  std::mt19937 rng(7);
  std::vector<Shape> c;
  c.push_back({"grid2d", grid(24, 21, 1), false, 1});
  c.push_back({"grid3d", grid(8, 7, 9), false, 1});
  c.push_back({"grid2dnatural", grid(15, 12, 1), false, 0});
  c.push_back({"random", randompat(rng, 400, 0.012), false, 1});
  c.push_back({"arrow", arrow(300, 12), false, 0});
  c.push_back({"arrowwide", arrow(900, 640), false, 0});  // one supernode of 640 columns, several panels
  c.push_back({"blockdiagonal", blockdiagonal(9, 10), false, 1});
  c.push_back({"dense", Pattern(400), true, 0});
  c.push_back({"one", Pattern(1), false, 0});
  return c;
}

TEST(SpcholFactor, FactorsEveryShapeOnEveryWorkerCount) {
  parallel_setnumworkers(8);
  for (const Shape &sh : shapes()) {
    SCOPED_TRACE(sh.name);
    int32_t n = sh.P.n;
    cs_di *first = nullptr;
    for (int32_t threads : {1, 2, 4, 8}) {
      SCOPED_TRACE(threads);
      Problem pr(sh.dense ? nullptr : &sh.P, n, threads, sh.order, 17);
      pr.load();
      std::vector<double> mod(n, -1.0);
      int32_t count = -1;
      ASSERT_EQ(spchol_factor(pr.S, &count, mod.data()), 0);
      EXPECT_EQ(count, 0);
      cs_di *L = extractl(pr.S);
      EXPECT_LT(residual(L, pr.M, mod), 1e-12);
      if (!first)
        first = L;
      else {
        EXPECT_LT(factordiff(first, L), 1e-12);
        cs_di_spfree(L);
      }
      if (threads == 8 && n > 200) EXPECT_GT(pr.S->sched->numworkers, 1);
      // the counters: one more factorization adds counter 1 to counter 5
      EXPECT_EQ(bigint_todouble(spchol_getcounter(pr.S, 5)), bigint_todouble(spchol_getcounter(pr.S, 1)));
    }
    cs_di_spfree(first);
  }
}

// Reports, timers, an empty object and repeated factorizations.
TEST(SpcholFactor, ReportsTimersAndEmptyObject) {
  Problem pr(nullptr, 0, 1, 0, 1);
  int32_t count = 5;
  spchol_setiparam(pr.S, 1, 1);
  EXPECT_EQ(spchol_factor(pr.S, &count, nullptr), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(spchol_gettimercount(pr.S, 3), 1);
  EXPECT_EQ(spchol_gettimercount(pr.S, 4), 1);

  Pattern P = grid(9, 9, 1);
  Problem q(&P, P.n, 1, 1, 3);
  spchol_setiparam(q.S, 1, 1);
  for (int rep = 0; rep < 2; rep++) {
    q.load();
    EXPECT_EQ(spchol_factor(q.S, nullptr, nullptr), 0);
  }
  EXPECT_EQ(spchol_gettimercount(q.S, 3), 1);
  EXPECT_EQ(spchol_gettimercount(q.S, 4), 2);
  EXPECT_EQ(bigint_todouble(spchol_getcounter(q.S, 5)), 2 * bigint_todouble(spchol_getcounter(q.S, 1)));
  EXPECT_EQ(q.S->op.factor, &spchol_factor);
  EXPECT_EQ(q.S->op.factorext, &spchol_factorext);
}

// ---------------------------------------------------------------------------
// Pivot rule.

TEST(SpcholPivot, RuleCases) {
  Fix f;
  spchol *S = f.make(4);
  double p, e;
  for (double d : {3.0, -2.0, 0.25, 1e14}) {
    double h = std::fmin(std::fmax(1.0, std::fabs(d)) * 1e-12, 1.0);
    ASSERT_EQ(spchol_pivotrule1(S, -d, d, &p, &e), 0) << d;  // c = 0
    EXPECT_EQ(p, std::sqrt(h));
    EXPECT_EQ(e, h);
    double s = -d - 0.5 * h, c = s + d;  // c = -0.5 h up to the rounding of s
    EXPECT_NEAR(c, -0.5 * h, 1e-3 * h);
    ASSERT_EQ(spchol_pivotrule1(S, s, d, &p, &e), 0);
    EXPECT_EQ(p, std::sqrt(h));
    EXPECT_EQ(e, h - c);
    EXPECT_EQ(spchol_pivotrule1(S, -d - 2.0 * h, d, &p, &e), 3);
  }
  ASSERT_EQ(spchol_pivotrule1(S, 0.0, 0.0, &p, &e), 0);
  EXPECT_EQ(p, 1e-4);
  EXPECT_EQ(e, 1e-8);
  EXPECT_EQ(spchol_pivotrule1(S, NAN, 1.0, &p, &e), 3);
  ASSERT_EQ(spchol_pivotrule1(S, 3.0, 1.0, &p, &e), 0);
  EXPECT_EQ(p, 2.0);
  EXPECT_EQ(e, 0.0);
  // regularization: relative factor and floor raise the candidate
  spchol_setdparam(S, 2, 0.5);
  ASSERT_EQ(spchol_pivotrule1(S, 0.0, 2.0, &p, &e), 0);
  EXPECT_EQ(p, std::sqrt(3.0));
  spchol_setdparam(S, 2, 0.0);
  spchol_setdparam(S, 1, 7.0);
  ASSERT_EQ(spchol_pivotrule1(S, 0.0, 2.0, &p, &e), 0);
  EXPECT_EQ(p, 3.0);
  // mode 2: a tiny pivot in a tiny column becomes 1; others follow g
  ASSERT_EQ(spchol_pivotrule2(0.0, 0.0, 0.0, &p, &e), 0);
  EXPECT_EQ(p, 1.0);
  EXPECT_EQ(e, 1.0);
  ASSERT_EQ(spchol_pivotrule2(-1.0, 1.0, 1e-13, &p, &e), 0);
  EXPECT_EQ(p, std::sqrt(std::fmax(1e4 * 1e-26, 1.0)));
  ASSERT_EQ(spchol_pivotrule2(0.0, 4.0, 0.0, &p, &e), 0);
  EXPECT_EQ(p, 2.0);
  EXPECT_EQ(spchol_pivotrule2(-5.0, 1.0, 1.0, &p, &e), 3);
  ASSERT_EQ(spchol_pivotrule2(-1.0, 1.0, 1e-3, &p, &e), 0);  // |c| small, a not: raised to g
  EXPECT_EQ(p, std::sqrt(1e-9));
  spchol_destroy(&S);
}

// The rule through the factorization: modvalues, the pivots, and failures
// that leave the columns never reached holding their diagonals.
TEST(SpcholPivot, ThroughTheFactorization) {
  for (int32_t mode : {1, 2}) {
    SCOPED_TRACE(mode);
    // [[1, 1], [1, 1]]: the second candidate is exactly 0, d = 1.
    Fix f;
    spchol *S = f.make(4);
    Pattern P(2);
    P.add(1, 0);
    P.finish();
    Analysis A = analyze(S, 2, &P, 0);
    ASSERT_EQ(setup(S, &P, A, 2), 0);
    spchol_setiparam(S, 2, mode);
    std::vector<int32_t> len{1, 2}, idx{0, 0, 1};
    std::vector<int64_t> beg{0, 1};
    std::vector<double> val{1.0, 1.0, 1.0};
    ASSERT_EQ(spchol_loadmatrix(S, 0, len.data(), beg.data(), idx.data(), val.data()), 0);
    std::vector<double> mod(2);
    int32_t count;
    ASSERT_EQ(spchol_factor(S, &count, mod.data()), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(mod[0], 0.0);
    cs_di *L = extractl(S);
    if (mode == 1) {
      EXPECT_EQ(mod[1], 1e-12);
      EXPECT_EQ(L->x[L->p[1]], 1e-6);
    } else {  // c = 0, a = 0: the tiny-column case, pivot 1
      EXPECT_EQ(mod[1], 1.0);
      EXPECT_EQ(L->x[L->p[1]], 1.0);
    }
    cs_di_spfree(L);
    // a zero 1 x 1 matrix
    Pattern one(1);
    Analysis A1 = analyze(S, 1, &one, 0);
    ASSERT_EQ(setup(S, &one, A1, 1), 0);
    std::vector<double> zero{0.0};
    ASSERT_EQ(spchol_loadmatrix(S, 0, len.data(), beg.data(), idx.data(), zero.data()), 0);
    ASSERT_EQ(spchol_factor(S, &count, mod.data()), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(S->val[0], mode == 1 ? 1e-4 : 1.0);
    EXPECT_EQ(mod[0], mode == 1 ? 1e-8 : 1.0);
    spchol_destroy(&S);
  }
}

TEST(SpcholPivot, FailureSkipsAncestorsAndReports) {
  parallel_setnumworkers(4);
  for (int32_t threads : {1, 4}) {
    for (double bad : {-1.0, (double)NAN}) {
      // A grid whose first column (a leaf) is broken: the factorization
      // stops with 3, and the root block keeps its saved diagonal.
      Pattern P = grid(12, 12, 1);
      Problem pr(&P, P.n, threads, 0, 5);
      std::vector<double> diag(P.n);
      for (int32_t j = 0; j < P.n; j++)
        for (int32_t e = pr.M->p[j]; e < pr.M->p[j + 1]; e++)
          if (pr.M->i[e] == j) {
            if (j == 0) pr.M->x[e] = bad;
            diag[j] = pr.M->x[e];
          }
      pr.load();
      std::vector<double> mod(P.n);
      int32_t count = 0;
      EXPECT_EQ(spchol_factor(pr.S, &count, mod.data()), 3);
      EXPECT_EQ(mod[P.n - 1], diag[P.n - 1]);  // the last column was never factored
      EXPECT_GE(count, 1);
      EXPECT_EQ(pr.S->sched->status, 0);
      // the object factors again after a reload with good values
      for (int32_t e = pr.M->p[0]; e < pr.M->p[1]; e++)
        if (pr.M->i[e] == 0) pr.M->x[e] = 10.0;
      pr.load();
      EXPECT_EQ(spchol_factor(pr.S, &count, mod.data()), 0);
      cs_di *L = extractl(pr.S);
      EXPECT_LT(residual(L, pr.M, mod), 1e-12);
      cs_di_spfree(L);
    }
  }
}

// ---------------------------------------------------------------------------
// Dense kernels.

// A dense SPD k x k row-major block with a broken pivot at column bad:
// returns the block after the failing factorization.
std::vector<double> failedblock(spchol *S, int32_t k, int32_t bad, std::vector<double> &orig, int32_t *st) {
  std::mt19937 rng(9);
  std::vector<double> A = lyraxtest::randspd(rng, k), save(k);
  for (int32_t j = 0; j < k; j++) {
    save[j] = A[j + (size_t)j * k];
    A[j + (size_t)j * k] = 0.0;
  }
  save[bad] = -100.0;
  orig = A;
  int32_t status = 0;
  *st = spchol_factordiagblock(S, k, A.data(), k, save.data(), &status);
  return A;
}

TEST(SpcholKernels, DiagonalBlockSplitsAtTheUnit) {
  Fix f;
  spchol *S = f.make(4);
  ASSERT_EQ(S->T->blockunit, 8);
  std::vector<double> orig;
  int32_t st;
  // order 17: 8 + 9; the trailing block has lost the first 8 columns'
  // contribution before column 12 fails
  std::vector<double> A = failedblock(S, 17, 12, orig, &st);
  EXPECT_EQ(st, 3);
  EXPECT_NE(A[16 * 17 + 16], orig[16 * 17 + 16]);
  // order 16: column by column, the last diagonal is never reached
  A = failedblock(S, 16, 12, orig, &st);
  EXPECT_EQ(st, 3);
  EXPECT_EQ(A[15 * 16 + 15], orig[15 * 16 + 15]);
  // a successful block equals the dense Cholesky factor
  for (int32_t k : {1, 16, 17, 40, 100}) {
    std::mt19937 rng(k);
    std::vector<double> M = lyraxtest::randspd(rng, k), A2((size_t)k * k, 0.0), save(k);
    for (int32_t i = 0; i < k; i++) {
      save[i] = M[i + (size_t)i * k];
      for (int32_t j = 0; j < i; j++) A2[(size_t)i * k + j] = M[i + (size_t)j * k];
    }
    int32_t status = 0;
    ASSERT_EQ(spchol_factordiagblock(S, k, A2.data(), k, save.data(), &status), 0);
    double err = 0.0;
    for (int32_t i = 0; i < k; i++)
      for (int32_t j = 0; j <= i; j++) {
        double s = 0.0;
        for (int32_t c = 0; c <= j; c++) s += A2[(size_t)i * k + c] * A2[(size_t)j * k + c];
        err = std::fmax(err, std::fabs(s - M[i + (size_t)j * k]));
      }
    EXPECT_LT(err, 1e-12) << k;
    for (double e : save) EXPECT_EQ(e, 0.0);
  }
  spchol_destroy(&S);
}

// A dense block of 3 (or 5) panels of 16 columns on the parallel path halves
// 1 + 2 (2 + 3): a failure in panel 1 (2) comes after the later panels got
// the first half's update, so their diagonal blocks have changed.
TEST(SpcholKernels, ParallelBlockHalvesPanels) {
  parallel_setnumworkers(4);
  for (int32_t panels : {3, 5}) {
    SCOPED_TRACE(panels);
    int32_t n = 16 * panels, badpanel = panels / 2;
    Problem pr(nullptr, n, 4, 0, 3, 0, 16);
    ASSERT_EQ(pr.S->numpanels, panels);
    ASSERT_GT(pr.S->sched->numworkers, 1);
    int32_t bad = 16 * badpanel + 3;
    for (int32_t e = pr.M->p[bad]; e < pr.M->p[bad + 1]; e++)
      if (pr.M->i[e] == bad) pr.M->x[e] = -100.0;
    pr.load();
    int32_t last = panels - 1;
    double before = pr.S->val[pr.S->valbeg[last]];  // first diagonal entry of the last panel
    EXPECT_EQ(spchol_factor(pr.S, nullptr, nullptr), 3);
    // the diagonal was moved to the save row; an untouched one would read 0
    EXPECT_NE(pr.S->val[pr.S->valbeg[last]], 0.0);
    EXPECT_NE(before, 0.0);
  }
}

// ---------------------------------------------------------------------------
// Pivot mode 2 on blocks of several panels applies the updates between the
// panels (it used to factor each panel alone).

TEST(SpcholFactor, ModeTwoOnMultiPanelBlocks) {
  parallel_setnumworkers(4);
  for (int32_t threads : {1, 4}) {
    Problem pr(nullptr, 300, threads, 0, 21);
    ASSERT_GT(pr.S->numpanels, 1);
    spchol_setiparam(pr.S, 2, 2);
    pr.load();
    std::vector<double> mod(300);
    ASSERT_EQ(spchol_factor(pr.S, nullptr, mod.data()), 0);
    cs_di *L = extractl(pr.S);
    EXPECT_LT(residual(L, pr.M, mod), 1e-12);
    cs_di_spfree(L);
    Pattern P = arrow(500, 300);
    Problem q(&P, P.n, threads, 0, 22);
    spchol_setiparam(q.S, 2, 2);
    q.load();
    std::vector<double> mq(P.n);
    ASSERT_EQ(spchol_factor(q.S, nullptr, mq.data()), 0);
    cs_di *Lq = extractl(q.S);
    EXPECT_LT(residual(Lq, q.M, mq), 1e-12);
    cs_di_spfree(Lq);
  }
}

// ---------------------------------------------------------------------------
// Trailing dense columns: Y with L Y = D, serial equal to parallel.

TEST(SpcholFactorExt, TrailingDenseColumns) {
  parallel_setnumworkers(4);
  std::vector<Shape> cases;
  cases.push_back({"grid", grid(20, 20, 1), false, 1});
  cases.push_back({"arrowwide", arrow(400, 300), false, 0});
  cases.push_back({"dense", Pattern(300), true, 0});
  for (const Shape &sh : cases) {
    SCOPED_TRACE(sh.name);
    int32_t n = sh.P.n, nc = 3;
    std::vector<double> first;
    for (int32_t threads : {1, 4}) {
      Problem pr(sh.dense ? nullptr : &sh.P, n, threads, sh.order, 4, 3);
      pr.load();
      std::mt19937 rng(2);
      int32_t ld = n + 5;
      std::vector<double> D = lyraxtest::randmat(rng, (int64_t)ld * nc), Y = D;
      bigint before;
      bigint_copy(&before, spchol_getcounter(pr.S, 1));
      std::vector<double> mod(n);
      ASSERT_EQ(spchol_factorext(pr.S, nullptr, mod.data(), 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, 1, 0, nc, nc, Y.data(), ld),
                0);
      EXPECT_EQ(pr.S->nc, nc);
      EXPECT_EQ(bigint_todouble(spchol_getcounter(pr.S, 1)),
                bigint_todouble(&before) + nc * bigint_todouble(spchol_getcounter(pr.S, 4)));
      cs_di *L = extractl(pr.S);
      EXPECT_LT(residual(L, pr.M, mod), 1e-12);
      // L Y = D column by column
      for (int32_t k = 0; k < nc; k++) {
        std::vector<double> r(n, 0.0);
        cs_di_gaxpy(L, Y.data() + (size_t)k * ld, r.data());
        double err = 0, scale = 0;
        for (int32_t i = 0; i < n; i++) {
          err = std::fmax(err, std::fabs(r[i] - D[i + (size_t)k * ld]));
          scale = std::fmax(scale, std::fabs(D[i + (size_t)k * ld]));
        }
        EXPECT_LT(err, 1e-12 * scale) << k;
      }
      cs_di_spfree(L);
      if (first.empty())
        first = Y;
      else
        EXPECT_LT(lyraxtest::maxabsdiff(first, Y), 1e-12);
    }
  }
}

// ---------------------------------------------------------------------------
// Statuses: running out of scratch memory gives 1 and leaks nothing.

TEST(SpcholFactor, FailingAllocations) {
  parallel_setnumworkers(4);
  Pattern P = arrow(120, 60);
  for (int32_t threads : {1, 4})
    for (int64_t k = 1; k < 200; k++) {
      FailAlloc fa;
      sysenv *sys = sysenv_create(1, 10, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                  lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
      bufenv *pool = bufenv_create(sys, 64, 0);
      mathenv *T = mathenv_create(sys, pool);
      int32_t st = -1;
      spchol *S = spchol_create(sys, pool, T, threads, P.n, 0, &st);
      ASSERT_EQ(st, 0);
      Analysis A = analyze(S, P.n, &P, 0, 16);
      Pattern B = P.permuted(A.perm);
      ASSERT_EQ(setup(S, &B, A, P.n), 0);
      std::mt19937 rng(1);
      cs_di *M = spdmatrix(B, rng);
      Upper up(M);
      fa.fail_at = fa.count + k;
      int32_t s = up.load(S);
      if (s == 0) s = spchol_factor(S, nullptr, nullptr);
      bool ok = s == 0;
      EXPECT_TRUE(s == 0 || s == 1) << s;
      fa.fail_at = 0;
      if (ok) {
        cs_di *L = extractl(S);
        std::vector<double> e(P.n, 0.0);
        EXPECT_LT(residual(L, M, e), 1e-12);
        cs_di_spfree(L);
      }
      cs_di_spfree(M);
      spchol_destroy(&S);
      mathenv_free(&T);
      bufenv_delete(&pool);
      EXPECT_EQ(sysenv_delete(&sys), 0);
      EXPECT_EQ(fa.live, 0);
      if (ok) break;
    }
}

}  // namespace
