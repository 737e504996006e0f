// Problem scaling of the conic interior-point method. Every factor is a power
// of two, so the scaled data are restored bit for bit by the unscaling. All
// scratch of both directions is taken before anything is scaled: the
// unscaling allocates nothing and cannot fail, so the caller's data are never
// left scaled.
#include <cmath>
#include <cstring>

#include "cpub/spmat.h"
#include "cpub/util.h"
#include "homo/intpnt.h"
#include "homo/intpntco.h"
#include "math/mathenv.h"
#include "math/mathext.h"
#include "math/mosm.h"

namespace {

double pow2(sysenv *sys, double x) { return mathext_pow2i(mathext_log2i(sys, x)); }

// Column j of A (a spmat of columns).
void scalecolumn(spmat *a, int32_t j, double f, int32_t divide) {
  for (int64_t p = a->beg[j]; p < a->end[j]; p++) a->val[p] = divide ? a->val[p] / f : a->val[p] * f;
}

// The transpose of A in place: vector i is row i, its subscripts columns.
void scaletranspose(spmat *at, const double *rowscale, const double *colscale, int32_t divide) {
  if (!at) return;
  for (int32_t i = 0; i < at->nvec; i++)
    for (int64_t p = at->beg[i]; p < at->end[i]; p++) {
      const int32_t j = at->sub[p];
      at->val[p] = divide ? at->val[p] / rowscale[i] / colscale[j] : at->val[p] * colscale[j] * rowscale[i];
    }
}

int32_t blockdim(const intpntco *st, int32_t k) { return st->barvardim[k]; }

}  // namespace

int32_t intpnt_sdpcount(intpntco *st, int64_t *sdpcount) {
  sdpcount[0] = 0;
  const int32_t dmax = st->bara ? mosm_maxcoldim(st->bara) : 0;
  int32_t *list = SYSENV_ALLOC(st->env, int32_t, 2 * (int64_t)dmax + 1);
  double *diag = SYSENV_ALLOC(st->env, double, dmax + 1);
  int32_t *flags = SYSENV_CALLOC(st->env, int32_t, dmax / 4 + 1);
  if (!list || !diag || !flags) {
    SYSENV_FREE(st->env, list);
    SYSENV_FREE(st->env, diag);
    SYSENV_FREE(st->env, flags);
    return 1;
  }
  for (int32_t k = 0; k < st->numbarvar; k++) {
    int32_t count = 0;
    if (st->bara && k < mosm_getnumcols(st->bara)) mosm_colpattern(st->bara, k, &count, list, diag, flags);
    sdpcount[k + 1] = sdpcount[k] + count;
  }
  SYSENV_FREE(st->env, list);
  SYSENV_FREE(st->env, diag);
  SYSENV_FREE(st->env, flags);
  return 0;
}

void intpnt_freescaling(intpntco *st, intpnt_scaling *sc) {
  st->rowscale = st->colscale = nullptr;
  SYSENV_FREE(st->env, sc->rowscale);
  SYSENV_FREE(st->env, sc->colscale);
  SYSENV_FREE(st->env, sc->sdpindex);
  SYSENV_FREE(st->env, sc->sdpfactor);
  SYSENV_FREE(st->env, sc->work);
  sc->active = 0;
}

void intpnt_scaleblocks(intpntco *st, const int64_t *sdpcount, intpnt_scaling *sc, double *diag, int32_t *list,
                        int32_t *flags) {
  sysenv *sys = st->env;
  for (int32_t k = 0; k < st->numbarvar; k++) {
    const int32_t d = blockdim(st, k);
    if (d <= 0) continue;
    int32_t count = 0;
    mosm_colpattern(st->bara, k, &count, list, diag, flags);
    SYSENV_ASSERT(sys, count == sdpcount[k + 1] - sdpcount[k]);
    for (int32_t t = 0; t < count; t++) {
      const int32_t i = list[t];
      const double f = pow2(sys, 1.0 / std::sqrt(diag[i]));
      diag[i] = f;
      sc->sdpindex[sdpcount[k] + t] = i;
      sc->sdpfactor[sdpcount[k] + t] = f;
    }
    if (st->barc && k < mosm_getnumcols(st->barc)) mosm_colsymscale(st->barc, k, diag);
    mosm_colsymscale(st->bara, k, diag);
  }
}

