// Removal of constraints, variables and cones through the public interface,
// checked against an independent model of the task kept in the test: bounds,
// objective, A dense, the quadratic terms, cones, names, types and the stored
// solutions. Plus the error table, the cone rules, the quadratic blocks of
// constraints beyond their first sizing, and out-of-memory behaviour.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lyrax.h"
#include "lyrax/lyraxdat.h"
#include "lyrax/lyraxsol.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

// Stands in the model for a missing bound side. compare tests bounds with exact equality, so the
// task has to hand back precisely plus or minus 1e30 for such a side.
constexpr double kInf = 1e30;
using QMap = std::map<std::pair<int, int>, double>;

// The test's own record of a task.
struct Model {
  // The order of mem matters: forbidden judges a member by its position, and compare requires the
  // task to return the members in the same order.
  struct Cone {
    int type;
    double par;
    std::vector<int> mem;
    std::string name;
  };
  // While def is false the vectors stay empty, and the append and remove methods skip them. snx
  // and skn are filled only for the interior solution, so for the basic one they stay empty even
  // when def is true.
  struct Sol {
    bool def = false;
    std::vector<int> skc, skx, skn;
    std::vector<double> xc, xx, y, slc, suc, slx, sux, snx;
  };
  int m = 0, n = 0;
  std::vector<int> bkc, bkx, vt;
  std::vector<double> blc, buc, blx, bux, c;
  std::vector<std::vector<double>> a;  // m rows of n
  // Keys are (row, column) with row >= column, so a term has one key only. Code that adds terms
  // must order the pair first, as randq in build does.
  QMap qo;
  std::vector<QMap> qc;
  std::vector<Cone> cones;
  std::vector<std::string> cname, vname;
  Sol sol[2];  // interior and basic
  // Matrix variables: orders, names, the matrix index of each newest barA_ij
  // and barC_j (one-term sums of weight 1), and the interior solution's barx.
  std::vector<int> bdim;
  std::vector<std::string> bname;
  // Keyed by (constraint, matrix variable). The value is the index that appendsparsesymmat
  // returned for the coefficient matrix, so the model follows which matrix sits where and not its
  // entries.
  std::map<std::pair<int, int>, int64_t> bara;
  std::map<int, int64_t> barc;
  // Holds one packed block per matrix variable, but only while sol[0].def is true; compare reads
  // it under the same condition.
  std::vector<std::vector<double>> barx;

  // A symmetric matrix of order d is stored as its d(d+1)/2 triangle values, so order 3 adds a
  // block of 6 zeros. With the interior solution undefined no block is added.
  void appendbarvars(const std::vector<int> &dims) {
    for (int d : dims) {
      bdim.push_back(d);
      bname.emplace_back();
      if (sol[0].def) barx.emplace_back(d * (d + 1) / 2, 0.0);
    }
  }
  // newidx maps each old index to its new one, or to -1 if removed. Removing 0 of three gives {-1,
  // 0, 1}, so a barA entry at (1, 1) moves to (1, 0). The maps are rebuilt because map keys can't
  // be changed in place. The locals a and c hide the members of the same name here.
  void removebarvars(const std::vector<int> &sub) {
    const int nb = (int)bdim.size();
    std::vector<bool> gone(nb, false);
    for (int j : sub) gone[j] = true;
    std::vector<int> newidx(nb, -1);
    for (int j = 0, t = 0; j < nb; j++)
      if (!gone[j]) newidx[j] = t++;
    keep(bdim, gone), keep(bname, gone);
    if (sol[0].def) keep(barx, gone);
    std::map<std::pair<int, int>, int64_t> a;
    for (auto &[ij, v] : bara)
      if (newidx[ij.second] >= 0) a[{ij.first, newidx[ij.second]}] = v;
    bara.swap(a);
    std::map<int, int64_t> c;
    for (auto &[j, v] : barc)
      if (newidx[j] >= 0) c[newidx[j]] = v;
    barc.swap(c);
  }

  // New constraints are free, with both sides infinite, an all-zero row of the current width n and
  // no quadratic terms. A defined solution grows with zeros too, but the new status key differs:
  // basic in the basic solution, unknown in the interior one.
  void appendcons(int k) {
    for (int t = 0; t < k; t++) {
      bkc.push_back(LRX_BK_FR), blc.push_back(-kInf), buc.push_back(kInf);
      a.emplace_back(n, 0.0);
      qc.emplace_back();
      cname.emplace_back();
      for (int w = 0; w < 2; w++) {
        Sol &s = sol[w];
        if (!s.def) continue;
        s.skc.push_back(w == LRX_SOL_BAS ? LRX_SK_BAS : LRX_SK_UNK);
        s.xc.push_back(0), s.y.push_back(0), s.slc.push_back(0), s.suc.push_back(0);
      }
    }
    m += k;
  }
  // New variables are fixed at zero, unlike new constraints, which are free. Each existing row of
  // a gets one more zero so that rows stay n wide whichever of the two append calls comes first.
  // Only the interior solution has snx to extend.
  void appendvars(int k) {
    for (int t = 0; t < k; t++) {
      bkx.push_back(LRX_BK_FX), blx.push_back(0), bux.push_back(0), c.push_back(0), vt.push_back(0);
      for (auto &row : a) row.push_back(0.0);
      vname.emplace_back();
      for (int w = 0; w < 2; w++) {
        Sol &s = sol[w];
        if (!s.def) continue;
        s.skx.push_back(LRX_SK_FIX);
        s.xx.push_back(0), s.slx.push_back(0), s.sux.push_back(0);
        if (w == LRX_SOL_ITR) s.snx.push_back(0);
      }
    }
    n += k;
  }

  // Drops the flagged elements and keeps the others in their order, which is what makes the newidx
  // tables of the callers match the compacted vectors. gone must be at least as long as v.
  template <typename T>
  static void keep(std::vector<T> &v, const std::vector<bool> &gone) {
    std::vector<T> out;
    for (size_t i = 0; i < v.size(); i++)
      if (!gone[i]) out.push_back(v[i]);
    v.swap(out);
  }

  // sub may come in any order, because it is first turned into flags. Rows, bounds, names,
  // quadratic terms and solution items are compacted by the same flags, so they stay aligned by
  // constraint index.
  void removecons(const std::vector<int> &sub) {
    std::vector<bool> gone(m, false);
    for (int i : sub) gone[i] = true;
    keep(bkc, gone), keep(blc, gone), keep(buc, gone), keep(a, gone), keep(qc, gone), keep(cname, gone);
    for (Sol &s : sol)
      if (s.def) keep(s.skc, gone), keep(s.xc, gone), keep(s.y, gone), keep(s.slc, gone), keep(s.suc, gone);
    // Sized and looped by the old count, so m may only be updated after this table has been built
    // and used. Removing 1 of three constraints gives {0, -1, 1}.
    std::vector<int> newidx(m, -1);
    for (int i = 0, t = 0; i < m; i++)
      if (!gone[i]) newidx[i] = t++;
    std::map<std::pair<int, int>, int64_t> out;
    for (auto &[ij, v] : bara)
      if (newidx[ij.first] >= 0) out[{newidx[ij.first], ij.second}] = v;
    bara.swap(out);
    m = (int)bkc.size();
  }

  // Besides compacting the per-variable vectors, this has to renumber the places that store
  // variable indices as data: the quadratic terms and the cone members.
  void removevars(const std::vector<int> &sub) {
    std::vector<bool> gone(n, false);
    for (int j : sub) gone[j] = true;
    std::vector<int> newidx(n, -1);
    for (int j = 0, t = 0; j < n; j++)
      if (!gone[j]) newidx[j] = t++;
    keep(bkx, gone), keep(blx, gone), keep(bux, gone), keep(c, gone), keep(vt, gone), keep(vname, gone);
    for (auto &row : a) keep(row, gone);
    // A term goes when either of its variables goes. Removing {0, 3} of five variables gives
    // newidx {-1, 0, 1, -1, 2}: the term (1, 1) becomes (0, 0), while (4, 3) and (2, 0) vanish.
    // Survivors keep their relative order, so a key with row >= column still has it afterwards.
    auto renum = [&](QMap &q) {
      QMap out;
      for (auto &[ij, v] : q)
        if (newidx[ij.first] >= 0 && newidx[ij.second] >= 0) out[{newidx[ij.first], newidx[ij.second]}] = v;
      q.swap(out);
    };
    renum(qo);
    for (QMap &q : qc) renum(q);
    // Members keep their order within the cone. A cone that loses its last member stays in the
    // list as an empty cone, so later cone indices don't shift.
    for (Cone &k : cones) {
      std::vector<int> mem;
      for (int v : k.mem)
        if (newidx[v] >= 0) mem.push_back(newidx[v]);
      k.mem = mem;
    }
    for (Sol &s : sol)
      if (s.def) {
        keep(s.skx, gone), keep(s.xx, gone), keep(s.slx, gone), keep(s.sux, gone);
        if (!s.snx.empty()) keep(s.snx, gone);
      }
    // Must come last, since the flags, newidx and their loops use the old n.
    n = (int)bkx.size();
  }

  // Later cones move down to close the gaps. The cone status keys exist only in the interior
  // solution, so only sol[0] has to follow.
  void removecones(const std::vector<int> &sub) {
    std::vector<bool> gone(cones.size(), false);
    for (int k : sub) gone[k] = true;
    keep(cones, gone);
    if (sol[0].def) keep(sol[0].skn, gone);
  }

