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
// The form to solve: 1 the primal, -1 the dual.
int32_t optconic_choosedual(const conicparam *p);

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
int32_t optconic_presolveprogress(void *data, int32_t code, void *presolvestat);

// The statistics of the method kept in conicstat, by their index in the
// method's statistics record: int statistic i, wide statistic i, timer i
// (0 for an index the record does not keep).
int32_t conicstat_ipint(const conicstat *stat, int32_t i);
int64_t conicstat_ipwide(const conicstat *stat, int32_t i);
double conicstat_iptimer(const conicstat *stat, int32_t i);
