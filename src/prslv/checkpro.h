// The pass loop of presolve ("Check problem"): the constraint pass runs
// again and again over the queued constraints and variables until a whole
// sweep changes nothing, a pass fails or infeasibility is proven.
#pragma once
#include <cstdint>

#include "prslv/prslv.h"

struct stkbuf;

int32_t checkpro_passloop(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt,
                          int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz,
                          int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, prslvlist *lists, stkbuf *buf,
                          void *progresshandle, prslv_progressfn progress);
