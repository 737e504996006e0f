// The dual updates of one iteration: the dual step along the pivot row, the
// phase-1 bookkeeping of the dual infeasibilities, the basis change with
// the leaving variable's new status, the steepest-edge weights and the
// basic values.
#include <cfloat>
#include <cmath>

#include "cpub/bigint.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lu/ludat.h"
#include "lu/lufslv.h"
#include "lyrax.h"
#include "simplex/dsimplex.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"

namespace {

// Carries one dual simplex iteration from the chosen step to the state that the next iteration
// prices. Both updates first move the duals along rho and alpha; if the step has a pivot, they
// then settle the leaving item, change the basis head, update the weights and move the basic
// values. The weights need rho and the entering column unscaled, so they come before the basic
// values, whose update overwrites that column. The feasible update keeps the true values and the
// objective, the infeasible one the marks, count and sum of the dual infeasibilities and the basic
// values of an auxiliary problem.
enum : int32_t { TIMER_WEIGHTS = 5, TIMER_PHASE1 = 16, TIMER_FEASIBLE = 17 };





// Logicals and structurals share one item index: v below m is the logical of row v, and m + j is
// column j. With m = 10, item 13 is column 3. The accessors that return references are also used
// to write.
int32_t &statusof(const dsimplex_lp *lp, int32_t v) { return v < lp->m ? lp->skc[v] : lp->skx[v - lp->m]; }
double &dualof(const dsimplex_lp *lp, int32_t v) { return v < lp->m ? lp->dc[v] : lp->dx[v - lp->m]; }
double &valueof(const dsimplex_lp *lp, int32_t v) { return v < lp->m ? lp->xc[v] : lp->xx[v - lp->m]; }
double &costof(const dsimplex_lp *lp, int32_t v) { return v < lp->m ? lp->cc[v] : lp->c[v - lp->m]; }
int32_t keyof(const dsimplex_lp *lp, int32_t v) { return v < lp->m ? lp->bkc[v] : lp->bkx[v - lp->m]; }
double loof(const dsimplex_lp *lp, int32_t v) { return v < lp->m ? lp->blc[v] : lp->blx[v - lp->m]; }
double upof(const dsimplex_lp *lp, int32_t v) { return v < lp->m ? lp->buc[v] : lp->bux[v - lp->m]; }
double &weightof(const dsimplex_step *s, int32_t m, int32_t v) {
  return v < m ? s->rowweight[v] : s->colweight[v - m];
}

// y and the logical reduced costs along rho; the structural reduced costs
// along alpha (cleared). The marks phase-1 callback sees every changed item.
template <typename F>
void dualstep(const dsimplex_lp *lp, double theta, dsimplex_svec *rho, dsimplex_svec *alpha, bool keeprho, F &&seen) {
  const int32_t m = lp->m, n = lp->n;
  // A logical's reduced cost is its cost plus y, so it moves by the same amount as y. The callback
  // runs after the change and gets the value from before it.
  auto logical = [&](int32_t i) {
    const double d0 = lp->dc[i];
    lp->y[i] += theta * rho->val[i];
    lp->dc[i] += theta * rho->val[i];
    seen(i, d0);
  };
  // The list is followed only when it is short enough for usimplex_sparsepass; otherwise a scan of
  // all m rows finds the nonzeros.
  if (!usimplex_sparsepass(rho->count, m)) {
    for (int32_t i = 0; i < m; i++)
      if (rho->val[i] != 0.0) logical(i);
  } else {
    for (int32_t k = 0; k < rho->count; k++) logical(rho->idx[k]);
  }
  // The steepest-edge rules still need rho as the right-hand side of their solve, so with keeprho
  // the caller clears it after the weights.
  if (!keeprho) dsimplex_svecclear(rho);
  auto structural = [&](int32_t j) {
    // Basic columns take no step here; if one of them is leaving, the caller stores its new
    // reduced cost. The sign is opposite to that of the logicals because a column's reduced cost
    // is c - A^T y.
    if (lp->skx[j] != LRX_SK_BAS && alpha->val[j] != 0.0) {
      const double d0 = lp->dx[j];
      lp->dx[j] -= theta * alpha->val[j];
      seen(m + j, d0);
    }
    // Each visited entry is cleared, also for basic columns, so that resetting the count after the
    // loop leaves alpha empty for the next row.
    alpha->val[j] = 0.0;
    alpha->marks[j] = 0;
  };
  if (!usimplex_sparsepass(alpha->count, n)) {
    for (int32_t j = 0; j < n; j++) structural(j);
  } else {
    for (int32_t k = 0; k < alpha->count; k++) structural(alpha->idx[k]);
  }
  alpha->count = 0;
}

// The leaving variable's new status and value. Returns the value.
double leavestatus(sysenv *sys, const dsimplex_lp *lp, int32_t v, double d, double tols, int32_t lea_on_low,
                   int32_t costtest, int32_t phase1, double xbr) {
  const int32_t bk = keyof(lp, v);
  const bool lo = usimplex_haslower(bk), up = usimplex_hasupper(bk);
  int32_t st = 0;
  // A fixed item has one possible status, whatever the sign of its reduced cost or the phase.
  if (bk == LRX_BK_FX) {
    st = LRX_SK_FIX;
  } else if (phase1) {
    // In phase 1 the key alone decides, except for a ranged item: there the sign of d chooses the
    // bound with the cost test, and the side it left on without it.
    if (bk == LRX_BK_LO)
      st = LRX_SK_LOW;
    else if (bk == LRX_BK_RA)
      st = costtest ? (d < 0.0 ? LRX_SK_UPR : LRX_SK_LOW) : (lea_on_low ? LRX_SK_LOW : LRX_SK_UPR);
    else if (bk == LRX_BK_UP)
      st = LRX_SK_UPR;
    else
      st = LRX_SK_SUPBAS;
  } else if (!costtest) {
    // Without the cost test a clear sign of d selects the bound that is dual feasible, and a d
    // within tols keeps the side the item left on. A combination that has no matching bound leaves
    // st at 0.
    if (d >= tols && lo)
      st = LRX_SK_LOW;
    else if (std::fabs(d) < tols)
      st = lea_on_low ? (lo ? LRX_SK_LOW : 0) : (up ? LRX_SK_UPR : 0);
    else if (d <= -tols)
      st = up ? LRX_SK_UPR : (lea_on_low && lo ? LRX_SK_LOW : 0);
  } else {
    // With the cost test a ranged item whose d is within tols goes to the nearer bound. With
    // bounds 0 and 10 and xbr = 3 the distances are 3 and 7, so it goes to the lower one; a tie
    // goes to the upper one.
    if (d >= tols && lo)
      st = LRX_SK_LOW;
    else if (std::fabs(d) < tols)
      st = bk == LRX_BK_FR ? LRX_SK_SUPBAS
           : bk == LRX_BK_RA ? (std::fabs(xbr - loof(lp, v)) < std::fabs(upof(lp, v) - xbr) ? LRX_SK_LOW : LRX_SK_UPR)
           : bk == LRX_BK_UP ? LRX_SK_UPR
                             : LRX_SK_LOW;
    else if (d <= -tols)
      st = up ? LRX_SK_UPR : bk == LRX_BK_FR ? LRX_SK_SUPBAS : LRX_SK_LOW;
    else if (bk == LRX_BK_FR)
      st = LRX_SK_SUPBAS;
    else if (bk == LRX_BK_UP)
      st = LRX_SK_UPR;
  }
  // Zero means that no rule matched, for example d at or above tols without the cost test on an
  // item that has only an upper bound. The case is reported and the iteration goes on with a
  // usable status.
  if (st == 0) {
    if (v < lp->m)
      sysenv_printf(sys, phase1 ? "Error in dsimplex_update_infeasible\n" : "Error in dsimplex_update_feasible\n");
    else
      sysenv_printf(sys, "Error in dsimplex_update_feasible lea_on_low %d lo %d up %d\n", lea_on_low, lo ? 1 : 0,
                    up ? 1 : 0);
    // The variable leaves at a bound it has, or free at 0.
    st = lo ? LRX_SK_LOW : up ? LRX_SK_UPR : LRX_SK_SUPBAS;
  }
  statusof(lp, v) = st;
  // A superbasic status has no bound to take a value from, so the item is put at 0.
  const double x = st == LRX_SK_LOW || st == LRX_SK_FIX ? loof(lp, v) : st == LRX_SK_UPR ? upof(lp, v) : 0.0;
  valueof(lp, v) = x;
  return x;
}

// Head change at r with the row copy kept current and the entering cost
// shifted onto a zero reduced cost.
void basischange(sysenv *sys, const simparam *par, simstat *stat, const dsimplex_lp *lp, const dsimplex_step *s,
                 int32_t leave) {
  const int32_t m = lp->m, q = s->q;
  SYSENV_ASSERT(sys, q >= 0 && q < m + lp->n);
  // The row copy is changed before q is marked basic, so the call still sees q's nonbasic status
  // in skx, but already the new status of the leaving item.
  if (s->at)
    usimplex_rowcopyremovecol(sys, par, stat, m, lp->n, lp->skx, lp->a, s->at, s->atnz, s->len, s->npending,
                              s->pending, s->pendpos, q, leave);
  lp->head[s->r] = q;
  statusof(lp, q) = LRX_SK_BAS;
  // The reduced cost is recomputed from the y of this step and taken off the cost. With a cost of
  // 5 and a column product of 4.75, d is 0.25 and the cost becomes 4.75. The flag records that the
  // costs now differ from those before the shift.
  if (s->shiftcost) {
    const double d = q < m ? lp->cc[q] + lp->y[q] : lp->c[q - m] - spmat_dotvec(lp->a, q - m, lp->y);
    if (d != 0.0) {
      costof(lp, q) -= d;
      stat->dualperturbed = 1;
    }
  }
  // Zero is stored with or without a shift, since the reduced cost of a basic item is zero by
  // definition.
  dualof(lp, q) = 0.0;
}

// The pricing value of row r after the basis change.
void pricerow(const dsimplex_lp *lp, const dsimplex_step *s, int32_t phase1) {
  // The head has already changed, so v is the entering item. Row r needs this separate pricing
  // because its value is set by hand after the general update of the basic values.
  const int32_t r = s->r, v = lp->head[r], m = lp->m;
  const dsimplex_bounds *g = phase1 ? nullptr : s->judge;
  const int32_t bk = g ? (v < m ? g->bkc[v] : g->bkx[v - m]) : keyof(lp, v);
  const double x = lp->xb[r];
  // In phase 1 each bound that the key grants lies at 0 in the auxiliary problem. Otherwise the
  // judging bounds are used when given, else those of the problem.
  const double lo = phase1 ? 0.0 : g ? (v < m ? g->blc[v] : g->blx[v - m]) : loof(lp, v);
  const double up = phase1 ? 0.0 : g ? (v < m ? g->buc[v] : g->bux[v - m]) : upof(lp, v);
  double viol = 0.0;
  if (usimplex_haslower(bk) && lo - x > s->tolx)
    viol = lo - x;
  else if (usimplex_hasupper(bk) && x - up > s->tolx)
    viol = x - up;
  if (!s->list) return;
  if (viol > 0.0) {
    const double w = weightof(s, lp->m, v);
    // Rules 3 to 5 price the violation over the root of the weight. A violation of 0.5 with weight
    // 4 gives 0.25; under other rules it stays 0.5.
    const bool scaledrule = s->rule >= 3 && s->rule <= 5 && w > 0.0;
    usimplex_candlistset(s->list, r, scaledrule ? viol / std::sqrt(w) : viol);
  } else {
    s->list->values[r] = 0.0;
  }
}

// x_B -= col (scaled by the primal step, entry r cleared), objective kept.
void primalupdate(sysenv *sys, const dsimplex_lp *lp, const dsimplex_step *s, dsimplex_svec *col, double p,
                  double oldq, int32_t boundmode, bool scaled) {
  const int32_t m = lp->m, r = s->r, q = s->q;
  if (!scaled) {
    for (int32_t k = 0; k < col->count; k++) {
      const int32_t i = col->idx[k];
      col->val[i] *= p;
      col->marks[i] = 1;
    }
  }
  // Entry r is cleared so that the general update passes over the row whose item has changed; its
  // new value is written directly below.
  col->val[r] = 0.0;
  double &obj = *s->obj;
  // The entering item's share of the objective is removed at its old value and added again at its
  // new one. Both use the cost after a possible shift, so the two terms match.
  obj -= oldq * costof(lp, q);
  const int32_t rule = s->rule == 12 || s->secondloop ? 12 : s->rule;
  const dsimplex_bounds w{lp->bkc, lp->blc, lp->buc, lp->bkx, lp->blx, lp->bux};
  const dsimplex_bounds &g = boundmode != 0 && s->judge ? *s->judge : w;
  // The dense routine is taken from a fill of 40 percent: with m = 1000, from 400 entries. The
  // products are formed in 64 bits so that a large m cannot overflow.
  if (10 * (int64_t)col->count >= 4 * (int64_t)m)
    dsimplex_update_xb(sys, boundmode, rule, m, g.bkc, g.blc, s->tolx, -1.0, g.buc, g.bkx, g.blx, g.bux, lp->cc,
                       lp->c, s->rowweight, s->colweight, lp->xb, s->obj, lp->head, col->idx, col->marks, col->val,
                       &col->count, nullptr, s->list, 4 * m, nullptr, 2 * m, 2 * m);
  else
    dsimplex_update_xbsparse(sys, boundmode, rule, m, g.bkc, g.blc, s->tolx, -1.0, g.buc, g.bkx, g.blx, g.bux,
                             lp->cc, lp->c, s->rowweight, s->colweight, lp->xb, s->obj, lp->head, col->idx,
                             col->marks, col->val, &col->count, nullptr, s->list, 4 * m, nullptr, 2 * m, 2 * m);
  col->count = 0;
  // The entering item starts from its nonbasic value, not from 0, and moves by the primal step p.
  lp->xb[r] = p + oldq;
  valueof(lp, q) = lp->xb[r];
  obj += lp->xb[r] * costof(lp, q);
}

}  // namespace

