// Dense real-vector kernels.
#include "cpub/rvector.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpub/md5.h"
#include "math/mathext.h"

// Works on arrays of doubles owned by the caller, keeping no state between calls apart from the
// sequence behind rand(). The scaled updates branch on the scalar first, so that a value such as 1
// skips the general multiplication, and the 32-bit and 64-bit axpy and max-abs entry points share
// one template each. The step-length routines pass entries one at a time to a common ratio test
// that carries the tightest bound so far. Slices come from repeated calls on one buffer, which
// must all pass the same used count because each call advances it.
void rvector_getslice(const char *file, int32_t line, sysenv *sys, uint64_t *used, uint64_t size, double *buf,
                      const void *ref, uint64_t slicesize, double **slice) {
  *slice = nullptr;
  if (!buf) {
    if (slicesize != 0)
      sysenv_fatalerror(sys, __FILE__, __LINE__, "buf==NULL && slicesize!=0 slicesize: %llu",
                        (unsigned long long)slicesize);
    return;
  }
  uintptr_t b = reinterpret_cast<uintptr_t>(buf);
  SYSENV_ASSERT(sys, b % 8 == 0);
  // The phase is the parity of the address counted in doubles: 0 on a 16-byte boundary, 1 when 8
  // bytes past it.
  uint64_t r = ref ? (reinterpret_cast<uintptr_t>(ref) / 8) % 2 : 0;
  // With a 16-byte aligned buf, *used = 3 and no ref, d is 1: the slice starts at double 4, and a
  // slicesize of 5 leaves *used at 9.
  uint64_t d = ((b + 8 * *used + 8 * r) / 8) % 2;
  uint64_t need;
  // The checked additions keep a huge slicesize from wrapping round to a small need that would
  // pass the size test.
  if (__builtin_add_overflow(*used, d, &need) || __builtin_add_overflow(need, slicesize, &need) || need > size)
    sysenv_fatalerror(sys, file, line, "use[0]+add+slicesize>size %llu+%llu+%llu>%llu", (unsigned long long)*used,
                      (unsigned long long)d, (unsigned long long)slicesize, (unsigned long long)size);
  double *start = buf + *used + d;
  *used = need;
  *slice = start;
  uint64_t phase = (reinterpret_cast<uintptr_t>(start) / 8) % 2;
  SYSENV_ASSERT(sys, phase == r);
}

int32_t rvector_slicepad() { return 2; }

void rvector_zero(int64_t count, double *x) {
  // A negative count must not reach memset, where the cast to size_t would turn it into an
  // enormous length.
  if (count > 0) memset(x, 0, (size_t)count * sizeof(double));
}
void rvector_zerolong(int64_t count, double *x) { rvector_zero(count, x); }

void rvector_copy(int32_t n, const double *x, double *y) {
  if (n > 0) memcpy(y, x, (size_t)n * sizeof(double));
}
void rvector_copylong(int64_t n, const double *x, double *y) {
  if (n > 0) memcpy(y, x, (size_t)n * sizeof(double));
}

void rvector_fill(int32_t n, double *x, double value) {
  for (int32_t i = 0; i < n; i++) x[i] = value;
}

// Moves raw 64-bit patterns, so NaN payloads and signed zeros arrive unchanged; i == j leaves x as
// it was.
void rvector_swap(int32_t i, int32_t j, double *x) {
  uint64_t a, b;
  memcpy(&a, &x[i], 8);
  memcpy(&b, &x[j], 8);
  memcpy(&x[i], &b, 8);
  memcpy(&x[j], &a, 8);
}

void rvector_negcopy(int32_t n, const double *x, double *y) {
  for (int32_t i = 0; i < n; i++) {
    uint64_t bits;
    memcpy(&bits, &x[i], 8);
    // Flipping the sign bit also negates zeros and NaNs: +0.0 becomes -0.0.
    bits ^= UINT64_C(1) << 63;
    memcpy(&y[i], &bits, 8);
  }
}

void rvector_scaledcopy(int32_t n, const double *x, double *y, double a) {
  if (n <= 0) return;
  // Zero is written without reading x, so infinities and NaNs there do not reach y.
  if (a == 0.0) {
    memset(y, 0, (size_t)n * sizeof(double));
  } else if (a == 1.0) {
    // memmove lets x and y overlap here, which the memcpy in rvector_copy does not.
    memmove(y, x, (size_t)n * sizeof(double));
  } else if (a == -1.0) {
    for (int32_t i = 0; i < n; i++) y[i] = -x[i];
  } else {
    for (int32_t i = 0; i < n; i++) y[i] = x[i] * a;
  }
}

