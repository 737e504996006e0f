// The sparse LDL' object beside CHOLMOD's supernodal cholmod_factorize (LL',
// given the same permutation: the final one of our analysis, which has the
// AMD order's fill), on grid Laplacians and Netlib A D A' (D random in
// [0.5, 2], the diagonal doubled plus one), on 1 and 4 threads. Printed: the
// analysis (slot 1) time, the best of five numeric factorizations (slot 6;
// CHOLMOD: cholmod_factorize), their ratio, and the geometric mean of the
// ratios per thread count, and the error of one solve with our factor.
//   bench_sparseldl [netlib dir] [name filter]
#include <cholmod.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cpub/bufenv.h"
#include "cpub/sysenv.h"
#include "cpub/threading.h"
#include "ipfacbench.h"
#include "math/mathenv.h"
#include "math/sparseldl.h"
#include "spcholbench.h"

extern "C" void openblas_set_num_threads(int);

namespace {

using spcholbench::Pat;

// A symmetric matrix: its strictly lower pattern, the values of those
// entries in the same order, and the diagonal.
struct Sym {
  Pat P;
  std::vector<double> off, diag;
};

Sym laplacian(const Pat &P) {
  Sym S;
  S.P = P;
  S.off.assign(P.nnz(), -1.0);
  S.diag.assign(P.n, 1.0);
  for (int32_t j = 0; j < P.n; j++)
    for (int64_t e = P.beg[j]; e < P.beg[j] + P.len[j]; e++) {
      S.diag[j] += 1.0;
      S.diag[P.idx[e]] += 1.0;
    }
  return S;
}

Sym adat(const ipfacbench::Cols &a, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.5, 2);
  int32_t m = a.m;
  std::vector<std::vector<std::pair<int32_t, double>>> rowsof(m);  // per row: (column, value)
  std::vector<double> d(a.n);
  for (int32_t j = 0; j < a.n; j++) {
    d[j] = u(rng);
    for (auto &e : a.c[j]) rowsof[e.first].push_back({j, e.second});
  }
  Sym S;
  S.P.n = m;
  S.P.len.assign(m, 0);
  S.P.beg.assign(m, 0);
  S.diag.assign(m, 0.0);
  std::vector<double> acc(m, 0.0);
  std::vector<int32_t> mark(m, -1), list;
  for (int32_t i = 0; i < m; i++) {
    list.clear();
    for (auto &[j, v] : rowsof[i])
      for (auto &e : a.c[j])
        if (e.first >= i) {
          if (mark[e.first] != i) {
            mark[e.first] = i;
            acc[e.first] = 0;
            list.push_back(e.first);
          }
          acc[e.first] += v * d[j] * e.second;
        }
    std::sort(list.begin(), list.end());
    S.P.beg[i] = (int64_t)S.P.idx.size();
    for (int32_t r : list) {
      if (r == i) {
        S.diag[i] = acc[r];
      } else if (acc[r] != 0.0) {
        S.P.idx.push_back(r);
        S.off.push_back(acc[r]);
        S.P.len[i]++;
      }
    }
    S.diag[i] = 2 * S.diag[i] + 1;
  }
  return S;
}

struct Times {
  double analyze = 0, factor = 1e300;
  double error = 0;  // max |x - 1| of the solve of A x = A 1 (Lyrax)
  int32_t status = 0;
};

int64_t lpos(const sparseldl *S, int32_t i, int32_t j) {
  const int32_t *r = S->factor->rows + sparseldl_colrowbeg(S, j);
  int32_t c = sparseldl_colcount(S, j);
  const int32_t *p = std::lower_bound(r, r + c, i);
  return sparseldl_colvalbeg(S, j) + (p - r);
}

Times lyrax(sysenv *sys, mathenv *T, const Sym &A, const std::vector<int32_t> &amd, int32_t threads,
            std::vector<int32_t> &perm) {
  openblas_set_num_threads(1);
  Times t;
  int32_t n = A.P.n, st = 0;
  threading *pool = nullptr;
  if (threads > 1) threading_create(sys, &pool, threads, &st);
  sparseldl *S = sparseldl_create(sys, T, pool, threads > 1, n, &st);
  sparseldl_setperm(S, amd.data());
  Pat W = A.P;
  double t0 = spcholbench::now();
  t.status = S->ops.analyze(S, W.len.data(), W.beg.data(), W.idx.data());
  t.analyze = spcholbench::now() - t0;
  perm.assign(S->perm, S->perm + n);
  // Positions of the entries in L, found once.
  std::vector<int64_t> at(A.P.nnz());
  for (int32_t j = 0; j < n; j++)
    for (int64_t e = A.P.beg[j]; e < A.P.beg[j] + A.P.len[j]; e++) {
      int32_t a = S->invperm[A.P.idx[e]], b = S->invperm[j];
      at[e] = a > b ? lpos(S, a, b) : lpos(S, b, a);
    }
  for (int rep = 0; rep < 5 && t.status == 0; rep++) {
    ldlfactor *f = S->factor;
    std::fill(f->L, f->L + f->lsize, 0.0);
    for (int32_t j = 0; j < n; j++) f->diag[S->invperm[j]] = A.diag[j];
    for (int64_t e = 0; e < A.P.nnz(); e++) f->L[at[e]] = A.off[e];
    double t1 = spcholbench::now();
    t.status = S->ops.factor(S, nullptr);
    t.factor = std::min(t.factor, spcholbench::now() - t1);
  }
  if (t.status == 0) {
    // b = A 1 in the permuted numbering, then L D L' x = b.
    std::vector<double> b(n, 0.0), work(n + 8);
    for (int32_t j = 0; j < n; j++) {
      b[S->invperm[j]] += A.diag[j];
      for (int64_t e = A.P.beg[j]; e < A.P.beg[j] + A.P.len[j]; e++) {
        b[S->invperm[j]] += A.off[e];
        b[S->invperm[A.P.idx[e]]] += A.off[e];
      }
    }
    S->ops.solvel(S, b.data(), 0, n + 8, work.data());
    S->ops.solved(S, b.data());
    S->ops.solvelt(S, b.data());
    for (double x : b) t.error = std::fmax(t.error, std::fabs(x - 1));
  }
  sparseldl_destroy(&S);
  if (pool) threading_delete(&pool);
  return t;
}

