// Superbasic push of the primal phase of basis identification.
#include "basic/purifpri.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "cpub/rvector.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lu/lubslv.h"
#include "lu/ludat.h"
#include "lu/lufac.h"
#include "lu/lufslv.h"
#include "lu/luupd.h"
#include "lyrax.h"
#include "network/network.h"
#include "optimize/optdat.h"
#include "order/blkord.h"

namespace {

// Turns a basis with superbasic variables into a basic solution, and repairs one that still breaks
// bounds. purifpri_primal loads xb, factors the basis and pushes each superbasic variable to a
// bound or into the basis; a large set first goes through a block order, where purifpri_decompose
// pushes groups on leading blocks. Resetting, refinement and the check follow in that order. The
// head and xb are indexed by basis position, while iinv and inew map places to positions and back,
// and the LU works in places. A change of head or order therefore needs a matching LU before the
// next solve.
bool haslower(int32_t bk) { return optdat_bkhaslower(bk) != 0; }
bool hasupper(int32_t bk) { return optdat_bkhasupper(bk) != 0; }

// A direction of movement: the blocking basis position (m: unbounded, m + 1:
// the variable's own bound), its step, the pivot that breaks ties and the
// blocking status (1/2 a basic variable leaves at its lower/upper bound, 3/4
// the pushed variable reaches its lower/upper bound).
struct cand {
  int32_t index;
  double step, pivot;
  int32_t chs;
};

// The update rule against one bound with margin g at the candidate's step.
void against(cand &k, int32_t m, int32_t i, double g, double ratio, double apiv, int32_t code, double tol) {
  // The margin g is measured at the step held so far; below -tol that step would overrun this
  // bound, so the bound takes over. With v = 3, l = 1, dp = 2 and a held step of 5 the margin is
  // -8 and the step becomes 1. A value already past its bound gives a negative ratio, cut to 0.
  if (k.index == m || g < -tol) {
    k = {i, std::max(ratio, 0.0), apiv, code};
  } else if (g <= tol && apiv > k.pivot) {
    // A tie within tol goes to the larger pivot for the sake of a stable update. The step stays as
    // it is, so the new blocker may stop up to tol away from its bound.
    k.index = i;
    k.chs = code;
    k.pivot = apiv;
  }
}

// The bounds of a basic entry in one form for the three kinds. The key cls narrows the ratio test:
// a low or upper key is tested at that one bound, a fixed key blocks both directions, and a basic
// or superbasic key is tested at both.
struct bounds {
  int32_t bk;
  double l, u;
  int32_t cls;
};

// Missing bound arrays stand for the range from 0 up for a variable and for a row fixed at 0, but
// bkx itself must be given when a structural column is basic. An artificial is fixed at 0, so it
// blocks at once and tends to be driven out.
bounds boundsof(const purifhead &h, const int32_t *bkc, const double *blc, const double *buc, const int32_t *bkx,
                const double *blx, const double *bux, const int32_t *iskc, const int32_t *iskx) {
  if (h.kind == PURIF_VAR)
    return {bkx[h.index], blx ? blx[h.index] : 0.0, bux ? bux[h.index] : DBL_MAX,
            iskx ? iskx[h.index] : LRX_SK_SUPBAS};
  if (h.kind == PURIF_ART) return {LRX_BK_FX, 0.0, 0.0, LRX_SK_FIX};
  // A basic constraint activity without interior keys is tested against
  // both its bounds.
  return {bkc ? bkc[h.index] : LRX_BK_FX, blc ? blc[h.index] : 0.0, buc ? buc[h.index] : 0.0,
          iskc ? iskc[h.index] : LRX_SK_SUPBAS};
}

}  // namespace

