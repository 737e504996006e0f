// The quadratic road: the task reformulated into cones, solved by the conic
// driver while its progress is shown as interior-point progress in the
// task's terms, and the conic solution mapped back into the task's interior
// solution (status keys, values, activities with their quadratic parts,
// duals in the task's own scale and sign, and the variables of a primal
// infeasibility certificate).
#include "lyrax/lyraxqo.h"

#include <cmath>
#include <initializer_list>

#include "cpub/sysenv.h"
#include "lyrax.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxbuf.h"
#include "lyrax/lyraxcoutil.h"
#include "lyrax/lyraxdat.h"
#include "lyrax/lyraxdef.h"
#include "lyrax/lyraxinfo.h"
#include "lyrax/lyraxlog.h"
#include "lyrax/lyraxparam.h"
#include "lyrax/lyraxq.h"
#include "lyrax/lyraxsol.h"
#include "lyrax/lyraxsys.h"
#include "math/symmat.h"
#include "misc/sort.h"
#include "optimize/optconic.h"

namespace {

// The relative gap tolerance of the solve that follows an end the task's
// optimality check refused, as a factor of the task's own: the cone's duals
// come within the dual tolerance once the complementarity has fallen by
// roughly the square of the factor they were off (1e-8 gives 1e-14).
constexpr double kRefusedGapFactor = 1e-6;

// The feasibility tolerances of a last solve, as factors of the task's own,
// when the tighter gap alone did not give an optimum the check accepts: the
// method lets a residual grow while it stays below its tolerance (measured
// on the scaled problem), so an end can meet the gap and still leave the
// task's dual rows off by more than the check allows (STCQP2: 2.3e-7
// against 2.1e-8, and the solve with the tighter gap stopped on a failed
// factorization). The tighter feasibility tolerances hold the residuals to
// that many times less throughout.
constexpr double kRefusedFeasFactor = 1e-2;

// The gap factor of the first of those solves, milder: chasing the tighter
// gap, the method can stall with its dual residual grown past the point the
// task needs (LISWET4: the scaled dual residual 1.4e-8 at a gap of 1e-13,
// 5.9e-7 at the stall), while a solve that stops at the milder gap ends
// within it. Where the milder gap is not enough (HS21) the tighter one
// follows.
constexpr double kRefusedMildGapFactor = 1e-4;

// Internal solution statuses of a primal infeasibility certificate and of a
// primal ill-posedness certificate.
bool primalcertificate(int32_t solsta) { return solsta == 5 || solsta == 12; }
bool certificate(int32_t solsta) { return primalcertificate(solsta) || solsta == 14; }

// Work arrays of the certificate's back solve, from the task allocator.
struct certwork {
  int32_t *pool = nullptr, *subi = nullptr, *subj = nullptr;
  int64_t *pos = nullptr;
  double *val = nullptr, *tmp = nullptr, *z = nullptr;
  void release(lyraxtask *task) {
    for (void *p : {(void *)pool, (void *)subi, (void *)subj, (void *)pos, (void *)val, (void *)tmp, (void *)z})
      if (p) LRX_freetask(task, p);
  }
};

// F F' x = r in place over the factor's columns, F's columns led by their
// diagonal. A column without its diagonal first (emptied by a perturbed
// pivot) is skipped and its variable set to 0.
void factorsolve(int32_t columns, const int32_t *colvar, const int64_t *colstart, const int32_t *rowidx,
                 const double *values, double *x) {
  auto usable = [&](int32_t k) {
    const int64_t s = colstart[k];
    return s < colstart[k + 1] && rowidx[s] == colvar[k] && values[s] != 0.0;
  };
  for (int32_t k = 0; k < columns; k++) {
    const int32_t v = colvar[k];
    if (!usable(k)) {
      x[v] = 0.0;
      continue;
    }
    const int64_t s = colstart[k];
    x[v] /= values[s];
    for (int64_t e = s + 1; e < colstart[k + 1]; e++) x[rowidx[e]] -= x[v] * values[e];
  }
  for (int32_t k = columns - 1; k >= 0; k--) {
    const int32_t v = colvar[k];
    if (!usable(k)) {
      x[v] = 0.0;
      continue;
    }
    const int64_t s = colstart[k];
    double sum = 0.0;
    for (int64_t e = s + 1; e < colstart[k + 1]; e++) sum += values[e] * x[rowidx[e]];
    x[v] = (x[v] - sum) / values[s];
  }
}

// The variables of a primal infeasibility certificate: with M the lower
// triangle of the sum of -y_k Q_k over the rows whose dual is nonzero and z
// the duals of their added rows, x = -M^-1 (A_c' z) over the task's
// variables; x = 0 when no such row has quadratic terms.
int32_t certificatex(lyraxtask *task, lyraxqoconic *P, int32_t numcon, int32_t numvar) {
  sysenv *sys = lyraxsys_getsysenv(task);
  int64_t total = 0;
  int32_t r = 0;
  for (int32_t k = 0; k < numcon && !r; k++) {
    int64_t nq = 0;
    if (P->y[k] != 0.0) r = LRX_getnumqconknz64(task, k, &nq);
    total += nq;
    SYSENV_ASSERT(sys, total >= 0);
  }
  if (r) return r;
  if (numcon == 0 || total == 0) {
    for (int32_t j = 0; j < P->numvar; j++) P->xx[j] = 0.0;
    return 0;
  }
  certwork w;
  w.pool = static_cast<int32_t *>(LRX_calloctask(task, 5 * total + 2 * (int64_t)P->numvar, sizeof(int32_t)));
  w.pos = static_cast<int64_t *>(LRX_calloctask(task, total, sizeof(int64_t)));
  w.subi = static_cast<int32_t *>(LRX_calloctask(task, total, sizeof(int32_t)));
  w.subj = static_cast<int32_t *>(LRX_calloctask(task, total, sizeof(int32_t)));
  w.val = static_cast<double *>(LRX_calloctask(task, total, sizeof(double)));
  w.tmp = static_cast<double *>(LRX_calloctask(task, total, sizeof(double)));
  w.z = static_cast<double *>(LRX_calloctask(task, P->numcon > 0 ? P->numcon : 1, sizeof(double)));
  if (!w.pool || !w.pos || !w.subi || !w.subj || !w.val || !w.tmp || !w.z) {
    w.release(task);
    return lrxres_report_err_space(__FILE__, __LINE__, task);
  }
  int64_t surp = total;
  for (int32_t k = 0; k < numcon && !r; k++) {
    const double yk = P->y[k];
    if (yk == 0.0) continue;
    int64_t got = 0;
    const int64_t at = total - surp;
    r = LRX_getqconk64(task, k, total, &surp, &got, w.subi, w.subj, w.val);
    for (int64_t e = at; e < at + got && !r; e++) w.val[e] *= -yk;
    if (!r && P->conofcon[k + 1] > 0)
      for (int32_t q = P->qrowbeg[k]; q < P->qrowbeg[k] + P->qrowcnt[k]; q++) w.z[q] = P->y[q];
  }
  SYSENV_ASSERT(sys, r || surp == 0);
  lyraxqofac *rec = nullptr;
  int64_t merged = 0;
  if (!r) {
    for (int64_t e = 0; e < total; e++) w.pos[e] = e;
    sort_twokeys(sys, P->numvar, P->numvar, total, w.subj, w.subi, w.pos, 0, 5 * total + 2 * (int64_t)P->numvar,
                 w.pool);
    for (int64_t e = 0; e < total; e++) w.tmp[e] = w.val[w.pos[e]];
    for (int64_t e = 0; e < total; e++) {
      if (merged > 0 && w.subi[merged - 1] == w.subi[e] && w.subj[merged - 1] == w.subj[e]) {
        w.tmp[merged - 1] += w.tmp[e];
        continue;
      }
      w.subi[merged] = w.subi[e];
      w.subj[merged] = w.subj[e];
      w.tmp[merged++] = w.tmp[e];
    }
    r = lyraxqo_faccreate(task, numvar, merged, &rec);
  }
  int32_t psd = 0;
  double pert = 0.0;
  if (!r) r = lyraxqo_factorize(rec, numvar, merged, w.subi, w.subj, w.tmp, 1e-12, 1e-14, &psd, &pert);
  if (!r && psd) {
    for (int32_t j = 0; j < numvar; j++) {
      double s = 0.0;
      for (int64_t e = P->aptrb[j]; e < P->aptre[j]; e++) s += P->aval[e] * w.z[P->asub[e]];
      P->xx[j] = s;
    }
    int32_t columns = 0;
    const int32_t *colvar = nullptr, *rowidx = nullptr;
    const int64_t *colstart = nullptr;
    const double *values = nullptr;
    lyraxqo_facget(rec, &columns, &colvar, &colstart, &rowidx, &values);
    factorsolve(columns, colvar, colstart, rowidx, values, P->xx);
    for (int32_t j = 0; j < numvar; j++) P->xx[j] = -P->xx[j];
  } else if (!r) {
    P->solsta = 0;
    r = lrxres_report_err_final_solution(__FILE__, __LINE__, task);
  }
  lyraxqo_facdestroy(task, &rec);
  w.release(task);
  return r;
}

// Whether the gap between the task's primal objective c'x + x'Qx/2 and its
// dual objective -x'Qx/2 + the bounds times their duals is within the
// relative gap tolerance, in the task's units (h turns a conic dual into the
// task's, the sense taken as a minimization). The conic test measures the
// gap of the conic problem, whose objective term w only bounds x'Qx/2 and
// whose cone duals need not lie on their ray: with two threads CONT-101
// ended with the task's gap 1.9e-7 of its objective. Out of space the gap
// is not measured.
bool taskgapholds(lyraxtask *task, const lyraxqoconic *P, int32_t numcon, int32_t numvar, double h, double tol,
                  double *primalobj) {
  int64_t nq = 0;
  if (LRX_getnumqobjnz64(task, &nq) != 0 || nq < 0) return true;
  const int64_t cap = nq > 0 ? nq : 1;
  int32_t *qi = static_cast<int32_t *>(LRX_calloctask(task, 2 * cap, sizeof(int32_t)));
  double *qv = static_cast<double *>(LRX_calloctask(task, cap, sizeof(double)));
  bool holds = true;
  int64_t surp = nq, got = 0;
  if (qi && qv && LRX_getqobj64(task, nq, &surp, &got, qi, qi + cap, qv) == 0) {
    int32_t sense = LRX_OBJECTIVE_SENSE_MINIMIZE;
    LRX_getobjsense(task, &sense);
    const double sign = sense == LRX_OBJECTIVE_SENSE_MAXIMIZE ? -1.0 : 1.0;
    double xqx = 0.0;
    for (int64_t e = 0; e < got; e++) {
      const int32_t i = qi[e], j = qi[cap + e];
      xqx += (i == j ? 1.0 : 2.0) * qv[e] * P->xx[i] * P->xx[j];
    }
    xqx *= sign;
    const double cfix = P->objfix / P->objscale;
    double pobj = cfix + xqx / 2.0, bounds = 0.0;
    for (int32_t j = 0; j < numvar; j++) pobj += P->c[j] / P->objscale * P->xx[j];
    auto side = [&](int32_t bk, double bl, double bu, double sl, double su) {
      if (bk == LRX_BK_LO || bk == LRX_BK_FX || bk == LRX_BK_RA) bounds += sl * bl;
      if (bk == LRX_BK_UP || bk == LRX_BK_FX || bk == LRX_BK_RA) bounds -= su * bu;
    };
    for (int32_t i = 0; i < numcon; i++) side(P->bkc[i], P->blc[i], P->buc[i], P->slc[i], P->suc[i]);
    for (int32_t j = 0; j < numvar; j++) side(P->bkx[j], P->blx[j], P->bux[j], P->slx[j], P->sux[j]);
    const double dobj = cfix - xqx / 2.0 + h * bounds;
    holds = !(std::fabs(pobj - dobj) > tol * std::fmax(1.0, std::fabs(pobj)));
    *primalobj = pobj;
  }
  for (void *p : {(void *)qi, (void *)qv})
    if (p) LRX_freetask(task, p);
  return holds;
}

// The conic duals y with those of the rows that tie a cone's members to x
// replaced by their values on the cone's complementarity ray.
void rayduals(const lyraxqoconic *P, double *ideal) {
  for (int32_t i = 0; i < P->numcon; i++) ideal[i] = P->y[i];
  for (int32_t b = 0; b < P->numcone; b++) {
    const int32_t *mem = P->conesub + P->conebeg[b];
    const int32_t rot = P->conetype[b] == LRX_CT_RQUAD, L = P->coneend[b] - P->conebeg[b];
    const double head = P->xx[mem[0]];
    if (!(head > 0.0)) continue;
    const double g = (rot ? P->snx[mem[1]] : P->snx[mem[0]]) / head;
    for (int32_t q = rot ? 2 : 1; q < L; q++) {
      const int32_t v = mem[q];
      if (P->aptre[v] - P->aptrb[v] == 1) ideal[P->asub[P->aptrb[v]]] = P->xx[v] * g / P->aval[P->aptrb[v]];
    }
  }
}

// The conic duals times this are the task's.
double taskdualscale(const lyraxqoconic *P) {
  return std::fabs((P->normobj ? P->xx[P->conesub[P->conebeg[P->conofcon[0] - 1]]] : 1.0) / P->objscale);
}

// Whether an optimal conic solution is an optimum of the quadratic problem
// in its own terms. The task's dual rows c + Qx - A'y - slx + sux meet the
// conic dual rows only where each cone's duals lie on the ray that
// complementarity gives (s_y = -y s_w / r in a rotated cone, -y s_t / t in
// a quadratic one): there the added rows' duals carry Qx. The conic test
// does not see how far they are off that ray; a solve of the presolved
// problem has ended with its conic residuals at 1e-10 and its cone duals
// 3e-6 off the ray, which left the task's dual rows off by 5e-5 (DUAL4).
// So the added rows' duals are replaced by their values on the ray, and the
// task's conditions are measured in its own units (a conic dual times
// s / objscale is the task's, s the norm variable t under a norm cone, else
// 1): its dual rows against their largest term, its bound duals' signs to
// the same limit, each row's and variable's bound against its own size, the
// activities the solution reports against A x, y = slc - suc, and for a
// quadratic objective the gap between the task's primal and dual objectives.
//
// The limits are kTaskCondFactor times the method's tolerances (and a tenth
// of the dual tolerance for y = slc - suc, which holds by definition where
// the others hold only to a tolerance). The method meets its tolerances on
// the scaled problem relative to its largest terms, so an end it accepts
// may leave a single row, column or the task's gap a few times its
// tolerance off in that item's own terms; at the tolerances themselves the
// check refused such ends, and the solves that follow a refused end did not
// reach them either: with two threads CONT-100 (the task's gap 3.0 times the
// gap tolerance), LASER (dual rows 1.2 times), QBEACONF, QETAMACR and
// QCAPRI (a row or column 1.1, 4.1 and 6.0 times its bound's), QSHIP12L and
// STADAT1 (activities 2.1 and 1.3 times) then ended as stalls, with one
// thread HS35MOD (gap 2.1), LASER and QETAMACR. The ends refused at ten
// times were off by just over ten times (CONT-100's gap with one thread) up
// to 4.1e4 times (QISRAEL's activities with one thread), HUES-MOD's dual
// rows by 950 times.
constexpr double kTaskCondFactor = 10.0;
constexpr double kTaskSplitFactor = 0.1;

// Which of the task's conditions an end meets (out of space: all), and the
// task's primal objective when the gap was measured (else 0).
struct taskconditions {
  bool dual = true, primal = true, gap = true;
  double pobj = 0.0;
  bool all() const { return dual && primal && gap; }
};

taskconditions measureconditions(lyraxtask *task, const lyraxqoconic *P, const conicparam *par, int32_t numcon,
                                 int32_t numvar) {
  taskconditions held;
  double *ideal = static_cast<double *>(LRX_calloctask(task, 2 * (int64_t)P->numcon + 1, sizeof(double)));
  if (!ideal) return held;
  double *ax = ideal + P->numcon;
  rayduals(P, ideal);
  const double h = taskdualscale(P);
  // The residuals are measured against the largest term they sum: c_j,
  // (A'y)_j over the task's rows, the added rows' part (which carries
  // (Qx)_j), slx_j and sux_j, and at least one unit of the task's: under
  // the norm cone of HUES-MOD's objective the conic duals are the task's
  // divided by t = 8.3e3, and a floor of one conic unit let its dual rows
  // pass off by 950 times the dual tolerance. A row's dual itself is no
  // term of any column's residual: with two threads CVXQP3_M ended with its
  // dual rows off by 8e-3 where its largest |y| of 2.6e6 set the limit at
  // 2.6e-2, while no term of a column exceeded 1.9e4.
  double dsize = 0.0, dres = 0.0, split = 0.0;
  for (int32_t j = 0; j < numvar; j++) {
    const double rj =
        optconic_dualresidual(j, P->c[j], P->aptrb, P->aptre, P->asub, P->aval, ideal, P->slx, P->sux, nullptr);
    dres = std::fmax(dres, std::fabs(rj));
    double aty = 0.0, added = 0.0;
    for (int64_t e = P->aptrb[j]; e < P->aptre[j]; e++)
      (P->asub[e] < numcon ? aty : added) += P->aval[e] * ideal[P->asub[e]];
    dsize = std::fmax(dsize, std::fmax(std::fabs(P->c[j]), std::fmax(std::fabs(P->slx[j]), std::fabs(P->sux[j]))));
    dsize = std::fmax(dsize, std::fmax(std::fabs(aty), std::fabs(added)));
  }
  // Free rows report y = slc = suc = 0 (the mapping sets them).
  for (int32_t i = 0; i < numcon; i++)
    if (P->bkc[i] != LRX_BK_FR) split = std::fmax(split, std::fabs(P->y[i] - (P->slc[i] - P->suc[i])));
  // The bound duals: nonnegative on a finite bound and zero on an infinite
  // one (which no other item sees: its dual enters the dual rows, but a
  // second dual of the same column can make up for it, and it has no term
  // in the gap). The dual rows and the gap hold only the difference
  // slx - sux of a fixed column or row, so a pair of negative duals with the
  // right difference passes them. Free rows are left out as for the split.
  double wrongsign = 0.0;
  auto signs = [&](int32_t bk, double sl, double su) {
    const bool lo = bk == LRX_BK_LO || bk == LRX_BK_FX || bk == LRX_BK_RA;
    const bool up = bk == LRX_BK_UP || bk == LRX_BK_FX || bk == LRX_BK_RA;
    wrongsign = std::fmax(wrongsign, std::fmax(lo ? -sl : std::fabs(sl), up ? -su : std::fabs(su)));
  };
  for (int32_t i = 0; i < numcon; i++)
    if (P->bkc[i] != LRX_BK_FR) signs(P->bkc[i], P->slc[i], P->suc[i]);
  for (int32_t j = 0; j < numvar; j++) signs(P->bkx[j], P->slx[j], P->sux[j]);
  const double dlimit = par->toldfeas * std::fmax(1.0, h * dsize);
  const bool dualholds = par->toldfeas <= 0.0 || (h * dres <= kTaskCondFactor * dlimit &&
                                                   h * split <= kTaskSplitFactor * dlimit &&
                                                   !(h * wrongsign > kTaskCondFactor * dlimit));
  // Each bound against its own size: a limit set by the largest bound over
  // all rows let rows and variables pass off their own bounds by 2.3e3
  // times the primal tolerance (QSHARE1B's row 50, one thread). The
  // activities of every conic row come from x (the task's rows first), and
  // the activities the solution reports must be those: QISRAEL's were off
  // A x by 4.1e4 times (6.6e3 with two threads).
  optconic_addactivities(P->numvar, P->aptrb, P->aptre, P->asub, P->aval, P->xx, ax);
  double pworst = 0.0;
  auto side = [&](int32_t bk, double v, double bl, double bu) {
    if (bk == LRX_BK_LO || bk == LRX_BK_FX || bk == LRX_BK_RA)
      pworst = std::fmax(pworst, (bl - v) / (1.0 + std::fabs(bl)));
    if (bk == LRX_BK_UP || bk == LRX_BK_FX || bk == LRX_BK_RA)
      pworst = std::fmax(pworst, (v - bu) / (1.0 + std::fabs(bu)));
  };
  for (int32_t i = 0; i < numcon; i++) {
    side(P->bkc[i], ax[i], P->blc[i], P->buc[i]);
    // Free rows and rows with a cone get their activities in the mapping.
    if (P->bkc[i] != LRX_BK_FR && P->conofcon[i + 1] == 0)
      pworst = std::fmax(pworst, std::fabs(P->xc[i] - ax[i]) / (1.0 + std::fabs(ax[i])));
  }
  for (int32_t j = 0; j < numvar; j++) side(P->bkx[j], P->xx[j], P->blx[j], P->bux[j]);
  const bool primalholds = par->tolpfeas <= 0.0 || !(pworst > kTaskCondFactor * par->tolpfeas);
  LRX_freetask(task, ideal);
  held.dual = dualholds;
  held.primal = primalholds;
  // The gap is left to the conic test when the task has quadratic rows.
  held.gap = lyraxdat_hasqcon(task) != 0 || par->tolrelgap <= 0.0 ||
             taskgapholds(task, P, numcon, numvar, h, kTaskCondFactor * par->tolrelgap, &held.pobj);
  return held;
}

}  // namespace

