// The mixed-integer road of LRX_optimize: hand-checked small MIPs, the
// statuses and items they leave, the limits and stops, the events, the
// progress log's gaps and lines, determinism and a failing allocator.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cmio/lrxisearch.h"
#include "cmio/miomain.h"
#include "cmio/opti.h"
#include "cmio/separator.h"
#include "cmio/solpool.h"
#include "lyrax.h"
#include "lyrax/lyraxinfo.h"
#include "lyrax/lyraxlog.h"
#include "lyrax/lyraxrec.h"
#include "support/miosearch.h"
#include "support/miotaskcheck.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

using lyraxtest::TestTask;

const char *kKnapsack =
    "maximize obj: 5 x1 + 4 x2 + 3 x3 + 7 x4\n"
    "subject to c1: 2 x1 + 3 x2 + x3 + 4 x4 <= 6\n"
    "binary x1 x2 x3 x4\nend\n";  // best: x1 x3 + ... = {x1, x4}: 12 (weight 6)

struct Outrun {
  int32_t r = -1;
  int32_t solsta = -1, prosta = -1;
  double objint = 0, bound = 0;
};

Outrun optimize(LRXtask_t task) {
  Outrun out;
  out.r = LRX_optimize(task);
  LRX_getsolsta(task, LRX_SOL_ITG, &out.solsta);
  LRX_getprosta(task, LRX_SOL_ITG, &out.prosta);
  LRX_getdouinf(task, LRX_DINF_MIO_OBJ_INT, &out.objint);
  LRX_getdouinf(task, LRX_DINF_MIO_OBJ_BOUND, &out.bound);
  return out;
}

void prepare(TestTask &t, const char *lp, int32_t threads = 1) {
  ASSERT_EQ(LRX_readlpstring(t.task, lp), 0) << lp;
  LRX_putintparam(t.task, LRX_IPAR_NUM_THREADS, threads);
  LRX_putdouparam(t.task, LRX_DPAR_MIO_TOL_REL_GAP, 0.0);
}

double iinfd(LRXtask_t t, int32_t i) {
  LRXint32t v = 0;
  LRX_getintinf(t, i, &v);
  return v;
}

// Problems with hand-checked answers.
struct Case {
  const char *name;
  const char *lp;
  int32_t solsta, prosta;
  double objective;  // checked when the solution status is integer optimal
};
const Case kCases[] = {
    {"knapsack", kKnapsack, LRX_SOL_STA_INTEGER_OPTIMAL, LRX_PRO_STA_PRIM_FEAS, 12},
    // A maximization with a constant: the task's sign, constant included.
    {"maximization", "maximize obj: 3 x + 2 y + 10\nsubject to c: x + y <= 3.5\nc2: x - y <= 1.2\n"
                     "bounds 0 <= x <= 10\n0 <= y <= 10\ngeneral x y\nend\n",
     LRX_SOL_STA_INTEGER_OPTIMAL, LRX_PRO_STA_PRIM_FEAS, 10 + 3 * 2 + 2 * 1},
    {"minimization", "minimize obj: - x - y\nsubject to c: 2 x + 2 y <= 7\nbounds 0 <= x <= 3\n0 <= y <= 3\n"
                     "general x y\nend\n",
     LRX_SOL_STA_INTEGER_OPTIMAL, LRX_PRO_STA_PRIM_FEAS, -3},
    {"infeasible", "minimize obj: x\nsubject to c: 2 x = 1\nbounds 0 <= x <= 4\ngeneral x\nend\n",
     LRX_SOL_STA_UNKNOWN, LRX_PRO_STA_PRIM_INFEAS, 0},
    {"unbounded relaxation", "minimize obj: - x - y\nsubject to c: x - y <= 1\nbounds x >= 0\ny >= 0\n"
                             "general x\nend\n",
     LRX_SOL_STA_UNKNOWN, LRX_PRO_STA_PRIM_INFEAS_OR_UNBOUNDED, 0},
};

TEST(MioMain, HandCheckedProblems) {
  for (int32_t threads : {1, 4}) {
    for (const Case &c : kCases) {
      SCOPED_TRACE(std::string(c.name) + " threads " + std::to_string(threads));
      TestTask t;
      prepare(t, c.lp, threads);
      const Outrun run = optimize(t.task);
      EXPECT_EQ(run.r, 0);
      EXPECT_EQ(run.solsta, c.solsta);
      EXPECT_EQ(run.prosta, c.prosta);
      if (c.solsta == LRX_SOL_STA_INTEGER_OPTIMAL) {
        EXPECT_NEAR(run.objint, c.objective, 1e-6);
        double pobj = 0;
        LRX_getprimalobj(t.task, LRX_SOL_ITG, &pobj);
        EXPECT_NEAR(pobj, c.objective, 1e-6);
        EXPECT_EQ(iinfd(t.task, LRX_IINF_MIO_OBJ_BOUND_DEFINED), 1);
        EXPECT_LE(run.bound * (c.objective == 18 ? -1 : 1), (c.objective == 18 ? -1 : 1) * c.objective + 1e-6);
      }
      if (c.prosta == LRX_PRO_STA_PRIM_INFEAS) {
        // The integer solution is defined: variable 0 superbasic at 0.
        LRXint32t def = 0, sk = -1;
        double x = -1;
        LRX_solutiondef(t.task, LRX_SOL_ITG, &def);
        EXPECT_EQ(def, 1);
        LRX_getskxslice(t.task, LRX_SOL_ITG, 0, 1, &sk);
        LRX_getxxslice(t.task, LRX_SOL_ITG, 0, 1, &x);
        EXPECT_EQ(sk, LRX_SK_SUPBAS);
        EXPECT_EQ(x, 0.0);
      }
    }
  }
}

