/*
 * Fills the settings record that MIO code reads, first with defaults and then from the task's
 * parameters, and derives from it the settings of a smaller sub-solve. The same record carries the
 * tolerances behind the comparison and rounding helpers, so changing a tolerance changes their
 * answers at once. The node limit may hold -1 after the parameters are read; it has to be resolved
 * before the record is copied to a sub-solve, which takes that number as its branch limit. Library
 * response codes are turned into MIO statuses here, and statistics lines are appended through the
 * task kept in the record.
 */
#include "cmio/set.h"

#include <cmath>
#include <cstring>

#include "cpub/sysfile.h"
#include "lyrax.h"
#include "lyrax/lyraxio.h"
#include "lyrax/lyraxparam.h"

namespace {

// Clearing the whole record first makes every field not named below zero or null; a null
// statistics file name, for instance, turns set_writestat into a no-op.
void setdefaults(set *s) {
  std::memset(s, 0, sizeof(*s));
  s->infinity = 1e30;
  s->boundtol = 1e-9;
  s->rctol = 1e-6;
  s->zerotol = 1e-14;
  s->inttol = 1e-5;
  s->feastol = 1e-6;
  s->combinedtol = 1e-6;
  s->roundtol = 1e-6;
  s->poolcapacity = 10;
  s->branchlimit = -1;
  s->timelimit = -1.0;
  s->numthreads = 8;
  s->jobnodebudget = 50;
  s->jobevallimit = 1000;
  s->presolve = 1;
  s->nodepropagate = 1;
  s->nodetighten = 1;
  s->perspective = 1;
  s->rootrepeatpresolve = -1;
  s->probinglevel = -1;
  s->vbdetectionlevel = 1;
  s->nodeoptimizer = 2;
  s->miniterationcap = 2000;
  s->iterationcapfactor = 25;
  s->initialiterationcap = 10000000;
  s->intpntdfeas = 1e-8;
  s->intpntpfeas = 1e-8;
  s->intpntrelgap = 1e-8;
  s->rootcutrounds = 100;
  s->separatorparam[0] = 0.001;
  s->separatorparam[1] = 0.01;
  s->separatorparam[2] = 0.5;
  s->cutselectionlevel = -1;
  s->reldualboundimprove = 0.001;
  s->cutclique = s->cutcmir = s->cutgmi = s->cutimpliedbound = s->cutknapsackcover = 1;
  s->separatorworklimit = 50000000000LL;
  s->heuristiclevel = 3;
  s->heuristicworkfraction = 0.25;
  s->rinsworkfraction = 0.1;
  s->rinsfailurelimit = 3;
  s->rinsmaxnodes = -1;
  s->nodeselection = 3;
  s->divefactor = 1.0;
  s->namingmode = 2;
  s->impldetection = 2;
}

// Difference relative to the larger magnitude, but never divided by less than 1, so it is absolute
// for small values. With a = 1000000.5 and b = 1000000 the result is about 5e-7, which counts as
// equal under a tolerance of 1e-6. A NaN operand survives in a - b even though fmax ignores it.
double scaled(double a, double b) {
  double m = std::fmax(1.0, std::fmax(std::fabs(a), std::fabs(b)));
  return (a - b) / m;
}

}  // namespace

// Returns 1 when the allocation fails, and *out is then null.
int32_t set_create(mem *m, set **out) {
  set *s = static_cast<set *>(sysenv_alloc(m->sys, __FILE__, __LINE__, 1, sizeof(set)));
  *out = s;
  if (!s) return 1;
  setdefaults(s);
  return 0;
}

// Accepts a null or already cleared pointer. Only the record is released, not the strings its
// fields point to.
void set_free(mem *m, set **ps) {
  if (!ps || !*ps) return;
  sysenv_free(m->sys, __FILE__, __LINE__, *ps);
  *ps = nullptr;
}

