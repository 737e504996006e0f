// Basis head helpers of basis identification.
#include "pivot/pivlpext.h"

// Keeps an LU factorization in step with a basis described by purifhead records, and uses it to
// repair the basis and polish solutions. Factoring loads the records and repeats with larger
// storage after a shortage; if the rank falls short, refactoring puts artificials on the positions
// without a pivot and makes the variables removed there superbasic. The refinement routines need a
// finished factorization: they form a residual from the matrix itself and add the solved
// correction to xb or y. Where iinv and inew are given, they restrict the work to the leading dim
// positions. The indexed heap and the basis writer stand apart.
void pivlpext_swaphead(int32_t a, int32_t b, purifhead *head) {
  const purifhead t = head[a];
  head[a] = head[b];
  head[b] = t;
}

#include <algorithm>
#include <cstdio>
#include <climits>
#include <cmath>

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lu/lubslv.h"
#include "lu/ludat.h"
#include "lu/lufac.h"
#include "lu/lufslv.h"
#include "lyrax.h"
#include "misc/iheap.h"

namespace {

// Entries the load stores (the sizing of the storage before a retry).
int64_t countload(int32_t count, int32_t dim, const int32_t *iinv, const int32_t *inew, const spmat *acol,
                  int32_t loadart, const purifhead *head) {
  // The tests below have to stay the same as those in load, because pivlpext_factor sizes the
  // storage from this count.
  int64_t e = 0;
  const int32_t cols = iinv ? dim : count;
  for (int32_t k = 0; k < cols; k++) {
    const purifhead &h = head[iinv ? iinv[k] : k];
    if (h.kind == PURIF_VAR) {
      if (!iinv) {
        e += acol->end[h.index] - acol->beg[h.index];
      } else {
        for (int64_t p = acol->beg[h.index]; p < acol->end[h.index]; p++)
          if (inew[acol->sub[p]] < dim) e++;
      }
    } else if (h.kind == PURIF_CON || loadart) {
      if (!iinv || inew[h.index] < dim) e++;
    }
  }
  return e;
}

int32_t load(sysenv *sys, int32_t count, int32_t dim, const int32_t *iinv, const int32_t *inew, const spmat *acol,
             int32_t loadart, const purifhead *head, ludat *lu) {
  // Without iinv, count may be smaller than dim, as in pivlpext_completebasis; columns count ..
  // dim - 1 then stay empty and can get no pivot.
  const int32_t cols = iinv ? dim : count;
  for (int32_t k = 0; k < cols; k++) {
    const purifhead &h = head[iinv ? iinv[k] : k];
    int32_t st = 0;
    if (h.kind == PURIF_VAR) {
      const int64_t b = acol->beg[h.index];
      const int32_t len = (int32_t)(acol->end[h.index] - b);
      if (iinv) {
        st = lufac_addcolumnmapped(lu, k, len, acol->val + b, acol->sub + b, dim, inew);
      } else {
        for (int32_t t = 0; t < len && !st; t++) st = lufac_addentry(lu, acol->sub[b + t], k, acol->val[b + t]);
      }
    } else if (h.kind == PURIF_CON || loadart) {
      const int32_t r = iinv ? inew[h.index] : h.index;
      // A constraint enters with -1 and an artificial with +1, which matches A*xx - xc +
      // artificials = 0. The residuals and pivlpext_writebasis rely on the same signs, so they
      // must change together. Without loadart the column of an artificial stays empty.
      if (!iinv || r < dim) st = lufac_addentry(lu, r, k, h.kind == PURIF_CON ? -1.0 : 1.0);
    }
    // A bad index ends the process, while any other status, such as LU_NOSTORE, leaves a partial
    // load that pivlpext_factor resets before it tries again.
    if (st == LU_BADINDEX) sysenv_fatalerror(sys, __FILE__, __LINE__, "An index error occurred ");
    if (st) return st;
  }
  return 0;
}

}  // namespace

