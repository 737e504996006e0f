// The shared MIPLIB set through LRX_optimize: the catalogue optimum reached
// and proved at 1 and 4 threads, with the root cuts on and all switched off, the integer solution checked on the task,
// and a time limit on an instance with a huge tree. The instances proved here
// are named; the Release build runs every other one under a short limit and
// prints what it reached.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lyrax.h"
#include "support/miotaskcheck.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

#if defined(LYRAX_TEST_ASAN)
// Seconds under the sanitizer with plain branch and bound (egout takes ten).
const char *const kProved[] = {"p0033", "flugpl"};
#else
// Seconds each without it; gt2, vpm1 and lseu wait for heuristics. p0201's
// relaxations with the root cuts once met a singular basis in the dual
// simplex's push phase (a crash before the push refactored it whole).
const char *const kProved[] = {"p0033", "flugpl", "egout", "mod008", "stein27", "p0201"};
#endif

struct Entry {
  std::string name, set;
  double optimum;
};

std::vector<Entry> catalogue() {
  std::vector<Entry> out;
  std::ifstream in(lyraxtest::shared_data("miplib3/optima.tsv"));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream s(line);
    Entry e;
    if (s >> e.name >> e.optimum >> e.set) out.push_back(e);
  }
  return out;
}

struct Result {
  int32_t r = -1, solsta = -1, prosta = -1;
  double objint = 0, bound = 0, seconds = 0;
  int32_t branches = 0;
};

Result solve(lyraxtest::TestTask &t, const std::string &name, int32_t threads, double maxtime, bool cuts = true) {
  Result out;
  if (!cuts)
    for (int32_t p : {LRX_IPAR_MIO_CUT_CMIR, LRX_IPAR_MIO_CUT_GMI, LRX_IPAR_MIO_CUT_CLIQUE, LRX_IPAR_MIO_CUT_IMPLIED_BOUND,
                      LRX_IPAR_MIO_CUT_KNAPSACK_COVER})
      LRX_putintparam(t.task, p, 0);
  const std::string path = lyraxtest::shared_data(("miplib3/" + name + ".mps.gz").c_str());
  LRX_putintparam(t.task, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT);
  EXPECT_EQ(LRX_readdata(t.task, path.c_str()), 0) << path;
  LRX_putintparam(t.task, LRX_IPAR_NUM_THREADS, threads);
  LRX_putdouparam(t.task, LRX_DPAR_MIO_TOL_REL_GAP, 0.0);
  LRX_putdouparam(t.task, LRX_DPAR_MIO_MAX_TIME, maxtime);
  out.r = LRX_optimize(t.task);
  LRX_getsolsta(t.task, LRX_SOL_ITG, &out.solsta);
  LRX_getprosta(t.task, LRX_SOL_ITG, &out.prosta);
  LRX_getdouinf(t.task, LRX_DINF_MIO_OBJ_INT, &out.objint);
  LRX_getdouinf(t.task, LRX_DINF_MIO_OBJ_BOUND, &out.bound);
  LRX_getdouinf(t.task, LRX_DINF_OPTIMIZER_TIME, &out.seconds);
  LRX_getintinf(t.task, LRX_IINF_MIO_NUM_BRANCH, &out.branches);
  return out;
}

// The integer solution against the task: integrality, and the library's own
// violation figures relative to the data norms.
void checksolution(LRXtask_t task, const std::string &what) {
  LRXint32t n = 0;
  LRX_getnumvar(task, &n);
  std::vector<double> x(n);
  ASSERT_EQ(LRX_getxx(task, LRX_SOL_ITG, x.data()), 0);
  const auto v = lyraxtest::mio_violations(task, x.data());
  EXPECT_LE(v.integrality, 1e-5) << what;
  double pobj = 0, pcon = 0, pvar = 0, pbar = 0, pcone = 0, pitg = 0, dobj = 0, d1 = 0, d2 = 0, d3 = 0, d4 = 0;
  ASSERT_EQ(LRX_getsolutioninfo(task, LRX_SOL_ITG, &pobj, &pcon, &pvar, &pbar, &pcone, &pitg, &dobj, &d1, &d2, &d3, &d4),
            0);
  double xnorm = 1, bnorm = 1;
  for (double xj : x) xnorm = std::fmax(xnorm, std::fabs(xj));
  LRXint32t m = 0;
  LRX_getnumcon(task, &m);
  for (LRXint32t i = 0; i < m; i++) {
    LRXint32t bk = 0;
    double bl = 0, bu = 0;
    LRX_getconbound(task, i, &bk, &bl, &bu);
    if (bk != LRX_BK_FR && bk != LRX_BK_UP) bnorm = std::fmax(bnorm, std::fabs(bl));
    if (bk != LRX_BK_FR && bk != LRX_BK_LO) bnorm = std::fmax(bnorm, std::fabs(bu));
  }
  EXPECT_LE(pcon, 1e-6 * std::fmax(xnorm, bnorm)) << what;
  EXPECT_LE(pvar, 1e-6 * xnorm) << what;
  EXPECT_LE(pitg, 1e-5) << what;
}

