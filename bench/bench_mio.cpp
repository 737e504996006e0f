// The mixed-integer optimizer through LRX_optimize over the shared MIPLIB set,
// at 1 and 8 threads, beside CBC in its serial mode and with 8 threads. Both
// sides stop at a relative gap of 1e-4 and a time limit. Per instance and run:
// status, objective against the catalogue optimum, wall-clock seconds, nodes.
// Before the solves, the root table: the LP bound, the bound after the root
// cut loop and the gap closed, with the cut counts, without presolve and with
// it (its gap measured from the LP bound without), beside CBC's root line.
// A report only; no goal is checked. The summaries at the end hold the solved
// counts and the shifted geometric mean time ratios, at 1 and at 8 threads.
//   bench_mio [data dir] [seconds per run, default 300] [instance ...]
// BENCH_MIO_NOFIRST set in the environment leaves out the first-solution table;
// BENCH_MIO_THREADS=1 (or 8) keeps only the runs at that thread count and
// leaves out the root table, so that one-instance runs can go side by side.
// BENCH_MIO_NOPEER runs our side only (no CBC, no pairs in the summaries);
// BENCH_MIO_LOG prints our optimizer's log on stderr.
// BENCH_MIO_PARAMS="NAME=VALUE,..." sets further parameters on our solves
// (LRX_putparam names and values), to measure a variant without a rebuild.
// With "covers" first, the root table of the knapsack cover separator
// instead: the gap its root rounds close, beside CBC's root with its knapsack
// cuts alone and with all its cuts, and the solve times with the switch on
// and off (see coverstable).
//   bench_mio covers [data dir] [seconds per run, default 60] [instance ...]
// The presolve table instead: rows, columns and nonzeros that our presolve
// removes with its seconds, beside what CBC's preprocessing leaves.
//   bench_mio presolve [data dir] [instance ...]
// The time-limit table instead: at 1 thread and limits of 0.1 s, 0.5 s and
// 1 s, with presolve on and off, the seconds from the start of the optimize
// to the presolve's begin and end events and to the return, with the
// response code and the solution status.
//   bench_mio limits [data dir] [instance ...]
// The cut-family table instead: the root gap each cut family closes alone
// and all the default families together, after one round and after the
// whole root cut loop (presolve on, as the solve runs), beside the same
// figures of CBC's generators alone (one pass and its own passes).
//   bench_mio families [data dir] [instance ...]
// The cut-round table instead: our root bound after a loop of at most k
// rounds (presolve on), k = 1 .. BENCH_MIO_ROUNDS (default 10), with the
// round's relative improvement that the loop's stall test reads, beside
// CBC's root after k passes.
//   bench_mio rounds [data dir] [instance ...]
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/support/miodriver.h"
#include "benchtime.h"
#include "cmio/separator_knapsack.h"
#include "lyrax.h"

namespace {

struct Figures {
  std::string status;
  double objective = NAN, seconds = 0;
  long long nodes = -1;
};

// Our log stays off unless BENCH_MIO_LOG is set; then it goes to stderr.
void setlog(LRXtask_t task) {
  const bool on = std::getenv("BENCH_MIO_LOG") != nullptr;
  LRX_putintparam(task, LRX_IPAR_LOG, on ? 10 : 0);
  if (on) LRX_linkfunctotaskstream(task, LRX_STREAM_LOG, nullptr, [](void *, const char *s) { std::fputs(s, stderr); });
}

// The parameters of BENCH_MIO_PARAMS; one that is refused is named on stderr.
void putextraparams(LRXtask_t task) {
  const char *env = std::getenv("BENCH_MIO_PARAMS");
  if (!env) return;
  std::string all(env);
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find(',', at);
    if (end == std::string::npos) end = all.size();
    const std::string item = all.substr(at, end - at);
    const size_t eq = item.find('=');
    if (eq != std::string::npos && LRX_putparam(task, item.substr(0, eq).c_str(), item.substr(eq + 1).c_str()) != 0)
      std::fprintf(stderr, "parameter not set: %s\n", item.c_str());
    at = end + 1;
  }
}

