// The Netlib LPs solved by the library's interior-point optimizer beside CLP's barrier
// (`clp <file> -barrier`, coinor-clp) in one run. Both report solve time only: the library its
// LRX_DINF_OPTIMIZER_TIME on one thread (and a column at all cores), CLP the time on its
// "Optimal objective ... time" line, run with OPENBLAS_NUM_THREADS=1 since that figure sums CPU
// time over threads. CLP runs with its default presolve; its barrier ends with a crossover.
// With "bi" as third argument it compares basis identification instead: the library's
// LRX_DINF_BI_TIME on one thread and its pivots (primal, dual and both clean-up counts) beside
// CLP's crossover, the difference of `clp <f> -presolve off -barrier` and the same with
// `-cross off` in the time and iterations of their "Optimal objective" lines; medians of 3 runs.
// Usage: bench_netlib [netlib dir] [name filter] [off: presolve off | bi: basis identification]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "lyrax.h"
#include "support/netlibopt.h"

namespace {

struct Run {
  bool ok = false;
  double obj = 0, time = 0;
  int64_t iters = 0;
};

bool presolveoff = false;

Run lyrax(const std::string &file, int threads) {
  Run out;
  LRXenv_t env = nullptr;
  LRXtask_t t = nullptr;
  if (LRX_makeenv(&env, nullptr) || LRX_maketask(env, 0, 0, &t)) return out;
  LRX_putintparam(t, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT);
  LRX_putintparam(t, LRX_IPAR_NUM_THREADS, threads);
  if (presolveoff) LRX_putintparam(t, LRX_IPAR_PRESOLVE_USE, LRX_PRESOLVE_MODE_OFF);
  LRXrescodee trm = LRX_RES_OK;
  int32_t solsta = -1;
  if (!LRX_readdata(t, file.c_str()) && !LRX_optimizetrm(t, &trm) && trm == LRX_RES_OK &&
      !LRX_getsolsta(t, LRX_SOL_ITR, &solsta) && solsta == LRX_SOL_STA_OPTIMAL) {
    LRX_getprimalobj(t, LRX_SOL_ITR, &out.obj);
    LRX_getdouinf(t, LRX_DINF_OPTIMIZER_TIME, &out.time);
    out.ok = true;
  }
  LRX_deletetask(&t);
  LRX_deleteenv(&env);
  return out;
}

Run clp(const std::string &file, const char *options = "-barrier") {
  Run out;
  if (file.find('\'') != std::string::npos) return out;  // would break the quoting below
  char tmp[] = "/tmp/lyraxbench_XXXXXX";
  int fd = mkstemp(tmp);
  if (fd < 0) return out;
  close(fd);
  // CLP reads plain files only: decompress into the temporary file first. The paths are ours
  // (the Netlib directory and mkstemp's name), quoted for the shell.
  std::string cmd = "gzip -dc '" + file + "' > '" + tmp + ".mps' && OPENBLAS_NUM_THREADS=1 clp '" +
                    std::string(tmp) + ".mps' " + options + " 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  char line[1024];
  while (p && fgets(line, sizeof line, p)) {
    double obj = 0, time = 0;
    int iters = 0;
    if (sscanf(line, "Optimal objective %lf - %d iterations time %lf", &obj, &iters, &time) == 3) {
      out.ok = true;
      out.obj = obj;
      out.time = time;
      out.iters = iters;
    }
  }
  if (p) pclose(p);
  std::remove(tmp);
  std::remove((std::string(tmp) + ".mps").c_str());
  return out;
}

// Basis identification of the library on one thread, presolve off: its time and pivots, and
// whether it ended with an optimal basic solution.
Run lyraxbi(const std::string &file) {
  Run out;
  LRXenv_t env = nullptr;
  LRXtask_t t = nullptr;
  if (LRX_makeenv(&env, nullptr) || LRX_maketask(env, 0, 0, &t)) return out;
  LRX_putintparam(t, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT);
  LRX_putintparam(t, LRX_IPAR_NUM_THREADS, 1);
  LRX_putintparam(t, LRX_IPAR_PRESOLVE_USE, LRX_PRESOLVE_MODE_OFF);
  LRXrescodee trm = LRX_RES_OK;
  int32_t solsta = -1;
  if (!LRX_readdata(t, file.c_str()) && !LRX_optimizetrm(t, &trm) && !LRX_getsolsta(t, LRX_SOL_BAS, &solsta)) {
    out.ok = solsta == LRX_SOL_STA_OPTIMAL;
    LRX_getprimalobj(t, LRX_SOL_BAS, &out.obj);
    LRX_getdouinf(t, LRX_DINF_BI_TIME, &out.time);
    for (int32_t item : {LRX_LIINF_BI_PRIMAL_ITER, LRX_LIINF_BI_DUAL_ITER, LRX_LIINF_BI_CLEAN_PRIMAL_ITER,
                         LRX_LIINF_BI_CLEAN_DUAL_ITER}) {
      LRXint64t v = 0;
      LRX_getlintinf(t, item, &v);
      out.iters += v;
    }
  }
  LRX_deletetask(&t);
  LRX_deleteenv(&env);
  return out;
}

double median3(double a, double b, double c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// The basis identification table: per problem both times, their ratio and both pivot counts,
// then the geometric mean of the ratios and both shifted geometric means.
int crossover(const std::string &dir, const char *filter) {
  std::printf("%-10s %10s %10s %7s %10s %10s %s\n", "problem", "lyrax bi", "clp cross", "ratio", "lyrax piv",
              "clp piv", "");
  double logsum = 0, shl = 0, shc = 0;
  int count = 0;
  std::vector<std::string> failed, unknown;
  const double shift = 0.010;
  for (const lyraxtest::NetlibInstance &lp : lyraxtest::netlib_optima(dir + "/optima.tsv")) {
    const std::string &name = lp.name;
    if (!std::strstr(name.c_str(), filter)) continue;
    const std::string file = dir + "/" + name + ".mps.gz";
    Run a[3], w[3], o[3];
    bool ok = true;
    for (int k = 0; k < 3 && ok; k++) {
      a[k] = lyraxbi(file);
      w[k] = clp(file, "-presolve off -barrier");
      o[k] = clp(file, "-presolve off -cross off -barrier");
      ok = w[k].ok && o[k].ok;
    }
    if (!ok) {
      failed.push_back(name);
      std::printf("%-10s %10s\n", name.c_str(), "clp failed");
      continue;
    }
    const double ta = median3(a[0].time, a[1].time, a[2].time);
    const double tc = median3(w[0].time - o[0].time, w[1].time - o[1].time, w[2].time - o[2].time);
    const int64_t pc = w[0].iters - o[0].iters;
    const double ra = std::max(ta, 1e-4), rc = std::max(tc, 1e-4);
    std::printf("%-10s %10.4f %10.4f %7.2f %10lld %10lld %s\n", name.c_str(), ta, tc, ra / rc,
                (long long)a[0].iters, (long long)pc, a[0].ok ? "" : "(basis UNKNOWN)");
    if (!a[0].ok) unknown.push_back(name);
    logsum += std::log(ra / rc);
    shl += std::log(std::max(ta, 0.0) + shift);
    shc += std::log(std::max(tc, 0.0) + shift);
    count++;
  }
  if (count > 0)
    std::printf("\n%d problems: geometric mean ratio %.3f; shifted geometric means (10 ms) lyrax %.4f s, clp %.4f s\n",
                count, std::exp(logsum / count), std::exp(shl / count) - shift, std::exp(shc / count) - shift);
  for (const std::string &f : unknown) std::printf("basis UNKNOWN: %s\n", f.c_str());
  for (const std::string &f : failed) std::printf("failed: %s\n", f.c_str());
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string dir = argc > 1 ? argv[1] : "../shared/data/netlib";
  const char *filter = argc > 2 ? argv[2] : "";
  if (argc > 3 && std::strcmp(argv[3], "bi") == 0) return crossover(dir, filter);
  presolveoff = argc > 3 && std::strcmp(argv[3], "off") == 0;
  std::printf("%-10s %10s %10s %10s %7s %12s %12s\n", "problem", "lyrax 1t", "lyrax all", "clp", "ratio",
              "lyrax err", "clp err");
  double logsum = 0, shl = 0, shc = 0;
  int count = 0;
  std::vector<std::string> failed;
  const double shift = 0.010;
  for (const lyraxtest::NetlibInstance &lp : lyraxtest::netlib_optima(dir + "/optima.tsv")) {
    const std::string &name = lp.name;
    const double fstar = lp.optimum;
    if (!std::strstr(name.c_str(), filter)) continue;
    const std::string file = dir + "/" + name + ".mps.gz";
    Run a = lyrax(file, 1), b = lyrax(file, 0), c = clp(file);
    const double scale = std::max(1.0, std::fabs(fstar));
    const double ea = std::fabs(a.obj - fstar) / scale, ec = std::fabs(c.obj - fstar) / scale;
    if (!a.ok || !c.ok || ea > 1e-6 || ec > 1e-6) {
      failed.push_back(name + (a.ok ? "" : " (lyrax)") + (c.ok ? "" : " (clp)"));
      std::printf("%-10s %10s\n", name.c_str(), "failed");
      continue;
    }
    const double ta = std::max(a.time, 1e-4), tc = std::max(c.time, 1e-4);
    std::printf("%-10s %10.4f %10.4f %10.4f %7.2f %12.1e %12.1e\n", name.c_str(), a.time, b.time, c.time, ta / tc, ea,
                ec);
    logsum += std::log(ta / tc);
    shl += std::log(a.time + shift);
    shc += std::log(c.time + shift);
    count++;
  }
  if (count > 0)
    std::printf("\n%d problems: geometric mean ratio %.3f; shifted geometric means (10 ms) lyrax %.4f s, clp %.4f s\n",
                count, std::exp(logsum / count), std::exp(shl / count) - shift, std::exp(shc / count) - shift);
  for (const std::string &f : failed) std::printf("failed: %s\n", f.c_str());
  return 0;
}
