// Scaling of the simplex problem: row factors R, column factors C and an
// objective factor sigma. The scaled problem has entries R_i a_ij C_j,
// column values x_j / C_j, row activities R_i xc_i, costs sigma C_j c_j and
// row costs sigma cr_i / R_i; the duals follow.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lyrax.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"

namespace {

enum : int32_t { SCALE_TIMER = 27 };

// Rounds a factor to the power of two just above it, after clamping it to
// [1e-5, 1e5]: the result lies in [2^-16, 2^17] and scales exactly. The
// clamped factor is a positive normal number 1.m 2^(E - 1023) with biased
// exponent E, so the power is 2^(E - 1022), the value frexp and ldexp give,
// made from the exponent field alone.
double pow2round(double f) {
  if (f == 1.0) return f;
  f = std::fmin(std::fmax(f, 1e-5), 1e5);
  uint64_t bits = 0;
  memcpy(&bits, &f, sizeof bits);
  bits = ((bits >> 52) + 1) << 52;
  memcpy(&f, &bits, sizeof f);
  return f;
}

struct Scaler {
  int32_t m, n;
  const double *cr, *c;
  const spmat *a, *at;
  const int32_t *bkc;
  const double *blc, *buc;
  const int32_t *bkx;
  const double *blx, *bux;
  double *R, *C, *sigma;
  double *rmax, *rmin, *cmax, *cmin;
  bool pow2;
  // Room for the scaled magnitudes of one column (m values).
  double *mags;

