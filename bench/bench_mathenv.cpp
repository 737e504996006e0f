// The blocked parallel Cholesky factorization and the parallel matrix
// product of the math environment on all workers, beside LAPACK dpotrf and
// BLAS dgemm of the linked OpenBLAS called directly on all cores, in the same
// run on the same matrices. Both builds of the kernel table are measured.
//   bench_mathenv [n ...]   (default 500 1000 2000 4000)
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
#include "cpub/parallel.h"
#include "cpub/sysenv.h"
#include "math/mathenv.h"

int main(int argc, char **argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(atoi(argv[i]));
  if (sizes.empty()) sizes = {500, 1000, 2000, 4000};
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  bufenv *pool = bufenv_create(sys, 64, 0);
  const int32_t native = sys->cpu.cpuclass;
  const int cores = sysenv_getnumcores(sys);
  const int32_t workers = parallel_getnumworkers();
  printf("processor class %d, %d cores, %d workers\n", native, cores, workers);

  struct Build {
    const char *name;
    int32_t cpuclass;
  } builds[] = {{"BLIS-bound", MATHENV_CPU_BLIS}, {"CBLAS-bound", SYSENV_CPU_GENERIC}};

  for (int n : sizes) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> A((size_t)n * n), B((size_t)n * n), C((size_t)n * n), W((size_t)n * n);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i <= j; ++i) A[i + (size_t)j * n] = A[j + (size_t)i * n] = (i == j) ? n : u(rng);
    for (auto &x : B) x = u(rng);
    const int reps = n <= 1000 ? 5 : 3;
    double fchol = (double)n * n * n / 3.0, fgemm = 2.0 * n * n * n;

    openblas_set_num_threads(cores);
    double tref = benchtime_best(reps, [&] { W = A; }, [&] { LAPACKE_dpotrf(LAPACK_COL_MAJOR, 'L', n, W.data(), n); });
    double gref = benchtime_best(reps, [] {}, [&] {
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0, A.data(), n, B.data(), n, 0.0, C.data(), n);
    });
    printf("\nn = %d\n  %-34s potrf %8.3f s %7.1f GF/s   dgemm %8.3f s %7.1f GF/s\n", n, "OpenBLAS, all cores", tref,
           fchol / tref / 1e9, gref, fgemm / gref / 1e9);

    for (const Build &b : builds) {
      sys->cpu.cpuclass = b.cpuclass;
      mathenv *T = mathenv_create(sys, pool);
      openblas_set_num_threads(1);  // leaves of the parallel kernels run serial
      int32_t st = 0;
      double tl = benchtime_best(reps, [&] { W = A; }, [&] { T->potrfblocked(T, workers, MATHENV_LOWER, n, W.data(), n, &st); });
      double gl = benchtime_best(reps, [] {}, [&] {
        T->pdgemm(T, workers, MATHENV_COLMAJOR, MATHENV_NOTRANS, MATHENV_NOTRANS, n, n, n, 1.0, A.data(), n, B.data(), n,
                  0.0, C.data(), n, &st);
      });
      printf("  %-34s potrf %8.3f s %7.1f GF/s   dgemm %8.3f s %7.1f GF/s   ratio to OpenBLAS: potrf %.2fx dgemm %.2fx%s\n",
             b.name, tl, fchol / tl / 1e9, gl, fgemm / gl / 1e9, tl / tref, gl / gref,
             st ? "  (kernel status set!)" : "");
      mathenv_free(&T);
      sys->cpu.cpuclass = native;
    }
  }
  bufenv_delete(&pool);
  sysenv_delete(&sys);
  return 0;
}
