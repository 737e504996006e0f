// The optimize road: entry points, driver, dispatch and the linear interior-point road.
#include "lyrax/lyraxopt.h"

#include <cstdio>
#include <cstring>

#include "cmio/miomain.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lyrax.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxa.h"
#include "lyrax/lyraxbuf.h"
#include "lyrax/lyraxco.h"
#include "lyrax/lyraxinf.h"
#include "lyrax/lyraxqo.h"
#include "lyrax/lyraxdat.h"
#include "lyrax/lyraxdef.h"
#include "lyrax/lyraxinfo.h"
#include "lyrax/lyraxinfopriv.h"
#include "lyrax/lyraxlog.h"
#include "lyrax/lyraxq.h"
#include "lyrax/lyraxrec.h"
#include "lyrax/lyraxrmt.h"
#include "lyrax/lyraxsim.h"
#include "lyrax/lyraxsol.h"
#include "lyrax/lyraxsys.h"
#include "optimize/optslv.h"
#include "optimize/opttask.h"

// Runs an optimization of a task from the public call down to the linear interior-point solve.
// LRX_optimize either hands the task to a remote host or calls the driver, which resets the
// information items, picks the mixed-integer road or lyraxopt_dispatch, and records the time and
// response afterwards. The dispatch chooses among the conic, quadratic, simplex and linear
// interior-point roads from the optimizer parameter and the kind of problem data. The linear road
// lends the task's own arrays to the solver through a problem view, so what it changes there for a
// maximization must be undone before it returns. Response codes travel upwards as return values,
// and termination codes are split off only where a caller asks for them.
int32_t lyraxopt_ordercode(int32_t v) {
  switch (v) {
    case LRX_ORDER_METHOD_APPMINLOC: return 1;
    case LRX_ORDER_METHOD_EXPERIMENTAL: return 5;
    case LRX_ORDER_METHOD_TRY_GRAPHPAR: return 2;
    case LRX_ORDER_METHOD_FORCE_GRAPHPAR: return 3;
    case LRX_ORDER_METHOD_NONE: return 4;
    default: return 0;
  }
}

