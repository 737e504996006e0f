// Stored solutions: allocation, growth, freeing, the lowering of their
// statuses on data changes, and the status functions of the interface.
#include "lyrax/lyraxsol.h"

#include <cstring>

#include "cpub/sysenv.h"
#include "lyrax.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxdat.h"
#include "lyrax/lyraxdef.h"
#include "lyrax/lyraxsys.h"
#include "math/mathenv.h"

namespace {

// Which arrays a solution has: the integer solution has no dual values, only
// the interior solution has snx, barx and bars, the basic solution has no skn.
bool hasduals(int32_t which) { return which != LRX_SOL_ITG; }
bool hassnx(int32_t which) { return which == LRX_SOL_ITR; }
bool hasskn(int32_t which) { return which != LRX_SOL_BAS; }

// Fills the has column for arrays that every solution owns, so code walking the table can call has
// without testing it for null.
bool always(int32_t) { return true; }

// Every array of a solution in one table: where it lives, its entry size,
// the dimension it follows and the solutions that have it. Allocation,
// growth and freeing all walk this table.
enum : int32_t { ONCON, ONVAR, ONCONE };
// The at function returns the address of the pointer member, not the array itself, so a walker can
// read, replace or null the pointer in whichever lyraxsolone it is handed, including a local one
// still being built.
struct solarraydef {
  void **(*at)(lyraxsolone &s);
  size_t elem;
  int32_t dim;
  bool (*has)(int32_t which);
};
// A lambda without captures converts to the plain function pointer that at needs. The arrays barx
// and bars stay out of the table because their length is barlen rather than one of the three
// capacities, so they are handled separately wherever a solution is allocated or freed.
#define LYRAXSOL_ARRAY(f, T, dim, has) \
  { [](lyraxsolone &s) { return reinterpret_cast<void **>(&s.f); }, sizeof(T), dim, has }
const solarraydef kArrays[] = {
    LYRAXSOL_ARRAY(skc, int32_t, ONCON, always), LYRAXSOL_ARRAY(skx, int32_t, ONVAR, always),
    LYRAXSOL_ARRAY(skn, int32_t, ONCONE, hasskn), LYRAXSOL_ARRAY(xc, double, ONCON, always),
    LYRAXSOL_ARRAY(xx, double, ONVAR, always),    LYRAXSOL_ARRAY(y, double, ONCON, hasduals),
    LYRAXSOL_ARRAY(slc, double, ONCON, hasduals), LYRAXSOL_ARRAY(suc, double, ONCON, hasduals),
    LYRAXSOL_ARRAY(slx, double, ONVAR, hasduals), LYRAXSOL_ARRAY(sux, double, ONVAR, hasduals),
    LYRAXSOL_ARRAY(snx, double, ONVAR, hassnx),
};
#undef LYRAXSOL_ARRAY

// Works on a partly filled solution, since null entries are skipped, and nulls each pointer so
// that a second call does nothing. The defined flag, the statuses, barx and bars are left to the
// caller.
void freearrays(sysenv *sys, lyraxsolone *s) {
  for (const solarraydef &a : kArrays) {
    void **p = a.at(*s);
    if (*p) sysenv_free(sys, __FILE__, __LINE__, *p);
    *p = nullptr;
  }
}

// Fixed and ranged keys count as having both sides. For any other key the bound value on a missing
// side carries no meaning and must not be compared.
bool haslower(int32_t k) { return k == LRX_BK_LO || k == LRX_BK_FX || k == LRX_BK_RA; }
bool hasupper(int32_t k) { return k == LRX_BK_UP || k == LRX_BK_FX || k == LRX_BK_RA; }

// One array of a solution to be regrown.
struct solarray {
  // Address of the owning pointer, so that growarrays can swap the new block in place.
  void **p;
  size_t elem;
};

// Regrows the listed arrays to newcap entries keeping `keep`; all or none.
int32_t growarrays(sysenv *sys, solarray *arr, int32_t n, int64_t keep, int64_t newcap) {
  // Starts out null so that the cleanup below can tell which blocks were obtained. The length
  // bounds n and has to match the list built in growdim.
  void *fresh[16] = {};
  bool ok = true;
  // When the new capacity is below the current count the tail is dropped: keep 10 with newcap 4
  // copies 4 entries, which stops the copy from running past the new block.
  if (keep > newcap) keep = newcap;
  // The first pass only allocates and leaves the old arrays alone, so a failure halfway can still
  // be undone. A newcap of 0 allocates nothing, and the second pass then frees the old arrays and
  // leaves null pointers.
  for (int32_t t = 0; t < n && ok && newcap > 0; t++) {
    // Zeroed memory matters here: entries between keep and newcap are not written by the copy
    // below.
    fresh[t] = sysenv_calloc(sys, __FILE__, __LINE__, (uint64_t)newcap, arr[t].elem);
    ok = fresh[t] != nullptr;
  }
  if (!ok) {
    for (int32_t t = 0; t < n; t++)
      if (fresh[t]) sysenv_free(sys, __FILE__, __LINE__, fresh[t]);
    return 0;
  }
  // From here on nothing can fail, so the swap is complete for all listed arrays. An array that
  // was null before simply receives its zeroed block.
  for (int32_t t = 0; t < n; t++) {
    if (fresh[t] && *arr[t].p && keep > 0) memcpy(fresh[t], *arr[t].p, (size_t)keep * arr[t].elem);
    if (*arr[t].p) sysenv_free(sys, __FILE__, __LINE__, *arr[t].p);
    *arr[t].p = fresh[t];
  }
  return 1;
}

}  // namespace

