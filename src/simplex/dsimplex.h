// The dual simplex optimizer: leaving-row selection, basic values and
// reduced costs, the pivot row, the two-pass ratio test with bound flips,
// the dual updates and the second iteration loop.
//
// Items: i < m is the logical of row i (column -e_i, value xc[i]); m + j is
// structural j (column j of A, value xx[j]); m + n is no item. The equations
// are A xx - xc = 0; the reduced cost of a logical is cc[i] + y[i], of a
// structural c[j] - a_j'y.
#pragma once
#include <cstdint>

#include "simplex/simplex.h"
#include "simplex/usimplex.h"

struct sysenv;
struct spmat;
struct ludat;
struct simparam;
struct simstat;
struct usimplex_candlist;

// 1 when the reduced cost d has a sign the item's bound key allows (within
// tols): no negative d with a lower bound alone, no positive d with an upper
// bound alone, neither when free.
inline bool dsimplex_dualok(int32_t bk, double d, double tols) {
  if ((bk == LRX_BK_UP || bk == LRX_BK_FR) && d > tols) return false;
  if ((bk == LRX_BK_LO || bk == LRX_BK_FR) && d < -tols) return false;
  return true;
}

// Sizes of the two int32 and the two double work areas for m rows and n columns.
void dsimplex_worksizes(int32_t m, int32_t n, int64_t *int1, int64_t *int2, int64_t *dbl1, int64_t *dbl2);

// Work counters of simstat::work used by the dual simplex.
enum : int32_t { DSIMPLEX_WORK_PIVOTROW = 0, DSIMPLEX_WORK_SOLVES = 1, DSIMPLEX_WORK_ROWCOPY = 2 };

// A sparse work vector: values dense over dim, the nonzero list and marks;
// count == dim means dense (the list is then not complete).
struct dsimplex_svec {
  int32_t *idx;
  int32_t *marks;
  double *val;
  int32_t count;
  int32_t dim;
};
void dsimplex_svecclear(dsimplex_svec *v);

// The problem and the solution arrays the iteration routines share. cc and
// c are the current (possibly perturbed or shifted) costs; dc and dx the
// reduced costs.
struct dsimplex_lp {
  int32_t m, n;
  const spmat *a;
  const int32_t *bkc;
  const double *blc, *buc;
  const int32_t *bkx;
  const double *blx, *bux;
  double *cc, *c;
  int32_t *skc, *skx;
  double *xc, *xx;
  double *y, *dc, *dx;
  int32_t *head;
  double *xb;
};

// The start time of a timed step (0 without timing), the booking of its
// time under a timer item of the state's kind, and that kind (0 when out of
// range).
// The timers are read only by the summary, printed from debug level 1 up;
// below it a step costs one inline test, no call.
inline bool dsimplex_timed(const simparam *par) { return par && par->timing && par->debuglevel >= 1; }
double dsimplex_clockread(sysenv *sys);
void dsimplex_book(sysenv *sys, const simparam *par, simstat *stat, int32_t item, double start);
inline double dsimplex_clockstart(sysenv *sys, const simparam *par) {
  return dsimplex_timed(par) ? dsimplex_clockread(sys) : 0.0;
}
inline void dsimplex_charge(sysenv *sys, const simparam *par, simstat *stat, int32_t item, double start) {
  if (dsimplex_timed(par)) dsimplex_book(sys, par, stat, item, start);
}
int32_t dsimplex_kind(const simstat *stat);

// ---- Leaving-row selection ----

// Keeps a pricing weight in [1, 1e20]: one below 1 or above 1e20 (a
// blown-up update) becomes 1 + 1e-8 u for a fresh draw u.
// Inline: it runs once per weight touched by every update.
inline void dsimplex_clampweight(simstat *stat, double *w) {
  if (!(*w >= 1.0 && *w <= 1e20)) *w = 1.0 + 1e-8 * usimplex_rand(&stat->seed);
}

