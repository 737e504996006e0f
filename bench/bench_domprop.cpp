// Root propagation of the shared MIPLIB instances, to calibrate the work
// limits of the mixed-integer presolve: the problem-record engine
// (node_propagate) and the array engine (domprop) from the same start, and
// the clique table build. No peer: the figures are rows per second and work
// units per second of the array engine.
//   bench_domprop [data dir]   (default ../shared/data)
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "benchtime.h"
#include "cmio/clique.h"
#include "cmio/domprop.h"
#include "cmio/lrxicon.h"
#include "cmio/node.h"
#include "cmio/set.h"
#include "lyrax.h"

namespace {

// Counts the row notifications of the record engine (each queues a row at most once).
int32_t countrows(const event *, void *data) {
  ++*static_cast<int64_t *>(data);
  return 0;
}

struct Follow {
  domprop *d;
  const set *s;
  double *lbs, *ubs;
  int64_t rows;
};

// Moves the activities of the column's rows and queues them, as probing does.
void follow(void *data, int32_t kind, const var *v, double value) {
  auto *f = static_cast<Follow *>(data);
  if (kind == DOMPROP_LOWER)
    domprop_lowerchanged(f->d, f->s, v, f->lbs[v->id], value);
  else
    domprop_upperchanged(f->d, f->s, v, f->ubs[v->id], value);
}

}  // namespace

int main(int argc, char **argv) {
  const std::string data = argc > 1 ? argv[1] : "../shared/data";
  std::ifstream tsv(data + "/miplib3/optima.tsv");
  if (!tsv) {
    printf("no %s/miplib3/optima.tsv\n", data.c_str());
    return 0;
  }
  LRXenv_t env = nullptr;
  if (LRX_makeenv(&env, nullptr)) return 1;
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  printf("%-10s %7s %7s | %9s %10s | %9s %10s %12s | %8s %9s\n", "instance", "rows", "cols", "rec s", "rows/s",
         "array s", "rows/s", "units/s", "cliques", "build s");
  std::string line;
  double trec = 0, tarr = 0, tcl = 0;
  int64_t rrec = 0, rarr = 0;
  uint64_t units = 0;
  while (std::getline(tsv, line)) {
    std::istringstream in(line);
    std::string name, opt;
    in >> name >> opt;
    if (name == "name" || name.empty()) continue;
    LRXtask_t task = nullptr;
    if (LRX_maketask(env, 0, 0, &task)) return 1;
    LRX_putintparam(task, LRX_IPAR_LOG, 0);
    if (LRX_readdata(task, (data + "/miplib3/" + name + ".mps.gz").c_str())) {
      LRX_deletetask(&task);
      continue;
    }
    mem *m = nullptr;
    set *s = nullptr;
    prob *p = nullptr;
    if (mem_create(&m, sys) || set_create(m, &s) || miomain_readtask(m, s, task, &p)) return 1;
    // The array engine first, from the model's bounds (the record engine then moves them).
    std::vector<double> lbs(p->nextvarid), ubs(p->nextvarid);
    for (int32_t j = 0; j < p->numvar; j++) lbs[p->vars[j]->id] = p->vars[j]->lb, ubs[p->vars[j]->id] = p->vars[j]->ub;
    domprop *d = nullptr;
    uint64_t work = 0;
    if (domprop_create(m, &d)) return 1;
    d->work = &work;
    Follow f{d, s, lbs.data(), ubs.data(), 0};
    d->hook = follow;
    d->hookdata = &f;
    int32_t inf = 0, changes = 0;
    double t0 = benchtime_now();
    domprop_init(d, p, m, s, lbs.data(), ubs.data(), 1);
    // Rows taken from the queue: each costs 4 units besides its propagation.
    int64_t taken = 0;
    while (d->count > 0 && !inf) {
      lrxicon *r = d->queue[d->head];
      d->idle[r->id] = 1;
      d->head = (d->head + 1) % p->numcon;
      d->count--;
      work += 4;
      taken++;
      domprop_propagatestaterow(d, s, lbs.data(), ubs.data(), r, &inf, &changes);
    }
    const double ta = benchtime_now() - t0;
    domprop_free(m, &d);
    // The record engine at the root.
    int64_t notified = 0;
    eventhandler *h = nullptr;
    eventhandler_create(m, countrows, &notified, "count", &h);
    eventdispatcher_addhandler(p->events, h, EVENT_KIND_CONCHANGED);
    t0 = benchtime_now();
    node_propagate(s, p, &inf);
    const double tr = benchtime_now() - t0;
    eventdispatcher_removehandler(p->events, h, EVENT_KIND_CONCHANGED);
    eventhandler_free(m, &h);
    cliquetable *tab = nullptr;
    t0 = benchtime_now();
    clique_buildtable(m, p, &tab, nullptr);
    const double tc = benchtime_now() - t0;
    printf("%-10s %7d %7d | %9.4f %10.3g | %9.4f %10.3g %12.3g | %8d %9.4f\n", name.c_str(), p->numcon, p->numvar, tr,
           notified / std::max(tr, 1e-9), ta, taken / std::max(ta, 1e-9), work / std::max(ta, 1e-9), tab->count, tc);
    trec += tr, tarr += ta, tcl += tc, rrec += notified, rarr += taken, units += work;
    clique_tablefree(m, &tab);
    prob_free(m, &p);
    set_free(m, &s);
    mem_free(&m);
    LRX_deletetask(&task);
  }
  printf("total: record engine %.3f s, %.3g rows/s; array engine %.3f s, %.3g rows/s, %.3g units/s; cliques %.3f s\n",
         trec, rrec / std::max(trec, 1e-9), tarr, rarr / std::max(tarr, 1e-9), units / std::max(tarr, 1e-9), tcl);
  sysenv_delete(&sys);
  LRX_deleteenv(&env);
  return 0;
}
