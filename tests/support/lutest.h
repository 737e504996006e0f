// Helpers for the basis LU tests: sparse bases, loading and factorizing with
// the caller's store cycle, and the identity P B Q = L U rebuilt from the
// factor's own arrays.
#pragma once
#include <cs.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lu/ludat.h"
#include "lu/lufac.h"

namespace lyraxtest {

// A square sparse matrix by columns: (row, value) lists.
struct SpBasis {
  int32_t m = 0;
  std::vector<std::vector<std::pair<int32_t, double>>> cols;
  int64_t nnz() const {
    int64_t s = 0;
    for (auto &c : cols) s += (int64_t)c.size();
    return s;
  }
};

inline int32_t lu_loadcolumns(ludat *lu, const SpBasis &b) {
  std::vector<int32_t> r;
  std::vector<double> v;
  for (int32_t j = 0; j < (int32_t)b.cols.size(); j++) {
    r.clear();
    v.clear();
    for (auto &e : b.cols[j]) {
      r.push_back(e.first);
      v.push_back(e.second);
    }
    int32_t st = lufac_addcolumn(lu, j, (int32_t)r.size(), v.data(), r.data());
    if (st) return st;
  }
  return 0;
}

struct LuWork {
  std::vector<int32_t> iw;
  std::vector<double> dw;
  explicit LuWork(int32_t m, int32_t n) {
    int64_t a, d;
    lufac_worksizes64(m, n, &a, &d);
    iw.assign((size_t)a, 0);
    dw.assign((size_t)d, 0.0);
  }
};

// Reset, load and factor; a rank-deficient factor is completed with unit
// columns (x = 1) when colmap is given. On 12 the store grows to the
// suggested capacity and the cycle starts again. The last status.
inline int32_t lu_factorcycle(ludat *lu, const SpBasis &b, int32_t *attempts = nullptr,
                              std::vector<int32_t> *colmap = nullptr) {
  LuWork w(lu->nrow, lu->ncol);
  int32_t st = 0, k = 0;
  if (colmap) colmap->assign(lu->ncol, lu->ncol);
  for (; k < 40; k++) {
    lufac_reset(lu);
    st = lu_loadcolumns(lu, b);
    if (!st) st = lufac_factor(lu, (int64_t)w.iw.size(), w.iw.data(), (int64_t)w.dw.size(), w.dw.data());
    if (!st && colmap && lu->rank < lu->nrow) st = lufac_finalize(lu, colmap->data(), 1.0);
    if (st != LU_NOSTORE) break;
    int32_t cap;
    ludat_getsuggestedcapacity(lu, &cap);
    if (ludat_resize(__FILE__, __LINE__, lu, cap)) return LU_NOMEMORY;
  }
  if (attempts) *attempts = k + 1;
  return st;
}

// Max norms of P B Q - L U and of |L| |U| for a complete factor (state 3),
// from the factor's arrays: L columns in pivot order (multipliers stored
// negated), U rows with their pivots, and the positions of rows in lorder.
struct LuIdentity {
  double resid = 0.0;
  double scale = 0.0;
};

inline LuIdentity lu_identity(const ludat *lu, const SpBasis &b) {
  const int32_t m = lu->nrow;
  LuIdentity out;
  std::vector<int32_t> pos(m);
  // The U order chain gives the pivot positions.
  int32_t r = lu->upermfirst;
  for (int32_t k = 0; k < m; k++) {
    pos[r] = k;
    r = lu->upermf[r];
  }
  // U by columns in position space: column pos(invq[j]) gets (pos(row), value).
  std::vector<std::vector<std::pair<int32_t, double>>> ucols(m);
  for (int32_t i = 0; i < m; i++) {
    int32_t pi = pos[i];
    ucols[pi].push_back({pi, lu->udiag[i]});
    for (int32_t p = lu->ufirr[i]; p < lu->ufirr[i] + lu->uuser[i]; p++)
      ucols[pos[lu->invq[lu->subj[p]]]].push_back({pi, lu->uvalr[p]});
  }
  // L columns in position space: unit diagonal, entries -v.
  std::vector<std::vector<std::pair<int32_t, double>>> lcols(m);
  for (int32_t i = 0; i < m; i++) {
    lcols[pos[i]].push_back({pos[i], 1.0});
    for (int32_t p = lu->lcolbeg[i]; p < lu->lcolbeg[i] + lu->lcollen[i]; p++)
      lcols[pos[i]].push_back({pos[lu->subi[p]], -lu->uvalc[p]});
  }
  std::vector<double> acc(m, 0.0), aabs(m, 0.0);
  std::vector<int32_t> touched;
  std::vector<char> seen(m, 0);
  for (int32_t j = 0; j < m; j++) {
    const int32_t c = pos[lu->invq[j]];
    touched.clear();
    for (auto &u : ucols[c]) {
      for (auto &l : lcols[u.first]) {
        acc[l.first] += l.second * u.second;
        aabs[l.first] += std::fabs(l.second * u.second);
        if (!seen[l.first]) {
          seen[l.first] = 1;
          touched.push_back(l.first);
        }
      }
    }
    for (auto &e : b.cols[j]) {
      int32_t pr = pos[e.first];
      acc[pr] -= e.second;
      if (!seen[pr]) {
        seen[pr] = 1;
        touched.push_back(pr);
      }
    }
    for (int32_t t : touched) {
      out.resid = std::max(out.resid, std::fabs(acc[t]));
      out.scale = std::max(out.scale, aabs[t]);
      acc[t] = aabs[t] = 0.0;
      seen[t] = 0;
    }
  }
  return out;
}

// Random sparse bases of the test families.
enum class BasisKind { Random, Triangular, Nucleus };

inline SpBasis lu_randombasis(std::mt19937 &rng, int32_t m, BasisKind kind, double slackshare, bool badscale) {
  SpBasis b;
  b.m = m;
  b.cols.assign(m, {});
  std::vector<int32_t> perm(m), cperm(m);
  for (int32_t i = 0; i < m; i++) perm[i] = cperm[i] = i;
  std::shuffle(perm.begin(), perm.end(), rng);
  std::shuffle(cperm.begin(), cperm.end(), rng);
  std::uniform_real_distribution<double> u(-1.0, 1.0), share(0.0, 1.0), expo(-6.0, 6.0);
  std::uniform_int_distribution<int32_t> cnt(1, 8);
  const int32_t nuc = std::min<int32_t>(m, 30);
  for (int32_t k = 0; k < m; k++) {
    auto &col = b.cols[cperm[k]];
    const int32_t piv = perm[k];
    if (share(rng) < slackshare) {
      col.push_back({piv, -1.0});
      continue;
    }
    std::vector<int32_t> rows = {piv};
    if (kind == BasisKind::Nucleus && k < nuc) {
      for (int32_t t = 0; t < nuc; t++)
        if (t != k) rows.push_back(perm[t]);
    } else {
      int32_t c = cnt(rng) - 1;
      std::uniform_int_distribution<int32_t> pick(kind == BasisKind::Triangular ? k : 0, m - 1);
      for (int32_t t = 0; t < c; t++) rows.push_back(perm[pick(rng)]);
    }
    std::sort(rows.begin() + 1, rows.end());
    rows.erase(std::unique(rows.begin() + 1, rows.end()), rows.end());
    rows.erase(std::remove(rows.begin() + 1, rows.end(), piv), rows.end());
    const double sc = badscale ? std::pow(10.0, expo(rng)) : 1.0;
    for (size_t t = 0; t < rows.size(); t++) {
      double v = u(rng);
      if (t == 0) v += v < 0 ? -1.0 : 1.0;
      col.push_back({rows[t], v * sc});
    }
    std::shuffle(col.begin(), col.end(), rng);
  }
  return b;
}

// The basis with column j replaced by x times the unit column of colmap[j].
inline SpBasis lu_completed(const SpBasis &b, const std::vector<int32_t> &colmap, double x) {
  SpBasis c = b;
  for (int32_t j = 0; j < (int32_t)c.cols.size(); j++)
    if (colmap[j] < (int32_t)c.cols.size()) c.cols[j] = {{colmap[j], x}};
  return c;
}

using SpColumns = std::vector<std::vector<std::pair<int32_t, double>>>;

// The rows of an m-row matrix given by columns, as (column, value) lists.
inline SpColumns lu_transpose(int32_t m, const SpColumns &cols) {
  SpColumns rows(m);
  for (int32_t j = 0; j < (int32_t)cols.size(); j++)
    for (auto &e : cols[j]) rows[e.first].push_back({j, e.second});
  return rows;
}

// n random sparse columns of m rows: 1 .. maxcnt distinct rows each, values
// of magnitude 0.5 to 1.5, of random sign when signs is set.
inline SpColumns lu_randomcols(std::mt19937 &rng, int32_t m, int32_t n, int32_t maxcnt, bool signs) {
  SpColumns a(n);
  std::uniform_int_distribution<int32_t> cnt(1, maxcnt), row(0, m - 1);
  std::uniform_real_distribution<double> v(0.5, 1.5);
  for (auto &c : a) {
    std::vector<int32_t> rows;
    for (int32_t k = cnt(rng); k > 0; k--) rows.push_back(row(rng));
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (int32_t r : rows) c.push_back({r, signs && rng() % 2 ? -v(rng) : v(rng)});
  }
  return a;
}

// A basis head of [A, -I] for an m-row A: position i holds the column that a
// maximum matching gives row i (item m + j), or the slack i of an unmatched row.
inline std::vector<int32_t> lu_matchedhead(int32_t m, const SpColumns &acols) {
  const int32_t n = (int32_t)acols.size();
  int64_t nz = 0;
  for (auto &c : acols) nz += (int64_t)c.size();
  cs_di *t = cs_di_spalloc(m, n, nz > 0 ? nz : 1, 1, 1);
  for (int32_t j = 0; j < n; j++)
    for (auto &e : acols[j]) cs_di_entry(t, e.first, j, e.second);
  cs_di *A = cs_di_compress(t);
  cs_di_spfree(t);
  cs_di_dupl(A);
  int *match = cs_di_maxtrans(A, 0);
  std::vector<int32_t> head(m);
  for (int32_t i = 0; i < m; i++) head[i] = match[i] >= 0 ? m + match[i] : i;
  cs_di_free(match);
  cs_di_spfree(A);
  return head;
}

// A column-wise spmat over vectors owned here (a view: nothing to free).
struct SpCols {
  int32_t m = 0;
  std::vector<int64_t> beg, end;
  std::vector<int32_t> sub;
  std::vector<double> val;
  spmat a{};
  SpCols(sysenv *sys, int32_t rows, const std::vector<std::vector<std::pair<int32_t, double>>> &cols) : m(rows) {
    for (auto &c : cols) {
      beg.push_back((int64_t)sub.size());
      for (auto &e : c) {
        sub.push_back(e.first);
        val.push_back(e.second);
      }
      end.push_back((int64_t)sub.size());
    }
    if (sub.empty()) {
      sub.push_back(0);
      val.push_back(0.0);
    }
    a.sys = sys;
    a.maxnvec = a.nvec = (int32_t)cols.size();
    a.maxvlen = a.vlen = rows;
    a.nzalloc = a.maxsze = a.ffree = (int64_t)sub.size();
    a.borrowed = 1;
    a.beg = beg.data();
    a.end = end.data();
    a.sub = sub.data();
    a.val = val.data();
  }
  SpCols(const SpCols &) = delete;
  spmat *get() { return &a; }
};

}  // namespace lyraxtest