int32_t opti_readparams(lyraxtask *task, set *s) {
  double maxtime = lyraxparam_getdpar(task, LRX_DPAR_OPTIMIZER_MAX_TIME);
  double miomaxtime = lyraxparam_getdpar(task, LRX_DPAR_MIO_MAX_TIME);
  // The MIO limit is tested second, so it wins when both are non-negative: 100 and 20 give 20,
  // while 100 and -1 keep 100. If both are negative the earlier limit stays.
  if (maxtime >= 0) s->timelimit = maxtime;  // NaN fails the test: counts as negative
  if (miomaxtime >= 0) s->timelimit = miomaxtime;
  s->presolve = lyraxparam_getipar(task, LRX_IPAR_PRESOLVE_USE) != 0 ? 1 : 0;
  double relaxint = lyraxparam_getdpar(task, LRX_DPAR_MIO_TOL_ABS_RELAX_INT);
  double feas = lyraxparam_getdpar(task, LRX_DPAR_MIO_TOL_FEAS);
  s->inttol = relaxint;
  // The smaller of the two tolerances: 1e-5 and 1e-6 give 1e-6. If relaxint is NaN the comparison
  // fails and feas is taken.
  s->combinedtol = relaxint <= feas ? relaxint : feas;
  s->feastol = feas;
  s->rinsmaxnodes = lyraxparam_getipar(task, LRX_IPAR_MIO_RINS_MAX_NODES);
  int32_t fp = lyraxparam_getipar(task, LRX_IPAR_MIO_FEASPUMP_LEVEL);
  s->feaspump = fp > 0 ? 1 : 0;
  // Level 1 runs with weight 1, a higher level with weight 0; zero and negative levels switch the
  // pump off.
  s->feaspumpweight = fp == 1 ? 1.0 : 0.0;
  s->rootoptimizer = lyraxparam_getipar(task, LRX_IPAR_MIO_ROOT_OPTIMIZER);
  int32_t nodeopt = lyraxparam_getipar(task, LRX_IPAR_MIO_NODE_OPTIMIZER);
  s->nodeoptimizer = nodeopt == LRX_OPTIMIZER_FREE_SIMPLEX ? LRX_OPTIMIZER_DUAL_SIMPLEX : nodeopt;
  s->branchdir = lyraxparam_getipar(task, LRX_IPAR_MIO_BRANCH_DIR);
  int32_t heur = lyraxparam_getipar(task, LRX_IPAR_MIO_HEURISTIC_LEVEL);
  // -1 leaves the level already in the record, as does 0.0 for the bound improvement below.
  if (heur != -1) s->heuristiclevel = heur;
  double improve = lyraxparam_getdpar(task, LRX_DPAR_MIO_TOL_REL_DUAL_BOUND_IMPROVEMENT);
  if (improve != 0.0) s->reldualboundimprove = improve;
  s->cutclique = lyraxparam_getipar(task, LRX_IPAR_MIO_CUT_CLIQUE);
  s->cutcmir = lyraxparam_getipar(task, LRX_IPAR_MIO_CUT_CMIR);
  s->cutgmi = lyraxparam_getipar(task, LRX_IPAR_MIO_CUT_GMI);
  s->cutimpliedbound = lyraxparam_getipar(task, LRX_IPAR_MIO_CUT_IMPLIED_BOUND);
  s->cutknapsackcover = lyraxparam_getipar(task, LRX_IPAR_MIO_CUT_KNAPSACK_COVER);
  s->cutselectionlevel = lyraxparam_getipar(task, LRX_IPAR_MIO_CUT_SELECTION_LEVEL);
  s->rootcutrounds = lyraxparam_getipar(task, LRX_IPAR_MIO_MAX_NUM_ROOT_CUT_ROUNDS);
  s->probinglevel = lyraxparam_getipar(task, LRX_IPAR_MIO_PROBING_LEVEL);
  s->rootrepeatpresolve = lyraxparam_getipar(task, LRX_IPAR_MIO_ROOT_REPEAT_PRESOLVE_LEVEL);
  s->perspective = lyraxparam_getipar(task, LRX_IPAR_MIO_PERSPECTIVE_REFORMULATE);
  s->objpropagate = lyraxparam_getipar(task, LRX_IPAR_MIO_PROPAGATE_OBJECTIVE_CONSTRAINT);
  s->seed = (int64_t)lyraxparam_getipar(task, LRX_IPAR_MIO_SEED);
  // Indexed by the parameter's value, so the order of the entries must follow the enumeration; a
  // value outside 0 to 3 gets the same selector as FREE.
  static const int32_t selectors[4] = {3, 2, 0, 1};  // FREE, FIRST, BEST, PSEUDO
  int32_t sel = lyraxparam_getipar(task, LRX_IPAR_MIO_NODE_SELECTION);
  s->nodeselection = (sel >= 0 && sel <= 3) ? selectors[sel] : 3;
  int32_t vb = lyraxparam_getipar(task, LRX_IPAR_MIO_VB_DETECTION_LEVEL);
  if (vb >= 0 && vb <= 2) s->vbdetectionlevel = vb;
  s->conicouterapprox = lyraxparam_getipar(task, LRX_IPAR_MIO_CONIC_OUTER_APPROXIMATION);
  s->intpntdfeas = lyraxparam_getdpar(task, LRX_DPAR_INTPNT_CO_TOL_DFEAS);
  s->intpntpfeas = lyraxparam_getdpar(task, LRX_DPAR_INTPNT_CO_TOL_PFEAS);
  s->intpntrelgap = lyraxparam_getdpar(task, LRX_DPAR_INTPNT_CO_TOL_REL_GAP);
  s->solveform = lyraxparam_getipar(task, LRX_IPAR_INTPNT_SOLVE_FORM);
  // The pointers are stored without a copy here and are read again in set_writestat, so the
  // strings and the task must still be valid then.
  s->statfilename = lyraxparam_getspar(task, LRX_SPAR_STAT_FILE_NAME);
  s->statname = lyraxparam_getspar(task, LRX_SPAR_STAT_NAME);
  s->statkey = lyraxparam_getspar(task, LRX_SPAR_STAT_KEY);
  s->stattask = task;
  s->statcompress = lyraxparam_getipar(task, LRX_IPAR_COMPRESS_STATFILE) == 1 ? 1 : 0;
  // The debug string is only measured: no option list is kept.
  int32_t len = 0;
  // The getters above hand back values without a status, so this call alone decides what the
  // function returns.
  return OPTI_MAPRESPONSE(LRX_getstrparamlen(task, LRX_SPAR_MIO_DEBUG_STRING, &len));
}

