// The conic driver: the settings of one conic solve, the solve road from the
// plain problem arrays through the canonical conic form and the conic
// interior-point optimizer back to the caller's solution arrays, and the
// progress adapter that copies the method's statistics into conicstat.
#pragma once
#include <cstdint>

#include "optimize/conic.h"

struct sysenv;
struct bufenv;
struct mathenv;
struct mosm;
struct threading;
struct ipstat;

// Settings of one conic solve (defaults: optconic_setdefaults).
struct conicparam {
  int32_t maxiter;
  int32_t loglevel;
  int32_t multithread;
  int32_t timinglevel;
  int32_t solveform;    // -1 the dual, 0 free choice, 1 the primal
  int32_t ordermethod;  // 0 free, 1 local fill, 2 try and 3 force graph partitioning, 4 none, 5 experimental
  int32_t gpnumseeds;
  int32_t offcoltrh;
  int32_t scaling;
  double nearrel;
  double tolpfeas;
  double toldfeas;
  double tolrelgap;
  double tolmured;
  double tolinfeas;
  double tolpath;
  double tolstepsize;
  uint8_t hotstartprimal;
  uint8_t hotstartdual;
  int32_t startpoint;  // 0 constant, 1 free choice
  double tolpsafe;
  double toldsafe;
  double tolrelstep;
  int32_t maxnumcor;
  int32_t purify;  // 1 none, 2 primal, 3 dual, 4 both, 5 automatic
  int32_t presolvelog;
  int32_t presolveuse;
  int32_t lindepuse;
  int32_t lindepabsworktrh;
  int32_t lindeprelworktrh;
  int32_t elimmaxnumtries;
  int32_t elimmaxfill;
  int32_t maxnumpass;
  int64_t maxnumreductions;
  double tolx;
  double tols;
  double tolaij;
  double tolabslindep;
  double tolrellindep;
  double presolvetol1;
  double presolvetol2;
  // The caller's objective is (conic objective + objfix) * objscale: the gap
  // test measures the gap in the caller's units, constant included, and the
  // method reports its objectives scaled (objfix is not added to them).
  double objscale;
  double objfix;
  // The largest pivot tolerance of the normal-equation factor in the primal
  // form (see intpntco_storefeas); the dual form keeps 1e-14.
  double maxpivtol;
};

int32_t optconic_setdefaults(conicparam *p);
// The status key of a cone from its status guess: unknown for 0, superbasic
// for 7 (the primal part stays inside), at the bound otherwise.
int32_t optconic_conekey(int32_t status);
// Element capacity of the working copy of A: nonzeros + m + nonzeros / 3.
int64_t optconic_acapacity(int32_t m, int64_t nonzeros);
// The interior-point settings of a conic solve (dual: the road solves the
// dual problem, whose tolerances are the exchanged ones).
struct intpntparam;
void optconic_intpntparam(const conicparam *c, int32_t dual, intpntparam *p);
// The form to solve into *answer: -1 the dual, 1 the primal, 0 no
// preference. Only the pattern of A (by columns), the bound keys and the cone
// types enter. Status 0, or 1 out of space (answer 0).
int32_t optconic_choosedual(sysenv *env, const conicparam *par, int32_t m, int32_t n, int32_t p, int32_t K,
                            const int64_t *colbeg, const int64_t *colend, const int32_t *rowsub, const int32_t *bkc,
                            const int32_t *bkx, const int32_t *conebeg, const int32_t *coneend,
                            const int32_t *conetype, const int32_t *conemember, int32_t *answer);

// The dual of a conic problem without matrix variables and zero cones, in
// the driver's array form, with its zeroed solution arrays (per-variable
// arrays hold capacity entries).
struct optconic_dual {
  int32_t numcon, numvar, numbarvar, numcone, capacity;
  int64_t numanz;
  double cfix;
  double *c, *val, *blc, *buc, *blx, *bux, *conepar;
  int64_t *colbeg, *colend;
  int32_t *sub, *bkc, *bkx, *conebeg, *coneend, *conetype, *conemember;
  int32_t *skc, *skx, *skn;
  double *xc, *y, *slc, *suc, *xx, *slx, *sux, *snx;
};
// Builds the dual into *d (cleared first; on status 1, out of space, what
// was made stays in *d for optconic_freedual).
int32_t optconic_builddual(sysenv *env, bufenv *pool, mathenv *math, int32_t m, int32_t n, int32_t p, double cfix,
                           int32_t K, const double *c, const int64_t *colbeg, const int64_t *colend,
                           const int32_t *sub, const double *val, const int32_t *bkc, const double *blc,
                           const double *buc, const int32_t *bkx, const double *blx, const double *bux,
                           const int32_t *conebeg, const int32_t *coneend, const int32_t *conetype,
                           const double *conepar, const int32_t *conemember, int32_t warmstart, optconic_dual *d);
