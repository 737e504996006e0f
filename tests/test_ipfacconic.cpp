// The conic Newton solve after the conic factor, against LAPACK: the scaled
// augmented system [-I, W A'; A W, 0] (dx, dy) = (rx, ry) solved densely,
// whose y part is (A H A')^-1 (ry + A W rx) and whose x part is
// W A' dy - rx, with H = diag(D) + the rank-one groups + the pair terms and
// W its symmetric root applied by the callbacks. D spreads over twelve
// orders of magnitude; also rank deficiency, a NaN scaling, nrhs = 0, no
// columns, 1 to 8 workers and failing allocations.
#include <algorithm>
#include <gtest/gtest.h>
#include <lapacke.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cpub/bufenv.h"
#include "cpub/parallel.h"
#include "homo/ipfac.h"
#include "homo/ipfacdense.h"
#include "homo/ipfacconic.h"
#include "math/mosm.h"
#include "math/spchol.h"
#include "math/spm32.h"
#include "support/lptask.h"
#include "support/testsupport.h"
#include "support/testtask.h"

using namespace lyraxtest;

namespace {

using Vec = std::vector<double>;
using Col = std::vector<std::pair<int32_t, double>>;

struct Problem {
  int32_t m = 0, n = 0;
  LpData d;
  Vec D;
  std::vector<Col> groups;  // rank-one groups over the columns of A
  Vec weights;
  std::vector<Col> pu, pv;  // pairs: v has one entry, inside u's pattern
  std::vector<int32_t> diag;  // the set-up's diagonal mask (empty: none)
};

// m rows, n sparse columns (3 entries each, every row covered), the last
// eighth parallel to earlier columns, D log-uniform in [1e-6, 1e6]; ng
// rank-one groups (the last one with a negative weight when ng > 1) and np
// pairs on disjoint column sets, whose columns keep D >= 1 so that H stays
// positive definite.
Problem makeproblem(int32_t m, int32_t n, int32_t ng, int32_t np, uint32_t seed, bool duprow = false) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> row(0, m > 0 ? m - 1 : 0);
  std::uniform_real_distribution<double> val(0.5, 2.0), u(-1.0, 1.0), ex(-6.0, 6.0), exbig(0.0, 6.0);
  Problem p;
  p.m = m;
  p.n = n;
  p.d = LpData(m, n);
  for (int32_t j = 0; j < n; ++j) {
    if (j >= n - n / 8 && j > 0 && n >= 16) {
      const int32_t src = j % (n / 2);
      const double f = j % 2 ? -2.5 : 0.5;
      for (auto [i, v] : p.d.cols[src]) p.d.entry(i, j, f * v);
      continue;
    }
    std::set<int32_t> rows;
    if (j < m) rows.insert(j);
    while ((int32_t)rows.size() < std::min(3, m)) rows.insert(row(rng));
    for (int32_t i : rows) p.d.entry(i, j, val(rng) * (u(rng) < 0 ? -1 : 1));
  }
  if (duprow)  // the last row a copy of row 0: A A' is singular
    for (int32_t j = 0; j < n; ++j) {
      Col keep;
      double v0 = 0.0;
      for (auto e : p.d.cols[j])
        if (e.first != m - 1) keep.push_back(e);
      for (auto e : keep)
        if (e.first == 0) v0 = e.second;
      if (v0 != 0.0) keep.push_back({m - 1, v0});
      p.d.cols[j] = keep;
    }
  p.D.resize(n);
  for (auto &x : p.D) x = std::pow(10.0, ex(rng));
  int32_t next = 1;  // columns handed out to the groups and pairs in turn
  auto take = [&](int32_t len) {
    Col c;
    for (int32_t q = 0; q < len && next < n; ++q, next += 2) {
      c.push_back({next, u(rng)});
      p.D[next] = std::pow(10.0, exbig(rng));
    }
    return c;
  };
  for (int32_t g = 0; g < ng; ++g) {
    Col c = take(2 + g % 4);
    const bool neg = ng > 1 && g == ng - 1;
    if (neg)
      for (auto &e : c) e.second *= 0.1;
    p.groups.push_back(c);
    p.weights.push_back(neg ? -0.5 : 0.5 + g);
  }
  for (int32_t k = 0; k < np; ++k) {
    Col c = take(3);
    for (auto &e : c) e.second *= 0.2;
    p.pu.push_back(c);
    p.pv.push_back({{c[1].first, 0.1 + 0.05 * k}});
  }
  return p;
}

// Dense columns from column n/2 on (the groups and pairs use low columns):
// full ones cover every row, parallel ones are scaled copies of them.
void makedense(Problem &p, int32_t full, int32_t parallel, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> val(0.5, 2.0);
  const int32_t j0 = p.n / 2;
  for (int32_t k = 0; k < full; ++k) {
    auto &c = p.d.cols[j0 + k];
    c.clear();
    for (int32_t i = 0; i < p.m; ++i) c.push_back({i, val(rng) * (i % 3 ? 1.0 : -1.0)});
  }
  for (int32_t k = 0; k < parallel; ++k) {
    auto &c = p.d.cols[j0 + full + k];
    c.clear();
    for (auto [i, v] : p.d.cols[j0 + k % full]) c.push_back({i, (k % 2 ? -1.5 : 3.0) * v});
  }
}

spm32 *makespm(const LpEnv &env, int32_t n, const std::vector<Col> &cols) {
  int64_t nz = 0;
  for (auto &c : cols) nz += (int64_t)c.size();
  spm32 *X = spm32_create(env.sys, env.menv, (int32_t)cols.size(), n, nz);
  int64_t p = 0;
  for (size_t j = 0; j < cols.size(); ++j) {
    X->start[j] = p;
    X->nzs[j] = (int32_t)cols[j].size();
    for (auto [r, v] : cols[j]) X->sub[p] = r, X->val[p++] = v;
  }
  return X;
}

