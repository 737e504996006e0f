// The quadratic terms of a task: the triplet pool of the objective's and the
// constraints' Q matrices (lower triangle, meaning 1/2 x'Qx).
#pragma once
#include <cstdint>

#include "lyrax/lyraxrec.h"

// Entries of the objective's Q.
int32_t lyraxdat_getnumqobjnz(const lyraxtask *task);
// 1 when some constraint k < numcon has quadratic terms.
int32_t lyraxdat_hasqcon(const lyraxtask *task);
int32_t lyraxdat_getmaxnumqnz(const lyraxtask *task);
// The lower-triangle triplets of the objective's Q (k < 0) or of constraint
// k's Q^k; num = 0 and NULL arrays when there are none.
void lyraxq_getblock(const lyraxtask *task, int32_t k, int32_t *num, const int32_t **subi, const int32_t **subj,
                     const double **val);
// Compacts the pool and sizes it: grow = 1 makes room for n more entries,
// grow = 0 sets the capacity to n (1243 below the entries in use). 1051 when
// memory runs out; the terms are unchanged on every failure.
int32_t lyraxdat_reserveqnz(lyraxtask *task, int32_t grow, int64_t n);
// Frees the pool; the task then has no quadratic terms.
void lyraxq_free(lyraxtask *task);
