// The interior-point factorization set-up (dense columns, ordering, sparse
// factor structure, Schur product plan, task split) beside CHOLMOD's
// cholmod_analyze of A in A*A' mode (its default orderings), best of three
// runs each, on generated LPs and on Netlib files through the MPS reader.
//   bench_ipfac_setup [netlib directory [name filter]]
// BENCH_RUNS=k times k set-ups instead of three. BENCH_SUMMARY=1 prints the
// timed summary of a further run; BENCH_ORDER=c sets the order method (0
// automatic, 1 minimum local fill only, 2 nested dissection always tried, 3
// always taken).
// Columns: rows m, columns n, nnz(A), seconds of the best run, nnz(L) as
// analysed (diagonal included), exact flops of the chosen order (sum of the
// squared column counts, diagonal included, CHOLMOD's rule; ours over the
// columns left in the sparse product), flops of the factor with its
// amalgamated supernodes (ours: the sparse Cholesky object's count; CHOLMOD's:
// from its supernodal symbolic factor), dense columns of A kept out. Ratios: time, exact flops, supernodal
// flops. A second line splits the set-up's time by stage.
//
// BENCH_GEN1=1 compares instead the first-generation set-up (slot 0) with the
// set-up above (slot 10) on the Netlib files of the directory (or those the
// filter names): best-of-three seconds and factor entries (diagonal
// included) of each, their ratios, and the geometric means of the ratios
// (with BENCH_SUMMARY=1 also the first generation's timers of each run).
#include <cholmod.h>
#include <cmath>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cpub/bufenv.h"
#include "cpub/spmat.h"
#include "cpub/threading.h"
#include "cpub/sysenv.h"
#include "homo/ipfac.h"
#include "ipfacbench.h"
#include "lyrax.h"
#include "math/mathenv.h"
#include "math/spaat.h"

namespace {

using ipfacbench::Cols;
using ipfacbench::netlib;
using ipfacbench::now;
using ipfacbench::randomlp;

struct Result {
  double t = 0;
  double nnzl = 0, flops = 0;  // the factor as analysed (supernodes amalgamated)
  double exact = 0;            // exact flops of the order chosen by the ordering step
  int32_t dense = 0;
  uint64_t hash = 0;  // the final order, the dense flags, the parallel columns and the product's column lists
  uint64_t planhash = 0;  // the Schur product plan
  double tinf[IPFAC_NUMTIMERS] = {};
};

// One set-up on a fresh copy of A (the set-up reorders A's columns).
Result lyraxonce(const Cols &a, bool summary) {
  ipfacbench::Env e(a);
  sysenv_addsink(e.sys, 0, nullptr, [](void *, const char *text) { fputs(text, stdout); });
  spmat *acol = e.acol, *arow = e.arow;
  Result r;
  double t0 = now();
  ipfac *F = ipfac_create(e.sys, e.pool, e.pool2, e.T, nullptr, 1, a.m, a.n, 0, 0, 0, 1);
  ipfac_setiparam(F, 2, 1);  // timers on: the stage split
  if (getenv("BENCH_ORDER")) ipfac_setordermethod(F, atoi(getenv("BENCH_ORDER")));
  int32_t st = F->op.setup(F, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, acol, arow, nullptr, nullptr);
  r.t = now() - t0;
  if (st != 0) fprintf(stderr, "setup status %d\n", st);
  r.nnzl = (double)F->linf[4];
  r.flops = bigint_todouble(&F->biinf[18]);
  for (int32_t j = 0; j < a.n; ++j) r.dense += F->adense[j] != 0;
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](const int32_t *v, int64_t cnt) {
    for (int64_t i = 0; v && i < cnt; ++i) h = (h ^ (uint32_t)v[i]) * 1099511628211ull;
  };
  mix(F->perm, a.m);
  mix(F->adense, a.n);
  mix(F->dupmap, a.n);
  mix(F->extlen, F->extncol);
  for (int32_t j = 0; F->extsub && j < F->extncol; ++j) mix(F->extsub + F->extbeg[j], F->extlen[j]);
  r.hash = h;
  // The Schur product plan: its flop counts, push records and task split.
  h = 1469598103934665603ull;
  if (const spaat *S = F->hatschur) {
    for (int32_t k = 1; k < 4; ++k) {
      mix(&S->flops[k].state, 1);
      h = (h ^ (uint32_t)S->flops[k].count) * 1099511628211ull;
      mix((const int32_t *)S->flops[k].limbs, S->flops[k].count);
    }
    mix(&S->numpush, 1);
    mix(&S->numtasks, 1);
    mix(S->taskbounds, (int64_t)S->numtasks + 1);
  }
  r.planhash = h;
  // The exact count of the order that the ordering step kept, in CHOLMOD's
  // rule: sum of (c+1)^2 = sum of c(c+1) + nnz(L) over the below-diagonal
  // counts c.
  const bool gp = F->iinf[2] != 0;
  r.exact = bigint_todouble(&F->biinf[gp ? 37 : 36]) + (double)F->linf[gp ? 3 : 2];
  for (int32_t k = 0; k < IPFAC_NUMTIMERS; ++k) r.tinf[k] = sysenv_timetodouble(&F->tinf[k]);
  if (summary) ipfac_printsummary(F);
  ipfac_destroy(&F);
  return r;
}

