// The canonical problem built from a task view: the linear columns, bound
// slacks, constant members, composite-member rows and semidefinite blocks of
// hand cases, the same optimum as the original task under CVXOPT on random
// small tasks, and clean failure when memory runs out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "cpub/bitvec.h"
#include "cpub/sysenv.h"
#include "math/mosm.h"
#include "optimize/conic.h"
#include "support/conicws.h"

using namespace lyraxtest;

namespace {

// Column q's entries as (row, value).
std::vector<std::pair<int32_t, double>> column(const canonical *cn, int32_t q) {
  std::vector<std::pair<int32_t, double>> v;
  for (int32_t k = 0; k < cn->acollen[q]; k++)
    v.push_back({cn->acolsub[cn->acolbeg[q] + k], cn->acolval[cn->acolbeg[q] + k]});
  return v;
}

struct Built {
  ConicWs ws;
  canonical *cn = nullptr;
  int32_t status;
  explicit Built(const ConicDesc &d, bool tracked = false) : ws(d, tracked) { status = ws.buildcanonical(&cn); }
  ~Built() { conic_canonical_free(&cn); }
};

}  // namespace

TEST(ConicCanonical, LinearColumnsWithoutCones) {
  // Variables: lower, upper only, ranged, fixed. Rows: fixed, free with no cost.
  ConicDesc d;
  d.rows = {fx(1.0), fr()};
  d.vars = {lo(-1.0), up(4.0), rg(-2.0, 3.0), fx(5.0)};
  d.c = {1.0, 2.0, 3.0, 4.0};
  d.cols = {{{0, 1.0}, {1, 1.0}}, {{0, 2.0}}, {{0, 3.0}, {1, 7.0}}, {{0, 6.0}, {1, 8.0}}};
  Built b(d);
  ASSERT_EQ(b.status, 0);
  ASSERT_NE(b.cn, nullptr);
  const canonical *cn = b.cn;
  EXPECT_EQ(cn->numcone, 0);
  EXPECT_EQ(cn->numvar, 3);
  EXPECT_EQ(cn->numcon, 1);
  EXPECT_EQ(cn->numfxco, 0);
  EXPECT_EQ(cn->numloli, 2);
  EXPECT_EQ(cn->numrali, 1);
  EXPECT_EQ(cn->varscale[1], -1.0);
  EXPECT_EQ(cn->varscale[0], 1.0);
  // Columns: 0 = x0, 1 = -x1, 2 = x2.
  EXPECT_EQ(std::vector<double>(cn->c, cn->c + 3), (std::vector<double>{1.0, -2.0, 3.0}));
  EXPECT_EQ(cn->cfix, 4.0 * 5.0);
  EXPECT_EQ(column(cn, 0), (std::vector<std::pair<int32_t, double>>{{0, 1.0}}));
  EXPECT_EQ(column(cn, 1), (std::vector<std::pair<int32_t, double>>{{0, -2.0}}));
  EXPECT_EQ(column(cn, 2), (std::vector<std::pair<int32_t, double>>{{0, 3.0}}));
  EXPECT_EQ(cn->b[0], 1.0 - 6.0 * 5.0);
  EXPECT_EQ(cn->bndval[cn->colbnd[0]], 1.0);
  EXPECT_EQ(cn->bndval[cn->colbnd[1]], 4.0);
  EXPECT_EQ(cn->bndval[cn->colbnd[2]], 2.0);
  EXPECT_EQ(cn->bndval[cn->colbnd[2] + 1], 3.0);
}

