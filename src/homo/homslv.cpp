// Driver of the homogeneous interior-point method: set-up, problem scaling, clean-up, the two
// callbacks and the solve.
#include "homo/homslv.h"

#include <cmath>
#include <cstring>

#include "cpub/bufenv.h"
#include "cpub/ivector.h"
#include "cpub/rvector.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "cpub/util.h"
#include "homo/homoptlpnew.h"
#include "homo/ipfac.h"
#include "math/mathenv.h"
#include "math/spm32.h"

// Fills the record field by field. Two of these defaults steer homslv_setup directly: scaling 0
// leaves the problem data unscaled, and an empty name makes it hand the factorization a null name.
void homslv_setdefaults(homslvpar *p) {
  p->name[0] = '\0';
  p->maxiter = 200;
  p->loglevel = 0;
  p->auxlevel = 0;
  p->timinglevel = 0;
  p->multithread = 0;
  p->ordermethod = 0;
  p->gpparam = 0;
  p->tolaux1 = 1e-13;
  p->offcoltrh = 40;
  p->scaling = 0;
  p->tolaux2 = 1e-12;
  p->tolaux3 = 1e-12;
  p->stepaux5 = 100.0;
  p->tolpfeas = 1e-8;
  p->toldfeas = 1e-8;
  p->tolaux4 = 1e-8;
  p->tolrgap = 1e-10;
  p->tolaux5 = 0.0;
  p->tolmured = 1e-8;
  p->tolpath = 1e-8;
  p->tolaux6 = 0.0;
  p->tolinfeas = 1e-8;
  p->stepaux1 = 10.0;
  p->tolstepsize = 1e-10;
  p->startpoint = 0;
  p->tolpsafe = 1.0;
  p->toldsafe = 1.0;
  p->stepaux2 = 1.0;
  p->tolaux7 = 0.0;
  p->gammaaux1 = 0.1;
  p->gammaaux2 = 0.0;
  p->tolrelstep = 0.9999;
  p->stepaux6 = 0.995;
  p->diffstep = 1;
  p->reguse = 0;
  p->maxnumcor = 10;
  p->keyaux5 = 0;
  p->stepaux3 = 0.001;
  p->stepaux4 = 0.1;
  p->tightmode = 0;
  p->keyaux1 = 0.1;
  p->keyaux3 = 100.0;
  p->keyaux2 = 100.0;
  p->keyaux4 = 100.0;
  p->objscale = 1.0;
}

// Translates an event of the factorization into the code passed to the progress function. For
// example 5 becomes 80, while an unlisted code such as 3 falls back to 2. No result equals 1, the
// code homslv_itercallback uses, so the receiver can tell the two callbacks apart.
int32_t homslv_mapevent(int32_t code) {
  switch (code) {
    case 2: return 76;
    case 4: return 79;
    case 5: return 80;
    case 7: return 83;
    case 8: return 84;
    case 10: return 87;
    default: return 2;
  }
}

void homslv_factorcallback(void *handle, int32_t code, bigint *, int32_t *, int64_t *, int32_t *, double *,
                           int32_t *answer) {
  homslvcb *cb = static_cast<homslvcb *>(handle);
  // Without a progress function *answer keeps the value the caller gave it.
  if (!cb->progress) return;
  // The information pointer is null for these events, so a progress function may read the record
  // only when the code is 1.
  if (cb->progress(cb->handle, homslv_mapevent(code), nullptr) != 0) {
    // The factorization object stops with status 2; the mark tells the iteration that this 2 is
    // the caller's stop and not a numerical failure.
    cb->stopped = 1;
    *answer = 2;
  }
}

