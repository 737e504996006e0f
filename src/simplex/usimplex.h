// Shared simplex services: per-kind statistics and timers, the factorization
// of a basis head with the sizing of the LU store, and the repair of a
// rank-deficient basis by artificials.
//
// Items: i < m is the logical of constraint i (column -e_i, value xc[i]);
// m + j is structural j (column j of A, value xx[j]).
#pragma once
#include <cstdint>

#include "lyrax.h"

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

// Consecutive vectors carved out of a caller's work array.
template <typename T>
struct usimplex_carver {
  T *base;
  int64_t used, size;
  T *take(int64_t k) {
    T *p = base + used;
    used += k;
    return p;
  }
  int64_t left() const { return size - used; }
};

// Saved copies of a problem's keys and bounds (and, when asked, its costs)
// that a stage changes and must give back.
struct usimplex_saved {
  int32_t *bkc, *bkx;
  double *blc, *buc, *blx, *bux, *cc, *c;
};
// Allocates the copies (costs with withcosts); 1 and nothing held when
// memory runs out.
int32_t usimplex_savedalloc(sysenv *sys, int32_t m, int32_t n, int32_t withcosts, usimplex_saved *s);
void usimplex_savedfree(sysenv *sys, usimplex_saved *s);
// Copies the arrays into the saved copies, or back (costs when held and cc given).
void usimplex_save(int32_t m, int32_t n, const int32_t *bkc, const double *blc, const double *buc, const int32_t *bkx,
                   const double *blx, const double *bux, const double *cc, const double *c, usimplex_saved *s);
void usimplex_restore(int32_t m, int32_t n, const usimplex_saved *s, int32_t *bkc, double *blc, double *buc,
                      int32_t *bkx, double *blx, double *bux, double *cc, double *c);

// Bound keys with a lower (LO, FX, RA) or an upper (UP, FX, RA) bound.
inline bool usimplex_haslower(int32_t bk) { return bk == LRX_BK_LO || bk == LRX_BK_FX || bk == LRX_BK_RA; }
inline bool usimplex_hasupper(int32_t bk) { return bk == LRX_BK_UP || bk == LRX_BK_FX || bk == LRX_BK_RA; }

// ---- Pricing candidate lists, random numbers, sparse work vectors ----
//
// An ordered candidate list keeps its entries in descending merit order
// (position 0 is the best). marks and values are indexed by variable; the
// three arrays belong to the caller.
struct usimplex_candlist {
  int32_t param0;
  int32_t param1;
  int32_t scanpos;
  int32_t dim;
  int32_t count;
  int32_t *list;
  int32_t *marks;
  double *values;
};
void usimplex_candlistinit(int32_t param0, int32_t param1, int32_t dim, int32_t ignored, int32_t *list,
                           int32_t *marks, double *values, usimplex_candlist *cl);
// Ordered insertion with at most cap entries; drops at most one entry (the
// last) when thr is above the last value or the list grew past cap.
void usimplex_candlistinsert(usimplex_candlist *cl, int32_t i, int32_t cap, double v, double thr);
// Reports the first entry and drops the weakest one.
void usimplex_candlistpop(usimplex_candlist *cl, int32_t *index, double *value);
// Sorts descending (stable) and drops trailing entries below thr.
void usimplex_candlisttrim(usimplex_candlist *cl, double thr);
// Sets the value of entry i, listing it when it is not listed yet. Inline:
// the basic-value updates call it for every touched position.
inline void usimplex_candlistset(usimplex_candlist *cl, int32_t i, double v) {
  cl->values[i] = v;
  if (!cl->marks[i]) {
    cl->marks[i] = 1;
    cl->list[cl->count++] = i;
  }
}
void usimplex_candlistsetif(sysenv *sys, usimplex_candlist *cl, int32_t i, double v, double thr);
void usimplex_candlistclear(usimplex_candlist *cl);
double usimplex_candlistcompact(int32_t ignored, usimplex_candlist *cl, int32_t *best, double thr);
// True when a work vector of count entries out of dim is visited by its list:
// up to 30 percent of the dimension, exactly 30 percent included.
inline bool usimplex_sparsepass(int32_t count, int32_t dim) {
  return count != dim && 10 * (int64_t)count <= 3 * (int64_t)dim;
}
// Clears a sparse work vector; resets *count only when both arrays are given.
void usimplex_zerosparsevec(const int32_t *idx, int32_t *marks, double *values, int32_t *count, int32_t dim);
// The shared generator: seed' = (10278 seed + 3) mod 32749, returns seed'/32749.
// Inline: the pricing and ratio-test scans draw it per visited entry, and a
// call would keep the division by the constant modulus from becoming a
// multiplication.
inline double usimplex_rand(int32_t *seed) {
  const int32_t s = (int32_t)((10278 * (int64_t)*seed + 3) % 32749);
  *seed = s;
  return (double)s / 32749.0;
}
// Keeps the cap smallest values ascending, values stored by position.
void usimplex_sortedinsert(int32_t *idx, double *val, int32_t *count, int32_t i, int32_t cap, double v);