// Makes at most eight passes of reset, load and factor, with shortages in the load and in the
// factorization counted together in c. Any other status returns at once, including LU_UNSTABLE,
// which the callers in this module accept as success.
int32_t pivlpext_factor(sysenv *sys, int32_t count, int32_t dim, const int32_t *iinv, const int32_t *inew,
                        const spmat *acol, int32_t loadart, const purifhead *head, ludat *lu, int64_t isize,
                        int32_t *iwork, int64_t dsize, double *dwork) {
  int32_t st = ludat_setnumcol(lu, dim);
  if (!st) st = ludat_setnumrow(lu, dim);
  if (st) return st;
  bool resize = false;
  for (int32_t c = 0;;) {
    if (resize || ludat_isoutofspace(lu)) {
      const int64_t e = countload(count, dim, iinv, inew, acol, loadart, head);
      // Requests at least twice the present capacity until the int32 limit is reached. With e =
      // 1000, a capacity of 4000 and count = 300 the candidates are 3000, 8000 and 1500, so 8000
      // is requested.
      const int64_t cap = std::min<int64_t>(
          INT32_MAX, std::max({3 * e, 2 * (int64_t)ludat_getcapacity(lu), 5 * (int64_t)count}));
      st = ludat_resize(__FILE__, __LINE__, lu, (int32_t)cap);
      if (st) return st;
    }
    st = lufac_reset(lu);
    if (st) return st;
    st = load(sys, count, dim, iinv, inew, acol, loadart, head, lu);
    if (st == LU_NOSTORE) {
      resize = true;
      if (++c < 8) continue;
      return st;
    }
    if (st) return st;
    // Runs on the second pass only, and only once the load of that pass has fitted.
    if (c == 1) lufac_estimatefill(lu);
    st = lufac_factor(lu, isize, iwork, dsize, dwork);
    if (st == LU_NOSTORE || st == LU_SOURCEFULL) {
      resize = true;
      if (++c < 8) continue;
    }
    return st;
  }
}

// Returns the number of positions that received an artificial, and also 0 when lufac_finalize
// fails, so the caller has to ask ludat_isfactored to tell the cases apart. head, the status keys
// and the values change only after finalizing has succeeded.
int32_t pivlpext_insertart(sysenv *sys, int32_t print, ludat *lu, int32_t count, int32_t dim, int32_t n,
                           const int32_t *iinv, const int32_t *, int32_t flag, purifhead *head, int32_t *oskc,
                           int32_t *oskx, double *xc, double *xx, double *xb, double *yb, int64_t isize,
                           int32_t *iwork) {
  (void)count;
  sysenv_checkspace(sys, __FILE__, __LINE__, 2 * (uint64_t)dim, (uint64_t)std::max<int64_t>(isize, 0));
  if (lufac_finalize(lu, iwork, 1.0) != 0) {
    SYSENV_ASSERT(sys, !ludat_isfactored(lu));
    return 0;
  }
  SYSENV_ASSERT(sys, ludat_isfactored(lu));
  int32_t inserted = 0;
  for (int32_t k = 0; k < dim; k++) {
    // An entry equal to dim means that the position keeps its record; otherwise it is the row
    // whose artificial comes in. With dim = 4 and iwork = 4 4 0 4, position 2 takes the artificial
    // of row 0; with iinv = 7 3 5 1, that is record 5 taking the artificial of row 7.
    const int32_t w = iwork[k];
    if (w == dim) continue;
    SYSENV_ASSERT(sys, w >= 0 && w < dim);
    const int32_t p = iinv ? iinv[k] : k, row = iinv ? iinv[w] : w;
    // Record and value are copied before they are overwritten below: the leaving variable stays at
    // its last basic value, while the artificial enters at zero.
    const purifhead h = head[p];
    const double v = xb ? xb[p] : 0.0;
    if (h.kind == PURIF_CON) {
      if (oskc) oskc[h.index] = LRX_SK_SUPBAS;
      if (xc && xb) xc[h.index] = v;
      if (print) sysenv_printf(sys, "Removing xc[%d] from the basis\n", h.index);
    } else if (h.kind == PURIF_VAR) {
      SYSENV_ASSERT(sys, h.index < n);
      if (oskx) oskx[h.index] = LRX_SK_SUPBAS;
      if (xx && xb) xx[h.index] = v;
      if (print) {
        if (iinv)
          sysenv_printf(sys, "Removing xx[%d] from the basis (%d). iinv defined.\n", h.index, p);
        else
          sysenv_printf(sys, "Removing xx[%d] from the basis\n", h.index);
      }
    } else if (iinv && h.index == row) {
      // Exchanging an artificial for the one of the same row would leave the basis as it was, so
      // no progress would be possible.
      sysenv_fatalerror(sys, __FILE__, __LINE__, "Replacing an artificial variable with an artificial variable. %d",
                        h.index);
    } else if (!iinv && h.index == p) {
      sysenv_fatalerror(sys, __FILE__, __LINE__, "Replacing an artificial variable");
    }
    head[p] = {PURIF_ART, row};
    if (xb) xb[p] = 0.0;
    if (flag && yb) yb[p] = 0.0;
    inserted++;
  }
  return inserted;
}

