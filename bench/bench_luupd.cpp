// Basis updates of the LU against refactorizing every step, single thread.
// Instances: the optimal bases of the Netlib LPs that CLP's dual simplex
// writes (`clp <file> -dualsimplex -basisOut <f>`, coinor-clp). From each, a
// sequence of replacements as a simplex makes them: a random nonbasic column
// of [A, -I] enters where its spike entry is at least a tenth of the largest.
// A step is: the sparse solve of the entering column, the update (or, at
// status 13, 14 or 23, a refactorization) and the transposed solve of the
// leaving position's unit vector. The same bases are then solved by
// refactorizing at every step: ours (reset + column load + factor) and KLU
// (klu_analyze + klu_factor, a pattern change needing both), each with the
// two solves. Prints per instance the time per step of each and the number
// of refactorizations that the update asked for (the work rule's 23, and 13
// or 14), and the geometric means of the ratios.
// Usage: bench_luupd [netlib dir] [name filter] [steps]
#include <klu.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <unistd.h>

#include "cpub/sysenv.h"
#include "lu/lubslv.h"
#include "lu/ludat.h"
#include "lu/lufac.h"
#include "lu/lufslv.h"
#include "lu/luupd.h"
#include "lyrax.h"
#include "lubench.h"
#include "netlibbasis.h"

namespace {

using Col = std::vector<std::pair<int32_t, double>>;

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Inst {
  std::string name;
  int32_t m = 0;
  std::vector<Col> acols;
  std::vector<int32_t> head;  // items: k < m slack -e_k, m + j column j
  std::vector<Col> slacks;    // -e_k, kept so that loading a column copies nothing
};

bool netlibbasis(const std::string &file, Inst &b) {
  if (!benchnetlib_optimalbasis(file, b.m, b.acols, b.head)) return false;
  for (int32_t k = 0; k < b.m; k++) b.slacks.push_back({{k, -1.0}});
  for (auto &c : b.acols)
    c.erase(std::remove_if(c.begin(), c.end(), [](const std::pair<int32_t, double> &e) { return e.second == 0.0; }),
            c.end());
  return true;
}

const Col &column(const Inst &b, int32_t k) { return k < b.m ? b.slacks[k] : b.acols[k - b.m]; }

// Ours with the update: a factor kept, work arrays sized once.
struct Ours : BenchLu {
  const Inst &b;
  explicit Ours(const Inst &inst) : BenchLu(inst.m), b(inst) {}
  int32_t factor(const std::vector<int32_t> &h) {
    return BenchLu::factor(h, [&](int32_t k) -> const Col & { return column(b, k); }) ? 0 : 1;
  }
  // Sparse forward solve of item e into (y, outl, count).
  int32_t ftran(int32_t e) { return BenchLu::ftran(column(b, e)); }
};

struct Step {
  int32_t e, p;
};

struct Result {
  bool ok = false;
  int32_t steps = 0, advised = 0, failed = 0;
  double upd = 0, ours = 0, klu = 0;
};

Result run(const Inst &b, int32_t nsteps, uint32_t seed) {
  Result res;
  const int32_t m = b.m, nitems = m + (int32_t)b.acols.size();
  Ours o(b);
  std::vector<int32_t> head = b.head;
  if (o.factor(head)) return res;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> item(0, nitems - 1);
  std::vector<char> basic(nitems, 0);
  for (int32_t k : head) basic[k] = 1;
  std::vector<Step> seq;
  std::vector<std::vector<int32_t>> heads;
  double t0 = now();
  for (int32_t s = 0; s < nsteps; s++) {
    int32_t e;
    do e = item(rng);
    while (basic[e]);
    const int32_t nz = o.ftran(e);
    double big = 0;
    for (int32_t a = 0; a < nz; a++) big = std::max(big, std::fabs(o.y[o.outl[a]]));
    std::vector<int32_t> cand;
    for (int32_t a = 0; a < nz; a++)
      if (std::fabs(o.y[o.outl[a]]) >= 0.1 * big && big > 1e-9) cand.push_back(o.outl[a]);
    for (int32_t a = 0; a < nz; a++) o.y[o.outl[a]] = 0.0;
    if (cand.empty()) continue;
    std::sort(cand.begin(), cand.end());
    const int32_t p = cand[(size_t)rng() % cand.size()];
    // The update: the entering column as it stands in the basis.
    int32_t unz = 0;
    for (auto &t : column(b, e)) {
      if (o.x[t.first] == 0.0) o.list[unz++] = t.first;
      o.x[t.first] += t.second;
    }
    const int32_t st = luupd_replacecolumn(o.lu, p, p, &unz, o.x.data(), o.list.data(), (int64_t)o.w1.size(),
                                           o.w1.data(), (int64_t)o.w2.size(), o.w2.data(), (int64_t)o.w3.size(),
                                           o.w3.data());
    if (st != LU_UNSTABLE) {
      basic[head[p]] = 0;
      head[p] = e;
      basic[e] = 1;
    }
    if (st == LU_REFACTOR) res.advised++;
    if (st == LU_UNSTABLE || st == LU_UPDNOSTORE) res.failed++;
    if (st != LU_OK && o.factor(head)) return res;
    o.btran(p);
    seq.push_back({e, p});
    heads.push_back(head);
  }
  res.upd = (now() - t0) / std::max<size_t>(1, seq.size());
  res.steps = (int32_t)seq.size();
  // Refactorizing every step on the same bases (a sample of at most 100).
  const size_t sample = std::min<size_t>(100, heads.size());
  t0 = now();
  for (size_t s = 0; s < sample; s++) {
    if (o.factor(heads[s])) return res;
    const int32_t nz = o.ftran(seq[s].e);
    for (int32_t a = 0; a < nz; a++) o.y[o.outl[a]] = 0.0;
    o.btran(seq[s].p);
  }
  res.ours = (now() - t0) / std::max<size_t>(1, sample);
  klu_common c;
  klu_defaults(&c);
  std::vector<double> rhs(m);
  t0 = now();
  for (size_t s = 0; s < sample; s++) {
    std::vector<int32_t> cp(1, 0), ci;
    std::vector<double> cx;
    for (int32_t q = 0; q < m; q++) {
      Col col = column(b, heads[s][q]);
      std::sort(col.begin(), col.end());
      for (auto &e : col) {
        ci.push_back(e.first);
        cx.push_back(e.second);
      }
      cp.push_back((int32_t)ci.size());
    }
    klu_symbolic *sy = klu_analyze(m, cp.data(), ci.data(), &c);
    klu_numeric *nu = sy ? klu_factor(cp.data(), ci.data(), cx.data(), sy, &c) : nullptr;
    if (!nu) {
      if (sy) klu_free_symbolic(&sy, &c);
      return res;
    }
    std::fill(rhs.begin(), rhs.end(), 0.0);
    for (auto &e : column(b, seq[s].e)) rhs[e.first] += e.second;
    klu_solve(sy, nu, m, 1, rhs.data(), &c);
    std::fill(rhs.begin(), rhs.end(), 0.0);
    rhs[seq[s].p] = 1.0;
    klu_tsolve(sy, nu, m, 1, rhs.data(), &c);
    klu_free_numeric(&nu, &c);
    klu_free_symbolic(&sy, &c);
  }
  res.klu = (now() - t0) / std::max<size_t>(1, sample);
  res.ok = true;
  return res;
}

struct Mean {
  double s = 0;
  int n = 0;
  void add(double v) {
    s += std::log(v);
    n++;
  }
  double get() const { return n ? std::exp(s / n) : 0.0; }
};

}  // namespace

