// The linear interior-point driver: crossed ranges, the working copy of A, the internal problem,
// the homogeneous solve and the mapping back; the defaults of its settings and its progress
// adapters.
#include "optimize/optslv.h"

#include <cstdio>
#include <cstring>

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "homo/homslv.h"
#include "optimize/optconic.h"
#include "optimize/optdat.h"
#include "optimize/optslvbi.h"
#include "optimize/opttask.h"
#include "prslv/postsolv.h"
#include "prslv/reduce.h"

void optslv_setdefaults(optslvpar *p) {
  p->reportform = 0;
  p->solveform = 0;
  p->runsolver = 1;
  p->bimode = 1;
  p->bitolx = 1e-8;
  p->bitols = 1e-8;
  p->bitolaux1 = p->bitolaux2 = p->bitolaux3 = 1e-12;
  p->bilupivtol = 0.1;
  p->bilog = 1;
  p->bimaxiter = 10000;
  p->biflag1 = p->biflag2 = 0;
  p->maxiter = 200;
  p->loglevel = 1;
  p->auxlevel = 0;
  p->ordermethod = 0;
  p->offcoltrh = 30;
  p->tolaux1 = 1e-12;
  p->tolaux2 = p->tolaux3 = 1e-13;
  p->tolpath = 1e-8;
  p->tolrgap = 1e-8;
  p->tolpfeas = 1e-10;
  p->toldfeas = 1e-10;
  p->tolaux4 = 1e-8;
  p->tolmured = 1e-10;
  p->tolinfeas = 1e-8;
  p->tolstepsize = 1e-10;
  p->stepaux1 = 100.0;
  p->gammaaux1 = 0.1;
  p->gammaaux2 = 0.25;
  p->diffstep = 1;
  p->tolrelstep = 0.9999;
  p->startpoint = 0;
  p->tolpsafe = 1.0;
  p->toldsafe = 1.0;
  p->stepaux2 = 2.0;
  p->maxnumcor = -1;
  p->stepaux3 = 0.001;
  p->stepaux4 = 0.2;
  p->scaling = 0;
  p->keyaux1 = 0.1;
  p->keyaux2 = p->keyaux3 = p->keyaux4 = 100.0;
  p->presolveuse = 1;
  p->prslog = 0;
  p->prstolx = 1e-8;
  p->prstols = 1e-8;
  p->prstolaij = 1e-14;
  p->prstolabslindep = 1e-6;
  p->prstolrellindep = 1e-10;
  p->prstolaux1 = 1e-8;
  p->prstolaux2 = 0.1;
}

void optslv_copysolverinfo(optslvinf *inf, const homslvinf *h, int32_t dual) {
  inf->iter = h->iter;
  inf->phasetimes[0] = h->starttime;
  inf->phasetimes[1] = h->endtime;
  inf->phasetimes[2] = h->preptime;
  inf->phasetimes[3] = h->setuptime;
  inf->prosta = h->prosta;
  inf->solsta = h->solsta;
  // The dual form's primal is the task problem's dual.
  inf->pobj = dual ? h->dobj : h->pobj;
  inf->dobj = dual ? h->pobj : h->dobj;
  inf->pfeas = dual ? h->dfeas : h->pfeas;
  inf->dfeas = dual ? h->pfeas : h->dfeas;
  inf->cgap = h->cgap;
  inf->mu = h->mu;
  inf->gfeas = h->gfeas;
  inf->status = h->status;
  inf->refaux1 = h->refaux1;
  inf->refaux2 = h->refaux2;
  inf->numcon = h->numcon;
  inf->numvar = h->numvar;
  inf->numblo = h->numlow;
  inf->numbup = h->numupp;
  inf->numbfr = h->numcone;
  inf->numcone = inf->numconevar = 0;
  inf->factordim = h->factordim;
  inf->factordimdense = h->factordimdense;
  inf->factoraux1 = h->factoraux1;
  inf->factoraux2 = h->factoraux2;
  for (int32_t k = 0; k < 12; k++) bigint_copy(&inf->counters[k], &h->counters[k]);
  inf->orderaux = h->orderaux;
  inf->gporder = h->gporder;
  memcpy(inf->nzcounts, h->nzcounts, sizeof inf->nzcounts);
  memcpy(inf->timers, h->timers, sizeof inf->timers);
}

