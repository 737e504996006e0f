// The conic driver: the form choice, the solve road from the plain problem
// arrays through the canonical conic form and the conic interior-point
// optimizer back to the caller's solution arrays, and the progress adapters.
#include "optimize/optconic.h"

#include <cmath>
#include <initializer_list>

#include "cpub/bigint.h"
#include "cpub/bitvec.h"
#include "cpub/bufenv.h"
#include "cpub/ivector.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "homo/intpnt.h"
#include "lyrax.h"
#include "math/mathenv.h"
#include "prslv/postsolv.h"
#include "prslv/reduce.h"

namespace {

// The method's statistics that conicstat keeps: int statistics into istat,
// timers into time (by position in these lists); wide statistics and
// counters keep their own indices.
constexpr int32_t kIntList[] = {1,  2,  3,  4,  5,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 29, 33, 34};
constexpr int32_t kTimerList[] = {3,  7,  8,  9,  10, 13, 16, 17, 20, 21, 23, 24, 25, 26, 27, 28,
                                  29, 30, 31, 32, 33, 34, 35, 36, 37, 39, 43, 44, 45, 63, 66};
constexpr int32_t kCounterList[] = {1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15, 16, 17, 19, 20, 21, 22, 23, 24, 25};

template <size_t N>
int32_t position(const int32_t (&list)[N], int32_t i) {
  for (size_t k = 0; k < N; k++)
    if (list[k] == i) return (int32_t)k;
  return -1;
}

// Internal cone codes of the canonical form by LRX_CT_ type.
constexpr int32_t kConeCode[7] = {CONE_QUADRATIC, CONE_ROTATED_QUADRATIC, CONE_PRIMAL_EXP, CONE_DUAL_EXP,
                                  CONE_PRIMAL_POWER, CONE_DUAL_POWER, CONE_ZERO};

bool haslower(int32_t bk) { return bk == LRX_BK_LO || bk == LRX_BK_RA || bk == LRX_BK_FX; }
bool hasupper(int32_t bk) { return bk == LRX_BK_UP || bk == LRX_BK_RA || bk == LRX_BK_FX; }

}  // namespace

void optconic_intpntparam(const conicparam *c, int32_t dual, intpntparam *p) {
  intpnt_setdefaults(p);
  p->maxiter = c->maxiter;
  p->loglevel = c->loglevel;
  p->multithread = c->multithread;
  p->timinglevel = c->timinglevel;
  p->gpnumseeds = c->gpnumseeds;
  p->offcoltrh = c->offcoltrh;
  p->scaling = c->scaling;
  p->nearrel = c->nearrel;
  p->tolrelgap = c->tolrelgap;
  p->tolmured = c->tolmured;
  p->tolinfeas = c->tolinfeas;
  p->tolpath = c->tolpath;
  p->tolstepsize = c->tolstepsize;
  p->tolrelstep = c->tolrelstep;
  p->maxnumcor = c->maxnumcor;
  p->objscale = c->objscale;
  p->objfix = dual ? -c->objfix : c->objfix;  // the dual's objective is the negated one
  p->hotstartprimal = c->hotstartprimal;
  p->hotstartdual = c->hotstartdual;
  p->ordermethod = c->ordermethod >= 1 && c->ordermethod <= 5 ? c->ordermethod : 0;
  p->startpoint = c->startpoint == 0 ? 1 : 2;
  p->tolpfeas = dual ? c->toldfeas : c->tolpfeas;
  p->toldfeas = dual ? c->tolpfeas : c->toldfeas;
  p->tolpsafe = dual ? c->toldsafe : c->tolpsafe;
  p->toldsafe = dual ? c->tolpsafe : c->toldsafe;
  // The dual of a problem with equality rows has one free variable per row,
  // all in the one quadratic cone of free variables; near the optimum that
  // cone's scaling dominates the normal matrix's diagonal, and its true
  // pivots lie 1e-10 and more below the diagonal. The factor keeps them to
  // the tolerance of the starting point, 1e-14.
  p->maxpivtol = dual ? 1e-14 : c->maxpivtol;
  // In the dual every equality row gives a free variable: their cone stays
  // out of the sparse factor (see intpntparam.densefree).
  p->densefree = dual;
  // Purification is not read by the method; automatic maps to none.
  switch (c->purify) {
    case 2: p->purify = dual ? 2 : 1; break;
    case 3: p->purify = dual ? 1 : 2; break;
    case 4: p->purify = 3; break;
    default: p->purify = 0; break;
  }
}

