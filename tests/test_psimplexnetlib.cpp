// Small Netlib LPs solved by every phase-one road of the primal simplex
// optimizer and of the dual one, checked in internal terms and against the
// known optima of ../shared/data/netlib/optima.tsv (test_lyraxsimnetlib
// solves every Netlib LP with each optimizer).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/dualfix.h"
#include "support/netlibopt.h"
#include "support/prslvfix.h"
#include "support/testsupport.h"

namespace {

using Instance = lyraxtest::NetlibInstance;

// Every road of the primal optimizer (phase-one methods 1 to 3, duplicate
// columns on and free) and the dual phase-one methods 1 to 3 reach the
// optimum of small Netlib LPs.
TEST(PsimplexNetlibRoads, SmallLpsByRoad) {
  const std::vector<Instance> all = lyraxtest::netlib_instances();
  int32_t solved = 0;
  for (const char *name : {"afiro", "adlittle", "sc50a", "blend", "share2b", "stocfor1", "boeing2", "israel"}) {
    const auto it = std::find_if(all.begin(), all.end(), [&](const Instance &p) { return p.name == name; });
    if (it == all.end()) continue;
    lyraxtest::LpData d;
    ASSERT_TRUE(lyraxtest::readlp(lyraxtest::shared_data(("netlib/" + it->name + ".mps.gz").c_str()), d, true));
    for (int32_t road = 0; road < 8; road++) {
      lyraxtest::DualRun r;
      r.start(d);
      r.f.par.hotstart = 0;
      // A stall ends at the limit instead of running on.
      r.f.par.maxiter[1] = r.f.par.maxiter[2] = 20000;
      if (road < 3) r.f.par.primalphaseone = road + 1;
      else if (road < 6) r.f.par.dualphaseone = road - 2;
      else r.f.par.exploitdupvec = road == 6 ? 2 : 1;
      if (road >= 3 && road < 6) r.optimize();
      else r.poptimize();
      r.checkoptimal(name);
      EXPECT_NEAR(r.objective() + d.cfix, it->optimum, 1e-6 * std::fmax(1.0, std::fabs(it->optimum)))
          << name << " road " << road;
      solved++;
    }
  }
  if (solved == 0) GTEST_SKIP() << "no Netlib data";
}

}  // namespace
