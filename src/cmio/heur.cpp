// The heuristic records and lists, their scheduling by countdown, the job's
// pick at the start of a round and the root pass.
#include "cmio/heur.h"

#include <algorithm>

#include "cmio/babjob.h"
#include "cmio/heur_dive.h"
#include "cmio/heur_feaspump.h"
#include "cmio/heur_trivial.h"
#include "cmio/lrxi.h"
#include "cmio/mioutil.h"
#include "cmio/noderec.h"
#include "cmio/nodesolve.h"
#include "cmio/opti.h"
#include "cmio/solpool.h"

namespace {

// Every registered heuristic: period 10, at most 10 failures in a row.
constexpr int32_t kPeriod = 10;
constexpr int64_t kMaxFails = 10;
// The least charge of a heuristic call: the round work limit times 5.
int64_t mincharge(const set *s) { return 5 * (int64_t)s->jobevallimit; }

struct registration {
  const char *name;
  heur_callback cb;
  int64_t maxdepth;
  int32_t dive;  // 1: the dive state is the user data
};

// The position in this table becomes the regindex, which ties together the records of one
// heuristic in different jobs. The dives must stay together from kFirstDive to the end, because
// heur_registerdives adds just that tail. A maxdepth of 0 admits only the root, -1 any depth.
const registration kRoot[] = {
    {"heur_test_current_relax", sol_heurtestrelax, 0, 0},
    {"heur_local_improve", sol_heurlocalimprove, 0, 0},
    {"Trivial", sol_heurtrivial, 0, 0},
    {"Dive & propagate minfractional / near", heur_dive_minfracnear, -1, 1},
    {"Dive & propagate maxsabsval / near", heur_dive_maxabsnear, -1, 1},
    {"Dive & propagate maxsabsval / up", heur_dive_maxabsup, -1, 1},
    {"Dive & propagate vectorlength", heur_dive_vectorlength, -1, 1},
};
constexpr int32_t kFirstDive = 3;
constexpr int32_t kNumRoot = sizeof kRoot / sizeof kRoot[0];

int32_t addrange(heurlist *l, mem *m, int32_t first, int32_t end, heur_divestate *dive) {
  for (int32_t k = first; k < end; k++) {
    const registration &r = kRoot[k];
    const int32_t st = heurlist_add(l, m, r.name, r.cb, r.maxdepth, kMaxFails, r.dive ? dive : nullptr, kPeriod);
    if (st) return st;
    // Replaces the list position set by heurlist_add: in a list of dives alone, position 0 gets 3,
    // the key the same dive has in the root list.
    l->entries[l->count - 1]->regindex = k;
  }
  return 0;
}

// Steps 3 to 5 of a run: the callback and the success count by the pool's growth.
int32_t callcounted(heur *h, const set *s, prob *p, node *n, solpool *pool) {
  double z = 0;
  const int32_t before = solpool_getbest(pool, &z);
  const int32_t st = h->callback(h->data, h->m, h->scratch, s, p, n, pool, &h->work);
  // A failing callback leaves the runs, successes and failure streak as they were.
  if (st) return st;
  h->runs++;
  if (solpool_getbest(pool, &z) > before) {
    h->successes++;
    h->consecfails = 0;
  } else {
    h->consecfails++;
  }
  return 0;
}

}  // namespace

int32_t heur_create(mem *m, buffer *b, const char *name, heur_callback cb, int64_t maxdepth, int64_t maxconsecfails,
                    void *data, heur **out) {
  *out = nullptr;
  heur *h = nullptr;
  if (MEM_ALLOCARRAY(m, h, 1)) return 1;
  if (mem_setname(m, &h->name, name)) {
    MEM_FREE(m, h);
    return 1;
  }
  h->m = m;
  h->scratch = b;
  h->callback = cb;
  h->data = data;
  h->maxdepth = maxdepth;
  h->maxconsecfails = maxconsecfails;
  *out = h;
  return 0;
}

void heur_setcallback(heur *h, heur_callback cb, void *data) {
  h->callback = cb;
  h->data = data;
}

void heur_free(mem *m, heur **ph) {
  if (!ph || !*ph) return;
  MEM_FREE(m, (*ph)->name);
  MEM_FREE(m, *ph);
}

const char *heur_getname(const heur *h) { return h->name; }
uint64_t heur_getsuccesses(const heur *h) { return h->successes; }
uint64_t heur_getwork(const heur *h) { return h->work; }

void heur_setsuccesses(heur *h, uint64_t successes, uint64_t successesall) {
  h->successes = successes;
  h->successesall = successesall;
}

// A streak equal to the limit still passes: with 10, refusal starts after the eleventh failure.
// The second test reads the sum heur_syncsuccesses takes over the jobs, so it refuses a heuristic
// after four completed runs without a success in any of them, while a success in one job lets it
// pass in the others.
int32_t heur_iseligible(const heur *h, int64_t depth) {
  if (h->consecfails > h->maxconsecfails) return 0;
  if (h->runs > 3 && h->successesall == 0) return 0;
  return h->maxdepth == -1 || depth <= h->maxdepth;
}

