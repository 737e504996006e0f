// The conic reformulation of quadratic terms, the conic task made from it and
// the mapping of a conic solution back, checked against the quadratic task
// itself: at sampled points the conic rows, objective and cones must
// reproduce the task's quadratic activities and objective, every convexity
// and kind error must name its row, and mapped activities, duals and
// certificate variables must satisfy the task's own identities.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "lyrax.h"
#include "lyrax/lyraxinfo.h"
#include "lyrax/lyraxqo.h"
#include "lyrax/lyraxsol.h"
#include "optimize/optconic.h"
#include "support/testtask.h"

namespace {

using lyraxtest::TestTask;

// A conic problem in column form, read either from the reformulation record
// or from a task through the public getters.
struct Conic {
  int32_t n = 0, m = 0;
  std::vector<double> c;
  double cfix = 0.0;
  std::vector<std::vector<std::pair<int32_t, double>>> cols;
  std::vector<int32_t> bkc, bkx;
  std::vector<double> blc, buc, blx, bux;
  std::vector<int32_t> conetype;
  std::vector<std::vector<int32_t>> cones;
};

Conic fromrecord(const lyraxqoconic &P) {
  Conic k;
  k.n = P.numvar;
  k.m = P.numcon;
  k.cfix = P.objfix;
  k.c.assign(P.c, P.c + P.numvar);
  k.cols.resize(P.numvar);
  for (int32_t j = 0; j < P.numvar; j++)
    for (int64_t e = P.aptrb[j]; e < P.aptre[j]; e++) k.cols[j].push_back({P.asub[e], P.aval[e]});
  k.bkc.assign(P.bkc, P.bkc + P.numcon);
  k.blc.assign(P.blc, P.blc + P.numcon);
  k.buc.assign(P.buc, P.buc + P.numcon);
  k.bkx.assign(P.bkx, P.bkx + P.numvar);
  k.blx.assign(P.blx, P.blx + P.numvar);
  k.bux.assign(P.bux, P.bux + P.numvar);
  for (int32_t b = 0; b < P.numcone; b++) {
    k.conetype.push_back(P.conetype[b]);
    k.cones.emplace_back(P.conesub + P.conebeg[b], P.conesub + P.coneend[b]);
  }
  return k;
}

Conic fromtask(LRXtask_t t) {
  Conic k;
  EXPECT_EQ(LRX_getnumvar(t, &k.n), 0);
  EXPECT_EQ(LRX_getnumcon(t, &k.m), 0);
  EXPECT_EQ(LRX_getcfix(t, &k.cfix), 0);
  k.c.resize(k.n);
  k.cols.resize(k.n);
  k.bkx.resize(k.n);
  k.blx.resize(k.n);
  k.bux.resize(k.n);
  k.bkc.resize(k.m);
  k.blc.resize(k.m);
  k.buc.resize(k.m);
  EXPECT_EQ(LRX_getcslice(t, 0, k.n, k.c.data()), 0);
  for (int32_t j = 0; j < k.n; j++) {
    int32_t nz = 0;
    std::vector<int32_t> sub(k.m + 1);
    std::vector<double> val(k.m + 1);
    EXPECT_EQ(LRX_getacol(t, j, &nz, sub.data(), val.data()), 0);
    for (int32_t e = 0; e < nz; e++) k.cols[j].push_back({sub[e], val[e]});
    EXPECT_EQ(LRX_getvarbound(t, j, &k.bkx[j], &k.blx[j], &k.bux[j]), 0);
  }
  for (int32_t i = 0; i < k.m; i++) EXPECT_EQ(LRX_getconbound(t, i, &k.bkc[i], &k.blc[i], &k.buc[i]), 0);
  int32_t numcone = 0;
  EXPECT_EQ(LRX_getnumcone(t, &numcone), 0);
  for (int32_t b = 0; b < numcone; b++) {
    int32_t ct = 0, nm = 0;
    double par = 0.0;
    EXPECT_EQ(LRX_getconeinfo(t, b, &ct, &par, &nm), 0);
    std::vector<int32_t> sub(nm);
    EXPECT_EQ(LRX_getcone(t, b, &ct, &par, &nm, sub.data()), 0);
    k.conetype.push_back(ct);
    k.cones.push_back(sub);
  }
  return k;
}

// The task's own problem: x'Qx/2 of a block (k < 0 the objective) from its
// lower-triangle triplets, and the linear parts.
double quad(LRXtask_t t, int32_t k, const std::vector<double> &x) {
  int64_t nq = 0;
  EXPECT_EQ(k < 0 ? LRX_getnumqobjnz64(t, &nq) : LRX_getnumqconknz64(t, k, &nq), 0);
  std::vector<int32_t> si(nq + 1), sj(nq + 1);
  std::vector<double> v(nq + 1);
  int64_t surp = nq, got = 0;
  EXPECT_EQ(k < 0 ? LRX_getqobj64(t, nq, &surp, &got, si.data(), sj.data(), v.data())
                  : LRX_getqconk64(t, k, nq, &surp, &got, si.data(), sj.data(), v.data()),
            0);
  double s = 0.0;
  for (int64_t e = 0; e < got; e++) s += (si[e] == sj[e] ? 0.5 : 1.0) * v[e] * x[si[e]] * x[sj[e]];
  return s;
}

double linrow(LRXtask_t t, int32_t i, const std::vector<double> &x) {
  int32_t n = 0, nz = 0;
  LRX_getnumvar(t, &n);
  std::vector<int32_t> sub(n + 1);
  std::vector<double> val(n + 1);
  EXPECT_EQ(LRX_getarow(t, i, &nz, sub.data(), val.data()), 0);
  double s = 0.0;
  for (int32_t e = 0; e < nz; e++) s += val[e] * x[sub[e]];
  return s;
}

double near(double a) { return 1e-10 * std::fmax(1.0, std::fabs(a)); }

// At random points x of the task: gives every conic variable the value that
// makes its cone tight (y from its row, w = |y|^2/(2 r) with r fixed at 1, or
// at objhead in the objective's cone, t = |y|) and
// checks that the conic rows of the task's rows carry a'x + x'Qx/2 where the
// row got a cone and a'x elsewhere, that the conic objective is objscale
// times the task's (as a minimization), that each cone's tail equals the
// scaled quadratic term of the row or objective it serves, and the bounds.
// Returns the block served by each cone (-1 the objective).
std::vector<int32_t> checkconic(LRXtask_t t, const Conic &K, double objscale, int32_t normobj,
                                double objhead = 1.0) {
  int32_t n = 0, m = 0, sense = 0;
  double cfix = 0.0;
  EXPECT_EQ(LRX_getnumvar(t, &n), 0);
  EXPECT_EQ(LRX_getnumcon(t, &m), 0);
  EXPECT_EQ(LRX_getobjsense(t, &sense), 0);
  EXPECT_EQ(LRX_getcfix(t, &cfix), 0);
  const double sign = sense == LRX_OBJECTIVE_SENSE_MAXIMIZE ? -1.0 : 1.0;
  std::vector<double> c(n);
  EXPECT_EQ(LRX_getcslice(t, 0, n, c.data()), 0);
  // The structure: a y member has one entry -1 in its own added row; a w
  // member of a row's cone has its one entry in that row.
  std::vector<int32_t> block(K.cones.size(), -2);
  std::vector<int32_t> rowcone(m, -1);
  for (size_t b = 0; b < K.cones.size(); b++) {
    const auto &cm = K.cones[b];
    const size_t head = K.conetype[b] == LRX_CT_QUAD ? 1 : 2;
    EXPECT_GE(cm.size(), head);
    for (size_t q = head; q < cm.size(); q++) {
      EXPECT_EQ(K.cols[cm[q]].size(), 1u);
      EXPECT_EQ(K.cols[cm[q]][0].second, -1.0);
      EXPECT_GE(K.cols[cm[q]][0].first, m);
      EXPECT_EQ(K.bkc[K.cols[cm[q]][0].first], LRX_BK_FX);
      EXPECT_EQ(K.blc[K.cols[cm[q]][0].first], 0.0);
    }
    if (K.conetype[b] == LRX_CT_RQUAD) {
      EXPECT_EQ(K.bkx[cm[0]], LRX_BK_FX);
      EXPECT_EQ(K.blx[cm[0]], K.cols[cm[1]].empty() ? objhead : 1.0);
      EXPECT_EQ(K.bux[cm[0]], K.blx[cm[0]]);
      EXPECT_TRUE(K.cols[cm[0]].empty());
      EXPECT_EQ(K.bkx[cm[1]], LRX_BK_FR);
      if (K.cols[cm[1]].empty()) {
        EXPECT_EQ(K.c[cm[1]], 1.0);
        block[b] = -1;
      } else {
        EXPECT_EQ(K.cols[cm[1]].size(), 1u);
        block[b] = K.cols[cm[1]][0].first;
        rowcone[block[b]] = (int32_t)b;
      }
    } else {
      EXPECT_EQ(K.conetype[b], LRX_CT_QUAD);
      EXPECT_EQ(K.c[cm[0]], 1.0);
      EXPECT_TRUE(K.cols[cm[0]].empty());
      EXPECT_EQ(normobj, 1);
      block[b] = -1;
    }
  }
  size_t members = 0;
  for (auto &cm : K.cones) members += cm.size();
  EXPECT_EQ((size_t)K.n, n + members);  // every added variable is a cone member
  for (int32_t j = 0; j < n; j++) {
    int32_t bk = 0;
    double bl = 0.0, bu = 0.0;
    EXPECT_EQ(LRX_getvarbound(t, j, &bk, &bl, &bu), 0);
    EXPECT_EQ(K.bkx[j], bk);
    EXPECT_EQ(K.blx[j], bl);
    EXPECT_EQ(K.bux[j], bu);
  }
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> U(-2.0, 2.0);
  for (int32_t sample = 0; sample < 5; sample++) {
    std::vector<double> x(n), z(K.n, 0.0);
    for (int32_t j = 0; j < n; j++) z[j] = x[j] = U(gen);
    // y from the added rows (task columns only), then the heads.
    std::vector<double> act(K.m, 0.0);
    for (int32_t j = 0; j < n; j++)
      for (auto [i, v] : K.cols[j]) act[i] += v * x[j];
    for (size_t b = 0; b < K.cones.size(); b++) {
      const auto &cm = K.cones[b];
      const size_t head = K.conetype[b] == LRX_CT_QUAD ? 1 : 2;
      double yy = 0.0;
      for (size_t q = head; q < cm.size(); q++) {
        z[cm[q]] = act[K.cols[cm[q]][0].first];
        yy += z[cm[q]] * z[cm[q]];
      }
      if (head == 1) {
        z[cm[0]] = std::sqrt(yy);
      } else {
        z[cm[0]] = K.blx[cm[0]];
        z[cm[1]] = yy / (2.0 * z[cm[0]]);
      }
      // The bound of the tail is the block's own quadratic term, scaled for
      // the objective.
      const int32_t k = block[b];
      const double want = k < 0 ? sign * objscale * quad(t, -1, x) : quad(t, k, x);
      int32_t bk = LRX_BK_UP;
      double bl = 0, bu = 0;
      if (k >= 0) EXPECT_EQ(LRX_getconbound(t, k, &bk, &bl, &bu), 0);
      const double tail = head == 1 ? yy / 2.0 : z[cm[1]];
      EXPECT_NEAR(tail, bk == LRX_BK_UP ? want : -want, near(want)) << "cone " << b;
    }
    std::vector<double> full(K.m, 0.0);
    for (int32_t j = 0; j < K.n; j++)
      for (auto [i, v] : K.cols[j]) full[i] += v * z[j];
    for (int32_t i = m; i < K.m; i++) EXPECT_NEAR(full[i], 0.0, 1e-10) << "added row " << i;
    for (int32_t i = 0; i < m; i++) {
      int32_t bk = 0;
      double bl = 0.0, bu = 0.0;
      EXPECT_EQ(LRX_getconbound(t, i, &bk, &bl, &bu), 0);
      const double taskact = linrow(t, i, x) + (rowcone[i] >= 0 ? quad(t, i, x) : 0.0);
      EXPECT_NEAR(full[i], taskact, near(taskact)) << "row " << i;
      if (rowcone[i] >= 0) {
        EXPECT_EQ(K.bkc[i], LRX_BK_FX);
        EXPECT_EQ(K.blc[i], bk == LRX_BK_UP ? bu : bl);
        EXPECT_EQ(K.buc[i], K.blc[i]);
      } else {
        EXPECT_EQ(K.bkc[i], bk);
        EXPECT_EQ(K.blc[i], bl);
        EXPECT_EQ(K.buc[i], bu);
      }
    }
    double taskobj = cfix + quad(t, -1, x), conobj = K.cfix;
    for (int32_t j = 0; j < n; j++) taskobj += c[j] * x[j];
    for (int32_t j = 0; j < K.n; j++) conobj += K.c[j] * z[j];
    if (normobj) conobj = z[K.cones[0][0]] * z[K.cones[0][0]] / 2.0 + K.cfix;
    EXPECT_NEAR(conobj, sign * objscale * taskobj, near(taskobj));
  }
  return block;
}

// A task from a compact description: rows "a'x" with keys, Q triplets per
// block (-1 the objective).
struct QTask : TestTask {
  QTask(int32_t m, int32_t n) : TestTask(m, n) {
    for (int32_t j = 0; j < n; j++) LRX_putvarbound(task, j, LRX_BK_FR, 0.0, 0.0);
    for (int32_t i = 0; i < m; i++) LRX_putconbound(task, i, LRX_BK_FR, 0.0, 0.0);
  }
  void q(int32_t k, std::vector<int32_t> i, std::vector<int32_t> j, std::vector<double> v) {
    if (k < 0)
      EXPECT_EQ(LRX_putqobj(task, (int32_t)v.size(), i.data(), j.data(), v.data()), 0);
    else
      EXPECT_EQ(LRX_putqconk(task, k, (int32_t)v.size(), i.data(), j.data(), v.data()), 0);
  }
  void row(int32_t i, std::vector<int32_t> sub, std::vector<double> val, int32_t bk, double bl, double bu) {
    EXPECT_EQ(LRX_putarow(task, i, (int32_t)sub.size(), sub.data(), val.data()), 0);
    EXPECT_EQ(LRX_putconbound(task, i, bk, bl, bu), 0);
  }
};

struct Reform {
  lyraxqoconic P{};
  LRXtask_t t;
  int32_t r;
  Reform(LRXtask_t task, int32_t scaling, int32_t normcone) : t(task) {
    r = lyraxqo_reformulate(task, 0, &P, nullptr, scaling, normcone);
  }
  ~Reform() { lyraxqo_freeconic(t, &P); }
};

TEST(LyraxqoReformulate, PurelyQuadraticObjectiveBecomesANormCone) {
  QTask T(1, 2);
  T.q(-1, {0, 1, 1}, {0, 0, 1}, {2.0, 0.5, 3.0});
  T.row(0, {0, 1}, {1.0, 1.0}, LRX_BK_LO, 1.0, 0.0);
  LRX_putcfix(T, 0.25);
  Reform R(T, 1, 1);
  ASSERT_EQ(R.r, 0);
  EXPECT_EQ(R.P.normobj, 1);
  EXPECT_EQ(R.P.objscale, 1.0);
  ASSERT_EQ(R.P.numcone, 1);
  EXPECT_EQ(R.P.conetype[0], LRX_CT_QUAD);
  EXPECT_EQ(R.P.coneend[0] - R.P.conebeg[0], 3);  // t, y1, y2
  EXPECT_EQ(R.P.conofcon[0], 1);
  EXPECT_EQ(R.P.conofcon[1], 0);
  checkconic(T, fromrecord(R.P), 1.0, 1);
  // Without the norm cone: (r, w, y).
  Reform S(T, 1, 0);
  ASSERT_EQ(S.r, 0);
  EXPECT_EQ(S.P.normobj, 0);
  EXPECT_EQ(S.P.conetype[0], LRX_CT_RQUAD);
  checkconic(T, fromrecord(S.P), 1.0, 0);
}

TEST(LyraxqoReformulate, LinearCostsGiveARotatedConeAndTheObjectiveScale) {
  QTask T(0, 3);
  T.q(-1, {0, 1, 1, 2, 2}, {0, 0, 1, 2, 1}, {4.0, 1.0, 3.0, 6.0, -1.0});
  const double c[3] = {3.0, -5.0, 0.0};
  for (int32_t j = 0; j < 3; j++) LRX_putcj(T, j, c[j]);
  LRX_putcfix(T, -2.0);
  const double want = 1.0 / (1.0 + std::fmin(5.0, 6.0));
  for (int32_t scaling : {0, 1}) {
    Reform R(T, scaling, 1);
    ASSERT_EQ(R.r, 0);
    EXPECT_EQ(R.P.normobj, 0);
    ASSERT_EQ(R.P.numcone, 1);
    EXPECT_EQ(R.P.conetype[0], LRX_CT_RQUAD);
    EXPECT_NEAR(R.P.objscale, scaling ? want : 1.0, 1e-15);
    EXPECT_NEAR(R.P.c[1], -5.0 * R.P.objscale, 1e-15);
    EXPECT_NEAR(R.P.objfix, -2.0 * R.P.objscale, 1e-15);
    checkconic(T, fromrecord(R.P), R.P.objscale, 0);
  }
}

// The objective's rotated cone rebalanced for a quadratic term near w: its
// fixed member becomes the power of four nearest w and its rows are scaled
// so that the cone's tail still bounds objscale x'Qx/2 at every x, also when
// balanced twice; no change without a usable w, when r is already that
// power, and under a norm cone.
TEST(LyraxqoReformulate, BalancedObjectiveConeKeepsItsQuadraticTerm) {
  QTask T(1, 3);
  T.q(-1, {0, 1, 1, 2}, {0, 0, 1, 2}, {4.0, 1.0, 3.0, 6.0});
  T.row(0, {0, 2}, {1.0, -2.0}, LRX_BK_UP, 0.0, 4.0);
  LRX_putcj(T, 1, -5.0);
  const struct {
    std::vector<double> w;
    double head;
    int32_t changed;  // by the last call
  } cases[] = {
      {{300.0}, 256.0, 1},
      {{3e-3}, 1.0 / 256.0, 1},
      {{7.5e10}, std::ldexp(1.0, 36), 1},
      {{300.0, 1e-7}, std::ldexp(1.0, -24), 1},
      {{300.0, 200.0}, 256.0, 0},
      {{0.6}, 1.0, 0},
      {{-5.0}, 1.0, 0},
      {{0.0}, 1.0, 0},
      {{NAN}, 1.0, 0},
      {{INFINITY}, 1.0, 0},
      {{1e308}, 1.0, 0},
  };
  for (const auto &cs : cases) {
    Reform R(T, 1, 1);
    ASSERT_EQ(R.r, 0);
    int32_t changed = -1;
    for (double w : cs.w) changed = lyraxqo_balanceobjcone(&R.P, 3, w);
    EXPECT_EQ(changed, cs.changed) << cs.w.back();
    checkconic(T, fromrecord(R.P), R.P.objscale, 0, cs.head);
  }
  QTask N(0, 2);
  N.q(-1, {0, 1}, {0, 1}, {2.0, 8.0});
  Reform R(N, 1, 1);
  ASSERT_EQ(R.r, 0);
  ASSERT_EQ(R.P.normobj, 1);
  EXPECT_EQ(lyraxqo_balanceobjcone(&R.P, 2, 300.0), 0);
  checkconic(N, fromrecord(R.P), 1.0, 1);
}

// Rows of every kind in one task; the maximized objective is concave.
TEST(LyraxqoReformulate, RowsOfEveryKeyAndAMaximizedObjective) {
  QTask T(6, 3);
  LRX_putobjsense(T, LRX_OBJECTIVE_SENSE_MAXIMIZE);
  T.q(-1, {0, 1}, {0, 1}, {-2.0, -1.0});
  LRX_putcj(T, 2, 1.5);
  LRX_putcfix(T, 4.0);
  T.row(0, {0, 2}, {1.0, -1.0}, LRX_BK_UP, 0.0, 3.0);  // psd Q
  T.q(0, {0, 1, 1}, {0, 0, 1}, {2.0, 1.0, 2.0});
  T.row(1, {1}, {2.0}, LRX_BK_LO, -4.0, 0.0);  // nsd Q
  T.q(1, {0, 2, 2}, {0, 2, 0}, {-1.0, -1.0, 0.2});
  T.row(2, {0, 1}, {1.0, 1.0}, LRX_BK_FR, 0.0, 0.0);  // free with Q: no cone
  T.q(2, {0}, {0}, {-7.0});
  T.row(3, {0}, {1.0}, LRX_BK_UP, 0.0, 1.0);  // [[1, 1], [1, 1]]: a perturbed, empty column
  T.q(3, {0, 1, 1}, {0, 0, 1}, {1.0, 1.0, 1.0});
  T.row(4, {1, 2}, {1.0, 1.0}, LRX_BK_RA, -1.0, 1.0);  // linear rows stay
  T.row(5, {0}, {1.0}, LRX_BK_FX, 1.0, 1.0);
  Reform R(T, 1, 1);
  ASSERT_EQ(R.r, 0);
  EXPECT_EQ(R.P.numcone, 4);
  EXPECT_EQ(R.P.conofcon[0], 1);
  EXPECT_EQ(R.P.conofcon[1], 2);
  EXPECT_EQ(R.P.conofcon[2], 3);
  EXPECT_EQ(R.P.conofcon[3], 0);
  EXPECT_EQ(R.P.conofcon[4], 4);
  EXPECT_EQ(R.P.conofcon[5], 0);
  EXPECT_EQ(R.P.conofcon[6], 0);
  EXPECT_EQ(R.P.qrowbeg[0], 6 + 2);  // after the objective's two rows
  EXPECT_EQ(R.P.qrowcnt[3], 2);
  EXPECT_EQ(R.P.varcap, R.P.numvar + R.P.numcon);
  const std::vector<int32_t> blocks = checkconic(T, fromrecord(R.P), R.P.objscale, 0);
  EXPECT_EQ(blocks, (std::vector<int32_t>{-1, 0, 1, 3}));
  // The UP row gets +w, the LO row -w.
  const int32_t w0 = R.P.conesub[R.P.conebeg[1] + 1], w1 = R.P.conesub[R.P.conebeg[2] + 1];
  EXPECT_EQ(R.P.aval[R.P.aptrb[w0]], 1.0);
  EXPECT_EQ(R.P.aval[R.P.aptrb[w1]], -1.0);
}

TEST(LyraxqoReformulate, QuadraticTermsOnlyInFreeRowsLeaveTheLinearProblem) {
  QTask T(2, 2);
  T.row(0, {0, 1}, {1.0, 2.0}, LRX_BK_UP, 0.0, 1.0);
  T.row(1, {0}, {1.0}, LRX_BK_FR, 0.0, 0.0);
  T.q(1, {0, 1}, {0, 1}, {-1.0, 1.0});  // indefinite, but free
  Reform R(T, 1, 1);
  ASSERT_EQ(R.r, 0);
  EXPECT_EQ(R.P.numcone, 0);
  EXPECT_EQ(R.P.numcon, 2);
  EXPECT_EQ(R.P.numvar, 2);
  checkconic(T, fromrecord(R.P), 1.0, 0);
}

// Each error names its row; the callbacks and the time come also then.
TEST(LyraxqoReformulate, KindAndConvexityErrors) {
  struct Case {
    int32_t sense, block, bk;
    std::vector<double> q;  // diagonal of a 2 x 2 block
    int32_t code;
    std::string text;
  };
  const std::vector<Case> cases = {
      {LRX_OBJECTIVE_SENSE_MINIMIZE, 0, LRX_BK_FX, {1.0, 1.0}, LRX_RES_ERR_NONLINEAR_EQUALITY,
       "Nonconvex model detected. Constraint 'cap'(0) is a nonlinear equality."},
      {LRX_OBJECTIVE_SENSE_MINIMIZE, 0, LRX_BK_RA, {1.0, 1.0}, LRX_RES_ERR_NONLINEAR_RANGED,
       "Constraint 'cap(0)' is nonlinear and ranged"},
      {LRX_OBJECTIVE_SENSE_MINIMIZE, 0, LRX_BK_UP, {1.0, -1.0}, LRX_RES_ERR_CON_Q_NOT_PSD,
       "Constraint 'cap'(0) is not convex."},
      {LRX_OBJECTIVE_SENSE_MINIMIZE, 0, LRX_BK_LO, {-1.0, 1.0}, LRX_RES_ERR_CON_Q_NOT_NSD,
       "The constraint 'cap'(0) is not convex."},
      {LRX_OBJECTIVE_SENSE_MINIMIZE, -1, 0, {-1.0, 0.0}, LRX_RES_ERR_OBJ_Q_NOT_PSD, "not positive semidefinite"},
      {LRX_OBJECTIVE_SENSE_MAXIMIZE, -1, 0, {1.0, 0.0}, LRX_RES_ERR_OBJ_Q_NOT_NSD, "not negative semidefinite"},
  };
  for (const Case &cs : cases) {
    QTask T(1, 2);
    LRX_putconname(T, 0, "cap");
    LRX_putobjsense(T, cs.sense);
    if (cs.block >= 0) T.row(0, {0}, {1.0}, cs.bk, cs.bk == LRX_BK_FX ? 1.0 : -1.0, 1.0);
    T.q(cs.block, {0, 1}, {0, 1}, cs.q);
    std::vector<int32_t> seen;
    auto cb = [](LRXtask_t, void *h, LRXint32t code, const LRXrealt *, const LRXint32t *, const LRXint64t *) {
      static_cast<std::vector<int32_t> *>(h)->push_back(code);
      return 0;
    };
    LRX_putcallbackfunc(T, cb, &seen);
    lyraxinfo_putdinf(T, LRX_DINF_QCQO_REFORMULATE_TIME, -1.0);
    Reform R(T, 1, 1);
    EXPECT_EQ(R.r, cs.code);
    EXPECT_EQ(T.last(), cs.code);
    EXPECT_NE(T.lasttext().find(cs.text), std::string::npos) << T.lasttext();
    EXPECT_EQ(seen, (std::vector<int32_t>{LRX_CALLBACK_BEGIN_QCQO_REFORMULATE, LRX_CALLBACK_END_QCQO_REFORMULATE}));
    double time = -1.0;
    LRX_getdouinf(T, LRX_DINF_QCQO_REFORMULATE_TIME, &time);
    EXPECT_GE(time, 0.0);
  }
}

// Information items, a slightly negative diagonal and truncated entries.
TEST(LyraxqoReformulate, PerturbationScalingItemsAndTruncation) {
  QTask T(1, 3);
  T.q(-1, {0, 1, 2}, {0, 1, 2}, {4.0, 1.0, -1e-13});  // F = diag(2, 1, 0)
  T.row(0, {2}, {1.0}, LRX_BK_UP, 0.0, 1.0);
  const std::vector<int32_t> ri = {0, 1, 1}, rj = {0, 0, 1};
  const std::vector<double> rv = {1.0, 3.0, 10.0};
  T.q(0, ri, rj, rv);
  LRX_putcj(T, 2, 1.0);
  // The row's spread and column ratio from its factor (either elimination
  // order of [[1, 3], [3, 10]] gives ratio 3 and spread 1, or 0.3 and 10).
  double rowdiag = 1.0, rowcol = 1.0;
  {
    lyraxqofac *rec = nullptr;
    ASSERT_EQ(lyraxqo_faccreate(T, 3, 3, &rec), 0);
    int32_t psd = 0, m = 0;
    double pert = 0.0;
    ASSERT_EQ(lyraxqo_factorize(rec, 3, 3, ri.data(), rj.data(), rv.data(), 1e-10, 1e-12, &psd, &pert), 0);
    const int32_t *cv, *rx;
    const int64_t *cs;
    const double *v;
    lyraxqo_facget(rec, &m, &cv, &cs, &rx, &v);
    ASSERT_EQ(m, 2);
    ASSERT_EQ(cs[1], 2);
    rowdiag = std::fabs(v[0]) > std::fabs(v[2]) ? std::fabs(v[0] / v[2]) : std::fabs(v[2] / v[0]);
    rowcol = std::fmax(1.0, std::fabs(v[1] / v[0]));
    EXPECT_TRUE(std::fabs(rowcol - 3.0) < 1e-12 || std::fabs(rowdiag - 10.0) < 1e-12);
    lyraxqo_facdestroy(T, &rec);
  }
  {
    Reform R(T, 0, 1);
    ASSERT_EQ(R.r, 0);
    double pert = 0, diag = 0, col = 0;
    LRX_getdouinf(T, LRX_DINF_QCQO_REFORMULATE_MAX_PERTURBATION, &pert);
    LRX_getdouinf(T, LRX_DINF_QCQO_REFORMULATE_WORST_CHOLESKY_DIAG_SCALING, &diag);
    LRX_getdouinf(T, LRX_DINF_QCQO_REFORMULATE_WORST_CHOLESKY_COLUMN_SCALING, &col);
    EXPECT_EQ(pert, 1e-13);
    EXPECT_NEAR(diag, std::fmax(2.0, rowdiag), 1e-12);
    EXPECT_NEAR(col, rowcol, 1e-12);
    checkconic(T, fromrecord(R.P), 1.0, 0);
  }
  // [[100, 3], [3, 100]]: the factor's 0.3 lies below a truncation tolerance of 0.5.
  T.q(0, {0, 1, 1}, {0, 0, 1}, {100.0, 3.0, 100.0});
  ASSERT_EQ(LRX_putatruncatetol(T, 0.5), 0);
  Reform R(T, 0, 1);
  ASSERT_EQ(R.r, 0);
  std::vector<double> vals;
  for (int32_t j = 0; j < 3; j++)
    for (int64_t e = R.P.aptrb[j]; e < R.P.aptre[j]; e++) vals.push_back(std::fabs(R.P.aval[e]));
  std::sort(vals.begin(), vals.end());
  ASSERT_EQ(vals.size(), 5u);  // A's 1, the objective's 2 and 1, the row's 10 and sqrt(99.91)
  EXPECT_EQ(vals[0], 1.0);
  EXPECT_EQ(vals[1], 1.0);
  EXPECT_EQ(vals[2], 2.0);
  EXPECT_NEAR(vals[3], std::sqrt(100.0 - 0.09), 1e-12);
  EXPECT_NEAR(vals[4], 10.0, 1e-12);
}

// The copy for the mixed-integer optimizer: a concave maximization with an
// integer variable.
TEST(LyraxqoConictask, ConcaveMaximizationWithIntegers) {
  QTask T(1, 2);
  LRX_putobjsense(T, LRX_OBJECTIVE_SENSE_MAXIMIZE);
  T.q(-1, {0, 1, 1}, {0, 0, 1}, {-2.0, 1.0, -3.0});
  LRX_putcj(T, 0, 1.0);
  LRX_putcj(T, 1, -2.0);
  LRX_putcfix(T, 5.0);
  T.row(0, {0, 1}, {1.0, 1.0}, LRX_BK_UP, 0.0, 4.0);
  T.q(0, {0}, {0}, {1.0});
  LRX_putvartype(T, 1, LRX_VAR_TYPE_INT);
  LRXtask_t nt = nullptr;
  ASSERT_EQ(lyraxqo_conictask(T, &nt), 0);
  ASSERT_NE(nt, nullptr);
  int32_t sense = -1;
  LRX_getobjsense(nt, &sense);
  EXPECT_EQ(sense, LRX_OBJECTIVE_SENSE_MINIMIZE);
  const Conic K = fromtask(nt);
  EXPECT_EQ(K.cfix, -5.0);
  EXPECT_EQ(K.c[0], -1.0);
  EXPECT_EQ(K.c[1], 2.0);
  ASSERT_EQ(K.cones.size(), 2u);
  EXPECT_EQ(K.conetype, (std::vector<int32_t>{LRX_CT_RQUAD, LRX_CT_RQUAD}));
  checkconic(T, K, 1.0, 0);
  for (int32_t j = 0; j < K.n; j++) {
    int32_t vt = -1;
    LRX_getvartype(nt, j, &vt);
    EXPECT_EQ(vt, j == 1 ? LRX_VAR_TYPE_INT : LRX_VAR_TYPE_CONT) << j;
  }
  LRX_deletetask(&nt);
}

TEST(LyraxqoConictask, RangedQuadraticRowMakesNoTask) {
  QTask T(1, 1);
  T.row(0, {0}, {1.0}, LRX_BK_RA, 0.0, 1.0);
  T.q(0, {0}, {0}, {1.0});
  LRXtask_t nt = reinterpret_cast<LRXtask_t>(&T);
  EXPECT_EQ(lyraxqo_conictask(T, &nt), LRX_RES_ERR_NONLINEAR_RANGED);
  EXPECT_EQ(nt, reinterpret_cast<LRXtask_t>(&T));
}

// Failing allocations: 1051 each time, nothing leaked, the task unchanged.
TEST(LyraxqoConictask, FailingAllocatorSweep) {
  auto load = [](LRXtask_t t) {
    LRX_appendvars(t, 3);
    LRX_appendcons(t, 2);
    for (int32_t j = 0; j < 3; j++) LRX_putvarbound(t, j, LRX_BK_RA, -1.0, 2.0);
    const int32_t qi[4] = {0, 1, 1, 2}, qj[4] = {0, 0, 1, 2};
    const double qv[4] = {2.0, 0.5, 1.0, 1.0};
    LRX_putqobj(t, 4, qi, qj, qv);
    LRX_putqconk(t, 1, 4, qi, qj, qv);
    const int32_t sub[2] = {0, 2};
    const double val[2] = {1.0, -1.0};
    LRX_putarow(t, 0, 2, sub, val);
    LRX_putconbound(t, 0, LRX_BK_LO, 0.0, 0.0);
    LRX_putconbound(t, 1, LRX_BK_UP, 0.0, 3.0);
    LRX_putvartype(t, 2, LRX_VAR_TYPE_INT);
  };
  lyraxtest::sweep(load, [](LRXtask_t t) {
    LRXtask_t nt = nullptr;
    const int32_t r = lyraxqo_conictask(t, &nt);
    if (nt) LRX_deletetask(&nt);
    int64_t nq = 0;
    LRX_getnumqobjnz64(t, &nq);
    EXPECT_EQ(nq, 4);
    return r;
  });
}

// The interior solution read back through the public getter.
struct Sol {
  int32_t prosta = -1, solsta = -1;
  std::vector<int32_t> skc, skx;
  std::vector<double> xc, xx, y, slc, suc, slx, sux, snx;
  Sol(LRXtask_t t) {
    int32_t m = 0, n = 0;
    LRX_getnumcon(t, &m);
    LRX_getnumvar(t, &n);
    skc.resize(m + 1);
    xc.resize(m + 1);
    y.resize(m + 1);
    slc.resize(m + 1);
    suc.resize(m + 1);
    skx.resize(n + 1);
    xx.resize(n + 1);
    slx.resize(n + 1);
    sux.resize(n + 1);
    snx.resize(n + 1);
    EXPECT_EQ(LRX_getsolution(t, LRX_SOL_ITR, &prosta, &solsta, skc.data(), skx.data(), nullptr, xc.data(), xx.data(),
                              y.data(), slc.data(), suc.data(), slx.data(), sux.data(), snx.data()),
              0);
  }
};

// A conic point over the task's x: y from the added rows, r = 1 and w = |y|^2/2
// + slack (t = |y| + slack), so that the conic rows of coned task rows differ
// from the task's activities by the slack; xc = the conic rows.
void conicpoint(lyraxqoconic &P, const std::vector<double> &x, double slack) {
  for (int32_t j = 0; j < P.numvar; j++) P.xx[j] = j < (int32_t)x.size() ? x[j] : 0.0;
  std::vector<double> act(P.numcon, 0.0);
  for (size_t j = 0; j < x.size(); j++)
    for (int64_t e = P.aptrb[j]; e < P.aptre[j]; e++) act[P.asub[e]] += P.aval[e] * x[j];
  for (int32_t b = 0; b < P.numcone; b++) {
    const int32_t *mem = P.conesub + P.conebeg[b], len = P.coneend[b] - P.conebeg[b];
    const int32_t head = P.conetype[b] == LRX_CT_QUAD ? 1 : 2;
    double yy = 0.0;
    for (int32_t q = head; q < len; q++) {
      P.xx[mem[q]] = act[P.asub[P.aptrb[mem[q]]]];
      yy += P.xx[mem[q]] * P.xx[mem[q]];
    }
    if (head == 1) {
      P.xx[mem[0]] = std::sqrt(yy) + slack;
    } else {
      P.xx[mem[0]] = 1.0;
      P.xx[mem[1]] = yy / 2.0 + slack;
    }
  }
  for (int32_t i = 0; i < P.numcon; i++) P.xc[i] = 0.0;
  for (int32_t j = 0; j < P.numvar; j++)
    for (int64_t e = P.aptrb[j]; e < P.aptre[j]; e++) P.xc[P.asub[e]] += P.aval[e] * P.xx[j];
}

// Duals 1, 2, 3, ... in every dual array, status keys 1 everywhere.
void numberduals(lyraxqoconic &P) {
  for (int32_t i = 0; i < P.numcon; i++) {
    P.y[i] = 1.0 + i;
    P.slc[i] = 2.0 + i;
    P.suc[i] = 3.0 + i;
    P.skc[i] = LRX_SK_BAS;
  }
  for (int32_t j = 0; j < P.varcap; j++) {
    P.slx[j] = 4.0 + j;
    P.sux[j] = 5.0 + j;
    P.snx[j] = 6.0 + j;
    P.skx[j] = LRX_SK_BAS;
  }
}

// A maximization with a concave objective and c != 0, rows of every key:
// the activities carry x'Qx/2 (not the conic rows), the duals are the conic
// ones times -1/objscale, a free row's duals are 0.
TEST(LyraxqoMap, ActivitiesAndDualsOfAMaximization) {
  QTask T(4, 3);
  LRX_putobjsense(T, LRX_OBJECTIVE_SENSE_MAXIMIZE);
  T.q(-1, {0, 1, 1}, {0, 0, 1}, {-4.0, 1.0, -2.0});
  LRX_putcj(T, 0, 3.0);
  LRX_putcj(T, 2, -1.0);
  T.row(0, {0, 2}, {1.0, 1.0}, LRX_BK_UP, 0.0, 2.0);
  T.q(0, {0, 2}, {0, 2}, {2.0, 1.0});
  T.row(1, {1}, {1.0}, LRX_BK_LO, -3.0, 0.0);
  T.q(1, {1, 2, 2}, {1, 1, 2}, {-1.0, 0.5, -1.0});
  T.row(2, {0, 1}, {2.0, -1.0}, LRX_BK_FR, 0.0, 0.0);
  T.q(2, {0, 1}, {0, 1}, {3.0, -1.0});
  T.row(3, {1, 2}, {1.0, 1.0}, LRX_BK_RA, -1.0, 1.0);
  Reform R(T, 1, 1);
  ASSERT_EQ(R.r, 0);
  ASSERT_LT(R.P.objscale, 1.0);
  const std::vector<double> x = {0.5, -1.25, 2.0};
  conicpoint(R.P, x, 0.75);
  numberduals(R.P);
  const std::vector<double> y(R.P.y, R.P.y + 4), slc(R.P.slc, R.P.slc + 4), suc(R.P.suc, R.P.suc + 4);
  const std::vector<double> slx(R.P.slx, R.P.slx + 3), sux(R.P.sux, R.P.sux + 3);
  R.P.prosta = 1;
  R.P.solsta = 1;
  ASSERT_EQ(lyraxqo_mapsolution(T, &R.P), 0);
  Sol S(T);
  EXPECT_EQ(S.prosta, LRX_PRO_STA_PRIM_AND_DUAL_FEAS);
  EXPECT_EQ(S.solsta, LRX_SOL_STA_OPTIMAL);
  const double h = -1.0 / R.P.objscale;
  for (int32_t j = 0; j < 3; j++) {
    EXPECT_EQ(S.xx[j], x[j]);
    EXPECT_NEAR(S.slx[j], h * slx[j], 1e-12);
    EXPECT_NEAR(S.sux[j], h * sux[j], 1e-12);
    EXPECT_EQ(S.snx[j], 0.0);
  }
  for (int32_t i = 0; i < 4; i++) {
    const double want = linrow(T, i, x) + (i < 3 ? quad(T, i, x) : 0.0);
    EXPECT_NEAR(S.xc[i], want, 1e-12) << i;
    EXPECT_NEAR(S.y[i], i == 2 ? 0.0 : h * y[i], 1e-12) << i;
    EXPECT_NEAR(S.slc[i], i == 2 ? 0.0 : h * slc[i], 1e-12) << i;
    EXPECT_NEAR(S.suc[i], i == 2 ? 0.0 : h * suc[i], 1e-12) << i;
  }
}

// Under a norm-cone objective the duals are scaled by the norm variable t.
TEST(LyraxqoMap, NormObjectiveScalesTheDualsByItsHead) {
  QTask T(1, 2);
  T.q(-1, {0, 1}, {0, 1}, {2.0, 8.0});
  T.row(0, {0, 1}, {1.0, 1.0}, LRX_BK_LO, 1.0, 0.0);
  Reform R(T, 1, 1);
  ASSERT_EQ(R.r, 0);
  ASSERT_EQ(R.P.normobj, 1);
  conicpoint(R.P, {0.8, 0.2}, 0.0);
  numberduals(R.P);
  const double t = R.P.xx[R.P.conesub[0]];
  EXPECT_NEAR(t * t / 2.0, quad(T, -1, {0.8, 0.2}), 1e-12);
  ASSERT_EQ(lyraxqo_mapsolution(T, &R.P), 0);
  Sol S(T);
  EXPECT_NEAR(S.y[0], t * 1.0, 1e-12);
  EXPECT_NEAR(S.slx[1], t * 5.0, 1e-12);
}

// x'Mx with M dense from lower-triangle triplets: (M x)_j.
std::vector<double> mulq(LRXtask_t t, int32_t k, double scale, const std::vector<double> &x) {
  int64_t nq = 0;
  LRX_getnumqconknz64(t, k, &nq);
  std::vector<int32_t> si(nq), sj(nq);
  std::vector<double> v(nq);
  int64_t surp = nq, got = 0;
  LRX_getqconk64(t, k, nq, &surp, &got, si.data(), sj.data(), v.data());
  std::vector<double> out(x.size(), 0.0);
  for (int64_t e = 0; e < got; e++) {
    out[si[e]] += scale * v[e] * x[sj[e]];
    if (si[e] != sj[e]) out[sj[e]] += scale * v[e] * x[si[e]];
  }
  return out;
}

// The variables of a primal infeasibility certificate: with M = sum -y_k Q_k
// over the quadratic rows with a dual and r = A_c'z over their added rows'
// duals z, x solves M x = -r; no such row gives x = 0; a singular M (an
// emptied factor column) still gives a finite x; an M that is not
// semidefinite is a finalization error with the statuses left unset.
TEST(LyraxqoMap, PrimalCertificateVariables) {
  struct Case {
    std::vector<double> q;  // lower triangle of the row's 2 x 2 Q: q00, q10, q11
    double yq, ylin;        // conic duals of the quadratic and the linear row
    int32_t code;
  };
  const std::vector<Case> cases = {
      {{2.0, 0.5, 1.0}, -2.0, 0.5, 0},
      {{1.0, 1.0, 1.0}, -1.5, 0.0, 0},  // rank one
      {{2.0, 0.5, 1.0}, 0.0, 0.5, 0},   // no quadratic row with a dual: x = 0
      {{2.0, 0.5, 1.0}, 1.0, 0.0, LRX_RES_ERR_FINAL_SOLUTION},
  };
  for (const Case &cs : cases) {
    QTask T(2, 2);
    T.row(0, {0, 1}, {1.0, -1.0}, LRX_BK_UP, 0.0, 1.0);
    T.q(0, {0, 1, 1}, {0, 0, 1}, cs.q);
    T.row(1, {0}, {1.0}, LRX_BK_LO, 2.0, 0.0);
    Reform R(T, 1, 1);
    ASSERT_EQ(R.r, 0);
    conicpoint(R.P, {7.0, -3.0}, 0.0);
    numberduals(R.P);
    R.P.y[0] = cs.yq;
    R.P.y[1] = cs.ylin;
    R.P.prosta = 4;
    R.P.solsta = 5;
    const std::vector<double> z(R.P.y, R.P.y + R.P.numcon);
    std::vector<double> r(2, 0.0);
    for (int32_t j = 0; j < 2; j++)
      for (int64_t e = R.P.aptrb[j]; e < R.P.aptre[j]; e++)
        if (R.P.asub[e] >= 2) r[j] += R.P.aval[e] * z[R.P.asub[e]];
    EXPECT_EQ(lyraxqo_mapsolution(T, &R.P), cs.code);
    Sol S(T);
    if (cs.code) {
      EXPECT_EQ(T.last(), cs.code);
      EXPECT_EQ(S.solsta, LRX_SOL_STA_UNKNOWN);
      EXPECT_EQ(S.prosta, LRX_PRO_STA_UNKNOWN);
      continue;
    }
    EXPECT_EQ(S.solsta, LRX_SOL_STA_PRIM_INFEAS_CER);
    EXPECT_EQ(S.prosta, LRX_PRO_STA_PRIM_INFEAS);
    const std::vector<double> x(S.xx.begin(), S.xx.begin() + 2);
    if (cs.yq == 0.0) {
      EXPECT_EQ(x, (std::vector<double>{0.0, 0.0}));
      continue;
    }
    EXPECT_TRUE(std::isfinite(x[0]) && std::isfinite(x[1]));
    const std::vector<double> Mx = mulq(T, 0, -cs.yq, x);
    for (int32_t j = 0; j < 2; j++) EXPECT_NEAR(Mx[j], -r[j], 1e-10) << j;
    if (cs.q[0] * cs.q[2] == cs.q[1] * cs.q[1]) EXPECT_TRUE(x[0] == 0.0 || x[1] == 0.0);
  }
}

// min (x0^2 + x1^2)/2 + x0 - x1 + x2 over x0 + x1 = 1, x0 - x1 <= 0,
// x0 >= 0, 0 <= x1 <= 10, x2 = 0 (optimum x = (0, 1, 0), y = 0,
// slx0 = slx2 = 1, objective -1/2), reformulated, with the conic point over
// x and every dual 0 but the objective cone's w, which carries the
// objective's unit.
struct CheckProblem {
  QTask T{2, 3};
  conicparam par;
  lyraxqoconic P{};
  explicit CheckProblem(const std::vector<double> &x) {
    T.q(-1, {0, 1}, {0, 1}, {1.0, 1.0});
    const double c[3] = {1.0, -1.0, 1.0};
    EXPECT_EQ(LRX_putcslice(T, 0, 3, c), 0);
    T.row(0, {0, 1}, {1.0, 1.0}, LRX_BK_FX, 1.0, 1.0);
    T.row(1, {0, 1}, {1.0, -1.0}, LRX_BK_UP, 0.0, 0.0);
    EXPECT_EQ(LRX_putvarbound(T, 0, LRX_BK_LO, 0.0, 0.0), 0);
    EXPECT_EQ(LRX_putvarbound(T, 1, LRX_BK_RA, 0.0, 10.0), 0);
    EXPECT_EQ(LRX_putvarbound(T, 2, LRX_BK_FX, 0.0, 0.0), 0);
    EXPECT_EQ(optconic_setdefaults(&par), 0);
    EXPECT_EQ(lyraxqo_reformulate(T, 0, &P, &par, 0, 0), 0);
    EXPECT_EQ(P.objscale, 1.0);
    EXPECT_EQ(P.numcone, 1);
    conicpoint(P, x, 0.0);
    for (int32_t i = 0; i < P.numcon; i++) P.y[i] = P.slc[i] = P.suc[i] = 0.0;
    for (int32_t j = 0; j < P.varcap; j++) P.slx[j] = P.sux[j] = P.snx[j] = 0.0;
    P.snx[P.conesub[P.conebeg[0] + 1]] = 1.0;
  }
  ~CheckProblem() { lyraxqo_freeconic(T, &P); }
};

// The check of an optimal conic end in the task's terms, on the true optimum
// of the problem above. Each case changes the duals so that the dual rows,
// y = slc - suc and the gap still hold (a fixed row or column sees only
// slc - suc, a bound at 0 adds nothing to the gap), and leaves the bound
// duals' signs or an infinite bound's zero dual alone as the only fault.
TEST(LyraxqoCheck, BoundDualsHoldTheirSigns) {
  struct Case {
    const char *name;
    bool holds;
    std::vector<std::pair<double *lyraxqoconic::*, std::pair<int32_t, double>>> set;
  };
  const std::vector<Case> cases = {
      {"the optimum", true, {}},
      {"a fixed row's duals both -1", false, {{&lyraxqoconic::slc, {0, -1.0}}, {&lyraxqoconic::suc, {0, -1.0}}}},
      {"a fixed column's duals -1 and -2", false, {{&lyraxqoconic::slx, {2, -1.0}}, {&lyraxqoconic::sux, {2, -2.0}}}},
      {"a column's infinite upper bound with dual 1", false,
       {{&lyraxqoconic::slx, {0, 2.0}}, {&lyraxqoconic::sux, {0, 1.0}}}},
      {"a row's infinite lower bound with dual 1", false,
       {{&lyraxqoconic::slc, {1, 1.0}}, {&lyraxqoconic::suc, {1, 1.0}}}},
      {"a fixed row's duals both -1e-9, within the limit", true,
       {{&lyraxqoconic::slc, {0, -1e-9}}, {&lyraxqoconic::suc, {0, -1e-9}}}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    CheckProblem C({0.0, 1.0, 0.0});
    C.P.slx[0] = C.P.slx[2] = 1.0;
    for (const auto &[array, at] : k.set) (C.P.*array)[at.first] = at.second;
    EXPECT_EQ(lyraxqo_optimumholds(C.T, &C.P, &C.par, 2, 3), k.holds);
  }
}

// The refit of the duals to the true optimum x = (0, 1, 0) of the check's
// problem, from duals off in the ways an interior end leaves them (within
// its conic tolerances, past the task's): the check refuses them, the refit
// gives back the unique duals y = 0, slx0 = 1, slx2 - sux2 = 1 and zeros on
// the bounds that do not hold, and the check accepts them.
TEST(LyraxqoRefit, KnownDualsFromDualsOffTheirLimit) {
  using D = double *lyraxqoconic::*;
  struct Case {
    const char *name;
    std::vector<std::pair<D, std::pair<int32_t, double>>> set;
  };
  const D slc = &lyraxqoconic::slc, suc = &lyraxqoconic::suc, slx = &lyraxqoconic::slx, sux = &lyraxqoconic::sux;
  const D y = &lyraxqoconic::y;
  const std::vector<Case> cases = {
      {"a bound dual off", {{slx, {0, 1.0 + 3e-6}}, {slx, {2, 1.0}}}},
      {"the fixed row's dual off", {{y, {0, 2e-6}}, {slc, {0, 2e-6}}, {slx, {0, 1.0}}, {slx, {2, 1.0}}}},
      {"duals on bounds that do not hold",
       {{y, {1, -4e-6}}, {suc, {1, 4e-6}}, {sux, {1, 5e-6}}, {slx, {0, 1.0}}, {slx, {2, 1.0}}}},
      {"the fixed column's pair off", {{slx, {0, 1.0}}, {slx, {2, 2.0}}, {sux, {2, 1.0 - 7e-6}}}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    CheckProblem C({0.0, 1.0, 0.0});
    lyraxqoconic &P = C.P;
    for (const auto &[array, at] : k.set) (P.*array)[at.first] = at.second;
    ASSERT_FALSE(lyraxqo_optimumholds(C.T, &P, &C.par, 2, 3));
    ASSERT_TRUE(lyraxqo_refitduals(C.T, &P, &C.par, 2, 3));
    EXPECT_TRUE(lyraxqo_optimumholds(C.T, &P, &C.par, 2, 3));
    for (int32_t i = 0; i < 2; i++) {
      EXPECT_NEAR(P.y[i], 0.0, 1e-12);
      EXPECT_NEAR(P.slc[i], 0.0, 1e-12);
      EXPECT_NEAR(P.suc[i], 0.0, 1e-12);
    }
    EXPECT_NEAR(P.slx[0], 1.0, 1e-12);
    EXPECT_NEAR(P.slx[2] - P.sux[2], 1.0, 1e-12);
    EXPECT_EQ(P.sux[0], 0.0);
    EXPECT_EQ(P.slx[1], 0.0);
    EXPECT_EQ(P.sux[1], 0.0);
  }
}

// min (x0^2 + x1^2)/2 over x0 + x1 = 1, x0 - x1 <= 1e-7 at
// x = (1/2 + 1e-8, 1/2 - 1e-8), 2e-8 from the optimum: the second row is
// 8e-8 from its bound and its dual 2e-7 above that, so the refit takes it
// as active, but the exact fit of c + Qx gives it the dual +1e-8, of the
// wrong sign. The step toward that fit stops where the row's dual reaches 0
// (the residual then still twice the check's limit), the row is let go and
// the fit over the first row alone gives its dual mean(c + Qx) = 1/2 with
// residuals of 1e-8, which the check accepts.
TEST(LyraxqoRefit, ARowWhoseFittedDualHasTheWrongSignIsLetGo) {
  QTask T(2, 2);
  T.q(-1, {0, 1}, {0, 1}, {1.0, 1.0});
  T.row(0, {0, 1}, {1.0, 1.0}, LRX_BK_FX, 1.0, 1.0);
  T.row(1, {0, 1}, {1.0, -1.0}, LRX_BK_UP, 0.0, 1e-7);
  conicparam par;
  ASSERT_EQ(optconic_setdefaults(&par), 0);
  lyraxqoconic P{};
  ASSERT_EQ(lyraxqo_reformulate(T, 0, &P, &par, 0, 0), 0);
  ASSERT_EQ(P.objscale, 1.0);
  conicpoint(P, {0.5 + 1e-8, 0.5 - 1e-8}, 0.0);
  for (int32_t i = 0; i < P.numcon; i++) P.y[i] = P.slc[i] = P.suc[i] = 0.0;
  for (int32_t j = 0; j < P.varcap; j++) P.slx[j] = P.sux[j] = P.snx[j] = 0.0;
  P.snx[P.conesub[P.conebeg[0] + 1]] = 1.0;
  P.y[0] = P.slc[0] = 0.5 + 1e-5;
  P.suc[1] = 2e-7;
  P.y[1] = -2e-7;
  ASSERT_FALSE(lyraxqo_optimumholds(T, &P, &par, 2, 2));
  EXPECT_TRUE(lyraxqo_refitduals(T, &P, &par, 2, 2));
  EXPECT_NEAR(P.y[0], 0.5, 1e-12);
  EXPECT_EQ(P.y[1], 0.0);
  EXPECT_EQ(P.suc[1], 0.0);
  EXPECT_TRUE(lyraxqo_optimumholds(T, &P, &par, 2, 2));
  lyraxqo_freeconic(T, &P);
}

// min x0^2/2 - 1e5 x0 + 1e5 over x0 <= 1 and x0 <= 1 + 1e-7 at
// x0 = 1 + 5e-8: the first row is missed by half the primal limit, the
// second holds with a slack of 5e-8, both are active and the fit shares
// c + Qx = -1e5 between them (y = -5e4 each). The dual rows, signs and the
// gap (the two rows' terms cancel) then hold, but the objective of 1/2
// stands 2.5e-3 below what x costs once feasible: the refit is refused.
// The same loss against an objective of -1e5 is kept.
TEST(LyraxqoRefit, AMissedBoundUnderALargeDualRefusesTheFit) {
  QTask T(2, 1);
  T.q(-1, {0}, {0}, {1.0});
  const double c0 = -1e5;
  ASSERT_EQ(LRX_putcslice(T, 0, 1, &c0), 0);
  ASSERT_EQ(LRX_putcfix(T, 1e5), 0);
  T.row(0, {0}, {1.0}, LRX_BK_UP, 0.0, 1.0);
  T.row(1, {0}, {1.0}, LRX_BK_UP, 0.0, 1.0 + 1e-7);
  conicparam par;
  ASSERT_EQ(optconic_setdefaults(&par), 0);
  lyraxqoconic P{};
  ASSERT_EQ(lyraxqo_reformulate(T, 0, &P, &par, 0, 0), 0);
  ASSERT_EQ(P.objscale, 1.0);
  conicpoint(P, {1.0 + 5e-8}, 0.0);
  for (int32_t i = 0; i < P.numcon; i++) P.y[i] = P.slc[i] = P.suc[i] = 0.0;
  for (int32_t j = 0; j < P.varcap; j++) P.slx[j] = P.sux[j] = P.snx[j] = 0.0;
  P.snx[P.conesub[P.conebeg[0] + 1]] = 1.0;
  for (int32_t i = 0; i < 2; i++) {
    P.suc[i] = 5e4 + 1.0;
    P.y[i] = -P.suc[i];
  }
  ASSERT_FALSE(lyraxqo_optimumholds(T, &P, &par, 2, 1));
  EXPECT_FALSE(lyraxqo_refitduals(T, &P, &par, 2, 1));
  for (int32_t i = 0; i < 2; i++) EXPECT_EQ(P.suc[i], 5e4 + 1.0);
  // Without the constant the objective is -1e5 and the same loss is within
  // its gap tolerance: the fit is kept.
  P.objfix = 0.0;
  EXPECT_TRUE(lyraxqo_refitduals(T, &P, &par, 2, 1));
  EXPECT_NEAR(P.y[0], P.y[1], 1e-6);
  EXPECT_NEAR(P.y[0] + P.y[1], 1.0 + 5e-8 - 1e5, 1e-6);
  lyraxqo_freeconic(T, &P);
}

// Ends the refit must leave as they are: a feasible x that is no optimum,
// x = (1/2, 1/2, 0), where the row x0 - x1 <= 0 holds with equality: taken
// as active, the fit over the free x0 and x1 gives the row the dual 1, of
// the wrong sign; taken as inactive, the fit leaves residuals of 1; with x0
// taken as at its bound (its dual above its slack) the dual rows and signs
// hold but x0's dual of 5/2 at a slack of 1/2 leaves the gap; and an x off
// the fixed row, whose primal side the check refuses before any fit.
TEST(LyraxqoRefit, RefusedEndsKeepTheirDuals) {
  struct Case {
    const char *name;
    std::vector<double> x;
    double suc1, slx0;
  };
  const std::vector<Case> cases = {
      {"no optimum, its row active", {0.5, 0.5, 0.0}, 1.0, 0.0},
      {"no optimum, its row inactive", {0.5, 0.5, 0.0}, 0.0, 0.0},
      {"no optimum, its row and x0 active", {0.5, 0.5, 0.0}, 1.0, 1.0},
      {"a point off the fixed row", {0.0, 1.1, 0.0}, 0.0, 1.0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    CheckProblem C(k.x);
    lyraxqoconic &P = C.P;
    P.slx[0] = k.slx0;
    P.slx[2] = 1.0;
    P.suc[1] = k.suc1;
    P.y[1] = -k.suc1;
    std::vector<double> before;
    for (double *a : {P.y, P.slc, P.suc}) before.insert(before.end(), a, a + 2);
    for (double *a : {P.slx, P.sux}) before.insert(before.end(), a, a + 3);
    ASSERT_FALSE(lyraxqo_optimumholds(C.T, &P, &C.par, 2, 3));
    EXPECT_FALSE(lyraxqo_refitduals(C.T, &P, &C.par, 2, 3));
    std::vector<double> after;
    for (double *a : {P.y, P.slc, P.suc}) after.insert(after.end(), a, a + 2);
    for (double *a : {P.slx, P.sux}) after.insert(after.end(), a, a + 3);
    EXPECT_EQ(after, before);
  }
}

// Failing allocations while mapping a certificate: 1051, never 0 with the
// statuses left unset, nothing leaked.
TEST(LyraxqoMap, FailingAllocatorSweep) {
  auto load = [](LRXtask_t t) {
    LRX_appendvars(t, 2);
    LRX_appendcons(t, 1);
    const int32_t sub[2] = {0, 1}, qi[3] = {0, 1, 1}, qj[3] = {0, 0, 1};
    const double val[2] = {1.0, 1.0}, qv[3] = {2.0, 0.5, 1.0};
    LRX_putarow(t, 0, 2, sub, val);
    LRX_putconbound(t, 0, LRX_BK_UP, 0.0, 1.0);
    LRX_putqconk(t, 0, 3, qi, qj, qv);
    LRX_putvarbound(t, 0, LRX_BK_FR, 0.0, 0.0);
    LRX_putvarbound(t, 1, LRX_BK_FR, 0.0, 0.0);
  };
  lyraxtest::sweep(load, [](LRXtask_t t) {
    lyraxqoconic P{};
    int32_t r = lyraxqo_reformulate(t, 0, &P, nullptr, 1, 1);
    if (!r) {
      conicpoint(P, {1.0, 2.0}, 0.0);
      numberduals(P);
      P.y[0] = -1.0;
      P.prosta = 4;
      P.solsta = 5;
      r = lyraxqo_mapsolution(t, &P);
      int32_t solsta = -1;
      if (lyraxsol_isdefined(t, LRX_SOL_ITR)) LRX_getsolsta(t, LRX_SOL_ITR, &solsta);
      if (r == 0) EXPECT_EQ(solsta, LRX_SOL_STA_PRIM_INFEAS_CER);
      if (r != 0 && solsta >= 0) EXPECT_EQ(solsta, LRX_SOL_STA_UNKNOWN);
    }
    lyraxqo_freeconic(t, &P);
    return r;
  });
}

// ---- The quadratic road through LRX_optimize.

int32_t solve(LRXtask_t t) { return LRX_optimize(t); }

double primalobj(LRXtask_t t) {
  double v = NAN;
  EXPECT_EQ(LRX_getprimalobj(t, LRX_SOL_ITR, &v), 0);
  return v;
}

// min -x - y with x^2 + y^2 <= 2, also written as -x^2 - y^2 >= -2, and its
// maximization: the optimum (1, 1), the row's activity 2, the row dual -1/2
// (+1/2 for the maximization), also stated by arithmetic: c - y (Qx) = 0.
TEST(LyraxqoOptimize, ClosedFormQuadraticConstraint) {
  struct Case {
    int32_t sense, bk;
    double q, bound, cost, want;
  };
  const std::vector<Case> cases = {
      {LRX_OBJECTIVE_SENSE_MINIMIZE, LRX_BK_UP, 2.0, 2.0, -1.0, -2.0},
      {LRX_OBJECTIVE_SENSE_MINIMIZE, LRX_BK_LO, -2.0, -2.0, -1.0, -2.0},
      {LRX_OBJECTIVE_SENSE_MAXIMIZE, LRX_BK_UP, 2.0, 2.0, 1.0, 2.0},
  };
  for (const Case &cs : cases)
  for (int32_t use : {LRX_PRESOLVE_MODE_FREE, LRX_PRESOLVE_MODE_OFF}) {
    QTask T(1, 2);
    LRX_putintparam(T, LRX_IPAR_PRESOLVE_USE, use);
    LRX_putobjsense(T, cs.sense);
    LRX_putcj(T, 0, cs.cost);
    LRX_putcj(T, 1, cs.cost);
    LRX_putconbound(T, 0, cs.bk, cs.bound, cs.bound);
    T.q(0, {0, 1}, {0, 1}, {cs.q, cs.q});
    ASSERT_EQ(solve(T), 0);
    Sol S(T);
    EXPECT_EQ(S.solsta, LRX_SOL_STA_OPTIMAL);
    EXPECT_NEAR(primalobj(T), cs.want, 1e-7);
    EXPECT_NEAR(S.xx[0], 1.0, 1e-6);
    EXPECT_NEAR(S.xx[1], 1.0, 1e-6);
    EXPECT_NEAR(S.xc[0], cs.bound, 1e-6);
    // c_j = y (Q x)_j at the solution; the multiplier of a curved row is
    // pinned down only to about the square root of the gap.
    for (int32_t j = 0; j < 2; j++) EXPECT_NEAR(S.y[0] * cs.q * S.xx[j], cs.cost, 1e-5);
    // The method's last objective in the task's units (presolve settles the
    // reformulated problem alone, and the method does not run).
    double pobj = 0.0;
    LRX_getdouinf(T, LRX_DINF_INTPNT_PRIMAL_OBJ, &pobj);
    if (use == LRX_PRESOLVE_MODE_OFF) EXPECT_NEAR(pobj, cs.want, 1e-6);
  }
}

// A QP with c != 0, ranged bounds and equality rows whose optimum is planted:
// x* with members at either bound and inside, duals y*, s* first, then c.
TEST(LyraxqoOptimize, PlantedQuadraticProgram) {
  const int32_t n = 8, m = 3;
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> U(-1.0, 1.0);
  std::vector<double> B(n * n), Q(n * n, 0.0), A(m * n), x(n), y(m), c(n), slx(n, 0.0), sux(n, 0.0);
  for (double &v : B) v = U(gen);
  for (int32_t i = 0; i < n; i++)
    for (int32_t j = 0; j < n; j++)
      for (int32_t k = 0; k < n / 2; k++) Q[i * n + j] += B[k * n + i] * B[k * n + j];  // rank n/2
  for (double &v : A) v = U(gen);
  for (double &v : y) v = U(gen);
  QTask T(m, n);
  for (int32_t j = 0; j < n; j++) {
    const double l = -1.0 - j * 0.1, u = 2.0 + j * 0.2;
    LRX_putvarbound(T, j, LRX_BK_RA, l, u);
    x[j] = j % 3 == 0 ? l : j % 3 == 1 ? u : 0.5 * (l + u);
    if (j % 3 == 0) slx[j] = 0.5 + j;
    if (j % 3 == 1) sux[j] = 0.25 + j;
  }
  std::vector<int32_t> qi, qj;
  std::vector<double> qv;
  for (int32_t i = 0; i < n; i++)
    for (int32_t j = 0; j <= i; j++) qi.push_back(i), qj.push_back(j), qv.push_back(Q[i * n + j]);
  T.q(-1, qi, qj, qv);
  for (int32_t i = 0; i < m; i++) {
    std::vector<int32_t> sub;
    std::vector<double> val;
    double b = 0.0;
    for (int32_t j = 0; j < n; j++) sub.push_back(j), val.push_back(A[i * n + j]), b += A[i * n + j] * x[j];
    T.row(i, sub, val, LRX_BK_FX, b, b);
  }
  double fstar = 1.5;
  for (int32_t j = 0; j < n; j++) {
    double qx = 0.0, aty = 0.0;
    for (int32_t k = 0; k < n; k++) qx += Q[j * n + k] * x[k];
    for (int32_t i = 0; i < m; i++) aty += A[i * n + j] * y[i];
    c[j] = -qx + aty + slx[j] - sux[j];
    LRX_putcj(T, j, c[j]);
    fstar += c[j] * x[j] + 0.5 * qx * x[j];
  }
  LRX_putcfix(T, 1.5);
  ASSERT_EQ(solve(T), 0);
  Sol S(T);
  EXPECT_EQ(S.solsta, LRX_SOL_STA_OPTIMAL);
  EXPECT_NEAR(primalobj(T), fstar, 1e-7 * std::fmax(1.0, std::fabs(fstar)));
  for (int32_t j = 0; j < n; j++) EXPECT_NEAR(S.xx[j], x[j], 1e-5) << j;
}

// x^2 <= 1 with x >= 2, and (x + y)^2 <= 1 with x + y >= 2 (the certificate's
// combination matrix [[1, 1], [1, 1]] is singular): certificates with bound
// duals >= 0, a positive dual objective and a finite x.
TEST(LyraxqoOptimize, InfeasibleQuadraticConstraints) {
  for (int32_t rankone : {0, 1}) {
    QTask T(rankone ? 2 : 1, rankone ? 2 : 1);
    if (rankone) {
      LRX_putconbound(T, 0, LRX_BK_UP, 0.5, 0.5);
      T.q(0, {0, 1, 1}, {0, 0, 1}, {1.0, 1.0, 1.0});
      T.row(1, {0, 1}, {1.0, 1.0}, LRX_BK_LO, 2.0, 0.0);
    } else {
      LRX_putconbound(T, 0, LRX_BK_UP, 1.0, 1.0);
      T.q(0, {0}, {0}, {2.0});
      LRX_putvarbound(T, 0, LRX_BK_LO, 2.0, 0.0);
    }
    LRX_putcj(T, 0, 1.0);
    ASSERT_EQ(solve(T), 0);
    Sol S(T);
    EXPECT_EQ(S.prosta, LRX_PRO_STA_PRIM_INFEAS) << rankone;
    EXPECT_EQ(S.solsta, LRX_SOL_STA_PRIM_INFEAS_CER) << rankone;
    int32_t m = 0, n = 0;
    LRX_getnumcon(T, &m);
    LRX_getnumvar(T, &n);
    double dobj = 0.0;
    for (int32_t i = 0; i < m; i++) {
      int32_t bk;
      double bl, bu;
      LRX_getconbound(T, i, &bk, &bl, &bu);
      EXPECT_GE(S.slc[i], -1e-9);
      EXPECT_GE(S.suc[i], -1e-9);
      if (bk == LRX_BK_LO) dobj += S.slc[i] * bl;
      if (bk == LRX_BK_UP) dobj -= S.suc[i] * bu;
    }
    for (int32_t j = 0; j < n; j++) {
      int32_t bk;
      double bl, bu;
      LRX_getvarbound(T, j, &bk, &bl, &bu);
      EXPECT_GE(S.slx[j], -1e-9);
      EXPECT_GE(S.sux[j], -1e-9);
      if (bk == LRX_BK_LO) dobj += S.slx[j] * bl;
      EXPECT_TRUE(std::isfinite(S.xx[j])) << rankone;
    }
    EXPECT_GT(dobj, 0.0) << rankone;
  }
}

// The caller sees interior-point progress, never conic codes, and the
// interior-point objective items in the task's terms (constant, sense, the
// norm cone's square).
TEST(LyraxqoOptimize, ProgressAsInteriorPoint) {
  struct Case {
    int32_t sense;
    double c;  // 0: the objective becomes a norm cone
  };
  for (const Case cs : {Case{LRX_OBJECTIVE_SENSE_MINIMIZE, 0.0}, Case{LRX_OBJECTIVE_SENSE_MINIMIZE, -1.0},
                        Case{LRX_OBJECTIVE_SENSE_MAXIMIZE, 1.0}}) {
    QTask T(1, 2);
    const double s = cs.sense == LRX_OBJECTIVE_SENSE_MAXIMIZE ? -1.0 : 1.0;
    LRX_putobjsense(T, cs.sense);
    T.q(-1, {0, 1, 1}, {0, 0, 1}, {2.0 * s, 0.5 * s, 1.0 * s});
    LRX_putcj(T, 1, cs.c);
    LRX_putcfix(T, 3.0);
    T.row(0, {0, 1}, {1.0, 1.0}, LRX_BK_LO, 1.0, 0.0);
    std::vector<int32_t> seen;
    auto cb = [](LRXtask_t, void *h, LRXint32t code, const LRXrealt *, const LRXint32t *, const LRXint64t *) {
      static_cast<std::vector<int32_t> *>(h)->push_back(code);
      return 0;
    };
    LRX_putcallbackfunc(T, cb, &seen);
    ASSERT_EQ(solve(T), 0);
    auto count = [&](int32_t code) { return std::count(seen.begin(), seen.end(), code); };
    EXPECT_EQ(count(LRX_CALLBACK_BEGIN_INTPNT), 1);
    EXPECT_GE(count(LRX_CALLBACK_INTPNT), 1);
    EXPECT_EQ(count(LRX_CALLBACK_END_INTPNT), 1);
    EXPECT_EQ(count(LRX_CALLBACK_BEGIN_CONIC) + count(LRX_CALLBACK_CONIC) + count(LRX_CALLBACK_END_CONIC), 0);
    EXPECT_EQ(count(LRX_CALLBACK_BEGIN_QCQO_REFORMULATE), 1);
    double pobj = 0.0;
    LRX_getdouinf(T, LRX_DINF_INTPNT_PRIMAL_OBJ, &pobj);
    EXPECT_NEAR(pobj, primalobj(T), 1e-8 * std::fmax(1.0, std::fabs(pobj)));
  }
}

TEST(LyraxqoOptimize, RemoveUnusedSolutions) {
  QTask T(0, 1);
  T.q(-1, {0}, {0}, {1.0});
  LRX_putcj(T, 0, -1.0);
  const int32_t sk[1] = {LRX_SK_BAS};
  const double v[1] = {0.0};
  for (int32_t which : {LRX_SOL_BAS, LRX_SOL_ITG})
    ASSERT_EQ(LRX_putsolution(T, which, nullptr, sk, nullptr, nullptr, v, nullptr, nullptr, nullptr, v, v, nullptr),
              0);
  LRX_putintparam(T, LRX_IPAR_REMOVE_UNUSED_SOLUTIONS, 1);
  ASSERT_EQ(solve(T), 0);
  LRXint32t def = 1;
  LRX_solutiondef(T, LRX_SOL_BAS, &def);
  EXPECT_EQ(def, 0);
  LRX_solutiondef(T, LRX_SOL_ITG, &def);
  EXPECT_EQ(def, 0);
  LRX_solutiondef(T, LRX_SOL_ITR, &def);
  EXPECT_EQ(def, 1);
  EXPECT_NEAR(primalobj(T), -0.5, 1e-8);
}

// The conic copy solved on the conic road has the optimum this road finds.
TEST(LyraxqoOptimize, ConicCopyHasTheSameOptimum) {
  QTask T(2, 3);
  LRX_putobjsense(T, LRX_OBJECTIVE_SENSE_MAXIMIZE);
  T.q(-1, {0, 1, 1, 2}, {0, 0, 1, 2}, {-2.0, 0.5, -1.0, -3.0});
  for (int32_t j = 0; j < 3; j++) LRX_putcj(T, j, 1.0 + j);
  LRX_putcfix(T, -1.0);
  T.row(0, {0, 1, 2}, {1.0, 1.0, 1.0}, LRX_BK_UP, 0.0, 1.0);
  T.q(0, {0, 2}, {0, 2}, {1.0, 1.0});
  T.row(1, {0, 2}, {1.0, -1.0}, LRX_BK_LO, -0.5, 0.0);
  LRXtask_t nt = nullptr;
  ASSERT_EQ(lyraxqo_conictask(T, &nt), 0);
  ASSERT_EQ(solve(T), 0);
  ASSERT_EQ(solve(nt), 0);
  // The copy minimizes the negated objective.
  EXPECT_NEAR(primalobj(nt), -primalobj(T), 1e-8 * std::fmax(1.0, std::fabs(primalobj(T))));
  LRX_deletetask(&nt);
}

// Failing allocations through LRX_optimize on a maximized QCQP (with a free
// quadratic row) and on an infeasible one (whose certificate the mapping
// builds with allocations of its own): 1051 or the answer, never 0 without
// the statuses (a failed mapping is the result), Q and the task's data
// unchanged, nothing leaked.
TEST(LyraxqoOptimize, FailingAllocatorSweep) {
  const int32_t qi[3] = {0, 1, 1}, qj[3] = {0, 0, 1}, ci[2] = {0, 1};
  const double qv[3] = {-2.0, 0.5, -1.0}, cv[2] = {2.0, 2.0}, one[3] = {1.0, 1.0, 1.0};
  for (int32_t infeasible : {0, 1}) {
    auto load = [&](LRXtask_t t) {
      LRX_appendvars(t, 2);
      LRX_appendcons(t, 2);
      LRX_putcj(t, 0, 1.0);
      LRX_putcj(t, 1, 1.0);
      LRX_putvarbound(t, 0, LRX_BK_FR, 0.0, 0.0);
      LRX_putvarbound(t, 1, LRX_BK_RA, -1.0, 0.25);
      if (infeasible) {  // (x + y)^2 <= 1 and x + y >= 2
        LRX_putqconk(t, 0, 3, qi, qj, one);
        LRX_putconbound(t, 0, LRX_BK_UP, 0.5, 0.5);
        LRX_putarow(t, 1, 2, ci, one);
        LRX_putconbound(t, 1, LRX_BK_LO, 2.0, 0.0);
        return;
      }
      LRX_putobjsense(t, LRX_OBJECTIVE_SENSE_MAXIMIZE);
      LRX_putqobj(t, 3, qi, qj, qv);
      LRX_putqconk(t, 0, 2, ci, ci, cv);
      LRX_putconbound(t, 0, LRX_BK_UP, 0.0, 4.0);
      LRX_putqconk(t, 1, 3, qi, qj, qv);
      LRX_putconbound(t, 1, LRX_BK_FR, 0.0, 0.0);
    };
    double fstar = NAN;
    {
      QTask T(0, 0);
      load(T);
      ASSERT_EQ(solve(T), 0);
      fstar = primalobj(T);
    }
    auto unchanged = [&](LRXtask_t t) {
      int64_t nq = 0;
      LRX_getnumqconknz64(t, 0, &nq);
      EXPECT_EQ(nq, infeasible ? 3 : 2);
      LRX_getnumqobjnz64(t, &nq);
      ASSERT_EQ(nq, infeasible ? 0 : 3);
      int32_t si[3], sj[3];
      double sv[3], c[2];
      int64_t surp = 3, got = 0;
      LRX_getqobj64(t, 3, &surp, &got, si, sj, sv);
      for (int32_t e = 0; e < got; e++) EXPECT_EQ(sv[e], qv[si[e] == 0 ? 0 : sj[e] == 0 ? 1 : 2]);
      LRX_getcslice(t, 0, 2, c);
      EXPECT_EQ(c[0], 1.0);
      EXPECT_EQ(c[1], 1.0);
      int32_t bk = 0;
      double bl = 0, bu = 0;
      LRX_getconbound(t, 0, &bk, &bl, &bu);
      EXPECT_EQ(bk, LRX_BK_UP);
      EXPECT_EQ(bu, infeasible ? 0.5 : 4.0);
    };
    lyraxtest::sweep(
        load,
        [&](LRXtask_t t) {
          const int32_t r = LRX_optimize(t);
          unchanged(t);
          if (r == 0) {
            int32_t solsta = -1;
            LRX_getsolsta(t, LRX_SOL_ITR, &solsta);
            EXPECT_EQ(solsta, infeasible ? LRX_SOL_STA_PRIM_INFEAS_CER : LRX_SOL_STA_OPTIMAL);
            if (!infeasible) EXPECT_NEAR(primalobj(t), fstar, 1e-7);
          }
          return r;
        },
        nullptr, true);  // a failed copy of the task name inside the conic method is not fatal
  }
}

}  // namespace
