// The sparse-matrix store over 64-bit indices.
#include "sprmat/sprmat64.h"

#include "sprmat/sprmatt.h"

#define SPRMATI(name) sprmat64_##name
#define SPRMATI_SLICE(dir) sprmat64_get##dir##slice
#define SPRMATI_T sprmat64
#define SPRMATI_I int64_t
#include "sprmat/sprmatdefs.inc"
