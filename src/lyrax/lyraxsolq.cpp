// Quality of stored solutions: objective values, primal and dual violations
// of constraints, variables, cones and matrix variables, norms, and the
// summary that goes into the information items.
#include <cmath>
#include <initializer_list>

#include "cpub/sysenv.h"
#include "lyrax.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxbuf.h"
#include "lyrax/lyraxco.h"
#include "lyrax/lyraxdat.h"
#include "lyrax/lyraxdef.h"
#include "lyrax/lyraxinfo.h"
#include "lyrax/lyraxq.h"
#include "lyrax/lyraxsol.h"
#include "lyrax/lyraxsys.h"
#include "math/mathenv.h"
#include "math/mathext.h"
#include "math/mathext_expcone.h"
#include "math/mathext_powcone.h"


namespace {

// A constraint or variable has a lower bound when its key is LO, FX or RA, and an upper one when
// it is UP, FX or RA. Any other key counts as having neither.
bool haslower(int32_t k) { return k == LRX_BK_LO || k == LRX_BK_FX || k == LRX_BK_RA; }
bool hasupper(int32_t k) { return k == LRX_BK_UP || k == LRX_BK_FX || k == LRX_BK_RA; }

// Distance of x outside its bounds, 0 when inside. The key is tested first, so l or u is ignored
// where that bound does not exist. For a range [1, 3], x = 5 gives 2 and x = 0 gives 1.
double boundviol(double x, int32_t k, double l, double u) {
  double v = 0.0;
  if (haslower(k) && l - x > v) v = l - x;
  if (hasupper(k) && x - u > v) v = x - u;
  return v;
}

// The argument order matters for NaN, which compares false: maxd(NaN, b) gives b, while maxd(a,
// NaN) gives NaN.
double maxd(double a, double b) { return a > b ? a : b; }

// Dual values change sign when the objective is maximized. Multiplying them by this factor lets
// the same sign tests serve both senses.
double sensefactor(lyraxtask *task) {
  return lyraxdat_getobjsense(task) == LRX_OBJECTIVE_SENSE_MAXIMIZE ? -1.0 : 1.0;
}

// 1 when the objective or some constraint has quadratic terms.
int32_t hasquaddata(const lyraxtask *task) { return lyraxdat_getnumqobjnz(task) > 0 || lyraxdat_hasqcon(task); }

void getcone(lyraxtask *task, int32_t k, int32_t *type, double *alpha, int32_t *n, const int32_t **members) {
  *type = lyraxdat_getconetype(task, k);
  *alpha = lyraxdat_getconepar(task, k);
  *n = lyraxdat_getconelength(task, k);
  *members = lyraxdat_getconemembers(task, k);
}

// x'Qx of the symmetric matrix whose lower triangle block k holds (k < 0:
// the objective's).
double qform(const lyraxtask *task, int32_t k, const double *x) {
  // Sums the stored triplets of the block; a block without entries gives 0.
  int32_t num;
  const int32_t *subi, *subj;
  const double *val;
  lyraxq_getblock(task, k, &num, &subi, &subj, &val);
  double v = 0.0;
  for (int32_t t = 0; t < num; t++) {
    const double e = val[t] * x[subi[t]] * x[subj[t]];
    // An entry off the diagonal stands for two equal matrix elements, so it counts twice. With
    // entries (0,0) = 2 and (1,0) = 1 and x = (1, 3), the sum is 2 + 2 * 3 = 8.
    v += subi[t] == subj[t] ? e : 2.0 * e;
  }
  return v;
}

// out += a Q x for the symmetric matrix of block k.
void qmultadd(const lyraxtask *task, int32_t k, const double *x, double a, double *out) {
  // Each stored entry feeds row i and, off the diagonal, row j too. With the entries (0,0) = 2 and
  // (1,0) = 1, x = (1, 3) and a = 1, out grows by (5, 1). out must not overlap x, since x is still
  // being read while out changes.
  int32_t num;
  const int32_t *subi, *subj;
  const double *val;
  lyraxq_getblock(task, k, &num, &subi, &subj, &val);
  for (int32_t t = 0; t < num; t++) {
    const int32_t i = subi[t], j = subj[t];
    out[i] += a * val[t] * x[j];
    if (i != j) out[j] += a * val[t] * x[i];
  }
}

// Residuals of a solution: the linear and semidefinite parts from the conic
// terms, plus, with quadratic data, the activities 1/2 x'Q^i x and the
// objective and constraint curvature w Q^o x - sum_i y_i Q^i x in the
// variables' dual residuals.
int32_t computeresiduals(lyraxtask *task, int32_t w, double *rc, double *ycopy, double *sx, double *sbar, double wb) {
  int32_t r = lyraxco_computeresiduals(task, w, rc, ycopy, sx, sbar, wb);
  // Without quadratic terms the result of lyraxco_computeresiduals is already complete.
  if (r || !hasquaddata(task)) return r;
  const double *xx = lyraxsol_getxx(task, w), *y = lyraxsol_gety(task, w);
  const int32_t m = task->numcon;
  // rc already holds the other parts of each activity; half of x'Q^i x is added. A form value of 8
  // therefore adds 4.
  if (rc)
    for (int32_t i = 0; i < m; i++) rc[i] += 0.5 * qform(task, i, xx);
  if (sx) {
    // wb scales the objective's curvature and may be 0, which removes that term. The constraint
    // terms below are weighted by -y[i] instead, and are skipped when there is no y.
    qmultadd(task, -1, xx, wb, sx);
    if (y)
      for (int32_t i = 0; i < m; i++) qmultadd(task, i, xx, -y[i], sx);
  }
  return 0;
}

double largestabs(lyraxtask *task, int64_t n, const double *x) {
  // A missing or empty array counts as 0, so callers need not test for it.
  if (n <= 0 || !x) return 0.0;
  return task->math->damax64(n, x, 1);
}

// Checks an index list against a dimension; a NULL list stands for the
// items 0 .. num - 1, which must all exist.
int32_t checklist(lyraxtask *task, int32_t num, const int32_t *sub, int32_t dim) {
  // With dim = 3 and no list, num = 3 passes and num = 4 fails. The index reported is dim, the
  // first item that does not exist.
  if (!sub) {
    if (num > dim)
      return lrxres_report_err_index_is_too_large(__FILE__, __LINE__, task, lyraxsys_displayindex(task, dim), "sub");
    return 0;
  }
  // The first bad entry decides the error. Repeated indices are accepted and get the same figure
  // more than once.
  for (int32_t k = 0; k < num; k++) {
    if (sub[k] < 0)
      return lrxres_report_err_index_is_too_small(__FILE__, __LINE__, task, lyraxsys_displayindex(task, sub[k]), "sub");
    if (sub[k] >= dim)
      return lrxres_report_err_index_is_too_large(__FILE__, __LINE__, task, lyraxsys_displayindex(task, sub[k]), "sub");
  }
  return 0;
}

// Common checks of the exported list functions. The list is checked before the solution is tested
// for being defined, so a bad index is reported even for an undefined solution. Later code indexes
// arrays with sub unchecked and relies on this.
int32_t listprologue(lyraxtask *task, int32_t w, int32_t num, const int32_t *sub, int32_t dim) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if ((r = lyraxsys_checkwhichsol(task, w))) return r;
  if ((r = checklist(task, num, sub, dim))) return r;
  if (!lyraxsol_isdefined(task, w)) return lrxres_report_err_undef_solution(__FILE__, __LINE__, task, w);
  return 0;
}

