// The semidefinite ("bar") Schur step of the interior-point factorization:
// before the sparse factor is factored, add for every semidefinite block j
// and every pair of its entries (k, l) the inner product <A_jk, W_j A_jl W_j>
// at the factor positions of their constraint rows.
#pragma once
#include <cstdint>

struct ipfac;
struct mosm;

// W: the packed lower triangles of the blocks' scaling matrices, one after
// the other. Works in the areas sized by ipfac_barschursizes (F->barisize
// ints, F->bardsize doubles) taken from the first buffer pool. 0; 1 when the
// areas cannot be had (nothing added, no timer booked); or the non-zero
// answer of the progress callback (code 12, asked before every block).
int32_t ipfac_barschur(ipfac *F, const double *W, const mosm *A);

// The processing order of the entries of block j: by the binary size class
// of their element counts, largest class first, and within a class the
// higher entry index first. order and link have one place per entry.
void ipfac_barschurorder(ipfac *F, const mosm *A, int32_t j, int32_t *order, int32_t *link);

// The same for the first generation, into the sparse LDL factor's D and L:
// G holds the scaling blocks, C the objective blocks (at most one entry per
// block, or NULL), A the constraint blocks. *out receives the sum of
// <C_j, G_j C_j G_j> and y (m) the couplings <C_j, G_j A_rj G_j> by
// constraint row; both are zeroed first unless there is no block. Work from
// the caller's buffers (the int area at ibuf + iused, the doubles from the
// mark dused), which must hold barvarnnz ints and barvarwork doubles. 0, or
// the progress callback's non-zero answer.
int32_t ipfac_fg_sdpschur(ipfac *F, const double *G, const mosm *C, const mosm *A, double *out, double *y,
                          int64_t iused, int64_t icap, int32_t *ibuf, int64_t dused, int64_t dcap, double *dbuf);
