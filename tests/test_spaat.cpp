// The A D A' product plan: the product formed through the plan equals the
// dense lower(sum +-a_j a_j' + sum (u_i v_i' + v_i u_i')), the planner's
// exact decisions (push thresholds, nearly dense record, task split), failure
// handling of the run and the built-in push code.
#include "math/spaat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cpub/parallel.h"
#include "support/mathfixture.h"
#include "support/testsupport.h"

namespace {

using lyraxtest::FailAlloc;

// Column-compressed pattern with values, plus the row-wise pattern.
struct Cols {
  // Column j occupies positions beg[j] to beg[j] + len[j] - 1 of sub and val; rbeg, rlen and rsub
  // do the same by rows, without values. Row indices must ascend within a column, because the code
  // below takes trailing entries as the lowest rows and later positions as larger rows.
  int32_t m = 0, n = 0;
  std::vector<int32_t> len, sub;
  std::vector<int64_t> beg;
  std::vector<double> val;
  std::vector<int32_t> rlen, rsub;  // by rows
  std::vector<int64_t> rbeg;

  // The caller supplies ascending rows. Values are drawn in column order from the caller's
  // generator, so an equal seed and equal calls reproduce the same matrix.
  void build(int32_t rows, const std::vector<std::vector<int32_t>> &cols, std::mt19937 &rng) {
    m = rows;
    n = (int32_t)cols.size();
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    len.assign(n, 0);
    beg.assign(n, 0);
    sub.clear();
    val.clear();
    for (int32_t j = 0; j < n; j++) {
      beg[j] = (int64_t)sub.size();
      len[j] = (int32_t)cols[j].size();
      for (int32_t r : cols[j]) {
        sub.push_back(r);
        val.push_back(u(rng));
      }
    }
    // Columns are visited in ascending order, so the column indices of each row come out ascending
    // as well.
    std::vector<std::vector<int32_t>> rows_(m);
    for (int32_t j = 0; j < n; j++)
      for (int32_t r : cols[j]) rows_[r].push_back(j);
    rlen.assign(m, 0);
    rbeg.assign(m, 0);
    rsub.clear();
    for (int32_t r = 0; r < m; r++) {
      rbeg[r] = (int64_t)rsub.size();
      rlen[r] = (int32_t)rows_[r].size();
      rsub.insert(rsub.end(), rows_[r].begin(), rows_[r].end());
    }
  }
  const int32_t *pl() const { return len.data(); }
  const int64_t *pb() const { return beg.data(); }
  const int32_t *ps() const { return sub.data(); }
  const double *pv() const { return val.data(); }
  // p counts from the start of column j, not from the start of sub; the positions in the plan's
  // records are counted the same way.
  int32_t row(int32_t j, int32_t p) const { return sub[beg[j] + p]; }
  double at(int32_t j, int32_t p) const { return val[beg[j] + p]; }
};

// A product problem: A, the extra patterns U and V, the panels and (mode 0)
// the panel structure rows.
struct Problem {
  Cols A, U, V;
  // Number of columns in U and V. Zero makes create and run pass null for all their arrays.
  int32_t nb = 0;
  // Panel b covers rows pbeg[b] to pbeg[b + 1] - 1, so pbeg has one entry more than sizes. Its
  // structure rows are the strsize[b] entries of strsub from strbeg[b] on.
  std::vector<int32_t> sizes, pbeg, strsize, strsub;
  std::vector<int64_t> strbeg;
  std::vector<int32_t> mask;  // empty: no mask
};

// Prefix sums with a closing entry: sizes {2, 3} give pbeg {0, 2, 5}, so pbeg[b + 1] is valid for
// the last panel too.
void setpanels(Problem &p, const std::vector<int32_t> &sizes) {
  p.sizes = sizes;
  p.pbeg.assign(1, 0);
  for (int32_t s : sizes) p.pbeg.push_back(p.pbeg.back() + s);
}

// Structure rows of every panel: its own rows and every row below it that
// meets one of its columns in the product's pattern.
void setstructure(Problem &p) {
  // Needs A, U, V and the panels to be set. The pattern is held as a dense m x m array, which is
  // affordable only for small test problems.
  int32_t m = p.A.m;
  std::vector<char> pat((size_t)m * m, 0);
  auto mark = [&](const Cols &X, const Cols &Y, int32_t j) {
    for (int32_t a = 0; a < X.len[j]; a++)
      for (int32_t b = 0; b < Y.len[j]; b++) {
        int32_t r = X.row(j, a), c = Y.row(j, b);
        // Every pair is folded into the lower triangle, so marking U against V covers the
        // transposed product as well.
        pat[(size_t)std::max(r, c) * m + std::min(r, c)] = 1;
      }
  };
  for (int32_t j = 0; j < p.A.n; j++) mark(p.A, p.A, j);
  for (int32_t j = 0; j < p.nb; j++) mark(p.U, p.V, j);
  p.strsize.clear();
  p.strbeg.clear();
  p.strsub.clear();
  for (size_t b = 0; b + 1 < p.pbeg.size(); b++) {
    int32_t s = p.pbeg[b], e = p.pbeg[b + 1];
    p.strbeg.push_back((int64_t)p.strsub.size());
    // The panel's own rows come first, then the lower ones in ascending order. The short push
    // records store positions in this list, so its order matters to pushcb.
    for (int32_t r = s; r < e; r++) p.strsub.push_back(r);
    for (int32_t i = e; i < m; i++) {
      bool any = false;
      for (int32_t j = s; j < e && !any; j++) any = pat[(size_t)i * m + j];
      if (any) p.strsub.push_back(i);
    }
    p.strsize.push_back((int32_t)(p.strsub.size() - p.strbeg.back()));
  }
}

spaat *create(sysenv *sys, mathenv *T, bufenv *pool, const Problem &p, int32_t mode, int32_t threads) {
  // Structure rows go in only for mode 0 and only when setstructure has run; otherwise the three
  // arrays are null.
  bool str = mode == 0 && !p.strbeg.empty();
  bool x = p.nb > 0;
  return spaat_create(sys, T, pool, mode, threads, p.A.m, p.A.n, p.A.pl(), p.A.pb(), p.A.ps(), p.nb,
                      x ? p.U.pl() : nullptr, x ? p.U.pb() : nullptr, x ? p.U.ps() : nullptr,
                      x ? p.U.rlen.data() : nullptr, x ? p.U.rbeg.data() : nullptr, x ? p.U.rsub.data() : nullptr,
                      x ? p.V.pl() : nullptr, x ? p.V.pb() : nullptr, x ? p.V.ps() : nullptr,
                      x ? p.V.rlen.data() : nullptr, x ? p.V.rbeg.data() : nullptr, x ? p.V.rsub.data() : nullptr,
                      (int32_t)p.sizes.size(), p.sizes.data(), str ? p.strsize.data() : nullptr,
                      str ? p.strbeg.data() : nullptr, str ? p.strsub.data() : nullptr);
}

// The target: a dense m x m lower triangle, row-major. Panel b writes only
// the columns of its rows, so concurrent panels touch disjoint entries.
struct Target {
  const Problem *p;
  int32_t m;
  std::vector<double> S;
  // Counters are atomic because panel callbacks of different tasks may run at the same time.
  std::atomic<int32_t> panels{0};
  std::atomic<int32_t> pushes{0};
  // The panel whose callback reports failure; -1 matches no panel.
  int32_t failpanel = -1;
  std::vector<int32_t> called;  // per panel (written by that panel only)
  std::string error;            // first plan inconsistency seen by a routine (serial parts only)