// H = diag(D) + sum w g g' + sum (u v' + v u'), and its symmetric root W
// with W^-1: diagonal outside the coupled columns, dense on them.
struct Scaling {
  int32_t n = 0;
  Vec root, iroot;             // diagonal part
  std::vector<int32_t> cset;  // coupled columns
  Vec Wc, Wci;                 // their |cset| x |cset| root and its inverse

  explicit Scaling(const Problem &p) : n(p.n), root(p.n), iroot(p.n) {
    std::set<int32_t> cs;
    for (auto &g : p.groups)
      for (auto e : g) cs.insert(e.first);
    for (auto &u : p.pu)
      for (auto e : u) cs.insert(e.first);
    cset.assign(cs.begin(), cs.end());
    for (int32_t j = 0; j < n; ++j) root[j] = std::sqrt(p.D[j]), iroot[j] = p.D[j] > 0.0 ? 1.0 / root[j] : 0.0;
    const int32_t c = (int32_t)cset.size();
    if (c == 0) return;
    // H on the coupled columns.
    std::vector<int32_t> pos(n, -1);
    for (int32_t a = 0; a < c; ++a) pos[cset[a]] = a;
    Vec M((size_t)c * c, 0.0), ev(c);
    auto at = [&](int32_t r, int32_t q) -> double & { return M[(size_t)pos[q] * c + pos[r]]; };
    for (int32_t a = 0; a < c; ++a) at(cset[a], cset[a]) = p.D[cset[a]];
    for (size_t g = 0; g < p.groups.size(); ++g)
      for (auto [r1, v1] : p.groups[g])
        for (auto [r2, v2] : p.groups[g]) at(r1, r2) += p.weights[g] * v1 * v2;
    for (size_t k = 0; k < p.pu.size(); ++k)
      for (auto [r1, v1] : p.pu[k])
        for (auto [r2, v2] : p.pv[k]) at(r1, r2) += v1 * v2, at(r2, r1) += v1 * v2;
    EXPECT_EQ(LAPACKE_dsyev(LAPACK_COL_MAJOR, 'V', 'L', c, M.data(), c, ev.data()), 0);
    Wc.assign((size_t)c * c, 0.0);
    Wci.assign((size_t)c * c, 0.0);
    for (int32_t k = 0; k < c; ++k) {
      EXPECT_GT(ev[k], 0.0);
      const double s = std::sqrt(ev[k]);
      for (int32_t a = 0; a < c; ++a)
        for (int32_t b = 0; b < c; ++b) {
          const double q = M[(size_t)k * c + a] * M[(size_t)k * c + b];
          Wc[(size_t)b * c + a] += s * q;
          Wci[(size_t)b * c + a] += q / s;
        }
    }
  }
  void apply(int32_t inverse, double *v) const {
    const int32_t c = (int32_t)cset.size();
    Vec in(c), out(c, 0.0);
    for (int32_t a = 0; a < c; ++a) in[a] = v[cset[a]];
    const Vec &M = inverse ? Wci : Wc;
    for (int32_t b = 0; b < c; ++b)
      for (int32_t a = 0; a < c; ++a) out[a] += M[(size_t)b * c + a] * in[b];
    for (int32_t j = 0; j < n; ++j) v[j] *= inverse ? iroot[j] : root[j];
    for (int32_t a = 0; a < c; ++a) v[cset[a]] = out[a];
  }
  // The callback: every variant applies W (inverse 1: W^-1).
  static void xscale(void *h, int32_t inverse, int32_t variant, int32_t count, double *const *v) {
    (void)variant;
    for (int32_t k = 0; k < count; ++k) static_cast<const Scaling *>(h)->apply(inverse, v[k]);
  }
};

// The x and y parts of the dense augmented system's solution.
void reference(const Problem &p, const Scaling &S, const Vec &rx, const Vec &ry, Vec &dx, Vec &dy) {
  const int32_t n = p.n, m = p.m, N = n + m;
  Vec A = p.d.dense(), K((size_t)N * N, 0.0), z(N);
  auto at = [&](int32_t r, int32_t c) -> double & { return K[(size_t)c * N + r]; };
  for (int32_t j = 0; j < n; ++j) {
    at(j, j) = -1.0;
    Vec e(n, 0.0);  // column j of W
    e[j] = 1.0;
    S.apply(0, e.data());
    Vec aw(m, 0.0);  // column j of A W
    for (int32_t k = 0; k < n; ++k)
      if (e[k] != 0.0)
        for (int32_t i = 0; i < m; ++i) aw[i] += A[(size_t)k * m + i] * e[k];
    for (int32_t i = 0; i < m; ++i) at(n + i, j) = at(j, n + i) = aw[i];
  }
  std::copy(rx.begin(), rx.end(), z.begin());
  std::copy(ry.begin(), ry.end(), z.begin() + n);
  const Vec b = z, K0 = K;
  std::vector<lapack_int> piv(N);
  ASSERT_EQ(LAPACKE_dgesv(LAPACK_COL_MAJOR, N, 1, K.data(), N, piv.data(), z.data(), N), 0);
  // Two refinement steps with residuals in long double: the reference then
  // holds far more digits than the tolerances ask.
  for (int32_t step = 0; step < 2; ++step) {
    Vec r(N);
    for (int32_t i = 0; i < N; ++i) {
      long double s = b[i];
      for (int32_t j = 0; j < N; ++j) s -= (long double)K0[(size_t)j * N + i] * z[j];
      r[i] = (double)s;
    }
    ASSERT_EQ(LAPACKE_dgetrs(LAPACK_COL_MAJOR, 'N', N, 1, K.data(), N, piv.data(), r.data(), N), 0);
    for (int32_t i = 0; i < N; ++i) z[i] += r[i];
  }
  dx.assign(z.begin(), z.begin() + n);
  dy.assign(z.begin() + n, z.end());
}

