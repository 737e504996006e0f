// Presolve on the linear interior-point road through LRX_optimize: the
// reduction limit, infeasibility that presolve proves (certificates checked
// on the task's own data), and the task's data as given afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lyrax.h"
#include "lyrax/lyraxinfo.h"
#include "lyrax/lyraxinfopriv.h"
#include "lyrax/lyraxrec.h"
#include "support/basischeck.h"
#include "support/farkas.h"
#include "support/testtask.h"

using namespace lyraxtest;

namespace {

// The task's data as plain arrays, for the certificate helpers.
struct Data {
  std::vector<int32_t> bkc, bkx;
  std::vector<double> blc, buc, blx, bux, c;
  std::vector<std::vector<std::pair<int32_t, double>>> cols;
  double cfix = 0.0;
  explicit Data(LRXtask_t t) {
    int32_t m = 0, n = 0;
    LRX_getnumcon(t, &m);
    LRX_getnumvar(t, &n);
    bkc.resize(m), blc.resize(m), buc.resize(m), bkx.resize(n), blx.resize(n), bux.resize(n), c.resize(n);
    cols.resize(n);
    for (int32_t i = 0; i < m; i++) LRX_getconbound(t, i, &bkc[i], &blc[i], &buc[i]);
    std::vector<int32_t> sub(m + 1);
    std::vector<double> val(m + 1);
    for (int32_t j = 0; j < n; j++) {
      LRX_getvarbound(t, j, &bkx[j], &blx[j], &bux[j]);
      LRX_getcj(t, j, &c[j]);
      int32_t nz = 0;
      LRX_getacol(t, j, &nz, sub.data(), val.data());
      for (int32_t q = 0; q < nz; q++) cols[j].push_back({sub[q], val[q]});
    }
    LRX_getcfix(t, &cfix);
  }
  bool operator==(const Data &o) const {
    return bkc == o.bkc && bkx == o.bkx && blc == o.blc && buc == o.buc && blx == o.blx && bux == o.bux &&
           c == o.c && cols == o.cols && cfix == o.cfix;
  }
  Product aty() const {
    return [this](const std::vector<double> &y) {
      std::vector<double> r(cols.size(), 0.0);
      for (size_t j = 0; j < cols.size(); j++)
        for (auto [i, a] : cols[j]) r[j] += a * y[i];
      return r;
    };
  }
  Product ax() const {
    return [this](const std::vector<double> &x) {
      std::vector<double> r(bkc.size(), 0.0);
      for (size_t j = 0; j < cols.size(); j++)
        for (auto [i, a] : cols[j]) r[i] += a * x[j];
      return r;
    };
  }
};

// The interior solution of a task with m rows and n columns.
struct Sol {
  std::vector<int32_t> skc, skx, skn;
  std::vector<double> xc, xx, y, slc, suc, slx, sux, snx;
  Sol(LRXtask_t t, int32_t m, int32_t n)
      : skc(m), skx(n), skn(1), xc(m), xx(n), y(m), slc(m), suc(m), slx(n), sux(n), snx(n) {
    int32_t ps = 0, ss = 0;
    EXPECT_EQ(LRX_getsolution(t, LRX_SOL_ITR, &ps, &ss, skc.data(), skx.data(), skn.data(), xc.data(), xx.data(),
                              y.data(), slc.data(), suc.data(), slx.data(), sux.data(), snx.data()),
              0);
  }
};

// min x0 + 2 x1 + x2 with x0 + x1 >= 1, x1 + x2 <= 4, x0 - x2 = 0.5, x in [0, 3]: x = (1, 0, 0.5)
// gives 1.5. Presolve takes several steps on it.
void smalllp(TestTask &t) {
  ASSERT_EQ(LRX_appendcons(t, 3), 0);
  ASSERT_EQ(LRX_appendvars(t, 3), 0);
  const double c[] = {1.0, 2.0, 1.0};
  for (int32_t j = 0; j < 3; j++) {
    ASSERT_EQ(LRX_putcj(t, j, c[j]), 0);
    ASSERT_EQ(LRX_putvarbound(t, j, LRX_BK_RA, 0.0, 3.0), 0);
  }
  ASSERT_EQ(LRX_putconbound(t, 0, LRX_BK_LO, 1.0, 1e30), 0);
  ASSERT_EQ(LRX_putconbound(t, 1, LRX_BK_UP, -1e30, 4.0), 0);
  ASSERT_EQ(LRX_putconbound(t, 2, LRX_BK_FX, 0.5, 0.5), 0);
  const int32_t r0[] = {0, 1}, r1[] = {1, 2}, r2[] = {0, 2};
  const double v0[] = {1.0, 1.0}, v2[] = {1.0, -1.0};
  ASSERT_EQ(LRX_putarow(t, 0, 2, r0, v0), 0);
  ASSERT_EQ(LRX_putarow(t, 1, 2, r1, v0), 0);
  ASSERT_EQ(LRX_putarow(t, 2, 2, r2, v2), 0);
}

// With a reduction limit presolve stops early and the problem it left is solved: the optimum, an
// optimal basis and response 0 for every limit, and the task's data as given.
TEST(PresolveRoad, ReductionLimitStillSolves) {
  for (int32_t limit : {0, 1, 10, -1}) {
    SCOPED_TRACE(limit);
    TestTask t;
    smalllp(t);
    const Data before(t);
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_PRESOLVE_MAX_NUM_REDUCTIONS, limit), 0);
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_PRESOLVE_USE, LRX_PRESOLVE_MODE_ON), 0);
    EXPECT_EQ(LRX_optimize(t), 0);
    int32_t solsta = 0;
    ASSERT_EQ(LRX_getsolsta(t, LRX_SOL_ITR, &solsta), 0);
    EXPECT_EQ(solsta, LRX_SOL_STA_OPTIMAL);
    double f = 0.0;
    LRX_getprimalobj(t, LRX_SOL_ITR, &f);
    EXPECT_NEAR(f, 1.5, 1e-7);
    // The basis of what presolve left (of nothing, when it solved the LP itself) comes back as an
    // optimal basis of the task.
    lyraxtest::expect_optimalbasis(t, 1.5, 1e-7, 1e-7, 1e-7);
    EXPECT_TRUE(Data(t) == before);
  }
}

