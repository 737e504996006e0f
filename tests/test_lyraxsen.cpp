// Sensitivity analysis: ranges and prices on hand-made LPs whose optimal basis
// and ranges are derived by hand, the request file, the report and its
// failures. The Netlib oracles are in test_lyraxsennetlib.cpp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "lyrax.h"
#include "lyrax/lyraxrec.h"
#include "lyrax/lyraxsen.h"
#include "support/senbasis.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

using lyraxtest::TestTask;
constexpr double kInf = 1e30;

// The LP the tables are worked out on:
//   min -3 x0 - 2 x1 + x2
//   c0: 3.5 <= x0 + x1 <= 4        (ranged, at its upper bound)
//   c1:        x0 + 3 x1 <= 7      (basic, activity 6)
//   c2:        x2 = 1              (fixed, basic)
//   c3:        x0 + x1 + x3        (free, basic)
//   0 <= x0 <= 3 (at upper), x1 >= 0 (basic, 1), x2 = 1, x3 free (superbasic at 0)
// Duals: y0 = -2, the others 0; d(x0) = -1, d(x2) = 1, d(x3) = 0.
void loadlpa(LRXtask_t t) {
  ASSERT_EQ(LRX_appendcons(t, 4), 0);
  ASSERT_EQ(LRX_appendvars(t, 4), 0);
  const char *cn[] = {"c0", "c1", "c2", "c3"}, *vn[] = {"x0", "x1", "x2", "x3"};
  for (int k = 0; k < 4; k++) LRX_putconname(t, k, cn[k]), LRX_putvarname(t, k, vn[k]);
  const double c[] = {-3, -2, 1, 0};
  for (int j = 0; j < 4; j++) LRX_putcj(t, j, c[j]);
  const struct {
    int i, j;
    double v;
  } a[] = {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 3}, {2, 2, 1}, {3, 0, 1}, {3, 1, 1}, {3, 3, 1}};
  for (auto e : a) ASSERT_EQ(LRX_putaij(t, e.i, e.j, e.v), 0);
  LRX_putconbound(t, 0, LRX_BK_RA, 3.5, 4);
  LRX_putconbound(t, 1, LRX_BK_UP, -kInf, 7);
  LRX_putconbound(t, 2, LRX_BK_FX, 1, 1);
  LRX_putconbound(t, 3, LRX_BK_FR, -kInf, kInf);
  LRX_putvarbound(t, 0, LRX_BK_RA, 0, 3);
  LRX_putvarbound(t, 1, LRX_BK_LO, 0, kInf);
  LRX_putvarbound(t, 2, LRX_BK_FX, 1, 1);
  LRX_putvarbound(t, 3, LRX_BK_FR, -kInf, kInf);
}

void basislpa(LRXtask_t t) {
  const std::vector<int32_t> skc = {LRX_SK_UPR, LRX_SK_BAS, LRX_SK_BAS, LRX_SK_BAS};
  const std::vector<int32_t> skx = {LRX_SK_UPR, LRX_SK_BAS, LRX_SK_FIX, LRX_SK_SUPBAS};
  lyraxtest::SenBasis b;
  ASSERT_TRUE(lyraxtest::putbasis(t, skc, skx, &b));
  ASSERT_LT(b.pviol, 1e-12);
  ASSERT_LT(b.dviol, 1e-12);
}

struct Callbacks {
  std::vector<int32_t> codes;
  std::vector<int32_t> optimizer;  // LRX_IPAR_OPTIMIZER at each callback
  int32_t stopat = -1;
  static LRXint32t func(LRXtask_t t, void *h, LRXint32t caller, const LRXrealt *, const LRXint32t *, const LRXint64t *);
};

LRXint32t Callbacks::func(LRXtask_t t, void *h, LRXint32t caller, const LRXrealt *, const LRXint32t *,
                          const LRXint64t *) {
  auto *c = static_cast<Callbacks *>(h);
  c->codes.push_back(caller);
  int32_t opt = -1;
  LRX_getintparam(t, LRX_IPAR_OPTIMIZER, &opt);
  c->optimizer.push_back(opt);
  return caller == c->stopat;
}

struct Capture {
  std::string text;
  static void func(void *h, const char *s) { static_cast<Capture *>(h)->text += s; }
};

std::vector<std::string> lines(const std::string &s) {
  std::vector<std::string> out;
  size_t a = 0;
  while (a < s.size()) {
    size_t b = s.find('\n', a);
    if (b == std::string::npos) b = s.size();
    out.push_back(s.substr(a, b - a));
    a = b + 1;
  }
  return out;
}

struct PrimalOut {
  std::vector<double> lpi, rpi, lri, rri, lpj, rpj, lrj, rrj;
  PrimalOut(size_t ni, size_t nj)
      : lpi(ni, 777),
        rpi(ni, 777),
        lri(ni, 777),
        rri(ni, 777),
        lpj(nj, 777),
        rpj(nj, 777),
        lrj(nj, 777),
        rrj(nj, 777) {}
};

int32_t primal(LRXtask_t t, const std::vector<int32_t> &subi, const std::vector<int32_t> &marki,
               const std::vector<int32_t> &subj, const std::vector<int32_t> &markj, PrimalOut *o) {
  return LRX_primalsensitivity(t, (int32_t)subi.size(), subi.data(), marki.data(), (int32_t)subj.size(), subj.data(),
                               markj.data(), o->lpi.data(), o->rpi.data(), o->lri.data(), o->rri.data(), o->lpj.data(),
                               o->rpj.data(), o->lrj.data(), o->rrj.data());
}

// ---------------------------------------------------------------------------
// Primal analysis.

