// Reduction of nearly constant cones: when all members of a quadratic, rotated
// quadratic or power cone but one are constants, the cone becomes one-member
// cones on the remaining member, or the problem is proven infeasible; the
// one-member cones become bounds or fixings of their single free variable.
// Every proof of infeasibility leaves a certificate in the own solution.
#include <cmath>

#include "cpub/bitvec.h"
#include "cpub/bufenv.h"
#include "cpub/sysenv.h"
#include "math/mathenv.h"
#include "math/mathext.h"
#include "math/mathext_powcone.h"
#include "optimize/conic.h"

namespace {

constexpr double kSqrt2 = 1.4142135623730951;

// Per-call scratch for the d members of a cone: kind, free variable, free
// coefficient, constant part and expression, and three arrays of d doubles.
struct mems {
  bufenv *pool = nullptr;
  void *block = nullptr;
  int32_t *kind, *var;
  double *coef, *cst, *z, *proj, *polar;
  int64_t *expr;
};

int32_t takemems(conic_reform *w, int32_t d, mems *m) {
  const uint64_t n = (uint64_t)d + 1;
  m->pool = w->bufenv;
  m->block = BUFENV_ALLOC(w->bufenv, n * (5 * sizeof(double) + sizeof(int64_t) + 2 * sizeof(int32_t)));
  if (!m->block) return 1;
  double *p = static_cast<double *>(m->block);
  m->coef = p;
  m->cst = p + n;
  m->z = p + 2 * n;
  m->proj = p + 3 * n;
  m->polar = p + 4 * n;
  m->expr = reinterpret_cast<int64_t *>(p + 5 * n);
  m->kind = reinterpret_cast<int32_t *>(m->expr + n);
  m->var = m->kind + n;
  return 0;
}

void givemems(mems *m) {
  if (m->block) BUFENV_FREE(m->pool, &m->block);
}

void evalmember(conic_reform *w, int64_t e, mems *m, int32_t i) {
  m->expr[i] = e;
  m->var[i] = -1;
  m->coef[i] = 0.0;
  m->kind[i] = conic_evalslotexpr(w, e, &m->var[i], &m->coef[i], &m->cst[i]);
}

void evalall(conic_reform *w, int32_t k, int32_t d, mems *m) {
  const int64_t *slots = conic_getslots(w, k);
  for (int32_t i = 0; i < d; i++) evalmember(w, slots[i], m, i);
}

// The int16 bound flags of a change record: 2 lower, 4 upper, 8 fixed.
int16_t boundflags(const conic_reform *w, int32_t j) {
  const int64_t b = 3 * (int64_t)j;
  return (int16_t)(2 * bitvec_test(w->varflags, b) + 4 * bitvec_test(w->varflags, b + 1) +
                   8 * bitvec_test(w->varflags, b + 2));
}

void setbounds(conic_reform *w, int32_t j, int32_t lower, int32_t upper, int32_t fixed) {
  const int64_t b = 3 * (int64_t)j;
  if (lower) conic_setflag(w->varflags, b, 1);
  if (upper) conic_setflag(w->varflags, b + 1, 1);
  if (fixed) conic_setflag(w->varflags, b + 2, 1);
}

// {type, k, knew, g0 .. g(d-1)} with the position p after k.
int32_t writeconsts(conic_reform *w, int32_t type, int32_t k, int32_t p, int32_t d, const double *g) {
  int32_t knew = w->numcone;
  const void *data[5] = {&type, &k, &p, &knew, g};
  const int64_t bytes[5] = {4, 4, 4, 4, 8 * (int64_t)d};
  return conic_writechg(w, conic_chgrecsize(type, d), 5, data, bytes);
}

// {type, k, j, flags, then the given doubles}.
int32_t writebound(conic_reform *w, int32_t type, int32_t k, int32_t j, int32_t nd, double d0, double d1) {
  int16_t flags = boundflags(w, j);
  const void *data[6] = {&type, &k, &j, &flags, &d0, &d1};
  const int64_t bytes[6] = {4, 4, 4, 2, 8, nd > 1 ? 8 : 0};
  return conic_writechg(w, conic_chgrecsize(type, 0), 6, data, bytes);
}

// Member xp within [-sqrt(q), sqrt(q)]: one equal-zero cone when the room is
// below the tolerance, else a greater-than and a less-than cone.
void boundsquare(conic_reform *w, int64_t e, double q) {
  if (w->tolcon >= 2.0 * q) {
    conic_appendonemember(w, CONE_EQUAL_ZERO, e, 0.0);
  } else {
    conic_appendonemember(w, CONE_GREATER_THAN, e, -std::sqrt(q));
    conic_appendonemember(w, CONE_LESS_THAN, e, std::sqrt(q));
  }
}

// Every member of cone k but xp is constant; z is the point of constants (with
// zp = 0) on the quadratic cone, the rotated cone's heads mapped onto it.
// Outside the cone even xp = 0 leaves the point out: the negated polar part,
// mapped back, is the certificate. Inside, xp is bounded by the room left.
int32_t boundfree(conic_reform *w, int32_t k, int32_t d, int32_t p, int32_t rotated, mems *m) {
  const double dist = mathext_projquadcone(w->sys, w->mathenv, d, m->z, m->proj, m->polar, 1.0);
  if (dist > w->tolzero) {
    for (int32_t i = 0; i < d; i++) m->proj[i] = -m->polar[i];
    if (rotated) {
      m->proj[0] = -(m->polar[0] + m->polar[1]) / kSqrt2;
      m->proj[1] = -(m->polar[0] - m->polar[1]) / kSqrt2;
    }
    return conic_writecert(w, k, 8, d, m->expr, m->proj);
  }
  const double q = m->z[0] * m->z[0] - w->mathenv->dsumsq(d - 1, m->z + 1, 1);
  int32_t st = conic_reservecones(w, 2, 2, 0, 0);
  if (st == 0)
    st = writeconsts(w, rotated ? CHG_ROTATED_QUADRATIC_FIXED_TAIL : CHG_QUADRATIC_ALL_FIXED_BUT_ONE, k, p, d,
                     m->cst);
  if (st != 0) return st;
  boundsquare(w, m->expr[p], q);
  conic_setflag(w->coneremoved, k, 1);
  return 0;
}

int32_t illposed(conic_reform *w, int32_t k, int32_t d, const int64_t *exprs, const double *duals) {
  const int32_t st = conic_writecert(w, k, -1, d, exprs, duals);
  if (st == 0) {
    w->prosta = 7;
    w->solsta = 14;
  }
  return st;
}

// Appends the one-member cone after its record and drops cone k.
int32_t replaceone(conic_reform *w, int32_t k, int32_t type, int64_t e, double value) {
  conic_appendonemember(w, type, e, value);
  conic_setflag(w->coneremoved, k, 1);
  return 0;
}

int32_t reducequad(conic_reform *w, int32_t k, int32_t d, mems *m) {
  evalall(w, k, d, m);
  if (m->kind[0] == 1 && m->coef[0] > 0.0) {
    const int32_t st = conic_dropimplied(w, m->var[0], m->coef[0], m->cst[0], 0);
    if (st != 0) return st;
  }
  int32_t n = 0, p = -1;
  for (int32_t i = 1; i < d; i++) {
    if (m->kind[i] == 0)
      n++;
    else
      p = i;
  }
  if (m->kind[0] != 0 && n == d - 1) {
    int32_t st = conic_reservecones(w, 1, 1, 0, 0);
    if (st != 0) return st;
    const double r = d > 1 ? w->mathenv->dnrm2(d - 1, m->cst + 1, 1) : 0.0;
    if (r <= 0.0)
      st = conic_writechg3(w, CHG_QUADRATIC_ONLY_ONE_LOWER, k, w->numcone);
    else
      st = writeconsts(w, CHG_QUADRATIC_ALL_FIXED_BUT_ONE, k, 0, d, m->cst);
    if (st != 0) return st;
    return replaceone(w, k, CONE_GREATER_THAN, m->expr[0], r <= 0.0 ? 0.0 : r);
  }
  if (m->kind[0] != 0 || n != d - 2) return 0;
  for (int32_t i = 0; i < d; i++) m->z[i] = i == p ? 0.0 : m->cst[i];
  return boundfree(w, k, d, p, 0, m);
}

int32_t reducerquad(conic_reform *w, int32_t k, int32_t d, mems *m) {
  const int64_t *slots = conic_getslots(w, k);
  for (int32_t p = 0; p < 2; p++) {
    evalmember(w, slots[p], m, p);
    if (m->kind[p] == 1 && m->coef[p] > 0.0) {
      const int32_t st = conic_dropimplied(w, m->var[p], m->coef[p], m->cst[p], 0);
      if (st != 0 || w->prosta != 0) return st;
    }
  }
  evalall(w, k, d, m);
  int32_t nc = 0, nz = 0, p = -1;
  for (int32_t i = 2; i < d; i++) {
    if (m->kind[i] == 0) {
      nc++;
      if (m->cst[i] == 0.0) nz++;
    } else {
      p = i;
    }
  }
  const int32_t mfree = d - (m->kind[0] == 0) - (m->kind[1] == 0) - nc;
  if (mfree == 1 && m->kind[0] == 0 && m->kind[1] == 0) {
    for (int32_t i = 2; i < d; i++) m->z[i] = i == p ? 0.0 : m->cst[i];
    m->z[0] = (m->cst[0] + m->cst[1]) / kSqrt2;
    m->z[1] = (m->cst[0] - m->cst[1]) / kSqrt2;
    return boundfree(w, k, d, p, 1, m);
  }
  if (mfree == 1) {
    const int32_t f = m->kind[0] != 0 ? 0 : 1, o = 1 - f;
    const double c = m->cst[o];
    if (c < 0.0) {
      // A negative constant head: the slot dual 1 on it (a point of the dual
      // cone) has a negative product with every point of the members.
      for (int32_t i = 0; i < d; i++) m->proj[i] = i == o ? 1.0 : 0.0;
      return conic_writecert(w, k, 8, d, m->expr, m->proj);
    }
    const double s = d > 2 ? w->mathenv->dsumsq(d - 2, m->cst + 2, 1) : 0.0;
    if (c <= 0.0 && s > 0.0) {
      for (int32_t i = 2; i < d; i++) m->proj[i] = -m->cst[i];
      m->proj[f] = w->tolcer;
      m->proj[o] = s / w->tolcer;
      return conic_writecert(w, k, 7, d, m->expr, m->proj);
    }
    int32_t st = conic_reservecones(w, 1, 1, 0, 0);
    if (st != 0) return st;
    double v = 0.0;
    if (c <= 0.0) {
      st = writeconsts(w, CHG_ROTATED_QUADRATIC_ONLY_ONE, k, o, 0, nullptr);
    } else if (s <= 0.0) {
      st = writeconsts(w, CHG_ROTATED_QUADRATIC_ONLY_ONE_LOWER, k, f, 0, nullptr);
    } else {
      st = writeconsts(w, CHG_ROTATED_QUADRATIC_FIXED_TAIL, k, f, d, m->cst);
      v = s / (2.0 * c);
    }
    if (st != 0) return st;
    return replaceone(w, k, CONE_GREATER_THAN, m->expr[f], v);
  }
  if (mfree == 2 && m->kind[0] != 0 && m->kind[1] != 0 && nc == nz) {
    int32_t st = conic_reservecones(w, 2, 2, 0, 0);
    if (st == 0) st = conic_writechg3(w, CHG_ROTATED_QUADRATIC_ONLY_TWO_LOWER, k, w->numcone);
    if (st != 0) return st;
    conic_appendonemember(w, CONE_GREATER_THAN, m->expr[0], 0.0);
    conic_appendonemember(w, CONE_GREATER_THAN, m->expr[1], 0.0);
    conic_setflag(w->coneremoved, k, 1);
  }
  return 0;
}

using kernelfn = int32_t (*)(conic_reform *, int32_t, int32_t, mems *);
int32_t runkernel(conic_reform *w, int32_t k, int32_t type, int32_t mind, kernelfn fn) {
  const conerec *cone = conic_getcone(w, k);
  SYSENV_ASSERT(w->sys, cone->type == type && cone->size >= mind);
  mems m;
  if (takemems(w, cone->size, &m) != 0) return 1;
  const int32_t st = w->prosta != 0 ? 0 : fn(w, k, cone->size, &m);
  givemems(&m);
  return st;
}

int32_t reduceppow(conic_reform *w, int32_t k, int32_t d, mems *m) {
  const conerec *cone = conic_getcone(w, k);
  const int32_t na = cone->numalpha;
  const double *alpha = cone->alpha;
  SYSENV_ASSERT(w->sys, !(na == 2 && alpha[0] == 0.5));
  if (na != 2 || d != 3) return 0;  // the pre-pass leaves no other shape
  evalall(w, k, d, m);
  int32_t nl = 0, nn = 0, nfirst3 = 0;
  for (int32_t i = 0; i < 2; i++)
    if (m->kind[i] == 0) nl++, nn += m->cst[i] < 0.0;
  for (int32_t i = 0; i < 3; i++) nfirst3 += m->kind[i] == 0;
  if (nn > 0) {
    for (int32_t i = 0; i < 3; i++) m->proj[i] = (i < 2 && m->kind[i] == 0 && m->cst[i] < 0.0) ? 1.0 : 0.0;
    return conic_writecert(w, k, -1, 3, m->expr, m->proj);
  }
  if (nfirst3 == 2) {
    if (nl == 2) return conic_reduceppowtail(w, k, m->kind, m->cst, alpha);
    SYSENV_ASSERT(w->sys, nl == 1 && m->kind[2] == 0);
    const int32_t c = m->kind[0] == 0 ? 0 : 1, f = 1 - c;
    const double gc = m->cst[c], t = m->cst[2];
    if (gc <= 0.0 && std::fabs(t) > 0.0) {
      for (int32_t i = 0; i < 3; i++) m->proj[i] = i == c ? 1.0 : 0.0;
      return illposed(w, k, 3, m->expr, m->proj);
    }
    int32_t st = conic_reservecones(w, 1, 1, 0, 0);
    if (st != 0) return st;
    int32_t type = CHG_PRIMAL_POWER_TO_LOWER, knew = w->numcone;
    const void *data[6] = {&type, &k, &f, &knew, &gc, &t};
    const int64_t bytes[6] = {4, 4, 4, 4, 8, 8};
    st = conic_writechg(w, conic_chgrecsize(type, 0), 6, data, bytes);
    if (st != 0) return st;
    const double v = std::pow(std::fabs(t) / std::pow(std::fmax(gc, 1e-14), alpha[c]), 1.0 / alpha[f]);
    return replaceone(w, k, CONE_GREATER_THAN, m->expr[f], v);
  }
  if (nfirst3 == 3) {
    const double dist = mathext_projpowcone(w->sys, w->mathenv, 3, 2, alpha, m->cst, m->proj, m->polar);
    if (dist <= w->tolvar) {
      if (conic_writechg2(w, CHG_CONE_REMOVED, k) != 0) return 1;
      conic_setflag(w->coneremoved, k, 1);
      return 0;
    }
    for (int32_t i = 0; i < 3; i++) m->proj[i] = -m->polar[i];
    return conic_writecert(w, k, -1, 3, m->expr, m->proj);
  }
  return 0;
}

}  // namespace

