// Dense block LDL^T factorization of the first m columns of a symmetric n x n
// matrix given as its n x m lower trapezoid: a(i, j) = sum over k <= j of
// L(i, k) D(k) L(j, k) for i >= j, j < m, with L unit lower triangular. The
// trailing (n - m) x (n - m) part is neither stored nor updated. Pivots are
// taken in place, without interchanges; a caller's pivot function sees every
// fully updated pivot just before it is used and may replace it or stop.
//
// Layouts: d holds m diagonal values (on entry the matrix's, on return D); a
// holds the strict lower trapezoid column-packed: column j keeps rows
// j+1 .. n-1 (n-1-j values) and starts at j(n-1) - j(j-1)/2. On return it
// holds L below the diagonal in the same layout.
//
// Small problems (m <= 2, or n and m at most 56) run column by column. Larger
// ones run in blocks of 56 columns: each block's diagonal part is factored
// column by column on the calling thread, the rows below are solved against
// it in parallel row chunks, and the later block columns are updated in
// parallel, the off-diagonal updates through the kernel table's product.
#pragma once
#include <cstdint>

struct sysenv;
struct mathenv;
struct threading;

// The pivot function: (address of the pivot, column index + offset, user
// data). It may store a new pivot; non-zero means go on, 0 means stop.
typedef int32_t (*denseldl_pivotfunc)(double *pivot, int32_t column, void *data);

// Work record: one aligned block of 113 w + 57 doubles serves every
// factorization of at most w rows, one at a time.
struct denseldl {
  sysenv *sys;
  const mathenv *T;  // kernel table: slots statusinit, statusget and dgemm
  int32_t blocksize;       // b, always 56
  int32_t capacity;        // w, the largest row count n served
  double *base;            // first 16-byte-aligned double of the block
  void *block;             // the block as allocated; NULL when there is none
  double *panel;           // 56 w doubles: W = L*D of the rows below the block, and conversion scratch
  int64_t panellen;
  double *invpiv;          // 57 doubles: 1/D of the current block
  int64_t invpivlen;
  double *final;           // 57 w doubles: the last block column while it is factored
  int64_t finallen;
};

// Makes a work record of capacity w. Returns 0, or 1 when memory runs out:
// *work is then NULL when the record itself failed, or a record without a
// block, which the caller destroys.
int32_t denseldl_create(sysenv *sys, const mathenv *T, denseldl **work, int32_t capacity);
void denseldl_destroy(denseldl **work);

// Factors in place; n <= the capacity, n >= m. The pool serves when
// nthreads >= 2; pivot may be NULL (every pivot taken as computed); offset is
// added to the column index handed to it; reserved is ignored. Returns 1 when
// all m pivots were taken, 0 when the pivot function answered 0 (D before that
// column is final, the rest of d and a undefined).
int32_t denseldl_factor(denseldl *work, threading *pool, int32_t n, int32_t m, double *d, double *a, int32_t nthreads,
                        denseldl_pivotfunc pivot, void *pivotdata, int32_t reserved, int32_t offset);

// Developer timing (printed to standard output): denseldl_time factors the
// first m columns of v*v^T (random v) until 1e10 flops are done, with
// denseldl_testpivot; denseldl_timeall runs it for n = 1 .. 49, m = 1 .. n.
void denseldl_timeall(threading *pool, sysenv *sys, const mathenv *T, int32_t threads);
void denseldl_time(threading *pool, sysenv *sys, const mathenv *T, int32_t threads, int32_t n, int32_t m);
// The pivot function of denseldl_time: data points to a record whose first
// field is the array of reference values.
int32_t denseldl_testpivot(double *pivot, int32_t j, void *data);
