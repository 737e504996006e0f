// Patterns of the set-up: the products A W, A U, A V under a choice of dense
// flags, the closure that makes a choice consistent, the pattern of the
// sparse normal-equation matrix and the factorization cost of a choice.
#include <cstring>

#include "cpub/bitvec.h"
#include "cpub/spmat.h"
#include "homo/ipfac.h"
#include "math/flopsum.h"
#include "math/mosm.h"
#include "math/spm32.h"
#include "misc/sort.h"
#include "order/symord.h"

int32_t ipfac_awpattern(sysenv *sys, int32_t m, int32_t count, const spm32 *X, const spmat *acol, const int32_t *fA,
                        const int32_t *fX, int32_t *counts, int64_t *starts, int32_t *rows) {
  if (count <= 0) return 0;
  int32_t *mark = SYSENV_CALLOC(sys, int32_t, bitvec_words(m));
  int32_t *list = rows ? nullptr : SYSENV_ALLOC(sys, int32_t, m);  // counting only
  if ((!mark || (!rows && !list)) && m > 0) {
    SYSENV_FREE(sys, mark);
    SYSENV_FREE(sys, list);
    return 1;
  }
  int64_t pos = 0;
  for (int32_t j = 0; j < count; ++j) {
    int32_t cnt = 0;
    int32_t *out = rows ? rows + pos : list;
    starts[j] = pos;
    if (!fX || fX[j] == 0) {
      const int32_t *members = spm32_getcolsub(X, j);
      int32_t nm = spm32_getcolnz(X, j);
      for (int32_t q = 0; q < nm; ++q) {
        int32_t a = members[q];
        if (fA && fA[a] != 0) continue;
        for (int64_t p = acol->beg[a]; p < acol->end[a]; ++p) {
          int32_t r = acol->sub[p];
          if (!bitvec_test(mark, r)) {
            mark[r >> 2] |= 1 << (r & 3);
            out[cnt++] = r;
          }
        }
      }
      bitvec_clearlist(cnt, mark, out);
    }
    counts[j] = cnt;
    pos += cnt;
  }
  SYSENV_FREE(sys, mark);
  SYSENV_FREE(sys, list);
  return 0;
}

// Rebuilds the row-wise lists of one product from its column lists and then
// the column lists from the rows, visited in roworder when given.
void ipfac_awrows(int32_t m, int32_t count, ipfac_aw *p, const int32_t *roworder) {
  if (m <= 0) return;
  memset(p->rowcnt, 0, sizeof(int32_t) * (size_t)m);
  for (int32_t j = 0; j < count; ++j)
    for (int32_t q = 0; q < p->colcnt[j]; ++q) p->rowcnt[p->colrow[p->colbeg[j] + q]]++;
  int64_t pos = 0;
  for (int32_t i = 0; i < m; ++i) {
    p->rowbeg[i] = pos;
    pos += p->rowcnt[i];
    p->rowcnt[i] = 0;
  }
  for (int32_t j = 0; j < count; ++j)
    for (int32_t q = 0; q < p->colcnt[j]; ++q) {
      int32_t r = p->colrow[p->colbeg[j] + q];
      p->rowcol[p->rowbeg[r] + p->rowcnt[r]++] = j;
    }
  for (int32_t j = 0; j < count; ++j) p->colcnt[j] = 0;
  for (int32_t t = 0; t < m; ++t) {
    int32_t r = roworder ? roworder[t] : t;
    for (int32_t q = 0; q < p->rowcnt[r]; ++q) {
      int32_t j = p->rowcol[p->rowbeg[r] + q];
      p->colrow[p->colbeg[j] + p->colcnt[j]++] = r;
    }
  }
}


int32_t ipfac_refreshaw(ipfac *F, const spm32 *W, const spm32 *U, const spm32 *V, const spmat *acol,
                        const int32_t *fA, const int32_t *fW, const int32_t *fP, const int32_t *roworder) {
  struct {
    const spm32 *X;
    int32_t count;
    ipfac_aw *p;
    const int32_t *f;
  } prods[3] = {{W, F->numwgroup, &F->aw, fW}, {U, F->numwpair, &F->au, fP}, {V, F->numwpair, &F->av, fP}};
  for (auto &d : prods) {
    if (d.count <= 0) continue;
    int32_t r = ipfac_awpattern(F->sys, F->numrow, d.count, d.X, acol, fA, d.f, d.p->colcnt, d.p->colbeg,
                                d.p->colrow);
    if (r != 0) return r;
    ipfac_awrows(F->numrow, d.count, d.p, roworder);
  }
  return 0;
}

