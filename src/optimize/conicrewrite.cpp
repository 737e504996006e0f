// The pre-pass of the conic normalization: cones that the later steps do not
// handle are rewritten into cones they do. Dual exponential and dual power
// cones become primal cones on rescaled expressions, zero cones become one
// equal-zero cone per member, power cones without a trailing member become one
// greater-than-zero cone per member, half-power cones become rotated quadratic
// cones and power cones with several trailing members are split in two.
#include <cstring>

#include "cpub/bitvec.h"
#include "cpub/bufenv.h"
#include "cpub/sysenv.h"
#include "math/mathenv.h"
#include "optimize/conic.h"

namespace {

constexpr double kE = 2.718281828459045;

// Copies the d slot expressions of cone k into a scratch block (the slot
// arrays move when the workspace grows).
int64_t *takeslots(conic_reform *w, int32_t k, int32_t d, int32_t extra) {
  int64_t *list = static_cast<int64_t *>(BUFENV_ALLOC(w->bufenv, sizeof(int64_t) * (uint64_t)(d + extra)));
  if (!list) return nullptr;
  const int64_t *slots = conic_getslots(w, k);
  if (d > 0) memcpy(list, slots, sizeof(int64_t) * (size_t)d);
  return list;
}

int64_t copyexpr(conic_reform *w, int64_t e, double scale) {
  const int32_t *sub;
  const double *val;
  double c;
  const int32_t n = conic_getexpr(w, e, &sub, &val, &c);
  return conic_appendexpr(w, n, sub, val, c, scale);
}

int32_t dualexp(conic_reform *w, int32_t k) {
  SYSENV_ASSERT(w->sys, conic_getcone(w, k)->size == 3);
  const int64_t t = conic_termcount(w, conic_getslots(w, k), 3);
  int32_t st = conic_reservecones(w, 1, 3, 3, t);
  if (st != 0) return st;
  int64_t *list = takeslots(w, k, 3, 0);
  if (!list) return 1;
  st = conic_writechg3(w, CHG_DUAL_EXP_TO_PRIMAL_EXP, k, w->numcone);
  if (st == 0) {
    // (u, v, w) in the dual cone is (e u, -w, -v) in the primal cone.
    const int64_t m0 = list[0], m1 = list[1], m2 = list[2];
    list[0] = copyexpr(w, m0, kE);
    list[1] = copyexpr(w, m2, -1.0);
    list[2] = copyexpr(w, m1, -1.0);
    conic_appendcone(w, CONE_PRIMAL_EXP, 3, list);
    conic_setflag(w->coneremoved, k, 1);
  }
  BUFENV_FREE(w->bufenv, &list);
  return st;
}

int32_t dualpow(conic_reform *w, int32_t k) {
  const conerec *cone = conic_getcone(w, k);
  const int32_t d = cone->size, n = cone->numalpha;
  SYSENV_ASSERT(w->sys, n >= 0 && n <= d);
  const int64_t t = conic_termcount(w, conic_getslots(w, k), n);
  int32_t st = conic_reservecones(w, 1, d, n, t);
  if (st != 0) return st;
  int64_t *list = takeslots(w, k, d, 0);
  double *alpha = w->mathenv->allocdbl(w->mathenv, __FILE__, __LINE__, n > 0 ? n : 1);
  if (!list || !alpha) {
    if (list) BUFENV_FREE(w->bufenv, &list);
    if (alpha) w->mathenv->freedbl(w->mathenv, __FILE__, __LINE__, &alpha);
    return 1;
  }
  st = conic_writechg3(w, CHG_DUAL_POWER_TO_PRIMAL_POWER, k, w->numcone);
  if (st == 0) {
    // (u, w) in the dual cone is (u / alpha, w) in the primal cone.
    const double *a = conic_getcone(w, k)->alpha;
    for (int32_t i = 0; i < n; i++) {
      alpha[i] = a[i];
      list[i] = copyexpr(w, list[i], 1.0 / a[i]);
    }
    conic_appendpowcone(w, d, n, alpha, list);
    conic_setflag(w->coneremoved, k, 1);
  } else {
    w->mathenv->freedbl(w->mathenv, __FILE__, __LINE__, &alpha);
  }
  BUFENV_FREE(w->bufenv, &list);
  return st;
}

// One one-member cone of the given type and value per member of cone k.
int32_t singletons(conic_reform *w, int32_t k, int32_t type, double value) {
  const int32_t d = conic_getcone(w, k)->size;
  int32_t st = conic_reservecones(w, d, d, 0, 0);
  if (st != 0) return st;
  int64_t *list = takeslots(w, k, d, 0);
  if (!list) return 1;
  st = conic_writechg3(w, CHG_CONE_TO_SINGLETONS, k, w->numcone);
  if (st == 0) {
    for (int32_t i = 0; i < d; i++) conic_appendonemember(w, type, list[i], value);
    conic_setflag(w->coneremoved, k, 1);
  }
  BUFENV_FREE(w->bufenv, &list);
  return st;
}

// A power cone with n leading and at least two trailing members: a new free
// variable t with (leading, t) in the power cone and (t, trailing) in a
// quadratic cone.
int32_t splitpow(conic_reform *w, int32_t k) {
  const conerec *cone = conic_getcone(w, k);
  const int32_t d = cone->size, n = cone->numalpha;
  int32_t st = conic_reservecones(w, 2, d + 2, 2, 2);
  if (st == 0) st = conic_reservevars(w, 0);
  if (st != 0) return st;
  int64_t *list = takeslots(w, k, d, 1);
  double *alpha = w->mathenv->allocdbl(w->mathenv, __FILE__, __LINE__, n > 0 ? n : 1);
  int64_t *tail = list ? static_cast<int64_t *>(BUFENV_ALLOC(w->bufenv, sizeof(int64_t) * (uint64_t)(d + 1)))
                       : nullptr;
  if (!list || !alpha || !tail) {
    if (list) BUFENV_FREE(w->bufenv, &list);
    if (tail) BUFENV_FREE(w->bufenv, &tail);
    if (alpha) w->mathenv->freedbl(w->mathenv, __FILE__, __LINE__, &alpha);
    return 1;
  }
  const int32_t v = w->numvar;
  const void *data[4] = {nullptr, &k, &w->numcone, &v};
  int32_t type = CHG_CONE_SPLIT_IN_TWO;
  data[0] = &type;
  const int64_t bytes[4] = {4, 4, 4, 4};
  st = conic_writechg(w, conic_chgrecsize(type, 0), 4, data, bytes);
  if (st == 0) {
    const double *a = conic_getcone(w, k)->alpha;
    for (int32_t i = 0; i < n; i++) alpha[i] = a[i];
    conic_appendvar(w, 0, nullptr, nullptr, 0, 0, 0.0, 0.0, 0.0);
    const double one = 1.0;
    const int64_t r = conic_appendexpr(w, 1, &v, &one, 0.0, 1.0);
    tail[0] = r;
    for (int32_t i = n; i < d; i++) tail[i - n + 1] = list[i];
    list[n] = r;
    conic_appendpowcone(w, n + 1, n, alpha, list);
    conic_appendcone(w, CONE_QUADRATIC, d - n + 1, tail);
    conic_setflag(w->coneremoved, k, 1);
  } else {
    w->mathenv->freedbl(w->mathenv, __FILE__, __LINE__, &alpha);
  }
  BUFENV_FREE(w->bufenv, &tail);
  BUFENV_FREE(w->bufenv, &list);
  return st;
}

}  // namespace

int32_t conic_rewritecones(conic_reform *w) {
  int32_t st = 0;
  for (int32_t k = 0; k < w->numcone && w->prosta == 0 && st == 0; k++) {
    const conerec *cone = conic_getcone(w, k);
    const int32_t d = cone->size;
    switch (cone->type) {
      case CONE_DUAL_EXP: st = dualexp(w, k); break;
      case CONE_DUAL_POWER: st = dualpow(w, k); break;
      case CONE_ZERO:
        if (d > 0) st = singletons(w, k, CONE_EQUAL_ZERO, 0.0);
        break;
      case CONE_PRIMAL_POWER: {
        const int32_t n = cone->numalpha;
        SYSENV_ASSERT(w->sys, n >= 0);
        if (d > 0 && d == n)
          st = singletons(w, k, CONE_GREATER_THAN, 0.0);  // only says its members are nonnegative
        else if (n == 2 && cone->alpha[0] == 0.5)
          st = conic_ppowtorquad(w, k);
        else if (n + 1 < d)
          st = splitpow(w, k);
        break;
      }
      default: break;
    }
  }
  return st;
}
