// The primal heuristics through LRX_optimize: every integer solution the
// search reports is checked against the task's own data as it arrives, the
// objectives never get worse; a start solution from CBC is constructed and
// ends the search at its optimum, an infeasible one is refused; the
// heuristic levels keep the optima and the runs repeat exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lyrax.h"
#include "support/cbcref.h"
#include "support/miotaskcheck.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

struct Entry {
  std::string name;
  double optimum;
};

std::vector<Entry> ci() {
  std::vector<Entry> out;
  std::ifstream in(lyraxtest::shared_data("miplib3/optima.tsv"));
  std::string line, set;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream s(line);
    Entry e;
    if (s >> e.name >> e.optimum >> set && set == "ci") out.push_back(e);
  }
  return out;
}

std::string pathof(const std::string &name) { return lyraxtest::shared_data(("miplib3/" + name + ".mps.gz").c_str()); }

// What the callback saw: each reported solution's violations and objective.
struct Oracle {
  int32_t solutions = 0;
  double worst = 0, lastobj = NAN;
  int32_t worse = 0;
  double sense = 1;
  std::vector<std::string> faults;
};

LRXint32t onevent(LRXtask_t task, void *h, LRXint32t code, const double *dinf, const LRXint32t *, const LRXint64t *) {
  if (code != LRX_CALLBACK_NEW_INT_MIO) return 0;
  Oracle *o = static_cast<Oracle *>(h);
  LRXint32t n = 0;
  LRX_getnumvar(task, &n);
  std::vector<double> x(n);
  if (LRX_getxx(task, LRX_SOL_ITG, x.data()) != 0) {
    o->faults.push_back("no integer solution at the event");
    return 0;
  }
  const auto v = lyraxtest::mio_violations(task, x.data());
  o->solutions++;
  if (v.integrality > 1e-5 || v.row > 1e-6 || v.bound > 1e-6) {
    char text[160];
    std::snprintf(text, sizeof text, "solution %d: integrality %.3g rows %.3g bounds %.3g", o->solutions,
                  v.integrality, v.row, v.bound);
    o->faults.push_back(text);
  }
  const double z = dinf[LRX_DINF_MIO_OBJ_INT];
  if (!std::isnan(o->lastobj) && o->sense * (z - o->lastobj) > 1e-9 * std::fmax(1, std::fabs(z))) o->worse++;
  o->lastobj = z;
  return 0;
}

struct Outcome {
  int32_t r = -1, solsta = -1, branches = 0, construct = 0;
  double objint = NAN, constructobj = NAN;
};

Outcome optimize(LRXtask_t task, int32_t threads, double maxtime, int32_t level, Oracle *oracle,
                 int32_t presolve = LRX_PRESOLVE_MODE_OFF) {
  LRX_putintparam(task, LRX_IPAR_NUM_THREADS, threads);
  LRX_putintparam(task, LRX_IPAR_PRESOLVE_USE, presolve);
  LRX_putintparam(task, LRX_IPAR_MIO_HEURISTIC_LEVEL, level);
  LRX_putdouparam(task, LRX_DPAR_MIO_TOL_REL_GAP, 0.0);
  LRX_putdouparam(task, LRX_DPAR_MIO_MAX_TIME, maxtime);
  if (oracle) {
    LRXint32t sense = 0;
    LRX_getobjsense(task, &sense);
    oracle->sense = sense == LRX_OBJECTIVE_SENSE_MAXIMIZE ? -1 : 1;
    LRX_putcallbackfunc(task, onevent, oracle);
  }
  Outcome out;
  out.r = LRX_optimize(task);
  LRX_getsolsta(task, LRX_SOL_ITG, &out.solsta);
  LRX_getdouinf(task, LRX_DINF_MIO_OBJ_INT, &out.objint);
  LRX_getintinf(task, LRX_IINF_MIO_NUM_BRANCH, &out.branches);
  LRX_getintinf(task, LRX_IINF_MIO_CONSTRUCT_SOLUTION, &out.construct);
  LRX_getdouinf(task, LRX_DINF_MIO_CONSTRUCT_SOLUTION_OBJ, &out.constructobj);
  LRX_putcallbackfunc(task, nullptr, nullptr);
  return out;
}

