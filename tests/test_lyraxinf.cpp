// Infeasibility analysis: the infeasible subproblem of a certificate solves
// to a certificate again (hand-made LPs and the Netlib infeasible set), its
// refusals, the side and sign rules on hand-set certificates, and the
// report's texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "lyrax.h"
#include "lyrax/lyraxinf.h"
#include "lyrax/lyraxsol.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

using lyraxtest::TestTask;

struct Inf : TestTask {
  std::string out;
  explicit Inf(int m = 0, int n = 0) : TestTask(m, n) {
    EXPECT_EQ(LRX_linkfunctotaskstream(task, LRX_STREAM_MSG, &out, collect), 0);
    EXPECT_EQ(LRX_putintparam(task, LRX_IPAR_NUM_THREADS, 1), 0);
  }
  ~Inf() { deletetask(); }
  static void collect(void *h, const char *s) { *static_cast<std::string *>(h) += s; }
  int32_t solsta(int which) {
    int32_t s = -1;
    EXPECT_EQ(LRX_getsolsta(task, which, &s), 0);
    return s;
  }
  int32_t count(bool cons) {
    int32_t k = 0;
    EXPECT_EQ(cons ? LRX_getnumcon(task, &k) : LRX_getnumvar(task, &k), 0);
    return k;
  }
};

int32_t solstaof(LRXtask_t t, int which) {
  int32_t s = -1;
  EXPECT_EQ(LRX_getsolsta(t, which, &s), 0);
  return s;
}

// x0 + x1 >= 3 with x0, x1 in [0, 1]; a second row x2 <= 5 plays no part.
void infeasible(LRXtask_t t) {
  ASSERT_EQ(LRX_appendcons(t, 2), 0);
  ASSERT_EQ(LRX_appendvars(t, 3), 0);
  const int32_t s0[2] = {0, 1};
  const double v0[2] = {1.0, 1.0};
  ASSERT_EQ(LRX_putarow(t, 0, 2, s0, v0), 0);
  ASSERT_EQ(LRX_putconbound(t, 0, LRX_BK_LO, 3.0, 0.0), 0);
  ASSERT_EQ(LRX_putaij(t, 1, 2, 1.0), 0);
  ASSERT_EQ(LRX_putconbound(t, 1, LRX_BK_UP, 0.0, 5.0), 0);
  for (int j = 0; j < 2; j++) ASSERT_EQ(LRX_putvarbound(t, j, LRX_BK_RA, 0.0, 1.0), 0);
  ASSERT_EQ(LRX_putvarbound(t, 2, LRX_BK_LO, 0.0, 0.0), 0);
  ASSERT_EQ(LRX_putconname(t, 0, "demand"), 0);
  ASSERT_EQ(LRX_putvarname(t, 0, "x0"), 0);
}

// min -x0 - x1 with x0 - x1 = 0, x0, x1 >= 0, and x2, x3 that the ray does not
// use; with a cone on them when asked.
void unbounded(LRXtask_t t, bool cone) {
  ASSERT_EQ(LRX_appendcons(t, 1), 0);
  ASSERT_EQ(LRX_appendvars(t, 4), 0);
  const int32_t s[2] = {0, 1};
  const double v[2] = {1.0, -1.0};
  ASSERT_EQ(LRX_putarow(t, 0, 2, s, v), 0);
  ASSERT_EQ(LRX_putconbound(t, 0, LRX_BK_FX, 0.0, 0.0), 0);
  ASSERT_EQ(LRX_putcj(t, 0, -1.0), 0);
  ASSERT_EQ(LRX_putcj(t, 1, -1.0), 0);
  for (int j = 0; j < 2; j++) ASSERT_EQ(LRX_putvarbound(t, j, LRX_BK_LO, 0.0, 0.0), 0);
  ASSERT_EQ(LRX_putvarbound(t, 2, LRX_BK_UP, 0.0, 1.0), 0);
  ASSERT_EQ(LRX_putvarbound(t, 3, LRX_BK_FR, 0.0, 0.0), 0);
  if (cone) ASSERT_EQ(LRX_appendconeseq(t, LRX_CT_QUAD, 0.0, 2, 2), 0);
}