// A storage shortage that outlasts all passes of pivlpext_factor lands in the default case and is
// reported as 10.
int32_t pivlpext_lustatus(int32_t code) {
  switch (code) {
    case LU_OK:
    case LU_UNSTABLE: return 0;
    case LU_NOMEMORY: return 1;
    case LU_STOP: return 6;
    default: return 10;
  }
}

// Factors with artificials loaded and, when the rank is below dim, lets pivlpext_insertart
// complete the basis. Returns 0 as soon as the factorization is usable; *nart describes the last
// try only.
int32_t pivlpext_refactor(sysenv *sys, int32_t print, int32_t count, int32_t dim, int32_t n, const int32_t *iinv,
                          const int32_t *inew, const spmat *acol, purifhead *head, int32_t *oskc, int32_t *oskx,
                          double *xc, double *xx, double *xb, double *yb, int32_t flag, ludat *lu, int32_t *nart,
                          int64_t isize, int32_t *iwork, int64_t dsize, double *dwork) {
  int32_t status = 0, maxtries = 1;
  for (int32_t tries = 0; tries < maxtries; tries++) {
    if (nart) *nart = 0;
    int32_t r = pivlpext_factor(sys, count, dim, iinv, inew, acol, 1, head, lu, isize, iwork, dsize, dwork);
    if (r == LU_UNSTABLE) r = LU_OK;
    if (r == LU_OK) {
      int32_t rank = dim;
      lufac_getrank(lu, &rank);
      if (rank < dim) {
        const int32_t k = pivlpext_insertart(sys, print, lu, count, dim, n, iinv, inew, flag, head, oskc, oskx, xc,
                                             xx, xb, yb, isize, iwork);
        if (nart) *nart = k;
        if (k && print) sysenv_printf(sys, "Inserted %d artificials into the basis.\n", k);
      }
      if (ludat_isfactored(lu)) return status;
      // A second try is granted only when factoring reported success but left no usable
      // factorization. An error status on the first try ends the loop with its translated code.
      if (tries == 0)
        maxtries = 2;
      else
        status = 10;
      if (print)
        sysenv_printf(sys, "Not factored. try: %d maxtry: %d resp: %d inwsze: %d\n", tries, maxtries, status,
                      ludat_isoutofspace(lu));
    } else {
      if (print) sysenv_printf(sys, "lu_resp: %d\n", r);
      status = pivlpext_lustatus(r);
    }
  }
  return status;
}

