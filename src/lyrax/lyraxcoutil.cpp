// The settings, progress adapter and information items of the conic road.
#include "lyrax/lyraxcoutil.h"

#include "cpub/bigint.h"
#include "cpub/sysenv.h"
#include "lyrax.h"
#include "lyrax/lyraxa.h"
#include "lyrax/lyraxinfo.h"
#include "lyrax/lyraxinfopriv.h"
#include "lyrax/lyraxlog.h"
#include "lyrax/lyraxopt.h"
#include "lyrax/lyraxparam.h"
#include "lyrax/lyraxsys.h"
#include "optimize/optconic.h"

namespace {

int32_t ipar(const lyraxtask *t, int32_t p) { return lyraxparam_getipar(t, p); }
double dpar(const lyraxtask *t, int32_t p) { return lyraxparam_getdpar(t, p); }

struct intitem {
  int32_t item, stat;
};
// Private int items and the method's int statistics they copy.
const intitem kPrivInts[] = {
    {LRX_IINF_PRIVATE_INTPNT_NUMCON, 1},       {LRX_IINF_PRIVATE_INTPNT_NUMVAR, 2},
    {LRX_IINF_PRIVATE_INTPNT_NUMBARVAR, 3},    {LRX_IINF_PRIVATE_INTPNT_NUMBLO, 4},
    {LRX_IINF_PRIVATE_INTPNT_NUMBUP, 5},       {LRX_IINF_PRIVATE_INTPNT_NUMBFX, 7},
    {LRX_IINF_PRIVATE_INTPNT_NUMCONE, 8},      {LRX_IINF_PRIVATE_INTPNT_NUMCONEVAR, 9},
    {LRX_IINF_PRIVATE_INTPNT_NUMBNDCONE, 10},  {LRX_IINF_PRIVATE_INTPNT_NUMQCONES, 11},
    {LRX_IINF_PRIVATE_INTPNT_NUMRQCONES, 12},  {LRX_IINF_PRIVATE_INTPNT_NUMPEXPCONES, 13},
    {LRX_IINF_PRIVATE_INTPNT_NUMPPOWCONES, 14}, {LRX_IINF_PRIVATE_INTPNT_MINCONEDIM, 15},
    {LRX_IINF_PRIVATE_INTPNT_MAXCONEDIM, 16},  {LRX_IINF_PRIVATE_INTPNT_MAXBARVARDIM, 17},
    {LRX_IINF_PRIVATE_INTPNT_FACTOR_DIM, 18},  {LRX_IINF_PRIVATE_INTPNT_FACTOR_SCHUR_NUM_SINGULAR, 19},
    {LRX_IINF_PRIVATE_INTPNT_FACTOR_NUM_DENSE_A, 21}, {LRX_IINF_PRIVATE_INTPNT_FACTOR_NUM_DENSE_A_DUP, 22},
    {LRX_IINF_PRIVATE_INTPNT_FACTOR_NUM_DENSE_W, 23}, {LRX_IINF_PRIVATE_INTPNT_FACTOR_NUM, 26},
    {LRX_IINF_PRIVATE_INTPNT_FACTOR_NUM_SOLVE, 27}, {LRX_IINF_PRIVATE_INTPNT_GP_ORDER_EMPLOYED, 24},
    {LRX_IINF_PRIVATE_INTPNT_NUM_REF_STEPS, 29},
};
struct timeitem {
  int32_t item, timer;
};
const timeitem kPrivTimes[] = {
    {LRX_DINF_PRIVATE_INTPNT_FACTOR_SETUP_TIME, 3},   {LRX_DINF_PRIVATE_INTPNT_INIT_ITER_TIME, 13},
    {LRX_DINF_PRIVATE_INTPNT_FACTOR_TIME, 16},        {LRX_DINF_PRIVATE_INTPNT_INIT_SEARCH_TIME, 17},
    {LRX_DINF_PRIVATE_INTPNT_FORM_SEARCH_TIME, 20},   {LRX_DINF_PRIVATE_INTPNT_UPDATE_TIME, 21},
    {LRX_DINF_PRIVATE_INTPNT_FACTOR_SETUP_DETECT_DENSE_TIME, 7},
    {LRX_DINF_PRIVATE_INTPNT_FACTOR_SETUP_ML_ORDER_TIME, 9}, {LRX_DINF_PRIVATE_INTPNT_FACTOR_SETUP_GP_ORDER_TIME, 10},
    {LRX_DINF_PRIVATE_INTPNT_FACTOR_SCHUR_TIME, 23},  {LRX_DINF_PRIVATE_INTPNT_FACTOR_HAT_SCHUR_TIME, 24},
    {LRX_DINF_PRIVATE_INTPNT_FACTOR_HAT_SCHUR_PUSH_TIME, 25}, {LRX_DINF_PRIVATE_INTPNT_FACTOR_HAT_SCHUR_PULL_TIME, 26},
    {LRX_DINF_PRIVATE_INTPNT_FACTOR_BAR_SCHUR_TIME, 27}, {LRX_DINF_PRIVATE_INTPNT_FACTOR_BAR_SCHUR_DE_TAB_TIME, 28},
    {LRX_DINF_PRIVATE_INTPNT_FACTOR_BAR_SCHUR_SP_TAB_TIME, 29}, {LRX_DINF_PRIVATE_INTPNT_FACTOR_SPARSE_L_TIME, 30},
    {LRX_DINF_PRIVATE_INTPNT_FACTOR_SPARSE_L_UPDATE_LAST_TIME, 31},
    {LRX_DINF_PRIVATE_INTPNT_FACTOR_SPARSE_L_FACTOR_LAST_TIME, 32},
    {LRX_DINF_PRIVATE_INTPNT_FACTOR_DENSE_L_TIME, 33}, {LRX_DINF_PRIVATE_INTPNT_FACTOR_DENSE_TIME, 34},
    {LRX_DINF_PRIVATE_INTPNT_FACTOR_DENSE_DOTA_TIME, 35}, {LRX_DINF_PRIVATE_INTPNT_FACTOR_DENSE_DOTA_SOLVE_TIME, 36},
    {LRX_DINF_PRIVATE_INTPNT_FACTOR_DENSE_DOTATDOTA_TIME, 37}, {LRX_DINF_PRIVATE_INTPNT_FACTOR_DENSE_DOTL_FACTOR_TIME, 39},
    {LRX_DINF_PRIVATE_INTPNT_SOLVE_TIME, 43},         {LRX_DINF_PRIVATE_INTPNT_SOLVE_SPARSE_L_TIME, 44},
    {LRX_DINF_PRIVATE_INTPNT_SOLVE_DENSE_L_TIME, 45}, {LRX_DINF_PRIVATE_INTPNT_ITER_REF_TIME, 63},
    {LRX_DINF_PRIVATE_INTPNT_PURIFY_TIME, 66},
};
struct countitem {
  int32_t item, counter;
};
const countitem kPrivCounts[] = {
    {LRX_DINF_PRIVATE_INTPNT_FACTOR_SETUP_FLOPS, 1},     {LRX_DINF_PRIVATE_INTPNT_FACTOR_SETUP_HAT_SCHUR_FLOPS, 2},
    {LRX_DINF_PRIVATE_INTPNT_FACTOR_SCHUR_FLOPS, 4},     {LRX_DINF_PRIVATE_INTPNT_FACTOR_HAT_SCHUR_FLOPS, 5},
    {LRX_DINF_PRIVATE_INTPNT_FACTOR_HAT_SCHUR_PULL_FLOPS, 6}, {LRX_DINF_PRIVATE_INTPNT_FACTOR_HAT_SCHUR_PUSH_FLOPS, 7},
    {LRX_DINF_PRIVATE_INTPNT_FACTOR_BAR_SCHUR_FLOPS, 9},  {LRX_DINF_PRIVATE_INTPNT_FACTOR_SPARSE_L_FLOPS, 10},
    {LRX_DINF_PRIVATE_INTPNT_FACTOR_SPARSE_L_UPDATE_LAST_FLOPS, 11},
    {LRX_DINF_PRIVATE_INTPNT_FACTOR_SPARSE_L_FACTOR_LAST_FLOPS, 12},
    {LRX_DINF_PRIVATE_INTPNT_FACTOR_DENSE_L_FLOPS, 14},   {LRX_DINF_PRIVATE_INTPNT_FACTOR_DENSE_FLOPS, 15},
    {LRX_DINF_PRIVATE_INTPNT_FACTOR_DENSE_DOTA_FLOPS, 16}, {LRX_DINF_PRIVATE_INTPNT_FACTOR_DENSE_DOTATDOTA_FLOPS, 17},
    {LRX_DINF_PRIVATE_INTPNT_FACTOR_DENSE_DOTL11_FACTOR_FLOPS, 19},
    {LRX_DINF_PRIVATE_INTPNT_FACTOR_DENSE_DOTL21_FACTOR_FLOPS, 20},
    {LRX_DINF_PRIVATE_INTPNT_FACTOR_DENSE_DOTL22_FACTOR_FLOPS, 21},
    {LRX_DINF_PRIVATE_INTPNT_FACTOR_ML_ORDER_SPARSE_L_FLOPS, 22},
    {LRX_DINF_PRIVATE_INTPNT_FACTOR_GP_ORDER_SPARSE_L_FLOPS, 23},
    {LRX_DINF_PRIVATE_INTPNT_ITER_NON_CORRECTOR_FLOPS, 24}, {LRX_DINF_PRIVATE_INTPNT_ITER_ONE_CORRECTOR_FLOPS, 25},
};

double counter(const conicstat *s, int32_t k) { return bigint_todouble(&s->counter[k]); }

}  // namespace

