/*
 * Keeps presolve's reductions as a last-in, first-out log. Push hands out two work buffers owned
 * by the prslv object and marks a record as open; the caller fills them and commit appends them to
 * the byte store, so pushes and commits must alternate. Startpop then sets a read position at the
 * end of the store, and pop walks back from there, reading into the same two buffers. Popping
 * moves only that position and a countdown, so the records stay stored and startpop can begin the
 * walk again.
 */
#include "prslv/prslvstk.h"

#include <cstring>

#include "cpub/bsto.h"
#include "cpub/sysenv.h"
#include "prslv/prslv.h"

namespace {

// Fixed sizes by rtype (index 0 unused); -1 marks the rejected types.
const int8_t kFixedInts[PRSLVSTK_MAXRTYPE + 1] = {
    0, 0, 1, 1, 5, 0, 0, 0, 0, 2, 2, 0, 0, 2, 2, 2, 0, 0, 6, 0, 0, 0, -1, 0, 0, -1, 2,
    0, 2, 3, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, -1, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0, 0};
const int8_t kFixedReals[PRSLVSTK_MAXRTYPE + 1] = {
    0, 0, 1, 1, 5, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 2, 0, 0, 13, 0, 0, 0, -1, 0, 0, -1, 3,
    0, 2, 7, 0, 0, 0, 0, 11, 0, 0, 0, 0, 0, -1, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0};

int32_t known(int32_t rtype) { return rtype >= 1 && rtype <= PRSLVSTK_MAXRTYPE && kFixedInts[rtype] >= 0; }

}  // namespace

int32_t prslvstk_fixedints(int32_t rtype) { return known(rtype) ? kFixedInts[rtype] : -1; }
int32_t prslvstk_fixedreals(int32_t rtype) { return known(rtype) ? kFixedReals[rtype] : -1; }

int32_t prslvstk_push(prslv *obj, const prslvpar *par, prslvstat *, int32_t rtype, int64_t nint, int64_t nreal,
                      int64_t extraint, int64_t extrareal, int32_t **ibuf, double **rbuf) {
  sysenv *sys = obj->sys;
  *ibuf = nullptr;
  *rbuf = nullptr;
  if (!obj->stkcommitted) sysenv_fatalerror(sys, __FILE__, __LINE__, "Reduction record pushed while another is open");
  if (par->maxnumred >= 0 && obj->numred >= par->maxnumred) return 36;
  if (!known(rtype)) sysenv_fatalerror(sys, __FILE__, __LINE__, "Unknown reduction type rtype=%d", rtype);
  SYSENV_ASSERT(sys, nint >= 0 && nreal >= 0 && extraint >= 0 && extrareal >= 0);
  // Room is claimed before the record is opened, 16 bytes of it for the counts that a negative
  // rtype needs, so commit has no failure to report.
  if (!obj->stk || !bsto_reserve(obj->stk, 4 * (nint + extraint) + 8 * (nreal + extrareal) + 16)) return 1;
  obj->stknint = nint;
  obj->stknreal = nreal;
  const int64_t capint = nint > extraint ? nint : extraint;
  const int64_t capreal = nreal > extrareal ? nreal : extrareal;
  // The buffers hold just one record at a time, so growing them drops the old contents instead of
  // copying.
  if (obj->stkintcap < capint) {
    int32_t *b = SYSENV_CALLOC(sys, int32_t, capint);
    if (!b) return 1;
    if (obj->stkint) SYSENV_FREE(sys, obj->stkint);
    obj->stkint = b;
    obj->stkintcap = capint;
  }
  if (obj->stkrealcap < capreal) {
    double *b = SYSENV_ALLOC(sys, double, capreal);
    if (!b) return 1;
    if (obj->stkreal) SYSENV_FREE(sys, obj->stkreal);
    obj->stkreal = b;
    obj->stkrealcap = capreal;
  }
  // The capacity grows 0, 2, 6, 14 and so on. A failure here returns with numred unchanged and no
  // record open.
  if (obj->numred == obj->stkrtypecap) {
    const int64_t cap = 2 * obj->stkrtypecap + 2;
    int32_t *t = SYSENV_REALLOC(sys, int32_t, obj->stkrtype, cap);
    if (!t) return 1;
    obj->stkrtype = t;
    obj->stkrtypecap = cap;
  }
  obj->stkcommitted = 0;
  const int32_t fixed = capint != kFixedInts[rtype] || capreal != kFixedReals[rtype];
  obj->stkrtype[obj->numred] = fixed ? -rtype : rtype;
  obj->numred++;
  *ibuf = obj->stkint;
  *rbuf = obj->stkreal;
  return 0;
}