// Violation of one cone of the task (members gathered from x, scaled by f).
int32_t taskconeviolation(lyraxtask *task, int32_t k, const double *x, int32_t primal, double f, double *viol) {
  int32_t type, n;
  double alpha;
  const int32_t *members;
  getcone(task, k, &type, &alpha, &n, &members);
  int32_t status = 0;
  // At least one element is requested, so an empty cone does not ask for a zero-sized buffer.
  double *vals = static_cast<double *>(lyraxbuf_alloc(__FILE__, __LINE__, task, n > 0 ? n : 1, sizeof(double), &status));
  if (status) return status;
  // The members of a cone can be scattered over the variables, while lyraxsol_coneviolation wants
  // them contiguous and in cone order. The factor f is passed on and applied there.
  for (int32_t t = 0; t < n; t++) vals[t] = x[members[t]];
  status = lyraxsol_coneviolation(task, type, n, vals, alpha, primal, f, viol);
  // Freed before status is returned, so a failed violation computation does not leak the buffer.
  lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&vals));
  return status;
}

// Where the violations of one kind go: each into its slot of a list or, with
// no list, into a running largest absolute value kept as the math
// environment's damax64 keeps it (from 0, a NaN compares false and is passed
// over), so that the figure equals the largest of the list without the list.
struct violout {
  double *list = nullptr;
  double *largest = nullptr;
  // put() may be called only when this is true: with both pointers null it would write through a
  // null largest. computeviolations therefore tests it before every loop that calls put().
  bool wanted() const { return list || largest; }
  // List mode stores v as it is; otherwise the running maximum is updated with its absolute value.
  // The target of largest must be set to 0 by the caller before the first call.
  void put(int32_t i, double v) const {
    if (list) {
      list[i] = v;
      return;
    }
    const double a = std::fabs(v);
    if (a > *largest) *largest = a;
  }
};

// Declared ahead of its definition because violationlist calls it.
int32_t computeviolations(lyraxtask *task, int32_t w, violout pcon, violout pvar, double *pbar, violout dcon,
                          violout dvar, double *dbar);

// Computes all items of a kind into a task scratch array and gathers the
// listed ones. which: 0 pcon, 1 pvar, 2 pbar, 3 dcon, 4 dvar, 5 dbar.
int32_t violationlist(lyraxtask *task, int32_t w, int32_t num, const int32_t *sub, double *viol, int32_t which) {
  // The kinds come in the same order for primal and dual, so which % 3 finds the length: 1 and 4
  // both give numvar.
  const int32_t dims[3] = {task->numcon, task->numvar, task->numbarvar};
  const int32_t dim = dims[which % 3];
  int32_t status = 0;
  double *all = static_cast<double *>(lyraxbuf_alloc(__FILE__, __LINE__, task, dim > 0 ? dim : 1, sizeof(double), &status));
  if (status) return status;
  // Just the wanted slot is non-null, so computeviolations skips the other five kinds.
  double *outs[6] = {};
  outs[which] = all;
  status = computeviolations(task, w, {outs[0]}, {outs[1]}, outs[2], {outs[3]}, {outs[4]}, outs[5]);
  // All items are computed even if one is asked for; then the listed ones are picked, or the first
  // num when sub is null. The indices must have passed listprologue. A null viol still does the
  // work but returns no figures.
  if (!status && viol)
    for (int32_t k = 0; k < num; k++) viol[k] = all[sub ? sub[k] : k];
  lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&all));
  return status;
}

