// The clean-up check after a pass of the clean-up loop (is the solution
// primal and dual feasible, and which optimizer runs next), and the
// progress adapters of the clean-up loop and of presolve.
#include <cmath>

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lyrax.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"

namespace {

// Tallies that examine adds to over rows and columns. D sums the dual violations and P the primal
// ones. F is the share of D whose sign fits a bound on the opposite side, so D - F is what no
// change of bound could absorb.
struct Violations {
  int32_t dualcount = 0, primalcount = 0;
  double D = 0.0, F = 0.0, P = 0.0;
};

// The dual slacks of one row or column by its key, from its reduced cost d.
void slacks(double d, int32_t key, int32_t bk, double &sl, double &su) {
  // A part of d with the wrong sign for its key is dropped, not kept as a negative slack: d = -2
  // at LRX_SK_LOW gives sl = su = 0. A fixed item keeps either sign, so d = -2 gives su = 2 and sl
  // - su equals d.
  switch (key) {
    case LRX_SK_LOW: sl = std::fmax(0.0, d), su = 0.0; break;
    case LRX_SK_UPR: sl = 0.0, su = std::fmax(0.0, -d); break;
    case LRX_SK_FIX: sl = std::fmax(0.0, d), su = std::fmax(0.0, -d); break;
    case LRX_SK_BAS: sl = su = 0.0; break;
    default:
      sl = usimplex_haslower(bk) ? std::fmax(0.0, d) : 0.0;
      su = usimplex_hasupper(bk) ? std::fmax(0.0, -d) : 0.0;
      break;
  }
}

// One row or column: the dual and primal tests and the dual slacks by key.
void examine(Violations &v, double K, double L, double d, int32_t key, int32_t bk, double lo, double up, double x,
             double &sl, double &su) {
  const bool haslo = usimplex_haslower(bk), hasup = usimplex_hasupper(bk);
  // Basic and superbasic items are tested in both directions, an item at a bound only in the
  // direction that bound forbids. A fixed item has no dual test.
  if ((key == LRX_SK_BAS || key == LRX_SK_SUPBAS || key == LRX_SK_LOW) && d < -L) {
    v.dualcount++, v.D += -d;
    if (hasup) v.F += -d;
  }
  if ((key == LRX_SK_BAS || key == LRX_SK_SUPBAS || key == LRX_SK_UPR) && d > L) {
    v.dualcount++, v.D += d;
    if (haslo) v.F += d;
  }
  // Both comparisons are false for a NaN x, so a caller that must reject such values has to test
  // for them first.
  if (haslo && x < lo - K) {
    v.primalcount++, v.P += lo - x;
  } else if (hasup && x > up + K) {
    v.primalcount++, v.P += x - up;
  }
  slacks(d, key, bk, sl, su);
}

}  // namespace

