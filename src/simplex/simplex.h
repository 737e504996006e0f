// The settings and the state records of a simplex run. Both are plain value
// records owned by the caller's frame: simparam holds the settings (filled by
// simplex_initsettings and then by the caller), simstat the status word,
// per-kind counters and timers and the statistics of the run. Per-kind
// arrays are indexed by the optimizer kind: 0 free choice (and the driver),
// 1 primal simplex, 2 dual simplex, 3 the kind basis identification asks for.
#pragma once
#include <cstdint>

#include "cpub/bigint.h"
#include "prslv/prslv.h"

struct sysenv;

enum : int32_t { SIMPLEX_NUMKINDS = 4, SIMPLEX_NUMTIMERS = 35, SIMPLEX_NUMCOUNTERS = 7, SIMPLEX_NUMWORK = 9 };

// Timer indices of a kind.
enum : int32_t { SIMPLEX_TIMER_LUFACTOR = 8, SIMPLEX_TIMER_LUUPDATE = 9 };

struct simparam {
  int32_t optimizer;
  int32_t cleanoptimizer;
  int32_t hotstart;
  int32_t degen;
  int32_t reformulation;
  int32_t reserved0;
  int32_t scaling;
  int32_t scalingmethod;
  int32_t compress;
  int32_t maximize;
  int32_t savelu;
  int32_t nonsingular;
  int32_t solveform;
  int32_t switchoptimizer;
  int32_t reserved1;
  int32_t primalrestrict;
  int32_t dualrestrict;
  int32_t hotstartkeys;
  int32_t nofactoruse;
  int32_t exploitdupvec;
  int32_t primalphaseone;
  int32_t dualphaseone;
  int32_t crash[SIMPLEX_NUMKINDS];
  int32_t maxiter[SIMPLEX_NUMKINDS];
  double maxtime[SIMPLEX_NUMKINDS];
  int32_t resetcounters[SIMPLEX_NUMKINDS];
  int32_t tuneA[SIMPLEX_NUMKINDS];
  int32_t tuneB[SIMPLEX_NUMKINDS];
  int32_t maxsetbacks[SIMPLEX_NUMKINDS];
  // Primal simplex: passes without an entering item that may end a phase
  // before it is settled another way.
  int32_t finalchecks[SIMPLEX_NUMKINDS];
  int32_t selectifmethod[SIMPLEX_NUMKINDS];
  int32_t selection[SIMPLEX_NUMKINDS];
  int32_t refactorfreq[SIMPLEX_NUMKINDS];
  double tolx[SIMPLEX_NUMKINDS];
  double tols[SIMPLEX_NUMKINDS];
  double tolpiv[SIMPLEX_NUMKINDS];
  int32_t lowercutactive;
  double lowercut;
  int32_t uppercutactive;
  double uppercut;
  int32_t reserved2;
  int32_t presolvelog;
  int32_t presolveuse;
  int32_t lindepuse;
  int32_t lindepabstrh;
  int32_t lindepreltrh;
  int32_t elimmaxfill;
  int32_t elimmaxtries;
  int32_t maxreductions;
  double presolvetolx;
  double presolvetols;
  double presolvetolaij;
  double presolvetolabslindep;
  double presolvetolrellindep;
  int32_t debuglevel;
  int32_t reserved3;
  int32_t logswitch;
  int32_t boundresetlog;  // 2 and more: the primal simplex reports its bound resets
  int32_t timing;
  int32_t logfreq[SIMPLEX_NUMKINDS];
  int32_t logfreq2[SIMPLEX_NUMKINDS];
  double lutolrelpiv;
  // 1 for a relaxation solve of the mixed-integer optimizer, which judges
  // the solution as given by its own checks and solves again unscaled when
  // it falls short: the way back then ends without the finish on the data
  // as given.
  int32_t relaxation;
  // 1 when the caller's row-wise copy of A (at) is one it lays out anew
  // from A after a run that says so: a run that took columns out may then
  // leave at unfilled, as it leaves its own copy.
  int32_t atrebuilt;
  // 1 when the caller's a is laid out as a fresh copy (the vectors one
  // after the other, each listing its entries in ascending order) and at is
  // its transpose as transposing lays it out. The driver reads it once and
  // sets it only around its own compression of that pair, so that an
  // in-place compression needs no pass over the matrix to find it so.
  int32_t freshpair;
};