const int kRuns = 3;  // best of three

Result lyrax(const Cols &a) {
  Result best;
  const int runs = getenv("BENCH_RUNS") ? atoi(getenv("BENCH_RUNS")) : kRuns;
  for (int run = 0; run < runs; ++run) {
    Result r = lyraxonce(a, false);
    if (run == 0 || r.t < best.t) best = r;
  }
  if (getenv("BENCH_SUMMARY")) lyraxonce(a, true);
  return best;
}

cholmod_sparse *pattern(const Cols &a, cholmod_common *c) {
  cholmod_sparse *A = cholmod_allocate_sparse(a.m, a.n, a.nnz(), 1, 1, 0, CHOLMOD_PATTERN, c);
  int32_t *Ap = (int32_t *)A->p, *Ai = (int32_t *)A->i;
  int64_t t = 0;
  for (int32_t j = 0; j < a.n; ++j) {
    Ap[j] = (int32_t)t;
    for (auto [i, v] : a.c[j]) Ai[t++] = i;
  }
  Ap[a.n] = (int32_t)t;
  return A;
}

// Flops of the supernodal factor as CHOLMOD stores it (relaxed supernodes):
// the sum over the columns of a supernode of (rows left)^2.
double supernodalflops(const cholmod_factor *L) {
  if (!L->is_super) return 0;
  const int32_t *super = (const int32_t *)L->super, *pi = (const int32_t *)L->pi;
  double fl = 0;
  for (size_t s = 0; s < L->nsuper; ++s) {
    int64_t ncol = super[s + 1] - super[s], nrow = pi[s + 1] - pi[s];
    for (int64_t j = 0; j < ncol; ++j) fl += (double)(nrow - j) * (double)(nrow - j);
  }
  return fl;
}

struct Peer {
  double t = 0, nnzl = 0, flops = 0, superflops = 0;
};

Peer cholmod(const Cols &a) {
  Peer best;
  for (int run = 0; run < kRuns; ++run) {
    cholmod_common c;
    cholmod_start(&c);
    c.supernodal = CHOLMOD_SUPERNODAL;
    cholmod_sparse *A = pattern(a, &c);
    double t0 = now();
    cholmod_factor *L = cholmod_analyze(A, &c);  // stype 0: the pattern of A*A'
    double t = now() - t0;
    if (run == 0 || t < best.t) best = Peer{t, c.lnz, c.fl, supernodalflops(L)};
    cholmod_free_factor(&L, &c);
    cholmod_free_sparse(&A, &c);
    cholmod_finish(&c);
  }
  return best;
}

const char *filter = nullptr;

void row(const char *name, const Cols &a) {
  if (a.m == 0) {
    printf("%-14s (not read)\n", name);
    return;
  }
  Result x = lyrax(a);
  Peer y = cholmod(a);
  printf("%-14s %7d %7d %9lld | %8.3f %11.4g %11.4g %11.4g %5d | %8.3f %11.4g %11.4g %11.4g | %6.2f %5.2f %5.2f\n",
         name, a.m, a.n, (long long)a.nnz(), x.t, x.nnzl, x.exact, x.flops, x.dense, y.t, y.nnzl, y.flops,
         y.superflops, x.t / y.t, x.exact / y.flops, x.flops / y.superflops);
  // The stage split of the best run (seconds; the timers of the set-up). The
  // Schur pattern counts every pattern built, the second pass's candidate
  // pattern too, which the second pass also counts.
  const double *T = x.tinf;
  printf("   stages: classes+first pass %.3f | Schur pattern %.3f (count %.4f fill %.4f) | ML %.3f (ordering %.3f) | second pass %.4f (bisect %.4f components %.4f parts %.4f)"
         " | estimate %.3f | GP %.4f | sparse L %.3f (spchol %.3f) | Schur product %.3f (spaat %.3f) | dense %.3f"
         " | hash %016llx plan %016llx\n",
         T[70], T[108], T[112], T[113], T[102], T[103], T[97], T[100], T[98], T[99], T[76], T[105], T[93], T[95] + T[96], T[81], T[91], T[77],
         (unsigned long long)x.hash, (unsigned long long)x.planhash);
  fflush(stdout);
}

