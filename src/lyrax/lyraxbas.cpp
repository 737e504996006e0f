// The basis-solve functions: factorize the basis of the basic solution,
// solve with it or its transpose on sparse right-hand sides, estimate its
// condition.
#include "lyrax/lyraxbas.h"

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lu/ludat.h"
#include "lu/lubslv.h"
#include "lu/lufslv.h"
#include "lyrax.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxa.h"
#include "lyrax/lyraxbuf.h"
#include "lyrax/lyraxdef.h"
#include "lyrax/lyraxrec.h"
#include "lyrax/lyraxsol.h"
#include "simplex/bsimplex.h"
#include "simplex/simplex.h"

// Factorizes the basis named by the status keys of the task's basic solution, solves with the
// resulting LU factors on sparse vectors, and estimates the norms of the basis and its inverse.
// The factors live in the task's bsimplex manager, which outlasts the calls: LRX_initbasissolve
// has to succeed before LRX_solvewithbasis finds anything to use, while LRX_basiscond factorizes
// anew and so replaces what the manager held. An existing manager is reused unless
// LRX_IPAR_SIM_HOTSTART_LU is 0, and its LU settings go back to the defaults on each set-up.
int32_t lyraxbas_setupbasis(lyraxtask *task) {
  simparam par;
  simplex_initsettings(&par);
  if (task->bsimplex && task->ipar[LRX_IPAR_SIM_HOTSTART_LU] == 0) bsimplex_destroy(&task->bsimplex);
  if (!task->bsimplex) {
    task->bsimplex = bsimplex_create(task->sys, &par, task->maxnumcon);
    if (!task->bsimplex) return lrxres_report_err_space(__FILE__, __LINE__, task);
  }
  ludat *lu = bsimplex_getlu(task->bsimplex);
  if (lu) ludat_setdefaults(lu);
  return 0;
}

namespace {

// Factorizes the basis of the basic solution; the list into basis when given.
int32_t initbasis(lyraxtask *task, int32_t *basis) {
  if (!lyraxsol_isdefined(task, LRX_SOL_BAS)) return lrxres_report_err_no_basis_sol(__FILE__, __LINE__, task);
  const int32_t numcon = task->numcon, numvar = task->numvar;
  int32_t *skc = lyraxsol_getskc(task, LRX_SOL_BAS), *skx = lyraxsol_getskx(task, LRX_SOL_BAS);
  // The keys must name exactly numcon basic items: the list is made from
  // them as they are, and the caller's solution is never changed.
  int64_t k = 0;
  // With numcon = 3, one basic constraint and one basic variable give k = 2, and the call is
  // refused before the manager or its factors are touched.
  for (int32_t i = 0; i < numcon; i++) k += skc[i] == LRX_SK_BAS;
  for (int32_t j = 0; j < numvar; j++) k += skx[j] == LRX_SK_BAS;
  if (k != numcon) return lrxres_report_err_basis(__FILE__, __LINE__, task, (int32_t)k, numcon);
  int32_t r = lyraxbas_setupbasis(task);
  if (r) return r;
  spmat a;
  r = lyraxa_getaspmat(task, task->ipar[LRX_IPAR_AUTO_SORT_A_BEFORE_OPT], numvar, &a);
  if (r) return r;
  const int64_t ni = (int64_t)task->maxnumcon + task->maxnumvar, nd = task->maxnumcon;
  // At least one element is requested even when the capacities are 0, because lyraxbuf_alloc
  // reports any null block as out of memory.
  int32_t *iwork = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, ni > 0 ? ni : 1, 4, &r));
  // If the first allocation failed, r is already set and this one returns null without trying, so
  // a single test of r covers both.
  double *dwork = static_cast<double *>(lyraxbuf_alloc(__FILE__, __LINE__, task, nd > 0 ? nd : 1, 8, &r));
  if (!r) {
    for (int64_t t = 0; t < ni; t++) iwork[t] = 0;
    int32_t bnumcon = 0, *list = nullptr;
    ludat *lu = nullptr;
    const int32_t st = bsimplex_factor(0, 0, task->bsimplex, 2, 0, task->maxnumcon, numcon, numvar, &a, skc, skx,
                                       &bnumcon, &list, &lu, ni, iwork, nd, dwork);
    // The factorization reports its own count of basic items, which has to agree with the count
    // taken from the keys before the list is used.
    if (st == 0 && bnumcon != numcon) {
      r = lrxres_report_err_basis(__FILE__, __LINE__, task, bnumcon, numcon);
    } else if (st == 0) {
      // The list belongs to the factorization's side, so its numcon entries are copied out in the
      // order it gave them.
      if (basis)
        for (int32_t i = 0; i < numcon; i++) basis[i] = list[i];
    } else if (st == 1) {
      r = lrxres_report_err_space(__FILE__, __LINE__, task);
    } else if (st == 26) {
      r = lrxres_report_err_basis_singular(__FILE__, __LINE__, task);
    } else {
      r = lrxres_report_err_internal(__FILE__, __LINE__, task, "");
    }
  }
  // Every outcome after the matrix view was obtained comes through here, so the work arrays and
  // the view are given back on failure too.
  lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&dwork));
  lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&iwork));
  lyraxa_freeaspmat(task, &a);
  return r;
}

}  // namespace

