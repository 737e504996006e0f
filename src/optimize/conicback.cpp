// Back-mapping of the canonical solution: the workspace's own solution is
// copied into a working state, the change log is undone record by record,
// last first, and the result is copied out in the dimensions of the task view.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "cpub/bitvec.h"
#include "cpub/bufenv.h"
#include "cpub/stkrec.h"
#include "cpub/sysenv.h"
#include "math/mathenv.h"
#include "optimize/conic.h"

namespace {

constexpr double kSqrt2 = 1.4142135623730951;
// Values of the keys in skc and skx. Undoing a fixing turns FIX into LOW or UPR; undoing a bound
// that the task did not have turns LOW or UPR into SUPBAS.
constexpr int32_t SUPBAS = 2, LOW = 3, UPR = 4, FIX = 5;

// The three readers consume the open record front to back, so the calls must follow the exact
// field order and widths of the writer. Several reads in one declaration are fine because
// declarators are evaluated left to right; two reads as arguments of one call would have no fixed
// order.
int32_t rd32(conic_backstate *b) {
  int32_t v;
  stkrec_read(b->w->chglog, 4, &v);
  return v;
}
// Two bytes wide, used for the old bound flags in undobound; reading them as an int32 would shift
// every later field of the record.
int16_t rd16(conic_backstate *b) {
  int16_t v;
  stkrec_read(b->w->chglog, 2, &v);
  return v;
}
double rdf(conic_backstate *b) {
  double v;
  stkrec_read(b->w->chglog, 8, &v);
  return v;
}

bool test(const int32_t *words, int64_t k) { return bitvec_test(words, k) != 0; }

const conerec *cone(conic_backstate *b, int32_t k) { return conic_getcone(b->w, k); }
// The slot duals s_k of cone k.
double *sk(conic_backstate *b, int32_t k) { return b->slot + cone(b, k)->slotbeg; }
int64_t memberexpr(conic_backstate *b, int32_t k, int32_t m) { return conic_getslots(b->w, k)[m]; }

// Credits v to the terms of member m of cone k (the fixed ones only when fixedonly).
void credit(conic_backstate *b, int32_t k, int32_t m, double v, bool fixedonly) {
  // The flags tested are those of the working state, so which terms count as fixed depends on how
  // much of the log is already undone. A step that clears a fixed flag before crediting leaves
  // that variable out.
  conic_creditslotdual(b->w, memberexpr(b, k, m), fixedonly ? b->varflags : nullptr, b->slx, b->sux, v);
}

// Drops appended cone knew (and the ones after it) from the count after cone k takes their duals.
void dropcones(conic_backstate *b, int32_t k, int32_t n) {
  // Lowering numcone is what retires the appended cones. Earlier records assert that their own
  // cone is the last one, so n must match the number of cones the record appended.
  b->numcone -= n;
  conic_setflag(b->removed, k, 0);
}

// Three scratch blocks of the given byte counts from the buffer pool: all of
// them (0) or none (1).
int32_t takethree(bufenv *pool, const uint64_t *bytes, void **out) {
  for (int32_t t = 0; t < 3; t++) {
    out[t] = BUFENV_ALLOC(pool, bytes[t]);
    // Gives back what was already taken, newest first: a failure at t = 2 frees block 1 and then
    // block 0, so the caller has nothing to release.
    if (!out[t]) {
      while (t-- > 0) BUFENV_FREE(pool, &out[t]);
      return 1;
    }
  }
  return 0;
}
void givethree(bufenv *pool, void **blocks) {
  for (int32_t t = 2; t >= 0; t--) BUFENV_FREE(pool, &blocks[t]);
}

// ---------------------------------------------------------------------------
// Bounds, slacks, appended variables, small semidefinite variables, removed cones.

int32_t undoslacks(conic_backstate *b) {
  conic_reform *w = b->w;
  // At least one element is requested, so that a missing block means a shortage of memory even
  // when there are no rows.
  const uint64_t cnt = sizeof(int32_t) * (uint64_t)(b->numcon > 0 ? b->numcon : 1), bytes[3] = {cnt, cnt, cnt};
  void *blocks[3];
  if (takethree(w->bufenv, bytes, blocks) != 0) return 1;
  int32_t *L = static_cast<int32_t *>(blocks[0]), *U = static_cast<int32_t *>(blocks[1]);
  int32_t *R = static_cast<int32_t *>(blocks[2]);
  // The record holds the variable count before the slacks, then three counted lists of rows: those
  // with a lower bound only, an upper bound only, and both. Each count is asserted against numcon
  // because the scratch arrays hold no more than that.
  const int32_t nvar = rd32(b);
  const int32_t nl = rd32(b);
  SYSENV_ASSERT(w->sys, nl >= 0 && nl <= b->numcon);
  if (nl > 0) stkrec_read(w->chglog, 4 * (int64_t)nl, L);
  const int32_t nu = rd32(b);
  SYSENV_ASSERT(w->sys, nu >= 0 && nu <= b->numcon);
  if (nu > 0) stkrec_read(w->chglog, 4 * (int64_t)nu, U);
  const int32_t nr = rd32(b);
  SYSENV_ASSERT(w->sys, nr >= 0 && nr <= b->numcon);
  if (nr > 0) stkrec_read(w->chglog, 4 * (int64_t)nr, R);
  // Slacks were numbered after nvar in the order L, U, R, so p starts one past the last and walks
  // backward. With nvar 5, nl 2, nu 1 and nr 1, p starts at 9: the R row takes 8, the U row 7, the
  // L rows 6 and 5.
  int32_t p = nvar + nl + nu + nr;
  // The slack of a row with two bounds is the row activity itself, so bounds, key, value and both
  // duals move over unchanged and only the fixed flag has to go.
  for (int32_t t = nr - 1; t >= 0; t--) {
    const int32_t i = R[t];
    p--;
    b->rowaux[i] = b->c[p];
    b->blc[i] = b->blx[p];
    b->buc[i] = b->bux[p];
    b->skc[i] = b->skx[p];
    b->xc[i] = b->xx[p];
    b->slc[i] = b->slx[p];
    b->suc[i] = b->sux[p];
    conic_setflag(b->conflags, 3 * (int64_t)i + 2, 0);
  }
  // Here the slack measures the distance down from the upper bound, so its lower bound dual is the
  // row's upper bound dual and LOW becomes UPR. With buc 10 and slack 3 the activity is 7; for a
  // certificate the factor is 0 and it is -3.
  for (int32_t t = nu - 1; t >= 0; t--) {
    const int32_t i = U[t];
    p--;
    b->rowaux[i] = b->c[p];
    b->skc[i] = b->skx[p] == LOW ? UPR : b->skx[p];
    b->xc[i] = b->buc[i] * b->factor - b->xx[p];
    b->slc[i] = 0.0;
    b->suc[i] = b->slx[p];
    conic_setflag(b->conflags, 3 * (int64_t)i, 0);
    conic_setflag(b->conflags, 3 * (int64_t)i + 2, 0);
  }
  // The slack measures the distance up from the lower bound: blc 4 and slack 3 give activity 7.
  // Key and dual keep their side, and the upper and fixed flags are cleared because the row had
  // neither.
  for (int32_t t = nl - 1; t >= 0; t--) {
    const int32_t i = L[t];
    p--;
    b->rowaux[i] = b->c[p];
    conic_setflag(b->conflags, 3 * (int64_t)i + 1, 0);
    conic_setflag(b->conflags, 3 * (int64_t)i + 2, 0);
    b->skc[i] = b->skx[p];
    b->xc[i] = b->blc[i] * b->factor + b->xx[p];
    b->slc[i] = b->slx[p];
    b->suc[i] = 0.0;
  }
  b->numvar = nvar;
  givethree(w->bufenv, blocks);
  return 0;
}

void undofreecone(conic_backstate *b) {
  // The record holds the counts from before one variable and one cone were appended. The free
  // variables keep their indices and values, so dropping the two additions is enough.
  const int32_t nv = rd32(b), nc = rd32(b);
  SYSENV_ASSERT(b->w->sys, nv + 1 == b->numvar && nc + 1 == b->numcone);
  b->numvar--;
  b->numcone--;
}

// Types 13 and 14: the bounds come back; a FIX key goes to the bound whose dual dominates.
void undofixed(conic_backstate *b, bool row) {
  const int32_t i = rd32(b);
  const double lo = rdf(b), up = rdf(b);
  int32_t *flags = row ? b->conflags : b->varflags;
  if (!row) SYSENV_ASSERT(b->w->sys, i >= 0 && i < b->numvar && test(flags, 3 * (int64_t)i + 2));
  // Only the fixed flag is cleared; the saved bounds are written back at the end.
  conic_setflag(flags, 3 * (int64_t)i + 2, 0);
  int32_t *key = row ? b->skc : b->skx;
  const double sl = row ? b->slc[i] : b->slx[i], su = row ? b->suc[i] : b->sux[i];
  // Duals 0 (lower) and 2 (upper) give UPR; a tie gives LOW. Keys other than FIX stay as they are.
  if (key[i] == FIX) key[i] = sl < su ? UPR : LOW;
  (row ? b->blc : b->blx)[i] = lo;
  (row ? b->buc : b->bux)[i] = up;
}

void undodropped(conic_backstate *b, bool lower) {
  const int32_t j = rd32(b);
  const double v = rdf(b);
  // The bound was redundant, so it returns as finite with dual 0 and the solution remains valid
  // without touching the key.
  conic_setflag(b->varflags, 3 * (int64_t)j + (lower ? 0 : 1), 1);
  if (lower) {
    b->blx[j] = v;
    b->slx[j] = 0.0;
  } else {
    b->bux[j] = v;
    b->sux[j] = 0.0;
  }
}

void undobarvar1(conic_backstate *b) {
  const int32_t s = rd32(b), j = rd32(b);
  SYSENV_ASSERT(b->w->sys, j + 1 == b->numvar && s >= 0 && s < b->w->numbarvar);
  // A semidefinite variable of dimension 1 has one packed entry, replaced by variable j with a
  // lower bound; the dual of that bound is the dual entry.
  const int64_t p = b->w->barxbeg[s];
  b->barx[p] = b->xx[j];
  b->bars[p] = b->slx[j];
  b->numvar--;
}

void undobarvar2(conic_backstate *b) {
  const int32_t s = rd32(b), j = rd32(b), knew = rd32(b);
  SYSENV_ASSERT(b->w->sys, j + 3 == b->numvar && knew + 1 == b->numcone && s >= 0 && s < b->w->numbarvar);
  // The appended variables are the two diagonal entries and sqrt(2) times the off-diagonal one,
  // which makes the determinant condition a rotated cone. For diagonal 4 and 1 and off-diagonal 2
  // it reads 2*4*1 >= (2*sqrt(2))^2, that is 8 >= 8. Packed order puts the off-diagonal entry in
  // the middle, hence the swapped indices. Dividing value and dual both by sqrt(2) keeps their
  // inner product, where the off-diagonal entry counts twice.
  const int64_t p = b->w->barxbeg[s];
  const double *z = sk(b, knew);
  b->barx[p] = b->xx[j];
  b->barx[p + 1] = b->xx[j + 2] / kSqrt2;
  b->barx[p + 2] = b->xx[j + 1];
  b->bars[p] = z[0];
  b->bars[p + 1] = z[2] / kSqrt2;
  b->bars[p + 2] = z[1];
  b->numvar -= 3;
  b->numcone -= 1;
}

// Types 1 and 25 (all duals 0) and 19 and 21 (one member).
void undoremoved(conic_backstate *b, bool checked) {
  const int32_t k = rd32(b);
  // The test uses the workspace's own flags, which the walk does not change, rather than the
  // working copy being restored.
  if (checked) SYSENV_ASSERT(b->w->sys, k >= 0 && k < b->numcone && test(b->w->coneremoved, k));
  conic_setflag(b->removed, k, 0);
  b->status[k] = 7;
  double *s = sk(b, k);
  // The records of types 19 and 21 belong to one-member cones, so a single dual is cleared for
  // them.
  const int32_t d = checked ? cone(b, k)->size : 1;
  for (int32_t m = 0; m < d; m++) s[m] = 0.0;
}

// ---------------------------------------------------------------------------
// Quadratic and rotated quadratic cones.

int32_t undoreduced(conic_backstate *b, int32_t k, bool rotated) {
  conic_reform *w = b->w;
  const int32_t d = cone(b, k)->size;
  const uint64_t n1 = (uint64_t)(d > 0 ? d : 1), bytes[3] = {sizeof(int32_t) * n1, sizeof(double) * n1,
                                                               sizeof(double) * n1};
  void *blocks[3];
  if (takethree(w->bufenv, bytes, blocks) != 0) return 1;
  int32_t *pos = static_cast<int32_t *>(blocks[0]);
  double *scale = static_cast<double *>(blocks[1]), *t = static_cast<double *>(blocks[2]);
  const int32_t knew = rd32(b);
  if (d > 0) {
    stkrec_read(w->chglog, 4 * (int64_t)d, pos);
    stkrec_read(w->chglog, 8 * (int64_t)d, scale);
  }
  const int32_t nconst = rd32(b), nzero = rd32(b);
  b->status[k] = b->status[knew];
  // The list pos has three stretches: m members carried over one to one, then the constants merged
  // into one member of the new cone, then nzero more that were left out. With d 5, nconst 3 and
  // nzero 1, positions 0 and 1 are carried, 2 and 3 merged, and 4 left out.
  const int32_t m = d - nconst;
  double *s = sk(b, k);
  const double *z = sk(b, knew);
  for (int32_t p = 0; p < m; p++) s[pos[p]] = scale[p] * z[p];
  if (nconst > 0) {
    const int32_t n = nconst - nzero;
    for (int32_t q = 0; q < n; q++) {
      const int32_t *sub;
      const double *val;
      double c;
      const int32_t nt = conic_getexpr(w, memberexpr(b, k, pos[m + q]), &sub, &val, &c);
      // The constant is rebuilt from the workspace's blx, which still has the value a variable was
      // fixed at; the working copy may already hold restored bounds.
      for (int32_t e = 0; e < nt; e++) c += val[e] * w->blx[sub[e]];
      t[q] = c;
    }
    // The merged member stood for the norm of the constants, so its dual is shared out along their
    // direction. Constants 3 and 4 have norm 5, and a dual of 10 gives them 6 and 8. The norm is
    // used as a divisor only when n is positive.
    const double nrm = n > 0 ? w->mathenv->dnrm2(n, t, 1) : 0.0;
    double v0 = 0.0;
    if (n > 0)
      v0 = z[m];
    else if (!rotated)
      SYSENV_ASSERT(w->sys, m == cone(b, knew)->size);
    for (int32_t q = 0; q < n; q++) {
      const double v = v0 * t[q] / nrm;
      s[pos[m + q]] = v;
      credit(b, k, pos[m + q], v, false);
    }
    for (int32_t q = n; q < nconst; q++) s[pos[m + q]] = 0.0;
  }
  b->numcone--;
  conic_setflag(b->removed, knew, 1);
  conic_setflag(b->removed, k, 0);
  givethree(w->bufenv, blocks);
  return 0;
}

// Type 4: the implied lower bound's dual goes back to the member a*x_j + g;
// its share of the member's dual is slx / a.
void undoimplied(conic_backstate *b, int32_t k) {
  const int32_t pos = rd32(b), j = rd32(b);
  const double a = rdf(b);
  (void)rdf(b);
  SYSENV_ASSERT(b->w->sys, a > 0.0);
  // The task has no such lower bound on x_j, so a variable resting on it can no longer carry the
  // key LOW.
  if (b->skx[j] == LOW) b->skx[j] = SUPBAS;
  const double v = b->slx[j];
  b->slx[j] = 0.0;
  // Added rather than assigned, because the member already holds its dual from cone k. With slx 6
  // and a 2 it gains 3.
  sk(b, k)[pos] += v / a;
}

void undorquadtoquad(conic_backstate *b, int32_t k) {
  const int32_t knew = rd32(b);
  const int32_t d = cone(b, k)->size;
  SYSENV_ASSERT(b->w->sys, d == cone(b, knew)->size && d >= 2);
  double *s = sk(b, k);
  const double *z = sk(b, knew);
  // The rotation is its own inverse, and the second rotated coordinate sits last in the new cone.
  // For z[0] 5 and z[d-1] 3, the results are 8/sqrt(2) and 2/sqrt(2), and 2*s[0]*s[1] is 16, the
  // same as 25 - 9.
  s[0] = (z[0] + z[d - 1]) / kSqrt2;
  s[1] = (z[0] - z[d - 1]) / kSqrt2;
  b->status[k] = b->status[knew];
  // The tail moved down by one when the second leading member went to the end: with d 4, s[2] is
  // z[1] and s[3] is z[2].
  for (int32_t m = 2; m < d; m++) s[m] = z[m - 1];
  credit(b, k, 0, s[0], false);
  credit(b, k, 1, s[1], false);
  b->numcone--;
  conic_setflag(b->removed, k, 0);
  conic_setflag(b->removed, knew, 1);
}

// Types 7, 9, 11 and 12: the leading members take the duals of the one-member
// cones on them (which credited their fixed terms when they were undone), the
// others 0.
void undoleading(conic_backstate *b, int32_t k, int32_t type) {
  int32_t pos = 0;
  // Only these two record types store a position; reading one for the others would take knew for
  // it.
  if (type == CHG_ROTATED_QUADRATIC_ONLY_ONE || type == CHG_ROTATED_QUADRATIC_ONLY_ONE_LOWER) pos = rd32(b);
  const int32_t knew = rd32(b);
  const int32_t d = cone(b, k)->size;
  double *s = sk(b, k);
  b->status[k] = b->status[knew];
  for (int32_t m = 0; m < d; m++) s[m] = 0.0;
  int32_t n = 1;
  switch (type) {
    case CHG_QUADRATIC_ONLY_ONE_LOWER: s[0] = sk(b, knew)[0]; break;
    // For this type pos names the other leading member, so the dual goes to the one that is not
    // pos. In the default case below, pos names the receiving member itself.
    case CHG_ROTATED_QUADRATIC_ONLY_ONE: s[pos != 1 ? 1 : 0] = sk(b, knew)[0]; break;
    case CHG_ROTATED_QUADRATIC_ONLY_TWO_LOWER:
      s[0] = sk(b, knew)[0];
      s[1] = sk(b, knew + 1)[0];
      n = 2;
      break;
    default:
      SYSENV_ASSERT(b->w->sys, pos == 0 || pos == 1);
      s[pos] = sk(b, knew)[0];
      break;
  }
  dropcones(b, k, n);
}

void undopowtorquad(conic_backstate *b, int32_t k) {
  const int32_t knew = rd32(b);
  sysenv_printf(b->w->sys, "%s: k: %d knew: %d numconic: %d\n", "src/optimize/conic", k, knew, b->numcone);
  SYSENV_ASSERT(b->w->sys, k >= 0 && k < b->numcone && knew + 1 == b->numcone && test(b->removed, k) &&
                               !test(b->removed, knew) && cone(b, k)->size == cone(b, knew)->size);
  const int32_t d = cone(b, k)->size;
  b->status[k] = b->status[knew];
  double *s = sk(b, k);
  const double *z = sk(b, knew);
  for (int32_t m = 0; m < d; m++) s[m] = z[m];
  // With both exponents one half, x0*x1 >= x2^2 equals 2*(x0/sqrt(2))*(x1/sqrt(2)) >= x2^2. The
  // two leading members were scaled by 1/sqrt(2), so their duals take the same factor.
  s[0] *= 0.7071067811865475;
  s[1] *= 0.7071067811865475;
  b->numcone--;
  conic_setflag(b->removed, k, 0);
  conic_setflag(b->removed, knew, 1);
}

// ---------------------------------------------------------------------------
// Cones with every member constant but one.

// Credits the members of cone k other than the one (carried) that the
// replacing one-member cones stand on; their undo credited that one.
void creditothers(conic_backstate *b, int32_t k, int32_t carried) {
  // Reads the slot duals of cone k, so it must run after they have their final values.
  const int32_t d = cone(b, k)->size;
  const double *s = sk(b, k);
  for (int32_t m = 0; m < d; m++)
    if (m != carried) credit(b, k, m, s[m], true);
}

int32_t undoallfixedbutone(conic_backstate *b, int32_t k) {
  // The record gives the free member pos and the d member values. The rest of the cone bounds that
  // member, and the duals of the replacing one-member cones are extended here to a full dual
  // vector of cone k.
  conic_reform *w = b->w;
  const int32_t pos = rd32(b), knew = rd32(b);
  const int32_t d = cone(b, k)->size;
  double *value = static_cast<double *>(BUFENV_ALLOC(w->bufenv, sizeof(double) * (uint64_t)(d > 0 ? d : 1)));
  if (!value) return 1;
  if (d > 0) stkrec_read(w->chglog, 8 * (int64_t)d, value);
  double *s = sk(b, k);
  if (pos == 0) {
    SYSENV_ASSERT(w->sys, knew + 1 == b->numcone);
    const double z = sk(b, knew)[0];
    b->status[k] = b->status[knew];
    s[0] = z;
    // A free head needs x0 >= norm of the tail. The tail duals point against the constants with
    // length z: constants 3 and 4 with z 10 give (10, -6, -8), which lies on the cone boundary and
    // is orthogonal to (5, 3, 4).
    const double nrm = w->mathenv->dnrm2(d - 1, value + 1, 1);
    for (int32_t m = 1; m < d; m++) s[m] = -z * value[m] / nrm;
    b->numcone--;
  } else {
    SYSENV_ASSERT(w->sys, pos > 0 && pos < d);
    double sq = 0.0;
    for (int32_t m = 1; m < d; m++)
      if (m != pos) sq += value[m] * value[m];
    if (cone(b, knew)->type == CONE_EQUAL_ZERO) {
      if (knew + 1 != b->numcone)
        sysenv_fatalerror(w->sys, __FILE__, __LINE__, "Equality koffset: %d numconic: %d\n", knew, b->numcone);
      b->status[k] = 8;
      for (int32_t m = 0; m < d; m++) s[m] = 0.0;
      // In the equality case the constants already use up the whole cone, so the dual follows the
      // boundary ray (value[0], -others). The factor 1e8 makes that ray dominate the free member's
      // dual, and the absolute value keeps the head's sign that of value[0].
      const double z = std::fabs(sk(b, knew)[0]);
      for (int32_t m = 1; m < d; m++)
        if (m != pos) s[m] = -value[m] * z * 100000000.0;
      b->numcone--;
      s[0] = value[0] * z * 100000000.0;
      s[pos] = z;
    } else {
      SYSENV_ASSERT(w->sys, knew + 2 == b->numcone);
      // The free tail member may range over -g to g. With head 5 and one other constant 3, g is 4;
      // duals z0 5 and z1 0 then give head 6.25, constant -3.75 and free member 5, and 6.25^2
      // equals 3.75^2 + 5^2.
      const double l = value[0] * value[0] - sq;
      const double g = std::sqrt(l > 0.0 ? l : 0.0);
      // g is the divisor below, so an interval of no width must not come through here; it is
      // represented by one equality cone instead. The negated test also catches NaN.
      if (!(g > 0.0)) {
        sysenv_printf(w->sys, "All fixed but one ill posed case\n");
        SYSENV_ASSERT(w->sys, 0);
      }
      b->status[k] = (b->status[knew] == 7 && b->status[knew + 1] == 7) ? 7 : 8;
      const double z0 = sk(b, knew)[0], z1 = sk(b, knew + 1)[0];
      const double o = z0 - z1;
      s[0] = value[0] * o / g;
      for (int32_t m = 1; m < d; m++)
        if (m != pos) s[m] = -o * value[m] / g;
      b->numcone -= 2;
      s[pos] = z0 + z1;
    }
  }
  creditothers(b, k, pos);
  BUFENV_FREE(w->bufenv, &value);
  conic_setflag(b->removed, k, 0);
  return 0;
}

}  // namespace