TEST(ConicCanonical, ConstantMemberAndCompositeRow) {
  // (t, x, 5) with a constant last member, and (u, 2x + y + 1) with a composite member.
  ConicDesc d;
  d.vars = {lo(0.0), fr(), fx(5.0), lo(0.0), lo(0.0)};
  d.c = {1.0, 0.0, 0.0, 1.0, 0.0};
  d.cones = {cone(CONE_QUADRATIC, {cvar(0), cvar(1), cvar(2)}),
             cone(CONE_QUADRATIC, {cvar(3), ConicMember{{{1, 2.0}, {4, 1.0}}, 1.0}})};
  Built b(d);
  ASSERT_EQ(b.status, 0);
  const canonical *cn = b.cn;
  ASSERT_EQ(cn->numfxco, 1);
  const int32_t p = cn->fxcol[0];
  EXPECT_EQ(cn->fxval[0], 5.0);
  EXPECT_EQ(cn->c[p], 0.0);
  ASSERT_EQ(cn->numcon, 1);
  // The composite member's column has -1 in the extra row; x and y get 2 and 1; b = -1.
  EXPECT_EQ(cn->b[0], -1.0);
  const int32_t qx = cn->conebeg[0] + cn->varmember[1], qy = cn->colmap[4];
  EXPECT_EQ(column(cn, qx), (std::vector<std::pair<int32_t, double>>{{0, 2.0}}));
  EXPECT_EQ(column(cn, qy), (std::vector<std::pair<int32_t, double>>{{0, 1.0}}));
  int32_t minus = 0;
  for (int32_t q = 0; q < cn->numvar; q++)
    if (column(cn, q) == std::vector<std::pair<int32_t, double>>{{0, -1.0}}) minus++;
  EXPECT_EQ(minus, 1);
}

TEST(ConicCanonical, SemidefiniteRowsInCanonicalOrder) {
  ConicDesc d;
  d.rows.assign(8, fx(1.0));
  d.rows[0] = fr();
  ConicBarvar bv{3, {{0, 0, 1.0}}, {}};
  for (int32_t r : {7, 2, 5}) bv.rows.push_back({r, {{(int32_t)(r % 3), 0, 1.0}}});
  d.barvars = {bv};
  Built b(d);
  ASSERT_EQ(b.status, 0);
  const canonical *cn = b.cn;
  ASSERT_EQ(cn->numbarvar, 1);
  ASSERT_EQ(mosm_getcolnent(cn->bara, 0), 3);
  std::vector<int32_t> rows;
  for (int32_t k = 0; k < 3; k++) {
    int32_t r;
    int64_t ne;
    mosm_getentry(cn->bara, 0, k, &r, &ne);
    rows.push_back(r);
  }
  EXPECT_EQ(rows, (std::vector<int32_t>{1, 4, 6}));  // rows 2, 5, 7 less the free row 0
}

TEST(ConicCanonical, ProvenInfeasibleHasNoCanonicalProblem) {
  // Crossing variable bounds, crossing row bounds, and constant cones outside their sets.
  std::vector<ConicDesc> cases(4);
  cases[0].vars = {rg(2.0, 1.0)};
  cases[1].rows = {rg(3.0, 1.0)};
  cases[1].vars = {lo(0.0)};
  cases[1].cols = {{{0, 1.0}}};
  cases[2].vars = {fx(1.0), fx(2.0), lo(0.0)};
  cases[2].cones = {cone(CONE_QUADRATIC, {cvar(0), cvar(1)}), cone(CONE_QUADRATIC, {cvar(2), cvar(2, 0.5)})};
  cases[3].vars = {fx(1.0), fx(1.0), fx(2.0)};
  cases[3].cones = {cone(CONE_ROTATED_QUADRATIC, {cvar(0), cvar(1), cvar(2)})};
  for (size_t i = 0; i < cases.size(); i++) {
    Built b(cases[i]);
    EXPECT_EQ(b.status, 0) << i;
    EXPECT_EQ(b.ws.w->prosta, 4) << i;
    EXPECT_EQ(b.ws.w->solsta, 5) << i;
    EXPECT_EQ(b.cn, nullptr) << i;
  }
}

// ---------------------------------------------------------------------------
// The strong oracle: CVXOPT on the task and on its canonical problem.

