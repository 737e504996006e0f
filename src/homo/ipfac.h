// Interior-point normal-equation factorization object.
//
// Both interior-point optimizers create one ipfac per run, set its
// parameters, name, order method and progress callback, run the set-up once
// (slot 10) and then factor and solve through the operation slots once or
// more per iteration. Sizes, with the same letters everywhere: m rows of A
// (the order of the normal equations), n columns of A, c semidefinite blocks
// (numbarvar), k columns of W (numwgroup, the rank-one groups), e pairs of
// columns of U and V (numwpair). W, U and V are spm32 matrices whose row
// indices are column numbers of A.
//
// The statistics block (biinf, iinf, linf, tinf, tinfcount) accumulates over
// the object's life: run counts always count, times only at timing level
// (int parameter 2) 1 or more.
#pragma once
#include <cstdint>

#include "cpub/bigint.h"
#include "cpub/bufenv.h"
#include "cpub/sysenv.h"
#include "math/mathenv.h"

struct threading;
struct spmat;
struct spm32;
struct mosm;
struct spchol;
struct spaat;
struct ipfac;
struct sparseldl;
struct deldl;
struct ipfacdense;  // the block record of the dense part (homo/ipfacdense.h)

enum : int32_t {
  IPFAC_NUMIPARAM = 9,
  IPFAC_NUMDPARAM = 6,
  IPFAC_NUMBIINF = 38,
  IPFAC_NUMIINF = 13,
  IPFAC_NUMLINF = 17,
  IPFAC_NUMTIMERS = 148,
};

// Progress callback: (user data, code, biinf, iinf, linf, timer run counts,
// timers, answer). The caller presets *answer to 0; a non-zero answer stops
// the calling operation (codes 0/1 set-up, 8-10 graph partitioning, 11/13
// factor, 12 semidefinite Schur step, 2 and 4-13 from the hooks).
typedef void (*ipfac_callbackfn)(void *handle, int32_t code, bigint *biinf, int32_t *iinf, int64_t *linf,
                                 int32_t *tinfcount, double *tinf, int32_t *answer);

// Scaling callbacks of the linear method: (handle, a, b, c, vector) applies
// the iteration's scaling in place (a = 1 the regularized one, b = 1 divides,
// b = 0 multiplies); the second one is that of the symmetric blocks.
typedef void (*ipfac_scalefn)(void *handle, int32_t a, int32_t b, int32_t c, double *v);
typedef void (*ipfac_barscalefn)(void *handle, int32_t a, int32_t b, double *v);

// Scaling callbacks of the conic method: the x scaling (inverse 1 applies its
// inverse) on count vectors in place, and the same for the packed symmetric
// blocks (*v) with the caller's work area [woff, wend) of work.
typedef void (*ipfac_xscalefn)(void *handle, int32_t inverse, int32_t variant, int32_t count, double *const *v);
typedef void (*ipfac_sscalefn)(void *handle, int32_t inverse, int32_t variant, double *const *v, double *work,
                               int64_t woff, int64_t wend);

// Slots whose operations are filled by the numeric phases, or stay empty.
typedef void (*ipfac_opunset)(void);
// Scaling of the semidefinite parts for the first-generation multi-solve:
// (handle, phase 0 in / 1 out, count, vectors, double used, capacity, buffer).
typedef void (*ipfac_fgscalefn)(void *handle, int32_t phase, int32_t count, double *const *v, int64_t dused,
                                int64_t dcap, double *dbuf);