double relerr(const Vec &got, const Vec &want) {
  double num = 0.0, den = 0.0;
  for (size_t i = 0; i < got.size(); ++i) {
    num += (got[i] - want[i]) * (got[i] - want[i]);
    den += want[i] * want[i];
  }
  return den > 0.0 ? std::sqrt(num / den) : std::sqrt(num);
}

Vec randvec(int32_t len, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vec r(len);
  for (auto &x : r) x = u(rng);
  return r;
}

// The conic factor object of a problem, set up and factored.
struct Fixture {
  LpEnv env;
  bufenv *buf2 = nullptr;
  opttask *t = nullptr;
  spm32 *W = nullptr, *U = nullptr, *V = nullptr;
  ipfac *F = nullptr;
  Problem p;
  Scaling S;
  Vec work;
  int32_t setupstatus = -1;

  explicit Fixture(Problem pr, int32_t parallel = 0, int32_t densecols = 0, FailAlloc *fa = nullptr,
                   int32_t cpuclass = 0)
      : env(fa, cpuclass), p(std::move(pr)), S(p) {
    buf2 = bufenv_create(env.sys, 64, 1);
    t = make_task(env, p.d);
    const int32_t k = (int32_t)p.groups.size(), e = (int32_t)p.pu.size();
    if (k > 0) W = makespm(env, p.n, p.groups);
    if (e > 0) U = makespm(env, p.n, p.pu), V = makespm(env, p.n, p.pv);
    F = ipfac_create(env.sys, env.pool, buf2, env.menv, nullptr, parallel, p.m, p.n, 0, k, e, 0);
    if (!t || !F || (k > 0 && !W) || (e > 0 && (!U || !V))) return;
    ipfac_setiparam(F, 5, densecols);
    setupstatus = F->op.setup(F, p.diag.empty() ? nullptr : p.diag.data(), nullptr, nullptr, W, U, V, t->a, t->at,
                              nullptr, nullptr);
    int64_t isize = 0, rsize = 0;
    F->op.worksizes(F, &isize, &rsize);
    work.assign((size_t)rsize + 8, 0.0);
  }
  ~Fixture() {
    ipfac_destroy(&F);
    spm32_free(&W);
    spm32_free(&U);
    spm32_free(&V);
    opttask_destroy(&t);
    bufenv_delete(&buf2);
    EXPECT_EQ(env.finish(), 0) << "blocks left behind";
  }
  int32_t factor(const double *D = nullptr) {
    return F->op.factor(F, D ? D : p.D.data(), W, p.weights.data(), U, V, nullptr, t->a, t->at, nullptr, 0, nullptr,
                        0, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  int32_t solve(const Vec &rx, const Vec &ry, Vec &dx, Vec &dy, int32_t nrhs = 1) {
    dx.resize(p.n);
    dy.resize(p.m);
    double *bx = const_cast<double *>(rx.data()), *by = const_cast<double *>(ry.data());
    double *x = dx.data(), *y = dy.data();
    return F->op.solve(F, F->numtasks, t->a, t->at, nullptr, &S, Scaling::xscale, nullptr, nrhs, &bx, nullptr, &by,
                       &x, nullptr, &y, work.data(), 0, (int64_t)work.size());
  }
};

// The problem factored and solved with dense detection on (road 1) and off
// (road 0, which must have no dense part): each road's dx and dy; check
// sees the object of road 1. When road 1 finds nothing dense the two roads
// are one: road 0 is not run and takes road 1's answers.
template <class Check>
void bothroads(const Problem &pr, const Vec &rx, const Vec &ry, Check check, Vec dx[2], Vec dy[2]) {
  for (int32_t dense : {1, 0}) {
    Fixture fx(pr, 0, dense);
    ASSERT_EQ(fx.setupstatus, 0);
    if (dense) {
      check(fx.F);
      if (testing::Test::HasFatalFailure()) return;
    } else {
      ASSERT_EQ(fx.F->dense, nullptr);
    }
    ASSERT_EQ(fx.factor(), 0);
    ASSERT_EQ(fx.solve(rx, ry, dx[dense], dy[dense]), 0);
    if (dense && !fx.F->dense) {
      dx[0] = dx[1], dy[0] = dy[1];
      return;
    }
  }
}

TEST(IpfacConic, SolveMatchesTheDenseSystem) {
  struct Case {
    int32_t m, n, groups, pairs;
  } cases[] = {{30, 70, 0, 0}, {60, 150, 3, 0}, {80, 200, 4, 2}, {1, 3, 0, 0}, {2, 5, 1, 0}, {200, 500, 6, 3}};
  uint32_t seed = 5;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "m " << c.m << " n " << c.n << " groups " << c.groups << " pairs "
                                    << c.pairs);
    Fixture fx(makeproblem(c.m, c.n, c.groups, c.pairs, seed++));
    ASSERT_EQ(fx.setupstatus, 0);
    ASSERT_EQ(fx.factor(), 0);
    for (int32_t rep = 0; rep < 2; ++rep) {
      Vec rx = randvec(c.n, seed++), ry = randvec(c.m, seed++), dx, dy, wx, wy;
      ASSERT_EQ(fx.solve(rx, ry, dx, dy), 0);
      reference(fx.p, fx.S, rx, ry, wx, wy);
      EXPECT_LT(relerr(dy, wy), 1e-8);
      EXPECT_LT(relerr(dx, wx), 1e-8);
    }
  }
}