namespace {

// The status CVXOPT gives the task.
std::string compare(const ConicDesc &d, const std::string &what) {
  Built b(d);
  EXPECT_EQ(b.status, 0) << what;
  if (b.status != 0) return "";
  std::string s0, s1;
  const double v0 = cvxopt_solve(b.ws.json_original(), &s0);
  if (b.ws.w->prosta != 0) {
    EXPECT_EQ(b.ws.w->prosta, 4) << what;
    EXPECT_EQ(s0, "primal infeasible") << what;
    return s0;
  }
  EXPECT_NE(b.cn, nullptr);
  const std::string j1 = b.cn ? json_canonical(b.cn) : "";
  EXPECT_FALSE(j1.empty());
  if (j1.empty()) return "";
  const double v1 = cvxopt_solve(j1, &s1);
  EXPECT_EQ(s0, s1) << what << "\n" << b.ws.json_original() << "\n" << j1;
  if (s0 == "optimal" && s1 == "optimal")
    EXPECT_NEAR(v0, v1, 1e-7 * std::max(1.0, std::fabs(v0))) << what << "\n" << b.ws.json_original() << "\n" << j1;
  return s0;
}

}  // namespace

TEST(ConicCanonicalCvxopt, HandTasks) {
  if (!have_cvxopt()) GTEST_SKIP() << "Debian's python3-cvxopt is not installed";
  // min t - y over ||(x, y)|| <= t, x fixed at 0.5, y in [-1, 2], row t + x <= 3.
  ConicDesc d;
  d.rows = {up(3.0)};
  d.vars = {lo(0.0), fx(0.5), rg(-1.0, 2.0)};
  d.c = {1.0, 0.0, -1.0};
  d.cols = {{{0, 1.0}}, {{0, 1.0}}, {}};
  d.cones = {cone(CONE_QUADRATIC, {cvar(0), cvar(1), cvar(2)})};
  compare(d, "quad");
  // A rotated cone 2 a b >= c^2 with a = 1 fixed, minimize b - c, c <= 2.
  ConicDesc r;
  r.vars = {fx(1.0), lo(0.0), up(2.0)};
  r.c = {0.0, 1.0, -1.0};
  r.cones = {cone(CONE_ROTATED_QUADRATIC, {cvar(0), cvar(1), cvar(2)})};
  compare(r, "rquad");
}

TEST(ConicCanonicalCvxopt, RandomTasks) {
  if (!have_cvxopt()) GTEST_SKIP() << "Debian's python3-cvxopt is not installed";
  std::mt19937 g(57);
  int32_t optimal = 0, infeasible = 0;
  int32_t unbounded = 0;
  for (int32_t t = 0; t < 18; t++) {
    const int32_t variant = t % 6 == 4 ? 1 : (t % 6 == 5 ? 2 : 0);
    const std::string s = compare(conic_randomtask(g, t % 3 == 2, variant), "task " + std::to_string(t));
    optimal += s == "optimal";
    infeasible += s == "primal infeasible";
    unbounded += s == "dual infeasible";
    if (variant == 1) EXPECT_EQ(s, "primal infeasible") << t;
    if (variant == 2) EXPECT_EQ(s, "dual infeasible") << t;
  }
  EXPECT_GE(optimal, 9);
  printf("random tasks: %d optimal, %d infeasible, %d unbounded\n", optimal, infeasible, unbounded);
}

// ---------------------------------------------------------------------------
// Out of memory and read-only inputs.

TEST(ConicCanonicalOutOfMemory, EveryStepFailsCleanly) {
  const ConicDesc d = conic_everykind();
  int32_t failures = 0;
  for (int64_t n = 1;; n++) {
    ConicWs ws(d, true);
    canonical *cn = nullptr;
    ws.fa.fail_at = ws.fa.count + n;
    const int32_t st = ws.buildcanonical(&cn);
    const bool failed = ws.fa.failed;
    ws.fa.fail_at = 0;
    if (!failed) EXPECT_NE(cn, nullptr);
    conic_canonical_free(&cn);
    EXPECT_EQ(ws.teardown(), 0) << n;
    if (!failed) {
      EXPECT_EQ(st, 0);
      break;
    }
    failures++;
    EXPECT_EQ(st, 1) << n;
    ASSERT_LT(n, 600);
  }
  EXPECT_GT(failures, 20);
}

