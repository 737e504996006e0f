// The node record of the branch-and-bound search. A node holds its place in
// the tree, the branching decision that made it, what its evaluation learned
// (bounds, bound changes, a shared warm-start basis, cuts valid below it);
// its full bounds are its ancestors' changes applied from the root down. A
// parent stays alive while it has live children.
#pragma once
#include <pthread.h>

#include "cmio/prob.h"

struct cut;
struct opti_relax;
struct babjob;

// The search's two mutexes in one block: the tree mutex guards live-children
// counts and every release of a node, the basis mutex the reference counts
// of node bases. Only nesting: tree mutex, then basis (or a cut's) mutex.
struct lrxi_mutexpair {
  pthread_mutex_t tree;
  pthread_mutex_t basis;
};

// Node statuses: the outcome of evaluating a node.
enum : int32_t {
  NODE_STATUS_SOLVED_TO_OPTIMALITY = 0,
  NODE_STATUS_INFEASIBLE = 1,
  NODE_STATUS_OBJ_CUTOFF = 2,
  NODE_STATUS_INT_FEAS_CUTOFF = 3,
  NODE_STATUS_INFEASIBLE_OR_UNBOUNDED = 4,
  NODE_STATUS_UNKNOWN = 5,
};

struct nodebound {
  int32_t var;  // index in the problem's variable table
  double oldval;
  double newval;
};

// The warm-start basis shared by a node and its children: MIO basis
// statuses minus one, two bits each, sixteen to a 32-bit word.
struct nodebasis {
  uint32_t *varcodes;
  uint32_t *concodes;
  int32_t numcon;  // relaxation rows when the basis was stored
  int32_t refcount;
};

struct node {
  int32_t depth;
  node *parent;
  int32_t branchdir;  // 0 down, 1 up, -1 root
  int32_t branchvar;  // -1 root
  double branchval;
  int32_t livechildren;
  int8_t preferred;
  double lowerbound;
  int32_t lbvalid;
  double estimate;
  int32_t estvalid;
  int64_t qpos[2];  // heap position per queue slot, -1 when in no heap
  nodebound *lbchanges;
  int32_t numlbchanges;
  nodebound *ubchanges;
  int32_t numubchanges;
  nodebasis *basis;
  ptrarray *cuts;    // each entry holds one reference
  int32_t *jobmarks; // 1 while on the path applied to that job's working problem
};

int32_t node_create(mem *m, lrxi_mutexpair *mx, node **out, node *parent, const var *v, int32_t dir, double value,
                    int32_t numjobs);
void node_destroy(mem *m, lrxi_mutexpair *mx, node **pn);
void node_discard(node **pn, mem *m, lrxi_mutexpair *mx);
int32_t node_branch(babjob *job, node *n, const var *v, double value);
int32_t node_getestimate(const node *n, double *estimate);
int32_t node_findcut(const node *n, const cut *c);
void node_removecut(node *n, mem *m, int32_t position);
int32_t node_addcut(node *n, mem *m, cut *c);
int32_t node_addcuts(node *n, mem *m, const ptrarray *cuts);
void node_dropcuts(node *n, mem *m);
cut *node_getcut(const node *n, int32_t i);
int32_t node_numcuts(const node *n);
void node_releasebasis(node *n, mem *m, lrxi_mutexpair *mx);
// Frees both bound change lists: the node then changes no bound.
void node_dropchanges(node *n, mem *m);
int32_t node_getpathbounds(mem *m, const node *n, const prob *p, const double *srclb, const double *srcub,
                           double *lb, double *ub);
int32_t node_getbounds(mem *m, const node *n, const prob *p, const double *srclb, const double *srcub, double *lb,
                       double *ub);
const char *node_statusname(int32_t status);
void node_print(const node *n);
inline node *node_getparent(const node *n) { return n->parent; }
inline int32_t node_getbranchvar(const node *n) { return n->branchvar; }
inline double node_getbranchval(const node *n) { return n->branchval; }
inline int32_t *node_getjobmarks(const node *n) { return n->jobmarks; }
inline int32_t node_getpreferred(const node *n) { return n->preferred; }
inline void node_setpreferred(node *n, int32_t flag) { n->preferred = (int8_t)flag; }
inline int32_t node_isqueued(const node *n) { return n->qpos[0] != -1; }

int32_t nodebasis_create(mem *m, nodebasis **out);
int32_t nodebasis_store(nodebasis *b, mem *m, opti_relax *r);
int32_t nodebasis_load(const node *n, mem *m, opti_relax *r);
void nodebasis_unpack(const uint32_t *codes, int32_t *keys, int32_t n);
void nodebasis_pack(const int32_t *keys, uint32_t *codes, int32_t n);
inline int32_t nodebasis_wordcount(int32_t n) { return n / 16 + 1; }
void nodebasis_release(nodebasis **pb, mem *m, lrxi_mutexpair *mx);
void nodebasis_free(mem *m, nodebasis **pb);

// Bound changes of the working problem of job `job` along node paths. The
// nodes marked for a job form the path applied to its working problem.
struct buffer;
int32_t node_applypath(const node *ancestor, buffer *stack, prob *p, node *n, int32_t job, int32_t mark);
int32_t node_undopath(node *last, prob *p, const node *ancestor, int32_t job, int32_t mark);
int32_t node_applyrootpath(mem *m, void *unused, prob *p, node *n);
int32_t node_applybranchbound(const node *n, prob *p);
int32_t node_recordchanges(mem *m, const prob *p, node *n, const double *snaplb, const double *snapub);
// Moves a bound of variable j of the working problem (the upper one when
// `upper`) to `value` after the node's changes were recorded, and adds the
// move to the node's list: the variable's entry takes the new value, or a new
// entry is appended. 1 when the list cannot grow (nothing is changed).
int32_t node_movebound(mem *m, prob *p, node *n, int32_t j, int32_t upper, double value);
int32_t node_redcosttighten(mem *m, const set *s, prob *p, opti_relax *r, double z);
int32_t node_tighten(const node *n, babjob *job);
