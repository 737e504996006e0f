// Store of weighted sums of symmetric matrices.
#include "cpub/hyposm.h"

#include <cstring>

#include "cpub/bsto.h"
#include "cpub/sysenv.h"
#include "misc/sort.h"

namespace {
constexpr int64_t kPageSize = 128000;
// Floor for growing the entry index, so a store created with capacity 0 gets 128 slots on its
// first append instead of doubling zero.
constexpr int64_t kMinEntries = 128;

int32_t report(hyposm *s, int32_t line, int32_t status) {
  if (status != HYPOSM_OK) sysenv_printf(s->sys, "hyposm.c(%d): r=%d\n", line, status);
  return status;
}

// Doubles the capacity so that repeated appends rarely copy the index, and takes the larger of
// that and the need. With capacity 100, a need of 0 gives 200 and a need of 500 gives 500.
int64_t grownentries(const hyposm *s, int64_t need) {
  int64_t cap = 2 * s->capacity > kMinEntries ? 2 * s->capacity : kMinEntries;
  return need > cap ? need : cap;
}

// Keeps the entries for which keep(e) holds, in their order.
template <class Keep>
void compact(hyposm *s, Keep keep) {
  // Compaction can run in place because k never passes e: keep(e) still sees the old values of
  // entry e. Only the index shrinks; the records of dropped entries stay in the byte store, and no
  // offset changes.
  int64_t k = 0;
  for (int64_t e = 0; e < s->entries; e++) {
    if (!keep(e)) continue;
    s->erow[k] = s->erow[e];
    s->edim[k] = s->edim[e];
    s->eoffset[k] = s->eoffset[e];
    k++;
  }
  s->entries = k;
}

// Whether rows[0 .. count - 1] is one run of consecutive increasing values.
bool isrun(int32_t count, const int32_t *rows) {
  // A count of 0 or 1 passes as a run. {4, 5, 6} is a run, while {4, 6, 5} and {4, 4} are not and
  // take the slower search in listed.
  for (int32_t k = 1; k < count; k++)
    if (rows[k] != rows[k - 1] + 1) return false;
  return true;
}

// With run set, two comparisons replace the scan, but rows[0] is read at once, so callers must
// make sure that count is at least 1.
bool listed(int32_t row, int32_t count, const int32_t *rows, bool run) {
  if (run) return row >= rows[0] && row <= rows[count - 1];
  for (int32_t k = 0; k < count; k++)
    if (rows[k] == row) return true;
  return false;
}

// Appends one record of 8 + 16 * n bytes: the term count, then n indices, then n weights. With n =
// 2 at offset 40, the indices start at 48, the weights at 64 and the next record at 80. The append
// results are not checked, so the caller must already have a free index slot and reserved bytes.
void writeentry(hyposm *s, int32_t i, int32_t j, int64_t n, const int64_t *midx, const double *w) {
  int64_t e = s->entries;
  s->erow[e] = i;
  s->edim[e] = j;
  s->eoffset[e] = bsto_getsize(s->store);
  s->entries = e + 1;
  bsto_append(s->store, 8, &n);
  bsto_append(s->store, 8 * n, midx);
  bsto_append(s->store, 8 * n, w);
}
}  // namespace

hyposm *hyposm_create(sysenv *sys, void *userdata, int32_t maxrows, int32_t maxdims, int64_t capacity) {
  // The zeroed struct lets hyposm_delete clean up a half-built store, since it frees just the
  // arrays whose pointers are set.
  hyposm *s = SYSENV_CALLOC(sys, hyposm, 1);
  if (!s) return nullptr;
  s->sys = sys;
  s->userdata = userdata;
  s->maxrows = maxrows;
  s->maxdims = maxdims;
  bool ok = true;
  if (maxdims > 0) ok = (s->dimlist = SYSENV_CALLOC(sys, int32_t, maxdims)) != nullptr;
  if (ok && capacity > 0) {
    s->erow = SYSENV_ALLOC(sys, int32_t, capacity);
    s->edim = SYSENV_ALLOC(sys, int32_t, capacity);
    s->eoffset = SYSENV_ALLOC(sys, int64_t, capacity);
    ok = s->erow && s->edim && s->eoffset;
    s->capacity = capacity;
  }
  if (ok) ok = (s->store = bsto_create(sys, kPageSize)) != nullptr;
  if (!ok) hyposm_delete(&s);
  return s;
}