  static void lower(double &mn, double v) {
    if (mn == 0.0 || v < mn) mn = v;
  }
  // A run's minimum taken from +infinity, as lower() gives it from 0 (for
  // none): a run whose maximum is still 0 met no nonzero magnitude, and a
  // nonzero one (magnitudes are not negative) leaves a maximum above 0.
  static double nonempty(double mx, double mn) { return mx > 0.0 ? mn : 0.0; }
  void zerowork() {
    for (int32_t i = 0; i < m; i++) rmax[i] = rmin[i] = 0.0;
    for (int32_t j = 0; j < n; j++) cmax[j] = cmin[j] = 0.0;
  }
  // Column j's maximum and minimum scaled magnitudes, folded into the rows'.
  // The factor and the column's bounds are read once: the stores into the
  // rows' arrays could otherwise alias them.
  void gathercol(int32_t j) {
    double cx = 0.0, cn = HUGE_VAL;
    const double cj = C[j];
    const int64_t end = a->end[j];
    for (int64_t p = a->beg[j]; p < end; p++) {
      const int32_t i = a->sub[p];
      const double v = std::fabs(a->val[p] * cj * R[i]);
      if (v == 0.0) continue;
      if (v > rmax[i]) rmax[i] = v;
      if (v > cx) cx = v;
      lower(rmin[i], v);
      if (v < cn) cn = v;
    }
    cmax[j] = cx, cmin[j] = nonempty(cx, cn);
  }
  // The row and column maxima and minima of the scaled magnitudes.
  void gather() {
    for (int32_t j = 0; j < n; j++) gathercol(j);
  }
  // Column j's maximum and minimum scaled magnitudes; with keep (room for
  // the column's length), the magnitudes too, in the column's order.
  void colrange(int32_t j, double *mx, double *mn, double *keep = nullptr) const {
    double cx = 0.0, cn = HUGE_VAL;
    const double cj = C[j];
    const int64_t beg = a->beg[j], end = a->end[j];
    for (int64_t p = beg; p < end; p++) {
      const double v = std::fabs(a->val[p] * cj * R[a->sub[p]]);
      if (keep) keep[p - beg] = v;
      if (v == 0.0) continue;
      if (v > cx) cx = v;
      if (v < cn) cn = v;
    }
    *mx = cx, *mn = nonempty(cx, cn);
  }
  // The limit a narrow ranged row puts on a growing factor.
  double rangelimit(int32_t i, double f) const {
    if (bkc[i] == LRX_BK_RA && (buc[i] - blc[i]) / (R[i] * f) < 0.01)
      f = std::fmin(f, std::fmax((buc[i] - blc[i]) / (0.01 * R[i]), 1.0));
    return f;
  }
  // Row i's maximum and minimum scaled magnitudes from the row-wise copy.
  // The row's values are the ones gather() folds into it, each a product
  // in the same order; without a NaN among them the order they come in
  // leaves the maximum and the minimum alone.
  void rowrange(int32_t i) {
    double rx = 0.0, rn = HUGE_VAL;
    const double ri = R[i];
    const int64_t end = at->end[i];
    for (int64_t p = at->beg[i]; p < end; p++) {
      const double v = std::fabs(at->val[p] * C[at->sub[p]] * ri);
      if (v == 0.0) continue;
      if (v > rx) rx = v;
      if (v < rn) rn = v;
    }
    rmax[i] = rx, rmin[i] = nonempty(rx, rn);
  }
  // With refresh, a row whose factor changes gathers its range again, so
  // that the rows' ranges stay those of the current factors.
  bool rowstep(bool ranged, bool refresh) {
    bool changed = false;
    for (int32_t i = 0; i < m; i++) {
      if (rmax[i] == 0.0 || rmin[i] == 0.0 || rmax[i] == 1.0) continue;
      double f = 1.0 / rmax[i];
      if (rmax[i] > 1.0) f = std::fmax(1.0 / rmax[i], 1e-6 / rmin[i]);
      if (ranged && rmax[i] < 1.0) f = rangelimit(i, f);
      if (f < 1.0) {
        bool reject = false;
        for (int64_t p = at->beg[i]; p < at->end[i] && !reject; p++)
          reject = cmax[at->sub[p]] > 100.0 * f * std::fabs(at->val[p]);
        if (reject) continue;
      }
      R[i] *= f;
      changed = true;
      if (refresh) rowrange(i);
    }
    return changed;
  }
  // The column step on column j: its factor from its current range.
  bool colstep(int32_t j) {
    double mx, mn;
    colrange(j, &mx, &mn);
    return colstep(j, mx, mn);
  }
  // The column step on column j from its range mx, mn.
  bool colstep(int32_t j, double mx, double mn) {
    if (mx == 0.0 || mn == 0.0) return false;
    if (mx > 1.0) {
      C[j] *= std::fmax(1.0 / mx, 1e-6 / mn);
      return true;
    }
    if (mx < 1.0) {
      const double g = 1.0 / mx;
      if (std::fabs(c[j] * C[j] * *sigma) * g < 1000.0) {
        C[j] *= g;
        return true;
      }
    }
    return false;
  }
  bool colstep() {
    bool changed = false;
    for (int32_t j = 0; j < n; j++) changed = colstep(j) || changed;
    return changed;
  }
  // The column step followed by zerowork() and gather() in one sweep: a
  // column's new factor is final once its step is done, and the gathered
  // magnitudes of column j read only C[j] and the row factors, which the
  // column step leaves alone. The magnitudes the step reads are kept: when
  // the step leaves C[j] as it was, they are the ones to gather, and the
  // column's range is the step's.
  bool colstepgather() {
    for (int32_t i = 0; i < m; i++) rmax[i] = rmin[i] = 0.0;
    bool changed = false;
    for (int32_t j = 0; j < n; j++) {
      const int64_t beg = a->beg[j], len = a->end[j] - beg;
      double *keep = len <= m ? mags : nullptr;
      double mx = 0.0, mn = 0.0;
      colrange(j, &mx, &mn, keep);
      const bool stepped = colstep(j, mx, mn);
      changed = stepped || changed;
      if (stepped || !keep) {
        gathercol(j);
        continue;
      }
      const int32_t *sub = a->sub + beg;
      for (int64_t k = 0; k < len; k++) {
        const double v = mags[k];
        if (v == 0.0) continue;
        const int32_t i = sub[k];
        if (v > rmax[i]) rmax[i] = v;
        lower(rmin[i], v);
      }
      cmax[j] = mx, cmin[j] = mn;
    }
    return changed;
  }
  void round() {
    if (!pow2) return;
    for (int32_t i = 0; i < m; i++) R[i] = pow2round(R[i]);
    for (int32_t j = 0; j < n; j++) C[j] = pow2round(C[j]);
    *sigma = pow2round(*sigma);
  }
  void reset() {
    for (int32_t i = 0; i < m; i++) R[i] = 1.0;
    for (int32_t j = 0; j < n; j++) C[j] = 1.0;
  }
  // The last adjustment, from the rows' ranges of the current factors (the
  // last row step keeps them so; the columns' are not read here).
  bool finaladjust() {
    bool changed = false;
    for (int32_t i = 0; i < m; i++) {
      if (rmax[i] == 0.0 || rmin[i] == 0.0) continue;
      if (rmax[i] > 1.0 && rmin[i] > 1.0) {
        R[i] /= rmin[i];
        changed = true;
      } else if (rmax[i] < 1.0) {
        const double f = rangelimit(i, 1.0 / rmax[i]);
        if (f != 1.0) R[i] *= f, changed = true;
      }
    }
    for (int32_t j = 0; j < n; j++) {
      double mx, mn;
      colrange(j, &mx, &mn);
      if (mx == 0.0 || mn == 0.0) continue;
      const double cost = std::fabs(c[j] * C[j] * *sigma);
      if (mx > 1.0 && mn > 1.0) {
        if (cost / mn > 1e-4) C[j] /= mn, changed = true;
      } else if (mx < 1.0) {
        if (cost / mx < 1000.0) C[j] /= mx, changed = true;
      }
    }
    return changed;
  }

