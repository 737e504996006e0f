// Numeric factorization of the sparse Cholesky object (loadmatrix + factor)
// beside CHOLMOD's supernodal cholmod_factorize (OpenBLAS threads), on grid
// Laplacians and random A*A' patterns: once both under the same AMD order,
// once each with its own ordering. Times are the best of three numeric
// factorizations after one analysis and set-up; nnz(L) as each counts it
// (Lyrax: the stored entries of its panels, CHOLMOD: lnz).
//   bench_spchol_factor [name filter] [threads] [CHOLMOD's BLAS threads, default threads]
#include <cholmod.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cpub/bufenv.h"
#include "cpub/parallel.h"
#include "cpub/sysenv.h"
#include "math/mathenv.h"
#include "math/spchol.h"
#include "spcholbench.h"

extern "C" void openblas_set_num_threads(int);

namespace {

using namespace spcholbench;

struct Result {
  double t = 1e300;  // numeric factorization
  double tf = 1e300; // factor alone (Lyrax)
  int64_t nnzl = 0;
  double flops = 0.0;  // Lyrax's factor flop count (sum of squared column counts)
  int32_t status = 0;
};

// Laplacian-like values on a strictly lower pattern: -1 off the diagonal,
// the diagonal one more than the row's count.
std::vector<double> diagonal(const Pat &P) {
  std::vector<double> d(P.n, 1.0);
  for (int32_t j = 0; j < P.n; j++)
    for (int64_t e = P.beg[j]; e < P.beg[j] + P.len[j]; e++) {
      d[j] += 1.0;
      d[P.idx[e]] += 1.0;
    }
  return d;
}

Result lyrax(sysenv *sys, bufenv *pool, mathenv *T, const Pat &P, int32_t order, int32_t threads) {
  openblas_set_num_threads(1);
  int32_t n = P.n, st = 0;
  spchol *S = spchol_create(sys, pool, T, threads, n, 0, &st);
  Pat work = P, B = P;
  std::vector<int32_t> perm(n), width(n), rows(n), run(n), ip(n), iw(11 * (size_t)n + P.nnz() + 1);
  std::vector<int64_t> lw(n);
  int32_t np = 0;
  spchol_analyze(S, order, 256, n, nullptr, work.len.data(), work.beg.data(), work.idx.data(), perm.data(), &np,
                 width.data(), rows.data(), run.data(), 0, (int64_t)iw.size(), iw.data(), lw.data());
  permute(P, perm, ip, B);
  Result r;
  if (spchol_setup(S, n, B.len.data(), B.beg.data(), B.idx.data(), np, width.data(), rows.data(), run.data())) {
    r.status = 1;
    spchol_destroy(&S);
    return r;
  }
  // The upper triangle by columns of the permuted matrix: column i holds
  // the rows j < i of row i of the lower pattern, then the diagonal.
  std::vector<double> d = diagonal(B);
  std::vector<int32_t> len(n, 1), idx;
  std::vector<int64_t> beg(n + 1, 0);
  for (int32_t j = 0; j < n; j++)
    for (int64_t e = B.beg[j]; e < B.beg[j] + B.len[j]; e++) len[B.idx[e]]++;
  for (int32_t i = 0; i < n; i++) beg[i + 1] = beg[i] + len[i];
  idx.resize(beg[n] + 1);
  std::vector<double> val(beg[n] + 1, -1.0);
  std::vector<int64_t> fill(beg.begin(), beg.end() - 1);
  for (int32_t j = 0; j < n; j++)
    for (int64_t e = B.beg[j]; e < B.beg[j] + B.len[j]; e++) idx[fill[B.idx[e]]++] = j;
  for (int32_t i = 0; i < n; i++) {
    idx[fill[i]] = i;
    val[fill[i]] = d[i];
  }
  for (int rep = 0; rep < 3; rep++) {
    double t0 = now();
    spchol_loadmatrix(S, 0, len.data(), beg.data(), idx.data(), val.data());
    double t1 = now();
    r.status = spchol_factor(S, nullptr, nullptr);
    double t2 = now();
    r.t = std::min(r.t, t2 - t0);
    r.tf = std::min(r.tf, t2 - t1);
  }
  r.nnzl = S->sched->nnzl;
  r.flops = bigint_todouble(spchol_getcounter(S, 1));
  spchol_destroy(&S);
  return r;
}

Result cholmod(const Pat &P, const std::vector<int32_t> *perm, int32_t threads) {
  openblas_set_num_threads(threads);
  cholmod_common c;
  cholmod_start(&c);
  c.supernodal = CHOLMOD_SUPERNODAL;
  if (perm) {
    c.nmethods = 1;
    c.method[0].ordering = CHOLMOD_GIVEN;
    c.postorder = 1;
  }
  int32_t n = P.n;
  std::vector<double> d = diagonal(P);
  cholmod_sparse *A = cholmod_allocate_sparse(n, n, P.nnz() + n, 1, 1, -1, CHOLMOD_REAL, &c);
  int32_t *Ap = (int32_t *)A->p, *Ai = (int32_t *)A->i;
  double *Ax = (double *)A->x;
  int64_t t = 0;
  for (int32_t j = 0; j < n; j++) {
    Ap[j] = (int32_t)t;
    Ax[t] = d[j];
    Ai[t++] = j;
    for (int64_t e = P.beg[j]; e < P.beg[j] + P.len[j]; e++) {
      Ax[t] = -1.0;
      Ai[t++] = P.idx[e];
    }
  }
  Ap[n] = (int32_t)t;
  Result r;
  cholmod_factor *L = cholmod_analyze_p(A, perm ? (int32_t *)perm->data() : nullptr, nullptr, 0, &c);
  for (int rep = 0; rep < 3; rep++) {
    double t0 = now();
    cholmod_factorize(A, L, &c);
    r.t = std::min(r.t, now() - t0);
  }
  r.status = c.status;
  r.nnzl = (int64_t)c.lnz;
  cholmod_free_factor(&L, &c);
  cholmod_free_sparse(&A, &c);
  cholmod_finish(&c);
  return r;
}

}  // namespace

