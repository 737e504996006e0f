// Primal and dual sensitivity analysis on the optimal basis of the task's
// basic solution.
//
// Primal: moving a bound of a non-basic item by t moves the basic values by
// -t z with z = B^-1 r (r = -e_i for a constraint, column j of A for a
// variable); the ranges are the largest steps that keep every basic item
// inside its bounds. Dual: changing the cost of a basic variable by t moves
// the reduced costs of the non-basic columns of [A -I] by -t alpha, alpha the
// variable's row of B^-1 [A -I]; the ranges keep every reduced cost on its
// optimal side. A non-basic variable's cost ranges come from its own dual.
#include "lyrax/lyraxsen.h"

#include <cmath>
#include <cstring>

#include "lyrax.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxbuf.h"
#include "lyrax/lyraxdat.h"
#include "lyrax/lyraxdef.h"
#include "lyrax/lyraxlog.h"
#include "lyrax/lyraxq.h"
#include "lyrax/lyraxrec.h"
#include "lyrax/lyraxsol.h"

namespace {

// Infinity in bounds, rooms and ranges alike. The code compares with it exactly, so a room equal
// to plus or minus kInf means that side has no bound, and a range left at 1e30 means nothing
// limits the step.
constexpr double kInf = 1e30;
// Ratio-test entries no larger than this in magnitude set no limit; dividing by them would turn
// rounding noise into a step length.
constexpr double kZeroTol = 1e-10;
// Rows whose weight in the dual solve is at most this are left out of the pivot row.
constexpr double kRowTol = 1e-12;

// Scratch from the task's pool, returned in one place.
struct scratch {
  lyraxtask *task;
  struct block {
    void *p;
    int32_t size, kind;
  } b[24];
  // Blocks held so far. b has room for 24; the primal analysis takes 15 and the dual 17, so count
  // again before adding arrays.
  int32_t n = 0;
  // Passed to each lyraxbuf_take call; the analyses take all their arrays first and read it once,
  // before using any of the pointers.
  int32_t status = 0;
  explicit scratch(lyraxtask *t) : task(t) {}
  // Takes an array of count elements and records its element size and kind, because the release
  // must name the same two values. A count of 0 asks for one element, so an empty problem still
  // gets a pointer. A null result is not recorded and hence not released.
  template <class T>
  T *take(uint64_t count, int32_t kind = 0) {
    void *p = nullptr;
    lyraxbuf_take(__FILE__, __LINE__, task, count > 0 ? count : 1, (int32_t)sizeof(T), kind, &p, &status);
    if (p) b[n++] = {p, (int32_t)sizeof(T), kind};
    return static_cast<T *>(p);
  }
  // Releases in reverse order of taking, on every return path of the analyses.
  ~scratch() {
    while (n > 0) {
      n--;
      lyraxbuf_release(task, b[n].size, b[n].kind, &b[n].p);
    }
  }
};

// The re-optimization of an analysis whose basic solution is not optimal: the
// free simplex optimizer is set by the caller; after too many set-backs the
// interior-point optimizer runs once more.
int32_t reoptimize(lyraxtask *task) {
  int32_t r = LRX_optimize(task);
  if (r == LRX_RES_TRM_MAX_NUM_SETBACKS) {
    // The value kept here is the one the entry point has just set, not the user's own; the entry
    // point puts the user's back itself.
    const int32_t opt = task->ipar[LRX_IPAR_OPTIMIZER];
    if (opt != LRX_OPTIMIZER_INTPNT) {
      LRX_putintparam(task, LRX_IPAR_OPTIMIZER, LRX_OPTIMIZER_INTPNT);
      // The second run's code replaces the set-back code, so a successful interior-point run
      // counts as a successful re-optimization.
      r = LRX_optimize(task);
      LRX_putintparam(task, LRX_IPAR_OPTIMIZER, opt);
    }
  }
  return r;
}

// Does nothing once *status is set, so several calls can be chained and checked once at the end. A
// count of 0 still allocates one element, which leaves null to mean a failure here or earlier. The
// result is given back with freeints.
int32_t *callocints(lyraxtask *task, int32_t count, int32_t *status) {
  if (*status) return nullptr;
  auto *p = static_cast<int32_t *>(LRX_calloctask(task, count > 0 ? (size_t)count : 1, sizeof(int32_t)));
  if (!p) *status = lrxres_report_err_space(__FILE__, __LINE__, task);
  return p;
}

// Accepts a null pointer, so a caller can release its whole set after a partly failed allocation.
void freeints(lyraxtask *task, int32_t **p) {
  if (*p) LRX_freetask(task, *p);
  *p = nullptr;
}

// The ratio test on a primal solve result z at the listed positions.
void primalratio(int32_t nz, const int32_t *list, const double *z, const double *uproom, const double *loroom,
                 double *left, double *right) {
  // With no blocking item both limits stay infinite. Otherwise the basic value x - t z must stay
  // inside its bounds: for x = 3 in [1, 8], loroom is 2 and uproom is -5, so z = 0.5 allows t from
  // -5 / 0.5 = -10 to 2 / 0.5 = 4.
  double l = -kInf, r = kInf;
  for (int32_t q = 0; q < nz; q++) {
    const int32_t k = list[q];
    const double zk = z[k];
    if (zk < -kZeroTol) {
      // A negative z swaps the roles of the two bounds. The infinite room is tested before
      // dividing, since 1e30 / -2 = -5e29 would beat the starting -1e30 and look like a real
      // limit.
      if (loroom[k] != kInf) l = std::fmax(l, loroom[k] / zk);
      if (uproom[k] != -kInf) r = std::fmin(r, uproom[k] / zk);
    } else if (zk > kZeroTol) {
      if (uproom[k] != -kInf) l = std::fmax(l, uproom[k] / zk);
      if (loroom[k] != kInf) r = std::fmin(r, loroom[k] / zk);
    }
  }
  *left = std::fmin(0.0, l);
  *right = std::fmax(0.0, r);
}

// One side of the primal analysis (constraints or variables).
struct primalside {
  int32_t kind;  // 1 constraints, 0 variables
  int32_t num;
  // mark holds the entry point's codes, not the caller's values: 2 for a fixed item, 1 for the
  // upper bound, 0 for the lower.
  const int32_t *sub, *mark;
  // Results are stored by position in sub, not by constraint or variable index.
  double *leftprice, *rightprice, *leftrange, *rightrange;
};

}  // namespace