int main(int argc, char **argv) {
  const std::string dir = argc > 1 ? argv[1] : "../shared/data/netlib";
  const std::string filter = argc > 2 ? argv[2] : "";
  const int32_t steps = argc > 3 ? atoi(argv[3]) : 500;
  std::vector<std::string> files;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      std::string f = e->d_name;
      if (f.size() > 7 && f.substr(f.size() - 7) == ".mps.gz" && f.find(filter) != std::string::npos)
        files.push_back(f);
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  printf("%-12s %7s %6s | %10s %10s %10s | %7s %7s\n", "instance", "m", "steps", "update", "refactor", "klu",
         "asked23", "13/14");
  Mean vo, vk;
  int32_t total23 = 0, totalsteps = 0;
  for (auto &f : files) {
    Inst b;
    b.name = f.substr(0, f.size() - 7);
    if (!netlibbasis(dir + "/" + f, b)) continue;
    Result r = run(b, steps, 7);
    if (!r.ok) {
      printf("%-12s %7d   (skipped: a factorization failed)\n", b.name.c_str(), b.m);
      continue;
    }
    printf("%-12s %7d %6d | %10.2e %10.2e %10.2e | %7d %7d\n", b.name.c_str(), b.m, r.steps, r.upd, r.ours, r.klu,
           r.advised, r.failed);
    fflush(stdout);
    vo.add(r.upd / r.ours);
    vk.add(r.upd / r.klu);
    total23 += r.advised;
    totalsteps += r.steps;
  }
  printf("\ngeometric means over %d instances (seconds per step):\n", vo.n);
  printf("  update step  %6.3f x refactorizing (ours)   %6.3f x refactorizing (KLU)\n", vo.get(), vk.get());
  printf("  refactorizations asked by the work rule: %d in %d steps\n", total23, totalsteps);
  return 0;
}
