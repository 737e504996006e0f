// Developer aids of the simplex code that nothing on a solve road calls with
// effect: consistency checks of sparse work vectors, two more sparse update
// kernels, an experimental bound-swapping repair of the basic solution, bound
// and basis statistics, LU checks against the basis matrix, a refactorizing
// basis verification and writers that dump a problem, a basic solution or
// the basis matrices to files. The writers return a status instead of
// stopping the process: they are debugging aids.
#include <algorithm>
#include <cmath>

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "cpub/sysfile.h"
#include "lu/lubas.h"
#include "lu/ludat.h"
#include "lu/lufac.h"
#include "lu/lufslv.h"
#include "lyrax.h"
#include "simplex/bsimplex.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"

// Insists on a fully cleared work vector: empty index list, values exactly zero and, if marks are
// given, no mark set. The comparison has no tolerance, so a tiny leftover is reported too.
void usimplex_checkzerovec(sysenv *sys, const int32_t *, const int32_t *marks, const double *values, int32_t count,
                           int32_t dim, int32_t code) {
  if (count != 0) sysenv_fatalerror(sys, __FILE__, __LINE__, "Zero error in nz of code : %d", code);
  for (int32_t i = 0; i < dim; i++) {
    if (values[i] != 0.0) sysenv_fatalerror(sys, __FILE__, __LINE__, "Zero error in val of code : %d", code);
    if (marks && marks[i] != 0) sysenv_fatalerror(sys, __FILE__, __LINE__, "Zero error in mark of code : %d", code);
  }
}

// Checks one direction: a nonzero value or a set mark must appear in the index list, while a
// listed position may hold zero. With idx {1, 3}, a nonzero at 4 is an error and a zero at 3 is
// not.
void usimplex_checksparsevec(sysenv *sys, const int32_t *idx, const int32_t *marks, const double *values,
                             int32_t count, int32_t dim, int32_t code) {
  // A full count stands for a dense vector, whose list is not looked at.
  if (count == dim) return;
  // Positions in the index list, found by a linear scan: a debugging aid.
  auto listed = [&](int32_t i) {
    for (int32_t k = 0; k < count; k++)
      if (idx[k] == i) return true;
    return false;
  };
  for (int32_t i = 0; i < dim; i++) {
    if (values[i] != 0.0 && !listed(i))
      sysenv_fatalerror(sys, __FILE__, __LINE__, "Sparse error in val of code : %d", code);
    if (marks && marks[i] != 0) {
      if (count == 0) sysenv_fatalerror(sys, __FILE__, __LINE__, "Sparse error in map of code : %d", code);
      if (!listed(i)) sysenv_fatalerror(sys, __FILE__, __LINE__, "Sparse error in val of code : %d", code);
    }
  }
}

// Adds x times the sparse source to the target and clears the source on the way. scount comes by
// value, so the caller has to reset its own count.
void usimplex_sparsemerge(int32_t *tidx, int32_t *tmarks, double *tvalues, int32_t *tcount, int32_t,
                          const int32_t *sidx, double x, int32_t *smarks, double *svalues, int32_t scount) {
  // With x zero the source keeps its values and marks.
  if (x == 0.0) return;
  for (int32_t p = 0; p < scount; p++) {
    const int32_t k = sidx[p];
    // The mark decides between adding and overwriting, so a stale value at an unmarked position
    // does no harm. With x = 2, a marked 5 plus source 3 gives 11, while an unmarked position with
    // source 1 becomes 2 and joins the list.
    if (tmarks[k]) {
      tvalues[k] += x * svalues[k];
    } else {
      tvalues[k] = x * svalues[k];
      tmarks[k] = 1;
      tidx[(*tcount)++] = k;
    }
    svalues[k] = 0.0;
    smarks[k] = 0;
  }
}

// Leaves the update to usimplex_axpy2clear, which gets the count by pointer. The count can
// therefore be zeroed after the call but not before.
void usimplex_axpyclear(const int32_t *idx, int32_t *marks, double *v, int32_t *count, int32_t dim, double *y,
                        double x) {
  usimplex_axpy2clear(idx, marks, v, count, dim, y, x, nullptr);
  *count = 0;
}

