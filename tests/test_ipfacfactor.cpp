// Set-and-factor and the refined Newton solve of the linear interior-point
// method, against the homogeneous Newton system built densely and solved by
// LAPACK: diagonal scalings spread over twelve orders of magnitude, parallel
// columns, the sparse x-row vector, refinement with a perturbed factor, rank
// deficiency, a NaN scaling and 1 to 8 workers.
#include <gtest/gtest.h>
#include <cblas.h>
#include <lapacke.h>

#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cpub/bufenv.h"
#include "cpub/parallel.h"
#include "homo/ipfac.h"
#include "homo/ipfacdense.h"
#include "homo/ipfacsolve.h"
#include "math/spchol.h"
#include "math/spm32.h"
#include "support/lptask.h"
#include "support/testsupport.h"

using namespace lyraxtest;

namespace {

using Vec = std::vector<double>;

// The diagonal scaling S: a = 1 uses S times reg (the "regularized" one), b = 1
// divides, b = 0 multiplies.
// With rank-one groups the scaling is the symmetric square root of
// H = diag(D) + sum w g g' (sq and its inverse sqinv, n x n), reg unused.
struct Scaling {
  Vec s;
  double reg = 1.0;
  Vec sq, sqinv;
  static void apply(void *h, int32_t a, int32_t b, int32_t c, double *v) {
    (void)c;
    const Scaling *S = static_cast<const Scaling *>(h);
    const size_t n = S->s.size();
    if (!S->sq.empty()) {
      const Vec &M = b ? S->sqinv : S->sq;
      Vec r(n, 0.0);
      cblas_dgemv(CblasColMajor, CblasNoTrans, (int)n, (int)n, 1.0, M.data(),
                  (int)n, v, 1, 0.0, r.data(), 1);
      std::copy(r.begin(), r.end(), v);
      return;
    }
    for (size_t j = 0; j < n; ++j) {
      const double f = S->s[j] * (a ? S->reg : 1.0);
      v[j] = b ? v[j] / f : v[j] * f;
    }
  }
};

struct Lp {
  int32_t m, n;
  LpData d;
  Vec c, b, D;
  std::vector<int32_t> uidx;
  Vec uval;
  double ts = 0.7, d0 = 1.3;
  // Rank-one groups of the scaling: H = diag(D) + sum weights[g] g g'.
  std::vector<std::vector<std::pair<int32_t, double>>> groups;
  Vec weights;
  Vec H() const {
    Vec h((size_t)n * n, 0.0);
    for (int32_t j = 0; j < n; ++j)
      h[(size_t)j * n + j] = D[j];
    for (size_t g = 0; g < groups.size(); ++g)
      for (auto [r1, v1] : groups[g])
        for (auto [r2, v2] : groups[g])
          h[(size_t)r2 * n + r1] += weights[g] * v1 * v2;
    return h;
  }
};

// m rows, n random sparse columns (3 per column), a few parallel copies of
// earlier columns, D log-uniform in [1e-6, 1e6].
Lp makelp(int32_t m, int32_t n, int32_t spnz, uint32_t seed,
          bool duprow = false) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> row(0, m - 1);
  std::uniform_real_distribution<double> val(0.5, 2.0), u(-1.0, 1.0),
      ex(-6.0, 6.0);
  Lp p{m, n, LpData(m, n), Vec(n), Vec(m), Vec(n), {}, {}};
  for (int32_t j = 0; j < n; ++j) {
    if (j >= n - n / 8 && j > 0) { // parallel to an earlier column
      const int32_t src = j % (n / 2);
      const double f = j % 2 ? -2.5 : 0.5;
      for (auto [i, v] : p.d.cols[src])
        p.d.entry(i, j, f * v);
      continue;
    }
    std::set<int32_t> rows;
    if (j < m)
      rows.insert(j); // every row covered
    while ((int32_t)rows.size() < std::min(3, m))
      rows.insert(row(rng));
    for (int32_t i : rows)
      p.d.entry(i, j, val(rng) * (u(rng) < 0 ? -1 : 1));
  }
  if (duprow) // last row a copy of row 0: A A' is singular
    for (int32_t j = 0; j < n; ++j) {
      auto &col = p.d.cols[j];
      std::vector<std::pair<int32_t, double>> keep;
      double v0 = 0.0;
      for (auto e : col)
        if (e.first != m - 1)
          keep.push_back(e);
      for (auto e : keep)
        if (e.first == 0)
          v0 = e.second;
      if (v0 != 0.0)
        keep.push_back({m - 1, v0});
      col = keep;
    }
  for (auto &x : p.c)
    x = u(rng);
  for (auto &x : p.b)
    x = u(rng);
  for (auto &x : p.D)
    x = std::pow(10.0, ex(rng));
  for (int32_t k = 0; k < spnz; ++k) {
    p.uidx.push_back((k * 7 + 3) % n);
    p.uval.push_back(0.01 * u(rng));
  }
  return p;
}

