// Quadratic coefficient matrices: the factor record that decides whether a
// sparse symmetric matrix Q (triplets) is positive semidefinite within a
// tolerance and, when it is, holds a sparse factor F with x'Qx equal to the
// sum over its columns k of (F_k'x)^2.
#pragma once
#include <cstdint>

#include "lyrax/lyraxrec.h"
#include "math/spchol.h"

struct conicparam;
struct conicstat;

// The factor record. Column k belongs to variable colvar[k] and holds the
// entries rowidx/values[colstart[k] .. colstart[k + 1]); its diagonal entry
// comes first unless dropped. Columns follow the elimination order.
struct lyraxqofac {
  lyraxtask *task;
  spchol *chol;       // one thread, order = dimension
  int32_t dim;        // largest order a factored matrix may have
  int64_t tripcap;    // largest triplet count
  int32_t columns;    // factor columns of the last factorization
  int32_t *colvar;    // dim
  int64_t *colstart;  // dim + 1
  int64_t faccap;     // entries rowidx and values hold
  int32_t *rowidx;
  double *values;
};

// Creates an empty record; LRX_RES_ERR_SPACE (reported) when memory runs out.
int32_t lyraxqo_faccreate(lyraxtask *task, int32_t dimension, int64_t tripcap, lyraxqofac **out);
// Destroys the record and sets *rec to NULL; NULL is accepted.
void lyraxqo_facdestroy(lyraxtask *task, lyraxqofac **rec);
// Factors the n x n matrix of nnz triplets (either triangle, no mirrored or
// repeated pairs). psd is 1 when Q was found positive semidefinite within tol
// and its factor stored (entries at most droptol in magnitude left out);
// perturbation is the largest amount added to a diagonal entry. Returns a
// response code (only LRX_RES_ERR_SPACE can occur).
int32_t lyraxqo_factorize(lyraxqofac *rec, int32_t n, int64_t nnz, const int32_t *subi, const int32_t *subj,
                          const double *val, double tol, double droptol, int32_t *psd, double *perturbation);
// The stored factor, by reference; valid until the next factorization.
void lyraxqo_facget(lyraxqofac *rec, int32_t *columns, const int32_t **colvar, const int64_t **colstart,
                    const int32_t **rowidx, const double **values);

// The conic problem that the reformulation of quadratic terms hands out, in
// column form. The task's variables and constraints keep their indices; each
// quadratic block (the objective first, then the constraints by index) adds
// one cone and one row per factor column. Every array of nonzero size is
// allocated through the task's system environment and freed by
// lyraxqo_freeconic; the solution arrays are for the conic optimizer to fill.
struct lyraxqoconic {
  int32_t varcap;   // capacity of every variable-indexed array: numvar + numcon
  int32_t numcon;   // task rows plus added rows
  int32_t numvar;   // task variables plus added variables
  int32_t numcone;  // one per block
  double *c;        // varcap: objective without its constant
  int64_t maxnumanz;
  int64_t *aptrb, *aptre;  // varcap: columns of asub/aval
  int32_t *asub;           // maxnumanz
  double *aval;            // maxnumanz
  int32_t *bkc;            // numcon
  double *blc, *buc;
  int32_t *bkx;  // varcap
  double *blx, *bux;
  int32_t *conebeg, *coneend, *conetype;  // numcone; members conesub[conebeg .. coneend)
  int32_t *conesub;                       // numvar - task variables
  int32_t *conofcon;  // task numcon + 1: cone + 1 of the objective (0) and of row k (k + 1), 0 for none
  int32_t *qrowbeg, *qrowcnt;  // task numcon: added rows of row k's cone
  int32_t prosta, solsta;      // internal statuses the conic optimizer writes
  int32_t *skc, *skx, *skn;    // numcon, varcap, numcone
  double *xc, *y, *slc, *suc;  // numcon
  double *xx, *slx, *sux, *snx;  // varcap
  int32_t normobj;   // 1 when the objective became a quadratic (norm) cone
  double objscale;   // conic objective = objscale * task objective
  double objfix;     // constant of the conic objective
};

// Rewrites the task's convex quadratic objective and constraints into
// quadratic and rotated quadratic cones: each block x'Qx/2 is factored as
// |F'x|^2/2, new variables y = F'x enter new fixed rows, and a cone bounds
// the term by a new variable. scaling allows the objective scale, normcone
// the norm cone for a purely quadratic objective. A maximization becomes a
// minimization. par (may be NULL) gets the conic settings from the task's
// parameters, with the quadratic termination tolerances and the multithread
// flag. Emits the begin and end reformulation callbacks and sets the
// reformulation information items, also after an error. Returns a response
// code (convexity, equality or ranged quadratic rows, out of space); *out
// holds what was allocated either way.
int32_t lyraxqo_reformulate(lyraxtask *task, int32_t multithread, lyraxqoconic *out, conicparam *par,
                            int32_t scaling, int32_t normcone);