namespace {

// Violation of value x against the bounds a key gives.
double violation(int32_t key, double lo, double up, double x) {
  double v = 0.0;
  // Bounds of magnitude 1e30 and beyond count as infinite. Within [2, 5] the value 7 gives 2.
  if (usimplex_haslower(key) && lo > -1e30 && x < lo) v += lo - x;
  if (usimplex_hasupper(key) && up < 1e30 && x > up) v += x - up;
  return v;
}

}  // namespace

// Tries to lower the infeasibility of the basic solution by moving nonbasic one-entry columns to
// their opposite bound, with a basic variable of the same row absorbing the shift. The basis
// itself does not change, only values and bound statuses. The two results are zeroed before the
// early return, so they are defined on each path.
void usimplex_swapbounds(sysenv *sys, const simparam *par, int32_t *status, int32_t m, usimplex_swaprecord *r) {
  *r->nswaps = 0;
  *r->improvement = 0.0;
  if (*status || r->ncand <= 0) return;
  const double u = par->tolx[0];
  double *w[5];
  for (auto &p : w) p = (double *)sysenv_alloc(sys, __FILE__, __LINE__, (uint64_t)m + 1, sizeof(double));
  const bool ok = std::all_of(w, w + 5, [](double *p) { return p != nullptr; });
  if (!ok) {
    *status = 1;
  } else {
    // Variables are numbered as in head: below m the logical of a row, from m on a column.
    auto itemviol = [&](int32_t k, double x) {
      return k < m ? violation(r->bkc[k], r->blc[k], r->buc[k], x)
                   : violation(r->bkx[k - m], r->blx[k - m], r->bux[k - m], x);
    };
    // Reads xb, so after the swaps it must wait until usimplex_gatherbasic has written the new
    // values back.
    auto measure = [&]() {
      double sum = 0.0;
      int32_t cnt = 0;
      for (int32_t p = 0; p < m; p++) {
        const double v = itemviol(r->head[p], r->xb[p]);
        // Violations within the tolerance are left out of both the sum and the count.
        if (v > u) sum += v, cnt++;
      }
      sysenv_printf(sys, "Viol initial : %-16.10e (%d)\n", sum, cnt);
    };
    measure();
    // The swaps work on xc and xx, which need the current basic values first.
    usimplex_scatterbasic(sys, m, r->head, r->xc, r->xx, r->xb);
    const spmat *a = r->a, *at = r->at;
    for (int32_t c = 0; c < r->ncand; c++) {
      const int32_t k = r->cand[c];
      if (k < m) continue;
      const int32_t j = k - m;
      const int32_t sk = r->skx[j];
      // Both bounds must be finite for a swap, and a single entry confines its effect to one row.
      if (r->bkx[j] != LRX_BK_RA || (sk != LRX_SK_LOW && sk != LRX_SK_UPR) || a->end[j] - a->beg[j] != 1) continue;
      const int32_t i = a->sub[a->beg[j]];
      // The change of the row's activity caused by the swap: entry 2 and bounds [1, 4] give 6 when
      // going up and -6 when going down.
      double d = a->val[a->beg[j]] * (r->bux[j] - r->blx[j]);
      if (sk == LRX_SK_UPR) d = -d;
      // Offers: the row's logical when basic, else every basic singleton
      // column of the row.
      double best = 1e10;
      int32_t winner = -1;
      double newval = 0.0;
      if (r->skc[i] == LRX_SK_BAS) {
        // The offer is the change in violation, so a negative number is a gain.
        best = itemviol(i, r->xc[i] + d) - itemviol(i, r->xc[i]);
        winner = i, newval = r->xc[i] + d;
      }
      for (int64_t e = at->beg[i]; e < at->end[i]; e++) {
        const int32_t q = at->sub[e];
        if (r->skx[q] != LRX_SK_BAS || a->end[q] - a->beg[q] != 1) continue;
        // The basic column cancels the shift and the row's activity stays put: d = 6 and entry 3
        // take it from 5 to 3. Having one entry, it disturbs no other row.
        const double x = r->xx[q] - d / at->val[e];
        const double ch = itemviol(m + q, x) - itemviol(m + q, r->xx[q]);
        // The first offer is taken as it is, later ones have to be strictly better.
        if (winner < 0 || ch < best) best = ch, winner = m + q, newval = x;
      }
      // The gain must exceed the tolerance, or the swap is not worth making.
      if (winner < 0 || best >= -u) continue;
      ++*r->nswaps;
      *r->improvement -= best;
      const double old = r->xx[j];
      // The value is set to the bound itself rather than shifted, which avoids rounding.
      if (sk == LRX_SK_LOW) {
        r->xx[j] = r->bux[j], r->skx[j] = LRX_SK_UPR;
        sysenv_printf(sys, "Swopping %d from %-16.10e to %-16.10e\n", j, old, r->xx[j]);
      } else {
        r->xx[j] = r->blx[j], r->skx[j] = LRX_SK_LOW;
        sysenv_printf(sys, "Swopping %d from %-16.10e to %-16.10e cx %-16.10e\n", j, old, r->xx[j], r->c[j]);
      }
      // The winner stays basic and just takes its new value. Later candidates in the same row
      // start from it.
      if (winner < m)
        r->xc[winner] = newval;
      else
        r->xx[winner - m] = newval;
    }
    usimplex_gatherbasic(sys, m, r->head, r->xc, r->xx, r->xb);
    measure();
    sysenv_printf(sys, "Size : %d found : %d viol : %-16.10e\n", r->ncand, *r->nswaps, *r->improvement);
  }
  for (auto &p : w) sysenv_free(sys, __FILE__, __LINE__, p);
}

