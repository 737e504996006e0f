// Fill-reducing orderings against SuiteSparse AMD and CAMD, single thread.
//
// For 2D 5-point grids, 3D 7-point grids and random symmetric patterns of
// about 1e4, 1e5 and 1e6 nonzeros (one triangle): minlocf_order with order
// types 1 and 0 (time = graph load + order) against amd_order with its
// default controls, and minlocf_orderpriority against camd_order with the
// same class array (four classes at random; 2% of the nodes in a later
// class). Fill is nnz(L) below the diagonal, counted for every order by
// cs_di_counts on the permuted pattern. Times are the best of several rounds
// that run every method once in turn (three by default; fewer when an
// instance has taken ten seconds).
//
//   build/rel/bench/bench_order [max nonzeros, default 1e6] [instance name part] [order|prio|given] [runs] [hash]
//   build/rel/bench/bench_order [graph file] ...
//
// A first argument that names a file (a gzip text graph as an ordering's
// dump writes it: node count, edge count, then one "v u" line per edge,
// further numbers on a line ignored) orders that graph as the only instance.
// A file of the same name ending in ".cls" instead of ".sg.gz", one class
// per node and line, adds the priority orderings with those classes
// ("given" runs only those).
// The optional name part keeps only the instances whose name contains it;
// "order" or "prio" keeps only the plain or only the priority orderings;
// runs (default 3) sets the number of rounds; "hash" adds a hash of each of
// our permutations to its line, to check that a change keeps the orders.
#include <amd.h>
#include <camd.h>
#include <cs.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../tests/support/ordertest.h"
#include "cpub/sysenv.h"
#include "cpub/sysfile.h"
#include "order/minlocf.h"
#include "order/symord.h"

