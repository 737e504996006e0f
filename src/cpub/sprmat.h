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
#define SPRMATI_SLICE(dir) sprmat_get##dir##slice64
#define SPRMATI_T sprmat
#define SPRMATI_I int32_t
#include "sprmat/sprmatdecl.inc"
#undef SPRMATI
#undef SPRMATI_SLICE
#undef SPRMATI_T
#undef SPRMATI_I

// Slices with int32 positions (fatal when a position does not fit).
int32_t sprmat_getrowslice32(sprmat *m, int32_t first, int32_t last, int32_t maxnumnz, int32_t *surplus,
                             int32_t *ptrb, int32_t *ptre, int32_t *sub, double *val);
int32_t sprmat_getcolslice32(sprmat *m, int32_t first, int32_t last, int32_t maxnumnz, int32_t *surplus,
                             int32_t *ptrb, int32_t *ptre, int32_t *sub, double *val);