// Reacts to the status of an earlier LU operation. LU_OK leaves everything alone; the other
// accepted codes lead to a refactorization, in which head and the solution arrays may change.
// *refactored stays 0 if the storage cannot be enlarged.
int32_t pivlpext_handleluresp(sysenv *sys, int32_t print, int32_t count, int32_t dim, int32_t n,
                              const int32_t *iinv, const int32_t *inew, const spmat *acol, purifhead *head,
                              int32_t *oskc, int32_t *oskx, double *xc, double *xx, double *xb, double *yb,
                              int32_t flag, ludat *lu, int32_t code, int32_t *refactored, int32_t *nart,
                              int64_t isize, int32_t *iwork, int64_t dsize, double *dwork) {
  if (nart) *nart = 0;
  *refactored = 0;
  switch (code) {
    case LU_OK: return 0;
    case LU_NOSTORE:
    case LU_SOURCEFULL: {
      // For count = 100 and a capacity of 3000 this asks for 500 + 6000 = 6500.
      const int64_t cap = std::min<int64_t>(INT32_MAX, 5 * (int64_t)count + 2 * (int64_t)ludat_getcapacity(lu));
      if (ludat_resize(__FILE__, __LINE__, lu, (int32_t)cap)) return 1;
      break;
    }
    case LU_UNSTABLE:
    case LU_UPDNOSTORE:
    case LU_REFACTOR: break;
    // LU_NOMEMORY and LU_STOP also end here, although pivlpext_lustatus has codes for them.
    default: sysenv_fatalerror(sys, __FILE__, __LINE__, "lresp: %d", code);
  }
  *refactored = 1;
  return pivlpext_refactor(sys, print, count, dim, n, iinv, inew, acol, head, oskc, oskx, xc, xx, xb, yb, flag, lu,
                           nart, isize, iwork, dsize, dwork);
}

// One step of iterative refinement: solves B*d = r for the residual r of the current point and
// adds d to xb. The values of nonbasic variables must already be in xx and xc, since the residual
// covers the whole matrix.
int32_t pivlpext_refineprimal(sysenv *sys, int32_t m, int32_t, const spmat *acol, const spmat *arow,
                              const int32_t *, const double *blc, const double *, const purifhead *head,
                              double *xc, double *xx, double *xb, ludat *lu, int64_t dsize, double *dwork) {
  sysenv_checkspace(sys, __FILE__, __LINE__, 2 * (uint64_t)m, (uint64_t)std::max<int64_t>(dsize, 0));
  auto scatter = [&]() {
    for (int32_t p = 0; p < m; p++) {
      if (head[p].kind == PURIF_CON) {
        if (head[p].index >= m) sysenv_fatalerror(sys, __FILE__, __LINE__, "%s", "");
        if (xc) xc[head[p].index] = xb[p];
      } else if (head[p].kind == PURIF_VAR) {
        xx[head[p].index] = xb[p];
      }
    }
  };
  // The basic values have to be in xx and xc before the residual is formed; the second call
  // repeats this for the corrected xb.
  scatter();
  double *r = dwork, *d = dwork + m;
  // For a single row 2*xx = 6 with xb = 2.9, r becomes 6 - 5.8 = 0.2, the solve gives d = 0.1 and
  // xb ends at 3.
  for (int32_t i = 0; i < m; i++) r[i] = xc ? xc[i] : (blc ? blc[i] : 0.0);
  spmat_mulvec(0, acol, arow, xx, r, -1.0, 1.0);
  for (int32_t p = 0; p < m; p++)
    if (head[p].kind == PURIF_ART) {
      SYSENV_ASSERT(sys, head[p].index < m);
      r[head[p].index] -= xb[p];
    }
  if (lufslv_ftrandense(lu, r, d) != 0) sysenv_fatalerror(sys, __FILE__, __LINE__, "%s", "");
  for (int32_t p = 0; p < m; p++) xb[p] += d[p];
  scatter();
  // Both halves of the work area are handed back as zeros.
  std::fill(dwork, dwork + 2 * (size_t)m, 0.0);
  return 0;
}

namespace {

// The basic reduced costs w by position (constraint costs cc, none when
// absent) and their largest magnitude; *cmax the largest |c_j| of the
// variable positions.
double dualresidual(int32_t m, const spmat *acol, const double *cc, const double *c, const purifhead *head,
                    const double *y, double *w, double *cmax) {
  double wmax = 0.0, b = 0.0;
  for (int32_t p = 0; p < m; p++) {
    const purifhead &h = head[p];
    if (h.kind == PURIF_ART) {
      // Each case is cost minus column times y. An artificial has cost 0 and column +1, giving -y;
      // a constraint has column -1, hence the plus sign in its case.
      w[p] = -y[h.index];
    } else if (h.kind == PURIF_CON) {
      w[p] = (cc ? cc[h.index] : 0.0) + y[h.index];
    } else {
      w[p] = c[h.index] - spmat_dotvec(acol, h.index, y);
      b = std::max(b, std::fabs(c[h.index]));
    }
    wmax = std::max(wmax, std::fabs(w[p]));
  }
  if (cmax) *cmax = b;
  return wmax;
}

}  // namespace

