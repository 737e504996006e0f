// The mixed-integer optimizer's settings record, filled once from the task's
// parameters, its status codes and the mapping of library response codes.
#pragma once
#include <cstdint>

#include "cmio/mem.h"

struct lyraxtask;

// MIO statuses: every routine of the search returns one; 0 means go on.
enum : int32_t {
  MIO_STATUS_OK = 0,
  MIO_STATUS_OUT_OF_SPACE = 1,
  MIO_STATUS_NUMERICAL_PROBLEM = 2,
  MIO_STATUS_INTERNAL = 3,
  MIO_STATUS_CON_Q_NOT_PSD = 4,
  MIO_STATUS_CON_Q_NOT_NSD = 5,
  MIO_STATUS_OBJ_Q_NOT_PSD = 6,
  MIO_STATUS_OBJ_Q_NOT_NSD = 7,
  MIO_STATUS_NONLINEAR_EQUALITY = 8,
  MIO_STATUS_NONLINEAR_RANGED = 9,
  MIO_STATUS_LIBRARY_ERROR = 10,
  MIO_STATUS_USER_CALLBACK = 12,
  MIO_STATUS_REL_GAP = 13,
  MIO_STATUS_ABS_GAP = 14,
  MIO_STATUS_INFEASIBLE = 17,
  MIO_STATUS_INFEASIBLE_OR_UNBOUNDED = 18,
  MIO_STATUS_OBJECTIVE_RANGE = 19,
  MIO_STATUS_MAX_NUM_SOLUTIONS = 20,
  MIO_STATUS_INTERNAL_STOP = 21,
  MIO_STATUS_MAX_TIME = 22,
  MIO_STATUS_MAX_NUM_RELAXS = 23,
  MIO_STATUS_MAX_NUM_BRANCHES = 24,
};

struct set {
  double infinity;              // 1: a bound equal to +-infinity is none
  int64_t seed;                 // 2
  double boundtol;              // 3: least bound improvement; coefficient drop tolerance
  double rctol;                 // 4
  double zerotol;               // 5
  double inttol;                // 6
  double feastol;               // 7
  double combinedtol;           // 8
  double roundtol;              // 9
  int32_t poolcapacity;         // 10
  int64_t branchlimit;          // 11
  double timelimit;             // 12
  int32_t numthreads;           // 13
  int32_t jobnodebudget;        // 14
  int32_t jobevallimit;         // 15
  int32_t conicouterapprox;     // 16
  int32_t presolve;             // 17
  int32_t nodepropagate;        // 18
  int32_t objpropagate;         // 19
  int32_t nodetighten;          // 20
  int32_t perspective;          // 21
  int32_t rootrepeatpresolve;   // 22
  int32_t probinglevel;         // 23
  int32_t vbdetectionlevel;     // 24
  int32_t rootoptimizer;        // 25
  int32_t nodeoptimizer;        // 26
  int32_t submip;               // 27
  int32_t miniterationcap;      // 28
  int32_t iterationcapfactor;   // 29
  int32_t initialiterationcap;  // 30
  double intpntdfeas;           // 31
  double intpntpfeas;           // 32
  double intpntrelgap;          // 33
  int32_t solveform;            // 34
  int32_t dumplog;              // 35
  int32_t dumpprob;             // 36
  int32_t rootcutrounds;        // 37
  double separatorparam[3];     // 38-40
  int32_t cutselectionlevel;    // 41
  double reldualboundimprove;   // 42
  int32_t cutclique;            // 43
  int32_t cutcmir;              // 44
  int32_t cutgmi;               // 45
  int32_t cutimpliedbound;      // 46
  int32_t cutknapsackcover;     // 47
  int32_t rcstrengthen;         // 48
  double separatorfraction[2];  // 49-50
  int64_t separatorworklimit;   // 51
  int32_t heuristiclevel;       // 52
  double heuristicworkfraction; // 53
  int32_t feaspump;             // 54
  double feaspumpweight;        // 55
  double rinsworkfraction;      // 56
  int32_t rinsfailurelimit;     // 57
  int32_t rinsmaxnodes;         // 58
  int32_t startsolution;        // 59
  int32_t nodeselection;        // 60
  double divefactor;            // 61
  int32_t branchdir;            // 62
  char *debugstring;            // 63: never allocated
  char **debugoptions;          // 64: borrowed by sub-MIP settings
  int32_t numdebugoptions;      // 65
  const char *statfilename;     // 66: borrowed from the task
  const char *statname;         // 67: borrowed
  const char *statkey;          // 68: borrowed
  int32_t namingmode;           // 69
  // 2: probing keeps the bounds that fixing a binary implies on other
  // variables as implications, which the implied-bound cuts read.
  int32_t impldetection;
  // The statistics file is shared with the task's own statistics writer, so
  // its lines go through the task's file opening with the same compression.
  lyraxtask *stattask;          // borrowed
  int32_t statcompress;         // LRX_IPAR_COMPRESS_STATFILE
  int32_t statresponse;         // the open's response when the statistics file failed to open
};

int32_t set_create(mem *m, set **out);
void set_free(mem *m, set **ps);
// Copies the task's parameters in; the status is that of the debug string's
// length query, mapped.
int32_t opti_readparams(lyraxtask *task, set *s);
// Resolves the automatic RINS node limit from the MIO problem's numbers of
// cones and of integer variables.
void lrxi_resolveauto(set *s, int32_t numcone, int32_t numint);
void set_copytosub(const set *parent, set *sub);
int32_t opti_mapresponse(int32_t res, const char *file, int32_t line);
#define OPTI_MAPRESPONSE(res) opti_mapresponse((res), __FILE__, __LINE__)
// Returns the mapped status of a library call when it is not 0.
#define OPTI_TRY(call)                    \
  do {                                    \
    int32_t st_ = OPTI_MAPRESPONSE(call); \
    if (st_) return st_;                  \
  } while (0)

int32_t set_relge(const set *s, double a, double b);
int32_t set_relle(const set *s, double a, double b);
int32_t set_relgt(const set *s, double a, double b);
int32_t set_rellt(const set *s, double a, double b);
int32_t set_releq(const set *s, double a, double b);
int32_t set_isintegral(const set *s, double x);
double set_ceil(const set *s, double x);
double set_floor(const set *s, double x);
int32_t set_absge(const set *s, double a, double b);
int32_t set_absle(const set *s, double a, double b);
int32_t set_absgt(const set *s, double a, double b);
int32_t set_abslt(const set *s, double a, double b);
int32_t set_abseq(const set *s, double a, double b);
int32_t set_absisintegral(const set *s, double x);
double set_absceil(const set *s, double x);
double set_absfloor(const set *s, double x);
int32_t set_infsign(const set *s, double x);
double set_combinedtol(const set *s);

// Appends "name,key,keytext,valuetext" to the statistics file; 3 when it cannot be written,
// with the response of a failed open kept in statresponse.
int32_t set_writestat(set *s, const char *key, const char *value);