  // Whether removing variable j leaves its cone invalid.
  bool forbidden(int j) const {
    // Cones don't share variables, so the first one that contains j decides. A variable in no cone
    // falls through to false.
    for (const Cone &k : cones) {
      auto it = std::find(k.mem.begin(), k.mem.end(), j);
      if (it == k.mem.end()) continue;
      long pos = it - k.mem.begin();
      // The first member of a quadratic cone and the first two of a rotated one must stay; the
      // exponential and power types refuse the loss of any member. Judging each variable alone is
      // enough for a whole subset: with members {4, 1, 3} in a quadratic cone, 1 and 3 may go
      // together, because 4 still holds position 0.
      switch (k.type) {
        case LRX_CT_ZERO: return false;
        case LRX_CT_QUAD: return pos == 0;
        case LRX_CT_RQUAD: return pos < 2;
        default: return true;
      }
    }
    return false;
  }

  // Types are stored as 0 for continuous and 1 for integer, so counting ones gives the figure that
  // the task must report through getnumintvar.
  int numint() const { return (int)std::count(vt.begin(), vt.end(), 1); }
};

using Task = lyraxtest::TestTask;

// Compares every part of the task with the model; returns the number of
// differences found (each also reported as a test failure).
void compare(LRXtask_t t, const Model &md) {
  // Start values of -1 make a getter that writes nothing show up as a mismatch. The counts are
  // checked with ASSERT because they bound the loops below, which index into the model's vectors.
  // A failed ASSERT only leaves compare itself, so a caller that must stop has to ask HasFailure
  // or HasFatalFailure.
  int32_t m = -1, n = -1, nk = -1, ni = -1;
  ASSERT_EQ(LRX_getnumcon(t, &m), 0);
  ASSERT_EQ(LRX_getnumvar(t, &n), 0);
  ASSERT_EQ(LRX_getnumcone(t, &nk), 0);
  ASSERT_EQ(LRX_getnumintvar(t, &ni), 0);
  ASSERT_EQ(m, md.m);
  ASSERT_EQ(n, md.n);
  ASSERT_EQ(nk, (int)md.cones.size());
  EXPECT_EQ(ni, md.numint());
  char name[64];
  // One spare element here and in the buffers below keeps data() pointing at real storage even
  // when a count is 0.
  std::vector<int32_t> sub(n + 1);
  std::vector<double> val(n + 1);
  for (int i = 0; i < m; i++) {
    int32_t bk;
    double bl, bu;
    ASSERT_EQ(LRX_getconbound(t, i, &bk, &bl, &bu), 0);
    EXPECT_EQ(bk, md.bkc[i]) << "con " << i;
    EXPECT_EQ(bl, md.blc[i]) << "con " << i;
    EXPECT_EQ(bu, md.buc[i]) << "con " << i;
    ASSERT_EQ(LRX_getconname(t, i, sizeof name, name), 0);
    EXPECT_EQ(std::string(name), md.cname[i]);
    int32_t nz = 0;
    ASSERT_EQ(LRX_getarow(t, i, &nz, sub.data(), val.data()), 0);
    // The sparse row is spread into a dense one, so the order in which the task returns elements
    // doesn't matter. Adding rather than assigning means that an element returned twice gives a
    // wrong sum instead of passing unnoticed.
    std::vector<double> row(n, 0.0);
    for (int p = 0; p < nz; p++) {
      ASSERT_TRUE(sub[p] >= 0 && sub[p] < n);
      row[sub[p]] += val[p];
    }
    EXPECT_EQ(row, md.a[i]) << "row " << i;
    int32_t qn = 0, surp = 0;
    // The count is asked for first and sizes the arrays for the second call, which writes the
    // number of terms it delivered back into qn.
    ASSERT_EQ(LRX_getnumqconknz(t, i, &qn), 0);
    std::vector<int32_t> qi(qn + 1), qj(qn + 1);
    std::vector<double> qv(qn + 1);
    surp = qn;
    ASSERT_EQ(LRX_getqconk(t, i, qn, &surp, &qn, qi.data(), qj.data(), qv.data()), 0);
    QMap got;
    // Summing by key makes the comparison independent of term order, but the task has to return
    // row >= column as the model does. The values are multiples of 0.25, so exact comparison is
    // sound.
    for (int p = 0; p < qn; p++) got[{qi[p], qj[p]}] += qv[p];
    EXPECT_EQ(got, md.qc[i]) << "Q of con " << i;
  }
  for (int j = 0; j < n; j++) {
    int32_t bk, ty;
    double bl, bu, cj;
    ASSERT_EQ(LRX_getvarbound(t, j, &bk, &bl, &bu), 0);
    EXPECT_EQ(bk, md.bkx[j]) << "var " << j;
    EXPECT_EQ(bl, md.blx[j]) << "var " << j;
    EXPECT_EQ(bu, md.bux[j]) << "var " << j;
    ASSERT_EQ(LRX_getcj(t, j, &cj), 0);
    EXPECT_EQ(cj, md.c[j]) << "var " << j;
    ASSERT_EQ(LRX_getvartype(t, j, &ty), 0);
    EXPECT_EQ(ty, md.vt[j]) << "var " << j;
    ASSERT_EQ(LRX_getvarname(t, j, sizeof name, name), 0);
    EXPECT_EQ(std::string(name), md.vname[j]);
  }
  {
    int32_t qn = 0;
    ASSERT_EQ(LRX_getnumqobjnz(t, &qn), 0);
    std::vector<int32_t> qi(qn + 1), qj(qn + 1);
    std::vector<double> qv(qn + 1);
    int32_t surp = qn;
    ASSERT_EQ(LRX_getqobj(t, qn, &surp, &qn, qi.data(), qj.data(), qv.data()), 0);
    QMap got;
    for (int p = 0; p < qn; p++) got[{qi[p], qj[p]}] += qv[p];
    EXPECT_EQ(got, md.qo);
  }
  for (int k = 0; k < nk; k++) {
    int32_t ct, len;
    double par;
    // Cones are disjoint, so none can have more than n members and this buffer is long enough for
    // any of them.
    std::vector<int32_t> mem(n + 1);
    ASSERT_EQ(LRX_getcone(t, k, &ct, &par, &len, mem.data()), 0);
    EXPECT_EQ(ct, md.cones[k].type) << "cone " << k;
    EXPECT_EQ(par, md.cones[k].par) << "cone " << k;
    EXPECT_EQ(std::vector<int>(mem.begin(), mem.begin() + len), md.cones[k].mem) << "cone " << k;
    ASSERT_EQ(LRX_getconename(t, k, sizeof name, name), 0);
    EXPECT_EQ(std::string(name), md.cones[k].name);
  }
  int32_t nb = -1;
  ASSERT_EQ(LRX_getnumbarvar(t, &nb), 0);
  ASSERT_EQ(nb, (int)md.bdim.size());
  // The packed blocks must follow each other without gaps, so the expected offset is the sum of
  // the earlier block lengths. For orders (3, 1, 2) the offsets are 0, 6 and 7.
  int64_t off = 0;
  for (int j = 0; j < nb; j++) {
    int32_t d = -1;
    ASSERT_EQ(LRX_getdimbarvarj(t, j, &d), 0);
    EXPECT_EQ(d, md.bdim[j]) << "barvar " << j;
    EXPECT_EQ(lyraxdat_getbarvaroffset(t, j), off) << "barvar " << j;
    off += (int64_t)d * (d + 1) / 2;
    ASSERT_EQ(LRX_getbarvarname(t, j, sizeof name, name), 0);
    EXPECT_EQ(std::string(name), md.bname[j]);
    if (md.sol[0].def) {
      // The spare element is dropped again before the comparison, so that the sizes agree.
      std::vector<double> x(md.barx[j].size() + 1);
      ASSERT_EQ(LRX_getbarxj(t, LRX_SOL_ITR, j, x.data()), 0);
      x.pop_back();
      EXPECT_EQ(x, md.barx[j]) << "barx " << j;
    }
  }
  {
    int64_t cnt = -1, num = 0;
    ASSERT_EQ(LRX_getnumbaranz(t, &cnt), 0);
    EXPECT_EQ(cnt, (int64_t)md.bara.size());
    // The sparsity call yields one packed index per nonzero barA entry, and getbaraidx turns it
    // back into (i, j) and its terms. Room for a single term is enough, as putbar writes one-term
    // sums only.
    std::vector<int64_t> idx(cnt + 1);
    ASSERT_EQ(LRX_getbarasparsity(t, cnt, &num, idx.data()), 0);
    std::map<std::pair<int, int>, int64_t> got;
    for (int64_t e = 0; e < num; e++) {
      int32_t i, j;
      int64_t n1, sub;
      double w;
      ASSERT_EQ(LRX_getbaraidx(t, idx[e], 1, &i, &j, &n1, &sub, &w), 0);
      got[{i, j}] = sub;
    }
    EXPECT_EQ(got, md.bara);
    ASSERT_EQ(LRX_getnumbarcnz(t, &cnt), 0);
    EXPECT_EQ(cnt, (int64_t)md.barc.size());
    // idx is reused, so it must be resized to the barC count, which can be larger than the barA
    // count.
    idx.assign(cnt + 1, 0);
    ASSERT_EQ(LRX_getbarcsparsity(t, cnt, &num, idx.data()), 0);
    std::map<int, int64_t> gotc;
    for (int64_t e = 0; e < num; e++) {
      int32_t j;
      int64_t n1, sub;
      double w;
      ASSERT_EQ(LRX_getbarcidx(t, idx[e], 1, &j, &n1, &sub, &w), 0);
      gotc[j] = sub;
    }
    EXPECT_EQ(gotc, md.barc);
  }
  for (int w = 0; w < 2; w++) {
    const Model::Sol &s = md.sol[w];
    int32_t def = -1;
    ASSERT_EQ(LRX_solutiondef(t, w, &def), 0);
    // Must stop here on a mismatch: an undefined solution has empty vectors in the model, so the
    // comparisons below would be meaningless.
    ASSERT_EQ(def != 0, s.def);
    if (!s.def) continue;
    std::vector<int32_t> skc(m + 1), skx(n + 1), skn(nk + 1);
    std::vector<double> xc(m + 1), xx(n + 1), y(m + 1), slc(m + 1), suc(m + 1), slx(n + 1), sux(n + 1), snx(n + 1);
    // Problem and solution statuses are not compared here, because removals lower them by rules
    // the model doesn't keep. The SolutionStatuses test covers them.
    ASSERT_EQ(LRX_getsolution(t, w, nullptr, nullptr, skc.data(), skx.data(), skn.data(), xc.data(), xx.data(),
                              y.data(), slc.data(), suc.data(), slx.data(), sux.data(), snx.data()),
              0);
    // Takes the vector by value and trims the spare element from the copy, so the result can be
    // compared whole with the model's vector.
    auto cut = [](auto v, int len) {
      v.resize(len);
      return v;
    };
    EXPECT_EQ(cut(skc, m), s.skc) << w;
    EXPECT_EQ(cut(xc, m), s.xc) << w;
    EXPECT_EQ(cut(y, m), s.y) << w;
    EXPECT_EQ(cut(slc, m), s.slc) << w;
    EXPECT_EQ(cut(suc, m), s.suc) << w;
    EXPECT_EQ(cut(skx, n), s.skx) << w;
    EXPECT_EQ(cut(xx, n), s.xx) << w;
    EXPECT_EQ(cut(slx, n), s.slx) << w;
    EXPECT_EQ(cut(sux, n), s.sux) << w;
    // The model keeps snx and the cone status keys for the interior solution only, so there is
    // nothing to compare them with in the basic one.
    if (w == LRX_SOL_ITR) {
      EXPECT_EQ(cut(snx, n), s.snx);
      EXPECT_EQ(cut(skn, nk), s.skn);
    }
  }
}

