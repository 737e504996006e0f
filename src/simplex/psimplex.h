// The primal simplex optimizer.
#pragma once
#include <cstdint>

// Sizes of iwork, iwork2, rwork and rwork2 for m rows and n columns.
void psimplex_worksizes(int32_t m, int32_t n, int64_t *size1, int64_t *size2, int64_t *size3, int64_t *size4);

struct sysenv;
struct simparam;
struct simstat;
struct spmat;
struct usimplex_candlist;

// Per-kind counters of simstat that the primal simplex keeps.
enum : int32_t { PSIMPLEX_CNT_ITER = 0, PSIMPLEX_CNT_INFITER = 1, PSIMPLEX_CNT_DEGITER = 2, PSIMPLEX_CNT_FLIPS = 3,
                 PSIMPLEX_CNT_SETBACKS = 4 };

// The ratio test of the entering item q moving in direction dir along
// alpha = B^-1 a_q (dense by position, nnz listed positions). mode 0: phase
// one, passing breakpoints while the phase-one slope improves (*dq in: the
// reduced cost); 1: Harris with the feasibility filter; 2: Harris. result:
// 0/1 q to its lower/upper bound (or to zero when free), 2 unbounded, 3/4
// the basic item at *leave leaves at its lower/upper bound. *theta is the
// signed step, *dq out c_q - c_B^T alpha, *sumsq the sum of alpha_k^2.
// Work: isize and dsize at least 6m.
void psimplex_ratiotest(sysenv *sys, const simparam *par, const spmat *a, simstat *stat, int32_t unused1, int32_t m,
                        double epsx, double tau, double epsp, double h, double cq, double xq, double lq, double uq,
                        const void *unused2, const double *cc, const double *c, const int32_t *bkc, const double *blc,
                        const double *buc, const int32_t *bkx, const double *blx, const double *bux, int32_t dir,
                        int32_t nnz, const double *alpha, const int32_t *list, int32_t bkq, int32_t mode,
                        const int32_t *head, const double *xb, int32_t *result, int32_t *leave, double *theta,
                        double *dq, double *sumsq, int32_t isize, int32_t *iwork, int32_t dsize, double *dwork);
// The leaving row for a column that the ratio test let through unblocked although it is no ray:
// basic items with a bound ahead hold entries of alpha = B^-1 a_q above rounding (relative to its
// largest entry) yet below the pivot tolerance ptol, so the step would drive them past their
// bounds (*blocked, when given, says whether any does). Such a column still enters with a zero
// step in place of the free basic item with the largest entry, which leaves at its value; m when
// there is no such pair. That entry must be at least 2 (and ptol): the leaving item's reduced
// cost is then at most half the entering one's, so exchanges of this kind cannot cycle. Moving
// x_q by sdir changes basic p by -sdir alpha[p].
int32_t psimplex_freeexchange(int32_t m, const int32_t *bkc, const int32_t *bkx, const int32_t *head, int32_t sdir,
                              double ptol, int32_t acount, const double *alpha, const int32_t *alist,
                              int32_t *blocked);
// Carries out a ratio-test outcome: values, statistics, a bound flip or the
// basis change (the leaving item put on its bound within b), and the row
// copy of the nonbasic columns (end form) with its pending set.
void psimplex_applystep(sysenv *sys, const simparam *par, simstat *stat, int32_t method, usimplex_candlist *cl,
                        int32_t m, double b, double theta, int32_t n, const int32_t *bkc, const double *blc,
                        const double *buc, const int32_t *bkx, const double *blx, const double *bux, int32_t *skc,
                        int32_t *skx, double *xx, double *xc, int32_t *head, double *xb, const spmat *a, spmat *rc,
                        int64_t nz, int32_t q, int32_t nnz, const double *alpha, const int32_t *list, int32_t result,
                        int32_t r, int32_t *pendcount, int32_t *pendlist, int32_t *pendmarks, int32_t *eqcount,
                        const void *unused, int32_t maintsize, const int32_t *maintmarks);
