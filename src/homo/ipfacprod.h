// Products of the interior-point factorization object with A and A':
// y <- beta y + alpha A x and y <- beta y + alpha A' x on blocks of vectors
// (vector j of a block starts at first + j * stride). The work is split over
// the object's product tasks (F->numparts, with the row ranges F->rowparts
// and the column ranges F->colparts): every task writes only its own range of
// each output vector, so the tasks need no lock and no scratch of their own.
//
// A reaches the products as two spmat copies: column-wise (n vectors over
// the rows) and row-wise (m vectors over the columns). Inside one dot product
// the entries are summed in storage order into a sum that starts at 0; the
// sum times alpha is added to the beta-scaled output entry.
#pragma once
#include <cstdint>

struct ipfac;
struct mathenv;
struct spmat;

// Shared read-only block of ipfac_dottask: y[i] <- (vector i . x) alpha +
// beta y[i] for the vectors i of task t.
struct ipfac_dotblock {
  const mathenv *math;
  const int32_t *bound;  // task t covers vectors bound[t] .. bound[t + 1] - 1
  const int64_t *beg;
  const int64_t *end;
  const int32_t *sub;
  const double *val;
  double alpha;
  const double *x;
  double beta;
  double *y;
};

// Shared read-only block of the A x task bodies over the row-wise copy.
struct ipfac_axblock {
  const mathenv *math;
  const int32_t *bound;
  const int64_t *beg;
  const int64_t *end;
  const int32_t *sub;
  const double *val;
  int32_t k;
  double alpha;
  const double *x;  // the input block, or its interleaved copy
  int32_t ldx;      // 2 or 3 for the interleaved copy
  double beta;
  double *y;
  int32_t ldy;
};

// Task bodies for parallel_forint (data: the block above).
void ipfac_dottask(int32_t t, void *data);
void ipfac_axtask(int32_t t, void *data);    // k vectors in place, one after the other
void ipfac_axtask2i(int32_t t, void *data);  // two vectors, input interleaved as pairs
void ipfac_axtask3i(int32_t t, void *data);  // three vectors, input interleaved as triples
void ipfac_axtask2(int32_t t, void *data);   // two vectors in place at the input stride
void ipfac_axtask3(int32_t t, void *data);   // three vectors in place at the input stride

// Slot 15: y_j <- beta y_j + alpha A x_j for j < k (x_j of length n, y_j of
// length m). acol may be NULL; with more than one worker task it is not read.
// 0, or 1 when the buffer pool has no scratch for two or three vectors (the
// outputs are then unchanged).
int32_t ipfac_ax(ipfac *F, spmat *acol, spmat *arow, int32_t k, const double *x, int32_t ldx, double alpha, double beta,
                 double *y, int32_t ldy);
// Slot 16: y_j <- beta y_j + alpha A' x_j for j < k (x_j of length m, y_j of
// length n). Always 0.
int32_t ipfac_aty(ipfac *F, spmat *acol, int32_t k, const double *x, int32_t ldx, double *y, int32_t ldy, double alpha,
                  double beta);
// Slot 14: the product with A for k vectors given by their addresses.
void ipfac_axlist(ipfac *F, spmat *arow, int32_t k, const double *const *x, double *const *y, double alpha,
                  double beta);