// Dense columns into an LP: the first `full` columns cover every row with
// random values; `parallel` of them get a scaled copy among the last
// columns (a parallel dense pair); `half` more cover every second row.
void makedense(Lp &p, int32_t full, int32_t parallel, int32_t half,
               uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> val(0.5, 2.0);
  auto fill = [&](int32_t j, int32_t step) {
    p.d.cols[j].clear();
    for (int32_t i = 0; i < p.m; i += step)
      p.d.entry(i, j, val(rng) * (i % 3 ? 1.0 : -1.0));
  };
  for (int32_t j = 0; j < full; ++j)
    fill(j, 1);
  for (int32_t k = 0; k < parallel; ++k) {
    const int32_t j = p.n - 1 - k, src = k % full;
    p.d.cols[j].clear();
    const double f = k % 2 ? -1.5 : 3.0;
    for (auto [i, v] : p.d.cols[src])
      p.d.entry(i, j, f * v);
  }
  for (int32_t j = full; j < full + half; ++j)
    fill(j, 2);
}

// The system matrix K (column-major, N = n + m + 1) of the homogeneous Newton
// system with scaling D in the x rows.
Vec system(const Lp &p) {
  const int32_t n = p.n, m = p.m, N = n + m + 1;
  Vec K((size_t)N * N, 0.0);
  auto at = [&](int32_t r, int32_t c) -> double & {
    return K[(size_t)c * N + r];
  };
  Vec uu(n, 0.0);
  for (size_t k = 0; k < p.uidx.size(); ++k)
    uu[p.uidx[k]] += p.uval[k];
  if (!p.groups.empty()) { // -H^-1 in the x rows
    Vec Hi = p.H();
    EXPECT_EQ(LAPACKE_dpotrf(LAPACK_COL_MAJOR, 'L', n, Hi.data(), n), 0);
    EXPECT_EQ(LAPACKE_dpotri(LAPACK_COL_MAJOR, 'L', n, Hi.data(), n), 0);
    for (int32_t j = 0; j < n; ++j)
      for (int32_t i = j; i < n; ++i)
        at(i, j) = at(j, i) = -Hi[(size_t)j * n + i];
  }
  for (int32_t j = 0; j < n; ++j) {
    if (p.groups.empty())
      at(j, j) = -1.0 / p.D[j];
    for (auto [i, v] : p.d.cols[j]) {
      at(j, n + i) += v; // A'
      at(n + i, j) += v; // A
    }
    at(j, n + m) = p.ts * (uu[j] - p.c[j]);
    at(n + m, j) = -(p.c[j] + uu[j]);
  }
  for (int32_t i = 0; i < m; ++i) {
    at(n + i, n + m) = -p.ts * p.b[i];
    at(n + m, n + i) = p.b[i];
  }
  at(n + m, n + m) = (p.d0 * p.d0 * p.ts * p.ts + 1.0) / p.ts;
  return K;
}

Vec lapacksolve(const Lp &p, const Vec &rhs) {
  const int32_t N = p.n + p.m + 1;
  Vec K = system(p), z = rhs;
  std::vector<lapack_int> piv(N);
  EXPECT_EQ(LAPACKE_dgesv(LAPACK_COL_MAJOR, N, 1, K.data(), N, piv.data(),
                          z.data(), N),
            0);
  return z;
}

double relerr(const Vec &got, const Vec &want) {
  double num = 0.0, den = 0.0;
  for (size_t i = 0; i < got.size(); ++i) {
    num += (got[i] - want[i]) * (got[i] - want[i]);
    den += want[i] * want[i];
  }
  return std::sqrt(num / den);
}

