// What an infeasibility certificate involves: as a new task that holds only
// those constraints, bound sides and variables, or as a report of them on a
// task stream. Dual values are compared after multiplication by the sign of
// the objective sense, so that a maximization counts them the other way.
#include "lyrax/lyraxinf.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "cpub/sysenv.h"
#include "lyrax.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxdef.h"
#include "lyrax/lyraxnam.h"
#include "lyrax/lyraxrec.h"
#include "lyrax/lyraxsol.h"
#include "lyrax/lyraxsys.h"

namespace {

// Solution choice 3: the basic solution when defined, else the interior-point
// one, else it stays 3.
int32_t resolvesol(lyraxtask *task, int32_t whichsol) {
  // An explicit choice passes through unchecked, so each caller tests the result itself.
  if (whichsol != 3) return whichsol;
  // A basic solution that basis identification could not complete is UNKNOWN: the certificate
  // is then the interior solution's.
  if (lyraxsol_isdefined(task, LRX_SOL_BAS) &&
      (lyraxsol_getsolsta(task, LRX_SOL_BAS) != LRX_SOL_STA_UNKNOWN || !lyraxsol_isdefined(task, LRX_SOL_ITR)))
    return LRX_SOL_BAS;
  if (lyraxsol_isdefined(task, LRX_SOL_ITR)) return LRX_SOL_ITR;
  // Neither solution is defined. The subproblem function then reports an invalid choice, while the
  // report returns 0 and prints nothing.
  return 3;
}

double sensesign(lyraxtask *task) {
  int32_t sense = 0;
  LRX_getobjsense(task, &sense);
  return sense == LRX_OBJECTIVE_SENSE_MAXIMIZE ? -1.0 : 1.0;
}

int32_t copyname(const char *name, lyraxtask *dst, int32_t con, int32_t k) {
  // An unnamed item stays unnamed in the new task, and that counts as success.
  if (!name || !name[0]) return 0;
  return con ? LRX_putconname(dst, k, name) : LRX_putvarname(dst, k, name);
}

int32_t hasquadratic(lyraxtask *task, int32_t numcon, bool *q) {
  int64_t nz = 0;
  int32_t r = LRX_getnumqobjnz64(task, &nz);
  *q = nz > 0;
  // The search ends at the first constraint with quadratic terms; *q has a meaning only when 0 is
  // returned.
  for (int32_t i = 0; i < numcon && !r && !*q; i++) {
    r = LRX_getnumqconknz64(task, i, &nz);
    *q = nz > 0;
  }
  return r;
}

// Copies cone k of src into dst with its members mapped (map NULL: kept).
int32_t copycone(lyraxtask *src, lyraxtask *dst, int32_t k, int32_t *sub, const int32_t *map) {
  int32_t ct = 0, nummem = 0, c = 0;
  double par = 0.0;
  // The caller's sub must have room for every member of the cone; it is overwritten here and again
  // by the mapping.
  int32_t r = LRX_getcone(src, k, &ct, &par, &nummem, sub);
  if (!r && map)
    for (int32_t e = 0; e < nummem; e++) {
      // A map entry is the new index plus 1, which leaves 0 for a variable that was not taken: an
      // entry of 3 stands for column 2 of dst.
      SYSENV_ASSERT(src->sys, map[sub[e]] > 0);  // every member was taken
      sub[e] = map[sub[e]] - 1;
    }
  // The number of cones before the append is the index of the new cone, needed below to name it.
  if (!r) r = LRX_getnumcone(dst, &c);
  if (!r) r = LRX_appendcone(dst, ct, par, nummem, sub);
  const char *name = lyraxnam_getconename(src, k);
  if (!r && name && name[0]) r = LRX_putconename(dst, c, name);
  return r;
}

// The subproblem's tolerance (a basis tolerance / 100) and the task's sizes.
int32_t readsizes(lyraxtask *task, int32_t tolparam, double *tol, int32_t *numcon, int32_t *numvar, int32_t *numcone) {
  // A parameter of 1e-6 gives a tolerance of 1e-8. The outputs may be used only when 0 is
  // returned.
  int32_t r = LRX_getdouparam(task, tolparam, tol);
  *tol /= 100.0;
  if (!r) r = LRX_getnumcon(task, numcon);
  if (!r) r = LRX_getnumvar(task, numvar);
  if (!r) r = LRX_getnumcone(task, numcone);
  return r;
}

// Constraints and bound sides whose dual values exceed tol, with every
// variable; the objective stays zero.
int32_t primalsub(lyraxtask *task, int32_t whichsol, lyraxtask *inf) {
  double tol = 0.0;
  int32_t numcon = 0, numvar = 0, numcone = 0, sense = 0;
  int32_t r = readsizes(task, LRX_DPAR_BASIS_TOL_S, &tol, &numcon, &numvar, &numcone);
  if (!r) r = LRX_getobjsense(task, &sense);
  if (!r) r = LRX_putobjsense(inf, sense);
  if (r) return r;
  const double s = sensesign(task);
  const size_t nv = (size_t)(numvar > 0 ? numvar : 1);
  // Room for numvar entries is enough for both uses of sub, the nonzeros of one row and the
  // members of one cone.
  int32_t *sub = static_cast<int32_t *>(LRX_calloctask(task, nv, sizeof(int32_t)));
  double *val = static_cast<double *>(LRX_calloctask(task, nv, sizeof(double)));
  // The code is stored rather than returned, so that the frees at the end also run when one of the
  // two allocations succeeded.
  if (!sub || !val) r = lrxres_report_err_space(__FILE__, __LINE__, task);
  const double *slc = lyraxsol_getslc(task, whichsol), *suc = lyraxsol_getsuc(task, whichsol);
  const double *slx = lyraxsol_getslx(task, whichsol), *sux = lyraxsol_getsux(task, whichsol);
  // Every variable is taken, so column j keeps its number: rows are copied without renumbering,
  // and cones with a null map.
  if (!r) r = LRX_appendvars(inf, numvar);
  if (!r) r = LRX_putobjsense(inf, sense);
  for (int32_t j = 0; j < numvar && !r; j++) r = copyname(lyraxnam_getvarname(task, j), inf, 0, j);
  int32_t k = 0;
  for (int32_t i = 0; i < numcon && !r; i++) {
    // In a maximization s is -1, so a dual value of -0.5 counts as 0.5 and the side is involved.
    const bool lo = slc[i] * s > tol, up = suc[i] * s > tol;
    // Constraints left out here make the new row number k fall behind i.
    if (!lo && !up) continue;
    int32_t bk = 0, nz = 0;
    double bl = 0.0, bu = 0.0;
    r = LRX_appendcons(inf, 1);
    if (!r) r = LRX_getconbound(task, i, &bk, &bl, &bu);
    if (!r) r = LRX_putconbound(inf, k, bk, bl, bu);
    // A fixed constraint has a single value for both sides and is kept whole. On other keys the
    // side without a dual value becomes infinite: a range [1, 4] with only its upper side involved
    // is left with the upper bound 4.
    if (!r && bk != LRX_BK_FX) {
      if (!lo) r = LRX_chgconbound(inf, k, 1, 0, -1e30);
      if (!r && !up) r = LRX_chgconbound(inf, k, 0, 0, 1e30);
    }
    if (!r) r = copyname(lyraxnam_getconname(task, i), inf, 1, k);
    if (!r) r = LRX_getarow(task, i, &nz, sub, val);
    if (!r) r = LRX_putarow(inf, k, nz, sub, val);
    k++;
  }
  const char *objname = lyraxnam_getobjname(task);
  if (!r && objname && objname[0]) r = LRX_putobjname(inf, objname);
  // Variables stay even when neither bound is involved; such a variable loses both bounds and
  // becomes free, unless it is fixed.
  for (int32_t j = 0; j < numvar && !r; j++) {
    int32_t bk = 0;
    double bl = 0.0, bu = 0.0;
    r = LRX_getvarbound(task, j, &bk, &bl, &bu);
    if (!r) r = LRX_putvarbound(inf, j, bk, bl, bu);
    if (!r && bk != LRX_BK_FX) {
      if (slx[j] * s <= tol) r = LRX_chgvarbound(inf, j, 1, 0, -1e30);
      if (!r && sux[j] * s <= tol) r = LRX_chgvarbound(inf, j, 0, 0, 1e30);
    }
  }
  // The cones are copied whole whatever their dual values, and sub is free for reuse because the
  // rows are finished.
  for (int32_t c = 0; c < numcone && !r; c++) r = copycone(task, inf, c, sub, nullptr);
  if (sub) LRX_freetask(task, sub);
  if (val) LRX_freetask(task, val);
  return r;
}

// Every constraint with homogeneous bounds, and the variables on which the
// ray is nonzero together with every cone member, renumbered in order.
int32_t dualsub(lyraxtask *task, int32_t whichsol, lyraxtask *inf) {
  double tol = 0.0;
  int32_t numcon = 0, numvar = 0, numcone = 0, sense = 0;
  int32_t r = readsizes(task, LRX_DPAR_BASIS_TOL_X, &tol, &numcon, &numvar, &numcone);
  if (r) return r;
  // sub receives row indices of a column as well as cone members, so it has to fit the larger of
  // the two counts; the extra entry covers a task with neither.
  const size_t big = (size_t)(numcon > numvar ? numcon : numvar) + 1;
  // The marks rely on the zeroed memory: 0 means that the variable has not been taken.
  int32_t *mark = static_cast<int32_t *>(LRX_calloctask(task, big, sizeof(int32_t)));
  int32_t *sub = static_cast<int32_t *>(LRX_calloctask(task, big, sizeof(int32_t)));
  double *val = static_cast<double *>(LRX_calloctask(task, (size_t)numcon + 1, sizeof(double)));
  if (!mark || !sub || !val) r = lrxres_report_err_space(__FILE__, __LINE__, task);
  if (!r) r = LRX_getobjsense(task, &sense);
  if (!r) r = LRX_putobjsense(inf, sense);
  for (int32_t c = 0; c < numcone && !r; c++) {
    int32_t ct = 0, nummem = 0;
    double par = 0.0;
    r = LRX_getcone(task, c, &ct, &par, &nummem, sub);
    // A cone can be copied only with all its members, so they are taken even where the ray is
    // zero. The 1 is a mere flag until the variable gets its number.
    for (int32_t e = 0; e < nummem && !r; e++) mark[sub[e]] = 1;
  }
  // All constraints are kept in order, so the row indices of a copied column hold in the new task
  // unchanged.
  if (!r) r = LRX_appendcons(inf, numcon);
  for (int32_t i = 0; i < numcon && !r; i++) {
    int32_t bk = 0;
    double bl = 0.0, bu = 0.0;
    r = LRX_getconbound(task, i, &bk, &bl, &bu);
    // A ray is a direction, for which the size of a bound does not matter, only which sides exist:
    // a constraint >= 5 becomes >= 0 under the same key.
    if (!r) r = LRX_putconbound(inf, i, bk, 0.0, 0.0);
    if (!r) r = copyname(lyraxnam_getconname(task, i), inf, 1, i);
  }
  const double *xx = lyraxsol_getxx(task, whichsol);
  int32_t k = 0;
  for (int32_t j = 0; j < numvar && !r; j++) {
    // Written as a negated comparison, so that a NaN entry counts as not involved.
    if (!(std::fabs(xx[j]) > tol) && !mark[j]) continue;
    int32_t bk = 0, nz = 0;
    double bl = 0.0, bu = 0.0, cj = 0.0;
    r = LRX_appendvars(inf, 1);
    if (!r) r = LRX_getacol(task, j, &nz, sub, val);
    if (!r) r = LRX_putacol(inf, k, nz, sub, val);
    if (!r) r = LRX_getcj(task, j, &cj);
    if (!r) r = LRX_putcj(inf, k, cj);
    if (!r) r = LRX_getvarbound(task, j, &bk, &bl, &bu);
    if (!r) r = LRX_putvarbound(inf, k, bk, 0.0, 0.0);
    if (!r) r = copyname(lyraxnam_getvarname(task, j), inf, 0, k);
    // The flag gives way to the new index plus 1, the form copycone expects. Without cones, a ray
    // (0, 2.5, 0, -1) takes variables 1 and 3 as columns 0 and 1 and leaves the marks 0, 1, 0, 2.
    mark[j] = ++k;
  }
  // This has to follow the loop above, since before it the marks of cone members are flags and not
  // column numbers.
  for (int32_t c = 0; c < numcone && !r; c++) r = copycone(task, inf, c, sub, mark);
  if (mark) LRX_freetask(task, mark);
  if (sub) LRX_freetask(task, sub);
  if (val) LRX_freetask(task, val);
  return r;
}

// The bound column of the report: the bound, "unimportant" when the side is
// finite but its dual is not involved, or the text for a side the key lacks.
void boundcell(char *cell, int32_t size, int32_t bk, bool lower, double b, bool involved, const char *none) {
  // A fixed item shows its value in both columns, whether or not the side is involved; has stays
  // false for it.
  const bool fx = bk == LRX_BK_FX;
  const bool has = lower ? (bk == LRX_BK_LO || bk == LRX_BK_RA) : (bk == LRX_BK_UP || bk == LRX_BK_RA);
  if (fx || (has && involved))
    snprintf(cell, (size_t)size, " %-16.6e", b);
  else
    snprintf(cell, (size_t)size, " %-16s", has ? "unimportant" : none);
}

// The bound column of the dual report: the bound when the key has that side.
void dualboundcell(char *cell, int32_t size, int32_t bk, bool lower, double b) {
  // No dual value enters here, because the dual report picks its rows by activity and not by bound
  // side.
  const bool has = bk == LRX_BK_FX || bk == LRX_BK_RA || (lower ? bk == LRX_BK_LO : bk == LRX_BK_UP);
  if (has)
    snprintf(cell, (size_t)size, " %-16.6e", b);
  else
    snprintf(cell, (size_t)size, " %-16s", "NONE");
}

}  // namespace

