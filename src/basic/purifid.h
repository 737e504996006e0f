// Basis identification core: from an interior-point solution of a linear
// problem to a basic solution (initial values, crash, primal and dual
// phases, refinement and checks with one polish, and the clean-up), and
// the clean-up itself.
#pragma once
#include <cstdint>

#include "basic/purif.h"

struct mathenv;

// Work sizes of the clean-up (ints and doubles).
void purif_cleanworksizes(int32_t m, int32_t n, int64_t *isize, int64_t *dsize);

// The progress record of the clean-up, handed to the simplex driver: the
// flag of the set-up's run, an objective offset, the settings, the figures
// and the basis-identification callback.
struct purif_cleanrecord {
  int32_t flag;
  double offset;
  const purifpar *par;
  purifinf *info;
  void *handle;
  purif_progressfn fn;
};
struct simstat;
// The simplex driver's progress callback during the clean-up: keeps the
// clean-up figures and timers and forwards the mapped code.
int32_t purif_cleanprogress(sysenv *sys, void *record, int32_t code, simstat *stat);

// The clean-up of a basis that failed the acceptance test: the simplex
// driver from the identified basis (with maxiter > 0), sending 18 at the
// start and 26 at the end. The head, xb, the column keys, xx, y, the LU and
// the statuses in info take the simplex result.
void purifcle_clean(double cfix, sysenv *sys, void *optctx, mathenv *math, const purifpar *par, int32_t m, int32_t n,
                    const double *c, const spmat *arow, const spmat *acol, const int32_t *bkc, const double *blc,
                    const double *buc, const int32_t *bkx, const double *blx, const double *bux, const int32_t *iskc,
                    const int32_t *iskx, const double *ixc, const double *ixx, const double *iy, const double *slc,
                    const double *suc, const double *slx, const double *sux, purifhead *head, int32_t *oskc,
                    int32_t *oskx, double *xc, double *xx, double *xb, double *y, ludat **plu, purifinf *info,
                    void *cbhandle, purif_progressfn cbfn, int64_t isize, int32_t *iwork, int64_t dsize,
                    double *dwork);

// The summary table of a run, at loglevel > 0.
void purif_printsummary(sysenv *sys, const purifpar *par, const purifinf *info, const ludat *lu);

// One run of basis identification. Work the caller gives too little of is
// allocated here (a failure ends the run with stop 1). The LU (m x m) is
// the caller's; the clean-up may replace it.
void purif_identify(sysenv *sys, void *optctx, mathenv *math, const purifpar *par, int32_t copy, int32_t m,
                    double cfix, int32_t n, const double *c, spmat *arow, const spmat *acol, const int32_t *bkc,
                    const double *blc, const double *buc, const int32_t *bkx, const double *blx, const double *bux,
                    const int32_t *iskc, const int32_t *iskx, const double *ixc, const double *ixx, const double *iy,
                    const double *slc, const double *suc, const double *slx, const double *sux, purifhead *head,
                    int32_t *oskc, int32_t *oskx, double *xc, double *xx, double *xb, double *y, ludat **plu,
                    purifinf *info, void *cbhandle, purif_progressfn cbfn, int64_t isize, int32_t *iwork,
                    int64_t rsize, double *rwork);
