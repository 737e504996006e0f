// The pivot row of the primal simplex over the row copy of the nonbasic
// columns (or column by column for a small maintained set), the rebuild of
// that copy in random order, and the random bound perturbation against
// degeneracy.
#include <algorithm>
#include <cmath>

#include "cpub/bigint.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lyrax.h"
#include "misc/sort.h"
#include "simplex/psimplex.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"

namespace {

// With timing off the clock is not read and the start is 0.0; usimplex_timerstop gets par as well
// as this value.
double timestart(sysenv *sys, const simparam *par) {
  double t = 0.0;
  if (par->timing) sysenv_walltime(sys, &t);
  return t;
}

// A random start position in 0..n-1.
int32_t randomstart(simstat *stat, int32_t n) {
  // The upper clamp keeps the start inside the array if the product reaches n. For n = 0 the inner
  // minimum is at most -1 and the outer maximum turns it into 0, so callers still have to skip
  // empty lists themselves.
  return std::max(std::min((int32_t)(usimplex_rand(&stat->seed) * n), n - 1), 0);
}

}  // namespace

// Computes products of rho with the columns into out, and lists the touched columns in outlist
// with marks as the membership flags. The row path combines the rows of rc named in rholist and
// then adds the pending columns by dot products with a; the column path does dot products alone.
// The random starts vary the order in which outlist is filled, not the set of columns visited.
void psimplex_pivotrow(sysenv *sys, const simparam *par, simstat *stat, int32_t m, const spmat *a, const spmat *rc,
                       int32_t rhocount, const double *rho, const int32_t *rholist, int32_t *count, double *out,
                       int32_t *outlist, int32_t *marks, int32_t pendcount, const int32_t *pendlist,
                       int32_t restricted, int32_t maintsize, const int32_t *maintlist, const int32_t *maintmarks) {
  const double start = timestart(sys, par);
  // With m = 1000, a rho of 301 entries takes the column path when restricted is set, however
  // large the maintained set is. This path appends to outlist from the *count passed in, whereas
  // the row path restarts it at 0.
  if (restricted && (maintsize < pendcount || rhocount > 0.3 * m)) {
    // Column by column over the maintained set.
    if (maintsize > 0) {
      const int32_t s = randomstart(stat, maintsize);
      // The walk wraps around: size 5 with s = 3 visits 3, 4, 0, 1, 2.
      for (int32_t q = 0, k = s; q < maintsize; q++, k = (k + 1) % maintsize) {
        const int32_t j = maintlist[k];
        const double v = spmat_dotvec(a, j, rho);
        out[j] = v;
        // The mark keeps a column from being listed twice. out[j] is written even for a zero
        // product, so a column that was listed before does not keep its old value.
        if (v != 0.0 && !marks[j]) marks[j] = 1, outlist[(*count)++] = j;
      }
    }
  } else {
    // A single row needs no random start, so no random number is drawn for it.
    if (rhocount == 1) {
      *count = 0;
      usimplex_rowaccumulate(rc, nullptr, 1, rholist, 0, rho, -1.0, INT32_MAX, marks, out, outlist, count);
    } else {
      *count = 0;
      if (rhocount > 0)
        usimplex_rowaccumulate(rc, nullptr, rhocount, rholist, randomstart(stat, rhocount), rho, -1.0, INT32_MAX,
                               marks, out, outlist, count);
    }
    uint64_t work = 0;
    if (pendcount > 0) {
      const int32_t s = randomstart(stat, pendcount);
      for (int32_t q = 0, k = s; q < pendcount; q++, k = (k + 1) % pendcount) {
        const int32_t j = pendlist[k];
        // Under restriction a pending column outside the maintained set is skipped before its dot
        // product, so it adds nothing to the work count either.
        if (restricted && !maintmarks[j]) continue;
        const double v = spmat_dotvec(a, j, rho);
        work += (uint64_t)(a->end[j] - a->beg[j]);
        if (v == 0.0) continue;
        out[j] = v;
        if (!marks[j]) marks[j] = 1, outlist[(*count)++] = j;
      }
    }
    // The nonzeros scanned for pending columns add up across calls until psimplex_buildrowcopy
    // sets the counter back to zero, so it measures the extra cost since the last rebuild.
    bigint_adduint64(&stat->work[PSIMPLEX_WORK_PENDING], work);
  }
  usimplex_timerstop(sys, par, stat, stat->kind, 7, start);
}

