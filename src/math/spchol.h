// Supernodal sparse Cholesky factorization P A P' = L L'.
//
// The factor is held as a sequence of panels: a panel is a run of consecutive
// columns of L that share one list of row subscripts. Panel k covers the
// columns c0 .. c0 + w - 1 (w = panelwidth[k], c0 = sub[subbeg[k]]); its
// panelrows[k] subscripts start with its own columns and increase; room for
// `extra` further subscripts follows them. Values are stored row by row: row p
// of the panel holds L(row p, c0 .. c0 + w - 1) in the w doubles from
// val[valbeg[k] + p * w]. The first w rows form the diagonal block, of which
// only the lower triangle belongs to L; rows m .. m + nc - 1 are the extra
// rows in use and row m + nc is the diagonal save row of the factorization.
//
// The consecutive panels that come from one supernode form a block; its first
// panel is the block head, and the head's rows beyond the block's columns are
// the block's below rows.
//
// Life cycle: create, analyze once per pattern (results go to the caller),
// set up with the permuted pattern and the panel partition (repeatable), load
// values, factor, solve, destroy. Every operation is also reachable through
// the record's table of 40 operation slots; slots 14, 27 and 35 to 37 hold
// no operation and are never called.
#pragma once
#include <cstdint>

#include "cpub/bigint.h"
#include "cpub/bufenv.h"
#include "cpub/sysenv.h"
#include "cpub/threading.h"
#include "math/mathenv.h"

struct spchol;

// Everything the set-up builds for the numeric phases; owned by the record.
struct spchol_sched {
  int32_t numworkers;     // workers of the factorization (1 for small flop estimates)
  int64_t nnzl;           // entries of L
  int64_t valsize;        // doubles of value storage that zeroing clears
  int32_t maxpanelwidth;
  int64_t maxpanelsize;   // largest rows x width
  int32_t maxpanelrows;
  int64_t *pullbeg;       // per panel: start of its pull list in pull
  int32_t *pull;          // the pull lists
  int32_t *remaining;     // per panel: panels from this one to the end of its block
  int32_t *blockpos;      // per panel: 1-based position in its block
  sysatomic *pending;     // pending-child counters of the parallel walks
  int32_t *parent;        // per block head: parent block head, n for a root
  int32_t *nchildblocks;  // per block head
  int32_t *childbeg;      // per block head: start in childblocks
  int32_t *childblocks;
  int32_t maxdeg;         // largest column count of the input pattern
  int32_t nroots;
  int32_t nleaves;
  int32_t *leaves;        // leaf block heads, increasing
  int32_t ngroups;        // task groups of the factorization
  int32_t *groupbeg;      // ngroups + 1
  int32_t *groupblocks;   // leaf block heads of each task group
  int32_t nsgroups;       // solve groups (0 when the parallel solves are off)
  int32_t *sgroupbeg;     // nsgroups + 1
  int32_t *sgroupblocks;
  int32_t *sgroupparent;  // nsgroups for none
  int32_t *sgroupnchild;
  int32_t *sgroupchildbeg;
  int32_t *sgroupchildren;  // root groups first, then each group's children
  int32_t nsroots;
  int32_t nsleaves;  // leaf solve groups are 0 .. nsleaves - 1
  int32_t parfactor;
  int32_t inlinefactor;  // 1: the factorization's tasks run on the calling thread (few flops)
  int32_t parsolvel;
  int32_t parsolvelt;
  int32_t inlinesolve;  // 1: the parallel solves run on the calling thread (few entries of L)
  int64_t updlen;    // doubles of the update area of the parallel forward solve
  int64_t *updbeg;   // per block head
  int32_t *updrel;   // positions of every block's below rows in its parent head's rows
  int32_t status;    // first failure of any factorization task (atomic)
  int32_t cap;       // panels the per-panel arrays above have room for
  int64_t pullcap;   // words pull has room for
};

typedef int32_t (*spchol_hookfn)(void *hookobj, int32_t event, int32_t *answer);
// Slots of operations that the numeric phases fill.
typedef void (*spchol_opunset)(void);