// ---- Sparse vector kernels and the ratio test with bound flips ----
void usimplex_axpy2(const int32_t *idx, const int32_t *marks, const double *v, int32_t count, int32_t dim,
                    double *y1, double x, double *y2);
void usimplex_axpy2clear(const int32_t *idx, int32_t *marks, double *v, int32_t *count, int32_t dim, double *y1,
                         double x, double *y2);
double usimplex_sparsedot(const int32_t *idx, const int32_t *marks, const double *v, int32_t count, int32_t dim,
                          const double *q);
int32_t usimplex_fracbelow(double a, double tol);
// Breakpoints (r1, r2, slope change s, variable index) are permuted in
// place into clusters [starts[c], ends[c]); the chosen pivot of a cluster
// is moved to its front. Outputs are written only when a cluster formed.
void usimplex_dualratioclusters(sysenv *sys, simstat *stat, int32_t m, int32_t ignored, int32_t k, double *r1,
                                double c, double d, double e, double ignored2, double f, double *r2,
                                const double *rowpiv, const double *colpiv, int32_t *index, double *s,
                                double *slope, double *pivot, double *step, int32_t *passed, int32_t *nclusters,
                                int32_t *starts, int32_t *ends);
void usimplex_primalratioclusters(sysenv *sys, simstat *stat, int32_t k, double *r1, double *r2,
                                  const double *piv, double c, double d, double e, double ignored2, double f,
                                  int32_t *index, double *s, double *slope, double *pivot, double *step,
                                  int32_t *passed, int32_t *nclusters, int32_t *starts, int32_t *ends);

// ---- Basic values, residual refinement and reduced costs ----
// work holds at least 2m doubles (m for primalresidual); kind 4 and above
// charges no timer.
void usimplex_scatterbasic(sysenv *sys, int32_t m, const int32_t *head, double *xc, double *xx, const double *xb);
void usimplex_refineprimal(sysenv *sys, const simparam *par, int32_t kind, simstat *stat, int32_t m, int32_t n,
                           double tol, const spmat *a, const spmat *at, double *xc, double *xx, const int32_t *head,
                           double *xb, ludat *lu, double *resid, double *corr, int64_t worksize, double *work);
void usimplex_refinedual(sysenv *sys, const simparam *par, int32_t kind, simstat *stat, int32_t m, int32_t n,
                         double tol, const double *cr, const double *c, const spmat *a, const spmat *unused,
                         double *y, const double *dr, const double *dx, const int32_t *head, ludat *lu,
                         double *resid, double *corr, int64_t worksize, double *work);
void usimplex_computereducedcosts(sysenv *sys, const simparam *par, int32_t m, int32_t n, const double *cr,
                                  const double *c, const spmat *a, const spmat *at, const double *y, double *dr,
                                  double *dx);
void usimplex_primalresidual(sysenv *sys, const void *unused, int32_t m, int32_t unused2, const spmat *a,
                             const spmat *at, double *xc, double *xx, const int32_t *head, const double *xb,
                             double *resid, int64_t worksize, double *work);