// Refreshes the result record with the figures of the iteration and the statistics of the
// factorization, then reports it under code 1. The record is filled even without a progress
// function; the result is then 0, otherwise the progress function's own answer goes back to the
// iteration.
int32_t homslv_itercallback(void *handle, const double *timers, int32_t iter, double pobj, double dobj, double status,
                            double pfeasf, double dfeasf, double gfeasf, double cgapf, double mu) {
  homslvcb *cb = static_cast<homslvcb *>(handle);
  homslvinf *inf = cb->inf;
  rvector_copy(HOMOPTLPNEW_NUMTIMERS, timers, inf->timers);
  inf->iter = iter;
  inf->pobj = pobj;
  inf->dobj = dobj;
  inf->status = status;
  inf->pfeas = pfeasf;
  inf->dfeas = dfeasf;
  inf->gfeas = gfeasf;
  inf->cgap = cgapf;
  inf->mu = mu;
  // homslv_setup stores the factorization in the callback record, so it must have got that far
  // before the first iteration reports.
  SYSENV_ASSERT(cb->sys, cb->fac != nullptr);
  ipfac *F = cb->fac;
  inf->factordim = ipfac_getcounter(F, 3);
  inf->factordimdense = ipfac_getcounter(F, 5);
  int32_t gp = ipfac_getcounter(F, 2) != 0;
  // In these maps the first number is the slot in the result record and the second is the index
  // asked of the factorization.
  static const int32_t nzmap[][2] = {{1, 14}, {2, 15}, {6, 2}, {7, 3}, {9, 6}, {10, 7}};
  for (const auto &e : nzmap) inf->nzcounts[e[0]] = ipfac_getcounter64(F, (uint32_t)e[1]);
  static const int32_t countmap[][2] = {{1, 2},  {2, 6},  {3, 8},  {4, 7},  {5, 18},
                                        {6, 36}, {7, 37}, {9, 24}, {10, 23}, {11, 25}};
  for (const auto &e : countmap) bigint_copy(&inf->counters[e[0]], ipfac_getstatcount(F, (uint32_t)e[1]));
  if (gp) {
    inf->gporder = 1;
    // Slot 8 has no entry in either map. It is the difference of slots 6 and 7, so both loops
    // above must have run first; otherwise it keeps the zero from homslv_setup.
    inf->nzcounts[8] = inf->nzcounts[6] - inf->nzcounts[7];
    bigint_copy(&inf->counters[8], &inf->counters[6]);
    bigint_sub(&inf->counters[8], &inf->counters[7]);
  }
  static const int32_t timermap[][2] = {{12, 67}, {13, 97}, {14, 101}, {17, 102}, {18, 105}, {20, 3}, {21, 11},
                                        {22, 9},  {23, 26}, {24, 56},  {25, 49},  {26, 53},  {27, 2}};
  for (const auto &e : timermap) inf->timers[e[0]] = *ipfac_gettimer(F, (uint32_t)e[1]);
  return cb->progress ? cb->progress(cb->handle, 1, inf) : 0;
}

namespace {

// Applies the scales to the data of the record: A := A ./ (r d'), b := b ./ r, c := c ./ d,
// u := u .* d (inverse 0), or back (inverse 1, also the solution).
void applyscales(homoptlpnew *r, const double *R, const double *D, int32_t inverse) {
  spmat *a = r->a, *at = r->at;
  // The upper-bounded columns are the last numupp of the numlow nonnegative ones. With numlow 5
  // and numupp 2, first is 3, so u[0] belongs to column 3 and u[1] to column 4. This holds only in
  // the permuted column order.
  int32_t first = r->numlow - r->numupp;
  if (R) {
    for (int32_t i = 0; i < r->numcon; i++) {
      r->b[i] = inverse ? r->b[i] * R[i] : r->b[i] / R[i];
      // The dual value moves opposite to b: dividing row i by R[i] multiplies its y by R[i], so
      // going back divides.
      if (inverse) r->y[i] /= R[i];
    }
  }
  if (D) {
    for (int32_t k = 0; k < r->numupp; k++) {
      double d = D[first + k];
      r->u[k] = inverse ? r->u[k] / d : r->u[k] * d;
      // The duals of a bound scale like the cost c, hence the product here where u itself is
      // divided.
      if (inverse) r->yu[k] *= d, r->su[k] *= d;
    }
    for (int32_t j = 0; j < r->numvar; j++) {
      r->c[j] = inverse ? r->c[j] * D[j] : r->c[j] / D[j];
      // The scaled x is x times D, so A x is unchanged apart from the row scale; the reduced costs
      // s follow c.
      if (inverse) r->s[j] *= D[j], r->x[j] /= D[j];
    }
  }
  // Factor for one entry of A; an absent scale counts as 1. With R 4 and D 0.5 an entry is
  // multiplied by 0.5 on the way in and by 2 on the way back.
  auto f = [&](int32_t i, int32_t j) {
    double v = (R ? R[i] : 1.0) * (D ? D[j] : 1.0);
    return inverse ? v : 1.0 / v;
  };
  for (int32_t j = 0; j < a->nvec; j++)
    for (int64_t p = a->beg[j]; p < a->end[j]; p++) a->val[p] *= f(a->sub[p], j);
  // In the row-wise copy the vector index is the row and the subscript the column, so the
  // arguments of f change places.
  if (at)
    for (int32_t i = 0; i < at->nvec; i++)
      for (int64_t p = at->beg[i]; p < at->end[i]; p++) at->val[p] *= f(i, at->sub[p]);
}

}  // namespace

