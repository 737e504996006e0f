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