// ---- Row-wise copy of the nonbasic columns and the pivot row ----
//
// The copy rc holds one vector per row; its regions are laid out by the
// caller and never move. Row-length form (len given): the active entries of
// row i are the first len[i] of its region and the row ends stay. End form
// (len null): the active part is [beg_i, end_i) and the ends move.
//
// The one filler of every optimizer: columns in the order of `order` (null:
// increasing), a column skipped when skx is given and bit skx[j] of
// skipkeys is set. Returns the number of entries stored.
int64_t usimplex_rowcopyfill(sysenv *sys, int32_t m, int32_t n, const spmat *a, spmat *rc, int32_t *len,
                             const int32_t *skx, uint32_t skipkeys, const int32_t *order);
// The same over count columns (order, or 0..count-1 when null) visited
// cyclically from position start, forwards or backwards.
int64_t usimplex_rowcopyfillfrom(sysenv *sys, int32_t m, int32_t n, const spmat *a, spmat *rc, int32_t *len,
                                 const int32_t *skx, uint32_t skipkeys, const int32_t *order, int32_t count,
                                 int32_t start, int32_t forward);
// The row-wise accumulation of a pivot row alpha = y^T rc: the rows of
// `rows` (null: every row) visited from position start cyclically, a row
// skipped when |y_i| <= ytol. A newly touched column is marked and
// appended to pattern until *count reaches denselimit; the remaining rows
// are then accumulated densely without marks. Returns 1 after that switch.
int32_t usimplex_rowaccumulate(const spmat *rc, const int32_t *len, int32_t nrows, const int32_t *rows,
                               int32_t start, const double *y, double ytol, int32_t denselimit, int32_t *marks,
                               double *alpha, int32_t *pattern, int32_t *count);
// Fills the copy in the row-length form, leaving out basic and fixed columns.
int32_t usimplex_rowcopybuild(sysenv *sys, int32_t m, int32_t n, const spmat *a, spmat *rc, int32_t *len,
                              const int32_t *skx);
int32_t usimplex_rowcopysetup(sysenv *sys, int32_t mode, int32_t m, int32_t n, const spmat *a, spmat *rc,
                              int32_t *len, const int32_t *skx);
// Keeps the copy and the pending column list (pos[j] = place + 1, or 0)
// consistent after one basis change; indices outside m..m+n-1 are skipped.
void usimplex_rowcopyremovecol(sysenv *sys, const simparam *par, simstat *stat, int32_t m, int32_t n,
                               const int32_t *skx, const spmat *a, spmat *rc, int64_t nz, int32_t *len,
                               int32_t *pendcount, int32_t *pendlist, int32_t *pos, int32_t enter, int32_t leave);
// alpha over the copy plus the pending columns; the caller clears the marks.
void usimplex_pivotrow(const void *, const void *, const void *, const spmat *a, const spmat *rc,
                       const int32_t *len, int32_t ycount, const double *y, const int32_t *ylist, int32_t *count,
                       double *alpha, int32_t *pattern, int32_t *marks, int32_t pendcount, const int32_t *pendlist);

// ---- Bound shifting ----
//
// The problem block of the shift and the unshift. The caller fills the
// working keys and bounds with copies of the given ones and zeroes the four
// mark arrays before the shift. A mark holds the 1-based change-list
// position of the row whose pass created that bound (0: not created). The
// change list holds i + 1 for a row that only created bounds, -(i + 1) for
// one that tightened an existing bound; it has room for 2(m + n) - 1.
struct usimplex_boundblock {
  int32_t m, n;
  const int32_t *head;  // read by the unshift
  const spmat *a;
  spmat **at;  // rebuilt from a by both routines (made when *at is null)
  const int32_t *bkc;
  const double *blc, *buc;
  const int32_t *bkx;
  const double *blx, *bux;
  int32_t *wbkc;
  double *wblc, *wbuc;
  int32_t *wbkx;
  double *wblx, *wbux;
  const int32_t *solsta;  // read by the unshift
  int32_t *skc, *skx;
  double *xc, *xx, *y, *slc, *suc, *slx, *sux;
  int32_t *rowlomark, *rowupmark, *collomark, *colupmark;
  int32_t *changecount;  // may be null
  int32_t *changelist;   // may be null
  // 1 when *at already holds a's transpose as a refill in its own layout
  // writes it (the last step that touched it refilled it): the rebuild
  // then only sets the free position as a refill would.
  int32_t atasrefill;
};
// Tightens the working bounds by bound propagation, relaxes them outward
// (randomly when shift is set) and snaps them back onto the given ones.
// done: 1 after a completed run, 0 when the bounds contradict each other.
// Returns 0, or 1 (also the state's status) when the row copy could not be
// made.
int32_t usimplex_shiftbounds(sysenv *sys, const simparam *par, simstat *stat, int32_t run, int32_t shift,
                             int32_t *done, usimplex_boundblock *b);
