// Dualization for the simplex: forming, installing and mapping back.
//
// Full dual layout: columns y_i = i, s_i = m + i, u_i = 2m + i, v_j = 3m + j,
// w_j = 3m + n + j; rows A'y + v - w = c at j, -y + s - u = cr at n + i.
// Kept items of the reduced dual come first (the compression map of the
// simplex numbers them), so every full-form index is read through the map.
#include "dualize/dualize.h"

#include <cmath>
#include <cstring>

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lyrax.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"

namespace {

// Builds the dual of a linear program, lets the simplex solve it in place of the primal, and turns
// the result back into a primal solution and basis. dualize_formdual lays out the full dual and,
// with method 0, shrinks it; dualize_getdual translates the start and installs the dual in the
// caller's simlp; dualize_getprimal undoes the reductions and installs the primal again. The last
// two each exchange the tolerances, so they must be called as a pair, after forming. The dualprob
// carries both problems between the calls, and its primal shares its arrays with the caller's
// simlp.
enum : int32_t { TIMER_GETPRIMAL = 33, TIMER_FORM = 34 };

// pospart(v) - negpart(v) gives v back, which is how a signed reduced cost is split into its lower
// and upper parts.
double pospart(double v) { return v > 0.0 ? v : 0.0; }
double negpart(double v) { return v < 0.0 ? -v : 0.0; }

// A ranged row whose two bounds are equal behaves as a fixed one.
bool fixedrow(int32_t bk, double lo, double up) { return bk == LRX_BK_FX || (bk == LRX_BK_RA && lo == up); }

// Translates a position of the full layout into the place where the item is stored now. With m = 2
// and n = 3, V(1) is column 7, W(1) is column 10 and Q(0) is row 3, before any map is applied.
struct Index {
  int32_t m, n;
  const int32_t *rowmap, *colmap;  // NULL: identity
  int32_t Y(int32_t i) const { return col(i); }
  int32_t S(int32_t i) const { return col(m + i); }
  int32_t U(int32_t i) const { return col(2 * m + i); }
  int32_t V(int32_t j) const { return col(3 * m + j); }
  int32_t W(int32_t j) const { return col(3 * m + n + j); }
  int32_t R(int32_t j) const { return row(j); }
  int32_t Q(int32_t i) const { return row(n + i); }
  int32_t col(int32_t k) const { return colmap ? colmap[k] : k; }
  int32_t row(int32_t k) const { return rowmap ? rowmap[k] : k; }
};

Index fullindex(const dualprob *dp) { return Index{dp->m, dp->n, nullptr, nullptr}; }
// For use while the dual is reduced. Once dualize_getprimal has uncompressed it, fullindex
// applies.
Index keptindex(const dualprob *dp) {
  return Index{dp->m, dp->n, dp->map ? dp->map->rowmap : nullptr, dp->map ? dp->map->colmap : nullptr};
}

// Its own inverse: dualize_getdual exchanges the two sets for the dual solve and dualize_getprimal
// puts them back.
void swaptolerances(simparam *par) {
  for (int32_t k = 0; k < SIMPLEX_NUMKINDS; k++) {
    const double t = par->tolx[k];
    par->tolx[k] = par->tols[k];
    par->tols[k] = t;
  }
}

void install(simlp *lp, const simlp &from) {
  // The basis object belongs to the caller's lp and must survive the struct copy. The arrays are
  // shared afterwards, so the dualprob must live as long as its dual is installed.
  bsimplex *bas = lp->bas;
  *lp = from;
  lp->bas = bas;
}

}  // namespace

// Computes the size of the dual without building it. For the reduced form it also adds the fixed
// columns to *nfix, which it doesn't reset, and counts in singles the one-entry columns of each
// row.
void dualize(sysenv *sys, int32_t full, int32_t m, int32_t n, int32_t *nfix, const spmat *a, const int32_t *bkc,
             const int32_t *bkx, int32_t *drows, int32_t *dcols, int64_t *dnzplus, int64_t *dnz, int32_t maxm,
             int32_t *singles) {
  *drows = 0;
  *dcols = 0;
  SYSENV_ASSERT(sys, m <= maxm);
  // The full size, from which the reduced form subtracts. With m = 2, n = 3, one ranged row and
  // one ranged column, rows go from 5 to 4 and columns from 12 to 5.
  int32_t rows = n + m, cols = 3 * m + 2 * n;
  if (!full) {
    for (int32_t i = 0; i < m; i++) singles[i] = 0;
    for (int32_t j = 0; j < n; j++)
      if (a->end[j] - a->beg[j] == 1) singles[a->sub[a->beg[j]]]++;
    for (int32_t i = 0; i < m; i++)
      if (bkc[i] != LRX_BK_RA) rows--, cols -= 2;
    for (int32_t j = 0; j < n; j++) {
      if (bkx[j] == LRX_BK_FX) (*nfix)++;
      cols -= bkx[j] == LRX_BK_RA ? 1 : 2;
    }
  }
  int64_t nz = 0;
  for (int32_t j = 0; j < n; j++) nz += a->end[j] - a->beg[j];
  *drows = rows;
  *dcols = cols;
  *dnz = nz;
  *dnzplus = nz + cols;
}

// Swaps the primal and dual roles of a status. Applied twice it restores *solsta, which is why
// both directions of the mapping use it; 9, 10, 12 and 13 leave *prosta alone.
void dualize_exchangestatus(int32_t *prosta, int32_t *solsta) {
  switch (*solsta) {
    case 2: *solsta = 3, *prosta = LRX_PRO_STA_DUAL_FEAS; break;
    case 3: *solsta = 2, *prosta = LRX_PRO_STA_PRIM_FEAS; break;
    case 5: *solsta = 6, *prosta = LRX_PRO_STA_DUAL_INFEAS; break;
    case 6: *solsta = 5, *prosta = LRX_PRO_STA_PRIM_INFEAS; break;
    case 9: *solsta = 10; break;
    case 10: *solsta = 9; break;
    case 12: *solsta = 13; break;
    case 13: *solsta = 12; break;
    default: break;
  }
}