void optconic_freedual(sysenv *env, mathenv *math, optconic_dual *d);
// Maps the dual's statuses (internal codes) and solution back to the
// problem it was built from.
void optconic_mapdual(int32_t m, int32_t n, int32_t K, const int32_t *bkc, const int32_t *bkx,
                      const int32_t *conebeg, const int32_t *coneend, const int32_t *conemember,
                      const optconic_dual *d, int32_t dprosta, int32_t dsolsta, int32_t *prosta, int32_t *solsta,
                      int32_t *skc, int32_t *skx, double *xc, double *xx, double *y, double *slc, double *suc,
                      double *slx, double *sux, double *snx);

// The violation max(-lambda_min(scale X_j), 0) of each listed packed
// symmetric block (list NULL: blocks 0 .. num - 1); the blocks of orders
// dims[j] lie one after another in packed. Status 0, 1 out of space, 12
// eigenvalue kernel failure (the later outputs stay 0).
int32_t optconic_barvarviolation(sysenv *env, bufenv *pool, mathenv *math, const int32_t *dims,
                                 const double *packed, int32_t num, double scale, const int32_t *list, double *viol);

// The residual of column j's dual equation, cj - (A'y)_j - slx_j + sux_j - snx_j
// (snx may be NULL), for the column-major A given by colbeg/colend/sub/val.
inline double optconic_dualresidual(int32_t j, double cj, const int64_t *colbeg, const int64_t *colend,
                                    const int32_t *sub, const double *val, const double *y, const double *slx,
                                    const double *sux, const double *snx) {
  double aty = 0.0;
  for (int64_t q = colbeg[j]; q < colend[j]; q++) aty += val[q] * y[sub[q]];
  return cj - aty - slx[j] + sux[j] - (snx ? snx[j] : 0.0);
}

// r += A x over the n columns of the column-major A given by
// colbeg/colend/sub/val (column by column, so every row sums in column order).
inline void optconic_addactivities(int32_t n, const int64_t *colbeg, const int64_t *colend, const int32_t *sub,
                                   const double *val, const double *x, double *r) {
  for (int32_t j = 0; j < n; j++)
    for (int64_t q = colbeg[j]; q < colend[j]; q++) r[sub[q]] += val[q] * x[j];
}

// Whether an optimal solution (internal status solsta; other statuses hold)
// is an optimum of the given problem without semidefinite terms, as the
// termination test measures an iterate: its primal and dual infeasibilities
// against the feasibility tolerances, relative to the larger of 2 + the size
// of their side and the size of the objective, and its relative gap against
// the gap tolerance; status 8 (a near-optimal end) is held to the near
// tolerances. A measure that cannot be taken (out of space) holds.
bool optconic_optimumholds(sysenv *env, bufenv *pool, mathenv *math, const conicparam *par, int32_t status,
                           int32_t m, int32_t n, int32_t K, double cfix, const double *c, const int64_t *acolbeg,
                           const int64_t *acolend, const int32_t *acolsub, const double *acolval, const int32_t *bkc,
                           const double *blc, const double *buc, const int32_t *bkx, const double *blx,
                           const double *bux, const int32_t *conebeg, const int32_t *coneend,
                           const int32_t *conetype, const double *conepar, const int32_t *conemember,
                           int32_t solsta, const double *xc, const double *xx, const double *y, const double *slc,
                           const double *suc, const double *slx, const double *sux, const double *snx);

// Objectives and infeasibilities of a solution of the conic problem (internal
// solution status solsta; sigma the sign of the dual slacks, cc the
// objective of the constraint activities, NULL for zeros). Each output may
// be NULL; the dual side is evaluated only when its arrays are given. Cone
// infeasibilities are distances to the cones (the largest |x| for a zero
// cone) and to their dual cones. Status 0, or 1 out of space or a failing
// eigenvalue kernel.
int32_t optconic_evalsolution(sysenv *env, bufenv *pool, mathenv *math, int32_t m, int32_t n, int32_t p, int32_t K,
                              double cfix, double sigma, const double *cc, const double *c, const mosm *barc,
                              const int64_t *colbeg, const int64_t *colend, const int32_t *sub, const double *val,
                              const mosm *bara, const int32_t *bkc, const double *blc, const double *buc,
                              const int32_t *bkx, const double *blx, const double *bux, const int32_t *conebeg,
                              const int32_t *coneend, const int32_t *conetype, const double *conepar,
                              const int32_t *conemember, const int32_t *dims, int32_t solsta, const double *xc,
                              const double *xx, const double *barx, const double *y, const double *slc,
                              const double *suc, const double *slx, const double *sux, const double *snx,
                              const double *bars, double *pobj, double *pbi, double *pci, double *pei, double *dobj,
                              double *dbi, double *dci, double *dei);