  // The largest and smallest nonzero magnitude of a set of values.
  struct Range {
    double mx = 0.0, mn = 0.0;
    void add(double v) {
      v = std::fabs(v);
      if (v == 0.0) return;
      if (v > mx) mx = v;
      lower(mn, v);
    }
    // A run's maximum and nonzero minimum (the latter from +infinity), as
    // adding its values one by one would leave them.
    void fold(double runmax, double runmin) {
      if (runmax == 0.0) return;
      if (runmax > mx) mx = runmax;
      lower(mn, runmin);
    }
    double ratio() const { return mx / mn; }
  };
  static bool ratiook(const Range &raw, const Range &sc, double factor, bool rawatleast) {
    if (raw.mn == 0.0 || sc.mn == 0.0) return true;
    return rawatleast ? raw.ratio() >= factor * sc.ratio() : sc.ratio() * factor <= raw.ratio();
  }
  // Whether the computed factors improve the problem enough to keep them.
  bool quality() {
    Range upraw, upsc, loraw, losc, costraw, costsc, araw, asc;
    for (int32_t i = 0; i < m; i++) {
      if (usimplex_hasupper(bkc[i])) upraw.add(buc[i]), upsc.add(R[i] * buc[i]);
      if (usimplex_haslower(bkc[i])) loraw.add(blc[i]), losc.add(R[i] * blc[i]);
      costraw.add(cr[i]);
      costsc.add(*sigma * cr[i] / R[i]);
    }
    int64_t smallraw = 0, smallsc = 0;
    for (int32_t j = 0; j < n; j++) {
      costraw.add(c[j]);
      costsc.add(*sigma * C[j] * c[j]);
      double rawmax = 0.0, scmax = 0.0;
      const double cj = C[j];
      const int64_t beg = a->beg[j], len = a->end[j] - beg;
      const double *val = a->val + beg;
      const int32_t *sub = a->sub + beg;
      // The scaled magnitudes are kept for the count when the column fits the room.
      const bool keep = len <= m;
      // The column's nonzero minima, folded into the ranges of A with its maxima: the range of
      // all entries is that of the columns' ranges.
      double rawmin = HUGE_VAL, scmin = HUGE_VAL;
      for (int64_t k = 0; k < len; k++) {
        const double v = std::fabs(val[k]), w = std::fabs(val[k] * cj * R[sub[k]]);
        if (keep) mags[k] = w;
        // The maxima of magnitudes from zero, as fmax takes them (a NaN is passed over), without
        // the library call per entry.
        if (v > rawmax) rawmax = v;
        if (w > scmax) scmax = w;
        if (v < rawmin && v != 0.0) rawmin = v;
        if (w < scmin && w != 0.0) scmin = w;
      }
      araw.fold(rawmax, rawmin);
      asc.fold(scmax, scmin);
      for (int64_t k = 0; k < len; k++) {
        const double v = std::fabs(val[k]), w = keep ? mags[k] : std::fabs(val[k] * cj * R[sub[k]]);
        if (v * 100.0 < rawmax) smallraw++;
        if (w * 100.0 < scmax) smallsc++;
      }
    }
    int32_t met = 0;
    met += ratiook(costraw, costsc, 1e-4, false);
    met += ratiook(araw, asc, 0.5, true);
    met += ratiook(loraw, losc, 1e-4, true);
    met += (smallraw == 0 || smallsc == 0 || (double)smallraw >= 0.9 * (double)smallsc);
    met += ratiook(upraw, upsc, 1e-4, true);
    return met >= 4;
  }
  // The plain fallback: rows and then columns by their raw ranges.
  bool fallback() {
    bool changed = false;
    reset();
    zerowork();
    gather();
    for (int32_t i = 0; i < m; i++) {
      if (rmax[i] == 0.0 || rmin[i] == 0.0) continue;
      if (rmax[i] > 1.0 && rmin[i] > 1.0) R[i] = 1.0 / rmin[i], changed = true;
      else if (rmax[i] < 1.0) R[i] = 1.0 / rmax[i], changed = true;
    }
    for (int32_t j = 0; j < n; j++) {
      double mx, mn;
      colrange(j, &mx, &mn);
      if (mx == 0.0 || mn == 0.0) continue;
      if (mx > 1.0 && mn > 1.0) C[j] = 1.0 / mn, changed = true;
      else if (mx < 1.0) C[j] = 1.0 / mx, changed = true;
    }
    return changed;
  }
  bool rangedfix() {
    bool changed = false;
    for (int32_t i = 0; i < m; i++) {
      if (bkc[i] != LRX_BK_RA) continue;
      const double w = buc[i] / R[i] - blc[i] / R[i];
      if (w > 1e-10 && w < 1e-3) R[i] /= 1000.0, changed = true;
    }
    for (int32_t j = 0; j < n; j++) {
      if (bkx[j] != LRX_BK_RA) continue;
      const double w = bux[j] / C[j] - blx[j] / C[j];
      if (w > 1e-10 && w < 1e-3) C[j] /= 1000.0, changed = true;
    }
    return changed;
  }
};

}  // namespace