// Optimizes t with presolve on: a Farkas certificate that holds on the task's own data, which
// stays as given.
void expectfarkas(TestTask &t, int32_t maximize) {
  if (maximize) ASSERT_EQ(LRX_putobjsense(t, LRX_OBJECTIVE_SENSE_MAXIMIZE), 0);
  const Data d(t);
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_PRESOLVE_USE, LRX_PRESOLVE_MODE_ON), 0);
  EXPECT_EQ(LRX_optimize(t), 0);
  int32_t solsta = 0;
  ASSERT_EQ(LRX_getsolsta(t, LRX_SOL_ITR, &solsta), 0);
  EXPECT_EQ(solsta, LRX_SOL_STA_PRIM_INFEAS_CER);
  const Sol s(t, (int32_t)d.bkc.size(), (int32_t)d.bkx.size());
  expect_farkas(d.bkc, d.blc, d.buc, d.bkx, d.blx, d.bux, d.aty(), s.slc, s.suc, s.slx, s.sux);
  EXPECT_TRUE(Data(t) == d);
}

// Infeasibility proven by presolve ends with a certificate status and a certificate that holds on
// the task's own data; a maximization keeps its data too.
TEST(PresolveRoad, CertificatesOfPresolve) {
  for (int32_t maximize : {0, 1}) {
    SCOPED_TRACE(maximize);
    // Primal: x0 + x1 >= 3 with x0, x1 in [0, 1].
    TestTask p(1, 2);
    ASSERT_EQ(LRX_putconbound(p, 0, LRX_BK_LO, 3.0, 1e30), 0);
    for (int32_t j = 0; j < 2; j++) {
      ASSERT_EQ(LRX_putvarbound(p, j, LRX_BK_RA, 0.0, 1.0), 0);
      ASSERT_EQ(LRX_putaij(p, 0, j, 1.0), 0);
      ASSERT_EQ(LRX_putcj(p, j, 1.0 + j), 0);
    }
    expectfarkas(p, maximize);
    // A row that presolve's fixings leave empty: x0 + x1 <= 0 forces x = 0 in [0, 5]^2, and
    // x0 + 2 x1 >= 1 is then empty. The certificate rests on the removed row and on the fixed
    // columns' bound duals.
    TestTask e(2, 2);
    ASSERT_EQ(LRX_putconbound(e, 0, LRX_BK_UP, -1e30, 0.0), 0);
    ASSERT_EQ(LRX_putconbound(e, 1, LRX_BK_LO, 1.0, 1e30), 0);
    for (int32_t j = 0; j < 2; j++) {
      ASSERT_EQ(LRX_putvarbound(e, j, LRX_BK_RA, 0.0, 5.0), 0);
      ASSERT_EQ(LRX_putaij(e, 0, j, 1.0), 0);
      ASSERT_EQ(LRX_putaij(e, 1, j, 1.0 + j), 0);
      ASSERT_EQ(LRX_putcj(e, j, 1.0 + j), 0);
    }
    expectfarkas(e, maximize);
    // Dual: min -x0 + x1 with x0 >= 0 in no row and x1 <= 2 in one: x0 alone is unbounded.
    TestTask d(1, 2);
    ASSERT_EQ(LRX_putconbound(d, 0, LRX_BK_UP, -1e30, 2.0), 0);
    ASSERT_EQ(LRX_putvarbound(d, 0, LRX_BK_LO, 0.0, 1e30), 0);
    ASSERT_EQ(LRX_putvarbound(d, 1, LRX_BK_LO, 0.0, 1e30), 0);
    ASSERT_EQ(LRX_putaij(d, 0, 1, 1.0), 0);
    ASSERT_EQ(LRX_putcj(d, 0, maximize ? 1.0 : -1.0), 0);
    ASSERT_EQ(LRX_putcj(d, 1, maximize ? -1.0 : 1.0), 0);
    if (maximize) ASSERT_EQ(LRX_putobjsense(d, LRX_OBJECTIVE_SENSE_MAXIMIZE), 0);
    const Data dd(d);
    ASSERT_EQ(LRX_putintparam(d, LRX_IPAR_PRESOLVE_USE, LRX_PRESOLVE_MODE_ON), 0);
    EXPECT_EQ(LRX_optimize(d), 0);
    int32_t solsta = 0;
    ASSERT_EQ(LRX_getsolsta(d, LRX_SOL_ITR, &solsta), 0);
    EXPECT_EQ(solsta, LRX_SOL_STA_DUAL_INFEAS_CER);
    const Sol sd(d, 1, 2);
    std::vector<double> cmin = dd.c;
    if (maximize)
      for (double &v : cmin) v = -v;
    expect_ray(dd.bkc, dd.bkx, cmin, dd.ax(), sd.xx);
    EXPECT_TRUE(Data(d) == dd);
  }
}

