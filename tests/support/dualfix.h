// A factored simplex basis over a linear problem for the tests of the
// simplex iteration routines: the problem arrays in the internal form
// (A xx - xc = 0), a basis head factored by the basis LU, y = B^-T c_B, the
// reduced costs and x_B from the nonbasic values, and dense checks of the
// identities an iteration must keep. The whole-LP harnesses of the
// optimizers extend it.
#pragma once
#include <gtest/gtest.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lu/lubslv.h"
#include "lu/ludat.h"
#include "lu/lufslv.h"
#include "lyrax.h"
#include "simplex/bsimplex.h"
#include "simplex/dsimplex.h"
#include "simplex/psimplex.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"
#include "support/lptask.h"
#include "support/lutest.h"
#include "support/ordertest.h"
#include "support/testsupport.h"

namespace lyraxtest {

using DualCols = std::vector<std::vector<std::pair<int32_t, double>>>;

struct DualBasis {
  sysenv *sys = nullptr;
  bufenv *pool = nullptr;
  mathenv *menv = nullptr;
  simparam par{};
  simstat stat{};
  int32_t m = 0, n = 0;
  DualCols cols;
  std::vector<int32_t> bkc, bkx, skc, skx, head;
  std::vector<double> blc, buc, blx, bux, cc, c, xc, xx, y, dc, dx, xb, suc, sux, rowweight, colweight;
  std::unique_ptr<SpCols> A;
  spmat *at = nullptr;  // full row-wise copy of A
  bsimplex *bs = nullptr;  // the basis manager; lu is its factor
  ludat *lu = nullptr;

  bool ownsys = true;
  // sys: a system environment the caller keeps (a failing allocator's), or
  // null for one of its own that stops on any failure.
  explicit DualBasis(sysenv *given = nullptr) {
    ownsys = given == nullptr;
    sys = given ? given : make_fatal_sysenv();
    pool = bufenv_create(sys, 64, 0);
    menv = mathenv_create(sys, pool);
    simplex_initsettings(&par);
    simplex_initstate(sys, &stat);
    stat.kind = 2;
  }
  ~DualBasis() {
    if (at) spmat_free(&at);
    bsimplex_destroy(&bs);
    A.reset();
    mathenv_free(&menv);
    bufenv_delete(&pool);
    if (sys && ownsys) sysenv_delete(&sys);
  }
  DualBasis(const DualBasis &) = delete;
  DualBasis &operator=(const DualBasis &) = delete;

  // The problem with every item nonbasic at lower (or at its only bound).
  void load(const LpData &d) {
    m = d.m, n = d.n;
    cols = d.cols;
    bkc = d.bkc, blc = d.blc, buc = d.buc, cc = d.cc;
    bkx = d.bkx, blx = d.blx, bux = d.bux, c = d.c;
    for (int32_t i = 0; i < m; i++) {
      if (bkc[i] == LRX_BK_LO || bkc[i] == LRX_BK_FR) buc[i] = 1e30;
      if (bkc[i] == LRX_BK_UP || bkc[i] == LRX_BK_FR) blc[i] = -1e30;
    }
    for (int32_t j = 0; j < n; j++) {
      if (bkx[j] == LRX_BK_LO || bkx[j] == LRX_BK_FR) bux[j] = 1e30;
      if (bkx[j] == LRX_BK_UP || bkx[j] == LRX_BK_FR) blx[j] = -1e30;
    }
    skc.assign(m, LRX_SK_LOW), skx.assign(n, LRX_SK_LOW);
    xc.assign(m, 0.0), xx.assign(n, 0.0), y.assign(m, 0.0), dc.assign(m, 0.0), dx.assign(n, 0.0);
    xb.assign(m, 0.0), suc.assign(m, 0.0), sux.assign(n, 0.0), rowweight.assign(m, 1.0), colweight.assign(n, 1.0);
    head.assign(m, 0);
    A = std::make_unique<SpCols>(sys, m, cols);
    A->a.math = menv;
    if (at) spmat_free(&at);
    EXPECT_NE(spmat_transpose(A->get(), nullptr, 0, 0, &at), 0);
    bsimplex_destroy(&bs);
    bs = bsimplex_create(sys, &par, m);
    EXPECT_NE(bs, nullptr);
    lu = bsimplex_getlu(bs);
  }

  dsimplex_lp view() {
    return dsimplex_lp{m,          n,          A->get(),  bkc.data(), blc.data(), buc.data(), bkx.data(),
                       blx.data(), bux.data(), cc.data(), c.data(),   skc.data(), skx.data(), xc.data(),
                       xx.data(),  y.data(),   dc.data(), dx.data(),  head.data(), xb.data()};
  }
  double lo(int32_t v) const { return v < m ? blc[v] : blx[v - m]; }
  double up(int32_t v) const { return v < m ? buc[v] : bux[v - m]; }
  int32_t key(int32_t v) const { return v < m ? bkc[v] : bkx[v - m]; }
  int32_t &status(int32_t v) { return v < m ? skc[v] : skx[v - m]; }
  double &value(int32_t v) { return v < m ? xc[v] : xx[v - m]; }
  double &dual(int32_t v) { return v < m ? dc[v] : dx[v - m]; }
  double &cost(int32_t v) { return v < m ? cc[v] : c[v - m]; }

