// The constraint-matrix store of a task.
//
// A is kept compressed in one orientation at a time: by rows (every row a major
// vector, column numbers as minor indices) or by columns. Each major vector is
// a contiguous segment of one pool shared by all of them; segments may leave
// dead positions behind that a compaction reclaims. An operation that needs the
// other orientation switches the whole store in place.
//
// Single-element changes are queued as pending updates at the top of the pool,
// chained per major vector, and merged by the next flush; every whole-vector
// read flushes first, the element read looks through the chain.
//
// The store checks no index or value: its owner does.
#pragma once
#include <cstdint>

struct sysenv;

// Statuses of the operations.
enum : int32_t {
  SPRMAT_OK = 0,
  SPRMAT_ROWCAP = 1,    // appending rows would exceed the row capacity
  SPRMAT_COLCAP = 2,    // appending columns would exceed the column capacity
  SPRMAT_SIZE = 3,      // pool capacity below the stored entries
  SPRMAT_MAXCOLS = 4,   // column capacity below numcols
  SPRMAT_MAXROWS = 5,   // row capacity below numrows
  SPRMAT_SPACE = 6,     // out of memory
  SPRMAT_SURPLUS = 7,   // the caller's output room is exhausted
};

struct sprmat {
  sysenv *sys;
  int32_t orientation;  // 0: rows are the major vectors; 1: columns are
  int32_t maxnumrows;
  int32_t maxnumcols;
  int32_t numrows;
  int32_t numcols;
  int64_t slack;        // entries added to every pool size allocated
  int64_t maxsize;      // entries of sub and val
  int64_t ause;         // used prefix of the pool
  int64_t cuse;         // pending updates at the top of the pool
  int64_t *ptrb;        // per major vector: first pool position
  int64_t *ptre;        // per major vector: one past the last position
  int32_t *sub;
  double *val;
  int32_t pending;      // 1 while head and next exist
  int64_t *head;        // per major vector: newest pending update, 0 for none
  int64_t *next;        // per pool position: next older update of its vector
  int64_t numflushes;
  int64_t numtransposes;
  int64_t ptrlen;       // allocated length of ptrb and ptre
  int64_t headlen;      // allocated length of head
};

// Record, pool and capacities.
sprmat *sprmat_create(sysenv *sys, int32_t maxnumrows, int32_t maxnumcols);
void sprmat_delete(sprmat **pm);
int32_t sprmat_setslack(sprmat *m, int64_t slack);
int64_t sprmat_getmaxsize(const sprmat *m);
int32_t sprmat_setmaxsize(sprmat *m, int64_t size);
int32_t sprmat_reserve(sprmat *m, int64_t n);
int32_t sprmat_setmaxnumrows(sprmat *m, int32_t n);
int32_t sprmat_setmaxnumcols(sprmat *m, int32_t n);

// Elements and pending updates.
int32_t sprmat_putaij(sprmat *m, int32_t i, int32_t j, double tol, double value);
int32_t sprmat_putaijlist(sprmat *m, int64_t n, const int32_t *subi, const int32_t *subj, const double *val,
                          double tol);
int32_t sprmat_getaij(const sprmat *m, int32_t i, int32_t j, double *value);
int32_t sprmat_flush(sprmat *m);
int32_t sprmat_transpose(sprmat *m);
int32_t sprmat_getnumnz(sprmat *m, int64_t *count);
int32_t sprmat_getnumflushes(const sprmat *m, int64_t *count);
int32_t sprmat_getnumtransposes(const sprmat *m, int64_t *count);