// A new one-entry matrix of the order of matrix variable j becomes barA_ij
// (barC_j for i < 0).
void putbar(LRXtask_t t, Model &md, int i, int j) {
  // The single entry sits in the bottom left corner, (order - 1, 0), which is in the lower
  // triangle for each order. For i = 2 and a matrix variable j = 1 of order 3 it is 3.5 at (2, 0).
  // compare looks at the matrix index and not at this value.
  const int32_t k = md.bdim[j] - 1, l = 0;
  const double v = 1.0 + i + 0.5 * j;
  int64_t idx = -1;
  ASSERT_EQ(LRX_appendsparsesymmat(t, md.bdim[j], 1, &k, &l, &v, &idx), 0);
  const double w = 1.0;
  if (i >= 0) {
    ASSERT_EQ(LRX_putbaraij(t, i, j, 1, &idx, &w), 0);
    // Each call appends a new matrix, so a second put at the same place must replace the old index
    // in both the task and the model.
    md.bara[{i, j}] = idx;
  } else {
    ASSERT_EQ(LRX_putbarcj(t, j, 1, &idx, &w), 0);
    md.barc[j] = idx;
  }
}

// A random task with every kind of data, built in both the task and the model.
void build(LRXtask_t t, Model &md, std::mt19937 &rng, int m, int n) {
  // All choices come from the caller's generator, so within one build of the test the same seed
  // gives the same task. Another standard library may draw other numbers from the same seed, so
  // tests shouldn't rely on particular random contents.
  auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  ASSERT_EQ(LRX_appendcons(t, m), 0);
  ASSERT_EQ(LRX_appendvars(t, n), 0);
  md.appendcons(m);
  md.appendvars(n);
  auto bound = [&](int &bk, double &bl, double &bu) {
    bk = uni(0, 4);
    // The lower value is at most 0 and the upper at least 1, so a ranged bound can't cross. With l
    // = -3 and u = 2, a LO key gives [-3, 1e30], an FX key gives [-3, -3] and the default, a
    // range, gives [-3, 2].
    double l = uni(-5, 0), u = uni(1, 5);
    switch (bk) {
      case LRX_BK_LO: bl = l, bu = kInf; break;
      case LRX_BK_UP: bl = -kInf, bu = u; break;
      case LRX_BK_FX: bl = bu = l; break;
      case LRX_BK_FR: bl = -kInf, bu = kInf; break;
      default: bl = l, bu = u;
    }
  };
  for (int i = 0; i < m; i++) {
    bound(md.bkc[i], md.blc[i], md.buc[i]);
    ASSERT_EQ(LRX_putconbound(t, i, md.bkc[i], md.blc[i], md.buc[i]), 0);
    md.cname[i] = "c" + std::to_string(i);
    ASSERT_EQ(LRX_putconname(t, i, md.cname[i].c_str()), 0);
  }
  for (int j = 0; j < n; j++) {
    bound(md.bkx[j], md.blx[j], md.bux[j]);
    ASSERT_EQ(LRX_putvarbound(t, j, md.bkx[j], md.blx[j], md.bux[j]), 0);
    md.c[j] = uni(-9, 9) * 0.5;
    ASSERT_EQ(LRX_putcj(t, j, md.c[j]), 0);
    md.vt[j] = uni(0, 1);
    ASSERT_EQ(LRX_putvartype(t, j, md.vt[j]), 0);
    md.vname[j] = "x" + std::to_string(j);
    ASSERT_EQ(LRX_putvarname(t, j, md.vname[j].c_str()), 0);
  }
  // A: whole rows for the first half, single elements (pending changes) after.
  for (int i = 0; i < m; i++) {
    std::vector<int32_t> sub;
    std::vector<double> val;
    for (int j = 0; j < n; j++)
      if (uni(0, 9) < 3) {
        // The value is a whole number from 1 to 9 with either sign, never zero, so each element
        // drawn is a real nonzero and is stored exactly.
        md.a[i][j] = uni(1, 9) * (uni(0, 1) ? 1.0 : -1.0);
        sub.push_back(j);
        val.push_back(md.a[i][j]);
      }
    // With m = 8, rows 0 to 3 are put whole and rows 4 to 7 element by element, so a removal meets
    // both forms of A. A row with no elements drawn is put with a count of 0.
    if (i < m / 2) {
      ASSERT_EQ(LRX_putarow(t, i, (int32_t)sub.size(), sub.data(), val.data()), 0);
    } else {
      for (size_t p = 0; p < sub.size(); p++) ASSERT_EQ(LRX_putaij(t, i, sub[p], val[p]), 0);
    }
  }
  // Ordering the pair by max and min keeps keys in the lower triangle. Drawing the same pair twice
  // overwrites the first value, so q gains at most count terms.
  auto randq = [&](QMap &q, int count) {
    for (int t2 = 0; t2 < count; t2++) {
      int i = uni(0, md.n - 1), j = uni(0, md.n - 1);
      q[{std::max(i, j), std::min(i, j)}] = uni(1, 9) * 0.25;
    }
  };
  // A negative k means the objective, otherwise k is the constraint. The map has no duplicate
  // keys, so the arrays don't either.
  auto putq = [&](int k, const QMap &q) {
    std::vector<int32_t> qi, qj;
    std::vector<double> qv;
    for (auto &[ij, v] : q) qi.push_back(ij.first), qj.push_back(ij.second), qv.push_back(v);
    int32_t cnt = (int32_t)qi.size();
    return k < 0 ? LRX_putqobj(t, cnt, qi.data(), qj.data(), qv.data())
                 : LRX_putqconk(t, k, cnt, qi.data(), qj.data(), qv.data());
  };
  randq(md.qo, n);
  ASSERT_EQ(putq(-1, md.qo), 0);
  for (int i = 0; i < m; i++)
    if (uni(0, 1)) {
      randq(md.qc[i], uni(1, 4));
      ASSERT_EQ(putq(i, md.qc[i]), 0);
    }
  // Cones on disjoint, shuffled variables.
  std::vector<int> vars(n);
  // Each cone takes the next slice of one shuffled list, so cones can't overlap and their members
  // are seldom in ascending order. That separates a member's position from its variable index.
  for (int j = 0; j < n; j++) vars[j] = j;
  std::shuffle(vars.begin(), vars.end(), rng);
  const int types[] = {LRX_CT_QUAD, LRX_CT_RQUAD, LRX_CT_ZERO, LRX_CT_PEXP, LRX_CT_QUAD, LRX_CT_PPOW, LRX_CT_ZERO};
  size_t at = 0;
  for (int ty : types) {
    int len = ty == LRX_CT_PEXP ? 3 : ty == LRX_CT_RQUAD ? uni(2, 4) : uni(1, 3);
    // Stops at the first cone that doesn't fit, so the number of cones depends on n and on the
    // lengths drawn.
    if (at + len > vars.size()) break;
    Model::Cone k{ty, ty == LRX_CT_PPOW ? 0.25 : 0.0, std::vector<int>(vars.begin() + at, vars.begin() + at + len),
                  "k" + std::to_string(md.cones.size())};
    at += len;
    ASSERT_EQ(LRX_appendcone(t, k.type, k.par, (int32_t)k.mem.size(), k.mem.data()), 0);
    // The new cone's index is the model's cone count before the push, so the name has to be put
    // before push_back.
    ASSERT_EQ(LRX_putconename(t, (int32_t)md.cones.size(), k.name.c_str()), 0);
    md.cones.push_back(k);
  }
  // Matrix variables with barA and barC coefficients.
  std::vector<int> dims;
  for (int j = 0; j < 4; j++) dims.push_back(uni(1, 3));
  ASSERT_EQ(LRX_appendbarvars(t, (int32_t)dims.size(), dims.data()), 0);
  md.appendbarvars(dims);
  for (size_t j = 0; j < dims.size(); j++) {
    md.bname[j] = "b" + std::to_string(j);
    ASSERT_EQ(LRX_putbarvarname(t, (int32_t)j, md.bname[j].c_str()), 0);
  }
  // The wrapper is needed because a failed ASSERT inside putbar returns only from putbar; without
  // it, build would go on with task and model out of step.
  for (int i = 0; i < m; i++)
    for (int j = 0; j < (int)dims.size(); j++)
      if (uni(0, 9) < 4) ASSERT_NO_FATAL_FAILURE(putbar(t, md, i, j));
  for (int j = 0; j < (int)dims.size(); j++)
    if (uni(0, 1)) ASSERT_NO_FATAL_FAILURE(putbar(t, md, -1, j));
  // Two defined solutions with distinct values everywhere.
  for (int w = 0; w < 2; w++) {
    Model::Sol &s = md.sol[w];
    s.def = true;
    s.skc.resize(m), s.xc.resize(m), s.y.resize(m), s.slc.resize(m), s.suc.resize(m);
    s.skx.resize(n), s.xx.resize(n), s.slx.resize(n), s.sux.resize(n);
    // Only the interior solution gets snx and cone status keys. For the basic one skn stays empty,
    // and null is passed for snx further down.
    if (w == LRX_SOL_ITR) s.snx.resize(n), s.skn.resize(md.cones.size());
    for (int i = 0; i < m; i++) {
      s.skc[i] = uni(0, 5);
      // The fraction tells which array a value belongs to and the whole part tells its index, so
      // an item moved wrongly is visible in the failure output. y[3] is 3.2 and suc[3] is 3.4; the
      // 100 * w term also keeps xc apart between the two solutions.
      s.xc[i] = 100 * w + i + 0.1, s.y[i] = i + 0.2, s.slc[i] = i + 0.3, s.suc[i] = i + 0.4;
    }
    for (int j = 0; j < n; j++) {
      s.skx[j] = uni(0, 5);
      s.xx[j] = 100 * w + j + 0.5, s.slx[j] = j + 0.6, s.sux[j] = j + 0.7;
      if (w == LRX_SOL_ITR) s.snx[j] = j + 0.8;
    }
    for (auto &k : s.skn) k = uni(0, 5);
    ASSERT_EQ(LRX_putsolution(t, w, s.skc.data(), s.skx.data(), s.skn.data(), s.xc.data(), s.xx.data(), s.y.data(),
                              s.slc.data(), s.suc.data(), s.slx.data(), s.sux.data(),
                              w == LRX_SOL_ITR ? s.snx.data() : nullptr),
              0);
  }
  md.barx.clear();
  for (size_t j = 0; j < md.bdim.size(); j++) {
    const int d = md.bdim[j];
    std::vector<double> x(d * (d + 1) / 2);
    // Blocks have at most 6 values, so steps of 10 keep the variables apart: matrix variable 2 of
    // order 3 gets 1020 to 1025.
    for (size_t e = 0; e < x.size(); e++) x[e] = 1000 + 10 * j + e;
    ASSERT_EQ(LRX_putbarxj(t, LRX_SOL_ITR, (int32_t)j, x.data()), 0);
    md.barx.push_back(x);
  }
}

