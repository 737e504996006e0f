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

#include "sprmat/sprmatrec.h"

struct sysenv;

struct sprmat : sprmat_record<int32_t> {};

#define SPRMATI(name) sprmat_##name
#define SPRMATI_T sprmat
#define SPRMATI_I int32_t
#include "sprmat/sprmatdecl.inc"
#undef SPRMATI
#undef SPRMATI_T
#undef SPRMATI_I

// Slices by the surplus convention: vector k goes to position maxnumnz - surplus,
// with int32 or int64 positions.
int32_t sprmat_getrowslice32(sprmat *m, int32_t first, int32_t last, int32_t maxnumnz, int32_t *surplus,
                             int32_t *ptrb, int32_t *ptre, int32_t *sub, double *val);
int32_t sprmat_getcolslice32(sprmat *m, int32_t first, int32_t last, int32_t maxnumnz, int32_t *surplus,
                             int32_t *ptrb, int32_t *ptre, int32_t *sub, double *val);
int32_t sprmat_getrowslice64(sprmat *m, int32_t first, int32_t last, int64_t maxnumnz, int64_t *surplus,
                             int64_t *ptrb, int64_t *ptre, int32_t *sub, double *val);
int32_t sprmat_getcolslice64(sprmat *m, int32_t first, int32_t last, int64_t maxnumnz, int64_t *surplus,
                             int64_t *ptrb, int64_t *ptre, int32_t *sub, double *val);