struct Fixture {
  LpEnv env;
  bufenv *buf2 = nullptr;
  opttask *t = nullptr;
  ipfac *F = nullptr;
  Lp p;
  Scaling S;
  spm32 *W = nullptr;
  explicit Fixture(Lp lp, int32_t parallel = 0, int32_t dense = 0,
                   const int32_t *diagmask = nullptr)
      : p(std::move(lp)) {
    buf2 = bufenv_create(env.sys, 64, 1);
    t = make_task(env, p.d);
    const int32_t k = (int32_t)p.groups.size();
    if (k > 0) {
      int64_t nz = 0;
      for (auto &g : p.groups)
        nz += (int64_t)g.size();
      W = spm32_create(env.sys, env.menv, k, p.n, nz);
      int64_t at = 0;
      for (int32_t g = 0; g < k; ++g) {
        W->start[g] = at;
        W->nzs[g] = (int32_t)p.groups[g].size();
        for (auto [r, v] : p.groups[g])
          W->sub[at] = r, W->val[at++] = v;
      }
    }
    F = ipfac_create(env.sys, env.pool, buf2, env.menv, nullptr, parallel, p.m,
                     p.n, 0, k, 0, 1);
    ipfac_setiparam(F, 5, dense); // dense-column detection
    EXPECT_EQ(F->op.setup(F, diagmask, nullptr, nullptr, W, nullptr, nullptr,
                          t->a, t->at, nullptr, nullptr),
              0);
    S.s.resize(p.n);
    for (int32_t j = 0; j < p.n; ++j)
      S.s[j] = std::sqrt(p.D[j]);
    if (k > 0) { // the symmetric square root of H and its inverse
      const int32_t n = p.n;
      Vec Q = p.H(), w(n);
      EXPECT_EQ(LAPACKE_dsyevd(LAPACK_COL_MAJOR, 'V', 'L', n, Q.data(), n,
                               w.data()),
                0);
      S.sq.assign((size_t)n * n, 0.0);
      S.sqinv.assign((size_t)n * n, 0.0);
      Vec Qr = Q, Qi = Q; // Q diag(sqrt w) and Q diag(1 / sqrt w)
      for (int32_t e = 0; e < n; ++e) {
        EXPECT_GT(w[e], 0.0);
        const double r = std::sqrt(w[e]);
        for (int32_t i = 0; i < n; ++i) {
          Qr[(size_t)e * n + i] *= r;
          Qi[(size_t)e * n + i] /= r;
        }
      }
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, n, n, n, 1.0,
                  Qr.data(), n, Q.data(), n, 0.0, S.sq.data(), n);
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, n, n, n, 1.0,
                  Qi.data(), n, Q.data(), n, 0.0, S.sqinv.data(), n);
    }
  }
  ~Fixture() {
    spm32_free(&W);
    ipfac_destroy(&F);
    opttask_destroy(&t);
    bufenv_delete(&buf2);
    EXPECT_EQ(env.finish(), 0);
  }
  // setfactor with the right-hand side z = (rx, ry, rtau): the solution
  // replaces z, q receives ts tau c - A'y. Returns the status.
  int32_t setfactor(Vec &z, double taurhs, Vec &q, int32_t regflag = 0,
                    const double *diag = nullptr) {
    Vec rx(z.begin(), z.begin() + p.n),
        ry(z.begin() + p.n, z.begin() + p.n + p.m);
    double rtau = z.back(), tr = taurhs;
    q.assign(p.n, 0.0);
    const int32_t spnz = (int32_t)p.uidx.size();
    int32_t st = F->op.setfactor(
        F, regflag, const_cast<double *>(diag ? diag : p.D.data()), W,
        W ? p.weights.data() : nullptr, nullptr, nullptr, nullptr, &S,
        Scaling::apply, nullptr, p.d0,
        0.0, p.ts, t->a, t->at, nullptr, p.c.data(), nullptr, spnz,
        p.uidx.data(), p.uval.data(), p.b.data(), 1, &tr, 0, rx.data(), nullptr,
        ry.data(), &rtau, q.data(), nullptr);
    if (st == 0)
      pack(z, rx, ry, rtau);
    return st;
  }
  int32_t solve(Vec &z, double taurhs, Vec &q) {
    Vec rx(z.begin(), z.begin() + p.n),
        ry(z.begin() + p.n, z.begin() + p.n + p.m);
    double rtau = z.back(), tr = taurhs;
    q.assign(p.n, 0.0);
    int32_t st = F->op.solverefine(F, &tr, 0, rx.data(), nullptr, ry.data(),
                                   &rtau, q.data(), nullptr);
    if (st == 0)
      pack(z, rx, ry, rtau);
    return st;
  }
  static void pack(Vec &z, const Vec &x, const Vec &y, double tau) {
    std::copy(x.begin(), x.end(), z.begin());
    std::copy(y.begin(), y.end(), z.begin() + x.size());
    z.back() = tau;
  }
  // ts tau c - A'y of a solution.
  Vec qof(const Vec &z) const {
    Vec q(p.n);
    for (int32_t j = 0; j < p.n; ++j) {
      double s = p.ts * z.back() * p.c[j];
      for (auto [i, v] : p.d.cols[j])
        s -= v * z[p.n + i];
      q[j] = s;
    }
    return q;
  }
};