namespace {

// The arrays of one solve road, freed together.
struct road {
  sysenv *env;
  mathenv *math;
  double *rowaux = nullptr, *bounds = nullptr, *alphas = nullptr;
  int32_t *acollen = nullptr, *conflags = nullptr, *varflags = nullptr, *exprlen = nullptr, *termsub = nullptr;
  int64_t *slotexpr = nullptr, *exprbeg = nullptr, *colends = nullptr, *slotoff = nullptr;
  double *termval = nullptr, *exprconst = nullptr, *conedual = nullptr;
  int32_t *conestatus = nullptr;
  conerec *cones = nullptr;
  conic_reform *w = nullptr;
  canonical *cn = nullptr;
  spmat *view = nullptr, *at = nullptr;
  ~road() {
    for (double *p : {rowaux, bounds, alphas, termval, exprconst, conedual})
      if (p) math->freedbl(math, __FILE__, __LINE__, &p);
    for (void *p : {(void *)acollen, (void *)conflags, (void *)varflags, (void *)exprlen, (void *)termsub,
                    (void *)slotexpr, (void *)exprbeg, (void *)colends, (void *)slotoff, (void *)conestatus,
                    (void *)cones})
      if (p) sysenv_free(env, __FILE__, __LINE__, p);
    if (at) spmat_free(&at);
    if (view) spmat_free(&view);
    if (cn) conic_canonical_free(&cn);
    if (w) conic_reform_free(&w);
  }
};

// The canonical form of the (possibly presolved) problem, the interior-point
// solve and the mapping back into the solution arrays; cc is the constraint
// constant vector (null: all 0).
int32_t solvecanonical(sysenv *env, bufenv *pool, bufenv *zpool, mathenv *math, const char *taskname, double cfix,
                       const conicparam *par, int32_t m, int32_t n, int32_t p, int32_t K, const double *cc,
                       const double *c, const mosm *barc, const int64_t *acolbeg, const int64_t *acolend,
                       const int32_t *acolsub, const double *acolval, const mosm *bara, const int32_t *bkc,
                       const double *blc, const double *buc, const int32_t *bkx, const double *blx, const double *bux,
                       const int32_t *conebeg, const int32_t *coneend, const int32_t *conetype,
                       const double *conepar, const int32_t *conemember, const int32_t *barvardim, int32_t *prosta,
                       int32_t *solsta, int32_t *skc, int32_t *skx, int32_t *skn, double *xc, double *xx,
                       double *barx, double *y, double *slc, double *suc, double *slx, double *sux, double *snx,
                       double *bars, conicstat *stat, optconic_progressdata *pdata, int32_t dual) {
  road r{env, math};
  auto dbl = [&](int64_t len) { return len > 0 ? math->callocdbl(math, __FILE__, __LINE__, len) : nullptr; };
  int64_t nmem = 0;
  for (int32_t k = 0; k < K; k++) nmem += coneend[k] - conebeg[k];
  int32_t npow = 0;
  for (int32_t k = 0; k < K; k++) npow += conetype[k] == LRX_CT_PPOW || conetype[k] == LRX_CT_DPOW;

  // The canonical form's input: bound flags and bounds of the stated sides,
  // column lengths, one cone record per cone and one expression per member.
  r.rowaux = dbl(m);
  r.bounds = dbl(2 * (int64_t)(m + n));
  r.acollen = n > 0 ? SYSENV_ALLOC(env, int32_t, n) : nullptr;
  r.conflags = SYSENV_CALLOC(env, int32_t, bitvec_words(3 * (int64_t)m) + 1);
  r.varflags = SYSENV_CALLOC(env, int32_t, bitvec_words(3 * (int64_t)n) + 1);
  if (K > 0) {
    r.cones = SYSENV_CALLOC(env, conerec, K);
    r.slotexpr = SYSENV_ALLOC(env, int64_t, nmem + 1);
    r.exprbeg = SYSENV_ALLOC(env, int64_t, nmem + 1);
    r.exprlen = SYSENV_ALLOC(env, int32_t, nmem + 1);
    r.termsub = SYSENV_ALLOC(env, int32_t, nmem + 1);
    r.termval = dbl(nmem + 1);
    r.exprconst = dbl(nmem + 1);
    r.alphas = dbl(2 * (int64_t)npow + 1);
  }
  if ((m > 0 && !r.rowaux) || (m + n > 0 && !r.bounds) || (n > 0 && !r.acollen) || !r.conflags || !r.varflags ||
      (K > 0 && (!r.cones || !r.slotexpr || !r.exprbeg || !r.exprlen || !r.termsub || !r.termval || !r.exprconst ||
                 !r.alphas)))
    return 1;
  double *lc = r.bounds, *uc = lc + m, *lx = uc + m, *ux = lx + n;
  // The bounds of the stated sides (a fixed item at its lower bound) and the three flags per item.
  auto bounds = [](int32_t count, const int32_t *bk, const double *bl, const double *bu, double *lo, double *up,
                   int32_t *flags) {
    for (int32_t i = 0; i < count; i++) {
      lo[i] = haslower(bk[i]) ? bl[i] : -INFINITY;
      up[i] = hasupper(bk[i]) ? (bk[i] == LRX_BK_FX ? bl[i] : bu[i]) : INFINITY;
      conic_setflag(flags, 3 * (int64_t)i, haslower(bk[i]));
      conic_setflag(flags, 3 * (int64_t)i + 1, hasupper(bk[i]));
      conic_setflag(flags, 3 * (int64_t)i + 2, bk[i] == LRX_BK_FX);
    }
  };
  bounds(m, bkc, blc, buc, lc, uc, r.conflags);
  bounds(n, bkx, blx, bux, lx, ux, r.varflags);
  for (int32_t j = 0; j < n; j++) r.acollen[j] = (int32_t)(acolend[j] - acolbeg[j]);
  int64_t slot = 0;
  int32_t q = 0;
  for (int32_t k = 0; k < K; k++) {
    SYSENV_ASSERT(env, conetype[k] >= 0 && conetype[k] <= 6);
    conerec &cr = r.cones[k];
    cr.type = kConeCode[conetype[k]];
    cr.size = coneend[k] - conebeg[k];
    cr.slotbeg = slot;
    cr.alpha = nullptr;
    cr.numalpha = 0;
    if (conetype[k] == LRX_CT_PPOW || conetype[k] == LRX_CT_DPOW) {
      const double a = conepar ? conepar[k] : 0.0;
      r.alphas[2 * q] = a;
      r.alphas[2 * q + 1] = 1.0 - a;
      // A cone of fewer than two members says only that its members are
      // non-negative: it takes as many parameters as it has members.
      cr.numalpha = cr.size < 2 ? cr.size : 2;
      cr.alpha = r.alphas + 2 * q;
      q++;
    }
    for (int32_t i = conebeg[k]; i < coneend[k]; i++, slot++) {
      r.slotexpr[slot] = slot;
      r.exprbeg[slot] = slot;
      r.exprlen[slot] = 1;
      r.termsub[slot] = conemember[i];
      r.termval[slot] = 1.0;
      r.exprconst[slot] = 0.0;
    }
  }
  *solsta = 17;
  int32_t status = conic_buildcanonical(env, pool, math, m, n, p, cfix, barvardim, K, cc ? cc : r.rowaux, c, barc, acolbeg,
                                        r.acollen, acolsub, acolval, bara, r.conflags, lc, uc, r.varflags, lx, ux,
                                        r.cones, r.slotexpr, nmem, r.exprbeg, r.exprlen, r.termsub, r.termval,
                                        r.exprconst, &r.w, &r.cn);
  if (status == 0 && r.cn) {
    canonical *cn = r.cn;
    const int32_t cm = cn->numcon, cnv = cn->numvar;
    // The canonical matrix by columns with sorted rows (a double transpose) and its transpose.
    r.colends = SYSENV_ALLOC(env, int64_t, (int64_t)cnv + 1);
    if (!r.colends) status = 1;
    if (status == 0) {
      for (int32_t j = 0; j < cnv; j++) r.colends[j] = cn->acolbeg[j] + cn->acollen[j];
      r.view = spmat_wrap(env, math, cnv, cm, cnv, cm, 0, cn->numanz, cn->acolbeg, r.colends, cn->acolsub,
                          cn->acolval);
      if (!r.view || !spmat_transpose(r.view, nullptr, 0, 0, &r.at)) status = 1;
    }
    if (status == 0) {
      SYSENV_ASSERT(env, spmat_transpose(r.at, nullptr, 0, 1, &r.view) != 0);
      intpntparam ip;
      optconic_intpntparam(par, dual, &ip);
      // The gap test measures the gap relative to the caller's objective, its
      // constant included: the constant of the problem solved, which presolve,
      // the dual formulation and the canonical form move, besides the one the
      // caller keeps out of the road (a presolved dual whose constant was 260
      // times its objective passed the gap test 2.5e-6 off its optimum).
      ip.objfix += cn->cfix;
      // The termination test holds the residuals' first-order objective
      // error to the gap tolerance (intpntco_checkterm), which kept linear
      // and quadratic problems from ending with objectives and bounds off
      // in the caller's units (woodw, cycle, pilot87, dfl001 1.6e-6 to 3e-6
      // off; QSCTAP2, QETAMACR, PRIMALC1, QSHARE2B bounds 1.5e-7 short when
      // held to ten times), and in the dual form is the mapped pair's gap,
      // which optconic_optimumholds checks (fit1p, fit2p). A semidefinite problem,
      // solved in its primal form, is held to ten times: its primal may have
      // no interior point (gpp100: e'Xe = 0 with X psd), so that its dual
      // optimal set is unbounded and y'r_p falls no faster than the residual;
      // ten times keeps the objective a tenth of the accuracy asked of an
      // optimum (1e-6) and spares gpp100 eleven iterations.
      if (p > 0) ip.objerrfactor = 10.0;
      ipstat is{};
      int32_t cc[6], g1[6];
      for (int32_t t = 0; t < 6; t++) {
        cc[t] = cn->conetypecount[t];
        g1[t] = cn->conetypeplain[t];
      }
      intpnt(env, pool, zpool, math, taskname, &ip, cn->cfix, cm, cn->numcone, cnv, cn->numbarvar, cn->numloli,
             cn->numrali, cn->numloco, cn->numupco, cn->numraco, cn->numfxco, cc, g1,
             cn->numcone > 0 ? cn->conebeg : nullptr, cn->numlocok, cn->numupcok, cn->numracok, cn->numfxcok,
             cn->conebndbeg, cn->conefxbeg, cn->fxcol, cn->conememberbeg, cn->conemember, cn->conealpha,
             cn->barvardim, cn->c, cn->barc, r.view, r.at, cn->bara, cn->b, cn->bndval, cn->fxval, &cn->prosta,
             &cn->solsta, cn->skbnd, cn->skcone, cn->xx, cn->barx, cn->xbnd, cn->y, cn->sbnd, cn->sfx, cn->sx,
             cn->bars, cn->ybnd, &is, pdata, optconic_intpntprogress);
      // Codes that leave a solution to map back go on; the others (out of
      // space and the internal failures of the method) end the road.
      const int32_t res = is.resp;
      if (res == 1) {
        status = 1;
      } else {
        const int32_t t = conic_loadcanonicalsol(cn, r.w);
        status = t != 0 ? t : res;
      }
    }
  }
  if (status != 1) {
    int32_t mapped = 0;
    if (K > 0) {
      r.conestatus = SYSENV_CALLOC(env, int32_t, K);
      r.slotoff = SYSENV_ALLOC(env, int64_t, K + 1);
      r.conedual = dbl(nmem + 1);
      if (!r.conestatus || !r.slotoff || !r.conedual) mapped = 1;
      if (mapped == 0) {
        r.slotoff[0] = 0;
        for (int32_t k = 0; k < K; k++) r.slotoff[k + 1] = r.slotoff[k] + (coneend[k] - conebeg[k]);
      }
    }
    if (mapped == 0)
      mapped = conic_mapbacksol(r.w, prosta, solsta, skc, xc, y, slc, suc, skx, xx, slx, sux, barx, bars,
                                r.conestatus, r.slotoff, r.conedual);
    if (mapped == 0) {
      stat->solwritten = 1;
      SYSENV_ASSERT(env, *solsta < 17);
      if (K > 0) {
        for (int32_t j = 0; j < n; j++) snx[j] = 0.0;
        for (int32_t k = 0; k < K; k++) {
          skn[k] = optconic_conekey(r.conestatus[k]);
          for (int32_t i = conebeg[k]; i < coneend[k]; i++) snx[conemember[i]] = r.conedual[r.slotoff[k] + i - conebeg[k]];
        }
      }
    } else {
      status = mapped;
    }
  }
  if (status == 1 || *solsta >= 17) *solsta = 0;
  return status;
}

// The evaluation of a solution mapped back from the dual form into v:
// primal objective, bound, cone and equality infeasibility, then the same of
// the dual side. False when it could not be measured.
bool evalmapped(sysenv *env, bufenv *pool, mathenv *math, int32_t m, int32_t n, int32_t K, double cfix,
                const double *c, const int64_t *acolbeg, const int64_t *acolend, const int32_t *acolsub,
                const double *acolval, const int32_t *bkc, const double *blc, const double *buc, const int32_t *bkx,
                const double *blx, const double *bux, const int32_t *conebeg, const int32_t *coneend,
                const int32_t *conetype, const double *conepar, const int32_t *conemember, int32_t solsta,
                const double *xc, const double *xx, const double *y, const double *slc, const double *suc,
                const double *slx, const double *sux, const double *snx, double v[8]) {
  for (int32_t k = 0; k < 8; k++) v[k] = 0.0;
  return optconic_evalsolution(env, pool, math, m, n, 0, K, cfix, 1.0, nullptr, c, nullptr, acolbeg, acolend, acolsub,
                               acolval, nullptr, bkc, blc, buc, bkx, blx, bux, conebeg, coneend, conetype, conepar,
                               conemember, nullptr, solsta, xc, xx, nullptr, y, slc, suc, slx, sux,
                               K > 0 ? snx : nullptr, nullptr, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                               &v[7]) == 0;
}

// The primal and dual objectives of a solution (the gap test's terms: the
// objective shift added) into obj[0], obj[1]; false when they could not be
// had (out of space).
bool objectives(sysenv *env, bufenv *pool, mathenv *math, const conicparam *par, int32_t m, int32_t n, int32_t K,
                double cfix, const double *cc, const double *c, const int64_t *acolbeg, const int64_t *acolend,
                const int32_t *acolsub, const double *acolval, const int32_t *bkc, const double *blc,
                const double *buc, const int32_t *bkx, const double *blx, const double *bux, const int32_t *conebeg,
                const int32_t *coneend, const int32_t *conetype, const double *conepar, const int32_t *conemember,
                int32_t solsta, const double *xc, const double *xx, const double *y, const double *slc,
                const double *suc, const double *slx, const double *sux, const double *snx, double obj[2]) {
  obj[0] = obj[1] = 0.0;
  if (optconic_evalsolution(env, pool, math, m, n, 0, K, cfix, 1.0, cc, c, nullptr, acolbeg, acolend, acolsub,
                            acolval, nullptr, bkc, blc, buc, bkx, blx, bux, conebeg, coneend, conetype, conepar,
                            conemember, nullptr, solsta, xc, xx, nullptr, y, slc, suc, slx, sux, K > 0 ? snx : nullptr,
                            nullptr, &obj[0], nullptr, nullptr, nullptr, &obj[1], nullptr, nullptr, nullptr) != 0)
    return false;
  obj[0] += par->objfix, obj[1] += par->objfix;
  return true;
}

// Presolve of the solve road: the object, its settings and the kept
// solution, over the road's own copies of the problem: the objective, the
// bound keys and bounds (absent sides as the infinite stand-ins presolve
// reads), a zero constraint constant vector, the working copy of A with room
// for the fill of the reductions, and the cone lists compacted. Presolve
// reduces the copies in place; the caller's arrays are only read.
struct roadpresolve {
  sysenv *env;
  mathenv *math;
  prslv *obj = nullptr;
  prslvpar par{};
  prslvsol sol{};
  spmat *a = nullptr;
  double *real = nullptr;   // c (n), cc, blc, buc (m each), blx, bux (n each), cone parameters (K)
  int32_t *keys = nullptr;  // bkc (m), bkx (n), cone starts, ends and types (K each), members
  double *c = nullptr, *cc = nullptr, *blc = nullptr, *buc = nullptr, *blx = nullptr, *bux = nullptr;
  double *conepar = nullptr;
  int32_t *bkc = nullptr, *bkx = nullptr, *conebeg = nullptr, *coneend = nullptr, *conetype = nullptr;
  int32_t *conemember = nullptr;
  double cfix = 0.0;
  ~roadpresolve() {
    prslv_destroy(&obj);
    if (a) spmat_free(&a);
    if (real) math->freedbl(math, __FILE__, __LINE__, &real);
    if (keys) sysenv_free(env, __FILE__, __LINE__, keys);
  }
};

void presolvesettings(const conicparam *c, prslvpar *q) {
  prslv_setdefaults(q);
  q->loglevel = c->presolvelog > 0 ? c->presolvelog : 0;
  q->timing = c->timinglevel;
  q->presolveuse = c->presolveuse;
  q->lindepuse = c->lindepuse;
  q->lindepabswork = c->lindepabsworktrh;
  q->lindeprelwork = c->lindeprelworktrh;
  q->elimmaxtries = c->elimmaxnumtries;
  q->elimmaxfill = c->elimmaxfill;
  q->maxpass = c->maxnumpass;
  q->maxnumred = c->maxnumreductions;
  q->tolx = c->tolx;
  q->tols = c->tols;
  q->tolaij = c->tolaij;
  q->tolabslindep = c->tolabslindep;
  q->tolrellindep = c->tolrellindep;
}

// Makes the copies and the object and runs the reductions. Returns the
// status (1 when a copy cannot be made); P->obj is null when presolve did
// not run (the object could not be made) or failed (the data restored).
int32_t runpresolve(sysenv *env, bufenv *pool, mathenv *math, const conicparam *par, double cfix, int32_t m,
                    int32_t n, int32_t p, int32_t K, const double *c, const mosm *barc, const int64_t *acolbeg,
                    const int64_t *acolend, const int32_t *acolsub, const double *acolval, const mosm *bara,
                    const int32_t *bkc, const double *blc, const double *buc, const int32_t *bkx, const double *blx,
                    const double *bux, const int32_t *conebeg, const int32_t *coneend, const int32_t *conetype,
                    const double *conepar, const int32_t *conemember, const int32_t *barvardim, int32_t *prosta,
                    int32_t *solsta, int32_t *skc, int32_t *skx, int32_t *skn, double *xc, double *xx, double *barx,
                    double *y, double *slc, double *suc, double *slx, double *sux, double *snx, double *bars,
                    conicstat *stat, optconic_progressdata *pdata, roadpresolve *P) {
  P->obj = prslv_create(env, pool, math, m, n);
  if (!P->obj) return 0;  // the road goes on without presolve
  int64_t nmem = 0, nnz = 0, extent = 0;
  for (int32_t k = 0; k < K; k++) nmem += coneend[k] - conebeg[k];
  for (int32_t j = 0; j < n; j++) {
    nnz += acolend[j] - acolbeg[j];
    if (acolend[j] > extent) extent = acolend[j];
  }
  P->real = math->callocdbl(math, __FILE__, __LINE__, 3 * (int64_t)n + 3 * (int64_t)m + K + 1);
  P->keys = SYSENV_ALLOC(env, int32_t, (int64_t)m + n + 3 * (int64_t)K + nmem + 1);
  spmat *given = spmat_wrap(env, math, n, m, n, m, 0, extent, const_cast<int64_t *>(acolbeg),
                            const_cast<int64_t *>(acolend), const_cast<int32_t *>(acolsub),
                            const_cast<double *>(acolval));
  if (given) P->a = spmat_clone(given, optconic_acapacity(m, nnz));
  if (given) spmat_free(&given);
  if (!P->real || !P->keys || !P->a) {
    prslv_destroy(&P->obj);
    return 1;
  }
  if (!spmat_setcapacity(P->a, spmat_getalloc(P->a) - m))
    sysenv_fatalerror(env, __FILE__, __LINE__, "Could not hold back the working copy's capacity");
  P->c = P->real, P->cc = P->c + n, P->blc = P->cc + m, P->buc = P->blc + m, P->blx = P->buc + m;
  P->bux = P->blx + n, P->conepar = P->bux + n;
  P->bkc = P->keys, P->bkx = P->bkc + m, P->conebeg = P->bkx + n, P->coneend = P->conebeg + K;
  P->conetype = P->coneend + K, P->conemember = P->conetype + K;
  for (int32_t j = 0; j < n; j++) P->c[j] = c[j];
  auto sides = [](int32_t count, const int32_t *bk, const double *bl, const double *bu, int32_t *wk, double *wl,
                  double *wu) {
    for (int32_t i = 0; i < count; i++) {
      wk[i] = bk[i];
      wl[i] = haslower(bk[i]) ? bl[i] : -PRSLV_INF;
      wu[i] = hasupper(bk[i]) ? bu[i] : PRSLV_INF;
    }
  };
  sides(m, bkc, blc, buc, P->bkc, P->blc, P->buc);
  sides(n, bkx, blx, bux, P->bkx, P->blx, P->bux);
  int32_t pos = 0;
  for (int32_t k = 0; k < K; k++) {
    const int32_t d = coneend[k] - conebeg[k];
    P->conebeg[k] = pos;
    P->coneend[k] = pos + d;
    P->conetype[k] = conetype[k];
    P->conepar[k] = conepar ? conepar[k] : 0.0;
    ivector_copyi32(d, conemember + conebeg[k], P->conemember + pos);
    pos += d;
  }
  presolvesettings(par, &P->par);
  prslv *o = P->obj;
  o->numcon = m, o->numvar = n, o->numbarvar = p, o->numcone = K;
  o->barvardim = const_cast<int32_t *>(barvardim);
  o->cc = P->cc, o->cx = P->c, o->barc = const_cast<mosm *>(barc), o->cfix = cfix;
  o->acol = P->a, o->bara = const_cast<mosm *>(bara);
  o->bkc = P->bkc, o->blc = P->blc, o->buc = P->buc, o->bkx = P->bkx, o->blx = P->blx, o->bux = P->bux;
  o->conebeg = P->conebeg, o->coneend = P->coneend, o->conetype = P->conetype, o->conesub = P->conemember;
  prslvsolblock &b = P->sol.itr;
  b.wanted = 1;
  b.skc = skc, b.skx = skx, b.xc = xc, b.xx = xx, b.y = y, b.slc = slc, b.suc = suc, b.slx = slx, b.sux = sux;
  b.snx = K > 0 ? snx : nullptr, b.barx = barx, b.bars = bars;
  int32_t r = reduce_presolve(&P->par, o, &P->sol, &stat->presolvestat, pdata, optconic_presolveprogress, nullptr,
                              nullptr);
  if (r == 36) r = 0;  // a refused reduction leaves a consistent problem
  P->cfix = o->cfix;
  if (stat->presolvestat.prosta != 0) {
    // Settled by presolve alone, which wrote the solution; the rows'
    // activities are left to postsolve.
    stat->solwritten = 1;
    *prosta = P->sol.itr.prosta;
    *solsta = P->sol.itr.solsta;
    for (int32_t k = 0; k < K; k++) skn[k] = LRX_SK_UNK;
    if (stat->presolvestat.prosta == 1)
      for (int32_t i = 0; i < m; i++) xc[i] = 0.0;
  }
  if (!spmat_setcapacity(P->a, spmat_getalloc(P->a)))
    sysenv_fatalerror(env, __FILE__, __LINE__, "Could not give the working copy its capacity back");
  if (r != 0) {
    unreduce_restore(&P->par, o);
    prslv_destroy(&P->obj);
  }
  return r;
}

// The solve road: the hot-start evaluation, presolve when asked for, the
// canonical form and the interior-point solve of what presolve left, and
// postsolve of the solution into the caller's arrays.
int32_t solve(sysenv *env, bufenv *pool, bufenv *zpool, mathenv *math, const char *taskname, double cfix,
              const conicparam *par, int32_t m, int32_t n, int32_t p, int32_t K, const double *c, const mosm *barc,
              const int64_t *acolbeg, const int64_t *acolend, const int32_t *acolsub, const double *acolval,
              const mosm *bara, const int32_t *bkc, const double *blc, const double *buc, const int32_t *bkx,
              const double *blx, const double *bux, const int32_t *conebeg, const int32_t *coneend,
              const int32_t *conetype, const double *conepar, const int32_t *conemember, const int32_t *barvardim,
              int32_t *prosta, int32_t *solsta, int32_t *skc, int32_t *skx, int32_t *skn, double *xc, double *xx,
              double *barx, double *y, double *slc, double *suc, double *slx, double *sux, double *snx, double *bars,
              conicstat *stat, optconic_progressdata *pdata, int32_t dual) {
  sysenv_walltime(env, &stat->starttime);
  if (K > 0) SYSENV_ASSERT(env, skn != nullptr);
  // The solution given for a hot start, evaluated as the caller gave it.
  if (par->hotstartprimal || par->hotstartdual) {
    double v[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    if (optconic_evalsolution(env, pool, math, m, n, p, K, cfix, 1.0, nullptr, c, barc, acolbeg, acolend, acolsub,
                              acolval, bara, bkc, blc, buc, bkx, blx, bux, conebeg, coneend, conetype, conepar,
                              conemember, barvardim, 0, xc, xx, barx, y, slc, suc, slx, sux, snx, bars, &v[0], &v[1],
                              &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]) == 0) {
      sysenv_printf(env, "Primal - Obj: %-18.6e BI: %-12.2e EI: %-12.2e CI: %-12.2e\n", v[0], v[1], v[3], v[2]);
      sysenv_printf(env, "Dual   - Obj: %-18.6e BI: %-12.2e EI: %-12.2e CI: %-12.2e\n", v[4], v[5], v[7], v[6]);
    }
  }
  *prosta = *solsta = 0;
  if (par->presolveuse == 0)
    return solvecanonical(env, pool, zpool, math, taskname, cfix, par, m, n, p, K, nullptr, c, barc, acolbeg,
                          acolend, acolsub, acolval, bara, bkc, blc, buc, bkx, blx, bux, conebeg, coneend, conetype,
                          conepar, conemember, barvardim, prosta, solsta, skc, skx, skn, xc, xx, barx, y, slc, suc,
                          slx, sux, snx, bars, stat, pdata, dual);
  roadpresolve P{env, math};
  int32_t status = runpresolve(env, pool, math, par, cfix, m, n, p, K, c, barc, acolbeg, acolend, acolsub, acolval,
                               bara, bkc, blc, buc, bkx, blx, bux, conebeg, coneend, conetype, conepar, conemember,
                               barvardim, prosta, solsta, skc, skx, skn, xc, xx, barx, y, slc, suc, slx, sux, snx,
                               bars, stat, pdata, &P);
  if (status != 0) return status;
  if (!P.obj)
    return solvecanonical(env, pool, zpool, math, taskname, cfix, par, m, n, p, K, nullptr, c, barc, acolbeg,
                          acolend, acolsub, acolval, bara, bkc, blc, buc, bkx, blx, bux, conebeg, coneend, conetype,
                          conepar, conemember, barvardim, prosta, solsta, skc, skx, skn, xc, xx, barx, y, slc, suc,
                          slx, sux, snx, bars, stat, pdata, dual);
  if (*prosta == 0) {
    const spmat *a = P.a;
    status = solvecanonical(env, pool, zpool, math, taskname, P.cfix, par, m, n, p, K, P.cc, P.c, barc, a->beg,
                            a->end, a->sub, a->val, bara, P.bkc, P.blc, P.buc, P.bkx, P.blx, P.bux, P.conebeg,
                            P.coneend, P.conetype, P.conepar, P.conemember, barvardim, prosta, solsta, skc, skx, skn,
                            xc, xx, barx, y, slc, suc, slx, sux, snx, bars, stat, pdata, dual);
  }
  // Postsolve of a solution (also the last one of a run cut short); a stop
  // asked for, or a road without a solution, leaves none.
  const bool due = status == 0 || status == 4 || status == 5 || status == 8 || status == 9 || status == 10;
  // Postsolve moves every constant it takes out of the objective back in, so
  // a restored optimum has the objectives the reduced one had, up to
  // rounding. Along a chain of singleton rows, though, each link takes its
  // row's dual from the next one's times its coefficient ratio, and the
  // reduced dual error comes back multiplied by the product of the ratios:
  // duals that satisfy each dual row to its own rounding yet price the rows
  // at an objective far from the optimum. So an optimum (status 0, or 8 at
  // the near tolerance) whose primal or dual objective moved by more than the
  // gap tolerance through postsolve is solved again without presolve; the
  // dual form is measured so as well, in its own terms, before its answer is
  // mapped back. (Semidefinite terms are not measured here.)
  const bool measure = p == 0 && (status == 0 || status == 8) && *solsta == LRX_SOL_STA_OPTIMAL;
  double reduced[2] = {0.0, 0.0};
  const bool measured = measure && objectives(env, pool, math, par, m, n, K, P.cfix, P.cc, P.c, P.a->beg, P.a->end,
                                              P.a->sub, P.a->val, P.bkc, P.blc, P.buc, P.bkx, P.blx, P.bux, P.conebeg,
                                              P.coneend, P.conetype, P.conepar, P.conemember, *solsta, xc, xx, y, slc,
                                              suc, slx, sux, snx, reduced);
  const int32_t ended = status;
  int32_t post = 0;
  if (due) {
    post = postsolv_postsolve(&P.par, P.obj, &stat->presolvestat, *prosta, *solsta, skc, skx, xc, xx, y, slc, suc, slx,
                              sux, K > 0 ? snx : nullptr);
    if (status == 0) status = post;
  } else {
    *solsta = 0;
  }
  unreduce_restore(&P.par, P.obj);
  double restored[2] = {0.0, 0.0};
  if (measured && post == 0 &&
      objectives(env, pool, math, par, m, n, K, cfix, nullptr, c, acolbeg, acolend, acolsub, acolval, bkc, blc, buc,
                 bkx, blx, bux, conebeg, coneend, conetype, conepar, conemember, *solsta, xc, xx, y, slc, suc, slx,
                 sux, snx, restored)) {
    // Relative to 1 + the smaller objective, not to the gap test's unit
    // 1 / objscale: HS268's near-optimal end, its objective near 0 in the
    // quadratic road's scaling, moves by 1.3 times the near tolerance against
    // that unit through rounding alone.
    const double tol = (ended == 0 ? 1.0 : par->nearrel) * par->tolrelgap;
    bool kept = true;
    for (int32_t k = 0; k < 2; k++)
      kept = kept && std::fabs(restored[k] - reduced[k]) <=
                         tol * (1.0 + std::fmin(std::fabs(restored[k]), std::fabs(reduced[k])));
    if (!kept) {
      *prosta = *solsta = 0;
      status = solvecanonical(env, pool, zpool, math, taskname, cfix, par, m, n, p, K, nullptr, c, barc, acolbeg,
                              acolend, acolsub, acolval, bara, bkc, blc, buc, bkx, blx, bux, conebeg, coneend,
                              conetype, conepar, conemember, barvardim, prosta, solsta, skc, skx, skn, xc, xx, barx,
                              y, slc, suc, slx, sux, snx, bars, stat, pdata, dual);
    }
  }
  return status;
}

// Whether a certificate of the problem (status 5 primal, 6 dual
// infeasibility) is one by its own arithmetic: its objective of the right
// sign and its violations within the near tolerance of the infeasibility
// test, relative to that objective. Any other status holds.
bool certificateholds(sysenv *env, bufenv *pool, mathenv *math, const conicparam *par, int32_t m, int32_t n, int32_t K,
                      const double *c, const int64_t *acolbeg, const int64_t *acolend, const int32_t *acolsub,
                      const double *acolval, const int32_t *bkc, const double *blc, const double *buc,
                      const int32_t *bkx, const double *blx, const double *bux, const int32_t *conebeg,
                      const int32_t *coneend, const int32_t *conetype, const double *conepar,
                      const int32_t *conemember, int32_t solsta, const double *xc, const double *xx, const double *y,
                      const double *slc, const double *suc, const double *slx, const double *sux, const double *snx) {
  if (solsta != LRX_SOL_STA_PRIM_INFEAS_CER && solsta != LRX_SOL_STA_DUAL_INFEAS_CER) return true;
  double v[8];
  if (!evalmapped(env, pool, math, m, n, K, 0.0, c, acolbeg, acolend, acolsub, acolval, bkc, blc, buc, bkx, blx, bux,
                  conebeg, coneend, conetype, conepar, conemember, solsta, xc, xx, y, slc, suc, slx, sux, snx, v))
    return true;  // not measured: the status stands
  const double tol = par->nearrel * par->tolinfeas;
  const bool primal = solsta == LRX_SOL_STA_DUAL_INFEAS_CER;  // a primal ray
  const double obj = primal ? -v[0] : v[4];
  const double viol = primal ? std::fmax(v[1], std::fmax(v[2], v[3])) : std::fmax(v[5], std::fmax(v[6], v[7]));
  return obj > 0.0 && viol <= tol * obj;
}

}  // namespace

