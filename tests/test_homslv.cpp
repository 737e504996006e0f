// The homogeneous solver driver: defaults, the factorization event map and the stop mark of the
// factorization callback, the problem scaling and its undoing, and the solve's bookkeeping (marks,
// the free-variable cone, the column order, a stop during the set-up, a failing allocator).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cpub/bufenv.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "homo/homoptlpnew.h"
#include "homo/homslv.h"
#include "homo/ipfac.h"
#include "math/mathenv.h"
#include "support/mathfixture.h"
#include "support/testsupport.h"

namespace {

using Vec = std::vector<double>;
using IVec = std::vector<int32_t>;

TEST(HomslvDefaults, Values) {
  homslvpar p;
  std::memset(&p, 0x5a, sizeof p);
  homslv_setdefaults(&p);
  EXPECT_EQ(p.name[0], '\0');
  EXPECT_EQ(p.maxiter, 200);
  EXPECT_EQ(p.offcoltrh, 40);
  EXPECT_EQ(p.tolrgap, 1e-10);
  EXPECT_EQ(p.tolstepsize, 1e-10);
  EXPECT_EQ(p.gammaaux1, 0.1);
  EXPECT_EQ(p.tolrelstep, 0.9999);
  EXPECT_EQ(p.maxnumcor, 10);
  EXPECT_EQ(p.stepaux3, 0.001);
  EXPECT_EQ(p.keyaux1, 0.1);
  EXPECT_EQ(p.keyaux3, 100.0);
  EXPECT_EQ(p.objscale, 1.0);
  EXPECT_EQ(p.diffstep, 1);
}

// A progress function that records its codes and answers a chosen status.
struct Progress {
  std::vector<int32_t> codes;
  int32_t answer = 0;
  int32_t answerfrom = 0;  // answer only for codes other than 1 when set
};
int32_t recordprogress(void *h, int32_t code, homslvinf *) {
  Progress *p = static_cast<Progress *>(h);
  p->codes.push_back(code);
  return p->answerfrom && code == 1 ? 0 : p->answer;
}

TEST(HomslvCallbacks, EventMapAndStopMark) {
  const int32_t map[][2] = {{2, 76}, {4, 79}, {5, 80}, {7, 83}, {8, 84}, {10, 87},
                            {0, 2},  {1, 2},  {3, 2},  {6, 2},  {9, 2},  {11, 2}, {-1, 2}};
  for (const auto &e : map) EXPECT_EQ(homslv_mapevent(e[0]), e[1]) << e[0];
  Progress pr;
  homslvcb cb = {0, nullptr, &pr, recordprogress, nullptr, nullptr, 0};
  int32_t answer = 0;
  homslv_factorcallback(&cb, 4, nullptr, nullptr, nullptr, nullptr, nullptr, &answer);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(cb.stopped, 0);
  pr.answer = 6;
  homslv_factorcallback(&cb, 10, nullptr, nullptr, nullptr, nullptr, nullptr, &answer);
  EXPECT_EQ(answer, 2);
  EXPECT_EQ(cb.stopped, 1);
  EXPECT_EQ(pr.codes, (IVec{79, 87}));
  // Without a progress function nothing happens.
  homslvcb none = {0, nullptr, nullptr, nullptr, nullptr, nullptr, 0};
  answer = 0;
  homslv_factorcallback(&none, 2, nullptr, nullptr, nullptr, nullptr, nullptr, &answer);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(none.stopped, 0);
  // A numerical status 2 of the object is a failed factorization (10) or solve (12); only the
  // marked stop is 6.
  EXPECT_EQ(homoptlpnew_facresp(2, none.stopped, 0), 10);
  EXPECT_EQ(homoptlpnew_facresp(2, none.stopped, 1), 12);
  EXPECT_EQ(homoptlpnew_facresp(2, cb.stopped, 0), 6);
}

// An internal problem with its caller-side arrays.
struct Problem {
  sysenv *sys = nullptr;
  bufenv *buf = nullptr, *buf2 = nullptr;
  mathenv *math = nullptr;
  int32_t m, n, nl, nu, nf;
  std::vector<std::vector<std::pair<int32_t, double>>> cols;
  Vec c, b, u, x, s, y, xu, yu, su;
  IVec varidx, skx, skxu;
  spmat *a = nullptr, *arow = nullptr;

