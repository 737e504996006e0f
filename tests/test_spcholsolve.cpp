// Solves with the sparse Cholesky factor: dense right-hand sides against
// LAPACK on the dense factor, serial against group-parallel, the block and
// pattern forms, and sparse right-hand sides (structure and numeric solves)
// against a dense solve. The factor is the dense Cholesky factor of P A P'
// (LAPACKE) written into the panels of a set-up object.
#include <cblas.h>
#include <gtest/gtest.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "cpub/bigint.h"
#include "cpub/parallel.h"
#include "math/spchol.h"
#include "support/mathfixture.h"
#include "support/spcholfix.h"
#include "support/testsupport.h"

namespace {

using namespace spcholfix;

// Runs the test body with a fixed worker count of the parallel run time.
struct Workers {
  int32_t saved;
  explicit Workers(int32_t n) : saved(parallel_getnumworkers()) { parallel_setnumworkers(n); }
  ~Workers() { parallel_setnumworkers(saved); }
};

// A set-up object holding the factor of a random SPD matrix on a pattern
// (dense when no pattern is given).
struct Factor {
  lyraxtest::MathEnv env{lyraxtest::kCblasClass};
  spchol *S = nullptr;
  int32_t n = 0;
  std::vector<int32_t> perm;  // position i of the factor holds row perm[i] of A
  std::vector<double> A;      // n x n column-major
  std::vector<double> L;      // dense factor of P A P', column-major

  Factor(const Pattern *P, int32_t n_, int32_t threads, int32_t order, int32_t maxwidth, uint32_t seed,
         int32_t cpuclass = lyraxtest::kCblasClass)
      : env(cpuclass), n(n_) {
    int32_t st = -1;
    S = spchol_create(env.sys, env.pool, env.T, threads, std::max(n, 1), 0, &st);
    EXPECT_EQ(st, 0);
    Analysis an = analyze(S, n, P, order, maxwidth);
    EXPECT_EQ(an.status, 0);
    perm = an.perm;
    if (P) {
      Pattern B = P->permuted(perm);
      EXPECT_EQ(setup(S, &B, an, n), 0);
    } else {
      EXPECT_EQ(setup(S, nullptr, an, n), 0);
    }
    // Values: random off-diagonal entries on the pattern, dominant diagonal.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    A.assign((size_t)n * n, 0.0);
    std::vector<double> dsum(n, 1.0);
    for (int32_t j = 0; j < n; j++)
      for (int32_t i = j + 1; i < n; i++) {
        bool nz = P ? std::binary_search(P->low[j].begin(), P->low[j].end(), i) : true;
        if (!nz) continue;
        double v = u(rng);
        A[i + (size_t)j * n] = A[j + (size_t)i * n] = v;
        dsum[i] += std::fabs(v);
        dsum[j] += std::fabs(v);
      }
    for (int32_t j = 0; j < n; j++) A[j + (size_t)j * n] = dsum[j] * (1.0 + 0.5 * u(rng) * u(rng));
    L.assign((size_t)n * n, 0.0);
    for (int32_t j = 0; j < n; j++)
      for (int32_t i = j; i < n; i++) L[i + (size_t)j * n] = A[perm[i] + (size_t)perm[j] * n];
    if (n > 0) EXPECT_EQ(LAPACKE_dpotrf(LAPACK_COL_MAJOR, 'L', n, L.data(), n), 0);
    // Write L into the panels; whatever lies outside the stored structure
    // must be zero.
    double stored = 0.0, total = 0.0;
    for (int32_t j = 0; j < n; j++)
      for (int32_t i = j; i < n; i++) total += std::fabs(L[i + (size_t)j * n]);
    for (int32_t k = 0; k < S->numpanels; k++) {
      const int32_t *s = S->sub + S->subbeg[k];
      int32_t w = S->panelwidth[k], m = S->panelrows[k];
      double *v = S->val + S->valbeg[k];
      for (int32_t p = 0; p < m; p++)
        for (int32_t j = 0; j < w; j++) {
          double x = s[p] >= s[0] + j ? L[s[p] + (size_t)(s[0] + j) * n] : 0.0;
          v[(int64_t)p * w + j] = x;
          stored += std::fabs(x);
        }
    }
    EXPECT_NEAR(stored, total, 1e-12 * total);
  }
  ~Factor() { spchol_destroy(&S); }
  Factor(const Factor &) = delete;
  Factor &operator=(const Factor &) = delete;

