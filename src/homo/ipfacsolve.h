// Numeric factorization and Newton solves of the interior-point
// factorization object (ipfacfactor.cpp, ipfacsolve.cpp).
//
// The linear method's Newton system, in the unknowns x (n), y (m) and tau,
// with S the diagonal scaling the callback applies, c the recorded x-vector,
// u the recorded sparse x-vector, b the recorded m-vector, ts the tau scale
// and d0 the first recorded double:
//   -S^-2 x + A' y + ts tau (u - c) = rx
//    A x          - ts tau b       = ry
//   -(c + u)'x + b'y + (d0^2 ts^2 + 1)/ts tau = rtau + taurhs2
// The factor forms L L' = P A S^2 A' P' and the bordered tau column; a solve
// eliminates x, forward-solves, eliminates tau, back-solves and maps x back
// (x returned = S xb for the internal xb). q receives ts tau c - A' y. With a
// dense part the dense columns stay out of L L' and out of xb: their x is the
// block vector of ipfacblocks.h, solved between the sparse solves.
#pragma once
#include <cstdint>

#include "homo/ipfac.h"

struct spmat;
struct spm32;
struct mosm;

// Record handed to the Schur product's callbacks.
struct ipfac_cbrec {
  sysenv *sys;
  spchol *chol;
};

// Status adapters of the Schur product (spchol 0 -> 0, 1 -> 1, 2 -> 3, 4 -> 2,
// other values fatal).
int32_t ipfac_assemblecb(void *data, int32_t numthreads, int32_t b, int32_t n,
                         const int32_t *pull, const int32_t *mask,
                         const int32_t *alen, const int64_t *abeg,
                         const int32_t *asub, const double *aval, int32_t nb,
                         int32_t extracount, const int32_t *extra,
                         const int32_t *p1len, const int64_t *p1beg,
                         const int32_t *p1sub, const double *p1val,
                         const int32_t *p2len, const int64_t *p2beg,
                         const int32_t *p2sub, const double *p2val);
int32_t ipfac_pushallcb(void *data, int32_t numthreads, int32_t n,
                        int32_t numpush, const int64_t *pushstart,
                        const int32_t *list, const int32_t *mask,
                        const int32_t *alen, const int64_t *abeg,
                        const int32_t *asub, const double *aval);
int32_t ipfac_pushcb(void *data, int32_t numthreads, int32_t kind, int32_t r,
                     int32_t c, int32_t ld, double weight, const int32_t *rows,
                     const double *block, int32_t ldblock);
// Loop body: writes column j of the scaled extended matrix.
void ipfac_scalecolumn(int32_t j, void *data);

// Slot 12. Returns 0, 1 (memory), 2 or 3 (from the sparse factor), or the
// progress callback's answer at code 11 or 13. With the linear flag the
// tau column (e, s, f, g) is solved in place and solvearg receives its q.
int32_t ipfac_factor(ipfac *F, const double *diag, spm32 *W,
                     const double *weights, spm32 *U, spm32 *V,
                     const double *bar1, spmat *acol, spmat *arow,
                     const mosm *bar2, int32_t linear, double *taurhs,
                     int32_t unscale, double *e, double *s, double *f,
                     double *g, double *solvearg);
// Slot 4: records the Newton data and factors (A by columns is amat).
int32_t ipfac_setfactor(ipfac *F, int32_t regflag, double *diag, spm32 *W,
                        double *weights, spm32 *U, spm32 *V, void *arg7,
                        void *scalehandle, ipfac_scalefn scalefunc,
                        ipfac_barscalefn barscalefunc, double taud0,
                        double taud1, double scaltau, spmat *amat, spmat *amatt,
                        void *arg13, double *cvec, void *arg15, int32_t spnz,
                        int32_t *spidx, double *spval, double *bvec,
                        int32_t linear, double *taurhs, int32_t unscale,
                        double *rx, double *rs, double *ry, double *rtau,
                        double *q, void *arg28);
// Slot 6: solves the Newton system for (rx, rs, ry, *rtau) in place.
int32_t ipfac_solverefine(ipfac *F, double *taurhs2, int32_t wbflag, double *rx,
                          double *rs, double *ry, double *rtau, double *q,
                          double *q2);

// Gathers an m-vector into factor order in place (1 without scratch).
int32_t ipfac_permute(ipfac *F, double *v);
// The tau denominator from the tau columns: sqrt(q), or -1 when q <= 1e-12.
// With acol (A by columns) and no dense part, q is raised to its lower bound
// from sums of squares when the formula's cancellation took it below (a q at
// or below 0 only when the factorization boosted pivots).
double ipfac_taudenominator(ipfac *F, spmat *acol);
// Backward phase: turns (xb, yb, db, t) into the internal solution and q
// (db: the dense part's block vector, NULL without one).
int32_t ipfac_solveback(ipfac *F, double *xb, double *yb, double *db,
                        double *t, double *q, double *q2);
// After the tau elimination: the backward phase, the refinement (int
// parameter 4 >= 1) and the post stage into (rx, rs, ry, rtau).
int32_t ipfac_solvetail(ipfac *F, double *rx, double *rs, double *ry,
                        double *rtau, double *taurhs2, double *xb, double *yb,
                        double *db, double *t, double *q, double *q2,
                        int32_t wbflag);
int32_t ipfac_refine(ipfac *F, const double *rx, const double *rs,
                     const double *ry, const double *rtau,
                     const double *taurhs2, double fstart, double *xb,
                     double *sb, double *yb, double *db, double *t, double *q,
                     double *q2);
int32_t ipfac_refinestep(ipfac *F, const double *rx, const double *rs,
                         const double *ry, const double *rtau,
                         const double *taurhs2, const double *sx,
                         const double *sy, const double *sd, double st,
                         const double *q, double *xb, double *sb, double *yb,
                         double *db, double *t, double *work1, double *work2,
                         double *norm);