int32_t conic_undorquadfixedtail(conic_reform *w, conic_backstate *b) {
  (void)w;
  const int32_t k = rd32(b), pos = rd32(b), knew = rd32(b);
  const int32_t d = cone(b, k)->size;
  double *value = static_cast<double *>(BUFENV_ALLOC(b->w->bufenv, sizeof(double) * (uint64_t)(d > 0 ? d : 1)));
  if (!value) return 1;
  if (d > 0) stkrec_read(b->w->chglog, 8 * (int64_t)d, value);
  double *s = sk(b, k);
  if (pos < 2) {
    const int32_t u = 1 - pos;
    // One leading member is free, so 2*x_pos*value[u] >= norm^2 bounds it from below. With
    // value[u] 2 and a single tail constant 4 the bound is 4; z 1 gives s[u] 2 and tail dual -2,
    // which meets 2*1*2 = (-2)^2 and has inner product 0 with the member values.
    const double nrm = b->w->mathenv->dnrm2(d - 2, value + 2, 1);
    b->status[k] = b->status[knew];
    const double z = sk(b, knew)[0];
    s[pos] = z;
    const double t = nrm / value[u];
    s[u] = t * t * z * 0.5;
    for (int32_t m = 2; m < d; m++) s[m] = -z * value[m] / value[u];
    b->numcone--;
  } else {
    SYSENV_ASSERT(b->w->sys, pos > 1 && pos < d);
    // The leading constants are rotated so that the tail can be handled as in a plain quadratic
    // cone, since 2*value[0]*value[1] equals P^2 - Q^2. For 4 and 1 this is 12.5 - 4.5 = 8.
    const double P = (value[0] + value[1]) / kSqrt2, Q = (value[0] - value[1]) / kSqrt2;
    if (cone(b, knew)->type == CONE_EQUAL_ZERO) {
      b->status[k] = 8;
      for (int32_t m = 0; m < d; m++) s[m] = 0.0;
      if (P != 0.0 || std::isnan(P)) {
        const double z = sk(b, knew)[0];
        const double g = std::fabs(z) * 100000000.0;
        s[0] = P * g;
        s[1] = -Q * g;
        for (int32_t m = 2; m < d; m++)
          if (m != pos) s[m] = -g * value[m];
        s[pos] = z;
      } else {
        s[1] = 0.0;
        s[pos] = sk(b, knew)[0];
        // s[pos] has to be set first, because the norm runs over s[1] to s[d-1]; the head is made
        // just large enough to put the dual on the boundary.
        s[0] = b->w->mathenv->dnrm2(d - 1, s + 1, 1);
      }
      b->numcone--;
    } else {
      double l = P * P - Q * Q;
      for (int32_t m = 2; m < d; m++)
        if (m != pos) l -= value[m] * value[m];
      const double g = std::sqrt(l > 0.0 ? l : 0.0);
      b->status[k] = (b->status[knew] == 7 && b->status[knew + 1] == 7) ? 7 : 8;
      const double o = sk(b, knew)[0] - sk(b, knew + 1)[0];
      s[0] = P * o / g;
      s[1] = -Q * o / g;
      for (int32_t m = 2; m < d; m++)
        if (m != pos) s[m] = -o * value[m] / g;
      s[pos] = -o;
      b->numcone -= 2;
      conic_setflag(b->removed, knew, 1);
      conic_setflag(b->removed, knew + 1, 1);
    }
    // Both branches above work in rotated coordinates, so the first two duals are turned back. The
    // copies are needed because s[0] is overwritten before s[1] is computed.
    const double x0 = s[0], x1 = s[1];
    s[0] = (x0 + x1) / kSqrt2;
    s[1] = (x0 - x1) / kSqrt2;
  }
  creditothers(b, k, pos);
  BUFENV_FREE(b->w->bufenv, &value);
  conic_setflag(b->removed, k, 0);
  return 0;
}

