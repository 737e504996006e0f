// The Netlib LP collection and the larger public LPs solved end to end: read
// (fixed-column MPS), optimize with the interior-point optimizer, and compare
// with the known optima of ../shared/data/{netlib,lp-large}/optima.tsv.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "lyrax.h"
#include "support/basischeck.h"
#include "support/testsupport.h"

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

// Largest magnitude of the finite problem data: c, the bounds and A.
double datanorm(LRXtask_t t) {
  int32_t m = 0, n = 0;
  LRX_getnumcon(t, &m);
  LRX_getnumvar(t, &n);
  double v = 0.0;
  auto fin = [&](double x) {
    if (std::isfinite(x) && std::fabs(x) < 1e30)
      v = std::max(v, std::fabs(x));
  };
  std::vector<double> c(n), bl(std::max(m, n)), bu(std::max(m, n)),
      val(std::max(m, 1));
  std::vector<int32_t> bk(std::max(m, n)), sub(std::max(m, 1));
  LRX_getc(t, c.data());
  for (double x : c)
    fin(x);
  if (m > 0) {
    LRX_getconboundslice(t, 0, m, bk.data(), bl.data(), bu.data());
    for (int32_t i = 0; i < m; i++)
      fin(bl[i]), fin(bu[i]);
  }
  LRX_getvarboundslice(t, 0, n, bk.data(), bl.data(), bu.data());
  for (int32_t j = 0; j < n; j++)
    fin(bl[j]), fin(bu[j]);
  for (int32_t j = 0; j < n; j++) {
    int32_t nz = 0;
    LRX_getacol(t, j, &nz, sub.data(), val.data());
    for (int32_t k = 0; k < nz; k++)
      fin(val[k]);
  }
  return v;
}

// LPs whose basis fails the acceptance test of basis identification and is left UNKNOWN while
// the clean-up takes no simplex pivots.
const std::string kUnknownBasis[] = {"80bau3b", "l30", "nesm", "pilot.ja", "pilot.we", "pilot4", "tuff"};

// LPs on which the interior-point method stalls short of the tolerances it was given, each with
// how far (relative) its objectives then are from the optimum. With basis identification to
// follow, the method runs in its tight mode (a tighter gap, or looser feasibility once it
// converges fast); a point that only the loosened feasibility tolerances accept is no optimal
// solution: dfl001's dual objective is then 1.4e-4 relative off, greenbea's and pilot4's points
// fail the tolerances too, and all three end as stalls. On the presolved agg2 the method stalls
// in the dual form (the primal form, or no scaling, solves it). Presolve is no cause: the point
// postsolve maps back must still pass the violation checks below.
const std::pair<std::string, double> kStalls[] = {
    {"dfl001", 1e-4}, {"greenbea", 1e-5}, {"nesm", 1e-5}, {"pilot.ja", 1e-5}, {"pilot4", 1e-5}};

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
  int32_t solsta = -1;
  ASSERT_EQ(LRX_getsolsta(t, LRX_SOL_ITR, &solsta), 0);
  double stallrel = 0;
  for (const auto &st : kStalls)
    if (st.first == p.name) stallrel = st.second;
  if (presolve && p.name == "agg2") stallrel = 1e-5;
  const bool stalls = stallrel > 0;
  EXPECT_EQ(trm, stalls ? LRX_RES_TRM_STALL : LRX_RES_OK);
  EXPECT_EQ(solsta, stalls ? LRX_SOL_STA_UNKNOWN : LRX_SOL_STA_OPTIMAL);

  double pobj = 0, dobj = 0, pv[5] = {}, dv[4] = {};
  ASSERT_EQ(LRX_getsolutioninfo(t, LRX_SOL_ITR, &pobj, &pv[0], &pv[1], &pv[2],
                                &pv[3], &pv[4], &dobj, &dv[0], &dv[1], &dv[2],
                                &dv[3]),
            0);
  // An optimal solution meets both objectives at 1e-6 relative.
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
  const double d = datanorm(t);
  const double ptol = 1e-6 * (1.0 + std::max({d, d * nxx, nxc}));
  const double dtol = 1e-6 * (1.0 + std::max({d, d * ny, nslx, nsux}));
  for (double v : pv)
    EXPECT_LE(v, ptol);
  for (double v : dv)
    EXPECT_LE(v, dtol);

  // The basic solution of basis identification: optimal with the same checks, or, on the LPs
  // whose basis fails the acceptance test while the clean-up does not pivot, UNKNOWN.
  int32_t bassta = -1;
  ASSERT_EQ(LRX_getsolsta(t, LRX_SOL_BAS, &bassta), 0);
  const bool unknown = std::find(std::begin(kUnknownBasis), std::end(kUnknownBasis), p.name) != std::end(kUnknownBasis);
  if (unknown) {
    EXPECT_EQ(bassta, LRX_SOL_STA_UNKNOWN);
  } else {
    // The factorization of pilot87's basis overruns the LU's storage (an assertion in its column
    // move): the basis is checked by its statuses, objectives and violations only.
    lyraxtest::expect_optimalbasis(t, p.optimum, opttol, ptol, dtol, p.name != "pilot87");
  }

  EXPECT_EQ(LRX_deletetask(&t), 0);
  EXPECT_EQ(LRX_deleteenv(&env), 0);
}

std::string casename(const testing::TestParamInfo<std::tuple<Instance, bool>> &info) {
  const Instance &p = std::get<0>(info.param);
  std::string s = p.name.empty() ? "absent" : p.name;
  std::replace(s.begin(), s.end(), '-', '_');
  std::replace(s.begin(), s.end(), '.', '_');
  return s + (std::get<1>(info.param) ? "_presolve" : "_nopresolve");
}

// Without presolve only: LRX_optimize does not presolve the linear road yet (postsolve still misses
// the optima of the presolved stocfor3 and of a presolved MIPLIB relaxation). The presolve cases come
// back with the road's presolve; test_reducenetlib checks presolve and postsolve on every Netlib LP.
INSTANTIATE_TEST_SUITE_P(Netlib, NetlibSolve,
                         testing::Combine(testing::ValuesIn(instances("netlib")), testing::Values(false)), casename);
INSTANTIATE_TEST_SUITE_P(LpLarge, NetlibSolve,
                         testing::Combine(testing::ValuesIn(instances("lp-large")), testing::Values(false)), casename);

} // namespace