TEST(LyraxSenPrimal, RangesAndPricesOfEveryKindOfBound) {
  TestTask t;
  loadlpa(t);
  basislpa(t);
  // Constraint entries: c0 upper and lower, c1 upper (basic), c2 asked as
  // lower (fixed, basic), c3 (free, basic).
  const std::vector<int32_t> subi = {0, 0, 1, 2, 3}, marki = {1, 0, 1, 0, 0};
  // Variable entries: x0 upper and with mark 7 (read as lower), x1 lower
  // (basic), x2 (fixed, non-basic), x3 (free, non-basic).
  const std::vector<int32_t> subj = {0, 0, 1, 2, 3}, markj = {1, 7, 0, 1, 0};
  PrimalOut o(5, 5);
  ASSERT_EQ(primal(t, subi, marki, subj, markj, &o), 0);
  const struct {
    double left, right, price;
  } con[] = {{-0.5, 1.0 / 3, 2},     // c0 UP: x1 >= 0 at -1, clipped at -(u - l); c1 at +1/3
             {-1, 1.0 / 3, 0},       // c0 LO: the same basis steps, inside u - l
             {-1, kInf, 0},          // c1 basic UP: x - u
             {0, 0, 0},              // c2 fixed, basic
             {-kInf, kInf, 777}},    // c3 free: prices untouched
      var[] = {{-0.5, 1, 1},         // x0 UP: c1 at -1/2, x1 >= 0 at +1
               {-0.5, 1, 0},         // x0 LO (mark 7)
               {-kInf, 1, 0},        // x1 basic LO: x - l
               {0, 0, -1},           // x2 fixed: the fixed row c2 is basic; price sux - slx
               {-kInf, kInf, 777}};  // x3 free: moves only the free row
  for (int e = 0; e < 5; e++) {
    EXPECT_NEAR(o.lri[e], con[e].left, 1e-12) << "con " << e;
    EXPECT_NEAR(o.rri[e], con[e].right, 1e-12) << "con " << e;
    EXPECT_NEAR(o.lpi[e], con[e].price, 1e-12) << "con " << e;
    EXPECT_EQ(o.lpi[e], o.rpi[e]) << "con " << e;
    EXPECT_NEAR(o.lrj[e], var[e].left, 1e-12) << "var " << e;
    EXPECT_NEAR(o.rrj[e], var[e].right, 1e-12) << "var " << e;
    EXPECT_NEAR(o.lpj[e], var[e].price, 1e-12) << "var " << e;
    EXPECT_EQ(o.lpj[e], o.rpj[e]) << "var " << e;
  }
  // The optimizer parameter is back.
  int32_t opt = -1;
  LRX_getintparam(t, LRX_IPAR_OPTIMIZER, &opt);
  EXPECT_EQ(opt, LRX_OPTIMIZER_FREE);
}

// A position of the solve at or below 1e-10 never limits a step.
TEST(LyraxSenPrimal, TinySolveValuesDoNotLimit) {
  TestTask t(1, 2);
  LRX_putaij(t, 0, 0, 1.0);
  LRX_putaij(t, 0, 1, 1e-11);
  LRX_putcj(t, 0, 1.0);
  LRX_putcj(t, 1, 1.0);
  LRX_putconbound(t, 0, LRX_BK_LO, 1, kInf);
  LRX_putvarbound(t, 0, LRX_BK_LO, 0, kInf);
  LRX_putvarbound(t, 1, LRX_BK_LO, 0, kInf);
  lyraxtest::SenBasis b;
  ASSERT_TRUE(lyraxtest::putbasis(t, {LRX_SK_LOW}, {LRX_SK_BAS, LRX_SK_LOW}, &b));
  PrimalOut o(1, 1);
  ASSERT_EQ(primal(t, {0}, {0}, {1}, {0}, &o), 0);
  EXPECT_EQ(o.lri[0], -1.0);  // x0 = 1 + t >= 0
  EXPECT_EQ(o.rri[0], kInf);
  EXPECT_EQ(o.lrj[0], -kInf);  // x0 moves by 1e-11 per unit: ignored
  EXPECT_EQ(o.rrj[0], kInf);
}

TEST(LyraxSenPrimal, CallbacksOptimizerAndSolutionStatus) {
  struct Case {
    const char *what;
    int solution;  // 0 none, 1 optimal, 2 defined but not optimal
    int numi;
    int32_t stopat;
    int32_t code;
  } cases[] = {
      {"no basic solution", 0, 0, -1, LRX_RES_ERR_SEN_SOLUTION_STATUS},
      {"optimal, nothing asked", 1, 0, -1, 0},
      {"optimal, one entry", 1, 1, -1, 0},
      {"not optimal: re-optimized by the simplex", 2, 0, -1, 0},
      {"stop at the start", 0, 0, LRX_CALLBACK_BEGIN_PRIMAL_SENSITIVITY, LRX_RES_TRM_USER_CALLBACK},
      {"stop at an entry", 1, 1, LRX_CALLBACK_IM_PRIMAL_SENSIVITY, LRX_RES_TRM_USER_CALLBACK},
  };
  for (const Case &c : cases) {
    TestTask t;
    loadlpa(t);
    if (c.solution) basislpa(t);
    if (c.solution == 2) lyraxtest::setbasicsolsta(t, LRX_SOL_STA_UNKNOWN);
    LRX_putintparam(t, LRX_IPAR_OPTIMIZER, LRX_OPTIMIZER_INTPNT);
    Callbacks cb;
    cb.stopat = c.stopat;
    LRX_putcallbackfunc(t, Callbacks::func, &cb);
    PrimalOut o(1, 0);
    const std::vector<int32_t> sub(c.numi, 0), mark(c.numi, 1);
    EXPECT_EQ(primal(t, sub, mark, {}, {}, &o), c.code) << c.what;
    ASSERT_GE(cb.codes.size(), 2u) << c.what;
    EXPECT_EQ(cb.codes.front(), LRX_CALLBACK_BEGIN_PRIMAL_SENSITIVITY) << c.what;
    EXPECT_EQ(cb.codes.back(), LRX_CALLBACK_END_PRIMAL_SENSITIVITY) << c.what;
    // The end callback sees the caller's optimizer again; every one between
    // sees the free simplex optimizer.
    EXPECT_EQ(cb.optimizer.back(), LRX_OPTIMIZER_INTPNT) << c.what;
    for (size_t k = 1; k + 1 < cb.codes.size(); k++) EXPECT_EQ(cb.optimizer[k], LRX_OPTIMIZER_FREE_SIMPLEX) << c.what;
    // Only a basic solution that is not optimal is re-optimized.
    const bool reopt = std::find(cb.codes.begin(), cb.codes.end(), LRX_CALLBACK_BEGIN_OPTIMIZER) != cb.codes.end();
    EXPECT_EQ(reopt, c.solution == 2) << c.what;
    EXPECT_EQ(std::count(cb.codes.begin(), cb.codes.end(), LRX_CALLBACK_IM_PRIMAL_SENSIVITY), c.numi) << c.what;
    int32_t opt = -1;
    LRX_getintparam(t, LRX_IPAR_OPTIMIZER, &opt);
    EXPECT_EQ(opt, LRX_OPTIMIZER_INTPNT) << c.what;
  }
}

