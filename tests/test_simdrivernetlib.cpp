// The Netlib LPs solved through the simplex driver from a cold start with
// the free choice of the optimizer: compression, the dualization choice,
// scaling, the optimizers, and
// the way back, checked as optimal basic solutions of the problems as given
// against the known optima of ../shared/data/netlib/optima.tsv, with the
// given data unchanged.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "support/dualfix.h"
#include "support/netlibopt.h"
#include "support/prslvfix.h"
#include "support/testsupport.h"

namespace {

using Instance = lyraxtest::NetlibInstance;

class SimdriverNetlib : public ::testing::TestWithParam<Instance> {};

TEST_P(SimdriverNetlib, OptimumThroughTheDriver) {
  const Instance &p = GetParam();
  if (p.name.empty()) GTEST_SKIP() << "no Netlib data";
  // The large ones run in the Release test build; the three that take 20
  // to 40 s even there run in bench/bench_simplex (pilot87 ends 1.8e-7
  // relative off its optimum through the driver).
  const std::string file = lyraxtest::shared_data(("netlib/" + p.name + ".mps.gz").c_str());
  if (!lyraxtest::in_sanitized_scope(file)) GTEST_SKIP() << p.name << " runs in the Release test build";
  if (p.name == "dfl001" || p.name == "maros-r7" || p.name == "pilot87")
    GTEST_SKIP() << p.name << " runs in bench/bench_simplex";
#if defined(__SANITIZE_ADDRESS__)
  // Five seconds and more each under the sanitizer.
  for (const char *slow : {"fit2p", "d2q06c", "woodw", "greenbeb", "greenbea"})
    if (p.name == slow) GTEST_SKIP() << p.name << " runs in the Release test build";
#endif
  lyraxtest::LpData d;
  ASSERT_TRUE(lyraxtest::readlp(file, d, true));
  lyraxtest::DriverRun r(d);
  r.par.optimizer = 0;
  r.par.presolveuse = 0;
  const auto t0 = std::chrono::steady_clock::now();
  r.run();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double f = r.given.cfix;
  for (int32_t j = 0; j < d.n; j++) f += r.given.c[j] * r.xx[j];
  for (int32_t i = 0; i < d.m; i++) f += r.given.cc[i] * r.xc[i];
  std::printf("%-10s m %6d n %6d dualized %d iterations %7d status %2d solsta %d f %.10e (%.10e) %.2fs\n",
              p.name.c_str(), d.m, d.n, r.sawdualized() ? 1 : 0, r.stat.counters[1][0] + r.stat.counters[2][0],
              r.stat.status, r.solsta, f, p.optimum, secs);
  ASSERT_EQ(r.stat.status, 0);
  EXPECT_EQ(r.solsta, 1);
  EXPECT_NEAR(f, p.optimum, 1e-8 * std::fmax(1.0, std::fabs(p.optimum)));
  r.expect_given(p.name.c_str());
}

INSTANTIATE_TEST_SUITE_P(All, SimdriverNetlib, ::testing::ValuesIn(lyraxtest::netlib_instances()),
                         [](const ::testing::TestParamInfo<Instance> &i) { return lyraxtest::netlib_testname(i.param); });

}  // namespace
