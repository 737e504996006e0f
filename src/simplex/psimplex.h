// The primal simplex optimizer.
#pragma once
#include <cstdint>

// Sizes of iwork, iwork2, rwork and rwork2 for m rows and n columns.
void psimplex_worksizes(int32_t m, int32_t n, int64_t *size1, int64_t *size2, int64_t *size3, int64_t *size4);
