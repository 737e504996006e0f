// Compression of the simplex problem: free rows and fixed columns are moved
// behind the kept ones and taken out of the matrix, and put back with their
// part of the solution after the solve.
//
// Every allocation of a compression is made before anything changes, so
// that running out of memory leaves the caller's problem exactly as it was:
// without presolve these are the task's own arrays.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lyrax.h"
#include "simplex/bsimplex.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"

void simplex_permutereal(int32_t n, const int32_t *map, double *v, double *work) {
  if (n <= 0) return;
  for (int32_t k = 0; k < n; k++) work[map[k]] = v[k];
  memcpy(v, work, sizeof(*v) * (size_t)n);
}

void simplex_permuteint(int32_t n, const int32_t *map, int32_t *v, int32_t *work) {
  if (n <= 0) return;
  for (int32_t k = 0; k < n; k++) work[map[k]] = v[k];
  memcpy(v, work, sizeof(*v) * (size_t)n);
}

void simplex_freecompressmap(sysenv *sys, simplex_compressmap **pmap) {
  simplex_compressmap *map = *pmap;
  if (!map) return;
  SYSENV_FREE(sys, map->rowmap);
  SYSENV_FREE(sys, map->colmap);
  SYSENV_FREE(sys, map->remcol);
  SYSENV_FREE(sys, map->remrow);
  SYSENV_FREE(sys, map->remval);
  SYSENV_FREE(sys, map->savedrow);
  SYSENV_FREE(sys, map->savedblc);
  SYSENV_FREE(sys, map->savedbuc);
  SYSENV_FREE(sys, map->rowinv);
  SYSENV_FREE(sys, map->colinv);
  SYSENV_FREE(sys, map->iwork);
  SYSENV_FREE(sys, map->dwork);
  SYSENV_FREE(sys, map->abeg);
  SYSENV_FREE(sys, map->aend);
  SYSENV_FREE(sys, map->atbeg);
  SYSENV_FREE(sys, map->atend);
  SYSENV_FREE(sys, map->atsub);
  SYSENV_FREE(sys, map->atval);
  SYSENV_FREE(sys, map->atkeptend);
  SYSENV_FREE(sys, map);
  *pmap = nullptr;
}

