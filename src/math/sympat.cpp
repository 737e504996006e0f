// Symmetric pattern helpers.
#include "math/sympat.h"

namespace {

// Counting pass, exclusive prefix sums and fill, shared by both start widths.
template <class S>
void permute(int32_t n, const int32_t *lengths, const S *starts, const int32_t *idx, const int32_t *inv,
             uint8_t upper, int32_t *outlengths, S *outstarts, int32_t *outidx) {
  for (int32_t k = 0; k < n; k++) outlengths[k] = 0;
  // The list an entry goes to and the index it stores.
  auto place = [&](int32_t i, int32_t j, int32_t *list, int32_t *other) {
    int32_t a = inv ? inv[i] : i, b = inv ? inv[j] : j;
    int32_t lo = a < b ? a : b, hi = a < b ? b : a;
    *list = upper ? hi : lo;
    *other = upper ? lo : hi;
  };
  for (int32_t j = 0; j < n; j++)
    for (int32_t p = 0; p < lengths[j]; p++) {
      int32_t l, o;
      place(idx[starts[j] + p], j, &l, &o);
      outlengths[l]++;
    }
  S sum = 0;
  for (int32_t k = 0; k < n; k++) {
    outstarts[k] = sum;
    sum += outlengths[k];
    outlengths[k] = 0;
  }
  for (int32_t j = 0; j < n; j++)
    for (int32_t p = 0; p < lengths[j]; p++) {
      int32_t l, o;
      place(idx[starts[j] + p], j, &l, &o);
      outidx[outstarts[l] + outlengths[l]++] = o;
    }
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