// Works in two stages: residuals go into scratch arrays, then each wanted kind is derived from
// them and the stored solution. An output left null or unwanted is skipped. status guards every
// stage, so after a failure the code falls through to the frees at the end.
int32_t computeviolations(lyraxtask *task, int32_t w, violout pcon, violout pvar, double *pbar, violout dcon,
                          violout dvar, double *dbar) {
  const int32_t m = task->numcon, n = task->numvar, p = task->numbarvar;
  // wb is 1 or 0 and multiplies every bound; with 0, values are measured against zero bounds
  // instead of the task's own.
  const double wb = lyraxsol_boundweight(task, w), s = sensefactor(task);
  const int32_t *bkc = lyraxdat_getbkc(task), *bkx = lyraxdat_getbkx(task);
  const double *blc = lyraxdat_getblc(task), *buc = lyraxdat_getbuc(task);
  const double *blx = lyraxdat_getblx(task), *bux = lyraxdat_getbux(task);
  const double *xc = lyraxsol_getxc(task, w), *xx = lyraxsol_getxx(task, w);
  // False for the integer solution and also when no dual output was asked for, which saves
  // computing the dual residuals.
  const bool duals = w != LRX_SOL_ITG && (dcon.wanted() || dvar.wanted() || dbar);
  int32_t status = 0;
  double *ra = static_cast<double *>(lyraxbuf_alloc(__FILE__, __LINE__, task, m > 0 ? m : 1, sizeof(double), &status));
  double *sx = static_cast<double *>(lyraxbuf_alloc(__FILE__, __LINE__, task, n > 0 ? n : 1, sizeof(double), &status));
  const int64_t nbar = lyraxsol_numbarentries(task);
  double *sbar = nullptr;
  // sbar is needed only for the interior solution's dual matrix violations, and stays null
  // otherwise. The null reaches computeresiduals and ends the loop over bars below.
  if (duals && dbar && w == LRX_SOL_ITR && nbar > 0)
    sbar = static_cast<double *>(lyraxbuf_alloc(__FILE__, __LINE__, task, nbar, sizeof(double), &status));
  // The activities feed only the constraints' primal violations.
  if (!status)
    status = computeresiduals(task, w, pcon.wanted() ? ra : nullptr, nullptr, duals ? sx : nullptr, sbar, wb);
  // The larger of two faults: xc outside its bounds, and xc differing from the activity recomputed
  // from xx. With an upper bound of 3, xc = 4 and activity 4.5, the figures are 1 and 0.5, and 1
  // is kept.
  if (!status && pcon.wanted())
    for (int32_t i = 0; i < m; i++)
      pcon.put(i, maxd(boundviol(xc[i], bkc[i], wb * blc[i], wb * buc[i]), std::fabs(ra[i] - xc[i])));
  // Variables have no recomputed counterpart, so the bounds are the single test here.
  if (!status && pvar.wanted())
    for (int32_t j = 0; j < n; j++) pvar.put(j, boundviol(xx[j], bkx[j], wb * blx[j], wb * bux[j]));
  if (!status && pbar && w == LRX_SOL_ITR) status = lyraxco_getpviolbarvar(task, w, p, nullptr, pbar);
  if (!status && pbar && w != LRX_SOL_ITR)
    for (int32_t j = 0; j < p; j++) pbar[j] = 0.0;
  // The integer solution has no dual values and only the interior solution
  // has matrix values: what a solution lacks reads as violating nothing.
  if (!status && !duals) {
    // wanted() is in the loop condition because put() must not run without a target.
    for (int32_t i = 0; i < m && dcon.wanted(); i++) dcon.put(i, 0.0);
    for (int32_t j = 0; j < n && dvar.wanted(); j++) dvar.put(j, 0.0);
  }
  // Zeros dbar for the basic and integer solutions; the interior one is handled at the end.
  if (!status && dbar && !(duals && w == LRX_SOL_ITR))
    for (int32_t j = 0; j < p; j++) dbar[j] = 0.0;
  if (!status && duals && dcon.wanted()) {
    const double *y = lyraxsol_gety(task, w), *slc = lyraxsol_getslc(task, w), *suc = lyraxsol_getsuc(task, w);
    for (int32_t i = 0; i < m; i++) {
      // For a dual feasible solution y equals slc - suc, so r is what is left over.
      const double r = y[i] - slc[i] + suc[i];
      // With a lower bound, s * slc may be any nonnegative number and a negative one is a
      // violation. Without it slc should be 0, so its whole magnitude counts. When minimizing, slc
      // = 0.2 gives -0.2 with a lower bound, which loses to |r|, and 0.2 without one. The next
      // line does the same for suc.
      const double lo = haslower(bkc[i]) ? -s * slc[i] : std::fabs(s * slc[i]);
      const double up = hasupper(bkc[i]) ? -s * suc[i] : std::fabs(s * suc[i]);
      dcon.put(i, maxd(std::fabs(r), maxd(lo, up)));
    }
  }
  if (!status && duals && dvar.wanted()) {
    const double *slx = lyraxsol_getslx(task, w), *sux = lyraxsol_getsux(task, w), *snx = lyraxsol_getsnx(task, w);
    for (int32_t j = 0; j < n; j++) {
      // sx holds the part of the dual residual that comes from the task data and y. Taking off
      // slx, adding back sux and, for the interior solution, taking off snx leaves the violation
      // of the variable's dual equation.
      double r = sx[j] - slx[j] + sux[j];
      if (w == LRX_SOL_ITR) r -= snx[j];
      // The same sign rule as for the constraints: a multiplier of an existing bound is at fault
      // only when its sign is wrong, that of an absent bound whenever it is nonzero.
      const double lo = haslower(bkx[j]) ? maxd(0.0, -s * slx[j]) : std::fabs(s * slx[j]);
      const double up = hasupper(bkx[j]) ? maxd(0.0, -s * sux[j]) : std::fabs(s * sux[j]);
      dvar.put(j, maxd(std::fabs(r), maxd(lo, up)));
    }
  }
  if (!status && duals && dbar && w == LRX_SOL_ITR) {
    // Fills dbar first; the loop below can only raise a figure, taking the largest difference
    // between the residual sbar and the stored bars over the variable's packed triangle. Reversing
    // the order would overwrite that result.
    status = lyraxco_getdviolbarvar(task, w, p, nullptr, dbar);
    const double *bars = lyraxsol_getbars(task, w);
    for (int32_t j = 0; j < p && !status && sbar; j++) {
      const int64_t off = lyraxsol_barvaroffset(task, j), d = lyraxsol_barvardim(task, j);
      double mx = 0.0;
      for (int64_t t = off; t < off + d * (d + 1) / 2; t++) mx = maxd(mx, std::fabs(sbar[t] - bars[t]));
      dbar[j] = maxd(dbar[j], mx);
    }
  }
  // Reached on success and failure alike. sbar may be null here when it was not needed.
  lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&ra));
  lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&sx));
  lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&sbar));
  return status;
}

}  // namespace