// The rule handed to dsimplex_select for the settings' pricing code of the
// kind (0 free, 1 partial, 2 full, 3 approximate steepest edge, 4 steepest
// edge, 5 devex): partial 1, full 2, approximate 3, steepest edge 4; free and
// devex 4 with a cold start or exact weights held (weightkind 4), else 3.
int32_t dsimplex_selectrule(int32_t selection, int32_t hotstart, const int32_t *weightkind);
// Sets up the weights for the rule (2.0 for rules 3 and 4, else 1.0; only
// the nonbasic ones when weights of another kind are held), the weight
// state from the rule, and the exact weights 1 + |e_p'B^-1|^2 when they are
// due and some basic variable is structural. iwork: 2m ints (m marks, zero
// in and out, and a list), dwork: 2m doubles, zero in and out.
void dsimplex_initweights(sysenv *sys, const simparam *par, simstat *stat, int32_t rule, int32_t hotstart,
                          int32_t m, int32_t n, const int32_t *head, const int32_t *skc, const int32_t *skx, ludat *lu,
                          int32_t *weightkind, double *rowweight, double *colweight, int32_t *iwork, double *dwork,
                          int64_t luisize, int32_t *luiwork, int64_t ludsize, double *ludwork);
// The exact weights alone (the step above that solves).
void dsimplex_exactweights(sysenv *sys, const simparam *par, simstat *stat, int32_t m, const int32_t *head,
                           ludat *lu, double *rowweight, double *colweight, int32_t *iwork, double *dwork,
                           int64_t luisize, int32_t *luiwork, int64_t ludsize, double *ludwork);
// Chooses the leaving position (m for none) and its side (+1 below the
// lower bound, -1 above the upper one, 0 none). count and sum of the
// violations are written by a full pass of rules 2 to 5.
void dsimplex_select(sysenv *sys, const simparam *par, simstat *stat, int32_t rule, int32_t m, double tol,
                     const int32_t *bkc, const double *blc, const double *buc, const int32_t *bkx, const double *blx,
                     const double *bux, int32_t phase, const int32_t *head, const double *xb,
                     const double *rowweight, const double *colweight, int32_t *stamps, usimplex_candlist *list,
                     int32_t *row, int32_t *side, int32_t *count, double *sum);

// ---- Basic values, reduced costs and the cost perturbation ----

// x_B += B^-1 r for r in dwork[0, m) (cleared on return): nothing solved
// when r has no entry above 1e-18, a dense solve when more than 0.2 m do,
// else a sparse one. iwork 3m ints, marks m (zero on entry and return),
// dwork and swork 2m doubles each.
void dsimplex_solveadd(sysenv *sys, const simparam *par, simstat *stat, int32_t m, double *xb, ludat *lu,
                       int32_t *iwork, int32_t *marks, double *dwork, double *swork);
// x_B += B^-1 (xc - A xx) after scattering x_B into xc and xx. iwork 3m,
// marks m (zero in and out), dwork and swork 2m doubles each.
void dsimplex_computexb(sysenv *sys, const simparam *par, simstat *stat, int32_t m, int32_t n, const spmat *a,
                        double *xc, double *xx, const int32_t *head, double *xb, ludat *lu, int64_t iworksize,
                        int32_t *iwork, int64_t markssize, int32_t *marks, int64_t dworksize, double *dwork,
                        int64_t sworksize, double *swork);
// Recomputes the reduced costs; restore puts the saved costs back (and
// refines y), shift moves small dual infeasibilities into the costs.
void dsimplex_reducedcosts(sysenv *sys, const simparam *par, simstat *stat, int32_t solsta, int32_t m, int32_t n,
                           const int32_t *head, ludat *lu, const double *savedcc, const double *savedc, double *cc,
                           double *c, const spmat *a, double *y, const int32_t *skc, const int32_t *skx, double *dc,
                           double *dx, int32_t restore, int32_t shift, int64_t worksize, double *work);
// Perturbs the costs (and the reduced costs) of the nonbasic variables at a
// bound by level 1, 2 or 3.
void dsimplex_perturbcosts(sysenv *sys, const simparam *par, simstat *stat, int32_t level, int32_t solsta,
                           const dsimplex_lp *lp, const double *savedcc, const double *savedc);
