// First-generation operations of the interior-point factorization object:
// the formation of the normal matrix M = A S A' (S = diag(x) + W diag(q) W'
// + V U' + U V') in the symmetric order of the sparse LDL factor, and its plan.
//
// Vectors use the joint index space of the first generation: column j of A
// is j, column k of A W is n + k, of A V n + nw + k and of A U n + nw + e + k
// (n = numcol, nw = numwgroup, e = numwpair). Rows are new (factor) indices;
// perm maps a new index to its row of A.
//
// Work memory: the kernels take an int32 pool and a double buffer, each with
// a fill mark and a capacity; they allocate nothing. Shortage is a fatal
// consistency failure with the sizes in its message.
#pragma once
#include <cstdint>

#include "cpub/bigint.h"
#include "homo/ipfac.h"
#include "math/mathenv.h"

struct ipfac;
struct sysenv;
struct mathenv;
struct spmat;
struct spm32;

// A slice of n doubles from buf at *mark (advanced, aligned).
inline double *ipfac_fg_slice(const mathenv *T, int64_t *mark, double *buf, int64_t n) {
  double *out = nullptr;
  T->bufslice(T, __FILE__, __LINE__, mark, 0, buf, n, &out);
  return out;
}

// Column consumer of the push pass: (data, H, base, column) for column H;
// the column is indexed by new row minus base. It must leave the column zero.
typedef void (*ipfac_fgcolfn)(void *data, int32_t H, int32_t base, double *column);
// Block consumer of the dense pass: (data, packed flag, ncols, nrows, ld,
// rows, block, scratch of m doubles).
typedef void (*ipfac_fgblkfn)(void *data, int32_t flag, int32_t ncols, int32_t nrows, int32_t ld,
                              const int32_t *rows, double *block, double *scratch);

// out = end - start (end NULL: now) when the timing level is above 0.
void ipfac_timeelapsed(ipfac *F, double *out, const double *end, const double *start);

// Carves an int64 array of count entries from an int32 pool at *used (one
// padding word when needed for 8-byte alignment); fatal "wisue" message when
// the pool holds too few words, "%lld" for a negative offset.
int64_t *ipfac_fg_carve64(ipfac *F, int64_t count, int64_t *used, int64_t size, int32_t *pool);

// Parallel push of the numeric columns of M, block by block over the pool.
// Active vectors start at their begin; the group trim lowers end[idx[k]] by
// pair[k].first - pair[k].second (groups one after another), the single trim
// by pair[k].second. Always 0.
int32_t ipfac_pushnumcols(ipfac *F, const double *x, const double *q, const spmat *acol, const spmat *arow,
                          const double *awval, const double *avval, const double *auval, const int32_t *perm,
                          int32_t nactive, const int32_t *active, int32_t nblk, const int32_t *blkptr,
                          int32_t ngrp, const int32_t *grpidx, const int32_t *grpsize, const int32_t *grppair,
                          int32_t nsingle, const int32_t *singleidx, const int32_t *singlepair, void *cdata,
                          ipfac_fgcolfn consumer, double *elapsed, int64_t iused, int64_t icap, int32_t *ibuf,
                          int64_t dused, int64_t dcap, double *dbuf);
// The block job of ipfac_pushnumcols (a threading job over block numbers).
void ipfac_pushnumcolsjob(int32_t worker, int32_t first, int32_t end, void *data);

// Dense pass: phase 1 signed rank-k updates of grouped dense vectors over
// row blocks, phase 2 the packed matrix of weighted short vectors. Returns 0,
// or the first non-zero dense-kernel status that a worker met (then the
// consumer was not called for that group and M is incomplete).
int32_t ipfac_pushdenseblks(ipfac *F, int32_t ngrp, const int32_t *grpsize, const int32_t *vecpair,
                            const int32_t *sign, const int32_t *rowlist, const double *data, int32_t nrowblk,
                            const int32_t *rowblk, int32_t n2, int32_t c, const double *weight,
                            const int32_t *pair2, const int32_t *idx2, const double *val2, int32_t ncolblk,
                            const int32_t *colblk, void *cdata, ipfac_fgblkfn consumer, double *ttotal,
                            double *tphase1, double *tother1, double *tother2, double *tphase2, int64_t iused,
                            int64_t icap, int32_t *ibuf, int64_t dused, int64_t dcap, double *dbuf);