// Computes row scales first, then column scales from the row-scaled entries, and applies both to
// the problem in place. The caller owns the two arrays and needs them to undo the scaling in
// homslv_finish. When memory runs out both pointers stay null, the data are untouched and resp is
// not set, so the solve goes on unscaled.
void homslv_scale(homoptlpnew *r, double **rowscale, double **colscale) {
  sysenv *sys = r->sys;
  int32_t m = r->numcon, n = r->numvar;
  int32_t w = m > n ? m : n;
  double *R = SYSENV_ALLOC(sys, double, m);
  double *D = SYSENV_ALLOC(sys, double, n);
  double *w1 = SYSENV_ALLOC(sys, double, w);
  double *w2 = SYSENV_ALLOC(sys, double, w);
  *rowscale = *colscale = nullptr;
  // A null pointer counts as failure only where the requested length is positive.
  if ((m > 0 && !R) || (n > 0 && !D) || (w > 0 && (!w1 || !w2))) {
    SYSENV_FREE(sys, R);
    SYSENV_FREE(sys, D);
    SYSENV_FREE(sys, w1);
    SYSENV_FREE(sys, w2);
    return;
  }
  const spmat *a = r->a;
  // Row pass: r_i = min(row max, 1e8); 1 for a tiny row or one already near 1.
  for (int32_t j = 0; j < n; j++) D[j] = 1.0;
  rvector_zero(m, w1);
  for (int32_t j = 0; j < n; j++)
    for (int64_t p = a->beg[j]; p < a->end[j]; p++)
      w1[a->sub[p]] = util_maxreal(w1[a->sub[p]], std::fabs(a->val[p]) / D[j]);
  for (int32_t i = 0; i < m; i++) {
    // A row with largest entry 4 gets scale 4, one with 5e9 gets 1e8, and one with 1.05 gets 1. An
    // empty row has 0 here and also gets 1, which keeps the later divisions defined.
    double v = util_minreal(w1[i], 1e8);
    R[i] = v < 1e-16 || (v > 0.9 && v < 1.1) ? 1.0 : v;
  }
  // Column pass: the largest and smallest scaled entry of each column (an upper-bounded column
  // counts a 1).
  int32_t first = r->numlow - r->numupp;
  for (int32_t j = 0; j < n; j++) {
    double cmax = j >= first && j < r->numlow ? 1.0 : 0.0;
    for (int64_t p = a->beg[j]; p < a->end[j]; p++)
      cmax = util_maxreal(cmax, std::fabs(a->val[p]) / (D[j] * R[a->sub[p]]));
    // Starting from the largest value leaves both equal for a column without entries.
    double cmin = cmax;
    for (int64_t p = a->beg[j]; p < a->end[j]; p++)
      cmin = util_minreal(cmin, std::fabs(a->val[p]) / (D[j] * R[a->sub[p]]));
    w1[j] = cmax;
    w2[j] = cmin;
  }
  for (int32_t j = 0; j < n; j++) {
    // A nonnegative column with a single entry and no positive cost is scaled fully, so its entry
    // becomes 1. Others take a damped factor: largest 0.25 and smallest 0.01 give sqrt(0.25 * 1) =
    // 0.5.
    double f = j < r->numlow && a->end[j] - a->beg[j] == 1 && r->c[j] <= 0.0
                   ? w1[j]
                   : std::sqrt(w1[j] * util_maxreal(w2[j], 1.0));
    // An empty column has factor 0 and fails the first test, so its scale stays 1; factors within
    // ten percent of 1 are not worth applying.
    if (f > 1e-14 && (f < 0.9 || f > 1.1)) D[j] *= f;
    if (D[j] == 0.0) D[j] = 1.0;
  }
  applyscales(r, R, D, 0);
  SYSENV_FREE(sys, w1);
  SYSENV_FREE(sys, w2);
  *rowscale = R;
  *colscale = D;
}