// Makes at most one correction of y, from a solve with the transposed basis. The returned value is
// the largest residual before that correction, so a result above tol means y was changed, not that
// it is still off by that much.
double pivlpext_refinedual(double tol, sysenv *sys, int32_t m, int32_t, const spmat *acol, const double *cc,
                           const double *c, const purifhead *head, double *y, ludat *lu, int64_t dsize,
                           double *dwork) {
  if (dsize < 2 * (int64_t)m) sysenv_fatalerror(sys, __FILE__, __LINE__, "Work space (real)");
  SYSENV_ASSERT(sys, ludat_isfactored(lu));
  double *w = dwork, *z = dwork + m;
  const double wmax = dualresidual(m, acol, cc, c, head, y, w, nullptr);
  if (tol < wmax) {
    lubslv_btrandense(lu, w, z);
    for (int32_t i = 0; i < m; i++) y[i] += z[i];
  }
  return wmax;
}

// Builds in place: heap[0 .. size) is already ordered, and the element in slot size is read before
// the push can overwrite that slot.
void posheap_build(int32_t count, int32_t *pos, int32_t *heap, const int32_t *key) {
  for (int32_t size = 0; size < count;) posheap_push(&size, pos, heap, key, heap[size]);
}

void posheap_push(int32_t *size, int32_t *pos, int32_t *heap, const int32_t *key, int32_t e) {
  iheap_siftup((*size)++, heap, key, e, pos);
}

// Returns 0 and leaves the key alone when e is not in the heap. Larger keys belong nearer the
// front, so the direction is chosen by comparing with the old key before it is replaced.
int32_t posheap_setkey(int32_t size, int32_t *pos, int32_t *heap, int32_t *key, int32_t newkey, int32_t e) {
  const int32_t p = pos[e];
  if (p < 0 || p >= size) return 0;
  const bool up = newkey >= key[e];
  key[e] = newkey;
  if (up)
    iheap_siftup(p, heap, key, e, pos);
  else
    iheap_siftdown(size, p, heap, key, e, pos);
  return 1;
}

int32_t posheap_remove(int32_t *size, int32_t *pos, int32_t *heap, int32_t *key, int32_t e) {
  const int32_t p = pos[e];
  if (p < 0 || p >= *size) return 0;
  const int32_t last = --(*size);
  pos[e] = -1;
  if (last == 0 || p == last) return 1;
  // The last element takes the place with the removed key for the moment
  // and then moves by comparison with its own.
  const int32_t l = heap[last];
  heap[p] = l;
  pos[l] = p;
  const int32_t own = key[l];
  // With the removed key in place the heap order holds, so posheap_setkey can pick the direction:
  // if the removed key was 7, an own key of 9 moves l up and one of 3 moves it down.
  key[l] = key[e];
  posheap_setkey(*size, pos, heap, key, own, l);
  return 1;
}

