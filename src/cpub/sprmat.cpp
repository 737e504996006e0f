// The constraint-matrix store: pool, pending updates, merge, orientation switch,
// and the row, column, slice and structure operations built on them.
#include "cpub/sprmat.h"

#include <cmath>
#include <cstring>

#include "cpub/ivector.h"
#include "cpub/sysenv.h"
#include "misc/depri.h"
#include "misc/sort.h"

namespace {

inline int32_t majordim(const sprmat *m) { return m->orientation == 0 ? m->numrows : m->numcols; }
inline int32_t minordim(const sprmat *m) { return m->orientation == 0 ? m->numcols : m->numrows; }
inline int32_t maxcap(const sprmat *m) { return m->maxnumrows > m->maxnumcols ? m->maxnumrows : m->maxnumcols; }

// Allocation of n entries where n = 0 is a valid, empty request.
template <typename T>
T *allocn(sysenv *sys, const char *file, int32_t line, int64_t n, bool zero, bool *ok) {
  if (n <= 0) {
    *ok = true;
    return nullptr;
  }
  void *p = zero ? sysenv_calloc(sys, file, line, (uint64_t)n, sizeof(T))
                 : sysenv_alloc(sys, file, line, (uint64_t)n, sizeof(T));
  *ok = p != nullptr;
  return static_cast<T *>(p);
}
#define ALLOCN(T, n, zero, ok) allocn<T>(m->sys, __FILE__, __LINE__, (n), (zero), (ok))

void freechains(sprmat *m) {
  if (m->head) SYSENV_FREE(m->sys, m->head);
  if (m->next) SYSENV_FREE(m->sys, m->next);
  m->head = nullptr;
  m->next = nullptr;
  m->headlen = 0;
  m->pending = 0;
}

int32_t makechains(sprmat *m) {
  if (m->pending) return SPRMAT_OK;
  bool ok1, ok2;
  int64_t hl = maxcap(m);
  if (hl < majordim(m)) hl = majordim(m);
  m->head = ALLOCN(int64_t, hl, true, &ok1);
  m->next = ALLOCN(int64_t, m->maxsize, true, &ok2);
  if (!ok1 || !ok2) {
    freechains(m);
    return SPRMAT_SPACE;
  }
  m->headlen = hl;
  m->pending = 1;
  return SPRMAT_OK;
}

// Flush, then drop the chain arrays (every pending update is merged).
int32_t flushrelease(sprmat *m) {
  if (!m->pending) return SPRMAT_OK;
  int32_t r = sprmat_flush(m);
  if (r) return r;
  freechains(m);
  m->cuse = 0;
  return SPRMAT_OK;
}

int64_t storedcount(const sprmat *m) {
  int64_t s = 0;
  int32_t dim = majordim(m);
  for (int32_t k = 0; k < dim; k++) s += m->ptre[k] - m->ptrb[k];
  return s;
}

// Records one pending update at pool position p.
inline void putpending(sprmat *m, int64_t p, int32_t i, int32_t j, double tol, double value) {
  int32_t major = m->orientation == 0 ? i : j;
  int32_t minor = m->orientation == 0 ? j : i;
  m->next[p] = m->head[major];
  m->head[major] = p;
  m->sub[p] = minor;
  m->val[p] = std::fabs(value) <= tol ? 0.0 : value;
}

void checkputroom(sprmat *m) {
  if (m->ause >= m->maxsize - m->cuse)
    sysenv_fatalerror(m->sys, __FILE__, __LINE__, "maxsize: %lld ause: %lld cuse: %lld", (long long)m->maxsize,
                      (long long)m->ause, (long long)m->cuse);
}

// Merges the stored entries of major vector k with its pending chain into the
// work list; returns the number of listed minor indices. Values of dropped
// indices are reset, markers of all listed ones cleared; kept ones come first
// in list order and their count is written to *kept.
int64_t mergevector(sprmat *m, int32_t k, int32_t *list, int32_t *mark, double *work, int64_t *kept) {
  int64_t n = 0;
  for (int64_t p = m->ptrb[k]; p < m->ptre[k]; p++) {
    int32_t c = m->sub[p];
    mark[c] = 1;
    list[n++] = c;
    work[c] = m->val[p];
  }
  for (int64_t p = m->head[k]; p != 0; p = m->next[p]) {
    int32_t c = m->sub[p];
    if (mark[c] == 0) {
      mark[c] = 2;
      work[c] = m->val[p];
      list[n++] = c;
    } else if (mark[c] == 1) {
      mark[c] = 2;
      work[c] = m->val[p];
    } else if (mark[c] != 2) {
      sysenv_fatalerror(m->sys, __FILE__, __LINE__, "map[%d]: %d", c, mark[c]);
    }
  }
  int64_t l = 0;
  for (int64_t t = 0; t < n; t++) {
    int32_t c = list[t];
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
void gatherkept(int32_t *sub, double *val, int64_t pos, int64_t l, const int32_t *list, double *work) {
  for (int64_t t = 0; t < l; t++) {
    int32_t c = list[t];
    sub[pos + t] = c;
    val[pos + t] = work[c];
    work[c] = 0.0;
  }
}

// Makes the store major in `orientation` (0 rows, 1 columns).
int32_t orient(sprmat *m, int32_t orientation) {
  if (m->orientation == orientation) return SPRMAT_OK;
  return sprmat_transpose(m);
}

// Flush and bring into orientation.
int32_t prepare(sprmat *m, int32_t orientation) {
  int32_t r = sprmat_flush(m);
  if (r) return r;
  return orient(m, orientation);
}

// Compaction of the pool: segments keep their physical order and move down.
int32_t compact(sprmat *m) {
  int32_t dim = majordim(m);
  if (dim <= 0) return SPRMAT_OK;
  bool ok1, ok2, ok3;
  int64_t *key = ALLOCN(int64_t, dim, true, &ok1);
  int32_t *idx = ALLOCN(int32_t, dim, true, &ok2);
  int64_t *work = ALLOCN(int64_t, dim + 1, true, &ok3);
  int32_t r = SPRMAT_OK;
  if (!ok1 || !ok2 || !ok3) {
    r = SPRMAT_SPACE;
  } else {
    int32_t nempty = 0;
    for (int32_t k = 0; k < dim; k++)
      if (m->ptrb[k] == m->ptre[k]) {
        m->ptrb[k] = m->ptre[k] = 0;
        key[nempty] = 0;
        idx[nempty++] = k;
      }
    int32_t cnt = nempty;
    for (int32_t k = 0; k < dim; k++)
      if (m->ptrb[k] != m->ptre[k]) {
        key[cnt] = m->ptrb[k];
        idx[cnt++] = k;
      }
    sort_int64key(m->sys, dim - nempty, key + nempty, idx + nempty, work);
    int64_t w = 0;
    for (int32_t t = 0; t < dim; t++) {
      int32_t k = idx[t];
      int64_t len = m->ptre[k] - m->ptrb[k];
      if (len > 0 && m->ptrb[k] != w) {
        // Forward copy: the target lies below the source.
        memmove(m->sub + w, m->sub + m->ptrb[k], (size_t)len * sizeof(int32_t));
        memmove(m->val + w, m->val + m->ptrb[k], (size_t)len * sizeof(double));
      }
      m->ptrb[k] = w;
      m->ptre[k] = w + len;
      w += len;
    }
    m->ause = w;
  }
  if (key) SYSENV_FREE(m->sys, key);
  if (idx) SYSENV_FREE(m->sys, idx);
  if (work) SYSENV_FREE(m->sys, work);
  return r;
}

// Grows ptrb/ptre to `len` entries, copying the first `keep`.
int32_t growptr(sprmat *m, int64_t len, int64_t keep) {
  bool ok1, ok2;
  int64_t *nb = ALLOCN(int64_t, len, true, &ok1);
  int64_t *ne = ALLOCN(int64_t, len, true, &ok2);
  if (!ok1 || !ok2) {
    if (nb) SYSENV_FREE(m->sys, nb);
    if (ne) SYSENV_FREE(m->sys, ne);
    return SPRMAT_SPACE;
  }
  if (keep > 0) {
    memcpy(nb, m->ptrb, (size_t)keep * sizeof(int64_t));
    memcpy(ne, m->ptre, (size_t)keep * sizeof(int64_t));
  }
  if (m->ptrb) SYSENV_FREE(m->sys, m->ptrb);
  if (m->ptre) SYSENV_FREE(m->sys, m->ptre);
  m->ptrb = nb;
  m->ptre = ne;
  m->ptrlen = len;
  return SPRMAT_OK;
}

// Replaces major vector k (of the needed orientation) with n entries; with
// `filter` only nonzero values are kept; with `dense` values come from the
// dense vector at the listed indices.
int32_t putvector(sprmat *m, int32_t orientation, int32_t k, int32_t n, const int32_t *sub, const double *val,
                  bool filter, const double *dense) {
  if (n < 0) n = 0;
  int32_t r = sprmat_flush(m);
  if (!r) r = sprmat_reserve(m, n);
  if (!r) r = orient(m, orientation);
  if (r) return r;
  if (m->ptre[k] < m->ptrb[k] + n) {
    m->ptrb[k] = m->ause;
    m->ause += n;
  }
  int64_t pos = m->ptrb[k];
  int64_t l = 0;
  for (int32_t t = 0; t < n; t++) {
    double v = dense ? dense[sub[t]] : val[t];
    if ((filter || dense) && !(v != 0.0 || std::isnan(v))) continue;
    m->sub[pos + l] = sub[t];
    m->val[pos + l] = v;
    l++;
  }
  m->ptre[k] = pos + l;
  return SPRMAT_OK;
}

int32_t getvector(sprmat *m, int32_t orientation, int32_t k, int32_t *count, int32_t *sub, double *val) {
  int32_t r = prepare(m, orientation);
  if (r) return r;
  int64_t b = m->ptrb[k];
  int32_t len = sysenv_int64toint32(m->sys, m->ptre[k] - b);
  if (sub && len > 0) memcpy(sub, m->sub + b, (size_t)len * sizeof(int32_t));
  if (val && len > 0) memcpy(val, m->val + b, (size_t)len * sizeof(double));
  if (count) *count = len;
  return SPRMAT_OK;
}

// Narrows a position to the caller's index type (a fatal error when it does
// not fit, which the surplus checks rule out).
inline int64_t narrow(sprmat *, int64_t v, int64_t) { return v; }
inline int32_t narrow(sprmat *m, int64_t v, int32_t) { return sysenv_int64toint32(m->sys, v); }

// Rows (orientation 0) or columns [first, last) into the caller's arrays,
// filled from position maxnumnz - *surplus on; Int is the caller's index type.
template <typename Int>
int32_t slice(sprmat *m, int32_t orientation, int32_t first, int32_t last, Int maxnumnz, Int *surplus, Int *ptrb,
              Int *ptre, int32_t *sub, double *val) {
  int32_t r = sprmat_flush(m);
  if (r || first >= last) return r;
  r = orient(m, orientation);
  if (r) return r;
  for (int32_t k = first; k < last; k++) {
    int64_t len = m->ptre[k] - m->ptrb[k];
    if ((int64_t)*surplus < len) return SPRMAT_SURPLUS;
    const Int pos = narrow(m, (int64_t)maxnumnz - *surplus, Int{});
    ptrb[k - first] = pos;
    *surplus = narrow(m, (int64_t)*surplus - len, Int{});
    ptre[k - first] = narrow(m, (int64_t)maxnumnz - *surplus, Int{});
    if (len > 0) {
      if (sub) memcpy(sub + pos, m->sub + m->ptrb[k], (size_t)len * sizeof(int32_t));
      if (val) memcpy(val + pos, m->val + m->ptrb[k], (size_t)len * sizeof(double));
    }
  }
  return SPRMAT_OK;
}

int32_t slicetrip(sprmat *m, int32_t orientation, int32_t first, int32_t last, int64_t maxnumnz,
                  int64_t *surplus, int32_t *subi, int32_t *subj, double *val) {
  int32_t r = prepare(m, orientation);
  if (r) return r;
  for (int32_t k = first; k < last; k++) {
    for (int64_t p = m->ptrb[k]; p < m->ptre[k]; p++) {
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

// Drops the last k minor indices' entries (those >= keep) from every vector.
void dropminor(sprmat *m, int32_t keep) {
  int32_t dim = majordim(m);
  for (int32_t k = 0; k < dim; k++) {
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

int32_t droplast(sprmat *m, int32_t rows, int32_t k) {
  int32_t cnt = rows ? m->numrows : m->numcols;
  if (k == cnt) {
    freechains(m);
    m->cuse = 0;
  }
  int32_t r = sprmat_flush(m);
  if (r) return r;
  int32_t majorkind = rows ? 0 : 1;  // orientation in which the dropped kind is major
  if (m->orientation == majorkind) {
    for (int32_t t = cnt - k; t < cnt; t++) m->ptre[t] = m->ptrb[t];
  } else if (k == cnt) {
    int32_t dim = majordim(m);
    for (int32_t t = 0; t < dim; t++) m->ptre[t] = m->ptrb[t];
  } else {
    dropminor(m, cnt - k);
  }
  if (rows)
    m->numrows -= k;
  else
    m->numcols -= k;
  return SPRMAT_OK;
}

int32_t removevectors(sprmat *m, int32_t orientation, int32_t count, const int32_t *list) {
  if (count < 1) return SPRMAT_OK;
  int32_t r = flushrelease(m);
  if (!r) r = orient(m, orientation);
  if (r) return r;
  int32_t dim = majordim(m);
  int32_t smallest = dim;
  for (int32_t t = 0; t < count; t++) {
    int32_t k = list[t];
    SYSENV_ASSERT(m->sys, !(m->ptrb[k] == m->maxsize + 1 && m->ptre[k] == 0));
    m->ptrb[k] = m->maxsize + 1;
    m->ptre[k] = 0;
    if (k < smallest) smallest = k;
  }
  int32_t w = smallest;
  for (int32_t k = smallest; k < dim; k++) {
    if (m->ptrb[k] == m->maxsize + 1 && m->ptre[k] == 0) continue;
    m->ptrb[w] = m->ptrb[k];
    m->ptre[w] = m->ptre[k];
    w++;
  }
  for (int32_t k = w; k < dim; k++) m->ptrb[k] = m->ptre[k] = 0;
  if (orientation == 0)
    m->numrows = w;
  else
    m->numcols = w;
  return SPRMAT_OK;
}

}  // namespace

sprmat *sprmat_create(sysenv *sys, int32_t maxnumrows, int32_t maxnumcols) {
  auto *m = SYSENV_CALLOC(sys, sprmat, 1);
  if (!m) return nullptr;
  m->sys = sys;
  m->orientation = 1;
  m->maxnumrows = maxnumrows < 0 ? 0 : maxnumrows;
  m->maxnumcols = maxnumcols < 0 ? 0 : maxnumcols;
  int64_t len = maxcap(m);
  if (len > 0) {
    bool ok1, ok2;
    m->ptrb = ALLOCN(int64_t, len, true, &ok1);
    m->ptre = ALLOCN(int64_t, len, true, &ok2);
    if (!ok1 || !ok2) {
      sprmat_delete(&m);
      return nullptr;
    }
    m->ptrlen = len;
  }
  return m;
}

void sprmat_delete(sprmat **pm) {
  if (!pm || !*pm) return;
  sprmat *m = *pm;
  freechains(m);
  sysenv *sys = m->sys;
  if (m->ptrb) SYSENV_FREE(sys, m->ptrb);
  if (m->ptre) SYSENV_FREE(sys, m->ptre);
  if (m->sub) SYSENV_FREE(sys, m->sub);
  if (m->val) SYSENV_FREE(sys, m->val);
  SYSENV_FREE(sys, m);
  *pm = nullptr;
}

int32_t sprmat_setslack(sprmat *m, int64_t slack) {
  m->slack = slack;
  return SPRMAT_OK;
}

int64_t sprmat_getmaxsize(const sprmat *m) { return m->maxsize; }

int32_t sprmat_setmaxsize(sprmat *m, int64_t size) {
  int32_t r = flushrelease(m);
  if (r) return r;
  int64_t nnz = storedcount(m);
  if (size < nnz) return SPRMAT_SIZE;
  if (size == m->maxsize) return SPRMAT_OK;
  int64_t total = size + m->slack;
  bool ok1, ok2;
  double *nv = ALLOCN(double, total, true, &ok1);
  int32_t *ns = ALLOCN(int32_t, total, true, &ok2);
  if (!ok1 || !ok2) {
    if (nv) SYSENV_FREE(m->sys, nv);
    if (ns) SYSENV_FREE(m->sys, ns);
    return SPRMAT_SPACE;
  }
  int64_t w = 0;
  int32_t dim = majordim(m);
  for (int32_t k = 0; k < dim; k++) {
    int64_t len = m->ptre[k] - m->ptrb[k];
    if (len > 0) {
      memcpy(ns + w, m->sub + m->ptrb[k], (size_t)len * sizeof(int32_t));
      memcpy(nv + w, m->val + m->ptrb[k], (size_t)len * sizeof(double));
    }
    m->ptrb[k] = w;
    m->ptre[k] = w + len;
    w += len;
  }
  if (m->sub) SYSENV_FREE(m->sys, m->sub);
  if (m->val) SYSENV_FREE(m->sys, m->val);
  m->sub = ns;
  m->val = nv;
  m->maxsize = total;
  m->ause = nnz;
  m->cuse = 0;
  return SPRMAT_OK;
}

int32_t sprmat_reserve(sprmat *m, int64_t n) {
  if (n + m->ause < m->maxsize - m->cuse) return SPRMAT_OK;
  int32_t r = sprmat_flush(m);
  if (!r) r = compact(m);
  if (r) return r;
  if (n + m->ause + 1 >= m->maxsize) {
    int64_t want = n + m->ause + 1;
    if (2 * m->maxsize > want) want = 2 * m->maxsize;
    r = sprmat_setmaxsize(m, want + 1);
  }
  return r;
}

int32_t sprmat_setmaxnumrows(sprmat *m, int32_t n) {
  if (n == m->maxnumrows) return SPRMAT_OK;
  if (n < m->numrows) return SPRMAT_MAXROWS;
  if (n <= maxcap(m) && n <= m->ptrlen) {
    m->maxnumrows = n;
    return SPRMAT_OK;
  }
  int32_t r = flushrelease(m);
  if (!r) r = orient(m, 1);
  if (!r) r = growptr(m, n > m->maxnumcols ? n : m->maxnumcols, m->numcols);
  if (r) return r;
  m->maxnumrows = n;
  return SPRMAT_OK;
}

int32_t sprmat_setmaxnumcols(sprmat *m, int32_t n) {
  if (n == m->maxnumcols) return SPRMAT_OK;
  if (n < m->numcols) return SPRMAT_MAXCOLS;
  if (n <= maxcap(m) && n <= m->ptrlen) {
    m->maxnumcols = n;
    return SPRMAT_OK;
  }
  int32_t r = flushrelease(m);
  if (!r) r = growptr(m, n > m->maxnumrows ? n : m->maxnumrows, majordim(m));
  if (r) return r;
  m->maxnumcols = n;
  return SPRMAT_OK;
}

int32_t sprmat_putaij(sprmat *m, int32_t i, int32_t j, double tol, double value) {
  int32_t r = sprmat_reserve(m, 1);
  if (!r) r = makechains(m);
  if (r) return r;
  putpending(m, m->maxsize - m->cuse - 1, i, j, tol, value);
  m->cuse += 1;
  checkputroom(m);
  return SPRMAT_OK;
}

int32_t sprmat_putaijlist(sprmat *m, int64_t n, const int32_t *subi, const int32_t *subj, const double *val,
                          double tol) {
  if (n <= 0) return SPRMAT_OK;
  int32_t r = sprmat_reserve(m, n);
  if (!r) r = makechains(m);
  if (r) return r;
  int64_t top = m->maxsize - m->cuse - 1;
  for (int64_t k = 0; k < n; k++) putpending(m, top - k, subi[k], subj[k], tol, val[k]);
  m->cuse += n;
  checkputroom(m);
  return SPRMAT_OK;
}

int32_t sprmat_getaij(const sprmat *m, int32_t i, int32_t j, double *value) {
  int32_t major = m->orientation == 0 ? i : j;
  int32_t minor = m->orientation == 0 ? j : i;
  if (m->pending && m->head[major] != 0) {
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

int32_t sprmat_flush(sprmat *m) {
  if (!m->pending) return SPRMAT_OK;
  if (m->cuse == 0) {
    freechains(m);
    return SPRMAT_OK;
  }
  m->numflushes += 1;
  int32_t dim = majordim(m);
  int32_t tdim = minordim(m);
  bool ok1, ok2, ok3;
  int32_t *list = ALLOCN(int32_t, tdim, false, &ok1);
  int32_t *mark = ALLOCN(int32_t, tdim, true, &ok2);
  double *work = ALLOCN(double, tdim, true, &ok3);
  int32_t r = SPRMAT_OK;
  if (!ok1 || !ok2 || !ok3) {
    r = SPRMAT_SPACE;
  } else {
    int64_t total = 0;
    bool deferred = false;
    for (int32_t k = 0; k < dim; k++) {
      if (m->head[k] == 0) {
        total += m->ptre[k] - m->ptrb[k];
        continue;
      }
      int64_t l;
      mergevector(m, k, list, mark, work, &l);
      if (m->ptrb[k] + l <= m->ptre[k]) {
        // in place
      } else if (m->ause + l < m->maxsize - m->cuse) {
        m->ptrb[k] = m->ause;
        m->ause += l;
      } else {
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
      m->cuse = 0;
    } else {
      // Rebuild the whole pool compactly in major order.
      bool ok4, ok5;
      double *nv = ALLOCN(double, total, false, &ok4);
      int32_t *ns = ALLOCN(int32_t, total, false, &ok5);
      if (!ok4 || !ok5) {
        r = SPRMAT_SPACE;
      } else {
        int64_t w = 0;
        for (int32_t k = 0; k < dim; k++) {
          int64_t len;
          if (m->head[k] != 0) {
            mergevector(m, k, list, mark, work, &len);
            gatherkept(ns, nv, w, len, list, work);
            m->head[k] = 0;
          } else {
            len = m->ptre[k] - m->ptrb[k];
            if (len > 0) {
              memcpy(ns + w, m->sub + m->ptrb[k], (size_t)len * sizeof(int32_t));
              memcpy(nv + w, m->val + m->ptrb[k], (size_t)len * sizeof(double));
            }
          }
          m->ptrb[k] = w;
          m->ptre[k] = w + len;
          w += len;
        }
        if (w > 0) {
          memcpy(m->sub, ns, (size_t)w * sizeof(int32_t));
          memcpy(m->val, nv, (size_t)w * sizeof(double));
        }
        m->ause = w;
        m->cuse = 0;
      }
      if (nv) SYSENV_FREE(m->sys, nv);
      if (ns) SYSENV_FREE(m->sys, ns);
    }
  }
  if (list) SYSENV_FREE(m->sys, list);
  if (mark) SYSENV_FREE(m->sys, mark);
  if (work) SYSENV_FREE(m->sys, work);
  return r;
}

int32_t sprmat_transpose(sprmat *m) {
  int32_t r = flushrelease(m);
  if (r) return r;
  m->numtransposes += 1;
  SYSENV_ASSERT(m->sys, m->orientation == 0 || m->orientation == 1);
  int32_t dim = majordim(m);
  int32_t ndim = minordim(m);
  int64_t nnz = storedcount(m);
  bool ok1, ok2, ok3, ok4;
  int64_t *cnt = ALLOCN(int64_t, ndim, true, &ok1);
  int64_t *start = ALLOCN(int64_t, ndim, true, &ok2);
  double *tv = ALLOCN(double, nnz, true, &ok3);
  int32_t *ts = ALLOCN(int32_t, nnz, true, &ok4);
  if (!ok1 || !ok2 || !ok3 || !ok4) {
    r = SPRMAT_SPACE;
  } else {
    for (int32_t k = 0; k < dim; k++)
      for (int64_t p = m->ptrb[k]; p < m->ptre[k]; p++) cnt[m->sub[p]]++;
    int64_t s = 0;
    for (int32_t c = 0; c < ndim; c++) {
      start[c] = s;
      s += cnt[c];
    }
    for (int32_t k = 0; k < dim; k++)
      for (int64_t p = m->ptrb[k]; p < m->ptre[k]; p++) {
        int64_t q = start[m->sub[p]]++;
        ts[q] = k;
        tv[q] = m->val[p];
      }
    if (nnz > 0) {
      memcpy(m->sub, ts, (size_t)nnz * sizeof(int32_t));
      memcpy(m->val, tv, (size_t)nnz * sizeof(double));
    }
    int64_t w = 0;
    for (int32_t c = 0; c < ndim; c++) {
      m->ptrb[c] = w;
      w += cnt[c];
      m->ptre[c] = w;
    }
    m->ause = w;
    m->orientation = 1 - m->orientation;
  }
  if (cnt) SYSENV_FREE(m->sys, cnt);
  if (start) SYSENV_FREE(m->sys, start);
  if (tv) SYSENV_FREE(m->sys, tv);
  if (ts) SYSENV_FREE(m->sys, ts);
  return r;
}

int32_t sprmat_getnumnz(sprmat *m, int64_t *count) {
  *count = 0;
  if (!m) return SPRMAT_OK;
  int32_t r = sprmat_flush(m);
  if (r) return r;
  *count = storedcount(m);
  return SPRMAT_OK;
}

int32_t sprmat_getnumflushes(const sprmat *m, int64_t *count) {
  *count = m->numflushes;
  return SPRMAT_OK;
}

int32_t sprmat_getnumtransposes(const sprmat *m, int64_t *count) {
  *count = m->numtransposes;
  return SPRMAT_OK;
}

int32_t sprmat_putrow(sprmat *m, int32_t i, int32_t n, const int32_t *sub, const double *val) {
  return putvector(m, 0, i, n, sub, val, false, nullptr);
}
int32_t sprmat_putcol(sprmat *m, int32_t j, int32_t n, const int32_t *sub, const double *val) {
  return putvector(m, 1, j, n, sub, val, false, nullptr);
}
int32_t sprmat_putrownz(sprmat *m, int32_t i, int32_t n, const int32_t *sub, const double *val) {
  return putvector(m, 0, i, n, sub, val, true, nullptr);
}
int32_t sprmat_putcolnz(sprmat *m, int32_t j, int32_t n, const int32_t *sub, const double *val) {
  return putvector(m, 1, j, n, sub, val, true, nullptr);
}
int32_t sprmat_putrowsparse(sprmat *m, int32_t i, int32_t n, const int32_t *list, const double *dense) {
  return putvector(m, 0, i, n, list, nullptr, true, dense);
}
int32_t sprmat_putcolsparse(sprmat *m, int32_t j, int32_t n, const int32_t *list, const double *dense) {
  return putvector(m, 1, j, n, list, nullptr, true, dense);
}

int32_t sprmat_getrow(sprmat *m, int32_t i, int32_t *count, int32_t *sub, double *val) {
  return getvector(m, 0, i, count, sub, val);
}
int32_t sprmat_getcol(sprmat *m, int32_t j, int32_t *count, int32_t *sub, double *val) {
  return getvector(m, 1, j, count, sub, val);
}
int32_t sprmat_getrownumnz(sprmat *m, int32_t i, int32_t *count) { return getvector(m, 0, i, count, nullptr, nullptr); }
int32_t sprmat_getcolnumnz(sprmat *m, int32_t j, int32_t *count) { return getvector(m, 1, j, count, nullptr, nullptr); }

int32_t sprmat_getrowslice32(sprmat *m, int32_t first, int32_t last, int32_t maxnumnz, int32_t *surplus,
                             int32_t *ptrb, int32_t *ptre, int32_t *sub, double *val) {
  return slice(m, 0, first, last, maxnumnz, surplus, ptrb, ptre, sub, val);
}
int32_t sprmat_getcolslice32(sprmat *m, int32_t first, int32_t last, int32_t maxnumnz, int32_t *surplus,
                             int32_t *ptrb, int32_t *ptre, int32_t *sub, double *val) {
  return slice(m, 1, first, last, maxnumnz, surplus, ptrb, ptre, sub, val);
}
int32_t sprmat_getrowslice64(sprmat *m, int32_t first, int32_t last, int64_t maxnumnz, int64_t *surplus,
                             int64_t *ptrb, int64_t *ptre, int32_t *sub, double *val) {
  return slice(m, 0, first, last, maxnumnz, surplus, ptrb, ptre, sub, val);
}
int32_t sprmat_getcolslice64(sprmat *m, int32_t first, int32_t last, int64_t maxnumnz, int64_t *surplus,
                             int64_t *ptrb, int64_t *ptre, int32_t *sub, double *val) {
  return slice(m, 1, first, last, maxnumnz, surplus, ptrb, ptre, sub, val);
}
int32_t sprmat_getrowslicetrip(sprmat *m, int32_t first, int32_t last, int64_t maxnumnz, int64_t *surplus,
                               int32_t *subi, int32_t *subj, double *val) {
  return slicetrip(m, 0, first, last, maxnumnz, surplus, subi, subj, val);
}
int32_t sprmat_getcolslicetrip(sprmat *m, int32_t first, int32_t last, int64_t maxnumnz, int64_t *surplus,
                               int32_t *subi, int32_t *subj, double *val) {
  return slicetrip(m, 1, first, last, maxnumnz, surplus, subi, subj, val);
}

int32_t sprmat_getpiecenumnz(sprmat *m, int32_t firsti, int32_t lasti, int32_t firstj, int32_t lastj,
                             int64_t *count) {
  *count = 0;
  int32_t r = sprmat_flush(m);
  if (r) return r;
  bool allrows = firsti <= 0 && lasti >= m->numrows;
  bool allcols = firstj <= 0 && lastj >= m->numcols;
  if (allrows && allcols) return sprmat_getnumnz(m, count);
  bool rowmajor = m->orientation == 0;
  int32_t fk = rowmajor ? firsti : firstj, lk = rowmajor ? lasti : lastj;
  int32_t fm = rowmajor ? firstj : firsti, lm = rowmajor ? lastj : lasti;
  bool allminor = rowmajor ? allcols : allrows;
  if (fk < 0) fk = 0;
  if (lk > majordim(m)) lk = majordim(m);
  int64_t c = 0;
  for (int32_t k = fk; k < lk; k++) {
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

namespace {

// Appends n empty rows (rows = 1) or columns; in the orientation in which
// they are major each gets an empty slot.
int32_t appendlines(sprmat *m, int32_t rows, int32_t n) {
  int32_t &count = rows ? m->numrows : m->numcols;
  if ((int64_t)count + n > (rows ? m->maxnumrows : m->maxnumcols)) return rows ? SPRMAT_ROWCAP : SPRMAT_COLCAP;
  if (m->orientation == (rows ? 0 : 1))
    for (int32_t k = count; k < count + n; k++) {
      m->ptrb[k] = m->ptre[k] = 0;
      if (m->pending) m->head[k] = 0;
    }
  count += n;
  return SPRMAT_OK;
}

}  // namespace

int32_t sprmat_appendrows(sprmat *m, int32_t n) { return appendlines(m, 1, n); }

int32_t sprmat_appendcols(sprmat *m, int32_t n) { return appendlines(m, 0, n); }

int32_t sprmat_droplastrows(sprmat *m, int32_t k) {
  if (k < 1) return SPRMAT_OK;
  return droplast(m, 1, k);
}

int32_t sprmat_droplastcols(sprmat *m, int32_t k) { return droplast(m, 0, k < 0 ? 0 : k); }

int32_t sprmat_tocols(sprmat *m) { return prepare(m, 1); }

int32_t sprmat_permutecols(sprmat *m, const int32_t *list, int64_t *work) {
  int32_t r = prepare(m, 1);
  if (r) return r;
  ivector_permutei64(m->numcols, m->ptrb, list, work);
  ivector_permutei64(m->numcols, m->ptre, list, work);
  return SPRMAT_OK;
}

int32_t sprmat_renumberrows(sprmat *m, const int32_t *map) {
  int32_t r = sprmat_flush(m);
  if (r) return r;
  SYSENV_ASSERT(m->sys, m->orientation == 1);
  for (int32_t k = 0; k < m->numcols; k++)
    for (int64_t p = m->ptrb[k]; p < m->ptre[k]; p++) m->sub[p] = map[m->sub[p]];
  return SPRMAT_OK;
}

int32_t sprmat_truncate(sprmat *m, double tol) {
  int32_t r = sprmat_flush(m);
  if (r) return r;
  tol = std::fabs(tol);
  int32_t dim = majordim(m);
  for (int32_t k = 0; k < dim; k++) {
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

int32_t sprmat_removerows(sprmat *m, int32_t count, const int32_t *list) {
  return removevectors(m, 0, count, list);
}
int32_t sprmat_removecols(sprmat *m, int32_t count, const int32_t *list) {
  return removevectors(m, 1, count, list);
}

int32_t sprmat_clearall(sprmat *m) {
  int32_t dim = majordim(m);
  for (int32_t k = 0; k < dim; k++) {
    int32_t r = m->orientation == 1 ? sprmat_putcolnz(m, k, 0, nullptr, nullptr)
                                    : sprmat_putrownz(m, k, 0, nullptr, nullptr);
    if (r) return r;
  }
  return SPRMAT_OK;
}

int32_t sprmat_copybycol(sprmat *m, int32_t s, int64_t e, int64_t *capacity, int64_t *surplus, int64_t **ptrb,
                         int64_t **ptre, int32_t **sub, double **val) {
  SYSENV_ASSERT(m->sys, s >= m->numcols);
  *ptrb = nullptr;
  *ptre = nullptr;
  *sub = nullptr;
  *val = nullptr;
  int32_t r = orient(m, 1);
  if (!r) r = flushrelease(m);
  if (r) return r;
  int64_t cap = storedcount(m) + e;
  if (capacity) *capacity = cap;
  bool ok1, ok2, ok3, ok4;
  int64_t *b = ALLOCN(int64_t, s, false, &ok1);
  int64_t *en = ALLOCN(int64_t, s, false, &ok2);
  int32_t *sb = ALLOCN(int32_t, cap, false, &ok3);
  double *vl = ALLOCN(double, cap, false, &ok4);
  if (!ok1 || !ok2 || !ok3 || !ok4) {
    if (b) SYSENV_FREE(m->sys, b);
    if (en) SYSENV_FREE(m->sys, en);
    if (sb) SYSENV_FREE(m->sys, sb);
    if (vl) SYSENV_FREE(m->sys, vl);
    return SPRMAT_SPACE;
  }
  int64_t surp = cap;
  r = sprmat_getcolslice64(m, 0, m->numcols, cap, &surp, b, en, sb, vl);
  if (surplus) *surplus = surp;
  *ptrb = b;
  *ptre = en;
  *sub = sb;
  *val = vl;
  return r;
}

int32_t sprmat_freecopy(sprmat *m, void *unused, int64_t **ptrb, int64_t **ptre, int32_t **sub, double **val) {
  if (ptrb && *ptrb) SYSENV_FREE(m->sys, *ptrb);
  if (ptre && *ptre) SYSENV_FREE(m->sys, *ptre);
  if (sub && *sub) SYSENV_FREE(m->sys, *sub);
  if (val && *val) SYSENV_FREE(m->sys, *val);
  return SPRMAT_OK;
}

int32_t sprmat_getnumrows(const sprmat *m, int32_t *n) {
  *n = m->numrows;
  return SPRMAT_OK;
}

int32_t sprmat_getnumcols(const sprmat *m, int32_t *n) {
  *n = m->numcols;
  return SPRMAT_OK;
}

int32_t sprmat_check(const char *file, int32_t line, sprmat *m) {
  if (m->maxsize - m->cuse < m->ause)
    sysenv_fatalerror(m->sys, __FILE__, __LINE__, "maxsize: %lld ause: %lld cuse: %lld", (long long)m->maxsize,
                      (long long)m->ause, (long long)m->cuse);
  SYSENV_ASSERT(m->sys, m->maxsize >= m->ause);
  int32_t dim = majordim(m), tdim = minordim(m);
  bool ok;
  int32_t *mark = ALLOCN(int32_t, tdim, true, &ok);
  if (!ok) return SPRMAT_SPACE;
  for (int32_t i = 0; i < dim; i++) {
    for (int64_t p = m->ptrb[i]; p < m->ptre[i]; p++) {
      SYSENV_ASSERT(m->sys, p >= 0 && p < m->ause);
      int32_t c = m->sub[p];
      SYSENV_ASSERT(m->sys, c >= 0 && c < tdim);
      if (mark[c]) {
        depri_printi32vec(m->sys, "sub", m->ptre[i] - m->ptrb[i], m->sub + m->ptrb[i]);
        sysenv_fatalerror(m->sys, file, line, "i: %d map[%d]: %d dim: %d tdim: %d ptr: %lld %lld\n", i, c, mark[c],
                          dim, tdim, (long long)m->ptrb[i], (long long)m->ptre[i]);
      }
      mark[c] = 1;
    }
    for (int64_t p = m->ptrb[i]; p < m->ptre[i]; p++) {
      SYSENV_ASSERT(m->sys, p < m->ause);
      mark[m->sub[p]] = 0;
    }
  }
  if (mark) SYSENV_FREE(m->sys, mark);
  return SPRMAT_OK;
}

int32_t sprmat_printcol(sprmat *m, int32_t j) {
  if (prepare(m, 1)) return SPRMAT_OK;
  sysenv_printf(m->sys, "%s[%d]:\n", "col", j);
  for (int64_t p = m->ptrb[j]; p < m->ptre[j]; p++) sysenv_printf(m->sys, "i: %d aij: %e\n", m->sub[p], m->val[p]);
  return SPRMAT_OK;
}