// Refused before any callback: negative counts, indices outside the problem
// (read by the worker in the task's arrays), null arrays.
TEST(LyraxSenPrimal, HostileArgumentsBeforeAnyCallback) {
  TestTask t;
  loadlpa(t);
  basislpa(t);
  int32_t sub[1], mark[1] = {0};
  double v[8][1];
  struct Case {
    int32_t numi, subi, numj, subj;
    bool nullarray;
    int32_t code;
  } cases[] = {
      {-1, 0, 0, 0, false, LRX_RES_ERR_SPACE},
      {0, 0, -5, 0, false, LRX_RES_ERR_SPACE},
      {1, 4, 0, 0, false, LRX_RES_ERR_INDEX_IS_TOO_LARGE},
      {1, -1, 0, 0, false, LRX_RES_ERR_INDEX_IS_TOO_SMALL},
      {0, 0, 1, 4, false, LRX_RES_ERR_INDEX_IS_TOO_LARGE},
      {0, 0, 1, INT32_MIN, false, LRX_RES_ERR_INDEX_IS_TOO_SMALL},
      {1, 0, 0, 0, true, LRX_RES_ERR_NULL_POINTER},
  };
  for (const Case &c : cases) {
    Callbacks cb;
    LRX_putcallbackfunc(t, Callbacks::func, &cb);
    int32_t si[1] = {c.subi}, sj[1] = {c.subj};
    (void)sub;
    EXPECT_EQ(LRX_primalsensitivity(t, c.numi, si, mark, c.numj, sj, mark, v[0], v[1], c.nullarray ? nullptr : v[2],
                                    v[3], v[4], v[5], v[6], v[7]),
              c.code);
    EXPECT_TRUE(cb.codes.empty());
  }
  EXPECT_EQ(LRX_primalsensitivity(nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr),
            LRX_RES_ERR_NULL_TASK);
}

// ---------------------------------------------------------------------------
// Dual analysis.

TEST(LyraxSenDual, RangesOfBasicAndNonbasicCosts) {
  TestTask t;
  loadlpa(t);
  basislpa(t);
  const std::vector<int32_t> subj = {1, 0, 2, 3, 1};
  std::vector<double> lp(5, 777), rp(5, 777), lr(5, 777), rr(5, 777);
  ASSERT_EQ(LRX_dualsensitivity(t, 5, subj.data(), lp.data(), rp.data(), lr.data(), rr.data()), 0);
  const struct {
    double left, right, price;
  } want[] = {{-1, 2, 1},     // x1 basic: d(x0) = -1 - t <= 0, d(slack c0) = -2 + t <= 0
              {-kInf, 1, 3},  // x0 at upper in a minimization: (-1e30, sux)
              {-kInf, 0, 1},  // x2 fixed: (-1e30, sux)
              {-kInf, 0, 0},  // x3 superbasic
              {-1, 2, 1}};
  for (int e = 0; e < 5; e++) {
    EXPECT_NEAR(lr[e], want[e].left, 1e-12) << e;
    EXPECT_NEAR(rr[e], want[e].right, 1e-12) << e;
    EXPECT_EQ(lp[e], want[e].price) << e;
    EXPECT_EQ(rp[e], want[e].price) << e;
  }
}

// Non-basic costs follow from the variable's bound duals alone, by sense and key.
TEST(LyraxSenDual, NonbasicRangesBySenseAndKey) {
  const struct {
    int32_t sense, sk;
    double left, right;
  } cases[] = {
      {LRX_OBJECTIVE_SENSE_MINIMIZE, LRX_SK_LOW, -2, kInf},     {LRX_OBJECTIVE_SENSE_MINIMIZE, LRX_SK_UPR, -kInf, 3},
      {LRX_OBJECTIVE_SENSE_MINIMIZE, LRX_SK_FIX, -kInf, 3},     {LRX_OBJECTIVE_SENSE_MINIMIZE, LRX_SK_UNK, -kInf, 3},
      {LRX_OBJECTIVE_SENSE_MAXIMIZE, LRX_SK_UPR, 3, kInf},      {LRX_OBJECTIVE_SENSE_MAXIMIZE, LRX_SK_LOW, -kInf, -2},
      {LRX_OBJECTIVE_SENSE_MAXIMIZE, LRX_SK_SUPBAS, -kInf, -2},
  };
  for (const auto &c : cases) {
    TestTask t(1, 2);
    LRX_putobjsense(t, c.sense);
    LRX_putaij(t, 0, 0, 1.0);
    LRX_putconbound(t, 0, LRX_BK_FR, -kInf, kInf);
    LRX_putvarbound(t, 1, LRX_BK_RA, 0, 1);
    const int32_t skc[] = {LRX_SK_BAS}, skx[] = {LRX_SK_LOW, c.sk};
    const double xc[] = {0}, xx[] = {0, 0.5}, y[] = {0}, z[] = {0}, slx[] = {0, 2}, sux[] = {0, 3};
    ASSERT_EQ(LRX_putsolution(t, LRX_SOL_BAS, skc, skx, nullptr, xc, xx, y, z, z, slx, sux, nullptr), 0);
    lyraxtest::setbasicsolsta(t, LRX_SOL_STA_OPTIMAL);
    int32_t sub[] = {1};
    double lp = 0, rp = 0, lr = 0, rr = 0;
    ASSERT_EQ(LRX_dualsensitivity(t, 1, sub, &lp, &rp, &lr, &rr), 0);
    EXPECT_EQ(lr, c.left) << c.sense << " " << c.sk;
    EXPECT_EQ(rr, c.right) << c.sense << " " << c.sk;
    EXPECT_EQ(lp, 0.5);
  }
}

