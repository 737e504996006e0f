// The core basis update of the LU factor and the refactorization advice.
#include "lu/luupdate.h"

#include <cmath>
#include <cstring>

#include "cpub/bigint.h"
#include "cpub/sysenv.h"
#include "lu/ludat.h"
#include "lu/lusto.h"

namespace {

enum : int32_t {
  SLOT_INITSYM = 13,
  SLOT_UPDU = 14,
  SLOT_PERM = 15,
  SLOT_NUMERIC = 34,
  SLOT_LCORE = 37,
  SLOT_UCORE = 38,
  SLOT_UNONTRI = 39,
  SLOT_UPDATE = 41
};

const double kDrop = 1e-14;

// A store failure of the update: the factor is gone; enlarging the store is
// worthwhile only while few updates were made.
void storefailure(ludat *lu) {
  lu->factormode = 0;
  lu->outofspace = lu->nupd <= 100 ? 1 : 0;
}

// Deletes the entry at row-file position e from both files, moving the last
// entry of its row and of its column into the holes.
void deleteentry(ludat *lu, int32_t i, int32_t e) {
  const int32_t j = lu->subj[e], c = lu->posc[e];
  const int32_t clast = lu->ufirc[j] + lu->uusec[j] - 1;
  if (c != clast) {
    lu->subi[c] = lu->subi[clast];
    lu->uvalc[c] = lu->uvalc[clast];
    lu->posr[c] = lu->posr[clast];
    lu->posc[lu->posr[c]] = c;
  }
  lu->uusec[j]--;
  const int32_t rlast = lu->ufirr[i] + lu->uuser[i] - 1;
  if (e != rlast) {
    lu->subj[e] = lu->subj[rlast];
    lu->uvalr[e] = lu->uvalr[rlast];
    lu->posc[e] = lu->posc[rlast];
    lu->posr[lu->posc[e]] = e;
  }
  lu->uuser[i]--;
  lu->nzu--;
}

struct options {
  bool full;         // the variant with the core search and the growth estimate
  const char *file;  // the entry point, for the fatal checks
  int32_t line;
};

int32_t core(ludat *lu, int32_t p, int32_t pnew, int32_t n, const int32_t *rowlist, int32_t *nz, double *x,
             int32_t *list, int64_t size1, int32_t *etaidx, int64_t size2, int32_t *work2, int64_t size3,
             double *work3, const options &opt) {
  sysenv *sys = lu->env;
  const double t0 = ludat_clock(lu);
  const int32_t m = lu->nrow, ncol = lu->ncol;
  sysenv_checkspace(sys, opt.file, opt.line, 2 * (uint64_t)m, (uint64_t)(size1 > 0 ? size1 : 0));
  sysenv_checkspace(sys, opt.file, opt.line, (uint64_t)m + 2 * (uint64_t)ncol, (uint64_t)(size2 > 0 ? size2 : 0));
  sysenv_checkspace(sys, opt.file, opt.line, 2 * (uint64_t)ncol, (uint64_t)(size3 > 0 ? size3 : 0));
  sysenv_assert(sys, opt.file, opt.line, lu->factormode == 3);
  sysenv_assert(sys, opt.file, opt.line, lu->lupds <= lu->mlu);
  sysenv_assert(sys, opt.file, opt.line, m == ncol);
  sysenv_assert(sys, opt.file, opt.line, p >= 0 && p < ncol && pnew >= 0 && pnew < ncol);
  const int32_t r = lu->invq[p];
  sysenv_assert(sys, opt.file, opt.line, n >= 1 && r < m && rowlist[0] == r && lu->q[r] == p);
  double *drow = work3, *etaval = work3 + ncol;

  // Small spike entries leave the list.
  ludat_charge(lu, SLOT_INITSYM, (uint64_t)*nz, t0);
  int32_t kept = 0;
  for (int32_t a = 0; a < *nz; a++) {
    const int32_t k = list[a];
    if (fabs(x[k]) <= kDrop)
      x[k] = 0.0;
    else
      list[kept++] = k;
  }
  *nz = kept;

  // The variant finds the core: the listed rows from which a row holding a
  // spike entry is reached (work2 marks: 1 listed, 2 core).
  double scale = 1.0;
  uint64_t corework = 0;
  int32_t ncore = 0;
  if (opt.full) {
    for (int32_t a = 0; a < n; a++) work2[rowlist[a]] = 1;
    // Reverse list order visits every row after the rows it reaches.
    for (int32_t a = n - 1; a >= 0; a--) {
      const int32_t k = rowlist[a];
      bool c = a == 0 || x[k] != 0.0;
      for (int32_t e = lu->ufirr[k], f = e + lu->uuser[k]; !c && e < f; e++) c = work2[lu->invq[lu->subj[e]]] == 2;
      corework += (uint64_t)lu->uuser[k];
      if (c) {
        work2[k] = 2;
        ncore++;
      }
    }
  }

  // Row r by column, eliminated against the listed rows in order.
  uint64_t rowwork = 0;
  for (int32_t e = lu->ufirr[r], f = e + lu->uuser[r]; e < f; e++) drow[lu->subj[e]] = lu->uvalr[e];
  double t = 0.0, u = 0.0, s = 0.0;
  int32_t neta = 0;
  const double tn = ludat_clock(lu);
  for (int32_t a = 1; a < n; a++) {
    const int32_t k = rowlist[a], c = lu->q[k];
    const double d = drow[c];
    drow[c] = 0.0;
    if (opt.full && work2[k] == 1) scale = fmax(scale, fabs(d));
    const double mu = d / lu->udiag[k];
    t = fmax(t, fabs(x[k]));
    if (fabs(mu) <= kDrop) continue;
    u = fmax(u, fabs(mu));
    etaidx[neta] = k;
    etaval[neta++] = -mu;
    s += x[k] * mu;
    for (int32_t e = lu->ufirr[k], f = e + lu->uuser[k]; e < f; e++) drow[lu->subj[e]] -= mu * lu->uvalr[e];
    rowwork += (uint64_t)lu->uuser[k];
  }
  ludat_charge(lu, SLOT_NUMERIC, rowwork, tn);
  drow[pnew] = 0.0;
  if (opt.full) {
    for (int32_t a = 0; a < n; a++) work2[rowlist[a]] = 0;
    if (ncore > 1) ludat_charge(lu, SLOT_UCORE, corework, tn);
  }

  const double g = x[r] - s;
  uint64_t updwork = rowwork;
  int32_t st = LU_OK;
  if (fabs(g) < lu->tolapiv * scale || fabs(g) <= u * lu->tol4 * scale * t) {
    for (int32_t a = 0; a < neta; a++) etaval[a] = 0.0;
    for (int32_t a = 0; a < *nz; a++) x[list[a]] = 0.0;
    bool grown = false;
    if (opt.full) grown = lu->etagrowth > 1e6;
    ludat_charge(lu, SLOT_UPDU, updwork, t0);
    ludat_charge(lu, SLOT_UPDATE, 0, t0);
    return grown ? LU_UPDNOSTORE : LU_UNSTABLE;
  }

  // Column p leaves U.
  const int32_t oldlen = lu->uusec[p];
  while (lu->uusec[p] > 0) {
    const int32_t c = lu->ufirc[p] + lu->uusec[p] - 1;
    deleteentry(lu, lu->subi[c], lu->posr[c]);
  }
  updwork += 6 * (uint64_t)oldlen;

  // The spike becomes column pnew.
  int32_t inserted = 0;
  for (int32_t a = 0; a < *nz; a++) {
    const int32_t k = list[a];
    const double v = x[k];
    x[k] = 0.0;
    if (st || k == r || !(fabs(v) > lu->tolzero)) continue;
    if (lu->uuser[k] == lu->uszer[k]) st = lusto_moverow(lu, k, lu->uuser[k] + 1);
    if (!st && lu->uusec[pnew] == lu->uszec[pnew]) st = lusto_movecol(lu, pnew, lu->uusec[pnew] + (*nz - a));
    if (st) continue;
    const int32_t e = lu->ufirr[k] + lu->uuser[k]++, c = lu->ufirc[pnew] + lu->uusec[pnew]++;
    lu->subj[e] = pnew;
    lu->uvalr[e] = v;
    lu->posc[e] = c;
    lu->subi[c] = k;
    lu->uvalc[c] = v;
    lu->posr[c] = e;
    lu->nzu++;
    inserted++;
  }
  if (st) {
    for (int32_t a = 0; a < neta; a++) etaval[a] = 0.0;
    storefailure(lu);
    ludat_charge(lu, SLOT_UPDU, updwork, t0);
    ludat_charge(lu, SLOT_UPDATE, 0, t0);
    return LU_UPDNOSTORE;
  }
  updwork += 6 * (uint64_t)inserted;
  lu->q[r] = pnew;
  lu->invq[pnew] = r;
  lu->udiag[r] = g;
  SYSENV_ASSERT(sys, lu->uendr <= lu->lbeg && lu->uendc <= lu->lbeg);

  // The eta at the bottom of the store.
  if (neta > 0) {
    const double te = ludat_clock(lu);
    if (lu->lupds >= lu->mlu) {
      st = LU_UPDNOSTORE;
    } else if (lu->lbeg < (int64_t)lu->uendr + neta || lu->lbeg < (int64_t)lu->uendc + neta) {
      st = lusto_compactrows(lu);
      if (!st && (lu->lbeg < (int64_t)lu->uendr + neta || lu->lbeg < (int64_t)lu->uendc + neta)) st = LU_NOSTORE;
    }
    if (st || lu->factormode != 3) {
      for (int32_t a = 0; a < neta; a++) etaval[a] = 0.0;
      storefailure(lu);
      ludat_charge(lu, SLOT_UPDU, updwork, t0);
      ludat_charge(lu, SLOT_UPDATE, 0, t0);
      return LU_UPDNOSTORE;
    }
    lu->nzl += neta;
    lu->etabeg[lu->lupds + 1] = lu->lbeg - neta;
    lu->etarow[lu->lupds] = r;
    lu->lbeg -= neta;
    lu->lupds++;
    for (int32_t a = 0; a < neta; a++) {
      lu->subj[lu->lbeg + a] = etaidx[a];
      lu->uvalr[lu->lbeg + a] = etaval[a];
      if (opt.full) lu->etagrowth = fmax(lu->etagrowth, fabs(etaval[a]));
      etaval[a] = 0.0;
    }
    updwork += (uint64_t)neta;
    ludat_charge(lu, SLOT_LCORE, (uint64_t)neta, te);
  }

  // Row r keeps only its pivot.
  const double tr = ludat_clock(lu);
  const uint64_t rlen = (uint64_t)lu->uuser[r];
  while (lu->uuser[r] > 0) deleteentry(lu, r, lu->ufirr[r]);
  ludat_charge(lu, SLOT_UNONTRI, rlen, tr);

  // Row r moves to the end of the pivot order.
  const double tp = ludat_clock(lu);
  if (lu->upermlast != r) {
    const int32_t f = lu->upermf[r], b = lu->upermb[r];
    if (b == m)
      lu->upermfirst = f;
    else
      lu->upermf[b] = f;
    lu->upermb[f] = b;
    lu->upermf[lu->upermlast] = r;
    lu->upermb[r] = lu->upermlast;
    lu->upermf[r] = m;
    lu->upermlast = r;
    // A current order list moves the same way: row r from its place to the
    // end. A search and a block move cost less than the walk of the whole
    // chain that a rebuild would need before the next solve. The search has
    // no early exit and the move is one block copy: both run at the speed of
    // the memory, not of a branch per entry.
    if (!lu->upermstale) {
      int32_t *order = lu->uorder, k = m;
      for (int32_t a = 0; a < m; a++) k = order[a] == r ? a : k;
      if (k < m) {
        std::memmove(order + k, order + k + 1, sizeof(int32_t) * (size_t)(m - 1 - k));
        order[m - 1] = r;
      } else {
        lu->upermstale = 1;
      }
    }
  }
  ludat_charge(lu, SLOT_PERM, 1, tp);
  ludat_charge(lu, SLOT_UPDU, updwork, t0);

  lu->nupd++;
  if (lu->lupds == lu->mlu)
    st = LU_UPDNOSTORE;
  else
    st = luupdate_refactorcheck(lu) ? LU_REFACTOR : LU_OK;
  bigint_adduint64(&lu->updwork, (uint64_t)lu->nzl + (uint64_t)lu->nzu);
  ludat_charge(lu, SLOT_UPDATE, 0, t0);
  return st;
}

}  // namespace

