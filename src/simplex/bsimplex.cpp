// The basis manager.
#include "simplex/bsimplex.h"

#include <cmath>

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lu/lucond.h"
#include "lu/ludat.h"
#include "lu/lufac.h"
#include "lyrax.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"

namespace {

// Keeps a basis list, its LU factor and a copy of the structural basis columns in step, so that a
// factor can be reused while list and matrix are unchanged. bsimplex_factor grows the manager if
// needed, reconciles the list with the status keys through bsimplex_setbasis and lets
// bsimplex_verify compare the copy with A. bsimplex_update renews that copy or invalidates the
// factor. Saved basic values are stored by basis position, so they mean something only beside the
// list they were saved with.
bool isslack(int32_t k, int32_t numcon) { return k >= 0 && k < numcon; }
// An unfilled position holds numcon + numvar, which fails both tests: with numcon 3 and numvar 4,
// item 7 gives 7 - 3 = 4, not below 4.
bool isvariable(int32_t k, int32_t numcon, int32_t numvar) { return k >= numcon && k - numcon < numvar; }

void freecopy(bsimplex *bs) {
  if (bs->colidx) SYSENV_FREE(bs->env, bs->colidx);
  if (bs->colval) SYSENV_FREE(bs->env, bs->colval);
  bs->colidx = nullptr;
  bs->colval = nullptr;
  bs->colcap = 0;
}

}  // namespace

bsimplex *bsimplex_create(sysenv *env, const simparam *par, int32_t m) {
  bsimplex *bs = SYSENV_CALLOC(env, bsimplex, 1);
  if (!bs) return nullptr;
  bs->env = env;
  bs->nbasis = 0;
  ludat_create(env, m, m, &bs->lu);
  bs->basis = m > 0 ? SYSENV_CALLOC(env, int32_t, m) : nullptr;
  bs->colbeg = SYSENV_CALLOC(env, int32_t, (int64_t)m + 1);
  bs->xb = m > 0 ? SYSENV_CALLOC(env, double, m) : nullptr;
  bs->worklimit = 100000;
  bs->xbsaved = 0;
  bs->xbstate = 2;
  // Allocation failures are collected in this one test. For m = 0 a null basis and xb are
  // expected, while colbeg still needs its one element.
  if (bs->lu && bs->colbeg && (m == 0 || (bs->basis && bs->xb))) {
    bs->maxdim = m;
    ludat_settol(bs->lu, 2, par->lutolrelpiv, nullptr);
    if (par->timing) ludat_settiming(bs->lu, 1);
    return bs;
  }
  bsimplex_destroy(&bs);
  return nullptr;
}

void bsimplex_destroy(bsimplex **pbs) {
  if (!pbs || !*pbs) return;
  bsimplex *bs = *pbs;
  sysenv *env = bs->env;
  if (bs->basis) SYSENV_FREE(env, bs->basis);
  if (bs->colbeg) SYSENV_FREE(env, bs->colbeg);
  freecopy(bs);
  if (bs->xb) SYSENV_FREE(env, bs->xb);
  usimplex_freescalememo(env, &bs->scalememo);
  ludat_destroy(&bs->lu);
  SYSENV_FREE(env, bs);
  *pbs = nullptr;
}

