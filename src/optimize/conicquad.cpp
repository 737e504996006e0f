// Per-cone kernels of the conic reformulation: quadratic and rotated quadratic
// cones are brought into a fixed member order (sign-normalized, constants
// merged), all-constant cones are removed or proven infeasible, exponential
// cones over constants are settled, and half-power cones become rotated
// quadratic cones.
#include <cmath>
#include <cstring>

#include "cpub/bitvec.h"
#include "cpub/bufenv.h"
#include "cpub/sysenv.h"
#include "math/mathenv.h"
#include "math/mathext.h"
#include "math/mathext_expcone.h"
#include "optimize/conic.h"

namespace {

constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kHalfSqrt2 = 0.7071067811865475;

// Member classes: a constant, a single member by bound class, or free.
enum : int32_t { MEM_CONST = 0, MEM_BELOW = 1, MEM_ABOVE = 2, MEM_BOTH = 3, MEM_FREE = 4 };

// Per-call scratch for the d members of one cone, in one buffer-pool block.
struct members {
  bufenv *pool;
  void *block;
  double *cst, *coef, *scale;
  int64_t *expr, *list;
  int32_t *kind, *var, *cls, *order;
};

int32_t takemembers(conic_reform *w, int32_t d, members *m) {
  const int64_t n = d + 1;
  m->pool = w->bufenv;
  m->block = BUFENV_ALLOC(w->bufenv, (uint64_t)n * (3 * sizeof(double) + 2 * sizeof(int64_t) + 4 * sizeof(int32_t)));
  if (!m->block) return 1;
  double *p = static_cast<double *>(m->block);
  m->cst = p;
  m->coef = p + n;
  m->scale = p + 2 * n;
  m->expr = reinterpret_cast<int64_t *>(p + 3 * n);
  m->list = m->expr + n;
  int32_t *q = reinterpret_cast<int32_t *>(m->list + n);
  m->kind = q;
  m->var = q + n;
  m->cls = q + 2 * n;
  m->order = q + 3 * n;
  return 0;
}

void givemembers(members *m) {
  if (m->block) BUFENV_FREE(m->pool, &m->block);
}

// Class of a single member a*v + ... by the bounds of v.
int32_t boundclass(const conic_reform *w, int32_t v, double a) {
  const int32_t lo = bitvec_test(w->varflags, 3 * (int64_t)v), up = bitvec_test(w->varflags, 3 * (int64_t)v + 1);
  const bool pos = a >= 0.0;
  if (lo && up) return MEM_BOTH;
  if (lo) return pos ? MEM_BELOW : MEM_ABOVE;
  if (up) return pos ? MEM_ABOVE : MEM_BELOW;
  return MEM_FREE;
}

// Evaluates every member of cone k into m (expression, kind, constant, free term, class).
void classify(conic_reform *w, int32_t k, int32_t d, members *m) {
  const int64_t *slots = conic_getslots(w, k);
  for (int32_t i = 0; i < d; i++) {
    m->expr[i] = slots[i];
    m->var[i] = -1;
    m->coef[i] = 0.0;
    m->kind[i] = conic_evalslotexpr(w, slots[i], &m->var[i], &m->coef[i], &m->cst[i]);
    m->cls[i] = m->kind[i] == 0 ? MEM_CONST : (m->kind[i] == 2 ? MEM_FREE : boundclass(w, m->var[i], m->coef[i]));
  }
}

// A leading member bounded above through a variable v that has only an upper
// bound and a coefficient a > 0: the cone needs the member a*v + c >= 0, so v
// receives the lower bound -c/a that this implies. Returns 1 when memory is short.
int32_t impliedlower(conic_reform *w, int32_t k, int32_t i, members *m) {
  const int32_t v = m->var[i];
  const double a = m->coef[i], c = m->cst[i];
  int32_t type = CHG_CONE_IMPLIED_LOWER;
  const void *data[6] = {&type, &k, &i, &m->var[i], &m->coef[i], &m->cst[i]};
  const int64_t bytes[6] = {4, 4, 4, 4, 8, 8};
  if (conic_writechg(w, conic_chgrecsize(type, 0), 6, data, bytes) != 0) return 1;
  SYSENV_ASSERT(w->sys, !bitvec_test(w->varflags, 3 * (int64_t)v));
  conic_setflag(w->varflags, 3 * (int64_t)v, 1);
  w->blx[v] = c == 0.0 ? 0.0 : -c / a;
  m->cls[i] = MEM_BOTH;
  return 0;
}

// 1 when a leading member may receive an implied lower bound.
bool canimply(const conic_reform *w, const members *m, int32_t i) {
  return m->cls[i] == MEM_ABOVE && !bitvec_test(w->varflags, 3 * (int64_t)m->var[i]) && m->coef[i] > 0.0;
}

struct tailcounts {
  int32_t nconst, nzero, nbelow, nabove, nboth, nfree;
};

tailcounts counttail(const members *m, int32_t first, int32_t d) {
  tailcounts t = {0, 0, 0, 0, 0, 0};
  for (int32_t i = first; i < d; i++) switch (m->cls[i]) {
      case MEM_CONST:
        t.nconst++;
        if (std::fabs(m->cst[i]) == 0.0) t.nzero++;
        break;
      case MEM_BELOW: t.nbelow++; break;
      case MEM_ABOVE: t.nabove++; break;
      case MEM_BOTH: t.nboth++; break;
      default: t.nfree++; break;
    }
  return t;
}

// Fills positions p, p+1, ... of the order with the members of [first, d) of
// class cls (and, for MEM_CONST, of the given zero-ness), in increasing index.
int32_t place(const members *m, int32_t first, int32_t d, int32_t cls, int32_t zero, double scale, int32_t p,
              members *out) {
  for (int32_t i = first; i < d; i++) {
    if (m->cls[i] != cls) continue;
    if (cls == MEM_CONST && (std::fabs(m->cst[i]) == 0.0) != (zero != 0)) continue;
    out->order[p] = i;
    out->scale[p] = scale;
    p++;
  }
  return p;
}

// Order of the non-leading members from position p: bounded below and above
// (the latter negated), two-sided, free, non-zero constants, zero constants.
void ordertail(sysenv *sys, members *m, int32_t first, int32_t d, int32_t p) {
  for (int32_t i = first; i < d; i++)
    if (m->cls[i] == MEM_BELOW || m->cls[i] == MEM_ABOVE) {
      m->order[p] = i;
      m->scale[p] = m->cls[i] == MEM_BELOW ? 1.0 : -1.0;
      p++;
    }
  p = place(m, first, d, MEM_BOTH, 0, 1.0, p, m);
  p = place(m, first, d, MEM_FREE, 0, 1.0, p, m);
  p = place(m, first, d, MEM_CONST, 0, 1.0, p, m);
  p = place(m, first, d, MEM_CONST, 1, 1.0, p, m);
  SYSENV_ASSERT(sys, p == d);
}

bool isidentity(const members *m, int32_t d) {
  for (int32_t p = 0; p < d; p++)
    if (m->order[p] != p || m->scale[p] != 1.0) return false;
  return true;
}

// Rebuilds cone k in the order and scales of m as a new cone of the given type.
int32_t rebuild(conic_reform *w, int32_t k, int32_t d, int32_t type, int32_t rectype, int32_t nconst, int32_t nzero,
                members *m) {
  sysenv *sys = w->sys;
  const int32_t kept = d - nconst, dnew = kept + (nconst > nzero ? 1 : 0);
  int64_t nexpr = nconst > nzero ? 1 : 0, nterm = 0;
  for (int32_t p = 0; p < kept; p++)
    if (m->scale[p] != 1.0) {
      const int32_t *sub;
      const double *val;
      double c;
      nexpr++;
      nterm += conic_getexpr(w, m->expr[m->order[p]], &sub, &val, &c);
    }
  const int32_t st = conic_reservecones(w, 1, dnew, nexpr, nterm);
  if (st != 0) return st;
  int32_t knew = w->numcone;
  const void *data[7] = {&rectype, &k, &knew, m->order, m->scale, &nconst, &nzero};
  const int64_t bytes[7] = {4, 4, 4, 4 * (int64_t)d, 8 * (int64_t)d, 4, 4};
  if (conic_writechg(w, conic_chgrecsize(rectype, d), 7, data, bytes) != 0) return 1;
  conic_setflag(w->coneremoved, k, 1);
  for (int32_t p = 0; p < kept; p++) {
    const int64_t e = m->expr[m->order[p]];
    SYSENV_ASSERT(sys, e < w->maxnumexpr);
    if (m->scale[p] == 1.0) {
      m->list[p] = e;
    } else {
      const int32_t *sub;
      const double *val;
      double c;
      const int32_t n = conic_getexpr(w, e, &sub, &val, &c);
      m->list[p] = conic_appendexpr(w, n, sub, val, c, m->scale[p]);
    }
  }
  if (nconst > nzero) {
    double s = 0.0;
    for (int32_t p = d - nconst; p < d - nzero; p++) s += m->cst[m->order[p]] * m->cst[m->order[p]];
    m->list[kept] = conic_appendexpr(w, 0, nullptr, nullptr, std::sqrt(s), 1.0);
    SYSENV_ASSERT(sys, kept + 1 == dnew);
  }
  conic_appendcone(w, type, dnew, m->list);
  return 0;
}

// Cone k's members are all constant with values m->cst. The point, mapped onto
// the quadratic cone for a rotated cone, is tested against the cone: within
// tolvar the cone is removed; otherwise the problem is primal infeasible and
// the certificate is the negated polar part of the projection, mapped back.
int32_t settleconstant(conic_reform *w, int32_t k, int32_t d, int32_t rotated, members *m) {
  double *z = static_cast<double *>(BUFENV_ALLOC(w->bufenv, 3 * sizeof(double) * (uint64_t)d));
  if (!z) return 1;
  double *proj = z + d, *polar = z + 2 * d;
  for (int32_t i = 0; i < d; i++) z[i] = m->cst[i];
  if (rotated) {
    z[0] = (m->cst[0] + m->cst[1]) / kSqrt2;
    z[1] = (m->cst[0] - m->cst[1]) / kSqrt2;
  }
  const double dist = mathext_projquadcone(w->sys, w->mathenv, d, z, proj, polar, 1.0);
  int32_t st = 0;
  if (dist <= w->tolvar) {
    st = conic_writechg2(w, CHG_CONE_REMOVED, k);
    if (st == 0) conic_setflag(w->coneremoved, k, 1);
  } else {
    for (int32_t i = 0; i < d; i++) proj[i] = -polar[i];
    if (rotated) {
      proj[0] = -(polar[0] + polar[1]) / kSqrt2;
      proj[1] = -(polar[0] - polar[1]) / kSqrt2;
    }
    st = conic_writecert(w, k, 8, d, m->expr, proj);
  }
  BUFENV_FREE(w->bufenv, &z);
  return st;
}

int32_t removeempty(conic_reform *w, int32_t k) {
  if (conic_writechg2(w, CHG_CONE_REMOVED, k) != 0) return 1;
  conic_setflag(w->coneremoved, k, 1);
  return 0;
}

int32_t normalizequad(conic_reform *w, int32_t k, int32_t d, members *m) {
  sysenv *sys = w->sys;
  classify(w, k, d, m);
  if (m->cls[0] == MEM_ABOVE) {
    if (canimply(w, m, 0)) {
      if (impliedlower(w, k, 0, m) != 0) return 1;
    } else if (m->coef[0] == 0.0) {
      m->cls[0] = MEM_FREE;  // the variable does not move the member
    } else {
      SYSENV_ASSERT(sys, 0);
    }
  }
  const tailcounts t = counttail(m, 1, d);
  const int32_t N = t.nfree + t.nboth + t.nbelow + t.nabove + (m->cls[0] != MEM_CONST ? 1 : 0);
  if (N == 0) return settleconstant(w, k, d, 0, m);
  if (N == 1) {
    sysenv_printf(sys, "Singleton in normalize quadratic k: %d d: %d\n", k, d);
    SYSENV_ASSERT(sys, 0);
  }
  if (t.nbelow + t.nabove + t.nboth + t.nconst == 0) return 0;
  m->order[0] = 0;
  m->scale[0] = 1.0;
  ordertail(sys, m, 1, d, 1);
  if (t.nconst <= 1 && t.nzero == 0 && isidentity(m, d)) return 0;
  return rebuild(w, k, d, CONE_QUADRATIC, CHG_QUADRATIC_REDUCED, t.nconst, t.nzero, m);
}

int32_t normalizerquad(conic_reform *w, int32_t k, int32_t d, members *m) {
  sysenv *sys = w->sys;
  classify(w, k, d, m);
  int32_t lconst = 0, lboth = 0, lbelow = 0, lfree = 0, labove = 0;
  for (int32_t i = 0; i < 2 && i < d; i++) {
    if (m->cls[i] == MEM_ABOVE) {
      if (canimply(w, m, i)) {
        if (impliedlower(w, k, i, m) != 0) return 1;
      } else if (m->coef[i] == 0.0 && !bitvec_test(w->varflags, 3 * (int64_t)m->var[i])) {
        m->cls[i] = MEM_FREE;
      }
    }
    switch (m->cls[i]) {
      case MEM_CONST: lconst++; break;
      case MEM_BOTH: lboth++; break;
      case MEM_BELOW: lbelow++; break;
      case MEM_FREE: lfree++; break;
      default: labove++; break;
    }
  }
  SYSENV_ASSERT(sys, lconst + lboth + lbelow + lfree + labove == 2);
  const tailcounts t = counttail(m, 2, d);
  SYSENV_ASSERT(sys, d == 2 + t.nconst + t.nbelow + t.nabove + t.nboth + t.nfree);
  if (lconst == 2 && t.nconst == d - 2) return settleconstant(w, k, d, 1, m);
  if (lconst == 2) {
    int32_t st = conic_reservecones(w, 1, d, 2, 0);
    if (st != 0) return st;
    st = conic_writechg3(w, CHG_ROTATED_QUADRATIC_TO_QUADRATIC, k, w->numcone);
    if (st != 0) return st;
    conic_setflag(w->coneremoved, k, 1);
    m->list[0] = conic_appendexpr(w, 0, nullptr, nullptr, (m->cst[0] + m->cst[1]) / kSqrt2, 1.0);
    for (int32_t i = 2; i < d; i++) m->list[i - 1] = m->expr[i];
    m->list[d - 1] = conic_appendexpr(w, 0, nullptr, nullptr, (m->cst[0] - m->cst[1]) / kSqrt2, 1.0);
    conic_appendcone(w, CONE_QUADRATIC, d, m->list);
    return 0;
  }
  const int32_t N = lboth + lfree + lbelow + t.nfree + t.nboth + t.nbelow + t.nabove;
  if (N == 0) return removeempty(w, k);
  SYSENV_ASSERT(sys, !(N == 2 && lconst == 0 && t.nconst == t.nzero));
  if (lfree + t.nfree == d) return 0;
  SYSENV_ASSERT(sys, labove == 0 && lconst <= 1);
  int32_t p = 0;
  p = place(m, 0, 2, MEM_CONST, 0, 1.0, p, m);
  p = place(m, 0, 2, MEM_CONST, 1, 1.0, p, m);
  p = place(m, 0, 2, MEM_BELOW, 0, 1.0, p, m);
  p = place(m, 0, 2, MEM_BOTH, 0, 1.0, p, m);
  p = place(m, 0, 2, MEM_FREE, 0, 1.0, p, m);
  SYSENV_ASSERT(sys, p == 2);
  ordertail(sys, m, 2, d, 2);
  if (t.nconst <= 1 && t.nzero == 0 && isidentity(m, d)) return 0;
  return rebuild(w, k, d, CONE_ROTATED_QUADRATIC, CHG_ROTATED_QUADRATIC_REDUCED, t.nconst, t.nzero, m);
}

// Common start of the kernels: checks, the empty cone, the member scratch.
using kernelfn = int32_t (*)(conic_reform *, int32_t, int32_t, members *);
int32_t runkernel(conic_reform *w, int32_t k, int32_t type, kernelfn fn) {
  const conerec *cone = conic_getcone(w, k);
  SYSENV_ASSERT(w->sys, cone->type == type);
  const int32_t d = cone->size;
  if (d == 0) return removeempty(w, k);
  members m;
  if (takemembers(w, d, &m) != 0) return 1;
  const int32_t st = fn(w, k, d, &m);
  givemembers(&m);
  return st;
}

int32_t normalizepexp(conic_reform *w, int32_t k, int32_t d, members *m) {
  SYSENV_ASSERT(w->sys, d == 3);
  classify(w, k, d, m);
  if (m->kind[0] != 0 || m->kind[1] != 0 || m->kind[2] != 0) return 0;
  double p[3], q[3], s[3];
  const double dist = mathext_expcone_project(w->sys, m->cst, p, q);
  if (dist <= w->tolvar) return removeempty(w, k);
  for (int32_t i = 0; i < 3; i++) s[i] = -q[i];
  return conic_writecert(w, k, -1, 3, m->expr, s);
}

}  // namespace