// Dual slacks from y (phase one: y1 and zero costs), the objective of the
// point, and 1 when the basis is dual feasible within max(tols, 1e-16 |y|).
int32_t psimplex_checkdualfeasible(sysenv *sys, const simparam *par, simstat *stat, int32_t m, int32_t n,
                                   const double *cc, double scale, double cfix, const double *c, const spmat *a,
                                   const int32_t *bkc, const int32_t *bkx, int32_t phase, const int32_t *skc,
                                   const int32_t *skx, double *xc, double *xx, const double *y, double *slc,
                                   double *suc, double *slx, double *sux, const int32_t *head, const double *xb,
                                   const double *y1, double *tolout);

// Work counter of simstat: dot-product work on pending columns since the
// last rebuild of the row copy.
enum : int32_t { PSIMPLEX_WORK_PENDING = 3 };
// The pivot row rho^T A over the nonbasic columns: row-wise through the row
// copy (end form) plus the pending columns, or, with the restricted flag
// and a small maintained set or a dense rho, column by column over the
// maintained set. The caller passes the output empty and clears it.
void psimplex_pivotrow(sysenv *sys, const simparam *par, simstat *stat, int32_t m, const spmat *a, const spmat *rc,
                       int32_t rhocount, const double *rho, const int32_t *rholist, int32_t *count, double *out,
                       int32_t *outlist, int32_t *marks, int32_t pendcount, const int32_t *pendlist,
                       int32_t restricted, int32_t maintsize, const int32_t *maintlist, const int32_t *maintmarks);
// Refills the row copy (end form) with the nonbasic, non-fixed columns (the
// listed ones with listflag) in random cyclic order.
void psimplex_buildrowcopy(sysenv *sys, simstat *stat, const simparam *par, int32_t m, int32_t n, const spmat *a,
                           spmat *rc, int64_t *nz, const int32_t *skx, int32_t listflag, int32_t listsize,
                           const int32_t *list);
// Random outward moves of close and of zero bounds when perturbation is
// allowed; status 1 and nothing moved when memory runs out.
void psimplex_perturbbounds(sysenv *sys, const simparam *par, simstat *stat, int32_t m, int32_t n, const double *cc,
                            double objscale, const double *c, double *blc, double *buc, double *blx, double *bux,
                            const int32_t *bkc, const int32_t *bkx, const double *oblc, const double *obuc,
                            const double *oblx, const double *obux, const double *rowscale, const double *colscale);

struct ludat;
// After an iteration: the weights of the items the pivot touched (approximate
// steepest edge, steepest edge with tau = B^-T alpha solved with the updated
// factor, devex over the reference framework) and their list values. t_i =
// rho_i / alpha_r and alpha_rj / alpha_r are stored back in rho and the pivot
// row; rho, the pivot row and tau are cleared on return.
void psimplex_updatepricing(sysenv *sys, const simparam *par, int32_t result, int32_t method, simstat *stat,
                            const int32_t *head, double t, double ar, double gamma, ludat *lu, usimplex_candlist *cl,
                            int32_t m, int32_t n, const double *cc, const void *unused, const spmat *a, int32_t phase,
                            const int32_t *skc, const int32_t *skx, const double *y1, const double *d1,
                            const double *y, const double *d, int32_t *updates, int32_t *taunz, int32_t *tausolves,
                            double *rw, double *cw, int32_t r, int32_t q, int32_t p, int32_t acount, double *alpha,
                            int32_t *alist, int32_t *rhocount, double *rho, int32_t *rholist, int32_t *rhomarks,
                            int32_t prcount, double *prow, int32_t *prlist, int32_t *prmarks, int32_t taucount,
                            double *tau, int32_t *taulist, int32_t fcount, const int32_t *flist,
                            const int32_t *devexmarks, const int32_t *maintmarks, int64_t isize, int32_t *iwork,
                            int64_t dsize, double *dwork);