// The road taken and the checks before the search, by response code.
struct RoadCase {
  const char *name;
  const char *lp;
  int32_t optimizer, mode, nodeopt, rootopt;
  int32_t response;
  int32_t itgdefined;
};
const RoadCase kRoads[] = {
    {"mixed-int without integers", "minimize obj: x\nsubject to c: x >= 1.5\nend\n", LRX_OPTIMIZER_MIXED_INT, 1,
     LRX_OPTIMIZER_FREE, LRX_OPTIMIZER_FREE, 0, 1},
    {"mio mode 0 takes the LP road", "minimize obj: x\nsubject to c: x >= 1.5\ngeneral x\nend\n",
     LRX_OPTIMIZER_FREE, 0, LRX_OPTIMIZER_FREE, LRX_OPTIMIZER_FREE, 0, 0},
    {"node conic on linear", kKnapsack, LRX_OPTIMIZER_FREE, 1, LRX_OPTIMIZER_CONIC, LRX_OPTIMIZER_FREE,
     LRX_RES_ERR_MIO_INVALID_NODE_OPTIMIZER, 0},
    {"root conic on linear", kKnapsack, LRX_OPTIMIZER_FREE, 1, LRX_OPTIMIZER_FREE, LRX_OPTIMIZER_CONIC,
     LRX_RES_ERR_MIO_INVALID_ROOT_OPTIMIZER, 0},
    {"node before root", kKnapsack, LRX_OPTIMIZER_FREE, 1, LRX_OPTIMIZER_MIXED_INT, LRX_OPTIMIZER_CONIC,
     LRX_RES_ERR_MIO_INVALID_NODE_OPTIMIZER, 0},
    {"node intpnt accepted", kKnapsack, LRX_OPTIMIZER_FREE, 1, LRX_OPTIMIZER_INTPNT, LRX_OPTIMIZER_INTPNT, 0, 1},
};

TEST(MioMain, RoadsAndOptimizerChecks) {
  for (const RoadCase &c : kRoads) {
    SCOPED_TRACE(c.name);
    TestTask t;
    prepare(t, c.lp);
    LRX_putintparam(t.task, LRX_IPAR_OPTIMIZER, c.optimizer);
    LRX_putintparam(t.task, LRX_IPAR_MIO_MODE, c.mode);
    LRX_putintparam(t.task, LRX_IPAR_MIO_NODE_OPTIMIZER, c.nodeopt);
    LRX_putintparam(t.task, LRX_IPAR_MIO_ROOT_OPTIMIZER, c.rootopt);
    EXPECT_EQ(LRX_optimize(t.task), c.response);
    LRXint32t def = -1;
    LRX_solutiondef(t.task, LRX_SOL_ITG, &def);
    EXPECT_EQ(def, c.itgdefined);
    if (c.response != 0) EXPECT_FALSE(t.reports.empty());
  }
}

TEST(MioMain, NonlinearAndConicDataAreRefused) {
  // Quadratic terms and a cone together; then a zero cone and a semidefinite variable.
  {
    TestTask t;
    prepare(t, "minimize obj: x + [ y ^ 2 ] / 2\nsubject to c: x + y + z >= 1\nbounds x free\ngeneral y\nend\n");
    const LRXint32t members[3] = {0, 1, 2};
    ASSERT_EQ(LRX_appendcone(t.task, LRX_CT_QUAD, 0.0, 3, members), 0);
    EXPECT_EQ(LRX_optimize(t.task), LRX_RES_ERR_MIXED_CONIC_AND_NL);
  }
  {
    TestTask t;
    prepare(t, "minimize obj: x\nsubject to c: x + y >= 1\ngeneral y\nend\n");
    const LRXint32t members[2] = {0, 1};
    ASSERT_EQ(LRX_appendcone(t.task, LRX_CT_ZERO, 0.0, 2, members), 0);
    EXPECT_EQ(LRX_optimize(t.task), LRX_RES_ERR_GLOBAL_INV_CONIC_PROBLEM);
  }
  {
    TestTask t;
    prepare(t, "minimize obj: x\nsubject to c: x + y >= 1\ngeneral y\nend\n");
    const LRXint32t dim = 2;
    ASSERT_EQ(LRX_appendbarvars(t.task, 1, &dim), 0);
    EXPECT_EQ(LRX_optimize(t.task), LRX_RES_ERR_GLOBAL_INV_CONIC_PROBLEM);
  }
}

TEST(MioMain, RowsWithoutTermsAndFreeRows) {
  {
    TestTask t;
    prepare(t, "minimize obj: x\nsubject to c: x >= 0.5\nbounds x <= 4\ngeneral x\nend\n");
    ASSERT_EQ(LRX_appendcons(t.task, 1), 0);
    ASSERT_EQ(LRX_putconbound(t.task, 1, LRX_BK_RA, 1, 2), 0);
    const Outrun run = optimize(t.task);
    EXPECT_EQ(run.r, 0);
    EXPECT_EQ(run.prosta, LRX_PRO_STA_PRIM_INFEAS);
  }
  {
    // A free row with terms does not take part: the optimum is that of the other rows.
    TestTask t;
    prepare(t, "minimize obj: x\nsubject to c: x >= 0.5\nf: x - 100 y >= -1e30\nbounds x <= 4\ngeneral x y\nend\n");
    ASSERT_EQ(LRX_putconbound(t.task, 1, LRX_BK_FR, -1e30, 1e30), 0);
    const Outrun run = optimize(t.task);
    EXPECT_EQ(run.r, 0);
    EXPECT_EQ(run.solsta, LRX_SOL_STA_INTEGER_OPTIMAL);
    EXPECT_NEAR(run.objint, 1, 1e-9);
    // The row of the integer solution holds the activity, checked by the task's own residuals.
    double xc[2] = {0, 0};
    LRX_getxcslice(t.task, LRX_SOL_ITG, 0, 2, xc);
    double xx[2] = {0, 0};
    LRX_getxxslice(t.task, LRX_SOL_ITG, 0, 2, xx);
    EXPECT_NEAR(xc[0], xx[0], 1e-9);
    EXPECT_NEAR(xc[1], xx[0] - 100 * xx[1], 1e-9);
  }
}