// Rebalances the rotated cone (r, w, y) of a quadratic objective for a
// quadratic term near w (in the conic problem's units): r is fixed at the
// power of four rho nearest w and the rows y = s F'x take s times
// sqrt(rho / r), so that 2 r w >= |y|^2 still reads w >= objscale x'Qx/2
// while r, w and |y|/sqrt(2) are of one size and the cone's duals all near
// 1. Returns 1 when the problem changed; numvar is the task's variable count.
int32_t lyraxqo_balanceobjcone(lyraxqoconic *prob, int32_t numvar, double w);
// Frees every array of the conic problem and zeroes the record.
void lyraxqo_freeconic(lyraxtask *task, lyraxqoconic *prob);

// A new task in the task's environment holding the conic reformulation of the
// task's quadratic problem (no scaling, no norm cone) with the variable types
// carried over; the added variables are continuous. The task must have no
// cones nor semidefinite variables. *newtask is set only once the
// reformulation succeeded, and is the caller's also when a later step fails.
int32_t lyraxqo_conictask(lyraxtask *task, lyraxtask **newtask);

// Maps the conic solution of prob (its statuses in prosta and solsta) into the
// task's interior solution, allocated when missing: status keys, x, the
// activities a'x + x'Qx/2 (also of free rows, whose duals become 0), the duals
// in the task's scale and objective sense, and for a primal infeasibility
// certificate the x that the quadratic rows with a dual give. The statuses are
// stored only when the mapping succeeds. Returns 0, LRX_RES_ERR_SPACE or
// LRX_RES_ERR_FINAL_SOLUTION (combination matrix not positive semidefinite;
// solsta is then 0), each reported. Overwrites the solution arrays of prob.
int32_t lyraxqo_mapsolution(lyraxtask *task, lyraxqoconic *prob);

// Whether an optimal end of the conic problem (prob's solution arrays as the
// conic optimizer left them) is an optimum of the task's quadratic problem in
// the task's own terms, to ten times the tolerances in par: its dual rows,
// the signs of its bound duals (zero on an infinite bound), y = slc - suc,
// the bounds of its rows and variables, the activities against A x and, for a
// task without quadratic rows, the gap between its primal and dual
// objectives. numcon and numvar are the task's counts.
bool lyraxqo_optimumholds(lyraxtask *task, const lyraxqoconic *prob, const conicparam *par, int32_t numcon,
                          int32_t numvar);
// For an optimal end whose primal side meets the check of
// lyraxqo_optimumholds while its duals do not (no quadratic rows): the
// task's duals refitted to x. The rows and columns at a bound (the side
// whose dual, in the task's units, exceeds its slack; fixed ones always)
// are the active set; the active rows' y minimize the dual rows' residual
// over the columns off their bounds (normal equations through the
// quadratic factor record, lightly regularized, a few passes), each column
// at a bound takes its residual as its bound dual, every other dual 0. The
// duals move from the end's toward that fit as far as every bound dual
// keeps its sign; the items whose dual stops the step leave the active set
// and the fit is made again (a few times at most). The new duals are kept
// and true returned only when the check then holds and x's misses of its
// bounds, times their duals, stay within the gap tolerance of the
// objective (true at once when the check held before); otherwise the duals
// are left as they were.
bool lyraxqo_refitduals(lyraxtask *task, lyraxqoconic *prob, const conicparam *par, int32_t numcon, int32_t numvar);

// The progress record the quadratic road hands to the conic driver.
struct lyraxqo_progressrec {
  lyraxtask *task;
  int32_t normobj;    // the objective is a norm cone: the task's objective is half its square
  double objscale;    // conic objective = objscale * task objective
  double objfix;      // constant of the conic objective
  const double *start;  // wall-clock start of the road
};

// Progress function of the conic driver on the quadratic road: the conic
// codes go to the caller as interior-point codes, with the interior-point
// objective items in the task's own terms. 0 to go on, else the stop status.
int32_t lyraxqo_progress(void *handle, int32_t code, conicstat *stat);
// The quadratic road of LRX_optimize: the task (quadratic terms, no cones nor
// semidefinite variables) reformulated into cones, solved by the conic driver
// and its solution mapped back into the interior solution. Returns a response code.
int32_t lyraxqo_optimize(lyraxtask *task);
