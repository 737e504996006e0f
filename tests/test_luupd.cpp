// Basis updates of the LU factor: sequences of column replacements on bases
// of [A, -I] checked after every update against LAPACK's dgetrf/dgetrs and a
// fresh factorization of the same basis, the update's exact cases, and the
// condition estimate, checker and work table of a factor.
#include <gtest/gtest.h>

#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "cpub/sysenv.h"
#include "lu/lubas.h"
#include "lu/lubslv.h"
#include "lu/lucond.h"
#include "lu/ludat.h"
#include "lu/lufac.h"
#include "lu/lufslv.h"
#include "lu/luupd.h"
#include "lu/luupdate.h"
#include "support/lutest.h"
#include "support/ordertest.h"
#include "support/testtask.h"

namespace {

using lyraxtest::SpBasis;
using Cols = std::vector<std::vector<std::pair<int32_t, double>>>;

double maxabs(const std::vector<double> &v) {
  double s = 0;
  for (double x : v) s = std::max(s, std::fabs(x));
  return s;
}

// A basis of [A, -I] held by item: k < m the slack -e_k, m + j column j.
struct UpdRun {
  sysenv *sys;
  ludat *lu = nullptr;
  int32_t m;
  Cols acols;
  std::vector<int32_t> head;
  std::vector<int32_t> w1, w2;
  std::vector<double> w3;
  int32_t refactors = 0;
  bool full = false;  // through luupdate_replacefull with absent work arrays
  // through luupd_replacewithreach, the row list from the transposed solve
  // of the unit vector (as the dual simplex gets it from its row of B^-1)
  bool byreach = false;

