// The problem analyzer: counts and magnitudes of the task's data, read through
// the task interface and written to one of the task's message streams.
#include "lyrax/lyraxana.h"

#include <cmath>

#include "cpub/ivector.h"
#include "cpub/strenv.h"
#include "cpub/util.h"
#include "lyrax.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxbuf.h"
#include "lyrax/lyraxdef.h"
#include "lyrax/lyraxinfo.h"
#include "lyrax/lyraxrec.h"
#include "lyrax/lyraxnam.h"
#include "lyrax/lyraxsol.h"
#include "lyrax/lyraxsys.h"
#include "math/mathenv.h"
#include "math/mathext.h"
#include "misc/sort.h"

namespace {

// A length n falls in bin 1 + ceil(log2 n), so the largest 32-bit length, 2^31 - 1, lands in bin
// 32; together with bin 0 for empty rows or columns that makes 33. Shrinking this would let
// lengthreport write past its array.
constexpr int32_t NUMLENBINS = 33;
// Decimal exponents are stored with an offset of 400, so the bins cover -400 to 399. The
// magnitudes a double can hold run from about 1e-324 to 1e308 and fit with room to spare.
constexpr int32_t NUMDECBINS = 800;

// Count, minimum and maximum of a set of magnitudes; the first value starts both.
struct magstat {
  // While count is 0, min and max stay 0.0, so an empty set prints as zeros; callers that want no
  // line for an empty set test count first.
  int64_t count = 0;
  double min = 0.0, max = 0.0;
  void add(double v) {
    // The starting 0.0 is a placeholder, not a value: folding the first magnitude in with a
    // minimum would leave min stuck at 0.
    if (count == 0) {
      min = max = v;
    } else {
      min = util_minreal(min, v);
      max = util_maxreal(max, v);
    }
    count++;
  }
};

// Power-of-two bin of a row or column length.
int32_t lenbin(int32_t n) { return n <= 0 ? 0 : 1 + ivector_ceillog2(n); }

// The frequency table of lengths: bins 0 to 32 and the number of items.
void lentable(lyraxtask *task, int32_t s, const char *title, const char *what, const int64_t *bins, int32_t total) {
  LRX_echotask(task, s, "\n");
  LRX_echotask(task, s, "%s\n", title);
  LRX_echotask(task, s, "%*s   %-12s %-12s\n", 16, "#Nzs", what, "Rel.(%)");
  for (int32_t k = 0; k < NUMLENBINS; k++) {
    // Skipping empty bins also guards the division below. With a total of 0 no bin is filled, so
    // the percentage is not computed.
    if (bins[k] == 0) continue;
    const double rel = 100.0 * (double)bins[k] / (double)total;
    // Bins 0, 1 and 2 each hold a single length, equal to the bin number, so they print as a plain
    // number. From bin 3 on, a bin spans a range: lengths 3 and 4 share bin 3.
    if (k < 3) {
      LRX_echotask(task, s, "%*d:  %-12lld %-12.2f\n", 16, k, (long long)bins[k], rel);
    } else {
      char label[256];
      // Bin k covers 2^(k-2)+1 to 2^(k-1). Length 10 has a rounded-up log of 4 and goes to bin 5,
      // labelled [9,16]. From bin 16 on the limits are written as powers to keep the label within
      // its 16 columns, starting with [2^14+1,2^15].
      if (k < 16)
        strenv_snprintf(sizeof label, label, "[%d,%d]", (1 << (k - 2)) + 1, 1 << (k - 1));
      else
        strenv_snprintf(sizeof label, label, "[2^%d+1,2^%d]", k - 2, k - 1);
      LRX_echotask(task, s, "%+*s:  %-12lld %-12.2f\n", 16, label, (long long)bins[k], rel);
    }
  }
  LRX_echotask(task, s, "%*s:  %-12lld\n", 16, "All", (long long)total);
}

// The table of dimensions: counts[0..top-1], single dimensions below 4, then
// doubling ranges, then the total.
void dimtable(lyraxtask *task, int32_t s, const int32_t *counts, int32_t top, int64_t total) {
  // With fewer than four dimensions the single lines cover the whole table, and the doubling loop
  // below does not run.
  const int32_t lim = top < 4 ? top : 4;
  for (int32_t d = 0; d < lim; d++)
    if (counts[d]) LRX_echotask(task, s, "%16d:  %-12d\n", d, counts[d]);
  // Starting at 4, each range ends just before twice its start, and the last one is cut at top -
  // 1: for top = 11 the ranges are [4,7] and [8,10]. The 64-bit d keeps 2 * d from overflowing
  // when top is near the 32-bit limit.
  for (int64_t d = lim; d < top;) {
    const int64_t e = 2 * d < top ? 2 * d : top;
    int64_t sum = 0;
    for (int64_t t = d; t < e; t++) sum += counts[t];
    if (sum) {
      char label[40];
      strenv_snprintf(sizeof label, label, "[%d,%d]", (int)d, (int)(e - 1));
      LRX_echotask(task, s, "%16s:  %-12d\n", label, (int)sum);
    }
    d = e;
  }
  LRX_echotask(task, s, "%16s:  %-12d\n", "All", (int)total);
}

// Counts the bound keys of constraints (var 0) or variables (var 1) into
// free, lower, upper, ranged, fixed.
int32_t countkeys(lyraxtask *task, int32_t var, int32_t n, int32_t cnt[5]) {
  // The counts are complete only when 0 is returned; after a failing bound query they hold the
  // items before it.
  for (int32_t t = 0; t < 5; t++) cnt[t] = 0;
  for (int32_t i = 0; i < n; i++) {
    int32_t bk = 0;
    double bl = 0.0, bu = 0.0;
    const int32_t r = var ? LRX_getvarbound(task, i, &bk, &bl, &bu) : LRX_getconbound(task, i, &bk, &bl, &bu);
    if (r) return r;
    switch (bk) {
      case LRX_BK_FR: cnt[0]++; break;
      case LRX_BK_LO: cnt[1]++; break;
      case LRX_BK_UP: cnt[2]++; break;
      case LRX_BK_RA: cnt[3]++; break;
      // Fixed is the remaining case: a key other than the four above is counted here.
      default: cnt[4]++; break;
    }
  }
  return 0;
}

// Row (rows 1) or column lengths into their bins, printed as a table.
int32_t lengthreport(lyraxtask *task, int32_t s, int32_t rows, int32_t n) {
  // At least one element is requested, because a zero-size allocation may give NULL, which the
  // next line would report as lack of space.
  int32_t *len = static_cast<int32_t *>(LRX_calloctask(task, (size_t)(n > 0 ? n : 1), sizeof(int32_t)));
  if (!len) return lrxres_report_err_space(__FILE__, __LINE__, task);
  int32_t r = 0;
  int64_t bins[NUMLENBINS] = {0};
  for (int32_t i = 0; i < n && !r; i++) {
    r = rows ? LRX_getarownumnz(task, i, &len[i]) : LRX_getacolnumnz(task, i, &len[i]);
    // A length is binned only after its query succeeded. The n items give n bin entries, which is
    // why n serves as the total of the percentages.
    if (!r) bins[lenbin(len[i])]++;
  }
  if (!r)
    lentable(task, s, rows ? "Frequency of row nzs" : "Frequency of column nzs", rows ? "#Rows" : "#Cols", bins, n);
  LRX_freetask(task, len);
  return r;
}

// The conic structural report: for every cone type, its cones by dimension.
int32_t conicreport(lyraxtask *task, int32_t s, int32_t numvar, int32_t numcone) {
  int32_t r = 0;
  // A cone can have from 0 to numvar members, so numvar + 1 counters are needed to index directly
  // by dimension.
  const int32_t top = numvar + 1;
  // A failed allocation is signalled through r, and each loop below tests r before it touches
  // counts.
  int32_t *counts = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, (uint64_t)top, 4, &r));
  int32_t bytype[7] = {0};
  for (int32_t k = 0; k < numcone && !r; k++) {
    int32_t ct = 0, nm = 0;
    double par = 0.0;
    r = LRX_getconeinfo(task, k, &ct, &par, &nm);
    if (!r && ct >= 0 && ct < 7) bytype[ct]++;
  }
  if (!r) LRX_echotask(task, s, "\n*** Conic structural report\n");
  // One counter array serves all cone types: it is cleared for each type present and the cones are
  // read again. The time grows with the number of types in use, but the memory stays at numvar + 1
  // counters.
  for (int32_t t = 0; t < 7 && !r; t++) {
    if (!bytype[t]) continue;
    for (int32_t d = 0; d < top; d++) counts[d] = 0;
    for (int32_t k = 0; k < numcone && !r; k++) {
      int32_t ct = 0, nm = 0;
      double par = 0.0;
      r = LRX_getconeinfo(task, k, &ct, &par, &nm);
      // The range test on nm keeps the write inside counts. A cone outside it would still be part
      // of the total, which comes from bytype.
      if (!r && ct == t && nm >= 0 && nm < top) counts[nm]++;
    }
    if (r) break;
    LRX_echotask(task, s, "\n%s\n", lyraxana_conetypename(t));
    LRX_echotask(task, s, "%+16s   %-12s\n", "Dimension", "#");
    dimtable(task, s, counts, top, bytype[t]);
  }
  lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&counts));
  return r;
}