// Takes the list from its end. For each variable it solves for d = B^-1 a_j, finds how far the
// variable can go down and up, picks a direction, and then either parks it on its own bound,
// records a ray, or exchanges it with the blocking basic variable. The LU must match the head on
// the first dim places, and a listed column must have no row behind them, since such rows are
// dropped. A variable can stay superbasic: a free one parked at 0, or one whose pivot is refused.
void purifpri_pushsuperbasics(sysenv *sys, const purifpar *par, double *ptol, int32_t cleanup, int32_t m,
                              int32_t *pdim, double pivscale, int32_t n, int32_t *iinv, int32_t *inew, int32_t,
                              const int32_t *, int32_t count, const int32_t *list, const double *c,
                              const spmat *acol, const int32_t *bkc, const double *blc, const double *buc,
                              const int32_t *bkx, const double *blx, const double *bux, const int32_t *iskc,
                              const int32_t *iskx, purifhead *head, int32_t *oskc, int32_t *oskx, double *xx,
                              double *xb, ludat *lu, purifinf *info, void *cbhandle, purif_progressfn cbfn,
                              int64_t isize, int32_t *iwork, int64_t rsize, double *rwork) {
  const int32_t dim = *pdim;
  SYSENV_ASSERT(sys, m >= dim);
  int32_t w1, w2, w3;
  luupd_worksizes32(dim, dim, &w1, &w2, &w3);
  // Ints: the column's list by place, which becomes the spike's (m), the
  // list of d (m) and the work of the solves (2 dim), the update's first
  // work over both of the latter, then marks shared by the solves and the
  // update (zero between uses). Doubles: the column by place, which the U
  // solve consumes, d = B^-1 a_j (the L solve's zero work before), the
  // spike; the update's doubles over the first two.
  const int64_t ilead = (int64_t)m + std::max<int64_t>((int64_t)m + 2 * (int64_t)dim, w1);
  const int64_t nmarks = std::max(dim, w2);
  SYSENV_ASSERT(sys, ilead + nmarks <= isize);
  SYSENV_ASSERT(sys, (int64_t)dim + std::max<int64_t>(2 * (int64_t)dim, w3) <= rsize);
  int32_t *rows = iwork, *dlist = iwork + m, *swork = dlist + m, *uw1 = iwork + m, *marks = iwork + ilead;
  double *col = rwork, *d = rwork + dim, *spike = d + dim, *uw3 = rwork;
  const int64_t rlead = (int64_t)dim + std::max<int64_t>(2 * (int64_t)dim, w3);
  std::fill(marks, marks + nmarks, 0);
  std::fill(rwork, rwork + rlead, 0.0);
  const int64_t hisize = isize, hrsize = rsize;
  const double tol = *ptol, apivtol = par->tolapiv;
  // The ratio test skips entries of d up to tolapiv, and a step s can move such a basic value by s
  // * tolapiv. This limit keeps that drift within 1e4 * tolx: with tolx 1e-6 and tolapiv 1e-8 the
  // longest step is 1e6.
  const double maxstep = par->tolx / par->tolapiv * 1e4;
  int64_t moves = 0, processed = 0;
  int32_t unstable = 0;

  // Needs col to be zero on entry, because it writes just the column's own places. Rows behind the
  // block are left out.
  auto loadcol = [&](int32_t j) {
    int32_t nz = 0;
    for (int64_t p = acol->beg[j]; p < acol->end[j]; p++) {
      const int32_t q = inew[acol->sub[p]];
      if (q < dim) {
        col[q] = acol->val[p];
        rows[nz++] = q;
      }
    }
    return nz;
  };
  int32_t nz = 0, nd = 0;  // the spike's and d's nonzeros
  // Since B d = a_j, moving x_j by step and the basic values by -step * d leaves A x unchanged.
  // The head is not touched, so this must come before an exchange.
  auto applystep = [&](int32_t j, double step) {
    for (int32_t a = 0; a < nd; a++) xb[iinv[dlist[a]]] -= step * d[dlist[a]];
    xx[j] += step;
  };
  auto cleard = [&]() {
    for (int32_t a = 0; a < nd; a++) d[dlist[a]] = 0.0;
    nd = 0;
  };
  auto clearspike = [&]() {
    for (int32_t a = 0; a < nz; a++) spike[rows[a]] = 0.0;
    nz = 0;
  };
  // Lends the whole of iwork and rwork, so the column, d and the spike must be finished with
  // before the call. If refac comes back set, the zero state of the work has to be restored.
  auto handle = [&](int32_t resp, int32_t *refac, int32_t *nart) {
    int32_t fi, fd;
    lufac_worksizes32(dim, dim, &fi, &fd);
    info->stop = pivlpext_handleluresp(sys, par->loglevel, m, dim, n, iinv, inew, acol, head, oskc, oskx, nullptr, xx,
                                       xb, nullptr, 0, lu, resp, refac, nart, std::min<int64_t>(fi, hisize), iwork,
                                       std::min<int64_t>(fd, hrsize), rwork);
  };

  for (int32_t k = count - 1; k >= 0 && !info->stop; k--) {
    // A recorded ray is the result: nothing may bend it afterwards.
    if (info->prosta == 5) break;
    const int32_t j = list[k];
    // The status is read at the variable's turn, so an entry that is no longer superbasic is
    // passed over and not counted.
    if (oskx[j] != LRX_SK_SUPBAS) continue;
    processed++;
    info->priter++;
    // A logfreq of 0 turns the progress calls off and also keeps the remainder from dividing by
    // zero.
    if (cbfn && par->logfreq != 0 && info->priter % par->logfreq == 0) {
      info->stop = cbfn(cbhandle, 12, info);
      if (info->stop) break;
    }
    // The spike L^-1 a_j (kept for the update), then d = U^-1 spike.
    nz = loadcol(j);
    for (int32_t a = 0; a < nz; a++) marks[rows[a]] = 1;
    if (dim > 0) lufslv_ftransparsel(lu, &nz, col, rows, marks, 2 * (int64_t)dim, swork, dim, d);
    // Tiny entries are dropped from col and the list together, so that the solve with U and the
    // later update see the same spike. The copy is needed because the solve consumes col, and the
    // marks go back to zero because that solve uses them too.
    int32_t kept = 0;
    for (int32_t a = 0; a < nz; a++) {
      const int32_t q = rows[a];
      marks[q] = 0;
      if (std::fabs(col[q]) <= 1e-14) {
        col[q] = 0.0;
      } else {
        spike[q] = col[q];
        rows[kept++] = q;
      }
    }
    nz = kept;
    if (dim > 0) lufslv_ftransparseu(lu, nz, col, rows, &nd, d, 1e-14, dlist, 2 * (int64_t)dim, swork, nmarks, marks);
    // Outside mode 1 the reduced cost stays 0, so the direction follows from the pivots alone. In
    // mode 1 it is c_j - c_B^T d, where unit columns have no cost.
    double dj = 0.0;
    if (par->mode == 1) {
      dj = c[j];
      for (int32_t a = 0; a < nd; a++) {
        const int32_t q = dlist[a];
        if (head[iinv[q]].kind == PURIF_VAR) dj -= c[head[iinv[q]].index] * d[q];
      }
    }
    const double x = xx[j], l = blx ? blx[j] : 0.0, u = bux ? bux[j] : DBL_MAX;
    const int32_t bk = bkx[j];
    // Both directions start as unbounded. The variable's own bound comes in with pivot 1, so a
    // basic variable needs |d| above 1 to win a tie against it. A free variable uses zero as its
    // stop on the side where zero lies: x = 4 can go down by 4, x = -4 up by 4, and x = 0 stops at
    // once both ways.
    cand dn = {m, 0.0, 0.0, 0}, up = {m, 0.0, 0.0, 0};
    if (haslower(bk) || (bk == LRX_BK_FR && x >= 0)) dn = {m + 1, bk == LRX_BK_FR ? x : std::max(x - l, 0.0), 1.0, 3};
    if (hasupper(bk) || (bk == LRX_BK_FR && x <= 0)) up = {m + 1, bk == LRX_BK_FR ? -x : std::max(u - x, 0.0), 1.0, 4};
    double maxd = 0.0;
    for (int32_t t = 0; t < nd; t++) {
      const int32_t q = dlist[t];
      const double dp = d[q];
      if (dp == 0.0) continue;
      // The largest entry is taken before the small ones are skipped, because the pivot is later
      // judged against the whole of d.
      maxd = std::max(maxd, std::fabs(dp));
      if (std::fabs(dp) <= apivtol) continue;
      const int32_t i = iinv[q];
      const bounds b = boundsof(head[i], bkc, blc, buc, bkx, blx, bux, iskc, iskx);
      const double v = xb[i], a = std::fabs(dp);
      const bool lo = haslower(b.bk), hi = hasupper(b.bk);
      // A basic value v becomes v - t * dp when x_j rises by t and v + t * dp when it falls by t.
      // It therefore approaches its lower bound upward if dp > 0 and downward if dp < 0; the calls
      // below pass just that direction. The upper bound is the mirror image.
      auto testlower = [&](bool upward) {
        if (!lo) return;
        if (dp > 0 && upward) against(up, m, i, v - up.step * dp - b.l, (v - b.l) / dp, a, 1, tol);
        if (dp < 0 && !upward) against(dn, m, i, v + dn.step * dp - b.l, -(v - b.l) / dp, a, 1, tol);
      };
      auto testupper = [&](bool upward) {
        if (!hi) return;
        if (dp > 0 && !upward) against(dn, m, i, b.u - (v + dn.step * dp), (b.u - v) / dp, a, 2, tol);
        if (dp < 0 && upward) against(up, m, i, b.u - (v - up.step * dp), -(b.u - v) / dp, a, 2, tol);
      };
      // An interior key that names a bound is kept when the variable leaves, so such a variable
      // may block at that bound only. Its opposite bound is not tested here, which the ray check
      // has to make up for.
      if (b.cls == LRX_SK_BAS || b.cls == LRX_SK_SUPBAS) {
        testlower(dp > 0);
        testupper(dp < 0);
      } else if (b.cls == LRX_SK_LOW) {
        testlower(dp > 0);
      } else if (b.cls == LRX_SK_UPR) {
        testupper(dp < 0);
      } else if (b.cls == LRX_SK_FIX) {
        // A fixed entry may not move, so it blocks with step 0. It is passed over when the held
        // step would leave it within tol of its value and the present blocker has at least as
        // large a pivot.
        if (up.index == m || std::fabs(v - up.step * dp - b.l) > tol || a > up.pivot) up = {i, 0.0, a, 1};
        if (dn.index == m || std::fabs(v + dn.step * dp - b.l) > tol || a > dn.pivot) dn = {i, 0.0, a, 2};
      }
    }
    // The choice of direction.
    int32_t chs = 0, r = m;
    double step = 0.0;
    auto take = [&](const cand &k2, double sign) {
      chs = k2.chs;
      step = sign * k2.step;
      r = k2.index;
    };
    // With no cost to follow, both directions are equal and the larger pivot decides, downward on
    // a tie. If one direction is unbounded the other is taken, and if both are, chs stays 0.
    if (dj == 0.0 || std::fabs(dj) <= par->tols) {
      if (dn.index == m) {
        if (up.index != m) take(up, 1.0);
      } else if (up.index == m || dn.pivot >= up.pivot) {
        take(dn, -1.0);
      } else {
        take(up, 1.0);
      }
    } else if (dj < 0) {
      // A negative reduced cost improves by raising x_j. The own bound wins even if a basic
      // variable blocks up to tol earlier, since this needs no exchange: with u - x = 2 and a
      // blocking step just under 2 the variable still goes to u.
      if (hasupper(bk) && tol + up.step >= u - x) {
        chs = 4;
        step = std::max(std::min(u - x, up.step), 0.0);
      } else if (up.index != m) {
        take(up, 1.0);
      }
    } else {
      if (haslower(bk) && tol + dn.step >= x - l) {
        chs = 3;
        step = -std::max(std::min(x - l, dn.step), 0.0);
      } else if (dn.index != m) {
        take(dn, -1.0);
      }
    }
    if (chs == 3 || chs == 4) {
      // A free variable has no bound to name, so it keeps the superbasic key and rests at 0.
      if (bk != LRX_BK_FR) {
        if (chs == 3 && !haslower(bk)) sysenv_fatalerror(sys, __FILE__, __LINE__, "Has no lower");
        oskx[j] = chs == 3 ? LRX_SK_LOW : LRX_SK_UPR;
      }
      moves++;
      applystep(j, step);
      // On the bound exactly, not a rounding away from it.
      if (bk == LRX_BK_FR)
        xx[j] = 0.0;
      else
        xx[j] = chs == 3 ? l : u;
    } else if (chs == 0) {
      if (par->mode != 1) sysenv_fatalerror(sys, __FILE__, __LINE__, "Undetermined blocking status. chs: %d", chs);
      // The ray: x_j moves by -dir, the basic values by dir d. It is
      // reported only when A r = 0, r lies in the recession cone of the
      // bounds and c^T r < 0.
      const double dir = dj < 0 ? -1.0 : 1.0;
      bool ok = true;
      // cr is c^T r, summed from the costs and not taken from dj. In exact terms it equals -|dj|:
      // for dj = -2, dir is -1, x_j rises by 1 and the cost falls by 2.
      double cr = -dir * c[j], cscale = std::fabs(c[j]), rscale = 0.0;
      const bool jlo = haslower(bk), jhi = hasupper(bk);
      if ((-dir > 0 && jhi) || (-dir < 0 && jlo)) ok = false;
      std::fill(col, col + dim, 0.0);
      double *res = col;  // A r by place
      // The entering column's part of A r is booked first and the basic columns follow. In exact
      // terms the sum is zero, so what remains shows the error of the solves.
      for (int64_t p = acol->beg[j]; p < acol->end[j]; p++) {
        const int32_t q = inew[acol->sub[p]];
        if (q < dim) res[q] -= dir * acol->val[p];
        rscale = std::max(rscale, std::fabs(acol->val[p]));
      }
      for (int32_t a = 0; a < nd && ok; a++) {
        const int32_t q = dlist[a];
        if (d[q] == 0.0) continue;
        const double rv = dir * d[q];
        const purifhead &h = head[iinv[q]];
        const bounds b = boundsof(h, bkc, blc, buc, bkx, blx, bux, iskc, iskx);
        // This looks at the bounds and not at the interior key. A basic variable with a low key
        // and a finite upper bound does not block while it rises, yet rising without end would
        // break that bound, so there is no ray.
        if (std::fabs(rv) > apivtol && ((rv > 0 && hasupper(b.bk)) || (rv < 0 && haslower(b.bk)))) ok = false;
        if (h.kind == PURIF_VAR) {
          cr += c[h.index] * rv;
          cscale = std::max(cscale, std::fabs(c[h.index]));
          for (int64_t p = acol->beg[h.index]; p < acol->end[h.index]; p++) {
            const int32_t qq = inew[acol->sub[p]];
            if (qq < dim) res[qq] += acol->val[p] * rv;
            rscale = std::max(rscale, std::fabs(acol->val[p] * rv));
          }
        } else {
          // The unit column of a constraint entry is minus the unit vector, that of an artificial
          // plus the unit vector; the sign must agree with the way the LU is built and the
          // residual is checked.
          res[inew[h.index]] += h.kind == PURIF_CON ? -rv : rv;
          rscale = std::max(rscale, std::fabs(rv));
        }
      }
      for (int32_t q = 0; q < dim; q++) {
        // The limit grows with the largest term booked, so large coefficients do not spoil a good
        // ray. The zeroing gives col back in the state loadcol needs.
        if (std::fabs(res[q]) > 1e-9 * (1.0 + rscale)) ok = false;
        res[q] = 0.0;
      }
      // Written as a negation so that a cost that is not a number also rejects the ray. A rejected
      // ray changes nothing, and x_j stays superbasic at its value.
      if (!(cr < -1e-12 * (1.0 + cscale))) ok = false;
      if (ok) {
        if (par->loglevel != 0) sysenv_printf(sys, "Dual infeasible\n");
        info->prosta = 5;
        info->solsta = 6;
        info->certdef = 1;
        info->certkind = PURIF_VAR;
        info->certindex = j;
        info->certdir = dir;
        // From here xb and xx hold the ray and no longer the point: -dir for x_j, dir * d for the
        // basic variables and 0 elsewhere. Work that assumes a point must test prosta first.
        std::fill(xb, xb + m, 0.0);
        std::fill(xx, xx + n, 0.0);
        for (int32_t a = 0; a < nd; a++) {
          const int32_t q = dlist[a];
          xb[iinv[q]] = dir * d[q];
          if (head[iinv[q]].kind == PURIF_VAR) xx[head[iinv[q]].index] = dir * d[q];
        }
        for (int32_t t = 0; t < n; t++) {
          // The other superbasic variables are 0 in the ray and get the key of a bound they have.
          // Free ones have none and keep theirs, as does x_j, which carries the ray.
          if (oskx[t] != LRX_SK_SUPBAS) continue;
          if (!bkx || haslower(bkx[t]))
            oskx[t] = LRX_SK_LOW;
          else if (bkx[t] == LRX_BK_UP)
            oskx[t] = LRX_SK_UPR;
        }
        oskx[j] = LRX_SK_SUPBAS;
        xx[j] = -dir;
      }
    } else {
      // A blocking basic variable at basis position r, place q.
      const int32_t q = inew[r];
      // The pivot must not vanish beside the largest entry of d, and must reach tolapiv *
      // pivscale: with tolapiv 1e-8 and a scale of 100 that is 1e-6. Outside the clean-up a huge d
      // or an overlong step is refused as well. Refusing comes before any change, so the variable
      // simply stays superbasic.
      const double pv = std::fabs(d[q]);
      const bool refuse = pv < 1e-12 * maxd || pv < apivtol * pivscale ||
                          (!cleanup && (maxd > 1e12 || std::fabs(step) > maxstep));
      if (!refuse) {
        applystep(j, step);
        cleard();  // the update's doubles lie over col and d, both zero now
        int32_t resp = luupd_replacewithspike(lu, q, q, &nz, spike, rows, w1, uw1, nmarks, marks, w3, uw3);
        clearspike();
        if (resp == LU_UNSTABLE) {
          // The step has been made but the head and the keys have not changed, so x_j is still
          // superbasic at its new value when the reply is handled.
          purif_printlufactor(sys, par, lu, 4);
          unstable++;
          if (ludat_isfactored(lu)) {
            if (par->loglevel > 0) sysenv_printf(sys, "LU update was unstable but no refactor.\n");
            resp = 0;
          }
        } else {
          // The entry is copied because head[r] is overwritten below while its index is still
          // needed.
          const purifhead h = head[r];
          if (h.kind == PURIF_CON) sysenv_fatalerror(sys, __FILE__, __LINE__, "Row in basis");
          if (h.kind == PURIF_VAR) {
            xx[h.index] = xb[r];
            int32_t key = iskx[h.index];
            // The interior key did not name a bound, so the one that blocked decides: chs 1 gives
            // the lower key, chs 2 the upper.
            if (key == LRX_SK_BAS || key == LRX_SK_SUPBAS) {
              if (chs == 1)
                key = LRX_SK_LOW;
              else if (chs == 2)
                key = LRX_SK_UPR;
              else
                sysenv_fatalerror(sys, __FILE__, __LINE__, "Unknown chuzr status");
            }
            oskx[h.index] = key;
            // The leaving value is within the tolerance of the bound its key
            // names: it goes onto that bound exactly.
            if (key == LRX_SK_LOW || key == LRX_SK_FIX) xx[h.index] = blx ? blx[h.index] : 0.0;
            if (key == LRX_SK_UPR) xx[h.index] = bux ? bux[h.index] : DBL_MAX;
          }
          head[r] = {PURIF_VAR, j};
          oskx[j] = LRX_SK_BAS;
          xb[r] = xx[j];
          // The head already describes the new basis, so a wish for a refactorization is passed on
          // in the same form as an update that could not be stored.
          if (resp == LU_UPDNOSTORE || resp == LU_REFACTOR) resp = LU_UPDNOSTORE;
        }
        int32_t refac = 0, nart = 0;
        handle(resp, &refac, &nart);
        // After ten unstable updates since the last refactorization the factor is rebuilt at once
        // under pivot rule 2. Both calls may refactor and insert artificials, so their results are
        // merged for the steps below.
        if (!info->stop && unstable >= 10) {
          if (ludat_getpivotrule(lu) != 2) ludat_setpivotrule(lu, 2);
          purif_printlustat(sys, par, 1, lu);
          int32_t r2 = 0, n2 = 0;
          handle(LU_UPDNOSTORE, &r2, &n2);
          purif_printlustat(sys, par, 1, lu);
          refac |= r2;
          nart += n2;
        }
        if (nart > 0) {
          if (par->loglevel != 0) {
            sysenv_printf(sys, "Artificial variables are inserted: %d tolx: %e %e\n", nart, tol, std::sqrt(par->tolx));
            sysenv_printf(sys, "tolrpiv: %-12.2e  safe: %-12.2e\n", 1e-12, pivscale);
          }
          purif_restorebound(n, iskx, oskx);
        }
        // The factorization has used the lent work, while the solves and the update count on zeros
        // there. Without this cleaning the next column would pick up leftovers.
        if (refac) {
          unstable = 0;
          purif_printlustat(sys, par, 10, lu);
          std::fill(marks, marks + nmarks, 0);
          std::fill(rwork, rwork + rlead, 0.0);
        }
      }
    }
    // Serves the paths without an exchange. After one, both lists are already empty, so nothing is
    // written over work that was lent out.
    cleard();
    clearspike();
  }
  // primoves starts again with each primal phase, whereas primovestot runs on. Exchanges are not
  // counted as moves here; these are the variables that reached their own stop.
  info->primoves += moves;
  info->primovestot += moves;
  info->priproc += processed;
}