// Moves duals resting on created bounds back to their rows and
// reclassifies the status keys; result 1, 0 or -1. Returns 0 or 1.
int32_t usimplex_unshiftbounds(sysenv *sys, const simparam *par, simstat *stat, int32_t run, int32_t *result,
                               usimplex_boundblock *b);

// Ranges of the reduced costs c - A^T y over the duals that the row keys and
// the dual constraints of the columns allow (three propagation passes);
// work: 2m doubles. With run 0 only clears done.
int32_t usimplex_dualbounds(sysenv *sys, int32_t run, int32_t *done, int32_t m, int32_t n, const spmat *a,
                            const double *c, const int32_t *bkc, const int32_t *bkx, double *dlo, double *dup,
                            double *work);
// Marks the column bounds that rows imply (iwork: 2n ints, zero on return),
// then writes the reduced-cost ranges of usimplex_dualbounds (dwork: 2m).
int32_t usimplex_impliedbounds(sysenv *sys, simstat *stat, int32_t run, int32_t *done, usimplex_boundblock *b,
                               const double *c, double *dlo, double *dup, int32_t *iwork, double *dwork);

// ---- Progress codes, progress records and summaries ----
//
// Rewrites the figures of the state and the progress code so that the
// caller sees them in terms of the problem it posed.
void usimplex_mapdualstatus(simstat *stat, int32_t *code);
// The progress of an iteration loop: the iteration of the last improvement,
// the infeasibility and the objective (to be increased) recorded last.
struct usimplex_progress {
  int32_t iteration;
  double infeasibility;
  double objective;
  int32_t setbacks;
};
void usimplex_progressinit(const void *unused, usimplex_progress *p, int32_t iteration, double infeasibility,
                           double objective);
// 1 improvement (all stored), -1 setback (values stored, counted), 0 nothing.
int32_t usimplex_progresscheck(const void *unused, usimplex_progress *p, int32_t iteration, double infeasibility,
                               double objective);
// Label of timer t ("# t #" outside 0..34) into buf (at least 24 bytes).
const char *usimplex_timerlabel(int32_t t, char *buf);
// Debug prints through the system's sinks when debuglevel >= threshold.
void usimplex_printparams(sysenv *sys, const simparam *par, int32_t kind, int32_t threshold);
void usimplex_printsummary(sysenv *sys, const simparam *par, const simstat *stat, int32_t m, int32_t n,
                           int32_t prosta, int32_t solsta, int32_t kind, int32_t threshold);
void usimplex_printtimers(sysenv *sys, const simparam *par, const simstat *stat, int32_t kind, int32_t threshold);

// ---- Column preparation of the primal simplex ----
//
// Groups the k vectors of M (length d) into classes of parallel vectors
// within tol; a vector whose indices are not ascending is refilled from MT
// with absolute values. keys (optional): positions with key FR do not count.
// On return list[0..*count) holds one head per group and link chains each
// group (k ends a chain). work1: d + 3k ints; work2: d ints; dwork: 2k.
void usimplex_findparallelvecs(sysenv *sys, int32_t d, int32_t k, spmat *M, const spmat *MT, const int32_t *keys,
                               double tol, int32_t *count, int32_t *list, int32_t *link, int64_t work1size,
                               int32_t *work1, int64_t work2size, int32_t *work2, int64_t dworksize, double *dwork);