  Problem(sysenv *sys_, int32_t m_, int32_t nl_, int32_t nu_, int32_t nf_)
      : sys(sys_), m(m_), n(nl_ + nf_), nl(nl_), nu(nu_), nf(nf_), cols(n) {
    c.assign(n, 0.0), b.assign(m, 0.0), u.assign(nu, 1.0);
    x.assign(n + 1, 7.0), s.assign(n + 1, 7.0), y.assign(m, 7.0);  // one sentinel past x and s
    xu.assign(nu, 7.0), yu.assign(nu, 7.0), su.assign(nu, 7.0);
    varidx.resize(n), skx.assign(n + 1, 9), skxu.assign(nu, 9);
  }
  void make(std::mt19937 &rng) {
    std::uniform_real_distribution<double> U(-2, 2);
    for (auto &col : cols) {
      col.clear();
      for (int32_t i = 0; i < m; i++)
        if (std::fabs(U(rng)) < 1.0) col.push_back({i, U(rng) * (i % 3 == 0 ? 1e3 : 1.0)});
    }
    for (auto &v : c) v = U(rng);
    for (auto &v : b) v = U(rng);
    for (auto &v : u) v = 3.0 + U(rng);
    // A scrambled column list: nonnegative, boxed (in u order) and free columns anywhere.
    for (int32_t j = 0; j < n; j++) varidx[j] = j;
    std::shuffle(varidx.begin(), varidx.end(), rng);
  }
  spmat *build(sysenv *s2) {
    spmat *A = spmat_alloc(s2, math, n, m);
    if (!A) return nullptr;
    int64_t nz = 0;
    for (auto &col : cols) nz += (int64_t)col.size();
    if (!spmat_allocnz(A, nz + 1)) {
      spmat_free(&A);
      return nullptr;
    }
    spmat_setnvec(A, n);
    spmat_setvlen(A, m);
    for (int32_t j = 0; j < n; j++) {
      spmat_reservevec(A, j, (int64_t)cols[j].size());
      int64_t p = A->beg[j];
      for (auto &e : cols[j]) A->sub[p] = e.first, A->val[p++] = e.second;
    }
    return A;
  }
  // The caller's A still holds the original columns (values to rounding; the order of the entries
  // inside a column is free).
  void expectmatrix(const spmat *A, double tol) const {
    ASSERT_EQ(A->nvec, n);
    for (int32_t j = 0; j < n; j++) {
      ASSERT_EQ(A->end[j] - A->beg[j], (int64_t)cols[j].size()) << j;
      std::vector<std::pair<int32_t, double>> got;
      for (int64_t p = A->beg[j]; p < A->end[j]; p++) got.push_back({A->sub[p], A->val[p]});
      auto want = cols[j];
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      for (size_t q = 0; q < got.size(); q++) {
        EXPECT_EQ(got[q].first, want[q].first) << j;
        EXPECT_NEAR(got[q].second, want[q].second, tol * std::fabs(want[q].second)) << j;
      }
    }
  }
};

TEST(HomslvScaling, RowAndColumnRulesAndRestore) {
  lyraxtest::MathEnv env(lyraxtest::kCblasClass);
  // Rows: max 0.95 (kept), exactly 0.9 and 1.1 (scaled), below 1e-16 (kept), 1e10 (by 1e8 only), and
  // a row of max 1 that holds three single-entry columns.
  Problem p(env.sys, 6, 6, 1, 0);
  p.math = env.T;
  p.cols[0] = {{0, 0.95}, {1, 0.9}, {2, 1.1}};
  p.cols[1] = {{3, 1e-17}, {4, 1e10}, {0, 0.5}};
  p.cols[2] = {{5, 0.25}};
  p.cols[3] = {{5, 0.25}};
  p.cols[4] = {{5, 1.0}};
  p.cols[5] = {{1, 0.3}};  // the upper-bounded column
  p.c = {1.0, 2.0, -1.0, 1.0, 0.0, 4.0};
  p.b = {1, 2, 3, 4, 5, 6};
  p.u = {5.0};
  spmat *A = p.build(env.sys);
  homoptlpnew r{};
  r.sys = env.sys, r.math = env.T, r.mode = 1;
  r.numcon = 6, r.numvar = 6, r.numlow = 6, r.numupp = 1;
  r.a = A, r.c = p.c.data(), r.b = p.b.data(), r.u = p.u.data();
  Vec x(6, 1.0), s(6, 1.0), y(6, 1.0), xu(1, 1.0), yu(1, 1.0), su(1, 1.0);
  r.x = x.data(), r.s = s.data(), r.y = y.data(), r.xu = xu.data(), r.yu = yu.data(), r.su = su.data();
  ASSERT_EQ(spmat_transpose(A, nullptr, 0, 0, &r.at), 1);
  double *R = nullptr, *D = nullptr;
  homslv_scale(&r, &R, &D);
  ASSERT_NE(R, nullptr);
  ASSERT_NE(D, nullptr);
  EXPECT_EQ(R[0], 1.0);
  EXPECT_EQ(R[1], 0.9);
  EXPECT_EQ(R[2], 1.1);
  EXPECT_EQ(R[3], 1.0);
  EXPECT_EQ(R[4], 1e8);
  EXPECT_EQ(R[5], 1.0);
  EXPECT_EQ(D[2], 0.25);  // one entry and c <= 0: its largest entry
  EXPECT_EQ(D[3], 0.5);   // one entry and c > 0: sqrt(0.25 max(0.25, 1))
  EXPECT_EQ(D[4], 1.0);   // 1 lies inside (0.9, 1.1)
  // The upper-bounded column counts a 1: cmax = max(1, 0.3/0.9), cmin = 1/3 -> sqrt(1 * 1) = 1.
  EXPECT_EQ(D[5], 1.0);
  // Scaled data: a_ij / (r_i d_j), b / r, c / d, u d; the row-wise copy alike.
  EXPECT_DOUBLE_EQ(A->val[A->beg[1] + 1], 1e10 / (1e8 * D[1]));
  EXPECT_DOUBLE_EQ(p.b[4], 5.0 / 1e8);
  EXPECT_DOUBLE_EQ(p.c[2], -4.0);
  EXPECT_DOUBLE_EQ(p.u[0], 5.0 * D[5]);
  double atv = 0.0;
  for (int64_t q = r.at->beg[4]; q < r.at->end[4]; q++) atv = std::max(atv, std::fabs(r.at->val[q]));
  EXPECT_DOUBLE_EQ(atv, 1e10 / (1e8 * D[1]));
  // The finish undoes it to rounding.
  homslv_finish(&r, nullptr, &R, &D);
  EXPECT_EQ(r.at, nullptr);
  p.expectmatrix(A, 1e-15);
  EXPECT_NEAR(p.b[4], 5.0, 1e-15);
  EXPECT_NEAR(p.c[2], -1.0, 1e-15);
  EXPECT_NEAR(p.u[0], 5.0, 1e-15);
  // The solution comes back in the unscaled space: x / d, s d, y / r.
  EXPECT_DOUBLE_EQ(x[2], 4.0);
  EXPECT_DOUBLE_EQ(s[2], 0.25);
  EXPECT_DOUBLE_EQ(y[4], 1e-8);
  sysenv_free(env.sys, __FILE__, __LINE__, R);
  sysenv_free(env.sys, __FILE__, __LINE__, D);
  spmat_free(&A);
}

// Runs homslv_solve on the problem with the given settings.
void solve(Problem &p, const homslvpar &par, homslvinf *inf, Progress *pr, spmat *A) {
  homslv_solve(p.sys, p.buf, p.buf2, p.math, nullptr, &par, 0.0, p.m, p.n, p.nl, p.nu, p.nf, p.varidx.data(), nullptr,
               p.c.data(), nullptr, A, p.b.data(), p.u.data(), p.skx.data(), p.skxu.data(), p.x.data(), p.xu.data(),
               p.y.data(), p.yu.data(), p.s.data(), p.su.data(), inf, pr, pr ? recordprogress : nullptr);
}

struct SolveCase {
  int32_t nf, scaling;
};
class HomslvSolve : public testing::TestWithParam<SolveCase> {};

// The caller's arrays come back in their order and unscaled; with free variables the root never
// reaches the caller.
TEST_P(HomslvSolve, CallerOrderAndCone) {
  SolveCase sc = GetParam();
  lyraxtest::MathEnv env(lyraxtest::kCblasClass);
  std::mt19937 rng(7 + sc.nf);
  Problem p(env.sys, 5, 6, 2, sc.nf);
  p.buf = p.buf2 = env.pool, p.math = env.T;
  p.make(rng);
  Vec c0 = p.c, b0 = p.b, u0 = p.u;
  IVec varidx0 = p.varidx;
  spmat *A = p.build(env.sys);
  homslvpar par{};
  homslv_setdefaults(&par);
  par.scaling = sc.scaling;
  homslvinf inf{};
  Progress pr;
  solve(p, par, &inf, &pr, A);
  EXPECT_NE(inf.resp, 1);
  EXPECT_EQ(inf.numvar, p.n + (sc.nf > 0));
  EXPECT_EQ(inf.numcone, sc.nf > 0 ? sc.nf + 1 : 0);
  EXPECT_EQ(p.varidx, varidx0);
  for (int32_t j = 0; j < p.n; j++) EXPECT_NEAR(p.c[j], c0[j], 1e-15 * std::fabs(c0[j])) << j;
  for (int32_t i = 0; i < p.m; i++) EXPECT_NEAR(p.b[i], b0[i], 1e-15 * std::fabs(b0[i]));
  for (int32_t k = 0; k < p.nu; k++) EXPECT_NEAR(p.u[k], u0[k], 1e-15 * std::fabs(u0[k]));
  p.expectmatrix(A, 1e-15);
  // Nothing beyond the caller's columns is written; free columns are basic (the root stays with
  // the solver).
  EXPECT_EQ(p.x[p.n], 7.0);
  EXPECT_EQ(p.s[p.n], 7.0);
  EXPECT_EQ(p.skx[p.n], 9);
  for (int32_t f = 0; f < p.nf; f++) {
    int32_t v = p.varidx[p.nl + f];
    EXPECT_EQ(p.skx[v], 2);
  }
  spmat_free(&A);
}

INSTANTIATE_TEST_SUITE_P(Cases, HomslvSolve,
                         testing::Values(SolveCase{0, 0}, SolveCase{3, 0}, SolveCase{0, 1}, SolveCase{2, 1}));

TEST(HomslvSolveStop, StopDuringTheSetup) {
  lyraxtest::MathEnv env(lyraxtest::kCblasClass);
  std::mt19937 rng(2);
  Problem p(env.sys, 4, 5, 1, 1);
  p.buf = p.buf2 = env.pool, p.math = env.T;
  p.make(rng);
  spmat *A = p.build(env.sys);
  homslvpar par{};
  homslv_setdefaults(&par);
  homslvinf inf{};
  Progress pr;
  pr.answer = 6;
  solve(p, par, &inf, &pr, A);
  EXPECT_EQ(inf.resp, 6);
  EXPECT_EQ(inf.iter, 0);
  ASSERT_FALSE(pr.codes.empty());
  EXPECT_EQ(pr.codes[0], 2);  // the set-up's first event
  for (int32_t code : pr.codes) EXPECT_NE(code, 1);  // no iteration report
  spmat_free(&A);
}

// Every allocation of a solve fails in turn: a clean status, the caller's data back in order and
// unscaled, and no block left behind.
TEST(HomslvSolveStop, FailingAllocatorSweep) {
  for (int32_t nf : {0, 2}) {
    std::mt19937 rng(13 + nf);
    int32_t last = -1;
    // A failure inside the problem scaling only leaves the problem unscaled: the outcome is then
    // that of the unscaled solve.
    int32_t unscaled = -1;
    {
      lyraxtest::MathEnv env(lyraxtest::kCblasClass);
      Problem p(env.sys, 4, 5, 2, nf);
      p.buf = p.buf2 = env.pool, p.math = env.T;
      std::mt19937 r2 = rng;
      p.make(r2);
      spmat *A = p.build(env.sys);
      homslvpar par{};
      homslv_setdefaults(&par);
      homslvinf inf{};
      solve(p, par, &inf, nullptr, A);
      unscaled = inf.resp;
      spmat_free(&A);
    }
    for (int64_t k = 1; k < 400; k++) {
      SCOPED_TRACE(k);
      lyraxtest::FailAlloc fa;
      sysenv *sys = sysenv_create(1, 10, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                  lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
      ASSERT_NE(sys, nullptr);
      sysenv_setfatalhook(sys, nullptr, lyraxtest::mathfatal_tostderr);
      bufenv *pool = bufenv_create(sys, 64, 0);
      mathenv *T = mathenv_create(sys, pool);
      Problem p(sys, 4, 5, 2, nf);
      p.buf = p.buf2 = pool, p.math = T;
      std::mt19937 r2 = rng;
      p.make(r2);
      Vec c0 = p.c, b0 = p.b;
      IVec varidx0 = p.varidx;
      spmat *A = p.build(sys);
      ASSERT_NE(A, nullptr);
      homslvpar par{};
      homslv_setdefaults(&par);
      par.scaling = 1;
      homslvinf inf{};
      fa.fail_at = fa.count + k;
      solve(p, par, &inf, nullptr, A);
      bool failed = fa.failed;
      fa.fail_at = 0;
      if (failed) EXPECT_TRUE(inf.resp == 1 || inf.resp == unscaled) << k << " " << inf.resp;
      EXPECT_EQ(p.varidx, varidx0);
      for (int32_t j = 0; j < p.n; j++) EXPECT_NEAR(p.c[j], c0[j], 1e-15 * std::fabs(c0[j])) << k;
      for (int32_t i = 0; i < p.m; i++) EXPECT_NEAR(p.b[i], b0[i], 1e-15 * std::fabs(b0[i])) << k;
      p.expectmatrix(A, 1e-15);
      spmat_free(&A);
      mathenv_free(&T);
      bufenv_delete(&pool);
      EXPECT_EQ(sysenv_delete(&sys), 0) << k;
      EXPECT_EQ(fa.live, 0) << k;
      last = inf.resp;
      if (!failed) break;
    }
    EXPECT_NE(last, 1);  // the sweep ran past the last allocation
  }
}

}  // namespace

// Small LPs with known optima, solved through the factorization object's set-and-factor and
// refined-solve operations: min c'x, A x = b, 0 <= x (the last nu columns also x <= u).
TEST(HomslvSolveOptimum, HandMadeLps) {
  struct Lp {
    int32_t m, nl, nu;
    std::vector<std::vector<std::pair<int32_t, double>>> cols;
    Vec c, b, u, x;
    double obj;
  } lps[] = {
      // x0 + x1 + x2 = 2, x0 - x1 = 0, min x0 + x1 + 3 x2: x = (1, 1, 0).
      {2, 3, 0, {{{0, 1.0}, {1, 1.0}}, {{0, 1.0}, {1, -1.0}}, {{0, 1.0}}}, {1, 1, 3}, {2, 0}, {}, {1, 1, 0}, 2.0},
      // x0 + x1 + x2 = 4, x2 <= 1 (the boxed columns come last), min -x0 - 2 x2: x = (3, 0, 1).
      {1, 3, 1, {{{0, 1.0}}, {{0, 1.0}}, {{0, 1.0}}}, {-1, 0, -2}, {4}, {1}, {3, 0, 1}, -5.0},
      // x0 + 2 x1 + x2 = 3, x1 + x3 = 1, min x0 - x1 + x3: x = (0, 1, 1, 0).
      {2, 4, 0, {{{0, 1.0}}, {{0, 2.0}, {1, 1.0}}, {{0, 1.0}}, {{1, 1.0}}}, {1, -1, 0, 1}, {3, 1}, {}, {0, 1, 1, 0},
       -1.0},
  };
  for (auto &lp : lps) {
    SCOPED_TRACE(lp.obj);
    lyraxtest::MathEnv env(lyraxtest::kCblasClass);
    Problem p(env.sys, lp.m, lp.nl, lp.nu, 0);
    p.buf = p.buf2 = env.pool, p.math = env.T;
    p.cols = lp.cols;
    p.c = lp.c, p.b = lp.b, p.u = lp.u;
    for (int32_t j = 0; j < p.n; j++) p.varidx[j] = j;
    spmat *A = p.build(env.sys);
    homslvpar par{};
    homslv_setdefaults(&par);
    homslvinf inf{};
    solve(p, par, &inf, nullptr, A);
    EXPECT_EQ(inf.resp, 0);
    EXPECT_NEAR(inf.pobj, lp.obj, 1e-6);
    for (int32_t j = 0; j < p.n; j++) EXPECT_NEAR(p.x[j], lp.x[j], 1e-6) << j;
    spmat_free(&A);
  }
}

// Planted LPs with free columns (held in the solver's cone): x* >= 0 on a few columns and any sign
// on the free ones, complementary slacks s* >= 0 and b = A x*, c = A'y* + s*. Near the optimum
// the iteration may reject a trial point and then needs a regularized factorization (of the cone
// too) to reach the tolerances.
// The planted data of p's columns: b = A x* and c = A'y* + s* with y* drawn from rng; returns the
// optimum c'x*.
static double plantdata(Problem &p, const Vec &xs, const Vec &ss, std::mt19937 &rng) {
  std::uniform_real_distribution<double> U(-1.0, 1.0);
  Vec ys(p.m);
  for (double &v : ys) v = U(rng);
  double opt = 0.0;
  for (int32_t j = 0; j < p.n; j++) {
    double aty = 0.0;
    for (auto &e : p.cols[j]) aty += e.second * ys[e.first], p.b[e.first] += e.second * xs[j];
    p.c[j] = aty + ss[j];
    opt += p.c[j] * xs[j];
  }
  return opt;
}

// Fills p (7 rows, 12 nonnegative and 3 free columns) with a planted LP and returns its optimum.
static double plantfree(Problem &p, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> U(-1.0, 1.0), pos(0.5, 2.0);
  const int32_t m = p.m, nl = p.nl, nf = p.nf;
  Vec xs(p.n, 0.0), ss(p.n, 0.0);
  for (int32_t j = 0; j < p.n; j++) {
    for (int32_t i = 0; i < m; i++)
      if (i == j % m || rng() % 3 == 0) p.cols[j].push_back({i, U(rng)});
    if (j >= nl) xs[j] = 3.0 * U(rng);
    else if (j < m - nf) xs[j] = pos(rng);
    else ss[j] = pos(rng);
    p.varidx[j] = j;
  }
  return plantdata(p, xs, ss, rng);
}

TEST(HomslvSolveOptimum, PlantedWithFreeColumns) {
  for (uint32_t seed = 0; seed < 12; seed++) {
    SCOPED_TRACE(seed);
    lyraxtest::MathEnv env(lyraxtest::kCblasClass);
    Problem p(env.sys, 7, 12, 0, 3);
    p.buf = p.buf2 = env.pool, p.math = env.T;
    double opt = plantfree(p, seed);
    spmat *A = p.build(env.sys);
    homslvpar par{};
    homslv_setdefaults(&par);
    par.reguse = 1;
    homslvinf inf{};
    solve(p, par, &inf, nullptr, A);
    EXPECT_EQ(inf.resp, 0);
    EXPECT_EQ(inf.solsta, 1);
    double cx = 0.0;
    for (int32_t j = 0; j < p.n; j++) cx += p.c[j] * p.x[j];
    EXPECT_NEAR(cx, opt, 1e-6 * (1.0 + std::fabs(opt)));
    spmat_free(&A);
  }
}

// A sparse planted LP whose free columns reach every row: the free variables' cone group then has
// a long column A w, which dense-column detection takes into the dense part. The solve reaches the
// optimum with the group dense and with detection off.
TEST(HomslvSolveOptimum, FreeColumnsOverEveryRowAsDense) {
  const int32_t m = 240, nl = 480, nf = m / 2;
  for (int32_t detect = 1; detect >= 0; detect--) {
    SCOPED_TRACE(detect);
    lyraxtest::MathEnv env(lyraxtest::kCblasClass);
    Problem p(env.sys, m, nl, 0, nf);
    p.buf = p.buf2 = env.pool, p.math = env.T;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> U(-1.0, 1.0), pos(0.5, 2.0);
    Vec xs(p.n, 0.0), ss(p.n, 0.0);
    for (int32_t j = 0; j < p.n; j++) {
      int32_t r0 = j < nl ? j % m : 2 * (j - nl), r1 = j < nl ? (int32_t)(rng() % m) : r0 + 1;
      p.cols[j].push_back({r0, 1.0 + 0.5 * U(rng)});
      if (r1 != r0) p.cols[j].push_back({r1, U(rng)});
      std::sort(p.cols[j].begin(), p.cols[j].end());
      if (j >= nl) xs[j] = 3.0 * U(rng);
      else if (j % 2 == 0) xs[j] = pos(rng);
      else ss[j] = pos(rng);
      p.varidx[j] = j;
    }
    const double opt = plantdata(p, xs, ss, rng);
    spmat *A = p.build(env.sys);
    homslvpar par{};
    homslv_setdefaults(&par);
    par.offcoltrh = detect ? 40 : 0;
    homslvinf inf{};
    solve(p, par, &inf, nullptr, A);
    EXPECT_EQ(inf.resp, 0);
    EXPECT_EQ(inf.solsta, 1);
    if (detect)
      EXPECT_GT(inf.factordimdense, 0);
    else
      EXPECT_EQ(inf.factordimdense, 0);
    double cx = 0.0;
    for (int32_t j = 0; j < p.n; j++) cx += p.c[j] * p.x[j];
    EXPECT_NEAR(cx, opt, 1e-6 * (1.0 + std::fabs(opt)));
    spmat_free(&A);
  }
}

// The iteration's detail lines appear from their print levels on: the cone head lines above 5,
// the corrector box with its neighbourhood mark and the corrector's gap residual above 9, the
// predictor's objective changes above 10, the final direction's objective changes above 11.
TEST(HomslvSolveOutput, DetailLinesByPrintLevel) {
  struct Gate {
    const char *text;
    int32_t above;
  } gates[] = {{"xqxfr", 5}, {"s[root]", 5}, {"Neigh.      : yes", 9}, {"gres        :   ", 9}, {"xqxp", 9}, {"bup'dyup", 10}};
  for (int32_t level : {5, 6, 9, 10, 11, 12}) {
    SCOPED_TRACE(level);
    std::string out;  // outlives the environment and its sink
    lyraxtest::MathEnv env(lyraxtest::kCblasClass);
    sysenv_addsink(env.sys, 0, &out, [](void *h, const char *t) { *static_cast<std::string *>(h) += t; });
    Problem p(env.sys, 7, 12, 0, 3);
    p.buf = p.buf2 = env.pool, p.math = env.T;
    double opt = plantfree(p, 1);
    spmat *A = p.build(env.sys);
    homslvpar par{};
    homslv_setdefaults(&par);
    par.reguse = 1;
    par.loglevel = level;
    homslvinf inf{};
    solve(p, par, &inf, nullptr, A);
    EXPECT_EQ(inf.solsta, 1);
    EXPECT_NEAR(inf.pobj, opt, 1e-6 * (1.0 + std::fabs(opt)));
    for (const Gate &g : gates) EXPECT_EQ(out.find(g.text) != std::string::npos, level > g.above) << g.text;
    // Each predictor prints c'dx once above 10; the final direction adds its own line above 11.
    auto count = [&](const char *t) {
      int32_t k = 0;
      for (size_t pos = out.find(t); pos != std::string::npos; pos = out.find(t, pos + 1)) k++;
      return k;
    };
    if (level > 11) EXPECT_GT(count("c'dx"), count("bup'dyup"));
    else EXPECT_EQ(count("c'dx"), count("bup'dyup"));
    spmat_free(&A);
  }
}
