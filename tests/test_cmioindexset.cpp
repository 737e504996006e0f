// Index sets and the propagation of binary fixings through cliques and
// implications: the edge cases, soundness against enumeration of random
// binary systems, and out-of-memory.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "cmio/clique.h"
#include "cmio/impl.h"
#include "cmio/indexset.h"
#include "cmio/lrxicon.h"
#include "cmio/var.h"
#include "support/cmiofix.h"

namespace {

using Model = lyraxtest::MioModel;
constexpr double INF = 1e30;

struct Seen {
  std::vector<std::tuple<int32_t, int32_t, double>> calls;
};
void record(void *data, int32_t kind, const var *v, double value) {
  static_cast<Seen *>(data)->calls.emplace_back(kind, v->id, value);
}

// A clique of the given literals, entered into the table and the members' lists.
clique *addclique(Model &t, cliquetable *tab, std::vector<int32_t> lits) {
  clique *c = nullptr;
  EXPECT_EQ(clique_create(t.m, (int32_t)lits.size(), &c), 0);
  for (int32_t l : lits) c->literals[c->count++] = l;
  EXPECT_EQ(clique_tableappend(t.m, tab, c), 0);
  for (int32_t l : lits) EXPECT_EQ(clique_addtovar(prob_getvarbyid(t.p, l >= 0 ? l : ~l), t.m, l < 0, c), 0);
  return c;
}

struct Bounds {
  std::vector<double> lb, ub;
  explicit Bounds(const Model &t) {
    for (int32_t j = 0; j < t.p->numvar; j++) lb.push_back(t.p->vars[j]->lb), ub.push_back(t.p->vars[j]->ub);
  }
};

TEST(CmioIndexset, FixingsAtTheirEdges) {
  Model t;
  for (int j = 0; j < 4; j++) t.addvar(0, 1, 1);  // x0..x3 binary
  t.addvar(0, 3, 1);                              // x4 general integer
  t.addvar(0, 5, 0);                              // x5 continuous
  cliquetable *tab = nullptr;
  ASSERT_EQ(clique_tablecreate(t.m, &tab), 0);
  addclique(t, tab, {0, 1});
  addclique(t, tab, {~1, 2});     // at most one of 1 - x1 and x2: x1 = 0 forces x2 = 0
  addclique(t, tab, {0, ~0, 3});  // both literals of x0: not acted on for x0
  // x0 = 1 implies x4 <= 0.5 and x5 >= 1e-10 (no real change); x4 = 0 would imply x5 <= 0.2.
  ASSERT_EQ(impl_add(t.p->vars[0]->impl1le, t.m, 4, 0.5), 0);
  ASSERT_EQ(impl_add(t.p->vars[0]->impl1ge, t.m, 5, 1e-10), 0);
  ASSERT_EQ(impl_add(t.p->vars[4]->impl0le, t.m, 5, 0.2), 0);
  Bounds b(t);
  b.lb[0] = 1;
  Seen seen;
  int32_t conflict = -1;
  const int32_t start[] = {0, 0};
  ASSERT_EQ(indexset_propagatefixings(t.m, t.m->scratch, t.p, start, 2, b.lb.data(), b.ub.data(), &conflict, record,
                                      &seen),
            0);
  EXPECT_EQ(conflict, 0);
  // x1 -> 0 (clique 1), then x1 = 0 makes 1 - x1 true: x2 -> 0; x3 -> 0 from
  // the third clique; x4 <= 0.5 not followed further; nothing for x5.
  EXPECT_EQ(b.ub[1], 0);
  EXPECT_EQ(b.ub[2], 0);
  EXPECT_EQ(b.ub[3], 0);
  EXPECT_EQ(b.ub[4], 0.5);
  EXPECT_EQ(b.ub[5], 5);
  EXPECT_EQ(b.lb[5], 0);
  EXPECT_EQ(b.lb[0], 1);
  EXPECT_EQ(b.ub[0], 1);
  ASSERT_EQ(seen.calls.size(), 4u);
  int32_t x4calls = 0;
  for (auto &c : seen.calls) {
    EXPECT_EQ(std::get<0>(c), DOMPROP_UPPER);
    if (std::get<1>(c) == 4) {
      x4calls++;
      EXPECT_EQ(std::get<2>(c), 0.5);
    }
  }
  EXPECT_EQ(x4calls, 1);
  // A conflict: x1 fixed to 1 already and x0 at 1 again; no callback for x1.
  Bounds c(t);
  c.lb[0] = 1;
  c.lb[1] = 1;
  seen.calls.clear();
  ASSERT_EQ(indexset_propagatefixings(t.m, t.m->scratch, t.p, start, 1, c.lb.data(), c.ub.data(), &conflict, record,
                                      &seen),
            0);
  EXPECT_EQ(conflict, 1);
  for (auto &k : seen.calls) EXPECT_NE(std::get<1>(k), 1);
  // The marks came back zero: the same start works as before.
  Bounds d(t);
  d.lb[0] = 1;
  ASSERT_EQ(indexset_propagatefixings(t.m, t.m->scratch, t.p, start, 1, d.lb.data(), d.ub.data(), &conflict, nullptr,
                                      nullptr),
            0);
  EXPECT_EQ(conflict, 0);
  EXPECT_EQ(d.ub, b.ub);
  // x0 at 0 makes 1 - x0 true: the third clique forces x3 to 0 (x0's own
  // two literals are skipped).
  Bounds e(t);
  e.ub[0] = 0;
  ASSERT_EQ(indexset_propagatefixings(t.m, t.m->scratch, t.p, start, 1, e.lb.data(), e.ub.data(), &conflict, nullptr,
                                      nullptr),
            0);
  EXPECT_EQ(e.ub[3], 0);
  EXPECT_EQ(e.ub[1], 1);
  clique_tablefree(t.m, &tab);
}

// Random binary rows: their cliques and implications, propagated from one
// fixing, keep every feasible completion inside the bounds, and a conflict
// comes only when the fixing has no feasible completion.
TEST(CmioIndexset, FixingsAreSound) {
  std::mt19937 rng(77);
  int32_t conflicts = 0, changes = 0;
  for (int32_t trial = 0; trial < 500; trial++) {
    SCOPED_TRACE(trial);
    Model t;
    const int32_t n = 3 + (int32_t)(rng() % 6);
    for (int32_t j = 0; j < n; j++) t.addvar(0, 1, 1);
    std::vector<std::vector<double>> rows;
    std::vector<double> rhs;
    std::uniform_int_distribution<int> coef(-4, 5);
    for (int32_t i = 0; i < 3; i++) {
      std::vector<int32_t> pos;
      std::vector<double> a(n, 0);
      std::vector<double> val;
      for (int32_t j = 0; j < n; j++)
        if (rng() % 2) {
          a[j] = coef(rng);
          if (a[j] == 0) a[j] = 2;
          pos.push_back(j);
          val.push_back(a[j]);
        }
      double pos1 = 0;
      for (double x : a) pos1 += x > 0 ? x : 0;
      const double r = std::floor(pos1 * 0.3);
      t.addrow(pos, val, -INF, r);
      rows.push_back(a);
      rhs.push_back(r);
    }
    cliquetable *tab = nullptr;
    ASSERT_EQ(clique_buildtable(t.m, t.p, &tab, nullptr), 0);
    const int32_t b0 = (int32_t)(rng() % n), val0 = rng() % 2;
    Bounds b(t);
    (val0 ? b.lb : b.ub)[b0] = val0;
    int32_t conflict = 0;
    ASSERT_EQ(indexset_propagatefixings(t.m, t.m->scratch, t.p, &b0, 1, b.lb.data(), b.ub.data(), &conflict, nullptr,
                                        nullptr),
              0);
    int32_t feasible = 0;
    for (uint32_t mask = 0; mask < (1u << n); mask++) {
      if ((int32_t)(mask >> b0 & 1) != val0) continue;
      bool ok = true;
      for (size_t i = 0; i < rows.size() && ok; i++) {
        double s = 0;
        for (int32_t j = 0; j < n; j++) s += (mask >> j & 1) ? rows[i][j] : 0;
        ok = s <= rhs[i] + 1e-9;
      }
      if (!ok) continue;
      feasible++;
      if (conflict) continue;
      for (int32_t j = 0; j < n; j++) {
        EXPECT_GE((double)(mask >> j & 1), b.lb[j]) << j;
        EXPECT_LE((double)(mask >> j & 1), b.ub[j]) << j;
      }
    }
    if (feasible > 0) EXPECT_EQ(conflict, 0);
    conflicts += conflict;
    for (int32_t j = 0; j < n; j++)
      if (j != b0) changes += (b.lb[j] != 0) + (b.ub[j] != 1);
    clique_tablefree(t.m, &tab);
  }
  std::printf("conflicts %d, bounds changed %d\n", conflicts, changes);
  EXPECT_GT(conflicts, 5);
  EXPECT_GT(changes, 200);
}

TEST(CmioIndexset, OutOfMemoryLeavesTheBounds) {
  Model t;
  for (int j = 0; j < 3; j++) t.addvar(0, 1, 1);
  cliquetable *tab = nullptr;
  ASSERT_EQ(clique_tablecreate(t.m, &tab), 0);
  addclique(t, tab, {0, 1, 2});
  for (int64_t k = 1; k <= 3; k++) {
    lyraxtest::MioMem fresh;  // no scratch block cached yet
    Bounds b(t);
    b.lb[0] = 1;
    int32_t conflict = -1;
    const int32_t start[] = {0};
    fresh.failnext(k);
    const int32_t st =
        indexset_propagatefixings(fresh.m, fresh.m->scratch, t.p, start, 1, b.lb.data(), b.ub.data(), &conflict,
                                  nullptr, nullptr);
    fresh.fa.fail_at = 0;
    EXPECT_EQ(st, 1) << k;
    EXPECT_EQ(conflict, 0);
    EXPECT_EQ(b.ub[1], 1);
  }
  clique_tablefree(t.m, &tab);
}

}  // namespace
