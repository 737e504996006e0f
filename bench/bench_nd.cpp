// Nested-dissection ordering against METIS_NodeND: factor fill nnz(L)
// (counted by CXSparse) and ordering time on 2D and 3D grids and random
// graphs, for graphpar_ndorder with its defaults (parallel 0, as the
// factorization calls it) and with parallel 1 on all workers. "mlf" is the
// fill ratio of the plain minimum local fill ordering, which the
// factorization keeps instead when it gives less fill.
//   bench_nd [workers [timing] [grid300 grid1000 grid30 grid60 random1 random2 random3]]
// "timing" prints the ordering's timing summary of the parallel-0 run, "trace"
// its coarsening, uncoarsening and bisection lines; "check" runs only the
// parallel-0 ordering and prints a hash of its permutation and its time (to
// compare the orders of two builds).
// Diagnostics through the environment: BENCH_ND_RELABEL=<seed> renumbers the
// nodes of every instance by a random permutation of that seed (the spread of
// the fill over numberings), BENCH_ND_KLBADMOVES=<k> runs graphpar_ndorder
// with that bad-move limit instead of the default.
#include <cs.h>
#include <metis.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cpub/parallel.h"
#include "cpub/sysenv.h"
#include "order/graphpar.h"
#include "../tests/support/factorfill.h"
#include "benchtime.h"

