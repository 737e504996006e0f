// Shared simplex services: per-kind statistics and timers, the factorization
// of a basis head with the sizing of the LU store, and the repair of a
// rank-deficient basis by artificials.
//
// Items: i < m is the logical of constraint i (column -e_i, value xc[i]);
// m + j is structural j (column j of A, value xx[j]).
#pragma once
#include <cstdint>

struct sysenv;
struct spmat;
struct ludat;
struct simparam;
struct simstat;

void usimplex_resetstats(sysenv *sys, simstat *stat, int32_t kind, int32_t numcon, int32_t numvar);
void usimplex_timerstart(sysenv *sys, simstat *stat, int32_t kind);
// With timing: adds the time since start to timers[kind][item], returns the total; else 0.
double usimplex_timerstop(sysenv *sys, const simparam *par, simstat *stat, int32_t kind, int32_t item,
                          double start);

// The column source of a basis head {m, n, head, A}.
struct usimplex_basissource {
  int32_t m;
  int32_t n;
  const int32_t *head;
  const spmat *a;
};
void usimplex_basiscollen(void *source, int32_t *lengths);
void usimplex_basiscoldata(void *source, const int32_t *start, int32_t *rows, double *values, int64_t size);

// Work sizes of an m x m factorization: 1 when isize or dsize is short.
int32_t usimplex_luspaceshort(sysenv *sys, int32_t m, int64_t isize, int64_t dsize, int64_t *ineed, int64_t *dneed);
// One factorization of head: 0, 26 (rank below m), 1 (memory), 6 (stopped),
// 23 (another LU failure) or 30 (the store could not be made large enough).
// Short or absent work arrays are allocated for the call.
int32_t usimplex_factorbasis(sysenv *sys, int32_t m, int32_t n, const spmat *a, const int32_t *head, ludat *lu,
                             int64_t isize, int32_t *iwork, int64_t dsize, double *dwork);

// Acts on an LU code: 0 nothing; 19 status 6; 13 or 14 a refactorization
// with the repair; anything else is fatal. The outcome is the state's status.
void usimplex_checklufactor(sysenv *sys, const simparam *par, int32_t kind, simstat *stat, int32_t m, int32_t n,
                            const spmat *a, const void *reserved, const int32_t *bkc, const double *cslack,
                            const double *blc, const double *buc, const int32_t *bkx, const double *c,
                            const double *blx, const double *bux, int32_t *skc, int32_t *skx, double *xc,
                            double *xx, double *y, int32_t *head, double *xb, int32_t resety, int32_t bydual,
                            ludat *lu, int32_t lresp, int32_t *singular, int32_t method, int32_t *nart,
                            int32_t *leaving, int32_t *fixchanged, double *fixact, int64_t isize, int32_t *iwork,
                            int64_t dsize, double *dwork);
void usimplex_repairbasis(sysenv *sys, const simparam *par, int32_t kind, simstat *stat, int32_t m, int32_t n,
                          const spmat *a, const int32_t *bkc, const double *cslack, const double *blc,
                          const double *buc, const int32_t *bkx, const double *c, const double *blx,
                          const double *bux, int32_t *skc, int32_t *skx, double *xc, double *xx, double *y,
                          int32_t *head, double *xb, int32_t resety, int32_t bydual, ludat *lu, int32_t method,
                          int32_t *nart, int32_t *leaving, int32_t *fixchanged, double *fixact, int64_t isize,
                          int32_t *iwork, int64_t dsize, double *dwork);
