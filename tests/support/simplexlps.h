// Structured LPs with known optima for the simplex optimizers: a degenerate
// assignment problem with a planted permutation, a transportation problem
// at its north-west-corner point and the Klee-Minty cube.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "lyrax.h"
#include "support/farkas.h"
#include "support/lptask.h"
#include "support/plantedlp.h"

namespace lyraxtest {

// The products with A and A' of d, for the certificate checks.
inline Product aty(const LpData &d) {
  return [&d](const std::vector<double> &y) {
    std::vector<double> r(d.n, 0.0);
    for (int32_t j = 0; j < d.n; j++)
      for (auto [i, v] : d.cols[j]) r[j] += v * y[i];
    return r;
  };
}
inline Product ax(const LpData &d) {
  return [&d](const std::vector<double> &x) {
    std::vector<double> r(d.m, 0.0);
    for (int32_t j = 0; j < d.n; j++)
      for (auto [i, v] : d.cols[j]) r[i] += v * x[j];
    return r;
  };
}
// The objective of the planted point.
inline double plantedvalue(const PlantedKeysLp &p) {
  double s = 0.0;
  for (int32_t j = 0; j < p.lp.n; j++) s += p.lp.c[j] * p.x[j];
  for (int32_t i = 0; i < p.lp.m; i++) s += p.lp.cc[i] * p.xc[i];
  return s;
}

// k x k assignment: c_ij = u_i + v_j on a random permutation and above it
// by at least 1 elsewhere; *want the optimum.
inline LpData assignment_lp(std::mt19937 &g, int32_t k, double *want) {
  std::uniform_real_distribution<double> u(-5.0, 5.0), s(1.0, 3.0);
  std::vector<int32_t> perm(k);
  std::iota(perm.begin(), perm.end(), 0);
  std::shuffle(perm.begin(), perm.end(), g);
  std::vector<double> uu(k), vv(k);
  for (auto &x : uu) x = u(g);
  for (auto &x : vv) x = u(g);
  LpData d(2 * k, k * k);
  *want = 0.0;
  for (int32_t i = 0; i < k; i++) {
    for (int32_t j = 0; j < k; j++) {
      const int32_t col = i * k + j;
      const double cost = uu[i] + vv[j] + (perm[i] == j ? 0.0 : s(g));
      d.var(col, LRX_BK_LO, 0.0, 1e30, cost);
      d.entry(i, col, 1.0), d.entry(k + j, col, 1.0);
      if (perm[i] == j) *want += cost;
    }
  }
  for (int32_t i = 0; i < 2 * k; i++) d.row(i, LRX_BK_FX, 1.0, 1.0);
  return d;
}

// a x b transportation with supplies 6 and demands 4, whose partial sums
// coincide (degenerate), optimal at the north-west-corner point.
inline LpData transportation_lp(std::mt19937 &g, int32_t a, int32_t b, double *want) {
  std::uniform_real_distribution<double> u(-5.0, 5.0), s(1.0, 3.0);
  std::vector<double> supply(a, 6.0), demand(b, 4.0);
  std::vector<double> x((size_t)a * b, 0.0);
  {
    int32_t i = 0, j = 0;
    double si = supply[0], dj = demand[0];
    while (i < a && j < b) {
      const double t = std::fmin(si, dj);
      x[(size_t)i * b + j] = t;
      si -= t, dj -= t;
      if (si == 0.0 && ++i < a) si = supply[i];
      if (dj == 0.0 && ++j < b) dj = demand[j];
    }
  }
  std::vector<double> uu(a), vv(b);
  for (auto &v : uu) v = u(g);
  for (auto &v : vv) v = u(g);
  LpData d(a + b, a * b);
  *want = 0.0;
  for (int32_t i = 0; i < a; i++)
    for (int32_t j = 0; j < b; j++) {
      const int32_t col = i * b + j;
      const bool support = x[col] > 0.0 || (j > 0 && x[(size_t)i * b + j - 1] > 0.0 && i + 1 < a &&
                                            x[(size_t)(i + 1) * b + j] > 0.0);
      const double cost = uu[i] + vv[j] + (support ? 0.0 : s(g));
      d.var(col, LRX_BK_LO, 0.0, 1e30, cost);
      d.entry(i, col, 1.0), d.entry(a + j, col, 1.0);
      *want += cost * x[col];
    }
  for (int32_t i = 0; i < a; i++) d.row(i, LRX_BK_FX, supply[i], supply[i]);
  for (int32_t j = 0; j < b; j++) d.row(a + j, LRX_BK_FX, demand[j], demand[j]);
  return d;
}

// The Klee-Minty cube of dimension k: max sum 2^(k-1-j) x_j subject to
// 2 sum_{i<j} 2^(j-i) x_i + x_j <= 5^(j+1), optimum 5^k (as a minimum of the
// negated objective: -5^k).
inline LpData kleeminty_lp(int32_t k) {
  LpData d(k, k);
  for (int32_t j = 0; j < k; j++) d.var(j, LRX_BK_LO, 0.0, 1e30, -std::ldexp(1.0, k - 1 - j));
  for (int32_t jj = 0; jj < k; jj++) {
    for (int32_t i = 0; i < jj; i++) d.entry(jj, i, 2.0 * std::ldexp(1.0, jj - i));
    d.entry(jj, jj, 1.0);
    d.row(jj, LRX_BK_UP, -1e30, std::pow(5.0, jj + 1));
  }
  return d;
}

// An LP with m rows and n columns and no entries (m or n may be 0): rows free,
// lower-bounded and ranged in [-1, 2]; columns ranged, lower- and
// upper-bounded in [-1, 2] with costs -1, 3, -2. With three columns each sits
// at the bound its cost asks for: the optimum is -1·2 + 3·(-1) - 2·2.
inline LpData emptydims_lp(int32_t m, int32_t n) {
  LpData d(m, n);
  for (int32_t i = 0; i < m; i++) d.row(i, i == 0 ? LRX_BK_FR : i == 1 ? LRX_BK_LO : LRX_BK_RA, -1.0, 2.0);
  for (int32_t j = 0; j < n; j++)
    d.var(j, j == 0 ? LRX_BK_RA : j == 1 ? LRX_BK_LO : LRX_BK_UP, -1.0, 2.0, j == 0 ? -1.0 : j == 1 ? 3.0 : -2.0);
  return d;
}
constexpr double kEmptyDimsOptimum = -1.0 * 2.0 + 3.0 * -1.0 + -2.0 * 2.0;

}  // namespace lyraxtest