void usimplex_computescaling(sysenv *sys, const simparam *par, simstat *, int32_t m, int32_t n, const void *,
                             const double *cr, const double *c, const spmat *a, const spmat *at, const int32_t *bkc,
                             const double *blc, const double *buc, const int32_t *bkx, const double *blx,
                             const double *bux, int32_t *scaled, double *sigma, double *rowf, double *colf,
                             int64_t rowcap, const void *, int64_t workcap, double *work) {
  SYSENV_ASSERT(sys, par->optimizer < 4);
  SYSENV_ASSERT(sys, workcap >= 3 * (int64_t)m + 2 * (int64_t)n);
  SYSENV_ASSERT(sys, rowcap >= m);
  *scaled = 0;
  if (par->scaling == 1) return;
  Scaler s{m,    n,   cr,  c,   a,    at,       bkc,          blc,          buc,     bkx,
           blx,  bux, rowf, colf, sigma, work, work + m, work + 2 * m, work + 2 * m + n, par->scalingmethod == 0,
           work + 2 * m + 2 * n};
  s.reset();
  *sigma = 1.0;
  if (par->hotstart != 0) {
    s.zerowork();
    s.gather();
    bool changed = s.rowstep(false, false);
    changed = s.colstep() || changed;
    if (changed) {
      *scaled = 1;
      s.round();
    }
    return;
  }
  bool changed = false;
  // The last row step keeps the rows' ranges current for the final
  // adjustment, in place of a gather over the whole matrix.
  for (int32_t pass = 0; pass < 3; pass++) {
    changed = s.colstepgather() || changed;
    changed = s.rowstep(true, pass == 2) || changed;
  }
  changed = s.finaladjust() || changed;
  if (changed) {
    *scaled = 1;
    s.round();
  }
  if (*scaled && !s.quality()) {
    *scaled = 0;
    if (s.fallback()) {
      *scaled = 1;
      s.round();
    }
  }
  if (s.rangedfix()) {
    *scaled = 1;
    s.round();
  }
}

namespace {

// One hot start's factors with the data they were computed from.
struct scaleslot {
  int32_t m = 0, n = 0, method = 0, scaled = 0;
  double sigma = 1.0;
  int64_t icap = 0, dcap = 0;  // room in ints and doubles
  // ints: n column lengths, m row lengths, the row indices of A, the
  // column indices of the row-wise copy; doubles: the values of A and of
  // the row-wise copy, c, the row and the column factors.
  int32_t *ints = nullptr;
  double *dbls = nullptr;
};

}  // namespace

// The factors of the last few distinct data a hot start met: the node
// relaxations of a search go back and forth between a handful of reduced
// matrices (the children of one variable drop the same column), so one kept
// set would be overwritten between two solves that could share it. A new
// set takes the slots in turn; as many slots serve as fit in kBytes (at
// least one), so that a large problem keeps a single set.
struct usimplex_scalememo {
  static constexpr int32_t kSlots = 16;
  static constexpr int64_t kBytes = int64_t{16} << 20;
  scaleslot slots[kSlots];
  int32_t next = 0;
};