struct simstat {
  int32_t status;
  double kindstart[SIMPLEX_NUMKINDS];
  double kindmark[SIMPLEX_NUMKINDS];
  int32_t counters[SIMPLEX_NUMKINDS][SIMPLEX_NUMCOUNTERS];
  double primalobj;
  double primalinf;
  double dualobj;
  double dualinf;
  int32_t dualized;
  int32_t keepresult;
  int32_t presolveused;
  int32_t kind;
  int32_t owncopy;
  // With atrebuilt: the caller's at was refilled as a transpose of a lays
  // it out (1), so its layout needs no check.
  int32_t atrefilled;
  // With freshpair: the run left a's vectors and entries where they were
  // (1), so its layout needs no check.
  int32_t akept;
  // 1 when the dual simplex's last step that touched its row-wise copy of A
  // ended by refilling it from A in its own layout (cleared on entry to the
  // iteration loop and the dual push, set where the copy is refilled after
  // either).
  int32_t atasrefill;
  int32_t kindswap;
  int32_t objinfswap;
  int32_t reducecodes;
  double stopobj;
  int32_t dualizecheck;
  int32_t dualizechoice;
  int32_t needprimal, needdual;
  // The driver's request that the dual simplex shift bounds on a hot start
  // too (read by the dual simplex, which shifts on cold starts in any case;
  // no stage of the driver sets it, so it stays 0).
  int32_t shifthotstart;
  int32_t dualdone, primaldone;
  int32_t primalboundswaps;
  int32_t dualboundswaps;
  int32_t numcon0, numvar0;
  int32_t numcon, numvar;
  int64_t quesearches[SIMPLEX_NUMKINDS];
  int64_t quesearched[SIMPLEX_NUMKINDS];
  double kindtimeA[SIMPLEX_NUMKINDS], kindtimeB[SIMPLEX_NUMKINDS];
  double timers[SIMPLEX_NUMKINDS][SIMPLEX_NUMTIMERS];
  int32_t kindextra[SIMPLEX_NUMKINDS][3];
  int32_t dualintpivots;
  // Primal simplex: bound perturbation allowed, and bounds perturbed.
  int32_t primalperturbok, primalperturbed;
  // Primal pricing: the memo of the last recomputation (iteration, size of
  // the maintained column set, list length), and the duplicate-column pass.
  int32_t primalmemo[3];
  int32_t primaldupvec;
  // Primal simplex: 2 marks a problem with many more columns than rows.
  int32_t primalwide;
  prslvstat presolvestat;
  int32_t hotflag[SIMPLEX_NUMKINDS];
  int32_t hotbasics[SIMPLEX_NUMKINDS];
  int32_t hotrank[SIMPLEX_NUMKINDS];
  int32_t hotlu[SIMPLEX_NUMKINDS];
  bigint work[SIMPLEX_NUMWORK];
  // Flags of the simplex optimizers that start at 1.
  int32_t optflags[3];
  int32_t seed;
  // Dual simplex: costs perturbed or shifted, the steepest-edge update state
  // with its counters, the nonzeros of L and U of the last factorization and
  // the bad events (setbacks) of the current run per kind.
  int32_t dualperturbed;
  // Dual simplex: cost perturbation wanted at the start of a cold run (kept
  // only while the degeneracy setting is not NONE).
  int32_t dualperturbok;
  int32_t dualweightstate;
  // The weight updates (one per basis change), the nonzeros of the extra
  // solves of the exact weights, the positions updated with a nonzero entry
  // of that solve, and those of them on the candidate list.
  int64_t dualweightupdates[4];
  int32_t lunzl, lunzu;
  int32_t badevents[SIMPLEX_NUMKINDS];
  // Primal simplex stages: the set-up flag of the duplicate-column pass
  // (no initial-basis statistics), the restart flag of the restricted
  // selection, its phase and solve flags, the basis origin (nonzero once a
  // stage made a basis), the phase-one mark (3 bound shifting, 5 the dual
  // road), the inner-run flag, the cold-start flag, the objective cut
  // marks and the dual mode word.
  int32_t dupsetup, restrictrestart, restrictphase, restrictsolve, basisorigin, phaseonemark, innerrun, coldstart;
  int32_t lowercutmark, uppercutmark, dualmode;
  // Dual phase one: the active flags, the box and fixing roads, the clean-up
  // progress states and the sign flag of the auxiliary objective constant.
  int32_t phaseoneactive, phaseoneactive2, boxroad, fixroad, primalclean, dualclean, auxsign;
};

