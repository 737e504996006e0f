// The conic solution diagnostics: the evaluation's objectives and
// infeasibilities against values worked out by hand (cone distances, the
// weight of a certificate, missing dual arrays), the checker's output by
// print level and its status-key stop, the semidefinite violation of listed
// blocks, and the hot-start lines of the conic road at an optimum fed back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cpub/bufenv.h"
#include "cpub/sysenv.h"
#include "lyrax.h"
#include "lyrax/lyraxrec.h"
#include "math/mathext.h"
#include "optimize/optconic.h"
#include "support/mathfixture.h"
#include "support/testtask.h"

namespace {

// min c'x + cfix over three variables, two rows and one cone of the given
// type over all three members; x0 + x1 >= 1 (row 0) and x2 free (row 1).
struct Small {
  int32_t m = 2, n = 3, K = 1;
  std::vector<double> c = {1, 2, 0}, cc = {0, 0};
  double cfix = 10;
  std::vector<int64_t> beg = {0, 1, 2}, end = {1, 2, 3};
  std::vector<int32_t> sub = {0, 0, 1};
  std::vector<double> val = {1, 1, 1};
  std::vector<int32_t> bkc = {LRX_BK_LO, LRX_BK_FR}, bkx = {LRX_BK_LO, LRX_BK_RA, LRX_BK_FR};
  std::vector<double> blc = {1, 0}, buc = {0, 0}, blx = {0, -1, 0}, bux = {0, 5, 0};
  std::vector<int32_t> cb = {0}, ce = {3}, types = {LRX_CT_QUAD}, mem = {0, 1, 2};
  std::vector<double> par = {0};
  std::vector<double> xc = {0, 0}, xx = {0, 0, 0}, y = {0, 0}, slc = {0, 0}, suc = {0, 0}, slx = {0, 0, 0},
                      sux = {0, 0, 0}, snx = {0, 0, 0};
  std::vector<int32_t> skc = {LRX_SK_SUPBAS, LRX_SK_SUPBAS}, skx = {LRX_SK_SUPBAS, LRX_SK_SUPBAS, LRX_SK_SUPBAS};

