// The sparse-matrix store over 32-bit indices.
#include "sprmat/sprmat32.h"

#include "sprmat/sprmatt.h"

#define SPRMATI(name) sprmat32_##name
#define SPRMATI_T sprmat32
#define SPRMATI_I int32_t
#include "sprmat/sprmatdefs.inc"

int32_t sprmat32_getrowslice(sprmat32 *m, int32_t first, int32_t last, int64_t maxnumnz, int64_t *surplus,
                              int64_t *ptrb, int64_t *ptre, int32_t *sub, double *val) {
  return sprmatt::slice(m, 0, first, last, maxnumnz, surplus, ptrb, ptre, sub, val);
}
int32_t sprmat32_getcolslice(sprmat32 *m, int32_t first, int32_t last, int64_t maxnumnz, int64_t *surplus,
                              int64_t *ptrb, int64_t *ptre, int32_t *sub, double *val) {
  return sprmatt::slice(m, 1, first, last, maxnumnz, surplus, ptrb, ptre, sub, val);
}