int32_t conic_normalizequad(conic_reform *w, int32_t k) {
  SYSENV_ASSERT(w->sys, k >= 0 && k < w->numcone && !bitvec_test(w->coneremoved, k));
  return runkernel(w, k, CONE_QUADRATIC, normalizequad);
}

int32_t conic_normalizerquad(conic_reform *w, int32_t k) {
  return runkernel(w, k, CONE_ROTATED_QUADRATIC, normalizerquad);
}

int32_t conic_normalizepexp(conic_reform *w, int32_t k) { return runkernel(w, k, CONE_PRIMAL_EXP, normalizepexp); }

int32_t conic_ppowtorquad(conic_reform *w, int32_t k) {
  sysenv *sys = w->sys;
  const conerec *cone = conic_getcone(w, k);
  SYSENV_ASSERT(sys, cone->type == CONE_PRIMAL_POWER);
  const int32_t d = cone->size;
  SYSENV_ASSERT(sys, d > 1);
  const int64_t *slots = conic_getslots(w, k);
  const int64_t t = conic_termcount(w, slots, d);
  int32_t st = conic_reservecones(w, 1, d, 2, t);
  if (st != 0) return st;
  int64_t *list = static_cast<int64_t *>(BUFENV_ALLOC(w->bufenv, sizeof(int64_t) * (uint64_t)d));
  if (!list) return 1;
  slots = conic_getslots(w, k);
  for (int32_t i = 0; i < d; i++) list[i] = slots[i];
  st = conic_writechg3(w, CHG_POWER_TO_ROTATED_QUADRATIC, k, w->numcone);
  if (st == 0) {
    conic_setflag(w->coneremoved, k, 1);
    for (int32_t i = 0; i < 2; i++) {
      const int32_t *sub;
      const double *val;
      double c;
      const int32_t n = conic_getexpr(w, list[i], &sub, &val, &c);
      list[i] = conic_appendexpr(w, n, sub, val, c, kHalfSqrt2);
    }
    for (int32_t i = 2; i < d; i++) SYSENV_ASSERT(sys, list[i] >= 0 && list[i] < w->numexpr);
    conic_appendcone(w, CONE_ROTATED_QUADRATIC, d, list);
    SYSENV_ASSERT(sys, !bitvec_test(w->coneremoved, w->numcone - 1));
  }
  BUFENV_FREE(w->bufenv, &list);
  return st;
}