void rvector_scale(int64_t n, double *x, double a) {
  if (n <= 0 || a == 1.0) return;
  if (a == 0.0) {
    memset(x, 0, (size_t)n * sizeof(double));
    return;
  }
  for (int64_t i = 0; i < n; i++) x[i] *= a;
}

namespace {
template <class I>
void axpy(I n, const double *x, double *y, double a) {
  // With a == 0 y stays untouched, even where x holds an infinity or NaN that would give NaN when
  // multiplied.
  if (n <= 0 || a == 0.0) return;
  if (a == 1.0) {
    for (I i = 0; i < n; i++) y[i] = y[i] + x[i];
  } else if (a == -1.0) {
    for (I i = 0; i < n; i++) y[i] = y[i] - x[i];
  } else {
    for (I i = 0; i < n; i++) {
      double t = x[i] * a;  // rounded before the sum
      y[i] = t + y[i];
    }
  }
}

template <class I>
double maxabs(I n, const double *x) {
  double m = 0.0;
  for (I i = 0; i < n; i++) {
    double v = std::fabs(x[i]);
    // The negated test also accepts a NaN v. Once m is NaN the next entry replaces it whatever its
    // size: 5, NaN, 1 gives 1.
    if (!(m > v)) m = v;
  }
  return m;
}
}  // namespace

void rvector_axpy(int32_t n, const double *x, double *y, double a) { axpy<int32_t>(n, x, y, a); }
void rvector_axpylong(int64_t n, const double *x, double *y, double a) { axpy<int64_t>(n, x, y, a); }

// There is no shortcut for a == 0: the products are formed, so an infinity or NaN in x or y still
// shows in the result.
void rvector_scaledmul(int32_t n, const double *x, double *y, double a) {
  if (a == 1.0) {
    for (int32_t i = 0; i < n; i++) y[i] = y[i] * x[i];
  } else if (a == -1.0) {
    for (int32_t i = 0; i < n; i++) y[i] = -(x[i] * y[i]);
  } else {
    for (int32_t i = 0; i < n; i++) {
      double t = x[i] * a;
      y[i] = t * y[i];
    }
  }
}

void rvector_random(int32_t n, double *x) {
  for (int32_t i = 0; i < n; i++) x[i] = (double)rand() / 2147483647.0;
}

double rvector_dot(int64_t n, const double *x, const double *y) {
  double s = 0.0;
  for (int64_t i = 0; i < n; i++) {
    double t = x[i] * y[i];
    s += t;
  }
  return s;
}

double rvector_sum(int32_t n, const double *x) {
  double s = 0.0;
  for (int32_t i = 0; i < n; i++) s += x[i];
  return s;
}

double rvector_sumabs(int32_t n, const double *x) {
  double s = 0.0;
  for (int32_t i = 0; i < n; i++) s += std::fabs(x[i]);
  return s;
}

double rvector_sumsq(int64_t n, const double *x) {
  double s = 0.0;
  for (int64_t i = 0; i < n; i++) {
    double t = x[i] * x[i];
    s += t;
  }
  return s;
}

double rvector_norm2(int32_t n, const double *x) { return std::sqrt(rvector_sumsq(n, x)); }

double rvector_maxabs(int32_t n, const double *x) { return maxabs<int32_t>(n, x); }
double rvector_maxabslong(int64_t n, const double *x) { return maxabs<int64_t>(n, x); }

double rvector_maxabsnonan(int32_t n, const double *x) {
  double m = 0.0;
  for (int32_t i = 0; i < n; i++) {
    double v = std::fabs(x[i]);
    // A comparison with NaN is false, so a NaN never becomes m.
    if (v > m) m = v;
  }
  return m;
}

int32_t rvector_argmaxabs(int32_t n, const double *x) {
  if (n <= 0) return n;
  // Starting below zero lets an all-zero vector report position 0; the strict test below keeps the
  // first of equal maxima.
  double best = -1.0;
  int32_t pos = n;
  for (int32_t i = 0; i < n; i++) {
    double v = std::fabs(x[i]);
    if (v > best) {
      best = v;
      pos = i;
    }
  }
  return pos;
}