namespace {

// Collects bound violations: the count takes those above tol, while the maximum and the sum also
// take smaller ones. A run with pnumbi 0 can thus still show a nonzero pmaxbi.
struct viol {
  double tol, max = 0.0, sum = 0.0;
  int32_t count = 0;
  void add(double v) {
    max = std::max(max, v);
    sum += v;
    if (v > tol) count++;
  }
};

// How far the value of a basic entry lies outside its bounds. An artificial should be 0, so its
// size is the violation; missing arrays mean a lower bound of 0 for a variable and a row fixed at
// 0.
double headviolation(const purifhead &h, double v, const int32_t *bkc, const double *blc, const double *buc,
                     const int32_t *bkx, const double *blx, const double *bux) {
  if (h.kind == PURIF_ART) return std::fabs(v);
  if (h.kind == PURIF_VAR)
    return optdat_boundviolation(bkx ? bkx[h.index] : LRX_BK_LO, v, blx ? blx[h.index] : 0.0,
                                 bux ? bux[h.index] : DBL_MAX);
  return optdat_boundviolation(bkc ? bkc[h.index] : LRX_BK_FX, v, blc ? blc[h.index] : 0.0,
                               buc ? buc[h.index] : 0.0);
}

// Adds a times column j to r, which is indexed by row and must be set up by the caller.
void axpycol(const spmat *acol, int32_t j, double a, double *r) {
  for (int64_t p = acol->beg[j]; p < acol->end[j]; p++) r[acol->sub[p]] += a * acol->val[p];
}

}  // namespace

// Builds the residual of the rows in the first m doubles of rwork and measures it with the bound
// violations of the basic values. It trusts the keys more than xx: a variable keyed to a bound is
// counted at that bound, so a value that has drifted from its key shows up in the residual. Keys
// that name a bound the variable lacks end the run. The solution itself is not changed.
void purifpri_checkprimal(sysenv *sys, const purifpar *par, int32_t m, int32_t n, const double *c, double cfix,
                          const spmat *, const spmat *acol, const int32_t *bkc, const double *blc,
                          const double *buc, const int32_t *bkx, const double *blx, const double *bux,
                          const int32_t *, const int32_t *, const double *, const double *ixx, const purifhead *head,
                          const int32_t *oskc, const int32_t *oskx, const double *xc, const double *xx,
                          const double *xb, purifinf *info, int64_t rsize, double *rwork) {
  const bool diag = par->traceflag != 0;
  if (rsize < m) sysenv_fatalerror(sys, __FILE__, __LINE__, "Work space");
  if (diag) sysenv_printf(sys, "%s(%d). begin\n", __FILE__, __LINE__);
  double *r = rwork;
  std::fill(r, r + m, 0.0);
  viol v{par->tolx};
  double obj = 0.0, rhs1 = 0.0, rhsmax = 0.0;
  // For a ray the finite bounds are measured as if they were 0, since a ray may not move toward
  // them, and the right-hand side is 0. The objective leaves out cfix for the same reason.
  if (info->prosta == 5) {
    for (int32_t i = 0; i < m; i++) {
      const int32_t bk = bkc ? bkc[i] : LRX_BK_FX;
      if (bk == LRX_BK_FX) continue;
      if (oskc && oskc[i] == LRX_SK_SUPBAS) sysenv_fatalerror(sys, __FILE__, __LINE__, "Unexpected superbasic row");
      r[i] = xc[i];
      v.add(optdat_boundviolation(bk, xc[i], 0.0, 0.0));
    }
    for (int32_t j = 0; j < n; j++) {
      const int32_t sk = oskx[j];
      if (sk < 1 || sk > 5) sysenv_fatalerror(sys, __FILE__, __LINE__, "\nocsk[%d]=%d", j, sk);
      if (sk == LRX_SK_UPR && !(bkx && hasupper(bkx[j]))) {
        optdat_printbound(sys, "xx", (uint32_t)j, bkx ? bkx[j] : LRX_BK_LO, xx[j], blx ? blx[j] : 0.0,
                          bux ? bux[j] : DBL_MAX);
        sysenv_fatalerror(sys, __FILE__, __LINE__, "1. UP error");
      }
      if ((sk == LRX_SK_LOW || sk == LRX_SK_FIX) && bkx && !haslower(bkx[j]))
        sysenv_fatalerror(sys, __FILE__, __LINE__, "LO error");
      v.add(optdat_boundviolation(bkx ? bkx[j] : LRX_BK_LO, xx[j], 0.0, 0.0));
      obj += c[j] * xx[j];
      axpycol(acol, j, -xx[j], r);
    }
    for (int32_t p = 0; p < m; p++)
      if (head[p].kind == PURIF_ART) v.add(std::fabs(xb[p]));
  } else {
    // r starts as the activity each row should have. The nonbasic columns are then taken off, and
    // the basic ones last, so that a good solution leaves zeros.
    for (int32_t i = 0; i < m; i++) {
      const int32_t bk = bkc ? bkc[i] : LRX_BK_FX;
      if (bk == LRX_BK_FX) {
        r[i] = blc ? blc[i] : 0.0;
        continue;
      }
      // Without output keys a free-standing row counts as basic.
      const int32_t sk = oskc ? oskc[i] : LRX_SK_BAS;
      // The activity of a basic row is not known from a bound; it starts at 0 and comes in as +xb
      // through the head loop.
      if (sk == LRX_SK_BAS || sk == LRX_SK_SUPBAS)
        r[i] = 0.0;
      else if (sk == LRX_SK_UPR)
        r[i] = buc ? buc[i] : 0.0;
      else if (sk == LRX_SK_LOW || sk == LRX_SK_FIX)
        r[i] = blc ? blc[i] : 0.0;
      else
        sysenv_fatalerror(sys, __FILE__, __LINE__, "orsk");
    }
    // Basic variables are skipped here because the head loop takes them off with their values in
    // xb; counting them in both loops would take them off twice.
    for (int32_t j = 0; j < n; j++) {
      const int32_t sk = oskx[j];
      double val = 0.0;
      if (sk == LRX_SK_UNK || sk == LRX_SK_SUPBAS) {
        val = xx[j];
      } else if (sk == LRX_SK_BAS) {
        continue;
      } else if (sk == LRX_SK_UPR) {
        if (!bkx || !hasupper(bkx[j])) {
          optdat_printbound(sys, "x", (uint32_t)j, bkx ? bkx[j] : LRX_BK_LO, xx[j], blx ? blx[j] : 0.0,
                            bux ? bux[j] : DBL_MAX);
          sysenv_fatalerror(sys, __FILE__, __LINE__, "2. UP error");
        }
        val = bux ? bux[j] : DBL_MAX;
      } else if (sk == LRX_SK_LOW || sk == LRX_SK_FIX) {
        if (bkx && !haslower(bkx[j])) sysenv_fatalerror(sys, __FILE__, __LINE__, "LO error");
        val = blx ? blx[j] : 0.0;
      } else {
        sysenv_fatalerror(sys, __FILE__, __LINE__, "2. csk");
      }
      axpycol(acol, j, -val, r);
    }
    for (int32_t i = 0; i < m; i++) {
      // At this point r is the right-hand side less the nonbasic columns, which is what the basic
      // columns have to meet. The norms must be taken before the basic part goes in and serve as
      // the scale for the residual.
      rhs1 += std::fabs(r[i]);
      rhsmax = std::max(rhsmax, std::fabs(r[i]));
    }
    for (int32_t p = 0; p < m; p++) {
      const purifhead &h = head[p];
      if (h.kind == PURIF_VAR && (h.index < 0 || h.index >= n))
        sysenv_fatalerror(sys, __FILE__, __LINE__, "Basis error");
      if (h.kind != PURIF_VAR && h.kind != PURIF_ART && h.kind != PURIF_CON)
        sysenv_fatalerror(sys, __FILE__, __LINE__, "%s", "");
      const double bv = headviolation(h, xb[p], bkc, blc, buc, bkx, blx, bux);
      if (diag && bv > par->tolx) {
        if (h.kind == PURIF_ART) {
          optdat_printbound(sys, "ax", (uint32_t)h.index, LRX_BK_FX, xb[p], 0.0, 0.0);
        } else if (h.kind == PURIF_VAR) {
          const int32_t bk = bkx ? bkx[h.index] : LRX_BK_LO;
          const double l = blx ? blx[h.index] : 0.0, u = bux ? bux[h.index] : DBL_MAX;
          if (ixx) optdat_printbound(sys, "ixx", (uint32_t)h.index, bk, ixx[h.index], l, u);
          optdat_printbound(sys, "oxx", (uint32_t)h.index, bk, xb[p], l, u);
        }
      }
      v.add(bv);
      // An artificial's column is plus the unit vector and is taken off; a constraint entry's is
      // minus the unit vector, so its value is added.
      if (h.kind == PURIF_ART)
        r[h.index] -= xb[p];
      else if (h.kind == PURIF_VAR)
        axpycol(acol, h.index, -xb[p], r);
      else
        r[h.index] += xb[p];
    }
    // The cost is taken from xx, also for basic variables, so xb must have been scattered into xx
    // before the call.
    obj = rvector_dot(n, c, xx) + cfix;
  }
  double res1 = 0.0, resmax = 0.0, xbsum = 0.0;
  for (int32_t i = 0; i < m; i++) {
    res1 += std::fabs(r[i]);
    resmax = std::max(resmax, std::fabs(r[i]));
    xbsum += std::fabs(xb[i]);
  }
  if (diag)
    sysenv_printf(sys, "usrwobj=%e  pobj=%e cf=%e  num(pbi): %d  max(pbi): %e s(pbi): %e\n", par->wobj, obj, cfix,
                  v.count, v.max, v.sum);
  info->probj = obj * par->wobj;
  info->pnumbi = v.count;
  info->pmaxbi = v.max;
  info->psumbi = v.sum;
  info->pres1 = res1;
  info->pfeaseq = resmax;
  info->pxbsum = xbsum;
  info->prhssum = rhs1;
  info->pscale = rhsmax;
  if (diag) sysenv_printf(sys, "%s(%d). end\n", __FILE__, __LINE__);
}

