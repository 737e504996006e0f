// The primal simplex optimizer.
#include "simplex/psimplex.h"

#include <algorithm>

#include "lu/lufac.h"
#include "lu/luupd.h"

// Adds the optimizer's own space, linear in m and n, to the factor routines' needs; size1 takes
// the larger of f1 and u1, not both.
void psimplex_worksizes(int32_t m, int32_t n, int64_t *size1, int64_t *size2, int64_t *size3, int64_t *size4) {
  int64_t f1, f2, u1, u2, u3;
  lufac_worksizes64(m, m, &f1, &f2);
  luupd_worksizes64(m, m, &u1, &u2, &u3);
  const int64_t M = m, N = n;
  *size1 = 14 * M + 15 * N + std::max(f1, u1);
  *size2 = 5 * M + 6 * N + u2;
  *size3 = 6 * M + 4 * N + f2;
  *size4 = 11 * M + 2 * N + u3;
}
