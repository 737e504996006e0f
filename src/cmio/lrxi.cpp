// Construction and teardown of the MIO object and its search jobs, and the
// set-up of the jobs' problem copies and relaxations before the search.
#include "cmio/lrxi.h"

#include "cmio/clique.h"
#include "cmio/heur.h"
#include "cmio/heur_dive.h"
#include "cmio/heur_feaspump.h"
#include "cmio/heur_rins.h"
#include "cmio/nodesel.h"
#include "cmio/nodesolve.h"
#include "cmio/opti.h"
#include "cmio/pseudocost.h"
#include "cmio/separator.h"
#include "cmio/solpool.h"
#include "lyrax/lyraxsol.h"

int32_t lrxi_createstats(mem *m, lrxi_stats **out) {
  *out = nullptr;
  lrxi_stats *h = nullptr;
  if (MEM_ALLOCARRAY(m, h, 1)) return 1;
  if (MEM_ALLOCARRAY(m, h->times, 1) || MEM_ALLOCARRAY(m, h->counters, 1)) {
    // The partly built record goes through the ordinary teardown, which takes along whichever
    // array was obtained.
    lrxi_freestats(m, &h);
    return 1;
  }
  *out = h;
  return 0;
}

void lrxi_freestats(mem *m, lrxi_stats **ps) {
  if (!ps || !*ps) return;
  MEM_FREE(m, (*ps)->times);
  MEM_FREE(m, (*ps)->counters);
  MEM_FREE(m, *ps);
}

void lrxi_setcallback(lrxi *o, void *data, lrxi_eventfn fn) {
  o->eventdata = data;
  o->event = fn;
}

int32_t lrxi_raiseevent(lrxi *o, int32_t code) {
  // Without a callback an event counts as accepted; otherwise the callback's own code is handed
  // back.
  if (!o->event) return 0;
  return o->event(o->eventdata, code);
}

int32_t babjob_create(lrxi *o, int32_t index, babjob **out) {
  *out = nullptr;
  babjob *j = nullptr;
  // The record itself comes from the owner's memory, while its parts come from the job's own mem
  // created below. babjob_free depends on that split.
  if (MEM_ALLOCARRAY(o->mem, j, 1)) return 1;
  // Set before anything can fail, because babjob_free reads the owner's mutexes when it frees the
  // tree.
  j->owner = o;
  const set *s = o->settings;
  int32_t st = mem_create(&j->mem, o->sys);
  // The first nonzero status skips the remaining steps, and the common exit tears down what was
  // built.
  if (!st) {
    j->index = index;
    st = tree_create(j->mem, s, index, &j->tree);
  }
  if (!st) st = nodesel_install(j, o, s->nodeselection);
  // The owner's pool is passed in here, and its cut pool further down, so both must exist before a
  // job is created.
  if (!st) st = solpool_create(j->mem, &j->pool, s->poolcapacity, o->pool);
  if (!st) st = ptrarray_create(j->mem, &j->separators);
  if (!st) st = cutpool_create(j->mem, o->cuts, &j->cutpool);
  if (!st) st = separator_register(j);
  if (!st) {
    j->nodebudget = s->jobnodebudget;
    j->itercap = s->initialiterationcap;
    st = babjob_setbranchrule(j, s->branchdir);
  }
  if (st) {
    babjob_free(o->mem, &j);
    return st;
  }
  *out = j;
  return 0;
}

void babjob_free(mem *m, babjob **pj) {
  babjob *j = *pj;
  if (!j) return;
  mem *jm = j->mem;
  // Without its own mem the job owns nothing but the record.
  if (jm) {
    cutpool_free(jm, &j->cutpool);
    solpool_free(jm, &j->pool);
    pseudocost_free(jm, &j->pseudocosts);
    nodesel_free(jm, &j->selector);
    tree_free(jm, j->owner->mutexes, &j->tree);
    separator_freeset(jm, &j->separators);
    babjob_freecutrows(j);
    heur_dive_freestate(&j->divestate);
    heurlist_free(jm, &j->heuristics);
    if (j->prob) prob_free(jm, &j->prob);
    opti_freerelax(jm, &j->relax);
    // Comes last among the parts, since the calls above still give their blocks back to it.
    mem_free(&j->mem);
  }
  MEM_FREE(m, *pj);
}

