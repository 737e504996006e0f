// The relaxation induced neighbourhood search: between rounds, the best
// open node's relaxation on a copy of the problem, the integers on which it
// and the incumbent agree fixed, and the rest searched by a small sub-MIP
// whose solutions go to the main pool.
#pragma once
#include <cstdint>

#include "cmio/prob.h"

struct lrxi;
struct lrxi_stats;
struct node;

struct heur_rins_state {
  double minimprove;  // least relative improvement that counts as a success
  int64_t fails;      // runs in a row without one
  int64_t work;       // the sub-MIPs' work units so far
};

int32_t heur_rins_create(mem *m, heur_rins_state **out);
void heur_rins_free(mem *m, heur_rins_state **ps);
int32_t heur_rins_eligible(const heur_rins_state *r, const lrxi_stats *st, const set *s);
// The objective test of a sub-MIP's result g against the main incumbent w.
int32_t heur_rins_improves(const heur_rins_state *r, double w, double g);
int32_t heur_rins_run(heur_rins_state *r, lrxi *o, mem *m, prob *p);
// The main object's root cuts and the node's cuts as rows of the sub-problem.
int32_t heur_rins_copycuts(lrxi *o, node *n, prob *sub);
