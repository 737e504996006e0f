// The primal-or-dual form choice, the dual formulation and the conic road
// in both forms: hand problems with closed-form optima, every bound key and
// cone type, infeasible problems whose certificates come from the dual's
// ray, and the shared Netlib, infeasible Netlib and CBLIB sets (a subset
// under the sanitizers), each compared across the two forms and checked by
// the optimality or certificate arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "cpub/bufenv.h"
#include "cpub/sysenv.h"
#include "homo/intpnt.h"
#include "lyrax.h"
#include "math/mathenv.h"
#include "optimize/optconic.h"
#include "support/mathfixture.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

using lyraxtest::TestTask;

// ---------------------------------------------------------------------------
// The choice on plain patterns.

struct Pattern {
  int32_t m = 0, n = 0, p = 0;
  std::vector<std::vector<int32_t>> cols;  // rows of each column
  std::vector<int32_t> bkc, bkx;
  std::vector<std::vector<int32_t>> cones;
  std::vector<int32_t> types;
};

int32_t choose(const Pattern &q, int32_t form, sysenv *sys, int32_t *answer) {
  std::vector<int64_t> beg, end;
  std::vector<int32_t> sub, cb, ce, mem;
  for (const auto &c : q.cols) {
    beg.push_back((int64_t)sub.size());
    sub.insert(sub.end(), c.begin(), c.end());
    end.push_back((int64_t)sub.size());
  }
  for (const auto &k : q.cones) {
    cb.push_back((int32_t)mem.size());
    mem.insert(mem.end(), k.begin(), k.end());
    ce.push_back((int32_t)mem.size());
  }
  sub.push_back(0), mem.push_back(0), cb.push_back(0), ce.push_back(0), beg.push_back(0), end.push_back(0);
  conicparam par;
  optconic_setdefaults(&par);
  par.solveform = form;
  std::vector<int32_t> bkc = q.bkc, bkx = q.bkx, types = q.types;
  bkc.push_back(0), bkx.push_back(0), types.push_back(0);
  *answer = 7;
  return optconic_choosedual(sys, &par, q.m, q.n, q.p, (int32_t)q.cones.size(), beg.data(), end.data(), sub.data(),
                             bkc.data(), bkx.data(), cb.data(), ce.data(), types.data(), mem.data(), answer);
}

// m rows; every column covers two rows (j mod m and (j + 1) mod m); the first
// `dense` columns cover every row.
Pattern banded(int32_t m, int32_t n, int32_t dense, int32_t bkc = LRX_BK_LO, int32_t bkx = LRX_BK_LO) {
  Pattern q;
  q.m = m, q.n = n;
  for (int32_t j = 0; j < n; j++) {
    std::vector<int32_t> rows;
    if (j < dense) {
      for (int32_t i = 0; i < m; i++) rows.push_back(i);
    } else {
      rows = {j % m, (j + 1) % m};
      if (rows[0] > rows[1]) std::swap(rows[0], rows[1]);
    }
    q.cols.push_back(rows);
  }
  q.bkc.assign(m, bkc);
  q.bkx.assign(n, bkx);
  return q;
}

TEST(ConicFormChoice, SettingsAndShapesThatDecideAtOnce) {
  lyraxtest::MathEnv E(lyraxtest::kCblasClass);
  Pattern zero = banded(4, 6, 0);
  zero.cones = {{0, 1}};
  zero.types = {LRX_CT_ZERO};
  Pattern nocon = banded(4, 6, 0);
  nocon.m = 0;
  for (auto &c : nocon.cols) c.clear();
  nocon.bkc.clear();
  Pattern novar;
  novar.m = 3;
  novar.bkc.assign(3, LRX_BK_FX);
  Pattern sdp = banded(4, 6, 0);
  sdp.p = 1;
  struct Case {
    const char *what;
    Pattern q;
    int32_t form, answer;
  } cases[] = {
      {"zero cone, dual asked", zero, -1, 1}, {"dual asked", banded(4, 6, 0), -1, -1},
      {"primal asked", banded(4, 6, 0), 1, 1}, {"no constraints", nocon, 0, 1},
      {"no variables", novar, 0, 1},          {"matrix variable", sdp, 0, 1},
  };
  for (const Case &c : cases) {
    int32_t a = 7;
    EXPECT_EQ(choose(c.q, c.form, E.sys, &a), 0) << c.what;
    EXPECT_EQ(a, c.answer) << c.what;
  }
}

TEST(ConicFormChoice, PatternDecides) {
  lyraxtest::MathEnv E(lyraxtest::kCblasClass);
  int32_t a = 7;
  // Many more columns than rows, none dense: the primal's normal matrix is small.
  ASSERT_EQ(choose(banded(20, 400, 0), 0, E.sys, &a), 0);
  EXPECT_EQ(a, 1);
  // Many more rows than columns (each column covers 40 rows, each row two
  // columns): no dense row and few columns, the dual.
  Pattern tall;
  tall.m = 400, tall.n = 20;
  for (int32_t j = 0; j < 20; j++) {
    std::vector<int32_t> rows;
    for (int32_t i = 0; i < 400; i++)
      if (i % 20 == j || i % 20 == (j + 1) % 20) rows.push_back(i);
    tall.cols.push_back(rows);
  }
  tall.bkc.assign(400, LRX_BK_LO);
  tall.bkx.assign(20, LRX_BK_LO);
  ASSERT_EQ(choose(tall, 0, E.sys, &a), 0);
  EXPECT_EQ(a, -1);
  // Two columns cover all 300 rows; the elimination takes them first, and
  // the rest decides by its work: 100 columns over 6 rows each (column work
  // 15 each, plus the 600 of the dense ones) against rows in two columns
  // each (row work 5 each): less row work, the dual. With the rest banded
  // (columns over 2 rows, work 1 each) the rows' work is the larger: the primal.
  Pattern block = banded(300, 102, 2);
  for (int32_t b = 0; b < 100; b++) {
    std::vector<int32_t> rows;
    for (int32_t t = 0; t < 6; t++) rows.push_back((3 * b + t) % 300);
    std::sort(rows.begin(), rows.end());
    block.cols[2 + b] = rows;
  }
  ASSERT_EQ(choose(block, 0, E.sys, &a), 0);
  EXPECT_EQ(a, -1);
  ASSERT_EQ(choose(banded(300, 320, 2), 0, E.sys, &a), 0);
  EXPECT_EQ(a, 1);
}

