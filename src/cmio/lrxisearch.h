// The search driver and the root processing of the mixed-integer optimizer,
// with the records that forward a sub-MIP's events to its parent.
#pragma once
#include <cstdint>

#include "cmio/cut.h"
#include "cmio/lrxi.h"
#include "cmio/timer.h"

// The presolve record: round and total counters and enable flags by
// reduction kind (entry 0 unused).
enum : int32_t { PRESOLVE_NUMKINDS = 27, PRESOLVE_CON_DUAL_FIXING = 6, PRESOLVE_PAIRS = 18, PRESOLVE_PROBING = 19 };
struct presolve {
  struct mem *mem;
  int64_t *roundcounts;
  int64_t *totalcounts;
  int32_t *enabled;
  double *timer;  // start of the current stage, seconds since the epoch
  struct buffer *buffers;
  struct set *settings;
  struct prob *problem;
  int32_t initvars, initcons;
  int64_t initnz;
  int32_t singlecalls, pairscalls, repeatrounds;
  int64_t probingbudget;
  // The optimizer's deadline (at 0: none). A long step ends early once it has
  // passed, leaving the problem whole, and the driver then ends with the
  // time-limit status.
  timer_deadline deadline;
};
int32_t presolve_create(mem *m, presolve **out);
void presolve_free(mem *m, presolve **pr);
// Distance from x to the next integer up (direction 1) or down (any other).
double presolve_fracdist(int32_t direction, double x);

// Active variables with equal bounds.
int32_t prob_numfixed(const prob *p);
// Integral flags of the rows, integer variables first (non-implied, then
// implied), their counts, the objective's integrality and a fresh objective row.
int32_t prob_prepare(mem *m, prob *p);
// Variable bounds from the two-term rows whose other variable is integer, by
// the detection level (0 clears, 2 keeps the lists and adds).
int32_t prob_detectvbs(mem *m, prob *p, int32_t level);
// Takes every cut whose row left the problem out of the pool chain.
void cutpool_dropremoved(cutpool *pool, mem *m, prob *p);
// Rows without terms: 17 when their bounds exclude 0, else removed; free rows
// with terms are removed.
int32_t lrxi_cleanrows(prob *p);

// The root node in the first job's queue and the preparation of the problem.
int32_t miomain_processroot(lrxi *o, int32_t passes, int32_t unused);
// One presolve pass of the root: the record (parallel rows off when the node
// holds cuts, probing off after the first pass), the driver, the statistics
// lines after the first pass, and the node's cuts kept in step with the rows.
int32_t miomain_presolvepass(lrxi *o, babjob *job, node *root, int32_t pass);
// Whether the second presolve pass runs once the root is solved: presolve on,
// two passes asked for, a repeat level other than 1 (whose two passes run
// before the root) and more than 1% of the variables newly fixed there.
bool lrxi_wantsrepresolve(const set *s, int32_t passes, int32_t fixed, int32_t numvar);

// Nodes per job in a round: open nodes over the job count, at least 1.
int64_t lrxi_share(int64_t open, int32_t numjobs);
int32_t babjob_firststatus(babjob *const *jobs, int32_t count);
// One round: the queued nodes reclaimed and dealt out again, every job run on
// the pool with the share as its budget, the jobs synchronised. *peak: the
// largest number of nodes a job processed in the last round, updated.
int32_t lrxi_runround(lrxi *o, int64_t *peak);
int32_t lrxi_search(lrxi *o);
int32_t lrxi_solve(lrxi *o);

// A sub-MIP's link to its parent and its event record.
struct lrxi_parentlink {
  lrxi *parent;
  int32_t transferred;  // the sub-MIP's solutions already handed to the parent
  void *spare;
};
typedef int32_t (*lrxi_exchangefn)(lrxi *child, lrxi_parentlink *link);
struct lrxi_eventrecord {
  lrxi *child;
  lrxi_parentlink *link;
  lrxi_exchangefn exchange;
};
// New solutions and the last round's sums of a sub-MIP into its parent (the
// sums are cleared once handed over), then the parent's progress event.
int32_t solpool_transferchild(lrxi *child, lrxi_parentlink *link);
int32_t lrxi_forwardevent(void *data, int32_t code);
int32_t lrxi_solvesub(lrxi *parent, lrxi *sub, prob *p, int32_t flag);

// The root steps around the root evaluation: the fixed trivial patterns
// before it; the start solution and (above level 1) the root heuristics after it.
int32_t lrxi_roottrivial(lrxi *o);
int32_t lrxi_rootstart(lrxi *o);

// The incumbent rebuilt from the best known values, offered when feasible.
int32_t lrxi_recheckincumbent(lrxi *o);
// The problem's last relaxation solution, offered when its integers are integral.
int32_t lrxi_offerconstructsol(lrxi *o, prob *p);