// Grows the manager, decides whether saved values survive a change of dimension, matches the list
// with the keys, then verifies the factor. A failed early step does not return at once, so the
// output pointers are still set.
int32_t bsimplex_factor(int32_t deblev, int32_t timing, bsimplex *bs, int32_t lu_verify, int32_t allowdemote,
                        int32_t newdim, int32_t numcon, int32_t numvar, const spmat *a, int32_t *cstat,
                        int32_t *vstat, int32_t *bnumcon, int32_t **basis, ludat **lu, int64_t iworklen,
                        int32_t *iwork, int64_t dworklen, double *dwork) {
  sysenv *env = bs->env;
  sysenv_checkspace(env, __FILE__, __LINE__, (uint64_t)numcon + (uint64_t)numvar,
                    (uint64_t)(iworklen > 0 ? iworklen : 0));
  int32_t status = 0, keep = bs->xbsaved;
  if (numcon > bs->maxdim) {
    if (newdim < numcon) newdim = numcon;
    int32_t *nbas = nullptr, *ncolbeg = nullptr;
    ludat *nlu = nullptr;
    // The values must be resized while maxdim is still the old one, because bsimplex_resizexb
    // takes it as the present length of xb.
    bool ok = bsimplex_resizexb(bs, newdim) == 0;
    if (ok) {
      nbas = SYSENV_CALLOC(env, int32_t, newdim);
      ncolbeg = SYSENV_CALLOC(env, int32_t, (int64_t)newdim + 1);
      ok = nbas && ncolbeg && ludat_create(env, newdim, newdim, &nlu) == 0;
    }
    if (ok) ok = ludat_setnumrow(nlu, numcon) == 0 && ludat_setnumcol(nlu, numcon) == 0;
    if (ok && timing) ludat_settiming(nlu, 1);
    // The replacements are complete before the old ones are released, so a failure leaves the old
    // list, offsets and LU object in place.
    if (!ok) {
      ludat_destroy(&nlu);
      if (nbas) SYSENV_FREE(env, nbas);
      if (ncolbeg) SYSENV_FREE(env, ncolbeg);
      status = 1;
    } else {
      // The new LU object keeps the settings of the old one.
      ludat_settol(nlu, 2, bs->lu->tolrpiv, nullptr);
      bs->maxdim = newdim;
      for (int32_t i = 0; i < bs->nbasis; i++) nbas[i] = bs->basis[i];
      if (bs->basis) SYSENV_FREE(env, bs->basis);
      SYSENV_FREE(env, bs->colbeg);
      bs->basis = nbas;
      bs->colbeg = ncolbeg;
      ludat_destroy(&bs->lu);
      bs->lu = nlu;
    }
  }
  bool restorecase = false;
  if (!status && bs->nbasis != numcon) {
    // Saved values can survive added rows only if each new row has a basic slack: with nbasis 3
    // and numcon 5, cstat[3] and cstat[4] must both be basic.
    if (keep == 1 && bs->nbasis < numcon) {
      restorecase = true;
      if (deblev > 0) sysenv_printf(env, "Basis dim is larger: %d numcon: %d\n", bs->nbasis, numcon);
      bool added = true;
      if (cstat)
        for (int32_t k = bs->nbasis; k < numcon; k++)
          if (cstat[k] != LRX_SK_BAS) added = false;
      if (!added) {
        keep = 0;
      } else {
        // The stored items were numbered with the old row count, so the check needs it as the
        // boundary between slacks and variables. The null count makes it a pure comparison, and
        // level 1 never refactorizes.
        const int32_t old = bs->nbasis;
        int32_t s = 0;
        const bool match =
            bsimplex_setbasis(env, &s, bs, old, numvar, allowdemote, nullptr, a, cstat, vstat, iworklen, iwork,
                              dworklen, dwork) == 0;
        keep = match && bsimplex_verify(env, deblev, &s, bs, old, numvar, 1, a, cstat, vstat, iworklen, iwork,
                                        dworklen, dwork)
                   ? 1
                   : 0;
      }
    } else {
      keep = 0;
    }
    // With nbasis at 0 the comparison in bsimplex_setbasis fails, which forces a new list for the
    // new row count.
    if (ludat_setnumrow(bs->lu, numcon) || ludat_setnumcol(bs->lu, numcon))
      status = 23;
    else
      bs->nbasis = 0;
  }
  // Without the caller's count the list is still built: a local one stands in.
  int32_t owncount = 0;
  int32_t *count = bnumcon ? bnumcon : &owncount;
  *count = 0;
  const int32_t mismatch = bsimplex_setbasis(env, &status, bs, numcon, numvar, allowdemote, count, a, cstat, vstat,
                                             iworklen, iwork, dworklen, dwork);
  // A mismatch means the saved values belong to another list. After added rows it is expected, and
  // the check against the old row count has already decided.
  if (keep == 1 && !restorecase && mismatch) keep = 0;
  // A manager that could not grow to numcon has nothing to verify.
  const int32_t luisok = numcon <= bs->maxdim ? bsimplex_verify(env, deblev, &status, bs, numcon, numvar, lu_verify,
                                                                a, cstat, vstat, iworklen, iwork, dworklen, dwork)
                                              : 0;
  if (deblev > 0) sysenv_printf(env, "luisok : %d ", luisok);
  if (basis) *basis = bs->basis;
  if (lu) *lu = bs->lu;
  if (deblev > 0) {
    sysenv_printf(env, "r: %d numcon: %d", status, numcon);
    if (bnumcon) sysenv_printf(env, "bnumcon: %d", *bnumcon);
    sysenv_printf(env, "\n");
  }
  if (keep == 0) bsimplex_discardxb(bs);
  return status;
}