// Further work counters of simstat: accumulated rho and pivot-row nonzeros
// and the pricing work.
enum : int32_t { PSIMPLEX_WORK_RHO = 0, PSIMPLEX_WORK_PIVOTROW = 1, PSIMPLEX_WORK_PRICING = 2 };
// The entering item: method 1 partial pricing from the duals, 2 to 9 the
// candidate list (6 to 9 over the maintained column set), else a superbasic
// item. *q = m + n when nothing qualifies; *dir -2, -1, 1 or 2.
void psimplex_select(sysenv *sys, const simparam *par, int32_t ifmethod, int32_t method, int32_t mode, simstat *stat,
                     double t, const void *unused1, usimplex_candlist *cl, int32_t m, int32_t n, const double *cc,
                     const double *c, const spmat *a, spmat *rc, int64_t *nz, const int32_t *bkc, const double *blc,
                     const double *buc, const int32_t *bkx, const double *blx, const double *bux,
                     int32_t *pendcount, int32_t *pendlist, int32_t *pendmarks, int32_t phase, const int32_t *skc,
                     const int32_t *skx, const double *y1, double *d1, const double *xc, const double *xx,
                     const double *y, double *d, ludat *lu, double *rw, double *cw, int32_t *q, double *dq,
                     int32_t *dir, int32_t *sbpos, const void *unused2, int32_t *restrictsel, int32_t *maintsize,
                     int32_t *maintlist, int32_t *maintmarks, int32_t *stamps, int32_t startiter);
// Fills an empty candidate list from the maintained reduced costs; methods
// 6 to 9 recompute the maintained column set when asked or still empty.
void psimplex_selectfill(sysenv *sys, const simparam *par, int32_t ifmethod, int32_t method, int32_t mode,
                         int32_t recompute, double t, simstat *stat, usimplex_candlist *cl, int32_t m, int32_t n,
                         const double *cc, const double *c, const spmat *a, spmat *rc, int64_t *nz,
                         const int32_t *bkc, const double *blc, const double *buc, const int32_t *bkx,
                         const double *blx, const double *bux, int32_t *pendcount, int32_t *pendlist,
                         int32_t *pendmarks, int32_t phase, const int32_t *skc, const int32_t *skx, const double *y1,
                         double *d1, const double *xc, const double *xx, const double *y, double *d, ludat *lu,
                         double *rw, double *cw, int32_t *q, double *dq, const void *unused, int32_t *restrictsel,
                         int32_t *maintsize, int32_t *maintlist, int32_t *maintmarks, int32_t *stamps,
                         int32_t startiter);
// All reduced costs from the duals, the maintained column set sized and
// refilled, the candidate list refilled from it and the row copy rebuilt
// over it; the maintained list ends with the other columns in order.
void psimplex_selectrecompute(sysenv *sys, const simparam *par, int32_t method, simstat *stat, usimplex_candlist *cl,
                              int32_t m, double t, int32_t n, const double *cc, const double *c, const spmat *a,
                              spmat *rc, int64_t *nz, const int32_t *bkx, int32_t *pendcount, int32_t *pendlist,
                              int32_t *pendmarks, int32_t phase, const int32_t *skc, const int32_t *skx,
                              const double *y1, double *d1, const double *y, double *d, ludat *lu, double *rw,
                              double *cw, int32_t *restrictsel, int32_t *maintsize, int32_t *maintlist,
                              int32_t *maintmarks, int32_t *stamps, int32_t startiter);

// The pricing configuration of a run: the method in effect, the select mode
// (10: chosen automatically, may switch), the phase-one selection method
// and the devex reference period.
struct psimplex_pricing {
  int32_t method, mode, ifmethod, devexperiod;
};
// Chooses it at set-up from the settings, the column statistics (fixed
// columns, longest non-fixed column) and the duplicate-column members (-1:
// no record); may set the state's wide flag.
void psimplex_choosemethod(const simparam *par, simstat *stat, int32_t m, int32_t n, int32_t nfixed, int32_t longest,
                           int32_t dupmembers, psimplex_pricing *out);