int32_t lrxi_create(mem *m, sysenv *sys, void *mathenv, void *bufenv, set *s, lrxi **out) {
  lrxi *o = nullptr;
  *out = nullptr;
  if (MEM_ALLOCARRAY(m, o, 1)) return 1;
  *out = o;  // handed out partly built on failure: lrxi_free tears it down
  o->sys = sys;
  o->mathenv = mathenv;
  o->bufenv = bufenv;
  o->mem = m;
  o->settings = s;
  if (MEM_ALLOCARRAY(m, o->mutexes, 1)) return 1;
  // Initialised early because the teardown destroys both whenever the mutexes pointer is set.
  pthread_mutex_init(&o->mutexes->tree, nullptr);
  pthread_mutex_init(&o->mutexes->basis, nullptr);
  if (ptrarray_create(m, &o->rootcuts)) return 1;
  // Set before the array is allocated, so lrxi_free has to test jobs as well as the count.
  o->numjobs = s->numthreads;
  if (o->numjobs > 0 && MEM_ALLOCARRAY(m, o->jobs, o->numjobs)) return 1;
  if (solpool_create(m, &o->pool, s->poolcapacity, nullptr)) return 1;
  if (nodepqueue_create(m, &o->queue, s->seed)) return 1;
  if (lrxi_createstats(m, &o->stats)) return 1;
  if (ptrarray_create(m, &o->separators)) return 1;
  if (cutpool_create(m, nullptr, &o->cuts)) return 1;
  // Comes after the solution pool and the cut pool, which babjob_create reads from the object.
  for (int32_t i = 0; i < o->numjobs; i++) {
    const int32_t st = babjob_create(o, i, &o->jobs[i]);
    if (st) return st;
  }
  int32_t status = 0;
  // Zero jobs still get a pool of one thread.
  threading_create(sys, &o->threads, o->numjobs > 0 ? o->numjobs : 1, &status);
  if (status == THREADING_ERR_SPACE) return MIO_STATUS_OUT_OF_SPACE;
  // A pool that could not start every thread is never used for a round:
  // the threads that did start are joined and the construction fails.
  if (status != 0) {
    threading_delete(&o->threads);
    return MIO_STATUS_INTERNAL;
  }
  threading_setschedule(o->threads, THREADING_STATIC, 1);
  o->constructed = 0;
  // The object keeps the state as a void pointer to which the create call can't write directly,
  // hence the typed local. lrxi_free casts it back the same way.
  heur_rins_state *rins = nullptr;
  if (heur_rins_create(m, &rins)) return 1;
  o->rins = rins;
  heur_feaspump_state *pump = nullptr;
  if (heur_feaspump_create(m, o, &pump)) return 1;
  o->feaspump = pump;
  return 0;
}

void lrxi_free(lrxi **po) {
  lrxi *o = *po;
  if (!o) return;
  mem *m = o->mem;
  solpool_free(m, &o->pool);
  pseudocost_free(m, &o->pseudocosts);
  lrxi_freestats(m, &o->stats);
  nodepqueue_free(m, o->mutexes, &o->queue);
  // After a failed construction the later slots may be empty; babjob_free returns at once for
  // those.
  for (int32_t i = 0; o->jobs && i < o->numjobs; i++) babjob_free(m, &o->jobs[i]);
  cutpool_free(m, &o->cuts);
  clique_tablefree(m, &o->cliquetable);
  MEM_FREE(m, o->jobs);
  threading_delete(&o->threads);
  separator_freeset(m, &o->separators);
  if (o->rootcuts) {
    // The array holds a reference to each cut, so these are released one by one before the array
    // goes.
    for (int32_t i = 0; i < o->rootcuts->count; i++) {
      cut *k = static_cast<cut *>(o->rootcuts->entries[i]);
      cut_release(m, &k);
    }
    ptrarray_free(m, &o->rootcuts);
  }
  heur_rins_state *rins = static_cast<heur_rins_state *>(o->rins);
  heur_rins_free(m, &rins);
  heur_feaspump_state *pump = static_cast<heur_feaspump_state *>(o->feaspump);
  heur_feaspump_free(m, &pump);
  // Must stay behind the queue and the jobs, whose teardown is given the mutexes.
  if (o->mutexes) {
    pthread_mutex_destroy(&o->mutexes->tree);
    pthread_mutex_destroy(&o->mutexes->basis);
    MEM_FREE(m, o->mutexes);
  }
  MEM_FREE(m, *po);
}

int32_t opti_setupjob(babjob *job, lrxi *o) {
  // The relaxation is built from the shared problem, not from the job's copy, so column j is
  // position j of its vars and row i position i of its cons.
  prob *p = o->problem;
  int32_t st = opti_makerelaxfromprob(p, job->mem, o->settings, o->relaxenv, &job->relax);
  if (st) return st;
  // The stored basis is passed on only for a problem without cones.
  if (p->numcone == 0) {
    for (int32_t j = 0; j < p->numvar; j++)
      lyraxsol_setvarsolution(job->relax->task, j, LRX_SOL_BAS, p->vars[j]->basis, 0, 0, 0, 0);
    for (int32_t i = 0; i < p->numcon; i++)
      lyraxsol_setconsolution(job->relax->task, i, LRX_SOL_BAS, p->cons[i]->basis, 0, 0, 0);
  }
  const int32_t conic = p->numcone > 0;
  if (!st) st = opti_setbaseparams(job->relax, o->settings, conic);
  if (!st) st = opti_setnodeparams(job->relax, o->settings, conic);
  if (!st) st = pseudocost_create(job->mem, p, &job->pseudocosts, o->pseudocosts);
  // The job's dives: a dive state over its relaxation and the four dives.
  if (!st) st = heur_dive_createstate(job->mem, &job->divestate);
  // Needs the relaxation made above, since the dives work on it. The list must likewise exist
  // before heur_registerdives fills it.
  if (!st) st = heur_dive_setupstate(job->divestate, p, job->relax, nullptr, nullptr);
  if (!st) st = heurlist_create(job->mem, &job->heuristics);
  if (!st) st = heur_registerdives(job);
  return st;
}

int32_t opti_setupjobs(lrxi *o) {
  for (int32_t i = 0; i < o->numjobs; i++) {
    // Stops at the first failure. Jobs already set up keep their parts until babjob_free.
    const int32_t st = opti_setupjob(o->jobs[i], o);
    if (st) return st;
  }
  return 0;
}

int32_t prob_setupjobs(lrxi *o) {
  for (int32_t i = 0; i < o->numjobs; i++) {
    babjob *j = o->jobs[i];
    // The copy is made in the job's own mem, which is also the one babjob_free uses to free it.
    const int32_t st = prob_copy(o->problem, j->mem, o->settings, &j->prob, 1, 1, 1, 1);
    if (st) return st;
  }
  return 0;
}
