// The constraint pass of presolve: every queued constraint is classified by
// its active entries and activity bounds (empty, singleton, out of reach,
// redundant side, forcing, equality doubleton) and handed to the primitive
// that performs and records the reduction.
#pragma once
#include <cstdint>

#include "prslv/prslv.h"

struct stkbuf;

int32_t checkcon_conpass(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt,
                         int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz, int32_t *ncilax,
                         int32_t *nciuax, double *lax, double *uax, prslvlist *lists, stkbuf *buf);
// The first entry of constraint i whose variable is not fixed (fatal when there is none).
void checkcon_singletonentry(prslv *obj, const spmat *acolt, int32_t i, int32_t *j, double *a);
// A step that does nothing, kept at its place in the pass loop.
int32_t checkcon_nullstep(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt,
                          int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz,
                          int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, prslvlist *lists, stkbuf *buf);
