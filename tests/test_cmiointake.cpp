// Intake of a task into the mixed-integer problem model: the record data item
// by item, generated names, cones, maximization, infinite bounds, whole files
// from the shared sets, and out-of-memory sweeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "cmio/cone.h"
#include "cmio/lrxicon.h"
#include "cmio/prob.h"
#include "cmio/var.h"
#include "support/cmiofix.h"
#include "support/probcheck.h"
#include "support/testtask.h"

namespace {

using lyraxtest::prob_check;

// Fixture that owns the settings and the model read with them. Tests read into p, so the
// destructor frees the model even when a failed ASSERT leaves the test early. The model goes
// first, then the settings.
struct Intake : lyraxtest::MioMem {
  set *s = nullptr;
  prob *p = nullptr;
  Intake() { EXPECT_EQ(set_create(m, &s), 0); }
  ~Intake() {
    // A test that returns early could leave an allocation failure armed, so it is cleared before
    // anything is freed.
    fa.fail_at = 0;
    if (p) EXPECT_EQ(prob_free(m, &p), 0);
    set_free(m, &s);
  }
};

// Checks the model against the task item by item (costs negated for a
// maximization, as the model always minimizes).
void expectmatches(LRXtask_t task, const prob *p) {
  // A failed ASSERT returns from this helper only, and the calling test goes on. The three counts
  // are asserted before the loops because they bound the indexing into vars, cons and cones.
  LRXint32t numcon = 0, numvar = 0, numcone = 0, sense = 0;
  ASSERT_EQ(LRX_getnumcon(task, &numcon), 0);
  ASSERT_EQ(LRX_getnumvar(task, &numvar), 0);
  ASSERT_EQ(LRX_getnumcone(task, &numcone), 0);
  ASSERT_EQ(LRX_getobjsense(task, &sense), 0);
  double sign = sense == LRX_OBJECTIVE_SENSE_MAXIMIZE ? -1 : 1;
  ASSERT_EQ(p->numcon, numcon);
  ASSERT_EQ(p->numvar, numvar);
  ASSERT_EQ(p->numcone, numcone);
  double cfix = 0;
  ASSERT_EQ(LRX_getcfix(task, &cfix), 0);
  // Compared exactly, without a tolerance, as all values below are: intake may flip a sign but
  // must not rescale or round.
  EXPECT_EQ(p->objconst, sign * cfix);
  int32_t numint = 0;
  for (int32_t j = 0; j < numvar; j++) {
    const var *v = p->vars[j];
    ASSERT_EQ(v->id, j);
    LRXint32t bk = 0, t = 0;
    double lo = 0, up = 0, c = 0;
    ASSERT_EQ(LRX_getvarbound(task, j, &bk, &lo, &up), 0);
    ASSERT_EQ(LRX_getcj(task, j, &c), 0);
    ASSERT_EQ(LRX_getvartype(task, j, &t), 0);
    EXPECT_EQ(v->lb, lo) << j;
    EXPECT_EQ(v->ub, up) << j;
    EXPECT_EQ(v->cost, sign * c) << j;
    EXPECT_EQ(v->type, t == LRX_VAR_TYPE_INT ? 1 : 0) << j;
    numint += t == LRX_VAR_TYPE_INT;
  }
  EXPECT_EQ(p->numint, numint);
  // Each buffer has room for one entry per variable, and at least one element so that data()
  // points at storage when there are no variables.
  std::vector<LRXint32t> sub(numvar > 0 ? numvar : 1);
  std::vector<double> val(numvar > 0 ? numvar : 1);
  for (int32_t i = 0; i < numcon; i++) {
    const lrxicon *r = p->cons[i];
    ASSERT_EQ(r->id, i);
    LRXint32t bk = 0, nz = 0;
    double lo = 0, up = 0;
    ASSERT_EQ(LRX_getconbound(task, i, &bk, &lo, &up), 0);
    EXPECT_EQ(r->lb, lo) << i;
    EXPECT_EQ(r->ub, up) << i;
    ASSERT_EQ(LRX_getarow(task, i, &nz, sub.data(), val.data()), 0);
    // The length is asserted first because the loop reads that many entries of the model's row.
    // Entries are compared by position, so their order must agree with the task's as well as their
    // values.
    ASSERT_EQ(r->len, nz) << i;
    for (int32_t k = 0; k < nz; k++) {
      EXPECT_EQ(r->var[k], sub[k]) << i;
      EXPECT_EQ(r->val[k], val[k]) << i;
    }
  }
  for (int32_t k = 0; k < numcone; k++) {
    LRXint32t ct = 0, nm = 0;
    double par = 0;
    std::vector<LRXint32t> mem(numvar > 0 ? numvar : 1);
    ASSERT_EQ(LRX_getcone(task, k, &ct, &par, &nm, mem.data()), 0);
    const cone *c = p->cones[k];
    EXPECT_EQ(c->type, ct);
    EXPECT_EQ(c->param, par);
    // The member count sizes pos, which cone_getmemberpositions fills, so a mismatch has to stop
    // here.
    ASSERT_EQ(cone_nummembers(c), nm);
    std::vector<int32_t> pos(nm > 0 ? nm : 1);
    cone_getmemberpositions(c, pos.data());
    for (int32_t t = 0; t < nm; t++) EXPECT_EQ(pos[t], mem[t]);
  }
}

TEST(CmioIntake, EmptyTaskGivesEmptyModel) {
  lyraxtest::TestTask t;
  Intake f;
  ASSERT_EQ(miomain_readtask(f.m, f.s, t.task, &f.p), 0);
  EXPECT_EQ(f.p->numcon, 0);
  EXPECT_EQ(f.p->numvar, 0);
  EXPECT_EQ(f.p->numcone, 0);
  EXPECT_EQ(f.p->numint, 0);
  EXPECT_EQ(prob_check(f.p), "");
}

// 8 variables, 2 rows, one rotated cone; x7 integer in [0, 1] or [0, 5] or
// continuous; a[0][1] is an explicit zero; the task maximizes.
void buildsmall(LRXtask_t task, int32_t x7type, double x7ub) {
  ASSERT_EQ(LRX_appendvars(task, 8), 0);
  ASSERT_EQ(LRX_appendcons(task, 2), 0);
  for (int32_t j = 0; j < 8; j++) {
    // Every variable gets its own upper bound and cost, so a mixed-up index shows: x0 has [-1, 2]
    // and cost 1, x3 has [-1, 5] and cost 4.
    ASSERT_EQ(LRX_putvarbound(task, j, LRX_BK_RA, -1, 2 + j), 0);
    ASSERT_EQ(LRX_putcj(task, j, 1 + j), 0);
  }
  // These bounds replace the ones the loop set for x7 and x6, so they must come after it.
  ASSERT_EQ(LRX_putvarbound(task, 7, LRX_BK_RA, 0, x7ub), 0);
  ASSERT_EQ(LRX_putvartype(task, 7, x7type), 0);
  ASSERT_EQ(LRX_putvarbound(task, 6, LRX_BK_FR, -1e30, 1e30), 0);
  ASSERT_EQ(LRX_putcfix(task, 3.5), 0);
  ASSERT_EQ(LRX_putobjsense(task, LRX_OBJECTIVE_SENSE_MAXIMIZE), 0);
  const LRXint32t s0[] = {0, 1, 7};
  const double v0[] = {2, 0, -1};
  ASSERT_EQ(LRX_putarow(task, 0, 3, s0, v0), 0);
  // The columns are given out of ascending order. Together the two rows use x0, x1, x2, x6 and x7,
  // which leaves x3 with the empty column tested later.
  const LRXint32t s1[] = {6, 2};
  const double v1[] = {1, 4};
  ASSERT_EQ(LRX_putarow(task, 1, 2, s1, v1), 0);
  ASSERT_EQ(LRX_putconbound(task, 0, LRX_BK_UP, -1e30, 4), 0);
  ASSERT_EQ(LRX_putconbound(task, 1, LRX_BK_FX, 1, 1), 0);
  // The members are not in ascending order, so a cone that lost its order would fail
  // expectmatches.
  const LRXint32t cm[] = {4, 3, 5};
  ASSERT_EQ(LRX_appendcone(task, LRX_CT_RQUAD, 0.0, 3, cm), 0);
}

TEST(CmioIntake, SmallTaskItemByItemWithGeneratedNames) {
  // The prefix of a generated name depends on type and bounds: b for an integer in [0, 1], g for
  // an integer with a wider range, c for a continuous variable. The last case has the bounds of
  // the first, so only the type can account for its c.
  struct Case {
    int32_t type;
    double ub;
    const char *name;
  } cases[] = {{LRX_VAR_TYPE_INT, 1, "bx7"}, {LRX_VAR_TYPE_INT, 5, "gx7"}, {LRX_VAR_TYPE_CONT, 1, "cx7"}};
  for (const Case &c : cases) {
    lyraxtest::TestTask t;
    buildsmall(t.task, c.type, c.ub);
    Intake f;
    ASSERT_EQ(miomain_readtask(f.m, f.s, t.task, &f.p), 0);
    EXPECT_EQ(prob_check(f.p), "");
    expectmatches(t.task, f.p);
    EXPECT_EQ(f.p->objconst, -3.5);
    EXPECT_EQ(f.p->vars[0]->cost, -1);
    EXPECT_STREQ(f.p->vars[7]->name, c.name);
    EXPECT_STREQ(f.p->vars[0]->name, "cx0");
    EXPECT_STREQ(f.p->cons[0]->name, "c0");
    EXPECT_STREQ(f.p->cons[1]->name, "c1");
    EXPECT_STREQ(f.p->cones[0]->name, "CONE_TYPE_RQUAD_0");
    EXPECT_EQ(f.p->cones[0]->type, CONE_TYPE_RQUAD);
    // x6 (free at +-1e30) has no bounds.
    EXPECT_FALSE(var_haslb(f.p->vars[6]));
    EXPECT_FALSE(var_hasub(f.p->vars[6]));
    // Row 0 is 2 x0 + 0 x1 - x7, and all its variables are bounded. With x7 at most 1 its smallest
    // activity is -2 - 1 = -3, so no entry contributes an infinite term.
    EXPECT_EQ(f.p->cons[0]->mininf, 0);
    // Row 1 holds the free x6, so its activity has no finite bounds either.
    EXPECT_EQ(f.p->cons[1]->mininf, 1);
    EXPECT_EQ(f.p->cons[1]->maxinf, 1);
    // A variable without entries keeps an empty column.
    EXPECT_EQ(f.p->vars[3]->collen, 0);
    EXPECT_EQ(f.p->vars[3]->colval, nullptr);
  }
}

// The arrays straight into the model: an explicit zero stays an entry, a
// cone keeps its member order and parameter, an unknown flag is continuous.
TEST(CmioIntake, ArraysKeepZerosAndConeOrder) {
  Intake f;
  const double c[] = {1, -2, 0}, lb[] = {0, -1e30, 0}, ub[] = {1, 1e30, 5}, clb[] = {-1, 2}, cub[] = {1e30, 2};
  // Row i takes the entries from starts[i] up to but excluding ends[i]. Row 0 is thus 0 x2 + 3 x0
  // - x1 and row 1 is 7 x1.
  const int64_t starts[] = {0, 3}, ends[] = {3, 4};
  const int32_t cols[] = {2, 0, 1, 1}, ints[] = {1, 0, 2}, zero[3] = {};
  const double vals[] = {0, 3, -1, 7};
  int32_t m0[] = {2, 0, 1};
  int32_t *members[] = {m0};
  const int32_t nm[] = {3}, types[] = {CONE_TYPE_RQUAD};
  const double par[] = {0.25};
  // The 4 after the costs is the objective constant, which comes back below as objconst.
  ASSERT_EQ(prob_fromtask(f.m, &f.p, f.s, 2, 3, c, 4, starts, ends, cols, vals, clb, zero, cub, zero, lb, zero, ub,
                          zero, 1, members, nm, types, par, ints),
            0);
  EXPECT_EQ(prob_check(f.p), "");
  ASSERT_EQ(f.p->cons[0]->len, 3);
  EXPECT_EQ(f.p->cons[0]->var[0], 2);
  EXPECT_EQ(f.p->cons[0]->val[0], 0.0);
  // The only entry of x2 is the explicit zero, so a length of 1 shows that zeros enter the columns
  // too. x1 is in both rows, and its column has room for exactly those two entries.
  EXPECT_EQ(f.p->vars[2]->collen, 1);
  EXPECT_EQ(f.p->vars[1]->collen, 2);
  EXPECT_EQ(f.p->vars[1]->colcap, 2);
  // Of the flags 1, 0 and 2 only the first makes an integer variable.
  EXPECT_EQ(f.p->numint, 1);
  EXPECT_EQ(f.p->vars[2]->type, 0);
  EXPECT_EQ(f.p->objconst, 4);
  EXPECT_EQ(f.p->cones[0]->type, CONE_TYPE_RQUAD);
  EXPECT_EQ(f.p->cones[0]->param, 0.25);
  std::vector<int32_t> pos(3);
  cone_getmemberpositions(f.p->cones[0], pos.data());
  EXPECT_EQ(pos, (std::vector<int32_t>{2, 0, 1}));
  EXPECT_EQ(f.p->cons[1]->lb, 2);
  EXPECT_EQ(f.p->cons[1]->ub, 2);
}

TEST(CmioIntake, QuadraticConeNameAndTaskNames) {
  lyraxtest::TestTask t;
  ASSERT_EQ(LRX_appendvars(t.task, 3), 0);
  const LRXint32t cm[] = {0, 1, 2};
  ASSERT_EQ(LRX_appendcone(t.task, LRX_CT_QUAD, 0.0, 3, cm), 0);
  ASSERT_EQ(LRX_putvarname(t.task, 1, "y"), 0);
  Intake f;
  ASSERT_EQ(miomain_readtask(f.m, f.s, t.task, &f.p), 0);
  EXPECT_STREQ(f.p->cones[0]->name, "CONE_TYPE_QUAD_0");
  // The next read overwrites f.p, so the old model has to be freed first.
  prob_free(f.m, &f.p);
  // Mode 1 takes names from the task and leaves an unnamed variable with a null name. Mode 0
  // stores no names, not even the y the task has.
  f.s->namingmode = 1;
  ASSERT_EQ(miomain_readtask(f.m, f.s, t.task, &f.p), 0);
  EXPECT_STREQ(f.p->vars[1]->name, "y");
  EXPECT_EQ(f.p->vars[0]->name, nullptr);
  prob_free(f.m, &f.p);
  f.s->namingmode = 0;
  ASSERT_EQ(miomain_readtask(f.m, f.s, t.task, &f.p), 0);
  EXPECT_EQ(f.p->vars[1]->name, nullptr);
  EXPECT_EQ(f.p->cones[0]->name, nullptr);
}

TEST(CmioIntake, OutOfMemorySweepFreesEverything) {
  lyraxtest::TestTask t;
  buildsmall(t.task, LRX_VAR_TYPE_INT, 1);
  Intake f;
  int32_t ok = 0;
  // Each pass fails a later allocation until k exceeds the number a read makes. If a read made 50,
  // passes 1 to 50 would fail and pass 51 succeed. Success ends the loop, so the finished model is
  // not overwritten; the check after the loop catches a limit of 400 that is too low.
  for (int64_t k = 1; k < 400 && !ok; k++) {
    f.failnext(k);
    int32_t st = miomain_readtask(f.m, f.s, t.task, &f.p);
    f.fa.fail_at = 0;
    if (st == 0) {
      ok = 1;
      EXPECT_EQ(prob_check(f.p), "");
    } else {
      EXPECT_EQ(st, 1) << k;
      // A failed read must leave the pointer null, since the next pass reads into it again and the
      // destructor frees whatever it holds.
      EXPECT_EQ(f.p, nullptr);
    }
  }
  EXPECT_EQ(ok, 1);
}

// Every model file of the two shared sets.
class CmioIntakeFiles : public ::testing::TestWithParam<std::string> {};

TEST_P(CmioIntakeFiles, ReadsIntoAValidModel) {
  std::string path = lyraxtest::shared_data(GetParam().c_str());
  if (!lyraxtest::in_sanitized_scope(path)) GTEST_SKIP() << path << " runs in the Release test build";
  lyraxtest::TestTask t;
  // Fixed columns: some files have names with blanks or empty vector names.
  ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT), 0);
  // The format parameter has to be set before this call, because it governs how the file is
  // parsed.
  ASSERT_EQ(LRX_readdata(t.task, path.c_str()), 0) << path;
  Intake f;
  ASSERT_EQ(miomain_readtask(f.m, f.s, t.task, &f.p), 0);
  EXPECT_EQ(prob_check(f.p), "") << path;
  expectmatches(t.task, f.p);
}

INSTANTIATE_TEST_SUITE_P(Files, CmioIntakeFiles, ::testing::ValuesIn(lyraxtest::miomodelfiles()));

}  // namespace
