// Presolve on a small problem: the problem arrays the presolve object points
// at, the caller's solution record, the pass arrays as "Reduce" makes them
// (for tests that call initialize, the passes and the primitives directly),
// the debug checks, and the reduced problem solved as a new task.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cpub/bitvec.h"
#include "cpub/spmat.h"
#include "cpub/stkbuf.h"
#include "lyrax.h"
#include "prslv/checkcon.h"
#include "prslv/checkpro.h"
#include "prslv/prlog.h"
#include "prslv/prslv.h"
#include "prslv/prslvstk.h"
#include "prslv/reduce.h"
#include "support/farkas.h"
#include "support/lptask.h"
#include "support/testtask.h"

namespace lyraxtest {

constexpr double kInf = 1e30;

// One block of the solution record, with its own arrays.
struct SolArrays {
  std::vector<int32_t> skc, skx;
  std::vector<double> xc, xx, y, slc, suc, slx, sux, snx;
  void attach(prslvsolblock &b, int32_t m, int32_t n, int32_t wanted) {
    skc.assign(m, 0);
    skx.assign(n, 0);
    for (auto *v : {&xc, &y, &slc, &suc}) v->assign(m, 0.0);
    for (auto *v : {&xx, &slx, &sux, &snx}) v->assign(n, 0.0);
    b.wanted = wanted;
    b.skc = skc.data();
    b.skx = skx.data();
    b.xc = xc.data();
    b.xx = xx.data();
    b.y = y.data();
    b.slc = slc.data();
    b.suc = suc.data();
    b.slx = slx.data();
    b.sux = sux.data();
    b.snx = snx.data();
  }
};

struct Presolve {
  LpEnv env;
  LpData d;
  std::vector<int32_t> bkc, bkx;
  std::vector<double> blc, buc, cc, blx, bux, cx;
  spmat *acol = nullptr;
  prslv *obj = nullptr;
  prslvpar par{};
  prslvstat stat{};
  prslvsol sol{};
  SolArrays itr, bas;
  // The pass arrays of the direct road (setup()).
  spmat *acolt = nullptr;
  stkbuf *buf = nullptr;
  std::vector<int32_t> conislinear, varislinear, connz, varnz, ncilax, nciuax;
  std::vector<double> lax, uax;
  std::vector<int32_t> connext, conflag, varnext, varflag;
  prslvlist lists{};

  explicit Presolve(const LpData &data, FailAlloc *fa = nullptr) : env(fa), d(data) {
    const int32_t m = d.m, n = d.n;
    bkc = d.bkc, blc = d.blc, buc = d.buc, cc = d.cc;
    bkx = d.bkx, blx = d.blx, bux = d.bux, cx = d.c;
    for (int32_t i = 0; i < m; i++) {
      if (!optdat_side(bkc[i], 0)) blc[i] = -PRSLV_INF;
      if (!optdat_side(bkc[i], 1)) buc[i] = PRSLV_INF;
    }
    for (int32_t j = 0; j < n; j++) {
      if (!optdat_side(bkx[j], 0)) blx[j] = -PRSLV_INF;
      if (!optdat_side(bkx[j], 1)) bux[j] = PRSLV_INF;
    }
    int64_t nnz = 0;
    for (auto &c : d.cols) nnz += (int64_t)c.size();
    acol = spmat_alloc(env.sys, env.menv, n, m);
    // Room for the eliminator's fill, as the drivers give.
    if (!acol || !spmat_allocnz(acol, nnz + nnz / 3 + 4)) return;
    spmat_setnvec(acol, n);
    spmat_setvlen(acol, m);
    int64_t pos = 0;
    for (int32_t j = 0; j < n; j++) {
      acol->beg[j] = pos;
      for (auto [i, v] : d.cols[j]) {
        acol->sub[pos] = i;
        acol->val[pos++] = v;
      }
      acol->end[j] = pos;
    }
    acol->ffree = pos;
    prslv_setdefaults(&par);
    itr.attach(sol.itr, m, n, 1);
    bas.attach(sol.bas, m, n, 0);
  }
  ~Presolve() { release(); }
  void release() {
    if (buf) {
      // Give back the list arrays (taken last, given back first) before the buffer goes.
      void *p = lists.quadcone;
      stkbuf_push(buf, __FILE__, __LINE__, &p);
      p = lists.varflag;
      stkbuf_push(buf, __FILE__, __LINE__, &p);
      p = lists.varnext;
      stkbuf_push(buf, __FILE__, __LINE__, &p);
      p = lists.conflag;
      stkbuf_push(buf, __FILE__, __LINE__, &p);
      p = lists.connext;
      stkbuf_push(buf, __FILE__, __LINE__, &p);
      stkbuf_delete(&buf);
    }
    if (acolt) spmat_free(&acolt);
    prslv_destroy(&obj);
    if (acol) spmat_free(&acol);
  }
  static int32_t optdat_side(int32_t bk, int32_t upper) {
    return upper ? (bk == LRX_BK_UP || bk == LRX_BK_FX || bk == LRX_BK_RA)
                 : (bk == LRX_BK_LO || bk == LRX_BK_FX || bk == LRX_BK_RA);
  }

