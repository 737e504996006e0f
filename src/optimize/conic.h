// The conic reformulation: the workspace that holds a conic problem while it
// is normalized, the change log that lets a solution be mapped back, the
// canonical problem handed to the conic interior-point optimizer, and the
// per-cone kernels that rewrite quadratic, rotated quadratic, exponential and
// half-power cones, free variables and small semidefinite variables.
//
// Conventions: statuses are int32 (0 success, 1 out of memory, others passed
// up); bound flags are three per row or variable in a bit vector (3i lower
// bound finite, 3i+1 upper bound finite, 3i+2 fixed); doubles come from the
// math environment, everything else from the system environment.
#pragma once
#include <cstdint>

#include "cpub/bigint.h"
#include "prslv/prslv.h"

struct sysenv;
struct bufenv;
struct mathenv;
struct mosm;
struct stkrec;

// Internal cone types.
enum : int32_t {
  CONE_QUADRATIC = 1,
  CONE_ROTATED_QUADRATIC = 2,
  CONE_PRIMAL_EXP = 3,
  CONE_DUAL_EXP = 4,
  CONE_PRIMAL_POWER = 5,
  CONE_DUAL_POWER = 6,
  CONE_ZERO = 7,
  CONE_LESS_THAN = 8,
  CONE_EQUAL_ZERO = 9,
  CONE_GREATER_THAN = 10
};

// Change-log record types; each record starts with its type as an int32.
enum : int32_t {
  CHG_ROW_BOUNDS_TO_SLACKS = 0,
  CHG_CONE_REMOVED = 1,
  CHG_QUADRATIC_REDUCED = 2,
  CHG_ROTATED_QUADRATIC_REDUCED = 3,
  CHG_CONE_IMPLIED_LOWER = 4,
  CHG_ROTATED_QUADRATIC_TO_QUADRATIC = 5,
  CHG_FREE_VARIABLES_TO_QUADRATIC = 6,
  CHG_QUADRATIC_ONLY_ONE_LOWER = 7,
  CHG_QUADRATIC_ALL_FIXED_BUT_ONE = 8,
  CHG_ROTATED_QUADRATIC_ONLY_ONE = 9,
  CHG_ROTATED_QUADRATIC_FIXED_TAIL = 10,
  CHG_ROTATED_QUADRATIC_ONLY_TWO_LOWER = 11,
  CHG_ROTATED_QUADRATIC_ONLY_ONE_LOWER = 12,
  CHG_ROW_FIXED = 13,
  CHG_VARIABLE_FIXED = 14,
  CHG_CONE_TO_SINGLETONS = 15,
  CHG_VARIABLE_LOWER_DROPPED = 16,
  CHG_VARIABLE_UPPER_DROPPED = 17,
  CHG_EQUAL_ZERO_TO_FIXED = 18,
  CHG_EQUAL_ZERO_REMOVED = 19,
  CHG_GREATER_THAN_TO_LOWER = 20,
  CHG_GREATER_THAN_REMOVED = 21,
  CHG_GREATER_THAN_TO_FIXED = 22,
  CHG_LESS_THAN_TO_UPPER = 23,
  CHG_ONE_MEMBER_CONE_REMOVED = 25,
  CHG_DUAL_EXP_TO_PRIMAL_EXP = 26,
  CHG_DUAL_POWER_TO_PRIMAL_POWER = 27,
  CHG_CONE_SPLIT_IN_TWO = 28,
  CHG_POWER_TO_ROTATED_QUADRATIC = 29,
  CHG_PRIMAL_POWER_TO_LOWER_ZERO = 30,
  CHG_PRIMAL_POWER_TO_LOWER = 31,
  CHG_PRIMAL_POWER_REDUCED = 32,
  CHG_BARVAR1_TO_VARIABLE = 34,
  CHG_BARVAR2_TO_ROTATED_QUADRATIC = 35
};

// Bytes reserved for a record of type t whose cone has d members (type 0: d
// is nL + nU + nR). -1 for the types that are never written.
int64_t conic_chgrecsize(int32_t type, int32_t d);