// The perturbation at the start of a run: random shifts toward dual
// feasibility of the costs of the nonbasic variables at a bound (neither
// fixed nor free), sized from the cost magnitudes, the column lengths and
// the boxes; raises stat->dualperturbed. Under LRX_SIM_DEGEN_FREE with all
// nonzero costs equal it perturbs tenfold, and above 0.01 switches
// par->degen to LRX_SIM_DEGEN_AGGRESSIVE. altbkx, altbux: the loop's other
// column bounds (their upper ones enter the bound average); colscale may
// be null. Status word 1 when the work arrays cannot be allocated.
void dsimplex_perturbcosts(sysenv *sys, simparam *par, simstat *stat, int32_t m, int32_t n, const int32_t *bkc,
                           double objscale, const double *blc, const double *buc, const int32_t *bkx,
                           const double *blx, const double *bux, const int32_t *altbkx, const double *altblx,
                           const double *altbux, const int32_t *skc, const int32_t *skx, double *cc, double *c,
                           const double *colscale, const spmat *a);

// ---- Basic value update ----

// x_B += step * change over the positions the rule acts on (every nonzero
// position, or the listed ones in the sparse form), with the objective and
// the candidate list kept current. Rules 1 (nothing), 2, 3, 4, 11 and 12;
// any other rule is a fatal error.
void dsimplex_update_xb(sysenv *sys, int32_t boundmode, int32_t rule, int32_t m, const int32_t *bkc,
                        const double *blc, double tol, double step, const double *buc, const int32_t *bkx,
                        const double *blx, const double *bux, const double *cc, const double *c,
                        const double *rowweight, const double *colweight, double *xb, double *obj,
                        const int32_t *head, const int32_t *idx, int32_t *marks, double *val, const int32_t *count,
                        const int32_t *weightvalid, usimplex_candlist *list, int32_t isize, int32_t *scratch,
                        int32_t size2, int32_t size3);
void dsimplex_update_xbsparse(sysenv *sys, int32_t boundmode, int32_t rule, int32_t m, const int32_t *bkc,
                              const double *blc, double tol, double step, const double *buc, const int32_t *bkx,
                              const double *blx, const double *bux, const double *cc, const double *c,
                              const double *rowweight, const double *colweight, double *xb, double *obj,
                              const int32_t *head, const int32_t *idx, int32_t *marks, double *val,
                              const int32_t *count, const int32_t *weightvalid, usimplex_candlist *list,
                              int32_t isize, int32_t *scratch, int32_t size2, int32_t size3);

// ---- Pivot row ----

// alpha = rho'A over the nonbasic, non-fixed columns: the row copy (len
// entries per row) and the pending columns. The result is empty on entry;
// count n on return means dense. A basic column the row copy still holds
// has the copy's sum for its entry, not its product.
void dsimplex_pivotrow(sysenv *sys, const simparam *par, simstat *stat, int32_t m, int32_t n, const spmat *a,
                       const spmat *at, const int32_t *skx, int64_t atnz, const int32_t *len, const int32_t *rholist,
                       const double *rho, const int32_t *rhocount, int32_t *alist, int32_t *amarks, double *alpha,
                       int32_t *acount, int32_t npending, const int32_t *pending);
// The entries of the basic pending columns of a pivot row from
// dsimplex_pivotrow, which leaves them as the row copy gave them: their
// products with rho, for the checks that read every entry (the ray check and
// the ray itself).
void dsimplex_pivotrowbasic(int32_t n, const spmat *a, const int32_t *skx, const double *rho, int32_t *alist,
                            int32_t *amarks, double *alpha, int32_t *acount, int32_t npending, const int32_t *pending);

// ---- Ratio test ----