  // The object pointed at the problem arrays; false when memory ran out.
  bool make() {
    if (!acol) return false;
    obj = prslv_create(env.sys, env.pool, env.menv, d.m, d.n);
    if (!obj) return false;
    obj->numcon = d.m;
    obj->numvar = d.n;
    obj->cc = cc.data();
    obj->cx = cx.data();
    obj->cfix = d.cfix;
    obj->acol = acol;
    obj->bkc = bkc.data();
    obj->blc = blc.data();
    obj->buc = buc.data();
    obj->bkx = bkx.data();
    obj->blx = blx.data();
    obj->bux = bux.data();
    return true;
  }
  int32_t run(void *handle = nullptr, prslv_progressfn fn = nullptr) {
    if (!obj && !make()) return 1;
    return reduce_presolve(&par, obj, &sol, &stat, handle, fn, nullptr, nullptr);
  }

  // The direct road: the pass arrays as "Reduce" makes them, then initialize.
  int32_t setup(bool initialize = true) {
    if (!obj && !make()) return 1;
    const int32_t m = d.m, n = d.n;
    if (!spmat_transpose(acol, nullptr, 0, 0, &acolt)) return 1;
    conislinear.assign(m, 1);
    varislinear.assign(n, 1);
    connz.assign(m, 0);
    varnz.assign(n, 0);
    ncilax.assign(m, 0);
    nciuax.assign(m, 0);
    lax.assign(m, 0.0);
    uax.assign(m, 0.0);
    buf = stkbuf_create(env.sys, 100, reduce_scratchsize(m, n), 8, 100, 0, 0, 0, 0);
    if (!buf) return 1;
    lists.connext = (int32_t *)stkbuf_pop(buf, __FILE__, __LINE__, 4 * (uint64_t)m, 8);
    lists.conflag = (int32_t *)stkbuf_pop(buf, __FILE__, __LINE__, 4 * (uint64_t)bitvec_words(m), 8);
    lists.varnext = (int32_t *)stkbuf_pop(buf, __FILE__, __LINE__, 4 * (uint64_t)n, 8);
    lists.varflag = (int32_t *)stkbuf_pop(buf, __FILE__, __LINE__, 4 * (uint64_t)bitvec_words(n), 8);
    lists.quadcone = (int32_t *)stkbuf_pop(buf, __FILE__, __LINE__, 4 * (uint64_t)n, 8);
    for (int32_t j = 0; j < n; j++) lists.quadcone[j] = -1;
    prslvlist_reset(obj, &lists);
    if (!initialize) return 0;
    return reduce_initialize(&par, obj, &sol, &stat, acolt, conislinear.data(), varislinear.data(), connz.data(),
                             varnz.data(), ncilax.data(), nciuax.data(), lax.data(), uax.data(), &lists, buf);
  }
  // The pass arrays computed here from the problem as it stands (instead of by initialize).
  void arrays() {
    const int32_t m = d.m, n = d.n;
    std::fill(connz.begin(), connz.end(), 0);
    std::fill(varnz.begin(), varnz.end(), 0);
    std::fill(ncilax.begin(), ncilax.end(), 0);
    std::fill(nciuax.begin(), nciuax.end(), 0);
    std::fill(lax.begin(), lax.end(), 0.0);
    std::fill(uax.begin(), uax.end(), 0.0);
    for (int32_t j = 0; j < n; j++) {
      if (bkx[j] == LRX_BK_FX) continue;
      for (auto [i, a] : d.cols[j]) {
        if (bkc[i] != LRX_BK_FR) varnz[j]++;
        connz[i]++;
        const bool lo = optdat_side(bkx[j], 0), up = optdat_side(bkx[j], 1);
        if (a > 0) {
          lo ? (void)(lax[i] += a * blx[j]) : (void)ncilax[i]++;
          up ? (void)(uax[i] += a * bux[j]) : (void)nciuax[i]++;
        } else if (a < 0) {
          up ? (void)(lax[i] += a * bux[j]) : (void)ncilax[i]++;
          lo ? (void)(uax[i] += a * blx[j]) : (void)nciuax[i]++;
        }
      }
    }
    for (int32_t i = 0; i < m; i++)
      if (bkc[i] == LRX_BK_FR) connz[i] = 0;
    stat.protype = 1;
    prslvcount c{};
    c.numcon = m;
    c.numvar = n;
    int32_t *conkeys[5] = {&c.numconlo, &c.numconup, &c.numconfx, &c.numconfr, &c.numconra};
    int32_t *varkeys[5] = {&c.numvarlo, &c.numvarup, &c.numvarfx, &c.numvarfr, &c.numvarra};
    for (int32_t i = 0; i < m; i++) ++*conkeys[bkc[i]];
    for (int32_t j = 0; j < n; j++) ++*varkeys[bkx[j]];
    stat.before = stat.after = c;
  }
  int32_t checkinitial() {
    return checkpro_checkinitial(&par, obj, &sol, &stat, acolt, conislinear.data(), varislinear.data(), connz.data(),
                                 varnz.data(), ncilax.data(), nciuax.data(), lax.data(), uax.data(), &lists, buf,
                                 nullptr, nullptr);
  }
  int32_t passloop() {
    return checkpro_passloop(&par, obj, &sol, &stat, acolt, conislinear.data(), varislinear.data(), connz.data(),
                             varnz.data(), ncilax.data(), nciuax.data(), lax.data(), uax.data(), &lists, buf, nullptr,
                             nullptr);
  }
  // The debug checks of the presolve object on the direct road's arrays.
  void checks() {
    prslv_checkconnz(obj, acolt, connz.data());
    prslv_checkvarnz(obj, varnz.data());
    prslv_checkactivity(__FILE__, __LINE__, obj, conislinear.data(), ncilax.data(), nciuax.data(), lax.data(),
                        uax.data());
    prslv_checkcounts(obj, &stat);
    prslv_checkconlist(obj, &lists);
  }

