// Plan and driver of the product S = A D A' (lower triangle) formed straight
// into the storage of a partitioned target, usually a sparse Cholesky factor.
//
// The pattern of A (m rows, n columns, column-compressed, rows ascending in
// every column) is analysed once by spaat_create against the caller's
// partition of the m rows into consecutive product panels. The plan holds,
// for every panel, a pull list of sub-records that tell the caller's panel
// routine which columns meet the panel and from which position:
//   kind 0: 0, L, then L pairs (column, position)
//   kind 1: 1, L, o, then L columns that share their o trailing rows
//   kind 2: 2, K, then K steps (L_i, o_i, L_i columns), each used like kind 1
// and push records for groups of columns large enough to be multiplied once
// as a dense block:
//   kind 1: as pull kind 1
//   kind 3: 3, K, then K steps (L_i, o_i, L_i pairs (column, position))
//   kind 4: 4, L, R, the R rows ascending, then L pairs (column, 0)
//   kind 6: 6, c1, nblocks, c1 pairs (column, position) of one-entry columns,
//           then per panel b: b, x_b and x_b entries (column, position, place
//           of the second row, and for panels wider than one row the place of
//           the first row) of two-entry columns; places count the panel's
//           structure rows.
// The list array holds the nearly dense record first, then panel by panel
// the pull list followed by the push records made for that panel, then the
// short-column record.
//
// spaat_compute runs the plan with new values: the panel routine once per
// panel (panels grouped into tasks that run in parallel), then the push
// routine for all push records. Without a push routine the built-in code
// executes records of kinds 1 and 4 through the block-update routine; a plan
// with other kinds then gives SPAAT_ERR_PUSHKIND and changes nothing.
#pragma once
#include <cstdint>

#include "cpub/bigint.h"
#include "cpub/bufenv.h"
#include "cpub/sysenv.h"
#include "math/mathenv.h"

// Results of spaat_compute besides the routines' own nonzero codes.
enum : int32_t {
  SPAAT_OK = 0,
  SPAAT_ERR_SPACE = 1,     // the built-in push code got no scratch block
  SPAAT_ERR_PUSHKIND = 2,  // a push record the built-in push code cannot execute
};

// Record kinds of the pull lists and push records.
enum : int32_t {
  SPAAT_SINGLE = 0,
  SPAAT_DENSE = 1,
  SPAAT_STAIR = 2,
  SPAAT_STAIRPOS = 3,
  SPAAT_NEARDENSE = 4,
  SPAAT_PAIRS = 5,
  SPAAT_SHORT = 6,
};

// Statistics items: 1 "Make", 2-9 analysis sections (not recorded), 10 "Pull",
// 11 "Push", 12 "Total", 13 ". Pull", 14 ". Push".
constexpr int32_t SPAAT_NUMITEMS = 15;

// Thresholds of the plan in flops.
constexpr int64_t SPAAT_PUSHUNIT = 1000000;   // push threshold per thread
constexpr int64_t SPAAT_TASKSIZE = 10000000;  // pull flops that close a task

struct spaat {
  sysenv *sys;
  mathenv *T;
  bufenv *pool;
  int32_t numthreads;
  int32_t mode;  // 0: panels are factor supernodes with structure rows, 1: plain row blocks
  int32_t m;
  int32_t n;
  int32_t nb;  // columns of the two extra patterns
  int32_t nblocks;
  int64_t *panelstart;  // [nblocks] offset of each pull list in list
  int32_t *list;
  int64_t listsize;
  int32_t numpush;
  int64_t *pushstart;   // [max(n, 1)] offsets of the push records in list
  int32_t *extracount;  // [nblocks] (nb > 0 only)
  int64_t *extrastart;  // [nblocks] offsets in extralist, in triples (nb > 0 only)
  int32_t *extralist;   // triples (column, position in P1, position in P2)
  int32_t numtasks;
  int32_t *taskbounds;  // [nblocks + 1]
  bigint flops[4];      // 0 zero, 1 pull + push, 2 pull, 3 push
  int64_t counts[SPAAT_NUMITEMS];
  double times[SPAAT_NUMITEMS];
};

