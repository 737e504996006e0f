// Packed and full storage helpers of the interior-point factorization.
#include "homo/ipfacutil.h"

#include "cpub/rvecsparse.h"
#include "cpub/rvector.h"

static int64_t ipfacutil_packedcolbeg(int32_t n, int32_t c) { return (int64_t)c * n - (int64_t)c * (c - 1) / 2; }

// Column c of the full matrix from its diagonal down: n - c entries.
static inline double *fullcol(int32_t n, double *F, int32_t c) { return F + (int64_t)c * n + c; }
static inline const double *fullcol(int32_t n, const double *F, int32_t c) { return F + (int64_t)c * n + c; }

void ipfacutil_packedtofull(int32_t n, double *F, const double *P) {
  for (int32_t c = 0; c < n; c++) rvector_copy(n - c, P + ipfacutil_packedcolbeg(n, c), fullcol(n, F, c));
}

void ipfacutil_fulltopacked(int32_t n, double *P, const double *F) {
  for (int32_t c = 0; c < n; c++) rvector_copy(n - c, fullcol(n, F, c), P + ipfacutil_packedcolbeg(n, c));
}

void ipfacutil_sparsetimesdense(void *ctx, int32_t n, double *R, const int64_t *starts, const int32_t *lengths,
                                const int32_t *idx, const double *val, const double *B) {
  (void)ctx;
  if (n <= 0) return;
  rvector_zerolong((int64_t)n * n, R);
  for (int32_t i = 0; i < n; i++) {
    double *r = R + (int64_t)i * n;
    const double *b = B + (int64_t)i * n;
    for (int32_t j = 0; j < n; j++) rvector_scatteraxpy(lengths[j], val + starts[j], idx + starts[j], r, b[j]);
  }
}

void ipfacutil_lowertimesdense(int32_t n, double *R, const double *L, const double *B) {
  if (n <= 0) return;
  rvector_zerolong((int64_t)n * n, R);
  for (int32_t i = 0; i < n; i++) {
    double *r = R + (int64_t)i * n;
    const double *b = B + (int64_t)i * n;
    for (int32_t j = 0; j < n; j++) rvector_axpy(n - j, fullcol(n, L, j), r + j, b[j]);
  }
}

// Off the diagonal (r, c), r > c, becomes the mean of M(r, c) and M(c, r);
// the diagonal is copied (its mean with itself, without the overflow of a sum).
void ipfacutil_symmetrizepacked(int32_t n, double *P, const double *M) {
  ipfacutil_fulltopacked(n, P, M);
  for (int32_t c = 0; c < n; c++) {
    double *p = P + ipfacutil_packedcolbeg(n, c);
    for (int32_t r = c + 1; r < n; r++) p[r - c] = (p[r - c] + M[c + (int64_t)r * n]) * 0.5;
  }
}

void ipfacutil_symmetrizefull(int32_t n, double *D, const double *M) {
  for (int32_t c = 0; c < n; c++) {
    double *d = D + (int64_t)c * n;
    const double *m = M + (int64_t)c * n;
    d[c] = m[c];
    for (int32_t r = c + 1; r < n; r++) d[r] = (m[r] + M[c + (int64_t)r * n]) * 0.5;
  }
}

void ipfacutil_scalepackeddiag(int32_t n, double *P, double s) {
  for (int32_t c = 0; c < n; c++) P[ipfacutil_packedcolbeg(n, c)] *= s;
}

void ipfacutil_scalestrictlower(int32_t n, double *F, double s) {
  for (int32_t c = 0; c + 1 < n; c++) rvector_scale(n - c - 1, fullcol(n, F, c) + 1, s);
}

// The widest double registers the processor has (checked once): 8, 4 or 2.
static int32_t cpuwidth() {
  static const int32_t width = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") ? 8 : __builtin_cpu_supports("avx") ? 4 : 2;
  }();
  return width;
}

bool ipfacutil_cpuavx() { return cpuwidth() >= 4; }

bool ipfacutil_cpuavx512() { return cpuwidth() >= 8; }
