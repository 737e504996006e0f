// Primal phase of basis identification: the superbasic push.
#pragma once
#include <cstdint>

#include "basic/purif.h"

// Moves each listed superbasic variable (from the end of the list to its
// start) to one of its bounds or into the basis in exchange for the basic
// variable that blocks it, keeping xb and xx consistent. In mode 1 an
// unbounded improving direction is recorded as a dual infeasibility
// certificate, only after it passes an arithmetic check, and no later
// candidate changes the recorded ray. tol is the ratio-test tolerance,
// pivscale the pivot safety factor (0 in the clean-up pass).
void purifpri_pushsuperbasics(sysenv *sys, const purifpar *par, double *tol, int32_t cleanup, int32_t m,
                              int32_t *dim, double pivscale, int32_t n, int32_t *iinv, int32_t *inew, int32_t nsbc,
                              const int32_t *sbc, int32_t count, const int32_t *list, const double *c,
                              const spmat *acol, const int32_t *bkc, const double *blc, const double *buc,
                              const int32_t *bkx, const double *blx, const double *bux, const int32_t *iskc,
                              const int32_t *iskx, purifhead *head, int32_t *oskc, int32_t *oskx, double *xx,
                              double *xb, ludat *lu, purifinf *info, void *cbhandle, purif_progressfn cbfn,
                              int64_t isize, int32_t *iwork, int64_t rsize, double *rwork);

// Orders the leading *dim places of the symmetric basis order so that the
// places whose rows the superbasic rows and variables (and the basic
// structural columns there) touch come first, moves unit columns of the
// untouched rows behind them and shrinks *dim to the touched count. When
// the unit columns do not match the untouched places, iinv and inew are
// restored and *dim is unchanged. Work 7 dim ints. Returns 1.
int32_t purifpri_permutebasis(sysenv *sys, const purifpar *par, int32_t m, int32_t *dim, int32_t n, int32_t *iinv,
                              int32_t *inew, int32_t nsbc, const int32_t *sbc, int32_t nsb, const int32_t *sb,
                              const spmat *arow, const spmat *acol, purifhead *head, double *xb, const int32_t *oskc,
                              const int32_t *oskx, purifinf *info, int64_t isize, int32_t *iwork);

// Pushes a group of superbasic variables on the leading block of the first
// dim places: orders the block for them, factors it with artificials and
// pushes the group there. An empty block factors and pushes nothing.
void purifpri_decompose(sysenv *sys, const purifpar *par, double *tol, int32_t m, int32_t dim, int32_t n,
                        double pivscale, int32_t *iinv, int32_t *inew, int32_t nsbc, const int32_t *sbc,
                        int32_t count, const int32_t *list, const double *c, const spmat *arow, const spmat *acol,
                        const int32_t *bkc, const double *blc, const double *buc, const int32_t *bkx,
                        const double *blx, const double *bux, const int32_t *iskc, const int32_t *iskx,
                        const double *ixc, const double *ixx, purifhead *head, int32_t *oskc, int32_t *oskx,
                        double *xc, double *xx, double *xb, ludat *lu, purifinf *info, void *cbhandle,
                        purif_progressfn cbfn, int64_t isize, int32_t *iwork, int64_t rsize, double *rwork);

// Measures the primal solution: residual of the basic system (pres1,
// pfeaseq), bound violations of the basic entries (pnumbi, pmaxbi, psumbi),
// norms (pxbsum, prhssum, pscale) and the objective probj (times wobj). With
// prosta 5 the solution is a ray: bounds are taken as 0 and cfix is left out.
// r is built in the first m entries of rwork.
void purifpri_checkprimal(sysenv *sys, const purifpar *par, int32_t m, int32_t n, const double *c, double cfix,
                          const spmat *arow, const spmat *acol, const int32_t *bkc, const double *blc,
                          const double *buc, const int32_t *bkx, const double *blx, const double *bux,
                          const int32_t *iskc, const int32_t *iskx, const double *ixc, const double *ixx,
                          const purifhead *head, const int32_t *oskc, const int32_t *oskx, const double *xc,
                          const double *xx, const double *xb, purifinf *info, int64_t rsize, double *rwork);

// Recomputes the basic values from the nonbasic ones with one solve (right-
// hand side at rwork + offset, solution after it); the largest bound
// violation of the basic values.
double purifpri_recomputebasics(sysenv *sys, int32_t m, int32_t n, const spmat *acol, const int32_t *bkc,
                                const double *blc, const double *buc, const int32_t *bkx, const double *blx,
                                const double *bux, ludat *lu, const int32_t *oskx, const double *xx,
                                const purifhead *head, int64_t offset, int64_t rsize, double *rwork);

// Puts each nonbasic variable on the bound its status names; with sbflag
// superbasic variables go to a bound too (free ones to 0).
void purifpri_resetnonbasics(sysenv *sys, const purifpar *par, int32_t sbflag, int32_t n, const int32_t *bkx,
                             const double *blx, const double *bux, int32_t *oskx, double *xx);

// The primal phase: fills xb from the head, factors the basis when needed
// (artificials for rank deficiency), pushes every superbasic variable, then
// recomputes the basic values from the nonbasic ones and checks the
// solution. Outcome in the arrays, the LU and info (stop, prosta 5 with a
// checked ray in mode 1). Integer work: 2m + 2n ints for the phase, the rest
// for the push and the factorization (purif_priworksizes).
void purifpri_primal(sysenv *sys, const purifpar *par, int32_t reset, int32_t m, int32_t n, const double *c,
                     double cfix, const spmat *arow, const spmat *acol, const int32_t *bkc, const double *blc,
                     const double *buc, const int32_t *bkx, const double *blx, const double *bux,
                     const int32_t *iskc, const int32_t *iskx, const double *ixc, const double *ixx,
                     purifhead *head, int32_t *oskc, int32_t *oskx, double *xc, double *xx, double *xb, ludat *lu,
                     purifinf *info, void *cbhandle, purif_progressfn cbfn, int64_t isize, int32_t *iwork,
                     int64_t rsize, double *rwork);

// Primal polish of a basis of the equality form (every row FX): checks the
// LU, recomputes the basic values, prints the statistics at loglevel > 0, and
// runs one pass of phase-1 pivots that reduce the bound errors while moving
// leftover superbasics to bounds.
void purifpri_polish(sysenv *sys, const purifpar *par, int32_t m, int32_t n, const double *c, double cfix,
                     const spmat *arow, const spmat *acol, const int32_t *bkc, const double *blc, const double *buc,
                     const int32_t *bkx, const double *blx, const double *bux, const int32_t *iskc,
                     const int32_t *iskx, const double *ixc, const double *ixx, purifhead *head, int32_t *oskc,
                     int32_t *oskx, double *xc, double *xx, double *xb, ludat *lu, purifinf *info, void *cbhandle,
                     purif_progressfn cbfn, int64_t isize, int32_t *iwork, int64_t rsize, double *rwork);
