// The scaled Newton system of the conic method, assembled densely from its
// product with unit vectors: after the scalar row's sign is flipped it is a
// skew-symmetric matrix plus the identity on the scaled cone, slack and
// scalar blocks; its constraint block times the forward scaling W is A
// itself; its scalar column is the right-hand side data over the scaling of
// the pair tau, kappa; and the
// residual mode subtracts the right-hand side and nothing else.
#include <gtest/gtest.h>

#include <lapacke.h>

#include <cmath>
#include <random>
#include <vector>

#include "cpub/spmat.h"
#include "homo/intpntco.h"
#include "homo/ipfac.h"
#include "math/mosm.h"
#include "support/conicipm.h"
#include "support/intpntfix.h"

namespace {

using lyraxtest::ConeLayout;
using lyraxtest::conelayout;
using NewtonFix = lyraxtest::ConicIpm;
using Vec = std::vector<double>;

TEST(IntpntcoNewton, EveryConeTypeAndSemidefiniteBlocksAreSkewAroundTheIdentity) {
  std::mt19937 rng(7);
  for (int32_t trial = 0; trial < 3; trial++) {
    NewtonFix f;
    f.setup(4,
            {conelayout(INTPNTCO_CT_QUAD, 3, 0, 0, 0, 0, 0, 0, 0), conelayout(INTPNTCO_CT_QUAD, 4, 0, 1, 1, 1, 0, 1, 0),
             conelayout(INTPNTCO_CT_RQUAD, 3, 0, 0, 0, 0, 0, 0, 0), conelayout(INTPNTCO_CT_RQUAD, 4, 1, 0, 1, 0, 0, 1, 0),
             conelayout(INTPNTCO_CT_PEXP, 3, 1, 0, 1, 0, 0, 0, 0, {1}), conelayout(INTPNTCO_CT_PPOW, 3, 0, 0, 0, 0, 1, 0, 1)},
            2, 1, 1, 1, 1, rng, trial == 0 ? std::vector<int32_t>{} : std::vector<int32_t>{2, 3, 4});
    f.checkall();
  }
}

TEST(IntpntcoNewton, EdgeCases) {
  std::mt19937 rng(9);
  {  // Only linear variables, no slacks beyond them.
    NewtonFix f;
    f.setup(3, {}, 2, 1, 2, 0, 0, rng);
    f.checkall();
  }
  {  // No constraints.
    NewtonFix f;
    f.setup(0, {conelayout(INTPNTCO_CT_QUAD, 3, 0, 0, 0, 0, 0, 0, 0)}, 1, 0, 0, 1, 0, rng);
    f.checkall();
  }
  {  // No variables: only the scalar column in the constraint rows.
    NewtonFix f;
    f.setup(2, {}, 0, 0, 0, 0, 0, rng);
    const Vec r = f.apply({0.3, -0.2, 2.0});
    EXPECT_NEAR(r[0], -f.b[0] * 2.0 / 1.3, 1e-14);
    EXPECT_NEAR(r[1], -f.b[1] * 2.0 / 1.3, 1e-14);
    EXPECT_NEAR(r[2], -(f.b[0] * 0.3 - f.b[1] * 0.2) / 1.3 - 2.0, 1e-14);
  }
}

TEST(IntpntcoNewton, NoAllocationAfterSetUp) {
  lyraxtest::FailAlloc fa;
  std::mt19937 rng(13);
  NewtonFix f(&fa);
  f.setup(3, {conelayout(INTPNTCO_CT_QUAD, 4, 0, 1, 1, 0, 0, 0, 0), conelayout(INTPNTCO_CT_PEXP, 3, 0, 0, 1, 0, 0, 0, 0)}, 1,
          0, 0, 0, 0, rng, {3, 5});
  fa.fail_at = fa.count + 1;
  f.checkall();
  EXPECT_FALSE(fa.failed);
}

}  // namespace