void read(lyraxtest::TestTask &t, const std::string &name) {
  LRX_putintparam(t.task, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT);
  ASSERT_EQ(LRX_readdata(t.task, pathof(name).c_str()), 0) << name;
}

#if defined(LYRAX_TEST_ASAN)
// Under the sanitizers: instances where the root pass, the dives and the
// tree find solutions within the limit; the Release build takes every one.
constexpr double kLimit = 0.5;
bool wanted(const std::string &name) {
  for (const char *n : {"p0033", "lseu", "dcmulti", "bell5", "fixnet6", "vpm2", "misc03", "modglob"})
    if (name == n) return true;
  return false;
}
const char *const kStarts[] = {"p0033", "flugpl"};
#else
constexpr double kLimit = 0.25;
bool wanted(const std::string &) { return true; }
const char *const kStarts[] = {"p0033", "flugpl", "lseu", "mod008"};
#endif

// Every ci instance (under the sanitizers a named subset) at 1 and 4 threads,
// presolve off and on: the solutions of the presolved problem are checked as
// the task's, after postsolve. Each instance runs one of the four settings,
// in turn.
TEST(MioHeur, EveryReportedSolutionIsFeasible) {
  const std::vector<Entry> all = ci();
  ASSERT_FALSE(all.empty());
  int32_t checked = 0, k = 0;
  for (const Entry &e : all) {
    if (!wanted(e.name)) continue;
    const int32_t run = k++ % 4;
    const int32_t threads = run % 2 ? 4 : 1;
    const int32_t presolve = run < 2 ? LRX_PRESOLVE_MODE_OFF : LRX_PRESOLVE_MODE_ON;
    const std::string what =
        e.name + " threads " + std::to_string(threads) + (run < 2 ? " presolve off" : " presolve on");
    lyraxtest::TestTask t;
    read(t, e.name);
    Oracle o;
    const Outcome r = optimize(t.task, threads, kLimit, 3, &o, presolve);
    EXPECT_TRUE(r.r == 0 || r.r == LRX_RES_TRM_MAX_TIME) << what << " " << r.r;
    for (const std::string &f : o.faults) ADD_FAILURE() << what << ": " << f;
    EXPECT_EQ(o.worse, 0) << what;
    // The final solution too, whatever was announced.
    if (r.solsta == LRX_SOL_STA_INTEGER_OPTIMAL || r.solsta == LRX_SOL_STA_PRIM_FEAS) {
      LRXint32t n = 0;
      LRX_getnumvar(t.task, &n);
      std::vector<double> x(n);
      ASSERT_EQ(LRX_getxx(t.task, LRX_SOL_ITG, x.data()), 0);
      const auto v = lyraxtest::mio_violations(t.task, x.data());
      EXPECT_LE(v.integrality, 1e-5) << what;
      EXPECT_LE(v.row, 1e-6) << what;
      EXPECT_LE(v.bound, 1e-6) << what;
      if (!std::isnan(o.lastobj)) EXPECT_LE(o.sense * (r.objint - o.lastobj), 1e-9 * std::fmax(1, std::fabs(r.objint)))
          << what;
    }
    if (o.solutions > 0) {
      EXPECT_GE(o.sense * (r.objint - e.optimum), -1e-6 * std::fmax(1, std::fabs(e.optimum))) << what;
      checked++;
    }
    std::printf("%-36s %d solutions, objective %.10g (optimum %.10g)\n", what.c_str(), o.solutions, r.objint,
                e.optimum);
  }
  EXPECT_GT(checked, 0);
}

// CBC's optimal column values; false when cbc is missing or fails.
bool cbcsolution(const std::string &name, int32_t n, std::vector<double> &x) {
  return lyraxtest::file_exists("/usr/bin/cbc") &&
         lyraxtest::referencesolution(pathof(name), n, x);
}

void putstart(LRXtask_t task, const std::vector<double> &x) {
  ASSERT_EQ(LRX_putsolution(task, LRX_SOL_ITG, nullptr, nullptr, nullptr, nullptr, x.data(), nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr),
            0);
}