// ---------------------------------------------------------------------------
// Exponential and power cones: the known optimum of a hand case, mapped into
// the canonical columns, satisfies every row, bound and cone and gives the
// same objective.

namespace {

void checkpoint(const ConicDesc &d, const std::vector<double> &x, double optimum, int32_t type) {
  Built b(d);
  ASSERT_EQ(b.status, 0);
  ASSERT_NE(b.cn, nullptr);
  const canonical *cn = b.cn;
  conic_reform *w = b.ws.w;
  ASSERT_EQ(w->numvar, (int32_t)x.size());  // no variables added
  std::vector<double> z((size_t)cn->numvar, NAN);
  for (int32_t j = 0; j < w->numvar; j++)
    if ((cn->numcone == 0 || cn->varmember[j] == cn->conebeg[cn->numcone] - cn->conebeg[0]) &&
        cn->colmap[j] != w->numvar)
      z[(size_t)cn->colmap[j]] = cn->varscale[j] * x[(size_t)j];
  int32_t typed = 0;
  for (int32_t k = 0; k < w->numcone; k++) {
    if (b.ws.removed(k)) continue;
    const int32_t c = cn->conemap[k];
    const std::vector<double> m = b.ws.members(k, x);
    for (size_t i = 0; i < m.size(); i++) z[(size_t)cn->conebeg[c] + i] = m[i];
    const int32_t t = conic_getcone(w, k)->type;
    typed += t == type;
    if (t == CONE_PRIMAL_EXP) {
      EXPECT_GE(m[0] - m[1] * std::exp(m[2] / m[1]), -1e-12);
    } else if (t == CONE_PRIMAL_POWER) {
      const double a = cn->conealpha[c];
      EXPECT_GE(std::pow(m[0], a) * std::pow(m[1], 1.0 - a) - std::fabs(m[2]), -1e-12);
    } else if (t == CONE_ROTATED_QUADRATIC) {
      EXPECT_GE(margin_rquad(m), -1e-12);
    } else {
      EXPECT_GE(margin_quad(m), -1e-12);
    }
  }
  EXPECT_EQ(typed, 1);
  std::vector<char> key;
  std::vector<double> lo, up;
  canonical_bounds(cn, &key, &lo, &up);
  double obj = cn->cfix;
  std::vector<double> act((size_t)cn->numcon, 0.0);
  for (int32_t q = 0; q < cn->numvar; q++) {
    ASSERT_FALSE(std::isnan(z[(size_t)q])) << q;
    EXPECT_GE(z[(size_t)q], lo[(size_t)q] - 1e-12) << q;
    EXPECT_LE(z[(size_t)q], up[(size_t)q] + 1e-12) << q;
    obj += cn->c[q] * z[(size_t)q];
    for (const auto &e : column(cn, q)) act[(size_t)e.first] += e.second * z[(size_t)q];
  }
  for (int32_t i = 0; i < cn->numcon; i++) EXPECT_NEAR(act[(size_t)i], cn->b[i], 1e-12) << i;
  EXPECT_NEAR(obj, optimum, 1e-12);
}

}  // namespace