namespace {

// The n x n matrix of a linear map on variable vectors.
template <class Fn>
Vec densemap(int32_t n, Fn fn) {
  Vec M((size_t)n * n);
  for (int32_t j = 0; j < n; j++) {
    Vec e(n, 0.0);
    e[j] = 1.0;
    fn(e.data());
    for (int32_t i = 0; i < n; i++) M[i + (size_t)j * n] = e[i];
  }
  return M;
}

Vec matmul(int32_t n, const Vec &A, const Vec &B, bool transa = false) {
  Vec C((size_t)n * n, 0.0);
  for (int32_t j = 0; j < n; j++)
    for (int32_t k = 0; k < n; k++) {
      const double b = B[k + (size_t)j * n];
      for (int32_t i = 0; i < n; i++)
        C[i + (size_t)j * n] += (transa ? A[k + (size_t)i * n] : A[i + (size_t)k * n]) * b;
    }
  return C;
}

double maxabs(const Vec &v) {
  double m = 0.0;
  for (double x : v) m = std::fmax(m, std::fabs(x));
  return m;
}

// Cone lists of the solve tests: every type, with and without attachments and fixed members.
struct Layout {
  const char *name;
  std::vector<ConeLayout> cones;
  int32_t m, nloli, nrali, nfree, g1q, g1r;
  std::vector<int32_t> blocks;
  int32_t full = -1;  // sparse A with this many full columns (the constraint matrix fills 80% at -1)
};

std::vector<Layout> layouts() {
  using lyraxtest::conelayout;
  const int32_t Q = INTPNTCO_CT_QUAD, R = INTPNTCO_CT_RQUAD, E = INTPNTCO_CT_PEXP, P = INTPNTCO_CT_PPOW;
  return {
      {"linear only", {}, 3, 3, 2, 0, 0, 0, {}},
      {"free cones",
       {conelayout(Q, 3, 0, 0, 0, 0, 0, 0, 0), conelayout(Q, 5, 0, 0, 0, 0, 0, 0, 0), conelayout(R, 3, 0, 0, 0, 0, 0, 0, 0),
        conelayout(R, 4, 0, 0, 0, 0, 0, 0, 0), conelayout(E, 3, 0, 0, 0, 0, 0, 0, 0), conelayout(P, 3, 0, 0, 0, 0, 0, 0, 0)},
       8, 2, 1, 0, 2, 2, {}},
      {"attached cones",
       {conelayout(Q, 4, 0, 1, 1, 1, 0, 1, 0), conelayout(Q, 4, 1, 0, 0, 1, 0, 0, 0), conelayout(Q, 3, 0, 0, 0, 0, 1, 1, 0),
        conelayout(R, 4, 1, 0, 1, 0, 0, 1, 0), conelayout(R, 4, 0, 1, 0, 1, 0, 0, 0), conelayout(R, 5, 1, 0, 0, 0, 0, 0, 0),
        conelayout(E, 3, 1, 0, 1, 0, 0, 0, 0, {1}), conelayout(E, 3, 2, 0, 0, 0, 0, 0, 0, {0, 2}),
        conelayout(P, 3, 0, 0, 0, 0, 1, 0, 1), conelayout(P, 3, 1, 0, 0, 0, 0, 0, 1, {2})},
       12, 1, 1, 0, 0, 0, {}},
      {"cones and semidefinite blocks",
       {conelayout(Q, 3, 0, 0, 0, 0, 0, 0, 0), conelayout(Q, 4, 0, 1, 1, 0, 0, 0, 0), conelayout(R, 4, 1, 0, 0, 0, 0, 0, 0),
        conelayout(E, 3, 0, 0, 1, 0, 0, 0, 0)},
       10, 2, 0, 0, 1, 0, {1, 3}},
      {"semidefinite blocks and free variables", {conelayout(Q, 3, 0, 0, 0, 0, 0, 0, 0)}, 6, 1, 0, 2, 1, 0, {2, 4}},
  };
}

TEST(IntpntcoAugmented, ScalingFactorsAreRootsOfTheInverseScaling) {
  std::mt19937 rng(21);
  for (const Layout &l : layouts()) {
    SCOPED_TRACE(l.name);
    NewtonFix f;
    f.setup(l.m, l.cones, l.nloli, l.nrali, l.nfree, l.g1q, l.g1r, rng, l.blocks, l.full);
    ASSERT_EQ(f.prepare(), 0);
    intpntco &st = f.s.st;
    const int32_t n = f.n;
    intpntco_scaledata data{&st, &f.it, f.it.facdiag2, f.nl};
    auto scale = [&](int32_t second, int32_t order) {
      return densemap(n, [&](double *x) { intpntco_scalevectors(&data, second, order, 1, &x); });
    };
    const Vec S = scale(0, 1), St = scale(0, 0), Si = scale(1, 1), Sit = scale(1, 0);
    // The orders are transposes, and the second set undoes the first.
    Vec eye((size_t)n * n, 0.0);
    for (int32_t j = 0; j < n; j++) eye[j + (size_t)j * n] = 1.0;
    const Vec one = matmul(n, Si, S), onet = matmul(n, Sit, St);
    for (size_t k = 0; k < eye.size(); k++) {
      EXPECT_NEAR(St[k], S[(k % n) * n + k / n], 1e-13);
      EXPECT_NEAR(one[k], eye[k], 1e-12);
      EXPECT_NEAR(onet[k], eye[k], 1e-12);
    }
    // S^T S is the inverse of M = W^T J W + E diag(wb^2) E^T on the members
    // that are not fixed (W the map to scaled coordinates), with nothing
    // coupling them to the fixed ones.
    const Vec W = f.forward();
    Vec M((size_t)n * n, 0.0);
    for (int32_t j = 0; j < n; j++)
      for (int32_t i = 0; i < n; i++)
        for (int32_t k = f.nl; k < n; k++) M[i + (size_t)j * n] += W[k + (size_t)i * n] * W[k + (size_t)j * n];
    for (int32_t s = 0; s < f.nb; s++) {
      Vec e(f.nb, 0.0), col(n, 0.0);
      e[s] = 1.0;
      intpntco_mapaxpy(&st, e.data(), col.data(), 1, -1.0);
      for (int32_t i = 0; i < n; i++)
        for (int32_t j = 0; j < n; j++) M[i + (size_t)j * n] += col[i] * col[j] * f.wb[s] * f.wb[s];
    }
    std::vector<int32_t> fixed(n, 0);
    for (int32_t i = 0; i < f.nf; i++) fixed[f.extraindex[i]] = 1;
    const Vec Minv = matmul(n, S, S, true);
    for (int32_t i = 0; i < n; i++)
      for (int32_t j = 0; j < n; j++) {
        if (fixed[i] != fixed[j]) {
          EXPECT_EQ(Minv[i + (size_t)j * n], 0.0) << i << "," << j;
          continue;
        }
        if (fixed[i]) continue;
        double s = 0.0;
        for (int32_t k = 0; k < n; k++)
          if (!fixed[k]) s += Minv[i + (size_t)k * n] * M[k + (size_t)j * n];
        EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-11) << i << "," << j;
      }
    // The factor's middle matrix D + sum weight c c^T + (u v^T + v u^T) is the same S^T S.
    Vec H((size_t)n * n, 0.0);
    for (int32_t j = 0; j < n; j++) H[j + (size_t)j * n] = f.colinclude[j] ? f.it.facdiag[j] : 0.0;
    auto colsof = [&](spm32 *X, int32_t c) {
      Vec v(n, 0.0);
      for (int32_t q = 0; q < spm32_getcolnz(X, c); q++) v[spm32_getcolsub(X, c)[q]] = spm32_getcolval(X, c)[q];
      return v;
    };
    for (int32_t c = 0; st.wcols && c < spm32_getnumcol(st.wcols); c++) {
      const Vec v = colsof(st.wcols, c);
      for (int32_t i = 0; i < n; i++)
        for (int32_t j = 0; j < n; j++) H[i + (size_t)j * n] += st.wcolval[c] * v[i] * v[j];
    }
    for (int32_t c = 0; st.wcols2 && c < spm32_getnumcol(st.wcols2); c++) {
      const Vec u = colsof(st.wcols2, c), v = colsof(st.wcols3, c);
      for (int32_t i = 0; i < n; i++)
        for (int32_t j = 0; j < n; j++) H[i + (size_t)j * n] += u[i] * v[j] + v[i] * u[j];
    }
    for (size_t k = 0; k < H.size(); k++) EXPECT_NEAR(H[k], Minv[k], 1e-11 * (1.0 + maxabs(Minv))) << k;
    // mulw is W S^T, and its flag 1 the transpose.
    const Vec Wm = densemap(n, [&](double *x) { intpntco_mulw(&st, &f.it, x, 0); });
    const Vec Wmt = densemap(n, [&](double *x) { intpntco_mulw(&st, &f.it, x, 1); });
    const Vec WS = matmul(n, W, St);
    for (size_t k = 0; k < WS.size(); k++) {
      EXPECT_NEAR(Wm[k], WS[k], 1e-12 * (1.0 + maxabs(WS)));
      EXPECT_NEAR(Wmt[k], Wm[(k % n) * n + k / n], 1e-13);
    }
  }
}

}  // namespace

