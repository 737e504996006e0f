// Row and cone numerics of the mixed-integer problem model. A point "by id"
// is a dense array indexed by variable id, "by position" by variable position.
#pragma once
#include "cmio/prob.h"

double lrxicon_activityat(const lrxicon *r, const double *byid);
double lrxicon_activityatpos(const lrxicon *r, const double *bypos);
double lrxicon_dotdense(const double *dense, const double *coefs, const int32_t *positions, int32_t n);
// 1 when s - ub < tol and s - lb > -tol; *value is s - lb, or s when the
// upper test already fails.
int32_t lrxicon_isfeasibleat(const lrxicon *r, const double *byid, double tol, double *value);
int32_t lrxicon_isfeasibleactivity(const lrxicon *r, double s, double tol, double *value);
double lrxicon_norm(const lrxicon *r, int64_t *work);
void lrxicon_cleardense(const int32_t *positions, int32_t n, double *dense);
double value_intdist(double x);
double var_violation(const var *v, double x);
int32_t var_isfeasibleat(const var *v, const double *byid, double feastol, double inttol);

// Order-free hash of the row's variable ids, stored in the row.
void lrxicon_hash(lrxicon *r);
int32_t lrxicon_comparehash(lrxicon *const *rows, int32_t i, int32_t j);
// p/q approximating b >= 0 within tol with q <= maxden, by continued
// fractions; 0 when there is none.
int32_t lrxicon_rationalapprox(int64_t *num, int64_t *den, double maxden, double b, double tol);
// The scale that makes every value above zerotol integral; 0 when none is
// found within maxden.
int32_t lrxicon_integralscale(const double *values, int32_t n, double *scale, double maxden, double zerotol);

// 1 when the cone holds for every point within its members' bounds.
int32_t cone_isredundant(const cone *c);

// The row's maximum and minimum activity under bound arrays by id instead of
// the variables' own bounds: a finite sum and a count of infinite
// contributions. The maximum takes +-infinity of the settings as none, the
// minimum the literal +-1e30. Both add 5 len + 2 to the work counter.
void lrxicon_maxactfrom(const lrxicon *r, const double *lbs, const double *ubs, double *sum, int32_t *numinf,
                        uint64_t *work);
void lrxicon_minactfrom(const lrxicon *r, const double *lbs, const double *ubs, double *sum, int32_t *numinf,
                        uint64_t *work);
// Projection of a point onto the rotated quadratic cone 2 x1 x2 >= ||x3..||^2,
// x1, x2 >= 0, with its polar part and distance; 1 when no scratch block is had.
struct mathenv;
int32_t cone_projrquad(const mathenv *math, mem *m, const double *point, double *proj, double *polar, int32_t n,
                       double *dist);