namespace {

// The index goes straight into the array with no range check, so callers pass only LRX_IPAR_
// constants.
int32_t ipar(const lyraxtask *t, int32_t p) { return t->ipar[p]; }
double dpar(const lyraxtask *t, int32_t p) { return t->dpar[p]; }

// Bar variables count as conic data even when the task has no cones, so one of them is enough to
// steer a problem away from the linear road.
bool hasconic(const lyraxtask *t) { return t->numcone > 0 || t->numbarvar > 0; }
// Quadratic terms in the objective or in a constraint both count; either one alone keeps the
// problem off the linear road.
bool hasquadratic(const lyraxtask *t) { return lyraxdat_getnumqobjnz(t) > 0 || lyraxdat_hasqcon(t) != 0; }

// Step 5 of the driver: the items an optimization starts from.
void resetitems(lyraxtask *t) {
  // Records the sense and sizes this optimization starts with, before a road runs.
  lyraxinfo_putiinfprivate(t, LRX_IINF_PRIVATE_OPT_OBJECTIVE_SENSE, t->objsense);
  lyraxinfo_putiinf(t, LRX_IINF_OPT_NUMCON, t->numcon);
  lyraxinfo_putiinf(t, LRX_IINF_OPT_NUMVAR, t->numvar);
  static const int32_t dinf[] = {LRX_DINF_INTPNT_TIME,          LRX_DINF_INTPNT_ORDER_TIME,
                                 LRX_DINF_INTPNT_FACTOR_NUM_FLOPS, LRX_DINF_PRESOLVE_TIME,
                                 LRX_DINF_BI_TIME,              LRX_DINF_BI_PRIMAL_TIME,
                                 LRX_DINF_BI_DUAL_TIME,         LRX_DINF_BI_CLEAN_TIME,
                                 LRX_DINF_BI_CLEAN_PRIMAL_TIME, LRX_DINF_BI_CLEAN_DUAL_TIME};
  // Clearing the times up front means a phase that does not run reports zero, not the figure of an
  // earlier optimization of the same task.
  for (int32_t k : dinf) lyraxinfo_putdinf(t, k, 0.0);
  static const int32_t iinf[] = {LRX_IINF_INTPNT_ITER, LRX_IINF_INTPNT_SOLVE_DUAL, LRX_IINF_INTPNT_FACTOR_DIM_DENSE,
                                 LRX_IINF_SIM_PRIMAL_ITER, LRX_IINF_SIM_DUAL_ITER};
  for (int32_t k : iinf) lyraxinfo_putiinf(t, k, 0);
  // The two skipped items are left as they are, while every other 64-bit item is reset. A new item
  // is cleared by default and needs an exception here if it must outlive an optimization.
  for (int32_t k = 0; k < LYRAXINFO_NUMLIINF; k++)
    if (k != LRX_LIINF_RD_NUMANZ && k != LRX_LIINF_RD_NUMQNZ) lyraxinfo_putliinf(t, k, 0);
  for (int32_t k = 0; k < LYRAXINFO_NUMLIINFPRIVATE; k++) lyraxinfo_putliinfprivate(t, k, 0);
  static const int32_t piinf[] = {0, 1, 2, 35, 55, 56, 61, 62};
  // Unlike the private 64-bit items above, which are all cleared, only the listed private indices
  // are reset here, so an item outside the list keeps its value through this step.
  for (int32_t k : piinf) lyraxinfo_putiinfprivate(t, k, 0);
  static const int32_t pdinf[] = {0, 1, 3, 4, 8, 9, 15, 18, 28, 39, 49};
  for (int32_t k : pdinf) lyraxinfo_putdinfprivate(t, k, 0.0);
}

// Step 7 of the driver: the checks of the mixed-integer road, then the mixed-integer optimizer
// (quadratic problems enter it through their conic form).
int32_t mixedinteger(lyraxtask *t) {
  // This check comes before the cone check, so a task with both quadratic terms and bar variables
  // gets the mixed conic and nonlinear error, not the conic problem error.
  if (hasquadratic(t) && hasconic(t)) return lrxres_report_err_mixed_conic_and_nl(__FILE__, __LINE__, t);
  int32_t counts[7] = {0, 0, 0, 0, 0, 0, 0};
  lyraxdat_countconetypes(t, counts);
  int32_t sum = 0;
  // Only the first six of the seven counters are summed. With 3 cones of which one is counted in
  // the last slot, the sum is 2, differs from numcone, and the problem is refused below.
  for (int32_t k = 0; k < 6; k++) sum += counts[k];
  // Bar variables are refused outright, even when the cone counts agree.
  if (t->numbarvar > 0 || sum != t->numcone) return lrxres_report_err_global_inv_conic_problem(__FILE__, __LINE__, t);
  return miomain_optimize(t);
}

// Free and moderate both give 1, aggressive gives 2, and any other value gives 0.
int32_t mapscaling(int32_t v) {
  if (v == LRX_SCALING_FREE || v == LRX_SCALING_MODERATE) return 1;
  return v == LRX_SCALING_AGGRESSIVE ? 2 : 0;
}

// The three named starting points pass through unchanged; any other value falls back to 0.
int32_t mapstartpoint(int32_t v) {
  return v == LRX_STARTING_POINT_GUESS || v == LRX_STARTING_POINT_CONSTANT || v == LRX_STARTING_POINT_SATISFY_BOUNDS
             ? v
             : 0;
}

}  // namespace

