// The conic separator: the cut of one cone from the polar part of the point's
// projection, checked against hand-computed rows, and the separator's run over
// a job with the reference counts of every holder.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cmio/babjob.h"
#include "cmio/cut.h"
#include "cmio/lrxiconnum.h"
#include "cmio/probcone.h"
#include "cmio/vb.h"
#include "lyrax/lyraxsys.h"
#include "cmio/separator.h"
#include "cmio/separator_cone.h"
#include "cmio/sol.h"
#include "support/miosearch.h"

namespace {

using lyraxtest::MioSearch;

// A problem whose variables hold the given relaxation values, with the job's
// copy made, so that cones can be separated at that point.
struct ConeJob : MioSearch {
  babjob *job = nullptr;
  separator *sep = nullptr;
  ~ConeJob() { separator_free(m, &sep); }
  void start(const std::vector<double> &point) {
    for (double v : point) addvar(-10, 10);
  }
  void ready(const std::vector<double> &point, bool pool) {
    ASSERT_EQ(setup(), 0);
    o->mathenv = lyraxsys_getmathenv(t.task);
    job = o->jobs[0];
    for (size_t j = 0; j < point.size(); j++) job->prob->vars[j]->relaxval = point[j];
    ASSERT_EQ(separator_create(o, m, "cone", nullptr, nullptr, separator_cone_exec, separator_selectall, &sep), 0);
    if (pool) sep->target = job->cutpool;
  }
  // The cut row of the job's cone k at its relaxation point (NULL when none).
  lrxicon *cutfor(int32_t k, int32_t *st) {
    sol *x = nullptr;
    EXPECT_EQ(sol_create(m, job->prob, &x, SOL_FROM_RELAX), 0);
    lrxicon *row = nullptr;
    *st = sepcone_cutforcone(job->prob->cones[k], o, m, s, job->prob, x, &row);
    sol_free(m, &x);
    return row;
  }
};

TEST(CmioCone, CutForOneConeAgainstHandComputedRows) {
  struct Case {
    const char *what;
    int32_t type;
    double param;
    std::vector<double> point;
    std::vector<double> direction;  // the expected row up to a positive factor; empty: no row
  } cases[] = {
      // The projection of (0, 3, 4) is (5, 3, 4) / 2: the polar part is (-5, 3, 4) / 2.
      {"quad outside", CONE_TYPE_QUAD, 0, {0, 3, 4}, {-5, 3, 4}},
      {"quad inside", CONE_TYPE_QUAD, 0, {5, 3, 4}, {}},
      {"quad at zero", CONE_TYPE_QUAD, 0, {0, 0, 0}, {}},
      // (0, 0, 2) for 2 x1 x2 >= x3^2 rotates to the quadratic point (0, 0, 2): polar (-1, 0, 1) there,
      // rotated back (-1, -1, sqrt 2) / sqrt 2.
      {"rquad outside", CONE_TYPE_RQUAD, 0, {0, 0, 2}, {-1, -1, std::sqrt(2.0)}},
      {"rquad inside", CONE_TYPE_RQUAD, 0, {1, 2, 2}, {}},
      // A polar entry of the unused member is exactly zero: it gets no entry in the row.
      {"quad zero member", CONE_TYPE_QUAD, 0, {0, 3, 0, 4}, {-5, 3, 0, 4}},
      // exp(x3/x2) x2 <= x1 fails at (0.5, 1, 1); the row must cut the point off.
      {"exp outside", CONE_TYPE_PRIMAL_EXP, 0, {0.5, 1, 1}, {0}},
      {"exp inside", CONE_TYPE_PRIMAL_EXP, 0, {3, 1, 1}, {}},
      {"pow outside", CONE_TYPE_PRIMAL_POW, 0.5, {1, 1, 2}, {0}},
      {"pow inside", CONE_TYPE_PRIMAL_POW, 0.5, {4, 1, 1.5}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ConeJob f;
    f.start(c.point);
    std::vector<int32_t> members;
    for (size_t j = 0; j < c.point.size(); j++) members.push_back((int32_t)j);
    f.addcone(c.type, members, c.param);
    f.ready(c.point, false);
    int32_t st = -1;
    lrxicon *row = f.cutfor(0, &st);
    ASSERT_EQ(st, 0);
    if (c.direction.empty()) {
      EXPECT_EQ(row, nullptr);
      continue;
    }
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->ub, 0.0);
    EXPECT_LE(row->lb, -1e30);
    EXPECT_GT(lrxicon_activityatpos(row, c.point.data()), 1e-3);
    if (c.direction.size() == c.point.size()) {
      std::vector<double> coef(c.point.size(), 0.0);
      for (int32_t k = 0; k < row->len; k++) coef[row->var[k]] = row->val[k];
      int32_t nonzero = 0;
      for (double d : c.direction) nonzero += d != 0;
      EXPECT_EQ(row->len, nonzero);
      const double factor = coef[0] / c.direction[0];
      EXPECT_GT(factor, 0);
      for (size_t j = 0; j < coef.size(); j++) EXPECT_NEAR(coef[j], factor * c.direction[j], 1e-12) << j;
    }
    lrxicon_release(f.m, &row);
  }
}

TEST(CmioCone, CutForOneConeThresholdsAndUnknownType) {
  // (0.6, 0.6 + sqrt(2) d) lies at distance d of x1 >= |x2|, with a norm in [0.5, 1) so that
  // the point is not rescaled. The cut's violation there is d times the norm of the rescaled
  // polar part, in [0.5, 1): d = 1.05e-6 passes the distance test and leaves a violation of
  // about 0.58e-6, which drops the row; d = 2.5e-6 leaves about 1.6e-6 and keeps it.
  for (double d : {1.05e-6, 2.5e-6}) {
    SCOPED_TRACE(d);
    ConeJob f;
    const std::vector<double> point{0.6, 0.6 + std::sqrt(2.0) * d};
    f.start(point);
    f.addcone(CONE_TYPE_QUAD, {0, 1});
    f.ready(point, false);
    int32_t st = -1;
    lrxicon *row = f.cutfor(0, &st);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(row != nullptr, d > 2e-6);
    if (row) {
      const double w = lrxicon_activityatpos(row, point.data());
      EXPECT_GT(w, 1e-6);
      EXPECT_LT(w, 2.5e-6);
      lrxicon_release(f.m, &row);
    }
  }
  {
    ConeJob f;
    const std::vector<double> point{0, 3, 4};
    f.start(point);
    f.addcone(CONE_TYPE_QUAD, {0, 1, 2});
    f.ready(point, false);
    f.job->prob->cones[0]->type = 9;
    int32_t st = -1;
    lrxicon *row = f.cutfor(0, &st);
    EXPECT_EQ(st, 10);
    EXPECT_EQ(row, nullptr);
    f.job->prob->cones[0]->type = CONE_TYPE_QUAD;
  }
}

TEST(CmioCone, SeparatorRunAndReferenceCounts) {
  // Without cones: NOEXEC and no cut.
  {
    ConeJob f;
    f.start({1, 2});
    f.ready({1, 2}, true);
    int32_t result = -1;
    ASSERT_EQ(separator_cone_exec(f.sep, f.job, &result), 0);
    EXPECT_EQ(result, LRXI_SEPARATOR_RES_NOEXEC);
    EXPECT_EQ(f.sep->cuts->count, 0);
  }
  for (bool pool : {true, false}) {
    SCOPED_TRACE(pool ? "with a target pool" : "without a pool");
    ConeJob f;
    const std::vector<double> point{5, 3, 4, 0, 3, 4};  // the first cone holds, the second not
    f.start(point);
    f.addcone(CONE_TYPE_QUAD, {0, 1, 2});
    f.addcone(CONE_TYPE_QUAD, {3, 4, 5});
    f.ready(point, pool);
    const int32_t before = cutpool_count(f.job->cutpool);
    int32_t result = -1;
    ASSERT_EQ(separator_cone_exec(f.sep, f.job, &result), 0);
    EXPECT_EQ(result, LRXI_SEPARATOR_RES_EXEC);
    ASSERT_EQ(f.sep->cuts->count, 1);
    cut *c = static_cast<cut *>(f.sep->cuts->entries[0]);
    EXPECT_EQ(c->refcount, pool ? 2 : 1);
    EXPECT_EQ(c->row->refcount, 1);
    EXPECT_EQ(cutpool_count(f.job->cutpool), before + (pool ? 1 : 0));
    // All cones satisfied: EXEC and no cut.
    f.job->prob->vars[3]->relaxval = 5;
    separator_free(f.m, &f.sep);
    ASSERT_EQ(separator_create(f.o, f.m, "cone", nullptr, nullptr, separator_cone_exec, separator_selectall, &f.sep),
              0);
    ASSERT_EQ(separator_cone_exec(f.sep, f.job, &result), 0);
    EXPECT_EQ(result, LRXI_SEPARATOR_RES_EXEC);
    EXPECT_EQ(f.sep->cuts->count, 0);
  }
}

TEST(CmioCone, RegistrationFollowsTheSwitch) {
  for (int32_t on : {0, 1}) {
    ConeJob f;
    f.s->conicouterapprox = on;
    f.start({0, 3, 4});
    f.addcone(CONE_TYPE_QUAD, {0, 1, 2});
    f.ready({0, 3, 4}, false);
    ASSERT_EQ(f.job->separators->count, on);
    if (!on) continue;
    const separator *sep = static_cast<const separator *>(f.job->separators->entries[0]);
    EXPECT_STREQ(sep->name, "cone");
    EXPECT_EQ(sep->target, f.job->cutpool);
    EXPECT_EQ(sep->minefficacy, -1.0);
    EXPECT_EQ(sep->relefficacy, -1.0);
    EXPECT_EQ(sep->minorthogonality, -1.0);
    EXPECT_EQ(sep->select, separator_selectall);
  }
}

// The members of a cone as variable positions.
std::vector<int32_t> membersof(const cone *c) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < cone_nummembers(c); i++) out.push_back(static_cast<const var *>(c->members->entries[i])->index);
  return out;
}

