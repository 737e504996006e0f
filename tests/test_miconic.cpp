// Mixed-integer conic problems through LRX_optimize, proved by enumeration: generated
// families whose objective is a cone epigraph over bounded integers, so that evaluating the
// objective at every integer point gives the optimum without any solver. Every member runs
// under each setting of the table (presolve, threads); every solution the search announces
// must satisfy its cones, and the final one must pass the task's own solution check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "lyrax.h"
#include "support/testsupport.h"
#include "support/micpfamilies.h"
#include "support/testtask.h"

namespace {

using lyraxtest::TestTask;
using lyraxtest::micp_member;

constexpr double kInf = lyraxtest::kMicpInf;

// The largest violation of the task's cones at x, relative to the size of the cone's members.
double coneviolation(LRXtask_t task, const std::vector<double> &x) {
  LRXint32t numcone = 0;
  LRX_getnumcone(task, &numcone);
  double worst = 0;
  for (LRXint32t k = 0; k < numcone; k++) {
    LRXint32t type = 0, nm = 0;
    double par = 0;
    LRX_getconeinfo(task, k, &type, &par, &nm);
    std::vector<LRXint32t> mem(nm);
    LRX_getcone(task, k, &type, &par, &nm, mem.data());
    double scale = 1, tail = 0, head = 0;  // tail: the squares of the members under the norm
    for (LRXint32t j = 0; j < nm; j++) scale = std::fmax(scale, std::fabs(x[mem[j]]));
    const auto v = [&](int32_t j) { return x[mem[j]]; };
    double gap = 0;  // how far the defining inequality fails, in the members' units
    switch (type) {
      case LRX_CT_QUAD:
      case LRX_CT_RQUAD: {
        const int32_t first = type == LRX_CT_RQUAD ? 2 : 1;
        for (LRXint32t j = first; j < nm; j++) tail += v(j) * v(j);
        if (type == LRX_CT_QUAD) {
          head = v(0);
          gap = std::sqrt(tail) - head;
        } else {
          gap = std::fmax(std::fmax(-v(0), -v(1)), (tail - 2 * v(0) * v(1)) / scale);
        }
        break;
      }
      case LRX_CT_PEXP: gap = std::fmax(-v(1), v(1) > 0 ? v(1) * std::exp(v(2) / v(1)) - v(0) : std::fmax(v(2), -v(0))); break;
      case LRX_CT_DEXP:
        gap = std::fmax(v(2), v(2) < 0 ? -v(2) * std::exp(v(1) / v(2) - 1) - v(0) : std::fmax(-v(1), -v(0)));
        break;
      case LRX_CT_PPOW:
        for (LRXint32t j = 2; j < nm; j++) tail += v(j) * v(j);
        gap = std::fmax(std::fmax(-v(0), -v(1)), std::sqrt(tail) - std::pow(std::fmax(v(0), 0.0), par) *
                                                                      std::pow(std::fmax(v(1), 0.0), 1 - par));
        break;
      default:
        for (LRXint32t j = 2; j < nm; j++) tail += v(j) * v(j);
        gap = std::fmax(std::fmax(-v(0), -v(1)),
                        std::sqrt(tail) - std::pow(std::fmax(v(0), 0.0) / par, par) *
                                              std::pow(std::fmax(v(1), 0.0) / (1 - par), 1 - par));
    }
    worst = std::fmax(worst, gap / scale);
  }
  return worst;
}

// The solutions the search announces and the worst cone violation among them.
struct Watch {
  int32_t solutions = 0;
  double worst = 0;
};

LRXint32t onevent(LRXtask_t task, void *h, LRXint32t code, const double *, const LRXint32t *, const LRXint64t *) {
  if (code != LRX_CALLBACK_NEW_INT_MIO) return 0;
  auto *w = static_cast<Watch *>(h);
  LRXint32t n = 0;
  LRX_getnumvar(task, &n);
  std::vector<double> x(n);
  if (LRX_getxx(task, LRX_SOL_ITG, x.data()) != 0) return 0;
  w->solutions++;
  w->worst = std::fmax(w->worst, coneviolation(task, x));
  return 0;
}

// The optimum of a member with a CVXOPT oracle (kInf when infeasible, NaN when the oracle
// did not answer).
double oracleoptimum(const std::string &json) {
  const std::string dir = lyraxtest::temp_dir("micp");
  const std::string file = dir + "/member.json";
  lyraxtest::spit(file, json);
  const std::string script = LYRAX_TEST_DATA_DIR "/../support/micp_cvxopt.py";
  std::string out;
  if (FILE *p = popen(("OPENBLAS_NUM_THREADS=1 /usr/bin/python3 '" + script + "' '" + file + "' 2>&1").c_str(), "r")) {
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  std::filesystem::remove_all(dir);
  if (out.rfind("infeasible", 0) == 0) return kInf;
  char *end = nullptr;
  const double v = std::strtod(out.c_str(), &end);
  return end != out.c_str() ? v : NAN;
}

// The optimum of a member whose first mb.binaries variables are binaries: every assignment
// fixes them, and the continuous conic problem left goes to the library's own conic
// optimizer (kInf when no assignment is feasible, NaN when a solve neither ends optimal nor
// proves infeasibility).
double ownconicoptimum(const micp_member &mb) {
  double best = kInf;
  for (int32_t a = 0; a < (1 << mb.binaries); a++) {
    TestTask tt;
    LRXtask_t t = tt.task;
    if (mb.build(t) != 0) return NAN;
    for (int32_t i = 0; i < mb.binaries; i++) {
      const double v = (a >> i) & 1;
      LRX_putvartype(t, i, LRX_VAR_TYPE_CONT);
      LRX_putvarbound(t, i, LRX_BK_FX, v, v);
    }
    LRX_putintparam(t, LRX_IPAR_OPTIMIZER, LRX_OPTIMIZER_CONIC);
    // The oracle solves without presolve: with it one fixing of the on/off
    // family (one row and six variables left) ends stalled at its optimum.
    LRX_putintparam(t, LRX_IPAR_PRESOLVE_USE, LRX_PRESOLVE_MODE_OFF);
    if (LRX_optimize(t) != 0) return NAN;
    LRXint32t solsta = -1, prosta = -1;
    LRX_getsolsta(t, LRX_SOL_ITR, &solsta);
    LRX_getprosta(t, LRX_SOL_ITR, &prosta);
    if (prosta == LRX_PRO_STA_PRIM_INFEAS) continue;
    if (solsta != LRX_SOL_STA_OPTIMAL) return NAN;
    double obj = 0;
    LRX_getprimalobj(t, LRX_SOL_ITR, &obj);
    best = std::fmin(best, obj);
  }
  return best;
}

// A run's settings; the feature switches keep their defaults unless a family's own rows set
// them (perspective reformulation, the feasibility pump, which is off by default).
struct Setting {
  int32_t outerapprox, presolve, threads;
  int32_t perspective = 1, feaspump = -1;
};

struct Family {
  const char *name;
  std::function<micp_member(uint32_t)> make;
  std::vector<Setting> extra = {};  // rows run besides the common ones
  bool onethread = false;           // under the sanitizers the common rows at one thread only
  bool large = false;               // the largest sizes: one seed and three of the common rows
};

// The feature rows: the same optimum with the perspective reformulation off, and with the
// feasibility pump on (its conic variant), at one thread with presolve.
const std::vector<Setting> kNoPerspective = {{0, LRX_PRESOLVE_MODE_FREE, 1, 0}};
const std::vector<Setting> kPump = {{0, LRX_PRESOLVE_MODE_FREE, 1, 1, 1}};

// The families at the sizes the sanitized build runs; a build without the sanitizers adds
// the largest sizes. The dual variants state the same objectives through the dual cones.
std::vector<Family> families() {
  std::vector<Family> f = {
      {"leastsquares n4", [](uint32_t s) { return lyraxtest::micp_leastsquares(s, 4, 6, false); }, kPump},
      {"leastsquares n6", [](uint32_t s) { return lyraxtest::micp_leastsquares(s, 6, 8, false); }},
      {"leastsquares odd", [](uint32_t s) { return lyraxtest::micp_leastsquares(s, 4, 6, true); }},
      {"sumofsquares n4", [](uint32_t s) { return lyraxtest::micp_sumofsquares(s, 4); }, kPump},
      {"sumofsquares n6", [](uint32_t s) { return lyraxtest::micp_sumofsquares(s, 6); }},
      {"quadratic n5", [](uint32_t s) { return lyraxtest::micp_quadratic(s, 5); }},
      {"powerdev n4", [](uint32_t s) { return lyraxtest::micp_powerdev(s, 4, false); }, kPump},
      {"powerdev dual n4", [](uint32_t s) { return lyraxtest::micp_powerdev(s, 4, true); }},
      {"logsumexp n4", [](uint32_t s) { return lyraxtest::micp_logsumexp(s, 4, 5, false); }, kPump},
      {"logsumexp dual n4", [](uint32_t s) { return lyraxtest::micp_logsumexp(s, 4, 5, true); }},
      {"portfolio n6", [](uint32_t s) { return lyraxtest::micp_portfolio(s, 6, 3); }},
      {"facility 4x3", [](uint32_t s) { return lyraxtest::micp_facility(s, 4, 3); }, kNoPerspective},
      {"powernorm split n4", [](uint32_t s) { return lyraxtest::micp_powernorm(s, 2); }, {}, true},
      {"onoff exp/pow n4", [](uint32_t s) { return lyraxtest::micp_onoff(s, 4); }, kPump, true},
      {"qcqp n4", [](uint32_t s) { return lyraxtest::micp_qcqp(s, 4); }, {}, true},
  };
  if (!lyraxtest::kSanitized) {
    f.push_back({"leastsquares n7", [](uint32_t s) { return lyraxtest::micp_leastsquares(s, 7, 10, false); }, {}, false, true});
    f.push_back({"sumofsquares n8", [](uint32_t s) { return lyraxtest::micp_sumofsquares(s, 8); }, {}, false, true});
    f.push_back({"portfolio n10", [](uint32_t s) { return lyraxtest::micp_portfolio(s, 10, 4); }, {}, false, true});
    f.push_back({"facility 8x5", [](uint32_t s) { return lyraxtest::micp_facility(s, 8, 5); }, {}, false, true});
    f.push_back({"onoff exp/pow n6", [](uint32_t s) { return lyraxtest::micp_onoff(s, 6); }, {}, false, true});
    f.push_back({"qcqp n6", [](uint32_t s) { return lyraxtest::micp_qcqp(s, 6); }, {}, false, true});
  }
  return f;
}

TEST(MiConic, EnumeratedFamiliesReachTheirOptimum) {
  std::vector<Setting> common;
  for (int32_t oa : {0, 1})
    for (int32_t presolve : {LRX_PRESOLVE_MODE_FREE, LRX_PRESOLVE_MODE_OFF})
      for (int32_t threads : {1, 4}) common.push_back({oa, presolve, threads});
  for (const Family &fam : families()) {
    std::vector<Setting> settings;
    for (const Setting &st : common) {
      // Under the sanitizers four threads run once per family (without outer approximation,
      // with presolve); the Release run takes every row.
      if (lyraxtest::kSanitized && st.threads > 1 &&
          (fam.onethread || st.outerapprox != 0 || st.presolve != LRX_PRESOLVE_MODE_FREE))
        continue;
      // The largest sizes: without and with outer approximation at one thread with presolve, and
      // without presolve at four threads (the smaller sizes of each family run every row).
      if (fam.large && !(st.presolve == LRX_PRESOLVE_MODE_FREE ? st.threads == 1 : st.outerapprox == 0 && st.threads == 4))
        continue;
      settings.push_back(st);
    }
    settings.insert(settings.end(), fam.extra.begin(), fam.extra.end());
    // Seed 11 under the sanitizers and for the largest sizes; the Release run takes the smaller
    // sizes with seed 12 (the sanitized run has had seed 11).
    for (uint32_t seed : {11u, 12u}) {
      if ((lyraxtest::kSanitized || fam.large) != (seed == 11u)) continue;
      micp_member mb = fam.make(seed);
      if (!mb.oracle.empty() || mb.binaries > 0) {
        mb.optimum = mb.binaries > 0 ? ownconicoptimum(mb) : oracleoptimum(mb.oracle);
        if (std::isnan(mb.optimum)) {
          ADD_FAILURE() << fam.name << ": the enumeration's oracle gave no answer";
          continue;
        }
      }
      for (const Setting &st : settings) {
        SCOPED_TRACE(testing::Message() << fam.name << " seed " << seed << " outer approximation " << st.outerapprox
                                        << " presolve " << st.presolve
                                        << " threads " << st.threads << " perspective " << st.perspective
                                        << " pump " << st.feaspump);
        TestTask tt;
        LRXtask_t t = tt.task;
        ASSERT_EQ(mb.build(t), 0);
        LRX_putintparam(t, LRX_IPAR_MIO_CONIC_OUTER_APPROXIMATION, st.outerapprox);
        LRX_putintparam(t, LRX_IPAR_PRESOLVE_USE, st.presolve);
        LRX_putintparam(t, LRX_IPAR_NUM_THREADS, st.threads);
        LRX_putintparam(t, LRX_IPAR_MIO_PERSPECTIVE_REFORMULATE, st.perspective);
        LRX_putintparam(t, LRX_IPAR_MIO_FEASPUMP_LEVEL, st.feaspump);
        LRX_putdouparam(t, LRX_DPAR_MIO_TOL_REL_GAP, 1e-9);
        Watch w;
        LRX_putcallbackfunc(t, onevent, &w);
        ASSERT_EQ(LRX_optimize(t), 0);
        LRXint32t solsta = -1, prosta = -1;
        LRX_getsolsta(t, LRX_SOL_ITG, &solsta);
        LRX_getprosta(t, LRX_SOL_ITG, &prosta);
        if (mb.optimum >= kInf) {
          EXPECT_EQ(prosta, LRX_PRO_STA_PRIM_INFEAS);
          continue;
        }
        ASSERT_EQ(solsta, LRX_SOL_STA_INTEGER_OPTIMAL);
        double obj = 0;
        LRX_getprimalobj(t, LRX_SOL_ITG, &obj);
        EXPECT_NEAR(obj, mb.optimum, 1e-6 * std::fmax(1.0, std::fabs(mb.optimum)));
        EXPECT_LE(w.worst, 1e-6);  // every announced solution (the final one may come without an event)
        double pobj, pcon, pvar, pbar, pcone, pitg, dobj, dcon, dvar, dbar, dcone;
        ASSERT_EQ(LRX_getsolutioninfo(t, LRX_SOL_ITG, &pobj, &pcon, &pvar, &pbar, &pcone, &pitg, &dobj, &dcon, &dvar,
                                      &dbar, &dcone),
                  0);
        LRXint32t n = 0;
        LRX_getnumvar(t, &n);
        std::vector<double> x(n);
        LRX_getxx(t, LRX_SOL_ITG, x.data());
        double scale = 1;
        for (double v : x) scale = std::fmax(scale, std::fabs(v));
        EXPECT_LE(pcone, 1e-6 * scale);
        EXPECT_LE(pitg, 1e-5);  // the search's integer tolerance
        EXPECT_LE(pcon, 1e-6 * scale);
        if (mb.quadratic) continue;
        LRXint32t numcones = -1, tasknum = 0, bytype = 0;
        LRX_getintinf(t, LRX_IINF_MIO_NUMCONE, &numcones);
        for (int32_t item : {LRX_IINF_MIO_NUMQCONES, LRX_IINF_MIO_NUMRQCONES, LRX_IINF_MIO_NUMPEXPCONES,
                             LRX_IINF_MIO_NUMDEXPCONES, LRX_IINF_MIO_NUMPPOWCONES, LRX_IINF_MIO_NUMDPOWCONES}) {
          LRXint32t k = -1;
          LRX_getintinf(t, item, &k);
          bytype += k;
        }
        LRX_getnumcone(t, &tasknum);
        EXPECT_EQ(numcones, tasknum);
        EXPECT_EQ(bytype, tasknum);
        // The cone variables and their split by type: every member of these cones is a
        // continuous variable of its own.
        LRXint32t conevar = -1, split = 0, members = 0;
        LRX_getintinf(t, LRX_IINF_MIO_NUMCONEVAR, &conevar);
        for (int32_t item : {LRX_IINF_MIO_NUMBINCONEVAR, LRX_IINF_MIO_NUMINTCONEVAR, LRX_IINF_MIO_NUMCONTCONEVAR}) {
          LRXint32t k = -1;
          LRX_getintinf(t, item, &k);
          split += k;
        }
        for (LRXint32t k = 0; k < tasknum; k++) {
          LRXint32t type = 0, nm = 0;
          double par = 0;
          LRX_getconeinfo(t, k, &type, &par, &nm);
          members += nm;
        }
        EXPECT_EQ(conevar, members);
        EXPECT_EQ(split, conevar);
      }
    }
  }
}

// The presolve's cone reformulations add variables and rows of their own: the
// split of a quadratic cone of seven members (outer approximation) into six
// three-member rotated cones, and the perspective form of the facility squares
// switched off by their binaries. The solution is reported in the user's
// variables: as many values as the task has, the objective the task's own costs
// give, on the user's rows and cones, equal to the run without the
// reformulation.
TEST(MiConic, ReformulationsReportTheUsersVariables) {
  struct Case {
    const char *what;
    micp_member mb;
    int32_t outerapprox, perspective;
    // The presolved problem's cones, and the rows it has more than without the
    // reformulation (-1: not compared, the presolve rounds after the split
    // substitute some of its rows away).
    int32_t quadcones, rquadcones, addedrows;
  };
  const Case cases[] = {
      {"least squares split", lyraxtest::micp_leastsquares(11, 4, 6, false), 1, 0, 0, 6, -1},
      {"facility perspective", lyraxtest::micp_facility(11, 4, 3), 0, 1, 0, 12, 12},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    double objective[2] = {0, 0};
    LRXint32t presolved[2][3] = {};
    for (int32_t on : {0, 1}) {
      TestTask tt;
      LRXtask_t t = tt.task;
      ASSERT_EQ(c.mb.build(t), 0);
      LRXint32t n0 = 0;
      LRX_getnumvar(t, &n0);
      LRX_putintparam(t, LRX_IPAR_MIO_CONIC_OUTER_APPROXIMATION, on ? c.outerapprox : 0);
      LRX_putintparam(t, LRX_IPAR_MIO_PERSPECTIVE_REFORMULATE, on ? c.perspective : 0);
      LRX_putintparam(t, LRX_IPAR_NUM_THREADS, 1);
      LRX_putdouparam(t, LRX_DPAR_MIO_TOL_REL_GAP, 1e-9);
      // One presolve pass: a second one after the root would also drop the
      // cones of the facilities the root closed, which the counts below do
      // not describe.
      LRX_putintparam(t, LRX_IPAR_MIO_ROOT_REPEAT_PRESOLVE_LEVEL, 0);
      ASSERT_EQ(LRX_optimize(t), 0);
      LRXint32t solsta = -1, n = 0;
      LRX_getsolsta(t, LRX_SOL_ITG, &solsta);
      ASSERT_EQ(solsta, LRX_SOL_STA_INTEGER_OPTIMAL);
      LRX_getintinf(t, LRX_IINF_MIO_PRESOLVED_NUMQCONES, &presolved[on][0]);
      LRX_getintinf(t, LRX_IINF_MIO_PRESOLVED_NUMRQCONES, &presolved[on][1]);
      LRX_getintinf(t, LRX_IINF_MIO_PRESOLVED_NUMCON, &presolved[on][2]);
      LRX_getnumvar(t, &n);
      ASSERT_EQ(n, n0);
      std::vector<double> x(n), cost(n);
      ASSERT_EQ(LRX_getxx(t, LRX_SOL_ITG, x.data()), 0);
      LRX_getc(t, cost.data());
      double byhand = 0;
      for (LRXint32t j = 0; j < n; j++) byhand += cost[j] * x[j];
      LRX_getprimalobj(t, LRX_SOL_ITG, &objective[on]);
      EXPECT_NEAR(byhand, objective[on], 1e-9 * std::fmax(1, std::fabs(byhand)));
      EXPECT_LE(coneviolation(t, x), 1e-6);
      double pobj, pcon, pvar, pbar, pcone, pitg, dobj, dcon, dvar, dbar, dcone;
      ASSERT_EQ(LRX_getsolutioninfo(t, LRX_SOL_ITG, &pobj, &pcon, &pvar, &pbar, &pcone, &pitg, &dobj, &dcon, &dvar,
                                    &dbar, &dcone),
                0);
      EXPECT_LE(pcon, 1e-6);
      EXPECT_LE(pvar, 1e-6);
    }
    if (c.mb.optimum < kInf) EXPECT_NEAR(objective[1], c.mb.optimum, 1e-6 * std::fmax(1, std::fabs(c.mb.optimum)));
    EXPECT_NEAR(objective[1], objective[0], 1e-6 * std::fmax(1, std::fabs(objective[0])));
    EXPECT_EQ(presolved[1][0], c.quadcones);
    EXPECT_EQ(presolved[1][1], c.rquadcones);
    if (c.addedrows >= 0) EXPECT_EQ(presolved[1][2] - presolved[0][2], c.addedrows);
  }
}

// Out of memory at allocations spread over LRX_optimize of a small member with
// outer approximation on: 1051 or the optimum, and nothing left allocated (no
// cut, row or relaxation task outlives the optimize).
TEST(MiConic, FailingAllocatorSweepWithOuterApproximation) {
  const micp_member mb = lyraxtest::micp_leastsquares(5, 3, 4, false);
  auto load = [&](LRXtask_t task) {
    ASSERT_EQ(mb.build(task), 0);
    LRX_putintparam(task, LRX_IPAR_NUM_THREADS, 1);
    LRX_putintparam(task, LRX_IPAR_MIO_CONIC_OUTER_APPROXIMATION, 1);
    LRX_putdouparam(task, LRX_DPAR_MIO_TOL_REL_GAP, 1e-9);
  };
  EXPECT_GT(lyraxtest::optimizesweep(load, mb.optimum, 60), 0);
}

}  // namespace
