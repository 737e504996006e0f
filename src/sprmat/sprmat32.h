// The sparse-matrix store over 32-bit indices: the task's store
// (cpub/sprmat.h) with 32-bit dimensions, vector numbers and minor indices.
// Not called by the rest of the system.
#pragma once
#include <cstdint>

#include "sprmat/sprmatrec.h"

struct sysenv;

struct sprmat32 : sprmat_record<int32_t> {};

#define SPRMATI(name) sprmat32_##name
#define SPRMATI_SLICE(dir) sprmat32_get##dir##slice
#define SPRMATI_T sprmat32
#define SPRMATI_I int32_t
#include "sprmat/sprmatdecl.inc"
#undef SPRMATI
#undef SPRMATI_SLICE
#undef SPRMATI_T
#undef SPRMATI_I