TEST(InfeasibleSubproblem, PrimalCertificateGivesAPrimallyInfeasibleSubproblem) {
  Inf t;
  infeasible(t.task);
  ASSERT_EQ(LRX_optimize(t.task), 0);
  ASSERT_EQ(t.solsta(LRX_SOL_ITR), LRX_SOL_STA_PRIM_INFEAS_CER);
  LRXtask_t sub = nullptr;
  ASSERT_EQ(LRX_getinfeasiblesubproblem(t.task, 3, &sub), 0);
  int32_t m = 0, n = 0;
  ASSERT_EQ(LRX_getnumcon(sub, &m), 0);
  ASSERT_EQ(LRX_getnumvar(sub, &n), 0);
  EXPECT_LE(m, 2);
  EXPECT_EQ(n, 3);
  char name[32];
  ASSERT_EQ(LRX_getconname(sub, 0, sizeof name, name), 0);
  EXPECT_STREQ(name, "demand");  // the demand row is in every certificate
  ASSERT_EQ(LRX_putintparam(sub, LRX_IPAR_NUM_THREADS, 1), 0);
  ASSERT_EQ(LRX_optimize(sub), 0);
  EXPECT_EQ(solstaof(sub, LRX_SOL_ITR), LRX_SOL_STA_PRIM_INFEAS_CER);
  ASSERT_EQ(LRX_deletetask(&sub), 0);
}

TEST(InfeasibleSubproblem, DualCertificateGivesADuallyInfeasibleSubproblem) {
  Inf t;
  unbounded(t.task, false);
  ASSERT_EQ(LRX_optimize(t.task), 0);
  ASSERT_EQ(t.solsta(LRX_SOL_ITR), LRX_SOL_STA_DUAL_INFEAS_CER);
  LRXtask_t sub = nullptr;
  ASSERT_EQ(LRX_getinfeasiblesubproblem(t.task, LRX_SOL_ITR, &sub), 0);
  int32_t m = 0, n = 0;
  ASSERT_EQ(LRX_getnumcon(sub, &m), 0);
  ASSERT_EQ(LRX_getnumvar(sub, &n), 0);
  EXPECT_EQ(m, 1);
  EXPECT_EQ(n, 2);  // x0 and x1 of the ray
  ASSERT_EQ(LRX_putintparam(sub, LRX_IPAR_NUM_THREADS, 1), 0);
  ASSERT_EQ(LRX_optimize(sub), 0);
  EXPECT_EQ(solstaof(sub, LRX_SOL_ITR), LRX_SOL_STA_DUAL_INFEAS_CER);
  ASSERT_EQ(LRX_deletetask(&sub), 0);
}

