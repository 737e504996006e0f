// The mixed-integer optimizer's own problem model: variables, constraint
// rows (each entry cross-linked between its row and its variable's column,
// with locks and activity bounds kept incrementally) and cones.
#pragma once
#include <cstdint>

#include "cmio/eventdispatcher.h"
#include "cmio/mem.h"
#include "cmio/ptrarray.h"
#include "cmio/set.h"

struct prob;
struct lrxicon;
struct cone;

// A list of owned entry records (variable bounds, implications).
struct mioentrylist {
  void **entries;
  int32_t count;
  int32_t capacity;
};
// An empty list; 1 when out of memory.
int32_t mioentrylist_create(mem *m, mioentrylist **out);
// Frees every entry; the array stays.
void mioentrylist_clear(mem *m, mioentrylist *l);
void mioentrylist_free(mem *m, mioentrylist **pl);
// Appends an entry, growing to max(count + 1, 2 capacity); 1 when out of memory, the list unchanged.
int32_t mioentrylist_append(mem *m, mioentrylist *l, void *entry);
// The last entry moves into slot i; the removed entry is not freed.
void mioentrylist_remove(mioentrylist *l, int32_t i);

// Substitution of a variable removed by presolve: x = sum coefs[k] vars[k] + constant.
struct varpostsolve {
  double *coefs;
  struct var **vars;
  int32_t count;
  double constant;
};

struct var {
  struct prob *prob;
  char *name;
  int32_t id;
  int32_t index;  // position in the problem's vars, -1 when not in a problem
  int32_t type;   // 0 continuous, 1 integer, 2 implied integer
  double cost;
  double lb, ub;
  double *colval;   // column: coefficients
  int32_t *colcon;  // column: row positions
  int32_t *colpos;  // column: slot of the entry in the row
  int32_t collen, colcap;
  struct cone *cone;
  varpostsolve *postsolve;
  mioentrylist *vbub, *vblb;
  void **cliques0;
  int32_t numcliques0;
  void **cliques1;
  int32_t numcliques1;
  mioentrylist *impl1le, *impl1ge, *impl0le, *impl0ge;
  int32_t uplocks, downlocks;
  int32_t basis;
  double relaxval;
  double solval;
  int32_t *colref, *vbref, *cliqueref, *implref;
};

struct lrxicon {
  struct prob *prob;
  char *name;
  int32_t id;
  int32_t index;  // position in the problem's cons, -1 when not in it
  double lb, ub;
  double *val;
  int32_t *var;     // entry variable positions
  int32_t *colpos;  // entry slot in the variable's column
  int32_t len, cap;
  int32_t numint;
  int32_t integral;
  int32_t order;  // 0 none, 1 non-increasing |a|, 2 by variable
  uint64_t hash;
  double coefgcd;
  int32_t fracentry;  // entry last seen with a continuous variable; checked before it is trusted
  double maxrange;
  double minact;
  int32_t mininf;
  double maxact;
  int32_t maxinf;
  int32_t queued;
  int32_t basis;
  int32_t *storeref;
  int32_t refcount;
};

enum : int32_t {
  CONE_TYPE_QUAD = 0,
  CONE_TYPE_RQUAD = 1,
  CONE_TYPE_PRIMAL_EXP = 2,
  CONE_TYPE_DUAL_EXP = 3,
  CONE_TYPE_PRIMAL_POW = 4,
  CONE_TYPE_DUAL_POW = 5,
};

struct cone {
  char *name;
  int32_t id;
  int32_t index;
  int32_t type;
  double param;
  ptrarray *members;  // var pointers in order
};

struct prob {
  struct mem *mem;
  struct set *set;
  eventdispatcher *events;
  double objconst;
  lrxicon *objrow;
  int32_t objchanged;
  int32_t objintegral;
  var **vars;
  int32_t numvar;
  int32_t numint;
  int32_t numimplint;
  int32_t numvarall;
  int32_t varscap;
  var **varsbyid;
  int64_t varsbyidcap;
  int32_t nextvarid;
  lrxicon **cons;
  int32_t numcon, conscap;
  lrxicon **consbyid;
  int64_t consbyidcap;
  int32_t nextconid;
  cone **cones;
  int32_t numcone, conescap;
  int32_t nextconeid;
  int32_t conschanged;
  int32_t relaxsolsta, relaxprosta;
  // The node propagation's row queue and the handler that feeds it, made at
  // the first propagation and kept, so that each node reuses their storage.
  ptrqueue *propqueue;
  eventhandler *prophandler;
  // While set, a bound change moves the bound alone: no row is told and no
  // activity moves. The caller sets it only while no handler listens to row
  // changes, and computes every row's activities and marks afresh before
  // anything reads them (the move to a node ahead of its propagation).
  int32_t deferact;
};