void lyraxcoutil_fillconicparam(lyraxtask *t, conicparam *p, int32_t multithread) {
  p->loglevel = 0;
  p->multithread = multithread;
  p->timinglevel = ipar(t, LRX_IPAR_TIMING_LEVEL);
  p->tolstepsize = dpar(t, LRX_DPAR_INTPNT_TOL_STEP_SIZE);
  const int32_t form = ipar(t, LRX_IPAR_INTPNT_SOLVE_FORM);
  p->solveform = t->numbarvar > 0 ? 1 : form == LRX_SOLVE_DUAL ? -1 : form == LRX_SOLVE_PRIMAL ? 1 : 0;
  p->maxiter = ipar(t, LRX_IPAR_INTPNT_MAX_ITERATIONS);
  p->ordermethod = lyraxopt_ordercode(ipar(t, LRX_IPAR_INTPNT_ORDER_METHOD));
  p->gpnumseeds = ipar(t, LRX_IPAR_INTPNT_ORDER_GP_NUM_SEEDS);
  p->tolrelstep = dpar(t, LRX_DPAR_INTPNT_TOL_REL_STEP);
  p->startpoint = ipar(t, LRX_IPAR_INTPNT_STARTING_POINT) == LRX_STARTING_POINT_CONSTANT ? 0 : 1;
  p->tolpsafe = dpar(t, LRX_DPAR_INTPNT_TOL_PSAFE);
  p->toldsafe = dpar(t, LRX_DPAR_INTPNT_TOL_DSAFE);
  p->scaling = ipar(t, LRX_IPAR_INTPNT_SCALING) == LRX_SCALING_NONE ? 0 : 1;
  switch (ipar(t, LRX_IPAR_INTPNT_PURIFY)) {
    case LRX_PURIFY_NONE: p->purify = 1; break;
    case LRX_PURIFY_PRIMAL: p->purify = 2; break;
    case LRX_PURIFY_DUAL: p->purify = 3; break;
    case LRX_PURIFY_PRIMAL_DUAL: p->purify = 4; break;
    case LRX_PURIFY_AUTO: p->purify = 5; break;
    default: SYSENV_ASSERT(t->sys, 0);
  }
  p->tolpath = dpar(t, LRX_DPAR_INTPNT_TOL_PATH);
  p->nearrel = dpar(t, LRX_DPAR_INTPNT_CO_TOL_NEAR_REL);
  p->tolrelgap = dpar(t, LRX_DPAR_INTPNT_CO_TOL_REL_GAP);
  p->tolpfeas = dpar(t, LRX_DPAR_INTPNT_CO_TOL_PFEAS);
  p->toldfeas = dpar(t, LRX_DPAR_INTPNT_CO_TOL_DFEAS);
  p->tolmured = dpar(t, LRX_DPAR_INTPNT_CO_TOL_MU_RED);
  p->tolinfeas = dpar(t, LRX_DPAR_INTPNT_CO_TOL_INFEAS);
  p->offcoltrh = ipar(t, LRX_IPAR_INTPNT_OFF_COL_TRH);
  p->presolvelog = 0;
  p->presolveuse = ipar(t, LRX_IPAR_PRESOLVE_USE);
  p->lindepuse = ipar(t, LRX_IPAR_PRESOLVE_LINDEP_USE);
  p->lindepabsworktrh = ipar(t, LRX_IPAR_PRESOLVE_LINDEP_ABS_WORK_TRH);
  p->lindeprelworktrh = ipar(t, LRX_IPAR_PRESOLVE_LINDEP_REL_WORK_TRH);
  p->elimmaxfill = ipar(t, LRX_IPAR_PRESOLVE_ELIMINATOR_MAX_FILL);
  p->elimmaxnumtries = ipar(t, LRX_IPAR_PRESOLVE_ELIMINATOR_MAX_NUM_TRIES);
  p->maxnumpass = ipar(t, LRX_IPAR_PRESOLVE_MAX_NUM_PASS);
  p->maxnumreductions = (int64_t)ipar(t, LRX_IPAR_PRESOLVE_MAX_NUM_REDUCTIONS);
  p->tolx = dpar(t, LRX_DPAR_PRESOLVE_TOL_X);
  p->tols = dpar(t, LRX_DPAR_PRESOLVE_TOL_S);
  p->tolaij = lyraxa_getatruncatetol(t);
  p->tolabslindep = dpar(t, LRX_DPAR_PRESOLVE_TOL_ABS_LINDEP);
  p->tolrellindep = dpar(t, LRX_DPAR_PRESOLVE_TOL_REL_LINDEP);
  p->maxnumcor = ipar(t, LRX_IPAR_INTPNT_MAX_NUM_COR);
}