void dualize_free(dualprob **pdp) {
  dualprob *dp = *pdp;
  if (!dp) return;
  sysenv *sys = dp->sys;
  // The matrices go before the index and value arrays that dual.a was wrapped around. The tests
  // are needed because dualize_formdual also calls this on a half-built dual.
  if (dp->dual.a) spmat_free(&dp->dual.a);
  if (dp->dual.at) spmat_free(&dp->dual.at);
  simplex_freecompressmap(sys, &dp->map);
  SYSENV_FREE(sys, dp->ipool);
  SYSENV_FREE(sys, dp->dpool);
  SYSENV_FREE(sys, dp->beg);
  SYSENV_FREE(sys, dp->end);
  SYSENV_FREE(sys, dp->sub);
  SYSENV_FREE(sys, dp->val);
  SYSENV_FREE(sys, dp);
}

// Returns 0 with *pdp set, or 1 with *pdp NULL when an allocation, transposition or compression
// fails. Method 1 keeps the full dual; method 0 eliminates what the bounds determine.
int32_t dualize_formdual(sysenv *sys, mathenv *math, dualprob **pdp, const simparam *par, int32_t method,
                         int32_t hotstart, const simlp *lp) {
  *pdp = nullptr;
  if (method != 0 && method != 1) sysenv_fatalerror(sys, __FILE__, __LINE__, "dualmethod not implemented : %d\n", method);
  (void)par;
  const int32_t m = lp->m, n = lp->n;
  const spmat *a = lp->a;
  dualprob *dp = SYSENV_CALLOC(sys, dualprob, 1);
  if (!dp) return 1;
  dp->sys = sys;
  dp->math = math;
  spmat *pat = nullptr;
  // Column i of the transpose is row i of A, which is what the column of y_i needs.
  if (!spmat_transpose(a, nullptr, 0, 0, &pat)) {
    SYSENV_FREE(sys, dp);
    return 1;
  }
  const int32_t M = n + m, N = 3 * m + 2 * n;
  int64_t nz = 0;
  for (int32_t j = 0; j < n; j++) nz += a->end[j] - a->beg[j];
  // The matrix takes nz + 3m + 2n entries: those of A, three unit entries per primal row and two
  // per primal column. The rest is spare.
  const int64_t cap = nz + 4 * (int64_t)m + 2 * (int64_t)n + 1;
  dp->dmfull = M;
  dp->dnfull = N;
  dp->ipool = SYSENV_ALLOC(sys, int32_t, 2 * (int64_t)M + 2 * (int64_t)N + 1);
  // Nine arrays of length M and seven of length N are cut from this block below; another array
  // needs a larger factor here and in the memset.
  dp->dpool = SYSENV_ALLOC(sys, double, 9 * (int64_t)M + 7 * (int64_t)N + 1);
  dp->beg = SYSENV_ALLOC(sys, int64_t, N + 1);
  dp->end = SYSENV_ALLOC(sys, int64_t, N + 1);
  dp->sub = SYSENV_ALLOC(sys, int32_t, cap);
  dp->val = SYSENV_ALLOC(sys, double, cap);
  if (!dp->ipool || !dp->dpool || !dp->beg || !dp->end || !dp->sub || !dp->val) {
    spmat_free(&pat);
    dualize_free(&dp);
    return 1;
  }
  memset(dp->ipool, 0, sizeof(int32_t) * (2 * (size_t)M + 2 * (size_t)N + 1));
  memset(dp->dpool, 0, sizeof(double) * (9 * (size_t)M + 7 * (size_t)N + 1));
  simlp &d = dp->dual;
  d.m = M;
  d.n = N;
  d.bkc = dp->ipool, d.skc = d.bkc + M, d.bkx = d.skc + M, d.skx = d.bkx + N;
  double *p = dp->dpool;
  d.blc = p, p += M;
  d.buc = p, p += M;
  d.cr = p, p += M;
  d.xc = p, p += M;
  d.y = p, p += M;
  d.slc = p, p += M;
  d.suc = p, p += M;
  d.wc = p, p += M;
  d.xb = p, p += M;
  d.blx = p, p += N;
  d.bux = p, p += N;
  d.c = p, p += N;
  d.xx = p, p += N;
  d.slx = p, p += N;
  d.sux = p, p += N;
  d.wx = p;
  // A copy of the struct, not of the arrays: the solution mapped back later lands in the caller's
  // own vectors.
  dp->primal = *lp;
  dp->method = method;
  dp->hotstart = hotstart;
  dp->m = m;
  dp->n = n;
  dp->cshift = 0.0;
  // The dual is held as a minimization, so its objective has the opposite sign: the constant is
  // -cfix, lower bounds cost -blc or -blx, upper bounds cost buc or bux.
  d.cfix = -lp->cfix;
  for (int32_t k = 0; k < M; k++) d.wc[k] = 1.0;
  for (int32_t k = 0; k < N; k++) d.wx[k] = 1.0;
  // Columns: keys, bounds, costs.
  auto multiplier = [&](int32_t k, bool active, double cost) {
    d.bkx[k] = active ? LRX_BK_LO : LRX_BK_FX;
    d.blx[k] = 0.0;
    d.bux[k] = active ? 1e30 : 0.0;
    d.c[k] = active ? cost : 0.0;
  };
  for (int32_t i = 0; i < m; i++) {
    d.bkx[i] = LRX_BK_FR, d.blx[i] = -1e30, d.bux[i] = 1e30, d.c[i] = 0.0;
    multiplier(m + i, usimplex_haslower(lp->bkc[i]), -lp->blc[i]);
    multiplier(2 * m + i, usimplex_hasupper(lp->bkc[i]), lp->buc[i]);
  }
  for (int32_t j = 0; j < n; j++) {
    multiplier(3 * m + j, usimplex_haslower(lp->bkx[j]), -lp->blx[j]);
    multiplier(3 * m + n + j, usimplex_hasupper(lp->bkx[j]), lp->bux[j]);
  }
  for (int32_t j = 0; j < n; j++) d.bkc[j] = LRX_BK_FX, d.blc[j] = d.buc[j] = lp->c[j];
  for (int32_t i = 0; i < m; i++) d.bkc[n + i] = LRX_BK_FX, d.blc[n + i] = d.buc[n + i] = lp->cr[i];
  // The matrix, column by column in the order y, s, u, v, w.
  int64_t q = 0;
  // Entries are appended at q, so the loops below must visit the columns in layout order for beg
  // and end to fit.
  auto put = [&](int32_t r, double v) { dp->sub[q] = r, dp->val[q++] = v; };
  for (int32_t i = 0; i < m; i++) {
    dp->beg[i] = q;
    for (int64_t t = pat->beg[i]; t < pat->end[i]; t++) put(pat->sub[t], pat->val[t]);
    put(n + i, -1.0);
    dp->end[i] = q;
  }
  for (int32_t i = 0; i < m; i++) dp->beg[m + i] = q, put(n + i, 1.0), dp->end[m + i] = q;
  for (int32_t i = 0; i < m; i++) dp->beg[2 * m + i] = q, put(n + i, -1.0), dp->end[2 * m + i] = q;
  for (int32_t j = 0; j < n; j++) dp->beg[3 * m + j] = q, put(j, 1.0), dp->end[3 * m + j] = q;
  for (int32_t j = 0; j < n; j++) dp->beg[3 * m + n + j] = q, put(j, -1.0), dp->end[3 * m + n + j] = q;
  spmat_free(&pat);
  d.a = spmat_wrap(sys, math, N, M, N, M, 0, cap, dp->beg, dp->end, dp->sub, dp->val);
  if (!d.a || !spmat_transpose(d.a, nullptr, 0, 0, &d.at)) {
    dualize_free(&dp);
    return 1;
  }
  if (method == 0) {
    // Rows: what a one-sided or fixed bound determines is eliminated.
    for (int32_t i = 0; i < m; i++) {
      const int32_t bk = lp->bkc[i], Y = i, S = m + i, U = 2 * m + i, r = n + i;
      const double cri = lp->cr[i];
      auto fix = [&](int32_t k) { d.bkx[k] = LRX_BK_FX, d.blx[k] = d.bux[k] = 0.0, d.skx[k] = LRX_SK_FIX; };
      // Each case uses -y_i + s_i - u_i = cr_i to express the multipliers through y_i, then frees
      // the row. A ranged row with distinct bounds matches none and keeps y_i, s_i and u_i.
      if (bk == LRX_BK_FR) {
        // The row equation -y_i = cr_i fixes y_i.
        d.bkx[Y] = LRX_BK_FX, d.blx[Y] = d.bux[Y] = -cri, d.skx[Y] = LRX_SK_FIX;
        d.bkc[r] = LRX_BK_FR, d.skc[r] = LRX_SK_SUPBAS;
      } else if (bk == LRX_BK_UP) {
        // Here s_i = 0, so u_i = -y_i - cr_i >= 0 becomes an upper bound on y_i, and the cost buc
        // u_i moves onto y_i. With cr = 1 and buc = 4, y <= -1 costs -4y - 4: at y = -3 that is 8,
        // the same as u = 2 at cost 4.
        d.bkx[Y] = LRX_BK_UP, d.bux[Y] = -cri, d.c[Y] = -lp->buc[i];
        dp->cshift -= cri * lp->buc[i];
        fix(U);
        d.bkc[r] = LRX_BK_FR;
      } else if (bk == LRX_BK_LO) {
        // The mirrored case: u_i = 0 and s_i = y_i + cr_i >= 0 gives y_i >= -cr_i, with cost -blc
        // y_i and the constant -blc cr_i.
        d.bkx[Y] = LRX_BK_LO, d.blx[Y] = -cri, d.c[Y] = -lp->blc[i];
        dp->cshift -= cri * lp->blc[i];
        fix(S);
        d.bkc[r] = LRX_BK_FR;
      } else if (fixedrow(bk, lp->blc[i], lp->buc[i])) {
        // s_i - u_i = y_i + cr_i: the cost -blc (s - u) moves onto y_i.
        fix(S), fix(U);
        d.c[Y] = -lp->blc[i];
        dp->cshift -= lp->blc[i] * cri;
        d.bkc[r] = LRX_BK_FR;
      }
    }
    // Columns: the multiplier of a bound leaves, the row becomes one-sided.
    for (int32_t j = 0; j < n; j++) {
      if (d.bkc[j] == LRX_BK_FR) continue;
      const int32_t bk = lp->bkx[j];
      const int32_t V = 3 * m + j, W = 3 * m + n + j;
      auto drop = [&](int32_t k) {
        d.bkx[k] = LRX_BK_FX, d.blx[k] = d.bux[k] = 0.0, d.skx[k] = LRX_SK_FIX, d.c[k] = 0.0;
      };
      if (bk == LRX_BK_UP || bk == LRX_BK_FX || bk == LRX_BK_RA) {
        drop(W);
        // w_j is the row activity minus c_j, so w_j >= 0 turns the equation into a lower bound.
        // Its cost becomes bux times the activity, held in cr, minus the constant bux c_j. An
        // active v_j stays in the activity and keeps its own cost -blx.
        d.bkc[j] = LRX_BK_LO, d.buc[j] = 1e30, d.cr[j] = lp->bux[j];
        dp->cshift -= lp->bux[j] * lp->c[j];
      } else if (bk == LRX_BK_LO) {
        drop(V);
        // With w_j = 0, v_j = c_j - activity >= 0 gives an upper bound; the cost -blx v_j becomes
        // blx times the activity minus blx c_j.
        d.bkc[j] = LRX_BK_UP, d.blc[j] = -1e30, d.cr[j] = lp->blx[j];
        dp->cshift -= lp->blx[j] * lp->c[j];
      }
    }
    // Kept in dp as well, because dualize_getprimal must take the same amount off again.
    d.cfix += dp->cshift;
    int32_t dm = M, dn = N;
    // Removes the fixed columns and free rows and records in dp->map where each item went. The
    // sizes change only in d.m and d.n; dmfull and dnfull keep the full ones.
    if (simplex_compress(sys, nullptr, &dm, &dn, nullptr, 1, 1, d.cr, d.c, &d.cfix, d.a, d.at, nullptr, nullptr,
                         d.bkc, d.blc, d.buc, d.bkx, d.blx, d.bux, d.skc, d.skx, d.xc, d.xx, d.y, d.slc, d.suc,
                         d.slx, d.sux, &dp->map)) {
      dualize_free(&dp);
      return 1;
    }
    d.m = dm;
    d.n = dn;
  }
  dp->formed = 1;
  *pdp = dp;
  return 0;
}