// Solves for the basic values afresh from the nonbasic ones and returns the worst bound violation
// they would have. The stored xb is only bypassed, not changed; the new values stay in the second
// m doubles after offset. The LU must cover the m rows, and blc serves as the right-hand side, or
// 0 if it is missing.
double purifpri_recomputebasics(sysenv *sys, int32_t m, int32_t n, const spmat *acol, const int32_t *bkc,
                                const double *blc, const double *buc, const int32_t *bkx, const double *blx,
                                const double *bux, ludat *lu, const int32_t *oskx, const double *xx,
                                const purifhead *head, int64_t offset, int64_t rsize, double *rwork) {
  SYSENV_ASSERT(sys, rsize >= offset + 2 * (int64_t)m);
  double *b = rwork + offset, *z = b + m;
  std::fill(b, b + m, 0.0);
  for (int32_t j = 0; j < n; j++) {
    // Low and upper keys give the bound itself and the other nonbasic keys the value in xx, so the
    // result shows what snapping to the bounds would do to the basic values.
    if (oskx[j] == LRX_SK_BAS) continue;
    const double v = oskx[j] == LRX_SK_LOW   ? (blx ? blx[j] : 0.0)
                     : oskx[j] == LRX_SK_UPR ? (bux ? bux[j] : DBL_MAX)
                                             : xx[j];
    axpycol(acol, j, -v, b);
  }
  if (blc)
    for (int32_t i = 0; i < m; i++) b[i] += blc[i];
  if (m == 0) return 0.0;
  lufslv_ftrandense(lu, b, z);
  double worst = 0.0;
  for (int32_t p = 0; p < m; p++) worst = std::max(worst, headviolation(head[p], z[p], bkc, blc, buc, bkx, blx, bux));
  return worst;
}

// Puts nonbasic variables exactly on the bound their key names and, with sbflag set, gives
// superbasic ones a bound too. The basic values are not adjusted, so A x = b may be lost until the
// caller recomputes or refines them.
void purifpri_resetnonbasics(sysenv *sys, const purifpar *par, int32_t sbflag, int32_t n, const int32_t *bkx,
                             const double *blx, const double *bux, int32_t *oskx, double *xx) {
  for (int32_t j = 0; j < n; j++) {
    const double l = blx ? blx[j] : 0.0, u = bux ? bux[j] : DBL_MAX;
    const int32_t bk = bkx ? bkx[j] : LRX_BK_LO;
    if (oskx[j] == LRX_SK_LOW || oskx[j] == LRX_SK_UPR) {
      const double to = oskx[j] == LRX_SK_LOW ? l : u;
      if (par->loglevel > 2 && std::fabs(to - xx[j]) > 1e-6) {
        sysenv_printf(sys, "Reset\n");
        optdat_printbound(sys, "xx", (uint32_t)j, bk, xx[j], l, u);
      }
      xx[j] = to;
    } else if (oskx[j] == LRX_SK_SUPBAS && sbflag) {
      if (par->loglevel != 0) sysenv_printf(sys, "Reset superbasic xx[%d]\n", j);
      if (bk == LRX_BK_RA || bk == LRX_BK_FX) {
        // The nearer bound wins and a tie goes to the lower one: in the range 0 to 10 the value 7
        // goes to 10, the value 5 to 0.
        const bool toupper = u - xx[j] < xx[j] - l;
        xx[j] = toupper ? u : l;
        oskx[j] = toupper ? LRX_SK_UPR : LRX_SK_LOW;
      } else if (bk == LRX_BK_UP) {
        xx[j] = u;
        oskx[j] = LRX_SK_UPR;
      } else if (bk == LRX_BK_FR) {
        // A free variable has no bound to take, so it goes to 0 and stays superbasic.
        xx[j] = 0.0;
      } else {
        xx[j] = l;
        oskx[j] = LRX_SK_LOW;
      }
    }
  }
}