// The operation table, in slot order. Slots 0, 3, 5, 7, 8 and 9 are the
// first generation: its own set-up, factor and solves on the sparse LDL
// object (ldl) and the dense LDL object (densefac).
struct ipfac_ops {
  int32_t (*fgsetup)(ipfac *F, const int32_t *colfilter, const int32_t *grpkey, void *reserved, spm32 *W,
                     spm32 *V, spm32 *U, spmat *acol, spmat *arow, mosm *B, mosm *C);  // 0
  void (*gen1worksizes)(ipfac *F, int64_t *first, int64_t *second);            // 1
  void (*worksizes)(ipfac *F, int64_t *isize, int64_t *rsize);                 // 2
  // 3: first-generation numeric factorization
  int32_t (*fgfactor)(ipfac *F, int32_t factoronly, const double *x, spm32 *W, const double *q, spm32 *V,
                      double beta, spm32 *U, const double *scaling, spmat *acol, spmat *arow, mosm *B, const double *c,
                      mosm *C, const double *r, int64_t iused, int64_t icap, int32_t *ibuf, int64_t *dused,
                      int64_t dcap, double *dbuf);
  // 4: records the linear method's Newton data and factors (ipfac_setfactor)
  int32_t (*setfactor)(ipfac *F, int32_t regflag, double *diag, spm32 *W, double *weights, spm32 *U, spm32 *V,
                       void *arg7, void *scalehandle, ipfac_scalefn scalefunc, ipfac_barscalefn barscalefunc,
                       double taud0, double taud1, double scaltau, spmat *amat, spmat *amatt, void *arg13,
                       double *cvec, void *arg15, int32_t spnz, int32_t *spidx, double *spval, double *bvec,
                       int32_t linear, double *taurhs, int32_t unscale, double *rx, double *rs, double *ry,
                       double *rtau, double *q, void *arg28);
  // 5: first-generation Newton solve with refinement
  int32_t (*fgsolve)(ipfac *F, const double *x, spm32 *W, const double *q, spm32 *V, spm32 *U, double beta,
                     void *reserved, spmat *acol, spmat *arow, mosm *sdp1, const double *c, mosm *sdp2,
                     const double *r, double *fx, double *fs, double *fy, double *ftau, double *g, double *sdp3,
                     int64_t dused, int64_t dcap, double *dbuf);
  // 6: solve of the linear method's Newton system (ipfac_solverefine)
  int32_t (*solverefine)(ipfac *F, double *taurhs2, int32_t wbflag, double *rx, double *rs, double *ry,
                         double *rtau, double *q, double *q2);
  // 7: first-generation normal-equation solves for several right-hand sides
  int32_t (*fgsolvemulti)(ipfac *F, int32_t twice, spmat *acol, spmat *arow, mosm *sdp, void *handle,
                          ipfac_xscalefn scalex, ipfac_fgscalefn scales, int32_t k, double *const *fx,
                          double *const *fs, double *const *fy, double *const *ox, double *const *os,
                          double *const *oy, void *unused1, void *unused2, void *unused3, int64_t dused,
                          int64_t dcap, double *dbuf);
  // 8: solve with the sparse factor alone
  int32_t (*fgsolveldl)(ipfac *F, double *v, void *unused1, void *unused2, void *unused3, int64_t dused,
                        int64_t dcap, double *dbuf);
  // 9: first-generation Newton solve with its own refinement
  int32_t (*fgsolverefine)(ipfac *F, const double *h, spm32 *W2, const double *q2, const double *x, spm32 *W,
                           double beta, const double *q, spmat *acol, spmat *arow, const double *c,
                           const double *r, double *fx, double *fy, double *ftau, double *g, void *unused1,
                           void *unused2, void *unused3, int64_t dused, int64_t dcap, double *dbuf);
  int32_t (*setup)(ipfac *F, const int32_t *diagmask, const int32_t *spare, const int32_t *wlock, spm32 *W,
                   spm32 *U, spm32 *V, spmat *acol, spmat *arow, mosm *B, mosm *C);  // 10
  ipfac_opunset slot11;                                                        // 11, never set
  // 12: the numeric factorization (ipfac_factor)
  int32_t (*factor)(ipfac *F, const double *diag, spm32 *W, const double *weights, spm32 *U, spm32 *V,
                    const double *bar1, spmat *acol, spmat *arow, const mosm *bar2, int32_t linear, double *taurhs,
                    int32_t unscale, double *e, double *s, double *f, double *g, double *solvearg);
  // 13: the conic Newton solve (ipfac_solve)
  int32_t (*solve)(ipfac *F, int32_t nthreads, spmat *A, spmat *Arows, const mosm *barA, void *handle,
                   ipfac_xscalefn xscale, ipfac_sscalefn barscale, int32_t nrhs, double *const *rx,
                   double *const *rs, double *const *ry, double *const *dx, double *const *ds, double *const *dy,
                   double *work, int64_t woff, int64_t wend);
  // 14: the product with A for a list of vectors (ipfac_axlist)
  void (*gen1ax)(ipfac *F, spmat *arow, int32_t k, const double *const *x, double *const *y, double alpha,
                 double beta);
  int32_t (*ax)(ipfac *F, spmat *acol, spmat *arow, int32_t k, const double *x, int32_t ldx, double alpha,
                double beta, double *y, int32_t ldy);                          // 15
  int32_t (*aty)(ipfac *F, spmat *acol, int32_t k, const double *x, int32_t ldx, double *y, int32_t ldy,
                 double alpha, double beta);                                   // 16
};

