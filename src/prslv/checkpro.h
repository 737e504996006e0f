// The pass loop of presolve ("Check problem"): the constraint pass runs
// again and again over the queued constraints and variables until a whole
// sweep changes nothing, a pass fails or infeasibility is proven.
#pragma once
#include <cstdint>

#include "prslv/prslv.h"

struct stkbuf;
struct sysenv;
struct spmat;

int32_t checkpro_passloop(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt,
                          int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz,
                          int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, prslvlist *lists, stkbuf *buf,
                          void *progresshandle, prslv_progressfn progress);

// ---------------------------------------------------------------- activity helpers
// Take out, or add, the contribution of a variable with key bk, bounds lb and ub and coefficient a
// to the activity bounds of constraint i.
void checkpro_delactivity(const prslv *obj, int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, int32_t i,
                          double lb, double ub, double a, int32_t bk);
void checkpro_addactivity(const prslv *obj, int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, int32_t i,
                          double lb, double ub, double a, int32_t bk);

// ---------------------------------------------------------------- entry listers
// Context of the entry listers, filled by the caller.
struct prslventryctx {
  sysenv *sys;
  const int32_t *connz, *varnz, *bkc, *bkx;
  const spmat *acol, *acolt;
};
// which 0: the entries of variable index in acol whose constraint is not free (count varnz);
// which 1: the entries of constraint index in acolt whose variable is not fixed (count connz).
// indices and values may be NULL (the count alone).
void checkpro_listentries(void *context, int32_t which, int32_t index, int64_t *count, int32_t *indices,
                          double *values);
// Constraints only (which must be 1).
void checkpro_listconentries(void *context, int32_t which, int32_t index, int64_t *count, int32_t *indices,
                             double *values);

// ---------------------------------------------------------------- the dual pass
// Scratch bytes of the dual pass and of the passes that run beside it, in 64 bits.
void checkpro_scratchbound(const prslv *obj, int64_t *bytes);
void checkpro_scratchbound2(const prslv *obj, int64_t *bytes);
// "Check dual": dual bounds from slacks and column singletons, dual infeasibility, forcing,
// implied dual bounds and dominated variables.
int32_t checkpro_checkdual(int32_t unused, const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat,
                           const spmat *acolt, int32_t *conislinear, int32_t *varislinear, int32_t *connz,
                           int32_t *varnz, int32_t *ncilax, int32_t *nciuax, double *lax, double *uax,
                           prslvlist *lists, stkbuf *buf);

// ---------------------------------------------------------------- column singletons and empty variables
// One column singleton j whose only active entry is a in constraint i.
int32_t checkpro_colsingleton(double a, const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat,
                              const spmat *acolt, int32_t *conislinear, int32_t *varislinear, int32_t *connz,
                              int32_t *varnz, int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, int32_t i,
                              int32_t j, prslvlist *lists);
// "Check singleton variables": every linear column singleton, smallest index first, and the ones
// its reductions create.
int32_t checkpro_singletonvars(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt,
                               int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz,
                               int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, prslvlist *lists,
                               stkbuf *buf);
// "Check empty variables": every linear variable without live entries goes to the bound its cost
// prefers, or proves the problem dual or primal infeasible.
int32_t checkpro_checkemptyvars(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt,
                                int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz,
                                int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, prslvlist *lists,
                                stkbuf *buf);

// ---------------------------------------------------------------- doubleton variables
// Scratch bytes of "Check doubleton variables", in 64 bits.
void checkpro_scratchdoubleton(const prslv *obj, int64_t *bytes);
// "Check doubleton variables": chains of constraints linked by doubleton variables are merged into
// their roots (record 33); both copies of A follow.
int32_t checkpro_doubletonvars(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt,
                               int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz,
                               int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, prslvlist *lists,
                               stkbuf *buf);

// ---------------------------------------------------------------- the initial check pass
// Column accessor of the block primitives over acol (context: prslventryctx).
void checkpro_columnentries(void *context, int32_t j, int64_t *count, int32_t *cons, double *dense, int32_t *flags);
// "Check initial": one sweep over the constraints with initialize's activity bounds, equality
// doubletons with a column singleton, then the singleton-variable pass.
int32_t checkpro_checkinitial(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt,
                              int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz,
                              int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, prslvlist *lists,
                              stkbuf *buf, void *progresshandle, prslv_progressfn progress);

// The cost test of cone k on its members that are free and in no constraint: all of them at 0
// when the costs make 0 optimal, else the costless ones fixed at 0 and the others merged into one.
int32_t checkpro_conecosts(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, int32_t *conislinear,
                           int32_t *varislinear, int32_t *connz, int32_t *varnz, int32_t *ncilax, int32_t *nciuax,
                           double *lax, double *uax, int32_t k, prslvlist *lists, stkbuf *buf);

// ---------------------------------------------------------------- the cone pass
// Scratch bytes of "Check cones", in 64 bits.
void checkpro_scratchcones(const prslv *obj, int64_t *bytes);
// "Check cones": tail members of quadratic and rotated cones merged by rotations, then every such
// cone classified and reduced (infeasible, unbounded along a head, singleton, redundant, forcing,
// eliminable). Cones stay as they are while a kept solution is updated or a basic one is wanted.
int32_t checkpro_cones(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt,
                       int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz, int32_t *ncilax,
                       int32_t *nciuax, double *lax, double *uax, prslvlist *lists, stkbuf *buf);
