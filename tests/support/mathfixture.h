// A math environment for tests, made for a chosen processor class so that
// both builds of the kernel table run on any machine, plus dense helpers:
// random matrices and naive reference products.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <random>
#include <vector>

#include "cpub/bufenv.h"
#include "cpub/sysenv.h"
#include "math/mathenv.h"

namespace lyraxtest {

// The two processor classes: BLIS-bound and CBLAS-bound build.
constexpr int32_t kBlisClass = MATHENV_CPU_BLIS;
constexpr int32_t kCblasClass = SYSENV_CPU_GENERIC;

// Fatal stops of the kernels print their message to stderr, where death
// tests look for it.
inline void mathfatal_tostderr(void *, const char *file, int32_t line, const char *text, int32_t) {
  fprintf(stderr, "FATAL[%s:%d] %s\n", file, line, text);
  fflush(stderr);
}

struct MathEnv {
  sysenv *sys = nullptr;
  bufenv *pool = nullptr;
  mathenv *T = nullptr;

  // Forces the processor class the table is chosen by (the test switch).
  explicit MathEnv(int32_t cpuclass) {
    sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    sys->cpu.cpuclass = cpuclass;
    sysenv_setfatalhook(sys, nullptr, mathfatal_tostderr);
    pool = bufenv_create(sys, 64, 0);
    T = mathenv_create(sys, pool);
  }
  ~MathEnv() {
    mathenv_free(&T);
    bufenv_delete(&pool);
    sysenv_delete(&sys);
  }
  MathEnv(const MathEnv &) = delete;
  MathEnv &operator=(const MathEnv &) = delete;
};

inline const char *classname(const testing::TestParamInfo<int32_t> &info) {
  return info.param == kBlisClass ? "blis" : "cblas";
}

inline std::vector<double> randmat(std::mt19937 &rng, int64_t count) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v((size_t)count);
  for (auto &x : v) x = u(rng);
  return v;
}

// A random symmetric positive definite n x n matrix (column-major, full):
// B*B^T/n + I, well conditioned.
inline std::vector<double> randspd(std::mt19937 &rng, int32_t n) {
  std::vector<double> B = randmat(rng, (int64_t)n * n), A((size_t)n * n);
  for (int32_t j = 0; j < n; ++j)
    for (int32_t i = j; i < n; ++i) {
      double s = 0.0;
      for (int32_t k = 0; k < n; ++k) s += B[i + (size_t)k * n] * B[j + (size_t)k * n];
      s /= n;
      if (i == j) s += 1.0;
      A[i + (size_t)j * n] = s;
      A[j + (size_t)i * n] = s;
    }
  return A;
}

// A dense symmetric d x d matrix (column-major, full) with the spectrum ev:
// diag(ev) under two random Householder reflections, in O(d^2) so that
// large orders stay cheap.
inline std::vector<double> reflectedspectrum(std::mt19937 &rng, int32_t d, const std::vector<double> &ev) {
  std::vector<double> M((size_t)d * d, 0.0), v(d), mv(d);
  for (int32_t k = 0; k < d; k++) M[k + (size_t)k * d] = ev[k];
  std::normal_distribution<double> g;
  for (int32_t pass = 0; pass < 2; pass++) {
    double s = 0.0, vmv = 0.0;
    for (double &x : v) x = g(rng), s += x * x;
    for (int32_t i = 0; i < d; i++) {
      mv[i] = 0.0;
      for (int32_t k = 0; k < d; k++) mv[i] += M[i + (size_t)k * d] * v[k];
      vmv += v[i] * mv[i];
    }
    // H M H with H = I - 2 v v^T / s.
    for (int32_t k = 0; k < d; k++)
      for (int32_t i = 0; i < d; i++)
        M[i + (size_t)k * d] += -2.0 * (v[i] * mv[k] + mv[i] * v[k]) / s + 4.0 * vmv * v[i] * v[k] / (s * s);
  }
  return M;
}

// Element (i, j) of a matrix stored in the given layout.
inline size_t idx(int32_t layout, int64_t i, int64_t j, int64_t ld) {
  return (size_t)(layout == MATHENV_COLMAJOR ? i + j * ld : i * ld + j);
}

// Element (i, j) of op(M) where M is stored in the layout.
inline double opat(int32_t layout, int32_t trans, const double *M, int64_t i, int64_t j, int64_t ld) {
  return trans == MATHENV_TRANS ? M[idx(layout, j, i, ld)] : M[idx(layout, i, j, ld)];
}

// C := alpha*op(A)*op(B) + beta*C, plain triple loop.
inline void refgemm(int32_t layout, int32_t ta, int32_t tb, int32_t m, int32_t n, int32_t k, double alpha,
                    const double *A, int32_t lda, const double *B, int32_t ldb, double beta, double *C, int32_t ldc) {
  for (int32_t i = 0; i < m; ++i)
    for (int32_t j = 0; j < n; ++j) {
      long double s = 0.0;
      for (int32_t p = 0; p < k; ++p) s += (long double)opat(layout, ta, A, i, p, lda) * opat(layout, tb, B, p, j, ldb);
      double &c = C[idx(layout, i, j, ldc)];
      c = (double)(alpha * s + (beta == 0.0 ? 0.0L : (long double)beta * c));
    }
}

inline double maxabsdiff(const std::vector<double> &a, const std::vector<double> &b) {
  double m = 0.0;
  for (size_t i = 0; i < a.size(); ++i) m = std::fmax(m, std::fabs(a[i] - b[i]));
  return m;
}

}  // namespace lyraxtest