// Pattern of A X for one of W, U, V: the rows of A touched by each column of
// X, and for each row of A the columns of X touching it (both sorted unless
// a refresh gave a row order). total keeps the unflagged first count.
struct ipfac_aw {
  int64_t total;
  int32_t *colcnt;  // [ncols]
  int64_t *colbeg;  // [ncols]
  int32_t *colrow;  // [total]
  int32_t *rowcnt;  // [m]
  int64_t *rowbeg;  // [m]
  int32_t *rowcol;  // [total]
};

struct ipfac {
  sysenv *sys;
  bufenv *buf;   // scratch vectors of the operations
  bufenv *buf2;  // handed to the sparse Cholesky objects
  mathenv *math;
  threading *pool;  // or NULL
  int32_t numtasks;
  char *name;  // owned, or NULL
  int32_t numrow;
  int32_t numcol;
  int32_t numbarvar;
  int32_t numwgroup;
  int32_t numwpair;
  int32_t iparam[IPFAC_NUMIPARAM];
  double dparam[IPFAC_NUMDPARAM];
  int32_t ordermethod;
  void *cbhandle;
  ipfac_callbackfn callback;

  // Set-up and factor state.
  int32_t numparts;   // product tasks
  int32_t *colparts;  // [numparts + 1] column ranges of A for the products with A'
  int32_t *rowparts;  // [numparts + 1] row ranges of A for the products with A
  ipfac_aw aw;        // A W: the row lists of the rank-one groups
  ipfac_aw au;        // A U
  ipfac_aw av;        // A V
  int32_t *dupmap;    // [n] representative of the parallel class of a column of A, or n
  const int32_t *setupclass;  // [n] while the set-up runs: its same-pattern class map (not owned), else NULL
  int32_t *rowmap;    // row of A -> position in the sparse factor: points at invperm, not owned
  // Extended matrix of the sparse Schur product: the n columns of A then the
  // k columns of A W, rows as factor positions.
  int32_t extncol;
  int64_t extnnz;
  int32_t *extlen;
  int64_t *extbeg;
  int32_t *extsub;
  // Scaled copy of the extended matrix (filled by the factor).
  int32_t *scalecnt;
  int64_t *scalebeg;
  int32_t *scalesub;
  int64_t scalenum;
  double *scaleval;  // math environment's allocator
  int64_t signcount;
  int32_t *uvrowmask;  // [n] row mask of the U and V products
  spaat *hatschur;     // product engine of the sparse Schur complement
  int32_t pcblocks;    // column blocks of the precomputed path (always 0)
  int64_t barisize;    // int work of the semidefinite Schur step
  int64_t bardsize;    // double work of the semidefinite Schur step
  int64_t worksize;    // real work size of a conic solve (slot 2)
  // First generation: the work sizes that slot 1 combines.
  int32_t gen1blocks;
  int64_t gen1f1, gen1f2;
  int32_t gen1width;
  int64_t gen1l1, gen1l2;
  int64_t gen1x, gen1r, gen1q;
  int32_t gen1pertask1, gen1pertask2;
  // First-generation state (slots 0, 3, 5, 7, 8, 9). Rows are positions of
  // the sparse LDL factor; vectors use the joint index space: column j of A
  // is j, column k of A W is n + k, of A V n + nw + k, of A U n + nw + e + k.
  // Patterns of A W, A U and A V by columns and by rows.
  int64_t awnnz;
  int32_t *awcollen;  // [numwgroup]
  int64_t *awcolbeg;
  int32_t *awcolsub;  // [awnnz]
  int32_t *awrowlen;  // [m]
  int64_t *awrowbeg;
  int32_t *awrowsub;
  int64_t aunnz;
  int32_t *aucollen;  // [numwpair]
  int64_t *aucolbeg;
  int32_t *aucolsub;
  int32_t *aurowlen;
  int64_t *aurowbeg;
  int32_t *aurowsub;
  int64_t avnnz;
  int32_t *avcollen;  // [numwpair]
  int64_t *avcolbeg;
  int32_t *avcolsub;
  int32_t *avrowlen;
  int64_t *avrowbeg;
  int32_t *avrowsub;
  int64_t barvartrilen;  // sum of d(d+1)/2 over the semidefinite blocks
  int64_t workused, fgworksize;
  int64_t *work;           // task work buffer, 24 words per task
  double *dwork1, *dwork2;  // [m + numdense] vectors of the tau border (math environment)
  int32_t numdense, numdensea;
  int32_t *densea;     // [numdense] dense columns of A, ascending
  int32_t *densecol;   // [numdense] dense columns in the joint index space
  int32_t *denseperm;
  int32_t *densework;
  double *densevals;   // [numdense] sqrt|weight| (math environment)
  sparseldl *ldl;
  int64_t barvarnnz, barvarwork;
  int64_t worklen;  // double work of a first-generation solve
  // Plan of the matrix formation (push_num_blks).
  int32_t *dupof;       // [n] or NULL: representative of a duplicate column, else n
  int32_t numpcgrp;     // precomputed groups
  int32_t *pcgrpptr;    // [n + 1]
  int32_t *pcgrpcol;    // [n]
  int64_t *pccolbeg;    // [m + 1]
  int32_t *pcrowsub;
  double *pcval;        // math environment
  int32_t *pcgrptag;
  int32_t numpushcol;
  int32_t *pushcol;     // [n + nw + 2e] vector list of the push kernel
  int32_t numpushpanel;
  int32_t *pushpanelptr;  // [2T + 1]
  int32_t numdenblk;
  int32_t *denblkcol, *denblkcnt, *denblkpair;
  int64_t denblkrows, denblkvals;
  int32_t numdenpanel;
  int32_t *denpanelptr;
  int32_t *denblksub;
  int64_t *denvalbeg;
  double *denval;       // math environment
  int32_t taildim, numtailcol;
  int32_t *tailcol, *tailpair, *tailsub;
  double *tailval;      // math environment
  int32_t numtailpanel;
  int32_t *tailpanelptr;
  int64_t iworksize, dworksize;
  // Dense-column structure after elimination with L, and the dense LDL object.
  int64_t densenz;
  int32_t *densecollen;
  int64_t *densecolbeg;
  int32_t *densecolsub;
  uint8_t densebycol;     // 1: BV column by column, 0: by the supernodal push
  spm32 *denserowpat;     // m columns over numdense rows: the dense columns reaching each row
  int32_t denseblknum;
  int32_t *denseblkbeg;   // [numdense + 1]
  int64_t denseiwork, densedwork;  // int32 and double words per worker of the BV step
  int32_t rowclassnum;    // classes of rows reached by the same dense columns
  int32_t *rowclassbeg, *rowclassrows, *rowclassof;  // [m + 1], [m], [m]
  int64_t rowclasswork;   // doubles per worker of the BV'BV step
  int32_t rowclassblk, rowclassmin;
  uint8_t rowclassthreaded;
  deldl *densefac;
  double *densediag, *denselower;  // math environment
  int32_t numdensepos;
  double fgtaudenom;
  // Dense flags, allocated by the constructor and filled by the set-up.
  int32_t *adense;      // [n]
  int32_t *wdense;      // [k]
  int32_t *wpairdense;  // [e]
  const int32_t *forcedense;  // [n] or NULL, the caller's (ipfac_setforcedense)
  int64_t packedlen;    // sum of d(d+1)/2 over the semidefinite blocks
  int32_t *perm;        // [m] position -> row of A
  int32_t *invperm;     // [m] row of A -> position
  spchol *chol;         // sparse part of the normal matrix
  ipfacdense *dense;    // dense part, or NULL; freed with all its arrays by ipfac_destroy