// Returns 0 if the list agrees with the keys, else 1, and then rebuilds the list when bnumcon is
// given. The first comparison runs from list to keys, so surplus basic keys need the later scan.
int32_t bsimplex_setbasis(sysenv *env, int32_t *status, bsimplex *bs, int32_t numcon, int32_t numvar,
                          int32_t allowdemote, int32_t *bnumcon, const spmat *, int32_t *cstat, int32_t *vstat,
                          int64_t iworklen, int32_t *iwork, int64_t, double *) {
  if (numcon <= 0 || !cstat || (numvar != 0 && !vstat)) return 0;
  bool match = bs->nbasis == numcon;
  for (int32_t i = 0; match && i < numcon; i++) {
    const int32_t k = bs->basis[i];
    if (isslack(k, numcon))
      match = cstat[k] == LRX_SK_BAS;
    else if (isvariable(k, numcon, numvar))
      match = vstat[k - numcon] == LRX_SK_BAS;
    else
      match = false;
  }
  if (match) {
    if (!bnumcon) return 0;
    *bnumcon = bs->nbasis;
    if (bs->nbasis == 0) return 0;
    sysenv_checkspace(env, __FILE__, __LINE__, (uint64_t)numcon + (uint64_t)numvar,
                      (uint64_t)(iworklen > 0 ? iworklen : 0));
    // The marks rely on iwork being zero on entry and are cleared through the same list below.
    for (int32_t i = 0; i < numcon; i++) iwork[bs->basis[i]] = 1;
    if (*status == 0) {
      bool stop = false;
      for (int32_t k = 0; k < numcon + numvar && !stop; k++) {
        int32_t *key = k < numcon ? &cstat[k] : &vstat[k - numcon];
        // A matching list is full, so an unmarked basic key is surplus. With numcon 2, list {0, 3}
        // and basic items 0, 3 and 4, item 4 is demoted through vstat[2] or ends the scan with
        // status 20.
        if (*key != LRX_SK_BAS || iwork[k]) continue;
        if (allowdemote) {
          *key = LRX_SK_SUPBAS;
        } else {
          *status = 20;
          stop = true;
        }
      }
    }
    for (int32_t i = 0; i < numcon; i++) iwork[bs->basis[i]] = 0;
    return 0;
  }
  if (!bnumcon) return 1;
  sysenv_checkspace(env, __FILE__, __LINE__, (uint64_t)numcon + (uint64_t)numvar,
                    (uint64_t)(iworklen > 0 ? iworklen : 0));
  *bnumcon = 0;
  int32_t count = 0;
  if (*status == 0) {
    bool stop = false;
    for (int32_t k = 0; k < numcon + numvar && !stop; k++) {
      int32_t *key = k < numcon ? &cstat[k] : &vstat[k - numcon];
      if (*key != LRX_SK_BAS) continue;
      // The limit is the length of the array, not numcon, so bnumcon can report more basic items
      // than there are rows.
      if (count < bs->maxdim) {
        bs->basis[count++] = k;
        (*bnumcon)++;
      } else if (allowdemote) {
        *key = LRX_SK_SUPBAS;
      } else {
        *status = 20;
        stop = true;
      }
    }
  }
  // Positions the keys did not fill hold no valid item, so that nothing
  // left from an earlier list is taken for a basic column.
  for (int32_t i = count; i < numcon && i < bs->maxdim; i++) bs->basis[i] = numcon + numvar;
  // With numcon 5, three basic keys give nbasis 3 and leave positions 3 and 4 invalid; seven, if
  // maxdim allows them, give nbasis 5.
  bs->nbasis = count < numcon ? count : numcon;
  ludat_invalidate(bs->lu);
  return 1;
}