// Examines the candidate (exc, exx, ey) against the working bounds and costs, writing the slacks
// as it goes. A clean candidate is copied out with both statuses 1 and *again 0; otherwise *again
// stays 1 and the start mode decides which optimizer is pending.
void simplex_cleanchooseoptimizer(sysenv *sys, simparam *par, simstat *, int32_t m, int32_t n, const double *cr,
                                  double, const double *c, const spmat *a, const int32_t *bkc, const double *blc,
                                  const double *buc, const int32_t *bkx, const double *blx, const double *bux,
                                  int32_t *prosta, int32_t *solsta, const int32_t *skc, const int32_t *skx,
                                  double *xc, double *xx, double *y, double *slc, double *suc, double *slx,
                                  double *sux, const double *exc, const double *exx, const double *ey, int32_t *again,
                                  int32_t *primalpending, int32_t *dualpending) {
  if (!*again) return;
  *again = 0;
  const double K = par->tolx[0], L = par->tols[0];
  Violations v;
  for (int32_t i = 0; i < m; i++)
    examine(v, K, L, cr[i] + ey[i], skc[i], bkc[i], blc[i], buc[i], exc[i], slc[i], suc[i]);
  for (int32_t j = 0; j < n; j++)
    examine(v, K, L, c[j] - spmat_dotvec(a, j, ey), skx[j], bkx[j], blx[j], bux[j], exx[j], slx[j], sux[j]);
  auto takecopy = [&]() {
    for (int32_t i = 0; i < m; i++) xc[i] = exc[i], y[i] = ey[i];
    for (int32_t j = 0; j < n; j++) xx[j] = exx[j];
  };
  if (v.dualcount == 0 && v.primalcount == 0) {
    *prosta = *solsta = 1;
    takecopy();
    return;
  }
  *again = 1;
  *prosta = *solsta = 0;
  const int32_t mode = par->hotstart;
  // Any other mode leaves the pending flags and the caller's solution alone.
  // simplex_cleanandoptimize clears the flags before the call, so its loop then ends. The next
  // line sets the mode to 1, which sends a later check out here.
  if (mode != 7 && mode != 8 && mode != 9) return;
  par->hotstart = 1;
  int32_t primal = mode == 7, dual = mode == 8;
  if (mode == 9) {
    if (par->cleanoptimizer == 1) {
      primal = 1;
    } else if (par->cleanoptimizer == 2) {
      dual = 1;
    } else if (par->cleanoptimizer != 0) {
      sysenv_fatalerror(sys, __FILE__, __LINE__, "simplex_cleanchooseoptimizer : BiOptimizer : %d\n",
                        par->cleanoptimizer);
    } else {
      // The free rule weighs the two infeasibilities.
      usimplex_computereducedcosts(sys, par, m, n, cr, c, a, nullptr, ey, slc, slx);
      double Y = 0.0;
      for (int32_t i = 0; i < m; i++) Y = std::fmax(Y, std::fabs(y[i]));
      // The floor of L/2 on R matters once the duals are large: with L = 1e-6 and Y = 4e6, S1 is 4
      // and R * S1 is at least 2e-6, so the next test cannot pick the dual simplex however small D
      // - F is.
      const double R = std::fmax(v.D - v.F, 0.5 * L), S1 = std::fmax(1.0, Y / 1e6);
      // Dual violations that a change of bound can absorb do not count against the dual simplex
      // here, since R is built from D - F.
      if (L > R * S1 && v.P > K) {
        dual = 1;
      } else if (v.P < K) {
        primal = 1;
      } else if (R * S1 > L && v.P > K) {
        if (std::fmax(v.D, v.P) < 1.0) {
          if (Y < 1e5 && v.dualcount < v.primalcount) dual = 1;
          else primal = 1;
        } else {
          const double S2 = std::fmax(1.0, Y / 1e4), pc = v.primalcount, dc = v.dualcount;
          // Cubing lets the counts outweigh the sums: 10 primal violations with P = 2 against 20
          // dual ones with D = 1 and S2 = 1 compare 2000 with 8000, so the primal simplex runs.
          if (pc * pc * pc * v.P > dc * dc * dc * v.D * S2) dual = 1;
          else primal = 1;
        }
      } else {
        // Reached on ties, such as P exactly equal to K.
        primal = 1;
      }
      // slc and slx hold signed reduced costs at this point, replacing the slacks set by examine.
      // The negative part must be taken first, because the second assignment overwrites it: -3
      // becomes suc = 3, slc = 0.
      for (int32_t i = 0; i < m; i++) suc[i] = std::fmax(-slc[i], 0.0), slc[i] = std::fmax(slc[i], 0.0);
      for (int32_t j = 0; j < n; j++) sux[j] = std::fmax(-slx[j], 0.0), slx[j] = std::fmax(slx[j], 0.0);
    }
  }
  *primalpending = primal;
  *dualpending = dual;
  // The next pass works on the caller's arrays, so the examined candidate has to be in them even
  // though it failed.
  takecopy();
}