bool lyraxqo_optimumholds(lyraxtask *task, const lyraxqoconic *P, const conicparam *par, int32_t numcon,
                          int32_t numvar) {
  return measureconditions(task, P, par, numcon, numvar).all();
}

namespace {

// The side of its bounds an item of the task ends on, for the refit of the
// duals below: at an interior end each bound's dual times its slack is near
// the complementarity, so the side whose dual exceeds its slack is the one
// that holds. A fixed item is fixed; a free one, or one far from both
// bounds, is free.
enum : int32_t { kSideFree = 0, kSideLower = 1, kSideUpper = 2, kSideFixed = 3 };

int32_t boundside(int32_t bk, double v, double bl, double bu, double sl, double su) {
  if (bk == LRX_BK_FX) return kSideFixed;
  const bool lo = bk == LRX_BK_LO || bk == LRX_BK_RA, up = bk == LRX_BK_UP || bk == LRX_BK_RA;
  const bool atlo = lo && sl > v - bl, atup = up && su > bu - v;
  if (atlo && atup) return sl - (v - bl) >= su - (bu - v) ? kSideLower : kSideUpper;
  return atlo ? kSideLower : atup ? kSideUpper : kSideFree;
}

// The duals of an item on the side it ends on, from its multiplier d
// (slc - suc, or the column's bound dual slx - sux): 0 on a free item.
void sideduals(int32_t side, double d, double *sl, double *su) {
  *sl = side == kSideLower || (side == kSideFixed && d > 0.0) ? d : 0.0;
  *su = side == kSideUpper || (side == kSideFixed && d < 0.0) ? -d : 0.0;
}

// The regularization of the refit's normal equations, relative to each
// diagonal entry: a row whose columns are all at a bound (or that shares
// them with other rows) keeps its dual where the method left it, within
// about this much of the least-squares fit.
constexpr double kRefitRegularization = 1e-10;
// Least-squares passes of the refit, each from the duals of the one before
// (the later ones take up what the rounding of the normal equations left).
constexpr int32_t kRefitPasses = 3;
// Fits of the refit, each on the items its predecessor's step left at their
// bounds.
constexpr int32_t kRefitRounds = 12;
// A dual blocks a step when the step that zeroes it is within this factor
// of the step taken.
constexpr double kRefitBlock = 1.0 + 1e-9;
// The refit is not tried when the normal equations would have more entries
// than this many times the task's rows and columns (a dense column fills
// them): the solve it would replace costs less.
constexpr int64_t kRefitFillFactor = 40;

// Work arrays of the refit, from the task allocator.
struct refitwork {
  double *dbl = nullptr, *tval = nullptr, *aval = nullptr;
  int32_t *ints = nullptr, *ti = nullptr, *tj = nullptr, *acol = nullptr;
  int64_t *rowstart = nullptr;
  lyraxqofac *rec = nullptr;
  void release(lyraxtask *task) {
    lyraxqo_facdestroy(task, &rec);
    for (void *p : {(void *)dbl, (void *)tval, (void *)aval, (void *)ints, (void *)ti, (void *)tj, (void *)acol,
                    (void *)rowstart})
      if (p) LRX_freetask(task, p);
  }
};

}  // namespace