void hyposm_delete(hyposm **pstore) {
  if (!pstore || !*pstore) return;
  hyposm *s = *pstore;
  sysenv *sys = s->sys;
  if (s->dimlist) sysenv_free(sys, __FILE__, __LINE__, s->dimlist);
  if (s->erow) sysenv_free(sys, __FILE__, __LINE__, s->erow);
  if (s->edim) sysenv_free(sys, __FILE__, __LINE__, s->edim);
  if (s->eoffset) sysenv_free(sys, __FILE__, __LINE__, s->eoffset);
  bsto_delete(&s->store);
  sysenv_free(sys, __FILE__, __LINE__, s);
  *pstore = nullptr;
}

// Copies the live entries one by one through hyposm_append, so records whose entries were removed
// from the source are not carried over. Returns null when memory runs out, after deleting the
// partial copy.
hyposm *hyposm_clone(sysenv *sys, void *userdata, const hyposm *src) {
  hyposm *s = hyposm_create(sys, userdata, src->maxrows, src->maxdims, src->capacity);
  if (!s) return nullptr;
  // Rows and dimensions must be in place before the entries, because hyposm_append refuses indices
  // outside them.
  hyposm_addrows(s, src->rows);
  for (int32_t j = 0; j < src->dims; j++) hyposm_appenddims(s, 1, &src->dimlist[j]);
  int64_t *midx = nullptr;
  double *w = nullptr;
  // One pair of buffers, sized for the longest record, serves every entry. If no entry has terms,
  // both stay null and hyposm_getentry skips them.
  int64_t maxnz = hyposm_getmaxnz(src);
  bool ok = true;
  if (maxnz > 0) {
    midx = SYSENV_ALLOC(sys, int64_t, maxnz);
    w = SYSENV_ALLOC(sys, double, maxnz);
    ok = midx && w;
  }
  for (int64_t e = 0; ok && e < src->entries; e++) {
    int32_t i, j;
    int64_t n;
    hyposm_getentry(src, e, &i, &j, &n, midx, w);
    ok = hyposm_append(s, i, j, n, midx, w) == HYPOSM_OK;
  }
  if (midx) sysenv_free(sys, __FILE__, __LINE__, midx);
  if (w) sysenv_free(sys, __FILE__, __LINE__, w);
  if (!ok) {
    hyposm_delete(&s);
    return nullptr;
  }
  SYSENV_ASSERT(sys, s->entries == src->entries);
  return s;
}

void hyposm_addrows(hyposm *s, int32_t count) {
  // The sum is formed in 64 bits so that a large count cannot overflow before it is compared with
  // the limit.
  SYSENV_ASSERT(s->sys, count >= 0 && (int64_t)s->rows + count <= s->maxrows);
  s->rows += count;
}

void hyposm_setmaxrows(hyposm *s, int32_t count) {
  SYSENV_ASSERT(s->sys, count >= s->rows);
  s->maxrows = count;
}

void hyposm_appenddims(hyposm *s, int32_t count, const int32_t *dims) {
  if (count <= 0) return;
  SYSENV_ASSERT(s->sys, (int64_t)s->dims + count <= s->maxdims);
  for (int32_t k = 0; k < count; k++) {
    // Dimensions must not be negative: hyposm_renumberdims uses the sign to mark finished slots.
    SYSENV_ASSERT(s->sys, dims[k] >= 0);
    s->dimlist[s->dims + k] = dims[k];
  }
  s->dims += count;
}

// Takes ownership of newarray, which must hold count values, come from the store's sysenv
// allocator and be a different block from the current list, which is freed here.
void hyposm_setmaxdims(hyposm *s, int32_t count, int32_t *newarray) {
  SYSENV_ASSERT(s->sys, count >= s->dims);
  if (s->dims > 0) memcpy(newarray, s->dimlist, (size_t)s->dims * sizeof *newarray);
  if (s->dimlist) sysenv_free(s->sys, __FILE__, __LINE__, s->dimlist);
  s->dimlist = newarray;
  s->maxdims = count;
}

