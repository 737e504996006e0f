// The basis manager of a simplex problem: the basis list (item per basis
// position), the LU factor of that basis, a copy of the structural basis
// columns as they were when the factor was last known good, and optionally
// saved values of the basic items for a hot start.
//
// Items of a problem with numcon constraints and numvar variables: k <
// numcon the slack of constraint k (column -e_k), numcon + j variable j
// (column j of A); anything else is not a valid item.
//
// Statuses: 1 allocation failed while growing; 20 more basic items than
// maxdim without allowdemote; 23 setting the LU dimension failed; 26 the
// refactorization of the verification failed or its rank was not nbasis.
#pragma once
#include <cstdint>

struct sysenv;
struct spmat;
struct ludat;
struct simparam;

struct bsimplex {
  sysenv *env;
  int32_t maxdim;
  int32_t nbasis;
  int32_t *basis;
  int32_t colcap;
  int32_t *colbeg;
  int32_t *colidx;
  double *colval;
  ludat *lu;
  int32_t worklimit;
  int32_t xbsaved;
  int32_t xbstate;
  double *xb;
  // The scaling factors of the last hot start and the data they came from
  // (the driver's; freed with the manager).
  struct usimplex_scalememo *scalememo;
};

bsimplex *bsimplex_create(sysenv *env, const simparam *par, int32_t m);
void bsimplex_destroy(bsimplex **pbs);

// iwork: numcon + numvar ints, zero in and out; dwork: numcon doubles.
int32_t bsimplex_factor(int32_t deblev, int32_t timing, bsimplex *bs, int32_t lu_verify, int32_t allowdemote,
                        int32_t newdim, int32_t numcon, int32_t numvar, const spmat *a, int32_t *cstat,
                        int32_t *vstat, int32_t *bnumcon, int32_t **basis, ludat **lu, int64_t iworklen,
                        int32_t *iwork, int64_t dworklen, double *dwork);
// 1 when the factor is valid for the list and A; lu_verify >= 2 refactorizes
// otherwise and stores the outcome through status.
int32_t bsimplex_verify(sysenv *env, int32_t deblev, int32_t *status, bsimplex *bs, int32_t numcon, int32_t numvar,
                        int32_t lu_verify, const spmat *a, const int32_t *cstat, const int32_t *vstat,
                        int64_t iworklen, int32_t *iwork, int64_t dworklen, double *dwork);
// After a solve: the list covers numcon positions; with luisok the copy of
// the basic columns is renewed (1 when it cannot be allocated), else the
// factor is invalidated.
int32_t bsimplex_update(int32_t deblev, bsimplex *bs, int32_t numcon, const spmat *a, int32_t luisok);
// 0 when the list matches the status keys; with bnumcon NULL only checks.
int32_t bsimplex_setbasis(sysenv *env, int32_t *status, bsimplex *bs, int32_t numcon, int32_t numvar,
                          int32_t allowdemote, int32_t *bnumcon, const spmat *a, int32_t *cstat, int32_t *vstat,
                          int64_t iworklen, int32_t *iwork, int64_t dworklen, double *dwork);
int32_t bsimplex_remapbasis(bsimplex *bs, int32_t numcon, int32_t numvar, int32_t newnumvar, const int32_t *rowmap,
                            const int32_t *colmap);

void bsimplex_savexb(bsimplex *bs, int32_t state, int32_t numcon, const double *xc, const double *xx);
int32_t bsimplex_restorexb(sysenv *env, bsimplex *bs, int32_t numcon, int32_t numvar, double *xc, double *xx);
void bsimplex_discardxb(bsimplex *bs);
int32_t bsimplex_resizexb(bsimplex *bs, int32_t dim);

int32_t bsimplex_getnumbasis(const bsimplex *bs);
int32_t *bsimplex_getbasis(bsimplex *bs);
ludat *bsimplex_getlu(bsimplex *bs);

// ||B||_1 and ||B^-1||_1 estimates; dwork: 3m doubles. 34 on overflow.
int32_t bsimplex_basiscond(sysenv *env, ludat *lu, int32_t m, const int32_t *basis, const spmat *a, double *nrm,
                           double *nrminv, int64_t dworklen, double *dwork);
int32_t bsimplex_invnormest(ludat *lu, double *nrminv, double *x, int64_t worklen, double *work);
int32_t bsimplex_normest(sysenv *env, int32_t m, const spmat *a, const int32_t *basis, double *nrm, double *y,
                         int64_t worklen, double *w);

int32_t bsimplex_checknonsingular(const char *file, int32_t line, sysenv *env, int32_t check, int32_t numcon,
                                  int32_t numvar, const spmat *a, const int32_t *cstat, const int32_t *vstat,
                                  ludat *lu);
void bsimplex_printbasis(const bsimplex *bs);