namespace {

bool isunit(const purifhead &h) { return h.kind == PURIF_CON || h.kind == PURIF_ART; }

// Exchanges two basis positions together with their values. The places stay, so an LU built before
// no longer fits the head.
void swapbasic(int32_t a, int32_t b, purifhead *head, double *xb) {
  pivlpext_swaphead(a, b, head);
  std::swap(xb[a], xb[b]);
}

// Exchanges two places and keeps inew the inverse of iinv; equal places are harmless. Which column
// stands at which basis position is not affected.
void swapplaces(int32_t p, int32_t q, int32_t *iinv, int32_t *inew) {
  std::swap(iinv[p], iinv[q]);
  inew[iinv[p]] = p;
  inew[iinv[q]] = q;
}

// Orders the first dim places: unit columns at their own rows first, then
// column singletons, each at the row it alone reaches among the places not
// yet ordered (both end at *utri), and row singletons at the back (*ltri of
// them), each with the one unordered column that reaches it. Every leading
// block [0, k) with k <= utri or k >= dim - ltri is then closed: its columns
// have no row behind it. A singular structure ends the ordering where it is
// met, which keeps that property. cnt: n ints; work: n + max(2m, n) ints.
void triangularize(sysenv *sys, int32_t m, int32_t n, int32_t dim, int32_t *iinv, int32_t *inew, const spmat *arow,
                   const spmat *acol, purifhead *head, double *xb, const int32_t *oskc, const int32_t *oskx,
                   int32_t *cnt, int32_t *work, int32_t *putri, int32_t *pltri) {
  *putri = *pltri = 0;
  // The order rests on each unit column standing at its own row. If that cannot be arranged, both
  // counts stay 0 and the walk sees no triangular ends.
  if (!purif_placeblockunits(dim, iinv, inew, head, xb, nullptr)) return;
  int32_t utri = 0;
  for (int32_t k = 0; k < dim; k++)
    if (isunit(head[iinv[k]])) swapplaces(k, utri++, iinv, inew);
  *putri = utri;
  // Superbasic rows would need their own singleton rules: the order stops
  // at the unit columns, which the walk handles like any other order.
  if (oskc) return;
  int32_t *colpos = work, *stack = work + n;  // basis position of an unordered column
  std::fill(colpos, colpos + n, -1);
  std::fill(cnt, cnt + n, 0);
  // The window starts at the current utri, taken by reference, so a row drops out of it by itself
  // as soon as its place has been ordered.
  auto active = [&](int32_t r, int32_t end) { return inew[r] >= utri && inew[r] < end; };
  int32_t top = 0;
  for (int32_t k = utri; k < dim; k++) {
    const int32_t i = iinv[k];
    const int32_t j = head[i].index;
    if (oskx[j] != LRX_SK_BAS) sysenv_fatalerror(sys, __FILE__, __LINE__, "i: %d j: %d", i, j);
    colpos[j] = i;
    for (int64_t p = acol->beg[j]; p < acol->end[j]; p++) cnt[j] += active(acol->sub[p], dim);
    if (cnt[j] == 1) stack[top++] = j;
  }
  while (top > 0) {
    const int32_t j = stack[--top];
    if (cnt[j] != 1) return;  // its only row went to another column: singular
    int32_t r = -1;
    for (int64_t p = acol->beg[j]; p < acol->end[j] && r < 0; p++)
      if (active(acol->sub[p], dim)) r = acol->sub[p];
    const int32_t a = colpos[j];
    // The column has to stand at the basis position of the row it is matched with. The column
    // found there moves to the freed position, and its entry in colpos must follow or later swaps
    // would use the wrong one.
    if (a != r) {
      swapbasic(a, r, head, xb);
      colpos[head[a].index] = a;
    }
    swapplaces(inew[r], utri, iinv, inew);
    colpos[j] = -1;
    cnt[j] = 0;
    // Row r is now ordered, so the columns still waiting that have it lose one open row, and those
    // left with one become singletons. Column j was taken out of the map just before and is not
    // counted again.
    for (int64_t p = arow->beg[r]; p < arow->end[r]; p++) {
      const int32_t t = arow->sub[p];
      if (colpos[t] >= 0 && cnt[t] > 0 && --cnt[t] == 1) stack[top++] = t;
    }
    *putri = ++utri;
  }
  // Row singletons over [utri, back), counts by place.
  int32_t *nnzi = work + n, *rstack = nnzi + m;
  int32_t back = dim, rtop = 0;
  std::fill(nnzi + utri, nnzi + dim, 0);
  for (int32_t k = utri; k < dim; k++) {
    const int32_t j = head[iinv[k]].index;
    for (int64_t p = acol->beg[j]; p < acol->end[j]; p++)
      if (active(acol->sub[p], dim)) nnzi[inew[acol->sub[p]]]++;
  }
  for (int32_t k = utri; k < dim; k++)
    if (nnzi[k] == 1) rstack[rtop++] = iinv[k];
  while (rtop > 0) {
    const int32_t r = rstack[--rtop];
    // Stacked rows can be out of date: the row may have been ordered or lost its last column
    // meanwhile. The ordering then stops with what it has, which is still valid.
    if (!active(r, back) || nnzi[inew[r]] != 1) return;
    int32_t j = -1;
    for (int64_t p = arow->beg[r]; p < arow->end[r] && j < 0; p++)
      if (colpos[arow->sub[p]] >= 0) j = arow->sub[p];
    if (j < 0) return;
    // Another row that j alone reaches would be left without a column.
    for (int64_t p = acol->beg[j]; p < acol->end[j]; p++) {
      const int32_t t = acol->sub[p];
      if (t != r && active(t, back) && nnzi[inew[t]] == 1) return;
    }
    const int32_t a = colpos[j];
    colpos[j] = -1;
    // The window still includes r here because back has not moved yet. Each open row of the column
    // loses one, and a row left with a single column joins the stack.
    for (int64_t p = acol->beg[j]; p < acol->end[j]; p++) {
      const int32_t t = acol->sub[p];
      if (active(t, back) && --nnzi[inew[t]] == 1 && t != r) rstack[rtop++] = t;
    }
    if (a != r) {
      swapbasic(a, r, head, xb);
      colpos[head[a].index] = a;
    }
    const int32_t q = inew[r];
    back--;
    // The counts are kept by place, so they must move along with the places.
    std::swap(nnzi[q], nnzi[back]);
    swapplaces(q, back, iinv, inew);
    ++*pltri;
  }
}

}  // namespace

// Shrinks the block by moving behind it the rows that no superbasic needs: those of unit columns
// and those of a triangular set of basic columns. It first counts which rows are needed, then
// builds the new order, and last swaps basic columns so that each side holds its own. If the two
// sides do not come out even, the old order is put back and *pdim stays. It changes head, xb and
// the order, so the LU must be built again afterwards.
int32_t purifpri_permutebasis(sysenv *sys, const purifpar *, int32_t, int32_t *pdim, int32_t, int32_t *iinv,
                              int32_t *inew, int32_t nsbc, const int32_t *sbc, int32_t nsb, const int32_t *sb,
                              const spmat *, const spmat *acol, purifhead *head, double *xb, const int32_t *oskc,
                              const int32_t *oskx, purifinf *, int64_t isize, int32_t *iwork) {
  const int32_t dim = *pdim;
  const int64_t supply = std::max<int64_t>(isize, 0);
  sysenv_checkspace(sys, __FILE__, __LINE__, 7 * (uint64_t)dim, (uint64_t)supply);
  // saved iinv, coverage by place, the basic structural columns and their
  // basis positions, then the transversal's work, later the new order and
  // the marks.
  int32_t *saved = iwork, *cov = saved + dim, *cols = cov + dim, *pos = cols + dim, *tail = pos + dim;
  int32_t *order = tail, *mark = tail + dim;
  std::copy(iinv, iinv + dim, saved);
  std::fill(cov, cov + dim, 0);
  // Rows already behind the block cannot be brought back and are ignored.
  auto cover = [&](int32_t r) {
    if (inew[r] < dim) cov[inew[r]]++;
  };
  auto coverrows = [&](int32_t j) {
    for (int64_t p = acol->beg[j]; p < acol->end[j]; p++) cover(acol->sub[p]);
  };
  auto coversuperbasics = [&]() {
    for (int32_t s = 0; s < nsbc; s++)
      if (oskc && oskc[sbc[s]] == LRX_SK_SUPBAS) cover(sbc[s]);
    for (int32_t s = 0; s < nsb; s++)
      if (oskx[sb[s]] == LRX_SK_SUPBAS) coverrows(sb[s]);
  };
  auto checkbasic = [&](int32_t j) {
    if (oskx[j] != LRX_SK_BAS) sysenv_fatalerror(sys, __FILE__, __LINE__, "ocsk[%d]: %d", j, oskx[j]);
  };
  // The rows that unit columns or superbasics reach.
  for (int32_t k = 0; k < dim; k++)
    if (isunit(head[iinv[k]])) cover(head[iinv[k]].index);
  coversuperbasics();
  // The other places to the front, in order.
  int32_t k0 = 0;
  // Rows reached by neither unit columns nor superbasics come first, because the search for a
  // triangular part looks at the leading k0 places. The order within both groups is kept.
  for (int32_t k = 0; k < dim; k++)
    if (cov[k] == 0) order[k0++] = iinv[k];
  for (int32_t k = 0, t = k0; k < dim; k++)
    if (cov[k] != 0) order[t++] = iinv[k];
  for (int32_t k = 0; k < dim; k++) iinv[k] = order[k], inew[order[k]] = k;
  int32_t ncols = 0;
  for (int32_t k = 0; k < dim; k++) {
    const purifhead &h = head[iinv[k]];
    if (h.kind != PURIF_VAR) continue;
    checkbasic(h.index);
    cols[ncols] = h.index;
    pos[ncols++] = iinv[k];
  }
  SYSENV_ASSERT(sys, ncols <= dim);
  // The g places of the rows that only a triangular set of basic columns
  // reaches go to the front, their columns to the front of the list.
  int32_t g = 0, maxtran = 0;
  if (k0 > 0 && ncols > 0)
    g = blkord_trianglepart(sys, acol, k0, iinv, inew, ncols, cols, pos, &maxtran,
                            std::min<int64_t>(4 * (int64_t)dim, supply - 4 * (int64_t)dim), tail);
  SYSENV_ASSERT(sys, g <= ncols);
  // What the block must hold: the superbasics' rows and the rows of the
  // other basic columns.
  std::fill(cov, cov + dim, 0);
  // The count starts again without the columns of the triangular part. What is covered now has to
  // stay in the block; a row with count 0 may go behind it.
  for (int32_t t = g; t < ncols; t++) {
    checkbasic(cols[t]);
    coverrows(cols[t]);
  }
  coversuperbasics();
  for (int32_t k = 0; k < g; k++)
    if (cov[k] != 0) sysenv_fatalerror(sys, __FILE__, __LINE__, "Row is not zero as expected.");
  // Covered basis positions first, in order; the uncovered ones from the back.
  int32_t front = 0, back = dim;
  for (int32_t k = 0; k < dim; k++) {
    if (cov[k] > 0)
      order[front++] = iinv[k];
    else
      order[--back] = iinv[k];
  }
  SYSENV_ASSERT(sys, dim - front >= g);
  // The places whose head entries may stay behind the block (marks are by
  // place; inew is not changed before the end): unit columns of uncovered
  // rows and the triangular columns.
  int32_t nmark = 0;
  for (int32_t k = 0; k < dim; k++) {
    const purifhead &h = head[iinv[k]];
    // A unit column may stay behind if its row does. This tests the entry at a place, not the
    // place itself, since the two are brought together by the swaps below.
    mark[k] = isunit(h) && inew[h.index] < dim && cov[inew[h.index]] == 0;
    nmark += mark[k];
  }
  for (int32_t t = 0; t < g; t++) {
    nmark += !mark[inew[pos[t]]];
    mark[inew[pos[t]]] = 1;
  }
  // The entries that may stay behind must fill the places behind the block exactly. So far only
  // the order was changed, so putting back iinv and inew undoes everything.
  if (nmark != dim - front) {
    std::copy(saved, saved + dim, iinv);
    for (int32_t k = 0; k < dim; k++) inew[iinv[k]] = k;
    return 1;
  }
  // Each removable entry inside the block is exchanged with one behind it that has to come in. The
  // equal counts guarantee a partner. The marks are swapped by old place, which is why inew must
  // wait until the end.
  int32_t t = dim - 1;
  for (int32_t s = 0; s < front; s++) {
    const int32_t i = order[s];
    if (!mark[inew[i]]) continue;
    while (t >= front && mark[inew[order[t]]]) t--;
    if (t < front) sysenv_fatalerror(sys, __FILE__, __LINE__, "t error");
    const int32_t b = order[t--];
    swapbasic(i, b, head, xb);
    std::swap(mark[inew[i]], mark[inew[b]]);
  }
  for (int32_t s = 0; s < dim; s++)
    if ((s < front) == (mark[inew[order[s]]] != 0)) {
      if (s >= front) sysenv_printf(sys, "\n2. Error basis permutation\nk=%d", s);
      sysenv_fatalerror(sys, __FILE__, __LINE__, "Basis permutation");
    }
  // The new order takes effect here, after the last use of the old places.
  for (int32_t s = 0; s < dim; s++) iinv[s] = order[s], inew[order[s]] = s;
  *pdim = front;
  return 1;
}

