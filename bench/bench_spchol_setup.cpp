// Symbolic analysis and structure set-up of the sparse Cholesky object
// beside CHOLMOD's supernodal cholmod_analyze_p, both under the same AMD
// permutation (computed once, outside the timings), on grid Laplacians and
// random A*A' patterns. Lyrax's time is analyze (no own order) + the caller's
// permutation of the pattern + setup; best of three runs each.
//   bench_spchol_setup [name filter]   (BENCH_PHASES=1 prints Lyrax's phase timers)
#include <amd.h>
#include <cholmod.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "cpub/bufenv.h"
#include "cpub/sysenv.h"
#include "math/mathenv.h"
#include "math/spchol.h"
#include "spcholbench.h"

namespace {

using namespace spcholbench;

struct Result {
  double t = 1e300;
  int64_t nnzl = 0;
};

Result lyrax(sysenv *sys, bufenv *pool, mathenv *T, const Pat &Q) {
  int32_t n = Q.n, st = 0;
  spchol *S = spchol_create(sys, pool, T, 1, n, 0, &st);
  if (getenv("BENCH_PHASES")) spchol_setiparam(S, 1, 2);
  Result r;
  Pat work = Q, B = Q;
  std::vector<int32_t> perm(n), width(n), rows(n), run(n), ip(n), iw(11 * (size_t)n + Q.nnz() + 1);
  std::vector<int64_t> lw(n);
  for (int rep = 0; rep < 3; rep++) {
    work.len = Q.len;
    work.beg = Q.beg;
    work.idx = Q.idx;
    for (int32_t k = 0; k < SPCHOL_NUMTIMERS; k++) S->timers[k] = 0, S->timercount[k] = 0;
    double t0 = now();
    int32_t np = 0;
    spchol_analyze(S, 0, 256, n, nullptr, work.len.data(), work.beg.data(), work.idx.data(), perm.data(), &np,
                   width.data(), rows.data(), run.data(), 0, (int64_t)iw.size(), iw.data(), lw.data());
    permute(Q, perm, ip, B);
    if (spchol_setup(S, n, B.len.data(), B.beg.data(), B.idx.data(), np, width.data(), rows.data(), run.data()))
      fprintf(stderr, "setup failed\n");
    r.t = std::min(r.t, now() - t0);
    r.nnzl = S->sched->nnzl;
  }
  if (getenv("BENCH_PHASES")) {
    char name[256];
    int64_t below = 0, heads = 0;
    for (int32_t h = 0; h < S->numpanels; h += S->sched->remaining[h], heads++) {
      int32_t bc = 0;
      for (int32_t p = h; p < h + S->sched->remaining[h]; p++) bc += S->panelwidth[p];
      below += S->panelrows[h] - bc;
    }
    printf("   panels %d blocks %lld below rows %lld subscripts %lld pull words %lld\n", S->numpanels,
           (long long)heads, (long long)below, (long long)S->subcap, (long long)S->sched->pullbeg[S->numpanels - 1]);
    for (int32_t k = 1; k < 20; k++)
      if (spchol_gettimercount(S, k) > 0)
        printf("   %-30s %.4f\n", spchol_timername(k, 256, name), *spchol_gettimer(S, k) / spchol_gettimercount(S, k));
  }
  spchol_destroy(&S);
  return r;
}

Result cholmod(const Pat &P, const std::vector<int32_t> &perm) {
  cholmod_common c;
  cholmod_start(&c);
  c.supernodal = CHOLMOD_SUPERNODAL;
  c.nmethods = 1;
  c.method[0].ordering = CHOLMOD_GIVEN;
  c.postorder = 1;
  int32_t n = P.n;
  cholmod_sparse *A = cholmod_allocate_sparse(n, n, P.nnz() + n, 1, 1, -1, CHOLMOD_PATTERN, &c);
  int32_t *Ap = (int32_t *)A->p, *Ai = (int32_t *)A->i;
  int64_t t = 0;
  for (int32_t j = 0; j < n; j++) {
    Ap[j] = (int32_t)t;
    Ai[t++] = j;
    for (int64_t e = P.beg[j]; e < P.beg[j] + P.len[j]; e++) Ai[t++] = P.idx[e];
  }
  Ap[n] = (int32_t)t;
  Result r;
  for (int rep = 0; rep < 3; rep++) {
    double t0 = now();
    cholmod_factor *L = cholmod_analyze_p(A, (int32_t *)perm.data(), nullptr, 0, &c);
    r.t = std::min(r.t, now() - t0);
    r.nnzl = (int64_t)c.lnz;
    cholmod_free_factor(&L, &c);
  }
  cholmod_free_sparse(&A, &c);
  cholmod_finish(&c);
  return r;
}

}  // namespace

int main(int argc, char **argv) {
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
  cases.push_back({"grid3d 60^3", grid(60, 60, 60)});
  cases.push_back({"AA' 50000x100000/3", randomaat(50000, 100000, 3, 1)});
  printf("%-22s %9s %10s | %10s %12s | %10s %12s | %6s\n", "pattern", "n", "nnz(A)", "lyrax s", "nnz(L)",
         "cholmod s", "nnz(L)", "ratio");
  for (const Named &c : cases) {
    if (argc > 1 && c.name.find(argv[1]) == std::string::npos) continue;
    std::vector<int32_t> amd = amdorder(c.P);
    Pat Q = c.P;
    std::vector<int32_t> ip(c.P.n);
    permute(c.P, amd, ip, Q);
    Result a = lyrax(sys, pool, T, Q);
    Result b = cholmod(c.P, amd);
    printf("%-22s %9d %10lld | %10.4f %12lld | %10.4f %12lld | %6.2f\n", c.name.c_str(), c.P.n,
           (long long)c.P.nnz(), a.t, (long long)a.nnzl, b.t, (long long)b.nnzl, a.t / b.t);
  }
  mathenv_free(&T);
  bufenv_delete(&pool);
  sysenv_delete(&sys);
  return 0;
}