// Replaces only the automatic value -1. With cones the limit is 0; otherwise 300 integer variables
// give 600 and 800 give the cap of 1000. Doubling in 64 bits keeps a large count from overflowing
// before the cap applies.
void lrxi_resolveauto(set *s, int32_t numcone, int32_t numint) {
  if (s->rinsmaxnodes != -1) return;
  int64_t twice = 2 * (int64_t)numint;
  s->rinsmaxnodes = numcone > 0 ? 0 : (int32_t)(twice < 1000 ? twice : 1000);
}

// Fields not assigned here keep what sub already holds, so sub must have been given its defaults
// first.
void set_copytosub(const set *parent, set *sub) {
  sub->seed = parent->seed;
  sub->rootoptimizer = parent->rootoptimizer;
  sub->numthreads = parent->numthreads;
  sub->conicouterapprox = parent->conicouterapprox;
  sub->dumplog = parent->dumplog;
  sub->intpntdfeas = parent->intpntdfeas;
  sub->intpntpfeas = parent->intpntpfeas;
  sub->intpntrelgap = parent->intpntrelgap;
  sub->solveform = parent->solveform;
  sub->feastol = parent->feastol;
  sub->combinedtol = parent->combinedtol;
  sub->debugstring = parent->debugstring;
  sub->debugoptions = parent->debugoptions;
  sub->numdebugoptions = parent->numdebugoptions;
  // An unresolved -1 in the parent would arrive here as the default branch limit instead of a node
  // budget.
  sub->branchlimit = (int64_t)parent->rinsmaxnodes;
  sub->startsolution = 1;
  sub->submip = 1;
  sub->rootrepeatpresolve = -1;
  sub->branchdir = LRX_BRANCH_DIR_GUIDED;
  sub->divefactor = 0.0;
  sub->rootcutrounds = 0;
}

int32_t opti_mapresponse(int32_t res, const char *file, int32_t line) {
  (void)file;
  (void)line;
  // No response code lies between 1 and 49: such a value is a MIO status that
  // was mapped already (a helper's status handed through the same check), and
  // it stays what it is, so that running out of memory is not turned into an
  // internal error on its way up.
  if (res > 0 && res < 50) return res;
  // Zero, negative values and codes from 50 up get here. The step size response counts as success,
  // so callers carry on after it.
  switch (res) {
    case LRX_RES_OK:
    case LRX_RES_ERR_UNB_STEP_SIZE: return MIO_STATUS_OK;
    case LRX_RES_ERR_SPACE: return MIO_STATUS_OUT_OF_SPACE;
    case 1290: return MIO_STATUS_NONLINEAR_EQUALITY;
    case 1292: return MIO_STATUS_NONLINEAR_RANGED;
    case 1293: return MIO_STATUS_CON_Q_NOT_PSD;
    case 1294: return MIO_STATUS_CON_Q_NOT_NSD;
    case 1295: return MIO_STATUS_OBJ_Q_NOT_PSD;
    case 1296: return MIO_STATUS_OBJ_Q_NOT_NSD;
    case LRX_RES_TRM_USER_CALLBACK: return MIO_STATUS_USER_CALLBACK;
    default: return MIO_STATUS_LIBRARY_ERROR;  // 1291 (non-convex) included
  }
}