int main(int argc, char **argv) {
  int32_t threads = argc > 2 ? atoi(argv[2]) : 8;
  int32_t cthreads = argc > 3 ? atoi(argv[3]) : threads;
  parallel_setnumworkers(threads);
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  bufenv *pool = bufenv_create(sys, 64, 0);
  mathenv *T = mathenv_create(sys, pool);
  struct Named {
    std::string name;
    Pat P;
  };
  std::vector<Named> cases;
  cases.push_back({"grid2d 300x300", grid(300, 300, 1)});
  cases.push_back({"grid2d 700x700", grid(700, 700, 1)});
  cases.push_back({"grid3d 40^3", grid(40, 40, 40)});
  cases.push_back({"grid3d 55^3", grid(55, 55, 55)});
  cases.push_back({"AA' 60000x80000/2", randomaat(60000, 80000, 2, 3)});
  cases.push_back({"AA' 50000x100000/3", randomaat(50000, 100000, 3, 1)});
  cases.push_back({"AA' 200000x300000/3", randomaat(200000, 300000, 3, 2)});
  printf("Lyrax %d threads, CHOLMOD %d BLAS threads; numeric times in seconds (Lyrax: load+factor, factor alone)\n",
         threads, cthreads);
  printf("%-22s %-5s %8s %9s | %8s %8s %11s %7s | %8s %11s | %6s\n", "pattern", "order", "n", "nnz(A)", "lyrax",
         "factor", "nnz(L)", "Gflop", "cholmod", "nnz(L)", "ratio");
  for (const Named &c : cases) {
    if (argc > 1 && c.name.find(argv[1]) == std::string::npos) continue;
    std::vector<int32_t> amd = amdorder(c.P);
    Pat Q = c.P;
    std::vector<int32_t> ip(c.P.n);
    permute(c.P, amd, ip, Q);
    for (int own = 0; own < 2; own++) {
      Result b = own ? cholmod(c.P, nullptr, cthreads) : cholmod(c.P, &amd, cthreads);
      Result a = own ? lyrax(sys, pool, T, c.P, 1, threads) : lyrax(sys, pool, T, Q, 0, threads);
      printf("%-22s %-5s %8d %9lld | %8.3f %8.3f %11lld %7.2f | %8.3f %11lld | %5.2fx%s\n", c.name.c_str(),
             own ? "own" : "AMD", c.P.n, (long long)c.P.nnz(), a.t, a.tf, (long long)a.nnzl, a.flops * 1e-9, b.t,
             (long long)b.nnzl, a.t / b.t, a.status || b.status != CHOLMOD_OK ? " (status)" : "");
      fflush(stdout);
    }
  }
  mathenv_free(&T);
  bufenv_delete(&pool);
  sysenv_delete(&sys);
  return 0;
}
