// The simplex road: settings from the task's parameters, the hot-start
// decision, the driver over the task's own cost, bound and solution arrays,
// and the signs of a maximization undone exactly as they were changed.
#include "lyrax/lyraxsim.h"

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lyrax.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxa.h"
#include "lyrax/lyraxbas.h"
#include "lyrax/lyraxdef.h"
#include "lyrax/lyraxinfo.h"
#include "lyrax/lyraxinfopriv.h"
#include "lyrax/lyraxlog.h"
#include "lyrax/lyraxopt.h"
#include "lyrax/lyraxrec.h"
#include "lyrax/lyraxsol.h"
#include "lyrax/lyraxsys.h"
#include "simplex/bsimplex.h"
#include "simplex/simplex.h"

namespace {

int32_t ipar(const lyraxtask *t, int32_t p) { return t->ipar[p]; }
double dpar(const lyraxtask *t, int32_t p) { return t->dpar[p]; }

void negate(int64_t n, double *v) {
  for (int64_t k = 0; k < n; k++) v[k] = -v[k];
}

// Selection rules by name: the driver's numbering differs from the parameter's.
int32_t mapselection(int32_t v) {
  switch (v) {
    case LRX_SIM_SELECTION_FULL: return 2;
    case LRX_SIM_SELECTION_ASE: return 3;
    case LRX_SIM_SELECTION_DEVEX: return 5;
    case LRX_SIM_SELECTION_SE: return 4;
    case LRX_SIM_SELECTION_PARTIAL: return 1;
    default: return 0;
  }
}

int32_t mapscaling(int32_t v) {
  switch (v) {
    case LRX_SCALING_NONE: return 1;
    case LRX_SCALING_MODERATE: return 3;
    case LRX_SCALING_AGGRESSIVE: return 4;
    default: return 0;
  }
}

int32_t mapreformulation(int32_t v) {
  switch (v) {
    case LRX_SIM_REFORMULATION_ON: return 1;
    case LRX_SIM_REFORMULATION_OFF: return 2;
    case LRX_SIM_REFORMULATION_AGGRESSIVE: return 3;
    default: return 0;
  }
}

// The settings of one run; 0, or the fatal stop of a presolve setting out of range.
int32_t fillsettings(lyraxtask *t, simparam *p) {
  p->debuglevel = p->logswitch = p->presolvelog = 0;
  p->timing = ipar(t, LRX_IPAR_TIMING_LEVEL);
  const int32_t clean = ipar(t, LRX_IPAR_BI_CLEAN_OPTIMIZER);
  if (clean == LRX_OPTIMIZER_FREE || clean == LRX_OPTIMIZER_FREE_SIMPLEX) p->cleanoptimizer = 0;
  if (clean == LRX_OPTIMIZER_DUAL_SIMPLEX) p->cleanoptimizer = 2;
  if (clean == LRX_OPTIMIZER_PRIMAL_SIMPLEX) p->cleanoptimizer = 1;
  p->scaling = mapscaling(ipar(t, LRX_IPAR_SIM_SCALING));
  p->scalingmethod = ipar(t, LRX_IPAR_SIM_SCALING_METHOD) == LRX_SCALING_METHOD_FREE ? 1 : 0;
  p->maximize = t->objsense == LRX_OBJECTIVE_SENSE_MAXIMIZE ? 1 : 0;
  const int32_t dup = ipar(t, LRX_IPAR_SIM_EXPLOIT_DUPVEC);
  p->exploitdupvec = dup == LRX_SIM_EXPLOIT_DUPVEC_ON ? 2 : dup == LRX_SIM_EXPLOIT_DUPVEC_FREE ? 1 : 0;
  p->savelu = ipar(t, LRX_IPAR_SIM_SAVE_LU) == LRX_ON;
  p->hotstartkeys = ipar(t, LRX_IPAR_SIM_HOTSTART) == LRX_SIM_HOTSTART_STATUS_KEYS;
  p->nofactoruse = ipar(t, LRX_IPAR_SIM_BASIS_FACTOR_USE) == LRX_OFF;
  p->nonsingular = ipar(t, LRX_IPAR_SIM_NON_SINGULAR) == LRX_ON;
  const int32_t form = ipar(t, LRX_IPAR_SIM_SOLVE_FORM);
  p->solveform = form == LRX_SOLVE_PRIMAL ? 1 : form == LRX_SOLVE_DUAL ? 2 : 0;
  p->degen = ipar(t, LRX_IPAR_SIM_DEGEN);
  p->reformulation = mapreformulation(ipar(t, LRX_IPAR_SIM_REFORMULATION));
  p->primalphaseone = ipar(t, LRX_IPAR_SIM_PRIMAL_PHASEONE_METHOD);
  p->dualphaseone = ipar(t, LRX_IPAR_SIM_DUAL_PHASEONE_METHOD);
  p->lowercut = dpar(t, LRX_DPAR_LOWER_OBJ_CUT);
  p->lowercutactive = p->lowercut >= dpar(t, LRX_DPAR_LOWER_OBJ_CUT_FINITE_TRH);
  p->uppercut = dpar(t, LRX_DPAR_UPPER_OBJ_CUT);
  p->uppercutactive = p->uppercut <= dpar(t, LRX_DPAR_UPPER_OBJ_CUT_FINITE_TRH);
  for (int32_t k = 0; k < SIMPLEX_NUMKINDS; k++) {
    p->maxiter[k] = ipar(t, LRX_IPAR_SIM_MAX_ITERATIONS);
    p->maxsetbacks[k] = ipar(t, LRX_IPAR_SIM_MAX_NUM_SETBACKS);
    p->refactorfreq[k] = ipar(t, LRX_IPAR_SIM_REFACTOR_FREQ);
    p->logfreq[k] = p->logfreq2[k] = ipar(t, LRX_IPAR_LOG_SIM_FREQ);
    p->tolx[k] = dpar(t, LRX_DPAR_BASIS_TOL_X);
    p->tols[k] = dpar(t, LRX_DPAR_BASIS_TOL_S);
    p->tolpiv[k] = dpar(t, LRX_DPAR_SIMPLEX_ABS_TOL_PIV);
    p->maxtime[k] = dpar(t, LRX_DPAR_OPTIMIZER_MAX_TIME);
  }
  p->crash[1] = ipar(t, LRX_IPAR_SIM_PRIMAL_CRASH);
  p->crash[2] = ipar(t, LRX_IPAR_SIM_DUAL_CRASH);
  p->selection[1] = mapselection(ipar(t, LRX_IPAR_SIM_PRIMAL_SELECTION));
  p->selection[2] = mapselection(ipar(t, LRX_IPAR_SIM_DUAL_SELECTION));
  p->switchoptimizer = ipar(t, LRX_IPAR_SIM_SWITCH_OPTIMIZER);
  p->reserved1 = 0;
  p->primalrestrict = ipar(t, LRX_IPAR_SIM_PRIMAL_RESTRICT_SELECTION);
  p->dualrestrict = ipar(t, LRX_IPAR_SIM_DUAL_RESTRICT_SELECTION);
  const int32_t use = ipar(t, LRX_IPAR_PRESOLVE_USE);
  if (use == LRX_PRESOLVE_MODE_OFF) p->presolveuse = 0;
  else if (use == LRX_PRESOLVE_MODE_ON) p->presolveuse = 1;
  else if (use == LRX_PRESOLVE_MODE_FREE) p->presolveuse = 2;
  else return stoptask(t, __FILE__, __LINE__, "%d", use);
  p->lindepuse = ipar(t, LRX_IPAR_PRESOLVE_LINDEP_USE) != 0;
  p->lindepabstrh = ipar(t, LRX_IPAR_PRESOLVE_LINDEP_ABS_WORK_TRH);
  p->lindepreltrh = ipar(t, LRX_IPAR_PRESOLVE_LINDEP_REL_WORK_TRH);
  p->elimmaxfill = ipar(t, LRX_IPAR_PRESOLVE_ELIMINATOR_MAX_FILL);
  p->elimmaxtries = ipar(t, LRX_IPAR_PRESOLVE_ELIMINATOR_MAX_NUM_TRIES);
  p->maxreductions = ipar(t, LRX_IPAR_PRESOLVE_MAX_NUM_REDUCTIONS);
  p->presolvetolx = dpar(t, LRX_DPAR_PRESOLVE_TOL_X);
  p->presolvetols = dpar(t, LRX_DPAR_PRESOLVE_TOL_S);
  p->presolvetolabslindep = dpar(t, LRX_DPAR_PRESOLVE_TOL_ABS_LINDEP);
  p->presolvetolrellindep = dpar(t, LRX_DPAR_PRESOLVE_TOL_REL_LINDEP);
  p->lutolrelpiv = dpar(t, LRX_DPAR_SIM_LU_TOL_REL_PIV);
  return 0;
}

void resetitems(lyraxtask *t) {
  for (int32_t k : {LRX_DINF_OPTIMIZER_TIME, LRX_DINF_SIM_TIME, LRX_DINF_SIM_OBJ, LRX_DINF_SIM_FEAS,
                    LRX_DINF_SIM_PRIMAL_TIME, LRX_DINF_SIM_DUAL_TIME})
    lyraxinfo_putdinf(t, k, 0.0);
  for (int32_t k : {LRX_DINF_PRIVATE_SIM_PRIMAL_OBJ, LRX_DINF_PRIVATE_SIM_DUAL_OBJ, LRX_DINF_PRIVATE_SIM_DUAL_FEAS})
    lyraxinfo_putdinfprivate(t, k, 0.0);
  // The hot-start items too: a cold run must not show those of an earlier hot one.
  for (int32_t k : {LRX_IINF_SIM_PRIMAL_ITER, LRX_IINF_SIM_PRIMAL_DEG_ITER, LRX_IINF_SIM_PRIMAL_INF_ITER,
                    LRX_IINF_SIM_DUAL_ITER, LRX_IINF_SIM_DUAL_DEG_ITER, LRX_IINF_SIM_DUAL_INF_ITER,
                    LRX_IINF_SIM_PRIMAL_HOTSTART, LRX_IINF_SIM_PRIMAL_HOTSTART_LU, LRX_IINF_SIM_DUAL_HOTSTART,
                    LRX_IINF_SIM_DUAL_HOTSTART_LU, LRX_IINF_SIM_SOLVE_DUAL})
    lyraxinfo_putiinf(t, k, 0);
  lyraxinfo_putiinfprivate(t, LRX_IINF_PRIVATE_SIM_PRIMAL_TRUST, 2);
  lyraxinfo_putiinfprivate(t, LRX_IINF_PRIVATE_SIM_PRIMAL_NUM_SETBACKS, 0);
  lyraxinfo_putiinfprivate(t, LRX_IINF_PRIVATE_SIM_DUAL_TRUST, 2);
  lyraxinfo_putiinfprivate(t, LRX_IINF_PRIVATE_SIM_DUAL_NUM_SETBACKS, 0);
}

struct progressrecord {
  lyraxtask *task;
  const double *start;
};

// The counters of a kind: iterations, infeasible and degenerate iterations, a
// fourth and setbacks.
enum { ITER = 0, INFITER = 1, DEGITER = 2, SETBACKS = 4 };

}  // namespace