namespace {

// Calls f(j, i, v) for every entry that leaves the matrix, column by column
// in ascending column order: with inplace, the entries of kept columns in
// dropped rows too; else only the entries of dropped columns.
template <class F>
void removedentries(const spmat *a, int32_t n, int32_t mk, int32_t nk, const int32_t *rowmap, const int32_t *colmap,
                    bool inplace, F f) {
  for (int32_t j = 0; j < n; j++) {
    const bool all = colmap[j] >= nk;
    if (!all && !inplace) continue;
    for (int64_t p = a->beg[j]; p < a->end[j]; p++)
      if (all || rowmap[a->sub[p]] >= mk) f(j, a->sub[p], a->val[p]);
  }
}

struct Arrays {
  double *cr, *c;
  int32_t *bkc;
  double *blc, *buc;
  int32_t *bkx;
  double *blx, *bux;
  int32_t *skc, *skx;
  double *xc, *xx, *y, *slc, *suc, *slx, *sux;
};

// Moves the R real and I integer arrays of one side by its map (back: by
// the map's inverse). The map keeps the positions that stay in their order
// at the front and puts the positions that leave at the back in reverse
// order, so the kept entries move in place, all arrays in one sweep, and
// only the entries that leave go through dw (R + I values per entry, the
// integers exactly as doubles). The sweep reads each kept entry before
// anything overwrites it: toward the front in ascending order, toward the
// back in descending order. pos: len ints of scratch.
template <int R, int I>
void permuteside(int32_t len, int32_t kept, const int32_t *map, bool back, double *const (&rv)[R],
                 int32_t *const (&iv)[I], int32_t *pos, double *dw) {
  const int32_t nd = len - kept;
  if (nd <= 0) return;
  // pos[q] for q < kept: the position of the q-th kept entry; pos[kept + t]:
  // the position of the t-th entry that leaves, both ascending.
  for (int32_t k = 0; k < len; k++) pos[map[k] < kept ? map[k] : kept + (len - 1 - map[k])] = k;
  const int32_t *drop = pos + kept;
  constexpr int32_t A = R + I;
  auto aside = [&](int32_t t, int32_t k) {
    for (int32_t r = 0; r < R; r++) dw[(int64_t)t * A + r] = rv[r][k];
    for (int32_t r = 0; r < I; r++) dw[(int64_t)t * A + R + r] = iv[r][k];
  };
  auto restore = [&](int32_t t, int32_t k) {
    for (int32_t r = 0; r < R; r++) rv[r][k] = dw[(int64_t)t * A + r];
    for (int32_t r = 0; r < I; r++) iv[r][k] = (int32_t)dw[(int64_t)t * A + R + r];
  };
  auto move = [&](int32_t to, int32_t from) {
    for (int32_t r = 0; r < R; r++) rv[r][to] = rv[r][from];
    for (int32_t r = 0; r < I; r++) iv[r][to] = iv[r][from];
  };
  // The kept entries before the first that leaves stay where they are.
  const int32_t first = drop[0];
  if (!back) {
    for (int32_t t = 0; t < nd; t++) aside(t, drop[t]);
    for (int32_t q = first; q < kept; q++) move(q, pos[q]);
    for (int32_t t = 0; t < nd; t++) restore(t, len - 1 - t);
  } else {
    for (int32_t t = 0; t < nd; t++) aside(t, len - 1 - t);
    for (int32_t q = kept - 1; q >= first; q--) move(pos[q], q);
    for (int32_t t = 0; t < nd; t++) restore(t, drop[t]);
  }
}

// Whether the n pointers are pairwise distinct.
template <class T>
bool distinct(T *const *v, int32_t n) {
  for (int32_t a = 0; a < n; a++)
    for (int32_t b = a + 1; b < n; b++)
      if (v[a] == v[b]) return false;
  return true;
}

// Moves the arrays of one side by its map (back: by its inverse): in one
// sweep where they are distinct, else one after the other by the
// permutation perm through iw and dw, each as often as it is named.
template <int R, int I>
void permutearrays(int32_t len, int32_t kept, const int32_t *map, const int32_t *perm, bool back,
                   double *const (&rv)[R], int32_t *const (&iv)[I], int32_t *iw, double *dw) {
  if (kept >= len) return;
  if (distinct(rv, R) && distinct(iv, I)) {
    permuteside(len, kept, map, back, rv, iv, iw, dw);
    return;
  }
  for (double *v : rv) simplex_permutereal(len, perm, v, dw);
  for (int32_t *v : iv) simplex_permuteint(len, perm, v, iw);
}

// Moves every row array by the row map and every column array by the
// column map (back: by their inverses). A side with nothing dropped keeps
// its order.
// iw: max(m, n) ints; dw: max(m, n) and 9 per dropped item doubles.
void permuteall(const Arrays &r, int32_t m, int32_t mk, int32_t n, int32_t nk, const int32_t *rmap,
                const int32_t *cmap, const int32_t *rinv, const int32_t *cinv, bool back, int32_t *iw, double *dw) {
  double *const rowreal[] = {r.cr, r.blc, r.buc, r.xc, r.y, r.slc, r.suc};
  int32_t *const rowint[] = {r.bkc, r.skc};
  double *const colreal[] = {r.c, r.blx, r.bux, r.xx, r.slx, r.sux};
  int32_t *const colint[] = {r.bkx, r.skx};
  permutearrays(m, mk, rmap, back ? rinv : rmap, back, rowreal, rowint, iw, dw);
  permutearrays(n, nk, cmap, back ? cinv : cmap, back, colreal, colint, iw, dw);
}

// Whether the columns can leave a and at with their storage kept: no row
// is dropped, at is laid out as a's transpose (every row run holds at least
// that row's entries of a) and every column of a lists its rows in ascending
// order. Then the compressed pair, and the pair put back, are entry for
// entry what rebuilding them gives; only the offsets differ. A pair the
// caller vouches for as a fresh copy and its transpose has both layouts by
// construction: only the sizes are checked. rowcount: m entries of scratch.
bool keepsstorage(const spmat *a, const spmat *at, int32_t m, int32_t n, int32_t mk, bool fresh, int32_t *rowcount) {
  if (mk != m || at->nvec != m || at->vlen != n || a->nvec != n || a->vlen != m || a->maxnvec < n) return false;
  if (fresh) return true;
  for (int32_t i = 0; i < m; i++) rowcount[i] = 0;
  for (int32_t j = 0; j < n; j++) {
    int32_t last = -1;
    for (int64_t p = a->beg[j]; p < a->end[j]; p++) {
      const int32_t i = a->sub[p];
      if (i <= last) return false;
      last = i;
      rowcount[i]++;
    }
  }
  for (int32_t i = 0; i < m; i++)
    if (at->end[i] - at->beg[i] < rowcount[i]) return false;
  return true;
}

// Appends to the rows of at the entries of the kept columns of a, in
// ascending column order, under their new numbers.
void fillrows(const spmat *a, spmat *at, const int32_t *colmap, int32_t nk) {
  for (int32_t j = 0; j < a->nvec; j++) {
    if (colmap[j] >= nk) continue;
    const int32_t s = colmap[j];
    for (int64_t p = a->beg[j]; p < a->end[j]; p++) {
      const int64_t q = at->end[a->sub[p]]++;
      at->sub[q] = s;
      at->val[q] = a->val[p];
    }
  }
}

// The removal that keeps the storage (method 1): the kept columns of a take
// their new places by their offsets alone and every row of at is refilled in
// place with its kept entries. The dropped columns stay where they were in
// a's storage, read from there through the saved offsets: no list of the
// removed entries is made. With fresh (a fresh copy and its transpose,
// each row in ascending column order), the rows are saved first, one after
// the other: the compressed row overwrites only their first entries and the
// rest of each row still holds its last ones, so the way back copies the
// overwritten parts back instead of refilling every row. 0 when memory ran
// out, with nothing changed.
int32_t removekeeping(sysenv *sys, simplex_compressmap *map, spmat *a, spmat *at, int32_t nk, bool fresh) {
  const int32_t m = map->mfull, n = map->nfull;
  const int32_t *colmap = map->colmap;
  const int32_t cn = n > 0 ? n : 1, cm = m > 0 ? m : 1;
  map->abeg = SYSENV_ALLOC(sys, int64_t, cn);
  map->aend = SYSENV_ALLOC(sys, int64_t, cn);
  map->atbeg = SYSENV_ALLOC(sys, int64_t, cm);
  map->atend = SYSENV_ALLOC(sys, int64_t, cm);
  if (!map->abeg || !map->aend || !map->atbeg || !map->atend) return 0;
  if (fresh) {
    int64_t total = 0;
    for (int32_t i = 0; i < m; i++) total += at->end[i] - at->beg[i];
    map->atsub = SYSENV_ALLOC(sys, int32_t, total > 0 ? total : 1);
    map->atval = SYSENV_ALLOC(sys, double, total > 0 ? total : 1);
    map->atkeptend = SYSENV_ALLOC(sys, int64_t, cm);
    if (!map->atsub || !map->atval || !map->atkeptend) return 0;
    int64_t q = 0;
    for (int32_t i = 0; i < m; i++) {
      const int64_t len = at->end[i] - at->beg[i];
      if (len <= 0) continue;
      memcpy(map->atsub + q, at->sub + at->beg[i], sizeof(int32_t) * (size_t)len);
      memcpy(map->atval + q, at->val + at->beg[i], sizeof(double) * (size_t)len);
      q += len;
    }
  }
  map->method = 1;
  for (int32_t j = 0; j < n; j++) {
    map->abeg[j] = a->beg[j];
    map->aend[j] = a->end[j];
  }
  map->nrem = 0;
  for (int32_t i = 0; i < m; i++) {
    map->atbeg[i] = at->beg[i];
    map->atend[i] = at->end[i];
    at->end[i] = at->beg[i];
  }
  map->atffree = at->ffree;
  fillrows(a, at, colmap, nk);
  at->vlen = nk;
  if (map->atkeptend)
    for (int32_t i = 0; i < m; i++) map->atkeptend[i] = at->end[i];
  for (int32_t j = 0; j < n; j++)
    if (colmap[j] < nk) {
      a->beg[colmap[j]] = map->abeg[j];
      a->end[colmap[j]] = map->aend[j];
    }
  a->nvec = nk;
  return 1;
}

// The way back of removekeeping: a's offsets as they were, and every row of
// at as transposing a lays it out: its saved part copied back when its rows
// still sit where the removal left them, else refilled in place from the
// saved offsets in one walk over all columns in ascending order. A null at
// is a row-wise copy the caller drops unread.
void restorekeeping(sysenv *sys, const simplex_compressmap *map, spmat *a, spmat *at) {
  const int32_t m = map->mfull, n = map->nfull;
  for (int32_t j = 0; j < n; j++) {
    a->beg[j] = map->abeg[j];
    a->end[j] = map->aend[j];
  }
  a->nvec = n;
  if (!at) return;
  // The saved parts serve only a row-wise copy whose rows still sit where
  // the removal left them.
  bool same = map->atsub != nullptr;
  for (int32_t i = 0; same && i < m; i++) same = at->beg[i] == map->atbeg[i] && at->end[i] == map->atkeptend[i];
  at->nvec = m;
  at->vlen = n;
  at->ffree = map->atffree;
  if (same) {
    int64_t q = 0;
    for (int32_t i = 0; i < m; i++) {
      const int64_t len = map->atkeptend[i] - map->atbeg[i];
      if (len > 0) {
        memcpy(at->sub + map->atbeg[i], map->atsub + q, sizeof(int32_t) * (size_t)len);
        memcpy(at->val + map->atbeg[i], map->atval + q, sizeof(double) * (size_t)len);
      }
      q += map->atend[i] - map->atbeg[i];
      at->end[i] = map->atend[i];
    }
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer build checks that nothing between the removal and here
    // wrote past a row's compressed part: the copy is then entry for entry
    // the transpose of a.
    for (int32_t i = 0; i < m; i++) at->end[i] = map->atbeg[i];
    for (int32_t j = 0; j < n; j++)
      for (int64_t p = a->beg[j]; p < a->end[j]; p++) {
        const int64_t r = at->end[a->sub[p]]++;
        SYSENV_ASSERT(sys, r < map->atend[a->sub[p]] && at->sub[r] == j && at->val[r] == a->val[p]);
      }
    for (int32_t i = 0; i < m; i++) SYSENV_ASSERT(sys, at->end[i] == map->atend[i]);
#else
    (void)sys;
#endif
    return;
  }
  for (int32_t i = 0; i < m; i++) at->beg[i] = at->end[i] = map->atbeg[i];
  for (int32_t j = 0; j < n; j++)
    for (int64_t p = a->beg[j]; p < a->end[j]; p++) {
      const int64_t q = at->end[a->sub[p]]++;
      at->sub[q] = j;
      at->val[q] = a->val[p];
    }
}

}  // namespace

