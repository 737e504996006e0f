// The dual simplex optimizer.
#pragma once
#include <cstdint>

// Sizes of the two int32 and the two double work areas for m rows and n columns.
void dsimplex_worksizes(int32_t m, int32_t n, int64_t *int1, int64_t *int2, int64_t *dbl1, int64_t *dbl2);