// The operation table, in slot order.
struct spchol_ops {
  void (*sethook)(spchol *S, void *hookobj, spchol_hookfn hookfunc);                  // 0
  void (*setiparam)(spchol *S, uint32_t k, int32_t value);                            // 1
  int32_t (*getiparam)(spchol *S, uint32_t k);                                        // 2
  void (*setdparam)(spchol *S, uint32_t k, double value);                             // 3
  double (*getdparam)(spchol *S, uint32_t k);                                         // 4
  int32_t (*analyze)(spchol *S, int32_t order, int32_t maxwidth, int32_t n, const int32_t *keys, int32_t *collen,
                     int64_t *colstart, int32_t *rowidx, int32_t *perm, int32_t *numpanels, int32_t *width,
                     int32_t *rows, int32_t *run, int64_t iwused, int64_t iwcap, int32_t *iw, int64_t *lw);  // 5
  int32_t (*setup)(spchol *S, int32_t n, const int32_t *collen, const int64_t *colstart, const int32_t *rowidx,
                   int32_t numpanels, const int32_t *width, const int32_t *rows, const int32_t *run);        // 6
  void (*zerofactor)(spchol *S);                                                      // 7
  void (*getstructure)(spchol *S, int32_t *n, int32_t *numpanels, int32_t **panelwidth, int32_t **panelrows,
                       int32_t **colpanel, int64_t **subbeg, int32_t **sub, int64_t **valbeg, double **val);  // 8
  void (*addcolumn)(spchol *S, int32_t j, double *x);                                 // 9
  int32_t (*panelupdate)(spchol *S, int32_t nthreads, int32_t p, const int32_t *pos, int32_t colmajor, int32_t n,
                         double alpha, int32_t k, const int32_t *idx, const double *A, int32_t lda);  // 10
  int32_t (*assemblepanel)(spchol *S, int32_t nthreads, int32_t panel, int32_t ignored, const int32_t *list,
                           const int32_t *flags, const int32_t *collen, const int64_t *colstart,
                           const int32_t *rowidx, const double *colval, int32_t ignored2, int32_t ntriples,
                           const int32_t *triples, const int32_t *ulen, const int64_t *ustart, const int32_t *urows,
                           const double *uvals, const int32_t *vlen, const int64_t *vstart, const int32_t *vrows,
                           const double *vvals);                                      // 11
  int32_t (*pushupdate)(spchol *S, int32_t nthreads, int32_t mode, int32_t n, int32_t k, int32_t kpos, double alpha,
                        const int32_t *idx, const double *A, int32_t lda);            // 12
  int32_t (*push)(spchol *S, int32_t nthreads, int32_t ncolsA, int32_t nrec, const int64_t *offsets,
                  const int32_t *records, const int32_t *flags, const int32_t *collen, const int64_t *colstart,
                  const int32_t *rowidx, const double *colval);                       // 13
  spchol_opunset slot14;                                                              // 14, never called
  int32_t (*solvereach)(spchol *S, int32_t count, const int32_t *cols, int64_t *flops, int32_t *outcount,
                        int32_t *outcols, int32_t *flags);                            // 15
  int32_t (*loadmatrix)(spchol *S, int32_t mode, const int32_t *collen, const int64_t *colstart,
                        const int32_t *rowidx, const double *colval);                 // 16
  int32_t (*factor)(spchol *S, int32_t *modcount, double *modvalues);                 // 17
  int32_t (*factorext)(spchol *S, int32_t *modcount, double *modvalues, int32_t reserved1, int32_t reserved2,
                       int32_t J, const int32_t *collen, const int64_t *colstart, const int32_t *rowidx,
                       double *colval, const bigint *loadflops, const int32_t *listpos, const int32_t *rowlists,
                       int32_t denseflag, int32_t reserved3, int32_t nc, int32_t ncfactor, double *dense,
                       int32_t ld);                                                   // 18
  bigint *(*getcounter)(spchol *S, uint32_t k);                                       // 19
  int32_t (*getistat)(spchol *S, uint32_t k);                                         // 20
  int64_t (*getlstat)(spchol *S, uint32_t k);                                         // 21
  double *(*gettimer)(spchol *S, uint32_t k);                                         // 22
  int64_t (*gettimercount)(spchol *S, uint32_t k);                                    // 23
  void (*unsupported)(spchol *S);                                                     // 24
  int32_t (*solvel)(spchol *S, int32_t nthreads, double *x);                          // 25
  int32_t (*solvelt)(spchol *S, int32_t nthreads, double *x);                         // 26
  spchol_opunset slot27;                                                              // 27, never called
  int32_t (*solvelblock)(spchol *S, int32_t nthreads, int32_t flag1, int32_t flag2, int32_t k, double *B,
                         int32_t ldb);                                               // 28
  int32_t (*solvelpattern)(spchol *S, int32_t count, const int32_t *cols, double *x);  // 29
  int32_t (*solvesparse)(spchol *S, int32_t nthreads, int32_t flag, int32_t ignored, int32_t k, const int32_t *cnt,
                         const int64_t *beg, const int32_t *idx, double *val);       // 30
  int32_t (*solvesparsestruct)(spchol *S, int32_t flag, int32_t k, const int32_t *bcnt, const int64_t *bbeg,
                               const int32_t *bidx, int32_t *xcnt, int32_t *colcnt, int64_t *xbeg,
                               int32_t *xidx, bigint *opcount);      // 31
  int32_t (*solvesparsesym)(spchol *S, int32_t flag, int32_t ignored, int32_t k, const int32_t *cnt,
                            const int64_t *beg, const int32_t *idx, int32_t **blockindex,
                            int32_t **blockdata);                    // 32
  int32_t (*solvesparsetree)(spchol *S, int32_t nthreads, int32_t flag, int32_t flag2, int32_t k,
                             const int32_t *cnt, const int64_t *beg, const int32_t *idx, double *val,
                             const int32_t *blockindex, const int32_t *blockdata);  // 33
  void (*printl)(spchol *S);                                                          // 34
  spchol_opunset slot35;                                                              // 35-37, never called
  spchol_opunset slot36;
  spchol_opunset slot37;
  int32_t (*writefactor)(spchol *S, int32_t dropzeros, int32_t binary, const char *path);  // 38
  void (*printsummary)(spchol *S);                                                    // 39
};

