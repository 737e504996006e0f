// The sparse-matrix store over 64-bit indices: the task's store
// (cpub/sprmat.h) with 64-bit dimensions, vector numbers and minor indices.
// Not called by the rest of the system.
#pragma once
#include <cstdint>

#include "sprmat/sprmatrec.h"

struct sysenv;

struct sprmat64 : sprmat_record<int64_t> {};

#define SPRMATI(name) sprmat64_##name
#define SPRMATI_T sprmat64
#define SPRMATI_I int64_t
#include "sprmat/sprmatdecl.inc"
#undef SPRMATI
#undef SPRMATI_T
#undef SPRMATI_I

// Vectors [first, last) by the surplus convention: vector k goes to position
// maxnumnz - surplus.
int32_t sprmat64_getrowslice(sprmat64 *m, int64_t first, int64_t last, int64_t maxnumnz, int64_t *surplus,
                              int64_t *ptrb, int64_t *ptre, int64_t *sub, double *val);
int32_t sprmat64_getcolslice(sprmat64 *m, int64_t first, int64_t last, int64_t maxnumnz, int64_t *surplus,
                              int64_t *ptrb, int64_t *ptre, int64_t *sub, double *val);