// The matrix-variable report: their number and scalarized size, and at
// level 3 their dimensions.
int32_t barvarreport(lyraxtask *task, int32_t s, int32_t numbarvar, int32_t level) {
  int32_t largest = 0;
  int64_t scal = 0;
  for (int32_t j = 0; j < numbarvar; j++) {
    int32_t d = 0;
    const int32_t r = LRX_getdimbarvarj(task, j, &d);
    if (r) return r;
    largest = d > largest ? d : largest;
    // A symmetric matrix of dimension d has d(d+1)/2 distinct entries, so d = 3 adds 6. The cast
    // comes before the multiplication because d = 100000 already gives 5000050000, beyond 32 bits.
    scal += (int64_t)d * (d + 1) / 2;
  }
  LRX_echotask(task, s, "\n");
  LRX_echotask(task, s, "*** Matrix variables\n");
  LRX_echotask(task, s, "%+16s   %-12s  %-12s\n", "", "Matrix", "Scalarized");
  LRX_echotask(task, s, "%+16s:  %-12d  %-12lld\n", "#", numbarvar, (long long)scal);
  if (level <= 2) return 0;
  // The first pass over the dimensions was needed to find the largest one: the counters are
  // indexed by dimension, so the array needs largest + 1 elements.
  int32_t *counts = static_cast<int32_t *>(LRX_calloctask(task, (size_t)largest + 1, sizeof(int32_t)));
  if (!counts) return lrxres_report_err_space(__FILE__, __LINE__, task);
  int32_t r = 0;
  for (int32_t j = 0; j < numbarvar && !r; j++) {
    int32_t d = 0;
    r = LRX_getdimbarvarj(task, j, &d);
    if (!r) counts[d]++;
  }
  if (!r) {
    LRX_echotask(task, s, "\n");
    LRX_echotask(task, s, "%16s   %-12s\n", "Dimension", "#");
    dimtable(task, s, counts, largest + 1, numbarvar);
  }
  LRX_freetask(task, counts);
  return r;
}

