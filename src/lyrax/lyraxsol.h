// The task's stored solutions (interior, basic, integer): defined flags,
// problem and solution statuses and the value arrays, their allocation and
// growth with the problem, and the rules by which changes of the problem data
// lower the statuses while keeping the values.
//
// Internal functions do no checks: the caller guarantees a valid task and
// whichsol (0 interior, 1 basic, 2 integer).
#pragma once
#include <cstdint>

#include "lyrax/lyraxrec.h"

// Flags and statuses.
int32_t lyraxsol_isdefined(const lyraxtask *task, int32_t whichsol);
int32_t lyraxsol_getprosta(const lyraxtask *task, int32_t whichsol);
int32_t lyraxsol_getsolsta(const lyraxtask *task, int32_t whichsol);
void lyraxsol_setprosta(lyraxtask *task, int32_t whichsol, int32_t prosta);
void lyraxsol_setsolsta(lyraxtask *task, int32_t whichsol, int32_t solsta);

// The arrays of one solution; NULL where the solution has none.
int32_t *lyraxsol_getskc(lyraxtask *task, int32_t whichsol);
int32_t *lyraxsol_getskx(lyraxtask *task, int32_t whichsol);
int32_t *lyraxsol_getskn(lyraxtask *task, int32_t whichsol);
double *lyraxsol_getxc(lyraxtask *task, int32_t whichsol);
double *lyraxsol_getxx(lyraxtask *task, int32_t whichsol);
double *lyraxsol_gety(lyraxtask *task, int32_t whichsol);
double *lyraxsol_getslc(lyraxtask *task, int32_t whichsol);
double *lyraxsol_getsuc(lyraxtask *task, int32_t whichsol);
double *lyraxsol_getslx(lyraxtask *task, int32_t whichsol);
double *lyraxsol_getsux(lyraxtask *task, int32_t whichsol);
double *lyraxsol_getsnx(lyraxtask *task, int32_t whichsol);
double *lyraxsol_getbarx(lyraxtask *task, int32_t whichsol);
double *lyraxsol_getbars(lyraxtask *task, int32_t whichsol);
// Install an array as barx or bars, freeing the one installed before.
void lyraxsol_setbarx(lyraxtask *task, int32_t whichsol, double *barx);
void lyraxsol_setbars(lyraxtask *task, int32_t whichsol, double *bars);
// whichsol check (1228), then the statuses and array pointers; every out may be NULL.
int32_t lyraxsol_getsolarrays(const char *file, int32_t line, lyraxtask *task, int32_t whichsol, int32_t *prosta,
                              int32_t *solsta, int32_t **skc, int32_t **skx, int32_t **skn, double **xc, double **xx,
                              double **y, double **slc, double **suc, double **slx, double **sux, double **snx);

// Semidefinite sizes: the order of matrix variable j, its first entry in the
// packed arrays, and the total number of entries over all matrix variables.
int32_t lyraxsol_barvardim(const lyraxtask *task, int32_t j);
int64_t lyraxsol_barvaroffset(const lyraxtask *task, int32_t j);
int64_t lyraxsol_numbarentries(const lyraxtask *task);

// Allocation: defines the solution with zeroed arrays of the current
// capacities when it is not defined, and for the interior solution sizes barx
// and bars; reports 1051 and returns it when memory runs out (the solution is
// then as it was).
int32_t lyraxsol_allocsolution(lyraxtask *task, int32_t whichsol);
void lyraxsol_freesolution(lyraxtask *task, int32_t whichsol);
void lyraxsol_freeallsolutions(lyraxtask *task);
// Sizes barx and bars of the interior solution to n entries keeping the
// first ones; 1, or 0 when memory runs out (old arrays kept).
int32_t lyraxsol_resizebarx(lyraxtask *task, int64_t n);

// Growth to a new capacity of every defined solution's arrays of that kind,
// keeping the current entries; 1, or 0 when memory runs out (nothing changed).
int32_t lyraxsol_growcon(lyraxtask *task, int32_t newcap);
int32_t lyraxsol_growvar(lyraxtask *task, int32_t newcap);
int32_t lyraxsol_growcone(lyraxtask *task, int32_t newcap);