// Returns false at the first failed test, leaving act partly filled. After true, act holds the m
// row activities followed by the n column reduced costs, so it needs room for m + n values.
bool simplex_cleanpasses(int32_t m, int32_t n, const double *cr, const double *c, const spmat *a,
                         const int32_t *bkc, const double *blc, const double *buc, const int32_t *bkx,
                         const double *blx, const double *bux, const int32_t *skc, const int32_t *skx,
                         const double *xc, const double *xx, const double *y, double K, double L, double *act) {
  Violations v;
  double sl = 0.0, su = 0.0;
  double *d = act + m;
  // A superbasic item is work for the primal simplex unless it is free and
  // near zero; a value that is not finite passes no test.
  auto settled = [K](int32_t key, int32_t bk, double x) {
    // The finiteness test must come before examine, whose comparisons would let a NaN through.
    return std::isfinite(x) && (key != LRX_SK_SUPBAS || (bk == LRX_BK_FR && std::fabs(x) < K));
  };
  // All row activities are zeroed and all y checked before the column loop, which reads and adds
  // to rows in any order.
  for (int32_t i = 0; i < m; i++) {
    if (!settled(skc[i], bkc[i], xc[i]) || !std::isfinite(y[i])) return false;
    act[i] = 0.0;
  }
  for (int32_t j = 0; j < n; j++) {
    if (!settled(skx[j], bkx[j], xx[j])) return false;
    double aty = 0.0;
    for (int64_t p = a->beg[j]; p < a->end[j]; p++) {
      aty += a->val[p] * y[a->sub[p]];
      act[a->sub[p]] += a->val[p] * xx[j];
    }
    d[j] = c[j] - aty;
    if (!std::isfinite(d[j])) return false;
    examine(v, K, L, d[j], skx[j], bkx[j], blx[j], bux[j], xx[j], sl, su);
    if (v.dualcount || v.primalcount) return false;
  }
  for (int32_t i = 0; i < m; i++) {
    // Written as a negated <= so that a NaN activity fails too; a plain > would accept it.
    if (!(std::fabs(act[i] - xc[i]) <= K)) return false;
    examine(v, K, L, cr[i] + y[i], skc[i], bkc[i], blc[i], buc[i], xc[i], sl, su);
    if (v.dualcount || v.primalcount) return false;
  }
  return true;
}

// Takes the column reduced costs ready-made in d, while those of the rows are formed here from cr
// + y.
void simplex_cleanslacks(int32_t m, int32_t n, const double *cr, const int32_t *bkc, const int32_t *bkx,
                         const int32_t *skc, const int32_t *skx, const double *y, const double *d, double *slc,
                         double *suc, double *slx, double *sux) {
  for (int32_t i = 0; i < m; i++) slacks(cr[i] + y[i], skc[i], bkc[i], slc[i], suc[i]);
  for (int32_t j = 0; j < n; j++) slacks(d[j], skx[j], bkx[j], slx[j], sux[j]);
}

// Translates a code by its position in two parallel tables, 44 to 64 and 92 to 62 for instance, so
// both must keep the same length and order. An unlisted code is a fatal error even when no
// callback is set.
int32_t simplex_cleanlog(sysenv *sys, void *record, int32_t code, simstat *stat) {
  const simplex_progressrecord *r = static_cast<const simplex_progressrecord *>(record);
  static const int32_t from[] = {44, 45, 46, 47, 48, 49, 56, 57, 58, 59, 60, 61, 92, 95};
  static const int32_t to[] = {64, 68, 69, 65, 66, 67, 70, 74, 75, 71, 72, 73, 62, 63};
  int32_t mapped = -1;
  for (int32_t k = 0; k < (int32_t)(sizeof from / sizeof from[0]); k++)
    if (from[k] == code) mapped = to[k];
  if (mapped < 0) sysenv_fatalerror(sys, __FILE__, __LINE__, "Key not accounted for in simplex_cleanlog : %d\n", code);
  return r->func ? r->func(sys, r->data, mapped, stat) : 0;
}

// Forwards the code unchanged; the environment and statistics come from the record because the
// signature has no room for them. Without a callback the result is 0.
int32_t simplex_presolveprogress(void *record, int32_t code) {
  const simplex_presolverecord *r = static_cast<const simplex_presolverecord *>(record);
  return r->func ? r->func(r->sys, r->data, code, r->stat) : 0;
}