// Pushes one group of superbasic variables on a leading block. The block is narrowed, split into
// independent parts with their basic columns placed inside them, factored and handed to the push.
// dim is a local copy, yet the order, head and xb are permuted within the first dim places for the
// caller too. The LU afterwards covers the narrowed block, so the caller must refactor before a
// solve with the full basis.
void purifpri_decompose(sysenv *sys, const purifpar *par, double *ptol, int32_t m, int32_t dim, int32_t n,
                        double pivscale, int32_t *iinv, int32_t *inew, int32_t nsbc, const int32_t *sbc,
                        int32_t count, const int32_t *list, const double *c, const spmat *arow, const spmat *acol,
                        const int32_t *bkc, const double *blc, const double *buc, const int32_t *bkx,
                        const double *blx, const double *bux, const int32_t *iskc, const int32_t *iskx,
                        const double *, const double *, purifhead *head, int32_t *oskc, int32_t *oskx, double *xc,
                        double *xx, double *xb, ludat *lu, purifinf *info, void *cbhandle, purif_progressfn cbfn,
                        int64_t isize, int32_t *iwork, int64_t rsize, double *rwork) {
  const double t0 = sysenv_walltime(sys, nullptr);
  sysenv_debugbegin(sys, "Decompose", 3, par->loglevel);
  auto close = [&]() {
    const double dt = sysenv_walltime(sys, nullptr) - t0;
    sysenv_debugend(sys, "Decompose", 3, par->loglevel, par->loglevel > 2 ? &dt : nullptr);
  };
  purifpri_permutebasis(sys, par, m, &dim, n, iinv, inew, nsbc, sbc, count, list, arow, acol, head, xb, oskc, oskx,
                        info, isize, iwork);
  if (info->stop) return close();
  SYSENV_ASSERT(sys, nsbc == 0);
  sysenv_checkspace(sys, __FILE__, __LINE__, 3 * (uint64_t)m + std::max<uint64_t>(2 * (uint64_t)n, m),
                    (uint64_t)std::max<int64_t>(isize, 0));
  // Row and column counts per block, the column map, then the column set:
  // the basic columns of the block followed by the group.
  int32_t *rowcnt = iwork, *colcnt = rowcnt + m, *invc = colcnt + m, *cset = invc + n;
  int32_t csze = 0;
  for (int32_t k = 0; k < dim; k++)
    if (head[iinv[k]].kind == PURIF_VAR) cset[csze++] = head[iinv[k]].index;
  for (int32_t t = 0; t < count; t++) cset[csze++] = list[t];
  std::fill(invc, invc + n, 0);
  // Stores n - t, which is at least 1 for a column in the set, so that 0 can mean a column outside
  // it.
  for (int32_t t = 0; t < csze; t++) invc[cset[t]] = n - t;
  const int32_t nb = dim > 0 ? blkord_blocks(sys, n, arow, acol, dim, iinv, inew, csze, cset, invc, rowcnt, colcnt)
                             : 0;
  if (nb == 0) return close();  // an empty block: nothing to factor or push
  if (nb > 1 && purif_placeblockunits(dim, iinv, inew, head, xb, nullptr)) {
    // Each block's basic columns onto the basis positions of its places
    // that hold structural columns, so that the block's part of the basis
    // is block diagonal. invc now keeps the basis position of a column.
    int32_t *bpof = invc;
    for (int32_t k = 0; k < dim; k++)
      if (head[iinv[k]].kind == PURIF_VAR) bpof[head[iinv[k]].index] = iinv[k];
    for (int32_t t = 0; t < count; t++) bpof[list[t]] = -1;
    bool fits = true;
    // P and Q are the first place and the first column of block b; both advance by that block's
    // counts. The search for a free position starts at P for each block and moves forward only, so
    // no position is given out twice.
    for (int32_t b = 0, P = 0, Q = 0; b < nb && fits; P += rowcnt[b], Q += colcnt[b], b++) {
      int32_t s = P;
      for (int32_t t = Q; t < Q + colcnt[b] && fits; t++) {
        const int32_t j = cset[t];
        if (oskx[j] != LRX_SK_BAS) continue;
        const int32_t a = bpof[j];
        if (a < 0 || head[a].kind != PURIF_VAR || head[a].index != j)
          sysenv_fatalerror(sys, __FILE__, __LINE__, "invj");
        while (s < P + rowcnt[b] && head[iinv[s]].kind != PURIF_VAR) s++;
        // More basic columns than structural positions: a singular block,
        // left to the factorization with artificials.
        if (s == P + rowcnt[b]) {
          fits = false;
          break;
        }
        const int32_t e = iinv[s++];
        if (a != e) {
          swapbasic(a, e, head, xb);
          bpof[head[a].index] = a;
          bpof[j] = e;
        }
      }
    }
  }
  int32_t fi, fd, nart = 0;
  lufac_worksizes32(dim, dim, &fi, &fd);
  info->stop = pivlpext_refactor(sys, par->loglevel, m, dim, n, iinv, inew, acol, head, oskc, oskx, xc, xx, xb,
                                 nullptr, 0, lu, &nart, std::min<int64_t>(fi, isize), iwork,
                                 std::min<int64_t>(fd, rsize), rwork);
  // Artificials take the place of dependent columns, so the keys of the structural variables are
  // put in order from the interior keys before the push reads them.
  if (nart > 0) purif_restorebound(n, iskx, oskx);
  purif_printlufactor(sys, par, lu, 8);
  if (!info->stop) {
    SYSENV_ASSERT(sys, ludat_isfactored(lu));
    purifpri_pushsuperbasics(sys, par, ptol, 0, m, &dim, pivscale, n, iinv, inew, 0, nullptr, count, list, c, acol,
                             bkc, blc, buc, bkx, blx, bux, iskc, iskx, head, oskc, oskx, xx, xb, lu, info, cbhandle,
                             cbfn, isize, iwork, rsize, rwork);
  }
  close();
}

// Runs the primal phase from loading the basic values to the final statistics. It expects no
// interior row keys and 2m + 2n ints for its own lists; what lies behind them is lent to the
// steps. With reset set, variables still superbasic go to a bound, or to 0 if free. A stop from a
// callback or a factorization skips the remaining pushes and the check, but the end time and
// callback 13 still come.
void purifpri_primal(sysenv *sys, const purifpar *par, int32_t reset, int32_t m, int32_t n, const double *c,
                     double cfix, const spmat *arow, const spmat *acol, const int32_t *bkc, const double *blc,
                     const double *buc, const int32_t *bkx, const double *blx, const double *bux,
                     const int32_t *iskc, const int32_t *iskx, const double *ixc, const double *ixx,
                     purifhead *head, int32_t *oskc, int32_t *oskx, double *xc, double *xx, double *xb, ludat *lu,
                     purifinf *info, void *cbhandle, purif_progressfn cbfn, int64_t isize, int32_t *iwork,
                     int64_t rsize, double *rwork) {
  info->pritime[0] = sysenv_walltime(sys, nullptr);
  sysenv_debugbegin(sys, "Primal", 1, par->loglevel);
  if (cbfn) info->stop = cbfn(cbhandle, 10, info);
  SYSENV_ASSERT(sys, iskc == nullptr);
  info->priter = info->primoves = 0;
  double tol = par->tolx;
  sysenv_checkspace(sys, __FILE__, __LINE__, 2 * (uint64_t)m + 2 * (uint64_t)n, (uint64_t)std::max<int64_t>(isize, 0));
  int32_t *iinv = iwork, *inew = iwork + m, *sb = inew + m, *nnzj = sb + n;
  int32_t *rest = nnzj + n;
  const int64_t restsize = isize - 2 * (int64_t)m - 2 * (int64_t)n;
  for (int32_t i = 0; i < m; i++) iinv[i] = inew[i] = i;
  int32_t dim = m;
  int32_t fi, fd;
  lufac_worksizes32(m, m, &fi, &fd);
  auto refactor = [&]() {
    int32_t nart = 0;
    info->stop = pivlpext_refactor(sys, par->loglevel, m, m, n, nullptr, nullptr, acol, head, oskc, oskx, xc, xx, xb,
                                   nullptr, 0, lu, &nart, std::min<int64_t>(fi, restsize), rest,
                                   std::min<int64_t>(fd, rsize), rwork);
    if (nart > 0) purif_restorebound(n, iskx, oskx);
    purif_printlufactor(sys, par, lu, 2);
  };
  auto collect = [&]() {
    int32_t k = 0;
    for (int32_t j = 0; j < n; j++)
      if (oskx[j] == LRX_SK_SUPBAS) sb[k++] = j;
    return k;
  };
  if (!info->stop) {
    const bool unfactored = !ludat_isfactored(lu);
    for (int32_t p = 0; p < m; p++) {
      const purifhead &h = head[p];
      if (h.kind == PURIF_ART) {
        xb[p] = 0.0;
      } else if (h.kind == PURIF_CON) {
        xb[p] = xc[h.index];
      } else {
        SYSENV_ASSERT(sys, oskx[h.index] == LRX_SK_BAS);
        xb[p] = xx[h.index];
      }
    }
    // A missing LU, or one for a block of another size, cannot serve the full basis and forces a
    // factorization.
    bool due = unfactored || ludat_getnumrow(lu) != m;
    const int32_t nsb = collect();
    if (nsb >= 1000) {
      // Push the large set inside small leading blocks of a block-
      // triangular order of the basis, so that factors and solves cover
      // only the rows already passed.
      due = true;
      purifpri_permutebasis(sys, par, m, &dim, n, iinv, inew, 0, nullptr, nsb, sb, arow, acol, head, xb, oskc, oskx,
                            info, restsize, rest);
      const double t0 = sysenv_walltime(sys, nullptr);
      sysenv_debugbegin(sys, "Triangularization", 3, par->loglevel);
      sysenv_checkspace(sys, __FILE__, __LINE__, (uint64_t)n + std::max<uint64_t>(2 * (uint64_t)m, n),
                        (uint64_t)std::max<int64_t>(restsize, 0));
      int32_t utri = 0, ltri = 0;
      triangularize(sys, m, n, dim, iinv, inew, arow, acol, head, xb, oskc, oskx, nnzj, rest, &utri, &ltri);
      const double dt = sysenv_walltime(sys, nullptr) - t0;
      sysenv_debugend(sys, "Triangularization", 3, par->loglevel, par->loglevel > 2 ? &dt : nullptr);
      // The walk: a superbasic variable is released once the walk has passed
      // every row it has in the block; the released ones are pushed in
      // groups of 1000 or more on the leading block walked so far. The
      // release list takes the place of the superbasic list.
      int32_t *rel = sb, nrel = 0;
      std::fill(nnzj, nnzj + n, -1);
      for (int32_t t = 0; t < nsb; t++) {
        const int32_t j = sb[t];
        // Counts the rows a superbasic column still has ahead of the walk; -1 marks columns that
        // are not waiting. Columns without rows in the block are released at once. Writing into
        // the same array is possible because nrel never runs ahead of t.
        nnzj[j] = purif_countleadrows(acol, j, dim, inew);
        if (nnzj[j] == 0) rel[nrel++] = j;
      }
      const int32_t mid = utri, last = dim - ltri;
      auto release = [&](int32_t block) {
        purifpri_decompose(sys, par, &tol, m, block, n, 100.0, iinv, inew, 0, nullptr, nrel, rel, c, arow, acol, bkc,
                           blc, buc, bkx, blx, bux, iskc, iskx, ixc, ixx, head, oskc, oskx, xc, xx, xb, lu, info,
                           cbhandle, cbfn, restsize, rest, rsize, rwork);
        nrel = 0;
      };
      // Passing place k takes one open row from each waiting column in that row. A release
      // reorders just the places already passed, so the rest of the walk is not disturbed.
      for (int32_t k = 0; k < dim && !info->stop; k++) {
        if (k == last) sysenv_debugbegin(sys, "Last triangular block", 2, par->loglevel);
        const int32_t r = iinv[k];
        for (int64_t p = arow->beg[r]; p < arow->end[r]; p++) {
          const int32_t j = arow->sub[p];
          if (nnzj[j] > 0 && --nnzj[j] == 0) rel[nrel++] = j;
        }
        // The leading blocks are closed in the triangular ends but not in the middle, so releases
        // there wait for its last place. With dim 5000, utri 3000 and ltri 500, groups go out at k
        // below 3000, at k = 4499 with block 4500, and at k from 4500 on.
        if (k < mid || k >= last) {
          if (nrel >= 1000) release(k + 1);
        } else if (k == last - 1 && nrel >= 1000) {
          release(last);
        }
      }
      if (last < dim) sysenv_debugend(sys, "Last triangular block", 2, par->loglevel, nullptr);
    }
    // The walk leaves an LU of some leading block, so the full basis is factored in natural order
    // before the last push and the refinement.
    if (!info->stop && due) {
      dim = m;
      for (int32_t i = 0; i < m; i++) iinv[i] = inew[i] = i;
      refactor();
    }
    if (!info->stop) {
      // Picks up what is still superbasic: a small set that never took the walk, released groups
      // below 1000, and variables that were refused before.
      const int32_t k = collect();
      if (k > 0)
        purifpri_pushsuperbasics(sys, par, &tol, 0, m, &dim, 100.0, n, iinv, inew, 0, nullptr, k, sb, c, acol, bkc,
                                 blc, buc, bkx, blx, bux, iskc, iskx, head, oskc, oskx, xx, xb, lu, info, cbhandle,
                                 cbfn, restsize, rest, rsize, rwork);
    }
  }
  if (!info->stop && par->loglevel > 2) {
    int32_t left = 0;
    for (int32_t j = 0; j < n; j++) left += oskx[j] == LRX_SK_SUPBAS;
    sysenv_printf(sys, "# super basics: %d\n", left);
  }
  // No clean-up pass follows a recorded ray: it could only bend it.
  if (reset && info->prosta != 5) {
    // Works on a copy of the settings so that the reset stays silent while the caller's loglevel
    // is kept. The moves leave xb behind, which the refinement below has to make good.
    purifpar quiet = *par;
    quiet.loglevel = 0;
    purifpri_resetnonbasics(sys, &quiet, 1, n, bkx, blx, bux, oskx, xx);
  }
  if (!info->stop) {
    // xc and xx must hold the basic values before they are refined and checked, and again after
    // the refinement has changed xb. A ray is scattered but not refined, since it does not solve
    // the rows for their right-hand side.
    network_scatterbasic(m, head, xc, xx, xb);
    if (info->prosta != 5) {
      pivlpext_refineprimal(sys, m, n, acol, arow, bkc, blc, buc, head, nullptr, xx, xb, lu, rsize, rwork);
      network_scatterbasic(m, head, xc, xx, xb);
    }
    purifpri_checkprimal(sys, par, m, n, c, cfix, arow, acol, bkc, blc, buc, bkx, blx, bux, iskc, iskx, ixc, ixx,
                         head, oskc, oskx, xc, xx, xb, info, rsize, rwork);
  }
  info->pritime[1] = sysenv_walltime(sys, nullptr);
  purif_printlufactor(sys, par, lu, 2);
  if (cbfn) {
    // The last callback is made in either case, but its answer does not replace an earlier reason
    // to stop.
    const int32_t a = cbfn(cbhandle, 13, info);
    if (!info->stop) info->stop = a;
  }
  const double dt = info->pritime[1] - info->pritime[0];
  sysenv_debugend(sys, "Purifcation primal", 1, par->loglevel, &dt);
}