Vec randrhs(int32_t N, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vec r(N);
  for (auto &x : r)
    x = u(rng);
  return r;
}

// The effective tau right-hand side is rtau + taurhs2.
Vec reference(const Lp &p, Vec r, double taurhs) {
  r.back() += taurhs;
  return lapacksolve(p, r);
}

// Factors and solves r1 (tau right-hand side 0.25), then solves r2 (-0.5) on the same factor;
// both against their dense references. The two solutions are kept in sol.
void factorandsolve(Fixture &fx, const Vec &r1, const Vec &want1, const Vec &r2, const Vec &want2, Vec sol[2]) {
  Vec z = r1, q;
  ASSERT_EQ(fx.setfactor(z, 0.25, q), 0);
  EXPECT_LT(relerr(z, want1), 1e-9);
  EXPECT_LT(relerr(q, fx.qof(want1)), 1e-7);
  sol[0] = z;
  z = r2;
  ASSERT_EQ(fx.solve(z, -0.5, q), 0);
  EXPECT_LT(relerr(z, want2), 1e-9);
  EXPECT_LT(relerr(q, fx.qof(want2)), 1e-7);
  sol[1] = z;
}

// Solves two random right-hand sides with dense detection on and off, each
// against the dense reference, and the two roads against each other. check
// sees each fixture after its solves (dense: whether detection was on).
template <class Check>
void solvebothroads(const Lp &lp, uint32_t &seed, int32_t refine, Check check) {
  const int32_t N = lp.m + lp.n + 1;
  Vec r1 = randrhs(N, seed++), r2 = randrhs(N, seed++);
  const Vec want1 = reference(lp, r1, 0.25), want2 = reference(lp, r2, -0.5);
  Vec sol[2][2];
  for (int32_t dense : {1, 0}) {
    SCOPED_TRACE(testing::Message() << "dense " << dense);
    Fixture fx(lp, 0, dense);
    ipfac_setiparam(fx.F, 4, refine);
    if (dense) {
      ASSERT_NE(fx.F->dense, nullptr);
    } else {
      ASSERT_EQ(fx.F->dense, nullptr);
    }
    factorandsolve(fx, r1, want1, r2, want2, sol[dense]);
    check(fx, dense);
  }
  EXPECT_LT(relerr(sol[1][0], sol[0][0]), 1e-9);
  EXPECT_LT(relerr(sol[1][1], sol[0][1]), 1e-9);
}

TEST(IpfacFactor, SetfactorAndSolveMatchTheDenseSystem) {
  struct Case {
    int32_t m, n, spnz, refine;
  } cases[] = {{30, 70, 0, 0},
               {30, 70, 4, 0},
               {60, 150, 5, 3},
               {1, 3, 1, 3},
               {200, 500, 0, 3}};
  uint32_t seed = 11;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "m " << c.m << " n " << c.n << " spnz "
                                    << c.spnz << " refine " << c.refine);
    Fixture fx(makelp(c.m, c.n, c.spnz, seed++));
    ipfac_setiparam(fx.F, 4, c.refine);
    const int32_t N = c.m + c.n + 1;
    Vec r = randrhs(N, seed++), z = r, q;
    ASSERT_EQ(fx.setfactor(z, 0.25, q), 0);
    EXPECT_GT(fx.F->taudenom, 0.0);
    Vec want = reference(fx.p, r, 0.25);
    EXPECT_LT(relerr(z, want), 1e-9);
    EXPECT_LT(relerr(q, fx.qof(want)), 1e-9);
    for (int32_t rep = 0; rep < 2; ++rep) {
      r = randrhs(N, seed++);
      z = r;
      ASSERT_EQ(fx.solve(z, -0.5, q), 0);
      want = reference(fx.p, r, -0.5);
      EXPECT_LT(relerr(z, want), 1e-9);
      EXPECT_LT(relerr(q, fx.qof(want)), 1e-9);
    }
  }
}