void ipfac_pushdenseblksjob(int32_t worker, int32_t first, int32_t end, void *data);
void ipfac_pushpackedjob(int32_t worker, int32_t first, int32_t end, void *data);

// Shared row tails of the listed vectors (columns of A and A W).
void ipfac_fg_sharedtails(ipfac *F, const spmat *acol, int32_t count, const int32_t *cols, int32_t *uniq,
                          int32_t *parent, int64_t used, int64_t size, int32_t *pool);
void ipfac_fg_denseblocks(ipfac *F, const spmat *acol, int32_t count, const int32_t *cols, int32_t minsize,
                          int32_t minrows, int32_t *nblk, int32_t *blkcol, int32_t *blkcnt, int32_t *blkpair,
                          int32_t *maxcols, int32_t *maxrows, int64_t *sumrows, int64_t *sumstored, bigint *flops,
                          int64_t used, int64_t size, int32_t *pool);

// Per-row operation counts of the push kernel's share of the listed vectors.
void ipfac_fg_rowflops(ipfac *F, const spmat *acol, int32_t count, const int32_t *list, int32_t nblk,
                       const int32_t *blkcol, const int32_t *blkcnt, const int32_t *blkpair, int32_t ntail,
                       int32_t taildim, const int32_t *tailpair, const int32_t *tailsub, int64_t *rowcnt);
// Row panels balancing the counts f[0..m-1] over at most K panels; bounds in
// P[0..p], returns p. K < 0 is fatal.
int32_t ipfac_fg_rowpanels(ipfac *F, const int64_t *f, int32_t K, int32_t *P);

// Consumers of the precomputed-group formation.
struct ipfac_fgpcrec {
  sysenv *sys;
  const mathenv *math;
  const int32_t *cnt;   // [m] positions of the current group per column
  const int32_t *rowsub;
  const int64_t *wpos;  // [m] start of the current group's part of each column
  double *val;
};
void ipfac_fg_pcaddcolumn(void *data, int32_t H, int32_t base, double *column);
void ipfac_fg_pcaddblock(void *data, int32_t flag, int32_t ncols, int32_t nrows, int32_t ld, const int32_t *rows,
                         double *block, double *scratch);

// Rewrites every row subscript of A and of the A W, A V and A U column
// patterns through map (s = map[s]).
void ipfac_fg_renumber(ipfac *F, spmat *acol, const int32_t *map);

// Phase 1 of push_num_blks: the groups of columns of A whose unweighted
// product is formed once (numpcgrp, pcgrpptr, pcgrpcol, pccolbeg, pcrowsub,
// pcval, pcgrptag). total: the operation count of all vectors; adds the
// groups' counts to c4. 0, 1 when memory ran out, or a kernel's status.
int32_t ipfac_fg_pcgroups(ipfac *F, const int32_t *grpkey, const int32_t *colmark, const spmat *acol,
                          const spmat *arow, const int32_t *perm, const bigint *total, bigint *c4);

// The factor storage that the assembly's consumers write (D and L of the
// sparse LDL object): column c of supernode s, k = c - superptr[s], has
// supercount[s] - k rows below its diagonal from rows + rowoff[s] + k, values
// from L + valoff[s] + k supercount[s] - k(k-1)/2.
struct ipfac_ldlscatter {
  int32_t m;
  const mathenv *math;
  sysenv *sys;
  const int32_t *colsuper;
  const int32_t *supercount;
  const int32_t *superptr;
  const int32_t *rows;
  const int64_t *rowoff;
  const int64_t *valoff;
  double *diag;
  double *L;
};
// Column consumer: D[c] and column c of L take the dense vector's entries,
// which are zeroed.
void ipfac_fg_addcolumn(void *data, int32_t c, int32_t base, double *v);
// Block consumer: adds a dense trapezoid (full set) or packed triangle whose
// row and column i stand for factor column rows[i].
void ipfac_fg_addblock(void *data, int32_t full, int32_t ncols, int32_t nrows, int32_t ld, const int32_t *rows,
                       double *block, double *scratch);
