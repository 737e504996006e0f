// Bound shifting: working bounds tightened by bound propagation and relaxed
// outward before a simplex run, and the solution mapped back to the given
// bounds after it.
#include <cmath>

#include "cpub/ivector.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lyrax.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"

namespace {

constexpr double BIG = 1e10;

bool isfin(double v) { return std::fabs(v) < BIG; }
int32_t droplo(int32_t k) {
  if (k == LRX_BK_RA) return LRX_BK_UP;
  if (k == LRX_BK_LO) return LRX_BK_FR;
  if (k == LRX_BK_FX) return LRX_BK_UP;
  return k;
}
int32_t dropup(int32_t k) {
  if (k == LRX_BK_RA) return LRX_BK_LO;
  if (k == LRX_BK_UP) return LRX_BK_FR;
  if (k == LRX_BK_FX) return LRX_BK_LO;
  return k;
}

// Item views: k < m a row, else column k - m.
struct Items {
  usimplex_boundblock *b;
  int32_t m;
  int32_t &wkey(int32_t k) const { return k < m ? b->wbkc[k] : b->wbkx[k - m]; }
  double &wlo(int32_t k) const { return k < m ? b->wblc[k] : b->wblx[k - m]; }
  double &wup(int32_t k) const { return k < m ? b->wbuc[k] : b->wbux[k - m]; }
  int32_t key(int32_t k) const { return k < m ? b->bkc[k] : b->bkx[k - m]; }
  double lo(int32_t k) const { return k < m ? b->blc[k] : b->blx[k - m]; }
  double up(int32_t k) const { return k < m ? b->buc[k] : b->bux[k - m]; }
  int32_t &lomark(int32_t k) const { return k < m ? b->rowlomark[k] : b->collomark[k - m]; }
  int32_t &upmark(int32_t k) const { return k < m ? b->rowupmark[k] : b->colupmark[k - m]; }
  // When set: per item, the visit during which a working bound of it last
  // changed (0 never), and the number of the visit under way.
  int64_t *changed = nullptr;
  int64_t visit = 0;
  void touch(int32_t k) const {
    if (changed) changed[k] = visit;
  }
};

// Outcome of one implied bound: 0 nothing, 1 created, 2 tightened, -1 contradiction.
int32_t implylo(const Items &it, int32_t k, double v, double tol, int32_t pos) {
  int32_t &key = it.wkey(k);
  int32_t r = 0;
  if (usimplex_haslower(key)) {
    if (v > it.wlo(k) + tol) {
      it.wlo(k) = v;
      r = 2;
    }
  } else if (isfin(v)) {
    it.wlo(k) = v;
    key = key == LRX_BK_UP ? LRX_BK_RA : LRX_BK_LO;
    it.lomark(k) = pos;
    r = 1;
  }
  if (r) it.touch(k);
  if (r && usimplex_hasupper(key) && it.wlo(k) > it.wup(k) + 1e-7) return -1;
  return r;
}

int32_t implyup(const Items &it, int32_t k, double v, double tol, int32_t pos) {
  int32_t &key = it.wkey(k);
  int32_t r = 0;
  if (usimplex_hasupper(key)) {
    if (v < it.wup(k) - tol) {
      it.wup(k) = v;
      r = 2;
    }
  } else if (isfin(v)) {
    it.wup(k) = v;
    key = key == LRX_BK_LO ? LRX_BK_RA : LRX_BK_UP;
    it.upmark(k) = pos;
    r = 1;
  }
  if (r) it.touch(k);
  if (r && usimplex_haslower(key) && it.wlo(k) > it.wup(k) + 1e-7) return -1;
  return r;
}

// A column's term in one side's activity: upper side min(a l, a u), lower
// side max(a l, a u), from the columns' working bounds; false when the bound
// it needs is missing or infinite.
inline bool rowterm(const usimplex_boundblock *b, bool upper, int32_t j, double a, double *val) {
  const bool uselo = upper ? a > 0 : a < 0;
  const int32_t key = b->wbkx[j];
  const double bnd = uselo ? b->wblx[j] : b->wbux[j];
  if (!(uselo ? usimplex_haslower(key) : usimplex_hasupper(key)) || !isfin(bnd)) return false;
  *val = a * bnd;
  return true;
}

// One side's scan of row i: the finite part of its activity, the number of
// unbounded terms (the row's own missing bound counts as one) and where the
// last of them sits (-2 the row's own bound, else an entry position).
// live false: the side implies nothing (an infinite row bound, or two
// unbounded terms).
struct Side {
  bool live = true;
  int32_t ninf = 0, infat = -1;
  double act = 0.0;
  // The side before its entries are read: dead with an infinite row bound,
  // and the row's missing bound counting as its first unbounded term.
  Side(const Items &it, int32_t i, bool upper) {
    const int32_t rkey = it.wkey(i);
    const bool rowhas = upper ? usimplex_hasupper(rkey) : usimplex_haslower(rkey);
    if (rowhas && !isfin(upper ? it.wup(i) : it.wlo(i))) live = false;
    else if (!rowhas) ninf++, infat = -2;
  }
  // The term v of entry k, or (bounded false) its being unbounded: two
  // unbounded terms imply nothing, and the side is dead after the second.
  void take(bool bounded, double v, int32_t k) {
    if (bounded) act += v;
    else if (++ninf >= 2) live = false;
    else infat = k;
  }
};

// The implications of one side of row i from its scan s. terms, when set,
// holds the scan's finite term of every entry; they stand until the first
// bound this side changes, after which each term is read from the bounds
// again (as the scan would read them now). Accumulates into
// created/tightened; -1 on contradiction.
// The side is a template argument: the per-entry tests then carry no
// branch on it.
template <bool upper>
int32_t sideimply(const Items &it, const spmat *at, int32_t i, const Side &s, const double *terms, double tol,
                  int32_t pos, int32_t *created, int32_t *tightened) {
  if (!s.live) return 0;
  const int32_t m = it.m;
  const double rb = upper ? it.wup(i) : it.wlo(i);
  const double act = s.act;
  const int32_t *wbkx = it.b->wbkx;
  const double *wblx = it.b->wblx, *wbux = it.b->wbux;
  auto apply = [&](int32_t r) {
    if (r == 1) ++*created;
    if (r == 2) ++*tightened;
    return r;
  };
  auto rowimply = [&]() {
    return apply(upper ? implylo(it, i, act, tol, pos) : implyup(it, i, act, tol, pos));
  };
  auto colimply = [&](int32_t j, double a, double rest) {
    // a x_j + rest against rb.
    const double v = (rb - rest) / a;
    const bool lowerbound = upper ? a < 0 : a > 0;
    // The common outcome first, read directly: a bound of the column at least
    // as tight, or none and an infinite implied value, changes nothing.
    const int32_t key = wbkx[j];
    if (lowerbound ? (usimplex_haslower(key) ? !(v > wblx[j] + tol) : !isfin(v))
                   : (usimplex_hasupper(key) ? !(v < wbux[j] - tol) : !isfin(v)))
      return 0;
    return apply(lowerbound ? implylo(it, m + j, v, tol, pos) : implyup(it, m + j, v, tol, pos));
  };
  if (s.ninf == 0) {
    bool kept = terms != nullptr;
    for (int64_t p = at->beg[i]; p < at->end[i]; p++) {
      double v = 0.0;  // every term is finite here: the scan found none unbounded
      if (kept) v = terms[p - at->beg[i]];
      else rowterm(it.b, upper, at->sub[p], at->val[p], &v);
      const int32_t r = colimply(at->sub[p], at->val[p], act - v);
      if (r < 0) return -1;
      if (r > 0) kept = false;
    }
    return rowimply() < 0 ? -1 : 0;
  }
  if (s.infat == -2) return rowimply() < 0 ? -1 : 0;
  const int64_t p = at->beg[i] + s.infat;
  return colimply(at->sub[p], at->val[p], act) < 0 ? -1 : 0;
}

// One side's scan of row i from the working bounds as they are now.
Side sidescan(const Items &it, const spmat *at, int32_t i, bool upper) {
  Side s(it, i, upper);
  // The scan stops at the second unbounded term.
  for (int64_t p = at->beg[i]; p < at->end[i] && s.live; p++) {
    double v = 0.0;
    const bool bounded = rowterm(it.b, upper, at->sub[p], at->val[p], &v);
    s.take(bounded, v, (int32_t)(p - at->beg[i]));
  }
  return s;
}

// Both sides of row i, the upper side (U against the minimum activity)
// first. One pass over the row scans both sides and looks for tiny entries
// (a row with an entry below 1e-10 in magnitude is skipped); the lower side
// reads that scan unless the upper side changed a bound, and scans anew
// otherwise. tu and tl hold room for the row's terms. Accumulates into
// created/tightened; -1 on contradiction.
int32_t rowsides(const Items &it, const spmat *at, int32_t i, double tol, int32_t pos, int32_t *created,
                 int32_t *tightened, double *tu, double *tl) {
  Side up(it, i, true), lo(it, i, false);
  const int64_t beg = at->beg[i], end = at->end[i];
  for (int64_t p = beg; p < end; p++) {
    const double a = at->val[p];
    const double mag = std::fabs(a);
    if (mag > 0.0 && mag < 1e-10) return 0;
    if (!up.live && !lo.live) continue;
    const int32_t j = at->sub[p];
    const int32_t k = (int32_t)(p - beg);
    // Each live side takes the entry's term; the terms are kept for the
    // implications of a side with none unbounded.
    if (up.live) {
      double v = 0.0;
      const bool bounded = rowterm(it.b, true, j, a, &v);
      up.take(bounded, v, k);
      if (bounded) tu[k] = v;
    }
    if (lo.live) {
      double v = 0.0;
      const bool bounded = rowterm(it.b, false, j, a, &v);
      lo.take(bounded, v, k);
      if (bounded) tl[k] = v;
    }
  }
  const int32_t before = *created + *tightened;
  if (sideimply<true>(it, at, i, up, tu, tol, pos, created, tightened) < 0) return -1;
  if (*created + *tightened == before)
    return sideimply<false>(it, at, i, lo, tl, tol, pos, created, tightened);
  if (!lo.live || !it.changed)
    return sideimply<false>(it, at, i, sidescan(it, at, i, false), nullptr, tol, pos, created, tightened);
  // The lower side scanned anew, as sidescan() would, from the kept terms of
  // the columns whose bounds this visit left alone (the first scan read
  // every entry: the side stayed live); the others, and the one unbounded
  // entry, are read from the bounds now. The terms are kept as read.
  Side again(it, i, false);
  for (int64_t p = beg; p < end && again.live; p++) {
    const int32_t j = at->sub[p];
    const int32_t k = (int32_t)(p - beg);
    double v = tl[k];
    bool bounded = true;
    if (k == lo.infat || it.changed[it.m + j] == it.visit) {
      bounded = rowterm(it.b, false, j, at->val[p], &v);
      if (bounded) tl[k] = v;
    }
    again.take(bounded, v, k);
  }
  return sideimply<false>(it, at, i, again, again.live ? tl : nullptr, tol, pos, created, tightened);
}

int32_t rebuildat(sysenv *, simstat *stat, usimplex_boundblock *b) {
  spmat *t = *b->at;
  if (t && b->atasrefill) {
    // A refill would write the same entries into the same runs; what it
    // changes is the free position, the largest end before it.
    t->ffree = t->nvec > 0 ? ivector_maxlong(t->nvec, t->end) : 0;
    return 0;
  }
  const int32_t reuse = t ? 1 : 0;
  if (!spmat_transpose(b->a, nullptr, 0, reuse, b->at)) {
    if (stat && !stat->status) stat->status = 1;
    return 1;
  }
  return 0;
}

}  // namespace