// Panel routine: forms panel b from its pull list and, when nb > 0, its extra
// triples (count and address; 0 and NULL otherwise). Called from several
// threads at once for different panels; 0 is success.
typedef int32_t (*spaat_panelfn)(void *user, int32_t numthreads, int32_t b, int32_t n, const int32_t *pull,
                                 const int32_t *mask, const int32_t *alen, const int64_t *abeg, const int32_t *asub,
                                 const double *aval, int32_t nb, int32_t extracount, const int32_t *extra,
                                 const int32_t *p1len, const int64_t *p1beg, const int32_t *p1sub,
                                 const double *p1val, const int32_t *p2len, const int64_t *p2beg,
                                 const int32_t *p2sub, const double *p2val);
// Push routine: executes all push records (offsets pushstart[0 .. numpush)).
typedef int32_t (*spaat_pushfn)(void *user, int32_t numthreads, int32_t n, int32_t numpush, const int64_t *pushstart,
                                const int32_t *list, const int32_t *mask, const int32_t *alen, const int64_t *abeg,
                                const int32_t *asub, const double *aval);
// Block-update routine of the built-in push code: adds weight x block x
// block' (lower triangle) into the target at the r listed rows. The block is
// column-major, r x c, with leading dimension ld (ld >= r); ldblock repeats
// it. kind is the push record's kind (1 or 4).
typedef int32_t (*spaat_updatefn)(void *user, int32_t numthreads, int32_t kind, int32_t r, int32_t c, int32_t ld,
                                  double weight, const int32_t *rows, const double *block, int32_t ldblock);

// Analyses the pattern. P1 and P2 (nb columns each, also given by rows) are
// the extra patterns whose products P1 P2' + P2 P1' the panel routine adds;
// with nb = 0 they are not read. Panel structure (sizes, starts, rows: for
// every panel the rows of its structure in the target, its own rows
// included) is given in mode 0 and NULL in mode 1. NULL when memory runs out
// (nothing left allocated).
spaat *spaat_create(sysenv *sys, mathenv *T, bufenv *pool, int32_t mode, int32_t numthreads, int32_t m, int32_t n,
                    const int32_t *alen, const int64_t *abeg, const int32_t *asub, int32_t nb, const int32_t *p1len,
                    const int64_t *p1beg, const int32_t *p1sub, const int32_t *p1rlen, const int64_t *p1rbeg,
                    const int32_t *p1rsub, const int32_t *p2len, const int64_t *p2beg, const int32_t *p2sub,
                    const int32_t *p2rlen, const int64_t *p2rbeg, const int32_t *p2rsub, int32_t nblocks,
                    const int32_t *panelsize, const int32_t *strsize, const int64_t *strbeg, const int32_t *strsub);
void spaat_free(spaat **pS);

// Runs the plan on the analysed pattern with the given values. mask (NULL
// for all) flags the columns added with +1; the others are subtracted.
// Returns 0, SPAAT_ERR_SPACE, SPAAT_ERR_PUSHKIND or the first nonzero result
// of a routine; after a panel failure the other tasks still run and the push
// phase is skipped.
int32_t spaat_compute(spaat *S, const int32_t *mask, const int32_t *alen, const int64_t *abeg, const int32_t *asub,
                      const double *aval, const int32_t *p1len, const int64_t *p1beg, const int32_t *p1sub,
                      const double *p1val, const int32_t *p2len, const int64_t *p2beg, const int32_t *p2sub,
                      const double *p2val, void *user, spaat_panelfn panel, spaat_pushfn push,
                      spaat_updatefn update);

// Body of the parallel pull phase: runs the panels of task t (data is the
// phase's own record inside spaat_compute).
void spaat_pulltask(int32_t t, void *data);

bigint *spaat_getflops(spaat *S, int32_t k);  // k = 0 .. 3
double *spaat_gettime(spaat *S, int32_t k);   // k = 0 .. SPAAT_NUMITEMS - 1
void spaat_printsummary(spaat *S);