void conic_appendonemember(conic_reform *w, int32_t type, int64_t e, double value) {
  SYSENV_ASSERT(w->sys, type == CONE_LESS_THAN || type == CONE_EQUAL_ZERO || type == CONE_GREATER_THAN);
  SYSENV_ASSERT(w->sys, e >= 0 && e < w->numexpr);
  conic_appendcone(w, type, 1, &e);
  w->newcone[w->numcone - 1 - w->orgnumcone].value = type == CONE_EQUAL_ZERO ? 0.0 : value;
  SYSENV_ASSERT(w->sys, w->maxnumnewslot >= w->numslot - w->orgnumslot);
}

int32_t conic_dropimplied(conic_reform *w, int32_t j, double a, double g, int32_t upper) {
  const int64_t b = 3 * (int64_t)j;
  const double t = -g / a;
  int32_t type;
  double old;
  if (a > 0.0) {
    if (!bitvec_test(w->varflags, b) || !(w->blx[j] <= t)) return 0;
    type = CHG_VARIABLE_LOWER_DROPPED;
    old = w->blx[j];
  } else {
    if (!upper || !bitvec_test(w->varflags, b + 1) || !(w->bux[j] >= t)) return 0;
    type = CHG_VARIABLE_UPPER_DROPPED;
    old = w->bux[j];
  }
  SYSENV_ASSERT(w->sys, !bitvec_test(w->varflags, b + 2));
  const void *data[3] = {&type, &j, &old};
  const int64_t bytes[3] = {4, 4, 8};
  if (conic_writechg(w, conic_chgrecsize(type, 0), 3, data, bytes) != 0) return 1;
  conic_setflag(w->varflags, type == CHG_VARIABLE_LOWER_DROPPED ? b : b + 1, 0);
  return 0;
}

