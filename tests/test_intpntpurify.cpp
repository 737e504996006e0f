// The linear model of an interior conic solution and its rounding: linearization rows and
// eigen-direction coefficients worked out by hand, singleton claims, conic duals from the
// purified multipliers, the dual acceptance threshold and out-of-memory at every allocation.
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

#include "basic/intpntpurify.h"
#include "cpub/sysenv.h"
#include "math/mathenv.h"
#include "simplex/sim.h"
#include "support/lptask.h"
#include "support/testsupport.h"

namespace {

// A conic problem held in vectors; view() lays it out for the rounding.
struct Conic {
  int32_t m = 0, nlo = 0, nra = 0, nquad = 0, nrquad = 0, kfree = -1;
  std::vector<int32_t> conebeg{0}, numlocok, numracok, numfxcok, skcone;
  std::vector<double> b, c, xx, bndval, sbnd, fxval, sfx, y;
  std::vector<int32_t> colbnd, skbnd, colfx;
  std::vector<std::vector<std::pair<int32_t, double>>> cols;
  std::vector<int32_t> len, sub;
  std::vector<int64_t> beg;
  std::vector<double> val;
  intpntpurify_problem pr{};

  // A linear column with entries `e`, cost cj, interior x and its bound slacks (value, key, dual).
  void linear(std::vector<std::pair<int32_t, double>> e, double cj, double x,
              std::vector<std::tuple<double, int32_t, double>> slacks) {
    (slacks.size() == 1 ? nlo : nra)++;
    column(std::move(e), cj, x);
    colbnd.push_back((int32_t)bndval.size());
    for (auto &[v, k, d] : slacks) bndval.push_back(v), skbnd.push_back(k), sbnd.push_back(d);
  }
  // A cone of free members with interior values x and costs cs.
  void freecone(std::vector<double> x, std::vector<double> cs, int32_t status, bool rotated = false) {
    if (conebeg.size() == 1) conebeg[0] = (int32_t)xx.size();  // the cones follow the linear columns
    for (size_t t = 0; t < x.size(); t++) column({}, cs[t], x[t]), colbnd.push_back(-1);
    conebeg.push_back((int32_t)xx.size());
    for (auto *v : {&numlocok, &numracok, &numfxcok}) v->push_back(0), v->push_back(0);
    skcone.push_back(status);
    (rotated ? nrquad : nquad)++;
  }
  void column(std::vector<std::pair<int32_t, double>> e, double cj, double x) {
    cols.push_back(std::move(e)), c.push_back(cj), xx.push_back(x), colfx.push_back(-1);
  }
  const intpntpurify_problem *view() {
    len.clear(), beg.clear(), sub.clear(), val.clear();
    for (auto &col : cols) {
      len.push_back((int32_t)col.size()), beg.push_back((int64_t)sub.size());
      for (auto &[i, v] : col) sub.push_back(i), val.push_back(v);
    }
    y.resize(m), b.resize(m);
    pr = {m, (int32_t)xx.size(), nlo, nra, nquad, nrquad, kfree, conebeg.data(), numlocok.data(), numracok.data(),
          numfxcok.data(), skcone.data(), b.data(), c.data(), len.data(), beg.data(), sub.data(), val.data(),
          colbnd.data(), colfx.data(), xx.data(), bndval.data(), skbnd.data(), sbnd.data(), fxval.data(),
          sfx.data(), y.data()};
    return &pr;
  }
};

struct Model {
  lyraxtest::LpEnv &env;
  sim *owner;
  simprob *p = nullptr;
  simsol *s = nullptr;
  simbasis *B = nullptr;
  double *e = nullptr;
  int32_t status = -1;
  Model(lyraxtest::LpEnv &en, Conic &cp) : env(en), owner(sim_create(en.sys, en.pool, en.menv)) {
    intpntpurify_buildlp(env.sys, env.pool, env.menv, owner, cp.view(), 0.0, &p, &s, &B, &e, &status);
  }
  ~Model() {
    sim_probdestroy(&p), sim_soldestroy(&s), sim_basisdestroy(&B);
    env.menv->freedbl(env.menv, __FILE__, __LINE__, &e);
    sim_destroy(&owner);
  }
  // Entry of model column j in row i (0 when absent).
  double at(int32_t i, int32_t j) const {
    double v = 0.0;
    for (int32_t k = 0; k < p->len[j]; k++)
      if (p->rowidx[p->start[j] + k] == i) v += p->val[p->start[j] + k];
    return v;
  }
};

TEST(IntpntpurifyBuild, QuadraticConeLinearizedAlongEigenDirections) {
  struct Case {
    double x[3], lmax, lmin, e[3];
  };
  const Case cases[] = {{{5, 3, 4}, 10, 0, {0.5, 0.3, 0.4}}, {{1, 0, 0}, 1, 1, {0.5, 0, 0}}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.x[0]);
    lyraxtest::LpEnv env;
    {
      Conic cp;
      cp.freecone({k.x[0], k.x[1], k.x[2]}, {0, 0, 0}, 0);
      Model md(env, cp);
      ASSERT_EQ(md.status, 0);
      ASSERT_EQ(sim_getrows(md.p), 2);
      ASSERT_EQ(sim_getcols(md.p), 5);  // two slacks, then the members
      EXPECT_EQ(md.s->y[0], k.lmax);
      EXPECT_EQ(md.s->y[1], k.lmin);
      for (int32_t r = 0; r < 2; r++) {
        EXPECT_EQ(md.at(r, r), -1.0);
        EXPECT_EQ(md.p->flags[r], SIM_HASLOWER);
        EXPECT_EQ(md.s->sl[r], r == 0 ? k.lmax : k.lmin);
        EXPECT_EQ(md.B->head[r], r);
      }
      for (int32_t t = 0; t < 3; t++) {
        EXPECT_NEAR(md.e[2 + t], k.e[t], 1e-15);
        EXPECT_NEAR(md.at(0, 2 + t), k.e[t], 1e-15);
        EXPECT_NEAR(md.at(1, 2 + t), t == 0 ? k.e[t] : -k.e[t], 1e-15);
        EXPECT_EQ(md.p->len[2 + t], k.e[t] != 0.0 ? 2 : 0);
        EXPECT_EQ(md.s->x[2 + t], k.x[t]);
      }
    }
    EXPECT_EQ(env.finish(), 0);
  }
}