// In the pivot row of a basic variable only columns at a bound (LOW, UPR)
// limit the cost range: superbasic, fixed, unknown and infeasible ones never.
TEST(LyraxSenDual, OnlyColumnsAtABoundLimitABasicCost) {
  const struct {
    int32_t sk;
    double right;
  } cases[] = {{LRX_SK_LOW, 2}, {LRX_SK_SUPBAS, kInf}, {LRX_SK_FIX, kInf}, {LRX_SK_UNK, kInf}, {LRX_SK_INF, kInf}};
  for (const auto &c : cases) {
    // c0: x0 + x1 = 1 with x0 basic; d(x1) = 2 would stop the cost of x0 at +2.
    TestTask t(1, 2);
    LRX_putaij(t, 0, 0, 1.0);
    LRX_putaij(t, 0, 1, 1.0);
    LRX_putconbound(t, 0, LRX_BK_FX, 1, 1);
    LRX_putvarbound(t, 0, LRX_BK_LO, 0, kInf);
    LRX_putvarbound(t, 1, LRX_BK_LO, 0, kInf);
    const int32_t skc[] = {LRX_SK_FIX}, skx[] = {LRX_SK_BAS, c.sk};
    const double xc[] = {1}, xx[] = {1, 0}, y[] = {0}, z[] = {0}, slx[] = {0, 2}, sux[] = {0, 0};
    ASSERT_EQ(LRX_putsolution(t, LRX_SOL_BAS, skc, skx, nullptr, xc, xx, y, z, z, slx, sux, nullptr), 0);
    lyraxtest::setbasicsolsta(t, LRX_SOL_STA_OPTIMAL);
    int32_t sub[] = {0};
    double lp = 0, rp = 0, lr = 0, rr = 0;
    ASSERT_EQ(LRX_dualsensitivity(t, 1, sub, &lp, &rp, &lr, &rr), 0);
    EXPECT_EQ(lr, -kInf) << c.sk;
    EXPECT_EQ(rr, c.right) << c.sk;
    EXPECT_EQ(lp, 1.0);
  }
}

TEST(LyraxSenDual, RefusedProblemsAndArguments) {
  const struct {
    const char *what;
    int kind;
    int32_t numj, subj;
    int32_t code;
    bool callbacks;
  } cases[] = {
      {"integer variable", 1, 0, 0, LRX_RES_ERR_SEN_UNHANDLED_PROBLEM_TYPE, true},
      {"quadratic objective", 2, 1, 0, LRX_RES_ERR_SEN_UNHANDLED_PROBLEM_TYPE, true},
      {"cone", 3, 1, 0, LRX_RES_ERR_SEN_UNHANDLED_PROBLEM_TYPE, true},
      {"index past the end", 0, 1, 4, LRX_RES_ERR_INDEX_IS_TOO_LARGE, false},
      {"negative index", 0, 1, -1, LRX_RES_ERR_INDEX_IS_TOO_SMALL, false},
      {"negative count", 0, -1, 0, LRX_RES_ERR_SPACE, true},
      {"no basic solution", 4, 0, 0, LRX_RES_ERR_SEN_SOLUTION_STATUS, true},
  };
  for (const auto &c : cases) {
    TestTask t;
    loadlpa(t);
    basislpa(t);
    if (c.kind == 1) LRX_putvartype(t, 3, LRX_VAR_TYPE_INT);
    if (c.kind == 2) LRX_putqobjij(t, 1, 1, 1.0);
    if (c.kind == 3) {
      int32_t mem[] = {1, 0};
      ASSERT_EQ(LRX_appendcone(t, LRX_CT_QUAD, 0.0, 2, mem), 0);
    }
    if (c.kind == 4) LRX_deletesolution(t, LRX_SOL_BAS);
    Callbacks cb;
    LRX_putcallbackfunc(t, Callbacks::func, &cb);
    int32_t sub[] = {c.subj};
    double v[4] = {0, 0, 0, 0};
    EXPECT_EQ(LRX_dualsensitivity(t, c.numj, sub, v, v + 1, v + 2, v + 3), c.code) << c.what;
    EXPECT_EQ(!cb.codes.empty(), c.callbacks) << c.what;
    if (c.callbacks) {
      EXPECT_EQ(cb.codes.front(), LRX_CALLBACK_BEGIN_DUAL_SENSITIVITY) << c.what;
      EXPECT_EQ(cb.codes.back(), LRX_CALLBACK_END_DUAL_SENSITIVITY) << c.what;
    }
  }
}

// ---------------------------------------------------------------------------
// The request file.