int32_t usimplex_shiftbounds(sysenv *sys, const simparam *par, simstat *stat, int32_t run, int32_t shift,
                             int32_t *done, usimplex_boundblock *b) {
  if (b->changecount) *b->changecount = 0;
  if (!run) return 0;
  const int32_t m = b->m, n = b->n;
  Items it{b, m};
  const int32_t maxpass = par->hotstart ? 2 : 10;
  // A row whose own and whose columns' working bounds are as they were when
  // its last visit began implies nothing new: later passes skip it. The
  // marks come first, so that a failure leaves nothing behind.
  // The terms of one row's two sides (a row has at most n entries).
  it.changed = SYSENV_CALLOC(sys, int64_t, (int64_t)m + n + 1);
  double *terms = SYSENV_ALLOC(sys, double, 2 * (int64_t)n + 1);
  if (!it.changed || !terms) {
    if (it.changed) SYSENV_FREE(sys, it.changed);
    if (terms) SYSENV_FREE(sys, terms);
    if (stat && !stat->status) stat->status = 1;
    return 1;
  }
  if (rebuildat(sys, stat, b)) {
    SYSENV_FREE(sys, it.changed);
    SYSENV_FREE(sys, terms);
    return 1;
  }
  const spmat *at = *b->at;
  const double tol = par->tolx[0];
  const int32_t maxcount = 2 * (m + n) - 1;
  int32_t count = 0;
  int64_t earlier = 0;
  bool full = false;
  auto unchanged = [&](int32_t i, int64_t since) {
    if (it.changed[i] >= since) return false;
    for (int64_t p = at->beg[i]; p < at->end[i]; p++)
      if (it.changed[m + at->sub[p]] >= since) return false;
    return true;
  };
  for (int32_t pass = 0; pass < maxpass && !full; pass++) {
    int64_t changes = 0;
    for (int32_t i = 0; i < m && !full; i++) {
      // A row whose columns are all free (or that has none) implies nothing;
      // a free row with a bounded column still bounds itself by its activity.
      bool bounded = false;
      for (int64_t p = at->beg[i]; p < at->end[i] && !bounded; p++) bounded = b->wbkx[at->sub[p]] != LRX_BK_FR;
      if (!bounded) continue;
      // Visits are numbered pass by pass in row order; row i's last visit
      // began at visit number (pass - 1) * m + i + 1, or it was skipped then
      // because nothing had changed since the one before.
      it.visit = (int64_t)pass * m + i + 1;
      if (pass > 0 && unchanged(i, it.visit - m)) continue;
      int32_t created = 0, tightened = 0;
      const int32_t pos = count + 1;
      if (rowsides(it, at, i, tol, pos, &created, &tightened, terms, terms + n) < 0) {
        *done = 0;
        if (b->changecount) *b->changecount = 0;
        SYSENV_FREE(sys, it.changed);
        SYSENV_FREE(sys, terms);
        return 0;
      }
      if (created + tightened == 0) continue;
      changes += created + tightened;
      if (b->changecount) {
        if (b->changelist) b->changelist[count] = tightened ? -(i + 1) : i + 1;
        count++;
        *b->changecount = count;
        if (count >= maxcount) full = true;
      }
    }
    if (changes == 0 || (earlier > 0 && (double)changes < 0.08 * (double)earlier)) break;
    earlier += changes;
  }
  SYSENV_FREE(sys, it.changed);
  SYSENV_FREE(sys, terms);
  it.changed = nullptr;
  // Relaxation outward, rows first.
  for (int32_t k = 0; k < m + n; k++) {
    int32_t &wk = it.wkey(k);
    const int32_t k0 = it.key(k);
    if (usimplex_haslower(wk)) {
      double &lw = it.wlo(k);
      bool relax;
      if (usimplex_haslower(k0)) {
        relax = std::fabs(lw - it.lo(k)) > std::fmax(0.05 * it.lo(k), 1e4 * tol) && isfin(lw);
        if (!relax) lw = it.lo(k);
      } else {
        relax = isfin(lw);
        if (!relax) wk = wk == LRX_BK_FX ? wk : droplo(wk);
      }
      if (relax) {
        const double d = std::fmax(100.0 * tol, 0.01 * lw);
        if (shift) {
          const double r = usimplex_rand(&stat->seed);
          lw -= k < m ? d * r : d * (1.0 + r);
        }
        if (usimplex_haslower(k0)) lw = std::fmax(it.lo(k), lw);
      }
    }
    if (usimplex_hasupper(wk)) {
      double &uw = it.wup(k);
      bool relax;
      if (usimplex_hasupper(k0)) {
        relax = std::fabs(uw - it.up(k)) > std::fmax(0.05 * it.up(k), 1e4 * tol) && isfin(uw);
        if (!relax) uw = it.up(k);
      } else {
        relax = isfin(uw);
        if (!relax) wk = wk == LRX_BK_FX ? wk : dropup(wk);
      }
      if (relax) {
        const double d = std::fmax(100.0 * tol, 0.01 * std::fabs(uw));
        if (shift) uw += d * (1.0 + usimplex_rand(&stat->seed));
        if (usimplex_hasupper(k0)) uw = std::fmin(it.up(k), uw);
      }
    }
    if (wk == LRX_BK_RA && std::fabs(it.wup(k) - it.wlo(k)) < 1e-12) {
      wk = LRX_BK_FX;
      it.wlo(k) = it.wup(k);
    }
  }
  // Snap back onto the given bounds.
  for (int32_t k = 0; k < m + n; k++) {
    int32_t &wk = it.wkey(k);
    const int32_t k0 = it.key(k);
    if (usimplex_hasupper(wk) && usimplex_hasupper(k0) && (it.wup(k) > it.up(k) - 10.0 * tol || it.wup(k) > 0.95 * it.up(k)))
      it.wup(k) = it.up(k);
    if (usimplex_haslower(wk) && usimplex_haslower(k0) && (it.wlo(k) < it.lo(k) + 10.0 * tol || 0.95 * it.wlo(k) < it.lo(k)))
      it.wlo(k) = it.lo(k);
    if (wk == LRX_BK_FX && it.wlo(k) != it.wup(k)) wk = LRX_BK_RA;
  }
  *done = 1;
  return 0;
}

