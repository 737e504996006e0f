// The constraint-matrix store of a task: the generic store over int32
// indices, with slices in both position widths.
#include "cpub/sprmat.h"

#include "sprmat/sprmatt.h"

#define SPRMATI(name) sprmat_##name
#define SPRMATI_SLICE(dir) sprmat_get##dir##slice64
#define SPRMATI_T sprmat
#define SPRMATI_I int32_t
#include "sprmat/sprmatdefs.inc"

int32_t sprmat_getrowslice32(sprmat *m, int32_t first, int32_t last, int32_t maxnumnz, int32_t *surplus,
                             int32_t *ptrb, int32_t *ptre, int32_t *sub, double *val) {
  return sprmatt::slice(m, 0, first, last, maxnumnz, surplus, ptrb, ptre, sub, val);
}
int32_t sprmat_getcolslice32(sprmat *m, int32_t first, int32_t last, int32_t maxnumnz, int32_t *surplus,
                             int32_t *ptrb, int32_t *ptre, int32_t *sub, double *val) {
  return sprmatt::slice(m, 1, first, last, maxnumnz, surplus, ptrb, ptre, sub, val);
}
