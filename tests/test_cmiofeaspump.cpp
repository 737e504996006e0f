// The feasibility pump's pieces on small hand-made models: the run's
// eligibility, the objective weight and cycle start, the randomized rounding,
// the restart perturbation, the descending sort, the point check and the
// rounding with propagation in the scratch copy.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cmio/heur_feaspump.h"
#include "cmio/mioutil.h"
#include "cmio/sol.h"
#include "cmio/solpool.h"
#include "cmio/lrxi.h"
#include "cmio/opti.h"
#include "lyrax/lyraxinfo.h"
#include "support/cmiofix.h"
#include "support/miosearch.h"

namespace {

using lyraxtest::MioModel;

TEST(CmioFeasPump, WeightAndCycleStart) {
  const struct {
    double norm, alpha0, alpha;
    int32_t K;
  } cases[] = {
      {0.0, 1.0, 0.0, 0},    // no objective
      {0.0099, 1.0, 0.0, 0}, // norm below 0.01
      {0.01, 1.0, 1.0, 30},  // level 1: ceil(ln(0.05) / ln(0.9) + 1)
      {5.0, 0.0, 0.0, 0},    // a level above 1 starts without the objective
      {5.0, 1.5, 1.0, 30},   // clamped to 1
      {5.0, 0.5, 0.5, 23},   // ceil(ln(0.1) / ln(0.9) + 1) = ceil(22.85)
  };
  for (const auto &c : cases) {
    double alpha = -1;
    int32_t K = -1;
    heur_feaspump_weight(c.norm, c.alpha0, &alpha, &K);
    EXPECT_EQ(alpha, c.alpha) << c.norm << " " << c.alpha0;
    EXPECT_EQ(K, c.K) << c.norm << " " << c.alpha0;
  }
  // The decay of the stage loop: 1 stays at or above 1e-4 for 87 steps.
  double a = 1;
  int32_t steps = 0;
  while (a >= 1e-4) {
    a *= 0.9;
    steps++;
  }
  EXPECT_EQ(steps, 88);
}

TEST(CmioFeasPump, RandomizedRounding) {
  // Seed 0: the generator stays at 0, every value is rounded down.
  uint32_t zero = 0;
  for (double v : {0.999, 2.5, -0.3, 7.0}) EXPECT_EQ(heur_feaspump_randround(v, &zero), std::floor(v)) << v;
  EXPECT_EQ(zero, 0u);
  // Otherwise each value goes to one of its two neighbours, a half to either
  // in about half the draws (the threshold is below 0.5 exactly when u is).
  uint32_t rng = 42;
  int32_t up = 0;
  for (int32_t k = 0; k < 2000; k++) {
    const double r = heur_feaspump_randround(3.5, &rng);
    ASSERT_TRUE(r == 3 || r == 4) << r;
    up += r == 4;
    EXPECT_EQ(heur_feaspump_randround(3.0, &rng), 3.0);
  }
  EXPECT_NEAR(up / 2000.0, 0.5, 0.05);
}

TEST(CmioFeasPump, EligibilityReturnsAtOnce) {
  MioModel t;
  t.addvar(0, 1, 1, 1);
  solpool *parent = nullptr, *pool = nullptr;
  ASSERT_EQ(solpool_create(t.m, &parent, 10, nullptr), 0);
  ASSERT_EQ(solpool_create(t.m, &pool, 10, parent), 0);
  heur_feaspump_state fs{};  // no relaxation environment: a run would fail
  const struct {
    int32_t level, runs, pooled;
  } cases[] = {{0, 0, 0}, {1, 1, 0}, {1, 0, 1}};
  for (const auto &c : cases) {
    t.s->feaspump = c.level;
    fs.runs = c.runs;
    if (c.pooled) {
      sol *x = nullptr;
      ASSERT_EQ(sol_create(t.m, t.p, &x, SOL_ZERO), 0);
      ASSERT_EQ(solpool_add(t.m, parent, t.p, x), 0);
      sol_free(t.m, &x);
    }
    EXPECT_EQ(heur_feaspump_exec(&fs, t.m, nullptr, t.s, t.p, nullptr, pool, nullptr), 0);
    EXPECT_EQ(fs.runs, c.runs) << c.level << c.runs << c.pooled;
  }
  solpool_free(t.m, &pool);
  solpool_free(t.m, &parent);
}

// A run record over a model's variables with its bounds, lists and arrays.
struct RunArrays {
  heur_feaspump_run r{};
  std::vector<double> lb, ub, c, x, xt, xprev, xbest;
  std::vector<int32_t> B, G;
  void make(MioModel &t, uint32_t seed) {
    mem *m = t.m;
    set *s = t.s;
    prob *p = t.p;
    const int32_t n = p->numvar;
    lb.resize(n);
    ub.resize(n);
    for (int32_t k = 0; k < n; k++) {
      lb[k] = p->vars[k]->lb;
      ub[k] = p->vars[k]->ub;
      if (p->vars[k]->type == 0) continue;
      (lb[k] >= 0 && ub[k] <= 1 ? B : G).push_back(k);
    }
    c.resize(n);
    x.resize(n);
    xt.resize(n);
    xprev.resize(n);
    xbest.resize(n);
    r.m = m;
    r.s = s;
    r.p = p;
    r.n = n;
    r.lb = lb.data();
    r.ub = ub.data();
    r.c = c.data();
    r.x = x.data();
    r.xt = xt.data();
    r.xprev = xprev.data();
    r.xbest = xbest.data();
    r.B = B.data();
    r.G = G.data();
    r.nB = (int32_t)B.size();
    r.nG = (int32_t)G.size();
    r.useprop = 1;
    r.rng = seed;
  }
};

struct PumpFix : MioModel, RunArrays {
  void make(uint32_t seed) { RunArrays::make(*this, seed); }
};

TEST(CmioFeasPump, RestartOfGeneralIntegers) {
  // [3, 3] takes 3; [0, 5] from 2 takes 0, 1, 3 or 4 (never 2 or 5); 5 is
  // reached from 4; a wide domain keeps to 100 above the lower bound.
  const struct {
    double lb, ub, xt;
    std::set<double> allowed;
  } cases[] = {
      {3, 3, 7, {3}},
      {0, 5, 2, {0, 1, 3, 4}},
      {0, 5, 4, {0, 1, 2, 3, 5}},
  };
  for (const auto &c : cases) {
    std::set<double> seen;
    for (uint32_t seed = 1; seed <= 200; seed++) {
      PumpFix t;
      t.addvar(c.lb, c.ub, 1);
      t.make(seed);
      t.xt[0] = c.xt;
      ASSERT_EQ(heur_feaspump_restart(&t.r, nullptr, nullptr, 0, 2, 1), 0);
      seen.insert(t.xt[0]);
    }
    EXPECT_EQ(seen, c.allowed) << c.lb << " " << c.ub << " " << c.xt;
  }
  PumpFix t;
  t.addvar(0, 1000, 1);
  t.make(7);
  for (int32_t k = 0; k < 100; k++) {
    t.xt[0] = 10;
    ASSERT_EQ(heur_feaspump_restart(&t.r, nullptr, nullptr, 0, 2, 1), 0);
    EXPECT_GE(t.xt[0], 0);
    EXPECT_LT(t.xt[0], 101);
    EXPECT_NE(t.xt[0], 10);
  }
}

TEST(CmioFeasPump, RestartOfBinariesFlipsFarCandidates) {
  // Seed 0 draws 0, so rho is -0.3: a candidate flips when its distance
  // exceeds 0.5, and not at 0.5 or below.
  PumpFix t;
  for (int32_t k = 0; k < 3; k++) t.addvar(0, 1, 1);
  t.make(0);
  const double x[] = {0.7, 0.5, 0.2}, xt[] = {0, 1, 0};
  for (int32_t k = 0; k < 3; k++) {
    t.x[k] = x[k];
    t.xt[k] = xt[k];
  }
  const double cand[] = {0.7, 0.5, 0.2};
  const int32_t candvar[] = {0, 1, 2};
  ASSERT_EQ(heur_feaspump_restart(&t.r, cand, candvar, 3, 1, 0), 0);
  EXPECT_EQ(t.xt[0], 1);
  EXPECT_EQ(t.xt[1], 1);
  EXPECT_EQ(t.xt[2], 0);
}

TEST(CmioFeasPump, DescendingSort) {
  const double key[] = {0.3, 0.9, 0.1, 0.9, 0.5, 0.0};
  int32_t idx[] = {0, 1, 2, 3, 4, 5};
  uint64_t work = 0;
  heur_feaspump_sortdesc(key, idx, 6, &work);
  for (int32_t i = 1; i < 6; i++) EXPECT_GE(key[idx[i - 1]], key[idx[i]]) << i;
  EXPECT_GT(work, 0u);
  std::set<int32_t> all(idx, idx + 6);
  EXPECT_EQ(all.size(), 6u);
}

TEST(CmioFeasPump, PointCheck) {
  MioModel t;
  t.addvar(0, 4, 1);
  t.addvar(-1, 1);
  t.addrow({0, 1}, {1, 2}, 1, 3);  // 1 <= x0 + 2 x1 <= 3
  const struct {
    double x0, x1;
    int32_t feasible;
  } cases[] = {
      {1, 0, 1},     {3, 0, 1},        {4.5, 0, 0},  // past the upper bound
      {4, 0, 0},                                     // row above 3
      {0, 0.5, 1},   {0, 0.4999999, 1},              // within the tolerance
      {0, 0.4, 0},   {NAN, 0, 0},                    // row below 1; NaN fails
  };
  for (const auto &c : cases) {
    const double v[] = {c.x0, c.x1};
    int32_t ok = -1;
    ASSERT_EQ(heur_feaspump_isfeasible(t.m, nullptr, t.p, v, &ok, 1e-6), 0);
    EXPECT_EQ(ok, c.feasible) << c.x0 << " " << c.x1;
  }
}

TEST(CmioFeasPump, RoundingWithPropagation) {
  // x0 + x1 <= 1 over binaries, x2 general in [0, 5] with x2 - 4 x0 <= 1:
  // x0 is least fractional (0.9), rounds to 1 unless the draw says
  // otherwise, and propagation then keeps x1 at 0.
  for (uint32_t seed : {0u, 1u, 42u, 12345u}) {
    PumpFix t;
    t.addvar(0, 1, 1);
    t.addvar(0, 1, 1);
    t.addvar(0, 5, 1);
    t.addrow({0, 1}, {1, 1}, -1e30, 1);
    t.addrow({2, 0}, {1, -4}, -1e30, 1);
    t.make(seed);
    ASSERT_EQ(prob_copy(t.p, t.m, t.s, &t.r.Q, 1, 0, 0, 0), 0);
    t.x = {0.9, 0.6, 4.8};
    t.r.x = t.x.data();
    const uint32_t before = t.r.rng;
    ASSERT_EQ(heur_feaspump_propround(&t.r, t.r.nG), 0);
    int32_t ok = 0;
    ASSERT_EQ(heur_feaspump_isfeasible(t.m, nullptr, t.p, t.xt.data(), &ok, 1e-9), 0);
    EXPECT_EQ(ok, 1) << seed << ": " << t.xt[0] << " " << t.xt[1] << " " << t.xt[2];
    if (seed == 0) {
      // Draws of 0 round down: x0 = 0, x1 = 0, x2 within [0, 1] from propagation.
      EXPECT_EQ(t.xt[0], 0);
      EXPECT_EQ(t.xt[2], 1);
      EXPECT_EQ(t.r.rng, 0u);
    } else {
      EXPECT_NE(t.r.rng, before);
    }
    // Q's bounds are the problem's again.
    for (int32_t k = 0; k < 3; k++) {
      EXPECT_EQ(t.r.Q->vars[k]->lb, t.p->vars[k]->lb);
      EXPECT_EQ(t.r.Q->vars[k]->ub, t.p->vars[k]->ub);
    }
    EXPECT_GT(t.r.work, 0);
    prob_free(t.m, &t.r.Q);
  }
}

TEST(CmioFeasPump, RoundingEdgeCases) {
  const struct {
    const char *what;
    double qlb, qub, x, expect;
    int32_t draws;
  } cases[] = {
      // A value below the domain takes its low end without a draw.
      {"below low", 2, 4, 0.3, 2, 0},
      {"above high", 0, 3, 4.6, 3, 0},
      // A crossed domain [4, 1] in Q gives low 1 and high 4: inside the problem's [0, 5].
      {"crossed", 4, 1, 0.2, 1, 0},
  };
  for (const auto &c : cases) {
    PumpFix t;
    t.addvar(0, 5, 1);
    t.make(42);
    ASSERT_EQ(prob_copy(t.p, t.m, t.s, &t.r.Q, 1, 0, 0, 0), 0);
    t.r.Q->vars[0]->lb = c.qlb;
    t.r.Q->vars[0]->ub = c.qub;
    t.x[0] = c.x;
    const uint32_t before = t.r.rng;
    ASSERT_EQ(heur_feaspump_propround(&t.r, 1), 0) << c.what;
    EXPECT_EQ(t.xt[0], c.expect) << c.what;
    EXPECT_EQ(t.r.rng == before, c.draws == 0) << c.what;
    EXPECT_GE(t.xt[0], 0);
    EXPECT_LE(t.xt[0], 5);
    prob_free(t.m, &t.r.Q);
  }
  // Past 10^6 thousand row entries of work, propagation stops for the run.
  PumpFix t;
  t.addvar(0, 1, 1);
  t.addvar(0, 1, 1);
  t.addrow({0, 1}, {1, 1}, -1e30, 1);
  t.make(3);
  ASSERT_EQ(prob_copy(t.p, t.m, t.s, &t.r.Q, 1, 0, 0, 0), 0);
  t.r.work = 1e6 - 1e-3;
  t.x = {0.5, 0.5};
  t.r.x = t.x.data();
  ASSERT_EQ(heur_feaspump_propround(&t.r, 0), 0);
  EXPECT_EQ(t.r.useprop, 0);
  const double frozen = t.r.work;
  ASSERT_EQ(heur_feaspump_propround(&t.r, 0), 0);
  EXPECT_EQ(t.r.work, frozen);
  prob_free(t.m, &t.r.Q);
}

TEST(CmioFeasPump, StallRatio) {
  // Best distances: 8.0 ten appends before 2.5 gives J = 0.6875 (a stall),
  // before 2.0 J = 0.75; fewer than 11 values never stall.
  std::vector<double> hist(11, 4.0);
  hist[0] = 8.0;
  const struct {
    double last;
    int32_t n;
    double J;
  } cases[] = {{2.5, 11, 0.6875}, {2.0, 11, 0.75}, {0.1, 10, 0.7}};
  for (const auto &c : cases) {
    hist[c.n - 1] = c.last;
    EXPECT_DOUBLE_EQ(heur_feaspump_stallratio(hist.data(), c.n), c.J) << c.last << " " << c.n;
  }
  // 0/0 is not a number and does not stop (the comparison with 0.7 fails).
  std::vector<double> zeros(11, 0.0);
  EXPECT_FALSE(heur_feaspump_stallratio(zeros.data(), 11) < 0.7);
}

TEST(CmioFeasPump, StoredPointsMatchWithinAlpha) {
  const double xt[] = {1, 0, 3};
  const struct {
    double p0, alphastored, alpha;
    int32_t match;
  } cases[] = {
      {1, 0.5, 0.5, 1},   {1, 0.5, 0.5049, 1}, {1, 0.5, 0.506, 0},  // alpha within 0.005 only
      {1, 0.0, 0.0, 1},   {1 + 1e-10, 0, 0, 1},                     // equal within 1e-9
      {1 + 1e-8, 0, 0, 0},                                          // a different point
  };
  for (const auto &c : cases) {
    const double stored[] = {c.p0, 0, 3, c.alphastored};
    EXPECT_EQ(heur_feaspump_matches(stored, xt, 3, c.alpha), c.match) << c.p0 << " " << c.alpha;
  }
}

TEST(CmioFeasPump, PerturbationThresholds) {
  // Candidates by descending distance: with one above 0.02 the walk stops at
  // the first below 0.02; with none above, it goes down to tolint.
  const struct {
    std::vector<double> d;
    int32_t flips;
  } cases[] = {
      {{0.3, 0.01, 0.05, 0.019}, 2},   // 0.3 and 0.05
      {{0.02, 0.015, 0.011, 0.005}, 4}, // every one at or above tolint (1e-5)
  };
  for (const auto &c : cases) {
    PumpFix t;
    const int32_t e = (int32_t)c.d.size();
    for (int32_t k = 0; k < e; k++) t.addvar(0, 1, 1);
    t.make(42);
    std::vector<int32_t> var(e), idx(e);
    for (int32_t k = 0; k < e; k++) {
      var[k] = k;
      t.x[k] = c.d[k];  // x~ at 0
    }
    EXPECT_EQ(heur_feaspump_perturb(&t.r, c.d.data(), var.data(), e, idx.data()), c.flips);
    int32_t ones = 0;
    for (int32_t k = 0; k < e; k++) ones += t.xt[k] == 1;
    EXPECT_EQ(ones, c.flips);
  }
  // At most TT (10 to 29) flips of many candidates.
  PumpFix t;
  for (int32_t k = 0; k < 40; k++) t.addvar(0, 1, 1);
  t.make(42);
  std::vector<double> d(40, 0.4);
  std::vector<int32_t> var(40), idx(40);
  for (int32_t k = 0; k < 40; k++) var[k] = k;
  const int32_t flips = heur_feaspump_perturb(&t.r, d.data(), var.data(), 40, idx.data());
  EXPECT_GE(flips, 10);
  EXPECT_LE(flips, 29);
}

TEST(CmioFeasPump, StageEnds) {
  // A 101st iteration is never solved: the stage ends with outcome 3 and
  // x~ = xbest before any distance solve (there is no relaxation to solve).
  {
    PumpFix t;
    t.addvar(0, 1, 1);
    t.addvar(0, 1, 1);
    t.addrow({0, 1}, {1, 1}, 1.5, 1e30);
    t.make(42);
    t.r.iter = 100;
    t.x = {0.5, 0.9};
    t.r.x = t.x.data();
    t.xt = {0, 1};
    t.r.xt = t.xt.data();
    ASSERT_EQ(heur_feaspump_stage(&t.r, 1), 0);
    EXPECT_EQ(t.r.status, 3);
    EXPECT_EQ(t.r.iter, 101);
    EXPECT_EQ(t.xt, (std::vector<double>{0, 1}));
  }
  // An infeasible distance relaxation: outcome 1 with xbest.
  {
    lyraxtest::MioSearch f;
    for (int32_t k = 0; k < 2; k++) f.addvar(0, 1, 1);
    f.addrow({0, 1}, {1, 1}, 3, 1e30);
    RunArrays a;
    a.make(f, 42);
    heur_feaspump_run &r = a.r;
    r.m0 = 1;
    r.whichsol = LRX_SOL_BAS;
    a.x = {0.5, 0.5};
    a.xt = {1, 0};
    r.x = a.x.data();
    r.xt = a.xt.data();
    ASSERT_EQ(opti_makerelaxfromprob(f.p, f.m, f.s, f.e, &r.R), 0);
    ASSERT_EQ(LRX_putintparam(r.R->task, LRX_IPAR_MIO_MODE, 0), 0);
    ASSERT_EQ(LRX_putintparam(r.R->task, LRX_IPAR_OPTIMIZER, LRX_OPTIMIZER_PRIMAL_SIMPLEX), 0);
    r.R->ipm = 0;
    ASSERT_EQ(heur_feaspump_stage(&r, 1), 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.iter, 1);
    EXPECT_EQ(a.xt, (std::vector<double>{1, 0}));
    opti_freerelax(f.m, &r.R);
  }
}

TEST(CmioFeasPump, IntegerKindsAndStages) {
  // No integer variable: no stage runs and nothing is offered, though the
  // relaxation point is feasible. Only a general integer: the first rounding
  // takes it, stage 2 finds the rounded point feasible and offers it.
  const struct {
    int32_t type;
    int32_t offered;
    double value;
  } cases[] = {{0, 0, 0}, {1, 1, 3}};
  for (const auto &c : cases) {
    lyraxtest::MioSearch f;
    f.addvar(0, 10, c.type, 1);
    f.addrow({0}, {1}, 2.5, 1e30);
    solpool *pool = nullptr;
    ASSERT_EQ(solpool_create(f.m, &pool, 10, nullptr), 0);
    f.s->feaspump = 1;
    f.s->feaspumpweight = 1;
    heur_feaspump_state fs{nullptr, f.e, nullptr, 0};
    EXPECT_EQ(heur_feaspump_exec(&fs, f.m, nullptr, f.s, f.p, nullptr, pool, nullptr), 0);
    EXPECT_EQ(fs.runs, 1);
    double z = 0;
    EXPECT_EQ(solpool_getbest(pool, &z), c.offered) << c.type;
    const sol *best = nullptr;
    if (c.offered && solpool_getbestsol(pool, &best) > 0) {
      EXPECT_EQ(best->values[f.p->vars[0]->id], c.value);
      EXPECT_EQ(z, c.value);
    }
    solpool_free(f.m, &pool);
  }
}

// The pump on shared instances, straight from the search's MIO object: its
// point, when the pool takes one, passes the independent check on the task.
struct PumpRun {
  int32_t status = -1, runs = 0, found = 0;
  double objective = 0;
};

PumpRun pumpon(lyraxtest::MioSearch &f, const std::string &name, int32_t level, int32_t rootiters,
               const std::string &what) {
  PumpRun out;
  EXPECT_EQ(f.read(lyraxtest::shared_data(("miplib3/" + name + ".mps.gz").c_str())), 0) << what;
  f.s->feaspump = level > 0 ? 1 : 0;
  f.s->feaspumpweight = level == 1 ? 1.0 : 0.0;
  f.s->rootoptimizer = LRX_OPTIMIZER_DUAL_SIMPLEX;
  EXPECT_EQ(f.setup(), 0) << what;
  heur_feaspump_state *fs = static_cast<heur_feaspump_state *>(f.o->feaspump);
  fs->relaxenv = f.e;
  fs->root = nullptr;
  if (rootiters >= 0) {
    // A solved root relaxation whose iteration count the test sets.
    opti_relax *root = f.o->jobs[0]->relax;
    EXPECT_EQ(opti_setpresolve(root, 0), 0);
    EXPECT_EQ(LRX_putintparam(root->task, LRX_IPAR_OPTIMIZER, LRX_OPTIMIZER_DUAL_SIMPLEX), 0);
    root->ipm = 0;
    EXPECT_EQ(opti_optimize(root), 0) << what;
    lyraxinfo_putiinf(root->task, LRX_IINF_SIM_PRIMAL_ITER, 0);
    lyraxinfo_putiinf(root->task, LRX_IINF_INTPNT_ITER, 0);
    lyraxinfo_putiinf(root->task, LRX_IINF_SIM_DUAL_ITER, rootiters);
    fs->root = root;
  }
  out.status = heur_feaspump_exec(fs, f.m, nullptr, f.s, f.o->problem, nullptr, f.o->pool, nullptr);
  out.runs = fs->runs;
  double z = 0;
  out.found = solpool_getbest(f.o->pool, &z) > 0;
  out.objective = z;
  if (out.found) lyraxtest::expect_incumbent(f, what);
  return out;
}

// Under the sanitizers binaries only, general integers only, and both kinds
// with continuous ones, at both levels; the Release run takes every ci
// instance, each at one level in turn.
std::vector<std::string> pumpinstances() {
#if defined(LYRAX_TEST_ASAN)
  return {"p0033", "flugpl", "egout", "lseu"};
#else
  std::vector<std::string> out;
  std::ifstream in(lyraxtest::shared_data("miplib3/optima.tsv"));
  std::string line, name, set;
  double optimum = 0;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream row(line);
    if (row >> name >> optimum >> set && set == "ci") out.push_back(name);
  }
  return out;
#endif
}