int32_t conic_reducequad(conic_reform *w, int32_t k) { return runkernel(w, k, CONE_QUADRATIC, 1, reducequad); }
int32_t conic_reducerquad(conic_reform *w, int32_t k) {
  return runkernel(w, k, CONE_ROTATED_QUADRATIC, 2, reducerquad);
}

int32_t conic_reduceppow(conic_reform *w, int32_t k) {
  const conerec *cone = conic_getcone(w, k);
  SYSENV_ASSERT(w->sys, cone->type == CONE_PRIMAL_POWER);
  if (cone->size == 0) {
    if (conic_writechg2(w, CHG_CONE_REMOVED, k) != 0) return 1;
    conic_setflag(w->coneremoved, k, 1);
    return 0;
  }
  return runkernel(w, k, CONE_PRIMAL_POWER, 1, reduceppow);
}

int32_t conic_reduceppowtail(conic_reform *w, int32_t k, const int32_t *kinds, const double *cst,
                             const double *alpha) {
  SYSENV_ASSERT(w->sys, kinds[0] == 0 && kinds[1] == 0 && kinds[2] != 0);
  const int64_t *slots = conic_getslots(w, k);
  int64_t exprs[3] = {slots[0], slots[1], slots[2]};
  const double c0 = cst[0], c1 = cst[1];
  if (c0 <= 0.0) {
    const double duals[3] = {1.0, 0.0, 0.0};
    return illposed(w, k, 3, exprs, duals);
  }
  if (c1 <= 0.0) {
    const double duals[3] = {0.0, 1.0, 0.0};
    return illposed(w, k, 3, exprs, duals);
  }
  const double r = std::pow(c0, alpha[0]) * std::pow(c1, alpha[1]);
  int32_t st = conic_reservecones(w, 2, 2, 0, 0);
  if (st != 0) return st;
  int32_t type = CHG_PRIMAL_POWER_REDUCED, knew = w->numcone;
  const void *data[5] = {&type, &k, &knew, &c0, &c1};
  const int64_t bytes[5] = {4, 4, 4, 8, 8};
  st = conic_writechg(w, conic_chgrecsize(type, 0), 5, data, bytes);
  if (st != 0) return st;
  conic_appendonemember(w, CONE_GREATER_THAN, exprs[2], -r);
  conic_appendonemember(w, CONE_LESS_THAN, exprs[2], r);
  conic_setflag(w->coneremoved, k, 1);
  return 0;
}