namespace {

int64_t entries(const spmat *s) {
  int64_t k = 0;
  for (int32_t v = 0; v < s->nvec; v++) k += s->end[v] - s->beg[v];
  return k;
}

// Lengths, indices and values of the vectors of s against the memo's, from
// positions len, sub and val on; they advance past s. Indices and values
// compare as stored, in one run when the vectors lie one after the other:
// a 0.0 against a -0.0 then counts as a change, which costs no more than
// the factors computed anew (they read magnitudes only).
bool samevecs(const spmat *s, const int32_t *&len, const int32_t *&sub, const double *&val) {
  const int64_t first = s->nvec > 0 ? s->beg[0] : 0;
  int64_t total = 0;
  bool packed = true;
  for (int32_t v = 0; v < s->nvec; v++) {
    const int64_t b = s->beg[v], e = s->end[v];
    if (len[v] != e - b) return false;
    packed = packed && b == first + total;
    total += e - b;
  }
  auto same = [&](int64_t at, int64_t from, int64_t count) {
    return count <= 0 || (std::memcmp(sub + at, s->sub + from, (size_t)count * sizeof(int32_t)) == 0 &&
                          std::memcmp(val + at, s->val + from, (size_t)count * sizeof(double)) == 0);
  };
  if (packed) {
    if (!same(0, first, total)) return false;
  } else {
    for (int64_t v = 0, at = 0; v < s->nvec; at += s->end[v] - s->beg[v], v++)
      if (!same(at, s->beg[v], s->end[v] - s->beg[v])) return false;
  }
  len += s->nvec;
  sub += total;
  val += total;
  return true;
}

void putvecs(const spmat *s, int32_t *&len, int32_t *&sub, double *&val) {
  for (int32_t v = 0; v < s->nvec; v++) {
    const int64_t b = s->beg[v], e = s->end[v];
    *len++ = (int32_t)(e - b);
    if (e > b) {
      std::memcpy(sub, s->sub + b, (size_t)(e - b) * sizeof(int32_t));
      std::memcpy(val, s->val + b, (size_t)(e - b) * sizeof(double));
      sub += e - b;
      val += e - b;
    }
  }
}

}  // namespace

namespace {

bool recallslot(const scaleslot *memo, const simparam *par, int32_t m, int32_t n, const double *c, const spmat *a,
                const spmat *at, int32_t *scaled, double *sigma, double *rowf, double *colf) {
  if (!memo->ints || !memo->dbls || memo->m != m || memo->n != n || memo->method != par->scalingmethod) return false;
  const int32_t *len = memo->ints, *sub = memo->ints + n + m;
  const double *val = memo->dbls;
  if (!samevecs(a, len, sub, val) || !samevecs(at, len, sub, val)) return false;
  // Equal values compare equal also as -0.0 and 0.0: the factors read
  // magnitudes only.
  for (int32_t j = 0; j < n; j++)
    if (val[j] != c[j]) return false;
  const double *R = val + n, *C = R + m;
  for (int32_t i = 0; i < m; i++) rowf[i] = R[i];
  for (int32_t j = 0; j < n; j++) colf[j] = C[j];
  *scaled = memo->scaled, *sigma = memo->sigma;
  return true;
}

void freeslot(sysenv *sys, scaleslot *slot) {
  if (slot->ints) SYSENV_FREE(sys, slot->ints);
  if (slot->dbls) SYSENV_FREE(sys, slot->dbls);
  *slot = scaleslot{};
}

}  // namespace

int32_t usimplex_recallscaling(const usimplex_scalememo *memo, const simparam *par, int32_t m, int32_t n,
                               const double *c, const spmat *a, const spmat *at, int32_t *scaled, double *sigma,
                               double *rowf, double *colf) {
  if (!memo || par->hotstart == 0 || par->scaling == 1 || a->nvec != n || at->nvec != m) return 0;
  for (int32_t k = 0; k < usimplex_scalememo::kSlots; k++)
    if (recallslot(&memo->slots[k], par, m, n, c, a, at, scaled, sigma, rowf, colf)) return 1;
  return 0;
}