TEST(CmioFeasPump, SharedInstancesAtBothLevels) {
  int32_t found = 0, k = 0;
  for (const std::string &inst : pumpinstances()) {
    for (int32_t level : {1, 2}) {
#if !defined(LYRAX_TEST_ASAN)
      if (level != 1 + k % 2) continue;
#endif
      const char *name = inst.c_str();
      const std::string what = std::string(name) + " level " + std::to_string(level);
      lyraxtest::MioSearch f;
      const PumpRun r = pumpon(f, name, level, -1, what);
      EXPECT_EQ(r.status, 0) << what;
      EXPECT_EQ(r.runs, 1) << what;
      found += r.found;
      std::printf("%-8s level %d: pump ran, point %s (objective %.10g)\n", name, level,
                  r.found ? "taken" : "none", r.found ? r.objective : 0.0);
      // A second call on the same object returns at once.
      heur_feaspump_state *fs = static_cast<heur_feaspump_state *>(f.o->feaspump);
      EXPECT_EQ(heur_feaspump_exec(fs, f.m, nullptr, f.s, f.o->problem, nullptr, f.o->pool, nullptr), 0);
      EXPECT_EQ(fs->runs, 1) << what;
    }
    k++;
  }
  EXPECT_GT(found, 0);
}

TEST(CmioFeasPump, RootIterationLimit) {
  // On egout: a root relaxation of more than 20000 iterations ends the run before any
  // solve; 20000 goes on.
  for (int32_t iters : {20001, 20000}) {
    lyraxtest::MioSearch f;
    const PumpRun r = pumpon(f, "egout", 2, iters, "egout root iterations " + std::to_string(iters));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.runs, 1);
    EXPECT_EQ(r.found, iters == 20000 ? 1 : 0) << iters;
  }
}