// Starts from the solver's defaults and then overwrites fields from the task's parameters, so a
// field not assigned below keeps its default. The defaults must therefore be set first. The task
// is only read.
void lyraxopt_fillsettings(lyraxtask *t, int32_t numthreads, optslvpar *p) {
  optslv_setdefaults(p);
  // A task without a name gives an empty text, and a longer name is cut to the field because
  // snprintf is bounded by its size.
  snprintf(p->taskname, sizeof p->taskname, "%s", t->taskname ? t->taskname : "");
  p->reportform = 0;
  p->solveform = ipar(t, LRX_IPAR_INTPNT_SOLVE_FORM);
  const int32_t basis = ipar(t, LRX_IPAR_INTPNT_BASIS);
  // Values 0 to 4 are passed on as they are; anything else, such as 7 or -1, becomes 1.
  p->bimode = basis >= 0 && basis <= 4 ? basis : 1;
  p->biignumerr = ipar(t, LRX_IPAR_BI_IGNORE_NUM_ERROR);
  p->biignmaxiter = ipar(t, LRX_IPAR_BI_IGNORE_MAX_ITER);
  p->bimaxiter = ipar(t, LRX_IPAR_BI_MAX_ITERATIONS);
  const int32_t clean = ipar(t, LRX_IPAR_BI_CLEAN_OPTIMIZER);
  // Only the two explicit simplex choices are told apart; every other optimizer value gives 0.
  p->bicleanopt = clean == LRX_OPTIMIZER_PRIMAL_SIMPLEX ? 1 : clean == LRX_OPTIMIZER_DUAL_SIMPLEX ? 2 : 0;
  p->bitolx = dpar(t, LRX_DPAR_BASIS_TOL_X);
  p->bitols = dpar(t, LRX_DPAR_BASIS_TOL_S);
  p->bitolaux1 = dpar(t, LRX_DPAR_BASIS_REL_TOL_S);
  p->bitolaux2 = 1e-12;
  p->bilupivtol = dpar(t, LRX_DPAR_SIM_LU_TOL_REL_PIV);
  p->bilog = 0;
  p->bilogfreq = ipar(t, LRX_IPAR_LOG_BI_FREQ);
  // The flag follows the granted thread count: 1 thread leaves it at 0, and 2 or more set it.
  p->multithread = numthreads >= 2 ? 1 : 0;
  p->numthreads = numthreads;
  p->diffstep = ipar(t, LRX_IPAR_INTPNT_DIFF_STEP);
  p->reguse = ipar(t, LRX_IPAR_INTPNT_REGULARIZATION_USE);
  p->maxiter = ipar(t, LRX_IPAR_INTPNT_MAX_ITERATIONS);
  p->maxnumcor = ipar(t, LRX_IPAR_INTPNT_MAX_NUM_COR);
  p->gpnumseeds = ipar(t, LRX_IPAR_INTPNT_ORDER_GP_NUM_SEEDS);
  p->offcoltrh = ipar(t, LRX_IPAR_INTPNT_OFF_COL_TRH);
  p->timinglevel = ipar(t, LRX_IPAR_TIMING_LEVEL);
  p->ordermethod = lyraxopt_ordercode(ipar(t, LRX_IPAR_INTPNT_ORDER_METHOD));
  p->startpoint = mapstartpoint(ipar(t, LRX_IPAR_INTPNT_STARTING_POINT));
  p->scaling = mapscaling(ipar(t, LRX_IPAR_INTPNT_SCALING));
  p->tolrelstep = dpar(t, LRX_DPAR_INTPNT_TOL_REL_STEP);
  p->toldsafe = dpar(t, LRX_DPAR_INTPNT_TOL_DSAFE);
  p->tolpsafe = dpar(t, LRX_DPAR_INTPNT_TOL_PSAFE);
  p->tolpath = dpar(t, LRX_DPAR_INTPNT_TOL_PATH);
  p->tolrgap = dpar(t, LRX_DPAR_INTPNT_TOL_REL_GAP);
  p->tolpfeas = dpar(t, LRX_DPAR_INTPNT_TOL_PFEAS);
  p->toldfeas = dpar(t, LRX_DPAR_INTPNT_TOL_DFEAS);
  p->tolmured = dpar(t, LRX_DPAR_INTPNT_TOL_MU_RED);
  p->tolinfeas = dpar(t, LRX_DPAR_INTPNT_TOL_INFEAS);
  p->tolstepsize = dpar(t, LRX_DPAR_INTPNT_TOL_STEP_SIZE);
  p->tolaux2 = p->tolaux3 = 1e-10;
  p->loglevel = 0;
  p->auxlevel = 0;
  p->simlogfreq = ipar(t, LRX_IPAR_LOG_SIM_FREQ);
  p->simabstolpiv = dpar(t, LRX_DPAR_SIMPLEX_ABS_TOL_PIV);
  p->simcrash = ipar(t, LRX_IPAR_SIM_PRIMAL_CRASH);
  p->simmaxiter = ipar(t, LRX_IPAR_SIM_MAX_ITERATIONS);
  p->simselection = ipar(t, LRX_IPAR_SIM_PRIMAL_SELECTION);
  p->simrefactorfreq = ipar(t, LRX_IPAR_SIM_REFACTOR_FREQ);
  p->lowercut = dpar(t, LRX_DPAR_LOWER_OBJ_CUT);
  // A cut counts as present only strictly inside the 1e30 limits. A lower cut of -1e30 is treated
  // as absent, while -5.0 is active; the upper cut mirrors this with 1e30.
  p->haslowercut = p->lowercut > -1e30;
  p->uppercut = dpar(t, LRX_DPAR_UPPER_OBJ_CUT);
  p->hasuppercut = p->uppercut < 1e30;
  p->prslog = 0;
  // ON and FREE presolve, OFF does not.
  p->presolveuse = ipar(t, LRX_IPAR_PRESOLVE_USE) != LRX_PRESOLVE_MODE_OFF ? 1 : 0;
  p->prsmaxnumred = ipar(t, LRX_IPAR_PRESOLVE_MAX_NUM_REDUCTIONS);
  p->prslindepuse = ipar(t, LRX_IPAR_PRESOLVE_LINDEP_USE);
  p->prslindepabswork = ipar(t, LRX_IPAR_PRESOLVE_LINDEP_ABS_WORK_TRH);
  p->prslindeprelwork = ipar(t, LRX_IPAR_PRESOLVE_LINDEP_REL_WORK_TRH);
  p->prselimmaxtries = ipar(t, LRX_IPAR_PRESOLVE_ELIMINATOR_MAX_NUM_TRIES);
  p->prselimmaxfill = ipar(t, LRX_IPAR_PRESOLVE_ELIMINATOR_MAX_FILL);
  p->prstolx = dpar(t, LRX_DPAR_PRESOLVE_TOL_X);
  p->prstols = dpar(t, LRX_DPAR_PRESOLVE_TOL_S);
  p->prstolaij = dpar(t, LRX_DPAR_PRESOLVE_TOL_AIJ);
  p->prstolabslindep = dpar(t, LRX_DPAR_PRESOLVE_TOL_ABS_LINDEP);
  p->prstolrellindep = dpar(t, LRX_DPAR_PRESOLVE_TOL_REL_LINDEP);
  // Tells the solver whether the user named an optimizer or left the choice free.
  p->explicitopt = ipar(t, LRX_IPAR_OPTIMIZER) == LRX_OPTIMIZER_FREE ? 0 : 1;
}

