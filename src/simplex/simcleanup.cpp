// The clean-up loop: turns a basis close to optimal (a hot start, or a
// certificate handed in) into a clean basic solution with the primal
// simplex, the dual simplex or both, checking the result against the
// feasibility tolerances and letting the check pick a second pass.
//
// The loop works on its own copies of the bounds and costs, so that it can
// homogenize them (entry status 6) or replace the costs (entry status 5)
// for one pass, and on two private copies of the solution, so that a pass
// that ends badly never overwrites the caller's solution before the check
// has examined it.
#include <cmath>
#include <cstring>

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lu/ludat.h"
#include "lyrax.h"
#include "simplex/bsimplex.h"
#include "simplex/dsimplex.h"
#include "simplex/psimplex.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"

namespace {

void copy(double *dst, const double *src, int32_t k) {
  if (k > 0) memcpy(dst, src, sizeof(double) * (size_t)k);
}

// Reduced costs into their positive part (sl) and negated negative part (su).
void split(double *sl, double *su, int32_t k) {
  for (int32_t i = 0; i < k; i++) su[i] = std::fmax(-sl[i], 0.0), sl[i] = std::fmax(sl[i], 0.0);
}

// The sum of bound violations of the basic values xb.
double basicinfeas(const simlp &lp, const double *blc, const double *buc, const double *blx, const double *bux,
                   const double *xb) {
  double s = 0.0;
  for (int32_t k = 0; k < lp.m; k++) {
    const int32_t j = lp.bas->basis[k];
    const bool row = j < lp.m;
    const int32_t bk = row ? lp.bkc[j] : lp.bkx[j - lp.m];
    const double lo = row ? blc[j] : blx[j - lp.m], up = row ? buc[j] : bux[j - lp.m], x = xb[k];
    if (usimplex_haslower(bk) && x < lo) s += lo - x;
    else if (usimplex_hasupper(bk) && x > up) s += x - up;
  }
  return s;
}

// The dual infeasibility of one item by its status key.
double dualinfeas(int32_t key, int32_t bk, double d) {
  switch (key) {
    case LRX_SK_SUPBAS: return std::fabs(d);
    case LRX_SK_LOW: return d < 0.0 ? -d : 0.0;
    case LRX_SK_UPR: return d > 0.0 ? d : 0.0;
    case LRX_SK_BAS:
      if (bk == LRX_BK_UP) return d > 0.0 ? d : 0.0;
      if (bk == LRX_BK_LO) return d < 0.0 ? -d : 0.0;
      if (bk == LRX_BK_FR) return std::fabs(d);
      return 0.0;
    default: return 0.0;
  }
}

// A refinement that made things worse: small before and more than ten
// times the tolerance after, or above it both times and grown fivefold.
bool rejected(double before, double after, double t) {
  return (before < t && after > 10.0 * t) || (before > t && after > t && after / before > 5.0);
}

struct Cleanup {
  sysenv *sys;
  simparam *par;
  simstat *stat;
  simlp *lp;
  const simplex_progressrecord *prog;
  simplex_cleanwork *w;
  int32_t m, n;
  double cfix;
  // Working bounds and costs, and the two start copies.
  double *wblc = nullptr, *wbuc = nullptr, *wblx = nullptr, *wbux = nullptr, *wcr = nullptr, *wc = nullptr;
  double *pxc = nullptr, *pxx = nullptr, *py = nullptr, *dy = nullptr, *dxc = nullptr, *dxx = nullptr;
  int32_t *pushed = nullptr, *savedskc = nullptr, *savedskx = nullptr, *mark = nullptr, *crashkey = nullptr;
  int32_t fprosta = 0, fsolsta = 0;
  bool opening = true;

  simplex_progressfunc route() const { return opening ? simplex_cleanlog : (prog ? prog->func : nullptr); }
  void *routedata() const {
    return opening ? const_cast<simplex_progressrecord *>(prog) : (prog ? prog->data : nullptr);
  }
  int32_t progress(int32_t code) {
    return prog && prog->func ? prog->func(sys, prog->data, code, stat) : 0;
  }

