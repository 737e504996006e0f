// The record and the statuses of the sparse-matrix store, shared by the
// task's store (sprmat) and its two instances over an index type (sprmat32,
// sprmat64).
//
// A is kept compressed in one orientation at a time: by rows (every row a
// major vector, column numbers as minor indices) or by columns. Each major
// vector is a contiguous segment of one pool; pending single-element updates
// sit at the top of the pool, chained per major vector.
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

// I: the type of dimensions, vector numbers and minor indices.
template <class I>
struct sprmat_record {
  sysenv *sys;
  int32_t orientation;  // 0: rows are the major vectors; 1: columns are
  I maxnumrows;
  I maxnumcols;
  I numrows;
  I numcols;
  int64_t slack;        // entries added to every pool size allocated
  int64_t maxsize;      // entries of sub and val
  int64_t ause;         // used prefix of the pool
  int64_t cuse;         // pending updates at the top of the pool
  int64_t *ptrb;        // per major vector: first pool position
  int64_t *ptre;        // per major vector: one past the last position
  I *sub;
  double *val;
  int32_t pending;      // 1 while head and next exist
  int64_t *head;        // per major vector: newest pending update, 0 for none
  int64_t *next;        // per pool position: next older update of its vector
  int64_t numflushes;
  int64_t numtransposes;
  int64_t ptrlen;       // allocated length of ptrb and ptre
  int64_t headlen;      // allocated length of head
};
