// Records around the conic interior-point method and the driver's set-up
// steps: the settings record with its defaults, the statistics record with its
// accessors and display names, the progress adapter installed in the
// normal-equation factorization, the cone column structure handed to that
// factorization, and the power-of-two problem scaling with its exact inverse.
#pragma once
#include <cstdint>

#include "cpub/bigint.h"
#include "cpub/sysenv.h"

struct intpntco;
struct spm32;

// Settings of one conic interior-point solve (defaults: intpnt_setdefaults).
struct intpntparam {
  int32_t maxiter;
  int32_t loglevel;
  int32_t multithread;
  int32_t ordermethod;
  int32_t gpnumseeds;
  int32_t offcoltrh;
  int32_t scaling;
  int32_t purify;  // written by the conic driver, not read by the method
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
  int32_t startpoint;
  double tolpsafe;
  double toldsafe;
  double tolrelstep;
  int32_t maxnumcor;
  double objscale;
  double objfix;  // constant of the caller's objective in the method's units, read by the gap test
  double maxpivtol;  // the largest pivot tolerance of the factor (see intpntco_storefeas)
  // The residuals' first-order objective error is held to this many times
  // tolrelgap (see intpntco_checkterm).
  double objerrfactor;
  int32_t densefree;  // 1: the members of a cone that only bounds free variables stay out of the sparse factor
  int32_t timinglevel;
};

enum : int32_t {
  IPSTAT_NUMDOUBLES = 34,  // addressed 1 .. 34
  IPSTAT_NUMINTS = 35,
  IPSTAT_NUMWIDES = 8,
  IPSTAT_NUMCOUNTERS = 26,
  IPSTAT_NUMTIMERS = 67,
};

// Timers of the statistics record that the kernels of the method use.
enum : int32_t {
  IPSTAT_TIMER_SCALING = 1,
  IPSTAT_TIMER_UNSCALING = 5,
  IPSTAT_TIMER_EVD = 46,
  IPSTAT_TIMER_MULTW = 52,
  IPSTAT_TIMER_BARW = 53,
  IPSTAT_TIMER_NTUPDATE = 58,
  IPSTAT_TIMER_SKEW = 55,
  IPSTAT_TIMER_AUGMENTED = 56,
  IPSTAT_TIMER_ITREF = 63,
  IPSTAT_INT_ITREFSTEPS = 29,
};

// Statistics of one conic interior-point solve.
struct ipstat {
  int32_t resp;
  double dinf[IPSTAT_NUMDOUBLES];  // position k at dinf[k - 1]
  int32_t ipints[IPSTAT_NUMINTS];
  int64_t ipwides[IPSTAT_NUMWIDES];
  bigint ipcounters[IPSTAT_NUMCOUNTERS];
  double iptimers[IPSTAT_NUMTIMERS];
  int32_t ipcallcounts[IPSTAT_NUMTIMERS];
};

void intpnt_setdefaults(intpntparam *p);

// Accessors; the index is not checked (callers keep it inside the table).
double ipstat_getdouble(const ipstat *st, int32_t k);  // k = 1 .. 34
void ipstat_setdouble(ipstat *st, int32_t k, double v);
int32_t ipstat_getint(const ipstat *st, int32_t i);
void ipstat_setint(ipstat *st, int32_t i, int32_t v);
int64_t ipstat_getwide(const ipstat *st, int32_t i);
void ipstat_setwide(ipstat *st, int32_t i, int64_t v);
bigint *ipstat_getcounter(ipstat *st, int32_t i);
void ipstat_setcounter(ipstat *st, int32_t i, const bigint *v);
double *ipstat_gettimer(ipstat *st, int32_t i);
void ipstat_settimer(sysenv *env, ipstat *st, int32_t i, const double *t);
void ipstat_setcallcount(ipstat *st, int32_t i, int32_t v);
// Zeroes the ints, wides, counters, timers and call counts (not resp and the doubles).
void ipstat_resettables(ipstat *st);

// Display name of int statistic i or timer i ("%d" of the index when it has
// none) into buffer; the result of the formatting call.
int32_t ipstat_intname(int32_t i, size_t size, char *buffer);
int32_t ipstat_timername(int32_t i, size_t size, char *buffer);

// Atomic addition to timer i and its call count: timers that bodies running
// at the same time share.
void ipstat_timeradd(ipstat *st, int32_t i, double elapsed);

// Copies the factorization's statistics arrays into the statistics record.
void intpnt_storefacstat(sysenv *env, ipstat *st, const bigint *counters, const int32_t *ints,
                         const int64_t *wides, const int32_t *callcounts, const double *timers);

typedef int32_t (*intpnt_progressfn)(void *handle, int32_t code, ipstat *st);

struct intpnt_factorprogressdata {
  void *handle;
  intpnt_progressfn func;
  int32_t stopcode;
  sysenv *env;
  ipstat *stat;
};