// Lowers the sum of bound violations of the basic variables and settles nonbasic ones whose key
// and value disagree. J holds the sign of each violation and y prices a column against it, so each
// candidate gets one turn with a direction, a ratio test and a move or an exchange. The rows must
// be equalities and no constraint entry may be basic. It needs n + m + w1 + w2 ints and 5m + w3
// doubles.
void purifpri_polish(sysenv *sys, const purifpar *par, int32_t m, int32_t n, const double *c, double cfix,
                     const spmat *arow, const spmat *acol, const int32_t *bkc, const double *blc, const double *buc,
                     const int32_t *bkx, const double *blx, const double *bux, const int32_t *,
                     const int32_t *, const double *, const double *, purifhead *head, int32_t *oskc,
                     int32_t *oskx, double *xc, double *xx, double *xb, ludat *lu, purifinf *info, void *,
                     purif_progressfn, int64_t isize, int32_t *iwork, int64_t rsize, double *rwork) {
  const bool talk = par->loglevel > 0;  // the statistics lines, like the core's own
  const double tolx = par->tolx;
  if (par->loglevel >= 2) sysenv_printf(sys, "Primal polish\n");
  network_scatterbasic(m, head, xc, xx, xb);
  int32_t w1, w2, w3;
  luupd_worksizes32(m, m, &w1, &w2, &w3);
  SYSENV_ASSERT(sys, (int64_t)n + m + w1 + w2 <= isize);
  SYSENV_ASSERT(sys, 5 * (int64_t)m + w3 <= rsize);
  int32_t fi, fd;
  lufac_worksizes32(m, m, &fi, &fd);
  double d0, d1, lmax, umax;
  // An existing factor is reused only if it has the right size and its reported figures stay
  // inside these limits; otherwise the basis is factored anew, which may bring in artificials.
  const bool sound = ludat_isfactored(lu) && ludat_getnumrow(lu) == m &&
                     lufac_getfactorstat(lu, &d0, &d1, &lmax, &umax) == LU_OK && d0 > 1e-6 && d0 > 1e-12 * d1 &&
                     umax <= 1e8 && lmax <= 1e8;
  if (!sound) {
    int32_t nart = 0;
    info->stop = pivlpext_refactor(sys, par->loglevel, m, m, n, nullptr, nullptr, acol, head, oskc, oskx, xc, xx, xb,
                                   nullptr, 0, lu, &nart, std::min<int64_t>(fi, isize), iwork,
                                   std::min<int64_t>(fd, rsize), rwork);
    purif_printlufactor(sys, par, lu, 1);
  }
  if (info->stop) return;
  // The head may have changed in the factorization, so xb is read again from xx by the present
  // head. Artificials start at 0 and the refinement finds their true values.
  for (int32_t p = 0; p < m; p++) {
    if (head[p].kind == PURIF_VAR) xb[p] = xx[head[p].index];
    if (head[p].kind == PURIF_ART) xb[p] = 0.0;
  }
  pivlpext_refineprimal(sys, m, n, acol, arow, bkc, blc, buc, head, nullptr, xx, xb, lu, rsize, rwork);
  network_scatterbasic(m, head, xc, xx, xb);
  // The column for the solve and for the update share col.
  double *J = rwork, *y = J + m, *d = y + m, *col = d + m, *chg = col + m, *upd = col, *uw3 = chg + m;
  int32_t *cands = iwork, *rows = iwork + n, *uw1 = rows + m, *uw2 = uw1 + w1;
  std::fill(rwork, rwork + 5 * (size_t)m + w3, 0.0);
  std::fill(uw2, uw2 + w2, 0);
  double resmax = 0.0;
  {
    double *r = col;
    for (int32_t i = 0; i < m; i++) {
      SYSENV_ASSERT(sys, !bkc || bkc[i] == LRX_BK_FX);
      r[i] = -blc[i];
    }
    for (int32_t j = 0; j < n; j++) axpycol(acol, j, xx[j], r);
    for (int32_t p = 0; p < m; p++)
      if (head[p].kind == PURIF_ART) r[head[p].index] += xb[p];
    for (int32_t i = 0; i < m; i++) resmax = std::max(resmax, std::fabs(r[i])), r[i] = 0.0;
  }
  double bmax = 0.0;
  int32_t bnum = 0;
  for (int32_t p = 0; p < m; p++) {
    const double v = headviolation(head[p], xb[p], bkc, blc, buc, bkx, blx, bux);
    bmax = std::max(bmax, v);
    bnum += v > tolx;
  }
  int32_t ncand = 0;
  // Candidates have no settled key. A free superbasic variable within tolx of 0 is already where
  // it should rest and is left out.
  for (int32_t j = 0; j < n; j++)
    if (oskx[j] == LRX_SK_UNK || (oskx[j] == LRX_SK_SUPBAS && !(bkx[j] == LRX_BK_FR && std::fabs(xx[j]) <= tolx)))
      cands[ncand++] = j;
  if (talk) {
    sysenv_printf(sys, "Primal obj                 : %-24.12e\n", rvector_dot(n, c, xx) + cfix);
    sysenv_printf(sys, "Nrmi residuals             : %-12.2e\n", resmax);
    sysenv_printf(sys, "Maximum bound infeasibility: %-12.2e\n", bmax);
    sysenv_printf(sys, "# bound infeasibilities    : %d\n", bnum);
    sysenv_printf(sys, "# to be purified           : %d\n", ncand);
  }
  if (ncand == 0 && bmax <= tolx) {
    network_scatterbasic(m, head, xc, xx, xb);
    if (talk) sysenv_printf(sys, "Done primal polish\n");
    return;
  }
  // Without interior keys both bounds of a basic variable count; here J decides which one is
  // tested.
  auto bnd = [&](int32_t p) { return boundsof(head[p], bkc, blc, buc, bkx, blx, bux, nullptr, nullptr); };
  int32_t errors = 0, skviol = 0;
  double errsum = 0.0;
  for (int32_t p = 0; p < m; p++) {
    SYSENV_ASSERT(sys, head[p].kind != PURIF_CON);
    const bounds b = bnd(p);
    // J is the slope of the violation in xb[p]: -1 below the lower bound, +1 above the upper, 0
    // inside. A value of -0.5 with lower bound 0 gets -1 and adds 0.5 to the sum.
    J[p] = 0.0;
    if (haslower(b.bk) && xb[p] < b.l - tolx) J[p] = -1.0, errsum += b.l - xb[p];
    if (hasupper(b.bk) && xb[p] > b.u + tolx) J[p] = 1.0, errsum += xb[p] - b.u;
    errors += J[p] != 0.0;
  }
  auto violated = [&](int32_t j) {
    return (oskx[j] == LRX_SK_SUPBAS && bkx[j] != LRX_BK_FR) ||
           (oskx[j] == LRX_SK_LOW && xx[j] > (blx ? blx[j] : 0.0) + tolx) ||
           (oskx[j] == LRX_SK_UPR && xx[j] < (bux ? bux[j] : DBL_MAX) - tolx);
  };
  for (int32_t j = 0; j < n; j++) skviol += violated(j);
  if (talk) {
    sysenv_printf(sys, "Maximal primal bound error : %e\n", bmax);
    sysenv_printf(sys, "Sum primal bound error     : %e\n", errsum);
    sysenv_printf(sys, "Num primal bound errors    : %d\n", errors);
    sysenv_printf(sys, "Num primal SK viol         : %d\n", skviol);
  }
  SYSENV_ASSERT(sys, ludat_isfactored(lu));
  // y solves B^T y = J. When x_j rises by one the basic values change by -B^-1 a_j, so the sum of
  // violations changes by -a_j^T y, which is the price used below.
  std::copy(J, J + m, col);
  lubslv_btrandense(lu, col, y);
  std::fill(col, col + m, 0.0);
  // Kept so that the caller gets this tolerance back whatever the factorizations in between do to
  // it.
  const double tol4 = ludat_gettol(lu, 4);
  for (int32_t t = 0; t < ncand && !info->stop && errors + skviol >= 1; t++) {
    const int32_t j = cands[t];
    SYSENV_ASSERT(sys, oskx[j] != LRX_SK_BAS);
    // A negative rate means that raising x_j lowers the violations: -0.5 gives direction 1, 0.5
    // gives -1. Rates up to 1e-6 count as none.
    const double rho1 = -spmat_dotvec(acol, j, y);
    const int32_t s1 = rho1 < -1e-6 ? 1 : (rho1 > 1e-6 ? -1 : 0);
    const bool W = violated(j);
    if (W) skviol--;
    if (!W && s1 == 0) continue;
    int32_t nz = 0;
    for (int64_t p = acol->beg[j]; p < acol->end[j]; p++) col[acol->sub[p]] = acol->val[p], rows[nz++] = acol->sub[p];
    lufslv_ftrandense(lu, col, d);
    double dj = c[j];
    for (int32_t p = 0; p < m; p++) {
      if (std::fabs(d[p]) <= 1e-14) d[p] = 0.0;
      if (d[p] != 0.0 && head[p].kind == PURIF_VAR) dj -= c[head[p].index] * d[p];
    }
    auto clearwork = [&]() {
      std::fill(d, d + m, 0.0);
      std::fill(col, col + m, 0.0);
    };
    if (!W && std::fabs(dj) <= 1e-6) {
      clearwork();
      continue;
    }
    // Lowering the violations comes first. Without such a gain, a variable that must be settled
    // moves the way its reduced cost points.
    const int32_t s = s1 != 0 ? s1 : (dj <= 0 ? 1 : -1);
    const int32_t bk = bkx[j];
    const double x = xx[j], l = blx ? blx[j] : 0.0, u = bux ? bux[j] : DBL_MAX;
    // The two markers have the opposite sense to those in the push: here m is the variable's own
    // bound and m + 1 means no stop yet, so the helper against must not be used on this candidate.
    cand k = {m + 1, 0.0, 0.0, 0};
    if (s == -1 && (haslower(bk) || (bk == LRX_BK_FR && x >= 0)))
      k = {m, bk == LRX_BK_FR ? x : std::max(x - l, 0.0), 1.0, 3};
    if (s == 1 && (hasupper(bk) || (bk == LRX_BK_FR && x <= 0)))
      k = {m, bk == LRX_BK_FR ? -x : std::max(u - x, 0.0), 1.0, 4};
    for (int32_t p = 0; p < m; p++) {
      if (std::fabs(d[p]) <= par->tolapiv) continue;
      const double rho = -s * d[p], v = xb[p];
      const bounds b = bnd(p);
      double g = 0.0, ratio = 0.0;
      int32_t code = 0;
      // A violated value moving back stops where it meets its bound and can leave there: at 7 with
      // upper bound 5 and rho = -2 the step is 1. A value inside its bounds stops at the bound
      // ahead. One that is violated and moves further out does not block.
      if (rho < 0 && J[p] >= 1) {
        SYSENV_ASSERT(sys, hasupper(b.bk) && b.u <= v);
        g = b.u - (v + rho * k.step), ratio = (b.u - v) / rho, code = 2;
      } else if (rho < 0 && J[p] == 0 && haslower(b.bk)) {
        g = b.l - (v + rho * k.step), ratio = (b.l - v) / rho, code = 1;
      } else if (rho >= 0 && J[p] <= -1 && haslower(b.bk)) {
        g = (v + rho * k.step) - b.l, ratio = (b.l - v) / rho, code = 1;
      } else if (rho >= 0 && J[p] == 0 && hasupper(b.bk)) {
        g = (v + rho * k.step) - b.u, ratio = (b.u - v) / rho, code = 2;
      } else {
        continue;
      }
      const double a = std::fabs(rho);
      // A margin above tolx means the held step overshoots this bound, so the shorter one replaces
      // it. Ties go to the larger pivot, but never against the own bound, which needs no exchange.
      if (k.index == m + 1 || g > tolx || (std::fabs(g) <= tolx && k.index != m && a > k.pivot))
        k = {p, std::max(ratio, 0.0), a, code};
      SYSENV_ASSERT(sys, k.step >= 0);
    }
    const double z = s * k.step;
    // A step this short gains nothing, so an exchange is not worth it unless the variable has to
    // be settled.
    if (!W && std::fabs(z) <= tolx) {
      clearwork();
      continue;
    }
    int32_t resp = 0;
    bool change = false;
    if (k.chs == 3 || k.chs == 4) {
      if (bk != LRX_BK_FR) {
        if (k.chs == 3 && !haslower(bk)) sysenv_fatalerror(sys, __FILE__, __LINE__, "Has no lower");
        oskx[j] = k.chs == 3 ? LRX_SK_LOW : LRX_SK_UPR;
      }
    } else if (k.chs == 1 || k.chs == 2) {
      // The column is loaded again because the solve worked in the same memory.
      for (int64_t p = acol->beg[j]; p < acol->end[j]; p++) upd[acol->sub[p]] = acol->val[p];
      resp = luupd_replacecolumn(lu, k.index, k.index, &nz, upd, rows, w1, uw1, w2, uw2, w3, uw3);
      std::fill(upd, upd + m, 0.0);
      change = true;
      // The LU is updated before any value moves. If that fails, the values and the head stay as
      // they were and the variable is marked unknown.
      if (resp != 0 && resp != LU_REFACTOR) oskx[j] = LRX_SK_UNK;
    }
    int32_t chgnz = 0;
    if (!change || resp == 0 || resp == LU_REFACTOR) {
      double acc = 0.0;
      for (int32_t p = 0; p < m; p++) {
        if (d[p] == 0.0) continue;
        const double nv = xb[p] - z * d[p], oldJ = J[p];
        const bounds b = bnd(p);
        // A violated value that comes within tolx of its bound counts as repaired. Its J drops to
        // 0, and the change is noted in chg for the correction of y.
        if ((oldJ == -1.0 && haslower(b.bk) && nv >= b.l - tolx) || (oldJ == 1.0 && hasupper(b.bk) && nv <= b.u + tolx)) {
          J[p] = 0.0;
          chg[p] += -oldJ;
          chgnz++;
          errors--;
        }
        acc += d[p] * oldJ;
        xb[p] = nv;
      }
      xx[j] += z;
      if (change) {
        const int32_t r = k.index;
        const purifhead h = head[r];
        if (h.kind == PURIF_CON) sysenv_fatalerror(sys, __FILE__, __LINE__, "Row in basis");
        if (h.kind == PURIF_VAR) {
          // The leaving variable is put on the bound that stopped it, exactly, so that its key and
          // value agree.
          if (k.chs == 1) {
            SYSENV_ASSERT(sys, haslower(bkx[h.index]));
            oskx[h.index] = LRX_SK_LOW;
            xx[h.index] = blx ? blx[h.index] : 0.0;
          } else {
            SYSENV_ASSERT(sys, hasupper(bkx[h.index]));
            oskx[h.index] = LRX_SK_UPR;
            xx[h.index] = bux ? bux[h.index] : DBL_MAX;
          }
        }
        head[r] = {PURIF_VAR, j};
        xb[r] = xx[j];
        oskx[j] = LRX_SK_BAS;
        chg[r] += J[r] - acc;
        J[r] = 0.0;
        chgnz++;
      }
      if (chgnz) {
        // y is corrected by a solve for the change and not computed anew from J. The solve uses
        // the LU as it stands after a possible exchange.
        lubslv_btrandense(lu, chg, col);
        for (int32_t i = 0; i < m; i++) y[i] += col[i];
        std::fill(col, col + m, 0.0);
        std::fill(chg, chg + m, 0.0);
      }
    }
    clearwork();
    if (change) {
      int32_t refac = 0, nart = 0;
      // The work lent out starts behind the candidate list and behind J and y, because the loop
      // still needs these three.
      info->stop = pivlpext_handleluresp(sys, 10, m, m, n, nullptr, nullptr, acol, head, oskc, oskx, xc, xx, xb,
                                         nullptr, 0, lu, resp, &refac, &nart, std::min<int64_t>(fi, isize - n), iwork + n,
                                         std::min<int64_t>(fd, rsize - 2 * (int64_t)m), d);
      if (refac) {
        if (talk) sysenv_printf(sys, "Refactored. Number artificials insertered: %d\n", nart);
        if (nart && par->loglevel != 0) sysenv_printf(sys, "Artificial variables are inserted: %d\n", nart);
        // Clears d, col, chg and the update's doubles, 3m + w3 in all, since the factorization has
        // written there and the next turn expects zeros.
        std::fill(d, d + 3 * (size_t)m + w3, 0.0);
        std::fill(uw2, uw2 + w2, 0);
      }
    }
  }
  ludat_settol(lu, 4, tol4, nullptr);
  network_scatterbasic(m, head, xc, xx, xb);
  if (talk) sysenv_printf(sys, "Done primal polish\n");
}
