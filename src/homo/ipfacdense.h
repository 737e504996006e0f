// The dense part of the interior-point factorization: the columns of A that
// would make the normal matrix dense and the cone terms built from columns of
// A (rank-one groups of W, two-vector groups of U and V) are kept out of the
// sparse Schur complement and handled as a low-rank part.
//
// The set-up splits the dense terms into connected blocks, gives every block
// a type (1 to 7), orders all terms into four ranges of one position vector
// (parallel, Schur, extra, single) and builds the entry list of every term
// (ipfac_densesymbolic). It then creates the second sparse Cholesky object of
// the Schur range, the structure of dotA = L^-1 B (B: the dense terms as
// columns over the factor's rows) and the engine of the Gram product
// dotA' dotA (ipfac_setupdense, ipfac_setupdota). The numeric stages fill the
// values of this record at every factorization.
//
// Term slots: a dense column, a rank-one group, or one of the two vectors of
// a two-vector group. Term ids over n columns, g1 rank-one groups and g2
// two-vector groups: column j is j, group k is n + k, the two vectors of pair
// k are n + g1 + 2k and n + g1 + 2k + 1.
//
// Layout of the position vector (termorder): [0, npar) parallel dense
// columns, [npar, npar + nschur) the Schur range, then nextra extra positions,
// then nsingle single positions.
//
// The dotA columns are the term slots whose first entry count (entries on
// non-dense columns, termcnt[2 t]) is positive, numbered in position order;
// dotA column i is the weighted sum of the A columns
// entcol[termentbeg[t] .. termentbeg[t] + termcnt[2 t]), t = dotaslot[i].
#pragma once
#include <cstdint>

#include "cpub/bigint.h"
#include "cpub/sysenv.h"
#include "math/mathenv.h"

struct ipfac;
struct spmat;
struct spm32;
struct mosm;
struct spchol;
struct spaat;
struct sparseblas_plan;

struct ipfacdense {
  int32_t nblk;      // blocks
  int32_t nterm;     // term slots over all blocks
  int32_t nblkcol;   // columns of A in blocks
  int32_t *blktype;  // per block: 1 .. 7
  int32_t *blkncol;
  int32_t *blknterm;
  int32_t *blknpar;     // dense columns with a parallel leader
  int32_t *blkndense;   // dense columns
  int32_t *blkcolbeg;   // start in blkcol
  int32_t *blktermbeg;  // start in blkterm
  int32_t *blkterm;     // per slot: the term id
  int32_t *blkcol;      // per block: dense with leader, other dense, non-dense
  double *termwork;     // per slot, for the numeric stages
  int32_t *blkparbeg;   // per block: start in the parallel arrays
  int32_t *parleader;   // per parallel column: position of the leader's term
  double *parratio;     // first value of the column over the leader's
  double *partan;
  double *parquot;
  int32_t nent;         // length of the entry list
  int32_t *termcnt;     // 2 per slot: entries on non-dense, then on dense columns
  int32_t *termentbeg;  // per slot
  int32_t *entcol;      // per entry: its column of A
  double *entval;       // per entry
  int32_t *blkwsbeg;    // per block: start in blkws
  double *blkws;        // the blocks' dense workspaces
  int32_t *termorder;   // per position: its slot
  int32_t *termpos;     // per slot: its position
  int32_t *colpos;      // n: index of a dense column in its block's dense list
  int32_t nrow;         // m
  int32_t nschurext;    // nschur + nextra
  int32_t *auxidx1;     // nschurext
  int32_t *auxidx2;     // nschurext