// The Netlib infeasible LPs: each certificate's subproblem, no larger than
// the problem, solves to a certificate again.
TEST(InfeasibleSubproblem, NetlibInfeasibleSet) {
  const std::string dir = lyraxtest::shared_data("netlib-infeasible");
  if (!lyraxtest::file_exists(dir)) GTEST_SKIP() << "no " << dir;
  std::vector<std::string> files;
  for (auto &e : std::filesystem::directory_iterator(dir))
    if (e.path().string().size() > 7 && e.path().string().substr(e.path().string().size() - 7) == ".cbf.gz")
      files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  int certified = 0;
  for (const std::string &f : files) {
    SCOPED_TRACE(f);
    // The two largest take most of a sanitized run and add no kind of case.
    if (f.find("gosh") != std::string::npos || f.find("greenbea") != std::string::npos) continue;
    Inf t;
    ASSERT_EQ(LRX_readdata(t.task, f.c_str()), 0);
    const LRXrescodee trm = LRX_optimize(t.task);
    const int32_t solsta = t.solsta(LRX_SOL_ITR);
    // lpi_cplex2 is infeasible by less than the feasibility tolerance: the interior-point
    // method may stall there with neither an optimum nor a certificate (its status UNKNOWN).
    if (trm == LRX_RES_TRM_STALL && f.find("lpi_cplex2") != std::string::npos) {
      EXPECT_EQ(solsta, LRX_SOL_STA_UNKNOWN);
      continue;
    }
    ASSERT_EQ(trm, 0);
    if (solsta == LRX_SOL_STA_OPTIMAL) {
      // lpi_cplex2 is infeasible by less than the feasibility tolerance: an
      // optimum is accepted only where it holds within that tolerance.
      double pobj, pviolcon, pviolvar, pviolbarvar, pviolcone, pviolitg, dobj, dviolcon, dviolvar, dviolbarvar,
          dviolcone;
      ASSERT_EQ(LRX_getsolutioninfo(t.task, LRX_SOL_ITR, &pobj, &pviolcon, &pviolvar, &pviolbarvar, &pviolcone,
                                    &pviolitg, &dobj, &dviolcon, &dviolvar, &dviolbarvar, &dviolcone),
                0);
      std::printf("[ optimal within tolerance ] %s: violations %g %g\n", f.c_str(), pviolcon, pviolvar);
      EXPECT_LE(std::max(pviolcon, pviolvar), 1e-6);
      continue;
    }
    // Otherwise a certificate: lpi_cplex1 also has a ray, and its dual subproblem keeps it.
    ASSERT_TRUE(solsta == LRX_SOL_STA_PRIM_INFEAS_CER || solsta == LRX_SOL_STA_DUAL_INFEAS_CER) << solsta;
    LRXtask_t sub = nullptr;
    ASSERT_EQ(LRX_getinfeasiblesubproblem(t.task, 3, &sub), 0);
    int32_t m = 0;
    ASSERT_EQ(LRX_getnumcon(sub, &m), 0);
    EXPECT_LE(m, t.count(true));
    ASSERT_EQ(LRX_putintparam(sub, LRX_IPAR_NUM_THREADS, 1), 0);
    ASSERT_EQ(LRX_optimize(sub), 0);
    if (solstaof(sub, LRX_SOL_ITR) == LRX_SOL_STA_OPTIMAL && f.find("lpi_cplex2") != std::string::npos) {
      // Presolved, lpi_cplex2 ends with a certificate of a value near zero; its subproblem, solved
      // without the rows presolve used, is feasible within the tolerance again.
      double pobj, pviolcon, pviolvar, pviolbarvar, pviolcone, pviolitg, dobj, dviolcon, dviolvar, dviolbarvar,
          dviolcone;
      ASSERT_EQ(LRX_getsolutioninfo(sub, LRX_SOL_ITR, &pobj, &pviolcon, &pviolvar, &pviolbarvar, &pviolcone,
                                    &pviolitg, &dobj, &dviolcon, &dviolvar, &dviolbarvar, &dviolcone),
                0);
      EXPECT_LE(std::max(pviolcon, pviolvar), 1e-6);
    } else {
      EXPECT_EQ(solstaof(sub, LRX_SOL_ITR), solsta);
    }
    certified++;
    ASSERT_EQ(LRX_deletetask(&sub), 0);
  }
  EXPECT_GE(certified, 21);
}

// A hand-set certificate on an interior-point solution.
void putcertificate(LRXtask_t t, int solsta, std::vector<double> slc, std::vector<double> suc,
                    std::vector<double> slx, std::vector<double> sux) {
  int32_t m = 0, n = 0;
  ASSERT_EQ(LRX_getnumcon(t, &m), 0);
  ASSERT_EQ(LRX_getnumvar(t, &n), 0);
  std::vector<int32_t> skc(m, LRX_SK_UNK), skx(n, LRX_SK_UNK), skn(n, 0);
  std::vector<double> xc(m, 0.0), xx(n, 0.0), y(m, 0.0), snx(n, 0.0);
  ASSERT_EQ(LRX_putsolution(t, LRX_SOL_ITR, skc.data(), skx.data(), skn.data(), xc.data(), xx.data(), y.data(),
                            slc.data(), suc.data(), slx.data(), sux.data(), snx.data()),
            0);
  lyraxsol_setsolsta(t, LRX_SOL_ITR, solsta);
  lyraxsol_setprosta(t, LRX_SOL_ITR, solsta == LRX_SOL_STA_PRIM_INFEAS_CER ? LRX_PRO_STA_PRIM_INFEAS
                                                                            : LRX_PRO_STA_DUAL_INFEAS);
}