// One cone. Power cones use numalpha and alpha; one-member cones of types 8
// and 10 keep their bound in value (0 for type 9).
struct conerec {
  int32_t type;
  int32_t size;
  int64_t slotbeg;
  union {
    int32_t numalpha;
    double value;
  };
  double *alpha;  // owned by the record for appended cones of types 5 and 6
};

// Statistics of one conic solve; the conic driver fills them.
struct conicstat {
  int32_t dualsolved;  // 1 when the driver solved the dual
  int32_t solwritten;  // 1 once the driver has written the caller's solution arrays
  double pfeas, dfeas, gfeas, optstatus, pobj, dobj, mu;
  double starttime, endtime;
  bigint counter[26];
  int32_t istat[33];
  int64_t lstat[9];
  double time[36];
  prslvstat presolvestat;  // filled by the conic road's presolve
};
bigint *conicstat_getcounter(conicstat *stat, uint32_t k);
int32_t conicstat_getint(const conicstat *stat, int32_t k);
int64_t conicstat_getlong(const conicstat *stat, int32_t k);
double *conicstat_gettime(conicstat *stat, int32_t k);

struct conic_reform {
  sysenv *sys;
  struct bufenv *bufenv;
  struct mathenv *mathenv;
  double tolcon, tolvar, tolcer, tolzero;
  // Task view (borrowed).
  int32_t orgnumcon, orgnumvar, orgnumbarvar;
  int64_t orgbarxlen;
  int32_t orgnumcone;
  int64_t orgnumexpr, orgnumslot;
  const mosm *barc;
  const int32_t *acollen;
  const int64_t *acolbeg;
  const int32_t *acolsub;
  const double *acolval;
  const mosm *bara;
  const int32_t *barvardim;
  conerec *orgcone;
  const int64_t *orgslotexpr;
  const int32_t *orgexprlen;
  const int64_t *orgexprbeg;
  const int32_t *orgtermsub;
  const double *orgtermval;
  const double *orgexprconst;
  // Current counts and capacities.
  int32_t numcon, numvar, numbarvar;
  int64_t barxlen;
  int32_t numcone;
  int64_t numexpr;
  int32_t maxnumcon, maxnumvar, maxnumbarvar, maxnumcone;
  int64_t maxnumexpr;
  int64_t numslot;
  // Added coefficients (row, variable, value).
  int64_t maxnumaij, numaij;
  int32_t *aijsubi, *aijsubj;
  double *aijval;
  // Owned copies of what the reformulation changes.
  double cfix;
  double *rowaux, *c;
  int32_t *conflags;
  double *blc, *buc;
  int32_t *varflags;
  double *blx, *bux;
  int32_t *barvarflags;
  int32_t *coneremoved;
  // Appended cones, slots, expressions and terms.
  conerec *newcone;
  int64_t maxnumnewslot;
  int64_t *newslotexpr;
  int64_t maxnumnewterm, numnewterm;
  int32_t *newexprlen;
  int64_t *newexprbeg;
  int32_t *newtermsub;
  double *newtermval;
  double *newexprconst;
  stkrec *chglog;
  // Status decided by the reformulation and its own solution arrays.
  int32_t hassol, prosta, solsta;
  int32_t *skc;
  double *y, *xc, *slc, *suc;
  int32_t *skx;
  double *xx, *slx, *sux;
  int64_t *barxbeg;
  double *barx, *bars;
  int32_t *skn;
  double *slotdual;
};

struct canonical {
  sysenv *sys;
  struct mathenv *mathenv;
  double *varscale;
  int32_t numcon, numvar, numcone, numbarvar;
  int32_t numloli, numrali, numloco, numupco, numraco, numreserved, numfxco;
  int32_t conetypecount[11];
  int32_t conetypeplain[11];
  int32_t *conebeg;
  int32_t *numlocok, *numupcok, *numracok, *numfxcok;
  int32_t *conebndbeg, *conefxbeg, *colbnd, *fxcol, *conememberbeg, *conemember;
  double *conealpha;
  int32_t *barvardim;
  double *c;
  mosm *barc;
  double cfix;
  int64_t numanz;
  int32_t *acollen;
  int64_t *acolbeg;
  int32_t *acolsub;
  double *acolval;
  mosm *bara;
  double *b, *bndval, *fxval;
  int32_t prosta, solsta;
  int32_t *skbnd, *skcone;
  double *xx, *barx, *xbnd, *y, *sbnd, *sfx, *sx, *bars, *ybnd;
  int32_t *rowmap, *colmap, *barvarmap, *conemap, *varmember;
  double *memscale, *memshift;
};

