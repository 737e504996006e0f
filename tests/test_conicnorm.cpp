// The normalization of whole conic problems (bounds, crossing-bounds
// certificate, row slacks, free variables, small semidefinite variables) and
// the layout of the normalized problem (cone order, member bound counts, row,
// column and semidefinite maps).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "cpub/bitvec.h"
#include "cpub/stkrec.h"
#include "cpub/sysenv.h"
#include "math/mathenv.h"
#include "optimize/conic.h"
#include "support/conicws.h"

using namespace lyraxtest;

namespace {

// The outputs of conic_layout, freed on destruction.
struct Layout {
  conic_reform *w;
  int32_t numcon = 0, numvar = 0, numbarvar = 0, numcone = 0, numloli = 0, numrali = 0, numextra = 0;
  int32_t *barvardim = nullptr, *rowmap = nullptr, *colmap = nullptr, *barvarmap = nullptr, *conemap = nullptr;
  int32_t *conetypecount = nullptr, *conebeg = nullptr, *conetypeplain = nullptr, *numlocok = nullptr;
  int32_t *numupcok = nullptr, *numracok = nullptr, *numfxcok = nullptr, *conememberbeg = nullptr;
  int32_t *conemember = nullptr, *varmember = nullptr, *extramember = nullptr;
  double *conealpha = nullptr, *memscale = nullptr, *memshift = nullptr;
  int32_t status;
  explicit Layout(conic_reform *ws) : w(ws) {
    status = conic_layout(w, &numcon, &numvar, &numbarvar, &barvardim, &numcone, &numloli, &numrali, &rowmap, &colmap,
                          &barvarmap, &conemap, &conetypecount, &conebeg, &conetypeplain, &numlocok, &numupcok,
                          &numracok, &numfxcok, &conememberbeg, &conemember, &conealpha, &varmember, &memscale,
                          &memshift, &numextra, &extramember);
  }
  ~Layout() {
    for (int32_t *p : {barvardim, rowmap, colmap, barvarmap, conemap, conetypecount, conebeg, conetypeplain, numlocok,
                       numupcok, numracok, numfxcok, conememberbeg, conemember, varmember, extramember})
      if (p) sysenv_free(w->sys, __FILE__, __LINE__, p);
    for (double *p : {conealpha, memscale, memshift})
      if (p) w->mathenv->freedbl(w->mathenv, __FILE__, __LINE__, &p);
  }
};

bool rowflag(const conic_reform *w, int32_t i, int32_t f) { return bitvec_test(w->conflags, 3 * (int64_t)i + f) != 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Bounds.

TEST(ConicNormalize, NearlyEqualRowBoundsAreFixed) {
  ConicDesc d;
  d.rows = {rg(1.0, 1.0 + 5e-9)};
  d.vars = {lo(0.0)};
  d.cols = {{{0, 1.0}}};
  ConicWs ws(d);
  ASSERT_EQ(ws.normalize(), 0);
  conic_reform *w = ws.w;
  EXPECT_EQ(w->prosta, 0);
  EXPECT_TRUE(rowflag(w, 0, 2));
  EXPECT_EQ(w->blc[0], 0.5 * 1.0 + 0.5 * (1.0 + 5e-9));
  EXPECT_EQ(w->buc[0], w->blc[0]);
  EXPECT_NEAR(w->blc[0], 1.0 + 2.5e-9, 1e-16);
  ASSERT_EQ(chg_count(w->chglog), 1);
  ChgReader r(w->chglog, 0);
  EXPECT_EQ(r.i32(), CHG_ROW_FIXED);
  EXPECT_EQ(r.i32(), 0);
  EXPECT_EQ(r.f64(), 1.0);
  EXPECT_EQ(r.f64(), 1.0 + 5e-9);
  EXPECT_EQ(w->numvar, 1);  // no slack
}

TEST(ConicNormalize, RowSlacksByBoundKind) {
  // Rows: ranged too wide to fix, lower only with a row cost, upper only, free.
  ConicDesc d;
  d.rows = {rg(1.0, 1.0 + 2e-8), lo(3.0), up(4.0), fr()};
  d.vars = {lo(0.0)};
  d.cols = {{{0, 1.0}, {1, 1.0}, {2, 1.0}, {3, 1.0}}};
  ConicWs ws(d);
  ws.rowaux = {0.0, 2.0, 0.0, 0.0};
  ws.cfix = 0.5;
  ASSERT_EQ(ws.normalize(), 0);
  conic_reform *w = ws.w;
  ASSERT_EQ(w->numvar, 4);
  // The change log: one record 0 with L = {1}, U = {2}, R = {0}.
  ASSERT_EQ(chg_count(w->chglog), 1);
  {
    ChgReader r(w->chglog, 0);
    EXPECT_EQ(r.i32(), CHG_ROW_BOUNDS_TO_SLACKS);
    EXPECT_EQ(r.i32(), 1);
    EXPECT_EQ(r.i32(), 1);
    EXPECT_EQ(r.i32(), 1);
    EXPECT_EQ(r.i32(), 1);
    EXPECT_EQ(r.i32(), 2);
    EXPECT_EQ(r.i32(), 1);
    EXPECT_EQ(r.i32(), 0);
  }
  // Slack 1 (row 1, L): coefficient -1, cost 2, lower 0; cfix + 2*3; row fixed at 3.
  EXPECT_EQ(w->c[1], 2.0);
  EXPECT_EQ(w->cfix, 0.5 + 6.0);
  EXPECT_TRUE(ws.flag(1, 0));
  EXPECT_FALSE(ws.flag(1, 1));
  EXPECT_EQ(w->blx[1], 0.0);
  EXPECT_EQ(w->blc[1], 3.0);
  EXPECT_EQ(w->buc[1], 3.0);
  EXPECT_TRUE(rowflag(w, 1, 0) && rowflag(w, 1, 1) && rowflag(w, 1, 2));
  EXPECT_EQ(w->rowaux[1], 0.0);
  // Slack 2 (row 2, U): +1; row fixed at 4.
  EXPECT_EQ(w->blc[2], 4.0);
  EXPECT_TRUE(rowflag(w, 2, 0) && rowflag(w, 2, 2));
  // Slack 3 (row 0, R): -1 with bounds [1, 1 + 2e-8]; row fixed at 0.
  EXPECT_EQ(w->blx[3], 1.0);
  EXPECT_EQ(w->bux[3], 1.0 + 2e-8);
  EXPECT_TRUE(ws.flag(3, 0) && ws.flag(3, 1));
  EXPECT_EQ(w->blc[0], 0.0);
  EXPECT_EQ(w->buc[0], 0.0);
  // The free row stays free.
  EXPECT_FALSE(rowflag(w, 3, 0) || rowflag(w, 3, 1) || rowflag(w, 3, 2));
  const std::vector<std::pair<int32_t, int32_t>> want = {{1, 1}, {2, 2}, {0, 3}};
  const std::vector<double> coef = {-1.0, 1.0, -1.0};
  ASSERT_EQ(w->numaij, 3);
  for (int32_t t = 0; t < 3; t++) {
    EXPECT_EQ(w->aijsubi[t], want[(size_t)t].first);
    EXPECT_EQ(w->aijsubj[t], want[(size_t)t].second);
    EXPECT_EQ(w->aijval[t], coef[(size_t)t]);
  }
}

TEST(ConicNormalize, CrossingBoundsGiveTheCertificate) {
  struct Case {
    bool row;
  };
  for (const Case cs : {Case{false}, Case{true}}) {
    ConicDesc d;
    // A row fixed by a record first, then the crossing pair.
    d.rows = {rg(1.0, 1.0), cs.row ? rg(2.0, 1.0) : fr()};
    d.vars = {lo(0.0), cs.row ? lo(0.0) : rg(2.0, 1.0), fr()};
    d.cols = {{{0, 1.0}}, {{1, 1.0}}};
    d.cones = {cone(CONE_QUADRATIC, {cvar(0), cvar(2)})};
    ConicWs ws(d);
    ASSERT_EQ(ws.normalize(), 0);
    conic_reform *w = ws.w;
    EXPECT_EQ(w->prosta, 4);
    EXPECT_EQ(w->solsta, 5);
    ASSERT_EQ(w->hassol, 1);
    EXPECT_EQ(chg_count(w->chglog), 1);  // only the fixing of row 0
    for (int32_t i = 0; i < 2; i++) {
      const bool hit = cs.row && i == 1;
      EXPECT_EQ(w->skc[i], hit ? 6 : 2);
      EXPECT_EQ(w->slc[i], hit ? 1.0 : 0.0);
      EXPECT_EQ(w->suc[i], hit ? 1.0 : 0.0);
    }
    for (int32_t j = 0; j < 3; j++) {
      const bool hit = !cs.row && j == 1;
      EXPECT_EQ(w->skx[j], hit ? 6 : 2);
      EXPECT_EQ(w->slx[j], hit ? 1.0 : 0.0);
      EXPECT_EQ(w->sux[j], hit ? 1.0 : 0.0);
    }
    EXPECT_EQ(w->skn[0], 7);
    EXPECT_EQ(w->numvar, 3);  // nothing further: no slacks, no free-variable cone
    EXPECT_EQ(w->numcone, 1);
  }
}

// ---------------------------------------------------------------------------
// Cones, free variables and semidefinite variables.

TEST(ConicNormalize, EmptyProblemAndEmptyZeroCone) {
  {
    ConicWs ws(ConicDesc{});
    ASSERT_EQ(ws.normalize(), 0);
    EXPECT_EQ(ws.w->prosta, 0);
    EXPECT_EQ(chg_count(ws.w->chglog), 0);
  }
  ConicDesc d;
  d.vars = {lo(0.0)};
  d.cones = {cone(CONE_ZERO, {})};
  ConicWs ws(d);
  ASSERT_EQ(ws.normalize(), 0);
  EXPECT_TRUE(ws.removed(0));
  bool found = false;
  for (int64_t r = 0; r < chg_count(ws.w->chglog); r++)
    if (chg_type(ws.w->chglog, r) == CHG_CONE_REMOVED) {
      ChgReader rd(ws.w->chglog, r);
      rd.i32();
      EXPECT_EQ(rd.i32(), 0);
      found = true;
    }
  EXPECT_TRUE(found);
}

TEST(ConicNormalize, FreeVariablesOutsideMembersGoIntoOneQuadraticCone) {
  // x1 is the only non-fixed variable of a member; x2 and x4 are in no member;
  // x3 appears only in a two-variable member with x1.
  ConicDesc d;
  d.vars = {lo(0.0), fr(), fr(), fr(), fr(), fx(2.0)};
  d.cones = {cone(CONE_QUADRATIC, {cvar(0), ConicMember{{{1, 1.0}, {5, 1.0}}, 0.0}, ConicMember{{{1, 1.0}, {3, 2.0}}, 0.0}})};
  ConicWs ws(d);
  ASSERT_EQ(ws.normalize(), 0);
  conic_reform *w = ws.w;
  ASSERT_EQ(w->numcone, 2);
  const conerec *k = conic_getcone(w, 1);
  EXPECT_EQ(k->type, CONE_QUADRATIC);
  ASSERT_EQ(k->size, 4);
  // Members: the new epigraph variable, then x2, x3, x4.
  std::vector<double> x((size_t)w->numvar, 0.0);
  for (int32_t j = 0; j < w->numvar; j++) x[(size_t)j] = 10.0 + j;
  const std::vector<double> m = ws.members(1, x);
  EXPECT_EQ(m, (std::vector<double>{10.0 + 6, 12.0, 13.0, 14.0}));
  EXPECT_EQ(chg_type(w->chglog, chg_count(w->chglog) - 1), CHG_FREE_VARIABLES_TO_QUADRATIC);
}

TEST(ConicNormalize, SmallSemidefiniteVariablesAreReplaced) {
  ConicDesc d;
  d.rows = {fx(1.0)};
  d.barvars = {ConicBarvar{1, {{0, 0, 1.0}}, {{0, {{0, 0, 1.0}}}}},
               ConicBarvar{2, {{0, 0, 1.0}}, {{0, {{1, 1, 1.0}}}}},
               ConicBarvar{3, {{2, 2, 1.0}}, {{0, {{0, 0, 1.0}}}}}};
  ConicWs ws(d);
  ASSERT_EQ(ws.normalize(), 0);
  EXPECT_TRUE(bitvec_test(ws.w->barvarflags, 0));
  EXPECT_TRUE(bitvec_test(ws.w->barvarflags, 1));
  EXPECT_FALSE(bitvec_test(ws.w->barvarflags, 2));
  Layout l(ws.w);
  ASSERT_EQ(l.status, 0);
  EXPECT_EQ(l.numbarvar, 1);
  EXPECT_EQ(l.barvarmap[0], 3);
  EXPECT_EQ(l.barvarmap[1], 3);
  EXPECT_EQ(l.barvarmap[2], 0);
  EXPECT_EQ(l.barvardim[0], 3);
}

// ---------------------------------------------------------------------------
// Layout.

TEST(ConicLayout, ConeOrderByTypePlainnessAndSize) {
  // Plain cones: every member a free variable of its own.
  ConicDesc d;
  d.vars.assign(11, fr());
  d.vars.push_back(lo(0.0));  // one linear column
  d.cones = {cone(CONE_QUADRATIC, {cvar(0), cvar(1), cvar(2), cvar(3), cvar(4)}),
             cone(CONE_QUADRATIC, {cvar(5), cvar(6), cvar(7)}),
             cone(CONE_ROTATED_QUADRATIC, {cvar(8), cvar(9), cvar(10)})};
  ConicWs ws(d);
  ASSERT_EQ(ws.build(), 0);
  Layout l(ws.w);
  ASSERT_EQ(l.status, 0);
  EXPECT_EQ(l.numcone, 3);
  EXPECT_EQ(l.conetypecount[1], 2);
  EXPECT_EQ(l.conetypecount[2], 1);
  EXPECT_EQ(l.conetypeplain[1], 2);
  EXPECT_EQ(l.conemap[0], 1);
  EXPECT_EQ(l.conemap[1], 0);
  EXPECT_EQ(l.conemap[2], 2);
  const int32_t s = l.numloli + l.numrali;
  EXPECT_EQ(s, 1);
  EXPECT_EQ(std::vector<int32_t>(l.conebeg, l.conebeg + 4), (std::vector<int32_t>{s, s + 3, s + 8, s + 11}));
  EXPECT_EQ(l.numvar, 12);
  EXPECT_EQ(l.colmap[11], 0);
  EXPECT_EQ(l.varmember[5], 0);
  EXPECT_EQ(l.varmember[0], 3);
  EXPECT_EQ(l.varmember[11], 11);  // the marker: no member
  EXPECT_EQ(l.numextra, 0);
}

TEST(ConicLayout, PlainBeforeNonPlainAndBoundCounts) {
  // A non-plain (t, x, y) with t >= 0, x >= 1, y >= 2, then a plain cone of size 10.
  ConicDesc d;
  d.vars = {lo(0.0), lo(1.0), lo(2.0)};
  for (int32_t j = 0; j < 10; j++) d.vars.push_back(fr());
  std::vector<ConicMember> big;
  for (int32_t j = 3; j < 13; j++) big.push_back(cvar(j));
  d.cones = {cone(CONE_QUADRATIC, {cvar(0), cvar(1), cvar(2)}), cone(CONE_QUADRATIC, big)};
  ConicWs ws(d);
  ASSERT_EQ(ws.build(), 0);
  Layout l(ws.w);
  ASSERT_EQ(l.status, 0);
  EXPECT_EQ(l.conemap[1], 0);
  EXPECT_EQ(l.conemap[0], 1);
  EXPECT_EQ(l.conetypeplain[1], 1);
  EXPECT_EQ(l.numlocok[2], 1);
  EXPECT_EQ(l.numlocok[3], 2);
  EXPECT_EQ(l.numlocok[0] + l.numlocok[1], 0);
  EXPECT_EQ(l.conebeg[1], 10);
  EXPECT_EQ(l.varmember[1], 11);
}

TEST(ConicLayout, PowerConeMembersAndCompositeRow) {
  // (x, y, 2z + w) with x >= 0 and y ranged; rows: fixed, free, fixed.
  ConicDesc d;
  d.rows = {fx(1.0), fr(), fx(2.0)};
  d.vars = {lo(0.0), rg(1.0, 2.0), fr(), fr()};
  d.cols = {{{0, 1.0}}, {{1, 1.0}}, {{2, 1.0}}};
  d.cones = {cone(CONE_PRIMAL_POWER, {cvar(0), cvar(1), ConicMember{{{2, 2.0}, {3, 1.0}}, 0.0}}, {0.3, 0.7})};
  ConicWs ws(d);
  ASSERT_EQ(ws.build(), 0);
  // z and w appear only in the composite member: give them bounds as the
  // normalization would have done by moving free variables into a cone.
  conic_setflag(ws.w->varflags, 3 * 2, 1);
  conic_setflag(ws.w->varflags, 3 * 3, 1);
  ws.w->blx[2] = ws.w->blx[3] = 0.0;
  Layout l(ws.w);
  ASSERT_EQ(l.status, 0);
  EXPECT_EQ(l.numextra, 1);
  EXPECT_EQ(l.numcon, 3);  // two fixed rows and one extra row
  EXPECT_EQ(l.rowmap[0], 0);
  EXPECT_EQ(l.rowmap[1], 3);
  EXPECT_EQ(l.rowmap[2], 1);
  EXPECT_EQ(l.numloli, 2);
  const int32_t s = 2;
  EXPECT_EQ(l.conebeg[0], s);
  EXPECT_EQ(l.numracok[0], 1);
  EXPECT_EQ(l.numlocok[0], 1);
  EXPECT_EQ(l.conemember[l.conememberbeg[0]], s + 1);
  EXPECT_EQ(l.conemember[l.conememberbeg[0] + 1], s + 0);
  EXPECT_EQ(l.extramember[2], 0);
  EXPECT_EQ(l.extramember[0], 3);
  EXPECT_EQ(l.conealpha[0], 0.3);
  EXPECT_EQ(l.colmap[2], 0);
  EXPECT_EQ(l.colmap[3], 1);
  EXPECT_EQ(l.colmap[0], 4);  // members have no linear column
  EXPECT_EQ(l.memscale[1], 1.0);
  EXPECT_EQ(l.numvar, 5);
}

TEST(ConicLayout, NoConesAndScaledMembers) {
  {
    ConicDesc d;
    d.rows = {fx(0.0), fr()};
    d.vars = {lo(0.0), up(1.0), rg(0.0, 1.0), fx(3.0)};
    ConicWs ws(d);
    ASSERT_EQ(ws.build(), 0);
    Layout l(ws.w);
    ASSERT_EQ(l.status, 0);
    EXPECT_EQ(l.numcone, 0);
    EXPECT_EQ(l.numloli, 2);
    EXPECT_EQ(l.numrali, 1);
    EXPECT_EQ(l.numvar, 3);
    EXPECT_EQ(std::vector<int32_t>(l.colmap, l.colmap + 4), (std::vector<int32_t>{0, 1, 2, 4}));
    EXPECT_EQ(l.rowmap[1], 1);
    EXPECT_EQ(l.numcon, 1);
  }
  // A member -2 x + 3 with x <= 1 is a lower-bounded single member (scale < 0
  // turns the bound around); x fixed at 2 inside a member makes it constant.
  ConicDesc d;
  d.vars = {lo(0.0), up(1.0), fx(2.0)};
  d.cones = {cone(CONE_QUADRATIC, {cvar(0), cvar(1, -2.0, 3.0), cvar(2, 1.0, 0.5)})};
  ConicWs ws(d);
  ASSERT_EQ(ws.build(), 0);
  Layout l(ws.w);
  ASSERT_EQ(l.status, 0);
  EXPECT_EQ(l.memscale[1], -2.0);
  EXPECT_EQ(l.memshift[1], 3.0);
  EXPECT_EQ(l.numlocok[0], 1);
  EXPECT_EQ(l.numlocok[1], 1);
  EXPECT_EQ(l.numfxcok[1], 1);
  EXPECT_EQ(l.varmember[2], 3);
  EXPECT_EQ(l.conetypeplain[1], 0);
}

// A failing allocation anywhere gives status 1 and nothing leaks, for the
// normalization (op 0) and for the layout after it (op 1).
TEST(ConicNormalizeOutOfMemory, NormalizeAndLayoutFailCleanly) {
  const ConicDesc d = conic_everykind();
  for (int32_t op = 0; op < 2; op++) {
    int32_t failures = 0;
    for (int64_t n = 1;; n++) {
      ConicWs ws(d, true);
      int32_t st;
      if (op == 0) {
        ws.fa.fail_at = ws.fa.count + n;
        st = ws.normalize();
      } else {
        ASSERT_EQ(ws.normalize(), 0);
        ASSERT_EQ(ws.w->prosta, 0);
        ws.fa.fail_at = ws.fa.count + n;
        Layout l(ws.w);
        st = l.status;
        ws.fa.fail_at = 0;
      }
      const bool failed = ws.fa.failed;
      ws.fa.fail_at = 0;
      EXPECT_EQ(ws.teardown(), 0) << op << " " << n;
      if (!failed) {
        EXPECT_EQ(st, 0);
        break;
      }
      failures++;
      EXPECT_EQ(st, 1) << op << " " << n;
      ASSERT_LT(n, 400);
    }
    EXPECT_GT(failures, 3) << op;
  }
}