int32_t ipfac_closedense(ipfac *F, const int32_t *diagmask, const int32_t *wlock, const spm32 *W, const spm32 *U,
                         const spm32 *V, const int32_t *classmap, int32_t *fA, int32_t *fW, int32_t *fP) {
  sysenv *sys = F->sys;
  const int32_t n = F->numcol, k = F->numwgroup, e = F->numwpair;
  // A column of A that a non-dense group uses is not dense.
  for (int32_t j = 0; j < k; ++j) {
    if (fW[j] != 0) continue;
    const int32_t *members = spm32_getcolsub(W, j);
    for (int32_t q = 0; q < spm32_getcolnz(W, j); ++q) fA[members[q]] = 0;
  }
  // A class is dense only as a whole, led by its representative.
  for (int32_t j = 0; j < n; ++j)
    if (fA[j] == 0 && classmap[j] != n) fA[classmap[j]] = 0;
  for (int32_t j = 0; j < n; ++j) {
    if (fA[j] == 0) continue;
    if (classmap[j] != n && fA[classmap[j]] == 0) {
      fA[j] = 0;
    } else if (diagmask && diagmask[j] == 0) {
      sysenv_fatalerror(sys, __FILE__, __LINE__, "j: %d adense: %d diag: %d", j, fA[j], diagmask[j]);
    }
  }
  // Groups sharing a column of A with a dense group become dense, unless locked.
  if (k > 0) {
    int32_t *stack = SYSENV_ALLOC(sys, int32_t, k);
    spm32 *Wt = stack ? spm32_create(sys, W->T, spm32_getnumrow(W), spm32_getnumcol(W), spm32_getnumnz(W)) : nullptr;
    if (!Wt) {
      SYSENV_FREE(sys, stack);
      return 1;
    }
    spm32_transpose(W, Wt);
    int32_t top = 0;
    for (int32_t j = 0; j < k; ++j) {
      if (fW[j] != 0) {
        SYSENV_ASSERT(sys, top < k);
        stack[top++] = j;
        fW[j] = 1;
      }
    }
    while (top > 0) {
      int32_t g = stack[--top];
      if (fW[g] != 1) continue;
      fW[g] = 2;
      const int32_t *members = spm32_getcolsub(W, g);
      for (int32_t q = 0; q < spm32_getcolnz(W, g); ++q) {
        int32_t a = members[q];
        const int32_t *users = spm32_getcolsub(Wt, a);
        for (int32_t u = 0; u < spm32_getcolnz(Wt, a); ++u) {
          int32_t h = users[u];
          if (fW[h] == 0 && (!wlock || wlock[h] < 1)) {
            SYSENV_ASSERT(sys, top < k);
            stack[top++] = h;
            fW[h] = 1;
          }
        }
      }
    }
    spm32_free(&Wt);
    SYSENV_FREE(sys, stack);
  }
  // A pair touching a dense column of A, directly or through a dense group, is dense.
  if (e > 0) {
    for (int32_t i = 0; i < e; ++i) fP[i] = 0;
    int32_t *bits = SYSENV_CALLOC(sys, int32_t, bitvec_words(n));
    if (!bits && n > 0) return 1;
    for (int32_t j = 0; j < n; ++j)
      if (fA[j] != 0) bits[j >> 2] |= 1 << (j & 3);
    for (int32_t g = 0; g < k; ++g)
      if (fW[g] != 0) bitvec_setlist(spm32_getcolnz(W, g), bits, spm32_getcolsub(W, g));
    for (int32_t i = 0; i < e; ++i) {
      const spm32 *X[2] = {U, V};
      for (const spm32 *x : X) {
        const int32_t *rows = spm32_getcolsub(x, i);
        for (int32_t q = 0; q < spm32_getcolnz(x, i) && fP[i] == 0; ++q)
          if (bitvec_test(bits, rows[q])) fP[i] = 1;
      }
    }
    SYSENV_FREE(sys, bits);
  }
  return 0;
}