// Fetches A column by column into colvals (numcon entries) and calls fn on
// each column's length and values.
template <class F>
int32_t foreachcolumn(lyraxtask *task, int32_t numvar, int32_t *sub, double *colvals, F fn) {
  // The same two buffers are refilled for each column, so fn must use the values during the call
  // and not keep the pointer. The first failing fetch ends the walk, and fn has then seen only the
  // columns before it.
  for (int32_t j = 0; j < numvar; j++) {
    int32_t nz = 0;
    const int32_t r = LRX_getacol(task, j, &nz, sub, colvals);
    if (r) return r;
    fn(nz, colvals);
  }
  return 0;
}

// The violations of one solution, per item kind (constraints, variables,
// matrix variables, cones): index lists 0..n-1 and the violations, in the
// task's scratch pool.
struct violset {
  // Until fetch has run, the counts are 0 and the arrays NULL. Both summary and lists read what
  // the latest fetch left here.
  int32_t n[4] = {0, 0, 0, 0};
  int32_t *idx[4] = {nullptr, nullptr, nullptr, nullptr};
  double *viol[4] = {nullptr, nullptr, nullptr, nullptr};
  lyraxtask *task;
  explicit violset(lyraxtask *t) : task(t) {}
  // The blocks go back to the task's pool when the object leaves scope, on failing paths too, so
  // the task must outlive the object.
  ~violset() {
    for (int32_t k = 0; k < 4; k++) {
      lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&viol[k]));
      lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&idx[k]));
    }
  }
  // The object owns its pool blocks; a copy would hold the same pointers and free them a second
  // time.
  violset(const violset &) = delete;
  violset &operator=(const violset &) = delete;
  // The primal (dual 0) or dual violations of every item; 0 or the first failing code.
  int32_t fetch(int32_t whichsol, int32_t dual) {
    int32_t r = LRX_getnumcon(task, &n[0]);
    if (!r) r = LRX_getnumvar(task, &n[1]);
    if (!r) r = LRX_getnumbarvar(task, &n[2]);
    if (!r) r = LRX_getnumcone(task, &n[3]);
    for (int32_t k = 0; k < 4 && !r; k++) {
      const uint64_t m = n[k] > 0 ? (uint64_t)n[k] : 1;
      // A second fetch reuses the arrays of the first, whose size was set by the counts at that
      // time. The task must therefore not gain constraints, variables or cones between two fetches
      // on one object.
      if (!idx[k]) idx[k] = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, m, 4, &r));
      if (!viol[k]) viol[k] = static_cast<double *>(lyraxbuf_alloc(__FILE__, __LINE__, task, m, 8, &r));
      if (r) break;
      // The index list is written anew on each fetch, since lists reorders it while sorting. The
      // violation functions need it as the list of items to evaluate.
      for (int32_t i = 0; i < n[k]; i++) idx[k][i] = i;
      for (int32_t i = 0; i < n[k]; i++) viol[k][i] = 0.0;
      // A kind without items keeps its one-element arrays but makes no violation query.
      if (n[k] == 0) continue;
      switch (k) {
        case 0: r = (dual ? LRX_getdviolcon : LRX_getpviolcon)(task, whichsol, n[k], idx[k], viol[k]); break;
        case 1: r = (dual ? LRX_getdviolvar : LRX_getpviolvar)(task, whichsol, n[k], idx[k], viol[k]); break;
        case 2: r = (dual ? LRX_getdviolbarvar : LRX_getpviolbarvar)(task, whichsol, n[k], idx[k], viol[k]); break;
        default: r = (dual ? LRX_getdviolcones : LRX_getpviolcones)(task, whichsol, n[k], idx[k], viol[k]); break;
      }
    }
    return r;
  }
  // The table of largest and summed violations under a heading.
  void summary(int32_t s, const char *heading) const {
    static const char *const labels[4] = {"Constraints", "Variables", "Symmetric matrix variables", "Cones"};
    LRX_echotask(task, s, "%-2s%s", "", heading);
    LRX_echotask(task, s, "  %-30s  %-16s  %-16s\n", "", "Max viol's", "Sum viol's");
    for (int32_t k = 0; k < 4; k++)
      LRX_echotask(task, s, "  %-30s: %-16.2e  %-16.2e\n", labels[k], task->math->damax(n[k], viol[k], 1),
                   task->math->dasum(n[k], viol[k], 1));
  }
  // The items whose violation is above tol, largest first, per kind.
  int32_t lists(int32_t s, double tol) {
    static const char *const labels[4] = {"Constraints", "Scalar variables", "Symmetric matrix variables", "Cones"};
    // The naming function numbers its item classes differently from the kinds here: matrix
    // variables, kind 2, are class 3, and cones, kind 3, are class 2.
    static const int32_t classes[4] = {0, 1, 3, 2};
    int32_t w = 0;
    int32_t r = LRX_getmaxnamelen(task, &w);
    for (int32_t k = 0; k < 4 && !r; k++) {
      const int32_t m = n[k];
      if (m == 0) continue;
      int32_t *pool = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, (uint64_t)m, 4, &r));
      if (r) break;
      // The sort puts the violations in increasing order and carries the indices along, so
      // afterwards position q belongs to item idx[k][q], not to item q. The violations are no
      // longer in item order until the next fetch.
      sort_realkey(task->sys, m, viol[k], idx[k], 0, m, pool);
      lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&pool));
      int32_t shown = 0;
      for (int32_t q = m - 1; q >= 0; q--) {
        const double v = viol[k][q];
        // Written as a negated comparison so that NaN enters the branch as well. With tol 1e-6 and
        // sorted values 0, 1e-9, 2e-3, NaN, the walk from the end skips NaN, lists 2e-3 and stops
        // at 1e-9, as the values before it are no larger.
        if (!(v > tol)) {
          if (mathext_isnan(v)) continue;  // NaN sorts last and is never listed
          break;
        }
        // The heading waits for the first item above the tolerance, so a kind without large
        // violations prints nothing.
        if (!shown++) {
          LRX_echotask(task, s, "\n%4s%s\n", "", labels[k]);
          LRX_echotask(task, s, "%4s%-*s  %-8s  %-12s\n", "", w, "Name", "Index", "Violation");
        }
        LRX_echotask(task, s, "%4s%-*s", "", w, lyraxnam_getitemname(task, classes[k], idx[k][q]));
        LRX_echotask(task, s, "  %-8d", idx[k][q]);
        LRX_echotask(task, s, "  %-12.2e\n", v);
      }
    }
    return r;
  }
};

}  // namespace

