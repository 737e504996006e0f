// Column replacement of the LU factor: the spike and the symbolic row list.
#include "lu/luupd.h"

#include "cpub/sysenv.h"
#include "lu/lubslv.h"
#include "lu/ludat.h"
#include "lu/lufslv.h"
#include "lu/luupdate.h"

// work1 holds a row list of m entries plus the 2m that the core update demands; work2 and work3
// match its checks exactly. With m = n = 100 the sizes are 400, 300 and 200.
void luupd_worksizes64(int32_t m, int32_t n, int64_t *size1, int64_t *size2, int64_t *size3) {
  *size1 = (int64_t)m + 3 * (int64_t)n;
  *size2 = (int64_t)m + 2 * (int64_t)n;
  *size3 = 2 * (int64_t)n;
}

void luupd_worksizes32(int32_t m, int32_t n, int32_t *size1, int32_t *size2, int32_t *size3) {
  int64_t a, b, c;
  luupd_worksizes64(m, n, &a, &b, &c);
  *size1 = (int32_t)a;
  *size2 = (int32_t)b;
  *size3 = (int32_t)c;
}

void luupd_resetcount(ludat *lu) {
  // The refactorization advice counts from nupd, and etagrowth is a running maximum that starts at
  // 1.
  lu->nupd = 0;
  lu->etagrowth = 1.0;
}

int32_t luupd_replacecolumn(ludat *lu, int32_t p, int32_t pnew, int32_t *nz, double *x, int32_t *list,
                            int64_t size1, int32_t *work1, int64_t size2, int32_t *work2, int64_t size3,
                            double *work3) {
  SYSENV_ASSERT(lu->env, lu->factormode == 3);
  SYSENV_ASSERT(lu->env, size2 >= lu->nrow);
  // work2 marks the rows in the list during the solve. The solve can change the list and *nz, so
  // the marks are cleared by the list as it stands afterwards.
  for (int32_t a = 0; a < *nz; a++) work2[list[a]] = 1;
  lufslv_ftransparsel(lu, nz, x, list, work2, size1, work1, size3, work3);
  for (int32_t a = 0; a < *nz; a++) work2[list[a]] = 0;
  return luupd_replacewithspike(lu, p, pnew, nz, x, list, size1, work1, size2, work2, size3, work3);
}

int32_t luupd_replacewithspike(ludat *lu, int32_t p, int32_t pnew, int32_t *nz, double *x, int32_t *list,
                               int64_t size1, int32_t *work1, int64_t size2, int32_t *work2, int64_t size3,
                               double *work3) {
  const int32_t m = lu->nrow;
  SYSENV_ASSERT(lu->env, lu->factormode == 3);
  // The first m entries take the row list and the other 2m go to the core update. A negative size
  // counts as 0.
  sysenv_checkspace(lu->env, __FILE__, __LINE__, 3 * (uint64_t)m, (uint64_t)(size1 > 0 ? size1 : 0));
  int32_t cnt = 0;
  // work1 + m is scratch for this search and is then reused for the eta indices.
  lubslv_btranunitu(lu, p, &cnt, work1, nullptr, nullptr, nullptr, m, work1 + m, size1 - m, work2, size2, nullptr);
  return luupdate_replace(lu, p, pnew, cnt, work1, nz, x, list, size1 - m, work1 + m, size2, work2, size3, work3);
}

int32_t luupd_replacewithreach(ludat *lu, int32_t p, int32_t pnew, int32_t reachcount, const int32_t *reach,
                               int32_t *nz, double *x, int32_t *list, int64_t size1, int32_t *work1, int64_t size2,
                               int32_t *work2, int64_t size3, double *work3) {
  const int32_t m = lu->nrow;
  SYSENV_ASSERT(lu->env, lu->factormode == 3);
  sysenv_checkspace(lu->env, __FILE__, __LINE__, 3 * (uint64_t)m, (uint64_t)(size1 > 0 ? size1 : 0));
  // The range test on p comes first because it guards the read of invq[p]. The leaving pivot row
  // must lead the list, since the core eliminates only from the second entry on.
  SYSENV_ASSERT(lu->env, p >= 0 && p < lu->ncol && reachcount >= 1 && reachcount <= m && reach[0] == lu->invq[p]);
  return luupdate_replace(lu, p, pnew, reachcount, reach, nz, x, list, size1 - m, work1 + m, size2, work2, size3,
                          work3);
}
