// The two-step reachability pattern: for each output, the final indices
// reached from its items through a middle index space.
#pragma once
#include <cstdint>

#include "cpub/bufenv.h"
#include "cpub/sysenv.h"

// For each output o < k: the middle indices listed (midmap, per item) for the
// items items[itemstart[o] .. + itemcount[o]], in order of discovery without
// repeats, then the final indices (finalmap, per middle index in [0, b))
// listed for those, likewise; final indices lie in [0, a). Without outidx the
// number of final indices is stored in count[o]; with it the number must equal
// count[o] and the indices are copied to outidx[start[o] ..]. Work comes from
// the pool. Returns 1, or 0 when the pool cannot give a block.
int32_t spmutil_twosteppattern(sysenv *sys, bufenv *pool, int32_t a, int32_t b, int32_t ignored, int32_t k,
                               const int32_t *finallens, const int64_t *finalstarts, const int32_t *finalidx,
                               const int32_t *midlens, const int64_t *midstarts, const int32_t *mididx,
                               const int32_t *itemcount, const int64_t *itemstart, const int32_t *items,
                               int32_t *count, const int64_t *start, int32_t *outidx);