// The defaults of the settings; the fields without a default are left alone.
void simplex_initsettings(simparam *par);
// Zeroes the state, sets the nonzero initial values; kindstart and hotflag
// are left alone. Returns 0.0.
double simplex_initstate(sysenv *sys, simstat *stat);
void simplex_setseed(simstat *stat, int32_t seed);

struct spmat;
struct bsimplex;

// How a compression of the simplex problem is undone. Kept rows and
// columns come first in their previous order; rowmap and colmap give every
// item of the full problem its new index. The inverse maps and the work
// arrays of the way back are allocated with the map, so that the restore
// itself allocates nothing and cannot fail.
struct simplex_compressmap {
  int32_t mfull;
  int32_t nfull;
  int32_t *rowmap;
  int32_t *colmap;
  int64_t nrem;  // removed matrix entries (method 0; method 1 reads them from a)
  int32_t *remcol;
  int32_t *remrow;
  double *remval;
  int32_t nsaved;  // rows whose bounds were saved
  int32_t *savedrow;
  double *savedblc;
  double *savedbuc;
  int32_t method;  // removal method: 0 rebuilds the matrices, 1 keeps their storage
  // Method 1: the offsets of a and at before removal, and at's used end.
  int64_t *abeg, *aend, *atbeg, *atend;
  int64_t atffree;
  // Method 1 on a pair vouched for as fresh: the rows of at as they were,
  // one after the other, and the end of each row once compressed.
  int32_t *atsub;
  double *atval;
  int64_t *atkeptend;
  int32_t *rowinv;
  int32_t *colinv;
  int32_t *iwork;  // max(mfull, nfull) entries each
  double *dwork;
};

void simplex_freecompressmap(sysenv *sys, simplex_compressmap **pmap);
// work[map[k]] = v[k] for k < n, then v = work.
void simplex_permutereal(int32_t n, const int32_t *map, double *v, double *work);
void simplex_permuteint(int32_t n, const int32_t *map, int32_t *v, int32_t *work);
// Success, or a stop (iterations, time, the callback, a stall, the
// objective range, setbacks) that leaves a basic solution worth mapping
// back: the driver's way back ran in full, as after success.
int32_t simplex_stopped(int32_t status);
// Whether the settings ask the driver to presolve a cold start: mode 1, and
// mode 2 (free) once the solve may take more than a few iterations.
int32_t simplex_presolvewanted(const simparam *par);
// Drops the fixed columns (but, with dropfixed 0 and a hot start, the basic
// ones) and, with dropfree, the free rows. In place on a and at unless both
// copy slots are given, which then receive compressed copies. Returns 0, or
// 1 when memory ran out; then every array, count and matrix is as given and
// *pmap is NULL. The in-place method with nothing to drop returns a NULL map.
int32_t simplex_compress(sysenv *sys, const simparam *par, int32_t *m, int32_t *n, bsimplex *bas, int32_t dropfixed,
                         int32_t dropfree, double *cr, double *c, double *cfix, spmat *a, spmat *at, spmat **acopy,
                         spmat **atcopy, int32_t *bkc, double *blc, double *buc, int32_t *bkx, double *blx,
                         double *bux, int32_t *skc, int32_t *skx, double *xc, double *xx, double *y, double *slc,
                         double *suc, double *slx, double *sux, simplex_compressmap **pmap);
// Puts the dropped rows and columns back and completes their part of the
// solution. primalasis/dualasis: take values from bounds and costs as they
// are; else they are multiplied by 0 when solsta is a certificate. In place
// with the storage kept (method 1), at may be null: the caller then drops
// its row-wise copy unread, and it is left as the solve left it.
void simplex_uncompress(sysenv *sys, simstat *stat, int32_t primalasis, int32_t dualasis, double *cr, double *c,
                        double *cfix, spmat *a, spmat *at, spmat **acopy, spmat **atcopy, int32_t *bkc, double *blc,
                        double *buc, int32_t *bkx, double *blx, double *bux, int32_t solsta, int32_t *skc,
                        int32_t *skx, double *xc, double *xx, double *y, double *slc, double *suc, double *slx,
                        double *sux, bsimplex *bas, int32_t *m, int32_t *n, simplex_compressmap **pmap);

