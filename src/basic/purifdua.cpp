// Dual pivoting loop of the dual phase of basis identification.
#include "basic/purifdua.h"

#include <algorithm>
#include <cmath>

#include "cpub/ivector.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lu/lubslv.h"
#include "lu/ludat.h"
#include "lu/lufac.h"
#include "lu/luupd.h"
#include "lyrax.h"
#include "basic/purifprf.h"
#include "optimize/optdat.h"
#include "order/blkord.h"
#include "pivot/basord.h"
#include "pivot/pivlpext.h"

namespace {

// A dual superbasic position: an artificial of a row with |y| > tols, or a
// variable not interior superbasic with |d| > tols.
bool dualsuperbasic(const purifpar *par, const purifhead &h, const int32_t *iskx, const double *y, const double *d) {
  // The index means a row for an artificial and a variable otherwise, so the kind is tested before
  // y, iskx or d is read. The comparison is strict: a value of exactly tols is not listed. The
  // input key iskx decides here, not the working key oskx, because a variable that came in
  // superbasic needs no purification.
  return h.kind == PURIF_ART ? std::fabs(y[h.index]) > par->tols
                             : iskx[h.index] != LRX_SK_SUPBAS && std::fabs(d[h.index]) > par->tols;
}

}  // namespace

// Folds the two bound duals of each variable into one signed reduced cost. Clipping keeps the sign
// its key demands: at the lower bound slx = -1e-9 gives 0 and slx = 2 gives 2, while at the upper
// bound sux = 2 gives -2. Basic and superbasic keys keep the initial 0.
void purifdua_reducedcosts(sysenv *sys, int32_t n, const int32_t *bkx, const double *blx, const int32_t *iskx,
                           const double *slx, const double *sux, double *xx, double *d) {
  for (int32_t j = 0; j < n; j++) {
    d[j] = 0.0;
    if (iskx[j] == LRX_SK_LOW) {
      d[j] = std::max(0.0, slx[j]);
    } else if (iskx[j] == LRX_SK_UPR) {
      d[j] = -std::max(0.0, sux[j]);
    } else if (iskx[j] == LRX_SK_FIX) {
      // A fixed variable may have either sign, so the difference is taken unclipped: slx = 1 and
      // sux = 3 give -2. The key is accepted only with bound type FX, and xx is put on the bound,
      // with a null blx read as zero.
      d[j] = slx[j] - sux[j];
      if (bkx[j] != LRX_BK_FX) sysenv_fatalerror(sys, __FILE__, __LINE__, "%s", "");
      xx[j] = blx ? blx[j] : 0.0;
    }
  }
}

// Appends to sbas behind the count entries already there and returns the new fill, so a caller
// starting a fresh list passes 0. The range counts places; with a null iinv, place and position
// coincide. What is stored is always the position, which stays valid when places are exchanged
// later.
int32_t purifdua_collect(sysenv *sys, const purifpar *par, int32_t from, int32_t to, const int32_t *iinv,
                         const purifhead *head, const int32_t *iskx, const double *y, const double *d,
                         int32_t count, int32_t *sbas) {
  for (int32_t k = from; k < to; k++) {
    const int32_t p = iinv ? iinv[k] : k;
    const purifhead &h = head[p];
    // A constraint entry would make the test below read iskx and d with an index that is no
    // variable, so it ends the run first.
    if (h.kind == PURIF_CON) sysenv_fatalerror(sys, __FILE__, __LINE__, "%s", "");
    if (dualsuperbasic(par, h, iskx, y, d)) sbas[count++] = p;
  }
  return count;
}

// Reorders every row of the block so that entries of basic variables due to stay basic come first,
// and the pivot row can start behind them. Listed variables count as candidates, since they may
// leave the basis and be priced later. The split stays valid while only listed positions change,
// but must be rebuilt once a refactorization alters the head. marks must be zero on entry and are
// zero again on return.
void purifdua_preparerows(sysenv *sys, int32_t, int32_t n, int32_t dim, spmat *arow, double *rowmax,
                          const int32_t *iinv, const purifhead *head, int32_t nsbas, const int32_t *sbas,
                          int32_t *kept, int64_t msize, int32_t *marks) {
  SYSENV_ASSERT(sys, msize >= n);
  // The same sweep sets and clears the marks, so the closing call with 0 also covers the listed
  // variables that were unmarked in between.
  auto markbasic = [&](int32_t v) {
    for (int32_t k = 0; k < dim; k++)
      if (head[iinv[k]].kind == PURIF_VAR) marks[head[iinv[k]].index] = v;
  };
  markbasic(1);
  for (int32_t s = 0; s < nsbas; s++)
    if (head[sbas[s]].kind == PURIF_VAR) marks[head[sbas[s]].index] = 0;
  for (int32_t k = 0; k < dim; k++) {
    const int32_t i = iinv[k];
    int64_t front = arow->beg[i];
    // In-place partition: a marked entry is exchanged with the first unmarked one. With columns 5,
    // 2, 7 and only 2 marked, the row becomes 2, 5, 7 and front advances by one. Index and value
    // must move together, and no caller may rely on the old order within a row.
    for (int64_t p = arow->beg[i]; p < arow->end[i]; p++) {
      if (!marks[arow->sub[p]]) continue;
      std::swap(arow->sub[p], arow->sub[front]);
      std::swap(arow->val[p], arow->val[front]);
      front++;
    }
    double mx = 0.0;
    // The maximum covers the candidate part alone and is 0 when that part is empty. purifdua_pivot
    // multiplies it by the row's weight to decide whether the row can add anything noticeable to
    // the pivot row.
    for (int64_t p = front; p < arow->end[i]; p++) mx = std::max(mx, std::fabs(arow->val[p]));
    kept[i] = (int32_t)(front - arow->beg[i]);
    rowmax[i] = mx;
  }
  markbasic(0);
}

namespace {

// A primal infeasibility certificate of the position's entry h: the status
// fields, y and d zeroed for the caller to fill.
void recordinfeasible(purifinf *info, const purifhead &h, double bdy, int32_t m, int32_t n, double *y, double *d) {
  // A nonzero prosta is what the cont() tests look at, so this assignment also ends the loops of
  // the callers up to purifdua_dualphase.
  info->prosta = 4;
  info->solsta = 5;
  info->certdef = 1;
  info->certkind = h.kind;
  info->certindex = h.index;
  // The sign turns the violated direction into a fixed orientation: bdy = 3 gives -1 and bdy = -3
  // gives 1. Callers scale both y and d by it, with opposite signs, so it has to be set before
  // they fill the vectors.
  info->certdir = bdy > 0 ? -1.0 : 1.0;
  std::fill(y, y + m, 0.0);
  std::fill(d, d + n, 0.0);
}

// iinv gives the position at a place and inew the place of a position; they must stay inverse to
// each other, so places are exchanged only as a pair of updates. p equal to q is harmless.
void swapplaces(int32_t p, int32_t q, int32_t *iinv, int32_t *inew) {
  std::swap(iinv[p], iinv[q]);
  inew[iinv[p]] = p;
  inew[iinv[q]] = q;
}

// One side of the dual ratio test: the entering candidate, its step and
// the magnitude of its pivot-row entry.
struct side {
  // A negative index marks the side as empty. The step is stored as a magnitude for both
  // directions; the sign for the t < 0 side is added only when that side is chosen.
  int32_t j = -1;
  double t = 0.0, v = 0.0;
  bool empty() const { return j < 0; }
  void take(int32_t jj, double tt, double vv) { j = jj, t = tt, v = vv; }
};

}  // namespace