  int32_t taupart;  // 1: homogeneous (linear) object with the tau column
  // Recorded Newton-system data of setfactor.
  int32_t sfflag;
  ipfac_scalefn sfscale;
  ipfac_barscalefn sfbarscale;
  void *sfscalehandle;
  spmat *sfamat;   // A by columns
  spmat *sfamatt;  // A by rows
  double sftauscale;
  double sfd1, sfd2;
  double *sfextra;
  int32_t sfextracount;
  int32_t *sfextraidx;
  double *sfextraval;
  double *sfmvec;
  double taudenom;
  // Work arrays (math environment's allocator): the homogeneous ones of the
  // set-up (3n, 3T, 3m, 3X) and the factor's (3n, 3m, 3X).
  double *homx;
  double *hombar;
  double *homy;
  double *homext;
  int64_t homextlen;
  int64_t homspare;
  double *facx;
  double *facy;
  double *facext;
  void *lastblock;  // one more owned block (sysenv)

  bigint biinf[IPFAC_NUMBIINF];
  int32_t iinf[IPFAC_NUMIINF];
  int64_t linf[IPFAC_NUMLINF];
  double tinf[IPFAC_NUMTIMERS];
  int32_t tinfcount[IPFAC_NUMTIMERS];

  ipfac_ops op;
};

