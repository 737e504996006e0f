// Solution quality through the public interface of a task with cones and
// with quadratic terms. Cone violations are checked against distances
// computed here from each cone's definition (boundary rays for the
// three-dimensional cones, the orthogonal reduction for the others); the
// quadratic terms against dense matrices built from the same triplets.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "lyrax.h"
#include "lyrax/lyraxco.h"
#include "lyrax/lyraxinfo.h"
#include "lyrax/lyraxrec.h"
#include "lyrax/lyraxsol.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

const int ITR = LRX_SOL_ITR, BAS = LRX_SOL_BAS, ITG = LRX_SOL_ITG;
using Vec = std::vector<double>;

using Task = lyraxtest::TestTask;

double norm(const Vec &v) {
  double s = 0;
  for (double e : v) s += e * e;
  return std::sqrt(s);
}

// ---------------------------------------------------------------------------
// Distances to cones from their definitions.

// Distance of v to the ray spanned by d.
double raydist(const Vec &v, Vec d) {
  // The direction is scaled to unit length first, so t is the length of the projection of v on the
  // ray. Clamping t at 0 handles a v that points away from d: the nearest point is then the apex
  // and the result is the norm of v. A zero d would divide by zero, so callers pass rays with a
  // nonzero entry.
  const double nd = norm(d);
  for (auto &e : d) e /= nd;
  double t = 0;
  for (size_t i = 0; i < v.size(); i++) t += v[i] * d[i];
  t = std::max(t, 0.0);
  Vec r(v.size());
  for (size_t i = 0; i < v.size(); i++) r[i] = v[i] - t * d[i];
  return norm(r);
}

// Smallest distance of v to the rays ray(p), p in [lo, hi]: a dense scan,
// then golden-section refinement around the best sample.
double familydist(const Vec &v, const std::function<Vec(double)> &ray, double lo, double hi) {
  // The scan takes 4001 samples including both ends, so a minimum at lo or hi is seen. Its job is
  // to pick the right valley: golden section assumes a single minimum in its bracket, which need
  // not hold over the full range of p.
  const int N = 4000;
  int best = 0;
  double bestv = 1e300;
  for (int k = 0; k <= N; k++) {
    const double f = raydist(v, ray(lo + (hi - lo) * k / N));
    if (f < bestv) bestv = f, best = k;
  }
  // The bracket spans the two neighbours of the best sample, clamped to the range. With best = 0
  // it runs from sample 0 to sample 1, so ray is not called outside [lo, hi], where a power ray
  // would take a power of a negative number.
  double a = lo + (hi - lo) * std::max(best - 1, 0) / N, b = lo + (hi - lo) * std::min(best + 1, N) / N;
  const double gr = (std::sqrt(5.0) - 1) / 2;
  // Each pass keeps about 0.618 of the bracket, so 200 passes shrink it to rounding level. Both
  // probes are recomputed each time, which costs more calls but needs no bookkeeping of old
  // values.
  for (int it = 0; it < 200; it++) {
    const double c = b - gr * (b - a), d = a + gr * (b - a);
    if (raydist(v, ray(c)) < raydist(v, ray(d)))
      b = d;
    else
      a = c;
  }
  // Taking the minimum with the scan value means the refinement can improve the result but not
  // worsen it.
  return std::min(bestv, raydist(v, ray((a + b) / 2)));
}

const double kHalfPi = 1.5707963267948966;

// Exponential cone {x0 >= x1 exp(x2 / x1), x1 > 0} and its closure.
bool inpexp(const Vec &x) {
  // The test on x[1] must come first because the formula divides by it. At x[1] == 0 the closure
  // adds the face x0 >= 0, x2 <= 0, and a negative x[1] is outside.
  if (x[1] > 0) return x[0] >= x[1] * std::exp(x[2] / x[1]);
  return x[1] == 0 && x[0] >= 0 && x[2] <= 0;
}
// The distance of an outside point to a closed convex cone is attained on the boundary, so
// scanning boundary rays is enough. For an inside point the same scan would give the positive
// distance to the surface, hence the early return of 0.
double distpexp(const Vec &x) {
  if (inpexp(x)) return 0;
  // Curved part of the boundary, scaled to x1 = 1, where x0 = exp(x2). The parameter goes through
  // sinh so that samples lie close together near t = 0 and still reach about 74 in both
  // directions: s = 5 gives t = 74.2.
  const double a = familydist(x, [](double s) { const double t = std::sinh(s); return Vec{std::exp(t), 1, t}; }, -5, 5);
  // Flat part of the boundary at x1 = 0, swept as a quarter circle from (1, 0, 0) to (0, 0, -1).
  // The curved rays approach this face but do not contain it, so both families are needed.
  const double b = familydist(x, [](double p) { return Vec{std::cos(p), 0, -std::sin(p)}; }, 0, kHalfPi);
  return std::min(a, b);
}
// Its dual {x0 >= -x2 exp(x1 / x2 - 1), x2 < 0} and its closure.
bool indexp(const Vec &x) {
  // Dividing by x[2] is valid here because it is strictly negative. With x2 = -1 the bound on x0
  // becomes exp(-x1 - 1), the form used for the rays in distdexp.
  if (x[2] < 0) return x[0] >= -x[2] * std::exp(x[1] / x[2] - 1);
  return x[2] == 0 && x[0] >= 0 && x[1] >= 0;
}
// Works like distpexp: 0 inside, otherwise the smaller of the distances to the curved boundary at
// x2 = -1 and to the flat face x2 = 0, where x0 and x1 are nonnegative.
double distdexp(const Vec &x) {
  if (indexp(x)) return 0;
  const double a =
      familydist(x, [](double s) { const double t = std::sinh(s); return Vec{std::exp(-t - 1), t, -1}; }, -5, 5);
  const double b = familydist(x, [](double p) { return Vec{std::cos(p), std::sin(p), 0}; }, 0, kHalfPi);
  return std::min(a, b);
}
// Power cone {x0^a x1^(1-a) >= ||x2..||, x0, x1 >= 0} (dual: x0/a and
// x1/(1-a) in place of x0 and x1). The cone is invariant under rotations of
// the tail, so the distance is that of (x0, x1, ||tail||) in three dimensions.
double distpow(const Vec &x, double al, bool dual) {
  // Needs at least two members, since the tail starts at index 2. Replacing the tail by its norm
  // makes v[2] nonnegative and lets one three-dimensional routine serve cones of any larger size.
  Vec tail(x.begin() + 2, x.end());
  const Vec v = {x[0], x[1], norm(tail)};
  // Largest tail norm allowed at (a, b), for the primal or the dual cone. Both arguments must be
  // nonnegative, which is why the membership test below checks the signs of v[0] and v[1] before
  // calling it.
  auto g = [al, dual](double a, double b) {
    return dual ? std::pow(a / al, al) * std::pow(b / (1 - al), 1 - al) : std::pow(a, al) * std::pow(b, 1 - al);
  };
  if (v[0] >= 0 && v[1] >= 0 && g(v[0], v[1]) >= v[2]) return 0;
  // A ray can be scaled so that its first two entries sum to 1, so a in [0, 1] reaches the whole
  // boundary with tail +g, and the second family reaches it with tail -g. At a = 0 and a = 1 g is
  // 0 and the two families meet.
  const double up = familydist(v, [&](double a) { return Vec{a, 1 - a, g(a, 1 - a)}; }, 0, 1);
  const double dn = familydist(v, [&](double a) { return Vec{a, 1 - a, -g(a, 1 - a)}; }, 0, 1);
  return std::min(up, dn);
}
// Second-order cone x0 >= ||x1..||: the projection is known in closed form.
double distquad(const Vec &x) {
  // Three cases: inside the cone the distance is 0; when r <= -t the nearest point is the apex, so
  // it is the full norm; otherwise the point projects onto the surface. For (1, 3, 4), t = 1 and r
  // = 5, giving 4 / sqrt(2), about 2.83.
  const double t = x[0];
  const double r = norm(Vec(x.begin() + 1, x.end()));
  if (r <= t) return 0;
  if (r <= -t) return norm(x);
  return (r - t) / std::sqrt(2.0);
}
// Rotated cone 2 x0 x1 >= ||x2..||^2, x0, x1 >= 0: an orthogonal change of
// the first two coordinates maps it onto the second-order cone.
double distrquad(const Vec &x) {
  Vec u = x;
  // These two values satisfy u0^2 - u1^2 = 2 x0 x1, so the rotated inequality becomes u0 >=
  // ||u1..||. The change of coordinates preserves lengths, so the distance needs no rescaling.
  u[0] = (x[0] + x[1]) / std::sqrt(2.0);
  u[1] = (x[0] - x[1]) / std::sqrt(2.0);
  return distquad(u);
}