double rvector_minabs(int32_t n, const double *x) {
  if (n <= 0) return 0.0;
  // A NaN in x[0] stays to the end, since no later comparison with it succeeds, while NaNs further
  // on are passed over. rvector_max and rvector_min behave alike.
  double m = std::fabs(x[0]);
  for (int32_t i = 1; i < n; i++) {
    double v = std::fabs(x[i]);
    if (v < m) m = v;
  }
  return m;
}

double rvector_max(int32_t n, const double *x) {
  if (n <= 0) return 0.0;
  double m = x[0];
  for (int32_t i = 1; i < n; i++)
    if (x[i] > m) m = x[i];
  return m;
}

double rvector_min(int32_t n, const double *x) {
  if (n <= 0) return 0.0;
  double m = x[0];
  for (int32_t i = 1; i < n; i++)
    if (x[i] < m) m = x[i];
  return m;
}

int32_t rvector_isallzero(int64_t n, const double *x) {
  // A negative length answers 0, but an empty vector counts as all zero.
  if (n < 0) return 0;
  for (int64_t i = 0; i < n; i++) {
    uint64_t bits;
    memcpy(&bits, &x[i], 8);
    if (bits) return 0;
  }
  return 1;
}

namespace {
// c = -alpha; c = x/dx wherever x < c dx; the step is -c.
inline void ratio(double xi, double dxi, double *c) {
  // Assumes x >= 0 and c <= 0, so only a negative dx can tighten the bound. For x = 1, dx = -2 and
  // alpha = 1, c = -1 gives t = 2; as 1 < 2, c becomes -0.5 and the step 0.5. Comparing before
  // dividing avoids a division by a zero dx.
  double t = *c * dxi;
  if (xi < t) *c = xi / dxi;
}
}  // namespace

double rvector_steplen(int32_t n, const double *x, const double *dx, double alpha) {
  double c = -alpha;
  for (int32_t i = 0; i < n; i++) ratio(x[i], dx[i], &c);
  return -c;
}

double rvector_steplenat(int32_t n, const double *x, const int32_t *list, const double *dx, double *alpha) {
  double c = -*alpha;
  // Without a list the first n entries are tested; with one, n is the length of the list.
  if (list) {
    for (int32_t k = 0; k < n; k++) ratio(x[list[k]], dx[list[k]], &c);
  } else {
    for (int32_t i = 0; i < n; i++) ratio(x[i], dx[i], &c);
  }
  *alpha = -c;
  return *alpha;
}

void rvector_steplenpair(int32_t n, const double *x, const double *z, const int32_t *list, const double *dx,
                         const double *dz, double *primal, double *dual) {
  // The two bounds are tracked separately, so a blocking entry in x does not shorten the step for
  // z.
  double cp = -*primal, cd = -*dual;
  for (int32_t k = 0; k < n; k++) {
    int32_t i = list ? list[k] : k;
    ratio(x[i], dx[i], &cp);
    ratio(z[i], dz[i], &cd);
  }
  *primal = -cp;
  *dual = -cd;
}

int32_t rvector_digest(int64_t count, const double *x, uint64_t size, char *buffer) {
  // A buffer of exactly 48 is refused too; the smallest accepted size is 49.
  if (size <= 48) return 0;
  return md5_digestarray(x, count, (int32_t)sizeof(double), size > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)size,
                         buffer);
}

int32_t rvector_checknan(const char *file, int32_t line, sysenv *sys, int32_t n, const double *x) {
  // With sys the line is printed on each call, NaN or not, at the cost of an extra pass over x.
  if (sys) sysenv_printf(sys, "%s(%d): Checking %d vector ||x|_inf: %e\n", file, line, n, rvector_maxabs(n, x));
  for (int32_t i = 0; i < n; i++) {
    if (!mathext_isnan(x[i])) continue;
    // The first NaN ends the scan; sys selects the fatal error path, and without it the message
    // goes to stdout before the process exits.
    if (sys) sysenv_fatalerror(sys, file, line, "Floating point error at x[%d]: %e\n", i, x[i]);
    printf("%s(%d): n=%d x[%d]=%e\n", file, line, n, i, x[i]);
    fflush(stdout);
    exit(-1);
  }
  return 0;
}