// Status lowering on data changes.
void lyraxsol_resetstatuses(lyraxtask *task);
void lyraxsol_appendcons(lyraxtask *task, int32_t count);  // after numcon grew by count
void lyraxsol_appendvars(lyraxtask *task, int32_t count);  // after numvar grew by count; reads the bounds
void lyraxsol_achanged(lyraxtask *task);
void lyraxsol_objchanged(lyraxtask *task);
void lyraxsol_varorconechanged(lyraxtask *task);
// After constraint i got its new bounds; the old key and bounds are given.
void lyraxsol_conboundchanged(lyraxtask *task, int32_t i, int32_t oldkey, double oldlower, double oldupper);

// Copies numcon, numvar or numcone entries into the named array of a solution
// that has it; no status change.
void lyraxsol_copyskc(lyraxtask *task, int32_t whichsol, const int32_t *src);
void lyraxsol_copyskx(lyraxtask *task, int32_t whichsol, const int32_t *src);
void lyraxsol_copyskn(lyraxtask *task, int32_t whichsol, const int32_t *src);
void lyraxsol_copyxc(lyraxtask *task, int32_t whichsol, const double *src);
void lyraxsol_copyxx(lyraxtask *task, int32_t whichsol, const double *src);
void lyraxsol_copyy(lyraxtask *task, int32_t whichsol, const double *src);
void lyraxsol_copyslc(lyraxtask *task, int32_t whichsol, const double *src);
void lyraxsol_copysuc(lyraxtask *task, int32_t whichsol, const double *src);
void lyraxsol_copyslx(lyraxtask *task, int32_t whichsol, const double *src);
void lyraxsol_copysux(lyraxtask *task, int32_t whichsol, const double *src);
void lyraxsol_copysnx(lyraxtask *task, int32_t whichsol, const double *src);
// For every solution defined in src, its problem (solution) status into dst.
int32_t lyraxsol_copyprosta(lyraxtask *dst, lyraxtask *src);
int32_t lyraxsol_copysolsta(lyraxtask *dst, lyraxtask *src);

// Whole-solution copy between tasks of equal dimensions (task cloning),
// statuses included.
int32_t lyraxsol_copysolutions(lyraxtask *dst, lyraxtask *src);

// Quality measures.
// The weight of the bounds and of cfix: 1 for the statuses UNKNOWN to
// DUAL_FEAS and INTEGER_OPTIMAL, 0 for PRIM_AND_DUAL_FEAS and the certificates.
double lyraxsol_boundweight(lyraxtask *task, int32_t whichsol);
// Activities (A x)_i + 1/2 x'Q^i x, a copy of y, the variable dual residuals
// w (c + Q^o x) - sum_i y_i Q^i x - A'y and the matrix-variable dual
// residuals; each output may be NULL.
int32_t lyraxsol_computeresiduals(lyraxtask *task, int32_t whichsol, double *rc, double *ycopy, double *sx,
                                  double *sbar, double w);
// Per-item primal and dual violations of all constraints, variables and
// matrix variables; each output may be NULL. Returns a response code.
int32_t lyraxsol_computeviolations(lyraxtask *task, int32_t whichsol, double *pcon, double *pvar, double *pbar,
                                   double *dcon, double *dvar, double *dbar);
// Distance of one cone's members (each times scale) to the cone of the type
// (primal = 1) or to its dual cone (primal = 0); alpha is the power-cone
// parameter. Returns a response code (1051 for scratch memory).
int32_t lyraxsol_coneviolation(lyraxtask *task, int32_t conetype, int32_t n, const double *members, double alpha,
                               int32_t primal, double scale, double *viol);

// Single items, as LRX_putconsolutioni and LRX_putvarsolutionj.
int32_t lyraxsol_setconsolution(lyraxtask *task, int32_t i, int32_t whichsol, int32_t key, double x, double sl,
                                double su);
int32_t lyraxsol_setvarsolution(lyraxtask *task, int32_t j, int32_t whichsol, int32_t key, double x, double sl,
                                double su, double sn);