TEST(ConicFormChoice, ItemsThatNeverCount) {
  lyraxtest::MathEnv E(lyraxtest::kCblasClass);
  int32_t base = 7, a = 7;
  ASSERT_EQ(choose(banded(20, 400, 0), 0, E.sys, &base), 0);
  // Fixed variables and linear singleton columns do not change the answer,
  // however many of them there are.
  Pattern q = banded(20, 400, 0);
  for (int32_t j = 0; j < 2000; j++) {
    q.cols.push_back({j % 20});
    q.bkx.push_back(LRX_BK_LO);
    q.cols.push_back({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19});
    q.bkx.push_back(LRX_BK_FX);
  }
  q.n = (int32_t)q.cols.size();
  ASSERT_EQ(choose(q, 0, E.sys, &a), 0);
  EXPECT_EQ(a, base);
  // A rotated cone whose first member is fixed and whose second has no
  // entries bounds a variable only: it does not turn its members into one
  // dense cone column.
  Pattern r = banded(20, 400, 0);
  for (int32_t k = 0; k < 60; k++) {
    const int32_t f = r.n++, e = r.n++;
    r.cols.push_back({}), r.bkx.push_back(LRX_BK_FX);
    r.cols.push_back({}), r.bkx.push_back(LRX_BK_FR);
    r.cones.push_back({f, e, 2 * k, 2 * k + 1, 2 * k + 2});
    r.types.push_back(LRX_CT_RQUAD);
  }
  ASSERT_EQ(choose(r, 0, E.sys, &a), 0);
  EXPECT_EQ(a, base);
}

TEST(ConicFormChoice, EqualityPairsMoveLinearVariablesIntoCones) {
  lyraxtest::MathEnv E(lyraxtest::kCblasClass);
  // Every cone member has one entry, in an equality row of its own shared
  // with a linear variable (x_j = v_j): those rows go and the linear
  // variables take the members' places, so the answer is that of the
  // pattern written with the v_j as members and without those rows.
  const int32_t K = 40, d = 4, m0 = 6;
  Pattern q, r;
  q.m = m0 + K * d;
  r.m = m0;
  for (int32_t i = 0; i < m0; i++) q.bkc.push_back(LRX_BK_LO), r.bkc.push_back(LRX_BK_LO);
  for (int32_t i = 0; i < K * d; i++) q.bkc.push_back(LRX_BK_FX);
  for (int32_t k = 0; k < K; k++) {
    std::vector<int32_t> mem, rmem;
    for (int32_t t = 0; t < d; t++) {
      const int32_t row = m0 + k * d + t, other = (k + t) % m0;
      mem.push_back((int32_t)q.cols.size());
      q.cols.push_back({row});
      q.cols.push_back({std::min(other, row), std::max(other, row)});
      q.bkx.push_back(LRX_BK_FR), q.bkx.push_back(LRX_BK_FR);
      rmem.push_back((int32_t)r.cols.size());
      r.cols.push_back({other});
      r.bkx.push_back(LRX_BK_FR);
    }
    q.cones.push_back(mem), r.cones.push_back(rmem);
    q.types.push_back(LRX_CT_QUAD), r.types.push_back(LRX_CT_QUAD);
  }
  q.n = (int32_t)q.cols.size();
  r.n = (int32_t)r.cols.size();
  int32_t a = 7, b = 7;
  ASSERT_EQ(choose(q, 0, E.sys, &a), 0);
  ASSERT_EQ(choose(r, 0, E.sys, &b), 0);
  EXPECT_EQ(a, b);
}