  std::vector<int32_t> rtypes() const {
    std::vector<int32_t> out;
    for (int64_t k = 0; k < obj->numred; k++) out.push_back(std::abs(obj->stkrtype[k]));
    return out;
  }
  bool pushed(int32_t rt) const {
    for (int32_t t : rtypes())
      if (t == rt) return true;
    return false;
  }

  // The reduced problem as a new task: the rows that are not free and the columns that are not
  // fixed, constraint costs folded into the columns, cfix as the constant. Returns the optimal
  // objective through LRX_optimize (NaN when it does not end optimal).
  // With a path, the reduced task is also written there (MPS) before it is solved.
  // With full, the reduced solution expanded to the presolve problem's size as postsolve takes it:
  // removed rows with y = -cc and no bound duals, fixed columns at their value with the positive
  // split of their cost (their reduced cost as empty columns), y in the convention slc - suc = y + cc.
  double solvereduced(int32_t *rows = nullptr, int32_t *cols = nullptr, const char *path = nullptr,
                      SolArrays *full = nullptr) const {
    const int32_t m = d.m, n = d.n;
    std::vector<int32_t> rmap(m, -1), cmap(n, -1);
    int32_t mr = 0, nr = 0;
    for (int32_t i = 0; i < m; i++)
      if (bkc[i] != LRX_BK_FR) rmap[i] = mr++;
    for (int32_t j = 0; j < n; j++)
      if (bkx[j] != LRX_BK_FX) cmap[j] = nr++;
    if (rows) *rows = mr;
    if (cols) *cols = nr;
    double fixedpart = obj->cfix;
    for (int32_t j = 0; j < n; j++)
      if (bkx[j] == LRX_BK_FX) fixedpart += cx[j] * blx[j];
    if (full) {
      prslvsolblock b{};
      full->attach(b, m, n, 1);
      for (int32_t i = 0; i < m; i++) full->y[i] = -cc[i], full->skc[i] = LRX_SK_SUPBAS;
      for (int32_t j = 0; j < n; j++) {
        if (bkx[j] != LRX_BK_FX) continue;
        full->xx[j] = blx[j], full->skx[j] = LRX_SK_FIX;
        full->slx[j] = std::max(cx[j], 0.0), full->sux[j] = std::max(-cx[j], 0.0);
      }
    }
    if (nr == 0) return fixedpart;
    TestTask t(mr, nr);
    auto lo = [](double v) { return v <= -1e300 ? -kInf : v; };
    auto up = [](double v) { return v >= 1e300 ? kInf : v; };
    for (int32_t i = 0; i < m; i++)
      if (rmap[i] >= 0) EXPECT_EQ(LRX_putconbound(t, rmap[i], bkc[i], lo(blc[i]), up(buc[i])), 0);
    std::vector<int32_t> sub;
    std::vector<double> val;
    for (int32_t j = 0; j < n; j++) {
      if (cmap[j] < 0) continue;
      EXPECT_EQ(LRX_putvarbound(t, cmap[j], bkx[j], lo(blx[j]), up(bux[j])), 0);
      double c = cx[j];
      sub.clear();
      val.clear();
      for (int64_t p = acol->beg[j]; p < acol->end[j]; p++) {
        const int32_t i = acol->sub[p];
        if (rmap[i] < 0) continue;
        c += cc[i] * acol->val[p];
        sub.push_back(rmap[i]);
        val.push_back(acol->val[p]);
      }
      EXPECT_EQ(LRX_putacol(t, cmap[j], (int32_t)sub.size(), sub.data(), val.data()), 0);
      EXPECT_EQ(LRX_putcj(t, cmap[j], c), 0);
    }
    EXPECT_EQ(LRX_putcfix(t, fixedpart), 0);
    EXPECT_EQ(LRX_putintparam(t, LRX_IPAR_PRESOLVE_USE, LRX_PRESOLVE_MODE_OFF), 0);
    EXPECT_EQ(LRX_putintparam(t, LRX_IPAR_NUM_THREADS, 1), 0);
    // Only the interior solution is mapped back: no basis is identified, and the interior
    // method runs without the tight mode that a basis to follow asks for.
    EXPECT_EQ(LRX_putintparam(t, LRX_IPAR_INTPNT_BASIS, LRX_BI_NEVER), 0);
    if (path) EXPECT_EQ(LRX_writedata(t, path), 0);
    // The interior-point method stalls on a few reduced Netlib problems (agg2) with its default
    // settings; a second attempt solves the primal form.
    int32_t solsta = 0;
    for (int32_t form : {LRX_SOLVE_FREE, LRX_SOLVE_PRIMAL}) {
      EXPECT_EQ(LRX_putintparam(t, LRX_IPAR_INTPNT_SOLVE_FORM, form), 0);
      if (LRX_optimize(t) == 0 && LRX_getsolsta(t, LRX_SOL_ITR, &solsta) == 0 && solsta == LRX_SOL_STA_OPTIMAL) break;
    }
    if (solsta != LRX_SOL_STA_OPTIMAL) return NAN;
    double f = NAN;
    LRX_getprimalobj(t, LRX_SOL_ITR, &f);
    if (full) {
      SolArrays r;
      prslvsolblock b{};
      r.attach(b, mr, nr, 1);
      std::vector<int32_t> skn(1);
      int32_t ps = 0, ss = 0;
      EXPECT_EQ(LRX_getsolution(t, LRX_SOL_ITR, &ps, &ss, r.skc.data(), r.skx.data(), skn.data(), r.xc.data(),
                                r.xx.data(), r.y.data(), r.slc.data(), r.suc.data(), r.slx.data(), r.sux.data(),
                                r.snx.data()),
                0);
      for (int32_t i = 0; i < m; i++) {
        if (rmap[i] < 0) continue;
        const int32_t k = rmap[i];
        full->skc[i] = r.skc[k], full->xc[i] = r.xc[k], full->slc[i] = r.slc[k], full->suc[i] = r.suc[k];
        full->y[i] = r.y[k] - cc[i];
      }
      for (int32_t j = 0; j < n; j++) {
        if (cmap[j] < 0) continue;
        const int32_t k = cmap[j];
        full->skx[j] = r.skx[k], full->xx[j] = r.xx[k], full->slx[j] = r.slx[k], full->sux[j] = r.sux[k];
      }
    }
    return f;
  }
};

// The interior block of the solution record is a Farkas certificate on the problem as presolve
// left it: the rows that are not free and the columns that are not fixed, with their present
// bounds (A is the original matrix restricted to them).
inline void expect_farkas_prslv(const Presolve &p, const prslvsolblock &b) {
  const int32_t m = p.d.m, n = p.d.n;
  std::vector<int32_t> rows, cols;
  for (int32_t i = 0; i < m; i++)
    if (p.bkc[i] != LRX_BK_FR) rows.push_back(i);
  for (int32_t j = 0; j < n; j++)
    if (p.bkx[j] != LRX_BK_FX) cols.push_back(j);
  std::vector<int32_t> bkc, bkx;
  std::vector<double> blc, buc, blx, bux, slc, suc, slx, sux;
  for (int32_t i : rows) {
    bkc.push_back(p.bkc[i]), blc.push_back(p.blc[i]), buc.push_back(p.buc[i]);
    slc.push_back(b.slc[i]), suc.push_back(b.suc[i]);
    EXPECT_NEAR(b.y[i], b.slc[i] - b.suc[i], 1e-12) << "con " << i;
  }
  for (int32_t i = 0; i < m; i++)
    if (p.bkc[i] == LRX_BK_FR) EXPECT_EQ(b.y[i], 0.0) << "free con " << i;
  for (int32_t j : cols) {
    bkx.push_back(p.bkx[j]), blx.push_back(p.blx[j]), bux.push_back(p.bux[j]);
    slx.push_back(b.slx[j]), sux.push_back(b.sux[j]);
  }
  auto aty = [&](const std::vector<double> &y) {
    std::vector<double> r(cols.size(), 0.0);
    for (size_t q = 0; q < cols.size(); q++)
      for (auto [i, v] : p.d.cols[cols[q]]) {
        const auto it = std::find(rows.begin(), rows.end(), i);
        if (it != rows.end()) r[q] += v * y[it - rows.begin()];
      }
    return r;
  };
  expect_farkas(bkc, blc, buc, bkx, blx, bux, aty, slc, suc, slx, sux, 1e-12);
}
inline void expect_farkas_prslv(const Presolve &p) {
  EXPECT_EQ(p.sol.itr.prosta, LRX_PRO_STA_PRIM_INFEAS);
  EXPECT_EQ(p.sol.itr.solsta, LRX_SOL_STA_PRIM_INFEAS_CER);
  expect_farkas_prslv(p, p.sol.itr);
}

// The block is a primal ray of the problem as presolve left it: xx is 0 on fixed variables and
// lies in the recession cones of the other variables' bounds, xc = A xx on the rows that are not
// free and lies in the recession cones of their bounds, and the objective cx'xx + cc'xc is negative.
inline void expect_ray_prslv(const Presolve &p, const prslvsolblock &b) {
  EXPECT_EQ(b.prosta, LRX_PRO_STA_DUAL_INFEAS);
  EXPECT_EQ(b.solsta, LRX_SOL_STA_DUAL_INFEAS_CER);
  const int32_t m = p.d.m, n = p.d.n;
  std::vector<int32_t> rows, cols, bkc, bkx;
  std::vector<double> c, xx;
  std::vector<int32_t> rpos(m, -1);
  for (int32_t i = 0; i < m; i++)
    if (p.bkc[i] != LRX_BK_FR) rpos[i] = (int32_t)rows.size(), rows.push_back(i), bkc.push_back(p.bkc[i]);
  for (int32_t j = 0; j < n; j++) {
    if (p.bkx[j] == LRX_BK_FX) {
      EXPECT_EQ(b.xx[j], 0.0) << "fixed var " << j;
      continue;
    }
    cols.push_back(j), bkx.push_back(p.bkx[j]), xx.push_back(b.xx[j]);
    double cj = p.cx[j];
    for (auto [i, a] : p.d.cols[j])
      if (rpos[i] >= 0) cj += p.cc[i] * a;
    c.push_back(cj);
  }
  auto ax = [&](const std::vector<double> &x) {
    std::vector<double> r(rows.size(), 0.0);
    for (size_t q = 0; q < cols.size(); q++)
      for (auto [i, a] : p.d.cols[cols[q]])
        if (rpos[i] >= 0) r[rpos[i]] += a * x[q];
    return r;
  };
  const std::vector<double> act = ax(xx);
  for (size_t k = 0; k < rows.size(); k++) EXPECT_NEAR(b.xc[rows[k]], act[k], 1e-12) << "con " << rows[k];
  expect_ray(bkc, bkx, c, ax, xx, 1e-12);
}

// Optimal objective of an MPS file by the reference solver (NaN when it is missing or the
// problem has no optimum).
inline double clpoptimum(const std::string &path) {
  const std::string cmd = "clp '" + path + "' -dualsimplex 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return NAN;
  char line[512];
  double f = NAN;
  while (fgets(line, sizeof line, p)) {
    double v = 0.0;
    if (sscanf(line, "Optimal objective %lf", &v) == 1) f = v;
  }
  pclose(p);
  return f;
}

// Cones of a test problem, pointed at by the object: type 0 quadratic, 1 rotated.
struct Cones {
  std::vector<int32_t> beg, end, type, sub;
  std::vector<int32_t> origend;  // end before presolve, for tests that keep it
  void add(int32_t t, std::vector<int32_t> members) {
    beg.push_back((int32_t)sub.size());
    sub.insert(sub.end(), members.begin(), members.end());
    end.push_back((int32_t)sub.size());
    type.push_back(t);
  }
  void attach(prslv *obj) {
    obj->numcone = (int32_t)beg.size();
    obj->conebeg = beg.data();
    obj->coneend = end.data();
    obj->conetype = type.data();
    obj->conesub = sub.data();
  }
  // v (over all variables) in the product of the cones, and 0 outside them.
  bool contains(const std::vector<double> &v, double tol) const {
    std::vector<int32_t> member(v.size(), 0);
    for (size_t k = 0; k < beg.size(); k++) {
      double tail = 0.0;
      const int32_t h = type[k] == 0 ? 1 : 2;
      for (int32_t q = beg[k]; q < end[k]; q++) member[sub[q]] = 1;
      for (int32_t q = beg[k] + h; q < end[k]; q++) tail += v[sub[q]] * v[sub[q]];
      const double a = v[sub[beg[k]]];
      if (type[k] == 0 && a + tol < std::sqrt(tail)) return false;
      if (type[k] == 1) {
        const double b = v[sub[beg[k] + 1]];
        if (a < -tol || b < -tol || 2 * a * b + tol < tail) return false;
      }
    }
    for (size_t j = 0; j < v.size(); j++)
      if (!member[j] && std::fabs(v[j]) > tol) return false;
    return true;
  }
};

// A Farkas certificate of the cone problem, by arithmetic: A'y + slx - sux + snx = 0, the bound
// duals non-negative and zero at absent bounds, snx in the dual cones (the cones are self-dual) and
// a positive bound term.
inline void expect_cone_farkas(const Presolve &p, const Cones &cones, const prslvsolblock &b, double tol = 1e-12) {
  EXPECT_EQ(b.prosta, LRX_PRO_STA_PRIM_INFEAS);
  EXPECT_EQ(b.solsta, LRX_SOL_STA_PRIM_INFEAS_CER);
  const int32_t m = p.d.m, n = p.d.n;
  double term = 0.0;
  for (int32_t i = 0; i < m; i++) {
    EXPECT_GE(b.slc[i], 0.0);
    EXPECT_GE(b.suc[i], 0.0);
    if (Presolve::optdat_side(p.bkc[i], 0)) term += p.blc[i] * b.slc[i];
    else EXPECT_EQ(b.slc[i], 0.0);
    if (Presolve::optdat_side(p.bkc[i], 1)) term -= p.buc[i] * b.suc[i];
    else EXPECT_EQ(b.suc[i], 0.0);
  }
  std::vector<double> snx(b.snx, b.snx + n);
  for (int32_t j = 0; j < n; j++) {
    double r = b.slx[j] - b.sux[j] + snx[j];
    for (auto [i, a] : p.d.cols[j]) r += a * b.y[i];
    EXPECT_NEAR(r, 0.0, tol) << "var " << j;
    EXPECT_GE(b.slx[j], 0.0);
    EXPECT_GE(b.sux[j], 0.0);
    if (Presolve::optdat_side(p.bkx[j], 0)) term += p.blx[j] * b.slx[j];
    else EXPECT_EQ(b.slx[j], 0.0);
    if (Presolve::optdat_side(p.bkx[j], 1)) term -= p.bux[j] * b.sux[j];
    else EXPECT_EQ(b.sux[j], 0.0);
  }
  EXPECT_TRUE(cones.contains(snx, 1e-12));
  EXPECT_GT(term, 0.0);
}

// A primal ray of the cone problem, by arithmetic: in the cones, in the recession cones of the
// variable bounds, xc = A xx in the recession cones of the rows, and c'xx + cc'xc < 0.
inline void expect_cone_ray(const Presolve &p, const Cones &cones, const prslvsolblock &b) {
  EXPECT_EQ(b.prosta, LRX_PRO_STA_DUAL_INFEAS);
  EXPECT_EQ(b.solsta, LRX_SOL_STA_DUAL_INFEAS_CER);
  const int32_t m = p.d.m, n = p.d.n;
  std::vector<double> ax(m, 0.0), xx(b.xx, b.xx + n);
  double cost = 0.0;
  for (int32_t j = 0; j < n; j++) {
    if (Presolve::optdat_side(p.bkx[j], 0)) EXPECT_GE(xx[j], 0.0) << "var " << j;
    if (Presolve::optdat_side(p.bkx[j], 1)) EXPECT_LE(xx[j], 0.0) << "var " << j;
    cost += p.cx[j] * xx[j];
    for (auto [i, a] : p.d.cols[j]) ax[i] += a * xx[j];
  }
  for (int32_t i = 0; i < m; i++) {
    EXPECT_NEAR(b.xc[i], ax[i], 1e-12) << "con " << i;
    if (p.bkc[i] == LRX_BK_FR) continue;
    if (Presolve::optdat_side(p.bkc[i], 0)) EXPECT_GE(ax[i], 0.0) << "con " << i;
    if (Presolve::optdat_side(p.bkc[i], 1)) EXPECT_LE(ax[i], 0.0) << "con " << i;
    cost += p.cc[i] * ax[i];
  }
  EXPECT_TRUE(cones.contains(xx, 1e-12));
  EXPECT_LT(cost, 0.0);
}

// The primal-dual pair is optimal for the problem d, each residual relative to the norms of the
// data and of the solution it involves: xc = A x, x and A x within their bounds, c - A'y = slx -
// sux and slc - suc = y + cc, bound duals non-negative and zero at absent bounds, complementary,
// and the objective is fstar.
inline void expect_optimal(const LpData &d, const SolArrays &s, double fstar, double tol) {
  const int32_t m = d.m, n = d.n;
  std::vector<double> ax(m, 0.0), aty(n, 0.0);
  for (int32_t j = 0; j < n; j++)
    for (auto [i, a] : d.cols[j]) ax[i] += a * s.xx[j], aty[j] += a * s.y[i];
  auto inf = [](const std::vector<double> &v) {
    double r = 0.0;
    for (double x : v) r = std::max(r, std::fabs(x));
    return r;
  };
  std::vector<double> bnd;
  for (int32_t i = 0; i < m; i++) {
    if (bkhaslower(d.bkc[i])) bnd.push_back(d.blc[i]);
    if (bkhasupper(d.bkc[i])) bnd.push_back(d.buc[i]);
  }
  for (int32_t j = 0; j < n; j++) {
    if (bkhaslower(d.bkx[j])) bnd.push_back(d.blx[j]);
    if (bkhasupper(d.bkx[j])) bnd.push_back(d.bux[j]);
  }
  const double pscale = 1.0 + inf(bnd) + inf(ax) + inf(s.xx);
  const double dscale = 1.0 + inf(d.c) + inf(aty) + inf(s.y) + inf(d.cc);
  double pviol = 0.0, dres = 0.0, dneg = 0.0, gap = 0.0, xcres = 0.0;
  int32_t pat = -1, dat = -1;
  double f = d.cfix;
  auto side = [&](int32_t bk, double l, double u, double x, double sl, double su, int32_t at) {
    double v = 0.0;
    if (bkhaslower(bk)) v = std::max(v, l - x), gap += sl * (x - l);
    if (bkhasupper(bk)) v = std::max(v, x - u), gap += su * (u - x);
    if (v > pviol) pviol = v, pat = at;
    dneg = std::max({dneg, -sl, -su});
    if (!bkhaslower(bk)) dneg = std::max(dneg, std::fabs(sl));
    if (!bkhasupper(bk)) dneg = std::max(dneg, std::fabs(su));
  };
  for (int32_t i = 0; i < m; i++) {
    xcres = std::max(xcres, std::fabs(s.xc[i] - ax[i]));
    side(d.bkc[i], d.blc[i], d.buc[i], ax[i], s.slc[i], s.suc[i], i);
    const double r = std::fabs(s.slc[i] - s.suc[i] - s.y[i] - d.cc[i]);
    if (r > dres) dres = r, dat = i;
    f += d.cc[i] * ax[i];
  }
  for (int32_t j = 0; j < n; j++) {
    side(d.bkx[j], d.blx[j], d.bux[j], s.xx[j], s.slx[j], s.sux[j], m + j);
    const double r = std::fabs(d.c[j] - aty[j] - s.slx[j] + s.sux[j]);
    if (r > dres) dres = r, dat = m + j;
    f += d.c[j] * s.xx[j];
  }
  EXPECT_LE(xcres / pscale, tol) << "activities";
  EXPECT_LE(pviol / pscale, tol) << "primal at item " << pat;
  EXPECT_LE(dres / dscale, tol) << "dual at item " << dat;
  EXPECT_LE(dneg / dscale, tol) << "bound duals";
  EXPECT_LE(std::fabs(gap) / (1.0 + std::fabs(fstar) + pscale * dscale * 1e-8), tol) << "complementarity";
  EXPECT_NEAR(f, fstar, tol * (1 + std::fabs(fstar)));
}

// The small LPs of tests/data/presolve whose reductions presolve undoes,
// with their hand-worked optima.
struct PresolveTableLp {
  const char *file;
  double optimum;
};
inline const PresolveTableLp kPresolveTable[] = {
    {"forcing", 4.0},          {"forcingup", 1.0}, {"redundant", 4.0 / 3.0}, {"rangedside", 1.0},
    {"fixedvar", 5.0},         {"singletons", 3.0}, {"chain", 5.0},          {"emptyrow", 4.0},
    {"untouched", -14.0 / 5.0}, {"dominated", 3.0}, {"emptyfree", 2.0},      {"fixside", -2.5},
    {"singeq", 7.0},           {"dupslack", 1.0},  {"dchain", 2.0},          {"forcingvar", 0.0},
    {"relaxed", 6.0},          {"elimfree", 8.0},  {"doubleton", 4.0}};
inline std::string presolvetablepath(const char *file) {
  return std::string(LYRAX_TEST_DATA_DIR) + "/presolve/" + file + ".mps";
}

}  // namespace lyraxtest