int32_t optslv_itercallback(void *handle, int32_t code, homslvinf *h) {
  optslvcb *cb = static_cast<optslvcb *>(handle);
  if (!cb || !cb->progress) return 0;
  if (!h) return cb->progress(cb->handle, (uint32_t)code, nullptr);
  SYSENV_ASSERT(cb->sys, h->resp < 37);
  cb->inf->resp = cb->inf->solverresp = h->resp;
  optslv_copysolverinfo(cb->inf, h, cb->inf->solvedual);
  return cb->progress(cb->handle, (uint32_t)code, cb->inf);
}

int32_t optslv_presolvecallback(void *handle, int32_t code, void *prsstat) {
  optslvcb *cb = static_cast<optslvcb *>(handle);
  if (!cb || !cb->progress) return 0;
  const bool withstats = prsstat && (code == 33 || code == 36 || code == 39);
  return cb->progress(cb->handle, (uint32_t)code, withstats ? cb->inf : nullptr);
}

namespace {

// Settings of the homogeneous solve from the driver's settings.
void solversettings(const optslvpar *p, const optdat *od, homslvpar *h) {
  *h = homslvpar{};
  homslv_setdefaults(h);
  snprintf(h->name, sizeof h->name, "%s", p->taskname);
  h->maxiter = p->maxiter;
  h->multithread = p->multithread;
  h->ordermethod = p->ordermethod;
  h->offcoltrh = p->offcoltrh;
  h->tolaux1 = p->tolaux1;
  h->tolaux2 = p->tolaux2;
  h->tolaux3 = p->tolaux3;
  h->tolaux4 = p->tolaux4;
  h->tolpath = p->tolpath;
  h->tolrgap = p->tolrgap;
  h->tolpfeas = p->tolpfeas;
  h->toldfeas = p->toldfeas;
  h->tolmured = p->tolmured;
  h->tolinfeas = p->tolinfeas;
  h->tolstepsize = p->tolstepsize;
  h->stepaux1 = p->stepaux1;
  h->stepaux2 = p->stepaux2;
  h->stepaux3 = p->stepaux3;
  h->stepaux4 = p->stepaux4;
  h->gammaaux1 = p->gammaaux1;
  h->gammaaux2 = p->gammaaux2;
  h->diffstep = p->diffstep;
  h->reguse = p->reguse;
  h->tolrelstep = p->tolrelstep;
  h->startpoint = p->startpoint;
  h->tolpsafe = p->tolpsafe;
  h->toldsafe = p->toldsafe;
  h->maxnumcor = p->maxnumcor;
  h->loglevel = p->loglevel;
  h->auxlevel = p->auxlevel;
  h->timinglevel = p->timinglevel;
  h->scaling = p->scaling;
  h->keyaux1 = p->keyaux1;
  h->keyaux2 = p->keyaux2;
  h->keyaux3 = p->keyaux3;
  h->keyaux4 = p->keyaux4;
  h->tightmode = p->bimode != 0 ? 1 : 0;
  h->objscale = od->dual ? -1.0 : 1.0;
}

// Whether basis identification follows a solve that ended with `status` and the solver's
// solution status `solsta`. A solve short of memory (1) or with a failed factorization (12) has
// no point to start from.
bool bidecision(const optslvpar *par, const optdat *od, int32_t status, int32_t solsta) {
  if (od->kind != 1 || par->bimode == 0 || status == 1 || status == 5 || status == 6 || status == 12) return false;
  if (status == 0) return par->bimode != 3 || (solsta != 5 && solsta != 6);
  if (par->bimode == 2) return (status == 4 && par->biignmaxiter) || (status == 8 && par->biignumerr);
  return true;
}

// Basis identification on the internal problem after the solve: its buffers in the record, the
// basic statuses in the view, the rows whose constraint ends basic in birows. Returns the result
// (0 when the basic view may be mapped back); *status takes it while it is 0.
int32_t identifybasis(const optslvpar *par, opttask *task, optdat *od, const homslvinf *hinf, solview *bas,
                      optslvinf *inf, int32_t *birows, int32_t *nbirows, optslv_biprogressfunc biprogress,
                      void *bihandle, int32_t *status) {
  sysenv *sys = task->sys;
  const int32_t m = od->numcon, n = od->numvar;
  od->bikeys = SYSENV_ALLOC(sys, int32_t, n);
  od->bix = SYSENV_ALLOC(sys, double, n);
  od->biy = SYSENV_ALLOC(sys, double, m);
  od->biaux1 = SYSENV_ALLOC(sys, double, n);
  od->biaux2 = SYSENV_ALLOC(sys, double, n);
  if ((m > 0 && (!birows || !od->biy)) || (n > 0 && (!od->bikeys || !od->bix || !od->biaux1 || !od->biaux2))) {
    inf->biok = 0;
    inf->biresp = 1;
    if (*status == 0) *status = 1;
    return 1;
  }
  inf->biok = 1;
  const int32_t r =
      optslv_basisid(sys, nullptr, task->menv, par, od->dual, m, od->cfix, n, od->numblo, od->numbup, od->numbfr,
                     od->colorder, od->c, od->at, od->a, od->b, od->bu, hinf->prosta, od->skcol, od->skub, od->x,
                     od->y, od->s, od->su, od->bikeys, od->bix, od->biy, od->biaux1, od->biaux2, nbirows, birows,
                     &inf->biinf, biprogress, bihandle);
  bas->prosta = inf->biinf.prosta;
  bas->solsta = inf->biinf.solsta;
  inf->biok = r == 0;
  inf->biresp = r;
  if (*status == 0) *status = r;
  return r;
}

// Builds the internal problem over the record (whose A is the working copy and whose row-wise
// copy is in place), solves it, identifies a basis when asked and maps the result back. Returns
// the status.
int32_t solveinternal(threading *pool, const optslvpar *par, opttask *task, solview *itr, optslvinf *inf,
                      solview *bas, optslvcb *cb, optslv_biprogressfunc biprogress, void *bihandle) {
  sysenv *sys = task->sys;
  optdat *od = nullptr;
  int32_t status = optdat_setup(par, task, itr, bas, &od);
  if (itr->prosta != 0) {
    optdat_free(&od);
    return status;
  }
  if (od && od->dual) inf->solvedual = 1;
  if (status != 0 || !od) {
    // Nothing to map: releasing the record gives the primal form's borrowed matrix back, and the
    // dual form owns its own.
    optdat_free(&od);
    return status != 0 ? status : 1;
  }
  inf->numcon = od->numcon;
  inf->numvar = od->numvar;
  homslvpar hp;
  solversettings(par, od, &hp);
  SYSENV_ASSERT(sys, od->kind == 1);
  SYSENV_ASSERT(sys, task->pool != nullptr);
  homslvinf hinf{};
  homslv_solve(sys, task->pool, task->zpool, task->menv, pool, &hp, od->cfix, od->numcon, od->numvar,
               od->numblo, od->numbup, od->numbfr, od->colorder, od->slackmap, od->c, od->at, od->a,
               od->b, od->bu, od->skcol, od->skub, od->x, od->xu, od->y, od->yu, od->s, od->su, &hinf, cb,
               optslv_itercallback);
  SYSENV_ASSERT(sys, hinf.resp < 37);
  inf->solverran = 1;
  status = inf->solverresp = hinf.resp;
  optslv_copysolverinfo(inf, &hinf, od->dual);
  itr->prosta = hinf.prosta;
  itr->solsta = hinf.solsta;
  // Short of memory or a failed factorization: the solver has no point to map back, and its
  // status keys may be half written.
  const bool nopoint = status == 1 || status == 12;
  int32_t *birows = nullptr, nbirows = 0;
  bool basic = false;
  if (bas && bidecision(par, od, status, hinf.solsta)) {
    birows = SYSENV_ALLOC(sys, int32_t, od->numcon > 0 ? od->numcon : 1);
    basic = identifybasis(par, task, od, &hinf, bas, inf, birows, &nbirows, biprogress, bihandle, &status) == 0;
  }
  if (bas && !basic) bas->prosta = bas->solsta = 0;
  if (nopoint) {
    itr->prosta = itr->solsta = 0;
  } else {
    const int32_t r = optdat_mapback(task, od, itr, basic ? bas : nullptr, nbirows, birows);
    if (status == 0) status = r;
  }
  if (birows) SYSENV_FREE(sys, birows);
  optdat_free(&od);
  return status;
}

}  // namespace

