// Conic terms of the solution functions: the residuals built from the
// constraint matrix, the objective values without quadratic terms, and the
// violations of the matrix variables, on the task's data and one of its
// stored solutions.
#pragma once
#include <cstdint>

#include "lyrax/lyraxrec.h"

struct hyposm;
struct mosm;

// Per constraint i: rc[i] = (A x)_i + sum_j <barA_ij, X_j>; ycopy = y; per
// variable j: sx[j] = sigma c_j - (A'y)_j; per matrix variable the packed dual
// residual sbar_j = sigma barC_j - sum_i y_i barA_ij. Each output may be NULL.
// The solution must be defined; only the interior one has X.
int32_t lyraxco_computeresiduals(lyraxtask *task, int32_t whichsol, double *rc, double *ycopy, double *sx,
                                 double *sbar, double sigma);
// w cfix + c'x + sum_j <barC_j, X_j> (the last for the interior solution).
int32_t lyraxco_getprimalobj(lyraxtask *task, int32_t whichsol, double *value);
// w cfix plus the bound terms of the constraints and variables.
int32_t lyraxco_getdualobj(lyraxtask *task, int32_t whichsol, double *value);
// Violation of each listed matrix variable (all 0 .. num - 1 for a NULL list)
// with respect to the semidefinite cone, of barx (primal) or of bars taken in
// minimization terms (dual); the basic and integer solutions write nothing.
int32_t lyraxco_getpviolbarvar(lyraxtask *task, int32_t whichsol, int32_t num, const int32_t *sub, double *viol);
int32_t lyraxco_getdviolbarvar(lyraxtask *task, int32_t whichsol, int32_t num, const int32_t *sub, double *viol);
// v += a barx of the solution over all semidefinite entries.
int32_t lyraxco_addbarx(lyraxtask *task, int32_t whichsol, double *v, double a);

// The block matrix of a semidefinite coefficient store (barC or barA): the
// newest entry of every (row, matrix variable) pair, its weighted sum of
// symmetric matrices expanded. 0 and *out, or the reported code (1051).
int32_t lyraxco_buildbarmatrix(lyraxtask *task, const hyposm *store, mosm **out);
// v += a barC_j on the packed block of every matrix variable j of v.
int32_t lyraxco_barcadjoint(lyraxtask *task, double *v, double a);

// The conic road of the optimize dispatch: checks, root warnings, threads,
// the driver's arrays and settings, the maximization's signs, the driver,
// and the interior solution's statuses. 0 or the first response code.
int32_t lyraxco_optimize(lyraxtask *task);
