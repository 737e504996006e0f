/*
 * Tries both values of the binaries on arrays of bounds and keeps what either a failure or the
 * agreement of both trials proves. Bound changes during a trial pass through probing_boundchanged,
 * which keeps the arrays, the propagator's activities, the change lists and the list of touched
 * rows in step. Between candidates the working and closure arrays equal the global ones and the
 * saved activities belong to the global bounds; the next trial relies on this. Variable bounds and
 * implications are added along the way, but the problem's own bounds are written only after the
 * last candidate.
 */
#include "cmio/probing.h"

#include <cmath>
#include <initializer_list>

#include "cmio/impl.h"
#include "cmio/indexset.h"
#include "cmio/var.h"
#include "cmio/vb.h"

// Writes to whichever arrays pr->lower and pr->upper point to, so callers must aim them first. The
// propagator is told before the write because it needs the old value as well as the new one.
void probing_boundchanged(void *record, int32_t kind, const var *v, double value) {
  auto *pr = static_cast<probing *>(record);
  const int32_t id = v->id;
  if (kind == DOMPROP_LOWER) {
    domprop_lowerchanged(pr->propagator, pr->settings, v, pr->lower[id], value);
    pr->lower[id] = value;
  } else {
    domprop_upperchanged(pr->propagator, pr->settings, v, pr->upper[id], value);
    pr->upper[id] = value;
  }
  // The mark keeps an id from being listed twice, so a list with one slot per variable id cannot
  // overflow.
  for (probing_changeset *c : {&pr->changed, &pr->propagated})
    if (c->recording == 1 && c->marks[id] == 0) {
      c->ids[c->count++] = id;
      c->marks[id] = 1;
    }
  pr->work += 9;
  for (int32_t p = 0; p < v->collen; p++) {
    // Rows are listed by id and not by position, since the saved activities are indexed by id.
    const int32_t rid = v->prob->cons[v->colcon[p]]->id;
    if (pr->touchedmark[rid] == 0) {
      pr->touched[pr->numtouched++] = rid;
      pr->touchedmark[rid] = 1;
    }
  }
  pr->work += 4 * (uint64_t)v->collen;
}