namespace {

// Used in pairs by intpntroad: applying it twice to the same array restores each value, which is
// how the task's objective comes back after a maximization.
void negate(int64_t n, double *v) {
  for (int64_t k = 0; k < n; k++) v[k] = -v[k];
}

// Accepts a null array or a count of zero, so arrays that do not exist need no test at the call.
void zero(int64_t n, double *v) {
  if (v && n > 0) memset(v, 0, sizeof(double) * (size_t)n);
}

// The handle of the progress adapters: its first member is the task.
struct progresshandle {
  lyraxtask *task;
};

// The driver's view of a solution of the task: its statuses in internal codes, the sizes and
// the nine arrays.
solview viewof(lyraxtask *t, int32_t whichsol) {
  solview v{};
  // The task stores public status codes while the solver works with internal ones. The view is a
  // snapshot of the statuses, so after a solve they must be converted back and stored by hand.
  v.prosta = lyraxsys_prostatointernal(lyraxsol_getprosta(t, whichsol));
  v.solsta = lyraxsys_solstatointernal(t, lyraxsol_getsolsta(t, whichsol));
  v.numcon = t->numcon;
  v.numvar = t->numvar;
  // The arrays are the task's own, not copies, so whatever the solver writes through the view
  // lands in the stored solution.
  v.skc = lyraxsol_getskc(t, whichsol);
  v.skx = lyraxsol_getskx(t, whichsol);
  v.xc = lyraxsol_getxc(t, whichsol);
  v.xx = lyraxsol_getxx(t, whichsol);
  v.y = lyraxsol_gety(t, whichsol);
  v.slc = lyraxsol_getslc(t, whichsol);
  v.suc = lyraxsol_getsuc(t, whichsol);
  v.slx = lyraxsol_getslx(t, whichsol);
  v.sux = lyraxsol_getsux(t, whichsol);
  return v;
}

int32_t intpntroad(lyraxtask *t) {
  // With multithreading off the road asks for one thread, whatever the thread count parameter
  // says. The count is passed by address to the thread setup, and the value it holds afterwards
  // goes to the settings and to the reported item.
  int32_t numthreads = ipar(t, LRX_IPAR_INTPNT_MULTI_THREAD) == 0 ? 1 : ipar(t, LRX_IPAR_NUM_THREADS);
  SYSENV_ASSERT(t->sys, !hasconic(t) && !hasquadratic(t));
  int32_t r = lyraxsys_setupthreads(t->env, t, &numthreads, 1, 0);
  // The road produces the interior solution, and the basic one when a basis is asked for; the
  // integer solution goes then, and both go without a basis when unused solutions are removed.
  const bool basis = ipar(t, LRX_IPAR_INTPNT_BASIS) != 0;
  // Stale solutions are dropped before the solve. With a basis the integer solution goes
  // regardless of the parameter; without one, the basic and integer solutions go only when unused
  // solutions are to be removed.
  if (!basis && ipar(t, LRX_IPAR_REMOVE_UNUSED_SOLUTIONS)) lyraxsol_freesolution(t, LRX_SOL_BAS);
  if (basis || ipar(t, LRX_IPAR_REMOVE_UNUSED_SOLUTIONS)) lyraxsol_freesolution(t, LRX_SOL_ITG);
  // The basic solution must be allocated before viewof is called for it below, since the view
  // takes its array pointers at that moment. An error from the thread setup skips the allocation.
  if (!r && basis) r = lyraxsol_allocsolution(t, LRX_SOL_BAS);
  if (r) return r;
  spmat aview;
  opttask view;
  r = lyraxopt_getproblemview(t, &aview, &view);
  if (r) return r;

  const int32_t m = t->numcon, n = t->numvar;
  solview itr = viewof(t, LRX_SOL_ITR);
  // viewof fills in the current sizes only, so the allocated capacities are added here.
  itr.maxnumcon = t->maxnumcon;
  itr.maxnumvar = t->maxnumvar;
  // This array has no field in solview, so it is cleared through its own getter and not in the
  // loops below.
  zero(n, lyraxsol_getsnx(t, LRX_SOL_ITR));
  // Clears the activities and duals left by an earlier solve: arrays over constraints have m
  // entries, arrays over variables n.
  for (double *v : {itr.xc, itr.y, itr.slc, itr.suc}) zero(m, v);
  for (double *v : {itr.xx, itr.slx, itr.sux}) zero(n, v);
  solview bas = basis ? viewof(t, LRX_SOL_BAS) : solview{};

  // The driver minimizes: a maximization is solved as the minimization of the negated objective.
  const bool maximize = t->objsense == LRX_OBJECTIVE_SENSE_MAXIMIZE;
  if (maximize) {
    // The constant is a copy in the view and needs no undoing, but view.c is the task's own
    // objective array, negated in place. From here to the second negation there must be no early
    // return, or the task would keep an objective with flipped signs.
    view.cfix = -view.cfix;
    negate(n, view.c);
    negate(m, view.cc);
  }
  optslvpar par{};
  lyraxopt_fillsettings(t, numthreads, &par);
  lyraxinfo_putiinfprivate(t, LRX_IINF_PRIVATE_OPTIMIZER, LRX_OPTIMIZER_INTPNT);
  lyraxinfo_putiinf(t, LRX_IINF_INTPNT_NUM_THREADS, numthreads);

  // The same handle serves both progress callbacks. It lives on the stack, which is enough because
  // it is only lent for the duration of the solve call.
  optslvinf inf{};
  progresshandle handle = {t};
  t->intpntheader = 0;
  // The basis view is passed only when a basis is wanted. The solver's outcome comes back in
  // inf.resp and in the views, not as a return value.
  optslv_solvelp(t->pool, &par, &view, &itr, &inf, basis ? &bas : nullptr, nullptr, nullptr, lyraxlog_optprogress,
                 &handle, lyraxlog_biprogress, &handle);

  // From here on an error does not leave the function early: statuses are still stored, the
  // objective is restored and the view is released before r is returned.
  r = lyraxdef_internaltores(__FILE__, __LINE__, t, inf.resp);
  if (r == LRX_RES_ERR_SPACE) lrxres_report_err_space(__FILE__, __LINE__, t);
  if (r == LRX_RES_ERR_NONCONVEX) lrxres_report_err_nonconvex(__FILE__, __LINE__, t);
  if (inf.prsused) lyraxlog_storepresolveinfo(t, &inf.prsstat);
  // The solver changed only the view's statuses, so they are turned into public codes and stored
  // in the task here.
  lyraxsol_setprosta(t, LRX_SOL_ITR, lyraxsys_internaltoprosta(itr.prosta));
  lyraxsol_setsolsta(t, LRX_SOL_ITR, lyraxsys_internaltosolsta(itr.solsta));
  if (basis) {
    lyraxsol_setprosta(t, LRX_SOL_BAS, lyraxsys_internaltoprosta(bas.prosta));
    lyraxsol_setsolsta(t, LRX_SOL_BAS, lyraxsys_internaltosolsta(bas.solsta));
  }

  if (maximize) {
    // Second negation, giving the task its original objective back whatever the solve returned.
    negate(n, view.c);
    negate(m, view.cc);
    // A Farkas certificate does not depend on the objective, so its sign stays.
    const solview *views[2] = {&itr, basis ? &bas : nullptr};
    const int32_t whichsol[2] = {LRX_SOL_ITR, LRX_SOL_BAS};
    // Duals of the negated problem have the opposite sign for the user's maximization, so a
    // multiplier of 3 found by the solver is stored as -3. The primal values xx and xc need no
    // change.
    for (int32_t k = 0; k < 2; k++) {
      const solview *v = views[k];
      if (!v || !lyraxsol_isdefined(t, whichsol[k]) || v->solsta == LRX_SOL_STA_PRIM_INFEAS_CER) continue;
      for (double *w : {v->y, v->slc, v->suc}) negate(m, w);
      for (double *w : {v->slx, v->sux}) negate(n, w);
    }
  }
  lyraxopt_freeproblemview(t, &aview, &view);
  return r;
}

// Copies `len` bytes of `text` into a new NUL-terminated text; NULL when memory runs out.
char *copytext(sysenv *sys, const char *text, size_t len) {
  char *s = SYSENV_ALLOC(sys, char, len + 1);
  if (!s) return nullptr;
  memcpy(s, text, len);
  s[len] = '\0';
  return s;
}

// A termination code goes to *trmcode (when given) and 0 is returned; any other code is returned
// with *trmcode := 0.
int32_t splittermination(int32_t r, int32_t *trmcode) {
  // The split relies on the response class, not on numeric ranges: a termination code becomes a
  // successful return with the code in *trmcode, and errors and warnings are returned as they
  // came.
  int32_t rclass = 0;
  LRX_getresponseclass(r, &rclass);
  const bool trm = rclass == LRX_RESPONSE_TRM;
  if (trmcode) *trmcode = trm ? r : 0;
  return trm ? 0 : r;
}

}  // namespace

