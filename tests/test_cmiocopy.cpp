// Copies of the mixed-integer problem model and its rewrites: empty and free
// rows, long power cones, the distance rows, and out-of-memory sweeps.
#include <gtest/gtest.h>

#include <vector>

#include "cmio/cone.h"
#include "cmio/lrxicon.h"
#include "cmio/prob.h"
#include "cmio/var.h"
#include "support/cmiofix.h"
#include "support/probcheck.h"

namespace {

using lyraxtest::prob_check;

// Builds small problem models by hand, runs a copy or a rewrite on them and compares the outcome
// with exact counts, positions and coefficients. An empty string from prob_check is the shared
// sign that a model is still consistent, for the source as well as for the copy. The two copy
// tests start from one fixed sample, while the rewrite tests fill an empty model themselves. New
// variables are expected behind the existing ones, so the expected positions depend on how many
// variables a test adds first.
struct Model : lyraxtest::MioModel {
  void sample() {
    for (int j = 0; j < 6; j++) addvar(-1, 2 + j, j % 2);
    addrow({0, 1, 2}, {1, -2, 0.5}, -1, 4);
    addrow({3, 1}, {3, 1}, -1e30, 2);
    addcone(CONE_TYPE_QUAD, {2, 3, 4});
    EXPECT_EQ(var_setname(p->vars[0], m, "first"), 0);
    EXPECT_EQ(cone_setname(p->cones[0], m, "k"), 0);
    p->objconst = 2.5;
    prob_countinttypes(p);
  }
};

// The buffer is sized from the cone beforehand, because cone_getmemberpositions receives only a
// pointer and no length.
std::vector<int32_t> members(const cone *c) {
  std::vector<int32_t> pos(cone_nummembers(c));
  cone_getmemberpositions(c, pos.data());
  return pos;
}

TEST(CmioCopy, CopyKeepsActiveVariablesRowsAndCones) {
  Model t;
  t.sample();
  prob_deactivatevar(t.p, 5);  // x5 has no entries
  ASSERT_EQ(prob_check(t.p), "");
  prob *c = nullptr;
  ASSERT_EQ(prob_copy(t.p, t.m, t.s, &c, 1, 0, 0, 0), 0);
  EXPECT_EQ(prob_check(c), "");
  EXPECT_EQ(c->numvar, 5);
  EXPECT_EQ(c->numvarall, 5);
  // The id counters carry over from the source and do not restart from the five variables copied.
  EXPECT_EQ(c->nextvarid, t.p->nextvarid);
  EXPECT_EQ(c->nextconid, t.p->nextconid);
  for (int32_t j = 0; j < c->numvar; j++) {
    EXPECT_EQ(c->vars[j]->id, t.p->vars[j]->id);
    EXPECT_EQ(c->vars[j]->lb, t.p->vars[j]->lb);
    EXPECT_EQ(c->vars[j]->collen, t.p->vars[j]->collen);
    EXPECT_EQ(c->vars[j]->numcliques0 + c->vars[j]->numcliques1, 0);
  }
  EXPECT_STREQ(c->vars[0]->name, "first");
  ASSERT_EQ(c->numcon, 2);
  for (int32_t i = 0; i < 2; i++) {
    EXPECT_EQ(c->cons[i]->id, t.p->cons[i]->id);
    EXPECT_EQ(c->cons[i]->len, t.p->cons[i]->len);
    // Separate coefficient arrays let either model change or free its rows without touching the
    // other.
    EXPECT_NE(c->cons[i]->val, t.p->cons[i]->val);
  }
  ASSERT_EQ(c->numcone, 1);
  EXPECT_EQ(members(c->cones[0]), (std::vector<int32_t>{2, 3, 4}));
  EXPECT_STREQ(c->cones[0]->name, "k");
  EXPECT_EQ(c->objconst, 2.5);
  EXPECT_EQ(c->numint, 2);  // x1 and x3; the inactive x5 is not copied
  ASSERT_EQ(prob_free(t.m, &c), 0);
  // Checking the source again after the copy is freed would reveal storage that the two had
  // shared.
  ASSERT_EQ(prob_check(t.p), "");
}

TEST(CmioCopy, CopyOutOfMemorySweep) {
  Model t;
  t.sample();
  int32_t ok = 0;
  // Each round moves the injected failure one allocation further, until a copy completes; reaching
  // 300 without success fails the final check on ok.
  for (int64_t k = 1; k < 300 && !ok; k++) {
    prob *c = nullptr;
    t.failnext(k);
    int32_t st = prob_copy(t.p, t.m, t.s, &c, 1, 0, 0, 0);
    t.fa.fail_at = 0;
    if (st == 0) {
      ok = 1;
      EXPECT_EQ(prob_check(c), "");
      prob_free(t.m, &c);
    } else {
      EXPECT_EQ(st, 1);
      EXPECT_EQ(c, nullptr);
    }
  }
  EXPECT_EQ(ok, 1);
}

TEST(CmioCopy, PowerConesOfFourOrMoreAreSplit) {
  Model t;
  for (int j = 0; j < 7; j++) t.addvar(0, 10);
  t.addcone(CONE_TYPE_PRIMAL_POW, {0, 1, 2}, 0.3);
  // The four-member cone splits into a power cone (x3, x4, t) and a quadratic cone (s, x5, x6),
  // with the row t - s = 0 joining them: 7 + 2 = 9 variables.
  t.addcone(CONE_TYPE_DUAL_POW, {3, 4, 5, 6}, 0.6);
  ASSERT_EQ(prob_splitpowcones(t.m, t.p), 0);
  EXPECT_EQ(prob_check(t.p), "");
  ASSERT_EQ(t.p->numcone, 3);
  EXPECT_EQ(members(t.p->cones[0]), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(t.p->numvar, 9);
  ASSERT_EQ(t.p->numcon, 1);
  const lrxicon *r = t.p->cons[0];
  ASSERT_EQ(r->len, 2);
  EXPECT_EQ(r->lb, 0);
  EXPECT_EQ(r->ub, 0);
  int32_t tpos = r->var[0], spos = r->var[1];
  EXPECT_EQ(r->val[0], 1);
  EXPECT_EQ(r->val[1], -1);
  const cone *a = t.p->cones[1], *b = t.p->cones[2];
  EXPECT_EQ(a->type, CONE_TYPE_DUAL_POW);
  EXPECT_EQ(a->param, 0.6);
  EXPECT_EQ(members(a), (std::vector<int32_t>{3, 4, tpos}));
  EXPECT_EQ(b->type, CONE_TYPE_QUAD);
  EXPECT_EQ(members(b), (std::vector<int32_t>{spos, 5, 6}));
  EXPECT_EQ(t.p->vars[tpos]->lb, -1e30);
  EXPECT_EQ(t.p->vars[spos]->ub, 1e30);
}

TEST(CmioCopy, EmptyAndFreeRowsAreDropped) {
  // An empty row has activity 0, so [-1, 2] is dropped, while [1, 2] gives status 17 and the row
  // stays. A row with entries goes only when both sides are infinite.
  struct Case {
    double lb, ub;
    bool entries;
    int32_t status;
    int32_t kept;
  } cases[] = {{-1, 2, false, 0, 0},    {1, 2, false, 17, 1},  {-2, -1, false, 17, 1},
               {0, 0, false, 0, 0},     {-1e30, 1e30, true, 0, 0}, {-1e30, 3, true, 0, 1},
               {-1e30, 1e30, false, 0, 0}};
  for (const Case &c : cases) {
    Model t;
    t.addvar(0, 1);
    t.addrow({0}, {1}, 0, 1);
    if (c.entries)
      t.addrow({0}, {2}, c.lb, c.ub);
    else
      t.addrow({}, {}, c.lb, c.ub);
    EXPECT_EQ(prob_dropemptycons(t.m, t.p), c.status) << c.lb << " " << c.ub;
    // The extra 1 is the bounded row on x0, which must survive in each case.
    EXPECT_EQ(t.p->numcon, 1 + c.kept) << c.lb << " " << c.ub;
    EXPECT_EQ(prob_check(t.p), "");
  }
}

TEST(CmioCopy, DistanceRows) {
  Model t;
  for (int j = 0; j < 3; j++) t.addvar(0, 4, 1);
  ASSERT_EQ(prob_adddistancerows(t.m, t.p, t.p->numvar, nullptr, 0), 0);
  EXPECT_EQ(t.p->numvar, 3);
  EXPECT_EQ(t.p->numcon, 0);
  const int32_t pos[] = {2, 0};
  ASSERT_EQ(prob_adddistancerows(t.m, t.p, t.p->numvar, pos, 2), 0);
  EXPECT_EQ(prob_check(t.p), "");
  ASSERT_EQ(t.p->numvar, 5);
  ASSERT_EQ(t.p->numcon, 4);
  // Rows are grouped by sign, not by variable: rows 0 and 2 pair x2 with new variable 3, rows 1
  // and 3 pair x0 with variable 4.
  const int32_t x[] = {2, 0, 2, 0}, tv[] = {3, 4, 3, 4};
  const double a[] = {-1, -1, 1, 1};
  for (int32_t i = 0; i < 4; i++) {
    const lrxicon *r = t.p->cons[i];
    ASSERT_EQ(r->len, 2);
    EXPECT_EQ(r->var[0], x[i]);
    EXPECT_EQ(r->val[0], a[i]);
    EXPECT_EQ(r->var[1], tv[i]);
    EXPECT_EQ(r->val[1], 1);
    EXPECT_EQ(r->lb, 0);
    EXPECT_EQ(r->ub, 0);
  }
  // The new variable is continuous although the variables it is paired with have type 1.
  EXPECT_EQ(t.p->vars[3]->type, 0);
}

}  // namespace
