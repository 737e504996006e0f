// Solve stages of the dense part of the interior-point factorization.
//
// With a dense part (homo/ipfacdense.h) the normal matrix is
//   M = L L' + B S'S B',
// L the sparse factor (rows in factor order), B the dense terms as columns
// over the factor's rows and S their scaling: diagonal (the roots of the
// columns' scaling values) except on a block of structured groups (type 7),
// where it is the block's square matrix of group values (a row per group,
// over the block's columns), so that the block adds B (sum of g g') B'. The
// dense unknowns z = S^-T x_d are kept beside y, and the system
//   [ L L'   B         ] [ y   ]   [ r_y ]
//   [ B'  -(S'S)^-1    ] [ x_d ] = [ r_d ]
// factors as  calL calD calL'  with calL = [L 0; dotA' S^-1 Lh], calD =
// diag(I, -I), dotA = L^-1 B and Lh Lh' = I + S dotA' dotA S' the factor of
// the Schur range (schurchol). Parallel dense columns are rotated into their
// leader first: a pair (k, leader l) with a_k = r a_l becomes one coupled and
// one free direction.
//
// A block vector holds one value per position of the dense part (nterm, in
// position order: parallel, Schur, extra, single). The dotA columns are
// numbered in position order (dotaslot); vectors over them have ndota
// entries.
#pragma once
#include <cstdint>

struct ipfac;
struct spmat;

// G = X' X, lower triangle by columns (G(a, b) at G[b * d + a], a >= b; the rest of the d x d G
// is zero), for the m x d matrix X stored by rows: row q has rowcnt[q] entries at rowbeg[q], the
// column numbers rowcol ascending and the values rowval. Every entry is the sum of its products
// in row order, each product rounded and added in turn. runbeg is scratch for d + 1 entries.
void ipfac_gramrows(int32_t m, int32_t d, const int32_t *rowcnt, const int64_t *rowbeg, const int32_t *rowcol,
                    const double *rowval, int32_t *runbeg, double *G);

// out = dotA' y for y over the factor's rows (factor order); out has ndota
// entries. 0; 1 when scratch memory cannot be had (nothing computed, out
// unchanged); 2 or 3 from the sparse factor's backward solve (out unchanged).
// Nothing without dotA columns.
int32_t ipfac_dotatmul(ipfac *F, int32_t nthreads, const spmat *A, const double *y, double *out);

// u = u - dotA z for z over the dotA columns (ndota entries) and u over the
// factor's rows. 0; 1 without scratch memory (u unchanged); 2 or 3 from the
// sparse factor's forward solve (u unchanged).
int32_t ipfac_dotax(ipfac *F, int32_t nthreads, const spmat *A, const double *z, double *u);

// Writes alpha d[position] into x at the dense columns of the blocks (d in
// position order) and adds alpha w zeta of every group term (zeta its value
// in d) at its non-dense columns. The columns of type-7 blocks are left
// alone (ipfac_term7scatter).
void ipfac_densetox(ipfac *F, const double *d, double *x, double alpha);
// Type-7 blocks (structured groups over columns without a diagonal): the
// value of column p of a block stands at the block's Schur position p of a
// block vector d. Gather: d[position] = x[column]; scatter: the other way.
void ipfac_term7gather(ipfac *F, const double *x, double *d);
void ipfac_term7scatter(ipfac *F, const double *d, double *x);
// x <- S x through the scaling callback (second: its last argument) outside
// the blocks; the blocks' non-dense columns are multiplied by their roots,
// their dense columns set to 0. 0, or 1 without scratch memory (x unchanged).
int32_t ipfac_scalecols(ipfac *F, int32_t second, double *x);
// *s += sum of a[p] b[p] / r_p over the single positions p of block vectors
// a and b, r_p the single term's pivot.
void ipfac_singleshare(ipfac *F, const double *a, const double *b, double *s);
// Sets x to 0 at every column of every block.
void ipfac_zeroblockcols(ipfac *F, double *x);

// Forward stage of the dense part for k block vectors v (leading dimension
// ldv >= nterm) whose sparse parts y (leading dimension ldy) are already
// forward-solved with L: v <- Lh^-1 S (R v - dotA' y), R the rotations of the
// parallel columns, S the roots and, on a type-7 block, its matrix M of
// group values (the block's terms are M's rows over its columns). 0 (also without a dense part); 1 without scratch memory;
// the status of dotA' y (1, 2, 3) or of the Schur factor's solve (1, 2, 3).
int32_t ipfac_solveblocks(ipfac *F, int32_t nthreads, const spmat *A, int32_t k, double *v, int32_t ldv,
                          const double *y, int32_t ldy);

// Tau component of the homogeneous model's direction from the forward-
// transformed x (n), y (m) and block vector v (NULL without a dense part):
// *dtau = scale ((*rhs - s) + *dtau) / denominator, or 0 when the tau
// denominator is not positive. xbar is not read (no symmetric blocks here).
void ipfac_taustep(ipfac *F, const double *x, const double *xbar, const double *y, const double *v,
                   const double *rhs, double *dtau);

// Backward stage of the dense part: v (block vector, forward-transformed)
// becomes the values of the dense columns' x (of the terms on a type-7
// block), and u (over the factor's rows, before the backward solve with L')
// loses dotA times them (M' times them on a type-7 block). tt is tau times
// its scale (the tau column's share). 0, or 1, 2, 3 from the solves.
int32_t ipfac_solvebackblocks(ipfac *F, const spmat *A, double tt, double *v, double *u);

// Post stage: copies x, y and tau into the outputs and maps x back through
// the scaling callback, the dense columns taking their values from the block
// vector v. 0; 1 when a dense part needs scratch memory that cannot be had
// (the outputs then hold the plain copies). xbar is not read.
int32_t ipfac_solvepost(ipfac *F, const double *x, const double *xbar, const double *y, const double *v,
                        const double *tau, int32_t unscale, double *outx, double *outxbar, double *outy,
                        double *outtau);

// The factor's dense low-rank stage. The dense columns (dotA columns) in the
// load form of the sparse factor: their values over the factor's rows (A
// times the term weights), which spchol_factorext turns into dotA.
void ipfac_dotaload(ipfac *F, const spmat *A);
// Gram step: Gram = dotA' dotA, and I + S Gram S' of the Schur range loaded
// into the Schur factor (S the roots, with M on a type-7 block); the
// coupling S Gram of the extras with the Schur range and minus their own
// Gram block. 0, or 1 without memory.
int32_t ipfac_dotagram(ipfac *F);
// Factors the Schur range, then the extras' dense corner after the Schur
// range's elimination (a type-3 or type-5 block's two extras decoupled
// through the LDL' factors of their 2x2 pivot), quasi-definite: positive on its first nnonpos
// columns, negative after. 0, 1, 2 or 3 (3 also when the corner has a
// pivot of the wrong sign).
int32_t ipfac_dotlfactor(ipfac *F);