namespace {

// Asks for at least one entry, so an empty problem does not lead to a request of size zero.
template <typename T>
int32_t alloc(mem *m, T **p, int32_t n) {
  return MEM_ALLOCARRAY(m, *p, n > 0 ? n : 1);
}

// Clears only the marks of listed ids, so the cost follows the number of changes and not the
// number of variables.
void clearset(probing_changeset *c) {
  for (int32_t k = 0; k < c->count; k++) c->marks[c->ids[k]] = 0;
  c->count = 0;
}

// Releases what one run allocated; the propagator is left alone because it lives on for the next
// run.
void freerun(probing *pb, mem *m) {
  MEM_FREE(m, pb->globallower);
  MEM_FREE(m, pb->globalupper);
  MEM_FREE(m, pb->savedmininf);
  MEM_FREE(m, pb->savedmaxinf);
  MEM_FREE(m, pb->savedmin);
  MEM_FREE(m, pb->savedmax);
  MEM_FREE(m, pb->touchedmark);
  MEM_FREE(m, pb->touched);
  for (probing_changeset *c : {&pb->changed, &pb->propagated}) {
    MEM_FREE(m, c->marks);
    MEM_FREE(m, c->ids);
    c->count = 0;
  }
  for (int32_t k = 0; k < 4; k++) {
    MEM_FREE(m, pb->working[k]);
    MEM_FREE(m, pb->closure[k]);
  }
}

// The propagator's activities of the touched rows back to the saved ones.
void restoretouched(probing *pb) {
  // Undoes a trial by resetting only the rows it touched. Clearing their marks lets the next trial
  // list them again.
  domprop_setactivities(pb->propagator, pb->savedmininf, pb->savedmaxinf, pb->savedmin, pb->savedmax, pb->touched,
                        pb->numtouched);
  for (int32_t k = 0; k < pb->numtouched; k++) pb->touchedmark[pb->touched[k]] = 0;
  pb->numtouched = 0;
}

// The touched rows' activities become the saved ones.
void committouched(probing *pb) {
  domprop *d = pb->propagator;
  // Goes the opposite way to restoretouched: the propagator is right and the saved copy is
  // updated. This is valid only after changes to the global bounds, as later trials are restored
  // to these values.
  for (int32_t k = 0; k < pb->numtouched; k++) {
    const int32_t id = pb->touched[k];
    domprop_getactivity(d, id, &pb->savedmin[id], &pb->savedmax[id], &pb->savedmininf[id], &pb->savedmaxinf[id]);
    pb->touchedmark[id] = 0;
  }
  pb->numtouched = 0;
}

// One fixing of x (one: x = 1) on its working arrays; 1 when infeasible.
int32_t trychoice(probing *pb, mem *m, buffer *b, set *s, prob *p, var *x, int32_t one, int32_t *st) {
  // Indices follow the order lower 1, lower 0, upper 1, upper 0: fixing x to 1 uses slots 0 and 2,
  // fixing it to 0 uses slots 1 and 3.
  const int32_t lo = one ? 0 : 1, up = one ? 2 : 3;
  pb->lower = pb->working[lo];
  pb->upper = pb->working[up];
  // Recording is off for the fixing and its clique consequences and on for the propagation after
  // them, so the propagated list holds what that later step moved.
  pb->propagated.recording = 0;
  probing_boundchanged(pb, one ? DOMPROP_LOWER : DOMPROP_UPPER, x, one ? 1.0 : 0.0);
  pb->work += 2;
  int32_t conflict = 0, infeasible = 0;
  *st = indexset_propagatefixings(m, b, p, &x->id, 1, pb->lower, pb->upper, &conflict, probing_boundchanged, pb);
  pb->propagated.recording = 1;
  if (!*st && !conflict) {
    // Snapshot of the bounds before full propagation; deriveimplications compares against it to
    // tell what went beyond the cliques. In the second trial the list also holds ids from the
    // first, whose entries here still have their global values.
    for (int32_t k = 0; k < pb->changed.count; k++) {
      const int32_t id = pb->changed.ids[k];
      pb->closure[lo][id] = pb->lower[id];
      pb->closure[up][id] = pb->upper[id];
    }
    *st = domprop_propagate(pb->propagator, s, p, pb->lower, pb->upper, &infeasible, nullptr);
  }
  // Runs on failure too, so the next trial starts from the activities of the global bounds. The
  // bounds themselves stay in the working arrays for the caller to compare.
  restoretouched(pb);
  return conflict || infeasible;
}

// A bound of the global arrays through the hook.
void setglobal(probing *pb, int32_t kind, var *v, double value) {
  // Callers follow this with committouched, or the saved activities would lag behind the global
  // bounds.
  pb->lower = pb->globallower;
  pb->upper = pb->globalupper;
  probing_boundchanged(pb, kind, v, value);
}

int32_t repropagate(probing *pb, set *s, prob *p, int32_t *infeasible) {
  *infeasible = 0;
  pb->lower = pb->globallower;
  pb->upper = pb->globalupper;
  // Changes made here are recorded in the changed list as well, which is how resetcandidate later
  // carries them into the working arrays.
  const int32_t st = domprop_propagate(pb->propagator, s, p, pb->globallower, pb->globalupper, infeasible, nullptr);
  committouched(pb);
  return st;
}

int32_t deriveimplications(probing *pb, mem *m, prob *p, var *x, int32_t implswitch, int32_t vbswitch) {
  const double tol = 1e-9, inf = p->set->infinity;
  for (int32_t k = 0; k < pb->propagated.count; k++) {
    const int32_t id = pb->propagated.ids[k];
    if (id == x->id) continue;
    var *j = prob_getvarbyid(p, id);
    // These already include the bounds that both trials of this candidate agreed on.
    const double L = pb->globallower[id], U = pb->globalupper[id];
    const double u1 = pb->working[2][id], l1 = pb->working[0][id], u0 = pb->working[3][id], l0 = pb->working[1][id];
    // Kept is only what switches a continuous variable off: x = 0 forces it
    // to its lower bound (between integer variables the clique table and the
    // rows already carry what a fixing implies). Implications of the other
    // kinds, as cuts, left more nodes to search on mixed problems than they
    // saved.
    const int32_t keep = implswitch && !var_isintegral(j) && u0 == L;
    int32_t st = 0;
    // The line through both cases: with U = 10 and u1 = 4 the bound is -6 x + 10, which is 10 at x
    // = 0 and 4 at x = 1. An infinite U is skipped because it gives no finite coefficient.
    if (u1 < pb->closure[2][id] - tol) {
      if (vbswitch && U != inf) st = vb_add(j->vbub, m, x, u1 - U, U);
    }
    if (!st && l1 > pb->closure[0][id] + tol) {
      if (!st && vbswitch && L != -inf) st = vb_add(j->vblb, m, x, l1 - L, L);
    }
    // Here x = 0 is the tight case, so u0 is the constant: U = 10 and u0 = 0 give 10 x + 0.
    if (!st && u0 < pb->closure[3][id] - tol) {
      if (keep) st = impl_add(x->impl0le, m, id, u0);
      if (!st && vbswitch && U != inf) st = vb_add(j->vbub, m, x, U - u0, u0);
    }
    if (!st && l0 > pb->closure[1][id] + tol) {
      if (!st && vbswitch && L != -inf) st = vb_add(j->vblb, m, x, L - l0, l0);
    }
    if (st) return st;
  }
  return 0;
}

// Snapshots and sets back to the global bounds of every changed variable.
void resetcandidate(probing *pb) {
  // Has to run after the global bounds are final for this candidate, since it copies them. The
  // changed list suffices, as it records throughout and so contains the propagated ids too.
  for (int32_t k = 0; k < pb->changed.count; k++) {
    const int32_t id = pb->changed.ids[k];
    for (double **a : {pb->working, pb->closure}) {
      a[0][id] = a[1][id] = pb->globallower[id];
      a[2][id] = a[3][id] = pb->globalupper[id];
    }
    pb->work += 9;
  }
  clearset(&pb->changed);
  clearset(&pb->propagated);
}

int32_t probeall(probing *pb, mem *m, buffer *b, set *s, prob *p, uint64_t budget, int32_t *reductions,
                 int32_t *infeasible, int32_t vbswitch, int32_t implswitch) {
  const double tol = 1e-9;
  uint64_t charged = pb->work;
  for (int32_t j = 0; j < p->numvar; j++) {
    // Tested only between candidates, so a pass can exceed the budget by the work of the last one.
    if (pb->work >= budget) break;
    // The deadline is charged the work of the probes since its last test: a
    // single probe may propagate over much of the problem.
    if (timer_pastdeadline(&pb->deadline, pb->work - charged + 1)) break;
    charged = pb->work;
    var *x = p->vars[j];
    const int32_t id = x->id;
    if (!(x->ub <= 1 && x->lb >= 0 && var_isintegral(x))) continue;
    // The problem's bounds are not updated during the pass, so a binary fixed by an earlier
    // candidate shows only in the global arrays.
    if (pb->globallower[id] != 0 || pb->globalupper[id] != 1) continue;
    int32_t st = 0;
    // Both values are tried even if the first fails, because only two failures prove the problem
    // infeasible.
    const int32_t bad1 = trychoice(pb, m, b, s, p, x, 1, &st);
    if (st) return st;
    const int32_t bad0 = trychoice(pb, m, b, s, p, x, 0, &st);
    if (st) return st;
    if (bad1 && bad0) {
      *infeasible = 1;
      return 0;
    }
    bool again = false;
    if (bad1 || bad0) {
      ++*reductions;
      if (bad1)
        setglobal(pb, DOMPROP_UPPER, x, 0.0);
      else
        setglobal(pb, DOMPROP_LOWER, x, 1.0);
      // Charged before the commit, which sets numtouched back to 0.
      pb->work += 7 * (uint64_t)pb->numtouched;
      committouched(pb);
      again = true;
    } else {
      for (int32_t k = 0; k < pb->changed.count; k++) {
        const int32_t v = pb->changed.ids[k];
        if (v == id) continue;
        pb->work += 4;
        // One of the two cases must hold, so the weaker bound is valid for both: lower bounds 3
        // and 2 give 2. The calls to setglobal below do not lengthen the list being walked,
        // because its ids are already marked.
        const double lo = std::fmin(pb->working[0][v], pb->working[1][v]);
        const double hi = std::fmax(pb->working[2][v], pb->working[3][v]);
        // One side must gain more than tol for the variable to count; then both sides are written
        // wherever they differ.
        if (!(lo > pb->globallower[v] + tol || hi < pb->globalupper[v] - tol)) continue;
        ++*reductions;
        var *y = prob_getvarbyid(p, v);
        if (lo != pb->globallower[v]) setglobal(pb, DOMPROP_LOWER, y, lo);
        if (hi != pb->globalupper[v]) setglobal(pb, DOMPROP_UPPER, y, hi);
        pb->work += 7 * (uint64_t)pb->numtouched + 1;
        committouched(pb);
        again = true;
      }
      // Comes before repropagate, which would add the ids it moves to the propagated list, and
      // before the reset, which wipes the results of both trials.
      if ((st = deriveimplications(pb, m, p, x, implswitch, vbswitch))) return st;
    }
    if (again) {
      if ((st = repropagate(pb, s, p, infeasible))) return st;
      if (*infeasible) return 0;
    }
    resetcandidate(pb);
  }
  return 0;
}

}  // namespace