// Destructors: nothing for NULL; every owned field may be NULL.
void conic_reform_free(conic_reform **pw);
void conic_canonical_free(canonical **pc);

// Growth: room for n more variables and m more added coefficients. The
// reserve forms fix n to 1 (reservevars) and 3 (growvars3).
int32_t conic_growvars(conic_reform *w, int32_t n, int64_t m);
int32_t conic_growvars3(conic_reform *w, int64_t m);
int32_t conic_reservevars(conic_reform *w, int64_t m);
// Room for a more cones, s slots, e expressions and t new terms.
int32_t conic_reservecones(conic_reform *w, int32_t a, int64_t s, int64_t e, int64_t t);
// Appends a primal power cone over the given expressions; alpha becomes owned by the cone.
void conic_appendpowcone(conic_reform *w, int32_t n, int32_t numalpha, double *alpha, const int64_t *slots);
// Appends variable numvar with the column (rows[k], values[k]); room must be reserved.
void conic_appendvar(conic_reform *w, int32_t nnz, const double *values, const int32_t *rows, int32_t haslower,
                     int32_t hasupper, double cost, double lower, double upper);

// Cone, slots and expressions of the workspace.
conerec *conic_getcone(conic_reform *w, int32_t k);
const int64_t *conic_getslots(conic_reform *w, int32_t k);
// Expression e: number of terms, their variables and coefficients, its constant (fatal for a bad e).
int32_t conic_getexpr(const conic_reform *w, int64_t e, const int32_t **sub, const double **val, double *cst);
// The total number of terms of the n expressions (fatal for a bad index).
int64_t conic_termcount(const conic_reform *w, const int64_t *exprs, int32_t n);
// Appends an expression (n terms scaled by scale, constant cst*scale); returns its index. Room must be reserved.
int64_t conic_appendexpr(conic_reform *w, int32_t n, const int32_t *sub, const double *val, double cst, double scale);
// Appends a cone of the given type over d expressions; room must be reserved.
void conic_appendcone(conic_reform *w, int32_t type, int32_t d, const int64_t *exprs);
// Writes one whole change record from a list of (pointer, bytes) fields:
// 0, or 1 when memory is short (nothing is written then).
int32_t conic_writechg(conic_reform *w, int64_t reserved, int32_t nfield, const void *const *data,
                       const int64_t *bytes);
// The record {type, k}: CHG_CONE_REMOVED and the other two-field records.
int32_t conic_writechg2(conic_reform *w, int32_t type, int32_t a);
int32_t conic_writechg3(conic_reform *w, int32_t type, int32_t a, int32_t b);
// Sets or clears flag k of a bit vector.
void conic_setflag(int32_t *words, int64_t k, int32_t on);

// Member evaluation: kind 0 constant, 1 one free term, 2 more. The constant
// part adds coefficient * blx over the fixed terms; the free variable and
// coefficient are those of the last free term and written only when one exists.
int32_t conic_evalslotexpr(const conic_reform *w, int64_t e, int32_t *freevar, double *freecoef, double *cst);
// For every term (j, a) of expression e, v = -a*t goes to slx[j] when v >= 0, else -v to sux[j].
void conic_spreadslotdual(const conic_reform *w, int64_t e, double *slx, double *sux, double t);
// The same over the terms whose variable has the fixed flag in the bound flags
// fixedonly (every term when it is NULL).
void conic_creditslotdual(const conic_reform *w, int64_t e, const int32_t *fixedonly, double *slx, double *sux,
                          double t);

// The own solution arrays.
int32_t conic_allocsol(conic_reform *w);
void conic_resetsol(conic_reform *w);