// Fills D and L (zeroed by the caller) with the sparse part of M for the
// weights x and q, in the factor's order perm/invperm. The subscripts of A,
// A W, A V and A U are in the factor's numbering only while it runs. Returns
// 0, or a dense kernel's failure status.
int32_t ipfac_fg_assemble(ipfac *F, const double *x, const spm32 *W, const double *q, const spm32 *V,
                          const spm32 *U, spmat *acol, const spmat *arow, const int32_t *perm, const int32_t *invperm,
                          int64_t iused, int64_t icap, int32_t *ibuf, int64_t dused, int64_t dcap, double *dbuf);

// Pattern of the m x k product A X (X by columns over the n columns of A):
// by columns and by rows, both ascending; a column with skip[c] != 0 stays
// empty. k <= 0 gives 0 and NULL items. 0, or 1 when memory ran out (then
// nothing is handed out).
int32_t ipfac_prodpattern(sysenv *sys, int32_t m, int32_t k, const spm32 *X, const int32_t *skip, const spmat *acol,
                          const void *reserved, int64_t *nnz, int32_t **collen, int64_t **colbeg, int32_t **colsub,
                          int32_t **rowlen, int64_t **rowbeg, int32_t **rowsub);

// The plan of the matrix formation: precomputed groups, duplicates, vector
// list, dense blocks, trailing block, push panels and work sizes. Column
// subscripts of A, A W, A V and A U are in the new numbering only while it
// runs. 0, 1 when memory ran out, or a kernel's status.
int32_t push_num_blks(ipfac *F, const int32_t *grpkey, const int32_t *colmark, spmat *acol, const spmat *arow,
                      const int32_t *wcolflag, const int32_t *perm, const int32_t *iperm);

// Frees every first-generation array and object of the record (patterns,
// dense lists, plan, factors) and zeroes their counts.
void ipfac_fgfree(ipfac *F);

// Structure of the dense columns after elimination with the sparse factor:
// their reaches by column and by row, the blocks of the BV step, the row
// classes, the dense LDL object and its zeroed storage, work sizes and four
// flop counts. W flags: the dense columns of A W (> 0). *K: the pairs of the
// reaches. 0, or 1 when memory ran out.
int32_t ipfac_setupbv(ipfac *F, const spm32 *W, const spmat *acol, const int32_t *ignored, const int32_t *wflags,
                      int64_t *K, bigint *reachflops, bigint *rowflops, bigint *smallflops, bigint *largeflops);

struct mosm;

// Status of the first-generation set-up and analysis on an object without a
// thread pool: the sparse LDL object needs one.
enum : int32_t { IPFAC_FG_NOPOOL = 4 };

// Closure of the dense columns of A W: a column of W sharing a variable with
// a dense one becomes dense too, unless its A W column is empty. On exit
// every flag is 0 or 2 (dense). 0, or 1 when memory ran out.
int32_t ipfac_fg_wclosure(ipfac *F, const spm32 *W, int32_t *flags);
// The pattern of the matrix bordered by the dense columns (colmark 1, flags
// > 0): nodes 0 .. e-1 the dense columns, e + r the rows, joined through the
// columns and the S pattern; every column lists the larger nodes it is
// joined with, ascending. 0, or 1 when memory ran out.
int32_t ipfac_fg_borderpattern(ipfac *F, const int32_t *colmark, const int32_t *flags, const spmat *acol,
                               const int64_t *Sstarts, const int32_t *Slengths, const int32_t *Sindices, int32_t *h,
                               int64_t **starts, int32_t **lengths, int32_t **indices);