enum : int32_t { SPCHOL_NUMTIMERS = 83 };

struct spchol {
  sysenv *sys;
  bufenv *pool;      // scratch buffers of the operations
  mathenv *T;        // kernel table
  int32_t numthreads;
  int32_t smallkernels;  // 1 when the small kernels below run on T (spchol_smallkernelsapply, read at creation)
  int32_t maxn;    // capacity of every per-column and per-panel array
  int32_t extra;   // extra rows reserved at the bottom of every panel
  int32_t n;       // dimension of the current structure
  int32_t nc;      // extra rows in use
  int32_t numpanels;
  int32_t *panelwidth;
  int32_t *panelrows;  // own columns included, extra rows not
  int32_t *colpanel;
  int64_t *subbeg;
  int64_t *valbeg;
  int64_t subcap;
  int64_t valcap;
  int32_t *sub;
  double *valblock;  // valcap plus one block unit of doubles
  double *val;       // valblock aligned to 8 block units
  spchol_sched *sched;
  void (*release)(spchol *S);
  void *hookobj;
  spchol_hookfn hookfunc;
  bigint counters[6];  // flop counters 1-5
  int32_t istat[27];   // int statistics 1-26
  int64_t lstat[3];    // 1 "A nz", 2 "L nz"
  double timers[SPCHOL_NUMTIMERS];
  int64_t timercount[SPCHOL_NUMTIMERS];
  int32_t iparam[3];  // 1 timing level, 2 pivot mode
  double dparam[3];   // 0 pivot tolerance, 1 regularization floor, 2 relative regularization
  spchol_ops op;
};

// numthreads < 1 means the worker count of the parallel run time. NULL with
// status 1 when memory runs out.
spchol *spchol_create(sysenv *sys, bufenv *pool, mathenv *T, int32_t numthreads, int32_t maxn, int32_t extra,
                      int32_t *status);
void spchol_destroy(spchol **pS);
void spchol_release(spchol *S);

void spchol_sethook(spchol *S, void *hookobj, spchol_hookfn hookfunc);
void spchol_setiparam(spchol *S, uint32_t k, int32_t value);
int32_t spchol_getiparam(spchol *S, uint32_t k);
void spchol_setdparam(spchol *S, uint32_t k, double value);
double spchol_getdparam(spchol *S, uint32_t k);
bigint *spchol_getcounter(spchol *S, uint32_t k);
int32_t spchol_getistat(spchol *S, uint32_t k);
int64_t spchol_getlstat(spchol *S, uint32_t k);
double *spchol_gettimer(spchol *S, uint32_t k);
int64_t spchol_gettimercount(spchol *S, uint32_t k);
[[noreturn]] void spchol_unsupported(spchol *S);