// Works from the basic solution as it stands: the entry point must have checked the indices,
// recoded the marks and made sure the solution is optimal. It first computes how far each basic
// item is from its bounds, then handles the constraints and the variables in one shared loop.
// After a failure or a stop, the items already finished keep their results.
int32_t lyraxsen_primal(lyraxtask *task, int32_t numi, const int32_t *subi, const int32_t *marki, int32_t numj,
                        const int32_t *subj, const int32_t *markj, double *leftpricei, double *rightpricei,
                        double *leftrangei, double *rightrangei, double *leftpricej, double *rightpricej,
                        double *leftrangej, double *rightrangej) {
  const int32_t logsen = task->ipar[LRX_IPAR_LOG_SENSITIVITY];
  // The scratch arrays are sized by the task's capacities m and n, while the loops run over the
  // actual numcon.
  const int32_t m = task->maxnumcon, n = task->maxnumvar, numcon = task->numcon;
  scratch s(task);
  int32_t *list = s.take<int32_t>(m), *basis = s.take<int32_t>(m), *skc = s.take<int32_t>(m);
  int32_t *skx = s.take<int32_t>(n);
  double *solve = s.take<double>(m), *colval = s.take<double>(m), *xc = s.take<double>(m), *y = s.take<double>(m);
  double *slc = s.take<double>(m), *suc = s.take<double>(m), *uproom = s.take<double>(m);
  double *loroom = s.take<double>(m), *xx = s.take<double>(n), *slx = s.take<double>(n), *sux = s.take<double>(n);
  int32_t r = s.status;
  if (!r)
    r = LRX_getsolution(task, LRX_SOL_BAS, nullptr, nullptr, skc, skx, nullptr, xc, xx, y, slc, suc, slx, sux, nullptr);
  // Must come before any LRX_solvewithbasis call; it also fills basis, which tells which item is
  // basic at each position.
  if (!r) r = LRX_initbasissolve(task, basis);
  if (r) return r;
  const int32_t *bkc = lyraxdat_getbkc(task), *bkx = lyraxdat_getbkx(task);
  const double *blc = lyraxdat_getblc(task), *buc = lyraxdat_getbuc(task);
  const double *blx = lyraxdat_getblx(task), *bux = lyraxdat_getbux(task);
  for (int32_t k = 0; k < numcon; k++) {
    // An entry below numcon is a constraint, any other a variable shifted by numcon: with 3
    // constraints, entry 5 is variable 2.
    const int32_t b = basis[k];
    const bool con = b < numcon;
    const int32_t j = con ? b : b - numcon;
    const int32_t key = con ? bkc[j] : bkx[j];
    const double l = con ? blc[j] : blx[j], u = con ? buc[j] : bux[j], x = con ? xc[j] : xx[j];
    // uproom is x - u, at most 0, and loroom is x - l, at least 0. The clamps treat a value
    // slightly outside its bound as lying on it, so such an item gives a zero step instead of a
    // limit of the wrong sign.
    uproom[k] = key == LRX_BK_LO || u == kInf ? -kInf : std::fmin(0.0, x - u);
    loroom[k] = key == LRX_BK_UP || l == -kInf ? kInf : std::fmax(0.0, x - l);
  }
  int32_t maxlen = 0;
  char *name = nullptr;
  char line[1024];
  // Names are needed only for the log rows. The buffer is one byte larger than the length of
  // maxlen + 1 given to the name getters.
  if (logsen > 1 && numi + numj > 0) {
    r = LRX_getmaxnamelen(task, &maxlen);
    if (!r) name = static_cast<char *>(LRX_calloctask(task, (size_t)maxlen + 2, 1));
    if (!r && !name) r = lrxres_report_err_space(__FILE__, __LINE__, task);
  }
  const primalside sides[2] = {{1, numi, subi, marki, leftpricei, rightpricei, leftrangei, rightrangei},
                               {0, numj, subj, markj, leftpricej, rightpricej, leftrangej, rightrangej}};
  for (const primalside &sd : sides) {
    if (r) break;
    const bool con = sd.kind == 1;
    if (sd.num > 0 && logsen > 1) {
      lyraxsen_writeline(task->sys, line, sizeof line, 0, task, LRX_STREAM_MSG, nullptr, "%s",
                         con ? "CONSTRAINTS\n" : "VARIABLES\n");
      lyraxsen_writeheader(task, line, sizeof line, 0, LRX_STREAM_MSG, nullptr, 16, "BOUND");
    }
    for (int32_t e = 0; e < sd.num && !r; e++) {
      const int32_t i = sd.sub[e], w = sd.mark[e];
      const int32_t key = con ? bkc[i] : bkx[i], sk = con ? skc[i] : skx[i];
      const double l = con ? blc[i] : blx[i], u = con ? buc[i] : bux[i], x = con ? xc[i] : xx[i];
      double left = -kInf, right = kInf;
      // The bound of a basic item is not what holds the item in place, so it can move away freely
      // and toward the item until it reaches x. With l = 1 and x = 4 the lower bound may rise by 3
      // and fall without limit. A free item keeps both infinite ranges.
      if (sk == LRX_SK_BAS) {
        switch (key) {
          case LRX_BK_LO:
            right = x - l;
            break;
          case LRX_BK_UP:
            left = x - u;
            break;
          case LRX_BK_FX:
            left = right = 0.0;
            break;
          case LRX_BK_RA:
            if (w == 1)
              left = x - u;
            else
              right = x - l;
            break;
          default:
            break;
        }
      } else {
        int32_t nz = 0;
        if (con) {
          // Builds the right-hand side r in sparse form, values in solve and their row indices in
          // list: -1 in row i for a constraint, the column of A for a variable.
          solve[i] = -1.0;
          list[0] = i;
          nz = 1;
        } else {
          r = LRX_getacol(task, i, &nz, list, colval);
          for (int32_t q = 0; q < nz && !r; q++) solve[list[q]] = colval[q];
        }
        // The solve overwrites list, nz and solve with z. Its indices are now positions in the
        // basis, the same k that uproom and loroom were filled by.
        if (!r) r = LRX_solvewithbasis(task, 0, &nz, list, solve);
        // Leaves before the item's outputs are written; the loop over the sides then stops on r,
        // and the name buffer is still freed below.
        if (r) break;
        primalratio(nz, list, solve, uproom, loroom, &left, &right);
        // A ranged item's bound never passes its other bound.
        if (key == LRX_BK_RA && w == 1) left = std::fmax(left, -(u - l));
        // With bounds 2 and 5, the upper one may fall by at most 3 and the lower one rise by at
        // most 3.
        if (key == LRX_BK_RA && w == 0) right = std::fmin(right, u - l);
      }
      sd.leftrange[e] = left;
      sd.rightrange[e] = right;
      double price = 0.0;
      bool priced = true;
      // The price is taken from the duals of the bound being moved, so only a ranged item needs
      // the mark to choose between its two.
      switch (key) {
        case LRX_BK_LO:
          price = con ? slc[i] : slx[i];
          break;
        case LRX_BK_UP:
          price = con ? suc[i] : sux[i];
          break;
        case LRX_BK_FX:
          price = con ? y[i] : sux[i] - slx[i];
          break;
        case LRX_BK_RA:
          price = w == 1 ? (con ? suc[i] : sux[i]) : (con ? slc[i] : slx[i]);
          break;
        default:
          // A free item has no bound to price; its entries in the caller's price arrays stay
          // untouched.
          priced = false;
          break;
      }
      // One dual solution gives one price, so left and right get the same number.
      if (priced) sd.leftprice[e] = sd.rightprice[e] = price;
      if (logsen > 1) {
        r = con ? LRX_getconname(task, i, maxlen + 1, name) : LRX_getvarname(task, i, maxlen + 1, name);
        if (r) break;
        const double v[4] = {sd.leftrange[e], sd.rightrange[e], sd.leftprice[e], sd.rightprice[e]};
        lyraxsen_writerow(task, line, sizeof line, sizeof line, 0, LRX_STREAM_MSG, nullptr, i, 16, name,
                          lyraxsen_boundword(w), v);
      }
      // A nonzero code from the callback ends the analysis after this item, whose results are
      // already stored, and becomes the return value.
      r = lyraxlog_emitcallback(task, LRX_CALLBACK_IM_PRIMAL_SENSIVITY);
    }
  }
  if (name) LRX_freetask(task, name);
  return r;
}

