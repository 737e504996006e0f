// Records of the linear interior-point driver: the settings its steps read, the views of the
// interior and basic solutions it writes, the information record `optslvinf`, current at every
// progress call of the solve, and the basis-identification progress record that the driver's
// basis-identification callback fills.
#pragma once
#include <cstdint>

#include "basic/purif.h"
#include "cpub/bigint.h"
#include "prslv/prslv.h"

// Settings of one linear interior-point solve. optslv_setdefaults writes the defaults; the
// dispatch then overwrites the fields that come from task parameters. The driver only reads it.
struct optslvpar {
  char taskname[1024];   // name of the homogeneous solve
  int32_t reportform;    // 0: no comparison report of the two forms
  int32_t solveform;     // LRX_SOLVE_FREE, LRX_SOLVE_PRIMAL or LRX_SOLVE_DUAL
  int32_t runsolver;     // 0 skips the solve
  int32_t bimode;        // basis identification: 0 never, 1 always, 2 no error, 3 if feasible, 4
  int32_t biignumerr, biignmaxiter;
  double bitolx, bitols, bitolaux1, bitolaux2, bitolaux3, bilupivtol;
  int32_t bilog, bilogfreq, bimaxiter, biflag1, biflag2, bicleanopt;
  int32_t multithread;   // 1 when the solve was granted 2 or more threads
  int32_t numthreads;
  int32_t maxiter, loglevel, auxlevel, ordermethod, offcoltrh, timinglevel, gpnumseeds;
  double tolaux1, tolaux2, tolaux3, tolpath, tolrgap, tolpfeas, toldfeas, tolaux4, tolmured, tolinfeas,
      tolstepsize, stepaux1, gammaaux1, gammaaux2;
  int32_t diffstep, reguse;
  double tolrelstep;
  int32_t startpoint;
  double tolpsafe, toldsafe, stepaux2;
  int32_t maxnumcor;
  double stepaux3, stepaux4;
  int32_t scaling;
  double keyaux1, keyaux2, keyaux3, keyaux4;
  // Presolve.
  int32_t presolveuse;
  int64_t prsmaxnumred;
  int32_t prslindepuse, prslindepabswork, prslindeprelwork, prselimmaxtries, prselimmaxfill, prslog;
  double prstolx;        // also the tolerance of the crossed-range test
  double prstols, prstolaij, prstolabslindep, prstolrellindep, prstolaux1, prstolaux2;
  // Carried for a later clean-up and cut-off; nothing on this road reads them.
  int32_t explicitopt;   // 0 when the optimizer was left free
  int32_t haslowercut, hasuppercut;
  double lowercut, uppercut;
  int32_t simcrash, simmaxiter, simselection, simrefactorfreq, simlogfreq;
  double simabstolpiv;
};
// A solution the road writes: statuses in internal codes (problem status as LRX_PRO_STA_,
// solution status as LRX_SOL_STA_), status keys as LRX_SK_ and the nine arrays of the task's
// solution. The basic view leaves maxnumcon and maxnumvar unused.
struct solview {
  int32_t prosta;
  int32_t solsta;
  int32_t maxnumcon;
  int32_t maxnumvar;
  int32_t numcon;
  int32_t numvar;
  int32_t *skc;
  int32_t *skx;
  double *xc;
  double *xx;
  double *y;
  double *slc;
  double *suc;
  double *slx;
  double *sux;
};