// Four constraints (LO, RA, UP, FX) and three variables (LO, FR, FX) named
// for the quoted-name cases.
void loadrequestlp(LRXtask_t t) {
  ASSERT_EQ(LRX_appendcons(t, 4), 0);
  ASSERT_EQ(LRX_appendvars(t, 3), 0);
  LRX_putconbound(t, 0, LRX_BK_LO, 0, kInf);
  LRX_putconbound(t, 1, LRX_BK_RA, 0, 1);
  LRX_putconbound(t, 2, LRX_BK_UP, -kInf, 1);
  LRX_putconbound(t, 3, LRX_BK_FX, 1, 1);
  LRX_putconname(t, 0, "r zero");
  LRX_putconname(t, 1, "r\"one");
  LRX_putconname(t, 2, "r'two");
  LRX_putconname(t, 3, "r3");
  LRX_putvarbound(t, 0, LRX_BK_LO, 0, kInf);
  LRX_putvarbound(t, 1, LRX_BK_FR, -kInf, kInf);
  LRX_putvarbound(t, 2, LRX_BK_FX, 2, 2);
  for (int j = 0; j < 3; j++) LRX_putvarname(t, j, ("v" + std::to_string(j)).c_str());
}

struct SpecResult {
  int32_t code = 0;
  std::vector<std::pair<int32_t, int32_t>> cons, vars;
  std::vector<int32_t> obj;
  std::string text;  // the last report's text
};

SpecResult readspec(const std::string &body) {
  TestTask t;
  loadrequestlp(t);
  const std::string dir = lyraxtest::temp_dir("sen_request"), path = dir + "/request.sen";
  lyraxtest::spit(path, body);
  lyraxsen_primalreq p{};
  lyraxsen_dualreq d{};
  p.numi = 8, p.numj = 6, d.numj = 3;
  SpecResult out;
  EXPECT_EQ(lyraxsen_allocrequests(t.task, &p, &d), 0);
  out.code = lyraxsen_readspec(path.c_str(), t.task, &p, &d);
  for (int e = 0; e < p.numi; e++) out.cons.push_back({p.subi[e], p.marki[e]});
  for (int e = 0; e < p.numj; e++) out.vars.push_back({p.subj[e], p.markj[e]});
  for (int e = 0; e < d.numj; e++) out.obj.push_back(d.subj[e]);
  out.text = t.lasttext();
  lyraxsen_freerequests(t.task, &p, &d);
  std::filesystem::remove_all(dir);
  return out;
}

using Pairs = std::vector<std::pair<int32_t, int32_t>>;

TEST(LyraxSenSpec, FilesTable) {
  const struct Case {
    const char *what, *body;
    int32_t code;
    Pairs cons, vars;
    std::vector<int32_t> obj;
    const char *message;  // part of the report's text
  } cases[] = {
      {"empty", "", 0, {}, {}, {}, ""},
      {"comments and blank lines", "* a\n\n   \n* b", 0, {}, {}, {}, ""},
      {"lower bounds of 0-3 that have one", "BOUNDS CONSTRAINTS\n L 0-3\n", 0, {{0, 0}, {1, 0}, {3, 2}}, {}, {}, ""},
      {"CR LF reads like LF", "BOUNDS CONSTRAINTS\r\n L 0-3\r\n", 0, {{0, 0}, {1, 0}, {3, 2}}, {}, {}, ""},
      {"LU on a ranged row: upper first", "BOUNDS CONSTRAINTS\n LU 1\n UL 1\n", 0, {{1, 1}, {1, 0}}, {}, {}, ""},
      {"a tab before an index", "BOUNDS CONSTRAINTS\n L\t0 -\t1\n", 0, {{0, 0}, {1, 0}}, {}, {}, ""},
      {"U 3 3 3 once, fixed as 2", "BOUNDS CONSTRAINTS\n U 3 3 3 * trailing\n", 0, {{3, 2}}, {}, {}, ""},
      {"bounds a key lacks give nothing",
       "BOUNDS CONSTRAINTS\n U 0\n L 2\nBOUNDS VARIABLES\n LU 1 0\n",
       0,
       {},
       {{0, 0}},
       {},
       ""},
      {"quoted names of both kinds",
       "BOUNDS CONSTRAINTS\n L 'r zero' 'r\"one'\n U \"r'two\"\n",
       0,
       {{0, 0}, {1, 0}, {2, 1}},
       {},
       {},
       ""},
      {"objective: index and name, mark ignored", "OBJECTIVE VARIABLES\n 2 \"v0\"\n L 1 2\n", 0, {}, {}, {2, 0, 1}, ""},
      {"indented header at the top", "   BOUNDS VARIABLES * x\n L 0\n", 0, {}, {{0, 0}}, {}, ""},
      {"tab-indented item line",
       "BOUNDS CONSTRAINTS\n\tL 0\n",
       LRX_RES_ERR_SEN_FORMAT,
       {},
       {},
       {},
       "line number: 2. \n Whitespace or new section expected."},
      {"indented header after a bounds section",
       "BOUNDS CONSTRAINTS\n L 0\n BOUNDS VARIABLES\n",
       LRX_RES_ERR_SEN_FORMAT,
       {{0, 0}},
       {},
       {},
       "line number: 3. \n Mark (L/U/LU) expected."},
      {"indented header after the objective section",
       "OBJECTIVE VARIABLES\n 0\n BOUNDS VARIABLES\n",
       LRX_RES_ERR_SEN_FORMAT,
       {},
       {},
       {0},
       "line number: 3. \nIndex expected."},
      {"range downwards",
       "* c\nBOUNDS CONSTRAINTS\n L 3-1\n",
       LRX_RES_ERR_SEN_INDEX_INVALID,
       {},
       {},
       {},
       "range 3-1 in line 3"},
      {"range past the end",
       "BOUNDS CONSTRAINTS\n L 0 - 5\n",
       LRX_RES_ERR_SEN_INDEX_RANGE,
       {{0, 0}, {1, 0}, {3, 2}},
       {},
       {},
       "Index '4' out of range at line 2"},
      {"number beyond the int range",
       "BOUNDS VARIABLES\n L 99999999999\n",
       LRX_RES_ERR_SEN_INDEX_RANGE,
       {},
       {},
       {},
       "line 2"},
      {"range ending beyond the int range",
       "BOUNDS VARIABLES\n L 0-99999999999\n",
       LRX_RES_ERR_SEN_INDEX_RANGE,
       {},
       {{0, 0}, {2, 2}},
       {},
       "Index '3'"},
      {"unknown name", "OBJECTIVE VARIABLES\n 'nope'\n", LRX_RES_ERR_SEN_UNDEF_NAME, {}, {}, {}, "'nope' on line 2"},
      {"empty name", "BOUNDS VARIABLES\n U''x\n", LRX_RES_ERR_SEN_UNDEF_NAME, {}, {}, {}, "Name '' on line 2"},
      {"unterminated name",
       "OBJECTIVE VARIABLES\n 'v0\n",
       LRX_RES_ERR_SEN_FORMAT,
       {},
       {},
       {},
       "Parse error in string."},
      {"regular expression",
       "BOUNDS VARIABLES\n L 0-[a-z]\n",
       LRX_RES_ERR_SEN_FORMAT,
       {},
       {},
       {},
       "Regular expression not allowed as part of range."},
      {"no mark", "BOUNDS VARIABLES\n 0\n", LRX_RES_ERR_SEN_FORMAT, {}, {}, {}, "Mark (L/U/LU) expected."},
      {"no index", "BOUNDS VARIABLES\n L x\n", LRX_RES_ERR_SEN_FORMAT, {}, {}, {}, "\nIndex expected."},
      // Each item and bound is listed once in the whole file, so that the
      // lists (2 numcon, 2 numvar, numvar) always hold what it asks for.
      {"the same sections three times",
       "BOUNDS CONSTRAINTS\n LU 0-3\nBOUNDS CONSTRAINTS\n LU 0-3\nBOUNDS CONSTRAINTS\n LU 0-3\n"
       "OBJECTIVE VARIABLES\n 0-2\nOBJECTIVE VARIABLES\n 0-2\nOBJECTIVE VARIABLES\n 0-2\n",
       0,
       {{0, 0}, {1, 1}, {1, 0}, {2, 1}, {3, 2}},
       {},
       {0, 1, 2},
       ""},
  };
  for (const Case &c : cases) {
    const SpecResult r = readspec(c.body);
    EXPECT_EQ(r.code, c.code) << c.what;
    EXPECT_EQ(r.cons, c.cons) << c.what;
    EXPECT_EQ(r.vars, c.vars) << c.what;
    EXPECT_EQ(r.obj, c.obj) << c.what;
    if (c.code) EXPECT_NE(r.text.find(c.message), std::string::npos) << c.what << ": " << r.text;
  }
}