int32_t lyraxsol_isdefined(const lyraxtask *task, int32_t w) { return task->sol.s[w].defined; }
int32_t lyraxsol_getprosta(const lyraxtask *task, int32_t w) { return task->sol.s[w].prosta; }
int32_t lyraxsol_getsolsta(const lyraxtask *task, int32_t w) { return task->sol.s[w].solsta; }
// Stores the status without looking at the defined flag; lyraxsol_allocsolution later carries such
// a value over into the solution it defines.
void lyraxsol_setprosta(lyraxtask *task, int32_t w, int32_t v) { task->sol.s[w].prosta = v; }
void lyraxsol_setsolsta(lyraxtask *task, int32_t w, int32_t v) { task->sol.s[w].solsta = v; }

// The pointers returned by these getters still belong to the task. Growing the matching dimension
// or freeing the solution releases the block behind them, so fetch them again afterwards.
int32_t *lyraxsol_getskc(lyraxtask *task, int32_t w) { return task->sol.s[w].skc; }
int32_t *lyraxsol_getskx(lyraxtask *task, int32_t w) { return task->sol.s[w].skx; }
int32_t *lyraxsol_getskn(lyraxtask *task, int32_t w) { return task->sol.s[w].skn; }
double *lyraxsol_getxc(lyraxtask *task, int32_t w) { return task->sol.s[w].xc; }
double *lyraxsol_getxx(lyraxtask *task, int32_t w) { return task->sol.s[w].xx; }
double *lyraxsol_gety(lyraxtask *task, int32_t w) { return task->sol.s[w].y; }
double *lyraxsol_getslc(lyraxtask *task, int32_t w) { return task->sol.s[w].slc; }
double *lyraxsol_getsuc(lyraxtask *task, int32_t w) { return task->sol.s[w].suc; }
double *lyraxsol_getslx(lyraxtask *task, int32_t w) { return task->sol.s[w].slx; }
double *lyraxsol_getsux(lyraxtask *task, int32_t w) { return task->sol.s[w].sux; }
double *lyraxsol_getsnx(lyraxtask *task, int32_t w) { return task->sol.s[w].snx; }
double *lyraxsol_getbarx(lyraxtask *task, int32_t w) { return task->sol.s[w].barx; }
double *lyraxsol_getbars(lyraxtask *task, int32_t w) { return task->sol.s[w].bars; }

// The task takes ownership, so the array must come from the allocator that SYSENV_FREE releases
// to. Installing the pointer already held is harmless. Since barlen is not updated, the array must
// hold barlen entries, because lyraxsol_resizebarx copies by that length.
void lyraxsol_setbarx(lyraxtask *task, int32_t w, double *barx) {
  if (task->sol.s[w].barx && task->sol.s[w].barx != barx) SYSENV_FREE(task->sys, task->sol.s[w].barx);
  task->sol.s[w].barx = barx;
}

void lyraxsol_setbars(lyraxtask *task, int32_t w, double *bars) {
  if (task->sol.s[w].bars && task->sol.s[w].bars != bars) SYSENV_FREE(task->sys, task->sol.s[w].bars);
  task->sol.s[w].bars = bars;
}

