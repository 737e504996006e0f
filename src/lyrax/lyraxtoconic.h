// Conversion of quadratic terms to rotated quadratic cones (LRX_toconic).
#pragma once
#include <cstdint>

#include "lyrax/lyraxqo.h"
#include "lyrax/lyraxrec.h"

// Converts one term 1/2 x'Qx + a'x <= rhs of constraint k (-1: the
// objective) into new variables u, v, w..., rows and one rotated cone. With
// keepsign 0 the term is first negated (Q, the linear values and rhs, in
// place). members has room for nq + 3 entries. Returns a response code; 7800
// (7804 for the objective) when the term is not convex in a form the
// conversion can state exactly.
int32_t lyraxtoconic_quadterm(lyraxtask *task, int32_t k, int64_t nq, int32_t *subi, int32_t *subj, double *qval,
                              double rhs, int32_t *members, int32_t nlin, const int32_t *linsub, double *linval,
                              int32_t keepsign, lyraxqofac *rec);