// Dense columns kept out of the sparse factor and brought back by the
// correction between the triangular solves: the same answers as LAPACK and
// as the factor without detection. The last case (full columns with two
// parallel copies, scalings up to 1e6) is conditioned so that the normal
// equations hold about 3e-8 to 1.1e-7 on either road, by the BLAS kernels of
// the processor.
TEST(IpfacConic, DenseColumnsMatchTheDenseSystem) {
  struct Case {
    int32_t m, n, groups, pairs, full, parallel;
    double tol;
  } cases[] = {{300, 600, 3, 1, 5, 0, 1e-8}, {300, 700, 2, 0, 4, 2, 1e-8}, {260, 600, 0, 0, 3, 2, 3e-7}};
  uint32_t seed = 201;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "m " << c.m << " n " << c.n << " full " << c.full << " parallel "
                                    << c.parallel);
    Problem pr = makeproblem(c.m, c.n, c.groups, c.pairs, seed++);
    makedense(pr, c.full, c.parallel, seed++);
    Vec rx = randvec(c.n, seed++), ry = randvec(c.m, seed++), wx, wy;
    {
      Scaling S(pr);
      reference(pr, S, rx, ry, wx, wy);
    }
    Vec dx[2], dy[2];
    ASSERT_NO_FATAL_FAILURE(
        bothroads(pr, rx, ry,
                  [&](ipfac *F) {
                    ASSERT_NE(F->dense, nullptr);
                    EXPECT_GE(ipfac_getcounter(F, 6), c.full);
                  },
                  dx, dy));
    for (int32_t dense : {1, 0}) {
      EXPECT_LT(relerr(dy[dense], wy), c.tol) << "dense " << dense;
      EXPECT_LT(relerr(dx[dense], wx), c.tol) << "dense " << dense;
    }
    EXPECT_LT(relerr(dx[1], dx[0]), c.tol);
    EXPECT_LT(relerr(dy[1], dy[0]), c.tol);
  }
}

// Groups and pairs reaching dense columns make blocks of the dense part: a
// pair whose u holds a dense column (its block of the two-vector kind), a
// group on a dense column beside a second group on one of its columns with
// entries in A (the two-group kind), a group on a dense column alone; and,
// with no dense column at all, a wide group flagged by itself: its one extra
// term and no Schur range, so that the Schur factor is skipped. Against the
// dense system and equal to detection off.
TEST(IpfacConic, GroupsOnDenseColumnsMatchTheDenseSystem) {
  struct Case {
    int32_t type, groups, pairs;
    bool wide;
  } cases[] = {{3, 2, 2, false}, {5, 2, 1, false}, {2, 3, 1, false}, {2, 2, 1, true}};
  uint32_t seed = 401;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " wide " << c.wide);
    const int32_t m = 300, n = 600, j0 = n / 2;
    Problem pr = makeproblem(m, n, c.groups, c.pairs, seed++);
    if (!c.wide) makedense(pr, 4, 0, seed++);
    std::mt19937 rng(seed++);
    std::uniform_real_distribution<double> u(0.1, 0.3);
    // Moderate scalings: the normal equations then hold to 1e-9 on either road.
    for (int32_t j = 0; j < n; ++j) pr.D[j] = 1.5 + 0.5 * std::sin((double)j);
    pr.D[j0] = pr.D[j0 + 1] = 10.0;
    if (c.wide) {
      Col g;
      for (int32_t j = 16; j < 298; j += 2) g.push_back({j, 0.1 * std::cos((double)j)});
      pr.groups.push_back(g);
      pr.weights.push_back(0.6);
    } else if (c.type == 3) {
      pr.pu[0].push_back({j0, u(rng)});
    } else {
      pr.groups[0].push_back({j0 + 1, u(rng)});
      if (c.type == 5) {  // a second group on a column of the first, with entries in A
        pr.groups.push_back({{pr.groups[0][0].first, 0.7}});
        pr.weights.push_back(0.4);
      }
    }
    Vec rx = randvec(n, seed++), ry = randvec(m, seed++), wx, wy;
    {
      Scaling S(pr);
      reference(pr, S, rx, ry, wx, wy);
    }
    Vec dx[2], dy[2];
    auto check = [&](ipfac *F) {
      ASSERT_NE(F->dense, nullptr);
      const ipfacdense *D = F->dense;
      EXPECT_EQ(std::count(D->blktype, D->blktype + D->nblk, c.type), 1);
      if (c.wide) {
        EXPECT_EQ(D->nblk, 1);
        EXPECT_EQ(D->nschur, 0);
        EXPECT_EQ(D->schurchol, nullptr);
      }
    };
    ASSERT_NO_FATAL_FAILURE(bothroads(pr, rx, ry, check, dx, dy));
    for (int32_t dense : {1, 0}) {
      EXPECT_LT(relerr(dy[dense], wy), 1e-9) << "dense " << dense;
      EXPECT_LT(relerr(dx[dense], wx), 1e-9) << "dense " << dense;
    }
    EXPECT_LT(relerr(dx[1], dx[0]), 1e-9);
    EXPECT_LT(relerr(dy[1], dy[0]), 1e-9);
  }
}

