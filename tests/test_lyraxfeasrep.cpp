// Primal feasibility repair: the penalty against the elastic LP built here
// from the task's data and solved by glpsol, the repaired task solving to an
// optimum with bound moves that add up to the penalty, the task restored,
// and the cases of weights, fixed rows and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lyrax.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

using lyraxtest::TestTask;

struct Rep : TestTask {
  std::string out;
  std::vector<int32_t> events;
  explicit Rep(int m = 0, int n = 0) : TestTask(m, n) {
    EXPECT_EQ(LRX_linkfunctotaskstream(task, LRX_STREAM_MSG, &out, collect), 0);
    EXPECT_EQ(LRX_putcallbackfunc(task, record, this), 0);
    EXPECT_EQ(LRX_putintparam(task, LRX_IPAR_NUM_THREADS, 1), 0);
    EXPECT_EQ(LRX_putintparam(task, LRX_IPAR_LOG_FEAS_REPAIR, 3), 0);
  }
  ~Rep() { deletetask(); }
  static void collect(void *h, const char *s) { *static_cast<std::string *>(h) += s; }
  static LRXint32t record(LRXtask_t, void *h, LRXint32t caller, const LRXrealt *, const LRXint32t *,
                          const LRXint64t *) {
    static_cast<Rep *>(h)->events.push_back(caller);
    return 0;
  }
  double penalty() {
    double p = 0.0;
    EXPECT_EQ(LRX_getdouinf(task, LRX_DINF_PRIMAL_REPAIR_PENALTY_OBJ, &p), 0);
    return p;
  }
};

struct Bounds {
  std::vector<int32_t> bkc, bkx;
  std::vector<double> blc, buc, blx, bux, c;
  double cfix = 0.0;
  int32_t sense = 0, optimizer = 0, m = 0, n = 0;
};

Bounds snapshot(LRXtask_t t) {
  Bounds b;
  EXPECT_EQ(LRX_getnumcon(t, &b.m), 0);
  EXPECT_EQ(LRX_getnumvar(t, &b.n), 0);
  b.bkc.resize(b.m);
  b.blc.resize(b.m);
  b.buc.resize(b.m);
  b.bkx.resize(b.n);
  b.blx.resize(b.n);
  b.bux.resize(b.n);
  b.c.resize(b.n);
  if (b.m) EXPECT_EQ(LRX_getconboundslice(t, 0, b.m, b.bkc.data(), b.blc.data(), b.buc.data()), 0);
  if (b.n) {
    EXPECT_EQ(LRX_getvarboundslice(t, 0, b.n, b.bkx.data(), b.blx.data(), b.bux.data()), 0);
    EXPECT_EQ(LRX_getcslice(t, 0, b.n, b.c.data()), 0);
  }
  EXPECT_EQ(LRX_getcfix(t, &b.cfix), 0);
  EXPECT_EQ(LRX_getobjsense(t, &b.sense), 0);
  EXPECT_EQ(LRX_getintparam(t, LRX_IPAR_OPTIMIZER, &b.optimizer), 0);
  return b;
}

bool haslo(int bk) { return bk == LRX_BK_LO || bk == LRX_BK_FX || bk == LRX_BK_RA; }
bool hasup(int bk) { return bk == LRX_BK_UP || bk == LRX_BK_FX || bk == LRX_BK_RA; }

// The total amount by which the bounds moved from a to b.
double moved(const Bounds &a, const Bounds &b) {
  double s = 0.0;
  // A fixed item's two sides move together: once.
  for (int i = 0; i < a.m; i++) {
    if (haslo(a.bkc[i])) s += std::fabs(a.blc[i] - b.blc[i]);
    if (hasup(a.bkc[i]) && a.bkc[i] != LRX_BK_FX) s += std::fabs(a.buc[i] - b.buc[i]);
  }
  for (int j = 0; j < a.n; j++) {
    if (haslo(a.bkx[j])) s += std::fabs(a.blx[j] - b.blx[j]);
    if (hasup(a.bkx[j]) && a.bkx[j] != LRX_BK_FX) s += std::fabs(a.bux[j] - b.bux[j]);
  }
  return s;
}