// Adds coef times the column of item j to a sparse vector. A logical's column is minus a unit
// vector, so coef 2 on logical 3 adds -2 at row 3. The marks keep each row listed once, even if
// its value cancels to zero.
void dsimplex_addauxcolumn(int32_t m, const spmat *a, int32_t j, dsimplex_svec *aux, double coef) {
  auto add = [&](int32_t i, double v) {
    if (!aux->marks[i]) {
      aux->marks[i] = 1;
      aux->idx[aux->count++] = i;
    }
    aux->val[i] += v;
  };
  if (j < m) {
    add(j, -coef);
  } else {
    for (int64_t e = a->beg[j - m]; e < a->end[j - m]; e++) add(a->sub[e], coef * a->val[e]);
  }
}

// Expects the head already changed, the factor of the new basis in lu, and col still holding the
// unscaled entering column. The weights belong to items, not positions, so they are reached
// through the head.
void dsimplex_updateweights(sysenv *sys, const simparam *par, simstat *stat, const dsimplex_lp *lp,
                            const dsimplex_step *s, dsimplex_svec *rho, const dsimplex_svec *col, ludat *lu,
                            int64_t isize, int32_t *iwork, int64_t dsize, double *dwork) {
  const double start = dsimplex_clockstart(sys, par);
  const int32_t m = lp->m, r = s->r;
  // Here t is the leaving weight carried over the pivot: wr = 4 and alpharq = 2 give t = 1, and
  // the entering item then gets weight 2.
  const double arq = s->alpharq, t = s->wr / (arq * arq), sg = s->lea_on_low ? -1.0 : 1.0;
  auto positions = [&](auto &&f) {
    if (10 * (int64_t)col->count >= 4 * (int64_t)m) {
      for (int32_t k = 0; k < m; k++)
        if (col->val[k] != 0.0) f(k);
    } else {
      for (int32_t a = 0; a < col->count; a++) f(col->idx[a]);
    }
  };
  if (s->rule == 3) {
    // Rule 3 only approximates the weights, so after more than 200 updates those of the basic
    // items restart from 2.
    if (stat->dualweightupdates[0] > 200) {
      for (int32_t p = 0; p < m; p++) weightof(s, m, lp->head[p]) = 2.0;
      stat->dualweightupdates[0] = 0;
    }
    positions([&](int32_t k) {
      if (k == r) return;
      const double ak = col->val[k];
      double &w = weightof(s, m, lp->head[k]);
      // The two forms meet at ak * ak = w, where both give w (t - 1). With w = 3 and t = 4, ak = 1
      // gives 5 and ak = 2 gives 12. A t below 1 can turn the result negative, hence the clamp.
      w = ak * ak <= w ? w + ak * ak * (t - 2.0) : ak * ak * (t - 1.0);
      dsimplex_clampweight(stat, &w);
    });
  } else if (s->rule == 4 || s->rule == 12) {
    stat->dualweightstate = 1;
    // tau = B^-1 rho with the basis after the update; the weights use the
    // earlier basis's tau_k + alpha_kq tau_r.
    // The two mark arrays sit in the int work's [4m, 6m), which the callers
    // keep clear between iterations and both solves hand back clear; the
    // L solve's scratch and the lists take [0, 4m).
    dsimplex_svec tau{iwork, iwork + 4 * m, dwork, 0, m};
    int32_t *uiw = iwork + m, *umarks = iwork + 5 * m;
    // The weight loop reads tv also at positions that the solve does not list, so this part of
    // dwork must be zero on entry. It is zeroed through the list again before the return.
    double *ldw = dwork + m, *tv = dwork + 2 * m;
    int32_t *tlist = iwork + 3 * m;
    SYSENV_ASSERT(sys, isize >= 6 * (int64_t)m && dsize >= 3 * (int64_t)m);
    // rho is copied because the solves overwrite their input. Zero entries are left out to keep
    // the list short.
    for (int32_t k = 0; k < rho->count; k++) {
      const int32_t i = rho->idx[k];
      if (rho->val[i] == 0.0) continue;
      tau.idx[tau.count++] = i;
      tau.val[i] = rho->val[i];
      tau.marks[i] = 1;
    }
    SYSENV_ASSERT(sys, lufslv_ftransparsel(lu, &tau.count, tau.val, tau.idx, tau.marks, 2 * (int64_t)m, uiw, m,
                                           ldw) == 0);
    // The L solve may have extended the list, so the marks are cleared over the count it returned,
    // not over that of rho.
    for (int32_t k = 0; k < tau.count; k++) tau.marks[tau.idx[k]] = 0;
    int32_t onz = 0;
    SYSENV_ASSERT(sys, lufslv_ftransparseu(lu, tau.count, tau.val, tau.idx, &onz, tv, 1e-18, tlist, m, uiw, m,
                                           umarks) == 0);
    // The U solve consumed tau's values: they are zero again.
    bigint_adduint64(&stat->work[DSIMPLEX_WORK_SOLVES], (uint64_t)onz);
    const double taur = tv[r];
    stat->dualweightupdates[1] += onz;
    // The factor (2 / alpha_rq) sg is formed once: the loop would divide
    // again for every position (a division may trap, so the compiler keeps
    // it inside a loop that might not run).
    const double g = (2.0 / arq) * sg;
    // The statistics of the cost test: the positions of the entering column
    // whose entry of tau is nonzero, and those of them on the candidate list
    // (the leaving position among them, which the test discounts once per
    // iteration; kept in locals and added once).
    const int32_t *listed = s->list ? s->list->marks : nullptr;
    int64_t used = 0, onlist = 0;
    positions([&](int32_t k) {
      const double ak = col->val[k];
      if (ak != 0.0 && tv[k] != 0.0) {
        used++;
        if (listed && listed[k]) onlist++;
      }
      // Position r already belongs to the entering item, whose weight is set after the loop.
      if (k == r) return;
      double &w = weightof(s, m, lp->head[k]);
      // With w = 5, ak = 1, t = 1, g = 1 and both tau entries 0.25, the weight becomes 5 + 1 - 0.5
      // = 5.5.
      w += ak * (ak * t - g * (tv[k] + ak * taur));
      dsimplex_clampweight(stat, &w);
    });
    stat->dualweightupdates[2] += used;
    stat->dualweightupdates[3] += onlist;
    for (int32_t k = 0; k < onz; k++) tv[tlist[k]] = 0.0;
    tv[r] = 0.0;
  }
  // The entering item's weight follows from t alone, whichever rule is in force; rule 5 changes no
  // other weight.
  double &wq = weightof(s, m, s->q);
  wq = t + 1.0;
  dsimplex_clampweight(stat, &wq);
  stat->dualweightupdates[0]++;
  dsimplex_charge(sys, par, stat, TIMER_WEIGHTS, start);
}

