// The records of a task's problem data that the task record embeds: the linear
// part (bounds, objective, variable types, the constraint-matrix store), the
// names, and the stored solutions.
#pragma once
#include <cstdint>

struct sprmat;
struct sossm;
struct hyposm;
struct hashtabl;

// Quadratic terms: one pool of lower-triangle triplets shared by the objective
// and the constraints. The objective owns [objstart, objend); constraint k owns
// [qcstart[k], qcend[k]) when k < qccap (other constraints have no terms).
// Blocks may leave unused stretches between them; nfree counts the slots after
// the last block written at the end of the pool.
struct lyraxqrec {
  int32_t *subi;
  int32_t *subj;
  double *val;
  int32_t cap;
  int32_t nfree;
  int32_t objstart, objend;
  int32_t *qcstart;  // NULL until constraint terms are first put
  int32_t *qcend;
  int32_t qccap;     // entries of qcstart and qcend
};

// Linear problem data; every per-item array has the capacity of its kind
// (maxnumcon or maxnumvar entries) and is valid for the first numcon or numvar.
struct lyraxdatrec {
  int32_t *bkc;      // bound keys of the constraints
  double *blc;
  double *buc;
  int32_t *bkx;      // bound keys of the variables
  double *blx;
  double *bux;
  double *c;         // linear objective
  int32_t *vartype;  // LRX_VAR_TYPE_CONT or LRX_VAR_TYPE_INT; NULL reads as continuous
  sprmat *a;         // constraint matrix; NULL while both capacities are 0
  sossm *symmat;     // registered symmetric matrices; NULL until the first is appended
  lyraxqrec q;       // quadratic terms of the objective and the constraints

  // Cones: per cone (maxnumcone entries) the type, parameter and the block
  // [conestart, coneend) of its members in the member pool. The pool and the
  // per-variable cone marks (cone index + 1, 0 for none) have maxnumvar slots
  // and exist once maxnumcone has been positive.
  int32_t *conetype;
  double *conepar;
  int32_t *conestart;
  int32_t *coneend;
  int32_t *conepool;
  int32_t conefree;  // unused slots at the end of the pool
  int32_t *conemark;

  // Matrix variables: per matrix variable (maxnumbarvar entries) its order d
  // and its offset in the packed vector of all lower triangles (the sum of
  // d(d+1)/2 over the matrix variables before it). The two coefficient stores
  // (barC with one row, barA with one row per constraint) exist exactly while
  // maxnumbarvar > 0.
  int32_t *barvardim;
  int64_t *barvaroffset;
  hyposm *barc;
  hyposm *bara;
};

// Item classes of the names: 0 constraints, 1 variables, 2 cones, 3 matrix variables.
enum : int32_t { LYRAXNAM_NUMCLASSES = 4 };

// All item names and the objective name of a task, NUL-terminated in one pool
// and addressed by offsets (0 = unnamed; byte 0 of the pool is always NUL).
struct lyraxnamrec {
  int64_t objoff;
  int64_t *off[LYRAXNAM_NUMCLASSES];     // per class, length = the class capacity
  hashtabl *tab[LYRAXNAM_NUMCLASSES];    // lookup tables, built on the first lookup
  uint64_t cap;                          // bytes allocated for the pool
  uint64_t spare;                        // bytes free at its end
  char *pool;
};

// One stored solution: 0 interior, 1 basic, 2 integer.
struct lyraxsolone {
  int32_t defined;
  int32_t prosta;
  int32_t solsta;
  int32_t *skc;  // per constraint
  int32_t *skx;  // per variable
  int32_t *skn;  // per cone
  double *xc;
  double *xx;
  double *y;
  double *slc;
  double *suc;
  double *slx;
  double *sux;
  double *snx;
  double *barx;  // interior solution only: packed lower triangles of the matrix variables
  double *bars;
};

struct lyraxsolrec {
  lyraxsolone s[3];
  int64_t barlen;  // entries of barx and bars of the interior solution when last sized
};