int32_t lyraxsol_getsolarrays(const char *, int32_t, lyraxtask *task, int32_t w, int32_t *prosta, int32_t *solsta,
                              int32_t **skc, int32_t **skx, int32_t **skn, double **xc, double **xx, double **y,
                              double **slc, double **suc, double **slx, double **sux, double **snx) {
  // On a bad whichsol the function returns before any output is written. The defined flag is not
  // consulted, so a caller that cares must ask lyraxsol_isdefined.
  int32_t r = lyraxsys_checkwhichsol(task, w);
  if (r) return r;
  const lyraxsolone &s = task->sol.s[w];
  if (prosta) *prosta = s.prosta;
  if (solsta) *solsta = s.solsta;
  if (skc) *skc = s.skc;
  if (skx) *skx = s.skx;
  if (skn) *skn = s.skn;
  if (xc) *xc = s.xc;
  if (xx) *xx = s.xx;
  if (y) *y = s.y;
  if (slc) *slc = s.slc;
  if (suc) *suc = s.suc;
  if (slx) *slx = s.slx;
  if (sux) *sux = s.sux;
  if (snx) *snx = s.snx;
  return 0;
}

int32_t lyraxsol_barvardim(const lyraxtask *task, int32_t j) { return lyraxdat_getbarvardim(task, j); }

int64_t lyraxsol_barvaroffset(const lyraxtask *task, int32_t j) {
  // An index at or past the end yields the total entry count, so the offset of j + 1 minus the
  // offset of j also gives the size of the last matrix variable.
  if (j >= task->numbarvar) return lyraxdat_getnumbarentries(task);
  return lyraxdat_getbarvaroffset(task, j);
}

int64_t lyraxsol_numbarentries(const lyraxtask *task) { return lyraxsol_barvaroffset(task, task->numbarvar); }

int32_t lyraxsol_resizebarx(lyraxtask *task, int64_t n) {
  lyraxsolrec &rec = task->sol;
  lyraxsolone &s = rec.s[LRX_SOL_ITR];
  // One length serves both arrays, so equal sizes mean there is nothing to do, and the pointers
  // stay valid.
  if (n == rec.barlen) return 1;
  double *nx = nullptr, *ns = nullptr;
  if (n > 0) {
    nx = SYSENV_CALLOC(task->sys, double, n);
    ns = SYSENV_CALLOC(task->sys, double, n);
    // Both blocks are obtained before either old one is released, which keeps barx and bars at the
    // same length if one allocation fails.
    if (!nx || !ns) {
      SYSENV_FREE(task->sys, nx);
      SYSENV_FREE(task->sys, ns);
      return 0;
    }
    // Going from 6 to 10 entries copies 6 and leaves 4 zeros; going from 10 to 6 copies only the
    // first 6.
    const int64_t keep = rec.barlen < n ? rec.barlen : n;
    if (s.barx && keep > 0) memcpy(nx, s.barx, (size_t)keep * sizeof(double));
    if (s.bars && keep > 0) memcpy(ns, s.bars, (size_t)keep * sizeof(double));
  }
  // With n equal to 0 both new pointers are null, so this path also serves to drop the arrays
  // altogether.
  SYSENV_FREE(task->sys, s.barx);
  SYSENV_FREE(task->sys, s.bars);
  s.barx = nx;
  s.bars = ns;
  rec.barlen = n;
  sysenv_scanmemory(task->sys, __FILE__, __LINE__, 0);
  return 1;
}

int32_t lyraxsol_allocsolution(lyraxtask *task, int32_t w) {
  sysenv *sys = task->sys;
  lyraxsolone &dst = task->sol.s[w];
  if (!dst.defined) {
    // The arrays are gathered in a local record and assigned to the task only when all of them
    // exist, so a failed allocation never leaves a half-built solution behind.
    lyraxsolone t = {};
    // Indexed by the dim column, so the order must match ONCON, ONVAR, ONCONE. Capacities are used
    // rather than current counts, so items appended within the capacity already have their slots.
    const int64_t cap[] = {task->maxnumcon, task->maxnumvar, task->maxnumcone};
    bool ok = true;
    for (const solarraydef &a : kArrays) {
      const int64_t n = cap[a.dim];
      // After the first failure ok stops further allocations. A zero capacity leaves the pointer
      // null without being an error, which is one reason users of these arrays test for null.
      if (ok && a.has(w) && n > 0) ok = (*a.at(t) = sysenv_calloc(sys, __FILE__, __LINE__, (uint64_t)n, a.elem)) != nullptr;
    }
    if (!ok) {
      freearrays(sys, &t);
      return lrxres_report_err_space(__FILE__, __LINE__, task);
    }
    // The assignment below replaces the whole record, so the members that are not allocated here
    // must be carried over first; otherwise the statuses would be lost and barx and bars would
    // leak.
    t.prosta = dst.prosta;
    t.solsta = dst.solsta;
    t.barx = dst.barx;
    t.bars = dst.bars;
    t.defined = 1;
    dst = t;
  }
  // Runs for an already defined interior solution too, so a repeated call brings barx and bars in
  // line with the current matrix variables.
  if (w == LRX_SOL_ITR && !lyraxsol_resizebarx(task, lyraxsol_numbarentries(task)))
    return lrxres_report_err_space(__FILE__, __LINE__, task);
  return 0;
}

