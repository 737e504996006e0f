// The clique separator: every clique of the table tested against the
// relaxation point, each violated clique inequality (restricted to the
// literals positive at the point) handed over as a cut.
#include "cmio/babjob.h"
#include "cmio/buffer.h"
#include "cmio/clique.h"
#include "cmio/lrxi.h"
#include "cmio/lrxicon.h"
#include "cmio/opti.h"
#include "cmio/separator.h"
#include "cmio/separator_cmir.h"

int32_t sepclique_init(separator *, mem *) { return 0; }
void sepclique_free(separator *, mem *) {}

// A complemented literal stands for 1 - x. The sum starts at -1, so it ends as the violation of
// "at most one literal is true": literals at 0.6 and 0.5 give 0.1.
int32_t sepclique_separate(separator *sep, mem *m, prob *cutprob, const prob *p, const clique *c,
                           const double *byid, double tol) {
  double sum = -1;
  for (int32_t k = 0; k < c->count; k++) {
    int32_t id = 0, comp = 0;
    clique_getmember(c->literals, k, &id, &comp);
    const double v = comp ? 1 - byid[id] : byid[id];
    if (v > tol) sum += v;
  }
  if (sum <= tol) return 0;
  lrxicon *row = nullptr;
  int32_t st = lrxicon_create(m, &row, cutprob);
  double rhs = 1;
  for (int32_t k = 0; !st && k < c->count; k++) {
    int32_t id = 0, comp = 0;
    clique_getmember(c->literals, k, &id, &comp);
    const double v = comp ? 1 - byid[id] : byid[id];
    // Literals are nonnegative, so leaving out those near zero keeps the inequality valid and the
    // row short.
    if (!(v > tol)) continue;
    const var *x = prob_getvarbyid(p, id);
    // A literal without a column in p is left out before the right-hand side is touched, which
    // only weakens the inequality.
    if (!x || x->index < 0) continue;
    st = lrxicon_addcoef(row, m, cutprob->vars[x->index], comp ? -1.0 : 1.0);
    // The constant of 1 - x moves to the right: x1 + (1 - x2) <= 1 becomes x1 - x2 <= 0.
    if (comp) rhs -= 1;
  }
  if (!st) st = lrxicon_setub(row, rhs);
  if (!st) st = separator_addcut(sep, m, row);
  lrxicon_release(m, &row);
  return st;
}

int32_t sepclique_exec(separator *sep, babjob *job, int32_t *result) {
  lrxi *o = job->owner;
  const cliquetable *t = o->cliquetable;
  if (!t) {
    *result = LRXI_SEPARATOR_RES_NOEXEC;
    return 0;
  }
  *result = LRXI_SEPARATOR_RES_EXEC;
  prob *p = job->prob;
  mem *m = o->mem;
  const int32_t nv = opti_getnumvar(job->relax);
  // Values are matched to variables by position, so a relaxation with another number of variables
  // yields no cuts.
  if (nv != p->numvar) return 0;
  double *x = nullptr, *byid = nullptr;
  if (BUFFER_GET(m->scratch, x, (uint64_t)(nv + 1) * sizeof(double), 0)) return 1;
  if (BUFFER_GET(m->scratch, byid, (uint64_t)(p->nextvarid + 1) * sizeof(double), 1)) {
    BUFFER_RELEASE(m->scratch, x, 0);
    return 1;
  }
  int32_t st = opti_getprimalsol(job->relax, x);
  for (int32_t j = 0; !st && j < p->numvar; j++) byid[p->vars[j]->id] = x[j];
  // Cliques name variables by id, hence the table byid. The cut is built on o->problem with column
  // indices taken from the job's problem, so the two must number their columns alike.
  for (int32_t k = 0; !st && k < t->count; k++) st = sepclique_separate(sep, m, o->problem, p, t->cliques[k], byid, 1e-6);
  // The entries are zeroed after a failure too, before the buffer goes back.
  for (int32_t j = 0; j < p->numvar; j++) byid[p->vars[j]->id] = 0;
  BUFFER_RELEASE(m->scratch, byid, 1);
  BUFFER_RELEASE(m->scratch, x, 0);
  return st;
}