int32_t usimplex_unshiftbounds(sysenv *sys, const simparam *par, simstat *stat, int32_t run, int32_t *result,
                               usimplex_boundblock *b) {
  if (!run) return 0;
  if (rebuildat(sys, stat, b)) return 1;
  const spmat *at = *b->at;
  const int32_t m = b->m, n = b->n;
  const Items it{b, m};
  const double tol = par->tolx[0], tols = par->tols[0];
  const int32_t solsta = *b->solsta;
  const int32_t count = b->changecount ? *b->changecount : 0;
  // Dual repair, from the last change back to the first.
  if (solsta != LRX_SOL_STA_DUAL_INFEAS_CER && b->changelist) {
    for (int32_t q = count - 1; q >= 0; q--) {
      const int32_t p = q + 1;
      const int32_t i = std::abs(b->changelist[q]) - 1;
      double step = 0.0;
      int32_t dir = 0;
      const double z = b->slc[i] - b->suc[i];
      if (b->rowlomark[i] == p && !usimplex_haslower(b->bkc[i])) {
        if (z > tols) step = std::fmax(step, z), dir = -1;
        b->wbkc[i] = usimplex_hasupper(b->wbkc[i]) ? LRX_BK_UP : LRX_BK_FR;
      }
      if (b->rowupmark[i] == p && !usimplex_hasupper(b->bkc[i])) {
        if (z < -tols) step = std::fmax(step, -z), dir = 1;
        b->wbkc[i] = usimplex_haslower(b->wbkc[i]) ? LRX_BK_LO : LRX_BK_FR;
      }
      for (int64_t e = at->beg[i]; e < at->end[i]; e++) {
        const int32_t j = at->sub[e];
        const double a = at->val[e];
        const double zj = b->slx[j] - b->sux[j];
        if (b->collomark[j] == p && !usimplex_haslower(b->bkx[j])) {
          if (zj > tols) {
            const double t = zj / a;
            step = std::fmax(step, std::fabs(t));
            dir = t > 0 ? 1 : -1;
          }
          b->wbkx[j] = droplo(b->wbkx[j]);
        }
        if (b->colupmark[j] == p && !usimplex_hasupper(b->bkx[j])) {
          if (zj < -tols) {
            const double t = zj / a;
            step = std::fmax(step, std::fabs(t));
            dir = t > 0 ? 1 : -1;
          }
          b->wbkx[j] = dropup(b->wbkx[j]);
        }
      }
      if (step != 0.0) {
        const double s = dir * step;
        b->y[i] += s;
        const double zr = b->slc[i] - b->suc[i] + s;
        b->slc[i] = usimplex_haslower(b->wbkc[i]) ? std::fmax(zr, 0.0) : 0.0;
        b->suc[i] = usimplex_hasupper(b->wbkc[i]) ? std::fmax(-zr, 0.0) : 0.0;
        for (int64_t e = at->beg[i]; e < at->end[i]; e++) {
          const int32_t j = at->sub[e];
          const double zj = b->slx[j] - b->sux[j] - at->val[e] * s;
          b->slx[j] = usimplex_haslower(b->wbkx[j]) ? std::fmax(zj, 0.0) : 0.0;
          b->sux[j] = usimplex_hasupper(b->wbkx[j]) ? std::fmax(-zj, 0.0) : 0.0;
        }
      }
    }
  }
  // Reclassification of the status keys against the given bounds.
  const bool dualfree = solsta == LRX_SOL_STA_OPTIMAL || solsta == LRX_SOL_STA_PRIM_FEAS ||
                        solsta == LRX_SOL_STA_DUAL_INFEAS_CER;
  int32_t superbasics = 0;
  for (int32_t k = 0; k < m + n; k++) {
    int32_t &s = k < m ? b->skc[k] : b->skx[k - m];
    double &x = k < m ? b->xc[k] : b->xx[k - m];
    const double z = k < m ? b->slc[k] - b->suc[k] : b->slx[k - m] - b->sux[k - m];
    const int32_t k0 = it.key(k);
    bool dualrule = false;
    if ((s == LRX_SK_LOW && !(usimplex_haslower(k0) && it.wlo(k) == it.lo(k))) ||
        (s == LRX_SK_UPR && !(usimplex_hasupper(k0) && it.wup(k) == it.up(k)))) {
      if (k0 == LRX_BK_FR && std::fabs(x) <= tol)
        s = LRX_SK_SUPBAS;
      else
        dualrule = true;
    } else if (s == LRX_SK_FIX && k0 != LRX_BK_FX) {
      if (usimplex_haslower(k0) && std::fabs(x - it.lo(k)) < tol) {
        x = it.lo(k);
        s = LRX_SK_LOW;
      } else if (usimplex_hasupper(k0) && std::fabs(x - it.up(k)) < tol) {
        x = it.up(k);
        s = LRX_SK_UPR;
      } else {
        dualrule = true;
      }
    }
    if (dualrule) {
      if (!dualfree && z > tols && usimplex_haslower(k0)) {
        s = LRX_SK_LOW;
        x = it.lo(k);
      } else if (!dualfree && z < -tols && usimplex_hasupper(k0)) {
        s = LRX_SK_UPR;
        x = it.up(k);
      } else {
        s = LRX_SK_SUPBAS;
        superbasics++;
      }
    }
  }
  int32_t basicduals = 0;
  if (solsta == LRX_SOL_STA_OPTIMAL || solsta == LRX_SOL_STA_PRIM_INFEAS_CER ||
      solsta == LRX_SOL_STA_DUAL_INFEAS_CER) {
    for (int32_t p = 0; p < m; p++) {
      const int32_t k = b->head[p];
      const double z = k < m ? b->slc[k] - b->suc[k] : b->slx[k - m] - b->sux[k - m];
      if (std::fabs(z) > tols) basicduals++;
    }
  }
  if (basicduals >= 2 && solsta == LRX_SOL_STA_PRIM_INFEAS_CER)
    *result = -1;
  else
    *result = superbasics > 0 || basicduals > 0 ? 1 : 0;
  for (int32_t k = 0; k < m + n; k++) {
    int32_t &s = k < m ? b->skc[k] : b->skx[k - m];
    const int32_t k0 = it.key(k);
    if (s == LRX_SK_LOW && !usimplex_haslower(k0)) s = LRX_SK_SUPBAS;
    if (s == LRX_SK_UPR && !usimplex_hasupper(k0)) s = LRX_SK_SUPBAS;
  }
  return 0;
}