TEST(ConicFormChoice, OutOfSpaceAnswersZero) {
  for (int64_t at = 1;; at++) {
    lyraxtest::FailAlloc fa;
    sysenv *sys = sysenv_create(1, 0, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
    ASSERT_NE(sys, nullptr);
    const Pattern q = banded(300, 320, 2);
    fa.count = 0;
    fa.fail_at = at;
    int32_t a = 7;
    const int32_t st = choose(q, 0, sys, &a);
    const bool failed = fa.failed;
    sysenv_delete(&sys);
    EXPECT_EQ(fa.live, 0) << at;
    if (!failed) {
      EXPECT_EQ(st, 0);
      EXPECT_EQ(a, 1);
      break;
    }
    EXPECT_EQ(st, 1) << at;
    EXPECT_EQ(a, 0) << at;
  }
}

// ---------------------------------------------------------------------------
// The dual formulation.

TEST(ConicDualFormulation, VariablesOfEveryBoundKeyAndCone) {
  lyraxtest::MathEnv E(lyraxtest::kCblasClass);
  // Rows: FX(2), FR, LO(1), UP(5), RA[-1, 3]; variables: FX(4), LO(-2), UP(6), RA[0, 1], FR (empty column),
  // and a cone of each swapped type over three free variables.
  const int32_t m = 5;
  std::vector<int32_t> bkc = {LRX_BK_FX, LRX_BK_FR, LRX_BK_LO, LRX_BK_UP, LRX_BK_RA};
  std::vector<double> blc = {2, 0, 1, 0, -1}, buc = {2, 0, 0, 5, 3};
  std::vector<int32_t> bkx = {LRX_BK_FX, LRX_BK_LO, LRX_BK_UP, LRX_BK_RA, LRX_BK_FR};
  std::vector<double> blx = {4, -2, 0, 0, 0}, bux = {4, 0, 6, 1, 0};
  std::vector<int32_t> types = {LRX_CT_QUAD, LRX_CT_RQUAD, LRX_CT_PEXP, LRX_CT_DEXP, LRX_CT_PPOW, LRX_CT_DPOW};
  std::vector<double> pars = {0, 0, 0, 0, 0.3, 0.7};
  const int32_t K = 6, n = 5 + 3 * K;
  for (int32_t j = 5; j < n; j++) bkx.push_back(LRX_BK_FR), blx.push_back(0), bux.push_back(0);
  std::vector<double> c(n);
  for (int32_t j = 0; j < n; j++) c[j] = 0.5 + j;
  // A: column j has the entries (i, 10 i + j + 1) for the rows i with (i + j) odd; column 4 is empty.
  std::vector<int64_t> beg, end;
  std::vector<int32_t> sub;
  std::vector<double> val;
  for (int32_t j = 0; j < n; j++) {
    beg.push_back((int64_t)sub.size());
    for (int32_t i = 0; i < m && j != 4; i++)
      if ((i + j) % 2) sub.push_back(i), val.push_back(10.0 * i + j + 1);
    end.push_back((int64_t)sub.size());
  }
  std::vector<int32_t> cb, ce, mem;
  for (int32_t k = 0; k < K; k++) {
    cb.push_back((int32_t)mem.size());
    for (int32_t t = 0; t < 3; t++) mem.push_back(5 + 3 * k + t);
    ce.push_back((int32_t)mem.size());
  }
  optconic_dual d{};
  ASSERT_EQ(optconic_builddual(E.sys, E.pool, E.T, m, n, 0, 1.25, K, c.data(), beg.data(), end.data(), sub.data(),
                               val.data(), bkc.data(), blc.data(), buc.data(), bkx.data(), blx.data(), bux.data(),
                               cb.data(), ce.data(), types.data(), pars.data(), mem.data(), 0, &d),
            0);
  // 5 row variables, 1 for the upper side of the ranged row, 1 + 1 + 1 + 2 bound variables, 18 cone members.
  ASSERT_EQ(d.numvar, 5 + 1 + 5 + 18);
  EXPECT_EQ(d.numcon, n);
  EXPECT_EQ(d.numcone, K);
  EXPECT_EQ(d.capacity, d.numvar + n);
  EXPECT_EQ(d.cfix, -1.25);
  // Row i as a dense column of the dual, with the sign of its variable.
  auto column = [&](int32_t v) {
    std::vector<double> col(n, 0.0);
    for (int64_t q = d.colbeg[v]; q < d.colend[v]; q++) col[d.sub[q]] += d.val[q];
    return col;
  };
  auto row = [&](int32_t i, double s) {
    std::vector<double> r(n, 0.0);
    for (int32_t j = 0; j < n; j++)
      for (int64_t q = beg[j]; q < end[j]; q++)
        if (sub[q] == i) r[j] = s * val[q];
    return r;
  };
  auto unit = [&](int32_t j, double s) {
    std::vector<double> r(n, 0.0);
    r[j] = s;
    return r;
  };
  struct Var {
    int32_t bk;
    double obj;
    std::vector<double> col;
  } want[] = {
      {LRX_BK_FR, -2, row(0, 1)},  {LRX_BK_FX, 0, row(1, 1)},  {LRX_BK_LO, -1, row(2, 1)},
      {LRX_BK_LO, 5, row(3, -1)},  {LRX_BK_LO, 1, row(4, 1)},  {LRX_BK_LO, 3, row(4, -1)},
      {LRX_BK_FR, -4, unit(0, 1)}, {LRX_BK_LO, 2, unit(1, 1)}, {LRX_BK_LO, 6, unit(2, -1)},
      {LRX_BK_LO, 0, unit(3, 1)},  {LRX_BK_LO, 1, unit(3, -1)},
  };
  int64_t nz = 0;
  for (int32_t v = 0; v < d.numvar; v++) nz += d.colend[v] - d.colbeg[v];
  EXPECT_EQ(nz, d.numanz);
  for (int32_t v = 0; v < 11; v++) {
    EXPECT_EQ(d.bkx[v], want[v].bk) << v;
    EXPECT_EQ(d.c[v], want[v].obj) << v;
    EXPECT_EQ(column(v), want[v].col) << v;
  }
  // Row columns have increasing row indices.
  for (int32_t v = 0; v < m; v++)
    for (int64_t q = d.colbeg[v] + 1; q < d.colend[v]; q++) EXPECT_LT(d.sub[q - 1], d.sub[q]);
  const int32_t dual[] = {LRX_CT_QUAD, LRX_CT_RQUAD, LRX_CT_DEXP, LRX_CT_PEXP, LRX_CT_DPOW, LRX_CT_PPOW};
  for (int32_t k = 0; k < K; k++) {
    EXPECT_EQ(d.conetype[k], dual[k]);
    EXPECT_EQ(d.conepar[k], pars[k]);
    ASSERT_EQ(d.coneend[k] - d.conebeg[k], 3);
    for (int32_t t = 0; t < 3; t++) {
      const int32_t v = d.conemember[d.conebeg[k] + t];
      EXPECT_EQ(v, 11 + 3 * k + t);
      EXPECT_EQ(d.bkx[v], LRX_BK_FR);
      EXPECT_EQ(d.c[v], 0.0);
      EXPECT_EQ(column(v), unit(5 + 3 * k + t, 1));
    }
  }
  // One equality per primal variable: row j of the dual matrix equals c_j;
  // the free variable of the empty column gives 0 = c_4.
  for (int32_t j = 0; j < n; j++) {
    EXPECT_EQ(d.bkc[j], LRX_BK_FX);
    EXPECT_EQ(d.blc[j], c[j]);
    EXPECT_EQ(d.buc[j], c[j]);
  }
  for (int32_t v = 0; v < d.numvar; v++)
    for (int64_t q = d.colbeg[v]; q < d.colend[v]; q++) EXPECT_NE(d.sub[q], 4);
  for (int32_t v = 0; v < d.numvar; v++) EXPECT_EQ(d.blx[v] + d.bux[v], 0.0);
  optconic_freedual(E.sys, E.T, &d);
}

TEST(ConicDualFormulation, NoConstraintsAndNoCones) {
  lyraxtest::MathEnv E(lyraxtest::kCblasClass);
  std::vector<int32_t> bkx = {LRX_BK_LO, LRX_BK_RA};
  std::vector<double> blx = {1, 2}, bux = {0, 3}, c = {1, 1};
  std::vector<int64_t> beg = {0, 0}, end = {0, 0};
  optconic_dual d{};
  ASSERT_EQ(optconic_builddual(E.sys, E.pool, E.T, 0, 2, 0, 0.0, 0, c.data(), beg.data(), end.data(), nullptr,
                               nullptr, nullptr, nullptr, nullptr, bkx.data(), blx.data(), bux.data(), nullptr,
                               nullptr, nullptr, nullptr, nullptr, 0, &d),
            0);
  EXPECT_EQ(d.numvar, 3);
  EXPECT_EQ(d.numanz, 3);
  EXPECT_EQ(d.conemember, nullptr);
  const double obj[] = {-1, -2, 3};
  for (int32_t v = 0; v < 3; v++) EXPECT_EQ(d.c[v], obj[v]);
  optconic_freedual(E.sys, E.T, &d);
}

TEST(ConicDualFormulation, OutOfSpaceLeavesNothing) {
  std::vector<int32_t> bkc = {LRX_BK_RA}, bkx = {LRX_BK_LO, LRX_BK_FR, LRX_BK_FR}, types = {LRX_CT_QUAD};
  std::vector<double> blc = {0}, buc = {1}, blx = {0, 0, 0}, bux = {0, 0, 0}, c = {1, 0, 0}, val = {1, 1}, par = {0};
  std::vector<int64_t> beg = {0, 1, 2}, end = {1, 2, 2};
  std::vector<int32_t> sub = {0, 0}, cb = {0}, ce = {3}, mem = {0, 1, 2};
  for (int64_t at = 1;; at++) {
    lyraxtest::FailAlloc fa;
    sysenv *sys = sysenv_create(1, 0, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
    bufenv *pool = bufenv_create(sys, 64, 0);
    mathenv *T = mathenv_create(sys, pool);
    ASSERT_NE(T, nullptr);
    fa.count = 0;
    fa.fail_at = at;
    int32_t st = -1;
    {
      optconic_dual d{};
      st = optconic_builddual(sys, pool, T, 1, 3, 0, 0.0, 1, c.data(), beg.data(), end.data(), sub.data(),
                              val.data(), bkc.data(), blc.data(), buc.data(), bkx.data(), blx.data(), bux.data(),
                              cb.data(), ce.data(), types.data(), par.data(), mem.data(), 0, &d);
      optconic_freedual(sys, T, &d);
    }
    const bool failed = fa.failed;
    fa.fail_at = 0;
    mathenv_free(&T);
    bufenv_delete(&pool);
    sysenv_delete(&sys);
    EXPECT_EQ(fa.live, 0) << at;
    if (!failed) {
      EXPECT_EQ(st, 0);
      break;
    }
    EXPECT_EQ(st, 1) << at;
  }
}

// ---------------------------------------------------------------------------
// The road in both forms.

struct Outcome {
  int32_t r = -1, prosta = -1, solsta = -1, dual = -1;
  double pobj = NAN, dobj = NAN, pviol = NAN, dviol = NAN;
};

Outcome optimize(LRXtask_t t, int32_t form) {
  Outcome s;
  EXPECT_EQ(LRX_putintparam(t, LRX_IPAR_OPTIMIZER, LRX_OPTIMIZER_CONIC), 0);
  EXPECT_EQ(LRX_putintparam(t, LRX_IPAR_INTPNT_SOLVE_FORM, form), 0);
  s.r = LRX_optimize(t);
  LRX_getsolsta(t, LRX_SOL_ITR, &s.solsta);
  LRX_getprosta(t, LRX_SOL_ITR, &s.prosta);
  LRX_getintinf(t, LRX_IINF_INTPNT_SOLVE_DUAL, &s.dual);
  double v[11];
  LRX_getsolutioninfo(t, LRX_SOL_ITR, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10]);
  s.pobj = v[0];
  s.dobj = v[6];
  s.pviol = std::fmax(std::fmax(v[1], v[2]), std::fmax(v[3], v[4]));
  s.dviol = std::fmax(std::fmax(v[7], v[8]), std::fmax(v[9], v[10]));
  return s;
}

// The solution's own arithmetic: an optimum is feasible both ways with a
// small gap; a certificate of primal infeasibility (which drops the
// objective) has a positive dual objective and a small dual residual.
void expectarithmetic(const Outcome &s, double tol, const std::string &what) {
  if (s.solsta == LRX_SOL_STA_OPTIMAL) {
    const double scale = std::fmax(1.0, std::fabs(s.pobj));
    EXPECT_LE(s.pviol, tol * scale) << what;
    EXPECT_LE(s.dviol, tol * scale) << what;
    EXPECT_LE(std::fabs(s.pobj - s.dobj), tol * scale) << what;
  } else if (s.solsta == LRX_SOL_STA_PRIM_INFEAS_CER) {
    EXPECT_GT(s.dobj, 0.0) << what;
    EXPECT_LE(s.dviol, tol * s.dobj) << what;
  } else if (s.solsta == LRX_SOL_STA_DUAL_INFEAS_CER) {
    EXPECT_LT(s.pobj, 0.0) << what;
    EXPECT_LE(s.pviol, tol * -s.pobj) << what;
  } else {
    ADD_FAILURE() << what << ": solution status " << s.solsta;
  }
}

// Both forms: equal statuses, objectives within rel, the dual form reported,
// and each passing the arithmetic.
void expectsameinbothforms(const std::function<void(LRXtask_t)> &load, double rel, double tol,
                           const std::string &what) {
  TestTask a, b;
  load(a);
  load(b);
  if (testing::Test::HasFatalFailure()) return;
  const Outcome p = optimize(a, LRX_SOLVE_PRIMAL), d = optimize(b, LRX_SOLVE_DUAL);
  EXPECT_EQ(p.r, 0) << what;
  EXPECT_EQ(d.r, 0) << what;
  EXPECT_EQ(p.dual, 0) << what;
  EXPECT_EQ(d.dual, 1) << what;
  EXPECT_EQ(p.solsta, d.solsta) << what;
  EXPECT_EQ(p.prosta, d.prosta) << what;
  if (p.solsta == LRX_SOL_STA_OPTIMAL && d.solsta == LRX_SOL_STA_OPTIMAL)
    EXPECT_LE(std::fabs(p.pobj - d.pobj), rel * std::fmax(1.0, std::fabs(p.pobj))) << what;
  expectarithmetic(p, tol, what + " (primal form)");
  expectarithmetic(d, tol, what + " (dual form)");
}

// Tolerances below the accuracy the checks ask for.
void tight(LRXtask_t t) {
  for (int32_t par : {LRX_DPAR_INTPNT_CO_TOL_PFEAS, LRX_DPAR_INTPNT_CO_TOL_DFEAS, LRX_DPAR_INTPNT_CO_TOL_REL_GAP})
    EXPECT_EQ(LRX_putdouparam(t, par, 1e-9), 0);
}

struct Hand {
  const char *name;
  int32_t sense;
  std::vector<int32_t> bkx;
  std::vector<double> blx, bux, c;
  std::vector<std::vector<double>> A;  // dense rows
  std::vector<int32_t> bkc;
  std::vector<double> blc, buc;
  std::vector<std::vector<int32_t>> cones;
  std::vector<int32_t> types;
  std::vector<double> pars;
  double optimum;  // NAN: infeasible
  bool nopresolve = false;
};

void loadhand(LRXtask_t t, const Hand &h) {
  const int32_t n = (int32_t)h.bkx.size(), m = (int32_t)h.bkc.size();
  ASSERT_EQ(LRX_appendvars(t, n), 0);
  ASSERT_EQ(LRX_appendcons(t, m), 0);
  for (int32_t j = 0; j < n; j++) {
    ASSERT_EQ(LRX_putvarbound(t, j, h.bkx[j], h.blx[j], h.bux[j]), 0);
    ASSERT_EQ(LRX_putcj(t, j, h.c[j]), 0);
  }
  for (int32_t i = 0; i < m; i++) {
    ASSERT_EQ(LRX_putconbound(t, i, h.bkc[i], h.blc[i], h.buc[i]), 0);
    for (int32_t j = 0; j < n; j++)
      if (h.A[i][j] != 0.0) ASSERT_EQ(LRX_putaij(t, i, j, h.A[i][j]), 0);
  }
  for (size_t k = 0; k < h.cones.size(); k++)
    ASSERT_EQ(LRX_appendcone(t, h.types[k], h.pars[k], (int32_t)h.cones[k].size(), h.cones[k].data()), 0);
  ASSERT_EQ(LRX_putobjsense(t, h.sense), 0);
  if (h.nopresolve) ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_PRESOLVE_USE, LRX_PRESOLVE_MODE_OFF), 0);
  tight(t);
}