// The factorization's progress type as the dispatch layer's progress code.
int32_t intpnt_progresscode(int32_t type);
// Progress function of the factorization object (the form of ipfac_callbackfn).
void intpnt_factorprogress(void *data, int32_t type, bigint *counters, int32_t *ints, int64_t *wides,
                           int32_t *callcounts, double *timers, int32_t *stop);

// Cone column structure. Counting: columns and entries of wcols (nc1, nz1)
// and of wcols2 (nc2, nz2); wcols3 has nc2 columns of one entry each.
void intpnt_conecolcount(const intpntco *st, int32_t *nc1, int64_t *nz1, int32_t *nc2, int64_t *nz2);
// Fills the three matrices (created with the counted sizes, or NULL when a
// count is 0), wcolflag (nc1), colinclude and colgroup (n each), and the two
// size histograms of the state.
void intpnt_conecolfill(intpntco *st, spm32 *wcols, spm32 *wcols2, spm32 *wcols3, int32_t *wcolflag,
                        int32_t *colinclude, int32_t *colgroup);
// Counts, creates and fills: the state's wcols, wcolval, wcols2 and wcols3,
// and *wcolflag (allocated here, NULL without columns). 0, or 1 when memory
// runs out (then nothing is left allocated).
int32_t intpnt_conecolumns(intpntco *st, int32_t **wcolflag, int32_t *colinclude, int32_t *colgroup);
void intpnt_freeconecolumns(intpntco *st, int32_t **wcolflag);

// Per-block counts of the indices touched by bara: sdpcount[0] = 0,
// sdpcount[k + 1] = sdpcount[k] + count of block k. 0, or 1 out of memory.
int32_t intpnt_sdpcount(intpntco *st, int64_t *sdpcount);

// Problem scaling with power-of-two factors. The scaling record holds the
// factors and the scratch of the unscaling, which is taken before anything is
// scaled, so that the unscaling cannot fail.
struct intpnt_scaling {
  int32_t active;      // 1 after a successful intpnt_scale
  double *rowscale;    // m
  double *colscale;    // n
  const int64_t *sdpcount;  // numbarvar + 1, the caller's
  int32_t *sdpindex;   // sdpcount[numbarvar]
  double *sdpfactor;   // sdpcount[numbarvar]
  double *work;        // unscaling scratch: max block dimension
};
// 0, or 1 when memory runs out (nothing scaled, nothing left allocated).
int32_t intpnt_scale(intpntco *st, const int64_t *sdpcount, intpnt_scaling *sc);
// The block step of intpnt_scale: per semidefinite block the factors
// pow2(1 / sqrt(v_i)) of its touched indices (v_i the larger of 1 and the
// largest |diagonal (i, i)| of its bara matrices) into sc's lists, and the
// congruence of barc and bara with them. Scratch: diag and list of the largest
// block dimension, flags (zero) of dimension / 4 + 1 words.
void intpnt_scaleblocks(intpntco *st, const int64_t *sdpcount, intpnt_scaling *sc, double *diag, int32_t *list,
                        int32_t *flags);
// Restores the data bit for bit and maps the solution back; frees the record.
void intpnt_unscale(intpntco *st, intpnt_scaling *sc);
// Frees the record without unscaling.
void intpnt_freescaling(intpntco *st, intpnt_scaling *sc);

struct bufenv;
struct mathenv;
struct mosm;
struct spmat;

// The conic interior-point optimizer on a problem in canonical conic form.
// Result code in stat->resp: 0, 1 out of space, 5 or 6 a stop asked through
// the progress function (during the factorization's set-up as well), 12 a
// set-up failure of the factorization, or the main loop's code; the two
// statuses receive the method's problem and solution status (0 when the
// loop did not run). The data are scaled in place and restored; the solution
// arrays receive the solution (divided by tau unless it is a certificate).
// conestart may be NULL without cones.
void intpnt(sysenv *env, bufenv *pool, bufenv *zpool, mathenv *math, const char *taskname, const intpntparam *param,
            double cfix, int32_t numcon, int32_t numcone, int32_t numvar, int32_t numbarvar, int32_t numloli,
            int32_t numrali, int32_t numloco, int32_t numupco, int32_t numraco, int32_t numextra,
            const int32_t *conecount, const int32_t *conegroup1count, const int32_t *conestart,
            const int32_t *numlocok, const int32_t *numupcok, const int32_t *numracok, const int32_t *numfxcok,
            const int32_t *coneslackstart, const int32_t *coneaux, const int32_t *extraindex,
            const int32_t *coneslackptr, const int32_t *coneslacklist, const double *powalpha,
            const int32_t *barvardim, double *c, mosm *barc, spmat *a, spmat *at, mosm *bara, double *b, double *bnd,
            const double *extra, int32_t *prosta, int32_t *solsta, int32_t *slackflag, int32_t *coneflag, double *x,
            double *barx, double *slack, double *y, double *slackdual, double *extradual, double *s, double *bars,
            double *slackdual2, ipstat *stat, void *cbhandle, intpnt_progressfn cbfunc);