namespace {

// Counts the bound keys and prints extremes and averages of the bounds that the keys say exist. If
// no entry has a lower bound, the maximum prints as -1e30, the minimum as 1e30 and the average as
// 0. The upper side works the same way.
void boundstats(sysenv *sys, int32_t count, const int32_t *bk, const double *bl, const double *bu, const char *what,
                const char *lo, const char *up) {
  int32_t keys[5] = {0, 0, 0, 0, 0};  // free, ranged, lower, upper, fixed
  double lmax = -1e30, lmin = 1e30, lsum = 0.0, umax = -1e30, umin = 1e30, usum = 0.0;
  int32_t nl = 0, nu = 0;
  for (int32_t i = 0; i < count; i++) {
    const int32_t k = bk[i];
    // The last slot takes each key not named before it, in practice the fixed ones.
    keys[k == LRX_BK_FR ? 0 : k == LRX_BK_RA ? 1 : k == LRX_BK_LO ? 2 : k == LRX_BK_UP ? 3 : 4]++;
    if (usimplex_haslower(k)) lmax = std::max(lmax, bl[i]), lmin = std::min(lmin, bl[i]), lsum += bl[i], nl++;
    if (usimplex_hasupper(k)) umax = std::max(umax, bu[i]), umin = std::min(umin, bu[i]), usum += bu[i], nu++;
  }
  sysenv_printf(sys, "Num  %s  : %d\n", what, count);
  sysenv_printf(sys, "Free %s  : %d\n", what, keys[0]);
  sysenv_printf(sys, "Ran  %s  : %d\n", what, keys[1]);
  sysenv_printf(sys, "Lo   %s  : %d\n", what, keys[2]);
  sysenv_printf(sys, "Up   %s  : %d\n", what, keys[3]);
  sysenv_printf(sys, "Fx   %s  : %d\n", what, keys[4]);
  sysenv_printf(sys, "Max  %s   : %-16.10e\n", lo, lmax);
  sysenv_printf(sys, "Min  %s   : %-16.10e\n", lo, lmin);
  sysenv_printf(sys, "Av   %s   : %-16.10e\n", lo, nl ? lsum / nl : 0.0);
  sysenv_printf(sys, "Max  %s   : %-16.10e\n", up, umax);
  sysenv_printf(sys, "Min  %s   : %-16.10e\n", up, umin);
  sysenv_printf(sys, "Av   %s   : %-16.10e\n", up, nu ? usum / nu : 0.0);
}

}  // namespace