  // A null mask adds every column; otherwise a zero entry makes the column count negatively.
  double sign(const int32_t *mask, int32_t j) const { return mask == nullptr || mask[j] != 0 ? 1.0 : -1.0; }
  // Adds sign a_j(k) a_j(l) for entries k, l >= p with row(l) in [s, e) and row(k) >= row(l).
  void apply(const Cols &A, int32_t j, int32_t p, double w, int32_t s, int32_t e) {
    // For a column with rows 2, 5 and 7, p = 0 and the range [5, 8), row 2 is skipped as a target
    // column, row 5 yields (5, 5) and (7, 5), and row 7 yields (7, 7). Starting k at l keeps to
    // the lower triangle because rows ascend.
    for (int32_t l = p; l < A.len[j]; l++) {
      int32_t c = A.row(j, l);
      if (c < s || c >= e) continue;
      for (int32_t k = l; k < A.len[j]; k++) S[(size_t)A.row(j, k) * m + c] += w * A.at(j, k) * A.at(j, l);
    }
  }
};

bool expect(bool cond, std::string *err, const std::string &what) {
  if (!cond && err && err->empty()) *err = what;
  return cond;
}

int32_t panelcb(void *user, int32_t, int32_t b, int32_t n, const int32_t *l, const int32_t *mask, const int32_t *,
                const int64_t *, const int32_t *, const double *, int32_t nb, int32_t xc, const int32_t *x,
                const int32_t *, const int64_t *, const int32_t *, const double *, const int32_t *,
                const int64_t *, const int32_t *, const double *) {
  // Interprets the pull list of one panel: a count of sub-records, each led by its kind. Every
  // inconsistency returns a code of its own, which run passes on, so a failed comparison with 0
  // tells which check broke.
  Target *t = static_cast<Target *>(user);
  const Problem &P = *t->p;
  const Cols &A = P.A;
  t->panels++;
  // Set before the failure below, so the failing panel counts as called too.
  t->called[b] = 1;
  if (b == t->failpanel) return 7;
  int32_t s = P.pbeg[b], e = P.pbeg[b + 1];
  if (n != A.n || nb != P.nb) return 99;
  int32_t nsub = *l++;
  for (int32_t k = 0; k < nsub; k++) {
    int32_t kind = *l++;
    if (kind == SPAAT_SINGLE) {
      // Layout: the number of columns, then one pair of column and start position for each.
      int32_t L = *l++;
      for (int32_t i = 0; i < L; i++, l += 2) {
        int32_t j = l[0], p = l[1];
        // The position is the first entry at or below the panel start, inside the panel.
        if (p >= A.len[j] || A.row(j, p) < s || A.row(j, p) >= e || (p > 0 && A.row(j, p - 1) >= s)) return 98;
        t->apply(A, j, p, t->sign(mask, j), s, e);
      }
    } else if (kind == SPAAT_DENSE || kind == SPAAT_STAIR) {
      // A dense sub-record is a staircase of a single step without the step count. Each step holds
      // the number of columns, the shared trailing length o and the column indices.
      int32_t K = kind == SPAAT_DENSE ? 1 : *l++;
      for (int32_t i = 0; i < K; i++) {
        int32_t L = l[0], o = l[1];
        const int32_t *cols = l + 2;
        l += 2 + L;
        for (int32_t c = 0; c < L; c++) {
          int32_t j = cols[c];
          if (o > A.len[j]) return 97;
          for (int32_t q = 0; q < o; q++)  // the group shares its o trailing rows
            if (A.row(j, A.len[j] - o + q) != A.row(cols[0], A.len[cols[0]] - o + q)) return 96;
          // The shared rows may begin above this panel, because the same group also serves earlier
          // panels. Moving p past them leaves the entries from the panel's first row on.
          int32_t p = A.len[j] - o;
          while (p < A.len[j] && A.row(j, p) < s) p++;
          t->apply(A, j, p, t->sign(mask, j), s, e);
        }
      }
    } else {
      return 95;
    }
  }
  for (int32_t k = 0; k < xc; k++) {
    // Each triple names a column of U and V and the positions in both from which entries matter to
    // this panel. If a start were too late, the missing products would show up against truth.
    int32_t c = x[3 * k], q1 = x[3 * k + 1], q2 = x[3 * k + 2];
    for (int32_t a = q1; a < P.U.len[c]; a++)
      for (int32_t bb = q2; bb < P.V.len[c]; bb++) {
        int32_t r1 = P.U.row(c, a), r2 = P.V.row(c, bb);
        double v = P.U.at(c, a) * P.V.at(c, bb);
        if (r1 >= r2 && r2 >= s && r2 < e) t->S[(size_t)r1 * t->m + r2] += v;
        // Both conditions hold on the diagonal, so an entry with r1 == r2 is added twice, once for
        // u v' and once for v u'.
        if (r2 >= r1 && r1 >= s && r1 < e) t->S[(size_t)r2 * t->m + r1] += v;
      }
  }
  return 0;
}

int32_t pushcb(void *user, int32_t, int32_t, int32_t numpush, const int64_t *start, const int32_t *list,
               const int32_t *mask, const int32_t *, const int64_t *, const int32_t *, const double *) {
  // Works on all panels at once, hence the column range from 0 to m in each apply. start[k] is the
  // offset of record k in list, and the first entry there is its kind.
  Target *t = static_cast<Target *>(user);
  const Problem &P = *t->p;
  const Cols &A = P.A;
  t->pushes++;
  for (int32_t k = 0; k < numpush; k++) {
    const int32_t *l = list + start[k];
    int32_t kind = l[0];
    if (kind == SPAAT_DENSE) {
      // Layout after the kind: number of columns, shared trailing length, then the column indices.
      // The start position is not stored but follows from the column's length.
      for (int32_t i = 0; i < l[1]; i++) {
        int32_t j = l[3 + i];
        t->apply(A, j, A.len[j] - l[2], t->sign(mask, j), 0, t->m);
      }
    } else if (kind == SPAAT_STAIRPOS) {
      l += 2;
      // The number of steps follows the kind. Each step holds its column count, its length o, and
      // pairs of column and start position.
      for (int32_t i = 0, K = list[start[k] + 1]; i < K; i++) {
        int32_t L = l[0], o = l[1];
        for (int32_t c = 0; c < L; c++) {
          int32_t j = l[2 + 2 * c], p = l[3 + 2 * c];
          // A step may take in shorter columns, as StaircaseGroup shows with 190 rows in a step of
          // 200, but never a column with more than o rows left.
          if (A.len[j] - p > o) return 94;
          t->apply(A, j, p, t->sign(mask, j), 0, t->m);
        }
        l += 2 + 2 * L;
      }
    } else if (kind == SPAAT_NEARDENSE) {
      // Layout after the kind: L columns, R rows, the R row indices, then L pairs of column and
      // start position. The binary search relies on the row indices ascending.
      int32_t L = l[1], R = l[2];
      for (int32_t i = 0; i < L; i++) {
        int32_t j = l[3 + R + 2 * i];
        for (int32_t p = 0; p < A.len[j]; p++)  // the record's rows hold the column's
          if (!std::binary_search(l + 3, l + 3 + R, A.row(j, p))) return 93;
        t->apply(A, j, l[4 + R + 2 * i], t->sign(mask, j), 0, t->m);
      }
    } else if (kind == SPAAT_SHORT) {
      // First come c1 pairs of column and start position, then one block for each of nbl panels,
      // holding the columns of exactly two entries whose first row lies in that panel.
      int32_t c1 = l[1], nbl = l[2];
      for (int32_t i = 0; i < c1; i++) t->apply(A, l[3 + 2 * i], l[4 + 2 * i], t->sign(mask, l[3 + 2 * i]), 0, t->m);
      l += 3 + 2 * c1;
      for (int32_t b = 0; b < nbl; b++) {
        // An entry takes four integers when the panel is wider than one column, since it then also
        // stores where the first row lies in the panel's structure; with width 1 that position is
        // left out and three are enough.
        int32_t w = P.sizes[b] > 1 ? 4 : 3, x = l[1];
        if (l[0] != b) return 92;
        const int32_t *str = P.strsub.data() + P.strbeg[b];
        for (int32_t i = 0; i < x; i++) {
          const int32_t *q = l + 2 + w * i;
          int32_t j = q[0];
          // q[2] and q[3] are positions in the panel's structure rows, not row numbers; they must
          // lead back to the column's second and first row.
          if (A.len[j] != 2 || str[q[2]] != A.row(j, 1) || (w == 4 && str[q[3]] != A.row(j, 0))) return 91;
          if (A.row(j, 0) < P.pbeg[b] || A.row(j, 0) >= P.pbeg[b + 1]) return 90;
          t->apply(A, j, q[1], t->sign(mask, j), 0, t->m);
        }
        l += 2 + w * x;
      }
    } else {
      return 89;
    }
  }
  return 0;
}

// The built-in push code's block update into the dense target.
int32_t updatecb(void *user, int32_t, int32_t, int32_t r, int32_t c, int32_t ld, double w, const int32_t *rows,
                 const double *B, int32_t) {
  // B is stored by columns with leading dimension ld, and rows maps its row a to a row of the
  // target. With ascending rows, b <= a stays in the lower triangle. The sign of the contribution
  // comes in through w.
  Target *t = static_cast<Target *>(user);
  for (int32_t q = 0; q < c; q++)
    for (int32_t a = 0; a < r; a++)
      for (int32_t b = 0; b <= a; b++)
        t->S[(size_t)rows[a] * t->m + rows[b]] += w * B[(size_t)q * ld + a] * B[(size_t)q * ld + b];
  return 0;
}

std::vector<double> truth(const Problem &p) {
  int32_t m = p.A.m;
  std::vector<double> S((size_t)m * m, 0.0);
  for (int32_t j = 0; j < p.A.n; j++) {
    // Same rule as Target::sign: an empty mask adds every column.
    double w = p.mask.empty() || p.mask[j] ? 1.0 : -1.0;
    for (int32_t a = 0; a < p.A.len[j]; a++)
      for (int32_t b = 0; b <= a; b++) S[(size_t)p.A.row(j, a) * m + p.A.row(j, b)] += w * p.A.at(j, a) * p.A.at(j, b);
  }
  for (int32_t c = 0; c < p.nb; c++)
    for (int32_t a = 0; a < p.U.len[c]; a++)
      for (int32_t b = 0; b < p.V.len[c]; b++) {
        int32_t r1 = p.U.row(c, a), r2 = p.V.row(c, b);
        double v = p.U.at(c, a) * p.V.at(c, b);
        S[(size_t)std::max(r1, r2) * m + std::min(r1, r2)] += v;
        // On the diagonal u v' and v u' fall on the same entry, so the product counts twice;
        // elsewhere only one of the two lies in the lower triangle.
        if (r1 == r2) S[(size_t)r1 * m + r1] += v;
      }
  return S;
}

// Clears the target and the called flags but leaves panels, pushes and failpanel alone, so
// counters add up over repeated runs and failpanel can be set beforehand.
int32_t run(spaat *S, const Problem &p, Target &t, bool withpush) {
  t.p = &p;
  t.m = p.A.m;
  t.S.assign((size_t)t.m * t.m, 0.0);
  t.called.assign(p.sizes.size(), 0);
  bool x = p.nb > 0;
  // With withpush false the push callback is null, and the built-in push code hands its blocks to
  // updatecb instead.
  return spaat_compute(S, p.mask.empty() ? nullptr : p.mask.data(), p.A.pl(), p.A.pb(), p.A.ps(), p.A.pv(),
                       x ? p.U.pl() : nullptr, x ? p.U.pb() : nullptr, x ? p.U.ps() : nullptr,
                       x ? p.U.pv() : nullptr, x ? p.V.pl() : nullptr, x ? p.V.pb() : nullptr,
                       x ? p.V.ps() : nullptr, x ? p.V.pv() : nullptr, &t, panelcb, withpush ? pushcb : nullptr,
                       updatecb);
}

double maxdiff(const std::vector<double> &a, const std::vector<double> &b) {
  double d = 0.0;
  for (size_t i = 0; i < a.size(); i++) d = std::max(d, std::fabs(a[i] - b[i]));
  return d;
}

// Random A of m = 400 rows: nearly dense columns, groups of columns sharing
// nested trailing rows (some with rows of their own above), one- and
// two-entry columns, sparse and empty columns, in shuffled order.
Problem randomproblem(uint32_t seed, int32_t mode) {
  // Everything below draws from this one generator, so the order of the draws is part of the
  // problem: an added or moved draw changes every later column, panel and mask entry.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u01(0.0, 1.0);
  const int32_t m = 400;
  std::vector<std::vector<int32_t>> cols;
  for (int32_t k = 0; k < 40; k++) {
    cols.emplace_back();
    for (int32_t r = 0; r < m; r++)
      if (u01(rng) < 0.9) cols.back().push_back(r);
  }
  // Each group is given as shared trailing rows, number of members, and whether some members start
  // lower than others.
  const int32_t groups[][3] = {{150, 48, 0}, {120, 40, 1}, {30, 12, 1}, {12, 6, 0}, {60, 20, 1}};
  for (const auto &g : groups) {
    int32_t tail = g[0], members = g[1], stairs = g[2];
    std::vector<int32_t> rows;
    for (int32_t r = 200; r < m && (int32_t)rows.size() < tail; r++)
      if (u01(rng) < 0.9 || m - r <= tail - (int32_t)rows.size()) rows.push_back(r);
    for (int32_t i = 0; i < members; i++) {
      // In groups with stairs, odd members drop up to a third of the shared rows from the top, so
      // they still agree in the trailing ones.
      int32_t cut = stairs && i % 2 ? (int32_t)(u01(rng) * tail / 3) : 0;
      std::vector<int32_t> c;
      int32_t first = rows[cut];
      if (i % 3 == 2)  // rows of its own above the shared part
        for (int32_t r = 0; r < first; r++)
          if (u01(rng) < 0.03) c.push_back(r);
      c.insert(c.end(), rows.begin() + cut, rows.end());
      cols.push_back(c);
    }
  }
  for (int32_t k = 0; k < 40; k++) {
    int32_t a = (int32_t)(u01(rng) * m), b = (int32_t)(u01(rng) * m);
    // Odd k, or two equal draws, give a column of one entry; a repeated row in a column would
    // break the ascending order.
    if (k % 2 || a == b) cols.push_back({a});
    else cols.push_back({std::min(a, b), std::max(a, b)});
  }
  for (int32_t k = 0; k < 30; k++) {
    cols.emplace_back();
    for (int32_t r = 0; r < m; r++)
      if (u01(rng) < 0.02) cols.back().push_back(r);
  }
  for (int32_t k = 0; k < 3; k++) cols.emplace_back();
  // Members of a group end up scattered, so the planner has to find them by their rows, not by
  // neighbouring indices.
  std::shuffle(cols.begin(), cols.end(), rng);
  Problem p;
  p.A.build(m, cols, rng);
  std::vector<int32_t> sizes;
  for (int32_t left = m; left > 0;) {
    // About a third of the panels have width 1, which brings up the three-integer form of the
    // short records; the others have 1 to 40 columns. The last one is cut so that the widths add
    // up to m.
    int32_t s = std::min(left, u01(rng) < 0.3 ? 1 : 1 + (int32_t)(u01(rng) * 40));
    sizes.push_back(s);
    left -= s;
  }
  setpanels(p, sizes);
  p.mask.resize(p.A.n);
  for (auto &f : p.mask) f = u01(rng) < 0.7;
  if (mode == 0) {
    p.nb = 5;
    std::vector<std::vector<int32_t>> uc(p.nb), vc(p.nb);
    for (int32_t c = 0; c < p.nb; c++)
      for (int32_t r = 0; r < m; r++) {
        if (u01(rng) < 0.05) uc[c].push_back(r);
        if (u01(rng) < 0.05) vc[c].push_back(r);
      }
    p.U.build(m, uc, rng);
    p.V.build(m, vc, rng);
    // Must follow the panels and the builds of U and V, since it reads all of them.
    setstructure(p);
  }
  return p;
}

struct Fix : testing::Test {
  lyraxtest::MathEnv env{lyraxtest::kCblasClass};
  std::string out;
  Fix() {
    // Text sent to the sink is appended to out and never removed here, so tests clear out before
    // the call whose text they inspect.
    sysenv_addsink(env.sys, 0, &out, [](void *h, const char *t) { *static_cast<std::string *>(h) += t; });
  }
  spaat *make(const Problem &p, int32_t mode, int32_t threads) {
    return create(env.sys, env.T, env.pool, p, mode, threads);
  }
};

// Kinds of the push records, in order.
std::vector<int32_t> pushkinds(const spaat *S) {
  std::vector<int32_t> k;
  for (int32_t i = 0; i < S->numpush; i++) k.push_back(S->list[S->pushstart[i]]);
  return k;
}

// Kinds of all pull sub-records of all panels.
std::vector<int32_t> pullkinds(const spaat *S) {
  std::vector<int32_t> kinds;
  for (int32_t b = 0; b < S->nblocks; b++) {
    const int32_t *l = S->list + S->panelstart[b];
    int32_t nsub = *l++;
    for (int32_t k = 0; k < nsub; k++) {
      int32_t kind = *l++;
      kinds.push_back(kind);
      if (kind == SPAAT_SINGLE) {
        // l already stands behind the kind, so the step covers the count and its pairs; a wrong
        // length here would read the next kind from the middle of a record.
        l += 1 + 2 * l[0];
      } else if (kind == SPAAT_DENSE) {
        l += 2 + l[0];
      } else {
        int32_t K = *l++;
        for (int32_t i = 0; i < K; i++) l += 2 + l[0];
      }
    }
  }
  return kinds;
}

TEST_F(Fix, ProductEqualsDenseTruth) {
  // The number of workers is a process-wide setting, so it is saved here and put back at the end
  // for later tests.
  int32_t workers = parallel_getnumworkers();
  std::set<int32_t> pushseen, pullseen;
  for (int32_t mode = 0; mode <= 1; mode++)
    for (int32_t threads : {1, 2, 3, 8}) {
      ASSERT_EQ(parallel_setnumworkers(threads), 1);
      Problem p = randomproblem(17u + (uint32_t)threads, mode);
      std::vector<double> want = truth(p);
      spaat *S = make(p, mode, threads);
      ASSERT_NE(S, nullptr);
      Target t;
      EXPECT_EQ(run(S, p, t, true), 0) << mode << " " << threads;
      EXPECT_LT(maxdiff(t.S, want), 1e-9) << mode << " " << threads;
      // The random problem exercises the push kinds at one thread.
      std::vector<int32_t> kinds = pushkinds(S), pulls = pullkinds(S);
      for (int32_t k : kinds) pushseen.insert(k);
      for (int32_t k : pulls) pullseen.insert(k);
      if (threads == 1) EXPECT_EQ(kinds.front(), SPAAT_NEARDENSE);
      if (mode == 0) EXPECT_EQ(kinds.back(), SPAAT_SHORT);
      // Values may change between runs; without a mask every column adds.
      p.mask.clear();
      // The plan is built from patterns alone, so new values in the same pattern need no new plan;
      // the reference is recomputed from the changed problem.
      for (auto &v : p.A.val) v *= 0.5;
      Target t2;
      EXPECT_EQ(run(S, p, t2, true), 0);
      EXPECT_LT(maxdiff(t2.S, truth(p)), 1e-9);
      spaat_free(&S);
      EXPECT_EQ(S, nullptr);
    }
  parallel_setnumworkers(workers);
  // Collected over both modes and all thread counts. SPAAT_STAIRPOS does not come up in these
  // problems; StaircaseGroup covers it.
  EXPECT_EQ(pushseen, (std::set<int32_t>{SPAAT_DENSE, SPAAT_NEARDENSE, SPAAT_SHORT}));
  EXPECT_EQ(pullseen, (std::set<int32_t>{SPAAT_SINGLE, SPAAT_DENSE, SPAAT_STAIR}));
}

// Columns cols[0 .. count) with the given rows, others from extra.
Problem groupproblem(int32_t m, int32_t members, int32_t tail, int32_t panel) {
  std::mt19937 rng(5);
  std::vector<std::vector<int32_t>> cols;
  std::vector<int32_t> rows;
  // The members share the last tail rows: m = 1000 and tail = 200 give rows 800 to 999.
  for (int32_t r = m - tail; r < m; r++) rows.push_back(r);
  for (int32_t i = 0; i < members; i++) cols.push_back(rows);
  cols.push_back({0, 1});  // widens the row span so the group is not nearly dense
  Problem p;
  p.A.build(m, cols, rng);
  // m must be a multiple of panel, otherwise the division drops the remainder and the last rows
  // belong to no panel.
  setpanels(p, std::vector<int32_t>(m / panel, panel));
  return p;
}

TEST_F(Fix, DenseGroupPushedFromThirtyTwoMembers) {
  struct Case {
    // Each of the last two cases changes one thing against the first: one member fewer, or eight
    // threads in place of one. Either change is enough to move the group from push to pull.
    int32_t members, threads, pushed;
  } cases[] = {{32, 1, 1}, {31, 1, 0}, {32, 8, 0}};
  for (const Case &c : cases) {
    Problem p = groupproblem(1000, c.members, 200, 100);
    spaat *S = make(p, 1, c.threads);
    ASSERT_NE(S, nullptr);
    std::vector<int32_t> kinds = pushkinds(S);
    if (c.pushed) {
      ASSERT_EQ(kinds, std::vector<int32_t>{SPAAT_DENSE});
      const int32_t *l = S->list + S->pushstart[0];
      EXPECT_EQ(l[1], 32);
      EXPECT_EQ(l[2], 200);
      // A block of w rows and L columns counts w (w + 1) L: 200 * 201 * 32 = 1,286,400.
      EXPECT_EQ(bigint_todouble(spaat_getflops(S, 3)), 1286400.0);
    } else {
      EXPECT_TRUE(kinds.empty());
      // Panel 8 (rows 800-899), where the group starts, pulls it as one block.
      const int32_t *l = S->list + S->panelstart[8];
      ASSERT_GE(l[0], 1);
      EXPECT_EQ(l[1], SPAAT_DENSE);
      EXPECT_EQ(l[2], c.members);
      EXPECT_EQ(l[3], 200);
    }
    Target t;
    EXPECT_EQ(run(S, p, t, true), 0);
    EXPECT_LT(maxdiff(t.S, truth(p)), 1e-9);
    spaat_free(&S);
  }
}

TEST_F(Fix, NearlyDenseRecordNeedsThirtyTwoColumnsEightRowsAndCost) {
  // One condition changes at a time: 31 columns, eight threads or seven rows each rule the record
  // out. The narrow cases take 18000 columns, so 8 * 9 * 18000 = 1,296,000 is close to the 200 *
  // 201 * 32 = 1,286,400 of the first case.
  struct Case {
    int32_t m, columns, threads, expect;
  } cases[] = {{200, 32, 1, 1}, {200, 31, 1, 0}, {200, 32, 8, 0}, {7, 18000, 1, 0}, {8, 18000, 1, 1}};
  for (const Case &c : cases) {
    std::mt19937 rng(9);
    std::vector<int32_t> all;
    for (int32_t r = 0; r < c.m; r++) all.push_back(r);
    Problem p;
    p.A.build(c.m, std::vector<std::vector<int32_t>>(c.columns, all), rng);
    setpanels(p, {c.m});
    spaat *S = make(p, 1, c.threads);
    ASSERT_NE(S, nullptr);
    std::vector<int32_t> kinds = pushkinds(S);
    bool dense = !kinds.empty() && kinds[0] == SPAAT_NEARDENSE;
    EXPECT_EQ(dense, c.expect != 0) << c.m << " " << c.columns << " " << c.threads;
    if (dense) {
      const int32_t *l = S->list + S->pushstart[0];
      EXPECT_EQ(l[1], c.columns);
      EXPECT_EQ(l[2], c.m);
      // Every column is full here, so the record lists all rows of the matrix.
      for (int32_t r = 0; r < c.m; r++) EXPECT_EQ(l[3 + r], r);
    }
    if (c.m <= 200) {
      Target t;
      EXPECT_EQ(run(S, p, t, true), 0);
      EXPECT_LT(maxdiff(t.S, truth(p)), 1e-8);
    }
    spaat_free(&S);
  }
}

// A group whose members start at rows 800, 810 and 850 of one panel and
// share their trailing rows: a staircase, pushed at one thread with steps
// regrouped by remaining length, pulled as three steps at eight threads.
TEST_F(Fix, StaircaseGroup) {
  std::mt19937 rng(13);
  // The short first column widens the row span, as in groupproblem, and shifts the group to
  // columns 1 to 120.
  std::vector<std::vector<int32_t>> cols{{0, 1}};
  // The longest columns come last: the largest column leads the others.
  for (int32_t start : {850, 810, 800})
    for (int32_t i = 0; i < 40; i++) {
      cols.emplace_back();
      for (int32_t r = start; r < 1000; r++) cols.back().push_back(r);
    }
  Problem p;
  p.A.build(1000, cols, rng);
  setpanels(p, std::vector<int32_t>(10, 100));
  for (int32_t threads : {1, 8}) {
    spaat *S = make(p, 1, threads);
    ASSERT_NE(S, nullptr);
    const int32_t *l;
    int32_t steps[3][2];
    if (threads == 1) {
      ASSERT_EQ(pushkinds(S), std::vector<int32_t>{SPAAT_STAIRPOS});
      l = S->list + S->pushstart[0];
      ASSERT_EQ(l[1], 2);
      l += 2;
      // The three lengths 200, 190 and 150 become two steps: the 40 columns with 190 rows join
      // those with 200, while the 150-row columns keep a step of their own.
      int32_t want[2][2] = {{80, 200}, {40, 150}};
      for (int32_t k = 0; k < 2; k++) {
        EXPECT_EQ(l[0], want[k][0]);
        EXPECT_EQ(l[1], want[k][1]);
        for (int32_t i = 0; i < l[0]; i++) {
          int32_t j = l[2 + 2 * i];
          // No column has rows above the shared part, so each start position is 0, also for those
          // that begin lower than the step.
          EXPECT_EQ(l[3 + 2 * i], 0);
          EXPECT_EQ(p.A.len[j], k == 0 && i >= 40 ? 190 : want[k][1]);
        }
        l += 2 + 2 * l[0];
      }
    } else {
      EXPECT_TRUE(pushkinds(S).empty());
      // All three starting rows lie in rows 800 to 899, so this panel sees the whole staircase,
      // longest step first.
      l = S->list + S->panelstart[8];
      ASSERT_GE(l[0], 1);
      ASSERT_EQ(l[1], SPAAT_STAIR);
      ASSERT_EQ(l[2], 3);
      l += 3;
      for (int32_t k = 0; k < 3; k++) {
        steps[k][0] = l[0];
        steps[k][1] = l[1];
        EXPECT_TRUE(std::is_sorted(l + 2, l + 2 + l[0]));
        l += 2 + l[0];
      }
      EXPECT_EQ(steps[0][0], 40);
      EXPECT_EQ(steps[0][1], 200);
      EXPECT_EQ(steps[1][1], 190);
      EXPECT_EQ(steps[2][1], 150);
    }
    Target t;
    EXPECT_EQ(run(S, p, t, true), 0);
    EXPECT_LT(maxdiff(t.S, truth(p)), 1e-8);
    spaat_free(&S);
  }
}

// Panels of known pull flops: panel b holds L_b identical columns over all
// its w_b rows (w (w + 1) L flops); a last panel holds a pushed group.
Problem taskproblem() {
  std::mt19937 rng(3);
  const int32_t widths[] = {600, 400, 400, 400, 400, 400, 500};
  // Counts of 31 and 25 stay below the 32 members needed for a push, so these panels are pulled;
  // the last panel has exactly 32 and is pushed.
  const int32_t counts[] = {31, 25, 25, 25, 25, 25, 32};
  std::vector<std::vector<int32_t>> cols;
  std::vector<int32_t> sizes;
  int32_t s = 0;
  for (int32_t b = 0; b < 7; b++) {
    // A column covers the rows of its own panel and no others, so panels share no work and the
    // flops of each can be computed by hand.
    std::vector<int32_t> rows;
    for (int32_t r = s; r < s + widths[b]; r++) rows.push_back(r);
    for (int32_t i = 0; i < counts[b]; i++) cols.push_back(rows);
    sizes.push_back(widths[b]);
    s += widths[b];
  }
  Problem p;
  p.A.build(s, cols, rng);
  setpanels(p, sizes);
  return p;
}

TEST_F(Fix, TasksCloseAtTenMillionFlops) {
  Problem p = taskproblem();
  spaat *S = make(p, 1, 8);
  ASSERT_NE(S, nullptr);
  // 31*600*601 = 11,178,600 alone; then 4,010,000 per panel closes after three.
  ASSERT_EQ(S->numtasks, 3);
  // Two 400-wide panels make 8,020,000 and leave the task open; the third brings it to 12,030,000
  // and closes it. The last task holds panels 4 and 5 and panel 6, whose columns are pushed and
  // add no pull flops.
  EXPECT_EQ(std::vector<int32_t>(S->taskbounds, S->taskbounds + 4), (std::vector<int32_t>{0, 1, 4, 7}));
  EXPECT_EQ(bigint_todouble(spaat_getflops(S, 2)), 11178600.0 + 5 * 4010000.0);
  EXPECT_EQ(bigint_todouble(spaat_getflops(S, 3)), 500.0 * 501 * 32);
  EXPECT_EQ(pushkinds(S), std::vector<int32_t>{SPAAT_DENSE});
  spaat_free(&S);
  // One thread: one task over all panels.
  S = make(p, 1, 1);
  ASSERT_NE(S, nullptr);
  EXPECT_EQ(S->numtasks, 1);
  EXPECT_EQ(S->taskbounds[1], 7);
  spaat_free(&S);
}

TEST_F(Fix, FailingPanelLetsOtherTasksFinishAndSkipsPush) {
  int32_t workers = parallel_getnumworkers();
  ASSERT_EQ(parallel_setnumworkers(8), 1);
  Problem p = taskproblem();
  spaat *S = make(p, 1, 8);
  ASSERT_NE(S, nullptr);
  Target t;
  t.failpanel = 1;  // first panel of task 1
  EXPECT_EQ(run(S, p, t, true), 7);
  // Task 1 covers panels 1 to 3, so the failure in panel 1 keeps 2 and 3 from being called, while
  // panel 0 and panels 4 to 6 belong to other tasks and still run.
  EXPECT_EQ(t.called, (std::vector<int32_t>{1, 1, 0, 0, 1, 1, 1}));
  EXPECT_EQ(t.pushes.load(), 0);
  EXPECT_EQ(S->counts[14], 0);  // no push phase
  EXPECT_EQ(S->counts[12], 1);
  // The next run succeeds and pushes.
  t.failpanel = -1;
  EXPECT_EQ(run(S, p, t, true), 0);
  EXPECT_EQ(t.pushes.load(), 1);
  EXPECT_LT(maxdiff(t.S, truth(p)), 1e-8);
  EXPECT_EQ(S->counts[14], 1);
  // The failed run counted here as well; only the count of the push phase stayed behind.
  EXPECT_EQ(S->counts[13], 2);
  spaat_free(&S);
  parallel_setnumworkers(workers);
}

TEST_F(Fix, EmptyPlans) {
  Problem p;
  std::mt19937 rng(1);
  p.A.build(5, std::vector<std::vector<int32_t>>(3), rng);  // three empty columns
  setpanels(p, {2, 3});
  for (int32_t threads : {1, 4}) {
    spaat *S = make(p, 1, threads);
    ASSERT_NE(S, nullptr);
    EXPECT_EQ(S->numpush, 0);
    // An empty panel still has a list entry: a sub-record count of zero, which panelcb can read as
    // usual.
    EXPECT_EQ(S->list[S->panelstart[0]], 0);
    EXPECT_EQ(S->list[S->panelstart[1]], 0);
    EXPECT_EQ(bigint_todouble(spaat_getflops(S, 1)), 0.0);
    EXPECT_EQ(S->numtasks, 1);
    Target t;
    // No push callback is given, and with no push records the built-in code has nothing to do, so
    // its counters stay at zero.
    EXPECT_EQ(run(S, p, t, false), 0);
    EXPECT_EQ(S->counts[14], 0);
    EXPECT_EQ(S->counts[11], 0);
    spaat_free(&S);
  }
  spaat *none = nullptr;
  spaat_free(&none);
  EXPECT_EQ(none, nullptr);
}

// The built-in push code adds the flagged columns and subtracts the others,
// for dense groups and nearly dense records alike.
TEST_F(Fix, BuiltinPushSubtractsUnflaggedColumns) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u01(0.0, 1.0);
  const int32_t m = 1000;
  std::vector<std::vector<int32_t>> cols;
  for (int32_t k = 0; k < 34; k++) {  // nearly dense
    cols.emplace_back();
    for (int32_t r = 0; r < m; r++)
      if (u01(rng) < 0.85) cols.back().push_back(r);
  }
  std::vector<int32_t> tail;
  for (int32_t r = 800; r < m; r++) tail.push_back(r);
  for (int32_t k = 0; k < 40; k++) cols.push_back(tail);  // dense group
  // The first row is below 700 and the second at least 750, so the two entries are distinct and
  // ascending. In mode 1 these columns get no push record and are left to the pull phase.
  for (int32_t k = 0; k < 20; k++) cols.push_back({(int32_t)(u01(rng) * 700), 750 + k});
  std::shuffle(cols.begin(), cols.end(), rng);
  Problem p;
  p.A.build(m, cols, rng);
  setpanels(p, std::vector<int32_t>(10, 100));
  p.mask.resize(p.A.n);
  for (auto &f : p.mask) f = u01(rng) < 0.6;
  spaat *S = make(p, 1, 1);
  ASSERT_NE(S, nullptr);
  // The order is fixed: the nearly dense record comes before the dense group.
  ASSERT_EQ(pushkinds(S), (std::vector<int32_t>{SPAAT_NEARDENSE, SPAAT_DENSE}));
  Target t;
  out.clear();
  EXPECT_EQ(run(S, p, t, false), 0);
  EXPECT_LT(maxdiff(t.S, truth(p)), 1e-8);
  EXPECT_NE(out.find("push. numapush: 2 cmo: 1\n"), std::string::npos);
  EXPECT_NE(out.find("nearly dense push wblock: 34 dupdate: "), std::string::npos);
  // Without a mask every column adds.
  p.mask.clear();
  EXPECT_EQ(run(S, p, t, false), 0);
  EXPECT_LT(maxdiff(t.S, truth(p)), 1e-8);
  // Scratch blocks that cannot be had give 1 and leave nothing behind.
  bufenv *keep = S->pool;
  for (int64_t n = 1;; n++) {
    FailAlloc fa;
    sysenv *sys = sysenv_create(1, 10, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
    ASSERT_NE(sys, nullptr);
    S->pool = bufenv_create(sys, 64, 0);
    ASSERT_NE(S->pool, nullptr);
    // Counted from the allocations already made, so n = 1 is the first one during the run, not one
    // from the setup above.
    fa.fail_at = fa.count + n;
    int32_t r = run(S, p, t, false);
    EXPECT_EQ(r, fa.failed ? SPAAT_ERR_SPACE : 0) << n;
    fa.fail_at = 0;
    bufenv_delete(&S->pool);
    EXPECT_EQ(sysenv_delete(&sys), 0);
    EXPECT_EQ(fa.live, 0) << n;
    // A result of 0 means that no allocation failed, so n has passed the last one the run makes
    // and each has been tried in turn.
    if (r == 0) break;
  }
  S->pool = keep;
  spaat_free(&S);
}

// Push records the built-in code cannot execute are refused as a whole.
TEST_F(Fix, BuiltinPushRefusesOtherKinds) {
  Problem p = randomproblem(23u, 0);
  spaat *S = make(p, 0, 1);
  ASSERT_NE(S, nullptr);
  ASSERT_EQ(pushkinds(S).back(), SPAAT_SHORT);
  Target pulled, both;
  ASSERT_EQ(run(S, p, both, true), 0);
  EXPECT_EQ(run(S, p, pulled, false), SPAAT_ERR_PUSHKIND);
  // The pull phase ran in full, the push phase added nothing.
  EXPECT_GT(maxdiff(pulled.S, both.S), 0.0);
  // The difference between the two runs is the share of the push records. It must equal what
  // pushcb produces alone, which shows that the refused run had pulled everything and pushed
  // nothing.
  std::vector<double> pushpart = both.S;
  for (size_t i = 0; i < pushpart.size(); i++) pushpart[i] -= pulled.S[i];
  Target onlypush;
  // run is not used for this target, so the fields pushcb reads are filled by hand.
  onlypush.p = &p;
  onlypush.m = p.A.m;
  onlypush.S.assign(pushpart.size(), 0.0);
  ASSERT_EQ(pushcb(&onlypush, 1, p.A.n, S->numpush, S->pushstart, S->list, p.mask.data(), nullptr, nullptr,
                   nullptr, nullptr),
            0);
  EXPECT_LT(maxdiff(pushpart, onlypush.S), 1e-9);
  spaat_free(&S);
}

TEST_F(Fix, SummaryAndTimes) {
  Problem p = groupproblem(1000, 32, 200, 100);
  spaat *S = make(p, 1, 1);
  ASSERT_NE(S, nullptr);
  out.clear();
  spaat_printsummary(S);
  EXPECT_EQ(out.find("\n* spaat summary\n\n** biinf\n"), 0u);
  char line[128];
  snprintf(line, sizeof line, "%-30s: %-9.2e\n", ". push", 1286400.0);
  EXPECT_NE(out.find(line), std::string::npos);
  snprintf(line, sizeof line, "%-30s: %-9.2e\n", "Make", *spaat_gettime(S, 1));
  EXPECT_NE(out.find(line), std::string::npos);
  snprintf(line, sizeof line, "%-30s: %-9.2e\n", ".. nearly dense", 0.0);
  EXPECT_NE(out.find(line), std::string::npos);
  // Before the first compute the summary has no line for the total; it appears further down with
  // the number of runs in brackets.
  EXPECT_EQ(out.find("Total    "), std::string::npos);
  Target t;
  ASSERT_EQ(run(S, p, t, true), 0);
  ASSERT_EQ(run(S, p, t, true), 0);
  out.clear();
  spaat_printsummary(S);
  snprintf(line, sizeof line, "%-30s: %-9.2e (%d)\n", "Total", *spaat_gettime(S, 12), 2);
  EXPECT_NE(out.find(line), std::string::npos);
  snprintf(line, sizeof line, "%-30s: %-9.2e (%d)\n", ". Push", *spaat_gettime(S, 14), 2);
  EXPECT_NE(out.find(line), std::string::npos);
  EXPECT_EQ(S->counts[10], 1);
  EXPECT_EQ(S->counts[11], 1);
  spaat_free(&S);
}

TEST(SpaatMemory, CreateFailsCleanly) {
  for (int32_t mode = 0; mode <= 1; mode++) {
    Problem p = randomproblem(31u, mode);
    for (int64_t n = 1;; n++) {
      FailAlloc fa;
      sysenv *sys = sysenv_create(1, 10, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                  lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
      ASSERT_NE(sys, nullptr);
      bufenv *pool = bufenv_create(sys, 64, 0);
      mathenv *T = mathenv_create(sys, pool);
      ASSERT_NE(T, nullptr);
      // Counts from the allocations made so far, so environment, pool and math environment are
      // complete and only the plan's own allocations can fail.
      fa.fail_at = fa.count + n;
      spaat *S = create(sys, T, pool, p, mode, 2);
      bool ok = S != nullptr;
      // A plan may be returned only if nothing failed; a failure that was swallowed would leave a
      // plan with a part missing.
      if (ok) EXPECT_FALSE(fa.failed);
      spaat_free(&S);
      // Switches the failure off before the teardown, which runs in reverse order of creation
      // because the math environment was built on the pool.
      fa.fail_at = 0;
      mathenv_free(&T);
      bufenv_delete(&pool);
      EXPECT_EQ(sysenv_delete(&sys), 0);
      EXPECT_EQ(fa.live, 0) << mode << " " << n;
      if (ok) break;
    }
  }
}

}  // namespace
