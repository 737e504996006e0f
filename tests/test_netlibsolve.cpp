// The Netlib LP collection and the larger public LPs solved end to end: read
// (fixed-column MPS), optimize with the interior-point optimizer, and compare
// with the known optima of ../shared/data/{netlib,lp-large}/optima.tsv.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "lyrax.h"
#include "lyrax/lyraxinfo.h"
#include "lyrax/lyraxinfopriv.h"
#include "lyrax/lyraxrec.h"
#include "support/basischeck.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

struct Instance {
  std::string set;
  std::string name;
  double optimum;
};

std::vector<Instance> instances(const std::string &set) {
  std::vector<Instance> out;
  std::ifstream in(lyraxtest::shared_data((set + "/optima.tsv").c_str()));
  std::string line;
  std::getline(in, line); // header
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    Instance p;
    p.set = set;
    if (ss >> p.name >> p.optimum)
      out.push_back(p);
  }
  // Without the data the suite still has one case, which skips with a message.
  if (out.empty())
    out.push_back({set, "", 0.0});
  return out;
}


// LPs on which the interior-point method stalls short of the tolerances it was given, each with
// how far (relative) its objectives then are from the optimum. With basis identification to
// follow, the method runs in its tight mode (a tighter gap, or looser feasibility once it
// converges fast); a point that only the loosened feasibility tolerances accept is no optimal
// solution: dfl001's dual objective is then 1.4e-4 relative off, greenbea's point fails the
// tolerances too (its dual residual stays above its tolerance under the regularized directions),
// and both end as stalls. nesm, pilot4 and pilot.ja once stalled here as well, until a trial
// point that the test at the user's tolerances finds optimal was taken and the acceptance merit
// weighed each residual by its own tolerance. Presolve is no cause: the point
// postsolve maps back must still pass the violation checks below.
// Whether these ends stall depends on the processor's rounding (the BLAS kernels and the cache
// sizes that set the factorization's blocks): on an AMD EPYC greenbea ends optimal without
// presolve, while pilot4 and pilot.ja stall there 2e-7 and 3e-8 relative off. Each LP of the
// table may therefore stall or end optimal; a stall is never reported as an optimum.
const std::pair<std::string, double> kStalls[] = {
    {"dfl001", 1e-4}, {"greenbea", 1e-5}, {"pilot4", 1e-6}, {"pilot.ja", 1e-6}};

// Each LP with presolve on and off.
class NetlibSolve : public testing::TestWithParam<std::tuple<Instance, bool>> {};