// The degeneracy control of a run.
struct psimplex_degen {
  int32_t mode;       // 0 off, 1 to 3 ever more eager
  int32_t window;     // the watch runs every window iterations
  int32_t mark;       // degenerate iterations at the last watch
  int32_t unperturb;  // iteration + 1 when the removal of the shifts began
  int32_t rounds;     // removal rounds that changed something
  int32_t resets;     // nonbasic values moved by the last removal round
};
// The perturbation mode at set-up (perturbing the bounds on a cold start).
int32_t psimplex_perturbmode(sysenv *sys, const simparam *par, simstat *stat, int32_t m, int32_t n, const double *cc,
                             double objscale, const double *c, double *blc, double *buc, double *blx, double *bux,
                             const int32_t *bkc, const int32_t *bkx, const double *oblc, const double *obuc,
                             const double *oblx, const double *obux, const double *rowscale, const double *colscale);
// The watch every window iterations: moves the bounds that degenerate basic
// items sit on by a random shift of the chosen level; returns the level.
int32_t psimplex_degenwatch(const simparam *par, simstat *stat, psimplex_degen *dg, int32_t solsta, double t2,
                            double sumpbi, int32_t m, const int32_t *head, const double *xb, const double *cc,
                            const double *c, double objscale, const double *rowscale, const double *colscale,
                            const int32_t *bkc, const int32_t *bkx, double *blc, double *buc, double *blx,
                            double *bux, const double *oblc, const double *obuc, const double *oblx,
                            const double *obux);
// Gives the temporarily fixed columns their saved keys and bounds back;
// returns the number listed (rows are passed over) and empties the list.
int32_t psimplex_undofixings(int32_t m, int32_t *count, const int32_t *items, const int32_t *keys, int32_t *bkx,
                             double *blx, double *bux, double *oblx, double *obux, int32_t *skx, double *xx);
// One round of the removal of the shifts (halving, or restoring the given
// bounds after three rounds) with the reset of nonbasic values; 0 when it
// did not run.
int32_t psimplex_removeshifts(sysenv *sys, const simparam *par, simstat *stat, psimplex_degen *dg, int32_t m,
                              int32_t n, const spmat *a, const int32_t *skc, const int32_t *skx, double *xc,
                              double *xx, double *blc, double *buc, double *blx, double *bux, const double *oblc,
                              const double *obuc, const double *oblx, const double *obux, double feastol,
                              double *ratiotol);
// The digit test of a pivot: how many digits the reduced cost recomputed
// from the entering column shares with the priced one decides whether the
// duals are recomputed or the factor refreshed late; returns 2 when the
// pivot is to be refused with a refactorization, else 0.
int32_t psimplex_digittest(double dref, double dsel, int32_t sincedual, int32_t updates, int32_t *recomputeduals,
                           int32_t *late);
// After a singular update with an entering logical of `row`: the first
// position other than r holding a structural column whose first stored
// entry lies in that row, or m.
int32_t psimplex_singularexchange(int32_t m, int32_t r, int32_t row, const int32_t *head, const spmat *a);
// Loads the column of item q into a sparse input by row (a logical: -1 at
// its row), the entries from a random start in a random direction.
void psimplex_loadcolumn(simstat *stat, int32_t m, const spmat *a, int32_t q, double *values, int32_t *marks,
                         int32_t *list, int32_t *count);
// alpha = B^-1 a_q (alpha by position, its positions in alist) with the
// spike L^-1 a_q kept in ftin/ftlist for the factor update: entries of at
// most 1e-16 dropped between the solves. marks (m) and uin (m) are zero in
// and out; iws holds 6m ints, luw m doubles (zero in and out).
void psimplex_transformcolumn(sysenv *sys, simstat *stat, ludat *lu, int32_t m, const spmat *a, int32_t q,
                              double *ftin, int32_t *ftlist, int32_t *ftcount, int32_t *marks, double *uin,
                              int32_t *ulist, double *alpha, int32_t *alist, int32_t *acount, int32_t *iws,
                              double *luw);
// The dual slacks of y: cc + y for the rows and c - A^T y for the columns,
// the positive part in the lower slack, the negated negative part in the
// upper one.
void psimplex_splitduals(sysenv *sys, const simparam *par, int32_t m, int32_t n, const double *cc, const double *c,
                         const spmat *a, const double *y, double *slc, double *suc, double *slx, double *sux);