namespace {

using lyraxtest::SymPattern;

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Times one run of f.
template <class F>
double timed(F f) {
  double t0 = now();
  f();
  return now() - t0;
}

struct Run {
  double time = 0;
  int64_t fill = 0;
  uint64_t hash = 0;  // of the permutation (FNV-1a), to check that a change keeps the orders
};

uint64_t perm_hash(const std::vector<int32_t> &perm) {
  uint64_t h = 1469598103934665603ull;
  for (int32_t v : perm) h = (h ^ (uint32_t)v) * 1099511628211ull;
  return h;
}

Run run_minlocf(sysenv *sys, const SymPattern &p, int32_t otype) {
  std::vector<int32_t> perm(p.n), work(18 * (size_t)p.n + 1);
  Run r;
  r.time = timed([&] {
    symord *g = symord_create(sys, p.n, 2 * p.nnz());
    symord_loadpattern(g, p.n, p.len.data(), p.start.data(), p.idx.data());
    symord_setordertype(g, otype);
    minlocf_order(g, perm.data(), 0, (int64_t)work.size(), work.data());
    symord_destroy(&g);
  });
  r.fill = lyraxtest::cs_fill(p, perm);
  r.hash = perm_hash(perm);
  return r;
}

Run run_priority(sysenv *sys, const SymPattern &p, const std::vector<int32_t> &cls) {
  std::vector<int32_t> perm(p.n), work(22 * (size_t)p.n + 1);
  Run r;
  r.time = timed([&] {
    symord *g = symord_create(sys, p.n, 2 * p.nnz());
    symord_loadpattern(g, p.n, p.len.data(), p.start.data(), p.idx.data());
    int64_t nnzL;
    bigint flops;
    minlocf_orderpriority(g, cls.data(), perm.data(), &nnzL, &flops, 0, (int64_t)work.size(), work.data());
    symord_destroy(&g);
  });
  r.fill = lyraxtest::cs_fill(p, perm);
  r.hash = perm_hash(perm);
  return r;
}

Run run_amd(const SymPattern &p) {
  std::vector<int> Ap, Ai, P(p.n);
  lyraxtest::to_full_csc(p, Ap, Ai);
  Run r;
  r.time = timed([&] {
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
  r.time = timed([&] {
    double info[CAMD_INFO];
    camd_order(p.n, Ap.data(), Ai.data(), P.data(), nullptr, info, C.data());
  });
  r.fill = lyraxtest::cs_fill(p, std::vector<int32_t>(P.begin(), P.begin() + p.n));
  return r;
}

// The graph of a dump file; an empty pattern when it cannot be read.
SymPattern load_graph(sysenv *sys, const char *path) {
  SymPattern p;
  sysfile *f = nullptr;
  int32_t status = 0;
  sysfile_open(sys, path, 1, 1, 0, 0, SYSFILE_GZIP, 0, &f, &status);
  char buf[256];
  int64_t len = 0;
  long long n = 0, m = 0;
  if (status == 0) sysfile_getline(f, sizeof buf, &len, buf, &status);
  if (status == 0) n = atoll(buf);
  if (status == 0) sysfile_getline(f, sizeof buf, &len, buf, &status);
  if (status == 0) m = atoll(buf);
  std::vector<std::pair<int32_t, int32_t>> edges;
  for (long long k = 0; k < m && status == 0; k++) {
    sysfile_getline(f, sizeof buf, &len, buf, &status);
    int a = 0, b = 0;
    if (status == 0 && sscanf(buf, "%d %d", &a, &b) == 2 && a >= 0 && b >= 0 && a < n && b < n)
      edges.emplace_back(a, b);
  }
  sysfile_close(&f);
  if (status != 0 || n <= 0) return p;
  const char *base = strrchr(path, '/');
  return lyraxtest::pattern_from_edges(base ? base + 1 : path, (int32_t)n, std::move(edges));
}

// The classes of a graph file's nodes from its ".cls" companion; empty when
// there is none or it does not hold n classes in [0, n).
std::vector<int32_t> load_classes(const char *path, int32_t n) {
  std::string name(path);
  const std::string ext = ".sg.gz";
  std::vector<int32_t> cls;
  if (name.size() <= ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext) != 0) return cls;
  name.replace(name.size() - ext.size(), ext.size(), ".cls");
  FILE *f = fopen(name.c_str(), "r");
  if (!f) return cls;
  int c = 0;
  while ((int32_t)cls.size() < n && fscanf(f, "%d", &c) == 1 && c >= 0 && c < n) cls.push_back(c);
  fclose(f);
  if ((int32_t)cls.size() != n) cls.clear();
  return cls;
}

bool showhash = false;

void line(const char *name, const char *method, const Run &ours, const Run &peer) {
  printf("%-22s %-16s %10.4f %10.4f %6.2f   %12lld %12lld %6.3f", name, method, ours.time, peer.time,
         ours.time / peer.time, (long long)ours.fill, (long long)peer.fill, (double)ours.fill / (double)peer.fill);
  if (showhash) printf("  %016llx", (unsigned long long)ours.hash);
  printf("\n");
}

}  // namespace

int main(int argc, char **argv) {
  FILE *probe = argc > 1 ? fopen(argv[1], "rb") : nullptr;
  const char *file = probe ? argv[1] : nullptr;
  if (probe) fclose(probe);
  double maxnnz = argc > 1 && !file ? atof(argv[1]) : 1e18;
  const char *only = argc > 2 ? argv[2] : "";
  const char *kind = argc > 3 ? argv[3] : "";
  bool plain = strcmp(kind, "prio") != 0 && strcmp(kind, "given") != 0, prio = strcmp(kind, "order") != 0;
  bool generated = strcmp(kind, "given") != 0;  // "given": only the classes of the graph file
  int reps = argc > 4 && atoi(argv[4]) > 0 ? atoi(argv[4]) : 3;
  showhash = argc > 5 && strcmp(argv[5], "hash") == 0;
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  std::vector<SymPattern> inst;
  if (file) {
    inst.push_back(load_graph(sys, file));
    if (inst.back().n == 0) {
      fprintf(stderr, "cannot read %s\n", file);
      return 1;
    }
  }
  // Sizes chosen so that one triangle holds about 1e4, 1e5 and 1e6 entries.
  for (int32_t k : {71, 224, 707})
    if (!file) inst.push_back(lyraxtest::grid2d(k, k));
  for (int32_t k : {15, 32, 69})
    if (!file) inst.push_back(lyraxtest::grid3d(k));
  for (int32_t n : {4000, 40000, 400000})
    if (!file) inst.push_back(lyraxtest::random_pattern(n, 5.0, (uint32_t)n));
  printf("%-22s %-16s %10s %10s %6s   %12s %12s %6s\n", "instance", "method", "time", "peer time", "ratio",
         "nnz(L)", "peer nnz(L)", "ratio");
  for (const SymPattern &p : inst) {
    if ((double)p.nnz() > 1.5 * maxnnz || !strstr(p.name.c_str(), only)) continue;
    char name[64];
    snprintf(name, sizeof name, "%s(%lld)", p.name.c_str(), (long long)p.nnz());
    // The same classes for both priority orderings: four at random, and 2%
    // of the nodes at random held back to a second class.
    std::vector<int32_t> four(p.n), late(p.n);
    std::mt19937 rng(7);
    for (auto &c : four) c = (int32_t)(rng() % 4);
    for (auto &c : late) c = rng() % 50 == 0 ? 1 : 0;
    // Rounds of one run per method, ours and the peer's in turn, so that
    // both meet the same machine load; each keeps its best time. Rounds
    // stop early once they have taken ten seconds.
    std::vector<int32_t> given = file ? load_classes(file, p.n) : std::vector<int32_t>();
    enum { O1, O0, AMD, P4, C4, P2, C2, PF, CF, NM };
    Run best[NM];
    double spent = 0.0;
    for (int r = 0; r < reps && (r == 0 || spent < 10.0); r++) {
      Run cur[NM];
      if (plain) {
        cur[AMD] = run_amd(p);
        cur[O1] = run_minlocf(sys, p, 1);
        cur[O0] = run_minlocf(sys, p, 0);
      }
      if (prio && generated) {
        cur[P4] = run_priority(sys, p, four);
        cur[C4] = run_camd(p, four);
        cur[P2] = run_priority(sys, p, late);
        cur[C2] = run_camd(p, late);
      }
      if (prio) {
        if (!given.empty()) {
          cur[PF] = run_priority(sys, p, given);
          cur[CF] = run_camd(p, given);
        }
      }
      for (int k = 0; k < NM; k++) {
        // Long runs show their progress.
        if (cur[k].time > 5.0) fprintf(stderr, "%s method %d: %.1f s\n", name, k, cur[k].time);
        spent += cur[k].time;
        if (r == 0 || cur[k].time < best[k].time) best[k] = cur[k];
      }
    }
    if (plain) {
      line(name, "minlocf otype1", best[O1], best[AMD]);
      line(name, "minlocf otype0", best[O0], best[AMD]);
    }
    if (prio && generated) {
      line(name, "prio 4 classes", best[P4], best[C4]);
      line(name, "prio 2% last", best[P2], best[C2]);
    }
    if (prio) {
      if (!given.empty()) line(name, "prio file", best[PF], best[CF]);
    }
    fflush(stdout);
  }
  sysenv_delete(&sys);
  return 0;
}