double lyraxsol_boundweight(lyraxtask *task, int32_t whichsol) {
  // Gives 1 for statuses from UNKNOWN to DUAL_FEAS and for an integer optimum, and 0 otherwise.
  // The range test relies on the numeric order of the status constants, so a new one placed
  // between the two ends would get weight 1.
  const int32_t s = lyraxsol_getsolsta(task, whichsol);
  return (s >= LRX_SOL_STA_UNKNOWN && s <= LRX_SOL_STA_DUAL_FEAS) || s == LRX_SOL_STA_INTEGER_OPTIMAL ? 1.0 : 0.0;
}

// Makes the file-local routine available to other code, with the quadratic terms included.
int32_t lyraxsol_computeresiduals(lyraxtask *task, int32_t whichsol, double *rc, double *ycopy, double *sx,
                                  double *sbar, double w) {
  return computeresiduals(task, whichsol, rc, ycopy, sx, sbar, w);
}

// Each braced pointer becomes the list of a violout with no running maximum, so a null argument
// simply means that kind is not computed.
int32_t lyraxsol_computeviolations(lyraxtask *task, int32_t whichsol, double *pcon, double *pvar, double *pbar,
                                   double *dcon, double *dvar, double *dbar) {
  return computeviolations(task, whichsol, {pcon}, {pvar}, pbar, {dcon}, {dvar}, dbar);
}

int32_t lyraxsol_coneviolation(lyraxtask *task, int32_t type, int32_t n, const double *x, double alpha, int32_t primal,
                               double f, double *viol) {
  *viol = 0.0;
  // The distance of f * x from the cone or its dual. primal = 1 tests membership of the cone
  // itself, primal = 0 of its dual. A cone too short for its type, or of a type not listed, gives
  // 0 and no error.
  switch (type) {
    case LRX_CT_QUAD:
    case LRX_CT_RQUAD: {
      if (n < 1) return 0;
      double rest = 0.0;
      // The quadratic cone has one leading member and the rotated one two; the remaining members
      // enter through their norm.
      const int32_t from = type == LRX_CT_QUAD ? 1 : 2;
      // Building the norm with hypot avoids squaring large values, which could overflow. Scaled
      // members 3 and 4 give hypot(0, 3) = 3 and then hypot(3, 4) = 5.
      for (int32_t i = from; i < n; i++) rest = std::hypot(rest, f * x[i]);
      *viol = type == LRX_CT_QUAD ? mathext_quadconedist(f * x[0], rest)
                                  : mathext_rquadconedist(f * x[0], n > 1 ? f * x[1] : 0.0, rest);
      return 0;
    }
    case LRX_CT_PEXP:
    case LRX_CT_DEXP: {
      if (n != 3) return 0;
      const double v[3] = {f * x[0], f * x[1], f * x[2]};
      double pp[3], qq[3];
      // The dual of a dual cone is the cone itself, so the two flags are compared. DEXP with
      // primal = 1 and PEXP with primal = 0 project on the dual exponential cone, the other two
      // combinations on the primal one. The quadratic cones above need no such choice, being their
      // own duals.
      const bool dualcone = (type == LRX_CT_DEXP) == (primal != 0);
      *viol = dualcone ? mathext_expcone_projectdual(task->sys, v, pp, qq) : mathext_expcone_project(task->sys, v, pp, qq);
      return 0;
    }
    case LRX_CT_PPOW:
    case LRX_CT_DPOW: {
      if (n < 2) return 0;
      int32_t status = 0;
      double *v = static_cast<double *>(lyraxbuf_alloc(__FILE__, __LINE__, task, n, sizeof(double), &status));
      double *pp = static_cast<double *>(lyraxbuf_alloc(__FILE__, __LINE__, task, n, sizeof(double), &status));
      double *qq = static_cast<double *>(lyraxbuf_alloc(__FILE__, __LINE__, task, n, sizeof(double), &status));
      // The three allocations share one status and are tested together; the frees below run in
      // either case.
      if (!status) {
        for (int32_t i = 0; i < n; i++) v[i] = f * x[i];
        // The power cone has two leading members whose exponents add up to 1, so alpha = 0.3 gives
        // 0.3 and 0.7.
        const double al[2] = {alpha, 1.0 - alpha};
        // Chosen in the same way as for the exponential cones.
        const bool dualcone = (type == LRX_CT_DPOW) == (primal != 0);
        *viol = dualcone ? mathext_projdualpowcone(task->sys, task->math, n, 2, al, v, pp, qq)
                         : mathext_projpowcone(task->sys, task->math, n, 2, al, v, pp, qq);
        // A point that itself contains an infinity or a NaN keeps its NaN violation and returns
        // status 0; the error is meant for finite points.
        if (mathext_isnan(*viol) && mathext_isfinite(v[0]) && mathext_isfinite(v[1])) {
          bool finite = true;
          for (int32_t i = 0; i < n; i++) finite = finite && mathext_isfinite(v[i]);
          // A finite point gives NaN only when the work array for extreme
          // magnitudes could not be had.
          if (finite) status = lrxres_report_err_space(__FILE__, __LINE__, task);
        }
      }
      lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&v));
      lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&pp));
      lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&qq));
      return status;
    }
    case LRX_CT_ZERO:
      // Members of a zero cone must all be 0, so the violation is the largest magnitude: f * x =
      // (-2, 1) gives 2. Its dual is the whole space, which nothing can violate, so primal = 0
      // leaves 0.
      if (primal)
        for (int32_t i = 0; i < n; i++) *viol = maxd(*viol, std::fabs(f * x[i]));
      return 0;
    default: return 0;
  }
}