int32_t luupdate_refactorcheck(const ludat *lu) {
  if (lu->refacthreshold > 0) return lu->nupd >= lu->refacthreshold ? 1 : 0;
  if (lu->lupds <= 10) return 0;
  // Every update asks: the comparison is made in 128-bit integers, which
  // hold it exactly while the counters are plain values below 2^64, and in
  // big integers otherwise.
  {
    uint64_t upd = 0, w = 0;
    bool fits = bigint_touint64(&lu->updwork, &upd) != 0;
    __int128 f = 0;
    for (int32_t k = 0; k <= 12 && fits; k++) {
      fits = bigint_touint64(&lu->workstat[0].work[k], &w) != 0;
      f += (__int128)w;
    }
    if (fits) {
      const __int128 lhs = ((__int128)lu->nzl + lu->nzu) * (int32_t)(4 * lu->nupd - 4);
      const __int128 rhs = 4 * (__int128)upd + 6 * f;
      return lhs >= rhs ? 1 : 0;
    }
  }
  bigint f, lhs, rhs;
  bigint_zero(&f);
  for (int32_t k = 0; k <= 12; k++) bigint_add(&f, &lu->workstat[0].work[k]);
  bigint_setint64(&lhs, (int64_t)lu->nzl + lu->nzu);
  bigint_mulint32(&lhs, 4 * lu->nupd - 4);
  bigint_copy(&rhs, &lu->updwork);
  bigint_mulint32(&rhs, 4);
  bigint_mulint32(&f, 6);
  bigint_add(&rhs, &f);
  return bigint_compare(&lhs, &rhs) >= 0 ? 1 : 0;
}

