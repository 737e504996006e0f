// Dual phase of basis identification: the dual pivoting loop.
#pragma once
#include <cstdint>

#include "basic/purif.h"

// The reduced costs from the interior dual slacks by interior status:
// LOW max(0, slx), UPR -max(0, sux), FIX slx - sux (the variable, whose
// bound key must be FX, is set to its bound), 0 otherwise.
void purifdua_reducedcosts(sysenv *sys, int32_t n, const int32_t *bkx, const double *blx, const int32_t *iskx,
                           const double *slx, const double *sux, double *xx, double *d);

// Appends to sbas (count entries so far) the dual superbasic positions at
// places [from, to) (iinv or none for the identity): artificials of rows
// with |y| > tols and variables not interior superbasic with |d| > tols.
// Returns the new count.
int32_t purifdua_collect(sysenv *sys, const purifpar *par, int32_t from, int32_t to, const int32_t *iinv,
                         const purifhead *head, const int32_t *iskx, const double *y, const double *d,
                         int32_t count, int32_t *sbas);

// Orders the entries of each row of the first dim places so that those of
// the basic columns there (other than the listed positions' own) come
// first: kept[i] of them; rowmax[i] is the largest magnitude of the rest,
// the row's candidate part. marks (msize >= n) is zero in and out.
void purifdua_preparerows(sysenv *sys, int32_t m, int32_t n, int32_t dim, spmat *arow, double *rowmax,
                          const int32_t *iinv, const purifhead *head, int32_t nsbas, const int32_t *sbas,
                          int32_t *kept, int64_t msize, int32_t *marks);

// Removes the listed dual superbasic positions (taken from the end of the
// list, variables before artificials) from the leading dim places by dual
// steps: the row of the inverse, the pivot row over the candidate columns
// and a two-sided ratio test that keeps the reduced costs d of the
// nonbasic variables sign-correct. Either a candidate enters in place of
// the listed position, or the listed one stays basic with reduced cost 0.
// In mode 2 the residual r decides the direction and an empty side gives
// a primal infeasibility certificate in y and d (prosta 4). *nsbas is
// consumed. Work: 7m + n and 11m + 2 ints, marks >= max(n, update work 2)
// zero in and out, 5m + n doubles.
void purifdua_pivot(sysenv *sys, const purifpar *par, int32_t cleanup, int32_t m, int32_t *dim, int32_t n,
                    double pivfactor, int32_t *iinv, int32_t *inew, int32_t *nsbas, int32_t *sbas, const double *c,
                    spmat *arow, const spmat *acol, const int32_t *bkc, const double *blc, const double *buc,
                    const int32_t *bkx, const double *blx, const double *bux, const double *r, const int32_t *iskc,
                    const int32_t *iskx, const double *iy, const double *slc, const double *suc, const double *slx,
                    const double *sux, purifhead *head, int32_t *oskc, int32_t *oskx, double *xc, double *xx,
                    double *xb, double *y, double *d, ludat *lu, purifinf *info, void *cbhandle,
                    purif_progressfn cbfn, int64_t isize, int32_t *iwork, int64_t msize, int32_t *marks,
                    int64_t rsize, double *rwork);

// Solves the dual subproblem of the leading dim places and the listed
// positions: splits rows and candidate variables into connected blocks,
// puts each block's basic variables on the block's positions, and solves
// the blocks from the last to the first, each with its own factorization
// and the pivoting loop; when the basic variables cannot be arranged so,
// the whole block is factored and solved at once. The LU ends holding the
// last factorization. Work: 3m ints kept, the rest for the loop.
void purifdua_decompose(sysenv *sys, const purifpar *par, int32_t flag, int32_t m, int32_t dim, int32_t n,
                        double pivfactor, int32_t *iinv, int32_t *inew, int32_t nsbas, int32_t *sbas, const double *c,
                        spmat *arow, const spmat *acol, const int32_t *bkc, const double *blc, const double *buc,
                        const int32_t *bkx, const double *blx, const double *bux, const double *r,
                        const int32_t *iskc, const int32_t *iskx, const double *iy, const double *slc,
                        const double *suc, const double *slx, const double *sux, purifhead *head, int32_t *oskc,
                        int32_t *oskx, double *xc, double *xx, double *xb, double *y, double *d, ludat *lu,
                        purifinf *info, void *cbhandle, purif_progressfn cbfn, int64_t isize, int32_t *iwork,
                        int64_t msize, int32_t *marks, int64_t rsize, double *rwork);