// The diagnostic checker of a conic solution: objectives, feasibility of
// every constraint, variable, cone and matrix variable, complementarity (for
// an optimal status), the status keys against the bound keys (keycheck; a
// contradiction stops the process), lines by print level and a summary.
// Any of y, slc, suc, slx, sux, snx may be NULL.
void optconic_debugsolution(const char *title, sysenv *env, bufenv *pool, mathenv *math, int32_t level,
                            int32_t keycheck, double tolpbnd, double tolpeq, double toldbnd, double toldeq,
                            double tolcomp, double cfix, int32_t m, int32_t n, int32_t p, const int32_t *dims,
                            int32_t K, const double *cc, const double *c, const mosm *barc, const int64_t *colbeg,
                            const int64_t *colend, const int32_t *sub, const double *val, const mosm *bara,
                            const int32_t *bkc, const double *blc, const double *buc, const int32_t *bkx,
                            const double *blx, const double *bux, const int32_t *conebeg, const int32_t *coneend,
                            const int32_t *conetype, const double *conepar, const int32_t *conemember,
                            int32_t solsta, const int32_t *skc, const int32_t *skx, const double *xc,
                            const double *xx, const double *barx, const double *y, const double *slc,
                            const double *suc, const double *slx, const double *sux, const double *snx,
                            const double *bars);
// The checker on a linear problem (no cones, matrix variables or title).
void optconic_checksolution(sysenv *env, bufenv *pool, mathenv *math, int32_t level, int32_t keycheck, int32_t m,
                            double tolpbnd, double tolpeq, double toldbnd, double toldeq, double tolcomp, double cfix,
                            int32_t n, const double *cc, const double *c, const int64_t *colbeg,
                            const int64_t *colend, const int32_t *sub, const double *val, const int32_t *bkc,
                            const double *blc, const double *buc, const int32_t *bkx, const double *blx,
                            const double *bux, int32_t solsta, const int32_t *skc, const int32_t *skx,
                            const double *xc, const double *xx, const double *y, const double *slc, const double *suc,
                            const double *slx, const double *sux);

// Progress function of the caller: (record, internal progress code, statistics) -> 0 or a stop status.
typedef int32_t (*optconic_progressfn)(void *handle, int32_t code, conicstat *stat);

// Solves the conic problem given by plain arrays (a minimization) and writes
// its solution and statuses (internal codes, in and out) into the caller's
// arrays. A by columns: starts and ends per variable, row indices, values.
// Cones: start and end per cone into members, the LRX_CT_ type, a parameter
// (power cones; NULL for all zero). Internal status: 0, 1 out of space, 4
// iteration limit, 5 time limit, 6 stopped by the progress function, 8
// stall, 9 numerical problem, 10 factorization failure, or a code of an
// internal failure (12 factorization set-up, 23 semidefinite product).
int32_t optconic_optimize(sysenv *env, bufenv *pool, bufenv *zpool, mathenv *math, threading *threads,
                          const char *taskname, double cfix, const conicparam *par, int32_t numcon, int32_t numvar,
                          int32_t numbarvar, int32_t numcone, const double *c, const mosm *barc,
                          const int64_t *acolbeg, const int64_t *acolend, const int32_t *acolsub,
                          const double *acolval, int64_t numanz, int64_t acap, const mosm *bara, const int32_t *bkc,
                          const double *blc, const double *buc, const int32_t *bkx, const double *blx,
                          const double *bux, const int32_t *conebeg, const int32_t *coneend, const int32_t *conetype,
                          const double *conepar, const int32_t *conemember, const int32_t *barvardim,
                          int32_t warmstart, int32_t *prosta, int32_t *solsta, int32_t *skc, int32_t *skx,
                          int32_t *skn, double *xc, double *xx, double *barx, double *y, double *slc, double *suc,
                          double *slx, double *sux, double *snx, double *bars, conicstat *stat, void *handle,
                          optconic_progressfn progress);

// The progress data handed to the interior-point method, and its progress
// function (the form of intpnt_progressfn).
struct optconic_progressdata {
  sysenv *env;
  conicstat *stat;
  void *handle;
  optconic_progressfn func;
};
int32_t optconic_intpntprogress(void *data, int32_t code, ipstat *st);
int32_t optconic_presolveprogress(void *data, int32_t code, prslvstat *presolvestat);

// The statistics of the method kept in conicstat, by their index in the
// method's statistics record: int statistic i, wide statistic i, timer i
// (0 for an index the record does not keep).
int32_t conicstat_ipint(const conicstat *stat, int32_t i);
int64_t conicstat_ipwide(const conicstat *stat, int32_t i);
double conicstat_iptimer(const conicstat *stat, int32_t i);