// Symbolic analysis of the strictly lower pattern (collen NULL: dense). The
// three pattern arrays are overwritten (see the source). order > 0 computes a
// fill-reducing order; order 0 keeps the given order up to a postorder of the
// supernodes; order < 0 keeps it exactly (perm is the identity, and the
// supernodes are runs of consecutive columns). Outputs perm (perm[k] = input
// column at position k) and the panels' widths, rows and run counts. iw[iwused .. iwcap) needs
// 11 n + nnz entries, lw n. 0, or 1 when the ordering's memory runs out.
int32_t spchol_analyze(spchol *S, int32_t order, int32_t maxwidth, int32_t n, const int32_t *keys, int32_t *collen,
                       int64_t *colstart, int32_t *rowidx, int32_t *perm, int32_t *numpanels, int32_t *width,
                       int32_t *rows, int32_t *run, int64_t iwused, int64_t iwcap, int32_t *iw, int64_t *lw);
// Builds the structure from the permuted lower pattern (collen NULL: dense)
// and the analysis' partition. 0, or 1 when memory runs out.
int32_t spchol_setup(spchol *S, int32_t n, const int32_t *collen, const int64_t *colstart, const int32_t *rowidx,
                     int32_t numpanels, const int32_t *width, const int32_t *rows, const int32_t *run);

void spchol_zerofactor(spchol *S);
// Any out argument may be NULL; arrays are handed out by reference.
void spchol_getstructure(spchol *S, int32_t *n, int32_t *numpanels, int32_t **panelwidth, int32_t **panelrows,
                         int32_t **colpanel, int64_t **subbeg, int32_t **sub, int64_t **valbeg, double **val);
// Adds the scattered column j (x[r] = A(r, j)) into its panel and clears the
// entries of x it read.
void spchol_addcolumn(spchol *S, int32_t j, double *x);

// Loads the upper triangle by columns of the permuted matrix (column i lists
// the entries (r, i), r <= i); mode 0 only. 0, or 1 without scratch memory.
int32_t spchol_loadmatrix(spchol *S, int32_t mode, const int32_t *collen, const int64_t *colstart,
                          const int32_t *rowidx, const double *colval);
// Columns of the solution of L x = b reached from the given columns, in
// discovery order, and the flops of that solve. flags: bitvec layout, clear
// on entry and on return.
int32_t spchol_solvereach(spchol *S, int32_t count, const int32_t *cols, int64_t *flops, int32_t *outcount,
                          int32_t *outcols, int32_t *flags);
// Writes L as an n x n column-compressed matrix file (text or binary).
// 0, 1 when memory runs out, or the file writer's status.
int32_t spchol_writefactor(spchol *S, int32_t dropzeros, int32_t binary, const char *path);

// Name of timer k (its number for unnamed ones) in buffer; returns buffer.
char *spchol_timername(int32_t k, int32_t size, char *buffer);
void spchol_printsummary(spchol *S);
void spchol_printl(spchol *S);

// Timing of a phase: start returns the clock when the timing level (int
// parameter 1, read through the table) is at least level, else 0; stop adds
// the elapsed time and one run to timer k under the same condition.
double spchol_timerstart(spchol *S, int32_t level);
void spchol_timerstop(spchol *S, int32_t k, int32_t level, double start);

// ===========================================================================
// Numeric factorization: driver, pivot rule, dense block kernels, and the
// pull factorization (spcholpull_*). The values in the factor storage are
// overwritten by L; every panel's diagonal save row ends up holding the
// amount the pivot rule added to each pivot (0 when none).
// ===========================================================================

// Statuses of the numeric factorization.
enum : int32_t {
  SPCHOL_OK = 0,
  SPCHOL_SPACE = 1,      // a scratch buffer could not be had
  SPCHOL_NOTPOSDEF = 3,  // a pivot failed the pivot rule
  SPCHOL_KERNEL = 4,     // a dense kernel set its status word (internal to the pull steps)
};