// Copies the parameters into the iteration record, scales if asked, then builds the work arrays,
// the cone matrices and the factorization. Scaling must come before the factorization sees A.
// Failure is reported through r->resp with an early return; what was built by then stays in r for
// homslv_finish to release.
void homslv_setup(const homslvpar *par, homoptlpnew *r, homslvinf *inf, double **rowscale, double **colscale,
                  homslvcb *cb) {
  sysenv *sys = r->sys;
  double start = 0.0, facstart = 0.0;
  if (par->timinglevel > 0) sysenv_walltime(sys, &start);
  // Clearing everything makes slots that homslv_itercallback does not fill read as zero.
  for (bigint &b : inf->counters) bigint_zero(&b);
  for (int64_t &v : inf->nzcounts) v = 0;
  rvector_zero(28, inf->timers);
  rvector_zero(HOMOPTLPNEW_NUMTIMERS, r->timers);

  r->maxiter = par->maxiter;
  r->printlevel = par->loglevel > 0 ? par->loglevel : 0;
  r->timing = par->timinglevel > 0;
  r->tolrpf = par->tolpfeas;
  r->tolrdf = par->toldfeas;
  r->tolrgap = par->tolrgap;
  r->betal = par->tolpath;
  r->tolinfeas = par->tolinfeas;
  r->minstep = par->tolstepsize;
  r->sptype = par->startpoint;
  r->psafe = par->tolpsafe;
  r->dsafe = par->toldsafe;
  r->spgam = par->stepaux2;
  r->gammabase = par->gammaaux1;
  r->stepfactor = par->tolrelstep;
  r->regmode = par->reguse;
  r->maxncorset = par->maxnumcor;
  r->bminfactor = par->stepaux3;
  r->tightmode = par->tightmode;
  r->keytol = par->keyaux1;
  r->tolrtigh = par->keyaux3;
  r->objscale = par->objscale;
  r->iter = r->numax = r->numaty = r->numcor = 0;
  r->conemat = r->conetrans = r->conetrans2 = r->conematcopy = nullptr;
  r->conediag = r->conediag2 = nullptr;
  // The added 1 keeps the count positive even without nonnegative columns, so the root below can
  // be inverted. With numlow 3 and numupp 1 the count is 5.
  r->ndegd = (double)r->numlow + r->numupp + 1;
  r->ndegisqrt = 1.0 / std::sqrt(r->ndegd);
  inf->numcon = r->numcon;
  inf->numvar = r->numvar;
  inf->numlow = r->numlow;
  inf->numupp = r->numupp;
  inf->numcone = r->numcone;

  if (r->resp == 0 && par->scaling) homslv_scale(r, rowscale, colscale);

  SYSENV_ASSERT(sys, r->mode == 1);
  mathenv *math = r->math;
  int32_t n = r->numvar;
  // These two arrays come from the math environment's allocator and must go back through its
  // freedbl, not through SYSENV_FREE.
  r->sqrtscale = math->allocdbl(math, __FILE__, __LINE__, n);
  r->regsqrtscale = math->allocdbl(math, __FILE__, __LINE__, n);
  if (n >= 1 && (!r->sqrtscale || !r->regsqrtscale)) {
    r->resp = 1;
    return;
  }
  if (r->numcone > 0) {
    // Column 0 holds the cone block, column 1 the root; the values come with each iteration.
    int32_t nc = r->numcone;
    // With n 7 and three cone columns, column 0 lists 4, 5, 6 and column 1 starts at 3 and lists 6
    // again. The root is thus stored twice, which is why nc + 1 entries are needed.
    spm32 *cm = spm32_create(sys, math, 2, n, nc + 1);
    r->conemat = cm;
    if (cm) {
      cm->nzs[0] = nc;
      cm->start[0] = 0;
      for (int32_t i = 0; i < nc; i++) cm->sub[i] = n - nc + i;
      cm->nzs[1] = 1;
      cm->start[1] = nc;
      cm->sub[nc] = n - 1;
      r->conetrans = spm32_duplicate(1, cm);
      r->conetrans2 = spm32_duplicate(1, cm);
      if (r->conetrans2) r->conematcopy = spm32_duplicate(1, r->conetrans2);
    }
    r->conediag = SYSENV_CALLOC(sys, double, 2);
    r->conediag2 = SYSENV_CALLOC(sys, double, 2);
    // One test covers all six; those that were obtained remain in r for homslv_finish.
    if (!r->conemat || !r->conetrans || !r->conetrans2 || !r->conematcopy || !r->conediag || !r->conediag2) {
      r->resp = 1;
      return;
    }
  }

  if (par->timinglevel > 0) sysenv_walltime(sys, &facstart);
  SYSENV_ASSERT(sys, r->buf != nullptr);
  ipfac *F = ipfac_create(sys, r->buf, r->buf2, math, nullptr, par->multithread, r->numcon, n, 0,
                          r->numcone > 0 ? 2 : 0, 0, 1);
  if (!F) {
    r->resp = 1;
    return;
  }
  // Stored before any further step can fail, so that homslv_finish destroys the factorization on
  // the early returns too. The stop flag is shared by address: a stop noted in
  // homslv_factorcallback is visible to the iteration at once.
  r->fac = F;
  cb->fac = F;
  r->stopflag = &cb->stopped;
  if (ipfac_setname(F, par->name[0] ? par->name : nullptr) != 0) {
    r->resp = 1;
    return;
  }
  // Must be in place before op.setup below, so that the progress function can already stop the
  // solve during that call.
  ipfac_setcallback(F, cb, homslv_factorcallback);
  // Only zero or nonzero matters here: the default 40 is passed as 1.
  ipfac_setiparam(F, 5, par->offcoltrh != 0);
  SYSENV_ASSERT(sys, par->ordermethod >= 0 && par->ordermethod <= 5);
  ipfac_setordermethod(F, par->ordermethod);
  ipfac_setiparam(F, 3, par->gpparam);
  ipfac_setiparam(F, 6, 0);
  ipfac_setiparam(F, 2, par->timinglevel);

  // The row-wise copy again from the (possibly scaled) A, in place.
  SYSENV_ASSERT(sys, r->at != nullptr);
  spmat_transpose(r->a, nullptr, 0, 1, &r->at);

  int32_t st =
      F->op.setup(F, nullptr, nullptr, nullptr, r->conemat, nullptr, nullptr, r->a, r->at, nullptr, nullptr);
  // Status 1 stays 1. Status 2 becomes 6 if the progress function asked for the stop and 12 if
  // not, as does every other nonzero status.
  if (st != 0) r->resp = st == 1 ? 1 : st == 2 && cb->stopped ? 6 : 12;
  if (par->timinglevel > 0) {
    sysenv_timediff(sys, &r->timers[HOMOPTLPNEW_T_FACSETUP], nullptr, &facstart);
    sysenv_timediff(sys, &r->timers[HOMOPTLPNEW_T_SETUP], nullptr, &start);
  }
}