TEST(IntpntpurifyBuild, FreeVariableConeAndInactiveConeAddNoRows) {
  lyraxtest::LpEnv env;
  {
    Conic cp;
    cp.m = 1;
    cp.linear({{0, 2.0}}, 1.0, 0.5, {{0.0, 2, 0.0}});
    cp.freecone({9, 1, 2}, {0, 0, 0}, 0);  // the free-variable cone: its first member is left out
    cp.freecone({3, 4}, {0, 0}, 7);
    cp.kfree = 0;
    Model md(env, cp);
    ASSERT_EQ(md.status, 0);
    EXPECT_EQ(sim_getrows(md.p), 1);
    ASSERT_EQ(sim_getcols(md.p), 1 + 1 + 2 + 2);
    const double xs[4] = {1, 2, 3, 4};
    for (int32_t t = 0; t < 4; t++) {
      EXPECT_EQ(md.s->x[2 + t], xs[t]);
      EXPECT_EQ(md.p->flags[2 + t], 0);  // free
    }
    EXPECT_EQ(md.B->head[0], 1);  // the singleton 2.0 claimed the row
  }
  EXPECT_EQ(env.finish(), 0);
}

TEST(IntpntpurifyBuild, SingletonClaimsItsRowUnlessSmallOrActive) {
  struct Case {
    double v;
    std::vector<std::tuple<double, int32_t, double>> slacks;
    bool claims;
  };
  const Case cases[] = {{0.0005, {{0.0, 2, 0.0}}, false},
                        {0.001, {{0.0, 2, 0.0}}, true},
                        {-0.001, {{0.0, 2, 0.0}}, true},
                        {0.001, {{0.0, 3, 0.0}}, false},
                        {0.001, {{0.0, 2, 0.0}, {4.0, 2, 0.0}}, true},
                        {0.001, {{0.0, 2, 0.0}, {4.0, 3, 0.0}}, false}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.v);
    SCOPED_TRACE(k.slacks.size());
    lyraxtest::LpEnv env;
    {
      Conic cp;
      cp.m = 1;
      cp.linear({{0, k.v}}, 0.0, 1.0, k.slacks);
      Model md(env, cp);
      ASSERT_EQ(md.status, 0);
      EXPECT_EQ(md.B->head[0], k.claims ? 1 : 0);
      EXPECT_EQ((md.s->flags[1] & SIM_BASIC) != 0, k.claims);
      EXPECT_EQ((md.s->flags[0] & SIM_BASIC) != 0, !k.claims);
    }
    EXPECT_EQ(env.finish(), 0);
  }
}

constexpr double kUnset = -777.0;