  // Sets head (statuses follow) and factors it through the basis manager,
  // which keeps the list as given; the manager's status.
  int32_t factor(const std::vector<int32_t> &h) {
    head = h;
    for (int32_t v = 0; v < m + n; v++)
      if (status(v) == LRX_SK_BAS) status(v) = LRX_SK_LOW;
    for (int32_t p = 0; p < m; p++) status(head[p]) = LRX_SK_BAS;
    std::copy(h.begin(), h.end(), bs->basis);
    bs->nbasis = m;
    ludat_invalidate(bs->lu);
    std::vector<int32_t> iw(m + n + 1, 0);
    std::vector<double> dw(m + 1, 0.0);
    int32_t bnumcon = 0, *basis = nullptr;
    ludat *l = nullptr;
    const int32_t st = bsimplex_factor(0, 0, bs, 2, 0, m, m, n, A->get(), skc.data(), skx.data(), &bnumcon, &basis,
                                       &l, (int64_t)iw.size(), iw.data(), (int64_t)dw.size(), dw.data());
    lu = l;
    if (st == 0) EXPECT_TRUE(std::equal(h.begin(), h.end(), basis));
    return st == 0 && ludat_isfactored(lu) ? 0 : (st ? st : 26);
  }
  // A random head of full rank with about the given share of structurals:
  // a structural replaces the logical of a row it has an entry in.
  bool randomhead(std::mt19937 &rng, double structshare) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int32_t attempt = 0; attempt < 60; attempt++) {
      std::vector<int32_t> h(m);
      std::vector<char> used(n, 0);
      std::vector<int32_t> rowcols;
      const double share = attempt < 30 ? structshare : structshare / 2;
      for (int32_t p = 0; p < m; p++) {
        h[p] = p;
        if (!(u(rng) < share)) continue;
        rowcols.clear();
        for (int32_t j = 0; j < n; j++)
          if (!used[j])
            for (auto [i, v] : cols[j])
              if (i == p && std::fabs(v) > 0.1) rowcols.push_back(j);
        if (rowcols.empty()) continue;
        const int32_t j = rowcols[rng() % rowcols.size()];
        used[j] = 1;
        h[p] = m + j;
      }
      if (factor(h) == 0) return true;
    }
    return false;
  }
  // Nonbasic values from the statuses.
  void nonbasicvalues() {
    for (int32_t v = 0; v < m + n; v++) {
      const int32_t s = status(v);
      if (s == LRX_SK_LOW || s == LRX_SK_FIX) value(v) = lo(v);
      if (s == LRX_SK_UPR) value(v) = up(v);
      if (s == LRX_SK_SUPBAS) value(v) = 0.0;
    }
  }
  // y = B^-T c_B and the reduced costs, through the dense solves of the LU.
  void setduals() {
    std::vector<double> r(m), z(m);
    for (int32_t p = 0; p < m; p++) r[p] = cost(head[p]);
    if (m > 0) ASSERT_EQ(lubslv_btrandense(lu, r.data(), z.data()), 0);
    y = z;
    for (int32_t i = 0; i < m; i++) dc[i] = cc[i] + y[i];
    for (int32_t j = 0; j < n; j++) {
      double s = c[j];
      for (auto [i, v] : cols[j]) s -= v * y[i];
      dx[j] = s;
    }
  }
  // x_B from the nonbasic values: B x_B = xc_N - A_N xx_N.
  void setprimal() {
    nonbasicvalues();
    std::vector<double> r(m, 0.0), z(m);
    for (int32_t i = 0; i < m; i++)
      if (skc[i] != LRX_SK_BAS) r[i] = xc[i];
    for (int32_t j = 0; j < n; j++)
      if (skx[j] != LRX_SK_BAS)
        for (auto [i, v] : cols[j]) r[i] -= v * xx[j];
    if (m > 0) ASSERT_EQ(lufslv_ftrandense(lu, r.data(), z.data()), 0);
    xb = z;
    usimplex_scatterbasic(sys, m, head.data(), xc.data(), xx.data(), xb.data());
  }
  // Puts every nonbasic item on the bound its reduced cost allows and
  // shifts the cost where none does (free: d = 0), so that the basis is dual
  // feasible for the current costs.
  void makedualfeasible() {
    for (int32_t v = 0; v < m + n; v++) {
      if (status(v) == LRX_SK_BAS) continue;
      const int32_t k = key(v);
      double &d = dual(v);
      if (k == LRX_BK_FX) {
        status(v) = LRX_SK_FIX;
      } else if (k == LRX_BK_FR) {
        cost(v) -= d, d = 0.0, status(v) = LRX_SK_SUPBAS;
      } else if (d >= 0.0 && usimplex_haslower(k)) {
        status(v) = LRX_SK_LOW;
      } else if (d <= 0.0 && usimplex_hasupper(k)) {
        status(v) = LRX_SK_UPR;
      } else {
        // Wrong sign for its only bound: a cost shift turns it around.
        cost(v) -= 2.0 * d;
        d = -d;
        status(v) = usimplex_haslower(k) ? LRX_SK_LOW : LRX_SK_UPR;
      }
    }
  }

  // A dual feasible start on d: a random head, y = B^-T c_B, statuses (and
  // shifted costs) that fit the reduced costs, x_B from the nonbasic values.
  bool dualfeasiblestart(const LpData &d, std::mt19937 &rng, double structshare) {
    load(d);
    if (!randomhead(rng, structshare)) return false;
    setduals();
    makedualfeasible();
    setprimal();
    return true;
  }

  // Largest relative violation of: d_B = 0, d = c - A'y (dense recomputation).
  // Fixed nonbasic columns are left out: the iterations do not carry their
  // reduced costs, which are recomputed at the end.
  double dualerror() const {
    double scale = 1.0, err = 0.0;
    for (double v : cc) scale = std::fmax(scale, std::fabs(v));
    for (double v : c) scale = std::fmax(scale, std::fabs(v));
    double ay = 0.0;
    for (int32_t j = 0; j < n; j++)
      for (auto [i, v] : cols[j]) ay = std::fmax(ay, std::fabs(v * y[i]));
    for (double v : y) ay = std::fmax(ay, std::fabs(v));
    scale += ay;
    for (int32_t i = 0; i < m; i++) err = std::fmax(err, std::fabs((long double)cc[i] + y[i] - dc[i]));
    for (int32_t j = 0; j < n; j++) {
      if (skx[j] == LRX_SK_FIX) continue;
      long double s = c[j];
      for (auto [i, v] : cols[j]) s -= (long double)v * y[i];
      err = std::fmax(err, (double)std::fabs(s - dx[j]));
    }
    for (int32_t p = 0; p < m; p++) {
      const int32_t v = head[p];
      long double s = v < m ? (long double)cc[v] + y[v] : (long double)c[v - m];
      if (v >= m)
        for (auto [i, a] : cols[v - m]) s -= (long double)a * y[i];
      err = std::fmax(err, (double)std::fabs(s));
    }
    return err / scale;
  }
  // Largest relative residual of A xx - xc = 0 with x_B scattered.
  double primalerror() {
    std::vector<double> x = xx, r = xc;
    for (int32_t p = 0; p < m; p++) (head[p] < m ? r[head[p]] : x[head[p] - m]) = xb[p];
    double scale = 1.0, err = 0.0;
    std::vector<long double> acc(m, 0.0);
    for (int32_t i = 0; i < m; i++) acc[i] = -(long double)r[i], scale = std::fmax(scale, std::fabs(r[i]));
    for (int32_t j = 0; j < n; j++)
      for (auto [i, v] : cols[j]) {
        acc[i] += (long double)v * x[j];
        scale = std::fmax(scale, std::fabs(v * x[j]));
      }
    for (auto v : acc) err = std::fmax(err, (double)std::fabs(v));
    return err / scale;
  }
  // Worst wrong-signed nonbasic reduced cost for the status.
  double dualinfeasibility() const {
    double w = 0.0;
    for (int32_t v = 0; v < m + n; v++) {
      const int32_t s = v < m ? skc[v] : skx[v - m];
      const double d = v < m ? dc[v] : dx[v - m];
      if (s == LRX_SK_LOW) w = std::fmax(w, -d);
      if (s == LRX_SK_UPR) w = std::fmax(w, d);
      if (s == LRX_SK_SUPBAS) w = std::fmax(w, std::fabs(d));
    }
    return w;
  }
  // Dense B (column-major) of the head.
  std::vector<double> denseb() const {
    std::vector<double> b((size_t)m * m, 0.0);
    for (int32_t p = 0; p < m; p++) {
      const int32_t v = head[p];
      if (v < m)
        b[(size_t)p * m + v] = -1.0;
      else
        for (auto [i, a] : cols[v - m]) b[(size_t)p * m + i] += a;
    }
    return b;
  }
  // Dense B^-1 by LAPACK (row p of it is e_p' B^-1).
  std::vector<double> denseinverse() const {
    std::vector<double> b = denseb();
    std::vector<lapack_int> ipiv(m);
    EXPECT_EQ(LAPACKE_dgetrf(LAPACK_COL_MAJOR, m, m, b.data(), m, ipiv.data()), 0);
    EXPECT_EQ(LAPACKE_dgetri(LAPACK_COL_MAJOR, m, b.data(), m, ipiv.data()), 0);
    return b;
  }
  // 1 + |e_p' B^-1|^2 per position.
  std::vector<double> denseweights() const {
    const std::vector<double> bi = denseinverse();
    std::vector<double> w(m, 1.0);
    for (int32_t p = 0; p < m; p++)
      for (int32_t k = 0; k < m; k++) w[p] += bi[(size_t)k * m + p] * bi[(size_t)k * m + p];
    return w;
  }
};