extern "C" {

// With a null basis the factorization is still made and kept in the manager; just the list is not
// handed out.
LRXrescodee LRX_initbasissolve(LRXtask_t task, LRXint32t *basis) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  return initbasis(task, basis);
}

// Solves in place. On entry sub lists *numnz positions and val, a full-length vector of numcon,
// holds the value of position k at val[k], not at the place of k in sub; the result comes back in
// the same form.
LRXrescodee LRX_solvewithbasis(LRXtask_t task, LRXint32t transp, LRXint32t *numnz, LRXint32t *sub, LRXrealt *val) {
  int32_t r = lyraxdef_checktask(task, {LYRAXDEF_ARRAY(numnz, 1)});
  if (r) return r;
  const int32_t numcon = task->numcon;
  // The limit is numcon + 1 because a full right-hand side of numcon nonzeros is valid; the sum is
  // taken in 64 bits so that it cannot overflow.
  r = lyraxdef_checkrange(task, *numnz, (int64_t)numcon + 1, "numnz");
  if (!r) r = lyraxdef_checkarrays(task, {LYRAXDEF_ARRAY(sub, numcon), LYRAXDEF_ARRAY(val, numcon)});
  if (!r) r = lyraxdef_checkindexlist(task, "sub", 0, numcon, *numnz, sub);
  if (r) return r;
  bsimplex *bs = task->bsimplex;
  if (!bs) return lrxres_report_err_basis(__FILE__, __LINE__, task, 0, numcon);
  // The manager may hold a basis made when the task had another number of constraints; its factors
  // do not fit vectors of the present length.
  if (bsimplex_getnumbasis(bs) != numcon)
    return lrxres_report_err_basis(__FILE__, __LINE__, task, bsimplex_getnumbasis(bs), numcon);
  ludat *lu = bsimplex_getlu(bs);
  if (!ludat_isfactored(lu) || ludat_getnumrow(lu) != numcon)
    return lrxres_report_err_basis_factor(__FILE__, __LINE__, task);
  const int32_t m = numcon;
  if (m == 0) return 0;
  const int32_t *basis = bsimplex_getbasis(bs);
  const bool plusone = task->ipar[LRX_IPAR_BASIS_SOLVE_USE_PLUS_ONE] != 0;
  double *dw = static_cast<double *>(lyraxbuf_alloc(__FILE__, __LINE__, task, 2 * (uint64_t)m, 8, &r));
  // One block is cut into three arrays: for m = 5, list takes 0 to 4, marks 5 to 9 and work 10 to
  // 19, the 2 * m length passed to the solves.
  int32_t *iw = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, 4 * (uint64_t)m, 4, &r));
  if (!r) {
    double *w = dw, *dz = dw + m;
    int32_t *list = iw, *marks = iw + m, *work = iw + 2 * m;
    for (int32_t i = 0; i < m; i++) {
      w[i] = dz[i] = 0.0;
      marks[i] = 0;
    }
    // The right-hand side moves into the work vector; a repeated index is
    // taken once.
    const int32_t count = *numnz;
    int32_t nz = 0;
    *numnz = 0;
    for (int32_t i = 0; i < count; i++) {
      const int32_t k = sub[i];
      // Without the mark, sub = {2, 2} would lose its value: the first pass moves val[2] to w[2]
      // and zeroes it, and the second would copy that zero over w[2].
      if (marks[k]) continue;
      marks[k] = 1;
      list[nz++] = k;
      w[k] = val[k];
      val[k] = 0.0;
    }
    if (!transp) {
      // The L step can add positions to list and raise nz through fill-in, which is why nz goes in
      // by address and the marks are cleared from the list as it stands afterwards.
      lufslv_ftransparsel(lu, &nz, w, list, marks, 2 * (int64_t)m, work, m, dz);
      for (int32_t a = 0; a < nz; a++) marks[list[a]] = 0;
      lufslv_ftransparseu(lu, nz, w, list, numnz, val, 0.0, sub, 2 * (int64_t)m, work, m, marks);
      // Negating a column of B negates the matching component of the solution of Bx = b, so the
      // sign change for basis entries below numcon is made on the result.
      if (plusone)
        for (int32_t a = 0; a < *numnz; a++)
          if (basis[sub[a]] < numcon) val[sub[a]] = -val[sub[a]];
    } else {
      // For the transposed system the same column change negates a component of the right-hand
      // side instead, so the signs are turned before the solve. The marks set while loading are
      // cleared in the same pass, as the solve takes that array too.
      for (int32_t a = 0; a < nz; a++) {
        marks[list[a]] = 0;
        if (plusone && basis[list[a]] < numcon) w[list[a]] = -w[list[a]];
      }
      lubslv_btransparsetol(lu, nz, w, list, numnz, val, 0.0, 0.0, sub, marks, 2 * (int64_t)m, work, m, dz);
      for (int32_t a = 0; a < *numnz; a++) marks[sub[a]] = 0;
    }
  }
  lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&iw));
  lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&dw));
  return r;
}