int32_t hyposm_getdim(const hyposm *s, int32_t j) {
  SYSENV_ASSERT(s->sys, j >= 0 && j < s->dims);
  return s->dimlist[j];
}

int32_t hyposm_getnumdims(const hyposm *s) { return s->dims; }

int32_t hyposm_getnumrows(const hyposm *s) { return s->rows; }

// Repeated entries for the same row and dimension are all counted; hyposm_latestentries picks out
// the newest.
int64_t hyposm_getnumentries(const hyposm *s) { return s->entries; }

// Grows the index and never shrinks it: a smaller capacity that still holds the entries returns
// HYPOSM_OK without change. All three new arrays are obtained before an old one is freed, so a
// failure leaves the store usable.
int32_t hyposm_setmaxentries(hyposm *s, int64_t capacity) {
  if (capacity == s->capacity) return HYPOSM_OK;
  SYSENV_ASSERT(s->sys, capacity >= s->entries);
  if (capacity < s->capacity) return HYPOSM_OK;
  int32_t *erow = SYSENV_ALLOC(s->sys, int32_t, capacity);
  int32_t *edim = SYSENV_ALLOC(s->sys, int32_t, capacity);
  int64_t *eoff = SYSENV_ALLOC(s->sys, int64_t, capacity);
  if (!erow || !edim || !eoff) {
    if (erow) sysenv_free(s->sys, __FILE__, __LINE__, erow);
    if (edim) sysenv_free(s->sys, __FILE__, __LINE__, edim);
    if (eoff) sysenv_free(s->sys, __FILE__, __LINE__, eoff);
    return report(s, __LINE__, HYPOSM_ERR_SPACE);
  }
  if (s->entries > 0) {
    memcpy(erow, s->erow, (size_t)s->entries * sizeof *erow);
    memcpy(edim, s->edim, (size_t)s->entries * sizeof *edim);
    memcpy(eoff, s->eoffset, (size_t)s->entries * sizeof *eoff);
  }
  if (s->erow) sysenv_free(s->sys, __FILE__, __LINE__, s->erow);
  if (s->edim) sysenv_free(s->sys, __FILE__, __LINE__, s->edim);
  if (s->eoffset) sysenv_free(s->sys, __FILE__, __LINE__, s->eoffset);
  s->erow = erow;
  s->edim = edim;
  s->eoffset = eoff;
  s->capacity = capacity;
  return HYPOSM_OK;
}

// Adds an entry even if one for (i, j) exists; the later one has the higher number and counts as
// the latest. On an error return no entry has been added, though the index may have grown.
int32_t hyposm_append(hyposm *s, int32_t i, int32_t j, int64_t n, const int64_t *midx, const double *weights) {
  if (i < 0 || i >= s->rows) return report(s, __LINE__, HYPOSM_ERR_ROW);
  if (j < 0 || j >= s->dims) return report(s, __LINE__, HYPOSM_ERR_DIM);
  SYSENV_ASSERT(s->sys, n >= 0);
  if (s->entries == s->capacity && hyposm_setmaxentries(s, grownentries(s, 0)) != HYPOSM_OK)
    return report(s, __LINE__, HYPOSM_ERR_SPACE);
  // Reserved room makes the writes of the record infallible.
  if (!bsto_reserve(s->store, 8 + 16 * n)) return report(s, __LINE__, HYPOSM_ERR_SPACE);
  writeentry(s, i, j, n, midx, weights);
  return HYPOSM_OK;
}

void hyposm_getentryhead(const hyposm *s, int64_t idx, int32_t *row, int32_t *j, int64_t *n) {
  SYSENV_ASSERT(s->sys, idx >= 0 && idx < s->entries);
  if (row) *row = s->erow[idx];
  if (j) *j = s->edim[idx];
  if (n) bsto_read(s->store, s->eoffset[idx], 8, n);
}