// Factors the loaded values. modcount (may be NULL) receives the number of
// modified pivots, modvalues (may be NULL, one per column in factor order)
// the amounts added. 0, 1, 3, or the failing dense kernel's own code.
int32_t spchol_factor(spchol *S, int32_t *modcount, double *modvalues);
// As spchol_factor, and also: nc trailing dense columns (dense[r + k * ld],
// r in factor order) enter as the extra rows and come back holding the rows
// of L below the factor, Y with L Y = D; with J >= 1 the caller's coupling
// block B (J rows, one column per factor column, rows of a block's columns
// nested on the block's row list) is overwritten by X = B L^-T. reserved1-3
// must be 0, denseflag nonzero and ncfactor = nc.
int32_t spchol_factorext(spchol *S, int32_t *modcount, double *modvalues, int32_t reserved1, int32_t reserved2,
                         int32_t J, const int32_t *collen, const int64_t *colstart, const int32_t *rowidx,
                         double *colval, const bigint *loadflops, const int32_t *listpos, const int32_t *rowlists,
                         int32_t denseflag, int32_t reserved3, int32_t nc, int32_t ncfactor, double *dense,
                         int32_t ld);

// The record handed to every task group of the factorization.
struct spchol_factorwork {
  spchol *S;
  sysatomic *pending;
  int32_t J;  // rows of the coupling block, 0 without one
  const int32_t *collen;
  const int64_t *colstart;
  const int32_t *rowidx;
  double *colval;
  const int32_t *listpos;
  const int32_t *rowlists;
};

// The regularized pivot rule. Mode 1 (with the object's tolerance, floor and
// relative factor): s the accumulated diagonal, d the matrix's own diagonal.
// Mode 2: a the largest magnitude below the pivot. Give the pivot p and the
// amount e added; 0, or 3 when the pivot fails.
int32_t spchol_pivotrule1(const spchol *S, double s, double d, double *p, double *e);
int32_t spchol_pivotrule2(double s, double d, double a, double *p, double *e);
// Recursive blocked factorization of a k x k row-major lower diagonal block
// under the mode-1 rule; save holds d on entry and the added amounts on exit.
// 0, 3, or 4 (the kernel's code is then recorded in *status as well).
int32_t spchol_factordiagblock(spchol *S, int32_t k, double *A, int32_t ld, double *save, int32_t *status);
// Column-by-column factorization of the panels first .. end - 1 over all
// their rows, under the current pivot mode (no extra rows). Updates between
// the panels are the caller's. 0 or 3.
int32_t spchol_factorpanelcols(spchol *S, int32_t first, int32_t end);
// Parallel factorization of the panels s .. e - 1 of the block with head b
// (prefix[p - b] = block column of panel p's first column) up to block row r.
int32_t spchol_factorpanelrange(spchol *S, int32_t W, int32_t b, int32_t s, int32_t e, const int32_t *prefix,
                                int32_t r, int32_t *status);
// rows r0 .. r1 - 1 of the panels s .. e - 1 := rows * L^-T of the range.
void spchol_trsmpanelrange(spchol *S, int32_t W, int32_t b, int32_t s, int32_t e, const int32_t *prefix,
                           int32_t r0, int32_t r1, int32_t *status);

// Work record of the gemm and syrk tasks of a block.
struct spchol_blockrec {
  spchol *S;
  int32_t W;       // workers (handed on)
  int32_t b;       // block head; prefix[p - b] is panel p's first block column
  const int32_t *prefix;
  int32_t s0, s1;  // source panels
  int32_t t0, t1;  // target panels (row task)
  int32_t x, y;    // block rows of the band
  int32_t tw;      // workers per syrk task
  int32_t e;       // panel whose position ends the syrk trapezoid
  int32_t *status;
};
void spchol_gemmpanelstask(int32_t depth, int32_t first, int32_t end, void *rec);
void spchol_gemmrowstask(int32_t depth, int32_t first, int32_t end, void *rec);
void spchol_syrkpaneltask(int32_t t, void *rec);

// 1 when the small kernels below run on table T: the BLIS-bound table, AVX2 and
// FMA, and BLIS running the kernels whose summation order they follow (zen3,
// where it was checked); elsewhere each declines and the table's call runs.
// The record asks once, at creation (smallkernels); each kernel reads that.
int32_t spchol_smallkernelsapply(const mathenv *T);
// Lower-trapezoidal rank-k update, row-major:
// T(i, j) += alpha * sum_c A(i, c) A(j, c) for j < l, j <= i < n.
void spchol_trapsyrk(spchol *S, int32_t W, int32_t k, int32_t n, int32_t l, const double *A, double alpha,
                     int32_t lda, double *Tm, int32_t ldt, int32_t *status);