TEST(MioMain, RemoveUnusedSolutions) {
  for (int32_t remove : {0, 1}) {
    TestTask t;
    prepare(t, kKnapsack);
    LRX_putintparam(t.task, LRX_IPAR_OPTIMIZER, LRX_OPTIMIZER_INTPNT);
    LRX_putintparam(t.task, LRX_IPAR_MIO_MODE, 0);
    ASSERT_EQ(LRX_optimize(t.task), 0);
    LRXint32t itr = 0, bas = 0;
    LRX_solutiondef(t.task, LRX_SOL_ITR, &itr);
    ASSERT_EQ(itr, 1);
    LRX_putintparam(t.task, LRX_IPAR_OPTIMIZER, LRX_OPTIMIZER_FREE);
    LRX_putintparam(t.task, LRX_IPAR_MIO_MODE, 1);
    LRX_putintparam(t.task, LRX_IPAR_REMOVE_UNUSED_SOLUTIONS, remove);
    ASSERT_EQ(LRX_optimize(t.task), 0);
    LRX_solutiondef(t.task, LRX_SOL_ITR, &itr);
    LRX_solutiondef(t.task, LRX_SOL_BAS, &bas);
    EXPECT_EQ(itr, remove ? 0 : 1) << remove;
    if (remove) EXPECT_EQ(bas, 0);
  }
}

// A problem with a large tree: the sum of n binaries with coefficients that
// share no factor hits a target nobody reaches; the relaxations are tiny.
std::string hardlp(int32_t n) {
  std::string lp = "minimize obj: s\nsubject to c: s";
  for (int32_t j = 0; j < n; j++) lp += " + " + std::to_string(2 * j + 3) + " x" + std::to_string(j);
  lp += " = " + std::to_string(n * n + 1) + ".5\nbounds s >= 0\nbinary";
  for (int32_t j = 0; j < n; j++) lp += " x" + std::to_string(j);
  return lp + "\nend\n";
}

// The hard problem with presolve off: presolve sees that s - 0.5 is integral
// and closes the gap at the root, and these tests need the tree.
void preparehard(TestTask &t, int32_t n) {
  prepare(t, hardlp(n).c_str());
  LRX_putintparam(t.task, LRX_IPAR_PRESOLVE_USE, LRX_PRESOLVE_MODE_OFF);
}

struct LimitCase {
  const char *name;
  int32_t iparam;
  int32_t ivalue;
  int32_t dparam;
  double dvalue;
  int32_t response;
};
const LimitCase kLimits[] = {
    {"branches", LRX_IPAR_MIO_MAX_NUM_BRANCHES, 10, -1, 0, LRX_RES_TRM_MIO_NUM_BRANCHES},
    {"relaxations", LRX_IPAR_MIO_MAX_NUM_RELAXS, 5, -1, 0, LRX_RES_TRM_MIO_NUM_RELAXS},
    {"solutions", LRX_IPAR_MIO_MAX_NUM_SOLUTIONS, 1, -1, 0, LRX_RES_TRM_NUM_MAX_NUM_INT_SOLUTIONS},
    {"upper objective cut", -1, 0, LRX_DPAR_UPPER_OBJ_CUT, -1e6, LRX_RES_TRM_OBJECTIVE_RANGE},
    {"time", -1, 0, LRX_DPAR_MIO_MAX_TIME, 0.0, LRX_RES_TRM_MAX_TIME},
};

TEST(MioMain, LimitsAndStops) {
  for (const LimitCase &c : kLimits) {
    SCOPED_TRACE(c.name);
    TestTask t;
    preparehard(t, 14);
    if (c.iparam >= 0) LRX_putintparam(t.task, c.iparam, c.ivalue);
    if (c.dparam >= 0) LRX_putdouparam(t.task, c.dparam, c.dvalue);
    const Outrun run = optimize(t.task);
    EXPECT_EQ(run.r, c.response);
    LRXint32t sols = 0;
    LRX_getintinf(t.task, LRX_IINF_MIO_NUM_INT_SOLUTIONS, &sols);
    // Every stop but the objective range keeps a found solution's feasibility.
    const bool feasible = sols > 0 && c.response != LRX_RES_TRM_OBJECTIVE_RANGE;
    EXPECT_EQ(run.solsta, feasible ? LRX_SOL_STA_PRIM_FEAS : LRX_SOL_STA_UNKNOWN);
    EXPECT_EQ(run.prosta, feasible ? LRX_PRO_STA_PRIM_FEAS : LRX_PRO_STA_UNKNOWN);
    if (c.iparam == LRX_IPAR_MIO_MAX_NUM_BRANCHES) EXPECT_GE(iinfd(t.task, LRX_IINF_MIO_NUM_BRANCH), 10);
    if (c.iparam == LRX_IPAR_MIO_MAX_NUM_RELAXS) EXPECT_GE(iinfd(t.task, LRX_IINF_MIO_NUM_RELAX), 5);
  }
}

// An upper objective cut above the optimum of a minimization proves nothing
// when a worse incumbent turns up first: the search goes on to the optimum
// (0.5: the odd coefficients 3..27 reach 170, the target less 0.5).
TEST(MioMain, UpperCutAboveOptimumStillSolves) {
  TestTask t;
  preparehard(t, 13);
  LRX_putdouparam(t.task, LRX_DPAR_UPPER_OBJ_CUT, 0.75);
  const Outrun run = optimize(t.task);
  EXPECT_EQ(run.r, 0);
  EXPECT_EQ(run.solsta, LRX_SOL_STA_INTEGER_OPTIMAL);
  EXPECT_NEAR(run.objint, 0.5, 1e-9);
  EXPECT_GT(iinfd(t.task, LRX_IINF_MIO_NUM_INT_SOLUTIONS), 1);  // a worse incumbent came first
}

