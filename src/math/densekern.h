// Micro-kernels of the dense block LDL^T factorization on row-wise double
// data: the unit lower triangular solve of a row block, the 56 x 56 update of
// a later diagonal block, and the tile products Y -/+= A*B^T on 56-wide tiles.
//
// Every operand is stored row by row; a product A*B^T takes dot products of a
// row of A with a row of B. Row-packed strictly lower triangle of order k:
// rows t = 1 .. k-1 one after another, row t holding its t values left of the
// diagonal (the unit diagonal is implied). The kernels keep no state, check no
// arguments and allocate nothing, so several threads may run them at once on
// disjoint outputs.
#pragma once
#include <cstdint>

// The tile width built into the 56 kernels.
constexpr int32_t DENSEKERN_TILE = 56;

// x . y over n values, in four two-lane partial sums over steps of eight.
double densekern_dot(const double *x, const double *y, int32_t n);

// Every row w of the r x k row block W becomes the solution x of x*L^T = w,
// L being the unit lower factor given by its row-packed strict triangle of
// order k: W := W*L^-T. Rows go four at a time, the last r mod 4 singly.
void densekern_trsolve(const double *L, double *W, int32_t k, int32_t r);

// L and W are 56 x 56 row blocks, T a row-packed strict triangle of order 56,
// d 56 values: d[x] -= L_x.W_x, and T(x, y) -= L_x.W_y for y < x.
void densekern_update56(double *T, const double *L, const double *W, double *d);

// Y -= A*B^T: Y is r x 56, A r x 56, B 56 x 56, all with leading dimension 56.
void densekern_subabt56(double *Y, const double *A, const double *B, int32_t r);
// Y (na x nb, ld nb) -=, += or = A*B^T with A na x k and B nb x k (ld k);
// the setting member leaves Y = 0 when k <= 0.
void densekern_subabt(double *Y, const double *A, const double *B, int32_t nb, int32_t k, int32_t na);
void densekern_addabt(double *Y, const double *A, const double *B, int32_t nb, int32_t k, int32_t na);
void densekern_setabt(double *Y, const double *A, const double *B, int32_t nb, int32_t k, int32_t na);
void densekern_subabt56full(double *Y, const double *A, const double *B);
void densekern_setabt56(double *Y, const double *A, const double *B);

// Y(i, j) += (accabt) or = (movabt) A_i.B_j for i < m, j < n; A is m x k and
// B n x k with even-padded rows (a row starts every k + k mod 2 values), Y has
// leading dimension ldc. The setting members leave Y = 0 when k <= 0.
void densekern_accabt(double *Y, const double *B, const double *A, int32_t m, int32_t k, int32_t n, int32_t ldc);
void densekern_accabt56(double *Y, const double *B, const double *A, int32_t ldc);
void densekern_accabt56k(double *Y, const double *B, const double *A, int32_t k, int32_t ldc);
void densekern_movabt(double *Y, const double *B, const double *A, int32_t m, int32_t k, int32_t n, int32_t ldc);
void densekern_movabt56(double *Y, const double *B, const double *A, int32_t ldc);
void densekern_movabt56k(double *Y, const double *B, const double *A, int32_t k, int32_t ldc);