struct Outputs {
  std::vector<double> y, sbnd, ybnd, sfx, sx;
  std::vector<int32_t> skbnd;
  intpntpurify_out out{};
  Outputs(const Conic &cp)
      : y(cp.m, kUnset), sbnd(cp.bndval.size(), kUnset), ybnd(cp.bndval.size(), kUnset), sfx(1, kUnset),
        sx(cp.xx.size(), kUnset), skbnd(cp.bndval.size(), -1) {
    out = {y.data(), skbnd.data(), sbnd.data(), ybnd.data(), sfx.data(), sx.data()};
  }
};

// One row: a basic singleton L1 of cost c1 and an active singleton L2 of cost 0, so the dual
// y = c1 leaves L2 a bound dual of exactly -c1.
Conic dbiproblem(double c1) {
  Conic cp;
  cp.m = 1;
  cp.linear({{0, 1.0}}, c1, 1.0, {{0.0, 2, 0.0}});
  cp.linear({{0, 1.0}}, 0.0, 0.0, {{0.0, 3, 0.0}});
  cp.b = {1.0}, cp.y = {c1};
  return cp;
}

// A linearized cone at x = (2, 0.6, 0.8): lambda (3, 1), e (0.5, 0.3, 0.4); the costs make
// y = (3, 1) the only dual solution.
Conic coneproblem() {
  Conic cp;
  cp.freecone({2, 0.6, 0.8}, {2, 0.6, 0.8}, 0);
  return cp;
}

TEST(IntpntpurifyRound, DualAcceptedUpToTheThresholdAndPrimalNeverTried) {
  struct Case {
    int32_t mode;
    double c1;
    int32_t dualflag;
  };
  const Case cases[] = {{2, 2e-6, -1}, {2, 1e-6, 1}, {3, 1e-6, 1}, {3, 2e-6, -1}, {1, 1e-6, 0}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.mode);
    SCOPED_TRACE(k.c1);
    lyraxtest::LpEnv env;
    Conic cp = dbiproblem(k.c1);
    Outputs o(cp);
    int32_t outp = -1, outd = -1;
    intpntpurify_result res{-1, -1, -1, -1.0};
    const int32_t none = 0;
    intpntpurify_round(env.sys, env.pool, env.menv, k.mode, 0.0, cp.view(), &none, 0, &o.out, &outp, &outd, &res);
    EXPECT_EQ(res.buildstatus, 0);
    EXPECT_EQ(res.primal, 0);
    EXPECT_EQ(outp, 0);
    EXPECT_EQ(res.dual, k.dualflag);
    EXPECT_EQ(outd, k.dualflag == 1 ? 1 : 0);
    EXPECT_GE(res.time, 0.0);
    EXPECT_EQ(o.skbnd, (std::vector<int32_t>{2, 3}));  // keys are always written
    if (k.dualflag == 1) {
      EXPECT_EQ(o.y[0], k.c1);
      EXPECT_EQ(o.sbnd[0], 0.0);
      EXPECT_EQ(o.sbnd[1], k.c1);
      EXPECT_EQ(o.ybnd[1], 0.0);
    } else {
      EXPECT_EQ(o.y[0], kUnset);
      EXPECT_EQ(o.sbnd, (std::vector<double>{kUnset, kUnset}));
      EXPECT_EQ(o.ybnd, (std::vector<double>{kUnset, kUnset}));
    }
    EXPECT_EQ(env.finish(), 0);
  }
}

// A rotated cone at u = 2, v = 0.6, x3 = 0.8: lambda (3, 1), e (0.5, 0.3, 0.4), p = 0.8/sqrt2 and
// q = 0.2/sqrt2, so the conic duals are (p 3 + q, q 3 + p, 0.4 (3 - 1)); the costs are those duals.
Conic rotatedproblem() {
  const double r2 = std::sqrt(2.0);
  Conic cp;
  cp.freecone({2.6 / r2, 1.4 / r2, 0.8}, {2.6 / r2, 1.4 / r2, 0.8}, 0, true);
  return cp;
}