// Stores [A -I] by rows, since each basic variable needs a combination of rows, then runs a ratio
// test on the reduced costs for each listed variable. Indices must be checked and the basic
// solution optimal beforehand.
int32_t lyraxsen_dual(lyraxtask *task, int32_t numj, const int32_t *subj, double *leftpricej, double *rightpricej,
                      double *leftrangej, double *rightrangej) {
  const int32_t logsen = task->ipar[LRX_IPAR_LOG_SENSITIVITY];
  const bool minimize = lyraxdat_getobjsense(task) == LRX_OBJECTIVE_SENSE_MINIMIZE;
  const int32_t m = task->maxnumcon, n = task->maxnumvar, numcon = task->numcon, numvar = task->numvar;
  int64_t nz = 0;
  int32_t r = LRX_getnumanz64(task, &nz);
  if (r) return r;
  scratch s(task);
  // One extra entry per row holds the -1 of the -I part: 2 rows with 5 nonzeros need 7 entries.
  double *rowval = s.take<double>((uint64_t)m + (uint64_t)nz);
  int32_t *rowcol = s.take<int32_t>((uint64_t)m + (uint64_t)nz);
  int64_t *rowstart = s.take<int64_t>(m);
  int32_t *rowlen = s.take<int32_t>(m), *skc = s.take<int32_t>(m), *skx = s.take<int32_t>(n);
  double *y = s.take<double>(m), *xx = s.take<double>(n), *slx = s.take<double>(n), *sux = s.take<double>(n);
  int32_t *basis = s.take<int32_t>(m), *posmap = s.take<int32_t>(n);
  // The loop needs solve and marker to be all zero at the start of each item, and clears what it
  // used before going on.
  double *solve = s.take<double>(m, 1);
  int32_t *list = s.take<int32_t>(m);
  double *acc = s.take<double>((uint64_t)m + n, 1);
  int32_t *marker = s.take<int32_t>((uint64_t)m + n, 1), *pattern = s.take<int32_t>((uint64_t)m + n);
  r = s.status;
  for (int32_t i = 0; i < numcon && !r; i++) {
    // rowlen already counts the -1 entry, so rows pack without gaps: if row 0 has 3 nonzeros, its
    // -1 sits at position 3 and row 1 starts at 4.
    rowstart[i] = i == 0 ? 0 : rowstart[i - 1] + rowlen[i - 1];
    int32_t len = 0;
    r = LRX_getarow(task, i, &len, rowcol + rowstart[i], rowval + rowstart[i]);
    if (r) break;
    // Column numvar + i stands for constraint i, so columns of variables and constraints share one
    // index range in acc, marker and pattern.
    rowcol[rowstart[i] + len] = numvar + i;
    rowval[rowstart[i] + len] = -1.0;
    rowlen[i] = len + 1;
  }
  if (!r)
    r = LRX_getsolution(task, LRX_SOL_BAS, nullptr, nullptr, skc, skx, nullptr, nullptr, xx, y, nullptr, nullptr, slx,
                        sux, nullptr);
  if (r) return r;
  // A unit change of a variable's cost changes the objective by the variable's value, so both
  // prices are xx. They are filled even when a later step fails.
  for (int32_t e = 0; e < numj; e++) leftpricej[e] = rightpricej[e] = xx[subj[e]];
  r = LRX_initbasissolve(task, basis);
  if (r) return r;
  // Inverts basis for the variables: with 3 constraints, basis[1] = 5 gives posmap[2] = 1.
  // Non-basic variables get no entry, so posmap may be read only after the status key has been
  // found basic.
  for (int32_t k = 0; k < numcon; k++)
    if (basis[k] >= numcon) posmap[basis[k] - numcon] = k;
  if (numj == 0) return 0;
  int32_t maxlen = 0;
  char *name = nullptr;
  char line[1024];
  if (logsen > 1) {
    r = LRX_getmaxnamelen(task, &maxlen);
    if (!r) name = static_cast<char *>(LRX_calloctask(task, (size_t)maxlen + 2, 1));
    if (!r && !name) r = lrxres_report_err_space(__FILE__, __LINE__, task);
    if (r) return r;
    lyraxsen_writeline(task->sys, line, sizeof line, 0, task, LRX_STREAM_MSG, nullptr, "%s", "DUALSENSITIVITY\n");
    lyraxsen_writeheader(task, line, sizeof line, 0, LRX_STREAM_MSG, nullptr, 16, "");
  }
  for (int32_t e = 0; e < numj && !r; e++) {
    const int32_t j = subj[e];
    if (skx[j] == LRX_SK_BAS) {
      const int32_t p = posmap[j];
      // A unit vector at the variable's basis position, solved with the transposed basis, gives
      // that row of the inverse; the result is indexed by constraint.
      solve[p] = 1.0;
      list[0] = p;
      int32_t cnt = 1;
      r = LRX_solvewithbasis(task, 1, &cnt, list, solve);
      if (r) {
        // Clears all m positions instead of relying on list after a failed solve, so the array
        // goes back to the pool zeroed.
        for (int32_t q = 0; q < m; q++) solve[q] = 0.0;
        break;
      }
      // The pivot row: w' [A -I] over the rows the solve touched.
      int32_t np = 0;
      for (int32_t q = 0; q < cnt; q++) {
        const int32_t k = list[q];
        const double wk = solve[k];
        // Cleared before the tolerance test, so skipped rows leave nothing behind for the next
        // variable.
        solve[k] = 0.0;
        if (std::fabs(wk) <= kRowTol) continue;
        for (int64_t a = rowstart[k]; a < rowstart[k] + rowlen[k]; a++) {
          const int32_t c = rowcol[a];
          // The first touch of a column records it in pattern and later ones add to it, so each
          // column is listed once and the ratio test visits only touched columns.
          if (!marker[c]) {
            marker[c] = 1;
            pattern[np++] = c;
            acc[c] = rowval[a] * wk;
          } else {
            acc[c] += rowval[a] * wk;
          }
        }
      }
      double left = -kInf, right = kInf;
      for (int32_t q = 0; q < np; q++) {
        const int32_t c = pattern[q];
        const bool var = c < numvar;
        const int32_t key = var ? skx[c] : skc[c - numvar];
        const double alpha = acc[c];
        // Reset before the continue below; otherwise columns that set no limit would stay marked
        // and be missing from the next variable's pattern.
        marker[c] = 0;
        acc[c] = 0.0;
        if (key != LRX_SK_LOW && key != LRX_SK_UPR) continue;
        const double d = var ? slx[c] - sux[c] : y[c - numvar];
        // sgn folds the bound side and the objective sense into one test on d - t alpha.
        // Minimizing, at the lower bound with d = 6, alpha = 2 gives a right limit of 3, where the
        // reduced cost reaches 0, and alpha = -2 a left limit of -3. At the upper bound, or when
        // maximizing, the sides swap.
        double sgn = key == LRX_SK_UPR ? 1.0 : -1.0;
        if (!minimize) sgn = -sgn;
        if (sgn * alpha > kZeroTol)
          left = std::fmax(left, d / alpha);
        else if (sgn * alpha < -kZeroTol)
          right = std::fmin(right, d / alpha);
      }
      rightrangej[e] = std::fmax(0.0, right);
      leftrangej[e] = std::fmin(0.0, left);
    } else if (minimize ? skx[j] == LRX_SK_LOW : skx[j] == LRX_SK_UPR) {
      // The cost may move without limit in the direction that favours the present bound, and the
      // other way until the reduced cost is 0: minimizing with slx = 4, from -4 to infinity. When
      // maximizing the duals have the opposite sign, hence sux without a minus.
      leftrangej[e] = minimize ? -slx[j] : sux[j];
      rightrangej[e] = kInf;
    } else {
      leftrangej[e] = -kInf;
      rightrangej[e] = minimize ? sux[j] : -slx[j];
    }
    if (logsen > 1) {
      r = LRX_getvarname(task, j, maxlen + 1, name);
      if (r) break;
      const double v[4] = {leftrangej[e], rightrangej[e], leftpricej[e], rightpricej[e]};
      lyraxsen_writerow(task, line, sizeof line, sizeof line, 0, LRX_STREAM_MSG, nullptr, j, 16, name, "", v);
    }
    r = lyraxlog_emitcallback(task, LRX_CALLBACK_IM_DUAL_SENSIVITY);
  }
  if (name) LRX_freetask(task, name);
  return r;
}