// The figures of a starting solution (simplex_hotstartcheck).
struct simplex_hotstats {
  double primalobj;
  double primalinfsum;
  double primalinfmax;
  double bounddist;  // distance of LOW and UPR keys from their bounds, before the repair
  int32_t primalinfcount;
  double residsum;  // over |r_i| > tolx of r = A xx - xc
  double residmax;
  int32_t superbasics;  // SUPBAS keys, free variables at zero excepted
  int32_t basics;
  int32_t repaired;  // without repair: UNK keys
  int32_t fixedorranged;
  double dualobj;
  double dualinfsum;
  double dualinfmax;
  int32_t dualinfcount;
  double zero1, zero2;
  double keyeddualinf;
  int32_t basicdualviolations;
};
// Duals from the dual slacks, optionally repaired status keys, the split
// reduced costs, and the objective and infeasibility figures of a start.
void simplex_hotstartcheck(const simparam *par, int32_t m, int32_t n, const double *cr, const double *c,
                           const spmat *a, double c0, const int32_t *bkc, const double *blc, const double *buc,
                           const int32_t *bkx, const double *blx, const double *bux, int32_t *skc, int32_t *skx,
                           double *xc, double *xx, double *y, double *slc, double *suc, double *slx, double *sux,
                           double *r, int32_t repair, simplex_hotstats *out);
// Sizes of the two int32 and two double work arrays of the simplex
// optimizers and the linear dependency check.
void simplex_worksizes(int32_t m, int32_t n, int64_t *size1, int64_t *size2, int64_t *size3, int64_t *size4);

// The primal objective pstart + cr'xc + c'xx and the dual objective of the
// row and column duals, each priced at one bound (mode 3: the duals of LOW
// and UPR keys with the wrong sign count as 0). Either output may be null.
void simplex_dualobjective(sysenv *sys, int32_t kind, const simparam *par, simstat *stat, int32_t mode, int32_t m,
                           double pstart, double dstart, int32_t n, double *pobj, double *dobj, const int32_t *bkc,
                           const double *blc, const double *buc, const int32_t *bkx, const double *blx,
                           const double *bux, const int32_t *skc, const double *rowdual, const int32_t *skx,
                           const double *coldual, const void *unused1, const void *unused2, const double *cr,
                           const double *c, const double *xc, const double *xx);
// The dual objective of a possibly dual-infeasible solution (s = 3: the
// wrong-signed reduced costs of LOW and UPR keys count as 0). cr, c, xc and
// xx may be null.
double simplex_computedualobj(sysenv *sys, int32_t kind, const simparam *par, simstat *stat, int32_t s, int32_t m,
                              double tol, double c0, int32_t n, const double *cr, const double *c, const spmat *a,
                              const int32_t *bkc, const double *blc, const double *buc, const int32_t *bkx,
                              const double *blx, const double *bux, const double *y, const int32_t *skc,
                              const double *dr, const int32_t *skx, const double *dc, const double *xc,
                              const double *xx);
// The four sizes narrowed to int32 (a fatal stop when one does not fit).
void simplex_worksizes32(sysenv *sys, int32_t m, int32_t n, int32_t *size1, int32_t *size2, int32_t *size3,
                         int32_t *size4);
// A two-pass ratio test of the primal simplex over candidate basis
// positions: code 0/1 a bound flip of the entering variable (to its lower /
// upper bound), 2 unbounded, 3/4 the leaving variable goes to its lower /
// upper bound. The step is negated for a direction below 0.
void simplex_ratiotest(sysenv *sys, int32_t m, const int32_t *bkc, const double *blc, const double *buc,
                       const int32_t *bkx, double delta, double ptol, const double *blx, const double *bux,
                       const double *xc, const double *xx, const int32_t *head, const double *xb, int32_t enter,
                       int32_t ncand, const int32_t *cand, const double *alpha, int32_t dir, int32_t *leave,
                       double *step, int32_t *code, int64_t listlen, int32_t *list, int64_t vallen, double *vals);