namespace {

// Everything the pattern computation allocates, freed on every path.
struct schurwork {
  sysenv *sys;
  int32_t *pre = nullptr, *pos = nullptr, *key = nullptr;
  uint8_t *use = nullptr;  // [n] the columns of A that the product sweep reads
  int32_t *itemcnt = nullptr, *itemrow = nullptr, *rowcnt = nullptr, *rowitem = nullptr;
  int64_t *itembeg = nullptr, *rowbeg = nullptr;
  int32_t *xc[2][2] = {{nullptr, nullptr}, {nullptr, nullptr}};  // U/V: [pair][cnt, idx] by columns
  int64_t *xb[2] = {nullptr, nullptr};
  int32_t *xr[2][2] = {{nullptr, nullptr}, {nullptr, nullptr}};  // by rows
  int64_t *xrb[2] = {nullptr, nullptr};
  int32_t *work = nullptr;
  int32_t *flen = nullptr, *plen = nullptr, *pidx = nullptr, *fidx = nullptr;
  int64_t *fbeg = nullptr, *pbeg = nullptr;
  ~schurwork() {
    SYSENV_FREE(sys, pre);
    SYSENV_FREE(sys, pos);
    SYSENV_FREE(sys, key);
    SYSENV_FREE(sys, use);
    SYSENV_FREE(sys, itemcnt);
    SYSENV_FREE(sys, itemrow);
    SYSENV_FREE(sys, rowcnt);
    SYSENV_FREE(sys, rowitem);
    SYSENV_FREE(sys, itembeg);
    SYSENV_FREE(sys, rowbeg);
    for (int32_t t = 0; t < 2; ++t) {
      SYSENV_FREE(sys, xc[t][0]);
      SYSENV_FREE(sys, xc[t][1]);
      SYSENV_FREE(sys, xb[t]);
      SYSENV_FREE(sys, xr[t][0]);
      SYSENV_FREE(sys, xr[t][1]);
      SYSENV_FREE(sys, xrb[t]);
    }
    SYSENV_FREE(sys, work);
    SYSENV_FREE(sys, flen);
    SYSENV_FREE(sys, fbeg);
    SYSENV_FREE(sys, fidx);
    SYSENV_FREE(sys, plen);
    SYSENV_FREE(sys, pbeg);
    SYSENV_FREE(sys, pidx);
  }
};

// The pattern of the sparse normal-equation matrix over the included items:
// columns of A that are active and not flagged 1, groups with flag 0, every
// semidefinite block, and the U/V pairs. keyed orders the rows of the
// preorder by the number of items holding them (the set-up's form);
// otherwise by row number. timed books the phase timers 109 to 114.
int32_t schurpattern(ipfac *F, const int32_t *diagmask, const int32_t *fA, const int32_t *fW, const spmat *acol,
                     const spmat *arow, const mosm *B, const int64_t *browbeg, const int32_t *browcnt,
                     const int32_t *browblk, int32_t keyed, int64_t *count, bigint *flops, int64_t **pstarts,
                     int32_t **plengths, int32_t **pindices) {
  sysenv *sys = F->sys;
  const int32_t m = F->numrow, n = F->numcol, k = F->numwgroup, c = F->numbarvar, e = F->numwpair;
  auto incA = [&](int32_t j) { return (!diagmask || diagmask[j] != 0) && fA[j] != 1; };
  auto incW = [&](int32_t g) { return fW == nullptr || fW[g] == 0; };
  auto alen = [&](int32_t j) { return (int32_t)(acol->end[j] - acol->beg[j]); };
  auto blen = [&](int32_t b) { return B->colnument[b]; };
  double t0 = 0.0;

  flopsum form{flops};
  for (int32_t j = 0; j < n; ++j)
    if (incA(j)) form.add(alen(j), (int64_t)alen(j) + 1);
  for (int32_t g = 0; g < k; ++g)
    if (incW(g)) form.add(F->aw.colcnt[g], (int64_t)F->aw.colcnt[g] + 1);
  form.flush();

  // The longest item: the last of equally long columns of A; a group or a
  // block only when strictly longer.
  int32_t kind = -1, best = -1, len = -1;
  for (int32_t j = 0; j < n; ++j)
    if (incA(j) && alen(j) >= len) kind = 0, best = j, len = alen(j);
  for (int32_t g = 0; g < k; ++g)
    if (incW(g) && F->aw.colcnt[g] > len) kind = 1, best = g, len = F->aw.colcnt[g];
  for (int32_t b = 0; b < c; ++b)
    if (blen(b) > len) kind = 2, best = b, len = blen(b);

  if (len == m) {
    // One item covers every row: the matrix is dense.
    int64_t total = (int64_t)m * (m - 1) / 2;
    int64_t *starts = SYSENV_ALLOC(sys, int64_t, m);
    int32_t *lengths = SYSENV_ALLOC(sys, int32_t, m);
    int32_t *indices = SYSENV_ALLOC(sys, int32_t, total);
    if (!starts || !lengths || (total > 0 && !indices)) {
      SYSENV_FREE(sys, starts);
      SYSENV_FREE(sys, lengths);
      SYSENV_FREE(sys, indices);
      return 1;
    }
    int64_t p = 0;
    for (int32_t i = 0; i < m; ++i) {
      starts[i] = p;
      lengths[i] = m - 1 - i;
      for (int32_t j = i + 1; j < m; ++j) indices[p++] = j;
    }
    *count = total;
    *pstarts = starts;
    *plengths = lengths;
    *pindices = indices;
    return 0;
  }

  schurwork w;
  w.sys = sys;
  const int32_t na = n + k + c;
  w.pre = SYSENV_ALLOC(sys, int32_t, m);
  w.pos = SYSENV_ALLOC(sys, int32_t, m);
  w.key = SYSENV_ALLOC(sys, int32_t, 2 * (int64_t)m);
  w.itemcnt = SYSENV_CALLOC(sys, int32_t, na);
  w.itembeg = SYSENV_ALLOC(sys, int64_t, na);
  w.use = SYSENV_ALLOC(sys, uint8_t, n);
  if (!w.pre || !w.pos || !w.key || (na > 0 && (!w.itemcnt || !w.itembeg)) || (n > 0 && !w.use)) return 1;
  // A column whose same-pattern representative is included adds nothing to
  // the product's pattern: it keeps its room in the item lists (laid out for
  // every included column) but stays empty and out of the row lists, so that
  // the sweep reads the representative alone.
  const int32_t *cls = F->setupclass;
  for (int32_t j = 0; j < n; ++j) w.use[j] = incA(j) && !(cls && cls[j] != n && incA(cls[j]));

  // Preorder: the rows outside the longest item, then its rows.
  ipfac_timerstart(F, &t0);
  int32_t *inlong = w.pos;  // 1 for a row of the longest item (pos is filled later)
  memset(inlong, 0, sizeof(int32_t) * (size_t)m);
  if (kind == 0) {
    for (int64_t p = acol->beg[best]; p < acol->end[best]; ++p) inlong[acol->sub[p]] = 1;
  } else if (kind == 1) {
    for (int32_t q = 0; q < F->aw.colcnt[best]; ++q) inlong[F->aw.colrow[F->aw.colbeg[best] + q]] = 1;
  } else if (kind == 2) {
    for (int32_t q = 0; q < blen(best); ++q) inlong[B->entrysub[B->colbeg[best] + q]] = 1;
  }
  int32_t *order = w.key + m;
  for (int32_t i = 0; i < m; ++i) order[i] = i;
  if (keyed) {
    // Key of a row: the included items that hold it.
    int32_t *key = w.key;
    memset(key, 0, sizeof(int32_t) * (size_t)m);
    for (int32_t j = 0; j < n; ++j)
      if (incA(j))
        for (int64_t p = acol->beg[j]; p < acol->end[j]; ++p) key[acol->sub[p]]++;
    for (int32_t g = 0; g < k; ++g)
      if (incW(g))
        for (int32_t q = 0; q < F->aw.colcnt[g]; ++q) key[F->aw.colrow[F->aw.colbeg[g] + q]]++;
    if (c > 0)
      for (int32_t i = 0; i < m; ++i) key[i] += browcnt[i];
    sort_int32key(sys, m, key, order, 0, m, w.pre);
  }
  int32_t np = 0;
  for (int32_t t = 0; t < m; ++t)
    if (!inlong[order[t]]) w.pre[np++] = order[t];
  for (int32_t t = 0; t < m; ++t)
    if (inlong[order[t]]) w.pre[np++] = order[t];
  SYSENV_ASSERT(sys, np == m);
  for (int32_t t = 0; t < m; ++t) w.pos[w.pre[t]] = t;

  // The U/V pairs in preorder numbering, sorted: by rows, then by columns.
  const ipfac_aw *uv[2] = {&F->au, &F->av};
  if (e > 0) {
    for (int32_t t = 0; t < 2; ++t) {
      int64_t tot = 0;
      for (int32_t i = 0; i < e; ++i) tot += uv[t]->colcnt[i];
      w.xr[t][0] = SYSENV_ALLOC(sys, int32_t, m);
      w.xrb[t] = SYSENV_ALLOC(sys, int64_t, m);
      w.xr[t][1] = SYSENV_ALLOC(sys, int32_t, tot);
      w.xc[t][0] = SYSENV_ALLOC(sys, int32_t, e);
      w.xb[t] = SYSENV_ALLOC(sys, int64_t, e);
      w.xc[t][1] = SYSENV_ALLOC(sys, int32_t, tot);
      if (!w.xr[t][0] || !w.xrb[t] || !w.xc[t][0] || !w.xb[t] || (tot > 0 && (!w.xr[t][1] || !w.xc[t][1])))
        return 1;
      symord_transposemap(sys, m, e, uv[t]->colcnt, uv[t]->colbeg, uv[t]->colrow, w.pos, w.xr[t][0], w.xrb[t],
                          w.xr[t][1]);
      symord_transpose(sys, e, m, w.xr[t][0], w.xrb[t], w.xr[t][1], w.xc[t][0], w.xb[t], w.xc[t][1]);
    }
  }
  if (keyed) ipfac_timercount(F, 109, &t0);

  // Item lists in preorder positions and, in the same sweep over the rows,
  // their row-wise form: the items met at position t are the row's own list.
  ipfac_timerstart(F, &t0);
  for (int32_t j = 0; j < n; ++j) w.itemcnt[j] = incA(j) ? alen(j) : 0;
  for (int32_t g = 0; g < k; ++g) w.itemcnt[n + g] = incW(g) ? F->aw.colcnt[g] : 0;
  for (int32_t b = 0; b < c; ++b) w.itemcnt[n + k + b] = blen(b);
  int64_t total = 0;
  for (int32_t t = 0; t < na; ++t) {
    w.itembeg[t] = total;
    total += w.itemcnt[t];
    w.itemcnt[t] = 0;
  }
  w.itemrow = SYSENV_ALLOC(sys, int32_t, total);
  w.rowitem = SYSENV_ALLOC(sys, int32_t, total);
  w.rowcnt = SYSENV_ALLOC(sys, int32_t, m);
  w.rowbeg = SYSENV_ALLOC(sys, int64_t, m);
  if (!w.rowcnt || !w.rowbeg || (total > 0 && (!w.itemrow || !w.rowitem))) return 1;
  int64_t filled = 0;
  for (int32_t t = 0; t < m; ++t) {
    int32_t r = w.pre[t];
    w.rowbeg[t] = filled;
    auto add = [&](int32_t item) {
      w.itemrow[w.itembeg[item] + w.itemcnt[item]++] = t;
      w.rowitem[filled++] = item;
    };
    for (int64_t p = arow->beg[r]; p < arow->end[r]; ++p)
      if (w.use[arow->sub[p]]) add(arow->sub[p]);
    for (int32_t q = 0; q < (k > 0 ? F->aw.rowcnt[r] : 0); ++q) {
      int32_t g = F->aw.rowcol[F->aw.rowbeg[r] + q];
      if (incW(g)) add(n + g);
    }
    for (int32_t q = 0; q < (c > 0 ? browcnt[r] : 0); ++q) add(n + k + browblk[browbeg[r] + q]);
    w.rowcnt[t] = (int32_t)(filled - w.rowbeg[t]);
  }
  SYSENV_ASSERT(sys, filled <= total);
  if (keyed) ipfac_timercount(F, 110, &t0);
  // The row-wise form came with the item lists: nothing is left to transpose.
  ipfac_timerstart(F, &t0);
  if (keyed) ipfac_timercount(F, 111, &t0);

  // The product's pattern in preorder: for every row the later rows coupled with it.
  ipfac_timerstart(F, &t0);
  int64_t wsize = na + 2 * (int64_t)e + 2 * (int64_t)m;
  w.work = SYSENV_ALLOC(sys, int32_t, wsize);
  w.flen = SYSENV_ALLOC(sys, int32_t, m);
  w.fbeg = SYSENV_ALLOC(sys, int64_t, m);
  if (!w.work || !w.flen || !w.fbeg) return 1;
  symord_pat itc{w.itemcnt, w.itembeg, w.itemrow}, itr{w.rowcnt, w.rowbeg, w.rowitem};
  symord_pat xcol{w.xc[0][0], w.xb[0], w.xc[0][1]}, xrow{w.xr[0][0], w.xrb[0], w.xr[0][1]};
  symord_pat ycol{w.xc[1][0], w.xb[1], w.xc[1][1]}, yrow{w.xr[1][0], w.xrb[1], w.xr[1][1]};
  symord_normalcount(sys, 0, m, na, e, itc, itr, xcol, xrow, ycol, yrow, w.flen, 0, wsize, w.work);
  int64_t nz = 0;
  for (int32_t i = 0; i < m; ++i) nz += w.flen[i];
  if (keyed) ipfac_timercount(F, 112, &t0);
  ipfac_timerstart(F, &t0);
  w.fidx = SYSENV_ALLOC(sys, int32_t, nz);
  if (nz > 0 && !w.fidx) return 1;
  symord_normalfill(sys, 0, m, na, e, itc, itr, xcol, xrow, ycol, yrow, w.flen, w.fbeg, w.fidx, 0, wsize, w.work);
  if (keyed) ipfac_timercount(F, 113, &t0);

  // Back to row numbers, each row listing its larger neighbours increasingly.
  ipfac_timerstart(F, &t0);
  w.plen = SYSENV_ALLOC(sys, int32_t, m);
  w.pbeg = SYSENV_ALLOC(sys, int64_t, m);
  w.pidx = SYSENV_ALLOC(sys, int32_t, nz);
  int64_t *starts = SYSENV_ALLOC(sys, int64_t, m);
  int32_t *lengths = SYSENV_ALLOC(sys, int32_t, m);
  int32_t *indices = SYSENV_ALLOC(sys, int32_t, nz);
  if (!w.plen || !w.pbeg || !starts || !lengths || (nz > 0 && (!w.pidx || !indices))) {
    SYSENV_FREE(sys, starts);
    SYSENV_FREE(sys, lengths);
    SYSENV_FREE(sys, indices);
    return 1;
  }
  symord_permute(sys, m, w.flen, w.fbeg, w.fidx, w.pre, w.plen, w.pbeg, w.pidx);
  symord_transpose(sys, m, m, w.plen, w.pbeg, w.pidx, lengths, starts, indices);
  if (keyed) ipfac_timercount(F, 114, &t0);
  *count = nz;
  *pstarts = starts;
  *plengths = lengths;
  *pindices = indices;
  return 0;
}

}  // namespace