// An unknown type gives an empty string rather than NULL, so the result can go straight to a %s
// format. The strings are constants and must not be freed.
const char *lyraxana_conetypename(int32_t conetype) {
  switch (conetype) {
    case LRX_CT_QUAD: return "Quad";
    case LRX_CT_RQUAD: return "R. quad";
    case LRX_CT_PEXP: return "Primal exp";
    case LRX_CT_DEXP: return "Dual exp";
    case LRX_CT_PPOW: return "Primal pow";
    case LRX_CT_DPOW: return "Dual pow";
    case LRX_CT_ZERO: return "Zero";
    default: return "";
  }
}

// Counts first and prints afterwards: the information items for constraints and variables are
// stored at any log level, while the level P only decides the output. Above 0 come the structure
// and cone tables, above 1 the size of A and the matrix variables, above 2 the length tables and
// matrix dimensions. The first failing query ends the report with its code, and what was printed
// before it stays.
int32_t lyraxana_structreport(lyraxtask *task, int32_t s) {
  const int32_t P = task->ipar[LRX_IPAR_LOG_ANA_PRO];
  int32_t numcon = 0, numvar = 0, numcone = 0, numbarvar = 0;
  int32_t r = LRX_getnumcon(task, &numcon);
  if (!r) r = LRX_getnumvar(task, &numvar);
  if (!r) r = LRX_getnumcone(task, &numcone);
  if (!r) r = LRX_getnumbarvar(task, &numbarvar);
  int32_t cc[5], vc[5];
  if (!r) r = countkeys(task, 0, numcon, cc);
  if (!r) r = countkeys(task, 1, numvar, vc);
  // cc and vc have no values until both countkeys calls succeed, so this return must come before
  // they are read.
  if (r) return r;
  // Items in the order of the counts: free, lower, upper, ranged, fixed.
  static const int32_t conitems[5] = {LRX_IINF_ANA_PRO_NUM_CON_FR, LRX_IINF_ANA_PRO_NUM_CON_LO,
                                      LRX_IINF_ANA_PRO_NUM_CON_UP, LRX_IINF_ANA_PRO_NUM_CON_RA,
                                      LRX_IINF_ANA_PRO_NUM_CON_EQ};
  static const int32_t varitems[5] = {LRX_IINF_ANA_PRO_NUM_VAR_FR, LRX_IINF_ANA_PRO_NUM_VAR_LO,
                                      LRX_IINF_ANA_PRO_NUM_VAR_UP, LRX_IINF_ANA_PRO_NUM_VAR_RA,
                                      LRX_IINF_ANA_PRO_NUM_VAR_EQ};
  lyraxinfo_putiinf(task, LRX_IINF_ANA_PRO_NUM_CON, numcon);
  lyraxinfo_putiinf(task, LRX_IINF_ANA_PRO_NUM_VAR, numvar);
  // Position t means the same bound type in the counts and in both item tables, so a change to the
  // order in countkeys must be made in all of them.
  for (int32_t t = 0; t < 5; t++) {
    lyraxinfo_putiinf(task, conitems[t], cc[t]);
    lyraxinfo_putiinf(task, varitems[t], vc[t]);
  }

  int32_t nbin = 0, nint = 0;
  for (int32_t j = 0; j < numvar; j++) {
    int32_t vt = 0, bk = 0;
    double bl = 0.0, bu = 0.0;
    r = LRX_getvartype(task, j, &vt);
    if (!r) r = LRX_getvarbound(task, j, &bk, &bl, &bu);
    if (r) return r;
    if (vt != LRX_VAR_TYPE_INT) continue;
    // An integer variable is binary only when its bounds are exactly 0 and 1. One with bounds 0
    // and 2, or fixed at 1, counts as general.
    if ((bk == LRX_BK_RA || bk == LRX_BK_FX) && bl == 0.0 && bu == 1.0)
      nbin++;
    else
      nint++;
  }
  lyraxinfo_putiinf(task, LRX_IINF_ANA_PRO_NUM_VAR_BIN, nbin);
  lyraxinfo_putiinf(task, LRX_IINF_ANA_PRO_NUM_VAR_INT, nint);
  lyraxinfo_putiinf(task, LRX_IINF_ANA_PRO_NUM_VAR_CONT, numvar - nbin - nint);

  int32_t bytype[7] = {0};
  for (int32_t k = 0; k < numcone; k++) {
    int32_t ct = 0, nm = 0;
    double par = 0.0;
    r = LRX_getconeinfo(task, k, &ct, &par, &nm);
    if (r) return r;
    if (ct >= 0 && ct < 7) bytype[ct]++;
  }

  if (P > 0) {
    LRX_echotask(task, s, "%-s\n", "*** Structural report");
    LRX_echotask(task, s, "%+13s  %-s\n", "", "Dimensions");
    LRX_echotask(task, s, "%+13s  %-12s  %-12s  %-12s  %-12s\n", "", "Constraints", "Variables", "Matrix var.", "Cones");
    LRX_echotask(task, s, "%+13s  %-12d  %-12d  %-12d  %-12d\n", "", numcon, numvar, numbarvar, numcone);
    LRX_echotask(task, s, "\n");
    LRX_echotask(task, s, "%+13s  %-s\n", "", "Constraint and bound types");
    LRX_echotask(task, s, "%+13s  %-12s  %-12s  %-12s  %-12s  %-12s\n", "", "Free", "Lower", "Upper", "Ranged",
                 "Fixed");
    const char *fmt = "%+12s:  %-12d  %-12d  %-12d  %-12d  %-12d\n";
    if (numcon > 0) LRX_echotask(task, s, fmt, "Constraints", cc[0], cc[1], cc[2], cc[3], cc[4]);
    if (numvar > 0) LRX_echotask(task, s, fmt, "Variables", vc[0], vc[1], vc[2], vc[3], vc[4]);
    if (nbin > 0 || nint > 0) {
      LRX_echotask(task, s, "\n");
      LRX_echotask(task, s, "%+13s  %-s\n", "", "Integer constraint types");
      LRX_echotask(task, s, "%+13s  %-12s  %-12s\n", "", "Binary", "General");
      LRX_echotask(task, s, "%+13s  %-12d  %-12d\n", "", nbin, nint);
    }
    // This table appears once there is a quadratic or rotated quadratic cone, and then has columns
    // for types 0 to 5. The conic report further down goes over all seven types whichever are
    // present.
    if (bytype[LRX_CT_QUAD] > 0 || bytype[LRX_CT_RQUAD] > 0) {
      LRX_echotask(task, s, "\n");
      LRX_echotask(task, s, "%+13s  %-s\n", "", "Cone constraint types");
      LRX_echotask(task, s, "%+13s", "");
      for (int32_t t = 0; t < 6; t++) LRX_echotask(task, s, "  %-12s", lyraxana_conetypename(t));
      LRX_echotask(task, s, "\n");
      LRX_echotask(task, s, "%+13s", "Cones");
      for (int32_t t = 0; t < 6; t++) LRX_echotask(task, s, "  %-12d", bytype[t]);
      LRX_echotask(task, s, "\n");
    }
  }

  // Both dimensions must be positive, as their product divides the density.
  if (numcon > 0 && numvar > 0) {
    int64_t numnz = 0;
    r = LRX_getnumanz64(task, &numnz);
    if (r) return r;
    // The product is formed in double because 100000 rows by 100000 columns would overflow 32
    // bits. For example, 6 nonzeros in a 4 by 5 matrix give 30 percent.
    const double density = 100.0 * (double)numnz / ((double)numcon * (double)numvar);
    if (P > 1) {
      LRX_echotask(task, s, "\n*** A matrix\n");
      LRX_echotask(task, s, "%-12s   %-12s  %-12s  %-12s  %-12s\n", "", "Rows", "Columns", "Nzs", "Density(%)");
      // With two decimals a density below 0.01 could be shown as 0.00, so small ones switch to
      // exponent form.
      LRX_echotask(task, s, density < 0.01 ? "%+12s:  %-12d  %-12d  %-12lld  %-12.2e\n"
                                           : "%+12s:  %-12d  %-12d  %-12lld  %-12.2f\n",
                   "A", numcon, numvar, (long long)numnz, density);
    }
    if (P > 2) {
      LRX_echotask(task, s, "\n");
      r = lengthreport(task, s, 1, numcon);
      if (!r) r = lengthreport(task, s, 0, numvar);
      if (r) return r;
    }
  }
  if (numcone > 0 && P > 0) {
    r = conicreport(task, s, numvar, numcone);
    if (r) return r;
  }
  if (numbarvar > 0 && P > 1) r = barvarreport(task, s, numbarvar, P);
  return r;
}

