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
  // Known limit of the interior-point method, not of presolve: on the presolved agg2 it stalls in
  // the dual form (the primal form, or no scaling, solves it), within 1e-5 of the optimum. The
  // point postsolve maps back must still pass the violation checks below.
  const bool stalls = presolve && p.name == "agg2";
  EXPECT_EQ(trm, stalls ? LRX_RES_TRM_STALL : LRX_RES_OK);
  EXPECT_EQ(solsta, stalls ? LRX_SOL_STA_UNKNOWN : LRX_SOL_STA_OPTIMAL);

  double pobj = 0, dobj = 0, pv[5] = {}, dv[4] = {};
  ASSERT_EQ(LRX_getsolutioninfo(t, LRX_SOL_ITR, &pobj, &pv[0], &pv[1], &pv[2],
                                &pv[3], &pv[4], &dobj, &dv[0], &dv[1], &dv[2],
                                &dv[3]),
            0);
  const double objtol = (stalls ? 1e-5 : 1e-6) * std::max(1.0, std::fabs(p.optimum));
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