// The duplicate-column groups of the primal simplex: groupof (m + n) holds
// group + 1 per variable, members (m + n) the members group after group.
struct usimplex_dupgroups {
  int32_t total;
  int32_t count;
  int32_t *groupof;
  int32_t *start;
  int32_t *end;
  int32_t *members;
};
void usimplex_dupgroupsinit(usimplex_dupgroups *g);
void usimplex_freedupgroups(sysenv *sys, usimplex_dupgroups *g);

// The arrays of the problem and its start that a column scaling touches.
struct usimplex_colarrays {
  spmat *at;
  double *cr, *c;
  const int32_t *bkc;
  const double *blc, *buc;
  int32_t *bkx;
  double *blx, *bux;
  int32_t *skc, *skx;
  double *xc, *xx, *y, *slc, *suc, *slx, *sux;
};
// Scales singleton columns to the entry -1 and the members of each parallel
// group onto the group's first column; returns the number scaled.
int32_t usimplex_normalizecolumns(sysenv *sys, const simparam *par, int32_t n, spmat *a, const usimplex_colarrays *r,
                                  ludat *lu, int32_t *count, int32_t *cols, double *factors, int32_t ngroups,
                                  const int32_t *groups, const int32_t *link);
// Undoes the scaling; 1 when a basic column was rescaled (LU invalidated).
int32_t usimplex_unnormalizecolumns(sysenv *sys, simstat *stat, int32_t m, int32_t n, spmat *a, spmat *at,
                                    double *c, int32_t *bkx, int32_t *skx, double *blx, double *bux, double *xx,
                                    double *slx, double *sux, ludat *lu, int32_t count, const int32_t *cols,
                                    const double *factors);
// Fills the groups: slack-and-singleton groups per row, then the parallel
// groups. An allocation failure sets the state's status to 1.
void usimplex_builddupgroups(sysenv *sys, simstat *stat, usimplex_dupgroups *g, int32_t m, int32_t n, const spmat *a,
                             const spmat *at, const int32_t *bkc, const int32_t *bkx, int32_t ngroups,
                             const int32_t *groups, const int32_t *link);
// out[p] = value of the basic variable head[p].
void usimplex_gatherbasic(sysenv *sys, int32_t m, const int32_t *head, const double *xc, const double *xx,
                          double *out);
// Takes out every column that can repair all its rows by itself: its rows
// become free, it is fixed, and when any column was taken the costs are
// saved and zeroed. list[k] is j + 1 for a column relaxed upwards and
// -(j + 1) for one relaxed downwards; savedlo/savedup are per list entry,
// savedbkc (m), savedbkx (n), savedcr (m), savedc (n) are full copies.
int32_t usimplex_relaxcolumns(sysenv *sys, int32_t m, int32_t n, const spmat *a, const spmat *at, int32_t *bkc,
                              const double *blc, const double *buc, int32_t *bkx, double *blx, double *bux,
                              double *cr, double *c, int32_t *list, double *savedlo, double *savedup,
                              double *savedcr, double *savedc, int32_t *savedbkc, int32_t *savedbkx);
// Puts the relaxed columns back and moves each one just enough to make its
// rows feasible; the start becomes a primal feasible hot start (hotstart 4).
void usimplex_restorecolumns(sysenv *sys, simparam *par, int32_t m, int32_t n, const spmat *a, int32_t *bkc,
                             const double *blc, const double *buc, int32_t *bkx, double *blx, double *bux,
                             double *cr, double *c, int32_t *skc, int32_t *skx, const int32_t *head,
                             const double *xb, double *xc, double *xx, int32_t count, const int32_t *list,
                             const double *savedlo, const double *savedup, const double *savedcr,
                             const double *savedc, const int32_t *savedbkc, const int32_t *savedbkx);

// Triangular pivot search of the crash over the rows at positions [0, nrows)
// of rowlist and the ncand columns of candlist: the number k of pivots, the
// pivot rows at positions [0, k) of rowlist paired with the columns at
// positions [0, k) of candlist; rowpos follows rowlist.
int32_t usimplex_pivotsearch(double tola, double tolb, sysenv *sys, simstat *stat, const spmat *a, const spmat *at,
                             int32_t m, int32_t n, int32_t nrows, int32_t *rowlist, int32_t *rowpos, int32_t ncand,
                             int32_t *candlist, const int32_t *rowweight, const int32_t *colweight, int32_t method,
                             int64_t isize, int32_t *iwork);