Figures ours(LRXenv_t env, const std::string &path, int32_t threads, double limit) {
  Figures f;
  LRXtask_t task = nullptr;
  if (LRX_maketask(env, 0, 0, &task)) return f;
  setlog(task);
  LRX_putintparam(task, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT);
  if (LRX_readdata(task, path.c_str()) == 0) {
    LRX_putintparam(task, LRX_IPAR_NUM_THREADS, threads);
    LRX_putdouparam(task, LRX_DPAR_MIO_TOL_REL_GAP, 1e-4);
    LRX_putdouparam(task, LRX_DPAR_MIO_MAX_TIME, limit);
    putextraparams(task);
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
  setlog(task);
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

// Our root: the relaxation bound, then rounds of the knapsack cover
// separator at the root node (each exec, selection and re-solve) until a
// round makes no cut or the separator stops; the bound after them.
struct RootFigures {
  double lp = NAN, covers = NAN, seconds = 0;
  int32_t cuts = 0, rounds = 0;
};

RootFigures ourroot(LRXenv_t env, sysenv *sys, const std::string &path) {
  RootFigures f;
  lyraxtest::miodriver_run r;
  separator *sep = nullptr;
  int32_t st = lyraxtest::miodriver_open(env, sys, path, 1, 1, [](set *s) { s->numthreads = 1; }, &r);
  if (!st)
    st = separator_create(r.o, r.m, "KNAPSACK_COVER", sepknapsack_init, sepknapsack_free, sepknapsack_exec,
                          separator_selectcuts, &sep);
  if (!st) {
    sepknapsack_setseed(sep, (uint32_t)r.s->seed);
    babjob *job = r.o->jobs[0];
    int32_t status = 0;
    const double t0 = benchtime_now();
    st = opti_solvenode(r.root, job, 1, 0, 1, &status);
    if (!st) st = opti_getprimalobj(job->relax, &f.lp);
    f.covers = f.lp;
    for (int32_t made = 1; !st && made > 0;) {
      st = lyraxtest::miodriver_separateroot(r.o, r.root, sep, [](const lrxicon *) {}, &made);
      if (!st && made > 0) {
        f.cuts += made;
        f.rounds++;
        st = opti_getprimalobj(job->relax, &f.covers);
      }
    }
    f.seconds = benchtime_now() - t0;
  }
  if (r.m) separator_free(r.m, &sep);
  lyraxtest::miodriver_close(&r);
  return f;
}

// CBC's root: "Cuts at root node changed objective from A to B" and the
// solve time, with the given cut options.
struct CbcRoot {
  double lp = NAN, cuts = NAN, seconds = 0;
  std::string status;
};

CbcRoot cbcroot(const std::string &path, const std::string &options, double limit) {
  CbcRoot f;
  const std::string plain = "/tmp/bench_mio_" + std::to_string(getpid()) + ".mps";
  if (std::system(("gzip -dc '" + path + "' > " + plain).c_str()) != 0) return f;
  const std::string cmd =
      "cbc " + plain + " -sec " + std::to_string((int)limit) + " -ratioGap 0.0001 " + options + " -solve -quit 2>&1";
  const double t0 = benchtime_now();
  FILE *pipe = popen(cmd.c_str(), "r");
  char line[4096];
  while (pipe && fgets(line, sizeof line, pipe)) {
    const std::string t(line);
    const size_t at = t.find("Cuts at root node changed objective from ");
    if (at != std::string::npos) std::sscanf(t.c_str() + at + 41, "%lf to %lf", &f.lp, &f.cuts);
    if (t.rfind("Result - ", 0) == 0) f.status = t.find("Optimal") != std::string::npos ? "optimal" : "stopped";
  }
  if (pipe) pclose(pipe);
  f.seconds = benchtime_now() - t0;
  std::remove(plain.c_str());
  return f;
}

// Seconds of LRX_optimize with the knapsack cover switch on or off.
double oursolve(LRXenv_t env, const std::string &path, int32_t covers, double limit, std::string *status) {
  LRXtask_t task = nullptr;
  if (LRX_maketask(env, 0, 0, &task)) return NAN;
  setlog(task);
  LRX_putintparam(task, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT);
  double seconds = NAN;
  if (LRX_readdata(task, path.c_str()) == 0) {
    LRX_putintparam(task, LRX_IPAR_NUM_THREADS, 1);
    LRX_putintparam(task, LRX_IPAR_MIO_CUT_KNAPSACK_COVER, covers ? LRX_ON : LRX_OFF);
    LRX_putdouparam(task, LRX_DPAR_MIO_TOL_REL_GAP, 1e-4);
    LRX_putdouparam(task, LRX_DPAR_MIO_MAX_TIME, limit);
    putextraparams(task);
    const double t0 = benchtime_now();
    LRX_optimize(task);
    seconds = benchtime_now() - t0;
    LRXint32t solsta = 0;
    LRX_getsolsta(task, LRX_SOL_ITG, &solsta);
    *status = solsta == LRX_SOL_STA_INTEGER_OPTIMAL ? "optimal" : "stopped";
  }
  LRX_deletetask(&task);
  return seconds;
}

// The catalogue's instances (name and optimum) in file order, those named
// only when names are given.
struct Entry {
  std::string name;
  double optimum;
};

std::vector<Entry> catalogue(const std::string &dir, const std::vector<std::string> &names) {
  std::vector<Entry> out;
  std::ifstream in(dir + "/optima.tsv");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string name, set;
    double optimum = 0;
    if (!(ls >> name >> optimum >> set)) continue;
    if (names.empty() || std::find(names.begin(), names.end(), name) != names.end()) out.push_back({name, optimum});
  }
  return out;
}

// The root table: per instance the gap closed, (bound - lp) / (optimum - lp),
// by our cover rounds and by CBC's root with its knapsack cuts alone and with
// all its cuts, then the solve seconds.
void coverstable(const std::string &dir, double limit, const std::vector<std::string> &names) {
  const std::vector<Entry> entries = catalogue(dir, names);
  LRXenv_t env = nullptr;
  if (entries.empty() || LRX_makeenv(&env, nullptr)) return;
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  std::printf("%-8s %12s | %6s %5s %7s %7s | %7s %7s | %8s %8s %8s %8s\n", "instance", "optimum", "cuts", "rnds",
              "closed", "root s", "cbc-kn", "cbc-all", "on s", "off s", "cbc-kn s", "cbc s");
  for (const Entry &e : entries) {
    const std::string &name = e.name;
    const double optimum = e.optimum;
    const std::string path = dir + "/" + name + ".mps.gz";
    if (access(path.c_str(), R_OK) != 0) {
      std::printf("%-8s absent\n", name.c_str());
      continue;
    }
    const RootFigures r = ourroot(env, sys, path);
    const CbcRoot kn = cbcroot(path, "-cuts off -knapsackCuts on", limit);
    const CbcRoot all = cbcroot(path, "", limit);
    std::string onst, offst;
    const double on = oursolve(env, path, 1, limit, &onst), off = oursolve(env, path, 0, limit, &offst);
    auto closed = [&](double lp, double bound) {
      const double gap = optimum - lp;
      return std::fabs(gap) > 1e-9 * std::fmax(1, std::fabs(optimum)) ? (bound - lp) / gap : NAN;
    };
    std::printf("%-8s %12.10g | %6d %5d %6.1f%% %7.2f | %6.1f%% %6.1f%% | %7.2f%s %7.2f%s %7.2f%s %7.2f%s\n",
                name.c_str(), optimum, r.cuts, r.rounds, 100 * closed(r.lp, r.covers), r.seconds,
                100 * closed(kn.lp, kn.cuts), 100 * closed(all.lp, all.cuts), on, onst == "optimal" ? " " : "*", off,
                offst == "optimal" ? " " : "*", kn.seconds, kn.status == "optimal" ? " " : "*", all.seconds,
                all.status == "optimal" ? " " : "*");
    std::fflush(stdout);
  }
  std::printf("(* stopped at the time limit)\n");
  sysenv_delete(&sys);
  LRX_deleteenv(&env);
}

struct Sizes {
  long long rows = -1, cols = -1, nz = -1;
  double seconds = NAN;
};

// The original and presolved sizes our optimize reports, and the root
// presolve time (the search itself is cut short).
void ourpresolve(LRXenv_t env, const std::string &path, Sizes *before, Sizes *after) {
  LRXtask_t task = nullptr;
  if (LRX_maketask(env, 0, 0, &task)) return;
  setlog(task);
  LRX_putintparam(task, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT);
  if (LRX_readdata(task, path.c_str()) == 0) {
    LRX_putintparam(task, LRX_IPAR_NUM_THREADS, 1);
    LRX_putdouparam(task, LRX_DPAR_MIO_MAX_TIME, 1);
    LRX_optimize(task);
    auto iinf = [task](LRXint32t k) {
      LRXint32t v = -1;
      LRX_getintinf(task, k, &v);
      return (long long)v;
    };
    auto liinf = [task](LRXint32t k) {
      LRXint64t v = -1;
      LRX_getlintinf(task, k, &v);
      return (long long)v;
    };
    *before = {iinf(LRX_IINF_MIO_NUMCON), iinf(LRX_IINF_MIO_NUMVAR), liinf(LRX_LIINF_MIO_ANZ), 0};
    *after = {iinf(LRX_IINF_MIO_PRESOLVED_NUMCON), iinf(LRX_IINF_MIO_PRESOLVED_NUMVAR),
              liinf(LRX_LIINF_MIO_PRESOLVED_ANZ), 0};
    LRX_getdouinf(task, LRX_DINF_MIO_ROOT_PRESOLVE_TIME, &after->seconds);
  }
  LRX_deletetask(&task);
}

// CBC's "processed model has R rows, C columns (...) and E elements".
Sizes cbcpresolve(const std::string &path) {
  Sizes s;
  const std::string plain = "/tmp/bench_mio_" + std::to_string(getpid()) + ".mps";
  if (std::system(("gzip -dc '" + path + "' > " + plain).c_str()) != 0) return s;
  const double t0 = benchtime_now();
  FILE *p = popen(("cbc " + plain + " -sec 1 -solve -quit 2>&1").c_str(), "r");
  char line[4096];
  while (p && fgets(line, sizeof line, p)) {
    const char *at = std::strstr(line, "processed model has ");
    if (!at) continue;
    long long r = 0, c = 0, e = 0;
    if (std::sscanf(at, "processed model has %lld rows, %lld columns", &r, &c) == 2) {
      s.rows = r;
      s.cols = c;
      const char *el = std::strstr(at, ") and ");
      if (el && std::sscanf(el, ") and %lld elements", &e) == 1) s.nz = e;
    }
  }
  if (p) pclose(p);
  s.seconds = benchtime_now() - t0;
  std::remove(plain.c_str());
  return s;
}

// One line per instance with the removed counts, then the totals.
void presolvetable(LRXenv_t env, const std::string &dir, const std::vector<std::string> &only) {
  std::ifstream in(dir + "/optima.tsv");
  std::string line;
  std::getline(in, line);
  std::printf("%-10s %7s %7s %8s | %7s %7s %8s %8s | %7s %7s %8s\n", "instance", "rows", "cols", "nz", "-rows",
              "-cols", "-nz", "seconds", "cbc-r", "cbc-c", "cbc-nz");
  long long tot[6] = {0, 0, 0, 0, 0, 0};
  double seconds = 0;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string name, set;
    double optimum = 0;
    if (!(s >> name >> optimum >> set)) continue;
    bool wanted = only.empty();
    for (const std::string &o : only) wanted = wanted || o == name;
    if (!wanted) continue;
    const std::string path = dir + "/" + name + ".mps.gz";
    Sizes b, a;
    ourpresolve(env, path, &b, &a);
    const Sizes c = cbcpresolve(path);
    // A model CBC's preprocessing solves or leaves unchanged prints no line.
    const long long cr = c.rows >= 0 ? b.rows - c.rows : 0, cc = c.cols >= 0 ? b.cols - c.cols : 0,
                    cn = c.nz >= 0 ? b.nz - c.nz : 0;
    const long long r[6] = {b.rows - a.rows, b.cols - a.cols, b.nz - a.nz, cr, cc, cn};
    std::printf("%-10s %7lld %7lld %8lld | %7lld %7lld %8lld %8.3f | %7lld %7lld %8lld\n", name.c_str(), b.rows, b.cols,
                b.nz, r[0], r[1], r[2], a.seconds, r[3], r[4], r[5]);
    std::fflush(stdout);
    for (int k = 0; k < 6; k++) tot[k] += r[k];
    seconds += a.seconds;
  }
  std::printf("%-10s %7s %7s %8s | %7lld %7lld %8lld %8.3f | %7lld %7lld %8lld\n", "total", "", "", "", tot[0], tot[1],
              tot[2], seconds, tot[3], tot[4], tot[5]);
}

