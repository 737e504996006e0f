// Postsolve: a solution of the reduced problem mapped back to the problem as
// it was handed to presolve, by replaying the reduction stack from the newest
// record to the oldest. Each handler undoes one record on the solution and
// restores, in work copies of the problem data, what the reduction changed,
// so that older records see the problem as it was when they were pushed.
// Terms from bounds and sides are scaled by ptau and terms from the objective
// by dtau, both 0 or 1 by the solution status, so that a certificate is
// postsolved as a solution of the homogeneous problem.
#pragma once
#include <cstdint>

#include "prslv/prslv.h"

// The work copies of the problem data and the two factors.
struct postsolvwork {
  int32_t *bkc, *bkx;
  double *blc, *buc, *cc, *blx, *bux, *cx;
  double ptau, dtau;
};

// Takes the work copies from the object's pool and fills them, chooses ptau and dtau by the
// internal solution status and rewinds the stack: 0, 1 when the pool has no room, 24 for a
// status that has no postsolve (nothing copied then).
int32_t prslv_postsetup(prslv *obj, int32_t solsta, postsolvwork *w);
void prslv_postfree(prslv *obj, postsolvwork *w);
// The data saved when presolve started back in the object; the stack emptied.
void unreduce_restore(const prslvpar *par, prslv *obj);

// 0 when every record was undone; 1 out of memory; 24 for a record kind without postsolve, an
// inconsistent record or a state handed in that postsolve cannot take; the replay stops there.
// snx may be NULL.
int32_t postsolv_postsolve(const prslvpar *par, prslv *obj, prslvstat *stat, int32_t prosta, int32_t solsta,
                           int32_t *skc, int32_t *skx, double *xc, double *xx, double *y, double *slc, double *suc,
                           double *slx, double *sux, double *snx);
// The same replay for a basic solution of the reduced problem: the handlers choose the keys of
// the rows and columns each record brings back so that the keys again form a basis, and the
// values and duals follow. A cone record, or a state that cannot come from a basis, returns 24.
int32_t postsolv_postsolvebasis(const prslvpar *par, prslv *obj, prslvstat *stat, int32_t prosta, int32_t solsta,
                                int32_t *skc, int32_t *skx, double *xc, double *xx, double *y, double *slc,
                                double *suc, double *slx, double *sux);