int32_t prob_create(mem *m, prob **out, set *s);
int32_t prob_free(mem *m, prob **pp);
int32_t prob_reservevars(prob *p, int32_t n);
int32_t prob_reservecons(prob *p, int32_t n);
int32_t prob_reservecones(prob *p, int32_t n);
int32_t prob_addvar(prob *p, var *v);
int32_t prob_addcon(prob *p, lrxicon *r, int32_t *id);
int32_t prob_addcone(prob *p, cone *c);
cone *prob_removecone(prob *p, int32_t k);
void prob_swapvars(prob *p, int32_t i, int32_t j);
void prob_deactivatevar(prob *p, int32_t position);
void prob_swapcons(prob *p, int32_t i, int32_t j);
int32_t prob_removerow(prob *p, int32_t position);
// Moves the given rows (all in the problem, each once) to the last positions
// of cons, in list order: the last listed row ends at numcon - 1.
void prob_movecutrows(lrxicon *const *rows, int32_t n, prob *p);
void prob_countinttypes(prob *p);
int32_t prob_nextvarid(prob *p);
int32_t prob_nextconeid(prob *p);
void prob_getbounds(const prob *p, double *lbs, double *ubs);
void prob_getcolumnlengths(const prob *p, int64_t *lens);
void prob_getcosts(const prob *p, double *dense, int32_t *flags, int32_t *list, int32_t *count);
double prob_objnorm(const prob *p);
void prob_checkobjintegral(prob *p);
double prob_getinfinity(const prob *p);
var *prob_getvar(const prob *p, int32_t position);
var *prob_getvarbyid(const prob *p, int32_t id);
int32_t prob_numbinint(const prob *p);  // type-1 variables: numint - numimplint
void prob_sortrowterms(prob *p);
int32_t prob_maxrowlength(const prob *p, int32_t first, int32_t end);
void prob_getrowbounds(const prob *p, double *lbs, double *ubs);

// Printers to standard output.
void prob_print(const prob *p, int32_t withrows);
void prob_printvars(const prob *p);
void prob_printinactive(const prob *p);
void prob_printcosts(const prob *p);

// 1 when the value's fractional part f of |x| has min(f, 1 - f) <= 1e-16.
int32_t prob_isintegralvalue(double x);

// Intake from a task's arrays: rows i keep position and id i, variables j
// likewise, cones k likewise; entries keep the task's order in each row. The
// four no-bound flag arrays are accepted and not used. 0, 1 (out of memory) or
// a change handler's status; on failure the partial problem stays in *out.
// Past the deadline (null: none) the intake stops between rows or variables
// with MIO_STATUS_MAX_TIME.
struct lyraxtask;
struct timer_deadline;
int32_t prob_fromtask(mem *m, prob **out, set *s, int32_t numcon, int32_t numvar, const double *costs,
                      double objconst, const int64_t *starts, const int64_t *ends, const int32_t *cols,
                      const double *vals, const double *conlb, const int32_t *conlbfree, const double *conub,
                      const int32_t *conubfree, const double *varlb, const int32_t *varlbfree, const double *varub,
                      const int32_t *varubfree, int32_t numcone, int32_t *const *members, const int32_t *nummembers,
                      const int32_t *conetypes, const double *coneparams, const int32_t *intflags,
                      timer_deadline *deadline = nullptr);
// Sizes every column once from a count over the whole matrix.
int32_t prob_reservecolumns(const int64_t *starts, const int64_t *ends, const int32_t *cols, int32_t numcon,
                            int32_t numvar, prob *p);
// Names the records by the settings' naming mode: 1 from the task, 2
// generated (bx7, c0, CONE_TYPE_QUAD_0), else none.
int32_t prob_setnames(lyraxtask *task, prob *p);
// Reads the task's linear part, bounds, costs (negated for a maximization),
// integer flags and cones into a new problem model, named by the settings.
// Past the deadline (null: none) it ends with MIO_STATUS_MAX_TIME and no model.
int32_t miomain_readtask(mem *m, set *s, lyraxtask *task, prob **out, timer_deadline *deadline = nullptr);

// Copies: only the active variables (same positions and ids), every row with
// its entries, every cone; the copy lives in mem. On failure the copy is
// freed and the status returned.
int32_t prob_copy(const prob *src, mem *m, set *s, prob **out, int32_t copycolumns, int32_t sharecliques,
                  int32_t shareimpl, int32_t sharevb);
int32_t prob_copyvars(mem *m, const prob *src, prob *copy, int32_t copycolumns, int32_t sharecliques,
                      int32_t shareimpl, int32_t sharevb);
int32_t prob_copycones(mem *m, const prob *src, prob *copy);
// Removes free rows with entries and feasible empty rows (from the last
// position); 17 at the first infeasible empty row; then splits power cones.
int32_t prob_dropemptycons(mem *m, prob *p);
// Replaces each power cone (x1, x2, x3..xn), n >= 4, by the power cone
// (x1, x2, t), the quadratic cone (s, x3..xn) and the row t - s = 0.
int32_t prob_splitpowcones(mem *m, prob *p);
// Adds n continuous variables t_k at positions first + k and the rows
// t_k - x_k and t_k + x_k (x_k at positions[k]), sides 0 and 0.
int32_t prob_adddistancerows(mem *m, prob *p, int32_t first, const int32_t *positions, int32_t n);