LRXrescodee LRX_basiscond(LRXtask_t task, LRXrealt *nrmbasis, LRXrealt *nrminvbasis) {
  // Both outputs read -1 after any failure: they are preset before the checks and overwritten
  // together only when both estimates have succeeded.
  if (nrmbasis) *nrmbasis = -1.0;
  if (nrminvbasis) *nrminvbasis = -1.0;
  int32_t r = lyraxdef_checktask(task, {LYRAXDEF_ARRAY(nrmbasis, 1), LYRAXDEF_ARRAY(nrminvbasis, 1)});
  if (r) return r;
  const int32_t m = task->numcon, n = task->numvar;
  int32_t *list = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, m > 0 ? m : 1, 4, &r));
  // The first m values are one work array and the remaining 2 * m, from dw + m, the other; both
  // estimates use them in turn.
  double *dw = static_cast<double *>(lyraxbuf_alloc(__FILE__, __LINE__, task, m > 0 ? 3 * (uint64_t)m : 1, 8, &r));
  if (!r) r = initbasis(task, list);
  spmat a{};
  // Records whether this function holds a matrix view. initbasis frees its own, so the matrix is
  // fetched again here, and it may be freed only if that fetch succeeded.
  bool view = false;
  if (!r) {
    r = lyraxa_getaspmat(task, task->ipar[LRX_IPAR_AUTO_SORT_A_BEFORE_OPT], n, &a);
    view = r == 0;
  }
  if (!r) {
    double inv = -1.0, nrm = -1.0;
    // The norm of the inverse is estimated from the LU factors alone, whereas the norm of the
    // basis below needs the matrix and the list of basic items.
    int32_t st = bsimplex_invnormest(bsimplex_getlu(task->bsimplex), &inv, dw, 2 * (int64_t)m, dw + m);
    // Status 34 gets its own overflow response; other nonzero statuses go through the general
    // translation.
    if (st == 34)
      r = lrxres_report_err_overflow(__FILE__, __LINE__, task);
    else if (st)
      r = lyraxdef_internaltores(__FILE__, __LINE__, task, st);
    if (!r) {
      st = bsimplex_normest(task->sys, m, &a, list, &nrm, dw, 2 * (int64_t)m, dw + m);
      if (st) r = lyraxdef_internaltores(__FILE__, __LINE__, task, st);
    }
    if (!r) {
      *nrmbasis = nrm;
      *nrminvbasis = inv;
    }
  }
  if (view) lyraxa_freeaspmat(task, &a);
  lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&dw));
  lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&list));
  return r;
}

}  // extern "C"
