// The U order list of a complete factor.
#include "lu/lubas.h"

#include "cpub/sysenv.h"
#include "lu/ludat.h"

void lubas_builduorder(const char *file, int32_t line, ludat *lu, int32_t force) {
  if (!force && !lu->upermstale) return;
  const double t0 = ludat_clock(lu);
  sysenv_assert(lu->env, file, line, lu->nrow == lu->ncol && lu->factormode == 3);
  int32_t k = 0;
  for (int32_t r = lu->upermfirst; r != lu->nrow && k < lu->nrow; r = lu->upermf[r]) lu->uorder[k++] = r;
  sysenv_assert(lu->env, file, line, k == lu->nrow);
  lu->upermstale = 0;
  ludat_charge(lu, LUW_UPERM, 0, t0);
}