namespace {

// Presolve of the linear road: the object over the record's data and the working copy, the kept
// solution over the interior view, and the values of absent bound sides, which presolve writes as
// infinite stand-ins and the record must get back as it gave them.
struct roadpresolve {
  prslv *obj = nullptr;
  prslvpar par{};
  prslvsol sol{};
  double *sides = nullptr;  // blc, buc (m each), blx, bux (n each) as given
};

bool haslo(int32_t bk) { return optdat_bkhaslower(bk); }
bool hasup(int32_t bk) { return optdat_bkhasupper(bk); }

int32_t presolveprogress(void *cb, int32_t code, prslvstat *stat) { return optslv_presolvecallback(cb, code, stat); }

void presolvesettings(const optslvpar *p, prslvpar *q) {
  prslv_setdefaults(q);
  q->loglevel = p->prslog;
  q->timing = p->timinglevel;
  q->presolveuse = p->presolveuse;
  q->maxnumred = p->prsmaxnumred;
  q->lindepuse = p->prslindepuse;
  q->lindepabswork = p->prslindepabswork;
  q->lindeprelwork = p->prslindeprelwork;
  q->elimmaxtries = p->prselimmaxtries;
  q->elimmaxfill = p->prselimmaxfill;
  q->tolx = p->prstolx;
  q->tols = p->prstols;
  q->tolaij = p->prstolaij;
  q->tolabslindep = p->prstolabslindep;
  q->tolrellindep = p->prstolrellindep;
}

// Makes the object and runs "Reduce" on the record (whose A is the working copy). Returns the
// status; P->obj tells whether an object exists for postsolve and restore.
int32_t runpresolve(const optslvpar *par, opttask *task, solview *itr, optslvinf *inf, optslvcb *cb,
                    void *prshandle, void *prsfunc, roadpresolve *P) {
  sysenv *sys = task->sys;
  const int32_t m = task->numcon, n = task->numvar;
  P->obj = prslv_create(sys, task->pool, task->menv, m, n);
  P->sides = SYSENV_ALLOC(sys, double, 2 * (int64_t)m + 2 * (int64_t)n + 1);
  if (!P->obj || !P->sides) {
    prslv_destroy(&P->obj);
    if (P->sides) SYSENV_FREE(sys, P->sides);
    P->sides = nullptr;
    return 1;
  }
  inf->prsused = 1;
  presolvesettings(par, &P->par);
  double *s = P->sides;
  for (int32_t i = 0; i < m; i++) {
    s[i] = task->blc[i], s[m + i] = task->buc[i];
    if (!haslo(task->bkc[i])) task->blc[i] = -PRSLV_INF;
    if (!hasup(task->bkc[i])) task->buc[i] = PRSLV_INF;
  }
  for (int32_t j = 0; j < n; j++) {
    s[2 * m + j] = task->blx[j], s[2 * m + n + j] = task->bux[j];
    if (!haslo(task->bkx[j])) task->blx[j] = -PRSLV_INF;
    if (!hasup(task->bkx[j])) task->bux[j] = PRSLV_INF;
  }
  prslv *o = P->obj;
  o->numcon = m, o->numvar = n;
  o->cc = task->cc, o->cx = task->c, o->cfix = task->cfix, o->acol = task->a;
  o->bkc = task->bkc, o->blc = task->blc, o->buc = task->buc;
  o->bkx = task->bkx, o->blx = task->blx, o->bux = task->bux;
  prslvsolblock &b = P->sol.itr;
  b.wanted = 1;
  b.skc = itr->skc, b.skx = itr->skx, b.xc = itr->xc, b.xx = itr->xx, b.y = itr->y;
  b.slc = itr->slc, b.suc = itr->suc, b.slx = itr->slx, b.sux = itr->sux;
  int32_t r = reduce_presolve(&P->par, o, &P->sol, &inf->prsstat, cb, presolveprogress, prshandle,
                              reinterpret_cast<prslv_namefn>(prsfunc));
  task->cfix = o->cfix;
  // A refused push (the reduction limit) leaves a consistent problem: solve what presolve left.
  if (r == 36) r = 0;
  return r;
}

// Postsolve of the interior view and of the basic one (when due), then the record's data as it
// was given. A basic view whose keys postsolve cannot carry back is dropped: the interior view
// still holds the solution.
int32_t finishpresolve(opttask *task, solview *itr, solview *bas, optslvinf *inf, int32_t due, roadpresolve *P) {
  int32_t r = 0;
  if (due)
    r = postsolv_postsolve(&P->par, P->obj, &inf->prsstat, itr->prosta, itr->solsta, itr->skc, itr->skx, itr->xc,
                           itr->xx, itr->y, itr->slc, itr->suc, itr->slx, itr->sux, nullptr);
  if (due && r == 0 && bas && bas->solsta != 0) {
    const int32_t rb = postsolv_postsolvebasis(&P->par, P->obj, &inf->prsstat, bas->prosta, bas->solsta, bas->skc,
                                               bas->skx, bas->xc, bas->xx, bas->y, bas->slc, bas->suc, bas->slx,
                                               bas->sux);
    if (rb == 1) r = 1;
    if (rb != 0) bas->prosta = bas->solsta = 0;
  } else if (bas && P->obj) {
    bas->prosta = bas->solsta = 0;
  }
  unreduce_restore(&P->par, P->obj);
  task->cfix = P->obj->cfix;
  const int32_t m = task->numcon, n = task->numvar;
  const double *s = P->sides;
  for (int32_t i = 0; i < m; i++) task->blc[i] = s[i], task->buc[i] = s[m + i];
  for (int32_t j = 0; j < n; j++) task->blx[j] = s[2 * m + j], task->bux[j] = s[2 * m + n + j];
  SYSENV_FREE(task->sys, P->sides);
  P->sides = nullptr;
  prslv_destroy(&P->obj);
  return r;
}

}  // namespace

