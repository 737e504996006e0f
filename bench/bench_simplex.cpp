// The simplex optimizers through LRX_optimize on the Netlib LPs beside CLP:
// DUAL_SIMPLEX beside CLP's dual simplex and PRIMAL_SIMPLEX beside its primal
// simplex, both sides with their default presolve and then both with presolve
// off, and FREE_SIMPLEX as a further column. Per LP: both wall times, their
// ratio, both process CPU times, their ratio, both iteration counts and the
// relative errors of both objectives against optima.tsv (a run that is not
// optimal at 1e-6 relative counts as a failure and is left out of the means).
// Summary per pair: the geometric means of the time ratios and the shifted
// geometric means (shift 10 ms) of both sides. Each time is the median of
// three runs after an untimed one.
//
// With libClp (coinor-libclp-dev) CLP runs in this process: the file is read
// untimed, then ClpSimplex::initialSolve with the chosen method and presolve
// on or off (its presolve, simplex and postsolve) is timed with the same
// clocks that time LRX_optimize. Without it the bench runs the `clp` command
// and reads its "Optimal objective ... iterations time T" line; T is CPU
// time and counts in steps of about 10 ms, and it fills both CLP columns.
//
// Run from the worktree with one BLAS thread (idle BLAS threads spin and
// would count in the process CPU time of both sides):
//   OPENBLAS_NUM_THREADS=1 build/rel/bench/bench_simplex [netlib dir [problem...]]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "benchtime.h"
#include "lyrax.h"
#include "support/netlibopt.h"

#ifdef LYRAX_BENCH_LIBCLP
#include <ClpSimplex.hpp>
#include <ClpSolve.hpp>
#else
#include <regex>
#endif

namespace {

struct Run {
  bool ok = false;
  int iters = 0;
  double secs = 0.0, cpu = 0.0, relerr = 0.0;
};

enum class Method { none, dual, primal };

double relerror(double f, double want) { return std::fabs(f - want) / std::fmax(1.0, std::fabs(want)); }

// Times one call with the wall clock and the process's CPU clock.
template <typename Call>
void timed(Run &r, Call call) {
  const double w0 = benchtime_now(), c0 = benchtime_cpu();
  call();
  r.secs = benchtime_now() - w0;
  r.cpu = benchtime_cpu() - c0;
}

// The median wall and CPU time of three runs of once(), which returns a Run:
// on a shared machine a single run catches the load of others. An untimed
// run comes first: the first solves of a process fault in the pages its heap
// grows into (our side runs first on every LP, so CLP ran on a heap our runs
// had grown), which on the LPs of a few milliseconds weighed more than the
// solve's own difference.
template <typename Once>
Run median3(Once once) {
  const Run warm = once();
  if (!warm.ok) return warm;
  Run r[3];
  for (Run &k : r) {
    k = once();
    if (!k.ok) return k;
  }
  double cpu[3] = {r[0].cpu, r[1].cpu, r[2].cpu};
  std::sort(cpu, cpu + 3);
  std::sort(r, r + 3, [](const Run &a, const Run &b) { return a.secs < b.secs; });
  r[1].cpu = cpu[1];
  return r[1];
}

// One cold solve: the time of LRX_optimizetrm, our iterations the primal and
// dual simplex iterations.
Run oursonce(const std::string &file, int opt, bool presolve, double want) {
  Run r;
  LRXenv_t env = nullptr;
  LRXtask_t t = nullptr;
  if (LRX_makeenv(&env, nullptr) || LRX_maketask(env, 0, 0, &t)) return r;
  LRX_putintparam(t, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT);
  if (LRX_readdata(t, file.c_str()) == 0) {
    LRX_putintparam(t, LRX_IPAR_OPTIMIZER, opt);
    LRX_putintparam(t, LRX_IPAR_PRESOLVE_USE, presolve ? LRX_PRESOLVE_MODE_FREE : LRX_PRESOLVE_MODE_OFF);
    LRXrescodee trm = LRX_RES_OK, res = LRX_RES_OK;
    timed(r, [&] { res = LRX_optimizetrm(t, &trm); });
    if (res == LRX_RES_OK) {
      int a = 0, b = 0, solsta = 0;
      double f = 0.0;
      LRX_getintinf(t, LRX_IINF_SIM_PRIMAL_ITER, &a);
      LRX_getintinf(t, LRX_IINF_SIM_DUAL_ITER, &b);
      LRX_getsolsta(t, LRX_SOL_BAS, &solsta);
      LRX_getprimalobj(t, LRX_SOL_BAS, &f);
      r.iters = a + b;
      r.relerr = relerror(f, want);
      r.ok = solsta == LRX_SOL_STA_OPTIMAL && r.relerr <= 1e-6;
    }
  }
  LRX_deletetask(&t);
  LRX_deleteenv(&env);
  return r;
}

#ifdef LYRAX_BENCH_LIBCLP
Run clponce(const std::string &file, Method method, bool presolve, double want) {
  Run r;
  ClpSimplex model;
  model.setLogLevel(0);
  if (model.readMps(file.c_str()) != 0) return r;
  ClpSolve options;
  options.setSolveType(method == Method::dual ? ClpSolve::useDual : ClpSolve::usePrimal);
  options.setPresolveType(presolve ? ClpSolve::presolveOn : ClpSolve::presolveOff);
  timed(r, [&] { model.initialSolve(options); });
  r.iters = model.numberIterations();
  r.relerr = relerror(model.objectiveValue(), want);
  r.ok = model.isProvenOptimal() && r.relerr <= 1e-6;
  return r;
}
#else
Run clponce(const std::string &file, Method method, bool presolve, double want) {
  Run r;
  if (file.find('\'') != std::string::npos) return r;
  const std::string cmd = "clp '" + file + "'" + (presolve ? "" : " -presolve off") +
                          (method == Method::dual ? " -dualsimplex" : " -primalsimplex") + " 2>&1";
  FILE *pipe = popen(cmd.c_str(), "r");
  if (!pipe) return r;
  std::string out;
  char buf[4096];
  while (fgets(buf, sizeof buf, pipe)) out += buf;
  pclose(pipe);
  std::smatch mt;
  if (!std::regex_search(out, mt, std::regex("Optimal objective ([-+0-9.eE]+) - ([0-9]+) iterations time ([0-9.]+)")))
    return r;
  r.relerr = relerror(std::atof(mt[1].str().c_str()), want);
  r.iters = std::atoi(mt[2].str().c_str());
  r.secs = r.cpu = std::atof(mt[3].str().c_str());
  r.ok = r.relerr <= 1e-6;
  return r;
}
#endif

struct Mean {
  double logratio = 0.0, logours = 0.0, logclp = 0.0;
  void add(double ours, double clp, double shift) {
    logratio += std::log(std::fmax(ours, 1e-3) / std::fmax(clp, 1e-3));
    logours += std::log(ours + shift);
    logclp += std::log(clp + shift);
  }
};

struct Pair {
  const char *name;
  int opt;
  bool presolve;
  Method clp;
  Mean wall, cpu;
  int counted = 0;
  std::vector<std::string> failures, clpfailures;
};

double ratio(double ours, double clp) { return std::fmax(ours, 1e-3) / std::fmax(clp, 1e-3); }

}  // namespace