// Rows and columns.
int32_t sprmat_putrow(sprmat *m, int32_t i, int32_t n, const int32_t *sub, const double *val);
int32_t sprmat_putcol(sprmat *m, int32_t j, int32_t n, const int32_t *sub, const double *val);
int32_t sprmat_putrownz(sprmat *m, int32_t i, int32_t n, const int32_t *sub, const double *val);
int32_t sprmat_putcolnz(sprmat *m, int32_t j, int32_t n, const int32_t *sub, const double *val);
int32_t sprmat_putrowsparse(sprmat *m, int32_t i, int32_t n, const int32_t *list, const double *dense);
int32_t sprmat_putcolsparse(sprmat *m, int32_t j, int32_t n, const int32_t *list, const double *dense);
int32_t sprmat_getrow(sprmat *m, int32_t i, int32_t *count, int32_t *sub, double *val);
int32_t sprmat_getcol(sprmat *m, int32_t j, int32_t *count, int32_t *sub, double *val);
int32_t sprmat_getrownumnz(sprmat *m, int32_t i, int32_t *count);
int32_t sprmat_getcolnumnz(sprmat *m, int32_t j, int32_t *count);

// Slices by the surplus convention: vector k goes to position maxnumnz - surplus.
int32_t sprmat_getrowslice32(sprmat *m, int32_t first, int32_t last, int32_t maxnumnz, int32_t *surplus,
                             int32_t *ptrb, int32_t *ptre, int32_t *sub, double *val);
int32_t sprmat_getcolslice32(sprmat *m, int32_t first, int32_t last, int32_t maxnumnz, int32_t *surplus,
                             int32_t *ptrb, int32_t *ptre, int32_t *sub, double *val);
int32_t sprmat_getrowslice64(sprmat *m, int32_t first, int32_t last, int64_t maxnumnz, int64_t *surplus,
                             int64_t *ptrb, int64_t *ptre, int32_t *sub, double *val);
int32_t sprmat_getcolslice64(sprmat *m, int32_t first, int32_t last, int64_t maxnumnz, int64_t *surplus,
                             int64_t *ptrb, int64_t *ptre, int32_t *sub, double *val);
int32_t sprmat_getrowslicetrip(sprmat *m, int32_t first, int32_t last, int64_t maxnumnz, int64_t *surplus,
                               int32_t *subi, int32_t *subj, double *val);
int32_t sprmat_getcolslicetrip(sprmat *m, int32_t first, int32_t last, int64_t maxnumnz, int64_t *surplus,
                               int32_t *subi, int32_t *subj, double *val);
int32_t sprmat_getpiecenumnz(sprmat *m, int32_t firsti, int32_t lasti, int32_t firstj, int32_t lastj,
                             int64_t *count);

// Structure.
int32_t sprmat_appendrows(sprmat *m, int32_t n);
int32_t sprmat_appendcols(sprmat *m, int32_t n);
int32_t sprmat_droplastrows(sprmat *m, int32_t k);
int32_t sprmat_droplastcols(sprmat *m, int32_t k);
int32_t sprmat_tocols(sprmat *m);
int32_t sprmat_permutecols(sprmat *m, const int32_t *list, int64_t *work);
int32_t sprmat_renumberrows(sprmat *m, const int32_t *map);
int32_t sprmat_truncate(sprmat *m, double tol);
int32_t sprmat_removerows(sprmat *m, int32_t count, const int32_t *list);
int32_t sprmat_removecols(sprmat *m, int32_t count, const int32_t *list);
int32_t sprmat_clearall(sprmat *m);

// The column copy for the optimizers: s column slots, e spare entries.
int32_t sprmat_copybycol(sprmat *m, int32_t s, int64_t e, int64_t *capacity, int64_t *surplus, int64_t **ptrb,
                         int64_t **ptre, int32_t **sub, double **val);
int32_t sprmat_freecopy(sprmat *m, void *unused, int64_t **ptrb, int64_t **ptre, int32_t **sub, double **val);

// Counts, consistency and debugging.
int32_t sprmat_getnumrows(const sprmat *m, int32_t *n);
int32_t sprmat_getnumcols(const sprmat *m, int32_t *n);
int32_t sprmat_check(const char *file, int32_t line, sprmat *m);
int32_t sprmat_printcol(sprmat *m, int32_t j);
