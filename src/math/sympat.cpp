// Symmetric pattern helpers.
#include "math/sympat.h"

namespace {

// Counting pass, exclusive prefix sums and fill, one copy per start width,
// with and without a map and for each triangle, so that the inner loops test
// neither. The fill advances the starts as cursors and steps them back after.
template <class S, bool MAPPED, bool UPPER>
void permutecase(int32_t n, const int32_t *__restrict lengths, const S *__restrict starts,
                 const int32_t *__restrict idx, const int32_t *__restrict inv, int32_t *__restrict outlengths,
                 S *__restrict outstarts, int32_t *__restrict outidx) {
  // Calls f(a, b) for every entry, with a its row and b its column, both
  // under the map.
  auto entries = [&](auto f) {
    for (int32_t j = 0; j < n; j++) {
      const int32_t b = MAPPED ? inv[j] : j;
      const int32_t *list = idx + starts[j];
      const int32_t len = lengths[j];
      for (int32_t p = 0; p < len; p++) f(MAPPED ? inv[list[p]] : list[p], b);
    }
  };
  for (int32_t k = 0; k < n; k++) outlengths[k] = 0;
  // The list an entry (i, j) goes to is the larger new index (upper) or the
  // smaller one (lower); it stores the other one.
  entries([&](int32_t a, int32_t b) { outlengths[UPPER ? (a > b ? a : b) : (a < b ? a : b)]++; });
  S sum = 0;
  for (int32_t k = 0; k < n; k++) {
    outstarts[k] = sum;
    sum += outlengths[k];
  }
  entries([&](int32_t a, int32_t b) {
    const int32_t lo = a < b ? a : b, hi = a < b ? b : a;
    outidx[outstarts[UPPER ? hi : lo]++] = UPPER ? lo : hi;
  });
  for (int32_t k = 0; k < n; k++) outstarts[k] -= outlengths[k];
}

template <class S>
void permute(int32_t n, const int32_t *lengths, const S *starts, const int32_t *idx, const int32_t *inv,
             uint8_t upper, int32_t *outlengths, S *outstarts, int32_t *outidx) {
  if (inv && upper)
    permutecase<S, true, true>(n, lengths, starts, idx, inv, outlengths, outstarts, outidx);
  else if (inv)
    permutecase<S, true, false>(n, lengths, starts, idx, inv, outlengths, outstarts, outidx);
  else if (upper)
    permutecase<S, false, true>(n, lengths, starts, idx, inv, outlengths, outstarts, outidx);
  else
    permutecase<S, false, false>(n, lengths, starts, idx, inv, outlengths, outstarts, outidx);
}

}  // namespace

void sympat_permute(int32_t n, const int32_t *lengths, const int64_t *starts, const int32_t *idx, const int32_t *inv,
                    uint8_t upper, int32_t *outlengths, int64_t *outstarts, int32_t *outidx) {
  permute(n, lengths, starts, idx, inv, upper, outlengths, outstarts, outidx);
}

void sympat_permute32(int32_t n, const int32_t *starts, const int32_t *lengths, const int32_t *idx,
                      const int32_t *inv, uint8_t upper, int32_t *outstarts, int32_t *outlengths, int32_t *outidx) {
  permute(n, lengths, starts, idx, inv, upper, outlengths, outstarts, outidx);
}

void sympat_sorttriplets(int32_t n, int32_t m, double *values, int32_t *keys, int32_t *second, int32_t *starts,
                         int32_t *counts) {
  for (int32_t j = 0; j < n; j++) counts[j] = 0;
  for (int32_t k = 0; k < m; k++) counts[keys[k]]++;
  // starts: running fill position of each bucket; counts: bucket ends.
  int32_t sum = 0;
  for (int32_t j = 0; j < n; j++) {
    starts[j] = sum;
    sum += counts[j];
    counts[j] = sum;
  }
  for (int32_t j = 0; j < n; j++) {
    for (int32_t k = starts[j]; k < counts[j]; k++) {
      if (keys[k] == j) continue;
      // Carry the misplaced triplet along its cycle until one of bucket j comes back.
      double v = values[k];
      int32_t key = keys[k], sec = second[k];
      while (key != j) {
        int32_t t = starts[key]++;
        double tv = values[t];
        int32_t tk = keys[t], ts = second[t];
        values[t] = v;
        keys[t] = key;
        second[t] = sec;
        v = tv;
        key = tk;
        sec = ts;
      }
      values[k] = v;
      keys[k] = key;
      second[k] = sec;
    }
    starts[j] = counts[j];
  }
  for (int32_t j = n - 1; j >= 0; j--) counts[j] -= j > 0 ? counts[j - 1] : 0;
  for (int32_t j = 0, s = 0; j < n; s += counts[j++]) starts[j] = s;
}

void sympat_sortpairs(int32_t n, int32_t m, void **payload, int32_t *first, int32_t *second, const int32_t *inv,
                      int32_t *bucketpos, int32_t *bucketend) {
  auto key = [&](int32_t f, int32_t s) {
    int32_t a = inv[f], b = inv[s];
    return a < b ? a : b;
  };
  for (int32_t j = 0; j < n; j++) bucketend[j] = 0;
  for (int32_t k = 0; k < m; k++) bucketend[key(first[k], second[k])]++;
  for (int32_t j = 1; j < n; j++) bucketend[j] += bucketend[j - 1];
  for (int32_t j = 0; j < n; j++) bucketpos[j] = j > 0 ? bucketend[j - 1] : 0;
  for (int32_t j = 0; j < n; j++) {
    while (bucketpos[j] < bucketend[j]) {
      // Take the pair out, mark its slot and carry pairs home until the mark is met.
      int32_t hole = bucketpos[j];
      int32_t f = first[hole], s = second[hole];
      void *pl = payload ? payload[hole] : nullptr;
      first[hole] = n;
      second[hole] = n;
      for (;;) {
        int32_t t = bucketpos[key(f, s)]++;
        int32_t tf = first[t], ts = second[t];
        void *tp = payload ? payload[t] : nullptr;
        first[t] = f;
        second[t] = s;
        if (payload) payload[t] = pl;
        if (tf == n && ts == n && t == hole) break;
        f = tf;
        s = ts;
        pl = tp;
      }
    }
  }
}

void sympat_rotateleft(int32_t first, int32_t last, int32_t *a) {
  int32_t kept = a[first];
  for (int32_t k = first; k < last; k++) a[k] = a[k + 1];
  a[last] = first < last ? kept : a[last];
}

void sympat_rotateright(int32_t first, int32_t last, int32_t *a) {
  int32_t kept = a[last];
  for (int32_t k = last; k > first; k--) a[k] = a[k - 1];
  a[first] = first < last ? kept : a[first];
}