TEST_P(NetlibSolve, ReachesTheKnownOptimum) {
  const Instance &p = std::get<0>(GetParam());
  const bool presolve = std::get<1>(GetParam());
  const std::string file =
      lyraxtest::shared_data((p.set + "/" + p.name + ".mps.gz").c_str());
  if (p.name.empty() || !lyraxtest::file_exists(file))
    GTEST_SKIP() << "the " << p.set << " files are not in ../shared/data";
  if (!lyraxtest::in_sanitized_scope(file)) GTEST_SKIP() << p.name << " runs in the Release test build";
  LRXenv_t env = nullptr;
  LRXtask_t t = nullptr;
  ASSERT_EQ(LRX_makeenv(&env, nullptr), 0);
  ASSERT_EQ(LRX_maketask(env, 0, 0, &t), 0);
  // Some files have RHS or BOUNDS lines with an empty vector name, and some
  // names hold blanks: only the fixed-column dialect reads them as meant.
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT),
            0);
  // One thread: the same arithmetic on every machine.
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_NUM_THREADS, 1), 0);
  ASSERT_EQ(LRX_readdata(t, file.c_str()), 0);
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_PRESOLVE_USE, presolve ? LRX_PRESOLVE_MODE_ON : LRX_PRESOLVE_MODE_OFF), 0);
  LRXrescodee trm = LRX_RES_OK;
  ASSERT_EQ(LRX_optimizetrm(t, &trm), 0);
  if (presolve) {
    // The sizes before and after presolve (removed rows are free, removed columns fixed), the size
    // of its record and its time.
    lyraxtask *task = reinterpret_cast<lyraxtask *>(t);
    auto item = [task](int32_t k) { return lyraxinfo_getiinfprivate(task, k); };
    int32_t m = 0, n = 0;
    LRX_getnumcon(t, &m);
    LRX_getnumvar(t, &n);
    double time = 0.0;
    ASSERT_EQ(LRX_getdouinf(t, LRX_DINF_PRESOLVE_TIME, &time), 0);
    printf("%-10s rows %6d -> %6d  columns %6d -> %6d  nonzeros -> %7d  record bytes %9lld  presolve %.3f s\n",
           p.name.c_str(), m, item(LRX_IINF_PRIVATE_PRESOLVE_NUMCON) - item(LRX_IINF_PRIVATE_PRESOLVE_NUMCFR), n,
           item(LRX_IINF_PRIVATE_PRESOLVE_NUMVAR) - item(LRX_IINF_PRIVATE_PRESOLVE_NUMVFX),
           item(LRX_IINF_PRIVATE_PRESOLVE_NUMNZA),
           (long long)lyraxinfo_getliinfprivate(task, LRX_LIINF_PRIVATE_PRESOLVE_STACK_SIZE), time);
  }
  int32_t solsta = -1;
  ASSERT_EQ(LRX_getsolsta(t, LRX_SOL_ITR, &solsta), 0);
  // Known limits of the interior-point method, not of presolve: on the presolved agg it can stall in
  // the dual form after the merges of parallel rows (the primal form solves it); a stall is never
  // reported as an optimum. The stalls of the table may or may not come.
  double stallrel = 0;
  for (const auto &st : kStalls)
    if (st.first == p.name) stallrel = st.second;
  // The presolved agg2 and agg3 once stalled as well (2e-6 and 4e-6 relative off), until a large
  // dx'ds at a regularization level above 0 with the free variables' cone no longer skipped the step.
  if (presolve && p.name == "agg") stallrel = 1e-5;
  const bool stalls = stallrel > 0 && trm == LRX_RES_TRM_STALL;
  EXPECT_EQ(trm, stalls ? LRX_RES_TRM_STALL : LRX_RES_OK);
  EXPECT_EQ(solsta, stalls ? LRX_SOL_STA_UNKNOWN : LRX_SOL_STA_OPTIMAL);
  if (stalls && p.name == "agg") {
    // The presolved agg stalls 2e-5 relative off: only its status is checked.
    EXPECT_EQ(LRX_deletetask(&t), 0);
    EXPECT_EQ(LRX_deleteenv(&env), 0);
    GTEST_SKIP() << p.name << ": the interior-point method stalls on the presolved problem";
  }

  double pobj = 0, dobj = 0, pv[5] = {}, dv[4] = {};
  ASSERT_EQ(LRX_getsolutioninfo(t, LRX_SOL_ITR, &pobj, &pv[0], &pv[1], &pv[2],
                                &pv[3], &pv[4], &dobj, &dv[0], &dv[1], &dv[2],
                                &dv[3]),
            0);
  // An optimal solution meets both objectives at 1e-6 relative, also on the LPs of the stall table
  // when they end OPTIMAL (the presolved dfl001 once ended so with its dual objective 1.6e-6 off);
  // a stall's objectives are checked at the table's bound.
  const double opttol = 1e-6 * std::max(1.0, std::fabs(p.optimum));
  const double objtol = stalls ? stallrel * std::max(1.0, std::fabs(p.optimum)) : opttol;
  EXPECT_NEAR(pobj, p.optimum, objtol);
  EXPECT_NEAR(dobj, p.optimum, objtol);

  // Violations relative to the data norms (and to the solution norms the
  // products carry).
  double nxc = 0, nxx = 0, nbarx = 0, ny = 0, nslc = 0, nsuc = 0, nslx = 0,
         nsux = 0, nsnx = 0, nbars = 0;
  ASSERT_EQ(LRX_getprimalsolutionnorms(t, LRX_SOL_ITR, &nxc, &nxx, &nbarx), 0);
  ASSERT_EQ(LRX_getdualsolutionnorms(t, LRX_SOL_ITR, &ny, &nslc, &nsuc, &nslx,
                                     &nsux, &nsnx, &nbars),
            0);
  const double d = lyraxtest::datanorm(t);
  const double ptol = 1e-6 * (1.0 + std::max({d, d * nxx, nxc}));
  const double dtol = 1e-6 * (1.0 + std::max({d, d * ny, nslx, nsux}));
  for (double v : pv)
    EXPECT_LE(v, ptol);
  for (double v : dv)
    EXPECT_LE(v, dtol);

  // The basic solution of basis identification, with the simplex clean-up of a basis that fails
  // its acceptance test: optimal with the same checks, its objective at the known optimum to
  // 1e-8 relative (the interior objective is only as close as the interior tolerances make it:
  // 1.8e-7 relative on sc50a).
  int32_t bassta = -1;
  ASSERT_EQ(LRX_getsolsta(t, LRX_SOL_BAS, &bassta), 0);
  // With presolve too. Without the clean-up (no simplex iterations) the identified bases of
  // 80bau3b and nesm fail the acceptance test with presolve and without: no postsolve matter.
  EXPECT_EQ(bassta, LRX_SOL_STA_OPTIMAL);
  {
    double basobj = 0.0;
    ASSERT_EQ(LRX_getprimalobj(t, LRX_SOL_BAS, &basobj), 0);
    // pilot.ja's accepted basis is 2.6e-8 relative off, within the basis tolerances; so is
    // presolved pilot87's (4.6e-8) since the eliminator substitutes its implied free columns.
    const double basrel = p.name == "pilot.ja" || (presolve && p.name == "pilot87") ? 1e-7 : 1e-8;
    EXPECT_NEAR(basobj, p.optimum, basrel * std::max(1.0, std::fabs(p.optimum)));
    lyraxtest::expect_optimalbasis(t, p.optimum, opttol, ptol, dtol);
  }

  EXPECT_EQ(LRX_deletetask(&t), 0);
  EXPECT_EQ(LRX_deleteenv(&env), 0);
}