// Sparse work vectors with their own storage.
struct SVec {
  std::vector<int32_t> idx, marks;
  std::vector<double> val;
  dsimplex_svec v{};
  explicit SVec(int32_t dim) : idx(dim > 0 ? dim : 1), marks(dim > 0 ? dim : 1, 0), val(dim > 0 ? dim : 1, 0.0) {
    v = dsimplex_svec{idx.data(), marks.data(), val.data(), 0, dim};
  }
  bool empty() const {
    for (int32_t k = 0; k < v.dim; k++)
      if (marks[k] != 0 || val[k] != 0.0) return false;
    return true;
  }
};

// The ratio-test candidate arrays for n columns.
struct RatioList {
  std::vector<int32_t> index, groups;
  std::vector<double> v, w, d;
  dsimplex_ratiolist l{};
  explicit RatioList(int32_t n)
      : index(n > 0 ? n : 1), groups(2 * (n > 0 ? n : 1)), v(n > 0 ? n : 1), w(n > 0 ? n : 1), d(n > 0 ? n : 1) {
    l = dsimplex_ratiolist{index.data(), v.data(), w.data(), d.data(), groups.data()};
  }
};


// A cold run of the dual simplex loop on an LP in internal form: the slack
// basis with every nonbasic item at a bound of its key (free ones at zero),
// the four work pools sized as the driver sizes them, and the checks of an
// optimal end in internal terms.
struct DualRun {
  DualBasis f;
  int32_t prosta = 0, solsta = 0, weightkind = 2;
  std::vector<int32_t> iw1, iw2;
  std::vector<double> dw1, dw2;
  std::vector<int32_t> codes;  // progress codes seen
  // At each call: the dual iteration count, the perturbed-costs flag and,
  // when watch is set, how many column costs differ from *watch.
  std::vector<int32_t> iterat, perturbedat, costsmoved;
  const std::vector<double> *watch = nullptr;
  // With trackobjective: the largest relative gap between the objective the
  // loop reports and the one of its current point.
  bool trackobjective = false;
  double objgap = 0.0;
  int32_t answer = 0;          // the callback's answer from call number answerat on
  int32_t answerat = -1;
  explicit DualRun(sysenv *given = nullptr) : f(given) {}