// The primal measure of a cone of the type (ZERO: the largest absolute member).
double primalmeasure(int type, const Vec &x, double al) {
  // The alpha argument matters for the two power types and is ignored by the others. The default
  // branch serves ZERO, where the measure is the largest absolute member and not the Euclidean
  // distance to the origin.
  switch (type) {
    case LRX_CT_QUAD: return distquad(x);
    case LRX_CT_RQUAD: return distrquad(x);
    case LRX_CT_PEXP: return distpexp(x);
    case LRX_CT_DEXP: return distdexp(x);
    case LRX_CT_PPOW: return distpow(x, al, false);
    case LRX_CT_DPOW: return distpow(x, al, true);
    default: {
      double m = 0;
      for (double e : x) m = std::max(m, std::fabs(e));
      return m;
    }
  }
}
// The dual measure: distance to the dual cone (ZERO's dual holds everything).
double dualmeasure(int type, const Vec &x, double al) {
  // The exponential and power types swap with their duals. QUAD and RQUAD are their own duals and
  // fall through to primalmeasure; ZERO must be caught before that, because its primal measure
  // would report nonzero members as violations.
  switch (type) {
    case LRX_CT_PEXP: return distdexp(x);
    case LRX_CT_DEXP: return distpexp(x);
    case LRX_CT_PPOW: return distpow(x, al, true);
    case LRX_CT_DPOW: return distpow(x, al, false);
    case LRX_CT_ZERO: return 0;
    default: return primalmeasure(type, x, al);
  }
}