TEST(IntpntpurifyRound, ConicDualsFromTheLinearizationMultipliers) {
  const double r2 = std::sqrt(2.0);
  const std::vector<double> rotwant = {2.6 / r2, 1.4 / r2, 0.8};
  for (int32_t mode : {2, 1, 3}) {
    SCOPED_TRACE(mode);
    lyraxtest::LpEnv env;
    Conic cp = coneproblem();
    Outputs o(cp);
    int32_t outp = -1, outd = -1;
    intpntpurify_result res{-1, -1, -1, -1.0};
    const int32_t none = 0;
    intpntpurify_round(env.sys, env.pool, env.menv, mode, 0.0, cp.view(), &none, 0, &o.out, &outp, &outd, &res);
    EXPECT_EQ(res.primal, 0);
    EXPECT_EQ(outp, 0);
    if (mode == 2) {
      EXPECT_EQ(res.dual, 1);
      EXPECT_EQ(outd, 1);
      const double want[3] = {2, 0.6, 0.8};
      for (int32_t t = 0; t < 3; t++) EXPECT_NEAR(o.sx[t], want[t], 1e-12);
    } else {  // a cone that is not the free-variable cone: only the dual mode rounds
      EXPECT_EQ(res.dual, 0);
      EXPECT_EQ(outd, 0);
      EXPECT_EQ(o.sx, (std::vector<double>(3, kUnset)));
    }
    if (mode == 2) {
      Conic rp = rotatedproblem();
      Outputs ro(rp);
      intpntpurify_round(env.sys, env.pool, env.menv, mode, 0.0, rp.view(), &none, 0, &ro.out, &outp, &outd, &res);
      EXPECT_EQ(res.dual, 1);
      for (int32_t t = 0; t < 3; t++) EXPECT_NEAR(ro.sx[t], rotwant[t], 1e-12);
    }
    EXPECT_EQ(env.finish(), 0);
  }
}

TEST(IntpntpurifyRound, BoundedAndFixedConeMembersGetTheirReducedCosts) {
  // An inactive cone of a fixed leading member (value 1, cost 2) and an active lower-bounded
  // member (lower 0, cost 3), both in the one row: whatever vertex the purification picks, the
  // written duals satisfy sfx = 2 - y and sbnd = -(3 - y), and the cone's duals are 0.
  lyraxtest::LpEnv env;
  Conic cp;
  cp.m = 1;
  cp.freecone({1.0, 0.0}, {2.0, 3.0}, 7);
  cp.cols[0] = {{0, 1.0}}, cp.cols[1] = {{0, 1.0}};
  cp.numfxcok = {1, 0}, cp.numlocok = {0, 1};
  cp.fxval = {1.0}, cp.sfx = {0.5};
  cp.colbnd = {-1, 0};
  cp.bndval = {0.0}, cp.skbnd = {3}, cp.sbnd = {-0.5};
  cp.b = {1.0}, cp.y = {2.5};
  Outputs o(cp);
  int32_t outp = -1, outd = -1;
  intpntpurify_result res{-1, -1, -1, -1.0};
  const int32_t fxcol[1] = {0};
  intpntpurify_round(env.sys, env.pool, env.menv, 2, 0.0, cp.view(), fxcol, 1, &o.out, &outp, &outd, &res);
  ASSERT_EQ(res.dual, 1);
  EXPECT_EQ(outd, 1);
  EXPECT_NEAR(o.sfx[0], 2.0 - o.y[0], 1e-12);
  EXPECT_EQ(o.skbnd[0], 3);
  EXPECT_NEAR(o.sbnd[0], o.y[0] - 3.0, 1e-12);
  EXPECT_GE(3.0 - o.y[0], -1e-6);
  EXPECT_EQ(o.sx, (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(env.finish(), 0);
}

TEST(IntpntpurifyRound, OutOfMemoryWritesNothing) {
  for (int32_t which = 0; which < 2; which++) {
    int32_t failures = 0;
    for (int64_t k = 0;; k++) {
      lyraxtest::FailAlloc fa;
      lyraxtest::LpEnv env(&fa);
      Conic cp = which == 0 ? coneproblem() : dbiproblem(1e-6);
      Outputs o(cp);
      int32_t outp = -1, outd = -1;
      intpntpurify_result res{-1, -1, -1, -1.0};
      const int32_t none = 0;
      fa.fail_at = fa.count + k + 1;
      intpntpurify_round(env.sys, env.pool, env.menv, 2, 0.0, cp.view(), &none, 0, &o.out, &outp, &outd, &res);
      const bool failed = fa.failed;
      fa.fail_at = 0;
      EXPECT_EQ(res.primal, 0);
      if (!failed) {
        EXPECT_EQ(res.dual, 1);
        EXPECT_EQ(outd, 1);
        EXPECT_EQ(env.finish(), 0);
        break;
      }
      failures++;
      SCOPED_TRACE(k);
      if (outd == 1) {  // the failure was absorbed on the way: the answer must still be right
        EXPECT_EQ(res.dual, 1);
        if (which == 0) {
          EXPECT_NEAR(o.sx[0], 2.0, 1e-12);
        }
      } else {
        EXPECT_EQ(res.dual, 0);
        EXPECT_EQ(o.sx, (std::vector<double>(o.sx.size(), kUnset)));
        EXPECT_EQ(o.y, (std::vector<double>(o.y.size(), kUnset)));
      }
      EXPECT_EQ(env.finish(), 0);
    }
    EXPECT_GT(failures, 3);
  }
}

}  // namespace
