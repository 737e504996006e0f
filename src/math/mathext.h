// Scalar helpers shared by the optimizers: NaN and finiteness tests, integer
// powers and exponents, the Givens rotation, distances, the projection onto the
// quadratic cone and a one-dimensional root finder.
// Every function is stateless and reentrant.
#pragma once
#include <cstdint>

struct sysenv;
struct mathenv;

int32_t mathext_isnan(double x);
int32_t mathext_isfinite(double x);
double mathext_pow2i(int32_t n);
int32_t mathext_log2i(sysenv *sys, double x);
int32_t mathext_log10i(sysenv *sys, double x);
void mathext_givens(double *c, double *s, double *r, double a, double b);
double mathext_distance(int32_t n, const double *x, const double *y, int32_t stride);

// Projection of x (n entries) onto the quadratic cone {x : x[0] >= ||x[1..]||}
// with x[0] scaled by f: returns the distance to the cone and, when both are
// given, the projection and the polar part (which add up to the point).
double mathext_projquadcone(sysenv *sys, const mathenv *math, int32_t n, const double *x, double *proj,
                            double *polar, double f);

// Root function: (data, out value, out derivative or NULL, point) -> 0 when the
// value (and the derivative when asked) was computed, nonzero when only a value
// could be had. It must be increasing on the interval.
typedef int32_t (*mathext_rootfn)(void *data, double *value, double *derivative, double x);
double mathext_rootnewton(sysenv *sys, mathext_rootfn fn, void *data, double lower, double upper, double start);
double mathext_rootbisect(sysenv *sys, mathext_rootfn fn, void *data, double lower, double upper, double start);
