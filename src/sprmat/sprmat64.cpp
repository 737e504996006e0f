// The sparse-matrix store over 64-bit indices.
#include "sprmat/sprmat64.h"

#include "sprmat/sprmatt.h"

#define SPRMATI(name) sprmat64_##name
#define SPRMATI_T sprmat64
#define SPRMATI_I int64_t
#include "sprmat/sprmatdefs.inc"

int32_t sprmat64_getrowslice(sprmat64 *m, int64_t first, int64_t last, int64_t maxnumnz, int64_t *surplus,
                              int64_t *ptrb, int64_t *ptre, int64_t *sub, double *val) {
  return sprmatt::slice(m, 0, first, last, maxnumnz, surplus, ptrb, ptre, sub, val);
}
int32_t sprmat64_getcolslice(sprmat64 *m, int64_t first, int64_t last, int64_t maxnumnz, int64_t *surplus,
                              int64_t *ptrb, int64_t *ptre, int64_t *sub, double *val) {
  return sprmatt::slice(m, 1, first, last, maxnumnz, surplus, ptrb, ptre, sub, val);
}