TEST(MioMiplib, ProvedOptima) {
  const std::vector<Entry> all = catalogue();
  ASSERT_FALSE(all.empty());
  for (const char *name : kProved) {
    const Entry *e = nullptr;
    for (const Entry &c : all)
      if (c.name == name) e = &c;
    ASSERT_NE(e, nullptr) << name;
    for (int32_t run = 0; run < 4; run++) {
      const int32_t threads = run % 2 ? 4 : 1;
      const bool cuts = run < 2;
      const std::string what = std::string(name) + " threads " + std::to_string(threads) + (cuts ? "" : " without cuts");
      lyraxtest::TestTask t;
      const Result r = solve(t, name, threads, -1, cuts);
      const double tol = 1e-6 * std::fmax(1, std::fabs(e->optimum));
      EXPECT_EQ(r.r, 0) << what;
      EXPECT_EQ(r.solsta, LRX_SOL_STA_INTEGER_OPTIMAL) << what;
      EXPECT_EQ(r.prosta, LRX_PRO_STA_PRIM_FEAS) << what;
      EXPECT_NEAR(r.objint, e->optimum, tol) << what;
      EXPECT_LE(r.bound, e->optimum + tol) << what;
      checksolution(t.task, what);
      std::printf("%s: %d branches, %.2f s\n", what.c_str(), r.branches, r.seconds);
    }
  }
}

// Tiny relaxations and a huge tree: the time limit ends the search.
TEST(MioMiplib, TimeLimitOnMarkshare) {
  lyraxtest::TestTask t;
  const Result r = solve(t, "markshare1", 1, 1.0);
  EXPECT_EQ(r.r, LRX_RES_TRM_MAX_TIME);
  LRXint32t sols = 0;
  LRX_getintinf(t.task, LRX_IINF_MIO_NUM_INT_SOLUTIONS, &sols);
  EXPECT_EQ(r.solsta, sols > 0 ? LRX_SOL_STA_PRIM_FEAS : LRX_SOL_STA_UNKNOWN);
  EXPECT_EQ(r.prosta, sols > 0 ? LRX_PRO_STA_PRIM_FEAS : LRX_PRO_STA_UNKNOWN);
  std::printf("markshare1: %.2f s, %d branches, %d solutions\n", r.seconds, r.branches, sols);
}

#if !defined(LYRAX_TEST_ASAN)
// Every other instance under a one-second limit: what it reached, and a
// solution that passes the checks whenever one is reported.
TEST(MioMiplib, OthersUnderALimit) {
  for (const Entry &e : catalogue()) {
    bool proved = false;
    for (const char *name : kProved) proved = proved || e.name == name;
    if (proved) continue;
    lyraxtest::TestTask t;
    const Result r = solve(t, e.name, 1, 1.0);
    std::printf("%-10s response %5d solsta %d objective %.10g (optimum %.10g) bound %.10g, %d branches, %.2f s\n",
                e.name.c_str(), r.r, r.solsta, r.objint, e.optimum, r.bound, r.branches, r.seconds);
    EXPECT_TRUE(r.r == 0 || r.r == LRX_RES_TRM_MAX_TIME) << e.name << " " << r.r;
    if (r.solsta == LRX_SOL_STA_INTEGER_OPTIMAL || r.solsta == LRX_SOL_STA_PRIM_FEAS) checksolution(t.task, e.name);
  }
}
#endif

}  // namespace