extern "C" {

// The argument task->numcon is evaluated before listprologue can check the task, hence the null
// test here and in the list functions that follow. The last argument of violationlist is the kind,
// 0 for the constraints' primal violations.
LRXrescodee LRX_getpviolcon(LRXtask_t task, LRXint32t whichsol, LRXint32t num, const LRXint32t *sub, LRXrealt *viol) {
  int32_t r = listprologue(task, whichsol, num, sub, task ? task->numcon : 0);
  if (r) return r;
  return violationlist(task, whichsol, num, sub, viol, 0);
}

// Kind 1 selects the variables' primal violations, so numvar bounds the list.
LRXrescodee LRX_getpviolvar(LRXtask_t task, LRXint32t whichsol, LRXint32t num, const LRXint32t *sub, LRXrealt *viol) {
  int32_t r = listprologue(task, whichsol, num, sub, task ? task->numvar : 0);
  if (r) return r;
  return violationlist(task, whichsol, num, sub, viol, 1);
}

// For the integer solution this returns zeros and not an error, because computeviolations treats
// missing dual values as violating nothing.
LRXrescodee LRX_getdviolcon(LRXtask_t task, LRXint32t whichsol, LRXint32t num, const LRXint32t *sub, LRXrealt *viol) {
  int32_t r = listprologue(task, whichsol, num, sub, task ? task->numcon : 0);
  if (r) return r;
  return violationlist(task, whichsol, num, sub, viol, 3);
}

// Kind 4. The dual residuals of all variables are computed even for a short list.
LRXrescodee LRX_getdviolvar(LRXtask_t task, LRXint32t whichsol, LRXint32t num, const LRXint32t *sub, LRXrealt *viol) {
  int32_t r = listprologue(task, whichsol, num, sub, task ? task->numvar : 0);
  if (r) return r;
  return violationlist(task, whichsol, num, sub, viol, 4);
}

// Goes straight to lyraxco_getpviolbarvar, which takes the list itself, so no scratch array for
// all matrix variables is needed.
LRXrescodee LRX_getpviolbarvar(LRXtask_t task, LRXint32t whichsol, LRXint32t num, const LRXint32t *sub,
                               LRXrealt *viol) {
  int32_t r = listprologue(task, whichsol, num, sub, task ? task->numbarvar : 0);
  if (r) return r;
  return lyraxco_getpviolbarvar(task, whichsol, num, sub, viol);
}

// Goes through violationlist, unlike the primal form, because computeviolations also compares the
// stored bars with the recomputed residual.
LRXrescodee LRX_getdviolbarvar(LRXtask_t task, LRXint32t whichsol, LRXint32t num, const LRXint32t *sub,
                               LRXrealt *viol) {
  int32_t r = listprologue(task, whichsol, num, sub, task ? task->numbarvar : 0);
  if (r) return r;
  return violationlist(task, whichsol, num, sub, viol, 5);
}

LRXrescodee LRX_getpviolcones(LRXtask_t task, LRXint32t whichsol, LRXint32t num, const LRXint32t *sub,
                              LRXrealt *viol) {
  int32_t r = listprologue(task, whichsol, num, sub, task ? task->numcone : 0);
  if (r) return r;
  const double *xx = lyraxsol_getxx(task, whichsol);
  // Stops at the first cone that fails; entries of viol written before that remain.
  for (int32_t k = 0; k < num && !r; k++) {
    double v = 0.0;
    r = taskconeviolation(task, sub ? sub[k] : k, xx, 1, 1.0, &v);
    if (!r && viol) viol[k] = v;
  }
  return r;
}

LRXrescodee LRX_getdviolcones(LRXtask_t task, LRXint32t whichsol, LRXint32t num, const LRXint32t *sub,
                              LRXrealt *viol) {
  int32_t r = listprologue(task, whichsol, num, sub, task ? task->numcone : 0);
  if (r) return r;
  // Checked after listprologue, so a bad list or an undefined solution is reported first. The dual
  // cone members are taken from snx, which only the interior solution has.
  if (whichsol == LRX_SOL_BAS) return lrxres_report_err_no_snx_for_bas_sol(__FILE__, __LINE__, task);
  if (whichsol == LRX_SOL_ITG) return lrxres_report_err_no_dual_for_itg_sol(__FILE__, __LINE__, task);
  const double *snx = lyraxsol_getsnx(task, whichsol);
  const double s = sensefactor(task);
  for (int32_t k = 0; k < num && !r; k++) {
    double v = 0.0;
    // primal = 0 asks for the dual cone, and s turns the signs of snx for a maximization task.
    r = taskconeviolation(task, sub ? sub[k] : k, snx, 0, s, &v);
    if (!r && viol) viol[k] = v;
  }
  return r;
}

LRXrescodee LRX_getprimalobj(LRXtask_t task, LRXint32t whichsol, LRXrealt *primalobj) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  // Quadratic terms and conic data together are refused before the solution number is looked at.
  if (hasquaddata(task) && lyraxdat_hasconicdata(task))
    return lrxres_report_err_mixed_conic_and_nl(__FILE__, __LINE__, task);
  if ((r = lyraxsys_checkwhichsol(task, whichsol))) return r;
  if (!lyraxsol_isdefined(task, whichsol)) return lrxres_report_err_undef_solution(__FILE__, __LINE__, task, whichsol);
  double v = -1e30;
  // The placeholder -1e30 is written before the computation; once past the checks above, the
  // output is therefore set even if the evaluation fails.
  if (primalobj) *primalobj = v;
  r = lyraxco_getprimalobj(task, whichsol, &v);
  // Adds the quadratic part of the objective, half of x'Q^o x, which is block -1.
  if (!r && hasquaddata(task)) v += 0.5 * qform(task, -1, lyraxsol_getxx(task, whichsol));
  if (primalobj) *primalobj = v;
  return r;
}