// Returns between 1 and min(n, maxsize) distinct indices. n must be at least 1, since the
// distribution's range would otherwise be reversed; the callers check for emptiness first.
std::vector<int> randomsubset(std::mt19937 &rng, int n, int maxsize) {
  std::vector<int> all(n);
  for (int i = 0; i < n; i++) all[i] = i;
  std::shuffle(all.begin(), all.end(), rng);
  int k = std::uniform_int_distribution<int>(1, std::min(n, maxsize))(rng);
  return std::vector<int>(all.begin(), all.begin() + k);  // unsorted on purpose
}

// Random removals, appends and puts on a random task, compared with the model
// after every step.
TEST(LyraxRemove, RandomAgainstModel) {
  for (unsigned seed = 1; seed <= 12; seed++) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Task t;
    Model md;
    build(t, md, rng, 8, 16);
    // The ASSERTs in build return only from build, so the test has to stop itself before it works
    // on a half-built task.
    if (HasFatalFailure()) return;
    compare(t, md);
    // Stops at the first difference, because after one the task and the model would disagree in
    // later steps as well and bury the cause.
    for (int step = 0; step < 40 && !HasFailure(); step++) {
      SCOPED_TRACE(testing::Message() << "step " << step);
      // An operation whose guard fails, such as removing from an empty list, does nothing in that
      // step; the comparison still runs.
      int op = uni(0, 10);
      if (op == 0 && md.m > 0) {
        // One time in four the last constraint alone is removed, the case where nothing has to
        // move down. The variables and cones below get the same treatment.
        std::vector<int> sub = uni(0, 3) == 0 ? std::vector<int>{md.m - 1} : randomsubset(rng, md.m, 3);
        ASSERT_EQ(LRX_removecons(t, (int32_t)sub.size(), sub.data()), 0);
        md.removecons(sub);
      } else if (op == 1 && md.n > 0) {
        std::vector<int> sub = uni(0, 3) == 0 ? std::vector<int>{md.n - 1} : randomsubset(rng, md.n, 4);
        // Asked before the call, while the model still has the old indices. One forbidden member
        // refuses the whole subset, so the model is then left alone and compare checks that the
        // task kept its other variables too.
        bool bad = std::any_of(sub.begin(), sub.end(), [&](int j) { return md.forbidden(j); });
        int32_t r = LRX_removevars(t, (int32_t)sub.size(), sub.data());
        if (bad) {
          ASSERT_EQ(r, LRX_RES_ERR_REMOVE_CONE_VARIABLE);
        } else {
          ASSERT_EQ(r, 0);
          md.removevars(sub);
        }
      } else if (op == 2 && !md.cones.empty()) {
        std::vector<int> sub = uni(0, 3) == 0 ? std::vector<int>{(int)md.cones.size() - 1}
                                              : randomsubset(rng, (int)md.cones.size(), 2);
        ASSERT_EQ(LRX_removecones(t, (int32_t)sub.size(), sub.data()), 0);
        md.removecones(sub);
      } else if (op == 3) {
        int k = uni(1, 2);
        ASSERT_EQ(LRX_appendcons(t, k), 0);
        md.appendcons(k);
      } else if (op == 4) {
        int k = uni(1, 2);
        ASSERT_EQ(LRX_appendvars(t, k), 0);
        md.appendvars(k);
      } else if (op == 5 && md.m > 0 && md.n > 0) {
        int i = uni(0, md.m - 1), j = uni(0, md.n - 1);
        double v = uni(1, 5);
        ASSERT_EQ(LRX_putaij(t, i, j, v), 0);
        md.a[i][j] = v;
      } else if (op == 6 && md.m > 0 && md.n > 0) {
        int k = uni(0, md.m - 1);
        // j is drawn up to i, so the term is already in the lower triangle, as the model's keys
        // require.
        int i = uni(0, md.n - 1), j = uni(0, i);
        int32_t qi = i, qj = j;
        double v = 1.5;
        ASSERT_EQ(LRX_putqconk(t, k, 1, &qi, &qj, &v), 0);
        // putqconk replaces the whole quadratic part of a constraint, so the model's map is
        // assigned anew and not extended.
        md.qc[k] = QMap{{{i, j}, v}};
      } else if (op == 8 && !md.bdim.empty()) {
        std::vector<int> sub = randomsubset(rng, (int)md.bdim.size(), 2);
        ASSERT_EQ(LRX_removebarvars(t, (int32_t)sub.size(), sub.data()), 0);
        md.removebarvars(sub);
      } else if (op == 9) {
        std::vector<int> dims{uni(1, 3)};
        ASSERT_EQ(LRX_appendbarvars(t, 1, dims.data()), 0);
        md.appendbarvars(dims);
      } else if (op == 10 && !md.bdim.empty()) {
        // Row -1 selects the objective coefficient. With no constraints left the range is just -1,
        // so this step needs no check on md.m.
        ASSERT_NO_FATAL_FAILURE(putbar(t, md, uni(-1, md.m - 1), uni(0, (int)md.bdim.size() - 1)));
      } else if (op == 7 && md.n > 0) {
        int j = uni(0, md.n - 1), ty = uni(0, 1);
        ASSERT_EQ(LRX_putvartype(t, j, ty), 0);
        md.vt[j] = ty;
      }
      compare(t, md);
    }
  }
}

