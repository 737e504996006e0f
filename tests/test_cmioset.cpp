// The mixed-integer optimizer's settings: defaults, filling from a task's
// parameters, sub-search settings, response-code mapping, tolerance
// comparisons and the statistics lines.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cmio/mem.h"
#include "cmio/set.h"
#include "lyrax.h"
#include "support/cmiofix.h"
#include "support/testtask.h"

namespace {

// Gives a test a memory environment from MioMem and one settings object created with set_create.
// The destructor body runs before the base class is torn down, so m is still usable when set_free
// returns the settings. The constructor uses EXPECT because the ASSERT macros return from the
// function and cannot be used in a constructor.
struct Ctx : lyraxtest::MioMem {
  set *s = nullptr;
  Ctx() { EXPECT_EQ(set_create(m, &s), 0); }
  ~Ctx() { set_free(m, &s); }
};

// Pins the values set_create fills in before any task parameter is read. Other tests lean on them:
// ResolveAutoAndSubSettings needs rinsmaxnodes to start at -1, and set_infsign is checked against
// the infinity of 1e30.
TEST(CmioSet, DefaultsAndOutOfMemory) {
  Ctx c;
  const set &s = *c.s;
  EXPECT_EQ(s.infinity, 1e30);
  EXPECT_EQ(s.boundtol, 1e-9);
  EXPECT_EQ(s.rctol, 1e-6);
  EXPECT_EQ(s.zerotol, 1e-14);
  EXPECT_EQ(s.inttol, 1e-5);
  EXPECT_EQ(s.combinedtol, 1e-6);
  EXPECT_EQ(s.poolcapacity, 10);
  EXPECT_EQ(s.branchlimit, -1);
  EXPECT_EQ(s.timelimit, -1.0);
  EXPECT_EQ(s.numthreads, 8);
  EXPECT_EQ(s.jobevallimit, 1000);
  EXPECT_EQ(s.nodeoptimizer, 2);
  EXPECT_EQ(s.initialiterationcap, 10000000);
  EXPECT_EQ(s.separatorparam[2], 0.5);
  EXPECT_EQ(s.cutknapsackcover, 1);
  EXPECT_EQ(s.separatorworklimit, 50000000000LL);
  EXPECT_EQ(s.heuristiclevel, 3);
  EXPECT_EQ(s.rinsmaxnodes, -1);
  EXPECT_EQ(s.nodeselection, 3);
  EXPECT_EQ(s.divefactor, 1.0);
  EXPECT_EQ(s.namingmode, 2);
  EXPECT_EQ(s.statfilename, nullptr);
  set *t = nullptr;
  // The allocator fails the allocation whose running number equals fail_at, so count + 1 hits the
  // next one, the first that set_create makes. The call must return 1 and leave t null, so the
  // caller has nothing to free.
  c.fa.fail_at = c.fa.count + 1;
  EXPECT_EQ(set_create(c.m, &t), 1);
  EXPECT_EQ(t, nullptr);
  // Zero turns the injected failure off again before the fixture is torn down.
  c.fa.fail_at = 0;
}

// One row of the parameter table: put writes parameters into a fresh task, and check inspects the
// settings that opti_readparams filled from it. The text in what labels a failure.
struct ReadCase {
  const char *what;
  std::function<void(LRXtask_t)> put;
  std::function<void(const set &)> check;
};

// Covers plain copies as well as parameters that are translated, combined or replaced by a
// fallback on the way into the settings. A new parameter with such a rule needs its own row here,
// since a copied value alone would not show the rule.
TEST(CmioSet, ReadParams) {
  const ReadCase cases[] = {
      {"defaults", [](LRXtask_t) {},
       [](const set &s) {
         // With neither time parameter set the limit stays at -1, the same value set_create gives,
         // which stands for no limit having been given.
         EXPECT_EQ(s.timelimit, -1.0);
         EXPECT_EQ(s.presolve, 1);
         EXPECT_EQ(s.seed, 42);
         EXPECT_EQ(s.heuristiclevel, 3);
         EXPECT_EQ(s.reldualboundimprove, 0.001);
         // Either a null pointer or an empty string counts as having no statistics file, so code
         // that uses the name must accept both.
         EXPECT_TRUE(s.statfilename == nullptr || s.statfilename[0] == 0);
       }},
      {"max time only", [](LRXtask_t t) { LRX_putdouparam(t, LRX_DPAR_OPTIMIZER_MAX_TIME, 100); },
       [](const set &s) { EXPECT_EQ(s.timelimit, 100.0); }},
      {"both times: MIO wins", [](LRXtask_t t) {
         // The mixed-integer limit takes precedence and the two are not combined: with 100 and 500
         // the result is 500, where a minimum would give 100.
         LRX_putdouparam(t, LRX_DPAR_OPTIMIZER_MAX_TIME, 100);
         LRX_putdouparam(t, LRX_DPAR_MIO_MAX_TIME, 500);
       },
       [](const set &s) { EXPECT_EQ(s.timelimit, 500.0); }},
      {"combined tolerance", [](LRXtask_t t) {
         LRX_putdouparam(t, LRX_DPAR_MIO_TOL_ABS_RELAX_INT, 1e-4);
         LRX_putdouparam(t, LRX_DPAR_MIO_TOL_FEAS, 1e-6);
       },
       [](const set &s) {
         EXPECT_EQ(s.inttol, 1e-4);
         EXPECT_EQ(s.feastol, 1e-6);
         // The combined tolerance is the smaller of the two: min(1e-4, 1e-6) = 1e-6. The next case
         // makes the integrality tolerance the smaller one, 1e-7, to show that either side can
         // win.
         EXPECT_EQ(s.combinedtol, 1e-6);
         EXPECT_EQ(set_combinedtol(&s), 1e-6);
       }},
      {"combined tolerance, smaller integrality", [](LRXtask_t t) {
         LRX_putdouparam(t, LRX_DPAR_MIO_TOL_ABS_RELAX_INT, 1e-7);
       },
       [](const set &s) { EXPECT_EQ(s.combinedtol, 1e-7); }},
      {"node selection 7", [](LRXtask_t t) { LRX_putintparam(t, LRX_IPAR_MIO_NODE_SELECTION, 7); },
       [](const set &s) { EXPECT_EQ(s.nodeselection, 3); }},
      {"node selection best", [](LRXtask_t t) { LRX_putintparam(t, LRX_IPAR_MIO_NODE_SELECTION, 2); },
       [](const set &s) { EXPECT_EQ(s.nodeselection, 0); }},
      {"heuristic -1 and 2", [](LRXtask_t t) { LRX_putintparam(t, LRX_IPAR_MIO_HEURISTIC_LEVEL, 2); },
       [](const set &s) { EXPECT_EQ(s.heuristiclevel, 2); }},
      {"improvement 0", [](LRXtask_t t) { LRX_putdouparam(t, LRX_DPAR_MIO_TOL_REL_DUAL_BOUND_IMPROVEMENT, 0); },
       [](const set &s) { EXPECT_EQ(s.reldualboundimprove, 0.001); }},
      {"improvement 0.2", [](LRXtask_t t) { LRX_putdouparam(t, LRX_DPAR_MIO_TOL_REL_DUAL_BOUND_IMPROVEMENT, 0.2); },
       [](const set &s) { EXPECT_EQ(s.reldualboundimprove, 0.2); }},
      {"free simplex node optimizer",
       [](LRXtask_t t) { LRX_putintparam(t, LRX_IPAR_MIO_NODE_OPTIMIZER, LRX_OPTIMIZER_FREE_SIMPLEX); },
       [](const set &s) { EXPECT_EQ(s.nodeoptimizer, LRX_OPTIMIZER_DUAL_SIMPLEX); }},
      {"presolve off, pump level 1, copies", [](LRXtask_t t) {
         // These values differ from the defaults, so a parameter that is not copied, or is copied
         // into the wrong field, shows up in the check.
         LRX_putintparam(t, LRX_IPAR_PRESOLVE_USE, 0);
         LRX_putintparam(t, LRX_IPAR_MIO_FEASPUMP_LEVEL, 1);
         LRX_putintparam(t, LRX_IPAR_MIO_SEED, 7);
         LRX_putintparam(t, LRX_IPAR_MIO_CUT_GMI, 0);
         LRX_putintparam(t, LRX_IPAR_MIO_RINS_MAX_NODES, 33);
         LRX_putintparam(t, LRX_IPAR_MIO_VB_DETECTION_LEVEL, 2);
         LRX_putintparam(t, LRX_IPAR_MIO_ROOT_OPTIMIZER, 4);
         LRX_putintparam(t, LRX_IPAR_MIO_BRANCH_DIR, 5);
         LRX_putintparam(t, LRX_IPAR_MIO_MAX_NUM_ROOT_CUT_ROUNDS, 9);
         LRX_putintparam(t, LRX_IPAR_MIO_CONIC_OUTER_APPROXIMATION, 1);
         LRX_putdouparam(t, LRX_DPAR_INTPNT_CO_TOL_PFEAS, 1e-7);
         LRX_putintparam(t, LRX_IPAR_INTPNT_SOLVE_FORM, 2);
         LRX_putstrparam(t, LRX_SPAR_STAT_NAME, "nm");
       },
       [](const set &s) {
         EXPECT_EQ(s.presolve, 0);
         // The pump level is split into two fields: level 1 gives feaspump 1 with weight 1.0,
         // level 2 gives feaspump 1 with weight 0.0, and without a level feaspump is 0, as the
         // later cases check.
         EXPECT_EQ(s.feaspump, 1);
         EXPECT_EQ(s.feaspumpweight, 1.0);
         EXPECT_EQ(s.seed, 7);
         EXPECT_EQ(s.cutgmi, 0);
         // Only the GMI switch was turned off, so this one must still be on. The next case does
         // the reverse: it turns other cuts off and expects cutgmi to stay 1.
         EXPECT_EQ(s.cutcmir, 1);
         EXPECT_EQ(s.rinsmaxnodes, 33);
         EXPECT_EQ(s.vbdetectionlevel, 2);
         EXPECT_EQ(s.rootoptimizer, 4);
         EXPECT_EQ(s.branchdir, 5);
         EXPECT_EQ(s.rootcutrounds, 9);
         EXPECT_EQ(s.conicouterapprox, 1);
         EXPECT_EQ(s.intpntpfeas, 1e-7);
         EXPECT_EQ(s.solveform, 2);
         EXPECT_STREQ(s.statname, "nm");
       }},
      {"remaining copies", [](LRXtask_t t) {
         // A level of -1 asks for an automatic choice, which is resolved while reading: the
         // heuristic level becomes 3 and the detection level below becomes 1.
         LRX_putintparam(t, LRX_IPAR_MIO_HEURISTIC_LEVEL, -1);
         LRX_putintparam(t, LRX_IPAR_MIO_VB_DETECTION_LEVEL, -1);
         LRX_putintparam(t, LRX_IPAR_MIO_CUT_CLIQUE, 0);
         LRX_putintparam(t, LRX_IPAR_MIO_CUT_CMIR, 0);
         LRX_putintparam(t, LRX_IPAR_MIO_CUT_IMPLIED_BOUND, 0);
         LRX_putintparam(t, LRX_IPAR_MIO_CUT_KNAPSACK_COVER, 0);
         LRX_putintparam(t, LRX_IPAR_MIO_CUT_SELECTION_LEVEL, 1);
         LRX_putintparam(t, LRX_IPAR_MIO_PROBING_LEVEL, 2);
         LRX_putintparam(t, LRX_IPAR_MIO_ROOT_REPEAT_PRESOLVE_LEVEL, 0);
         LRX_putintparam(t, LRX_IPAR_MIO_PERSPECTIVE_REFORMULATE, 0);
         LRX_putintparam(t, LRX_IPAR_MIO_PROPAGATE_OBJECTIVE_CONSTRAINT, 1);
         LRX_putintparam(t, LRX_IPAR_MIO_NODE_SELECTION, 3);
         LRX_putdouparam(t, LRX_DPAR_INTPNT_CO_TOL_DFEAS, 1e-5);
         LRX_putdouparam(t, LRX_DPAR_INTPNT_CO_TOL_REL_GAP, 1e-4);
         LRX_putstrparam(t, LRX_SPAR_STAT_KEY, "kk");
         LRX_putstrparam(t, LRX_SPAR_STAT_FILE_NAME, "f.txt");
       },
       [](const set &s) {
         EXPECT_EQ(s.heuristiclevel, 3);
         EXPECT_EQ(s.vbdetectionlevel, 1);
         // The switches are 0 or 1, so a sum of 0 means that all four are off.
         EXPECT_EQ(s.cutclique + s.cutcmir + s.cutimpliedbound + s.cutknapsackcover, 0);
         EXPECT_EQ(s.cutgmi, 1);
         EXPECT_EQ(s.cutselectionlevel, 1);
         EXPECT_EQ(s.probinglevel, 2);
         EXPECT_EQ(s.rootrepeatpresolve, 0);
         EXPECT_EQ(s.perspective, 0);
         EXPECT_EQ(s.objpropagate, 1);
         // Node selection is translated, not copied: parameter 3 gives 1, parameter 2 gives 0, and
         // the unknown value 7 gives 3, which is also the default.
         EXPECT_EQ(s.nodeselection, 1);
         EXPECT_EQ(s.intpntdfeas, 1e-5);
         EXPECT_EQ(s.intpntrelgap, 1e-4);
         EXPECT_STREQ(s.statkey, "kk");
         EXPECT_STREQ(s.statfilename, "f.txt");
         EXPECT_EQ(s.feaspump, 0);
         EXPECT_EQ(s.timelimit, -1.0);
       }},
      {"pump level 2", [](LRXtask_t t) { LRX_putintparam(t, LRX_IPAR_MIO_FEASPUMP_LEVEL, 2); },
       [](const set &s) {
         EXPECT_EQ(s.feaspump, 1);
         // Level 2 differs from level 1 in this weight alone, so a check of feaspump by itself
         // would not tell the two apart.
         EXPECT_EQ(s.feaspumpweight, 0.0);
       }},
  };
  for (const ReadCase &rc : cases) {
    SCOPED_TRACE(rc.what);
    // Each case gets its own task and settings, so parameters put by one case cannot leak into the
    // next. The task is declared first and therefore outlives the settings read from it.
    lyraxtest::TestTask t;
    Ctx c;
    rc.put(t.task);
    // A failed read ends the whole test here, since check would then look at settings that were
    // only partly filled.
    ASSERT_EQ(opti_readparams(t.task, c.s), 0);
    rc.check(*c.s);
  }
}

// Checks the two steps that adapt settings after reading: the automatic node limit of the RINS
// heuristic, and the settings a sub-search takes over from its parent.
TEST(CmioSet, ResolveAutoAndSubSettings) {
  struct {
    // The limit starts at -1 from set_create. One cone gives 0 even with 700 integer variables;
    // without cones, 700 integers give 1000, 300 give 600 and none gives 0.
    int32_t numcone, numint, want;
  } cases[] = {{1, 700, 0}, {0, 700, 1000}, {0, 300, 600}, {0, 0, 0}};
  for (auto &cs : cases) {
    Ctx c;
    lrxi_resolveauto(c.s, cs.numcone, cs.numint);
    EXPECT_EQ(c.s->rinsmaxnodes, cs.want);
  }
  Ctx c;
  c.s->rinsmaxnodes = 55;
  lrxi_resolveauto(c.s, 0, 700);
  EXPECT_EQ(c.s->rinsmaxnodes, 55);  // only -1 is automatic

  // A shallow struct copy, so pointers are shared with c.s. Only c.s is released by the fixture;
  // parent must not be passed to set_free as well. It also brings along rinsmaxnodes = 55, used
  // below.
  set parent = *c.s;
  parent.seed = 9;
  parent.rootoptimizer = 4;
  parent.numthreads = 3;
  parent.conicouterapprox = 1;
  parent.dumplog = 1;
  parent.intpntdfeas = 1e-3;
  parent.solveform = 1;
  parent.feastol = 1e-4;
  parent.combinedtol = 1e-5;
  char *opts[1] = {nullptr};
  // The options are an array on this test's stack. The sub-settings take over the pointer itself
  // and not a copy of the array, so set_free on them must leave it alone.
  parent.debugoptions = opts;
  parent.numdebugoptions = 1;
  parent.timelimit = 50;  // not copied
  parent.inttol = 1e-2;   // not copied
  parent.heuristiclevel = 0;
  set *sub = nullptr;
  ASSERT_EQ(set_create(c.m, &sub), 0);
  // Snapshot taken before the copy. It lets the last checks show that fields which are not handed
  // down keep their created values rather than the parent's.
  set defaults = *sub;
  set_copytosub(&parent, sub);
  EXPECT_EQ(sub->seed, 9);
  EXPECT_EQ(sub->rootoptimizer, 4);
  EXPECT_EQ(sub->numthreads, 3);
  EXPECT_EQ(sub->dumplog, 1);
  EXPECT_EQ(sub->intpntdfeas, 1e-3);
  EXPECT_EQ(sub->feastol, 1e-4);
  EXPECT_EQ(sub->combinedtol, 1e-5);
  EXPECT_EQ(sub->debugoptions, opts);
  // The parent's RINS node limit becomes the branch limit of the sub-search: 55 here. The
  // sub-search's own rinsmaxnodes stays at its default, as checked below.
  EXPECT_EQ(sub->branchlimit, 55);
  // This and the checks down to rootcutrounds are values set_copytosub fixes for a sub-search
  // whatever the parent holds; the parent still has the created values in these fields.
  EXPECT_EQ(sub->startsolution, 1);
  EXPECT_EQ(sub->submip, 1);
  EXPECT_EQ(sub->rootrepeatpresolve, -1);
  EXPECT_EQ(sub->branchdir, LRX_BRANCH_DIR_GUIDED);
  EXPECT_EQ(sub->divefactor, 0.0);
  EXPECT_EQ(sub->rootcutrounds, 0);
  EXPECT_EQ(sub->timelimit, defaults.timelimit);
  EXPECT_EQ(sub->inttol, defaults.inttol);
  EXPECT_EQ(sub->heuristiclevel, defaults.heuristiclevel);
  EXPECT_EQ(sub->rinsmaxnodes, defaults.rinsmaxnodes);
  set_free(c.m, &sub);
}

// Turns a library response code into a status of the mixed-integer optimizer. Both 0 and 3100
// count as success, and a code without an entry, such as -1, 50 or 100000, becomes the general
// status 10.
TEST(CmioSet, MapResponse) {
  struct {
    int32_t res, status;
  } cases[] = {{0, 0},       {3100, 0},  {1051, 1},  {1290, 8},   {1291, 10}, {1292, 9}, {1293, 4},
               {1294, 5},    {1295, 6},  {1296, 7},  {10007, 12}, {1052, 10}, {-1, 10},  {100000, 10},
               // An already mapped status stays as it is.
               {1, 1}, {10, 10}, {24, 24}, {50, 10}};
  // The file and line arguments give the place of the call. The code under test is printed on
  // failure because the loop has a single assertion line.
  for (auto &cs : cases) EXPECT_EQ(opti_mapresponse(cs.res, __FILE__, __LINE__), cs.status) << cs.res;
}

// Two families of comparisons: the relative ones use feastol and grow with the operands, the
// absolute ones use boundtol as it stands. Both treat values within the tolerance as equal, so a
// strict comparison needs a gap larger than the tolerance.
TEST(CmioSet, ToleranceFamilies) {
  Ctx c;
  const set *s = c.s;
  const double t = s->feastol, e = s->boundtol, nan = NAN;
  // Relative: scaled by max(1, |a|, |b|).
  EXPECT_EQ(set_relge(s, 1000.0 - 1000 * t, 1000.0), 1);
  // The difference of 2000 t is divided by the scale 1000, leaving 2 t, which is too much; the
  // line above leaves t, which is still accepted.
  EXPECT_EQ(set_relge(s, 1000.0 - 1000 * 2 * t, 1000.0), 0);
  EXPECT_EQ(set_relle(s, 1.0 + t, 1.0), 1);
  EXPECT_EQ(set_relle(s, 1.0 + 2 * t, 1.0), 0);
  EXPECT_EQ(set_relgt(s, 1.0 + 2 * t, 1.0), 1);
  // Half a tolerance above is not greater, just as set_relle would still accept it: for ordinary
  // numbers the strict test is the opposite of the weak one.
  EXPECT_EQ(set_relgt(s, 1.0 + t / 2, 1.0), 0);
  EXPECT_EQ(set_rellt(s, 1.0 - 2 * t, 1.0), 1);
  EXPECT_EQ(set_rellt(s, 1.0 - t / 2, 1.0), 0);
  EXPECT_EQ(set_releq(s, 1e6, 1e6 * (1 + t / 2)), 1);
  EXPECT_EQ(set_releq(s, 1e6, 1e6 * (1 + 2 * t)), 0);
  EXPECT_EQ(set_isintegral(s, 3.0 + t / 2), 1);
  EXPECT_EQ(set_isintegral(s, 3.0 - t / 2), 1);
  EXPECT_EQ(set_isintegral(s, 3.0 + 2 * t), 0);
  // A value just above an integer counts as that integer, so the result is 3 and not 4. Without
  // this, rounding noise in a bound would move it by a whole unit.
  EXPECT_EQ(set_ceil(s, 3.0 + t / 2), 3.0);
  EXPECT_EQ(set_ceil(s, 3.0 + 2 * t), 4.0);
  EXPECT_EQ(set_floor(s, 3.0 - t / 2), 3.0);
  EXPECT_EQ(set_floor(s, 3.0 - 2 * t), 2.0);
  // Absolute: plain difference against the bound tolerance.
  EXPECT_EQ(set_absge(s, 1000.0 - e / 2, 1000.0), 1);
  // The difference of 1e-6 is far above the bound tolerance of 1e-9. Scaling by 1000 would shrink
  // it to about 1e-9, so this case separates the absolute family from the relative one.
  EXPECT_EQ(set_absge(s, 1000.0 - 1e-6, 1000.0), 0);
  EXPECT_EQ(set_absle(s, 1.0 + e / 2, 1.0), 1);
  EXPECT_EQ(set_absle(s, 1.0 + 2 * e, 1.0), 0);
  EXPECT_EQ(set_absgt(s, 1.0 + 2 * e, 1.0), 1);
  EXPECT_EQ(set_abslt(s, 1.0 - 2 * e, 1.0), 1);
  EXPECT_EQ(set_abseq(s, 1.0, 1.0 + e / 2), 1);
  EXPECT_EQ(set_abseq(s, 1.0, 1.0 + 2 * e), 0);
  EXPECT_EQ(set_absisintegral(s, 5.0 - e / 2), 1);
  EXPECT_EQ(set_absisintegral(s, 5.0 + 2 * e), 0);
  EXPECT_EQ(set_absceil(s, 5.0 + e / 2), 5.0);
  EXPECT_EQ(set_absfloor(s, 5.0 - e / 2), 5.0);
  // NaN gives 0 in every comparison.
  for (auto f : {set_relge, set_relle, set_relgt, set_rellt, set_releq, set_absge, set_absle, set_absgt, set_abslt,
                 set_abseq}) {
    // NaN is tried on both sides. Because the weak and the strict tests both give 0, the negation
    // of one cannot replace the other when NaN may occur.
    EXPECT_EQ(f(s, nan, 1.0), 0);
    EXPECT_EQ(f(s, 1.0, nan), 0);
  }
  EXPECT_EQ(set_isintegral(s, nan), 0);
  EXPECT_EQ(set_absisintegral(s, nan), 0);
  EXPECT_EQ(set_infsign(s, 1e30), 1);
  EXPECT_EQ(set_infsign(s, -1e30), -1);
  // Only the exact values plus and minus s.infinity count as infinite; a larger number such as
  // 2e30 gives 0 like any finite one.
  EXPECT_EQ(set_infsign(s, 2e30), 0);
  EXPECT_EQ(set_infsign(s, 5.0), 0);
  EXPECT_EQ(set_infsign(s, nan), 0);
}

// Returns the lines of a file whether or not it is compressed. A file that cannot be opened gives
// no lines, since gzread then returns -1 and the loop ends at once.
std::vector<std::string> readlines(const std::string &path) {
  gzFile g = gzopen(path.c_str(), "rb");  // plain files and gzip member sequences alike
  std::string all;
  char buf[4096];
  int n;
  while ((n = gzread(g, buf, sizeof buf)) > 0) all.append(buf, n);
  gzclose(g);
  std::vector<std::string> lines;
  std::istringstream in(all);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The MIO's lines go into the task's statistics file between the task's own
// appends; with gzip compression (the default) they must be gzip members too.
TEST(CmioSet, StatisticsLinesShareTheTaskFile) {
  for (int gz = 0; gz < 2; gz++) {
    SCOPED_TRACE(gz);
    std::string dir = lyraxtest::temp_dir("cmioset");
    std::string path = dir + "/stat.txt";
    {
      lyraxtest::TestTask t;
      Ctx c;
      ASSERT_EQ(opti_readparams(t.task, c.s), 0);
      // Without a file name the call succeeds and writes nothing, so callers need not test for a
      // name first.
      EXPECT_EQ(set_writestat(c.s, "k", "v"), 0);  // no file name: nothing
      LRX_putstrparam(t.task, LRX_SPAR_STAT_FILE_NAME, path.c_str());
      LRX_putstrparam(t.task, LRX_SPAR_STAT_NAME, "run");
      LRX_putstrparam(t.task, LRX_SPAR_STAT_KEY, "key");
      LRX_putintparam(t.task, LRX_IPAR_COMPRESS_STATFILE, gz);
      // The settings hold what was read at the last call, so they must be read again after the
      // parameters change.
      ASSERT_EQ(opti_readparams(t.task, c.s), 0);
      ASSERT_EQ(LRX_appendstat(t.task), 0);
      // The number of lines in one append is measured rather than assumed. The file must then hold
      // this many lines, the one line of set_writestat, and the same number again: 2 * first + 1.
      size_t first = readlines(path).size();
      ASSERT_GT(first, 0u);
      ASSERT_EQ(set_writestat(c.s, "presolve_removed_rows", "12"), 0);
      ASSERT_EQ(LRX_appendstat(t.task), 0);
      std::vector<std::string> lines = readlines(path);
      ASSERT_EQ(lines.size(), 2 * first + 1);
      EXPECT_EQ(lines[first], "run,key,presolve_removed_rows,12");
      // The second append begins directly after the inserted line, and its first line repeats that
      // of the first append.
      EXPECT_EQ(lines[0], lines[first + 1]);
      std::string bytes = lyraxtest::slurp(path);
      // A gzip member starts with the bytes 0x1f 0x8b. The raw bytes are needed here because
      // readlines hides whether the file is compressed.
      EXPECT_EQ(bytes.size() >= 2 && (unsigned char)bytes[0] == 0x1f && (unsigned char)bytes[1] == 0x8b, gz == 1);
      if (gz) {
        std::string cmd = "zcat '" + path + "' > /dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0);  // every member is valid gzip
      }
      // The directory does not exist, so the file cannot be opened. set_writestat reports this as
      // 3 and keeps the task library's own response in statresponse.
      LRX_putstrparam(t.task, LRX_SPAR_STAT_FILE_NAME, (dir + "/no/such/stat.txt").c_str());
      ASSERT_EQ(opti_readparams(t.task, c.s), 0);
      EXPECT_EQ(set_writestat(c.s, "k", "v"), 3);
      EXPECT_EQ(c.s->statresponse, LRX_appendstat(t.task));  // the response the optimize reports
    }
    // Done after the inner block, when the task and the settings have been destroyed.
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
