// Reduced-cost strengthening: no cuts; with an incumbent and an optimal
// relaxation, the bounds of the separated problem are tightened by the
// reduced-cost argument.
#include "cmio/babjob.h"
#include "cmio/lrxi.h"
#include "cmio/noderec.h"
#include "cmio/opti.h"
#include "cmio/separator.h"
#include "cmio/separator_cmir.h"
#include "cmio/solpool.h"

int32_t sepredcost_init(separator *sep, mem *m) { return separator_initdata(sep, m, 0); }
void sepredcost_free(separator *sep, mem *m) { separator_freedata(sep, m); }

int32_t sepredcost_exec(separator *, babjob *job, int32_t *result) {
  *result = LRXI_SEPARATOR_RES_EXEC;
  double z = 0;
  if (solpool_getbest(job->pool, &z) == 0) return 0;
  int32_t solsta = 0;
  if (opti_getsolsta(job->relax, &solsta) || solsta != LRX_SOL_STA_OPTIMAL) return 0;
  return node_redcosttighten(job->mem, job->owner->settings, job->prob, job->relax, z);
}
