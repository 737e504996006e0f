// The sparse-matrix store over 32-bit indices: the task's store
// (cpub/sprmat.h) with 32-bit dimensions, vector numbers and minor indices.
// Not called by the rest of the system.
#pragma once
#include <cstdint>

#include "sprmat/sprmatrec.h"

struct sysenv;

struct sprmat32 : sprmat_record<int32_t> {};

#define SPRMATI(name) sprmat32_##name
#define SPRMATI_T sprmat32
#define SPRMATI_I int32_t
#include "sprmat/sprmatdecl.inc"
#undef SPRMATI
#undef SPRMATI_T
#undef SPRMATI_I

// Vectors [first, last) by the surplus convention: vector k goes to position
// maxnumnz - surplus.
int32_t sprmat32_getrowslice(sprmat32 *m, int32_t first, int32_t last, int64_t maxnumnz, int64_t *surplus,
                              int64_t *ptrb, int64_t *ptre, int32_t *sub, double *val);
int32_t sprmat32_getcolslice(sprmat32 *m, int32_t first, int32_t last, int64_t maxnumnz, int64_t *surplus,
                              int64_t *ptrb, int64_t *ptre, int32_t *sub, double *val);
