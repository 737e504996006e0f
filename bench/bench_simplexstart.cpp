// Where the dual simplex's iterations go after presolve, on the Netlib LPs. Per LP:
//   - ours: DUAL_SIMPLEX with presolve, the size it starts on (LRX_IINF_SIM_NUMCON and
//     LRX_IINF_SIM_NUMVAR, after presolve and compression), its iterations and, of them, the
//     iterations taken while dual infeasible (LRX_IINF_SIM_DUAL_INF_ITER);
//   - "nopre": the same with presolve off;
//   - CLP's presolved model (ClpPresolve with its default passes): its size, and the iterations
//     of our DUAL_SIMPLEX without presolve on it ("ours on clp's"), read back from an MPS file
//     that CLP writes with full precision;
//   - our reduced problem ("Reduce" with the settings of a cold dual simplex solve, row costs
//     folded into the column costs as the simplex driver folds them): the iterations of our
//     DUAL_SIMPLEX without presolve on it ("ours on ours", close to "ours") and of CLP's dual
//     simplex without presolve ("clp on ours");
//   - CLP's own initialSolve with its dual simplex and presolve, and CLP's dual simplex on its
//     own presolved model ("clp on clp's").
// "ours on clp's" against "ours" and "clp on ours" against "clp on clp's" separate the two
// causes of a high count: the problem our presolve hands over, and the dual simplex on a given
// problem. Iteration counts do not depend on the load of the machine; no times are taken. A
// run of ours that does not end optimal at 1e-6 relative to optima.tsv prints FAILED and is
// left out of the geometric means (the reduced problems lose the objective constant, so only
// their status counts).
//
//   OPENBLAS_NUM_THREADS=1 build/bench/bench/bench_simplexstart [netlib dir [problem...]]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "lyrax.h"
#include "presolvebench.h"
#include "support/netlibopt.h"

#ifdef LYRAX_BENCH_LIBCLP
#include <ClpPresolve.hpp>
#include <ClpSimplex.hpp>
#include <ClpSolve.hpp>
#endif