// Dense columns (full ones, parallel dense pairs, half-full ones) kept out of
// the sparse factor: setfactor and refined solves against LAPACK, and the
// same result with detection off. q = ts tau c - A'y cancels in the full
// columns' entries, so the reference itself holds it only to about 1e-8.
// The first case has an empty extra-row list, which leaves N2 zero (and z3
// zero before the block forward stage, which the answers show).
TEST(IpfacFactor, DenseColumnsMatchTheDenseSystem) {
  struct Case {
    int32_t m, n, spnz, full, parallel, half, refine, groups;
  } cases[] = {{300, 800, 0, 5, 0, 0, 0, 0},
               {260, 520, 4, 3, 3, 4, 3, 0},
               {260, 500, 2, 4, 1, 0, 3, 3}};
  uint32_t seed = 101;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "m " << c.m << " n " << c.n << " full "
                                    << c.full << " parallel " << c.parallel
                                    << " half " << c.half << " groups "
                                    << c.groups);
    Lp lp = makelp(c.m, c.n, c.spnz, seed++);
    makedense(lp, c.full, c.parallel, c.half, seed++);
    if (c.groups > 0) {
      // Rank-one groups of both signs on sparse columns, a scaling near 1
      // that keeps H positive definite.
      for (int32_t j = 0; j < c.n; ++j)
        lp.D[j] = 1.0 + 0.5 * std::sin((double)j);
      for (int32_t g = 0; g < c.groups; ++g) {
        const int32_t j0 = c.full + c.half + 10 + 7 * g;
        lp.groups.push_back({{j0, 1.0}, {j0 + 2, -0.5}, {j0 + 5, 0.8}});
        lp.weights.push_back(g == 1 ? -0.2 : 0.6 + g);
      }
    }
    solvebothroads(lp, seed, c.refine, [&](Fixture &fx, int32_t dense) {
      if (dense) EXPECT_GE(ipfac_getcounter(fx.F, 6), c.full);
      if (c.spnz == 0) { // an empty extra-row list: N2 stays zero
        const double *N2 = fx.F->homx + 2 * (int64_t)c.n;
        EXPECT_EQ(std::count(N2, N2 + c.n, 0.0), c.n);
      }
    });
  }
}