const int32_t LO = LRX_BK_LO, UP = LRX_BK_UP, FX = LRX_BK_FX, FR = LRX_BK_FR, RA = LRX_BK_RA;
const int32_t MIN = LRX_OBJECTIVE_SENSE_MINIMIZE, MAX = LRX_OBJECTIVE_SENSE_MAXIMIZE;

std::vector<Hand> hands() {
  return {
      {"soc", MIN, {FR, FX, FX}, {0, 3, 4}, {0, 3, 4}, {1, 0, 0}, {}, {}, {}, {}, {{0, 1, 2}}, {LRX_CT_QUAD}, {0}, 5.0},
      {"rsoc", MIN, {FR, FR, FX}, {0, 0, 2}, {0, 0, 2}, {1, 1, 0}, {}, {}, {}, {}, {{0, 1, 2}}, {LRX_CT_RQUAD}, {0},
       2.8284271247461903},
      {"pexp", MIN, {FR, FX, FX}, {0, 1, 0}, {0, 1, 0}, {1, 0, 0}, {}, {}, {}, {}, {{0, 1, 2}}, {LRX_CT_PEXP}, {0}, 1.0},
      {"dexp", MIN, {FR, FX, FX}, {0, 0, -1}, {0, 0, -1}, {1, 0, 0}, {}, {}, {}, {}, {{0, 1, 2}}, {LRX_CT_DEXP}, {0},
       0.36787944117144233},
      {"ppow", MAX, {FX, FX, FR}, {4, 1, 0}, {4, 1, 0}, {0, 0, 1}, {}, {}, {}, {}, {{0, 1, 2}}, {LRX_CT_PPOW}, {0.5},
       2.0},
      {"dpow", MIN, {FR, FR, FX}, {0, 0, 1}, {0, 0, 1}, {1, 1, 0}, {}, {}, {}, {}, {{0, 1, 2}}, {LRX_CT_DPOW}, {0.5},
       1.0},
      {"pow2", MIN, {FR, FR}, {0, 0}, {0, 0}, {1, 2}, {{1, 1}}, {LO}, {1}, {0}, {{0, 1}}, {LRX_CT_PPOW}, {0.3}, 1.0},
      // Every bound key on rows and variables; x4 is free with an empty column and no cost.
      // min x0 + 2x1 - x2 + x3  s.t. x0 + x1 = 3, x0 - x2 free, x1 + x3 >= 1, x2 + x3 <= 4, x0 + x2 in [1, 5];
      // x0 = 4 - x1 fixed... the optimum by hand: x0 = 3 (FX), x1 = 0, x2 = 2 (UP 2), x3 = 1.
      {"keys", MIN, {FX, LO, UP, RA, FR}, {3, 0, 0, 0, 0}, {3, 0, 2, 5, 0}, {1, 2, -1, 1, 0},
       {{1, 1, 0, 0, 0}, {1, 0, -1, 0, 0}, {0, 1, 0, 1, 0}, {0, 0, 1, 1, 0}, {1, 0, 1, 0, 0}}, {FX, FR, LO, UP, RA},
       {3, 0, 1, 0, 1}, {3, 0, 0, 4, 5}, {}, {}, {}, 3.0 - 2.0 + 1.0},
      // A ranged row active at its upper side and a cone with a bounded member.
      {"ranged", MAX, {LO, FR, FR}, {1, 0, 0}, {0, 0, 0}, {1, 1, 0}, {{1, 1, 0}, {0, 0, 1}}, {RA, FX}, {-1, 2}, {2.5, 2},
       {{2, 0, 1}}, {LRX_CT_QUAD}, {0}, 2.5},
      // An objective of 1 whose terms are 1e7 and -1e7 + 1: the fixed x0 becomes
      // the canonical form's constant 1e7, and the gap measured against the
      // remaining -1e7 + 1 let the primal form stop 8e-4 off (without presolve,
      // which settles the problem).
      {"constant", MIN, {FX, RA, LO, LO}, {1, 0, 0, 0}, {1, 1, 0, 0}, {1e7, -1e7, 1, 1}, {{0, 1, 1, 0}, {0, 0, 1, 1}},
       {LO, LO}, {1, 1}, {0, 0}, {}, {}, {}, 1.0, true},
      // Infeasible: x0 >= 1 and x0 + x1 <= 0 with x1 >= 0.
      {"infeasible", MIN, {LO, LO}, {1, 0}, {0, 0}, {1, 1}, {{1, 1}}, {UP}, {0}, {0}, {}, {}, {}, NAN},
      // Infeasible through a cone: x0 >= ||x1||, x1 = 2, x0 <= 1.
      {"coneinfeasible", MIN, {UP, FX}, {0, 2}, {1, 2}, {1, 0}, {}, {}, {}, {}, {{0, 1}}, {LRX_CT_QUAD}, {0}, NAN},
  };
}