// A maximum matching between the same rows and candidates, in the same output
// form: a greedy pass by entry count, singleton and cheap passes, then
// augmenting paths. Integer work: ncand + m + 1 + 4·nrows.
int32_t usimplex_matchcandidates(sysenv *sys, const spmat *a, int32_t m, int32_t n, int32_t nrows,
                                 int32_t *rowlist, int32_t *rowpos, int32_t ncand, int32_t *candlist,
                                 const void *reserved1, const void *reserved2, int64_t isize, int32_t *iwork);

// ---- Debugging aids (nothing on a solve road calls them with effect) ----
struct bsimplex;
// Stop the process with a coded message when the vector is not empty, or
// when its index list does not cover it.
void usimplex_checkzerovec(sysenv *sys, const int32_t *unused, const int32_t *marks, const double *values,
                           int32_t count, int32_t dim, int32_t code);
void usimplex_checksparsevec(sysenv *sys, const int32_t *idx, const int32_t *marks, const double *values,
                             int32_t count, int32_t dim, int32_t code);
// target += x·source (new positions appended to the target list); the
// source values and marks are cleared, its count kept.
void usimplex_sparsemerge(int32_t *tidx, int32_t *tmarks, double *tvalues, int32_t *tcount, int32_t unused,
                          const int32_t *sidx, double x, int32_t *smarks, double *svalues, int32_t scount);
// y += x·v, v cleared.
void usimplex_axpyclear(const int32_t *idx, int32_t *marks, double *v, int32_t *count, int32_t dim, double *y,
                        double x);
struct usimplex_swaprecord {
  const double *c;
  const spmat *a, *at;
  const int32_t *bkc;
  int32_t *skc;
  const double *blc, *buc;
  const int32_t *bkx;
  int32_t *skx;
  const double *blx, *bux;
  double *xc, *xx;
  const int32_t *head;
  double *xb;
  int32_t ncand;
  const int32_t *cand;
  int32_t *nswaps;
  double *improvement;
};
// Moves ranged singleton columns to their other bound when a basic variable
// of their row can absorb the change and the bound violation falls.
void usimplex_swapbounds(sysenv *sys, const simparam *par, int32_t *status, int32_t m, usimplex_swaprecord *r);
void usimplex_printboundstats(sysenv *sys, const void *unused1, const void *unused2, int32_t m, int32_t n,
                              const int32_t *bkc, const double *blc, const double *buc, const int32_t *bkx,
                              const double *blx, const double *bux);
void usimplex_printlustat(sysenv *sys, const simparam *par, const ludat *lu);
void usimplex_printluwork(const void *unused, const simparam *par, ludat *lu, int32_t threshold);
// Writers: 0, or the status of the failed open, write or close.
int32_t simplex_writedata(sysenv *sys, int32_t m, int32_t n, const void *unused, const double *c, const spmat *a,
                          double cfix, const int32_t *bkc, const double *blc, const double *buc, const int32_t *bkx,
                          const double *blx, const double *bux, const char *filename);
int32_t usimplex_writexmlsol(sysenv *sys, int32_t m, int32_t n, const int32_t *skc, const int32_t *skx,
                             const double *xc, const double *xx, const double *slc, const double *suc,
                             const double *slx, const double *sux, const char *filename);
// "basis.dat" (the basis columns) and "nonbasis.dat" (the row-wise copy) in
// the current directory, as 1-based triples.
int32_t usimplex_writebasismatrices(sysenv *sys, int32_t m, const void *unused, const spmat *a, const spmat *at,
                                    const int32_t *head);
void usimplex_printbasisstat(sysenv *sys, const void *unused1, int32_t m, int32_t n, const void *unused2,
                             const int32_t *bkx, const int32_t *skc, const int32_t *skx, const spmat *a,
                             const void *unused3, const int32_t *head, const ludat *lu);
// Print the errors of B^T y = r and B x = r (work: m zero doubles, zero on
// return) when they exceed tol.
void usimplex_checkbtran(sysenv *sys, int32_t m, const spmat *a, const int32_t *head, const double *y,
                         const double *r, double tol);