  // pobj, pbi, pci, pei, dobj, dbi, dci, dei.
  std::vector<double> eval(int32_t solsta = 1, bool dual = true) {
    lyraxtest::MathEnv E(lyraxtest::kCblasClass);
    std::vector<double> v(8, 7.0);
    EXPECT_EQ(optconic_evalsolution(E.sys, E.pool, E.T, m, n, 0, K, cfix, 1.0, cc.data(), c.data(), nullptr,
                                    beg.data(), end.data(), sub.data(), val.data(), nullptr, bkc.data(), blc.data(),
                                    buc.data(), bkx.data(), blx.data(), bux.data(), cb.data(), ce.data(),
                                    types.data(), par.data(), mem.data(), nullptr, solsta, xc.data(), xx.data(),
                                    nullptr, y.data(), dual ? slc.data() : nullptr, suc.data(), slx.data(),
                                    sux.data(), snx.data(), nullptr, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                                    &v[7]),
              0);
    return v;
  }
  std::string check(int32_t level, int32_t solsta, int32_t keycheck = 0) {
    lyraxtest::MathEnv E(lyraxtest::kCblasClass);
    std::string out;
    sysenv_addsink(E.sys, 0, &out, [](void *h, const char *s) { *static_cast<std::string *>(h) += s; });
    optconic_debugsolution(nullptr, E.sys, E.pool, E.T, level, keycheck, 1e-6, 1e-6, 1e-6, 1e-6, 1e-3, cfix, m, n, 0,
                           nullptr, K, cc.data(), c.data(), nullptr, beg.data(), end.data(), sub.data(), val.data(),
                           nullptr, bkc.data(), blc.data(), buc.data(), bkx.data(), blx.data(), bux.data(), cb.data(),
                           ce.data(), types.data(), par.data(), mem.data(), solsta, skc.data(), skx.data(),
                           xc.data(), xx.data(), nullptr, y.data(), slc.data(), suc.data(), slx.data(), sux.data(),
                           snx.data(), nullptr);
    return out;
  }
};

TEST(ConicEvaluation, ConeDistancesByHand) {
  struct Case {
    const char *what;
    int32_t type;
    std::vector<double> x;
    double dist;
  } cases[] = {
      {"quadratic, head -2, tail 0", LRX_CT_QUAD, {-2, 0, 0}, 2.0},
      {"quadratic, head -2, tail 1", LRX_CT_QUAD, {-2, 0.6, 0.8}, std::hypot(-2.0, 1.0)},
      {"quadratic, head 0, tail 1", LRX_CT_QUAD, {0, 0.6, 0.8}, 1.0 / std::sqrt(2.0)},
      {"quadratic, inside", LRX_CT_QUAD, {2, 0.6, 0.8}, 0.0},
      {"rotated, on the boundary", LRX_CT_RQUAD, {2, 0.25, 1}, 0.0},
      {"rotated, below", LRX_CT_RQUAD, {-1, -1, 0}, std::sqrt(2.0)},
      {"zero", LRX_CT_ZERO, {0.5, -3, 1}, 3.0},
  };
  for (const Case &c : cases) {
    Small s;
    s.types = {c.type};
    s.xx = c.x;
    EXPECT_NEAR(s.eval()[2], c.dist, 1e-15) << c.what;
  }
  EXPECT_EQ(mathext_quadconedist(-2.0, 0.0), 2.0);
  // An exponential cone point measured by the projection: (x, y, z) = (-1, 0, 0)
  // is at distance 1 from the origin, its projection.
  Small e;
  e.types = {LRX_CT_PEXP};
  e.xx = {-1, 0, 0};
  EXPECT_NEAR(e.eval()[2], 1.0, 1e-12);
  // Without cones the cone infeasibilities are 0.
  Small none;
  none.K = 0;
  none.xx = {-5, -5, -5};
  EXPECT_EQ(none.eval()[2], 0.0);
  EXPECT_EQ(none.eval()[6], 0.0);
}

TEST(ConicEvaluation, ObjectivesResidualsAndTheWeightOfACertificate) {
  Small s;
  s.types = {LRX_CT_QUAD};
  s.xx = {3, -2, 1};  // x1 below its lower bound by 1; the cone holds (3 >= sqrt(5))
  s.xc = {0.5, 1};    // row 0: A x = 1, xc off by 0.5 and below blc = 1 by 0.5
  s.y = {2, 0};
  s.slc = {2, 0};
  s.slx = {0, 1, 0};
  s.sux = {0, 0.5, 0};
  s.snx = {0.5, 0, 0};
  std::vector<double> v = s.eval();
  EXPECT_EQ(v[0], 10 + 3 - 4);                     // cfix + c'x
  EXPECT_EQ(v[1], 1.0);                            // x1 = -2 below -1
  EXPECT_EQ(v[3], 0.5);                            // |A x - xc|
  EXPECT_EQ(v[4], 10 + 1 * 2 + (-1) * 1 - 5 * 0.5);  // cfix + blc slc + blx slx - bux sux
  // Dual residuals: c0 - y0 - slx0 - snx0 = 1 - 2 - 0.5, c1 - y0 - 1 + 0.5 = -0.5, c2 - y1 = 0.
  EXPECT_EQ(v[7], 1.5);
  EXPECT_EQ(v[5], 0.0);
  // A certificate drops cfix, cc and c and the bounds in the primal bound measure.
  v = s.eval(5);
  EXPECT_EQ(v[0], 3 - 4);
  EXPECT_EQ(v[1], 2.0);  // x1 = -2 below 0 * blx
  EXPECT_EQ(v[4], 1 * 2 + (-1) * 1 - 5 * 0.5);
  // Without slc the dual outputs keep what the caller had.
  v = s.eval(1, false);
  for (int k : {4, 5, 6, 7}) EXPECT_EQ(v[k], 7.0) << k;
}

TEST(ConicChecker, PrintLevelOnePrintsOnlyTheSummary) {
  Small s;
  s.xx = {-3, 0.5, 1};  // outside the cone and the lower bound of x0
  s.xc = {0, 4};
  s.slc = {-1, 0};
  s.y = {-1, 0};
  const std::string out = s.check(1, 1);
  std::istringstream in(out);
  std::string line;
  int32_t lines = 0;
  const char *allowed[] = {"Constraint dobj: ", "5943: dbi: ", "Problem ", "primal ", "dual ", "||", "Num. con."};
  while (std::getline(in, line)) {
    bool ok = false;
    for (const char *a : allowed) ok = ok || line.rfind(a, 0) == 0;
    EXPECT_TRUE(ok) << line;
    lines++;
  }
  EXPECT_GE(lines, 6);
  EXPECT_NE(out.find("5943: dbi: 1.0"), std::string::npos) << out;
  // At a higher level the violations are named.
  const std::string more = s.check(2, 1);
  EXPECT_NE(more.find("Quad: 0"), std::string::npos) << more;
  EXPECT_NE(more.find("Primal viol i: 0"), std::string::npos) << more;
}

TEST(ConicChecker, ACertificateDropsTheConstantAndThePrimalLine) {
  Small s;
  s.slc = {1, 0};
  s.y = {1, 0};
  const std::string cert = s.check(1, 5);
  // blc slc = 1 without cfix.
  EXPECT_NE(cert.find("Constraint dobj: 1.000000e+00"), std::string::npos) << cert;
  EXPECT_EQ(cert.find("\nprimal "), std::string::npos) << cert;
  const std::string opt = s.check(1, 1);
  EXPECT_NE(opt.find("Constraint dobj: 1.100000e+01"), std::string::npos) << opt;
  EXPECT_NE(opt.find("\nprimal "), std::string::npos) << opt;
}

TEST(ConicCheckerDeathTest, FixedKeyOnAVariableThatIsNotFixed) {
  Small s;
  s.skx[1] = LRX_SK_FIX;
  EXPECT_DEATH(s.check(0, 1, 1), "Not fixed 1");
  s.skx[1] = LRX_SK_SUPBAS;
  s.skc[1] = LRX_SK_LOW;  // a free row has no lower bound
  EXPECT_DEATH(s.check(0, 1, 1), "No lower bound");
}

TEST(ConicChecker, MatrixVariableViolationOfListedBlocks) {
  lyraxtest::MathEnv E(lyraxtest::kCblasClass);
  // Blocks of orders 2, 3, 2; block 2 is diag(-1, 4) (packed by columns: -1, 0, 4).
  const std::vector<int32_t> dims = {2, 3, 2};
  std::vector<double> packed = {1, 0, 1, 1, 0, 0, 1, 0, 1, -1, 0, 4};
  const int32_t list[] = {2};
  double v = -1;
  ASSERT_EQ(optconic_barvarviolation(E.sys, E.pool, E.T, dims.data(), packed.data(), 1, 1.0, list, &v), 0);
  EXPECT_NEAR(v, 1.0, 1e-14);
  ASSERT_EQ(optconic_barvarviolation(E.sys, E.pool, E.T, dims.data(), packed.data(), 1, -1.0, list, &v), 0);
  EXPECT_NEAR(v, 4.0, 1e-14);
  double all[3] = {-1, -1, -1};
  ASSERT_EQ(optconic_barvarviolation(E.sys, E.pool, E.T, dims.data(), packed.data(), 3, 1.0, nullptr, all), 0);
  EXPECT_EQ(all[0], 0.0);
  EXPECT_EQ(all[1], 0.0);
  EXPECT_NEAR(all[2], 1.0, 1e-14);
}

// ---------------------------------------------------------------------------
// The hot-start lines.

std::vector<double> measures(const std::string &out, const char *head) {
  const size_t at = out.find(head);
  EXPECT_NE(at, std::string::npos) << out;
  std::vector<double> v;
  if (at == std::string::npos) return v;
  std::istringstream in(out.substr(at, out.find('\n', at) - at));
  std::string w;
  while (in >> w)
    if (w == "Obj:" || w == "BI:" || w == "EI:" || w == "CI:") {
      double x;
      in >> x;
      v.push_back(x);
    }
  return v;
}

TEST(ConicHotStart, TheTwoLinesAtAnOptimumFedBack) {
  // max x2 s.t. x0 + x1 <= 2, (x2... ) : a quadratic cone x0 >= ||(x1, x2)|| with x0 = 1, x1 free.
  lyraxtest::TestTask t;
  ASSERT_EQ(LRX_appendvars(t, 3), 0);
  ASSERT_EQ(LRX_appendcons(t, 1), 0);
  ASSERT_EQ(LRX_putvarbound(t, 0, LRX_BK_FX, 1, 1), 0);
  ASSERT_EQ(LRX_putvarbound(t, 1, LRX_BK_FR, 0, 0), 0);
  ASSERT_EQ(LRX_putvarbound(t, 2, LRX_BK_FR, 0, 0), 0);
  ASSERT_EQ(LRX_putaij(t, 0, 1, 1.0), 0);
  ASSERT_EQ(LRX_putaij(t, 0, 2, 1.0), 0);
  ASSERT_EQ(LRX_putconbound(t, 0, LRX_BK_UP, 0, 1), 0);
  ASSERT_EQ(LRX_putcj(t, 2, 1.0), 0);
  ASSERT_EQ(LRX_putcfix(t, 3.0), 0);
  const int32_t mem[] = {0, 1, 2};
  ASSERT_EQ(LRX_appendcone(t, LRX_CT_QUAD, 0.0, 3, mem), 0);
  ASSERT_EQ(LRX_putobjsense(t, LRX_OBJECTIVE_SENSE_MAXIMIZE), 0);
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_OPTIMIZER, LRX_OPTIMIZER_CONIC), 0);
  for (int32_t p : {LRX_DPAR_INTPNT_CO_TOL_PFEAS, LRX_DPAR_INTPNT_CO_TOL_DFEAS, LRX_DPAR_INTPNT_CO_TOL_REL_GAP})
    ASSERT_EQ(LRX_putdouparam(t, p, 1e-10), 0);
  std::string out;
  sysenv_addsink(t.task->sys, 0, &out, [](void *h, const char *s) { *static_cast<std::string *>(h) += s; });
  ASSERT_EQ(LRX_optimize(t), 0);
  EXPECT_EQ(out.find("Primal - Obj:"), std::string::npos) << "no hot start asked";
  double pobj = 0;
  ASSERT_EQ(LRX_getprimalobj(t, LRX_SOL_ITR, &pobj), 0);
  ASSERT_NEAR(pobj, 3 + 1.0, 1e-8);  // x2 = 1 with x1 = 0
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_INTPNT_HOTSTART, LRX_INTPNT_HOTSTART_PRIMAL_DUAL), 0);
  out.clear();
  ASSERT_EQ(LRX_optimize(t), 0);
  const std::vector<double> p = measures(out, "Primal - Obj:"), d = measures(out, "Dual   - Obj:");
  ASSERT_EQ(p.size(), 4u);
  ASSERT_EQ(d.size(), 4u);
  // The driver works in minimization terms: the objectives are negated.
  EXPECT_NEAR(p[0], -4.0, 1e-8);
  EXPECT_NEAR(d[0], -4.0, 1e-8);
  for (int32_t k = 1; k < 4; k++) {
    EXPECT_LE(p[k], 1e-8) << k;
    EXPECT_LE(d[k], 1e-8) << k;
  }
}