// The same update for alpha = +-1 and few columns, on the calling thread without the kernel table;
// returns 0, with Tm unchanged, where it does not apply (larger sizes, no fused multiply-add).
int32_t spchol_smalltrapsyrk(const spchol *S, int32_t k, int32_t n, int32_t l, const double *A, double alpha,
                             int32_t lda, double *Tm, int32_t ldt, int32_t *status);
// y(i) -= A(i, :) . x over the m rows of the row-major m x w matrix A, and y(c) -= sum_j A(c, j) x(j)
// for the column-major w x n matrix A (leading dimension w): the table's matrix-vector products of
// the triangular solves for narrow panels, summed in the same order; 0 where they do not apply.
// With yidx (else NULL) row i updates y(yidx[i]), the scattered entries, in place; with xidx
// (else NULL) the column form reads x(j) at x[xidx[j]].
int32_t spchol_smallgemvrows(const spchol *S, int32_t m, int32_t w, const double *A, const double *x, double *y,
                             const int32_t *yidx);
int32_t spchol_smallgemvcols(const spchol *S, int32_t w, int32_t n, const double *A, const double *x, double *y,
                             const int32_t *xidx);
// T(Q[i], Q[0] + j) -= v[i] v[j] for j < n <= i < count with consecutive Q[0 .. n): the rows of a
// single-column update below its triangle, each summed as the table's vector update does it, on
// the calling thread; 0 where it does not apply.
int32_t spchol_smallaxpyrows(const spchol *S, int32_t count, int32_t n, const double *v, const int32_t *Q,
                             double *Tm, int32_t w);
// L x = b in place for the row-major lower triangular w x w matrix L, the same way.
int32_t spchol_smalltrsvlower(const spchol *S, int32_t w, const double *L, double *x);
// L' x = b in place for the same L, the same way.
int32_t spchol_smalltrsvupper(const spchol *S, int32_t w, const double *L, double *x);
// X L' = B in place for the m rows of the row-major B, L lower triangular w x w: the table's
// triangular solve for narrow panels, in the same order; 0 where it does not apply.
int32_t spchol_smalltrsm(const spchol *S, int32_t m, int32_t w, const double *L, int32_t ldl, double *B, int32_t ldb);
// T(P[i] - first, P[j] - first) -= D(i, j) for j < e, j <= i < n.
void spchol_scattersub(spchol *S, int32_t e, int32_t n, const int32_t *P, const double *D, int32_t ldd,
                       int32_t first, double *Tm, int32_t w);
// T(Q[i], Q[j]) -= v[i] v[j] for j < n, j <= i < count.
int32_t spchol_colupdate(spchol *S, int32_t count, int32_t n, const double *v, const int32_t *Q, double *Tm,
                         int32_t w);

// Task group g of the factorization (a parallel_forint body; data is a
// spchol_factorwork). Failures go to the schedule's status word.
void spcholpull_grouptask(int32_t g, void *data);
// Pulls the updates of block b's panels and factors the block. 0, 1, 3 or 4.
int32_t spcholpull_factorblock(spchol *S, int32_t W, int32_t b, int32_t *scratch, int64_t len, int32_t *status);
// Subtracts from panel t the contributions of all its updaters. 0 or 1;
// kernel failures go to *status.
int32_t spcholpull_pullpanel(spchol *S, int32_t W, int32_t t, int32_t *status);
struct spcholpull_pullrec {
  spchol *S;
  int32_t W;
  int32_t first;
  const spchol_factorwork *work;  // the coupling block of the load form, or NULL
  int32_t *statuses;               // one per task
  int32_t *status;                 // kernel status word
};
void spcholpull_pulltask(int32_t i, void *rec);

// Load form: the same with the coupling block of the work record carried
// along (X = B L^-T, solved in place).
void spcholpull_grouptaskrhs(int32_t g, void *data);
int32_t spcholpull_factorblockrhs(spchol *S, int32_t W, int32_t b, const spchol_factorwork *rhs, int32_t *scratch,
                                  int64_t len, int32_t *status);
