// Primal feasibility repair: the task is extended in place with nonnegative
// elastic variables on every constraint and variable bound, the weighted sum
// of the elastic variables is minimized, the extension is removed again and
// each bound that had to give way moves to the value the optimal point needs.
// The task's objective, sense, optimizer choice and layout are put back on
// every path once the extension has begun.
#include <cmath>

#include "lyrax.h"
#include "lyrax/logmsg.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxbuf.h"
#include "lyrax/lyraxdat.h"
#include "lyrax/lyraxdef.h"
#include "lyrax/lyraxinfo.h"
#include "lyrax/lyraxlog.h"
#include "lyrax/lyraxnam.h"
#include "lyrax/lyraxrec.h"
#include "lyrax/lyraxsol.h"

namespace {

// Bounds and cost of an elastic variable from its weight array: NULL weighs
// 1, a weight >= 0 is its cost, a negative (or NaN) one keeps the bound hard.
int32_t elastic(lyraxtask *task, int32_t v, const double *w, int32_t i) {
  // The null test has to come first, as it keeps w[i] from being read without an array.
  const bool soft = !w || w[i] >= 0.0;
  // A hard bound still gets its variable, fixed at 0, so the column numbers do not depend on the
  // weights.
  int32_t r = LRX_putvarbound(task, v, soft ? LRX_BK_LO : LRX_BK_FX, 0.0, 0.0);
  if (!r) r = LRX_putcj(task, v, !w ? 1.0 : soft ? w[i] : 0.0);
  return r;
}

// The penalty problem appended to the task's m rows and n columns.
int32_t extend(lyraxtask *task, int32_t m, int32_t n, const int32_t *bkx, const double *blx, const double *bux,
               const double *wlc, const double *wuc, const double *wlx, const double *wux) {
  // Columns end up as the n originals, m lower and m upper elastics of the constraints, then n
  // lower and n upper elastics of the variables. For m = 2 and n = 3 these start at columns 0, 3,
  // 5, 7 and 10, 13 in all, and the rows grow from 2 to 8.
  int32_t r = LRX_appendvars(task, 2 * m);
  for (int32_t i = 0; i < m && !r; i++) {
    const int32_t p = n + i, q = n + m + i;
    // Row i becomes its activity + p - q. An activity of 3 under a lower bound of 5 is made up by
    // p = 2, while q takes up an excess over the upper bound.
    r = LRX_putaij(task, i, p, 1.0);
    if (!r) r = LRX_putaij(task, i, q, -1.0);
    if (!r) r = elastic(task, p, wlc, i);
    if (!r) r = elastic(task, q, wuc, i);
  }
  // The original costs go to 0 so that the elastic variables alone make up the objective; the
  // caller has saved them.
  for (int32_t j = 0; j < n && !r; j++) r = LRX_putcj(task, j, 0.0);
  // The new rows and columns must both exist before the loop below can set entries in them.
  if (!r) r = LRX_appendcons(task, 2 * n);
  if (!r) r = LRX_appendvars(task, 2 * n);
  for (int32_t j = 0; j < n && !r; j++) {
    const int32_t lrow = m + j, urow = m + n + j, s = n + 2 * m + j, t = 2 * n + 2 * m + j;
    const bool haslo = bkx[j] == LRX_BK_LO || bkx[j] == LRX_BK_FX || bkx[j] == LRX_BK_RA;
    const bool hasup = bkx[j] == LRX_BK_UP || bkx[j] == LRX_BK_FX || bkx[j] == LRX_BK_RA;
    // The variable's own bounds are lifted and restated as two rows, where an elastic variable can
    // relax them; left on the column they would stay hard.
    r = LRX_putvarbound(task, j, LRX_BK_FR, 0.0, 0.0);
    // A side the key lacks still gets its row, but a free one, so that the rows of variable j stay
    // at m + j and m + n + j.
    if (!r) r = haslo ? LRX_putconbound(task, lrow, LRX_BK_LO, blx[j], 0.0) : LRX_putconbound(task, lrow, LRX_BK_FR, 0.0, 0.0);
    if (!r) r = LRX_putaij(task, lrow, j, 1.0);
    if (!r) r = LRX_putaij(task, lrow, s, 1.0);
    if (!r) r = elastic(task, s, wlx, j);
    if (!r) r = hasup ? LRX_putconbound(task, urow, LRX_BK_UP, 0.0, bux[j]) : LRX_putconbound(task, urow, LRX_BK_FR, 0.0, 0.0);
    if (!r) r = LRX_putaij(task, urow, j, 1.0);
    if (!r) r = LRX_putaij(task, urow, t, -1.0);
    if (!r) r = elastic(task, t, wux, j);
  }
  // The weights are costs to be kept low whatever the task's own sense, and without the constant
  // term the objective value is the penalty itself.
  if (!r) r = LRX_putobjsense(task, LRX_OBJECTIVE_SENSE_MINIMIZE);
  if (!r) r = LRX_putcfix(task, 0.0);
  return r;
}

// The first optimal solution of the penalty problem: basic, interior-point, integer.
int32_t pickoptimal(lyraxtask *task) {
  if (lyraxsol_isdefined(task, LRX_SOL_BAS) && lyraxsol_getsolsta(task, LRX_SOL_BAS) == LRX_SOL_STA_OPTIMAL)
    return LRX_SOL_BAS;
  if (lyraxsol_isdefined(task, LRX_SOL_ITR) && lyraxsol_getsolsta(task, LRX_SOL_ITR) == LRX_SOL_STA_OPTIMAL)
    return LRX_SOL_ITR;
  // An integer solution has an optimal status of its own, so it is compared with a different
  // constant.
  if (lyraxsol_isdefined(task, LRX_SOL_ITG) && lyraxsol_getsolsta(task, LRX_SOL_ITG) == LRX_SOL_STA_INTEGER_OPTIMAL)
    return LRX_SOL_ITG;
  return -1;
}

// Moves the constraint bounds to the activities a of the optimal point.
int32_t repaircons(lyraxtask *task, int32_t m, const double *act) {
  int32_t r = 0;
  for (int32_t i = 0; i < m && !r; i++) {
    int32_t bk = 0;
    double bl = 0.0, bu = 0.0;
    r = LRX_getconbound(task, i, &bk, &bl, &bu);
    if (r) break;
    const double a = act[i];
    const char *name = lyraxnam_getconname(task, i);
    if (bk == LRX_BK_FX) {
      if (std::fabs(a - bl) > 1e-8) logmsg_repaireqcon(task, name, i, 2, 2, bl, a - bl);
      // An equality takes the activity exactly, even for a gap too small to be logged.
      r = LRX_putconbound(task, i, LRX_BK_FX, a, a);
      continue;
    }
    if (bk == LRX_BK_LO || bk == LRX_BK_RA) {
      // The bound moves down or not at all: with a lower bound of 5 an activity of 3 makes it 3,
      // and an activity of 7 leaves it at 5.
      const double nl = std::fmin(a, bl);
      if (nl < bl) {
        if (nl < bl - 1e-8) logmsg_repairconlower(task, name, i, 2, 2, bl, bl - nl);
        r = LRX_putconbound(task, i, bk, nl, bu);
      }
    }
    if (!r && (bk == LRX_BK_UP || bk == LRX_BK_RA)) {
      // Read again because the lower bound of a range may just have moved; writing the upper side
      // with the old bl would undo that.
      r = LRX_getconbound(task, i, &bk, &bl, &bu);
      const double nu = std::fmax(a, bu);
      if (!r && nu > bu) {
        logmsg_repairconupper(task, name, i, 2, 2, bu, nu - bu);
        r = LRX_putconbound(task, i, bk, bl, nu);
      }
    }
  }
  return r;
}

// Moves the saved variable bounds to the optimal point's values.
void repairvars(lyraxtask *task, int32_t n, const double *x, const int32_t *bkx, double *blx, double *bux) {
  // The changes go to the saved arrays and not to the task, whose variables are free at this
  // point; LRX_primalrepair writes the arrays back when it restores the task.
  for (int32_t j = 0; j < n; j++) {
    const char *name = lyraxnam_getvarname(task, j);
    if (bkx[j] == LRX_BK_FX) {
      if (x[j] < blx[j] - 1e-8 || x[j] >= bux[j] + 1e-8) logmsg_repairfixedvar(task, name, j, 2, 2, blx[j], x[j] - blx[j]);
      blx[j] = bux[j] = x[j];
      continue;
    }
    if (bkx[j] == LRX_BK_LO || bkx[j] == LRX_BK_RA) {
      const double w = std::fmin(x[j], blx[j]);
      if (w <= blx[j] - 1e-8) logmsg_repairvarlower(task, name, j, 2, 2, blx[j], blx[j] - w);
      blx[j] = w;
    }
    if (bkx[j] == LRX_BK_UP || bkx[j] == LRX_BK_RA) {
      // A range [2, 5] with x = 6 keeps its lower bound of 2 and gets an upper bound of 6.
      const double w = std::fmax(x[j], bux[j]);
      if (w >= bux[j] + 1e-8) logmsg_repairvarupper(task, name, j, 2, 2, bux[j], w - bux[j]);
      bux[j] = w;
    }
  }
}

}  // namespace