// 1 when y1 proves that no point within the bounds has A xx = xc: the largest
// value of (A^T y1)'xx - y1'xc over the bounds is below -tol (relative).
int32_t psimplex_farkas(int32_t m, int32_t n, const spmat *a, const int32_t *bkc, const double *blc,
                        const double *buc, const int32_t *bkx, const double *blx, const double *bux,
                        const double *y1, double tol);
// The same with the weights of magnitude at most zero left out (1e-12 above):
// the test of a certificate computed in floating point.
int32_t psimplex_farkaszero(int32_t m, int32_t n, const spmat *a, const int32_t *bkc, const double *blc,
                            const double *buc, const int32_t *bkx, const double *blx, const double *bux,
                            const double *y1, double tol, double zero);
// The judgement of a pass without an entering item (phase by *solsta, 0 or
// 2): 0 no decision, 1 statuses written, 2 the loop ends with the basis left
// to the dual simplex (needdual).
int32_t psimplex_phaseend(simstat *stat, int32_t dualok, int32_t certok, int32_t count, int32_t limit,
                          int32_t *prosta, int32_t *solsta);
// The iteration loop from a factored basis (xb current): ends with *solsta
// 1 optimal, 5 primal infeasible (y = y1 the certificate), 6 unbounded (the
// ray in xc, xx), or a status word in stat. Returns the duplicate-member
// exchanges made.
int32_t psimplex_iterate(sysenv *sys, simparam *par, simstat *stat, int32_t m, int32_t n, const double *rowscale,
                         double objscale, double cfix, const double *colscale, const double *cc, const double *c,
                         const spmat *a, spmat *at, int32_t *bkc, double *blc, double *buc, int32_t *bkx,
                         double *blx, double *bux, int32_t *prosta, int32_t *solsta, int32_t *skc, int32_t *skx,
                         double *xc, double *xx, double *y, double *y1out, double *slc, double *suc, double *slx,
                         double *sux, int32_t *head, double *xb, int32_t targetitem, int32_t targetpos,
                         double *rowweight, double *colweight, ludat *lu, const void *duprec, void *progressdata,
                         int32_t (*progressfunc)(sysenv *, void *, int32_t, simstat *), int64_t iworksize,
                         int32_t *iwork, int64_t iworksize2, int32_t *iwork2, int64_t rworksize, double *rwork,
                         int64_t rworksize2, double *rwork2);

struct usimplex_dupgroups;
// The outcome of the ratio test over duplicate-column groups: result, leave,
// theta, dq and sumsq as psimplex_ratiotest gives them, and the first swaps
// of the count recorded exchanges (member, position, new status of the
// basic item there), in the order eorder gives.
struct psimplex_dupstep {
  int32_t result, leave, swaps, count;
  double theta, dq, sumsq;
  int32_t *member, *pos, *newstatus;
};
// The phase-two ratio test with duplicate groups: a basic member headed for
// its bound is exchanged for a member of its group on the far bound while
// the slope left stays at least t2. Work: cpos and cratio m entries,
// eorder and eratio and the exchange arrays the group members in all.
void psimplex_dupratiotest(int32_t m, const usimplex_dupgroups *dup, double epsp, double h, double t2, int32_t q,
                           double cq, double xq, double lq, double uq, int32_t bkq, int32_t dir, const double *cc,
                           const double *c, const int32_t *bkc, const double *blc, const double *buc,
                           const int32_t *bkx, const double *blx, const double *bux, const int32_t *skc,
                           const int32_t *skx, int32_t nnz, const double *alpha, const int32_t *list,
                           const int32_t *head, const double *xb, psimplex_dupstep *out, int32_t *cpos,
                           double *cratio, int32_t *eorder, double *eratio);

// ---- The optimizer entry and its stages ----