int32_t luupdate_replace(ludat *lu, int32_t p, int32_t pnew, int32_t n, const int32_t *rowlist, int32_t *nz,
                         double *x, int32_t *list, int64_t size1, int32_t *etaidx, int64_t size2, int32_t *work2,
                         int64_t size3, double *work3) {
  return core(lu, p, pnew, n, rowlist, nz, x, list, size1, etaidx, size2, work2, size3, work3,
              options{false, __FILE__, __LINE__});
}

int32_t luupdate_replacefull(ludat *lu, int32_t p, int32_t pnew, int32_t n, const int32_t *rowlist, int32_t *nz,
                             double *x, int32_t *list, int64_t size1, int32_t *etaidx, int64_t size2,
                             int32_t *work2, int64_t size3, double *work3) {
  const int32_t m = lu->nrow, ncol = lu->ncol;
  int32_t *ownidx = nullptr, *own2 = nullptr;
  double *own3 = nullptr;
  if (!etaidx || size1 < 2 * (int64_t)m) {
    size1 = 2 * (int64_t)m;
    etaidx = ownidx = SYSENV_CALLOC(lu->env, int32_t, size1 > 0 ? size1 : 1);
  }
  if (!work2 || size2 < (int64_t)m + 2 * (int64_t)ncol) {
    size2 = (int64_t)m + 2 * (int64_t)ncol;
    work2 = own2 = SYSENV_CALLOC(lu->env, int32_t, size2 > 0 ? size2 : 1);
  }
  if (!work3 || size3 < 2 * (int64_t)ncol) {
    size3 = 2 * (int64_t)ncol;
    work3 = own3 = SYSENV_CALLOC(lu->env, double, size3 > 0 ? size3 : 1);
  }
  int32_t st;
  if (!etaidx || !work2 || !work3) {
    for (int32_t a = 0; a < *nz; a++) x[list[a]] = 0.0;
    st = LU_UPDNOSTORE;
  } else {
    st = core(lu, p, pnew, n, rowlist, nz, x, list, size1, etaidx, size2, work2, size3, work3,
              options{true, __FILE__, __LINE__});
  }
  if (ownidx) SYSENV_FREE(lu->env, ownidx);
  if (own2) SYSENV_FREE(lu->env, own2);
  if (own3) SYSENV_FREE(lu->env, own3);
  return st;
}