// ---------------------------------------------------------------------------
// The report.

struct ReportRun {
  int32_t code;
  std::string stream, msg, file;
};

ReportRun report(const std::string &request, int32_t all, const std::string &resname, bool longname = false) {
  TestTask t;
  loadlpa(t);
  if (longname) LRX_putvarname(t, 1, "a_rather_long_name");
  basislpa(t);
  Capture out, msg;
  // Only the report and the notice (which the log stream echoes).
  LRX_putintparam(t, LRX_IPAR_LOG_SENSITIVITY, 0);
  LRX_putintparam(t, LRX_IPAR_LOG_LOCAL_INFO, 0);
  LRX_linkfunctotaskstream(t, LRX_STREAM_LOG, &out, Capture::func);
  LRX_linkfunctotaskstream(t, LRX_STREAM_MSG, &msg, Capture::func);
  const std::string dir = lyraxtest::temp_dir("sen_report");
  if (!request.empty()) {
    lyraxtest::spit(dir + "/request.sen", request);
    LRX_putstrparam(t, LRX_SPAR_SENSITIVITY_FILE_NAME, (dir + "/request.sen").c_str());
  }
  LRX_putintparam(t, LRX_IPAR_SENSITIVITY_ALL, all);
  const std::string res = resname == "file" ? dir + "/out.txt" : resname;
  LRX_putstrparam(t, LRX_SPAR_SENSITIVITY_RES_FILE_NAME, res.c_str());
  ReportRun r;
  r.code = LRX_sensitivityreport(t, LRX_STREAM_LOG);
  r.stream = out.text;
  r.msg = msg.text;
  if (resname == "file") r.file = lyraxtest::slurp(res);
  std::filesystem::remove_all(dir);
  return r;
}

TEST(LyraxSenReport, EverythingToTheStream) {
  const ReportRun r = report("", 1, "");
  ASSERT_EQ(r.code, 0);
  EXPECT_NE(r.msg.find("Writing sensitivity result file - \n"), std::string::npos);
  const std::vector<std::string> l = lines(r.stream);
  // Names are at most 2 long: the name column is 5 wide.
  const std::vector<std::string> want = {
      "Writing sensitivity result file - ",
      "BOUNDS CONSTRAINTS",
      "INDEX    NAME  BOUND    LEFTRANGE        RIGHTRANGE       LEFTSHADOW       RIGHTSHADOW     ",
      "0        c0    LO       -1.000000e+00    3.333333e-01     0.000000e+00     0.000000e+00    ",
      "0        c0    UP       -5.000000e-01    3.333333e-01     2.000000e+00     2.000000e+00    ",
      "1        c1    UP       -1.000000e+00    +inf             0.000000e+00     0.000000e+00    ",
      "2        c2    FX       0.000000e+00     0.000000e+00     0.000000e+00     0.000000e+00    ",
      "BOUNDS VARIABLES",
      "INDEX    NAME  BOUND    LEFTRANGE        RIGHTRANGE       LEFTSHADOW       RIGHTSHADOW     ",
      "0        x0    LO       -5.000000e-01    1.000000e+00     0.000000e+00     0.000000e+00    ",
      "0        x0    UP       -5.000000e-01    1.000000e+00     1.000000e+00     1.000000e+00    ",
      "1        x1    LO       -inf             1.000000e+00     0.000000e+00     0.000000e+00    ",
      "2        x2    FX       0.000000e+00     0.000000e+00     -1.000000e+00    -1.000000e+00   ",
      "",
      "OBJECTIVE VARIABLES",
      "INDEX    NAME           LEFTRANGE        RIGHTRANGE       LEFTSHADOW       RIGHTSHADOW     ",
      "0        x0             -inf             1.000000e+00     3.000000e+00     3.000000e+00    ",
      "1        x1             -1.000000e+00    2.000000e+00     1.000000e+00     1.000000e+00    ",
      "2        x2             -inf             0.000000e+00     1.000000e+00     1.000000e+00    ",
      "3        x3             -inf             0.000000e+00     0.000000e+00     0.000000e+00    ",
  };
  EXPECT_EQ(l, want);
}