// The normal matrix A (D + sum w_i g_i g_i') A' with rank-one groups of signed
// weights (no tau column): L L' from the factor against a dense Cholesky solve.
TEST(IpfacFactor, NormalEquationsWithRankOneGroups) {
  Lp lp = makelp(40, 100, 0, 61);
  LpEnv env;
  bufenv *buf2 = bufenv_create(env.sys, 64, 1);
  opttask *t = make_task(env, lp.d);
  const int32_t m = lp.m, n = lp.n, k = 3;
  const std::vector<std::vector<std::pair<int32_t, double>>> groups = {
      {{2, 1.0}, {5, -0.5}, {9, 2.0}}, {{11, 0.7}, {12, 0.3}}, {{20, 1.0}, {21, 1.0}, {30, -1.0}}};
  const Vec weights = {0.8, 1.5, -0.2};
  int64_t nz = 0;
  for (auto &g : groups) nz += (int64_t)g.size();
  spm32 *W = spm32_create(env.sys, env.menv, k, n, nz);
  int64_t p = 0;
  for (int32_t j = 0; j < k; ++j) {
    W->start[j] = p;
    W->nzs[j] = (int32_t)groups[j].size();
    for (auto [r, v] : groups[j]) W->sub[p] = r, W->val[p++] = v;
  }
  ipfac *F = ipfac_create(env.sys, env.pool, buf2, env.menv, nullptr, 0, m, n, 0, k, 0, 0);
  ipfac_setiparam(F, 5, 0);
  ASSERT_EQ(F->op.setup(F, nullptr, nullptr, nullptr, W, nullptr, nullptr, t->a, t->at, nullptr, nullptr), 0);
  // Small D keeps the negative term from making the matrix indefinite.
  Vec D(n);
  for (int32_t j = 0; j < n; ++j) D[j] = 1.0 + 0.01 * j;
  ASSERT_EQ(F->op.factor(F, D.data(), W, weights.data(), nullptr, nullptr, nullptr, t->a, t->at, nullptr, 0, nullptr,
                         0, nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  // H = D + sum w g g' densely, M = A H A'.
  Vec H((size_t)n * n, 0.0), A = lp.d.dense();
  for (int32_t j = 0; j < n; ++j) H[(size_t)j * n + j] = D[j];
  for (int32_t g = 0; g < k; ++g)
    for (auto [r1, v1] : groups[g])
      for (auto [r2, v2] : groups[g]) H[(size_t)r2 * n + r1] += weights[g] * v1 * v2;
  Vec M((size_t)m * m, 0.0);
  for (int32_t a = 0; a < n; ++a)
    for (int32_t b = 0; b < n; ++b) {
      const double h = H[(size_t)b * n + a];
      if (h == 0.0) continue;
      for (int32_t i = 0; i < m; ++i)
        for (int32_t l = 0; l < m; ++l) M[(size_t)l * m + i] += A[(size_t)a * m + i] * h * A[(size_t)b * m + l];
    }
  Vec rhs = randrhs(m, 8), want = rhs;
  ASSERT_EQ(LAPACKE_dposv(LAPACK_COL_MAJOR, 'L', m, 1, M.data(), m, want.data(), m), 0);
  Vec y(m);
  for (int32_t q = 0; q < m; ++q) y[q] = rhs[F->perm[q]];
  ASSERT_EQ(spchol_solvel(F->chol, 1, y.data()), 0);
  ASSERT_EQ(spchol_solvelt(F->chol, 1, y.data()), 0);
  Vec got(m);
  for (int32_t q = 0; q < m; ++q) got[F->perm[q]] = y[q];
  EXPECT_LT(relerr(got, want), 1e-10);
  ipfac_destroy(&F);
  spm32_free(&W);
  opttask_destroy(&t);
  bufenv_delete(&buf2);
}

// A factor of a perturbed scaling (the "regularized" one) and refinement
// against the true system: the messages of the three ways the loop ends.
TEST(IpfacFactor, RefinementAndItsMessages) {
  struct Case {
    double reg;
    int32_t steps;
    const char *line;
    double tol;
  } cases[] = {
      {1.0, 0, nullptr, 1e-9},                             // no refinement line
      {1.0 + 1e-4, 10, "Termination is reached.\n", 1e-9}, // fast convergence
      {0.75, 10, "Terminate due to lack of sufficient improvement\n",
       INFINITY}, // slow contraction
      {3.0, 10,
       "Restore because norm of forward solution is increasing and "
       "terminate.\n",
       INFINITY}, // diverges
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line ? c.line : "no refinement");
    Fixture fx(makelp(40, 90, 3, 5));
    fx.S.reg = c.reg;
    ipfac_setiparam(fx.F, 4, c.steps);
    ipfac_setiparam(fx.F, 1, 1);
    Vec r = randrhs(131, 9), z = r, q;
    std::string out;
    sysenv_addsink(fx.env.sys, 0, &out, [](void *h, const char *text) {
      *static_cast<std::string *>(h) += text;
    });
    ASSERT_EQ(fx.setfactor(z, 0.0, q, 1), 0);
    Vec want = reference(fx.p, r, 0.0);
    EXPECT_LT(relerr(z, want), c.tol);
    if (!c.line) {
      EXPECT_EQ(out.find("Refine"), std::string::npos);
      continue;
    }
    size_t at = out.find(c.line);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find(c.line, at + 1), std::string::npos);
    EXPECT_NE(out.find("||x||: "), std::string::npos);
  }
}

TEST(IpfacFactor, RankDeficiencyBoostsAndNanFails) {
  {
    Fixture fx(makelp(30, 80, 0, 21, true));
    ipfac_setdparam(fx.F, 2, 1e-10);
    Vec z = randrhs(111, 3), q;
    EXPECT_EQ(fx.setfactor(z, 0.0, q), 0);
    EXPECT_GT(ipfac_getcounter(fx.F, 12), 0);
  }
  {
    Fixture fx(makelp(30, 80, 0, 22));
    Vec D = fx.p.D;
    D[5] = NAN;
    Vec z = randrhs(111, 4), q;
    EXPECT_EQ(fx.setfactor(z, 0.0, q, 0, D.data()), 3);
  }
}