// The state of one ratio test (logical pass, structural pass, decision).
struct dsimplex_ratio {
  int32_t entering;  // m + n: none
  double theta;      // in: the previous step; out: the chosen step
  int32_t argmin;
  double tb;  // Harris bound of the front list
  int32_t slot[2];
  double slotw[2], slotkey[2], slotmag[2];
  double vmin, vmax;
  int32_t flipstop;
  double slope;
  int32_t front, back;  // back list at [n - back, n)
  int32_t nflip, flipbase;
  double xr;  // recomputed leaving value
  double q1, q2;
  double xr1, w1;  // phase 1
  double window;   // flip window
};
// Candidate arrays of capacity n and the group bounds (2n ints).
struct dsimplex_ratiolist {
  int32_t *index;
  double *v, *w, *d;
  int32_t *groups;
};
// Tolerances and flags of a ratio test.
struct dsimplex_bounds;
struct dsimplex_ratioopts {
  double tolx;   // primal tolerance of the phase
  double tols;   // dual tolerance
  double tolpiv; // pivot tolerance
  double harris; // Harris relaxation
  double infeas; // primal infeasibility of the leaving variable (phase 2)
  int32_t flips;  // bound flips enabled
  int32_t allcand;
  int32_t shift;              // the fixed-column activity f is in use
  const double *f;            // m doubles
  int32_t badevents;          // of the current run (pivot preference)
};
void dsimplex_minratioslack(sysenv *sys, const simparam *par, simstat *stat, const dsimplex_lp *lp,
                            const int32_t *markc, int32_t solsta, const dsimplex_svec *rho, dsimplex_ratio *rt,
                            const dsimplex_ratioopts *o, dsimplex_ratiolist *cl);
void dsimplex_minratio(sysenv *sys, const simparam *par, simstat *stat, const dsimplex_lp *lp, const int32_t *markx,
                       int32_t solsta, const dsimplex_svec *rho, const dsimplex_svec *alpha, int32_t leaving,
                       int32_t lea_on_low, dsimplex_ratio *rt, const dsimplex_ratioopts *o, dsimplex_ratiolist *cl);
void dsimplex_minratioflip(sysenv *sys, simstat *stat, const dsimplex_lp *lp, dsimplex_ratio *rt, double J,
                           const dsimplex_ratioopts *o, const dsimplex_svec *rho, const dsimplex_svec *alpha,
                           dsimplex_ratiolist *cl);
// 0 when the ray of row r proves primal infeasibility, 2 when it does not.
int32_t dsimplex_checkinfeascert(int32_t m, int32_t n, const spmat *a, const int32_t *bkc, const double *blc,
                                 const double *buc, double tols, const int32_t *bkx, const double *blx,
                                 const double *bux, const int32_t *skc, const int32_t *skx, const int32_t *head,
                                 const dsimplex_svec *rho, const dsimplex_svec *alpha, int32_t dir, int32_t r,
                                 int32_t shift);
// The Farkas ray of leaving item v in direction dir (+1 below its lower
// bound): y = rho, the logicals' reduced costs rho, the structurals' -alpha
// (-a_j'y for fixed ones), 0 on the basis and dir at v.
void dsimplex_farkasray(const dsimplex_lp *lp, const dsimplex_svec *rho, const dsimplex_svec *alpha, int32_t v,
                        int32_t dir);
// Pivot or a plain dual step; newd is the leaving variable's new reduced cost.
void dsimplex_leavingstep(int32_t m, int32_t n, int32_t solsta, const double *dc, const double *dx,
                          const int32_t *head, double tols, int32_t lea_on_low, int32_t r, double *theta,
                          int32_t *entering, double *newd, int32_t *pivot, int32_t costtest);
// spike := L^-1 a_q (kept for the update), result := B^-1 a_q unless
// lonly; scratch is left empty. dwork: m doubles, zero in and out.
void dsimplex_ftranentering(sysenv *sys, const simparam *par, simstat *stat, int32_t m, int32_t n, const spmat *a,
                            dsimplex_svec *spike, dsimplex_svec *scratch, dsimplex_svec *result, int32_t q, ludat *lu,
                            int32_t lonly, int64_t isize, int32_t *iwork, int64_t dsize, double *dwork);

// ---- Dual updates ----