int32_t heurlist_create(mem *m, heurlist **out) {
  *out = nullptr;
  heurlist *l = nullptr;
  if (MEM_ALLOCARRAY(m, l, 1)) return 1;
  if (MEM_ALLOCARRAY(m, l->entries, HEURLIST_CAPACITY)) {
    MEM_FREE(m, l);
    return 1;
  }
  *out = l;
  return 0;
}

// The list owns the heuristic made here, but data stays with the caller and is not freed with it.
// A full list is refused before anything is allocated.
int32_t heurlist_add(heurlist *l, mem *m, const char *name, heur_callback cb, int64_t maxdepth,
                     int64_t maxconsecfails, void *data, int32_t period) {
  if (l->count >= HEURLIST_CAPACITY) return MIO_STATUS_INTERNAL;
  heur *h = nullptr;
  if (heur_create(m, m->scratch, name, cb, maxdepth, maxconsecfails, data, &h)) return 1;
  h->countdown = h->period = period;
  h->regindex = l->count;
  l->entries[l->count++] = h;
  return 0;
}

heur *heurlist_get(const heurlist *l, int32_t i) { return l->entries[i]; }

void heurlist_free(mem *m, heurlist **pl) {
  if (!pl || !*pl) return;
  heurlist *l = *pl;
  for (int32_t i = 0; i < l->count; i++) heur_free(m, &l->entries[i]);
  MEM_FREE(m, l->entries);
  MEM_FREE(m, *pl);
}

void heurlist_sort(heurlist *l) {
  heur **e = l->entries;
  mioutil_heapsort(
      l->count,
      [&](int32_t i, int32_t j) {
        // The unsigned subtraction wraps where a signed one could overflow, as the countdown of a
        // heuristic that is passed over keeps falling below zero.
        const int32_t d = (int32_t)((uint32_t)e[j]->countdown - (uint32_t)e[i]->countdown);
        return (d > 0) - (d < 0);
      },
      [&](int32_t i, int32_t j) { std::swap(e[i], e[j]); }, nullptr);
}

int32_t heur_registerroot(lrxi *o, heurlist *l, heur_divestate *dive, void *feaspump) {
  int32_t st = addrange(l, o->mem, 0, kNumRoot, dive);
  // The pump comes last, and never in the sub-problem search of RINS.
  if (!st && feaspump && o->submip != 1) {
    // The pump's key is one past the table, 7, so it shares no success sum with a table entry.
    st = heurlist_add(l, o->mem, "heur_feaspump", heur_feaspump_exec, 0, kMaxFails, feaspump, kPeriod);
    if (!st) l->entries[l->count - 1]->regindex = kNumRoot;
  }
  return st;
}

int32_t heur_registerdives(babjob *job) {
  return addrange(job->heuristics, job->mem, kFirstDive, kNumRoot, job->divestate);
}

// Counts the call and clears the work even when the heuristic is refused, so the work read
// afterwards belongs to this call. A null node counts as depth 0.
int32_t heur_run(heur *h, const set *s, prob *p, node *n, solpool *pool) {
  h->calls++;
  h->work = 0;
  if (!heur_iseligible(h, n ? n->depth : 0)) return 0;
  return callcounted(h, s, p, n, pool);
}

// Runs at most one heuristic, the first eligible one in sorted order. Those passed over do not
// have a call counted.
int32_t heur_runnext(heurlist *l, const set *s, prob *p, node *n, solpool *pool, uint64_t *work) {
  *work = 0;
  heurlist_sort(l);
  heur *ran = nullptr;
  for (int32_t i = 0; i < l->count && !ran; i++) {
    heur *h = l->entries[i];
    if (!heur_iseligible(h, n ? n->depth : 0)) continue;
    ran = h;
    const int32_t st = heur_run(h, s, p, n, pool);
    if (st) return st;
    *work = h->work;
  }
  // The heuristic that ran returns to its full period and the others drop by one, refused ones
  // included: from 10 each, the first pick leaves 10 for itself and 9 for the rest. A failed
  // callback returns before this step.
  for (int32_t i = 0; i < l->count; i++) {
    heur *h = l->entries[i];
    h->countdown = h == ran ? h->period : h->countdown - 1;
  }
  return 0;
}

int32_t babjob_runheuristic(babjob *job) {
  tree *t = job->tree;
  if (!job->heuristics || tree_numchildren(t) == 0) return 0;
  node *child = tree_getchild(t, 0);
  node *parent = child->parent;
  if (!parent) return 0;
  lrxi *o = job->owner;
  const set *s = o->settings;
  const lrxi_counters *c = o->stats->counters;
  // The charge must be strictly below the allowed share: with a fraction of 0.25 and 4000
  // evaluations, 999 passes and 1000 does not. With both counters at zero nothing runs yet.
  if ((double)c->evals * s->heuristicworkfraction <= (double)c->heurcharge) return 0;
  // Below the root no heuristic is run, yet the minimum is charged.
  if (parent->depth == 0) {
    job->heurcharge += mincharge(s);
    return 0;
  }
  uint64_t work = 0;
  const int32_t st = heur_runnext(job->heuristics, s, o->problem, parent, job->pool, &work);
  if (st) return st;
  // Evaluations grow by the true work, the charge by at least the minimum: with a jobevallimit of
  // 100, work of 120 adds 120 to the first and 500 to the second. A pick that found nothing
  // eligible is charged 500 too.
  job->evaluations += (int64_t)work;
  job->heurcharge += std::max<int64_t>((int64_t)work, mincharge(s));
  return 0;
}