LRXrescodee LRX_primalrepair(LRXtask_t task, const LRXrealt *wlc, const LRXrealt *wuc, const LRXrealt *wlx,
                             const LRXrealt *wux) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  int32_t m = 0, n = 0;
  int64_t nq = 0;
  bool quad = false;
  r = LRX_getnumcon(task, &m);
  if (!r) r = LRX_getnumvar(task, &n);
  if (!r) r = LRX_getnumqobjnz64(task, &nq);
  quad = nq > 0;
  // Quadratic terms are looked for before anything is changed, and the search ends at the first
  // constraint that has some.
  for (int32_t i = 0; i < m && !r && !quad; i++) {
    r = LRX_getnumqconknz64(task, i, &nq);
    quad = nq > 0;
  }
  if (!r && quad) r = lrxres_report_err_repair_invalid_problem(__FILE__, __LINE__, task);
  if (!r) {
    const int32_t stop = lyraxlog_emitcallback(task, LRX_CALLBACK_BEGIN_PRIMAL_REPAIR);
    if (stop == LRX_RES_TRM_USER_CALLBACK) r = stop;
  }
  if (!r) {
    // pickoptimal must find solutions of the penalty problem only; an optimal solution from an
    // earlier run would otherwise be taken for one.
    lyraxsol_freeallsolutions(task);
    int32_t optimizer = 0, repairopt = 0, sense = 0;
    double cfix = 0.0;
    int32_t st = 0;
    // At least one entry, so that a task without variables does not ask for an empty block.
    const uint64_t cnt = (uint64_t)(n > 0 ? n : 1);
    double *c = static_cast<double *>(lyraxbuf_alloc(__FILE__, __LINE__, task, cnt, 8, &st));
    int32_t *bkx = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, cnt, 4, &st));
    double *blx = static_cast<double *>(lyraxbuf_alloc(__FILE__, __LINE__, task, cnt, 8, &st));
    double *bux = static_cast<double *>(lyraxbuf_alloc(__FILE__, __LINE__, task, cnt, 8, &st));
    r = st;
    if (!r) r = LRX_getintparam(task, LRX_IPAR_OPTIMIZER, &optimizer);
    if (!r) r = LRX_getintparam(task, LRX_IPAR_PRIMAL_REPAIR_OPTIMIZER, &repairopt);
    if (!r) r = LRX_getobjsense(task, &sense);
    if (!r) r = LRX_getcfix(task, &cfix);
    if (!r && n > 0) r = LRX_getcslice(task, 0, n, c);
    if (!r && n > 0) r = LRX_getvarboundslice(task, 0, n, bkx, blx, bux);
    // From here on the task is modified, and this flag decides whether the restoring block below
    // has complete data to put back.
    const bool saved = r == 0;
    double *act = nullptr;

    if (!r) r = extend(task, m, n, bkx, blx, bux, wlc, wuc, wlx, wux);
    if (!r) r = LRX_putintparam(task, LRX_IPAR_OPTIMIZER, repairopt);
    if (!r) {
      LRXrescodee trm = LRX_RES_OK;
      r = LRX_optimizetrm(task, &trm);  // the termination code is not used
      const int32_t which = pickoptimal(task);
      if (which < 0) {
        // An error from the optimizer itself is kept in preference to this general one.
        if (!r) r = lrxres_report_err_repair_optimization_failed(__FILE__, __LINE__, task);
        lyraxinfo_putdinf(task, LRX_DINF_PRIMAL_REPAIR_PENALTY_OBJ, -1.0);
      } else {
        LRX_onesolutionsummary(task, LRX_STREAM_MSG, which);
        double penalty = -1.0;
        if (!r) r = LRX_getprimalobj(task, which, &penalty);
        lyraxinfo_putdinf(task, LRX_DINF_PRIMAL_REPAIR_PENALTY_OBJ, r ? -1.0 : penalty);
        if (!r) {
          // The activities of the optimal x alone: the elastic part set to 0.
          int32_t total = 0;
          // With the elastic values left in, the activities would meet the old bounds and no bound
          // would appear to need moving.
          r = LRX_getnumvar(task, &total);
          for (int32_t j = n; j < total && !r; j++) {
            const double zero = 0.0;
            r = LRX_putxxslice(task, which, j, j + 1, &zero);
          }
          int32_t s2 = 0;
          // The extended task has m + 2n rows, and one more entry keeps the size above zero.
          act = static_cast<double *>(lyraxbuf_alloc(__FILE__, __LINE__, task, (uint64_t)m + 2 * (uint64_t)n + 1, 8, &s2));
          if (!r) r = s2;
          if (!r) r = lyraxsol_computeresiduals(task, which, act, nullptr, nullptr, nullptr, 1.0);
        }
        if (!r) {
          logmsg_repairpenaltyobj(task, 12, penalty);
          logmsg_repairingbounds(task);
          // Constraint bounds can be written straight to the task, since the first m rows survive
          // the truncation below.
          r = repaircons(task, m, act);
        }
        if (!r) {
          double *x = static_cast<double *>(lyraxbuf_alloc(__FILE__, __LINE__, task, cnt, 8, &st));
          r = st;
          if (!r && n > 0) r = LRX_getxxslice(task, which, 0, n, x);
          if (!r) repairvars(task, n, x, bkx, blx, bux);
          lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&x));
        }
      }
    }
    // Back to the task's own layout, objective and parameters.
    if (saved) {
      // The counts are read afresh because the extension may have stopped halfway, with some of
      // its rows or columns not yet added.
      int32_t nc = 0, nv = 0;
      int32_t q = LRX_getnumcon(task, &nc);
      if (!q) q = LRX_getnumvar(task, &nv);
      if (!q && nc > m) q = lyraxdat_droplastcons(task, nc - m);
      if (!q && nv > n) q = lyraxdat_droplastvars(task, nv - n);
      if (!q) q = LRX_putintparam(task, LRX_IPAR_OPTIMIZER, optimizer);
      if (!q) q = LRX_putobjsense(task, sense);
      if (!q) q = LRX_putcfix(task, cfix);
      if (!q && n > 0) q = LRX_putcslice(task, 0, n, c);
      // Needed on failure as well, since the extension freed the variables: the arrays then hold
      // the saved bounds, and after a repair the moved ones.
      if (!q && n > 0) q = LRX_putvarboundslice(task, 0, n, bkx, blx, bux);
      // A failure while restoring is returned only if nothing failed earlier.
      if (!r) r = q;
    }
    lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&act));
    lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&c));
    lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&bkx));
    lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&blx));
    lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&bux));
  }
  // Sent after a refused or stopped repair too, so that each begin callback has its end; the
  // answer is not used.
  lyraxlog_emitcallback(task, LRX_CALLBACK_END_PRIMAL_REPAIR);
  return r;
}