TEST(LyraxSenReport, RequestFileResultFileAndNameWidth) {
  // Only an objective section: only that section, into the result file.
  ReportRun r = report("OBJECTIVE VARIABLES\n 1\n", 0, "file", true);
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.stream.find("OBJECTIVE"), std::string::npos);
  EXPECT_NE(r.msg.find("Writing sensitivity result file - /"), std::string::npos);
  const std::vector<std::string> l = lines(r.file);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0], "OBJECTIVE VARIABLES");
  // The name column is as wide as the longest name (18).
  EXPECT_EQ(l[1].substr(0, 28), "INDEX    NAME" + std::string(15, ' '));
  EXPECT_EQ(l[2].substr(0, 28), "1        a_rather_long_name ");
  // Neither a file nor the switch: nothing at all.
  r = report("", 0, "file");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.msg.find("Writing"), std::string::npos);
  // A file error stops before any analysis.
  r = report("BOUNDS CONSTRAINTS\n L 7\n", 0, "");
  EXPECT_EQ(r.code, LRX_RES_ERR_SEN_INDEX_RANGE);
  EXPECT_EQ(r.msg.find("Writing"), std::string::npos);
  // A missing request file.
  TestTask t;
  loadlpa(t);
  LRX_putstrparam(t, LRX_SPAR_SENSITIVITY_FILE_NAME, "/nonexistent/request.sen");
  EXPECT_EQ(LRX_sensitivityreport(t, LRX_STREAM_LOG), LRX_RES_ERR_FILE_OPEN);
}

// A result file that cannot take the bytes is a failed write, not a report.
TEST(LyraxSenReport, FullResultFileIsAWriteError) {
  if (!lyraxtest::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const ReportRun r = report("", 1, "/dev/full");
  EXPECT_EQ(r.code, LRX_RES_ERR_FILE_WRITE);
}

// Debug mode: the second run's report into debug_sens_res.sen in the current
// directory, the first to the stream; the type parameter is put back.
TEST(LyraxSenReport, DebugModeComparesAndRestoresTheType) {
  const std::string dir = lyraxtest::temp_dir("sen_debug");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  ASSERT_EQ(LRX_sensitivity_debug_lvl(nullptr, 1), 0);
  TestTask t;
  loadlpa(t);
  basislpa(t);
  Capture out;
  LRX_linkfunctotaskstream(t, LRX_STREAM_LOG, &out, Capture::func);
  LRX_putintparam(t, LRX_IPAR_SENSITIVITY_ALL, 1);
  LRX_putstrparam(t, LRX_SPAR_SENSITIVITY_RES_FILE_NAME, "never.txt");
  testing::internal::CaptureStdout();
  const int32_t r = LRX_sensitivityreport(t, LRX_STREAM_LOG);
  const std::string std_out = testing::internal::GetCapturedStdout();
  LRX_sensitivity_debug_lvl(nullptr, 0);
  EXPECT_EQ(r, 0);
  EXPECT_NE(std_out.find("Testing ranges ...\nTesting constraints\nTesting variables\nTesting dual\n"),
            std::string::npos);
  const std::string debugfile = lyraxtest::slurp("debug_sens_res.sen");
  EXPECT_FALSE(lyraxtest::file_exists("never.txt"));
  const size_t report = out.text.find("BOUNDS CONSTRAINTS");
  ASSERT_NE(report, std::string::npos);
  EXPECT_EQ(debugfile, out.text.substr(report));
  EXPECT_NE(out.text.find("Writing sensitivity result file - never.txt\n"), std::string::npos);
  EXPECT_NE(out.text.find("OBJECTIVE VARIABLES"), std::string::npos);
  int32_t type = -1;
  LRX_getintparam(t, LRX_IPAR_SENSITIVITY_TYPE, &type);
  EXPECT_EQ(type, LRX_SENSITIVITY_TYPE_BASIS);
  // A value the comparison did not set comes back as it was (the basis
  // type is the parameter's only value today: set in the task directly).
  static_cast<lyraxtask *>(t.task)->ipar[LRX_IPAR_SENSITIVITY_TYPE] = 1;
  ASSERT_EQ(LRX_sensitivity_debug_lvl(nullptr, 1), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(LRX_sensitivityreport(t, LRX_STREAM_LOG), 0);
  (void)testing::internal::GetCapturedStdout();
  LRX_sensitivity_debug_lvl(nullptr, 0);
  EXPECT_EQ(static_cast<lyraxtask *>(t.task)->ipar[LRX_IPAR_SENSITIVITY_TYPE], 1);
  ASSERT_EQ(chdir(cwd), 0);
  std::filesystem::remove_all(dir);
}

// The level is one process-wide value: setting it from many threads while
// another reads it is no data race (the sanitizer builds see one).
TEST(LyraxSenReport, DebugLevelFromManyThreads) {
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) (void)lyraxsen_getdebuglevel();
  });
  std::vector<std::thread> writers;
  for (int k = 0; k < 4; k++)
    writers.emplace_back([k] {
      for (int n = 0; n < 1000; n++) LRX_sensitivity_debug_lvl(nullptr, (k + n) % 2);
    });
  for (auto &w : writers) w.join();
  stop.store(true);
  reader.join();
  LRX_sensitivity_debug_lvl(nullptr, 0);
  EXPECT_EQ(lyraxsen_getdebuglevel(), 0);
}

