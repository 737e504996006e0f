// Quicksorts on an explicit range stack, the two-key sort and the grouping sort.
#include "misc/sort.h"

#include <cmath>
#include <cstring>

namespace {

// Key orders. Real keys use a total order in which NaN follows every number
// and equals every other NaN, so that a NaN pivot still splits its range.
template <class K>
struct plain_order {
  static bool gt(K a, K b) { return a > b; }
  static bool eq(K a, K b) { return a == b; }
};
struct real_order {
  static bool gt(double a, double b) { return a > b || (std::isnan(a) && !std::isnan(b)); }
  static bool eq(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }
};

// Range stacks: boundaries as int32 or int64 words, or int64 values kept in
// an int32 pool (read and written bytewise, the pool being only 4-byte aligned).
struct stack32 {
  int32_t *p;
  int64_t get(int64_t i) const { return p[i]; }
  void set(int64_t i, int64_t v) { p[i] = (int32_t)v; }
};
struct stack64 {
  int64_t *p;
  int64_t get(int64_t i) const { return p[i]; }
  void set(int64_t i, int64_t v) { p[i] = v; }
};
// int64 values laid out in an int32 pool (two words each).
struct pool64 {
  int32_t *p;
  int64_t get(int64_t i) const {
    int64_t v;
    memcpy(&v, p + 2 * i, 8);
    return v;
  }
  void set(int64_t i, int64_t v) { memcpy(p + 2 * i, &v, 8); }
};

template <class K, class O>
K median3(K a, K b, K c) {
  if (O::gt(a, b)) {
    K t = a;
    a = b;
    b = t;
  }
  // a <= b
  if (O::gt(b, c)) b = O::gt(a, c) ? a : c;
  return b;
}

template <class K, class S>
inline void exchange(K *key, S *sat, int64_t i, int64_t j) {
  K t = key[i];
  key[i] = key[j];
  key[j] = t;
  if (sat) {
    S u = sat[i];
    sat[i] = sat[j];
    sat[j] = u;
  }
}

// Ascending in-place quicksort of key[0 .. n) with the satellite.
// median: median-of-three pivot, else the middle entry; rightfirst: the
// equality pass first looks at the right end.
template <class K, class S, class O, class St>
void quicksort(sysenv *sys, int64_t n, K *key, S *sat, St st, int64_t capacity, bool median, bool rightfirst) {
  if (n <= 1) return;
  if (n == 2) {
    // The one partition step below, taken directly: the pivot is the second
    // key (the median of three is it as well); a first key above it is
    // exchanged, and so is an equal one when the equality pass starts from
    // the left. The many pairs of the grouping steps skip the range stack.
    if (O::gt(key[0], key[1]) || (!rightfirst && O::eq(key[0], key[1]))) exchange(key, sat, 0, 1);
    return;
  }
  int64_t top = 1;
  st.set(0, 0);
  st.set(1, n);
  while (top >= 1) {
    int64_t lo = st.get(top - 1), hi = st.get(top);
    if (hi - lo < 2) {
      top--;
      continue;
    }
    int64_t mid = lo + (hi - lo) / 2;
    K p = median ? median3<K, O>(key[lo], key[mid], key[hi - 1]) : key[mid];
    int64_t i = lo, j = hi;
    while (i < j) {
      if (O::gt(key[i], p)) {
        int64_t q = j - 1;
        while (q > i && O::gt(key[q], p)) q--;
        exchange(key, sat, i, q);
        j = q;
      } else {
        i++;
      }
    }
    if (j == hi) {
      // No key above the pivot: gather the keys equal to it at the right end; they are done.
      int64_t k = lo, e = hi;
      while (k < e) {
        if (rightfirst && O::eq(key[e - 1], p)) {
          e--;
        } else if (O::eq(key[k], p)) {
          e--;
          exchange(key, sat, k, e);
        } else {
          k++;
        }
      }
      st.set(top, k);
    } else {
      st.set(top, j);
      if (hi - j >= 2) {
        top++;
        SYSENV_ASSERT(sys, top < capacity);
        st.set(top, hi);
      }
    }
  }
}


// One bucket pass over entries [a, b): key (values in [0, r)) and pos move,
// and other (when given) follows. Pool: heads (r int64), links (n int64),
// a copy of other (n int32), a copy of pos (n int64).
void bucketpass(sysenv *sys, int64_t a, int64_t b, int32_t r, int32_t *key, int32_t *other, int64_t *pos,
                int32_t *pool, int64_t heads_words) {
  int64_t len = b - a;
  pool64 heads{pool};
  pool64 links{pool + heads_words};
  int32_t *othercopy = pool + heads_words + 2 * len;
  pool64 poscopy{othercopy + len};
  for (int32_t v = 0; v < r; v++) heads.set(v, -1);
  for (int64_t e = 0; e < len; e++) {
    int32_t v = key[a + e];
    links.set(e, heads.get(v));
    heads.set(v, e);
    if (other) othercopy[e] = other[a + e];
    poscopy.set(e, pos[a + e]);
  }
  int64_t out = a;
  for (int32_t v = 0; v < r; v++) {
    for (int64_t e = heads.get(v); e != -1; e = links.get(e)) {
      key[out] = v;
      if (other) other[out] = othercopy[e];
      pos[out] = poscopy.get(e);
      out++;
    }
  }
  SYSENV_ASSERT(sys, out == b);
}

}  // namespace

