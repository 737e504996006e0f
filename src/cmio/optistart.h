// A caller's start values made into a full solution through a relaxation,
// and the fixing of the integers on which a relaxation and the incumbent agree.
#pragma once
#include <cstdint>

#include "cmio/prob.h"

struct lrxi;
struct opti_relax;
struct solpool;

// Fixes the non-implied integers at their start values (the variables'
// stored solution values), solves the rest and offers an optimal, integral
// result; the object's constructed-solution state tells the outcome.
int32_t opti_constructsol(lrxi *o, mem *m, set *s, prob *p);
// In p, fixes every integer whose value in the solved relaxation is within
// the integrality tolerance of the pool's best solution, unless the variable
// is basic there. *optimal is 0 without a pooled solution or an optimal relaxation.
int32_t opti_fixfromincumbent(const set *s, prob *p, opti_relax *r, const solpool *pool, int32_t *optimal,
                              int32_t *fixed);