// At one thread and at two, whatever the cores: the factorization's kernels
// and so the last bits of the iterates depend on the thread count, and the
// end of the method must not ("constant" stalled at one thread, its
// objective shift test holding back an optimum that rounding kept 1.9e-8
// off).
TEST(ConicBothForms, HandProblems) {
  for (int32_t threads : {1, 2}) {
    for (const Hand &h : hands()) {
      const std::string what = std::string(h.name) + " at " + std::to_string(threads) + " thread(s)";
      SCOPED_TRACE(what);
      auto load = [&](LRXtask_t t) {
        loadhand(t, h);
        EXPECT_EQ(LRX_putintparam(t, LRX_IPAR_NUM_THREADS, threads), 0);
      };
      expectsameinbothforms(load, 1e-7, 1e-7, what);
      if (std::isnan(h.optimum)) continue;
      TestTask t;
      load(t);
      const Outcome d = optimize(t, LRX_SOLVE_DUAL);
      EXPECT_EQ(d.r, 0) << what;
      EXPECT_NEAR(d.pobj, h.optimum, 1e-7 * std::fmax(1.0, std::fabs(h.optimum)));
    }
  }
}

TEST(ConicBothForms, InfeasibleInTheDualFormGivesAFarkasCertificate) {
  for (const char *name : {"infeasible", "coneinfeasible"}) {
    for (const Hand &h : hands()) {
      if (std::string(h.name) != name) continue;
      TestTask t;
      loadhand(t, h);
      const Outcome d = optimize(t, LRX_SOLVE_DUAL);
      EXPECT_EQ(d.prosta, LRX_PRO_STA_PRIM_INFEAS) << name;
      EXPECT_EQ(d.solsta, LRX_SOL_STA_PRIM_INFEAS_CER) << name;
      expectarithmetic(d, 1e-8, name);
    }
  }
}

