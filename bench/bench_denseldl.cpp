// The dense block LDL^T factorization (m = n, positive definite matrices) on 1
// and 4 threads beside OpenBLAS LAPACKE dpotrf on as many threads, same
// matrices, same run (both do n^3/3 flops); both builds of the kernel table.
// Then the developer routines: one timing of the factorization with the test
// pivot function, the check sweep of the block products, and the rates of
// the triangular solve and the 56 x 56 update kernels.
//   bench_denseldl [n ...]   (default 500 1000 2000 4000)
#include <cblas.h>
#include <lapacke.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "benchtime.h"
#include "cpub/bufenv.h"
#include "cpub/sysenv.h"
#include "cpub/threading.h"
#include "math/densemath.h"
#include "math/denseldl.h"
#include "math/mathenv.h"

namespace {

int64_t colstart(int32_t n, int32_t j) { return (int64_t)j * (n - 1) - (int64_t)j * (j - 1) / 2; }

}  // namespace

int main(int argc, char **argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(atoi(argv[i]));
  if (sizes.empty()) sizes = {500, 1000, 2000, 4000};
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  bufenv *bpool = bufenv_create(sys, 64, 0);
  const int32_t native = sys->cpu.cpuclass;
  struct Build {
    const char *name;
    int32_t cpuclass;
  } builds[] = {{"BLIS-bound", MATHENV_CPU_BLIS}, {"CBLAS-bound", SYSENV_CPU_GENERIC}};
  printf("processor class %d\n", native);

  for (int n : sizes) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const int k = 100;
    std::vector<double> Bm((size_t)n * k), A((size_t)n * n, 0.0), W;
    for (auto &x : Bm) x = u(rng);
    cblas_dsyrk(CblasColMajor, CblasLower, CblasNoTrans, n, k, 1.0 / k, Bm.data(), n, 0.0, A.data(), n);
    for (int j = 0; j < n; ++j) {
      A[(size_t)j * n + j] += 1.0;
      for (int i = j + 1; i < n; ++i) A[(size_t)i * n + j] = A[(size_t)j * n + i];
    }
    std::vector<double> a0((size_t)colstart(n, n) + 1), d0(n), a, d;
    for (int j = 0; j < n; ++j) {
      d0[j] = A[(size_t)j * n + j];
      for (int i = j + 1; i < n; ++i) a0[colstart(n, j) + i - j - 1] = A[(size_t)j * n + i];
    }
    const int reps = n <= 1000 ? 5 : 3;
    const double flops = (double)n * n * n / 3.0;
    printf("\nn = %d\n", n);
    for (int threads : {1, 4}) {
      openblas_set_num_threads(threads);
      double tref = benchtime_best(reps, [&] { W = A; }, [&] { LAPACKE_dpotrf(LAPACK_COL_MAJOR, 'L', n, W.data(), n); });
      printf("  %d thread%s  OpenBLAS dpotrf %8.3f s %7.1f GF/s\n", threads, threads > 1 ? "s" : " ", tref,
             flops / tref / 1e9);
      openblas_set_num_threads(1);
      for (const Build &b : builds) {
        sys->cpu.cpuclass = b.cpuclass;
        mathenv *T = mathenv_create(sys, bpool);
        threading *pool = nullptr;
        int32_t st = 0;
        threading_create(sys, &pool, threads, &st);
        denseldl *w = nullptr;
        if (st == 0 && denseldl_create(sys, T, &w, n) == 0) {
          int32_t ok = 1;
          double t = benchtime_best(reps, [&] { a = a0, d = d0; },
                          [&] { ok &= denseldl_factor(w, pool, n, n, d.data(), a.data(), threads, nullptr, nullptr, 0, 0); });
          printf("  %-12s denseldl_factor %8.3f s %7.1f GF/s   ratio to dpotrf %.2fx%s\n", b.name, t, flops / t / 1e9,
                 t / tref, ok ? "" : "  (failed!)");
        }
        denseldl_destroy(&w);
        threading_delete(&pool);
        mathenv_free(&T);
        sys->cpu.cpuclass = native;
      }
    }
  }
  {
    // The developer routines: one factorization timing with the test pivot
    // function, and the check sweep of the block product drivers.
    mathenv *T = mathenv_create(sys, bpool);
    threading *pool = nullptr;
    int32_t st = 0;
    threading_create(sys, &pool, 4, &st);
    if (st == 0) {
      printf("\ndenseldl_time (n = m = 1000, 4 threads):\n");
      denseldl_time(pool, sys, T, 4, 1000, 1000);
    }
    threading_delete(&pool);
    mathenv_free(&T);
    printf("densemath_checksmall:\n");
    sysenv_addsink(sys, 0, nullptr, [](void *, const char *text) { fputs(text, stdout); });
    densemath_checksmall(sys);
  }
  printf("\ndensemath_timetrsolve (56 x 56 triangle, 1000 rows):\n");
  densemath_timetrsolve(sys, 56, 1000);
  printf("densemath_timeupdate (56):\n");
  densemath_timeupdate(sys, 56);
  bufenv_delete(&bpool);
  sysenv_delete(&sys);
  return 0;
}