// A tau denominator at or below 1e-12 stores -1 and gives tau = 0.
TEST(IpfacFactor, VanishingTauDenominator) {
  Lp lp = makelp(20, 50, 3, 31);
  for (double &v : lp.uval)
    v = 100.0; // a large sparse x-row vector makes the bracket negative
  lp.d0 = 0.0;
  lp.ts = 1e4;
  Fixture fx(lp);
  Vec z = randrhs(71, 5), q;
  ASSERT_EQ(fx.setfactor(z, 0.0, q), 0);
  EXPECT_EQ(fx.F->taudenom, -1.0);
  EXPECT_EQ(z.back(), 0.0);
}

TEST(IpfacFactor, WorkersAgree) {
  const int32_t saved = parallel_getnumworkers();
  Lp withdense = makelp(300, 700, 3, 41);
  makedense(withdense, 4, 1, 2, 42);
  for (int32_t dense : {0, 1}) {
    Vec first;
    for (int32_t w : {1, 2, 4, 8}) {
      ASSERT_EQ(parallel_setnumworkers(w), 1);
      Fixture fx(dense ? withdense : makelp(300, 700, 3, 41), 1, dense);
      ASSERT_EQ(fx.F->dense != nullptr, dense == 1);
      Vec r = randrhs(1001, 6), z = r, q;
      ASSERT_EQ(fx.setfactor(z, 0.1, q), 0);
      if (first.empty())
        first = z;
      else
        EXPECT_LT(relerr(z, first), 1e-12)
            << w << " workers, dense detection " << dense;
    }
  }
  parallel_setnumworkers(saved);
}

// Every allocation of set-and-factor and of a refined solve failing in turn:
// status 1 and nothing left behind (the set-up's own sweep is elsewhere).
TEST(IpfacFactor, OutOfMemoryIsClean) {
  Lp lp = makelp(12, 30, 2, 51);
  for (int32_t k = 1; k < 400; ++k) {
    FailAlloc fa;
    int32_t st = 0;
    {
      LpEnv env(&fa);
      bufenv *buf2 = bufenv_create(env.sys, 64, 1);
      opttask *t = make_task(env, lp.d);
      ipfac *F = ipfac_create(env.sys, env.pool, buf2, env.menv, nullptr, 0,
                              lp.m, lp.n, 0, 0, 0, 1);
      ASSERT_NE(F, nullptr);
      ipfac_setiparam(F, 5, 0);
      ipfac_setiparam(F, 4, 2);
      ASSERT_EQ(F->op.setup(F, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, t->a, t->at, nullptr, nullptr),
                0);
      fa.fail_at = fa.count + k;
      Scaling S;
      S.s.assign(lp.n, 1.0);
      Vec rx(lp.n, 1.0), ry(lp.m, 1.0), q(lp.n);
      double rtau = 1.0, tr = 0.0;
      st = F->op.setfactor(F, 0, lp.D.data(), nullptr, nullptr, nullptr,
                           nullptr, nullptr, &S, Scaling::apply, nullptr, lp.d0,
                           0.0, lp.ts, t->a, t->at, nullptr, lp.c.data(),
                           nullptr, (int32_t)lp.uidx.size(), lp.uidx.data(),
                           lp.uval.data(), lp.b.data(), 1, &tr, 0, rx.data(),
                           nullptr, ry.data(), &rtau, q.data(), nullptr);
      if (st == 0)
        st = F->op.solverefine(F, &tr, 0, rx.data(), nullptr, ry.data(), &rtau,
                               q.data(), nullptr);
      EXPECT_EQ(st, fa.failed ? 1 : 0) << "allocation " << k;
      fa.fail_at = 0;
      ipfac_destroy(&F);
      opttask_destroy(&t);
      bufenv_delete(&buf2);
      EXPECT_EQ(env.finish(), 0) << "leak at allocation " << k;
    }
    if (!fa.failed)
      break;
  }
}

} // namespace

