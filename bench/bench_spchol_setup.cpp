// Symbolic analysis and structure set-up of the sparse Cholesky object
// beside CHOLMOD's supernodal cholmod_analyze_p, both under the same AMD
// permutation (computed once, outside the timings), on grid Laplacians and
// random A*A' patterns. Lyrax's time is analyze (no own order) + the caller's
// permutation of the pattern + setup; each side runs three times (BENCH_REPS)
// on one object (Lyrax) or one cholmod_common (CHOLMOD), freeing its results
// in between, and its best run counts (BENCH_COLD=1: one cold run each).
//   bench_spchol_setup [name filter]   (BENCH_PHASES=1 prints every run's
//   time and page faults and Lyrax's phase timers, of the last run and the
//   best of each;
//   BENCH_HASH=1 prints only digests of the analysis and set-up results at 1
//   and 4 threads, to check that a change of the code keeps them;
//   BENCH_HASH_STARTS=1 adds a digest of the pull lists' starts)
#include <amd.h>
#include <cholmod.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Page faults of the process so far (first touches of memory from the system).
long faults() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt + u.ru_majflt;
}

// Each side runs reps times on one object (BENCH_REPS, default 3); the best
// time counts. With BENCH_PHASES every run's time and page faults are shown.
// BENCH_COLD=1 times one cold run of each side instead, each in a process of
// its own forked for it (so neither side finds memory the other freed).
bool cold() { return getenv("BENCH_COLD") != nullptr; }

int reps() {
  if (cold()) return 1;
  const char *e = getenv("BENCH_REPS");
  int r = e ? atoi(e) : 3;
  return r > 0 ? r : 3;
}

void showrun(const char *who, int rep, double t, long f) {
  if (getenv("BENCH_PHASES")) printf("   %s run %d: %.4f s, %ld page faults\n", who, rep, t, f);
}

Result lyrax(sysenv *sys, bufenv *pool, mathenv *T, const Pat &Q) {
  int32_t n = Q.n, st = 0;
  spchol *S = spchol_create(sys, pool, T, 1, n, 0, &st);
  if (getenv("BENCH_PHASES")) spchol_setiparam(S, 1, 2);
  Result r;
  Pat work = Q, B = Q;
  std::vector<int32_t> perm(n), width(n), rows(n), run(n), ip(n), iw(11 * (size_t)n + Q.nnz() + 1);
  std::vector<int64_t> lw(n);
  std::vector<double> best(20, 1e300);  // each phase's best run
  for (int rep = 0; rep < reps(); rep++) {
    work.len = Q.len;
    work.beg = Q.beg;
    work.idx = Q.idx;
    for (int32_t k = 0; k < SPCHOL_NUMTIMERS; k++) S->timers[k] = 0, S->timercount[k] = 0;
    long f0 = faults();
    double t0 = now();
    int32_t np = 0;
    spchol_analyze(S, 0, 256, n, nullptr, work.len.data(), work.beg.data(), work.idx.data(), perm.data(), &np,
                   width.data(), rows.data(), run.data(), 0, (int64_t)iw.size(), iw.data(), lw.data());
    permute(Q, perm, ip, B);
    if (spchol_setup(S, n, B.len.data(), B.beg.data(), B.idx.data(), np, width.data(), rows.data(), run.data()))
      fprintf(stderr, "setup failed\n");
    double t = now() - t0;
    showrun("lyrax  ", rep, t, faults() - f0);
    r.t = std::min(r.t, t);
    for (int32_t k = 1; k < 20 && k < SPCHOL_NUMTIMERS; k++)
      if (spchol_gettimercount(S, k) > 0)
        best[k] = std::min(best[k], *spchol_gettimer(S, k) / spchol_gettimercount(S, k));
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
        printf("   %-30s %.4f (best %.4f)\n", spchol_timername(k, 256, name),
               *spchol_gettimer(S, k) / spchol_gettimercount(S, k), best[k]);
  }
  spchol_destroy(&S);
  return r;
}

// FNV-1a over arrays: a digest of everything analysis and set-up produce.
struct Digest {
  uint64_t h = 1469598103934665603ULL;
  template <class T>
  void add(const T *a, int64_t k) {
    const unsigned char *b = (const unsigned char *)a;
    for (int64_t i = 0; i < k * (int64_t)sizeof(T); i++) h = (h ^ b[i]) * 1099511628211ULL;
  }
  template <class T>
  void one(T v) { add(&v, 1); }
};