// Repeats the dual correction until the residual is within the bound or maxpass is used up, with
// constraint costs taken as zero. Returns the bound last used, which is plain tol when maxpass is
// not positive.
double pivlpext_refinedualiter(double tol, int32_t maxpass, sysenv *sys, int32_t m, const spmat *acol,
                               const double *c, const purifhead *head, double *y, ludat *lu, double *wmaxout,
                               int64_t dsize, double *dwork) {
  if (dsize < 2 * (int64_t)m) sysenv_fatalerror(sys, __FILE__, __LINE__, "Work space (real)");
  SYSENV_ASSERT(sys, ludat_isfactored(lu));
  double *w = dwork, *z = dwork + m, b = 0.0, wmax = 0.0, bound = tol;
  for (int32_t pass = 0; pass < maxpass; pass++) {
    wmax = dualresidual(m, acol, nullptr, c, head, y, w, &b);
    // The tolerance is relative to the largest basic cost but never tighter than tol: tol = 1e-9
    // with a largest cost of 500 gives 5e-7.
    bound = std::max(1.0, b) * tol;
    if (wmax <= bound) break;
    lubslv_btrandense(lu, w, z);
    for (int32_t i = 0; i < m; i++) y[i] += z[i];
  }
  // If the passes run out, this is the residual measured before the last correction, because y is
  // not checked again after it.
  if (wmaxout) *wmaxout = wmax;
  return bound;
}

int32_t pivlpext_writebasis(const char *path, int32_t m, int32_t dim, const int32_t *inew, const spmat *acol,
                            const purifhead *head) {
  FILE *f = fopen(path, "w");
  if (!f) return 1;
  const bool perm = inew != nullptr;
  const int32_t size = perm ? dim : m;
  auto place = [&](int32_t i) { return perm ? inew[i] : i; };
  int64_t count = 0;
  // The number of entries stands ahead of them in the file, so the first pass only counts and the
  // second writes. Both go through put, which keeps the count and the written lines in agreement.
  for (int32_t pass = 0; pass < 2; pass++) {
    if (pass == 1) fprintf(f, "%d\n%lld\n", size, (long long)count);
    for (int32_t p = 0; p < size; p++) {
      const purifhead &h = head[p];
      auto put = [&](int32_t i, double v) {
        if (place(i) >= size) return;
        if (pass == 0)
          count++;
        else if (perm)
          fprintf(f, "%-5d %-5d %24.10e\n", place(i), p, v);
        else
          fprintf(f, "%d %d %24.10e\n", i, p, v);
      };
      if (h.kind == PURIF_VAR) {
        for (int64_t q = acol->beg[h.index]; q < acol->end[h.index]; q++) put(acol->sub[q], acol->val[q]);
      } else {
        put(h.index, h.kind == PURIF_CON ? -1.0 : 1.0);
      }
    }
  }
  return fclose(f) == 0 ? 0 : 1;
}

// Completes count given columns, held in head[0 .. count), to a basis of dimension m. head is
// changed only on success. Returns 1 when memory runs out, 12 for another factorization failure
// and 26 when the given columns cannot be completed.
int32_t pivlpext_completebasis(sysenv *sys, int32_t m, int32_t count, const spmat *acol, purifhead *head, ludat *lu,
                               int64_t isize, int32_t *iwork, int64_t dsize, double *dwork) {
  ludat *own = nullptr;
  if (!lu) {
    if (ludat_create(sys, m, m, &own) != 0) return 1;
    lu = own;
  }
  sysenv_checkspace(sys, __FILE__, __LINE__, (uint64_t)m, (uint64_t)std::max<int64_t>(isize, 0));
  int32_t status = 0;
  int32_t r = pivlpext_factor(sys, count, m, nullptr, nullptr, acol, 1, head, lu, isize, iwork, dsize, dwork);
  if (r == LU_UNSTABLE) r = LU_OK;
  if (r != LU_OK) {
    status = r == LU_NOMEMORY ? 1 : 12;
  } else {
    int32_t rank = m;
    lufac_getrank(lu, &rank);
    // The rank must equal count, which means that the given columns are independent: with m = 5
    // and count = 3, a rank of 3 leaves two positions to fill, while a rank of 2 gives 26.
    if (rank != count || lufac_finalize(lu, iwork, 1.0) != 0) {
      status = 26;
    } else {
      // The pivotless positions, those after the given ones, take the
      // artificials of the rows no given column covers.
      for (int32_t k = 0; k < m; k++)
        if (iwork[k] != m) head[k] = {PURIF_ART, iwork[k]};
    }
  }
  // No path returns between the creation of the private factorization and this point, so it is
  // released on failure as well.
  if (own) ludat_destroy(&own);
  return status;
}