// Any output pointer may be null. Buffers for midx and weights need room for the entry's full term
// count, which hyposm_getentryhead gives for one entry and hyposm_getmaxnz as a bound for all.
void hyposm_getentry(const hyposm *s, int64_t idx, int32_t *row, int32_t *j, int64_t *n, int64_t *midx,
                     double *weights) {
  SYSENV_ASSERT(s->sys, idx >= 0 && idx < s->entries);
  int64_t off = s->eoffset[idx], cnt;
  bsto_read(s->store, off, 8, &cnt);
  if (row) *row = s->erow[idx];
  if (j) *j = s->edim[idx];
  if (n) *n = cnt;
  if (midx) bsto_read(s->store, off + 8, 8 * cnt, midx);
  if (weights) bsto_read(s->store, off + 8 + 8 * cnt, 8 * cnt, weights);
}

void hyposm_getentryrowdim(const hyposm *s, int64_t idx, int32_t *row, int32_t *j) {
  SYSENV_ASSERT(s->sys, idx >= 0 && idx < s->entries);
  *row = s->erow[idx];
  *j = s->edim[idx];
}

int64_t hyposm_getmaxnz(const hyposm *s) {
  int64_t m = 0;
  for (int64_t e = 0; e < s->entries; e++) {
    int64_t n;
    bsto_read(s->store, s->eoffset[e], 8, &n);
    if (n > m) m = n;
  }
  return m;
}

// Lists each (row, dimension) pair once with its newest entry number. The three output arrays need
// room for all entries, since they hold the full list during the sort. Entries (1, 0), (2, 0), (1,
// 0), as row and dimension, give a count of 2, with number 2 for row 1 and number 1 for row 2.
void hyposm_latestentries(const hyposm *s, int64_t *count, int32_t *rows, int32_t *indices, int64_t *entrynums,
                          int64_t pooloffset, int64_t poolsize, int32_t *pool) {
  int64_t range = s->rows > s->dims ? s->rows : s->dims;
  // The pool must have this much space past pooloffset: 10 entries with 4 rows and 6 dimensions
  // need 10 + 2 * 6 = 22 elements.
  SYSENV_ASSERT(s->sys, poolsize >= pooloffset + s->entries + 2 * range);
  const int64_t n = s->entries;
  *count = 0;
  if (n == 0) return;
  for (int64_t e = 0; e < n; e++) {
    rows[e] = s->erow[e];
    indices[e] = s->edim[e];
    entrynums[e] = e;
  }
  sort_twokeys(s->sys, s->dims, s->rows, n, indices, rows, entrynums, pooloffset, poolsize, pool);
  // Within each run of equal (j, row) the largest entry number is the newest,
  // whatever order the sort left the run in.
  int64_t k = 0;
  for (int64_t e = 0; e < n; e++) {
    if (k > 0 && indices[k - 1] == indices[e] && rows[k - 1] == rows[e]) {
      if (entrynums[e] > entrynums[k - 1]) entrynums[k - 1] = entrynums[e];
      continue;
    }
    rows[k] = rows[e];
    indices[k] = indices[e];
    entrynums[k] = entrynums[e];
    k++;
  }
  *count = k;
}

// Removes the entries of the listed rows, but the rows themselves remain, empty, and keep their
// numbers.
void hyposm_removerows(hyposm *s, int32_t count, const int32_t *rows) {
  if (count < 1) return;
  bool run = isrun(count, rows);
  compact(s, [&](int64_t e) { return !listed(s->erow[e], count, rows, run); });
}