int32_t lyraxopt_getproblemview(lyraxtask *t, spmat *aview, opttask *view) {
  *view = opttask{};
  // The task keeps no objective on the constraint activities: the view gets zeros.
  double *cc = nullptr;
  // The allocation is skipped for a task without constraints, so a null cc is normal there and not
  // a failure.
  if (t->numcon > 0) {
    cc = SYSENV_CALLOC(t->sys, double, t->numcon);
    if (!cc) return lrxres_report_err_space(__FILE__, __LINE__, t);
  }
  int32_t r = lyraxa_getaspmat(t, ipar(t, LRX_IPAR_AUTO_SORT_A_BEFORE_OPT), t->numcon + t->numvar, aview);
  // Nothing has been put into the view yet, so freeing the zeros here is the only cleanup needed
  // on failure.
  if (r) {
    SYSENV_FREE(t->sys, cc);
    return r;
  }
  view->sys = t->sys;
  view->pool = t->buf;
  view->zpool = t->bufzero;
  view->menv = t->math;
  view->maxnumcon = view->numcon = t->numcon;
  view->maxnumvar = view->numvar = t->numvar;
  view->cfix = t->cfix;
  // The objective, bound keys and bounds are borrowed from the task, so changing them through the
  // view changes the task. Only cc and the matrix copy belong to the view.
  view->c = t->dat.c;
  view->cc = cc;
  view->a = aview;
  view->bkc = t->dat.bkc;
  view->blc = t->dat.blc;
  view->buc = t->dat.buc;
  view->bkx = t->dat.bkx;
  view->blx = t->dat.blx;
  view->bux = t->dat.bux;
  return 0;
}

