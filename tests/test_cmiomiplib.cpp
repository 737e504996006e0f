// The branch-and-bound search from its own routines over small instances of the
// shared MIPLIB set: one job, relaxations on the interior-point optimizer,
// the catalogue optimum proved and the incumbent checked on the read task.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "support/miosearch.h"

namespace {

void provefile(const char *name, double optimum) {
  lyraxtest::MioSearch f;
  const std::string path = lyraxtest::shared_data((std::string("miplib3/") + name + ".mps.gz").c_str());
  if (!lyraxtest::file_exists(path)) GTEST_SKIP() << path << " is absent";
  ASSERT_EQ(f.read(path), 0) << name;
  const int32_t st = f.solve();
  EXPECT_TRUE(st == 0 || st == MIO_STATUS_ABS_GAP) << name << " status " << st;
  EXPECT_EQ(lrxi_numopennodes(f.o), 0) << name;
  EXPECT_NEAR(f.best(), optimum, 1e-6 * std::fabs(optimum)) << name;
  lyraxtest::expect_incumbent(f, name);
  std::printf("%s: %lld nodes, %lld relaxations, %lld interior-point iterations\n", name,
              (long long)f.o->stats->counters->nodes, (long long)f.o->stats->counters->relaxs,
              (long long)f.o->stats->counters->intpntiters);
}

TEST(CmioMiplib, P0033) { provefile("p0033", 3089); }
TEST(CmioMiplib, Flugpl) { provefile("flugpl", 1201500); }
TEST(CmioMiplib, Egout) { provefile("egout", 568.1007); }
#if defined(LYRAX_TEST_ASAN)
// About a minute (gt2, 35000 nodes) and half a minute (lseu, 15000 nodes)
// under the sanitizer without cuts or heuristics, seconds without it.
#define LARGE(name) DISABLED_##name
#else
#define LARGE(name) name
#endif
TEST(CmioMiplib, LARGE(Gt2)) { provefile("gt2", 21166); }
TEST(CmioMiplib, LARGE(Lseu)) { provefile("lseu", 1120); }

}  // namespace