// Without a pivot only the duals change: the head, the statuses, the basic values and col stay as
// they are.
void dsimplex_update_feasible(sysenv *sys, const simparam *par, simstat *stat, const dsimplex_lp *lp,
                              const dsimplex_step *s, dsimplex_svec *rho, dsimplex_svec *alpha, dsimplex_svec *col,
                              ludat *lu, int64_t isize, int32_t *iwork, int64_t dsize, double *dwork) {
  const double start = dsimplex_clockstart(sys, par);
  const int32_t m = lp->m, r = s->r, kind = dsimplex_kind(stat);
  SYSENV_ASSERT(sys, r >= 0 && r < m);
  if (std::fabs(s->theta) < par->tols[kind]) stat->counters[kind][2]++;
  const bool weights = s->rule == 3 || s->rule == 4 || s->rule == 5 || s->rule == 12;
  const bool keeprho = s->pivot && (s->rule == 4 || s->rule == 5 || s->rule == 12);
  dualstep(lp, s->theta, rho, alpha, keeprho, [](int32_t, double) {});
  // The leaving item is read now because the basis change overwrites this place in the head.
  const int32_t leave = lp->head[r];
  dualof(lp, leave) = s->newd;
  if (s->pivot) {
    const double xbr = lp->xb[r];
    // The leaving item is settled before the exchange, as the primal step needs its bound. The
    // objective takes its move from xbr to x here, and primalupdate adds the rest.
    const double x = leavestatus(sys, lp, leave, s->newd, s->tols, s->lea_on_low, s->costtest, 0, xbr);
    *s->obj += (x - xbr) * costof(lp, leave);
    const double oldq = valueof(lp, s->q);
    basischange(sys, par, stat, lp, s, leave);
    // With xbr = 7, a bound of 5 and alpharq = 2 the step is 1: the entering item rises by 1 and
    // the other basic values fall by their entries of col.
    const double p = (xbr - x) / s->alpharq;
    if (weights) {
      dsimplex_updateweights(sys, par, stat, lp, s, rho, col, lu, isize, iwork, dsize, dwork);
      if (keeprho) dsimplex_svecclear(rho);
    }
    primalupdate(sys, lp, s, col, p, oldq, 3, false);
    if (!s->secondloop) pricerow(lp, s, 0);
  }
  dsimplex_charge(sys, par, stat, TIMER_FEASIBLE, start);
}