void usimplex_checkftran(sysenv *sys, int32_t m, const spmat *a, const int32_t *head, const double *x,
                         const double *r, double tol, double *work);
// Checks B^-1 B = I column by column; work: 2m doubles.
void usimplex_checklu(sysenv *sys, int32_t m, const spmat *a, const int32_t *head, ludat *lu, const void *unused,
                      double *work);
// With check nonzero: refactorizes the basis of the status keys and stops
// the process unless it has rank numcon.
void usimplex_verifybasis(const char *file, int32_t line, sysenv *sys, int32_t check, int32_t numcon,
                          int32_t numvar, const spmat *a, int32_t *cstat, int32_t *vstat, bsimplex *bs);

// Scaling of the simplex problem. computescaling chooses the row and column
// factors and the objective factor (scaled 0: leave the problem alone; the
// power-of-two method rounds every factor to an exact power of two). work:
// at least 3m + 2n doubles. scale applies them to the data and, with
// solution set, to the solution; unscale undoes both (exactly so with
// powers of two).
void usimplex_computescaling(sysenv *sys, const simparam *par, simstat *stat, int32_t m, int32_t n,
                             const void *unused1, const double *cr, const double *c, const spmat *a, const spmat *at,
                             const int32_t *bkc, const double *blc, const double *buc, const int32_t *bkx,
                             const double *blx, const double *bux, int32_t *scaled, double *sigma, double *rowf,
                             double *colf, int64_t rowcap, const void *unused2, int64_t workcap, double *work);
// The factors of the last hot start's computescaling with the data they
// were computed from. A hot start's factors follow from the matrix (by
// columns and by rows), the column costs and the method alone, so a hot
// start on the same data takes them back instead of computing them again.
struct usimplex_scalememo;
// 1 when memo holds the factors for this data (written to the outputs).
int32_t usimplex_recallscaling(const usimplex_scalememo *memo, const simparam *par, int32_t m, int32_t n,
                               const double *c, const spmat *a, const spmat *at, int32_t *scaled, double *sigma,
                               double *rowf, double *colf);
// Keeps the factors of a hot start's computescaling with their data; when
// the room for them cannot be had the memo is dropped.
void usimplex_memoscaling(sysenv *sys, usimplex_scalememo **memo, const simparam *par, int32_t m, int32_t n,
                          const double *c, const spmat *a, const spmat *at, int32_t scaled, double sigma,
                          const double *rowf, const double *colf);
void usimplex_freescalememo(sysenv *sys, usimplex_scalememo **memo);
// unscale for a caller that puts the data as given back from copies of its
// own, the values of the row-wise copy below position atkept included: the
// solution and the entries of the row-wise copy (which the optimizers may
// have laid out anew; at may be null) from atkept on only.
void usimplex_unscalekept(sysenv *sys, const simparam *par, simstat *stat, int32_t m, int32_t n, double sigma,
                          spmat *at, int64_t atkept, double *xc, double *xx, double *y, double *slc, double *suc,
                          double *slx, double *sux, int32_t scaled, const double *rowf, const double *colf);
void usimplex_scale(sysenv *sys, const simparam *par, simstat *stat, int32_t m, int32_t n, double *cfix, double sigma,
                    double *cr, double *c, spmat *a, spmat *at, const int32_t *bkc, double *blc, double *buc,
                    const int32_t *bkx, double *blx, double *bux, double *xc, double *xx, double *y, double *slc,
                    double *suc, double *slx, double *sux, int32_t scaled, int32_t solution, const double *rowf,
                    const double *colf);
void usimplex_unscale(sysenv *sys, const simparam *par, simstat *stat, int32_t m, int32_t n, double *cfix,
                      double sigma, double *cr, double *c, spmat *a, spmat *at, const int32_t *bkc, double *blc,
                      double *buc, const int32_t *bkx, double *blx, double *bux, const int32_t *skc,
                      const int32_t *skx, double *xc, double *xx, double *y, double *slc, double *suc, double *slx,
                      double *sux, int32_t scaled, const double *rowf, const double *colf);