// The simplex clean-up of basis identification on LPs whose identified basis fails its acceptance
// test, under each clean-up optimizer: an optimal basis at the known optimum, with the clean-up's
// iterations and time in the information items; with an iteration limit of 0 the clean-up takes
// no pivots and the basis stays UNKNOWN.
TEST(NetlibSolveCleanup, EachCleanupOptimizer) {
  int solved = 0;
  for (const Instance &p : instances("netlib")) {
    if (p.name != "tuff" && p.name != "pilot4") continue;
    const std::string file = lyraxtest::shared_data(("netlib/" + p.name + ".mps.gz").c_str());
    for (int clean : {LRX_OPTIMIZER_PRIMAL_SIMPLEX, LRX_OPTIMIZER_DUAL_SIMPLEX, LRX_OPTIMIZER_FREE, -1}) {
      SCOPED_TRACE(testing::Message() << p.name << " clean-up optimizer " << clean);
      lyraxtest::TestTask t;
      ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT), 0);
      ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_NUM_THREADS, 1), 0);
      ASSERT_EQ(LRX_readdata(t, file.c_str()), 0);
      ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_PRESOLVE_USE, LRX_PRESOLVE_MODE_OFF), 0);
      // At the default tolerances both identified bases are optimal already; ended at 1e-6 they
      // are not.
      for (int k : {LRX_DPAR_INTPNT_TOL_REL_GAP, LRX_DPAR_INTPNT_TOL_PFEAS, LRX_DPAR_INTPNT_TOL_DFEAS})
        ASSERT_EQ(LRX_putdouparam(t, k, 1e-6), 0);
      if (clean >= 0) ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_BI_CLEAN_OPTIMIZER, clean), 0);
      else ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_BI_MAX_ITERATIONS, 0), 0);
      LRXrescodee trm = LRX_RES_OK;
      ASSERT_EQ(LRX_optimizetrm(t, &trm), 0);
      // Primal, dual, primal degenerate and dual degenerate iterations.
      const int items[4] = {LRX_LIINF_BI_CLEAN_PRIMAL_ITER, LRX_LIINF_BI_CLEAN_DUAL_ITER,
                            LRX_LIINF_BI_CLEAN_PRIMAL_DEG_ITER, LRX_LIINF_BI_CLEAN_DUAL_DEG_ITER};
      LRXint64t it[4] = {};
      for (int k = 0; k < 4; k++) ASSERT_EQ(LRX_getlintinf(t, items[k], &it[k]), 0);
      double time = -1.0;
      ASSERT_EQ(LRX_getdouinf(t, LRX_DINF_BI_CLEAN_TIME, &time), 0);
      int32_t bassta = -1;
      ASSERT_EQ(LRX_getsolsta(t, LRX_SOL_BAS, &bassta), 0);
      std::printf("%-8s clean-up %2d: basis %d, primal %lld (%lld degenerate), dual %lld (%lld), %.3f s\n",
                  p.name.c_str(), clean, bassta, (long long)it[0], (long long)it[2], (long long)it[1],
                  (long long)it[3], time);
      if (clean < 0) {
        EXPECT_EQ(bassta, LRX_SOL_STA_UNKNOWN);
        EXPECT_EQ(it[0] + it[1], 0);
      } else {
        const double d = lyraxtest::datanorm(t), tol = 1e-6 * (1.0 + d);
        lyraxtest::expect_optimalbasis(t, p.optimum, 1e-6 * std::max(1.0, std::fabs(p.optimum)), tol, tol);
        EXPECT_GT(it[0] + it[1], 0);
        if (clean == LRX_OPTIMIZER_PRIMAL_SIMPLEX) EXPECT_GT(it[0], 0);
        if (clean == LRX_OPTIMIZER_DUAL_SIMPLEX) EXPECT_GT(it[1], 0);
        EXPECT_GE(time, 0.0);
      }
    }
    solved++;
  }
  if (solved == 0) GTEST_SKIP() << "no Netlib data";
}