bool lyraxqo_refitduals(lyraxtask *task, lyraxqoconic *P, const conicparam *par, int32_t numcon, int32_t numvar) {
  if (lyraxdat_hasqcon(task) != 0 || numcon > P->numcon || numvar > P->numvar) return false;
  const taskconditions before = measureconditions(task, P, par, numcon, numvar);
  if (!before.primal) return false;
  if (before.all()) return true;
  refitwork w;
  const int64_t m = P->numcon, n = numvar;
  // ideal (m), ax (m), g (n), the free columns' residuals (n), the duals
  // kept (3 numcon + 2 n), then per active row: y, the right-hand side and
  // the accumulator.
  w.dbl = static_cast<double *>(LRX_calloctask(task, 5 * m + 3 * (int64_t)numcon + 4 * n + 1, sizeof(double)));
  // The side of each row and column, each row's active position, a mark
  // per active position.
  w.ints = static_cast<int32_t *>(LRX_calloctask(task, 2 * (int64_t)numcon + n + m + 1, sizeof(int32_t)));
  w.rowstart = static_cast<int64_t *>(LRX_calloctask(task, m + 2, sizeof(int64_t)));
  int64_t anz = 0;  // entries of the task's columns in the task's rows
  for (int32_t j = 0; j < numvar; j++)
    for (int64_t e = P->aptrb[j]; e < P->aptre[j]; e++) anz += P->asub[e] < numcon;
  w.acol = static_cast<int32_t *>(LRX_calloctask(task, anz + 1, sizeof(int32_t)));
  w.aval = static_cast<double *>(LRX_calloctask(task, anz + 1, sizeof(double)));
  if (!w.dbl || !w.ints || !w.rowstart || !w.acol || !w.aval) {
    w.release(task);
    return false;
  }
  double *ideal = w.dbl, *ax = ideal + m, *g = ax + m, *rf = g + n, *keep = rf + n;
  double *ya = keep + 3 * (int64_t)numcon + 2 * n, *rhs = ya + m, *acc = rhs + m;
  int32_t *rowside = w.ints, *colside = rowside + numcon, *rowpos = colside + n, *mark = rowpos + numcon;
  const double h = taskdualscale(P);
  rayduals(P, ideal);
  optconic_addactivities(numvar, P->aptrb, P->aptre, P->asub, P->aval, P->xx, ax);
  // c + Qx over the task's columns: the cost and the rows that carry Qx.
  for (int32_t j = 0; j < numvar; j++) {
    g[j] = P->c[j];
    for (int64_t e = P->aptrb[j]; e < P->aptre[j]; e++)
      if (P->asub[e] >= numcon) g[j] -= P->aval[e] * ideal[P->asub[e]];
  }
  // The sides in the task's units (the conic duals of a norm-cone objective
  // are the task's divided by its head).
  for (int32_t i = 0; i < numcon; i++)
    rowside[i] = P->bkc[i] == LRX_BK_FR
                     ? kSideFree
                     : boundside(P->bkc[i], ax[i], P->blc[i], P->buc[i], h * P->slc[i], h * P->suc[i]);
  for (int32_t j = 0; j < numvar; j++)
    colside[j] = boundside(P->bkx[j], P->xx[j], P->blx[j], P->bux[j], h * P->slx[j], h * P->sux[j]);
  for (int32_t i = 0; i < numcon; i++) {
    keep[i] = P->y[i];
    keep[numcon + i] = P->slc[i];
    keep[2 * (int64_t)numcon + i] = P->suc[i];
  }
  for (int32_t j = 0; j < numvar; j++) {
    keep[3 * (int64_t)numcon + j] = P->slx[j];
    keep[3 * (int64_t)numcon + n + j] = P->sux[j];
  }
  const int64_t fillcap = kRefitFillFactor * ((int64_t)numcon + numvar + 1);
  int64_t tripcap = 0;
  double step = 1.0;    // the last fit's step
  int32_t blocked = 0;  // the items that blocked it
  // The residual of column j under the active rows' duals ya.
  auto residual = [&](int32_t j) {
    double s = g[j];
    for (int64_t e = P->aptrb[j]; e < P->aptre[j]; e++)
      if (P->asub[e] < numcon && rowpos[P->asub[e]] >= 0) s -= P->aval[e] * ya[rowpos[P->asub[e]]];
    return s;
  };
  // One fit on the sides as they stand, the duals written into P: false
  // when it cannot be made (too much fill, out of space, a factorization
  // that fails).
  auto fit = [&]() {
    int32_t ma = 0;
    for (int32_t i = 0; i < numcon; i++) {
      rowpos[i] = -1;
      if (rowside[i] != kSideFree) {
        ya[ma] = P->y[i];
        rowpos[i] = ma++;
      }
    }
    // The active rows' entries in the free columns, by rows (counted at
    // p + 2 and filled at p + 1, rowstart ends as the rows' starts).
    for (int32_t p = 0; p <= ma + 1; p++) w.rowstart[p] = 0;
    for (int32_t j = 0; j < numvar; j++)
      if (colside[j] == kSideFree)
        for (int64_t e = P->aptrb[j]; e < P->aptre[j]; e++)
          if (P->asub[e] < numcon && rowpos[P->asub[e]] >= 0) w.rowstart[rowpos[P->asub[e]] + 2]++;
    for (int32_t p = 0; p < ma; p++) w.rowstart[p + 2] += w.rowstart[p + 1];
    for (int32_t j = 0; j < numvar; j++)
      if (colside[j] == kSideFree)
        for (int64_t e = P->aptrb[j]; e < P->aptre[j]; e++)
          if (P->asub[e] < numcon && rowpos[P->asub[e]] >= 0) {
            const int64_t at = w.rowstart[rowpos[P->asub[e]] + 1]++;
            w.acol[at] = j;
            w.aval[at] = P->aval[e];
          }
    // The count of the normal equations' lower triangle (each row's own
    // pattern marked).
    int64_t nnz = 0;
    for (int32_t p = 0; p < ma; p++) mark[p] = -1;
    for (int32_t p = 0; p < ma && nnz <= fillcap; p++) {
      mark[p] = p;
      nnz++;
      for (int64_t e = w.rowstart[p]; e < w.rowstart[p + 1]; e++) {
        const int32_t j = w.acol[e];
        for (int64_t f = P->aptrb[j]; f < P->aptre[j]; f++) {
          const int32_t i = P->asub[f];
          if (i >= numcon || rowpos[i] < 0 || rowpos[i] > p || mark[rowpos[i]] == p) continue;
          mark[rowpos[i]] = p;
          nnz++;
        }
      }
    }
    if (nnz > fillcap) return false;
    if (nnz > tripcap) {
      for (void **q : {(void **)&w.ti, (void **)&w.tj, (void **)&w.tval})
        if (*q) {
          LRX_freetask(task, *q);
          *q = nullptr;
        }
      w.ti = static_cast<int32_t *>(LRX_calloctask(task, nnz, sizeof(int32_t)));
      w.tj = static_cast<int32_t *>(LRX_calloctask(task, nnz, sizeof(int32_t)));
      w.tval = static_cast<double *>(LRX_calloctask(task, nnz, sizeof(double)));
      if (!w.ti || !w.tj || !w.tval) return false;
      tripcap = nnz;
    }
    // The normal equations A_F A_F' (+ the regularization) over the active
    // rows, A_F the columns off their bounds: the columns at a bound take
    // up their residual in their bound duals.
    int64_t t = 0;
    for (int32_t p = 0; p < ma; p++) mark[p] = -1;
    for (int32_t p = 0; p < ma; p++) {
      const int64_t first = t;
      mark[p] = p;
      acc[p] = 0.0;
      w.ti[t] = w.tj[t] = p;
      t++;
      for (int64_t e = w.rowstart[p]; e < w.rowstart[p + 1]; e++) {
        const int32_t j = w.acol[e];
        const double apj = w.aval[e];
        for (int64_t f = P->aptrb[j]; f < P->aptre[j]; f++) {
          const int32_t i = P->asub[f];
          if (i >= numcon || rowpos[i] < 0 || rowpos[i] > p) continue;
          const int32_t q = rowpos[i];
          if (mark[q] != p) {
            mark[q] = p;
            acc[q] = 0.0;
            w.ti[t] = p;
            w.tj[t++] = q;
          }
          acc[q] += apj * P->aval[f];
        }
      }
      for (int64_t k = first; k < t; k++) w.tval[k] = acc[w.tj[k]];
      w.tval[first] = w.tval[first] > 0.0 ? w.tval[first] * (1.0 + kRefitRegularization) : 1.0;
    }
    SYSENV_ASSERT(lyraxsys_getsysenv(task), t == nnz);
    if (ma > 0) {
      lyraxqo_facdestroy(task, &w.rec);
      int32_t psd = 0;
      double pert = 0.0;
      if (lyraxqo_faccreate(task, ma, nnz, &w.rec) != 0 ||
          lyraxqo_factorize(w.rec, ma, nnz, w.ti, w.tj, w.tval, 1e-14, 0.0, &psd, &pert) != 0 || !psd)
        return false;
    }
    for (int32_t pass = 0; pass < kRefitPasses && ma > 0; pass++) {
      for (int32_t j = 0; j < numvar; j++)
        if (colside[j] == kSideFree) rf[j] = residual(j);
      for (int32_t p = 0; p < ma; p++) {
        double s = 0.0;
        for (int64_t e = w.rowstart[p]; e < w.rowstart[p + 1]; e++) s += w.aval[e] * rf[w.acol[e]];
        rhs[p] = s;
      }
      int32_t columns = 0;
      const int32_t *colvar = nullptr, *rowidx = nullptr;
      const int64_t *colstart = nullptr;
      const double *values = nullptr;
      lyraxqo_facget(w.rec, &columns, &colvar, &colstart, &rowidx, &values);
      factorsolve(columns, colvar, colstart, rowidx, values, rhs);
      for (int32_t p = 0; p < ma; p++) ya[p] += rhs[p];
    }
    // The fitted multipliers (slc - suc of a row, slx - sux of a column):
    // the active rows' y, each column at a bound its residual, 0 elsewhere.
    double *rowfit = rhs, *colfit = rf;
    for (int32_t i = 0; i < numcon; i++) rowfit[i] = rowpos[i] >= 0 ? ya[rowpos[i]] : 0.0;
    for (int32_t j = 0; j < numvar; j++) colfit[j] = colside[j] == kSideFree ? 0.0 : residual(j);
    // The duals move from those in hand toward the fit as far as every
    // bound dual keeps its sign; the residuals, linear in the step, fall by
    // its length. The duals that reach 0 first block the step: their items
    // are taken off their bounds for the next fit.
    step = 1.0;
    auto limit = [&](int32_t side, double sl, double su, double d) {
      if (side == kSideLower && d < 0.0) step = std::fmin(step, sl > 0.0 ? sl / (sl - d) : 0.0);
      if (side == kSideUpper && d > 0.0) step = std::fmin(step, su > 0.0 ? su / (su + d) : 0.0);
    };
    for (int32_t i = 0; i < numcon; i++) limit(rowside[i], P->slc[i], P->suc[i], rowfit[i]);
    for (int32_t j = 0; j < numvar; j++) limit(colside[j], P->slx[j], P->sux[j], colfit[j]);
    auto move = [&](int32_t *side, double d, double *sl, double *su) {
      if (*side == kSideFixed) {
        const double now = *sl - *su;
        sideduals(kSideFixed, now + step * (d - now), sl, su);
        return;
      }
      const bool blocks = step < 1.0 && ((*side == kSideLower && d < 0.0 && !(*sl / (*sl - d) > step * kRefitBlock)) ||
                                         (*side == kSideUpper && d > 0.0 && !(*su / (*su + d) > step * kRefitBlock)));
      double tl = 0.0, tu = 0.0;
      sideduals(*side, d, &tl, &tu);
      *sl += step * (tl - *sl);
      *su += step * (tu - *su);
      if (blocks) {
        *sl = *su = 0.0;
        *side = kSideFree;
        blocked++;
      }
    };
    blocked = 0;
    for (int32_t i = 0; i < numcon; i++) {
      move(&rowside[i], rowfit[i], &P->slc[i], &P->suc[i]);
      P->y[i] = P->slc[i] - P->suc[i];
    }
    for (int32_t j = 0; j < numvar; j++) move(&colside[j], colfit[j], &P->slx[j], &P->sux[j]);
    return true;
  };
  bool holds = false;
  for (int32_t round = 0; round < kRefitRounds && fit(); round++) {
    const taskconditions after = measureconditions(task, P, par, numcon, numvar);
    if (after.all()) {
      // The duals certify x only as far as x is feasible: each bound it
      // misses, times its dual, can take that much off the objective
      // (LISWET2's first end: its rows within their limit, its objective
      // 1.1e-6 of itself below the optimum).
      double cost = 0.0;
      auto miss = [&](int32_t bk, double v, double bl, double bu, double d) {
        double off = 0.0;
        if (bk == LRX_BK_LO || bk == LRX_BK_FX || bk == LRX_BK_RA) off = std::fmax(off, bl - v);
        if (bk == LRX_BK_UP || bk == LRX_BK_FX || bk == LRX_BK_RA) off = std::fmax(off, v - bu);
        cost += std::fabs(d) * off;
      };
      for (int32_t i = 0; i < numcon; i++) miss(P->bkc[i], ax[i], P->blc[i], P->buc[i], P->y[i]);
      for (int32_t j = 0; j < numvar; j++) miss(P->bkx[j], P->xx[j], P->blx[j], P->bux[j], P->slx[j] - P->sux[j]);
      holds = par->tolrelgap <= 0.0 ||
              !(h * cost > kTaskCondFactor * par->tolrelgap * std::fmax(1.0, std::fabs(after.pobj)));
      break;
    }
    // A full step that the check refuses: no other fit of these sides.
    if (blocked == 0) break;
  }
  if (!holds) {
    for (int32_t i = 0; i < numcon; i++) {
      P->y[i] = keep[i];
      P->slc[i] = keep[numcon + i];
      P->suc[i] = keep[2 * (int64_t)numcon + i];
    }
    for (int32_t j = 0; j < numvar; j++) {
      P->slx[j] = keep[3 * (int64_t)numcon + j];
      P->sux[j] = keep[3 * (int64_t)numcon + n + j];
    }
  }
  w.release(task);
  return holds;
}