int32_t intpnt_scale(intpntco *st, const int64_t *sdpcount, intpnt_scaling *sc) {
  sysenv *sys = st->env;
  const mathenv *T = st->mathenv;
  const int32_t m = st->numcon, n = st->numvar;
  const int32_t L = st->numloli + st->numrali;
  const int32_t nb = st->numbarvar;
  const int32_t dmax = nb > 0 ? st->maxbarvardim : 0;
  const int64_t ntouched = nb > 0 ? sdpcount[nb] : 0;
  memset(sc, 0, sizeof *sc);
  // The largest right-hand side of the unscaled problem, for the termination
  // test's residual in the caller's units.
  {
    double r = 0.0;
    for (int32_t i = 0; i < m; i++) r = util_maxreal(r, std::fabs(st->b[i]));
    for (int32_t j = 0, nbs = intpntco_numslack(st); j < nbs; j++) r = util_maxreal(r, std::fabs(st->bnd[j]));
    for (int32_t i = 0; i < st->numextra; i++) r = util_maxreal(r, std::fabs(st->extra[i]));
    st->nrmbunscaled = r;
  }
  sc->sdpcount = sdpcount;
  double timer = 0.0;
  if (st->param.timinglevel > 1) sysenv_walltime(sys, &timer);

  // Scratch of the scaling (row work, block diagonal, index list and flags)
  // and of the unscaling (the block factors and one vector), all at once.
  sc->rowscale = SYSENV_ALLOC(sys, double, m + 1);
  sc->colscale = SYSENV_ALLOC(sys, double, n + 1);
  sc->sdpindex = SYSENV_ALLOC(sys, int32_t, ntouched + 1);
  sc->sdpfactor = SYSENV_ALLOC(sys, double, ntouched + 1);
  sc->work = SYSENV_ALLOC(sys, double, dmax + 1);
  double *rowwork = SYSENV_ALLOC(sys, double, 2 * (int64_t)m + 2 * (int64_t)dmax + 1);
  int32_t *intwork = SYSENV_CALLOC(sys, int32_t, 2 * (int64_t)dmax + dmax / 4 + 2);
  if (!sc->rowscale || !sc->colscale || !sc->sdpindex || !sc->sdpfactor || !sc->work || !rowwork || !intwork) {
    intpnt_freescaling(st, sc);
    SYSENV_FREE(sys, rowwork);
    SYSENV_FREE(sys, intwork);
    return 1;
  }
  double *rowmax = rowwork, *rowinv = rowwork + m, *diag = rowwork + 2 * (int64_t)m;
  int32_t *list = intwork, *flags = intwork + 2 * (int64_t)dmax;

  for (int32_t j = 0; j < n; j++) sc->colscale[j] = 1.0;

  // Row maxima over the semidefinite and the linear entries.
  if (nb > 0 && st->bara)
    mosm_rowminmaxabs(st->bara, rowinv, rowmax);
  else
    for (int32_t i = 0; i < m; i++) rowmax[i] = 0.0;
  spmat *a = st->a;
  const int32_t skiplimit = st->numloli + 2 * st->numrali;
  for (int32_t j = 0; j < n; j++) {
    if (j < skiplimit && a->end[j] - a->beg[j] == 1 && st->c[j] == 0.0) continue;
    for (int64_t p = a->beg[j]; p < a->end[j]; p++)
      rowmax[a->sub[p]] = util_maxreal(rowmax[a->sub[p]], std::fabs(a->val[p]));
  }
  for (int32_t i = 0; i < m; i++) {
    double f = rowmax[i] > 0.0 ? pow2(sys, std::fabs(rowmax[i])) : 1.0;
    if (f < 1e-16) f = 1.0;
    sc->rowscale[i] = f;
    rowinv[i] = 1.0 / f;
  }

  // Rows.
  for (int32_t i = 0; i < m; i++) st->b[i] /= sc->rowscale[i];
  for (int32_t j = 0; j < n; j++)
    for (int64_t p = a->beg[j]; p < a->end[j]; p++) a->val[p] /= sc->rowscale[a->sub[p]];
  if (nb > 0 && st->bara) mosm_scalerows(st->bara, rowinv);

  // Columns of the bounded variables by their largest scaled entry.
  for (int32_t j = 0; j < L; j++) {
    double e = 0.0;
    for (int64_t p = a->beg[j]; p < a->end[j]; p++) e = util_maxreal(e, std::fabs(a->val[p]));
    sc->colscale[j] = e > 0.0 ? pow2(sys, e) : 1.0;
  }

  intpnt_scaleblocks(st, sdpcount, sc, diag, list, flags);

  // Columns: A, c and the bound values of the bounded variables.
  for (int32_t j = 0; j < L; j++) {
    const double f = sc->colscale[j];
    scalecolumn(a, j, f, 1);
    st->c[j] /= f;
    if (j < st->numloli) {
      st->bnd[j] *= f;
    } else {
      const int32_t p = st->numloli + 2 * (j - st->numloli);
      st->bnd[p] *= f;
      st->bnd[p + 1] *= f;
    }
  }
  // The transpose is scaled entry by entry, exactly as A was.
  scaletranspose(st->at, sc->rowscale, sc->colscale, 1);

  SYSENV_FREE(sys, rowwork);
  SYSENV_FREE(sys, intwork);
  (void)T;
  sc->active = 1;
  st->rowscale = sc->rowscale;
  st->colscale = sc->colscale;
  if (st->param.timinglevel > 1) {
    double now;
    sysenv_walltime(sys, &now);
    ipstat_timeradd(st->stat, IPSTAT_TIMER_SCALING, now - timer);
  }
  return 0;
}

