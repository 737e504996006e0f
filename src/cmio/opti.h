// The relaxation tasks of the mixed-integer optimizer: ordinary tasks in the
// caller's environment, written from the problem model, solved through the
// optimizer dispatch, and read back. Every task call's response code is mapped
// to a MIO status (0 on success, 1 out of memory, 10 any other library error).
#pragma once
#include <cstdint>

#include "cmio/prob.h"
#include "cmio/timer.h"
#include "lyrax.h"

struct opti_relaxenv {
  LRXenv_t env;    // the caller's environment; every relaxation task is made in it
  set *settings;   // borrowed
  timer *start;    // wall-clock start of the mixed-integer optimize
};

struct opti_relax {
  opti_relaxenv *owner;
  LRXtask_t task;        // owned
  int32_t ipm;           // 1 when the profile in force solves by an interior-point optimizer
  int32_t log;           // 1 while the relaxation log is on
  int32_t lastresponse;  // termination code of the last optimize, 0 when none
};

int32_t opti_makerelaxenv(mem *m, set *s, LRXenv_t env, opti_relaxenv **out);
void opti_freerelaxenv(mem *m, opti_relaxenv **pe);
int32_t opti_makerelax(mem *m, opti_relaxenv *e, opti_relax **out);
// A relaxation holding the whole problem, with names and integer types.
int32_t opti_makerelaxfromprob(prob *p, mem *m, set *s, opti_relaxenv *e, opti_relax **out);
void opti_freerelax(mem *m, opti_relax **pr);
// 1 once deleting a relaxation task reported leaked memory.
int32_t opti_leakseen();

int32_t opti_setlog(opti_relax *r, int32_t on);
int32_t opti_setbaseparams(opti_relax *r, const set *s, int32_t conic);
int32_t opti_setnodeparams(opti_relax *r, const set *s, int32_t conic);
// The re-solve profile of the simplex shared by the node and distance solves:
// the primal form, no reformulation or switch, steepest-edge pricing.
int32_t opti_setsimplexresolve(opti_relax *r);

// Key and rewritten bounds of a bound pair: none is +-1e30 in the task.
void opti_boundkey(const set *s, int32_t *key, double *lower, double *upper);
// The MIO basis status (1 basic, 2 superbasic, 3 at lower, 4 at upper) of a status key.
int32_t opti_mapstatuskey(int32_t key, double sl, double su);

// Writes the problem into the relaxation task: sizes, rows, bounds, costs,
// constant and cones, with names and integer types when asked.
int32_t opti_loadprob(prob *p, mem *m, opti_relax *r, int32_t withnames, int32_t withinttypes);
int32_t opti_resizetask(opti_relax *r, prob *p);
int32_t opti_loadcones(prob *p, mem *m, opti_relax *r);

// Task operations, each one call (or a short sequence) with its code mapped.
int32_t opti_appendvars(opti_relax *r, int32_t n);
int32_t opti_removevars(opti_relax *r, const int32_t *list, int32_t n);
int32_t opti_putvarbound(opti_relax *r, int32_t j, double l, double u);
int32_t opti_putvarbounds(opti_relax *r, var *const *vars, int32_t n);
int32_t opti_putvartype(opti_relax *r, int32_t j);
int32_t opti_putvarname(opti_relax *r, int32_t j, const char *name);
int32_t opti_getnumvar(opti_relax *r);
int32_t opti_appendcons(opti_relax *r, int32_t n);
int32_t opti_putrow(opti_relax *r, int32_t i, int32_t n, const int32_t *cols, const double *vals);
int32_t opti_putrowsorted(opti_relax *r, buffer *scratch, const double *vals, const int32_t *cols, int32_t n,
                          int32_t i);