namespace {

// Activities of the free rows, a'x + x'Qx/2 from the mapped x.
int32_t freeactivities(lyraxtask *task, lyraxqoconic *P, int32_t numcon, int32_t numvar) {
  int64_t maxq = 0;
  int32_t r = 0;
  for (int32_t k = 0; k < numcon && !r; k++) {
    int64_t nq = 0;
    r = LRX_getnumqconknz64(task, k, &nq);
    if (nq > maxq) maxq = nq;
  }
  if (r) return r;
  int32_t st = 0;
  const uint64_t mc = numcon > 0 ? numcon : 1, mq = maxq > 0 ? maxq : 1;
  int32_t *sub = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, mc, 4, &st));
  double *val = static_cast<double *>(lyraxbuf_alloc(__FILE__, __LINE__, task, mc, 8, &st));
  int32_t *qi = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, mq, 4, &st));
  int32_t *qj = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, mq, 4, &st));
  double *qv = static_cast<double *>(lyraxbuf_alloc(__FILE__, __LINE__, task, mq, 8, &st));
  r = st;
  for (int32_t j = 0; j < numvar && !r; j++) {
    int32_t nz = 0;
    r = LRX_getacol(task, j, &nz, sub, val);
    for (int32_t e = 0; e < nz && !r; e++)
      if (P->bkc[sub[e]] == LRX_BK_FR && P->conofcon[sub[e] + 1] == 0) P->xc[sub[e]] += P->xx[j] * val[e];
  }
  for (int32_t k = 0; k < numcon && !r; k++) {
    int32_t bk = 0;
    double bl = 0.0, bu = 0.0;
    r = LRX_getconbound(task, k, &bk, &bl, &bu);
    if (r || bk != LRX_BK_FR) continue;
    int64_t surp = maxq, got = 0;
    r = LRX_getqconk64(task, k, maxq, &surp, &got, qi, qj, qv);
    if (!r) P->xc[k] += symmat_quadform(0, got, qi, qj, qv, P->xx, 0.5);
  }
  for (void **p : {(void **)&sub, (void **)&val, (void **)&qi, (void **)&qj, (void **)&qv})
    lyraxbuf_free(__FILE__, __LINE__, task, p);
  return r;
}

}  // namespace