struct ludat;
// The basis crash (mode 0 slack basis; 2 pivot search, 3 matching and
// superbasic columns, 6 all of them; any other mode factorizes head as
// given): head, skc and skx out, the LU object factored for the head. 0, or
// 1 when memory is short; factorization errors go to the state's status.
// iwork: at least 11m + 2 and what the passes need; dwork: at least 3m.
int32_t simplex_crash(sysenv *sys, const simparam *par, simstat *stat, int32_t m, int32_t n, const spmat *a,
                      const spmat *at, const int32_t *bkc, const double *blc, const double *buc, const int32_t *bkx,
                      const double *blx, const double *bux, int32_t *head, const void *reserved15, int32_t *skc,
                      int32_t *skx, const void *reserved18, const double *xx, const int32_t *rowmark,
                      const int32_t *colmark, const int32_t *rowweight, const int32_t *colweight, ludat *lu,
                      int64_t isize, int32_t *iwork, int64_t dsize, double *dwork, int32_t mode);
// 1 when the fresh factor of lu is poor and the LU settings were changed
// (threshold pivoting rule 2, relative tolerance 0.001) for a new try.
int32_t simplex_improvelu(sysenv *sys, ludat *lu);

// The simplex's internal problem: minimize c'xx + cr'xc + cfix subject to
// xc = A xx and the row and column bounds. The driver owns it for the whole
// solve; a transformation replaces members by address and puts them back.
// Arrays keep their full length while a reduced problem uses a leading part.
struct simlp {
  int32_t m, n;
  bsimplex *bas;
  spmat *a, *at;
  int32_t *bkc, *skc;
  double *blc, *buc;
  int32_t *bkx, *skx;
  double *blx, *bux;
  double *cr, *c;
  double cfix;
  double *xb, *xc, *xx, *y, *slc, *suc, *slx, *sux, *wc, *wx;
};

// Before the clean-up crash: superbasic columns whose rows are all
// superbasic go to a bound of their own, or (second sweep) move until a row
// reaches a bound. Changes skc, skx (the saved keys), xc, xx and pushed (m
// + n keys of what was put at a bound). iwork: at least 3n + 2m + 1.
void simplex_cleanpushsuperbasics(int32_t m, int32_t n, const spmat *a, const int32_t *bkc, const int32_t *bkx,
                                  const double *blc, const double *buc, const double *blx, const double *bux,
                                  int32_t *skc, int32_t *skx, double *xc, double *xx, double tol, int32_t *iwork,
                                  int32_t *pushed);

// The record of an L1 reformulation: the pairs (column t, column r, rows p
// and q, alpha = |a_pr|, beta = |b_p|), the new index of every kept row and
// column (a column r: its first replacement column, w+; a column t: the new
// column count), the input counts and problem, and the converted matrix's
// storage.
struct simplex_l1map {
  int32_t converted;
  int32_t npairs;
  int32_t *tcol, *rcol, *extra;
  int32_t *prow, *qrow;
  double *alpha, *beta;
  int32_t *rowmap, *colmap;
  int32_t m0, n0;
  simlp saved;
  int64_t *beg, *end;
  int32_t *sub;
  double *val;
};
struct mathenv;
// Finds the pairs and converts lp in place (1), or leaves it as it is (0;
// status word 1 when memory ran out). iwork1: 2 max(m, n) + n + 3m,
// iwork2: 2m + n, dwork1: 2m.
int32_t simplex_converttoL1(sysenv *sys, mathenv *math, simstat *stat, simparam *par, simplex_l1map *map, simlp *lp,
                            int64_t isize1, int32_t *iwork1, int64_t isize2, int32_t *iwork2, int64_t dsize1,
                            double *dwork1);
// Puts the input problem back into lp with the converted solution mapped
// onto it: kept items one to one, and for each pair t = w+ - w-, r = (beta -
// w+ - w-)/alpha, the rows' activities, keys by value and duals that make
// the reduced costs of t and r consistent (solsta 5: only duals, 6: only
// values). Returns 1 when the keys do not give m basic items: the caller
// then cleans the basis up.
int32_t usimplex_l1restore(sysenv *sys, simstat *stat, const simparam *par, simplex_l1map *map, simlp *lp,
                           int32_t solsta);