// Takes listed positions from the end of sbas and tries to bring each one's reduced cost to zero.
// For position w it solves for a row of the block inverse, prices the candidates with it and runs
// a ratio test. Then either w stays basic and y and d move, or a nonbasic variable q replaces it
// and the factor is updated. lu must hold the factor of the first *pdim places on entry, and
// *nsbas returns what is still listed.
void purifdua_pivot(sysenv *sys, const purifpar *par, int32_t, int32_t m, int32_t *pdim, int32_t n,
                    double pivfactor, int32_t *iinv, int32_t *inew, int32_t *nsbas, int32_t *sbas, const double *,
                    spmat *arow, const spmat *acol, const int32_t *, const double *, const double *,
                    const int32_t *, const double *blx, const double *bux, const double *r, const int32_t *,
                    const int32_t *iskx, const double *, const double *, const double *, const double *,
                    const double *, purifhead *head, int32_t *oskc, int32_t *oskx, double *xc, double *xx,
                    double *xb, double *y, double *d, ludat *lu, purifinf *info, void *cbhandle,
                    purif_progressfn cbfn, int64_t isize, int32_t *iwork, int64_t msize, int32_t *marks,
                    int64_t rsize, double *rwork) {
  const int32_t dim = *pdim;
  // Negative sizes are clamped before the unsigned conversion; otherwise -1 would turn into an
  // enormous amount of room in the checks below.
  const uint64_t isup = (uint64_t)std::max<int64_t>(isize, 0), rsup = (uint64_t)std::max<int64_t>(rsize, 0);
  sysenv_checkspace(sys, __FILE__, __LINE__, 7 * (uint64_t)m + (uint64_t)n, isup);
  sysenv_checkspace(sys, __FILE__, __LINE__, 11 * (uint64_t)m + 2, isup);
  sysenv_checkspace(sys, __FILE__, __LINE__, (uint64_t)n, (uint64_t)std::max<int64_t>(msize, 0));
  sysenv_checkspace(sys, __FILE__, __LINE__, 5 * (uint64_t)m + (uint64_t)n, rsup);
  int32_t cnt = *nsbas;
  if (cnt == 0) return;
  int32_t w1, w2, w3;
  luupd_worksizes32(dim, dim, &w1, &w2, &w3);
  sysenv_checkspace(sys, __FILE__, __LINE__, (uint64_t)std::max(w2, m), (uint64_t)msize);
  // Ints: kept by row, rho's list, alpha's list, the entering column's
  // list, then the solve's and the update's work (4m). Doubles: rowmax by
  // row, rho by place, alpha by variable, the entering column by place
  // (also the unit right-hand side), then the zero work of the solve and
  // the update (2m). marks serve the solve, alpha's list and the update.
  int32_t *kept = iwork, *rlist = kept + m, *alist = rlist + m, *clist = alist + n, *uw1 = clist + m;
  double *rowmax = rwork, *rho = rowmax + m, *alpha = rho + m, *col = alpha + n, *uw3 = col + m;
  // Covers rho (m), alpha (n), col (m) and uw3 (2m). With m = 3 and n = 5 these are 17 doubles,
  // and with rowmax 20, which is the 5m + n checked above. The loop relies on all of them being
  // zero between iterations.
  const int64_t zlen = 4 * (int64_t)m + n;  // everything after rowmax
  std::fill(rho, rho + zlen, 0.0);
  auto cont = [&]() { return info->stop == 0 && info->prosta == 0; };
  purifdua_preparerows(sys, m, n, dim, arow, rowmax, iinv, head, cnt, sbas, kept, msize, marks);
  // Artificial positions first: the loop takes the variables first.
  for (int32_t a = 0, b = cnt; a < b && cont();) {
    // Variables are exchanged to the back and b shrinks without a advancing, because the entry
    // brought in has not been looked at yet. For variable, artificial, variable the result is the
    // artificial in front and both variables behind it.
    if (head[sbas[a]].kind == PURIF_ART)
      a++;
    else
      std::swap(sbas[a], sbas[--b]);
  }
  int32_t fi, fd;
  lufac_worksizes32(dim, dim, &fi, &fd);
  // Two thresholds act at different times. tolapiv screens entries in the ratio test, while pivthr
  // decides whether the winner may enter. With tolapiv = 1e-9 and a factor of 100, an entry of
  // 5e-8 can win the test and still be turned down as a pivot.
  const double pivthr = pivfactor * par->tolapiv, tols = par->tols, tolapiv = par->tolapiv;
  int32_t nunstable = 0, nr = 0, na = 0;
  // Resets just the entries recorded in the two lists, so the cost follows the fill of the row
  // rather than m and n. Writing to rho or alpha without listing the index would leave a stale
  // value for the next position.
  auto clear = [&]() {
    for (int32_t a = 0; a < nr; a++) rho[rlist[a]] = 0.0;
    for (int32_t a = 0; a < na; a++) alpha[alist[a]] = 0.0;
    nr = na = 0;
  };

  while (cnt > 0 && cont()) {
    const int32_t w = sbas[--cnt];
    const purifhead hw = head[w];
    double dw = 0.0;
    // An artificial is a unit column of zero cost, so its reduced cost is 0 - y. Treating it this
    // way lets the same step rule serve both kinds: a step t changes dw by t in either case.
    if (hw.kind == PURIF_ART)
      dw = -y[hw.index];
    else if (hw.kind == PURIF_VAR)
      dw = d[hw.index];
    else
      sysenv_fatalerror(sys, __FILE__, __LINE__, "Row");
    // Tested again because steps taken for earlier positions may have moved this value below the
    // tolerance. The negated form also drops a NaN, which would fail every later comparison.
    if (!(std::fabs(dw) >= tols)) continue;
    info->duiter++;
    // The frequency is tested for zero before it is used as a divisor. A nonzero result of the
    // callback becomes the stop code and ends the loop.
    if (cbfn && par->logfreq != 0 && info->duiter % par->logfreq == 0) {
      info->stop = cbfn(cbhandle, 16, info);
      if (info->stop) break;
    }
    // rho: row place(W) of the inverse of the block.
    const int32_t pw = inew[w];
    // The right-hand side is the unit vector of w's place, and it is taken back right after the
    // solve because col later receives the entering column. With the block's columns in place
    // order, the result is the row of the inverse that gives 1 for w and 0 for the other basic
    // columns.
    col[pw] = 1.0;
    const int32_t st = lubslv_btransparsetol(lu, 1, col, &pw, &nr, rho, 0.0, 0.0, rlist, marks, 2 * (int64_t)dim,
                                             uw1, dim, uw3);
    SYSENV_ASSERT(sys, st == 0);
    col[pw] = 0.0;
    // The marks are indexed by place here and by variable further down. Clearing them in between
    // keeps a place number from being mistaken for a variable already listed in alist.
    for (int32_t a = 0; a < nr; a++) marks[rlist[a]] = 0;
    double bdy = 0.0;
    // r is the residual with the variables on their reference values, so minus rho times r
    // measures w's distance from its own value. With rho·r = 3, bdy is -3. Distances within tolx
    // count as zero, which leaves the direction of the step free; outside mode 2 that is so
    // throughout.
    if (par->mode == 2) {
      for (int32_t a = 0; a < nr; a++) bdy -= rho[rlist[a]] * r[iinv[rlist[a]]];
      if (std::fabs(bdy) <= par->tolx) bdy = 0.0;
    }
    // The pivot row over the rows' candidate parts.
    if (nr == 1) {
      // With a single row no contributions have to be summed, so values are assigned and listed
      // without marks. This needs a row to name a variable at most once. Entries before kept[i]
      // can be skipped, since the pivot row is zero for basic variables other than w.
      const int32_t i = iinv[rlist[0]];
      const double rk = rho[rlist[0]];
      for (int64_t p = arow->beg[i] + kept[i]; p < arow->end[i]; p++) {
        alpha[arow->sub[p]] = rk * arow->val[p];
        alist[na++] = arow->sub[p];
      }
    } else {
      for (int32_t a = 0; a < nr; a++) {
        const int32_t i = iinv[rlist[a]];
        const double rk = rho[rlist[a]];
        // Rows whose largest possible contribution is at most 1e-12 are left out. With rowmax = 50
        // and a weight of 1e-14 the product is 5e-13 and the row is skipped; with rowmax = 200 it
        // is 2e-12 and the row counts. The 1.0 keeps rows with tiny entries from being judged more
        // loosely.
        if (std::max(1.0, rowmax[i]) * std::fabs(rk) <= 1e-12) continue;
        for (int64_t p = arow->beg[i] + kept[i]; p < arow->end[i]; p++) {
          const int32_t j = arow->sub[p];
          // The mark, not the value, tells whether j is already listed, because contributions may
          // cancel to exactly zero and the variable would then be listed twice.
          if (!marks[j]) marks[j] = 1, alist[na++] = j;
          alpha[j] += rk * arow->val[p];
        }
      }
      for (int32_t a = 0; a < na; a++) marks[alist[a]] = 0;
    }
    // Two-sided ratio test: P for t > 0 (reduced costs falling with t),
    // M for t < 0.
    side P, M;
    // Collects the largest pivot-row entry of the candidates just for the messages about doubtful
    // pivots; no decision depends on it.
    double inf = 0.0;
    for (int32_t a = 0; a < na; a++) {
      const int32_t j = alist[a];
      // Basic variables are not candidates, and fixed ones accept a reduced cost of either sign,
      // so neither can limit the step.
      if (oskx[j] == LRX_SK_BAS || oskx[j] == LRX_SK_FIX) continue;
      const double aj = alpha[j];
      inf = std::max(inf, std::fabs(aj));
      if (std::fabs(aj) <= tolapiv) continue;
      // A variable that came in superbasic must keep a zero reduced cost, so it blocks both
      // directions with step 0. It displaces the current choice if that choice's step would move
      // its reduced cost by more than tols, or if its own entry is larger.
      if (iskx[j] == LRX_SK_SUPBAS) {
        if (P.empty() || std::fabs(P.t * aj) > tols || std::fabs(aj) > P.v) P.take(j, 0.0, std::fabs(aj));
        if (M.empty() || std::fabs(M.t * aj) > tols || std::fabs(aj) > M.v) M.take(j, 0.0, std::fabs(aj));
      } else if (oskx[j] == LRX_SK_LOW || oskx[j] == LRX_SK_UPR) {
        // The sign flip lets one rule serve both bounds, with e expected nonnegative. For a
        // variable at its upper bound with d = -3 and aj = 2, e is 3 and av is -2, so it blocks t
        // > 0 at 1.5, where d reaches zero.
        const double sg = oskx[j] == LRX_SK_UPR ? -1.0 : 1.0, e = sg * d[j], av = sg * aj;
        if (av < 0) {
          // f is the candidate's value at the step found so far. Start with e = 2, av = -1: step
          // 2. Then e = 1, av = -4 gives f = -7, so the step drops to 0.25. Then e = 1.25, av = -5
          // gives f = 0, a tie within tols: the larger entry takes over as pivot while the step
          // stays 0.25.
          const double f = e + P.t * av;
          if (P.empty() || f < -tols)
            P.take(j, std::max(-e / av, 0.0), std::fabs(av));
          else if (f <= tols && std::fabs(av) > P.v)
            P.j = j, P.v = std::fabs(av);
        } else {
          // Mirror case for t < 0, with the step kept as a magnitude. The clip to zero when taking
          // a candidate keeps a slightly negative e from producing a step in the wrong direction.
          const double f = e - M.t * av;
          if (M.empty() || f < -tols)
            M.take(j, std::max(e / av, 0.0), std::fabs(av));
          else if (f <= tols && std::fabs(av) > M.v)
            M.j = j, M.v = std::fabs(av);
        }
      } else if (oskx[j] == LRX_SK_SUPBAS) {
        if (P.empty() || P.t * aj > tols || std::fabs(aj) > P.v) P.take(j, 0.0, std::fabs(aj));
        if (M.empty() || M.t * aj < -tols || std::fabs(aj) > M.v) M.take(j, 0.0, std::fabs(aj));
      }
    }
    // The entering variable q (W itself: no basis change) and the step.
    const bool art = hw.kind == PURIF_ART;
    const int32_t key = art ? -1 : iskx[hw.index];
    // purifdua_reducedcosts gives these keys a reduced cost of zero, so finding one here with a
    // value of at least tols means keys and duals disagree. Both outcomes are fatal and differ
    // just in the message.
    if (!art && (key == LRX_SK_BAS || key == LRX_SK_SUPBAS)) {
      if (bdy == 0.0) sysenv_fatalerror(sys, __FILE__, __LINE__, "iskx[%d]: %d btdy: %e", hw.index, key, bdy);
      sysenv_fatalerror(sys, __FILE__, __LINE__, "%s", "");
    }
    int32_t q = -2;  // the entering variable; -1: W stays basic, -2: primal infeasible
    double t = 0.0;
    auto takeP = [&]() { q = P.j, t = P.t; };
    auto takeM = [&]() { q = M.j, t = -M.t; };
    auto stay = [&](double tt) { q = -1, t = tt; };
    // A nonzero bdy fixes the direction, here t < 0. A variable with a lower-bound key can block
    // by itself, because its reduced cost reaches zero at t = -dw. With dw = 2 and M.t = 3 it
    // stays with t = -2; with M.t = 0.5 the candidate enters and w leaves with 1.5. If nothing
    // blocks, q stays -2 and the problem is infeasible.
    if (bdy < 0) {
      if (!art && key == LRX_SK_LOW) {
        if (M.empty() || dw - M.t <= tols)
          stay(-std::max(std::min(dw, M.t), 0.0));
        else
          takeM();
      } else if (!M.empty()) {
        takeM();
      }
    } else if (bdy > 0) {
      if (!art && key == LRX_SK_UPR) {
        if (P.empty() || dw + P.t >= -tols)
          stay(std::max(std::min(-dw, P.t), 0.0));
        else
          takeP();
      } else if (!P.empty()) {
        takeP();
      }
    } else if (art) {
      if (P.empty() && M.empty()) {
        stay(-dw);
      } else {
        const bool usem = !M.empty() && (P.empty() || P.v < M.v);
        const double v = usem ? M.v : P.v;
        usem ? takeM() : takeP();
        if (((v <= 100 * tolapiv || tols <= tolapiv * std::fabs(t)) && t >= 0 && dw <= 0 && dw + t >= 0) ||
            (t <= 0 && dw >= 0 && dw + t <= 0))
          stay(-dw);
      }
    } else if (key == LRX_SK_LOW) {
      if (!M.empty() && dw - M.t > tols)
        takeM();
      else
        stay(-dw);
    } else if (key == LRX_SK_UPR) {
      if (!P.empty() && dw + P.t < -tols)
        takeP();
      else
        stay(-dw);
    } else {
      // A fixed variable may leave with a reduced cost of either sign, so an exchange is preferred
      // whenever a candidate exists, and the side with the larger entry wins, with ties going to
      // P.
      SYSENV_ASSERT(sys, key == LRX_SK_FIX);
      if (P.empty() && M.empty())
        stay(-dw);
      else if (M.empty() || (!P.empty() && M.v <= P.v))
        takeP();
      else
        takeM();
    }
    // No candidate limits the step although bdy is nonzero. The inverse row itself is then the
    // certificate: y receives it and d the negated pivot row, both times certdir. The lists still
    // describe these vectors, so clear() must come after the copying.
    if (q == -2) {
      if (par->loglevel != 0) sysenv_printf(sys, "Primal infeasible bdy: %e\n", bdy);
      recordinfeasible(info, hw, bdy, m, n, y, d);
      for (int32_t a = 0; a < nr; a++) y[iinv[rlist[a]]] = info->certdir * rho[rlist[a]];
      for (int32_t a = 0; a < na; a++) d[alist[a]] = -info->certdir * alpha[alist[a]];
      clear();
      break;
    }
    // step tells whether y and d may move. It is withdrawn in each case where the basis did not
    // change although q was chosen, since moving the duals without the exchange would leave w at a
    // reduced cost its status does not match.
    int32_t resp = 0;
    bool step = true;
    if (q == -1) {
      info->dumoves++;
    } else if (std::fabs(alpha[q]) <= pivthr) {
      step = false;  // dropped, not retried
    } else {
      int32_t nz = 0;
      // Only rows within the first dim places belong to the factored block, so the column is
      // restricted to them and indexed by place. The loop after the update zeroes col again
      // through clist, because the next unit right-hand side needs it clean.
      for (int64_t p = acol->beg[q]; p < acol->end[q]; p++) {
        const int32_t k = inew[acol->sub[p]];
        if (k < dim) col[k] = acol->val[p], clist[nz++] = k;
      }
      resp = luupd_replacecolumn(lu, pw, pw, &nz, col, clist, w1, uw1, msize, marks, w3, uw3);
      for (int32_t a = 0; a < nz; a++) col[clist[a]] = 0.0;
      if (resp == LU_UNSTABLE && ludat_isfactored(lu)) {
        // The update was refused and the factor still holds the old basis:
        // the head stays as it is, so that the two agree.
        nunstable++;
        step = false;
        // With the code reset to 0 the handler below sees no failure. The position is not listed
        // again, and the refusal is just counted towards the forced refactorization.
        resp = 0;
      } else if (resp == LU_UPDNOSTORE || resp == LU_REFACTOR) {
        sbas[cnt++] = w;  // handled again after the refactorization
        // Both codes are folded into one, so that the handler refactors either way. As the loop
        // pops from the end, w is the next position taken up, with rho computed from the new
        // factor.
        resp = LU_UPDNOSTORE;
        if (par->traceflag != 0) sysenv_printf(sys, "Refactor at %d\n", cnt);
        step = false;
      } else if (resp != 0) {
        if (par->loglevel != 0) {
          sysenv_printf(sys, "Could not perform LU update. Bypassing it. lresp: %d\n", resp);
          sysenv_printf(sys, "aij         : %-12.6e\n", alpha[q]);
          sysenv_printf(sys, "||a_i:||_inf: %-12.6e\n", inf);
        }
        step = false;
      } else {
        if (par->loglevel != 0 && std::fabs(alpha[q]) <= 1e-6) {
          sysenv_printf(sys, "Small pivot (potentially)\n");
          sysenv_printf(sys, "aij         : %-12.6e\n", alpha[q]);
          sysenv_printf(sys, "||a_i:||_inf: %-12.6e\n", inf);
          sysenv_printf(sys, "alpha       : %-12.6e\n", t);
        }
        // The leaving variable gets back the key it had on input. An artificial needs no such
        // step, since it just disappears from the head.
        if (hw.kind == PURIF_VAR) {
          const int32_t yv = hw.index, k2 = iskx[yv];
          oskx[yv] = k2;
          // A nonbasic variable sits on the bound its key names (in mode 0 too,
          // so that the basic solution the core refines is one).
          if (k2 == LRX_SK_LOW || k2 == LRX_SK_FIX)
            xx[yv] = blx ? blx[yv] : 0.0;
          else if (k2 == LRX_SK_UPR)
            xx[yv] = bux[yv];
          else if (par->mode == 2)
            sysenv_fatalerror(sys, __FILE__, __LINE__, "Unexpected status key");
        } else if (hw.kind != PURIF_ART) {
          sysenv_fatalerror(sys, __FILE__, __LINE__, "Unknown variable type");
        }
        // The head entry and the key of q change together: the ratio test skips q by its key, and
        // a later purifdua_preparerows finds it through the head. Doing one without the other
        // would let a basic variable enter a second time.
        head[w] = {PURIF_VAR, q};
        oskx[q] = LRX_SK_BAS;
      }
    }
    // Both updates use the same t, which preserves d = c - A'y: lowering y by t times rho raises
    // each reduced cost by t times its pivot-row entry. Example: t = -2 and an entry of 0.5 change
    // d by -1. Fixed variables are updated too, since they are in alist.
    if (step && t != 0.0) {
      for (int32_t a = 0; a < nr; a++) y[iinv[rlist[a]]] -= t * rho[rlist[a]];
      for (int32_t a = 0; a < na; a++) d[alist[a]] += t * alpha[alist[a]];
    }
    // Staying basic at reduced cost zero means exactly zero.
    if (step && q == -1 && t == -dw) (art ? y[hw.index] : d[hw.index]) = 0.0;
    clear();
    // LU maintenance.
    int32_t refac = 0, nart = 0;
    // The handler is given iwork and rwork from their start, so a refactorization overwrites kept,
    // rowmax and the zero work. That is why the code after it restores them before the next
    // position.
    auto handle = [&](int32_t code) {
      info->stop = pivlpext_handleluresp(sys, par->loglevel, m, dim, n, iinv, inew, acol, head, oskc, oskx, xc, xx,
                                         xb, nullptr, 0, lu, code, &refac, &nart, std::min<int64_t>(fi, isize),
                                         iwork, std::min<int64_t>(fd, rsize), rwork);
    };
    // Ten refused updates since the last reset switch the factorization to pivot rule 2 and force
    // a refactorization through the same path as a full update store.
    if (resp == 0 && nunstable >= 10) {
      ludat_setpivotrule(lu, 2);
      handle(LU_UPDNOSTORE);
      nunstable = 0;
    } else {
      handle(resp);
    }
    if (nart > 0) {
      if (par->loglevel != 0)
        sysenv_printf(sys, "Number of artificial variables insert during factorization: %d\n", nart);
      purif_restorebound(n, iskx, oskx);
    }
    // After a refactorization the head may hold other entries, so the row split is rebuilt from
    // the positions still listed. The zero work is restored first in both cases, so that a stop
    // also leaves it zeroed.
    if (info->stop != 0 || refac) {
      purif_printlufactor(sys, par, lu, 6);
      std::fill(rho, rho + zlen, 0.0);
      if (refac) {
        nunstable = 0;
        purifdua_preparerows(sys, m, n, dim, arow, rowmax, iinv, head, cnt, sbas, kept, msize, marks);
      }
    }
  }
  // Zeroes the one part of the double work the loop does not keep zero, so that the next user of
  // rwork finds it as expected. Just the rows of the block were written by purifdua_preparerows.
  for (int32_t k = 0; k < dim; k++) rowmax[iinv[k]] = 0.0;
  *nsbas = cnt;
}