namespace {

Vec randvec(int32_t n, std::mt19937 &rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vec v(n);
  for (double &x : v) x = u(rng);
  return v;
}

double norm2(const Vec &v) {
  double s = 0.0;
  for (double x : v) s += x * x;
  return std::sqrt(s);
}

// ||K d - rhs|| / ||rhs|| with K assembled densely, and the distance of d to dgesv's solution.
void checksolution(NewtonFix &f, const Vec &K, const Vec &rhs, const Vec &d, double tolres, double tolref) {
  const int32_t N = f.dim();
  Vec r(rhs);
  for (int32_t i = 0; i < N; i++) {
    double s = -rhs[i];
    for (int32_t j = 0; j < N; j++) s += K[i + (size_t)j * N] * d[j];
    r[i] = s;
  }
  EXPECT_LE(norm2(r), tolres * norm2(rhs));
  Vec A(K), x(rhs);
  std::vector<lapack_int> piv(N);
  ASSERT_EQ(LAPACKE_dgesv(LAPACK_COL_MAJOR, N, 1, A.data(), N, piv.data(), x.data(), N), 0);
  Vec diff(N);
  for (int32_t i = 0; i < N; i++) diff[i] = d[i] - x[i];
  EXPECT_LE(norm2(diff), tolref * norm2(x));
}

TEST(IntpntcoAugmented, SkewSolveSatisfiesTheNewtonSystem) {
  std::mt19937 rng(31);
  for (const Layout &l : layouts())
    for (int32_t refine : {0, 1}) {
      SCOPED_TRACE(testing::Message() << l.name << " refine " << refine);
      NewtonFix f;
      f.setup(l.m, l.cones, l.nloli, l.nrali, l.nfree, l.g1q, l.g1r, rng, l.blocks, l.full);
      ASSERT_EQ(f.prepare(), 0);
      const Vec K = f.dense();
      // The stored homogeneous solution is reused by a second right-hand side.
      for (int32_t computeh : {1, 0}) {
        const Vec rhs = randvec(f.dim(), rng);
        const Vec d = f.solve(rhs, refine, computeh);
        EXPECT_EQ(f.s.st.resp, 0);
        checksolution(f, K, rhs, d, 1e-10, 1e-8);
      }
    }
}

}  // namespace

