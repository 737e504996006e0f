// The algorithms of the sparse-matrix store, written once over the record
// type M (a sprmat_record<I>) and instantiated for the task's store and for
// the 32- and 64-bit instances. See sprmatrec.h for the storage scheme.
//
// Pending updates: a put records the element at the top of the pool and links
// it into its major vector's chain (head, next); the flush merges every chain
// into its vector, in place when the merged vector fits its segment, at the
// end of the used pool when there is room there, and otherwise rebuilds the
// whole pool compactly. Reading a whole vector flushes first; the element read
// looks through the chain.
//
// Only this header and the wrappers that instantiate it include it.
#pragma once
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#include "cpub/ivector.h"
#include "cpub/sysenv.h"
#include "misc/depri.h"
#include "misc/sort.h"
#include "sprmat/sprmatrec.h"

namespace sprmatt {

// The index type of the record, taken from the element type of its sub array, so the single
// parameter M fixes both the record and its indices.
template <class M>
using ix = std::remove_pointer_t<decltype(M::sub)>;

// Number of major vectors, which is also how many leading slots of ptrb and ptre are in use in the
// current orientation.
template <class M>
inline ix<M> majordim(const M *m) {
  return m->orientation == 0 ? m->numrows : m->numcols;
}
// Exclusive upper bound of the minor indices held in sub; flush and check size their per-index
// work arrays by it.
template <class M>
inline ix<M> minordim(const M *m) {
  return m->orientation == 0 ? m->numcols : m->numrows;
}
// Pointer arrays of this length serve either orientation, so a transpose can reuse ptrb and ptre
// without reallocating them.
template <class M>
inline ix<M> maxcap(const M *m) {
  return m->maxnumrows > m->maxnumcols ? m->maxnumrows : m->maxnumcols;
}

// Allocation of n entries where n = 0 is a valid, empty request.
template <typename T>
T *allocn(sysenv *sys, const char *file, int32_t line, int64_t n, bool zero, bool *ok) {
  // The null result is no failure here, which is why callers test *ok and not the pointer.
  if (n <= 0) {
    *ok = true;
    return nullptr;
  }
  void *p = zero ? sysenv_calloc(sys, file, line, (uint64_t)n, sizeof(T))
                 : sysenv_alloc(sys, file, line, (uint64_t)n, sizeof(T));
  *ok = p != nullptr;
  return static_cast<T *>(p);
}
// Needs a variable m in the calling function for its sys. Being a macro, it passes on the file and
// line of the allocating statement, not those of allocn.
#define SPRMATT_ALLOCN(T, n, zero, ok) sprmatt::allocn<T>(m->sys, __FILE__, __LINE__, (n), (zero), (ok))
template <typename T>
inline void freeif(sysenv *sys, T *&p) {
  if (p) SYSENV_FREE(sys, p);
}

// The debug print of a vector and the column reorder, per index type.
inline void printvec(sysenv *sys, const char *name, int64_t n, const int32_t *v) { depri_printi32vec(sys, name, n, v); }
inline void printvec(sysenv *sys, const char *name, int64_t n, const int64_t *v) { depri_printi64vec(sys, name, n, v); }
inline void permute(int32_t n, int64_t *x, const int32_t *list, int64_t *work) { ivector_permutei64(n, x, list, work); }
inline void permute(int64_t n, int64_t *x, const int64_t *list, int64_t *work) {
  ivector_permutelongi64(n, x, list, work);
}

// Declared ahead because helpers such as flushrelease, orient and putvector call these three
// before their definitions.
template <class M>
int32_t flush(M *m);
template <class M>
int32_t transpose(M *m);
template <class M>
int32_t reserve(M *m, int64_t n);

// Discards the chains with whatever updates they still hold and leaves cuse alone. A caller with
// updates outstanding must merge them first or, to throw them away, reset cuse itself as droplast
// does.
template <class M>
void freechains(M *m) {
  freeif(m->sys, m->head);
  freeif(m->sys, m->next);
  m->headlen = 0;
  m->pending = 0;
}

// Creates the chain arrays at the first put. Both are zeroed, and since 0 means "no update", every
// chain starts empty.
template <class M>
int32_t makechains(M *m) {
  if (m->pending) return SPRMAT_OK;
  bool ok1, ok2;
  int64_t hl = maxcap(m);
  // Sized by the larger capacity, so rows or columns appended while the arrays exist still find a
  // slot in head.
  if (hl < majordim(m)) hl = majordim(m);
  m->head = SPRMATT_ALLOCN(int64_t, hl, true, &ok1);
  // Indexed by pool position, so its length is tied to the present maxsize; setmaxsize has to drop
  // the chains before it replaces the pool.
  m->next = SPRMATT_ALLOCN(int64_t, m->maxsize, true, &ok2);
  if (!ok1 || !ok2) {
    freechains(m);
    return SPRMAT_SPACE;
  }
  m->headlen = hl;
  m->pending = 1;
  return SPRMAT_OK;
}

// Flush, then drop the chain arrays (every pending update is merged).
template <class M>
int32_t flushrelease(M *m) {
  if (!m->pending) return SPRMAT_OK;
  int32_t r = flush(m);
  if (r) return r;
  // A plain flush may keep the emptied arrays for further puts. They must go before a change of
  // orientation or pool size, because head is indexed by major vector and next by pool position.
  freechains(m);
  m->cuse = 0;
  return SPRMAT_OK;
}

// Sums the segment lengths. Pending updates and the holes between segments are not counted, so the
// result can be below ause; the two agree after a compact or a transpose.
template <class M>
int64_t storedcount(const M *m) {
  int64_t s = 0;
  ix<M> dim = majordim(m);
  for (ix<M> k = 0; k < dim; k++) s += m->ptre[k] - m->ptrb[k];
  return s;
}

// Records one pending update at pool position p.
template <class M>
inline void putpending(M *m, int64_t p, ix<M> i, ix<M> j, double tol, double value) {
  ix<M> major = m->orientation == 0 ? i : j;
  ix<M> minor = m->orientation == 0 ? j : i;
  // The new update goes to the front, so a chain runs from newest to oldest. getaij and
  // mergevector rely on this to let the latest put of an element win.
  m->next[p] = m->head[major];
  m->head[major] = p;
  m->sub[p] = minor;
  // A stored 0.0 acts as a deletion that the next flush carries out. With tol 0.01, a put of
  // -0.005 becomes 0.0 and removes the element, while NaN fails the comparison and is kept.
  m->val[p] = std::fabs(value) <= tol ? 0.0 : value;
}

// Checks after a put that at least one free position still separates the used prefix from the
// pending updates. The strict comparison in reserve provides for it, so a failure means the pool's
// bookkeeping is broken.
template <class M>
void checkputroom(M *m) {
  if (m->ause >= m->maxsize - m->cuse)
    sysenv_fatalerror(m->sys, __FILE__, __LINE__, "maxsize: %lld ause: %lld cuse: %lld", (long long)m->maxsize,
                      (long long)m->ause, (long long)m->cuse);
}

// Merges the stored entries of major vector k with its pending chain into the
// work list; returns the number of listed minor indices. Values of dropped
// indices are reset, markers of all listed ones cleared; kept ones come first
// in list order and their count is written to *kept.
template <class M>
int64_t mergevector(M *m, ix<M> k, ix<M> *list, int32_t *mark, double *work, int64_t *kept) {
  // Example: stored 3:1.0 and 5:2.0, chain from the newest 5:0.0, 8:4.0, 5:7.0. The list becomes
  // 3, 5, 8; the newest update sets 5 to 0.0 and the older 7.0 is ignored. Index 5 is then
  // dropped, leaving 3 and 8 with *kept = 2 and a return value of 3.
  int64_t n = 0;
  for (int64_t p = m->ptrb[k]; p < m->ptre[k]; p++) {
    ix<M> c = m->sub[p];
    // Mark 1 means the value comes from the segment and may still be overridden; mark 2 means an
    // update has set it, so older updates of the same index are skipped.
    mark[c] = 1;
    list[n++] = c;
    work[c] = m->val[p];
  }
  for (int64_t p = m->head[k]; p != 0; p = m->next[p]) {
    ix<M> c = m->sub[p];
    if (mark[c] == 0) {
      mark[c] = 2;
      work[c] = m->val[p];
      list[n++] = c;
    } else if (mark[c] == 1) {
      mark[c] = 2;
      work[c] = m->val[p];
    } else if (mark[c] != 2) {
      sysenv_fatalerror(m->sys, __FILE__, __LINE__, "map[%lld]: %d", (long long)c, mark[c]);
    }
  }
  // Compacts the list in place, which works because l never passes t. Kept values stay in work,
  // and the caller has to gather or clear them.
  int64_t l = 0;
  for (int64_t t = 0; t < n; t++) {
    ix<M> c = list[t];
    mark[c] = 0;
    if (work[c] != 0.0 || std::isnan(work[c]))
      list[l++] = c;
    else
      work[c] = 0.0;
  }
  *kept = l;
  return n;
}

// Moves the kept entries of the work list into pool segment [pos, pos + l).
template <class I>
void gatherkept(I *sub, double *val, int64_t pos, int64_t l, const I *list, double *work) {
  // Clearing work on the way leaves it all zero for the next vector. The target segment must
  // already have room for l entries.
  for (int64_t t = 0; t < l; t++) {
    I c = list[t];
    sub[pos + t] = c;
    val[pos + t] = work[c];
    work[c] = 0.0;
  }
}

// Makes the store major in `orientation` (0 rows, 1 columns).
template <class M>
int32_t orient(M *m, int32_t orientation) {
  // There are only two orientations, so one transpose reaches the wanted one. When nothing has to
  // change, pending updates stay unmerged; prepare is the variant that merges them in either case.
  if (m->orientation == orientation) return SPRMAT_OK;
  return transpose(m);
}

// Flush and bring into orientation.
template <class M>
int32_t prepare(M *m, int32_t orientation) {
  int32_t r = flush(m);
  if (r) return r;
  return orient(m, orientation);
}

// Sorts the non-empty segments' positions with their vector numbers.
inline void sortsegments(sysenv *sys, int64_t n, int64_t *key, int32_t *idx, int64_t *work) {
  sort_int64key(sys, n, key, idx, work);
}
inline void sortsegments(sysenv *sys, int64_t n, int64_t *key, int64_t *idx, int64_t *work) {
  sort_int64key64(sys, n, key, idx, work);
}

// Compaction of the pool: segments keep their physical order and move down,
// so every move is a forward copy into space no other segment still needs.
template <class M>
int32_t compact(M *m) {
  // Expects the pending updates to be merged already, as reserve does, because only segments are
  // moved and only ause is corrected.
  ix<M> dim = majordim(m);
  if (dim <= 0) return SPRMAT_OK;
  bool ok1, ok2, ok3;
  int64_t *key = SPRMATT_ALLOCN(int64_t, dim, true, &ok1);
  ix<M> *idx = SPRMATT_ALLOCN(ix<M>, dim, true, &ok2);
  int64_t *work = SPRMATT_ALLOCN(int64_t, dim + 1, true, &ok3);
  int32_t r = SPRMAT_OK;
  if (!ok1 || !ok2 || !ok3) {
    r = SPRMAT_SPACE;
  } else {
    // Empty vectors go to the front of idx and out of the sort. They are given position 0 and,
    // with w still 0 when they are visited, stay there.
    ix<M> nempty = 0;
    for (ix<M> k = 0; k < dim; k++)
      if (m->ptrb[k] == m->ptre[k]) {
        m->ptrb[k] = m->ptre[k] = 0;
        key[nempty] = 0;
        idx[nempty++] = k;
      }
    ix<M> cnt = nempty;
    for (ix<M> k = 0; k < dim; k++)
      if (m->ptrb[k] != m->ptre[k]) {
        key[cnt] = m->ptrb[k];
        idx[cnt++] = k;
      }
    sortsegments(m->sys, dim - nempty, key + nempty, idx + nempty, work);
    // Example: segments [4,6) and [10,13) become [0,2) and [2,5), and ause becomes 5. Source and
    // target can overlap when a segment moves by less than its length, hence memmove.
    int64_t w = 0;
    for (ix<M> t = 0; t < dim; t++) {
      ix<M> k = idx[t];
      int64_t len = m->ptre[k] - m->ptrb[k];
      if (len > 0 && m->ptrb[k] != w) {
        memmove(m->sub + w, m->sub + m->ptrb[k], (size_t)len * sizeof(ix<M>));
        memmove(m->val + w, m->val + m->ptrb[k], (size_t)len * sizeof(double));
      }
      m->ptrb[k] = w;
      m->ptre[k] = w + len;
      w += len;
    }
    m->ause = w;
  }
  freeif(m->sys, key);
  freeif(m->sys, idx);
  freeif(m->sys, work);
  return r;
}

// Grows ptrb/ptre to `len` entries, copying the first `keep`.
template <class M>
int32_t growptr(M *m, int64_t len, int64_t keep) {
  // Both new arrays are obtained before the old ones are released, so a failed allocation leaves
  // the store as it was. Slots past keep are zero, which reads as empty segments; len must be at
  // least keep.
  bool ok1, ok2;
  int64_t *nb = SPRMATT_ALLOCN(int64_t, len, true, &ok1);
  int64_t *ne = SPRMATT_ALLOCN(int64_t, len, true, &ok2);
  if (!ok1 || !ok2) {
    freeif(m->sys, nb);
    freeif(m->sys, ne);
    return SPRMAT_SPACE;
  }
  if (keep > 0) {
    memcpy(nb, m->ptrb, (size_t)keep * sizeof(int64_t));
    memcpy(ne, m->ptre, (size_t)keep * sizeof(int64_t));
  }
  freeif(m->sys, m->ptrb);
  freeif(m->sys, m->ptre);
  m->ptrb = nb;
  m->ptre = ne;
  m->ptrlen = len;
  return SPRMAT_OK;
}

// Replaces major vector k (of the needed orientation) with n entries; with
// `filter` only nonzero values are kept; with `dense` values come from the
// dense vector at the listed indices.
template <class M>
int32_t putvector(M *m, int32_t orientation, ix<M> k, ix<M> n, const ix<M> *sub, const double *val, bool filter,
                  const double *dense) {
  if (n < 0) n = 0;
  // Reserving before orienting is enough: a transpose packs the pool, so ause can only shrink and
  // the reserved room remains.
  int32_t r = flush(m);
  if (!r) r = reserve(m, n);
  if (!r) r = orient(m, orientation);
  if (r) return r;
  // Too long for its old segment, the vector moves to the end of the used prefix. The old
  // positions become a hole that a later compact, transpose or rebuild reclaims.
  if (m->ptre[k] < m->ptrb[k] + n) {
    m->ptrb[k] = m->ause;
    m->ause += n;
  }
  int64_t pos = m->ptrb[k];
  int64_t l = 0;
  for (ix<M> t = 0; t < n; t++) {
    double v = dense ? dense[sub[t]] : val[t];
    // Values taken from a dense vector are filtered even when filter is false; NaN counts as
    // nonzero and is stored.
    if ((filter || dense) && !(v != 0.0 || std::isnan(v))) continue;
    m->sub[pos + l] = sub[t];
    m->val[pos + l] = v;
    l++;
  }
  // Filtering can leave fewer than n entries. With n = 0 this line alone empties the vector, which
  // is what clearall uses.
  m->ptre[k] = pos + l;
  return SPRMAT_OK;
}

// A vector's length is below 2^31 in every instance: it is narrowed with the
// checked narrowing and reported in the index type.
template <class M>
int32_t getvector(M *m, int32_t orientation, ix<M> k, ix<M> *count, ix<M> *sub, double *val) {
  int32_t r = prepare(m, orientation);
  if (r) return r;
  // Each of count, sub and val may be null and is then skipped, so a caller can ask for the length
  // alone. The caller's arrays need room for the whole vector.
  int64_t b = m->ptrb[k];
  int32_t len = sysenv_int64toint32(m->sys, m->ptre[k] - b);
  if (sub && len > 0) memcpy(sub, m->sub + b, (size_t)len * sizeof(ix<M>));
  if (val && len > 0) memcpy(val, m->val + b, (size_t)len * sizeof(double));
  if (count) *count = len;
  return SPRMAT_OK;
}

// Narrows a position to the caller's index type (a fatal error when it does
// not fit, which the surplus checks rule out).
inline int64_t narrow(sysenv *, int64_t v, int64_t) { return v; }
// The unused last argument only selects the overload: slice passes Int{} to get its own position
// type back.
inline int32_t narrow(sysenv *sys, int64_t v, int32_t) { return sysenv_int64toint32(sys, v); }

// Vectors [first, last) of the orientation into the caller's arrays, filled
// from position maxnumnz - *surplus on; Int is the caller's position type.
template <class M, typename Int>
int32_t slice(M *m, int32_t orientation, ix<M> first, ix<M> last, Int maxnumnz, Int *surplus, Int *ptrb, Int *ptre,
              ix<M> *sub, double *val) {
  int32_t r = flush(m);
  // An empty range returns here, before a transpose that would serve no purpose.
  if (r || first >= last) return r;
  r = orient(m, orientation);
  if (r) return r;
  for (ix<M> k = first; k < last; k++) {
    int64_t len = m->ptre[k] - m->ptrb[k];
    // Tested for the whole vector before any of it is copied, so on SPRMAT_SURPLUS the earlier
    // vectors are complete and *surplus still matches them.
    if ((int64_t)*surplus < len) return SPRMAT_SURPLUS;
    // Example: maxnumnz 10 and *surplus 4 mean 6 positions are filled. A vector of length 3 goes
    // to [6,9) and leaves *surplus at 1.
    const Int pos = narrow(m->sys, (int64_t)maxnumnz - *surplus, Int{});
    ptrb[k - first] = pos;
    *surplus = narrow(m->sys, (int64_t)*surplus - len, Int{});
    ptre[k - first] = narrow(m->sys, (int64_t)maxnumnz - *surplus, Int{});
    if (len > 0) {
      if (sub) memcpy(sub + pos, m->sub + m->ptrb[k], (size_t)len * sizeof(ix<M>));
      if (val) memcpy(val + pos, m->val + m->ptrb[k], (size_t)len * sizeof(double));
    }
  }
  return SPRMAT_OK;
}

// Writes the vectors [first, last) as triplets, again from position maxnumnz - *surplus on. The
// orientation decides which of subi and subj gets the vector number, so the caller sees row and
// column numbers in either case.
template <class M>
int32_t slicetrip(M *m, int32_t orientation, ix<M> first, ix<M> last, int64_t maxnumnz, int64_t *surplus,
                  ix<M> *subi, ix<M> *subj, double *val) {
  int32_t r = prepare(m, orientation);
  if (r) return r;
  for (ix<M> k = first; k < last; k++) {
    for (int64_t p = m->ptrb[k]; p < m->ptre[k]; p++) {
      // Room is tested per element, unlike in slice, so SPRMAT_SURPLUS can come after part of a
      // vector has been written.
      if (*surplus <= 0) return SPRMAT_SURPLUS;
      int64_t pos = maxnumnz - *surplus;
      if (orientation == 0) {
        subi[pos] = k;
        subj[pos] = m->sub[p];
      } else {
        subi[pos] = m->sub[p];
        subj[pos] = k;
      }
      val[pos] = m->val[p];
      *surplus -= 1;
    }
  }
  return SPRMAT_OK;
}

// Drops the entries with minor index >= keep from every vector.
template <class M>
void dropminor(M *m, ix<M> keep) {
  ix<M> dim = majordim(m);
  for (ix<M> k = 0; k < dim; k++) {
    // The write position never passes the read position, so the filtering is done in place; the
    // freed tail becomes a hole.
    int64_t w = m->ptrb[k];
    for (int64_t p = m->ptrb[k]; p < m->ptre[k]; p++)
      if (m->sub[p] < keep) {
        m->sub[w] = m->sub[p];
        m->val[w] = m->val[p];
        w++;
      }
    m->ptre[k] = w;
  }
}

// Removes the last k rows (rows nonzero) or columns. If their kind is major their segments are
// emptied; otherwise every vector is filtered by minor index. Neither way needs a transpose.
template <class M>
int32_t droplast(M *m, int32_t rows, ix<M> k) {
  ix<M> cnt = rows ? m->numrows : m->numcols;
  // When all lines of a kind go, no element survives, so the pending updates are thrown away
  // instead of merged.
  if (k == cnt) {
    freechains(m);
    m->cuse = 0;
  }
  int32_t r = flush(m);
  if (r) return r;
  int32_t majorkind = rows ? 0 : 1;  // orientation in which the dropped kind is major
  if (m->orientation == majorkind) {
    for (ix<M> t = cnt - k; t < cnt; t++) m->ptre[t] = m->ptrb[t];
  } else if (k == cnt) {
    ix<M> dim = majordim(m);
    for (ix<M> t = 0; t < dim; t++) m->ptre[t] = m->ptrb[t];
  } else {
    // Example: with 10 columns and k = 3 in row orientation, the entries with column number 7 or
    // more go.
    dropminor(m, cnt - k);
  }
  if (rows)
    m->numrows -= k;
  else
    m->numcols -= k;
  return SPRMAT_OK;
}

// Removes the listed major vectors and renumbers the rest without gaps, in their old order. Only
// ptrb and ptre change; the removed entries stay in the pool as holes.
template <class M>
int32_t removevectors(M *m, int32_t orientation, ix<M> count, const ix<M> *list) {
  if (count < 1) return SPRMAT_OK;
  int32_t r = flushrelease(m);
  if (!r) r = orient(m, orientation);
  if (r) return r;
  ix<M> dim = majordim(m);
  ix<M> smallest = dim;
  for (ix<M> t = 0; t < count; t++) {
    ix<M> k = list[t];
    // The pair (maxsize + 1, 0) marks a removed vector; no real segment begins beyond the pool.
    // Meeting it here means the list names a vector twice.
    SYSENV_ASSERT(m->sys, !(m->ptrb[k] == m->maxsize + 1 && m->ptre[k] == 0));
    m->ptrb[k] = m->maxsize + 1;
    m->ptre[k] = 0;
    if (k < smallest) smallest = k;
  }
  ix<M> w = smallest;
  // Example: with 5 vectors and the list 1, 3, the scan starts at 1, moves 2 to 1 and 4 to 2, and
  // ends with w = 3.
  for (ix<M> k = smallest; k < dim; k++) {
    if (m->ptrb[k] == m->maxsize + 1 && m->ptre[k] == 0) continue;
    m->ptrb[w] = m->ptrb[k];
    m->ptre[w] = m->ptre[k];
    w++;
  }
  // Clears the slots no longer in use, so the removal marks do not linger there.
  for (ix<M> k = w; k < dim; k++) m->ptrb[k] = m->ptre[k] = 0;
  if (orientation == 0)
    m->numrows = w;
  else
    m->numcols = w;
  return SPRMAT_OK;
}

// ---------------------------------------------------------------------------
// The operations.

template <class M>
void destroy(M **pm) {
  if (!pm || !*pm) return;
  M *m = *pm;
  freechains(m);
  // Kept in a local because the record itself is released last and its sys is needed for that
  // call.
  sysenv *sys = m->sys;
  freeif(sys, m->ptrb);
  freeif(sys, m->ptre);
  freeif(sys, m->sub);
  freeif(sys, m->val);
  SYSENV_FREE(sys, m);
  *pm = nullptr;
}

// Starts column-major with no pool at all: the first put allocates one through reserve. Negative
// capacities are taken as 0. Returns null when out of memory, after releasing what was obtained.
template <class M>
M *create(sysenv *sys, ix<M> maxnumrows, ix<M> maxnumcols) {
  auto *m = SYSENV_CALLOC(sys, M, 1);
  if (!m) return nullptr;
  m->sys = sys;
  m->orientation = 1;
  m->maxnumrows = maxnumrows < 0 ? 0 : maxnumrows;
  m->maxnumcols = maxnumcols < 0 ? 0 : maxnumcols;
  int64_t len = maxcap(m);
  if (len > 0) {
    bool ok1, ok2;
    m->ptrb = SPRMATT_ALLOCN(int64_t, len, true, &ok1);
    m->ptre = SPRMATT_ALLOCN(int64_t, len, true, &ok2);
    if (!ok1 || !ok2) {
      destroy(&m);
      return nullptr;
    }
    m->ptrlen = len;
  }
  return m;
}

// Replaces the pool by one of size + slack entries, with the segments packed in order of vector
// number. The size may shrink, but not below the stored entries.
template <class M>
int32_t setmaxsize(M *m, int64_t size) {
  int32_t r = flushrelease(m);
  if (r) return r;
  int64_t nnz = storedcount(m);
  if (size < nnz) return SPRMAT_SIZE;
  if (size == m->maxsize) return SPRMAT_OK;
  // Both arrays are allocated before any pointer is changed, so on SPRMAT_SPACE the old pool stays
  // valid.
  int64_t total = size + m->slack;
  bool ok1, ok2;
  double *nv = SPRMATT_ALLOCN(double, total, true, &ok1);
  ix<M> *ns = SPRMATT_ALLOCN(ix<M>, total, true, &ok2);
  if (!ok1 || !ok2) {
    freeif(m->sys, nv);
    freeif(m->sys, ns);
    return SPRMAT_SPACE;
  }
  int64_t w = 0;
  ix<M> dim = majordim(m);
  for (ix<M> k = 0; k < dim; k++) {
    int64_t len = m->ptre[k] - m->ptrb[k];
    if (len > 0) {
      memcpy(ns + w, m->sub + m->ptrb[k], (size_t)len * sizeof(ix<M>));
      memcpy(nv + w, m->val + m->ptrb[k], (size_t)len * sizeof(double));
    }
    m->ptrb[k] = w;
    m->ptre[k] = w + len;
    w += len;
  }
  freeif(m->sys, m->sub);
  freeif(m->sys, m->val);
  m->sub = ns;
  m->val = nv;
  m->maxsize = total;
  m->ause = nnz;
  m->cuse = 0;
  return SPRMAT_OK;
}

// Makes room for n more entries, trying the cheap ways first: use the free gap, then merge and
// compact, then enlarge. It may move every segment and drop the chains, so callers compute
// positions and call makechains afterwards.
template <class M>
int32_t reserve(M *m, int64_t n) {
  // Strict, so one position stays free after the n entries. This also keeps pending updates off
  // position 0, which the chains use as their end mark.
  if (n + m->ause < m->maxsize - m->cuse) return SPRMAT_OK;
  int32_t r = flush(m);
  if (!r) r = compact(m);
  if (r) return r;
  if (n + m->ause + 1 >= m->maxsize) {
    int64_t want = n + m->ause + 1;
    // At least doubling keeps repeated puts from copying the pool each time. Example: maxsize 10,
    // ause 8 and n 3 want 12; doubling gives 20, so setmaxsize is asked for 21.
    if (2 * m->maxsize > want) want = 2 * m->maxsize;
    r = setmaxsize(m, want + 1);
  }
  return r;
}

// New row (rows = 1) or column capacity n. Growing the pointer arrays of the
// rows first switches the store to columns, so that they keep numcols vectors.
template <class M>
int32_t setmaxnum(M *m, int32_t rows, ix<M> n) {
  ix<M> &cap = rows ? m->maxnumrows : m->maxnumcols;
  ix<M> other = rows ? m->maxnumcols : m->maxnumrows;
  if (n == cap) return SPRMAT_OK;
  if (n < (rows ? m->numrows : m->numcols)) return rows ? SPRMAT_MAXROWS : SPRMAT_MAXCOLS;
  // No reallocation is needed if n is within both limits: ptrlen covers ptrb and ptre, while the
  // larger capacity covers a head array that may exist.
  if (n <= maxcap(m) && n <= m->ptrlen) {
    cap = n;
    return SPRMAT_OK;
  }
  int32_t r = flushrelease(m);
  if (!r && rows) r = orient(m, 1);
  if (!r) r = growptr(m, n > other ? n : other, rows ? m->numcols : majordim(m));
  if (r) return r;
  cap = n;
  return SPRMAT_OK;
}

// Records one element as pending without looking for an existing entry; a later flush or getaij
// resolves repeated puts of the same element.
template <class M>
int32_t putaij(M *m, ix<M> i, ix<M> j, double tol, double value) {
  int32_t r = reserve(m, 1);
  if (!r) r = makechains(m);
  if (r) return r;
  // The pending part grows downwards from the top of the pool: with maxsize 20 and cuse 2,
  // positions 19 and 18 are taken and this update gets 17.
  putpending(m, m->maxsize - m->cuse - 1, i, j, tol, value);
  m->cuse += 1;
  checkputroom(m);
  return SPRMAT_OK;
}

template <class M>
int32_t putaijlist(M *m, int64_t n, const ix<M> *subi, const ix<M> *subj, const double *val, double tol) {
  if (n <= 0) return SPRMAT_OK;
  int32_t r = reserve(m, n);
  if (!r) r = makechains(m);
  if (r) return r;
  // The list fills positions downwards from top and its later items are linked last, so if an
  // element occurs twice the last value wins.
  int64_t top = m->maxsize - m->cuse - 1;
  for (int64_t k = 0; k < n; k++) putpending(m, top - k, subi[k], subj[k], tol, val[k]);
  m->cuse += n;
  checkputroom(m);
  return SPRMAT_OK;
}

// Looks up one element without changing the store, hence the const record and no flush. Both
// searches are linear in the length of the chain and the segment.
template <class M>
int32_t getaij(const M *m, ix<M> i, ix<M> j, double *value) {
  ix<M> major = m->orientation == 0 ? i : j;
  ix<M> minor = m->orientation == 0 ? j : i;
  if (m->pending && m->head[major] != 0) {
    // The first match is the newest update and ends the search, even if it is 0.0: the element is
    // then deleted although the segment may still hold its old value.
    for (int64_t p = m->head[major]; p != 0; p = m->next[p])
      if (m->sub[p] == minor) {
        *value = m->val[p];
        return SPRMAT_OK;
      }
  }
  for (int64_t p = m->ptrb[major]; p < m->ptre[major]; p++)
    if (m->sub[p] == minor) {
      *value = m->val[p];
      return SPRMAT_OK;
    }
  *value = 0.0;
  return SPRMAT_OK;
}

// Merges all pending updates, vector by vector. Afterwards cuse is 0, but the chain arrays may
// remain, with every head at 0, for the next puts.
template <class M>
int32_t flush(M *m) {
  if (!m->pending) return SPRMAT_OK;
  // Nothing was put since the last flush, so the empty chain arrays are released.
  if (m->cuse == 0) {
    freechains(m);
    return SPRMAT_OK;
  }
  m->numflushes += 1;
  ix<M> dim = majordim(m);
  ix<M> tdim = minordim(m);
  bool ok1, ok2, ok3;
  ix<M> *list = SPRMATT_ALLOCN(ix<M>, tdim, false, &ok1);
  int32_t *mark = SPRMATT_ALLOCN(int32_t, tdim, true, &ok2);
  double *work = SPRMATT_ALLOCN(double, tdim, true, &ok3);
  int32_t r = SPRMAT_OK;
  if (!ok1 || !ok2 || !ok3) {
    r = SPRMAT_SPACE;
  } else {
    // Counts the entries after merging, as the size for a rebuild. Each comes from a distinct
    // segment or pending position, so the total cannot exceed maxsize.
    int64_t total = 0;
    bool deferred = false;
    for (ix<M> k = 0; k < dim; k++) {
      if (m->head[k] == 0) {
        total += m->ptre[k] - m->ptrb[k];
        continue;
      }
      int64_t l;
      mergevector(m, k, list, mark, work, &l);
      // Example: for segment [10,13), a merged length of 2 gives [10,12) in place, while a length
      // of 4 has to go elsewhere.
      if (m->ptrb[k] + l <= m->ptre[k]) {
        // in place
      } else if (m->ause + l < m->maxsize - m->cuse) {
        // cuse still counts all updates at this point, since chains of later vectors lie at the
        // top of the pool and must not be overwritten.
        m->ptrb[k] = m->ause;
        m->ause += l;
      } else {
        // No room for this vector now. Its chain is left linked, and the rebuild below merges it a
        // second time; only the work values are reset here.
        for (int64_t t = 0; t < l; t++) work[list[t]] = 0.0;
        deferred = true;
        total += l;
        continue;
      }
      gatherkept(m->sub, m->val, m->ptrb[k], l, list, work);
      m->ptre[k] = m->ptrb[k] + l;
      m->head[k] = 0;
      total += l;
    }
    if (!deferred) {
      // The top of the pool is free again. Old contents of next do no harm, as putpending sets
      // next[p] before linking p.
      m->cuse = 0;
    } else {
      // Rebuild the whole pool compactly in major order.
      bool ok4, ok5;
      // The rebuild needs separate arrays, because packing directly into the pool could overwrite
      // segments or pending updates not yet read.
      double *nv = SPRMATT_ALLOCN(double, total, false, &ok4);
      ix<M> *ns = SPRMATT_ALLOCN(ix<M>, total, false, &ok5);
      if (!ok4 || !ok5) {
        // No update is lost on this path: vectors already merged have head 0, the others keep
        // their chains, and cuse is unchanged, so a later flush can finish.
        r = SPRMAT_SPACE;
      } else {
        int64_t w = 0;
        for (ix<M> k = 0; k < dim; k++) {
          int64_t len;
          if (m->head[k] != 0) {
            mergevector(m, k, list, mark, work, &len);
            gatherkept(ns, nv, w, len, list, work);
            m->head[k] = 0;
          } else {
            len = m->ptre[k] - m->ptrb[k];
            if (len > 0) {
              memcpy(ns + w, m->sub + m->ptrb[k], (size_t)len * sizeof(ix<M>));
              memcpy(nv + w, m->val + m->ptrb[k], (size_t)len * sizeof(double));
            }
          }
          m->ptrb[k] = w;
          m->ptre[k] = w + len;
          w += len;
        }
        if (w > 0) {
          memcpy(m->sub, ns, (size_t)w * sizeof(ix<M>));
          memcpy(m->val, nv, (size_t)w * sizeof(double));
        }
        m->ause = w;
        m->cuse = 0;
      }
      freeif(m->sys, nv);
      freeif(m->sys, ns);
    }
  }
  freeif(m->sys, list);
  freeif(m->sys, mark);
  freeif(m->sys, work);
  return r;
}

// Switches between row and column orientation by a counting sort over the minor indices. Since the
// old vectors are read in ascending order, the minor indices of each new vector come out
// ascending.
template <class M>
int32_t transpose(M *m) {
  int32_t r = flushrelease(m);
  if (r) return r;
  m->numtransposes += 1;
  SYSENV_ASSERT(m->sys, m->orientation == 0 || m->orientation == 1);
  ix<M> dim = majordim(m);
  ix<M> ndim = minordim(m);
  int64_t nnz = storedcount(m);
  bool ok1, ok2, ok3, ok4;
  int64_t *cnt = SPRMATT_ALLOCN(int64_t, ndim, true, &ok1);
  int64_t *start = SPRMATT_ALLOCN(int64_t, ndim, true, &ok2);
  double *tv = SPRMATT_ALLOCN(double, nnz, true, &ok3);
  ix<M> *ts = SPRMATT_ALLOCN(ix<M>, nnz, true, &ok4);
  if (!ok1 || !ok2 || !ok3 || !ok4) {
    r = SPRMAT_SPACE;
  } else {
    for (ix<M> k = 0; k < dim; k++)
      for (int64_t p = m->ptrb[k]; p < m->ptre[k]; p++) cnt[m->sub[p]]++;
    int64_t s = 0;
    // Example: counts 2, 0, 1 give the starts 0, 2, 2 and finally the segments [0,2), [2,2) and
    // [2,3).
    for (ix<M> c = 0; c < ndim; c++) {
      start[c] = s;
      s += cnt[c];
    }
    for (ix<M> k = 0; k < dim; k++)
      for (int64_t p = m->ptrb[k]; p < m->ptre[k]; p++) {
        // start is advanced while scattering and no longer holds the segment starts afterwards, so
        // the final pass derives them again from cnt.
        int64_t q = start[m->sub[p]]++;
        ts[q] = k;
        tv[q] = m->val[p];
      }
    if (nnz > 0) {
      // The packed result fits the existing pool, because the segments it came from already did;
      // maxsize stays the same.
      memcpy(m->sub, ts, (size_t)nnz * sizeof(ix<M>));
      memcpy(m->val, tv, (size_t)nnz * sizeof(double));
    }
    int64_t w = 0;
    for (ix<M> c = 0; c < ndim; c++) {
      m->ptrb[c] = w;
      w += cnt[c];
      m->ptre[c] = w;
    }
    m->ause = w;
    m->orientation = 1 - m->orientation;
  }
  freeif(m->sys, cnt);
  freeif(m->sys, start);
  freeif(m->sys, tv);
  freeif(m->sys, ts);
  return r;
}

template <class M>
int32_t getnumnz(M *m, int64_t *count) {
  *count = 0;
  if (!m) return SPRMAT_OK;
  // Pending updates may add, replace or delete elements, so the count is known only after merging.
  int32_t r = flush(m);
  if (r) return r;
  *count = storedcount(m);
  return SPRMAT_OK;
}

// Counts the stored entries in rows [firsti, lasti) and columns [firstj, lastj). It works in the
// current orientation and does not transpose.
template <class M>
int32_t getpiecenumnz(M *m, ix<M> firsti, ix<M> lasti, ix<M> firstj, ix<M> lastj, int64_t *count) {
  *count = 0;
  int32_t r = flush(m);
  if (r) return r;
  bool allrows = firsti <= 0 && lasti >= m->numrows;
  bool allcols = firstj <= 0 && lastj >= m->numcols;
  if (allrows && allcols) return getnumnz(m, count);
  bool rowmajor = m->orientation == 0;
  ix<M> fk = rowmajor ? firsti : firstj, lk = rowmajor ? lasti : lastj;
  ix<M> fm = rowmajor ? firstj : firsti, lm = rowmajor ? lastj : lasti;
  bool allminor = rowmajor ? allcols : allrows;
  // Only the major range is clamped, since it indexes ptrb and ptre; the minor bounds are merely
  // compared with stored indices.
  if (fk < 0) fk = 0;
  if (lk > majordim(m)) lk = majordim(m);
  int64_t c = 0;
  for (ix<M> k = fk; k < lk; k++) {
    // With the full minor range the segment lengths suffice and no index has to be read.
    if (allminor) {
      c += m->ptre[k] - m->ptrb[k];
    } else {
      for (int64_t p = m->ptrb[k]; p < m->ptre[k]; p++)
        if (m->sub[p] >= fm && m->sub[p] < lm) c++;
    }
  }
  *count = c;
  return SPRMAT_OK;
}

// Appends n empty rows (rows = 1) or columns; in the orientation in which
// they are major each gets an empty slot.
template <class M>
int32_t appendlines(M *m, int32_t rows, ix<M> n) {
  ix<M> &count = rows ? m->numrows : m->numcols;
  // Added in 64 bits, so that a 32-bit count plus n cannot wrap around before the comparison.
  if ((int64_t)count + n > (int64_t)(rows ? m->maxnumrows : m->maxnumcols)) return rows ? SPRMAT_ROWCAP : SPRMAT_COLCAP;
  if (m->orientation == (rows ? 0 : 1))
    for (ix<M> k = count; k < count + n; k++) {
      // Slots past the current count can hold values from an earlier orientation or from dropped
      // lines, so they are reset.
      m->ptrb[k] = m->ptre[k] = 0;
      if (m->pending) m->head[k] = 0;
    }
  count += n;
  return SPRMAT_OK;
}

// Reorders the columns by permuting only their segment bounds; the entries do not move. The flush
// in prepare leaves no linked chain, so head needs no permuting.
template <class M>
int32_t permutecols(M *m, const ix<M> *list, int64_t *work) {
  int32_t r = prepare(m, 1);
  if (r) return r;
  permute(m->numcols, m->ptrb, list, work);
  permute(m->numcols, m->ptre, list, work);
  return SPRMAT_OK;
}

// Replaces each stored row number r by map[r]. Column orientation is required and asserted, not
// established. The map must send different rows to different numbers, or a column would hold a row
// twice, which check treats as fatal.
template <class M>
int32_t renumberrows(M *m, const ix<M> *map) {
  int32_t r = flush(m);
  if (r) return r;
  SYSENV_ASSERT(m->sys, m->orientation == 1);
  for (ix<M> k = 0; k < m->numcols; k++)
    for (int64_t p = m->ptrb[k]; p < m->ptre[k]; p++) m->sub[p] = map[m->sub[p]];
  return SPRMAT_OK;
}

// Drops entries with absolute value at most |tol|, so tol 0 removes stored zeros. Segments shrink
// in place and keep their start.
template <class M>
int32_t truncate(M *m, double tol) {
  int32_t r = flush(m);
  if (r) return r;
  tol = std::fabs(tol);
  ix<M> dim = majordim(m);
  for (ix<M> k = 0; k < dim; k++) {
    int64_t w = m->ptrb[k];
    for (int64_t p = m->ptrb[k]; p < m->ptre[k]; p++)
      if (std::fabs(m->val[p]) > tol) {
        m->sub[w] = m->sub[p];
        m->val[w] = m->val[p];
        w++;
      }
    m->ptre[k] = w;
  }
  return SPRMAT_OK;
}

// Empties every vector but keeps the dimensions and the pool. Passing the current orientation to
// putvector avoids a transpose.
template <class M>
int32_t clearall(M *m) {
  ix<M> dim = majordim(m);
  for (ix<M> k = 0; k < dim; k++) {
    int32_t r = putvector(m, m->orientation, k, 0, nullptr, nullptr, true, nullptr);
    if (r) return r;
  }
  return SPRMAT_OK;
}

// Gives the caller its own packed copy by columns, with s column slots and room for e extra
// entries; freecopy releases it. Example: 7 stored entries and e = 3 give capacity 10 and surplus
// 3.
template <class M>
int32_t copybycol(M *m, ix<M> s, int64_t e, int64_t *capacity, int64_t *surplus, int64_t **ptrb, int64_t **ptre,
                  ix<M> **sub, double **val) {
  SYSENV_ASSERT(m->sys, s >= m->numcols);
  *ptrb = nullptr;
  *ptre = nullptr;
  *sub = nullptr;
  *val = nullptr;
  int32_t r = orient(m, 1);
  // A transpose has already flushed, but a store that was column-major skips it, so the flush is
  // needed here too.
  if (!r) r = flushrelease(m);
  if (r) return r;
  int64_t cap = storedcount(m) + e;
  if (capacity) *capacity = cap;
  bool ok1, ok2, ok3, ok4;
  // Allocated without zeroing; slice fills the first numcols slots of b and en, and those up to s
  // are left for the caller to set.
  int64_t *b = SPRMATT_ALLOCN(int64_t, s, false, &ok1);
  int64_t *en = SPRMATT_ALLOCN(int64_t, s, false, &ok2);
  ix<M> *sb = SPRMATT_ALLOCN(ix<M>, cap, false, &ok3);
  double *vl = SPRMATT_ALLOCN(double, cap, false, &ok4);
  if (!ok1 || !ok2 || !ok3 || !ok4) {
    freeif(m->sys, b);
    freeif(m->sys, en);
    freeif(m->sys, sb);
    freeif(m->sys, vl);
    return SPRMAT_SPACE;
  }
  int64_t surp = cap;
  r = slice(m, 1, (ix<M>)0, m->numcols, cap, &surp, b, en, sb, vl);
  if (surplus) *surplus = surp;
  *ptrb = b;
  *ptre = en;
  *sub = sb;
  *val = vl;
  return r;
}

// Lends out the store's own arrays instead of a copy. They stay owned by the store, and operations
// that move or resize the pool make them outdated. Segments can have holes between them, so a
// column ends at ptre[j], not at ptrb[j + 1].
template <class M>
int32_t readbycol(M *m, const int64_t **ptrb, const int64_t **ptre, const ix<M> **sub, const double **val) {
  *ptrb = *ptre = nullptr;
  *sub = nullptr;
  *val = nullptr;
  int32_t r = orient(m, 1);
  if (!r) r = flushrelease(m);
  if (r) return r;
  *ptrb = m->ptrb;
  *ptre = m->ptre;
  *sub = m->sub;
  *val = m->val;
  return SPRMAT_OK;
}

// Releases arrays obtained from copybycol, using the sys of the same store; null arguments and
// null arrays are skipped.
template <class M>
int32_t freecopy(M *m, int64_t **ptrb, int64_t **ptre, ix<M> **sub, double **val) {
  if (ptrb && *ptrb) SYSENV_FREE(m->sys, *ptrb);
  if (ptre && *ptre) SYSENV_FREE(m->sys, *ptre);
  if (sub && *sub) SYSENV_FREE(m->sys, *sub);
  if (val && *val) SYSENV_FREE(m->sys, *val);
  return SPRMAT_OK;
}

// Verifies the stored segments: positions inside the used prefix, minor indices in range and none
// twice in a vector. Pending updates are not examined. file and line name the caller in the
// message about a duplicate.
template <class M>
int32_t check(const char *file, int32_t line, M *m) {
  if (m->maxsize - m->cuse < m->ause)
    sysenv_fatalerror(m->sys, __FILE__, __LINE__, "maxsize: %lld ause: %lld cuse: %lld", (long long)m->maxsize,
                      (long long)m->ause, (long long)m->cuse);
  SYSENV_ASSERT(m->sys, m->maxsize >= m->ause);
  ix<M> dim = majordim(m), tdim = minordim(m);
  bool ok;
  int32_t *mark = SPRMATT_ALLOCN(int32_t, tdim, true, &ok);
  if (!ok) return SPRMAT_SPACE;
  for (ix<M> i = 0; i < dim; i++) {
    for (int64_t p = m->ptrb[i]; p < m->ptre[i]; p++) {
      SYSENV_ASSERT(m->sys, p >= 0 && p < m->ause);
      ix<M> c = m->sub[p];
      SYSENV_ASSERT(m->sys, c >= 0 && c < tdim);
      if (mark[c]) {
        printvec(m->sys, "sub", m->ptre[i] - m->ptrb[i], m->sub + m->ptrb[i]);
        sysenv_fatalerror(m->sys, file, line, "i: %lld map[%lld]: %d dim: %lld tdim: %lld ptr: %lld %lld\n",
                          (long long)i, (long long)c, mark[c], (long long)dim, (long long)tdim,
                          (long long)m->ptrb[i], (long long)m->ptre[i]);
      }
      mark[c] = 1;
    }
    // Clears just the marks this vector set, so the cost follows its length and not the minor
    // dimension.
    for (int64_t p = m->ptrb[i]; p < m->ptre[i]; p++) {
      SYSENV_ASSERT(m->sys, p < m->ause);
      mark[m->sub[p]] = 0;
    }
  }
  freeif(m->sys, mark);
  return SPRMAT_OK;
}

// Debug print of column j. It may merge updates and transpose the store on the way; if that fails
// it prints nothing and still returns SPRMAT_OK.
template <class M>
int32_t printcol(M *m, ix<M> j) {
  if (prepare(m, 1)) return SPRMAT_OK;
  sysenv_printf(m->sys, "%s[%lld]:\n", "col", (long long)j);
  for (int64_t p = m->ptrb[j]; p < m->ptre[j]; p++)
    sysenv_printf(m->sys, "i: %lld aij: %e\n", (long long)m->sub[p], m->val[p]);
  return SPRMAT_OK;
}

}  // namespace sprmatt