// Whether an optimal solution mapped back from the dual form is an optimum
// of the caller's problem. The method tests the dual problem in its own
// scaling: a dual row that the scaling divided by a large factor passes with
// a residual as large in the caller's units (sierra: 0.41 on a cost of 0.41
// whose column holds 1e5, the row scaled by 2^17), and where the objective is
// small beside the costs (the quadratic road scales it so) rows off by a few
// 1e-6 let the objective settle far above the optimum (DUALC1). So the
// mapped pair is measured in the caller's terms as the termination test
// measures an iterate: its primal and dual infeasibilities against the
// feasibility tolerances and its relative gap against the gap tolerance.
// An infeasibility is relative to the larger of 2 + the size of its side
// (the largest bound or primal value, the largest cost or dual value; the
// termination test's 2 + norm) and the size of the objective, which decides
// whether the gap proves the objective. An ordinary end (status 0) is held
// to the tolerances, a near-optimal one (status 8) to the near tolerances.
// A measure that cannot be taken (out of space) leaves the status.
bool optconic_optimumholds(sysenv *env, bufenv *pool, mathenv *math, const conicparam *par, int32_t status,
                           int32_t m, int32_t n, int32_t K, double cfix, const double *c, const int64_t *acolbeg,
                           const int64_t *acolend, const int32_t *acolsub, const double *acolval, const int32_t *bkc,
                           const double *blc, const double *buc, const int32_t *bkx, const double *blx,
                           const double *bux, const int32_t *conebeg, const int32_t *coneend,
                           const int32_t *conetype, const double *conepar, const int32_t *conemember,
                           int32_t solsta, const double *xc, const double *xx, const double *y, const double *slc,
                           const double *suc, const double *slx, const double *sux, const double *snx) {
  if (solsta != LRX_SOL_STA_OPTIMAL) return true;
  double v[8];
  if (!evalmapped(env, pool, math, m, n, K, cfix, c, acolbeg, acolend, acolsub, acolval, bkc, blc, buc, bkx, blx, bux,
                  conebeg, coneend, conetype, conepar, conemember, solsta, xc, xx, y, slc, suc, slx, sux, snx, v))
    return true;
  double psize = 0.0, dsize = 0.0;
  // Item i of a side: its bounds and value, its bound duals and its other
  // dual values (y for a row; the cost and the cone dual for a variable).
  auto item = [&](int32_t bk, double bl, double bu, double x, double sl, double su, double other) {
    if (haslower(bk)) psize = std::fmax(psize, std::fabs(bl));
    if (hasupper(bk)) psize = std::fmax(psize, std::fabs(bu));
    psize = std::fmax(psize, std::fabs(x));
    dsize = std::fmax(dsize, std::fmax(std::fmax(std::fabs(sl), std::fabs(su)), other));
  };
  // With a near-optimal end (below) the same walk gathers how far the
  // residuals can move the objective: sum |x_j| |dual residual_j| and the
  // 1-norms of the duals that the primal violations meet.
  const bool near = status != 0;
  double shift = 0.0, ynorm = 0.0, bnorm = 0.0, knorm = 0.0;
  for (int32_t j = 0; j < n; j++) {
    item(bkx[j], blx[j], bux[j], xx[j], slx[j], sux[j],
         std::fmax(std::fabs(c[j]), K > 0 ? std::fabs(snx[j]) : 0.0));
    if (near) {
      shift += std::fabs(xx[j]) *
               std::fabs(optconic_dualresidual(j, c[j], acolbeg, acolend, acolsub, acolval, y, slx, sux,
                                               K > 0 ? snx : nullptr));
      bnorm += std::fabs(slx[j]) + std::fabs(sux[j]);
      if (K > 0) knorm += std::fabs(snx[j]);
    }
  }
  for (int32_t i = 0; i < m; i++) {
    item(bkc[i], blc[i], buc[i], xc[i], slc[i], suc[i], std::fabs(y[i]));
    if (near) {
      ynorm += std::fabs(y[i]);
      bnorm += std::fabs(slc[i]) + std::fabs(suc[i]);
    }
  }
  const double f = status == 0 ? 1.0 : par->nearrel;
  const double one = par->objscale != 0.0 ? 1.0 / std::fabs(par->objscale) : 1.0;
  const double pobj = v[0] + par->objfix, dobj = v[4] + par->objfix, osize = std::fabs(pobj) + one;
  const double pviol = std::fmax(v[1], std::fmax(v[2], v[3])), dviol = std::fmax(v[5], std::fmax(v[6], v[7]));
  const double gap = std::fabs(pobj - dobj) / (std::fmin(std::fabs(pobj), std::fabs(dobj)) + one);
  // A feasibility tolerance of 0 or below skips its test, as in the method.
  if (!((par->tolpfeas <= 0.0 || pviol <= f * par->tolpfeas * std::fmax(2.0 + psize, osize)) &&
        (par->toldfeas <= 0.0 || dviol <= f * par->toldfeas * std::fmax(2.0 + dsize, osize)) &&
        gap <= f * par->tolrelgap))
    return false;
  if (status == 0) return true;
  // At the near tolerances both sides may be off by so much relative to the
  // large costs and bounds that the gap no longer proves the objective
  // (DUALC1 with presolve: 2.2 above its optimum; greenbea 1.3e-3 above it,
  // its mapped objectives agreeing to 1e-8). How far the residuals can move
  // the objective is bounded by sum |x_j| |dual residual_j| and by the
  // primal violations times their duals: row by row, sum |y_i| |(A x)_i -
  // xc_i| (each row's violation meets its own dual; the 1-norm of y times
  // the largest violation bounds it, 1e4 times as large on db_shear_wall,
  // and stands in when the activities cannot be had), and the 1-norms of
  // the bound and cone duals times the largest bound and cone violations;
  // that bound must stay within the near gap as well.
  double rowshift = v[3] * ynorm;
  if (m > 0) {
    double *ax = math->callocdbl(math, __FILE__, __LINE__, m);
    if (ax) {
      optconic_addactivities(n, acolbeg, acolend, acolsub, acolval, xx, ax);
      double sum = 0.0;
      for (int32_t i = 0; i < m; i++) sum += std::fabs(y[i]) * std::fabs(ax[i] - xc[i]);
      math->freedbl(math, __FILE__, __LINE__, &ax);
      rowshift = sum;
    }
  }
  shift += rowshift + v[1] * bnorm + v[2] * knorm;
  return shift <= f * par->tolrelgap * osize;
}



