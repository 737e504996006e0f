// The clique table: the row relaxation to binary knapsacks with complemented
// literals and variable-bound substitution, the cliques at their edges, their
// validity on random rows by enumeration and on the shared MIPLIB rows by
// pairwise conflicts, the variables' lists and out-of-memory sweeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "cmio/clique.h"
#include "cmio/lrxicon.h"
#include "cmio/var.h"
#include "cmio/vb.h"
#include "support/cmiofix.h"
#include "support/probcheck.h"
#include "support/testtask.h"

namespace {

using Model = lyraxtest::MioModel;
constexpr double INF = 1e30;

std::vector<std::vector<int32_t>> cliquesof(const cliquetable *t) {
  std::vector<std::vector<int32_t>> out;
  for (int32_t i = 0; i < t->count; i++) {
    std::vector<int32_t> c(t->cliques[i]->literals, t->cliques[i]->literals + t->cliques[i]->count);
    std::sort(c.begin(), c.end());
    out.push_back(c);
  }
  return out;
}

TEST(CmioClique, CliquesAtTheirEdges) {
  struct Case {
    const char *what;
    std::vector<int32_t> types;  // 1 binary, 0 continuous in [0, 5]
    std::vector<double> a;
    double lb, ub;
    std::vector<std::vector<int32_t>> want;
  } cases[] = {
      {"x1 + x2 + x3 <= 1", {1, 1, 1}, {1, 1, 1}, -INF, 1, {{0, 1, 2}}},
      {"3 3 2 1 <= 4", {1, 1, 1, 1}, {3, 3, 2, 1}, -INF, 4, {{0, 1, 2}}},
      {"x1 - x2 <= 0", {1, 1}, {1, -1}, -INF, 0, {{~1, 0}}},
      {"x1 + x2 >= 1: at most one at 0", {1, 1}, {1, 1}, 1, INF, {{~1, ~0}}},
      {"2 x1 + y <= 2: one literal", {1, 0}, {2, 1}, -INF, 2, {}},
      {"4 x1 + 4 x2 - y <= 5: y at its upper bound 5", {1, 1, 0}, {4, 4, -1}, -INF, 5, {}},
      {"4 x1 + 4 x2 + y <= 5: y at 0", {1, 1, 0}, {4, 4, 1}, -INF, 5, {{0, 1}}},
      {"equality x1 + x2 + x3 == 1: both sides", {1, 1, 1}, {1, 1, 1}, 1, 1, {{0, 1, 2}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Model t;
    std::vector<int32_t> pos;
    for (size_t j = 0; j < c.types.size(); j++) {
      t.addvar(0, c.types[j] ? 1 : 5, c.types[j]);
      pos.push_back((int32_t)j);
    }
    t.addrow(pos, c.a, c.lb, c.ub);
    cliquetable *tab = nullptr;
    uint64_t work = 0;
    ASSERT_EQ(clique_buildtable(t.m, t.p, &tab, &work), 0);
    auto got = cliquesof(tab);
    auto want = c.want;
    for (auto &w : want) std::sort(w.begin(), w.end());
    EXPECT_EQ(got, want);
    EXPECT_GT(work, 0u);
    // Every member lists the clique on the side of its literal.
    for (int32_t i = 0; i < tab->count; i++)
      for (int32_t k = 0; k < tab->cliques[i]->count; k++) {
        int32_t id = 0, comp = 0;
        clique_getmember(tab->cliques[i]->literals, k, &id, &comp);
        const var *v = prob_getvarbyid(t.p, id);
        void **list = comp ? v->cliques1 : v->cliques0;
        const int32_t n = comp ? v->numcliques1 : v->numcliques0;
        EXPECT_NE(std::find(list, list + n, tab->cliques[i]), list + n);
      }
    // A rebuild empties the lists first.
    ASSERT_EQ(clique_buildtable(t.m, t.p, &tab, &work), 0);
    int32_t total = 0;
    for (int32_t j = 0; j < t.p->numvar; j++) total += t.p->vars[j]->numcliques0 + t.p->vars[j]->numcliques1;
    int32_t members = 0;
    for (int32_t i = 0; i < tab->count; i++) members += tab->cliques[i]->count;
    EXPECT_EQ(total, members);
    clique_tablefree(t.m, &tab);
  }
}

TEST(CmioClique, KnapsackSubstitutionAndFailure) {
  Model t;
  var *x = t.addvar(0, 10, 0);
  var *y = t.addvar(0, 1, 1);
  var *z = t.addvar(0, 1, 1);
  ASSERT_EQ(vb_addlb(x, t.m, z, 5, 0), 0);  // x >= 5 z
  lrxicon *r = t.addrow({0, 1}, {1, 6}, -INF, 10);
  cliquetable *tab = nullptr;
  ASSERT_EQ(clique_buildtable(t.m, t.p, &tab, nullptr), 0);
  ASSERT_EQ(tab->count, 1);
  auto got = cliquesof(tab);
  EXPECT_EQ(got[0], (std::vector<int32_t>{y->id, z->id}));  // 6 y + 5 z <= 10
  // An infinite lower bound behind a positive coefficient: no knapsack.
  var *w = t.addvar(-INF, 5, 0);
  lrxicon *bad = t.addrow({1, 2, 3}, {1, 1, 1}, -INF, 1);
  std::vector<int32_t> list(4), comp(4);
  std::vector<double> coefs(4);
  double rhs = 0;
  int32_t count = 0, ok = -1;
  ASSERT_EQ(lrxicon_cliqueknapsack(bad, t.m->scratch, 1, list.data(), coefs.data(), comp.data(), &rhs, &count, &ok,
                                   nullptr),
            0);
  EXPECT_EQ(ok, 0);
  // The other side has x's upper bound: -y - z - w <= 1e30 is not used, so
  // take the row x + 6 y <= 10 read as a knapsack directly.
  ASSERT_EQ(lrxicon_cliqueknapsack(r, t.m->scratch, 1, list.data(), coefs.data(), comp.data(), &rhs, &count, &ok,
                                   nullptr),
            0);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(rhs, 10);
  EXPECT_EQ(coefs[z->index], 5);
  EXPECT_EQ(coefs[y->index], 6);
  (void)w;
  clique_tablefree(t.m, &tab);
}

// Random rows over up to 12 binaries and sometimes a continuous variable:
// no feasible assignment puts two literals of a clique at 1.
TEST(CmioClique, CliquesOfRandomRowsAreValid) {
  std::mt19937 rng(5);
  int32_t ncliques = 0;
  for (int32_t trial = 0; trial < 300; trial++) {
    SCOPED_TRACE(trial);
    Model t;
    const int32_t nb = 2 + (int32_t)(rng() % 11);
    const bool cont = rng() % 3 == 0;
    std::vector<int32_t> pos;
    std::vector<double> a;
    std::uniform_int_distribution<int> coef(-6, 9);
    for (int32_t j = 0; j < nb + cont; j++) {
      t.addvar(0, j < nb ? 1 : 3, j < nb ? 1 : 0);
      pos.push_back(j);
      int c = coef(rng);
      a.push_back(c == 0 ? 1 : c);
    }
    double amin = 0, amax = 0;
    for (int32_t j = 0; j < nb + cont; j++) {
      const double ub = j < nb ? 1 : 3;
      amin += std::fmin(0.0, a[j] * ub);
      amax += std::fmax(0.0, a[j] * ub);
    }
    const double r = std::round(amin + (amax - amin) * std::uniform_real_distribution<double>(0, 0.6)(rng));
    const bool upper = rng() % 2;
    t.addrow(pos, a, upper ? -INF : r, upper ? r : INF);
    cliquetable *tab = nullptr;
    ASSERT_EQ(clique_buildtable(t.m, t.p, &tab, nullptr), 0);
    ncliques += tab->count;
    for (uint32_t mask = 0; mask < (1u << nb); mask++) {
      double act = 0;
      for (int32_t j = 0; j < nb; j++) act += (mask >> j & 1) ? a[j] : 0;
      // The continuous variable takes its most helpful value in [0, 3].
      if (cont) act += upper ? std::fmin(0.0, 3 * a[nb]) : std::fmax(0.0, 3 * a[nb]);
      if (upper ? act > r + 1e-9 : act < r - 1e-9) continue;
      for (const auto &c : cliquesof(tab)) {
        int32_t ones = 0;
        for (int32_t l : c) ones += l >= 0 ? (mask >> l & 1) : !(mask >> ~l & 1);
        EXPECT_LE(ones, 1) << "mask " << mask;
      }
    }
    clique_tablefree(t.m, &tab);
  }
  EXPECT_GT(ncliques, 100);
}

// The shared MIPLIB rows: every clique from a row of binaries only is a set
// of pairwise conflicts of that row (both literals at 1 leave no room).
TEST(CmioClique, MiplibCliquesArePairwiseConflicts) {
  std::ifstream tsv(lyraxtest::shared_data("miplib3/optima.tsv"));
  if (!tsv) GTEST_SKIP() << "no shared MIPLIB set";
  std::string line;
  int64_t checked = 0;
  while (std::getline(tsv, line)) {
    std::istringstream in(line);
    std::string name, opt, set;
    in >> name >> opt >> set;
    if (set != "ci") continue;
    const std::string path = lyraxtest::shared_data(("miplib3/" + name + ".mps.gz").c_str());
    if (!lyraxtest::in_sanitized_scope(path)) continue;  // the Release test build checks every ci instance
    SCOPED_TRACE(name);
    lyraxtest::TestTask task;
    ASSERT_EQ(LRX_readdata(task, path.c_str()), 0);
    Model t;
    prob_free(t.m, &t.p);
    ASSERT_EQ(miomain_readtask(t.m, t.s, task, &t.p), 0);
    cliquetable *tab = nullptr;
    ASSERT_EQ(clique_tablecreate(t.m, &tab), 0);
    for (int32_t i = 0; i < t.p->numcon; i++) {
      lrxicon *r = t.p->cons[i];
      bool allbin = r->len > 0;
      for (int32_t e = 0; e < r->len && allbin; e++) allbin = var_isbinary(t.p->vars[r->var[e]]);
      if (!allbin) continue;
      const int32_t before = tab->count;
      ASSERT_EQ(clique_addrow(t.m->scratch, t.m, t.p, r, tab, nullptr), 0);
      // The least and largest activity with two literals forced to 1.
      std::vector<double> coef(t.p->numvar, 0);
      double lo = 0, hi = 0;
      for (int32_t e = 0; e < r->len; e++) {
        const var *v = t.p->vars[r->var[e]];
        coef[v->id] = r->val[e];
        lo += std::fmin(r->val[e] * v->lb, r->val[e] * v->ub);
        hi += std::fmax(r->val[e] * v->lb, r->val[e] * v->ub);
      }
      auto forced = [&](int32_t l, double &mn, double &mx) {
        const int32_t id = l >= 0 ? l : ~l;
        const var *v = prob_getvarbyid(t.p, id);
        const double val = l >= 0 ? 1 : 0, a = coef[id];
        mn += a * val - std::fmin(a * v->lb, a * v->ub);
        mx += a * val - std::fmax(a * v->lb, a * v->ub);
      };
      for (int32_t q = before; q < tab->count; q++) {
        const clique *c = tab->cliques[q];
        for (int32_t u = 0; u < c->count; u++)
          for (int32_t w = u + 1; w < c->count; w++) {
            double mn = lo, mx = hi;
            forced(c->literals[u], mn, mx);
            forced(c->literals[w], mn, mx);
            EXPECT_TRUE(mn > r->ub + 1e-9 || mx < r->lb - 1e-9) << "row " << i;
            checked++;
          }
      }
    }
    clique_tablefree(t.m, &tab);
  }
  EXPECT_GT(checked, 1000);
}

TEST(CmioClique, OutOfMemorySweep) {
  Model t;
  for (int j = 0; j < 4; j++) t.addvar(0, 1, 1);
  t.addvar(0, 10, 0);
  ASSERT_EQ(vb_addlb(t.p->vars[4], t.m, t.p->vars[3], 5, 0), 0);
  t.addrow({0, 1, 2}, {1, 1, 1}, -INF, 1);
  t.addrow({0, 1, 4}, {3, 3, 1}, -INF, 4);  // x4 >= 5 x3: 3 x0 + 3 x1 + 5 x3 <= 4
  int32_t done = 0;
  for (int64_t k = 1; k < 200 && !done; k++) {
    cliquetable *tab = nullptr;
    t.failnext(k);
    const int32_t st = clique_buildtable(t.m, t.p, &tab, nullptr);
    t.fa.fail_at = 0;
    done = st == 0;
    if (st) EXPECT_EQ(st, 1);
    if (done) EXPECT_GE(tab->count, 2);
    clique_tablefree(t.m, &tab);
    EXPECT_EQ(lyraxtest::prob_check(t.p), "");
  }
  EXPECT_EQ(done, 1);
}

}  // namespace
