// The dense LDL object.
#include "math/deldl.h"

#include <cmath>
#include <cstring>

#include "cpub/sysenv.h"
#include "cpub/threading.h"
#include "math/denseldl.h"
#include "math/mathenv.h"

namespace {

// Wraps the dense block factorization with a relative pivot test and solves with the packed
// factors it leaves. The factor call derives the threshold from the incoming diagonal and passes
// it to the pivot callback through this record. A full solve then applies the L, D and L^T steps
// in that order, each overwriting x.
struct PivotRec {
  double threshold;  // 1e-14 * the largest |diagonal value|
};

int32_t acceptpivot(double *pivot, int32_t, void *data) {
  return std::fabs(*pivot) > static_cast<const PivotRec *>(data)->threshold ? 1 : 0;
}

}  // namespace

deldl *deldl_create(sysenv *sys, const mathenv *T, threading *pool, int32_t, int32_t capacity) {
  deldl *obj = SYSENV_CALLOC(sys, deldl, 1);
  if (!obj) return nullptr;
  obj->sys = sys;
  obj->T = T;
  obj->pool = pool;
  if (denseldl_create(sys, T, &obj->work, capacity) != 0) {
    denseldl_destroy(&obj->work);
    SYSENV_FREE(sys, obj);
  }
  return obj;
}

void deldl_destroy(deldl **pobj) {
  deldl *obj = *pobj;
  if (!obj) return;
  // The work record goes first: the record it hangs on is freed last.
  denseldl_destroy(&obj->work);
  sysenv_free(obj->sys, __FILE__, __LINE__, obj);
  *pobj = nullptr;
}

int32_t deldl_factor(deldl *obj, int32_t, int32_t n, double *diag, double *lower, int32_t, int64_t used,
                     int64_t capacity, double *work) {
  if (n <= 0) return 0;
  const mathenv *T = obj->T;
  sysenv_assert(obj->sys, __FILE__, __LINE__, n <= obj->work->capacity);
  // The given diagonal, kept for the pivot threshold.
  int64_t at = used;
  double *d0 = nullptr;
  T->bufslice(T, __FILE__, __LINE__, &at, 0, work, n, &d0);
  // The slice has already advanced the position, so the space check covers it before the copy
  // writes there.
  sysenv_checkspace(obj->sys, __FILE__, __LINE__, (uint64_t)at, (uint64_t)capacity);
  memcpy(d0, diag, sizeof(double) * (size_t)n);
  // A diagonal of 4 and -2 gives the threshold 4e-14; an all-zero diagonal gives 0, which still
  // rejects a zero pivot because the comparison is strict.
  PivotRec rec{1e-14 * T->damax(n, d0, 1)};
  int32_t nthreads = obj->pool ? threading_getnumthreads(obj->pool) : 1;
  int32_t ok = denseldl_factor(obj->work, obj->pool, n, n, diag, lower, nthreads, acceptpivot, &rec, 0, 0);
  return ok ? 0 : 2;
}

int32_t deldl_packedsolvel(const deldl *obj, int32_t n, const double *lower, double *x) {
  const mathenv *T = obj->T;
  for (int32_t i = 0; i < n - 1; ++i) {
    int32_t len = n - 1 - i;
    // x[i] is final here, so its column can be eliminated from the entries below; for n = 4 the
    // columns hold 3, 2 and 1 values.
    T->daxpy(len, lower, 1, x + i + 1, 1, -x[i]);
    lower += len;
  }
  return 0;
}

int32_t deldl_packedsolvelt(const deldl *obj, int32_t n, const double *lower, double *x) {
  const mathenv *T = obj->T;
  // Starts one past the packed values and steps back a column at a time: for n = 4 the offset goes
  // 6, 6, 5, 3, 0.
  const double *col = lower + (n > 0 ? (int64_t)n * (n - 1) / 2 : 0);
  for (int32_t i = n - 1; i >= 0; --i) {
    int32_t len = n - 1 - i;
    col -= len;
    x[i] -= T->ddot(len, col, 1, x + i + 1, 1);
  }
  return 0;
}

int32_t deldl_packedsolved(const deldl *, int32_t n, const double *diag, double *x) {
  int32_t i = 0;
  for (; i + 1 < n; i += 2) {
    x[i] /= diag[i];
    x[i + 1] /= diag[i + 1];
  }
  if (i < n) x[i] /= diag[i];
  return 0;
}
