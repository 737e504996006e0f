// Small mixed-integer models for brute-force oracles: columns with bounds,
// costs and integrality, rows with bounds, written into a task; the optimum
// of an all-integer model by enumeration.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "lyrax.h"

namespace lyraxtest {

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
inline double bruteinteger(const Model &md) {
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

}  // namespace lyraxtest
