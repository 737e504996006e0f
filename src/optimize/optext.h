// Evaluations on a linear problem record: products with A, objective values and residuals.
#pragma once
#include <cstdint>

struct opttask;

// y := alpha A x + beta y over the m constraints.
void optext_axpby(const opttask *task, const double *x, double *y, double alpha, double beta);
// xc := A x; returns 0.
int32_t optext_ax(const opttask *task, const double *x, double *xc);
// cc'xc + c'xx + cfix, the constant left out for a primal infeasibility certificate (solution
// status 5); returns 0.
int32_t optext_primalobj(const opttask *task, int32_t solsta, const double *xc, const double *xx, double *value);
// Sum over constraints and variables of l*sl (keys LO, RA, FX) minus u*su (keys UP, RA, FX), plus
// cfix except for a dual infeasibility certificate (solution status 6). The three arguments after
// the status are not read. Returns 0.
int32_t optext_dualobj(const opttask *task, int32_t solsta, const void *unused1, const void *unused2,
                       const void *unused3, const double *slc, const double *suc, const double *slx,
                       const double *sux, double *value);
// r := A x, s := y, d := alpha c - A'y; each skipped when NULL. ylen (the length of y) must be at
// least m, else a fatal stop. Returns 0.
int32_t optext_residuals(const opttask *task, const double *x, const double *y, double *r, double *s, double *d,
                         double alpha, int64_t ylen);