namespace {

// The start of the dual from a primal start (dualize_getdual step 4).
struct Translation {
  sysenv *sys;
  dualprob *dp;
  simlp &d;
  const simlp &p;
  Index ix;
  int32_t mode;  // 1, 4 to 6 with basic items; 7 to 9 without
  double tol;
  int32_t counter = 0;

  // Kept items are numbered first, so comparing with the reduced size is enough. Dropped items
  // still have places behind them and get values too.
  bool keptcol(int32_t k) const { return k < d.n; }
  bool keptrow(int32_t k) const { return k < d.m; }
  bool cleanup() const { return mode >= 7; }
  // The counter rule: basic while the basis has room (without a cap in
  // modes 4 to 6), else the fallback.
  int32_t counted(bool kept, int32_t fallback) {
    // A dropped item takes no room in the basis. The counter only grows, so in mode 1 the room
    // goes first to the rows, then to y_i with s_i or u_i, and last to v_j and w_j.
    if (!kept) return fallback;
    if (mode != 1 || counter < d.m) {
      counter++;
      return LRX_SK_BAS;
    }
    return fallback;
  }
  [[noreturn]] void badkey(int32_t key) const {
    sysenv_fatalerror(sys, __FILE__, __LINE__, "dualize_getdual : Unkown status key %d\n", key);
  }
  void checkkey(int32_t key) const {
    if (cleanup()) return;
    // Mode 1 doesn't accept key 0, modes 4 to 6 do; the modes from 7 on skip the check.
    if (key < (mode == 1 ? 1 : 0) || key > 5) badkey(key);
  }
  // Called for the multipliers s, u, v and w, whose lower bound is 0.
  void atbound(int32_t k) {
    d.skx[k] = d.bkx[k] == LRX_BK_FX ? LRX_SK_FIX : LRX_SK_LOW;
    d.xx[k] = d.blx[k];
  }
  void colduals(int32_t k, double t) {
    d.slx[k] = pospart(t);
    d.sux[k] = negpart(t);
  }