LRXrescodee LRX_getdualobj(LRXtask_t task, LRXint32t whichsol, LRXrealt *dualobj) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if (hasquaddata(task) && lyraxdat_hasconicdata(task))
    return lrxres_report_err_mixed_conic_and_nl(__FILE__, __LINE__, task);
  // Comes before the solution number check, and before the defined test, so an integer solution is
  // refused whether or not it exists.
  if (whichsol == LRX_SOL_ITG) return lrxres_report_err_no_dual_for_itg_sol(__FILE__, __LINE__, task);
  if ((r = lyraxsys_checkwhichsol(task, whichsol))) return r;
  if (!lyraxsol_isdefined(task, whichsol)) return lrxres_report_err_undef_solution(__FILE__, __LINE__, task, whichsol);
  double v = 1e30;
  if (dualobj) *dualobj = v;
  r = lyraxco_getdualobj(task, whichsol, &v);
  if (!r && hasquaddata(task)) {
    const double *xx = lyraxsol_getxx(task, whichsol), *y = lyraxsol_gety(task, whichsol);
    // The quadratic terms enter the dual objective as -1/2 x'Q^o x + 1/2 sum_i y_i x'Q^i x. With
    // an objective form of 8 and one constraint with y = 0.5 and form 4, v changes by -4 + 1 = -3.
    v -= 0.5 * qform(task, -1, xx);
    for (int32_t i = 0; i < task->numcon; i++) v += 0.5 * y[i] * qform(task, i, xx);
  }
  if (dualobj) *dualobj = v;
  return r;
}

LRXrescodee LRX_getprimalsolutionnorms(LRXtask_t task, LRXint32t whichsol, LRXrealt *nrmxc, LRXrealt *nrmxx,
                                       LRXrealt *nrmbarx) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if ((r = lyraxsys_checkwhichsol(task, whichsol))) return r;
  if (!lyraxsol_isdefined(task, whichsol)) return lrxres_report_err_undef_solution(__FILE__, __LINE__, task, whichsol);
  // The norms are largest absolute values, so an empty array gives 0. A null output is skipped.
  if (nrmxc) *nrmxc = largestabs(task, task->numcon, lyraxsol_getxc(task, whichsol));
  if (nrmxx) *nrmxx = largestabs(task, task->numvar, lyraxsol_getxx(task, whichsol));
  if (nrmbarx) {
    *nrmbarx = 0.0;
    // Matrix values belong to the interior solution alone; the other solutions keep the 0 just
    // written.
    if (whichsol == LRX_SOL_ITR) {
      const int64_t nb = lyraxsol_numbarentries(task);
      if (!lyraxsol_resizebarx(task, nb)) return lrxres_report_err_space(__FILE__, __LINE__, task);
      *nrmbarx = largestabs(task, nb, lyraxsol_getbarx(task, whichsol));
    }
  }
  return 0;
}

LRXrescodee LRX_getdualsolutionnorms(LRXtask_t task, LRXint32t whichsol, LRXrealt *nrmy, LRXrealt *nrmslc,
                                     LRXrealt *nrmsuc, LRXrealt *nrmslx, LRXrealt *nrmsux, LRXrealt *nrmsnx,
                                     LRXrealt *nrmbars) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if ((r = lyraxsys_checkwhichsol(task, whichsol))) return r;
  if (!lyraxsol_isdefined(task, whichsol)) return lrxres_report_err_undef_solution(__FILE__, __LINE__, task, whichsol);
  const int32_t w = whichsol, m = task->numcon, n = task->numvar;
  // For the integer solution every dual norm is reported as 0 instead of raising the error that
  // LRX_getdualobj raises.
  const bool d = w != LRX_SOL_ITG;
  if (nrmy) *nrmy = d ? largestabs(task, m, lyraxsol_gety(task, w)) : 0.0;
  if (nrmslc) *nrmslc = d ? largestabs(task, m, lyraxsol_getslc(task, w)) : 0.0;
  if (nrmsuc) *nrmsuc = d ? largestabs(task, m, lyraxsol_getsuc(task, w)) : 0.0;
  if (nrmslx) *nrmslx = d ? largestabs(task, n, lyraxsol_getslx(task, w)) : 0.0;
  if (nrmsux) *nrmsux = d ? largestabs(task, n, lyraxsol_getsux(task, w)) : 0.0;
  if (nrmsnx) *nrmsnx = w == LRX_SOL_ITR ? largestabs(task, n, lyraxsol_getsnx(task, w)) : 0.0;
  if (nrmbars) {
    *nrmbars = 0.0;
    // The storage is sized to the current entry count before bars is fetched, as for barx above.
    if (w == LRX_SOL_ITR && task->numbarvar > 0) {
      const int64_t nb = lyraxsol_numbarentries(task);
      if (!lyraxsol_resizebarx(task, nb)) return lrxres_report_err_space(__FILE__, __LINE__, task);
      *nrmbars = largestabs(task, nb, lyraxsol_getbars(task, w));
    }
  }
  return 0;
}