int32_t lyraxcoutil_progress(void *handle, int32_t code, conicstat *stat) {
  lyraxcoutil_progressrec *rec = static_cast<lyraxcoutil_progressrec *>(handle);
  lyraxtask *t = rec->task;
  if (code == 33 || code == 36 || code == 37 || code == 39) {
    lyraxcoutil_storeinfo(t, stat, rec->start);
    if (stat) lyraxlog_storepresolveinfo(t, &stat->presolvestat);
    return lyraxlog_printcallback(t, (uint32_t)code, nullptr);
  }
  if (code == 5 || code == 7 || code == 97) {
    lyraxcoutil_storeinfo(t, stat, rec->start);
    double now = 0.0;
    sysenv_walltime(t->sys, &now);
    return lyraxlog_printcallback(t, (uint32_t)code, &now);
  }
  if (code == 2) {
    // Reported inside an iteration (the factorization and the long stages of
    // the method): the time limit is tested against the current time, so that
    // one long iteration cannot run far past it.
    double now = 0.0;
    sysenv_walltime(t->sys, &now);
    return lyraxlog_printcallback(t, (uint32_t)code, &now);
  }
  return lyraxlog_printcallback(t, (uint32_t)code, nullptr);
}

void lyraxcoutil_storeinfo(lyraxtask *t, const conicstat *s, const double *start) {
  double elapsed = 0.0;
  sysenv_timediff(t->sys, &elapsed, nullptr, start);
  lyraxinfo_putdinf(t, LRX_DINF_INTPNT_TIME, elapsed);
  lyraxinfo_putiinf(t, LRX_IINF_INTPNT_SOLVE_DUAL, s->dualsolved);
  for (const intitem &e : kPrivInts) lyraxinfo_putiinfprivate(t, e.item, conicstat_ipint(s, e.stat));
  lyraxinfo_putiinfprivate(t, LRX_IINF_PRIVATE_INTPNT_NUMBFR, 0);
  lyraxinfo_putiinf(t, LRX_IINF_INTPNT_FACTOR_DIM_DENSE, conicstat_ipint(s, 20));
  lyraxinfo_putiinf(t, LRX_IINF_INTPNT_ITER, conicstat_ipint(s, 25));
  lyraxinfo_putiinfprivate(t, LRX_IINF_PRIVATE_VERSION_MAJOR, LRX_VERSION_MAJOR);
  lyraxinfo_putiinfprivate(t, LRX_IINF_PRIVATE_VERSION_MINOR, LRX_VERSION_MINOR);
  lyraxinfo_putiinfprivate(t, LRX_IINF_PRIVATE_VERSION_REVISION, LRX_VERSION_REVISION);
  lyraxinfo_putliinf(t, LRX_LIINF_INTPNT_FACTOR_NUM_NZ, conicstat_ipwide(s, 3));
  lyraxinfo_putliinfprivate(t, LRX_LIINF_PRIVATE_INTPNT_LENBARVAR, conicstat_ipwide(s, 1));
  lyraxinfo_putliinfprivate(t, LRX_LIINF_PRIVATE_INTPNT_FACTOR_V_NZ, conicstat_ipwide(s, 6));
  lyraxinfo_putliinfprivate(t, LRX_LIINF_PRIVATE_INTPNT_FACTOR_UPDATED_V_NZ, conicstat_ipwide(s, 7));
  lyraxinfo_putliinfprivate(t, LRX_LIINF_PRIVATE_INTPNT_FACTOR_NUM_NZ_BEFORE, conicstat_ipwide(s, 2));
  lyraxinfo_putliinfprivate(t, LRX_LIINF_PRIVATE_INTPNT_FACTOR_ML_ORDER_SPARSE_L_NZ, conicstat_ipwide(s, 4));
  lyraxinfo_putliinfprivate(t, LRX_LIINF_PRIVATE_INTPNT_FACTOR_GP_ORDER_SPARSE_L_NZ, conicstat_ipwide(s, 5));
  lyraxinfo_putdinf(t, LRX_DINF_INTPNT_FACTOR_NUM_FLOPS, counter(s, 3));
  lyraxinfo_putdinf(t, LRX_DINF_INTPNT_ORDER_TIME, conicstat_iptimer(s, 8));
  lyraxinfo_putdinfprivate(t, LRX_DINF_PRIVATE_INTPNT_GP_ORDER_SAVED_FLOPS, counter(s, 22) - counter(s, 23));
  for (const timeitem &e : kPrivTimes) lyraxinfo_putdinfprivate(t, e.item, conicstat_iptimer(s, e.timer));
  for (const countitem &e : kPrivCounts) lyraxinfo_putdinfprivate(t, e.item, counter(s, e.counter));
  SYSENV_ASSERT(t->sys, t->objsense == LRX_OBJECTIVE_SENSE_MINIMIZE || t->objsense == LRX_OBJECTIVE_SENSE_MAXIMIZE);
  const double sign = t->objsense == LRX_OBJECTIVE_SENSE_MAXIMIZE ? -1.0 : 1.0;
  lyraxinfo_putdinf(t, LRX_DINF_INTPNT_PRIMAL_OBJ, sign * s->pobj);
  lyraxinfo_putdinf(t, LRX_DINF_INTPNT_DUAL_OBJ, sign * s->dobj);
  lyraxinfo_putdinf(t, LRX_DINF_INTPNT_PRIMAL_FEAS, s->pfeas);
  lyraxinfo_putdinf(t, LRX_DINF_INTPNT_DUAL_FEAS, s->dfeas);
  lyraxinfo_putdinfprivate(t, LRX_DINF_PRIVATE_INTPNT_GFEAS, s->gfeas);
  lyraxinfo_putdinf(t, LRX_DINF_INTPNT_OPT_STATUS, s->optstatus);
  lyraxinfo_putdinfprivate(t, LRX_DINF_PRIVATE_INTPNT_MU, s->mu);
  lyraxinfo_putiinf(t, LRX_IINF_PURIFY_PRIMAL_SUCCESS, conicstat_ipint(s, 33));
  lyraxinfo_putiinf(t, LRX_IINF_PURIFY_DUAL_SUCCESS, conicstat_ipint(s, 34));
}