void lyraxsol_freesolution(lyraxtask *task, int32_t w) {
  lyraxsolone &s = task->sol.s[w];
  if (!s.defined) return;
  s.defined = 0;
  freearrays(task->sys, &s);
  if (w == LRX_SOL_ITR) {
    SYSENV_FREE(task->sys, s.barx);
    SYSENV_FREE(task->sys, s.bars);
    s.barx = s.bars = nullptr;
    // Must go to 0 together with the pointers. If the old length stayed, a later
    // lyraxsol_resizebarx to the same size would return early and leave both arrays null.
    task->sol.barlen = 0;
  }
}

void lyraxsol_freeallsolutions(lyraxtask *task) {
  for (int32_t w = 0; w < 3; w++) lyraxsol_freesolution(task, w);
}

namespace {

// Regrows the arrays of every defined solution that follow one dimension.
int32_t growdim(lyraxtask *task, int32_t dim, int64_t keep, int32_t newcap) {
  // Putting the arrays of all solutions in one list makes growth all or none across solutions. The
  // longest list is for constraints with 12 entries: 5 interior, 5 basic and 2 integer; variables
  // need at most 11 and cones 2.
  solarray arr[16];
  int32_t n = 0;
  for (int32_t w = 0; w < 3; w++) {
    lyraxsolone &s = task->sol.s[w];
    // An undefined solution has nothing to grow, as it gets arrays of the then current capacity
    // when it is allocated. With no solution defined the list is empty and growth succeeds.
    if (!s.defined) continue;
    for (const solarraydef &a : kArrays)
      if (a.dim == dim && a.has(w)) arr[n++] = {a.at(s), a.elem};
  }
  return growarrays(task->sys, arr, n, keep, newcap);
}

}  // namespace

// The number of entries to keep is read from the task, so call these while the count still fits
// the old arrays; a count raised beyond the old capacity would make the copy read past the old
// block. The capacity fields of the task are not updated here.
int32_t lyraxsol_growcon(lyraxtask *task, int32_t newcap) { return growdim(task, ONCON, task->numcon, newcap); }
int32_t lyraxsol_growvar(lyraxtask *task, int32_t newcap) { return growdim(task, ONVAR, task->numvar, newcap); }
int32_t lyraxsol_growcone(lyraxtask *task, int32_t newcap) { return growdim(task, ONCONE, task->numcone, newcap); }