// The example of three constraints with keys LO, UP and RA.
TEST(LyraxRemove, MiddleConstraint) {
  Task t;
  ASSERT_EQ(LRX_appendvars(t, 2), 0);
  ASSERT_EQ(LRX_appendcons(t, 3), 0);
  ASSERT_EQ(LRX_putconbound(t, 0, LRX_BK_LO, 1, 0), 0);
  ASSERT_EQ(LRX_putconbound(t, 1, LRX_BK_UP, 0, 2), 0);
  ASSERT_EQ(LRX_putconbound(t, 2, LRX_BK_RA, 3, 4), 0);
  // This element must follow its constraint from row 2 to row 1, and the 5.0 put next must
  // disappear with row 1. After the removal (1, 1) therefore reads 7 and (1, 0) reads 0.
  ASSERT_EQ(LRX_putaij(t, 2, 1, 7.0), 0);
  ASSERT_EQ(LRX_putaij(t, 1, 0, 5.0), 0);
  for (int i = 0; i < 3; i++) ASSERT_EQ(LRX_putconname(t, i, ("r" + std::to_string(i)).c_str()), 0);
  const int32_t sub[] = {1};
  ASSERT_EQ(LRX_removecons(t, 1, sub), 0);
  int32_t m, bk;
  double bl, bu, a;
  ASSERT_EQ(LRX_getnumcon(t, &m), 0);
  EXPECT_EQ(m, 2);
  ASSERT_EQ(LRX_getconbound(t, 0, &bk, &bl, &bu), 0);
  EXPECT_EQ(bk, LRX_BK_LO);
  EXPECT_EQ(bl, 1.0);
  ASSERT_EQ(LRX_getconbound(t, 1, &bk, &bl, &bu), 0);
  EXPECT_EQ(bk, LRX_BK_RA);
  EXPECT_EQ(bl, 3.0);
  EXPECT_EQ(bu, 4.0);
  ASSERT_EQ(LRX_getaij(t, 1, 1, &a), 0);
  EXPECT_EQ(a, 7.0);
  ASSERT_EQ(LRX_getaij(t, 1, 0, &a), 0);
  EXPECT_EQ(a, 0.0);
  char name[16];
  ASSERT_EQ(LRX_getconname(t, 1, sizeof name, name), 0);
  EXPECT_STREQ(name, "r2");
  int32_t idx = -1, found = -1;
  // The lookup by name has to follow the renumbering as well: r2 is now found at index 1, and r1
  // is no longer found.
  ASSERT_EQ(LRX_getconnameindex(t, "r2", &found, &idx), 0);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(idx, 1);
  ASSERT_EQ(LRX_getconnameindex(t, "r1", &found, &idx), 0);
  EXPECT_EQ(found, 0);
}

// Count, index and uniqueness errors, each leaving the task as it was.
TEST(LyraxRemove, ErrorTable) {
  // sub and num are separate so that a case can pass a count that doesn't match the array, as the
  // one with -3 does.
  struct Case {
    int fn;  // 0 cons, 1 vars, 2 cones
    std::vector<int32_t> sub;
    int32_t num;  // -1: sub.size()
    int32_t code;
    const char *text;
  };
  // The cases run against 3 constraints, 5 variables and 2 cones. They also fix the order of
  // checks: {0, 1, 2, 0} fails on its count of 4 before its duplicate is looked at, and {3, -1}
  // reports its first element only.
  const Case cases[] = {
      {0, {0, 1, 2, 0}, -1, LRX_RES_ERR_ARGUMENT_IS_TOO_LARGE, "The value 4 of argument 'num' is too large."},
      {0, {0, -1}, -1, LRX_RES_ERR_INDEX_ARR_IS_TOO_SMALL,
       "The index value -1 occurring in argument 'subset[1]' is too small(>=0)."},
      {0, {3, -1}, -1, LRX_RES_ERR_INDEX_ARR_IS_TOO_LARGE,
       "The index value 3 occurring in argument 'subset[0]' is too large(<3)."},
      {0, {2, 0, 2}, -1, LRX_RES_ERR_NON_UNIQUE_ARRAY, "Array 'subset' is not unique."},
      {0, {}, 0, 0, ""},
      {0, {}, -3, 0, ""},
      {1, {0, 1, 2, 3, 4, 5}, -1, LRX_RES_ERR_ARGUMENT_IS_TOO_LARGE, "The value 6 of argument 'num' is too large."},
      {1, {5}, -1, LRX_RES_ERR_INDEX_ARR_IS_TOO_LARGE,
       "The index value 5 occurring in argument 'subset[0]' is too large(<5)."},
      {1, {2, 2}, -1, LRX_RES_ERR_NON_UNIQUE_ARRAY, "Array 'subset' is not unique."},
      {1, {}, 0, 0, ""},
      {2, {1, 2}, -1, LRX_RES_ERR_CONE_INDEX, "No cone has index '2'."},
      {2, {-4}, -1, LRX_RES_ERR_CONE_INDEX, "No cone has index '-4'."},
      {2, {0, 0}, -1, LRX_RES_ERR_NON_UNIQUE_ARRAY, "Array 'subset' is not unique."},
      {2, {1, 0, 1}, -1, LRX_RES_ERR_NON_UNIQUE_ARRAY, "Array 'subset' is not unique."},
      {2, {}, 0, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "fn " << c.fn << " first " << (c.sub.empty() ? 99 : c.sub[0]));
    Task t;
    std::mt19937 rng(7);
    Model md;
    build(t, md, rng, 3, 5);
    // The random cones give way to two zero cones on variables 3 and 4.
    int32_t nk = 0;
    // The number of random cones isn't known beforehand, while the table needs exactly two so that
    // index 2 is the first invalid one.
    ASSERT_EQ(LRX_getnumcone(t, &nk), 0);
    std::vector<int32_t> all(nk);
    for (int k = 0; k < nk; k++) all[k] = k;
    ASSERT_EQ(LRX_removecones(t, nk, all.data()), 0);
    const int32_t z0[] = {3}, z1[] = {4};
    ASSERT_EQ(LRX_appendcone(t, LRX_CT_ZERO, 0, 1, z0), 0);
    ASSERT_EQ(LRX_appendcone(t, LRX_CT_ZERO, 0, 1, z1), 0);
    ASSERT_EQ(LRX_putconename(t, 0, "k0"), 0);
    ASSERT_EQ(LRX_putconename(t, 1, "k1"), 0);
    md.cones = {{LRX_CT_ZERO, 0, {3}, "k0"}, {LRX_CT_ZERO, 0, {4}, "k1"}};
    // The model has no method to append a cone, so its list and the interior status keys are set
    // by hand. Cones appended to a defined solution are expected to get status key 0.
    md.sol[0].skn.assign(2, 0);
    int32_t num = c.num == -1 ? (int32_t)c.sub.size() : c.num;
    // Empty subsets go in as a null pointer, so the cases with count 0 and -3 also show that the
    // array isn't needed when there is nothing to remove.
    const int32_t *sub = c.sub.empty() ? nullptr : c.sub.data();
    int32_t r = c.fn == 0 ? LRX_removecons(t, num, sub) : c.fn == 1 ? LRX_removevars(t, num, sub)
                                                                    : LRX_removecones(t, num, sub);
    EXPECT_EQ(r, c.code);
    if (c.code) EXPECT_EQ(t.lasttext(), c.text);
    // Run for successful empty removals as well as for errors; in both the task must be unchanged.
    compare(t, md);
  }
  // The null task must be reported ahead of the subset, which is null here too although the count
  // is 1.
  EXPECT_EQ(LRX_removecons(nullptr, 1, nullptr), LRX_RES_ERR_NULL_TASK);
  EXPECT_EQ(LRX_removevars(nullptr, 1, nullptr), LRX_RES_ERR_NULL_TASK);
  EXPECT_EQ(LRX_removecones(nullptr, 1, nullptr), LRX_RES_ERR_NULL_TASK);
}

