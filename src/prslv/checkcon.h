// The constraint pass of presolve: every queued constraint is classified by
// its active entries and activity bounds (empty, singleton, out of reach,
// redundant side, forcing, equality doubleton) and handed to the primitive
// that performs and records the reduction.
#pragma once
#include <cstdint>

#include "prslv/prslv.h"

struct stkbuf;

int32_t checkcon_conpass(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt,
                         int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz, int32_t *ncilax,
                         int32_t *nciuax, double *lax, double *uax, prslvlist *lists, stkbuf *buf);
// The first entry of constraint i whose variable is not fixed (fatal when there is none).
void checkcon_singletonentry(prslv *obj, const spmat *acolt, int32_t i, int32_t *j, double *a);
// A step that does nothing, kept at its place in the pass loop.
int32_t checkcon_nullstep(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt,
                          int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz,
                          int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, prslvlist *lists, stkbuf *buf);

// ---------------------------------------------------------------- column-singleton dual step
// The column singleton j (entry a in constraint i) bounds the dual of i: the tightest bound is kept
// in the dual bounds of i, dominated singletons are fixed, crossing bounds prove dual
// infeasibility, and a slack whose reduced cost has a sign fixes a side. *changed is 1 when the
// dual bound was tightened or the constraint made an equality.
int32_t checkcon_singletondual(const char *file, int32_t line, const prslvpar *par, prslv *obj, prslvsol *sol,
                               prslvstat *stat, double a, const spmat *acolt, int32_t *conislinear,
                               int32_t *varislinear, int32_t *connz, int32_t *varnz, int32_t *ncilax, int32_t *nciuax,
                               double *lax, double *uax, int32_t *gly, int32_t *guy, double *bly, double *buy,
                               double *aly, double *auy, int32_t *changed, int32_t i, int32_t j, prslvlist *lists);
// All column singletons of constraint i.
int32_t checkcon_consingletoncols(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt,
                                  int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz,
                                  int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, int32_t i,
                                  prslvlist *lists, stkbuf *buf);

// ---------------------------------------------------------------- implied bounds and relaxation
// The tightest bound that one linear constraint side implies for every variable: lowsrc/upsrc hold
// i for the lower side of constraint i, m + i for its upper side, 2 (m + n) for none.
void checkcon_impliedbounds(const prslvpar *par, const prslv *obj, const spmat *acolt, const int32_t *conislinear,
                            const int32_t *varislinear, const int32_t *connz, const int32_t *varnz,
                            const int32_t *ncilax, const int32_t *nciuax, const double *lax, const double *uax,
                            int32_t *lowsrc, int32_t *upsrc, double *impllo, double *implup);
// "Relaxing": redundant sides under the implied bounds, implied-free column singletons and, in
// phase two, variable bounds that the constraints imply. *count: removals and relaxations made.
int32_t checkcon_relaxing(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt,
                          int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz,
                          int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, int32_t phasetwo,
                          int32_t *count, prslvlist *lists, stkbuf *buf);
// "Simple relax": a ranged variable loses one bound that one constraint implies.
int32_t checkcon_simplerelax(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt,
                             int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz,
                             int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, prslvlist *lists);

// The equality doubleton of constraint i: the first entry whose variable f is a linear column
// singleton that is not free, and the last other entry whose variable e is not fixed. 0 when
// there is no such f.
int32_t checkcon_doubletonpair(prslv *obj, const spmat *acolt, const int32_t *varislinear, const int32_t *varnz,
                               int32_t i, int32_t *e, int32_t *f, double *aie, double *aif);