extern "C" {

// Prints the structural report, then the count, minimum and maximum of the magnitudes in the
// objective, A and the bounds, and at log level 3 and above a decimal histogram of A. The code r
// runs through all parts: after a failure the later ones are skipped, but the closing line is
// still printed and the first failing code returned.
LRXrescodee LRX_analyzeproblem(LRXtask_t task, LRXint32t whichstream) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  const int32_t s = whichstream;
  LRX_echotask(task, s, "\n%-20sAnalyzing the problem\n\n", "");
  r = lyraxana_structreport(task, s);
  int32_t numcon = 0, numvar = 0;
  int64_t numnz = 0;
  if (!r) {
    LRX_echotask(task, s, "\n%-s\n", "*** Data report");
    r = LRX_getnumanz64(task, &numnz);
  }
  if (!r) r = LRX_getnumcon(task, &numcon);
  if (!r) r = LRX_getnumvar(task, &numvar);
  if (!r) LRX_echotask(task, s, "%+12s   %-12s  %-12s  %-12s\n", "", "Nonzeros", "Min", "Max");
  if (!r && numvar > 0) {
    magstat cs;
    for (int32_t j = 0; j < numvar && !r; j++) {
      double cj = 0.0;
      r = LRX_getcj(task, j, &cj);
      // Zeros are left out so that Min shows the smallest nonzero magnitude, which is what matters
      // for judging the scaling.
      if (!r && cj != 0.0) cs.add(std::fabs(cj));
    }
    if (!r)
      LRX_echotask(task, s, "%+12s:  %-12lld  %-12.1e  %-12.1e\n", "|cj|", (long long)cs.count, cs.min, cs.max);
  }
  if (!r && numvar > 0 && numcon > 0) {
    double *vals = static_cast<double *>(LRX_calloctask(task, (size_t)(numnz > 0 ? numnz : 1), sizeof(double)));
    // Only the values of A are kept. The row indices are overwritten column by column, so numcon
    // elements are enough.
    int32_t *sub = static_cast<int32_t *>(LRX_calloctask(task, (size_t)numcon, sizeof(int32_t)));
    if (!vals || !sub) r = lrxres_report_err_space(__FILE__, __LINE__, task);
    int64_t pos = 0;
    for (int32_t j = 0; j < numvar && !r; j++) {
      int32_t nz = 0;
      r = LRX_getacolnumnz(task, j, &nz);
      // The column length is checked against the space left before the column is written, so
      // lengths that do not add up to numnz end in an internal error instead of a write past vals.
      // The test after the loop catches a sum that is too small.
      if (!r && pos + nz > numnz) r = lrxres_report_err_internal(__FILE__, __LINE__, task, "column lengths");
      if (!r) r = LRX_getacol(task, j, &nz, sub, vals + pos);
      pos += nz;
    }
    if (!r && pos != numnz) r = lrxres_report_err_internal(__FILE__, __LINE__, task, "column lengths");
    if (!r) {
      magstat as;
      for (int64_t k = 0; k < numnz; k++)
        if (vals[k] != 0.0) as.add(std::fabs(vals[k]));
      LRX_echotask(task, s, "%+12s:  %-12lld  %-12.1e  %-12.1e\n", "|Aij|", (long long)as.count, as.min, as.max);
    }
    if (vals) LRX_freetask(task, vals);
    if (sub) LRX_freetask(task, sub);
    if (!r) {
      LRX_echotask(task, s, "\n%+12s   %-12s  %-12s  %-12s\n", "", "# finite", "Min", "Max");
      for (int32_t var = 0; var < 2 && !r; var++) {
        const int32_t n = var ? numvar : numcon;
        magstat lo, up;
        for (int32_t i = 0; i < n; i++) {
          int32_t bk = 0;
          double bl = 0.0, bu = 0.0;
          r = var ? LRX_getvarbound(task, i, &bk, &bl, &bu) : LRX_getconbound(task, i, &bk, &bl, &bu);
          if (r) break;
          // The bound key, not the value, decides which side is finite: ranged and fixed items
          // enter both sets, free ones neither. Unlike the costs and A, zero bounds are counted,
          // so Min can be 0 here.
          if (bk == LRX_BK_LO || bk == LRX_BK_FX || bk == LRX_BK_RA) lo.add(std::fabs(bl));
          if (bk == LRX_BK_UP || bk == LRX_BK_FX || bk == LRX_BK_RA) up.add(std::fabs(bu));
        }
        const char *fmt = "%+12s:  %-12d  %-12.1e  %-12.1e\n";
        if (lo.count > 0) LRX_echotask(task, s, fmt, var ? "|blxj|" : "|blci|", (int)lo.count, lo.min, lo.max);
        if (up.count > 0) LRX_echotask(task, s, fmt, var ? "|buxj|" : "|buci|", (int)up.count, up.min, up.max);
      }
    }
  }
  if (!r && task->ipar[LRX_IPAR_LOG_ANA_PRO] > 2) {
    LRX_echotask(task, s, "\n");
    // This part also runs for a task without constraints, where the buffers still need one
    // element.
    const size_t m = numcon > 0 ? (size_t)numcon : 1;
    double *col = static_cast<double *>(LRX_calloctask(task, m, sizeof(double)));
    int32_t *sub = static_cast<int32_t *>(LRX_calloctask(task, m, sizeof(int32_t)));
    if (!col || !sub) r = lrxres_report_err_space(__FILE__, __LINE__, task);
    int64_t bins[NUMDECBINS] = {0};
    int64_t total = 0;
    // A stored zero has no decimal exponent and a non-finite value no
    // interval: both are left out of the table.
    if (!r)
      r = foreachcolumn(task, numvar, sub, col, [&](int32_t nz, const double *v) {
        for (int32_t q = 0; q < nz; q++) {
          const double a = std::fabs(v[q]);
          if (a == 0.0 || !mathext_isfinite(a)) continue;
          // The labels below take the exponent as rounded up: 50 has exponent 2, goes to bin 402
          // and is shown under ]10^1,10^2]. The offset here and the two in the label must change
          // together.
          const int32_t b = 400 + mathext_log10i(task->sys, a);
          if (b < 0 || b >= NUMDECBINS) continue;
          bins[b]++;
          // Only values that reached a bin are counted, so the percentages add up to 100 and the
          // total can be smaller than the number of stored entries.
          total++;
        }
      });
    if (col) LRX_freetask(task, col);
    if (sub) LRX_freetask(task, sub);
    if (!r) {
      LRX_echotask(task, s, "%s\n", "Frequency of |aij| values");
      LRX_echotask(task, s, "%*s   %-12s %-12s\n", 16, "Interval", "#|aij|", "Rel.(%)");
      for (int32_t j = 0; j < NUMDECBINS; j++) {
        if (!bins[j]) continue;
        char label[64];
        strenv_snprintf(sizeof label, label, "]10^%d,10^%d]", j - 401, j - 400);
        LRX_echotask(task, s, "%+*s:  %-12lld %-12.2f\n", 16, label, (long long)bins[j],
                     100.0 * (double)bins[j] / (double)total);
      }
      LRX_echotask(task, s, "%*s:  %-12lld\n", 16, "All", (long long)total);
    }
  }
  LRX_echotask(task, s, "\n*** Done analyzing the problem\n\n");
  return r;
}