// Releases what homslv_setup built and takes the scaling back out of data and solution. It also
// has to run after a failed setup, since the caller's data may already be scaled by then. The
// scale arrays themselves stay with the caller to free.
void homslv_finish(homoptlpnew *r, spmat *arow, double **rowscale, double **colscale) {
  sysenv *sys = r->sys;
  spm32_free(&r->conemat);
  spm32_free(&r->conetrans);
  spm32_free(&r->conetrans2);
  spm32_free(&r->conematcopy);
  SYSENV_FREE(sys, r->conediag);
  SYSENV_FREE(sys, r->conediag2);
  if (r->sqrtscale) r->math->freedbl(r->math, __FILE__, __LINE__, &r->sqrtscale);
  if (r->regsqrtscale) r->math->freedbl(r->math, __FILE__, __LINE__, &r->regsqrtscale);
  ipfac_destroy(&r->fac);
  // Needs r->at still alive, because the row-wise copy is rescaled along with A.
  if (*rowscale || *colscale) applyscales(r, *rowscale, *colscale, 1);
  // A row-wise matrix belonging to the caller is only detached, not freed.
  if (r->at != arow) spmat_free(&r->at);
  r->at = nullptr;
}

namespace {

// Moves v[j] to position perm[j] (n entries; work: n entries).
template <class T>
void permute(int32_t n, const int32_t *perm, T *v, T *work) {
  // The detour through work is needed because a target may hold a value not yet moved. With perm
  // 2, 0, 1 the values a, b, c become b, c, a. perm must hit each position once, or some entries
  // of work are copied back unset.
  for (int32_t j = 0; j < n; j++) work[perm[j]] = v[j];
  for (int32_t j = 0; j < n; j++) v[j] = work[j];
}

}  // namespace