void digest(sysenv *sys, bufenv *pool, mathenv *T, const Pat &Q, int32_t threads) {
  int32_t n = Q.n, st = 0, np = 0;
  spchol *S = spchol_create(sys, pool, T, threads, n, 0, &st);
  Pat work = Q, B = Q;
  std::vector<int32_t> perm(n), width(n), rows(n), run(n), ip(n), iw(11 * (size_t)n + Q.nnz() + 1);
  std::vector<int64_t> lw(n);
  spchol_analyze(S, 0, 256, n, nullptr, work.len.data(), work.beg.data(), work.idx.data(), perm.data(), &np,
                 width.data(), rows.data(), run.data(), 0, (int64_t)iw.size(), iw.data(), lw.data());
  Digest a;
  a.add(perm.data(), n), a.add(width.data(), np), a.add(rows.data(), np), a.add(run.data(), np);
  a.add(work.len.data(), n), a.add(work.beg.data(), n), a.add(work.idx.data(), Q.nnz());
  permute(Q, perm, ip, B);
  spchol_setup(S, n, B.len.data(), B.beg.data(), B.idx.data(), np, width.data(), rows.data(), run.data());
  spchol_sched *R = S->sched;
  Digest p, t, g;
  p.add(S->panelwidth, np), p.add(S->panelrows, np), p.add(S->colpanel, n), p.add(S->valbeg, np);
  for (int32_t k = 0; k < np; k++) p.add(S->sub + S->subbeg[k], S->panelrows[k]);
  p.add(R->remaining, np), p.add(R->blockpos, np);
  Digest l;
  // Each list's words: walk the entries.
  for (int32_t k = 0; k < np; k++) {
    const int32_t *q = R->pull + R->pullbeg[k];
    int64_t e = 1;
    for (int32_t x = 0; x < q[0]; x++) {
      if (q[e] == 0) {
        e += 2 + 2 * (int64_t)q[e + 1];
      } else {
        int32_t G = q[e + 1];
        e += 2;
        for (int32_t y = 0; y < G; y++) e += 2 + q[e];
      }
    }
    l.add(q, e);
  }
  Digest b;
  b.add(R->pullbeg, np);
  int32_t nblocks = 0;
  for (int32_t h = 0; h < np; h += R->remaining[h], nblocks++) {
    t.one(R->parent[h]), t.one(R->nchildblocks[h]), t.one(R->childbeg[h]);
    if (R->parsolvel) t.one(R->updbeg[h]);
  }
  t.add(R->childblocks, nblocks - R->nroots);
  t.one(R->nroots), t.one(R->nleaves), t.add(R->leaves, R->nleaves);
  g.one(R->ngroups), g.add(R->groupbeg, R->ngroups + 1), g.add(R->groupblocks, R->groupbeg[R->ngroups]);
  g.one(R->nsgroups), g.one(R->parsolvel), g.one(R->parsolvelt), g.one(R->nsroots), g.one(R->nsleaves);
  if (R->nsgroups > 0) {
    g.add(R->sgroupbeg, R->nsgroups + 1), g.add(R->sgroupblocks, R->sgroupbeg[R->nsgroups]);
    g.add(R->sgroupparent, R->nsgroups), g.add(R->sgroupnchild, R->nsgroups);
    g.add(R->sgroupchildbeg, R->nsgroups), g.add(R->sgroupchildren, R->nsgroups);
  }
  if (R->parsolvel) g.one(R->updlen), g.add(R->updrel, R->updlen);
  g.add(S->istat, 27), g.add(S->lstat, 3), g.one(R->nnzl), g.one(R->valsize), g.one(R->numworkers);
  for (int32_t k = 1; k <= 4; k++) {
    char text[128];
    g.add(text, bigint_print(0, sizeof text, text, &S->counters[k]));
  }
  printf("  %d thread(s): analysis %016llx panels %016llx pull %016llx tree %016llx groups %016llx\n", threads,
         (unsigned long long)a.h, (unsigned long long)p.h, (unsigned long long)l.h, (unsigned long long)t.h,
         (unsigned long long)g.h);
  if (getenv("BENCH_HASH_STARTS")) printf("  pull starts %016llx\n", (unsigned long long)b.h);
  spchol_destroy(&S);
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
  for (int rep = 0; rep < reps(); rep++) {
    long f0 = faults();
    double t0 = now();
    cholmod_factor *L = cholmod_analyze_p(A, (int32_t *)perm.data(), nullptr, 0, &c);
    double t = now() - t0;
    showrun("cholmod", rep, t, faults() - f0);
    r.t = std::min(r.t, t);
    r.nnzl = (int64_t)c.lnz;
    cholmod_free_factor(&L, &c);
  }
  cholmod_free_sparse(&A, &c);
  cholmod_finish(&c);
  return r;
}

// Runs one side in a forked child when the runs are to be cold.
template <class F>
Result side(F run) {
  if (!cold()) return run();
  int fd[2];
  Result r;
  if (pipe(fd) != 0) return r;
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    close(fd[0]);
    Result x = run();
    fflush(stdout);
    ssize_t w = write(fd[1], &x, sizeof x);
    _exit(w == (ssize_t)sizeof x ? 0 : 1);
  }
  close(fd[1]);
  if (pid > 0 && read(fd[0], &r, sizeof r) != (ssize_t)sizeof r) r = Result();
  close(fd[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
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
    if (getenv("BENCH_HASH")) {
      printf("%s\n", c.name.c_str());
      for (int32_t threads : {1, 4}) digest(sys, pool, T, Q, threads);
      continue;
    }
    Result a = side([&] { return lyrax(sys, pool, T, Q); });
    Result b = side([&] { return cholmod(c.P, amd); });
    printf("%-22s %9d %10lld | %10.4f %12lld | %10.4f %12lld | %6.2f\n", c.name.c_str(), c.P.n,
           (long long)c.P.nnz(), a.t, (long long)a.nnzl, b.t, (long long)b.nnzl, a.t / b.t);
  }
  mathenv_free(&T);
  bufenv_delete(&pool);
  sysenv_delete(&sys);
  return 0;
}