void usimplex_memoscaling(sysenv *sys, usimplex_scalememo **pmemo, const simparam *par, int32_t m, int32_t n,
                          const double *c, const spmat *a, const spmat *at, int32_t scaled, double sigma,
                          const double *rowf, const double *colf) {
  if (par->hotstart == 0 || par->scaling == 1 || a->nvec != n || at->nvec != m) return;
  usimplex_scalememo *all = *pmemo;
  if (!all) {
    all = SYSENV_ALLOC(sys, usimplex_scalememo, 1);
    if (!all) return;
    *all = usimplex_scalememo{};
    *pmemo = all;
  }
  const int64_t nz = entries(a), nzt = entries(at);
  const int64_t ineed = (int64_t)n + m + nz + nzt, dneed = nz + nzt + 2 * (int64_t)n + m;
  const int64_t bytes = ineed * (int64_t)sizeof(int32_t) + dneed * (int64_t)sizeof(double);
  const int64_t fit = usimplex_scalememo::kBytes / (bytes > 0 ? bytes : 1);
  const int32_t used = fit < 1 ? 1 : fit > usimplex_scalememo::kSlots ? usimplex_scalememo::kSlots : (int32_t)fit;
  if (all->next >= used) all->next = 0;
  // Slots past those that serve now hold data of another size: freed.
  for (int32_t k = used; k < usimplex_scalememo::kSlots; k++) freeslot(sys, &all->slots[k]);
  scaleslot *memo = &all->slots[all->next];
  all->next = (all->next + 1) % used;
  if (memo->icap < ineed) {
    if (memo->ints) SYSENV_FREE(sys, memo->ints);
    memo->ints = SYSENV_ALLOC(sys, int32_t, ineed > 0 ? ineed : 1);
    memo->icap = memo->ints ? ineed : 0;
  }
  if (memo->dcap < dneed) {
    if (memo->dbls) SYSENV_FREE(sys, memo->dbls);
    memo->dbls = SYSENV_ALLOC(sys, double, dneed > 0 ? dneed : 1);
    memo->dcap = memo->dbls ? dneed : 0;
  }
  if (!memo->ints || !memo->dbls) return usimplex_freescalememo(sys, pmemo);
  memo->m = m, memo->n = n, memo->method = par->scalingmethod, memo->scaled = scaled, memo->sigma = sigma;
  int32_t *len = memo->ints, *sub = memo->ints + n + m;
  double *val = memo->dbls;
  putvecs(a, len, sub, val);
  putvecs(at, len, sub, val);
  for (int32_t j = 0; j < n; j++) *val++ = c[j];
  for (int32_t i = 0; i < m; i++) *val++ = rowf[i];
  for (int32_t j = 0; j < n; j++) *val++ = colf[j];
}

void usimplex_freescalememo(sysenv *sys, usimplex_scalememo **pmemo) {
  usimplex_scalememo *memo = *pmemo;
  if (!memo) return;
  for (int32_t k = 0; k < usimplex_scalememo::kSlots; k++) freeslot(sys, &memo->slots[k]);
  SYSENV_FREE(sys, memo);
  *pmemo = nullptr;
}

void usimplex_scale(sysenv *sys, const simparam *par, simstat *stat, int32_t m, int32_t n, double *cfix, double sigma,
                    double *cr, double *c, spmat *a, spmat *at, const int32_t *bkc, double *blc, double *buc,
                    const int32_t *bkx, double *blx, double *bux, double *xc, double *xx, double *y, double *slc,
                    double *suc, double *slx, double *sux, int32_t scaled, int32_t solution, const double *rowf,
                    const double *colf) {
  if (!scaled) return;
  double start = 0.0;
  if (par->timing) sysenv_walltime(sys, &start);
  for (int32_t j = 0; j < n; j++) {
    for (int64_t p = a->beg[j]; p < a->end[j]; p++) a->val[p] *= rowf[a->sub[p]] * colf[j];
    if (usimplex_haslower(bkx[j])) blx[j] /= colf[j];
    if (usimplex_hasupper(bkx[j])) bux[j] /= colf[j];
    c[j] = colf[j] * sigma * c[j];
  }
  for (int32_t i = 0; i < m; i++) {
    cr[i] = sigma * cr[i] / rowf[i];
    if (usimplex_haslower(bkc[i])) blc[i] *= rowf[i];
    if (usimplex_hasupper(bkc[i])) buc[i] *= rowf[i];
    if (at)
      for (int64_t p = at->beg[i]; p < at->end[i]; p++) at->val[p] *= colf[at->sub[p]] * rowf[i];
  }
  *cfix = sigma * *cfix;
  if (solution) {
    for (int32_t j = 0; j < n; j++) {
      slx[j] *= colf[j] * sigma;
      sux[j] *= colf[j] * sigma;
      xx[j] /= colf[j];
    }
    for (int32_t i = 0; i < m; i++) {
      slc[i] = slc[i] / rowf[i] * sigma;
      suc[i] = suc[i] / rowf[i] * sigma;
      xc[i] *= rowf[i];
      y[i] = sigma * y[i] / rowf[i];
    }
  }
  if (par->timing) usimplex_timerstop(sys, par, stat, 0, SCALE_TIMER, start);
}

