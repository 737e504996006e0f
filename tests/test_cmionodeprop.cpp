// Root propagation and the clique table of the shared MIPLIB instances of the
// CI set: the optimal solution found by the reference MIP solver satisfies
// every clique and lies inside every propagated bound.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "cmio/clique.h"
#include "cmio/lrxicon.h"
#include "cmio/node.h"
#include "cmio/var.h"
#include "support/cbcref.h"
#include "support/cmiofix.h"
#include "support/probcheck.h"
#include "support/testtask.h"

namespace {

using lyraxtest::cinames;
using lyraxtest::referencesolution;

class CmioNodePropagation : public ::testing::TestWithParam<std::string> {};

TEST_P(CmioNodePropagation, OptimumStaysInsideTheRootBounds) {
  if (!lyraxtest::cbc_installed()) GTEST_SKIP() << "cbc (coinor-cbc) is not installed";
  const std::string path = lyraxtest::shared_data(("miplib3/" + GetParam() + ".mps.gz").c_str());
  lyraxtest::TestTask task;
  ASSERT_EQ(LRX_readdata(task, path.c_str()), 0);
  lyraxtest::MioModel t;
  prob_free(t.m, &t.p);
  ASSERT_EQ(miomain_readtask(t.m, t.s, task, &t.p), 0);
  std::vector<double> x;
  ASSERT_TRUE(referencesolution(path, t.p->numvar, x)) << path;
  // Every clique of the table holds at the optimum: at most one literal at 1.
  cliquetable *tab = nullptr;
  ASSERT_EQ(clique_buildtable(t.m, t.p, &tab, nullptr), 0);
  for (int32_t q = 0; q < tab->count; q++) {
    double ones = 0;
    for (int32_t k = 0; k < tab->cliques[q]->count; k++) {
      int32_t id = 0, comp = 0;
      clique_getmember(tab->cliques[q]->literals, k, &id, &comp);
      const double v = x[prob_getvarbyid(t.p, id)->index];
      ones += comp ? 1 - v : v;
    }
    EXPECT_LE(ones, 1 + 1e-6) << "clique " << q;
  }
  RecordProperty("cliques", tab->count);
  clique_tablefree(t.m, &tab);
  int32_t infeasible = -1;
  ASSERT_EQ(node_propagate(t.s, t.p, &infeasible), 0);
  EXPECT_EQ(infeasible, 0);
  // The incremental activities carry the rounding of every bound change: they
  // equal a recomputation to 1e-9 relative (the structure is checked exactly).
  for (int32_t i = 0; i < t.p->numcon; i++) {
    lrxicon *r = t.p->cons[i];
    const double mn = r->minact, mx = r->maxact;
    lrxicon_computeminact(r);
    lrxicon_computemaxact(r);
    // The one-pass recomputation gives the one-sided routines' values bit
    // for bit, infinite counts included.
    const double mn1 = r->minact, mx1 = r->maxact;
    const int32_t ni1 = r->mininf, xi1 = r->maxinf;
    r->minact = r->maxact = NAN;
    r->mininf = r->maxinf = -1;
    lrxicon_computeactivities(r);
    EXPECT_TRUE(r->minact == mn1 && r->maxact == mx1 && r->mininf == ni1 && r->maxinf == xi1) << "row " << i;
    double scale = 1;
    for (int32_t e = 0; e < r->len; e++) {
      const var *v = t.p->vars[r->var[e]];
      if (std::fabs(v->lb) < 1e30) scale += std::fabs(r->val[e] * v->lb);
      if (std::fabs(v->ub) < 1e30) scale += std::fabs(r->val[e] * v->ub);
    }
    EXPECT_NEAR(mn, r->minact, 1e-9 * scale) << "row " << i;
    EXPECT_NEAR(mx, r->maxact, 1e-9 * scale) << "row " << i;
  }
  EXPECT_EQ(lyraxtest::prob_check(t.p), "");
  int32_t tightened = 0;
  for (int32_t j = 0; j < t.p->numvar; j++) {
    const var *v = t.p->vars[j];
    // The solution file holds 8 significant digits.
    const double tol = std::fmax(1e-9, 6e-8 * std::fabs(x[j]));
    EXPECT_GE(x[j], v->lb - tol) << v->name << std::setprecision(17) << " " << x[j] << " " << v->lb;
    EXPECT_LE(x[j], v->ub + tol) << v->name << std::setprecision(17) << " " << x[j] << " " << v->ub;
    double lo = 0, up = 0;
    LRXint32t bk = 0;
    LRX_getvarbound(task, j, &bk, &lo, &up);
    tightened += v->lb > lo || v->ub < up;
  }
  RecordProperty("tightened", tightened);
}

INSTANTIATE_TEST_SUITE_P(Ci, CmioNodePropagation, ::testing::ValuesIn(cinames()));

}  // namespace
