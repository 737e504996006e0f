// The simplex optimizers through LRX_optimize on the Netlib LPs beside CLP
// (coinor-clp): DUAL_SIMPLEX beside `clp <f> -dualsimplex` and
// PRIMAL_SIMPLEX beside `clp <f> -primalsimplex`, both sides with their
// default presolve and then both with presolve off, and FREE_SIMPLEX as a
// further column. Per LP: both times, their ratio, both iteration counts and
// the relative error of our objective against optima.tsv (a run that is not
// optimal at 1e-6 relative counts as a failure and is left out of the means).
// Summary per pair: the geometric mean of the time ratios and the shifted
// geometric means (shift 10 ms) of both sides. Both sides' times are the
// medians of three runs.
//
// Run from the worktree: bench_simplex [netlib dir [problem]].
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "lyrax.h"

namespace {

struct Run {
  bool ok = false;
  int iters = 0;
  double secs = 0.0, relerr = 0.0;
};

// One cold solve: our time is LRX_DINF_OPTIMIZER_TIME, our iterations the
// primal and dual simplex iterations.
Run oursonce(const std::string &file, int opt, bool presolve, double want) {
  Run r;
  LRXenv_t env = nullptr;
  LRXtask_t t = nullptr;
  if (LRX_makeenv(&env, nullptr) || LRX_maketask(env, 0, 0, &t)) return r;
  LRX_putintparam(t, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT);
  if (LRX_readdata(t, file.c_str()) == 0) {
    LRX_putintparam(t, LRX_IPAR_OPTIMIZER, opt);
    LRX_putintparam(t, LRX_IPAR_PRESOLVE_USE, presolve ? LRX_PRESOLVE_MODE_FREE : LRX_PRESOLVE_MODE_OFF);
    LRXrescodee trm = LRX_RES_OK;
    if (LRX_optimizetrm(t, &trm) == 0) {
      int a = 0, b = 0, solsta = 0;
      double f = 0.0;
      LRX_getintinf(t, LRX_IINF_SIM_PRIMAL_ITER, &a);
      LRX_getintinf(t, LRX_IINF_SIM_DUAL_ITER, &b);
      LRX_getdouinf(t, LRX_DINF_OPTIMIZER_TIME, &r.secs);
      LRX_getsolsta(t, LRX_SOL_BAS, &solsta);
      LRX_getprimalobj(t, LRX_SOL_BAS, &f);
      r.iters = a + b;
      r.relerr = std::fabs(f - want) / std::fmax(1.0, std::fabs(want));
      r.ok = solsta == LRX_SOL_STA_OPTIMAL && r.relerr <= 1e-6;
    }
  }
  LRX_deletetask(&t);
  LRX_deleteenv(&env);
  return r;
}

// The median time of three cold solves, measured as CLP's side is: on a
// shared machine a single run catches the load of others.
Run ours(const std::string &file, int opt, bool presolve, double want) {
  Run r[3];
  for (Run &k : r) {
    k = oursonce(file, opt, presolve, want);
    if (!k.ok) return k;
  }
  std::sort(r, r + 3, [](const Run &a, const Run &b) { return a.secs < b.secs; });
  return r[1];
}

// CLP's "Optimal objective ... - N iterations time T" line; the median time
// of three runs (it counts in steps of about 10 ms).
Run clp(const std::string &file, const char *method, bool presolve) {
  Run r;
  if (file.find('\'') != std::string::npos) return r;
  const std::string cmd = "clp '" + file + "'" + (presolve ? "" : " -presolve off") + " " + method + " 2>&1";
  std::vector<double> times;
  for (int k = 0; k < 3; k++) {
    FILE *pipe = popen(cmd.c_str(), "r");
    if (!pipe) return r;
    std::string out;
    char buf[4096];
    while (fgets(buf, sizeof buf, pipe)) out += buf;
    pclose(pipe);
    std::smatch mt;
    if (!std::regex_search(out, mt, std::regex("Optimal objective .* - ([0-9]+) iterations time ([0-9.]+)")))
      return r;
    r.iters = std::atoi(mt[1].str().c_str());
    times.push_back(std::atof(mt[2].str().c_str()));
  }
  std::sort(times.begin(), times.end());
  r.secs = times[1];
  r.ok = true;
  return r;
}

struct Pair {
  const char *name;
  int opt;
  bool presolve;
  const char *clpmethod;  // nullptr: no CLP column
  double logratio = 0.0, logours = 0.0, logclp = 0.0;
  int counted = 0;
  std::vector<std::string> failures;
};

}  // namespace

int main(int argc, char **argv) {
  const std::string dir = argc > 1 ? argv[1] : "../shared/data/netlib";
  std::ifstream in(dir + "/optima.tsv");
  std::string line;
  std::getline(in, line);
  Pair pairs[] = {{"dual, presolve", LRX_OPTIMIZER_DUAL_SIMPLEX, true, "-dualsimplex"},
                  {"primal, presolve", LRX_OPTIMIZER_PRIMAL_SIMPLEX, true, "-primalsimplex"},
                  {"dual, no presolve", LRX_OPTIMIZER_DUAL_SIMPLEX, false, "-dualsimplex"},
                  {"primal, no presolve", LRX_OPTIMIZER_PRIMAL_SIMPLEX, false, "-primalsimplex"},
                  {"free, presolve", LRX_OPTIMIZER_FREE_SIMPLEX, true, nullptr}};
  std::printf("%-10s", "problem");
  for (const Pair &p : pairs)
    std::printf(" | %-19s %7s %7s %6s %7s %7s", p.name, "s", "clp s", "ratio", "it", "clp it");
  std::printf("\n");
  const double shift = 0.01;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    std::string name;
    double want = 0.0;
    if (!(ss >> name >> want)) continue;
    if (argc > 2 && name != argv[2]) continue;
    const std::string file = dir + "/" + name + ".mps.gz";
    std::printf("%-10s", name.c_str());
    for (Pair &p : pairs) {
      const Run a = ours(file, p.opt, p.presolve, want);
      const Run b = p.clpmethod ? clp(file, p.clpmethod, p.presolve) : Run{};
      const double ratio = b.ok && b.secs > 0.0 ? std::fmax(a.secs, 1e-3) / std::fmax(b.secs, 1e-3) : 0.0;
      std::printf(" | %-8s %7.1e %7.3f %7.3f %6.2f %7d %7d", a.ok ? "ok" : "FAILED", a.relerr, a.secs, b.secs, ratio,
                  a.iters, b.iters);
      if (!a.ok) {
        p.failures.push_back(name);
      } else if (!p.clpmethod || b.ok) {
        if (p.clpmethod) p.logratio += std::log(ratio), p.logclp += std::log(b.secs + shift);
        p.logours += std::log(a.secs + shift);
        p.counted++;
      }
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  for (const Pair &p : pairs) {
    if (p.counted == 0) continue;
    std::printf("%-20s over %2d LPs: shifted geometric mean %.4f s", p.name, p.counted,
                std::exp(p.logours / p.counted) - shift);
    if (p.clpmethod)
      std::printf(", clp %.4f s, geometric mean of the ratios %.3f", std::exp(p.logclp / p.counted) - shift,
                  std::exp(p.logratio / p.counted));
    std::printf("; failures:");
    for (const std::string &f : p.failures) std::printf(" %s", f.c_str());
    std::printf("\n");
  }
  return 0;
}
