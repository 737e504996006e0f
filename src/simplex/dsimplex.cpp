// The dual simplex optimizer.
#include "simplex/dsimplex.h"

#include <algorithm>

#include "lu/lufac.h"
#include "lu/luupd.h"

// Sizes the four work pools as linear terms in m and n plus the LU factorization and update needs.
void dsimplex_worksizes(int32_t m, int32_t n, int64_t *int1, int64_t *int2, int64_t *dbl1, int64_t *dbl2) {
  int64_t f1, f2, u1, u2, u3;
  lufac_worksizes64(m, m, &f1, &f2);
  luupd_worksizes64(m, m, &u1, &u2, &u3);
  // Widened first, since 17 * m would overflow int32 from m = 126322568 on.
  const int64_t M = m, N = n;
  *int1 = 17 * M + 6 * N + std::max(f1, u1);
  *int2 = 8 * M + 2 * N + u2;
  *dbl1 = 3 * M + 4 * N + f2;
  *dbl2 = 8 * M + N + u3;
}
