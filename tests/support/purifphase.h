// The basis identification phases on a planted LP: the crash from an
// all-artificial head, then the primal phase, with the truth checks of a
// basic solution at the planted optimum (A x = b, bounds, objective, and an
// LU that factors the final head).
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "basic/purif.h"
#include "basic/purifpri.h"
#include "cpub/sysenv.h"
#include "lu/ludat.h"
#include "lu/lufslv.h"
#include "lyrax.h"
#include "support/lutest.h"
#include "support/ordertest.h"
#include "support/plantedlp.h"
#include "support/testsupport.h"

namespace lyraxtest {

struct Phase {
  sysenv *sys;
  lyraxtest::PlantedLp p;
  int32_t m, n;
  lyraxtest::SpCols acol, arow;
  ludat *lu = nullptr;
  purifpar par{};
  purifinf info{};
  std::vector<int32_t> oskx, iwork, place, inv, sb;
  std::vector<double> xx, xc, xb, dwork;
  std::vector<purifhead> head;
  int32_t created;
  Phase(lyraxtest::PlantedLp lp, sysenv *s = nullptr)
      : sys(s ? s : lyraxtest::make_fatal_sysenv()), p(std::move(lp)), m(p.lp.m), n(p.lp.n), acol(sys, m, p.lp.cols),
        arow(sys, n, lyraxtest::lu_transpose(m, p.lp.cols)) {
    created = ludat_create(sys, m, m, &lu);
    purif_setdefaults(&par);
    oskx = p.iskx;
    xx = p.x;
    xc.assign(m, 0.0);
    xb.assign(m, 0.0);
    head.resize(m);
    for (int32_t i = 0; i < m; i++) head[i] = {PURIF_ART, i}, place.push_back(i), inv.push_back(i);
    sb = p.face;
    int64_t is, ds;
    purif_priworksizes(m, n, &is, &ds);
    iwork.assign(is, 0);
    dwork.assign(ds, 0.0);
  }
  ~Phase() {
    ludat_destroy(&lu);
    sysenv_delete(&sys);
  }
  // reset: nonbasic values go onto their bounds at the end, so that the
  // noise of an interior solution does not end up in the artificials.
  void go(int32_t reset = 0) {
    purif_crashwork w{};
    w.place = place.data(), w.inv = inv.data(), w.nsb = (int32_t)sb.size(), w.sblist = sb.data();
    w.arow = arow.get(), w.acol = acol.get(), w.bkc = p.lp.bkc.data(), w.blc = p.lp.blc.data();
    w.buc = p.lp.buc.data(), w.bkx = p.lp.bkx.data(), w.blx = p.lp.blx.data(), w.bux = p.lp.bux.data();
    w.head = head.data(), w.oskx = oskx.data(), w.xc = xc.data(), w.xx = xx.data(), w.lu = lu, w.info = &info;
    w.isize = (int64_t)iwork.size(), w.iwork = iwork.data(), w.dsize = (int64_t)dwork.size(), w.dwork = dwork.data();
    purif_crashbasis(sys, &par, 1, m, m, n, &w);
    if (info.stop) return;
    purifpri_primal(sys, &par, reset, m, n, p.lp.c.data(), 0.0, arow.get(), acol.get(), p.lp.bkc.data(), p.lp.blc.data(),
                    p.lp.buc.data(), p.lp.bkx.data(), p.lp.blx.data(), p.lp.bux.data(), nullptr, p.iskx.data(), nullptr,
                    p.x.data(), head.data(), nullptr, oskx.data(), xc.data(), xx.data(), xb.data(), lu, &info, nullptr,
                    nullptr, (int64_t)iwork.size(), iwork.data(), (int64_t)dwork.size(), dwork.data());
  }
  // The phase alone on the all-artificial start, its output captured.
  std::string direct(int32_t loglevel) {
    par.loglevel = loglevel;
    std::string out;
    auto sink = [](void *h, const char *t) { *static_cast<std::string *>(h) += t; };
    sysenv_addsink(sys, 0, &out, sink);
    purifpri_primal(sys, &par, 0, m, n, p.lp.c.data(), 0.0, arow.get(), acol.get(), p.lp.bkc.data(), p.lp.blc.data(),
                    p.lp.buc.data(), p.lp.bkx.data(), p.lp.blx.data(), p.lp.bux.data(), nullptr, p.iskx.data(), nullptr,
                    p.x.data(), head.data(), nullptr, oskx.data(), xc.data(), xx.data(), xb.data(), lu, &info, nullptr,
                    nullptr, (int64_t)iwork.size(), iwork.data(), (int64_t)dwork.size(), dwork.data());
    sysenv_removesink(sys, 0, sink);
    return out;
  }
  // A x = b to 1e-9 (1 + |b|); returns |b|.
  double expectresidual() const {
    double bnorm = 0.0;
    for (double v : p.lp.blc) bnorm = std::max(bnorm, std::fabs(v));
    std::vector<double> res = p.lp.blc;
    for (int32_t k = 0; k < n; k++)
      for (auto [i, v] : p.lp.cols[k]) res[i] -= v * xx[k];
    for (int32_t i = 0; i < m; i++) EXPECT_LE(std::fabs(res[i]), 1e-9 * (1.0 + bnorm)) << i;
    return bnorm;
  }
  void verify(const char *what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(info.stop, 0);
    const double bnorm = expectresidual();
    double obj = 0.0;
    for (int32_t j = 0; j < n; j++) {
      obj += p.lp.c[j] * xx[j];
      const int32_t bk = p.lp.bkx[j];
      if (bk != LRX_BK_FR) EXPECT_GE(xx[j], p.lp.blx[j] - par.tolx) << j;
      if (bk == LRX_BK_RA) EXPECT_LE(xx[j], p.lp.bux[j] + par.tolx) << j;
      if (oskx[j] == LRX_SK_SUPBAS) {
        EXPECT_EQ(bk, LRX_BK_FR) << j;
        EXPECT_LE(std::fabs(xx[j]), par.tolx) << j;
      }
    }
    EXPECT_LE(std::fabs(obj - p.optimum), 1e-9 * (1.0 + std::fabs(p.optimum)));
    EXPECT_LE(info.pres1, 1e-9 * (1.0 + bnorm));
    EXPECT_LE(info.pmaxbi, par.tolx);
    EXPECT_NEAR(info.probj, obj, 1e-9 * (1.0 + std::fabs(obj)));
    // The LU factors the final head: solving with it returns a chosen z.
    ASSERT_TRUE(ludat_isfactored(lu));
    std::vector<double> z(m), bz(m, 0.0), back(m);
    for (int32_t k = 0; k < m; k++) {
      z[k] = 1.0 + k;
      const purifhead &h = head[k];
      if (h.kind == PURIF_VAR)
        for (auto [i, v] : p.lp.cols[h.index]) bz[i] += v * z[k];
      else
        bz[h.index] += (h.kind == PURIF_ART ? 1.0 : -1.0) * z[k];
    }
    lufslv_ftrandense(lu, bz.data(), back.data());
    for (int32_t k = 0; k < m; k++) EXPECT_NEAR(back[k], z[k], 1e-8 * (1.0 + k)) << k;
  }
};

}  // namespace lyraxtest
