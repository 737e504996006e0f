// Moving a job's working problem between nodes, recording what an
// evaluation changed, and the reduced-cost tightening of bounds.
#include <cmath>

#include "cmio/babjob.h"
#include "cmio/buffer.h"
#include "cmio/lrxi.h"
#include "cmio/noderec.h"
#include "cmio/opti.h"
#include "cmio/solpool.h"
#include "cmio/var.h"
#include "lyrax/lyraxsol.h"

#define TRYST(call)           \
  do {                        \
    int32_t st_ = (call);     \
    if (st_) return st_;      \
  } while (0)

// Restores old bounds from the deepest node upwards, so a variable changed on several levels ends
// at its oldest value: with 10 to 7 in the parent and 7 to 4 in the child, the upper bound goes
// back to 7, then to 10. The ancestor's own changes stay; a null ancestor undoes everything up to
// the root.
int32_t node_undopath(node *last, prob *p, const node *ancestor, int32_t job, int32_t mark) {
  for (node *x = last; x && x != ancestor; x = x->parent) {
    for (int32_t i = 0; i < x->numlbchanges; i++) TRYST(var_setlb(p->vars[x->lbchanges[i].var], x->lbchanges[i].oldval));
    for (int32_t i = 0; i < x->numubchanges; i++) TRYST(var_setub(p->vars[x->ubchanges[i].var], x->ubchanges[i].oldval));
    if (mark == 1) x->jobmarks[job] = 0;
  }
  return 0;
}

// Collects the nodes from n upwards and applies them in reverse, top down, so the deepest change
// of a bound wins. A failure stops the walk but still releases the path buffer; nodes applied
// before it stay applied and marked.
int32_t node_applypath(const node *ancestor, buffer *stack, prob *p, node *n, int32_t job, int32_t mark) {
  node **path = nullptr;
  TRYST(BUFFER_GET(stack, path, (uint64_t)(n->depth + 1) * sizeof(node *), 0));
  int32_t len = 0, st = 0;
  for (node *x = n; x && x != ancestor; x = x->parent) path[len++] = x;
  for (int32_t d = len - 1; d >= 0 && !st; d--) {
    node *x = path[d];
    for (int32_t i = 0; i < x->numlbchanges && !st; i++) st = var_setlb(p->vars[x->lbchanges[i].var], x->lbchanges[i].newval);
    for (int32_t i = 0; i < x->numubchanges && !st; i++) st = var_setub(p->vars[x->ubchanges[i].var], x->ubchanges[i].newval);
    if (!st && mark == 1) x->jobmarks[job] = 1;
  }
  BUFFER_RELEASE(stack, path, 0);
  return st;
}

// The job number -1 is never used as an index, because mark is 0.
int32_t node_applyrootpath(mem *m, void *, prob *p, node *n) {
  return n ? node_applypath(nullptr, m->scratch, p, n, -1, 0) : 0;
}

// A branching value of 2.4 gives the up child a lower bound of 3 and the down child an upper bound
// of 2. The root has no branching to apply.
int32_t node_applybranchbound(const node *n, prob *p) {
  if (!n->parent) return 0;
  var *v = p->vars[n->branchvar];
  return n->branchdir != 0 ? var_setlb(v, std::ceil(n->branchval)) : var_setub(v, std::floor(n->branchval));
}

// Rewrites both change lists from the difference to the snapshots, in one
// pass that counts and one that fills; 1 when a list cannot be resized (its
// old array stays, its count 0, and the upper list is left when the lower
// one fails).
int32_t node_recordchanges(mem *m, const prob *p, node *n, const double *snaplb, const double *snapub) {
  n->numlbchanges = n->numubchanges = 0;
  int32_t kl = 0, ku = 0;
  for (int32_t j = 0; j < p->numvar; j++) {
    const var *v = p->vars[j];
    // The filling pass below must use the same tests, since the arrays are sized by these counts.
    kl += !(v->lb == snaplb[j]);
    ku += !(v->ub == snapub[j]);
  }
  nodebound *a = n->lbchanges;
  if (MEM_RESIZEARRAY(m, a, kl)) return 1;
  n->lbchanges = a;
  nodebound *b = n->ubchanges;
  const int32_t st = MEM_RESIZEARRAY(m, b, ku) ? 1 : 0;
  if (!st) n->ubchanges = b;
  for (int32_t j = 0; j < p->numvar; j++) {
    const var *v = p->vars[j];
    if (!(v->lb == snaplb[j])) a[n->numlbchanges++] = {j, snaplb[j], v->lb};
    if (!st && !(v->ub == snapub[j])) b[n->numubchanges++] = {j, snapub[j], v->ub};
  }
  return st;
}