  static int32_t progress(sysenv *, void *h, int32_t code, simstat *st) {
    DualRun *r = static_cast<DualRun *>(h);
    r->codes.push_back(code);
    r->iterat.push_back(st->counters[2][0]);
    r->perturbedat.push_back(st->dualperturbed);
    if (r->trackobjective) {
      // The objective of the current point, from the basic values.
      double z = 0.0;
      for (int32_t p = 0; p < r->f.m; p++) {
        const int32_t v = r->f.head[p];
        z += (v < r->f.m ? r->f.cc[v] : r->f.c[v - r->f.m]) * r->f.xb[p];
      }
      for (int32_t i = 0; i < r->f.m; i++)
        if (r->f.skc[i] != LRX_SK_BAS) z += r->f.cc[i] * r->f.xc[i];
      for (int32_t j = 0; j < r->f.n; j++)
        if (r->f.skx[j] != LRX_SK_BAS) z += r->f.c[j] * r->f.xx[j];
      r->objgap = std::max(r->objgap, std::fabs(st->primalobj - z) / (1.0 + std::fabs(z)));
    }
    if (r->watch) {
      int32_t moved = 0;
      for (size_t j = 0; j < r->watch->size(); j++) moved += r->f.c[j] != (*r->watch)[j] ? 1 : 0;
      r->costsmoved.push_back(moved);
    }
    return r->answerat >= 0 && (int32_t)r->codes.size() > r->answerat ? r->answer : 0;
  }
  // The slack basis on d, factored, with duals and values.
  void start(const LpData &d) {
    f.load(d);
    std::vector<int32_t> h(f.m);
    for (int32_t i = 0; i < f.m; i++) h[i] = i;
    for (int32_t j = 0; j < f.n; j++) {
      const int32_t k = f.bkx[j];
      f.skx[j] = k == LRX_BK_FX ? LRX_SK_FIX : k == LRX_BK_UP ? LRX_SK_UPR : k == LRX_BK_FR ? LRX_SK_SUPBAS
                                                                                             : LRX_SK_LOW;
    }
    ASSERT_EQ(f.factor(h), 0);
    f.nonbasicvalues();
    std::fill(f.xb.begin(), f.xb.end(), 0.0);
    solsta = prosta = 0;
  }
  void run(bool callback = false) {
    int64_t s1, s2, s3, s4;
    simplex_worksizes(f.m, f.n, &s1, &s2, &s3, &s4);
    iw1.assign(s1 + 1, 0), iw2.assign(s2 + 1, 0), dw1.assign(s3 + 1, 0.0), dw2.assign(s4 + 1, 0.0);
    dsimplex_iterate(f.sys, &f.par, &f.stat, f.m, f.n, nullptr, 1.0, 0.0, nullptr, f.cc.data(), f.c.data(),
                     f.A->get(), &f.at, f.bkc.data(), f.blc.data(), f.buc.data(), f.bkx.data(), f.blx.data(),
                     f.bux.data(), nullptr, &prosta, &solsta, f.skc.data(), f.skx.data(), f.xc.data(), f.xx.data(),
                     f.y.data(), f.dc.data(), f.suc.data(), f.dx.data(), f.sux.data(), f.head.data(), f.xb.data(),
                     &weightkind, f.rowweight.data(), f.colweight.data(), f.lu, this, callback ? progress : nullptr,
                     s1, iw1.data(), s2, iw2.data(), s3, dw1.data(), s4, dw2.data());
  }
  // The optimizer entry on the loaded problem (the hot-start mode of par).
  void optimize(bool callback = false, int32_t report = 0) {
    int64_t s1, s2, s3, s4;
    simplex_worksizes(f.m, f.n, &s1, &s2, &s3, &s4);
    iw1.assign(s1 + 1, 0), iw2.assign(s2 + 1, 0), dw1.assign(s3 + 1, 0.0), dw2.assign(s4 + 1, 0.0);
    dsimplex_optimize(f.sys, nullptr, &f.par, &f.stat, 0, report, 1.0, 0.0, report, f.m, f.n, nullptr, nullptr,
                      f.cc.data(), f.c.data(), f.A->get(), &f.at, f.bkc.data(), f.blc.data(), f.buc.data(),
                      f.bkx.data(), f.blx.data(), f.bux.data(), &prosta, &solsta, f.skc.data(), f.skx.data(),
                      f.xc.data(), f.xx.data(), f.y.data(), f.dc.data(), f.suc.data(), f.dx.data(), f.sux.data(),
                      f.head.data(), f.xb.data(), &weightkind, f.rowweight.data(), f.colweight.data(), f.lu, this,
                      callback ? progress : nullptr, s1, iw1.data(), s2, iw2.data(), s3, dw1.data(), s4, dw2.data());
  }
  // The primal simplex optimizer entry on the loaded problem, with the same
  // work pools; cfix is its objective constant.
  void poptimize(bool callback = false, int32_t report = 0, double cfix = 0.0, int32_t summary = -1) {
    int64_t s1, s2, s3, s4;
    simplex_worksizes(f.m, f.n, &s1, &s2, &s3, &s4);
    iw1.assign(s1 + 1, 0), iw2.assign(s2 + 1, 0), dw1.assign(s3 + 1, 0.0), dw2.assign(s4 + 1, 0.0);
    psimplex_optimize(f.sys, nullptr, &f.par, &f.stat, 0, report, 1.0, cfix, summary < 0 ? report : summary, f.m, f.n,
                      nullptr, nullptr, f.cc.data(), f.c.data(), f.A->get(), &f.at, f.bkc.data(), f.blc.data(),
                      f.buc.data(), f.bkx.data(), f.blx.data(), f.bux.data(), &prosta, &solsta, f.skc.data(),
                      f.skx.data(), f.xc.data(), f.xx.data(), f.y.data(), f.dc.data(), f.suc.data(), f.dx.data(),
                      f.sux.data(), f.head.data(), f.xb.data(), f.rowweight.data(), f.colweight.data(), f.lu, this,
                      callback ? progress : nullptr, s1, iw1.data(), s2, iw2.data(), s3, dw1.data(), s4, dw2.data());
  }
  double objective() const {
    double s = 0.0;
    for (int32_t i = 0; i < f.m; i++) s += f.cc[i] * f.xc[i];
    for (int32_t j = 0; j < f.n; j++) s += f.c[j] * f.xx[j];
    return s;
  }
  // The optimal end in internal terms: A xx = xc, bounds within tolx, the
  // split duals of the right sign within tols and consistent with y, m
  // basic items and a head of full rank.
  void checkoptimal(const char *what) {
    const int32_t m = f.m, n = f.n;
    const double tolx = f.par.tolx[2], tols = f.par.tols[2];
    EXPECT_EQ(solsta, 1) << what;
    EXPECT_EQ(prosta, 1) << what;
    double scale = 1.0;
    std::vector<long double> r(m, 0.0);
    for (int32_t i = 0; i < m; i++) r[i] = -(long double)f.xc[i], scale = std::fmax(scale, std::fabs(f.xc[i]));
    for (int32_t j = 0; j < n; j++)
      for (auto [i, v] : f.cols[j]) r[i] += (long double)v * f.xx[j], scale = std::fmax(scale, std::fabs(v * f.xx[j]));
    for (int32_t i = 0; i < m; i++) EXPECT_LE((double)std::fabs(r[i]), 1e-9 * scale) << what << " row " << i;
    int32_t basics = 0;
    for (int32_t v = 0; v < m + n; v++) {
      const int32_t k = f.key(v), st = v < m ? f.skc[v] : f.skx[v - m];
      const double x = v < m ? f.xc[v] : f.xx[v - m];
      if (st == LRX_SK_BAS) basics++;
      if (usimplex_haslower(k)) EXPECT_GE(x, f.lo(v) - tolx) << what << " item " << v;
      if (usimplex_hasupper(k)) EXPECT_LE(x, f.up(v) + tolx) << what << " item " << v;
      const double sl = v < m ? f.dc[v] : f.dx[v - m], su = v < m ? f.suc[v] : f.sux[v - m];
      EXPECT_GE(sl, -tols) << what << " item " << v;
      EXPECT_GE(su, -tols) << what << " item " << v;
      if (!usimplex_haslower(k)) EXPECT_LE(std::fabs(sl), tols) << what << " item " << v;
      if (!usimplex_hasupper(k)) EXPECT_LE(std::fabs(su), tols) << what << " item " << v;
      // sl - su is the reduced cost: cc + y for a logical, c - a'y else.
      long double d = v < m ? (long double)f.cc[v] + f.y[v] : (long double)f.c[v - m];
      if (v >= m)
        for (auto [i, a] : f.cols[v - m]) d -= (long double)a * f.y[i];
      EXPECT_NEAR(sl - su, (double)d, tols * (1.0 + std::fabs((double)d))) << what << " item " << v;
    }
    EXPECT_EQ(basics, m) << what;
    for (int32_t p = 0; p < m; p++) EXPECT_EQ(v_status(f.head[p]), LRX_SK_BAS) << what;
    if (m > 0) {
      // A fresh factorization of the head has full rank.
      ludat *lu2 = nullptr;
      ASSERT_EQ(ludat_create(f.sys, m, m, &lu2), 0);
      EXPECT_EQ(usimplex_factorbasis(f.sys, m, n, f.A->get(), f.head.data(), lu2, 0, nullptr, 0, nullptr), 0) << what;
      ludat_destroy(&lu2);
    }
  }
  int32_t v_status(int32_t v) const { return v < f.m ? f.skc[v] : f.skx[v - f.m]; }
};

