// Pseudocosts: per variable, the observed rise of the lower bound per unit of
// rounding up and down. Each job learns into its own record and reads it
// together with the search's shared record, which absorbs the jobs' records
// between rounds. Also the choice of the branching variable and the rules
// that pick the preferred child.
#pragma once
#include <cstdint>

#include "cmio/prob.h"

struct babjob;

struct pseudocost {
  pseudocost *shared;  // none for the shared record itself
  double *downsum;
  double *upsum;
  int64_t *downcount;
  int64_t *upcount;
  double downtotal, uptotal;
  int64_t downtotalcount, uptotalcount;
};

int32_t pseudocost_create(mem *m, const prob *p, pseudocost **out, pseudocost *shared);
void pseudocost_free(mem *m, pseudocost **pc);
// The mean observation of the variable in the direction over the job's and
// the shared record; else the mean over all variables; else 1. Inline: the
// estimate reads it twice for every integer variable of every node.
inline double pseudocost_get(const pseudocost *job, const var *v, int32_t dir) {
  const pseudocost *s = job->shared;
  const int32_t i = v->index;
  const int32_t up = dir == 1;
  const int64_t n = (up ? job->upcount[i] : job->downcount[i]) + (s ? (up ? s->upcount[i] : s->downcount[i]) : 0);
  if (n > 0) return ((up ? job->upsum[i] : job->downsum[i]) + (s ? (up ? s->upsum[i] : s->downsum[i]) : 0)) / n;
  const int64_t total =
      (up ? job->uptotalcount : job->downtotalcount) + (s ? (up ? s->uptotalcount : s->downtotalcount) : 0);
  if (total > 0) return ((up ? job->uptotal : job->downtotal) + (s ? (up ? s->uptotal : s->downtotal) : 0)) / total;
  return 1.0;
}

void pseudocost_merge(pseudocost *job, const prob *p);
void pseudocost_selectvar(const pseudocost *job, const prob *p, const set *s, var **out, double *value);
// The node's estimate: its lower bound plus, over the integer variables,
// the cheaper of rounding up and down at the pseudocosts.
struct node;
void pseudocost_estimate(const prob *p, const pseudocost *job, node *n);
// One observation: the bound change per unit of rounding the value in the direction.
void pseudocost_update(const set *s, pseudocost *pc, int32_t dir, int32_t var, double value, double change);
// The observation of a node whose bound and whose parent's bound are valid.
void pseudocost_updatenode(const node *n, babjob *job);
int32_t node_choosebranchvar(babjob *job, int32_t status, var **out, double *value);

// The branching-direction rules, by the values of LRX_IPAR_MIO_BRANCH_DIR.
int32_t babjob_setbranchrule(babjob *job, int32_t rule);