namespace {

struct Edges {
  std::string name;
  int32_t n = 0;
  std::vector<int32_t> u, v;
};

Edges grid(int nx, int ny, int nz) {
  Edges e;
  e.name = nz == 1 ? "grid2d " + std::to_string(nx) + "^2" : "grid3d " + std::to_string(nx) + "^3";
  e.n = nx * ny * nz;
  auto id = [&](int x, int y, int z) { return (int32_t)(x + nx * (y + ny * z)); };
  for (int z = 0; z < nz; z++)
    for (int y = 0; y < ny; y++)
      for (int x = 0; x < nx; x++) {
        if (x + 1 < nx) e.u.push_back(id(x, y, z)), e.v.push_back(id(x + 1, y, z));
        if (y + 1 < ny) e.u.push_back(id(x, y, z)), e.v.push_back(id(x, y + 1, z));
        if (z + 1 < nz) e.u.push_back(id(x, y, z)), e.v.push_back(id(x, y, z + 1));
      }
  return e;
}

Edges randomgraph(int32_t n, int64_t m, uint32_t seed) {
  Edges e;
  e.name = "random n=" + std::to_string(n) + " m=" + std::to_string(m);
  e.n = n;
  std::mt19937 rng(seed);
  for (int64_t k = 0; k < m; k++) {
    int32_t a = (int32_t)(rng() % n), b = (int32_t)(rng() % n);
    if (a != b) e.u.push_back(a), e.v.push_back(b);
  }
  return e;
}

// nnz(L) including the diagonal for the ordering perm (perm[k] = node eliminated k-th).
int64_t fill(const cs_di *A, const std::vector<int32_t> &perm) {
  std::vector<int> pinv(perm.size());
  for (size_t k = 0; k < perm.size(); k++) pinv[perm[k]] = (int)k;
  return lyraxtest::factorfill(A, pinv.data());
}

void printsink(void *, const char *text) { fputs(text, stdout); }

double seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char **argv) {
  int32_t workers = argc > 1 ? atoi(argv[1]) : (int32_t)std::thread::hardware_concurrency();
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  // Instances named on the command line after the worker count (e.g. "random3"), else all.
  std::vector<Edges> all = {grid(300, 300, 1), grid(1000, 1000, 1), grid(30, 30, 30), grid(60, 60, 60),
                            randomgraph(100000, 100000, 1), randomgraph(100000, 300000, 2),
                            randomgraph(500000, 1000000, 3)};
  const char *names[] = {"grid300", "grid1000", "grid30", "grid60", "random1", "random2", "random3"};
  sysenv_addsink(sys, 0, nullptr, printsink);
  std::vector<Edges> cases;
  bool timing = false, trace = false, check = false, named = false;
  for (int a = 2; a < argc; a++) {
    if (std::string(argv[a]) == "timing")
      timing = true;
    else if (std::string(argv[a]) == "check")
      check = true;
    else if (std::string(argv[a]) == "trace")
      trace = true;
    else
      named = true;
  }
  for (size_t k = 0; k < all.size(); k++) {
    bool want = !named;
    for (int a = 2; a < argc; a++) want = want || std::string(argv[a]) == names[k];
    if (want) cases.push_back(all[k]);
  }
  printf("%-26s %9s %13s %13s %13s %7s %7s %7s %8s %8s %8s %8s %8s %s\n", "instance", "nodes", "nnzL lyrax",
         "nnzL par", "nnzL METIS", "ratio", "par", "mlf", "t lyrax", "t par", "t METIS", "cpu lyr", "cpu MET", "kept");
  fflush(stdout);
  for (Edges &e : cases) {
    if (const char *seed = getenv("BENCH_ND_RELABEL")) {
      std::vector<int32_t> relabel(e.n);
      for (int32_t i = 0; i < e.n; i++) relabel[i] = i;
      std::mt19937 rng((uint32_t)atoi(seed));
      std::shuffle(relabel.begin(), relabel.end(), rng);
      for (int32_t &x : e.u) x = relabel[x];
      for (int32_t &x : e.v) x = relabel[x];
    }
    graph *g = graph_fromedges(sys, e.n, (int64_t)e.u.size(), e.u.data(), e.v.data(), 1);
    // The factorization gives every node room for its degree + 1.
    graph *h = graph_permute(g, nullptr, 1);
    graph_destroy(&g);
    // Upper triangle with diagonal for CXSparse, and METIS's adjacency.
    cs_di *T = cs_di_spalloc(e.n, e.n, h->numadj / 2 + e.n, 1, 1);
    std::vector<idx_t> xadj(e.n + 1), adjncy;
    for (int32_t j = 0; j < e.n; j++) {
      cs_di_entry(T, j, j, 1.0);
      xadj[j] = (idx_t)adjncy.size();
      for (int32_t q = 0; q < h->adjsize[j]; q++) {
        int32_t i = h->adj[h->adjstart[j] + q];
        adjncy.push_back(i);
        if (i < j) cs_di_entry(T, i, j, 1.0);
      }
    }
    xadj[e.n] = (idx_t)adjncy.size();
    cs_di *A = cs_di_compress(T);
    cs_di_spfree(T);

    std::vector<int32_t> perm(e.n), permpar(e.n);
    graphparopt opt;
    graphparstat stat;
    graphpar_optinit(&opt);
    if (const char *k = getenv("BENCH_ND_KLBADMOVES")) opt.klbadmoves = atoi(k);
    graphpar_statinit(sys, &stat);
    if (trace) {
      opt.msglevel = 1;
      opt.msgflags = 2 + 8;
    }
    parallel_setnumworkers(1);
    auto t0 = std::chrono::steady_clock::now();
    double c0 = benchtime_cpu();
    int32_t rc = graphpar_ndorder(h, &stat, &opt, perm.data());
    double cl = benchtime_cpu() - c0;
    double tl = seconds(t0);
    bool kept = stat.numcomp > 0;  // the dissection ran (the fill test did not keep the plain ordering)
    if (timing) {
      graphpar_printsummary(sys, &stat);
      graphpar_printtiming(sys, &stat);
    }
    if (check) {
      uint64_t hash = 1469598103934665603ull;  // FNV-1a over the permutation
      for (int32_t v : perm) hash = (hash ^ (uint32_t)v) * 1099511628211ull;
      printf("%-26s rc %d perm hash %016llx cpu %.3f s\n", e.name.c_str(), rc, (unsigned long long)hash, cl);
      fflush(stdout);
      cs_di_spfree(A);
      graph_destroy(&h);
      continue;
    }
    graphpar_statinit(sys, &stat);
    opt.msglevel = 0;
    opt.parallel = 1;
    parallel_setnumworkers(workers);
    t0 = std::chrono::steady_clock::now();
    int32_t rc2 = graphpar_ndorder(h, &stat, &opt, permpar.data());
    double tp = seconds(t0);

    // The factorization's own minimum local fill ordering, which it keeps
    // when its fill is smaller than the dissection's.
    std::vector<int32_t> mlf(e.n);
    int32_t rc3 = graphpar_mdorder(h, &stat, nullptr, mlf.data());
    std::vector<idx_t> mperm(e.n), miperm(e.n);
    idx_t nv = e.n;
    t0 = std::chrono::steady_clock::now();
    c0 = benchtime_cpu();
    int mrc = METIS_NodeND(&nv, xadj.data(), adjncy.data(), nullptr, nullptr, mperm.data(), miperm.data());
    double cm = benchtime_cpu() - c0;
    double tm = seconds(t0);
    std::vector<int32_t> mp(mperm.begin(), mperm.end());
    if (rc || rc2 || rc3 || mrc != METIS_OK) {
      printf("%-26s failed: %d %d %d %d\n", e.name.c_str(), rc, rc2, rc3, mrc);
    } else {
      int64_t fl = fill(A, perm), fp = fill(A, permpar), fm = fill(A, mp), fb = fill(A, mlf);
      printf("%-26s %9d %13lld %13lld %13lld %7.3f %7.3f %7.3f %8.2f %8.2f %8.2f %8.2f %8.2f %s\n", e.name.c_str(),
             e.n, (long long)fl, (long long)fp, (long long)fm, (double)fl / (double)fm, (double)fp / (double)fm,
             (double)fb / (double)fm, tl, tp, tm, cl, cm, kept ? "dissection" : "minimum local fill");
    }
    fflush(stdout);
    cs_di_spfree(A);
    graph_destroy(&h);
  }
  sysenv_delete(&sys);
  return 0;
}