namespace {

// ---------------------------------------------------------------------------
// Exponential, power and one-member cones.

void undosingletons(conic_backstate *b, int32_t k) {
  const int32_t knew = rd32(b);
  const int32_t d = cone(b, k)->size;
  b->status[k] = 8;
  double *s = sk(b, k);
  // Member m was given its own one-member cone knew + m, so its dual is simply that cone's only
  // slot.
  for (int32_t m = 0; m < d; m++) {
    s[m] = sk(b, knew + m)[0];
    conic_setflag(b->removed, knew + m, 1);
  }
  b->numcone -= d;
  conic_setflag(b->removed, k, 0);
}

// The coefficient of variable j in member 0 of cone k (its first term on j).
double coefof(conic_backstate *b, int32_t k, int32_t j) {
  const int32_t *sub;
  const double *val;
  double c;
  const int32_t n = conic_getexpr(b->w, memberexpr(b, k, 0), &sub, &val, &c);
  int32_t q = 0;
  while (q < n && sub[q] != j) q++;
  SYSENV_ASSERT(b->w->sys, q < n);
  return val[q];
}

void checkoldflags(conic_backstate *b, int32_t f) {
  // Takes off 8, 4 and 2 at most once each, so only even values from 0 to 14 pass: 6 becomes 2 and
  // then 0, while 7 ends at 1 and fails.
  if (f > 7) f -= 8;
  if (f > 3) f -= 4;
  if (f > 1) f -= 2;
  SYSENV_ASSERT(b->w->sys, f == 0);
}

// Types 18, 20, 22 and 23: the bound or fixing of x_j goes back into the
// one-member cone k on a*x_j + g. The sign of a decides nothing: a bound that
// a negative coefficient turned around keeps its dual's sign through the
// division by a.
void undobound(conic_backstate *b, int32_t k, int32_t type) {
  const int32_t j = rd32(b);
  const int16_t old = rd16(b);
  (void)rdf(b);
  if (type == CHG_EQUAL_ZERO_TO_FIXED || type == CHG_GREATER_THAN_TO_FIXED) (void)rdf(b);
  checkoldflags(b, old);
  const double a = coefof(b, k, j);
  const int64_t f = 3 * (int64_t)j;
  double *s = sk(b, k);
  switch (type) {
    case CHG_EQUAL_ZERO_TO_FIXED:
      b->status[k] = 8;
      // The net bound dual divided by the coefficient: slx 0, sux 6 and a -2 give 3. Bit 2 of old
      // means that the lower bound was finite before, bit 4 the upper one; a bound that only the
      // cone introduced loses its flag.
      s[0] = (b->slx[j] - b->sux[j]) / a;
      if (!(old & 2)) conic_setflag(b->varflags, f, 0);
      if (!(old & 4)) conic_setflag(b->varflags, f + 1, 0);
      conic_setflag(b->varflags, f + 2, 0);
      b->skx[j] = SUPBAS;
      b->slx[j] = b->sux[j] = 0.0;
      break;
    case CHG_GREATER_THAN_TO_LOWER:
      // The status depends on whether the bound was active, so the key must be read before it is
      // reset below.
      b->status[k] = b->skx[j] == LOW ? 8 : 2;
      s[0] = b->slx[j] / a;
      if (!(old & 2)) conic_setflag(b->varflags, f, 0);
      if (b->skx[j] == LOW) b->skx[j] = SUPBAS;
      b->slx[j] = 0.0;
      break;
    case CHG_GREATER_THAN_TO_FIXED:
      b->status[k] = 8;
      s[0] = b->slx[j] / a;
      if (!(old & 2)) conic_setflag(b->varflags, f, 0);
      if (!(old & 4)) conic_setflag(b->varflags, f + 1, 0);
      conic_setflag(b->varflags, f + 2, 0);
      // Compares the duals while slx still has its value; UPR stays when the upper bound's dual is
      // the larger, since sux is kept.
      b->skx[j] = b->slx[j] < b->sux[j] ? UPR : SUPBAS;
      b->slx[j] = 0.0;
      break;
    default:
      b->status[k] = b->skx[j] == UPR ? 8 : 2;
      // An upper bound's dual enters with a minus sign: sux 4 and a 2 give -2.
      s[0] = -b->sux[j] / a;
      if (!(old & 4)) conic_setflag(b->varflags, f + 1, 0);
      if (b->skx[j] == UPR) b->skx[j] = SUPBAS;
      b->sux[j] = 0.0;
      break;
  }
  // Where x_j was fixed by the cone, its fixed flag is already cleared, so only the other fixed
  // terms are credited and x_j does not get back the dual just moved to the member.
  credit(b, k, 0, s[0], true);
  conic_setflag(b->removed, k, 0);
}

void undodualexp(conic_backstate *b, int32_t k) {
  const int32_t knew = rd32(b);
  SYSENV_ASSERT(b->w->sys, k >= 0 && k < b->numcone && knew + 1 == b->numcone && test(b->w->coneremoved, k));
  b->status[k] = b->status[knew];
  double *s = sk(b, k);
  const double *z = sk(b, knew);
  // The new cone was built on (e*x0, -x2, -x1), and the duals go back through the transpose: the
  // factor e stays on member 0, and the other two swap places and change sign.
  s[0] = z[0] * 2.718281828459045;
  s[1] = -z[2];
  s[2] = -z[1];
  conic_setflag(b->removed, k, 0);
  b->numcone--;
}

void undodualpow(conic_backstate *b, int32_t k) {
  const int32_t knew = rd32(b);
  SYSENV_ASSERT(b->w->sys, k >= 0 && k < b->numcone && knew + 1 == b->numcone && test(b->w->coneremoved, k));
  const conerec *c = cone(b, k);
  b->status[k] = b->status[knew];
  double *s = sk(b, k);
  const double *z = sk(b, knew);
  // The leading members were divided by their alpha to form the primal cone, so their duals are
  // divided as well; the tail was taken over as it was.
  for (int32_t m = 0; m < c->size; m++) s[m] = m < c->numalpha ? z[m] / c->alpha[m] : z[m];
  b->numcone--;
  conic_setflag(b->removed, k, 0);
}

void undosplit(conic_backstate *b, int32_t k) {
  const int32_t knew = rd32(b);
  (void)rd32(b);
  const conerec *c = cone(b, k);
  const int32_t nl = c->numalpha, d = c->size;
  SYSENV_ASSERT(b->w->sys, knew + 2 == b->numcone && nl + 1 == cone(b, knew)->size);
  double *s = sk(b, k);
  const double *z0 = sk(b, knew), *z1 = sk(b, knew + 1);
  // The two halves are linked by an extra member, last in the first cone and first in the second,
  // whose duals are dropped. With nl 3 and d 5, s[0..2] come from z0[0..2], and s[3] and s[4] from
  // z1[1] and z1[2].
  for (int32_t m = 0; m < nl; m++) s[m] = z0[m];
  for (int32_t m = nl; m < d; m++) s[m] = z1[m - nl + 1];
  b->numcone -= 2;
  conic_setflag(b->removed, k, 0);
}

void undopowtolower(conic_backstate *b, int32_t k) {
  const int32_t pos = rd32(b), knew = rd32(b);
  const double cval = rdf(b), tval = rdf(b);
  SYSENV_ASSERT(b->w->sys, (pos == 0 || pos == 1) && knew + 1 == b->numcone);
  const double *alpha = cone(b, k)->alpha;
  double z = sk(b, knew)[0], wv = 0.0, e = 0.0;
  const double A = alpha[pos], B = alpha[1 - pos];
  if (z > 0.0) {
    // A constant of 0 would be raised to the negative power 1/(B - 1) and give infinity, so it is
    // kept at 1e-14 or more.
    const double c = cval > 1e-14 ? cval : 1e-14;
    const double za = std::pow(z / A, A);
    // Picks the dual wv that minimizes the inner product with the constants while e stays on the
    // dual cone's boundary, with the sign opposite to tval. For A = B = 0.5, z 1, cval 2 and tval
    // -2, wv is 1 and e is 2, and indeed sqrt(1/0.5)*sqrt(1/0.5) = 2. With tval 0 both remain 0.
    if (tval < 0.0) {
      wv = B * std::pow(-c / (tval * za), 1.0 / (B - 1.0));
      e = za * std::pow(wv / B, B);
    } else if (tval > 0.0) {
      wv = B * std::pow(c / (tval * za), 1.0 / (B - 1.0));
      e = -za * std::pow(wv / B, B);
    }
  } else {
    z = 0.0;
  }
  b->status[k] = b->status[knew];
  double *s = sk(b, k);
  s[2] = e;
  s[pos] = z;
  s[1 - pos] = wv;
  creditothers(b, k, pos);
  conic_setflag(b->removed, k, 0);
  b->numcone--;
}

void undopowreduced(conic_backstate *b, int32_t k) {
  const int32_t knew = rd32(b);
  const double c0 = rdf(b), c1 = rdf(b);
  SYSENV_ASSERT(b->w->sys, k < b->numcone && knew + 2 == b->numcone && cone(b, k)->size == 3);
  const double *alpha = cone(b, k)->alpha;
  double *s = sk(b, k);
  s[0] = s[1] = s[2] = 0.0;
  // Two one-member cones bounded the tail member from either side; its dual is their sum.
  const double t = sk(b, knew)[0] + sk(b, knew + 1)[0];
  if (c0 > 0.0 && c1 > 0.0) {
    const int32_t *sub;
    const double *val;
    double g;
    (void)conic_getexpr(b->w, memberexpr(b, k, 2), &sub, &val, &g);
    // p is the largest tail the two constants allow. With exponents 0.5, constants 4 and 1 and t
    // 3, p is 2, s[0] is 0.75 and s[1] is 3; sqrt(0.75/0.5)*sqrt(3/0.5) = 3 = |t|, so the dual
    // lies on the boundary.
    const double p = std::pow(c0, alpha[0]) * std::pow(c1, alpha[1]);
    b->status[k] = b->status[knew];
    s[2] = t;
    s[0] = alpha[0] * std::fabs(t) * p / c0;
    s[1] = alpha[1] * std::fabs(t) * p / c1;
  } else if (c0 <= 0.0 && c1 > 0.0) {
    b->status[k] = b->status[knew];
    s[2] = t;
    // Member 0 cannot be divided by here, so member 1 gets the small dual 1e-8 and s[0] is solved
    // from the boundary equation. With exponents 0.5 and t 3 that makes s[0] about 2.25e8.
    const double q = std::pow(1e-8 / alpha[1], alpha[1]);
    s[0] = alpha[0] * std::pow(std::fabs(t) / q, 1.0 / alpha[0]);
    s[1] = 1e-8;
  } else {
    SYSENV_ASSERT(b->w->sys, 0);
  }
  creditothers(b, k, 2);
  b->numcone -= 2;
  conic_setflag(b->removed, k, 0);
}

// One record, its type already read: 0, or 1 when an undo step lacks scratch memory.
int32_t undo(conic_backstate *b, int32_t type) {
  conic_reform *w = b->w;
  // These records either name no cone or have their undo step read the cone index itself, so they
  // must be dispatched before the common read of k further down.
  switch (type) {
    case CHG_ROW_BOUNDS_TO_SLACKS: return undoslacks(b);
    case CHG_FREE_VARIABLES_TO_QUADRATIC: undofreecone(b); return 0;
    case CHG_ROW_FIXED: undofixed(b, true); return 0;
    case CHG_VARIABLE_FIXED: undofixed(b, false); return 0;
    case CHG_VARIABLE_LOWER_DROPPED: undodropped(b, true); return 0;
    case CHG_VARIABLE_UPPER_DROPPED: undodropped(b, false); return 0;
    case CHG_BARVAR1_TO_VARIABLE: undobarvar1(b); return 0;
    case CHG_BARVAR2_TO_ROTATED_QUADRATIC: undobarvar2(b); return 0;
    case CHG_CONE_REMOVED:
    case CHG_ONE_MEMBER_CONE_REMOVED: undoremoved(b, true); return 0;
    case CHG_EQUAL_ZERO_REMOVED:
    case CHG_GREATER_THAN_REMOVED: undoremoved(b, false); return 0;
    case CHG_ROTATED_QUADRATIC_FIXED_TAIL: return conic_undorquadfixedtail(w, b);
    case 24: SYSENV_ASSERT(w->sys, 0); return 0;
    default: break;
  }
  if (type < 0 || type > 35 || type == CHG_PRIMAL_POWER_TO_LOWER_ZERO || type == 33) {
    sysenv_printf(w->sys, "CHG_ROTATED_QUADRATIC_ONLY_ONE_LOWER: %d\n", 12);
    sysenv_printf(w->sys, "CHG_PRIMAL_POWER_TO_LOWER_ZERO:       %d\n", 30);
    sysenv_printf(w->sys, "CHG_PRIMAL_POWER_TO_LOWER:            %d\n", 31);
    sysenv_printf(w->sys, "Unknow: %d\n", type);
    SYSENV_ASSERT(w->sys, 0);
    return 0;
  }
  // From here on the first field after the type is the cone index, and the undo steps continue
  // reading behind it.
  const int32_t k = rd32(b);
  switch (type) {
    case CHG_QUADRATIC_REDUCED: return undoreduced(b, k, false);
    case CHG_ROTATED_QUADRATIC_REDUCED: return undoreduced(b, k, true);
    case CHG_CONE_IMPLIED_LOWER: undoimplied(b, k); return 0;
    case CHG_ROTATED_QUADRATIC_TO_QUADRATIC: undorquadtoquad(b, k); return 0;
    case CHG_QUADRATIC_ONLY_ONE_LOWER:
    case CHG_ROTATED_QUADRATIC_ONLY_ONE:
    case CHG_ROTATED_QUADRATIC_ONLY_TWO_LOWER:
    case CHG_ROTATED_QUADRATIC_ONLY_ONE_LOWER: undoleading(b, k, type); return 0;
    case CHG_QUADRATIC_ALL_FIXED_BUT_ONE: return undoallfixedbutone(b, k);
    case CHG_POWER_TO_ROTATED_QUADRATIC: undopowtorquad(b, k); return 0;
    case CHG_CONE_TO_SINGLETONS: undosingletons(b, k); return 0;
    case CHG_EQUAL_ZERO_TO_FIXED:
    case CHG_GREATER_THAN_TO_LOWER:
    case CHG_GREATER_THAN_TO_FIXED:
    case CHG_LESS_THAN_TO_UPPER: undobound(b, k, type); return 0;
    case CHG_DUAL_EXP_TO_PRIMAL_EXP: undodualexp(b, k); return 0;
    case CHG_DUAL_POWER_TO_PRIMAL_POWER: undodualpow(b, k); return 0;
    case CHG_CONE_SPLIT_IN_TWO: undosplit(b, k); return 0;
    case CHG_PRIMAL_POWER_TO_LOWER: undopowtolower(b, k); return 0;
    case CHG_PRIMAL_POWER_REDUCED: undopowreduced(b, k); return 0;
    default: SYSENV_ASSERT(w->sys, 0); return 0;
  }
}

// One table of the working state's arrays and their lengths, so that allocation and release cover
// the same set. The add functions do not check capacity: 6 of 8 integer and 16 of 24 double
// entries are in use, and a new array in listarrays must fit.
struct arrays {
  int32_t nint = 0, ndbl = 0;
  int32_t **ints[8];
  int64_t intlen[8];
  double **dbls[24];
  int64_t dbllen[24];
  void i(int32_t **p, int64_t n) { ints[nint] = p, intlen[nint++] = n; }
  void d(double **p, int64_t n) { dbls[ndbl] = p, dbllen[ndbl++] = n; }
};

void listarrays(conic_backstate *b, arrays *a) {
  const conic_reform *w = b->w;
  // Sizes come from the workspace's final counts, which include everything appended. Undoing only
  // lowers the counts, so the arrays never need to grow during the walk.
  const int64_t m = w->numcon, n = w->numvar, nk = w->numcone;
  a->i(&b->conflags, bitvec_words(3 * m));
  a->i(&b->skc, m);
  a->i(&b->varflags, bitvec_words(3 * n));
  a->i(&b->skx, n);
  a->i(&b->removed, bitvec_words(nk));
  a->i(&b->status, nk);
  for (double **p : {&b->rowaux, &b->blc, &b->buc, &b->y, &b->xc, &b->slc, &b->suc}) a->d(p, m);
  for (double **p : {&b->c, &b->blx, &b->bux, &b->xx, &b->slx, &b->sux}) a->d(p, n);
  a->d(&b->barx, w->barxlen);
  a->d(&b->bars, w->barxlen);
  a->d(&b->slot, w->numslot);
}

void freestate(conic_backstate *b) {
  arrays a;
  listarrays(b, &a);
  for (int32_t t = 0; t < a.nint; t++)
    if (*a.ints[t]) sysenv_free(b->w->sys, __FILE__, __LINE__, *a.ints[t]), *a.ints[t] = nullptr;
  for (int32_t t = 0; t < a.ndbl; t++)
    if (*a.dbls[t]) b->w->mathenv->freedbl(b->w->mathenv, __FILE__, __LINE__, a.dbls[t]);
}

// 0, or 1 when an array with a positive length is missing.
int32_t allocstate(conic_backstate *b) {
  arrays a;
  listarrays(b, &a);
  int32_t st = 0;
  // Goes on after a failure, leaving NULL entries; the caller runs freestate in either case, and
  // that skips them.
  for (int32_t t = 0; t < a.nint; t++)
    if (a.intlen[t] > 0) {
      *a.ints[t] = SYSENV_CALLOC(b->w->sys, int32_t, a.intlen[t]);
      if (!*a.ints[t]) st = 1;
    }
  for (int32_t t = 0; t < a.ndbl; t++)
    if (a.dbllen[t] > 0) {
      *a.dbls[t] = b->w->mathenv->allocdbl(b->w->mathenv, __FILE__, __LINE__, a.dbllen[t]);
      if (!*a.dbls[t]) st = 1;
    }
  return st;
}

template <class T>
void copy(T *dst, const T *src, int64_t n) {
  // The guard matters because an array of length 0 may be NULL, which memcpy must not be given.
  if (n > 0) memcpy(dst, src, sizeof(T) * (size_t)n);
}

}  // namespace