// Whether the solution (xc, xx, y) already passes the clean-up's check with
// the primal tolerance K and the dual tolerance L, read only: no superbasic
// item but free ones within K of zero, every row and column within K of its
// bounds, every row's xc within K of its activity in A xx, every reduced
// cost of a sign its key allows up to L, and all of it finite. act is room
// for m + n values: the activities, then the columns' reduced costs
// c - A^T y as far as the check got.
bool simplex_cleanpasses(int32_t m, int32_t n, const double *cr, const double *c, const spmat *a,
                         const int32_t *bkc, const double *blc, const double *buc, const int32_t *bkx,
                         const double *blx, const double *bux, const int32_t *skc, const int32_t *skx,
                         const double *xc, const double *xx, const double *y, double K, double L, double *act);
// The dual slacks that the clean-up's check gives the duals y by the keys,
// from the columns' reduced costs d (those simplex_cleanpasses left).
void simplex_cleanslacks(int32_t m, int32_t n, const double *cr, const int32_t *bkc, const int32_t *bkx,
                         const int32_t *skc, const int32_t *skx, const double *y, const double *d, double *slc,
                         double *suc, double *slx, double *sux);

// After a pass of the clean-up loop: the dual slacks of the examined
// solution (exc, exx, ey), and either clean (statuses 1 and 1) or the next
// optimizer by the clean-up mode (7 primal, 8 dual, 9 either by the
// clean-up optimizer setting or the free rule; the mode becomes 1). The
// caller's xc, xx and y take the examined copy when clean or decided.
// Nothing happens while again is 0.
void simplex_cleanchooseoptimizer(sysenv *sys, simparam *par, simstat *stat, int32_t m, int32_t n, const double *cr,
                                  double cfix, const double *c, const spmat *a, const int32_t *bkc, const double *blc,
                                  const double *buc, const int32_t *bkx, const double *blx, const double *bux,
                                  int32_t *prosta, int32_t *solsta, const int32_t *skc, const int32_t *skx,
                                  double *xc, double *xx, double *y, double *slc, double *suc, double *slx,
                                  double *sux, const double *exc, const double *exx, const double *ey, int32_t *again,
                                  int32_t *primalpending, int32_t *dualpending);

typedef int32_t (*simplex_progressfunc)(sysenv *sys, void *data, int32_t code, simstat *stat);
// The caller's progress function and its data.
struct simplex_progressrecord {
  void *data;
  simplex_progressfunc func;
};

// The dual smart crash's kernel: item (bound key bk, status key sk,
// reduced cost d) in the move of a dual by a step t in direction delta,
// which changes d by -delta a t: the step limit L (-1 none), the slope S
// and the rate R.
void simplex_cleansmartcrashslope(int32_t bk, int32_t sk, double *L, double *S, double *R, double lower,
                                  double upper, double d, double delta, double a);
// The move of y_i alone (reduced costs dr, dx): code +1 or -1 with the
// step, +2 or -2 for a direction without a limit on a falling slope (only
// when state is not 0), 0 with step -1 for no move.
void simplex_cleandualsmartcrashstepvar(const simparam *par, int32_t state, const spmat *at, const int32_t *bkc,
                                        const double *blc, const double *buc, const int32_t *bkx,
                                        const double *blx, const double *bux, const int32_t *skc,
                                        const int32_t *skx, const int32_t *savedskx, const double *dr,
                                        const double *dx, int32_t i, int32_t *code, double *step, double *slope,
                                        double *rate);
// The dual smart crash of the clean-up: moves the duals of rows covered
// only by their own basic slack (y, and the reduced costs in slc and slx);
// with a factored head, exchanges basic items of a wrong reduced cost for
// nonbasic columns that may enter (through columns met once in the rows
// covered once, the triangular part of the basis, and slacks covering
// their row alone), puts the leaving items at bounds, refactors the head
// with the repair and recomputes xb (changed 1). Or returns a row
// certificate of primal infeasibility that passes the Farkas test
// (statuses 4 and 5, y = slc = sigma e_r, slx = -sigma a_r). iwork: 9m +
// 4n + 2 and what the factorization needs; dwork: what it needs.
void simplex_cleandualsmartcrash(sysenv *sys, simparam *par, simstat *stat, int32_t *prosta, int32_t *solsta,
                                 int32_t m, int32_t n, const spmat *a, const spmat *at, const int32_t *bkc,
                                 const double *blc, const double *buc, const int32_t *bkx, const double *blx,
                                 const double *bux, int32_t *skc, int32_t *skx, const int32_t *savedskc,
                                 const int32_t *savedskx, double *y, double *slc, double *slx, double *xc, double *xx,
                                 int32_t *head, double *xb, ludat *lu, int64_t isize, int32_t *iwork, int64_t dsize,
                                 double *dwork, int32_t *changed);