namespace {

// How far beyond the termination tolerances a restored optimum may be. Postsolve's own rounding
// leaves ends a little outside them: over the netlib, wpp, rtask and opf data sets with presolve
// the worst restored optima were 14.3 times the dual tolerance (dual rows) and 11.9 times the
// primal one, and solving those again without presolve changed no answer. An optimum whose duals
// came back through a long chain of singleton rows is off by far more (a relative gap 6.2e5
// times the gap tolerance, 160 links of ratio 1.5).
constexpr double kRestoredFactor = 100.0;

// Whether an optimal view is an optimum of the task's problem, measured as the interior-point
// termination test measures an iterate (its infeasibilities against the feasibility tolerances,
// its relative gap against the gap tolerance), each tolerance widened by kRestoredFactor. Other
// statuses, and a problem with an objective on the constraint activities, hold. How far postsolve
// moved the objectives, which the conic road measures, would not do here: a 21 by 100 relaxation
// in the mixed-integer tests comes back with its objectives unmoved and a row off by 5.2e-6, and
// the restored interior optimum of a 234 by 378 one, right to 3e-9, has moved by 1.03 times the
// gap tolerance.
bool viewholds(const optslvpar *par, const opttask *task, const solview *v) {
  if (!v || v->solsta != 1) return true;
  const int32_t m = task->numcon, n = task->numvar;
  for (int32_t i = 0; task->cc && i < m; i++)
    if (task->cc[i] != 0.0) return true;
  conicparam cp{};
  optconic_setdefaults(&cp);
  cp.tolpfeas = kRestoredFactor * par->tolpfeas;
  cp.toldfeas = kRestoredFactor * par->toldfeas;
  cp.tolrelgap = kRestoredFactor * par->tolrgap;
  const spmat *a = task->a;
  return optconic_optimumholds(task->sys, task->pool, task->menv, &cp, 0, m, n, 0, task->cfix, task->c, a->beg,
                               a->end, a->sub, a->val, task->bkc, task->blc, task->buc, task->bkx, task->blx,
                               task->bux, nullptr, nullptr, nullptr, nullptr, nullptr, v->solsta, v->xc, v->xx, v->y,
                               v->slc, v->suc, v->slx, v->sux, nullptr);
}

void solvelponce(threading *pool, const optslvpar *par, opttask *task, solview *itr, optslvinf *inf, solview *bas,
                 void *prshandle, void *prsfunc, optslv_progressfunc progress, void *handle,
                 optslv_biprogressfunc biprogress, void *bihandle, double starttime) {
  sysenv *sys = task->sys;
  optslvcb cb = {sys, 0, inf, progress, handle};

  *inf = optslvinf{};
  inf->starttime = starttime;
  itr->prosta = itr->solsta = 0;
  if (bas) bas->prosta = bas->solsta = 0;

  int32_t status = optdat_checkranges(par, task, itr, bas);
  spmat *given = task->a;
  if (itr->prosta == 0) {
    // The working copy, with room for the fill of presolve. Without it nothing can be solved.
    const int32_t m = task->numcon;
    const int64_t nnz = spmat_getnumnz(given);
    spmat *work = spmat_clone(given, nnz + m + nnz / 3);
    if (!work) {
      status = 1;
    } else {
      if (!spmat_setcapacity(work, spmat_getalloc(work) - m))
        sysenv_fatalerror(sys, __FILE__, __LINE__, "Could not set max sze");
      task->a = work;
      roadpresolve P;
      int32_t due = 0, solved = 0;
      if (par->presolveuse != 0) {
        status = runpresolve(par, task, itr, inf, &cb, prshandle, prsfunc, &P);
        due = P.obj != nullptr;
        if (P.obj && inf->prsstat.prosta != 0) {
          // Presolve decided the problem itself: its solution record holds the answer, with the
          // activities of the rows (all removed) left to postsolve.
          itr->prosta = P.sol.itr.prosta;
          itr->solsta = P.sol.itr.solsta;
          solved = 1;
          if (inf->prsstat.prosta == 1)
            for (int32_t i = 0; i < m; i++) itr->xc[i] = 0.0;
          // Every row removed and every column fixed: the basis of the empty problem is the
          // rows' slacks, and postsolve brings back the items the records restore.
          const int32_t n = task->numvar;
          bool empty = true;
          for (int32_t i = 0; i < m; i++) empty = empty && task->bkc[i] == LRX_BK_FR;
          for (int32_t j = 0; j < n; j++) empty = empty && task->bkx[j] == LRX_BK_FX;
          if (inf->prsstat.prosta == 1 && bas && par->bimode != 0 && empty) {
            for (int32_t i = 0; i < m; i++) {
              bas->skc[i] = LRX_SK_BAS, bas->xc[i] = 0.0, bas->y[i] = itr->y[i];
              bas->slc[i] = bas->suc[i] = 0.0;
            }
            for (int32_t j = 0; j < n; j++) {
              bas->skx[j] = LRX_SK_FIX, bas->xx[j] = itr->xx[j];
              bas->slx[j] = itr->slx[j], bas->sux[j] = itr->sux[j];
            }
            bas->prosta = itr->prosta, bas->solsta = itr->solsta;
          }
        }
      }
      if (!spmat_setcapacity(work, spmat_getalloc(work)))
        sysenv_fatalerror(sys, __FILE__, __LINE__, "Coul not reset acol maxsze");
      if (par->runsolver && !solved && (status == 0 || status == 1) && !(status == 1 && due)) {
        spmat *previous = task->at;
        spmat *at = nullptr;
        if (!spmat_transpose(task->a, nullptr, 0, 0, &at)) {
          status = 1;
          due = 0;
        } else {
          task->at = at;
          status = solveinternal(pool, par, task, itr, inf, bas, &cb, biprogress, bihandle);
          if (status == 1 || status == 12) due = 0;
          spmat_free(&task->at);
        }
        task->at = previous;
      } else if (status != 0) {
        due = 0;
      }
      if (P.obj) {
        const int32_t r = finishpresolve(task, itr, bas, inf, due, &P);
        if (status == 0) status = r;
      }
      spmat_free(&work);
      task->a = given;
    }
  }
  inf->resp = status;
}

}  // namespace