// The cone rules of variable removal: which members may go, and the cone
// left behind.
TEST(LyraxRemove, ConeMembers) {
  struct Case {
    int type;
    double par;
    int32_t remove;  // position of the removed member
    bool allowed;
  };
  const Case cases[] = {
      {LRX_CT_QUAD, 0, 0, false},  {LRX_CT_QUAD, 0, 1, true},   {LRX_CT_QUAD, 0, 2, true},
      {LRX_CT_RQUAD, 0, 0, false}, {LRX_CT_RQUAD, 0, 1, false}, {LRX_CT_RQUAD, 0, 2, true},
      {LRX_CT_PEXP, 0, 0, false},  {LRX_CT_PEXP, 0, 2, false},  {LRX_CT_DEXP, 0, 1, false},
      {LRX_CT_PPOW, 0.3, 0, false}, {LRX_CT_PPOW, 0.3, 2, false}, {LRX_CT_DPOW, 0.7, 1, false},
      {LRX_CT_ZERO, 0, 0, true},   {LRX_CT_ZERO, 0, 2, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " position " << c.remove);
    Task t;
    ASSERT_EQ(LRX_appendvars(t, 5), 0);
    // The members are out of ascending order on purpose, so a check that used the variable index
    // in place of the position would give other results.
    const int32_t mem[] = {4, 1, 3};
    ASSERT_EQ(LRX_appendcone(t, c.type, c.par, 3, mem), 0);
    ASSERT_EQ(LRX_putconename(t, 0, "cone"), 0);
    ASSERT_EQ(LRX_putvarname(t, mem[c.remove], "v"), 0);
    // Variable 0 is in no cone and may go by itself. In the allowed cases it forces the members to
    // be renumbered; in the refused ones it must survive too, which the count of 5 shows.
    const int32_t sub[] = {0, mem[c.remove]};
    int32_t r = LRX_removevars(t, 2, sub);
    int32_t n, len, got[3];
    ASSERT_EQ(LRX_getnumvar(t, &n), 0);
    ASSERT_EQ(LRX_getcone(t, 0, nullptr, nullptr, &len, got), 0);
    if (c.allowed) {
      ASSERT_EQ(r, 0);
      EXPECT_EQ(n, 3);
      // Works out the expected cone independently. Removing position 1 removes variables 0 and 1,
      // so 2, 3 and 4 become 0, 1 and 2, and the members {4, 3} are expected as {2, 1}.
      std::vector<int32_t> newidx(5, -1);
      for (int v = 0, at = 0; v < 5; v++)
        if (v != 0 && v != mem[c.remove]) newidx[v] = at++;
      std::vector<int32_t> expect;
      for (int p = 0; p < 3; p++)
        if (p != c.remove) expect.push_back(newidx[mem[p]]);
      EXPECT_EQ(std::vector<int32_t>(got, got + len), expect);
    } else {
      EXPECT_EQ(r, LRX_RES_ERR_REMOVE_CONE_VARIABLE);
      EXPECT_EQ(t.lasttext(), std::string("If variable ") + std::to_string(mem[c.remove]) +
                                  " ('v') is removed, then cone 0 ('cone') will be invalid.");
      EXPECT_EQ(n, 5);
      EXPECT_EQ(std::vector<int32_t>(got, got + len), std::vector<int32_t>(mem, mem + 3));
    }
  }
}

// A quadratic cone loses a later member; a zero cone may lose all of them and
// the freed variables may join a new cone.
TEST(LyraxRemove, ConesShrink) {
  Task t;
  ASSERT_EQ(LRX_appendvars(t, 6), 0);
  const int32_t q[] = {0, 1, 2}, z[] = {3, 4};
  ASSERT_EQ(LRX_appendcone(t, LRX_CT_QUAD, 0, 3, q), 0);
  ASSERT_EQ(LRX_appendcone(t, LRX_CT_ZERO, 0, 2, z), 0);
  // Variables 0, 2 and 5 survive as 0, 1 and 2. The quadratic cone {0, 1, 2} becomes {0, 1}, and
  // the zero cone loses both members but remains as cone 1 with length 0.
  const int32_t sub[] = {4, 1, 3};
  ASSERT_EQ(LRX_removevars(t, 3, sub), 0);
  int32_t len, got[4];
  ASSERT_EQ(LRX_getcone(t, 0, nullptr, nullptr, &len, got), 0);
  EXPECT_EQ(std::vector<int32_t>(got, got + len), (std::vector<int32_t>{0, 1}));
  ASSERT_EQ(LRX_getcone(t, 1, nullptr, nullptr, &len, got), 0);
  EXPECT_EQ(len, 0);
  // Variable 2 (old 5) is free of any cone; 0 and 1 are still members.
  const int32_t again[] = {2};
  EXPECT_EQ(LRX_appendcone(t, LRX_CT_QUAD, 0, 1, again), 0);
  // q + 1 points at the single index 1, the old variable 2, which still belongs to the quadratic
  // cone.
  EXPECT_EQ(LRX_appendcone(t, LRX_CT_QUAD, 0, 1, q + 1), LRX_RES_ERR_CONE_OVERLAP_APPEND);
  // Removing a cone frees its members; the later cones move down.
  const int32_t k0[] = {0};
  // There are three cones now: {0, 1}, the empty one and {2}. Once the first is gone the empty one
  // is cone 0 and {2} is cone 1. The first two entries of q, variables 0 and 1, can then form a
  // new cone, while 2 is still taken.
  ASSERT_EQ(LRX_removecones(t, 1, k0), 0);
  int32_t nk;
  ASSERT_EQ(LRX_getnumcone(t, &nk), 0);
  EXPECT_EQ(nk, 2);
  ASSERT_EQ(LRX_getcone(t, 1, nullptr, nullptr, &len, got), 0);
  EXPECT_EQ(std::vector<int32_t>(got, got + len), std::vector<int32_t>{2});
  EXPECT_EQ(LRX_appendcone(t, LRX_CT_RQUAD, 0, 2, q), 0);
  EXPECT_EQ(LRX_appendcone(t, LRX_CT_QUAD, 0, 1, again), LRX_RES_ERR_CONE_OVERLAP_APPEND);
}

// Integer variables removed lower the count; the kept ones keep their types;
// the objective's quadratic terms are renumbered in a task without cones.
TEST(LyraxRemove, TypesAndObjectiveTerms) {
  Task t;
  ASSERT_EQ(LRX_appendvars(t, 5), 0);
  for (int j : {1, 3, 4}) ASSERT_EQ(LRX_putvartype(t, j, LRX_VAR_TYPE_INT), 0);
  const int32_t qi[] = {3, 4, 2, 1}, qj[] = {1, 3, 0, 1};
  const double qv[] = {1.0, 2.0, 3.0, 4.0};
  ASSERT_EQ(LRX_putqobj(t, 4, qi, qj, qv), 0);
  // Variables 1, 2 and 4 survive as 0, 1 and 2, so the types read 1, 0, 1 and the integer count
  // falls from 3 to 2.
  const int32_t sub[] = {0, 3};
  ASSERT_EQ(LRX_removevars(t, 2, sub), 0);
  int32_t ni, ty;
  ASSERT_EQ(LRX_getnumintvar(t, &ni), 0);
  EXPECT_EQ(ni, 2);
  const int32_t expect[] = {1, 0, 1};
  for (int j = 0; j < 3; j++) {
    ASSERT_EQ(LRX_getvartype(t, j, &ty), 0);
    EXPECT_EQ(ty, expect[j]) << j;
  }
  // Kept: (1,1,4) -> (0,0); others touch 0 or 3.
  double v;
  ASSERT_EQ(LRX_getqobjij(t, 0, 0, &v), 0);
  EXPECT_EQ(v, 4.0);
  int32_t nq;
  ASSERT_EQ(LRX_getnumqobjnz(t, &nq), 0);
  EXPECT_EQ(nq, 1);
  // A variable appended afterwards is continuous and not counted.
  ASSERT_EQ(LRX_appendvars(t, 2), 0);
  ASSERT_EQ(LRX_getnumintvar(t, &ni), 0);
  EXPECT_EQ(ni, 2);
  ASSERT_EQ(LRX_getvartype(t, 4, &ty), 0);
  EXPECT_EQ(ty, 0);
}

// Constraint quadratic blocks sized before the constraints grew: removal and
// truncation move and empty them correctly, and appended constraints start
// without terms.
TEST(LyraxRemove, QuadraticBlocksBeyondFirstSizing) {
  Task t;
  ASSERT_EQ(LRX_appendvars(t, 3), 0);
  ASSERT_EQ(LRX_appendcons(t, 2), 0);  // capacity 2: the blocks get 2 entries
  const int32_t i1[] = {1}, j1[] = {0};
  const double v1[] = {2.0}, v2[] = {3.0};
  ASSERT_EQ(LRX_putqconk(t, 1, 1, i1, j1, v1), 0);
  ASSERT_EQ(LRX_appendcons(t, 6), 0);  // constraints 2..7 have no block yet
  ASSERT_EQ(LRX_putqconk(t, 6, 1, i1, j1, v2), 0);
  // Uses EXPECT because ASSERT can't be used in a function that returns a value. The start value
  // of -1 makes a failed read differ from a count of 0.
  auto nz = [&](int k) {
    int32_t n = -1;
    EXPECT_EQ(LRX_getnumqconknz(t, k, &n), 0);
    return n;
  };
  // Gives the value of a constraint's only term, or 0 if it doesn't have exactly one, so one
  // comparison checks both the count and the value.
  auto qv = [&](int k) {
    int32_t n = 0, surp = 1, si, sj;
    double v = 0;
    EXPECT_EQ(LRX_getqconk(t, k, 1, &surp, &n, &si, &sj, &v), 0);
    return n == 1 ? v : 0.0;
  };
  // Constraints 1, 2, 4, 5 and 6 survive as 0 to 4. The term 2.0 thus moves to constraint 0 and
  // 3.0 to constraint 4, although 6 lay beyond the blocks of the first sizing.
  const int32_t sub[] = {0, 3, 7};
  ASSERT_EQ(LRX_removecons(t, 3, sub), 0);  // 1 -> 0, 6 -> 4
  int32_t m;
  ASSERT_EQ(LRX_getnumcon(t, &m), 0);
  ASSERT_EQ(m, 5);
  EXPECT_EQ(qv(0), 2.0);
  EXPECT_EQ(qv(4), 3.0);
  for (int k : {1, 2, 3}) EXPECT_EQ(nz(k), 0) << k;
  // The last constraint goes by truncation; a new one has no terms.
  const int32_t last[] = {4};
  ASSERT_EQ(LRX_removecons(t, 1, last), 0);
  // Four constraints are left, so the new ones are 4, 5 and 6. Index 4 held the 3.0 term until the
  // truncation and must now read as empty.
  ASSERT_EQ(LRX_appendcons(t, 3), 0);
  for (int k = 1; k < 7; k++) EXPECT_EQ(nz(k), 0) << k;
  EXPECT_EQ(qv(0), 2.0);
  // The pool compacts without the dropped terms.
  ASSERT_EQ(LRX_putmaxnumqnz(t, 1), 0);
  EXPECT_EQ(qv(0), 2.0);
  int32_t pt;
  // The type follows the live terms: quadratically constrained while constraint 0 has its term,
  // and linear once that constraint is removed.
  ASSERT_EQ(LRX_getprobtype(t, &pt), 0);
  EXPECT_EQ(pt, LRX_PROBTYPE_QCQO);
  const int32_t first[] = {0};
  ASSERT_EQ(LRX_removecons(t, 1, first), 0);
  ASSERT_EQ(LRX_getprobtype(t, &pt), 0);
  EXPECT_EQ(pt, LRX_PROBTYPE_LO);
}