// Releases only what lyraxopt_getproblemview created, the matrix copy and the zeros. The remaining
// pointers are the task's arrays and are merely forgotten when the view is reset.
void lyraxopt_freeproblemview(lyraxtask *t, spmat *aview, opttask *view) {
  lyraxa_freeaspmat(t, aview);
  SYSENV_FREE(t->sys, view->cc);
  *view = opttask{};
}

// The mark is read in lyraxopt_dispatch, where it lets a simplex optimizer accept a task with
// conic or quadratic data.
void lyraxopt_setrelaxtask(lyraxtask *task) { task->relaxmark = 1; }
int32_t lyraxopt_isrelaxtask(const lyraxtask *task) { return task->relaxmark; }

// Order matters here. Conic data with a free optimizer is caught first, then quadratic data, then
// simplex, and whatever is left and linear takes the interior-point road. For example, INTPNT with
// quadratic terms and no cones goes to lyraxqo_optimize, while INTPNT with cones is refused.
int32_t lyraxopt_dispatch(lyraxtask *t) {
  int32_t r = lyraxdef_checktask(t);
  if (r) return r;
  t->trmcode = 0;
  const int32_t opt = ipar(t, LRX_IPAR_OPTIMIZER);
  const bool simplex = opt == LRX_OPTIMIZER_PRIMAL_SIMPLEX || opt == LRX_OPTIMIZER_DUAL_SIMPLEX ||
                       opt == LRX_OPTIMIZER_FREE_SIMPLEX;
  // The interior solution is needed by every road except simplex, so it is allocated before the
  // road is chosen.
  int32_t solr = simplex ? 0 : lyraxsol_allocsolution(t, LRX_SOL_ITR);
  t->intpntheader = 0;
  if (solr) return solr;
  const bool conic = hasconic(t), quad = hasquadratic(t);
  // An explicit conic optimizer goes to the conic road whatever the data is; a free one goes there
  // only when conic data exists.
  if (opt == LRX_OPTIMIZER_CONIC || (opt == LRX_OPTIMIZER_FREE && conic)) return lyraxco_optimize(t);
  if ((opt == LRX_OPTIMIZER_INTPNT || opt == LRX_OPTIMIZER_FREE) && quad && !conic) return lyraxqo_optimize(t);
  // The simplex optimizers solve a linear problem, and a relaxation of the mixed-integer optimizer;
  // on other problems they, and any other optimizer that meets conic data here, are refused with
  // the optimizer's value.
  if (simplex && ((!conic && !quad) || lyraxopt_isrelaxtask(t))) return simplex_frontend(t);
  if (simplex || conic) return lrxres_report_err_inv_optimizer(__FILE__, __LINE__, t, opt);
  // With INTPNT or FREE only linear problems arrive here, because conic and quadratic ones have
  // left above. intpntroad asserts this.
  return intpntroad(t);
}