TEST(InfeasibleSubproblem, SidesAndSigns) {
  for (int sense : {LRX_OBJECTIVE_SENSE_MINIMIZE, LRX_OBJECTIVE_SENSE_MAXIMIZE}) {
    SCOPED_TRACE(sense);
    Inf t(3, 1);
    ASSERT_EQ(LRX_putobjsense(t.task, sense), 0);
    for (int i = 0; i < 3; i++) ASSERT_EQ(LRX_putconbound(t.task, i, LRX_BK_RA, -1.0, 1.0), 0);
    const double s = sense == LRX_OBJECTIVE_SENSE_MAXIMIZE ? -1.0 : 1.0;
    // Row 0: only the upper dual counts; row 1: a dual of 1e-9, below tol; row 2: none.
    putcertificate(t.task, LRX_SOL_STA_PRIM_INFEAS_CER, {0.0, s * 1e-9, 0.0}, {s * 2.0, 0.0, -s * 1.0}, {0.0},
                   {0.0});
    LRXtask_t sub = nullptr;
    ASSERT_EQ(LRX_getinfeasiblesubproblem(t.task, LRX_SOL_ITR, &sub), 0);
    int32_t m = 0, bk;
    double bl, bu;
    ASSERT_EQ(LRX_getnumcon(sub, &m), 0);
    EXPECT_EQ(m, 1);
    ASSERT_EQ(LRX_getconbound(sub, 0, &bk, &bl, &bu), 0);
    EXPECT_EQ(bk, LRX_BK_UP);
    EXPECT_EQ(bu, 1.0);
    ASSERT_EQ(LRX_deletetask(&sub), 0);
  }
}

TEST(InfeasibleSubproblem, DualSubproblemTakesEveryConeMember) {
  Inf t;
  unbounded(t.task, true);
  putcertificate(t.task, LRX_SOL_STA_DUAL_INFEAS_CER, {0.0}, {0.0}, {0.0, 0.0, 0.0, 0.0}, {0.0, 0.0, 0.0, 0.0});
  const double xx[4] = {0.0, 1.0, 0.0, 0.0};  // x0 left out, x1 kept, x2 and x3 as cone members
  ASSERT_EQ(LRX_putxx(t.task, LRX_SOL_ITR, xx), 0);
  lyraxsol_setsolsta(t.task, LRX_SOL_ITR, LRX_SOL_STA_DUAL_INFEAS_CER);
  LRXtask_t sub = nullptr;
  ASSERT_EQ(LRX_getinfeasiblesubproblem(t.task, LRX_SOL_ITR, &sub), 0);
  int32_t n = 0, k = 0, ct = 0, nm = 0, mem[2];
  double par = 0.0, c = 0.0;
  ASSERT_EQ(LRX_getnumvar(sub, &n), 0);
  ASSERT_EQ(LRX_getnumcone(sub, &k), 0);
  EXPECT_EQ(n, 3);
  ASSERT_EQ(k, 1);
  ASSERT_EQ(LRX_getcone(sub, 0, &ct, &par, &nm, mem), 0);
  EXPECT_EQ(ct, LRX_CT_QUAD);
  EXPECT_EQ(std::vector<int32_t>(mem, mem + nm), (std::vector<int32_t>{1, 2}));  // renumbered in order
  ASSERT_EQ(LRX_getcj(sub, 0, &c), 0);
  EXPECT_EQ(c, -1.0);
  int32_t bk;
  double bl, bu;
  ASSERT_EQ(LRX_getvarbound(sub, 1, &bk, &bl, &bu), 0);
  EXPECT_EQ(bk, LRX_BK_UP);
  EXPECT_EQ(bu, 0.0);
  ASSERT_EQ(LRX_deletetask(&sub), 0);
}