int32_t usimplex_dualbounds(sysenv *sys, int32_t run, int32_t *done, int32_t m, int32_t n, const spmat *a,
                            const double *c, const int32_t *bkc, const int32_t *bkx, double *dlo, double *dup,
                            double *work) {
  if (!run) {
    *done = 0;
    return 0;
  }
  constexpr double INF = 1e30;
  double *yl = work, *yu = work + m;
  // Row duals: zero on free rows, one sign on rows with one bound, free
  // otherwise (the logicals cost nothing).
  for (int32_t i = 0; i < m; i++) {
    yl[i] = bkc[i] == LRX_BK_LO || bkc[i] == LRX_BK_FR ? 0.0 : -INF;
    yu[i] = bkc[i] == LRX_BK_UP || bkc[i] == LRX_BK_FR ? 0.0 : INF;
  }
  // Range of a_j^T y: the finite part of each end and its number of
  // infinite terms.
  struct Act {
    double lo = 0.0, up = 0.0;
    int32_t nlo = 0, nup = 0;
  };
  auto activity = [&](int32_t j) {
    Act r;
    for (int64_t e = a->beg[j]; e < a->end[j]; e++) {
      const double v = a->val[e], l = yl[a->sub[e]], u = yu[a->sub[e]];
      const double tl = v > 0 ? l : u, tu = v > 0 ? u : l;
      if (std::fabs(tl) >= INF) r.nlo++; else r.lo += v * tl;
      if (std::fabs(tu) >= INF) r.nup++; else r.up += v * tu;
    }
    SYSENV_ASSERT(sys, std::fabs(r.lo) <= INF && std::fabs(r.up) <= INF);
    return r;
  };
  for (int32_t pass = 0; pass < 3; pass++) {
    for (int32_t j = 0; j < n; j++) {
      // d_j = c_j - a_j^T y >= 0 when j has only a lower bound: a_j^T y <= c_j;
      // <= 0 with only an upper bound: a_j^T y >= c_j; both when free.
      const int32_t k = bkx[j];
      const bool le = k == LRX_BK_LO || k == LRX_BK_FR, ge = k == LRX_BK_UP || k == LRX_BK_FR;
      if (!le && !ge) continue;
      const Act act = activity(j);
      for (int64_t e = a->beg[j]; e < a->end[j]; e++) {
        const int32_t i = a->sub[e];
        const double v = a->val[e];
        if (v == 0.0) continue;
        if (le) {  // v y_i <= c_j - (minimum of the others)
          const double t = v > 0 ? yl[i] : yu[i];
          const bool tinf = std::fabs(t) >= INF;
          if (act.nlo - (tinf ? 1 : 0) == 0) {
            const double bound = (c[j] - (act.lo - (tinf ? 0.0 : v * t))) / v;
            if (v > 0 && bound < yu[i] - 1e-10) yu[i] = bound;
            if (v < 0 && bound > yl[i] + 1e-10) yl[i] = bound;
          }
        }
        if (ge) {  // v y_i >= c_j - (maximum of the others)
          const double t = v > 0 ? yu[i] : yl[i];
          const bool tinf = std::fabs(t) >= INF;
          if (act.nup - (tinf ? 1 : 0) == 0) {
            const double bound = (c[j] - (act.up - (tinf ? 0.0 : v * t))) / v;
            if (v > 0 && bound > yl[i] + 1e-10) yl[i] = bound;
            if (v < 0 && bound < yu[i] - 1e-10) yu[i] = bound;
          }
        }
      }
    }
  }
  for (int32_t j = 0; j < n; j++) {
    const Act act = activity(j);
    double lo = act.nup ? -INF : c[j] - act.up, up = act.nlo ? INF : c[j] - act.lo;
    if (!usimplex_haslower(bkx[j])) up = std::max(up, 0.0);
    if (!usimplex_hasupper(bkx[j])) lo = std::min(lo, 0.0);
    dlo[j] = lo, dup[j] = up;
  }
  *done = 1;
  return 0;
}