namespace {

// A normal-equation solve that fails at its failat-th call with the given status.
struct FailingSolve {
  static inline int32_t failat = 0, calls = 0, status = 0;
  static inline decltype(ipfac_ops::solve) real = nullptr;
  static int32_t run(ipfac *F, int32_t nthreads, spmat *A, spmat *Arows, const mosm *barA, void *handle,
                     ipfac_xscalefn xscale, ipfac_sscalefn barscale, int32_t nrhs, double *const *rx,
                     double *const *rs, double *const *ry, double *const *dx, double *const *ds, double *const *dy,
                     double *work, int64_t woff, int64_t wend) {
    if (++calls == failat) return status;
    return real(F, nthreads, A, Arows, barA, handle, xscale, barscale, nrhs, rx, rs, ry, dx, ds, dy, work, woff, wend);
  }
};

// A solve that runs out of scratch or fails in the sparse factor ends the
// Newton solve with the state's result code set (1 out of space, 10 a
// numerical failure of the factor, which the loop retries with more
// regularization), whichever of the homogeneous, the right-hand side or a
// refinement solve fails, and no scalar is formed after a failed solve.
TEST(IntpntcoAugmented, AFailedNormalEquationSolveEndsTheSolve) {
  std::mt19937 rng(41);
  const Layout l = layouts()[3];
  for (int32_t status : {1, 2, 3})
    for (int32_t failat : {1, 2, 3}) {
      SCOPED_TRACE(testing::Message() << "status " << status << " at call " << failat);
      NewtonFix f;
      f.setup(l.m, l.cones, l.nloli, l.nrali, l.nfree, l.g1q, l.g1r, rng, l.blocks, l.full);
      ASSERT_EQ(f.prepare(), 0);
      FailingSolve::real = f.F->op.solve;
      FailingSolve::calls = 0;
      FailingSolve::failat = failat;
      FailingSolve::status = status;
      f.F->op.solve = FailingSolve::run;
      const Vec d = f.solve(randvec(f.dim(), rng), 1, 1);
      EXPECT_EQ(f.s.st.resp, status == 1 ? 1 : 10);
      EXPECT_EQ(FailingSolve::calls, failat);
      if (failat <= 2) EXPECT_TRUE(std::isnan(d[f.dim() - 1]));
      EXPECT_EQ(f.s.stat.ipints[IPSTAT_INT_ITREFSTEPS], failat == 3 ? 1 : 0);
    }
}

// Refinement: off (and log level at most 1) no residual is formed; on, at
// most 3 steps without exponential and power cones; the solve allocates
// nothing and takes a work block of exactly its announced size.
TEST(IntpntcoAugmented, RefinementStepsAndWork) {
  std::mt19937 rng(43);
  const std::vector<Layout> all = layouts();
  {
    NewtonFix f;
    const Layout &l = all[1];
    f.setup(l.m, l.cones, l.nloli, l.nrali, l.nfree, l.g1q, l.g1r, rng, l.blocks, l.full);
    ASSERT_EQ(f.prepare(), 0);
    f.s.st.param.timinglevel = 1;
    const Vec K = f.dense(), rhs = randvec(f.dim(), rng);
    checksolution(f, K, rhs, f.solve(rhs, 0), 1e-10, 1e-8);
    EXPECT_EQ(f.s.stat.ipcallcounts[IPSTAT_TIMER_ITREF], 0);
    EXPECT_EQ(f.s.stat.ipcallcounts[IPSTAT_TIMER_SKEW], 1);
    EXPECT_EQ(f.s.stat.ipcallcounts[IPSTAT_TIMER_AUGMENTED], 2);
    EXPECT_EQ(f.s.stat.ipints[IPSTAT_INT_ITREFSTEPS], 0);
  }
  {  // Without exponential and power cones, under a failing allocator.
    lyraxtest::FailAlloc fa;
    NewtonFix f(&fa);
    const Layout &l = all[4];
    f.setup(l.m, l.cones, l.nloli, l.nrali, l.nfree, l.g1q, l.g1r, rng, l.blocks, l.full);
    ASSERT_EQ(f.prepare(), 0);
    const Vec K = f.dense(), rhs = randvec(f.dim(), rng);
    fa.fail_at = fa.count + 1;
    const Vec d = f.solve(rhs, 1, 1, f.solvesize);
    EXPECT_FALSE(fa.failed);
    EXPECT_EQ(f.s.st.resp, 0);
    checksolution(f, K, rhs, d, 1e-13, 1e-8);
    EXPECT_GE(f.s.stat.ipints[IPSTAT_INT_ITREFSTEPS], 1);
    EXPECT_LE(f.s.stat.ipints[IPSTAT_INT_ITREFSTEPS], 3);
    fa.fail_at = 0;
  }
  {  // No variables, constraints or slacks: only the scalar, -rhs.
    NewtonFix f;
    f.setup(0, {}, 0, 0, 0, 0, 0, rng);
    ASSERT_EQ(f.prepare(), 0);
    const Vec d = f.solve({0.75}, 1);
    EXPECT_EQ(f.s.st.resp, 0);
    EXPECT_NEAR(d[0], -0.75, 1e-15);
  }
}

}  // namespace