// Constructor: NULL when memory runs out (nothing left allocated). numtasks
// is the pool's thread count with a pool, else (parallel flag set) twice the
// parallel workers or 1 for one worker, else 1.
ipfac *ipfac_create(sysenv *sys, bufenv *buf, bufenv *buf2, mathenv *math, threading *pool, int32_t parallel,
                    int32_t numrow, int32_t numcol, int32_t numbarvar, int32_t numwgroup, int32_t numwpair,
                    int32_t taupart);
void ipfac_destroy(ipfac **pF);

int32_t ipfac_setname(ipfac *F, const char *name);  // 1 when the copy fails (then no name)
void ipfac_setordermethod(ipfac *F, int32_t method);
void ipfac_setiparam(ipfac *F, int32_t k, int32_t value);
void ipfac_setdparam(ipfac *F, int32_t k, double value);
double ipfac_getdparam(ipfac *F, uint32_t k);
void ipfac_setiinf(ipfac *F, int32_t k, int32_t value);
void ipfac_setlinf(ipfac *F, int32_t k, int64_t value);
void ipfac_setcallback(ipfac *F, void *handle, ipfac_callbackfn fn);
// Columns of A (n flags, non-zero: the column and the cone columns over it
// are dense columns whatever the detection says), read by the set-up only;
// the array stays the caller's and must live until the set-up returns.
void ipfac_setforcedense(ipfac *F, const int32_t *flags);

// Base addresses of the statistics arrays.
bigint *ipfac_getbiinf(ipfac *F);
int32_t *ipfac_getiinf(ipfac *F);
int64_t *ipfac_getlinf(ipfac *F);
int32_t *ipfac_gettimercounts(ipfac *F);
double *ipfac_gettimers(ipfac *F);

// Single entries (no index check).
bigint *ipfac_getstatcount(ipfac *F, uint32_t k);
int32_t ipfac_getcounter(ipfac *F, uint32_t k);
int64_t ipfac_getcounter64(ipfac *F, uint32_t k);
double *ipfac_gettimer(ipfac *F, uint32_t k);
int32_t ipfac_gettimercount(ipfac *F, uint32_t k);
void ipfac_setstatcount(ipfac *F, uint32_t k, const bigint *count);
void ipfac_settimer(ipfac *F, uint32_t k, const double *time);