void psimplex_buildrowcopy(sysenv *sys, simstat *stat, const simparam *par, int32_t m, int32_t n, const spmat *a,
                           spmat *rc, int64_t *nz, const int32_t *skx, int32_t listflag, int32_t listsize,
                           const int32_t *list) {
  const double start = timestart(sys, par);
  *nz = 0;
  // The pending work is counted per row copy, so a new copy starts from zero.
  bigint_zero(&stat->work[PSIMPLEX_WORK_PENDING]);
  for (int32_t i = 0; i < m; i++) SYSENV_ASSERT(sys, rc->beg[i] >= 0 && rc->beg[i] <= rc->nzalloc);
  // A set listflag with an empty list falls back to all n columns.
  const bool uselist = listflag && listsize > 0;
  const int32_t count = uselist ? listsize : n;
  int32_t s = 0, forward = 1;
  if (count > 0) {
    // Both the start and the direction of the column walk are random, which varies the order of
    // entries within the rows. Basic and fixed columns are masked out by the status bits passed
    // below.
    s = randomstart(stat, count);
    forward = usimplex_rand(&stat->seed) < 0.5;
  }
  *nz = usimplex_rowcopyfillfrom(sys, m, n, a, rc, nullptr, skx, (1u << LRX_SK_BAS) | (1u << LRX_SK_FIX),
                                 uselist ? list : nullptr, count, s, forward);
  usimplex_timerstop(sys, par, stat, stat->kind, 21, start);
}