TEST(InfeasibleSubproblem, Refusals) {
  Inf t(1, 1);
  LRXtask_t sub = nullptr;
  EXPECT_EQ(LRX_getinfeasiblesubproblem(t.task, LRX_SOL_ITR, nullptr), LRX_RES_ERR_NULL_POINTER);
  EXPECT_NE(t.lasttext().find("inftask"), std::string::npos);
  LRXtask_t same = t.task;
  EXPECT_EQ(LRX_getinfeasiblesubproblem(t.task, LRX_SOL_ITR, &same), LRX_RES_ERR_IDENTICAL_TASKS);
  EXPECT_EQ(LRX_getinfeasiblesubproblem(t.task, 3, &sub), LRX_RES_ERR_INVALID_WHICHSOL);  // nothing defined
  EXPECT_EQ(LRX_getinfeasiblesubproblem(t.task, LRX_SOL_BAS, &sub), LRX_RES_ERR_UNDEF_SOLUTION);
  EXPECT_EQ(LRX_getinfeasiblesubproblem(t.task, 7, &sub), LRX_RES_ERR_INVALID_WHICHSOL);
  ASSERT_EQ(LRX_putconbound(t.task, 0, LRX_BK_UP, 0.0, 1.0), 0);
  ASSERT_EQ(LRX_putaij(t.task, 0, 0, 1.0), 0);
  ASSERT_EQ(LRX_putvarbound(t.task, 0, LRX_BK_LO, 0.0, 0.0), 0);
  ASSERT_EQ(LRX_optimize(t.task), 0);
  EXPECT_EQ(LRX_getinfeasiblesubproblem(t.task, 3, &sub), LRX_RES_ERR_UNHANDLED_SOLUTION_STATUS);
  EXPECT_EQ(sub, nullptr);
  const int32_t i = 0;
  const double q = 1.0;
  ASSERT_EQ(LRX_putqobj(t.task, 1, &i, &i, &q), 0);
  EXPECT_EQ(LRX_getinfeasiblesubproblem(t.task, LRX_SOL_ITR, &sub), LRX_RES_ERR_INVALID_PROBLEM_TYPE);
}

TEST(InfeasibilityReport, Texts) {
  {  // the primal report with its tables, and nothing for the integer solution
    Inf t;
    infeasible(t.task);
    putcertificate(t.task, LRX_SOL_STA_PRIM_INFEAS_CER, {1.0, 0.0}, {0.0, 0.0}, {0.0, 0.0, 0.0}, {1.0, 1.0, 0.0});
    t.out.clear();
    ASSERT_EQ(lyraxinf_report(t.task, LRX_STREAM_MSG, LRX_SOL_ITG), 0);
    EXPECT_EQ(t.out, "");
    ASSERT_EQ(lyraxinf_report(t.task, LRX_STREAM_MSG, 3), 0);
    const std::string &o = t.out;
    EXPECT_EQ(o.find("\nLYRAX PRIMAL INFEASIBILITY REPORT.\n\nProblem status: The problem is primal infeasible\n"), 0u)
        << o;
    EXPECT_NE(o.find("The following constraints are involved in the primal infeasibility."), std::string::npos);
    EXPECT_NE(o.find("Index    Name             Lower bound      Upper bound      Dual lower       Dual upper"),
              std::string::npos)
        << o;
    EXPECT_NE(o.find("0        demand           3.000000e+00     none             1.000000e+00     0.000000e+00    \n"),
              std::string::npos)
        << o;
    // row 1 and x2 have no dual value
    EXPECT_EQ(o.substr(0, o.find("bound constraints")).find("\n1     "), std::string::npos) << o;
    EXPECT_NE(o.find("Dual cone"), std::string::npos);
    EXPECT_NE(o.find("0        x0               unimportant      1.000000e+00     0.000000e+00     1.000000e+00     "
                     "0.000000e+00    \n1                         unimportant      1.000000e+00     "),
              std::string::npos)
        << o;
    EXPECT_EQ(o.find("\n2     "), std::string::npos) << o;
    EXPECT_EQ(o.find("DUAL INFEASIBILITY"), std::string::npos);
    // level 0: only the heading and status lines
    ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_INFEAS_REPORT_LEVEL, 0), 0);
    t.out.clear();
    ASSERT_EQ(lyraxinf_report(t.task, LRX_STREAM_MSG, 3), 0);
    EXPECT_EQ(t.out,
              "\nLYRAX PRIMAL INFEASIBILITY REPORT.\n\nProblem status: The problem is primal infeasible\n\n\n");
  }
  {  // the dual report
    Inf t;
    unbounded(t.task, false);
    ASSERT_EQ(LRX_optimize(t.task), 0);
    t.out.clear();
    ASSERT_EQ(lyraxinf_report(t.task, LRX_STREAM_MSG, LRX_SOL_ITR), 0);
    EXPECT_EQ(t.out.find("\nLYRAX DUAL INFEASIBILITY REPORT.\n\nProblem status: The problem is dual infeasible\n"), 0u);
    EXPECT_NE(t.out.find("Index    Name             Activity         Objective        Lower bound      Upper bound"),
              std::string::npos)
        << t.out;
    EXPECT_NE(t.out.find("-1.000000e+00    0.000000e+00     NONE"), std::string::npos) << t.out;
  }
  {  // both statuses: both headings, and the missing certificate is reported
    Inf t(1, 1);
    putcertificate(t.task, LRX_SOL_STA_PRIM_INFEAS_CER, {1.0}, {0.0}, {0.0}, {0.0});
    lyraxsol_setprosta(t.task, LRX_SOL_ITR, LRX_PRO_STA_PRIM_AND_DUAL_INFEAS);
    t.out.clear();
    EXPECT_EQ(lyraxinf_report(t.task, LRX_STREAM_MSG, LRX_SOL_ITR), LRX_RES_ERR_NO_DUAL_INFEAS_CER);
    EXPECT_NE(t.out.find("PRIMAL INFEASIBILITY REPORT"), std::string::npos);
    EXPECT_NE(t.out.find("DUAL INFEASIBILITY REPORT"), std::string::npos);
    lyraxsol_setsolsta(t.task, LRX_SOL_ITR, LRX_SOL_STA_DUAL_INFEAS_CER);
    EXPECT_EQ(lyraxinf_report(t.task, LRX_STREAM_MSG, LRX_SOL_ITR), LRX_RES_ERR_NO_PRIMAL_INFEAS_CER);
  }
}