// Timing: start/stop/add do something only at timing level 1 or more.
void ipfac_timerstart(ipfac *F, double *t);
void ipfac_timerstop(ipfac *F, double *timer, const double *end, const double *start);
void ipfac_timeradd(ipfac *F, double *timer, const double *delta);
// Counts one run of timer k and adds the time since start (level >= 1).
void ipfac_timercount(ipfac *F, int32_t k, const double *start);
// Name of timer k into a 128-byte buffer (empty for unnamed indices).
char *ipfac_timername(uint32_t k, char *buffer);

// Calls the progress callback with code; its answer, 0 without a callback.
int32_t ipfac_report(ipfac *F, int32_t code);
// Partitioner progress function: code 9; 1 when the answer is non-zero.
int32_t ipfac_pollstop(void *F);
// First-generation stage report (stage 0..10, fatal otherwise).
int32_t ipfac_reportstage(ipfac *F, uint32_t stage, int32_t *stop);
// Progress hook of the sparse Cholesky object (same event map).
int32_t ipfac_spcholhook(void *F, int32_t event, int32_t *answer);

void ipfac_getstoredcount(ipfac *F, int64_t *first, int64_t *second);  // slot 2
void ipfac_worksizes(ipfac *F, int64_t *first, int64_t *second);       // slot 1
void ipfac_printsummary(ipfac *F);

// ---- Set-up (ipfacsetup.cpp, ipfacpattern.cpp, ipfacorder.cpp, ipfacdetect.cpp) ----
//
// Dense flags: fA (n, 1 = dense column of A), fW (k, non-zero = dense group),
// fP (e, 1 = dense pair). diagmask (n or NULL): a column of A is active when
// there is no mask or its entry is non-zero; only active columns enter the
// sparse product and only they may become dense. Symmetric patterns are one
// triangle per row: int64 start, int32 length, int32 indices of the larger
// coupled rows, no diagonal. Statuses: 0 success, 1 out of memory, others as
// each routine says.

// Slot 10: dense columns, ordering, the sparse factor's structure, the sparse
// Schur product, the dense part, the product tasks and the work sizes.
int32_t ipfac_setup(ipfac *F, const int32_t *diagmask, const int32_t *spare, const int32_t *wlock, spm32 *W,
                    spm32 *U, spm32 *V, spmat *acol, spmat *arow, mosm *B, mosm *C);
// The product task split: numparts, colparts, rowparts from the lengths of A.
int32_t ipfac_splittasks(ipfac *F, const spmat *acol, const spmat *arow);

// Patterns of A X (X = W, U or V) under the flags, and their refresh.
int32_t ipfac_awpattern(sysenv *sys, int32_t m, int32_t count, const spm32 *X, const spmat *acol, const int32_t *fA,
                        const int32_t *fX, int32_t *counts, int64_t *starts, int32_t *rows);
// (With rows NULL only the counts are made.)
// The row lists of a product from its column lists, then the column lists
// again from the rows (in roworder when given), so both sides are sorted.
void ipfac_awrows(int32_t m, int32_t count, ipfac_aw *p, const int32_t *roworder);
int32_t ipfac_refreshaw(ipfac *F, const spm32 *W, const spm32 *U, const spm32 *V, const spmat *acol,
                        const int32_t *fA, const int32_t *fW, const int32_t *fP, const int32_t *roworder);
int32_t ipfac_closedense(ipfac *F, const int32_t *diagmask, const int32_t *wlock, const spm32 *W, const spm32 *U,
                         const spm32 *V, const int32_t *classmap, int32_t *fA, int32_t *fW, int32_t *fP);
// Sparse normal-equation pattern without the flagged items, and the flops of
// forming it. The three arrays belong to the caller.
int32_t ipfac_symbolicschur(ipfac *F, const int32_t *diagmask, const spm32 *W, const spm32 *U, const spm32 *V,
                            const spmat *acol, const spmat *arow, const mosm *B, const int64_t *browbeg,
                            const int32_t *browcnt, const int32_t *browblk, const int32_t *fA, const int32_t *fW,
                            const int32_t *fP, int64_t *count, bigint *flops, int64_t **starts, int32_t **lengths,
                            int32_t **indices);