// Returns 1 only if the existing factor can be kept. A successful refactorization also returns 0,
// so its outcome must be read from status.
int32_t bsimplex_verify(sysenv *env, int32_t deblev, int32_t *status, bsimplex *bs, int32_t numcon, int32_t numvar,
                        int32_t lu_verify, const spmat *a, const int32_t *, const int32_t *, int64_t iworklen,
                        int32_t *iwork, int64_t dworklen, double *dwork) {
  if (deblev > 0) sysenv_printf(env, "%s(%d): lu_verify: %d deblev: %d\n", __FILE__, __LINE__, lu_verify, deblev);
  if (!bs->lu || lu_verify <= 0) return 0;
  sysenv_checkspace(env, __FILE__, __LINE__, (uint64_t)numcon, (uint64_t)(iworklen > 0 ? iworklen : 0));
  sysenv_checkspace(env, __FILE__, __LINE__, (uint64_t)numcon, (uint64_t)(dworklen > 0 ? dworklen : 0));
  bool check = ludat_isfactored(bs->lu) != 0;
  if (deblev > 0) sysenv_printf(env, "First LU check: %d numcon: %d\n", check ? 1 : 0, numcon);
  if (bs->colbeg && numcon > 0) {
    for (int32_t i = 0; i < numcon && check; i++) {
      const int32_t k = bs->basis[i];
      if (isslack(k, numcon)) continue;
      if (!isvariable(k, numcon, numvar)) {
        check = false;
        continue;
      }
      const int32_t j = k - numcon, b = bs->colbeg[i], e = bs->colbeg[i + 1];
      // The copied column is spread over dwork by row, with iwork marking the rows present, so the
      // entry order in A does not matter. Values are compared exactly: a 2 that became 3 in A
      // fails the check.
      for (int32_t p = b; p < e; p++) {
        iwork[bs->colidx[p]] = 1;
        dwork[bs->colidx[p]] = bs->colval[p];
      }
      int32_t len;
      spmat_getveclen(a, j, &len);
      check = len == e - b;
      for (int64_t p = a->beg[j]; check && p < a->end[j]; p++) {
        const int32_t r = a->sub[p];
        check = r >= 0 && r < numcon && iwork[r] && dwork[r] == a->val[p];
      }
      // The marks are removed after a mismatch too, because iwork must be zero for the next
      // column. dwork may keep old values, being read only where a mark is set.
      for (int32_t p = b; p < e; p++) iwork[bs->colidx[p]] = 0;
    }
  }
  if (deblev > 0) sysenv_printf(env, "Second LU check: %d lu_verify: %d\n", check ? 1 : 0, lu_verify);
  if (check) return 1;
  ludat_invalidate(bs->lu);
  if (lu_verify <= 1) return 0;
  // The factorization writes its work before it reads it: the caller's
  // arrays serve where long enough, and nothing here reads them afterwards.
  *status = usimplex_factorbasis(env, numcon, numvar, a, bs->basis, bs->lu, iworklen, iwork, dworklen, dwork);
  int32_t rank = 0;
  lufac_getrank(bs->lu, &rank);
  if (deblev > 0) sysenv_printf(env, "done. r: %d rank: %d (numcon: %d)\n", *status, rank, numcon);
  // Only a factor of sufficient rank is recorded; the copy taken here is what the next
  // verification compares with A.
  if (*status == 0 && rank == bs->nbasis) {
    *status = bsimplex_update(deblev, bs, numcon, a, 1);
  } else {
    // Running out of memory is no statement about the basis: it stays 1.
    ludat_invalidate(bs->lu);
    if (*status != 1) *status = 26;
  }
  return 0;
}