  // The optimizers run from the factored basis (or complete a partial one);
  // the clean-up mode in the settings is put back afterwards.
  void primal(double *xc, double *xx, double *y) {
    const int32_t mode = par->hotstart;
    par->hotstart = w->start;
    psimplex_optimize(sys, nullptr, par, stat, 0, 1, w->sigma, cfix, 1, m, n, w->R, w->C, wcr, wc, lp->a, &lp->at,
                      lp->bkc, wblc, wbuc, lp->bkx, wblx, wbux, &fprosta, &fsolsta, lp->skc, lp->skx, xc, xx, y,
                      lp->slc, lp->suc, lp->slx, lp->sux, lp->bas->basis, w->xb, w->rowweight, w->colweight,
                      lp->bas->lu, routedata(), route(), w->s1, w->iw1, w->s2, w->iw2, w->s3, w->dw1, w->s4, w->dw2);
    par->hotstart = mode;
    w->start = 1;
    stat->primaldone = 2;
    sysenv_scanmemory(sys, __FILE__, __LINE__, 1);
  }
  void dual(double *xc, double *xx, double *y) {
    const int32_t mode = par->hotstart;
    par->hotstart = w->start;
    dsimplex_optimize(sys, nullptr, par, stat, 0, 1, w->sigma, cfix, 1, m, n, w->R, w->C, wcr, wc, lp->a, &lp->at,
                      lp->bkc, wblc, wbuc, lp->bkx, wblx, wbux, &fprosta, &fsolsta, lp->skc, lp->skx, xc, xx, y,
                      lp->slc, lp->suc, lp->slx, lp->sux, lp->bas->basis, w->xb, w->weightkind, w->rowweight,
                      w->colweight, lp->bas->lu, routedata(), route(), w->s1, w->iw1, w->s2, w->iw2, w->s3, w->dw1,
                      w->s4, w->dw2);
    par->hotstart = mode;
    w->start = 1;
    sysenv_scanmemory(sys, __FILE__, __LINE__, 1);
  }

  // The basis crash over the saved keys: the logicals of basic and
  // superbasic rows enter first, basic and superbasic columns are the
  // candidates of the pivot search, the matching and the superbasic pass,
  // and the repair fills what stays empty. Its keys become the caller's and
  // the saved ones, and the optimizers start from its factored basis.
  void crash() {
    auto marked = [](int32_t key) { return key == LRX_SK_BAS || key == LRX_SK_SUPBAS; };
    for (int32_t i = 0; i < m; i++) {
      mark[i] = marked(savedskc[i]) ? 2 : 0;
      crashkey[i] = savedskc[i] == LRX_SK_BAS ? LRX_SK_SUPBAS : savedskc[i];
    }
    for (int32_t j = 0; j < n; j++) {
      mark[m + j] = marked(savedskx[j]) ? 2 : 0;
      crashkey[m + j] = savedskx[j] == LRX_SK_BAS ? LRX_SK_SUPBAS : savedskx[j];
    }
    if (simplex_crash(sys, par, stat, m, n, lp->a, lp->at, lp->bkc, lp->blc, lp->buc, lp->bkx, lp->blx, lp->bux,
                      lp->bas->basis, nullptr, crashkey, crashkey + m, nullptr, lp->xx, mark, mark + m, nullptr,
                      nullptr, lp->bas->lu, w->s1, w->iw1, w->s3, w->dw1, 6) != 0)
      stat->status = 1;
    if (stat->status) return;
    memcpy(lp->skc, crashkey, sizeof(int32_t) * (size_t)m);
    memcpy(lp->skx, crashkey + m, sizeof(int32_t) * (size_t)n);
    memcpy(savedskc, crashkey, sizeof(int32_t) * (size_t)m);
    memcpy(savedskx, crashkey + m, sizeof(int32_t) * (size_t)n);
    lp->bas->nbasis = m;
    w->start = 1;
    stat->hotlu[0] = 1, stat->hotbasics[0] = stat->hotrank[0] = m;
  }
  // Basic items pushed to a bound, superbasic when saved or of a reduced
  // cost within t1 get a reduced cost of exactly 0 (fixed items keep
  // theirs), and the duals follow.
  void zerobasic() {
    if (!lp->bas->lu || !ludat_isfactored(lp->bas->lu)) return;
    const double t1 = par->tols[1];
    int32_t zeroed = 0;
    for (int32_t k = 0; k < m; k++) {
      const int32_t j = lp->bas->basis[k];
      const bool row = j < m;
      const int32_t bk = row ? lp->bkc[j] : lp->bkx[j - m], saved = row ? savedskc[j] : savedskx[j - m];
      double &d = row ? lp->slc[j] : lp->slx[j - m];
      if (pushed[j] || (bk != LRX_BK_FX && (saved == LRX_SK_SUPBAS || std::fabs(d) < t1))) d = 0.0, zeroed++;
    }
    if (zeroed == 0) return;
    const int64_t len = std::min<int64_t>(2 * (int64_t)m, w->s3);
    usimplex_refinedual(sys, par, 4, stat, m, n, 1e-4 * t1, wcr, wc, lp->a, nullptr, dy, lp->slc, lp->slx,
                        lp->bas->basis, lp->bas->lu, nullptr, nullptr, len, w->dw1);
    reducedcosts(dy);
  }

