// The branch-and-bound search on its own pieces: one job from the root step
// through rounds of the job loop, against brute-force optima of small random
// mixed-integer programs, with the incumbent checked on the original task.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "cmio/lrxicon.h"
#include "support/miosearch.h"
#include "support/miotaskcheck.h"

namespace {

using lyraxtest::MioSearch;

// A small model written into a task: columns with bounds, costs and
// integrality, rows with bounds.
struct Model {
  std::vector<double> lb, ub, c;
  std::vector<int> integer;
  std::vector<std::vector<std::pair<int, double>>> rows;
  std::vector<double> rl, ru;
  int addvar(double l, double u, double cost, int isint) {
    lb.push_back(l), ub.push_back(u), c.push_back(cost), integer.push_back(isint);
    return (int)lb.size() - 1;
  }
  void addrow(std::vector<std::pair<int, double>> t, double l, double u) {
    rows.push_back(t), rl.push_back(l), ru.push_back(u);
  }
  void write(LRXtask_t task) const {
    const int n = (int)lb.size(), m = (int)rows.size();
    ASSERT_EQ(LRX_appendvars(task, n), 0);
    ASSERT_EQ(LRX_appendcons(task, m), 0);
    for (int j = 0; j < n; j++) {
      ASSERT_EQ(LRX_putvarbound(task, j, LRX_BK_RA, lb[j], ub[j]), 0);
      ASSERT_EQ(LRX_putcj(task, j, c[j]), 0);
      if (integer[j]) ASSERT_EQ(LRX_putvartype(task, j, LRX_VAR_TYPE_INT), 0);
    }
    for (int i = 0; i < m; i++) {
      std::vector<LRXint32t> sub;
      std::vector<double> val;
      for (auto &e : rows[i]) sub.push_back(e.first), val.push_back(e.second);
      ASSERT_EQ(LRX_putarow(task, i, (LRXint32t)sub.size(), sub.data(), val.data()), 0);
      const int key = rl[i] == ru[i] ? LRX_BK_FX : (rl[i] <= -1e30 ? LRX_BK_UP : (ru[i] >= 1e30 ? LRX_BK_LO : LRX_BK_RA));
      ASSERT_EQ(LRX_putconbound(task, i, key, rl[i], ru[i]), 0);
    }
  }
  bool feasible(const std::vector<double> &x) const {
    for (size_t i = 0; i < rows.size(); i++) {
      double a = 0;
      for (auto &e : rows[i]) a += e.second * x[e.first];
      if (a < rl[i] - 1e-9 || a > ru[i] + 1e-9) return false;
    }
    return true;
  }
};

// Brute force over every integer point of an all-integer model.
double bruteinteger(const Model &md) {
  const int n = (int)md.lb.size();
  std::vector<double> x(md.lb);
  double best = 1e300;
  for (;;) {
    if (md.feasible(x)) {
      double z = 0;
      for (int j = 0; j < n; j++) z += md.c[j] * x[j];
      best = std::min(best, z);
    }
    int j = 0;
    while (j < n && x[j] >= md.ub[j]) x[j] = md.lb[j], j++;
    if (j == n) return best;
    x[j] += 1;
  }
}

struct Instance {
  Model md;
  double opt;  // 1e300 when infeasible
  std::string kind;
};

// Knapsacks (one or two capacity rows), maximizing value as minimizing its negative.
Instance knapsack(std::mt19937 &rng) {
  Instance in{{}, 0, "knapsack"};
  const int n = 8 + (int)(rng() % 7), rows = 1 + (int)(rng() % 2);
  for (int j = 0; j < n; j++) in.md.addvar(0, 1, -(double)(1 + rng() % 30), 1);
  for (int r = 0; r < rows; r++) {
    std::vector<std::pair<int, double>> t;
    double sum = 0;
    for (int j = 0; j < n; j++) {
      const double w = 1 + rng() % 20;
      t.push_back({j, w});
      sum += w;
    }
    in.md.addrow(t, -1e30, std::floor(sum / 2));
  }
  in.opt = bruteinteger(in.md);
  return in;
}

// General integers in [0, 4] under an equality with small coefficients (its
// right-hand side from a random point, or random and then often infeasible)
// and one inequality.
Instance generalinteger(std::mt19937 &rng) {
  Instance in{{}, 0, "general"};
  const int n = 3 + (int)(rng() % 3);
  for (int j = 0; j < n; j++) in.md.addvar(0, 4, (double)((int)(rng() % 11) - 5), 1);
  std::vector<std::pair<int, double>> eq, le;
  double b = 0;
  for (int j = 0; j < n; j++) {
    double a = (double)((int)(rng() % 7) - 3);
    if (a == 0) a = 2;
    eq.push_back({j, a});
    b += a * (double)(rng() % 5);
    le.push_back({j, (double)(1 + rng() % 3)});
  }
  if (rng() % 4 == 0) b += 1;
  in.md.addrow(eq, b, b);
  in.md.addrow(le, -1e30, 4.0 * n);
  in.opt = bruteinteger(in.md);
  return in;
}

// Fixed charges: binaries x_j open capacity u_j for continuous y_j, demand d
// to be met. For fixed x the best y fills the demand at the cheapest rates.
Instance fixedcharge(std::mt19937 &rng) {
  Instance in{{}, 0, "fixedcharge"};
  const int n = 3 + (int)(rng() % 3);
  std::vector<double> f(n), cy(n), u(n);
  for (int j = 0; j < n; j++) f[j] = 1 + rng() % 20, cy[j] = 1 + rng() % 5, u[j] = 1 + rng() % 6;
  for (int j = 0; j < n; j++) in.md.addvar(0, 1, f[j], 1);
  for (int j = 0; j < n; j++) in.md.addvar(0, u[j], cy[j], 0);
  double total = 0;
  for (int j = 0; j < n; j++) total += u[j];
  const double d = 1 + std::floor((total - 1) * (double)(rng() % 100) / 100.0);
  std::vector<std::pair<int, double>> dem;
  for (int j = 0; j < n; j++) {
    in.md.addrow({{n + j, 1}, {j, -u[j]}}, -1e30, 0);
    dem.push_back({n + j, 1});
  }
  in.md.addrow(dem, d, 1e30);
  double best = 1e300;
  for (int mask = 0; mask < (1 << n); mask++) {
    std::vector<int> order;
    double cap = 0, z = 0;
    for (int j = 0; j < n; j++)
      if (mask >> j & 1) order.push_back(j), cap += u[j], z += f[j];
    if (cap < d) continue;
    std::sort(order.begin(), order.end(), [&](int a, int b) { return cy[a] < cy[b]; });
    double left = d;
    for (int j : order) {
      const double y = std::min(left, u[j]);
      z += y * cy[j];
      left -= y;
    }
    best = std::min(best, z);
  }
  in.opt = best;
  return in;
}

// Infeasible ones: an even combination asked to be odd (the relaxation is
// feasible, every integer point is not), or binaries asked for more than
// their count (the relaxation is infeasible already).
Instance infeasible(std::mt19937 &rng) {
  Instance in{{}, 1e300, "infeasible"};
  const int n = 2 + (int)(rng() % 3);
  std::vector<std::pair<int, double>> t;
  if (rng() % 2) {
    for (int j = 0; j < n; j++) in.md.addvar(0, 3, (double)((int)(rng() % 5) - 2), 1), t.push_back({j, 2.0 * (1 + rng() % 2)});
    const double b = 2 * (double)(rng() % 4) + 1;
    in.md.addrow(t, b, b);
  } else {
    for (int j = 0; j < n; j++) in.md.addvar(0, 1, 1, 1), t.push_back({j, 1});
    in.md.addrow(t, n + 0.5, 1e30);
  }
  EXPECT_EQ(bruteinteger(in.md), 1e300);
  return in;
}

// Solves one instance with the harness and checks the result against the brute force.
void prove(const Instance &in, int index, int64_t *nodes) {
  MioSearch f;
  in.md.write(f.t.task);
  prob_free(f.m, &f.p);  // replaced by the model of the task
  ASSERT_EQ(miomain_loadproblem(f.m, f.s, f.t.task, &f.p), 0);
  const int32_t st = f.solve();
  *nodes += f.o->stats->counters->nodes;
  const std::string what = in.kind + " #" + std::to_string(index);
  if (in.opt >= 1e300) {
    EXPECT_TRUE(st == MIO_STATUS_INFEASIBLE || (st == 0 && f.best() >= 1e300)) << what << " status " << st;
    EXPECT_EQ(f.best(), 1e300) << what;
    return;
  }
  EXPECT_TRUE(st == 0 || st == MIO_STATUS_ABS_GAP) << what << " status " << st;
  EXPECT_NEAR(f.best(), in.opt, 1e-6 * std::max(1.0, std::fabs(in.opt))) << what;
  const sol *x = nullptr;
  ASSERT_GT(solpool_getbestsol(f.o->pool, &x), 0) << what;
  const auto v = lyraxtest::mio_violations(f.t.task, x->values);
  EXPECT_LE(v.integrality, 1e-5) << what;
  EXPECT_LE(v.row, 1e-6) << what;
  EXPECT_LE(v.bound, 1e-6) << what;
}

TEST(CmioSearch, RandomSmallProgramsReachTheBruteForceOptimum) {
  std::mt19937 rng(20261219);
  Instance (*const kinds[])(std::mt19937 &) = {knapsack, generalinteger, fixedcharge, infeasible};
  int64_t nodes = 0;
  for (int i = 0; i < 200; i++) prove(kinds[i % 4](rng), i, &nodes);
  EXPECT_GT(nodes, 500);  // the search branched, not only at the root
}

}  // namespace
