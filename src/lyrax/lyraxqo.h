// Quadratic coefficient matrices: the factor record that decides whether a
// sparse symmetric matrix Q (triplets) is positive semidefinite within a
// tolerance and, when it is, holds a sparse factor F with x'Qx equal to the
// sum over its columns k of (F_k'x)^2.
#pragma once
#include <cstdint>

#include "lyrax/lyraxrec.h"
#include "math/spchol.h"

// The factor record. Column k belongs to variable colvar[k] and holds the
// entries rowidx/values[colstart[k] .. colstart[k + 1]); its diagonal entry
// comes first unless dropped. Columns follow the elimination order.
struct lyraxqofac {
  lyraxtask *task;
  spchol *chol;       // one thread, order = dimension
  int32_t dim;        // largest order a factored matrix may have
  int64_t tripcap;    // largest triplet count
  int32_t columns;    // factor columns of the last factorization
  int32_t *colvar;    // dim
  int64_t *colstart;  // dim + 1
  int64_t faccap;     // entries rowidx and values hold
  int32_t *rowidx;
  double *values;
};

// Creates an empty record; LRX_RES_ERR_SPACE (reported) when memory runs out.
int32_t lyraxqo_faccreate(lyraxtask *task, int32_t dimension, int64_t tripcap, lyraxqofac **out);
// Destroys the record and sets *rec to NULL; NULL is accepted.
void lyraxqo_facdestroy(lyraxtask *task, lyraxqofac **rec);
// Factors the n x n matrix of nnz triplets (either triangle, no mirrored or
// repeated pairs). psd is 1 when Q was found positive semidefinite within tol
// and its factor stored (entries at most droptol in magnitude left out);
// perturbation is the largest amount added to a diagonal entry. Returns a
// response code (only LRX_RES_ERR_SPACE can occur).
int32_t lyraxqo_factorize(lyraxqofac *rec, int32_t n, int64_t nnz, const int32_t *subi, const int32_t *subj,
                          const double *val, double tol, double droptol, int32_t *psd, double *perturbation);
// The stored factor, by reference; valid until the next factorization.
void lyraxqo_facget(lyraxqofac *rec, int32_t *columns, const int32_t **colvar, const int64_t **colstart,
                    const int32_t **rowidx, const double **values);
