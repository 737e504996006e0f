// The first generation checked against the live factorization on the linear
// interior-point iteration's own Newton systems: at every iteration of the
// homogeneous method on Netlib LPs (with and without free variables, upper
// bounds and dense columns) and on l30 (Release build), the system the live
// set-and-factor slot solves is set up, factored with its tau border and
// solved by the first generation (slots 0, 3 and 5) on one and on four
// threads. Both directions (x, A'y and tau: degen3 has dependent rows) are
// compared with each other and measured against the system itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "homo/ipfacfg.h"
#include "support/fgnewton.h"
#include "support/mathfixture.h"
#include "support/testsupport.h"

namespace {

using lyraxtest::FgOracle;
using lyraxtest::InternalLp;

struct OracleCase {
  const char *file;
  bool free, dense;  // free variables (the cone group), dense columns in the first generation
  // The directions are compared while the weights' spread is at most this;
  // beyond it only the residuals are, the live one's held to livefloor.
  double compareupto = 1e19, livefloor = 0.0;
};

class IpfacFgOracle : public testing::TestWithParam<OracleCase> {};

// The normal matrix's condition grows with the spread of the column weights
// (x/s, largest over smallest). The directions of the two generations are
// held to 1e-8 relative while the spread is at most 1e11 and to 1e-19 times
// the spread beyond it, and so are the residuals. Past a spread of 1e19 the
// systems are singular to working precision and only the statuses are
// checked; past 1e15 the first generation's sparse LDL may refuse a pivot
// (status 2) where the live factor boosts it. On l30 the live solve's own
// residual grows to 1e-7 from a spread of 1e8 on (its free variables' group
// sits in the dense part, and the iteration starts with refinement of the
// solves off): from there on the residuals, not the directions, are
// compared, the live one's below 1e-6. degen3 has dependent rows: its
// normal matrix is singular, and once its smallest pivots fall to
// rounding level (a spread of 1e12) the directions, which the pivots then
// decide, are compared through the residuals alone.
double tolerance(double spread) { return 1e-8 * std::max(1.0, spread / 1e11); }

TEST_P(IpfacFgOracle, BothGenerationsSolveTheIterationsSystems) {
  const OracleCase &k = GetParam();
  const std::string path = lyraxtest::shared_data(k.file);
  if (!lyraxtest::file_exists(path)) GTEST_SKIP() << path;
  if (!lyraxtest::in_sanitized_scope(path)) GTEST_SKIP() << path << " runs in the Release test build";
  InternalLp P;
  ASSERT_TRUE(lyraxtest::internallp(path, P)) << k.file;
  EXPECT_EQ(P.nf > 0, k.free) << k.file;
  lyraxtest::MathEnv env(lyraxtest::kCblasClass);
  FgOracle o(env.sys, env.pool, env.pool, env.T, P, {1, 4}, 200);
  ASSERT_TRUE(o.run()) << k.file;
  ASSERT_EQ(o.failedsetup, 0) << k.file;
  EXPECT_EQ(o.times.numdense > 0, k.dense) << k.file;
  // The systems of the iterations up to the last few (a stalling end may
  // regularize its systems, which are not compared).
  ASSERT_GE(o.numiter, 5) << k.file;
  ASSERT_GE((int32_t)o.dirs.size(), 5) << k.file;
  EXPECT_GE(o.dirs.back().iter + 3, o.numiter) << k.file;
  int32_t strict = 0;
  for (const lyraxtest::FgDirection &d : o.dirs) {
    const std::string at = std::string(k.file) + " iteration " + std::to_string(d.iter);
    const double tol = tolerance(d.spread);
    if (d.spread > 1e15) EXPECT_TRUE(d.status3 == 0 || d.status3 == 2) << at;
    else ASSERT_EQ(d.status3, 0) << at;
    if (tol >= 1.0 || d.status3 != 0) continue;
    ASSERT_EQ(d.status5, 0) << at;
    if (d.spread <= k.compareupto) {
      EXPECT_LE(d.difference(0), tol) << at << " spread " << d.spread;
      EXPECT_LE(d.threaddifference(), tol) << at << " spread " << d.spread;
    }
    for (double r : d.fgresid) EXPECT_LE(r, tol) << at << " spread " << d.spread;
    const double livetol = d.spread <= k.compareupto ? tol : std::max(tol, k.livefloor);
    EXPECT_LE(d.liveresid, livetol) << at << " spread " << d.spread;
    if (tol == 1e-8) strict++;
  }
  // The first iteration (weights 1 or 2) and at least one after it at 1e-8.
  EXPECT_EQ(tolerance(o.dirs.front().spread), 1e-8) << k.file;
  EXPECT_GE(strict, 2) << k.file;
  // The middle iteration is held to its tolerance too.
  EXPECT_LT(tolerance(o.dirs[o.dirs.size() / 2].spread), 1.0) << k.file;
}

INSTANTIATE_TEST_SUITE_P(Netlib, IpfacFgOracle,
                         testing::Values(OracleCase{"netlib/afiro.mps.gz", false, false},
                                         OracleCase{"netlib/scfxm2.mps.gz", false, false},
                                         OracleCase{"netlib/capri.mps.gz", true, false},
                                         OracleCase{"netlib/stair.mps.gz", true, false},
                                         OracleCase{"netlib/modszk1.mps.gz", true, false},
                                         OracleCase{"netlib/fit1p.mps.gz", false, true},
                                         OracleCase{"netlib/seba.mps.gz", false, true},
                                         OracleCase{"netlib/degen3.mps.gz", false, false, 1e12},
                                         OracleCase{"lp-large/l30.mps.gz", true, true, 1e8, 1e-6}),
                         [](const testing::TestParamInfo<OracleCase> &i) {
                           std::string s = i.param.file;
                           s = s.substr(s.find('/') + 1);
                           return s.substr(0, s.find('.'));
                         });

// A first solve that does not improve answers a status the iteration takes
// for a failed solve, never a zero step.
TEST(IpfacFgOracleStatus, NoImprovementIsAFailedSolve) {
  EXPECT_EQ(homoptlpnew_facresp(IPFAC_FG_NOIMPROVE, 0, 1), 12);
  EXPECT_EQ(homoptlpnew_facresp(IPFAC_FG_UNSERVED, 0, 1), 12);
}

}  // namespace