  void restorebounds() {
    copy(wblc, lp->blc, m), copy(wbuc, lp->buc, m), copy(wblx, lp->blx, n), copy(wbux, lp->bux, n);
  }
  void restorecosts() { copy(wcr, lp->cr, m), copy(wc, lp->c, n); }

  // Basic values gathered from (xc, xx), refined; a refinement that made
  // the primal infeasibility worse is undone and repeated with a finer
  // tolerance.
  void refineprimal() {
    const int32_t *head = lp->bas->basis;
    auto gather = [&]() {
      for (int32_t k = 0; k < m; k++) w->xb[k] = head[k] < m ? lp->xc[head[k]] : lp->xx[head[k] - m];
    };
    gather();
    const double t = par->tolx[0];
    const double before = basicinfeas(*lp, wblc, wbuc, wblx, wbux, w->xb);
    usimplex_refineprimal(sys, par, 4, stat, m, n, 0.0, lp->a, nullptr, pxc, pxx, head, w->xb, lp->bas->lu, nullptr,
                          nullptr, w->s3, w->dw1);
    const double after = basicinfeas(*lp, wblc, wbuc, wblx, wbux, w->xb);
    if (rejected(before, after, t)) {
      gather();
      usimplex_refineprimal(sys, par, 4, stat, m, n, 0.01 * t, lp->a, nullptr, pxc, pxx, head, w->xb, lp->bas->lu,
                            nullptr, nullptr, w->s3, w->dw1);
    }
    usimplex_scatterbasic(sys, m, head, pxc, pxx, w->xb);
  }
  double dualsum(const double *y) const {
    double s = 0.0;
    for (int32_t i = 0; i < m; i++) s += dualinfeas(lp->skc[i], lp->bkc[i], wcr[i] + y[i]);
    for (int32_t j = 0; j < n; j++) {
      double aty = 0.0;
      for (int64_t p = lp->a->beg[j]; p < lp->a->end[j]; p++) aty += lp->a->val[p] * y[lp->a->sub[p]];
      s += dualinfeas(lp->skx[j], lp->bkx[j], wc[j] - aty);
    }
    return s;
  }
  void refinedual(bool measure) {
    const int64_t len = std::min<int64_t>(2 * (int64_t)m, w->s3);
    const double t = par->tolx[0];
    const double before = measure ? dualsum(dy) : 0.0;
    usimplex_refinedual(sys, par, 4, stat, m, n, 0.0, wcr, wc, lp->a, nullptr, dy, lp->slc, lp->slx,
                        lp->bas->basis, lp->bas->lu, nullptr, nullptr, len, w->dw1);
    if (measure && rejected(before, dualsum(dy), t)) {
      copy(dy, lp->y, m);
      usimplex_refinedual(sys, par, 4, stat, m, n, par->tols[0], wcr, wc, lp->a, nullptr, dy, lp->slc, lp->slx,
                          lp->bas->basis, lp->bas->lu, nullptr, nullptr, len, w->dw1);
    }
  }
  void reducedcosts(const double *y) {
    usimplex_computereducedcosts(sys, par, m, n, wcr, wc, lp->a, nullptr, y, lp->slc, lp->slx);
  }
  // Every basic item within the dual tolerance: nothing for the dual
  // simplex to do.
  bool dualclean() const {
    for (int32_t k = 0; k < m; k++) {
      const int32_t j = lp->bas->basis[k];
      if (std::fabs(j < m ? lp->slc[j] : lp->slx[j - m]) > par->tols[0]) return false;
    }
    return true;
  }
  // No superbasic item but free ones near zero: nothing for the primal
  // simplex to do.
  bool primalclean(const double *xc, const double *xx) const {
    const double t = par->tolx[0];
    for (int32_t i = 0; i < m; i++)
      if (lp->skc[i] == LRX_SK_SUPBAS && !(lp->bkc[i] == LRX_BK_FR && std::fabs(xc[i]) < t)) return false;
    for (int32_t j = 0; j < n; j++)
      if (lp->skx[j] == LRX_SK_SUPBAS && !(lp->bkx[j] == LRX_BK_FR && std::fabs(xx[j]) < t)) return false;
    return true;
  }
};

}  // namespace