int32_t spcholpull_pullpanelrhs(spchol *S, int32_t W, int32_t t, const spchol_factorwork *rhs, int32_t *status);
void spcholpull_pulltaskrhs(int32_t i, void *rec);
// X(t, :) -= sum_c L(t, c) X(c, :) over the columns c of source block s, for
// the target rows t at positions r .. r + nr - 1 of s's rows. X is row-wise
// (cnt, beg, idx, val) in aligned form: row t's entry for position p of its
// block's union list (blockdata + blockindex[block]: length U, run count,
// the U rows, then (length, count) per run) is val[beg[t] - (U - cnt[t]) + p];
// map gives the target block's union position of every column of X.
int32_t spcholpull_rhsblockupdate(spchol *S, int32_t W, const int32_t *cnt, const int64_t *beg, const int32_t *idx,
                                  double *val, const int32_t *blockindex, const int32_t *blockdata, int32_t s,
                                  int32_t r, int32_t nr, int32_t Utarget, const int32_t *map, int32_t *status);

// Assembly of the normal equations M = sum +-a a' + sum (u v' + v u') into the
// factor storage (before the factorization; they only add). Sign flags are a
// bitvec over the columns of A (set: +1, clear: -1, NULL: all +1); columns
// have their rows in factor order, ascending. Statuses 0, 1 (no scratch) or
// 4 (a dense kernel failed).
//
// One panel's share from its contribution list (kinds 0, 1, 2) and the
// rank-2 triples (i, a, b) of the pairs (u_i, v_i).
int32_t spchol_assemblepanel(spchol *S, int32_t nthreads, int32_t panel, int32_t ignored, const int32_t *list,
                             const int32_t *flags, const int32_t *collen, const int64_t *colstart,
                             const int32_t *rowidx, const double *colval, int32_t ignored2, int32_t ntriples,
                             const int32_t *triples, const int32_t *ulen, const int64_t *ustart, const int32_t *urows,
                             const double *uvals, const int32_t *vlen, const int64_t *vstart, const int32_t *vrows,
                             const double *vvals);
// alpha (A1 A1' - A2 A2') of the n x k block A (first kpos columns A1) over
// the rows idx; mode 1 column-major, mode 0 row-major (kpos = k).
int32_t spchol_pushupdate(spchol *S, int32_t nthreads, int32_t mode, int32_t n, int32_t k, int32_t kpos,
                          double alpha, const int32_t *idx, const double *A, int32_t lda);
// The push records (kinds 1 to 6) at offsets[0 .. nrec) of records.
int32_t spchol_push(spchol *S, int32_t nthreads, int32_t ncolsA, int32_t nrec, const int64_t *offsets,
                    const int32_t *records, const int32_t *flags, const int32_t *collen, const int64_t *colstart,
                    const int32_t *rowidx, const double *colval);
// L(idx[a], idx[b]) += Sm(a, b) for a >= b (column-major, leading dimension ldc).
void spchol_addlowerblock(spchol *S, int32_t ignored, int32_t n, const int32_t *idx, const double *Sm, int32_t ldc);
// Adds A A(0:q)' of the column-major n x k block A over the rows idx to panel
// p (pos maps a row to its panel row). alpha must be 1. 0, 1 or 4.
int32_t spchol_panelupdate(spchol *S, int32_t nthreads, int32_t p, const int32_t *pos, int32_t colmajor, int32_t n,
                           double alpha, int32_t k, const int32_t *idx, const double *A, int32_t lda);

// Self-scheduling tree factorization of one block (no caller in the system):
// node descriptors (kind, three panel offsets from *base) of kind 0 (factor
// diagonal tile (k, k)), 1 (solve tile (r, k), r > k; r = *npanels means the
// rows below the block, extra rows included) and 2 (contribution of source
// panel a to tile (r, c)); dependents and children per node; pending counts
// of predecessors (1 for the nodes the starter runs); ready counts of the
// contributions applied in place. The starter runs spchol_treenodetask over
// its start nodes, reads *status (0, 1, 3 or a dense kernel's code: the
// first failure of any node) and frees what failed runs left with
// spchol_treenodeclear.
struct spchol_treerec {
  spchol *S;
  const int32_t *base, *npanels, *ncrows, *nnodes;
  const int32_t *node;               // 4 per node
  const int32_t *depbeg, *dep;       // dependents of node v: dep[depbeg[v] .. depbeg[v + 1])
  const int32_t *map;                // loop index -> node
  const int32_t *childbeg, *child;   // children (contributions) of node v
  double **update;                   // one update block per node
  int32_t *pending, *ready;
  int32_t *status;                   // shared first failure
};
void spchol_treenodetask(int32_t index, void *rec);
void spchol_treenodeclear(const spchol_treerec *R);