namespace {

// A status rule of a data change lists the statuses that survive it, each
// with the status it becomes; every status not listed becomes unknown (0, so
// the unused {0, 0} slots keep unknown as it is).
struct statuspair {
  int32_t from, to;
};
using statusrule = statuspair[4];

// Problem statuses: only the primal side survives (objective changed,
// variables appended), or only the dual side of feasibility with the primal
// side of infeasibility (constraints appended), or only the dual side
// (variable bounds or cones changed).
const statusrule kProPrimalSide = {{LRX_PRO_STA_PRIM_AND_DUAL_FEAS, LRX_PRO_STA_PRIM_FEAS},
                                   {LRX_PRO_STA_PRIM_FEAS, LRX_PRO_STA_PRIM_FEAS},
                                   {LRX_PRO_STA_PRIM_INFEAS, LRX_PRO_STA_PRIM_INFEAS},
                                   {LRX_PRO_STA_PRIM_AND_DUAL_INFEAS, LRX_PRO_STA_PRIM_INFEAS}};
// A new constraint can only shrink the primal feasible set, and its multiplier can be zero, so
// dual feasibility and primal infeasibility carry over while primal feasibility and dual
// infeasibility do not.
const statusrule kProConsAppended = {{LRX_PRO_STA_PRIM_AND_DUAL_FEAS, LRX_PRO_STA_DUAL_FEAS},
                                     {LRX_PRO_STA_DUAL_FEAS, LRX_PRO_STA_DUAL_FEAS},
                                     {LRX_PRO_STA_PRIM_INFEAS, LRX_PRO_STA_PRIM_INFEAS},
                                     {LRX_PRO_STA_PRIM_AND_DUAL_INFEAS, LRX_PRO_STA_PRIM_INFEAS}};
// Statuses that speak only of the primal side are not listed and become 0, while
// PRIM_AND_DUAL_INFEAS keeps its dual half.
const statusrule kProDualSide = {{LRX_PRO_STA_PRIM_AND_DUAL_FEAS, LRX_PRO_STA_DUAL_FEAS},
                                 {LRX_PRO_STA_DUAL_FEAS, LRX_PRO_STA_DUAL_FEAS},
                                 {LRX_PRO_STA_DUAL_INFEAS, LRX_PRO_STA_DUAL_INFEAS},
                                 {LRX_PRO_STA_PRIM_AND_DUAL_INFEAS, LRX_PRO_STA_DUAL_INFEAS}};

// Solution statuses of the same changes.
const statusrule kSolObjChanged = {{LRX_SOL_STA_PRIM_FEAS, LRX_SOL_STA_PRIM_FEAS},
                                   {LRX_SOL_STA_PRIM_AND_DUAL_FEAS, LRX_SOL_STA_PRIM_FEAS},
                                   {LRX_SOL_STA_INTEGER_OPTIMAL, LRX_SOL_STA_PRIM_FEAS},
                                   {LRX_SOL_STA_PRIM_INFEAS_CER, LRX_SOL_STA_PRIM_INFEAS_CER}};
// Unlike the objective rule, this one does not list INTEGER_OPTIMAL, so that status becomes
// unknown. The fourth slot is unused.
const statusrule kSolVarsAppended = {{LRX_SOL_STA_PRIM_FEAS, LRX_SOL_STA_PRIM_FEAS},
                                     {LRX_SOL_STA_PRIM_AND_DUAL_FEAS, LRX_SOL_STA_PRIM_FEAS},
                                     {LRX_SOL_STA_PRIM_INFEAS_CER, LRX_SOL_STA_PRIM_INFEAS_CER}};
// Fits the zero multipliers that lyraxsol_appendcons writes: extending the dual values or an
// infeasibility certificate by zeros leaves them valid, whereas the primal point may break the new
// constraint.
const statusrule kSolConsAppended = {{LRX_SOL_STA_OPTIMAL, LRX_SOL_STA_DUAL_FEAS},
                                     {LRX_SOL_STA_DUAL_FEAS, LRX_SOL_STA_DUAL_FEAS},
                                     {LRX_SOL_STA_PRIM_AND_DUAL_FEAS, LRX_SOL_STA_DUAL_FEAS},
                                     {LRX_SOL_STA_PRIM_INFEAS_CER, LRX_SOL_STA_PRIM_INFEAS_CER}};
const statusrule kSolDualSide = {{LRX_SOL_STA_DUAL_FEAS, LRX_SOL_STA_DUAL_FEAS},
                                 {LRX_SOL_STA_PRIM_AND_DUAL_FEAS, LRX_SOL_STA_DUAL_FEAS}};

// The first match wins. Under kProConsAppended, PRIM_AND_DUAL_FEAS gives DUAL_FEAS, while
// DUAL_INFEAS matches nothing and gives 0.
int32_t applyrule(int32_t status, const statusrule &rule) {
  for (const statuspair &p : rule)
    if (p.from == status) return p.to;
  return 0;
}

void lowerstatuses(lyraxsolone &s, const statusrule &pro, const statusrule &sol) {
  s.prosta = applyrule(s.prosta, pro);
  s.solsta = applyrule(s.solsta, sol);
}

}  // namespace

// Clears all solutions, defined or not, in contrast to lyraxsol_achanged, which leaves the
// statuses of undefined ones as they are.
void lyraxsol_resetstatuses(lyraxtask *task) {
  for (auto &s : task->sol.s) s.prosta = s.solsta = 0;
}

// Coefficients of A enter both primal and dual feasibility, so no status survives. The value
// arrays are kept.
void lyraxsol_achanged(lyraxtask *task) {
  for (auto &s : task->sol.s)
    if (s.defined) s.prosta = s.solsta = 0;
}