// Builds nine cones in one task, then for six random points compares the per-cone queries, the
// maxima in the solution summary and the stored information items with the reference distances.
// Member lists are in cone order: the first index listed plays the role of x0, whatever its
// position in the variable vector.
TEST(SolQualityTask, ConeViolationsOfAllTypes) {
  struct ConeDef {
    int type;
    double alpha;
    std::vector<int32_t> mem;
  };
  // Members out of order and interleaved between cones; variable 0 and 20
  // belong to no cone.
  const std::vector<ConeDef> cones = {
      {LRX_CT_QUAD, 0, {5, 1, 9, 13}},  {LRX_CT_RQUAD, 0, {2, 17, 6, 11}}, {LRX_CT_PEXP, 0, {3, 14, 7}},
      {LRX_CT_DEXP, 0, {8, 4, 19}},     {LRX_CT_PPOW, 0.3, {10, 12, 15}},  {LRX_CT_DPOW, 0.65, {16, 18, 21, 22}},
      {LRX_CT_ZERO, 0, {23, 24}},       {LRX_CT_PPOW, 0.55, {25, 26, 27, 28}}, {LRX_CT_DPOW, 0.4, {29, 30, 31}}};
  const int n = 32, K = (int)cones.size();
  Task t(1, n);
  for (const auto &c : cones)
    ASSERT_EQ(LRX_appendcone(t.task, c.type, c.alpha, (int32_t)c.mem.size(), c.mem.data()), 0);
  // Gives the basic solution primal values, so that the BAS queries below meet a defined solution
  // and show how cone measures are treated for it.
  ASSERT_EQ(LRX_putxx(t.task, BAS, Vec(n, -1.0).data()), 0);
  std::mt19937_64 rng(41);
  std::normal_distribution<double> g(0, 1);
  for (int rep = 0; rep < 6; rep++) {
    const int sense = rep % 2 ? LRX_OBJECTIVE_SENSE_MAXIMIZE : LRX_OBJECTIVE_SENSE_MINIMIZE;
    ASSERT_EQ(LRX_putobjsense(t.task, sense), 0);
    // Under maximization the dual values change sign: s * snx is what has to lie in the dual cone.
    const double s = sense == LRX_OBJECTIVE_SENSE_MAXIMIZE ? -1.0 : 1.0;
    Vec xx(n), snx(n);
    for (auto &e : xx) e = g(rng);
    for (auto &e : snx) e = g(rng);
    // Some points inside their cones, so that zero distances are covered.
    if (rep >= 4) {
      // Members 5, 1, 9, 13 form the first QUAD cone. The primal point (10, 1, 2, -3) has tail
      // norm sqrt(14), about 3.74, so its distance is 0. On the dual side s cancels and the tested
      // vector is (-10, 1, 2, 3), which takes the apex case with distance sqrt(114), about 10.68.
      xx[5] = 10, xx[1] = 1, xx[9] = 2, xx[13] = -3;
      snx[5] = -10 * s, snx[1] = s, snx[9] = 2 * s, snx[13] = 3 * s;
    }
    // The interior solution gets xx and snx, while the integer solution below gets xx alone. Both
    // must therefore report the same primal cone violations, and the integer one a dual violation
    // of 0.
    ASSERT_EQ(LRX_putsolution(t.task, ITR, nullptr, nullptr, nullptr, nullptr, xx.data(), nullptr, nullptr, nullptr,
                              nullptr, nullptr, snx.data()),
              0);
    ASSERT_EQ(LRX_putsolution(t.task, ITG, nullptr, nullptr, nullptr, nullptr, xx.data(), nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr),
              0);
    Vec pexp(K), dexp(K);
    for (int k = 0; k < K; k++) {
      Vec px, dx;
      for (int32_t j : cones[k].mem) px.push_back(xx[j]), dx.push_back(s * snx[j]);
      pexp[k] = primalmeasure(cones[k].type, px, cones[k].alpha);
      dexp[k] = dualmeasure(cones[k].type, dx, cones[k].alpha);
    }
    std::vector<int32_t> sub(K);
    // The step 5 has no common factor with 9, so each cone appears once. For rep = 0 the order is
    // 0, 5, 1, 6, 2, 7, 3, 8, 4. Results come back in the order of sub, hence the comparison with
    // pexp[sub[k]].
    for (int k = 0; k < K; k++) sub[k] = (k * 5 + rep) % K;  // a permutation
    Vec got(K, -1);
    for (int w : {ITR, ITG}) {
      ASSERT_EQ(LRX_getpviolcones(t.task, w, K, sub.data(), got.data()), 0);
      for (int k = 0; k < K; k++)
        EXPECT_NEAR(got[k], pexp[sub[k]], 1e-7 * (1 + pexp[sub[k]])) << "cone " << sub[k] << " rep " << rep;
    }
    // A null list selects the first K cones in the order they were appended, so got is compared
    // without the permutation.
    ASSERT_EQ(LRX_getdviolcones(t.task, ITR, K, nullptr, got.data()), 0);
    for (int k = 0; k < K; k++) EXPECT_NEAR(got[k], dexp[k], 1e-7 * (1 + dexp[k])) << "cone " << k << " rep " << rep;
    // The error is expected even for an empty request: the basic solution has no snx, and that is
    // reported whatever the count.
    EXPECT_EQ(LRX_getdviolcones(t.task, BAS, 0, nullptr, got.data()), LRX_RES_ERR_NO_SNX_FOR_BAS_SOL);

    const double pmax = *std::max_element(pexp.begin(), pexp.end());
    const double dmax = *std::max_element(dexp.begin(), dexp.end());
    // Starting from -1, an impossible violation, makes an output that was not written fail the
    // checks below.
    double pc = -1, dc = -1;
    ASSERT_EQ(LRX_getsolutioninfo(t.task, ITR, nullptr, nullptr, nullptr, nullptr, &pc, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, &dc),
              0);
    EXPECT_NEAR(pc, pmax, 1e-7 * (1 + pmax));
    EXPECT_NEAR(dc, dmax, 1e-7 * (1 + dmax));
    ASSERT_EQ(LRX_updatesolutioninfo(t.task, ITR), 0);
    // Compared exactly, unlike the reference values: the stored items must be the same numbers
    // that LRX_getsolutioninfo returned.
    EXPECT_EQ(lyraxinfo_getdinf(t.task, LRX_DINF_SOL_ITR_PVIOLCONES), pc);
    EXPECT_EQ(lyraxinfo_getdinf(t.task, LRX_DINF_SOL_ITR_DVIOLCONES), dc);
    ASSERT_EQ(LRX_getsolutioninfo(t.task, ITG, nullptr, nullptr, nullptr, nullptr, &pc, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, &dc),
              0);
    EXPECT_NEAR(pc, pmax, 1e-7 * (1 + pmax));
    EXPECT_EQ(dc, 0.0);
    ASSERT_EQ(LRX_updatesolutioninfo(t.task, ITG), 0);
    EXPECT_EQ(lyraxinfo_getdinf(t.task, LRX_DINF_SOL_ITG_PVIOLCONES), pc);
  }
  // The basic solution has no cone measures.
  double pc = -1;
  ASSERT_EQ(LRX_getsolutioninfo(t.task, BAS, nullptr, nullptr, nullptr, nullptr, &pc, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(pc, 0.0);
}

// The order of calls matters: the first query runs before any solution values exist and expects
// the undefined-solution status. Once xx is put, the same query succeeds, and the index errors can
// be tested in between.
TEST(SolQualityTask, ConeListErrors) {
  Task t(0, 3);
  const int32_t mem[3] = {0, 1, 2};
  ASSERT_EQ(LRX_appendcone(t.task, LRX_CT_QUAD, 0, 3, mem), 0);
  double v[2];
  EXPECT_EQ(LRX_getpviolcones(t.task, ITR, 1, nullptr, v), LRX_RES_ERR_UNDEF_SOLUTION);
  ASSERT_EQ(LRX_putxx(t.task, ITR, Vec{1, 3, 4}.data()), 0);
  const int32_t bad[1] = {1};
  EXPECT_EQ(LRX_getpviolcones(t.task, ITR, 1, bad, v), LRX_RES_ERR_INDEX_IS_TOO_LARGE);
  // With a null list the count itself picks the cones, so asking for 2 when the task holds 1 would
  // reach index 1 and is refused like the explicit index above.
  EXPECT_EQ(LRX_getpviolcones(t.task, ITR, 2, nullptr, v), LRX_RES_ERR_INDEX_IS_TOO_LARGE);
  ASSERT_EQ(LRX_getpviolcones(t.task, ITR, 1, nullptr, v), 0);
  EXPECT_DOUBLE_EQ(v[0], 4 / 1.4142135623730951);
}

// ---------------------------------------------------------------------------
// Quadratic terms against dense matrices.

bool haslo(int k) { return k == LRX_BK_LO || k == LRX_BK_FX || k == LRX_BK_RA; }
// Fixed and ranged keys count in both helpers. A key accepted by neither leaves its side
// unbounded, and the tests then treat any nonzero multiplier on that side as a violation.
bool hasup(int k) { return k == LRX_BK_UP || k == LRX_BK_FX || k == LRX_BK_RA; }

using Mat = std::vector<Vec>;

// Random lower-triangle triplets put into the task, and the full symmetric matrix.
struct Triplets {
  std::vector<int32_t> i, j;
  Vec v;
};
// Each position on or below the diagonal is filled with probability 1/3. An off-diagonal value is
// stored once as a triplet but mirrored in Q, so it contributes twice to x'Qx. The triplet list
// can come out empty.
Triplets randomlower(std::mt19937_64 &rng, int n, Mat *Q) {
  std::normal_distribution<double> g(0, 1);
  std::uniform_int_distribution<int> coin(0, 2);
  Triplets t;
  Q->assign(n, Vec(n, 0.0));
  for (int a = 0; a < n; a++)
    for (int b = 0; b <= a; b++)
      if (coin(rng) == 0) {
        const double e = g(rng);
        t.i.push_back(a), t.j.push_back(b), t.v.push_back(e);
        (*Q)[a][b] = (*Q)[b][a] = e;
      }
  return t;
}

// Eight random tasks with alternating sense, each measured for all three solution kinds. Solutions
// are random and not optimal, so most residuals are nonzero and a wrong sign or a missing term
// shows up in the comparison.
TEST(SolQualityTask, QuadraticTermsInObjectivesAndResiduals) {
  std::mt19937_64 rng(77);
  std::normal_distribution<double> g(0, 1);
  std::uniform_int_distribution<int> key(0, 4), st(0, 9);
  const int m = 4, n = 5;
  for (int rep = 0; rep < 8; rep++) {
    Task t(m, n);
    const int sense = rep % 2;
    ASSERT_EQ(LRX_putobjsense(t.task, sense), 0);
    const double cfix = g(rng);
    ASSERT_EQ(LRX_putcfix(t.task, cfix), 0);
    Mat A(m, Vec(n, 0.0));
    Vec c(n);
    std::vector<int> bkc(m), bkx(n);
    Vec blc(m), buc(m), blx(n), bux(n);
    for (int i = 0; i < m; i++)
      for (int j = 0; j < n; j++)
        if ((i + j + rep) % 3) {
          A[i][j] = g(rng);
          ASSERT_EQ(LRX_putaij(t.task, i, j, A[i][j]), 0);
        }
    for (int j = 0; j < n; j++) {
      c[j] = g(rng);
      ASSERT_EQ(LRX_putcj(t.task, j, c[j]), 0);
    }
    auto bound = [&](int *k, double *l, double *u) {
      *k = key(rng);
      const double a = g(rng);
      *l = a;
      *u = *k == LRX_BK_FX ? a : a + std::fabs(g(rng));
    };
    for (int i = 0; i < m; i++) {
      bound(&bkc[i], &blc[i], &buc[i]);
      ASSERT_EQ(LRX_putconbound(t.task, i, bkc[i], blc[i], buc[i]), 0);
      int32_t k;
      // The key and bounds are read back after being put, and the reference values use what the
      // task holds instead of what was drawn. The variable bounds below are handled the same way.
      ASSERT_EQ(LRX_getconbound(t.task, i, &k, &blc[i], &buc[i]), 0);
      bkc[i] = k;
    }
    for (int j = 0; j < n; j++) {
      bound(&bkx[j], &blx[j], &bux[j]);
      ASSERT_EQ(LRX_putvarbound(t.task, j, bkx[j], blx[j], bux[j]), 0);
      int32_t k;
      ASSERT_EQ(LRX_getvarbound(t.task, j, &k, &blx[j], &bux[j]), 0);
      bkx[j] = k;
    }
    Mat Qo;
    Triplets to = randomlower(rng, n, &Qo);
    ASSERT_EQ(LRX_putqobj(t.task, (int32_t)to.v.size(), to.i.data(), to.j.data(), to.v.data()), 0);
    std::vector<Mat> Qc(m);
    for (int i = 0; i < m; i++) {
      Triplets tc = randomlower(rng, n, &Qc[i]);
      // Triplets are drawn for this row too but not put, and the dense matrix is reset to zero so
      // that the reference agrees with the task.
      if (i == 1) {  // a constraint without quadratic terms
        Qc[i].assign(n, Vec(n, 0.0));
        continue;
      }
      ASSERT_EQ(LRX_putqconk(t.task, i, (int32_t)tc.v.size(), tc.i.data(), tc.j.data(), tc.v.data()), 0);
    }
    auto quadform = [n](const Mat &Q, const Vec &x) {
      double v = 0;
      for (int a = 0; a < n; a++)
        for (int b = 0; b < n; b++) v += x[a] * Q[a][b] * x[b];
      return v;
    };
    for (int w : {ITR, BAS, ITG}) {
      Vec xc(m), xx(n), y(m), slc(m), suc(m), slx(n), sux(n), snx(n);
      for (auto *v : {&xc, &xx, &y, &slc, &suc, &slx, &sux, &snx})
        for (auto &e : *v) e = g(rng);
      ASSERT_EQ(LRX_putsolution(t.task, w, nullptr, nullptr, nullptr, xc.data(), xx.data(), y.data(), slc.data(),
                                suc.data(), slx.data(), sux.data(), snx.data()),
                0);
      const int sta = st(rng);
      lyraxsol_setsolsta(t.task, w, sta);
      // For some statuses the problem data is dropped by setting wb to 0. Bounds, cfix and the
      // objective gradient then vanish from the residuals, so a lower bound l is tested as 0 - x.
      // The terms c'x and x'Qx and the bound products in the dual objective are not scaled.
      const double wb = (sta <= 3 || sta == 9) ? 1.0 : 0.0, s = sense ? -1.0 : 1.0;
      auto bv = [](double x, int k, double l, double u) {
        double v = 0;
        if (haslo(k)) v = std::max(v, l - x);
        if (hasup(k)) v = std::max(v, x - u);
        return v;
      };
      // Dense reference values.
      double pobj = wb * cfix + 0.5 * quadform(Qo, xx), dobj = wb * cfix - 0.5 * quadform(Qo, xx);
      for (int j = 0; j < n; j++) pobj += c[j] * xx[j];
      Vec pcon(m), dcon(m), pvar(n), dvar(n);
      for (int i = 0; i < m; i++) {
        double act = 0.5 * quadform(Qc[i], xx);
        for (int j = 0; j < n; j++) act += A[i][j] * xx[j];
        // A constraint is measured twice: how far the stored xc leaves its bounds, and how far xc
        // is from the activity recomputed from xx. The larger one counts.
        pcon[i] = std::max(bv(xc[i], bkc[i], wb * blc[i], wb * buc[i]), std::fabs(act - xc[i]));
        // With a bound present, only a multiplier of the wrong sign is a violation; without one,
        // any nonzero value is. A right-signed multiplier makes this negative, which does no harm
        // because the maximum below includes an absolute value.
        const double lo = haslo(bkc[i]) ? -s * slc[i] : std::fabs(s * slc[i]);
        const double up = hasup(bkc[i]) ? -s * suc[i] : std::fabs(s * suc[i]);
        dcon[i] = std::max({std::fabs(y[i] - slc[i] + suc[i]), lo, up});
        if (haslo(bkc[i])) dobj += blc[i] * slc[i];
        if (hasup(bkc[i])) dobj -= buc[i] * suc[i];
        dobj += 0.5 * y[i] * quadform(Qc[i], xx);
      }
      for (int j = 0; j < n; j++) {
        pvar[j] = bv(xx[j], bkx[j], wb * blx[j], wb * bux[j]);
        // Builds the stationarity residual c + Qo x - sum y_i Q_i x - A'y - slx + sux - snx. The
        // gradient of 1/2 x'Qx is Qx, so no factor 1/2 appears here. The snx term is used for the
        // interior solution alone.
        double r = wb * c[j];
        for (int b = 0; b < n; b++) {
          r += wb * Qo[j][b] * xx[b];
          for (int i = 0; i < m; i++) r -= y[i] * Qc[i][j][b] * xx[b];
        }
        for (int i = 0; i < m; i++) r -= A[i][j] * y[i];
        r += -slx[j] + sux[j] - (w == ITR ? snx[j] : 0.0);
        const double lo = haslo(bkx[j]) ? std::max(0.0, -s * slx[j]) : std::fabs(s * slx[j]);
        const double up = hasup(bkx[j]) ? std::max(0.0, -s * sux[j]) : std::fabs(s * sux[j]);
        dvar[j] = std::max({std::fabs(r), lo, up});
        if (haslo(bkx[j])) dobj += blx[j] * slx[j];
        if (hasup(bkx[j])) dobj -= bux[j] * sux[j];
      }
      const double tol = 1e-12;
      Vec got(std::max(m, n));
      ASSERT_EQ(LRX_getpviolcon(t.task, w, m, nullptr, got.data()), 0);
      for (int i = 0; i < m; i++) EXPECT_NEAR(got[i], pcon[i], tol) << "con " << i;
      ASSERT_EQ(LRX_getpviolvar(t.task, w, n, nullptr, got.data()), 0);
      for (int j = 0; j < n; j++) EXPECT_NEAR(got[j], pvar[j], tol);
      double v;
      ASSERT_EQ(LRX_getprimalobj(t.task, w, &v), 0);
      EXPECT_NEAR(v, pobj, tol);
      // Output order as used here: 0 primal objective, 1 constraint violation, 6 dual objective, 8
      // variable dual violation. The maxima must agree with the per-item queries.
      double o[11];
      ASSERT_EQ(LRX_getsolutioninfo(t.task, w, &o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], &o[7], &o[8], &o[9],
                                    &o[10]),
                0);
      EXPECT_NEAR(o[0], pobj, tol);
      EXPECT_NEAR(o[1], *std::max_element(pcon.begin(), pcon.end()), tol);
      // The dual queries below are skipped for the integer solution.
      if (w == ITG) continue;
      ASSERT_EQ(LRX_getdviolvar(t.task, w, n, nullptr, got.data()), 0);
      for (int j = 0; j < n; j++) EXPECT_NEAR(got[j], dvar[j], tol) << "var " << j;
      ASSERT_EQ(LRX_getdviolcon(t.task, w, m, nullptr, got.data()), 0);
      for (int i = 0; i < m; i++) EXPECT_NEAR(got[i], dcon[i], tol);
      ASSERT_EQ(LRX_getdualobj(t.task, w, &v), 0);
      EXPECT_NEAR(v, dobj, tol);
      EXPECT_NEAR(o[6], dobj, tol);
      EXPECT_NEAR(o[8], *std::max_element(dvar.begin(), dvar.end()), tol);
    }
  }
}

// Each kind of data is accepted on its own, and the objective is evaluated before the cone is
// appended. After that the evaluation calls are expected to refuse the mix.
TEST(SolQualityTask, QuadraticAndConicDataTogetherAreRejected) {
  Task t(1, 3);
  const int32_t i[1] = {0}, j[1] = {0};
  const double v[1] = {2.0};
  ASSERT_EQ(LRX_putqobj(t.task, 1, i, j, v), 0);
  ASSERT_EQ(LRX_putxx(t.task, ITR, Vec{3, 0, 0}.data()), 0);
  double obj = 0;
  ASSERT_EQ(LRX_getprimalobj(t.task, ITR, &obj), 0);
  EXPECT_DOUBLE_EQ(obj, 9.0);  // 1/2 * 2 * 3^2
  const int32_t mem[3] = {0, 1, 2};
  ASSERT_EQ(LRX_appendcone(t.task, LRX_CT_QUAD, 0, 3, mem), 0);
  EXPECT_EQ(LRX_getprimalobj(t.task, ITR, &obj), LRX_RES_ERR_MIXED_CONIC_AND_NL);
  EXPECT_EQ(LRX_getdualobj(t.task, ITR, &obj), LRX_RES_ERR_MIXED_CONIC_AND_NL);
  // Starts nonzero to show that the summary writes 0 to its output even when it returns an error.
  double p = 5;
  EXPECT_EQ(LRX_getsolutioninfo(t.task, ITR, &p, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr),
            LRX_RES_ERR_MIXED_CONIC_AND_NL);
  EXPECT_EQ(p, 0.0);
}

// Out of memory while measuring a solution of a conic and of a quadratic
// task: a clean status and no leaked block.
TEST(SolQualityTask, OutOfMemorySweep) {
  // Kind 0 has cones, kind 1 quadratic terms and kind 2 matrix variables. The inner loop makes a
  // later allocation fail each time and ends with the first run in which none failed, so the sweep
  // adapts to the number of allocations made.
  for (int kind = 0; kind < 3; kind++) {
    const int quad = kind == 1;
    for (int64_t fail = 1; fail < 200; fail++) {
      // Declared before the environment and read after it is deleted, because the environment
      // allocates through it until the end.
      lyraxtest::FailAlloc fa;
      LRXenv_t env = nullptr;
      LRXtask_t task = nullptr;
      ASSERT_EQ(lyraxtest::makeenvfailing(&env, &fa), 0);
      ASSERT_EQ(LRX_maketask(env, 0, 0, &task), 0);
      ASSERT_EQ(LRX_appendcons(task, 2), 0);
      ASSERT_EQ(LRX_appendvars(task, 7), 0);
      ASSERT_EQ(LRX_putaij(task, 1, 2, 3.0), 0);
      if (quad) {
        const int32_t i[2] = {0, 3}, j[2] = {0, 1};
        const double v[2] = {2.0, -1.0};
        ASSERT_EQ(LRX_putqobj(task, 2, i, j, v), 0);
        ASSERT_EQ(LRX_putqconk(task, 1, 2, i, j, v), 0);
      } else if (kind == 2) {
        const int32_t dims[2] = {2, 3};
        ASSERT_EQ(LRX_appendbarvars(task, 2, dims), 0);
        const int32_t si[2] = {0, 1}, sj[2] = {0, 0};
        const double sv[2] = {1.0, 0.5};
        int64_t idx[2];
        ASSERT_EQ(LRX_appendsparsesymmat(task, 2, 2, si, sj, sv, &idx[0]), 0);
        ASSERT_EQ(LRX_appendsparsesymmat(task, 3, 2, si, sj, sv, &idx[1]), 0);
        const double one = 2.0;
        ASSERT_EQ(LRX_putbarcj(task, 0, 1, &idx[0], &one), 0);
        ASSERT_EQ(LRX_putbaraij(task, 1, 1, 1, &idx[1], &one), 0);
        ASSERT_EQ(LRX_putbaraij(task, 0, 0, 1, &idx[0], &one), 0);
        // Six numbers are the packed lower triangle of an order 3 matrix. The same array also
        // serves matrix 0 of order 2, whose triangle has three entries.
        const double bx[6] = {1, -2, 0.5, 3, 1, -1};
        ASSERT_EQ(LRX_putbarxj(task, ITR, 1, bx), 0);
        ASSERT_EQ(LRX_putbarsj(task, ITR, 0, bx), 0);
      } else {
        const int32_t m1[4] = {0, 1, 2, 3}, m2[3] = {4, 5, 6};
        ASSERT_EQ(LRX_appendcone(task, LRX_CT_DPOW, 0.3, 4, m1), 0);
        ASSERT_EQ(LRX_appendcone(task, LRX_CT_PEXP, 0, 3, m2), 0);
      }
      const double xx[7] = {1, -2, 3, 4, 0.5, -1, 2};
      ASSERT_EQ(LRX_putsolution(task, ITR, nullptr, nullptr, nullptr, nullptr, xx, nullptr, nullptr, nullptr, nullptr,
                                nullptr, xx),
                0);
      // Counting starts from the allocations already made, so building the task succeeds and the
      // failure falls in the measuring calls. With fail = 1 the next allocation is the one that
      // fails.
      fa.fail_at = fa.count + fail;
      double o[11], viol[2];
      int32_t r = LRX_getsolutioninfo(task, ITR, &o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], &o[7], &o[8],
                                      &o[9], &o[10]);
      if (!r && kind == 0) r = LRX_getpviolcones(task, ITR, 2, nullptr, viol);
      if (!r && kind == 0) r = LRX_getdviolcones(task, ITR, 2, nullptr, viol);
      if (!r) r = LRX_updatesolutioninfo(task, ITR);
      // Read before the failure point is cleared. Clearing it lets the repeated measurement below
      // run without an injected failure.
      const bool failed = fa.failed;
      fa.fail_at = 0;
      EXPECT_TRUE(r == 0 || r == LRX_RES_ERR_SPACE) << fail << " " << r;
      if (failed && r == 0) {
        // A failure the measures absorbed must not have changed the answer.
        double p = -1;
        ASSERT_EQ(LRX_getsolutioninfo(task, ITR, &p, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr),
                  0);
        EXPECT_EQ(p, o[0]);
      }
      LRX_deletetask(&task);
      LRX_deleteenv(&env);
      // Checked after both the task and the environment are gone, so a block lost on an error path
      // remains in the live count.
      EXPECT_EQ(fa.live, 0) << fail;
      if (!failed) break;
    }
  }
}