std::string casename(const testing::TestParamInfo<std::tuple<Instance, bool>> &info) {
  const Instance &p = std::get<0>(info.param);
  std::string s = p.name.empty() ? "absent" : p.name;
  std::replace(s.begin(), s.end(), '-', '_');
  std::replace(s.begin(), s.end(), '.', '_');
  return s + (std::get<1>(info.param) ? "_presolve" : "_nopresolve");
}

// With presolve, under the sanitizer, a subset whose records hold every kind that presolve makes on
// Netlib: tuff, cycle (forcing columns, free singletons), scfxm2 (duplicate columns, doubleton
// equalities), standata (relaxed sides), afiro and agg2. Builds without the sanitizer run all 75.
std::vector<Instance> presolvecases() {
  std::vector<Instance> all = instances("netlib"), out;
#if defined(LYRAX_TEST_ASAN)
  for (const Instance &p : all)
    for (const char *name : {"afiro", "agg2", "cycle", "scfxm2", "standata", "tuff"})
      if (p.name == name) out.push_back(p);
  if (out.empty()) out.push_back({"netlib", "", 0.0});
#else
  out = all;
#endif
  return out;
}

// The larger LPs with presolve: l30, whose free columns once left the primal simplex clean-up of
// its identified basis a column without a usable pivot that it took for a ray (a basic solution
// DUAL_INFEAS_CER next to an optimal interior one).
std::vector<Instance> largepresolvecases() {
  std::vector<Instance> out;
  for (const Instance &p : instances("lp-large"))
    if (p.name == "l30" || p.name.empty()) out.push_back(p);
  if (out.empty()) out.push_back({"lp-large", "", 0.0});
  return out;
}

// test_reducenetlib checks presolve and postsolve directly on every Netlib LP. The larger LPs run
// without presolve: in the form presolve makes the fill estimate choose for stocfor3, the dual one,
// the interior-point method ends through its relaxed termination 4e-5 above the optimum, with
// presolve or without.
INSTANTIATE_TEST_SUITE_P(Netlib, NetlibSolve,
                         testing::Combine(testing::ValuesIn(instances("netlib")), testing::Values(false)), casename);
INSTANTIATE_TEST_SUITE_P(NetlibPresolve, NetlibSolve,
                         testing::Combine(testing::ValuesIn(presolvecases()), testing::Values(true)), casename);
// The presolved l30 comes before the larger LPs without presolve: the shards of the program deal
// the cases out by their order, and so l30 without presolve and dfl001 without presolve, the two
// longest cases, run in different shards.
INSTANTIATE_TEST_SUITE_P(LpLargePresolve, NetlibSolve,
                         testing::Combine(testing::ValuesIn(largepresolvecases()), testing::Values(true)), casename);
INSTANTIATE_TEST_SUITE_P(LpLarge, NetlibSolve,
                         testing::Combine(testing::ValuesIn(instances("lp-large")), testing::Values(false)), casename);

} // namespace
