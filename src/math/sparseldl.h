// Sparse symmetric LDL^T factorization P A P' = L D L' with L unit lower
// triangular, stored by supernodes, and D diagonal: the object, its symbolic
// analysis, the numeric factorization on the thread pool and the solves.
//
// Layout of supernode s of width w = ptr[s+1] - ptr[s] and first-column
// count c: its row list holds first its own columns ptr[s]+1 .. ptr[s+1]-1,
// then the rows below its diagonal block, ascending; column ptr[s]+k has the
// rows rowlist[k .. c) (c - k entries) and its values start at the
// supernode's value offset + k c - k(k-1)/2.
//
// Patterns are given by columns: int32 lengths, int64 starts, int32 rows.
// Statuses: 0 success, 1 out of memory, 2 a rejected pivot (numeric
// factorization), 3 the numeric phase refused the structure; an event
// function's non-zero answer becomes the status of the operation.
#pragma once
#include <cstdint>

#include "cpub/bigint.h"

struct sysenv;
struct mathenv;
struct threading;
struct bufstack;
struct nfac;

// Event codes.
enum : int32_t {
  SPARSELDL_EV_ORDERBEGIN = 0,
  SPARSELDL_EV_ORDERRUN = 1,
  SPARSELDL_EV_ORDERDONE = 3,
  SPARSELDL_EV_NOTACCEPTED = 4,
  SPARSELDL_EV_NOTACCEPTEDFAIL = 6,
  SPARSELDL_EV_ORDEREND = 7,
  SPARSELDL_EV_FACTORBEGIN = 8,
  SPARSELDL_EV_FACTOREND = 10,
};

struct sparseldl;

// (user data, event code, status word, extra argument).
typedef void (*sparseldl_eventfunc)(void *data, int32_t code, int32_t *status, double extra);

struct ldlfactor {
  double *diag;
  int32_t nsuper;
  int32_t *supercount;   // first-column counts
  int32_t *superptr;     // nsuper + 1 column pointers
  int64_t *superrowoff;  // where each supernode's row list starts
  int64_t *supervaloff;  // where each supernode's values start
  int32_t *colsuper;     // supernode of each column
  int32_t *rows;
  double *L;
  int64_t lsize;  // values in L
};

// The operation table, in slot order.
struct sparseldl_ops {
  int32_t (*symbolic)(sparseldl *obj, const int32_t *lengths, const int64_t *starts, const int32_t *rows,
                      int32_t *nsuper, int32_t *supercount, int32_t *superptr, int64_t *nnzl, bigint *flops);
  int32_t (*analyze)(sparseldl *obj, int32_t *lengths, int64_t *starts, int32_t *rows);
  int32_t (*getdiag)(sparseldl *obj, double **D);
  int32_t (*getfactor)(sparseldl *obj, int32_t *nsuper, int32_t **colsuper, int32_t **supercount,
                       int32_t **superptr, int64_t **rowoff, int64_t **valoff, int32_t **rows, double **L);
  void (*reach)(sparseldl *obj, int32_t count, const int32_t *idx, int64_t *flops, int32_t *rcount, int32_t *result,
                int64_t resultcap, int32_t *stack, int64_t stackcap, int32_t *marks);
  void (*reachpath)(sparseldl *obj, int32_t count, const int32_t *idx, int64_t *flops, int32_t *rcount,
                    int32_t *result, int64_t resultcap, int32_t *stack, int64_t stackcap, int32_t *marks);
  int32_t (*factor)(sparseldl *obj, void *unused);
  int32_t (*solvel)(sparseldl *obj, double *x, int64_t used, int64_t capacity, double *work);
  int32_t (*solved)(sparseldl *obj, double *x);
  int32_t (*solvelt)(sparseldl *obj, double *x);
  int32_t (*solvelmulti)(sparseldl *obj, int32_t m, double **x, int64_t used, int64_t capacity, double *work);
  void *empty11, *empty12, *empty13;
  int32_t (*solvelsub)(sparseldl *obj, int32_t count, const int32_t *cols, double *x);
  int32_t (*solvelsubmulti)(sparseldl *obj, int32_t m, int32_t count, const int32_t *cols, double *X);
  int32_t (*dumpperm)(sparseldl *obj, const char *name);
  void *empty17;
  int32_t (*dumpl)(sparseldl *obj, const char *name);
  void *empty19;
};

struct sparseldl {
  sysenv *sys;
  const mathenv *T;
  threading *pool;
  int32_t nthreads;
  char *name;
  int32_t n;
  int32_t ordermode;
  double dparam[5];
  int64_t iparam[1];
  int32_t *perm;     // perm[new position] = unpermuted index
  int32_t *invperm;  // invperm[unpermuted index] = new position
  ldlfactor *factor;
  void (*release)(sparseldl *obj);
  void *eventdata;
  sparseldl_eventfunc event;
  bigint counter[5];
  int32_t istat[3];
  int64_t lstat[4];
  double timer[4];
  bufstack *stack;
  nfac *numeric;
  int32_t *colcount;
  int64_t *colrowoff;
  int64_t *colvaloff;
  sparseldl_ops ops;
};

