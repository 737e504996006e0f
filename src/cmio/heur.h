// The primal heuristics of the mixed-integer search: records with a name, a
// callback and the counters that decide whether and when a heuristic runs
// again, the lists that hold them, the root pass and a job's round pick.
#pragma once
#include <cstdint>

#include "cmio/buffer.h"
#include "cmio/prob.h"

struct node;
struct solpool;
struct babjob;
struct lrxi;
struct heur_divestate;
struct opti_relax;

// (user data, memory context, scratch stacks, settings, problem, node, pool,
// work counter, 0 on entry) -> status.
typedef int32_t (*heur_callback)(void *data, mem *m, buffer *b, const set *s, prob *p, node *n, solpool *pool,
                                 uint64_t *work);

struct heur {
  mem *m;
  buffer *scratch;
  char *name;
  heur_callback callback;
  void *data;
  int32_t countdown;
  int32_t period;
  int64_t maxdepth;  // -1: no limit
  uint64_t calls;
  int64_t runs;
  uint64_t successes;
  uint64_t successesall;  // every job's successes of this heuristic, from the last synchronisation
  int64_t consecfails;
  int64_t maxconsecfails;
  uint64_t work;
  int32_t regindex;  // position at registration: the same heuristic in every job's list
};

enum : int32_t { HEURLIST_CAPACITY = 32 };
struct heurlist {
  heur **entries;
  int32_t count;
};

int32_t heur_create(mem *m, buffer *b, const char *name, heur_callback cb, int64_t maxdepth, int64_t maxconsecfails,
                    void *data, heur **out);
void heur_setcallback(heur *h, heur_callback cb, void *data);
void heur_free(mem *m, heur **ph);
const char *heur_getname(const heur *h);
uint64_t heur_getsuccesses(const heur *h);
uint64_t heur_getwork(const heur *h);
void heur_setsuccesses(heur *h, uint64_t successes, uint64_t successesall);
// The eligibility test for a node of depth d.
int32_t heur_iseligible(const heur *h, int64_t depth);

int32_t heurlist_create(mem *m, heurlist **out);
int32_t heurlist_add(heurlist *l, mem *m, const char *name, heur_callback cb, int64_t maxdepth,
                     int64_t maxconsecfails, void *data, int32_t period);
heur *heurlist_get(const heurlist *l, int32_t i);
void heurlist_free(mem *m, heurlist **pl);
// Ascending countdown by the search's heap sort.
void heurlist_sort(heurlist *l);

// The root list: the relaxation tests, "Trivial", the four dives and, except
// in the sub-problem search of RINS, the feasibility pump.
int32_t heur_registerroot(lrxi *o, heurlist *l, heur_divestate *dive, void *feaspump);
int32_t heur_registerdives(babjob *job);

int32_t heur_run(heur *h, const set *s, prob *p, node *n, solpool *pool);
int32_t heur_runnext(heurlist *l, const set *s, prob *p, node *n, solpool *pool, uint64_t *work);
// The job's heuristic at the start of a round, within the work budget.
int32_t babjob_runheuristic(babjob *job);
// One run of every heuristic of the list on the root node, each followed by
// the progress event; each heuristic keeps the work it reported, and none of
// it is charged against the budget of the jobs' round picks.
int32_t heur_rootpass(lrxi *o, heurlist *l, prob *p, node *root, solpool *pool);
// Writes into every job's heuristics the sum of the successes of the same
// heuristic (by registration index) over all jobs' lists.
void heur_syncsuccesses(babjob *const *jobs, int32_t count);
// The root node of a root pass, holding the root relaxation's basis when the
// problem has no cones; a failure leaves *out for the caller to release.
int32_t lrxi_rootpassnode(lrxi *o, const prob *p, opti_relax *rootrelax, node **out);
// One round of the root heuristics on the problem p holding the root
// relaxation's values: a relaxation and a dive state of their own, a fresh
// root node with the root relaxation's basis and a root list, the pass, and
// everything freed again.
int32_t lrxi_rootheuristics(lrxi *o, prob *p, opti_relax *rootrelax);