int32_t lyraxopt_driver(lyraxtask *t) {
  // Two start times are taken: this one before the begin event, and t0 after it, so the reported
  // optimizer time leaves out the time spent in the begin callback.
  sysenv_walltime(t->sys, &t->optstart);
  t->optcount += 1;
  // Cleared before the begin event, whose problem block belongs to this optimization.
  t->summarycount = 0;
  t->trmcode = 0;
  lyraxlog_emitcallback(t, LRX_CALLBACK_BEGIN_OPTIMIZER);
  double t0 = 0.0;
  sysenv_walltime(t->sys, &t0);
  lyraxbuf_flush(t);

  int32_t r = 0;
  // A bad sense skips the solve but not the closing steps, so the end event, the time and the
  // response item are still produced.
  if (t->objsense != LRX_OBJECTIVE_SENSE_MINIMIZE && t->objsense != LRX_OBJECTIVE_SENSE_MAXIMIZE) {
    r = lrxres_report_err_undefined_objective_sense(__FILE__, __LINE__, t);
  } else {
    t->trmcode = 0;
    resetitems(t);
    sysenv_setspin(t->sys, ipar(t, LRX_IPAR_MT_SPINCOUNT));
    const int32_t opt = ipar(t, LRX_IPAR_OPTIMIZER);
    // The mixed-integer road is taken when asked for by name, or when the optimizer is free,
    // integer variables exist and the integer mode is not 0. With mode 0 a free optimizer sends
    // the same task to the dispatch.
    if (opt == LRX_OPTIMIZER_MIXED_INT ||
        (opt == LRX_OPTIMIZER_FREE && t->numintvar > 0 && ipar(t, LRX_IPAR_MIO_MODE) != 0))
      r = mixedinteger(t);
    else
      r = lyraxopt_dispatch(t);
  }

  // Termination codes pass this test, so a solution found before, say, an iteration limit still
  // has its information updated. Only real errors skip the step.
  if (ipar(t, LRX_IPAR_AUTO_UPDATE_SOL_INFO) != 0 && !lyraxsys_iserrorcode(r)) {
    for (int32_t whichsol = LRX_SOL_ITR; whichsol <= LRX_SOL_ITG; whichsol++) {
      if (!lyraxsol_isdefined(t, whichsol)) continue;
      const int32_t u = LRX_updatesolutioninfo(t, whichsol);
      if (u) {
        // A failed update is reported only when the solve itself returned 0, and the first failure
        // ends the loop.
        if (r == 0) r = u;
        break;
      }
    }
  }
  double now = 0.0, elapsed = 0.0;
  sysenv_walltime(t->sys, &now);
  sysenv_timediff(t->sys, &elapsed, &now, &t0);
  lyraxinfo_putdinf(t, LRX_DINF_OPTIMIZER_TIME, elapsed);
  t->optend = now;
  // A stop asked for by the callback may have been a time limit; a 10007 never becomes 0.
  if (r == LRX_RES_TRM_USER_CALLBACK && t->trmcode != 0) r = t->trmcode;
  const int32_t e = lyraxlog_emitcallback(t, LRX_CALLBACK_END_OPTIMIZER);
  // The code of the end event counts only if nothing else went wrong; the response item is written
  // after this so that it matches the returned value.
  if (r == 0) r = e;
  lyraxinfo_putiinf(t, LRX_IINF_OPTIMIZE_RESPONSE, r);
  return r;
}

// Wraps the driver directly, without the handle check, remote host, infeasibility report and
// summary that LRX_optimize adds.
int32_t lyraxopt_optimizeinternal(lyraxtask *task, int32_t *trmcode) {
  return splittermination(lyraxopt_driver(task), trmcode);
}