  bool multipanel() const {
    for (int32_t k = 0; k < S->numpanels; k++)
      if (S->sched->remaining[k] > 1) return true;
    return false;
  }
};

std::vector<double> randvec(std::mt19937 &rng, int32_t n) {
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> v(n);
  for (auto &x : v) x = u(rng);
  return v;
}

double maxdiff(const std::vector<double> &a, const std::vector<double> &b) {
  double d = 0.0, s = 1.0;
  for (size_t i = 0; i < a.size(); i++) {
    d = std::max(d, std::fabs(a[i] - b[i]));
    s = std::max(s, std::fabs(b[i]));
  }
  return d / s;
}

Pattern blockdiag(int32_t blocks, int32_t size) {
  Pattern P(blocks * size);
  for (int32_t b = 0; b < blocks; b++) {
    Pattern G = grid(size / 12, 12, 1);
    for (int32_t j = 0; j < G.n; j++)
      for (int32_t i : G.low[j]) P.add(b * size + i, b * size + j);
  }
  P.finish();
  return P;
}

Pattern tridiagonal(int32_t n) {
  Pattern P(n);
  for (int32_t j = 0; j + 1 < n; j++) P.add(j + 1, j);
  P.finish();
  return P;
}

// Cliques of the given sizes, each joined to every column of a separator of
// s; the separator is numbered last.
Pattern cliques(std::vector<int32_t> sizes, int32_t s) {
  int32_t n = s;
  for (int32_t k : sizes) n += k;
  Pattern P(n);
  for (int32_t b = 0, beg = 0; b < (int32_t)sizes.size(); beg += sizes[b++])
    for (int32_t j = beg; j < beg + sizes[b]; j++) {
      for (int32_t i = j + 1; i < beg + sizes[b]; i++) P.add(i, j);
      for (int32_t i = n - s; i < n; i++) P.add(i, j);
    }
  P.finish();
  return P;
}

// The most multiply-adds that one panel of a block hands to the others in
// either parallel solve: the forward solve's first panel, the backward
// solve's first halving of the block.
int64_t maxblockwork(const spchol *S) {
  int64_t most = 0;
  for (int32_t h = 0; h < S->numpanels; h += std::max(S->sched->remaining[h], 1)) {
    int32_t cnt = S->sched->remaining[h];
    if (cnt < 2) continue;
    auto col = [&](int32_t p) -> int64_t { return S->sub[S->subbeg[p]]; };
    int64_t end = col(h + cnt - 1) + S->panelwidth[h + cnt - 1], mid = col(h + cnt / 2);
    most = std::max({most, (int64_t)S->panelwidth[h] * (end - col(h) - S->panelwidth[h]),
                     (mid - col(h)) * (end - mid)});
  }
  return most;
}

struct Case {
  const char *name;
  Pattern P;
  bool dense;
  int32_t order, maxwidth;
  // The group-parallel solves give the serial result bit for bit (where a
  // block has several child groups, their updates are added in another order).
  bool exact = true;
};

std::vector<Case> cases(bool wide = false) {
  std::mt19937 rng(11);
  std::vector<Case> c;
  c.push_back({"grid2d", grid(14, 13, 1), false, 1, 256});
  c.push_back({"grid2d-narrow", grid(14, 13, 1), false, 1, 4});
  c.push_back({"grid3d", grid(6, 5, 5), false, 1, 8});
  c.push_back({"random", randompat(rng, 160, 0.03), false, 1, 16});
  c.push_back({"arrow", arrow(120, 6), false, 0, 4});
  c.push_back({"blockdiag", blockdiag(6, 24), false, 1, 8});
  c.push_back({"tridiagonal", tridiagonal(90), false, 0, 256});
  c.push_back({"dense", Pattern(75), true, 0, 16});
  c.push_back({"one", Pattern(1), false, 0, 256});
  // Large enough for several solve groups.
  c.push_back({"grid3d-large", grid(11, 11, 11), false, 1, 32, false});
  c.push_back({"grid3d-large-narrow", grid(11, 11, 11), false, 1, 4, false});
  // With wide: two dense leaf blocks of six 64-wide panels under a separator
  // (which joins the larger third clique's block): the products within a
  // leaf block are large enough to run on the workers.
  if (wide) c.push_back({"two-wide-leaves", cliques({384, 384, 448}, 8), false, 0, 64, false});
  return c;
}

// ---------------------------------------------------------------------------
// Dense right-hand sides.

// solvel and solvelt against dtrsv on the dense factor, the two solves
// against dposv on A, and the group-parallel forms against the serial ones,
// on both builds of the kernel table.
class SpcholSolveDense : public testing::TestWithParam<int32_t> {};

TEST_P(SpcholSolveDense, AgainstLapack) {
  Workers wk(4);
  std::mt19937 rng(5);
  bool sawparl = false, sawparlt = false, sawmulti = false, sawwide = false;
  for (const Case &k : cases(true)) {
    int32_t n = k.P.n;
    Factor F(k.dense ? nullptr : &k.P, n, 4, k.order, k.maxwidth, 17, GetParam());
    spchol *S = F.S;
    sawmulti |= F.multipanel();
    sawparl |= S->sched->parsolvel && S->sched->nsgroups > 1;
    sawparlt |= S->sched->parsolvelt && S->sched->nsgroups > 1;
    sawwide |= S->sched->parsolvel && S->sched->parsolvelt && S->sched->nsleaves > 1 &&
               maxblockwork(S) >= SPCHOL_SOLVE_PARWORK;
    std::vector<double> b = randvec(rng, n);
    // L y = b and L' z = b by LAPACK's triangular solves.
    std::vector<double> y = b, z = b;
    cblas_dtrsv(CblasColMajor, CblasLower, CblasNoTrans, CblasNonUnit, n, F.L.data(), n, y.data(), 1);
    cblas_dtrsv(CblasColMajor, CblasLower, CblasTrans, CblasNonUnit, n, F.L.data(), n, z.data(), 1);
    // A x = b by dposv.
    std::vector<double> Ad = F.A, x = b;
    ASSERT_EQ(LAPACKE_dposv(LAPACK_COL_MAJOR, 'L', n, 1, Ad.data(), n, x.data(), n), 0);
    std::vector<double> ypar, zpar;  // the first group-parallel results
    for (int32_t threads : {1, 2, 4, 0}) {
      SCOPED_TRACE(testing::Message() << k.name << " threads " << threads);
      std::vector<double> ys = b, zs = b;
      ASSERT_EQ(S->op.solvel(S, threads, ys.data()), 0);
      ASSERT_EQ(S->op.solvelt(S, threads, zs.data()), 0);
      EXPECT_LT(maxdiff(ys, y), 1e-10);
      EXPECT_LT(maxdiff(zs, z), 1e-10);
      std::vector<double> pb(n), xs(n);
      for (int32_t i = 0; i < n; i++) pb[i] = b[F.perm[i]];
      ASSERT_EQ(spchol_solvel(S, threads, pb.data()), 0);
      ASSERT_EQ(spchol_solvelt(S, threads, pb.data()), 0);
      for (int32_t i = 0; i < n; i++) xs[F.perm[i]] = pb[i];
      EXPECT_LT(maxdiff(xs, x), 1e-10);
      // The residual of A x = b.
      std::vector<double> r = b;
      if (n > 0) cblas_dgemv(CblasColMajor, CblasNoTrans, n, n, 1.0, F.A.data(), n, xs.data(), 1, -1.0, r.data(), 1);
      EXPECT_LT(maxdiff(r, std::vector<double>(n, 0.0)), 1e-12);
      // Serial and group-parallel forms agree.
      std::vector<double> y1 = b, z1 = b;
      ASSERT_EQ(spchol_solvel(S, 1, y1.data()), 0);
      ASSERT_EQ(spchol_solvelt(S, 1, z1.data()), 0);
      EXPECT_LT(maxdiff(ys, y1), 1e-12);
      EXPECT_LT(maxdiff(zs, z1), 1e-12);
      if (k.exact) {
        EXPECT_EQ(ys, y1);
        EXPECT_EQ(zs, z1);
      }
      // Every thread count gives the same result bit for bit.
      if (threads != 1 && ypar.empty()) {
        ypar = ys;
        zpar = zs;
      } else if (threads != 1) {
        EXPECT_EQ(ys, ypar);
        EXPECT_EQ(zs, zpar);
      }
    }
    // The parallel forms run on the calling thread give the same bits.
    S->sched->inlinesolve = 1;
    std::vector<double> yi = b, zi = b;
    ASSERT_EQ(S->op.solvel(S, 4, yi.data()), 0);
    ASSERT_EQ(S->op.solvelt(S, 4, zi.data()), 0);
    S->sched->inlinesolve = 0;
    EXPECT_EQ(yi, ypar);
    EXPECT_EQ(zi, zpar);
  }
  // The table reaches the group-parallel forms and blocks of several panels.
  EXPECT_TRUE(sawparl);
  EXPECT_TRUE(sawparlt);
  EXPECT_TRUE(sawmulti);
  EXPECT_TRUE(sawwide);
}

INSTANTIATE_TEST_SUITE_P(Builds, SpcholSolveDense, testing::Values(lyraxtest::kBlisClass, lyraxtest::kCblasClass),
                         lyraxtest::classname);

// The block forward solve and the pattern forward solve equal solvel.
TEST(SpcholSolveDenseForms, BlockAndPatternEqualSolvel) {
  Workers wk(4);
  std::mt19937 rng(8);
  for (const Case &k : cases()) {
    SCOPED_TRACE(k.name);
    int32_t n = k.P.n;
    Factor F(k.dense ? nullptr : &k.P, n, 4, k.order, k.maxwidth, 23);
    spchol *S = F.S;
    // Block of 5 right-hand sides with a leading dimension above n.
    const int32_t nrhs = 5, ldb = n + 3;
    std::vector<double> B((size_t)ldb * nrhs), Bs;
    for (auto &v : B) v = std::uniform_real_distribution<double>(-1, 1)(rng);
    Bs = B;
    for (int32_t threads : {1, 4}) {
      std::vector<double> X = B;
      ASSERT_EQ(S->op.solvelblock(S, threads, 1, 0, nrhs, X.data(), ldb), 0);
      for (int32_t j = 0; j < nrhs; j++) {
        std::vector<double> col(B.begin() + (size_t)j * ldb, B.begin() + (size_t)j * ldb + n), got(n);
        ASSERT_EQ(spchol_solvel(S, 1, col.data()), 0);
        for (int32_t i = 0; i < n; i++) got[i] = X[(size_t)j * ldb + i];
        EXPECT_LT(maxdiff(got, col), 1e-12) << "threads " << threads << " column " << j;
        for (int32_t i = n; i < ldb; i++) EXPECT_EQ(X[(size_t)j * ldb + i], B[(size_t)j * ldb + i]);
      }
    }
    // A sparse right-hand side solved on its sorted reach.
    for (int32_t trial = 0; trial < 4; trial++) {
      std::vector<int32_t> nz;
      for (int32_t t = 0; t < 1 + trial; t++) nz.push_back((int32_t)(rng() % n));
      std::vector<double> b(n, 0.0);
      for (int32_t c : nz) b[c] = std::uniform_real_distribution<double>(0.5, 1.5)(rng);
      std::vector<int32_t> flags(n / 4 + 1, 0), reach(n);
      int64_t flops = 0;
      int32_t cnt = 0;
      ASSERT_EQ(spchol_solvereach(S, (int32_t)nz.size(), nz.data(), &flops, &cnt, reach.data(), flags.data()), 0);
      reach.resize(cnt);
      std::sort(reach.begin(), reach.end());
      std::vector<double> xp = b, xl = b;
      ASSERT_EQ(S->op.solvelpattern(S, cnt, reach.data(), xp.data()), 0);
      ASSERT_EQ(spchol_solvel(S, 1, xl.data()), 0);
      EXPECT_LT(maxdiff(xp, xl), 1e-12) << "trial " << trial;
    }
  }
}

// Empty structure and k = 0 return at once; the flags are checked only for
// k > 0.
TEST(SpcholSolveDenseForms, EmptyCases) {
  Factor F(nullptr, 0, 1, 0, 256, 1);
  double x = 3.0;
  EXPECT_EQ(spchol_solvel(F.S, 1, &x), 0);
  EXPECT_EQ(spchol_solvelt(F.S, 4, &x), 0);
  EXPECT_EQ(spchol_solvelpattern(F.S, 0, nullptr, &x), 0);
  EXPECT_EQ(spchol_solvelblock(F.S, 1, 1, 0, 0, &x, 1), 0);
  EXPECT_EQ(x, 3.0);
  Factor G(nullptr, 6, 1, 0, 256, 1);
  EXPECT_EQ(spchol_solvelblock(G.S, 1, 0, 7, 0, &x, 6), 0);
  EXPECT_EQ(spchol_solvelblock(G.S, 1, 0, 7, -2, &x, 6), 0);
}

// Without work memory the solves return 1 and leave x as it was.
TEST(SpcholSolveDenseForms, OutOfMemory) {
  Workers wk(4);
  Pattern P = grid(11, 11, 11);
  Factor F(&P, P.n, 4, 1, 32, 3);
  spchol *S = F.S;
  ASSERT_TRUE(S->sched->parsolvel);
  lyraxtest::FailAlloc fa;
  sysenv *sys = sysenv_create(1, 10, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                              lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
  bufenv *pool = bufenv_create(sys, 64, 0);
  ASSERT_NE(pool, nullptr);
  bufenv *saved = S->pool;
  S->pool = pool;
  std::mt19937 rng(1);
  std::vector<double> b = randvec(rng, P.n);
  for (int32_t which = 0; which < 4; which++) {
    std::vector<double> x = b;
    fa.fail_at = fa.count + 1;
    int32_t threads = which % 2 ? 1 : 4;
    int32_t r = which < 2 ? spchol_solvel(S, threads, x.data()) : spchol_solvelt(S, threads, x.data());
    fa.fail_at = 0;
    EXPECT_EQ(r, 1) << which;
    if (which < 2 || threads == 1) EXPECT_EQ(x, b) << which;
  }
  S->pool = saved;
  bufenv_delete(&pool);
  sysenv_delete(&sys);
  EXPECT_EQ(fa.live, 0);
}

// ---------------------------------------------------------------------------
// Sparse right-hand sides.

// B row-compressed by factor column, and the structure and values of X.
struct SparseRhs {
  int32_t n = 0, k = 0;
  std::vector<int32_t> bcnt, bidx;
  std::vector<int64_t> bbeg;
  std::vector<double> bval;
  std::vector<double> dense;  // B as n x k, column-major
  // X on its structure.
  std::vector<int32_t> xcnt, colcnt, xidx;
  std::vector<int64_t> xbeg;
  std::vector<double> xval;
  bigint ops{};
  int32_t *bi = nullptr, *bd = nullptr;
  sysenv *sys = nullptr;

  SparseRhs(int32_t n_, int32_t k_, const std::vector<std::vector<int32_t>> &rows, std::mt19937 &rng)
      : n(n_), k(k_), bcnt(n_), bbeg(n_), dense((size_t)n_ * k_, 0.0) {
    std::uniform_real_distribution<double> u(0.5, 1.5);
    for (int32_t c = 0; c < n; c++) {
      bbeg[c] = (int64_t)bidx.size();
      bcnt[c] = (int32_t)rows[c].size();
      for (int32_t j : rows[c]) {
        double v = u(rng);
        bidx.push_back(j);
        bval.push_back(v);
        dense[c + (size_t)j * n] = v;
      }
    }
    bidx.push_back(0);
  }
  ~SparseRhs() {
    if (sys) {
      SYSENV_FREE(sys, bi);
      SYSENV_FREE(sys, bd);
    }
  }
  // Both passes of the structure, then the block records.
  void structure(spchol *S) {
    sys = S->sys;
    xcnt.assign(n, -1);
    colcnt.assign(k, -1);
    ASSERT_EQ(S->op.solvesparsestruct(S, 0, k, bcnt.data(), bbeg.data(), bidx.data(), xcnt.data(), colcnt.data(),
                                      nullptr, nullptr, &ops),
              0);
    int64_t total = 0;
    for (int32_t c : xcnt) total += c;
    xbeg.assign(n, -1);
    xidx.assign(total + 1, -1);
    std::vector<int32_t> cnt2 = xcnt, col2 = colcnt;
    ASSERT_EQ(S->op.solvesparsestruct(S, 0, k, bcnt.data(), bbeg.data(), bidx.data(), xcnt.data(), colcnt.data(),
                                      xbeg.data(), xidx.data(), &ops),
              0);
    EXPECT_EQ(xcnt, cnt2);
    EXPECT_EQ(colcnt, col2);
    ASSERT_EQ(S->op.solvesparsesym(S, 0, 0, k, xcnt.data(), xbeg.data(), xidx.data(), &bi, &bd), 0);
  }
  // X's values: B on X's pattern.
  void load() {
    xval.assign(xidx.size(), 0.0);
    for (int32_t c = 0; c < n; c++)
      for (int32_t e = 0; e < xcnt[c]; e++) xval[xbeg[c] + e] = dense[c + (size_t)xidx[xbeg[c] + e] * n];
  }
  double x(int32_t c, int32_t j) const {
    for (int32_t e = 0; e < xcnt[c]; e++)
      if (xidx[xbeg[c] + e] == j) return xval[xbeg[c] + e];
    return 0.0;
  }
};

std::vector<std::vector<int32_t>> randomrows(std::mt19937 &rng, int32_t n, int32_t k, double density) {
  std::vector<std::vector<int32_t>> rows(n);
  std::uniform_real_distribution<double> u(0, 1);
  for (int32_t c = 0; c < n; c++)
    for (int32_t j = 0; j < k; j++)
      if (u(rng) < density) rows[c].push_back(j);
  for (auto &r : rows) std::shuffle(r.begin(), r.end(), rng);  // any order within a row
  return rows;
}

// Slots 31 and 32 against the structure of L^-1 B computed densely, and
// slots 30 and 33 giving L X = B against a dense triangular solve.
TEST(SpcholSolveSparse, StructureAndSolvesAgainstDense) {
  Workers wk(4);
  std::mt19937 rng(31);
  int32_t ncases = 0;
  bool sawgroups = false;
  for (const Case &cs : cases()) {
    int32_t n = cs.P.n;
    for (int32_t threads : {1, 4}) {
      Factor F(cs.dense ? nullptr : &cs.P, n, threads, cs.order, cs.maxwidth, 41);
      spchol *S = F.S;
      sawgroups |= S->sched->parfactor && S->sched->ngroups > 1;
      for (double density : {0.0, 0.02, 0.3}) {
        SCOPED_TRACE(testing::Message() << cs.name << " threads " << threads << " density " << density);
        const int32_t k = 9;
        SparseRhs X(n, k, randomrows(rng, n, k, density / (n > 100 ? 10 : 1)), rng);
        X.structure(S);
        // Dense solution and its pattern.
        std::vector<double> D = X.dense;
        for (int32_t j = 0; j < k && n > 0; j++)
          cblas_dtrsv(CblasColMajor, CblasLower, CblasNoTrans, CblasNonUnit, n, F.L.data(), n, D.data() + (size_t)j * n,
                      1);
        std::vector<int32_t> cols(k, 0);
        double flops = 0;
        for (int32_t c = 0; c < n; c++) {
          std::set<int32_t> row(X.xidx.begin() + X.xbeg[c], X.xidx.begin() + X.xbeg[c] + X.xcnt[c]);
          ASSERT_EQ((int32_t)row.size(), X.xcnt[c]);
          for (int32_t j : row) cols[j]++;
          for (int32_t j = 0; j < k; j++)
            if (D[c + (size_t)j * n] != 0.0) ASSERT_TRUE(row.count(j)) << "row " << c << " column " << j;
          int32_t s = S->colpanel[c], h = s + 1 - S->sched->blockpos[s];
          int32_t c0 = S->sub[S->subbeg[h]];
          flops += X.xcnt[c] + (2.0 * (S->panelrows[h] - (c - c0)) - 2) * X.xcnt[c];
        }
        EXPECT_EQ(X.colcnt, cols);
        EXPECT_EQ(bigint_todouble(&X.ops), flops);
        // Rows in postorder: the starts are running sums in some order.
        std::vector<int32_t> byStart(n);
        for (int32_t c = 0; c < n; c++) byStart[c] = c;
        std::sort(byStart.begin(), byStart.end(), [&](int32_t a, int32_t b) {
          return std::make_pair(X.xbeg[a], X.xcnt[a]) < std::make_pair(X.xbeg[b], X.xcnt[b]);
        });
        int64_t run = 0;
        for (int32_t c : byStart) {
          ASSERT_EQ(X.xbeg[c], run);
          run += X.xcnt[c];
        }
        // Block records: U is the last row's count, the union's suffix is
        // every row's set, runs cover the block.
        for (int32_t h = 0; h < S->numpanels; h += S->sched->remaining[h]) {
          int32_t c0 = S->sub[S->subbeg[h]], W = 0;
          for (int32_t p = h; p < h + S->sched->remaining[h]; p++) W += S->panelwidth[p];
          if (W == 1) continue;
          const int32_t *d = X.bd + X.bi[h];
          int32_t U = d[0], R = d[1];
          ASSERT_EQ(U, X.xcnt[c0 + W - 1]);
          std::set<int32_t> uni(d + 2, d + 2 + U);
          ASSERT_EQ((int32_t)uni.size(), U);
          int32_t covered = 0;
          for (int32_t r = 0; r < R; r++) {
            int32_t l = d[2 + U + 2 * r], u = d[3 + U + 2 * r];
            for (int32_t c = c0 + covered; c < c0 + covered + l; c++) {
              ASSERT_EQ(X.xcnt[c], u);
              std::set<int32_t> row(X.xidx.begin() + X.xbeg[c], X.xidx.begin() + X.xbeg[c] + u);
              ASSERT_EQ(row, std::set<int32_t>(d + 2 + U - u, d + 2 + U));
            }
            covered += l;
          }
          ASSERT_EQ(covered, W);
        }
        // Numeric solves.
        for (int32_t slot : {30, 33}) {
          X.load();
          int32_t r = slot == 30 ? S->op.solvesparse(S, threads, 0, 0, k, X.xcnt.data(), X.xbeg.data(),
                                                     X.xidx.data(), X.xval.data())
                                 : S->op.solvesparsetree(S, threads, 0, 0, k, X.xcnt.data(), X.xbeg.data(),
                                                         X.xidx.data(), X.xval.data(), X.bi, X.bd);
          ASSERT_EQ(r, 0) << slot;
          double err = 0.0, scale = 1.0;
          for (int32_t c = 0; c < n; c++)
            for (int32_t j = 0; j < k; j++) {
              err = std::max(err, std::fabs(X.x(c, j) - D[c + (size_t)j * n]));
              scale = std::max(scale, std::fabs(D[c + (size_t)j * n]));
            }
          EXPECT_LT(err / scale, 1e-10) << "slot " << slot;
        }
        ncases++;
      }
    }
  }
  EXPECT_GT(ncases, 0);
  EXPECT_TRUE(sawgroups);  // the tree solve ran task groups in parallel
}

// Exact cases of the structure: the extension rule and the runs.
TEST(SpcholSolveSparse, ExtensionAndRuns) {
  lyraxtest::MathEnv env(lyraxtest::kCblasClass);
  int32_t st;
  spchol *S = spchol_create(env.sys, env.pool, env.T, 1, 8, 0, &st);
  ASSERT_EQ(st, 0);
  std::mt19937 rng(2);
  // One panel of width 2: a row of 8 before one of 10 is extended (4 x 2 <= 8),
  // a row of 7 before one of 10 is not (4 x 3 > 7).
  int32_t w2[1] = {2}, r2[1] = {2}, run1[1] = {1};
  for (int32_t first : {8, 7}) {
    ASSERT_EQ(spchol_setup(S, 2, nullptr, nullptr, nullptr, 1, w2, r2, run1), 0);
    std::vector<std::vector<int32_t>> rows(2);
    for (int32_t j = 0; j < first; j++) rows[0].push_back(j);
    for (int32_t j = first; j < 10; j++) rows[1].push_back(j);
    SparseRhs X(2, 12, rows, rng);
    X.structure(S);
    EXPECT_EQ(X.xcnt[0], first == 8 ? 10 : 7);
    EXPECT_EQ(X.xcnt[1], 10);
    for (int32_t j = 0; j < 12; j++) EXPECT_EQ(X.colcnt[j], j < 10 ? (j < first || first == 8 ? 2 : 1) : 0) << j;
    // Row 0 holds its own entries first, the extension behind them.
    std::set<int32_t> head(X.xidx.begin() + X.xbeg[0], X.xidx.begin() + X.xbeg[0] + first);
    EXPECT_EQ(head.size(), (size_t)first);
    EXPECT_EQ(*head.rbegin(), first - 1);
    const int32_t *d = X.bd + X.bi[0];
    EXPECT_EQ(d[0], 10);
    if (first == 8) {
      EXPECT_EQ(d[1], 1);
      EXPECT_EQ(d[12], 2);
      EXPECT_EQ(d[13], 10);
    } else {
      EXPECT_EQ(d[1], 2);
    }
  }
  // One panel of width 3 with counts 2, 5, 5: runs (1, 2) and (2, 5).
  int32_t w3[1] = {3}, r3[1] = {3};
  ASSERT_EQ(spchol_setup(S, 3, nullptr, nullptr, nullptr, 1, w3, r3, run1), 0);
  {
    std::vector<std::vector<int32_t>> rows = {{0, 1}, {2, 3, 4}, {}};
    SparseRhs X(3, 6, rows, rng);
    X.structure(S);
    EXPECT_EQ(X.xcnt, (std::vector<int32_t>{2, 5, 5}));
    const int32_t *d = X.bd + X.bi[0];
    ASSERT_EQ(d[0], 5);
    ASSERT_EQ(d[1], 2);
    EXPECT_EQ(std::vector<int32_t>(d + 7, d + 11), (std::vector<int32_t>{1, 2, 2, 5}));
    // The union's last two entries are row 0's columns.
    EXPECT_EQ(std::set<int32_t>(d + 5, d + 7), (std::set<int32_t>{0, 1}));
  }
  // No entries: every count 0, no operations, one record per block.
  {
    std::vector<std::vector<int32_t>> rows(3);
    SparseRhs X(3, 4, rows, rng);
    X.structure(S);
    EXPECT_EQ(X.xcnt, (std::vector<int32_t>{0, 0, 0}));
    EXPECT_EQ(X.colcnt, (std::vector<int32_t>{0, 0, 0, 0}));
    EXPECT_EQ(bigint_todouble(&X.ops), 0.0);
    const int32_t *d = X.bd + X.bi[0];
    EXPECT_EQ(d[0], 0);
    EXPECT_EQ(d[1], 1);
    EXPECT_EQ(d[2], 3);
    EXPECT_EQ(d[3], 0);
    // The solves have nothing to do; k = 0 returns at once.
    X.load();
    EXPECT_EQ(spchol_solvesparsetree(S, 1, 0, 0, 4, X.xcnt.data(), X.xbeg.data(), X.xidx.data(), X.xval.data(),
                                     X.bi, X.bd),
              0);

    EXPECT_EQ(spchol_solvesparsetree(S, 1, 5, 5, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  }
  spchol_destroy(&S);
}

// Out of memory in the sparse structure and solves: status 1 at every
// failing allocation, the block outputs left to the caller, nothing leaked.
TEST(SpcholSolveSparse, OutOfMemory) {
  Workers wk(4);
  Pattern P = grid(9, 9, 3);
  Factor F(&P, P.n, 4, 1, 8, 5);
  spchol *S = F.S;
  lyraxtest::FailAlloc fa;
  sysenv *sys = sysenv_create(1, 10, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                              lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
  std::mt19937 rng(7);
  const int32_t k = 6;
  SparseRhs X(P.n, k, randomrows(rng, P.n, k, 0.02), rng);
  X.structure(S);
  sysenv *savedsys = S->sys;
  bufenv *savedpool = S->pool;
  S->sys = sys;
  bool done = false;
  for (int64_t at = 1; at < 200 && !done; at++) {
    // A fresh pool each time, so that every solve allocates anew.
    bufenv *pool = bufenv_create(sys, 64, 0);
    ASSERT_NE(pool, nullptr);
    S->pool = pool;
    fa.fail_at = fa.count + at;
    std::vector<int32_t> xcnt(P.n), colcnt(k);
    bigint ops;
    int32_t r31 = S->op.solvesparsestruct(S, 0, k, X.bcnt.data(), X.bbeg.data(), X.bidx.data(), xcnt.data(),
                                          colcnt.data(), nullptr, nullptr, &ops);
    int32_t *bi = nullptr, *bd = nullptr;
    int32_t r32 = S->op.solvesparsesym(S, 0, 0, k, X.xcnt.data(), X.xbeg.data(), X.xidx.data(), &bi, &bd);
    X.load();
    std::vector<double> before = X.xval;
    int32_t r30 = S->op.solvesparse(S, 4, 0, 0, k, X.xcnt.data(), X.xbeg.data(), X.xidx.data(), X.xval.data());
    std::vector<double> v33 = before;
    int32_t r33 = S->op.solvesparsetree(S, 4, 0, 0, k, X.xcnt.data(), X.xbeg.data(), X.xidx.data(), v33.data(),
                                        X.bi, X.bd);
    bool failed = fa.failed;
    fa.failed = false;
    fa.fail_at = 0;
    for (int32_t r : {r31, r32, r30, r33}) EXPECT_TRUE(r == 0 || (failed && r == 1)) << at << " " << r;
    if (r30 == 1) EXPECT_EQ(X.xval, before) << at;
    SYSENV_FREE(sys, bi);
    SYSENV_FREE(sys, bd);
    bufenv_delete(&pool);
    done = !failed;
  }
  EXPECT_TRUE(done);
  S->sys = savedsys;
  S->pool = savedpool;
  sysenv_delete(&sys);
  EXPECT_EQ(fa.live, 0);
}

}  // namespace