// An optimal basic solution of d in the driver's terms: A xx = xc, bounds,
// duals of the right sign and complementary with y = slc - suc - cr and
// c - A'y = slx - sux, m basic items, objective f (with cr'xc and cfix).
inline void expect_optimal_basic(const LpData &d, const std::vector<int32_t> &skc, const std::vector<int32_t> &skx,
                                 const std::vector<double> &xc, const std::vector<double> &xx,
                                 const std::vector<double> &y, const std::vector<double> &slc,
                                 const std::vector<double> &suc, const std::vector<double> &slx,
                                 const std::vector<double> &sux, double f, const char *what) {
  struct {
    const std::vector<int32_t> &skc, &skx;
    const std::vector<double> &xc, &xx, &y, &slc, &suc, &slx, &sux;
  } p{skc, skx, xc, xx, y, slc, suc, slx, sux};
  const int32_t m = d.m, n = d.n;
  const double tol = 1e-7;
  double obj = d.cfix, scale = 1.0;
  std::vector<double> ax(m, 0.0), aty(n, 0.0);
  for (int32_t j = 0; j < n; j++)
    for (auto [i, v] : d.cols[j]) ax[i] += v * p.xx[j], aty[j] += v * p.y[i];
  for (int32_t j = 0; j < n; j++) obj += d.c[j] * p.xx[j], scale = std::fmax(scale, std::fabs(d.c[j] * p.xx[j]));
  for (int32_t i = 0; i < m; i++) obj += d.cc[i] * p.xc[i];
  EXPECT_NEAR(obj, f, 1e-9 * std::fmax(scale, std::fabs(f))) << what;
  int32_t basics = 0;
  auto item = [&](int32_t bk, double lo, double up, double x, double sl, double su, int32_t sk, const char *kind,
                  int32_t k) {
    basics += sk == LRX_SK_BAS;
    if (usimplex_haslower(bk)) EXPECT_GE(x, lo - tol) << what << kind << k;
    else EXPECT_NEAR(sl, 0.0, tol) << what << kind << k;
    if (usimplex_hasupper(bk)) EXPECT_LE(x, up + tol) << what << kind << k;
    else EXPECT_NEAR(su, 0.0, tol) << what << kind << k;
    EXPECT_GE(sl, -tol) << what << kind << k;
    EXPECT_GE(su, -tol) << what << kind << k;
    // Complementarity.
    if (usimplex_haslower(bk)) EXPECT_NEAR(sl * (x - lo), 0.0, 1e-6) << what << kind << k;
    if (usimplex_hasupper(bk)) EXPECT_NEAR(su * (up - x), 0.0, 1e-6) << what << kind << k;
  };
  for (int32_t i = 0; i < m; i++) {
    EXPECT_NEAR(ax[i], p.xc[i], 1e-8 * (1.0 + std::fabs(p.xc[i]))) << what << " row " << i;
    EXPECT_NEAR(p.y[i], p.slc[i] - p.suc[i] - d.cc[i], tol) << what << " row " << i;
    item(d.bkc[i], d.blc[i], d.buc[i], p.xc[i], p.slc[i], p.suc[i], p.skc[i], " row ", i);
  }
  for (int32_t j = 0; j < n; j++) {
    EXPECT_NEAR(d.c[j] - aty[j], p.slx[j] - p.sux[j], tol) << what << " col " << j;
    item(d.bkx[j], d.blx[j], d.bux[j], p.xx[j], p.slx[j], p.sux[j], p.skx[j], " col ", j);
  }
  EXPECT_EQ(basics, m) << what;
}

