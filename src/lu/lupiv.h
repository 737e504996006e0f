// Pivot choice and elimination of the sparse LU factorization: threshold
// pivoting with the Markowitz criterion over two bucket queues of active rows
// and columns keyed by their entry counts, and the right-looking elimination
// step that turns the pivot row into a U row and the pivot column into an L
// column.
#pragma once
#include <cstdint>

struct ludat;

// Records pivot (i, j) with value: front (forward) or back of rowperm.
double lupiv_setpivot(ludat *lu, int32_t i, int32_t j, int32_t forward, double value);
// The next pivot, or row nrow / column ncol when none passes the tolerances.
// rowmax (rule 2 only, else NULL) and colmax cache maxima; -1 = unknown.
void lupiv_search(ludat *lu, double *rowmax, double *colmax, int32_t *row, int32_t *col, int32_t *forward);
// One elimination step with pivot (r, c); 0 or 12. marks (zero in and out),
// dense and list have size >= ncol entries.
int32_t lupiv_eliminate(ludat *lu, double *rowmax, double *colmax, int32_t r, int32_t c, int32_t forward,
                        int32_t *marks, double *dense, int64_t size, int32_t *list);