// ---------------------------------------------------------------------------
// The shared sets.

std::vector<std::string> files(const std::string &dir, const std::string &ext) {
  std::vector<std::string> out;
  const std::string path = lyraxtest::shared_data(dir.c_str());
  if (!std::filesystem::exists(path)) return out;
  for (const auto &e : std::filesystem::directory_iterator(path)) {
    const std::string p = e.path().string();
    if (p.size() > ext.size() && p.compare(p.size() - ext.size(), ext.size(), ext) == 0 &&
        lyraxtest::in_sanitized_scope(p))
      out.push_back(p);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string stem(const std::string &path) {
  std::string s = std::filesystem::path(path).filename().string();
  return s.substr(0, s.find('.'));
}

void loadfile(LRXtask_t t, const std::string &path) {
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT), 0);
  ASSERT_EQ(LRX_readdata(t, path.c_str()), 0) << path;
}

// The shared sets in both forms. The primal form's figures are the conic
// road's own (test_conicdata); here the dual form is held to them: where it
// ends with code 0 and an optimum, the objectives agree to 1e-6 relative
// and the mapped duals pass the arithmetic; where it stalls, it reports an
// unknown status or an optimum within 1e-6 of the primal form's. Each stall
// is printed with its last measures.
// Duals whose equality rows' free variables once swamped the sparse factor
// (the method stalled while the primal form solved them): they must solve.
const char *const kFreeConeDuals[] = {"agg", "agg2", "agg3", "boeing1", "kb2"};
// The Netlib LPs that the form analysis sends to the dual, by an independent
// count of its rules over each file's pattern and bound keys.
const char *const kNetlibChosenDual[] = {"agg",     "agg2", "agg3",    "boeing1", "fit1p",   "fit2p",
                                         "kb2",     "modszk1", "seba", "share2b", "stocfor2"};

// The files whose dual form stalls while the primal form solves them, each
// with its last measures printed: the dense stage carries the free duals'
// cone while the sparse factor's bound-dual rows lose their weight near the
// optimum. Any other stall is a new fault.
const char *const kKnownDualStalls[] = {"boeing2", "brandy", "cycle", "d2q06c", "dfl001",  "greenbea",
                                        "greenbeb", "maros",  "nesm",  "share1b", "sierra", "tuff",
                                        "wood1p",   "nql30",  "qssp30"};

bool listed(const std::string &name, const char *const *list, size_t n) {
  for (size_t k = 0; k < n; k++)
    if (name == list[k]) return true;
  return false;
}

// The free form runs the form choice: it ends as the form it reports.
void expectfreeform(const Outcome &f, const Outcome &p, const Outcome &d, const std::string &name) {
  const Outcome &e = f.dual == 1 ? d : p;
  EXPECT_TRUE(f.dual == 0 || f.dual == 1) << name;
  EXPECT_EQ(f.r, e.r) << name;
  EXPECT_EQ(f.solsta, e.solsta) << name;
  if (f.solsta == e.solsta && !std::isnan(e.pobj))
    EXPECT_NEAR(f.pobj, e.pobj, 1e-9 * std::fmax(1.0, std::fabs(e.pobj))) << name;
}