// What a dual update needs beyond the problem.
struct dsimplex_step {
  int32_t rule;  // select method (3, 4, 5 and 12 keep weights)
  double tolx, tols;
  double alpharq;
  double newd;   // new reduced cost of the leaving variable
  double wr;     // weight of the leaving position
  double *rowweight, *colweight;
  int32_t r, q, lea_on_low, pivot;
  double theta;
  int32_t secondloop, costtest;
  int32_t shiftcost;  // shift the entering cost to make its reduced cost 0
  double *obj;
  usimplex_candlist *list;
  // The bounds the basic values are judged by in phase 2 when they are not
  // the working ones (the given bounds of a run on shifted bounds).
  const dsimplex_bounds *judge;
  // The row copy of the nonbasic columns (null: none kept).
  spmat *at;
  int64_t atnz;
  int32_t *len, *npending, *pending, *pendpos;
};
// Phase-1 bookkeeping of dsimplex_update_infeasible.
struct dsimplex_phase1 {
  int32_t *numdbi;
  double *sumdbi;
  int32_t *markc, *markx;
  dsimplex_svec *aux;
  int32_t becamefeasible;
  int32_t *request;
  int32_t allcand, noaux;
};
void dsimplex_update_feasible(sysenv *sys, const simparam *par, simstat *stat, const dsimplex_lp *lp,
                              const dsimplex_step *s, dsimplex_svec *rho, dsimplex_svec *alpha, dsimplex_svec *col,
                              ludat *lu, int64_t isize, int32_t *iwork, int64_t dsize, double *dwork);
void dsimplex_update_infeasible(sysenv *sys, const simparam *par, simstat *stat, const dsimplex_lp *lp,
                                const dsimplex_step *s, dsimplex_phase1 *p1, dsimplex_svec *rho,
                                dsimplex_svec *alpha, dsimplex_svec *col, ludat *lu, int64_t isize, int32_t *iwork,
                                int64_t dsize, double *dwork);
// aux += coef * (column of item j).
void dsimplex_addauxcolumn(int32_t m, const spmat *a, int32_t j, dsimplex_svec *aux, double coef);
// The steepest-edge weight update along the entering column col (B^-1 a_q
// of the basis before the change) with tau solved on the basis after it:
// the LU holds the new basis. iwork: 6m ints without contents; dwork: 3m
// doubles, zero in and out. s->wr is |rho|^2 for the exact weights.
void dsimplex_updateweights(sysenv *sys, const simparam *par, simstat *stat, const dsimplex_lp *lp,
                            const dsimplex_step *s, dsimplex_svec *rho, const dsimplex_svec *col, ludat *lu,
                            int64_t isize, int32_t *iwork, int64_t dsize, double *dwork);

// ---- The second iteration loop ----

// Classifies the dual infeasibilities (marks 1 below -tol, 2 above), moving
// boxed nonbasic variables to the other bound when flips are permitted.
// Returns the count; solsta becomes 3 when it is 0, else 0.
int32_t dsimplex_initdualinf(int32_t *solsta, double *sumdbi, int32_t *numdbi,
                             const dsimplex_lp *lp, int32_t *markc, int32_t *markx, int32_t flips, double tol);
// Splits the reduced costs into lower (kept in dc, dx) and upper duals (suc,
// sux) by status, and scatters x_B into xc and xx.
void dsimplex_splitduals(sysenv *sys, int32_t solsta, const dsimplex_lp *lp, double *suc, double *sux);
// The second loop's value of the leaving variable head[p] from the pivot
// row (rho and alpha signed by the side), also stored in x_B[p]: phase 2
// its value, phase 1 its auxiliary value (with w1, the magnitudes of the
// marked terms, and xr1, its value over all nonbasic terms). q1 = |rho|^2.
// F and f: the nonbasic fixed columns' activity. rt's accumulator is set to
// the ratio test's starting value.
double dsimplex_pushleaving(const dsimplex_lp *lp, int32_t solsta, int32_t p, int32_t lea_on_low,
                            const dsimplex_svec *rho, const dsimplex_svec *alpha, const int32_t *markc,
                            const int32_t *markx, int32_t F, const double *f, double *q1, double *w1, double *xr1,
                            dsimplex_ratio *rt);
// Drives the reduced costs of the basic variables to zero by dual steps.
// at: the caller's row copy, replaced by the full transpose of A on return.
void dsimplex_dualpush(sysenv *sys, const simparam *par, simstat *stat, const dsimplex_lp *lp, double objscale,
                       double cfix, spmat **at, int32_t *prosta, int32_t *solsta, double *suc, double *sux,
                       int32_t *weightkind, double *rowweight, double *colweight, ludat *lu, void *progressdata,
                       int32_t (*progressfunc)(sysenv *, void *, int32_t, simstat *), const double *toldual,
                       int32_t flips, int64_t iworksize, int32_t *iwork, int64_t iworksize2, int32_t *iwork2,
                       int64_t rworksize, double *rwork, int64_t rworksize2, double *rwork2);