int32_t simplex_compress(sysenv *sys, const simparam *par, int32_t *pm, int32_t *pn, bsimplex *bas, int32_t dropfixed,
                         int32_t dropfree, double *cr, double *c, double *cfix, spmat *a, spmat *at, spmat **acopy,
                         spmat **atcopy, int32_t *bkc, double *blc, double *buc, int32_t *bkx, double *blx,
                         double *bux, int32_t *skc, int32_t *skx, double *xc, double *xx, double *y, double *slc,
                         double *suc, double *slx, double *sux, simplex_compressmap **pmap) {
  *pmap = nullptr;
  const int32_t m = *pm, n = *pn;
  const bool copy = acopy && atcopy;
  const int32_t hot = par ? par->hotstart : 0;
  const bool fresh = par && par->freshpair;
  const int32_t big = m > n ? m : n;
  simplex_compressmap *map = SYSENV_CALLOC(sys, simplex_compressmap, 1);
  if (!map) return 1;
  map->mfull = m;
  map->nfull = n;
  map->method = 0;
  map->rowmap = SYSENV_ALLOC(sys, int32_t, m > 0 ? m : 1);
  map->colmap = SYSENV_ALLOC(sys, int32_t, n > 0 ? n : 1);
  if (!map->rowmap || !map->colmap) {
    simplex_freecompressmap(sys, &map);
    return 1;
  }
  int32_t mk = 0, nk = 0;
  for (int32_t i = 0; i < m; i++)
    if (!(dropfree && bkc[i] == LRX_BK_FR)) mk++;
  for (int32_t j = 0; j < n; j++)
    if (!(bkx[j] == LRX_BK_FX && !(!dropfixed && hot && skx[j] == LRX_SK_BAS))) nk++;
  {
    int32_t up = 0, down = m - 1;
    for (int32_t i = 0; i < m; i++) map->rowmap[i] = (dropfree && bkc[i] == LRX_BK_FR) ? down-- : up++;
    up = 0, down = n - 1;
    for (int32_t j = 0; j < n; j++)
      map->colmap[j] = (bkx[j] == LRX_BK_FX && !(!dropfixed && hot && skx[j] == LRX_SK_BAS)) ? down-- : up++;
  }
  if (!copy && mk == m && nk == n) {
    simplex_freecompressmap(sys, &map);
    return 0;
  }
  // Everything else that is needed, before anything changes.
  map->rowinv = SYSENV_ALLOC(sys, int32_t, m > 0 ? m : 1);
  map->colinv = SYSENV_ALLOC(sys, int32_t, n > 0 ? n : 1);
  map->iwork = SYSENV_ALLOC(sys, int32_t, big > 0 ? big : 1);
  // The moves of the arrays put 9 values of every dropped row, or 8 of
  // every dropped column, aside.
  const int64_t aside = 9 * (int64_t)(m - mk > n - nk ? m - mk : n - nk);
  map->dwork = SYSENV_ALLOC(sys, double, std::max<int64_t>(std::max<int64_t>(big, aside), 1));
  if (!map->rowinv || !map->colinv || !map->iwork || !map->dwork) {
    simplex_freecompressmap(sys, &map);
    return 1;
  }
  // The rows whose bounds change: distinct rows of the removed entries, in
  // order of first occurrence (marks in iwork). At most m of them: room for
  // m saves no pass over the matrix to count them.
  int32_t *mark = map->iwork;
  int32_t nsaved = 0;
  if (m > 0) {
    map->savedrow = SYSENV_ALLOC(sys, int32_t, m);
    map->savedblc = SYSENV_ALLOC(sys, double, m);
    map->savedbuc = SYSENV_ALLOC(sys, double, m);
    if (!map->savedrow || !map->savedblc || !map->savedbuc) {
      simplex_freecompressmap(sys, &map);
      return 1;
    }
  }
  spmat *ac = nullptr, *atc = nullptr;
  if (copy) {
    ac = spmat_extract(a, nk, mk, map->colmap, map->rowmap, 0);
    atc = ac ? spmat_extract(at, mk, nk, map->rowmap, map->colmap, 0) : nullptr;
    if (!ac || !atc) {
      spmat_free(&ac);
      simplex_freecompressmap(sys, &map);
      return 1;
    }
  } else if (keepsstorage(a, at, m, n, mk, fresh, map->iwork)) {
    // The last allocations; nothing has changed when they fail.
    if (!removekeeping(sys, map, a, at, nk, fresh)) {
      simplex_freecompressmap(sys, &map);
      return 1;
    }
  } else {
    // The last allocation: the removed-entry lists. spmat_compress fails
    // before it changes the matrices.
    if (!spmat_compress(sys, a, at, nk, mk, map->colmap, map->rowmap, &map->nrem, &map->remcol, &map->remrow,
                        &map->remval)) {
      simplex_freecompressmap(sys, &map);
      return 1;
    }
  }
  // From here on nothing can fail.
  nsaved = 0;
  for (int32_t i = 0; i < m; i++) mark[i] = 0;
  double s = 0.0;
  auto save = [&](int32_t i) {
    mark[i] = 1;
    map->savedrow[nsaved] = i;
    map->savedblc[nsaved] = blc[i];
    map->savedbuc[nsaved++] = buc[i];
  };
  auto adjust = [&](int32_t j, int32_t i, double v) {
    if (!mark[i]) save(i);
    if (bkx[j] == LRX_BK_FX) {
      const double x = blx[j];
      if (usimplex_haslower(bkc[i])) blc[i] -= v * x;
      if (usimplex_hasupper(bkc[i])) buc[i] -= v * x;
      if (hot) xc[i] -= v * x;
      s += cr[i] * (v * x);
    } else {
      c[j] += cr[i] * v;
    }
  };
  if (copy) {
    removedentries(a, n, mk, nk, map->rowmap, map->colmap, false, adjust);
  } else if (map->method == 1) {
    // Every dropped column is fixed: the same updates as adjust, in the same
    // order, with the column's value read once and the row's bound kinds
    // kept in its mark (1 met, 2 has a lower bound, 4 an upper one). The sum
    // runs in a local and the hot start is decided once, outside the loop.
    auto dropfixed = [&](auto hotstart) {
      double sum = s;
      for (int32_t j = 0; j < n; j++) {
        if (map->colmap[j] < nk) continue;
        const double x = blx[j];
        for (int64_t p = map->abeg[j]; p < map->aend[j]; p++) {
          const int32_t i = a->sub[p];
          const double vx = a->val[p] * x;
          if (!mark[i]) {
            save(i);
            mark[i] = 1 | (usimplex_haslower(bkc[i]) ? 2 : 0) | (usimplex_hasupper(bkc[i]) ? 4 : 0);
          }
          const int32_t kinds = mark[i];
          if (kinds & 2) blc[i] -= vx;
          if (kinds & 4) buc[i] -= vx;
          if constexpr (decltype(hotstart)::value) xc[i] -= vx;
          sum += cr[i] * vx;
        }
      }
      s = sum;
    };
    if (hot)
      dropfixed(std::true_type{});
    else
      dropfixed(std::false_type{});
  } else {
    for (int64_t k = 0; k < map->nrem; k++) adjust(map->remcol[k], map->remrow[k], map->remval[k]);
  }
  map->nsaved = nsaved;
  double t = 0.0;
  for (int32_t j = 0; j < n; j++)
    if (bkx[j] == LRX_BK_FX && map->colmap[j] >= nk) t += c[j] * blx[j];
  *cfix = t + (*cfix + s);
  const Arrays arr{cr, c, bkc, blc, buc, bkx, blx, bux, skc, skx, xc, xx, y, slc, suc, slx, sux};
  permuteall(arr, m, mk, n, nk, map->rowmap, map->colmap, nullptr, nullptr, false, map->iwork, map->dwork);
  if (bas) {
    SYSENV_ASSERT(sys, mk >= 0 && nk >= 0);
    bsimplex_remapbasis(bas, mk, n, nk, map->rowmap, map->colmap);
  }
  if (copy) {
    *acopy = ac;
    *atcopy = atc;
  }
  *pm = mk;
  *pn = nk;
  *pmap = map;
  return 0;
}