// Blocks of structured groups (type 7): columns without a diagonal (mask 0,
// D 0) scaled by unit-weight groups alone, whose vectors are the rows of a
// square M over the block's columns, so that H = M'M there. The columns
// together reach most rows, so their groups are dense. dy is the dense
// system's; dx on such a block is M (A' dy - W^-1 rx) there, which is the
// dense system's W A' dy - rx when M is symmetric positive definite (then M
// is H's root W). A general M catches a transposed M anywhere on the road.
// Beside the blocks in the first case: dense columns with a parallel copy
// (type 6) and a wide group flagged by itself (type 2: an extra whose
// coupling with the type-7 positions goes through M). Equal to detection
// off (dy always, dx with a symmetric M).
TEST(IpfacConic, StructuredGroupBlocksMatchTheDenseSystem) {
  struct Case {
    std::vector<int32_t> sizes;
    bool others, symmetric;
  } cases[] = {{{3, 2}, true, false}, {{1, 4}, false, true}};
  uint32_t seed = 601;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "blocks " << c.sizes.size() << " others " << c.others);
    const int32_t m = 300, n = 600;
    Problem pr = makeproblem(m, n, 2, 1, seed++);
    std::mt19937 rng(seed++);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_int_distribution<int32_t> row(0, m - 1);
    if (c.others) {
      makedense(pr, 3, 1, seed++);
      Col g;
      for (int32_t j = 16; j < 298; j += 2) g.push_back({j, 0.1 * std::cos((double)j)});
      pr.groups.push_back(g);
      pr.weights.push_back(0.6);
    }
    // Moderate scalings: the normal equations then hold to 1e-8 on either road.
    for (int32_t j = 0; j < n; ++j) pr.D[j] = 1.5 + 0.5 * std::sin((double)j);
    pr.diag.assign(n, 1);
    std::vector<std::vector<int32_t>> bcols;
    std::vector<Vec> bM;
    int32_t j = 470;
    for (int32_t h : c.sizes) {
      std::vector<int32_t> cols;
      for (int32_t p = 0; p < h; ++p, j += 3) {
        cols.push_back(j);
        pr.diag[j] = 0;
        pr.D[j] = 0.0;
        auto &a = pr.d.cols[j];  // 250 rows: the block reaches most rows
        std::set<int32_t> rows;
        while ((int32_t)rows.size() < 250) rows.insert(row(rng));
        a.clear();
        for (int32_t i : rows) a.push_back({i, u(rng)});
      }
      Vec B((size_t)h * h), M((size_t)h * h);
      for (auto &x : B) x = u(rng);
      for (int32_t r = 0; r < h; ++r)
        for (int32_t q = 0; q < h; ++q) {
          double s = r == q ? 1.0 : 0.0;
          if (c.symmetric) {
            for (int32_t k = 0; k < h; ++k) s += B[r + (size_t)k * h] * B[q + (size_t)k * h] / h;
          } else {
            s += 0.4 * B[r + (size_t)q * h];
          }
          M[r + (size_t)q * h] = s;
        }
      for (int32_t r = 0; r < h; ++r) {
        Col g;
        for (int32_t q = 0; q < h; ++q) g.push_back({cols[q], M[r + (size_t)q * h]});
        pr.groups.push_back(g);
        pr.weights.push_back(1.0);
      }
      bcols.push_back(cols);
      bM.push_back(M);
    }
    Vec rx = randvec(n, seed++), ry = randvec(m, seed++), wx, wy;
    Vec wx7;  // dx on the dense road: M (A' dy - W^-1 rx) on the blocks
    {
      Scaling S(pr);
      reference(pr, S, rx, ry, wx, wy);
      Vec t = rx, A = pr.d.dense();
      S.apply(1, t.data());
      wx7 = wx;
      for (size_t k = 0; k < bcols.size(); ++k) {
        const int32_t h = (int32_t)bcols[k].size();
        Vec g(h);
        for (int32_t q = 0; q < h; ++q) {
          g[q] = -t[bcols[k][q]];
          for (int32_t i = 0; i < m; ++i) g[q] += A[(size_t)bcols[k][q] * m + i] * wy[i];
        }
        for (int32_t r = 0; r < h; ++r) {
          double s = 0.0;
          for (int32_t q = 0; q < h; ++q) s += bM[k][r + (size_t)q * h] * g[q];
          wx7[bcols[k][r]] = s;
        }
      }
      if (c.symmetric) EXPECT_LT(relerr(wx7, wx), 1e-12);
    }
    Vec dx[2], dy[2];
    auto check = [&](ipfac *F) {
      ASSERT_NE(F->dense, nullptr);
      const ipfacdense *D = F->dense;
      EXPECT_EQ(std::count(D->blktype, D->blktype + D->nblk, 7), (long)c.sizes.size());
      EXPECT_EQ(std::count(D->blktype, D->blktype + D->nblk, 2), c.others ? 1 : 0);
    };
    ASSERT_NO_FATAL_FAILURE(bothroads(pr, rx, ry, check, dx, dy));
    for (int32_t dense : {1, 0}) {
      EXPECT_LT(relerr(dy[dense], wy), 1e-8) << "dense " << dense;
      EXPECT_LT(relerr(dx[dense], dense ? wx7 : wx), 1e-8) << "dense " << dense;
    }
    EXPECT_LT(relerr(dy[1], dy[0]), 1e-8);
    if (c.symmetric) EXPECT_LT(relerr(dx[1], dx[0]), 1e-8);
  }
}

// Every Netlib constraint matrix of at most 2000 rows, with a slack column
// per row so that A H A' is regular, H = diag(D) with D log-uniform in
// [1e-6, 1e6]: dy and dx against the normal equations formed densely and
// solved by LAPACK, with dense detection on and off. dy solves them with a
// backward error below 1e-13 (LAPACK's own is of the same order); against
// LAPACK's answer both carry the normal matrix's conditioning, so that
// bound is 1e-8 or 100 eps times LAPACK's condition estimate, whichever is
// larger. Four shards.
class IpfacConicNetlib : public ::testing::TestWithParam<int> {};

