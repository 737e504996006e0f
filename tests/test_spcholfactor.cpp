// Numeric factorization of the sparse Cholesky object: L L' = P A P' + diag(e)
// on many shapes and worker counts (checked with CXSparse products), the
// pivot rule's exact cases, the dense kernels' splits, the trailing dense
// columns and the statuses.
#include <cs.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <random>
#include <string>
#include <vector>

#include "cpub/bitvec.h"
#include "cpub/parallel.h"
#include "math/spaat.h"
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
          int32_t maxwidth = 256, int32_t cpuclass = lyraxtest::kCblasClass)
      : f(cpuclass), n(n_) {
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
  c.push_back({"arrowwide", arrow(560, 420), false, 0});  // one supernode of 420 columns, several panels
  c.push_back({"blockdiagonal", blockdiagonal(9, 10), false, 1});
  c.push_back({"dense", Pattern(300), true, 0});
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
      if (threads == 8 && (sh.name == "blockdiagonal" || sh.name == "arrowwide")) {
        // The same tasks on the calling thread (task groups of a forest, halved panels of a wide
        // supernode) give the same factor, bit for bit.
        Problem pi(sh.dense ? nullptr : &sh.P, n, threads, sh.order, 17);
        pi.S->sched->inlinefactor = pi.S->sched->numworkers > 1;
        pi.load();
        ASSERT_EQ(spchol_factor(pi.S, nullptr, nullptr), 0);
        cs_di *Li = extractl(pi.S);
        EXPECT_EQ(factordiff(Li, L), 0.0);
        cs_di_spfree(Li);
      }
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

// The kernel table bound to BLIS gives the same factors as the CBLAS one.
TEST(SpcholFactor, BothKernelBuildsAgree) {
  parallel_setnumworkers(4);
  Pattern P = grid(9, 8, 7), Q = arrow(420, 300);
  for (const Pattern *pat : {&P, &Q}) {
    cs_di *L[2];
    for (int32_t b = 0; b < 2; b++) {
      Problem pr(pat, pat->n, 4, pat == &P, 23, 0, 256, b ? lyraxtest::kBlisClass : lyraxtest::kCblasClass);
      pr.load();
      std::vector<double> mod(pat->n);
      ASSERT_EQ(spchol_factor(pr.S, nullptr, mod.data()), 0);
      L[b] = extractl(pr.S);
      EXPECT_LT(residual(L[b], pr.M, mod), 1e-12);
    }
    EXPECT_LT(factordiff(L[0], L[1]), 1e-12);
    cs_di_spfree(L[0]);
    cs_di_spfree(L[1]);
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

// A 2 x 2 object holding [[a, b], [b, d]], ready to factor.
spchol *twobytwo(Fix &f, double a, double b, double d) {
  spchol *S = f.make(4);
  Pattern P(2);
  P.add(1, 0);
  P.finish();
  Analysis A = analyze(S, 2, &P, 0);
  EXPECT_EQ(setup(S, &P, A, 2), 0);
  std::vector<int32_t> len{1, 2}, idx{0, 0, 1};
  std::vector<int64_t> beg{0, 1};
  std::vector<double> val{a, b, d};
  EXPECT_EQ(spchol_loadmatrix(S, 0, len.data(), beg.data(), idx.data(), val.data()), 0);
  return S;
}

// The rule through the factorization: modvalues and the pivots.
TEST(SpcholPivot, ThroughTheFactorization) {
  for (int32_t mode : {1, 2}) {
    SCOPED_TRACE(mode);
    // [[1, 1], [1, 1]]: the second candidate is exactly 0, d = 1.
    Fix f;
    spchol *S = twobytwo(f, 1.0, 1.0, 1.0);
    spchol_setiparam(S, 2, mode);
    std::vector<int32_t> len{1}, idx{0};
    std::vector<int64_t> beg{0};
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

// [[1, b], [b, d]] with b = 2^27 and d = b^2 - delta: for a small delta the
// matrix is singular up to the rounding of its diagonal (2^54), the second
// candidate is -delta and the capped band (1) cannot hold it. Such a column
// must factor, and the factor must still solve a right-hand side in the
// matrix's range, (1, b) = M (1, 0); a clearly negative candidate still fails.
TEST(SpcholPivot, CancelledHugeDiagonal) {
  const double b = 134217728.0, bb = b * b;
  struct Case {
    double delta;
    int32_t status;
  } const cases[] = {{0.0, 0}, {4.0, 0}, {16.0, 0}, {bb * 1e-9, 3}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.delta);
    Fix f;
    const double d = bb - k.delta;
    spchol *S = twobytwo(f, 1.0, b, d);
    std::vector<double> mod(2);
    int32_t count = 0;
    ASSERT_EQ(spchol_factor(S, &count, mod.data()), k.status);
    if (k.status == 0) {
      EXPECT_EQ(count, 1);
      cs_di *L = extractl(S);
      const double l00 = L->x[L->p[0]], l10 = L->x[L->p[0] + 1], l11 = L->x[L->p[1]];
      cs_di_spfree(L);
      // L L' x = (1, b) by substitution, then the residual in M.
      const double y0 = 1.0 / l00, y1 = (b - l10 * y0) / l11;
      const double x1 = y1 / l11, x0 = (y0 - l10 * x1) / l00;
      EXPECT_LE(std::fabs(x0 + b * x1 - 1.0), 1e-12);
      EXPECT_LE(std::fabs(b * x0 + d * x1 - b), 1e-12 * b);
    }
    spchol_destroy(&S);
  }
}

TEST(SpcholPivot, FailureSkipsAncestorsAndReports) {
  parallel_setnumworkers(4);
  for (int32_t threads : {1, 4}) {
    for (double bad : {-1.0, (double)NAN}) {
      // A grid whose first column (a leaf) is broken: the factorization
      // stops with 3. The rest of the grid is diagonally dominant, so no
      // pivot it reached was raised, and the columns it never reached (the
      // root block among them) count as raised no more than those.
      Pattern P = grid(12, 12, 1);
      Problem pr(&P, P.n, threads, 0, 5);
      for (int32_t e = pr.M->p[0]; e < pr.M->p[1]; e++)
        if (pr.M->i[e] == 0) pr.M->x[e] = bad;
      pr.load();
      std::vector<double> mod(P.n);
      int32_t count = -1;
      EXPECT_EQ(spchol_factor(pr.S, &count, mod.data()), 3);
      EXPECT_EQ(count, 0);
      for (int32_t j = 0; j < P.n; j++) EXPECT_EQ(mod[j], 0.0) << "column " << j;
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

// A record on the table, for the small kernels: they run where its smallkernels flag says.
struct KernelRecord {
  spchol *S = nullptr;
  explicit KernelRecord(lyraxtest::MathEnv &env) {
    int32_t st = 0;
    S = spchol_create(env.sys, env.pool, env.T, 1, 1, 0, &st);
  }
  ~KernelRecord() { spchol_destroy(&S); }
};

// The small trapezoidal rank-k update of the factor's pulls against the kernel table's level-3
// path, for the BLIS-bound table it stands in for: every entry of the trapezoid to the last bit
// (so the factors and the iterations stay as they were), nothing outside it touched, and the sums
// right against a long-double reference. Sizes cover every last block of columns (l mod 4), the
// k mod 4 tails, a rectangle no taller than wide, a triangle alone, tall and deep updates, and the
// sizes left to the table.
TEST(SpcholKernels, SmallTrapezoidUpdateIsTheTables) {
  lyraxtest::MathEnv env(lyraxtest::kBlisClass);
  mathenv *T = env.T;
  KernelRecord K(env);
  const spchol *S = K.S;
  ASSERT_NE(S, nullptr);
  ASSERT_EQ(S->smallkernels, spchol_smallkernelsapply(T));
  struct Case {
    int32_t k, n, l;
    double alpha;
    bool taken;
  };
  const Case cases[] = {{1, 9, 1, -1.0, true},    {2, 40, 4, 1.0, true},   {3, 37, 5, -1.0, true},
                        {5, 60, 6, 1.0, true},    {7, 50, 7, -1.0, true},  {8, 12, 9, 1.0, true},
                        {13, 30, 13, -1.0, true}, {6, 11, 11, 1.0, true},  {64, 8, 3, -1.0, true},
                        {65, 8, 3, -1.0, false},  {4, 40, 32, 1.0, false}, {3, 20, 5, 0.5, false},
                        {16, 200, 20, -1.0, true}, {50, 40, 31, 1.0, true}, {30, 300, 8, -1.0, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "k " << c.k << " n " << c.n << " l " << c.l);
    std::mt19937 rng(c.k * 1000 + c.n);
    const int32_t lda = c.k + 3, ldt = c.l + 2;
    std::vector<double> A = lyraxtest::randmat(rng, (int64_t)c.n * lda), T0 = lyraxtest::randmat(rng, (int64_t)c.n * ldt);
    std::vector<double> mine = T0, table = T0;
    int32_t st = 0;
    const int32_t taken = spchol_smalltrapsyrk(S, c.k, c.n, c.l, A.data(), c.alpha, lda, mine.data(), ldt, &st);
    if (!taken) {
      EXPECT_EQ(mine, T0);
    }
    if (!spchol_smallkernelsapply(T)) continue;
    EXPECT_EQ(taken, c.taken ? 1 : 0);
    T->psyrkdriver(T, 1, MATHENV_ROWMAJOR, MATHENV_LOWER, MATHENV_NOTRANS, c.n, c.k, c.l, c.alpha, A.data(), lda, 1.0,
                   table.data(), ldt, &st);
    EXPECT_EQ(st, 0);
    for (int32_t i = 0; i < c.n; i++)
      for (int32_t j = 0; j < ldt; j++) {
        const size_t at = (size_t)i * ldt + j;
        if (j >= c.l || j > i) {
          ASSERT_EQ(table[at], T0[at]);
          if (taken) ASSERT_EQ(mine[at], T0[at]) << i << " " << j;
          continue;
        }
        long double ref = T0[at];
        for (int32_t q = 0; q < c.k; q++) ref += (long double)c.alpha * A[(size_t)i * lda + q] * A[(size_t)j * lda + q];
        EXPECT_NEAR(table[at], (double)ref, 1e-14 * (c.k + 1));
        if (taken) ASSERT_EQ(std::memcmp(&mine[at], &table[at], sizeof(double)), 0) << i << " " << j;
      }
  }
}

// The one- and four-column updates of the pulls, which run without the table, entry by entry as
// their plain formula rounds them (the sums the factor had), right against a long-double
// reference and nothing outside the trapezoid touched: odd and even row lengths, a triangle alone,
// a trapezoid, a padded leading dimension and a scaled update.
TEST(SpcholKernels, NarrowTrapezoidUpdatesArePlainSums) {
  lyraxtest::MathEnv env(lyraxtest::kBlisClass);
  KernelRecord K(env);
  ASSERT_NE(K.S, nullptr);
  struct Case {
    int32_t k, lda, n, l;
    double alpha;
  };
  const Case cases[] = {{1, 1, 9, 9, -1.0}, {1, 1, 30, 7, 1.0}, {1, 1, 2, 1, 0.5},  {4, 4, 8, 8, 1.0},
                        {4, 4, 31, 5, -1.0}, {4, 6, 17, 6, 1.0}, {4, 4, 3, 2, -0.25}, {4, 4, 1, 1, 1.0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "k " << c.k << " lda " << c.lda << " n " << c.n << " l " << c.l);
    std::mt19937 rng(c.k * 100 + c.n * 7 + c.l);
    const int32_t ldt = c.l + 3;
    std::vector<double> A = lyraxtest::randmat(rng, (int64_t)c.n * c.lda),
                        T0 = lyraxtest::randmat(rng, (int64_t)c.n * ldt), Tm = T0;
    int32_t st = 0;
    spchol_trapsyrk(K.S, 1, c.k, c.n, c.l, A.data(), c.alpha, c.lda, Tm.data(), ldt, &st);
    EXPECT_EQ(st, 0);
    for (int32_t i = 0; i < c.n; i++)
      for (int32_t j = 0; j < ldt; j++) {
        const size_t at = (size_t)i * ldt + j;
        if (j >= c.l || j > i) {
          ASSERT_EQ(Tm[at], T0[at]) << i << " " << j;
          continue;
        }
        const double *ai = A.data() + (size_t)i * c.lda, *aj = A.data() + (size_t)j * c.lda;
        double plain = 0.0;
        long double ref = T0[at];
        for (int32_t q = 0; q < c.k; q++) {
          plain = q == 0 ? (c.alpha * ai[0]) * aj[0] : plain + (c.alpha * ai[q]) * aj[q];
          ref += (long double)c.alpha * ai[q] * aj[q];
        }
        plain = T0[at] + plain;
        EXPECT_NEAR(Tm[at], (double)ref, 1e-14 * (c.k + 1));
        ASSERT_EQ(std::memcmp(&Tm[at], &plain, sizeof(double)), 0) << i << " " << j;
      }
  }
}

// The narrow panels' matrix-vector products (the row form also on scattered entries) and lower
// triangular solves of the triangular solves against the table's, bit for bit, and against a long-double reference: row blocks of 8 and the
// rows after them, lengths below 4, between 4 and 16 and above, the tails of every remainder, and
// panels of many rows.
TEST(SpcholKernels, SmallSolveProductsAreTheTables) {
  lyraxtest::MathEnv env(lyraxtest::kBlisClass);
  mathenv *T = env.T;
  KernelRecord K(env);
  const spchol *S = K.S;
  ASSERT_NE(S, nullptr);
  ASSERT_EQ(S->smallkernels, spchol_smallkernelsapply(T));
  const std::pair<int32_t, int32_t> sizes[] = {{1, 2},   {7, 3},    {8, 4},    {13, 6},  {17, 16},
                                               {30, 21}, {9, 37},   {40, 64},  {500, 16}, {129, 64}};
  for (const auto &[m, w] : sizes) {
    SCOPED_TRACE(testing::Message() << "m " << m << " w " << w);
    std::mt19937 rng(m * 100 + w);
    std::vector<double> A = lyraxtest::randmat(rng, (int64_t)m * w), xw = lyraxtest::randmat(rng, w),
                        xm = lyraxtest::randmat(rng, m), y0 = lyraxtest::randmat(rng, m), z0 = lyraxtest::randmat(rng, w);
    std::vector<double> y = y0, ty = y0, z = z0, tz = z0;
    const int32_t rows = spchol_smallgemvrows(S, m, w, A.data(), xw.data(), y.data(), nullptr);
    const int32_t cols = spchol_smallgemvcols(S, w, m, A.data(), xm.data(), z.data(), nullptr);
    if (!spchol_smallkernelsapply(T)) continue;
    ASSERT_EQ(rows, 1);
    ASSERT_EQ(cols, 1);
    T->dgemv(T, MATHENV_ROWMAJOR, MATHENV_NOTRANS, m, w, -1.0, A.data(), w, xw.data(), 1, 1.0, ty.data(), 1);
    T->dgemv(T, MATHENV_COLMAJOR, MATHENV_NOTRANS, w, m, -1.0, A.data(), w, xm.data(), 1, 1.0, tz.data(), 1);
    for (int32_t i = 0; i < m; i++) {
      long double ref = y0[i];
      for (int32_t p = 0; p < w; p++) ref -= (long double)A[(size_t)i * w + p] * xw[p];
      EXPECT_NEAR(y[i], (double)ref, 1e-14 * w);
      EXPECT_EQ(std::memcmp(&y[i], &ty[i], sizeof(double)), 0) << i;
    }
    // The scattered form updates the entries yidx[i] of a longer vector (every other one, from
    // the back) exactly as the direct form updates y[i], and leaves the others alone.
    std::vector<int32_t> yidx(m);
    std::vector<double> big(2 * (size_t)m + 1, 7.0);
    for (int32_t i = 0; i < m; i++) yidx[i] = 2 * (m - 1 - i) + 1, big[yidx[i]] = y0[i];
    ASSERT_EQ(spchol_smallgemvrows(S, m, w, A.data(), xw.data(), big.data(), yidx.data()), 1);
    for (int32_t i = 0; i < m; i++) {
      EXPECT_EQ(std::memcmp(&big[yidx[i]], &ty[i], sizeof(double)), 0) << i;
      EXPECT_EQ(big[2 * (size_t)i], 7.0);
    }
    // The column form reading its x at scattered entries (every other one, from the back).
    std::vector<double> sx(2 * (size_t)m + 1, NAN), sz = z0;
    std::vector<int32_t> xidx(m);
    for (int32_t j = 0; j < m; j++) xidx[j] = 2 * (m - 1 - j) + 1, sx[xidx[j]] = xm[j];
    ASSERT_EQ(spchol_smallgemvcols(S, w, m, A.data(), sx.data(), sz.data(), xidx.data()), 1);
    EXPECT_EQ(std::memcmp(sz.data(), tz.data(), sizeof(double) * (size_t)w), 0);
    for (int32_t c = 0; c < w; c++) {
      long double ref = z0[c];
      for (int32_t j = 0; j < m; j++) ref -= (long double)A[(size_t)j * w + c] * xm[j];
      EXPECT_NEAR(z[c], (double)ref, 1e-14 * m);
      EXPECT_EQ(std::memcmp(&z[c], &tz[c], sizeof(double)), 0) << c;
    }
    // The diagonal block's solve: the first w rows of A as L with a dominant diagonal.
    if (m < w) continue;
    std::vector<double> L(A.begin(), A.begin() + (size_t)w * w);
    for (int32_t i = 0; i < w; i++) L[(size_t)i * w + i] = 2.0 + std::fabs(L[(size_t)i * w + i]);
    std::vector<double> s = z0, ts = z0;
    ASSERT_EQ(spchol_smalltrsvlower(S, w, L.data(), s.data()), 1);
    T->dtrsv(T, MATHENV_ROWMAJOR, MATHENV_LOWER, MATHENV_NOTRANS, MATHENV_NONUNIT, w, L.data(), w, ts.data(), 1);
    for (int32_t i = 0; i < w; i++) {
      long double b = 0;
      for (int32_t c = 0; c <= i; c++) b += (long double)L[(size_t)i * w + c] * s[c];
      EXPECT_NEAR((double)b, z0[i], 1e-13);
      EXPECT_EQ(std::memcmp(&s[i], &ts[i], sizeof(double)), 0) << i;
    }
    // L' s = b, the backward solve of the same block.
    s = z0, ts = z0;
    ASSERT_EQ(spchol_smalltrsvupper(S, w, L.data(), s.data()), 1);
    T->dtrsv(T, MATHENV_COLMAJOR, MATHENV_UPPER, MATHENV_NOTRANS, MATHENV_NONUNIT, w, L.data(), w, ts.data(), 1);
    for (int32_t i = 0; i < w; i++) {
      long double b = 0;
      for (int32_t r = i; r < w; r++) b += (long double)L[(size_t)r * w + i] * s[r];
      EXPECT_NEAR((double)b, z0[i], 1e-13);
      EXPECT_EQ(std::memcmp(&s[i], &ts[i], sizeof(double)), 0) << i;
    }
  }
  // The backward solve's last columns, when fewer than its block of 5, skip a zero entry as the
  // table does: with b = (-0, 0, ..., 0) and L(5, 0) < 0 an added zero product would give +0.
  if (spchol_smallkernelsapply(T)) {
    const int32_t w = 6;
    std::vector<double> L((size_t)w * w, 0.5), s(w, 0.0), ts(w, 0.0);
    for (int32_t i = 0; i < w; i++) L[(size_t)i * w + i] = 2.0;
    L[(size_t)5 * w] = -0.5;
    s[0] = ts[0] = -0.0;
    ASSERT_EQ(spchol_smalltrsvupper(S, w, L.data(), s.data()), 1);
    T->dtrsv(T, MATHENV_COLMAJOR, MATHENV_UPPER, MATHENV_NOTRANS, MATHENV_NONUNIT, w, L.data(), w, ts.data(), 1);
    EXPECT_TRUE(std::signbit(s[0]));
    EXPECT_EQ(std::memcmp(s.data(), ts.data(), sizeof(double) * w), 0);
  }
  // Single columns and the CBLAS-bound table are left to the table.
  double a[2] = {1.0, 2.0}, x[2] = {1.0, 1.0}, y[2] = {0.0, 0.0};
  EXPECT_EQ(spchol_smallgemvrows(S, 2, 1, a, x, y, nullptr), 0);
  lyraxtest::MathEnv cblas(lyraxtest::kCblasClass);
  KernelRecord C(cblas);
  EXPECT_EQ(C.S->smallkernels, 0);
  EXPECT_EQ(spchol_smallgemvcols(C.S, 2, 1, a, x, y, nullptr), 0);
  EXPECT_EQ(y[0], 0.0);
}

// The single-column update with consecutive target columns (the triangle and the rows below it)
// against the table's vector calls, bit for bit, and against a long-double reference: row lengths
// inside and across the blocks of 4, rows scattered over a wider matrix.
TEST(SpcholKernels, SmallColumnUpdateIsTheTables) {
  lyraxtest::MathEnv env(lyraxtest::kBlisClass);
  mathenv *T = env.T;
  KernelRecord K(env);
  spchol *S = K.S;
  ASSERT_NE(S, nullptr);
  for (const auto &[n, count] : std::vector<std::pair<int32_t, int32_t>>{{1, 3}, {3, 9}, {4, 4}, {7, 20}, {16, 40},
                                                                          {37, 80}}) {
    SCOPED_TRACE(testing::Message() << "n " << n << " count " << count);
    std::mt19937 rng(n * 100 + count);
    const int32_t w = n + 5, rows = 2 * count + 3, q0 = 2;
    std::vector<int32_t> Q(count);
    for (int32_t i = 0; i < count; i++) Q[i] = i < n ? q0 + i : q0 + n + 2 * (i - n) + 1;
    std::vector<double> v = lyraxtest::randmat(rng, count), M0 = lyraxtest::randmat(rng, (int64_t)rows * w);
    std::vector<double> M = M0, TM = M0;
    ASSERT_EQ(spchol_colupdate(S, count, n, v.data(), Q.data(), M.data(), w), 0);
    T->dsyr(T, MATHENV_ROWMAJOR, MATHENV_LOWER, n, -1.0, v.data(), 1, TM.data() + (int64_t)q0 * w + q0, w);
    for (int32_t i = n; i < count; i++) T->daxpy(n, v.data(), 1, TM.data() + (int64_t)Q[i] * w + q0, 1, -v[i]);
    for (int32_t i = 0; i < count; i++)
      for (int32_t j = 0; j < (i < n ? i + 1 : n); j++) {
        const size_t at = (size_t)Q[i] * w + q0 + j;
        EXPECT_NEAR(M[at], (double)((long double)M0[at] - (long double)v[i] * v[j]), 1e-15);
      }
    if (S->smallkernels) EXPECT_EQ(std::memcmp(M.data(), TM.data(), sizeof(double) * M.size()), 0);
  }
}

// The narrow panels' triangular solve X L' = B of the factorization against the table's, bit for
// bit, and against the product X L' itself: widths inside and across the blocks of 6, rows in and
// after the groups of 4, a leading dimension wider than the panel, panels of many rows (the
// table's order does not depend on their number) and panels wider than 64 columns.
TEST(SpcholKernels, SmallTriangularSolveIsTheTables) {
  lyraxtest::MathEnv env(lyraxtest::kBlisClass);
  mathenv *T = env.T;
  KernelRecord K(env);
  const spchol *S = K.S;
  ASSERT_NE(S, nullptr);
  ASSERT_EQ(S->smallkernels, spchol_smallkernelsapply(T));
  const std::pair<int32_t, int32_t> sizes[] = {{1, 1},    {5, 2},    {9, 6},   {4, 7},   {23, 13}, {30, 32},
                                               {6, 64},   {105, 64}, {300, 40}, {2, 65}, {20, 100}, {31, 127},
                                               {3, 128}};
  for (const auto &[m, w] : sizes) {
    SCOPED_TRACE(testing::Message() << "m " << m << " w " << w);
    std::mt19937 rng(m * 100 + w);
    const int32_t ld = w + 1;
    std::vector<double> L = lyraxtest::randmat(rng, (int64_t)w * ld), B0 = lyraxtest::randmat(rng, (int64_t)m * ld);
    for (int32_t j = 0; j < w; j++) L[(size_t)j * ld + j] = 2.0 + std::fabs(L[(size_t)j * ld + j]);
    std::vector<double> X = B0, TX = B0;
    const int32_t taken = spchol_smalltrsm(S, m, w, L.data(), ld, X.data(), ld);
    if (!spchol_smallkernelsapply(T)) continue;
    ASSERT_EQ(taken, 1);
    int32_t st = 0;
    T->dtrsm(T, MATHENV_ROWMAJOR, MATHENV_RIGHT, MATHENV_LOWER, MATHENV_TRANS, MATHENV_NONUNIT, m, w, 1.0, L.data(), ld,
             TX.data(), ld, &st);
    for (int32_t i = 0; i < m; i++)
      for (int32_t j = 0; j < ld; j++) {
        const size_t at = (size_t)i * ld + j;
        EXPECT_EQ(std::memcmp(&X[at], &TX[at], sizeof(double)), 0) << i << " " << j;
        if (j == w) continue;
        long double b = 0;
        for (int32_t c = 0; c <= j; c++) b += (long double)X[(size_t)i * ld + c] * L[(size_t)j * ld + c];
        EXPECT_NEAR((double)b, B0[at], 1e-13);
      }
  }
  lyraxtest::MathEnv cblas(lyraxtest::kCblasClass);
  KernelRecord C(cblas);
  double l = 2.0, b = 1.0;
  EXPECT_EQ(spchol_smalltrsm(C.S, 1, 1, &l, 1, &b, 1), 0);
  EXPECT_EQ(b, 1.0);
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

// The load form: a coupling block B of J rows comes back as X with
// X L' = B, in rowidx order again; one worker and four agree.
TEST(SpcholFactorExt, CouplingBlockLoadForm) {
  parallel_setnumworkers(4);
  Pattern tri(60);
  for (int32_t j = 0; j + 1 < 60; j++) tri.add(j + 1, j);
  tri.finish();
  std::vector<Shape> cases;
  cases.push_back({"grid", grid(16, 15, 1), false, 1});
  cases.push_back({"grid3d", grid(6, 6, 6), false, 1});
  cases.push_back({"arrowwide", arrow(400, 300), false, 0});
  cases.push_back({"columnsonly", tri, false, 0});
  const int32_t J = 9;
  for (const Shape &sh : cases) {
    SCOPED_TRACE(sh.name);
    int32_t n = sh.P.n;
    std::vector<double> first;
    for (int32_t threads : {1, 4}) {
      Problem pr(&sh.P, n, threads, sh.order, 8);
      spchol *S = pr.S;
      pr.load();
      std::mt19937 rng(12);
      // counts closed under the factor's structure: a column has at least
      // the count of every column that updates it
      std::vector<int32_t> cnt(n);
      for (auto &c : cnt) c = (int32_t)(rng() % (J + 1));
      for (int32_t p = 0; p < S->numpanels; p++) {
        const int32_t *s = S->sub + S->subbeg[p];
        for (int32_t j = 0; j < S->panelwidth[p]; j++)
          for (int32_t r = j + 1; r < S->panelrows[p]; r++) cnt[s[r]] = std::max(cnt[s[r]], cnt[s[0] + j]);
      }
      std::vector<int32_t> order(J);  // the rows of B in row-list order
      for (int32_t i = 0; i < J; i++) order[i] = i;
      std::shuffle(order.begin(), order.end(), rng);
      std::vector<int32_t> collen(cnt), rowidx, listpos(n, -1), rowlists;
      std::vector<int64_t> colstart(n);
      std::vector<double> colval;
      std::uniform_real_distribution<double> u(-1.0, 1.0);
      for (int32_t c = 0; c < n; c++) {
        colstart[c] = (int64_t)rowidx.size();
        std::vector<int32_t> rows(order.end() - cnt[c], order.end());
        std::sort(rows.begin(), rows.end());
        for (int32_t r : rows) {
          rowidx.push_back(r);
          colval.push_back(u(rng));
        }
      }
      rowidx.push_back(0);
      colval.push_back(0.0);
      for (int32_t h = 0; h < S->numpanels; h += S->sched->remaining[h]) {
        int32_t c0 = S->sub[S->subbeg[h]], W = 0;
        for (int32_t p = h; p < h + S->sched->remaining[h]; p++) W += S->panelwidth[p];
        int32_t U = cnt[c0 + W - 1];
        listpos[h] = (int32_t)rowlists.size();
        rowlists.push_back(U);
        rowlists.push_back(0);
        rowlists.insert(rowlists.end(), order.end() - U, order.end());
        for (int32_t c = c0; c < c0 + W;) {  // runs of equal counts
          int32_t e = c;
          while (e < c0 + W && cnt[e] == cnt[c]) e++;
          rowlists.push_back(e - c);
          rowlists.push_back(cnt[c]);
          rowlists[listpos[h] + 1]++;
          c = e;
        }
      }
      std::vector<double> B = colval;
      bigint load, before;
      bigint_setint64(&load, 12345);
      bigint_copy(&before, spchol_getcounter(S, 1));
      std::vector<double> mod(n);
      ASSERT_EQ(spchol_factorext(S, nullptr, mod.data(), 0, 0, J, collen.data(), colstart.data(), rowidx.data(),
                                 colval.data(), &load, listpos.data(), rowlists.data(), 1, 0, 0, 0, nullptr, 0),
                0);
      EXPECT_EQ(bigint_todouble(spchol_getcounter(S, 1)), bigint_todouble(&before) + 12345.0);
      cs_di *L = extractl(S);
      EXPECT_LT(residual(L, pr.M, mod), 1e-12);
      // L X(i, :)' = B(i, :)' for every row i of B
      double err = 0.0, scale = 0.0;
      for (int32_t i = 0; i < J; i++) {
        std::vector<double> x(n, 0.0), b(n, 0.0), y(n, 0.0);
        for (int32_t c = 0; c < n; c++)
          for (int32_t e = 0; e < collen[c]; e++)
            if (rowidx[colstart[c] + e] == i) {
              x[c] = colval[colstart[c] + e];
              b[c] = B[colstart[c] + e];
            }
        cs_di_gaxpy(L, x.data(), y.data());
        for (int32_t c = 0; c < n; c++) {
          err = std::fmax(err, std::fabs(y[c] - b[c]));
          scale = std::fmax(scale, std::fabs(b[c]));
        }
      }
      EXPECT_LT(err, 1e-12 * scale);
      cs_di_spfree(L);
      if (first.empty())
        first = colval;
      else
        EXPECT_LT(lyraxtest::maxabsdiff(first, colval), 1e-12);
    }
  }
}

// Push records the product engine does not make (kinds 2 and 5), the
// row-major block update and the panel update, against a dense reference.
TEST(SpcholAssemble, PushKindsAndBlockUpdates) {
  const int32_t n = 40;
  Problem pr(nullptr, n, 1, 0, 2, 0, 8);  // five panels of 8 over one dense block
  spchol *S = pr.S;
  spchol_zerofactor(S);
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> ref((size_t)n * n, 0.0);  // lower triangle, row-major
  // columns: 5 over the rows 10 .. 39, 3 over 28 .. 39, 4 single entries
  std::vector<int32_t> len, idx;
  std::vector<int64_t> beg;
  std::vector<double> val;
  auto column = [&](int32_t from, int32_t to) {
    beg.push_back((int64_t)idx.size());
    len.push_back(to - from);
    for (int32_t r = from; r < to; r++) {
      idx.push_back(r);
      val.push_back(u(rng));
    }
  };
  for (int32_t i = 0; i < 5; i++) column(10, 40);
  for (int32_t i = 0; i < 3; i++) column(28, 40);
  for (int32_t i = 0; i < 4; i++) column(3 + 9 * i, 4 + 9 * i);
  int32_t ncols = (int32_t)len.size();
  std::vector<int32_t> flags((size_t)bitvec_words(ncols), 0);
  std::vector<double> sign(ncols);
  for (int32_t c = 0; c < ncols; c++) {
    sign[c] = c % 3 == 1 ? -1.0 : 1.0;
    if (sign[c] > 0) flags[c >> 2] |= 1 << (c & 3);
  }
  // from entry `from` of column c on, its outer product with its sign
  auto addref = [&](int32_t c, int32_t from, int32_t last) {
    for (int32_t a = from; a < last; a++)
      for (int32_t b = from; b <= a; b++)
        ref[(size_t)idx[beg[c] + a] * n + idx[beg[c] + b]] += sign[c] * val[beg[c] + a] * val[beg[c] + b];
  };
  // kind 2: groups (5 columns, last 20 rows) and (3 columns, last 12 rows)
  std::vector<int32_t> rec2{2, 2, 5, 20, 0, 1, 2, 3, 4, 3, 12, 5, 6, 7};
  for (int32_t c = 0; c < 5; c++) addref(c, 10, 30);
  for (int32_t c = 5; c < 8; c++) addref(c, 0, 12);
  // kind 5: single entries of the one-entry columns and of column 0's first
  std::vector<int32_t> rec5{5, 5, 8, 0, 9, 0, 10, 0, 11, 0, 0, 0};
  for (int32_t c = 8; c < 12; c++) addref(c, 0, 1);
  addref(0, 0, 1);
  std::vector<int32_t> records(rec2);
  records.insert(records.end(), rec5.begin(), rec5.end());
  std::vector<int64_t> offsets{0, (int64_t)rec2.size()};
  idx.push_back(0);
  val.push_back(0.0);
  ASSERT_EQ(spchol_push(S, 1, ncols, 2, offsets.data(), records.data(), flags.data(), len.data(), beg.data(),
                        idx.data(), val.data()),
            0);
  // the row-major block update (mode 0): 4 columns over scattered rows
  std::vector<int32_t> rows{2, 9, 17, 18, 30, 39};
  std::vector<double> Ar = lyraxtest::randmat(rng, 6 * 4);  // row-major 6 x 4
  ASSERT_EQ(spchol_pushupdate(S, 1, 0, 6, 4, 4, -1.0, rows.data(), Ar.data(), 4), 0);
  for (int32_t a = 0; a < 6; a++)
    for (int32_t b = 0; b <= a; b++)
      for (int32_t k = 0; k < 4; k++) ref[(size_t)rows[a] * n + rows[b]] -= Ar[a * 4 + k] * Ar[b * 4 + k];
  // the panel update into panel 2 (columns 16 .. 23): rows from 17 on
  std::vector<int32_t> prow{17, 19, 20, 25, 33}, posmap(n, -1);
  for (int32_t r = 0; r < S->panelrows[2]; r++) posmap[S->sub[S->subbeg[2] + r]] = r;
  for (int32_t k : {1, 3}) {
    std::vector<double> Ac = lyraxtest::randmat(rng, 5 * k);  // column-major 5 x k
    ASSERT_EQ(spchol_panelupdate(S, 1, 2, posmap.data(), 1, 5, 1.0, k, prow.data(), Ac.data(), 5), 0);
    for (int32_t j = 0; j < 3; j++)
      for (int32_t i = j; i < 5; i++)
        for (int32_t c = 0; c < k; c++) ref[(size_t)prow[i] * n + prow[j]] += Ac[i + c * 5] * Ac[j + c * 5];
  }
  double err = 0.0;
  for (int32_t p = 0; p < S->numpanels; p++) {
    int32_t w = S->panelwidth[p];
    const int32_t *sb = S->sub + S->subbeg[p];
    for (int32_t r = 0; r < S->panelrows[p]; r++)
      for (int32_t j = 0; j < w && j <= r; j++)
        err = std::fmax(err, std::fabs(S->val[S->valbeg[p] + (int64_t)r * w + j] - ref[(size_t)sb[r] * n + sb[j]]));
  }
  EXPECT_LT(err, 1e-13);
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

// ---------------------------------------------------------------------------
// The self-scheduling tree factorization of a block: every node runs once,
// after its last predecessor, and a failure reaches the starter.

struct TreeGraph {
  int32_t base = 0, H = 0, nc = 0, nnodes = 0;
  std::vector<int32_t> node, depbeg, dep, childbeg, child, pending, ready, start;
  std::vector<double *> update;
  int32_t status = 0;
  spchol_treerec rec{};
  // Tiles of panels 0 .. H-1; rowsbelow adds the tiles below the block.
  TreeGraph(spchol *S, int32_t H_, bool rowsbelow) : H(H_) {
    std::map<std::array<int32_t, 4>, int32_t> id;
    std::vector<std::vector<int32_t>> deps, kids;
    auto add = [&](int32_t kind, int32_t a, int32_t b, int32_t c, int32_t pend) {
      id[{kind, a, b, c}] = nnodes++;
      node.insert(node.end(), {kind, a, b, c});
      pending.push_back(pend);
      deps.emplace_back();
      kids.emplace_back();
    };
    int32_t last = rowsbelow ? H : H - 1;
    for (int32_t k = 0; k < H; k++) {
      add(0, k, k, k, std::max(k, 1));
      for (int32_t r = k + 1; r <= last; r++) add(1, k, r, 0, k + 1);
      for (int32_t r = k; r <= last; r++)
        for (int32_t c = 0; c <= std::min(r, H - 1); c++)
          if (k < c) add(2, k, r, c, r == c ? 1 : 2);
    }
    auto N = [&](int32_t kind, int32_t a, int32_t b, int32_t c) { return id.at({kind, a, b, c}); };
    for (int32_t k = 0; k < H; k++)
      for (int32_t r = k + 1; r <= last; r++) {
        deps[N(0, k, k, k)].push_back(N(1, k, r, 0));
        for (int32_t c = k + 1; c <= std::min(r, H - 1); c++) deps[N(1, k, r, 0)].push_back(N(2, k, r, c));
        for (int32_t r2 = r + 1; r < H && r2 <= last; r2++) deps[N(1, k, r, 0)].push_back(N(2, k, r2, r));
      }
    for (int32_t v = 0; v < nnodes; v++)
      if (node[4 * v] == 2) {
        int32_t a = node[4 * v + 1], r = node[4 * v + 2], c = node[4 * v + 3];
        int32_t t = r == c ? N(0, c, c, c) : N(1, c, r, 0);
        deps[v].push_back(t);
        kids[t].push_back(v);
        (void)a;
      }
    for (int32_t v = 0; v < nnodes; v++) {
      depbeg.push_back((int32_t)dep.size());
      dep.insert(dep.end(), deps[v].begin(), deps[v].end());
      childbeg.push_back((int32_t)child.size());
      child.insert(child.end(), kids[v].begin(), kids[v].end());
    }
    depbeg.push_back((int32_t)dep.size());
    childbeg.push_back((int32_t)child.size());
    dep.push_back(0);
    child.push_back(0);
    ready.assign(nnodes, 0);
    update.assign(nnodes, nullptr);
    start.push_back(N(0, 0, 0, 0));
    rec = spchol_treerec{S,           &base,        &H,         &nc,          &nnodes,     node.data(),
                         depbeg.data(), dep.data(), start.data(), childbeg.data(), child.data(), update.data(),
                         pending.data(), ready.data(), &status};
  }
  int32_t run() {
    parallel_forint(1, 0, (int32_t)start.size(), 1, spchol_treenodetask, &rec);
    spchol_treenodeclear(&rec);
    return status;
  }
};

// Dense lower Cholesky factor of a column-major SPD matrix.
std::vector<double> densechol(int32_t n, std::vector<double> A) {
  for (int32_t j = 0; j < n; j++) {
    for (int32_t k = 0; k < j; k++)
      for (int32_t i = j; i < n; i++) A[i + (size_t)j * n] -= A[i + (size_t)k * n] * A[j + (size_t)k * n];
    double p = std::sqrt(A[j + (size_t)j * n]);
    for (int32_t i = j; i < n; i++) A[i + (size_t)j * n] /= p;
  }
  return A;
}

TEST(SpcholKernels, TreeNodeTasksFactorABlockAndReportFailures) {
  parallel_setnumworkers(4);
  const int32_t n = 80;  // five panels of 16
  for (int32_t H : {5, 3}) {
    for (int32_t bad : {-1, 37}) {
      SCOPED_TRACE(std::to_string(H) + " " + std::to_string(bad));
      Problem pr(nullptr, n, 4, 0, 6, 0, 16);
      spchol *S = pr.S;
      ASSERT_EQ(S->numpanels, 5);
      std::vector<double> dense((size_t)n * n, 0.0);
      for (int32_t j = 0; j < n; j++)
        for (int32_t e = pr.M->p[j]; e < pr.M->p[j + 1]; e++) {
          if (pr.M->i[e] == j && j == bad) pr.M->x[e] = -50.0;
          dense[pr.M->i[e] + (size_t)j * n] = pr.M->x[e];
        }
      pr.load();
      for (int32_t p = 0; p < S->numpanels; p++) {  // the diagonals into the save rows
        int32_t w = S->panelwidth[p];
        double *V = S->val + S->valbeg[p], *save = V + (int64_t)S->panelrows[p] * w;
        for (int32_t j = 0; j < w; j++) std::swap(save[j], V[j * w + j]);
      }
      TreeGraph g(S, H, H < 5);
      int32_t st = g.run();
      for (double *u : g.update) EXPECT_EQ(u, nullptr);
      if (bad >= 0) {
        EXPECT_EQ(st, 3);  // the failure of a node deep in the graph reaches the starter
        continue;
      }
      ASSERT_EQ(st, 0);
      for (int32_t v = 0; v < g.nnodes; v++) EXPECT_EQ(g.pending[v], 0) << v;
      std::vector<double> ref = densechol(n, dense);
      cs_di *L = extractl(S);
      double err = 0.0;
      for (int32_t j = 0; j < 16 * H; j++)
        for (int32_t e = L->p[j]; e < L->p[j + 1]; e++)
          err = std::fmax(err, std::fabs(L->x[e] - ref[L->i[e] + (size_t)j * n]));
      EXPECT_LT(err, 1e-12);
      cs_di_spfree(L);
    }
  }
}

// ---------------------------------------------------------------------------
// Assembly of A D A' + (U V' + V U') through the product engine, with the
// panel assembly and the push records as its routines.

// Column-compressed columns over m rows, rows ascending.
struct Columns {
  int32_t m = 0;
  std::vector<int32_t> len, sub;
  std::vector<int64_t> beg;
  std::vector<double> val;
  std::vector<int32_t> rlen, rsub;  // by rows
  std::vector<int64_t> rbeg;
  int32_t n() const { return (int32_t)len.size(); }
  int32_t row(int32_t j, int32_t p) const { return sub[beg[j] + p]; }
  double at(int32_t j, int32_t p) const { return val[beg[j] + p]; }
  // The columns with rows renumbered by ip and sorted again.
  void build(int32_t rows, const std::vector<std::vector<int32_t>> &cols, const std::vector<int32_t> &ip,
             std::mt19937 &rng) {
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    m = rows;
    len.clear();
    beg.clear();
    sub.clear();
    val.clear();
    std::vector<std::vector<int32_t>> byrow(m);
    for (const auto &c : cols) {
      std::vector<int32_t> r;
      for (int32_t x : c) r.push_back(ip[x]);
      std::sort(r.begin(), r.end());
      beg.push_back((int64_t)sub.size());
      len.push_back((int32_t)r.size());
      for (int32_t x : r) {
        sub.push_back(x);
        val.push_back(u(rng));
        byrow[x].push_back(n() - 1);
      }
    }
    rlen.assign(m, 0);
    rbeg.assign(m, 0);
    rsub.clear();
    for (int32_t r = 0; r < m; r++) {
      rbeg[r] = (int64_t)rsub.size();
      rlen[r] = (int32_t)byrow[r].size();
      rsub.insert(rsub.end(), byrow[r].begin(), byrow[r].end());
    }
    sub.push_back(0);
    val.push_back(0.0);
    rsub.push_back(0);
  }
};

struct Adapter {
  spchol *S;
  std::vector<int32_t> flags;  // bitvec of the columns with weight +1
};

int32_t panelroutine(void *user, int32_t nthreads, int32_t b, int32_t n, const int32_t *pull, const int32_t *mask,
                     const int32_t *alen, const int64_t *abeg, const int32_t *asub, const double *aval, int32_t nb,
                     int32_t xc, const int32_t *x, const int32_t *p1len, const int64_t *p1beg, const int32_t *p1sub,
                     const double *p1val, const int32_t *p2len, const int64_t *p2beg, const int32_t *p2sub,
                     const double *p2val) {
  Adapter *a = static_cast<Adapter *>(user);
  return spchol_assemblepanel(a->S, nthreads, b, n, pull, mask ? a->flags.data() : nullptr, alen, abeg, asub, aval,
                              nb, xc, x, p1len, p1beg, p1sub, p1val, p2len, p2beg, p2sub, p2val);
}

int32_t pushroutine(void *user, int32_t nthreads, int32_t n, int32_t numpush, const int64_t *pushstart,
                    const int32_t *list, const int32_t *mask, const int32_t *alen, const int64_t *abeg,
                    const int32_t *asub, const double *aval) {
  Adapter *a = static_cast<Adapter *>(user);
  return spchol_push(a->S, nthreads, n, numpush, pushstart, list, mask ? a->flags.data() : nullptr, alen, abeg,
                     asub, aval);
}

// Column lists (in original row numbers) of a random A with nearly dense
// columns, groups sharing nested trailing rows, a staircase group, one- and
// two-entry columns and sparse columns.
std::vector<std::vector<int32_t>> randomcolumns(std::mt19937 &rng, int32_t m, int32_t variant) {
  std::uniform_real_distribution<double> u01(0.0, 1.0);
  std::vector<std::vector<int32_t>> cols;
  for (int32_t k = 0; k < 40; k++) {
    cols.emplace_back();
    for (int32_t r = 0; r < m; r++)
      if (u01(rng) < 0.9) cols.back().push_back(r);
  }
  const int32_t groups[][3] = {{150, 48, 0}, {120, 40, 1}, {30, 12, 1}, {12, 6, 0}, {60, 20, 1}};
  for (const auto &g : groups) {
    std::vector<int32_t> rows;
    for (int32_t r = 200; r < m && (int32_t)rows.size() < g[0]; r++)
      if (u01(rng) < 0.9 || m - r <= g[0] - (int32_t)rows.size()) rows.push_back(r);
    for (int32_t i = 0; i < g[1]; i++) {
      int32_t cut = g[2] && i % 2 ? (int32_t)(u01(rng) * g[0] / 3) : 0;
      std::vector<int32_t> c;
      if (i % 3 == 2)
        for (int32_t r = 0; r < rows[cut]; r++)
          if (u01(rng) < 0.03) c.push_back(r);
      c.insert(c.end(), rows.begin() + cut, rows.end());
      cols.push_back(c);
    }
  }
  for (int32_t i = 0; i < (variant ? 36 : 0); i++) {  // a dense group: one row list
    cols.emplace_back();
    for (int32_t r = 60; r < 280; r++) cols.back().push_back(r);
  }
  for (int32_t start : {m - 150, m - 190, m - 200})  // a staircase: nested suffixes of one row range
    for (int32_t i = 0; i < (variant ? 0 : 40); i++) {
      cols.emplace_back();
      for (int32_t r = start; r < m; r++) cols.back().push_back(r);
    }
  for (int32_t k = 0; k < 40; k++) {
    int32_t a = (int32_t)(u01(rng) * m), b = (int32_t)(u01(rng) * m);
    if (k % 2 || a == b)
      cols.push_back({a});
    else
      cols.push_back({std::min(a, b), std::max(a, b)});
  }
  for (int32_t k = 0; k < 30; k++) {
    cols.emplace_back();
    for (int32_t r = 0; r < m; r++)
      if (u01(rng) < 0.02) cols.back().push_back(r);
  }
  std::shuffle(cols.begin(), cols.end(), rng);
  return cols;
}

TEST(SpcholAssemble, ProductEngineFillsThePanelsExactly) {
  std::set<int32_t> pullseen, pushseen;
  for (int32_t run = 0; run < 4; run++) {
    int32_t threads = run < 2 ? 1 : 4, variant = run % 2;
    SCOPED_TRACE(run);
    parallel_setnumworkers(threads);
    std::mt19937 rng(31 + run);
    const int32_t m = 400, nb = 5;
    std::vector<std::vector<int32_t>> acols = randomcolumns(rng, m, variant), ucols(nb), vcols(nb);
    std::uniform_real_distribution<double> u01(0.0, 1.0);
    for (int32_t c = 0; c < nb; c++)
      for (int32_t r = 0; r < m; r++) {
        if (u01(rng) < 0.05) ucols[c].push_back(r);
        if (u01(rng) < 0.05) vcols[c].push_back(r);
      }
    // the pattern of the product, analysed without an own order
    Pattern P(m);
    for (auto *set : {&acols, &ucols})
      for (const auto &c : *set)
        for (size_t a = 0; a < c.size(); a++)
          for (size_t b = 0; b < a; b++) P.add(c[a], c[b]);
    for (int32_t c = 0; c < nb; c++)
      for (int32_t a : ucols[c])
        for (int32_t b : vcols[c]) P.add(a, b);
    P.finish();
    Fix f;
    spchol *S = f.make(m, threads);
    Analysis An = analyze(S, m, &P, 0);
    Pattern B = P.permuted(An.perm);
    ASSERT_EQ(setup(S, &B, An, m), 0);
    std::vector<int32_t> ip(m);
    for (int32_t k = 0; k < m; k++) ip[An.perm[k]] = k;
    Columns A, U, V;
    A.build(m, acols, ip, rng);
    U.build(m, ucols, ip, rng);
    V.build(m, vcols, ip, rng);
    std::vector<int32_t> mask(A.n());
    Adapter ad{S, std::vector<int32_t>((size_t)bitvec_words(A.n()), 0)};
    for (int32_t j = 0; j < A.n(); j++)
      if ((mask[j] = u01(rng) < 0.7)) ad.flags[j >> 2] |= 1 << (j & 3);

    spaat *E = spaat_create(f.env.sys, f.env.T, f.env.pool, 0, threads, m, A.n(), A.len.data(), A.beg.data(),
                            A.sub.data(), nb, U.len.data(), U.beg.data(), U.sub.data(), U.rlen.data(), U.rbeg.data(),
                            U.rsub.data(), V.len.data(), V.beg.data(), V.sub.data(), V.rlen.data(), V.rbeg.data(),
                            V.rsub.data(), S->numpanels, S->panelwidth, S->panelrows, S->subbeg, S->sub);
    ASSERT_NE(E, nullptr);
    for (int32_t i = 0; i < E->numpush; i++) pushseen.insert(E->list[E->pushstart[i]]);
    for (int32_t b = 0; b < E->nblocks; b++) {
      const int32_t *l = E->list + E->panelstart[b];
      for (int32_t k = 0, cnt = *l++; k < cnt; k++) {
        int32_t kind = *l++;
        pullseen.insert(kind);
        if (kind == SPAAT_SINGLE)
          l += 1 + 2 * l[0];
        else if (kind == SPAAT_DENSE)
          l += 2 + l[0];
        else
          for (int32_t i = 0, K = *l++; i < K; i++) l += 2 + l[0];
      }
    }
    spchol_zerofactor(S);
    ASSERT_EQ(spaat_compute(E, mask.data(), A.len.data(), A.beg.data(), A.sub.data(), A.val.data(), U.len.data(),
                            U.beg.data(), U.sub.data(), U.val.data(), V.len.data(), V.beg.data(), V.sub.data(),
                            V.val.data(), &ad, panelroutine, pushroutine, nullptr),
              0);
    // the dense reference, lower triangle in factor order
    std::vector<double> ref((size_t)m * m, 0.0);
    for (int32_t j = 0; j < A.n(); j++) {
      double w = mask[j] ? 1.0 : -1.0;
      for (int32_t a = 0; a < A.len[j]; a++)
        for (int32_t b = 0; b <= a; b++) ref[(size_t)A.row(j, a) * m + A.row(j, b)] += w * A.at(j, a) * A.at(j, b);
    }
    for (int32_t c = 0; c < nb; c++)
      for (int32_t a = 0; a < U.len[c]; a++)
        for (int32_t b = 0; b < V.len[c]; b++) {
          int32_t r1 = U.row(c, a), r2 = V.row(c, b);
          double v = U.at(c, a) * V.at(c, b);
          ref[(size_t)std::max(r1, r2) * m + std::min(r1, r2)] += v;
          if (r1 == r2) ref[(size_t)r1 * m + r1] += v;
        }
    double err = 0.0, scale = 0.0;
    for (int32_t p = 0; p < S->numpanels; p++) {
      int32_t w = S->panelwidth[p];
      const int32_t *s = S->sub + S->subbeg[p];
      for (int32_t r = 0; r < S->panelrows[p]; r++)
        for (int32_t j = 0; j < w && j <= r; j++) {
          double &want = ref[(size_t)s[r] * m + s[j]];
          err = std::fmax(err, std::fabs(S->val[S->valbeg[p] + (int64_t)r * w + j] - want));
          scale = std::fmax(scale, std::fabs(want));
          want = 0.0;  // consumed: whatever stays was not stored
        }
    }
    EXPECT_LT(err, 1e-12 * scale);
    for (double x : ref) ASSERT_EQ(x, 0.0);
    spaat_free(&E);
    spchol_destroy(&S);
  }
  EXPECT_EQ(pullseen, (std::set<int32_t>{0, 1, 2}));
  EXPECT_EQ(pushseen, (std::set<int32_t>{1, 3, 4, 6}));
}

}  // namespace