void simplex_cleanandoptimize(sysenv *sys, simparam *par, simstat *stat, simlp *lp,
                              const simplex_progressrecord *prog, simplex_cleanwork *w, int32_t entry,
                              int32_t *prosta, int32_t *solsta, int32_t crash) {
  const int32_t m = lp->m, n = lp->n;
  Cleanup c{sys, par, stat, lp, prog, w, m, n, lp->cfix};
  stat->status = 0;
  int32_t *ib = SYSENV_CALLOC(sys, int32_t, 4 * ((int64_t)m + n) + 1);
  double *rb = SYSENV_CALLOC(sys, double, 7 * (int64_t)m + 5 * (int64_t)n + 1);
  if (!ib || !rb) {
    stat->status = 1;
    if (ib) SYSENV_FREE(sys, ib);
    if (rb) SYSENV_FREE(sys, rb);
    return;
  }
  c.pushed = ib, c.savedskc = ib + m + n, c.savedskx = c.savedskc + m;
  c.mark = c.savedskx + n, c.crashkey = c.mark + m + n;
  c.wblc = rb, c.wbuc = c.wblc + m, c.wblx = c.wbuc + m, c.wbux = c.wblx + n, c.wcr = c.wbux + n, c.wc = c.wcr + m;
  c.pxc = c.wc + n, c.pxx = c.pxc + m, c.py = c.pxx + n, c.dy = c.py + m, c.dxc = c.dy + m, c.dxx = c.dxc + m;
  c.restorebounds();
  c.restorecosts();
  const int32_t *bkc = lp->bkc, *bkx = lp->bkx;
  int32_t *skc = lp->skc, *skx = lp->skx;
  double *xc = lp->xc, *xx = lp->xx, *y = lp->y;
  bool homogenized = false, replaced = false;
  if (entry == LRX_SOL_STA_DUAL_INFEAS_CER) {
    // A ray: the homogeneous problem, from the primal simplex.
    homogenized = true;
    c.cfix = 0.0;
    for (int32_t i = 0; i < m; i++) {
      if (usimplex_haslower(bkc[i])) c.wblc[i] = 0.0;
      if (usimplex_hasupper(bkc[i])) c.wbuc[i] = 0.0;
      y[i] = lp->slc[i] = lp->suc[i] = 0.0;
    }
    for (int32_t j = 0; j < n; j++) {
      if (usimplex_haslower(bkx[j])) c.wblx[j] = 0.0;
      if (usimplex_hasupper(bkx[j])) c.wbux[j] = 0.0;
      lp->slx[j] = lp->sux[j] = 0.0;
    }
    par->hotstart = 7;
  } else if (entry == LRX_SOL_STA_PRIM_INFEAS_CER) {
    // A Farkas certificate: costs for which its duals are exactly dual
    // feasible, from the dual simplex.
    replaced = true;
    c.cfix = 0.0;
    for (int32_t i = 0; i < m; i++) {
      if (skc[i] == LRX_SK_LOW) xc[i] = lp->blc[i];
      else if (skc[i] == LRX_SK_UPR || skc[i] == LRX_SK_FIX) xc[i] = lp->buc[i];
      const double s = lp->slc[i] - lp->suc[i];
      if (skc[i] == LRX_SK_SUPBAS) c.wcr[i] = -y[i];
      else if (skc[i] == LRX_SK_UPR) c.wcr[i] = 0.0 < s ? -y[i] : s - y[i];
      else if (skc[i] == LRX_SK_LOW) c.wcr[i] = 0.0 > s ? -y[i] : s - y[i];
    }
    for (int32_t j = 0; j < n; j++) {
      if (skx[j] == LRX_SK_LOW) xx[j] = lp->blx[j];
      else if (skx[j] == LRX_SK_UPR || skx[j] == LRX_SK_FIX) xx[j] = lp->bux[j];
      double aty = 0.0;
      for (int64_t p = lp->a->beg[j]; p < lp->a->end[j]; p++) aty += lp->a->val[p] * y[lp->a->sub[p]];
      const double s = lp->slx[j] - lp->sux[j];
      if (skx[j] == LRX_SK_SUPBAS) c.wc[j] = aty;
      else if (skx[j] == LRX_SK_UPR) c.wc[j] = 0.0 < s ? aty : aty + s;
      else if (skx[j] == LRX_SK_LOW) c.wc[j] = s < 0.0 ? aty : aty + s;
    }
    par->hotstart = 8;
  }
  for (int32_t i = 0; i < m; i++) lp->slc[i] -= lp->suc[i];
  for (int32_t j = 0; j < n; j++) lp->slx[j] -= lp->sux[j];
  if (par->hotstart == 9) {
    // Superbasic items at or beyond a bound go to that bound.
    auto settle = [](int32_t &key, int32_t bk, double &x, double lo, double up) {
      if (key != LRX_SK_SUPBAS) return;
      if (usimplex_haslower(bk) && x <= lo) key = LRX_SK_LOW, x = lo;
      if (usimplex_hasupper(bk) && x >= up) key = LRX_SK_UPR, x = up;
    };
    for (int32_t i = 0; i < m; i++) settle(skc[i], bkc[i], xc[i], lp->blc[i], lp->buc[i]);
    for (int32_t j = 0; j < n; j++) settle(skx[j], bkx[j], xx[j], lp->blx[j], lp->bux[j]);
    for (int32_t i = 0; i < m; i++) {
      if (skc[i] == LRX_SK_LOW) xc[i] = lp->blc[i];
      else if (skc[i] == LRX_SK_UPR || skc[i] == LRX_SK_FIX) xc[i] = lp->buc[i];
    }
    for (int32_t j = 0; j < n; j++) {
      if (skx[j] == LRX_SK_LOW) xx[j] = lp->blx[j];
      else if (skx[j] == LRX_SK_UPR || skx[j] == LRX_SK_FIX) xx[j] = lp->bux[j];
    }
  }
  memcpy(c.savedskc, skc, sizeof(int32_t) * (size_t)m);
  memcpy(c.savedskx, skx, sizeof(int32_t) * (size_t)n);
  if (crash != 0) {
    if (entry != LRX_SOL_STA_PRIM_INFEAS_CER) {
      sysenv_checkspace(sys, __FILE__, __LINE__, (uint64_t)(3 * (int64_t)n + 2 * (int64_t)m + 1), (uint64_t)w->s1);
      simplex_cleanpushsuperbasics(m, n, lp->a, bkc, bkx, lp->blc, lp->buc, lp->blx, lp->bux, c.savedskc, c.savedskx,
                                   xc, xx, par->tolx[0], w->iw1, c.pushed);
      // The pushed items leave the superbasic set of the keys as well.
      for (int32_t i = 0; i < m; i++)
        if (skc[i] == LRX_SK_SUPBAS && c.savedskc[i] != LRX_SK_SUPBAS) skc[i] = c.savedskc[i];
      for (int32_t j = 0; j < n; j++)
        if (skx[j] == LRX_SK_SUPBAS && c.savedskx[j] != LRX_SK_SUPBAS) skx[j] = c.savedskx[j];
    }
    stat->status = c.progress(62);
    // A complete factored basis stays as it is handed in (the crash could
    // only lose it), and so does a certificate's: the replaced costs make
    // its duals feasible for exactly these keys.
    if (stat->status == 0 && w->start != 1 && entry != LRX_SOL_STA_PRIM_INFEAS_CER) c.crash();
    if (stat->status == 0) stat->status = c.progress(63);
  }
  if (entry == LRX_SOL_STA_PRIM_INFEAS_CER) {
    auto tobound = [](int32_t &key, int32_t bk, double &x, double lo, double up) {
      if (key != LRX_SK_SUPBAS) return;
      if (bk == LRX_BK_UP) x = up, key = LRX_SK_UPR;
      else if (bk == LRX_BK_FR) x = 0.0;
      else x = lo, key = LRX_SK_LOW;
    };
    for (int32_t i = 0; i < m; i++) tobound(skc[i], bkc[i], xc[i], lp->blc[i], lp->buc[i]);
    for (int32_t j = 0; j < n; j++) tobound(skx[j], bkx[j], xx[j], lp->blx[j], lp->bux[j]);
  }
  int32_t primalpending = 0, dualpending = 0;
  const int32_t mode = par->hotstart;
  if (mode == 7 || mode == 9) primalpending = 1;
  if (mode == 8 || mode == 9) dualpending = 1;
  copy(c.py, y, m), copy(c.pxc, xc, m), copy(c.pxx, xx, n);
  copy(c.dy, y, m), copy(c.dxc, xc, m), copy(c.dxx, xx, n);
  const bool factored = lp->bas->lu && ludat_isfactored(lp->bas->lu);
  if (stat->status == 0 && primalpending && factored) {
    c.refineprimal();
    if (dualpending) copy(c.dxc, c.pxc, m), copy(c.dxx, c.pxx, n);
  }
  if (stat->status == 0 && dualpending) {
    if (factored) c.refinedual(mode == 9);
    c.reducedcosts(c.dy);
    if (primalpending) copy(c.py, c.dy, m);
  }
  const bool dualfirst = mode == 8;
  if (stat->status) {
    SYSENV_FREE(sys, ib);
    SYSENV_FREE(sys, rb);
    return;
  }
  double marker = 1.0;
  int32_t again = 1;
  while (stat->status == 0) {
    if (!primalpending && !dualpending) break;
    const bool hadprimal = primalpending != 0, haddual = dualpending != 0;
    bool done = false;  // a certificate of the opening pass ends the loop
    auto dualpart = [&]() {
      double *txc = c.opening ? c.dxc : xc, *txx = c.opening ? c.dxx : xx, *ty = c.opening ? c.dy : y;
      bool skip = false;
      if (c.opening) {
        c.reducedcosts(c.dy);
        int32_t cp = 0, cs = 0, changed = 0;
        simplex_cleandualsmartcrash(sys, par, stat, &cp, &cs, m, n, lp->a, lp->at, bkc, c.wblc, c.wbuc, bkx, c.wblx,
                                    c.wbux, skc, skx, c.savedskc, c.savedskx, c.dy, lp->slc, lp->slx, c.dxc, c.dxx,
                                    lp->bas->basis, w->xb, lp->bas->lu, w->s1, w->iw1, w->s3, w->dw1, &changed);
        if (stat->status) return;
        if (changed) w->start = 1, stat->hotlu[0] = 1, stat->hotbasics[0] = stat->hotrank[0] = m;
        if (cs == LRX_SOL_STA_PRIM_INFEAS_CER) {
          // The crash's certificate stands for the dual simplex's result.
          c.fprosta = cp, c.fsolsta = cs;
          split(lp->slc, lp->suc, m), split(lp->slx, lp->sux, n);
          copy(xc, c.dxc, m), copy(xx, c.dxx, n), copy(y, c.dy, m);
          done = true;
          return;
        }
        c.zerobasic();
        skip = c.dualclean();
      }
      if (!skip) {
        c.dual(txc, txx, ty);
        if (c.opening) {
          if (c.fsolsta == LRX_SOL_STA_PRIM_INFEAS_CER) {
            copy(xc, c.dxc, m), copy(xx, c.dxx, n), copy(y, c.dy, m);
            done = true;
            return;
          }
          c.fprosta = c.fsolsta = 0;
        }
      }
      if (c.opening && hadprimal && !dualfirst) return;
      if (c.opening && hadprimal) {
        for (int32_t i = 0; i < m; i++)
          if (skc[i] != LRX_SK_BAS) skc[i] = c.savedskc[i];
        for (int32_t j = 0; j < n; j++)
          if (skx[j] != LRX_SK_BAS) skx[j] = c.savedskx[j];
        copy(c.pxc, xc, m), copy(c.pxx, xx, n);
      }
    };
    auto primalpart = [&]() {
      double *txc = c.opening ? c.pxc : xc, *txx = c.opening ? c.pxx : xx, *ty = c.opening ? c.py : y;
      for (int32_t i = 0; i < m; i++) lp->slc[i] = lp->suc[i] = 0.0;
      for (int32_t j = 0; j < n; j++) lp->slx[j] = lp->sux[j] = 0.0;
      if (!(c.opening && c.primalclean(txc, txx))) {
        c.primal(txc, txx, ty);
        if (c.opening) {
          if (c.fsolsta == LRX_SOL_STA_DUAL_INFEAS_CER) {
            copy(xc, c.pxc, m), copy(xx, c.pxx, n), copy(y, c.py, m);
            done = true;
            return;
          }
          c.fprosta = c.fsolsta = 0;
        }
      }
      if (c.opening && haddual && !dualfirst) copy(c.dxc, c.pxc, m), copy(c.dxx, c.pxx, n);
    };
    if (dualfirst) {
      if (dualpending) dualpart();
      if (!done && primalpending && stat->status == 0) primalpart();
    } else {
      if (primalpending) primalpart();
      if (!done && dualpending && stat->status == 0) dualpart();
    }
    if (done) break;
    // An entry certificate's modification is undone after its pass.
    if (replaced && !(entry == LRX_SOL_STA_PRIM_INFEAS_CER && marker == 1.0)) {
      c.restorecosts();
      c.cfix = lp->cfix;
      replaced = false;
      if (c.fsolsta == LRX_SOL_STA_PRIM_INFEAS_CER) again = 0;
      else again = 1, c.fprosta = c.fsolsta = 0;
    }
    if (homogenized && !(entry == LRX_SOL_STA_DUAL_INFEAS_CER && marker == 1.0)) {
      c.restorebounds();
      c.cfix = lp->cfix;
      homogenized = false;
      if (c.fsolsta == LRX_SOL_STA_DUAL_INFEAS_CER) again = 0;
      else again = 1, c.fprosta = c.fsolsta = 0;
    }
    marker = 0.0;
    if (!c.opening && again == 0) break;
    const double *exc, *exx, *ey;
    const bool readprimal = dualfirst ? hadprimal : !haddual;
    if (!c.opening) exc = xc, exx = xx, ey = y;
    else if (readprimal) exc = c.pxc, exx = c.pxx, ey = c.py;
    else exc = c.dxc, exx = c.dxx, ey = c.dy;
    primalpending = dualpending = 0;
    if (stat->status) break;
    again = 1;
    simplex_cleanchooseoptimizer(sys, par, stat, m, n, c.wcr, c.cfix, c.wc, lp->a, bkc, c.wblc, c.wbuc, bkx, c.wblx,
                                 c.wbux, &c.fprosta, &c.fsolsta, skc, skx, xc, xx, y, lp->slc, lp->suc, lp->slx,
                                 lp->sux, exc, exx, ey, &again, &primalpending, &dualpending);
    if (!again) break;
    again = 0;
    c.opening = false;
  }
  if (par->debuglevel) {
    if (stat->status) sysenv_printf(sys, "simplex_cleanandoptimize : Back from simplex resp: %d\n", stat->status);
    sysenv_printf(sys, lp->bas->lu && ludat_isfactored(lp->bas->lu) ? "simplex_cleanandoptimize : LU is factored.\n"
                                                                     : "simplex_cleanandoptimize : LU is ***NOT*** factored.\n");
  }
  *prosta = c.fprosta, *solsta = c.fsolsta;
  SYSENV_FREE(sys, ib);
  SYSENV_FREE(sys, rb);
}
