// The basis identification core on planted LPs: from the interior point to
// an optimal basic solution checked against the planted optimum (A x = b,
// bounds, objective, zero basic reduced costs, signed nonbasic ones, the
// dual objective), its start and end callbacks, certificates that skip
// the checks, and out-of-memory reported as such.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "basic/purifid.h"
#include "cpub/sysenv.h"
#include "lu/ludat.h"
#include "lu/lufslv.h"
#include "lyrax.h"
#include "support/lutest.h"
#include "support/mathfixture.h"
#include "support/ordertest.h"
#include "support/plantedlp.h"
#include "support/purifphase.h"
#include "support/testsupport.h"

namespace {

// The math environment of the simplex clean-up's matrix copies.
mathenv *cleanupmath() {
  static lyraxtest::MathEnv me(lyraxtest::kCblasClass);
  return me.T;
}

struct Core : lyraxtest::Phase {
  std::vector<int32_t> codes;
  std::vector<double> y, slx, sux;
  int32_t stopat = 0;
  Core(lyraxtest::PlantedLp lp, sysenv *s = nullptr)
      : Phase(std::move(lp), s), y(m, 0.0), slx(n, 0.0), sux(n, 0.0) {
    for (int32_t j = 0; j < n && !p.sstar.empty(); j++)
      slx[j] = std::max(p.sstar[j], 0.0), sux[j] = std::max(-p.sstar[j], 0.0);
    if (p.ystar.empty()) p.ystar.assign(m, 0.0);
    acol.a.math = arow.a.math = cleanupmath();
  }
  void run(int64_t isize = 0, int32_t *iwork = nullptr, int64_t rsize = 0, double *rwork = nullptr,
           mathenv *math = nullptr) {
    const lyraxtest::LpData &lp = p.lp;
    auto cb = [](void *h, int32_t code, purifinf *) -> int32_t {
      Core *self = static_cast<Core *>(h);
      self->codes.push_back(code);
      return code == self->stopat ? 1 : 0;
    };
    purif_identify(sys, nullptr, math ? math : cleanupmath(), &par, 1, m, 0.0, n, lp.c.data(), arow.get(), acol.get(),
                   lp.bkc.data(),
                   lp.blc.data(), lp.buc.data(), lp.bkx.data(), lp.blx.data(), lp.bux.data(), nullptr,
                   p.iskx.data(), nullptr, p.x.data(), p.ystar.data(), nullptr, nullptr, slx.data(), sux.data(),
                   head.data(), nullptr, oskx.data(), nullptr, xx.data(), xb.data(), y.data(), &lu, &info, this, cb,
                   isize, iwork, rsize, rwork);
  }
  bool sent(int32_t code) const { return std::find(codes.begin(), codes.end(), code) != codes.end(); }
};

// The core's result is the planted optimum as an optimal basic solution:
// A x = b, bounds, basic statuses, the planted objective, zero reduced costs
// on the basis and signed ones elsewhere, and an LU that factors the head.
// After the simplex clean-up the check figures are those of the basis it
// started from, and its factor holds a basic row by the column of the row's
// activity (-e_i) where the core's holds the artificial (+e_i).
void expectplantedoptimum(Core &r, bool cleaned = false) {
  const lyraxtest::LpData &lp = r.p.lp;
  const int32_t m = r.m, n = r.n;
  // Primal: A x = b, bounds, basic statuses and the planted objective.
  double bnorm = 0.0, obj = 0.0;
  for (double v : lp.blc) bnorm = std::max(bnorm, std::fabs(v));
  std::vector<double> res = lp.blc;
  for (int32_t j = 0; j < n; j++) {
    for (auto [i, v] : lp.cols[j]) res[i] -= v * r.xx[j];
    obj += lp.c[j] * r.xx[j];
    if (lp.bkx[j] != LRX_BK_FR) EXPECT_GE(r.xx[j], lp.blx[j] - r.par.tolx) << j;
    if (lp.bkx[j] == LRX_BK_RA) EXPECT_LE(r.xx[j], lp.bux[j] + r.par.tolx) << j;
    if (r.oskx[j] == LRX_SK_LOW) EXPECT_EQ(r.xx[j], lp.blx[j]) << j;
    if (r.oskx[j] == LRX_SK_UPR) EXPECT_EQ(r.xx[j], lp.bux[j]) << j;
  }
  for (int32_t i = 0; i < m; i++) EXPECT_LE(std::fabs(res[i]), 1e-9 * (1.0 + bnorm)) << i;
  EXPECT_NEAR(obj, r.p.optimum, 1e-9 * (1.0 + std::fabs(r.p.optimum)));
  // Dual: zero on the basis, signed elsewhere, the same objective.
  std::vector<char> basic(n, 0);
  int32_t arts = 0;
  for (int32_t k = 0; k < m; k++) {
    if (r.head[k].kind == PURIF_VAR) {
      basic[r.head[k].index] = 1;
      EXPECT_EQ(r.oskx[r.head[k].index], LRX_SK_BAS);
    } else {
      arts++;
      EXPECT_LE(std::fabs(r.y[r.head[k].index]), r.par.tols);
      EXPECT_LE(std::fabs(r.xb[k]), r.par.tolx);
    }
  }
  EXPECT_EQ(r.info.nart, arts);
  double dual = 0.0;
  for (int32_t i = 0; i < m; i++) dual += lp.blc[i] * r.y[i];
  for (int32_t j = 0; j < n; j++) {
    double g = lp.c[j];
    for (auto [i, v] : lp.cols[j]) g -= v * r.y[i];
    if (basic[j]) {
      EXPECT_LE(std::fabs(g), r.par.tols) << j;
    } else if (r.oskx[j] == LRX_SK_LOW) {
      EXPECT_GE(g, -r.par.tols) << j;
      dual += g * lp.blx[j];
    } else if (r.oskx[j] == LRX_SK_UPR) {
      EXPECT_LE(g, r.par.tols) << j;
      dual += g * lp.bux[j];
    } else {
      EXPECT_LE(std::fabs(g), r.par.tols) << j;
    }
  }
  EXPECT_NEAR(dual, r.p.optimum, 1e-9 * (1.0 + std::fabs(r.p.optimum)));
  if (!cleaned) {
    EXPECT_LE(r.info.dmaxbi, r.par.tols);
    EXPECT_LE(r.info.pmaxbi, r.par.tolx);
  }
  // The LU factors the final head.
  std::vector<double> z(m), bz(m, 0.0), back(m);
  for (int32_t k = 0; k < m; k++) {
    z[k] = 1.0 + k;
    if (r.head[k].kind == PURIF_VAR)
      for (auto [i, v] : lp.cols[r.head[k].index]) bz[i] += v * z[k];
    else
      bz[r.head[k].index] += (cleaned ? -1.0 : 1.0) * z[k];
  }
  lufslv_ftrandense(r.lu, bz.data(), back.data());
  for (int32_t k = 0; k < m; k++) EXPECT_NEAR(back[k], z[k], 1e-8 * (1.0 + k)) << k;
}

TEST(Purifid, OptimalBasicSolutionsOfPlantedLps) {
  const struct {
    uint32_t seed;
    int32_t m, n, np;
    double noise;
  } cases[] = {{1, 20, 50, 8, 0.0},  {2, 20, 50, 20, 1e-10}, {3, 20, 50, 35, 1e-10},
               {7, 30, 45, 0, 0.0}, {42, 98, 200, 0, 0.0},   {43, 200, 420, 1, 1e-10}};
  for (auto &cs : cases) {
    SCOPED_TRACE(cs.seed);
    Core r(lyraxtest::planted_lp(cs.seed, cs.m, cs.n, cs.np, cs.noise));
    r.run();
    ASSERT_EQ(r.info.stop, 0);
    EXPECT_EQ(r.info.prosta, 1);
    EXPECT_EQ(r.info.solsta, 1);
    EXPECT_EQ(r.codes.front(), 8);
    EXPECT_EQ(r.codes.back(), 30);
    EXPECT_FALSE(r.sent(18));
    expectplantedoptimum(r);
  }
}

// A stop at the start keeps the head all artificial and still sends the end.
TEST(Purifid, StopAtTheStartStillEnds) {
  Core r(lyraxtest::planted_lp(1, 20, 50, 8));
  r.stopat = 8;
  r.run();
  EXPECT_EQ(r.info.stop, 1);
  EXPECT_EQ(r.codes, (std::vector<int32_t>{8, 30}));
  EXPECT_EQ(r.info.nart, r.m);
}

// Dual-only mode on a primal infeasible LP: a certificate skips the
// refinement, the checks and the clean-up.
TEST(Purifid, CertificateSkipsChecksAndCleanUp) {
  lyraxtest::PlantedLp p = lyraxtest::planted_lp(51, 12, 30, 0, 0.0, false, true);
  for (int32_t j = 0; j < p.lp.n; j++) {
    bool has = false;
    for (auto &e : p.lp.cols[j])
      if (e.first == 3) e.second = std::fabs(e.second) + 0.1, has = true;
    if (!has) p.lp.cols[j].push_back({3, 0.5});
  }
  p.lp.blc[3] = p.lp.buc[3] = -1.0;
  p.ystar.assign(12, 0.0);
  p.ystar[3] = 1.0;
  p.sstar.assign(p.lp.n, 0.0);
  Core r(p);
  r.par.mode = 2;
  r.run();
  EXPECT_EQ(r.info.stop, 0);
  EXPECT_EQ(r.info.prosta, 4);
  EXPECT_EQ(r.info.solsta, 5);
  EXPECT_FALSE(r.sent(18));
}

// With neither phase (mode 3) the basis is not accepted and the clean-up
// runs (18, 26): the simplex from the all-artificial head ends at the planted
// optimum (with an iteration limit of 0 it does not run and the statuses stay
// unknown). Under an allocator that
// fails at the k-th request every run that met a failure either stops with
// 1 or still ran the clean-up: a clean-up skipped for want of memory is
// never a success. No run leaks.
TEST(Purifid, CleanUpRunsAndItsMissingWorkIsOutOfMemory) {
  const lyraxtest::PlantedLp lp = lyraxtest::planted_lp(1, 20, 50, 8);
  {
    Core r(lp);
    r.par.mode = 3;
    r.run();
    EXPECT_EQ(r.info.stop, 0);
    EXPECT_TRUE(r.sent(18) && r.sent(26));
    EXPECT_EQ(r.info.prosta, 1);
    EXPECT_EQ(r.info.solsta, 1);
    expectplantedoptimum(r, true);
  }
  {
    Core r(lp);
    r.par.mode = 3;
    r.par.maxiter = 0;
    r.run();
    EXPECT_EQ(r.info.stop, 0);
    EXPECT_TRUE(r.sent(18) && r.sent(26));
    EXPECT_EQ(r.info.solsta, 0);
  }
  {
    // With a log level the clean-up prints the check of the solution it starts from.
    lyraxtest::MathEnv E(lyraxtest::kCblasClass);
    std::string out;
    sysenv_addsink(E.sys, 0, &out, [](void *h, const char *s) { *static_cast<std::string *>(h) += s; });
    Core r(lp, E.sys);
    r.par.mode = 3;
    r.par.loglevel = 1;
    r.run(0, nullptr, 0, nullptr, E.T);
    r.sys = nullptr;
    ludat_destroy(&r.lu);
    EXPECT_NE(out.find("Checking solution\n"), std::string::npos);
    EXPECT_NE(out.find("5943: dbi: "), std::string::npos) << out;
    EXPECT_NE(out.find("Num. con. : 20"), std::string::npos) << out;
  }
  bool reached = false;
  for (int64_t k = 1; k < 400 && !reached; k++) {
    lyraxtest::FailAlloc fa;
    sysenv *sys = sysenv_create(1, 10, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
    ASSERT_NE(sys, nullptr);
    sysenv_setfatalhook(sys, nullptr, lyraxtest::orderfatal_tostderr);
    {
      Core r(lp, sys);
      ASSERT_EQ(r.created, 0);
      r.par.mode = 3;
      fa.fail_at = fa.count + k;
      r.run();
      r.sys = nullptr;
      if (!fa.failed)
        reached = true;
      else
        EXPECT_TRUE(r.info.stop == 1 || r.sent(18)) << k << " " << r.info.stop;
      ludat_destroy(&r.lu);
    }
    sysenv_delete(&sys);
    EXPECT_EQ(fa.live, 0) << k;
  }
  EXPECT_TRUE(reached);
}

}  // namespace