TEST(InfeasibilityReport, PrintedByOptimizeWhenAsked) {
  for (int automatic : {0, 1}) {
    Inf t;
    infeasible(t.task);
    ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_INFEAS_REPORT_AUTO, automatic), 0);
    ASSERT_EQ(LRX_optimize(t.task), 0);
    EXPECT_EQ(t.out.find("LYRAX PRIMAL INFEASIBILITY REPORT") != std::string::npos, automatic == 1);
  }
}

TEST(InfeasibleSubproblem, FailingAllocatorSweeps) {
  auto load = [](LRXtask_t t) {
    infeasible(t);
    ASSERT_EQ(LRX_appendvars(t, 2), 0);
    ASSERT_EQ(LRX_appendconeseq(t, LRX_CT_QUAD, 0.0, 2, 3), 0);
    putcertificate(t, LRX_SOL_STA_PRIM_INFEAS_CER, {1.0, 0.0}, {0.0, 0.0}, {0.0, 0.0, 0.0, 0.0, 0.0},
                   {1.0, 1.0, 0.0, 0.0, 0.0});
  };
  lyraxtest::sweep(load, [](LRXtask_t t) {
    LRXtask_t sub = nullptr;
    const int32_t r = LRX_getinfeasiblesubproblem(t, LRX_SOL_ITR, &sub);
    if (sub) LRX_deletetask(&sub);
    return r;
  });
  lyraxtest::sweep(
      [](LRXtask_t t) {
        unbounded(t, true);
        putcertificate(t, LRX_SOL_STA_DUAL_INFEAS_CER, {0.0}, {0.0}, {0.0, 0.0, 0.0, 0.0}, {0.0, 0.0, 0.0, 0.0});
        double xx[4] = {1.0, 1.0, 0.0, 0.0};
        ASSERT_EQ(LRX_putxx(t, LRX_SOL_ITR, xx), 0);
        lyraxsol_setsolsta(t, LRX_SOL_ITR, LRX_SOL_STA_DUAL_INFEAS_CER);
      },
      [](LRXtask_t t) {
        LRXtask_t sub = nullptr;
        const int32_t r = LRX_getinfeasiblesubproblem(t, LRX_SOL_ITR, &sub);
        if (sub) LRX_deletetask(&sub);
        return r;
      });
}

TEST(InfeasibilityReport, FailingAllocatorSweep) {
  lyraxtest::sweep(
      [](LRXtask_t t) {
        infeasible(t);
        putcertificate(t, LRX_SOL_STA_PRIM_INFEAS_CER, {1.0, 0.0}, {0.0, 0.0}, {0.0, 0.0, 0.0}, {1.0, 1.0, 0.0});
      },
      [](LRXtask_t t) { return lyraxinf_report(t, LRX_STREAM_MSG, LRX_SOL_ITR); });
}

}  // namespace

