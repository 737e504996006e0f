// Dual solution statistics of basis identification.
#include "basic/purifprf.h"

#include <algorithm>
#include <cmath>

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lyrax.h"
#include "network/network.h"
#include "optimize/optdat.h"

// Scores a dual vector y against a basis: the reduced costs are built in the first n doubles of
// rwork, each variable's value is charged against the sign its status permits, and the totals go
// to info. The normal path also adds up what should be zero for the basic entries and leaves the
// objective to network_dualobj. With prosta 4 the costs count as zero and the objective is summed
// here from the bounds. The head and the keys must describe the same basis before the call.
double prf_duainflp(sysenv *sys, const purifpar *par, int32_t m, int32_t n, const double *c, const spmat *arow,
                    double cfix, const spmat *acol, const int32_t *bkc, const double *blc, const double *buc,
                    const int32_t *bkx, const double *blx, const double *bux, const purifhead *head,
                    const int32_t *oskc, const int32_t *oskx, const double *y, purifinf *info, int64_t rsize,
                    double *rwork) {
  SYSENV_ASSERT(sys, rsize >= n);
  double *g = rwork;
  const bool farkas = info->prosta == 4;
  for (int32_t j = 0; j < n; j++) g[j] = farkas ? 0.0 : c[j];
  // The product is added to what g already holds, so the start values above decide between the two
  // forms of g.
  spmat_mulvec(1, acol, arow, y, g, -1.0, 1.0);
  double dmax = 0.0, dsum = 0.0, obj = 0.0;
  int32_t dnum = 0;
  // A feasible variable reports 0. Amounts of at most tols still enter the maximum and the sum but
  // not the count.
  auto add = [&](double v) {
    dmax = std::max(dmax, v);
    dsum += v;
    if (v > par->tols) dnum++;
  };
  if (!farkas) {
    double feq = 0.0, seq = 0.0, cb = 0.0, scale = 0.0;
    for (int32_t p = 0; p < m; p++) {
      const purifhead &h = head[p];
      double t;
      if (h.kind == PURIF_CON || h.kind == PURIF_ART) {
        // A unit column has no cost, so its reduced cost is y at its row up to sign, and its size
        // is the error.
        t = std::fabs(y[h.index]);
      } else if (h.kind == PURIF_VAR) {
        t = std::fabs(g[h.index]);
        cb += std::fabs(c[h.index]);
        scale = std::max(scale, std::fabs(c[h.index]));
      } else {
        sysenv_fatalerror(sys, __FILE__, __LINE__, "%s", "");
      }
      feq = std::max(feq, t);
      seq += t;
    }
    for (int32_t j = 0; j < n; j++) {
      const double gj = g[j];
      const int32_t bk = bkx[j];
      switch (oskx[j]) {
        case LRX_SK_BAS: add(0.0); break;
        case LRX_SK_SUPBAS: add(std::fabs(gj)); break;
        // At a lower bound g must not be negative: g = -0.3 adds 0.3, g = 0.3 adds 0.
        case LRX_SK_LOW: add(std::max(0.0, -gj)); break;
        case LRX_SK_UPR: add(std::max(0.0, gj)); break;
        case LRX_SK_FIX:
          SYSENV_ASSERT(sys, bk == LRX_BK_FX);
          add(0.0);
          break;
        case LRX_SK_UNK:
          // Without a status the sign of g picks the bound, and g counts only if that bound is
          // missing: g = 2 on a free variable adds 2.
          if (gj >= 0)
            add(bk == LRX_BK_UP || bk == LRX_BK_FR ? gj : 0.0);
          else
            add(optdat_bkhasupper(bk) ? 0.0 : -gj);
          break;
        default: sysenv_fatalerror(sys, __FILE__, __LINE__, "Unknown variable status oskx[%d]: %d", j, oskx[j]);
      }
    }
    info->dfeaseq = feq;
    info->dsumeq = seq;
    info->dcbnorm1 = cb;
    info->dscale = scale;
    obj = network_dualobj(m, n, bkc, blc, buc, bkx, cfix, blx, bux, oskc, oskx, y, g);
  } else {
    info->dscale = 1.0;
    info->dfeaseq = 0.0;
    info->dsumeq = 0.0;
    info->dcbnorm1 = 1.0;
    // The sign of y picks the row's bound: y = -2 with buc = 5 contributes -10.
    for (int32_t i = 0; i < m; i++) obj += (y[i] >= 0 ? blc[i] : buc[i]) * y[i];
    for (int32_t j = 0; j < n; j++) {
      const double gj = g[j];
      const int32_t bk = bkx[j];
      switch (oskx[j]) {
        case LRX_SK_LOW:
          obj += blx[j] * gj;
          add(std::max(0.0, -gj));
          break;
        case LRX_SK_UPR:
          obj += bux[j] * gj;
          add(std::max(0.0, gj));
          break;
        case LRX_SK_SUPBAS: add(std::fabs(gj)); break;
        case LRX_SK_BAS:
          if (gj <= 0 && optdat_bkhasupper(bk))
            obj += bux[j] * gj;
          else if (gj >= 0 && optdat_bkhaslower(bk))
            obj += blx[j] * gj;
          if (gj <= 0 && !optdat_bkhasupper(bk))
            add(-gj);
          else if (gj >= 0 && (bk == LRX_BK_UP || bk == LRX_BK_FR))
            add(gj);
          else
            add(0.0);
          break;
        default: sysenv_fatalerror(sys, __FILE__, __LINE__, "Unknown variable status");
      }
    }
  }
  double ynorm = 0.0, ymax = 0.0;
  for (int32_t i = 0; i < m; i++) ynorm += std::fabs(y[i]), ymax = std::max(ymax, std::fabs(y[i]));
  info->dynorm1 = ynorm;
  info->dmaxbi = dmax;
  info->dsumbi = dsum;
  info->dnumbi = dnum;
  info->duobj = obj * par->wobj;
  if (par->loglevel > 0) {
    sysenv_printf(sys, "prf_duainflp. max(dbi): %e sum(dbi): %e Feasi: %e  ||y||: %e", dmax, dsum, info->dfeaseq, ymax);
    sysenv_printf(sys, "  dobj:  %e wobj: %e\n", obj, par->wobj);
  }
  return info->dcbnorm1;
}