// Rows are reported first, then columns, both through boundstats.
void usimplex_printboundstats(sysenv *sys, const void *, const void *, int32_t m, int32_t n, const int32_t *bkc,
                              const double *blc, const double *buc, const int32_t *bkx, const double *blx,
                              const double *bux) {
  sysenv_printf(sys, "Slack stats:\n");
  sysenv_printf(sys, "************\n");
  boundstats(sys, m, bkc, blc, buc, "rows", "blc", "buc");
  sysenv_printf(sys, "Org stats:\n");
  sysenv_printf(sys, "************\n");
  boundstats(sys, n, bkx, blx, bux, "cols", "blx", "bux");
}

// Silent unless logging or debugging is switched on.
void usimplex_printlustat(sysenv *sys, const simparam *par, const ludat *lu) {
  if (par->logswitch <= 0 && par->debuglevel <= 0) return;
  double dmin = 0.0, dmax = 0.0, lmax = 0.0, umax = 0.0;
  lufac_getdiagstat(lu, &dmin, &dmax, &lmax, &umax);
  int32_t nzl = 0, nzu = 0;
  ludat_getnzstat(lu, &nzl, &nzu);
  sysenv_printf(sys, "%-20s: %d\n", "nz(L)", nzl);
  sysenv_printf(sys, "%-20s: %d\n", "nz(U)", nzu);
  sysenv_printf(sys, "%-20s: %-12.1e\n", "min(abs(Uii))", dmin);
  sysenv_printf(sys, "%-20s: %-12.1e\n", "max(abs(Uii))", dmax);
}

// A null factorization is accepted and prints nothing.
void usimplex_printluwork(const void *, const simparam *par, ludat *lu, int32_t threshold) {
  // The work statistics only: nothing in the library waits for a key.
  if (par->debuglevel >= threshold && lu) lubas_printworkstat(lu);
}

namespace {

// A text file for writing; status 0 or the first failure.
struct Writer {
  // Errors are sticky: after the first failure put writes nothing more, so callers can issue a
  // long run of puts and look at the status once at the end.
  sysfile *f = nullptr;
  int32_t status = 0;
  Writer(sysenv *sys, const char *name) {
    sysfile_open(sys, name, 1, 0, 1, 0, 0, 0, &f, &status);
    // An open that yields neither a file nor an error is turned into a write error, so a zero
    // status implies an open file.
    if (!f && !status) status = SYSFILE_ERR_WRITE;
  }
  template <typename... T>
  void put(const char *format, T... args) {
    if (status == 0 && f && sysfile_printf(f, format, args...) < 0) status = SYSFILE_ERR_WRITE;
  }
  // Returns the first error of the whole run; a failing close counts only if nothing failed
  // earlier. The destructor calls this again, so f has to be null after a close.
  int32_t close() {
    if (f) {
      const int32_t r = sysfile_close(&f);
      if (!status) status = r;
    }
    return status;
  }
  ~Writer() { close(); }
};

}  // namespace