// The second dense pass's test of a new choice (ndense2 dense items, estimated
// flops est2) against the current one: with fewer dense items it may cost up
// to a ninth more, otherwise it must save more than a tenth. 1 when better.
int32_t ipfac_betterchoice(int32_t ndense1, const bigint *est1, int32_t ndense2, const bigint *est2);
int32_t ipfac_estimatecost(ipfac *F, const spm32 *W, const spm32 *U, const spm32 *V, const spmat *acol,
                           const int32_t *fA, const int32_t *fW, const int32_t *fP, const int64_t *starts,
                           const int32_t *lengths, const int32_t *indices, const int32_t *perm, int64_t *nz,
                           bigint *flops);

// Orderings of the sparse pattern (n nodes).
int32_t ipfac_orderml(ipfac *F, int32_t n, const int64_t *starts, const int32_t *lengths, const int32_t *indices,
                      int32_t *perm, int32_t *preordered, int64_t *nnzl, bigint *flops, double *elapsed);
int32_t ipfac_ordergp(ipfac *F, int32_t parallel, int32_t n, const int64_t *starts, const int32_t *lengths,
                      const int32_t *indices, int32_t unused, int32_t *perm, int64_t *nnzl, bigint *flops);
// Ordering step of the set-up: may replace mlperm by the partitioning order.
int32_t ipfac_orderstep(ipfac *F, int32_t n, const int64_t *starts, const int32_t *lengths, const int32_t *indices,
                        int64_t offdiag, int32_t preordered, int32_t *mlperm, int64_t mlnnz, const bigint *mlflops);
// Dump file name "sg-<name>-<kind>.sg.gz" in a buffer of size bytes; the name
// keeps only [A-Za-z0-9._-] (others become '_'), is bounded, and never forms
// a directory part.
void ipfac_dumpname(const ipfac *F, const char *kind, char *buffer, int32_t size);

// A symmetric pattern, one triangle: int64 starts, int32 lengths and
// indices, from the system environment; free releases all three.
struct ipfac_pattern {
  int64_t *starts = nullptr;
  int32_t *lengths = nullptr;
  int32_t *indices = nullptr;
  void free(sysenv *sys) {
    SYSENV_FREE(sys, starts);
    SYSENV_FREE(sys, lengths);
    SYSENV_FREE(sys, indices);
  }
};
// Statuses of the sparse factor objects: 0 to 3 pass up, any other value is
// the fatal internal error "sr: %d\n".
int32_t ipfac_factorstatus(sysenv *sys, int32_t st);

// Dense-column detection.
int32_t ipfac_symbschur(ipfac *F, const int32_t *diagmask, const int32_t *fA, const int32_t *fW, const spm32 *W,
                        const spmat *acol, const spmat *arow, const mosm *B, const int64_t *browbeg,
                        const int32_t *browcnt, const int32_t *browblk, int64_t *count, bigint *flops,
                        int64_t **starts, int32_t **lengths, int32_t **indices);
int32_t ipfac_densesep(ipfac *F, const int32_t *diagmask, const int32_t *fA, const int32_t *fW, const spm32 *W,
                       const spmat *acol, const spmat *arow, const mosm *B, const int64_t *browbeg,
                       const int32_t *browcnt, const int32_t *browblk, int32_t *count, int32_t **list);
int32_t ipfac_samepattern(ipfac *F, const spmat *acol, int32_t *map);
// Classes of parallel columns among the listed columns of A (tolerance
// 1e-15): map[j] = representative, or n (map has n entries).
int32_t ipfac_dupcolumns(ipfac *F, const spmat *acol, int32_t count, const int32_t *cols, int32_t *map);

// Sparse Schur product set-up (extended matrix, duplicate map, spaat).
int32_t ipfac_setuphatschur(ipfac *F, const int32_t *diagmask, const spm32 *W, const spm32 *U, const spm32 *V,
                            const spmat *acol, const int32_t *fA, const int32_t *fW, const int32_t *rowmap);
