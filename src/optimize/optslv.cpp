// The linear interior-point driver: crossed ranges, the working copy of A, the internal problem,
// the homogeneous solve and the mapping back; the defaults of its settings and its progress
// adapters.
#include "optimize/optslv.h"

#include <cstdio>
#include <cstring>

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "homo/homslv.h"
#include "optimize/optdat.h"
#include "optimize/opttask.h"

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

// Builds the internal problem over the record (whose A is the working copy and whose row-wise
// copy is in place), solves it and maps the result back. Returns the status.
int32_t solveinternal(threading *pool, const optslvpar *par, opttask *task, solview *itr, optslvinf *inf,
                      solview *bas, optslvcb *cb) {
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
               od->numblo - od->numbup, od->numbup, od->numbfr, od->colorder, od->slackmap, od->c, od->at, od->a,
               od->b, od->bu, od->skcol, od->skub, od->x, od->xu, od->y, od->yu, od->s, od->su, &hinf, cb,
               optslv_itercallback);
  SYSENV_ASSERT(sys, hinf.resp < 37);
  inf->solverran = 1;
  status = inf->solverresp = hinf.resp;
  optslv_copysolverinfo(inf, &hinf, od->dual);
  itr->prosta = hinf.prosta;
  itr->solsta = hinf.solsta;
  // Basis identification does not run on this road yet: the basic view is not mapped back.
  if (bas) bas->prosta = bas->solsta = 0;
  if (status == 1 || status == 12) {
    // Short of memory or a failed factorization: the solver has no point to map back, and its
    // status keys may be half written.
    itr->prosta = itr->solsta = 0;
  } else {
    const int32_t r = optdat_mapback(task, od, itr, nullptr, 0, nullptr);
    if (status == 0) status = r;
  }
  optdat_free(&od);
  return status;
}

}  // namespace

void optslv_solvelp(threading *pool, const optslvpar *par, opttask *task, solview *itr, optslvinf *inf,
                    solview *bas, void *prshandle, void *prsfunc, optslv_progressfunc progress, void *handle,
                    optslv_biprogressfunc biprogress, void *bihandle) {
  // Presolve and basis identification are not part of this road yet; their handles stay unused.
  (void)prshandle;
  (void)prsfunc;
  (void)biprogress;
  (void)bihandle;
  sysenv *sys = task->sys;
  double starttime = 0.0;
  sysenv_walltime(sys, &starttime);
  if (progress) progress(handle, 0, nullptr);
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
      // No presolve runs yet, whatever presolveuse says.
      if (!spmat_setcapacity(work, spmat_getalloc(work)))
        sysenv_fatalerror(sys, __FILE__, __LINE__, "Coul not reset acol maxsze");
      if (par->runsolver) {
        spmat *previous = task->at;
        spmat *at = nullptr;
        if (!spmat_transpose(task->a, nullptr, 0, 0, &at)) {
          status = 1;
        } else {
          task->at = at;
          status = solveinternal(pool, par, task, itr, inf, bas, &cb);
          spmat_free(&task->at);
        }
        task->at = previous;
      }
      spmat_free(&work);
      task->a = given;
    }
  }
  inf->resp = status;
  sysenv_walltime(sys, &inf->endtime);
  sysenv_scanmemory(sys, __FILE__, __LINE__, 3);
  if (inf->resp >= 37) sysenv_fatalerror(sys, __FILE__, __LINE__, "slvi->resp: %d\n", inf->resp);
  if (progress) progress(handle, 3, inf);
}