// Measures the structural columns first and copies them second, so the arrays are allocated at
// most once.
int32_t bsimplex_update(int32_t deblev, bsimplex *bs, int32_t numcon, const spmat *a, int32_t luisok) {
  SYSENV_ASSERT(bs ? bs->env : nullptr, bs != nullptr);
  sysenv *env = bs->env;
  SYSENV_ASSERT(env, numcon <= bs->maxdim);
  if (deblev > 0) sysenv_printf(env, "%s(%d): Update basis luisok: %d\n", __FILE__, __LINE__, luisok);
  bs->nbasis = numcon;
  if (luisok && bs->colbeg) {
    const int32_t numvar = a ? a->nvec : 0;
    int64_t s = 0;
    for (int32_t i = 0; i < numcon; i++) {
      const int32_t k = bs->basis[i];
      if (isvariable(k, numcon, numvar)) {
        int32_t len;
        spmat_getveclen(a, k - numcon, &len);
        s += len;
      }
    }
    if (s > bs->colcap) {
      freecopy(bs);
      // A fifth more than needed absorbs small growth: 100 entries give a capacity of 121. The
      // offsets are 32-bit, hence the limit below.
      const int64_t cap = s + s / 5 + 1;
      bs->colidx = cap <= INT32_MAX ? SYSENV_ALLOC(env, int32_t, cap) : nullptr;
      bs->colval = cap <= INT32_MAX ? SYSENV_ALLOC(env, double, cap) : nullptr;
      if (!bs->colidx || !bs->colval) {
        // The copy is gone: its capacity with it, so that nothing is
        // written through the empty arrays later.
        freecopy(bs);
        return 1;
      }
      bs->colcap = (int32_t)cap;
    }
    bs->colbeg[0] = 0;
    // A slack takes no room, so its two offsets are equal: a slack, a column of three entries and
    // another slack give colbeg 0, 0, 3, 3.
    for (int32_t i = 0; i < numcon; i++) {
      const int32_t k = bs->basis[i];
      int32_t at = bs->colbeg[i];
      if (isvariable(k, numcon, numvar)) {
        const int32_t j = k - numcon;
        for (int64_t p = a->beg[j]; p < a->end[j]; p++, at++) {
          bs->colidx[at] = a->sub[p];
          bs->colval[at] = a->val[p];
        }
      }
      bs->colbeg[i + 1] = at;
    }
    return 0;
  }
  SYSENV_ASSERT(env, bs->lu != nullptr);
  if (!luisok) ludat_invalidate(bs->lu);
  return 0;
}

// Renumbers the items in place through maps from old to new index, where a negative entry means
// removed. A list that does not cover numcon rows is dropped instead.
int32_t bsimplex_remapbasis(bsimplex *bs, int32_t numcon, int32_t numvar, int32_t newnumvar, const int32_t *rowmap,
                            const int32_t *colmap) {
  if (numcon != bs->nbasis) {
    bs->nbasis = 0;
    return 0;
  }
  // This item is invalid for the new dimensions. With numcon 3 and newnumvar 4, old item 6 is
  // variable 3: colmap[3] = 1 gives 4, colmap[3] = -1 gives 7.
  const int32_t invalid = numcon + newnumvar;
  for (int32_t i = 0; i < numcon; i++) {
    const int32_t k = bs->basis[i];
    if (k < numcon) {
      bs->basis[i] = k < 0 || rowmap[k] < 0 || rowmap[k] >= numcon ? invalid : rowmap[k];
    } else {
      bs->basis[i] = k >= numcon + numvar || colmap[k - numcon] < 0 ? invalid : numcon + colmap[k - numcon];
    }
  }
  return 0;
}

// Values are stored by position, not by item, so the list must keep its order until
// bsimplex_restorexb. Each position must hold a valid item, since xx is indexed unchecked.
void bsimplex_savexb(bsimplex *bs, int32_t state, int32_t numcon, const double *xc, const double *xx) {
  if (!bs || !bs->xb) return;
  bs->xbsaved = 1;
  bs->xbstate = state;
  for (int32_t i = 0; i < numcon; i++) {
    const int32_t k = bs->basis[i];
    bs->xb[i] = k < numcon ? xc[k] : xx[k - numcon];
  }
}

