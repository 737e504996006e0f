// Basis identification step of the linear interior-point driver.
#include "optimize/optslvbi.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "basic/purifdua.h"
#include "basic/purifid.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lu/ludat.h"
#include "lyrax.h"

// The phases take turns on one pair of work arrays, so each size is the largest demand and not the
// sum: integer needs of 20, 50 and 30 give 50.
void purif_worksizes(int32_t m, int32_t n, int64_t *isize, int64_t *dsize) {
  int64_t a, b, c, d, e, f;
  purif_dualworksizes(m, n, &a, &b);
  purif_priworksizes(m, n, &c, &d);
  purif_cleanworksizes(m, n, &e, &f);
  *isize = std::max({a, c, e});
  *dsize = std::max({b, d, f});
}

int32_t optslv_bicallback(void *handle, int32_t code, purifinf *info) {
  optslvbicb *cb = static_cast<optslvbicb *>(handle);
  // Codes 8 and 30 are dropped because optslv_basisid sends its own pair around the whole step,
  // which may run the core twice.
  if (!cb || code == 8 || code == 30) return 0;
  optslvbiprogress *rec = cb->rec;
  rec->iter[0] = info->priter, rec->iter[1] = info->duiter, rec->iter[2] = info->clpriter;
  rec->iter[3] = info->clprdeg, rec->iter[4] = info->cldiiter, rec->iter[5] = info->cldudeg;
  // The order must match the OPTSLV_BIPHASE_ values, which index start and end in the record.
  const double *stamps[6] = {info->tottime, info->pritime, info->dutime, info->cltime, info->clprtime, info->cldutime};
  for (int32_t k = 0; k < 6; k++) rec->start[k] = stamps[k][0], rec->end[k] = stamps[k][1];
  rec->primalinfo = info->clpvalid;
  rec->primalobj = info->clpobj;
  rec->dualinfo = info->cldvalid;
  rec->dualobj = info->cldobj;
  return cb->fn ? cb->fn(cb->handle, (uint32_t)code, rec) : 0;
}

namespace {

// Smallest power of two not below v: 5 gives 8, and 4 stays 4. v must be positive and finite for
// the exponent to exist.
double pow2ceil(double v) { return std::ldexp(1.0, (int32_t)std::ceil(std::log2(v))); }

// The column rule of the scaling from v, the square root of the largest
// scaled entry.
double colscale(double v) {
  // An empty column arrives with v = 0 and keeps scale 1. Otherwise 0.3 gives 4 and 5 gives 1/8.
  if (v <= 1e-12) return 1.0;
  if (v < 1.0) return pow2ceil(1.0 / v);
  return 1.0 / pow2ceil(v);
}

}  // namespace