void lyraxsol_appendcons(lyraxtask *task, int32_t count) {
  // The count has already grown: numcon 10 with count 3 gives the new rows 7, 8 and 9. The arrays
  // must have room for them before this call.
  const int32_t first = task->numcon - count;
  for (int32_t w = 0; w < 3; w++) {
    lyraxsolone &s = task->sol.s[w];
    if (!s.defined) continue;
    for (int32_t i = first; i < task->numcon; i++) {
      // A basis has as many basic items as there are constraints, so making each new constraint
      // basic keeps a stored basis the right size.
      if (s.skc) s.skc[i] = w == LRX_SOL_BAS ? LRX_SK_BAS : LRX_SK_UNK;
      if (s.xc) s.xc[i] = 0.0;
      if (s.y) s.y[i] = 0.0;
      if (s.slc) s.slc[i] = 0.0;
      if (s.suc) s.suc[i] = 0.0;
    }
    lowerstatuses(s, kProConsAppended, kSolConsAppended);
  }
}

void lyraxsol_appendvars(lyraxtask *task, int32_t count) {
  // As for constraints, numvar already includes the new variables. Their bounds must be stored
  // first, since the starting values below depend on them.
  const int32_t first = task->numvar - count;
  const int32_t *bkx = lyraxdat_getbkx(task);
  const double *blx = lyraxdat_getblx(task);
  for (int32_t w = 0; w < 3; w++) {
    lyraxsolone &s = task->sol.s[w];
    if (!s.defined) continue;
    for (int32_t j = first; j < task->numvar; j++) {
      // Without a bound key array no variable counts as fixed, and blx is then never read.
      const bool fixed = bkx && bkx[j] == LRX_BK_FX;
      if (s.skx) s.skx[j] = fixed ? LRX_SK_FIX : LRX_SK_UNK;
      // A fixed variable has only one feasible value, so one fixed at 2.5 starts at 2.5 with
      // status FIX; the others start at 0 with status unknown.
      if (s.xx) s.xx[j] = fixed ? blx[j] : 0.0;
      if (s.slx) s.slx[j] = 0.0;
      if (s.sux) s.sux[j] = 0.0;
      if (s.snx) s.snx[j] = 0.0;
    }
    lowerstatuses(s, kProPrimalSide, kSolVarsAppended);
  }
}

void lyraxsol_objchanged(lyraxtask *task) {
  for (auto &s : task->sol.s)
    if (s.defined) lowerstatuses(s, kProPrimalSide, kSolObjChanged);
}

void lyraxsol_varorconechanged(lyraxtask *task) {
  for (auto &s : task->sol.s)
    if (s.defined) lowerstatuses(s, kProDualSide, kSolDualSide);
}