// ---------------------------------------------------------------------------
// Matrix variables: objective terms, activities and violations against dense
// trace products and LAPACK's eigenvalues.

// A dense symmetric d x d matrix (row major).
using Dense = std::vector<double>;

// The packed order runs down the columns of the lower triangle: for d = 3 it is (0,0), (1,0),
// (2,0), (1,1), (2,1), (2,2). Each entry is written to both halves.
Dense unpack(const double *x, int d) {
  Dense X(d * d);
  int p = 0;
  for (int c = 0; c < d; c++)
    for (int r = c; r < d; r++, p++) X[r * d + c] = X[c * d + r] = x[p];
  return X;
}
// For symmetric matrices the trace of the product equals the sum of entrywise products.
// Off-diagonal entries are therefore counted twice, once from each half.
double trace(const Dense &A, const Dense &B) {
  double s = 0;
  for (size_t t = 0; t < A.size(); t++) s += A[t] * B[t];
  return s;
}
// The matrix is taken by value because dsyev overwrites its input. Eigenvalues come back in
// ascending order, so w[0] is the smallest.
double lambdamin(Dense A, int d) {
  if (d == 0) return 0;
  Vec w(d);
  EXPECT_EQ(LAPACKE_dsyev(LAPACK_ROW_MAJOR, 'N', 'L', d, A.data(), d, w.data()), 0);
  return w[0];
}

