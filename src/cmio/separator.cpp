/*
 * Creates, registers and frees cut separators, and carries a cut from the row it is made on to its
 * choice for a relaxation. Registration wires callbacks and selection parameters into a separator
 * and appends it to the MIO object's or a job's set. An exec callback then hands rows to
 * separator_addcut, which fills the separator's own list, and the select callback empties that
 * list into an output array. References move with the cuts: a list entry holds one, and a chosen
 * cut passes it on to the output.
 */
#include "cmio/separator.h"

#include <cmath>
#include <cstring>

#include "cmio/babjob.h"
#include "cmio/lrxi.h"
#include "cmio/separator_cmir.h"
#include "cmio/separator_cone.h"
#include "cmio/separator_knapsack.h"

const char *separator_resname(int32_t res) {
  switch (res) {
    case LRXI_SEPARATOR_RES_CUTOFF: return "LRXI_SEPARATOR_RES_CUTOFF";
    case LRXI_SEPARATOR_RES_NOEXEC: return "LRXI_SEPARATOR_RES_NOEXEC";
    case LRXI_SEPARATOR_RES_EXEC: return "LRXI_SEPARATOR_RES_EXEC";
    default: return "";
  }
}

int32_t separator_create(lrxi *o, mem *m, const char *name, separator_initfn init, separator_freefn free,
                         separator_execfn exec, separator_selectfn select, separator **out) {
  *out = nullptr;
  separator *s = nullptr;
  if (MEM_ALLOCARRAY(m, s, 1)) return 1;
  s->init = init;
  s->free = free;
  s->exec = exec;
  s->select = select;
  const set *st = o->settings;
  // The parameters are copied here, so a later change of the settings does not reach a separator
  // that already exists.
  s->minefficacy = st->separatorparam[0];
  s->relefficacy = st->separatorparam[1];
  s->minorthogonality = st->separatorparam[2];
  // The name and the cut list are made before init runs, so init may already use both; a failure
  // of either skips init.
  int32_t status = mem_setname(m, &s->name, name) || ptrarray_create(m, &s->cuts) ? 1 : 0;
  if (!status && init) status = init(s, m);
  // Cleaning up through separator_free also runs the free callback, even when init failed or was
  // not reached. A free callback must therefore cope with private data that is still null.
  if (status) {
    separator_free(m, &s);
    return status;
  }
  *out = s;
  return 0;
}

void separator_free(mem *m, separator **ps) {
  separator *s = *ps;
  if (!s) return;
  // The callback comes first, while the private data, the cuts and the name are all still there
  // for it to use.
  if (s->free) s->free(s, m);
  // The list is null when creation stopped before making it.
  for (int32_t i = 0; s->cuts && i < s->cuts->count; i++) {
    cut *c = static_cast<cut *>(s->cuts->entries[i]);
    cut_release(m, &c);
  }
  ptrarray_free(m, &s->cuts);
  mem_setname(m, &s->name, nullptr);
  MEM_FREE(m, *ps);
}

int32_t separator_initdata(separator *sep, mem *m, uint64_t bytes) {
  // Cleared before the allocation, so that a failed init leaves null for the free callback that
  // separator_create then triggers.
  sep->data = nullptr;
  if (bytes == 0) return 0;
  unsigned char *d = nullptr;
  if (MEM_ALLOCARRAY(m, d, bytes)) return 1;
  sep->data = d;
  return 0;
}

void separator_freedata(separator *sep, mem *m) {
  if (sep->data) MEM_FREE(m, sep->data);
  sep->data = nullptr;
}

int32_t separator_append(ptrarray *set, mem *m, separator *sep) {
  // The call takes the separator over in both outcomes: after a failure the caller's pointer is
  // stale and must not be freed again.
  if (ptrarray_push(set, sep)) {
    separator_free(m, &sep);
    return 1;
  }
  return 0;
}

void separator_freeset(mem *m, ptrarray **pset) {
  ptrarray *a = *pset;
  if (!a) return;
  for (int32_t i = 0; i < a->count; i++) {
    separator *s = static_cast<separator *>(a->entries[i]);
    separator_free(m, &s);
  }
  ptrarray_free(m, pset);
}