int32_t probing_create(mem *m, probing **out) {
  *out = nullptr;
  probing *pb = nullptr;
  if (MEM_ALLOCARRAY(m, pb, 1)) return 1;
  if (domprop_create(m, &pb->propagator)) {
    MEM_FREE(m, pb);
    return 1;
  }
  // The propagator keeps the record's address for its hook and its work counter, so the record
  // must stay where it is. Sharing the counter makes propagation count towards the budget.
  pb->propagator->hook = probing_boundchanged;
  pb->propagator->hookdata = pb;
  pb->propagator->work = &pb->work;
  *out = pb;
  return 0;
}

void probing_free(mem *m, probing **pp) {
  if (!pp || !*pp) return;
  freerun(*pp, m);
  domprop_free(m, &(*pp)->propagator);
  MEM_FREE(m, *pp);
}

int32_t probing_run(probing *pb, mem *m, buffer *b, set *s, prob *p, uint64_t budget, uint64_t *used,
                    int32_t *reductions, int32_t *infeasible, double *timeslot, int32_t vbswitch, int32_t implswitch) {
  const double start = sysenv_walltime(nullptr, nullptr);
  *infeasible = 0;
  *reductions = 0;
  *used = 0;
  // The work starts at 0 for each run, but the deadline is not set here and keeps the value the
  // record came with.
  pb->work = 0;
  pb->settings = s;
  pb->problem = p;
  pb->memory = m;
  // Arrays are sized by the id counters and not by numvar and numcon, since they are indexed by
  // id.
  const int32_t nv = p->nextvarid, nc = p->nextconid;
  int32_t st = 0;
  bool fail = alloc(m, &pb->globallower, nv) || alloc(m, &pb->globalupper, nv) || alloc(m, &pb->savedmininf, nc) ||
              alloc(m, &pb->savedmaxinf, nc) || alloc(m, &pb->savedmin, nc) || alloc(m, &pb->savedmax, nc) ||
              alloc(m, &pb->touchedmark, nc) || alloc(m, &pb->touched, nc);
  for (probing_changeset *c : {&pb->changed, &pb->propagated})
    fail = fail || alloc(m, &c->marks, nv) || alloc(m, &c->ids, nv);
  for (int32_t k = 0; k < 4; k++) fail = fail || alloc(m, &pb->working[k], nv) || alloc(m, &pb->closure[k], nv);
  if (fail) st = 1;
  // The propagator's queue runs modulo the row count: without rows there is
  // nothing for probing to learn.
  if (!st && p->numcon > 0) {
    for (int32_t j = 0; j < p->numvar; j++) {
      const var *v = p->vars[j];
      pb->globallower[v->id] = v->lb;
      pb->globalupper[v->id] = v->ub;
      // Sets up the state that resetcandidate restores after a candidate: both sets of arrays
      // equal to the global bounds.
      for (double **a : {pb->working, pb->closure}) {
        a[0][v->id] = a[1][v->id] = v->lb;
        a[2][v->id] = a[3][v->id] = v->ub;
      }
    }
    pb->changed.recording = 1;
    pb->propagated.recording = 0;
    pb->changed.count = pb->propagated.count = pb->numtouched = 0;
    pb->propagator->work = &pb->work;
    st = domprop_init(pb->propagator, p, m, s, pb->globallower, pb->globalupper, 0);
    if (!st) {
      domprop_setqueueing(pb->propagator, 1);
      // These activities for the starting bounds are what restoretouched returns to after a trial.
      for (int32_t i = 0; i < p->numcon; i++) {
        const int32_t id = p->cons[i]->id;
        domprop_getactivity(pb->propagator, id, &pb->savedmin[id], &pb->savedmax[id], &pb->savedmininf[id],
                            &pb->savedmaxinf[id]);
      }
      st = probeall(pb, m, b, s, p, budget, reductions, infeasible, vbswitch, implswitch);
    }
    // On an error or proven infeasibility the bounds of the problem's variables stay as they were.
    if (!st && !*infeasible) {
      for (int32_t j = 0; j < p->numvar && !st; j++) {
        var *v = p->vars[j];
        if (pb->globallower[v->id] != v->lb) st = var_setlb(v, pb->globallower[v->id]);
        if (!st && pb->globalupper[v->id] != v->ub) st = var_setub(v, pb->globalupper[v->id]);
      }
      pb->work += 6 * (uint64_t)p->numvar;
    }
  }
  *used = pb->work;
  if (timeslot) *timeslot = sysenv_walltime(nullptr, nullptr) - start;
  // Reached on failure as well, including when only some of the arrays could be allocated.
  freerun(pb, m);
  return st;
}