// The pass's work stays out of the heuristic charge that the jobs' round
// picks are measured against: that charge keeps the tree's heuristics below
// a quarter of the tree's work, and a long root dive charged to it (55000
// units on 10teams, against some 200 per node) silenced every tree dive for
// the first thousand nodes and more.
int32_t heur_rootpass(lrxi *o, heurlist *l, prob *p, node *root, solpool *pool) {
  const set *s = o->settings;
  // Goes by list position and leaves the countdowns alone, so each eligible heuristic gets one run
  // unless an error ends the pass.
  for (int32_t i = 0; i < l->count; i++) {
    heur *h = l->entries[i];
    h->calls++;
    h->work = 0;
    if (heur_iseligible(h, 0)) {
      const int32_t st = callcounted(h, s, p, root, pool);
      if (st) return st;
    }
    // Raised after a refused heuristic as well; a nonzero status ends the pass and goes to the
    // caller.
    const int32_t st = lrxi_raiseevent(o, 0);
    if (st) return st;
  }
  return 0;
}

// The sums are completed over the jobs before any successesall is written. They are keyed by
// regindex because heurlist_sort reorders each job's list separately. Successes of 2 and 0 in two
// jobs give both records a successesall of 2.
void heur_syncsuccesses(babjob *const *jobs, int32_t count) {
  uint64_t sum[HEURLIST_CAPACITY] = {};
  for (int32_t j = 0; j < count; j++) {
    const heurlist *l = jobs[j]->heuristics;
    for (int32_t i = 0; l && i < l->count; i++) sum[l->entries[i]->regindex] += l->entries[i]->successes;
  }
  for (int32_t j = 0; j < count; j++) {
    heurlist *l = jobs[j]->heuristics;
    for (int32_t i = 0; l && i < l->count; i++) l->entries[i]->successesall = sum[l->entries[i]->regindex];
  }
}

// The node may already be in *out when saving the basis fails, so the caller has to discard it on
// error too.
int32_t lrxi_rootpassnode(lrxi *o, const prob *p, opti_relax *rootrelax, node **out) {
  int32_t st = node_create(o->mem, o->mutexes, out, nullptr, nullptr, -1, 0, o->numjobs);
  // Every dive of the pass then starts from the root relaxation's basis, not
  // from where the previous dive left the relaxation.
  if (!st && rootrelax && p->numcone == 0) st = opti_savenodebasis(o->mem, *out, rootrelax);
  return st;
}

// The dives work on a relaxation built here, while rootrelax supplies the starting basis and the
// pump's root. Pointers start null and each step is skipped once st is set, so success and failure
// share the cleanup at the end.
int32_t lrxi_rootheuristics(lrxi *o, prob *p, opti_relax *rootrelax) {
  mem *m = o->mem;
  double *lower = nullptr, *upper = nullptr;
  heurlist *l = nullptr;
  heur_divestate *d = nullptr;
  opti_relax *r = nullptr;
  node *root = nullptr;
  const int32_t n = p->numvar > 0 ? p->numvar : 1;
  int32_t st = MEM_ALLOCARRAY(m, lower, n) || MEM_ALLOCARRAY(m, upper, n) ? 1 : 0;
  if (!st) st = heurlist_create(m, &l);
  if (!st) st = heur_dive_createstate(m, &d);
  if (!st) st = opti_makerelaxfromprob(p, m, o->settings, o->relaxenv, &r);
  if (!st && rootrelax && p->numcone == 0) {
    int32_t defined = 0;
    st = opti_basisdefined(rootrelax, &defined);
    if (!st && defined) st = opti_copybasis(r, rootrelax);
  }
  if (!st) st = heur_dive_setupstate(d, p, r, o->event, o->eventdata);
  if (!st) {
    heur_dive_readbounds(p, lower, upper);
    heur_dive_copybasebounds(d, p, lower, upper);
    st = lrxi_rootpassnode(o, p, rootrelax, &root);
  }
  if (!st && o->feaspump) {
    // The pump state is not freed here, so its environment and root relaxation are set for this
    // pass before the pump can run.
    auto *pump = static_cast<heur_feaspump_state *>(o->feaspump);
    pump->relaxenv = o->relaxenv;
    pump->root = rootrelax;
  }
  if (!st) st = heur_registerroot(o, l, d, o->feaspump);
  if (!st) st = heur_rootpass(o, l, p, root, o->pool);
  if (root) node_discard(&root, m, o->mutexes);
  MEM_FREE(m, lower);
  MEM_FREE(m, upper);
  heur_dive_freestate(&d);
  opti_freerelax(m, &r);
  heurlist_free(m, &l);
  return st;
}