// The elastic LP with unit weights as a free-format MPS file, solved by
// glpsol; its optimal objective, or NaN when glpsol is missing or fails.
double glpkpenalty(LRXtask_t t, const std::string &dir) {
  Bounds b = snapshot(t);
  std::ostringstream rows, cols, rhs, rng, bnd;
  rows << "NAME ELASTIC\nROWS\n N obj\n";
  auto sense = [](int bk) { return bk == LRX_BK_LO ? "G" : bk == LRX_BK_UP ? "L" : bk == LRX_BK_FR ? "N" : "E"; };
  for (int i = 0; i < b.m; i++) {
    rows << " " << sense(b.bkc[i]) << " r" << i << "\n";
    const double r = b.bkc[i] == LRX_BK_UP ? b.buc[i] : b.blc[i];
    if (b.bkc[i] != LRX_BK_FR && r != 0.0) rhs << " rhs r" << i << " " << r << "\n";
    if (b.bkc[i] == LRX_BK_RA) rng << " rng r" << i << " " << b.buc[i] - b.blc[i] << "\n";
  }
  for (int j = 0; j < b.n; j++) {
    if (haslo(b.bkx[j])) rows << " G l" << j << "\n";
    if (hasup(b.bkx[j])) rows << " L u" << j << "\n";
  }
  cols << "COLUMNS\n";
  std::vector<int32_t> sub(b.m + 1);
  std::vector<double> val(b.m + 1);
  for (int j = 0; j < b.n; j++) {
    int32_t nz = 0;
    EXPECT_EQ(LRX_getacol(t, j, &nz, sub.data(), val.data()), 0);
    for (int e = 0; e < nz; e++) cols << " x" << j << " r" << sub[e] << " " << val[e] << "\n";
    // Each column's entries together: x_j first, then its elastic columns.
    if (haslo(b.bkx[j])) cols << " x" << j << " l" << j << " 1\n";
    if (hasup(b.bkx[j])) cols << " x" << j << " u" << j << " 1\n";
    if (haslo(b.bkx[j])) {
      cols << " s" << j << " l" << j << " 1\n s" << j << " obj 1\n";
      if (b.blx[j] != 0.0) rhs << " rhs l" << j << " " << b.blx[j] << "\n";
    }
    if (hasup(b.bkx[j])) {
      cols << " t" << j << " u" << j << " -1\n t" << j << " obj 1\n";
      if (b.bux[j] != 0.0) rhs << " rhs u" << j << " " << b.bux[j] << "\n";
    }
    bnd << " FR bnd x" << j << "\n";
  }
  for (int i = 0; i < b.m; i++) {
    if (b.bkc[i] == LRX_BK_FR) continue;
    cols << " p" << i << " r" << i << " 1\n p" << i << " obj 1\n";
    cols << " q" << i << " r" << i << " -1\n q" << i << " obj 1\n";
  }
  const std::string mps = dir + "/elastic.mps", sol = dir + "/elastic.txt";
  std::ofstream f(mps);
  f.precision(17);
  f << rows.str() << cols.str() << "RHS\n" << rhs.str() << "RANGES\n" << rng.str() << "BOUNDS\n" << bnd.str() << "ENDATA\n";
  f.close();
  const std::string cmd = "glpsol --freemps " + mps + " -o " + sol + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return NAN;
  std::ifstream in(sol);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Objective:", 0) == 0) {
      const size_t e = line.find('=');
      return std::strtod(line.c_str() + e + 1, nullptr);
    }
  return NAN;
}

// x0 + x1 >= 3 with x0, x1 in [0, 1], and x0 - x1 = 0.5 (FX): repaired by
// moving 1 in all, wherever it goes.
void infeasible(LRXtask_t t) {
  ASSERT_EQ(LRX_appendcons(t, 2), 0);
  ASSERT_EQ(LRX_appendvars(t, 2), 0);
  const int32_t s[2] = {0, 1};
  const double v0[2] = {1.0, 1.0}, v1[2] = {1.0, -1.0};
  ASSERT_EQ(LRX_putarow(t, 0, 2, s, v0), 0);
  ASSERT_EQ(LRX_putarow(t, 1, 2, s, v1), 0);
  ASSERT_EQ(LRX_putconbound(t, 0, LRX_BK_LO, 3.0, 0.0), 0);
  ASSERT_EQ(LRX_putconbound(t, 1, LRX_BK_FX, 0.5, 0.5), 0);
  for (int j = 0; j < 2; j++) ASSERT_EQ(LRX_putvarbound(t, j, LRX_BK_RA, 0.0, 1.0), 0);
  ASSERT_EQ(LRX_putcj(t, 0, 2.0), 0);
  ASSERT_EQ(LRX_putcfix(t, 7.0), 0);
  ASSERT_EQ(LRX_putobjsense(t, LRX_OBJECTIVE_SENSE_MAXIMIZE), 0);
  ASSERT_EQ(LRX_putvarname(t, 0, "x0"), 0);
}

