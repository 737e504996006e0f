// Basis identification step of the linear interior-point driver: from the
// internal standard-form problem and its interior solution to basic status
// keys, values and duals.
#pragma once
#include <cstdint>

#include "basic/purif.h"
#include "optimize/optslv.h"

struct mathenv;

// Work sizes covering every phase of basis identification and the clean-up.
void purif_worksizes(int32_t m, int32_t n, int64_t *isize, int64_t *dsize);

// The record the core's callback receives through optslv_bicallback.
struct optslvbicb {
  optslvbiprogress *rec;
  optslv_biprogressfunc fn;
  void *handle;
  sysenv *sys;
  int32_t dualform;
};

// The core's progress adapter: codes 8 and 30 are the step's own; for the
// others the timers, iteration counts and objectives of info go into the
// progress record and the code is passed on.
int32_t optslv_bicallback(void *handle, int32_t code, purifinf *info);

// Rows m (equalities A x = b), columns n in the list cols: J with lower
// bound 0 whose last M also have the upper bounds ub (list order), then N
// free ones. lclass / uclass: 2 interior, 3 at the bound (uclass in upper
// list order); sl by column, su in upper list order. Outputs by column:
// status keys, x, bound duals (osu by column); y; the rows whose constraint
// ends basic. The caller's data are not changed (the scaled problem is a
// copy). Returns info->stop, or a nonzero answer to code 8 (then nothing was
// done).
int32_t optslv_basisid(sysenv *sys, void *optctx, mathenv *math, const optslvpar *par, int32_t dualform, int32_t m,
                       double cfix, int32_t n, int32_t J, int32_t M, int32_t N, const int32_t *cols, const double *c,
                       const spmat *arow, const spmat *acol, const double *b, const double *ub, int32_t iprosta,
                       const int32_t *lclass, const int32_t *uclass, const double *x, const double *y,
                       const double *sl, const double *su, int32_t *oskx, double *ox, double *oy, double *osl,
                       double *osu, int32_t *nbasicrows, int32_t *basicrows, purifinf *info,
                       optslv_biprogressfunc fn, void *handle);