// The optimum the dual simplex reaches on d from the slack basis.
inline double dual_optimum(const LpData &d) {
  lyraxtest::DualRun r;
  r.start(d);
  r.optimize();
  EXPECT_EQ(r.solsta, 1);
  return r.objective() + d.cfix;
}

// The system, buffer and math environments of a simplex fixture: a given
// system environment (a failing allocator's) stays the caller's.
struct SimplexEnvs {
  sysenv *sys = nullptr;
  bool ownsys = true;
  bufenv *pool = nullptr;
  mathenv *menv = nullptr;
  explicit SimplexEnvs(sysenv *env) : sys(env ? env : make_fatal_sysenv()), ownsys(env == nullptr) {
    pool = bufenv_create(sys, 64, 0);
    menv = mathenv_create(sys, pool);
  }
  ~SimplexEnvs() {
    mathenv_free(&menv);
    bufenv_delete(&pool);
    if (ownsys) sysenv_delete(&sys);
  }
  SimplexEnvs(const SimplexEnvs &) = delete;
  SimplexEnvs &operator=(const SimplexEnvs &) = delete;
};

// A problem in the driver's form (simlp) over arrays of its own, without a
// basis manager, and the problem a simlp describes as an LpData.
struct SimlpHolder : SimplexEnvs {
  simparam par{};
  simstat stat{};
  LpData d;
  std::unique_ptr<SpCols> A;
  std::vector<int32_t> skc, skx;
  std::vector<double> xb, xc, xx, y, slc, suc, slx, sux, wc, wx;
  simlp lp{};
  // sys: an environment the caller keeps (a failing allocator's), or null.
  explicit SimlpHolder(const LpData &given, sysenv *env = nullptr) : SimplexEnvs(env), d(given) {
    simplex_initsettings(&par);
    simplex_initstate(sys, &stat);
    A = std::make_unique<SpCols>(sys, d.m, d.cols);
    A->a.math = menv;
    const int32_t m = d.m, n = d.n;
    skc.assign(m, 0), skx.assign(n, 0);
    xb.assign(m, 0.0), xc.assign(m, 0.0), y.assign(m, 0.0), slc.assign(m, 0.0), suc.assign(m, 0.0);
    wc.assign(m, 1.0), xx.assign(n, 0.0), slx.assign(n, 0.0), sux.assign(n, 0.0), wx.assign(n, 1.0);
    lp = simlp{m,         n,         nullptr,   A->get(),  nullptr,    d.bkc.data(), skc.data(), d.blc.data(),
               d.buc.data(), d.bkx.data(), skx.data(), d.blx.data(), d.bux.data(), d.cc.data(), d.c.data(), d.cfix,
               xb.data(), xc.data(), xx.data(), y.data(), slc.data(), suc.data(), slx.data(), sux.data(),
               wc.data(), wx.data()};
  }
  ~SimlpHolder() { A.reset(); }
};