// ===========================================================================
// Solves with the factor (spcholsolve.cpp). Vectors and right-hand-side rows
// are in the factor's own numbering: applying the permutation is the
// caller's task. Statuses: 0, 1 when the buffer pool had no work array, 4
// when a dense kernel reported an error through its status word.
// ===========================================================================

// L y = b and L' x = y in place on one dense vector. nthreads 1 (or the
// set-up's flags off) selects the serial forms; otherwise the solve walks
// the tree of solve groups in parallel.
int32_t spchol_solvel(spchol *S, int32_t nthreads, double *x);
int32_t spchol_solvelt(spchol *S, int32_t nthreads, double *x);
// Below this many multiply-adds the products that a panel of the parallel
// solves hands to the other panels of its block stay on the calling thread:
// waking workers costs more than such a loop.
enum : int64_t { SPCHOL_SOLVE_PARWORK = 16384 };
// A factorization of fewer flops, and a solve with a factor of fewer entries, runs its task groups
// on the calling thread (the same tasks in the same order, so the same numbers): its regions would
// cost more in waking workers than they could save.
enum : int64_t { SPCHOL_FACTOR_INLINEFLOPS = 1 << 22, SPCHOL_SOLVE_INLINENNZ = 1 << 17 };
// L Y = B in place for k column-major columns (leading dimension ldb);
// flag1 must be non-zero and flag2 zero.
int32_t spchol_solvelblock(spchol *S, int32_t nthreads, int32_t flag1, int32_t flag2, int32_t k, double *B,
                           int32_t ldb);
// L y = b on a vector whose solution can be non-zero only at the listed
// columns (ascending; every column of the reach, as spchol_solvereach finds
// it); a multi-column panel must be listed from its entry column to its end.
int32_t spchol_solvelpattern(spchol *S, int32_t count, const int32_t *cols, double *x);

// Sparse right-hand sides. B and X are row-compressed by factor column c:
// cnt[c] entries from beg[c] with right-hand-side column numbers idx (0 .. k-1)
// and values val. The solution X = L^-1 B is stored on the rows that forward
// substitution can fill: within a block of several columns every row holds a
// prefix of one combined list, so rows nest, and rows of equal count in a run
// form a dense row-major matrix.
//
// Counting pass (xbeg NULL): X counts and the per-column counts of X.
// Filling pass: X starts and column numbers from the counts of the first pass.
// opcount receives the flops of the numeric solve. 0, or 1 without memory.
int32_t spchol_solvesparsestruct(spchol *S, int32_t flag, int32_t k, const int32_t *bcnt, const int64_t *bbeg,
                                 const int32_t *bidx, int32_t *xcnt, int32_t *colcnt, int64_t *xbeg, int32_t *xidx,
                                 bigint *opcount);
// Per block of several columns: U, the run count R, the union list (row c
// holds its last cnt[c] entries) and R pairs (run length, count). Both outputs
// are allocated here (zeroed, through sys) and stored before they are checked;
// the caller frees them. 0, or 1 without memory.
int32_t spchol_solvesparsesym(spchol *S, int32_t flag, int32_t ignored, int32_t k, const int32_t *cnt,
                              const int64_t *beg, const int32_t *idx, int32_t **blockindex, int32_t **blockdata);
// L X = B in place on the structure above, serially (flag must be 0).
int32_t spchol_solvesparse(spchol *S, int32_t nthreads, int32_t flag, int32_t ignored, int32_t k, const int32_t *cnt,
                           const int64_t *beg, const int32_t *idx, double *val);
// The same over the factorization's task groups in parallel, with the block
// index and data of spchol_solvesparsesym (both flags must be 0).
int32_t spchol_solvesparsetree(spchol *S, int32_t nthreads, int32_t flag, int32_t flag2, int32_t k,
                               const int32_t *cnt, const int64_t *beg, const int32_t *idx, double *val,
                               const int32_t *blockindex, const int32_t *blockdata);
// The block update of rows in aligned form is spcholpull_rhsblockupdate,
// declared with the factorization above.
// Puts the solve operations into their slots of the table.
void spchol_fillsolveops(spchol_ops *op);