// ---------------------------------------------------------------------------
// One-member cones.

namespace {

struct onemember {
  int64_t e;
  int32_t kind, j;
  double a, g, v;
};

onemember evalone(conic_reform *w, int32_t k, int32_t type, int32_t *count) {
  const conerec *cone = conic_getcone(w, k);
  SYSENV_ASSERT(w->sys, cone->type == type && cone->size == 1);
  *count = 0;
  onemember o;
  o.e = conic_getslots(w, k)[0];
  o.j = -1;
  o.a = 0.0;
  o.kind = conic_evalslotexpr(w, o.e, &o.j, &o.a, &o.g);
  if (o.kind == 1 && o.a == 0.0) o.kind = 0;  // the free term does not move the member
  o.v = type == CONE_EQUAL_ZERO ? 0.0 : cone->value;
  return o;
}

int32_t dropone(conic_reform *w, int32_t type, int32_t k) {
  if (conic_writechg2(w, type, k) != 0) return 1;
  conic_setflag(w->coneremoved, k, 1);
  return 0;
}

// Certificate on a one-member cone: slot dual s spread, skn[k] = 8 and the
// bound key of j when j >= 0.
int32_t certone(conic_reform *w, int32_t k, const onemember &o, double s, int32_t key) {
  const int32_t st = conic_writecert(w, k, 8, 1, &o.e, &s);
  if (st == 0 && o.j >= 0 && key > 0) w->skx[o.j] = key;
  return st;
}

void fixvar(conic_reform *w, int32_t j, double value, int32_t *count, int32_t *fixed) {
  w->blx[j] = w->bux[j] = value;
  setbounds(w, j, 1, 1, 1);
  fixed[(*count)++] = j;
}

// The cone asks x_j >= t. Beyond j's upper bound the slot dual s proves
// infeasibility; bounds that meet fix j at their midpoint; a lower bound at or
// above t makes the cone redundant.
int32_t lowerbound(conic_reform *w, int32_t k, const onemember &o, double t, double s, int32_t *count,
                   int32_t *fixed) {
  const int32_t j = o.j;
  const double tau = w->tolvar;
  if (bitvec_test(w->varflags, 3 * (int64_t)j + 1)) {
    if (t > w->bux[j] + tau) return certone(w, k, o, s, 4);
    if (w->bux[j] - t <= tau) {
      if (writebound(w, CHG_GREATER_THAN_TO_FIXED, k, j, 2, w->blx[j], w->bux[j]) != 0) return 1;
      SYSENV_ASSERT(w->sys, j < w->numvar);
      fixvar(w, j, 0.5 * w->bux[j] + 0.5 * t, count, fixed);
      conic_setflag(w->coneremoved, k, 1);
      return 0;
    }
  }
  if (bitvec_test(w->varflags, 3 * (int64_t)j) && t <= w->blx[j]) return dropone(w, CHG_ONE_MEMBER_CONE_REMOVED, k);
  if (writebound(w, CHG_GREATER_THAN_TO_LOWER, k, j, 1, w->blx[j], 0.0) != 0) return 1;
  w->blx[j] = t;
  setbounds(w, j, 1, 0, 0);
  conic_setflag(w->coneremoved, k, 1);
  return 0;
}

// The cone asks x_j <= up. Below j's lower bound the slot dual s proves
// infeasibility (every key superbasic, j at its lower bound, every cone key
// 7); an upper bound at or below up makes the cone redundant; otherwise up
// becomes the upper bound and fixes j when it meets the lower bound.
int32_t upperbound(conic_reform *w, int32_t k, const onemember &o, double up, double s, int32_t *count,
                   int32_t *fixed) {
  const int32_t j = o.j;
  const double tau = w->tolvar;
  const int64_t b = 3 * (int64_t)j;
  if (bitvec_test(w->varflags, b) && w->blx[j] - tau > up) {
    const int32_t st = conic_writecert(w, k, -1, 1, &o.e, &s);
    if (st != 0) return st;
    for (int32_t i = 0; i < w->numcon; i++) w->skc[i] = 2;
    for (int32_t i = 0; i < w->numvar; i++) w->skx[i] = 2;
    for (int32_t i = 0; i < w->numcone; i++) w->skn[i] = 7;
    w->skx[j] = 3;
    return 0;
  }
  if (bitvec_test(w->varflags, b + 1) && up >= w->bux[j]) return dropone(w, CHG_ONE_MEMBER_CONE_REMOVED, k);
  if (writebound(w, CHG_LESS_THAN_TO_UPPER, k, j, 1, w->bux[j], 0.0) != 0) return 1;
  w->bux[j] = up;
  setbounds(w, j, 0, 1, 0);
  conic_setflag(w->coneremoved, k, 1);
  if (bitvec_test(w->varflags, b) && w->bux[j] <= w->blx[j] + tau) {
    int32_t type = CHG_VARIABLE_FIXED;
    const void *data[4] = {&type, &j, &w->blx[j], &w->bux[j]};
    const int64_t bytes[4] = {4, 4, 8, 8};
    if (conic_writechg(w, conic_chgrecsize(type, 0), 4, data, bytes) != 0) return 1;
    fixvar(w, j, 0.5 * w->blx[j] + 0.5 * w->bux[j], count, fixed);
  }
  return 0;
}

}  // namespace