void dsimplex_update_infeasible(sysenv *sys, const simparam *par, simstat *stat, const dsimplex_lp *lp,
                                const dsimplex_step *s, dsimplex_phase1 *p1, dsimplex_svec *rho,
                                dsimplex_svec *alpha, dsimplex_svec *col, ludat *lu, int64_t isize, int32_t *iwork,
                                int64_t dsize, double *dwork) {
  const double start = dsimplex_clockstart(sys, par);
  const int32_t m = lp->m, r = s->r, kind = dsimplex_kind(stat);
  SYSENV_ASSERT(sys, r >= 0 && r < m);
  const double t = s->tols;
  // An entering index of m + n stands for no entering item, and such a step is not counted as
  // degenerate.
  if (s->q < m + lp->n && std::fabs(s->theta) <= 0.5 * par->tols[kind]) stat->counters[kind][2]++;
  const int32_t numdbi0 = *p1->numdbi;
  const int32_t leave = lp->head[r];
  auto markof = [&](int32_t v) -> int32_t & { return v < m ? p1->markc[v] : p1->markx[v - m]; };
  auto aux = [&](int32_t v, double coef) {
    if (!p1->noaux && p1->aux) dsimplex_addauxcolumn(m, lp->a, v, p1->aux, coef);
  };
  // Keeps mark, count and sum in step with each changed reduced cost. Mark 1 means too negative,
  // with the item at 1 in the auxiliary problem; mark 2 means too positive, with the item at -1.
  // Each change of mark adds the matching multiple of the item's column to aux, from which the
  // basic values are corrected later.
  auto seen = [&](int32_t v, double d0) {
    const int32_t st = statusof(lp, v);
    if (st == LRX_SK_BAS && v != leave) return;
    const double d = dualof(lp, v);
    int32_t &g = markof(v);
    // The entering and leaving items are only taken out of the count and sum. Their marks stay, as
    // the entering one's is still needed for its offset.
    const bool special = v == leave || v == s->q;
    const bool free = keyof(lp, v) == LRX_BK_FR;
    if (g == 1) {
      if (special) {
        (*p1->numdbi)--, *p1->sumdbi -= std::fabs(d0);
      } else if (d >= -t) {
        *p1->sumdbi -= std::fabs(d0);
        // Only a free item can be infeasible on both sides. Going from d0 = -3 to d = 2, it takes
        // 3 off the sum, adds 2, stays counted once and adds twice its column, since it moves from
        // 1 to -1.
        if (free && d >= t) {
          g = 2, *p1->sumdbi += d, aux(v, 2.0);
        } else {
          g = 0, (*p1->numdbi)--, aux(v, 1.0);
        }
      } else {
        *p1->sumdbi += std::fabs(d) - std::fabs(d0);
      }
    } else if (g == 2) {
      if (special) {
        (*p1->numdbi)--, *p1->sumdbi -= std::fabs(d0);
      } else if (d <= t) {
        *p1->sumdbi -= std::fabs(d0);
        if (free && d < -t) {
          g = 1, *p1->sumdbi += std::fabs(d), aux(v, -2.0);
        } else {
          g = 0, (*p1->numdbi)--, aux(v, -1.0);
        }
      } else {
        *p1->sumdbi += d - std::fabs(d0);
      }
    } else if (!special && st != LRX_SK_BAS && st != LRX_SK_FIX &&
               (p1->allcand || (keyof(lp, v) != LRX_BK_FX && keyof(lp, v) != LRX_BK_RA))) {
      // Which sign is infeasible depends on the status: negative at a lower bound, positive at an
      // upper one, either for a free superbasic item. Unless allcand is set, ranged and fixed
      // items are not newly marked.
      if ((st == LRX_SK_LOW || (st == LRX_SK_SUPBAS && free)) && d < -t) {
        g = 1, (*p1->numdbi)++, *p1->sumdbi += std::fabs(d), aux(v, -1.0);
      } else if ((st == LRX_SK_UPR || (st == LRX_SK_SUPBAS && free)) && d > t) {
        g = 2, (*p1->numdbi)++, *p1->sumdbi += d, aux(v, 1.0);
      }
    }
  };
  const bool weights = s->rule == 3 || s->rule == 4 || s->rule == 5 || s->rule == 12;
  const bool keeprho = s->pivot && (s->rule == 4 || s->rule == 5 || s->rule == 12);
  // The callback needs the statuses and the head of the old basis, so the dual step must be
  // finished before the exchange.
  dualstep(lp, s->theta, rho, alpha, keeprho, seen);
  dualof(lp, leave) = s->newd;
  if (s->pivot) {
    const double xbr = lp->xb[r];
    leavestatus(sys, lp, leave, s->newd, t, s->lea_on_low, s->costtest, 1, xbr);
    // The mark is read before it is cleared: it tells where the entering item stood in the
    // auxiliary problem.
    const int32_t qmark = markof(s->q);
    const double offset = qmark == 1 ? 1.0 : qmark == 2 ? -1.0 : 0.0;
    basischange(sys, par, stat, lp, s, leave);
    markof(s->q) = 0;
    if (weights) {
      dsimplex_updateweights(sys, par, stat, lp, s, rho, col, lu, isize, iwork, dsize, dwork);
      if (keeprho) dsimplex_svecclear(rho);
    }
    // In the auxiliary problem the leaving item goes to 0, whatever bound value leavestatus
    // stored, so the whole of xbr is the distance to cover.
    const double p = xbr / s->alpharq;
    // Only a fall of the count from above zero to zero reports feasibility; a count that was zero
    // from the start does not.
    const bool feasible = numdbi0 > 0 && *p1->numdbi == 0;
    // Repeated additions and subtractions can leave the sum slightly below zero by rounding.
    if (*p1->sumdbi < 0.0) *p1->sumdbi = 0.0;
    if (feasible) {
      p1->becamefeasible = 1;
      if (p1->request) *p1->request = 2;
      *p1->sumdbi = 0.0;
      // The auxiliary basic values are not carried on from here, so the column and the pending
      // corrections are dropped.
      dsimplex_svecclear(col);
      if (p1->aux) dsimplex_svecclear(p1->aux);
    } else if (!p1->noaux && !s->secondloop) {
      // Basic values of the auxiliary problem: B'^-1 aux - p col, with
      // (alpha_rq - 1) p at r, then the entering item's auxiliary offset.
      const int32_t rule = s->rule;
      if (p1->aux && p1->aux->count > 0) {
        dsimplex_svec *v = p1->aux;
        // The U solve's marks are the weight update's, clear in [5m, 6m).
        int32_t *uiw = iwork, *umarks = iwork + 5 * m, *olist = iwork + 3 * m;
        double *ldw = dwork, *out = dwork + m;
        SYSENV_ASSERT(sys, isize >= 6 * (int64_t)m && dsize >= 2 * (int64_t)m);
        SYSENV_ASSERT(sys, lufslv_ftransparsel(lu, &v->count, v->val, v->idx, v->marks, 2 * (int64_t)m, uiw, m,
                                               ldw) == 0);
        for (int32_t k = 0; k < v->count; k++) v->marks[v->idx[k]] = 0;
        int32_t onz = 0;
        SYSENV_ASSERT(sys, lufslv_ftransparseu(lu, v->count, v->val, v->idx, &onz, out, 1e-18, olist, m, uiw, m,
                                               umarks) == 0);
        // The U solve consumed the values; only the count is left.
        v->count = 0;
        // Positions that only the solve reached join col with value 0, so that the next loop
        // covers the union of both patterns.
        for (int32_t k = 0; k < onz; k++) {
          const int32_t i = olist[k];
          if (!col->marks[i]) {
            col->marks[i] = 1;
            col->idx[col->count++] = i;
            col->val[i] = 0.0;
          }
        }
        for (int32_t k = 0; k < col->count; k++) {
          const int32_t i = col->idx[k];
          col->val[i] = out[i] - p * col->val[i];
          out[i] = 0.0;
        }
        // Zeroes the work vector over the solve's own list, so that it goes back clear to later
        // users.
        for (int32_t k = 0; k < onz; k++) out[olist[k]] = 0.0;
      } else {
        for (int32_t k = 0; k < col->count; k++) {
          const int32_t i = col->idx[k];
          col->val[i] = -p * col->val[i];
          col->marks[i] = 1;
        }
      }
      if (!col->marks[r]) col->marks[r] = 1, col->idx[col->count++] = r;
      // With xbr = 3 and alpharq = 2, p is 1.5 and the entry is -3 + 1.5 = -1.5. Adding it to xbr
      // gives 1.5, the entering item's step, apart from the part due to aux.
      col->val[r] += p;  // (alpha_rq - 1) p less than the column term
      // These are auxiliary values, so their objective change goes to a dummy and *s->obj is left
      // alone.
      double dummy = 0.0;
      if (10 * (int64_t)col->count >= 4 * (int64_t)m)
        dsimplex_update_xb(sys, 0, rule == 1 ? 2 : rule, m, lp->bkc, lp->blc, s->tolx, 1.0, lp->buc, lp->bkx,
                           lp->blx, lp->bux, lp->cc, lp->c, s->rowweight, s->colweight, lp->xb, &dummy, lp->head,
                           col->idx, col->marks, col->val, &col->count, nullptr, s->list, 4 * m, nullptr, 2 * m,
                           2 * m);
      else
        dsimplex_update_xbsparse(sys, 0, rule == 1 ? 2 : rule, m, lp->bkc, lp->blc, s->tolx, 1.0, lp->buc, lp->bkx,
                                 lp->blx, lp->bux, lp->cc, lp->c, s->rowweight, s->colweight, lp->xb, &dummy,
                                 lp->head, col->idx, col->marks, col->val, &col->count, nullptr, s->list, 4 * m,
                                 nullptr, 2 * m, 2 * m);
      col->count = 0;
      // The entering item moved from 1, -1 or 0, so its starting place is added to its step. Row r
      // is priced only after that, on its final value.
      lp->xb[r] += offset;
      pricerow(lp, s, 1);
    } else {
      dsimplex_svecclear(col);
    }
  } else {
    // Without a pivot the dual step alone may have removed the last infeasibility, so the same
    // test is made here.
    if (*p1->sumdbi < 0.0) *p1->sumdbi = 0.0;
    if (numdbi0 > 0 && *p1->numdbi == 0) {
      p1->becamefeasible = 1;
      if (p1->request) *p1->request = 2;
      *p1->sumdbi = 0.0;
    }
  }
  if (par->debuglevel > 10) {
    sysenv_printf(sys, "%-20s: %-d\n", "solsta (upd)", 0);
    sysenv_printf(sys, "%-20s: %-d\n", "numdbi (upd)", *p1->numdbi);
    sysenv_printf(sys, "%-20s: %-16.6e\n", "sumdbi (upd)", *p1->sumdbi);
  }
  dsimplex_charge(sys, par, stat, TIMER_PHASE1, start);
}