// The analysis of the set-up: dense columns (colmark 1 and the record's A W
// flags), ordering, sparse LDL object, the caller's A, product patterns and
// constraint blocks in the new row order, block plans, statistics and work
// length. 0, 1 when memory ran out, IPFAC_FG_NOPOOL, or a called routine's
// status.
int32_t ipfac_fg_analyze(ipfac *F, const int32_t *colfilter, const int32_t *grpkey, const spm32 *W, const spm32 *V,
                         const spm32 *U, const int32_t *dupmap, int32_t *colmark, mosm *C, spmat *acol,
                         const spmat *arow, mosm *B, int64_t *rowbeg, int32_t *rowcnt, int32_t *entblk, int64_t *ent1,
                         int64_t *ent2);
// Slot 0: the first-generation set-up, with the work sizes slot 1 reports
// for slot 3 and the solves. colfilter must be NULL. Replaces the
// structures of an earlier set-up. 0, 1 when memory ran out, IPFAC_FG_NOPOOL
// (no thread pool; nothing is done), the progress callback's answer, or the
// analysis' status.
int32_t ipfac_fg_setup(ipfac *F, const int32_t *colfilter, const int32_t *grpkey, void *reserved, spm32 *W, spm32 *V,
                       spm32 *U, spmat *acol, spmat *arow, mosm *B, mosm *C);

// Statuses of the first-generation solves: a call the operation does not
// serve (slot 5 with semidefinite blocks, slot 8 with dense columns), and a
// first solve whose residual exceeds the right-hand side (slots 5 and 9;
// the results are zero).
enum : int32_t { IPFAC_FG_UNSERVED = 6, IPFAC_FG_NOIMPROVE = 7 };

// BV = L^-1 P A_d into the values of denserowpat, dense column by dense
// column (densebycol 1) or by the supernodal push over the blocks of dense
// columns (densebycol 0); work from the caller's buffers (the double mark by
// value).
void ipfac_fg_densefwd(ipfac *F, const spm32 *W, const spmat *A, int64_t iused, int64_t icap, int32_t *ibuf,
                       int64_t dused, int64_t dcap, double *dbuf);
void ipfac_fg_densefwdjob(int32_t worker, int32_t first, int32_t end, void *data);
void ipfac_fg_densepush(ipfac *F, const spm32 *W, const spmat *A, int64_t iused, int64_t icap, int32_t *ibuf,
                        int64_t dused, int64_t dcap, double *dbuf);
void ipfac_fg_densepushjob(int32_t worker, int32_t first, int32_t end, void *data);
// The push of the dense numbers [first, last) of the row-wise store (len,
// beg, idx, val: m factor rows): on entry rows of P A_d, on return rows of
// BV. Timers a, b, c (or NULL) take the wide supernodes, their products and
// their stores. 0, or the products' status 1 or 3.
int32_t ipfac_fg_densepushgrp(ipfac *F, int32_t first, int32_t last, const int32_t *len, const int64_t *beg,
                              const int32_t *idx, double *val, double *ta, double *tb, double *tc, int64_t icap,
                              int32_t *iarea, int64_t dcap, double *darea);
// One chunk [start, end) of the dense columns of BV' D^-1 BV (shat = BV
// diag(sqrt|v|) by rows), added to diag and to the packed strict lower
// triangle lower through the row block B (zero between chunks). acc: eight
// time accumulators or NULL.
void ipfac_fg_denseschur(sysenv *sys, const mathenv *T, int32_t classmin, int32_t m, int32_t n, const double *D,
                         const int32_t *len, const int64_t *beg, const int32_t *idx, const double *shat,
                         const int32_t *collen, const int64_t *colbeg, const int32_t *colsub, int32_t start,
                         int32_t end, int32_t *positions, const int32_t *classbeg, const int32_t *classrows,
                         const int32_t *classof, double *diag, double *lower, double *const *acc, int64_t iused,
                         int64_t icap, int32_t *ibuf, int64_t markcap, int32_t *marks, int64_t dused, int64_t dcap,
                         double *dbuf, int64_t Bcap, double *B);