int32_t simplex_frontendstartmode(int32_t stored, int32_t solsta, int32_t hotstart) {
  if (!stored || hotstart == LRX_SIM_HOTSTART_NONE) return 0;
  if (solsta == LRX_SOL_STA_PRIM_FEAS || hotstart == LRX_SIM_HOTSTART_STATUS_KEYS) return 4;
  return solsta == LRX_SOL_STA_DUAL_FEAS ? 5 : 6;
}

int32_t simplex_frontendprogress(sysenv *sys, void *record, int32_t code, simstat *stat) {
  const progressrecord *rec = static_cast<const progressrecord *>(record);
  lyraxtask *t = rec->task;
  switch (code) {
    case 33: case 36: case 37: case 39:
      lyraxlog_storepresolveinfo(t, &stat->presolvestat);
      return lyraxlog_progress(t, code);
    case 46:
    case 58: {
      const int32_t k = code == 46 ? 1 : 2;
      lyraxinfo_putiinf(t, k == 1 ? LRX_IINF_SIM_PRIMAL_HOTSTART : LRX_IINF_SIM_DUAL_HOTSTART, stat->hotflag[k]);
      lyraxinfo_putiinfprivate(t, k == 1 ? LRX_IINF_PRIVATE_SIM_PRIMAL_HOTSTART_NUM_BASICS
                                         : LRX_IINF_PRIVATE_SIM_DUAL_HOTSTART_NUM_BASICS,
                               stat->hotbasics[k]);
      lyraxinfo_putiinfprivate(t, k == 1 ? LRX_IINF_PRIVATE_SIM_PRIMAL_HOTSTART_BASIS_RANK
                                         : LRX_IINF_PRIVATE_SIM_DUAL_HOTSTART_BASIS_RANK,
                               stat->hotrank[k]);
      lyraxinfo_putiinf(t, k == 1 ? LRX_IINF_SIM_PRIMAL_HOTSTART_LU : LRX_IINF_SIM_DUAL_HOTSTART_LU, stat->hotlu[k]);
      return lyraxlog_progress(t, code);
    }
    case 44:
    case 56: {
      // The size of the problem the optimizer starts on (after the driver's
      // reductions, and of the dual when it solves the dual).
      lyraxinfo_putiinf(t, LRX_IINF_SIM_NUMCON, stat->numcon);
      lyraxinfo_putiinf(t, LRX_IINF_SIM_NUMVAR, stat->numvar);
      // An optimizer's time counts from its first start in this run (the
      // driver does not reset the statistics).
      const int32_t k = code == 44 ? 1 : 2;
      if (stat->kindstart[k] == *rec->start) sysenv_walltime(sys, &stat->kindstart[k]);
      break;
    }
    case 41:
      lyraxinfo_putiinfprivate(t, LRX_IINF_PRIVATE_SIM_NUM_DUAL_INTEGER_PIVOTS, stat->dualintpivots);
      lyraxinfo_putiinfprivate(t, LRX_IINF_PRIVATE_SIM_NUM_PRIMAL_BOUNDSWAPS, stat->primalboundswaps);
      lyraxinfo_putiinfprivate(t, LRX_IINF_PRIVATE_SIM_NUM_DUAL_BOUNDSWAPS, stat->dualboundswaps);
      // The driver's finishing runs (clean-ups, the finish on the data as
      // given) report no end of their own: their iterations count here.
      for (const int32_t k : {1, 2}) {
        lyraxinfo_putiinf(t, k == 1 ? LRX_IINF_SIM_PRIMAL_ITER : LRX_IINF_SIM_DUAL_ITER, stat->counters[k][ITER]);
        lyraxinfo_putiinf(t, k == 1 ? LRX_IINF_SIM_PRIMAL_DEG_ITER : LRX_IINF_SIM_DUAL_DEG_ITER,
                          stat->counters[k][DEGITER]);
        lyraxinfo_putiinf(t, k == 1 ? LRX_IINF_SIM_PRIMAL_INF_ITER : LRX_IINF_SIM_DUAL_INF_ITER,
                          stat->counters[k][INFITER]);
      }
      break;
    case 47: case 49: case 59: case 61: case 109: case 110: case 111: case 113: case 116: case 117: case 119:
      break;
    default:
      return lyraxlog_progress(t, code);
  }
  double now = 0.0, elapsed = 0.0;
  sysenv_walltime(sys, &now);
  // Once the dual was solved the run says so, also after the driver has
  // mapped the solution back and cleared its flag (the end code).
  if (stat->dualized) lyraxinfo_putiinf(t, LRX_IINF_SIM_SOLVE_DUAL, 1);
  const double s = t->objsense == LRX_OBJECTIVE_SENSE_MAXIMIZE ? -1.0 : 1.0;
  if (code == 47 || code == 49 || code == 59 || code == 61) {
    const bool primal = code == 47 || code == 49;
    const int32_t k = primal ? 1 : 2;
    lyraxinfo_putdinf(t, LRX_DINF_SIM_OBJ, s * (primal ? stat->primalobj : stat->dualobj));
    lyraxinfo_putdinf(t, LRX_DINF_SIM_FEAS, primal ? stat->primalinf : stat->dualinf);
    lyraxinfo_putiinfprivate(t, primal ? LRX_IINF_PRIVATE_SIM_PRIMAL_TRUST : LRX_IINF_PRIVATE_SIM_DUAL_TRUST, 2);
    lyraxinfo_putiinf(t, primal ? LRX_IINF_SIM_PRIMAL_ITER : LRX_IINF_SIM_DUAL_ITER, stat->counters[k][ITER]);
    lyraxinfo_putiinf(t, primal ? LRX_IINF_SIM_PRIMAL_DEG_ITER : LRX_IINF_SIM_DUAL_DEG_ITER,
                      stat->counters[k][DEGITER]);
    lyraxinfo_putiinf(t, primal ? LRX_IINF_SIM_PRIMAL_INF_ITER : LRX_IINF_SIM_DUAL_INF_ITER,
                      stat->counters[k][INFITER]);
    lyraxinfo_putdinfprivate(t, LRX_DINF_PRIVATE_SIM_PRIMAL_OBJ, s * stat->primalobj);
    lyraxinfo_putdinfprivate(t, LRX_DINF_PRIVATE_SIM_DUAL_OBJ, s * stat->dualobj);
    lyraxinfo_putdinfprivate(t, LRX_DINF_PRIVATE_SIM_PRIMAL_FEAS, stat->primalinf);
    lyraxinfo_putdinfprivate(t, LRX_DINF_PRIVATE_SIM_DUAL_FEAS, stat->dualinf);
    sysenv_timediff(sys, &elapsed, &now, &stat->kindstart[k]);
    lyraxinfo_putdinf(t, primal ? LRX_DINF_SIM_PRIMAL_TIME : LRX_DINF_SIM_DUAL_TIME, elapsed);
    lyraxinfo_putiinfprivate(t, primal ? LRX_IINF_PRIVATE_SIM_PRIMAL_NUM_SETBACKS
                                       : LRX_IINF_PRIVATE_SIM_DUAL_NUM_SETBACKS,
                             stat->counters[k][SETBACKS]);
  }
  sysenv_timediff(sys, &elapsed, &now, rec->start);
  lyraxinfo_putdinf(t, LRX_DINF_SIM_TIME, elapsed);
  return lyraxlog_printcallback(t, code, &now);
}

