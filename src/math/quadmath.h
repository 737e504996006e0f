// Dot products in twice the working precision by error-free transformations
// (Dekker's product split and Knuth's two-sum), a Kahan-compensated variant,
// and a self-test that prints two known results.
#pragma once
#include <cstdint>

// sum x[i] y[i]; 0 for n <= 0.
double quadmath_dot2(int32_t n, const double *x, const double *y);
// sum x[i] y[idx[i]]; 0 for n <= 0.
double quadmath_dot2gather(int32_t n, const double *x, const int32_t *idx, const double *y);
// sum x[i] y[i] with Kahan-compensated summation of the plain products.
double quadmath_dotkahan(int32_t n, const double *x, const double *y);
// Prints the self-test lines to the standard output; returns 0.
int32_t quadmath_selftest();
