// Node throughput of the branch-and-bound search from its own routines: one job
// over each instance of the shared MIPLIB set, at most 1000 nodes (and a time
// limit per run), the node relaxations warm-started from the parent's basis
// and cold (LRX_IPAR_SIM_HOTSTART 0). Figures: nodes per second and
// iterations per node, simplex and interior point; the median ratio of
// warm to cold simplex iterations per node over the instances that use the
// simplex. No peer.
//   bench_mio_nodes [data dir] [intpnt|dual|primal] [seconds per run]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/support/miodriver.h"
#include "benchtime.h"
#include "cmio/lrxi.h"
#include "cmio/opti.h"
#include "cmio/set.h"
#include "lyrax.h"

namespace {

// The zero defaults stay in place when a run fails during setup. `status` is the result of the
// solve itself, apart from the setup error that runone returns.
struct Run {
  int64_t nodes = 0, simplex = 0, intpnt = 0;
  double seconds = 0;
  int32_t status = 0;
};

// Returns only errors from opening the instance or setting the hot-start parameter. A nonzero
// result from the solve goes to `out->status` instead, so the caller still prints and counts that
// run.
int32_t runone(LRXenv_t env, sysenv *sys, const std::string &path, int32_t optimizer, int32_t warm, double limit,
               Run *out) {
  lyraxtest::miodriver_run r;
  int32_t st = lyraxtest::miodriver_open(env, sys, path, 0, 0,
                                         [&](set *s) {
                                           s->numthreads = 1;
                                           s->rootoptimizer = optimizer;
                                           s->nodeoptimizer = optimizer;
                                           s->timelimit = limit;
                                         },
                                         &r);
  lrxi *o = r.o;
  // The parameter goes to the relaxation task of the first job, so it has to be set after the open
  // has built that task and before the solve uses it.
  if (!st && !warm) st = LRX_putintparam(o->jobs[0]->relax->task, LRX_IPAR_SIM_HOTSTART, LRX_SIM_HOTSTART_NONE);
  if (!st) {
    // The clock starts after the open, so `seconds` leaves out reading the instance and setting it
    // up.
    const double t0 = benchtime_now();
    out->status = lyraxtest::miodriver_solve(o, r.root, 1000, nullptr);
    out->seconds = benchtime_now() - t0;
    // The counters are reached through the driver's object, so they are copied out before the
    // close below.
    const lrxi_counters *c = o->stats->counters;
    out->nodes = c->nodes;
    out->simplex = c->dualiters + c->primaliters;
    out->intpnt = c->intpntiters;
  }
  lyraxtest::miodriver_close(&r);
  return st;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string data = argc > 1 ? argv[1] : "../shared/data";
  const char *opt = argc > 2 ? argv[2] : "intpnt";
  const double limit = argc > 3 ? std::atof(argv[3]) : 30;
  // Any text other than "dual" or "primal" selects interior point, while the heading printed below
  // shows the argument as typed.
  const int32_t optimizer = !std::strcmp(opt, "dual")     ? LRX_OPTIMIZER_DUAL_SIMPLEX
                            : !std::strcmp(opt, "primal") ? LRX_OPTIMIZER_PRIMAL_SIMPLEX
                                                          : LRX_OPTIMIZER_INTPNT;
  std::ifstream tsv(data + "/miplib3/optima.tsv");
  // A missing instance list ends the program with exit code 0, so a calling script sees no
  // failure.
  if (!tsv) {
    printf("no %s/miplib3/optima.tsv\n", data.c_str());
    return 0;
  }
  LRXenv_t env = nullptr;
  if (LRX_makeenv(&env, nullptr)) return 1;
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  printf("node optimizer %s, at most 1000 nodes and %.0f s per run\n", opt, limit);
  printf("%-10s | %6s %9s %9s %9s %3s | %6s %9s %9s %9s %3s\n", "instance", "nodes", "nodes/s", "sim/node", "ipm/node",
         "st", "nodes", "nodes/s", "sim/node", "ipm/node", "st");
  printf("%-10s | %-40s | %-40s\n", "", "warm", "cold");
  std::vector<double> ratios;
  double warmnodes = 0, warmsecs = 0, coldnodes = 0, coldsecs = 0;
  std::string line;
  while (std::getline(tsv, line)) {
    std::istringstream in(line);
    std::string name;
    in >> name;
    // Skips the heading row and blank lines; only the first column of each row is used.
    if (name == "name" || name.empty()) continue;
    const std::string path = data + "/miplib3/" + name + ".mps.gz";
    Run w, c;
    // If the warm run fails in setup, the cold one is not started, and the instance enters neither
    // the totals nor the ratios.
    if (runone(env, sys, path, optimizer, 1, limit, &w) || runone(env, sys, path, optimizer, 0, limit, &c)) {
      printf("%-10s | not run\n", name.c_str());
      continue;
    }
    auto per = [](int64_t a, int64_t n) { return n > 0 ? (double)a / (double)n : 0.0; };
    printf("%-10s | %6lld %9.1f %9.1f %9.1f %3d | %6lld %9.1f %9.1f %9.1f %3d\n", name.c_str(), (long long)w.nodes,
           w.nodes / std::max(w.seconds, 1e-9), per(w.simplex, w.nodes), per(w.intpnt, w.nodes), w.status,
           (long long)c.nodes, c.nodes / std::max(c.seconds, 1e-9), per(c.simplex, c.nodes), per(c.intpnt, c.nodes),
           c.status);
    fflush(stdout);
    // Nodes and seconds are summed separately, so long runs weigh more: 1000 nodes in 1 s and 1000
    // in 9 s give 200 nodes/s, not the mean of the two rates.
    warmnodes += (double)w.nodes, warmsecs += w.seconds, coldnodes += (double)c.nodes, coldsecs += c.seconds;
    // Cold runs without simplex iterations would give a zero divisor. With 1000 nodes each, 5000
    // warm and 20000 cold iterations give 5 / 20 = 0.25; below 1 the warm start saves iterations.
    if (c.simplex > 0 && w.nodes > 0) ratios.push_back(per(w.simplex, w.nodes) / per(c.simplex, c.nodes));
  }
  printf("all: warm %.1f nodes/s, cold %.1f nodes/s\n", warmnodes / std::max(warmsecs, 1e-9),
         coldnodes / std::max(coldsecs, 1e-9));
  if (ratios.empty()) {
    printf("median warm/cold simplex iterations per node: no run used the simplex\n");
  } else {
    std::sort(ratios.begin(), ratios.end());
    // Needs the sorted order and at least one entry. For an even count this takes the upper of the
    // two middle values, such as index 2 of 4.
    printf("median warm/cold simplex iterations per node: %.3f over %zu instances\n", ratios[ratios.size() / 2],
           ratios.size());
  }
  sysenv_delete(&sys);
  LRX_deleteenv(&env);
  return 0;
}