// Keeps one entry per variable: a second move replaces only newval, so undoing still returns to
// the first old bound. Moving an upper bound from 10 to 7 and then to 5 leaves 10 and 5. If the
// list cannot grow, the bound is not touched.
int32_t node_movebound(mem *m, prob *p, node *n, int32_t j, int32_t upper, double value) {
  var *v = p->vars[j];
  nodebound *list = upper ? n->ubchanges : n->lbchanges;
  const int32_t count = upper ? n->numubchanges : n->numlbchanges;
  int32_t k = 0;
  while (k < count && list[k].var != j) k++;
  if (k == count) {
    if (MEM_RESIZEARRAY(m, list, count + 1)) return 1;
    list[k] = {j, upper ? v->ub : v->lb, value};
    if (upper) {
      n->ubchanges = list, n->numubchanges = count + 1;
    } else {
      n->lbchanges = list, n->numlbchanges = count + 1;
    }
  } else {
    list[k].newval = value;
  }
  return upper ? var_setub(v, value) : var_setlb(v, value);
}

int32_t node_redcosttighten(mem *m, const set *s, prob *p, opti_relax *r, double z) {
  double cutoff = 0, dual = 0;
  TRYST(sol_cutoff(m, s, p, &cutoff, z));
  TRYST(opti_getdualobj(r, &dual));
  const double gap = cutoff - dual;
  // Without a positive gap, or with a NaN one, nothing can be derived.
  if (!(gap > 0) || p->numvar == 0) return 0;
  lyraxtask *task = r->task;
  const int32_t which = lyraxsol_isdefined(task, LRX_SOL_BAS) ? LRX_SOL_BAS : LRX_SOL_ITR;
  const int32_t *skx = lyraxsol_getskx(task, which);
  const double *slx = lyraxsol_getslx(task, which), *sux = lyraxsol_getsux(task, which);
  if (!skx || !slx || !sux) return 0;
  const double inf = s->infinity;
  for (int32_t i = 0; i < p->numvar; i++) {
    var *v = p->vars[i];
    const double l = v->lb, u = v->ub, d = slx[i] - sux[i];
    const int32_t status = opti_mapstatuskey(skx[i], slx[i], sux[i]);
    const int32_t integer = var_isintegral(v);
    double nl = l, nu = u;
    // With u = 10, gap = 6 and d = -2 the lower bound rises to 7. The test on d also keeps the
    // division away from zero.
    if (status == 4 && d < -s->rctol) {
      nl = std::fmax(l, u + gap / d);
      // Subtracting roundtol first keeps a value just above an integer, such as 3 plus a tiny
      // error, from being rounded up to 4.
      if (integer) nl = std::ceil(nl - s->roundtol);
    }
    // The mirror case: l = 0, gap = 6 and d = 4 give 1.5, which becomes 1 for an integer variable.
    if (status == 3 && d > s->rctol) {
      nu = std::fmin(u, l + gap / d);
      if (integer) nu = std::floor(nu + s->roundtol);
    }
    // A bound must improve by more than boundtol, and an infinite one is replaced only by a value
    // above -1e6, so huge, weak bounds are not introduced.
    if (nl - l > s->boundtol && ((l != inf && l != -inf) || nl > -1e6)) TRYST(var_setlb(v, nl));
    if (nu - u < -s->boundtol && ((u != inf && u != -inf) || nu < 1e6)) TRYST(var_setub(v, nu));
  }
  return 0;
}

// Tightening needs a pooled solution's value z and a node with a valid lower bound; otherwise it
// does nothing and reports success.
int32_t node_tighten(const node *n, babjob *job) {
  double z = 0;
  if (!n || !job->pool || solpool_getbest(job->pool, &z) <= 0 || !n->lbvalid) return 0;
  return node_redcosttighten(job->mem, job->owner->settings, job->prob, job->relax, z);
}
