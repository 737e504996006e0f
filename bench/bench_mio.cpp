// The mixed-integer optimizer through LRX_optimize over the shared MIPLIB set,
// at 1 and 8 threads, beside CBC in its serial mode and with 8 threads. Both
// sides stop at a relative gap of 1e-4 and a time limit. Per instance and run:
// status, objective against the catalogue optimum, wall-clock seconds, nodes.
// Before the solves, the root table: the LP bound, the bound after the root
// cut loop and the gap closed, with the cut counts, beside CBC's root line.
// A report only; no goal is checked.
//   bench_mio [data dir] [seconds per run, default 300] [instance ...]
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "benchtime.h"
#include "lyrax.h"

namespace {

struct Figures {
  std::string status;
  double objective = NAN, seconds = 0;
  long long nodes = -1;
};

Figures ours(LRXenv_t env, const std::string &path, int32_t threads, double limit) {
  Figures f;
  LRXtask_t task = nullptr;
  if (LRX_maketask(env, 0, 0, &task)) return f;
  LRX_putintparam(task, LRX_IPAR_LOG, 0);
  LRX_putintparam(task, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT);
  if (LRX_readdata(task, path.c_str()) == 0) {
    LRX_putintparam(task, LRX_IPAR_NUM_THREADS, threads);
    LRX_putdouparam(task, LRX_DPAR_MIO_TOL_REL_GAP, 1e-4);
    LRX_putdouparam(task, LRX_DPAR_MIO_MAX_TIME, limit);
    const double t0 = benchtime_now();
    const LRXrescodee r = LRX_optimize(task);
    f.seconds = benchtime_now() - t0;
    LRXint32t solsta = 0, branches = 0;
    LRX_getsolsta(task, LRX_SOL_ITG, &solsta);
    LRX_getintinf(task, LRX_IINF_MIO_NUM_BRANCH, &branches);
    f.nodes = branches;
    char symbol[LRX_MAX_STR_LEN], desc[LRX_MAX_STR_LEN];
    LRX_getcodedesc(r, symbol, desc);
    f.status = solsta == LRX_SOL_STA_INTEGER_OPTIMAL ? "optimal" : symbol;
    if (solsta == LRX_SOL_STA_INTEGER_OPTIMAL || solsta == LRX_SOL_STA_PRIM_FEAS)
      LRX_getdouinf(task, LRX_DINF_MIO_OBJ_INT, &f.objective);
  } else {
    f.status = "read failed";
  }
  LRX_deletetask(&task);
  return f;
}

// CBC on the decompressed file: "Result - ..." gives the status, then the
// objective and the enumerated nodes.
Figures cbc(const std::string &path, int32_t threads, double limit) {
  Figures f;
  const std::string plain = "/tmp/bench_mio_" + std::to_string(getpid()) + ".mps";
  if (std::system(("gzip -dc '" + path + "' > " + plain).c_str()) != 0) return f;
  std::string cmd = "cbc " + plain + " -sec " + std::to_string((int)limit) + " -ratioGap 0.0001";
  if (threads > 1) cmd += " -threads " + std::to_string(threads);
  cmd += " -solve -quit 2>&1";
  const double t0 = benchtime_now();
  FILE *p = popen(cmd.c_str(), "r");
  char line[4096];
  while (p && fgets(line, sizeof line, p)) {
    const std::string s(line);
    if (s.rfind("Result - ", 0) == 0) {
      f.status = s.find("Optimal") != std::string::npos ? "optimal" : s.substr(9, s.size() - 10);
    } else if (s.rfind("Objective value:", 0) == 0) {
      f.objective = std::atof(s.c_str() + 16);
    } else if (s.rfind("Enumerated nodes:", 0) == 0) {
      f.nodes = std::atoll(s.c_str() + 17);
    }
  }
  if (p) pclose(p);
  f.seconds = benchtime_now() - t0;
  std::remove(plain.c_str());
  return f;
}

void print(const char *who, const Figures &f, double optimum) {
  const double err = std::isnan(f.objective) ? NAN : std::fabs(f.objective - optimum) / std::fmax(1, std::fabs(optimum));
  std::printf("  %-10s %-28s obj %-18.10g relerr %-9.2e %8.2f s %9lld nodes\n", who, f.status.c_str(), f.objective, err,
              f.seconds, f.nodes);
  std::fflush(stdout);
}

// ---- The root table: the bound before and after the root cut loop ----

struct RootFigures {
  double lp = NAN, root = NAN, seconds = 0;
  long long gmi = 0, cmir = 0, clique = 0, implied = 0, total = 0;
};

// The first progress event after the root cut loop carries the root's bound
// after the cuts; the callback stops the optimizer there.
struct RootWatch {
  bool ended = false;
  RootFigures f;
};

LRXint32t rootwatch(LRXtask_t, void *handle, LRXint32t caller, const LRXrealt *d, const LRXint32t *i,
                    const LRXint64t *) {
  RootWatch *w = static_cast<RootWatch *>(handle);
  if (caller == LRX_CALLBACK_BEGIN_ROOT_CUTGEN) w->f.lp = d[LRX_DINF_MIO_DUAL_BOUND_AFTER_PRESOLVE];
  if (caller == LRX_CALLBACK_END_ROOT_CUTGEN) w->ended = true;
  if (!w->ended || caller == LRX_CALLBACK_END_ROOT_CUTGEN) return 0;
  w->f.root = i[LRX_IINF_MIO_OBJ_BOUND_DEFINED] ? d[LRX_DINF_MIO_OBJ_BOUND] : d[LRX_DINF_MIO_OBJ_INT];
  w->f.seconds = d[LRX_DINF_MIO_ROOT_CUTGEN_TIME];
  w->f.gmi = i[LRX_IINF_MIO_NUM_GOMORY_CUTS];
  w->f.cmir = i[LRX_IINF_MIO_NUM_CMIR_CUTS];
  w->f.clique = i[LRX_IINF_MIO_NUM_CLIQUE_CUTS];
  w->f.implied = i[LRX_IINF_MIO_NUM_IMPLIED_BOUND_CUTS];
  w->f.total = i[LRX_IINF_MIO_TOTAL_NUM_CUTS];
  return 1;
}

RootFigures ourroot(LRXenv_t env, const std::string &path) {
  RootWatch w;
  LRXtask_t task = nullptr;
  if (LRX_maketask(env, 0, 0, &task)) return w.f;
  LRX_putintparam(task, LRX_IPAR_LOG, 0);
  LRX_putintparam(task, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT);
  LRX_putintparam(task, LRX_IPAR_NUM_THREADS, 1);
  LRX_putintparam(task, LRX_IPAR_PRESOLVE_USE, LRX_PRESOLVE_MODE_OFF);
  if (LRX_readdata(task, path.c_str()) == 0) {
    LRX_putcallbackfunc(task, rootwatch, &w);
    LRX_optimize(task);
  }
  LRX_deletetask(&task);
  return w.f;
}

// CBC's root: "Cuts at root node changed objective from a to b" and each
// generator's "X was tried n times and created k cuts".
RootFigures cbcroot(const std::string &path, std::string *generators) {
  RootFigures f;
  const std::string plain = "/tmp/bench_mio_root_" + std::to_string(getpid()) + ".mps";
  if (std::system(("gzip -dc '" + path + "' > " + plain).c_str()) != 0) return f;
  const std::string cmd = "cbc " + plain + " -maxNodes 0 -solve -quit 2>&1";
  const double t0 = benchtime_now();
  FILE *p = popen(cmd.c_str(), "r");
  char line[4096];
  while (p && fgets(line, sizeof line, p)) {
    const std::string s(line);
    const size_t at = s.find("Cuts at root node changed objective from ");
    if (at != std::string::npos) {
      std::sscanf(s.c_str() + at + 41, "%lf to %lf", &f.lp, &f.root);
    } else if (s.find(" was tried ") != std::string::npos && s.find(" created ") != std::string::npos) {
      char name[128];
      long long tried = 0, made = 0;
      if (std::sscanf(line, "%127s was tried %lld times and created %lld cuts", name, &tried, &made) == 3 && made > 0) {
        *generators += " " + std::string(name) + " " + std::to_string(made);
        f.total += made;
      }
    }
  }
  if (p) pclose(p);
  f.seconds = benchtime_now() - t0;
  std::remove(plain.c_str());
  return f;
}

double gapclosed(double lp, double root, double optimum) {
  if (std::isnan(lp) || std::isnan(root)) return NAN;
  const double gap = optimum - lp;
  // A root that starts at the optimum (to the catalogue's digits) has no gap to close.
  if (std::fabs(gap) <= 1e-6 * std::fmax(1, std::fabs(optimum))) return 1;
  return std::fmin(1.0, std::fmax(0.0, (root - lp) / gap));
}

// Sums of log(max(gap closed, 0.001)) for the geometric means.
struct RootMeans {
  double ours = 0, cbc = 0, cbclp = 0;
  int count = 0;
} g_rootmeans;

void roottable(LRXenv_t env, const std::string &path, double optimum) {
  const RootFigures o = ourroot(env, path);
  std::string gens;
  const RootFigures c = cbcroot(path, &gens);
  // CBC's line starts from its preprocessed root; its gap is also measured
  // from the LP bound of the original problem (ours).
  const double go = gapclosed(o.lp, o.root, optimum), gc = gapclosed(c.lp, c.root, optimum);
  const double gl = gapclosed(o.lp, std::fmax(c.root, o.lp), optimum);
  std::printf("  root ours  lp %-14.8g root %-14.8g closed %6.1f%% %7.3f s  GMI %lld CMIR %lld CLIQUE %lld "
              "Implied Bound %lld total %lld\n",
              o.lp, o.root, 100 * go, o.seconds, o.gmi, o.cmir, o.clique, o.implied, o.total);
  std::printf("  root cbc   lp %-14.8g root %-14.8g closed %6.1f%% (%5.1f%% from our LP) %7.2f s %s\n", c.lp, c.root,
              100 * gc, 100 * gl, c.seconds, gens.c_str());
  if (!std::isnan(go) && !std::isnan(gc) && !std::isnan(gl)) {
    g_rootmeans.ours += std::log(std::fmax(go, 1e-3));
    g_rootmeans.cbc += std::log(std::fmax(gc, 1e-3));
    g_rootmeans.cbclp += std::log(std::fmax(gl, 1e-3));
    g_rootmeans.count++;
  }
  std::fflush(stdout);
}

void rootsummary() {
  if (g_rootmeans.count == 0) return;
  const double n = g_rootmeans.count;
  std::printf("root gap closed, geometric mean of max(closed, 0.1%%) over %d instances: ours %.1f%%, cbc %.1f%% "
              "(%.1f%% from our LP)\n",
              g_rootmeans.count, 100 * std::exp(g_rootmeans.ours / n), 100 * std::exp(g_rootmeans.cbc / n),
              100 * std::exp(g_rootmeans.cbclp / n));
}

}  // namespace