  UpdRun(int32_t rows, Cols a, std::vector<int32_t> start, int32_t capacity)
      : sys(lyraxtest::make_fatal_sysenv()), m(rows), acols(std::move(a)), head(std::move(start)) {
    EXPECT_EQ(ludat_create(sys, m, m, &lu), 0);
    EXPECT_EQ(ludat_resize(__FILE__, __LINE__, lu, capacity), 0);
    int64_t a1, a2, a3;
    luupd_worksizes64(m, m, &a1, &a2, &a3);
    w1.assign((size_t)a1, 0);
    w2.assign((size_t)a2, 0);
    w3.assign((size_t)a3, 0.0);
  }
  ~UpdRun() {
    ludat_destroy(&lu);
    sysenv_delete(&sys);
  }
  std::vector<std::pair<int32_t, double>> column(int32_t item) const {
    if (item < m) return {{item, -1.0}};
    return acols[item - m];
  }
  SpBasis basis() const {
    SpBasis b;
    b.m = m;
    for (int32_t k : head) b.cols.push_back(column(k));
    return b;
  }
  // Factorizes head; a rank-deficient head gets the slacks of the rows left
  // without pivot (so the factor stays the factor of head).
  void refactor() {
    refactors++;
    std::vector<int32_t> colmap;
    ASSERT_EQ(lyraxtest::lu_factorcycle(lu, basis(), nullptr, &colmap), 0);
    if (lu->rank < m || std::any_of(colmap.begin(), colmap.end(), [&](int32_t r) { return r < m; })) {
      for (int32_t j = 0; j < m; j++)
        if (colmap[j] < m) head[j] = colmap[j];
      ASSERT_EQ(lyraxtest::lu_factorcycle(lu, basis()), 0);
    }
    ASSERT_EQ(lu->factormode, 3);
  }
  // The spike of item e: B^-1 a_e (dense, by position).
  std::vector<double> direction(int32_t e) {
    std::vector<double> b(m, 0.0), x(m, 0.0);
    for (auto &t : column(e)) b[t.first] += t.second;
    lufslv_ftrandense(lu, b.data(), x.data());
    return x;
  }
  // Replaces position p by item e; the status of the update.
  int32_t replace(int32_t p, int32_t e) {
    std::vector<double> x(m, 0.0);
    std::vector<int32_t> list(m);
    int32_t nz = 0;
    std::vector<char> seen(m, 0);
    for (auto &t : column(e)) {
      if (!seen[t.first]) list[nz++] = t.first;
      seen[t.first] = 1;
      x[t.first] += t.second;
    }
    int32_t st;
    if (full) {
      for (int32_t a = 0; a < nz; a++) w2[list[a]] = 1;
      lufslv_ftransparsel(lu, &nz, x.data(), list.data(), w2.data(), (int64_t)w1.size(), w1.data(),
                          (int64_t)w3.size(), w3.data());
      for (int32_t a = 0; a < nz; a++) w2[list[a]] = 0;
      int32_t cnt = 0;
      lubslv_btranunitu(lu, p, &cnt, w1.data(), nullptr, nullptr, nullptr, m, w1.data() + m, (int64_t)w1.size() - m,
                        w2.data(), (int64_t)w2.size(), nullptr);
      st = luupdate_replacefull(lu, p, p, cnt, w1.data(), &nz, x.data(), list.data(), 0, nullptr, 0, nullptr, 0,
                                nullptr);
    } else if (byreach) {
      for (int32_t a = 0; a < nz; a++) w2[list[a]] = 1;
      lufslv_ftransparsel(lu, &nz, x.data(), list.data(), w2.data(), (int64_t)w1.size(), w1.data(),
                          (int64_t)w3.size(), w3.data());
      for (int32_t a = 0; a < nz; a++) w2[list[a]] = 0;
      std::vector<double> c(m, 0.0), y(m, 0.0), dw(m, 0.0);
      std::vector<int32_t> out(m), marks(m, 0), iw(2 * m), reach(m, -1);
      c[p] = 1.0;
      int32_t in = p, onz = 0, rc = 0;
      EXPECT_EQ(lubslv_btransparsetolreach(lu, 1, c.data(), &in, &onz, y.data(), 0.0, out.data(), marks.data(), 2 * m,
                                           iw.data(), m, dw.data(), &rc, m, reach.data()),
                0);
      // The rows, in their order, of the update's own search.
      int32_t cnt = 0;
      lubslv_btranunitu(lu, p, &cnt, w1.data(), nullptr, nullptr, nullptr, m, w1.data() + m, (int64_t)w1.size() - m,
                        w2.data(), (int64_t)w2.size(), nullptr);
      EXPECT_EQ(rc, cnt) << "position " << p;
      for (int32_t k = 0; k < cnt && k < rc; k++) EXPECT_EQ(reach[k], w1[k]) << "position " << p << " row " << k;
      st = luupd_replacewithreach(lu, p, p, rc, reach.data(), &nz, x.data(), list.data(), (int64_t)w1.size(),
                                  w1.data(), (int64_t)w2.size(), w2.data(), (int64_t)w3.size(), w3.data());
    } else {
      st = luupd_replacecolumn(lu, p, p, &nz, x.data(), list.data(), (int64_t)w1.size(), w1.data(),
                               (int64_t)w2.size(), w2.data(), (int64_t)w3.size(), w3.data());
    }
    EXPECT_TRUE(std::all_of(x.begin(), x.end(), [](double v) { return v == 0.0; }));
    EXPECT_TRUE(std::all_of(w2.begin(), w2.end(), [](int32_t v) { return v == 0; }));
    EXPECT_TRUE(std::all_of(w3.begin(), w3.end(), [](double v) { return v == 0.0; }));
    // An order list the update kept current lists the rows as the chain does.
    if (lu->factormode == 3 && !lu->upermstale) {
      int32_t k = 0;
      for (int32_t r = lu->upermfirst; r != m && k < m; r = lu->upermf[r], k++)
        EXPECT_EQ(lu->uorder[k], r) << "order position " << k;
      EXPECT_EQ(k, m);
    }
    return st;
  }
};

// LAPACK's factor of a dense basis.
struct Dense {
  int32_t m;
  std::vector<double> a, f;
  std::vector<lapack_int> ipiv;
  double rcond = 0.0;
  explicit Dense(const SpBasis &b) : m(b.m), a((size_t)b.m * b.m, 0.0), ipiv(b.m) {
    for (int32_t j = 0; j < m; j++)
      for (auto &e : b.cols[j]) a[(size_t)j * m + e.first] += e.second;
    f = a;
    const double n1 = LAPACKE_dlange(LAPACK_COL_MAJOR, '1', m, m, a.data(), m);
    EXPECT_EQ(LAPACKE_dgetrf(LAPACK_COL_MAJOR, m, m, f.data(), m, ipiv.data()), 0);
    LAPACKE_dgecon(LAPACK_COL_MAJOR, '1', m, f.data(), m, n1, &rcond);
  }
  std::vector<double> solve(std::vector<double> x, char trans) const {
    LAPACKE_dgetrs(LAPACK_COL_MAJOR, trans, m, 1, f.data(), m, ipiv.data(), x.data(), m);
    return x;
  }
};

void expectclose(const std::vector<double> &x, const std::vector<double> &ref, double tol, const std::string &what) {
  double err = 0;
  for (size_t i = 0; i < x.size(); i++) err = std::max(err, std::fabs(x[i] - ref[i]));
  EXPECT_LE(err, tol * std::max(1.0, maxabs(ref))) << what;
}

// Dense and sparse solves of the factor against LAPACK (when given) and a
// fresh factorization of the same basis.
void checksolves(UpdRun &run, std::mt19937 &rng, bool lapack, const std::string &what) {
  const int32_t m = run.m;
  lubas_checku(run.lu, __FILE__, __LINE__);
  SpBasis b = run.basis();
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> rhs(m);
  for (auto &v : rhs) v = u(rng);
  std::vector<double> bb = rhs, x(m, 0.0), cc = rhs, y(m, 0.0);
  lufslv_ftrandense(run.lu, bb.data(), x.data());
  lubas_checku(run.lu, __FILE__, __LINE__);
  lubslv_btrandense(run.lu, cc.data(), y.data());
  // Sparse forward solve of a basis-matrix column of a nonbasic item and a
  // sparse transposed solve of a unit vector.
  std::uniform_int_distribution<int32_t> pick(0, m - 1);
  const int32_t e = m + std::uniform_int_distribution<int32_t>(0, (int32_t)run.acols.size() - 1)(rng);
  std::vector<double> sx(m, 0.0), sy(m, 0.0), dense(m, 0.0);
  std::vector<int32_t> list(m), outl(m), marks(m, 0), iw(2 * m, 0);
  std::vector<double> dw(m, 0.0);
  int32_t nz = 0;
  for (auto &t : run.column(e)) {
    if (sx[t.first] == 0.0) list[nz++] = t.first;
    sx[t.first] += t.second;
    dense[t.first] += t.second;
  }
  if (nz > 0) {
    for (int32_t a = 0; a < nz; a++) marks[list[a]] = 1;
    lufslv_ftransparsel(run.lu, &nz, sx.data(), list.data(), marks.data(), 2 * m, iw.data(), m, dw.data());
    for (int32_t a = 0; a < nz; a++) marks[list[a]] = 0;
    int32_t onz = 0;
    lufslv_ftransparseu(run.lu, nz, sx.data(), list.data(), &onz, sy.data(), 0.0, outl.data(), 2 * m, iw.data(), m,
                        marks.data());
  }
  std::vector<double> sdx(m, 0.0), dd = dense;
  lufslv_ftrandense(run.lu, dd.data(), sdx.data());
  expectclose(sy, sdx, 1e-9, what + " sparse ftran");
  std::vector<double> uc(m, 0.0), uy(m, 0.0), uref(m, 0.0);
  const int32_t pos = pick(rng);
  uc[pos] = 1.0;
  int32_t inl = pos, onz = 0;
  lubslv_btransparse(run.lu, 1, uc.data(), &inl, &onz, uy.data(), outl.data(), 2 * m, iw.data(), m, marks.data(), m,
                     dw.data());
  std::vector<double> uc2(m, 0.0);
  uc2[pos] = 1.0;
  lubslv_btrandense(run.lu, uc2.data(), uref.data());
  expectclose(uy, uref, 1e-9, what + " sparse btran");
  // The same unit vector through the solve that hands back its result
  // marked: marks 1 exactly there, over the update etas as well.
  std::vector<double> tc(m, 0.0), ty(m, 0.0);
  tc[pos] = 1.0;
  int32_t tnz = 0;
  lubslv_btransparsetol(run.lu, 1, tc.data(), &inl, &tnz, ty.data(), 0.0, 0.0, outl.data(), marks.data(), 2 * m,
                        iw.data(), m, dw.data());
  EXPECT_EQ(std::count(tc.begin(), tc.end(), 0.0), m) << what;
  EXPECT_EQ(std::count(marks.begin(), marks.end(), 1), tnz) << what;
  for (int32_t a = 0; a < tnz; a++) {
    EXPECT_EQ(marks[outl[a]], 1) << what;
    marks[outl[a]] = 0;
  }
  EXPECT_EQ(std::count(marks.begin(), marks.end(), 0), m) << what;
  expectclose(ty, uref, 1e-9, what + " sparse btran marked");
  // Forward agreement: 1e-9 relative, loosened by the condition number past
  // 100, as a factor updated many times carries more rounding than a fresh one.
  Dense d(b);
  const double tol = 1e-9 * std::max(1.0, 1.0 / d.rcond / 100.0);
  // The fresh factorization.
  {
    sysenv *sys = lyraxtest::make_fatal_sysenv();
    ludat *f;
    ASSERT_EQ(ludat_create(sys, m, m, &f), 0);
    ASSERT_EQ(lyraxtest::lu_factorcycle(f, b), 0);
    std::vector<double> b2 = rhs, x2(m), c2 = rhs, y2(m);
    lufslv_ftrandense(f, b2.data(), x2.data());
    lubslv_btrandense(f, c2.data(), y2.data());
    // Backward error of the updated factor's solve.
    double res = 0, scale = 0;
    std::vector<double> bx(m, 0.0);
    for (int32_t j = 0; j < m; j++)
      for (auto &t : b.cols[j]) {
        bx[t.first] += t.second * x[j];
        scale = std::max(scale, std::fabs(t.second * x[j]));
      }
    for (int32_t i = 0; i < m; i++) res = std::max(res, std::fabs(bx[i] - rhs[i]));
    EXPECT_LE(res, 1e-9 * std::max(scale, maxabs(rhs))) << what << " residual";
    expectclose(x, x2, tol, what + " fresh ftran");
    expectclose(y, y2, tol, what + " fresh btran");
    ludat_destroy(&f);
    sysenv_delete(&sys);
  }
  if (lapack) {
    expectclose(x, d.solve(rhs, 'N'), tol, what + " lapack ftran");
    expectclose(y, d.solve(rhs, 'T'), tol, what + " lapack btran");
  }
}

struct SeqResult {
  int32_t updates = 0, refactors = 0, unstable = 0, full = 0, advised = 0;
};

// steps replacements: a random nonbasic item enters at a position whose spike
// entry is at least a tenth of the largest, as a ratio test would choose.
SeqResult runsequence(UpdRun &run, std::mt19937 &rng, int32_t steps, int32_t lapackevery, const std::string &name) {
  SeqResult res;
  const int32_t m = run.m, nitems = m + (int32_t)run.acols.size();
  run.refactor();
  std::uniform_int_distribution<int32_t> item(0, nitems - 1);
  for (int32_t s = 0; s < steps && !::testing::Test::HasFailure(); s++) {
    std::vector<char> basic(nitems, 0);
    for (int32_t k : run.head) basic[k] = 1;
    int32_t e;
    do e = item(rng);
    while (basic[e]);
    std::vector<double> d = run.direction(e);
    const double big = maxabs(d);
    if (big < 1e-9) continue;
    std::vector<int32_t> cand;
    for (int32_t p = 0; p < m; p++)
      if (std::fabs(d[p]) >= 0.1 * big) cand.push_back(p);
    const int32_t p = cand[std::uniform_int_distribution<size_t>(0, cand.size() - 1)(rng)];
    // The work rule's answer, computed before the update from its terms.
    const int32_t st = run.replace(p, e);
    const std::string what = name + " step " + std::to_string(s) + " status " + std::to_string(st);
    if (st == LU_UNSTABLE) {
      res.unstable++;
      run.refactor();
      continue;
    }
    run.head[p] = e;
    res.updates++;
    if (st == LU_UPDNOSTORE) {
      res.full++;
      run.refactor();
    } else if (st == LU_REFACTOR) {
      res.advised++;
      checksolves(run, rng, lapackevery > 0 && s % lapackevery == 0, what);
      run.refactor();
    } else {
      EXPECT_EQ(st, 0) << what;
      checksolves(run, rng, lapackevery > 0 && s % lapackevery == 0, what);
    }
  }
  res.refactors = run.refactors;
  return res;
}

TEST(Luupd, RandomSequencesMatchLapackAndFreshFactors) {
  struct Case {
    int32_t m, n, cnt, capacity;
    uint32_t seed;
  } cases[] = {{40, 80, 4, 200, 1}, {120, 240, 6, 2000, 2}, {200, 300, 3, 100000, 3}};
  for (auto &c : cases) {
    std::mt19937 rng(c.seed);
    Cols a = lyraxtest::lu_randomcols(rng, c.m, c.n, c.cnt, true);
    std::vector<int32_t> h = lyraxtest::lu_matchedhead(c.m, a);
    UpdRun run(c.m, a, h, c.capacity);
    SeqResult r = runsequence(run, rng, 500, 1, "random m=" + std::to_string(c.m));
    EXPECT_GT(r.updates, 400) << c.m;
  }
}

TEST(Luupd, ReplaceFullPassesTheSameSequences) {
  std::mt19937 rng(31);
  Cols a = lyraxtest::lu_randomcols(rng, 100, 200, 5, true);
  UpdRun run(100, a, lyraxtest::lu_matchedhead(100, a), 500);
  run.full = true;
  SeqResult r = runsequence(run, rng, 500, 5, "full random");
  EXPECT_GT(r.updates, 400);
  auto files = lyraxtest::netlibfiles();
  for (auto &f : files) {
    if (f.find("/share2b.mps") == std::string::npos) continue;
    int32_t m = 0;
    Cols na;
    ASSERT_TRUE(lyraxtest::readacols(f, m, na));
    UpdRun nrun(m, na, lyraxtest::lu_matchedhead(m, na), 50);
    nrun.full = true;
    SeqResult nr = runsequence(nrun, rng, 500, 5, "full share2b");
    EXPECT_GT(nr.updates, 250);
  }
}

TEST(Luupd, ReplaceWithReachPassesTheSameSequences) {
  std::mt19937 rng(37);
  for (int32_t m : {60, 150}) {
    Cols a = lyraxtest::lu_randomcols(rng, m, 2 * m, 5, true);
    UpdRun run(m, a, lyraxtest::lu_matchedhead(m, a), 20 * m);
    run.byreach = true;
    SeqResult r = runsequence(run, rng, 300, 5, "by reach m=" + std::to_string(m));
    EXPECT_GT(r.updates, 200) << m;
  }
}

TEST(Luupd, NetlibSequencesMatchLapackAndFreshFactors) {
  auto files = lyraxtest::netlibfiles();
  if (files.empty()) GTEST_SKIP() << "Netlib data (../shared/data/netlib) is absent";
  int32_t done = 0;
  for (const char *want : {"afiro", "sc105", "adlittle", "share2b", "scagr7", "israel", "stocfor1", "bandm"}) {
    for (auto &f : files) {
      if (f.find(std::string("/") + want + ".mps") == std::string::npos) continue;
      int32_t m = 0;
      Cols a;
      if (!lyraxtest::readacols(f, m, a) || m == 0) continue;
      std::mt19937 rng(7);
      UpdRun run(m, a, lyraxtest::lu_matchedhead(m, a), 50);
      SeqResult r = runsequence(run, rng, 500, m <= 300 ? 1 : 10, want);
      EXPECT_GT(r.updates, 250) << want;
      done++;
    }
  }
  EXPECT_GT(done, 0);
}

// A 2 x 2 basis whose U is [[1, a], [0, 1]] with the identity for L.
struct Tiny {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  ludat *lu = nullptr;
  std::vector<int32_t> w1, w2;
  std::vector<double> w3;
  explicit Tiny(double a) {
    EXPECT_EQ(ludat_create(sys, 2, 2, &lu), 0);
    EXPECT_EQ(ludat_resize(__FILE__, __LINE__, lu, 100), 0);
    SpBasis b;
    b.m = 2;
    b.cols = {{{0, 1.0}}, {{0, a}, {1, 1.0}}};
    EXPECT_EQ(lyraxtest::lu_factorcycle(lu, b), 0);
    int64_t a1, a2, a3;
    luupd_worksizes64(2, 2, &a1, &a2, &a3);
    w1.assign(a1, 0);
    w2.assign(a2, 0);
    w3.assign(a3, 0.0);
  }
  ~Tiny() {
    ludat_destroy(&lu);
    sysenv_delete(&sys);
  }
  int32_t replace(int32_t p, double x0, double x1) {
    double x[2] = {x0, x1};
    int32_t list[2] = {0, 1}, nz = 2;
    return luupd_replacecolumn(lu, p, p, &nz, x, list, (int64_t)w1.size(), w1.data(), (int64_t)w2.size(), w2.data(),
                               (int64_t)w3.size(), w3.data());
  }
  std::vector<double> solve(double b0, double b1) {
    double b[2] = {b0, b1}, x[2];
    lufslv_ftrandense(lu, b, x);
    return {x[0], x[1]};
  }
};

TEST(Luupd, StabilityTestRejectsAndLeavesTheFactor) {
  const double big = std::ldexp(1.0, 33);
  struct Case {
    double a, x0, x1;
    int32_t want;
  } cases[] = {
      {big, big, 1.0, LU_UNSTABLE},                          // g = 0
      {1.0, 1.0 + 5e-9, 1.0, LU_UNSTABLE},                   // |g| below 1e-8
      {1.0, 1.0 + 2e-8, 1.0, LU_OK},                         // |g| above 1e-8, u t 1e-14 small
      {big, big + std::ldexp(1.0, -16), 1.0, LU_UNSTABLE},   // 1e-8 < g <= u 1e-14 t
      {big, big + std::ldexp(1.0, -8), 1.0, LU_OK},          // g above u 1e-14 t
  };
  for (auto &c : cases) {
    const double a = c.a;
    Tiny t(a);
    ASSERT_EQ(t.lu->invq[0], 0);
    ASSERT_EQ(t.lu->uuser[0], 1);
    const std::vector<double> before = t.solve(1.0, 2.0);
    const int32_t lupds = t.lu->lupds, nupd = t.lu->nupd;
    EXPECT_EQ(t.replace(0, c.x0, c.x1), c.want) << c.x0;
    if (c.want == LU_UNSTABLE) {
      EXPECT_EQ(t.lu->factormode, 3);
      EXPECT_EQ(t.lu->lupds, lupds);
      EXPECT_EQ(t.lu->nupd, nupd);
      EXPECT_EQ(t.solve(1.0, 2.0), before);
      lubas_checku(t.lu, __FILE__, __LINE__);
    } else {
      EXPECT_EQ(t.lu->lupds, lupds + 1);
      // B = [[x0, a], [x1, 1]]: B (x) = (1, 2).
      std::vector<double> x = t.solve(1.0, 2.0);
      EXPECT_NEAR(c.x0 * x[0] + a * x[1], 1.0, 1e-6 * a);
      EXPECT_NEAR(c.x1 * x[0] + x[1], 2.0, 1e-6);
    }
  }
}

TEST(Luupd, OneRowListStoresNoEta) {
  Tiny t(3.0);
  ASSERT_EQ(t.lu->uuser[1], 0);
  const int32_t lupds = t.lu->lupds, nupd = t.lu->nupd;
  EXPECT_EQ(t.replace(1, 2.0, 4.0), LU_OK);
  EXPECT_EQ(t.lu->lupds, lupds);
  EXPECT_EQ(t.lu->nupd, nupd + 1);
  std::vector<double> x = t.solve(1.0, 2.0);  // B = [[1, 2], [0, 4]]
  EXPECT_NEAR(x[1], 0.5, 1e-15);
  EXPECT_NEAR(x[0], 0.0, 1e-15);
  lubas_checku(t.lu, __FILE__, __LINE__);
}

TEST(Luupd, FullEtaFileGives14) {
  Tiny t(3.0);
  t.lu->mlu = t.lu->lupds + 1;
  EXPECT_EQ(t.replace(0, 1.0, 1.0), LU_UPDNOSTORE);
  EXPECT_EQ(t.lu->factormode, 3);
  EXPECT_EQ(t.lu->lupds, t.lu->mlu);
  std::vector<double> x = t.solve(4.0, 1.0);  // B = [[1, 3], [1, 1]]
  EXPECT_NEAR(x[0] + 3 * x[1], 4.0, 1e-14);
  EXPECT_NEAR(x[0] + x[1], 1.0, 1e-14);
}

// A random nonbasic column entering where its spike is largest; false when
// that is below 1e-6.
bool largeststep(UpdRun &run, std::mt19937 &rng, int32_t &e, int32_t &p) {
  const int32_t m = run.m, nitems = m + (int32_t)run.acols.size();
  std::vector<char> basic(nitems, 0);
  for (int32_t k : run.head) basic[k] = 1;
  std::uniform_int_distribution<int32_t> item(m, nitems - 1);
  do e = item(rng);
  while (basic[e]);
  std::vector<double> d = run.direction(e);
  p = 0;
  for (int32_t q = 1; q < m; q++)
    if (std::fabs(d[q]) > std::fabs(d[p])) p = q;
  return std::fabs(d[p]) >= 1e-6;
}

// The update etas of the sparse forward solve against their definition,
// applied after the L stage (the same solve with the etas hidden): in order,
// every eta with an entry in the pattern adds its dot product to its row,
// which joins the pattern; the scan of an eta is charged an eighth of its
// entries before the first marked one and a quarter of the rest. The values
// must agree bit for bit, the lists in order and the eta work exactly. The
// dropping solve is checked against the dense solve.
void checketastage(UpdRun &run, const std::vector<int32_t> &rhsrows, const std::string &what) {
  ludat *lu = run.lu;
  const int32_t m = run.m;
  std::vector<int32_t> marks(m, 0), iw(2 * m, 0);
  std::vector<double> dw(m, 0.0);
  auto first = [&](std::vector<double> &x, std::vector<int32_t> &list, int32_t &nz) {
    nz = 0;
    list.assign(m, 0);
    x.assign(m, 0.0);
    for (int32_t k = 0; k < (int32_t)rhsrows.size(); k++) {
      const int32_t i = rhsrows[k];
      if (x[i] == 0.0) list[nz++] = i;
      x[i] += 1.0 + 0.25 * k;
    }
    for (int32_t a = 0; a < nz; a++) marks[list[a]] = 1;
    lufslv_ftransparsel(lu, &nz, x.data(), list.data(), marks.data(), 2 * m, iw.data(), m, dw.data());
  };
  const int32_t lupds = lu->lupds;
  std::vector<double> rx, x;
  std::vector<int32_t> rlist, list;
  int32_t rnz, nz;
  lu->lupds = 0;
  first(rx, rlist, rnz);
  lu->lupds = lupds;
  uint64_t work = 0;
  for (int32_t e = 0; e < lupds; e++) {
    const int32_t s = lu->etabeg[e + 1], t = lu->etabeg[e] - 1;
    int32_t p0 = s;
    while (p0 <= t && !marks[lu->subj[p0]]) p0++;
    work += (uint64_t)(p0 - s) / 8 + (uint64_t)(t + 1 - p0) / 4;
    if (p0 > t) continue;
    double sum = 0.0;
    for (int32_t p = p0; p <= t; p++) sum += lu->uvalr[p] * rx[lu->subj[p]];
    const int32_t r = lu->etarow[e];
    rx[r] += sum;
    if (!marks[r]) marks[r] = 1, rlist[rnz++] = r;
  }
  for (int32_t a = 0; a < rnz; a++) marks[rlist[a]] = 0;
  bigint w0, w1;
  ludat_getworkcount(lu, LUW_LFWUPD, 1, &w0);
  first(x, list, nz);
  ludat_getworkcount(lu, LUW_LFWUPD, 1, &w1);
  EXPECT_EQ(bigint_todouble(&w1) - bigint_todouble(&w0), (double)work) << what;
  ASSERT_EQ(nz, rnz) << what;
  for (int32_t a = 0; a < nz; a++) EXPECT_EQ(list[a], rlist[a]) << what << " list " << a;
  for (int32_t i = 0; i < m; i++) EXPECT_EQ(x[i], rx[i]) << what << " row " << i;
  for (int32_t a = 0; a < nz; a++) marks[list[a]] = 0;
  // The dropping solve against the dense one.
  std::vector<double> b(m, 0.0), ref(m, 0.0), y(m, 0.0), xd(m, 0.0);
  std::vector<int32_t> dl(m), outl(m);
  int32_t dnz = 0, onz = 0;
  for (int32_t k = 0; k < (int32_t)rhsrows.size(); k++) {
    const int32_t i = rhsrows[k];
    if (xd[i] == 0.0) dl[dnz++] = i;
    xd[i] += 1.0 + 0.25 * k;
    b[i] += 1.0 + 0.25 * k;
  }
  lufslv_ftrandense(lu, b.data(), ref.data());
  lufslv_ftransparsedrop(lu, dnz, xd.data(), dl.data(), &onz, y.data(), outl.data(), 2 * m, iw.data(), m,
                         marks.data(), m, dw.data());
  EXPECT_TRUE(std::all_of(marks.begin(), marks.end(), [](int32_t v) { return v == 0; })) << what;
  std::vector<double> yd(m, 0.0);
  for (int32_t a = 0; a < onz; a++) yd[outl[a]] = y[outl[a]];
  expectclose(yd, ref, 1e-9, what + " ftransparsedrop");
}

// Right-hand sides on the rows the etas hold and change, so that the etas
// chain through rows they add to the pattern, and on every row, over
// factors whose eta file was started afresh after refactorizations.
TEST(Luupd, SparseForwardEtaStageFollowsItsDefinition) {
  struct Case {
    int32_t m, n, cnt, steps;
    uint32_t seed;
  } cases[] = {{60, 120, 4, 150, 11}, {150, 300, 3, 300, 12}};
  for (auto &c : cases) {
    std::mt19937 rng(c.seed);
    Cols a = lyraxtest::lu_randomcols(rng, c.m, c.n, c.cnt, true);
    UpdRun run(c.m, a, lyraxtest::lu_matchedhead(c.m, a), 20000);
    run.refactor();
    int32_t checked = 0;
    for (int32_t s = 0; s < c.steps && !::testing::Test::HasFailure(); s++) {
      int32_t e, p;
      if (!largeststep(run, rng, e, p)) continue;
      const int32_t st = run.replace(p, e);
      if (st == LU_UNSTABLE || st == LU_UPDNOSTORE || s % 60 == 59) {
        if (st != LU_UNSTABLE) run.head[p] = e;
        run.refactor();
        continue;
      }
      run.head[p] = e;
      ludat *lu = run.lu;
      if (lu->lupds == 0) continue;
      const std::string what = "m=" + std::to_string(c.m) + " step " + std::to_string(s);
      const int32_t last = lu->lupds - 1, oldest = 0;
      std::vector<std::vector<int32_t>> rhs = {{lu->subj[lu->etabeg[last + 1]]},
                                               {lu->subj[lu->etabeg[oldest] - 1]},
                                               {lu->etarow[oldest]},
                                               {lu->etarow[last], lu->subj[lu->etabeg[oldest + 1]]}};
      std::uniform_int_distribution<int32_t> row(0, c.m - 1);
      rhs.push_back({row(rng), row(rng), row(rng)});
      // Every row: the pattern holds every eta entry.
      rhs.emplace_back();
      for (int32_t i = 0; i < c.m; i++) rhs.back().push_back(i);
      for (size_t k = 0; k < rhs.size(); k++) checketastage(run, rhs[k], what + " rhs " + std::to_string(k));
      checked++;
    }
    EXPECT_GT(checked, c.steps / 2) << c.m;
    EXPECT_GT(run.refactors, 2) << c.m;
  }
}

// A run on a random basis with the given threshold: statuses in order.
std::vector<int32_t> statuses(int32_t threshold, int32_t count, bool workrule, std::vector<bool> *predicted) {
  std::mt19937 rng(11);
  const int32_t m = 150;
  Cols a = lyraxtest::lu_randomcols(rng, m, 2 * m, 4, true);
  UpdRun run(m, a, lyraxtest::lu_matchedhead(m, a), 100000);
  run.refactor();
  ludat_setthreshold(run.lu, 1, threshold);
  std::vector<int32_t> out;
  while ((int32_t)out.size() < count) {
    int32_t e, p;
    if (!largeststep(run, rng, e, p)) continue;
    const double A = bigint_todouble(&run.lu->updwork);
    double F = 0;
    for (int32_t k = 0; k <= 12; k++) F += bigint_todouble(&run.lu->workstat[0].work[k]);
    const int32_t st = run.replace(p, e);
    if (st == LU_UNSTABLE) continue;
    run.head[p] = e;
    if (workrule && predicted) {
      const double E = (double)run.lu->nzl + run.lu->nzu;
      predicted->push_back(E * (4.0 * run.lu->nupd - 4) >= 4 * A + 6 * F && run.lu->lupds > 10);
    }
    out.push_back(st);
    if (st != LU_OK) break;
  }
  return out;
}

TEST(Luupd, RefactorizationAdvice) {
  std::vector<int32_t> s = statuses(50, 50, false, nullptr);
  ASSERT_EQ(s.size(), 50u);
  for (int32_t k = 0; k < 49; k++) EXPECT_EQ(s[k], LU_OK) << k;
  EXPECT_EQ(s[49], LU_REFACTOR);
  std::vector<bool> pred;
  s = statuses(0, 400, true, &pred);
  ASSERT_FALSE(s.empty());
  for (size_t k = 0; k < s.size(); k++) EXPECT_EQ(s[k] == LU_REFACTOR, (bool)pred[k]) << k;
  EXPECT_EQ(s.back(), LU_REFACTOR) << "the work rule asks within 400 updates";
}

// The work rule on counters set by hand, at its boundary and with counters
// past 2^64: E (4 nupd - 4) >= 4 A + 6 F with more than 10 row etas.
TEST(Luupd, RefactorizationAdviceOnLargeCounters) {
  struct Case {
    int32_t lupds, nupd, nzl, nzu;
    uint64_t a, f0, f12;  // updwork, work slots 0 and 12
    int32_t shift;        // updwork and both slots times 2^shift
    int32_t want;
  } cases[] = {
      {11, 11, 30, 70, 100, 600, 0, 0, 1},                     // 4000 = 400 + 3600
      {11, 11, 30, 70, 100, 600, 1, 0, 0},                     // 4000 < 4006
      {10, 11, 30, 70, 0, 0, 0, 0, 0},                         // too few row etas
      {11, 11, 30, 70, 1, 0, 0, 64, 0},                        // A = 2^64
      {11, 11, 30, 70, 0, 1, 1, 63, 0},                        // F = 2^64 from two slots
      {11, 1 << 28, 1 << 30, 1 << 30, (1u << 28) - 1, 0, 0, 31, 1},  // 2^61 - 2^33 on both sides
  };
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  ludat *lu = nullptr;
  ASSERT_EQ(ludat_create(sys, 4, 4, &lu), 0);
  for (const Case &c : cases) {
    lu->lupds = c.lupds, lu->nupd = c.nupd, lu->nzl = c.nzl, lu->nzu = c.nzu;
    for (int32_t k = 0; k <= 12; k++) bigint_zero(&lu->workstat[0].work[k]);
    bigint_setuint64(&lu->updwork, c.a);
    bigint_setuint64(&lu->workstat[0].work[0], c.f0);
    bigint_setuint64(&lu->workstat[0].work[12], c.f12);
    bigint p;
    bigint_setint32(&p, 1);
    for (int32_t k = 0; k < c.shift; k++) bigint_mulint32(&p, 2);
    bigint_mul(&lu->updwork, &p);
    bigint_mul(&lu->workstat[0].work[0], &p);
    bigint_mul(&lu->workstat[0].work[12], &p);
    EXPECT_EQ(luupdate_refactorcheck(lu), c.want) << c.nupd << " " << c.a << " " << c.shift;
  }
  ludat_destroy(&lu);
  sysenv_delete(&sys);
}

// Updates on the smallest store that factorizes until one runs out.
void runoutofstore(int32_t nupd0) {
  std::mt19937 rng(5);
  const int32_t m = 80;
  Cols a = lyraxtest::lu_randomcols(rng, m, 3 * m, 5, true);
  std::vector<int32_t> h = lyraxtest::lu_matchedhead(m, a);
  UpdRun run(m, a, h, 10);
  run.refactor();
  const int32_t cap = run.lu->wsze;
  int32_t lo = 1, hi = cap;
  while (lo < hi) {
    const int32_t mid = (lo + hi) / 2;
    UpdRun t(m, a, h, mid);
    lufac_reset(t.lu);
    int32_t st = lyraxtest::lu_loadcolumns(t.lu, t.basis());
    lyraxtest::LuWork w(m, m);
    if (!st) st = lufac_factor(t.lu, (int64_t)w.iw.size(), w.iw.data(), (int64_t)w.dw.size(), w.dw.data());
    if (!st && t.lu->factormode == 3)
      hi = mid;
    else
      lo = mid + 1;
  }
  ASSERT_EQ(ludat_resize(__FILE__, __LINE__, run.lu, lo + 2 * m), 0);
  ASSERT_EQ(lyraxtest::lu_factorcycle(run.lu, run.basis()), 0);
  run.lu->nupd = nupd0;
  for (int32_t s = 0; s < 1000; s++) {
    int32_t e, p;
    if (!largeststep(run, rng, e, p)) continue;
    const int32_t before = run.lu->nupd;
    const int32_t st = run.replace(p, e);
    if (st == LU_UNSTABLE) continue;
    run.head[p] = e;
    if (st == LU_UPDNOSTORE && run.lu->factormode == 0) {
      EXPECT_EQ(run.lu->outofspace, before <= 100 ? 1 : 0) << before;
      return;
    }
    ASSERT_NE(st, LU_UPDNOSTORE);
  }
  ADD_FAILURE() << "the store never ran out";
}

TEST(Luupd, StoreExhaustedSetsOutOfSpaceOnlyEarly) {
  runoutofstore(0);
  runoutofstore(150);
}

TEST(Lucond, CasesAndRandomBasesAgainstDgetri) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  {
    ludat *lu;
    ASSERT_EQ(ludat_create(sys, 3, 4, &lu), 0);
    double est = 0, x[4], w[8];
    EXPECT_EQ(lucond(lu, &est, x, 8, w), LU_NOTSQUARE);
    EXPECT_EQ(est, -1.0);
    ludat_destroy(&lu);
  }
  auto run = [&](const SpBasis &b, double *est) {
    ludat *lu;
    EXPECT_EQ(ludat_create(sys, b.m, b.m, &lu), 0);
    std::vector<double> x(b.m), w(2 * b.m);
    int32_t st = lucond(lu, est, x.data(), (int64_t)w.size(), w.data());
    EXPECT_EQ(st, LU_NOFACTOR);
    EXPECT_EQ(lyraxtest::lu_factorcycle(lu, b), 0);
    st = lucond(lu, est, x.data(), (int64_t)w.size(), w.data());
    ludat_destroy(&lu);
    return st;
  };
  SpBasis id;
  id.m = 5;
  for (int32_t i = 0; i < 5; i++) id.cols.push_back({{i, 1.0}});
  double est;
  EXPECT_EQ(run(id, &est), 0);
  EXPECT_EQ(est, 1.0);
  // I - 1e9 S (S the superdiagonal): its inverse reaches 1e27.
  SpBasis tiny;
  tiny.m = 4;
  tiny.cols = {{{0, 1.0}}, {{0, -1e9}, {1, 1.0}}, {{1, -1e9}, {2, 1.0}}, {{2, -1e9}, {3, 1.0}}};
  EXPECT_EQ(run(tiny, &est), LU_CONDSTOP);
  EXPECT_EQ(est, -1.0);
  std::mt19937 rng(3);
  for (int32_t t = 0; t < 12; t++) {
    SpBasis b = lyraxtest::lu_randombasis(rng, 30 + 10 * t, t % 2 ? lyraxtest::BasisKind::Nucleus
                                                                   : lyraxtest::BasisKind::Random,
                                          0.3, t % 3 == 0);
    Dense d(b);
    std::vector<double> inv = d.f;
    ASSERT_EQ(LAPACKE_dgetri(LAPACK_COL_MAJOR, b.m, inv.data(), b.m, d.ipiv.data()), 0);
    const double n1 = LAPACKE_dlange(LAPACK_COL_MAJOR, '1', b.m, b.m, inv.data(), b.m);
    ASSERT_EQ(run(b, &est), 0);
    EXPECT_LE(est, n1 * (1 + 1e-10)) << t;
    EXPECT_GE(est, n1 / 10) << t;
  }
  sysenv_delete(&sys);
}