// Splits the block into diagonal blocks and purifies each with its own small factor, which is
// cheaper than one factor of the whole. The split needs every basic variable to sit on a position
// of its own block; where that pairing fails, the block is handled in one piece. sbas is rewritten
// on the way, so the caller's list is not preserved.
void purifdua_decompose(sysenv *sys, const purifpar *par, int32_t, int32_t m, int32_t dim, int32_t n,
                        double pivfactor, int32_t *iinv, int32_t *inew, int32_t nsbas, int32_t *sbas, const double *c,
                        spmat *arow, const spmat *acol, const int32_t *bkc, const double *blc, const double *buc,
                        const int32_t *bkx, const double *blx, const double *bux, const double *r,
                        const int32_t *iskc, const int32_t *iskx, const double *iy, const double *slc,
                        const double *suc, const double *slx, const double *sux, purifhead *head, int32_t *oskc,
                        int32_t *oskx, double *xc, double *xx, double *xb, double *y, double *d, ludat *lu,
                        purifinf *info, void *cbhandle, purif_progressfn cbfn, int64_t isize, int32_t *iwork,
                        int64_t msize, int32_t *marks, int64_t rsize, double *rwork) {
  if (isize < (int64_t)n + 3 * (int64_t)m + std::max<int64_t>(2 * (int64_t)m, n) || msize < n)
    sysenv_fatalerror(sys, __FILE__, __LINE__, "%s", "");
  auto cont = [&]() { return info->stop == 0 && info->prosta == 0; };
  auto line = [&](const char *what, const char *k1, int32_t v1, const char *k2, int32_t v2) {
    sysenv_printf(sys, "%*s %*s: %*d %*s: %*d\n", -10, what, -10, k1, -10, v1, -10, k2, -10, v2);
  };
  if (par->loglevel >= 4) line("Decomp.", "dim(B)", dim, "num. piv.", nsbas);
  // Kept for the whole call: the block's order after the split and the
  // marks of the listed positions (which travel with the head entries);
  // the rest serves the split, then the pivoting loop.
  int32_t *saved = iwork, *pmark = saved + m, *bsize = pmark + m, *rest = bsize + m;
  const int64_t restsize = isize - 3 * (int64_t)m;
  int32_t *cset = rest, *rowcnt = cset + n, *colcnt = rowcnt + m;
  int32_t csze = 0;
  // The set holds the nonbasic variables that are not fixed, followed by the basic ones of the
  // block. The two groups do not overlap, so n entries are enough.
  for (int32_t j = 0; j < n; j++)
    if (oskx[j] != LRX_SK_BAS && oskx[j] != LRX_SK_FIX) cset[csze++] = j;
  for (int32_t k = 0; k < dim; k++) {
    pmark[iinv[k]] = 0;
    if (head[iinv[k]].kind == PURIF_VAR) cset[csze++] = head[iinv[k]].index;
  }
  // Stores the rank as n - t, so that a member has a mark of at least 1 and zero means not in the
  // set. With n = 10 the first member gets 10 and the third 8.
  for (int32_t t = 0; t < csze; t++) marks[cset[t]] = n - t;
  const int32_t nb = dim > 0 ? blkord_blocks(sys, n, arow, acol, dim, iinv, inew, csze, cset, marks, rowcnt, colcnt)
                             : 0;
  for (int32_t t = 0; t < csze; t++) marks[cset[t]] = 0;
  if (par->loglevel >= 4) {
    int32_t big = 0;
    for (int32_t b = 0; b < nb; b++) big = std::max(big, rowcnt[b]);
    line("Blk. ana.", "num. blks", nb, "max dim.", big);
  }
  // The order is copied because later steps rearrange iinv, while the block boundaries refer to
  // the order the split produced.
  std::copy(iinv, iinv + dim, saved);
  for (int32_t s = 0; s < nsbas; s++) pmark[sbas[s]] = 1;
  bool matched = purif_placeblockunits(dim, iinv, inew, head, xb, pmark);
  // Marks now give the position of a basic variable as m minus the position, again at least 1.
  // With m = 8, a variable at position 3 is marked 5 and the matching gets back 8 - 5 = 3.
  for (int32_t k = 0; k < dim; k++)
    if (head[iinv[k]].kind == PURIF_VAR) marks[head[iinv[k]].index] = m - iinv[k];
  // Without blocks there is nothing to factor or pivot, but the marks must be zeroed before
  // leaving because other routines share them.
  if (nb == 0) {
    for (int32_t k = 0; k < dim; k++)
      if (head[iinv[k]].kind == PURIF_VAR) marks[head[iinv[k]].index] = 0;
    return;
  }
  // The block sizes are kept: rowcnt lies in the pivoting loop's work.
  std::copy(rowcnt, rowcnt + nb, bsize);
  // Matching, last block first: the basic variables of each block's rows
  // onto the block's positions that hold variables.
  {
    int32_t first = dim;
    // first is the start of the block in saved. With sizes 2 and 3 it runs 5, 2, 0. Variables
    // placed for a later block have mark 0, so when an earlier block's rows contain them they are
    // passed over.
    for (int32_t b = nb - 1; b >= 0 && matched; b--) {
      first -= bsize[b];
      int32_t cur = first;
      const int32_t end = first + bsize[b];
      for (int32_t k = first; k < end && matched; k++) {
        const int32_t i = saved[k];
        for (int64_t p = arow->beg[i]; p < arow->end[i] && matched; p++) {
          const int32_t j = arow->sub[p];
          if (oskx[j] != LRX_SK_BAS || marks[j] == 0) continue;
          while (cur < end && head[saved[cur]].kind != PURIF_VAR) cur++;
          if (cur == end) {
            matched = false;
            break;
          }
          // Moves variable j from position a to e, the next position of the block holding a
          // variable. The value and the pmark flag travel with the head entry, or the wrong
          // variable would later be purified. The displaced entry gets a new mark, since its
          // position has changed, and j's own mark is cleared as placed.
          const int32_t a = m - marks[j], e = saved[cur++];
          if (head[a].kind != PURIF_VAR || head[a].index != j) sysenv_fatalerror(sys, __FILE__, __LINE__, "invj");
          if (a != e) {
            pivlpext_swaphead(a, e, head);
            if (xb) std::swap(xb[a], xb[e]);
            std::swap(pmark[a], pmark[e]);
            marks[head[a].index] = m - a;
          }
          marks[j] = 0;
        }
      }
    }
  }
  for (int32_t k = 0; k < dim; k++)
    if (head[iinv[k]].kind == PURIF_VAR) marks[head[iinv[k]].index] = 0;
  int32_t fi, fd;
  // Factors the first size places. It works in rest, beyond saved, pmark and bsize, which must
  // survive until the last block. rwork is zeroed in full afterwards because purifdua_pivot and
  // the next factorization start from it.
  auto factor = [&](int32_t size) {
    lufac_worksizes32(size, size, &fi, &fd);
    int32_t nart = 0;
    info->stop = pivlpext_refactor(sys, par->loglevel, m, size, n, iinv, inew, acol, head, oskc, oskx, xc, xx, xb,
                                   nullptr, 0, lu, &nart, std::min<int64_t>(fi, restsize), rest,
                                   std::min<int64_t>(fd, rsize), rwork);
    purif_printlustat(sys, par, 10, lu);
    if (nart > 0) purif_restorebound(n, iskx, oskx);
    std::fill(rwork, rwork + rsize, 0.0);
  };
  auto solve = [&](int32_t size, const char *what) {
    // Rebuilds sbas from the flags of the leading places, so each block sees just its own listed
    // positions. The pivoting loop takes its dimension and count by pointer, hence the local
    // copies.
    int32_t count = 0;
    for (int32_t k = 0; k < size; k++)
      if (pmark[iinv[k]]) sbas[count++] = iinv[k];
    if (what && par->loglevel >= 5) line(what, "dim(B)", size, "num piv.", count);
    int32_t sz = size;
    purifdua_pivot(sys, par, 0, m, &sz, n, pivfactor, iinv, inew, &count, sbas, c, arow, acol, bkc, blc, buc, bkx,
                   blx, bux, r, iskc, iskx, iy, slc, suc, slx, sux, head, oskc, oskx, xc, xx, xb, y, d, lu, info,
                   cbhandle, cbfn, restsize, rest, msize, marks, rsize, rwork);
  };
  if (matched) {
    // Each block on its own, last first, at the leading places.
    int32_t first = dim;
    for (int32_t b = nb - 1; b >= 0 && cont(); b--) {
      const int32_t size = bsize[b];
      first -= size;
      // Brings the block's positions to places 0 to size - 1, since factor and pivoting loop work
      // on leading places. With first = 3 and size = 2, saved[3] goes to place 0 and saved[4] to
      // place 1. The check before the exchange requires an artificial to sit on its own row.
      for (int32_t t = 0; t < size; t++) {
        const int32_t p = saved[first + t];
        if (head[p].kind != PURIF_VAR && head[p].index != p) sysenv_fatalerror(sys, __FILE__, __LINE__, "%s", "");
        swapplaces(inew[p], t, iinv, inew);
      }
      factor(size);
      if (cont()) solve(size, "Sub pro.");
    }
  } else {
    std::fill(marks, marks + n, 0);
    factor(dim);
    if (cont()) solve(dim, nullptr);
  }
}

