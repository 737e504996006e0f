// The dense LDL object: factors and solves with a small dense symmetric
// matrix S = L*D*L^T (L unit lower triangular, D diagonal), given as its
// diagonal and its strict lower part packed by columns: column i holds
// L(i+1 .. n-1, i), n-1-i values, and starts at i(n-1) - i(i-1)/2.
//
// deldl_factor factors in place with the object's dense block work record,
// taking every pivot as it comes (no interchanges). Its pivot function accepts
// a pivot whose magnitude is above 1e-14 times the largest |diagonal value| of
// the matrix as given, and rejects any other (also NaN): the factorization
// then stops with status 2. The order of the columns (non-negative weights
// first, then negative) is the caller's; the quasi-definite matrices it forms
// factor without interchanges. Status 3 is not produced.
#pragma once
#include <cstdint>

struct sysenv;
struct mathenv;
struct threading;
struct denseldl;

struct deldl {
  sysenv *sys;
  const mathenv *T;  // kernel table
  threading *pool;   // NULL: one thread
  denseldl *work;    // dense block work record of the object's capacity
};

// NULL when memory runs out (nothing is left allocated). The int32 before the
// capacity is not used.
deldl *deldl_create(sysenv *sys, const mathenv *T, threading *pool, int32_t unused, int32_t capacity);
void deldl_destroy(deldl **obj);

// Factors the n x n matrix (n <= the capacity): diag in: its diagonal, out: D;
// lower in: its packed strict lower part, out: L. numpos is the number of
// leading columns of non-negative weight. A slice of n doubles is taken from
// the caller's work buffer (used of capacity doubles in use). Status 0, or 2
// for a rejected pivot.
int32_t deldl_factor(deldl *obj, int32_t unused, int32_t n, double *diag, double *lower, int32_t numpos, int64_t used,
                     int64_t capacity, double *work);
// L*y = x, L^T*y = x and y = D^-1 x, all in place; status 0.
int32_t deldl_packedsolvel(const deldl *obj, int32_t n, const double *lower, double *x);
int32_t deldl_packedsolvelt(const deldl *obj, int32_t n, const double *lower, double *x);
int32_t deldl_packedsolved(const deldl *obj, int32_t n, const double *diag, double *x);