// One first-generation set-up (slot 0, on a pool of one thread) or one set-up
// of slot 10: seconds, factor entries and dense columns.
struct Gen1 {
  double t = 0, nnzl = 0;
  int32_t dense = 0, status = 0;
};
Gen1 setuponce(const Cols &a, bool first) {
  ipfacbench::Env e(a);
  threading *pool = nullptr;
  int32_t st = 0;
  if (first) threading_create(e.sys, &pool, 1, &st);
  Gen1 r;
  double t0 = now();
  ipfac *F = ipfac_create(e.sys, e.pool, e.pool2, e.T, pool, first ? 0 : 1, a.m, a.n, 0, 0, 0, 1);
  if (getenv("BENCH_SUMMARY")) ipfac_setiparam(F, 2, 1);
  if (first)
    r.status = F->op.fgsetup(F, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, e.acol, e.arow, nullptr, nullptr);
  else
    r.status = F->op.setup(F, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, e.acol, e.arow, nullptr, nullptr);
  r.t = now() - t0;
  r.nnzl = (double)F->linf[4];
  if (first && getenv("BENCH_SUMMARY")) {
    // The timers the first-generation set-up fills, by name.
    char name[128];
    for (int32_t k = 0; k < IPFAC_NUMTIMERS; ++k)
      if (F->tinfcount[k] > 0)
        printf("   %3d %-40s %8.4f (%d)\n", k, ipfac_timername((uint32_t)k, name), sysenv_timetodouble(&F->tinf[k]),
               F->tinfcount[k]);
  }
  if (first) {
    r.dense = F->numdense;
  } else {
    for (int32_t j = 0; j < a.n; ++j) r.dense += F->adense[j] != 0;
  }
  ipfac_destroy(&F);
  threading_delete(&pool);
  return r;
}

Gen1 bestsetup(const Cols &a, bool first) {
  Gen1 best;
  for (int run = 0; run < kRuns; ++run) {
    Gen1 r = setuponce(a, first);
    if (run == 0 || r.t < best.t) best = r;
  }
  return best;
}

int gen1table(const std::string &dir, const char *filt) {
  printf("%-10s %6s %7s | %9s %10s %4s | %9s %10s %4s | %6s %6s\n", "problem", "m", "n", "slot0 s", "Sparse L", "nd",
         "slot10 s", "nnz(L)", "nd", "t/t", "L/L");
  std::vector<std::string> names;
  for (const char *nm : {"afiro", "adlittle", "sc205", "scfxm3", "ship12l", "25fv47", "80bau3b", "bnl2", "cycle",
                         "d2q06c", "degen3", "greenbea", "maros-r7", "pilot87", "stocfor3", "truss", "woodw", "dfl001",
                         "fit1p", "fit2p"})
    if (!filt || std::string(nm).find(filt) != std::string::npos) names.push_back(nm);
  double lt = 0, lf = 0;
  int cnt = 0;
  for (const std::string &nm : names) {
    Cols a = netlib(dir + "/" + nm + ".mps.gz");
    if (a.m == 0) {
      printf("%-10s (not read)\n", nm.c_str());
      continue;
    }
    Gen1 x = bestsetup(a, true), y = bestsetup(a, false);
    if (x.status != 0 || y.status != 0) {
      printf("%-10s status %d %d\n", nm.c_str(), x.status, y.status);
      continue;
    }
    printf("%-10s %6d %7d | %9.4f %10.0f %4d | %9.4f %10.0f %4d | %6.2f %6.3f\n", nm.c_str(), a.m, a.n, x.t, x.nnzl,
           x.dense, y.t, y.nnzl, y.dense, x.t / y.t, x.nnzl / y.nnzl);
    fflush(stdout);
    lt += std::log(x.t / y.t), lf += std::log(x.nnzl / y.nnzl), cnt++;
  }
  if (cnt > 0) printf("geometric means over %d problems: time %.3f, fill %.3f\n", cnt, std::exp(lt / cnt), std::exp(lf / cnt));
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (getenv("BENCH_GEN1")) return gen1table(argc > 1 ? argv[1] : "../shared/data/netlib", argc > 2 ? argv[2] : nullptr);
  printf("%-14s %7s %7s %9s | %8s %11s %11s %11s %5s | %8s %11s %11s %11s | %6s %5s %5s\n", "problem", "m", "n",
         "nnz(A)", "lyrax s", "nnz(L)", "flops", "snflops", "dense", "cholmod s", "nnz(L)", "flops", "snflops", "t/t",
         "f/f", "sn/sn");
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
