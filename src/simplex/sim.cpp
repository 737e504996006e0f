// The problem, solution and basis objects of the interior-solution purification.
#include "simplex/sim.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "cpub/bufenv.h"
#include "cpub/sysenv.h"
#include "lu/ludat.h"
#include "math/mathenv.h"

namespace {

template <typename T>
T *ints(sim *o, int64_t n) {
  return n > 0 ? SYSENV_CALLOC(o->sys, T, n) : nullptr;
}
double *dbls(sim *o, int64_t n) { return n > 0 ? o->math->callocdbl(o->math, __FILE__, __LINE__, n) : nullptr; }
template <typename T>
void freeints(sim *o, T *&p) {
  if (p) SYSENV_FREE(o->sys, p);
}
void freedbls(sim *o, double *&p) { o->math->freedbl(o->math, __FILE__, __LINE__, &p); }

}  // namespace

sim *sim_create(sysenv *sys, bufenv *buf, mathenv *math) {
  sim *o = SYSENV_CALLOC(sys, sim, 1);
  if (o) *o = {sys, buf, math};
  return o;
}

void sim_destroy(sim **owner) {
  if (!owner || !*owner) return;
  sysenv *sys = (*owner)->sys;
  SYSENV_FREE(sys, *owner);
}

void sim_probdestroy(simprob **pp) {
  if (!pp || !*pp) return;
  simprob *p = *pp;
  sim *o = p->owner;
  freedbls(o, p->cost), freedbls(o, p->val), freedbls(o, p->rhs), freedbls(o, p->bounds);
  freeints(o, p->len), freeints(o, p->spare), freeints(o, p->start), freeints(o, p->rowidx);
  freeints(o, p->flags), freeints(o, p->mark1), freeints(o, p->mark2), freeints(o, p->slackof);
  SYSENV_FREE(o->sys, *pp);
}

simprob *sim_probcreate(sim *o, int32_t M, int32_t N, int64_t Z) {
  simprob *p = SYSENV_CALLOC(o->sys, simprob, 1);
  if (!p) return nullptr;
  p->owner = o, p->maxrows = M, p->maxcols = N, p->nzcap = Z, p->nzfree = Z;
  p->cost = dbls(o, N), p->len = ints<int32_t>(o, N), p->spare = ints<int32_t>(o, N);
  p->start = ints<int64_t>(o, N), p->rowidx = ints<int32_t>(o, Z), p->val = dbls(o, Z), p->rhs = dbls(o, M);
  p->flags = ints<int32_t>(o, (int64_t)N + 1), p->bounds = dbls(o, 2 * (int64_t)N);
  p->mark1 = ints<int32_t>(o, N), p->mark2 = ints<int32_t>(o, N), p->slackof = ints<int32_t>(o, M);
  const bool ok = (N == 0 || (p->cost && p->len && p->spare && p->start && p->bounds && p->mark1 && p->mark2)) &&
                  (Z == 0 || (p->rowidx && p->val)) && (M == 0 || (p->rhs && p->slackof)) && p->flags;
  if (!ok) sim_probdestroy(&p);
  return p;
}

simsol *sim_solcreate(sim *o, int32_t m, int32_t n) {
  simsol *s = SYSENV_CALLOC(o->sys, simsol, 1);
  if (!s) return nullptr;
  s->owner = o, s->m = m, s->n = n, s->status = 0;
  s->flags = ints<int32_t>(o, (int64_t)n + 1);
  s->x = dbls(o, 2 * (int64_t)n), s->y = dbls(o, 2 * (int64_t)m);
  s->sl = dbls(o, 2 * (int64_t)n), s->su = dbls(o, 2 * (int64_t)n);
  if (!s->flags || (n > 0 && (!s->x || !s->sl || !s->su)) || (m > 0 && !s->y)) sim_soldestroy(&s);
  return s;
}

void sim_soldestroy(simsol **ps) {
  if (!ps || !*ps) return;
  simsol *s = *ps;
  sim *o = s->owner;
  freeints(o, s->flags);
  freedbls(o, s->x), freedbls(o, s->y), freedbls(o, s->sl), freedbls(o, s->su);
  SYSENV_FREE(o->sys, *ps);
}

simbasis *sim_basiscreate(sim *o, int32_t m) {
  simbasis *b = SYSENV_CALLOC(o->sys, simbasis, 1);
  if (!b) return nullptr;
  b->owner = o, b->capacity = m, b->size = 0;
  b->head = ints<int32_t>(o, m);
  if ((m > 0 && !b->head) || ludat_create(o->sys, m, m, &b->lu) != 0) sim_basisdestroy(&b);
  return b;
}

void sim_basisdestroy(simbasis **pb) {
  if (!pb || !*pb) return;
  simbasis *b = *pb;
  freeints(b->owner, b->head);
  if (b->lu) ludat_destroy(&b->lu);
  SYSENV_FREE(b->owner->sys, *pb);
}

void sim_addrows(simprob *p, int32_t k, const double *values) {
  sysenv *sys = p->owner->sys;
  SYSENV_ASSERT(sys, k >= 0 && (int64_t)p->rows + k <= p->maxrows);
  for (int32_t t = 0; t < k; t++) p->rhs[p->rows + t] = values[t], p->slackof[p->rows + t] = -1;
  p->rows += k;
}