int32_t ipfac_symbschur(ipfac *F, const int32_t *diagmask, const int32_t *fA, const int32_t *fW, const spm32 *W,
                        const spmat *acol, const spmat *arow, const mosm *B, const int64_t *browbeg,
                        const int32_t *browcnt, const int32_t *browblk, int64_t *count, bigint *flops,
                        int64_t **starts, int32_t **lengths, int32_t **indices) {
  (void)W;
  *count = 0;
  bigint_zero(flops);
  *starts = nullptr;
  *lengths = nullptr;
  *indices = nullptr;
  if (F->numrow < 1) return 0;
  double t0 = 0.0;
  ipfac_timerstart(F, &t0);
  int32_t r = schurpattern(F, diagmask, fA, fW, acol, arow, B, browbeg, browcnt, browblk, 0, count, flops, starts,
                           lengths, indices);
  ipfac_timercount(F, 108, &t0);
  return r;
}

int32_t ipfac_symbolicschur(ipfac *F, const int32_t *diagmask, const spm32 *W, const spm32 *U, const spm32 *V,
                            const spmat *acol, const spmat *arow, const mosm *B, const int64_t *browbeg,
                            const int32_t *browcnt, const int32_t *browblk, const int32_t *fA, const int32_t *fW,
                            const int32_t *fP, int64_t *count, bigint *flops, int64_t **starts, int32_t **lengths,
                            int32_t **indices) {
  double t0 = 0.0;
  ipfac_timerstart(F, &t0);
  *count = 0;
  bigint_zero(flops);
  *starts = nullptr;
  *lengths = nullptr;
  *indices = nullptr;
  int32_t r = ipfac_refreshaw(F, W, U, V, acol, fA, fW, fP, nullptr);
  if (r != 0 || F->numrow < 1) return r;
  r = schurpattern(F, diagmask, fA, fW, acol, arow, B, browbeg, browcnt, browblk, 1, count, flops, starts, lengths,
                   indices);
  ipfac_timercount(F, 108, &t0);
  return r;
}

