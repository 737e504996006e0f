// The shared MIPLIB set through LRX_optimize: the catalogue optimum reached
// and proved at 1 and 4 threads, with the root cuts on and all switched off, the integer solution checked on the task,
// and a time limit on an instance with a huge tree. The instances proved here
// are named; the Release build runs the bench-only instances under a short
// limit and prints what they reached (test_mioheur runs the other ci ones so).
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
// The ci instances proved within about three seconds each without it; the
// others run under a limit in test_mioheur and in the bench. p0201's relaxations with
// the root cuts once met a singular basis in the dual simplex's push phase.
const char *const kProved[] = {"p0033", "flugpl", "gt2", "egout", "misc03", "mod008", "stein27", "p0201"};
#endif
// The first four take a fraction of a second and run every setting of the
// matrix; each larger one runs one setting, in turn.
constexpr int32_t kEverySetting = 4;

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

// A setting of the matrix beside the thread count and the gap.
typedef void (*Tweak)(LRXtask_t);

Result solve(lyraxtest::TestTask &t, const std::string &name, int32_t threads, double maxtime, double gap = 0.0,
             Tweak tweak = nullptr) {
  Result out;
  const std::string path = lyraxtest::shared_data(("miplib3/" + name + ".mps.gz").c_str());
  LRX_putintparam(t.task, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT);
  EXPECT_EQ(LRX_readdata(t.task, path.c_str()), 0) << path;
  LRX_putintparam(t.task, LRX_IPAR_NUM_THREADS, threads);
  LRX_putdouparam(t.task, LRX_DPAR_MIO_TOL_REL_GAP, gap);
  LRX_putdouparam(t.task, LRX_DPAR_MIO_MAX_TIME, maxtime);
  if (tweak) tweak(t.task);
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

const Entry *find(const std::vector<Entry> &all, const std::string &name) {
  for (const Entry &c : all)
    if (c.name == name) return &c;
  return nullptr;
}

// One run of the matrix: optimal at the gap asked for, the objective within
// 1e-6 relative of the catalogue at gap 0 and within 1e-4 at gap 1e-4, the
// reported relative gap within it, and the solution checked on the task.
void expectsolved(const Entry &e, int32_t threads, double gap, Tweak tweak, const std::string &what) {
  lyraxtest::TestTask t;
  const Result r = solve(t, e.name, threads, -1, gap, tweak);
  const double scale = std::fmax(1, std::fabs(e.optimum));
  EXPECT_EQ(r.r, 0) << what;
  ASSERT_EQ(r.solsta, LRX_SOL_STA_INTEGER_OPTIMAL) << what;
  EXPECT_EQ(r.prosta, LRX_PRO_STA_PRIM_FEAS) << what;
  EXPECT_NEAR(r.objint, e.optimum, (gap == 0 ? 1e-6 : 1e-4) * scale) << what;
  if (gap == 0) EXPECT_LE(r.bound, e.optimum + 1e-6 * scale) << what;
  if (gap > 0) {
    double relgap = 1;
    LRX_getdouinf(t.task, LRX_DINF_MIO_OBJ_REL_GAP, &relgap);
    EXPECT_LE(relgap, gap) << what;
  }
  checksolution(t.task, what);
  std::printf("%-40s %7d branches %7.2f s\n", what.c_str(), r.branches, r.seconds);
}

#if defined(LYRAX_TEST_ASAN)
const char *const kVariants[] = {"p0033"};
#else
const char *const kVariants[] = {"p0033", "flugpl"};
#endif

// Default parameters (gap 1e-4) at 1 and 4 threads, and gap 0 at 1 thread.
TEST(MioMiplib, Matrix) {
  static const struct {
    double gap;
    int32_t threads;
  } settings[] = {{1e-4, 1}, {1e-4, 4}, {0.0, 1}};
  const std::vector<Entry> all = catalogue();
  int32_t k = 0;
  for (const char *name : kProved) {
    const Entry *e = find(all, name);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_EQ(e->set, "ci") << name;
    for (int32_t which = 0; which < 3; which++) {
      if (k >= kEverySetting && which != k % 3) continue;
      const auto &c = settings[which];
      expectsolved(*e, c.threads, c.gap, nullptr,
                   std::string(name) + (c.gap > 0 ? " gap 1e-4" : " gap 0") + " threads " + std::to_string(c.threads));
    }
    k++;
  }
}

// Presolve off, cuts off, knapsack covers on, heuristics off, the feasibility pump at both
// levels, every node selection and every branching direction, at 1 thread.
TEST(MioMiplib, MatrixVariants) {
  struct Variant {
    const char *label;
    Tweak tweak;
  };
  static const Variant variants[] = {
      {"presolve off", [](LRXtask_t t) { LRX_putintparam(t, LRX_IPAR_PRESOLVE_USE, LRX_PRESOLVE_MODE_OFF); }},
      {"cuts off",
       [](LRXtask_t t) {
         for (int32_t p : {LRX_IPAR_MIO_CUT_CLIQUE, LRX_IPAR_MIO_CUT_CMIR, LRX_IPAR_MIO_CUT_GMI,
                           LRX_IPAR_MIO_CUT_IMPLIED_BOUND, LRX_IPAR_MIO_CUT_KNAPSACK_COVER})
           LRX_putintparam(t, p, LRX_OFF);
       }},
      {"knapsack covers on", [](LRXtask_t t) { LRX_putintparam(t, LRX_IPAR_MIO_CUT_KNAPSACK_COVER, LRX_ON); }},
      {"heuristics 0", [](LRXtask_t t) { LRX_putintparam(t, LRX_IPAR_MIO_HEURISTIC_LEVEL, 0); }},
      {"pump 1", [](LRXtask_t t) { LRX_putintparam(t, LRX_IPAR_MIO_FEASPUMP_LEVEL, 1); }},
      {"pump 2", [](LRXtask_t t) { LRX_putintparam(t, LRX_IPAR_MIO_FEASPUMP_LEVEL, 2); }},
      {"node selection free", [](LRXtask_t t) { LRX_putintparam(t, LRX_IPAR_MIO_NODE_SELECTION, 0); }},
      {"node selection first", [](LRXtask_t t) { LRX_putintparam(t, LRX_IPAR_MIO_NODE_SELECTION, 1); }},
      {"node selection best", [](LRXtask_t t) { LRX_putintparam(t, LRX_IPAR_MIO_NODE_SELECTION, 2); }},
      {"node selection pseudo", [](LRXtask_t t) { LRX_putintparam(t, LRX_IPAR_MIO_NODE_SELECTION, 3); }},
      {"branch free", [](LRXtask_t t) { LRX_putintparam(t, LRX_IPAR_MIO_BRANCH_DIR, 0); }},
      {"branch up", [](LRXtask_t t) { LRX_putintparam(t, LRX_IPAR_MIO_BRANCH_DIR, 1); }},
      {"branch down", [](LRXtask_t t) { LRX_putintparam(t, LRX_IPAR_MIO_BRANCH_DIR, 2); }},
      {"branch near", [](LRXtask_t t) { LRX_putintparam(t, LRX_IPAR_MIO_BRANCH_DIR, 3); }},
      {"branch far", [](LRXtask_t t) { LRX_putintparam(t, LRX_IPAR_MIO_BRANCH_DIR, 4); }},
      {"branch root lp", [](LRXtask_t t) { LRX_putintparam(t, LRX_IPAR_MIO_BRANCH_DIR, 5); }},
      {"branch guided", [](LRXtask_t t) { LRX_putintparam(t, LRX_IPAR_MIO_BRANCH_DIR, 6); }},
      {"branch pseudocost", [](LRXtask_t t) { LRX_putintparam(t, LRX_IPAR_MIO_BRANCH_DIR, 7); }},
  };
  const std::vector<Entry> all = catalogue();
  for (const char *name : kVariants) {
    const Entry *e = find(all, name);
    ASSERT_NE(e, nullptr) << name;
    for (const Variant &v : variants) expectsolved(*e, 1, 0.0, v.tweak, std::string(name) + " " + v.label);
  }
}

// Every feature on (presolve, cuts, heuristics at their highest level, the
// pump): two runs at one thread count give the same tree and solution.
TEST(MioMiplib, DeterministicWithEveryFeatureOn) {
  auto everything = [](LRXtask_t t) {
    LRX_putintparam(t, LRX_IPAR_MIO_HEURISTIC_LEVEL, 3);
    LRX_putintparam(t, LRX_IPAR_MIO_FEASPUMP_LEVEL, 1);
  };
  for (const char *name : {"p0033", "flugpl"})
    for (int32_t threads : {1, 4}) {
      std::vector<double> x[2];
      Result r[2];
      for (int32_t k = 0; k < 2; k++) {
        lyraxtest::TestTask t;
        r[k] = solve(t, name, threads, -1, 1e-4, everything);
        LRXint32t n = 0;
        LRX_getnumvar(t.task, &n);
        x[k].resize(n);
        LRX_getxx(t.task, LRX_SOL_ITG, x[k].data());
      }
      const std::string what = std::string(name) + " threads " + std::to_string(threads);
      EXPECT_EQ(r[0].solsta, LRX_SOL_STA_INTEGER_OPTIMAL) << what;
      EXPECT_EQ(r[0].branches, r[1].branches) << what;
      EXPECT_EQ(r[0].objint, r[1].objint) << what;
      EXPECT_EQ(x[0], x[1]) << what;
    }
}

#if !defined(LYRAX_TEST_ASAN)
// markshare1 under a 5 s limit stops within 6 s at 1, 4 and 8 threads with
// a feasible integer solution and both statuses primal feasible.
TEST(MioMiplib, MarkshareLimitAtEveryThreadCount) {
  for (int32_t threads : {1, 4, 8}) {
    lyraxtest::TestTask t;
    const Result r = solve(t, "markshare1", threads, 5.0, 1e-4);
    const std::string what = "markshare1 threads " + std::to_string(threads);
    EXPECT_EQ(r.r, LRX_RES_TRM_MAX_TIME) << what;
    EXPECT_LE(r.seconds, 6.0) << what;
    EXPECT_EQ(r.solsta, LRX_SOL_STA_PRIM_FEAS) << what;
    EXPECT_EQ(r.prosta, LRX_PRO_STA_PRIM_FEAS) << what;
    if (r.solsta == LRX_SOL_STA_PRIM_FEAS) checksolution(t.task, what);
    std::printf("%s: %.2f s, %d branches, objective %.10g\n", what.c_str(), r.seconds, r.branches, r.objint);
  }
}
#endif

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
// The instances outside the ci set under a half-second limit: what each
// reached, and a solution that passes the checks whenever one is reported.
TEST(MioMiplib, OthersUnderALimit) {
  for (const Entry &e : catalogue()) {
    if (e.set == "ci") continue;
    lyraxtest::TestTask t;
    const Result r = solve(t, e.name, 1, 0.5);
    std::printf("%-10s response %5d solsta %d objective %.10g (optimum %.10g) bound %.10g, %d branches, %.2f s\n",
                e.name.c_str(), r.r, r.solsta, r.objint, e.optimum, r.bound, r.branches, r.seconds);
    EXPECT_TRUE(r.r == 0 || r.r == LRX_RES_TRM_MAX_TIME) << e.name << " " << r.r;
    if (r.solsta == LRX_SOL_STA_INTEGER_OPTIMAL || r.solsta == LRX_SOL_STA_PRIM_FEAS) checksolution(t.task, e.name);
  }
}
#endif

}  // namespace
