// Shared by the presolve benches: a Netlib LP read through the public interface into plain
// arrays, and "Reduce" run on a copy of it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "benchtime.h"
#include "cpub/bufenv.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lyrax.h"
#include "math/mathenv.h"
#include "prslv/prslv.h"
#include "prslv/reduce.h"
#include "support/lpdata.h"

// The problem as plain data, read as the tests read it (lyraxtest::readlp, strict MPS).
using Lp = lyraxtest::LpData;

inline bool haslo(int32_t bk) { return bk == LRX_BK_LO || bk == LRX_BK_FX || bk == LRX_BK_RA; }
inline bool hasup(int32_t bk) { return bk == LRX_BK_UP || bk == LRX_BK_FX || bk == LRX_BK_RA; }

struct Ours {
  bool ok = false;
  int32_t rows = 0, cols = 0, nnz = 0;
  double time = 0;
};

// "Reduce" on a copy of the problem, as a driver hands it over: with default settings, or with
// those the simplex driver gives a cold dual or free simplex solve (no bound relaxing, one
// eliminator run, removed rows basic). With reduced given it receives the reduced problem: the
// rows that are not free and the columns that are not fixed, renumbered, with the row costs
// folded into the column costs as the simplex driver folds them (constants are left out).
inline Ours ours(const Lp &d, bool simplexsettings, Lp *reduced = nullptr) {
  Ours out;
  sysenv *sys = sysenv_create(1, 10, nullptr, nullptr, nullptr, nullptr, nullptr);
  bufenv *pool = bufenv_create(sys, 64, 0);
  mathenv *menv = mathenv_create(sys, pool);
  std::vector<int32_t> bkc = d.bkc, bkx = d.bkx;
  std::vector<double> blc = d.blc, buc = d.buc, blx = d.blx, bux = d.bux, cx = d.c, cc = d.cc;
  for (int32_t i = 0; i < d.m; i++) {
    if (!haslo(bkc[i])) blc[i] = -PRSLV_INF;
    if (!hasup(bkc[i])) buc[i] = PRSLV_INF;
  }
  for (int32_t j = 0; j < d.n; j++) {
    if (!haslo(bkx[j])) blx[j] = -PRSLV_INF;
    if (!hasup(bkx[j])) bux[j] = PRSLV_INF;
  }
  spmat *acol = spmat_alloc(sys, menv, d.n, d.m);
  prslv *obj = nullptr;
  if (acol && spmat_allocnz(acol, lyraxtest::entries(d) + 1)) {
    spmat_setnvec(acol, d.n);
    spmat_setvlen(acol, d.m);
    int64_t pos = 0;
    for (int32_t j = 0; j < d.n; j++) {
      acol->beg[j] = pos;
      for (auto [i, v] : d.cols[j]) acol->sub[pos] = i, acol->val[pos++] = v;
      acol->end[j] = pos;
    }
    acol->ffree = pos;
    obj = prslv_create(sys, pool, menv, d.m, d.n);
  }
  if (obj) {
    obj->numcon = d.m, obj->numvar = d.n;
    obj->cc = cc.data(), obj->cx = cx.data(), obj->cfix = d.cfix, obj->acol = acol;
    obj->bkc = bkc.data(), obj->blc = blc.data(), obj->buc = buc.data();
    obj->bkx = bkx.data(), obj->blx = blx.data(), obj->bux = bux.data();
    prslvpar par{};
    prslv_setdefaults(&par);
    if (simplexsettings) par.relax = 0, par.elimmaxtries = 1, par.remkeybasic = 1;
    prslvstat stat{};
    prslvsol sol{};
    const double t0 = benchtime_now();
    const int32_t r = reduce_presolve(&par, obj, &sol, &stat, nullptr, nullptr, nullptr, nullptr);
    out.time = benchtime_now() - t0;
    out.ok = r == 0;
    out.rows = stat.after.numcon - stat.after.numconfr;
    out.cols = stat.after.numvar - stat.after.numvarfx;
    out.nnz = stat.after.numanz;
    if (stat.prosta != 0) out.rows = out.cols = out.nnz = 0;
    if (reduced && out.ok && stat.prosta == 0) {
      Lp &q = *reduced;
      q = Lp{};
      std::vector<int32_t> row(d.m, -1);
      for (int32_t i = 0; i < d.m; i++)
        if (bkc[i] != LRX_BK_FR) {
          row[i] = q.m++;
          q.bkc.push_back(bkc[i]), q.blc.push_back(blc[i]), q.buc.push_back(buc[i]), q.cc.push_back(0.0);
        }
      for (int32_t j = 0; j < d.n; j++) {
        if (bkx[j] == LRX_BK_FX) continue;
        double cost = cx[j];
        std::vector<std::pair<int32_t, double>> col;
        for (int64_t p = acol->beg[j]; p < acol->end[j]; p++)
          if (row[acol->sub[p]] >= 0) {
            cost += acol->val[p] * cc[acol->sub[p]];
            col.push_back({row[acol->sub[p]], acol->val[p]});
          }
        q.bkx.push_back(bkx[j]), q.blx.push_back(blx[j]), q.bux.push_back(bux[j]), q.c.push_back(cost);
        q.cols.push_back(std::move(col));
        q.n++;
      }
    }
  }
  prslv_destroy(&obj);
  if (acol) spmat_free(&acol);
  mathenv_free(&menv);
  bufenv_delete(&pool);
  sysenv_delete(&sys);
  return out;
}