// Callback record: the codes seen and the items at each MIO progress call.
struct Seen {
  std::vector<int32_t> codes;
  std::vector<std::array<int64_t, 3>> counts;  // relaxations, branches, simplex iterations
  int32_t stopat = -1;                         // stop at this many IM_MIO calls
  int32_t immio = 0;
};

LRXint32t record(LRXtask_t, void *h, LRXint32t code, const double *, const LRXint32t *iinf,
                        const LRXint64t *liinf) {
  Seen *s = static_cast<Seen *>(h);
  s->codes.push_back(code);
  if (code == LRX_CALLBACK_IM_MIO) {
    s->counts.push_back({iinf[LRX_IINF_MIO_NUM_RELAX], iinf[LRX_IINF_MIO_NUM_BRANCH], liinf[LRX_LIINF_MIO_SIMPLEX_ITER]});
    if (++s->immio == s->stopat) return 1;
  }
  return 0;
}

std::vector<int32_t> miocodes(const std::vector<int32_t> &all) {
  std::vector<int32_t> out;
  for (int32_t c : all)
    if (c == LRX_CALLBACK_BEGIN_MIO || c == LRX_CALLBACK_END_MIO || c == LRX_CALLBACK_END_PRESOLVE ||
        c == LRX_CALLBACK_NEW_INT_MIO || c == LRX_CALLBACK_IM_MIO)
      out.push_back(c);
  return out;
}

TEST(MioMain, EventsAndItems) {
  TestTask t;
  preparehard(t, 8);
  Seen seen;
  LRX_putcallbackfunc(t.task, record, &seen);
  const Outrun run = optimize(t.task);
  ASSERT_EQ(run.r, 0);
  EXPECT_EQ(run.solsta, LRX_SOL_STA_INTEGER_OPTIMAL);
  const std::vector<int32_t> codes = miocodes(seen.codes);
  ASSERT_GE(codes.size(), 3u);
  EXPECT_EQ(codes.front(), LRX_CALLBACK_BEGIN_MIO);
  EXPECT_EQ(codes.back(), LRX_CALLBACK_END_MIO);
  EXPECT_EQ(codes[1], LRX_CALLBACK_END_PRESOLVE);
  int32_t newint = 0;
  for (int32_t c : codes) newint += c == LRX_CALLBACK_NEW_INT_MIO;
  // Once per growth of the pool between two events, so at most once per solution.
  EXPECT_GE(newint, 1);
  EXPECT_LE(newint, iinfd(t.task, LRX_IINF_MIO_NUM_INT_SOLUTIONS));
  // The search ran until no node was open: the bound (0) never meets the incumbent (0.5).
  EXPECT_EQ(iinfd(t.task, LRX_IINF_MIO_NUM_ACTIVE_NODES), 0);
  EXPECT_EQ(iinfd(t.task, LRX_IINF_MIO_OBJ_BOUND_DEFINED), 1);
  EXPECT_NEAR(run.objint, 0.5, 1e-9);
  for (size_t k = 1; k < seen.counts.size(); k++)
    for (int32_t i = 0; i < 3; i++) EXPECT_GE(seen.counts[k][i], seen.counts[k - 1][i]) << k << " " << i;
  // Counts taken from the task: 8 binaries, one continuous, one row of 9 terms.
  EXPECT_EQ(iinfd(t.task, LRX_IINF_MIO_NUMVAR), 9);
  EXPECT_EQ(iinfd(t.task, LRX_IINF_MIO_NUMBIN), 8);
  EXPECT_EQ(iinfd(t.task, LRX_IINF_MIO_NUMINT), 0);
  EXPECT_EQ(iinfd(t.task, LRX_IINF_MIO_NUMCONT), 1);
  EXPECT_EQ(iinfd(t.task, LRX_IINF_MIO_NUMCON), 1);
  LRXint64t anz = 0;
  LRX_getlintinf(t.task, LRX_LIINF_MIO_ANZ, &anz);
  EXPECT_EQ(anz, 9);
}

TEST(MioMain, CallbackStopAndAbsoluteGap) {
  {
    TestTask t;
    preparehard(t, 14);
    Seen seen;
    seen.stopat = 3;
    LRX_putcallbackfunc(t.task, record, &seen);
    EXPECT_EQ(optimize(t.task).r, LRX_RES_TRM_USER_CALLBACK);
  }
  {
    // Any incumbent is within an absolute gap of 1e9.
    TestTask t;
    preparehard(t, 14);
    LRX_putdouparam(t.task, LRX_DPAR_MIO_TOL_ABS_GAP, 1e9);
    const Outrun run = optimize(t.task);
    EXPECT_EQ(run.r, 0);
    EXPECT_EQ(run.solsta, LRX_SOL_STA_INTEGER_OPTIMAL);
    EXPECT_EQ(iinfd(t.task, LRX_IINF_MIO_ABSGAP_SATISFIED), 1);
  }
}

// The progress function on hand-set items, its lines compared as text.
struct LogTask : TestTask {
  std::string text;
  LogTask() {
    LRX_linkfunctotaskstream(task, LRX_STREAM_MSG, this, [](void *h, const char *s) {
      static_cast<LogTask *>(h)->text += s;
    });
  }
  lyraxtask *rec() { return reinterpret_cast<lyraxtask *>(task); }
  void items(int32_t sols, int32_t relaxs, double best, double bound) {
    lyraxinfo_putiinf(rec(), LRX_IINF_MIO_NUM_INT_SOLUTIONS, sols);
    lyraxinfo_putiinf(rec(), LRX_IINF_MIO_NUM_RELAX, relaxs);
    lyraxinfo_putiinf(rec(), LRX_IINF_MIO_OBJ_BOUND_DEFINED, 1);
    lyraxinfo_putdinf(rec(), LRX_DINF_MIO_OBJ_INT, best);
    lyraxinfo_putdinf(rec(), LRX_DINF_MIO_OBJ_BOUND, bound);
  }
};