// ---- The iteration loop ----

// The problem's own bounds when the loop works on shifted ones; phase 2
// selects its leaving rows against them.
struct dsimplex_bounds {
  const int32_t *bkc;
  const double *blc, *buc;
  const int32_t *bkx;
  const double *blx, *bux;
};
// Runs dual simplex iterations from the factored basis head until solsta
// leaves 0 (dual phase 1) and 3 (dual phase 2): 1 optimal, 5 with a
// Farkas ray in y and the reduced costs, 6 with a primal ray in the values,
// or a stop by status (callback answer, iteration limit 4, bad events 27).
// The steepest-edge cost test over a window of W iterations of m rows: F
// nonzeros of the extra weight solves, U weight updates, L of them at
// listed positions. 1 when the exact weights cost too much for what they
// give and the approximate ones are to take over.
int32_t dsimplex_secosttest(int32_t m, double W, double F, double U, double L);
// The degeneracy monitor: from the requested perturbation level (1..3),
// the fraction f of degenerate iterations in the last window and whether
// the costs are perturbed, the level to apply next (0 none); pending is
// kept when no threshold of the requested level is passed.
int32_t dsimplex_degenlevel(int32_t requested, double f, int32_t perturbed, int32_t pending);
// The perturbation level requested at the loop head: unchanged unless none
// is requested and more than 1000 iterations passed since the last restart
// without perturbation (restartiter, -1 before the first); then 2, or 3
// after the second and third restart, and from the fourth on 2 with the
// objective cut-offs switched off (*nocut := 1).
int32_t dsimplex_autolevel(int32_t requested, int32_t restartiter, int32_t iter, int32_t restarts, int32_t *nocut);
// The dual feasibility tolerance at a recompute: a run that started on a
// tighter tolerance than the parameter tols goes back to tols once it is in
// phase 1 (solsta 0) after an earlier recompute and the tolerance exceeds
// the phase-1 sum of dual infeasibilities.
double dsimplex_phase1tol(double told, double tols, int32_t solsta, int32_t recomputed, double sumdbi);

// slc and slx hold the reduced costs during the run and the lower duals
// after it; suc and sux the upper duals. The costs come back unperturbed.
// Pools: int >= 17m + 6n + the LU update ints, int2 >= 8m + 2n + the LU
// update's second ints, double >= 3m + 4n + m, double2 >= 8m + n + the LU
// update doubles (dsimplex_worksizes covers all four). Refactorizations
// are counted in counters[kind][3].
void dsimplex_iterate(sysenv *sys, simparam *par, simstat *stat, int32_t numcon, int32_t numvar,
                      const double *rowscale, double objscale, double cfix, const double *colscale, double *cc,
                      double *c, const spmat *a, spmat **at, int32_t *bkc, double *blc, double *buc, int32_t *bkx,
                      double *blx, double *bux, const dsimplex_bounds *origbounds, int32_t *prosta, int32_t *solsta,
                      int32_t *skc, int32_t *skx, double *xc, double *xx, double *y, double *slc, double *suc,
                      double *slx, double *sux, int32_t *bashead, double *xb, int32_t *weightkind, double *rowweight,
                      double *colweight, ludat *lu, void *progressdata,
                      int32_t (*progressfunc)(sysenv *, void *, int32_t, simstat *), int64_t iworksize,
                      int32_t *iwork, int64_t iworksize2, int32_t *iwork2, int64_t rworksize, double *rwork,
                      int64_t rworksize2, double *rwork2);

// ---- Set-up and entry ----