int32_t optconic_setdefaults(conicparam *p) {
  *p = conicparam{};
  p->maxiter = 200;
  p->solveform = 1;
  p->offcoltrh = 30;
  p->scaling = 1;
  p->nearrel = 1.0;
  p->objscale = 1.0;
  p->objfix = 0.0;
  p->maxpivtol = 1e-10;
  p->tolpfeas = 1e-10;
  p->toldfeas = 1e-10;
  p->tolrelgap = 1e-8;
  p->tolmured = 1e-8;
  p->tolinfeas = 1e-8;
  p->tolpath = 1e-8;
  p->tolstepsize = 1e-10;
  p->startpoint = 1;
  p->tolpsafe = 1.0;
  p->toldsafe = 1.0;
  p->tolrelstep = 0.9999;
  p->maxnumcor = -1;
  p->purify = 1;
  p->elimmaxnumtries = -1;
  p->elimmaxfill = -1;
  p->maxnumreductions = -1;
  p->tolx = 1e-6;
  p->tols = 1e-6;
  p->tolaij = 1e-12;
  p->tolabslindep = 1e-6;
  p->tolrellindep = 1e-10;
  p->presolvetol1 = 1e-8;
  p->presolvetol2 = 0.01;
  return 0;
}

int32_t optconic_conekey(int32_t status) {
  return status == 0 ? LRX_SK_UNK : (status == 7 ? LRX_SK_SUPBAS : LRX_SK_LOW);
}