// Information record of one linear interior-point solve. The dispatch owns it; the driver and its
// per-iteration callback write it; the progress adapter copies it into the task's information
// items. "From the solver" means copied from the homogeneous solver's own information record.
struct optslvinf {
  int32_t resp;            // the driver's internal status
  int32_t solverran;       // 1 once the homogeneous solver has returned
  int32_t solverresp;      // the homogeneous solver's own status
  int32_t iter;            // iterations of the homogeneous solver
  double starttime;        // wall clock at entry
  double endtime;          // wall clock at exit
  double phasetimes[4];    // the solver's start, end, preparation and set-up times
  int32_t prosta, solsta;  // problem and solution status reported by the solver
  double pobj, dobj;       // primal and dual objective (internal minimization)
  double cgap;             // total complementarity of the last point
  double mu;               // complementarity measure
  double pfeas, dfeas, gfeas;
  double status;           // the solver's status figure of the last predictor
  int32_t refaux1, refaux2;
  int32_t solvedual;       // 1 when the internal problem is the dual form
  // Rows and columns of the internal problem; after the solve the solver's counts.
  int32_t numcon, numvar, numblo, numbup, numbfr;
  int32_t numcone, numconevar;  // always 0 on the linear road
  int32_t prsused;              // 1 when a presolve object was made
  prslvstat prsstat;            // filled by presolve
  int32_t factordim, factordimdense, factoraux1, factoraux2;
  int64_t reserved[2];          // zeroed at entry; nothing writes them
  int32_t factornum, factornumsolve;  // numbers of factorizations and solves; 0 on this road
  bigint counters[12];          // operation counters from the solver
  int32_t orderaux, gporder;    // gporder: the graph-partitioning ordering was chosen
  int64_t nzcounts[11];         // non-zero counts from the solver
  double timers[28];            // timers from the solver
  int32_t biok;                 // 1 while basis identification runs, and after it returned 0
  int32_t biresp;               // status returned by basis identification
  purifinf biinf;               // written by basis identification, the basic statuses included
};

// Progress record of basis identification, filled before each of its progress calls.
struct optslvbiprogress {
  // Primal phase, dual phase, clean-up primal, clean-up primal degenerate, clean-up dual and
  // clean-up dual degenerate iterations.
  int64_t iter[6];
  // Start and end stamps (wall clock) of the whole basis identification, the primal phase, the
  // dual phase, the simplex clean-up, its primal part and its dual part.
  double start[6];
  double end[6];
  double crashtime, crashlutime;  // seconds
  int32_t primalinfo;             // nonzero when the primal objective and infeasibility are valid
  double primalobj, primalinfeas;
  int32_t dualinfo;               // nonzero when the dual objective and infeasibility are valid
  double dualobj, dualinfeas;
};

// Phases of the stamps in optslvbiprogress.
enum : int32_t {
  OPTSLV_BIPHASE_ALL = 0,
  OPTSLV_BIPHASE_PRIMAL = 1,
  OPTSLV_BIPHASE_DUAL = 2,
  OPTSLV_BIPHASE_CLEAN = 3,
  OPTSLV_BIPHASE_CLEAN_PRIMAL = 4,
  OPTSLV_BIPHASE_CLEAN_DUAL = 5,
};

// The driver's progress functions: (handle, internal progress code, record or NULL) -> internal
// status (0 go on, 5 time limit, 6 stopped by the callback).
typedef int32_t (*optslv_progressfunc)(void *handle, uint32_t code, optslvinf *inf);
typedef int32_t (*optslv_biprogressfunc)(void *handle, uint32_t code, optslvbiprogress *rec);

struct threading;
struct opttask;
struct homslvinf;

// Progress closure handed to the homogeneous solver and to presolve.
struct optslvcb {
  struct sysenv *sys;
  int32_t negated;       // 1 when the objective is negated for the dual form; nothing reads it
  optslvinf *inf;
  optslv_progressfunc progress;
  void *handle;
};

// Writes the defaults of the settings; the name and the fields without a default stay as they are.
void optslv_setdefaults(optslvpar *par);

// Solves the linear problem of `task` into the interior view (and the basic view when given).
// The outcome is inf->resp (an internal status) and what the views receive. The presolve handle
// and function are handed to presolve unchanged. On return the record holds the caller's A again.
void optslv_solvelp(threading *pool, const optslvpar *par, opttask *task, solview *itr, optslvinf *inf,
                    solview *bas, void *prshandle, void *prsfunc, optslv_progressfunc progress, void *handle,
                    optslv_biprogressfunc biprogress, void *bihandle);

// Per-iteration function of the homogeneous solver: copies the solver's figures into the record
// and answers the progress function's status (0 without a closure or function).
int32_t optslv_itercallback(void *cb, int32_t code, homslvinf *hinf);
// Presolve's progress function: codes 33, 36 and 39 with statistics pass the record on.
int32_t optslv_presolvecallback(void *cb, int32_t code, void *prsstat);
// The solver's figures into the record; primal and dual exchanged for the dual form.
void optslv_copysolverinfo(optslvinf *inf, const homslvinf *hinf, int32_t dual);