// The iterate reports, printed at a debug log level on the final iterate of
// min x0 + x3 with x0 >= ||(x1, x2)||, x1 = 3, x2 = 4 and x0 + x3 >= 6, x3 >= 0
// (optimum x0 = 5, x3 = 1).
double reported(const std::string &out, const std::string &label) {
  const size_t at = out.find(label);
  EXPECT_NE(at, std::string::npos) << label;
  return at == std::string::npos ? NAN : std::atof(out.c_str() + at + label.size());
}

TEST(ConicIterateReports, SmallAtAnOptimalIterate) {
  lyraxtest::MathEnv E(lyraxtest::kCblasClass);
  bufenv *zpool = bufenv_create(E.sys, 64, 1);
  std::string out;
  sysenv_addsink(E.sys, 0, &out, [](void *h, const char *s) { *static_cast<std::string *>(h) += s; });
  conicparam par;
  optconic_setdefaults(&par);
  par.loglevel = 10;
  par.tolpfeas = par.toldfeas = par.tolrelgap = 1e-10;
  const std::vector<double> c = {1, 0, 0, 1}, blc = {6}, buc = {0}, blx = {0, 3, 4, 0}, bux = {0, 3, 4, 0};
  const std::vector<int64_t> beg = {0, 1, 1, 1}, end = {1, 1, 1, 2};
  const std::vector<int32_t> sub = {0, 0}, bkc = {LRX_BK_LO}, bkx = {LRX_BK_FR, LRX_BK_FX, LRX_BK_FX, LRX_BK_LO};
  const std::vector<double> val = {1, 1}, cpar = {0};
  const std::vector<int32_t> cb = {0}, ce = {3}, types = {LRX_CT_QUAD}, mem = {0, 1, 2};
  int32_t prosta = 0, solsta = 0, skc[1], skx[4], skn[1];
  double xc[1], xx[4], y[1], slc[1], suc[1], slx[4], sux[4], snx[4];
  conicstat stat{};
  ASSERT_EQ(optconic_optimize(E.sys, E.pool, zpool, E.T, nullptr, "reports", 0.0, &par, 1, 4, 0, 1, c.data(), nullptr,
                              beg.data(), end.data(), sub.data(), val.data(), 2, 2, nullptr, bkc.data(), blc.data(),
                              buc.data(), bkx.data(), blx.data(), bux.data(), cb.data(), ce.data(), types.data(),
                              cpar.data(), mem.data(), nullptr, 0, &prosta, &solsta, skc, skx, skn, xc, xx, nullptr, y,
                              slc, suc, slx, sux, snx, nullptr, &stat, nullptr, nullptr),
            0);
  EXPECT_EQ(solsta, 1);
  EXPECT_NEAR(xx[0] + xx[3], 6.0, 1e-8);
  for (const char *label : {"primal bi    : ", "primal cni   : ", "primal maxeqi: ", "dual bi      : ",
                            "dual maxcni  : ", "dual maxeqi  : "})
    EXPECT_LE(reported(out, label), 1e-8) << label;
  bufenv_delete(&zpool);
}

}  // namespace