int64_t optconic_acapacity(int32_t m, int64_t nonzeros) { return nonzeros + m + nonzeros / 3; }

int32_t optconic_optimize(sysenv *env, bufenv *pool, bufenv *zpool, mathenv *math, threading *,
                          const char *taskname, double cfix, const conicparam *par, int32_t numcon, int32_t numvar,
                          int32_t numbarvar, int32_t numcone, const double *c, const mosm *barc,
                          const int64_t *acolbeg, const int64_t *acolend, const int32_t *acolsub,
                          const double *acolval, int64_t, int64_t, const mosm *bara, const int32_t *bkc,
                          const double *blc, const double *buc, const int32_t *bkx, const double *blx,
                          const double *bux, const int32_t *conebeg, const int32_t *coneend, const int32_t *conetype,
                          const double *conepar, const int32_t *conemember, const int32_t *barvardim,
                          int32_t warmstart, int32_t *prosta, int32_t *solsta, int32_t *skc, int32_t *skx,
                          int32_t *skn, double *xc, double *xx, double *barx, double *y, double *slc, double *suc,
                          double *slx, double *sux, double *snx, double *bars, conicstat *stat, void *handle,
                          optconic_progressfn progress) {
  optconic_progressdata pdata{env, stat, handle, progress};
  for (bigint &b : stat->counter) bigint_zero(&b);
  if (progress) (void)progress(handle, 4, stat);
  sysenv_walltime(env, &stat->starttime);
  stat->dualsolved = 0;
  int32_t answer = 0;
  int32_t status = optconic_choosedual(env, par, numcon, numvar, numbarvar, numcone, acolbeg, acolend, acolsub, bkc,
                                       bkx, conebeg, coneend, conetype, conemember, &answer);
  if (status == 0 && answer >= 0) {
    status = solve(env, pool, zpool, math, taskname, cfix, par, numcon, numvar, numbarvar, numcone, c, barc, acolbeg,
                   acolend, acolsub, acolval, bara, bkc, blc, buc, bkx, blx, bux, conebeg, coneend, conetype, conepar,
                   conemember, barvardim, prosta, solsta, skc, skx, skn, xc, xx, barx, y, slc, suc, slx, sux, snx,
                   bars, stat, &pdata, 0);
  } else if (status == 0) {
    optconic_dual d{};
    status = optconic_builddual(env, pool, math, numcon, numvar, numbarvar, cfix, numcone, c, acolbeg, acolend,
                                acolsub, acolval, bkc, blc, buc, bkx, blx, bux, conebeg, coneend, conetype, conepar,
                                conemember, warmstart, &d);
    if (status == 0) {
      stat->dualsolved = 1;
      int32_t dprosta = 0, dsolsta = 0;
      status = solve(env, pool, zpool, math, taskname, d.cfix, par, d.numcon, d.numvar, 0, d.numcone, d.c, nullptr,
                     d.colbeg, d.colend, d.sub, d.val, nullptr, d.bkc, d.blc, d.buc, d.bkx, d.blx, d.bux, d.conebeg,
                     d.coneend, d.conetype, d.conepar, d.conemember, nullptr, &dprosta, &dsolsta, d.skc, d.skx,
                     d.skn, d.xc, d.xx, nullptr, d.y, d.slc, d.suc, d.slx, d.sux, d.snx, nullptr, stat, &pdata, 1);
      optconic_mapdual(numcon, numvar, numcone, bkc, bkx, conebeg, coneend, conemember, &d, dprosta, dsolsta, prosta,
                       solsta, skc, skx, xc, xx, y, slc, suc, slx, sux, snx);
      // A stalled dual solve may end with a certificate that the near test
      // accepted in the dual's terms; mapped back it must still be one.
      if (status == 8 && !certificateholds(env, pool, math, par, numcon, numvar, numcone, c, acolbeg, acolend, acolsub,
                                           acolval, bkc, blc, buc, bkx, blx, bux, conebeg, coneend, conetype, conepar,
                                           conemember, *solsta, xc, xx, y, slc, suc, slx, sux, snx))
        *prosta = *solsta = 0;
      if ((status == 0 || status == 8) &&
          !optconic_optimumholds(env, pool, math, par, status, numcon, numvar, numcone, cfix, c, acolbeg, acolend,
                                 acolsub, acolval, bkc, blc, buc, bkx, blx, bux, conebeg, coneend, conetype, conepar,
                                 conemember, *solsta, xc, xx, y, slc, suc, slx, sux, snx)) {
        *prosta = *solsta = 0;
        status = 8;
      }
      if (numcone > 0)
        for (int32_t k = 0; k < numcone; k++) skn[k] = d.skn[k];
      stat->solwritten = 1;
    }
    optconic_freedual(env, math, &d);
  }
  sysenv_walltime(env, &stat->endtime);
  const int32_t r = progress ? progress(handle, 7, stat) : 0;
  return status != 0 ? status : r;
}