int32_t bsimplex_restorexb(sysenv *env, bsimplex *bs, int32_t numcon, int32_t numvar, double *xc, double *xx) {
  if (!bs) return 0;
  if (!bs->xbsaved || !bs->xb) {
    bsimplex_discardxb(bs);
    return 0;
  }
  for (int32_t i = 0; i < numcon; i++) {
    const int32_t k = bs->basis[i];
    if (k < numcon) {
      xc[k] = bs->xb[i];
    } else {
      // The invalid item numcon + numvar fails here, before xx is indexed with it.
      SYSENV_ASSERT(env, k < numcon + numvar);
      xx[k - numcon] = bs->xb[i];
    }
  }
  return 1;
}

void bsimplex_discardxb(bsimplex *bs) {
  if (bs) bs->xbsaved = 0;
}

// Saved values are kept for the first nbasis positions and later ones become 1.0; without saved
// values the array is replaced by a zeroed one. A failed allocation returns 1 with xb null.
int32_t bsimplex_resizexb(bsimplex *bs, int32_t dim) {
  sysenv *env = bs->env;
  if (bs->xbsaved && bs->xb && bs->maxdim >= dim) {
    for (int32_t i = bs->nbasis; i < dim; i++) bs->xb[i] = 1.0;
    return 0;
  }
  if (bs->xbsaved && bs->xb) {
    double *n = SYSENV_ALLOC(env, double, dim);
    if (!n) {
      // Without room for the values they are lost: discard them.
      SYSENV_FREE(env, bs->xb);
      bs->xb = nullptr;
      bs->xbsaved = 0;
      return 1;
    }
    for (int32_t i = 0; i < dim; i++) n[i] = i < bs->nbasis ? bs->xb[i] : 1.0;
    SYSENV_FREE(env, bs->xb);
    bs->xb = n;
    return 0;
  }
  bs->xbsaved = 0;
  if (bs->xb) SYSENV_FREE(env, bs->xb);
  bs->xb = nullptr;
  if (dim <= 0) return 0;
  bs->xb = SYSENV_CALLOC(env, double, dim);
  return bs->xb ? 0 : 1;
}

int32_t bsimplex_getnumbasis(const bsimplex *bs) { return bs->nbasis; }
// The manager keeps ownership. bsimplex_factor may replace this array and the LU object when it
// grows, so pointers fetched earlier must then be fetched again.
int32_t *bsimplex_getbasis(bsimplex *bs) { return bs->basis; }
ludat *bsimplex_getlu(bsimplex *bs) { return bs->lu; }

// Both estimates use the same 3m doubles in turn: with m = 4, dwork[0..3] is the vector and
// dwork[4..11] the work space.
int32_t bsimplex_basiscond(sysenv *env, ludat *lu, int32_t m, const int32_t *basis, const spmat *a, double *nrm,
                           double *nrminv, int64_t dworklen, double *dwork) {
  sysenv_checkspace(env, __FILE__, __LINE__, 3 * (uint64_t)(m > 0 ? m : 0), (uint64_t)(dworklen > 0 ? dworklen : 0));
  const int32_t st = bsimplex_invnormest(lu, nrminv, dwork, 2 * (int64_t)m, dwork + m);
  if (st) return st;
  return bsimplex_normest(env, m, a, basis, nrm, dwork, 2 * (int64_t)m, dwork + m);
}

int32_t bsimplex_invnormest(ludat *lu, double *nrminv, double *x, int64_t worklen, double *work) {
  if (ludat_getnumrow(lu) == 0 && ludat_getnumcol(lu) == 0) {
    *nrminv = 1.0;
    return 0;
  }
  *nrminv = -1.0;
  const int32_t st = lucond(lu, nrminv, x, worklen, work);
  if (st == LU_CONDSTOP) return 34;
  SYSENV_ASSERT(lu->env, st == 0);
  return 0;
}