void simplex_uncompress(sysenv *sys, simstat *stat, int32_t primalasis, int32_t dualasis, double *cr, double *c,
                        double *cfix, spmat *a, spmat *at, spmat **acopy, spmat **atcopy, int32_t *bkc, double *blc,
                        double *buc, int32_t *bkx, double *blx, double *bux, int32_t solsta, int32_t *skc,
                        int32_t *skx, double *xc, double *xx, double *y, double *slc, double *suc, double *slx,
                        double *sux, bsimplex *bas, int32_t *pm, int32_t *pn, simplex_compressmap **pmap) {
  simplex_compressmap *map = *pmap;
  if (!map) return;
  const bool copy = acopy && atcopy;
  const int32_t mk = *pm, nk = *pn, m = map->mfull, n = map->nfull;
  if (map->method != 0 && map->method != 1)
    sysenv_fatalerror(sys, __FILE__, __LINE__, "simplex_uncompress key error\n");
  for (int32_t k = 0; k < m; k++) map->rowinv[map->rowmap[k]] = k;
  for (int32_t k = 0; k < n; k++) map->colinv[map->colmap[k]] = k;
  const Arrays arr{cr, c, bkc, blc, buc, bkx, blx, bux, skc, skx, xc, xx, y, slc, suc, slx, sux};
  permuteall(arr, m, mk, n, nk, map->rowmap, map->colmap, map->rowinv, map->colinv, true, map->iwork, map->dwork);
  if (bas) bsimplex_remapbasis(bas, m, nk, n, map->rowinv, map->colinv);
  // The entries whose adjustments are undone: the removed list (in place)
  // or the dropped columns of the untouched matrix (copy). A removal that
  // kept the storage reads its dropped columns from a's storage instead.
  auto walk = [&](auto f) {
    if (copy)
      removedentries(a, n, mk, nk, map->rowmap, map->colmap, false, f);
    else
      for (int64_t k = 0; k < map->nrem; k++) f(map->remcol[k], map->remrow[k], map->remval[k]);
  };
  // The bounds of every row met here come back from the saved copies just
  // below, so only the costs and the constant are undone entry by entry.
  double fix = *cfix;
  const double phi = solsta == LRX_SOL_STA_PRIM_INFEAS_CER || solsta == LRX_SOL_STA_DUAL_INFEAS_CER ? 0.0 : 1.0;
  const double phip = primalasis ? 1.0 : phi, phid = dualasis ? 1.0 : phi;
  auto atbound = [&](int32_t i) { return skc[i] == LRX_SK_LOW || skc[i] == LRX_SK_FIX || skc[i] == LRX_SK_UPR; };
  if (!copy && map->method == 1) {
    // Every dropped column is fixed: one walk undoes the constant and adds
    // the columns' part to the activities of the rows not at a bound (the
    // two sums do not meet, each runs in the order of the entries).
    for (int32_t j = 0; j < n; j++) {
      if (map->colmap[j] < nk) continue;
      const double x = blx[j];
      for (int64_t p = map->abeg[j]; p < map->aend[j]; p++) {
        const int32_t i = a->sub[p];
        const double v = a->val[p];
        fix -= cr[i] * v * x;
        if (!atbound(i)) xc[i] += (phip * v) * x;
      }
    }
  } else {
    walk([&](int32_t j, int32_t i, double v) {
      if (bkx[j] == LRX_BK_FX)
        fix -= cr[i] * v * blx[j];
      else
        c[j] -= cr[i] * v;
    });
  }
  *cfix = fix;
  for (int32_t k = 0; k < map->nsaved; k++) {
    blc[map->savedrow[k]] = map->savedblc[k];
    buc[map->savedrow[k]] = map->savedbuc[k];
  }
  for (int32_t j = 0; j < n; j++)
    if (bkx[j] == LRX_BK_FX && map->colmap[j] >= nk) *cfix -= c[j] * blx[j];
  if (!copy && map->method == 1)
    restorekeeping(sys, map, a, at);
  else if (!copy)
    spmat_uncompress(a, at, n, m, map->colinv, map->rowinv, map->nrem, map->remcol, map->remrow, map->remval);
  *pm = m;
  *pn = n;
  // The dropped fixed columns' part goes into the activities of the rows
  // not at a bound (above, for a removal that kept the storage); every row
  // met in the walk that is at a bound is then put there. The rows met are
  // the saved ones, and a row's last touch is always the bound, so what the
  // bound overwrites need not be summed.
  if (copy || map->method != 1)
    walk([&](int32_t j, int32_t i, double v) {
      if (!atbound(i) && bkx[j] == LRX_BK_FX && map->colmap[j] >= nk) xc[i] += (phip * v) * blx[j];
    });
  for (int32_t k = 0; k < map->nsaved; k++) {
    const int32_t i = map->savedrow[k];
    if (skc[i] == LRX_SK_LOW || skc[i] == LRX_SK_FIX) xc[i] = phip * blc[i];
    if (skc[i] == LRX_SK_UPR) xc[i] = phip * buc[i];
  }
  // The values of the dropped fixed columns come first, so that the
  // activity of a dropped free row includes them; their reduced costs come
  // last, with the duals of the dropped free rows in place.
  for (int32_t k = 0; k < n; k++) {
    if (bkx[k] != LRX_BK_FX || map->colmap[k] < nk) continue;
    skx[k] = LRX_SK_FIX;
    xx[k] = phip * blx[k];
  }
  for (int32_t k = 0; k < m; k++) {
    if (bkc[k] != LRX_BK_FR || map->rowmap[k] < mk) continue;
    skc[k] = LRX_SK_BAS;
    xc[k] = spmat_dotvec(at, k, xx);
    y[k] = -phid * cr[k];
    slc[k] = suc[k] = 0.0;
  }
  for (int32_t k = 0; k < n; k++) {
    if (bkx[k] != LRX_BK_FX || map->colmap[k] < nk) continue;
    const double t = phid * c[k] - spmat_dotvec(a, k, y);
    slx[k] = std::fmax(t, 0.0);
    sux[k] = -std::fmin(t, 0.0);
  }
  if (copy) {
    spmat_free(acopy);
    spmat_free(atcopy);
  }
  simplex_freecompressmap(sys, pmap);
  (void)stat;  // the restore allocates nothing: the outcome is always 0
}