// Statuses: removing constraints lowers by the freed bounds, removing
// variables by the fixed bounds, removing cones makes them unknown; values
// stay defined.
TEST(LyraxRemove, SolutionStatuses) {
  Task t;
  ASSERT_EQ(LRX_appendvars(t, 3), 0);
  ASSERT_EQ(LRX_appendcons(t, 2), 0);
  ASSERT_EQ(LRX_putconbound(t, 0, LRX_BK_LO, 0, 0), 0);
  const int32_t z[] = {2};
  ASSERT_EQ(LRX_appendcone(t, LRX_CT_ZERO, 0, 1, z), 0);
  const double xc[] = {1, 2}, xx[] = {3, 4, 5};
  // Sets values before statuses, so the statuses under test are the ones in force when the removal
  // starts.
  auto reset = [&]() {
    ASSERT_EQ(LRX_putxc(t, LRX_SOL_ITR, xc), 0);
    ASSERT_EQ(LRX_putxx(t, LRX_SOL_ITR, xx), 0);
    lyraxsol_setprosta(t, LRX_SOL_ITR, LRX_PRO_STA_PRIM_AND_DUAL_FEAS);
    lyraxsol_setsolsta(t, LRX_SOL_ITR, LRX_SOL_STA_OPTIMAL);
  };
  int32_t ps, ss, def;
  reset();
  const int32_t c0[] = {0};
  ASSERT_EQ(LRX_removecons(t, 1, c0), 0);  // a lower side goes: primal feasibility stays
  ASSERT_EQ(LRX_getprosta(t, LRX_SOL_ITR, &ps), 0);
  ASSERT_EQ(LRX_getsolsta(t, LRX_SOL_ITR, &ss), 0);
  EXPECT_EQ(ps, LRX_PRO_STA_PRIM_FEAS);
  EXPECT_EQ(ss, LRX_SOL_STA_PRIM_FEAS);
  double got[3];
  ASSERT_EQ(LRX_getxc(t, LRX_SOL_ITR, got), 0);
  EXPECT_EQ(got[0], 2.0);
  const int32_t v0[] = {0};
  // The statuses are restored so that only the effect of removevars is seen. reset isn't called,
  // because it would write xx again and the check on the shifted values relies on what the earlier
  // steps left.
  lyraxsol_setprosta(t, LRX_SOL_ITR, LRX_PRO_STA_PRIM_AND_DUAL_FEAS);
  lyraxsol_setsolsta(t, LRX_SOL_ITR, LRX_SOL_STA_OPTIMAL);
  // The variable has the default fixed bound, with a lower and an upper side. Only dual
  // feasibility remains for the problem, and the solution status becomes unknown. The values {3,
  // 4, 5} become {4, 5}.
  ASSERT_EQ(LRX_removevars(t, 1, v0), 0);
  ASSERT_EQ(LRX_getprosta(t, LRX_SOL_ITR, &ps), 0);
  ASSERT_EQ(LRX_getsolsta(t, LRX_SOL_ITR, &ss), 0);
  EXPECT_EQ(ps, LRX_PRO_STA_DUAL_FEAS);
  EXPECT_EQ(ss, LRX_SOL_STA_UNKNOWN);
  ASSERT_EQ(LRX_getxx(t, LRX_SOL_ITR, got), 0);
  EXPECT_EQ(got[0], 4.0);
  EXPECT_EQ(got[1], 5.0);
  lyraxsol_setprosta(t, LRX_SOL_ITR, LRX_PRO_STA_PRIM_AND_DUAL_FEAS);
  // v0 holds just the index 0, so it serves here as the cone index.
  ASSERT_EQ(LRX_removecones(t, 1, v0), 0);
  ASSERT_EQ(LRX_getprosta(t, LRX_SOL_ITR, &ps), 0);
  EXPECT_EQ(ps, LRX_PRO_STA_UNKNOWN);
  ASSERT_EQ(LRX_solutiondef(t, LRX_SOL_ITR, &def), 0);
  EXPECT_EQ(def, 1);
}

// Matrix variables of orders (2, 3, 1): removing the first leaves (3, 1) at
// offsets (0, 6); coefficients and solution values move with their variable,
// and a matrix variable appended afterwards starts from zero.
TEST(LyraxRemove, MatrixVariables) {
  Task t;
  ASSERT_EQ(LRX_appendcons(t, 2), 0);
  const int32_t dims[] = {2, 3, 1};
  ASSERT_EQ(LRX_appendbarvars(t, 3, dims), 0);
  ASSERT_EQ(LRX_putbarvarname(t, 1, "middle"), 0);
  int64_t m3 = -1, m2 = -1;
  const int32_t k = 0, l = 0;
  const double v = 2.0, w = 1.0;
  // A coefficient matrix must have the order of the variable it is used with, hence one of order 3
  // for variable 1 and one of order 2 for variable 0.
  ASSERT_EQ(LRX_appendsparsesymmat(t, 3, 1, &k, &l, &v, &m3), 0);
  ASSERT_EQ(LRX_appendsparsesymmat(t, 2, 1, &k, &l, &v, &m2), 0);
  ASSERT_EQ(LRX_putbaraij(t, 1, 1, 1, &m3, &w), 0);
  ASSERT_EQ(LRX_putbaraij(t, 0, 0, 1, &m2, &w), 0);
  ASSERT_EQ(LRX_putbarcj(t, 0, 1, &m2, &w), 0);
  ASSERT_EQ(LRX_putbarcj(t, 1, 1, &m3, &w), 0);
  const double x0[] = {1, 2, 3}, x1[] = {4, 5, 6, 7, 8, 9}, x2[] = {10};
  ASSERT_EQ(LRX_putbarxj(t, LRX_SOL_ITR, 0, x0), 0);
  ASSERT_EQ(LRX_putbarxj(t, LRX_SOL_ITR, 1, x1), 0);
  ASSERT_EQ(LRX_putbarxj(t, LRX_SOL_ITR, 2, x2), 0);
  // The barA entry (0, 0) and the barC entry of variable 0 go with it, leaving one of each. The
  // entry (1, 1) must then read (1, 0).
  const int32_t sub[] = {0};
  ASSERT_EQ(LRX_removebarvars(t, 1, sub), 0);
  int32_t nb, d;
  ASSERT_EQ(LRX_getnumbarvar(t, &nb), 0);
  ASSERT_EQ(nb, 2);
  ASSERT_EQ(LRX_getdimbarvarj(t, 0, &d), 0);
  EXPECT_EQ(d, 3);
  ASSERT_EQ(LRX_getdimbarvarj(t, 1, &d), 0);
  EXPECT_EQ(d, 1);
  EXPECT_EQ(lyraxdat_getbarvaroffset(t, 0), 0);
  EXPECT_EQ(lyraxdat_getbarvaroffset(t, 1), 6);
  char name[16];
  ASSERT_EQ(LRX_getbarvarname(t, 0, sizeof name, name), 0);
  EXPECT_STREQ(name, "middle");
  int64_t cnt = -1;
  ASSERT_EQ(LRX_getnumbaranz(t, &cnt), 0);
  ASSERT_EQ(cnt, 1);
  int32_t i = -1, j = -1;
  ASSERT_EQ(LRX_getbaraidxij(t, 0, &i, &j), 0);
  EXPECT_EQ(i, 1);
  EXPECT_EQ(j, 0);
  ASSERT_EQ(LRX_getnumbarcnz(t, &cnt), 0);
  EXPECT_EQ(cnt, 1);
  double got[6];
  ASSERT_EQ(LRX_getbarxj(t, LRX_SOL_ITR, 0, got), 0);
  EXPECT_EQ(std::vector<double>(got, got + 6), std::vector<double>(x1, x1 + 6));
  ASSERT_EQ(LRX_getbarxj(t, LRX_SOL_ITR, 1, got), 0);
  EXPECT_EQ(got[0], 10.0);
  const int32_t two[] = {2};
  ASSERT_EQ(LRX_appendbarvars(t, 1, two), 0);
  ASSERT_EQ(LRX_getbarxj(t, LRX_SOL_ITR, 2, got), 0);
  EXPECT_EQ(std::vector<double>(got, got + 3), std::vector<double>(3, 0.0));
  // Removing a constraint renumbers the barA rows and drops its entries.
  const int32_t c0[] = {0};
  // Constraint 0 has no barA entry left, so this first removal only moves the entry from row 1 to
  // row 0. The second takes the constraint that owns it, and the count drops to 0.
  ASSERT_EQ(LRX_removecons(t, 1, c0), 0);
  ASSERT_EQ(LRX_getbaraidxij(t, 0, &i, &j), 0);
  EXPECT_EQ(i, 0);
  ASSERT_EQ(LRX_removecons(t, 1, c0), 0);
  ASSERT_EQ(LRX_getnumbaranz(t, &cnt), 0);
  EXPECT_EQ(cnt, 0);
  // Bad indices are all reported, the last error returned.
  t.reports.clear();
  const int32_t bad[] = {-1, 3, 1};
  EXPECT_EQ(LRX_removebarvars(t, 3, bad), LRX_RES_ERR_INDEX_ARR_IS_TOO_LARGE);
  ASSERT_EQ(t.reports.size(), 2u);
  EXPECT_EQ(t.reports[0].second, "The index value -1 occurring in argument 'sub[0]' is too small(>=0).");
  EXPECT_EQ(t.reports[1].second, "The index value 3 occurring in argument 'sub[1]' is too large(<3).");
  const int32_t twice[] = {1, 1};
  EXPECT_EQ(LRX_removebarvars(t, 2, twice), LRX_RES_ERR_NON_UNIQUE_ARRAY);
  EXPECT_EQ(t.lasttext(), "Array 'sub' is not unique.");
  EXPECT_EQ(LRX_removebarvars(t, 0, nullptr), 0);
  ASSERT_EQ(LRX_getnumbarvar(t, &nb), 0);
  EXPECT_EQ(nb, 3);
  // Orders (3, 1, 2): removing the first and at once appending one of order 3
  // reuses the packed stretch the removed one left behind.
  ASSERT_EQ(LRX_removebarvars(t, 1, sub), 0);
  const int32_t three[] = {3};
  ASSERT_EQ(LRX_appendbarvars(t, 1, three), 0);
  ASSERT_EQ(LRX_getbarxj(t, LRX_SOL_ITR, 2, got), 0);
  EXPECT_EQ(std::vector<double>(got, got + 6), std::vector<double>(6, 0.0));
  ASSERT_EQ(LRX_getbarxj(t, LRX_SOL_ITR, 0, got), 0);
  EXPECT_EQ(got[0], 10.0);
}