// Writes the problem in MPS form, rows as C_i and columns as V_j with zero-based numbers. Returns
// 0 or the first write error.
int32_t simplex_writedata(sysenv *sys, int32_t m, int32_t n, const void *, const double *c, const spmat *a,
                          double cfix, const int32_t *bkc, const double *blc, const double *buc, const int32_t *bkx,
                          const double *blx, const double *bux, const char *filename) {
  Writer w(sys, filename);
  if (w.status) return w.close();
  w.put("NAME       SIMPLEX_MPS\n");
  w.put("ROWS\n");
  // The objective comes first among the N rows, which is how MPS readers recognize it.
  w.put(" N  %-s\n", "OBJ");
  for (int32_t i = 0; i < m; i++) {
    if (bkc[i] == LRX_BK_FR) {
      w.put(" N  C_%-6d\n", i);
    } else {
      // A ranged row is written as G, with its lower bound as right-hand side and its width in the
      // RANGES section.
      const char t = bkc[i] == LRX_BK_FX ? 'E' : bkc[i] == LRX_BK_UP ? 'L' : 'G';
      w.put(" %c  C_%-6d\n", t, i);
    }
  }
  w.put("COLUMNS\n");
  for (int32_t j = 0; j < n; j++) {
    // Sixteen decimals in exponent form are 17 significant digits, enough to read the same double
    // back.
    if (c[j] != 0.0) w.put("    V_%-6d  OBJ        %-24.16e\n", j, c[j]);
    // Entries go out two to a line: three entries make one line of two and one of one.
    int32_t pending = -1;  // an entry waiting for its partner on the line
    double pval = 0.0;
    for (int64_t e = a->beg[j]; e < a->end[j]; e++) {
      const int32_t i = a->sub[e];
      // Coefficients of free rows are dropped, so those rows appear by name in ROWS alone.
      if (bkc[i] == LRX_BK_FR) continue;
      if (pending < 0) {
        pending = i, pval = a->val[e];
        continue;
      }
      w.put("    V_%-6d  ", j);
      w.put("C_%-6d   %-24.16e   C_%-6d  %-24.16e\n", pending, pval, i, a->val[e]);
      pending = -1;
    }
    if (pending >= 0) w.put("    V_%-6d  C_%-6d   %-24.16e\n", j, pending, pval);
  }
  w.put("RHS\n");
  // MPS takes the objective's right-hand side as the negative of its constant, so a constant 5 is
  // written as -5.
  if (cfix != 0.0) w.put("    RHS       OBJ        %-24.16e\n", -cfix);
  for (int32_t i = 0; i < m; i++) {
    // The side used must match the row type written above: upper bound for L, lower bound for E
    // and G. Zeros are omitted because zero is the default.
    const double rhs = bkc[i] == LRX_BK_UP ? buc[i] : bkc[i] == LRX_BK_FR ? 0.0 : blc[i];
    if (rhs != 0.0) w.put("    RHS       C_%-6d   %-24.16e\n", i, rhs);
  }
  w.put("RANGES\n");
  // A row within [2, 5] has right-hand side 2 and range 3; for a G row the range extends upwards.
  for (int32_t i = 0; i < m; i++)
    if (bkc[i] == LRX_BK_RA) w.put(" ran C_%-6d %-24.16e\n", i, buc[i] - blc[i]);
  w.put("BOUNDS\n");
  for (int32_t j = 0; j < n; j++) {
    switch (bkx[j]) {
      case LRX_BK_FR: w.put(" FR  BOUND V_%-6d\n", j); break;
      case LRX_BK_FX: w.put(" FX  BOUND V_%-6d   %-24.16e\n", j, blx[j]); break;
      case LRX_BK_UP:
        // The default lower bound in MPS is zero, so a column without one needs MI ahead of its
        // upper bound.
        w.put(" MI  BOUND V_%-6d\n", j);
        w.put(" UP  BOUND V_%-6d   %-24.16e\n", j, bux[j]);
        break;
      default:
        // A zero lower bound is the default and needs no line. A column with just a lower bound
        // gets no UP line, since the default upper bound is infinite.
        if (blx[j] != 0.0) w.put(" LO  BOUND V_%-6d   %-24.16e\n", j, blx[j]);
        if (bkx[j] == LRX_BK_RA) w.put(" UP  BOUND V_%-6d   %-24.16e\n", j, bux[j]);
    }
  }
  w.put("ENDATA\n");
  return w.close();
}