void intpnt_unscale(intpntco *st, intpnt_scaling *sc) {
  st->rowscale = st->colscale = nullptr;
  if (!sc->active) {
    intpnt_freescaling(st, sc);
    return;
  }
  sysenv *sys = st->env;
  const int32_t m = st->numcon;
  const int32_t nb = st->numbarvar;
  double timer = 0.0;
  if (st->param.timinglevel > 1) sysenv_walltime(sys, &timer);
  spmat *a = st->a;

  // Bounded variables: data and solution.
  for (int32_t j = 0; j < st->numloli + st->numrali; j++) {
    const double f = sc->colscale[j];
    scalecolumn(a, j, f, 0);
    st->c[j] *= f;
    if (st->x) st->x[j] /= f;
    int32_t p = j, count = 1;
    if (j >= st->numloli) {
      p = st->numloli + 2 * (j - st->numloli);
      count = 2;
    }
    for (int32_t q = p; q < p + count; q++) {
      st->bnd[q] /= f;
      if (st->slack) st->slack[q] /= f;
      if (st->slackdual) st->slackdual[q] *= f;
      if (st->slackdual2) st->slackdual2[q] *= f;
    }
  }

  // Semidefinite blocks, with the scratch taken by the scaling.
  double *w = sc->work;
  for (int32_t k = 0; k < nb; k++) {
    const int32_t d = st->barvardim[k];
    if (d <= 0) continue;
    for (int32_t i = 0; i < d; i++) w[i] = 1.0;
    const int64_t first = sc->sdpcount[k], cnt = sc->sdpcount[k + 1] - first;
    for (int64_t t = 0; t < cnt; t++) w[sc->sdpindex[first + t]] = sc->sdpfactor[first + t];
    const int64_t base = st->barvarpackstart[k];
    SYSENV_ASSERT(sys, st->barvarpackstart[k + 1] - base == (int64_t)d * (d + 1) / 2);
    int64_t pos = base;
    for (int32_t c = 0; c < d; c++)
      for (int32_t r = c; r < d; r++, pos++) {
        const double f = w[r] * w[c];
        if (st->barx) st->barx[pos] *= f;
        if (st->bars) st->bars[pos] /= f;
      }
    for (int64_t t = 0; t < cnt; t++) w[sc->sdpindex[first + t]] = 1.0 / w[sc->sdpindex[first + t]];
    if (st->barc && k < mosm_getnumcols(st->barc)) mosm_colsymscale(st->barc, k, w);
    mosm_colsymscale(st->bara, k, w);
  }

  // Rows: restore b, A and bara, and map y back.
  for (int32_t i = 0; i < m; i++) {
    st->b[i] *= sc->rowscale[i];
    if (st->y) st->y[i] /= sc->rowscale[i];
  }
  for (int32_t j = 0; j < st->numvar; j++)
    for (int64_t p = a->beg[j]; p < a->end[j]; p++) a->val[p] *= sc->rowscale[a->sub[p]];
  if (nb > 0 && st->bara) mosm_scalerows(st->bara, sc->rowscale);
  scaletranspose(st->at, sc->rowscale, sc->colscale, 0);

  intpnt_freescaling(st, sc);
  if (st->param.timinglevel > 1) {
    double now;
    sysenv_walltime(sys, &now);
    ipstat_timeradd(st->stat, IPSTAT_TIMER_UNSCALING, now - timer);
  }
}