int32_t optconic_intpntprogress(void *data, int32_t code, ipstat *st) {
  optconic_progressdata *d = static_cast<optconic_progressdata *>(data);
  if (!d) return 0;
  conicstat *cs = d->stat;
  if (st) {
    const double pobj = ipstat_getdouble(st, 25), dobj = ipstat_getdouble(st, 26);
    const double pfeas = ipstat_getdouble(st, 11), dfeas = ipstat_getdouble(st, 12);
    if (cs->dualsolved == 0) {
      cs->pobj = pobj;
      cs->dobj = dobj;
      cs->pfeas = pfeas;
      cs->dfeas = dfeas;
    } else {
      cs->pobj = -dobj;
      cs->dobj = -pobj;
      cs->pfeas = dfeas;
      cs->dfeas = pfeas;
    }
    cs->gfeas = ipstat_getdouble(st, 13);
    cs->optstatus = ipstat_getdouble(st, 24);
    cs->mu = ipstat_getdouble(st, 27);
    for (size_t k = 0; k < sizeof kIntList / sizeof kIntList[0]; k++) cs->istat[k] = ipstat_getint(st, kIntList[k]);
    for (int32_t i = 0; i < 8; i++) cs->lstat[i] = ipstat_getwide(st, i);
    for (int32_t i : kCounterList) bigint_copy(&cs->counter[i], ipstat_getcounter(st, i));
    for (size_t k = 0; k < sizeof kTimerList / sizeof kTimerList[0]; k++)
      cs->time[k] = *ipstat_gettimer(st, kTimerList[k]);
  }
  return d->func ? d->func(d->handle, code, cs) : 0;
}

int32_t optconic_presolveprogress(void *data, int32_t code, prslvstat *) {
  optconic_progressdata *d = static_cast<optconic_progressdata *>(data);
  if (!d || !d->func) return 0;
  return d->func(d->handle, code, d->stat);
}

int32_t conicstat_ipint(const conicstat *stat, int32_t i) {
  const int32_t k = position(kIntList, i);
  return k < 0 ? 0 : stat->istat[k];
}
int64_t conicstat_ipwide(const conicstat *stat, int32_t i) { return i >= 0 && i < 8 ? stat->lstat[i] : 0; }
double conicstat_iptimer(const conicstat *stat, int32_t i) {
  const int32_t k = position(kTimerList, i);
  return k < 0 ? 0.0 : stat->time[k];
}
