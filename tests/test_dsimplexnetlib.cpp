// The Netlib LPs solved by the dual simplex loop from the slack basis, no
// presolve and no scaling, checked in internal terms and against the known
// optima of ../shared/data/netlib/optima.tsv.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "support/dualfix.h"
#include "support/netlibopt.h"
#include "support/prslvfix.h"
#include "support/testsupport.h"

namespace {

using Instance = lyraxtest::NetlibInstance;
std::vector<Instance> instances() { return lyraxtest::netlib_instances(); }

class DsimplexNetlib : public ::testing::TestWithParam<Instance> {};

TEST_P(DsimplexNetlib, OptimumFromTheSlackBasis) {
  const Instance &p = GetParam();
  if (p.name.empty()) GTEST_SKIP() << "no Netlib data";
  // The large ones run in the Release test build. Three take 20 to 40 s even there (dfl001: 26000
  // iterations on 6071 rows; maros-r7 and pilot87: dense factors): bench/bench_simplex runs them
  // (pilot87 also ends 2.6e-6 relative off its optimum until the simplex driver scales it).
  const std::string file = lyraxtest::shared_data(("netlib/" + p.name + ".mps.gz").c_str());
  if (!lyraxtest::in_sanitized_scope(file)) GTEST_SKIP() << p.name << " runs in the Release test build";
  if (p.name == "dfl001" || p.name == "maros-r7" || p.name == "pilot87")
    GTEST_SKIP() << p.name << " runs in bench/bench_simplex";
  lyraxtest::LpData d;
  ASSERT_TRUE(lyraxtest::readlp(lyraxtest::shared_data(("netlib/" + p.name + ".mps.gz").c_str()), d, true));
  lyraxtest::DualRun r;
  r.start(d);
  const auto t0 = std::chrono::steady_clock::now();
  r.optimize();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double f = r.objective() + d.cfix;
  std::printf("%-10s m %6d n %6d iterations %7d refactorizations %5d status %2d solsta %d f %.10e (%.10e) %.2fs\n",
              p.name.c_str(), d.m, d.n, r.f.stat.counters[2][0], r.f.stat.counters[2][3], r.f.stat.status, r.solsta,
              f, p.optimum, secs);
  r.checkoptimal(p.name.c_str());
  EXPECT_NEAR(f, p.optimum, 1e-6 * std::fmax(1.0, std::fabs(p.optimum)));
}

// Solves the named LPs with the settings that set() makes, each checked in
// internal terms, against its known optimum and for its costs as given.
template <class Set>
void solvenamed(std::initializer_list<const char *> names, const char *what, Set set) {
  const std::vector<Instance> all = instances();
  for (const char *name : names) {
    const auto it = std::find_if(all.begin(), all.end(), [&](const Instance &p) { return p.name == name; });
    if (it == all.end()) continue;
    lyraxtest::LpData d;
    ASSERT_TRUE(lyraxtest::readlp(lyraxtest::shared_data(("netlib/" + it->name + ".mps.gz").c_str()), d, true));
    lyraxtest::DualRun r;
    set(r);
    r.start(d);
    r.optimize();
    const double f = r.objective() + d.cfix;
    std::printf("%-10s %s: iterations %7d status %2d solsta %d f %.10e (%.10e)\n", name, what,
                r.f.stat.counters[2][0], r.f.stat.status, r.solsta, f, it->optimum);
    r.checkoptimal(name);
    EXPECT_NEAR(f, it->optimum, 1e-6 * std::fmax(1.0, std::fabs(it->optimum))) << name;
    EXPECT_EQ(r.f.c, d.c) << name;
  }
}

// From the crashed basis (the dual-value crash and the dual crash): LPs
// whose crash leaves fixed candidates out of the basis, which then must
// stay at status FIX, and whose runs ended with too many setbacks when they
// did not.
TEST(DsimplexNetlibCrash, OptimumFromTheCrashedBasis) {
  solvenamed({"stair", "nesm", "maros", "80bau3b"}, "crashed", [](lyraxtest::DualRun &r) { r.f.par.crash[2] = 90; });
}

// With the start perturbation on: the costs come back unperturbed at the
// end, and the values of the optimal basis still satisfy A xx = xc (grow22
// did not while its values were left as the last updates made them).
TEST(DsimplexNetlibPerturbed, OptimumWithPerturbedCosts) {
  solvenamed({"grow22", "afiro", "sc205"}, "perturbed", [](lyraxtest::DualRun &r) { r.f.stat.dualperturbok = 1; });
}

INSTANTIATE_TEST_SUITE_P(All, DsimplexNetlib, ::testing::ValuesIn(instances()),
                         [](const ::testing::TestParamInfo<Instance> &i) { return lyraxtest::netlib_testname(i.param); });

}  // namespace