LRXrescodee LRX_getinfeasiblesubproblem(LRXtask_t task, LRXint32t whichsol, LRXtask_t *inftask) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if (!inftask) return lrxres_report_err_null_pointer(__FILE__, __LINE__, task, "inftask");
  // *inftask is read here before it is written, so the caller must set it beforehand, for example
  // to null.
  if (*inftask == task) return lrxres_report_err_identical_tasks(__FILE__, __LINE__, task);
  int32_t numbarvar = 0, numcon = 0;
  bool quad = false;
  r = LRX_getnumbarvar(task, &numbarvar);
  if (!r) r = LRX_getnumcon(task, &numcon);
  if (!r) r = hasquadratic(task, numcon, &quad);
  if (r) return r;
  // The two builders copy linear terms, bounds and cones, so a task with matrix variables or
  // quadratic terms is refused before a new task is made.
  if (numbarvar >= 1 || quad) return lrxres_report_err_invalid_problem_type(__FILE__, __LINE__, task);
  whichsol = resolvesol(task, whichsol);
  if (whichsol < 0 || whichsol > 2) return lrxres_report_err_invalid_whichsol(__FILE__, __LINE__, task, whichsol);
  if (!lyraxsol_isdefined(task, whichsol))
    return lrxres_report_err_undef_solution(__FILE__, __LINE__, task, whichsol);
  const int32_t solsta = lyraxsol_getsolsta(task, whichsol);
  // The two certificates are the accepted statuses, as the builders read the solution as a dual or
  // a primal ray.
  if (solsta != LRX_SOL_STA_PRIM_INFEAS_CER && solsta != LRX_SOL_STA_DUAL_INFEAS_CER)
    return lrxres_report_err_unhandled_solution_status(__FILE__, __LINE__, task, solsta);
  LRXenv_t env = nullptr;
  r = LRX_getenv(task, &env);
  if (!r) r = LRX_makeemptytask(env, inftask);
  if (r) return r;
  // The new task stays in *inftask when the copy fails as well, so the caller owns it on that path
  // too.
  return solsta == LRX_SOL_STA_PRIM_INFEAS_CER ? primalsub(task, whichsol, *inftask)
                                               : dualsub(task, whichsol, *inftask);
}