// Repairs the task, checks the penalty against glpsol, the task restored but
// for its bounds, the moves adding up to the penalty and the repaired task
// solving to an optimum.
void repairandcheck(Rep &t, const std::string &dir, bool stallok = false) {
  const double glpk = glpkpenalty(t.task, dir);
  const Bounds before = snapshot(t.task);
  ASSERT_EQ(LRX_primalrepair(t.task, nullptr, nullptr, nullptr, nullptr), 0);
  const double p = t.penalty();
  // The moves come from A x of the penalty optimum, whose residuals scale with its norm.
  double nrmxc = 0.0, nrmxx = 0.0, nrmbarx = 0.0;
  ASSERT_EQ(LRX_getprimalsolutionnorms(t.task, LRX_SOL_ITR, &nrmxc, &nrmxx, &nrmbarx), 0);
  const double movetol = 1e-6 * std::max(1.0, p) + 1e-9 * (before.m + before.n) * (nrmxc + nrmxx);
  if (std::isnan(glpk))
    std::printf("[ glpsol not run ]\n");
  else
    EXPECT_NEAR(p, glpk, 1e-6 * std::max(1.0, std::fabs(glpk)));
  const Bounds after = snapshot(t.task);
  EXPECT_EQ(after.m, before.m);
  EXPECT_EQ(after.n, before.n);
  EXPECT_EQ(after.c, before.c);
  EXPECT_EQ(after.cfix, before.cfix);
  EXPECT_EQ(after.sense, before.sense);
  EXPECT_EQ(after.optimizer, before.optimizer);
  EXPECT_EQ(after.bkc, before.bkc);
  EXPECT_EQ(after.bkx, before.bkx);
  EXPECT_NEAR(moved(before, after), p, movetol) << "norms " << nrmxc << " " << nrmxx;
  // A repaired task is feasible at the boundary only, with no interior: the interior-point solve
  // may stall there (lpi_klein1), and then the basis it identifies must be optimal.
  const LRXrescodee r = LRX_optimize(t.task);
  ASSERT_TRUE(r == LRX_RES_OK || (stallok && r == LRX_RES_TRM_STALL)) << r;
  int32_t prosta = -1;
  ASSERT_EQ(LRX_getprosta(t.task, r == LRX_RES_OK ? LRX_SOL_ITR : LRX_SOL_BAS, &prosta), 0);
  EXPECT_EQ(prosta, LRX_PRO_STA_PRIM_AND_DUAL_FEAS);
}

TEST(PrimalRepair, HandMadeLp) {
  const std::string dir = lyraxtest::temp_dir("feasrep");
  Rep t;
  infeasible(t.task);
  repairandcheck(t, dir);
  // x0 = 1.75, x1 = 1.25 meets both rows by raising the upper bounds by 1 in all.
  EXPECT_NEAR(t.penalty(), 1.0, 1e-7);
  // The value printed is the basic solution's when a basis was identified.
  const std::string line = "Optimal objective value of the penalty problem: ";
  const size_t at = t.out.find(line);
  ASSERT_NE(at, std::string::npos) << t.out;
  EXPECT_NEAR(std::stod(t.out.substr(at + line.size())), 1.0, 1e-9) << t.out;
  EXPECT_NE(t.out.find("\nRepairing bounds.\n"), std::string::npos);
  EXPECT_NE(t.out.find("Increasing the upper bound 1.00e+00 on variable 'x0' (0) with "), std::string::npos) << t.out;
  EXPECT_EQ(t.events.front(), LRX_CALLBACK_BEGIN_PRIMAL_REPAIR);
  const auto end = std::find(t.events.begin(), t.events.end(), LRX_CALLBACK_END_PRIMAL_REPAIR);
  EXPECT_NE(end, t.events.end());
  EXPECT_EQ(std::count(t.events.begin(), t.events.end(), LRX_CALLBACK_BEGIN_OPTIMIZER), 2);  // the penalty LP, the check
  std::filesystem::remove_all(dir);
}

TEST(PrimalRepair, NetlibInfeasibleSmallOnes) {
  const std::string dir = lyraxtest::temp_dir("feasrep");
  const std::string data = lyraxtest::shared_data("netlib-infeasible");
  if (!lyraxtest::file_exists(data)) GTEST_SKIP() << "no " << data;
  // The solve of lpi_klein1's repaired task stalls in the interior point (see repairandcheck).
  for (const char *name : {"lpi_itest2", "lpi_itest6", "lpi_galenet", "lpi_bgprtr", "lpi_forest6", "lpi_ex72a",
                           "lpi_box1", "lpi_klein1"}) {
    SCOPED_TRACE(name);
    Rep t;
    ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_LOG, 0), 0);
    ASSERT_EQ(LRX_readdata(t.task, (data + "/" + name + ".cbf.gz").c_str()), 0);
    repairandcheck(t, dir, std::string(name) == "lpi_klein1");
    EXPECT_GT(t.penalty(), 1e-8);
  }
  std::filesystem::remove_all(dir);
}

