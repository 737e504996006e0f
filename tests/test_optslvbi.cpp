// The basis identification step of the linear interior-point driver on
// planted LPs in the driver's standard form (columns >= 0, some also
// bounded above, some free): an optimal basis with exactly m basic items,
// checked against the planted optimum, the caller's data untouched, and a
// stop at the start that does nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cpub/sysenv.h"
#include "lyrax.h"
#include "optimize/optslv.h"
#include "optimize/optslvbi.h"
#include "support/lutest.h"
#include "support/ordertest.h"
#include "support/lptask.h"
#include "support/plantedlp.h"

namespace {

// A planted LP shifted to lower bounds 0, with the interior solution and
// bound classes the driver would hand over.
struct StdForm {
  lyraxtest::PlantedLp p;
  int32_t m, n, J = 0, M = 0, N = 0;
  std::vector<int32_t> cols, lclass, uclass;
  std::vector<double> b, ub, x, sl, su;
  double cfix = 0.0;
  explicit StdForm(lyraxtest::PlantedLp lp) : p(std::move(lp)), m(p.lp.m), n(p.lp.n), lclass(n, 3) {
    const lyraxtest::LpData &d = p.lp;
    b = d.blc;
    x.resize(n);
    sl.assign(n, 0.0);
    std::vector<int32_t> lo, ra, fr;
    for (int32_t j = 0; j < n; j++) {
      const double l = d.bkx[j] == LRX_BK_FR ? 0.0 : d.blx[j];
      for (auto [i, v] : d.cols[j]) b[i] -= v * l;
      cfix += d.c[j] * l;
      x[j] = p.x[j] - l;
      (d.bkx[j] == LRX_BK_FR ? fr : d.bkx[j] == LRX_BK_RA ? ra : lo).push_back(j);
      lclass[j] = p.iskx[j] == LRX_SK_LOW ? 3 : 2;
      sl[j] = std::max(p.sstar[j], 0.0);
    }
    cols = lo;
    cols.insert(cols.end(), ra.begin(), ra.end());
    cols.insert(cols.end(), fr.begin(), fr.end());
    J = (int32_t)(lo.size() + ra.size()), M = (int32_t)ra.size(), N = (int32_t)fr.size();
    for (int32_t j : ra) {
      ub.push_back(d.bux[j] - d.blx[j]);
      uclass.push_back(p.iskx[j] == LRX_SK_UPR ? 3 : 2);
      su.push_back(std::max(-p.sstar[j], 0.0));
    }
  }
};

// One more column per row that has no other entry (so costs shift onto
// them), at its lower bound 0 with a positive reduced cost: the optimum stays.
lyraxtest::PlantedLp withsingletons(lyraxtest::PlantedLp p) {
  lyraxtest::LpData &lp = p.lp;
  for (int32_t i = 0; i < lp.m; i++) {
    const double a = i % 2 ? 2.0 : -0.5, sj = 0.5 + 0.1 * (i % 7);
    lp.cols.push_back({{i, a}});
    lp.bkx.push_back(LRX_BK_LO), lp.blx.push_back(0.0), lp.bux.push_back(1e30), lp.c.push_back(a * p.ystar[i] + sj);
    p.x.push_back(0.0), p.xstar.push_back(0.0), p.sstar.push_back(sj), p.iskx.push_back(LRX_SK_LOW);
    lp.n++;
  }
  return p;
}

struct BiRun {
  explicit BiRun(lyraxtest::FailAlloc *fa = nullptr) : env(fa) {}
  lyraxtest::LpEnv env;
  sysenv *sys = env.sys;
  std::vector<int32_t> skx, rows, codes;
  std::vector<double> x, y, sl, su;
  int32_t nrows = -1, stopat = 0, ret = -1;
  purifinf info{};
  ~BiRun() { EXPECT_EQ(env.finish(), 0); }
  void go(StdForm &f, int32_t prosta = 1) {
    const int32_t m = f.m, n = f.n;
    lyraxtest::SpCols acol(sys, m, f.p.lp.cols);
    acol.get()->math = env.menv;
    skx.assign(n, -1), rows.assign(m, -1), x.assign(n, 0.0), y.assign(m, 0.0), sl.assign(n, 0.0), su.assign(n, 0.0);
    optslvpar par;
    optslv_setdefaults(&par);
    auto fn = [](void *h, uint32_t code, optslvbiprogress *) -> int32_t {
      BiRun *self = static_cast<BiRun *>(h);
      self->codes.push_back((int32_t)code);
      return (int32_t)code == self->stopat ? 7 : 0;
    };
    const std::vector<double> vals(acol.val);
    ret = optslv_basisid(sys, nullptr, nullptr, &par, 0, m, f.cfix, n, f.J, f.M, f.N, f.cols.data(), f.p.lp.c.data(),
                         nullptr, acol.get(), f.b.data(), f.ub.data(), prosta, f.lclass.data(), f.uclass.data(),
                         f.x.data(), f.p.ystar.data(), f.sl.data(), f.su.data(), skx.data(), x.data(), y.data(),
                         sl.data(), su.data(), &nrows, rows.data(), &info, fn, this);
    EXPECT_EQ(acol.val, vals);  // bit for bit
  }
};

TEST(Optslvbi, OptimalBasesOfPlantedStandardForms) {
  const struct {
    uint32_t seed;
    int32_t m, n, np;
    double noise;
    bool singletons;
    int32_t prosta;  // the interior status; 5 (dual infeasible) on a bounded LP: a second run in mode 0
    bool zerobox;    // the bounded columns at their lower bound get the box [0, 0]
  } cases[] = {{1, 20, 50, 8, 0.0, false, 1, false},   {2, 20, 50, 20, 1e-10, false, 1, false},
               {3, 20, 50, 35, 1e-10, false, 1, false}, {42, 98, 200, 0, 0.0, false, 1, false},
               {5, 20, 50, 8, 0.0, true, 1, false},     {6, 30, 60, 40, 1e-10, true, 1, false},
               {7, 20, 50, 8, 0.0, true, 5, false},     {1, 20, 50, 8, 0.0, false, 1, true}};
  for (auto &cs : cases) {
    SCOPED_TRACE(testing::Message() << cs.seed << (cs.zerobox ? " zero boxes" : ""));
    lyraxtest::PlantedLp p = lyraxtest::planted_lp(cs.seed, cs.m, cs.n, cs.np, cs.noise);
    StdForm f(cs.singletons ? withsingletons(p) : p);
    // A box of width 0 once scaled its column by 0 and filled the factor with NaNs.
    int32_t zeroed = 0;
    for (int32_t t = 0; cs.zerobox && t < f.M; t++)
      if (f.lclass[f.cols[f.J - f.M + t]] == 3) f.ub[t] = 0.0, f.uclass[t] = 3, zeroed++;
    if (cs.zerobox) ASSERT_GT(zeroed, 0);
    const StdForm before = f;
    BiRun r;
    r.go(f, cs.prosta);
    ASSERT_EQ(r.ret, 0);
    EXPECT_EQ(r.info.prosta, 1);
    EXPECT_EQ(r.info.runs, cs.prosta == 5 ? 2 : 1);
    EXPECT_EQ(r.codes.front(), 8);
    EXPECT_EQ(r.codes.back(), 30);
    EXPECT_EQ(f.b, before.b);
    EXPECT_EQ(f.x, before.x);
    const lyraxtest::LpData &lp = f.p.lp;
    const int32_t m = f.m, n = f.n;
    int32_t basic = r.nrows;
    double obj = f.cfix, bmax = 0.0;
    std::vector<double> res = f.b;
    for (double v : f.b) bmax = std::max(bmax, std::fabs(v));
    for (int32_t t = 0; t < n; t++) {
      const int32_t j = f.cols[t];
      basic += r.skx[j] == LRX_SK_BAS;
      obj += lp.c[j] * r.x[j];
      for (auto [i, v] : lp.cols[j]) res[i] -= v * r.x[j];
      double g = lp.c[j];
      for (auto [i, v] : lp.cols[j]) g -= v * r.y[i];
      if (t < f.J) EXPECT_GE(r.x[j], -1e-8) << j;
      if (t >= f.J - f.M && t < f.J) EXPECT_LE(r.x[j], f.ub[t - (f.J - f.M)] + 1e-8) << j;
      if (r.skx[j] == LRX_SK_BAS) EXPECT_LE(std::fabs(g), 1e-8) << j;
      if (r.skx[j] == LRX_SK_LOW) {
        EXPECT_EQ(r.x[j], 0.0) << j;
        EXPECT_GE(g, -1e-8) << j;
      }
      if (r.skx[j] == LRX_SK_UPR) {
        EXPECT_EQ(r.x[j], f.ub[t - (f.J - f.M)]) << j;
        EXPECT_LE(g, 1e-8) << j;
      }
    }
    for (int32_t k = 0; k < r.nrows; k++) EXPECT_LE(std::fabs(r.y[r.rows[k]]), 1e-8);
    EXPECT_EQ(basic, m);
    for (int32_t i = 0; i < m; i++) EXPECT_LE(std::fabs(res[i]), 1e-9 * (1.0 + bmax)) << i;
    EXPECT_NEAR(obj, f.p.optimum, 1e-9 * (1.0 + std::fabs(f.p.optimum)));
  }
}

TEST(Optslvbi, StopAtTheStartDoesNothing) {
  StdForm f(lyraxtest::planted_lp(1, 20, 50, 8));
  BiRun r;
  r.stopat = 8;
  r.go(f);
  EXPECT_EQ(r.ret, 7);
  EXPECT_EQ(r.codes, (std::vector<int32_t>{8}));
  EXPECT_EQ(r.nrows, 0);
  for (int32_t k : r.skx) EXPECT_EQ(k, -1);
}

// Under an allocator that fails at the k-th request, every run either ends
// with stop 1 (out of memory) or finds the same optimal basis; none leaks.
TEST(Optslvbi, FailingAllocatorGivesOutOfMemoryOrTheAnswer) {
  const lyraxtest::PlantedLp p = withsingletons(lyraxtest::planted_lp(5, 12, 30, 5));
  std::vector<int32_t> reference;
  {
    StdForm f(p);
    BiRun r;
    r.go(f);
    ASSERT_EQ(r.ret, 0);
    reference = r.skx;
  }
  bool reached = false;
  int32_t failures = 0;
  for (int64_t k = 1; k < 2000 && !reached; k++) {
    lyraxtest::FailAlloc fa;
    {
      BiRun r(&fa);
      StdForm f(p);
      fa.fail_at = fa.count + k;
      r.go(f);
      if (!fa.failed) {
        reached = true;
        EXPECT_EQ(r.ret, 0);
        EXPECT_EQ(r.skx, reference);
      } else if (r.ret != 0) {
        EXPECT_EQ(r.ret, 1) << k;
        failures++;
      } else {
        EXPECT_EQ(r.skx, reference) << k;
      }
    }
    EXPECT_EQ(fa.live, 0) << k;
  }
  EXPECT_TRUE(reached);
  EXPECT_GT(failures, 0);
}

}  // namespace
