// Transposition and matrix-vector products of the sparse matrix of
// compressed vectors beside CXSparse (cs_di_transpose, cs_di_gaxpy), on the
// same random matrix in the same run.
//   bench_spmat [ncols] [nrows] [nz per column] [repeats]
//   (default 200000 x 150000 rows, 10 per column, 5 repeats; best time kept)
#include <cs.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "math/mathenv.h"

namespace {

// The steady clock never steps back when the system time is adjusted, so differences of two
// readings are valid durations.
double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Keeps the minimum because interference from other work only lengthens a run. With reps of 0 or
// less f never runs and 1e300 comes back.
template <class F>
double best(int reps, F f) {
  double b = 1e300;
  for (int r = 0; r < reps; r++) {
    double t0 = now();
    f();
    b = std::min(b, now() - t0);
  }
  return b;
}

// Takes seconds and prints milliseconds; the ratio is peer over ours, so 2 ms against 3 ms shows
// 1.50x, in lyrax's favour.
void report(const char *what, double ours, double peer) {
  printf("  %-36s lyrax %9.3f ms   cxsparse %9.3f ms   ratio %5.2fx\n", what, 1e3 * ours, 1e3 * peer, peer / ours);
}

}  // namespace

int main(int argc, char **argv) {
  int32_t n = argc > 1 ? atoi(argv[1]) : 200000;
  int32_t m = argc > 2 ? atoi(argv[2]) : 150000;
  int32_t per = argc > 3 ? atoi(argv[3]) : 10;
  int reps = argc > 4 ? atoi(argv[4]) : 5;
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  mathenv *math = mathenv_create(sys, nullptr);

  // Random columns with distinct row indices in random order.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // Multiplied in 64 bits, but CXSparse's int indices need the total below 2^31; the defaults give
  // 2,000,000.
  int64_t nnz = (int64_t)n * per;
  spmat *a = spmat_alloc(sys, math, n, m);
  spmat_setnvec(a, n);
  spmat_setvlen(a, m);
  spmat_allocnz(a, nnz);
  cs_di *C = cs_di_spalloc(m, n, (int32_t)nnz, 1, 0);
  int64_t q = 0;
  for (int32_t j = 0; j < n; j++) {
    // Columns are reserved in order with per slots each, because q indexes the element arrays of
    // both matrices.
    spmat_reservevec(a, j, per);
    C->p[j] = (int32_t)q;
    for (int32_t k = 0; k < per; k++, q++) {
      a->sub[q] = (int32_t)(rng() % (uint32_t)m);
      a->val[q] = u(rng);
      C->i[q] = a->sub[q];
      C->x[q] = a->val[q];
    }
  }
  // CXSparse reads column j from p[j] up to p[j+1], so the last column needs this end mark.
  C->p[n] = (int32_t)q;
  printf("%d x %d, %lld elements, best of %d\n", m, n, (long long)nnz, reps);

  spmat *at = nullptr;
  // Untimed: it creates at, which the timed calls then refill.
  spmat_transpose(a, nullptr, 0, 0, &at);
  double t_ours = best(reps, [&] { spmat_transpose(a, nullptr, 0, 1, &at); });
  cs_di *CT = nullptr;
  double t_peer = best(reps, [&] {
    // CT is null on the first pass, which cs_di_spfree accepts; the last transpose survives for
    // the A' x product.
    cs_di_spfree(CT);
    CT = cs_di_transpose(C, 1);
  });
  report("transpose (into existing / new)", t_ours, t_peer);

  // Sized for both directions: A x reads n entries and writes m, A' x the reverse.
  std::vector<double> x(std::max(n, m)), y(std::max(n, m), 0.0);
  for (auto &v : x) v = u(rng);
  t_ours = best(reps, [&] { spmat_mulvec(0, a, nullptr, x.data(), y.data(), 1.0, 1.0); });
  t_peer = best(reps, [&] { cs_di_gaxpy(C, x.data(), y.data()); });
  report("y += A x (by columns)", t_ours, t_peer);
  t_ours = best(reps, [&] { spmat_mulvec(1, a, nullptr, x.data(), y.data(), 1.0, 1.0); });
  t_peer = best(reps, [&] { cs_di_gaxpy(CT, x.data(), y.data()); });
  report("y += A' x", t_ours, t_peer);
  printf("checksum %.6e\n", y[0] + y[m / 2]);

  cs_di_spfree(CT);
  cs_di_spfree(C);
  spmat_free(&at);
  spmat_free(&a);
  mathenv_free(&math);
  sysenv_delete(&sys);
  return 0;
}