int32_t ipfac_estimatecost(ipfac *F, const spm32 *W, const spm32 *U, const spm32 *V, const spmat *acol,
                           const int32_t *fA, const int32_t *fW, const int32_t *fP, const int64_t *starts,
                           const int32_t *lengths, const int32_t *indices, const int32_t *perm, int64_t *nz,
                           bigint *flops) {
  sysenv *sys = F->sys;
  const int32_t m = F->numrow, n = F->numcol, k = F->numwgroup;
  *nz = 0;
  bigint_zero(flops);
  int32_t r = ipfac_refreshaw(F, W, U, V, acol, fA, fW, fP, nullptr);
  if (r != 0) return r;
  // The dense items become extra nodes 0 .. nd-1 ahead of the pattern's rows.
  int32_t nd = 0;
  int64_t total = 0;
  for (int32_t j = 0; j < n; ++j)
    if (fA[j] == 1) nd++, total += acol->end[j] - acol->beg[j];
  for (int32_t g = 0; g < k; ++g)
    if (fW[g] > 0) nd++, total += F->aw.colcnt[g];
  for (int32_t i = 0; i < m; ++i) total += lengths[i];
  const int32_t N = m + nd;
  int32_t *alen = SYSENV_ALLOC(sys, int32_t, N);
  int64_t *abeg = SYSENV_ALLOC(sys, int64_t, N);
  int32_t *aidx = SYSENV_ALLOC(sys, int32_t, total);
  int32_t *Q = SYSENV_ALLOC(sys, int32_t, N);
  int32_t *work = SYSENV_ALLOC(sys, int32_t, 7 * (int64_t)N);
  if ((N > 0 && (!alen || !abeg || !Q || !work)) || (total > 0 && !aidx)) {
    r = 1;
  } else {
    int64_t p = 0;
    int32_t t = 0;
    for (int32_t j = 0; j < n; ++j) {
      if (fA[j] != 1) continue;
      abeg[t] = p;
      for (int64_t q = acol->beg[j]; q < acol->end[j]; ++q) aidx[p++] = nd + acol->sub[q];
      alen[t] = (int32_t)(p - abeg[t]);
      t++;
    }
    for (int32_t g = 0; g < k; ++g) {
      if (fW[g] <= 0) continue;
      abeg[t] = p;
      for (int32_t q = 0; q < F->aw.colcnt[g]; ++q) aidx[p++] = nd + F->aw.colrow[F->aw.colbeg[g] + q];
      alen[t] = (int32_t)(p - abeg[t]);
      t++;
    }
    SYSENV_ASSERT(sys, t == nd);
    for (int32_t i = 0; i < m; ++i) {
      abeg[nd + i] = p;
      alen[nd + i] = lengths[i];
      for (int32_t q = 0; q < lengths[i]; ++q) {
        int32_t j = indices[starts[i] + q];
        SYSENV_ASSERT(sys, j > i);
        aidx[p++] = nd + j;
      }
    }
    SYSENV_ASSERT(sys, p == total);
    // The pattern's rows in the given order, the dense items last.
    for (int32_t i = 0; i < m; ++i) Q[nd + perm[i]] = i;
    for (int32_t d = 0; d < nd; ++d) Q[d] = m + d;
    int64_t offdiag = 0;
    if (symord_analyze(sys, N, alen, abeg, aidx, Q, nullptr, &offdiag, flops, 0, 7 * (int64_t)N, work) != 0) {
      r = 1;
    } else {
      // Column counts by position follow the parent array and the postorder.
      const int32_t *colcount = work + 2 * (int64_t)N;
      int64_t nzl = 0;
      for (int32_t j = 0; j < N; ++j) nzl += colcount[j] + 1;
      // The trailing block of the dense items counts as a full triangle.
      for (int32_t j = m; j < N; ++j) {
        int32_t tt = N - j, cc = colcount[j] + 1;
        SYSENV_ASSERT(sys, cc <= tt);
        nzl += tt - cc;
        bigint_submulint32(flops, cc, cc);
        bigint_addmulint32(flops, tt, tt);
      }
      *nz = nzl;
    }
  }
  SYSENV_FREE(sys, alen);
  SYSENV_FREE(sys, abeg);
  SYSENV_FREE(sys, aidx);
  SYSENV_FREE(sys, Q);
  SYSENV_FREE(sys, work);
  return r;
}