int main(int argc, char **argv) {
  const std::string dir = argc > 1 ? argv[1] : "../shared/data/netlib";
  Pair pairs[] = {{"dual, presolve", LRX_OPTIMIZER_DUAL_SIMPLEX, true, Method::dual},
                  {"primal, presolve", LRX_OPTIMIZER_PRIMAL_SIMPLEX, true, Method::primal},
                  {"dual, no presolve", LRX_OPTIMIZER_DUAL_SIMPLEX, false, Method::dual},
                  {"primal, no presolve", LRX_OPTIMIZER_PRIMAL_SIMPLEX, false, Method::primal},
                  {"free, presolve", LRX_OPTIMIZER_FREE_SIMPLEX, true, Method::none}};
#ifdef LYRAX_BENCH_LIBCLP
  std::printf("CLP: libClp in this process\n");
#else
  std::printf("CLP: the clp command (its reported time in both CLP columns)\n");
#endif
  std::printf("%-10s", "problem");
  for (const Pair &p : pairs)
    std::printf(" | %-19s %7s %7s %6s %7s %7s %6s %7s %7s %7s", p.name, "s", "clp s", "ratio", "cpu", "clp cpu",
                "ratio", "it", "clp it", "clp err");
  std::printf("\n");
  const double shift = 0.01;
  for (const lyraxtest::NetlibInstance &lp : lyraxtest::netlib_optima(dir + "/optima.tsv")) {
    const std::string &name = lp.name;
    const double want = lp.optimum;
    if (argc > 2 && std::find(argv + 2, argv + argc, name) == argv + argc) continue;
    const std::string file = dir + "/" + name + ".mps.gz";
    std::printf("%-10s", name.c_str());
    for (Pair &p : pairs) {
      const Run a = median3([&] { return oursonce(file, p.opt, p.presolve, want); });
      const Run b =
          p.clp != Method::none ? median3([&] { return clponce(file, p.clp, p.presolve, want); }) : Run{};
      const bool both = a.ok && b.ok;
      std::printf(" | %-8s %7.1e %7.3f %7.3f %6.2f %7.3f %7.3f %6.2f %7d %7d %7.1e", a.ok ? "ok" : "FAILED",
                  a.relerr, a.secs, b.secs, both ? ratio(a.secs, b.secs) : 0.0, a.cpu, b.cpu,
                  both ? ratio(a.cpu, b.cpu) : 0.0, a.iters, b.iters, b.relerr);
      if (!a.ok) p.failures.push_back(name);
      if (p.clp != Method::none && !b.ok) p.clpfailures.push_back(name);
      if (a.ok && (p.clp == Method::none || b.ok)) {
        p.wall.add(a.secs, b.secs, shift);
        p.cpu.add(a.cpu, b.cpu, shift);
        p.counted++;
      }
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  for (const Pair &p : pairs) {
    if (p.counted == 0) continue;
    const double n = p.counted;
    std::printf("%-20s over %2d LPs: shifted geometric mean %.4f s (cpu %.4f s)", p.name, p.counted,
                std::exp(p.wall.logours / n) - shift, std::exp(p.cpu.logours / n) - shift);
    if (p.clp != Method::none)
      std::printf(", clp %.4f s (cpu %.4f s), geometric mean of the ratios %.3f (cpu %.3f)",
                  std::exp(p.wall.logclp / n) - shift, std::exp(p.cpu.logclp / n) - shift,
                  std::exp(p.wall.logratio / n), std::exp(p.cpu.logratio / n));
    std::printf("; failures:");
    for (const std::string &f : p.failures) std::printf(" %s", f.c_str());
    if (p.clp != Method::none) {
      std::printf("; clp failures:");
      for (const std::string &f : p.clpfailures) std::printf(" %s", f.c_str());
    }
    std::printf("\n");
  }
  return 0;
}
