// Fill-reducing orderings against SuiteSparse AMD and CAMD, single thread.
//
// For 2D 5-point grids, 3D 7-point grids and random symmetric patterns of
// about 1e4, 1e5 and 1e6 nonzeros (one triangle): minlocf_order with order
// types 1 and 0 (time = graph load + order) against amd_order with its
// default controls, and minlocf_orderpriority against camd_order with the
// same class array (four classes at random; 2% of the nodes in a later class). Fill is nnz(L) below the diagonal, counted for every
// order by cs_di_counts on the permuted pattern. Times are the best of three
// (one run when it takes a second or more).
//
//   build/rel/bench/bench_order [max nonzeros, default 1e6] [instance name part] [order|prio]
//
// The optional name part keeps only the instances whose name contains it;
// "order" or "prio" keeps only the plain or only the priority orderings.
#include <amd.h>
#include <camd.h>
#include <cs.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "../tests/support/ordertest.h"
#include "cpub/sysenv.h"
#include "order/minlocf.h"
#include "order/symord.h"

namespace {

using lyraxtest::SymPattern;

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The best of three runs; a run of a second or more is not repeated.
template <class F>
double best_of_3(F f) {
  double best = 1e300;
  for (int r = 0; r == 0 || (r < 3 && best < 1.0); r++) {
    double t0 = now();
    f();
    double t = now() - t0;
    if (t < best) best = t;
  }
  return best;
}

struct Run {
  double time = 0;
  int64_t fill = 0;
};

Run run_minlocf(sysenv *sys, const SymPattern &p, int32_t otype) {
  std::vector<int32_t> perm(p.n), work(18 * (size_t)p.n + 1);
  Run r;
  r.time = best_of_3([&] {
    symord *g = symord_create(sys, p.n, 2 * p.nnz());
    symord_loadpattern(g, p.n, p.len.data(), p.start.data(), p.idx.data());
    symord_setordertype(g, otype);
    minlocf_order(g, perm.data(), 0, (int64_t)work.size(), work.data());
    symord_destroy(&g);
  });
  r.fill = lyraxtest::cs_fill(p, perm);
  return r;
}

Run run_priority(sysenv *sys, const SymPattern &p, const std::vector<int32_t> &cls) {
  std::vector<int32_t> perm(p.n), work(22 * (size_t)p.n + 1);
  Run r;
  r.time = best_of_3([&] {
    symord *g = symord_create(sys, p.n, 2 * p.nnz());
    symord_loadpattern(g, p.n, p.len.data(), p.start.data(), p.idx.data());
    int64_t nnzL;
    bigint flops;
    minlocf_orderpriority(g, cls.data(), perm.data(), &nnzL, &flops, 0, (int64_t)work.size(), work.data());
    symord_destroy(&g);
  });
  fprintf(stderr, "%s minlocf_orderpriority: %.3f s\n", p.name.c_str(), r.time);
  r.fill = lyraxtest::cs_fill(p, perm);
  return r;
}

Run run_amd(const SymPattern &p) {
  std::vector<int> Ap, Ai, P(p.n);
  lyraxtest::to_full_csc(p, Ap, Ai);
  Run r;
  r.time = best_of_3([&] {
    double info[AMD_INFO];
    amd_order(p.n, Ap.data(), Ai.data(), P.data(), nullptr, info);
  });
  r.fill = lyraxtest::cs_fill(p, std::vector<int32_t>(P.begin(), P.end()));
  return r;
}

Run run_camd(const SymPattern &p, const std::vector<int32_t> &cls) {
  std::vector<int> Ap, Ai, P(p.n + 1), C(cls.begin(), cls.end());
  lyraxtest::to_full_csc(p, Ap, Ai);
  Run r;
  r.time = best_of_3([&] {
    double info[CAMD_INFO];
    camd_order(p.n, Ap.data(), Ai.data(), P.data(), nullptr, info, C.data());
  });
  r.fill = lyraxtest::cs_fill(p, std::vector<int32_t>(P.begin(), P.begin() + p.n));
  return r;
}

void line(const char *name, const char *method, const Run &ours, const Run &peer) {
  printf("%-22s %-16s %10.4f %10.4f %6.2f   %12lld %12lld %6.3f\n", name, method, ours.time, peer.time,
         ours.time / peer.time, (long long)ours.fill, (long long)peer.fill, (double)ours.fill / (double)peer.fill);
}

}  // namespace

int main(int argc, char **argv) {
  double maxnnz = argc > 1 ? atof(argv[1]) : 1e6;
  const char *only = argc > 2 ? argv[2] : "";
  const char *kind = argc > 3 ? argv[3] : "";
  bool plain = strcmp(kind, "prio") != 0, prio = strcmp(kind, "order") != 0;
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  std::vector<SymPattern> inst;
  // Sizes chosen so that one triangle holds about 1e4, 1e5 and 1e6 entries.
  for (int32_t k : {71, 224, 707}) inst.push_back(lyraxtest::grid2d(k, k));
  for (int32_t k : {15, 32, 69}) inst.push_back(lyraxtest::grid3d(k));
  for (int32_t n : {4000, 40000, 400000}) inst.push_back(lyraxtest::random_pattern(n, 5.0, (uint32_t)n));
  printf("%-22s %-16s %10s %10s %6s   %12s %12s %6s\n", "instance", "method", "time", "peer time", "ratio",
         "nnz(L)", "peer nnz(L)", "ratio");
  for (const SymPattern &p : inst) {
    if ((double)p.nnz() > 1.5 * maxnnz || !strstr(p.name.c_str(), only)) continue;
    char name[64];
    snprintf(name, sizeof name, "%s(%lld)", p.name.c_str(), (long long)p.nnz());
    if (plain) {
      Run amd = run_amd(p);
      Run o1 = run_minlocf(sys, p, 1);
      line(name, "minlocf otype1", o1, amd);
      Run o0 = run_minlocf(sys, p, 0);
      line(name, "minlocf otype0", o0, amd);
      fflush(stdout);
    }
    if (!prio) continue;
    // The same classes for both: four at random, then 2% of the nodes at
    // random held back to a second class.
    std::vector<int32_t> cls(p.n);
    std::mt19937 rng(7);
    for (auto &c : cls) c = (int32_t)(rng() % 4);
    // Ours first, then the peer's, one after the other.
    Run ours = run_priority(sys, p, cls);
    line(name, "prio 4 classes", ours, run_camd(p, cls));
    for (auto &c : cls) c = rng() % 50 == 0 ? 1 : 0;
    ours = run_priority(sys, p, cls);
    line(name, "prio 2% last", ours, run_camd(p, cls));
    fflush(stdout);
  }
  sysenv_delete(&sys);
  return 0;
}