namespace {

struct Run {
  bool ok = false;
  int m = 0, n = 0, iters = 0, infiters = 0;
};

double relerror(double f, double want) { return std::fabs(f - want) / std::fmax(1.0, std::fabs(want)); }

// Our dual simplex on a file whose optimum is want (the Netlib files are read as strict MPS),
// or, when lp is given, on that problem, which only has to end optimal.
Run dual(const std::string &file, bool strict, bool presolve, double want, const Lp *lp = nullptr) {
  Run r;
  LRXenv_t env = nullptr;
  LRXtask_t t = nullptr;
  if (LRX_makeenv(&env, nullptr) || LRX_maketask(env, 0, 0, &t)) return r;
  if (strict) LRX_putintparam(t, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT);
  bool loaded = false;
  if (lp) {
    loaded = LRX_appendcons(t, lp->m) == 0 && LRX_appendvars(t, lp->n) == 0;
    for (int32_t i = 0; loaded && i < lp->m; i++)
      loaded = LRX_putconbound(t, i, lp->bkc[i], haslo(lp->bkc[i]) ? lp->blc[i] : 0.0,
                               hasup(lp->bkc[i]) ? lp->buc[i] : 0.0) == 0;
    std::vector<int32_t> sub;
    std::vector<double> val;
    for (int32_t j = 0; loaded && j < lp->n; j++) {
      sub.clear(), val.clear();
      for (auto [i, v] : lp->cols[j]) sub.push_back(i), val.push_back(v);
      loaded = LRX_putvarbound(t, j, lp->bkx[j], haslo(lp->bkx[j]) ? lp->blx[j] : 0.0,
                               hasup(lp->bkx[j]) ? lp->bux[j] : 0.0) == 0 &&
               LRX_putcj(t, j, lp->c[j]) == 0 &&
               LRX_putacol(t, j, (int32_t)sub.size(), sub.data(), val.data()) == 0;
    }
  } else {
    loaded = LRX_readdata(t, file.c_str()) == 0;
  }
  if (loaded) {
    LRX_putintparam(t, LRX_IPAR_OPTIMIZER, LRX_OPTIMIZER_DUAL_SIMPLEX);
    LRX_putintparam(t, LRX_IPAR_PRESOLVE_USE, presolve ? LRX_PRESOLVE_MODE_FREE : LRX_PRESOLVE_MODE_OFF);
    LRXrescodee trm = LRX_RES_OK;
    if (LRX_optimizetrm(t, &trm) == LRX_RES_OK) {
      int a = 0, b = 0, bi = 0, ai = 0, solsta = 0;
      double f = 0.0;
      LRX_getintinf(t, LRX_IINF_SIM_PRIMAL_ITER, &a);
      LRX_getintinf(t, LRX_IINF_SIM_DUAL_ITER, &b);
      LRX_getintinf(t, LRX_IINF_SIM_PRIMAL_INF_ITER, &ai);
      LRX_getintinf(t, LRX_IINF_SIM_DUAL_INF_ITER, &bi);
      LRX_getintinf(t, LRX_IINF_SIM_NUMCON, &r.m);
      LRX_getintinf(t, LRX_IINF_SIM_NUMVAR, &r.n);
      LRX_getsolsta(t, LRX_SOL_BAS, &solsta);
      LRX_getprimalobj(t, LRX_SOL_BAS, &f);
      r.iters = a + b;
      r.infiters = bi;
      r.ok = solsta == LRX_SOL_STA_OPTIMAL && (lp || relerror(f, want) <= 1e-6);
    }
  }
  LRX_deletetask(&t);
  LRX_deleteenv(&env);
  return r;
}

#ifdef LYRAX_BENCH_LIBCLP
// CLP's dual simplex without presolve on an LP of plain arrays; its iterations, -1 when it does
// not end optimal.
int clpdual(const Lp &lp) {
  std::vector<int> start(1, 0), index;
  std::vector<double> value, collb, colub, rowlb, rowub;
  for (int32_t j = 0; j < lp.n; j++) {
    for (auto [i, v] : lp.cols[j]) index.push_back(i), value.push_back(v);
    start.push_back((int)index.size());
    collb.push_back(haslo(lp.bkx[j]) ? lp.blx[j] : -COIN_DBL_MAX);
    colub.push_back(hasup(lp.bkx[j]) ? lp.bux[j] : COIN_DBL_MAX);
  }
  for (int32_t i = 0; i < lp.m; i++) {
    rowlb.push_back(haslo(lp.bkc[i]) ? lp.blc[i] : -COIN_DBL_MAX);
    rowub.push_back(hasup(lp.bkc[i]) ? lp.buc[i] : COIN_DBL_MAX);
  }
  ClpSimplex model;
  model.setLogLevel(0);
  model.loadProblem(lp.n, lp.m, start.data(), index.data(), value.data(), collb.data(), colub.data(), lp.c.data(),
                    rowlb.data(), rowub.data());
  model.dual();
  return model.isProvenOptimal() ? model.numberIterations() : -1;
}
#endif

struct Mean {
  double sum = 0.0;
  int count = 0;
  void add(int a, int b) { sum += std::log((a + 1.0) / (b + 1.0)), count++; }
  double value() const { return count ? std::exp(sum / count) : 0.0; }
};

}  // namespace