int main(int argc, char **argv) {
  // Default: ../shared/data/miplib3 beside the source tree.
  std::string src = __FILE__;
  src = src.substr(0, src.find_last_of('/') + 1) + "../../shared/data/miplib3";
  const std::string dir = argc > 1 ? argv[1] : src;
  const double limit = argc > 2 ? std::atof(argv[2]) : 300;
  std::vector<std::string> only(argv + std::min(argc, 3), argv + argc);
  std::ifstream in(dir + "/optima.tsv");
  if (!in) {
    std::printf("no catalogue in %s\n", dir.c_str());
    return 0;
  }
  LRXenv_t env = nullptr;
  if (LRX_makeenv(&env, nullptr)) return 1;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string name, set;
    double optimum = 0;
    if (!(s >> name >> optimum >> set)) continue;
    bool wanted = only.empty();
    for (const std::string &o : only) wanted = wanted || o == name;
    if (!wanted) continue;
    const std::string path = dir + "/" + name + ".mps.gz";
    std::printf("%s (optimum %.10g, %s)\n", name.c_str(), optimum, set.c_str());
    roottable(env, path, optimum);
    print("ours-1", ours(env, path, 1, limit), optimum);
    print("ours-8", ours(env, path, 8, limit), optimum);
    print("cbc", cbc(path, 1, limit), optimum);
    print("cbc-8", cbc(path, 8, limit), optimum);
  }
  rootsummary();
  LRX_deleteenv(&env);
  return 0;
}