// Kernels.
int32_t conic_normalizequad(conic_reform *w, int32_t k);
int32_t conic_normalizerquad(conic_reform *w, int32_t k);
int32_t conic_normalizepexp(conic_reform *w, int32_t k);
int32_t conic_ppowtorquad(conic_reform *w, int32_t k);
int32_t conic_freevarstoquad(conic_reform *w, int32_t n, const int32_t *vars);
int32_t conic_smallbarvar(conic_reform *w, int32_t j);

// Writes a primal infeasibility certificate from cone k: the own solution is
// allocated and cleared, skn[k] = key (kept when key < 0), slot i of the cone gets the dual
// duals[i], spread over the terms of expression exprs[i]; prosta 4, solsta 5.
int32_t conic_writecert(conic_reform *w, int32_t k, int32_t key, int32_t d, const int64_t *exprs,
                        const double *duals);

// ---------------------------------------------------------------------------
// The pre-pass and the reduction of nearly constant cones.

// Rewrites dual exponential, dual power, zero and power cones into the types
// the later steps handle (one change record per rewritten cone).
int32_t conic_rewritecones(conic_reform *w);

// Appends a one-member cone of type CONE_LESS_THAN, CONE_EQUAL_ZERO or
// CONE_GREATER_THAN with the given bound on expression e; room must be reserved.
void conic_appendonemember(conic_reform *w, int32_t type, int64_t e, double value);
// A member a*x_j + g that the cone keeps nonnegative: a lower bound of x_j at
// or below -g/a (a > 0) is dropped with its record; with upper set, also an
// upper bound at or above -g/a when a <= 0. 0, or 1 when memory is short.
int32_t conic_dropimplied(conic_reform *w, int32_t j, double a, double g, int32_t upper);

// Reduction kernels of cone k: 0 (also after a certificate), 1 out of memory,
// or a reservation's status. The one-member kernels report a variable they fix
// in fixed (count set to 0 on entry, at most 1 on return).
int32_t conic_reducequad(conic_reform *w, int32_t k);
int32_t conic_reducerquad(conic_reform *w, int32_t k);
int32_t conic_reduceppow(conic_reform *w, int32_t k);
int32_t conic_reduceppowtail(conic_reform *w, int32_t k, const int32_t *kinds, const double *cst,
                             const double *alpha);
int32_t conic_reduceeqzero(conic_reform *w, int32_t k, int32_t *count, int32_t *fixed);
int32_t conic_reducegreater(conic_reform *w, int32_t k, int32_t *count, int32_t *fixed);
int32_t conic_reduceless(conic_reform *w, int32_t k, int32_t *count, int32_t *fixed);
// The reduction worklist over all cones, fed by the variables the one-member
// kernels fix.
int32_t conic_normcone(conic_reform *w);

// ---------------------------------------------------------------------------
// Layout of the normalized problem and the normalization itself.

// Flags in owned (one bit per variable) the variables that form a cone member
// on their own; count[k] receives the number of members of cone k that are
// free single members or composite (count equal to the size: a plain cone).
void conic_markconevars(conic_reform *w, int32_t *owned, int32_t *count);
// Member analysis of rotated quadratic cone k placed as canonical cone c from
// member position first; marker is the varmember value of a variable in no member.
int32_t conic_layoutrquad(conic_reform *w, int32_t marker, int32_t k, int32_t c, int32_t first, int32_t *numlocok,
                          int32_t *numupcok, int32_t *numracok, int32_t *numfxcok, int32_t *varmember,
                          double *memscale, double *memshift, int32_t *numextra, int32_t *extramember);
// Numbers rows, columns, cones and semidefinite variables of the canonical
// problem and counts the bounds of the cone members. Every argument after the
// workspace is an output; the arrays belong to the caller also on failure.
int32_t conic_layout(conic_reform *w, int32_t *numcon, int32_t *numvar, int32_t *numbarvar, int32_t **barvardim,
                     int32_t *numcone, int32_t *numloli, int32_t *numrali, int32_t **rowmap, int32_t **colmap,
                     int32_t **barvarmap, int32_t **conemap, int32_t **conetypecount, int32_t **conebeg,
                     int32_t **conetypeplain, int32_t **numlocok, int32_t **numupcok, int32_t **numracok,
                     int32_t **numfxcok, int32_t **conememberbeg, int32_t **conemember, double **conealpha,
                     int32_t **varmember, double **memscale, double **memshift, int32_t *numextra,
                     int32_t **extramember);