// Collects objectives and largest violations in one call. A figure that fails becomes -1 and the
// remaining ones are still computed; the return value is the first error met. Figures that do not
// apply to the solution stay 0.
LRXrescodee LRX_getsolutioninfo(LRXtask_t task, LRXint32t whichsol, LRXrealt *pobj, LRXrealt *pviolcon,
                                LRXrealt *pviolvar, LRXrealt *pviolbarvar, LRXrealt *pviolcone, LRXrealt *pviolitg,
                                LRXrealt *dobj, LRXrealt *dviolcon, LRXrealt *dviolvar, LRXrealt *dviolbarvar,
                                LRXrealt *dviolcone) {
  double *outs[] = {pobj, pviolcon, pviolvar, pviolbarvar, pviolcone, pviolitg, dobj, dviolcon, dviolvar, dviolbarvar, dviolcone};
  // Done before any check, so an early error return leaves zeros in the outputs and not undefined
  // values.
  for (double *o : outs)
    if (o) *o = 0.0;
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if (hasquaddata(task) && lyraxdat_hasconicdata(task))
    return lrxres_report_err_mixed_conic_and_nl(__FILE__, __LINE__, task);
  if ((r = lyraxsys_checkwhichsol(task, whichsol))) return r;
  if (!lyraxsol_isdefined(task, whichsol)) return lrxres_report_err_undef_solution(__FILE__, __LINE__, task, whichsol);
  const int32_t w = whichsol, n = task->numvar, p = task->numbarvar, K = task->numcone;
  // Done once up front for the interior solution; if it fails nothing can be computed, and every
  // output becomes -1.
  if (w == LRX_SOL_ITR && !lyraxsol_resizebarx(task, lyraxsol_numbarentries(task))) {
    for (double *o : outs)
      if (o) *o = -1.0;
    return lrxres_report_err_space(__FILE__, __LINE__, task);
  }
  int32_t first = 0;
  // Remembers the first nonzero code, so that a later failure does not hide it.
  auto keep = [&first](int32_t code) {
    if (!first) first = code;
  };
  double v = 0.0;
  if (pobj) {
    int32_t c = LRX_getprimalobj(task, w, &v);
    *pobj = c ? -1.0 : v;
    keep(c);
  }
  if (dobj && w != LRX_SOL_ITG) {
    int32_t c = LRX_getdualobj(task, w, &v);
    *dobj = c ? -1.0 : v;
    keep(c);
  }
  const bool duals = w != LRX_SOL_ITG;
  int32_t status = 0;
  // The rows' and columns' figures are taken as running maxima, with no list
  // of the items; the matrix variables' come as lists.
  double *pb = nullptr, *db = nullptr;
  double lpc = 0.0, lpv = 0.0, ldc = 0.0, ldv = 0.0;
  // Captures status by reference, so a failed allocation is seen by the test before
  // computeviolations.
  auto take = [&](double **a, int32_t cnt) {
    *a = static_cast<double *>(lyraxbuf_alloc(__FILE__, __LINE__, task, cnt > 0 ? cnt : 1, sizeof(double), &status));
  };
  // Lists are taken only where a figure is wanted and applies: pb not for the basic solution, db
  // for the interior one alone. A null list then tells computeviolations to skip that kind.
  if (pviolbarvar && w != LRX_SOL_BAS) take(&pb, p);
  if (w == LRX_SOL_ITR && dviolbarvar) take(&db, p);
  // Each violout has no list and, if the figure is wanted, the address of a maximum that starts at
  // 0. An output that is null gives an unwanted violout and costs no loop.
  const violout pc{nullptr, pviolcon ? &lpc : nullptr}, pv{nullptr, pviolvar ? &lpv : nullptr};
  const violout dc{nullptr, duals && dviolcon ? &ldc : nullptr}, dv{nullptr, duals && dviolvar ? &ldv : nullptr};
  if (!status) status = computeviolations(task, w, pc, pv, pb, dc, dv, db);
  // Leaves the output as it is when there is no array, so its earlier 0 or -1 stands.
  auto result = [&](double *out, double *arr, int32_t cnt) {
    if (!out || !arr) return;
    *out = status ? -1.0 : largestabs(task, cnt, arr);
  };
  auto largest = [&](double *out, double v) {
    if (out) *out = status ? -1.0 : v;
  };
  // All six figures come from one computation and fail together. This loop also covers outputs
  // whose list was not allocated, which result() would pass over.
  if (status) {
    for (double *o : {pviolcon, pviolvar, pviolbarvar, dviolcon, dviolvar, dviolbarvar})
      if (o) *o = -1.0;
  }
  largest(pviolcon, lpc);
  largest(pviolvar, lpv);
  if (w != LRX_SOL_BAS) result(pviolbarvar, pb, p);
  if (duals) {
    largest(dviolcon, ldc);
    largest(dviolvar, ldv);
  }
  if (w == LRX_SOL_ITR) result(dviolbarvar, db, p);
  keep(status);
  // The lambdas have read the lists by now. A list that was not taken is still null here.
  for (double **a : {&pb, &db}) lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(a));

  // Cone violations are skipped for the basic solution, whose figure stays 0.
  if (pviolcone && w != LRX_SOL_BAS) {
    const double *xx = lyraxsol_getxx(task, w);
    double mx = 0.0;
    int32_t c = 0;
    // Ends at the first failing cone; the maximum so far is then discarded and -1 reported.
    for (int32_t k = 0; k < K && !c; k++) {
      double cv = 0.0;
      c = taskconeviolation(task, k, xx, 1, 1.0, &cv);
      mx = maxd(mx, cv);
    }
    *pviolcone = c ? -1.0 : mx;
    keep(c);
  }
  // Needs snx, so it applies to the interior solution only. Uses the dual cones and the sense
  // factor as LRX_getdviolcones does.
  if (dviolcone && w == LRX_SOL_ITR) {
    const double *snx = lyraxsol_getsnx(task, w);
    const double s = sensefactor(task);
    double mx = 0.0;
    int32_t c = 0;
    for (int32_t k = 0; k < K && !c; k++) {
      double cv = 0.0;
      c = taskconeviolation(task, k, snx, 0, s, &cv);
      mx = maxd(mx, cv);
    }
    *dviolcone = c ? -1.0 : mx;
    keep(c);
  }
  if (pviolitg && w == LRX_SOL_ITG) {
    const double *xx = lyraxsol_getxx(task, w);
    double mx = 0.0;
    for (int32_t j = 0; j < n; j++) {
      if (lyraxdat_getvartype(task, j) != LRX_VAR_TYPE_INT) continue;
      const double x = xx[j];
      // Distance to the nearest integer: x = 2.3 has 0.3 below and 0.7 above, so 0.3 counts. For a
      // whole number both differences are 0. Variables not of integer type were skipped above.
      mx = maxd(mx, std::fmin(x - std::floor(x), std::ceil(x) - x));
    }
    *pviolitg = mx;
  }
  return first;
}