struct Watch {
  std::vector<int32_t> codes;
  std::string log;
  int32_t stopat = -1;  // from this code on every answer asks to stop
  bool stopping = false;
  static LRXint32t callback(LRXtask_t, void *h, LRXint32t caller, const LRXrealt *, const LRXint32t *,
                            const LRXint64t *) {
    Watch *w = static_cast<Watch *>(h);
    w->codes.push_back(caller);
    w->stopping = w->stopping || caller == w->stopat;
    return w->stopping;
  }
  static void text(void *h, const char *t) { static_cast<Watch *>(h)->log += t; }
  bool saw(int32_t code) const { return std::find(codes.begin(), codes.end(), code) != codes.end(); }
};

// OFF runs no presolve: no presolve callbacks and no presolve time. ON and FREE (the default), with
// basis identification or without, send begin and end, fill the presolve items and, with the
// presolve log on, print its lines; the basic solution asked for is postsolved to an optimal one.
TEST(PresolveRoad, CallbacksItemsAndLog) {
  const struct {
    int32_t use, basis;
    bool on;
  } cases[] = {{LRX_PRESOLVE_MODE_OFF, LRX_BI_NEVER, false},
               {LRX_PRESOLVE_MODE_ON, LRX_BI_ALWAYS, true},
               {LRX_PRESOLVE_MODE_FREE, LRX_BI_NEVER, true},
               {LRX_PRESOLVE_MODE_FREE, LRX_BI_ALWAYS, true}};
  for (const auto &c : cases) {
    const int32_t use = c.use;
    SCOPED_TRACE(testing::Message() << use << " " << c.basis);
    TestTask t;
    smalllp(t);
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_INTPNT_BASIS, c.basis), 0);
    Watch w;
    ASSERT_EQ(LRX_putcallbackfunc(t, Watch::callback, &w), 0);
    ASSERT_EQ(LRX_linkfunctotaskstream(t, LRX_STREAM_LOG, &w, Watch::text), 0);
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_LOG, 10), 0);
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_LOG_PRESOLVE, 1), 0);
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_PRESOLVE_USE, use), 0);
    EXPECT_EQ(LRX_optimize(t), 0);
    double time = -1.0;
    ASSERT_EQ(LRX_getdouinf(t, LRX_DINF_PRESOLVE_TIME, &time), 0);
    const bool on = c.on;
    EXPECT_EQ(w.saw(LRX_CALLBACK_BEGIN_PRESOLVE), on);
    EXPECT_EQ(w.saw(LRX_CALLBACK_END_PRESOLVE), on);
    EXPECT_EQ(time > 0.0, on) << time;
    EXPECT_EQ(w.log.find("Presolve started.") != std::string::npos, on) << w.log;
    EXPECT_EQ(w.log.find("Presolve terminated. Time:") != std::string::npos, on) << w.log;
    double f = 0.0;
    LRX_getprimalobj(t, LRX_SOL_ITR, &f);
    EXPECT_NEAR(f, 1.5, 1e-7);
    if (c.basis != LRX_BI_NEVER) lyraxtest::expect_optimalbasis(t, 1.5, 1e-7, 1e-7, 1e-7);
  }
}