void capture(void *h, const char *text) { *static_cast<std::string *>(h) += text; }

TEST(Lubas, WorkTableAndChecker) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  std::string out;
  sysenv_addsink(sys, 0, &out, capture);
  ludat *lu;
  ASSERT_EQ(ludat_create(sys, 4, 4, &lu), 0);
  lubas_printworkstat(lu);
  EXPECT_NE(out.find("\nLU work statistics\n\n"), std::string::npos);
  char line[128];
  snprintf(line, sizeof line, "%-20s  %-8d  %-12.4e  %-12.4f  %-12.1f\n", "Update", 0, 0.0, 0.0001, 0.0);
  EXPECT_NE(out.find(line), std::string::npos) << out;
  // The printers of a small factor.
  ASSERT_EQ(ludat_resize(__FILE__, __LINE__, lu, 100), 0);
  SpBasis b;
  b.m = 4;
  b.cols = {{{0, 1.0}}, {{0, 2.0}, {1, 1.0}}, {{1, 3.0}, {2, 1.0}}, {{0, 1.0}, {3, 4.0}}};
  ASSERT_EQ(lyraxtest::lu_factorcycle(lu, b), 0);
  out.clear();
  lubas_printurows(lu, 0);
  lubas_printucols(lu);
  lubas_printl(lu, 1);
  lubas_printl(lu, 0);
  lubas_checkrowdup(__FILE__, __LINE__, lu, 0);
  for (const char *t : {"U (rowwise):\n", "U (colwise):\n", "L (rowwise): uendc: ", "L (colwise):\n", "done\n"})
    EXPECT_NE(out.find(t), std::string::npos) << t;
  ludat_destroy(&lu);
  sysenv_delete(&sys);
}

// A factor whose first U row entry's cross link is broken.
void brokencrosslink() {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  ludat *lu;
  ludat_create(sys, 3, 3, &lu);
  ludat_resize(__FILE__, __LINE__, lu, 100);
  SpBasis b;
  b.m = 3;
  b.cols = {{{0, 1.0}}, {{0, 2.0}, {1, 1.0}}, {{0, 1.0}, {1, 3.0}, {2, 1.0}}};
  lyraxtest::lu_factorcycle(lu, b);
  lubas_checku(lu, __FILE__, __LINE__);
  const int32_t i = lu->invq[0];
  lu->posr[lu->posc[lu->ufirr[i]]] = lu->ufirr[i] + 1;
  lubas_checku(lu, __FILE__, __LINE__);
}

TEST(LubasDeath, CheckerStopsOnABrokenCrossLink) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(brokencrosslink(), "Error in posr or posc");
}

}  // namespace