// Reports statuses, objectives, violation summaries and status key counts, then, if the parameters
// ask for them, the condition of the basis and the single items with large violations. E holds the
// first failure, after which the remaining parts are skipped. Which halves appear depends on the
// solution: a certificate has only one meaningful side, and an integer solution has no dual part.
LRXrescodee LRX_analyzesolution(LRXtask_t task, LRXint32t whichstream, LRXint32t whichsol) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  r = lyraxsys_checkwhichsol(task, whichsol);
  if (r) return r;
  if (!lyraxsol_isdefined(task, whichsol)) return lrxres_report_err_undef_solution(__FILE__, __LINE__, task, whichsol);
  const int32_t s = whichstream;
  int32_t prosta = 0, solsta = 0;
  char text[LRX_MAX_STR_LEN];
  int32_t E = LRX_getprosta(task, whichsol, &prosta);
  if (!E) E = LRX_getsolsta(task, whichsol, &solsta);
  if (E) return E;
  // With a primal infeasibility certificate the dual side carries the information, so the primal
  // objective and violations are left out; a dual infeasibility certificate is the mirror case.
  const bool pcer = solsta == LRX_SOL_STA_PRIM_INFEAS_CER, dcer = solsta == LRX_SOL_STA_DUAL_INFEAS_CER;
  const bool itg = whichsol == LRX_SOL_ITG;
  LRX_echotask(task, s, "\n\nSolution analyser\n");
  // The buffer is emptied before each conversion, so a call that writes nothing prints as blank
  // rather than as stack contents or the previous status.
  text[0] = 0;
  LRX_prostatostr(task, prosta, text);
  LRX_echotask(task, s, "  %-30s: %-s\n", "Problem status", text);
  text[0] = 0;
  LRX_solstatostr(task, solsta, text);
  LRX_echotask(task, s, "  %-30s: %-s\n", "Solution status", text);

  double p = 0.0, d = 0.0;
  E = LRX_getprimalobj(task, whichsol, &p);
  if (!E) E = LRX_echotask(task, s, "\n");
  if (!E && !pcer) E = LRX_echotask(task, s, "  %-30s: %-18.10e\n", "Primal objective", p);
  if (!E && !itg) {
    if (!dcer) E = LRX_getdualobj(task, whichsol, &d);
    if (!E && !pcer && !dcer) {
      // The relative gap divides by the smaller objective magnitude, but by no less than 1.
      // Objectives 100 and 101 give 0.01, while 0.1 and 0.3 give 0.2 instead of a ratio inflated
      // by a divisor near zero.
      const double gap = std::fabs(d - p);
      E = LRX_echotask(task, s, "  %-30s: %-18.10e\n", "Dual objective", d);
      if (!E) E = LRX_echotask(task, s, "  %-30s: %-18.2e\n", "Absolute duality gap", gap);
      if (!E)
        E = LRX_echotask(task, s, "  %-30s: %-18.2e\n", "Relative duality gap",
                         gap / util_maxreal(1.0, util_minreal(std::fabs(d), std::fabs(p))));
    }
    if (!E) E = LRX_echotask(task, s, "\n");
  }

  violset pv(task), dv(task);
  if (!E && !pcer) {
    E = pv.fetch(whichsol, 0);
    if (!E) pv.summary(s, dcer ? "Dual infeasibility certificate analysis.\n" : "Primal solution analysis.\n");
  }
  if (!E && !dcer && !itg) {
    E = dv.fetch(whichsol, 1);
    if (!E) {
      LRX_echotask(task, s, "\n");
      dv.summary(s, "Dual solution analysis.\n");
    }
  }

  if (!E) {
    int32_t numcon = 0, numvar = 0;
    E = LRX_getnumcon(task, &numcon);
    if (!E) E = LRX_getnumvar(task, &numvar);
    // Both start as NULL because the frees below run even when an allocation or a query has
    // failed.
    int32_t *skc = nullptr, *skx = nullptr;
    if (!E) skc = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, numcon > 0 ? numcon : 1, 4, &E));
    if (!E) skx = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, numvar > 0 ? numvar : 1, 4, &E));
    if (!E) E = LRX_getskc(task, whichsol, skc);
    if (!E) E = LRX_getskx(task, whichsol, skx);
    if (!E) {
      static const char *const labels[6] = {"Basic", "Super basic", "At lower", "At upper", "Fixed", "Unknown"};
      // The order must match labels, as t indexes both. An item whose key is not among these six
      // is counted in no line.
      static const int32_t keys[6] = {LRX_SK_BAS, LRX_SK_SUPBAS, LRX_SK_LOW, LRX_SK_UPR, LRX_SK_FIX, LRX_SK_UNK};
      LRX_echotask(task, s, "\n  Solution status key statistics.\n");
      LRX_echotask(task, s, "%2s%-30s  %-12s  %-12s  %-12s\n", "", "Type", "#Constraints", "#Variables", "Total");
      for (int32_t t = 0; t < 6; t++) {
        int32_t nc = 0, nv = 0;
        for (int32_t i = 0; i < numcon; i++) nc += skc[i] == keys[t];
        for (int32_t j = 0; j < numvar; j++) nv += skx[j] == keys[t];
        LRX_echotask(task, s, "%2s%-30s  %-12d  %-12d  %-12d\n", "", labels[t], nc, nv, nc + nv);
      }
    }
    lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&skx));
    lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&skc));
  }

  if (!E && whichsol == LRX_SOL_BAS && task->ipar[LRX_IPAR_ANA_SOL_BASIS]) {
    LRX_echotask(task, s, "\n  Basis matrix condition number.\n");
    double nb = 0.0, ni = 0.0;
    E = LRX_basiscond(task, &nb, &ni);
    if (!E) {
      LRX_echotask(task, s, "    Estimated 1 norm            : %-12.2e\n", nb);
      LRX_echotask(task, s, "    Estimated 1 norm of inverse : %-12.2e\n", ni);
      // The condition number is the norm of the basis matrix times the norm of its inverse, so
      // estimates of 1e3 and 1e4 give 1e7.
      LRX_echotask(task, s, "    Estimated condition number  : %-12.2e\n", nb * ni);
    }
    LRX_echotask(task, s, "\n");
    LRX_echotask(task, s, "\n");
  }

  if (!E && task->ipar[LRX_IPAR_ANA_SOL_PRINT_VIOLATED]) {
    const double tol = task->dpar[LRX_DPAR_ANA_SOL_INFEAS_TOL];
    LRX_echotask(task, s, "\n%2s%-30s: %-12.2e\n", "", "Violations tolerance", tol);
    if (!E && !pcer) {
      // Fetching again fills the same arrays and restores the index lists to 0..n-1, the pairing
      // of index and violation that the sort in lists starts from.
      E = pv.fetch(whichsol, 0);
      if (!E) {
        LRX_echotask(task, s, "\n");
        LRX_echotask(task, s, "%-2s%s", "", "Large primal solution violations.\n");
        E = pv.lists(s, tol);
      }
    }
    if (!E && !dcer && !itg) {
      E = dv.fetch(whichsol, 1);
      if (!E) {
        LRX_echotask(task, s, "\n");
        LRX_echotask(task, s, "%-2s%s", "",
                     pcer ? "Large primal infeasibility certificate violations.\n" : "Large dual solution violations.\n");
        E = dv.lists(s, tol);
      }
    }
  }
  LRX_echotask(task, s, "\n");
  return E;
}

}  // extern "C"
