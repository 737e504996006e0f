// Linear dependencies among the equality constraints of presolve.
#pragma once
#include <cstdint>

#include "prslv/prslv.h"

struct spmat;
struct stkbuf;

// Stack-buffer bytes of one call.
void linblk_worksize(const prslv *obj, int64_t *bytes);
// "Check for linear dependencies": equality rows that other equality rows imply are removed; one
// whose right-hand side contradicts theirs proves the problem primal infeasible (a Farkas
// certificate in the solution record, nothing removed). Only rows found consistent are removed,
// also when the call ends early.
int32_t linblk_check(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt,
                     int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz, prslvlist *lists,
                     stkbuf *buf);