void compareforms(const std::string &path, int32_t *agree, int32_t *stalled, int32_t *freedual,
                  int32_t wantdual = -1) {
  const std::string name = stem(path);
  TestTask a, b, c;
  loadfile(a, path);
  loadfile(b, path);
  loadfile(c, path);
  if (testing::Test::HasFatalFailure()) return;
  const Outcome p = optimize(a, LRX_SOLVE_PRIMAL), d = optimize(b, LRX_SOLVE_DUAL), f = optimize(c, LRX_SOLVE_FREE);
  EXPECT_EQ(d.dual, 1) << name;
  EXPECT_EQ(p.dual, 0) << name;
  expectfreeform(f, p, d, name);
  if (wantdual >= 0) EXPECT_EQ(f.dual, wantdual) << name;
  *freedual += f.dual == 1;
  if (listed(name, kFreeConeDuals, std::size(kFreeConeDuals))) EXPECT_EQ(d.r, 0) << name;
  if (p.r != 0 || p.solsta != LRX_SOL_STA_OPTIMAL) return;  // the primal form's own limits
  const double scale = std::fmax(1.0, std::fabs(p.pobj));
  if (d.r == 0) {
    EXPECT_EQ(d.solsta, p.solsta) << name;
    EXPECT_LE(std::fabs(p.pobj - d.pobj), 1e-6 * scale) << name;
    expectarithmetic(d, 1e-6, name + " (dual form)");
    ++*agree;
    return;
  }
  ++*stalled;
  EXPECT_TRUE(listed(name, kKnownDualStalls, std::size(kKnownDualStalls))) << name << " stalls in the dual form";
  EXPECT_EQ(d.r, LRX_RES_TRM_STALL) << name;
  EXPECT_TRUE(d.solsta == LRX_SOL_STA_OPTIMAL || d.solsta == LRX_SOL_STA_UNKNOWN) << name << " " << d.solsta;
  // A stalled end reported optimal met the near tolerances (1000 times the
  // ordinary ones; nql30 ends 1.7e-6 above the primal form's optimum); one
  // far off (greenbea once ended 1.3e-3 above it, with presolve) is wrong.
  if (d.solsta == LRX_SOL_STA_OPTIMAL)
    EXPECT_LE(std::fabs(p.pobj - d.pobj), 1e-5 * scale) << name;
  printf("%-20s dual form stalls: solsta %d pobj %.10e (primal form %.10e) pviol %.1e dviol %.1e\n", name.c_str(),
         d.solsta, d.pobj, p.pobj, d.pviol, d.dviol);
}

// Under the sanitizers a named subset (kb2 and agg stalled in the dual form
// while their free variables' cone stayed in the sparse factor, and agg's
// stall once ended with a dual infeasibility certificate that its own
// arithmetic rejects: a feasible LP has none; share2b, kb2 and agg are sent
// to the dual by the free choice); a build without the sanitizers runs
// every file up to maxbytes compressed (the larger CBLIB files, some
// minutes in both forms, are the bench's).
std::vector<std::string> subset(const std::string &dir, const std::string &ext, std::vector<std::string> names,
                                int64_t maxbytes = INT64_MAX) {
  if (!lyraxtest::kSanitized) {
    std::vector<std::string> all = files(dir, ext), out;
    for (const std::string &p : all)
      if ((int64_t)std::filesystem::file_size(p) <= maxbytes) out.push_back(p);
    return out;
  }
  std::vector<std::string> out;
  for (const std::string &n : names) {
    const std::string path = lyraxtest::shared_data((dir + "/" + n + ext).c_str());
    if (lyraxtest::file_exists(path)) out.push_back(path);
  }
  return out;
}

TEST(ConicBothForms, Netlib) {
  int32_t agree = 0, stalled = 0, freedual = 0;
  for (const std::string &path :
       subset("netlib", ".mps.gz", {"afiro", "sc50a", "adlittle", "blend", "share2b", "sc105", "kb2", "agg"}))
    compareforms(path, &agree, &stalled, &freedual,
                 listed(stem(path), kNetlibChosenDual, std::size(kNetlibChosenDual)) ? 1 : 0);
  printf("Netlib: %d agree in both forms, %d stall in the dual form, the free form chose the dual %d times\n", agree,
         stalled, freedual);
  EXPECT_GT(agree, 0);
}

// Infeasible Netlib LPs that do not end with a Farkas certificate in one of
// the forms, and what they end with, with presolve (the default) and
// without. lpi_cplex1 has a ray as well (a checked dual infeasibility
// certificate); lpi_cplex2 is infeasible by less than the feasibility
// tolerance: its objectives never settle (unknown), or presolve finds it
// ill-posed. The others stall (unknown): with presolve the reduced problems
// of lpi_klein1 and lpi_klein2 in the primal form; without it lpi_pang,
// lpi_qual, lpi_reactor and lpi_greenbea in one form or both, all of which
// presolve lets end with a certificate.
struct Known {
  const char *name;
  bool presolve;
  int32_t primal, dual;
} const kKnownInfeasible[] = {
    {"lpi_cplex1", true, LRX_SOL_STA_DUAL_INFEAS_CER, LRX_SOL_STA_DUAL_INFEAS_CER},
    {"lpi_cplex2", true, LRX_SOL_STA_PRIM_ILLPOSED_CER, LRX_SOL_STA_UNKNOWN},
    {"lpi_klein1", true, LRX_SOL_STA_UNKNOWN, LRX_SOL_STA_PRIM_INFEAS_CER},
    {"lpi_klein2", true, LRX_SOL_STA_UNKNOWN, LRX_SOL_STA_PRIM_INFEAS_CER},
    {"lpi_cplex1", false, LRX_SOL_STA_DUAL_INFEAS_CER, LRX_SOL_STA_DUAL_INFEAS_CER},
    {"lpi_cplex2", false, LRX_SOL_STA_UNKNOWN, LRX_SOL_STA_UNKNOWN},
    {"lpi_pang", false, LRX_SOL_STA_UNKNOWN, LRX_SOL_STA_UNKNOWN},
    {"lpi_qual", false, LRX_SOL_STA_UNKNOWN, LRX_SOL_STA_PRIM_INFEAS_CER},
    {"lpi_reactor", false, LRX_SOL_STA_UNKNOWN, LRX_SOL_STA_PRIM_INFEAS_CER},
    {"lpi_greenbea", false, LRX_SOL_STA_PRIM_INFEAS_CER, LRX_SOL_STA_UNKNOWN},
};

// Under the sanitizers the files of this list run also without presolve.
const char *const kInfeasibleWithoutPresolve[] = {"lpi_klein1", "lpi_box1"};