// Returns NULL without doing anything when *status is non-zero; otherwise the
// object (also when partly built: *status is then 1, or 3), which the caller
// destroys. parallel set: the pool's threads (at most 128 are used), else 1.
sparseldl *sparseldl_create(sysenv *sys, const mathenv *T, threading *pool, int32_t parallel, int32_t n,
                            int32_t *status);
void sparseldl_destroy(sparseldl **obj);
void sparseldl_release(sparseldl *obj);

void sparseldl_seteventfunc(sparseldl *obj, void *data, sparseldl_eventfunc fn);
int32_t sparseldl_setname(sparseldl *obj, const char *name);
int32_t sparseldl_setordermode(sparseldl *obj, int32_t mode);
void sparseldl_setdparam(sparseldl *obj, int32_t k, double value);
double sparseldl_getdparam(const sparseldl *obj, int32_t k);
void sparseldl_setiparam(sparseldl *obj, int32_t k, int64_t value);
int64_t sparseldl_getiparam(const sparseldl *obj, int32_t k);
int32_t sparseldl_setperm(sparseldl *obj, const int32_t *perm);
int32_t *sparseldl_getperm(sparseldl *obj);
int32_t *sparseldl_getinvperm(sparseldl *obj);
bigint *sparseldl_getcounter(sparseldl *obj, int32_t k);
int32_t sparseldl_getistat(const sparseldl *obj, int32_t k);
int64_t sparseldl_getlstat(const sparseldl *obj, int32_t k);
double *sparseldl_gettimer(sparseldl *obj, int32_t k);

// The pivot rule lent to the numeric phase: *p is the accumulated update of
// the pivot of column j; stores the pivot and returns 1, or 0 to reject it.
int32_t sparseldl_pivot(double *p, int32_t j, void *obj);

int32_t sparseldl_dumpperm(sparseldl *obj, const char *name);
int32_t sparseldl_dumpl(sparseldl *obj, const char *name);

// Symbolic analysis.
int32_t sparseldl_symbolic(sparseldl *obj, const int32_t *lengths, const int64_t *starts, const int32_t *rows,
                           int32_t *nsuper, int32_t *supercount, int32_t *superptr, int64_t *nnzl, bigint *flops);
int32_t sparseldl_symbfact(sysenv *sys, int32_t n, const int32_t *lengths, const int64_t *starts, const int32_t *rows,
                           int32_t *nsuper, int32_t *superptr, int32_t *supercount, int32_t *rowlists,
                           int64_t *rowtotal, int64_t *nnzl, bigint *flops);
int32_t sparseldl_permsymbolic(sysenv *sys, sparseldl *obj, ldlfactor *f, int32_t *lengths, int64_t *starts,
                               int32_t *rows, int32_t n, const int32_t *map, int64_t *nnzl, int64_t *rowtotal);
int32_t sparseldl_analyze(sparseldl *obj, int32_t *lengths, int64_t *starts, int32_t *rows);
int32_t sparseldl_order(sparseldl *obj, const int32_t *lengths, const int64_t *starts, const int32_t *rows);

// Factor access and solves (vectors in the permuted numbering).
int32_t sparseldl_colcount(const sparseldl *obj, int32_t j);
int64_t sparseldl_colrowbeg(const sparseldl *obj, int32_t j);
int64_t sparseldl_colvalbeg(const sparseldl *obj, int32_t j);
int32_t sparseldl_getdiag(sparseldl *obj, double **D);
int32_t sparseldl_getfactor(sparseldl *obj, int32_t *nsuper, int32_t **colsuper, int32_t **supercount,
                            int32_t **superptr, int64_t **rowoff, int64_t **valoff, int32_t **rows, double **L);
void sparseldl_reach(sparseldl *obj, int32_t count, const int32_t *idx, int64_t *flops, int32_t *rcount,
                     int32_t *result, int64_t resultcap, int32_t *stack, int64_t stackcap, int32_t *marks);
void sparseldl_reachpath(sparseldl *obj, int32_t count, const int32_t *idx, int64_t *flops, int32_t *rcount,
                         int32_t *result, int64_t resultcap, int32_t *stack, int64_t stackcap, int32_t *marks);
int32_t sparseldl_factor(sparseldl *obj, void *unused);
int32_t sparseldl_solvel(sparseldl *obj, double *x, int64_t used, int64_t capacity, double *work);
int32_t sparseldl_solved(sparseldl *obj, double *x);
int32_t sparseldl_solvelt(sparseldl *obj, double *x);
int32_t sparseldl_solvelmulti(sparseldl *obj, int32_t m, double **x, int64_t used, int64_t capacity, double *work);
void sparseldl_solvelmultijob(int32_t worker, int32_t first, int32_t end, void *data);
int32_t sparseldl_solvelsub(sparseldl *obj, int32_t count, const int32_t *cols, double *x);
int32_t sparseldl_solvelsubmulti(sparseldl *obj, int32_t m, int32_t count, const int32_t *cols, double *X);