// Collects the unscaled magnitudes of finite nonzero bounds, sorts them, and judges from the close
// neighbours how likely ties in the ratio test are. From that it derives a step H and moves
// selected bounds outwards by random fractions of it. Fixed items are left alone, and the o arrays
// serve as the reference for finiteness and zero tests.
void psimplex_perturbbounds(sysenv *sys, const simparam *par, simstat *stat, int32_t m, int32_t n, const double *cc,
                            double objscale, const double *c, double *blc, double *buc, double *blx, double *bux,
                            const int32_t *bkc, const int32_t *bkx, const double *oblc, const double *obuc,
                            const double *oblx, const double *obux, const double *rowscale, const double *colscale) {
  if (!stat->primalperturbok) return;
  // Each item can supply a lower and an upper bound, hence 2(m + n); the extra one keeps the size
  // positive for an empty problem.
  const uint64_t size = 2 * ((uint64_t)m + n) + 1;
  double *keys = (double *)sysenv_calloc(sys, __FILE__, __LINE__, size, sizeof(double));
  int32_t *codes = (int32_t *)sysenv_calloc(sys, __FILE__, __LINE__, size, sizeof(int32_t));
  int32_t *pool = (int32_t *)sysenv_calloc(sys, __FILE__, __LINE__, size, sizeof(int32_t));
  if (!keys || !codes || !pool) {
    stat->status = 1;
  } else {
    const double w = par->tols[stat->kind];
    auto finite = [](double v) { return std::fabs(v) < 1e30; };
    // The item of a code, its stored cost and its unscaled cost.
    auto item = [&](int32_t code) { return code < 2 * m ? code % std::max(m, 1) : m + (code - 2 * m) % std::max(n, 1); };
    auto storedcost = [&](int32_t k) { return k < m ? cc[k] : c[k - m]; };
    // An item with a small cost, stored or unscaled, gets the full step; others get one hundredth,
    // because a shifted bound changes the objective by cost times shift.
    auto cheap = [&](int32_t k) {
      const double sc = storedcost(k);
      if (std::fabs(sc) < 100) return true;
      if (k < m) return rowscale && std::fabs(sc * rowscale[k] * objscale) < 100;
      return colscale && std::fabs(sc / (objscale * colscale[k - m])) < 100;
    };
    int32_t E = 0, F = 0, fr = 0, cnt = 0;
    double t = 0.0, sigma = 0.0, M = 0.0, mu = 1e300;
    // The code tells item and side: row lowers, row uppers, column lowers, column uppers in turn.
    // With m = 3 and n = 4, code 8 is the lower bound of column 2 and code 11 the upper bound of
    // column 1. A column with two collected bounds enters the cost average twice.
    auto collect = [&](double mag, int32_t code, bool column, int32_t j) {
      keys[E] = mag, codes[E++] = code;
      M = std::max(M, mag), mu = std::min(mu, mag);
      if (column) {
        const double cu = std::fabs(c[j] / (objscale * (colscale ? colscale[j] : 1.0)));
        t = std::max(t, cu), sigma += cu, cnt++;
      }
    };
    for (int32_t i = 0; i < m; i++) {
      if (bkc[i] == LRX_BK_FX) {
        fr++;
        continue;
      }
      const double s = rowscale ? rowscale[i] : 1.0;
      if (usimplex_haslower(bkc[i]) && finite(oblc[i])) {
        F++;
        if (blc[i] != 0.0) collect(std::fabs(oblc[i] / s), i, false, 0);
      }
      if (usimplex_hasupper(bkc[i]) && finite(obuc[i])) {
        F++;
        if (obuc[i] != 0.0) collect(std::fabs(obuc[i] / s), m + i, false, 0);
      }
    }
    for (int32_t j = 0; j < n; j++) {
      if (bkx[j] == LRX_BK_FX) continue;
      const double s = colscale ? colscale[j] : 1.0;
      if (usimplex_haslower(bkx[j]) && finite(oblx[j])) {
        F++;
        if (oblx[j] != 0.0) collect(std::fabs(s * oblx[j]), 2 * m + j, true, j);
      }
      if (usimplex_hasupper(bkx[j]) && finite(obux[j])) {
        F++;
        if (obux[j] != 0.0) collect(std::fabs(s * obux[j]), 2 * m + n + j, true, j);
      }
    }
    if (E > 1) sort_realkey(sys, E, keys, codes, 0, (int64_t)size, pool);
    int32_t D = 0;
    // D counts the gaps wider than w, so keys 1, 1, 1, 5 give E = 4 but D = 1. A small D against E
    // means many coinciding bounds.
    for (int32_t k = 0; k + 1 < E; k++) D += keys[k + 1] - keys[k] > w;
    // A negative H stands for no perturbation.
    double H = -1.0;
    if (E > 0.2 * F && 0.8 * E > D) {
      const double avg = cnt ? sigma / cnt : sigma;
      const double I = (3.0 * std::max(t, 1.0) + std::max(avg, 1.0)) / 8.0;
      const double phi = D < 0.1 * E ? std::min(1000.0 / I * 1e-4, (M / mu) * 1e-4)
                                     : std::min(100.0 / I * 1e-4, (M / mu) * 1e-5);
      // The more rows are fixed, the larger the step may be: the cap goes from 1e-5 through 1e-4
      // to 0.001, and the last two cases also have a floor tied to w.
      if (0.3 * m > fr)
        H = std::min(phi, 1e-5);
      else if (fr < 0.5 * m)
        H = std::max(std::min(phi, 1e-4), 0.1 * w);
      else
        H = std::max(std::min(phi, 0.001), 10.0 * w);
    } else if (E < 0.5 * F) {
      H = 0.01 * w;
    }
    bool moved = false;
    if (H >= 0.0) {
      if (par->degen == 2) H *= 10.0;
      // Close pairs: the first bound of each pair moves outwards.
      for (int32_t k = 0; k + 1 < E; k++) {
        // In a run of equal keys all but the last one move, each by its own random amount, which
        // breaks the tie.
        if (!(keys[k + 1] - keys[k] < w)) continue;
        const int32_t code = codes[k], it = item(code);
        SYSENV_ASSERT(sys, (it < m ? bkc[it] : bkx[it - m]) != LRX_BK_FX);
        if (std::fabs(storedcost(it)) >= 1e6) continue;
        const double amount = (cheap(it) ? H : 0.01 * H) * usimplex_rand(&stat->seed);
        const bool isupper = code < 2 * m ? code >= m : code >= 2 * m + n;
        double &b = it < m ? (isupper ? buc[it] : blc[it]) : (isupper ? bux[it - m] : blx[it - m]);
        // Lowers go down and uppers go up, so a point feasible before stays feasible.
        b += isupper ? amount : -amount;
        moved = true;
      }
      // Zero bounds move outwards.
      for (int32_t k = 0; k < m + n; k++) {
        const int32_t key = k < m ? bkc[k] : bkx[k - m];
        if (key == LRX_BK_FX) continue;
        // Zero bounds take a step from w, not H: at most 0.01 w, or 0.0001 w for an expensive
        // item.
        const double G = 0.01 * w, scale = cheap(k) ? G : 0.01 * G;
        if ((key == LRX_BK_LO || key == LRX_BK_RA) && (k < m ? oblc[k] : oblx[k - m]) == 0.0) {
          (k < m ? blc[k] : blx[k - m]) -= scale * usimplex_rand(&stat->seed);
          moved = true;
        }
        if ((key == LRX_BK_UP || key == LRX_BK_RA) && (k < m ? obuc[k] : obux[k - m]) == 0.0) {
          (k < m ? buc[k] : bux[k - m]) += scale * usimplex_rand(&stat->seed);
          moved = true;
        }
      }
    }
    // The flag is raised here but not cleared, so an earlier perturbation stays recorded.
    if (moved) stat->primalperturbed = 1;
  }
  sysenv_free(sys, __FILE__, __LINE__, keys);
  sysenv_free(sys, __FILE__, __LINE__, codes);
  sysenv_free(sys, __FILE__, __LINE__, pool);
}
