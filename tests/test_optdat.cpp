// The internal linear problem: crossed ranges, the primal and dual forms, the reductions of the
// dual, the choice of the form and the mapping back; also the texts of the internal codes, the
// bound violation measure and the item print lines.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "optimize/optdat.h"
#include "optimize/optslv.h"
#include "optimize/opttask.h"
#include "support/lptask.h"

namespace {

TEST(Optdat, InternalCodesHaveTheirTexts) {
  char buf[64];
  optdat_trmcodetostr(7, buf);
  EXPECT_STREQ(buf, "UNKNOWN ERROR [7]");
  optdat_trmcodetostr(33, buf);
  EXPECT_STREQ(buf, "STOPPED BY USER CALLBACK [33]");
  optdat_trmcodetostr(-1, buf);
  EXPECT_STREQ(buf, "UNKNOWN ERROR [-1]");
  optdat_trmcodetostr(15, buf);
  EXPECT_STREQ(buf, "OPTIMAL OBJECTIVE VALUE IS OUTSIDE ITS RANGE [15]");
  EXPECT_EQ(optdat_prostatostr(8, buf), 17);
  EXPECT_STREQ(buf, "UNKNOWN STATUS(8)");
  optdat_prostatostr(6, buf);
  EXPECT_STREQ(buf, "PDINFE");
  optdat_solstatostr(4, buf);
  EXPECT_STREQ(buf, "UNDEFINED");
  optdat_solstatostr(8, buf);
  EXPECT_STREQ(buf, "NEAR_OPTIMAL");
  EXPECT_EQ(optdat_probtypetostr(3, buf), 4);
  EXPECT_STREQ(buf, "QCQP");
  optdat_probtypetostr(6, buf);
  EXPECT_STREQ(buf, "*");
  optdat_sktostr(7, buf);
  EXPECT_STREQ(buf, "@@");
  optdat_sktostr(6, buf);
  EXPECT_STREQ(buf, "IF");
  optdat_bktostr(5, buf);
  EXPECT_STREQ(buf, "UN");
  EXPECT_EQ(optdat_sknamecount(), 7);
  EXPECT_STREQ(optdat_sknames()[5], "ZF");
}

TEST(Optdat, BoundViolationAndSatisfaction) {
  EXPECT_EQ(optdat_boundviolation(OPTDAT_BK_FX, 3, 1, 1), 2);
  EXPECT_EQ(optdat_boundviolation(OPTDAT_BK_FX, -1, 1, 1), 2);
  EXPECT_EQ(optdat_boundviolation(OPTDAT_BK_RA, 0.5, 1, 2), 0.5);
  EXPECT_EQ(optdat_boundviolation(OPTDAT_BK_UP, 5, -100, 2), 3);
  for (double x : {-1e300, 0.0, 1e300}) {
    EXPECT_EQ(optdat_boundviolation(OPTDAT_BK_FR, x, 1, -1), 0);
    EXPECT_EQ(optdat_boundviolation(OPTDAT_BK_LO, 1 + std::fabs(x), 1, -5), 0);
    EXPECT_EQ(optdat_boundviolation(9, x, 1, -1), 0);
  }
  EXPECT_EQ(optdat_boundsatisfied(OPTDAT_BK_LO, 0.95, 1, 0, 0.1), 1);
  EXPECT_EQ(optdat_boundsatisfied(OPTDAT_BK_LO, 0.85, 1, 0, 0.1), 0);
  EXPECT_EQ(optdat_boundsatisfied(OPTDAT_BK_FX, 1.05, 1, 1, 0.1), 1);
  EXPECT_EQ(optdat_boundsatisfied(OPTDAT_BK_RA, 2.2, 1, 2, 0.1), 0);
  EXPECT_EQ(optdat_boundsatisfied(OPTDAT_BK_RA, std::nan(""), 1, 2, 0.1), 0);
  EXPECT_EQ(optdat_boundsatisfied(OPTDAT_BK_FR, std::nan(""), 1, 2, 0.1), 1);
  EXPECT_EQ(optdat_boundsatisfied(7, 0, 0, 0, 1), 0);
}

void collect(void *h, const char *s) { *static_cast<std::string *>(h) += s; }

TEST(Optdat, PrintLines) {
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(sys, nullptr);
  std::string out;
  sysenv_addsink(sys, 0, &out, collect);
  optdat_printbound(sys, "var", 3, OPTDAT_BK_FR, 1.5, 0, 0);
  EXPECT_EQ(out, "var     : 3      bk: FR bl: NONE           x: 1.500000e+00   bu: NONE           \n");
  out.clear();
  optdat_printbound(sys, "con", 12, OPTDAT_BK_RA, 1, -2, 4);
  EXPECT_EQ(out, "con     : 12     bk: RA bl: -2.000000e+00  x: 1.000000e+00   bu: 4.000000e+00   \n");
  out.clear();
  optdat_printbound(sys, "v", 0, 8, 0, 0, 0);
  EXPECT_EQ(out, "v       : 0      bk: UN bl: NONE           x: 0.000000e+00   bu: NONE           \n");
  out.clear();
  optdat_printstatus(sys, "var", 1, 1, 0.5, 2);
  EXPECT_EQ(out, "var     : 1      sk: BS sl: 5.000000e-01                     su: 2.000000e+00   \n");
  out.clear();
  optdat_printstatusn(sys, "var", 1, 9, 0, 0, -1);
  EXPECT_EQ(out, "var     : 1      sk: @@ sl: 0.000000e+00                     su: 0.000000e+00   sn: "
                 "-1.000000e+00  \n");
  sysenv_delete(&sys);
}

using lyraxtest::FailAlloc;
using lyraxtest::LpData;
using lyraxtest::LpEnv;

constexpr int32_t LO = OPTDAT_BK_LO, UP = OPTDAT_BK_UP, FX = OPTDAT_BK_FX, FR = OPTDAT_BK_FR, RA = OPTDAT_BK_RA;

// The arrays of one solution view.
struct View {
  solview v{};
  std::vector<int32_t> skc, skx;
  std::vector<double> xc, xx, y, slc, suc, slx, sux;
  View(int32_t m, int32_t n)
      : skc(m, -1), skx(n, -1), xc(m, 7.0), xx(n, 7.0), y(m, 7.0), slc(m, 7.0), suc(m, 7.0), slx(n, 7.0),
        sux(n, 7.0) {
    v.maxnumcon = v.numcon = m;
    v.maxnumvar = v.numvar = n;
    v.skc = skc.data();
    v.skx = skx.data();
    v.xc = xc.data();
    v.xx = xx.data();
    v.y = y.data();
    v.slc = slc.data();
    v.suc = suc.data();
    v.slx = slx.data();
    v.sux = sux.data();
  }
};

optslvpar params(int32_t form) {
  optslvpar p{};
  p.solveform = form;
  p.prstolx = 1e-8;
  return p;
}

// A problem record, its views and its internal problem in one place.
struct Built {
  LpEnv env;
  opttask *task = nullptr;
  View itr, bas;
  optdat *od = nullptr;
  int32_t status = -1;
  Built(const LpData &d, int32_t form, FailAlloc *fa = nullptr) : env(fa), itr(d.m, d.n), bas(d.m, d.n) {
    task = lyraxtest::make_task(env, d);
    if (!task) return;
    optslvpar p = params(form);
    status = optdat_setup(&p, task, &itr.v, &bas.v, &od);
  }
  ~Built() {
    optdat_free(&od);
    opttask_destroy(&task);
  }
};

// The internal column of a row dual and, for a dual-form column, its entry in dual row d.
double colentry(const spmat *a, int32_t col, int32_t row) {
  double v = 0.0;
  for (int64_t p = a->beg[col]; p < a->end[col]; p++)
    if (a->sub[p] == row) v += a->val[p];
  return v;
}

TEST(Optdat, CheckRangesMarksCrossedRanges) {
  LpData d(4, 3);
  d.row(0, RA, 2.0, 1.0);            // crossed
  d.row(1, RA, 1.0 + 5e-9, 1.0);     // within the tolerance
  d.row(2, FX, 3.0, 3.0);
  d.row(3, UP, 0.0, 4.0);
  d.var(0, FX, 2.0, 1.0, 0.0);       // fixed bounds are not tested
  d.var(1, FR, 0.0, 0.0, 0.0);
  d.var(2, RA, 0.0, 1.0, 0.0);
  LpEnv env;
  opttask *t = lyraxtest::make_task(env, d);
  ASSERT_NE(t, nullptr);
  View itr(4, 3), bas(4, 3);
  optslvpar p = params(LRX_SOLVE_FREE);
  EXPECT_EQ(optdat_checkranges(&p, t, &itr.v, &bas.v), 0);
  EXPECT_EQ(itr.v.prosta, LRX_PRO_STA_PRIM_INFEAS);
  EXPECT_EQ(itr.v.solsta, LRX_SOL_STA_PRIM_INFEAS_CER);
  EXPECT_EQ(itr.skc, (std::vector<int32_t>{OPTDAT_SK_IF, OPTDAT_SK_LO, OPTDAT_SK_LO, OPTDAT_SK_UP}));
  EXPECT_EQ(itr.slc[0], 1.0);
  EXPECT_EQ(itr.suc[0], 1.0);
  EXPECT_EQ(itr.slc[2], 0.0);
  EXPECT_EQ(itr.y, std::vector<double>(4, 0.0));
  EXPECT_EQ(itr.skx, (std::vector<int32_t>{OPTDAT_SK_FX, OPTDAT_SK_SB, OPTDAT_SK_LO}));
  EXPECT_EQ(bas.v.prosta, LRX_PRO_STA_PRIM_INFEAS);
  EXPECT_EQ(bas.skc, std::vector<int32_t>(4, OPTDAT_SK_BS));
  EXPECT_EQ(bas.slc[0], 1.0);  // left as marked
  EXPECT_EQ(bas.skx, itr.skx);

  // Nothing crossed: every key UN and nothing else written.
  d.row(0, RA, 0.0, 1.0);
  opttask *t2 = lyraxtest::make_task(env, d);
  View itr2(4, 3);
  EXPECT_EQ(optdat_checkranges(&p, t2, &itr2.v, nullptr), 0);
  EXPECT_EQ(itr2.v.prosta, 0);
  EXPECT_EQ(itr2.skc, std::vector<int32_t>(4, OPTDAT_SK_UN));
  EXPECT_EQ(itr2.y, std::vector<double>(4, 7.0));
  // A crossed ranged variable alone.
  d.var(2, RA, 2.0, 1.0, 0.0);
  opttask *t3 = lyraxtest::make_task(env, d);
  View itr3(4, 3);
  optdat_checkranges(&p, t3, &itr3.v, nullptr);
  EXPECT_EQ(itr3.skx[2], OPTDAT_SK_IF);
  EXPECT_EQ(itr3.sux[2], 1.0);
  EXPECT_EQ(itr3.skc[0], OPTDAT_SK_LO);
  opttask_destroy(&t);
  opttask_destroy(&t2);
  opttask_destroy(&t3);
}

TEST(Optdat, PrimalFormCases) {
  // Rows: LO, FX, FR (with an activity cost), RA. Variables: RA mirrored, FX, LO, FR.
  LpData d(4, 4);
  d.row(0, LO, 1.0, 0.0);
  d.row(1, FX, 2.0, 2.0);
  d.row(2, FR, 0.0, 0.0, 0.5);
  d.row(3, RA, -1.0, 3.0);
  d.var(0, RA, -5.0, 1.0, 2.0);
  d.var(1, FX, 3.0, 3.0, 4.0);
  d.var(2, LO, 1.0, 0.0, 1.0);
  d.var(3, FR, 0.0, 0.0, -1.0);
  d.entry(0, 0, 1.0);
  d.entry(2, 0, 2.0);
  d.entry(1, 1, 1.5);
  d.entry(3, 1, -1.0);
  d.entry(0, 2, 3.0);
  d.entry(1, 3, 1.0);
  d.entry(3, 3, 2.0);
  d.cfix = 0.25;
  Built b(d, LRX_SOLVE_PRIMAL);
  ASSERT_EQ(b.status, 0);
  optdat *od = b.od;
  EXPECT_EQ(od->dual, 0);
  EXPECT_EQ(od->numcon, 3);     // the free row leaves
  EXPECT_EQ(od->numstruct, 3);  // the fixed variable leaves
  EXPECT_EQ(od->numvar, 5);     // slacks of the LO and the RA row, none for the FX row
  EXPECT_EQ(od->numbup, 2);
  EXPECT_EQ(od->numbfr, 1);
  EXPECT_EQ(od->numblo, 4);
  EXPECT_EQ(od->numflip, 1);
  EXPECT_EQ(od->numshift, 1);
  EXPECT_EQ(od->numfreeobj, 1);
  // -5 <= x0 <= 1 is mirrored: base value 1, bound 6, column and cost negated (with the free row's
  // activity cost 0.5 * 2 folded in).
  EXPECT_EQ(b.itr.xx[0], 1.0);
  EXPECT_EQ(od->colorder[od->numblo - od->numbup], od->colmap[0]);
  EXPECT_EQ(od->bu[0], 6.0);
  EXPECT_EQ(colentry(od->a, od->colmap[0], od->rowmap[0]), -1.0);
  EXPECT_EQ(od->c[od->colmap[0]], -(2.0 + 0.5 * 2.0));
  // The fixed variable: its cost into cfix, its column into b.
  EXPECT_EQ(b.itr.xx[1], 3.0);
  EXPECT_EQ(b.itr.skx[1], OPTDAT_SK_FX);
  EXPECT_EQ(od->b[od->rowmap[1]], 2.0 - 1.5 * 3.0 - 1.0 * 0.0);
  // The FX row has no slack: every slack column has one entry, in row 0 or row 3.
  for (int32_t t = od->numstruct; t < od->numvar; t++) {
    ASSERT_EQ(od->a->end[t] - od->a->beg[t], 1);
    EXPECT_NE(od->a->sub[od->a->beg[t]], od->rowmap[1]);
  }
  EXPECT_EQ(b.itr.skc[2], OPTDAT_SK_SB);
  EXPECT_EQ(b.itr.y[2], -0.5);
  EXPECT_EQ(b.bas.skc[2], OPTDAT_SK_BS);
  // cfix: 0.25 + c0*1 + c1*3 + c2*1 + free row 0.5*(2*1) + LO row 0 nothing (cc 0).
  EXPECT_DOUBLE_EQ(od->cfix, 0.25 + 2.0 + 12.0 + 1.0 + 1.0);
  // The work block holds 2m' + 3n' + 4 numbup + 16 doubles and the slices keep their phases.
  const double *w = od->work;
  const size_t size = 2 * 3 + 3 * 5 + 4 * 2 + 16;
  auto phase = [](const double *p) { return (reinterpret_cast<uintptr_t>(p) / 8) % 2; };
  EXPECT_EQ(phase(od->c), 0u);
  EXPECT_EQ(phase(od->x), 0u);
  EXPECT_EQ(phase(od->s), 0u);
  EXPECT_EQ(phase(od->y), 0u);
  EXPECT_EQ(phase(od->xu), phase(od->x + od->numblo - od->numbup));
  EXPECT_EQ(phase(od->su), phase(od->s + od->numblo - od->numbup));
  EXPECT_EQ(phase(od->yu), phase(od->s + od->numblo - od->numbup));
  EXPECT_EQ(phase(od->b), phase(od->y));
  EXPECT_EQ(phase(od->bu), phase(od->yu));
  EXPECT_LE(od->bu + od->numbup, w + size);
  EXPECT_GE(od->c, w);
  // The transpose follows the reduced A.
  EXPECT_EQ(lyraxtest::dense_rows(od->at, 3, 5), lyraxtest::dense_cols(od->a, 3, 5));
}

TEST(Optdat, PrimalFormOfFreeRowsOnly) {
  LpData d(2, 1);
  d.row(0, FR, 0, 0, 1.5);
  d.row(1, FR, 0, 0, 0.0);
  d.var(0, LO, 0.0, 0.0, 1.0);
  d.entry(0, 0, 1.0);
  d.entry(1, 0, 1.0);
  Built b(d, LRX_SOLVE_PRIMAL);
  ASSERT_EQ(b.status, 0);
  EXPECT_EQ(b.od->numcon, 0);
  EXPECT_EQ(b.itr.y, (std::vector<double>{-1.5, 0.0}));
  EXPECT_NE(b.od->work, nullptr);
  // Free rows with an activity cost come first after the internal rows, the others last.
  EXPECT_EQ(b.od->rowmap[0], 0);
  EXPECT_EQ(b.od->rowmap[1], 1);
}

// A random problem with every bound key on rows and columns, and a point x inside the bounds
// with xc = A x inside the row bounds.
struct RandomLp {
  LpData d;
  std::vector<double> x, xc;
  RandomLp(uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> key(0, 4), size(1, 9);
    std::uniform_real_distribution<double> u(0.1, 3.0), g(-4.0, 4.0), coin(0.0, 1.0);
    const int32_t m = size(rng), n = size(rng);
    d = LpData(m, n);
    x.assign(n, 0.0);
    for (int32_t j = 0; j < n; j++) {
      const int32_t bk = key(rng);
      double bl = g(rng), bu = bl + u(rng);
      if (bk == FX) bu = bl;
      d.var(j, bk, bl, bu, g(rng));
      x[j] = bk == FX ? bl : bk == LO ? bl + u(rng) : bk == UP ? bu - u(rng) : bk == RA ? bl + coin(rng) * (bu - bl) : g(rng);
      for (int32_t i = 0; i < m; i++)
        if (coin(rng) < 0.5) d.entry(i, j, g(rng));
    }
    xc.assign(m, 0.0);
    for (int32_t j = 0; j < n; j++)
      for (auto [i, v] : d.cols[j]) xc[i] += v * x[j];
    for (int32_t i = 0; i < m; i++) {
      const int32_t bk = key(rng);
      const double lo = xc[i] - u(rng), up = xc[i] + u(rng);
      d.row(i, bk, bk == FX ? xc[i] : lo, bk == FX ? xc[i] : up, g(rng));
    }
    d.cfix = g(rng);
  }
};

bool ismirrored(int32_t bk, double bl, double bu) { return bk == UP || (bk == RA && std::fabs(bu) < std::fabs(bl)); }

TEST(Optdat, PrimalFormIdentities) {
  for (uint32_t seed = 1; seed <= 40; seed++) {
    SCOPED_TRACE(seed);
    RandomLp lp(seed);
    const LpData &d = lp.d;
    const int32_t m = d.m, n = d.n;
    Built b(d, LRX_SOLVE_PRIMAL);
    ASSERT_EQ(b.status, 0);
    optdat *od = b.od;
    const int32_t M = od->numcon, N = od->numvar, ns = od->numstruct;
    // Forward: the point in internal coordinates.
    std::vector<double> xp(N, 0.0);
    for (int32_t j = 0; j < n; j++) {
      if (d.bkx[j] == FX) continue;
      const int32_t bk = d.bkx[j];
      const double w = bk == LO ? d.blx[j] : bk == UP ? d.bux[j] : bk == RA ? (ismirrored(bk, d.blx[j], d.bux[j]) ? d.bux[j] : d.blx[j]) : 0.0;
      xp[od->colmap[j]] = ismirrored(bk, d.blx[j], d.bux[j]) ? w - lp.x[j] : lp.x[j] - w;
    }
    int32_t t = ns;
    for (int32_t i = 0; i < m; i++) {
      const int32_t bk = d.bkc[i];
      if (bk == FR || bk == FX) continue;
      const bool fromlower = bk == LO || (bk == RA && !(std::fabs(d.buc[i]) < std::fabs(d.blc[i])));
      xp[t++] = fromlower ? lp.xc[i] - d.blc[i] : d.buc[i] - lp.xc[i];
    }
    ASSERT_EQ(t, N);
    std::vector<double> ax(M, 0.0);
    for (int32_t c = 0; c < N; c++)
      for (int64_t p = od->a->beg[c]; p < od->a->end[c]; p++) ax[od->a->sub[p]] += od->a->val[p] * xp[c];
    for (int32_t r = 0; r < M; r++) EXPECT_NEAR(ax[r], od->b[r], 1e-10 * (1 + std::fabs(od->b[r])));
    double obj = d.cfix, iobj = od->cfix;
    for (int32_t j = 0; j < n; j++) obj += d.c[j] * lp.x[j];
    for (int32_t i = 0; i < m; i++) obj += d.cc[i] * lp.xc[i];
    for (int32_t c = 0; c < N; c++) iobj += od->c[c] * xp[c];
    EXPECT_NEAR(iobj, obj, 1e-10 * (1 + std::fabs(obj)));
    // Bounds in internal form.
    for (int32_t q = 0; q < od->numblo; q++) EXPECT_GE(xp[od->colorder[q]], -1e-12);
    for (int32_t k = 0; k < od->numbup; k++) EXPECT_LE(xp[od->colorder[od->numblo - od->numbup + k]], od->bu[k] + 1e-12);

    // Backward: duals that satisfy c' - A''y' = s + yu (yu on the upper-bounded columns).
    std::mt19937 rng(seed + 1000);
    std::uniform_real_distribution<double> g(-2.0, 2.0);
    std::vector<int32_t> upos(N, -1);
    for (int32_t k = 0; k < od->numbup; k++) upos[od->colorder[od->numblo - od->numbup + k]] = k;
    for (int32_t r = 0; r < M; r++) od->y[r] = g(rng);
    for (int32_t c = 0; c < N; c++) {
      double s = od->c[c];
      for (int64_t p = od->a->beg[c]; p < od->a->end[c]; p++) s -= od->a->val[p] * od->y[od->a->sub[p]];
      if (upos[c] >= 0) {
        od->yu[upos[c]] = -std::fabs(g(rng));
        s -= od->yu[upos[c]];
      }
      od->s[c] = s;
      od->x[c] = xp[c];
      od->skcol[c] = OPTDAT_SK_SB;
    }
    for (int32_t k = 0; k < od->numbup; k++) od->skub[k] = OPTDAT_SK_SB;
    b.itr.v.prosta = LRX_PRO_STA_PRIM_AND_DUAL_FEAS;
    ASSERT_EQ(optdat_mapback(b.task, od, &b.itr.v, nullptr, 0, nullptr), 0);
    const std::vector<double> A = d.dense();
    // A free column has no bound multipliers: its internal equation c' - A''y' = 0 is not one these
    // random duals satisfy, so its reduced cost is not compared.
    for (int32_t j = 0; j < n; j++) {
      EXPECT_NEAR(b.itr.xx[j], lp.x[j], 1e-10 * (1 + std::fabs(lp.x[j])));
      if (d.bkx[j] == FR) continue;
      double dj = d.c[j];
      for (int32_t i = 0; i < m; i++) dj -= A[(size_t)j * m + i] * b.itr.y[i];
      EXPECT_NEAR(dj, b.itr.slx[j] - b.itr.sux[j], 1e-10 * (1 + std::fabs(dj))) << "variable " << j;
    }
    for (int32_t i = 0; i < m; i++) {
      EXPECT_NEAR(b.itr.y[i] + d.cc[i], b.itr.slc[i] - b.itr.suc[i], 1e-10 * (1 + std::fabs(b.itr.y[i]))) << "row " << i;
      EXPECT_NEAR(b.itr.xc[i], lp.xc[i], 1e-10 * (1 + std::fabs(lp.xc[i])));
    }
    // A and its row copy are as given.
    EXPECT_EQ(lyraxtest::dense_cols(b.task->a, m, n), A);
    EXPECT_EQ(lyraxtest::dense_rows(b.task->at, m, n), A);
    EXPECT_EQ(b.task->a->nvec, n);
    EXPECT_EQ(od->acompress, nullptr);
  }
}

// The dual form against the problem's dual function. For any row duals y (the fixed ones at their
// value), ranged-row multipliers with y = slc - suc - cc, and column multipliers with
// slx - sux = c - A'y, the dual value
//   D = cfix + sum over rows of (blc slc - buc suc) + sum over columns of (blx slx - bux sux)
// (a one-sided item using its one bound, a column at rest or a singleton using the bound it rests
// at) is linear, and the internal point built from it by the form's substitutions must satisfy
// the dual rows of every column with multipliers and give c'x + cfix = -D. Mapped back, the
// internal point gives y again, and internal duals y_d = w_j - x_j give the column values x_j.
TEST(Optdat, DualFormIdentities) {
  int32_t built = 0;
  for (uint32_t seed = 1; seed <= 60; seed++) {
    SCOPED_TRACE(seed);
    RandomLp lp(seed);
    const LpData &d = lp.d;
    const int32_t m = d.m, n = d.n, none = m + n;
    Built b(d, LRX_SOLVE_DUAL);
    ASSERT_EQ(b.status, 0);
    if (b.itr.v.prosta != 0) continue;  // the reductions proved the dual infeasible
    ASSERT_EQ(b.od->dual, 1);
    built++;
    optdat *od = b.od;
    const std::vector<double> A = d.dense();
    std::mt19937 rng(seed + 500);
    std::uniform_real_distribution<double> g(-2.0, 2.0), u(0.0, 1.0);
    const int32_t ny = od->numy, M = od->numcon, N = od->numvar;
    std::vector<double> y(m), slc(m, 0.0), suc(m, 0.0), x(N, 0.0);
    int32_t copy = ny;
    std::vector<int32_t> copyof(m, -1);
    for (int32_t i = 0; i < m; i++) {
      if (od->rowmap[i] >= ny) {
        y[i] = od->ylo[i];
        continue;
      }
      if (d.bkc[i] == RA) {
        slc[i] = u(rng);
        suc[i] = u(rng);
        y[i] = slc[i] - suc[i] - d.cc[i];
        copyof[i] = copy++;
      } else {
        y[i] = g(rng);
      }
    }
    // Internal values of the y columns and their copies.
    for (int32_t i = 0; i < m; i++) {
      const int32_t k = od->rowmap[i];
      if (k >= ny) continue;
      if (d.bkc[i] == RA) {
        x[k] = slc[i];
        x[copyof[i]] = suc[i];
        continue;
      }
      const bool lo = od->ylosrc[i] != none, up = od->yupsrc[i] != none;
      if (lo && up)
        x[k] = std::fabs(od->yup[i]) < std::fabs(od->ylo[i]) ? od->yup[i] - y[i] : y[i] - od->ylo[i];
      else if (lo)
        x[k] = y[i] - od->ylo[i];
      else if (up)
        x[k] = od->yup[i] - y[i];
      else
        x[k] = y[i];
      if (d.bkc[i] != RA) {
        const double v = y[i] + d.cc[i];
        slc[i] = v;  // one-sided rows use their one bound below
        suc[i] = -v;
      }
    }
    // Column multipliers and the dual value.
    double D = d.cfix;
    for (int32_t i = 0; i < m; i++) {
      switch (d.bkc[i]) {
        case LO:
        case FX: D += d.blc[i] * (y[i] + d.cc[i]); break;
        case UP: D += d.buc[i] * (y[i] + d.cc[i]); break;
        case RA: D += d.blc[i] * slc[i] - d.buc[i] * suc[i]; break;
        default: break;
      }
    }
    int32_t mult = copy;
    for (int32_t j = 0; j < n; j++) {
      double dj = d.c[j];
      for (int32_t i = 0; i < m; i++) dj -= A[(size_t)j * m + i] * y[i];
      const int32_t bk = d.bkx[j];
      if (od->colmap[j] < M) {
        double sl = 0.0, su = 0.0;
        if (bk == LO) sl = dj;
        if (bk == UP) su = -dj;
        if (bk == RA) {
          su = u(rng);
          sl = dj + su;
        }
        if (bk == LO || bk == RA) x[mult++] = sl;
        if (bk == UP || bk == RA) x[mult++] = su;
        D += (bk == LO || bk == RA ? d.blx[j] * sl : 0.0) - (bk == UP || bk == RA ? d.bux[j] * su : 0.0);
        continue;
      }
      // A column at rest, or a singleton bounding its row's dual, contributes its value times dj.
      const int32_t sk = b.itr.skx[j];
      double w = 0.0;
      if (sk == OPTDAT_SK_LO || sk == OPTDAT_SK_FX || (sk == OPTDAT_SK_UN && bk == LO)) w = d.blx[j];
      if (sk == OPTDAT_SK_UP || (sk == OPTDAT_SK_UN && bk == UP)) w = d.bux[j];
      D += w * dj;
    }
    ASSERT_EQ(mult, N);
    double obj = od->cfix;
    for (int32_t c = 0; c < N; c++) obj += od->c[c] * x[c];
    EXPECT_NEAR(obj, -D, 1e-9 * (1 + std::fabs(D)));
    std::vector<double> ax(M, 0.0);
    for (int32_t c = 0; c < N; c++)
      for (int64_t p = od->a->beg[c]; p < od->a->end[c]; p++) ax[od->a->sub[p]] += od->a->val[p] * x[c];
    for (int32_t j = 0; j < n; j++) {
      const int32_t r = od->colmap[j];
      if (r < M && d.bkx[j] != FR) EXPECT_NEAR(ax[r], od->b[r], 1e-9 * (1 + std::fabs(od->b[r]))) << "column " << j;
    }

    // Mapping back: y from the internal point, x_j from the internal duals of the dual rows.
    for (int32_t c = 0; c < N; c++) {
      od->x[c] = x[c];
      od->skcol[c] = OPTDAT_SK_SB;
    }
    for (int32_t k = 0; k < od->numbup; k++) od->skub[k] = OPTDAT_SK_SB;
    for (int32_t j = 0; j < n; j++) {
      const int32_t r = od->colmap[j];
      if (r >= M) continue;
      const int32_t bk = d.bkx[j];
      const double w = bk == LO ? d.blx[j] : bk == UP ? d.bux[j] : bk == RA ? (std::fabs(d.bux[j]) < std::fabs(d.blx[j]) ? d.bux[j] : d.blx[j]) : 0.0;
      od->y[r] = w - lp.x[j];
    }
    b.itr.v.prosta = LRX_PRO_STA_PRIM_AND_DUAL_FEAS;
    ASSERT_EQ(optdat_mapback(b.task, od, &b.itr.v, nullptr, 0, nullptr), 0);
    for (int32_t i = 0; i < m; i++) EXPECT_NEAR(b.itr.y[i], y[i], 1e-10 * (1 + std::fabs(y[i]))) << "row " << i;
    for (int32_t j = 0; j < n; j++)
      if (od->colmap[j] < M) EXPECT_NEAR(b.itr.xx[j], lp.x[j], 1e-10 * (1 + std::fabs(lp.x[j]))) << "column " << j;
  }
  EXPECT_GT(built, 20);
}

// m LO rows and k columns with an entry in every row (each becomes a dual row).
LpData denseblock(int32_t m, int32_t k) {
  LpData d(m, k);
  for (int32_t i = 0; i < m; i++) d.row(i, LO, 1.0, 0.0);
  for (int32_t j = 0; j < k; j++) {
    d.var(j, LO, 0.0, 0.0, 1.0 + j);
    for (int32_t i = 0; i < m; i++) d.entry(i, j, 1.0 + ((i + j) % 3));
  }
  return d;
}

TEST(Optdat, ChoiceOfTheForm) {
  {
    Built b(denseblock(10, 3), LRX_SOLVE_FREE);
    ASSERT_EQ(b.status, 0);
    EXPECT_EQ(b.od->dual, 1);
    EXPECT_EQ(b.od->numcon, 3);
  }
  {
    Built b(denseblock(10, 30), LRX_SOLVE_FREE);
    ASSERT_EQ(b.status, 0);
    EXPECT_EQ(b.od->dual, 0);
    EXPECT_EQ(b.od->numcon, 10);
  }
  {
    const LpData d = denseblock(10, 4);
    LpEnv env;
    opttask *t = lyraxtest::make_task(env, d);
    const int32_t fill = optdat_estimatefill(t);
    opttask_destroy(&t);
    Built b(d, LRX_SOLVE_FREE);
    ASSERT_EQ(b.status, 0);
    EXPECT_EQ(b.od->dual, fill);
    Built forced(denseblock(10, 30), LRX_SOLVE_DUAL);
    EXPECT_EQ(forced.od->dual, 1);
  }
  // The fill estimate's last stage.
  EXPECT_EQ(optdat_fillchoice(100, 100, 0, 3), 0);
  EXPECT_EQ(optdat_fillchoice(100, 100, 0, 4), 1);
  EXPECT_EQ(optdat_fillchoice(100, 130, 0, 0), 1);
  EXPECT_EQ(optdat_fillchoice(130, 100, 0, 0), 0);
  EXPECT_EQ(optdat_fillchoice(0, 0, 0, 0), 0);
  EXPECT_EQ(optdat_fillchoice(0, 0, 0, 4), 1);
  // Full columns over 40 rows are all set aside, and then the rows are empty: R = C = 0, so three
  // columns set aside give the primal and four the dual.
  for (int32_t k : {3, 4}) {
    LpData d(40, k);
    for (int32_t i = 0; i < 40; i++) d.row(i, LO, 0, 0);
    for (int32_t j = 0; j < k; j++)
      for (int32_t i = 0; i < 40; i++) d.entry(i, j, 1.0);
    LpEnv env;
    opttask *t = lyraxtest::make_task(env, d);
    EXPECT_EQ(optdat_estimatefill(t), k == 4 ? 1 : 0);
    opttask_destroy(&t);
  }
  // A forced primal form returns before any allocation and leaves the views alone.
  {
    FailAlloc fa;
    LpEnv env(&fa);
    opttask *t = lyraxtest::make_task(env, denseblock(4, 2));
    View itr(4, 2);
    optdat od{};
    od.sys = env.sys;
    optslvpar p = params(LRX_SOLVE_PRIMAL);
    const int64_t before = fa.count;
    EXPECT_EQ(optdat_dualize(&p, t, &itr.v, nullptr, &od), 0);
    EXPECT_EQ(fa.count, before);
    EXPECT_EQ(itr.skc, std::vector<int32_t>(4, -1));
    opttask_destroy(&t);
  }
}

// One LO row i0 (cc given) shared by a dense column, plus the singleton under test in column 1.
LpData singletonlp(int32_t bk, double a, double c, double cc) {
  LpData d(2, 2);
  d.row(0, LO, 1.0, 0.0, cc);
  d.row(1, LO, 1.0, 0.0);
  d.var(0, LO, 0.0, 0.0, 1.0);
  d.entry(0, 0, 1.0);
  d.entry(1, 0, 1.0);
  d.var(1, bk, 0.0, 5.0, c);
  d.entry(0, 1, a);
  return d;
}

TEST(Optdat, ReductionsOfTheDual) {
  struct Case {
    double c;
    bool infeasible;
  };
  // An empty free column.
  for (Case k : {Case{0.0, false}, Case{1e-9, false}, Case{-1.0, true}}) {
    LpData d(1, 2);
    d.row(0, LO, 1.0, 0.0);
    d.var(0, LO, 0.0, 0.0, 1.0);
    d.entry(0, 0, 1.0);
    d.var(1, FR, 0.0, 0.0, k.c);
    Built b(d, LRX_SOLVE_DUAL);
    ASSERT_EQ(b.status, 0);
    if (!k.infeasible) {
      EXPECT_EQ(b.itr.skx[1], OPTDAT_SK_SB);
      EXPECT_EQ(b.od->dual, 1);
      continue;
    }
    EXPECT_EQ(b.itr.v.prosta, LRX_PRO_STA_DUAL_INFEAS);
    EXPECT_EQ(b.itr.v.solsta, LRX_SOL_STA_DUAL_INFEAS_CER);
    EXPECT_EQ(b.bas.v.solsta, LRX_SOL_STA_DUAL_INFEAS_CER);
    EXPECT_EQ(b.itr.xx, (std::vector<double>{0.0, 1.0}));
    EXPECT_EQ(b.itr.skx, (std::vector<int32_t>{OPTDAT_SK_LO, OPTDAT_SK_SB}));
    EXPECT_EQ(b.itr.skc[0], OPTDAT_SK_LO);
    EXPECT_EQ(b.bas.skc[0], OPTDAT_SK_BS);
    EXPECT_EQ(b.od->dual, 0);
    EXPECT_EQ(b.od->numcon, 0);  // no form at all
  }
  // A LO singleton a = 2, c = 4 in a LO row with y >= 0: y in [0, 2], upper source m + j.
  {
    Built b(singletonlp(LO, 2.0, 4.0, 0.0), LRX_SOLVE_DUAL);
    ASSERT_EQ(b.status, 0);
    ASSERT_EQ(b.od->dual, 1);
    EXPECT_EQ(b.od->ylo[0], 0.0);
    EXPECT_EQ(b.od->yup[0], 2.0);
    EXPECT_EQ(b.od->yupsrc[0], 2 + 1);
    EXPECT_EQ(b.od->ylosrc[0], 0);
    EXPECT_EQ(b.itr.skx[1], OPTDAT_SK_UN);
    EXPECT_EQ(b.od->numbup, 1);
    EXPECT_EQ(b.od->numcon, 1);  // only column 0 is a dual row
  }
  // With y >= 3 the largest reduced cost 4 - 2*3 is negative: ray (1, +1) keeping row 0 at its
  // activity through its own bound.
  {
    Built b(singletonlp(LO, 2.0, 4.0, -3.0), LRX_SOLVE_DUAL);
    ASSERT_EQ(b.status, 0);
    EXPECT_EQ(b.itr.v.prosta, LRX_PRO_STA_DUAL_INFEAS);
    EXPECT_EQ(b.itr.xx[1], 1.0);
    EXPECT_EQ(b.itr.xc[0], 2.0);
    EXPECT_EQ(b.itr.skc[0], OPTDAT_SK_SB);
    EXPECT_EQ(b.bas.xc[0], 2.0);
  }
  // a = 0.5, c = 1, y >= 2 + 1.5e-8: the upper side finds the conflict.
  {
    Built b(singletonlp(LO, 0.5, 1.0, -(2.0 + 1.5e-8)), LRX_SOLVE_DUAL);
    EXPECT_EQ(b.itr.v.prosta, LRX_PRO_STA_DUAL_INFEAS);
    EXPECT_EQ(b.itr.xx[1], 1.0);
  }
  // An UP singleton a = -2, c = -4: upper bound 2; with y >= 3 the ray (1, -1).
  {
    Built b(singletonlp(UP, -2.0, -4.0, 0.0), LRX_SOLVE_DUAL);
    EXPECT_EQ(b.od->yup[0], 2.0);
    Built c(singletonlp(UP, -2.0, -4.0, -3.0), LRX_SOLVE_DUAL);
    EXPECT_EQ(c.itr.v.prosta, LRX_PRO_STA_DUAL_INFEAS);
    EXPECT_EQ(c.itr.xx[1], -1.0);
  }
  // A tighter second singleton releases the first, which rests at its bound.
  {
    LpData d = singletonlp(LO, 2.0, 4.0, 0.0);
    d.bkx.push_back(LO);
    d.blx.push_back(0.0);
    d.bux.push_back(0.0);
    d.c.push_back(1.0);
    d.cols.push_back({{0, 1.0}});
    d.n = 3;
    Built b(d, LRX_SOLVE_DUAL);
    ASSERT_EQ(b.od->dual, 1);
    EXPECT_EQ(b.od->yup[0], 1.0);
    EXPECT_EQ(b.od->yupsrc[0], 2 + 2);
    EXPECT_EQ(b.itr.skx[1], OPTDAT_SK_LO);
    EXPECT_EQ(b.bas.skx[1], OPTDAT_SK_LO);
  }
  // A second singleton whose bound is within the tolerance of the first but not dominated gives no
  // bound: it rests at its own bound instead of being left without a place.
  {
    LpData d = singletonlp(LO, 2.0, 4.0, 0.0);
    d.bkx.push_back(LO);
    d.blx.push_back(0.5);
    d.bux.push_back(0.0);
    d.c.push_back(4.0 - 2.0 * 0.6e-8);
    d.cols.push_back({{0, 2.0}});
    d.n = 3;
    Built b(d, LRX_SOLVE_DUAL);
    ASSERT_EQ(b.od->dual, 1);
    EXPECT_EQ(b.od->yupsrc[0], 2 + 1);
    EXPECT_EQ(b.itr.skx[2], OPTDAT_SK_LO);
    EXPECT_EQ(b.itr.skx[1], OPTDAT_SK_UN);
  }
  // A free singleton fixes y_0 = c/a and its row leaves the dual; a zero entry fixes nothing.
  {
    Built b(singletonlp(FR, 2.0, 3.0, 0.0), LRX_SOLVE_DUAL);
    ASSERT_EQ(b.od->dual, 1);
    EXPECT_EQ(b.od->ylo[0], 1.5);
    EXPECT_EQ(b.od->yup[0], 1.5);
    EXPECT_EQ(b.od->numy, 1);
    EXPECT_EQ(b.itr.y[0], 1.5);
    EXPECT_EQ(b.itr.skc[0], OPTDAT_SK_LO);  // its own bound released
    Built z(singletonlp(FR, 0.0, 0.0, 0.0), LRX_SOLVE_DUAL);
    ASSERT_EQ(z.od->dual, 1);
    EXPECT_EQ(z.itr.skx[1], OPTDAT_SK_SB);
    EXPECT_EQ(z.od->ylo[0], 0.0);
    EXPECT_EQ(z.od->yup[0], DBL_MAX);
    EXPECT_EQ(z.od->yupsrc[0], 2 + 2);  // none
    Built zc(singletonlp(FR, 0.0, -1.0, 0.0), LRX_SOLVE_DUAL);
    EXPECT_EQ(zc.itr.v.prosta, LRX_PRO_STA_DUAL_INFEAS);
    EXPECT_EQ(zc.itr.xx[1], 1.0);
  }
  // A free singleton whose value lies above the row's own upper bound of y: the dual is
  // infeasible (min x subject to x <= 1 is unbounded), the ray lowers x and the row with it.
  {
    LpData d(1, 1);
    d.row(0, UP, 0.0, 1.0);
    d.var(0, FR, 0.0, 0.0, 1.0);
    d.entry(0, 0, 1.0);
    Built b(d, LRX_SOLVE_DUAL);
    EXPECT_EQ(b.itr.v.prosta, LRX_PRO_STA_DUAL_INFEAS);
    EXPECT_EQ(b.itr.xx[0], -1.0);
    EXPECT_EQ(b.itr.xc[0], -1.0);
  }
  // A column whose only entry lies in a ranged row is not eliminated.
  {
    LpData d = singletonlp(LO, 2.0, 4.0, 0.0);
    d.row(0, RA, -1.0, 1.0);
    Built b(d, LRX_SOLVE_DUAL);
    ASSERT_EQ(b.od->dual, 1);
    EXPECT_EQ(b.od->numcon, 2);
  }
}

TEST(Optdat, DualFormCases) {
  // y in [-5, 2]: a LO row with cc = 5 and a LO singleton giving 2. Ranged, bu 7, stored as 2 - y'.
  {
    Built b(singletonlp(LO, 1.0, 2.0, 5.0), LRX_SOLVE_DUAL);
    ASSERT_EQ(b.od->dual, 1);
    optdat *od = b.od;
    ASSERT_EQ(od->numbup, 1);
    EXPECT_EQ(od->bu[0], 7.0);
    const int32_t k = od->rowmap[0];
    EXPECT_EQ(od->colorder[od->numblo - od->numbup], k);
    EXPECT_EQ(colentry(od->a, k, od->colmap[0]), -1.0);  // negated
    EXPECT_EQ(od->at, nullptr);
  }
  // A ranged column [-10, 3] takes shift 3; its multipliers cost -13 and 0 before the sign change.
  {
    LpData d(2, 1);
    d.row(0, LO, 1.0, 0.0);
    d.row(1, LO, 1.0, 0.0);
    d.var(0, RA, -10.0, 3.0, 1.0);
    d.entry(0, 0, 1.0);
    d.entry(1, 0, 1.0);
    Built b(d, LRX_SOLVE_DUAL);
    ASSERT_EQ(b.od->dual, 1);
    optdat *od = b.od;
    EXPECT_EQ(od->numcon, 1);
    EXPECT_EQ(od->numvar, 4);
    EXPECT_EQ(od->c[2], 13.0);
    EXPECT_EQ(od->c[3], 0.0);
    EXPECT_EQ(colentry(od->a, 2, 0), 1.0);
    EXPECT_EQ(colentry(od->a, 3, 0), -1.0);
    EXPECT_EQ(od->b[0], 1.0);
  }
  // A fixed column with bounds 1 and 1 + 1e-7 rests at 1.
  {
    LpData d(1, 2);
    d.row(0, LO, 0.0, 0.0);
    d.var(0, LO, 0.0, 0.0, 1.0);
    d.entry(0, 0, 1.0);
    d.var(1, FX, 1.0, 1.0 + 1e-7, 3.0);
    d.entry(0, 1, 2.0);
    d.cfix = 0.5;
    Built b(d, LRX_SOLVE_DUAL);
    ASSERT_EQ(b.od->dual, 1);
    EXPECT_EQ(b.od->c[b.od->rowmap[0]], 2.0);
    EXPECT_EQ(b.od->cfix, -(0.5 + 3.0));
  }
  // Every column eliminated: 0 dual rows, still a buffer.
  {
    LpData d(1, 1);
    d.row(0, LO, 1.0, 0.0);
    d.var(0, LO, 0.0, 0.0, 2.0);
    d.entry(0, 0, 1.0);
    Built b(d, LRX_SOLVE_FREE);
    ASSERT_EQ(b.status, 0);
    ASSERT_EQ(b.od->dual, 1);
    EXPECT_EQ(b.od->numcon, 0);
    EXPECT_EQ(b.od->numvar, 1);
    EXPECT_NE(b.od->work, nullptr);
  }
  // A ranged row becomes two columns with opposite entries; the copy costs -(shift terms) - buc.
  {
    LpData d(1, 1);
    d.row(0, RA, -1.0, 4.0);
    d.var(0, LO, 2.0, 0.0, 1.0);
    d.entry(0, 0, 3.0);
    Built b(d, LRX_SOLVE_DUAL);
    ASSERT_EQ(b.od->dual, 1);
    optdat *od = b.od;
    ASSERT_EQ(od->numvar, 3);
    EXPECT_EQ(colentry(od->a, 0, 0), 3.0);
    EXPECT_EQ(colentry(od->a, 1, 0), -3.0);
    // Shift terms -v a = -6; y column: -6 + blc = -7; copy: 6 - buc = 2; negated for the minimum.
    EXPECT_EQ(od->c[0], 7.0);
    EXPECT_EQ(od->c[1], -2.0);
  }
}

// The dual form of one LO row and one LO column, as a small fixture for the mapping back.
struct TinyDual {
  LpData d;
  TinyDual() : d(2, 1) {
    d.row(0, LO, 1.0, 0.0);
    d.row(1, LO, 1.0, 0.0);
    d.var(0, RA, 0.0, 4.0, 1.0);
    d.entry(0, 0, 1.0);
    d.entry(1, 0, 1.0);
  }
};

TEST(Optdat, MappingBack) {
  // An UP variable comes back from an internal LO key as UP at bux - x'; a ranged variable gets
  // sux = -yu; the key pairs of the upper-bounded columns.
  LpData d(1, 3);
  d.row(0, FX, 1.0, 1.0);
  d.var(0, UP, 0.0, 4.0, 1.0);
  d.var(1, RA, 0.0, 5.0, 1.0);
  d.var(2, RA, 0.0, 5.0, 1.0);
  for (int32_t j = 0; j < 3; j++) d.entry(0, j, 1.0);
  struct Pair {
    int32_t col, ub;
    double s, su;
    int32_t want;
  };
  const Pair pairs[] = {{OPTDAT_SK_SB, OPTDAT_SK_SB, 0, 0, OPTDAT_SK_SB}, {OPTDAT_SK_SB, OPTDAT_SK_LO, 0, 0, OPTDAT_SK_UP},
                        {OPTDAT_SK_LO, OPTDAT_SK_SB, 0, 0, OPTDAT_SK_LO}, {OPTDAT_SK_LO, OPTDAT_SK_LO, 2, 1, OPTDAT_SK_LO},
                        {OPTDAT_SK_LO, OPTDAT_SK_LO, 1, 2, OPTDAT_SK_UP}, {OPTDAT_SK_UN, OPTDAT_SK_LO, 1, 2, OPTDAT_SK_UN}};
  for (const Pair &pr : pairs) {
    for (int32_t prosta : {LRX_PRO_STA_PRIM_AND_DUAL_FEAS, LRX_PRO_STA_DUAL_INFEAS}) {
      Built b(d, LRX_SOLVE_PRIMAL);
      ASSERT_EQ(b.status, 0);
      optdat *od = b.od;
      const double lam = prosta == LRX_PRO_STA_DUAL_INFEAS ? 0.0 : 1.0;
      const int32_t c0 = od->colmap[0], c1 = od->colmap[1];
      od->x[c0] = 1.5;
      od->skcol[c0] = OPTDAT_SK_LO;
      od->x[c1] = 2.0;
      od->s[c1] = pr.s;
      od->su[0] = pr.su;
      od->yu[0] = -0.75;
      od->skcol[c1] = pr.col;
      od->skub[0] = pr.ub;
      od->skcol[od->colmap[2]] = OPTDAT_SK_SB;
      od->skub[1] = OPTDAT_SK_SB;
      b.itr.v.prosta = prosta;
      ASSERT_EQ(optdat_mapback(b.task, od, &b.itr.v, nullptr, 0, nullptr), 0);
      EXPECT_EQ(b.itr.skx[0], OPTDAT_SK_UP);
      EXPECT_EQ(b.itr.xx[0], lam * 4.0 - 1.5);  // under a certificate no bound is added
      EXPECT_EQ(b.itr.xx[1], 2.0);
      EXPECT_EQ(b.itr.sux[1], 0.75);
      EXPECT_EQ(b.itr.skx[1], pr.want);
      EXPECT_EQ(b.itr.xc[0], lam * 1.0);
    }
  }
}

TEST(Optdat, MappingBackTheDualForm) {
  struct Status {
    int32_t prosta, solsta, wantpro, wantsol;
  };
  for (Status st : {Status{4, 5, 5, 6}, Status{5, 6, 4, 5}, Status{1, 2, 1, 3}, Status{1, 3, 1, 2}, Status{1, 1, 1, 1}}) {
    TinyDual t;
    Built b(t.d, LRX_SOLVE_DUAL);
    ASSERT_EQ(b.od->dual, 1);
    optdat *od = b.od;
    for (int32_t c = 0; c < od->numvar; c++) od->skcol[c] = OPTDAT_SK_SB;
    b.itr.v.prosta = st.prosta;
    b.itr.v.solsta = st.solsta;
    ASSERT_EQ(optdat_mapback(b.task, od, &b.itr.v, nullptr, 0, nullptr), 0);
    EXPECT_EQ(b.itr.v.prosta, st.wantpro);
    EXPECT_EQ(b.itr.v.solsta, st.wantsol);
  }
  // Basic view: a (BS, BS) pair of the ranged variable's multipliers gives 23.
  {
    TinyDual t;
    Built b(t.d, LRX_SOLVE_DUAL);
    optdat *od = b.od;
    ASSERT_EQ(od->dual, 1);
    ASSERT_EQ(od->numvar, 4);
    for (int32_t c = 0; c < od->numvar; c++) od->skcol[c] = OPTDAT_SK_SB;
    std::vector<int32_t> keys(od->numvar, OPTDAT_SK_BS);
    std::vector<double> bix(od->numvar, 0.0), biy(od->numcon, 0.0);
    od->bikeys = keys.data();
    od->bix = bix.data();
    od->biy = biy.data();
    EXPECT_EQ(optdat_mapback(b.task, od, &b.itr.v, &b.bas.v, 0, nullptr), 23);
    EXPECT_EQ(b.bas.skx[0], OPTDAT_SK_UN);
    keys[2] = OPTDAT_SK_LO;  // slx nonbasic, sux basic: the variable rests at its upper bound
    b.bas.v.prosta = b.bas.v.solsta = 1;
    EXPECT_EQ(optdat_mapback(b.task, od, &b.itr.v, &b.bas.v, 0, nullptr), 0);
    EXPECT_EQ(b.bas.skx[0], OPTDAT_SK_UP);
    EXPECT_EQ(b.bas.xx[0], 4.0);
    // A dual row named by basis identification puts its variable at its nearer bound.
    const int32_t named[] = {0};
    b.bas.v.prosta = b.bas.v.solsta = 1;
    EXPECT_EQ(optdat_mapback(b.task, od, &b.itr.v, &b.bas.v, 1, named), 0);
    EXPECT_EQ(b.bas.skx[0], OPTDAT_SK_LO);
    EXPECT_EQ(b.bas.xx[0], 0.0);
    od->bikeys = nullptr;
    od->bix = od->biy = nullptr;
  }
}

TEST(Optdat, RowsNamedByBasisIdentificationBecomeBasic) {
  LpData d(2, 2);
  d.row(0, LO, 1.0, 0.0);
  d.row(1, UP, 0.0, 3.0);
  d.var(0, LO, 0.0, 0.0, 1.0);
  d.var(1, LO, 0.0, 0.0, 1.0);
  d.entry(0, 0, 1.0);
  d.entry(1, 0, 1.0);
  d.entry(0, 1, 1.0);
  d.entry(1, 1, 2.0);
  Built b(d, LRX_SOLVE_PRIMAL);
  optdat *od = b.od;
  ASSERT_EQ(od->dual, 0);
  std::vector<int32_t> keys(od->numvar, OPTDAT_SK_LO);
  std::vector<double> bix(od->numvar, 0.0), biy(od->numcon, 0.5);
  keys[od->colmap[0]] = OPTDAT_SK_BS;
  bix[od->colmap[0]] = 1.0;
  od->bikeys = keys.data();
  od->bix = bix.data();
  od->biy = biy.data();
  const int32_t rows[] = {od->rowmap[1]};
  b.bas.v.prosta = b.bas.v.solsta = 1;
  ASSERT_EQ(optdat_mapback(b.task, od, nullptr, &b.bas.v, 1, rows), 0);
  EXPECT_EQ(b.bas.skc[1], OPTDAT_SK_BS);
  EXPECT_EQ(b.bas.skc[0], OPTDAT_SK_LO);
  EXPECT_EQ(b.bas.skx[0], OPTDAT_SK_BS);
  EXPECT_EQ(b.bas.xx[0], 1.0);
  EXPECT_EQ(b.bas.xc[0], 1.0);
  EXPECT_EQ(b.bas.xc[1], 3.0);
  EXPECT_EQ(b.bas.y, (std::vector<double>{0.5, 0.5}));
  // Duals by key: the basic row splits y by sign, the LO row takes it whole.
  EXPECT_EQ(b.bas.slc[1], 0.5);
  EXPECT_EQ(b.bas.slc[0], 0.5);
  EXPECT_EQ(b.bas.slx[1], 1.0 - 0.5 - 1.0);
  od->bikeys = nullptr;
  od->bix = od->biy = nullptr;
}

// Set-up and mapping back under every failing allocation, in both forms: status 1, no leak, and
// A given back whole. A forced dual form whose working arrays cannot be had builds the primal form.
TEST(Optdat, FailingAllocationsInSetupAndMapback) {
  RandomLp lp(7);
  TinyDual tiny;
  struct Form {
    const LpData *d;
    int32_t form;
  };
  for (Form f : {Form{&lp.d, LRX_SOLVE_PRIMAL}, Form{&lp.d, LRX_SOLVE_DUAL}, Form{&tiny.d, LRX_SOLVE_DUAL}, Form{&tiny.d, LRX_SOLVE_FREE}}) {
    const LpData &d = *f.d;
    const std::vector<double> A = d.dense();
    bool sawprimal = false;
    for (int64_t k = 1; k < 200; k++) {
      FailAlloc fa;
      int32_t status, mstatus, dual, prosta;
      bool hasform;
      {
        LpEnv env(&fa);
        opttask *t = lyraxtest::make_task(env, d);
        ASSERT_NE(t, nullptr);
        View itr(d.m, d.n), bas(d.m, d.n);
        optslvpar p = params(f.form);
        optdat *od = nullptr;
        fa.fail_at = fa.count + k;
        status = optdat_setup(&p, t, &itr.v, &bas.v, &od);
        dual = od ? od->dual : -1;
        hasform = od && (od->dual || od->work);
        prosta = itr.v.prosta;
        if (status == 0) {
          for (int32_t c = 0; od && c < od->numvar; c++) od->skcol[c] = OPTDAT_SK_SB;
          for (int32_t k = 0; od && k < od->numbup; k++) od->skub[k] = OPTDAT_SK_SB;
          mstatus = optdat_mapback(t, od, &itr.v, nullptr, 0, nullptr);
        } else
          mstatus = optdat_mapback(t, od, nullptr, nullptr, 0, nullptr);
        EXPECT_EQ(lyraxtest::dense_cols(t->a, d.m, d.n), A);
        EXPECT_EQ(lyraxtest::dense_rows(t->at, d.m, d.n), A);
        optdat_free(&od);
        opttask_destroy(&t);
        EXPECT_EQ(env.finish(), 0) << "k=" << k;
      }
      EXPECT_EQ(fa.live, 0) << "k=" << k;
      EXPECT_TRUE(status == 0 || status == 1);
      EXPECT_EQ(mstatus, 0);
      if (!fa.failed) {
        EXPECT_EQ(status, 0);
        break;
      }
      // A record without a problem never leaves the set-up with status 0.
      if (status == 0) {
        EXPECT_TRUE(hasform || prosta != 0);
        if (f.form == LRX_SOLVE_DUAL && dual == 0) sawprimal = true;
      }
    }
    if (f.form == LRX_SOLVE_DUAL) {
      EXPECT_TRUE(sawprimal);
    }
  }
}

}  // namespace