TEST(ConicBothForms, InfeasibleNetlib) {
  for (const std::string &path :
       subset("netlib-infeasible", ".cbf.gz", {"lpi_bgprtr", "lpi_box1", "lpi_ex72a", "lpi_klein1", "lpi_itest6"})) {
    const std::string name = stem(path);
    for (bool presolve : {true, false}) {
      if (!presolve && lyraxtest::kSanitized &&
          !listed(name, kInfeasibleWithoutPresolve, std::size(kInfeasibleWithoutPresolve)))
        continue;
      for (int32_t form : {LRX_SOLVE_PRIMAL, LRX_SOLVE_DUAL}) {
        int32_t want = LRX_SOL_STA_PRIM_INFEAS_CER;
        for (const Known &k : kKnownInfeasible)
          if (name == k.name && presolve == k.presolve) want = form == LRX_SOLVE_PRIMAL ? k.primal : k.dual;
        TestTask t;
        loadfile(t, path);
        if (!presolve) EXPECT_EQ(LRX_putintparam(t, LRX_IPAR_PRESOLVE_USE, LRX_PRESOLVE_MODE_OFF), 0);
        const Outcome s = optimize(t, form);
        const std::string what =
            name + (form == LRX_SOLVE_PRIMAL ? " (primal form" : " (dual form") + (presolve ? ")" : ", no presolve)");
        EXPECT_EQ(s.solsta, want) << what;
        EXPECT_EQ(s.dual, form == LRX_SOLVE_DUAL ? 1 : 0) << what;
        if (s.solsta == LRX_SOL_STA_PRIM_INFEAS_CER || s.solsta == LRX_SOL_STA_DUAL_INFEAS_CER)
          expectarithmetic(s, 1e-6, what);
      }
    }
  }
}

TEST(ConicBothForms, Cblib) {
  int32_t agree = 0, stalled = 0, freedual = 0;
  const int64_t cap = 350000;
  for (const std::string &path :
       subset("cblib/exp", ".cbf.gz", {"bss1", "gptest", "rijc786", "beck751", "fang88"}, cap))
    compareforms(path, &agree, &stalled, &freedual);
  for (const std::string &path : subset("cblib/socp", ".cbf.gz", {"sambal"}, cap))
    compareforms(path, &agree, &stalled, &freedual);
  for (const std::string &path : subset("cblib/pow", ".cbf.gz", {}, cap))
    compareforms(path, &agree, &stalled, &freedual);
  printf("CBLIB: %d agree in both forms, %d stall in the dual form, the free form chose the dual %d times\n", agree,
         stalled, freedual);
  EXPECT_GT(agree, 0);
}

TEST(ConicBothForms, DualFormExchangesTheFeasibilityTolerances) {
  conicparam c;
  optconic_setdefaults(&c);
  c.tolpfeas = 1e-6;
  c.toldfeas = 1e-9;
  intpntparam p;
  optconic_intpntparam(&c, 1, &p);
  EXPECT_EQ(p.tolpfeas, 1e-9);
  EXPECT_EQ(p.toldfeas, 1e-6);
  // The dual form's factor keeps its pivots to the starting tolerance and
  // keeps the cone of the free variables out of the sparse factor.
  EXPECT_EQ(p.maxpivtol, 1e-14);
  EXPECT_EQ(p.densefree, 1);
  optconic_intpntparam(&c, 0, &p);
  EXPECT_EQ(p.tolpfeas, 1e-6);
  EXPECT_EQ(p.toldfeas, 1e-9);
  EXPECT_EQ(p.maxpivtol, 1e-10);
  EXPECT_EQ(p.densefree, 0);
}

// A near-optimal end mapped back holds only while the primal violations,
// weighed by the duals of the rows they are in, cannot move the objective
// by more than the near gap. min sum c_i x_i over x_i = 1 (x >= 0): the
// optimum x = 1 with y = c; two rows of cost 1e4, the others of cost 1. The
// points give x_i = 1 + delta_i with the activities left at 1 (a violation
// of delta_i on row i) and opposite signs in pairs, so that the objectives
// still agree; the near tolerances bound the shift by 1e-5 times the
// objective's size (about 2e4).
TEST(ConicBothForms, NearOptimumHoldsWhileTheRowsWeighedByTheirDualsAgree) {
  const int32_t m = 100;
  struct Case {
    double large, small;  // |delta| on the rows of cost 1e4 and on the others
    bool holds;
  } const cases[] = {
      {0.0, 1e-4, true},    // 98 rows of dual 1 off by 1e-4: a shift of 1e-2
      {1e-9, 1e-4, true},   // and the large rows 1e-9: 2e-5 more
      {1e-4, 0.0, false},   // the large rows off by 1e-4: a shift of 2
      {1e-4, 1e-4, false},
  };
  lyraxtest::MathEnv E(lyraxtest::kCblasClass);
  conicparam par;
  optconic_setdefaults(&par);
  par.nearrel = 1000.0;
  par.tolpfeas = par.toldfeas = par.tolrelgap = 1e-8;
  std::vector<int32_t> bkc(m, LRX_BK_FX), bkx(m, LRX_BK_LO), sub(m);
  std::vector<int64_t> beg(m), end(m);
  std::vector<double> one(m, 1.0), zero(m, 0.0), c(m, 1.0);
  c[0] = c[1] = 1e4;
  for (int32_t j = 0; j < m; j++) sub[j] = j, beg[j] = j, end[j] = j + 1;
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "large " << k.large << " small " << k.small);
    std::vector<double> xx(m), xc(m, 1.0), y = c, slc = c, suc(m, 0.0), slx(m, 0.0), sux(m, 0.0);
    for (int32_t i = 0; i < m; i++) xx[i] = 1.0 + (i % 2 ? -1.0 : 1.0) * (i < 2 ? k.large : k.small);
    EXPECT_EQ(optconic_optimumholds(E.sys, E.pool, E.T, &par, 8, m, m, 0, 0.0, c.data(), beg.data(), end.data(),
                                    sub.data(), one.data(), bkc.data(), one.data(), one.data(), bkx.data(),
                                    zero.data(), zero.data(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                    LRX_SOL_STA_OPTIMAL, xc.data(), xx.data(), y.data(), slc.data(), suc.data(),
                                    slx.data(), sux.data(), nullptr),
              k.holds);
  }
}

}  // namespace