// Treats rows whose basis entry is an artificial without a factorization: the inverse row is then
// a unit vector, so y[i] can be moved with row i alone. The first pass moves y and d until
// variables reach zero reduced cost, and the second puts such variables in place of artificials in
// triangular order. It works on a local k and leaves the caller's dimension as it was.
void purifdua_crash(sysenv *sys, const purifpar *par, int32_t m, int32_t dim, int32_t n, int32_t *iinv,
                    int32_t *inew, const double *, const spmat *arow, const spmat *acol, const int32_t *,
                    const double *, const double *, const int32_t *, const double *, const double *, const double *r,
                    const int32_t *, const int32_t *iskx, purifhead *head, int32_t *oskc, int32_t *oskx, double *,
                    double *, double *y, double *d, purifinf *info, int64_t isize, int32_t *iwork) {
  // The five arrays need m + n + n + (n + 1) + m integers; for m = 2 and n = 3 that is 14.
  if (isize < 3 * (int64_t)n + 2 * (int64_t)m + 1) sysenv_fatalerror(sys, __FILE__, __LINE__, "Work space (integer)");
  if (oskc) sysenv_fatalerror(sys, __FILE__, __LINE__, "oskc is defined");
  // A key per row, nzj per variable, the candidate stack, bucket heads and links.
  int32_t *key = iwork, *nzj = key + m, *stack = nzj + n, *bhead = stack + n, *bnext = bhead + n + 1;
  const double tols = par->tols, tolapiv = par->tolapiv;
  auto cont = [&]() { return info->stop == 0 && info->prosta == 0; };
  auto eligible = [&](int32_t j) { return oskx[j] != LRX_SK_BAS && oskx[j] != LRX_SK_FIX; };
  // The crash block: artificials of rows that nothing else in it covers.
  purifext_rowcounts(sys, m, acol, head, dim, iinv, inew, key);
  int32_t k = dim;
  for (int32_t p = 0; p < k;) {
    const int32_t i = iinv[p];
    const purifhead &h = head[i];
    if (h.kind == PURIF_ART && h.index != i)
      sysenv_fatalerror(sys, __FILE__, __LINE__, "Artificial variable is not basis on iits row");
    if (h.kind == PURIF_CON) sysenv_fatalerror(sys, __FILE__, __LINE__, "%s", "Constraint variable in the basis on %");
    // An artificial whose row is also covered by something else is moved behind the shrinking end
    // k. p does not advance then, because the entry brought in has not been tested.
    if (h.kind == PURIF_ART && key[h.index] >= 2) {
      swapplaces(p, --k, iinv, inew);
    } else {
      p++;
    }
  }
  // Row keys (rows outside the block stay out of the buckets) and nzj.
  auto setup = [&](int32_t size) {
    // The key n + 1 lies above the highest bucket visited, which is n, so rows outside the block
    // are not reached. nzj counts, for each candidate, its rows among the leading places, and is 0
    // for basic or fixed variables.
    for (int32_t i = 0; i < m; i++) key[i] = n + 1;
    purif_countnonfixed(m, arow, oskx, size < m ? size : m, iinv, key);
    ivector_bucketlinkint(m, n, key, bhead, bnext);
    for (int32_t j = 0; j < n; j++) nzj[j] = eligible(j) ? purif_countleadrows(acol, j, size, inew) : 0;
  };
  setup(k);
  // Rows are visited from the highest key down. The block does not change in this pass; just y, d
  // and the counts nzj do, so the bucket links stay valid.
  for (int32_t b = n; b >= 0 && cont(); b--) {
    for (int32_t i = bhead[b]; i < m && cont(); i = bnext[i]) {
      if (inew[i] >= k || iinv[inew[i]] != i) sysenv_fatalerror(sys, __FILE__, __LINE__, "Index error");
      const purifhead h = head[i];
      double bdy = 0.0;
      if (par->mode == 2) {
        // This is purifdua_pivot's bdy with a unit vector as inverse row: minus the residual of
        // the single row i.
        bdy = -r[i];
        SYSENV_ASSERT(sys, h.kind == PURIF_ART);
      }
      if (h.kind != PURIF_ART) {
        info->stop = 9;
        break;
      }
      int32_t P = -1, M = -1, cP = 0, cM = 0;
      double tP = 0.0, tM = 0.0;
      for (int64_t p = arow->beg[i]; p < arow->end[i]; p++) {
        const int32_t j = arow->sub[p];
        const double aij = arow->val[p];
        if (!eligible(j) || std::fabs(aij) <= tolapiv) continue;
        // Such a variable must not leave zero, so it limits both directions to step 0, replacing
        // an earlier choice with a nonzero step.
        if ((iskx[j] == LRX_SK_SUPBAS && std::fabs(d[j]) <= tols) || oskx[j] == LRX_SK_SUPBAS) {
          if (P < 0 || tP != 0.0) P = j, tP = 0.0, cP = nzj[j];
          if (M < 0 || tM != 0.0) M = j, tM = 0.0, cM = nzj[j];
        } else if (oskx[j] == LRX_SK_LOW || oskx[j] == LRX_SK_UPR) {
          const bool up = oskx[j] == LRX_SK_UPR;
          // The ratio test of purifdua_pivot on a single row, with the reduced cost clipped at
          // zero beforehand. On a tie the step is kept and the row count raised to the larger one,
          // since here a count, not the size of the entry, decides between the sides.
          const double e = std::max(up ? -d[j] : d[j], 0.0), a = up ? -aij : aij;
          if (a < 0) {
            const double f = e + tP * a;
            if (P < 0 || f < -tols)
              P = j, tP = -e / a, cP = nzj[j];
            else if (f <= tols)
              cP = std::max(cP, nzj[j]);
          } else {
            const double f = e - tM * a;
            if (M < 0 || f < -tols)
              M = j, tM = e / a, cM = nzj[j];
            else if (f <= tols)
              cM = std::max(cM, nzj[j]);
          }
        }
      }
      bool chosen = true, infeasible = false;
      double t = 0.0;
      // With no preferred direction and no candidate, t = y[i] brings the dual to zero. With
      // candidates on both sides the smaller count wins: cP = 1 and cM = 3 take tP, while equal
      // counts take -tM.
      if (bdy == 0.0 || std::fabs(bdy) <= par->tolx) {
        if (P < 0 && M < 0)
          t = y[i], chosen = false;
        else if (P < 0)
          t = -tM;
        else if (M < 0)
          t = tP;
        else
          t = cP < cM ? tP : -tM;
      } else if (bdy < 0) {
        if (M >= 0)
          t = -tM;
        else
          infeasible = true;
      } else {
        if (P >= 0)
          t = tP;
        else
          infeasible = true;
      }
      if (infeasible) {
        if (par->loglevel != 0) sysenv_printf(sys, "Problem is primal infeasible\n");
        recordinfeasible(info, h, bdy, m, n, y, d);
        y[i] = info->certdir;
        // The certificate consists of row i alone, so d is its negated row times certdir and the
        // remaining entries stay at the zeros set before.
        for (int64_t p = arow->beg[i]; p < arow->end[i]; p++) d[arow->sub[p]] = -info->certdir * arow->val[p];
        break;
      }
      // Moves the dual and the whole row's reduced costs together to keep d = c - A'y. single
      // records whether a variable with no other row in the block has reached zero, which can then
      // cover this row later.
      y[i] -= t;
      bool single = false;
      for (int64_t p = arow->beg[i]; p < arow->end[i]; p++) {
        const int32_t j = arow->sub[p];
        d[j] += t * arow->val[p];
        single |= oskx[j] != LRX_SK_FIX && nzj[j] == 1 && std::fabs(d[j]) <= tols;
      }
      // The row is taken out of the counts when it is settled, either because no variable limits
      // it or because one is tied to it. Later rows then compare their sides by the rows still
      // open.
      if (!chosen || single)
        for (int64_t p = arow->beg[i]; p < arow->end[i]; p++)
          if (nzj[arow->sub[p]] > 0) nzj[arow->sub[p]]--;
    }
  }
  // Triangular replacement: a variable of zero reduced cost that is the
  // only candidate of its last row in the block takes the place of the
  // row's artificial; rows leave the block densest first.
  int32_t ncrash = 0;
  if (cont()) {
    // The counts were used up by the first pass, so keys and nzj are built again for the full set
    // of k places.
    setup(k);
    int32_t top = 0;
    auto consider = [&](int32_t j) {
      // nzj only falls during this pass and equals 1 at most once per variable, so a variable is
      // pushed at most once and n stack entries suffice.
      if (nzj[j] == 1 && std::fabs(d[j]) <= tols) stack[top++] = j;
    };
    for (int32_t j = 0; j < n; j++) consider(j);
    // Removes row i from the active part by exchanging it with the last active place, then lowers
    // the counts of its candidates. A variable left with one active row and zero reduced cost
    // becomes available at once.
    auto leave = [&](int32_t i) {
      swapplaces(inew[i], --k, iinv, inew);
      for (int64_t p = arow->beg[i]; p < arow->end[i]; p++) {
        const int32_t j = arow->sub[p];
        if (!eligible(j)) continue;
        nzj[j]--;
        consider(j);
      }
    };
    auto drain = [&]() {
      while (top > 0) {
        const int32_t j = stack[--top];
        // An entry may be outdated: the variable's last row can have left, or it can have become
        // basic, since it was pushed.
        if (nzj[j] != 1 || !eligible(j)) continue;
        int32_t i = -1;
        for (int64_t p = acol->beg[j]; p < acol->end[j] && i < 0; p++)
          if (inew[acol->sub[p]] < k) i = acol->sub[p];
        if (i < 0) {
          for (int32_t q = 0; q < m; q++)
            if (inew[iinv[q]] != q) sysenv_fatalerror(sys, __FILE__, __LINE__, "iinv");
          sysenv_fatalerror(sys, __FILE__, __LINE__, "j: %d skx: %d nzj: %d", j, oskx[j], nzj[j]);
        }
        SYSENV_ASSERT(sys, head[i].kind == PURIF_ART);
        ncrash++;
        // The new key is set before leave(), which therefore skips j when it lowers the counts. As
        // j has no other active row, the chosen entries form a triangle, with nonzero diagonal
        // entries.
        head[i] = {PURIF_VAR, j};
        oskx[j] = LRX_SK_BAS;
        leave(i);
      }
    };
    drain();
    // When no singleton is left, an active row is given up with its artificial kept, and drain()
    // follows directly because that may have created new singletons. Bucket 0 is skipped, as a row
    // without candidates frees nothing.
    for (int32_t b = n; b >= 1; b--)
      for (int32_t i = bhead[b]; i < m; i = bnext[i]) {
        if (inew[i] >= k) continue;
        leave(i);
        drain();
      }
  }
  if (par->loglevel > 3)
    sysenv_printf(sys, "%*s %*s: %*d %*s: %*d\n", -10, "Crash", -10, "dim(B)", -10, dim, -10, "ncrash", -10, ncrash);
}

