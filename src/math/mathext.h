// Scalar helpers shared by the optimizers: NaN and finiteness tests, integer
// powers and exponents, the Givens rotation, distances, the projection onto the
// quadratic cone and a one-dimensional root finder, the real branches of
// Lambert W and the floating-point mode of the SSE control register.
// Every function is stateless and reentrant (the mode setters change the
// calling thread's register).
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

// Distance of a point with root r and tail norm q to the quadratic cone
// {x : x[0] >= ||x[1..]||}: 0 inside, (q - r)/sqrt(2) when -q <= r < q, else
// hypot(r, q).
double mathext_quadconedist(double r, double q);
// Distance of (x1, x2, tail with norm q) to the rotated quadratic cone
// {2 x1 x2 >= ||x3..||^2, x1, x2 >= 0}.
double mathext_rquadconedist(double x1, double x2, double q);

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

// The real branches of the Lambert W function: w with w e^w = z. LambertW is
// the principal branch W0 (z >= -1/e), LambertW1 the lower branch W-1
// (-1/e <= z < 0). A NaN or out-of-domain argument gives NaN; the process
// never stops here.
double LambertW(sysenv *sys, double z);
double LambertW1(sysenv *sys, double z);
// Solutions t of t exp(b / t) = a: t1 (and for b > 0 also t2) with their flags.
// Returns 1 when t1 is a solution, 0 when there is none (a <= 0, b > a / e, or
// a NaN input; then nothing is written). t2 = c unless a second solution exists.
int32_t mathext_lambertsolve(sysenv *sys, void *ignored, int32_t *flag2, double *t2, int32_t *flag1, double *t1,
                             double a, double b, double c);

// The SSE control register of the calling thread: flush-to-zero bit (0x8000)
// and exception masks (0x1F80), read or set for each pointer given.
void mathext_getfpmode(int32_t *flushzero, int32_t *masks);
void mathext_setfpmode(const int32_t *flushzero, const int32_t *masks);
void mathext_setflushzero();
// Yields the processor to other threads.
void mathext_yield();