void sort_int32key(sysenv *sys, int32_t n, int32_t *keys, int32_t *satellite, int64_t offset, int64_t size,
                   int32_t *pool) {
  if (n <= 1) return;
  SYSENV_ASSERT(sys, size >= offset + n);
  quicksort<int32_t, int32_t, plain_order<int32_t>>(sys, n, keys, satellite, stack32{pool + offset}, n, false, true);
}

void sort_realkey(sysenv *sys, int32_t n, double *keys, int32_t *satellite, int64_t offset, int64_t size,
                  int32_t *pool) {
  if (n <= 1) return;
  SYSENV_ASSERT(sys, size >= offset + n);
  quicksort<double, int32_t, real_order>(sys, n, keys, satellite, stack32{pool + offset}, n, false, false);
}

void sort_int32key64(sysenv *sys, int64_t n, int32_t *keys, int64_t *satellite, int64_t offset, int64_t size,
                     int32_t *pool) {
  if (n <= 1) return;
  int64_t supply = size - offset;
  sysenv_checkspace(sys, __FILE__, __LINE__, (uint64_t)(2 * n), supply > 0 ? (uint64_t)supply : 0);
  quicksort<int32_t, int64_t, plain_order<int32_t>>(sys, n, keys, satellite, pool64{pool + offset}, n, true,
                                                    false);
}

void sort_int32keystack(sysenv *sys, int64_t n, int32_t *keys, int64_t *satellite, int64_t *stack) {
  quicksort<int32_t, int64_t, plain_order<int32_t>>(sys, n, keys, satellite, stack64{stack}, n, true, false);
}

void sort_int64key(sysenv *sys, int64_t n, int64_t *keys, int32_t *satellite, int64_t *stack) {
  quicksort<int64_t, int32_t, plain_order<int64_t>>(sys, n, keys, satellite, stack64{stack}, n, true, false);
}

void sort_int64key64(sysenv *sys, int64_t n, int64_t *keys, int64_t *satellite, int64_t *stack) {
  quicksort<int64_t, int64_t, plain_order<int64_t>>(sys, n, keys, satellite, stack64{stack}, n, true, false);
}