int32_t usimplex_impliedbounds(sysenv *sys, simstat *stat, int32_t run, int32_t *done, usimplex_boundblock *b,
                               const double *c, double *dlo, double *dup, int32_t *iwork, double *dwork) {
  const int32_t m = b->m, n = b->n;
  if (run) {
    if (rebuildat(sys, stat, b)) return 1;
    const spmat *at = *b->at;
    // Marks of the column bounds that the other entries of some row imply
    // (within 1e-20): iwork[j] the lower, iwork[n + j] the upper bound.
    int32_t *lomark = iwork, *upmark = iwork + n;
    for (int32_t j = 0; j < 2 * n; j++) iwork[j] = 0;
    for (int32_t pass = 0; pass < 2; pass++) {
      int32_t marked = 0;
      for (int32_t i = 0; i < m; i++) {
        for (int32_t side = 0; side < 2; side++) {
          const bool upper = side == 0;  // U against the minimum activity
          if (!(upper ? usimplex_hasupper(b->bkc[i]) : usimplex_haslower(b->bkc[i]))) continue;
          const double rb = upper ? b->buc[i] : b->blc[i];
          double act = 0.0;
          bool finite = isfin(rb);
          for (int64_t p = at->beg[i]; p < at->end[i] && finite; p++) {
            const int32_t j = at->sub[p];
            const bool uselo = upper ? at->val[p] > 0 : at->val[p] < 0;
            const double bnd = uselo ? b->blx[j] : b->bux[j];
            finite = (uselo ? usimplex_haslower(b->bkx[j]) : usimplex_hasupper(b->bkx[j])) && isfin(bnd);
            act += at->val[p] * bnd;
          }
          if (!finite) continue;
          for (int64_t p = at->beg[i]; p < at->end[i]; p++) {
            const int32_t j = at->sub[p];
            const double v = at->val[p];
            const bool uselo = upper ? v > 0 : v < 0;
            const double rest = act - v * (uselo ? b->blx[j] : b->bux[j]), implied = (rb - rest) / v;
            const bool lower = upper ? v < 0 : v > 0;
            if (lower && usimplex_haslower(b->bkx[j]) && !lomark[j] && implied >= b->blx[j] - 1e-20)
              lomark[j] = 1, marked++;
            if (!lower && usimplex_hasupper(b->bkx[j]) && !upmark[j] && implied <= b->bux[j] + 1e-20)
              upmark[j] = 1, marked++;
          }
        }
      }
      if (!marked) break;
    }
    for (int32_t j = 0; j < 2 * n; j++) iwork[j] = 0;
    *done = 1;
  }
  return usimplex_dualbounds(sys, 1, done, m, n, b->a, c, b->bkc, b->bkx, dlo, dup, dwork);
}