int32_t prslvstk_commit(prslv *obj, const prslvpar *par, prslvstat *stat, int32_t **ibuf, double **rbuf) {
  double t0 = 0.0;
  prslv_stepbegin(obj, par, stat, 37, &t0);
  sysenv *sys = obj->sys;
  SYSENV_ASSERT(sys, !obj->stkcommitted && obj->numred > 0);
  // The room was reserved at push time, so these appends cannot fail.
  int32_t ok = bsto_append(obj->stk, 4 * obj->stknint, obj->stkint);
  ok = ok && bsto_append(obj->stk, 8 * obj->stknreal, obj->stkreal);
  if (obj->stkrtype[obj->numred - 1] < 0) {
    const uint64_t counts[2] = {(uint64_t)obj->stknint, (uint64_t)obj->stknreal};
    ok = ok && bsto_append(obj->stk, 16, counts);
  }
  SYSENV_ASSERT(sys, ok);
  *ibuf = nullptr;
  *rbuf = nullptr;
  obj->stkcommitted = 1;
  prslv_stepend(obj, par, stat, 37, &t0);
  return 0;
}

void prslvstk_startpop(prslv *obj) {
  obj->stkpoppos = obj->stk ? bsto_getsize(obj->stk) : 0;
  obj->stkpopleft = obj->numred;
}

// The returned arrays are the shared buffers, so their contents last only until the next pop or
// push.
int32_t prslvstk_pop(prslv *obj, int32_t *rtype, int32_t **ibuf, double **rbuf) {
  if (obj->stkpopleft == 0) return 0;
  obj->stkpopleft--;
  int32_t rt = obj->stkrtype[obj->stkpopleft];
  int64_t nint = 0, nreal = 0;
  // Fields are read in the reverse of commit's order. A negative record with 3 ints and 2 doubles
  // takes 12 + 16 + 16 = 44 bytes: from position 44 the counts are at 28, the doubles at 12 and
  // the ints at 0.
  if (rt < 0) {
    uint64_t counts[2];
    bsto_read(obj->stk, obj->stkpoppos - 16, 16, counts);
    nint = (int64_t)counts[0];
    nreal = (int64_t)counts[1];
    obj->stkpoppos -= 16;
    rt = -rt;
  } else {
    if (!known(rt)) sysenv_fatalerror(obj->sys, __FILE__, __LINE__, "Unknown reduction type rtype=%d", rt);
    nint = kFixedInts[rt];
    nreal = kFixedReals[rt];
  }
  SYSENV_ASSERT(obj->sys, nint <= obj->stkintcap && nreal <= obj->stkrealcap);
  if (nreal > 0) bsto_read(obj->stk, obj->stkpoppos - 8 * nreal, 8 * nreal, obj->stkreal);
  obj->stkpoppos -= 8 * nreal;
  if (nint > 0) bsto_read(obj->stk, obj->stkpoppos - 4 * nint, 4 * nint, obj->stkint);
  obj->stkpoppos -= 4 * nint;
  *rtype = rt;
  *ibuf = obj->stkint;
  *rbuf = obj->stkreal;
  return 1;
}

void prslvstk_clear(prslv *obj) {
  if (obj->stk) bsto_delete(&obj->stk);
  obj->numred = 0;
  // Zero equals the reset numred, so the next push resizes stkrtype before writing to it.
  obj->stkrtypecap = 0;
  obj->stkpoppos = 0;
}

int64_t prslvstk_getnumred(const prslv *obj) { return obj->numred; }