// Orders 3, 1, 2 and 4 cover the scalar case as well as larger matrices. Coefficients are random
// weighted sums of sparse matrices, mirrored in dense form, so objective, activities and dual
// residuals can be recomputed with plain loops.
TEST(SolQualityTask, MatrixVariableTerms) {
  std::mt19937_64 rng(91);
  std::normal_distribution<double> g(0, 1);
  std::uniform_int_distribution<int> key(0, 4), st(0, 9);
  const int m = 3, n = 2;
  const std::vector<int32_t> dims = {3, 1, 2, 4};
  const int p = (int)dims.size();
  for (int rep = 0; rep < 6; rep++) {
    Task t(m, n);
    const int sense = rep % 2;
    ASSERT_EQ(LRX_putobjsense(t.task, sense), 0);
    const double cfix = g(rng);
    ASSERT_EQ(LRX_putcfix(t.task, cfix), 0);
    Mat A(m, Vec(n, 0.0));
    Vec c(n);
    std::vector<int> bkc(m);
    Vec blc(m), buc(m);
    for (int i = 0; i < m; i++) {
      for (int j = 0; j < n; j++) {
        A[i][j] = g(rng);
        ASSERT_EQ(LRX_putaij(t.task, i, j, A[i][j]), 0);
      }
      bkc[i] = key(rng);
      blc[i] = g(rng);
      buc[i] = bkc[i] == LRX_BK_FX ? blc[i] : blc[i] + 1;
      ASSERT_EQ(LRX_putconbound(t.task, i, bkc[i], blc[i], buc[i]), 0);
      int32_t k;
      ASSERT_EQ(LRX_getconbound(t.task, i, &k, &blc[i], &buc[i]), 0);
      bkc[i] = k;
    }
    for (int j = 0; j < n; j++) {
      c[j] = g(rng);
      ASSERT_EQ(LRX_putcj(t.task, j, c[j]), 0);
    }
    ASSERT_EQ(LRX_appendbarvars(t.task, p, dims.data()), 0);
    // Symmetric matrices: random sparse lower triangles, kept dense here.
    std::vector<Dense> mats;
    std::vector<int> matdim;
    // Each lower entry is kept with probability 1/2. The second condition forces the entry at the
    // start of the last row if nothing was chosen before it, so the matrix has at least one
    // triplet.
    auto newmat = [&](int d) -> int64_t {
      std::vector<int32_t> si, sj;
      Vec v;
      Dense D(d * d, 0.0);
      for (int r = 0; r < d; r++)
        for (int q = 0; q <= r; q++)
          if (std::uniform_int_distribution<int>(0, 1)(rng) || (r == d - 1 && q == 0 && v.empty())) {
            si.push_back(r), sj.push_back(q), v.push_back(g(rng));
            D[r * d + q] = D[q * d + r] = v.back();
          }
      int64_t idx = -1;
      EXPECT_EQ(LRX_appendsparsesymmat(t.task, d, (int64_t)v.size(), si.data(), sj.data(), v.data(), &idx), 0);
      mats.push_back(D);
      matdim.push_back(d);
      return idx;
    };
    // A weighted sum of k new matrices of order d, put by the setter.
    auto wsum = [&](int d, int k, std::vector<int64_t> *sub, Vec *w) {
      Dense S(d * d, 0.0);
      sub->clear(), w->clear();
      for (int q = 0; q < k; q++) {
        sub->push_back(newmat(d));
        w->push_back(g(rng));
        for (int e = 0; e < d * d; e++) S[e] += w->back() * mats.back()[e];
      }
      return S;
    };
    std::vector<Dense> C(p);
    std::vector<std::vector<Dense>> Abar(m, std::vector<Dense>(p));
    for (int j = 0; j < p; j++) {
      const int d = dims[j];
      C[j].assign(d * d, 0.0);
      for (int i = 0; i < m; i++) Abar[i][j].assign(d * d, 0.0);
      std::vector<int64_t> sub;
      Vec w;
      // Matrix variable 1 keeps a zero objective coefficient, and pairs with (i + j) % 3 == 2,
      // such as (0, 2) and (1, 1), keep a zero constraint coefficient. Variable 3 gets a sum of
      // two matrices in the objective.
      if (j != 1) {
        C[j] = wsum(d, 1 + j % 2, &sub, &w);
        ASSERT_EQ(LRX_putbarcj(t.task, j, (int64_t)sub.size(), sub.data(), w.data()), 0);
      }
      for (int i = 0; i < m; i++) {
        if ((i + j) % 3 == 2) continue;
        Abar[i][j] = wsum(d, 1 + (i + j) % 2, &sub, &w);
        ASSERT_EQ(LRX_putbaraij(t.task, i, j, (int64_t)sub.size(), sub.data(), w.data()), 0);
        if (i == 0) {  // put again: the newest coefficient counts
          // The dense copy is overwritten, not added to, so the check fails if the setter
          // accumulates terms over repeated calls.
          Abar[i][j] = wsum(d, 1, &sub, &w);
          ASSERT_EQ(LRX_putbaraij(t.task, i, j, (int64_t)sub.size(), sub.data(), w.data()), 0);
        }
      }
    }
    for (int w : {ITR, BAS, ITG}) {
      Vec xc(m), xx(n), y(m), slc(m), suc(m), slx(n), sux(n), snx(n);
      for (auto *v : {&xc, &xx, &y, &slc, &suc, &slx, &sux, &snx})
        for (auto &e : *v) e = g(rng);
      ASSERT_EQ(LRX_putsolution(t.task, w, nullptr, nullptr, nullptr, xc.data(), xx.data(), y.data(), slc.data(),
                                suc.data(), slx.data(), sux.data(), snx.data()),
                0);
      std::vector<Vec> barx(p), bars(p);
      // Matrix values are put for the interior solution alone. For the other two the reference
      // leaves out the trace terms and expects matrix violations of 0.
      if (w == ITR)
        for (int j = 0; j < p; j++) {
          const int d = dims[j];
          barx[j].resize(d * (d + 1) / 2), bars[j].resize(d * (d + 1) / 2);
          for (auto &e : barx[j]) e = g(rng);
          for (auto &e : bars[j]) e = g(rng);
          if (j == 2) barx[j] = {2, 0.5, 1};  // positive definite: no violation
          ASSERT_EQ(LRX_putbarxj(t.task, w, j, barx[j].data()), 0);
          ASSERT_EQ(LRX_putbarsj(t.task, w, j, bars[j].data()), 0);
        }
      const int sta = st(rng);
      lyraxsol_setsolsta(t.task, w, sta);
      const double wb = (sta <= 3 || sta == 9) ? 1.0 : 0.0, s = sense ? -1.0 : 1.0;
      // Dense reference values.
      double pobj = wb * cfix;
      for (int j = 0; j < n; j++) pobj += c[j] * xx[j];
      Vec act(m, 0.0), pcon(m), pbar(p, 0.0), dbar(p, 0.0);
      for (int i = 0; i < m; i++)
        for (int j = 0; j < n; j++) act[i] += A[i][j] * xx[j];
      if (w == ITR)
        for (int j = 0; j < p; j++) {
          const int d = dims[j];
          const Dense X = unpack(barx[j].data(), d), S = unpack(bars[j].data(), d);
          pobj += trace(C[j], X);
          for (int i = 0; i < m; i++) act[i] += trace(Abar[i][j], X);
          // The violation of positive semidefiniteness is how far the smallest eigenvalue lies
          // below zero.
          pbar[j] = std::max(0.0, -lambdamin(X, d));
          Dense sS(d * d), R(d * d);
          for (int e = 0; e < d * d; e++) {
            sS[e] = s * S[e];
            // Dual residual of the matrix variable: C - S - sum y_i A_i, with C dropped when wb is
            // 0. The sense sign applies to the eigenvalue test of S but not to this equation. The
            // larger of the two measures is reported.
            R[e] = wb * C[j][e] - S[e];
            for (int i = 0; i < m; i++) R[e] -= y[i] * Abar[i][j][e];
          }
          double rmax = 0;
          for (double e : R) rmax = std::max(rmax, std::fabs(e));
          dbar[j] = std::max(std::max(0.0, -lambdamin(sS, d)), rmax);
        }
      for (int i = 0; i < m; i++) {
        double bv = 0;
        if (haslo(bkc[i])) bv = std::max(bv, wb * blc[i] - xc[i]);
        if (hasup(bkc[i])) bv = std::max(bv, xc[i] - wb * buc[i]);
        pcon[i] = std::max(bv, std::fabs(act[i] - xc[i]));
      }
      const double tol = 1e-10;
      Vec got(std::max(m, p), -7.0);
      ASSERT_EQ(LRX_getpviolcon(t.task, w, m, nullptr, got.data()), 0);
      for (int i = 0; i < m; i++) EXPECT_NEAR(got[i], pcon[i], tol) << "w " << w << " con " << i;
      double v;
      ASSERT_EQ(LRX_getprimalobj(t.task, w, &v), 0);
      EXPECT_NEAR(v, pobj, tol) << w;
      std::fill(got.begin(), got.end(), -7.0);
      ASSERT_EQ(LRX_getpviolbarvar(t.task, w, p, nullptr, got.data()), 0);
      ASSERT_EQ(LRX_getdviolbarvar(t.task, w, p, nullptr, got.data() + 0), 0);
      if (w == ITR) {
        // A shuffled list checks that result k belongs to sub[k] and not to matrix variable k.
        std::vector<int32_t> sub = {3, 1, 0, 2};
        ASSERT_EQ(LRX_getpviolbarvar(t.task, w, p, sub.data(), got.data()), 0);
        for (int k = 0; k < p; k++) EXPECT_NEAR(got[k], pbar[sub[k]], tol) << "pbar " << sub[k];
        ASSERT_EQ(LRX_getdviolbarvar(t.task, w, p, sub.data(), got.data()), 0);
        for (int k = 0; k < p; k++) EXPECT_NEAR(got[k], dbar[sub[k]], tol) << "dbar " << sub[k];
      }
      double o[11];
      ASSERT_EQ(LRX_getsolutioninfo(t.task, w, &o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], &o[7], &o[8], &o[9],
                                    &o[10]),
                0);
      EXPECT_NEAR(o[0], pobj, tol);
      EXPECT_NEAR(o[1], *std::max_element(pcon.begin(), pcon.end()), tol);
      EXPECT_NEAR(o[3], *std::max_element(pbar.begin(), pbar.end()), tol);
      EXPECT_NEAR(o[9], *std::max_element(dbar.begin(), dbar.end()), tol);
      ASSERT_EQ(LRX_updatesolutioninfo(t.task, w), 0);
      if (w == ITR) {
        EXPECT_EQ(lyraxinfo_getdinf(t.task, LRX_DINF_SOL_ITR_PVIOLBARVAR), o[3]);
        EXPECT_EQ(lyraxinfo_getdinf(t.task, LRX_DINF_SOL_ITR_DVIOLBARVAR), o[9]);
      }
    }
  }
}