// Writes a basic solution as XML, with a status, a value and a dual for each row and column.
// Values carry ten decimals, so reading them back can lose digits.
int32_t usimplex_writexmlsol(sysenv *sys, int32_t m, int32_t n, const int32_t *skc, const int32_t *skx,
                             const double *xc, const double *xx, const double *slc, const double *suc,
                             const double *slx, const double *sux, const char *filename) {
  Writer w(sys, filename);
  if (w.status) return w.close();
  // A row's slack is -xc, which swaps its lower and upper status.
  auto text = [&](int32_t sk, bool row) {
    switch (sk) {
      case LRX_SK_BAS: return "BS";
      case LRX_SK_SUPBAS: return "SB";
      case LRX_SK_LOW: return row ? "UL" : "LL";
      case LRX_SK_UPR: return row ? "LL" : "UL";
      // A fixed variable is reported at its lower bound, for rows as well as columns.
      case LRX_SK_FIX: return "LL";
      // An unknown status is written as superbasic, with a warning on the log. A code outside the
      // list fails the assertion.
      case LRX_SK_UNK: sysenv_printf(sys, "Warning SK_UNK converted to superbasics\n"); return "SB";
      default: SYSENV_ASSERT(sys, false); return "";
    }
  };
  w.put("<?xml version = \"1.0\" standalone=\"yes\"?>\n");
  w.put("<CPLEXSolution version=\"1.0\">\n");
  w.put("<linearConstraints>\n");
  for (int32_t i = 0; i < m; i++)
    w.put("  <constraint index=\"%d\" status=\"%s\" slack=\"%-16.10e\" dual=\"%-16.10e\"/>\n", i, text(skc[i], true),
          -xc[i], slc[i] - suc[i]);
  w.put("</linearConstraints>\n");
  w.put("<variables>\n");
  // Lower and upper duals are merged into one signed number: slx = 0 and sux = 6 give -6.
  for (int32_t j = 0; j < n; j++)
    w.put("  <variable index=\"%d\" status=\"%s\" value=\"%-16.10e\" reducedCost=\"%-16.10e\"/>\n", j,
          text(skx[j], false), xx[j], slx[j] - sux[j]);
  w.put("</variables>\n");
  w.put("</CPLEXSolution>");
  return w.close();
}

// Writes two text files with fixed names, each line a one-based row, a one-based column and a
// value. If the first file fails, the second is not started.
int32_t usimplex_writebasismatrices(sysenv *sys, int32_t m, const void *, const spmat *a, const spmat *at,
                                    const int32_t *head) {
  {
    Writer w(sys, "basis.dat");
    for (int32_t p = 0; p < m && !w.status; p++) {
      if (head[p] < m) {
        // A logical's basis column is a single -1 in its own row, the sign convention the LU
        // checks below use as well.
        w.put("%-12d %-12d %-16.8e\n", head[p] + 1, p + 1, -1.0);
        continue;
      }
      const int32_t j = head[p] - m;
      for (int64_t e = a->beg[j]; e < a->end[j]; e++) w.put("%-12d %-12d %-16.8e\n", a->sub[e] + 1, p + 1, a->val[e]);
    }
    // Closing before the test also catches errors that show up only when buffers are flushed.
    if (w.close()) return w.status;
  }
  Writer w(sys, "nonbasis.dat");
  // The whole of at is written, basic columns included, in row order.
  for (int32_t i = 0; i < m && !w.status; i++)
    for (int64_t e = at->beg[i]; e < at->end[i]; e++)
      w.put("%-12d %-12d %-16.8e\n", i + 1, at->sub[e] + 1, at->val[e]);
  return w.close();
}

