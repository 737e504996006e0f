// Dense real-vector kernels on caller-owned arrays of doubles: copies, fills,
// scaled updates, reductions, extremes, step lengths to the boundary, a
// content digest, a NaN check and the carving of slices from a work buffer.
//
// Reductions add left to right into one accumulator that starts at +0.0,
// rounding every product before it is added, so that results are
// reproducible bit for bit. A scalar is 0, 1 or -1 only when it compares equal
// to that value (a NaN scalar takes the general path).
#pragma once
#include <cstdint>

#include "cpub/sysenv.h"

// Carves the next slice of slicesize doubles from buf (size doubles, *used of
// them taken): the slice has the 16-byte phase of ref, or is 16-byte aligned
// without ref, skipping at most one double. Fatal when buf is too small.
void rvector_getslice(const char *file, int32_t line, sysenv *sys, uint64_t *used, uint64_t size, double *buf,
                      const void *ref, uint64_t slicesize, double **slice);
// Doubles of padding a work buffer reserves per slice it hands to rvector_getslice (a slice may
// skip one double to reach its phase); buffers of several slices reserve eight times this.
int32_t rvector_slicepad();

void rvector_zero(int64_t count, double *x);
void rvector_zerolong(int64_t count, double *x);
void rvector_copy(int32_t n, const double *x, double *y);
void rvector_copylong(int64_t n, const double *x, double *y);
void rvector_fill(int32_t n, double *x, double value);
void rvector_swap(int32_t i, int32_t j, double *x);
void rvector_negcopy(int32_t n, const double *x, double *y);
void rvector_scaledcopy(int32_t n, const double *x, double *y, double a);   // y = a x
void rvector_scale(int64_t n, double *x, double a);                         // x = a x
void rvector_axpy(int32_t n, const double *x, double *y, double a);         // y = a x + y
void rvector_axpylong(int64_t n, const double *x, double *y, double a);
void rvector_scaledmul(int32_t n, const double *x, double *y, double a);    // y = (a x) y
void rvector_random(int32_t n, double *x);

double rvector_dot(int64_t n, const double *x, const double *y);
double rvector_sum(int32_t n, const double *x);
double rvector_sumabs(int32_t n, const double *x);
double rvector_sumsq(int64_t n, const double *x);
double rvector_norm2(int32_t n, const double *x);
double rvector_maxabs(int32_t n, const double *x);        // a NaN is kept unless a larger value follows
double rvector_maxabslong(int64_t n, const double *x);
double rvector_maxabsnonan(int32_t n, const double *x);   // NaNs are passed over
int32_t rvector_argmaxabs(int32_t n, const double *x);    // n when no entry beats -1 (all NaN)
double rvector_minabs(int32_t n, const double *x);
double rvector_max(int32_t n, const double *x);
double rvector_min(int32_t n, const double *x);
int32_t rvector_isallzero(int64_t n, const double *x);    // -0.0 counts as nonzero

// Largest t <= alpha with x + t dx >= 0 over the entries (or the listed entries).
double rvector_steplen(int32_t n, const double *x, const double *dx, double alpha);
double rvector_steplenat(int32_t n, const double *x, const int32_t *list, const double *dx, double *alpha);
void rvector_steplenpair(int32_t n, const double *x, const double *z, const int32_t *list, const double *dx,
                         const double *dz, double *primal, double *dual);
// The interior-point iterations' names for the two above: shorten *alpha (and *alphas) so that
// x + alpha dx (and s + alphas ds) stay nonnegative over the entries or the listed entries.
inline void rvector_steptobound(int32_t n, const double *x, const int32_t *list, const double *dx, double *alpha) {
  rvector_steplenat(n, x, list, dx, alpha);
}
inline void rvector_steptobound2(int32_t n, const double *x, const double *s, const int32_t *list, const double *dx,
                                 const double *ds, double *alphax, double *alphas) {
  rvector_steplenpair(n, x, s, list, dx, ds, alphax, alphas);
}

// MD5 digest of the values as 47 characters; 0 (nothing written) when size <= 48.
int32_t rvector_digest(int64_t count, const double *x, uint64_t size, char *buffer);
// 0 when no entry is NaN; otherwise a fatal stop (or exit(-1) without sys).
int32_t rvector_checknan(const char *file, int32_t line, sysenv *sys, int32_t n, const double *x);
