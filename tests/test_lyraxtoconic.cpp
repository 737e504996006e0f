// Conversion of quadratic terms to rotated cones: the exact layouts of the
// small cases, the refusals, and the converted constraint checked against
// the original one at random points (the new variables are determined by x
// through the appended rows, so the cone holds exactly where the term does).
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "lyrax.h"
#include "support/testtask.h"

namespace {

using lyraxtest::TestTask;

struct Conv : TestTask {
  std::vector<int32_t> events;
  explicit Conv(int m = 0, int n = 0) : TestTask(m, n) {
    EXPECT_EQ(LRX_putcallbackfunc(task, record, this), 0);
    for (int j = 0; j < n; j++) EXPECT_EQ(LRX_putvarbound(task, j, LRX_BK_FR, 0.0, 0.0), 0);
  }
  static LRXint32t record(LRXtask_t, void *h, LRXint32t caller, const LRXrealt *, const LRXint32t *,
                          const LRXint64t *) {
    static_cast<Conv *>(h)->events.push_back(caller);
    return 0;
  }
  int numvar() {
    int32_t n = 0;
    EXPECT_EQ(LRX_getnumvar(task, &n), 0);
    return n;
  }
  int numcon() {
    int32_t m = 0;
    EXPECT_EQ(LRX_getnumcon(task, &m), 0);
    return m;
  }
  int numcone() {
    int32_t k = 0;
    EXPECT_EQ(LRX_getnumcone(task, &k), 0);
    return k;
  }
  std::vector<std::pair<int32_t, double>> row(int i) {
    int32_t nz = 0;
    std::vector<int32_t> sub(numvar() + 1);
    std::vector<double> val(numvar() + 1);
    EXPECT_EQ(LRX_getarow(task, i, &nz, sub.data(), val.data()), 0);
    std::vector<std::pair<int32_t, double>> out;
    for (int e = 0; e < nz; e++) out.push_back({sub[e], val[e]});
    std::sort(out.begin(), out.end());
    return out;
  }
  void bound(bool con, int i, int bk, double bl = 0.0, double bu = 0.0) {
    int32_t k = -1;
    double l = 0.0, u = 0.0;
    EXPECT_EQ(con ? LRX_getconbound(task, i, &k, &l, &u) : LRX_getvarbound(task, i, &k, &l, &u), 0);
    EXPECT_EQ(k, bk) << (con ? "con " : "var ") << i;
    if (bk == LRX_BK_FX || bk == LRX_BK_LO || bk == LRX_BK_RA) EXPECT_DOUBLE_EQ(l, bl) << i;
    if (bk == LRX_BK_FX || bk == LRX_BK_UP || bk == LRX_BK_RA) EXPECT_DOUBLE_EQ(u, bu) << i;
  }
  void qcon(int k, std::vector<int32_t> i, std::vector<int32_t> j, std::vector<double> v) {
    ASSERT_EQ(LRX_putqconk(task, k, (int32_t)v.size(), i.data(), j.data(), v.data()), 0);
  }
  void qobj(std::vector<int32_t> i, std::vector<int32_t> j, std::vector<double> v) {
    ASSERT_EQ(LRX_putqobj(task, (int32_t)v.size(), i.data(), j.data(), v.data()), 0);
  }
};

using Row = std::vector<std::pair<int32_t, double>>;

TEST(ToConic, LinearTaskOnlyEventsAndTime) {
  Conv t(1, 2);
  ASSERT_EQ(LRX_putaij(t.task, 0, 0, 1.0), 0);
  ASSERT_EQ(LRX_putconbound(t.task, 0, LRX_BK_UP, 0.0, 3.0), 0);
  double time = -1.0;
  ASSERT_EQ(LRX_toconic(t.task), 0);
  EXPECT_EQ(t.events, (std::vector<int32_t>{LRX_CALLBACK_BEGIN_TO_CONIC, LRX_CALLBACK_END_TO_CONIC}));
  ASSERT_EQ(LRX_getdouinf(t.task, LRX_DINF_TO_CONIC_TIME, &time), 0);
  EXPECT_GE(time, 0.0);
  EXPECT_EQ(t.numvar(), 2);
  EXPECT_EQ(t.numcon(), 1);
  EXPECT_EQ(t.numcone(), 0);
}

TEST(ToConic, ObjectiveLayouts) {
  {  // minimize x1^2, stored as the diagonal triplet 2.0
    Conv t(0, 1);
    t.qobj({0}, {0}, {2.0});
    ASSERT_EQ(LRX_toconic(t.task), 0);
    ASSERT_EQ(t.numvar(), 5);  // x1, t, u, v, w
    double c = 0.0;
    ASSERT_EQ(LRX_getcj(t.task, 1, &c), 0);
    EXPECT_EQ(c, 1.0);
    t.bound(false, 1, LRX_BK_FR);
    t.bound(false, 2, LRX_BK_LO, 0.0);
    t.bound(false, 3, LRX_BK_FX, 1.0, 1.0);
    t.bound(false, 4, LRX_BK_FR);
    ASSERT_EQ(t.numcon(), 2);
    Row r0 = t.row(0), r1 = t.row(1);
    ASSERT_EQ(r0.size(), 2u);
    EXPECT_EQ(r0[0].first, 0);
    EXPECT_DOUBLE_EQ(r0[0].second, std::sqrt(2.0));
    EXPECT_EQ(r0[1], (std::pair<int32_t, double>{4, -1.0}));
    t.bound(true, 0, LRX_BK_FX, 0.0, 0.0);
    EXPECT_EQ(r1, (Row{{1, -1.0}, {2, 1.0}}));
    t.bound(true, 1, LRX_BK_FX, 0.0, 0.0);
    ASSERT_EQ(t.numcone(), 1);
    int32_t ct = 0, nm = 0, sub[3];
    double par = 0.0;
    ASSERT_EQ(LRX_getcone(t.task, 0, &ct, &par, &nm, sub), 0);
    EXPECT_EQ(ct, LRX_CT_RQUAD);
    EXPECT_EQ(nm, 3);
    EXPECT_EQ(std::vector<int32_t>(sub, sub + 3), (std::vector<int32_t>{2, 3, 4}));
    int32_t nq = -1;
    ASSERT_EQ(LRX_getnumqobjnz(t.task, &nq), 0);
    EXPECT_EQ(nq, 0);
  }
  {  // maximize -x1^2: every sign negated, so t + u = 0
    Conv t(0, 1);
    ASSERT_EQ(LRX_putobjsense(t.task, LRX_OBJECTIVE_SENSE_MAXIMIZE), 0);
    t.qobj({0}, {0}, {-2.0});
    ASSERT_EQ(LRX_toconic(t.task), 0);
    EXPECT_EQ(t.row(1), (Row{{1, 1.0}, {2, 1.0}}));
    EXPECT_DOUBLE_EQ(t.row(0)[0].second, std::sqrt(2.0));
  }
  {  // maximize a convex objective: 7804
    Conv t(0, 2);
    ASSERT_EQ(LRX_putobjsense(t.task, LRX_OBJECTIVE_SENSE_MAXIMIZE), 0);
    t.qobj({0, 1}, {0, 1}, {1.0, 1.0});
    EXPECT_EQ(LRX_toconic(t.task), LRX_RES_ERR_TOCONIC_OBJECTIVE_NOT_PSD);
    EXPECT_EQ(t.events.back(), LRX_CALLBACK_END_TO_CONIC);
  }
  {  // one negative diagonal entry in the objective: no exact form, 7804
    Conv t(0, 2);
    ASSERT_EQ(LRX_putvarbound(t.task, 1, LRX_BK_LO, 0.0, 0.0), 0);
    t.qobj({0, 1}, {0, 1}, {1.0, -4.0});
    EXPECT_EQ(LRX_toconic(t.task), LRX_RES_ERR_TOCONIC_OBJECTIVE_NOT_PSD);
  }
}

// A constraint term: k = 0 with the given bound and linear row (x0, x1, x2).
struct Term {
  int bk;
  double r;
  std::vector<double> a;
  std::vector<int32_t> qi, qj;
  std::vector<double> qv;
  std::vector<int> lb0;  // variables given the bound >= 0 (-1: <= 0 for -(j + 1))
  int expect;
  const char *what;
};

TEST(ToConic, ConstraintRefusals) {
  const std::vector<Term> cases = {
      {LRX_BK_FX, 1.0, {}, {0}, {0}, {2.0}, {}, LRX_RES_ERR_TOCONIC_CONSTRAINT_FX, "equality"},
      {LRX_BK_RA, 1.0, {}, {0}, {0}, {2.0}, {}, LRX_RES_ERR_TOCONIC_CONSTRAINT_RA, "ranged"},
      {LRX_BK_UP, 1.0, {}, {0, 1}, {0, 1}, {-1.0, -1.0}, {}, LRX_RES_ERR_TOCONIC_CONSTR_Q_NOT_PSD, "two negative"},
      {LRX_BK_LO, 1.0, {}, {0, 1}, {0, 1}, {1.0, 1.0}, {}, LRX_RES_ERR_TOCONIC_CONSTR_Q_NOT_PSD, "LO with PD Q"},
      {LRX_BK_UP, 1.0, {}, {1, 1}, {0, 1}, {2.0, -0.5}, {}, LRX_RES_ERR_TOCONIC_CONSTR_Q_NOT_PSD, "indefinite"},
      // one negative diagonal entry with a linear part, with r != 0, or with x_b free
      {LRX_BK_UP, 0.0, {1.0}, {0, 1}, {0, 1}, {1.0, -1.0}, {1}, LRX_RES_ERR_TOCONIC_CONSTR_Q_NOT_PSD, "b, linear"},
      {LRX_BK_UP, 2.0, {}, {0, 1}, {0, 1}, {1.0, -1.0}, {1}, LRX_RES_ERR_TOCONIC_CONSTR_Q_NOT_PSD, "b, r != 0"},
      {LRX_BK_UP, 0.0, {}, {0, 1}, {0, 1}, {1.0, -1.0}, {}, LRX_RES_ERR_TOCONIC_CONSTR_Q_NOT_PSD, "b free"},
      // one off-diagonal entry with x_p >= 0 and x_q free, or of opposite signs
      {LRX_BK_UP, 0.0, {}, {1}, {0}, {-1.0}, {0}, LRX_RES_ERR_TOCONIC_CONSTR_Q_NOT_PSD, "q free"},
      {LRX_BK_UP, 0.0, {}, {1}, {0}, {-1.0}, {0, -2}, LRX_RES_ERR_TOCONIC_CONSTR_Q_NOT_PSD, "opposite signs"},
  };
  for (const Term &c : cases) {
    SCOPED_TRACE(c.what);
    Conv t(1, 3);
    for (int j : c.lb0) {
      if (j >= 0)
        ASSERT_EQ(LRX_putvarbound(t.task, j, LRX_BK_LO, 0.0, 0.0), 0);
      else
        ASSERT_EQ(LRX_putvarbound(t.task, -j - 1, LRX_BK_UP, 0.0, 0.0), 0);
    }
    for (size_t j = 0; j < c.a.size(); j++) ASSERT_EQ(LRX_putaij(t.task, 0, (int32_t)j, c.a[j]), 0);
    ASSERT_EQ(LRX_putconbound(t.task, 0, c.bk, c.r, c.r), 0);
    t.qcon(0, c.qi, c.qj, c.qv);
    t.qobj({2}, {2}, {1.0});  // converted first: kept converted on a constraint's failure
    const int before = t.numvar();
    EXPECT_EQ(LRX_toconic(t.task), c.expect);
    const bool firstscan = c.bk == LRX_BK_FX || c.bk == LRX_BK_RA;
    // The first scan's failures leave the task as it was; later ones keep the
    // objective's conversion and append nothing for the failing term.
    EXPECT_EQ(t.numvar(), firstscan ? before : before + 4);
    EXPECT_EQ(t.numcone(), firstscan ? 0 : 1);
    int32_t nq = 0;
    ASSERT_EQ(LRX_getnumqconknz(t.task, 0, &nq), 0);
    EXPECT_EQ(nq, (int32_t)c.qv.size());
    EXPECT_EQ(t.events.back(), LRX_CALLBACK_END_TO_CONIC);
  }
}

TEST(ToConic, FreeRowKeptAndConvertedRowsEmptied) {
  Conv t(3, 2);
  t.qcon(0, {0}, {0}, {2.0});
  ASSERT_EQ(LRX_putconbound(t.task, 0, LRX_BK_FR, 0.0, 0.0), 0);
  t.qcon(1, {0, 1}, {0, 1}, {2.0, 2.0});
  ASSERT_EQ(LRX_putaij(t.task, 1, 0, 1.0), 0);
  ASSERT_EQ(LRX_putconbound(t.task, 1, LRX_BK_UP, 0.0, 4.0), 0);
  ASSERT_EQ(LRX_putaij(t.task, 2, 1, 3.0), 0);  // a linear row stays
  ASSERT_EQ(LRX_putconbound(t.task, 2, LRX_BK_LO, 1.0, 0.0), 0);
  ASSERT_EQ(LRX_toconic(t.task), 0);
  int32_t nq = 0;
  ASSERT_EQ(LRX_getnumqconknz(t.task, 0, &nq), 0);
  EXPECT_EQ(nq, 1);
  t.bound(true, 0, LRX_BK_FR);
  ASSERT_EQ(LRX_getnumqconknz(t.task, 1, &nq), 0);
  EXPECT_EQ(nq, 0);
  t.bound(true, 1, LRX_BK_FR);
  EXPECT_TRUE(t.row(1).empty());
  EXPECT_EQ(t.row(2), (Row{{1, 3.0}}));
  EXPECT_EQ(t.numcone(), 1);
}

// Given x for the first n variables, fills the new variables through the
// appended rows (each row fixed at a value with one unknown left) and the
// fixed variables, and says whether every cone and bound then holds.
bool convertedholds(Conv &t, int n, std::vector<double> x, int firstrow) {
  const int nv = t.numvar(), nc = t.numcon();
  x.resize(nv, NAN);
  std::vector<bool> known(nv, false);
  for (int j = 0; j < n; j++) known[j] = true;
  for (int j = n; j < nv; j++) {
    int32_t bk;
    double bl, bu;
    LRX_getvarbound(t.task, j, &bk, &bl, &bu);
    if (bk == LRX_BK_FX) {
      x[j] = bl;
      known[j] = true;
    }
  }
  for (bool progress = true; progress;) {
    progress = false;
    for (int i = firstrow; i < nc; i++) {
      Row r = t.row(i);
      int unknown = -1, count = 0;
      double s = 0.0, coef = 0.0;
      for (auto [j, v] : r)
        if (known[j]) {
          s += v * x[j];
        } else {
          unknown = j;
          coef = v;
          count++;
        }
      if (count != 1) continue;
      int32_t bk;
      double bl, bu;
      LRX_getconbound(t.task, i, &bk, &bl, &bu);
      x[unknown] = (bl - s) / coef;
      known[unknown] = true;
      progress = true;
    }
  }
  for (int j = n; j < nv; j++) {
    EXPECT_TRUE(known[j]) << j;
    int32_t bk;
    double bl, bu;
    LRX_getvarbound(t.task, j, &bk, &bl, &bu);
    if ((bk == LRX_BK_LO || bk == LRX_BK_RA) && x[j] < bl - 1e-12) return false;
  }
  for (int k = 0; k < t.numcone(); k++) {
    int32_t ct, nm;
    double par;
    std::vector<int32_t> sub(nv);
    LRX_getcone(t.task, k, &ct, &par, &nm, sub.data());
    EXPECT_EQ(ct, LRX_CT_RQUAD);
    double rest = 0.0;
    for (int e = 2; e < nm; e++) rest += x[sub[e]] * x[sub[e]];
    if (x[sub[0]] < -1e-12 || x[sub[1]] < -1e-12 || 2.0 * x[sub[0]] * x[sub[1]] < rest - 1e-9) return false;
  }
  return true;
}

// Random convex terms in every form the conversion has; for random x away
// from the boundary the cone holds exactly where 1/2 x'Qx + a'x <= r
// (or >= r) does.
TEST(ToConic, ConvertedTermHoldsWhereTheTermHolds) {
  std::mt19937 rng(5);
  std::normal_distribution<double> g(0.0, 1.0);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  const int n = 4;
  int agree = 0;
  for (int trial = 0; trial < 40; trial++) {
    const int form = trial % 5;  // 0 diagonal, 1 general, 2 LO concave, 3 one negative diagonal, 4 bilinear
    Conv t(1, n);
    std::vector<double> Q(n * n, 0.0), a(n, 0.0);
    double r = 0.0;
    int bk = LRX_BK_UP;
    std::vector<int32_t> qi, qj;
    std::vector<double> qv;
    auto put = [&](int i, int j, double v) {
      Q[i * n + j] += v;
      if (i != j) Q[j * n + i] += v;
      qi.push_back(i);
      qj.push_back(j);
      qv.push_back(v);
    };
    if (form == 0 || form == 2) {
      for (int j = 0; j < n; j++) put(j, j, (form == 2 ? -1.0 : 1.0) * std::fabs(g(rng)));
      for (int j = 0; j < n; j++) a[j] = g(rng);
      r = form == 2 ? -3.0 : 3.0;
      bk = form == 2 ? LRX_BK_LO : LRX_BK_UP;
    } else if (form == 1) {
      std::vector<double> B(n * n);
      for (auto &b : B) b = g(rng);
      for (int i = 0; i < n; i++)
        for (int j = 0; j <= i; j++) {
          double s = 0.0;
          for (int c = 0; c < n; c++) s += B[i * n + c] * B[j * n + c];
          put(i, j, s);
        }
      for (int j = 0; j < n; j++) a[j] = g(rng);
      r = 4.0;
    } else if (form == 3) {  // x1^2 + x2^2 <= 4 x0^2 with x0 of one sign
      put(0, 0, -8.0);
      put(1, 1, 2.0);
      put(2, 2, 2.0);
      ASSERT_EQ(trial % 2 ? LRX_putvarbound(t.task, 0, LRX_BK_LO, 0.0, 0.0)
                          : LRX_putvarbound(t.task, 0, LRX_BK_UP, 0.0, 0.0), 0);
    } else {  // x2^2 <= 2 x0 x1 + 2 r with x0, x1 of one sign
      put(1, 0, -2.0);
      put(2, 2, 2.0);
      r = -0.5;
      const int sbk = trial % 2 ? LRX_BK_LO : LRX_BK_UP;
      ASSERT_EQ(LRX_putvarbound(t.task, 0, sbk, 0.0, 0.0), 0);
      ASSERT_EQ(LRX_putvarbound(t.task, 1, sbk, 0.0, 0.0), 0);
    }
    for (int j = 0; j < n; j++)
      if (a[j] != 0.0) ASSERT_EQ(LRX_putaij(t.task, 0, j, a[j]), 0);
    ASSERT_EQ(LRX_putconbound(t.task, 0, bk, r, r), 0);
    t.qcon(0, qi, qj, qv);
    ASSERT_EQ(LRX_toconic(t.task), 0) << "form " << form;
    for (int p = 0; p < 30; p++) {
      std::vector<double> x(n);
      for (auto &v : x) v = u(rng);
      if (form == 3 || form == 4) {  // the sign the bounds give
        const double s = trial % 2 ? 1.0 : -1.0;
        x[0] = s * std::fabs(x[0]);
        if (form == 4) x[1] = s * std::fabs(x[1]);
      }
      double val = 0.0;
      for (int i = 0; i < n; i++) {
        val += a[i] * x[i];
        for (int j = 0; j < n; j++) val += 0.5 * Q[i * n + j] * x[i] * x[j];
      }
      const double margin = bk == LRX_BK_UP ? r - val : val - r;
      if (std::fabs(margin) < 1e-6) continue;
      EXPECT_EQ(convertedholds(t, n, x, 1), margin > 0) << "form " << form << " margin " << margin;
      agree++;
    }
  }
  EXPECT_GT(agree, 1000);
}

TEST(ToConic, FailingAllocatorSweep) {
  lyraxtest::sweep(
      [](LRXtask_t task) {
        ASSERT_EQ(LRX_appendvars(task, 3), 0);
        ASSERT_EQ(LRX_appendcons(task, 1), 0);
        const int32_t i[3] = {0, 1, 1}, j[3] = {0, 0, 1};
        const double v[3] = {2.0, 0.5, 1.0};
        ASSERT_EQ(LRX_putqobj(task, 3, i, j, v), 0);
        const int32_t d[2] = {1, 2};
        const double dv[2] = {1.0, 1.0};
        ASSERT_EQ(LRX_putqconk(task, 0, 2, d, d, dv), 0);
        ASSERT_EQ(LRX_putconbound(task, 0, LRX_BK_UP, 0.0, 1.0), 0);
      },
      [](LRXtask_t task) { return LRX_toconic(task); });
}

}  // namespace