// Hager's one-norm estimator: each pass forms y = Bx and uses the signs of y to pick the most
// promising column. As x has one-norm 1, est is a lower bound. For columns (2, 0) and (1, 3), x =
// (0.5, 0.5) gives y = (1.5, 1.5) and est 3; the second column is picked next and gives 4, the
// exact norm.
int32_t bsimplex_normest(sysenv *env, int32_t m, const spmat *a, const int32_t *basis, double *nrm, double *y,
                         int64_t worklen, double *w) {
  if (m == 0) {
    *nrm = 0.0;
    return 0;
  }
  SYSENV_ASSERT(env, worklen >= 2 * (int64_t)m);
  const int32_t numvar = a ? a->nvec : 0;
  double *x = w, *s = w + m;
  for (int32_t i = 0; i < m; i++) {
    s[i] = 0.0;
    x[i] = 1.0 / m;
  }
  double prev = 0.0, est = 0.0;
  for (int32_t it = 0; it < 5; it++) {
    for (int32_t i = 0; i < m; i++) y[i] = 0.0;
    for (int32_t j = 0; j < m; j++) {
      const int32_t k = basis[j];
      if (isslack(k, m))
        y[k] -= x[j];
      else if (isvariable(k, m, numvar))
        spmat_axpyvec(a, k - m, y, x[j]);
    }
    sysenv_scanmemory(env, __FILE__, __LINE__, 1);
    est = 0.0;
    bool changed = false;
    for (int32_t i = 0; i < m; i++) {
      est += fabs(y[i]);
      const double sg = y[i] < 0.0 ? -1.0 : (y[i] > 0.0 ? 1.0 : 0.0);
      if (sg != s[i]) changed = true;
      s[i] = sg;
    }
    // The estimate must rise, and unchanged signs would pick the same column again. In the example
    // they are (1, 1) both times, which ends the second pass.
    if (prev >= est || !changed) break;
    for (int32_t j = 0; j < m; j++) {
      const int32_t k = basis[j];
      if (isslack(k, m))
        x[j] = -s[k];
      else if (isvariable(k, m, numvar))
        x[j] = spmat_dotvec(a, k - m, s);
      else
        x[j] = 0.0;
    }
    int32_t h = 0;
    for (int32_t j = 1; j < m; j++)
      if (fabs(x[j]) > fabs(x[h])) h = j;
    // No column promises more than the present estimate. The first pass is exempt because its x is
    // spread over the columns.
    if (est >= fabs(x[h]) && it != 0) break;
    for (int32_t j = 0; j < m; j++) x[j] = 0.0;
    x[h] = 1.0;
    prev = est;
  }
  *nrm = est;
  return 0;
}

// Refactorizes lu with a list built from the keys, so lu afterwards belongs to the items in
// ascending order, which need not be the manager's order. Returns 1 either way; a singular basis
// shows through the assertions.
int32_t bsimplex_checknonsingular(const char *file, int32_t line, sysenv *env, int32_t check, int32_t numcon,
                                  int32_t numvar, const spmat *a, const int32_t *cstat, const int32_t *vstat,
                                  ludat *lu) {
  if (!check) return 1;
  sysenv_printf(env, "*** %s(%d) *** Is basis non singular.\n", file, line);
  int32_t *list = SYSENV_ALLOC(env, int32_t, numcon > 0 ? numcon : 1);
  SYSENV_ASSERT(env, list != nullptr);
  int32_t count = 0;
  for (int32_t k = 0; k < numcon + numvar; k++) {
    const int32_t key = k < numcon ? cstat[k] : vstat[k - numcon];
    if (key != LRX_SK_BAS) continue;
    SYSENV_ASSERT(env, count < numcon);
    list[count++] = k;
  }
  SYSENV_ASSERT(env, count == numcon);
  ludat_invalidate(lu);
  const int32_t r = usimplex_factorbasis(env, numcon, numvar, a, list, lu, 0, nullptr, 0, nullptr);
  int32_t rank = 0;
  lufac_getrank(lu, &rank);
  sysenv_printf(env, "r: %d  rank: %d\n", r, rank);
  SYSENV_ASSERT(env, r == 0 && rank == numcon);
  SYSENV_FREE(env, list);
  return 1;
}

// Takes nbasis as the row count, so the labels hold only for a full list: with nbasis 3, item 4
// prints as xx[1].
void bsimplex_printbasis(const bsimplex *bs) {
  for (int32_t i = 0; i < bs->nbasis; i++) {
    const int32_t k = bs->basis[i];
    if (k < bs->nbasis)
      sysenv_printf(bs->env, "basis[%d]: xc[%d]\n", i, k);
    else
      sysenv_printf(bs->env, "basis[%d]: xx[%d]\n", i, k - bs->nbasis);
  }
}