// Replaces the whole content of the listed rows. For rows[k], positions ptrb[k] up to but not
// including ptre[k] select from js and termcounts; an empty range just clears the row.
int32_t hyposm_putrowlist(hyposm *s, int32_t count, const int32_t *rows, const int64_t *ptrb, const int64_t *ptre,
                          const int32_t *js, const int64_t *termcounts, const int64_t *midx, const double *weights) {
  // Everything is checked and every allocation made before any entry is
  // removed, so that a failed call leaves the store as it was.
  for (int32_t k = 0; k < count; k++)
    if (rows[k] < 0 || rows[k] >= s->rows) return report(s, __LINE__, HYPOSM_ERR_ROW);
  // b counts the new entries and a their terms, which fixes the bytes to reserve: entries of 3 and
  // 1 terms take 8 * 2 + 16 * 4 = 80.
  int64_t b = 0, a = 0;
  for (int32_t k = 0; k < count; k++) {
    for (int64_t e = ptrb[k]; e < ptre[k]; e++) {
      if (js[e] < 0 || js[e] >= s->dims) return report(s, __LINE__, HYPOSM_ERR_DIM);
      SYSENV_ASSERT(s->sys, termcounts[e] >= 0);
      b++;
      a += termcounts[e];
    }
  }
  // Counts the entries that will survive the removal, so room is asked for the final total only:
  // 10 entries, 3 of them in listed rows, plus 5 new ones need 12 slots, not 15.
  int64_t kept = s->entries;
  if (count >= 1) {
    bool run = isrun(count, rows);
    for (int64_t e = 0; e < s->entries; e++)
      if (listed(s->erow[e], count, rows, run)) kept--;
  }
  if (kept + b > s->capacity && hyposm_setmaxentries(s, grownentries(s, kept + b)) != HYPOSM_OK)
    return report(s, __LINE__, HYPOSM_ERR_SPACE);
  if (!bsto_reserve(s->store, 8 * b + 16 * a)) return report(s, __LINE__, HYPOSM_ERR_SPACE);
  hyposm_removerows(s, count, rows);
  // Terms are packed in visiting order: t moves on only past entries visited, so gaps between the
  // ptrb and ptre ranges have no counterpart in midx and weights.
  int64_t t = 0;
  for (int32_t k = 0; k < count; k++) {
    for (int64_t e = ptrb[k]; e < ptre[k]; e++) {
      writeentry(s, rows[k], js[e], termcounts[e], midx + t, weights + t);
      t += termcounts[e];
    }
  }
  return HYPOSM_OK;
}

// Lowers the row count and drops the entries of the rows cut off; with 5 rows and count 2, rows 0
// to 2 keep theirs.
void hyposm_droplastrows(hyposm *s, int32_t count) {
  SYSENV_ASSERT(s->sys, count >= 0 && count <= s->rows);
  int32_t limit = s->rows - count;
  compact(s, [&](int64_t e) { return s->erow[e] < limit; });
  s->rows = limit;
}

void hyposm_droplastdims(hyposm *s, int32_t count) {
  SYSENV_ASSERT(s->sys, count >= 0 && count <= s->dims);
  int32_t limit = s->dims - count;
  compact(s, [&](int64_t e) { return s->edim[e] < limit; });
  s->dims = limit;
}

// map gives the new number for each old row. Results are not checked here, so they must lie within
// the current rows.
void hyposm_renumberrows(hyposm *s, const int32_t *map) {
  for (int64_t e = 0; e < s->entries; e++) s->erow[e] = map[s->erow[e]];
}

// map must be a permutation of 0 to dims - 1, from old to new position. Dimensions {10, 20, 30}
// with map {1, 2, 0} become {30, 10, 20}.
void hyposm_renumberdims(hyposm *s, const int32_t *map) {
  for (int64_t e = 0; e < s->entries; e++) s->edim[e] = map[s->edim[e]];
  // The dimension list follows the permutation in place, cycle by cycle:
  // a moved value is stored complemented (negative) to mark its slot done.
  int32_t *d = s->dimlist;
  for (int32_t first = 0; first < s->dims; first++) {
    // A negative value means an earlier cycle already filled this slot. Complementing marks zero
    // too, as ~0 is -1.
    if (d[first] < 0) continue;
    int32_t carried = d[first], at = first;
    for (;;) {
      int32_t to = map[at];
      SYSENV_ASSERT(s->sys, to >= 0 && to < s->dims);
      int32_t next = d[to];
      d[to] = ~carried;
      if (to == first) break;
      // Meeting a finished slot before the cycle returns to its start means that two old positions
      // map to the same new one.
      SYSENV_ASSERT(s->sys, next >= 0);
      carried = next;
      at = to;
    }
  }
  // Each slot was complemented exactly once by its cycle, so one more pass restores the plain
  // values.
  for (int32_t j = 0; j < s->dims; j++) d[j] = ~d[j];
}