TEST(LyraxSenReport, OutOfMemorySweep) {
  lyraxtest::sweep(
      [](LRXtask_t t) {
        loadlpa(t);
        basislpa(t);
        LRX_putintparam(t, LRX_IPAR_SENSITIVITY_ALL, 1);
        LRX_putintparam(t, LRX_IPAR_LOG_SENSITIVITY, 2);
      },
      [](LRXtask_t t) { return LRX_sensitivityreport(t, LRX_STREAM_LOG); });
  // The request file road, with a result file.
  const std::string dir = lyraxtest::temp_dir("sen_sweep");
  lyraxtest::spit(dir + "/request.sen",
                  "BOUNDS CONSTRAINTS\n LU 0-3\nBOUNDS VARIABLES\n LU 'x0' 1\nOBJECTIVE VARIABLES\n 0-3\n");
  lyraxtest::sweep(
      [&](LRXtask_t t) {
        loadlpa(t);
        basislpa(t);
        LRX_putstrparam(t, LRX_SPAR_SENSITIVITY_FILE_NAME, (dir + "/request.sen").c_str());
        LRX_putstrparam(t, LRX_SPAR_SENSITIVITY_RES_FILE_NAME, (dir + "/out.txt").c_str());
      },
      [](LRXtask_t t) { return LRX_sensitivityreport(t, LRX_STREAM_LOG); });
  std::filesystem::remove_all(dir);
}

// Hostile arguments of the four entries: each is refused with its code before any callback or
// any write, and leaves the task usable.
TEST(LyraxSenApi, HostileArguments) {
  TestTask t;
  loadlpa(t);
  basislpa(t);
  Callbacks cb;
  LRX_putcallbackfunc(t, Callbacks::func, &cb);
  int32_t sub[1] = {0}, mark[1] = {0};
  double v[8][1] = {};
  // Null arrays with a nonzero count, also a count near INT32_MAX: the arrays are never read.
  const struct {
    int32_t numi, numj;
    bool nullsub, nullmark, nullout;
  } primal[] = {{1, 0, true, false, false},      {1, 0, false, true, false}, {1, 0, false, false, true},
                {0, 1, true, false, false},      {0, 1, false, true, false}, {0, 1, false, false, true},
                {INT32_MAX, 0, true, true, true}, {0, INT32_MAX, true, true, true}};
  for (const auto &c : primal) {
    SCOPED_TRACE(testing::Message() << c.numi << " " << c.numj << c.nullsub << c.nullmark << c.nullout);
    const int32_t *si = c.nullsub ? nullptr : sub, *mi = c.nullmark ? nullptr : mark;
    double *o = c.nullout ? nullptr : v[0];
    EXPECT_EQ(LRX_primalsensitivity(t, c.numi, si, mi, c.numj, si, mi, o, o, o, o, o, o, o, o),
              LRX_RES_ERR_NULL_POINTER);
    EXPECT_TRUE(cb.codes.empty());
  }
  const struct {
    int32_t numj;
    bool nullsub, nullout;
    int32_t code;
  } dual[] = {{1, true, false, LRX_RES_ERR_NULL_POINTER},
              {1, false, true, LRX_RES_ERR_NULL_POINTER},
              {INT32_MAX, true, true, LRX_RES_ERR_NULL_POINTER},
              {INT32_MIN, false, false, LRX_RES_ERR_SPACE}};
  for (const auto &c : dual) {
    SCOPED_TRACE(c.numj);
    double *o = c.nullout ? nullptr : v[0];
    EXPECT_EQ(LRX_dualsensitivity(t, c.numj, c.nullsub ? nullptr : sub, o, o, o, o), c.code);
    // A null array is refused before the analysis begins; a negative count comes through its
    // allocation, inside the begin and end callbacks.
    EXPECT_EQ(cb.codes.empty(), c.code == LRX_RES_ERR_NULL_POINTER);
    cb.codes.clear();
  }
  EXPECT_EQ(LRX_dualsensitivity(nullptr, 1, sub, v[0], v[1], v[2], v[3]), LRX_RES_ERR_NULL_TASK);
  // The report's stream index: -1, one past the last stream and the extremes.
  LRX_putintparam(t, LRX_IPAR_SENSITIVITY_ALL, 1);
  for (int32_t stream : {-1, 4, INT32_MAX, INT32_MIN})
    EXPECT_EQ(LRX_sensitivityreport(t, stream), LRX_RES_ERR_INVALID_STREAM) << stream;
  EXPECT_EQ(LRX_sensitivityreport(nullptr, LRX_STREAM_LOG), LRX_RES_ERR_NULL_TASK);
  EXPECT_TRUE(cb.codes.empty());
  // Any level is taken; 0 brings the plain report back.
  for (int32_t level : {-1, INT32_MIN, INT32_MAX, 0}) EXPECT_EQ(LRX_sensitivity_debug_lvl(&cb, level), 0);
  Capture out;
  LRX_linkfunctotaskstream(t, LRX_STREAM_LOG, &out, Capture::func);
  testing::internal::CaptureStdout();
  EXPECT_EQ(LRX_sensitivityreport(t, LRX_STREAM_LOG), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("Testing ranges"), std::string::npos);
  EXPECT_NE(out.text.find("BOUNDS CONSTRAINTS"), std::string::npos);
  // The exported unit-test entry takes nothing and reports success.
  EXPECT_EQ(LRX_unittestmain(), 0);
}

}  // namespace