namespace {

void keyline(sysenv *sys, const char *what, const char *k1, int32_t v1, const char *k2, int32_t v2) {
  sysenv_printf(sys, "%*s %*s: %*d %*s: %*d\n", -10, what, -10, k1, -10, v1, -10, k2, -10, v2);
}

}  // namespace

// Lets basord reorder the block around the listed positions and shortens it by the k places it
// returns. The shorter dimension is refused if an artificial in the first nd places has its row
// beyond them: with dim = 10 and k = 4, an artificial at place 2 whose row is at place 8 keeps the
// dimension at 10. Nothing left gives 0.
void purifdua_blockreduce(sysenv *sys, const purifpar *par, int32_t, int32_t *pdim, int32_t n, int32_t *iinv,
                          int32_t *inew, int32_t nsbas, int32_t *sbas, const spmat *arow, const spmat *acol,
                          purifhead *head, int64_t isize, int32_t *iwork, int64_t msize, int32_t *marks) {
  const int32_t dim = *pdim;
  if (par->loglevel > 3) keyline(sys, "Blk. red.", "dim(B)", dim, "|sbas|", nsbas);
  const int32_t k = basord(sys, n, dim, inew, iinv, nsbas, sbas, arow, acol, head, isize, iwork, msize, marks);
  const int32_t nd = dim - k;
  bool keep = false;
  for (int32_t p = 0; p < nd && !keep; p++) {
    const purifhead &h = head[iinv[p]];
    keep = h.kind == PURIF_ART && inew[h.index] >= nd;
  }
  if (nd <= 0 || !keep) *pdim = std::max(nd, 0);
  if (par->loglevel > 3) keyline(sys, "", "dim(B11)", k, "dim(B)", *pdim);
}

