// Records of the linear interior-point driver that its progress functions receive: the
// information record `optslvinf`, current at every progress call of the solve, and the
// basis-identification progress record that the driver's basis-identification callback fills.
#pragma once
#include <cstdint>

#include "cpub/bigint.h"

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
  int32_t factordim, factordimdense, factoraux1, factoraux2;
  int64_t reserved[2];          // zeroed at entry; nothing writes them
  int32_t factornum, factornumsolve;  // numbers of factorizations and solves; 0 on this road
  bigint counters[12];          // operation counters from the solver
  int32_t orderaux, gporder;    // gporder: the graph-partitioning ordering was chosen
  int64_t nzcounts[11];         // non-zero counts from the solver
  double timers[28];            // timers from the solver
  int32_t biok;                 // 1 while basis identification runs, and after it returned 0
  int32_t biresp;               // status returned by basis identification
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