// Dense columns inside rank-one groups: a group of positive weight with two
// dense columns, one of negative weight with one (its extra term counts as
// non-positive, so the dense corner splits), and a group whose root column
// is empty in A beside a second group on that root alone (the cone's
// layout), plus a plain dense column and an unflagged sparse group; or
// that second group on a root column with entries of its own, which puts
// both groups in one block with a 2x2 pivot (two-group block).
// setfactor and refined solves against LAPACK and equal to detection off.
TEST(IpfacFactor, DenseColumnsInsideGroupsMatchTheDenseSystem) {
  struct Case {
    bool pos, neg, cone, wide, five;
    int32_t refine;
  } cases[] = {{true, true, true, false, false, 3}, {true, false, false, false, false, 0},
               {false, true, false, false, false, 3}, {false, false, false, true, false, 3},
               {true, true, false, false, true, 3}, {false, false, false, false, true, 0}};
  uint32_t seed = 301;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "pos " << c.pos << " neg " << c.neg << " cone " << c.cone << " wide " << c.wide
                                    << " five " << c.five);
    const int32_t m = 300, n = 700, root = 650;
    Lp lp = makelp(m, n, 3, seed++);
    makedense(lp, 5, 0, 0, seed++);
    for (int32_t j = 0; j < n; ++j) lp.D[j] = 1.0 + 0.5 * std::sin((double)j);
    lp.groups.push_back({{30, 1.0}, {32, -0.5}, {35, 0.8}});
    lp.weights.push_back(0.7);
    if (c.pos) {
      lp.groups.push_back({{0, 1.0}, {3, -0.5}, {40, 0.5}, {47, -0.7}});
      lp.weights.push_back(0.6);
    }
    if (c.neg) {
      lp.groups.push_back({{1, 0.8}, {55, 1.0}});
      lp.weights.push_back(-0.2);
    }
    if (c.wide) {
      // A group over many sparse columns: dense itself, with no dense column.
      lp.d.cols[root].clear();
      lp.D[root] = 1.0;
      std::vector<std::pair<int32_t, double>> g;
      for (int32_t j = 100; j < 400; j += 2) g.push_back({j, 0.1 * std::cos((double)j)});
      g.push_back({root, 1.0});
      lp.groups.push_back(g);
      lp.weights.push_back(0.6);
      lp.groups.push_back({{root, 1.0}});
      lp.weights.push_back(-0.3);
    }
    if (c.cone || c.five) {
      if (c.cone) lp.d.cols[root].clear();
      lp.D[root] = 1.0;
      lp.groups.push_back({{2, 1.0}, {60, 0.4}, {root, 1.0}});
      lp.weights.push_back(0.6);
      lp.groups.push_back({{root, 1.0}});
      lp.weights.push_back(-0.3);
    }
    solvebothroads(lp, seed, c.refine, [&](Fixture &fx, int32_t dense) {
      if (!dense) return;
      const ipfacdense *D = fx.F->dense;
      std::set<int32_t> types(D->blktype, D->blktype + D->nblk);
      EXPECT_EQ(types.count(2), c.pos || c.neg ? 1u : 0u);
      EXPECT_EQ(types.count(4), c.cone || c.wide ? 1u : 0u);
      EXPECT_EQ(types.count(5), c.five ? 1u : 0u);
      if ((c.pos || c.neg) && !c.five) {
        EXPECT_EQ(D->nnonpos, c.neg ? 1 : 0);
        if (!c.pos && !c.cone) EXPECT_EQ(D->nnonpos, D->nextra);  // P = aV
      }
    });
  }
}

// A block of unit-weight groups over columns without a diagonal (type 7)
// belongs to the conic road: the linear factor stops on it.
TEST(IpfacFactorDeathTest, StructuredGroupBlockStopsTheLinearRoad) {
  const int32_t m = 300, n = 600;
  Lp lp = makelp(m, n, 3, 901);
  std::mt19937 rng(902);
  std::uniform_int_distribution<int32_t> row(0, m - 1);
  std::vector<int32_t> mask(n, 1);
  for (int32_t j : {400, 403}) { // reaching most rows: the groups are dense
    mask[j] = 0;
    lp.D[j] = 0.0;
    auto &a = lp.d.cols[j];
    std::set<int32_t> rows;
    while ((int32_t)rows.size() < 250)
      rows.insert(row(rng));
    a.clear();
    for (int32_t i : rows)
      a.push_back({i, 1.0});
  }
  lp.groups = {{{400, 1.0}, {403, 0.3}}, {{400, 0.3}, {403, 1.0}}};
  lp.weights = {1.0, 1.0};
  auto run = [&] {
    Fixture fx(lp, 0, 1, mask.data());
    ASSERT_NE(fx.F->dense, nullptr);
    ASSERT_EQ(fx.F->dense->blktype[fx.F->dense->nblk - 1], 7);
    Vec z = randrhs(m + n + 1, 903), q;
    fx.setfactor(z, 0.25, q);
  };
  EXPECT_DEATH(run(), "of type 7: not handled");
}