// With the bound warning threshold at 0 and a response function that turns
// warnings into failures, removing variables still completes and warns of
// nothing.
TEST(LyraxRemove, NoWarningsFromTruncation) {
  LRXenv_t env = nullptr;
  LRXtask_t task = nullptr;
  ASSERT_EQ(LRX_makeenv(&env, nullptr), 0);
  ASSERT_EQ(LRX_maketask(env, 0, 0, &task), 0);
  int warnings = 0;
  LRX_putresponsefunc(
      task,
      [](void *h, LRXrescodee code, const char *) -> LRXrescodee {
        if (code > 0 && code < 1000) ++*static_cast<int *>(h);
        return code;
      },
      &warnings);
  ASSERT_EQ(LRX_appendvars(task, 4), 0);
  ASSERT_EQ(LRX_appendcons(task, 3), 0);
  ASSERT_EQ(LRX_putdouparam(task, LRX_DPAR_DATA_TOL_BOUND_WRN, 0.0), 0);
  const int32_t sub[] = {3, 1};
  EXPECT_EQ(LRX_removevars(task, 2, sub), 0);
  // Two variables are left, so sub + 1, the single index 1, names the last one and this removal is
  // a pure truncation. The call before it had to move variable 2 down.
  EXPECT_EQ(LRX_removevars(task, 1, sub + 1), 0);
  const int32_t cons[] = {0, 2};
  EXPECT_EQ(LRX_removecons(task, 2, cons), 0);
  // Takes away the variable and the constraint that remain, which the count of 0 below confirms;
  // this path must not warn either.
  EXPECT_EQ(LRX_resizetask(task, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(warnings, 0);
  int32_t n = -1;
  ASSERT_EQ(LRX_getnumvar(task, &n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(LRX_deletetask(&task), 0);
  EXPECT_EQ(LRX_deleteenv(&env), 0);
}

// Clearing a task through a resize leaves no trace of the old items: new
// items have no terms, no cone, no name and no integer type.
TEST(LyraxRemove, ClearLeavesNoTrace) {
  Task t;
  std::mt19937 rng(3);
  Model md;
  build(t, md, rng, 5, 9);
  ASSERT_EQ(LRX_resizetask(t, 2, 2, 0, 0, 0), 0);
  // A default model has no items and two undefined solutions, so this also checks that the stored
  // solutions are gone. The 2s in the resize are not item counts, as the task is expected to be
  // empty.
  Model fresh;
  compare(t, fresh);
  ASSERT_EQ(LRX_appendcons(t, 5), 0);
  // The counts 5 and 9 equal those of the old task, so each old constraint and variable index is
  // used again and leftovers would show up in compare.
  ASSERT_EQ(LRX_appendvars(t, 9), 0);
  fresh.appendcons(5);
  fresh.appendvars(9);
  compare(t, fresh);
  const int32_t all[] = {0, 1, 2};
  EXPECT_EQ(LRX_appendcone(t, LRX_CT_QUAD, 0, 3, all), 0);
  const int32_t dims[] = {1, 2, 3};
  ASSERT_EQ(LRX_appendbarvars(t, 3, dims), 0);
  int64_t cnt = -1;
  ASSERT_EQ(LRX_getnumbaranz(t, &cnt), 0);
  EXPECT_EQ(cnt, 0);
  ASSERT_EQ(LRX_getnumbarcnz(t, &cnt), 0);
  EXPECT_EQ(cnt, 0);
}

// Out of memory at any allocation of a removal: either the removal failed
// with 1051 and the task is exactly as before, or it completed; nothing leaks.
TEST(LyraxRemove, OutOfMemorySweep) {
  // which selects constraints, variables, cones or matrix variables. For each, k moves the failing
  // allocation one further on until a run gets through without a failure.
  for (int which = 0; which < 4; which++) {
    int failures = 0;
    for (int64_t k = 1; k < 200; k++) {
      SCOPED_TRACE(testing::Message() << "removal " << which << " failing allocation " << k);
      // Created before the environment, which is given its address, and still alive when the
      // environment is deleted, so the count of live blocks can be read at the end.
      lyraxtest::FailAlloc fa;
      LRXenv_t env = nullptr;
      ASSERT_EQ(lyraxtest::makeenvfailing(&env, &fa), 0);
      LRXtask_t task = nullptr;
      ASSERT_EQ(LRX_maketask(env, 0, 0, &task), 0);
      // The fixed seed rebuilds the same task in each round, so that k stands for the same
      // sequence of allocations and the sweep leaves none out.
      std::mt19937 rng(11);
      Model md;
      build(task, md, rng, 6, 10);
      // Pending changes of A, so that the removal has to merge them.
      ASSERT_EQ(LRX_putaij(task, 1, 2, 8.0), 0);
      md.a[1][2] = 8.0;
      std::vector<int32_t> sub;
      if (which == 0) sub = {4, 1};
      if (which == 1)
        for (int j = md.n - 1; j >= 0 && sub.size() < 3; j--)
          if (!md.forbidden(j) && j != md.n - 1) sub.push_back(j);
      // Index 2 always exists. The first three cones take at most 3 + 4 + 3 = 10 variables, which
      // is the number built here, and build adds four matrix variables.
      if (which == 2 || which == 3) sub = {0, 2};
      // count already includes the allocations made while building, so k = 1 aims at the first
      // allocation of the removal itself.
      fa.fail_at = fa.count + k;
      int32_t r = which == 0   ? LRX_removecons(task, (int32_t)sub.size(), sub.data())
                  : which == 1 ? LRX_removevars(task, (int32_t)sub.size(), sub.data())
                  : which == 2 ? LRX_removecones(task, (int32_t)sub.size(), sub.data())
                               : LRX_removebarvars(task, (int32_t)sub.size(), sub.data());
      // Read before anything else allocates. Failing is then switched off, so that the comparison
      // and the deletions run normally.
      const bool failed = fa.failed;
      fa.fail_at = 0;
      failures += r != 0;
      EXPECT_TRUE(r == 0 || r == LRX_RES_ERR_SPACE) << r;
      // The model changes only if the call succeeded, so a removal that failed halfway shows as a
      // difference in compare.
      if (r == 0) {
        if (which == 0) md.removecons(std::vector<int>(sub.begin(), sub.end()));
        if (which == 1) md.removevars(std::vector<int>(sub.begin(), sub.end()));
        if (which == 2) md.removecones(std::vector<int>(sub.begin(), sub.end()));
        if (which == 3) md.removebarvars(std::vector<int>(sub.begin(), sub.end()));
      }
      compare(task, md);
      EXPECT_EQ(LRX_deletetask(&task), 0);
      EXPECT_EQ(LRX_deleteenv(&env), 0);
      EXPECT_EQ(fa.live, 0);
      // No failure means that k has passed the removal's last allocation, so larger values would
      // add nothing.
      if (!failed || HasFailure()) break;
    }
    // Guards against an empty sweep: if no removal had returned an error, the checks above would
    // have proved nothing about running out of memory.
    EXPECT_GT(failures, 0) << "removal " << which;
  }
}

}  // namespace