namespace {

// The three analysis entries on hostile arguments: a null task, solution
// choices outside the range, and weights or data they cannot use.
TEST(AnalysisEntries, HostileArguments) {
  LRXtask_t none = nullptr;
  LRXtask_t sub = nullptr;
  EXPECT_EQ(LRX_getinfeasiblesubproblem(none, 3, &sub), LRX_RES_ERR_NULL_TASK);
  EXPECT_EQ(LRX_primalrepair(none, nullptr, nullptr, nullptr, nullptr), LRX_RES_ERR_NULL_TASK);
  EXPECT_EQ(LRX_toconic(none), LRX_RES_ERR_NULL_TASK);
  EXPECT_EQ(lyraxinf_report(none, LRX_STREAM_MSG, 3), LRX_RES_ERR_NULL_TASK);
  Inf t;
  infeasible(t.task);
  ASSERT_EQ(LRX_optimize(t.task), 0);
  for (int32_t which : {-1, 4, 1000, INT32_MIN}) {
    EXPECT_EQ(LRX_getinfeasiblesubproblem(t.task, which, &sub), LRX_RES_ERR_INVALID_WHICHSOL) << which;
    EXPECT_EQ(sub, nullptr);
    t.out.clear();
    EXPECT_EQ(lyraxinf_report(t.task, LRX_STREAM_MSG, which), 0) << which;  // nothing to report
    EXPECT_EQ(t.out, "");
  }
  // NaN weights keep their bounds hard, as negative ones do; the task stays intact.
  const double nan = std::nan(""), wc[2] = {nan, nan}, wx[3] = {nan, nan, nan};
  EXPECT_EQ(LRX_primalrepair(t.task, wc, wc, wx, wx), LRX_RES_ERR_REPAIR_OPTIMIZATION_FAILED);
  int32_t m = 0, n = 0;
  ASSERT_EQ(LRX_getnumcon(t.task, &m), 0);
  ASSERT_EQ(LRX_getnumvar(t.task, &n), 0);
  EXPECT_EQ(m, 2);
  EXPECT_EQ(n, 3);
  // NaN and infinite data: refused or converted, never a crash or a read out of range.
  const double inf = INFINITY;
  const double wi[3] = {inf, inf, inf};
  EXPECT_NE(LRX_primalrepair(t.task, wi, wi, wi, wi), -1);
  putcertificate(t.task, LRX_SOL_STA_PRIM_INFEAS_CER, {nan, inf}, {-inf, nan}, {nan, 0.0, inf}, {0.0, nan, -inf});
  ASSERT_EQ(LRX_getinfeasiblesubproblem(t.task, LRX_SOL_ITR, &sub), 0);
  ASSERT_EQ(LRX_deletetask(&sub), 0);
  EXPECT_EQ(lyraxinf_report(t.task, LRX_STREAM_MSG, LRX_SOL_ITR), 0);
  Inf q(1, 2);
  const int32_t qi[3] = {0, 1, 1}, qj[3] = {0, 0, 1};
  const double qnan[3] = {1.0, nan, 1.0};
  // The task drops a NaN constraint term as it stores it: what is left converts.
  ASSERT_EQ(LRX_putqconk(q.task, 0, 3, qi, qj, qnan), 0);
  ASSERT_EQ(LRX_putconbound(q.task, 0, LRX_BK_UP, 0.0, 1.0), 0);
  EXPECT_EQ(LRX_toconic(q.task), 0);
  for (double bad : {inf, -inf}) {
    const double qv[3] = {1.0, bad, 1.0};
    ASSERT_EQ(LRX_putqconk(q.task, 0, 3, qi, qj, qv), 0);
    ASSERT_EQ(LRX_putconbound(q.task, 0, LRX_BK_UP, 0.0, 1.0), 0);
    EXPECT_EQ(LRX_toconic(q.task), LRX_RES_ERR_TOCONIC_CONSTR_Q_NOT_PSD) << bad;
  }
}

}  // namespace
