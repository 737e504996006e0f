// The conic separator: outer-approximation cuts that cut a relaxation point off
// a cone it violates, from the polar part of the point's projection onto the cone.
#pragma once
#include <cstdint>

#include "cmio/prob.h"

struct separator;
struct babjob;
struct lrxi;
struct sol;

// The exec callback: one cut per cone the job's relaxation point violates by
// more than the feasibility tolerance, into the separator's list (and target
// pool). *result is NOEXEC for a problem without cones, else EXEC.
int32_t separator_cone_exec(separator *sep, babjob *job, int32_t *result);
// The cut row for one cone at the point x, or *out NULL when the point is inside
// the cone within the tolerance or the row would not cut it off. The caller
// holds the row's one reference. 10 for an unknown cone type, 1 out of memory.
int32_t sepcone_cutforcone(const cone *c, lrxi *o, mem *m, const set *s, prob *p, const sol *x, lrxicon **out);
// Projection of the point v (n members) onto the cone of the type into proj,
// the polar part v - proj into polar, and the distance in *dist. 10 for an
// unknown type, 1 when no scratch block is had.
int32_t sepcone_project(lrxi *o, mem *m, int32_t type, double *v, double *proj, double *polar, double alpha,
                        int32_t n, double *dist);
// The bound violation max(0, lb - a, a - ub) of a row at the values x (by variable id).
double sepcone_rowviolation(const lrxicon *r, const double *byid);
