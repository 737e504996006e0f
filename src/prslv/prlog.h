// Presolve log and reduction primitives. The log routines print leveled
// lines, begin/end lines around steps and fixed-width trace lines; the
// bookkeeping helpers change one constraint or variable and keep the "after"
// counters of the statistics in step with the bound keys. Every reduction
// primitive pushes its record before it changes anything, so that a refused
// push leaves the problem as it was.
#pragma once
#include <cstdint>

#include "prslv/prslv.h"

struct stkbuf;

// Log.
void prlog_printf(const prslvpar *par, prslv *obj, int32_t level, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void prlog_begin(const prslvpar *par, prslv *obj, const char *name, double *start);
void prlog_end(const prslvpar *par, prslv *obj, const prslvstat *stat, const char *name, int64_t count,
               const double *start);
// One trace line; blank prints an empty count column instead of numred.
void prlog_trace(const prslvpar *par, prslv *obj, int32_t blank, int32_t isvar, int32_t index, const char *word,
                 int32_t bk, double bl, double bu);

// Bookkeeping.
void prlog_setcon(const prslvpar *par, prslv *obj, prslvstat *stat, int32_t i, int32_t key, double cost, double lower,
                  double upper);
void prlog_setvar(const prslvpar *par, prslv *obj, prslvstat *stat, int32_t j, int32_t key, double cost, double lower,
                  double upper);
void prlog_fixcol(const prslvpar *par, prslv *obj, prslvstat *stat, int32_t *varnz, int32_t j, double cost,
                  double value);
void prlog_freerow(const prslvpar *par, prslv *obj, prslvstat *stat, int32_t *connz, int32_t i, double cost);
void prlog_resetsol(prslv *obj, prslvsol *sol);

// Tests on one constraint.
void prlog_impliedbound(const prslvpar *par, const prslv *obj, const int32_t *ncilax, const int32_t *nciuax,
                        const double *lax, const double *uax, double a, int32_t i, int32_t j, int32_t *key,
                        double *lower, double *upper);
int32_t prlog_impliedfree(const prslvpar *par, const prslv *obj, const int32_t *ncilax, const int32_t *nciuax,
                          const double *lax, const double *uax, double a, int32_t i, int32_t j);
int32_t prlog_coninfeasible(const prslvpar *par, const prslv *obj, const prslvstat *stat, const int32_t *ncilax,
                            const int32_t *nciuax, const double *lax, const double *uax, int32_t i, int32_t *side);
int32_t prlog_conatbound(const prslvpar *par, prslv *obj, const prslvsol *sol, int32_t i, int32_t atlower);

// Constraint removal, empty and forcing constraints.
int32_t prlog_removecon(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const int32_t *conislinear,
                        const int32_t *varislinear, int32_t *connz, int32_t *varnz, int32_t i, int64_t nz,
                        const int32_t *cols, const double *vals, int32_t lowerred, int32_t upperred, int32_t *refused,
                        prslvlist *lists);
int32_t prlog_emptycon(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const int32_t *conislinear,
                       const int32_t *varislinear, int32_t *connz, int32_t *varnz, int32_t *ncilax, int32_t *nciuax,
                       double *lax, double *uax, int32_t i);
int32_t prlog_forcingcon(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt,
                         const int32_t *conislinear, int32_t *connz, int32_t *varnz, int32_t *ncilax, int32_t *nciuax,
                         double *lax, double *uax, int32_t i, int32_t w, int32_t *count, prslvlist *lists);
void prlog_fixvarinrows(double value, const prslvpar *par, prslv *obj, prslvstat *stat, int32_t *connz,
                        int32_t *varnz, int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, int32_t j,
                        int64_t nz, const int32_t *rows, const double *vals, prslvlist *lists);

// Primal infeasibility reports.
int32_t prlog_coninfeasreport(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const double *lax,
                              const double *uax, int32_t side, int64_t nz, const int32_t *cols, const double *vals,
                              int32_t i);
int32_t prlog_coninfeastrace(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, double lower,
                             double upper, int32_t i, int32_t shownkey, int64_t nz, const int32_t *cols,
                             const double *vals);
void prlog_singletoninfeas(const char *file, int32_t line, prslv *obj, const prslvpar *par, prslvsol *sol,
                           prslvstat *stat, double a, const int32_t *varislinear, int32_t i, int32_t j);
int32_t prlog_varinfeasreport(const prslvpar *par, prslv *obj, prslvstat *stat, prslvsol *sol, int32_t j);

// Bulk reductions of initialize.
int32_t prlog_freecons(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt,
                       int32_t *connz, int32_t *varnz, int32_t cnt, const int32_t *cons, prslvlist *lists);
int32_t prlog_fixedvars(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, int32_t *connz,
                        int32_t *varnz, int32_t cnt, const int32_t *vars);
int32_t prlog_consingletons(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat,
                            const int32_t *conislinear, const int32_t *varislinear, int32_t *connz, int32_t *varnz,
                            int32_t cnt, const int32_t *cons, const int32_t *vars, const double *coefs,
                            prslvlist *lists);

// Variable removal and constraint side fixing.
int32_t prlog_removevar(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, int32_t kind, int32_t j,
                        int64_t count, const int32_t *rows, const double *vals, int32_t atlower, int32_t allrows,
                        const int32_t *conislinear, const int32_t *varislinear, int32_t *connz, int32_t *varnz,
                        int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, prslvlist *lists);
int32_t prlog_fixconatbound(const char *file, int32_t line, const prslvpar *par, prslv *obj, prslvsol *sol,
                            prslvstat *stat, int32_t i, int32_t atlower, prslvlist *lists);
int32_t prlog_varinfeasible(const prslvpar *par, prslv *obj, prslvstat *stat, int32_t j, int32_t key, double lower,
                            double upper);
int32_t prlog_varatbound(const prslvpar *par, prslv *obj, const prslvsol *sol, int32_t j, int32_t atlower);

// Constraint singletons and variable fixing.
int32_t prlog_consingleton(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat,
                           const int32_t *conislinear, const int32_t *varislinear, int32_t *connz, int32_t *varnz,
                           int32_t i, int32_t j, int64_t n, const int32_t *rows, const double *vals, int32_t *ncilax,
                           int32_t *nciuax, double *lax, double *uax, prslvlist *lists);
int32_t prlog_fixvar(double value, const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, int32_t j,
                     int64_t n, const int32_t *rows, const double *vals, int32_t allrows, const int32_t *conislinear,
                     const int32_t *varislinear, int32_t *connz, int32_t *varnz, int32_t *ncilax, int32_t *nciuax,
                     double *lax, double *uax, prslvlist *lists);
void prlog_mergevarbounds(const prslvpar *par, const prslv *obj, int32_t j, int32_t *key, double *lower,
                          double *upper);
void prlog_varboundrows(double lower, double upper, const prslvpar *par, prslv *obj, int32_t *ncilax,
                        int32_t *nciuax, double *lax, double *uax, int32_t j, int64_t n, const int32_t *rows,
                        const double *vals, int32_t key, prslvlist *lists);

// Parallel constraints and constraint fixing.
int32_t prlog_dupcon(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt,
                     const int32_t *conislinear, double c1, double c2, const int32_t *varislinear, int32_t *connz,
                     int32_t *varnz, int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, int32_t i1,
                     int32_t i2, int32_t k1, int32_t k2, prslvlist *lists);
int32_t prlog_fixcon(double value, const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, int32_t i);
int32_t prlog_dupconinfeas(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, double c1, double c2,
                           const int32_t *varislinear, const int32_t *connz, const int32_t *varnz, int32_t i1,
                           int32_t i2, int32_t k1, int32_t k2);
double prlog_certvarvalue(const prslv *obj, int32_t j, const int32_t *varislinear);
void prlog_dupmessage(const prslvpar *par, prslv *obj, int32_t level, int32_t iscon, int32_t index1, int32_t index2,
                      double multiplier, int32_t count);

// ---------------------------------------------------------------- variable-side reductions
// Drops the lower (rellow), upper (relupr) or both bounds of variable j (records 13, 14, 15);
// rows and vals are its entries in acol. With keepdual a bound with a dual of at least tols is kept
// (*refused = 1).
int32_t prlog_relaxvar(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const int32_t *conislinear,
                       const int32_t *varislinear, int32_t *connz, int32_t *varnz, int32_t *ncilax, int32_t *nciuax,
                       double *lax, double *uax, int32_t j, int64_t nz, const int32_t *rows, const double *vals,
                       int32_t rellow, int32_t relupr, int32_t *refused, prslvlist *lists);
// Removes constraint i and eliminates variable j through it (record 8): an equality takes j out, an
// inequality turns j into the scaled activity of i. icols/ivals are i's entries (j among them),
// jrows/jvals j's entries. The caller updates varnz of i's other variables.
int32_t prlog_eliminatevar(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const int32_t *conislinear,
                           const int32_t *varislinear, int32_t *connz, int32_t *varnz, int32_t i, int32_t j,
                           int64_t ni, const int32_t *icols, const double *ivals, int64_t nj, const int32_t *jrows,
                           const double *jvals, int32_t *refused, prslvlist *lists);
// Substitutes the bounded column singleton j (coefficient a) out of the equality i (record 29).
int32_t prlog_singletonineq(double a, const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat,
                            const int32_t *conislinear, const int32_t *varislinear, int32_t *connz, int32_t *varnz,
                            int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, int32_t i, int32_t j,
                            prslvlist *lists);
// The equality doubleton a_ie x_e + a_if x_f = b_i with the column singleton f: f is substituted
// out, its bounds move onto e (record 34). rows/vals are e's entries in acol.
int32_t prlog_doubletonsingleton(double aie, double aif, const prslvpar *par, prslv *obj, prslvsol *sol,
                                 prslvstat *stat, const int32_t *conislinear, const int32_t *varislinear,
                                 int32_t *connz, int32_t *varnz, int32_t *ncilax, int32_t *nciuax, double *lax,
                                 double *uax, int32_t i, int32_t e, int32_t f, int64_t nz, const int32_t *rows,
                                 const double *vals, int32_t *refused, prslvlist *lists);

// Dual infeasibility reports: prosta 5 and a primal ray in every wanted block.
int32_t prlog_singletondualinfeas(const char *file, int32_t line, const prslvpar *par, prslv *obj, prslvsol *sol,
                                  prslvstat *stat, double a, double d, double bly, double buy, double aly, double auy,
                                  const int32_t *varislinear, const int32_t *varnz, int32_t i, int32_t j, int32_t gly,
                                  int32_t guy);
int32_t prlog_vardualinfeas(const char *file, int32_t line, const prslvpar *par, prslv *obj, prslvsol *sol,
                            prslvstat *stat, double d, int32_t j, int64_t count, const int32_t *rows,
                            const double *vals, const int32_t *gly, const int32_t *guy, const double *bly,
                            const double *buy, const double *aly, const double *auy);
// Column j1 is v times column j2 and their combined cost falls without limit in direction d of j1;
// rows are the constraint indices of a column of the pair.
int32_t prlog_dupvardualinfeas(const char *file, int32_t line, const prslvpar *par, prslv *obj, prslvsol *sol,
                               prslvstat *stat, double v, double d, const int32_t *varislinear, const int32_t *varnz,
                               int32_t j1, int32_t j2, int64_t count, const int32_t *rows);

// Cone infeasibility reports. Primal infeasibility proven at member offset of cone k, with the
// certificate values l, u, n of that member; primal infeasibility with the certificate L, U, N over
// all variables (slx, sux, snx of the interior block); dual infeasibility with the primal ray d.
int32_t prlog_coneprimalinfeas(double l, double u, double n, const char *file, int32_t line, const prslvpar *par,
                               prslv *obj, prslvsol *sol, prslvstat *stat, int32_t k, int32_t offset);
int32_t prlog_coneinfeascert(const char *file, int32_t line, const prslvpar *par, prslv *obj, prslvsol *sol,
                             prslvstat *stat, const double *L, const double *U, const double *N);
int32_t prlog_dualinfeasray(const char *file, int32_t line, const prslvpar *par, prslv *obj, prslvsol *sol,
                            prslvstat *stat, const double *d);

// Lists the live entries of a variable (which 0, in acol) or a constraint (which 1, in acolt).
typedef void (*prslv_entrylister)(void *context, int32_t which, int32_t index, int64_t *count, int32_t *indices,
                                  double *values);
// The forcing variable j of the dual pass (record 23): every dual of its constraints sits at the
// bound that direction selects (1: j at its lower bound, 0: at its upper bound). pairs holds the
// dual activity bounds (lay_l, uay_l) of every variable.
int32_t prlog_forcingvar(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, int32_t j,
                         int32_t direction, const int32_t *gly, const int32_t *guy, const double *bly,
                         const double *buy, const int32_t *conislinear, const int32_t *varislinear, int32_t *connz,
                         int32_t *varnz, int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, double *pairs,
                         void *context, prslv_entrylister lister, prslvlist *lists, stkbuf *buf);

// ---------------------------------------------------------------- doubleton variables
// The tightest bounds that the count listed constraints (coefficients coefs of variable j) imply
// for j; *locon/*upcon is the constraint that gives each, or numcon when none does. The activity
// arrays hold j's own contribution.
void prlog_listimpliedbounds(const prslvpar *par, const prslv *obj, const int32_t *conislinear, const int32_t *ncilax,
                             const int32_t *nciuax, const double *lax, const double *uax, int32_t j, int32_t count,
                             const int32_t *cons, const double *coefs, int32_t *locon, double *lower, int32_t *upcon,
                             double *upper);
// Merges the v chain constraints cons into the root r through the doubleton variables vars (record
// 33). On return outidx[0 .. *outcount) are the root's new columns and dense holds their values
// at the column indices; colflags (n, all clear on entry) are clear again. The caller writes the
// new root row into both copies of A.
int32_t prlog_doubletonchain(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, int32_t *connz,
                             int32_t *varnz, int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, void *context,
                             prslv_entrylister lister, int32_t r, int32_t v, const int32_t *cons, const int32_t *vars,
                             int32_t *refused, int32_t *outcount, int32_t *outidx, double *dense, int32_t *colflags,
                             prslvlist *lists, stkbuf *buf);

// Column accessor of the block primitives: the live entries of variable j (free constraints
// skipped), their constraint indices in cons, each value scattered into dense at its constraint and
// the constraint's flag set in flags (bitvec words over the constraints).
typedef void (*prslv_columnaccessor)(void *context, int32_t j, int64_t *count, int32_t *cons, double *dense,
                                     int32_t *flags);
// Eliminates the doubleton block of the d equalities M[l] = a_R x_R + a_N x_N[l] (record 42): every
// partner N[l] is solved from M[l] and substituted into its other constraints, its bounds become
// bounds of R, its cost moves onto R. On return outcons[0 .. *outcount) and dense (indexed by
// constraint) hold R's new column; listed (bitvec, clear on entry) is set exactly for them;
// dropped lists the constraints whose root entry cancelled. rootflags (bitvec over the
// constraints) must be clear and is left clear. The caller writes the column into acol and acolt.
int32_t prlog_elimdoubletonblock(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, int32_t R, int32_t d,
                                 const int32_t *M, const int32_t *N, const int32_t *conislinear,
                                 const int32_t *varislinear, int32_t *connz, int32_t *varnz, int32_t *ncilax,
                                 int32_t *nciuax, double *lax, double *uax, void *context,
                                 prslv_columnaccessor accessor, int32_t *outcount, int32_t *outcons, double *dense,
                                 int32_t *listed, int32_t *ndropped, int32_t *dropped, prslvlist *lists,
                                 int32_t *rootflags);

// The column singleton j (entry a in constraint i, neither free nor fixed) costs what the slack of
// i costs: i's sides widen by the range of a x_j, or i goes when a side cannot (record 19), and j is
// fixed at 0. icols/ivals are i's entries in acolt, jrows/jvals j's in acol.
int32_t prlog_dupslack(const char *file, int32_t line, const prslvpar *par, prslv *obj, prslvsol *sol,
                       prslvstat *stat, double a, const int32_t *conislinear, const int32_t *varislinear,
                       int32_t *connz, int32_t *varnz, int32_t *ncilax, int32_t *nciuax, double *lax, double *uax,
                       int32_t i, int32_t j, int64_t ni, const int32_t *icols, const double *ivals, int64_t nj,
                       const int32_t *jrows, const double *jvals, prslvlist *lists);

// Column j2 is m times column j1 in every live constraint. dominated: j2 is removed at its lower
// (atlower) or upper bound. merge: j1 stands for x_j1 + m x_j2 and j2 is fixed (record 16).
// Their caller, the duplicate-variable detection, comes with postsolve.
int32_t prlog_dupvardominated(double m, const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat,
                              const int32_t *conislinear, const int32_t *varislinear, int32_t *connz, int32_t *varnz,
                              int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, int32_t j1, int32_t j2,
                              int32_t atlower, prslvlist *lists);
int32_t prlog_dupvarmerge(double m, const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat,
                          const int32_t *conislinear, const int32_t *varislinear, int32_t *connz, int32_t *varnz,
                          int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, int32_t j1, int32_t j2,
                          prslvlist *lists);

// Simplifies the doubleton block (record 46): the partners' other entries move onto R, so that each
// partner is left a column singleton of its block constraint. Outputs as for the elimination, plus
// the partners' coefficients outaN and the touched constraints (touchflags, bitvec, clear on entry
// and on return). With a kept solution to update the block is left untouched (*refused = 1).
int32_t prlog_simpdoubletonblock(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, int32_t R, int32_t d,
                                 const int32_t *M, const int32_t *N, const int32_t *conislinear,
                                 const int32_t *varislinear, int32_t *connz, int32_t *varnz, int32_t *ncilax,
                                 int32_t *nciuax, double *lax, double *uax, void *context,
                                 prslv_columnaccessor accessor, double *outaN, int32_t *outcount, int32_t *outcons,
                                 double *dense, int32_t *listed, int32_t *ntouched, int32_t *touched,
                                 int32_t *rootflags, int32_t *touchflags, int32_t *refused, prslvlist *lists);

// The c equalities rows[l]: av[l] x_parts[l] + aj[l] x_j = mid_l share x_j: j takes the tightest of
// its own bounds and those the partners imply, and the partners become free (record 50); crossing
// implied bounds prove primal infeasibility. lister lists a variable's entries (which 0); the work
// arrays hold m entries from their offsets. Its caller, the cone member merging, comes with cones.
int32_t prlog_normdoubletonshared(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, int32_t j, int32_t c,
                                  const int32_t *rows, const int32_t *parts, const double *av, const double *aj,
                                  const int32_t *conislinear, const int32_t *varislinear, int32_t *connz,
                                  int32_t *varnz, int32_t *ncilax, int32_t *nciuax, double *lax, double *uax,
                                  void *context, prslv_entrylister lister, prslvlist *lists, int64_t ioff,
                                  int64_t isize, int32_t *iwork, int64_t roff, int64_t rsize, double *rwork);

// Variable j of a cone gets cost c, key and bounds lo, up, and its constraints' activity bounds
// follow. Fixing (key FX, lo = up = v) takes j out of its constraints as the column fixer does: the
// old contributions leave, a v moves into the sides and cc a v into cfix. varnz[j] is the caller's.
void prlog_setvarbounds(double c, double lo, double up, const prslvpar *par, prslv *obj, prslvstat *stat,
                        int32_t *connz, int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, int32_t j,
                        int32_t key, prslvlist *lists);

// Cone k with every member forced to one point (record 41): heads at their upper bounds, tail
// members at their bound nearest 0 or at 0; every member is fixed and the cone removed.
int32_t prlog_forcingcone(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, int32_t k,
                          const int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz,
                          int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, prslvlist *lists);
// Every member j of cone k fixed at x[j], with s[j] recorded as its dual value (record 44).
int32_t prlog_fixcone(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, int32_t k,
                      const int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz,
                      int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, const double *x, const double *s,
                      prslvlist *lists);
// Cone k implied by its members' bounds is dropped (records 36, 38); its heads keep h >= 0.
int32_t prlog_redundantquadcone(const prslvpar *par, prslv *obj, prslvstat *stat, const int32_t *conislinear,
                                int32_t *varislinear, int32_t *connz, int32_t *varnz, int32_t *ncilax,
                                int32_t *nciuax, double *lax, double *uax, int32_t k, prslvlist *lists);
int32_t prlog_redundantrquadcone(const prslvpar *par, prslv *obj, prslvstat *stat, const int32_t *conislinear,
                                 int32_t *varislinear, int32_t *connz, int32_t *varnz, int32_t *ncilax,
                                 int32_t *nciuax, double *lax, double *uax, int32_t k, prslvlist *lists);
// Cone k whose head (rotated: head which, the other head fixed positive) is empty, costless and
// unbounded above is dropped; that head is fixed at 0 and postsolve computes it (records 35, 37).
int32_t prlog_elimquadcone(const prslvpar *par, prslv *obj, prslvstat *stat, int32_t k, const int32_t *conislinear,
                           int32_t *varislinear, int32_t *connz, int32_t *varnz, prslvlist *lists);
int32_t prlog_elimrquadcone(const prslvpar *par, prslv *obj, prslvstat *stat, int32_t k, int32_t which,
                            const int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz,
                            prslvlist *lists);
// Cone k with exactly one member j not fixed becomes bounds on j (record 39); returns 0 without a
// reduction when the fixed members already break the cone, and reports the rotated cone whose fixed
// head is at most tolx while the tail is not 0.
int32_t prlog_singletoncone(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat,
                            const int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz,
                            int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, int32_t k, prslvlist *lists,
                            stkbuf *buf);
// Members j1 and j2 of cone k, both in no constraint, rotated so that j1 carries their joint cost
// and j2 none (record 43).
int32_t prlog_mergeemptymembers(const prslvpar *par, prslv *obj, prslvstat *stat, const int32_t *varnz, int32_t k,
                                int32_t j1, int32_t j2);
// The cnt free tail members whose one live entry is in keep's constraint, a_t = ratios[t] a_keep,
// are rotated out of it one by one (record 49): each leaves with varnz 0 and a rotated cost, and
// *scale is the factor of keep's coefficient. keeprows/keepvals are keep's entries in acol. The
// caller rewrites both copies of A.
int32_t prlog_mergerowmembers(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat,
                              const int32_t *conislinear, const int32_t *varislinear, int32_t *connz, int32_t *varnz,
                              int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, int32_t keep, int64_t nkeep,
                              const int32_t *keeprows, const double *keepvals, int32_t cnt, const int32_t *members,
                              const double *ratios, double *scale, prslvlist *lists);
// The equality doubletons i0: a0m x_m0 + a0s x_s = b0 and i: a1m x_m + a1s x_s = b1 share s; the
// tail members m0 and m turn so that s leaves row i (record 47): row i reads x_m = b1', row i0
// x_m0 + r x_s = b0', and *a0m, *a0s become 1 and r. The caller rewrites both copies of A.
int32_t prlog_rotatedoubletons(double a1m, double a1s, const prslvpar *par, prslv *obj, prslvsol *sol,
                               prslvstat *stat, const int32_t *conislinear, const int32_t *varislinear,
                               int32_t *connz, int32_t *varnz, int32_t *ncilax, int32_t *nciuax, double *lax,
                               double *uax, int32_t i0, int32_t i, int32_t m0, int32_t m, int32_t s, double *a0m,
                               double *a0s, prslvlist *lists);
// Column and cost of j2 are ratio times those of j1 (record 48): the pair turns so that j1 carries
// both and j2 leaves its constraints; *scale is the factor of j1's entries, which the caller applies.
int32_t prlog_mergeparallelmembers(double ratio, const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat,
                                   const int32_t *conislinear, const int32_t *varislinear, int32_t *connz,
                                   int32_t *varnz, int32_t *ncilax, int32_t *nciuax, double *lax, double *uax,
                                   int32_t j1, int32_t j2, double *scale, prslvlist *lists);
// All of these leave the cone untouched while a kept solution is updated (updateprimal or updatedual).

// Facilities that no pass calls yet.
// Fixes k variables at the given values together with k equality constraints (record type 7).
int32_t prlog_fixvarblock(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, int32_t *connz,
                          int32_t *varnz, int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, int32_t k,
                          const int32_t *cons, const int32_t *vars, const double *values, prslvlist *lists);
// Adds multiples of the fixed constraint i to the bounds of n other constraints (record type 24).
int32_t prlog_addconrows(const prslvpar *par, prslv *obj, prslvstat *stat, int32_t i, int32_t n, const int32_t *rows,
                         const double *mults);
// Records every nonzero finite constraint bound (type 20) or objective coefficient (type 21).
int32_t prlog_savebounds(const prslvpar *par, prslv *obj, prslvstat *stat);
int32_t prlog_saveobj(const prslvpar *par, prslv *obj, prslvstat *stat);
// Fixes variable j at its lower bound (atlower), its upper bound (atupper) or 0 (record 45); its
// column stays in A while its value moves into the constraints' sides and cfix.
int32_t prlog_fixvarkeepcol(const prslvpar *par, prslv *obj, prslvstat *stat, int32_t *connz, int32_t *varnz,
                            int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, int32_t j, int32_t atlower,
                            int32_t atupper, prslvlist *lists);
// Scales the nr constraints rows by the positive rowfac (their sides and activity bounds; their
// costs must be 0) and the nc variables cols by the positive colfac (costs times, bounds divided
// by the factor), recording the factors (record 51). The caller scales both copies of A.
int32_t prlog_scalerowscols(const prslvpar *par, prslv *obj, prslvstat *stat, double *lax, double *uax, int32_t nr,
                            const int32_t *rows, const double *rowfac, int32_t nc, const int32_t *cols,
                            const double *colfac);
// Prints the dominated variable j with its live entries and the items that give its
// constraints' implied dual bounds.
void prlog_printdominated(int32_t line, prslv *obj, const int32_t *varnz, int32_t j, const int32_t *gly,
                          const int32_t *guy, const double *buy);
// Debug printers: print one constraint or variable and stop when a stored count disagrees.
void prlog_printcon(prslv *obj, const spmat *acolt, const int32_t *varislinear, const int32_t *connz,
                    const int32_t *varnz, const int32_t *ncilax, const int32_t *nciuax, const double *lax,
                    const double *uax, int32_t i);
void prlog_printvar(prslv *obj, const int32_t *varnz, int32_t j);