TEST(MioProgress, GapsAndStops) {
  LogTask t;
  LRX_putdouparam(t.task, LRX_DPAR_MIO_REL_GAP_CONST, 1e-10);
  LRX_putdouparam(t.task, LRX_DPAR_MIO_TOL_REL_GAP, 1e-4);
  int64_t state[3] = {0, 0, 0};
  t.items(1, 5, 10, 9.99);
  EXPECT_EQ(lyraxlog_mioprogress(t.rec(), state, LRX_CALLBACK_IM_MIO), 0);
  double rel = 0, abs = 0;
  LRX_getdouinf(t.task, LRX_DINF_MIO_OBJ_REL_GAP, &rel);
  LRX_getdouinf(t.task, LRX_DINF_MIO_OBJ_ABS_GAP, &abs);
  EXPECT_NEAR(rel, 1e-3, 1e-12);
  EXPECT_NEAR(abs, 1e-2, 1e-12);
  t.text.clear();
  t.items(1, 6, 10, 9.9995);
  EXPECT_EQ(lyraxlog_mioprogress(t.rec(), state, LRX_CALLBACK_IM_MIO), LRX_RES_TRM_INTERNAL_STOP);
  EXPECT_NE(t.text.find("An optimal solution satisfying the relative gap tolerance of 1.00e-02(%) has been located.\n"
                        "The relative gap is 5.00e-03(%).\n"),
            std::string::npos)
      << t.text;
  // A bound past the incumbent closes both gaps and takes the incumbent's value.
  t.items(1, 7, 10, 10.5);
  EXPECT_EQ(lyraxlog_mioprogress(t.rec(), state, LRX_CALLBACK_IM_MIO), LRX_RES_TRM_INTERNAL_STOP);
  LRX_getdouinf(t.task, LRX_DINF_MIO_OBJ_REL_GAP, &rel);
  LRX_getdouinf(t.task, LRX_DINF_MIO_OBJ_ABS_GAP, &abs);
  double bound = 0;
  LRX_getdouinf(t.task, LRX_DINF_MIO_OBJ_BOUND, &bound);
  EXPECT_EQ(rel, 0.0);
  EXPECT_EQ(abs, 0.0);
  EXPECT_EQ(bound, 10.0);
  // Begin and end never stop on a gap.
  t.items(1, 7, 10, 10);
  EXPECT_EQ(lyraxlog_mioprogress(t.rec(), state, LRX_CALLBACK_BEGIN_MIO), 0);
  EXPECT_EQ(lyraxlog_mioprogress(t.rec(), state, LRX_CALLBACK_END_MIO), 0);
  // Before any solution the gaps read -1.
  t.items(0, 7, 0, 9);
  EXPECT_EQ(lyraxlog_mioprogress(t.rec(), state, LRX_CALLBACK_IM_MIO), 0);
  LRX_getdouinf(t.task, LRX_DINF_MIO_OBJ_REL_GAP, &rel);
  EXPECT_EQ(rel, -1.0);
  // An optimizer time limit of 0 is no limit.
  LRX_putdouparam(t.task, LRX_DPAR_OPTIMIZER_MAX_TIME, 0.0);
  EXPECT_EQ(lyraxlog_mioprogress(t.rec(), state, LRX_CALLBACK_IM_MIO), 0);
}

// The objective range stops only when the optimum is proved outside the cuts:
// by the incumbent on its own side of the optimum, by the bound on the other.
TEST(MioProgress, ObjectiveRangeNeedsAProof) {
  struct Case {
    const char *name;
    int32_t sense;
    int32_t cut;
    double value, best, bound;
    int32_t response;
  };
  const Case cases[] = {
      // Minimizing: an incumbent above the upper cut says nothing, a bound above it does.
      {"min, incumbent above upper cut", LRX_OBJECTIVE_SENSE_MINIMIZE, LRX_DPAR_UPPER_OBJ_CUT, 1077.57, 2375.25,
       981.86, 0},
      {"min, bound above upper cut", LRX_OBJECTIVE_SENSE_MINIMIZE, LRX_DPAR_UPPER_OBJ_CUT, 1077.57, 2375.25, 1100,
       LRX_RES_TRM_OBJECTIVE_RANGE},
      {"min, incumbent below lower cut", LRX_OBJECTIVE_SENSE_MINIMIZE, LRX_DPAR_LOWER_OBJ_CUT, 5, 4, 1,
       LRX_RES_TRM_OBJECTIVE_RANGE},
      {"min, bound below lower cut", LRX_OBJECTIVE_SENSE_MINIMIZE, LRX_DPAR_LOWER_OBJ_CUT, 5, 9, 1, 0},
      // Maximizing mirrors it.
      {"max, incumbent below lower cut", LRX_OBJECTIVE_SENSE_MAXIMIZE, LRX_DPAR_LOWER_OBJ_CUT, 5, 4, 9, 0},
      {"max, bound below lower cut", LRX_OBJECTIVE_SENSE_MAXIMIZE, LRX_DPAR_LOWER_OBJ_CUT, 5, 3, 4,
       LRX_RES_TRM_OBJECTIVE_RANGE},
      {"max, incumbent above upper cut", LRX_OBJECTIVE_SENSE_MAXIMIZE, LRX_DPAR_UPPER_OBJ_CUT, 5, 6, 9,
       LRX_RES_TRM_OBJECTIVE_RANGE},
      {"max, bound above upper cut", LRX_OBJECTIVE_SENSE_MAXIMIZE, LRX_DPAR_UPPER_OBJ_CUT, 5, 1, 9, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LogTask t;
    LRX_putobjsense(t.task, c.sense);
    LRX_putdouparam(t.task, c.cut, c.value);
    int64_t state[3] = {0, 0, 0};
    t.items(1, 1, c.best, c.bound);
    EXPECT_EQ(lyraxlog_mioprogress(t.rec(), state, LRX_CALLBACK_IM_MIO), c.response);
  }
}

// The user's announcements: the objective at each new integer solution.
LRXint32t announced(LRXtask_t, void *h, LRXint32t code, const double *dinf, const LRXint32t *, const LRXint64t *) {
  if (code == LRX_CALLBACK_NEW_INT_MIO) static_cast<std::vector<double> *>(h)->push_back(dinf[LRX_DINF_MIO_OBJ_INT]);
  return 0;
}

TEST(MioProgress, EverySolutionAnnouncedOnceWhateverStopFollows) {
  {
    LogTask t;
    std::vector<double> seen;
    LRX_putcallbackfunc(t.task, announced, &seen);
    int64_t state[3] = {0, 0, 0};
    // The solution that closes the gap is announced, then the stop is asked for.
    t.items(1, 5, 10, 10);
    EXPECT_EQ(lyraxlog_mioprogress(t.rec(), state, LRX_CALLBACK_IM_MIO), LRX_RES_TRM_INTERNAL_STOP);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], 10.0);
    // The end event announces nothing more for the same solution.
    EXPECT_EQ(lyraxlog_mioprogress(t.rec(), state, LRX_CALLBACK_END_MIO), 0);
    EXPECT_EQ(seen.size(), 1u);
    // A solution first counted at the end event is announced there.
    t.items(2, 6, 9, 9);
    EXPECT_EQ(lyraxlog_mioprogress(t.rec(), state, LRX_CALLBACK_END_MIO), 0);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], 9.0);
  }
  {
    // End to end: the last announced objective is the final one.
    TestTask t;
    prepare(t, kKnapsack);
    std::vector<double> seen;
    LRX_putcallbackfunc(t.task, announced, &seen);
    const Outrun run = optimize(t.task);
    ASSERT_EQ(run.solsta, LRX_SOL_STA_INTEGER_OPTIMAL);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 12.0);
    EXPECT_LE((double)seen.size(), iinfd(t.task, LRX_IINF_MIO_NUM_INT_SOLUTIONS));
  }
}