TEST(CmioFeasPump, FailingAllocatorSweep) {
  // Every failure ends the run with status 1 and leaves nothing allocated
  // (the fixture's destructor counts the live blocks); the copies P and Q and
  // the relaxation R go with it.
  for (const char *name : {"p0033", "flugpl", "lseu"}) {
    int64_t total = 0;
    {
      lyraxtest::MioSearch f;
      const int64_t before = f.fa.count;
      pumpon(f, name, 2, -1, name);
      total = f.fa.count - before;
    }
    int32_t fails = 0;
    for (int64_t k = 1; k <= total; k += k < 64 ? 1 : 1 + total / 40) {
      lyraxtest::MioSearch f;
      ASSERT_EQ(f.read(lyraxtest::shared_data((std::string("miplib3/") + name + ".mps.gz").c_str())), 0);
      f.s->feaspump = 1;
      f.s->feaspumpweight = 0;
      f.s->rootoptimizer = LRX_OPTIMIZER_DUAL_SIMPLEX;
      ASSERT_EQ(f.setup(), 0);
      heur_feaspump_state *fs = static_cast<heur_feaspump_state *>(f.o->feaspump);
      fs->relaxenv = f.e;
      f.failnext(k);
      const int32_t st = heur_feaspump_exec(fs, f.m, nullptr, f.s, f.o->problem, nullptr, f.o->pool, nullptr);
      f.fa.fail_at = 0;
      EXPECT_TRUE(st == 0 || st == 1) << name << " " << k << " " << st;
      fails += st == 1;
    }
    EXPECT_GT(fails, 0) << name;
  }
}

}  // namespace