// What the clean-up loop hands the optimizers unchanged: the work arrays,
// the basic values and pricing weights, the scaling, and the start they
// run from (1 a factored basis, 6 a partial one to complete; 1 after the
// first run).
struct simplex_cleanwork {
  int64_t s1, s2, s3, s4;
  int32_t *iw1, *iw2;
  double *dw1, *dw2;
  double *xb, *rowweight, *colweight;
  int32_t *weightkind;
  double sigma;
  const double *R, *C;
  int32_t start;
};
// The clean-up loop (clean-up mode 7 primal, 8 dual, 9 either in
// par->hotstart) from the basis of lp and the solution in lp, whose
// solution status is entry (5 or 6: a certificate, cleaned on the problem
// it certifies and then on the posed one). The bounds and costs of lp are
// read only. crash 0 skips the superbasic push and progress codes 62, 63.
// The final statuses go to prosta and solsta, the solution to lp.
void simplex_cleanandoptimize(sysenv *sys, simparam *par, simstat *stat, simlp *lp,
                              const simplex_progressrecord *prog, simplex_cleanwork *w, int32_t entry,
                              int32_t *prosta, int32_t *solsta, int32_t crash);
// The clean-up loop's adapter: the optimizers' progress codes mapped to the
// clean-up codes (44 to 64, ..., 95 to 63); an unknown code is fatal.
int32_t simplex_cleanlog(sysenv *sys, void *record, int32_t code, simstat *stat);
// Presolve's progress function over the simplex's own.
struct simplex_presolverecord {
  void *data;
  simplex_progressfunc func;
  sysenv *sys;
  simstat *stat;
};
int32_t simplex_presolveprogress(void *record, int32_t code);

struct bufenv;
// The driver's problem record: the constant, the row and column costs, the
// bound keys and bounds (the caller's arrays, given back as they came).
struct simplex_problem {
  double cfix;
  double *cr, *c;
  int32_t *bkc;
  double *blc, *buc;
  int32_t *bkx;
  double *blx, *bux;
};
// The solution record: read as a hot start, written with the result.
struct simplex_solution {
  int32_t *skc, *skx;
  double *xc, *xx, *y, *slc, *suc, *slx, *sux;
};
// Work the caller may lend; the driver allocates what is missing or short.
struct simplex_workrecord {
  int32_t ilen1;
  int32_t *iwork1;
  int32_t ilen2;
  int32_t *iwork2;
  int32_t dlen1;
  double *dwork1;
  int32_t dlen2;
  double *dwork2;
};
// One simplex solve of min c'xx + cr'xc + cfix over xc = A xx and the
// bounds, from the start in par->hotstart to a basic solution of the
// problem as given: statuses in *prosta and *solsta, the state's status
// word as the result, the final basis in *pbas. at may be NULL. Progress
// codes 40 at the start and 41 at the end.
void simplex_driver(sysenv *sys, bufenv *buf, mathenv *math, simparam *par, simstat *stat, int32_t m, int32_t n,
                    simplex_problem *prob, spmat *a, spmat *at, int32_t *prosta, int32_t *solsta,
                    simplex_solution *sol, bsimplex **pbas, const simplex_progressrecord *prog,
                    simplex_workrecord *work);
// Whether the driver solves the dual, by the sizes of the primal (m, n, its
// fixed columns nfix) and of the dual (md, nd), the optimizer kind and the
// start mode; *choice records the reason (0 primal, 1 dual, 2 undecided).
int32_t simplex_dualizebysize(int32_t m, int32_t n, int32_t md, int32_t nd, int32_t nfix, int32_t kind,
                              int32_t hotstart, int32_t *choice);
