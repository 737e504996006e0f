// Euclidean projection of a point of R^3 onto the exponential cone
//   K = closure{(x, y, z) : x >= y exp(z/y), y > 0}
// and onto its dual cone K* = -K°, with the polar part of the Moreau
// decomposition w = p + q, p in the cone, q in its polar, p orthogonal to q.
#pragma once
#include <cstdint>

struct sysenv;

// Projection of w onto K into p and the polar part into q; returns ||w - p||.
// A point with a NaN entry gives NaN in p, q and the result; a point with an
// infinite entry (and no NaN) gives NaN in p and q and an infinite result.
double mathext_expcone_project(sysenv *sys, const double *w, double *p, double *q);
// Projection of w onto the dual cone K* into p, the polar part (in -K) into q;
// returns ||w - p||, with the same rules for non-finite points.
double mathext_expcone_projectdual(sysenv *sys, const double *w, double *p, double *q);
// The root function of the projection at rho for the point w (passed as data);
// always 0.
int32_t mathext_expcone_rootfun(void *w, double *h, double *dh, double rho);