// Prepares a pass: the slack basis on a cold start (hot-start mode 0), the
// kept factorization (mode 1 or a factored lu) or the status keys (modes
// 4 to 6) with the keys brought in line with the bounds, the factorized
// head, y and the reduced costs (the given duals when they fit the keys in
// modes 1, 3, 5, 6). runsecond: the duals do not fit the basis.
void dsimplex_setup(sysenv *sys, simparam *par, simstat *stat, int32_t firstcall, int32_t numcon, int32_t numvar,
                    double *cc, double *c, const spmat *a, spmat *at, int32_t *bkc, int32_t *bkx, double *blc,
                    double *buc, double *blx, double *bux, const dsimplex_bounds *origbounds, int32_t *prosta,
                    int32_t *solsta, int32_t *skc, int32_t *skx, double *xc, double *xx, double *y, double *slc,
                    double *suc, double *slx, double *sux, int32_t *bashead, double *xb, ludat *lu,
                    int32_t *runsecond, void *progressdata,
                    int32_t (*progressfunc)(sysenv *, void *, int32_t, simstat *), int64_t iworksize,
                    int32_t *iwork, int64_t rworksize, double *rwork, int64_t rworksize2, double *rwork2);
// One pass: the set-up, then the second loop (modes 8 and 9, or when the
// duals do not fit the basis) and the iteration loop.
void dsimplex_solve(sysenv *sys, simparam *par, simstat *stat, int32_t firstcall, int32_t numcon, int32_t numvar,
                    double objscale, double cfix, const double *rowscale, const double *colscale, double *cc,
                    double *c, const spmat *a, spmat **at, int32_t *bkc, double *blc, double *buc, int32_t *bkx,
                    double *blx, double *bux, const dsimplex_bounds *origbounds, int32_t *prosta, int32_t *solsta,
                    int32_t *skc, int32_t *skx, double *xc, double *xx, double *y, double *slc, double *suc,
                    double *slx, double *sux, int32_t *bashead, double *xb, int32_t *weightkind, double *rowweight,
                    double *colweight, ludat *lu, void *progressdata,
                    int32_t (*progressfunc)(sysenv *, void *, int32_t, simstat *), int64_t iworksize,
                    int32_t *iwork, int64_t iworksize2, int32_t *iwork2, int64_t rworksize, double *rwork,
                    int64_t rworksize2, double *rwork2);
// The dual simplex optimizer on the internal problem: passes until the
// solution status is final (1, 5, 6), a status word is set, the primal
// simplex is asked for, or one pass of modes 8 and 9 ran.
void dsimplex_optimize(sysenv *sys, void *callerdata, simparam *par, simstat *stat, int32_t resetstats,
                       int32_t report, double objscale, double cfix, int32_t summary, int32_t numcon, int32_t numvar,
                       const double *rowscale, const double *colscale, double *cc, double *c, const spmat *a,
                       spmat **at, int32_t *bkc, double *blc, double *buc, int32_t *bkx, double *blx, double *bux,
                       int32_t *prosta, int32_t *solsta, int32_t *skc, int32_t *skx, double *xc, double *xx,
                       double *y, double *slc, double *suc, double *slx, double *sux, int32_t *bashead, double *xb,
                       int32_t *weightkind, double *rowweight, double *colweight, ludat *lu, void *progressdata,
                       int32_t (*progressfunc)(sysenv *, void *, int32_t, simstat *), int64_t iworksize,
                       int32_t *iwork, int64_t iworksize2, int32_t *iwork2, int64_t rworksize, double *rwork,
                       int64_t rworksize2, double *rwork2);
