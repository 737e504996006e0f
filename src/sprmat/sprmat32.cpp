// The sparse-matrix store over 32-bit indices.
#include "sprmat/sprmat32.h"

#include "sprmat/sprmatt.h"

#define SPRMATI(name) sprmat32_##name
#define SPRMATI_SLICE(dir) sprmat32_get##dir##slice
#define SPRMATI_T sprmat32
#define SPRMATI_I int32_t
#include "sprmat/sprmatdefs.inc"