  // Fills the solution and status keys of the dual from those of the primal. The rows come first
  // because the reduced cost of y_i below is a product with the whole of d.y.
  void run() {
    const int32_t m = dp->m, n = dp->n;
    for (int32_t i = 0; i < m; i++) d.xx[ix.Y(i)] = 0.0;
    // Dual rows of the primal columns.
    for (int32_t j = 0; j < n; j++) {
      const int32_t R = ix.R(j), bk = p.bkx[j], sk = p.skx[j];
      // The dual row of column j has -x_j as its multiplier, and its reduced cost is cr + y = cr -
      // x_j.
      d.y[R] = -p.xx[j];
      d.slc[R] = pospart(d.cr[R] - p.xx[j]);
      d.suc[R] = negpart(d.cr[R] - p.xx[j]);
      // In these cases the row is still an equation, so its activity is c_j and its key is fixed.
      if (dp->method == 1 || bk == LRX_BK_FR) {
        d.xc[R] = p.c[j];
        d.skc[R] = LRX_SK_FIX;
        continue;
      }
      if (bk == LRX_BK_LO) {
        // The row is bounded above by c_j, and its distance from that bound is the multiplier slx.
        d.xc[R] = p.c[j] - p.slx[j];
        if (cleanup()) {
          d.skc[R] = sk == LRX_SK_SUPBAS ? LRX_SK_UPR : LRX_SK_SUPBAS;
        } else if (sk == LRX_SK_BAS || sk == LRX_SK_SUPBAS) {
          // An x_j off its bound has no multiplier, so the row sits exactly on its upper bound. An
          // x_j at its bound makes the row basic instead.
          d.skc[R] = LRX_SK_UPR, d.xc[R] = p.c[j];
        } else {
          d.skc[R] = counted(keptrow(R), LRX_SK_FIX);
        }
        continue;
      }
      d.xc[R] = p.c[j] + p.sux[j];
      // True when x_j isn't held by its upper bound. A fixed column counts as held from below when
      // its lower multiplier exceeds tol.
      const bool low = sk == LRX_SK_LOW || sk == LRX_SK_SUPBAS || (sk == LRX_SK_FIX && p.slx[j] > tol);
      if (cleanup()) {
        d.skc[R] = low && p.sux[j] < tol ? LRX_SK_LOW : LRX_SK_SUPBAS;
      } else if (low || sk == LRX_SK_BAS) {
        // The row may be placed on its lower bound c_j only if sux is negligible; otherwise it
        // keeps its activity as superbasic.
        if (p.sux[j] < tol)
          d.skc[R] = LRX_SK_LOW, d.xc[R] = p.c[j];
        else
          d.skc[R] = LRX_SK_SUPBAS;
      } else {
        d.skc[R] = counted(keptrow(R), LRX_SK_FIX);
      }
    }
    // Dual rows of the primal rows (full length: every one gets its values).
    for (int32_t i = 0; i < m; i++) {
      const int32_t Q = ix.Q(i);
      d.xc[Q] = p.cr[i];
      d.skc[Q] = LRX_SK_FIX;
      d.y[Q] = -p.xc[i];
      d.slc[Q] = pospart(-p.xc[i]);
      d.suc[Q] = negpart(-p.xc[i]);
    }
    // y_i, s_i, u_i.
    for (int32_t i = 0; i < m; i++) {
      const int32_t Y = ix.Y(i), S = ix.S(i), U = ix.U(i), Q = ix.Q(i), bk = p.bkc[i], sk = p.skc[i];
      checkkey(sk);
      d.xx[Y] = p.y[i];
      // A key that dualize_formdual already set, such as that of a y_i fixed by a free row, is
      // left alone.
      if (d.skx[Y] == LRX_SK_UNK) {
        // A primal row off its bounds has no multiplier, so a one-sided y_i sits on its own bound.
        // With equal or two distinct bounds y_i has no bound to sit on and becomes superbasic.
        if ((cleanup() && sk == LRX_SK_SUPBAS) || (!cleanup() && sk == LRX_SK_BAS)) {
          if (bk == LRX_BK_LO || bk == LRX_BK_FR) {
            d.skx[Y] = LRX_SK_LOW;
            if (!cleanup()) d.xx[Y] = d.blx[Y];
          } else if (bk == LRX_BK_UP) {
            d.skx[Y] = LRX_SK_UPR;
            if (!cleanup()) d.xx[Y] = d.bux[Y];
          } else {
            d.skx[Y] = LRX_SK_SUPBAS;
          }
        } else if (cleanup()) {
          d.skx[Y] = LRX_SK_SUPBAS;
        } else {
          d.skx[Y] = counted(keptcol(Y), LRX_SK_SUPBAS);
        }
      }
      // Dropped columns are skipped, as the product is taken with the reduced matrix.
      if (keptcol(Y)) colduals(Y, d.c[Y] - spmat_dotvec(d.a, Y, d.y));
      // s_i and u_i have a single entry, 1 and -1, in a row whose multiplier is -xc, so c - a'y
      // reduces to c + xc and c - xc.
      colduals(S, d.c[S] + p.xc[i]);
      colduals(U, d.c[U] - p.xc[i]);
      // In modes 7 to 9 nothing is made basic: an item is placed on its bound or left superbasic
      // with its primal value.
      if (cleanup()) {
        d.xx[S] = p.slc[i];
        d.xx[U] = p.suc[i];
        if (d.bkx[S] == LRX_BK_FX) d.skx[S] = LRX_SK_FIX, d.xx[S] = d.blx[S];
        else d.skx[S] = sk == LRX_SK_SUPBAS || sk == LRX_SK_UPR ? LRX_SK_LOW : LRX_SK_SUPBAS;
        if (d.bkx[U] == LRX_BK_FX) d.skx[U] = LRX_SK_FIX, d.xx[U] = d.blx[U];
        else d.skx[U] = sk == LRX_SK_SUPBAS || sk == LRX_SK_LOW ? LRX_SK_LOW : LRX_SK_SUPBAS;
        continue;
      }
      if (sk == LRX_SK_UNK) {
        d.skx[S] = d.skx[U] = LRX_SK_UNK;
        d.xx[S] = p.slc[i], d.xx[U] = p.suc[i];
        if (keptrow(Q)) d.skc[Q] = LRX_SK_BAS;
      } else if (sk == LRX_SK_BAS || sk == LRX_SK_SUPBAS) {
        // A multiplier within tol of zero is snapped to its bound; a larger one keeps its value as
        // superbasic, so that it isn't lost.
        if (std::fabs(p.slc[i]) < tol) atbound(S);
        else d.skx[S] = LRX_SK_SUPBAS, d.xx[S] = p.slc[i];
        if (std::fabs(p.suc[i]) < tol) atbound(U);
        else d.skx[U] = LRX_SK_SUPBAS, d.xx[U] = p.suc[i];
        if (sk == LRX_SK_SUPBAS && keptrow(Q)) d.skc[Q] = LRX_SK_BAS;
      } else if (sk == LRX_SK_LOW || (sk == LRX_SK_FIX && p.slc[i] > tol)) {
        d.skx[S] = counted(keptcol(S), LRX_SK_SUPBAS), d.xx[S] = p.slc[i];
        atbound(U);
      } else {
        atbound(S);
        d.skx[U] = counted(keptcol(U), LRX_SK_SUPBAS), d.xx[U] = p.suc[i];
      }
    }
    // v_j, w_j.
    for (int32_t j = 0; j < n; j++) {
      const int32_t V = ix.V(j), W = ix.W(j), R = ix.R(j), sk = p.skx[j];
      checkkey(sk);
      colduals(V, d.c[V] + p.xx[j]);
      colduals(W, d.c[W] - p.xx[j]);
      if (cleanup()) {
        d.xx[V] = p.slx[j];
        d.xx[W] = p.sux[j];
        if (d.bkx[V] == LRX_BK_FX) d.skx[V] = LRX_SK_FIX;
        else if (sk == LRX_SK_SUPBAS || sk == LRX_SK_UPR) atbound(V);
        else d.skx[V] = LRX_SK_SUPBAS;
        if (d.bkx[W] == LRX_BK_FX) d.skx[W] = LRX_SK_FIX;
        else if (sk == LRX_SK_SUPBAS || sk == LRX_SK_LOW) atbound(W);
        else d.skx[W] = LRX_SK_SUPBAS;
        continue;
      }
      if (sk == LRX_SK_UNK) {
        d.skx[V] = d.skx[W] = LRX_SK_UNK;
        d.xx[V] = p.slx[j], d.xx[W] = p.sux[j];
        if (keptrow(R)) d.skc[R] = LRX_SK_BAS;
      } else if (sk == LRX_SK_LOW || (sk == LRX_SK_FIX && p.slx[j] > tol)) {
        d.skx[V] = counted(keptcol(V), LRX_SK_SUPBAS), d.xx[V] = p.slx[j];
        atbound(W);
      } else if (sk == LRX_SK_BAS || sk == LRX_SK_SUPBAS) {
        // An x_j between its bounds has both multipliers at zero, whatever values slx and sux
        // held.
        atbound(V), atbound(W);
        if (sk == LRX_SK_SUPBAS && keptrow(R)) d.skc[R] = LRX_SK_BAS;
      } else {
        atbound(V);
        d.skx[W] = counted(keptcol(W), LRX_SK_SUPBAS), d.xx[W] = p.sux[j];
      }
    }
  }
};

// Resets a key that names a bound the item doesn't have, such as LRX_SK_LOW without a lower bound,
// before the translation relies on it.
void clearinconsistent(int32_t count, const int32_t *bk, int32_t *sk) {
  for (int32_t k = 0; k < count; k++) {
    const int32_t s = sk[k], b = bk[k];
    if ((s == LRX_SK_LOW && !usimplex_haslower(b)) || (s == LRX_SK_UPR && !usimplex_hasupper(b)) ||
        (s == LRX_SK_FIX && b != LRX_BK_FX))
      sk[k] = 0;
  }
}

}  // namespace

