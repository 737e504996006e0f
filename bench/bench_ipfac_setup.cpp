// The interior-point factorization set-up (dense columns, ordering, sparse
// factor structure, Schur product plan, task split) beside CHOLMOD's
// cholmod_analyze of A in A*A' mode (its default orderings), one run each,
// on generated LPs and on Netlib files through the MPS reader.
//   bench_ipfac_setup [netlib directory [name filter]]   (BENCH_SUMMARY=1 prints the timed summary)
// Columns: rows m, columns n, nnz(A), seconds, nnz(L) (diagonal included),
// factor flops (sum of squared column counts), dense columns of A kept out.
#include <cholmod.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cpub/bufenv.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "homo/ipfac.h"
#include "lyrax.h"
#include "ipfacbench.h"
#include "math/mathenv.h"

namespace {

using ipfacbench::Cols;
using ipfacbench::netlib;
using ipfacbench::now;
using ipfacbench::randomlp;

struct Result {
  double t = 0;
  double nnzl = 0, flops = 0;
  int32_t dense = 0;
};

Result lyrax(const Cols &a) {
  ipfacbench::Env e(a);
  sysenv_addsink(e.sys, 0, nullptr, [](void *, const char *text) { fputs(text, stdout); });
  spmat *acol = e.acol, *arow = e.arow;
  Result r;
  double t0 = now();
  ipfac *F = ipfac_create(e.sys, e.pool, e.pool2, e.T, nullptr, 1, a.m, a.n, 0, 0, 0, 1);
  if (getenv("BENCH_SUMMARY")) ipfac_setiparam(F, 2, 1);
  int32_t st = F->op.setup(F, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, acol, arow, nullptr, nullptr);
  r.t = now() - t0;
  if (st != 0) fprintf(stderr, "setup status %d\n", st);
  r.nnzl = (double)F->linf[4];
  r.flops = bigint_todouble(&F->biinf[18]);
  for (int32_t j = 0; j < a.n; ++j) r.dense += F->adense[j] != 0;
  if (getenv("BENCH_SUMMARY")) ipfac_printsummary(F);
  ipfac_destroy(&F);
  return r;
}

Result cholmod(const Cols &a) {
  cholmod_common c;
  cholmod_start(&c);
  c.supernodal = CHOLMOD_SUPERNODAL;
  cholmod_sparse *A = cholmod_allocate_sparse(a.m, a.n, a.nnz(), 1, 1, 0, CHOLMOD_PATTERN, &c);
  int32_t *Ap = (int32_t *)A->p, *Ai = (int32_t *)A->i;
  int64_t t = 0;
  for (int32_t j = 0; j < a.n; ++j) {
    Ap[j] = (int32_t)t;
    for (auto [i, v] : a.c[j]) Ai[t++] = i;
  }
  Ap[a.n] = (int32_t)t;
  Result r;
  double t0 = now();
  cholmod_factor *L = cholmod_analyze(A, &c);  // stype 0: the pattern of A*A'
  r.t = now() - t0;
  r.nnzl = c.lnz;
  r.flops = c.fl;
  cholmod_free_factor(&L, &c);
  cholmod_free_sparse(&A, &c);
  cholmod_finish(&c);
  return r;
}

const char *filter = nullptr;

void row(const char *name, const Cols &a) {
  if (a.m == 0) {
    printf("%-14s (not read)\n", name);
    return;
  }
  Result x = lyrax(a), y = cholmod(a);
  printf("%-14s %7d %7d %9lld | %8.3f %11.4g %11.4g %5d | %8.3f %11.4g %11.4g | %5.2f %5.2f\n", name, a.m, a.n,
         (long long)a.nnz(), x.t, x.nnzl, x.flops, x.dense, y.t, y.nnzl, y.flops, x.t / y.t, x.flops / y.flops);
  fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  printf("%-14s %7s %7s %9s | %8s %11s %11s %5s | %8s %11s %11s | %5s %5s\n", "problem", "m", "n", "nnz(A)",
         "lyrax s", "nnz(L)", "flops", "dense", "cholmod s", "nnz(L)", "flops", "t/t", "f/f");
  struct Gen {
    const char *name;
    int32_t m, n, k, full;
  } gens[] = {{"gen-5k", 5000, 12000, 3, 0},  {"gen-5k-d20", 5000, 12000, 3, 20}, {"gen-20k", 20000, 50000, 3, 0},
              {"gen-20k-d10", 20000, 50000, 3, 10}, {"gen-50k", 50000, 120000, 2, 0}};
  filter = argc > 2 ? argv[2] : nullptr;
  auto want = [](const char *name) { return !filter || std::string(name).find(filter) != std::string::npos; };
  for (const Gen &g : gens)
    if (want(g.name)) row(g.name, randomlp(g.m, g.n, g.k, g.full, 1));
  const std::string dir = argc > 1 ? argv[1] : "../shared/data/netlib";
  for (const char *name : {"dfl001", "pilot87", "d2q06c", "fit2p", "fit2d", "maros-r7", "degen3"})
    if (want(name)) row(name, netlib(dir + "/" + name + ".mps.gz"));
  return 0;
}