int32_t lyraxinf_report(lyraxtask *task, int32_t stream, int32_t whichsol) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  whichsol = resolvesol(task, whichsol);
  // An integer solution has no certificate to report, which is not treated as an error.
  if (whichsol != LRX_SOL_ITR && whichsol != LRX_SOL_BAS) return 0;
  int32_t prosta = 0, solsta = 0;
  int32_t *skc = nullptr, *skx = nullptr, *skn = nullptr;
  double *xc = nullptr, *xx = nullptr, *y = nullptr, *slc = nullptr, *suc = nullptr, *slx = nullptr, *sux = nullptr,
         *snx = nullptr;
  // The pointers lead into the task's own solution and are not freed here.
  r = lyraxsol_getsolarrays(__FILE__, __LINE__, task, whichsol, &prosta, &solsta, &skc, &skx, &skn, &xc, &xx, &y, &slc,
                            &suc, &slx, &sux, &snx);
  if (r) return r;
  int32_t numcon = 0, numvar = 0, generic = 0, level = 0;
  r = LRX_getnumcon(task, &numcon);
  if (!r) r = LRX_getnumvar(task, &numvar);
  if (!r) r = LRX_getintparam(task, LRX_IPAR_INFEAS_GENERIC_NAMES, &generic);
  if (!r) r = LRX_getintparam(task, LRX_IPAR_INFEAS_REPORT_LEVEL, &level);
  if (r) return r;
  // The name column is at least 14 wide and otherwise fits the longest name, plus 2: a longest
  // name of 20 gives 22, and a buffer of 23 with the terminator.
  int32_t w = 14;
  for (int32_t i = 0; i < numcon; i++) {
    const char *n = lyraxnam_getconname(task, i);
    const int32_t l = n ? (int32_t)strlen(n) : 0;
    w = l > w ? l : w;
  }
  for (int32_t j = 0; j < numvar; j++) {
    const char *n = lyraxnam_getvarname(task, j);
    const int32_t l = n ? (int32_t)strlen(n) : 0;
    w = l > w ? l : w;
  }
  w += 2;
  char *name = static_cast<char *>(LRX_calloctask(task, (size_t)w + 1, 1));
  if (!name) return LRX_RES_ERR_SPACE;
  const double s = sensesign(task);
  // Added to the printed indices alone; the loops and the calls into the task count from 0.
  const int32_t base = lyraxsys_getindexbase(task);
  const bool itr = whichsol == LRX_SOL_ITR;
  int32_t code = 0;
  char lo[64], up[64];

  // When the problem is infeasible on both sides, this section and the dual one below are both
  // entered.
  if (prosta == LRX_PRO_STA_PRIM_INFEAS || prosta == LRX_PRO_STA_PRIM_AND_DUAL_INFEAS) {
    LRX_echotask(task, stream, "\nLYRAX PRIMAL INFEASIBILITY REPORT.\n");
    LRX_echotask(task, stream, "\nProblem status: The problem is primal infeasible\n");
    if (solsta != LRX_SOL_STA_PRIM_INFEAS_CER) {
      // The code is kept for the end rather than returned, so the closing lines are still printed
      // and the buffer is still freed.
      code = lrxres_report_err_no_primal_infeas_cer(__FILE__, __LINE__, task);
    } else if (level > 0) {
      LRX_echotask(task, stream, "\nThe following constraints are involved in the primal infeasibility.\n\n");
      LRX_echotask(task, stream, "%-*s %-*s %-16s %-16s %-16s %-16s\n", 8, "Index", w, "Name", "Lower bound",
                   "Upper bound", "Dual lower", "Dual upper");
      for (int32_t i = 0; i < numcon; i++) {
        // The report has a fixed tolerance of 1e-8, unlike the subproblem, which derives its own
        // from a parameter; the two can therefore differ on a small dual value.
        const bool l = slc[i] * s > 1e-8, u = suc[i] * s > 1e-8;
        if (!l && !u) continue;
        int32_t bk = 0;
        double bl = 0.0, bu = 0.0;
        r = LRX_getconbound(task, i, &bk, &bl, &bu);
        if (r) break;
        code = lyraxnam_writeconname(task, generic, i, w + 1, name);
        boundcell(lo, sizeof lo, bk, true, bl, l, "none");
        boundcell(up, sizeof up, bk, false, bu, u, "none");
        // The dual values are printed as stored, without the sense sign, so in a maximization the
        // involved ones appear negative.
        LRX_echotask(task, stream, "%-*d %-*s%s%s %-16.6e %-16.6e\n", 8, i + base, w, name, lo, up, slc[i], suc[i]);
      }
      LRX_echotask(task, stream, "\nThe following bound constraints are involved in the infeasibility.\n\n");
      LRX_echotask(task, stream, "%-*s %-*s %-16s %-16s %-16s %-16s %-16s\n", 8, "Index", w, "Name", "Lower bound",
                   "Upper bound", "Dual lower", "Dual upper", itr ? "Dual cone" : "");
      for (int32_t j = 0; j < numvar && !r; j++) {
        // The cone dual is judged by its size alone, since either sign can take part. It is tested
        // just for the interior-point solution, and its array may be null.
        const bool l = slx[j] * s > 1e-8, u = sux[j] * s > 1e-8, n = itr && snx && std::fabs(snx[j]) > 1e-8;
        if (!l && !u && !n) continue;
        int32_t bk = 0;
        double bl = 0.0, bu = 0.0;
        r = LRX_getvarbound(task, j, &bk, &bl, &bu);
        if (r) break;
        code = lyraxnam_writevarname(task, generic, j, w + 1, name);
        boundcell(lo, sizeof lo, bk, true, bl, l, "none");
        boundcell(up, sizeof up, bk, false, bu, u, "NONE");
        LRX_echotask(task, stream, "%-*d %-*s%s%s %-16.6e %-16.6e", 8, j + base, w, name, lo, up, slx[j], sux[j]);
        // This cell matches the extra heading of the interior-point solution, with 0 standing in
        // when there is no cone dual array.
        if (itr) LRX_echotask(task, stream, " %-16.6e", snx ? snx[j] : 0.0);
        LRX_echotask(task, stream, "\n");
      }
    }
    LRX_echotask(task, stream, "\n\n");
  }
  if (!r && (prosta == LRX_PRO_STA_DUAL_INFEAS || prosta == LRX_PRO_STA_PRIM_AND_DUAL_INFEAS)) {
    LRX_echotask(task, stream, "\nLYRAX DUAL INFEASIBILITY REPORT.\n");
    LRX_echotask(task, stream, "\nProblem status: The problem is dual infeasible\n");
    if (solsta != LRX_SOL_STA_DUAL_INFEAS_CER) {
      code = lrxres_report_err_no_dual_infeas_cer(__FILE__, __LINE__, task);
    } else if (level > 0) {
      LRX_echotask(task, stream, "\nThe following constraints are involved in the infeasibility.\n\n");
      LRX_echotask(task, stream, "%-*s %-*s %-16s %-16s %-16s %-16s\n", 8, "Index", w, "Name", "Activity",
                   "Objective", "Lower bound", "Upper bound");
      for (int32_t i = 0; i < numcon && !r; i++) {
        // A constraint is listed when the ray changes its activity.
        if (!(std::fabs(xc[i]) > 1e-8)) continue;
        int32_t bk = 0;
        double bl = 0.0, bu = 0.0;
        r = LRX_getconbound(task, i, &bk, &bl, &bu);
        if (r) break;
        code = lyraxnam_writeconname(task, generic, i, w + 1, name);
        dualboundcell(lo, sizeof lo, bk, true, bl);
        dualboundcell(up, sizeof up, bk, false, bu);
        // Constraints have no cost, so the objective cell stays blank to keep the bounds under
        // their headings.
        LRX_echotask(task, stream, "%-*d %-*s %-16.6e %-16s%s%s\n", 8, i + base, w, name, xc[i], "", lo, up);
      }
      LRX_echotask(task, stream, "\nThe following variables are involved in the infeasibility.\n\n");
      LRX_echotask(task, stream, "%-*s %-*s %-16s %-16s %-16s %-16s\n", 8, "Index", w, "Name", "Activity",
                   "Objective", "Lower bound", "Upper bound");
      for (int32_t j = 0; j < numvar && !r; j++) {
        if (!(std::fabs(xx[j]) > 1e-8)) continue;
        int32_t bk = 0;
        double bl = 0.0, bu = 0.0, cj = 0.0;
        r = LRX_getvarbound(task, j, &bk, &bl, &bu);
        // The cost is fetched for the objective column, which shows how a move along the ray
        // changes the objective.
        if (!r) r = LRX_getcj(task, j, &cj);
        if (r) break;
        code = lyraxnam_writevarname(task, generic, j, w + 1, name);
        if (code) continue;
        dualboundcell(lo, sizeof lo, bk, true, bl);
        dualboundcell(up, sizeof up, bk, false, bu);
        LRX_echotask(task, stream, "%-*d %-*s %-16.6e %-16.6e%s%s\n", 8, j + base, w, name, xx[j], cj, lo, up);
      }
    }
  }
  // The loops above break instead of returning, so every path since the allocation passes here.
  LRX_freetask(task, name);
  // A failed read from the task outranks a code from the names or from a missing certificate.
  return r ? r : code;
}