extern "C" {

// Checks the arguments, copies the lists, makes sure the basic solution is optimal, re-optimizing
// if needed, and runs lyraxsen_primal. Once the begin callback has been sent, every path restores
// the optimizer parameter, sends the end callback and frees the copies.
LRXrescodee LRX_primalsensitivity(LRXtask_t task, LRXint32t numi, const LRXint32t *subi, const LRXint32t *marki,
                                  LRXint32t numj, const LRXint32t *subj, const LRXint32t *markj, LRXrealt *leftpricei,
                                  LRXrealt *rightpricei, LRXrealt *leftrangei, LRXrealt *rightrangei,
                                  LRXrealt *leftpricej, LRXrealt *rightpricej, LRXrealt *leftrangej,
                                  LRXrealt *rightrangej) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  // A negative count cannot be allocated: refused before any callback.
  if (numi < 0 || numj < 0) return lrxres_report_err_space(__FILE__, __LINE__, task);
  r = lyraxdef_checkarrays(
      task, {LYRAXDEF_ARRAY(subi, numi), LYRAXDEF_ARRAY(marki, numi), LYRAXDEF_ARRAY(leftpricei, numi),
             LYRAXDEF_ARRAY(rightpricei, numi), LYRAXDEF_ARRAY(leftrangei, numi), LYRAXDEF_ARRAY(rightrangei, numi),
             LYRAXDEF_ARRAY(subj, numj), LYRAXDEF_ARRAY(markj, numj), LYRAXDEF_ARRAY(leftpricej, numj),
             LYRAXDEF_ARRAY(rightpricej, numj), LYRAXDEF_ARRAY(leftrangej, numj), LYRAXDEF_ARRAY(rightrangej, numj)});
  // The worker reads the task's arrays at every listed index.
  if (!r) r = lyraxdef_checkindexlist(task, "subi", 0, task->numcon, numi, subi);
  if (!r) r = lyraxdef_checkindexlist(task, "subj", 0, task->numvar, numj, subj);
  if (r) return r;
  // The copies are made before the first callback, so user code that changes the caller's lists
  // there cannot alter indices that were already checked.
  int32_t *wi = callocints(task, numi, &r), *wj = callocints(task, numj, &r);
  int32_t *ci = callocints(task, numi, &r), *cj = callocints(task, numj, &r);
  if (r) {
    freeints(task, &wi), freeints(task, &wj), freeints(task, &ci), freeints(task, &cj);
    return r;
  }
  const int32_t *bkc = lyraxdat_getbkc(task), *bkx = lyraxdat_getbkx(task);
  for (int32_t e = 0; e < numi; e++) {
    ci[e] = subi[e];
    // A fixed item ignores its mark; for the others, whatever is not LRX_MARK_UP selects the lower
    // bound.
    wi[e] = bkc[ci[e]] == LRX_BK_FX ? 2 : marki[e] == LRX_MARK_UP ? 1 : 0;
  }
  for (int32_t e = 0; e < numj; e++) {
    cj[e] = subj[e];
    wj[e] = bkx[cj[e]] == LRX_BK_FX ? 2 : markj[e] == LRX_MARK_UP ? 1 : 0;
  }
  const int32_t cb = lyraxlog_emitcallback(task, LRX_CALLBACK_BEGIN_PRIMAL_SENSITIVITY);
  int32_t status = cb;
  const int32_t saved = task->ipar[LRX_IPAR_OPTIMIZER];
  int32_t solsta = LRX_SOL_STA_UNKNOWN;
  bool optimal = false;
  if (!status) {
    LRX_putintparam(task, LRX_IPAR_OPTIMIZER, LRX_OPTIMIZER_FREE_SIMPLEX);
    bool read = LRX_getsolsta(task, LRX_SOL_BAS, &solsta) == 0;
    // Runs only when the status could be read and is not optimal. The status is read again after a
    // successful run, since the old value no longer describes the solution.
    if (read && solsta != LRX_SOL_STA_OPTIMAL && reoptimize(task) == 0)
      read = LRX_getsolsta(task, LRX_SOL_BAS, &solsta) == 0;
    optimal = read && solsta == LRX_SOL_STA_OPTIMAL;
    // A failed status read or re-optimization means no optimal basic
    // solution; a stop asked for at the start keeps its own code.
    status = optimal ? lyraxsen_primal(task, numi, ci, wi, numj, cj, wj, leftpricei, rightpricei, leftrangei,
                                       rightrangei, leftpricej, rightpricej, leftrangej, rightrangej)
                     : lrxres_report_err_sen_solution_status(__FILE__, __LINE__, task, read ? solsta : 0);
  }
  LRX_putintparam(task, LRX_IPAR_OPTIMIZER, saved);
  const int32_t e = lyraxlog_emitcallback(task, LRX_CALLBACK_END_PRIMAL_SENSITIVITY);
  freeints(task, &wi), freeints(task, &wj), freeints(task, &ci), freeints(task, &cj);
  // The analysis's own code wins; the end callback's code is returned only after a success.
  return status ? status : e;
}