TEST(MioProgress, TableRowsAndBlocks) {
  LogTask t;
  LRX_putintparam(t.task, LRX_IPAR_LOG_MIO_FREQ, 10);
  LRX_putintparam(t.task, LRX_IPAR_NUM_THREADS, 3);
  int64_t state[3] = {0, 0, 0};
  EXPECT_EQ(lyraxlog_mioprogress(t.rec(), state, LRX_CALLBACK_BEGIN_MIO), 0);
  EXPECT_EQ(t.text, "Mixed integer optimizer started.\nThreads used: 3\n");
  t.text.clear();
  lyraxinfo_putiinf(t.rec(), LRX_IINF_MIO_PRESOLVED_NUMVAR, -1);
  EXPECT_EQ(lyraxlog_mioprogress(t.rec(), state, LRX_CALLBACK_END_PRESOLVE), 0);
  EXPECT_EQ(t.text,
            "Presolve terminated. Time = 0.00\nClique table size: 0\n"
            "BRANCHES RELAXS   ACT_NDS  DEPTH    BEST_INT_OBJ         BEST_RELAX_OBJ       REL_GAP(%)  TIME  \n");
  struct Row {
    int32_t relaxs, sols;
    bool prints;
  };
  const Row rows[] = {{1, 0, true}, {11, 0, false}, {12, 0, true}, {13, 1, true}, {14, 1, false}};
  for (const Row &r : rows) {
    t.text.clear();
    lyraxinfo_putiinf(t.rec(), LRX_IINF_MIO_NUM_RELAX, r.relaxs);
    lyraxinfo_putiinf(t.rec(), LRX_IINF_MIO_NUM_INT_SOLUTIONS, r.sols);
    lyraxinfo_putiinf(t.rec(), LRX_IINF_MIO_OBJ_BOUND_DEFINED, 1);
    lyraxinfo_putdinf(t.rec(), LRX_DINF_MIO_OBJ_INT, 20);
    lyraxinfo_putdinf(t.rec(), LRX_DINF_MIO_OBJ_BOUND, 10);
    lyraxlog_mioprogress(t.rec(), state, LRX_CALLBACK_IM_MIO);
    EXPECT_EQ(!t.text.empty(), r.prints) << r.relaxs << " " << t.text;
  }
  // The row after the first solution, up to the time column.
  t.text.clear();
  lyraxinfo_putiinf(t.rec(), LRX_IINF_MIO_NUM_RELAX, 30);
  lyraxinfo_putiinf(t.rec(), LRX_IINF_MIO_NUM_BRANCH, 7);
  lyraxinfo_putiinf(t.rec(), LRX_IINF_MIO_NODE_DEPTH, 2);
  lyraxlog_mioprogress(t.rec(), state, LRX_CALLBACK_IM_MIO);
  EXPECT_EQ(t.text.substr(0, 89),
            "7        30       0        2        2.0000000000e+01     1.0000000000e+01     50.00      ");
  // Before a solution: NA in the objective and gap columns.
  LogTask u;
  int64_t ustate[3] = {0, 0, 0};
  lyraxinfo_putiinf(u.rec(), LRX_IINF_MIO_NUM_RELAX, 1);
  lyraxlog_mioprogress(u.rec(), ustate, LRX_CALLBACK_IM_MIO);
  EXPECT_EQ(u.text.substr(0, 89),
            "0        1        0        0        NA                   NA                   NA         ");
  u.text.clear();
  lyraxlog_mioprogress(u.rec(), ustate, LRX_CALLBACK_END_MIO);
  EXPECT_EQ(u.text,
            "\nObjective of best integer solution : Not available.\n"
            "Best objective bound               : 0.000000000000e+00      \n"
            "Construct solution objective       : Not employed\n"
            "User objective cut value           : Not employed\n"
            "Number of cuts generated           : 0\n"
            "Number of branches                 : 0\n"
            "Number of relaxations solved       : 1\n"
            "Number of interior point iterations: 0\n"
            "Number of simplex iterations       : 0\n"
            "Time spend presolving the root     : 0.00\n"
            "Time spend optimizing the root     : 0.00\n"
            "Mixed integer optimizer terminated. Time: " +
                std::string(u.text.substr(u.text.rfind(": ") + 2)));
}