// The bounds of an item in the auxiliary problem of the box road: ranged
// and fixed items fixed at 0, finite bounds moved to 0 and, unless primal,
// an artificial bound r * grow + 1 on the infinite side of a one-sided item
// and +-10000 (r + 1) on both sides of a free one (r fresh draws of seed).
void dsimplex_auxbounds(int32_t primal, int32_t *bk, double *lo, double *up, double grow, int32_t *seed);
// The dual phase one of a cold start: a dual feasible basis from an
// auxiliary problem with the real costs. boxed (methods 2 and above): the
// finite bounds moved to 0 and, unless primal, random boxes on the infinite
// sides, solved by the dual simplex (or, with primal, by the primal
// simplex); otherwise, and as its fallback, the ranged and fixed items
// fixed at 0. The real bounds and costs come back; *solsta 3 when the basis
// left is dual feasible for them. The hot-start mode is 1 once a road has
// solved. unused is not read.
void dsimplex_phaseone(double objscale, double cfix, sysenv *sys, void *callerdata, simparam *par, simstat *stat,
                       int32_t resetstats, int32_t report, int32_t unused, int32_t boxed, int32_t primal,
                       int32_t numcon, int32_t numvar, const double *rowscale, const double *colscale, double *cc,
                       double *c, spmat *a, spmat **at, int32_t *bkc, double *blc, double *buc, int32_t *bkx,
                       double *blx, double *bux, int32_t *prosta, int32_t *solsta, int32_t *skc, int32_t *skx,
                       double *xc, double *xx, double *y, double *slc, double *suc, double *slx, double *sux,
                       int32_t *bashead, double *xb, int32_t *weightkind, double *rowweight, double *colweight,
                       ludat *lu, void *progressdata, int32_t (*progressfunc)(sysenv *, void *, int32_t, simstat *),
                       int64_t iworksize, int32_t *iwork, int64_t iworksize2, int32_t *iwork2, int64_t rworksize,
                       double *rwork, int64_t rworksize2, double *rwork2);
// Confirms a primal infeasibility certificate (solsta 5) on zero costs:
// first by the second loop alone from the current duals (hot-start mode
// 8), else by a full run from the basis (mode 1). A certificate neither run
// reproduces is withdrawn: statuses 0 and status word 9 (unless a run set
// another). Status word 1 when the zero costs cannot be allocated.
void dsimplex_verifyprimalinfeas(sysenv *sys, simparam *par, simstat *stat, int32_t numcon, int32_t numvar,
                                 double objscale, double cfix, const double *rowscale, const double *colscale,
                                 const spmat *a, spmat **at, int32_t *bkc, double *blc, double *buc, int32_t *bkx,
                                 double *blx, double *bux, int32_t *prosta, int32_t *solsta, int32_t *skc,
                                 int32_t *skx, double *xc, double *xx, double *y, double *slc, double *suc,
                                 double *slx, double *sux, int32_t *bashead, double *xb, int32_t *weightkind,
                                 double *rowweight, double *colweight, ludat *lu, void *progressdata,
                                 int32_t (*progressfunc)(sysenv *, void *, int32_t, simstat *), int64_t iworksize,
                                 int32_t *iwork, int64_t iworksize2, int32_t *iwork2, int64_t rworksize,
                                 double *rwork, int64_t rworksize2, double *rwork2);
// On a cold start with a crash setting above 40: moves single dual values
// of y so that fewer columns are dual infeasible (grading of the rows by
// the signs of their entries, one dual step per graded row, a line search
// kept only when it makes nothing worse), then slx = c - A'y and slc =
// cc + y. Wide problems ((n + 1)/(m + 1) > 15) work on one-sided keys from
// y = 0 in suc and sux, which are zero again on return. rwork: m doubles.
void dsimplex_crashduals(double tols, sysenv *sys, simparam *par, simstat *stat, int32_t numcon, int32_t numvar,
                         const double *cc, const double *c, const spmat *a, const spmat *at, const int32_t *bkc,
                         const int32_t *bkx, const double *blx, const double *bux, double *y, double *slc,
                         double *suc, double *slx, double *sux, double *rwork);
// The dual crash on the slack basis: rows graded by key and reduced cost,
// columns of (nearly) zero reduced cost graded by length and key, handed
// to the basis crash. changed: the basis positions that hold a column.
// Crash setting 0 (par->crash[kind]) does nothing.
void dsimplex_crash(double tols, double tolx, double tolpiv, sysenv *sys, simparam *par, simstat *stat, int32_t numcon,
                    int32_t numvar, const double *cc, const double *c, const spmat *a, const spmat *at,
                    const dsimplex_bounds *origbounds, const int32_t *bkc, const double *blc, const double *buc,
                    const int32_t *bkx, const double *blx, const double *bux, int32_t *skc, int32_t *skx, double *y,
                    double *slc, double *suc, double *slx, double *sux, double *xc, double *xx, int32_t *bashead,
                    double *xb, ludat *lu, int32_t unused, int32_t *changed, int64_t iworksize, int32_t *iwork,
                    int64_t rworksize, double *rwork, int64_t rworksize2, double *rwork2);