int32_t simplex_frontend(lyraxtask *t) {
  sysenv *sys = t->sys;
  double start = 0.0;
  sysenv_walltime(sys, &start);
  resetitems(t);
  int32_t opt = ipar(t, LRX_IPAR_OPTIMIZER);
  if (opt != LRX_OPTIMIZER_DUAL_SIMPLEX && opt != LRX_OPTIMIZER_PRIMAL_SIMPLEX) opt = LRX_OPTIMIZER_FREE_SIMPLEX;
  if (ipar(t, LRX_IPAR_REMOVE_UNUSED_SOLUTIONS)) {
    lyraxsol_freesolution(t, LRX_SOL_ITR);
    lyraxsol_freesolution(t, LRX_SOL_ITG);
  }
  simparam par;
  simstat stat;
  simplex_initstate(sys, &stat);
  for (double &k : stat.kindstart) k = start;
  simplex_setseed(&stat, ipar(t, LRX_IPAR_SIM_SEED));
  simplex_initsettings(&par);
  int32_t r = fillsettings(t, &par);
  if (r) return r;

  const bool stored = lyraxsol_isdefined(t, LRX_SOL_BAS) != 0;
  if (!stored && (r = lyraxsol_allocsolution(t, LRX_SOL_BAS)) != 0) return r;
  const int32_t storedsolsta = lyraxsol_getsolsta(t, LRX_SOL_BAS);
  const int32_t m = t->numcon, n = t->numvar;
  simplex_solution sol{lyraxsol_getskc(t, LRX_SOL_BAS), lyraxsol_getskx(t, LRX_SOL_BAS),
                       lyraxsol_getxc(t, LRX_SOL_BAS),  lyraxsol_getxx(t, LRX_SOL_BAS),
                       lyraxsol_gety(t, LRX_SOL_BAS),   lyraxsol_getslc(t, LRX_SOL_BAS),
                       lyraxsol_getsuc(t, LRX_SOL_BAS), lyraxsol_getslx(t, LRX_SOL_BAS),
                       lyraxsol_getsux(t, LRX_SOL_BAS)};
  par.optimizer = opt == LRX_OPTIMIZER_PRIMAL_SIMPLEX ? 1 : opt == LRX_OPTIMIZER_DUAL_SIMPLEX ? 2 : 0;
  par.hotstart = simplex_frontendstartmode(stored, storedsolsta, ipar(t, LRX_IPAR_SIM_HOTSTART));
  const bool hotstart = par.hotstart != 0;
  if (!hotstart && t->bsimplex) bsimplex_destroy(&t->bsimplex);

  // A by columns and by rows, lent by the task. A cold start that presolves
  // works on its own copies and needs no rows of the task's A (the way back
  // makes them itself should its clean-up need them).
  spmat *a = nullptr, *at = nullptr;
  int32_t kept = 0;
  const int32_t wantat = hotstart || !simplex_presolvewanted(&par);
  r = lyraxa_lendaspmat(t, ipar(t, LRX_IPAR_AUTO_SORT_A_BEFORE_OPT), t->maxnumvar > n ? t->maxnumvar : n, wantat,
                        &a, &at, &kept);
  if (r) return r;

  // The driver minimizes: a maximization runs on negated costs, and on
  // negated duals of a hot start. Each negation is undone exactly once, on
  // every path, by what was actually negated.
  const bool maximize = par.maximize != 0;
  bool costsflipped = false, dualsflipped = false;
  simplex_problem prob{t->cfix,         nullptr,        t->dat.c,       t->dat.bkc, t->dat.blc,
                       t->dat.buc,      t->dat.bkx,     t->dat.blx,     t->dat.bux};
  double *cr = nullptr;
  if (maximize) {
    prob.cfix = -prob.cfix;
    negate(n, t->dat.c);
    costsflipped = true;
    if (hotstart) {
      for (double *v : {sol.y, sol.slc, sol.suc}) negate(m, v);
      for (double *v : {sol.slx, sol.sux}) negate(n, v);
      dualsflipped = true;
    }
  }
  // The task keeps no costs on the row activities: the driver gets zeros.
  cr = SYSENV_CALLOC(sys, double, m > 0 ? m : 1);
  if (!cr) r = lrxres_report_err_space(__FILE__, __LINE__, t);
  if (!r) r = lyraxbas_setupbasis(t);
  bool driven = false;
  if (!r) {
    driven = true;
    prob.cr = cr;
    int32_t prosta = 0, solsta = 0;
    progressrecord rec{t, &start};
    simplex_progressrecord prog{&rec, simplex_frontendprogress};
    par.relaxation = lyraxopt_isrelaxtask(t) ? 1 : 0;
    par.atrebuilt = at != nullptr;
    // A kept pair is laid out fresh (its row-wise copy, when lent, too).
    par.freshpair = kept;
    simplex_driver(sys, t->buf, t->math, &par, &stat, m, n, &prob, a, at, &prosta, &solsta, &sol, &t->bsimplex,
                   &prog, nullptr);
    r = lyraxdef_internaltores(__FILE__, __LINE__, t, stat.status);
    if (r == LRX_RES_ERR_SPACE) lrxres_report_err_space(__FILE__, __LINE__, t);
    const int32_t pubsolsta = lyraxsys_internaltosolsta(solsta);
    lyraxsol_setprosta(t, LRX_SOL_BAS, lyraxsys_internaltoprosta(prosta));
    lyraxsol_setsolsta(t, LRX_SOL_BAS, pubsolsta);
    // Whatever the driver left is a solution of the minimization, and its
    // duals become those of the maximization; a Farkas certificate does not
    // depend on the objective, so its signs stay.
    if (maximize) dualsflipped = pubsolsta != LRX_SOL_STA_PRIM_INFEAS_CER;
  }
  if (costsflipped) negate(n, t->dat.c);
  if (dualsflipped) {
    for (double *v : {sol.y, sol.slc, sol.suc}) negate(m, v);
    for (double *v : {sol.slx, sol.sux}) negate(n, v);
  }
  SYSENV_FREE(sys, cr);
  // The driver puts A back as it was lent unless it stopped on a failure
  // (a stop on a limit or the objective range is none).
  lyraxa_endaspmat(t, &a, &at, !driven || simplex_stopped(stat.status), stat.atrefilled, stat.akept);
  return r;
}
