// The diving heuristics: fractional integer variables fixed one after
// another in a relaxation of the dive's own, each change propagated, with one
// backtrack; the relaxation is re-solved only when the propagated point has
// no fractional integer left (or no candidate was found), so that a dive
// costs a few solves rather than one per decision. The variants differ in
// the score that picks the variable and the direction it is rounded in.
#pragma once
#include <cstdint>

#include "cmio/buffer.h"
#include "cmio/prob.h"

struct node;
struct solpool;
struct opti_relax;
struct domprop;

typedef int32_t (*heur_diveprogress)(void *data, int32_t code);

struct heur_divestate {
  heur_diveprogress progress;
  void *progressdata;
  struct prob *prob;
  int32_t needsolve, alwayssolve, solved, nocandidate;
  double *x, *xcopy;                // by relaxation column (variable position)
  double *lower, *upper;            // working bounds by variable id, as the propagation keeps them
  double *baselower, *baseupper;    // by variable position, as node bounds are built
  double *savedlower, *savedupper;  // by variable id
  int32_t backtracked;
  uint32_t random;
  opti_relax *relax;  // not owned
  domprop *prop;
  mem *m;
  buffer *scratch;
  int64_t solves;
  uint64_t work;
  const set *settings;
  uint64_t propwork;
  int32_t numvar, numids;  // sizes the arrays were made for
};

struct heur_diveselect;
typedef double (*heur_divescorefn)(const heur_divestate *d, const var *v);
typedef int32_t (*heur_divedirfn)(const heur_divestate *d, const var *v);
typedef const var *(*heur_diveselectfn)(heur_diveselect *sel, const heur_divestate *d);

struct heur_diveselect {
  double *scores;
  int32_t *positions;
  int32_t *flags;
  heur_divescorefn score;
  uint64_t seed;
};

int32_t heur_dive_createstate(mem *m, heur_divestate **out);
int32_t heur_dive_setupstate(heur_divestate *d, prob *p, opti_relax *r, heur_diveprogress progress, void *data);
void heur_dive_freestate(heur_divestate **pd);
uint64_t heur_dive_getwork(const heur_divestate *d);
void heur_dive_setbasebounds(heur_divestate *d, const prob *p);
void heur_dive_readbounds(const prob *p, double *lower, double *upper);
void heur_dive_copybasebounds(heur_divestate *d, const prob *p, const double *lower, const double *upper);
void heur_dive_copybyindex(const prob *p, const double *src, double *dst, int32_t n);

// The four registered variants (heuristic callbacks; the user data is the dive state).
int32_t heur_dive_minfracnear(void *data, mem *m, buffer *b, const set *s, prob *p, node *n, solpool *pool,
                              uint64_t *work);
int32_t heur_dive_maxabsnear(void *data, mem *m, buffer *b, const set *s, prob *p, node *n, solpool *pool,
                             uint64_t *work);
int32_t heur_dive_maxabsup(void *data, mem *m, buffer *b, const set *s, prob *p, node *n, solpool *pool,
                           uint64_t *work);
int32_t heur_dive_vectorlength(void *data, mem *m, buffer *b, const set *s, prob *p, node *n, solpool *pool,
                               uint64_t *work);

const var *heur_dive_select(heur_diveselect *sel, const heur_divestate *d);
double heur_dive_scoreminfrac(const heur_divestate *d, const var *v);
double heur_dive_scoreabs(const heur_divestate *d, const var *v);
double heur_dive_scorevectorlength(const heur_divestate *d, const var *v);
int32_t heur_dive_dirnearest(const heur_divestate *d, const var *v);
int32_t heur_dive_dirup(const heur_divestate *d, const var *v);
int32_t heur_dive_dircost(const heur_divestate *d, const var *v);

int32_t heur_dive_loop(heur_divestate *d, mem *m, const set *s, prob *p, node *n, solpool *pool,
                       heur_diveselectfn select, heur_diveselect *sel, heur_divedirfn direction, int32_t alwayssolve);
int32_t heur_dive_resolve(heur_divestate *d, const set *s, solpool *pool, prob *p, int32_t *infeasible,
                          int32_t *stop);
void heur_dive_fixcand(heur_divestate *d, const set *s, const var *v, int32_t up);
int32_t heur_dive_startfix(heur_divestate *d, solpool *pool);
void heur_dive_roundall(heur_divestate *d, const set *s);
// The propagation's hook: the activities of the column's rows follow a working-bound change.
void heur_dive_boundchanged(void *data, int32_t lower, const var *v, double value);