int32_t lyraxopt_splitaddress(lyraxtask *task, const char *s, char **scheme, char **host, char **port) {
  *scheme = *host = *port = nullptr;
  sysenv *sys = task->sys;
  const size_t len = strlen(s);
  const char *colon = strchr(s, ':');
  // Without a colon p equals the length, so the whole text is the host and the default port
  // applies.
  const size_t p = colon ? (size_t)(colon - s) : len;
  const char *h = s, *pt = "30080";
  // The lengths describe slices of s, and 5 is the length of the default port text, so the two
  // must change together.
  size_t hlen = len, plen = 5, slen = 0;
  bool withscheme = false;
  // Reading s[p + 2] stays inside the text because it is only reached when s[p + 1] is a slash,
  // not the terminator. With a four-letter scheme p is 4, so the host starts at s + 7.
  if (colon && s[p + 1] == '/' && s[p + 2] == '/') {
    withscheme = true;
    slen = p;
    h = s + p + 3;
    // The search for the port starts after the scheme, otherwise it would find the scheme's own
    // colon again.
    const char *next = strchr(h, ':');
    hlen = next ? (size_t)(next - h) : strlen(h);
    if (next) {
      pt = next + 1;
      plen = strlen(pt);
    }
  } else if (colon) {
    hlen = p;
    pt = colon + 1;
    // In a text of 9 characters with the colon at 4, the host gets 4 characters and the port the
    // last 4. A colon at the very end gives an empty port, not the default one.
    plen = len - p - 1;
  }
  *host = copytext(sys, h, hlen);
  *port = copytext(sys, pt, plen);
  if (withscheme) *scheme = copytext(sys, s, slen);
  // A missing scheme is an error only when the address had one; otherwise the null scheme is a
  // normal result.
  if (!*host || !*port || (withscheme && !*scheme)) {
    lyraxopt_freeaddress(task, scheme, host, port);
    return lrxres_report_err_space(__FILE__, __LINE__, task);
  }
  return 0;
}

void lyraxopt_freeaddress(lyraxtask *task, char **scheme, char **host, char **port) {
  SYSENV_FREE(task->sys, *scheme);
  SYSENV_FREE(task->sys, *host);
  SYSENV_FREE(task->sys, *port);
}

extern "C" {

// A termination code is returned directly as the result, for both remote and local solves;
// LRX_optimizetrm is the variant that separates it.
LRXrescodee LRX_optimize(LRXtask_t task) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  lyraxtask *t = task;
  if (t->farhost && t->farhost[0] != '\0') {
    // Solved by the remote service. Only plain HTTP is spoken: an address with another scheme
    // (https above all) asked for a secure channel, and the task must not go out in the clear.
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    r = lyraxopt_splitaddress(t, t->farhost, &scheme, &host, &port);
    LRXrescodee trm = 0;
    if (!r && !lyraxrmt_schemeok(scheme))
      r = lrxres_report_err_server_connect(__FILE__, __LINE__, t, host, port);
    else if (!r)
      r = LRX_optimizermt(t, host, port, &trm);
    lyraxopt_freeaddress(t, &scheme, &host, &port);
    if (r) {
      // The driver records the response itself, but it never runs on the remote road, so an error
      // is recorded here.
      lyraxinfo_putiinf(t, LRX_IINF_OPTIMIZE_RESPONSE, r);
      return r;
    }
    return trm;
  }
  r = lyraxopt_driver(t);
  int32_t *skn = lyraxsol_getskn(t, LRX_SOL_ITG);
  // There is one key per cone, cleared after the driver has finished; a task without an integer
  // solution or without cones is left alone.
  if (skn && t->numcone > 0) memset(skn, 0, sizeof(int32_t) * (size_t)t->numcone);
  if (ipar(t, LRX_IPAR_INFEAS_REPORT_AUTO) != 0 && ipar(t, LRX_IPAR_LOG) != 0) {
    // The report runs even when the solve returned a code, and its own result is used only if the
    // solve returned 0.
    const int32_t q = lyraxinf_report(t, LRX_STREAM_MSG, 3);
    if (r == 0) r = q;
  }
  // The summary's result is dropped, so a failure to print does not change the outcome of the
  // optimization.
  if (ipar(t, LRX_IPAR_LOG_INCLUDE_SUMMARY) == 1) LRX_solutionsummary(t, LRX_STREAM_LOG);
  return r;
}

LRXrescodee LRX_optimizetrm(LRXtask_t task, LRXrescodee *trmcode) {
  return splittermination(LRX_optimize(task), trmcode);
}

}  // extern "C"
