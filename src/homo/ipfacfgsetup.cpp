// First-generation set-up: the product patterns A X of W, V and U.
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "homo/ipfac.h"
#include "homo/ipfacfg.h"
#include "math/spm32.h"

int32_t ipfac_prodpattern(sysenv *sys, int32_t m, int32_t k, const spm32 *X, const int32_t *skip, const spmat *acol,
                          const void *, int64_t *nnz, int32_t **collen, int64_t **colbeg, int32_t **colsub,
                          int32_t **rowlen, int64_t **rowbeg, int32_t **rowsub) {
  *nnz = 0;
  *collen = *colsub = *rowlen = *rowsub = nullptr;
  *colbeg = *rowbeg = nullptr;
  if (k <= 0) return 0;
  SYSENV_ASSERT(sys, spmat_getvlen(acol) == m);
  ipfac_aw p{};
  p.colcnt = SYSENV_ALLOC(sys, int32_t, k);
  p.colbeg = SYSENV_ALLOC(sys, int64_t, k);
  int32_t st = (!p.colcnt || !p.colbeg) ? 1 : 0;
  // Count, then list the rows reached by each column in order of discovery.
  if (st == 0) st = ipfac_awpattern(sys, m, k, X, acol, nullptr, skip, p.colcnt, p.colbeg, nullptr);
  if (st == 0) {
    for (int32_t c = 0; c < k; c++) p.total += p.colcnt[c];
    p.colrow = SYSENV_ALLOC(sys, int32_t, p.total);
    p.rowcnt = SYSENV_ALLOC(sys, int32_t, m);
    p.rowbeg = SYSENV_ALLOC(sys, int64_t, m);
    p.rowcol = SYSENV_ALLOC(sys, int32_t, p.total);
    if ((p.total > 0 && (!p.colrow || !p.rowcol)) || (m > 0 && (!p.rowcnt || !p.rowbeg))) st = 1;
  }
  if (st == 0) st = ipfac_awpattern(sys, m, k, X, acol, nullptr, skip, p.colcnt, p.colbeg, p.colrow);
  if (st == 0) {
    ipfac_awrows(m, k, &p, nullptr);  // both sides ascending
    *nnz = p.total;
    *collen = p.colcnt, *colbeg = p.colbeg, *colsub = p.colrow;
    *rowlen = p.rowcnt, *rowbeg = p.rowbeg, *rowsub = p.rowcol;
    return 0;
  }
  SYSENV_FREE(sys, p.colcnt);
  SYSENV_FREE(sys, p.colbeg);
  SYSENV_FREE(sys, p.colrow);
  SYSENV_FREE(sys, p.rowcnt);
  SYSENV_FREE(sys, p.rowbeg);
  SYSENV_FREE(sys, p.rowcol);
  return st;
}