namespace {

// At the standard starting point of every cone layout: the scaled cost is
// the scalar column of the Newton system (G^T c / dk, G the map to original
// coordinates), the scaling preparation succeeds and the skew solve meets
// the Newton equations.
TEST(IntpntcoAugmented, NewtonStepAtTheStartingPoint) {
  std::mt19937 rng(47);
  for (const Layout &l : layouts()) {
    SCOPED_TRACE(l.name);
    NewtonFix f;
    f.setup(l.m, l.cones, l.nloli, l.nrali, l.nfree, l.g1q, l.g1r, rng, l.blocks, l.full);
    ASSERT_EQ(f.startpoint(), 0);
    ASSERT_EQ(f.prepare(), 0);
    const int32_t N = f.dim();
    const Vec K = f.dense();
    for (int32_t j = 0; j < f.n; j++)
      EXPECT_NEAR(K[j + (size_t)(N - 1) * N], f.cbar[j] / f.it.dtau, 1e-13) << j;
    for (int32_t refine : {0, 1}) {
      const Vec rhs = randvec(N, rng);
      checksolution(f, K, rhs, f.solve(rhs, refine), refine ? 1e-13 : 1e-10, 1e-8);
    }
  }
}

}  // namespace

namespace {

// Full columns of a sparse constraint matrix kept out of the sparse factor
// (the dense part of the normal equations): the solve still meets the Newton
// equations.
TEST(IntpntcoAugmented, DenseColumnsOfTheNormalEquations) {
  using lyraxtest::conelayout;
  std::mt19937 rng(53);
  NewtonFix f;
  f.setup(300, {conelayout(INTPNTCO_CT_QUAD, 3, 0, 0, 0, 0, 0, 0, 0), conelayout(INTPNTCO_CT_QUAD, 4, 0, 1, 1, 0, 0, 0, 0),
                conelayout(INTPNTCO_CT_RQUAD, 3, 0, 0, 0, 0, 0, 0, 0), conelayout(INTPNTCO_CT_PEXP, 3, 0, 0, 1, 0, 0, 0, 0)},
          560, 20, 0, 1, 1, rng, {2}, 5);
  ASSERT_EQ(f.prepare(1), 0);
  ASSERT_NE(f.F->dense, nullptr);
  const Vec K = f.dense();
  for (int32_t refine : {0, 1}) {
    const Vec rhs = randvec(f.dim(), rng);
    checksolution(f, K, rhs, f.solve(rhs, refine), refine ? 1e-12 : 1e-10, 1e-8);
  }
}

// A large quadratic cone whose scaling point lies far from the cone's axis
// (w0 near 3.5e5, as a large cone of a problem near its optimum), free or
// with a bounded head member, its low-rank term in the dense part of the
// normal equations: the unrefined solve's backward error
// ||K d - rhs|| / (||K|| ||d|| + ||rhs||) (infinity norms) grows with w0,
// from 9e-15 at w0 = 3.5e3 to 2e-13 and 3e-12 here. The refined solve must
// meet the Newton equations to rounding.
TEST(IntpntcoAugmented, RefinementRepairsAnIllConditionedConeScaling) {
  using lyraxtest::conelayout;
  struct Case {
    const char *name;
    std::vector<lyraxtest::ConeLayout> cones;
    int32_t g1q, big;  // first-group quadratic cones, index of the large cone
  };
  const int32_t Q = INTPNTCO_CT_QUAD, dim = 250;
  const Case cases[] = {
      {"free", {conelayout(Q, dim, 0, 0, 0, 0, 0, 0, 0), conelayout(Q, 3, 0, 0, 0, 0, 0, 0, 0)}, 2, 0},
      {"bounded head", {conelayout(Q, 3, 0, 0, 0, 0, 0, 0, 0), conelayout(Q, dim, 0, 0, 1, 0, 0, 0, 0)}, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(53);
    NewtonFix f;
    f.setup(300, c.cones, 300, 0, 0, c.g1q, 0, rng, {}, 0);
    const int32_t o = f.s.st.conestart[c.big] - f.s.st.conestart[0];
    double q = 1.0;
    for (int32_t i = 1; i < dim; i++) f.w[o + i] *= 1e6 / std::sqrt((double)dim), q += f.w[o + i] * f.w[o + i];
    f.w[o] = std::sqrt(q);
    ASSERT_GT(f.w[o], 1e5);
    ASSERT_EQ(f.prepare(1), 0);
    ASSERT_NE(f.F->dense, nullptr);
    const Vec K = f.dense();
    const int32_t N = f.dim();
    const Vec rhs = randvec(N, rng);
    const Vec d = f.solve(rhs, 1);
    double rn = 0.0, kn = 0.0, dn = 0.0, bn = 0.0;
    for (int32_t i = 0; i < N; i++) {
      double r = -rhs[i], row = 0.0;
      for (int32_t j = 0; j < N; j++) {
        r += K[i + (size_t)j * N] * d[j];
        row += std::fabs(K[i + (size_t)j * N]);
      }
      rn = std::fmax(rn, std::fabs(r));
      kn = std::fmax(kn, row);
      dn = std::fmax(dn, std::fabs(d[i]));
      bn = std::fmax(bn, std::fabs(rhs[i]));
    }
    EXPECT_LE(rn / (kn * dn + bn), 1e-15);
  }
}

}  // namespace