void sort_twokeys(sysenv *sys, int32_t r1, int32_t r2, int64_t n, int32_t *key1, int32_t *key2, int64_t *pos,
                  int64_t offset, int64_t size, int32_t *pool) {
  int64_t r = r1 > r2 ? r1 : r2;
  int64_t supply = size - offset;
  sysenv_checkspace(sys, __FILE__, __LINE__, (uint64_t)(5 * n + 2 * r), supply > 0 ? (uint64_t)supply : 0);
  if (n <= 0) return;
  int32_t *work = pool + offset;
  if (n > r1 / 4) {
    bucketpass(sys, 0, n, r1, key1, key2, pos, work, 2 * r);
    for (int64_t a = 0; a < n;) {
      int64_t b = a + 1;
      while (b < n && key1[b] == key1[a]) b++;
      int64_t g = b - a;
      if (g >= 2) {
        if (g < r2 / 4) sort_int32key64(sys, g, key2 + a, pos + a, offset, size, pool);
        else bucketpass(sys, a, b, r2, key2, nullptr, pos, work, 2 * r);
      }
      a = b;
    }
  } else {
    SYSENV_ASSERT(sys, pos != nullptr);
    for (int64_t i = 0; i < n; i++) pos[i] = i;
    sort_int32key64(sys, n, key1, pos, offset, size, pool);
    for (int64_t i = 0; i < n; i++) work[i] = key2[i];
    for (int64_t i = 0; i < n; i++) key2[i] = work[pos[i]];
    for (int64_t a = 0; a < n;) {
      int64_t b = a + 1;
      while (b < n && key1[b] == key1[a]) b++;
      if (b - a >= 2) sort_int32key64(sys, b - a, key2 + a, pos + a, offset, size, pool);
      a = b;
    }
  }
}

void sort_groupkeys(sysenv *sys, int64_t n, int32_t m, const int32_t *const *keys, const int32_t *ranges,
                    int64_t *perm, int64_t listoffset, int64_t listsize, int32_t *listpool, int64_t cntoffset,
                    int64_t cntsize, int32_t *cntpool, int64_t posoffset, int64_t possize, int64_t *pospool) {
  for (int64_t i = 0; i < n; i++) perm[i] = i;
  if (n <= 0 || m <= 0) return;
  sort_groupkeyslevel(sys, n, m, keys, ranges, perm, listoffset, listsize, listpool, cntoffset, cntsize, cntpool,
                      posoffset, possize, pospool);
}

void sort_groupkeyslevel(sysenv *sys, int64_t n, int32_t m, const int32_t *const *keys, const int32_t *ranges,
                         int64_t *perm, int64_t listoffset, int64_t listsize, int32_t *listpool, int64_t cntoffset,
                         int64_t cntsize, int32_t *cntpool, int64_t posoffset, int64_t possize, int64_t *pospool) {
  if (n <= 0 || m <= 0) return;
  const int32_t *key = keys[0];
  int64_t range = ranges[0];
  SYSENV_ASSERT(sys, listsize >= listoffset + range);
  SYSENV_ASSERT(sys, possize >= n + posoffset + range);
  SYSENV_ASSERT(sys, cntsize >= cntoffset + range);
  int32_t *list = listpool + listoffset;
  int32_t *cnt = cntpool + cntoffset;
  int64_t *start = pospool + posoffset;
  int64_t *area = start + range;

  int64_t distinct = 0;
  for (int64_t i = 0; i < n; i++) {
    int32_t v = key[perm[i]];
    if (cnt[v]++ == 0) {
      SYSENV_ASSERT(sys, distinct < range);
      list[distinct++] = v;
    }
  }
  int64_t sum = 0;
  for (int64_t d = 0; d < distinct; d++) {
    int32_t v = list[d];
    start[v] = sum;
    sum += cnt[v];
    cnt[v] = 0;
  }
  SYSENV_ASSERT(sys, sum == n);
  for (int64_t i = 0; i < n; i++) {
    int32_t v = key[perm[i]];
    area[start[v] + cnt[v]++] = perm[i];
  }
  memcpy(perm, area, (size_t)n * sizeof(int64_t));
  for (int64_t d = 0; d < distinct; d++) cnt[list[d]] = 0;

  if (m > 1) {
    for (int64_t a = 0; a < n;) {
      int64_t b = a + 1;
      while (b < n && key[perm[b]] == key[perm[a]]) b++;
      sort_groupkeyslevel(sys, b - a, m - 1, keys + 1, ranges + 1, perm + a, listoffset, listsize, listpool,
                          cntoffset, cntsize, cntpool, posoffset, possize, pospool);
      a = b;
    }
  }
}