// A stop asked for from the moment presolve begins (presolve takes it at its next progress call)
// ends the optimization with the user's termination code, and the task's data are as given.
TEST(PresolveRoad, StopAtBeginKeepsTheData) {
  TestTask t;
  smalllp(t);
  ASSERT_EQ(LRX_putobjsense(t, LRX_OBJECTIVE_SENSE_MAXIMIZE), 0);
  const Data before(t);
  Watch w;
  w.stopat = LRX_CALLBACK_BEGIN_PRESOLVE;
  ASSERT_EQ(LRX_putcallbackfunc(t, Watch::callback, &w), 0);
  LRXrescodee trm = LRX_RES_OK;
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_PRESOLVE_USE, LRX_PRESOLVE_MODE_ON), 0);
  ASSERT_EQ(LRX_optimizetrm(t, &trm), 0);
  EXPECT_EQ(trm, LRX_RES_TRM_USER_CALLBACK);
  EXPECT_TRUE(Data(t) == before);
}

}  // namespace

namespace {

// LRX_IPAR_PRESOLVE_LINDEP_USE switches the dependency step (on afiro) and
// LRX_IPAR_PRESOLVE_ELIMINATOR_MAX_NUM_TRIES the eliminator (on an LP with a free column): each runs
// when on and never when off, the dependency step once, and the optimum is the same.
TEST(PresolveRoad, DependencyStepAndEliminatorSwitches) {
  const std::string afiro = shared_data("netlib/afiro.mps.gz");
  if (!file_exists(afiro)) GTEST_SKIP() << "the Netlib files are not in ../shared/data";
  const std::string elimfill = std::string(LYRAX_TEST_DATA_DIR) + "/presolve/elimfill.mps";
  const struct {
    const std::string &file;
    double optimum;
    int32_t param, value, item;
    bool runs;
  } cases[] = {
      {afiro, -464.7531428571, LRX_IPAR_PRESOLVE_LINDEP_USE, 0, LRX_IINF_PRIVATE_PRESOLVE_LINDEP_NUM_TRIES, false},
      {afiro, -464.7531428571, LRX_IPAR_PRESOLVE_LINDEP_USE, 1, LRX_IINF_PRIVATE_PRESOLVE_LINDEP_NUM_TRIES, true},
      {elimfill, 4.0, LRX_IPAR_PRESOLVE_ELIMINATOR_MAX_NUM_TRIES, 0, LRX_IINF_PRIVATE_PRESOLVE_ELI_NUM_TRIES, false},
      {elimfill, 4.0, LRX_IPAR_PRESOLVE_ELIMINATOR_MAX_NUM_TRIES, -1, LRX_IINF_PRIVATE_PRESOLVE_ELI_NUM_TRIES, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.param * 10 + c.value);
    TestTask t;
    // The Netlib files need the fixed-column dialect; the small LP is written free.
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_READ_MPS_FORMAT, &c.file == &afiro ? LRX_MPS_FORMAT_STRICT : LRX_MPS_FORMAT_FREE), 0);
    ASSERT_EQ(LRX_readdata(t, c.file.c_str()), 0);
    ASSERT_EQ(LRX_putintparam(t, c.param, c.value), 0);
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_PRESOLVE_USE, LRX_PRESOLVE_MODE_ON), 0);
    ASSERT_EQ(LRX_optimize(t), 0);
    lyraxtask *task = reinterpret_cast<lyraxtask *>(static_cast<LRXtask_t>(t));
    const int32_t tries = lyraxinfo_getiinfprivate(task, c.item);
    EXPECT_EQ(tries > 0, c.runs) << tries;
    if (c.item == LRX_IINF_PRIVATE_PRESOLVE_LINDEP_NUM_TRIES) EXPECT_LE(tries, 1);
    double f = 0.0;
    LRX_getprimalobj(t, LRX_SOL_ITR, &f);
    EXPECT_NEAR(f, c.optimum, 1e-6);
  }
}

}  // namespace