TEST(PrimalRepair, WeightsFixedRowsAndRefusals) {
  {  // a negative weight keeps the lower side of row 0 hard: the variables' bounds give way
    Rep t;
    infeasible(t.task);
    const double wlc[2] = {-1.0, 1.0}, wuc[2] = {1.0, 1.0};
    ASSERT_EQ(LRX_primalrepair(t.task, wlc, wuc, nullptr, nullptr), 0);
    int32_t bk;
    double bl, bu;
    ASSERT_EQ(LRX_getconbound(t.task, 0, &bk, &bl, &bu), 0);
    EXPECT_NEAR(bl, 3.0, 1e-7);  // moved at most by the optimum's rounding
    double u0, u1;
    ASSERT_EQ(LRX_getvarbound(t.task, 0, &bk, &bl, &u0), 0);
    ASSERT_EQ(LRX_getvarbound(t.task, 1, &bk, &bl, &u1), 0);
    EXPECT_GE(u0 + u1, 3.0 - 1e-7);
  }
  for (double off : {1e-9, 1e-7}) {  // an FX row that the optimum misses by off
    Rep t(1, 1);
    ASSERT_EQ(LRX_putaij(t.task, 0, 0, 1.0), 0);
    ASSERT_EQ(LRX_putconbound(t.task, 0, LRX_BK_FX, 2.0, 2.0), 0);
    ASSERT_EQ(LRX_putvarbound(t.task, 0, LRX_BK_FX, 2.0 + off, 2.0 + off), 0);
    const double hard[1] = {-1.0};
    ASSERT_EQ(LRX_primalrepair(t.task, nullptr, nullptr, hard, hard), 0);
    int32_t bk;
    double bl, bu;
    ASSERT_EQ(LRX_getconbound(t.task, 0, &bk, &bl, &bu), 0);
    EXPECT_EQ(bk, LRX_BK_FX);
    EXPECT_NEAR(bl, 2.0 + off, 2e-9);  // the activity at the optimum
    EXPECT_EQ(bl, bu);
    EXPECT_EQ(t.out.find("Changing the bound") != std::string::npos, off > 1e-8) << off << t.out;
  }
  {  // quadratic: 1710, the end event but no begin event, the task unchanged
    Rep t(0, 1);
    const int32_t i = 0;
    const double q = 1.0;
    ASSERT_EQ(LRX_putqobj(t.task, 1, &i, &i, &q), 0);
    EXPECT_EQ(LRX_primalrepair(t.task, nullptr, nullptr, nullptr, nullptr), LRX_RES_ERR_REPAIR_INVALID_PROBLEM);
    EXPECT_EQ(t.events, (std::vector<int32_t>{LRX_CALLBACK_END_PRIMAL_REPAIR}));
    int32_t n = 0;
    ASSERT_EQ(LRX_getnumvar(t.task, &n), 0);
    EXPECT_EQ(n, 1);
  }
  {  // a feasible task: penalty 0, no bound moves and none of the change lines
    Rep t(1, 1);
    ASSERT_EQ(LRX_putaij(t.task, 0, 0, 1.0), 0);
    ASSERT_EQ(LRX_putconbound(t.task, 0, LRX_BK_RA, 1.0, 4.0), 0);
    ASSERT_EQ(LRX_putvarbound(t.task, 0, LRX_BK_RA, 0.0, 3.0), 0);
    const Bounds before = snapshot(t.task);
    ASSERT_EQ(LRX_primalrepair(t.task, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_NEAR(t.penalty(), 0.0, 1e-8);
    EXPECT_NEAR(moved(before, snapshot(t.task)), 0.0, 1e-8);
    EXPECT_EQ(t.out.find("Decreasing"), std::string::npos);
    EXPECT_EQ(t.out.find("Changing"), std::string::npos);
  }
}

TEST(PrimalRepair, FailingAllocatorSweepRestoresTheTask) {
  lyraxtest::sweep(
      [](LRXtask_t t) {
        infeasible(t);
        ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_NUM_THREADS, 1), 0);
      },
      [](LRXtask_t t) { return LRX_primalrepair(t, nullptr, nullptr, nullptr, nullptr); },
      [](LRXtask_t t, int64_t n) {
        int32_t m = 0, nv = 0, sense = 0;
        double cfix = 0.0, c0 = 0.0;
        EXPECT_EQ(LRX_getnumcon(t, &m), 0);
        EXPECT_EQ(LRX_getnumvar(t, &nv), 0);
        EXPECT_EQ(LRX_getcfix(t, &cfix), 0);
        EXPECT_EQ(LRX_getobjsense(t, &sense), 0);
        EXPECT_EQ(LRX_getcj(t, 0, &c0), 0);
        EXPECT_EQ(m, 2) << n;
        EXPECT_EQ(nv, 2) << n;
        EXPECT_EQ(cfix, 7.0) << n;
        EXPECT_EQ(c0, 2.0) << n;
        EXPECT_EQ(sense, LRX_OBJECTIVE_SENSE_MAXIMIZE) << n;
      },
      true);
}

}  // namespace