// Replaces artificials by variables that occur in just one row of the block, which needs no
// factorization. Because such a variable has a single row, two artificials can't choose the same
// one. Just the head and oskx change; y and d are left alone, so a remaining reduced cost is not
// removed here.
void purifdua_insertsingletons(sysenv *sys, const purifpar *par, int32_t, int32_t k, int32_t n, const int32_t *iinv,
                               const int32_t *inew, const spmat *arow, purifhead *head, int32_t *, int32_t *oskx,
                               const double *, const double *d, purifinf *info, int64_t isize, int32_t *iwork) {
  SYSENV_ASSERT(sys, isize >= n);
  int32_t *cnt = iwork;
  std::fill(cnt, cnt + n, 0);
  for (int32_t p = 0; p < k; p++) {
    const int32_t i = iinv[p];
    for (int64_t e = arow->beg[i]; e < arow->end[i]; e++) cnt[arow->sub[e]]++;
  }
  int32_t count = 0;
  for (int32_t p = 0; p < k; p++) {
    const int32_t pos = iinv[p];
    if (head[pos].kind != PURIF_ART) continue;
    const int32_t i = head[pos].index;
    SYSENV_ASSERT(sys, inew[i] < k);
    int32_t best = -1;
    double bestv = 0.0;
    for (int64_t e = arow->beg[i]; e < arow->end[i]; e++) {
      const int32_t j = arow->sub[e];
      const double a = arow->val[e];
      // The size limit on the entry avoids poor pivots, and the negated comparison also excludes
      // NaN. Among those left, the smallest dual step wins: d = 0.2 with a = 2 gives 0.1, d = 0.3
      // with a = -6 gives 0.05, so the second is taken.
      if (cnt[j] != 1 || oskx[j] == LRX_SK_FIX || !(std::fabs(a) >= 0.001)) continue;
      const double v = std::fabs(d[j] / a);
      if (best < 0 || v < bestv) best = j, bestv = v;
    }
    if (best < 0) continue;
    count++;
    // Inserting a variable that is already basic would put it in the basis twice, so the run stops
    // with code 26 instead.
    if (oskx[best] == LRX_SK_BAS) {
      info->stop = 26;
      return;
    }
    head[pos] = {PURIF_VAR, best};
    oskx[best] = LRX_SK_BAS;
  }
  if (par->loglevel > 3) {
    sysenv_printf(sys, "%*s %*s: %*d", -10, "Ins sing.", -10, "num sing.", -10, count);
    sysenv_printf(sys, "\n");
  }
}

// Orders the basis into a leading triangular part, a middle part and a trailing triangular part,
// then sweeps over the places and solves a subproblem on the prefix whenever enough positions have
// gathered. With flag set the rest is solved as well; otherwise it is handed back in sbas and
// *nsbas. The incoming *nsbas is not read.
void purifdua_triangularize(sysenv *sys, int32_t flag, const purifpar *par, int32_t m, int32_t dim, int32_t n,
                            double pivfactor, int32_t *iinv, int32_t *inew, int32_t *nsbas, int32_t *sbas,
                            const double *c, spmat *arow, const spmat *acol, const int32_t *bkc, const double *blc,
                            const double *buc, const int32_t *bkx, const double *blx, const double *bux,
                            const double *r, const int32_t *iskc, const int32_t *iskx, const double *iy,
                            const double *slc, const double *suc, const double *slx, const double *sux,
                            purifhead *head, int32_t *oskc, int32_t *oskx, double *xc, double *xx, double *xb,
                            double *y, double *d, ludat *lu, purifinf *info, void *cbhandle, purif_progressfn cbfn,
                            int64_t isize, int32_t *iwork, int64_t msize, int32_t *marks, int64_t rsize,
                            double *rwork) {
  const char *name = "Dual triangularize";
  if (par->loglevel > 3) sysenv_printf(sys, "--- BEGIN %s\n", name);
  // saved, invj, nnzi and the stack take m + n + m + m. The subproblems later use iwork from its
  // start, so these arrays are valid only until the sweep begins.
  if (isize < 3 * (int64_t)m + n) sysenv_fatalerror(sys, __FILE__, __LINE__, "%s", "");
  auto cont = [&]() { return info->stop == 0 && info->prosta == 0; };
  int32_t *saved = iwork, *invj = saved + m, *nnzi = invj + n, *stack = nnzi + m;
  std::copy(iinv, iinv + dim, saved);
  purif_placeblockunits(dim, iinv, inew, head, xb, nullptr);
  // The value dim means that a variable is not in the block; basic ones get their place instead.
  std::fill(invj, invj + n, dim);
  purifext_rowcounts(sys, m, acol, head, dim, iinv, inew, nnzi);
  for (int32_t k = 0; k < dim; k++)
    if (head[iinv[k]].kind == PURIF_VAR) invj[head[iinv[k]].index] = k;
  auto place = [&](int32_t p, int32_t q) {  // exchange places p and q, keeping invj
    swapplaces(p, q, iinv, inew);
    if (head[iinv[p]].kind == PURIF_VAR) invj[head[iinv[p]].index] = p;
    if (head[iinv[q]].kind == PURIF_VAR) invj[head[iinv[q]].index] = q;
  };
  // Exchanges which entries two rows carry, without moving the rows themselves, whereas place()
  // moves rows with their entries. Both must refresh invj, on which the lookups below depend.
  auto swappos = [&](int32_t a, int32_t b) {  // exchange the head entries of positions a and b
    pivlpext_swaphead(a, b, head);
    if (xb) std::swap(xb[a], xb[b]);
    if (head[a].kind == PURIF_VAR) invj[head[a].index] = inew[a];
    if (head[b].kind == PURIF_VAR) invj[head[b].index] = inew[b];
  };
  int32_t ltri1 = 0, ltri2 = 0;
  bool ok = true;
  // Row singletons to the front (artificials first).
  {
    // Two stacks share one array: variable rows grow from the front and artificials from the end.
    int32_t top = 0, atop = m;
    auto push = [&](int32_t w) {
      if (head[w].kind == PURIF_ART)
        stack[--atop] = w;
      else
        stack[top++] = w;
    };
    for (int32_t k = 0; k < dim; k++)
      if (nnzi[iinv[k]] == 1) push(iinv[k]);
    while (ok && (top > 0 || atop < m)) {
      // Artificials go first. A row popped with a count other than 1, or one already placed, means
      // that its cover was used by another row, so the basis is singular.
      const int32_t w = atop < m ? stack[atop++] : stack[--top];
      const int32_t x = inew[w];
      if (x < ltri1 || x >= dim || iinv[x] != w || nnzi[w] != 1) {
        ok = false;
        break;
      }
      if (head[w].kind == PURIF_VAR) {
        int32_t j = -1;
        for (int64_t p = arow->beg[w]; p < arow->end[w] && j < 0; p++) {
          const int32_t t = arow->sub[p];
          if (oskx[t] == LRX_SK_BAS && invj[t] >= ltri1 && invj[t] < dim) j = t;
        }
        if (j < 0) {  // the row's cover is no basic variable: singular
          ok = false;
          break;
        }
        const int32_t pj = iinv[invj[j]];
        if (head[pj].kind != PURIF_VAR || head[pj].index != j)
          sysenv_fatalerror(sys, __FILE__, __LINE__, "invj error(1)");
        // Placing column j uncovers its other active rows, and a row left with one cover becomes
        // the next singleton. An artificial needs no such step, since its column touches just its
        // own row.
        for (int64_t p = acol->beg[j]; p < acol->end[j]; p++) {
          const int32_t z = acol->sub[p];
          if (inew[z] < ltri1 || inew[z] >= dim) continue;
          if (--nnzi[z] == 1) push(z);
        }
        // Pairs row w with the column covering it, so that the diagonal of the triangular part
        // holds that entry.
        swappos(w, pj);
      }
      place(x, ltri1);
      if (iinv[ltri1] != w) sysenv_fatalerror(sys, __FILE__, __LINE__, "iinv not as expected");
      ltri1++;
    }
  }
  // Column singletons to the back, when something is left.
  if (ok && ltri1 < dim) {
    int32_t top = 0, atop = m;
    for (int32_t p = ltri1; p < dim && ok; p++) {
      const purifhead &h = head[iinv[p]];
      if (h.kind != PURIF_VAR) {
        stack[--atop] = iinv[p];
        continue;
      }
      // nnzi changes its meaning here: from now on it is indexed by place and counts the rows of
      // the column there. It must therefore be exchanged whenever places or entries are. A column
      // without any row makes the basis singular.
      nnzi[p] = purif_countleadrows(acol, h.index, dim, inew);
      if (nnzi[p] == 1) stack[top++] = h.index;
      if (nnzi[p] == 0) ok = false;
    }
    while (ok && (top > 0 || atop < m)) {
      const bool isart = atop < m;
      int32_t i = -1, j = -1;
      if (isart) {
        i = stack[atop++];
        if (head[i].kind != PURIF_ART)
          sysenv_fatalerror(sys, __FILE__, __LINE__, "Not an artificial variable at row i: %d", i);
        if (head[i].index != i) sysenv_fatalerror(sys, __FILE__, __LINE__, "basis err");
      } else {
        j = stack[--top];
        const int32_t p = invj[j];
        if (p < ltri1 || p >= dim - ltri2) {
          sysenv_printf(sys, "\nltri1=%d  pos=%d  numconc=%d ltri2=%d", ltri1, p, dim, ltri2);
          sysenv_fatalerror(sys, __FILE__, __LINE__, "%s", "");
        }
        const purifhead &h = head[iinv[p]];
        if (h.kind != PURIF_VAR) sysenv_fatalerror(sys, __FILE__, __LINE__, "art");
        if (h.index != j) sysenv_fatalerror(sys, __FILE__, __LINE__, "invj error(3)");
        if (nnzi[p] != 1) sysenv_fatalerror(sys, __FILE__, __LINE__, "Not a singleton. j: %d nnzi[%d]: %d", j, p, nnzi[p]);
        for (int64_t e = acol->beg[j]; e < acol->end[j] && i < 0; e++)
          if (inew[acol->sub[e]] < dim - ltri2) i = acol->sub[e];
        if (i < 0) sysenv_fatalerror(sys, __FILE__, __LINE__, "No singleton found");
        const int32_t k = inew[i];
        if (iinv[k] != i) sysenv_fatalerror(sys, __FILE__, __LINE__, "iinv[k]!=i");
        if (k < ltri1)
          sysenv_fatalerror(sys, __FILE__, __LINE__, "Violate lower triangularity. i: %d k: %d ltri1: %d", i, k, ltri1);
        // Brings column j onto its only active row i, and the counts follow, since they belong to
        // the columns and not to the places.
        swappos(i, iinv[p]);
        std::swap(nnzi[k], nnzi[p]);
      }
      for (int64_t e = arow->beg[i]; e < arow->end[i] && ok; e++) {
        const int32_t t = arow->sub[e];
        if (oskx[t] != LRX_SK_BAS) continue;
        const int32_t q = invj[t];
        if (q < ltri1 || q >= dim - ltri2) continue;
        const purifhead &h = head[iinv[q]];
        if (h.kind != PURIF_VAR || h.index != t)
          sysenv_fatalerror(sys, __FILE__, __LINE__, "invj error. jtemp: %d k: %d basis[k].vt: %d basis[k].j: %d nz: %d\n",
                            t, q, h.kind, h.index, nnzi[q]);
        // Row i leaves the middle, so the columns crossing it lose a row. A count going from 2 to
        // 1 creates a new singleton. One going from 1 to 0 means another column depended on the
        // same row, which is singular unless it is j itself.
        const int32_t before = nnzi[q]--;
        if (before == 1 && t != j) ok = false;
        if (before == 2) stack[top++] = t;
      }
      if (!ok) break;
      const int32_t to = dim - ltri2 - 1, from = inew[i];
      if (iinv[from] != i) sysenv_fatalerror(sys, __FILE__, __LINE__, "Not i as expected");
      place(from, to);
      std::swap(nnzi[from], nnzi[to]);
      if (iinv[to] != i) sysenv_fatalerror(sys, __FILE__, __LINE__, "iinv err (2)");
      ltri2++;
    }
  }
  if (!ok) {
    // Puts the original places back and gives up both triangular parts, so the sweep just
    // collects. Entries exchanged between positions stay exchanged; they are the same basis
    // columns in another order.
    std::copy(saved, saved + dim, iinv);
    for (int32_t k = 0; k < dim; k++) inew[iinv[k]] = k;
    if (par->loglevel != 0) sysenv_printf(sys, "Singular basis\n");
    ltri1 = ltri2 = 0;
  }
  if (par->loglevel > 3)
    sysenv_printf(sys, "%*s %*s: %*d %*s: %*d %*s: %*d\n", -10, "Blkana.", -10, "dim(B11)", -10, ltri1, -10,
                  "dim(B22)", -10, dim - ltri1 - ltri2, -10, "dim(B33)", -10, ltri2);
  // The sweep: subproblems over prefixes whenever more than 1000 positions
  // have been collected in a triangular part.
  int32_t cnt = 0;
  auto subproblem = [&](int32_t x, bool reduce) {
    // The prefix may be shortened first; singletons are then inserted, and the rest goes to
    // purifdua_decompose. The list is emptied afterwards, even when the run has stopped, because
    // sbas was reused on the way.
    int32_t kept = x;
    if (reduce) purifdua_blockreduce(sys, par, m, &kept, n, iinv, inew, cnt, sbas, arow, acol, head, isize, iwork,
                                     msize, marks);
    purifdua_insertsingletons(sys, par, m, kept, n, iinv, inew, arow, head, oskc, oskx, y, d, info, isize, iwork);
    if (cont())
      purifdua_decompose(sys, par, 0, m, kept, n, pivfactor, iinv, inew, cnt, sbas, c, arow, acol, bkc, blc, buc, bkx,
                         blx, bux, r, iskc, iskx, iy, slc, suc, slx, sux, head, oskc, oskx, xc, xx, xb, y, d, lu,
                         info, cbhandle, cbfn, isize, iwork, msize, marks, rsize, rwork);
    cnt = 0;
  };
  for (int32_t x = 0; x < dim && cont(); x++) {
    const int32_t p = iinv[x];
    if (dualsuperbasic(par, head[p], iskx, y, d)) sbas[cnt++] = p;
    const bool b11 = x < ltri1, b33 = x >= dim - ltri2;
    // Subproblems start only within the triangular parts, where a prefix can be treated on its
    // own. When the count equals x + 1, every position of the prefix is listed and the reduction
    // is skipped.
    if ((b11 || b33) && cnt > 1000) {
      if (par->loglevel > 3) keyline(sys, b11 ? "Subpro." : "Blkred.", "dim(B)", x + 1, "|sbas|", cnt);
      subproblem(x + 1, cnt != x + 1);
    }
  }
  if (flag && cont() && cnt > 0) {
    if (par->loglevel > 3) keyline(sys, "Blkred.", "dim(B)", dim, "|sbas|", cnt);
    subproblem(dim, true);
  }
  *nsbas = cnt;
  if (par->loglevel > 3) sysenv_printf(sys, "--- END %s\n", name);
}