// ---- The root table: the bound before and after the root cut loop ----

struct CutRootFigures {
  double lp = NAN, root = NAN, seconds = 0;
  long long gmi = 0, cmir = 0, clique = 0, implied = 0, total = 0;
};

// The first progress event after the root cut loop carries the root's bound
// after the cuts; the callback stops the optimizer there.
struct CutRootWatch {
  bool ended = false;
  CutRootFigures f;
};

LRXint32t cutrootwatch(LRXtask_t, void *handle, LRXint32t caller, const LRXrealt *d, const LRXint32t *i,
                    const LRXint64t *) {
  CutRootWatch *w = static_cast<CutRootWatch *>(handle);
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

// The switches of the five cut families, in the order of kFamilies; a null
// list keeps the defaults. rounds < 0 keeps the default round limit.
constexpr LRXint32t kFamilyParams[5] = {LRX_IPAR_MIO_CUT_CMIR, LRX_IPAR_MIO_CUT_GMI, LRX_IPAR_MIO_CUT_CLIQUE,
                                        LRX_IPAR_MIO_CUT_KNAPSACK_COVER, LRX_IPAR_MIO_CUT_IMPLIED_BOUND};

CutRootFigures ourcutroot(LRXenv_t env, const std::string &path, bool presolve, int rounds = -1,
                          const int *families = nullptr) {
  CutRootWatch w;
  LRXtask_t task = nullptr;
  if (LRX_maketask(env, 0, 0, &task)) return w.f;
  setlog(task);
  LRX_putintparam(task, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT);
  LRX_putintparam(task, LRX_IPAR_NUM_THREADS, 1);
  if (!presolve) LRX_putintparam(task, LRX_IPAR_PRESOLVE_USE, LRX_PRESOLVE_MODE_OFF);
  if (rounds >= 0) LRX_putintparam(task, LRX_IPAR_MIO_MAX_NUM_ROOT_CUT_ROUNDS, rounds);
  for (int k = 0; families && k < 5; k++) LRX_putintparam(task, kFamilyParams[k], families[k]);
  if (LRX_readdata(task, path.c_str()) == 0) {
    LRX_putcallbackfunc(task, cutrootwatch, &w);
    LRX_optimize(task);
  }
  LRX_deletetask(&task);
  return w.f;
}

// CBC's root: "Cuts at root node changed objective from a to b" and each
// generator's "X was tried n times and created k cuts".
CutRootFigures cbccutroot(const std::string &path, std::string *generators, const std::string &options = "") {
  CutRootFigures f;
  const std::string plain = "/tmp/bench_mio_root_" + std::to_string(getpid()) + ".mps";
  if (std::system(("gzip -dc '" + path + "' > " + plain).c_str()) != 0) return f;
  const std::string cmd = "cbc " + plain + " " + options + " -maxNodes 0 -solve -quit 2>&1";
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
  double ours = 0, cbc = 0, cbclp = 0, ourspre = 0;
  int count = 0;
} g_rootmeans;

void roottable(LRXenv_t env, const std::string &path, double optimum) {
  const CutRootFigures o = ourcutroot(env, path, false), op = ourcutroot(env, path, true);
  std::string gens;
  const CutRootFigures c = cbccutroot(path, &gens);
  // CBC's line starts from its preprocessed root; its gap is also measured
  // from the LP bound of the original problem (ours).
  const double go = gapclosed(o.lp, o.root, optimum), gc = gapclosed(c.lp, c.root, optimum);
  const double gl = gapclosed(o.lp, std::fmax(c.root, o.lp), optimum);
  // With presolve, as the solve runs and as CBC's root is measured; also from
  // the LP bound without presolve.
  const double gp = gapclosed(o.lp, std::fmax(op.root, o.lp), optimum);
  std::printf("  root ours  lp %-14.8g root %-14.8g closed %6.1f%% %7.3f s  GMI %lld CMIR %lld CLIQUE %lld "
              "Implied Bound %lld total %lld\n",
              o.lp, o.root, 100 * go, o.seconds, o.gmi, o.cmir, o.clique, o.implied, o.total);
  std::printf("  root ours+ lp %-14.8g root %-14.8g closed %6.1f%% from the LP above, with presolve %7.3f s  GMI %lld "
              "CMIR %lld CLIQUE %lld Implied Bound %lld total %lld\n",
              op.lp, op.root, 100 * gp, op.seconds, op.gmi, op.cmir, op.clique, op.implied, op.total);
  std::printf("  root cbc   lp %-14.8g root %-14.8g closed %6.1f%% (%5.1f%% from our LP) %7.2f s %s\n", c.lp, c.root,
              100 * gc, 100 * gl, c.seconds, gens.c_str());
  if (!std::isnan(go) && !std::isnan(gc) && !std::isnan(gl) && !std::isnan(gp)) {
    g_rootmeans.ourspre += std::log(std::fmax(gp, 1e-3));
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
  std::printf("root gap closed, geometric mean of max(closed, 0.1%%) over %d instances: ours %.1f%% (%.1f%% with "
              "presolve), cbc %.1f%% (%.1f%% from our LP)\n",
              g_rootmeans.count, 100 * std::exp(g_rootmeans.ours / n), 100 * std::exp(g_rootmeans.ourspre / n),
              100 * std::exp(g_rootmeans.cbc / n), 100 * std::exp(g_rootmeans.cbclp / n));
}

// Per instance: our families alone and together (one round, whole loop),
// then CBC's generators alone (one pass, its own passes); the gap closed is
// measured from each side's own LP bound after presolve.
void familiestable(LRXenv_t env, const std::string &dir, const std::vector<std::string> &names) {
  const char *ours[6] = {"CMIR", "GMI", "CLIQUE", "KNAPSACK_COVER", "Implied Bound", "defaults"};
  const char *theirs[7] = {"gomoryCuts", "mixedCuts", "twoMirCuts", "probingCuts", "knapsackCuts", "flowCoverCuts",
                           "zeroHalfCuts"};
  for (const Entry &e : catalogue(dir, names)) {
    const std::string &name = e.name;
    const double optimum = e.optimum;
    const std::string path = dir + "/" + name + ".mps.gz";
    std::printf("%s (optimum %.10g)\n  %-16s %14s %8s %6s | %14s %8s %6s %7s\n", name.c_str(), optimum, "ours", "1 round",
                "closed", "cuts", "whole loop", "closed", "cuts", "s");
    for (int f = 0; f < 6; f++) {
      int on[5] = {0, 0, 0, 0, 0};
      if (f < 5) on[f] = 1;
      const CutRootFigures a = ourcutroot(env, path, true, 1, f < 5 ? on : nullptr);
      const CutRootFigures b = ourcutroot(env, path, true, -1, f < 5 ? on : nullptr);
      std::printf("  %-16s %14.8g %7.1f%% %6lld | %14.8g %7.1f%% %6lld %7.3f\n", ours[f], a.root,
                  100 * gapclosed(a.lp, a.root, optimum), a.total, b.root, 100 * gapclosed(b.lp, b.root, optimum),
                  b.total, b.seconds);
      std::fflush(stdout);
    }
    for (int g = 0; g < 8; g++) {
      const std::string only = g < 7 ? std::string("-cuts off -") + theirs[g] + " on" : "";
      std::string gens1, gens;
      const CutRootFigures a = cbccutroot(path, &gens1, only + " -passC 1");
      const CutRootFigures b = cbccutroot(path, &gens, only);
      std::printf("  cbc %-12s %14.8g %7.1f%% %6lld | %14.8g %7.1f%% %6lld %7.3f\n", g < 7 ? theirs[g] : "defaults",
                  a.root, 100 * gapclosed(a.lp, a.root, optimum), a.total, b.root,
                  100 * gapclosed(b.lp, b.root, optimum), b.total, b.seconds);
      std::fflush(stdout);
    }
  }
}

// Per instance and k: our root after at most k cut rounds and CBC's after k
// passes, each gap measured from its own LP bound. The improvement column is
// (bound(k) - bound(k-1)) / max(1, |bound(k-1)|, |bound(k)|), the quantity
// whose falling to the tolerance ends our loop; a bound that stays as it was
// for a larger k shows the loop ended before the round limit.
void roundstable(LRXenv_t env, const std::string &dir, const std::vector<std::string> &names) {
  const char *env_rounds = std::getenv("BENCH_MIO_ROUNDS");
  const int kmax = env_rounds ? std::max(1, std::atoi(env_rounds)) : 10;
  for (const Entry &e : catalogue(dir, names)) {
    const std::string path = dir + "/" + e.name + ".mps.gz";
    std::printf("%s (optimum %.10g)\n  %3s %14s %7s %6s %10s | %14s %7s %6s\n", e.name.c_str(), e.optimum, "k",
                "ours", "closed", "cuts", "improve", "cbc", "closed", "cuts");
    double before = NAN;
    for (int k = 1; k <= kmax; k++) {
      const CutRootFigures a = ourcutroot(env, path, true, k);
      std::string gens;
      const CutRootFigures c = cbccutroot(path, &gens, "-passC " + std::to_string(k));
      const double improve = std::isnan(before) ? NAN
                                                : (a.root - before) / std::fmax(1.0, std::fmax(std::fabs(before),
                                                                                               std::fabs(a.root)));
      std::printf("  %3d %14.8g %6.1f%% %6lld %10.2e | %14.8g %6.1f%% %6lld\n", k, a.root,
                  100 * gapclosed(a.lp, a.root, e.optimum), a.total, improve, c.root,
                  100 * gapclosed(c.lp, c.root, e.optimum), c.total);
      std::fflush(stdout);
      before = a.root;
    }
  }
}

}  // namespace

// Seconds from the start of the optimize to the first begin and end of presolve.
struct Stages {
  double t0 = 0, begin = NAN, end = NAN;
};

LRXint32t onstage(LRXtask_t, void *h, LRXint32t code, const double *, const LRXint32t *, const LRXint64t *) {
  Stages *s = static_cast<Stages *>(h);
  if (code == LRX_CALLBACK_BEGIN_PRESOLVE && std::isnan(s->begin)) s->begin = benchtime_now() - s->t0;
  if (code == LRX_CALLBACK_END_PRESOLVE && std::isnan(s->end)) s->end = benchtime_now() - s->t0;
  return 0;
}

void limitstable(LRXenv_t env, const std::string &dir, const std::vector<std::string> &names) {
  std::printf("%-10s %6s %4s | %8s %8s %8s | %6s %s\n", "instance", "limit", "pre", "presolve", "end", "return",
              "resp", "solsta");
  for (const std::string &name : names)
    for (int32_t run = 0; run < 6; run++) {
      const double limit = run < 2 ? 0.1 : run < 4 ? 0.5 : 1.0;
      const bool presolve = run % 2 == 0;
      LRXtask_t task = opentask(env, dir + "/" + name + ".mps.gz", 1, limit);
      if (!task) {
        std::printf("%-10s absent\n", name.c_str());
        break;
      }
      if (!presolve) LRX_putintparam(task, LRX_IPAR_PRESOLVE_USE, LRX_PRESOLVE_MODE_OFF);
      Stages s;
      LRX_putcallbackfunc(task, onstage, &s);
      LRXrescodee trm = LRX_RES_OK;
      s.t0 = benchtime_now();
      LRX_optimizetrm(task, &trm);
      const double back = benchtime_now() - s.t0;
      LRXint32t solsta = 0;
      LRX_getsolsta(task, LRX_SOL_ITG, &solsta);
      std::printf("%-10s %6.2f %4s | %8.3f %8.3f %8.3f | %6d %d\n", name.c_str(), limit, presolve ? "on" : "off",
                  s.begin, s.end, back, (int)trm, (int)solsta);
      std::fflush(stdout);
      LRX_deletetask(&task);
    }
}

int main(int argc, char **argv) {
  // Default: ../shared/data/miplib3 beside the source tree.
  std::string src = __FILE__;
  src = src.substr(0, src.find_last_of('/') + 1) + "../../shared/data/miplib3";
  // The tables that run in one environment over [dir] [instance ...].
  using envtable = void (*)(LRXenv_t, const std::string &, const std::vector<std::string> &);
  const std::pair<const char *, envtable> tables[] = {
      {"presolve", presolvetable}, {"limits", limitstable}, {"families", familiestable}, {"rounds", roundstable}};
  for (const auto &[name, run] : tables) {
    if (argc < 2 || std::string(argv[1]) != name) continue;
    LRXenv_t env = nullptr;
    if (LRX_makeenv(&env, nullptr)) return 1;
    run(env, argc > 2 ? argv[2] : src, std::vector<std::string>(argv + std::min(argc, 3), argv + argc));
    LRX_deleteenv(&env);
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "covers") {
    coverstable(argc > 2 ? argv[2] : src, argc > 3 ? std::atof(argv[3]) : 60,
                std::vector<std::string>(argv + std::min(argc, 4), argv + argc));
    return 0;
  }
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
  const char *threads = std::getenv("BENCH_MIO_THREADS");
  const bool only1 = threads && std::atoi(threads) == 1, only8 = threads && std::atoi(threads) == 8;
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
    if (!only1 && !only8) roottable(env, path, optimum);
    // Ours, then CBC, at one thread count, into that count's pairs.
    const auto side = [&](int32_t threads, const char *oursname, const char *cbcname, std::vector<Pair> &pairs) {
      Pair p{name, ours(env, path, threads, limit), {}};
      print(oursname, p.ours, optimum);
      // BENCH_MIO_NOPEER: our figures only (no CBC run, no pair summarised).
      if (std::getenv("BENCH_MIO_NOPEER")) return;
      p.theirs = cbc(path, threads, limit);
      print(cbcname, p.theirs, optimum);
      pairs.push_back(p);
    };
    if (!only8) side(1, "ours-1", "cbc", serial);
    if (!only1) side(8, "ours-8", "cbc-8", parallel);
    if (!std::getenv("BENCH_MIO_NOFIRST")) firsttable(env, path, limit);
  }
  rootsummary();
  if (!only8) summary("1 thread", serial);
  if (!only1) summary("8 threads", parallel);
  LRX_deleteenv(&env);
  return 0;
}
