// The superbasic push loop of the primal simplex.
#include <algorithm>
#include <cmath>

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lu/ludat.h"
#include "lyrax.h"
#include "simplex/psimplex.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"

void psimplex_pushsuperbasic(double, double, sysenv *sys, simparam *, simstat *, int32_t numcon, int32_t,
                             const double *, const double *, const spmat *, spmat *, int32_t *, double *, double *,
                             int32_t *, double *, double *, int32_t *, int32_t *, int32_t *, int32_t *, double *xc,
                             double *xx, double *, double *, double *, int32_t *bashead, double *xb, ludat *, void *,
                             int32_t (*)(sysenv *, void *, int32_t, simstat *), int64_t, int32_t *, int64_t, int32_t *,
                             int64_t, double *, int64_t, double *) {
  usimplex_scatterbasic(sys, numcon, bashead, xc, xx, xb);
}