// Runs the dual phase in stages of growing scope: rows covered by no structural column first, then
// the whole basis if many positions remain, then one closing pivoting loop. Each stage works on
// leading places of iinv and may leave lu holding a partial block, so the full basis is factored
// again in its natural order at the end.
void purifdua_dualphase(sysenv *sys, const purifpar *par, int32_t statflag, int32_t m, int32_t n, const double *c,
                        double cfix, spmat *arow, const spmat *acol, const int32_t *bkc, const double *blc,
                        const double *buc, const int32_t *bkx, const double *blx, const double *bux,
                        const int32_t *iskc, const int32_t *iskx, const double *iy, const double *slc,
                        const double *suc, const double *slx, const double *sux, purifhead *head, int32_t *oskc,
                        int32_t *oskx, double *xc, double *xx, double *xb, double *y, ludat *lu, purifinf *info,
                        void *cbhandle, purif_progressfn cbfn, int64_t isize, int32_t *iwork, int64_t rsize,
                        double *rwork) {
  info->dutime[0] = sysenv_walltime(sys, nullptr);
  sysenv_debugbegin(sys, "Dual", 1, par->loglevel);
  if (cbfn) info->stop = cbfn(cbhandle, 14, info);
  int32_t w1, w2, w3;
  luupd_worksizes32(m, m, &w1, &w2, &w3);
  // marks serve both variables, n of them, and the LU update, which needs w2, hence the larger of
  // the two.
  const int64_t nmark = std::max<int64_t>(n, w2);
  SYSENV_ASSERT(sys, isize >= 3 * (int64_t)m + nmark);
  SYSENV_ASSERT(sys, rsize >= 4 * (int64_t)m + 2 * (int64_t)n);
  // Ints: marks, iinv, inew, sbas, nzrow (the start of the sub-steps'
  // work). Doubles: d, r, then the sub-steps' work.
  int32_t *marks = iwork, *iinv = marks + nmark, *inew = iinv + m, *sbas = inew + m, *nzrow = sbas + m;
  const int64_t subisize = isize - nmark - 3 * (int64_t)m;
  double *d = rwork, *r = d + n, *sub = r + m;
  const int64_t subrsize = rsize - n - m;
  std::fill(marks, marks + nmark, 0);
  for (int32_t i = 0; i < m; i++) iinv[i] = inew[i] = i;
  std::fill(sub, sub + subrsize, 0.0);
  std::fill(r, r + m, 0.0);
  std::copy(iy, iy + m, y);
  auto cont = [&]() { return info->stop == 0 && info->prosta == 0; };
  purifdua_reducedcosts(sys, n, bkx, blx, iskx, slx, sux, xx, d);
  if (par->mode == 2) {
    for (int32_t i = 0; i < m; i++) {
      SYSENV_ASSERT(sys, !bkc || bkc[i] == LRX_BK_FX);
      // Builds the right-hand side minus the contribution of the variables on their reference
      // values. Basic ones are included at the bound their input key names. purifdua_pivot puts a
      // leaving variable on the same bound, so r can stay constant while positions are exchanged.
      r[i] = blc ? blc[i] : 0.0;
    }
    for (int32_t j = 0; j < n; j++) {
      const int32_t bk = bkx[j];
      const double l = blx ? blx[j] : 0.0, u = bux ? bux[j] : 0.0;
      if (oskx[j] == LRX_SK_BAS) {
        if (iskx[j] == LRX_SK_LOW || iskx[j] == LRX_SK_FIX)
          xx[j] = l;
        else if (iskx[j] == LRX_SK_UPR)
          xx[j] = u;
        else if (iskx[j] == LRX_SK_SUPBAS)
          xx[j] = bk == LRX_BK_UP ? u : bk == LRX_BK_FR ? 0.0 : l;
      } else if (oskx[j] == LRX_SK_SUPBAS) {
        // A nonbasic superbasic variable is moved to a bound, the upper one if it has just that. A
        // free variable has none and stays superbasic at zero.
        if (bk == LRX_BK_UP) {
          oskx[j] = LRX_SK_UPR, xx[j] = u;
        } else if (bk == LRX_BK_FR) {
          xx[j] = 0.0;
        } else {
          oskx[j] = LRX_SK_LOW, xx[j] = l;
        }
      }
      for (int64_t p = acol->beg[j]; p < acol->end[j]; p++) r[acol->sub[p]] -= xx[j] * acol->val[p];
    }
  }
  // Row coverage by the structural part of the block of the first k places.
  auto coverage = [&](int32_t k) {
    // Artificials are not counted, so a zero identifies a row that no structural column of the
    // block reaches. The counts live in the sub-steps' work area and are lost with the next
    // sub-step, hence the repeated calls.
    for (int32_t t = 0; t < k; t++) nzrow[iinv[t]] = 0;
    for (int32_t t = 0; t < k; t++) {
      const purifhead &h = head[iinv[t]];
      if (h.kind == PURIF_CON) nzrow[h.index]++;
      if (h.kind != PURIF_VAR) continue;
      for (int64_t p = acol->beg[h.index]; p < acol->end[h.index]; p++)
        if (inew[acol->sub[p]] < k) nzrow[acol->sub[p]]++;
    }
  };
  auto collect = [&](int32_t from, int32_t to, const int32_t *order) {
    return purifdua_collect(sys, par, from, to, order, head, iskx, y, d, 0, sbas);
  };
  auto reduce = [&](int32_t *dim, int32_t cnt) {
    purifdua_blockreduce(sys, par, m, dim, n, iinv, inew, cnt, sbas, arow, acol, head, subisize, nzrow, nmark,
                         marks);
  };
#define PURIFDUA_ARRAYS                                                                                          \
  c, arow, acol, bkc, blc, buc, bkx, blx, bux, r, iskc, iskx, iy, slc, suc, slx, sux, head, oskc, oskx, xc, xx, \
      xb, y, d, lu, info, cbhandle, cbfn, subisize, nzrow, nmark, marks, subrsize, sub
  auto factor = [&](int32_t dim, const int32_t *ii, const int32_t *nn, int32_t level) {
    int32_t fi, fd, nart = 0;
    lufac_worksizes32(dim, dim, &fi, &fd);
    info->stop = pivlpext_refactor(sys, par->loglevel, m, dim, n, ii, nn, acol, head, oskc, oskx, xc, xx, xb, nullptr,
                                   0, lu, &nart, std::min<int64_t>(fi, subisize), nzrow,
                                   std::min<int64_t>(fd, subrsize), sub);
    purif_printlustat(sys, par, level, lu);
    if (nart > 0) purif_restorebound(n, iskx, oskx);
    std::fill(sub, sub + subrsize, 0.0);
  };
  bool changed = false;
  int32_t dim = m, cnt = 0;
  if (cont()) {
    coverage(m);
    int32_t nullrows = 0;
    for (int32_t i = 0; i < m; i++) nullrows += nzrow[i] == 0;
    // The separate treatment of uncovered rows is started only from 98 of them upwards.
    if (nullrows >= 98) {
      const double t0 = sysenv_walltime(sys, nullptr);
      if (par->loglevel > 2) sysenv_debugbegin(sys, "Null block", 2, par->loglevel);
      int32_t next = 0;
      // Brings the uncovered rows to places 0, 1, 2 and so on. inew[i] is read at the moment of
      // the exchange, so earlier moves are taken into account.
      for (int32_t i = 0; i < m; i++)
        if (nzrow[i] == 0) swapplaces(inew[i], next++, iinv, inew);
      dim = nullrows;
      purif_placeblockunits(m, iinv, inew, head, nullptr, nullptr);
      purifdua_crash(sys, par, m, dim, n, iinv, inew, c, arow, acol, bkc, blc, buc, bkx, blx, bux, r, iskc, iskx,
                     head, oskc, oskx, xc, xx, y, d, info, subisize, nzrow);
      if (cont()) {
        cnt = collect(0, dim, iinv);
        reduce(&dim, cnt);
        const int32_t d1 = dim;
        purif_placeblockunits(d1, iinv, inew, head, nullptr, nullptr);
        coverage(d1);
        // Narrows the block further to rows still uncovered that carry an artificial. A rejected
        // place is filled from the end and tested again, so p advances only on success.
        for (int32_t p = 0; p < dim;) {
          const int32_t i = iinv[p];
          if (nzrow[i] < 1 && head[i].kind == PURIF_ART)
            p++;
          else
            swapplaces(p, --dim, iinv, inew);
        }
        if (dim >= 99) {
          cnt = collect(0, dim, iinv);
          purifdua_decompose(sys, par, 0, m, dim, n, 100.0, iinv, inew, cnt, sbas, PURIFDUA_ARRAYS);
        }
        if (cont()) {
          // The narrowing just exchanged places below d1, so the first d1 places still hold the
          // same rows and the wider block can be taken up again.
          dim = d1;
          cnt = collect(0, dim, iinv);
          reduce(&dim, cnt);
          cnt = collect(0, dim, iinv);
          purifdua_triangularize(sys, 1, par, m, dim, n, 100.0, iinv, inew, &cnt, sbas, PURIFDUA_ARRAYS);
        }
        changed = true;
      }
      if (par->loglevel > 2) {
        const double dt = sysenv_walltime(sys, nullptr) - t0;
        sysenv_debugend(sys, "Null block", 2, par->loglevel, &dt);
      }
    }
  }
  if (cont()) {
    dim = m;
    cnt = collect(0, m, nullptr);
    // With at most 1000 positions the closing loop handles them directly. Otherwise the sweep runs
    // with flag 0, and what it has not solved comes back in sbas and cnt for the final problem.
    if (cnt > 1000) {
      reduce(&dim, cnt);
      purifdua_triangularize(sys, 0, par, m, dim, n, 100.0, iinv, inew, &cnt, sbas, PURIFDUA_ARRAYS);
      dim = m;
      changed = true;
    }
  }
  if (cont()) {
    const double t0 = sysenv_walltime(sys, nullptr);
    if (par->loglevel > 2) {
      sysenv_debugbegin(sys, "Final problem", 2, par->loglevel);
      sysenv_printf(sys, "%*s: %*s", -10, "Blkred.", -10, "");
      sysenv_printf(sys, "%*s: %*d", -10, "dim(B)", -10, dim);
      sysenv_printf(sys, "%*s: %*d\n", -10, "|sbas|", -10, cnt);
    }
    if (!ludat_isfactored(lu)) changed = true;
    if (cnt > 1000) {
      reduce(&dim, cnt);
      purifdua_insertsingletons(sys, par, m, dim, n, iinv, inew, arow, head, oskc, oskx, y, d, info, subisize, nzrow);
      changed = true;
    }
    // The factor on entry can be used as it is only for the full dimension with an unchanged
    // basis. Otherwise the current block is factored, with a full one going back to the natural
    // order first.
    if (cont() && !(dim >= m && !changed)) {
      if (dim == m && m > 0)
        for (int32_t i = 0; i < m; i++) iinv[i] = inew[i] = i;
      factor(dim, iinv, inew, 10);
    }
    if (cont() && cnt > 0)
      purifdua_pivot(sys, par, 0, m, &dim, n, 100.0, iinv, inew, &cnt, sbas, c, arow, acol, bkc, blc, buc, bkx, blx,
                     bux, r, iskc, iskx, iy, slc, suc, slx, sux, head, oskc, oskx, xc, xx, xb, y, d, lu, info,
                     cbhandle, cbfn, subisize, nzrow, nmark, marks, subrsize, sub);
    if (par->loglevel > 2) {
      const double dt = sysenv_walltime(sys, nullptr) - t0;
      sysenv_debugend(sys, "Final problem", 2, par->loglevel, &dt);
    }
  }
#undef PURIFDUA_ARRAYS
  if (cont()) {
    // The caller is to get a factor of all m positions in natural order, so a changed basis, a
    // partial block or a single displaced position is enough to factor again.
    bool again = changed || !ludat_isfactored(lu) || dim < m;
    for (int32_t i = 0; i < m; i++) {
      again |= iinv[i] != i;
      iinv[i] = inew[i] = i;
    }
    if (again) factor(m, nullptr, nullptr, 10);
  }
  if (statflag && cont()) {
    for (int32_t j = 0; j < n; j++)
      if (iskx[j] == LRX_SK_BAS || iskx[j] == LRX_SK_SUPBAS) d[j] = 0.0;
    if (rsize < 2 * (int64_t)m) sysenv_fatalerror(sys, __FILE__, __LINE__, "Work space (real)");
    SYSENV_ASSERT(sys, ludat_isfactored(lu));
    double *res = sub, *z = sub + m, worst = 0.0;
    for (int32_t l = 0; l < m; l++) {
      const purifhead &h = head[l];
      if (h.kind == PURIF_ART) {
        res[l] = -y[h.index];
      } else if (h.kind == PURIF_VAR) {
        const int32_t j = h.index;
        // The residual of d = c - A'y for the basic column; for an artificial, cost and target are
        // zero, so it is -y. Example: c = 5, d = 0 and a'y = 4.5 leave 0.5.
        res[l] = c[j] - d[j];
        for (int64_t p = acol->beg[j]; p < acol->end[j]; p++) res[l] -= acol->val[p] * y[acol->sub[p]];
        if (std::fabs(res[l]) > 1e-6) sysenv_printf(sys, "before j: %6d res[%d]: %e sxb: %e\n", j, l, res[l], d[j]);
      } else {
        res[l] = 0.0;
      }
      worst = std::max(worst, std::fabs(res[l]));
    }
    if (worst > par->tols && m > 0) {
      // Solves with the transposed basis for the correction that removes the residuals, and adds
      // it to y. It is skipped when the largest residual is within tols, so small rounding does
      // not trigger a change.
      lubslv_btrandense(lu, res, z);
      for (int32_t i = 0; i < m; i++) y[i] += z[i];
    }
    // The residual and the solution lie in the same work area that is handed on next, so both are
    // zeroed first.
    std::fill(sub, sub + 2 * (size_t)m, 0.0);
    prf_duainflp(sys, par, m, n, c, arow, cfix, acol, bkc, blc, buc, bkx, blx, bux, head, oskc, oskx, y, info,
                 subrsize, sub);
  }
  info->duitertot += info->duiter;
  info->dumovestot += info->dumoves;
  if (xb)
    for (int32_t p = 0; p < m; p++)
      xb[p] = head[p].kind == PURIF_ART ? 0.0 : head[p].kind == PURIF_CON ? (xc ? xc[head[p].index] : 0.0)
                                                                          : xx[head[p].index];
  if (par->loglevel > 2) {
    char buf[128];
    optdat_trmcodetostr(info->stop, buf);
    sysenv_printf(sys, "%-14s: %-s\n", "Solver Status", buf);
    optdat_prostatostr(info->prosta, buf);
    sysenv_printf(sys, "%-14s: %-s\n", "Problem Status", buf);
  }
  purif_printlufactor(sys, par, lu, 2);
  sysenv_debugend(sys, "Dual", 1, par->loglevel, nullptr);
  info->dutime[1] = sysenv_walltime(sys, nullptr);
  if (cbfn) {
    // The closing callback can stop the run, but its answer does not replace a stop code that is
    // already set.
    const int32_t a = cbfn(cbhandle, 17, info);
    if (!info->stop) info->stop = a;
  }
}