int32_t lyraxqo_mapsolution(lyraxtask *task, lyraxqoconic *P) {
  int32_t r = 0;
  if (!lyraxsol_isdefined(task, LRX_SOL_ITR)) r = lyraxsol_allocsolution(task, LRX_SOL_ITR);
  if (r) return r;
  if (!lyraxsol_isdefined(task, LRX_SOL_ITR)) return lrxres_report_err_space(__FILE__, __LINE__, task);
  int32_t numcon = 0, numvar = 0, sense = 0;
  r = LRX_getnumcon(task, &numcon);
  if (!r) r = LRX_getnumvar(task, &numvar);
  if (!r) r = LRX_getobjsense(task, &sense);
  if (r) return r;

  double s = 1.0;
  if (P->normobj && !certificate(P->solsta)) s = P->xx[P->conesub[P->conebeg[P->conofcon[0] - 1]]];
  lyraxsol_copyskc(task, LRX_SOL_ITR, P->skc);
  lyraxsol_copyskx(task, LRX_SOL_ITR, P->skx);
  lyraxsol_copyskn(task, LRX_SOL_ITR, P->skn);
  if (primalcertificate(P->solsta)) r = certificatex(task, P, numcon, numvar);

  // Rows with a cone carry a'x +- w in the conic problem: take w out and put
  // x'Qx/2 = +-|y|^2/2 in.
  int32_t numfree = 0;
  for (int32_t i = 0; i < numcon && P->xc; i++) {
    int32_t bk = 0;
    double bl = 0.0, bu = 0.0;
    const int32_t g = LRX_getconbound(task, i, &bk, &bl, &bu);
    if (g) {
      if (!r) r = g;
      break;
    }
    if (bk == LRX_BK_FR) {
      P->xc[i] = P->y[i] = P->slc[i] = P->suc[i] = 0.0;
      numfree++;
    } else if (P->conofcon[i + 1] > 0) {
      const int32_t b = P->conofcon[i + 1] - 1;
      const int32_t *mem = P->conesub + P->conebeg[b];
      double h = 0.0;
      for (int32_t q = 2; q < P->coneend[b] - P->conebeg[b]; q++) h += P->xx[mem[q]] * P->xx[mem[q]];
      const double d = P->xx[mem[1]] - h / 2.0;
      P->xc[i] += bk == LRX_BK_UP ? -d : d;
    }
  }
  if (numfree > 0 && !r) r = freeactivities(task, P, numcon, numvar);
  lyraxsol_copyxc(task, LRX_SOL_ITR, P->xc);
  lyraxsol_copyxx(task, LRX_SOL_ITR, P->xx);

  double h = s / P->objscale;
  if (sense == LRX_OBJECTIVE_SENSE_MAXIMIZE) h = -h;
  for (int32_t i = 0; i < numcon; i++) {
    P->y[i] *= h;
    P->slc[i] *= h;
    P->suc[i] *= h;
  }
  for (int32_t j = 0; j < numvar; j++) {
    P->slx[j] *= h;
    P->sux[j] *= h;
    P->snx[j] = 0.0;
  }
  lyraxsol_copyy(task, LRX_SOL_ITR, P->y);
  lyraxsol_copyslc(task, LRX_SOL_ITR, P->slc);
  lyraxsol_copysuc(task, LRX_SOL_ITR, P->suc);
  lyraxsol_copyslx(task, LRX_SOL_ITR, P->slx);
  lyraxsol_copysux(task, LRX_SOL_ITR, P->sux);
  lyraxsol_copysnx(task, LRX_SOL_ITR, P->snx);
  if (!r) {
    lyraxsol_setprosta(task, LRX_SOL_ITR, lyraxsys_internaltoprosta(P->prosta));
    lyraxsol_setsolsta(task, LRX_SOL_ITR, lyraxsys_internaltosolsta(P->solsta));
  }
  return r;
}
namespace {

// The interior-point objective items in the task's own terms: the conic
// objective (half its square under a norm cone), its constant added, the
// scale taken out and the task's sense.
void objectiveitems(const lyraxqo_progressrec *rec, const conicstat *stat) {
  lyraxtask *t = rec->task;
  lyraxcoutil_storeinfo(t, stat, rec->start);
  // The method reports its objectives with the scale already taken out
  // (a norm-cone objective is never scaled).
  double p = stat->pobj, d = stat->dobj;
  if (rec->normobj) {
    p = p * p / 2.0;
    d = d * d / 2.0;
  }
  p += rec->objfix / rec->objscale;
  d += rec->objfix / rec->objscale;
  SYSENV_ASSERT(t->sys, t->objsense == LRX_OBJECTIVE_SENSE_MINIMIZE || t->objsense == LRX_OBJECTIVE_SENSE_MAXIMIZE);
  if (t->objsense == LRX_OBJECTIVE_SENSE_MAXIMIZE) {
    p = -p;
    d = -d;
  }
  lyraxinfo_putdinf(t, LRX_DINF_INTPNT_PRIMAL_OBJ, p);
  lyraxinfo_putdinf(t, LRX_DINF_INTPNT_DUAL_OBJ, d);
}

}  // namespace