void optslv_solvelp(threading *pool, const optslvpar *par, opttask *task, solview *itr, optslvinf *inf,
                    solview *bas, void *prshandle, void *prsfunc, optslv_progressfunc progress, void *handle,
                    optslv_biprogressfunc biprogress, void *bihandle) {
  sysenv *sys = task->sys;
  double starttime = 0.0;
  sysenv_walltime(sys, &starttime);
  if (progress) progress(handle, 0, nullptr);
  solvelponce(pool, par, task, itr, inf, bas, prshandle, prsfunc, progress, handle, biprogress, bihandle, starttime);
  // Postsolve carries the reduced problem's errors back through its records, and along a chain of
  // singleton rows each link multiplies the dual error by its coefficient ratio: an optimum of the
  // reduced problem can come back with duals whose gap is far outside the tolerances. A restored
  // optimum (interior or basic) that fails the measure against the problem as given is solved
  // again without presolve; the statistics of the presolve that ran are kept.
  if (inf->resp == 0 && inf->prsused && (!viewholds(par, task, itr) || !viewholds(par, task, bas))) {
    optslvpar again = *par;
    again.presolveuse = 0;
    const prslvstat prsstat = inf->prsstat;
    solvelponce(pool, &again, task, itr, inf, bas, prshandle, prsfunc, progress, handle, biprogress, bihandle,
                starttime);
    inf->prsused = 1;
    inf->prsstat = prsstat;
  }
  sysenv_walltime(sys, &inf->endtime);
  sysenv_scanmemory(sys, __FILE__, __LINE__, 3);
  if (inf->resp >= 37) sysenv_fatalerror(sys, __FILE__, __LINE__, "slvi->resp: %d\n", inf->resp);
  if (progress) progress(handle, 3, inf);
}