// Follows the same course as the primal entry point but accepts only linear continuous problems,
// and returns the optimizer's own code when re-optimization fails.
LRXrescodee LRX_dualsensitivity(LRXtask_t task, LRXint32t numj, const LRXint32t *subj, LRXrealt *leftpricej,
                                LRXrealt *rightpricej, LRXrealt *leftrangej, LRXrealt *rightrangej) {
  int32_t r = lyraxdef_checktask(
      task, {LYRAXDEF_ARRAY(subj, numj), LYRAXDEF_ARRAY(leftpricej, numj), LYRAXDEF_ARRAY(rightpricej, numj),
             LYRAXDEF_ARRAY(leftrangej, numj), LYRAXDEF_ARRAY(rightrangej, numj)});
  // The worker reads the task's arrays at every listed index.
  if (!r) r = lyraxdef_checkindexlist(task, "subj", 0, task->numvar, numj, subj);
  if (r) return r;
  // -1 means the optimizer parameter has not been changed, so there is nothing to restore.
  int32_t remembered = -1;
  int32_t status = lyraxlog_emitcallback(task, LRX_CALLBACK_BEGIN_DUAL_SENSITIVITY);
  int32_t *copy = nullptr;
  if (numj < 0) {
    if (!status) status = lrxres_report_err_space(__FILE__, __LINE__, task);
  } else {
    // A status of its own, because callocints would skip the allocation if the begin callback had
    // already failed; that earlier code also takes precedence over an allocation failure.
    int32_t a = 0;
    copy = callocints(task, numj, &a);
    if (a && !status) status = a;
  }
  if (copy) {
    for (int32_t e = 0; e < numj; e++) copy[e] = subj[e];
    // The ratio test assumes that reduced costs change linearly with the cost while the basis
    // stays fixed, so integer, conic, matrix and quadratic parts are refused.
    if (!status && (task->numintvar > 0 || task->numcone > 0 || task->numbarvar > 0 ||
                    lyraxdat_getnumqobjnz(task) > 0 || lyraxdat_hasqcon(task) != 0))
      status = lrxres_report_err_sen_unhandled_problem_type(__FILE__, __LINE__, task);
    if (!status) {
      remembered = task->ipar[LRX_IPAR_OPTIMIZER];
      LRX_putintparam(task, LRX_IPAR_OPTIMIZER, LRX_OPTIMIZER_FREE_SIMPLEX);
      if (lyraxsol_getsolsta(task, LRX_SOL_BAS) != LRX_SOL_STA_OPTIMAL) status = reoptimize(task);
      // Read again whether or not the optimizer ran; a nonzero code from reoptimize still prevents
      // the analysis, even if this status is optimal.
      const int32_t solsta = lyraxsol_getsolsta(task, LRX_SOL_BAS);
      if (solsta == LRX_SOL_STA_OPTIMAL && lyraxsol_isdefined(task, LRX_SOL_BAS)) {
        if (!status) status = lyraxsen_dual(task, numj, copy, leftpricej, rightpricej, leftrangej, rightrangej);
      } else if (!status) {
        status = lrxres_report_err_sen_solution_status(__FILE__, __LINE__, task, solsta);
      }
    }
    // Restored before the end callback, so user code called there sees its own setting.
    if (remembered != -1) LRX_putintparam(task, LRX_IPAR_OPTIMIZER, remembered);
  }
  freeints(task, &copy);
  const int32_t e = lyraxlog_emitcallback(task, LRX_CALLBACK_END_DUAL_SENSITIVITY);
  return status ? status : e;
}

}  // extern "C"
