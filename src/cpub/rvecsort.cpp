// Index sorts by key.
#include "cpub/rvecsort.h"

#include <cmath>
#include <cstring>

namespace {
inline void swapslots(int32_t *perm, int32_t i, int32_t j) {
  int32_t t = perm[i];
  perm[i] = perm[j];
  perm[j] = t;
}

// Every string comparison is that of unsigned bytes, which strcmp gives.
inline int cmpstr(const char *a, const char *b) { return strcmp(a, b); }
}  // namespace

void rvector_sortintkeys(int32_t n, const int32_t *keys, int32_t *perm, int32_t *stack) {
  if (n <= 0) return;
  for (int32_t i = 0; i < n; i++) perm[i] = i;
  int32_t top = 0;
  stack[top++] = 0;
  stack[top++] = n;
  while (top > 0) {
    int32_t end = stack[--top], begin = stack[--top];
    int32_t c = keys[perm[begin]], d = c;
    for (int32_t k = begin + 1; k < end; k++) {
      int32_t e = keys[perm[k]];
      if (e < c) c = e;
      if (e > d) d = e;
    }
    if (c == d) continue;
    // floor((c + d) / 2) in 64 bits: the shift rounds toward minus infinity.
    int64_t mid = ((int64_t)c + (int64_t)d) >> 1;
    int32_t l = begin, r = end;
    while (l < r) {
      if (keys[perm[l]] <= mid) {
        l++;
      } else {
        swapslots(perm, l, r - 1);
        r--;
      }
    }
    stack[top++] = begin;
    stack[top++] = l;
    stack[top++] = l;
    stack[top++] = end;
  }
}

void rvector_sortrealkeys(int32_t n, const double *keys, int32_t *perm, int32_t *stack) {
  if (n <= 0) return;
  for (int32_t i = 0; i < n; i++) perm[i] = i;
  // NaN keys compare with nothing: they are moved behind all others first and
  // left there, so that the midpoint splits below only ever see ordered keys.
  int32_t l = 0, r = n;
  while (l < r) {
    if (!std::isnan(keys[perm[l]])) {
      l++;
    } else {
      swapslots(perm, l, r - 1);
      r--;
    }
  }
  if (l == 0) return;
  int32_t top = 0;
  stack[top++] = 0;
  stack[top++] = l;
  while (top > 0) {
    int32_t end = stack[--top], begin = stack[--top];
    double c = keys[perm[begin]], d = c;
    for (int32_t k = begin + 1; k < end; k++) {
      double e = keys[perm[k]];
      if (c > e) {
        c = e;
      } else if (e > d) {
        d = e;
      }
    }
    if (!(c < d)) continue;
    // Halving first keeps the sum finite for keys near the largest double.
    double mid = 0.5 * c + 0.5 * d;
    if (std::isnan(mid)) mid = 0.0;  // c = -inf, d = +inf
    // Rounding (or an infinite d) may place mid at d; splitting at c then
    // still separates the smallest keys from the rest.
    if (!(mid < d)) mid = c;
    l = begin;
    r = end;
    while (l < r) {
      if (keys[perm[l]] <= mid) {
        l++;
      } else {
        swapslots(perm, l, r - 1);
        r--;
      }
    }
    stack[top++] = begin;
    stack[top++] = l;
    stack[top++] = l;
    stack[top++] = end;
  }
}

void rvector_sortstrings(int32_t n, const char *const *strings, int32_t *perm, int32_t *stack) {
  if (n <= 0) return;
  for (int32_t i = 0; i < n; i++) perm[i] = i;
  int32_t top = 0;
  stack[top++] = 0;
  stack[top++] = n;
  while (top > 0) {
    int32_t end = stack[--top], begin = stack[--top];
    if (begin >= end) continue;
    const char *pivot = strings[perm[(begin + end) / 2]];
    int32_t l = begin, r = end;
    while (l < r) {
      if (cmpstr(strings[perm[l]], pivot) <= 0) {
        l++;
      } else {
        swapslots(perm, l, r - 1);
        r--;
      }
    }
    int32_t s = l;
    if (s == end) {
      // Nothing above the pivot: split off the strings below it instead.
      l = begin;
      r = end;
      while (l < r) {
        if (cmpstr(strings[perm[l]], pivot) < 0) {
          l++;
        } else {
          swapslots(perm, l, r - 1);
          r--;
        }
      }
      s = l;
    }
    if (s > begin) {
      if (s - begin > 1) {
        stack[top++] = begin;
        stack[top++] = s;
      }
      if (end - s >= 2) {
        stack[top++] = s;
        stack[top++] = end;
      }
    }
  }
}