// The primal simplex optimizer on the internal problem: duplicate columns
// (when asked), the restricted selection on wide problems, the relaxation
// with the duplicate-column start, the phase-one road, the main solve and
// the final duals. The results are the solution arrays, *prosta, *solsta
// and the state's status word; the caller's keys, bounds and costs are
// handed back as given.
void psimplex_optimize(sysenv *sys, void *callerdata, simparam *par, simstat *stat, int32_t resetstats,
                       int32_t report, double objscale, double cfix, int32_t summary, int32_t numcon, int32_t numvar,
                       const double *rowscale, const double *colscale, double *cc, double *c, spmat *a, spmat **at,
                       int32_t *bkc, double *blc, double *buc, int32_t *bkx, double *blx, double *bux,
                       int32_t *prosta, int32_t *solsta, int32_t *skc, int32_t *skx, double *xc, double *xx,
                       double *y, double *slc, double *suc, double *slx, double *sux, int32_t *bashead, double *xb,
                       double *rowweight, double *colweight, ludat *lu, void *progressdata,
                       int32_t (*progressfunc)(sysenv *, void *, int32_t, simstat *), int64_t iworksize,
                       int32_t *iwork, int64_t iworksize2, int32_t *iwork2, int64_t rworksize, double *rwork,
                       int64_t rworksize2, double *rwork2);

// The simple crash of a factorized start: violated or fixed basic logicals
// swapped for singleton columns and then, by row counts, for columns that
// form a triangular block; one refactorization; on a cold start a trial
// that moves nonbasic items onto bounds the rows imply, undone when the
// basic items get more infeasible. *hassuperbasic (when given) is set when
// a non-free item is left superbasic. iwork: 5m + 2n + 1.
void psimplex_simplecrash(sysenv *sys, const simparam *par, simstat *stat, int32_t numcon, int32_t numvar,
                          const double *cc, const double *c, const spmat *a, spmat **at, int32_t *bkc, double *blc,
                          double *buc, int32_t *bkx, double *blx, double *bux, int32_t *skc, int32_t *skx,
                          double *xc, double *xx, int32_t *bashead, double *xb, double *y, ludat *lu,
                          int32_t *crashcount, int32_t *hassuperbasic, int64_t iworksize, int32_t *iwork,
                          int64_t iworksize2, int32_t *iwork2, int64_t rworksize, double *rwork, int64_t rworksize2,
                          double *rwork2);
// The start of a run by the hot-start mode: 0 the slack basis; 1, 7, 9 the
// head kept, keys and values repaired; 4, 5, 6 the head rebuilt from the
// status keys. The basis is factorized (singular parts repaired with row
// logicals), x_B computed and the crash run. *targetitem/*targetpos: the
// phase-one target (m + n and m when none).
void psimplex_setup(sysenv *sys, const simparam *par, simstat *stat, int32_t report, int32_t numcon, int32_t numvar,
                    const double *cc, const double *c, const spmat *a, spmat **at, int32_t *bkc, double *blc,
                    double *buc, int32_t *bkx, double *blx, double *bux, int32_t *prosta, int32_t *solsta,
                    int32_t *skc, int32_t *skx, double *xc, double *xx, double *y, double *slc, double *suc,
                    double *slx, double *sux, int32_t *bashead, double *xb, int32_t *targetitem, int32_t *targetpos,
                    int32_t *hassuperbasic, ludat *lu, void *progressdata,
                    int32_t (*progressfunc)(sysenv *, void *, int32_t, simstat *), int64_t iworksize,
                    int32_t *iwork, int64_t iworksize2, int32_t *iwork2, int64_t rworksize, double *rwork,
                    int64_t rworksize2, double *rwork2);
// Moves the superbasic items, one at a time, to a bound or into the basis
// (at most two passes), then recomputes the duals of the basis.
void psimplex_pushsuperbasic(double objscale, double cfix, sysenv *sys, simparam *par, simstat *stat, int32_t numcon,
                             int32_t numvar, const double *cc, const double *c, const spmat *a, spmat *at,
                             int32_t *bkc, double *blc, double *buc, int32_t *bkx, double *blx, double *bux,
                             int32_t *prosta, int32_t *solsta, int32_t *skc, int32_t *skx, double *xc, double *xx,
                             double *y, double *slc, double *slx, int32_t *bashead, double *xb, ludat *lu,
                             void *progressdata, int32_t (*progressfunc)(sysenv *, void *, int32_t, simstat *),
                             int64_t iworksize, int32_t *iwork, int64_t iworksize2, int32_t *iwork2,
                             int64_t rworksize, double *rwork, int64_t rworksize2, double *rwork2);