TEST(MioSearchDriver, ShareAndFirstStatus) {
  EXPECT_EQ(lrxi_share(5, 1), 5);
  EXPECT_EQ(lrxi_share(2, 4), 1);
  EXPECT_EQ(lrxi_share(0, 2), 1);
  EXPECT_EQ(presolve_fracdist(1, 2.25), 0.75);
  EXPECT_EQ(presolve_fracdist(0, 2.25), 0.25);
  EXPECT_EQ(presolve_fracdist(-1, -2.25), 0.75);
}

TEST(MioSearchDriver, BranchLimitZeroAndNestedSubMip) {
  lyraxtest::MioSearch f;
  ASSERT_EQ(LRX_readlpstring(f.t.task, kKnapsack), 0);
  prob_free(f.m, &f.p);
  ASSERT_EQ(miomain_loadproblem(f.m, f.s, f.t.task, &f.p), 0);
  f.s->branchlimit = 0;
  f.s->rootcutrounds = 0;  // the root cut loop would close this gap at the root
  ASSERT_EQ(lrxi_create(f.m, f.sys, nullptr, nullptr, f.s, &f.o), 0);
  f.o->problem = f.p;
  f.o->relaxenv = f.e;
  // The root is evaluated, no round runs: the fractional root stays open.
  EXPECT_EQ(lrxi_solve(f.o), 0);
  EXPECT_EQ(f.o->stats->counters->rounds, 0);
  EXPECT_EQ(f.o->stats->counters->relaxs, 1);
  EXPECT_EQ(lrxi_numopennodes(f.o), 1);
  // A sub-MIP of a sub-MIP is not solved.
  f.o->submip = 1;
  EXPECT_EQ(lrxi_solvesub(f.o, nullptr, nullptr, 1), 0);
}

// A row without terms and bounds [1, 2] ends the search as infeasible, which
// becomes the absolute gap when a solution is pooled already.
TEST(MioSearchDriver, EmptyRowInfeasibleUnlessPooled) {
  for (bool pooled : {false, true}) {
    lyraxtest::MioSearch f;
    ASSERT_EQ(LRX_readlpstring(f.t.task, kKnapsack), 0);
    ASSERT_EQ(LRX_appendcons(f.t.task, 1), 0);
    ASSERT_EQ(LRX_putconbound(f.t.task, 1, LRX_BK_RA, 1, 2), 0);
    prob_free(f.m, &f.p);
    ASSERT_EQ(miomain_loadproblem(f.m, f.s, f.t.task, &f.p), 0);
    ASSERT_EQ(lrxi_create(f.m, f.sys, nullptr, nullptr, f.s, &f.o), 0);
    f.o->problem = f.p;
    f.o->relaxenv = f.e;
    if (pooled) {
      sol *x = nullptr;
      ASSERT_EQ(sol_create(f.m, f.p, &x, SOL_ZERO), 0);
      ASSERT_EQ(solpool_add(f.m, f.o->pool, f.p, x), 0);
      sol_free(f.m, &x);
    }
    EXPECT_EQ(lrxi_solve(f.o), pooled ? MIO_STATUS_ABS_GAP : MIO_STATUS_INFEASIBLE) << pooled;
    EXPECT_EQ(f.o->stats->counters->relaxs, 0);
  }
}

// The cut-round progress event adds every separator's time by its name and
// to the total, names compared exactly.
TEST(MioSearchDriver, SeparatorItemsByName) {
  lyraxtest::MioSearch f;
  ASSERT_EQ(lrxi_create(f.m, f.sys, nullptr, nullptr, f.s, &f.o), 0);
  const struct {
    const char *name;
    double time;
  } seps[] = {{"Implied Bound", 0.25}, {"conic", 0.5}, {"GMI", 1.0}, {"gmi", 2.0}};
  for (const auto &k : seps) {
    separator *sp = nullptr;
    ASSERT_EQ(separator_create(f.o, f.m, k.name, nullptr, nullptr, nullptr, nullptr, &sp), 0);
    sp->lasttime = k.time;  // the round's time counts, not the total
    sp->totaltime = 100;
    sp->selected = (int32_t)(4 * k.time);
    ASSERT_EQ(separator_append(f.o->separators, f.m, sp), 0);
  }
  miomain_cbdata *cb = nullptr;
  ASSERT_EQ(miomain_makecbdata(f.m, &cb), 0);
  miomain_initcbdata(cb, reinterpret_cast<lyraxtask *>(f.t.task), f.o);
  EXPECT_EQ(miomain_eventcallback(cb, 8), 0);
  double d = 0;
  LRX_getdouinf(f.t.task, LRX_DINF_MIO_IMPLIED_BOUND_TIME, &d);
  EXPECT_EQ(d, 0.25);
  LRX_getdouinf(f.t.task, LRX_DINF_MIO_GMI_SEPARATION_TIME, &d);
  EXPECT_EQ(d, 1.0);
  LRX_getdouinf(f.t.task, LRX_DINF_MIO_ROOT_CUTGEN_TIME, &d);
  EXPECT_EQ(d, 3.75);
  LRX_getdouinf(f.t.task, LRX_DINF_MIO_CMIR_SEPARATION_TIME, &d);
  EXPECT_EQ(d, 0.0);
  // The cut counts are the round's selected counts, added round by round.
  EXPECT_EQ(miomain_eventcallback(cb, 8), 0);
  LRXint32t n = 0;
  LRX_getintinf(f.t.task, LRX_IINF_MIO_NUM_GOMORY_CUTS, &n);
  EXPECT_EQ(n, 8);
  LRX_getintinf(f.t.task, LRX_IINF_MIO_TOTAL_NUM_CUTS, &n);
  EXPECT_EQ(n, 2 * 15);
  MEM_FREE(f.m, cb);
}