// Prints size and composition of the basis next to the entry counts of its factors.
void usimplex_printbasisstat(sysenv *sys, const void *, int32_t m, int32_t n, const void *, const int32_t *bkx,
                             const int32_t *skc, const int32_t *skx, const spmat *a, const void *,
                             const int32_t *head, const ludat *lu) {
  // lmin starts at m, the longest a column can be. A basis made of logicals alone therefore prints
  // Max 0 and Min m.
  int32_t slacks = 0, lmax = 0, lmin = m;
  int64_t nz = 0;
  double bmin = 1e30, bmax = 0.0;
  for (int32_t p = 0; p < m; p++) {
    if (head[p] < m) {
      slacks++;
      continue;
    }
    const int32_t j = head[p] - m, len = (int32_t)(a->end[j] - a->beg[j]);
    nz += len, lmax = std::max(lmax, len), lmin = std::min(lmin, len);
    // The smallest and largest magnitude cover the structural columns only; the -1 of a logical is
    // left out.
    for (int64_t e = a->beg[j]; e < a->end[j]; e++)
      bmin = std::min(bmin, std::fabs(a->val[e])), bmax = std::max(bmax, std::fabs(a->val[e]));
  }
  int32_t nzl = 0, nzu = 0;
  ludat_getnzstat(lu, &nzl, &nzu);
  int32_t freein = 0, freenon = 0, cnt[2][3] = {{0, 0, 0}, {0, 0, 0}};  // [row?][SUPBAS, UPR, LOW]
  auto tally = [&](int32_t row, int32_t sk) {
    if (sk == LRX_SK_SUPBAS) cnt[row][0]++;
    if (sk == LRX_SK_UPR) cnt[row][1]++;
    if (sk == LRX_SK_LOW) cnt[row][2]++;
  };
  for (int32_t j = 0; j < n; j++) {
    // Free columns are split into basic and nonbasic ones.
    if (bkx[j] == LRX_BK_FR) (skx[j] == LRX_SK_BAS ? freein : freenon)++;
    tally(0, skx[j]);
  }
  for (int32_t i = 0; i < m; i++) tally(1, skc[i]);
  sysenv_printf(sys, "Slacks %d (numcon %d)\n", slacks, m);
  sysenv_printf(sys, "Basnz  %d\n", (int32_t)nz);
  sysenv_printf(sys, "Max    %d\n", lmax);
  sysenv_printf(sys, "Min    %d\n", lmin);
  sysenv_printf(sys, "Bmin   %-16.10e\n", bmin);
  sysenv_printf(sys, "Bmax   %-16.10e\n", bmax);
  sysenv_printf(sys, "Unz    %d\n", nzu);
  sysenv_printf(sys, "Lnz    %d\n", nzl);
  sysenv_printf(sys, "freeinbas    : %d\n", freein);
  sysenv_printf(sys, "freenonbas   : %d\n", freenon);
  sysenv_printf(sys, "sbascol      : %d\n", cnt[0][0]);
  sysenv_printf(sys, "uppercol     : %d\n", cnt[0][1]);
  sysenv_printf(sys, "lowercol     : %d\n", cnt[0][2]);
  sysenv_printf(sys, "sbasclack    : %d\n", cnt[1][0]);
  sysenv_printf(sys, "upperslack   : %d\n", cnt[1][1]);
  sysenv_printf(sys, "lowerslack   : %d\n", cnt[1][2]);
}

// Tests a solution y of the transposed basis system by multiplying it with each basis column and
// comparing with r in basis order.
void usimplex_checkbtran(sysenv *sys, int32_t m, const spmat *a, const int32_t *head, const double *y,
                         const double *r, double tol) {
  double emax = 0.0, esum = 0.0;
  for (int32_t p = 0; p < m; p++) {
    const int32_t j = head[p];
    double e;
    if (j < m) {
      // The column of logical j is -1 in row j, so its product with y is -y[j].
      e = std::fabs(-y[j] - r[p]);
      if (e > tol) {
        sysenv_printf(sys, "Check LU btran\n");
        sysenv_printf(sys, " Singleton error %-16.10e Lhs %-16.10e Rhs %-16.10e\n", e, -y[j], r[p]);
      }
    } else {
      double s = 0.0;
      for (int64_t k = a->beg[j - m]; k < a->end[j - m]; k++) s += a->val[k] * y[a->sub[k]];
      e = std::fabs(std::fabs(s) - std::fabs(r[p]));
    }
    emax = std::max(emax, e), esum += e;
  }
  // The sum is tested as well because many small errors can add up: 1000 errors of 1e-8 pass a
  // tolerance of 1e-6 one by one, but their sum of 1e-5 does not.
  if (emax > tol || esum > tol) {
    sysenv_printf(sys, "Check LU btran\n");
    sysenv_printf(sys, " Max error %-16.10e\n", emax);
    sysenv_printf(sys, " Sum error %-16.10e\n", esum);
  }
}

// Tests a solution x of the basis system by forming the basis matrix times x in work and comparing
// with r. Here x is in basis order and r in row order. work needs m zeros on entry, since the
// products are added to it.
void usimplex_checkftran(sysenv *sys, int32_t m, const spmat *a, const int32_t *head, const double *x,
                         const double *r, double tol, double *work) {
  for (int32_t p = 0; p < m; p++) {
    const int32_t j = head[p];
    if (j < m) {
      work[j] -= x[p];
    } else {
      for (int64_t k = a->beg[j - m]; k < a->end[j - m]; k++) work[a->sub[k]] += x[p] * a->val[k];
    }
  }
  double emax = 0.0, esum = 0.0;
  for (int32_t i = 0; i < m; i++) {
    const double e = std::fabs(work[i] - r[i]);
    // Zeroed while reading, which hands work back in the state the next call expects.
    work[i] = 0.0;
    emax = std::max(emax, e), esum += e;
  }
  if (emax > tol || esum > tol) {
    sysenv_printf(sys, "Check LU ftran\n");
    sysenv_printf(sys, " Max error %-16.10e\n", emax);
    sysenv_printf(sys, " Sum error %-16.10e\n", esum);
  }
}

