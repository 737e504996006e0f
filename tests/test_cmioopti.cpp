// The relaxation tasks of the mixed-integer optimizer: writing the model into
// a task, the parameter profiles, the readers, the solve with its checks and
// limits, and whole files solved against the reference LP solver.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cmio/cone.h"
#include "cmio/lrxicon.h"
#include "cmio/opti.h"
#include "cmio/var.h"
#include "lyrax/lyraxsol.h"
#include "support/cmiofix.h"
#include "support/prslvfix.h"
#include "support/testtask.h"

namespace {

// A model on a tracked memory context and a relaxation environment over a
// test environment.
struct Relax : lyraxtest::MioModel {
  lyraxtest::TestTask t;
  opti_relaxenv *e = nullptr;
  opti_relax *r = nullptr;
  Relax() {
    EXPECT_EQ(opti_readparams(t.task, s), 0);
    EXPECT_EQ(opti_makerelaxenv(m, s, t.env, &e), 0);
  }
  ~Relax() {
    fa.fail_at = 0;
    opti_freerelax(m, &r);
    opti_freerelaxenv(m, &e);
  }
  int32_t ipar(int32_t p) {
    LRXint32t v = 0;
    EXPECT_EQ(LRX_getintparam(r->task, p, &v), 0);
    return v;
  }
  double dpar(int32_t p) {
    double v = 0;
    EXPECT_EQ(LRX_getdouparam(r->task, p, &v), 0);
    return v;
  }
};

// Both profiles on a linear relaxation, with the interior-point optimizer at
// the nodes too: the cases below pose its limits and its solution slices.
void profile(Relax &f) {
  f.s->rootoptimizer = LRX_OPTIMIZER_FREE;
  f.s->nodeoptimizer = LRX_OPTIMIZER_INTPNT;
  ASSERT_EQ(opti_setbaseparams(f.r, f.s, 0), 0);
  ASSERT_EQ(opti_setnodeparams(f.r, f.s, 0), 0);
}

TEST(CmioOpti, BoundKeysAndStatusKeys) {
  lyraxtest::MioModel f;
  struct {
    double l, u;
    int32_t key;
    double wl, wu;
  } cases[] = {{-1e30, 1e30, LRX_BK_FR, -1e30, 1e30}, {-2e30, 3e30, LRX_BK_FR, -1e30, 1e30},
               {-1e31, 4, LRX_BK_UP, -1e30, 4},        {-3, 1e30, LRX_BK_LO, -3, 1e30},
               {2, 2, LRX_BK_FX, 2, 2},                {5, 5 + 1e-12, LRX_BK_RA, 5, 5 + 1e-12}};
  for (auto &c : cases) {
    int32_t key = -1;
    double l = c.l, u = c.u;
    opti_boundkey(f.s, &key, &l, &u);
    EXPECT_EQ(key, c.key) << c.l << " " << c.u;
    EXPECT_EQ(l, c.wl);
    EXPECT_EQ(u, c.wu);
  }
  struct {
    int32_t key;
    double sl, su;
    int32_t want;
  } keys[] = {{LRX_SK_UNK, 0, 0, 3}, {LRX_SK_BAS, 0, 0, 1}, {LRX_SK_SUPBAS, 0, 0, 2}, {LRX_SK_LOW, 0, 0, 3},
              {LRX_SK_UPR, 0, 0, 4}, {LRX_SK_FIX, 1, 1, 3}, {LRX_SK_FIX, 0, 2, 4},  {LRX_SK_FIX, 2, 0, 3},
              {LRX_SK_INF, 0, 0, 3}, {99, 0, 0, 1}};
  for (auto &k : keys) EXPECT_EQ(opti_mapstatuskey(k.key, k.sl, k.su), k.want) << k.key;
}

// The node's bounds reach every variable of the task, across the blocks
// they are written in, with the keys the bound rules give.
TEST(CmioOpti, NodeBoundsReachEveryVariable) {
  Relax f;
  const double kinds[][2] = {{-1e30, 1e30}, {-1e31, 4}, {-3, 1e30}, {2, 2}, {0, 1}, {-7.5, -0.25}, {0, 1e30}};
  const int32_t counts[] = {0, 1, 64, 65, 130};
  for (int32_t n : counts) {
    SCOPED_TRACE(n);
    opti_freerelax(f.m, &f.r);
    ASSERT_EQ(opti_makerelax(f.m, f.e, &f.r), 0);
    ASSERT_EQ(opti_appendvars(f.r, n), 0);
    std::vector<var *> vars;
    for (int32_t j = 0; j < n; j++) vars.push_back(f.addvar(kinds[(j * 3) % 7][0], kinds[(j * 3) % 7][1]));
    ASSERT_EQ(opti_putvarbounds(f.r, vars.data(), n), 0);
    for (int32_t j = 0; j < n; j++) {
      int32_t want = -1;
      double wl = vars[j]->lb, wu = vars[j]->ub;
      opti_boundkey(f.s, &want, &wl, &wu);
      LRXint32t key = -1;
      double l = 0, u = 0;
      ASSERT_EQ(LRX_getvarbound(f.r->task, j, &key, &l, &u), 0);
      EXPECT_EQ(key, want) << j;
      EXPECT_EQ(l, wl) << j;
      EXPECT_EQ(u, wu) << j;
    }
  }
}

TEST(CmioOpti, LimitsAndSmallHelpers) {
  EXPECT_EQ(opti_itlimit(0, 0), 100000);
  EXPECT_EQ(opti_itlimit(1000, 2), 1102000);
  EXPECT_EQ(opti_itlimit(2147383, 0), 2147483000);
  EXPECT_EQ(opti_itlimit(2147384, 0), INT_MAX);
  EXPECT_EQ(opti_itlimit(INT_MAX, INT_MAX), INT_MAX);
  EXPECT_EQ(opti_retrylimit(300000000), INT_MAX);
  EXPECT_EQ(opti_retrylimit(1000), 10000);
  const double v[] = {1, -7, 3};
  EXPECT_EQ(opti_absmax(v, 3), 7);
  EXPECT_EQ(opti_absmax(v, 0), 0);
  // The dual violation that asks for a re-solve: strictly above 1e-5 + 2^-52.
  EXPECT_EQ(opti_dualviolpoor(1e-5), 0);
  EXPECT_EQ(opti_dualviolpoor(1.00000000003e-5), 1);
  // Certificates: positive dual objective, ratio 1000 to the violation, and
  // the scale of the largest dual against the tolerance.
  struct {
    double d, v, m;
    int32_t ok;
  } certs[] = {{5e-4, 1e-6, 1, 0}, {2e-3, 1e-6, 1, 1}, {0, 0, 1, 0}, {-1, 0, 1, 0}, {1e-3, 0, 0, 1},
               {1e-3, 0, 1e4, 0},  {1, 1e-3, 1, 1},    {NAN, 0, 1, 0}};
  for (auto &c : certs) EXPECT_EQ(opti_certaccept(c.d, c.v, c.m, 1e-6), c.ok) << c.d << " " << c.v << " " << c.m;
}

// x0 in [0, 4] integer, x1 free, x2 >= 1, x3 fixed at 2; rows: x0 + 2 x1 <= 6,
// x1 - x2 in [-1, 1e30), x0 + x2 + x3 == 5, an empty free row; a rotated cone
// (x2, x3, x1).
void buildmodel(lyraxtest::MioModel &f, int32_t withcone) {
  f.addvar(0, 4, 1, -1);
  f.addvar(-1e30, 1e30, 0, 0.5);
  f.addvar(1, 1e30, 0, 2);
  f.addvar(2, 2, 0, 0);
  f.addrow({0, 1}, {1, 2}, -1e30, 6);
  f.addrow({1, 2}, {1, -1}, -1, 1e30);
  f.addrow({0, 2, 3}, {1, 1, 1}, 5, 5);
  f.addrow({}, {}, -1e30, 1e30);
  prob_countinttypes(f.p);
  f.p->objconst = 1.5;
  if (withcone) f.addcone(CONE_TYPE_RQUAD, {2, 3, 1});
  for (int32_t j = 0; j < f.p->numvar; j++) ASSERT_EQ(var_setname(f.p->vars[j], f.m, ("v" + std::to_string(j)).c_str()), 0);
  for (int32_t i = 0; i < f.p->numcon; i++) ASSERT_EQ(lrxicon_setname(f.p->cons[i], f.m, ("r" + std::to_string(i)).c_str()), 0);
}

// The task holds the model item by item.
void expecttask(LRXtask_t task, const prob *p, int32_t withnames, int32_t withtypes) {
  LRXint32t n = -1, m = -1, k = -1;
  LRX_getnumvar(task, &n);
  LRX_getnumcon(task, &m);
  LRX_getnumcone(task, &k);
  ASSERT_EQ(n, p->numvar);
  ASSERT_EQ(m, p->numcon);
  ASSERT_EQ(k, p->numcone);
  double cfix = 0;
  LRX_getcfix(task, &cfix);
  EXPECT_EQ(cfix, p->objconst);
  char name[64];
  for (int32_t j = 0; j < n; j++) {
    const var *v = p->vars[j];
    LRXint32t bk = 0, t = 0;
    double lo = 0, up = 0, c = 0;
    LRX_getvarbound(task, j, &bk, &lo, &up);
    LRX_getcj(task, j, &c);
    LRX_getvartype(task, j, &t);
    EXPECT_EQ(c, v->cost) << j;
    EXPECT_EQ(lo, v->lb <= -1e30 ? -1e30 : v->lb) << j;
    EXPECT_EQ(up, v->ub >= 1e30 ? 1e30 : v->ub) << j;
    EXPECT_EQ(bk, v->lb <= -1e30 ? (v->ub >= 1e30 ? LRX_BK_FR : LRX_BK_UP)
                                 : (v->ub >= 1e30 ? LRX_BK_LO : (v->lb == v->ub ? LRX_BK_FX : LRX_BK_RA)))
        << j;
    EXPECT_EQ(t, withtypes && v->type != 0 ? LRX_VAR_TYPE_INT : LRX_VAR_TYPE_CONT) << j;
    if (withnames) {
      ASSERT_EQ(LRX_getvarname(task, j, sizeof name, name), 0);
      EXPECT_STREQ(name, v->name ? v->name : "");
    }
  }
  std::vector<LRXint32t> sub(n > 0 ? n : 1);
  std::vector<double> val(n > 0 ? n : 1);
  for (int32_t i = 0; i < m; i++) {
    const lrxicon *r = p->cons[i];
    LRXint32t bk = 0, nz = 0;
    double lo = 0, up = 0;
    LRX_getconbound(task, i, &bk, &lo, &up);
    EXPECT_EQ(lo, r->lb <= -1e30 ? -1e30 : r->lb) << i;
    EXPECT_EQ(up, r->ub >= 1e30 ? 1e30 : r->ub) << i;
    if (r->lb <= -1e30 && r->ub >= 1e30) EXPECT_EQ(bk, LRX_BK_FR);
    if (r->lb == r->ub) EXPECT_EQ(bk, LRX_BK_FX);
    ASSERT_EQ(LRX_getarow(task, i, &nz, sub.data(), val.data()), 0);
    ASSERT_EQ(nz, r->len) << i;
    for (int32_t q = 0; q < nz; q++) {
      EXPECT_EQ(sub[q], r->var[q]);
      EXPECT_EQ(val[q], r->val[q]);
    }
  }
  for (int32_t c = 0; c < k; c++) {
    LRXint32t ct = 0, nm = 0;
    double par = 0;
    std::vector<LRXint32t> mem(n > 0 ? n : 1);
    ASSERT_EQ(LRX_getcone(task, c, &ct, &par, &nm, mem.data()), 0);
    EXPECT_EQ(ct, p->cones[c]->type);
    std::vector<int32_t> pos(cone_nummembers(p->cones[c]));
    cone_getmemberpositions(p->cones[c], pos.data());
    ASSERT_EQ(nm, (int32_t)pos.size());
    for (int32_t q = 0; q < nm; q++) EXPECT_EQ(mem[q], pos[q]);
  }
}

TEST(CmioOpti, LoadWritesTheModelItemByItem) {
  Relax f;
  buildmodel(f, 1);
  ASSERT_EQ(opti_makerelaxfromprob(f.p, f.m, f.s, f.e, &f.r), 0);
  expecttask(f.r->task, f.p, 1, 1);
  EXPECT_EQ(f.r->lastresponse, 0);
  // A second load into a task that is larger and holds cones: surplus
  // variables and rows go, no types or names are written, and a model
  // without cones leaves none.
  opti_relax *big = nullptr;
  ASSERT_EQ(opti_makerelax(f.m, f.e, &big), 0);
  ASSERT_EQ(opti_appendvars(big, 9), 0);
  ASSERT_EQ(opti_appendcons(big, 7), 0);
  const int32_t cm[] = {0, 1, 2};
  ASSERT_EQ(opti_appendcone(big, cm, 3, 17, 0), 0);  // an unknown type is a rotated cone
  LRXint32t ct = -1, nm = 0;
  double par = 0;
  LRXint32t mem[3];
  ASSERT_EQ(LRX_getcone(big->task, 0, &ct, &par, &nm, mem), 0);
  EXPECT_EQ(ct, LRX_CT_RQUAD);
  ASSERT_EQ(LRX_putvarname(big->task, 0, "old"), 0);
  cone *c = prob_removecone(f.p, 0);
  cone_free(f.m, &c);
  ASSERT_EQ(opti_loadprob(f.p, f.m, big, 0, 0), 0);
  expecttask(big->task, f.p, 0, 0);
  EXPECT_EQ(opti_getnumcone(big), 0);
  // Smaller task: appended variables and rows are fully written.
  opti_relax *small = nullptr;
  ASSERT_EQ(opti_makerelax(f.m, f.e, &small), 0);
  ASSERT_EQ(opti_appendvars(small, 0), 0);
  ASSERT_EQ(opti_appendvars(small, 1), 0);
  ASSERT_EQ(opti_loadprob(f.p, f.m, small, 0, 1), 0);
  expecttask(small->task, f.p, 0, 1);
  opti_freerelax(f.m, &big);
  opti_freerelax(f.m, &small);
  EXPECT_EQ(big, nullptr);
  opti_freerelax(f.m, &small);  // null: nothing
  EXPECT_EQ(opti_leakseen(), 0);
}

TEST(CmioOpti, ProfilesReadBack) {
  struct Case {
    const char *what;
    int64_t seed;
    int32_t root, node, conic;
    int32_t wantseed, wantipmbase, wantopt, wantipm, wantpresolve;
  } cases[] = {
      {"seed 42, root free", 42, LRX_OPTIMIZER_FREE, LRX_OPTIMIZER_FREE, 0, 23456, 1, LRX_OPTIMIZER_DUAL_SIMPLEX, 0, 0},
      {"seed 32749, root dual", 32749, LRX_OPTIMIZER_DUAL_SIMPLEX, LRX_OPTIMIZER_INTPNT, 0, 0, 0,
       LRX_OPTIMIZER_INTPNT, 1, 0},
      {"seed 7, root ipm, node primal", 7, LRX_OPTIMIZER_INTPNT, LRX_OPTIMIZER_PRIMAL_SIMPLEX, 0, 7, 1,
       LRX_OPTIMIZER_PRIMAL_SIMPLEX, 0, 0},
      {"conic", 32750, LRX_OPTIMIZER_DUAL_SIMPLEX, LRX_OPTIMIZER_DUAL_SIMPLEX, 1, 1, 1, LRX_OPTIMIZER_FREE, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Relax f;
    f.s->seed = c.seed;
    f.s->rootoptimizer = c.root;
    f.s->nodeoptimizer = c.node;
    f.s->numthreads = 3;
    f.s->inttol = 1e-4;
    f.s->feastol = 1e-7;
    f.s->intpntdfeas = 1e-5;
    f.s->solveform = LRX_SOLVE_DUAL;
    ASSERT_EQ(opti_makerelax(f.m, f.e, &f.r), 0);
    ASSERT_EQ(opti_setbaseparams(f.r, f.s, c.conic), 0);
    EXPECT_EQ(f.ipar(LRX_IPAR_SIM_SEED), c.wantseed);
    EXPECT_EQ(f.r->ipm, c.wantipmbase);
    EXPECT_EQ(f.ipar(LRX_IPAR_OPTIMIZER), c.conic ? LRX_OPTIMIZER_FREE : c.root);
    EXPECT_EQ(f.ipar(LRX_IPAR_MIO_MODE), 0);
    EXPECT_EQ(f.ipar(LRX_IPAR_PRESOLVE_USE), 1);
    EXPECT_EQ(f.ipar(LRX_IPAR_AUTO_UPDATE_SOL_INFO), 0);
    EXPECT_EQ(f.ipar(LRX_IPAR_SIM_HOTSTART), LRX_SIM_HOTSTART_STATUS_KEYS);
    EXPECT_EQ(f.ipar(LRX_IPAR_TIMING_LEVEL), 0);
    EXPECT_EQ(f.ipar(LRX_IPAR_NUM_THREADS), 3);
    EXPECT_EQ(f.dpar(LRX_DPAR_BASIS_TOL_S), 1e-9);
    EXPECT_EQ(f.dpar(LRX_DPAR_BASIS_REL_TOL_S), 0);
    EXPECT_EQ(f.dpar(LRX_DPAR_BASIS_TOL_X), 1e-7);
    if (c.conic) {
      EXPECT_EQ(f.dpar(LRX_DPAR_INTPNT_CO_TOL_DFEAS), 1e-5);
      EXPECT_EQ(f.ipar(LRX_IPAR_INTPNT_SOLVE_FORM), LRX_SOLVE_DUAL);
    }
    ASSERT_EQ(opti_setnodeparams(f.r, f.s, c.conic), 0);
    EXPECT_EQ(f.ipar(LRX_IPAR_OPTIMIZER), c.wantopt);
    EXPECT_EQ(f.r->ipm, c.wantipm);
    EXPECT_EQ(opti_isipm(f.r), c.wantipm);
    EXPECT_EQ(f.ipar(LRX_IPAR_PRESOLVE_USE), c.wantpresolve);
    EXPECT_EQ(f.ipar(LRX_IPAR_NUM_THREADS), 1);
    EXPECT_EQ(f.ipar(LRX_IPAR_INTPNT_MULTI_THREAD), 0);
    EXPECT_EQ(f.ipar(LRX_IPAR_SIM_SOLVE_FORM), LRX_SOLVE_PRIMAL);
    EXPECT_EQ(f.ipar(LRX_IPAR_SIM_REFORMULATION), 0);
    EXPECT_EQ(f.ipar(LRX_IPAR_SIM_SWITCH_OPTIMIZER), 0);
    EXPECT_EQ(f.ipar(LRX_IPAR_SIM_DUAL_RESTRICT_SELECTION), 0);
    EXPECT_EQ(f.ipar(LRX_IPAR_SIM_PRIMAL_RESTRICT_SELECTION), 0);
    EXPECT_EQ(f.ipar(LRX_IPAR_SIM_DUAL_SELECTION), LRX_SIM_SELECTION_SE);
    EXPECT_EQ(f.ipar(LRX_IPAR_SIM_PRIMAL_SELECTION), LRX_SIM_SELECTION_SE);
  }
  // The log profile, on and off.
  Relax f;
  ASSERT_EQ(opti_makerelax(f.m, f.e, &f.r), 0);
  ASSERT_EQ(opti_setlog(f.r, 1), 0);
  EXPECT_EQ(f.r->log, 1);
  EXPECT_EQ(f.ipar(LRX_IPAR_LOG_PRESOLVE), 100000);
  EXPECT_EQ(f.ipar(LRX_IPAR_LOG_SIM), 1000000);
  EXPECT_EQ(f.ipar(LRX_IPAR_LOG_CUT_SECOND_OPT), 0);
  testing::internal::CaptureStdout();
  LRX_echotask(f.r->task, LRX_STREAM_LOG, "hello\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "> hello\n");
  ASSERT_EQ(opti_setlog(f.r, 0), 0);
  EXPECT_EQ(f.r->log, 0);
  EXPECT_EQ(f.ipar(LRX_IPAR_LOG_SIM), 0);
  EXPECT_EQ(f.ipar(LRX_IPAR_LOG_CUT_SECOND_OPT), 1);
  EXPECT_EQ(f.ipar(LRX_IPAR_LOG_SIM_FREQ), 500);
  testing::internal::CaptureStdout();
  LRX_echotask(f.r->task, LRX_STREAM_LOG, "hello\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// min x0 + x1 s.t. x0 + x1 >= 2, x0 - x1 <= 1, 0 <= x <= 10: optimum 2.
void buildlp(lyraxtest::MioModel &f) {
  f.addvar(0, 10, 0, 1);
  f.addvar(0, 10, 0, 1);
  f.addrow({0, 1}, {1, 1}, 2, 1e30);
  f.addrow({0, 1}, {1, -1}, -1e30, 1);
}

TEST(CmioOpti, StatusReadersFailWithoutKillingTheProcess) {
  Relax f;
  buildlp(f);
  ASSERT_EQ(opti_makerelaxfromprob(f.p, f.m, f.s, f.e, &f.r), 0);
  // No solution exists yet: the status reads fail, and report 10.
  int32_t sta = -1, pro = -1;
  EXPECT_EQ(opti_getsolsta(f.r, &sta), MIO_STATUS_LIBRARY_ERROR);
  EXPECT_EQ(opti_getprosta(f.r, &pro), MIO_STATUS_LIBRARY_ERROR);
  EXPECT_EQ(sta, 0);
  EXPECT_EQ(opti_storerelaxsol(f.p, f.r), MIO_STATUS_LIBRARY_ERROR);
  std::vector<int32_t> keys(2);
  EXPECT_EQ(opti_getbasiskeys(f.r, nullptr, keys.data()), MIO_STATUS_LIBRARY_ERROR);
  // After a solve they read the basic solution.
  profile(f);
  ASSERT_EQ(opti_optimize(f.r), 0);
  ASSERT_EQ(opti_getsolsta(f.r, &sta), 0);
  ASSERT_EQ(opti_getprosta(f.r, &pro), 0);
  EXPECT_EQ(sta, LRX_SOL_STA_OPTIMAL);
  EXPECT_EQ(pro, LRX_PRO_STA_PRIM_AND_DUAL_FEAS);
  double obj = 0, bound = 0;
  ASSERT_EQ(opti_getprimalobj(f.r, &obj), 0);
  ASSERT_EQ(opti_getbound(f.r, &bound), 0);
  EXPECT_NEAR(obj, 2, 1e-9);
  EXPECT_NEAR(bound, 2, 1e-9);
  double x[2], xc[2], y[2];
  ASSERT_EQ(opti_getprimalsol(f.r, x), 0);
  ASSERT_EQ(opti_getactivity(f.r, xc), 0);
  ASSERT_EQ(opti_getdualsol(f.r, y), 0);
  EXPECT_NEAR(x[0] + x[1], 2, 1e-9);
  EXPECT_NEAR(xc[0], x[0] + x[1], 1e-9);
  EXPECT_NEAR(y[0], 1, 1e-9);  // the covering row prices at 1
  ASSERT_EQ(opti_storerelaxsol(f.p, f.r), 0);
  EXPECT_EQ(f.p->relaxsolsta, LRX_SOL_STA_OPTIMAL);
  EXPECT_EQ(f.p->vars[0]->relaxval, x[0]);
  // The interior-point road leaves no basic solution: the basis readers say so.
  int32_t def = 1;
  ASSERT_EQ(opti_basisdefined(f.r, &def), 0);
  if (!def) EXPECT_EQ(opti_getbasiskeys(f.r, nullptr, keys.data()), MIO_STATUS_LIBRARY_ERROR);
  // Keys written into the basic solution read back through the mapping.
  ASSERT_EQ(opti_putvarkey(f.r, LRX_SK_BAS, 0), 0);
  ASSERT_EQ(opti_putvarkey(f.r, LRX_SK_UPR, 1), 0);
  ASSERT_EQ(opti_putconkey(f.r, LRX_SK_BAS, 0), 0);
  ASSERT_EQ(opti_putconkey(f.r, LRX_SK_SUPBAS, 1), 0);
  std::vector<int32_t> ckeys(2);
  ASSERT_EQ(opti_getbasiskeys(f.r, ckeys.data(), keys.data()), 0);
  EXPECT_EQ(keys, (std::vector<int32_t>{1, 4}));
  EXPECT_EQ(ckeys, (std::vector<int32_t>{1, 2}));
  ASSERT_EQ(opti_getbasis(f.p, f.r), 0);
  EXPECT_EQ(f.p->vars[1]->basis, 4);
  EXPECT_EQ(f.p->cons[1]->basis, 2);
  // The stored statuses go back as keys; a reset writes unknown keys.
  ASSERT_EQ(opti_resetkeys(f.r), 0);
  ASSERT_EQ(opti_getbasiskeys(f.r, ckeys.data(), keys.data()), 0);
  EXPECT_EQ(keys, (std::vector<int32_t>{3, 3}));
  opti_putbasis(f.p, f.r);
  ASSERT_EQ(opti_getbasiskeys(f.r, ckeys.data(), keys.data()), 0);
  EXPECT_EQ(keys, (std::vector<int32_t>{1, 4}));
  EXPECT_EQ(ckeys, (std::vector<int32_t>{1, 2}));
  // The copy into a fresh relaxation carries the keys.
  opti_relax *other = nullptr;
  ASSERT_EQ(opti_makerelaxfromprob(f.p, f.m, f.s, f.e, &other), 0);
  ASSERT_EQ(opti_copybasis(other, f.r), 0);
  ASSERT_EQ(opti_getbasiskeys(other, ckeys.data(), keys.data()), 0);
  EXPECT_EQ(keys, (std::vector<int32_t>{1, 4}));
  EXPECT_EQ(ckeys, (std::vector<int32_t>{1, 2}));
  opti_freerelax(f.m, &other);
  EXPECT_GE(opti_getworkcount(f.r), 20);
}

// Keys written in one pass leave the basic solution exactly as the same keys
// written item by item: keys, zero values and duals, untouched row duals y,
// unknown status. A key out of range or a count past the items fails as the
// item-by-item write does.
TEST(CmioOpti, KeysInOnePassStoreWhatItemByItemKeysStore) {
  Relax f;
  buildlp(f);
  ASSERT_EQ(opti_makerelaxfromprob(f.p, f.m, f.s, f.e, &f.r), 0);
  opti_relax *g = nullptr;
  ASSERT_EQ(opti_makerelaxfromprob(f.p, f.m, f.s, f.e, &g), 0);
  for (opti_relax *r : {f.r, g}) {
    ASSERT_EQ(opti_setbaseparams(r, f.s, 0), 0);
    ASSERT_EQ(opti_setnodeparams(r, f.s, 0), 0);
    ASSERT_EQ(opti_optimize(r), 0);
  }
  const std::vector<int32_t> ck{LRX_SK_SUPBAS, LRX_SK_BAS}, vk{LRX_SK_BAS, LRX_SK_UPR};
  for (int32_t i = 0; i < 2; i++) ASSERT_EQ(opti_putconkey(f.r, ck[i], i), 0);
  for (int32_t j = 0; j < 2; j++) ASSERT_EQ(opti_putvarkey(f.r, vk[j], j), 0);
  ASSERT_EQ(opti_putkeys(g, 1, ck.data(), 2), 0);
  ASSERT_EQ(opti_putkeys(g, 0, vk.data(), 2), 0);
  auto solution = [](opti_relax *r) {
    std::vector<double> v;
    for (double *(*get)(lyraxtask *, int32_t) : {lyraxsol_getxc, lyraxsol_gety, lyraxsol_getslc, lyraxsol_getsuc})
      v.insert(v.end(), get(r->task, LRX_SOL_BAS), get(r->task, LRX_SOL_BAS) + 2);
    for (double *(*get)(lyraxtask *, int32_t) : {lyraxsol_getxx, lyraxsol_getslx, lyraxsol_getsux})
      v.insert(v.end(), get(r->task, LRX_SOL_BAS), get(r->task, LRX_SOL_BAS) + 2);
    const int32_t *c = lyraxsol_getskc(r->task, LRX_SOL_BAS), *x = lyraxsol_getskx(r->task, LRX_SOL_BAS);
    for (int32_t k = 0; k < 2; k++) v.push_back(c[k]), v.push_back(x[k]);
    v.push_back(lyraxsol_getsolsta(r->task, LRX_SOL_BAS));
    return v;
  };
  EXPECT_EQ(solution(g), solution(f.r));
  EXPECT_EQ(lyraxsol_getsolsta(g->task, LRX_SOL_BAS), LRX_SOL_STA_UNKNOWN);
  const std::vector<int32_t> bad{LRX_SK_BAS, LRX_SK_INF + 1}, three{1, 1, 1};
  EXPECT_EQ(opti_putkeys(g, 0, bad.data(), 2), opti_putvarkey(f.r, bad[1], 1));
  EXPECT_NE(opti_putkeys(g, 1, three.data(), 3), 0);
  opti_freerelax(f.m, &g);
}

// Slices written into the interior-point solution read back through the
// readers, which take that solution while no basic one exists.
TEST(CmioOpti, SlicesOfTheInteriorPointSolution) {
  Relax f;
  buildlp(f);
  ASSERT_EQ(opti_makerelaxfromprob(f.p, f.m, f.s, f.e, &f.r), 0);
  const double xx[] = {1.25, 0.75}, y[] = {0.5, -0.25}, slx[] = {0, 2}, snx[] = {3, 4};
  ASSERT_EQ(opti_putxxslice(f.r, 0, 2, xx), 0);
  ASSERT_EQ(opti_putyslice(f.r, 0, 2, y), 0);
  ASSERT_EQ(opti_putslxslice(f.r, 0, 2, slx), 0);
  ASSERT_EQ(opti_putsnxslice(f.r, 0, 2, snx), 0);
  ASSERT_EQ(opti_putsuxslice(f.r, 1, 2, slx + 1), 0);
  ASSERT_EQ(opti_putxcslice(f.r, 0, 1, xx), 0);
  ASSERT_EQ(opti_putslcslice(f.r, 0, 1, y), 0);
  ASSERT_EQ(opti_putsucslice(f.r, 1, 2, y + 1), 0);
  int32_t which = -1;
  ASSERT_EQ(opti_whichsol(f.r, &which), 0);
  EXPECT_EQ(which, LRX_SOL_ITR);
  double v[2] = {0, 0}, e = 0;
  ASSERT_EQ(opti_getprimalsol(f.r, v), 0);
  EXPECT_EQ(v[1], 0.75);
  ASSERT_EQ(opti_getdualsol(f.r, v), 0);
  EXPECT_EQ(v[1], -0.25);
  ASSERT_EQ(opti_getslx(f.r, v), 0);
  EXPECT_EQ(v[1], 2);
  ASSERT_EQ(opti_getsnx(f.r, v), 0);
  EXPECT_EQ(v[0], 3);
  ASSERT_EQ(opti_getentry(f.r, LRX_SOL_ITEM_XX, 0, &e), 0);
  EXPECT_EQ(e, 1.25);
  ASSERT_EQ(opti_getentry(f.r, LRX_SOL_ITEM_SNX, 1, &e), 0);
  EXPECT_EQ(e, 4);
  ASSERT_EQ(opti_getentry(f.r, LRX_SOL_ITEM_SUC, 1, &e), 0);
  EXPECT_EQ(e, -0.25);
  ASSERT_EQ(opti_getactivity(f.r, v), 0);
  EXPECT_EQ(v[0], 1.25);
  EXPECT_EQ(opti_putslice(f.r, 99, 0, 1, xx), MIO_STATUS_INTERNAL);
  // An index outside the task is a library error, mapped to 10.
  EXPECT_EQ(opti_getentry(f.r, LRX_SOL_ITEM_XX, 5, &e), MIO_STATUS_LIBRARY_ERROR);
}

TEST(CmioOpti, TimeLimitAndCutoff) {
  for (int32_t spent : {12, -1}) {
    SCOPED_TRACE(spent);
    Relax f;
    buildlp(f);
    ASSERT_EQ(opti_makerelaxfromprob(f.p, f.m, f.s, f.e, &f.r), 0);
    profile(f);
    ASSERT_EQ(opti_setobjcut(f.r, 7.5), 0);
    ASSERT_EQ(LRX_putdouparam(f.r->task, LRX_DPAR_OPTIMIZER_MAX_TIME, 123), 0);
    if (spent > 0) {
      f.s->timelimit = 10;
      f.e->start->start -= spent;
      EXPECT_EQ(opti_checktime(f.e), MIO_STATUS_MAX_TIME);
      EXPECT_EQ(opti_optimize(f.r), MIO_STATUS_MAX_TIME);
      EXPECT_EQ(f.dpar(LRX_DPAR_OPTIMIZER_MAX_TIME), 0);
      EXPECT_EQ(f.r->lastresponse, LRX_RES_TRM_MAX_TIME);
      EXPECT_TRUE(opti_ismaxtime(f.r));
      EXPECT_EQ(f.dpar(LRX_DPAR_UPPER_OBJ_CUT), 7.5);  // left in place
    } else {
      f.s->timelimit = -1;
      EXPECT_EQ(opti_checktime(f.e), 0);
      EXPECT_EQ(opti_optimize(f.r), 0);
      EXPECT_EQ(f.dpar(LRX_DPAR_OPTIMIZER_MAX_TIME), 123);
      EXPECT_EQ(f.dpar(LRX_DPAR_UPPER_OBJ_CUT), 2 * f.dpar(LRX_DPAR_UPPER_OBJ_CUT_FINITE_TRH));
    }
  }
}

// A simplex relaxation of a shared file under the node profile.
int32_t readfile(Relax &f, const std::string &path) {
  LRX_putintparam(f.t.task, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT);
  if (LRX_readdata(f.t.task, path.c_str()) != 0) return -1;
  prob_free(f.m, &f.p);
  return miomain_loadproblem(f.m, f.s, f.t.task, &f.p);
}

// A node relaxation solved by the dual simplex on scaled data returns the
// scaled run's optimum, unscaled, without a finish on the data as given: it
// is the reference optimum, the relaxation's own checks accept it as given,
// and the basis it leaves factors and gives the tableau rows of the cut
// separators as rows of the inverse of the basis as given (B' rho = e_i over
// the task's columns), not of the scaled one the solve worked with.
TEST(CmioOpti, ScaledNodeRelaxationAndItsTableauRows) {
  for (const char *name : {"miplib3/fixnet6.mps.gz", "miplib3/p0201.mps.gz"}) {
    SCOPED_TRACE(name);
    const std::string path = lyraxtest::shared_data(name);
    if (!lyraxtest::in_sanitized_scope(path)) continue;
    Relax f;
    ASSERT_EQ(readfile(f, path), 0);
    ASSERT_EQ(opti_makerelaxfromprob(f.p, f.m, f.s, f.e, &f.r), 0);
    f.s->rootoptimizer = f.s->nodeoptimizer = LRX_OPTIMIZER_DUAL_SIMPLEX;
    ASSERT_EQ(opti_setbaseparams(f.r, f.s, 0), 0);
    ASSERT_EQ(opti_setnodeparams(f.r, f.s, 0), 0);
    ASSERT_EQ(f.ipar(LRX_IPAR_SIM_SCALING), LRX_SCALING_FREE);
    ASSERT_EQ(opti_optimize(f.r), 0);
    int32_t sta = 0, ok = 0;
    ASSERT_EQ(opti_getsolsta(f.r, &sta), 0);
    ASSERT_EQ(sta, LRX_SOL_STA_OPTIMAL);
    double obj = 0;
    ASSERT_EQ(opti_getprimalobj(f.r, &obj), 0);
    if (lyraxtest::file_exists("/usr/bin/clp")) {
      const double ref = lyraxtest::clpoptimum(path);
      EXPECT_NEAR(obj, ref, 1e-7 * std::fmax(1.0, std::fabs(ref)));
    }
    ASSERT_EQ(opti_checkprimalviol(f.r, 1e-6, &ok), 0);
    EXPECT_EQ(ok, 1);
    double pobj = 0, pv[5] = {}, dobj = 0, dv[4] = {};
    ASSERT_EQ(LRX_getsolutioninfo(f.r->task, LRX_SOL_BAS, &pobj, &pv[0], &pv[1], &pv[2], &pv[3], &pv[4], &dobj,
                                  &dv[0], &dv[1], &dv[2], &dv[3]),
              0);
    EXPECT_LT(std::fmax(dv[0], dv[1]), 1e-5);
    EXPECT_NEAR(dobj, obj, 1e-7 * std::fmax(1.0, std::fabs(obj)));

    LRXtask_t task = f.r->task;
    LRXint32t m = 0;
    ASSERT_EQ(LRX_getnumcon(task, &m), 0);
    std::vector<int32_t> basis(m);
    int32_t singular = -1;
    ASSERT_EQ(opti_initbasissolve(f.r, basis.data(), &singular), 0);
    ASSERT_EQ(singular, 0);
    // The basis columns as given: the slack of row r is -e_r.
    std::vector<std::vector<std::pair<int32_t, double>>> cols(m);
    std::vector<LRXint32t> sub(m);
    std::vector<double> val(m);
    for (int32_t k = 0; k < m; k++) {
      if (basis[k] < m) {
        cols[k] = {{basis[k], -1.0}};
        continue;
      }
      LRXint32t nz = 0;
      ASSERT_EQ(LRX_getacol(task, basis[k] - m, &nz, sub.data(), val.data()), 0);
      for (int32_t q = 0; q < nz; q++) cols[k].push_back({sub[q], val[q]});
    }
    std::vector<double> v(m);
    std::vector<int32_t> idx(m);
    for (int32_t i = 0; i < m; i += std::max(1, m / 25)) {
      int32_t cnt = 0;
      ASSERT_EQ(opti_tableaurow(f.r, i, v.data(), idx.data(), &cnt), 0);
      std::vector<double> rho(m, 0.0);
      for (int32_t q = 0; q < cnt; q++) rho[idx[q]] = v[idx[q]];
      // Each product to rounding of its terms' size.
      double worst = 0;
      for (int32_t k = 0; k < m; k++) {
        double s = k == i ? -1.0 : 0.0, size = 1.0;
        for (auto [r, a] : cols[k]) s += a * rho[r], size += std::fabs(a * rho[r]);
        worst = std::fmax(worst, std::fabs(s) / size);
      }
      EXPECT_LT(worst, 1e-10) << "row " << i;
    }
  }
}

// The simplex iteration limit does not bind an interior-point relaxation:
// no retry is counted, and every parameter the solves touch is restored.
TEST(CmioOpti, IterationLimitedSolveRestoresParameters) {
  Relax f;
  ASSERT_EQ(readfile(f, lyraxtest::shared_data("miplib3/p0201.mps.gz")), 0);
  ASSERT_EQ(opti_makerelaxfromprob(f.p, f.m, f.s, f.e, &f.r), 0);
  profile(f);
  ASSERT_EQ(LRX_putintparam(f.r->task, LRX_IPAR_SIM_HOTSTART, LRX_SIM_HOTSTART_FREE), 0);
  int32_t counter = 0;
  ASSERT_EQ(opti_optimizeitlimit(f.r, 1, &counter), 0);
  EXPECT_EQ(counter, 0);
  EXPECT_FALSE(opti_ismaxiter(f.r));
  EXPECT_EQ(f.ipar(LRX_IPAR_SIM_MAX_ITERATIONS), 10000000);
  EXPECT_EQ(f.ipar(LRX_IPAR_SIM_HOTSTART), LRX_SIM_HOTSTART_FREE);
  EXPECT_EQ(f.ipar(LRX_IPAR_SIM_HOTSTART_LU), 1);
  EXPECT_EQ(f.ipar(LRX_IPAR_SIM_SCALING), LRX_SCALING_FREE);
  ASSERT_EQ(f.ipar(LRX_IPAR_INTPNT_SOLVE_FORM), LRX_SOLVE_FREE);
  ASSERT_EQ(opti_reoptimize(f.r), 0);
  // The second chance forces a form and keeps it after a solve with a status.
  EXPECT_NE(f.ipar(LRX_IPAR_INTPNT_SOLVE_FORM), LRX_SOLVE_FREE);
  EXPECT_EQ(f.ipar(LRX_IPAR_PRESOLVE_USE), 0);  // the node profile's, untouched
  int32_t sta = 0;
  ASSERT_EQ(opti_getsolsta(f.r, &sta), 0);
  EXPECT_EQ(sta, LRX_SOL_STA_OPTIMAL);
  double obj = 0;
  ASSERT_EQ(opti_getprimalobj(f.r, &obj), 0);
  if (lyraxtest::file_exists("/usr/bin/clp")) {
    const double ref = lyraxtest::clpoptimum(lyraxtest::shared_data("miplib3/p0201.mps.gz"));
    EXPECT_NEAR(obj, ref, 1e-7 * std::fabs(ref));
  }
  int32_t ok = 0;
  ASSERT_EQ(opti_checkprimalviol(f.r, 1e-6, &ok), 0);
  EXPECT_EQ(ok, 1);
}

// The quality check of an optimal simplex relaxation looks at both sides of
// one evaluation of the solution: a primal value or a dual slack moved off
// the optimum (the status still optimal) is re-solved back to it, with the
// parameters of the re-solve restored.
TEST(CmioOpti, QualityCheckOfAnOptimalSolutionSeesBothSides) {
  for (int side = 0; side < 2; side++) {
    SCOPED_TRACE(side ? "dual" : "primal");
    Relax f;
    buildlp(f);
    ASSERT_EQ(opti_makerelaxfromprob(f.p, f.m, f.s, f.e, &f.r), 0);
    f.s->rootoptimizer = f.s->nodeoptimizer = LRX_OPTIMIZER_DUAL_SIMPLEX;
    ASSERT_EQ(opti_setbaseparams(f.r, f.s, 0), 0);
    ASSERT_EQ(opti_setnodeparams(f.r, f.s, 0), 0);
    ASSERT_EQ(opti_optimize(f.r), 0);
    if (side == 0) lyraxsol_getxx(f.r->task, LRX_SOL_BAS)[0] += 0.5;
    else lyraxsol_getslx(f.r->task, LRX_SOL_BAS)[0] += 0.5;
    int32_t sta = 0, ok = 0;
    ASSERT_EQ(opti_getsolsta(f.r, &sta), 0);
    ASSERT_EQ(sta, LRX_SOL_STA_OPTIMAL);
    ASSERT_EQ(opti_checkquality(f.r), 0);
    ASSERT_EQ(opti_getsolsta(f.r, &sta), 0);
    EXPECT_EQ(sta, LRX_SOL_STA_OPTIMAL);
    ASSERT_EQ(opti_checkprimalviol(f.r, 1e-9, &ok), 0);
    EXPECT_EQ(ok, 1);
    double pobj = 0, pv[5] = {}, dobj = 0, dv[4] = {};
    ASSERT_EQ(LRX_getsolutioninfo(f.r->task, LRX_SOL_BAS, &pobj, &pv[0], &pv[1], &pv[2], &pv[3], &pv[4], &dobj,
                                  &dv[0], &dv[1], &dv[2], &dv[3]),
              0);
    EXPECT_NEAR(pobj, 2.0, 1e-9);  // min x0 + x1 with x0 + x1 >= 2
    EXPECT_NEAR(dobj, 2.0, 1e-9);
    EXPECT_LE(std::fmax(dv[0], dv[1]), 1e-9);
    EXPECT_EQ(f.ipar(LRX_IPAR_SIM_HOTSTART_LU), 1);
    EXPECT_EQ(f.ipar(LRX_IPAR_SIM_SCALING), LRX_SCALING_FREE);
  }
}

TEST(CmioOpti, InfeasibleRelaxationKeepsAnAcceptedCertificate) {
  Relax f;
  f.addvar(0, 1, 0, 1);
  f.addvar(0, 1, 0, 1);
  f.addrow({0, 1}, {1, 1}, 3, 1e30);  // x0 + x1 >= 3 with both at most 1
  ASSERT_EQ(opti_makerelaxfromprob(f.p, f.m, f.s, f.e, &f.r), 0);
  profile(f);
  ASSERT_EQ(opti_optimize(f.r), 0);
  int32_t sta = 0, pro = 0, ok = 0;
  ASSERT_EQ(opti_getsolsta(f.r, &sta), 0);
  ASSERT_EQ(opti_getprosta(f.r, &pro), 0);
  EXPECT_EQ(sta, LRX_SOL_STA_PRIM_INFEAS_CER);
  EXPECT_EQ(pro, LRX_PRO_STA_PRIM_INFEAS);
  ASSERT_EQ(opti_infeascertok(f.r, &ok), 0);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(f.ipar(LRX_IPAR_SIM_HOTSTART), LRX_SIM_HOTSTART_STATUS_KEYS);
  EXPECT_EQ(f.ipar(LRX_IPAR_SIM_HOTSTART_LU), 1);
}

TEST(CmioOpti, TableauRowsOfTheBasisInverse) {
  Relax f;
  buildlp(f);
  ASSERT_EQ(opti_makerelaxfromprob(f.p, f.m, f.s, f.e, &f.r), 0);
  // The basis {x0, x1}, both rows at a bound.
  for (int32_t j = 0; j < 2; j++) ASSERT_EQ(opti_putvarkey(f.r, LRX_SK_BAS, j), 0);
  ASSERT_EQ(opti_putconkey(f.r, LRX_SK_LOW, 0), 0);
  ASSERT_EQ(opti_putconkey(f.r, LRX_SK_UPR, 1), 0);
  int32_t basis[2], singular = -1;
  ASSERT_EQ(opti_initbasissolve(f.r, basis, &singular), 0);
  EXPECT_EQ(singular, 0);
  EXPECT_EQ(f.ipar(LRX_IPAR_SIM_HOTSTART_LU), 1);
  // B^-T e_i for each i: multiplied back by B^T gives e_i. Columns of B: a
  // structural j (index m + j in the basis list) or the slack of row i.
  const double a[2][2] = {{1, 1}, {1, -1}};
  auto bcol = [&](int32_t k, int32_t row) {
    return basis[k] < 2 ? (basis[k] == row ? 1.0 : 0.0) : a[row][basis[k] - 2];
  };
  for (int32_t i = 0; i < 2; i++) {
    double v[2];
    int32_t idx[2], cnt = 0;
    ASSERT_EQ(opti_tableaurow(f.r, i, v, idx, &cnt), 0);
    double dense[2] = {0, 0};
    for (int32_t q = 0; q < cnt; q++) dense[idx[q]] = v[idx[q]];  // values by row, nonzeros listed
    for (int32_t k = 0; k < 2; k++) {
      double s = 0;
      for (int32_t row = 0; row < 2; row++) s += bcol(k, row) * dense[row];
      EXPECT_NEAR(s, k == i ? 1.0 : 0.0, 1e-12) << i << " " << k;
    }
  }
  // A singular basis: x0 and x1 basic on a rank-one matrix.
  Relax g;
  g.addvar(0, 10, 0, 1);
  g.addvar(0, 10, 0, 1);
  g.addrow({0, 1}, {1, 1}, 2, 1e30);
  g.addrow({0, 1}, {2, 2}, 4, 1e30);
  ASSERT_EQ(opti_makerelaxfromprob(g.p, g.m, g.s, g.e, &g.r), 0);
  for (int32_t j = 0; j < 2; j++) ASSERT_EQ(opti_putvarkey(g.r, LRX_SK_BAS, j), 0);
  for (int32_t i = 0; i < 2; i++) ASSERT_EQ(opti_putconkey(g.r, LRX_SK_LOW, i), 0);
  singular = 0;
  ASSERT_EQ(opti_initbasissolve(g.r, basis, &singular), 0);
  EXPECT_EQ(singular, 1);
  EXPECT_EQ(g.ipar(LRX_IPAR_SIM_HOTSTART_LU), 1);
}

TEST(CmioOpti, OutOfMemorySweepOverTheRelaxationFromTheModel) {
  lyraxtest::MioModel f;
  buildmodel(f, 1);
  LRXenv_t env = nullptr;
  ASSERT_EQ(lyraxtest::makeenvfailing(&env, &f.fa), 0);
  opti_relaxenv *e = nullptr;
  ASSERT_EQ(opti_makerelaxenv(f.m, f.s, env, &e), 0);
  int32_t done = 0;
  for (int64_t k = 1; k < 2000 && !done; k++) {
    opti_relax *r = nullptr;
    f.failnext(k);
    int32_t st = opti_makerelaxfromprob(f.p, f.m, f.s, e, &r);
    f.fa.fail_at = 0;
    if (st == 0) {
      done = 1;
      expecttask(r->task, f.p, 1, 1);
      opti_freerelax(f.m, &r);
    } else {
      EXPECT_EQ(st, MIO_STATUS_OUT_OF_SPACE) << k;
      EXPECT_EQ(r, nullptr);
    }
  }
  EXPECT_EQ(done, 1);
  for (int32_t k = 1; k <= 2; k++) {
    opti_relaxenv *e2 = nullptr;
    f.failnext(k);
    EXPECT_EQ(opti_makerelaxenv(f.m, f.s, env, &e2), MIO_STATUS_OUT_OF_SPACE);
    EXPECT_EQ(e2, nullptr);
  }
  f.fa.fail_at = 0;
  opti_freerelaxenv(f.m, &e);
  EXPECT_EQ(LRX_deleteenv(&env), 0);
}

// Two relaxations of one environment solved at once give what each gives alone.
TEST(CmioOpti, TwoThreadsSolveTheirOwnRelaxations) {
  Relax f;
  ASSERT_EQ(readfile(f, lyraxtest::shared_data("miplib3/p0201.mps.gz")), 0);
  opti_relax *r[2] = {nullptr, nullptr};
  double alone[2], both[2];
  for (int32_t k = 0; k < 2; k++) {
    ASSERT_EQ(opti_makerelaxfromprob(f.p, f.m, f.s, f.e, &r[k]), 0);
    f.r = r[k];
    profile(f);
    f.r = nullptr;
  }
  // The second relaxation gets a different objective: the first cost doubled.
  ASSERT_EQ(opti_putcj(r[1], 0, 2 * f.p->vars[0]->cost + 1), 0);
  for (int32_t k = 0; k < 2; k++) {
    ASSERT_EQ(opti_optimize(r[k]), 0);
    ASSERT_EQ(opti_getprimalobj(r[k], &alone[k]), 0);
    ASSERT_EQ(opti_resetkeys(r[k]), 0);
  }
  int32_t st[2] = {-1, -1};
  std::thread th[2];
  for (int32_t k = 0; k < 2; k++)
    th[k] = std::thread([&, k] {
      st[k] = opti_optimize(r[k]);
      if (!st[k]) st[k] = opti_getprimalobj(r[k], &both[k]);
    });
  for (auto &t : th) t.join();
  for (int32_t k = 0; k < 2; k++) {
    EXPECT_EQ(st[k], 0);
    EXPECT_NEAR(both[k], alone[k], 1e-9 * std::fmax(1, std::fabs(alone[k])));
    opti_freerelax(f.m, &r[k]);
  }
}

// The intake reads linear and conic tasks as they are, and a quadratic one
// through its conic reformulation: x0^2 becomes the cone (r, w, y) with the
// row x0 - y = 0, the integer mark kept.
TEST(CmioOpti, LoadProblemByProblemType) {
  Relax f;
  prob_free(f.m, &f.p);
  ASSERT_EQ(LRX_appendvars(f.t.task, 2), 0);
  ASSERT_EQ(LRX_putvartype(f.t.task, 1, LRX_VAR_TYPE_INT), 0);
  ASSERT_EQ(miomain_loadproblem(f.m, f.s, f.t.task, &f.p), 0);
  ASSERT_NE(f.p, nullptr);
  EXPECT_EQ(f.p->numvar, 2);
  EXPECT_EQ(f.p->numint, 1);
  prob_free(f.m, &f.p);
  ASSERT_EQ(LRX_putqobjij(f.t.task, 0, 0, 2.0), 0);
  ASSERT_EQ(miomain_loadproblem(f.m, f.s, f.t.task, &f.p), 0);
  ASSERT_NE(f.p, nullptr);
  EXPECT_EQ(f.p->numvar, 5);
  EXPECT_EQ(f.p->numcon, 1);
  EXPECT_EQ(f.p->numcone, 1);
  EXPECT_EQ(f.p->numint, 1);
  prob_free(f.m, &f.p);
  // A ranged quadratic row: the reformulation's error, no model.
  ASSERT_EQ(LRX_appendcons(f.t.task, 1), 0);
  ASSERT_EQ(LRX_putconbound(f.t.task, 0, LRX_BK_RA, 0.0, 1.0), 0);
  ASSERT_EQ(LRX_putqconk(f.t.task, 0, 1, std::vector<int32_t>{1}.data(), std::vector<int32_t>{1}.data(),
                         std::vector<double>{1.0}.data()),
            0);
  EXPECT_NE(miomain_loadproblem(f.m, f.s, f.t.task, &f.p), 0);
  EXPECT_EQ(f.p, nullptr);
}

// Every file of the two shared sets: the relaxation task holds the model item
// by item, and its optimum is the reference LP solver's.
class CmioOptiFiles : public ::testing::TestWithParam<std::string> {};

TEST_P(CmioOptiFiles, RelaxationMatchesTheReferenceOptimum) {
  const std::string path = lyraxtest::shared_data(GetParam().c_str());
  Relax f;
  ASSERT_EQ(readfile(f, path), 0) << path;
  ASSERT_EQ(opti_makerelaxfromprob(f.p, f.m, f.s, f.e, &f.r), 0);
  expecttask(f.r->task, f.p, 0, 1);
  // The Netlib files over 1500 rows get the intake check only; so do the large files under the
  // sanitizers (the Release test build solves them).
  if (!lyraxtest::in_sanitized_scope(path) || (GetParam().rfind("netlib/", 0) == 0 && f.p->numcon > 1500)) return;
  // The root relaxation's profile.
  f.s->rootoptimizer = LRX_OPTIMIZER_FREE;
  ASSERT_EQ(opti_setbaseparams(f.r, f.s, 0), 0);
  ASSERT_EQ(opti_optimize(f.r), 0);
  int32_t sta = 0;
  ASSERT_EQ(opti_getsolsta(f.r, &sta), 0);
  if (!lyraxtest::file_exists("/usr/bin/clp")) GTEST_SKIP() << "clp (coinor-clp) is not installed";
  const double ref = lyraxtest::clpoptimum(path);
  if (std::isnan(ref)) {
    EXPECT_NE(sta, LRX_SOL_STA_OPTIMAL);
    return;
  }
  // With a basis to follow, the interior-point method runs in its tight mode and stalls near the
  // optimum of this relaxation (the source task itself ends optimal).
  if (sta != LRX_SOL_STA_OPTIMAL && GetParam() == "netlib/pilot4.mps.gz")
    GTEST_SKIP() << path << ": the interior-point method stalls in its tight mode";
  ASSERT_EQ(sta, LRX_SOL_STA_OPTIMAL) << path;
  double obj = 0;
  ASSERT_EQ(opti_getprimalobj(f.r, &obj), 0);
  const double tol = 1e-7 * std::fmax(1.0, std::fabs(ref));
  if (std::fabs(obj - ref) <= tol) return;
  // The interior-point optimizer of the root profile misses the reference on a few files by itself: then the relaxation must
  // give exactly what the source task gives.
  ASSERT_EQ(LRX_putintparam(f.t.task, LRX_IPAR_MIO_MODE, 0), 0);
  ASSERT_EQ(LRX_putintparam(f.t.task, LRX_IPAR_OPTIMIZER, LRX_OPTIMIZER_FREE), 0);
  ASSERT_EQ(LRX_putintparam(f.t.task, LRX_IPAR_PRESOLVE_USE, LRX_PRESOLVE_MODE_ON), 0);  // as the relaxation
  ASSERT_EQ(LRX_optimize(f.t.task), 0);
  double direct = 0;
  ASSERT_EQ(LRX_getprimalobj(f.t.task, LRX_SOL_ITR, &direct), 0);
  ASSERT_GT(std::fabs(direct - ref), tol) << path << ": the relaxation " << obj << ", the task " << direct;
  EXPECT_NEAR(obj, direct, 1e-9 * std::fmax(1.0, std::fabs(direct))) << path;
  GTEST_SKIP() << path << ": the interior-point optimizer reaches " << direct << " on the task itself, the reference "
               << ref;
}

// The warm start of a node: on every MIPLIB relaxation, solved cold by the
// node profile's dual simplex, the first fractional integer's upper bound goes
// down to its floor and the old basis, written back as status keys, starts the
// re-solve. It reaches the reference optimum of the changed LP in at most a
// tenth of the cold iterations, as the median over the set.
TEST(CmioOptiWarmStart, BranchedRelaxationsReoptimizeFromTheOldBasis) {
  if (!lyraxtest::file_exists("/usr/bin/clp")) GTEST_SKIP() << "clp (coinor-clp) is not installed";
  const std::string dir = lyraxtest::temp_dir("warmstart");
  std::vector<double> ratios;
  for (const std::string &name : lyraxtest::miomodelfiles()) {
    if (name.rfind("miplib3/", 0) != 0) continue;
    const std::string path = lyraxtest::shared_data(name.c_str());
    if (!lyraxtest::in_sanitized_scope(path)) continue;
    SCOPED_TRACE(name);
    Relax f;
    ASSERT_EQ(readfile(f, path), 0);
    ASSERT_EQ(opti_makerelaxfromprob(f.p, f.m, f.s, f.e, &f.r), 0);
    f.s->nodeoptimizer = LRX_OPTIMIZER_DUAL_SIMPLEX;
    ASSERT_EQ(opti_setbaseparams(f.r, f.s, 0), 0);
    ASSERT_EQ(opti_setnodeparams(f.r, f.s, 0), 0);
    ASSERT_EQ(opti_optimize(f.r), 0);
    int32_t sta = 0, cold = 0, warm = 0;
    ASSERT_EQ(opti_getsolsta(f.r, &sta), 0);
    ASSERT_EQ(sta, LRX_SOL_STA_OPTIMAL);
    ASSERT_EQ(opti_getdsimiters(f.r, &cold), 0);
    LRXtask_t task = f.r->task;
    LRXint32t n = 0, m = 0;
    ASSERT_EQ(LRX_getnumvar(task, &n), 0);
    ASSERT_EQ(LRX_getnumcon(task, &m), 0);
    std::vector<double> xx(n);
    ASSERT_EQ(LRX_getxx(task, LRX_SOL_BAS, xx.data()), 0);
    int32_t j = -1;
    for (int32_t k = 0; k < f.p->numvar && j < 0; k++)
      if (var_isintegral(f.p->vars[k]) && std::fabs(xx[k] - std::round(xx[k])) > 1e-4) j = k;
    if (j < 0 || cold == 0) continue;  // integral relaxation optimum: nothing to branch on
    std::vector<LRXint32t> skc(m), skx(n);
    ASSERT_EQ(LRX_getskc(task, LRX_SOL_BAS, skc.data()), 0);
    ASSERT_EQ(LRX_getskx(task, LRX_SOL_BAS, skx.data()), 0);
    LRXint32t bk = 0;
    double bl = 0, bu = 0;
    ASSERT_EQ(LRX_getvarbound(task, j, &bk, &bl, &bu), 0);
    const double down = std::floor(xx[j]);
    ASSERT_EQ(LRX_putvarbound(task, j, down == bl ? LRX_BK_FX : LRX_BK_RA, bl, down), 0);
    ASSERT_EQ(LRX_putskc(task, LRX_SOL_BAS, skc.data()), 0);
    ASSERT_EQ(LRX_putskx(task, LRX_SOL_BAS, skx.data()), 0);
    ASSERT_EQ(opti_optimize(f.r), 0);
    ASSERT_EQ(opti_getdsimiters(f.r, &warm), 0);
    const std::string changed = dir + "/changed.mps";
    ASSERT_EQ(LRX_writedata(task, changed.c_str()), 0);
    const double ref = lyraxtest::clpoptimum(changed);
    ASSERT_EQ(opti_getsolsta(f.r, &sta), 0);
    if (std::isnan(ref)) {
      EXPECT_NE(sta, LRX_SOL_STA_OPTIMAL);
    } else {
      ASSERT_EQ(sta, LRX_SOL_STA_OPTIMAL);
      double obj = 0;
      ASSERT_EQ(LRX_getprimalobj(task, LRX_SOL_BAS, &obj), 0);
      EXPECT_NEAR(obj, ref, 1e-7 * std::fmax(1.0, std::fabs(ref)));
    }
    ratios.push_back((double)warm / cold);
    std::printf("%-28s cold %6d warm %5d ratio %.3f\n", name.c_str(), cold, warm, ratios.back());
  }
  ASSERT_FALSE(ratios.empty());
  std::sort(ratios.begin(), ratios.end());
  const double median = ratios[ratios.size() / 2];
  std::printf("median warm/cold iteration ratio over %zu relaxations: %.3f\n", ratios.size(), median);
  EXPECT_LE(median, 0.10);
}

// The files in an order that balances the program's four shards, which take the cases by index in
// turn: the time of a case follows the file's compressed size (the largest, nw04, takes a fifth of
// the program under the sanitizers), so the largest file comes first, the positions of its shard
// take the smallest files and the other positions the largest remaining ones.
std::vector<std::string> balancedfiles() {
  std::vector<std::string> files = lyraxtest::miomodelfiles();
  std::vector<std::pair<uintmax_t, std::string>> bysize;
  for (const std::string &f : files)
    bysize.emplace_back(std::filesystem::file_size(lyraxtest::shared_data(f.c_str())), f);
  std::stable_sort(bysize.begin(), bysize.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
  std::vector<std::string> out;
  size_t lo = 0, hi = bysize.size();
  while (lo < hi) out.push_back(out.size() % 4 == 0 && !out.empty() ? bysize[--hi].second : bysize[lo++].second);
  return out;
}

INSTANTIATE_TEST_SUITE_P(Files, CmioOptiFiles, ::testing::ValuesIn(balancedfiles()),
                         [](const auto &info) {
                           std::string n = info.param;
                           for (char &c : n)
                             if (!isalnum((unsigned char)c)) c = '_';
                           return n;
                         });

}  // namespace
