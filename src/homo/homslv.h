// Driver of the homogeneous interior-point method on one internal linear problem: marks the
// caller's solution arrays, adds the cone root when there are free variables, orders the columns
// (nonnegative without a bound, boxed, free, root), scales the problem when asked, creates and sets
// up the factorization object, runs the iteration, normalizes the solution or certificate and
// undoes the scaling, the ordering and the copies.
#pragma once
#include <cstdint>

#include "cpub/bigint.h"

struct sysenv;
struct bufenv;
struct mathenv;
struct threading;
struct spmat;
struct ipfac;
struct homoptlpnew;

// Settings of one solve. The caller zero-fills it, calls homslv_setdefaults and overwrites the
// fields of its own settings. Fields marked "carried" are not read by the solve.
struct homslvpar {
  char name[1024];     // name of the factorization object
  int32_t maxiter;     // 200
  int32_t loglevel;    // 0: print level of the iteration (negative counts as 0)
  int32_t auxlevel;    // carried
  int32_t timinglevel; // 0: above 0 the phases are timed
  int32_t multithread; // 0: non-zero makes the factorization object parallel
  int32_t ordermethod; // 0: ordering method of the factorization object, 0 to 5
  int32_t gpparam;     // 0: int parameter 3 of the factorization object
  double tolaux1;      // carried
  int32_t offcoltrh;   // 40: non-zero turns on the dense-column detection
  int32_t scaling;     // 0: non-zero scales the problem
  double tolaux2, tolaux3, stepaux5;  // carried
  double tolpfeas;     // 1e-8: primal feasibility tolerance
  double toldfeas;     // 1e-8: dual feasibility tolerance
  double tolaux4;      // carried
  double tolrgap;      // 1e-10: relative gap tolerance
  double tolaux5;      // carried
  double tolmured;     // carried
  double tolpath;      // 1e-8: neighbourhood width
  double tolaux6;      // carried
  double tolinfeas;    // 1e-8: infeasibility tolerance
  double stepaux1;     // carried
  double tolstepsize;  // 1e-10: shortest step
  int32_t startpoint;  // 0: starting-point type
  double tolpsafe;     // 1.0
  double toldsafe;     // 1.0
  double stepaux2;     // 1.0: printed by the iteration only
  double tolaux7;      // carried
  double gammaaux1;    // 0.1: centering base
  double gammaaux2;    // carried
  double tolrelstep;   // 0.9999: fraction of the step to the boundary
  double stepaux6;     // carried
  int32_t diffstep;    // carried
  int32_t reguse;      // 0: regularization levels allowed
  int32_t maxnumcor;   // 10: correctors per iteration (negative: by flop counts)
  int32_t keyaux5;     // carried
  double stepaux3;     // 0.001: width of the corrector target box
  double stepaux4;     // carried
  int32_t tightmode;   // 0
  double keyaux1;      // 0.1: threshold for trusting the status keys
  double keyaux3;      // 100.0
  double keyaux2, keyaux4;  // carried
  double objscale;     // 1.0 (-1.0 for the dual form)
};

// Information of one solve; the caller zero-fills it.
struct homslvinf {
  int32_t resp;
  int32_t prosta, solsta;
  double pfeas, dfeas, gfeas;
  double status;
  double mu;
  double pobj, dobj;
  double cgap;
  int32_t iter;
  double starttime, endtime, preptime, setuptime;
  int32_t refaux1, refaux2;
  int32_t numcon, numvar, numlow, numupp, numcone;
  int32_t factordim, factordimdense;
  int32_t factoraux1, factoraux2;
  bigint counters[12];
  int32_t orderaux;
  int32_t gporder;
  int64_t nzcounts[11];
  double timers[28];
};

// Progress function of the caller: (handle, progress code, information or NULL) returns an
// internal status (0 go on).
typedef int32_t (*homslv_progressfn)(void *handle, int32_t code, homslvinf *inf);

// Progress context handed to the iteration and to the factorization object.
struct homslvcb {
  int32_t loglevel;
  sysenv *sys;
  void *handle;
  homslv_progressfn progress;
  homslvinf *inf;
  ipfac *fac;
  int32_t stopped;  // set once the progress function answered a factorization event with a stop
};

void homslv_setdefaults(homslvpar *par);

void homslv_solve(sysenv *sys, bufenv *buf, bufenv *buf2, mathenv *math, threading *pool, const homslvpar *par,
                  double cf, int32_t numcon, int32_t numvar, int32_t numlow, int32_t numupp, int32_t numfree,
                  int32_t *varidx, const int32_t *unused, double *c, spmat *arow, spmat *a, double *b, double *u,
                  int32_t *skx, int32_t *skxu, double *x, double *xu, double *y, double *yu, double *s, double *su,
                  homslvinf *inf, void *handle, homslv_progressfn progress);

// Copies the settings, scales the problem when asked, builds the cone matrices and creates and
// sets up the factorization object; sets resp of the record on failure.
void homslv_setup(const homslvpar *par, homoptlpnew *r, homslvinf *inf, double **rowscale, double **colscale,
                  homslvcb *cb);
// Row scales r_i and column scales d_j in one pass; A := A ./ (r d'), b := b ./ r, c := c ./ d,
// u := u .* d (and the row-wise copy alike). Both stay NULL when the arrays cannot be had.
void homslv_scale(homoptlpnew *r, double **rowscale, double **colscale);
// Frees what the set-up built and undoes the scaling (data and solution).
void homslv_finish(homoptlpnew *r, spmat *arow, double **rowscale, double **colscale);

// The iteration's progress function (result: the homslvcb).
int32_t homslv_itercallback(void *cb, const double *timers, int32_t iter, double pobj, double dobj, double status,
                            double pfeasf, double dfeasf, double gfeasf, double cgapf, double mu);
// The factorization object's progress callback (handle: the homslvcb).
void homslv_factorcallback(void *cb, int32_t code, bigint *biinf, int32_t *iinf, int64_t *linf, int32_t *tinfcount,
                           double *tinf, int32_t *answer);
// Progress code of a factorization event: 2 -> 76, 4 -> 79, 5 -> 80, 7 -> 83, 8 -> 84, 10 -> 87,
// any other -> 2.
int32_t homslv_mapevent(int32_t code);