// Translates the start into the dual, exchanges status and tolerances, and makes lp the dual
// problem. Hotstart 0 installs the dual without a translated start.
int32_t dualize_getdual(sysenv *sys, dualprob *dp, simstat *stat, simparam *par, int32_t kind, int32_t *prosta,
                        int32_t *solsta, simlp *lp) {
  if (!dp->formed) sysenv_fatalerror(sys, __FILE__, __LINE__, "dual is not formed");
  double start = 0.0;
  if (par->timing) sysenv_walltime(sys, &start);
  dualize_exchangestatus(prosta, solsta);
  simlp &p = dp->primal;
  clearinconsistent(p.m, p.bkc, p.skc);
  clearinconsistent(p.n, p.bkx, p.skx);
  const int32_t h = dp->hotstart;
  if (h == 1 || (h >= 4 && h <= 9)) {
    if (h == 4) par->hotstartkeys = 1;
    // The primal's own dual tolerance judges its multipliers, so it must be read before the
    // exchange below.
    Translation t{sys, dp, dp->dual, p, keptindex(dp), h, par->tols[kind]};
    t.run();
  } else if (h != 0) {
    sysenv_fatalerror(sys, __FILE__, __LINE__, "dualize_getdual : Hotstart not yet implemented\n");
  }
  if (h == 2 || h == 3) dp->hotstart = 5 - h;
  // Modes 4 and 5 change places, as do 7 and 8; 6 and 9 remain.
  if (h == 4 || h == 5) dp->hotstart = 9 - h;
  if (h == 7 || h == 8) dp->hotstart = 15 - h;
  swaptolerances(par);
  simlp &d = dp->dual;
  // Has to follow the translation, which may have given dropped items another key.
  for (int32_t k = d.m; k < dp->dmfull; k++) d.skc[k] = LRX_SK_FIX;
  for (int32_t k = d.n; k < dp->dnfull; k++) d.skx[k] = LRX_SK_FIX;
  install(lp, d);
  if (par->timing) usimplex_timerstop(sys, par, stat, 2, TIMER_FORM, start);
  return 0;
}