int32_t conic_mapbacksol(conic_reform *w, int32_t *prosta, int32_t *solsta, int32_t *skc, double *xc, double *y,
                         double *slc, double *suc, int32_t *skx, double *xx, double *slx, double *sux, double *barx,
                         double *bars, int32_t *skn, const int64_t *slotoff, double *slotdual) {
  sysenv *sys = w->sys;
  *prosta = *solsta = 0;
  SYSENV_ASSERT(sys, w->hassol != 0);
  // Value initialization makes the array pointers NULL, which freestate relies on after a partial
  // allocation.
  conic_backstate st{};
  conic_backstate *b = &st;
  b->w = w;
  int32_t result = allocstate(b);
  if (result == 0) {
    if (w->solsta > 16) sysenv_fatalerror(sys, __FILE__, __LINE__, "Invalid solsta: %d\n", w->solsta);
    *solsta = w->solsta;
    *prosta = w->prosta;
    // A certificate is a direction, not a point, so constant parts such as a row bound must not be
    // added when activities are rebuilt from slacks.
    b->factor = (w->prosta >= 4 && w->prosta <= 7) ? 0.0 : 1.0;
    b->numcon = w->numcon;
    b->numvar = w->numvar;
    b->numcone = w->numcone;
    const int64_t m = w->numcon, n = w->numvar;
    if (m > 0) bitvec_copy(3 * m, w->conflags, b->conflags);
    if (n > 0) bitvec_copy(3 * n, w->varflags, b->varflags);
    if (w->numcone > 0) bitvec_copy(w->numcone, w->coneremoved, b->removed);
    copy(b->rowaux, w->rowaux, m);
    copy(b->blc, w->blc, m);
    copy(b->buc, w->buc, m);
    copy(b->skc, w->skc, m);
    copy(b->y, w->y, m);
    copy(b->xc, w->xc, m);
    copy(b->slc, w->slc, m);
    copy(b->suc, w->suc, m);
    copy(b->c, w->c, n);
    copy(b->blx, w->blx, n);
    copy(b->bux, w->bux, n);
    copy(b->skx, w->skx, n);
    copy(b->xx, w->xx, n);
    copy(b->slx, w->slx, n);
    copy(b->sux, w->sux, n);
    copy(b->barx, w->barx, w->barxlen);
    copy(b->bars, w->bars, w->barxlen);
    for (int32_t k = 0; k < w->numcone; k++) {
      const conerec *c = conic_getcone(w, k);
      // Removed cones are left out; their slot duals are written when the record that removed them
      // is undone.
      if (!test(w->coneremoved, k) && c->size > 0) copy(b->slot + c->slotbeg, w->slotdual + c->slotbeg, c->size);
    }
    // Walk the log, last record first.
    for (int64_t r = stkrec_getnumrec(w->chglog) - 1; r >= 0 && result == 0; r--) {
      // Each record describes the problem as it was right after its change, with appended items at
      // the end of the numbering, so no other order would match the counts. The record is closed
      // even when its undo fails, and the loop then stops.
      stkrec_beginread(w->chglog, r);
      const int32_t type = rd32(b);
      result = undo(b, type);
      stkrec_endread(w->chglog);
    }
    // Copy out in the dimensions of the task view.
    copy(skc, b->skc, w->orgnumcon);
    // The task's own rows and variables come before the appended ones, so a prefix is all that is
    // copied. This also runs after a failed undo step; the values are then only partly mapped back
    // and the return value 1 says so.
    copy(xc, b->xc, w->orgnumcon);
    copy(y, b->y, w->orgnumcon);
    copy(slc, b->slc, w->orgnumcon);
    copy(suc, b->suc, w->orgnumcon);
    copy(skx, b->skx, w->orgnumvar);
    copy(xx, b->xx, w->orgnumvar);
    copy(slx, b->slx, w->orgnumvar);
    copy(sux, b->sux, w->orgnumvar);
    copy(barx, b->barx, w->orgbarxlen);
    copy(bars, b->bars, w->orgbarxlen);
    if (skn && slotdual)
      for (int32_t k = 0; k < w->orgnumcone; k++) {
        // The source offset is the cone's own slotbeg and the target offset the caller's slotoff,
        // so the two layouts may differ.
        const conerec *c = &w->orgcone[k];
        skn[k] = b->status[k];
        copy(slotdual + slotoff[k], b->slot + c->slotbeg, c->size);
      }
  }
  freestate(b);
  return result;
}