// Solves with each basis column as right-hand side; exact factors would return the k-th unit
// vector for column k. Deviations are printed and do not stop the run. work needs 2m places and is
// left zeroed.
void usimplex_checklu(sysenv *sys, int32_t m, const spmat *a, const int32_t *head, ludat *lu, const void *,
                      double *work) {
  sysenv_scanmemory(sys, __FILE__, __LINE__, 1);
  double *b = work, *z = work + m;
  std::fill(work, work + 2 * (size_t)m, 0.0);
  for (int32_t k = 0; k < m; k++) {
    const int32_t j = head[k];
    if (j < m) {
      b[j] = -1.0;
    } else {
      for (int64_t e = a->beg[j - m]; e < a->end[j - m]; e++) b[a->sub[e]] = a->val[e];
    }
    lufslv_ftrandense(lu, b, z);
    // The solve has to hand b back as zeros, because the next pass sets only the entries of its
    // own column.
    for (int32_t i = 0; i < m; i++) SYSENV_ASSERT(sys, b[i] == 0.0);
    double e = 0.0;
    for (int32_t i = 0; i < m; i++) {
      // The error is the largest distance from the unit vector, 1 at position k and 0 elsewhere.
      e = std::max(e, i == k ? std::fabs(z[i] - 1.0) : std::fabs(z[i]));
      z[i] = 0.0;
    }
    if (e > 1e-6) sysenv_printf(sys, "k: %d chk : %e slack: %s\n", k, e, j < m ? "yes" : "no");
  }
  sysenv_printf(sys, "luchk1 : %e\n", 0.0);
  std::fill(work, work + 2 * (size_t)m, 0.0);
}

// Factorizes the basis described by cstat and vstat afresh and asserts that it has full rank. Does
// nothing when check is zero.
void usimplex_verifybasis(const char *file, int32_t line, sysenv *sys, int32_t check, int32_t numcon,
                          int32_t numvar, const spmat *a, int32_t *cstat, int32_t *vstat, bsimplex *bs) {
  if (!check) return;
  sysenv_printf(sys, "*** %s(%d). *** Begin verify basis\n", file, line);
  // The extra element keeps the request above zero for an empty problem, so null means the
  // allocation failed.
  int32_t *iwork = (int32_t *)sysenv_calloc(sys, __FILE__, __LINE__, (uint64_t)numcon + numvar + 1, sizeof(int32_t));
  double *dwork =
      (double *)sysenv_calloc(sys, __FILE__, __LINE__, (uint64_t)std::max(numcon, numvar) + 1, sizeof(double));
  // These starting values fail both assertions below, so a failed allocation is not mistaken for a
  // good basis.
  int32_t rank = -1, r = 1;
  if (iwork && dwork) {
    int32_t *list = nullptr;
    ludat *lu = nullptr;
    r = bsimplex_factor(0, 0, bs, 2, 0, numcon, numcon, numvar, a, cstat, vstat, &rank, &list, &lu,
                        (int64_t)numcon + numvar, iwork, std::max(numcon, numvar), dwork);
  }
  sysenv_free(sys, __FILE__, __LINE__, iwork);
  sysenv_free(sys, __FILE__, __LINE__, dwork);
  // Printed ahead of the assertions so that the log shows the return code when one of them fires.
  sysenv_printf(sys, "*** r: %d OPT_RES_SINGULAR_BASIS: %d\n", r, 26);
  SYSENV_ASSERT(sys, rank == numcon);
  sysenv_printf(sys, "*** %s(%d). *** End verify basis\n", file, line);
  SYSENV_ASSERT(sys, r == 0);
}
