// Solve stages of the dense part of the interior-point factorization: the
// products with dotA = L^-1 P A_d against columns solved one by one, the
// Schur-range factor against a dense Cholesky of I + S dotA' dotA S, the
// stages without a dense part, a non-positive tau denominator, missing
// scratch memory, and every allocation of set-and-factor and a refined solve
// failing in turn.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "cpub/bufenv.h"
#include "homo/ipfac.h"
#include "homo/ipfacblocks.h"
#include "homo/ipfacdense.h"
#include "homo/ipfacsolve.h"
#include "math/spchol.h"
#include "support/lptask.h"
#include "support/testsupport.h"

using namespace lyraxtest;

namespace {

using Vec = std::vector<double>;

// Diagonal scaling callback: a = 1 and a = 0 alike, b = 1 divides.
struct Scaling {
  Vec s;
  static void apply(void *h, int32_t, int32_t b, int32_t, double *v) {
    const Scaling *S = static_cast<const Scaling *>(h);
    for (size_t j = 0; j < S->s.size(); ++j) v[j] = b ? v[j] / S->s[j] : v[j] * S->s[j];
  }
};

// m rows, n columns of three entries, the first `full` covering every row and
// the last column parallel to the first (a parallel dense pair when full > 0).
struct Problem {
  int32_t m, n;
  LpData d;
  Vec D, c, b;
};
Problem makeproblem(int32_t m, int32_t n, int32_t full, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> val(0.5, 2.0), u(-1.0, 1.0), ex(-3.0, 3.0);
  Problem p{m, n, LpData(m, n), Vec(n), Vec(n), Vec(m)};
  for (int32_t j = 0; j + 1 < n; ++j) {
    std::set<int32_t> rows;
    if (j < full)
      for (int32_t i = 0; i < m; ++i) rows.insert(i);
    rows.insert(j % m);
    while ((int32_t)rows.size() < std::min(3, m)) rows.insert((int32_t)(rng() % (uint32_t)m));
    for (int32_t i : rows) p.d.entry(i, j, val(rng) * (u(rng) < 0 ? -1 : 1));
  }
  for (auto [i, v] : p.d.cols[0]) p.d.entry(i, n - 1, -2.0 * v);
  for (auto &x : p.D) x = std::pow(10.0, ex(rng));
  for (auto &x : p.c) x = u(rng);
  for (auto &x : p.b) x = u(rng);
  return p;
}

// An object set up (dense detection on) and factored through setfactor.
struct Factored {
  LpEnv env;
  bufenv *buf2 = nullptr;
  opttask *t = nullptr;
  ipfac *F = nullptr;
  Problem p;
  Scaling S;
  int32_t status = -1;
  explicit Factored(Problem pr, FailAlloc *fa = nullptr, int64_t failafter = 0) : env(fa), p(std::move(pr)) {
    buf2 = bufenv_create(env.sys, 64, 1);
    t = make_task(env, p.d);
    F = ipfac_create(env.sys, env.pool, buf2, env.menv, nullptr, 0, p.m, p.n, 0, 0, 0, 1);
    ipfac_setiparam(F, 5, 1);
    ipfac_setiparam(F, 4, 2);
    status = F->op.setup(F, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, t->a, t->at, nullptr, nullptr);
    if (status) return;
    if (fa && failafter > 0) fa->fail_at = fa->count + failafter;
    S.s.resize(p.n);
    for (int32_t j = 0; j < p.n; ++j) S.s[j] = std::sqrt(p.D[j]);
    Vec rx(p.n, 1.0), ry(p.m, -1.0), q(p.n);
    double rtau = 1.0, tr = 0.5;
    status = F->op.setfactor(F, 0, p.D.data(), nullptr, nullptr, nullptr, nullptr, nullptr, &S, Scaling::apply,
                             nullptr, 1.1, 0.0, 0.9, t->a, t->at, nullptr, p.c.data(), nullptr, 0, nullptr, nullptr,
                             p.b.data(), 1, &tr, 0, rx.data(), nullptr, ry.data(), &rtau, q.data(), nullptr);
    if (status == 0)
      status = F->op.solverefine(F, &tr, 0, rx.data(), nullptr, ry.data(), &rtau, q.data(), nullptr);
    if (fa) fa->fail_at = 0;
  }
  // Releases everything; non-zero when the environment reports a leak.
  int32_t finish() {
    ipfac_destroy(&F);
    opttask_destroy(&t);
    bufenv_delete(&buf2);
    return env.finish();
  }
  ~Factored() { finish(); }
  // L^-1 P a_j: column j of A in factor order, forward-solved.
  Vec solvedcolumn(int32_t j) const {
    Vec v(p.m, 0.0);
    for (auto [i, a] : p.d.cols[j]) v[F->invperm[i]] += a;
    EXPECT_EQ(spchol_solvel(F->chol, 1, v.data()), 0);
    return v;
  }
  // The A column of dotA column i (type-6 terms: one column each).
  int32_t dotacolumn(int32_t i) const {
    const ipfacdense *D = F->dense;
    return D->entcol[D->termentbeg[D->dotaslot[i]]];
  }
};

double maxrel(const Vec &a, const Vec &b) {
  double num = 0.0, den = 0.0;
  for (size_t k = 0; k < a.size(); ++k) {
    num = std::fmax(num, std::fabs(a[k] - b[k]));
    den = std::fmax(den, std::fabs(b[k]));
  }
  return num / std::fmax(den, 1e-300);
}

// dotA' y and y - dotA z against the columns solved one by one, and the
// Schur-range factor against LAPACK's Cholesky of I + S dotA' dotA S.
TEST(IpfacBlocks, ProductsAndSchurFactorAgainstDense) {
  for (int32_t full : {3, 6}) {
    SCOPED_TRACE(testing::Message() << full << " full columns");
    Factored fx(makeproblem(280, 600, full, 7 + full));
    ASSERT_EQ(fx.status, 0);
    ipfac *F = fx.F;
    const ipfacdense *D = F->dense;
    ASSERT_NE(D, nullptr);
    ASSERT_EQ(D->npar, 1);  // the copy of column 0
    const int32_t m = fx.p.m, d = D->ndota, ns = D->nschur;
    ASSERT_EQ(d, full);
    ASSERT_EQ(ns, full);
    std::vector<Vec> cols(d);
    for (int32_t i = 0; i < d; ++i) cols[i] = fx.solvedcolumn(fx.dotacolumn(i));
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Vec y(m), z(d);
    for (auto &v : y) v = u(rng);
    for (auto &v : z) v = u(rng);
    Vec want(d, 0.0), wantw = y;
    for (int32_t i = 0; i < d; ++i)
      for (int32_t r = 0; r < m; ++r) {
        want[i] += cols[i][r] * y[r];
        wantw[r] -= z[i] * cols[i][r];
      }
    // Full columns make the set-up store dotA; the other way (a solve with
    // L' and the listed A columns) gets its column list here.
    ipfacdense *Dw = F->dense;
    ASSERT_EQ(Dw->dotaexplicit, 1);
    Dw->ndotaacol = d;
    Dw->dotaacol = SYSENV_ALLOC(F->sys, int32_t, d);
    ASSERT_NE(Dw->dotaacol, nullptr);
    for (int32_t i = 0; i < d; ++i) Dw->dotaacol[i] = fx.dotacolumn(i);
    std::sort(Dw->dotaacol, Dw->dotaacol + d);
    for (int32_t mode : {1, 0}) {
      SCOPED_TRACE(mode ? "dotA stored" : "dotA by a solve");
      Dw->dotaexplicit = mode;
      Vec out(d, NAN), w = y;
      const int32_t runs = ipfac_gettimercount(F, 131);
      ASSERT_EQ(ipfac_dotatmul(F, 1, fx.t->a, y.data(), out.data()), 0);
      EXPECT_EQ(ipfac_gettimercount(F, 131), runs + 1);
      EXPECT_LT(maxrel(out, want), 1e-12);
      ASSERT_EQ(ipfac_dotax(F, 1, fx.t->a, z.data(), w.data()), 0);
      EXPECT_LT(maxrel(w, wantw), 1e-12);
    }

    // H = I + S G S on the Schur range, S the merged roots.
    Vec H((size_t)ns * ns, 0.0);
    for (int32_t a = 0; a < ns; ++a)
      for (int32_t b = 0; b < ns; ++b) {
        const int32_t ia = D->posdota[D->npar + a], ib = D->posdota[D->npar + b];
        double g = 0.0;
        for (int32_t r = 0; r < m; ++r) g += cols[ia][r] * cols[ib][r];
        H[(size_t)b * ns + a] = (a == b) + D->schurdiag[D->npar + a] * D->schurdiag[D->npar + b] * g;
      }
    Vec rhs(ns), got(ns);
    for (auto &v : rhs) v = u(rng);
    got = rhs;
    ASSERT_EQ(spchol_solvel(D->schurchol, 1, got.data()), 0);
    ASSERT_EQ(spchol_solvelt(D->schurchol, 1, got.data()), 0);
    ASSERT_EQ(LAPACKE_dposv(LAPACK_COL_MAJOR, 'L', ns, 1, H.data(), ns, rhs.data(), ns), 0);
    EXPECT_LT(maxrel(got, rhs), 1e-10);
  }
}

// The Gram matrix of rows stored sparse, against a long-double reference and, bit for bit,
// against the plain sum of each entry's rounded products row after row (the order the Schur
// range's factor has always had): runs of 1 to 19 equal rows (so every group size and the
// groups after a full one), index lists of one run and of several, runs long enough for the
// wide steps and their tails, single entries, empty rows, and rows whose lists differ only in
// their counts.
TEST(IpfacBlocks, GramOfSparseRowsIsTheRowByRowSum) {
  struct Case {
    int32_t d;
    std::vector<std::vector<int32_t>> lists;  // one per group of equal rows
    std::vector<int32_t> repeats;
  };
  const Case cases[] = {
      {5, {{0, 1, 2, 3, 4}}, {19}},
      {9, {{0, 2, 3, 4, 7, 8}, {1}, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8}, {5, 6}}, {3, 5, 2, 8, 9}},
      {12, {{2, 3, 4, 5}, {3, 4, 5}, {0, 4, 6, 7, 8, 11}, {0, 4, 6, 7, 8, 11}, {10, 11}}, {7, 1, 2, 6, 4}},
      {3, {{1}, {0, 2}, {0, 1, 2}}, {1, 2, 3}},
      {21,
       {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20},
        {1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
       {11, 3}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "d " << c.d);
    std::mt19937 rng(c.d);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<int32_t> cnt, col;
    std::vector<int64_t> beg;
    Vec val;
    for (size_t k = 0; k < c.lists.size(); ++k)
      for (int32_t r = 0; r < c.repeats[k]; ++r) {
        beg.push_back((int64_t)col.size());
        cnt.push_back((int32_t)c.lists[k].size());
        for (int32_t j : c.lists[k]) col.push_back(j), val.push_back(u(rng) * std::pow(10.0, 3.0 * u(rng)));
      }
    const int32_t m = (int32_t)cnt.size(), d = c.d;
    std::vector<int32_t> runbeg(d + 1);
    Vec G((size_t)d * d, NAN);
    ipfac_gramrows(m, d, cnt.data(), beg.data(), col.data(), val.data(), runbeg.data(), G.data());
    Vec plain((size_t)d * d, 0.0);
    std::vector<long double> ref((size_t)d * d, 0.0L);
    for (int32_t q = 0; q < m; ++q)
      for (int32_t b = 0; b < cnt[q]; ++b)
        for (int32_t a = b; a < cnt[q]; ++a) {
          const size_t at = (size_t)col[beg[q] + b] * d + col[beg[q] + a];
          const double prod = val[beg[q] + a] * val[beg[q] + b];
          plain[at] = plain[at] + prod;
          ref[at] += (long double)val[beg[q] + a] * val[beg[q] + b];
        }
    for (int32_t b = 0; b < d; ++b)
      for (int32_t a = 0; a < d; ++a) {
        const size_t at = (size_t)b * d + a;
        if (a < b) {
          EXPECT_EQ(G[at], 0.0);
          continue;
        }
        EXPECT_NEAR(G[at], (double)ref[at], 1e-12 * (1.0 + std::fabs((double)ref[at])));
        ASSERT_EQ(std::memcmp(&G[at], &plain[at], sizeof(double)), 0) << a << " " << b;
      }
  }
}

// Without a dense part the stages change nothing but the post stage's copies
// and scaling; a tau denominator at or below 0 gives dtau = 0 with a block
// vector too.
TEST(IpfacBlocks, NoDensePartAndTauDenominator) {
  Problem p = makeproblem(30, 60, 0, 5);
  LpEnv env;
  bufenv *buf2 = bufenv_create(env.sys, 64, 1);
  opttask *t = make_task(env, p.d);
  ipfac *F = ipfac_create(env.sys, env.pool, buf2, env.menv, nullptr, 0, p.m, p.n, 0, 0, 0, 1);
  ASSERT_EQ(F->op.setup(F, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, t->a, t->at, nullptr, nullptr), 0);
  ASSERT_EQ(F->dense, nullptr);
  Vec v(4, 3.0), y(p.m, 1.0), out(4, 7.0);
  EXPECT_EQ(ipfac_solveblocks(F, 1, t->a, 1, v.data(), 4, y.data(), p.m), 0);
  EXPECT_EQ(v, Vec(4, 3.0));
  EXPECT_EQ(ipfac_dotatmul(F, 1, t->a, y.data(), out.data()), 0);
  EXPECT_EQ(out, Vec(4, 7.0));
  EXPECT_EQ(ipfac_gettimercount(F, 131), 0);
  Scaling S;
  S.s.assign(p.n, 2.0);
  F->sfscale = Scaling::apply;
  F->sfscalehandle = &S;
  F->sfflag = 1;
  Vec x(p.n, 1.5), ox(p.n), oy(p.m);
  double tau = 0.25, otau = 0.0;
  EXPECT_EQ(ipfac_solvepost(F, x.data(), nullptr, y.data(), nullptr, &tau, 0, ox.data(), nullptr, oy.data(), &otau),
            0);
  EXPECT_EQ(ox, Vec(p.n, 3.0));
  EXPECT_EQ(oy, y);
  EXPECT_EQ(otau, 0.25);
  ipfac_destroy(&F);
  opttask_destroy(&t);
  bufenv_delete(&buf2);

  Factored fx(makeproblem(280, 600, 3, 9));
  ASSERT_EQ(fx.status, 0);
  ASSERT_NE(fx.F->dense, nullptr);
  Vec xb(fx.p.n, 1.0), yb(fx.p.m, 1.0), db(fx.F->dense->nterm, 1.0);
  double rhs = 4.0;
  for (double denom : {0.0, -1.0}) {
    fx.F->taudenom = denom;
    double dtau = 2.0;
    ipfac_taustep(fx.F, xb.data(), nullptr, yb.data(), db.data(), &rhs, &dtau);
    EXPECT_EQ(dtau, 0.0);
  }
}

// Scratch memory that cannot be had: dotA' y and dotA z report 1 and leave
// their outputs as they were, the forward stage passes the 1 up, and the post
// stage with a dense part returns 1.
TEST(IpfacBlocks, MissingScratchIsReported) {
  Factored fx(makeproblem(280, 600, 4, 11));
  ASSERT_EQ(fx.status, 0);
  ipfac *F = fx.F;
  ASSERT_NE(F->dense, nullptr);
  const int32_t m = fx.p.m, n = fx.p.n, d = F->dense->ndota, L = F->dense->nterm;
  // Each call gets a fresh empty pool over an environment whose k-th
  // allocation from then on fails.
  FailAlloc fa;
  sysenv *sys = sysenv_create(1, 10, &fa, failalloc_malloc, failalloc_calloc, failalloc_realloc, failalloc_free);
  ASSERT_NE(sys, nullptr);
  bufenv *saved = F->buf;
  auto starved = [&](int64_t k, auto call) {
    bufenv *empty = bufenv_create(sys, 64, 0);
    EXPECT_NE(empty, nullptr);
    F->buf = empty;
    fa.fail_at = fa.count + k;
    const int32_t st = call();
    fa.fail_at = 0;
    F->buf = saved;
    bufenv_delete(&empty);
    return st;
  };
  for (int32_t mode : {0, 1}) {
    SCOPED_TRACE(mode ? "dotA stored" : "dotA by a solve");
    F->dense->dotaexplicit = mode && F->dense->dotaplan ? 1 : 0;
    Vec y(m, 1.0), out(d, 5.0), u(m, 2.0), z(d, 1.0), v(L, 3.0);
    EXPECT_EQ(starved(1, [&] { return ipfac_dotatmul(F, 1, fx.t->a, y.data(), out.data()); }), 1);
    EXPECT_EQ(out, Vec(d, 5.0));
    EXPECT_EQ(starved(1, [&] { return ipfac_dotax(F, 1, fx.t->a, z.data(), u.data()); }), 1);
    EXPECT_EQ(u, Vec(m, 2.0));
    for (int64_t k : {1, 2}) {  // the stage's own scratch, then that of dotA' y
      EXPECT_EQ(starved(k, [&] { return ipfac_solveblocks(F, 1, fx.t->a, 1, v.data(), L, y.data(), m); }), 1);
      EXPECT_EQ(v, Vec(L, 3.0));
    }
    Vec x(n, 1.0), ox(n), oy(m);
    double tau = 1.0, otau = 0.0;
    EXPECT_EQ(starved(1,
                      [&] {
                        return ipfac_solvepost(F, x.data(), nullptr, y.data(), v.data(), &tau, 0, ox.data(), nullptr,
                                               oy.data(), &otau);
                      }),
              1);
  }
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

// Every allocation of set-and-factor and of a refined solve with a dense part
// failing in turn: status 1 and nothing left behind.
TEST(IpfacBlocks, OutOfMemoryIsClean) {
  const Problem p = makeproblem(260, 520, 3, 13);
  for (int64_t k = 1; k < 400; ++k) {
    FailAlloc fa;
    {
      Factored fx(p, &fa, k);
      const int32_t st = fx.status;
      ASSERT_NE(fx.F->dense, nullptr);
      EXPECT_EQ(st, fa.failed ? 1 : 0) << "allocation " << k;
      EXPECT_EQ(fx.finish(), 0) << "leak at allocation " << k;
    }
    if (!fa.failed) break;
  }
}

}  // namespace