// Computes all figures of one solution first and then files them under the information items of
// that solution.
LRXrescodee LRX_updatesolutioninfo(LRXtask_t task, LRXint32t whichsol) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if ((r = lyraxsys_checkwhichsol(task, whichsol))) return r;
  if (!lyraxsol_isdefined(task, whichsol)) return lrxres_report_err_undef_solution(__FILE__, __LINE__, task, whichsol);
  const int32_t w = whichsol;
  // Left without initial values because LRX_getsolutioninfo sets every non-null output to 0 before
  // its first check.
  double pobj, pcon, pvar, pbar, pcone, pitg, dobj, dcon, dvar, dbar, dcone;
  r = LRX_getsolutioninfo(task, w, &pobj, &pcon, &pvar, &pbar, &pcone, &pitg, &dobj, &dcon, &dvar, &dbar, &dcone);
  double nxc = 0, nxx = 0, nbarx = 0, ny = 0, nslc = 0, nsuc = 0, nslx = 0, nsux = 0, nsnx = 0, nbars = 0;
  if (!r) r = LRX_getprimalsolutionnorms(task, w, &nxc, &nxx, &nbarx);
  // Skipped for the integer solution, which files no dual norms below.
  if (!r && w != LRX_SOL_ITG) r = LRX_getdualsolutionnorms(task, w, &ny, &nslc, &nsuc, &nslx, &nsux, &nsnx, &nbars);
  // Returns before the first item is written, so a failure leaves the information items of an
  // earlier update unchanged.
  if (r) return r;
  const int32_t prosta = lyraxsol_getprosta(task, w), solsta = lyraxsol_getsolsta(task, w);
  auto d = [task](int32_t item, double v) { lyraxinfo_putdinf(task, item, v); };
  switch (w) {
    // The interior solution files every figure except the integrality violation.
    case LRX_SOL_ITR:
      lyraxinfo_putiinf(task, LRX_IINF_SOL_ITR_PROSTA, prosta);
      lyraxinfo_putiinf(task, LRX_IINF_SOL_ITR_SOLSTA, solsta);
      d(LRX_DINF_SOL_ITR_PRIMAL_OBJ, pobj);
      d(LRX_DINF_SOL_ITR_PVIOLCON, pcon);
      d(LRX_DINF_SOL_ITR_PVIOLVAR, pvar);
      d(LRX_DINF_SOL_ITR_PVIOLBARVAR, pbar);
      d(LRX_DINF_SOL_ITR_PVIOLCONES, pcone);
      d(LRX_DINF_SOL_ITR_DUAL_OBJ, dobj);
      d(LRX_DINF_SOL_ITR_DVIOLCON, dcon);
      d(LRX_DINF_SOL_ITR_DVIOLVAR, dvar);
      d(LRX_DINF_SOL_ITR_DVIOLBARVAR, dbar);
      d(LRX_DINF_SOL_ITR_DVIOLCONES, dcone);
      d(LRX_DINF_SOL_ITR_NRM_XC, nxc);
      d(LRX_DINF_SOL_ITR_NRM_XX, nxx);
      d(LRX_DINF_SOL_ITR_NRM_BARX, nbarx);
      d(LRX_DINF_SOL_ITR_NRM_Y, ny);
      d(LRX_DINF_SOL_ITR_NRM_SLC, nslc);
      d(LRX_DINF_SOL_ITR_NRM_SUC, nsuc);
      d(LRX_DINF_SOL_ITR_NRM_SLX, nslx);
      d(LRX_DINF_SOL_ITR_NRM_SUX, nsux);
      d(LRX_DINF_SOL_ITR_NRM_SNX, nsnx);
      d(LRX_DINF_SOL_ITR_NRM_BARS, nbars);
      break;
    // The basic solution has no matrix or cone items, so pbar, pcone, dbar and dcone are dropped
    // here.
    case LRX_SOL_BAS:
      lyraxinfo_putiinf(task, LRX_IINF_SOL_BAS_PROSTA, prosta);
      lyraxinfo_putiinf(task, LRX_IINF_SOL_BAS_SOLSTA, solsta);
      d(LRX_DINF_SOL_BAS_PRIMAL_OBJ, pobj);
      d(LRX_DINF_SOL_BAS_PVIOLCON, pcon);
      d(LRX_DINF_SOL_BAS_PVIOLVAR, pvar);
      d(LRX_DINF_SOL_BAS_DUAL_OBJ, dobj);
      d(LRX_DINF_SOL_BAS_DVIOLCON, dcon);
      d(LRX_DINF_SOL_BAS_DVIOLVAR, dvar);
      d(LRX_DINF_SOL_BAS_NRM_XC, nxc);
      d(LRX_DINF_SOL_BAS_NRM_XX, nxx);
      d(LRX_DINF_SOL_BAS_NRM_Y, ny);
      d(LRX_DINF_SOL_BAS_NRM_SLC, nslc);
      d(LRX_DINF_SOL_BAS_NRM_SUC, nsuc);
      d(LRX_DINF_SOL_BAS_NRM_SLX, nslx);
      d(LRX_DINF_SOL_BAS_NRM_SUX, nsux);
      break;
    // lyraxsys_checkwhichsol has accepted w, so what remains is the integer solution. It files
    // primal figures and the integrality violation but nothing dual.
    default:
      lyraxinfo_putiinf(task, LRX_IINF_SOL_ITG_PROSTA, prosta);
      lyraxinfo_putiinf(task, LRX_IINF_SOL_ITG_SOLSTA, solsta);
      d(LRX_DINF_SOL_ITG_PRIMAL_OBJ, pobj);
      d(LRX_DINF_SOL_ITG_PVIOLCON, pcon);
      d(LRX_DINF_SOL_ITG_PVIOLVAR, pvar);
      d(LRX_DINF_SOL_ITG_PVIOLBARVAR, pbar);
      d(LRX_DINF_SOL_ITG_PVIOLCONES, pcone);
      d(LRX_DINF_SOL_ITG_PVIOLITG, pitg);
      d(LRX_DINF_SOL_ITG_NRM_XC, nxc);
      d(LRX_DINF_SOL_ITG_NRM_XX, nxx);
      d(LRX_DINF_SOL_ITG_NRM_BARX, nbarx);
      break;
  }
  return 0;
}

}  // extern "C"