// The installed problem as an LP of its own.
inline LpData installed(const simlp &lp) {
  LpData d(lp.m, lp.n);
  for (int32_t i = 0; i < lp.m; i++) d.row(i, lp.bkc[i], lp.blc[i], lp.buc[i], lp.cr[i]);
  for (int32_t j = 0; j < lp.n; j++) {
    d.var(j, lp.bkx[j], lp.blx[j], lp.bux[j], lp.c[j]);
    for (int64_t p = lp.a->beg[j]; p < lp.a->end[j]; p++) d.entry(lp.a->sub[p], j, lp.a->val[p]);
  }
  d.cfix = lp.cfix;
  return d;
}

// Solves the problem a simlp describes by the dual simplex and leaves the
// optimal solution in its arrays.
inline void solve_into(simlp &lp, const char *what) {
  const LpData dd = installed(lp);
  DualRun r;
  r.start(dd);
  r.optimize();
  ASSERT_EQ(r.solsta, 1) << what;
  for (int32_t i = 0; i < lp.m; i++) {
    lp.skc[i] = r.f.skc[i], lp.xc[i] = r.f.xc[i], lp.y[i] = r.f.y[i];
    lp.slc[i] = r.f.dc[i], lp.suc[i] = r.f.suc[i];
  }
  for (int32_t j = 0; j < lp.n; j++) {
    lp.skx[j] = r.f.skx[j], lp.xx[j] = r.f.xx[j], lp.slx[j] = r.f.dx[j], lp.sux[j] = r.f.sux[j];
  }
}