// The dual crash of the null block (the first dim places, artificials of
// rows no structural basic variable covers): row by row a one-row dual step
// that gives a variable of the row reduced cost zero (or, with no
// candidate, the artificial's), then, densest rows leaving first, every
// variable of zero reduced cost that is its last row's only candidate
// replaces that row's artificial. No factorization: the replaced part is
// triangular. In mode 2 a row without a step proves primal infeasibility.
// A non-artificial in the block sets stop 9. Work: 3n + 2m + 1 ints.
void purifdua_crash(sysenv *sys, const purifpar *par, int32_t m, int32_t dim, int32_t n, int32_t *iinv,
                    int32_t *inew, const double *c, const spmat *arow, const spmat *acol, const int32_t *bkc,
                    const double *blc, const double *buc, const int32_t *bkx, const double *blx, const double *bux,
                    const double *r, const int32_t *iskc, const int32_t *iskx, purifhead *head, int32_t *oskc,
                    int32_t *oskx, double *xc, double *xx, double *y, double *d, purifinf *info, int64_t isize,
                    int32_t *iwork);

// Block reduction: basord on the leading *dim places keeps the part the
// listed positions need; the new size stands unless an artificial in it
// belongs to a row behind it. Work: 6 dim ints and n marks.
void purifdua_blockreduce(sysenv *sys, const purifpar *par, int32_t m, int32_t *dim, int32_t n, int32_t *iinv,
                          int32_t *inew, int32_t nsbas, int32_t *sbas, const spmat *arow, const spmat *acol,
                          purifhead *head, int64_t isize, int32_t *iwork, int64_t msize, int32_t *marks);

// On the first k places: each artificial whose row is the only block row of
// some non-fixed variable with |a| >= 0.001 gives its position to the one
// with the smallest |d / a|. An already basic one stops with 26. Work: n ints.
void purifdua_insertsingletons(sysenv *sys, const purifpar *par, int32_t m, int32_t k, int32_t n, const int32_t *iinv,
                               const int32_t *inew, const spmat *arow, purifhead *head, int32_t *oskc, int32_t *oskx,
                               const double *y, const double *d, purifinf *info, int64_t isize, int32_t *iwork);

// Orders the leading dim places as row singletons (B11), a bump (B22) and
// column singletons (B33) (a structurally singular block keeps its order),
// then sweeps them collecting dual superbasic positions and solves the
// prefix swept so far (reduction, singleton insertion, decomposition)
// whenever more than 1000 have gathered in B11 or B33. With flag set the
// rest is solved at the end; otherwise it is left in the list.
void purifdua_triangularize(sysenv *sys, int32_t flag, const purifpar *par, int32_t m, int32_t dim, int32_t n,
                            double pivfactor, int32_t *iinv, int32_t *inew, int32_t *nsbas, int32_t *sbas,
                            const double *c, spmat *arow, const spmat *acol, const int32_t *bkc, const double *blc,
                            const double *buc, const int32_t *bkx, const double *blx, const double *bux,
                            const double *r, const int32_t *iskc, const int32_t *iskx, const double *iy,
                            const double *slc, const double *suc, const double *slx, const double *sux,
                            purifhead *head, int32_t *oskc, int32_t *oskx, double *xc, double *xx, double *xb,
                            double *y, double *d, ludat *lu, purifinf *info, void *cbhandle, purif_progressfn cbfn,
                            int64_t isize, int32_t *iwork, int64_t msize, int32_t *marks, int64_t rsize,
                            double *rwork);

// The dual phase: removes from the basis every position with a nonzero
// reduced cost (null block of uncovered rows by the dual crash and the
// decomposition, large problems by the triangular sweep, the rest by the
// pivoting loop), then factors the whole basis in natural order. In mode 2
// it carries the primal residual and may end with a primal infeasibility
// certificate. statflag: correct y once and measure it here. Work from
// purif_dualworksizes.
void purifdua_dualphase(sysenv *sys, const purifpar *par, int32_t statflag, int32_t m, int32_t n, const double *c,
                        double cfix, spmat *arow, const spmat *acol, const int32_t *bkc, const double *blc,
                        const double *buc, const int32_t *bkx, const double *blx, const double *bux,
                        const int32_t *iskc, const int32_t *iskx, const double *iy, const double *slc,
                        const double *suc, const double *slx, const double *sux, purifhead *head, int32_t *oskc,
                        int32_t *oskx, double *xc, double *xx, double *xb, double *y, ludat *lu, purifinf *info,
                        void *cbhandle, purif_progressfn cbfn, int64_t isize, int32_t *iwork, int64_t rsize,
                        double *rwork);