TEST(ConicCanonical, ExponentialAndPowerOptimaByEvaluation) {
  // min x0 over Kexp with the row x1 = 1 and x2 >= 0: optimum 1 at (1, 1, 0).
  ConicDesc e;
  e.rows = {fx(1.0)};
  e.vars = {fr(), fr(), lo(0.0)};
  e.c = {1.0, 0.0, 0.0};
  e.cols = {{}, {{0, 1.0}}, {}};
  e.cones = {cone(CONE_PRIMAL_EXP, {cvar(0), cvar(1), cvar(2)})};
  checkpoint(e, {1.0, 1.0, 0.0}, 1.0, CONE_PRIMAL_EXP);
  // min x0 over the dual exponential cone with x1 = 1 and x2 = -1 by rows
  // (x2 <= 0 too): x0 >= -x2 exp(x1/x2 - 1) = e^-2. Its primal image has
  // scaled members (e x0, -x2, x1), so the member maps carry scales e and -1.
  ConicDesc de;
  de.rows = {fx(1.0), fx(-1.0)};
  de.vars = {fr(), fr(), up(0.0)};
  de.c = {1.0, 0.0, 0.0};
  de.cols = {{}, {{0, 1.0}}, {{1, 1.0}}};
  de.cones = {cone(CONE_DUAL_EXP, {cvar(0), cvar(1), cvar(2)})};
  checkpoint(de, {std::exp(-2.0), 1.0, -1.0}, std::exp(-2.0), CONE_PRIMAL_EXP);
  // max x2 over P(0.3) with x0 in [0, 4], x1 in [0, 1]: 4^0.3 at (4, 1, 4^0.3).
  ConicDesc p;
  p.vars = {rg(0.0, 4.0), rg(0.0, 1.0), fr()};
  p.c = {0.0, 0.0, -1.0};
  p.cones = {cone(CONE_PRIMAL_POWER, {cvar(0), cvar(1), cvar(2)}, {0.3, 0.7})};
  checkpoint(p, {4.0, 1.0, std::pow(4.0, 0.3)}, -std::pow(4.0, 0.3), CONE_PRIMAL_POWER);
  // max x2 over P(0.5) with x0 = 4 and x1 = 1 by rows: a rotated cone, optimum 2.
  ConicDesc h;
  h.rows = {fx(4.0), fx(1.0)};
  h.vars = {fr(), fr(), fr()};
  h.c = {0.0, 0.0, -1.0};
  h.cols = {{{0, 1.0}}, {{1, 1.0}}, {}};
  h.cones = {cone(CONE_PRIMAL_POWER, {cvar(0), cvar(1), cvar(2)}, {0.5, 0.5})};
  checkpoint(h, {4.0, 1.0, 2.0}, -2.0, CONE_ROTATED_QUADRATIC);
}

TEST(ConicCanonical, InputsAreReadOnly) {
  ConicDesc d;
  d.rows = {lo(1.0), rg(0.0, 1e-9), up(3.0)};
  d.vars = {lo(0.0), fr(), fr(), rg(1.0, 2.0), up(5.0), fx(1.0)};
  d.cols = {{{0, 1.0}}, {{1, 2.0}}, {{2, 1.0}}, {{0, 1.0}}, {{2, -1.0}}, {{0, 1.0}}};
  d.cones = {cone(CONE_QUADRATIC, {cvar(0), cvar(1), cvar(5)}), cone(CONE_ZERO, {cvar(4)}),
             cone(CONE_DUAL_EXP, {cvar(2), cvar(3), cvar(0)}),
             cone(CONE_PRIMAL_POWER, {cvar(3), cvar(0), cvar(1), cvar(2)}, {0.4, 0.6})};
  ConicWs ws(d);
  const auto cf = ws.conflags, vf = ws.varflags;
  const auto bl = ws.blc, bu = ws.buc, xl = ws.blx, xu = ws.bux;
  const auto cones = ws.conefields();
  canonical *cn = nullptr;
  ASSERT_EQ(ws.buildcanonical(&cn), 0);
  EXPECT_NE(cn, nullptr);
  conic_canonical_free(&cn);
  EXPECT_EQ(ws.conefields(), cones);
  EXPECT_EQ(ws.conflags, cf);
  EXPECT_EQ(ws.varflags, vf);
  EXPECT_EQ(0, memcmp(ws.blc.data(), bl.data(), sizeof(double) * bl.size()));
  EXPECT_EQ(0, memcmp(ws.buc.data(), bu.data(), sizeof(double) * bu.size()));
  EXPECT_EQ(0, memcmp(ws.blx.data(), xl.data(), sizeof(double) * xl.size()));
  EXPECT_EQ(0, memcmp(ws.bux.data(), xu.data(), sizeof(double) * xu.size()));
}