// The simplex driver over a problem as the front end hands it on: the
// arrays of an LpData (kept unchanged in given for bit-for-bit checks), its
// own basis manager, the solution record, a progress callback that records
// every code with the dualization flag of the moment.
struct DriverRun : SimplexEnvs {
  simparam par{};
  simstat stat{};
  LpData d, given;
  std::unique_ptr<SpCols> A;
  bsimplex *bas = nullptr;
  std::vector<int32_t> skc, skx;
  std::vector<double> xc, xx, y, slc, suc, slx, sux;
  int32_t prosta = -1, solsta = -1;
  std::vector<int32_t> codes, dualizedat;
  int32_t answer = 0;  // the callback's answer to code 41
  explicit DriverRun(const LpData &lp, sysenv *env = nullptr) : SimplexEnvs(env), d(lp), given(lp) {
    simplex_initsettings(&par);
    simplex_initstate(sys, &stat);
    // Bounds a key does not have hold infinities, as the task stores them.
    for (int32_t i = 0; i < d.m; i++) {
      if (d.bkc[i] == LRX_BK_LO || d.bkc[i] == LRX_BK_FR) d.buc[i] = 1e30;
      if (d.bkc[i] == LRX_BK_UP || d.bkc[i] == LRX_BK_FR) d.blc[i] = -1e30;
    }
    for (int32_t j = 0; j < d.n; j++) {
      if (d.bkx[j] == LRX_BK_LO || d.bkx[j] == LRX_BK_FR) d.bux[j] = 1e30;
      if (d.bkx[j] == LRX_BK_UP || d.bkx[j] == LRX_BK_FR) d.blx[j] = -1e30;
    }
    given = d;
    A = std::make_unique<SpCols>(sys, d.m, d.cols);
    A->a.math = menv;
    bas = bsimplex_create(sys, &par, d.m);
    skc.assign(d.m, 0), skx.assign(d.n, 0);
    xc.assign(d.m, 0.0), y.assign(d.m, 0.0), slc.assign(d.m, 0.0), suc.assign(d.m, 0.0);
    xx.assign(d.n, 0.0), slx.assign(d.n, 0.0), sux.assign(d.n, 0.0);
  }
  ~DriverRun() {
    bsimplex_destroy(&bas);
    A.reset();
  }
  DriverRun(const DriverRun &) = delete;
  DriverRun &operator=(const DriverRun &) = delete;
  // A hot start from another run's keys and solution.
  void startfrom(const DriverRun &o) {
    skc = o.skc, skx = o.skx, xc = o.xc, xx = o.xx, y = o.y;
    slc = o.slc, suc = o.suc, slx = o.slx, sux = o.sux;
  }
  static int32_t progress(sysenv *, void *h, int32_t code, simstat *st) {
    DriverRun *r = static_cast<DriverRun *>(h);
    r->codes.push_back(code);
    r->dualizedat.push_back(st ? st->dualized : -1);
    return code == 41 ? r->answer : 0;
  }
  bool sawdualized() const {
    for (int32_t v : dualizedat)
      if (v == 1) return true;
    return false;
  }
  void run() {
    simplex_problem prob{d.cfix, d.cc.data(), d.c.data(), d.bkc.data(), d.blc.data(), d.buc.data(),
                         d.bkx.data(), d.blx.data(), d.bux.data()};
    simplex_solution sol{skc.data(), skx.data(), xc.data(), xx.data(), y.data(),
                         slc.data(), suc.data(), slx.data(), sux.data()};
    simplex_progressrecord prog{this, progress};
    codes.clear(), dualizedat.clear();
    simplex_driver(sys, pool, menv, &par, &stat, d.m, d.n, &prob, A->get(), nullptr, &prosta, &solsta, &sol, &bas,
                   &prog, nullptr);
    d.cfix = prob.cfix;
  }
  // Every key, bound and cost as given, bit for bit, and A entry for entry.
  void expect_given(const char *what) const {
    EXPECT_EQ(A->a.nvec, d.n) << what;
    EXPECT_EQ(A->a.vlen, d.m) << what;
    LpData now = d;
    for (int32_t j = 0; j < d.n; j++) {
      now.cols[j].clear();
      for (int64_t p = A->beg[j]; p < A->end[j]; p++) now.cols[j].push_back({A->sub[p], A->val[p]});
    }
    expect_samedata(now, given, what);
  }
  void expect_optimal(double f, const char *what) const {
    EXPECT_EQ(stat.status, 0) << what;
    EXPECT_EQ(solsta, 1) << what;
    EXPECT_EQ(prosta, 1) << what;
    expect_optimal_basic(given, skc, skx, xc, xx, y, slc, suc, slx, sux, f, what);
    ASSERT_FALSE(codes.empty()) << what;
    EXPECT_EQ(codes.front(), 40) << what;
    EXPECT_EQ(codes.back(), 41) << what;
  }
};

// A failing-allocator sweep over driver runs on d, each set up by setup:
// every allocation k = 1, 2, ... fails in turn until a run gets all it asks
// for. A failed run ends with status 1, a full one optimal; each leaves the
// problem as given and leaks nothing. Returns the number of failed runs.
inline int32_t driversweep(const LpData &d, const std::function<void(DriverRun &)> &setup) {
  int32_t failures = 0;
  for (int64_t k = 1; k < 400; k++) {
    FailAlloc fa;
    sysenv *sys = sysenv_create(1, 10, &fa, failalloc_malloc, failalloc_calloc, failalloc_realloc, failalloc_free);
    EXPECT_NE(sys, nullptr);
    if (!sys) return failures;
    {
      DriverRun r(d, sys);
      setup(r);
      fa.fail_at = fa.count + k;
      r.run();
      fa.fail_at = 0;
      if (fa.failed) {
        failures++;
        EXPECT_EQ(r.stat.status, 1) << k;
      } else {
        EXPECT_EQ(r.solsta, 1) << k;
      }
      r.expect_given(("sweep " + std::to_string(k)).c_str());
    }
    sysenv_delete(&sys);
    EXPECT_EQ(fa.live, 0) << k;
    if (!fa.failed) break;
  }
  return failures;
}

}  // namespace lyraxtest