// The main solve: set-up, the dual simplex for a problem whose finite
// bounds are all zero, the push of superbasic items and the iteration loop;
// the duplicate-column rescaling is undone once the loop has run.
void psimplex_solve(double objscale, double cfix, sysenv *sys, void *callerdata, simparam *par, simstat *stat,
                    int32_t report, int32_t numcon, int32_t numvar, const double *rowscale, const double *colscale,
                    double *cc, double *c, spmat *a, spmat **at, int32_t *bkc, double *blc, double *buc,
                    int32_t *bkx, double *blx, double *bux, int32_t *prosta, int32_t *solsta, int32_t *skc,
                    int32_t *skx, double *xc, double *xx, double *y, double *slc, double *suc, double *slx,
                    double *sux, int32_t *bashead, double *xb, double *rowweight, double *colweight, ludat *lu,
                    void *progressdata, int32_t (*progressfunc)(sysenv *, void *, int32_t, simstat *),
                    int32_t dupfeasible, const void *duprec, int32_t *rescaledcount, int32_t nrescaled,
                    const int32_t *rescaled, const double *factors, int64_t iworksize, int32_t *iwork,
                    int64_t iworksize2, int32_t *iwork2, int64_t rworksize, double *rwork, int64_t rworksize2,
                    double *rwork2);
// A start basis without a hot start: the dual simplex on zero costs
// (dualroad) or the main solve on the bounds the rows imply. Keys, bounds
// and costs come back as given; the hot-start mode is left at 1.
void psimplex_phaseone(double objscale, double cfix, sysenv *sys, void *callerdata, simparam *par, simstat *stat,
                       int32_t resetstats, int32_t report, int32_t dualroad, int32_t numcon, int32_t numvar,
                       const double *rowscale, const double *colscale, double *cc, double *c, spmat *a, spmat **at,
                       int32_t *bkc, double *blc, double *buc, int32_t *bkx, double *blx, double *bux,
                       int32_t *prosta, int32_t *solsta, int32_t *skc, int32_t *skx, double *xc, double *xx,
                       double *y, double *slc, double *suc, double *slx, double *sux, int32_t *bashead, double *xb,
                       double *rowweight, double *colweight, ludat *lu, void *progressdata,
                       int32_t (*progressfunc)(sysenv *, void *, int32_t, simstat *), int64_t iworksize,
                       int32_t *iwork, int64_t iworksize2, int32_t *iwork2, int64_t rworksize, double *rwork,
                       int64_t rworksize2, double *rwork2);
// Sizes of the restricted selection for m rows, n columns of which nf are
// not fixed, and the restrict percentage: the entry count R, the pass
// budget K and the cold and warm cycle counts.
void psimplex_restrictsizes(int32_t m, int32_t n, int32_t nf, int32_t pct, int32_t *R, int32_t *K, int32_t *coldN,
                            int32_t *warmN);
// The restricted selection on problems much wider than tall: cycles of
// restricted problems over a working set of columns, each compressed,
// started from the previous basis and iterated with a bounded budget. It
// leaves a basis for a hot start (mode 1 or 4), the caller's keys, bounds
// and costs as given; *restricteddone is set when the cycles ran.
void psimplex_restrictedsolve(sysenv *sys, void *callerdata, simparam *par, simstat *stat, int32_t report,
                              int32_t *restricteddone, double objscale, double cfix, int32_t numcon, int32_t numvar,
                              const double *rowscale, const double *colscale, double *cc, double *c, spmat *a,
                              spmat **at, int32_t *bkc, double *blc, double *buc, int32_t *bkx, double *blx,
                              double *bux, int32_t *prosta, int32_t *solsta, int32_t *skc, int32_t *skx, double *xc,
                              double *xx, double *y, double *slc, double *suc, double *slx, double *sux,
                              int32_t *bashead, double *xb, int32_t targetitem, int32_t targetpos, double *rowweight,
                              double *colweight, ludat *lu, void *progressdata,
                              int32_t (*progressfunc)(sysenv *, void *, int32_t, simstat *), int64_t iworksize,
                              int32_t *iwork, int64_t iworksize2, int32_t *iwork2, int64_t rworksize, double *rwork,
                              int64_t rworksize2, double *rwork2);
