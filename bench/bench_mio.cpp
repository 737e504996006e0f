// The mixed-integer optimizer through LRX_optimize over the shared MIPLIB set,
// at 1 and 8 threads, beside CBC in its serial mode and with 8 threads. Both
// sides stop at a relative gap of 1e-4 and a time limit. Per instance and run:
// status, objective against the catalogue optimum, wall-clock seconds, nodes.
// A report only; no goal is checked. The summaries at the end hold the solved
// counts and the shifted geometric mean time ratios, at 1 and at 8 threads.
//   bench_mio [data dir] [seconds per run, default 300] [instance ...]
// BENCH_MIO_NOFIRST set in the environment leaves out the first-solution table.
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

// The first solution: seconds from the start of the optimize to the first
// new integer solution, its objective, and the best objective reported
// before the first branch (the end of the root).
struct First {
  double seconds = NAN, objective = NAN, rootobjective = NAN;
  double t0 = 0;
};

LRXint32t onfirst(LRXtask_t, void *h, LRXint32t code, const double *dinf, const LRXint32t *iinf, const LRXint64t *) {
  First *f = static_cast<First *>(h);
  if (code != LRX_CALLBACK_NEW_INT_MIO) return 0;
  if (std::isnan(f->seconds)) {
    f->seconds = benchtime_now() - f->t0;
    f->objective = dinf[LRX_DINF_MIO_OBJ_INT];
  }
  if (iinf[LRX_IINF_MIO_NUM_BRANCH] == 0) f->rootobjective = dinf[LRX_DINF_MIO_OBJ_INT];
  return 0;
}

// A quiet task holding the model, with the thread count, the gap and the
// time limit of the runs; null when it cannot be made or read.
LRXtask_t opentask(LRXenv_t env, const std::string &path, int32_t threads, double limit) {
  LRXtask_t task = nullptr;
  if (LRX_maketask(env, 0, 0, &task)) return nullptr;
  LRX_putintparam(task, LRX_IPAR_LOG, 0);
  LRX_putintparam(task, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT);
  if (LRX_readdata(task, path.c_str()) != 0) {
    LRX_deletetask(&task);
    return nullptr;
  }
  LRX_putintparam(task, LRX_IPAR_NUM_THREADS, threads);
  LRX_putdouparam(task, LRX_DPAR_MIO_TOL_REL_GAP, 1e-4);
  LRX_putdouparam(task, LRX_DPAR_MIO_MAX_TIME, limit);
  return task;
}

First oursfirst(LRXenv_t env, const std::string &path, int32_t level, double limit) {
  First f;
  LRXtask_t task = opentask(env, path, 1, limit);
  if (!task) return f;
  LRX_putintparam(task, LRX_IPAR_MIO_HEURISTIC_LEVEL, level);
  LRX_putcallbackfunc(task, onfirst, &f);
  f.t0 = benchtime_now();
  LRX_optimize(task);
  LRX_deletetask(&task);
  return f;
}

// CBC's first "Integer solution of <objective> found by <heuristic> after ...
// (<t> seconds)" line.
First cbcfirst(const std::string &path, double limit) {
  First f;
  const std::string plain = "/tmp/bench_mio_first_" + std::to_string(getpid()) + ".mps";
  if (std::system(("gzip -dc '" + path + "' > " + plain).c_str()) != 0) return f;
  const std::string cmd = "cbc " + plain + " -sec " + std::to_string((int)limit) + " -ratioGap 0.0001 -solve -quit 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  char line[4096];
  while (p && fgets(line, sizeof line, p)) {
    const std::string s(line);
    const size_t at = s.find("Integer solution of ");
    if (at == std::string::npos || !std::isnan(f.seconds)) continue;
    f.objective = std::atof(s.c_str() + at + 20);
    const size_t open = s.rfind('(');
    if (open != std::string::npos) f.seconds = std::atof(s.c_str() + open + 1);
  }
  if (p) pclose(p);
  std::remove(plain.c_str());
  return f;
}

void printfirst(const char *who, const First &f) {
  std::printf("  first %-8s %9.3f s  obj %-18.10g root obj %-18.10g\n", who, f.seconds, f.objective,
              f.rootobjective);
  std::fflush(stdout);
}

// The first-solution table of one instance, printed after the solve table:
// heuristics on (level 3) and off (0), beside CBC's first integer solution.
void firsttable(LRXenv_t env, const std::string &path, double limit) {
  printfirst("ours-h3", oursfirst(env, path, 3, limit));
  printfirst("ours-h0", oursfirst(env, path, 0, limit));
  printfirst("cbc", cbcfirst(path, limit));
}

// One side-by-side summary: solved counts, the shifted geometric mean of our
// time over CBC's (shift 1 s) over the instances both solve, and every
// instance that one side does not solve, listed and kept out of the mean.
struct Pair {
  std::string name;
  Figures ours, theirs;
};

void summary(const char *label, const std::vector<Pair> &runs) {
  int32_t oursolved = 0, theirsolved = 0, both = 0;
  double logours = 0, logtheirs = 0;
  std::string failures;
  for (const Pair &r : runs) {
    const bool a = r.ours.status == "optimal", b = r.theirs.status == "optimal";
    oursolved += a;
    theirsolved += b;
    if (a && b) {
      both++;
      logours += std::log(r.ours.seconds + 1);
      logtheirs += std::log(r.theirs.seconds + 1);
    } else {
      failures += " " + r.name + (a ? "(cbc:" + r.theirs.status + ")" : "(ours:" + r.ours.status + ")");
    }
  }
  const double sgmours = both ? std::exp(logours / both) - 1 : NAN, sgmtheirs = both ? std::exp(logtheirs / both) - 1 : NAN;
  std::printf("summary %s: solved ours %d, cbc %d of %zu; both %d: shifted geomean ours %.3f s, cbc %.3f s, ratio %.3f\n",
              label, oursolved, theirsolved, runs.size(), both, sgmours, sgmtheirs, sgmours / sgmtheirs);
  std::printf("  not solved by both:%s\n", failures.empty() ? " none" : failures.c_str());
}

void print(const char *who, const Figures &f, double optimum) {
  const double err = std::isnan(f.objective) ? NAN : std::fabs(f.objective - optimum) / std::fmax(1, std::fabs(optimum));
  std::printf("  %-10s %-28s obj %-18.10g relerr %-9.2e %8.2f s %9lld nodes\n", who, f.status.c_str(), f.objective, err,
              f.seconds, f.nodes);
  std::fflush(stdout);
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
  std::vector<Pair> serial, parallel;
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
    Pair one{name, ours(env, path, 1, limit), {}}, eight{name, ours(env, path, 8, limit), {}};
    print("ours-1", one.ours, optimum);
    print("ours-8", eight.ours, optimum);
    one.theirs = cbc(path, 1, limit);
    print("cbc", one.theirs, optimum);
    eight.theirs = cbc(path, 8, limit);
    print("cbc-8", eight.theirs, optimum);
    serial.push_back(one);
    parallel.push_back(eight);
    if (!std::getenv("BENCH_MIO_NOFIRST")) firsttable(env, path, limit);
  }
  summary("1 thread", serial);
  summary("8 threads", parallel);
  LRX_deleteenv(&env);
  return 0;
}