TEST(MioSearchDriver, PreparationAndRowCleaning) {
  lyraxtest::MioModel f;
  var *x = f.addvar(0, 4, 0, 1), *y = f.addvar(0, 1, 1, 2), *z = f.addvar(2, 2, 2, 0), *w = f.addvar(-3, 3, 1, 1);
  f.addrow({1, 3}, {2, -3}, 1, 5);        // integer terms, integral coefficients
  f.addrow({1, 2}, {0.5, 1}, 0, 1);       // a fractional coefficient
  f.addrow({0, 1}, {1, 1}, -1e30, 1e30);  // free
  ASSERT_EQ(prob_prepare(f.m, f.p), 0);
  // Integer variables first, the implied one after the others, in their order.
  EXPECT_EQ(f.p->vars[0], y);
  EXPECT_EQ(f.p->vars[1], w);
  EXPECT_EQ(f.p->vars[2], z);
  EXPECT_EQ(f.p->vars[3], x);
  EXPECT_EQ(f.p->numint, 3);
  EXPECT_EQ(f.p->numimplint, 1);
  EXPECT_EQ(f.p->cons[0]->integral, 1);
  EXPECT_EQ(f.p->cons[1]->integral, 0);
  EXPECT_EQ(f.p->objintegral, 0);  // x is continuous with a cost
  EXPECT_EQ(prob_numfixed(f.p), 1);
  // The free row goes; then a row without terms and bounds [1, 2] proves infeasibility.
  EXPECT_EQ(lrxi_cleanrows(f.p), 0);
  EXPECT_EQ(f.p->numcon, 2);
  f.addrow({}, {}, 1, 2);
  EXPECT_EQ(lrxi_cleanrows(f.p), MIO_STATUS_INFEASIBLE);
  f.p->cons[2]->lb = -1;
  EXPECT_EQ(lrxi_cleanrows(f.p), 0);
  EXPECT_EQ(f.p->numcon, 2);
}

// The objective, branch and relaxation counts and the solution of a run.
struct Outcome {
  int32_t branches = 0, relaxs = 0;
  double objective = 0;
  std::vector<double> x;
  bool operator==(const Outcome &o) const {
    return branches == o.branches && relaxs == o.relaxs && objective == o.objective && x == o.x;
  }
};

Outcome solveonce(const std::string &lp, int32_t threads, LRXenv_t env = nullptr) {
  Outcome out;
  LRXtask_t task = nullptr;
  TestTask *own = nullptr;
  if (env) {
    EXPECT_EQ(LRX_maketask(env, 0, 0, &task), 0);
  } else {
    own = new TestTask;
    task = own->task;
  }
  EXPECT_EQ(LRX_readlpstring(task, lp.c_str()), 0);
  LRX_putintparam(task, LRX_IPAR_NUM_THREADS, threads);
  LRX_putdouparam(task, LRX_DPAR_MIO_TOL_REL_GAP, 0.0);
  EXPECT_EQ(LRX_optimize(task), 0);
  LRX_getintinf(task, LRX_IINF_MIO_NUM_BRANCH, &out.branches);
  LRX_getintinf(task, LRX_IINF_MIO_NUM_RELAX, &out.relaxs);
  LRX_getdouinf(task, LRX_DINF_MIO_OBJ_INT, &out.objective);
  LRXint32t n = 0;
  LRX_getnumvar(task, &n);
  out.x.resize(n);
  LRX_getxx(task, LRX_SOL_ITG, out.x.data());
  if (own)
    delete own;
  else
    LRX_deletetask(&task);
  return out;
}

TEST(MioMain, DeterministicAndThreadSafe) {
  const std::string lp = hardlp(9);
  const Outcome one = solveonce(lp, 1), four = solveonce(lp, 4);
  for (int32_t k = 0; k < 2; k++) {
    EXPECT_TRUE(solveonce(lp, 1) == one);
    EXPECT_TRUE(solveonce(lp, 4) == four);
  }
  EXPECT_NEAR(one.objective, four.objective, 1e-9);
  // Two tasks of one environment at once on two threads.
  LRXenv_t env = nullptr;
  ASSERT_EQ(LRX_makeenv(&env, nullptr), 0);
  Outcome a, b;
  std::thread ta([&] { a = solveonce(lp, 1, env); });
  std::thread tb([&] { b = solveonce(kKnapsack, 1, env); });
  ta.join();
  tb.join();
  EXPECT_TRUE(a == one);
  EXPECT_TRUE(b == solveonce(kKnapsack, 1));
  EXPECT_EQ(LRX_deleteenv(&env), 0);
}

// Out of memory at allocations spread over the whole optimize: 1051 or the
// optimum, nothing leaked, the task's data unchanged.
TEST(MioMain, FailingAllocatorSweep) {
  auto objective = [](LRXtask_t task) {
    double obj = 0;
    LRX_getdouinf(task, LRX_DINF_MIO_OBJ_INT, &obj);
    return obj;
  };
  auto given = [](LRXtask_t task) {
    LRXint32t numvar = 0, numcon = 0;
    LRX_getnumvar(task, &numvar);
    LRX_getnumcon(task, &numcon);
    EXPECT_EQ(numvar, 4);
    EXPECT_EQ(numcon, 1);
    double c[4] = {0, 0, 0, 0};
    LRX_getc(task, c);
    EXPECT_EQ(c[3], 7.0);
  };
  for (int32_t threads : {1, 3}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    auto load = [&](LRXtask_t task) {
      ASSERT_EQ(LRX_readlpstring(task, kKnapsack), 0);
      LRX_putintparam(task, LRX_IPAR_NUM_THREADS, threads);
    };
    EXPECT_GT(lyraxtest::optimizesweep(load, 12, 150, given, objective), 0);
  }
}

}  // namespace