int32_t lyraxqo_progress(void *handle, int32_t code, conicstat *stat) {
  const lyraxqo_progressrec *rec = static_cast<const lyraxqo_progressrec *>(handle);
  lyraxtask *t = rec->task;
  double now = 0.0;
  switch (code) {
    case 4:  // begin of the conic optimizer: begin of the interior point
      return lyraxlog_printcallback(t, 0, nullptr);
    case 5:  // a conic iteration, and the report of the last one: an interior-point iteration
    case 6:
    case 7:  // end of the conic optimizer: end of the interior point
    case 97:
      objectiveitems(rec, stat);
      sysenv_walltime(t->sys, &now);
      return lyraxlog_printcallback(t, code == 5 || code == 6 ? 1 : code == 7 ? 3 : 97, &now);
    case 33:
    case 36:
    case 37:
    case 39:
      objectiveitems(rec, stat);
      return lyraxlog_printcallback(t, (uint32_t)code, nullptr);
    case 2:  // inside an iteration: the time limit against the current time
      sysenv_walltime(t->sys, &now);
      return lyraxlog_printcallback(t, 2, &now);
    default:
      return lyraxlog_printcallback(t, (uint32_t)code, nullptr);
  }
}

namespace {

// A copy of the conic solution arrays and statuses, kept while a second
// solve writes over them (task allocator; save fails out of space).
struct solvedcopy {
  int32_t *keys = nullptr;
  double *vals = nullptr;
  bool save(lyraxtask *task, lyraxqoconic &P) {
    const int64_t m = P.numcon, v = P.varcap, k = P.numcone;
    keys = static_cast<int32_t *>(LRX_calloctask(task, m + v + k + 2, sizeof(int32_t)));
    vals = static_cast<double *>(LRX_calloctask(task, 4 * m + 4 * v + 1, sizeof(double)));
    if (keys && vals) copy(P, true);
    return keys && vals;
  }
  void restore(lyraxqoconic &P) { copy(P, false); }
  void release(lyraxtask *task) {
    for (void *p : {(void *)keys, (void *)vals})
      if (p) LRX_freetask(task, p);
    keys = nullptr;
    vals = nullptr;
  }
  void copy(lyraxqoconic &P, bool out) {
    int32_t *ki = keys;
    double *vi = vals;
    auto ints = [&](int32_t *a, int32_t len) {
      for (int32_t i = 0; i < len; i++) out ? ki[i] = a[i] : a[i] = ki[i];
      ki += len;
    };
    auto reals = [&](double *a, int32_t len) {
      for (int32_t i = 0; i < len; i++) out ? vi[i] = a[i] : a[i] = vi[i];
      vi += len;
    };
    ints(&P.prosta, 1);
    ints(&P.solsta, 1);
    ints(P.skc, P.numcon);
    ints(P.skx, P.varcap);
    ints(P.skn, P.numcone);
    for (double *a : {P.xc, P.y, P.slc, P.suc}) reals(a, P.numcon);
    for (double *a : {P.xx, P.slx, P.sux, P.snx}) reals(a, P.varcap);
  }
};

}  // namespace