int32_t conic_reduceeqzero(conic_reform *w, int32_t k, int32_t *count, int32_t *fixed) {
  const onemember o = evalone(w, k, CONE_EQUAL_ZERO, count);
  if (o.kind == 2) return 0;
  if (o.kind == 0) {
    if (std::fabs(o.g) <= w->tolzero) {
      return dropone(w, CHG_EQUAL_ZERO_REMOVED, k);
    }
    // Any slot dual lies in the dual of {0}; its sign makes the product with g negative.
    return certone(w, k, o, o.g > 0.0 ? -1.0 : 1.0, 0);
  }
  const int32_t j = o.j;
  const double u = -o.g / o.a, tau = w->tolvar;
  SYSENV_ASSERT(w->sys, !bitvec_test(w->varflags, 3 * (int64_t)j + 2));
  const bool below = bitvec_test(w->varflags, 3 * (int64_t)j) && u < w->blx[j] - tau;
  const bool above = bitvec_test(w->varflags, 3 * (int64_t)j + 1) && u > w->bux[j] + tau;
  if (below || above) {
    // The member cannot reach 0 within j's bounds: its sign at the nearer bound.
    const double mb = o.a * (below ? w->blx[j] : w->bux[j]) + o.g;
    return certone(w, k, o, mb > 0.0 ? -1.0 : 1.0, below ? 3 : 4);
  }
  if (writebound(w, CHG_EQUAL_ZERO_TO_FIXED, k, j, 2, w->blx[j], w->bux[j]) != 0) return 1;
  fixvar(w, j, u, count, fixed);
  conic_setflag(w->coneremoved, k, 1);
  return 0;
}