TEST(MioHeur, StartSolutionFromCbc) {
  if (!lyraxtest::file_exists("/usr/bin/cbc")) GTEST_SKIP() << "cbc (coinor-cbc) is not installed";
  const std::vector<Entry> all = ci();
  for (const char *name : kStarts) {
    double optimum = NAN;
    for (const Entry &e : all)
      if (e.name == name) optimum = e.optimum;
    ASSERT_FALSE(std::isnan(optimum)) << name;
    const double tol = 1e-6 * std::fmax(1, std::fabs(optimum));
    lyraxtest::TestTask t;
    read(t, name);
    LRXint32t n = 0;
    LRX_getnumvar(t.task, &n);
    std::vector<double> x;
    ASSERT_TRUE(cbcsolution(name, n, x)) << name;
    // The optimum as the start: constructed, and the search ends there.
    putstart(t.task, x);
    Oracle o;
    Outcome r = optimize(t.task, 1, 30, 3, &o);
    EXPECT_EQ(r.construct, 1) << name;
    EXPECT_NEAR(r.constructobj, optimum, tol) << name;
    EXPECT_NEAR(r.objint, optimum, tol) << name;
    for (const std::string &f : o.faults) ADD_FAILURE() << name << ": " << f;
    EXPECT_EQ(o.worse, 0) << name;
    // An integer start outside its bounds: tried and refused; the search goes on.
    LRXint32t first = -1;
    for (LRXint32t j = 0; j < n && first < 0; j++) {
      LRXint32t type = 0;
      LRX_getvartype(t.task, j, &type);
      if (type == LRX_VAR_TYPE_INT) first = j;
    }
    ASSERT_GE(first, 0);
    LRXint32t bk = 0;
    double lo = 0, up = 0;
    LRX_getvarbound(t.task, first, &bk, &lo, &up);
    x[first] = up + 5;
    putstart(t.task, x);
    r = optimize(t.task, 1, 30, 3, nullptr);
    EXPECT_EQ(r.construct, -1) << name;
    if (r.solsta == LRX_SOL_STA_INTEGER_OPTIMAL) EXPECT_NEAR(r.objint, optimum, tol) << name;
    std::printf("%s: start constructed, infeasible start refused (%s)\n", name,
                r.solsta == LRX_SOL_STA_INTEGER_OPTIMAL ? "optimum reached" : "time limit");
  }
}


#if defined(LYRAX_TEST_ASAN)
const char *const kProved[] = {"p0033"};
#else
const char *const kProved[] = {"p0033", "flugpl"};
#endif

// The optima at every heuristic level, the same at 1 and 4 threads, and
// repeated runs reach the same objective with the same number of branches.
TEST(MioHeur, LevelsKeepOptimaAndRunsRepeat) {
  const std::vector<Entry> all = ci();
  for (const char *name : kProved) {
    double optimum = NAN;
    for (const Entry &e : all)
      if (e.name == name) optimum = e.optimum;
    const double tol = 1e-6 * std::fmax(1, std::fabs(optimum));
    for (int32_t level = 0; level <= 3; level++) {
      for (int32_t threads : {1, 4}) {
        const std::string what = std::string(name) + " level " + std::to_string(level) + " threads " +
                                 std::to_string(threads);
        Outcome runs[2];
        for (Outcome &r : runs) {
          lyraxtest::TestTask t;
          read(t, name);
          r = optimize(t.task, threads, -1, level, nullptr);
        }
        EXPECT_EQ(runs[0].r, 0) << what;
        EXPECT_EQ(runs[0].solsta, LRX_SOL_STA_INTEGER_OPTIMAL) << what;
        EXPECT_NEAR(runs[0].objint, optimum, tol) << what;
        EXPECT_EQ(runs[1].objint, runs[0].objint) << what;
        EXPECT_EQ(runs[1].branches, runs[0].branches) << what;
        std::printf("%s: %d branches\n", what.c_str(), runs[0].branches);
      }
    }
  }
}

}  // namespace