TEST(CmioCone, ReformulationsKeepThreeMemberConesAndCountWhatTheyAdd) {
  // The walks leave three-member cones as they are and turn a four-member rotated cone into
  // a quadratic one, which the second walk splits into three rotated cones.
  {
    lyraxtest::MioModel f;
    for (int i = 0; i < 10; i++) f.addvar(0, 10);
    f.addcone(CONE_TYPE_QUAD, {0, 1, 2});
    f.addcone(CONE_TYPE_RQUAD, {3, 4, 5});
    f.addcone(CONE_TYPE_RQUAD, {6, 7, 8, 9});
    ASSERT_EQ(prob_reformulatecones(f.m, f.p), 0);
    ASSERT_EQ(f.p->numcone, 5);
    EXPECT_EQ(membersof(f.p->cones[0]), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(membersof(f.p->cones[1]), (std::vector<int32_t>{3, 4, 5}));
    for (int32_t k = 2; k < 5; k++) EXPECT_EQ(f.p->cones[k]->type, CONE_TYPE_RQUAD);
  }
  // Splitting k + 1 = 4 members: 2k variables, k + 1 rows and k cones in, one cone out.
  {
    lyraxtest::MioModel f;
    for (int i = 0; i < 4; i++) f.addvar(-10, 10);
    f.addcone(CONE_TYPE_QUAD, {0, 1, 2, 3});
    const int32_t nv = f.p->numvar, nc = f.p->numcon, firstrow = f.p->nextconid, firstcone = f.p->nextconeid;
    ASSERT_EQ(prob_splitcone(f.m, f.p, 0), 0);
    EXPECT_EQ(f.p->numvar, nv + 6);
    EXPECT_EQ(f.p->numcon, nc + 4);
    ASSERT_EQ(f.p->numcone, 3);
    char want[64];
    std::snprintf(want, sizeof want, "aggc%d", firstrow);
    bool seen = false;
    for (int32_t i = 0; i < f.p->numcon; i++) seen |= f.p->cons[i]->name && std::string(f.p->cons[i]->name) == want;
    EXPECT_TRUE(seen) << want;
    for (int32_t k = 0; k < 3; k++) {
      const cone *c = f.p->cones[k];
      EXPECT_EQ(c->type, CONE_TYPE_RQUAD);
      EXPECT_GT(c->id, firstcone - 1);
      std::snprintf(want, sizeof want, "splitCONE_TYPE_RQUAD_%d", c->id);
      EXPECT_STREQ(c->name, want);
      EXPECT_EQ(membersof(c)[2], k + 1);
    }
    // The aggregation row: w1 + w2 + w3 - x0 / 2 <= 0.
    const lrxicon *agg = nullptr;
    for (int32_t i = 0; i < f.p->numcon; i++)
      if (f.p->cons[i]->name && std::string(f.p->cons[i]->name).rfind("agg", 0) == 0) agg = f.p->cons[i];
    ASSERT_NE(agg, nullptr);
    EXPECT_EQ(agg->len, 4);
    EXPECT_EQ(agg->ub, 0.0);
  }
  // A rotated cone of four members becomes a quadratic one on two new variables.
  {
    lyraxtest::MioModel f;
    for (int i = 0; i < 4; i++) f.addvar(0, 10);
    f.addcone(CONE_TYPE_RQUAD, {0, 1, 2, 3});
    ASSERT_EQ(prob_rquadtoquad(f.m, f.p, 0), 0);
    EXPECT_EQ(f.p->numvar, 6);
    EXPECT_EQ(f.p->numcon, 2);
    ASSERT_EQ(f.p->numcone, 1);
    EXPECT_EQ(f.p->cones[0]->type, CONE_TYPE_QUAD);
    EXPECT_EQ(membersof(f.p->cones[0]), (std::vector<int32_t>{4, 5, 2, 3}));
    // p^2 - q^2 = 2 x0 x1 for the rows p = (x0 + x1)/sqrt 2, q = (x0 - x1)/sqrt 2.
    // The rows read h x0 + h x1 - p = 0 and h x0 - h x1 - q = 0: p^2 - q^2 = 2 x0 x1.
    const double h = 0.7071067811865476;
    for (int32_t i = 0; i < 2; i++) {
      const lrxicon *r = f.p->cons[i];
      std::vector<double> a(6, 0.0);
      for (int32_t e = 0; e < r->len; e++) a[r->var[e]] = r->val[e];
      EXPECT_EQ(a, (std::vector<double>{h, i == 0 ? h : -h, 0, 0, i == 0 ? -1.0 : 0.0, i == 0 ? 0.0 : -1.0}));
      EXPECT_EQ(r->lb, 0.0);
      EXPECT_EQ(r->ub, 0.0);
    }
  }
}

TEST(CmioCone, PerspectiveTakesOnlySwitchedOffSquares) {
  enum Shape { Switched, FreeHeads, IntegerTail, TwoBinaries };
  for (Shape shape : {Switched, FreeHeads, IntegerTail, TwoBinaries}) {
    SCOPED_TRACE(shape);
    lyraxtest::MioModel f;
    var *fx = f.addvar(shape == FreeHeads ? -1e30 : 2, shape == FreeHeads ? 1e30 : 2);  // F
    f.addvar(0, 1e30);                                                                    // W
    var *x = f.addvar(0, 5, shape == IntegerTail ? 1 : 0);
    var *y = f.addvar(0, 1, 1);
    var *y2 = f.addvar(0, 1, 1);
    y->solval = 1;
    (void)fx;
    ASSERT_EQ(vb_addub(x, f.m, y, 5, 0), 0);
    if (shape == TwoBinaries) ASSERT_EQ(vb_add(x->vblb, f.m, y2, 0.5, 0), 0);
    f.addcone(CONE_TYPE_RQUAD, {0, 1, 2});
    const int32_t nv = f.p->numvar;
    ASSERT_EQ(prob_perspective(f.m, f.s, f.p), 0);
    ASSERT_EQ(f.p->numcone, 1);
    if (shape != Switched) {
      EXPECT_EQ(f.p->numvar, nv);
      EXPECT_EQ(membersof(f.p->cones[0]), (std::vector<int32_t>{0, 1, 2}));
      continue;
    }
    ASSERT_EQ(f.p->numvar, nv + 1);
    var *z = f.p->vars[nv];
    EXPECT_EQ(z->type, 0);
    EXPECT_EQ(z->solval, 2.0);
    EXPECT_EQ(std::string(z->name), "perspective_cx" + std::to_string(z->id));
    EXPECT_EQ(membersof(f.p->cones[0]), (std::vector<int32_t>{nv, 1, 2}));
    ASSERT_EQ(f.p->numcon, 1);
    const lrxicon *r = f.p->cons[0];
    EXPECT_EQ(r->lb, 0.0);
    EXPECT_EQ(r->ub, 0.0);
    ASSERT_EQ(r->len, 2);
    for (int32_t e = 0; e < 2; e++) EXPECT_EQ(r->val[e], r->var[e] == nv ? 1.0 : -2.0);
  }
}

}  // namespace