void lyraxsol_conboundchanged(lyraxtask *task, int32_t i, int32_t ok, double ol, double ou) {
  // The new key and bounds come from the task, so they must be stored before this call; only the
  // old ones are passed in. An old or new bound is compared only when its key has that side.
  const int32_t nk = lyraxdat_getbkc(task)[i];
  const double nl = lyraxdat_getblc(task)[i];
  const double nu = lyraxdat_getbuc(task)[i];
  for (int32_t w = 0; w < 3; w++) {
    lyraxsolone &s = task->sol.s[w];
    if (!s.defined) continue;
    // Bound moves within the tolerance count as no change, and the same tolerance decides whether
    // the stored activity violates a new bound.
    const double t = task->dpar[w == LRX_SOL_BAS ? LRX_DPAR_BASIS_TOL_X : LRX_DPAR_DATA_TOL_X];
    const double x = s.xc ? s.xc[i] : 0.0;
    // The four steps work on these copies in turn, each seeing the result of the one before. Take
    // a constraint fixed at 1 and moved to 2, with activity 1 and status OPTIMAL: step 1 finds the
    // activity below the new lower side and gives DUAL_FEAS, and step 4 then sees the upper side
    // relaxed but has no rule for DUAL_FEAS.
    int32_t P = s.prosta, S = s.solsta;
    // A tightened side: infeasibility claims of the dual lose their ground,
    // and a stored activity beyond the new side is no longer primal feasible.
    auto tightened = [&](bool violated) {
      if (P == LRX_PRO_STA_PRIM_AND_DUAL_INFEAS)
        P = LRX_PRO_STA_PRIM_INFEAS;
      else if (P == LRX_PRO_STA_DUAL_INFEAS || P == LRX_PRO_STA_ILL_POSED)
        P = LRX_PRO_STA_UNKNOWN;
      // An activity inside the new side keeps its feasibility and optimality. With the upper side
      // moved from 5 to 3, an activity of 2 leaves OPTIMAL alone, while 4 lowers it.
      if (!violated) return;
      if (P == LRX_PRO_STA_PRIM_AND_DUAL_FEAS)
        P = LRX_PRO_STA_DUAL_FEAS;
      else if (P == LRX_PRO_STA_PRIM_FEAS)
        P = LRX_PRO_STA_UNKNOWN;
      // The multipliers are still dual feasible when only a bound value moves, so that half of the
      // claim remains; a purely primal claim has nothing left.
      if (S == LRX_SOL_STA_OPTIMAL || S == LRX_SOL_STA_PRIM_AND_DUAL_FEAS)
        S = LRX_SOL_STA_DUAL_FEAS;
      else if (S == LRX_SOL_STA_PRIM_FEAS || S == LRX_SOL_STA_DUAL_INFEAS_CER || S == LRX_SOL_STA_INTEGER_OPTIMAL)
        S = LRX_SOL_STA_UNKNOWN;
    };
    // 1. Lower side tightened.
    if (haslower(nk) && (!haslower(ok) || nl > ol + t)) tightened(x < nl - t);
    // 2. Upper side tightened.
    if (hasupper(nk) && (!hasupper(ok) || nu < ou - t)) tightened(x > nu + t);
    // 3. A side removed.
    if ((haslower(ok) && !haslower(nk)) || (hasupper(ok) && !hasupper(nk))) {
      // Without the side its multiplier has to be zero, which the stored dual values need not
      // satisfy, so dual feasibility is given up. The primal point stays feasible because a
      // restriction was taken away.
      if (P == LRX_PRO_STA_PRIM_AND_DUAL_FEAS)
        P = LRX_PRO_STA_PRIM_FEAS;
      else if (P == LRX_PRO_STA_DUAL_FEAS)
        P = LRX_PRO_STA_UNKNOWN;
      if (S == LRX_SOL_STA_OPTIMAL || S == LRX_SOL_STA_PRIM_AND_DUAL_FEAS || S == LRX_SOL_STA_INTEGER_OPTIMAL)
        S = LRX_SOL_STA_PRIM_FEAS;
      else if (S == LRX_SOL_STA_DUAL_FEAS)
        S = LRX_SOL_STA_UNKNOWN;
    }
    // 4. A side relaxed.
    if ((haslower(ok) && (!haslower(nk) || nl < ol - t)) || (hasupper(ok) && (!hasupper(nk) || nu > ou + t))) {
      // A larger feasible set may end primal infeasibility but cannot end dual infeasibility. A
      // removed side also meets this condition, so both steps apply to it.
      if (P == LRX_PRO_STA_PRIM_AND_DUAL_INFEAS)
        P = LRX_PRO_STA_DUAL_INFEAS;
      else if (P == LRX_PRO_STA_PRIM_INFEAS || P == LRX_PRO_STA_ILL_POSED)
        P = LRX_PRO_STA_UNKNOWN;
      // Both points stay feasible when a side merely moves outward, but a better one may now
      // exist. Moving an upper side from 5 to 8 thus turns OPTIMAL into PRIM_AND_DUAL_FEAS. After
      // a removal step 3 has already made it PRIM_FEAS, which no case here changes.
      if (S == LRX_SOL_STA_OPTIMAL)
        S = LRX_SOL_STA_PRIM_AND_DUAL_FEAS;
      else if (S == LRX_SOL_STA_INTEGER_OPTIMAL)
        S = LRX_SOL_STA_PRIM_FEAS;
      else if (S == LRX_SOL_STA_PRIM_INFEAS_CER)
        S = LRX_SOL_STA_UNKNOWN;
    }
    s.prosta = P;
    s.solsta = S;
  }
}

namespace {
// A null destination means the solution lacks that array, so the copy is quietly skipped. The
// blocks must not overlap, as memcpy is used.
void copyints(int32_t n, const int32_t *src, int32_t *dst) {
  if (dst && src && n > 0) memcpy(dst, src, (size_t)n * sizeof(int32_t));
}
void copydbls(lyraxtask *task, int32_t n, const double *src, double *dst) {
  if (dst && src && n > 0) task->math->dcopy(n, src, 1, dst, 1);
}
}  // namespace