// Maps the solved dual held in lp back to the primal and installs that. Without a result to keep,
// just the statuses are cleared, but the tolerances and the primal are still restored.
int32_t dualize_getprimal(sysenv *sys, dualprob *dp, simparam *par, simstat *stat, int32_t kind, int32_t *prosta,
                          int32_t *solsta, simlp *lp) {
  if (!dp->formed) sysenv_fatalerror(sys, __FILE__, __LINE__, "dualize_getprimal : dual is not formed");
  double start = 0.0;
  if (par->timing) sysenv_walltime(sys, &start);
  dp->cleanup = 0;
  simlp &d = dp->dual;
  // The installed dual may have had members replaced (the row-wise copy).
  {
    const int32_t dm = d.m, dn = d.n;
    d = *lp;
    d.m = dm, d.n = dn;
  }
  simlp &p = dp->primal;
  const int32_t m = dp->m, n = dp->n;
  const int32_t s0 = *solsta;
  // For these four statuses phi = 0 takes costs, right-hand sides and bounds out of the formulas
  // below, as a certificate of infeasibility satisfies the homogeneous system. It must be set
  // before the status is exchanged at the end.
  const double phi = s0 == 5 || s0 == 6 || s0 == 12 || s0 == 13 ? 0.0 : 1.0;
  const double epsx = par->tolx[kind], epss = par->tols[kind];
  if (!stat->keepresult) {
    *prosta = *solsta = 0;
  } else {
    const Index ix = fullindex(dp);
    // Reduced cost of column k, phi c - a'y, split into its two nonnegative parts. It must be
    // called again whenever a multiplier of one of the column's rows changes.
    auto colrc = [&](int32_t k) {
      const double t = phi * d.c[k] - spmat_dotvec(d.a, k, d.y);
      d.slx[k] = pospart(t), d.sux[k] = negpart(t);
    };
    auto rowrc = [&](int32_t r) {
      const double t = phi * d.cr[r] + d.y[r];
      d.slc[r] = pospart(t), d.suc[r] = negpart(t);
    };
    if (dp->method == 0) {
      sysenv_printf(sys, "dualize method standard\n");
      if (dp->map) {
        // Back to full size; the dropped free rows are nonbasic in the dual
        // (one basic item per restored row comes from the row reductions).
        int32_t dm = d.m, dn = d.n;
        // From here on the items have their full layout positions again, which is what fullindex
        // assumes.
        simplex_uncompress(sys, stat, 0, 0, d.cr, d.c, &d.cfix, d.a, d.at, nullptr, nullptr, d.bkc, d.blc, d.buc,
                           d.bkx, d.blx, d.bux, phi == 0.0 ? 5 : 1, d.skc, d.skx, d.xc, d.xx, d.y, d.slc, d.suc,
                           d.slx, d.sux, nullptr, &dm, &dn, &dp->map);
        d.m = dm, d.n = dn;
        for (int32_t k = 0; k < d.m; k++)
          if (d.bkc[k] == LRX_BK_FR) d.skc[k] = LRX_SK_FIX;
      }
      // Takes off what the eliminations had added to the constant.
      d.cfix -= dp->cshift;
      for (int32_t k = 0; k < d.m; k++) rowrc(k);
      // Undo the row reductions.
      for (int32_t i = 0; i < m; i++) {
        const int32_t bk = p.bkc[i], Y = ix.Y(i), S = ix.S(i), U = ix.U(i), r = ix.Q(i);
        // Makes row n + i the equation -y_i + s_i - u_i = cr_i again.
        auto equality = [&]() {
          d.bkc[r] = LRX_BK_FX;
          d.blc[r] = d.buc[r] = p.cr[i];
          d.xc[r] = phi * p.cr[i];
        };
        if (bk == LRX_BK_FR) {
          d.bkx[Y] = LRX_BK_FR, d.blx[Y] = -1e30, d.bux[Y] = 1e30;
          d.skx[Y] = LRX_SK_BAS;
        } else if (bk == LRX_BK_UP || bk == LRX_BK_LO) {
          const bool up = bk == LRX_BK_UP;
          const int32_t M = up ? U : S;  // the eliminated multiplier
          const bool ybasic = d.skx[Y] == LRX_SK_BAS;
          d.bkx[Y] = LRX_BK_FR, d.blx[Y] = -1e30, d.bux[Y] = 1e30;
          d.bkx[M] = LRX_BK_LO, d.blx[M] = 0.0, d.bux[M] = 1e30;
          // The multiplier's cost returns to it: c(y_i) +- phi c(M).
          d.c[Y] += up ? phi * p.buc[i] : -phi * d.c[M];
          // The row equation with the other multiplier at zero gives the value: u = -y - cr or s =
          // y + cr.
          d.xx[M] = up ? -d.xx[Y] - phi * p.cr[i] : d.xx[Y] + phi * p.cr[i];
          equality();
          const double shift = up ? -phi * p.buc[i] : phi * d.c[M];
          // With y_i basic, the returning multiplier becomes the second basic item that the
          // restored row calls for. Its reduced cost must then be zero, which fixes y[r]: for a
          // lower bound of 2 it is -2, and the primal activity reads 2.
          if (ybasic) {
            d.y[r] = shift;
            d.skx[M] = LRX_SK_BAS;
            d.skc[r] = LRX_SK_FIX;
          } else {
            d.y[r] += shift;
            d.skx[M] = LRX_SK_LOW;
            // y_i enters the basis, so its reduced cost moves into y[r]. With blc = 2, a reduced
            // cost of 3 and y[r] = 0 beforehand, y[r] becomes -5: the primal activity is 5, three
            // above its bound.
            d.y[r] -= d.slx[Y] - d.sux[Y];
            d.slx[Y] = d.sux[Y] = 0.0;
            d.skx[Y] = LRX_SK_BAS;
            d.skc[r] = LRX_SK_FIX;
          }
          rowrc(r), colrc(S), colrc(U);
        } else if (fixedrow(bk, p.blc[i], p.buc[i])) {
          d.c[Y] -= d.c[S];
          // t is s_i - u_i, and at most one of them is nonzero. With y = -5 and cr = 2, t is -3,
          // so s = 0 and u = 3, and u_i is the basic one.
          const double t = d.xx[Y] + phi * p.cr[i];
          d.bkx[S] = d.bkx[U] = LRX_BK_LO;
          d.blx[S] = d.blx[U] = 0.0;
          d.bux[S] = d.bux[U] = 1e30;
          d.xx[S] = pospart(t), d.xx[U] = negpart(t);
          equality();
          d.y[r] = phi * d.c[S];
          d.skc[r] = LRX_SK_FIX;
          d.skx[S] = t > 0.0 ? LRX_SK_BAS : LRX_SK_LOW;
          d.skx[U] = t > 0.0 ? LRX_SK_LOW : LRX_SK_BAS;
          colrc(S), colrc(U), rowrc(r);
        }
      }
      // Undo the column reductions.
      for (int32_t j = 0; j < n; j++) {
        const int32_t bk = p.bkx[j];
        if (bk == LRX_BK_FR) continue;
        const bool w = bk != LRX_BK_LO;
        const int32_t M = w ? ix.W(j) : ix.V(j);
        d.bkx[M] = LRX_BK_LO, d.blx[M] = 0.0, d.bux[M] = 1e30;
        d.c[M] = w ? p.bux[j] : -p.blx[j];
        // Reads the row activity, so it must come before xc[j] is reset to phi c_j below.
        d.xx[M] = w ? d.xc[j] - phi * p.c[j] : phi * p.c[j] - d.xc[j];
        // The multiplier is the slack of the row, so it takes over the row's basic or superbasic
        // status, and the row itself becomes fixed.
        d.skx[M] = d.skc[j] == LRX_SK_BAS || d.skc[j] == LRX_SK_SUPBAS ? d.skc[j] : LRX_SK_LOW;
        // For v_j the sides change places, because v_j falls as the row activity rises.
        d.slx[M] = w ? d.slc[j] : d.suc[j];
        d.sux[M] = w ? d.suc[j] : d.slc[j];
        d.xc[j] = phi * p.c[j];
        d.bkc[j] = LRX_BK_FX, d.blc[j] = d.buc[j] = p.c[j];
        d.skc[j] = LRX_SK_FIX;
        d.cr[j] = 0.0;
      }
      // y_i is free in the full dual and may not keep a reduced cost. What is left above the
      // tolerance moves into the row multiplier, which changes s_i and u_i as well.
      for (int32_t i = 0; i < m; i++) {
        const int32_t Y = ix.Y(i), r = ix.Q(i);
        const double dy = d.slx[Y] - d.sux[Y];
        if (!(std::fabs(dy) > epss)) continue;
        d.y[r] -= dy;
        rowrc(r), colrc(ix.S(i)), colrc(ix.U(i));
        d.slx[Y] = d.sux[Y] = 0.0;
      }
    }
    // Every y_i basic in the dual; then the primal solution.
    for (int32_t i = 0; i < m; i++) {
      const int32_t Y = ix.Y(i), S = ix.S(i), U = ix.U(i), r = ix.Q(i);
      // When y_i enters, a basic item of the same row leaves, the row itself before s_i and s_i
      // before u_i, so that the size of the basis is kept.
      if (d.skx[Y] != LRX_SK_BAS) {
        auto leave = [&](int32_t k) {
          d.skx[k] = std::fabs(d.xx[k] - phi * d.blx[k]) <= epss ? LRX_SK_LOW : LRX_SK_SUPBAS;
        };
        if (d.skc[r] == LRX_SK_BAS) d.skc[r] = LRX_SK_FIX;
        else if (d.skx[S] == LRX_SK_BAS) leave(S);
        else if (d.skx[U] == LRX_SK_BAS) leave(U);
        d.skx[Y] = LRX_SK_BAS;
      }
      // The primal values are read off with the signs used in the translation: activities are
      // negated row multipliers, and the primal multipliers are the values of s, u, v and w.
      p.xc[i] = -d.y[r];
      p.y[i] = d.xx[Y];
      p.slc[i] = d.xx[S];
      p.suc[i] = d.xx[U];
    }
    for (int32_t j = 0; j < n; j++) {
      p.xx[j] = -d.y[ix.R(j)];
      p.slx[j] = d.xx[ix.V(j)];
      p.sux[j] = d.xx[ix.W(j)];
    }
    // The primal status keys from the dual basis.
    int32_t basics = 0;
    // Derives the key of a primal row or column from its two multipliers and its dual row, and
    // snaps x onto the bound it is given. A full dual basis has m + n items; with the m of y
    // basic, n are left, and if they fall on n different primal items the other m have none and
    // become basic.
    auto status = [&](int32_t K, double L, double Uv, double &x, int32_t s, int32_t u, int32_t dr) -> int32_t {
      const bool sb = s == LRX_SK_BAS, ub = u == LRX_SK_BAS, db = dr == LRX_SK_BAS;
      if (sb) {
        if (K == LRX_BK_FX) return x = phi * Uv, LRX_SK_FIX;
        if (K == LRX_BK_LO || K == LRX_BK_RA) {
          // A basic lower multiplier asks for the lower bound, but an x clearly above it is kept
          // as superbasic rather than moved.
          if (x > phi * L + epsx) return LRX_SK_SUPBAS;
          return x = phi * L, LRX_SK_LOW;
        }
      } else if (!ub && !db && basics < m) {
        basics++;
        return LRX_SK_BAS;
      }
      if (!(sb && K == LRX_BK_FR)) {
        if (K == LRX_BK_FX) return x = phi * Uv, LRX_SK_FIX;
        if (ub && (K == LRX_BK_UP || K == LRX_BK_RA)) {
          if (x < phi * Uv - epsx) return LRX_SK_SUPBAS;
          return x = phi * Uv, LRX_SK_UPR;
        }
      }
      // No basis information decided the key, so the value does: close to a bound or beyond it, x
      // is set on the bound.
      if ((K == LRX_BK_LO || K == LRX_BK_RA) && (std::fabs(x - phi * L) < epsx || x < phi * L))
        return x = phi * L, LRX_SK_LOW;
      if ((K == LRX_BK_UP || K == LRX_BK_RA) && (std::fabs(x - phi * Uv) < epsx || x > phi * Uv))
        return x = phi * Uv, LRX_SK_UPR;
      // A superbasic item left here asks for a cleanup, unless it is free and practically zero, or
      // the result is a certificate.
      if (stat->status == 0 && phi > 0.0 && !(K == LRX_BK_FR && std::fabs(x) <= epsx)) dp->cleanup = 7;
      return LRX_SK_SUPBAS;
    };
    for (int32_t i = 0; i < m; i++)
      p.skc[i] = status(p.bkc[i], p.blc[i], p.buc[i], p.xc[i], d.skx[ix.S(i)], d.skx[ix.U(i)], d.skc[ix.Q(i)]);
    for (int32_t j = 0; j < n; j++)
      p.skx[j] = status(p.bkx[j], p.blx[j], p.bux[j], p.xx[j], d.skx[ix.V(j)], d.skx[ix.W(j)], d.skc[ix.R(j)]);
    dualize_exchangestatus(prosta, solsta);
  }
  swaptolerances(par);
  // lp gets its own arrays back, now holding the mapped solution.
  install(lp, p);
  if (par->timing) usimplex_timerstop(sys, par, stat, 2, TIMER_GETPRIMAL, start);
  return 0;
}

// Writes with d.m and d.n, so a reduced dual goes out at its reduced size until dualize_getprimal
// has expanded it.
int32_t dualize_writedual(dualprob *dp) {
  const simlp &d = dp->dual;
  return simplex_writedata(dp->sys, d.m, d.n, d.cr, d.c, d.a, d.cfix, d.bkc, d.blc, d.buc, d.bkx, d.blx, d.bux,
                           "dual.mps");
}

int32_t dualize_writeprimal(dualprob *dp) {
  const simlp &p = dp->primal;
  return simplex_writedata(dp->sys, dp->m, dp->n, p.cr, p.c, p.a, p.cfix, p.bkc, p.blc, p.buc, p.bkx, p.blx, p.bux,
                           "primal.mps");
}
