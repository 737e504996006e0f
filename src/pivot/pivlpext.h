// Basis heads of basis identification: one purifhead entry per basis
// position naming the column that covers it.
#pragma once
#include <cstdint>

enum : int32_t {
  PURIF_CON = 0,  // the activity of constraint index (column -e_index)
  PURIF_VAR = 1,  // variable index (column index of A)
  PURIF_ART = 2   // the artificial of row index (column +e_index)
};

struct purifhead {
  int32_t kind;
  int32_t index;
};

// Exchanges the entries at positions a and b.
void pivlpext_swaphead(int32_t a, int32_t b, purifhead *head);

struct sysenv;
struct spmat;
struct ludat;

// Loads the basis into the LU and factors it, growing the storage on
// overflow (at most eight attempts). Direct form when iinv is NULL: head
// positions 0..count-1 are LU columns. Permuted form: LU column k holds head
// position iinv[k] for k < dim, row r is LU row inew[r], rows with
// inew[r] >= dim are left out. Artificials are loaded only when loadart is
// set. Answers the LU code (0, 13 poor but complete, 12/21 storage full, ...).
int32_t pivlpext_factor(sysenv *sys, int32_t count, int32_t dim, const int32_t *iinv, const int32_t *inew,
                        const spmat *acol, int32_t loadart, const purifhead *head, ludat *lu, int64_t isize,
                        int32_t *iwork, int64_t dsize, double *dwork);

// Replaces the positions without a pivot by artificials of the rows without
// one; the leaving entries become SUPBAS with their basic value written out.
// Returns the number inserted.
int32_t pivlpext_insertart(sysenv *sys, int32_t print, ludat *lu, int32_t count, int32_t dim, int32_t n,
                           const int32_t *iinv, const int32_t *inew, int32_t flag, purifhead *head, int32_t *oskc,
                           int32_t *oskx, double *xc, double *xx, double *xb, double *yb, int64_t isize,
                           int32_t *iwork);

// The status of a factor answer: 0 for a complete factor (13, poor but
// complete, included), 1 out of memory, 6 stopped by the LU callback and 10
// for anything else (storage full, 12 or 21, included): no answer of the LU
// ends the process.
int32_t pivlpext_lustatus(int32_t code);

// Factors with artificial insertion, retrying once when the factor is not
// complete. Status 0, 1 (out of memory), 6 (stopped by the LU callback) or
// 10 (no complete factor: storage full or any other LU answer).
int32_t pivlpext_refactor(sysenv *sys, int32_t print, int32_t count, int32_t dim, int32_t n, const int32_t *iinv,
                          const int32_t *inew, const spmat *acol, purifhead *head, int32_t *oskc, int32_t *oskx,
                          double *xc, double *xx, double *xb, double *yb, int32_t flag, ludat *lu, int32_t *nart,
                          int64_t isize, int32_t *iwork, int64_t dsize, double *dwork);

// Reacts to the LU's answer after an update: 0 passes, 12/21/13/14/23
// refactor (after growing the storage for 12/21), anything else is fatal.
int32_t pivlpext_handleluresp(sysenv *sys, int32_t print, int32_t count, int32_t dim, int32_t n,
                              const int32_t *iinv, const int32_t *inew, const spmat *acol, purifhead *head,
                              int32_t *oskc, int32_t *oskx, double *xc, double *xx, double *xb, double *yb,
                              int32_t flag, ludat *lu, int32_t code, int32_t *refactored, int32_t *nart,
                              int64_t isize, int32_t *iwork, int64_t dsize, double *dwork);

// One refinement of the basic values of A xx - xc + artificials = 0 (or = blc
// when xc is not given): B d = r, xb += d, scattered into xc and xx.
int32_t pivlpext_refineprimal(sysenv *sys, int32_t m, int32_t n, const spmat *acol, const spmat *arow,
                              const int32_t *bkc, const double *blc, const double *buc, const purifhead *head,
                              double *xc, double *xx, double *xb, ludat *lu, int64_t dsize, double *dwork);

// Up to maxpass dual refinement passes without constraint costs; stops once
// the largest basic reduced cost is at most max(1, max |c_j| of the basic
// variables) times tol and returns that bound; *wmax gets the largest basic
// reduced cost of the last pass.
double pivlpext_refinedualiter(double tol, int32_t maxpass, sysenv *sys, int32_t m, const spmat *acol,
                               const double *c, const purifhead *head, double *y, ludat *lu, double *wmax,
                               int64_t dsize, double *dwork);

// Factors the first count head positions (lu may be absent: then one is
// made and destroyed here) and fills positions count..m-1 with artificials
// of the rows they leave uncovered. 0, 1 (out of memory), 12 (no factor:
// storage or any other LU answer) or 26 (the given columns are singular).
int32_t pivlpext_completebasis(sysenv *sys, int32_t m, int32_t count, const spmat *acol, purifhead *head, ludat *lu,
                               int64_t isize, int32_t *iwork, int64_t dsize, double *dwork);

// Writes the basis matrix as text: the dimension, the number of entries, then
// row, basis position and value per entry (constraints -1, artificials 1).
// With inew the rows are written by place and only those inside dim. Returns
// 0, or 1 when the file cannot be written.
int32_t pivlpext_writebasis(const char *path, int32_t m, int32_t dim, const int32_t *inew, const spmat *acol,
                            const purifhead *head);

// One dual refinement: w = basic reduced costs; when max|w| > tol, solves
// B^T z = w and y += z. Returns max|w| before the correction.
double pivlpext_refinedual(double tol, sysenv *sys, int32_t m, int32_t n, const spmat *acol, const double *cc,
                           const double *c, const purifhead *head, double *y, ludat *lu, int64_t dsize,
                           double *dwork);

// Indexed max-heap on caller arrays: pos[e] is e's place (-1 outside),
// heap[p] the element at place p, key[e] its key, size held by the caller.
// Makes heap[0..count-1] a heap (pushed in place order).
void posheap_build(int32_t count, int32_t *pos, int32_t *heap, const int32_t *key);
// The element must stand at place *size of heap.
void posheap_push(int32_t *size, int32_t *pos, int32_t *heap, const int32_t *key, int32_t e);
// 1, or 0 when e is not in the heap.
int32_t posheap_setkey(int32_t size, int32_t *pos, int32_t *heap, int32_t *key, int32_t newkey, int32_t e);
// 1 when removed, 0 when e was not in the heap.
int32_t posheap_remove(int32_t *size, int32_t *pos, int32_t *heap, int32_t *key, int32_t e);
