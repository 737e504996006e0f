// The two-step reachability pattern.
#include "math/spmutil.h"

#include <cstring>

#include "cpub/bitvec.h"

namespace {

// Appends the indices of the lists of `from` (not yet flagged) to out; returns the new count.
int32_t collect(int32_t nfrom, const int32_t *from, const int32_t *lens, const int64_t *starts, const int32_t *idx,
                int32_t *flags, int32_t *out) {
  // The flags must be all zero on entry. An index is appended when its flag is first set, so out
  // needs room for one entry per distinct index, however often the lists repeat it.
  int32_t n = 0;
  for (int32_t t = 0; t < nfrom; t++) {
    const int32_t *list = idx + starts[from[t]];
    for (int32_t p = 0; p < lens[from[t]]; p++)
      if (!bitvec_test(flags, list[p])) {
        bitvec_setlist(1, flags, list + p);
        out[n++] = list[p];
      }
  }
  // The flags set above are exactly those of the n entries in out, so clearing by that list
  // restores the all-zero state for the next call without touching the whole array.
  bitvec_clearlist(n, flags, out);
  return n;
}

}  // namespace

int32_t spmutil_twosteppattern(sysenv *sys, bufenv *pool, int32_t a, int32_t b, int32_t, int32_t k,
                               const int32_t *finallens, const int64_t *finalstarts, const int32_t *finalidx,
                               const int32_t *midlens, const int64_t *midstarts, const int32_t *mididx,
                               const int32_t *itemcount, const int64_t *itemstart, const int32_t *items,
                               int32_t *count, const int64_t *start, int32_t *outidx) {
  uint64_t fwords = (uint64_t)(a / 4 + 1), mwords = (uint64_t)(b / 4 + 1);
  auto *finallist = static_cast<int32_t *>(BUFENV_ALLOC(pool, (uint64_t)a * sizeof(int32_t)));
  auto *finalflags = static_cast<int32_t *>(BUFENV_ALLOC(pool, fwords * sizeof(int32_t)));
  auto *midlist = static_cast<int32_t *>(BUFENV_ALLOC(pool, (uint64_t)b * sizeof(int32_t)));
  auto *midflags = static_cast<int32_t *>(BUFENV_ALLOC(pool, mwords * sizeof(int32_t)));
  int32_t ok = finallist && finalflags && midlist && midflags;
  if (ok) {
    memset(finalflags, 0, fwords * sizeof(int32_t));
    memset(midflags, 0, mwords * sizeof(int32_t));
    for (int32_t o = 0; o < k; o++) {
      // The middle list found here is the source list of the next step. The steps have separate
      // flag arrays because their index spaces differ.
      int32_t nmid = collect(itemcount[o], items + itemstart[o], midlens, midstarts, mididx, midflags, midlist);
      int32_t nfin = collect(nmid, midlist, finallens, finalstarts, finalidx, finalflags, finallist);
      // Counting does not read start, so a caller can count first, build start from the counts and
      // call again to fill.
      if (!outidx) {
        count[o] = nfin;
      } else {
        SYSENV_ASSERT(sys, count[o] == nfin);
        if (nfin > 0) memcpy(outidx + start[o], finallist, (size_t)nfin * sizeof(int32_t));
      }
    }
  }
  // The blocks are tested one by one, since some may have been obtained when another was not.
  if (finallist) BUFENV_FREE(pool, &finallist);
  if (finalflags) BUFENV_FREE(pool, &finalflags);
  if (midlist) BUFENV_FREE(pool, &midlist);
  if (midflags) BUFENV_FREE(pool, &midflags);
  return ok;
}
