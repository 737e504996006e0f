// Linearly dependent rows among a chosen set of rows of a sparse matrix A
// (m rows, n columns): a crash covers the examined rows with columns of A,
// the basis of [A, -I] is factorized, and every examined row whose slack
// stays basic is probed by a transposed solve: either it is proved dependent
// (every nonbasic column is orthogonal to the row of the inverse within
// tolerance) or a nonbasic column replaces its slack by a basis update.
//
// Row marks conmark: 0 examined, 1 set aside (changed during the run, 0 or 1
// again on return). Statuses: 0, 1 memory, 6 the factorization was stopped by
// the callback, 10 a completion or a conditioning refactorization failed, 12
// creating the LU failed otherwise, 23 another factorization failure, 26 a
// singular basis not to be completed (lindep_refactor), 30 the store stayed
// too small, 32 a work limit; otherwise the callback's own answer.
#pragma once
#include <cstdint>

#include "cpub/bigint.h"

struct sysenv;
struct spmat;
struct stkbuf;
struct ludat;

struct lindepparam {
  int32_t log;
  double tolaij;
  double tolcrash;
  double tolabsdep;
  double tolreldep;
  int32_t wrkabs;
  int32_t wrkrel;
};

struct lindepstat {
  int32_t nprobe;
  bigint work;
};

// Progress callback: code 0 at the start, 1 during the work, 2 at the end;
// a nonzero answer stops.
typedef int32_t (*lindep_callback)(void *cbdata, int32_t code);

void lindep_setdefaults(lindepparam *param);
// Stack-buffer bytes one detection takes.
void lindep_worksize(int32_t m, int32_t n, int64_t *size);
// acolt: A by rows; acol: A by columns. bv (optional): for each dependent
// row, the right-hand side the other rows imply.
int32_t lindep(sysenv *env, const lindepparam *param, lindepstat *stat, int32_t m, int32_t n, const spmat *acolt,
               const spmat *acol, const double *rhs, int32_t *conmark, int32_t *basis, int32_t *ndep,
               int32_t *deplist, double *bv, void *cbdata, lindep_callback cb, stkbuf *buf);
// Factorizes the basis list; with complete, a rank-deficient basis is
// completed with unit columns (nart of them).
int32_t lindep_refactor(sysenv *env, int32_t loglevel, int32_t inclart, int32_t complete, int32_t m, int32_t n,
                        const spmat *acol, const int32_t *conmark, const int32_t *basis, ludat *lu, int32_t *nart,
                        stkbuf *buf);
// A pseudo-random step that nothing in the library calls.
double lindep_randomstep(int32_t *s1, double *s2);