// Scales copies of the data, shifts costs onto column singletons, runs the core, then undoes the
// shift and the scaling and clears artificials out of the basis. The row-wise matrix argument is
// ignored; the rows are rebuilt from acol.
int32_t optslv_basisid(sysenv *sys, void *optctx, mathenv *math, const optslvpar *opar, int32_t dualform, int32_t m,
                       double cfix, int32_t n, int32_t J, int32_t M, int32_t N, const int32_t *cols, const double *c,
                       const spmat *, const spmat *acol, const double *b, const double *ub, int32_t iprosta,
                       const int32_t *lclass, const int32_t *uclass, const double *x, const double *y,
                       const double *sl, const double *su, int32_t *oskx, double *ox, double *oy, double *osl,
                       double *osu, int32_t *nbasicrows, int32_t *basicrows, purifinf *info,
                       optslv_biprogressfunc fn, void *handle) {
  optslvbiprogress rec{};
  sysenv_walltime(sys, &rec.start[0]);
  *nbasicrows = 0;
  info->stop = 0;
  info->runs = 0;
  purifpar par;
  purif_setdefaults(&par);
  if (dualform) par.wobj = -1.0;
  par.tolx = opar->bitolx, par.tols = opar->bitols;
  par.relx = par.rels = 1e-12, par.tolaux = 1e-12, par.tolapiv = 1e-8;
  par.tollurpiv = std::max(opar->bilupivtol, 0.01);
  par.traceflag = 0, par.loglevel = 0, par.logfreq = opar->bilogfreq, par.maxiter = opar->bimaxiter;
  par.cleanopt = opar->bicleanopt, par.extra1 = par.extra2 = 0;
  if (fn) {
    // A nonzero answer leaves before anything is allocated, and without the closing call with code
    // 30.
    const int32_t r = fn(handle, 8, &rec);
    if (r) return r;
  }
  optslvbicb cb{&rec, fn, handle, sys, dualform};
  double shiftfactor = 1.0;
  // Own copies of A (by rows, then by columns again: sorted row indices),
  // scaled in place here; the caller's data stay as they are.
  spmat *arow = nullptr, *acopy = nullptr;
  ludat *lu = nullptr;
  int64_t wi, wd;
  purif_worksizes(m, n, &wi, &wd);
  int32_t *ibuf = nullptr;
  double *dbuf = nullptr;
  // These totals must cover the arrays carved from ibuf and dbuf below, with the core's work space
  // last; a new array needs its length added here.
  const int64_t nints = 2 * (int64_t)m + 2 * (int64_t)n + m + wi;
  const int64_t ndbls = 5 * (int64_t)n + 6 * (int64_t)m + 3 * (int64_t)n + wd;
  purifhead *head = nullptr;
  if (!spmat_transpose(acol, nullptr, 0, 0, &arow) || !arow || !spmat_transpose(arow, nullptr, 0, 0, &acopy) ||
      !acopy) {
    // A failure here or in the allocations below skips the work but still reaches the shared
    // release code and the call with code 30.
    info->stop = 1;
  } else {
    // An empty problem still gets its (empty) arrays.
    ibuf = SYSENV_CALLOC(sys, int32_t, std::max<int64_t>(nints, 1));
    dbuf = SYSENV_CALLOC(sys, double, std::max<int64_t>(ndbls, 1));
    head = SYSENV_CALLOC(sys, purifhead, m > 0 ? m : 1);
    if (!ibuf || !dbuf || !head || ludat_create(sys, m, m, &lu) != 0) info->stop = 1;
  }
  if (info->stop == 0) {
    int32_t *bkc = ibuf, *bkx = bkc + m, *iskx = bkx + n, *single = iskx + n, *work = single + m;
    double *blx = dbuf, *bux = blx + n, *cs = bux + n, *cw = cs + n, *xs = cw + n;
    double *rs = xs + n, *bs = rs + m, *ys = bs + m, *yw = ys + m, *xb = yw + m, *shift = xb + m;
    double *ss = shift + m, *sls = ss + n, *sus = sls + n, *dwork = sus + n;
    const double tolx = opar->bitolx;
    // Powers-of-two scale factors.
    for (int32_t i = 0; i < m; i++) {
      double g = 0.0;
      for (int64_t p = arow->beg[i]; p < arow->end[i]; p++) g = std::max(g, std::fabs(arow->val[p]));
      // The floor of 1 keeps an empty row at scale 1 and means no row is scaled up; a largest
      // entry of 100 gives 1/16.
      rs[i] = 1.0 / pow2ceil(std::sqrt(std::max(g, 1.0)));
    }
    for (int32_t j = 0; j < n; j++) {
      double v = 0.0;
      for (int64_t p = acopy->beg[j]; p < acopy->end[j]; p++)
        v = std::max(v, std::fabs(acopy->val[p]) * rs[acopy->sub[p]]);
      ss[j] = colscale(std::sqrt(v));
    }
    // A narrow box gets the scale that widens it to sqrt(tolx). A box of width 0 (or so small
    // that the quotient is not finite) keeps its scale: the rule would make the factor 0.
    for (int32_t t = 0; t < M; t++) {
      const int32_t j = cols[J - M + t];
      const double v = std::sqrt(tolx) / ub[t];
      // With tolx 1e-6 and an upper bound of 1e-5, v is 100 and the scale 1/128, so the scaled
      // bound becomes 1.28e-3.
      if (ub[t] > 0.0 && std::isfinite(v) && ub[t] / ss[j] <= std::sqrt(tolx)) ss[j] = colscale(v);
    }
    par.mode = 0;
    if (iprosta == 5 || iprosta == 6) par.mode = 1;
    if (iprosta == 4) par.mode = 2;
    // The problem for the core.
    for (int32_t i = 0; i < m; i++) bkc[i] = LRX_BK_FX;
    // This pass covers all J columns, the ranged ones included; the next loop then replaces their
    // key, bound type and upper bound and keeps the lower bound 0.
    for (int32_t t = 0; t < J; t++) {
      const int32_t j = cols[t];
      bkx[j] = LRX_BK_LO, blx[j] = 0.0, bux[j] = 0.0;
      sls[j] = sl[j], sus[j] = 0.0;
      iskx[j] = lclass[j] == 2 ? LRX_SK_SUPBAS : LRX_SK_LOW;
    }
    for (int32_t t = 0; t < M; t++) {
      const int32_t j = cols[J - M + t];
      bkx[j] = LRX_BK_RA, bux[j] = ub[t], sus[j] = su[t];
      const int32_t L = lclass[j], U = uclass[t];
      if (L == 2 && U == 2) {
        iskx[j] = LRX_SK_SUPBAS;
      } else if (L == 2 && U == 3) {
        iskx[j] = LRX_SK_UPR;
      } else if (L == 3 && U == 2) {
        iskx[j] = LRX_SK_LOW;
      } else if (L == 3 && U == 3) {
        // Only one bound can be active, so the two duals are netted and their difference is kept:
        // 5 below and 2 above become 3 below and 0 above. A tie goes to the lower bound.
        if (sls[j] >= sus[j]) {
          iskx[j] = LRX_SK_LOW, sls[j] -= sus[j], sus[j] = 0.0;
        } else {
          iskx[j] = LRX_SK_UPR, sus[j] -= sls[j], sls[j] = 0.0;
        }
      } else {
        sysenv_fatalerror(sys, __FILE__, __LINE__, "Impossible sk");
      }
    }
    for (int32_t t = J; t < J + N; t++) {
      const int32_t j = cols[t];
      bkx[j] = LRX_BK_FR, blx[j] = -DBL_MAX, bux[j] = DBL_MAX, sls[j] = sus[j] = 0.0;
      iskx[j] = LRX_SK_SUPBAS;
    }
    // Scale the copies.
    for (int32_t i = 0; i < m; i++)
      for (int64_t p = arow->beg[i]; p < arow->end[i]; p++) arow->val[p] *= rs[i] * ss[arow->sub[p]];
    for (int32_t j = 0; j < n; j++)
      for (int64_t p = acopy->beg[j]; p < acopy->end[j]; p++) acopy->val[p] *= rs[acopy->sub[p]] * ss[j];
    // With x = ss * xs and y = rs * ys, the objective and the signs of the reduced costs are
    // unchanged. The factors are powers of two, so scaling back adds no rounding short of overflow
    // or underflow.
    for (int32_t i = 0; i < m; i++) bs[i] = b[i] * rs[i], ys[i] = y[i] / rs[i];
    for (int32_t j = 0; j < n; j++) {
      cs[j] = c[j] * ss[j], xs[j] = x[j] / ss[j];
      // Free columns are left out: dividing DBL_MAX by a scale below 1 would overflow.
      if (bkx[j] == LRX_BK_RA) bux[j] /= ss[j];
      sls[j] *= ss[j], sus[j] *= ss[j];
    }
    // Costs shifted onto column singletons.
    std::copy(ys, ys + m, yw);
    std::copy(cs, cs + n, cw);
    double cfixw = cfix;
    // In each row, the column singleton with the smallest |cost / entry| gets cost 0 by
    // subtracting a multiple of the row from the costs. With entry 2 and cost 6 the multiple is 3:
    // a neighbour with entry 1 and cost 4 drops to 1, y falls by 3 and the constant grows by 3
    // times the right-hand side. Reduced costs and objective stay the same because the rows are
    // equalities.
    for (int32_t i = 0; i < m; i++) {
      single[i] = -1;
      shift[i] = 0.0;
      int32_t best = -1;
      double bestv = 0.0, besta = 0.0;
      for (int64_t p = arow->beg[i]; p < arow->end[i]; p++) {
        const int32_t j = arow->sub[p];
        if (acopy->end[j] - acopy->beg[j] != 1) continue;
        const double v = std::fabs(cw[j] / arow->val[p]);
        if (best < 0 || v < bestv) best = j, bestv = v, besta = arow->val[p];
      }
      if (best < 0) continue;
      const double sh = cw[best] / besta;
      shift[i] = sh;
      yw[i] -= sh;
      for (int64_t p = arow->beg[i]; p < arow->end[i]; p++) cw[arow->sub[p]] -= sh * arow->val[p];
      // Set outright to remove any rounding residue; no later row touches this column, so it stays
      // 0.
      cw[best] = 0.0;
      cfixw += bs[i] * sh;
      single[i] = best;
    }
    std::copy(sls, sls + n, osl);
    std::copy(sus, sus + n, osu);
    // The rows are fixed, so bs serves as both lower and upper bound. osl and osu carry the
    // starting duals in, which is why they are refilled before a second run.
    auto core = [&](const double *cc, const double *yy, double cf) {
      purif_identify(sys, optctx, math, &par, 1, m, cf, n, cc, arow, acopy, bkc, bs, bs, bkx, blx, bux, nullptr, iskx,
                     nullptr, xs, yy, nullptr, nullptr, osl, osu, head, nullptr, oskx, nullptr, ox, xb, oy, &lu, info,
                     &cb, optslv_bicallback, wi, work, wd, dwork);
    };
    core(cw, yw, cfixw);
    // If the core does not confirm status 5, it runs again in mode 0 on the unshifted costs and y,
    // so there is no shift to add back.
    if (iprosta == 5 && info->prosta != 5 && info->stop == 0) {
      par.mode = 0;
      std::copy(sls, sls + n, osl);
      std::copy(sus, sus + n, osu);
      core(cs, ys, cfix);
      shiftfactor = 0.0;
    }
    // A zero factor also turns off the exchange of artificials for singletons below.
    if (iprosta == 4 || iprosta == 5 || iprosta == 6) shiftfactor = 0.0;
    // The shift was computed in scaled terms, so it must be added before y is multiplied by rs.
    for (int32_t i = 0; i < m; i++)
      if (single[i] >= 0) oy[i] += shiftfactor * shift[i];
    // Unscale the results.
    for (int32_t j = 0; j < n; j++) ox[j] *= ss[j], osl[j] /= ss[j], osu[j] /= ss[j];
    for (int32_t i = 0; i < m; i++) oy[i] *= rs[i];
    // Artificials: the row's singleton takes its place, or the row's
    // constraint is basic. The singleton keeps a zero reduced cost only
    // with the costs shifted onto it (y shifted back): after a run on the
    // given costs its own cost would be left as its reduced cost.
    for (int32_t p = 0; p < m; p++) {
      // The singleton's only entry lies in row i, so it can replace that row's artificial without
      // making the basis singular. One that is already basic cannot be used again.
      if (head[p].kind != PURIF_ART) continue;
      const int32_t i = head[p].index;
      if (single[i] >= 0 && oskx[single[i]] != LRX_SK_BAS && shiftfactor != 0.0) {
        head[p] = {PURIF_VAR, single[i]};
        oskx[single[i]] = LRX_SK_BAS;
      } else {
        basicrows[(*nbasicrows)++] = i;
      }
    }
  }
  if (head) SYSENV_FREE(sys, head);
  if (ibuf) SYSENV_FREE(sys, ibuf);
  if (dbuf) SYSENV_FREE(sys, dbuf);
  if (arow) spmat_free(&arow);
  if (acopy) spmat_free(&acopy);
  if (lu) ludat_destroy(&lu);
  sysenv_walltime(sys, &rec.end[0]);
  if (fn) {
    // The answer counts only if nothing failed earlier, so an error from the core is not
    // overwritten.
    const int32_t r = fn(handle, 30, &rec);
    if (info->stop == 0) info->stop = r;
  }
  return info->stop;
}
