// Euclidean projection onto the generalized power cone
//   P = {(r, t) : r >= 0, prod r_i^alpha_i >= ||t||}
// (r the m leading members, t the n - m trailing ones, weights alpha_i > 0
// summing to 1) and onto its dual cone P* = -P°, with the polar part of the
// Moreau decomposition v = p + q.
#pragma once
#include <cstdint>

struct sysenv;
struct mathenv;

// Projection of v (n entries) onto P into p, the polar part into q; returns
// ||v - p||. The math environment may be NULL. A point with a NaN entry gives
// NaN in p, q and the result; with an infinite entry (and no NaN), NaN in p
// and q and an infinite result. Points of extreme magnitude are projected at
// unit scale in a work array of n doubles; NaN results when it cannot be had.
double mathext_projpowcone(sysenv *sys, const mathenv *math, int32_t n, int32_t m, const double *alpha,
                           const double *v, double *p, double *q);
// Projection onto P* into p, the polar part (in -P) into q; returns ||v - p||.
// The leading members of v are negated during the call and restored.
double mathext_projdualpowcone(sysenv *sys, const mathenv *math, int32_t n, int32_t m, const double *alpha,
                               double *v, double *p, double *q);

// Data of the root function of the projection.
struct mathext_powconedata {
  int32_t m;
  const double *alpha;
  const double *r;
  double nu;
};
int32_t mathext_powcone_rootfun(void *data, double *value, double *derivative, double rho);