namespace {

// The separator hand-over seam: every row handed over as a cut is shown to
// the hook first (tests check each cut against known solutions).
separator_cuthook g_hook = nullptr;
void *g_hookdata = nullptr;

int32_t makeone(lrxi *o, const char *name, separator_initfn init, separator_freefn free, separator_execfn exec,
                separator **out) {
  return separator_create(o, o->mem, name, init, free, exec, separator_selectcuts, out);
}

// The conic separator: every cut it makes is handed on (its selection
// parameters are -1), into the given target pool too.
int32_t createcone(lrxi *o, mem *m, cutpool *target, separator **out) {
  const int32_t st = separator_create(o, m, "cone", nullptr, nullptr, separator_cone_exec, separator_selectall, out);
  // The negative efficacy floor below lets through cuts the point does not violate, since
  // separator_selectall keeps whatever lies above -1.
  if (st) return st;
  (*out)->minefficacy = (*out)->relefficacy = (*out)->minorthogonality = -1.0;
  (*out)->target = target;
  return 0;
}

int32_t createrootcone(lrxi *o, mem *m, separator **out) { return createcone(o, m, o->cuts, out); }

}  // namespace

void separator_sethook(separator_cuthook hook, void *data) {
  g_hook = hook;
  g_hookdata = data;
}

// The root separators in registration order; each switch counts only at 1.
int32_t separator_registerall(lrxi *o) {
  const set *s = o->settings;
  mem *m = o->mem;
  separator *sep = nullptr;
  int32_t st = 0;
  if (s->cutcmir == 1) {
    if ((st = makeone(o, "CMIR", sepcmir_init, sepcmir_free, sepcmir_exec, &sep))) return st;
    sepcmir_private *d = static_cast<sepcmir_private *>(sep->data);
    // A zero in the settings selects the default, so a limit of exactly 0 cannot be asked for.
    d->fmin = s->separatorfraction[0] != 0 ? s->separatorfraction[0] : 0.01;
    d->fmax = s->separatorfraction[1] != 0 ? s->separatorfraction[1] : 0.99;
    // The row count is frozen at registration; excluderows later uses the smaller of it and the
    // current count when it looks for the longest row.
    d->numrows = o->problem ? o->problem->numcon : 0;
    d->worklimit = s->separatorworklimit;
    if ((st = separator_append(o->separators, m, sep))) return st;
  }
  // With cones present, GMI runs only together with the conic outer approximation; a missing
  // problem counts as having no cones.
  if (s->cutgmi == 1 && (s->conicouterapprox == 1 || !o->problem || o->problem->numcone == 0)) {
    if ((st = makeone(o, "GMI", sepgmi_init, sepgmi_free, sepgmi_exec, &sep))) return st;
    sepgmi_private *d = static_cast<sepgmi_private *>(sep->data);
    d->fmin = s->separatorfraction[0] != 0 ? s->separatorfraction[0] : 1e-6;
    d->fmax = s->separatorfraction[1] != 0 ? s->separatorfraction[1] : 0.999999;
    if ((st = separator_append(o->separators, m, sep))) return st;
  }
  if (s->cutclique == 1) {
    if ((st = makeone(o, "CLIQUE", sepclique_init, sepclique_free, sepclique_exec, &sep))) return st;
    if ((st = separator_append(o->separators, m, sep))) return st;
  }
  if (s->cutknapsackcover == 1) {
    if ((st = makeone(o, "KNAPSACK_COVER", sepknapsack_init, sepknapsack_free, sepknapsack_exec, &sep))) return st;
    // Its tie-breaks draw from its own state, seeded from the settings.
    sepknapsack_setseed(sep, (uint32_t)s->seed);
    if ((st = separator_append(o->separators, m, sep))) return st;
  }
  if (s->cutimpliedbound == 1) {
    if ((st = separator_create(o, m, "Implied Bound", sepimpliedbound_init, sepimpliedbound_free,
                               sepimpliedbound_exec, sepimpliedbound_select, &sep)))
      return st;
    if ((st = separator_append(o->separators, m, sep))) return st;
  }
  if (s->rcstrengthen == 1) {
    if ((st = makeone(o, "REDUCEDCOSTSTR", sepredcost_init, sepredcost_free, sepredcost_exec, &sep))) return st;
    if ((st = separator_append(o->separators, m, sep))) return st;
  }
  if (s->conicouterapprox == 1) {
    if ((st = createrootcone(o, m, &sep))) return st;
    if ((st = separator_append(o->separators, m, sep))) return st;
  }
  return 0;
}

int32_t separator_register(babjob *job) {
  if (job->owner->settings->conicouterapprox != 1) return 0;
  separator *sep = nullptr;
  // Unlike the root's cone separator, which feeds the MIO object's pool, this one feeds the job's
  // own pool and allocates from the job's memory.
  int32_t st = createcone(job->owner, job->mem, job->cutpool, &sep);
  if (!st) st = separator_append(job->separators, job->mem, sep);
  return st;
}