// Copies the task view into the workspace w (its environments set) and
// normalizes it: 0 (also when infeasibility was proven, prosta 4), 1 when
// memory ran out, or a kernel's status. All arrays are read only.
int32_t conic_normalize(int32_t numcon, int32_t numvar, int32_t numbarvar, const int32_t *barvardim, int32_t numcone,
                        const double *rowaux, double cfix, const double *c, const mosm *barc, const int64_t *acolbeg,
                        const int32_t *acollen, const int32_t *acolsub, const double *acolval, const mosm *bara,
                        const int32_t *conflags, const double *blc, const double *buc, const int32_t *varflags,
                        const double *blx, const double *bux, conerec *cones, const int64_t *slotexpr,
                        int64_t numexpr, const int64_t *exprbeg, const int32_t *exprlen, const int32_t *termsub,
                        const double *termval, const double *exprconst, conic_reform *w);
// Builds the workspace (always stored in *pw, NULL only when its allocation
// failed), normalizes the task view and, unless the normalization decided the
// problem status, lays out and fills the canonical problem (*pc, NULL until
// then). 0, 1 when memory ran out, or the status of a step. The caller frees
// both records in every case.
int32_t conic_buildcanonical(sysenv *sys, bufenv *pool, mathenv *math, int32_t numcon, int32_t numvar,
                             int32_t numbarvar, double cfix, const int32_t *barvardim, int32_t numcone,
                             const double *rowaux, const double *c, const mosm *barc, const int64_t *acolbeg,
                             const int32_t *acollen, const int32_t *acolsub, const double *acolval, const mosm *bara,
                             const int32_t *conflags, const double *blc, const double *buc, const int32_t *varflags,
                             const double *blx, const double *bux, conerec *cones, const int64_t *slotexpr,
                             int64_t numexpr, const int64_t *exprbeg, const int32_t *exprlen, const int32_t *termsub,
                             const double *termval, const double *exprconst, conic_reform **pw, canonical **pc);

// ---------------------------------------------------------------------------
// The solution: loading the canonical solution and mapping it back.

// Translates the solution of the canonical problem into the workspace's own
// solution arrays: 0, 1 when memory ran out, or conic_allocsol's status.
int32_t conic_loadcanonicalsol(canonical *cn, conic_reform *w);

// The working state of one back-mapping: current counts, working copies of
// the workspace's arrays, per-cone statuses and removed flags, slot duals and
// the certificate factor (0 for problem statuses 4 to 7, else 1).
struct conic_backstate {
  conic_reform *w;
  int32_t numcon, numvar, numcone;
  double factor;
  int32_t *conflags, *skc;
  double *rowaux, *blc, *buc, *y, *xc, *slc, *suc;
  int32_t *varflags, *skx;
  double *c, *blx, *bux, *xx, *slx, *sux;
  double *barx, *bars;
  int32_t *removed, *status;
  double *slot;
};

// Undoes a CHG_ROTATED_QUADRATIC_FIXED_TAIL record whose type has been read:
// 0, or 1 when its scratch array is missing (nothing changed then).
int32_t conic_undorquadfixedtail(conic_reform *w, conic_backstate *b);

// Maps the workspace's own solution back through the change log to the task
// view: statuses, rows (keys, activities, duals, bound duals; orgnumcon each),
// variables (orgnumvar each), packed semidefinite values and duals
// (orgbarxlen), cone statuses and slot duals (slot duals of cone k from
// slotoff[k]; the three cone arguments may be NULL without cones). 0, or 1
// when memory ran out (statuses 0 and nothing written when the working state
// could not be allocated).
int32_t conic_mapbacksol(conic_reform *w, int32_t *prosta, int32_t *solsta, int32_t *skc, double *xc, double *y,
                         double *slc, double *suc, int32_t *skx, double *xx, double *slx, double *sux, double *barx,
                         double *bars, int32_t *skn, const int64_t *slotoff, double *slotdual);