// Solves one problem from start to end: it brings the columns into the order nonnegative, then
// free, then cone root, runs setup and iteration, scales the solution and restores the caller's
// order. varidx must list each column once, nonnegative ones first. b and u, and without free
// variables also c, a and varidx, are changed during the solve and put back before the return.
void homslv_solve(sysenv *sys, bufenv *buf, bufenv *buf2, mathenv *math, threading *pool, const homslvpar *par,
                  double cf, int32_t numcon, int32_t numvar, int32_t numlow, int32_t numupp, int32_t numfree,
                  int32_t *varidx, const int32_t *unused, double *c, spmat *arow, spmat *a, double *b, double *u,
                  int32_t *skx, int32_t *skxu, double *x, double *xu, double *y, double *yu, double *s, double *su,
                  homslvinf *inf, void *handle, homslv_progressfn progress) {
  (void)unused;
  homslvcb cb = {par->loglevel, sys, handle, progress, inf, nullptr, 0};
  sysenv_walltime(sys, &inf->starttime);
  inf->resp = 0;

  // Marks: nonnegative columns at their bound, free columns basic, slacks zero.
  for (int32_t j = 0; j < numlow; j++) {
    int32_t v = varidx[j];
    // Writing the caller's arrays here gives them defined marks and values even if the copies
    // below cannot be allocated.
    skx[v] = 3;
    x[v] = s[v] = 0.0;
  }
  for (int32_t k = 0; k < numupp; k++) {
    skxu[k] = 3;
    su[k] = 0.0;
  }
  for (int32_t f = 0; f < numfree; f++) {
    int32_t v = varidx[numlow + f];
    skx[v] = 2;
    x[v] = s[v] = 0.0;
  }

  // With free variables the iteration works on copies with the cone root as one more column.
  int32_t n = numvar, numcone = 0;
  // Without free variables these names refer to the caller's own arrays, so results land there
  // directly; with them they are redirected to the copies.
  int32_t *vidx = varidx, *kx = skx, *nvidx = nullptr, *nskx = nullptr;
  double *cc = c, *xx = x, *ss = s, *ncv = nullptr, *nx = nullptr, *ns = nullptr;
  spmat *A = a, *na = nullptr;
  auto freecopies = [&] {
    SYSENV_FREE(sys, nvidx);
    SYSENV_FREE(sys, nskx);
    SYSENV_FREE(sys, ncv);
    SYSENV_FREE(sys, nx);
    SYSENV_FREE(sys, ns);
    spmat_free(&na);
  };
  if (numfree > 0) {
    // With 6 columns, 2 of them free, the work problem has 7 columns and a cone of 3: the two free
    // ones and the root.
    n = numvar + 1;
    numcone = numfree + 1;
    nvidx = SYSENV_ALLOC(sys, int32_t, n);
    nskx = SYSENV_CALLOC(sys, int32_t, n);
    // Zeroed memory gives the root column its cost of 0; it gets no entries in the matrix either.
    ncv = SYSENV_CALLOC(sys, double, n);
    nx = SYSENV_CALLOC(sys, double, n);
    ns = SYSENV_CALLOC(sys, double, n);
    na = spmat_alloc(sys, math, n, numcon);
    // The chain stops at the first failure, so spmat_allocnz is reached only with an existing
    // matrix.
    int32_t ok = nvidx && nskx && ncv && nx && ns && na && spmat_allocnz(na, spmat_getalloc(a));
    if (ok) {
      spmat_setnvec(na, n);
      spmat_setvlen(na, numcon);
      for (int32_t j = 0; ok && j < numvar; j++) {
        int64_t len = a->end[j] - a->beg[j];
        ok = spmat_reservevec(na, j, len);
        if (ok) {
          for (int64_t p = 0; p < len; p++) {
            na->sub[na->beg[j] + p] = a->sub[a->beg[j] + p];
            na->val[na->beg[j] + p] = a->val[a->beg[j] + p];
          }
        }
      }
    }
    if (!ok) {
      inf->resp = 1;
      freecopies();
      sysenv_walltime(sys, &inf->endtime);
      return;
    }
    ivector_copyi32(numvar, varidx, nvidx);
    // Listed last, the root keeps the final position after the permutation, where homslv_setup
    // expects it.
    nvidx[numvar] = numvar;
    rvector_copy(numvar, c, ncv);
    vidx = nvidx, kx = nskx, cc = ncv, xx = nx, ss = ns, A = na;
  }
  sysenv_walltime(sys, &inf->preptime);

  homoptlpnew r{};
  r.sys = sys, r.buf = buf, r.buf2 = buf2, r.math = math, r.pool = pool, r.mode = 1;
  r.numcon = numcon, r.numvar = n, r.numlow = numlow, r.numupp = numupp, r.numcone = numcone;
  r.varidx = vidx, r.c = cc, r.cf = cf, r.a = A, r.b = b, r.u = u;
  r.skx = kx, r.skxu = skxu, r.x = xx, r.xu = xu, r.y = y, r.yu = yu, r.s = ss, r.su = su;
  r.tau = r.kappa = 1.0;

  // Column order: the column listed in entry k of varidx moves to position k.
  int32_t *perm = nullptr;
  double *dwork = nullptr;
  int64_t *lwork = nullptr;
  if (n > 0) {
    // The second half is kept for the inverse permutation after the solve. The product is formed
    // in 64 bits so that a large n does not overflow.
    perm = SYSENV_ALLOC(sys, int32_t, 2 * (int64_t)n);
    dwork = SYSENV_ALLOC(sys, double, n);
    lwork = SYSENV_ALLOC(sys, int64_t, n);
    if (!perm || !dwork || !lwork) {
      SYSENV_FREE(sys, perm);
      SYSENV_FREE(sys, dwork);
      SYSENV_FREE(sys, lwork);
      r.resp = 1;
    } else {
      // For varidx 2, 0, 1 this gives perm 1, 2, 0: column 2 goes to position 0, column 0 to
      // position 1.
      for (int32_t k = 0; k < n; k++) perm[vidx[k]] = k;
      permute(n, perm, cc, dwork);
      spmat_permutevecs(A, perm, n, lwork);
      // The data now lie in position order, so the index list the iteration sees has to be the
      // identity.
      for (int32_t k = 0; k < n; k++) vidx[k] = k;
    }
  }
  double *rowscale = nullptr, *colscale = nullptr;
  if (r.resp == 0) {
    // The earlier marks were written by column number; these go by position and include the root
    // column.
    for (int32_t j = 0; j < numlow; j++) kx[j] = 3, xx[j] = ss[j] = 0.0;
    for (int32_t k = 0; k < numupp; k++) skxu[k] = 3, su[k] = 0.0;
    for (int32_t j = numlow; j < n; j++) kx[j] = 2, xx[j] = ss[j] = 0.0;
    r.tau = r.kappa = 1.0;
    // homslv_setup asserts that the row-wise matrix exists and refills it after scaling, so it is
    // created first.
    if (!spmat_transpose(A, nullptr, 0, 0, &r.at))
      r.resp = 1;
    else
      homslv_setup(par, &r, inf, &rowscale, &colscale, &cb);
  }
  sysenv_walltime(sys, &inf->setuptime);
  if (r.resp == 0) homoptlpnew_optimize(&r, &cb, homslv_itercallback);

  inf->resp = r.resp;
  inf->iter = r.iter;
  inf->status = r.status;
  inf->mu = r.m.mu;
  inf->pfeas = r.m.pfeasf;
  inf->dfeas = r.m.dfeasf;
  if (r.resp == 1) {
    inf->prosta = inf->solsta = 0;
  } else {
    inf->prosta = r.prosta;
    inf->solsta = r.solsta;
    // The iteration works on the homogeneous model, where the solution is carried multiplied by
    // tau; dividing recovers it.
    double tp = 1.0 / r.tau, td = 1.0 / r.tau;
    if (r.prosta == 4 || r.prosta == 6) {
      // For these two states the dual side is not divided by tau but shrunk so that its
      // infeasibility drops to 1e-8: a value of 1e-6 gives 0.01.
      td = r.m.dfeasinff <= 1e-8 ? 1.0 : 1e-8 / r.m.dfeasinff;
    } else if (r.prosta == 5) {
      // Here the primal side is reduced by the size of its objective: cx of -50 gives 0.02, and cx
      // above -1 leaves x as it is.
      tp = 1.0 / util_maxreal(1.0, -r.m.cx);
    }
    rvector_scale(n, xx, tp);
    rvector_scale(numcon, y, td);
    rvector_scale(n, ss, td);
    rvector_scale(numupp, yu, td);
    rvector_scale(numupp, su, td);
  }
  // Comes before the columns are moved back, since the column scales are indexed by position. It
  // is also called when setup or the solve failed.
  homslv_finish(&r, arow, &rowscale, &colscale);
  SYSENV_FREE(sys, rowscale);
  SYSENV_FREE(sys, colscale);

  if (perm) {
    // Back to the caller's order: position k returns to column inv[k].
    int32_t *inv = perm + n;
    // Since perm came from the index list, inv equals that list again: perm 1, 2, 0 gives 2, 0, 1.
    // That is how vidx gets its contents back below.
    for (int32_t j = 0; j < n; j++) inv[perm[j]] = j;
    permute(n, inv, cc, dwork);
    spmat_permutevecs(A, inv, n, lwork);
    permute(n, inv, xx, dwork);
    permute(n, inv, ss, dwork);
    // The 64-bit work array doubles as buffer for the marks; it is free again once the matrix has
    // been permuted.
    for (int32_t k = 0; k < n; k++) lwork[inv[k]] = kx[k];
    for (int32_t k = 0; k < n; k++) kx[k] = (int32_t)lwork[k];
    for (int32_t k = 0; k < n; k++) vidx[k] = inv[k];
    SYSENV_FREE(sys, perm);
    SYSENV_FREE(sys, dwork);
    SYSENV_FREE(sys, lwork);
  }
  if (numfree > 0) {
    // Copying numvar entries drops the root column, and it must happen before the copies are
    // freed.
    ivector_copyi32(numvar, nskx, skx);
    rvector_copy(numvar, nx, x);
    rvector_copy(numvar, ns, s);
    freecopies();
  }
  sysenv_walltime(sys, &inf->endtime);
}