int main(int argc, char **argv) {
#ifndef LYRAX_BENCH_LIBCLP
  (void)argc, (void)argv;
  std::printf("bench_simplexstart needs libClp (coinor-libclp-dev) to presolve with CLP\n");
  return 0;
#else
  const std::string dir = argc > 1 ? argv[1] : "../shared/data/netlib";
  char tmpl[] = "/tmp/lyraxstart_XXXXXX";
  const int fd = mkstemp(tmpl);
  if (fd < 0) return 1;
  close(fd);
  const std::string mps = std::string(tmpl) + ".mps";
  std::printf("%-9s | %5s %5s %6s %5s | %6s | %6s %6s | %5s %5s %6s %6s | %6s\n", "problem", "rows", "cols", "ours",
              "inf", "nopre", "o on o", "c on o", "clp r", "clp c", "o on c", "c on c", "clp");
  Mean vsclp, vscross, crossvsclp, clponours;
  for (const lyraxtest::NetlibInstance &lp : lyraxtest::netlib_optima(dir + "/optima.tsv")) {
    const std::string &name = lp.name;
    const double want = lp.optimum;
    if (argc > 2 && std::find(argv + 2, argv + argc, name) == argv + argc) continue;
    const std::string file = dir + "/" + name + ".mps.gz";
    const Run a = dual(file, true, true, want), b = dual(file, true, false, want);
    Lp given, reduced;
    Run oo;
    int co = -1, cc = -1;
    if (lyraxtest::readlp(file, given, true) && ours(given, true, &reduced).ok) {
      oo = dual("", false, false, 0.0, &reduced);
      co = clpdual(reduced);
    }
    ClpSimplex model;
    model.setLogLevel(0);
    int clpiters = 0, clpm = 0, clpn = 0;
    bool clpok = false;
    Run cross;
    if (model.readMps(file.c_str()) == 0) {
      {
        ClpSimplex copy(model);
        ClpPresolve pinfo;
        ClpSimplex *reduced = pinfo.presolvedModel(copy, 1e-8, false, 5);
        if (reduced) {
          reduced->setLogLevel(0);
          clpm = reduced->numberRows(), clpn = reduced->numberColumns();
          // Full precision (format 1); the objective offset goes into the file as the
          // objective's constant.
          if (reduced->writeMps(mps.c_str(), 1, 2) == 0) cross = dual(mps, false, false, want);
          reduced->dual();
          if (reduced->isProvenOptimal()) cc = reduced->numberIterations();
          delete reduced;
        }
      }
      ClpSolve options;
      options.setSolveType(ClpSolve::useDual);
      options.setPresolveType(ClpSolve::presolveOn);
      model.initialSolve(options);
      clpiters = model.numberIterations();
      clpok = model.isProvenOptimal() && relerror(model.objectiveValue(), want) <= 1e-6;
    }
    auto it = [](const Run &o) { return o.ok ? std::to_string(o.iters) : std::string("FAILED"); };
    auto n = [](int k) { return k >= 0 ? std::to_string(k) : std::string("FAILED"); };
    std::printf("%-9s | %5d %5d %6s %5d | %6s | %6s %6s | %5d %5d %6s %6s | %6s\n", name.c_str(), a.m, a.n,
                it(a).c_str(), a.infiters, it(b).c_str(), it(oo).c_str(), n(co).c_str(), clpm, clpn,
                it(cross).c_str(), n(cc).c_str(), clpok ? std::to_string(clpiters).c_str() : "FAILED");
    std::fflush(stdout);
    if (a.ok && clpok) vsclp.add(a.iters, clpiters);
    if (a.ok && cross.ok) vscross.add(a.iters, cross.iters);
    if (cross.ok && clpok) crossvsclp.add(cross.iters, clpiters);
    if (co >= 0 && cc >= 0) clponours.add(co, cc);
  }
  std::remove(tmpl);
  std::remove(mps.c_str());
  std::printf("geometric means of the (iterations + 1) ratios: ours/clp %.3f over %d LPs, ours/ours on clp's %.3f "
              "over %d, ours on clp's/clp %.3f over %d, clp on ours/clp on clp's %.3f over %d\n",
              vsclp.value(), vsclp.count, vscross.value(), vscross.count, crossvsclp.value(), crossvsclp.count,
              clponours.value(), clponours.count);
  return 0;
#endif
}
