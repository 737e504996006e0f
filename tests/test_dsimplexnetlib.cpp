// Named Netlib LPs solved by the dual simplex loop from a crashed basis and
// with perturbed costs, no presolve and no scaling, checked in internal
// terms and against the known optima of ../shared/data/netlib/optima.tsv
// (test_lyraxsimnetlib solves every Netlib LP with each optimizer).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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

}  // namespace