// A negative free coefficient turns the bound around: a*x_j + g >= v with
// a < 0 is the upper bound (v - g)/a, and the less-than cone gives a lower one.
int32_t conic_reducegreater(conic_reform *w, int32_t k, int32_t *count, int32_t *fixed) {
  const onemember o = evalone(w, k, CONE_GREATER_THAN, count);
  if (o.kind == 2) return 0;
  if (o.kind == 0) {
    if (o.g >= o.v - w->tolzero) return dropone(w, CHG_GREATER_THAN_REMOVED, k);
    return certone(w, k, o, 1.0, 0);  // a constant below the bound
  }
  SYSENV_ASSERT(w->sys, !bitvec_test(w->varflags, 3 * (int64_t)o.j + 2));
  const double t = (o.v - o.g) / o.a;
  return o.a > 0.0 ? lowerbound(w, k, o, t, 1.0, count, fixed) : upperbound(w, k, o, t, 1.0, count, fixed);
}

int32_t conic_reduceless(conic_reform *w, int32_t k, int32_t *count, int32_t *fixed) {
  const onemember o = evalone(w, k, CONE_LESS_THAN, count);
  if (o.kind == 2) return 0;
  if (o.kind == 0) {
    // A member made constant after the cone was appended.
    if (o.g <= o.v + w->tolzero) return dropone(w, CHG_ONE_MEMBER_CONE_REMOVED, k);
    return certone(w, k, o, -1.0, 0);
  }
  SYSENV_ASSERT(w->sys, !bitvec_test(w->varflags, 3 * (int64_t)o.j + 2));
  const double t = (o.v - o.g) / o.a;
  return o.a > 0.0 ? upperbound(w, k, o, t, -1.0, count, fixed) : lowerbound(w, k, o, t, -1.0, count, fixed);
}