TEST_P(IpfacConicNetlib, SolveMatchesLapack) {
  const std::vector<std::string> files = netlibfiles();
  if (files.empty()) GTEST_SKIP() << "the Netlib files of ../shared/data/netlib are absent";
  for (size_t f = GetParam(); f < files.size(); f += 4) {
    SCOPED_TRACE(files[f]);
    Problem pr;
    std::vector<Col> cols;
    ASSERT_TRUE(readacols(files[f], pr.m, cols));
    const int32_t m = pr.m, n0 = (int32_t)cols.size();
    if (m > 2000 || m < 1) continue;
    pr.n = n0 + m;
    pr.d = LpData(m, pr.n);
    for (int32_t j = 0; j < n0; ++j) pr.d.cols[j] = cols[j];
    for (int32_t i = 0; i < m; ++i) pr.d.entry(i, n0 + i, 1.0);
    std::mt19937 rng(f + 1);
    std::uniform_real_distribution<double> ex(-6.0, 6.0);
    pr.D.resize(pr.n);
    for (auto &x : pr.D) x = std::pow(10.0, ex(rng));
    // The reference: (A D A') dy = ry + A D^1/2 rx, dx = D^1/2 A' dy - rx.
    const Vec rx = randvec(pr.n, f + 2), ry = randvec(m, f + 3);
    Vec M((size_t)m * m, 0.0), wy = ry, wx(pr.n);
    for (int32_t j = 0; j < pr.n; ++j) {
      const double r = std::sqrt(pr.D[j]);
      for (auto [i, v] : pr.d.cols[j]) {
        wy[i] += v * r * rx[j];
        for (auto [k, w] : pr.d.cols[j]) M[(size_t)k * m + i] += v * pr.D[j] * w;
      }
    }
    double anorm = 0.0, rcond = 0.0;
    for (int32_t k = 0; k < m; ++k) {
      double s = 0.0;
      for (int32_t i = 0; i < m; ++i) s += std::fabs(M[(size_t)k * m + i]);
      anorm = std::max(anorm, s);
    }
    const Vec M0 = M, rhs = wy;
    // Backward error of y for the normal equations, the residual in long double.
    auto backerr = [&](const Vec &y) {
      long double rn = 0.0L, yn = 0.0L, bn = 0.0L;
      for (int32_t i = 0; i < m; ++i) {
        long double r = -(long double)rhs[i];
        for (int32_t k = 0; k < m; ++k) r += (long double)M0[(size_t)k * m + i] * y[k];
        rn = std::max(rn, std::fabs(r));
        yn = std::max(yn, (long double)std::fabs(y[i]));
        bn = std::max(bn, (long double)std::fabs(rhs[i]));
      }
      return (double)(rn / (anorm * yn + bn));
    };
    ASSERT_EQ(LAPACKE_dposv(LAPACK_COL_MAJOR, 'L', m, 1, M.data(), m, wy.data(), m), 0);
    ASSERT_EQ(LAPACKE_dpocon(LAPACK_COL_MAJOR, 'L', m, M.data(), m, anorm, &rcond), 0);
    for (int32_t j = 0; j < pr.n; ++j) {
      double s = 0.0;
      for (auto [i, v] : pr.d.cols[j]) s += v * wy[i];
      wx[j] = std::sqrt(pr.D[j]) * s - rx[j];
    }
    const double tol = std::max(1e-8, 100.0 * std::numeric_limits<double>::epsilon() / rcond);
    Vec dx[2], dy[2];
    ASSERT_NO_FATAL_FAILURE(bothroads(pr, rx, ry, [](ipfac *) {}, dx, dy));
    for (int32_t dense : {1, 0}) {
      EXPECT_LT(backerr(dy[dense]), 1e-13) << "dense " << dense;
      EXPECT_LT(relerr(dy[dense], wy), tol) << "dense " << dense << " rcond " << rcond;
      EXPECT_LT(relerr(dx[dense], wx), tol) << "dense " << dense << " rcond " << rcond;
    }
    EXPECT_LT(relerr(dy[1], dy[0]), tol);
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, IpfacConicNetlib, ::testing::Range(0, 4));

// nrhs = 0 changes nothing and still counts the solve; no columns leaves
// only y; a rank-deficient A is boosted, not failed; a NaN scaling fails;
// a stop asked by the progress callback ends the factor.
TEST(IpfacConic, EdgeCasesAndFailures) {
  {
    Fixture fx(makeproblem(20, 50, 2, 1, 3));
    ASSERT_EQ(fx.setupstatus, 0);
    ASSERT_EQ(fx.factor(), 0);
    const int32_t before = ipfac_gettimercount(fx.F, 2);
    Vec rx = randvec(50, 1), ry = randvec(20, 2), dx(50, 7.0), dy(20, 7.0);
    EXPECT_EQ(fx.solve(rx, ry, dx, dy, 0), 0);
    EXPECT_EQ(dx, Vec(50, 7.0));
    EXPECT_EQ(dy, Vec(20, 7.0));
    EXPECT_EQ(ipfac_gettimercount(fx.F, 2), before + 1);
  }
  {
    // No columns: A H A' = 0, every pivot is raised to the regularization
    // floor, and dy is ry over it.
    Fixture fx(makeproblem(6, 0, 0, 0, 4));
    ASSERT_EQ(fx.setupstatus, 0);
    ipfac_setdparam(fx.F, 2, 1e-8);
    ASSERT_EQ(fx.factor(), 0);
    Vec rx, ry = randvec(6, 3), dx, dy;
    ASSERT_EQ(fx.solve(rx, ry, dx, dy), 0);
    for (int32_t i = 0; i < 6; ++i) EXPECT_NEAR(dy[i] * 1e-8, ry[i], 1e-12 * std::fabs(ry[i]) + 1e-20);
  }
  {
    Fixture fx(makeproblem(30, 80, 2, 1, 21, true));
    ASSERT_EQ(fx.setupstatus, 0);
    ipfac_setdparam(fx.F, 2, 1e-10);
    ASSERT_EQ(fx.factor(), 0);
    EXPECT_GT(ipfac_getcounter(fx.F, 12), 0);
    Vec rx = randvec(80, 5), ry = randvec(30, 6), dx, dy;
    ASSERT_EQ(fx.solve(rx, ry, dx, dy), 0);
    for (double v : dx) EXPECT_TRUE(std::isfinite(v));
    for (double v : dy) EXPECT_TRUE(std::isfinite(v));
  }
  {
    Fixture fx(makeproblem(30, 80, 2, 1, 22));
    ASSERT_EQ(fx.setupstatus, 0);
    Vec D = fx.p.D;
    D[4] = NAN;
    EXPECT_EQ(fx.factor(D.data()), 3);
  }
  {
    // A stop asked at code 11 comes back as the status, no factor work is
    // done, and code 13 is still called.
    Fixture fx(makeproblem(30, 80, 2, 1, 23));
    ASSERT_EQ(fx.setupstatus, 0);
    std::vector<int32_t> codes;
    ipfac_setcallback(fx.F, &codes,
                      [](void *h, int32_t code, bigint *, int32_t *, int64_t *, int32_t *, double *, int32_t *answer) {
                        static_cast<std::vector<int32_t> *>(h)->push_back(code);
                        *answer = code == 11 ? 7 : 0;
                      });
    EXPECT_EQ(fx.factor(), 7);
    EXPECT_EQ(codes, (std::vector<int32_t>{11, 13}));
    EXPECT_EQ(ipfac_gettimercount(fx.F, 26), 0);
  }
}

// Symmetric blocks: the factor adds <A_k, W_b A_l W_b> for the entries k, l
// of block b; the solve adds barA(T rs) to the y side and returns
// ds = T' barA'(dy) - rs, with T = 2 I and T' = 3 I from the callback.
struct BarEntry {
  int32_t row;
  std::vector<int32_t> r, c;  // r >= c
  Vec v;
};
struct BarBlock {
  int32_t d;
  std::vector<BarEntry> entries;
  Vec W;  // d x d, positive definite
};

TEST(IpfacConic, SymmetricBlocks) {
  const int32_t m = 30, n = 70;
  Problem pr = makeproblem(m, n, 2, 1, 77);
  std::mt19937 rng(78);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<BarBlock> blocks;
  for (int32_t d : {3, 4}) {
    BarBlock b{d, {}, Vec((size_t)d * d, 0.0)};
    Vec G((size_t)d * d);
    for (auto &x : G) x = u(rng);
    for (int32_t i = 0; i < d; ++i)
      for (int32_t j = 0; j < d; ++j) {
        double s = i == j ? 1.0 : 0.0;
        for (int32_t k = 0; k < d; ++k) s += G[i + (size_t)k * d] * G[j + (size_t)k * d];
        b.W[i + (size_t)j * d] = s;
      }
    for (int32_t row : {d, 2 * d + 1, 17, m - 1}) {
      BarEntry e{row, {}, {}, {}};
      for (int32_t c = 0; c < d; ++c)
        for (int32_t r = c; r < d; ++r)
          if (u(rng) > -0.3) e.r.push_back(r), e.c.push_back(c), e.v.push_back(u(rng));
      if (e.v.empty()) e.r.push_back(0), e.c.push_back(0), e.v.push_back(1.0);
      b.entries.push_back(e);
    }
    blocks.push_back(b);
  }
  LpEnv env;
  bufenv *buf2 = bufenv_create(env.sys, 64, 1);
  opttask *t = make_task(env, pr.d);
  spm32 *W = makespm(env, n, pr.groups), *U = makespm(env, n, pr.pu), *V = makespm(env, n, pr.pv);
  int64_t ne = 0, nel = 0;
  for (auto &b : blocks)
    for (auto &e : b.entries) ++ne, nel += (int64_t)e.v.size();
  mosm *B = mosm_create(env.sys, env.menv, m, (int32_t)blocks.size(), ne + 1, nel + 1, 0, 0);
  mosm_addrows(B, m);
  Vec Wpacked;
  for (auto &b : blocks) {
    mosm_begincol(B, b.d);
    for (auto &e : b.entries) mosm_addentry(B, e.row, (int64_t)e.v.size(), e.r.data(), e.c.data(), e.v.data(), 0);
    mosm_endcol(B);
    for (int32_t c = 0; c < b.d; ++c)
      for (int32_t r = c; r < b.d; ++r) Wpacked.push_back(b.W[r + (size_t)c * b.d]);
  }
  ipfac *F = ipfac_create(env.sys, env.pool, buf2, env.menv, nullptr, 0, m, n, 2, 2, 1, 0);
  ipfac_setiparam(F, 5, 0);
  ASSERT_EQ(F->op.setup(F, nullptr, nullptr, nullptr, W, U, V, t->a, t->at, B, nullptr), 0);
  const int64_t nbar = F->packedlen;
  ASSERT_EQ(nbar, 6 + 10);
  ASSERT_EQ(F->op.factor(F, pr.D.data(), W, pr.weights.data(), U, V, Wpacked.data(), t->a, t->at, B, 0, nullptr, 0,
                         nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  int64_t isize = 0, rsize = 0;
  F->op.worksizes(F, &isize, &rsize);
  Vec work((size_t)rsize + 8);
  Scaling S(pr);
  struct Bs {
    static void apply(void *, int32_t inverse, int32_t variant, double *const *v, double *, int64_t, int64_t) {
      EXPECT_EQ(variant, 1);
      for (int64_t k = 0; k < 16; ++k) v[0][k] *= inverse ? 3.0 : 2.0;
    }
  };
  Vec rx = randvec(n, 1), ry = randvec(m, 2), rs = randvec((int32_t)nbar, 3), dx(n), dy(m), ds(nbar);
  double *bx = rx.data(), *by = ry.data(), *bs = rs.data(), *x = dx.data(), *y = dy.data(), *sp = ds.data();
  ASSERT_EQ(F->op.solve(F, 1, t->a, t->at, B, &S, Scaling::xscale, Bs::apply, 1, &bx, &bs, &by, &x, &sp, &y,
                        work.data(), 0, (int64_t)work.size()),
            0);
  // Reference: M = (A W)(A W)' + G, rhs = ry + A W rx + 2 barA(rs).
  Vec A = pr.d.dense(), AW((size_t)m * n, 0.0);
  for (int32_t j = 0; j < n; ++j) {
    Vec e(n, 0.0);
    e[j] = 1.0;
    S.apply(0, e.data());
    for (int32_t i = 0; i < m; ++i)
      for (int32_t k = 0; k < n; ++k) AW[(size_t)j * m + i] += A[(size_t)k * m + i] * e[k];
  }
  Vec M((size_t)m * m, 0.0), rhs = ry, brs(m);
  for (int32_t i = 0; i < m; ++i)
    for (int32_t l = 0; l < m; ++l)
      for (int32_t j = 0; j < n; ++j) M[(size_t)l * m + i] += AW[(size_t)j * m + i] * AW[(size_t)j * m + l];
  for (auto &b : blocks) {
    const int32_t d = b.d;
    auto full = [&](const BarEntry &e) {
      Vec X((size_t)d * d, 0.0);
      for (size_t q = 0; q < e.v.size(); ++q) X[e.r[q] + (size_t)e.c[q] * d] = X[e.c[q] + (size_t)e.r[q] * d] = e.v[q];
      return X;
    };
    for (auto &ek : b.entries)
      for (auto &el : b.entries) {
        Vec Ak = full(ek), Al = full(el), WAl((size_t)d * d, 0.0), WAlW((size_t)d * d, 0.0);
        for (int32_t i = 0; i < d; ++i)
          for (int32_t j = 0; j < d; ++j)
            for (int32_t k = 0; k < d; ++k) WAl[i + (size_t)j * d] += b.W[i + (size_t)k * d] * Al[k + (size_t)j * d];
        for (int32_t i = 0; i < d; ++i)
          for (int32_t j = 0; j < d; ++j)
            for (int32_t k = 0; k < d; ++k) WAlW[i + (size_t)j * d] += WAl[i + (size_t)k * d] * b.W[k + (size_t)j * d];
        double s = 0.0;
        for (size_t q = 0; q < Ak.size(); ++q) s += Ak[q] * WAlW[q];
        M[(size_t)el.row * m + ek.row] += s;
      }
  }
  for (int32_t j = 0; j < n; ++j)
    for (int32_t i = 0; i < m; ++i) rhs[i] += AW[(size_t)j * m + i] * rx[j];
  Vec rs2 = rs;
  for (auto &v : rs2) v *= 2.0;
  mosm_mult(B, brs.data(), rs2.data(), 0.0, 1.0);
  for (int32_t i = 0; i < m; ++i) rhs[i] += brs[i];
  Vec wy = rhs;
  ASSERT_EQ(LAPACKE_dposv(LAPACK_COL_MAJOR, 'L', m, 1, M.data(), m, wy.data(), m), 0);
  Vec wx(n), ws(nbar);
  for (int32_t j = 0; j < n; ++j) {
    double s = 0.0;
    for (int32_t i = 0; i < m; ++i) s += AW[(size_t)j * m + i] * wy[i];
    wx[j] = s - rx[j];
  }
  mosm_multtrans(B, ws.data(), wy.data(), 0.0, 1.0);
  for (int64_t k = 0; k < nbar; ++k) ws[k] = 3.0 * ws[k] - rs[k];
  EXPECT_LT(relerr(dy, wy), 1e-9);
  EXPECT_LT(relerr(dx, wx), 1e-9);
  EXPECT_LT(relerr(ds, ws), 1e-9);
  ipfac_destroy(&F);
  mosm_free(&B);
  spm32_free(&W);
  spm32_free(&U);
  spm32_free(&V);
  opttask_destroy(&t);
  bufenv_delete(&buf2);
}

// 1 to 8 workers agree with a dense part, on both kernel builds.
TEST(IpfacConic, WorkersAgree) {
  const int32_t saved = parallel_getnumworkers();
  Problem pr = makeproblem(300, 700, 4, 2, 41);
  makedense(pr, 3, 1, 42);
  for (int32_t cpuclass : {(int32_t)MATHENV_CPU_BLIS, (int32_t)SYSENV_CPU_GENERIC}) {
    Vec first;
    for (int32_t w : {1, 2, 4, 8}) {
      ASSERT_EQ(parallel_setnumworkers(w), 1);
      Fixture fx(pr, 1, 1, nullptr, cpuclass);
      ASSERT_EQ(fx.setupstatus, 0);
      ASSERT_NE(fx.F->dense, nullptr);
      ASSERT_EQ(fx.factor(), 0);
      Vec rx = randvec(700, 6), ry = randvec(300, 7), dx, dy;
      ASSERT_EQ(fx.solve(rx, ry, dx, dy), 0);
      dx.insert(dx.end(), dy.begin(), dy.end());
      if (first.empty())
        first = dx;
      else
        EXPECT_LT(relerr(dx, first), 1e-12) << w << " workers, class " << cpuclass;
    }
  }
  parallel_setnumworkers(saved);
}

// Every allocation of the factor and the solve failing in turn: status 1
// and nothing left behind (the set-up's own sweep is elsewhere).
TEST(IpfacConic, OutOfMemoryIsClean) {
  Problem dense = makeproblem(260, 600, 0, 0, 52);
  makedense(dense, 2, 1, 53);
  const Problem cases[] = {makeproblem(12, 30, 2, 1, 51), dense};
  for (const Problem &pr : cases)
    for (int32_t k = 1; k < 400; ++k) {
      FailAlloc fa;
      int32_t st = 0;
      {
        Fixture fx(pr, 0, pr.m > 100, &fa);
        ASSERT_EQ(fx.setupstatus, 0);
        ASSERT_EQ(fx.F->dense != nullptr, pr.m > 100);
        fa.fail_at = fa.count + k;
        st = fx.factor();
        Vec rx = randvec(pr.n, 1), ry = randvec(pr.m, 2), dx, dy;
        if (st == 0) st = fx.solve(rx, ry, dx, dy);
        EXPECT_EQ(st, fa.failed ? 1 : 0) << "allocation " << k;
        fa.fail_at = 0;
      }
      if (!fa.failed) break;
    }
}

}  // namespace