int32_t opti_addrow(const lrxicon *row, opti_relax *r);
int32_t opti_removecons(opti_relax *r, const int32_t *list, int32_t n);
int32_t opti_putconname(opti_relax *r, int32_t i, const char *name);
int32_t opti_putconbound(opti_relax *r, int32_t i, double l, double u);
int32_t opti_getnumcon(opti_relax *r);
int32_t opti_appendcone(opti_relax *r, const int32_t *members, int32_t n, int32_t type, double param);
int32_t opti_removecones(opti_relax *r);
int32_t opti_getnumcone(opti_relax *r);
int32_t opti_putcj(opti_relax *r, int32_t j, double c);
int32_t opti_putcfix(opti_relax *r, double c);
int32_t opti_putmaxnumvar(opti_relax *r, int32_t n);
int32_t opti_putmaxnumcon(opti_relax *r, int32_t n);
int32_t opti_putmaxnumanz(opti_relax *r, int64_t n);
int32_t opti_putnaintparam(opti_relax *r, const char *name, int32_t value);
int32_t opti_putnadouparam(opti_relax *r, const char *name, double value);
int32_t opti_setitlimit(opti_relax *r, int32_t n);
int32_t opti_setobjcut(opti_relax *r, double x);
int32_t opti_clearobjcut(opti_relax *r);
int32_t opti_setpresolve(opti_relax *r, int32_t mode);
int32_t opti_basisdefined(opti_relax *r, int32_t *out);
// The solution the readers use: the basic one when defined, else the
// interior-point one.
int32_t opti_whichsol(opti_relax *r, int32_t *whichsol);
// Solution status 0..8 and problem status 0..7 of that solution (others read
// as 0). A failing task call gives status 10; the process goes on.
int32_t opti_getsolsta(opti_relax *r, int32_t *solsta);
int32_t opti_getprosta(opti_relax *r, int32_t *prosta);
int32_t opti_getprimalobj(opti_relax *r, double *out);
int32_t opti_getdualobj(opti_relax *r, double *out);
// The dual objective; for an interior-point relaxation the larger of the dual and primal objective.
int32_t opti_getbound(opti_relax *r, double *out);
int32_t opti_getprimalsol(opti_relax *r, double *xx);
int32_t opti_getactivity(opti_relax *r, double *xc);
int32_t opti_getdualsol(opti_relax *r, double *y);
int32_t opti_getslc(opti_relax *r, double *v);
int32_t opti_getsuc(opti_relax *r, double *v);
int32_t opti_getslx(opti_relax *r, double *v);
int32_t opti_getsux(opti_relax *r, double *v);
int32_t opti_getsnx(opti_relax *r, double *v);
// One entry of an item (LRX_SOL_ITEM_*) of the chosen solution; snx from the interior-point one.
int32_t opti_getentry(opti_relax *r, int32_t item, int32_t index, double *out);
// Writes a slice of one item (LRX_SOL_ITEM_*) of the interior-point solution.
int32_t opti_putslice(opti_relax *r, int32_t item, int32_t first, int32_t last, const double *values);
int32_t opti_putxcslice(opti_relax *r, int32_t first, int32_t last, const double *values);
int32_t opti_putsucslice(opti_relax *r, int32_t first, int32_t last, const double *values);
int32_t opti_putslcslice(opti_relax *r, int32_t first, int32_t last, const double *values);
int32_t opti_putsnxslice(opti_relax *r, int32_t first, int32_t last, const double *values);
int32_t opti_putsuxslice(opti_relax *r, int32_t first, int32_t last, const double *values);
int32_t opti_putslxslice(opti_relax *r, int32_t first, int32_t last, const double *values);
int32_t opti_putyslice(opti_relax *r, int32_t first, int32_t last, const double *values);
int32_t opti_putxxslice(opti_relax *r, int32_t first, int32_t last, const double *values);
int32_t opti_getconbasis(opti_relax *r, int32_t i, int32_t *out);
int32_t opti_getvarbasis(opti_relax *r, int32_t j, int32_t *out);
int32_t opti_putconkey(opti_relax *r, int32_t key, int32_t i);
int32_t opti_putvarkey(opti_relax *r, int32_t key, int32_t j);
// Status keys of the constraints (con) or variables 0 .. count - 1, with
// value and duals 0: what opti_putconkey and opti_putvarkey store item by
// item, in one pass.
int32_t opti_putkeys(opti_relax *r, int32_t con, const int32_t *keys, int32_t count);
int32_t opti_resetkeys(opti_relax *r);
void opti_putbasis(const prob *p, opti_relax *r);
int32_t opti_getbasis(prob *p, opti_relax *r);
int32_t opti_getbasiskeys(opti_relax *r, int32_t *constatus, int32_t *varstatus);
int32_t opti_copybasis(opti_relax *target, opti_relax *source);
int32_t opti_storerelaxsol(prob *p, opti_relax *r);
int32_t opti_getdsimiters(opti_relax *r, int32_t *out);
int32_t opti_getpsimiters(opti_relax *r, int32_t *out);
int32_t opti_getipmiters(opti_relax *r, int32_t *out);
int32_t opti_isipm(const opti_relax *r);
// Primal, dual and interior-point iterations of the last optimize, plus 20.
int64_t opti_getworkcount(opti_relax *r);
void opti_printiters(opti_relax *r);
int32_t opti_ismaxiter(const opti_relax *r);
int32_t opti_ismaxtime(const opti_relax *r);
int32_t opti_isobjrange(const opti_relax *r);
int32_t opti_ismaxsetbacks(const opti_relax *r);
// 22 when the time limit is set and passed, else 0.
int32_t opti_checktime(const opti_relaxenv *e);
int32_t opti_itlimit(int32_t numcon, int32_t numvar);
double opti_absmax(const double *values, int32_t n);

// Tableau rows for cuts: the basis order of the relaxation's basis (a
// singular basis sets the flag and succeeds), and row i of its inverse.
int32_t opti_initbasissolve(opti_relax *r, int32_t *basis, int32_t *singular);
int32_t opti_tableaurow(opti_relax *r, int32_t i, double *values, int32_t *indices, int32_t *count);

// Solving: the time limit, the quality checks of a simplex solution and of a
// primal infeasibility certificate with their re-solves, the cleared cutoff.
// 12 when the user callback stopped the solve, 22 at the time limit.
int32_t opti_optimize(opti_relax *r);
int32_t opti_reoptimize(opti_relax *r);
int32_t opti_optimizeitlimit(opti_relax *r, int32_t limit, int32_t *counter);
int32_t opti_checkquality(opti_relax *r);
int32_t opti_checkinfeas(opti_relax *r);
int32_t opti_checkprimalviol(opti_relax *r, double tol, int32_t *ok);
int32_t opti_infeascertok(opti_relax *r, int32_t *ok);
int32_t opti_maxdualabs(opti_relax *r, int32_t whichsol, double *out);
// The decisions of the checks: a dual violation that asks for a re-solve,
// the acceptance of a certificate with dual objective d, dual violation v and
// largest dual m, and the enlarged iteration limit of the retry.
int32_t opti_dualviolpoor(double dviol);
int32_t opti_certaccept(double d, double v, double m, double tolfeas);
int32_t opti_retrylimit(int32_t limit);

// Builds the problem model of a task; past the deadline (null: none) it ends
// with MIO_STATUS_MAX_TIME and no model.
int32_t miomain_loadproblem(mem *m, set *s, lyraxtask *task, prob **out, timer_deadline *deadline = nullptr);