namespace {

void unscalesolution(int32_t m, int32_t n, double sigma, double *xc, double *xx, double *y, double *slc, double *suc,
                     double *slx, double *sux, int32_t scaled, const double *rowf, const double *colf) {
  if (!scaled) return;
  for (int32_t j = 0; j < n; j++) {
    xx[j] = colf[j] * xx[j];
    slx[j] /= colf[j] * sigma;
    sux[j] /= colf[j] * sigma;
  }
  for (int32_t i = 0; i < m; i++) {
    xc[i] /= rowf[i];
    y[i] = rowf[i] * y[i] / sigma;
    slc[i] *= rowf[i] / sigma;
    suc[i] *= rowf[i] / sigma;
  }
}

// The entries of the row-wise copy at positions from on.
void unscalerows(int32_t m, spmat *at, int32_t scaled, const double *rowf, const double *colf, int64_t from) {
  if (!scaled || !at) return;
  for (int32_t i = 0; i < m; i++)
    for (int64_t p = std::max(at->beg[i], from); p < at->end[i]; p++) at->val[p] /= colf[at->sub[p]] * rowf[i];
}

}  // namespace

void usimplex_unscale(sysenv *sys, const simparam *par, simstat *stat, int32_t m, int32_t n, double *cfix,
                      double sigma, double *cr, double *c, spmat *a, spmat *at, const int32_t *bkc, double *blc,
                      double *buc, const int32_t *bkx, double *blx, double *bux, const int32_t *, const int32_t *,
                      double *xc, double *xx, double *y, double *slc, double *suc, double *slx, double *sux,
                      int32_t scaled, const double *rowf, const double *colf) {
  if (!scaled) return;
  double start = 0.0;
  if (par->timing) sysenv_walltime(sys, &start);
  if (par->debuglevel) sysenv_printf(sys, "Unscaling\n");
  for (int32_t j = 0; j < n; j++) {
    for (int64_t p = a->beg[j]; p < a->end[j]; p++) a->val[p] /= rowf[a->sub[p]] * colf[j];
    c[j] = c[j] / (colf[j] * sigma);
    if (usimplex_haslower(bkx[j])) blx[j] *= colf[j];
    if (usimplex_hasupper(bkx[j])) bux[j] *= colf[j];
  }
  for (int32_t i = 0; i < m; i++) {
    cr[i] = rowf[i] * cr[i] / sigma;
    if (usimplex_haslower(bkc[i])) blc[i] /= rowf[i];
    if (usimplex_hasupper(bkc[i])) buc[i] /= rowf[i];
  }
  unscalerows(m, at, scaled, rowf, colf, 0);
  unscalesolution(m, n, sigma, xc, xx, y, slc, suc, slx, sux, scaled, rowf, colf);
  *cfix = *cfix / sigma;
  if (par->timing) usimplex_timerstop(sys, par, stat, 0, SCALE_TIMER, start);
}

void usimplex_unscalekept(sysenv *sys, const simparam *par, simstat *stat, int32_t m, int32_t n, double sigma,
                          spmat *at, int64_t atkept, double *xc, double *xx, double *y, double *slc, double *suc,
                          double *slx, double *sux, int32_t scaled, const double *rowf, const double *colf) {
  if (!scaled) return;
  double start = 0.0;
  if (par->timing) sysenv_walltime(sys, &start);
  if (par->debuglevel) sysenv_printf(sys, "Unscaling\n");
  unscalerows(m, at, scaled, rowf, colf, atkept);
  unscalesolution(m, n, sigma, xc, xx, y, slc, suc, slx, sux, scaled, rowf, colf);
  if (par->timing) usimplex_timerstop(sys, par, stat, 0, SCALE_TIMER, start);
}