Times cholmod(const Sym &A, const std::vector<int32_t> &perm, int32_t threads) {
  openblas_set_num_threads(threads);
  cholmod_common c;
  cholmod_start(&c);
  c.supernodal = CHOLMOD_SUPERNODAL;
  c.nmethods = 1;
  c.method[0].ordering = CHOLMOD_GIVEN;
  // CHOLMOD postorders the given order's elimination tree (the same fill);
  // without it its supernodal factorization runs many times slower.
  c.postorder = 1;
  int32_t n = A.P.n;
  // The lower triangle (stype -1), diagonal first in every column.
  cholmod_sparse *M = cholmod_allocate_sparse(n, n, A.P.nnz() + n, 1, 1, -1, CHOLMOD_REAL, &c);
  int32_t *Mp = (int32_t *)M->p, *Mi = (int32_t *)M->i;
  double *Mx = (double *)M->x;
  int64_t k = 0;
  for (int32_t j = 0; j < n; j++) {
    Mp[j] = (int32_t)k;
    Mi[k] = j;
    Mx[k++] = A.diag[j];
    for (int64_t e = A.P.beg[j]; e < A.P.beg[j] + A.P.len[j]; e++) {
      Mi[k] = A.P.idx[e];
      Mx[k++] = A.off[e];
    }
  }
  Mp[n] = (int32_t)k;
  Times t;
  double t0 = spcholbench::now();
  cholmod_factor *L = cholmod_analyze_p(M, (int32_t *)perm.data(), nullptr, 0, &c);
  t.analyze = spcholbench::now() - t0;
  for (int rep = 0; rep < 5; rep++) {
    double t1 = spcholbench::now();
    cholmod_factorize(M, L, &c);
    t.factor = std::min(t.factor, spcholbench::now() - t1);
  }
  t.status = c.status == CHOLMOD_OK ? 0 : 1;
  cholmod_free_factor(&L, &c);
  cholmod_free_sparse(&M, &c);
  cholmod_finish(&c);
  return t;
}

}  // namespace

int main(int argc, char **argv) {
  std::string dir = argc > 1 ? argv[1] : "../shared/data/netlib";
  std::string filter = argc > 2 ? argv[2] : "";
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  bufenv *bp = bufenv_create(sys, 64, 0);
  mathenv *T = mathenv_create(sys, bp);
  struct Named {
    std::string name;
    Sym A;
  };
  std::vector<Named> cases;
  auto want = [&](const std::string &name) { return filter.empty() || name.find(filter) != std::string::npos; };
  if (want("grid2d 300x300")) cases.push_back({"grid2d 300x300", laplacian(spcholbench::grid(300, 300, 1))});
  if (want("grid2d 600x600")) cases.push_back({"grid2d 600x600", laplacian(spcholbench::grid(600, 600, 1))});
  if (want("grid3d 30^3")) cases.push_back({"grid3d 30^3", laplacian(spcholbench::grid(30, 30, 30))});
  if (want("grid3d 40^3")) cases.push_back({"grid3d 40^3", laplacian(spcholbench::grid(40, 40, 40))});
  for (const char *name : {"25fv47", "pilot87", "d2q06c", "greenbea", "maros-r7", "degen3", "dfl001", "fit2p",
                           "80bau3b", "stocfor2"}) {
    if (!want(name)) continue;
    ipfacbench::Cols a = ipfacbench::netlib(dir + "/" + name + ".mps.gz");
    if (a.m == 0) {
      printf("%s: not found under %s\n", name, dir.c_str());
      continue;
    }
    cases.push_back({std::string("ADA' ") + name, adat(a, 7)});
  }
  printf("Times in seconds; numeric: best of 5. Ratio = Lyrax numeric / CHOLMOD numeric.\n");
  printf("%-20s %7s %10s %3s | %9s %9s %8s | %9s %9s | %6s\n", "matrix", "n", "nnz(A)", "thr", "analyze",
         "numeric", "error", "ch.anal", "ch.num", "ratio");
  for (int32_t threads : {1, 4}) {
    double logsum = 0;
    int32_t count = 0;
    for (const Named &c : cases) {
      std::vector<int32_t> amd = spcholbench::amdorder(c.A.P), perm;
      Times a = lyrax(sys, T, c.A, amd, threads, perm);
      Times b = cholmod(c.A, perm, threads);
      double ratio = a.factor / b.factor;
      printf("%-20s %7d %10lld %3d | %9.4f %9.4f %8.1e | %9.4f %9.4f | %6.2f%s\n", c.name.c_str(), c.A.P.n,
             (long long)c.A.P.nnz(), threads, a.analyze, a.factor, a.error, b.analyze, b.factor, ratio,
             a.status || b.status ? " (status)" : "");
      fflush(stdout);
      logsum += std::log(ratio);
      count++;
    }
    if (count) printf("geometric mean of the ratios on %d threads: %.3f\n", threads, std::exp(logsum / count));
  }
  mathenv_free(&T);
  bufenv_delete(&bp);
  sysenv_delete(&sys);
  return 0;
}