TEST(SolQualityTask, ObjectiveAdjointAndBarxUpdate) {
  Task t(1, 1);
  // Nine entries hold the packed triangles of both matrix variables one after the other: 3 for
  // order 2, then 6 for order 3.
  double v[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(lyraxco_barcadjoint(t.task, v, 2.0), 0);  // no matrix variables: nothing
  EXPECT_EQ(v[0], 1.0);
  const int32_t dims[2] = {2, 3};
  ASSERT_EQ(LRX_appendbarvars(t.task, 2, dims), 0);
  const int32_t si[3] = {0, 1, 1}, sj[3] = {0, 0, 1};
  const double sv[3] = {1.5, -0.5, 4.0};
  int64_t idx;
  ASSERT_EQ(LRX_appendsparsesymmat(t.task, 2, 3, si, sj, sv, &idx), 0);
  const double wgt = 2.0;
  ASSERT_EQ(LRX_putbarcj(t.task, 0, 1, &idx, &wgt), 0);
  // v_0 += 0.5 * barC_0 = 0.5 * 2 * M in packed lower form; v_1 has no barC.
  EXPECT_EQ(lyraxco_barcadjoint(t.task, v, 0.5), 0);
  // The scale 0.5 and the weight 2 cancel, so the stored triplets are added as they are. The
  // off-diagonal -0.5 is added once, without a factor 2 for its mirrored entry.
  const double want[9] = {1 + 1.5, 2 - 0.5, 3 + 4.0, 4, 5, 6, 7, 8, 9};
  for (int k = 0; k < 9; k++) EXPECT_DOUBLE_EQ(v[k], want[k]) << k;
  // v += a barx of the interior solution.
  const double x0[3] = {1, 0, -1}, x1[6] = {1, 1, 1, 1, 1, 1};
  ASSERT_EQ(LRX_putbarxj(t.task, ITR, 0, x0), 0);
  ASSERT_EQ(LRX_putbarxj(t.task, ITR, 1, x1), 0);
  EXPECT_EQ(lyraxco_addbarx(t.task, ITR, v, -2.0), 0);
  // Adding -2 times barx gives 2.5 - 2, 1.5 - 0 and 7 + 2 in the first block, and lowers each
  // entry of the second by 2. The second block starts at offset 3, right after the first triangle.
  const double want2[9] = {want[0] - 2, want[1], want[2] + 2, 2, 3, 4, 5, 6, 7};
  for (int k = 0; k < 9; k++) EXPECT_DOUBLE_EQ(v[k], want2[k]) << k;
}

}  // namespace