  // The structure of dotA and the Gram product (ipfac_setupdense,
  // ipfac_setupdota). Rows are rows of the sparse factor (column c of L).
  int64_t blkwslen;       // doubles of blkws
  int32_t ndota;          // dotA columns
  int32_t *dotaslot;      // per dotA column: its term slot
  int32_t *posdota;       // per position: its dotA column, -1 when the term has none
  int32_t *dotaorder;     // per place: the dotA column put there (increasing fill)
  int32_t *bcnt;          // B by rows (m): count, start, dotA columns (new numbering)
  int64_t *bbeg;
  int32_t *bidx;
  int64_t dotannz;        // entries of the dotA pattern
  int32_t *dotacolcnt;    // per dotA column (new numbering)
  int64_t *dotacolbeg;
  int32_t *dotacolrow;    // rows of each column, increasing
  int32_t *dotarowcnt;    // per row (m)
  int64_t *dotarowbeg;
  int32_t *dotarowcol;    // dotA columns of each row, increasing
  double *dotaval;        // dotannz values (row-wise layout)
  int32_t *dotablkidx;    // per panel of L: record of its block in dotablkdata
  int32_t *dotablkdata;   // per block of L: union list and runs of the rows
  int64_t *dotainbeg;     // m + 1: per row, the entries of the one-column dotA columns
  int32_t *dotainplace;   // place of the entry in the row's list of dotA
  double *dotainval;      // the entry's value in A
  int32_t dotaexplicit;   // 0: dotA' y by a solve with L', 1: by the stored dotA
  int32_t dotastep;       // explicit dotA step of the factor; the set-up clears it
  int32_t ndotaacol;      // mode 0: the A columns the dotA columns use
  int32_t *dotaacol;      // increasing
  sparseblas_plan *dotaplan;  // mode 1: product plan of the row-wise dotA
  spaat *gram;            // Gram product dotA' dotA, mode 1
  int32_t gramnchunk;
  int32_t *gramchunksize;
  int32_t *gramremain;    // d - start of each chunk
  int64_t *gramchunkbeg;
  int32_t *gramident;     // 0 .. d - 1
  bigint dotaflops;       // operations of the symbolic solve

  int32_t npar;      // parallel range
  int32_t nschur;    // Schur range: the order of the Schur complement
  int32_t nextra;    // extra range
  int32_t nsingle;   // single range
  int32_t nnonpos;   // set by the numeric stage
  int32_t *extorder; // nschurext, set by the numeric stage
  int32_t *extpos;   // nschurext, set by the numeric stage
  double *schurdiag; // npar + nschur
  spchol *schurchol; // second sparse Cholesky object, order nschur
  double *schurext;  // nschur x nextra: border of the Schur complement
  double *extext;    // nextra x nextra: dense corner of the extra terms
};

// A zeroed record, or NULL when memory runs out.
ipfacdense *ipfacdense_create(sysenv *sys);
// Frees every array, the second sparse Cholesky object, the Gram engine and
// the product plan, then the record; sets the pointer to NULL. NULL is fine.
void ipfacdense_destroy(sysenv *sys, mathenv *math, ipfacdense **pdense);

// Row lists of the rank-one groups: for every group of W (g columns over the
// columns of A), the rows of A its columns touch, increasing; for every row,
// the groups touching it, increasing. Every output is set to 0 or NULL
// first; with g <= 0 they stay so. 0, or 1 when an allocation fails (what
// was allocated stays with the caller).
int32_t ipfac_grouprows(sysenv *sys, int32_t m, int32_t g, const spm32 *W, const spmat *A, int64_t *total,
                        int32_t **grpcnt, int64_t **grpbeg, int32_t **grprow, int32_t **rowcnt, int64_t **rowbeg,
                        int32_t **rowgrp);

// Block structure of the dense part into F->dense (which must exist). diag
// may be NULL; colleader[j] is the leader of dense column j's parallel class
// (n for none). 0, or 1 when an allocation fails (what was stored stays in
// the record for the destructor).
int32_t ipfac_densesymbolic(ipfac *F, const int32_t *diag, const spm32 *wmat, const spm32 *wpair1,
                            const spm32 *wpair2, const spmat *A, const int32_t *adense, const int32_t *wdense,
                            const int32_t *wpairdense, const int32_t *colleader);

// Set-up of the dense part: the block record, the parallel classes of the
// dense columns, the second sparse Cholesky object, the rows no sparse term
// reaches, dotA and the Gram product, and the statistics. Nothing (0) when
// no column, W column or U/V pair is dense. unused and arows are not read.
// 0, 1 out of memory, 2 or 3 from a sparse Cholesky object.
int32_t ipfac_setupdense(ipfac *F, const int32_t *diag, const void *unused, const spm32 *W, const spm32 *U,
                         const spm32 *V, const spmat *A, const spmat *arows, const mosm *barA, const int32_t *adense,
                         const int32_t *wdense, const int32_t *wpairdense);
// Structure of dotA = L^-1 B from the block record; 0, 1 out of memory, 2 or 3.
int32_t ipfac_setupdota(ipfac *F, const spmat *A);

// Integer and double work sizes of the semidefinite Schur step and its flop
// count (big-integer counter 16). 0, or 1 when out of memory.
int32_t ipfac_barschursizes(ipfac *F, const mosm *barC, const mosm *barA, int64_t *isize, int64_t *rsize);
