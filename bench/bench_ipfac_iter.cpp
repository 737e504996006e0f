// One interior-point iteration's linear algebra: the conic factor of
// A D A' (ipfac_factor) and one Newton solve (ipfac_solve: A W rx, the two
// triangular solves, W A' dy) beside CHOLMOD's cholmod_factorize of the
// sqrt(D)-scaled A in A*A' mode and cholmod_solve with the same two products
// (cholmod_sdmult), CHOLMOD once with ipfac's row order and once with its own
// orderings. A gets a slack column per row. D is log-uniform in [1e-6, 1e6]. Each side runs one untimed
// iteration (first touch of the factor storage), then BENCH_REPS (default 3)
// timed ones, of which the fastest is printed (the machine may be shared).
//   bench_ipfac_iter [netlib directory [name filter]]   (BENCH_SUMMARY=1 prints ipfac's timed summary)
// Environment: BENCH_THREADS (default 8) workers for ipfac; CHOLMOD runs on
// its BLAS's threads (set OPENBLAS_NUM_THREADS alike). Columns: rows, columns, nnz(A), nnz(L) of each order,
// seconds of factor + solve, and the ratios of ipfac's total to CHOLMOD's.
#include <cholmod.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "cpub/bufenv.h"
#include "cpub/parallel.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "homo/ipfac.h"
#include "ipfacbench.h"
#include "math/mathenv.h"

