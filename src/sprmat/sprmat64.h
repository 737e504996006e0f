// The sparse-matrix store over 64-bit indices: the task's store
// (cpub/sprmat.h) with 64-bit dimensions, vector numbers and minor indices.
// Not called by the rest of the system.
#pragma once
#include <cstdint>

#include "sprmat/sprmatrec.h"

struct sysenv;

struct sprmat64 : sprmat_record<int64_t> {};

#define SPRMATI(name) sprmat64_##name
#define SPRMATI_SLICE(dir) sprmat64_get##dir##slice
#define SPRMATI_T sprmat64
#define SPRMATI_I int64_t
#include "sprmat/sprmatdecl.inc"
#undef SPRMATI
#undef SPRMATI_SLICE
#undef SPRMATI_T
#undef SPRMATI_I