void ipfac_fg_denseschurjob(int32_t worker, int32_t first, int32_t end, void *data);
// Slot 3: the sparse part into the sparse LDL object and its factorization,
// BV, the capacitance matrix and its dense factorization, and with
// factoronly 0 the tau border. 0, the status 1, 2 or 3 of a factorization,
// the semidefinite step's status, or 2 when the tau denominator is not
// positive and finite.
int32_t ipfac_fg_factor(ipfac *F, int32_t factoronly, const double *x, spm32 *W, const double *q, spm32 *V,
                        double beta, spm32 *U, const double *scaling, spmat *acol, spmat *arow, mosm *B,
                        const double *c, mosm *C, const double *r, int64_t iused, int64_t icap, int32_t *ibuf,
                        int64_t *dused, int64_t dcap, double *dbuf);

// The tau border of slot 3 (factoronly 0): dwork1, dwork2 and fgtaudenom
// from the fresh factors, for the tau column c and row r (y, sigma: the
// semidefinite step's vector and scalar). Takes two slices of m doubles
// from *dused (left advanced). 0, or 2 when the denominator is not positive
// and finite (it is stored all the same).
int32_t ipfac_fg_taustep(ipfac *F, const double *x, const spm32 *W, const double *q, const spm32 *V, const spm32 *U,
                         double beta, const spmat *acol, const spmat *arow, const double *c, const double *r,
                         const double *y, double sigma, int64_t *dused, int64_t dcap, double *dbuf);
// The bordered normal equations with the factors of slot 3: zs (m, factor
// numbering), zd (numdense, dense numbers) and theta in: right-hand side,
// out: solution. 0, or the dense backward solve's status (then zs is only
// half solved).
int32_t ipfac_fg_solvenormal(ipfac *F, double *zd, double *zs, double *theta, int64_t used, int64_t cap, double *buf);
// Slot 5: the homogeneous Newton system with refinement (iparam[4] steps,
// tolerance dparam[5]). 0, IPFAC_FG_UNSERVED with semidefinite blocks
// (nothing changed), or IPFAC_FG_NOIMPROVE.
int32_t ipfac_fg_solve(ipfac *F, const double *x, spm32 *W, const double *q, spm32 *V, spm32 *U, double beta,
                       void *reserved, spmat *acol, spmat *arow, mosm *sdp1, const double *c, mosm *sdp2,
                       const double *r, double *fx, double *fs, double *fy, double *ftau, double *g, double *sdp3,
                       int64_t dused, int64_t dcap, double *dbuf);
// Slot 7: M dy = b for k right-hand sides formed through the caller's
// scalings (twice: applied twice on the way in), and the back-substituted x
// parts. Always 0.
int32_t ipfac_fg_solvemulti(ipfac *F, int32_t twice, spmat *acol, spmat *arow, mosm *sdp, void *handle,
                            ipfac_xscalefn scalex, ipfac_fgscalefn scales, int32_t k, double *const *fx,
                            double *const *fs, double *const *fy, double *const *ox, double *const *os,
                            double *const *oy, void *unused1, void *unused2, void *unused3, int64_t dused,
                            int64_t dcap, double *dbuf);
// Slot 8: v = M_s^-1 v with the sparse factor alone. 0, or IPFAC_FG_UNSERVED
// when the factorization has dense columns (v unchanged).
int32_t ipfac_fg_solveldl(ipfac *F, double *v, void *unused1, void *unused2, void *unused3, int64_t dused,
                          int64_t dcap, double *dbuf);
// Slot 9: the Newton system with S_W = diag(x) + W diag(q) W' refined with
// the x residual of H = diag(h) + W2 diag(q2) W2'. 0 or IPFAC_FG_NOIMPROVE.
int32_t ipfac_fg_solverefine(ipfac *F, const double *h, spm32 *W2, const double *q2, const double *x, spm32 *W,
                             double beta, const double *q, spmat *acol, spmat *arow, const double *c,
                             const double *r, double *fx, double *fy, double *ftau, double *g, void *unused1,
                             void *unused2, void *unused3, int64_t dused, int64_t dcap, double *dbuf);