int32_t lyraxqo_optimize(lyraxtask *t) {
  double start = 0.0;
  sysenv_walltime(t->sys, &start);
  SYSENV_ASSERT(t->sys, lyraxdat_hasconicdata(t) == 0);
  if (lyraxparam_getipar(t, LRX_IPAR_REMOVE_UNUSED_SOLUTIONS) != 0) {
    lyraxsol_freesolution(t, LRX_SOL_BAS);
    lyraxsol_freesolution(t, LRX_SOL_ITG);
  }
  const int32_t mt = lyraxparam_getipar(t, LRX_IPAR_INTPNT_MULTI_THREAD);
  int32_t numthreads = mt != 0 ? lyraxparam_getipar(t, LRX_IPAR_NUM_THREADS) : 1;
  int32_t r = lyraxsys_setupthreads(t->env, t, &numthreads, 1, 0);
  if (r) return r;
  lyraxinfo_putiinf(t, LRX_IINF_INTPNT_NUM_THREADS, numthreads);
  const int32_t multithread = mt != 0 && numthreads > 1 ? 1 : 0;

  conicstat stat{};
  conicparam par;
  optconic_setdefaults(&par);
  lyraxqoconic P;
  r = lyraxqo_reformulate(t, multithread, &P, &par,
                          lyraxparam_getipar(t, LRX_IPAR_INTPNT_SCALING) != LRX_SCALING_NONE, 1);
  if (r) {
    lyraxqo_freeconic(t, &P);
    return r;
  }
  lyraxqo_progressrec rec{t, P.normobj, P.objscale, P.objfix, &start};
  auto solve = [&]() {
    return optconic_optimize(t->sys, t->buf, t->bufzero, t->math, t->pool, t->taskname ? t->taskname : "", 0.0, &par,
                             P.numcon, P.numvar, 0, P.numcone, P.c, nullptr, P.aptrb, P.aptre, P.asub, P.aval, 0,
                             P.maxnumanz, nullptr, P.bkc, P.blc, P.buc, P.bkx, P.blx, P.bux, P.conebeg, P.coneend,
                             P.conetype, nullptr, P.conesub, nullptr, 0, &P.prosta, &P.solsta, P.skc, P.skx, P.skn,
                             P.xc, P.xx, nullptr, P.y, P.slc, P.suc, P.slx, P.sux, P.snx, nullptr, &stat, &rec,
                             lyraxqo_progress);
  };
  int32_t status = solve();
  // The problem solved once more, with presolve as given (0: as it stands). With
  // keepfirst the first end is kept (copied from the task allocator; without
  // the copy there is no second solve) unless the second one is optimal, or,
  // with unlessstalled, unless the second one is not a stall, a numerical
  // failure or a failed factorization; otherwise the second end is taken as
  // it is.
  // checked: the task's check (below) on the end in hand, -1 before it is
  // made, so that it is made once on each end (a kept first end keeps it).
  int32_t checked = -1;
  const int32_t presolveuse = par.presolveuse;
  auto stalled = [](int32_t code) { return code == 8 || code == 9 || code == 10; };
  int32_t tasknumcon = 0, tasknumvar = 0;
  const bool sized = LRX_getnumcon(t, &tasknumcon) == 0 && LRX_getnumvar(t, &tasknumvar) == 0;
  // The check holds every end to the task's own tolerances, also the ends
  // of the solves below that run at tightened ones: measured at ten times a
  // tightened gap, LISWET5's near-optimal stall (its gap 3e-10) was refused.
  const conicparam taskpar = par;
  auto refused = [&]() {
    if (status != 0 || P.solsta != 1 || !sized) return false;
    if (checked < 0) checked = lyraxqo_optimumholds(t, &P, &taskpar, tasknumcon, tasknumvar) ? 1 : 0;
    return checked == 0;
  };
  // Whether the method's last objectives, in the task's terms (as the
  // progress items give them), agree within the task's own gap tolerance,
  // relative to 1 plus the smaller of the two.
  const double taskgap = par.tolrelgap;
  // The presolve setting of the solve whose end is in hand.
  int32_t endpresolve = presolveuse;
  auto gapmet = [&](const conicstat &st) {
    double p = st.pobj, d = st.dobj;
    if (P.normobj) {
      p = p * p / 2.0;
      d = d * d / 2.0;
    }
    p += P.objfix / P.objscale;
    d += P.objfix / P.objscale;
    return std::fabs(p - d) <= taskgap * (1.0 + std::fmin(std::fabs(p), std::fabs(d)));
  };
  // An end kept while further solves write over it: its solution, the
  // method's figures, its code and the check made on it.
  struct keptend {
    solvedcopy copy;
    conicstat stat{};
    int32_t status = 0, checked = -1, presolve = 0;
  };
  auto keep = [&](keptend &k) {
    k.stat = stat;
    k.status = status;
    k.checked = checked;
    k.presolve = endpresolve;
    return k.copy.save(t, P);
  };
  auto backto = [&](keptend &k) {
    k.copy.restore(P);
    stat = k.stat;
    status = k.status;
    checked = k.checked;
    endpresolve = k.presolve;
    objectiveitems(&rec, &stat);
  };
  auto solveagain = [&](bool keepfirst, int32_t presolve, bool unlessstalled = false, bool nearstall = false) {
    keptend first;
    if (keepfirst && !keep(first)) {
      first.copy.release(t);
      return;
    }
    par.presolveuse = presolve;
    stat = conicstat{};
    const int32_t second = solve();
    bool taken = !keepfirst || (unlessstalled ? !stalled(second) : second == 0 && P.solsta == 1);
    if (taken) {
      status = second;
      checked = -1;
    } else if (nearstall && second == 8 && (P.solsta == 1 || P.solsta == 0) && gapmet(stat)) {
      // The method's near test runs at the tightened tolerances: a stall
      // it leaves unknown can still be an optimum by the task's own
      // (CONT-101 without presolve: the stall at the gap of 1e-12 is the
      // point where the solve at 1e-10 stops with the near test passed,
      // the task's gap 7e-4 of its limit). The check decides; a refusal
      // brings the first end back below.
      status = 0;
      checked = -1;
      P.prosta = P.solsta = 1;
      taken = !refused();
    }
    if (taken)
      endpresolve = presolve;
    else
      backto(first);
    first.copy.release(t);
  };
  // An end the check refuses has met the conic test: its gap is small, but
  // a quadratic cone off its central path leaves the cone's duals off the
  // ray by the order of the square root of its complementarity (HS21, 9
  // iterations, complementarity 6e-13: its dual rows off by 3e-6), while
  // the objective is off by that complementarity only. Going on until the
  // complementarity is that much smaller makes the duals those of the
  // task: the problem is solved once more with the relative gap tolerance
  // tightened by kRefusedMildGapFactor, then by kRefusedGapFactor, and an
  // end is taken when it is optimal (the check below then judges it), or
  // when it is a stall the method found near optimal whose objectives meet
  // the task's own gap tolerance and which the check accepts: chasing the
  // tighter gap, the method can stall after the point the task needs
  // (LISWET5: the refused end's dual rows 2.7e-7 of their terms, the
  // stall's 8e-9 and its gap 3e-10).
  // When those ends are refused as well, or are not optimal, the solve is made
  // once more with the feasibility tolerances tightened by
  // kRefusedFeasFactor too (not at once: HS21 needs the tighter gap alone;
  // with tighter feasibility tolerances as well its solve stalls).
  // The solve with the milder gap comes first, before the solve without
  // presolve below: where it reaches the task's optimum the solves that
  // stall are spared (LISWET4 to LISWET12 stall without presolve; the Maros
  // set's time over the files solved before stays within the noise).
  const double tolrelgap = par.tolrelgap, tolpfeas = par.tolpfeas, toldfeas = par.toldfeas;
  auto tighten = [&](int32_t from, int32_t to, int32_t presolve) {
    const double factors[3][2] = {
        {kRefusedMildGapFactor, 1.0}, {kRefusedGapFactor, 1.0}, {kRefusedGapFactor, kRefusedFeasFactor}};
    for (int32_t k = from; k < to; k++) {
      const double *f = factors[k];
      if (lyraxdat_hasqcon(t) != 0 || !refused()) break;
      par.tolrelgap = tolrelgap * f[0];
      par.tolpfeas = tolpfeas * f[1];
      par.toldfeas = toldfeas * f[1];
      solveagain(true, presolve, false, true);
      par.tolrelgap = tolrelgap;
      par.tolpfeas = tolpfeas;
      par.toldfeas = toldfeas;
    }
  };
  // A refused end whose objective cone (1, w, y) is lopsided: with r fixed
  // at 1 the cone's primal members are 1, w and |y| = sqrt(2 w) and its
  // duals w, 1 and sqrt(2 w); with w at 3.3e6 (AUG2DQP) or 7.5e10 (QSHELL)
  // the rotation of (r, w) to the cone's axis, (r + w)/sqrt(2) and
  // (r - w)/sqrt(2), holds r to a few digits, and the dual residual rose
  // while the gap closed (AUG2DQP: 1.3e-7 at a gap of 5e-8, 4.9e-4 at the
  // end). The cone is balanced for the refused end's w (r fixed at the power
  // of four nearest it, every member then of one size in the primal and
  // near 1 in the dual) and the solves with the tightened gaps from..to-1
  // are made on it; their end is taken only when the check accepts it,
  // otherwise the cone and the end before are restored, and the solves
  // below run as they would have. The solve with the milder gap on the
  // balanced cone comes first: it reaches the optimum of AUG2DQP, QGROW22,
  // QFFFFF80, STADAT1, LISWET2 and LISWET10, which no solve of the
  // unbalanced problem reached; QGROW7, QSCAGR7, QSCAGR25 and LISWET7 end
  // refused on it and come to their optimum from the solves below.
  auto balanced = [&](int32_t from, int32_t to) {
    if (lyraxdat_hasqcon(t) != 0 || P.normobj || !P.conofcon || P.conofcon[0] <= 0 || !refused()) return;
    const int32_t *cone = P.conesub + P.conebeg[P.conofcon[0] - 1];
    const double head = P.blx[cone[0]];
    keptend before;
    if (keep(before) && lyraxqo_balanceobjcone(&P, tasknumvar, P.xx[cone[1]])) {
      tighten(from, to, presolveuse);
      if (status != 0 || P.solsta != 1 || refused()) {
        lyraxqo_balanceobjcone(&P, tasknumvar, head);
        backto(before);
      }
    }
    before.copy.release(t);
  };
  // A refused first end whose x meets the task's conditions: its duals are
  // refitted to x before any further solve (one factorization of the active
  // rows' normal equations in place of a solve of some thirty iterations:
  // LISWET2 to LISWET6, LASER and HUESTIS end with the task's dual rows a few
  // times their limit off, the objective cone's duals off their ray). The
  // refit is kept only when the check accepts it; otherwise the solves below
  // run on the end as it was.
  if (refused() && lyraxqo_refitduals(t, &P, &taskpar, tasknumcon, tasknumvar)) checked = 1;
  balanced(0, 1);
  tighten(0, 1, presolveuse);
  // An optimum that is none of the task's (its cone duals off the
  // complementarity ray) is not reported: a presolved one is solved once
  // more as the problem stands, and the second end is taken unless that
  // solve stalls. The refused first end is then kept for the tighter solves
  // below: without presolve LISWET4 to LISWET6 stall with the dual residual
  // held at 1.7e-7 (scaled) from the 14th iteration on, and taking that
  // stall ended the road before the tighter solves of the presolved problem
  // could run (and reported a point 1.1e-6 off the optimum instead of the
  // refused end's 9.5e-9).
  if (par.presolveuse != 0 && refused()) {
    solveagain(true, 0, true);
  } else if (par.presolveuse != 0 && stalled(status) && P.solsta == 1) {
    // A stall (or numerical failure) near the optimum of the presolved
    // problem, where the problem as it stands may converge: with one thread
    // QPTEST's presolved run took mu from 1e-9 to 1e-18 in one step while
    // its primal residual, below the acceptance floor, fell only 3 times,
    // and no step was accepted after it. The first end is kept unless the
    // second one is optimal. A stall far from the optimum is left as it is
    // (a second run of those gained nothing on the Maros-Meszaros set).
    solveagain(true, 0);
  }
  // The end in hand came from the solve without presolve and is still
  // refused: the tightened solves are made on the problem as it stands,
  // before the presolved ones at the tighter gap (a refused optimal end of
  // those takes the end's place, and QGROW22 then never got these solves;
  // CONT-100 and CONT-101 are spared two solves that stall).
  // The presolved problem's solves can stop at a point the task refuses
  // whatever their tolerances (QSHARE1B: its fixed row 39, terms summing to
  // 1.9e6 in absolute value, stays 3e-7 off its bound of 1e-4 at the gap of
  // 1e-12, 1e-14 and the primal tolerance 1e-10; CONT-100's stall at the
  // gap of 1e-14 leaves its dual rows 7.7e-6 off), while without presolve
  // CONT-100 reaches the task's optimum at the milder gap and QSHARE1B at
  // the tighter one (row 39 then 8.9e-10 off).
  if (presolveuse != 0 && endpresolve == 0) tighten(0, 3, 0);
  tighten(1, 3, presolveuse);
  // A free solve form runs the primal form first (the reformulation sets
  // it). When that end is a stall or an optimum the check refuses, and the
  // form analysis would send the problem to the dual, the dual form is
  // solved once, and its end is taken only when it is optimal and, for a
  // quadratic objective, passes the check: LASER and CVXQP3_M stall in the
  // primal form with the unscaled dual residual rising while the gap closes,
  // and solve in the dual.
  if (lyraxparam_getipar(t, LRX_IPAR_INTPNT_SOLVE_FORM) == LRX_SOLVE_FREE && par.solveform == 1 &&
      (stalled(status) || (lyraxdat_hasqcon(t) == 0 && refused()))) {
    conicparam free = par;
    free.solveform = 0;
    int32_t answer = 0;
    if (optconic_choosedual(t->sys, &free, P.numcon, P.numvar, 0, P.numcone, P.aptrb, P.aptre, P.asub, P.bkc, P.bkx,
                            P.conebeg, P.coneend, P.conetype, P.conesub, &answer) == 0 &&
        answer < 0) {
      keptend first;
      if (keep(first)) {
        par.solveform = -1;
        par.presolveuse = presolveuse;
        stat = conicstat{};
        status = solve();
        checked = -1;
        if (presolveuse != 0 && lyraxdat_hasqcon(t) == 0 && refused()) {
          // As in the primal form: a refused presolved end is solved once
          // more as the problem stands.
          par.presolveuse = 0;
          stat = conicstat{};
          status = solve();
          checked = -1;
          par.presolveuse = presolveuse;
        }
        // As in the primal form, a refused end is solved again with the
        // tighter gaps (and then the tighter feasibility tolerances): QGROW7
        // ends both forms with its objective cone's duals 2e-7 off the ray
        // (with the gap at 1e-14 the primal form's cone keeps them there, its
        // complementarity 1.7e-11), and the dual form's solve with the
        // milder tightened gap reaches the task's optimum.
        tighten(0, 3, presolveuse);
        par.solveform = 1;
        const bool taken = status == 0 && P.solsta == 1 && (lyraxdat_hasqcon(t) != 0 || !refused());
        if (!taken) backto(first);
      }
      first.copy.release(t);
    }
  }
  // Still refused after every solve of the cone as it was built: the solves
  // with the tightened gaps, and then with the tighter feasibility
  // tolerances as well, once more on the cone balanced for the last end's w.
  // With one thread QSHELL's end at the milder gap on the balanced cone has
  // its dual rows off by 7.5 times the check's limit (column 0: terms of
  // 3e5 leaving 0.31), the solve at the tighter gap stalls at a point the
  // check refuses as well, and the solve with the tighter feasibility
  // tolerances too stalls near the optimum at a point that meets the task's
  // gap and that the check accepts (with two or four threads the first
  // solve on the balanced cone reaches the optimum).
  balanced(0, 3);
  // Neither end an optimum of the task: a stall, status unknown. The check
  // is made for quadratic objectives; with quadratic rows it refuses true
  // optima (x^2 + y^2 <= 2), so there the conic test stands.
  if (lyraxdat_hasqcon(t) == 0 && refused()) {
    P.prosta = P.solsta = 0;
    status = 8;
  }
  r = lyraxdef_internaltores(__FILE__, __LINE__, t, status);
  if (r == LRX_RES_ERR_SPACE) lrxres_report_err_space(__FILE__, __LINE__, t);
  // A failed mapping leaves the statuses unset: it must not pass for success.
  const int32_t mapped = lyraxqo_mapsolution(t, &P);
  if (mapped && !r) r = mapped;
  lyraxqo_freeconic(t, &P);
  return r;
}