int32_t separator_addcut(separator *sep, mem *m, lrxicon *row) {
  if (g_hook) g_hook(g_hookdata, sep, row);
  cut *c = nullptr;
  if (cut_create(m, row, &c)) return 1;
  // The new cut carries one reference, held by this function. The list gets its own only after the
  // push succeeded, so the failure path has just one to give back.
  if (ptrarray_push(sep->cuts, c)) {
    cut_release(m, &c);
    return 1;
  }
  cut_addref(c);  // the list's
  // When the pool refuses the cut the status is returned, yet the cut stays in the list with its
  // reference and goes when the list is emptied.
  int32_t st = sep->target ? cutpool_add(sep->target, m, c) : 0;
  cut_release(m, &c);
  return st;
}

// Releases every cut of a list, last first, and empties it.
static void releaseall(ptrarray *a, mem *m) {
  while (a->count > 0) {
    cut *c = static_cast<cut *>(ptrarray_pop(a));
    cut_release(m, &c);
  }
}

void separator_releasecuts(separator *sep, mem *m) {
  releaseall(sep->cuts, m);
  sep->selected = 0;
}

// Hands a cut taken from the list to the output when it passes, else
// releases it; 1 when the output cannot grow (the cut released).
static int32_t handover(separator *sep, mem *m, cut *c, int32_t passes, ptrarray *out) {
  // A successful push moves the list's reference to the output, so nothing is released. Otherwise
  // the cut is dropped, and returning `passes` tells a failed push (1) from a plain rejection (0).
  if (passes && !ptrarray_push(out, c)) {
    sep->selected++;
    return 0;
  }
  cut_release(m, &c);
  return passes;
}

// Greedy choice in two stages: all cuts are scored at x, then the best scored one is taken
// repeatedly, and cuts too parallel to it are thrown out before the next is sought.
int32_t separator_selectcuts(separator *sep, mem *m, const set *, int32_t maxcuts, const double *x, ptrarray *out) {
  ptrarray *list = sep->cuts;
  sep->selected = 0;
  double maxeff = 0;
  for (int32_t i = 0; i < list->count; i++) {
    cut *c = static_cast<cut *>(list->entries[i]);
    cut_computeefficacy(c, x);
    cut_computescore(c);
    maxeff = std::fmax(maxeff, c->efficacy);
  }
  double threshold = std::fmax(sep->minefficacy, -1.0);
  // With a floor of 0.01, a relative factor of 0.1 and a best efficacy of 0.5 the threshold
  // becomes 0.05. A negative factor switches the relative test off.
  if (sep->relefficacy >= 0) threshold = std::fmax(threshold, sep->relefficacy * maxeff);
  while (list->count > 0 && sep->selected < maxcuts) {
    int32_t best = 0;
    for (int32_t i = 1; i < list->count; i++)
      if (static_cast<cut *>(list->entries[i])->score > static_cast<cut *>(list->entries[best])->score) best = i;
    cut *c = static_cast<cut *>(list->entries[best]);
    // Taken off the list before the hand-over, which passes on or drops its reference; a cut left
    // listed would be released twice.
    ptrarray_removeat(list, best);
    const int32_t passes = c->efficacy > threshold;
    if (handover(sep, m, c, passes, out)) return 1;
    // A rejected cut does not end the search, because the order follows the score while the test
    // looks at the efficacy.
    if (!passes) continue;
    for (int32_t i = 0; i < list->count;) {
      cut *d = static_cast<cut *>(list->entries[i]);
      double orth = 1;
      // A parallelism that cannot be computed for want of scratch memory
      // leaves the cut as it stands.
      if (cut_updateorthogonality(d, m, c->row, &orth) == 0) cut_computescore(d);
      if (d->orthogonality <= sep->minorthogonality) {
        // The index stays put after a removal, so that the entry now in this slot is tested too.
        ptrarray_removeat(list, i);
        cut_release(m, &d);
      } else {
        i++;
      }
    }
  }
  // Reaching maxcuts leaves cuts over; they are dropped here, so none carries over to the next
  // round.
  releaseall(list, m);
  return 0;
}

int32_t separator_selectall(separator *sep, mem *m, const set *, int32_t, const double *x, ptrarray *out) {
  ptrarray *list = sep->cuts;
  sep->selected = 0;
  while (list->count > 0) {
    // Popping from the end hands the cuts over in reverse order of their making. The limit on the
    // number of cuts is ignored.
    cut *c = static_cast<cut *>(ptrarray_pop(list));
    if (handover(sep, m, c, cut_rowefficacy(c->row, x) > sep->minefficacy, out)) return 1;
  }
  return 0;
}