// Comparisons with a NaN operand give 0: every test below is false for NaN.
int32_t set_relge(const set *s, double a, double b) { return scaled(a, b) >= -s->feastol; }
// For non-NaN operands and a non-negative tolerance exactly one of set_relgt, set_releq and
// set_rellt holds, and set_relle is the opposite of set_relgt.
int32_t set_relle(const set *s, double a, double b) { return scaled(a, b) <= s->feastol; }
int32_t set_relgt(const set *s, double a, double b) { return scaled(a, b) > s->feastol; }
int32_t set_rellt(const set *s, double a, double b) { return scaled(a, b) < -s->feastol; }
int32_t set_releq(const set *s, double a, double b) { return std::fabs(scaled(a, b)) <= s->feastol; }
// The tolerance is added before the floor so that values just below an integer pass too: with
// 1e-6, 2.9999995 floors to 3 and differs by -5e-7. It is not scaled by the size of x.
int32_t set_isintegral(const set *s, double x) { return x - std::floor(x + s->feastol) <= s->feastol; }
// Shifting first keeps noise from costing a whole unit: 3.0000005 rounds up to 3, not 4, with a
// tolerance of 1e-6.
double set_ceil(const set *s, double x) { return std::ceil(x - s->feastol); }
double set_floor(const set *s, double x) { return std::floor(x + s->feastol); }
int32_t set_absge(const set *s, double a, double b) { return a - b >= -s->boundtol; }
// This family uses the bound tolerance without scaling. At the default 1e-9, 1000000 and
// 1000000.001 differ here although set_releq takes them as equal at 1e-6; near 1e8 neighbouring
// doubles are already further apart than the tolerance.
int32_t set_absle(const set *s, double a, double b) { return a - b <= s->boundtol; }
int32_t set_absgt(const set *s, double a, double b) { return a - b > s->boundtol; }
int32_t set_abslt(const set *s, double a, double b) { return a - b < -s->boundtol; }
int32_t set_abseq(const set *s, double a, double b) { return std::fabs(a - b) <= s->boundtol; }
int32_t set_absisintegral(const set *s, double x) { return x - std::floor(x + s->boundtol) <= s->boundtol; }
double set_absceil(const set *s, double x) { return std::ceil(x - s->boundtol); }
double set_absfloor(const set *s, double x) { return std::floor(x + s->boundtol); }

// The match is exact, so a larger value or an IEEE infinity returns 0; unbounded sides must be
// stored as exactly plus or minus s->infinity.
int32_t set_infsign(const set *s, double x) {
  if (x == s->infinity) return 1;
  if (x == -s->infinity) return -1;
  return 0;
}

double set_combinedtol(const set *s) { return s->combinedtol; }

int32_t set_writestat(set *s, const char *key, const char *value) {
  // No file name means statistics are off, which is success; a name without a task is an error.
  if (!s->statfilename || !s->statfilename[0]) return 0;
  if (!s->stattask) return MIO_STATUS_INTERNAL;
  sysfile *f = nullptr;
  // The same append as the task's statistics writer, so that a gzip
  // statistics file stays one valid stream of members.
  int32_t r = lyraxio_opentaskfile(s->stattask, s->statfilename, 1, 0, 1, 1,
                                   s->statcompress ? LRX_COMPRESS_GZIP : LRX_COMPRESS_NONE, 9, &f);
  if (r) {
    // The caller reports what the task's own statistics append reports.
    s->statresponse = r;
    return MIO_STATUS_INTERNAL;
  }
  int32_t st = sysfile_printf(f, "%s,%s,%s,%s\n", s->statname ? s->statname : "", s->statkey ? s->statkey : "",
                              key, value);
  // The file is closed even when the write failed, and a failed close counts as a failed write.
  if (sysfile_close(&f) != 0) st = 1;
  return st ? MIO_STATUS_INTERNAL : 0;
}