void sim_addcol(simprob *p, int32_t count, int32_t spare, const int32_t *rows, const double *values, int32_t haslower,
                double cost, double lower, double upper, int32_t hasupper, int32_t isslack) {
  sysenv *sys = p->owner->sys;
  SYSENV_ASSERT(sys, p->cols < p->maxcols);
  if (p->nzfree < (int64_t)count + spare)
    sysenv_fatalerror(sys, __FILE__, __LINE__, "n: %d nsc: %d %d\n", p->cols, count, (int32_t)p->nzfree);
  if (haslower && hasupper && lower > upper) {
    sysenv_printf(sys, "lo: %e up: %e %d\n", lower, upper, 0);
    SYSENV_ASSERT(sys, false);
  }
  SYSENV_ASSERT(sys, !isslack || count == 1);
  const int32_t j = p->cols;
  p->cost[j] = cost;
  p->len[j] = count;
  p->spare[j] = spare;
  p->start[j] = p->nzcap - p->nzfree;
  p->nzfree -= (int64_t)count + spare;
  for (int32_t k = 0; k < count; k++) p->rowidx[p->start[j] + k] = rows[k], p->val[p->start[j] + k] = values[k];
  p->flags[j] = (haslower ? SIM_HASLOWER : 0) | (hasupper ? SIM_HASUPPER : 0) |
                (haslower && hasupper && lower == upper ? SIM_FIXED : 0);
  p->bounds[2 * j] = lower;
  p->bounds[2 * j + 1] = upper;
  p->mark1[j] = p->mark2[j] = 0;
  if (isslack) p->slackof[rows[0]] = j;
  p->cols++;
}

void sim_setrowdual(simsol *s, int32_t i, double value) {
  SYSENV_ASSERT(s->owner->sys, i >= 0 && i < s->m);
  s->y[i] = value;
}

void sim_setcolsol(simsol *s, int32_t j, int32_t atlower, int32_t atupper, int32_t basic, double x, double sl,
                   double su) {
  SYSENV_ASSERT(s->owner->sys, j >= 0 && j < s->n);
  s->flags[j] = (atlower ? SIM_ATLOWER : 0) | (atupper ? SIM_ATUPPER : 0) | (basic ? SIM_BASIC : 0);
  s->x[j] = x, s->sl[j] = sl, s->su[j] = su;
}

void sim_setcfix(simprob *p, double value) { p->cfix = value; }
const int32_t *sim_getslackmap(const simprob *p) { return p->slackof; }
int32_t sim_getcols(const simprob *p) { return p->cols; }
int32_t sim_getrows(const simprob *p) { return p->rows; }
double sim_getcfix(const simprob *p) { return p->cfix; }
const double *sim_getcost(const simprob *p) { return p->cost; }
const int32_t *sim_getlen(const simprob *p) { return p->len; }
const int64_t *sim_getstart(const simprob *p) { return p->start; }
const int32_t *sim_getrowidx(const simprob *p) { return p->rowidx; }
const double *sim_getval(const simprob *p) { return p->val; }
const double *sim_getrhs(const simprob *p) { return p->rhs; }
const double *sim_getbounds(const simprob *p) { return p->bounds; }
const int32_t *sim_getflags(const simprob *p) { return p->flags; }
double *sim_getx(simsol *s) { return s->x; }
double *sim_gety(simsol *s) { return s->y; }
double *sim_getsl(simsol *s) { return s->sl; }
double *sim_getsu(simsol *s) { return s->su; }

double sim_dualobj(const simprob *p, const simsol *s) {
  const mathenv *T = p->owner->math;
  double v = p->rows > 0 ? T->ddot(p->rows, p->rhs, 1, s->y, 1) : 0.0;
  for (int32_t j = 0; j < p->cols; j++) {
    if (p->flags[j] & SIM_HASLOWER) v += s->sl[j] * p->bounds[2 * j];
    if (p->flags[j] & SIM_HASUPPER) v -= s->su[j] * p->bounds[2 * j + 1];
  }
  return v + p->cfix;
}

int32_t sim_primalresidual(const simprob *p, const simsol *s, double *boundviol, double *residual) {
  *boundviol = *residual = 0.0;
  const int32_t m = p->rows;
  double *r = static_cast<double *>(BUFENV_ALLOC(p->owner->buf, sizeof(double) * (uint64_t)std::max(m, 1)));
  if (!r) return 1;
  std::copy(p->rhs, p->rhs + m, r);
  const mathenv *T = p->owner->math;
  double bv = 0.0;
  for (int32_t j = 0; j < p->cols; j++) {
    const int64_t b = p->start[j];
    if (p->len[j] > 0) T->daxpyi(p->len[j], p->val + b, p->rowidx + b, r, -s->x[j]);
    if (p->flags[j] & SIM_HASLOWER) bv = std::max(bv, p->bounds[2 * j] - s->x[j]);
    if (p->flags[j] & SIM_HASUPPER) bv = std::max(bv, s->x[j] - p->bounds[2 * j + 1]);
  }
  double res = 0.0;
  for (int32_t i = 0; i < m; i++) res = std::max(res, std::fabs(r[i]));
  *boundviol = bv, *residual = res;
  BUFENV_FREE(p->owner->buf, &r);
  return 0;
}

int32_t sim_dualresidual(const simprob *p, const simsol *s, double *boundviol, double *residual) {
  *boundviol = *residual = 0.0;
  const mathenv *T = p->owner->math;
  for (int32_t j = 0; j < p->cols; j++) {
    const int64_t b = p->start[j];
    const double t = p->len[j] > 0 ? T->ddoti(p->len[j], p->val + b, p->rowidx + b, s->y) : 0.0;
    *residual = std::max(*residual, std::fabs(t + s->sl[j] - s->su[j] - p->cost[j]));
    if (p->flags[j] & SIM_HASLOWER) *boundviol = std::max(*boundviol, -s->sl[j]);
    if (p->flags[j] & SIM_HASUPPER) *boundviol = std::max(*boundviol, -s->su[j]);
  }
  return 0;
}