// The duplicate-column start: every group merged into one item, costs
// removed, a feasible point of the merged problem sought and split back
// among the members; 1 when the merged problem was set up. Leaves the
// hot-start mode at 4.
int32_t psimplex_dupvecfeasible(sysenv *sys, simparam *par, simstat *stat, int32_t report, int32_t numcon,
                                int32_t numvar, double objscale, double cfix, const double *rowscale,
                                const double *colscale, double *cc, double *c, spmat *a, spmat **at, int32_t *bkc,
                                double *blc, double *buc, int32_t *bkx, double *blx, double *bux, int32_t *prosta,
                                int32_t *solsta, int32_t *skc, int32_t *skx, double *xc, double *xx, double *y,
                                double *slc, double *suc, double *slx, double *sux, int32_t *bashead, double *xb,
                                double *rowweight, double *colweight, ludat *lu, void *progressdata,
                                int32_t (*progressfunc)(sysenv *, void *, int32_t, simstat *),
                                const usimplex_dupgroups *duprec, int64_t iworksize, int32_t *iwork,
                                int64_t iworksize2, int32_t *iwork2, int64_t rworksize, double *rwork,
                                int64_t rworksize2, double *rwork2);

// The objective-level heuristic of the restricted selection, for an
// objective whose only nonzero entry is on item t (a row, or m + column):
// t is held at a level that relaxes a quarter of the remaining distance at a
// time while the restricted problems stay infeasible.
struct psimplex_level {
  int32_t item = -1, key = 0, up = 0, count = 0, active = 0;
  double lo0 = 0.0, up0 = 0.0, lo = 0.0, hi = 0.0, level = 0.0;
};
// The set-up on item t with cost ct: the saved keys and bounds (sbk*, sbl*,
// sbu*) of the restricted selection get t's range, t is fixed at the level
// in the caller's arrays; start holds the columns' start statuses. xb is
// work (m). Status 1 when memory runs out.
void psimplex_levelsetup(sysenv *sys, simparam *par, simstat *stat, psimplex_level &h, int32_t t, double ct,
                         int32_t m, int32_t n, const spmat *a, spmat **at, int32_t *bkc, double *blc, double *buc,
                         int32_t *bkx, double *blx, double *bux, int32_t *sbkc, double *sblc, double *sbuc,
                         int32_t *sbkx, double *sblx, double *sbux, int32_t *skc, int32_t *skx, double *xc, double *xx,
                         double *xb, int32_t *start);
// One relaxation (1) while solsta is 0 or 5 and fewer than 100 levels were
// set, else the end of the heuristic (0).
int32_t psimplex_levelrelax(psimplex_level &h, int32_t m, int32_t solsta, int32_t *bkc, double *blc, double *buc,
                            int32_t *bkx, double *blx, double *bux, int32_t *sbkc, double *sblc, double *sbuc,
                            int32_t *sbkx, double *sblx, double *sbux, int32_t *skc, int32_t *skx, double *xc,
                            double *xx);
// The end: t's saved key and bounds of entry, its status superbasic unless basic.
void psimplex_levelend(psimplex_level &h, int32_t m, int32_t *sbkc, double *sblc, double *sbuc, int32_t *sbkx,
                       double *sblx, double *sbux, int32_t *skc, int32_t *skx);
// The split of each group's merged value among its members by their keys
// and bounds before the merge (sbk*, sbl*, sbu*): members go to their lower
// bounds while the rest can absorb the value, a basic representative's
// value goes to the first member that cannot, the others to bounds or
// superbasic.
void psimplex_dupsplit(sysenv *sys, int32_t m, const usimplex_dupgroups *duprec, double tolx, const int32_t *sbkc,
                       const double *sblc, const double *sbuc, const int32_t *sbkx, const double *sblx,
                       const double *sbux, int32_t *skc, int32_t *skx, double *xc, double *xx);