// The length comes from the current count in the task, not from the caller, so src must hold at
// least that many entries. The same holds for the copies below with their own counts.
void lyraxsol_copyskc(lyraxtask *task, int32_t w, const int32_t *src) { copyints(task->numcon, src, task->sol.s[w].skc); }
void lyraxsol_copyskx(lyraxtask *task, int32_t w, const int32_t *src) { copyints(task->numvar, src, task->sol.s[w].skx); }
void lyraxsol_copyskn(lyraxtask *task, int32_t w, const int32_t *src) {
  copyints(task->numcone, src, task->sol.s[w].skn);
}
void lyraxsol_copyxc(lyraxtask *task, int32_t w, const double *src) { copydbls(task, task->numcon, src, task->sol.s[w].xc); }
void lyraxsol_copyxx(lyraxtask *task, int32_t w, const double *src) { copydbls(task, task->numvar, src, task->sol.s[w].xx); }
void lyraxsol_copyy(lyraxtask *task, int32_t w, const double *src) { copydbls(task, task->numcon, src, task->sol.s[w].y); }
void lyraxsol_copyslc(lyraxtask *task, int32_t w, const double *src) { copydbls(task, task->numcon, src, task->sol.s[w].slc); }
void lyraxsol_copysuc(lyraxtask *task, int32_t w, const double *src) { copydbls(task, task->numcon, src, task->sol.s[w].suc); }
void lyraxsol_copyslx(lyraxtask *task, int32_t w, const double *src) { copydbls(task, task->numvar, src, task->sol.s[w].slx); }
void lyraxsol_copysux(lyraxtask *task, int32_t w, const double *src) { copydbls(task, task->numvar, src, task->sol.s[w].sux); }
void lyraxsol_copysnx(lyraxtask *task, int32_t w, const double *src) { copydbls(task, task->numvar, src, task->sol.s[w].snx); }

// Only the source has to be defined; the destination flag is neither tested nor set. Where the
// source is undefined, the destination keeps its status.
int32_t lyraxsol_copyprosta(lyraxtask *dst, lyraxtask *src) {
  for (int32_t w = 0; w < 3; w++)
    if (src->sol.s[w].defined) dst->sol.s[w].prosta = src->sol.s[w].prosta;
  return 0;
}

int32_t lyraxsol_copysolsta(lyraxtask *dst, lyraxtask *src) {
  for (int32_t w = 0; w < 3; w++)
    if (src->sol.s[w].defined) dst->sol.s[w].solsta = src->sol.s[w].solsta;
  return 0;
}

extern "C" {

LRXrescodee LRX_solutiondef(LRXtask_t task, LRXint32t whichsol, LRXint32t *isdef) {
  // Written before the checks, so the caller reads 0 even when the task or whichsol is rejected.
  if (isdef) *isdef = 0;
  int32_t r = lyraxdef_checktask(task);
  if (r) return (LRXrescodee)r;
  if ((r = lyraxsys_checkwhichsol(task, whichsol))) return (LRXrescodee)r;
  if (isdef) *isdef = lyraxsol_isdefined(task, whichsol) ? 1 : 0;
  return LRX_RES_OK;
}

// The task is checked first because the later steps read from it. On an error problemsta is left
// untouched; a null problemsta still gets the full checks and their response code.
LRXrescodee LRX_getprosta(LRXtask_t task, LRXint32t whichsol, LRXint32t *problemsta) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return (LRXrescodee)r;
  if ((r = lyraxsys_checkwhichsol(task, whichsol))) return (LRXrescodee)r;
  if (!lyraxsol_isdefined(task, whichsol)) return lrxres_report_err_undef_solution(__FILE__, __LINE__, task, whichsol);
  if (problemsta) *problemsta = lyraxsol_getprosta(task, whichsol);
  return LRX_RES_OK;
}

LRXrescodee LRX_getsolsta(LRXtask_t task, LRXint32t whichsol, LRXint32t *solutionsta) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return (LRXrescodee)r;
  if ((r = lyraxsys_checkwhichsol(task, whichsol))) return (LRXrescodee)r;
  // The stored status has no meaning to a caller while the solution is undefined, so this is an
  // error rather than a status of unknown.
  if (!lyraxsol_isdefined(task, whichsol)) return lrxres_report_err_undef_solution(__FILE__, __LINE__, task, whichsol);
  if (solutionsta) *solutionsta = lyraxsol_getsolsta(task, whichsol);
  return LRX_RES_OK;
}

LRXrescodee LRX_deletesolution(LRXtask_t task, LRXint32t whichsol) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return (LRXrescodee)r;
  if ((r = lyraxsys_checkwhichsol(task, whichsol))) return (LRXrescodee)r;
  // Deleting a solution that is not defined does nothing and still returns LRX_RES_OK.
  lyraxsol_freesolution(task, whichsol);
  return LRX_RES_OK;
}

}  // extern "C"