namespace {

int32_t reps = 3;

using ipfacbench::Cols;
using ipfacbench::now;

struct Timing {
  double fac = 0, sol = 0, nnzl = 0;
  bool partial = false;  // CHOLMOD stopped at a pivot that was not positive
  double total() const { return fac + sol; }
};

struct Problem {
  Cols a;
  std::vector<double> D, rx, ry;
};

// A with one unit column per row appended, as the inequality rows of an
// interior-point problem carry slacks: A D A' is then definite for every
// matrix, and both sides factor the same one.
Cols withslacks(Cols a) {
  a.c.resize((size_t)a.n + a.m);
  for (int32_t i = 0; i < a.m; ++i) a.c[(size_t)a.n + i].push_back({i, 1.0});
  a.n += a.m;
  return a;
}

Problem withscaling(Cols a, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> ex(-6.0, 6.0), u(-1.0, 1.0);
  Problem p{std::move(a), {}, {}, {}};
  for (int32_t j = 0; j < p.a.n; ++j) p.D.push_back(std::pow(10.0, ex(rng))), p.rx.push_back(u(rng));
  for (int32_t i = 0; i < p.a.m; ++i) p.ry.push_back(u(rng));
  return p;
}

struct Root {
  std::vector<double> r;
  static void apply(void *h, int32_t inverse, int32_t, int32_t count, double *const *v) {
    const Root *R = static_cast<const Root *>(h);
    for (int32_t k = 0; k < count; ++k)
      for (size_t j = 0; j < R->r.size(); ++j) v[k][j] = inverse ? v[k][j] / R->r[j] : v[k][j] * R->r[j];
  }
};

Timing lyrax(const Problem &p, std::vector<int32_t> &perm, std::vector<double> &dy) {
  const Cols &a = p.a;
  ipfacbench::Env e(a);
  spmat *acol = e.acol, *arow = e.arow;
  ipfac *F = ipfac_create(e.sys, e.pool, e.pool2, e.T, nullptr, 1, a.m, a.n, 0, 0, 0, 0);
  ipfac_setiparam(F, 5, 0);  // no dense columns: both sides factor the same matrix
  if (getenv("BENCH_SUMMARY")) {
    ipfac_setiparam(F, 2, 1);
    sysenv_addsink(e.sys, 0, nullptr, [](void *, const char *text) { fputs(text, stdout); });
  }
  Timing r;
  int32_t st = F->op.setup(F, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, acol, arow, nullptr, nullptr);
  int64_t isize = 0, rsize = 0;
  F->op.worksizes(F, &isize, &rsize);
  std::vector<double> work((size_t)rsize + 8), dx(a.n);
  dy.assign(a.m, 0.0);
  Root R;
  for (double d : p.D) R.r.push_back(std::sqrt(d));
  double *bx = const_cast<double *>(p.rx.data()), *by = const_cast<double *>(p.ry.data()), *x = dx.data(),
         *y = dy.data();
  r.fac = r.sol = 1e30;
  for (int32_t rep = 0; rep <= reps && st == 0; ++rep) {
    double t0 = now();
    st = F->op.factor(F, p.D.data(), nullptr, nullptr, nullptr, nullptr, nullptr, acol, arow, nullptr, 0, nullptr, 0,
                      nullptr, nullptr, nullptr, nullptr, nullptr);
    double t1 = now();
    if (st == 0)
      st = F->op.solve(F, F->numtasks, acol, arow, nullptr, &R, Root::apply, nullptr, 1, &bx, nullptr, &by, &x,
                       nullptr, &y, work.data(), 0, (int64_t)work.size());
    if (rep > 0) r.fac = std::min(r.fac, t1 - t0), r.sol = std::min(r.sol, now() - t1);
  }
  if (st != 0) fprintf(stderr, "ipfac status %d\n", st);
  if (getenv("BENCH_SUMMARY")) ipfac_printsummary(F);
  r.nnzl = (double)F->linf[4];
  perm.assign(F->perm, F->perm + a.m);
  ipfac_destroy(&F);
  return r;
}

// CHOLMOD on the same iteration; with perm its row order, else its own.
Timing cholmod(const Problem &p, const std::vector<int32_t> *perm, const std::vector<double> &dyours,
               double *relerr) {
  const Cols &a = p.a;
  cholmod_common c;
  cholmod_start(&c);
  c.supernodal = CHOLMOD_SUPERNODAL;
  if (perm) {
    c.nmethods = 1;
    c.method[0].ordering = CHOLMOD_GIVEN;
  }
  cholmod_sparse *A = cholmod_allocate_sparse(a.m, a.n, a.nnz(), 1, 1, 0, CHOLMOD_REAL, &c);
  int32_t *Ap = (int32_t *)A->p, *Ai = (int32_t *)A->i;
  double *Ax = (double *)A->x;
  int64_t t = 0;
  for (int32_t j = 0; j < a.n; ++j) {
    Ap[j] = (int32_t)t;
    for (auto [i, v] : a.c[j]) Ai[t++] = i;
  }
  Ap[a.n] = (int32_t)t;
  cholmod_factor *L =
      perm ? cholmod_analyze_p(A, const_cast<int32_t *>(perm->data()), nullptr, 0, &c) : cholmod_analyze(A, &c);
  cholmod_dense *bx = cholmod_allocate_dense(a.n, 1, a.n, CHOLMOD_REAL, &c);
  cholmod_dense *by = cholmod_allocate_dense(a.m, 1, a.m, CHOLMOD_REAL, &c);
  cholmod_dense *x = cholmod_allocate_dense(a.n, 1, a.n, CHOLMOD_REAL, &c);
  Timing r;
  double one[2] = {1, 0};
  std::vector<double> root(a.n);
  for (int32_t j = 0; j < a.n; ++j) root[j] = std::sqrt(p.D[j]);
  cholmod_dense *y = nullptr;
  r.fac = r.sol = 1e30;
  for (int32_t rep = 0; rep <= reps; ++rep) {
    double t0 = now();
    t = 0;  // A W: the scaled values
    for (int32_t j = 0; j < a.n; ++j)
      for (auto [i, v] : a.c[j]) Ax[t++] = v * root[j];
    cholmod_factorize(A, L, &c);
    double t1 = now();
    // ry + (A W) rx, the solve, then (A W)' dy - rx.
    for (int32_t i = 0; i < a.m; ++i) ((double *)by->x)[i] = p.ry[i];
    for (int32_t j = 0; j < a.n; ++j) ((double *)bx->x)[j] = p.rx[j];
    cholmod_sdmult(A, 0, one, one, bx, by, &c);
    cholmod_free_dense(&y, &c);
    y = cholmod_solve(CHOLMOD_A, L, by, &c);
    double minus[2] = {-1, 0};
    for (int32_t j = 0; j < a.n; ++j) ((double *)x->x)[j] = p.rx[j];
    cholmod_sdmult(A, 1, one, minus, y, x, &c);
    if (rep > 0) r.fac = std::min(r.fac, t1 - t0), r.sol = std::min(r.sol, now() - t1);
  }
  double num = 0, den = 0;
  for (int32_t i = 0; i < a.m; ++i) {
    const double d = ((double *)y->x)[i] - dyours[i];
    num += d * d;
    den += dyours[i] * dyours[i];
  }
  *relerr = std::sqrt(num / (den > 0 ? den : 1));
  r.nnzl = c.lnz;
  r.partial = L->minor < L->n;
  cholmod_free_dense(&y, &c);
  cholmod_free_dense(&x, &c);
  cholmod_free_dense(&by, &c);
  cholmod_free_dense(&bx, &c);
  cholmod_free_factor(&L, &c);
  cholmod_free_sparse(&A, &c);
  cholmod_finish(&c);
  return r;
}

void row(const char *name, const Cols &a) {
  if (a.m == 0) {
    printf("%-12s (not read)\n", name);
    return;
  }
  Problem p = withscaling(withslacks(a), 7);
  std::vector<int32_t> perm;
  std::vector<double> dy;
  double e1 = 0, e2 = 0;
  Timing x = lyrax(p, perm, dy), y = cholmod(p, &perm, dy, &e1), z = cholmod(p, nullptr, dy, &e2);
  printf("%-12s %7d %7d %8lld %10.4g %10.4g | %7.3f %7.3f | %7.3f %7.3f | %7.3f %7.3f | %5.2f %5.2f | %7.1e%s\n",
         name, p.a.m, p.a.n, (long long)p.a.nnz(), x.nnzl, z.nnzl, x.fac, x.sol, y.fac, y.sol, z.fac, z.sol,
         x.total() / y.total(), x.total() / z.total(), e1 > e2 ? e1 : e2,
         y.partial || z.partial ? " (CHOLMOD: not positive definite, factor incomplete)" : "");
  fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  const char *th = getenv("BENCH_THREADS"), *rp = getenv("BENCH_REPS");
  if (rp) reps = atoi(rp) > 0 ? atoi(rp) : 1;
  parallel_setnumworkers(th ? atoi(th) : 8);
  printf("ipfac with %d workers; fastest of %d runs, seconds of one iteration (factor, solve)\n",
         parallel_getnumworkers(), reps);
  printf("%-12s %7s %7s %8s %10s %10s | %15s | %15s | %15s | %11s | %7s\n", "problem", "m", "n", "nnz(A)", "nnzL ipfac",
         "nnzL chm", "ipfac fac sol", "chm(perm) f s", "chm(own) f s", "ratio p/o", "dy diff");
  struct Gen {
    const char *name;
    int32_t m, n, k;
  } gens[] = {{"gen-5k", 5000, 12000, 3}, {"gen-20k", 20000, 50000, 3}, {"gen-50k", 50000, 120000, 2}};
  const char *filter = argc > 2 ? argv[2] : nullptr;
  auto want = [&](const char *name) { return !filter || std::string(name).find(filter) != std::string::npos; };
  for (const Gen &g : gens)
    if (want(g.name)) row(g.name, ipfacbench::randomlp(g.m, g.n, g.k, 0, 1));
  const std::string dir = argc > 1 ? argv[1] : "../shared/data/netlib";
  for (const char *name : {"dfl001", "pilot87", "d2q06c", "fit2p", "fit2d", "maros-r7", "degen3"})
    if (want(name)) row(name, ipfacbench::netlib(dir + "/" + name + ".mps.gz"));
  return 0;
}
