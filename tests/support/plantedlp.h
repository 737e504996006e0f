// Linear problems with a planted optimal solution, for basis identification and the simplex
// tests. Two generators:
//  - planted_lp: standard form with a planted optimal face: rows FX, columns LO, RA and FR. On the
//    set P the planted x* lies strictly inside its bounds with zero reduced cost; elsewhere it sits
//    at a bound with a reduced cost of that bound's sign. b = A x* and c = A^T y* + s*, so x* is
//    optimal with objective c^T x*. The interior keys are SUPBAS on P and LOW/UPR elsewhere; x adds
//    optional noise to x* as an interior-point solution has. onlylo: every column LO at 0.
//  - planted_everykey: min c'x, blc <= A x <= buc, blx <= x <= bux with every bound key on rows and
//    columns, built from a chosen primal point, a chosen dual point and a status per item, so that
//    the point is feasible and the duals certify its optimality.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "lyrax.h"
#include "support/lptask.h"

namespace lyraxtest {

struct PlantedLp {
  LpData lp;
  std::vector<double> xstar, ystar, sstar, x;
  std::vector<int32_t> iskx, face;  // face: the columns of P, increasing
  double optimum = 0.0;
};

// colentries > 0: each column holds exactly that many entries (the one in
// row j mod m and others in distinct random rows) instead of about m/3.
inline PlantedLp planted_lp(uint32_t seed, int32_t m, int32_t n, int32_t np, double noise = 0.0,
                            bool withfree = true, bool onlylo = false, int32_t colentries = 0) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0), pos(0.5, 2.0), mid(0.2, 0.8);
  PlantedLp p;
  p.lp = LpData(m, n);
  std::vector<int32_t> perm(n);
  std::iota(perm.begin(), perm.end(), 0);
  std::shuffle(perm.begin(), perm.end(), g);
  std::vector<char> inp(n, 0);
  for (int32_t k = 0; k < std::min(np, n); k++) inp[perm[k]] = 1;
  p.xstar.assign(n, 0.0);
  p.sstar.assign(n, 0.0);
  p.iskx.assign(n, LRX_SK_LOW);
  for (int32_t j = 0; j < n; j++) {
    if (colentries > 0) {
      p.lp.entry(j % m, j, (g() % 2 ? 1.0 : -1.0) * pos(g));
      std::vector<int32_t> rows;
      while ((int32_t)rows.size() < std::min(colentries, m) - 1) {
        const int32_t i = (int32_t)(g() % (uint32_t)m);
        if (i != j % m && std::find(rows.begin(), rows.end(), i) == rows.end()) rows.push_back(i);
      }
      std::sort(rows.begin(), rows.end());
      for (int32_t i : rows) p.lp.entry(i, j, u(g));
    } else {
      for (int32_t i = 0; i < m; i++) {
        if (i == j % m)
          p.lp.entry(i, j, (g() % 2 ? 1.0 : -1.0) * pos(g));
        else if (g() % 3 == 0)
          p.lp.entry(i, j, u(g));
      }
    }
    int32_t kind = onlylo ? 0 : (int32_t)(j % 3);
    if (kind == 2 && !(withfree && inp[j])) kind = 0;
    const double l = onlylo ? 0.0 : u(g), up = l + 1.0 + pos(g);
    if (kind == 0) p.lp.var(j, LRX_BK_LO, l, 1e30, 0.0);
    if (kind == 1) p.lp.var(j, LRX_BK_RA, l, up, 0.0);
    if (kind == 2) p.lp.var(j, LRX_BK_FR, -1e30, 1e30, 0.0);
    if (inp[j]) {
      p.iskx[j] = LRX_SK_SUPBAS;
      p.xstar[j] = kind == 0 ? l + pos(g) : kind == 1 ? l + (up - l) * mid(g) : 2.0 * u(g);
      p.face.push_back(j);
    } else if (kind == 1 && g() % 2) {
      p.xstar[j] = up, p.sstar[j] = -pos(g), p.iskx[j] = LRX_SK_UPR;
    } else {
      p.xstar[j] = l, p.sstar[j] = pos(g);
    }
  }
  p.ystar.resize(m);
  for (double &v : p.ystar) v = u(g);
  std::vector<double> b(m, 0.0);
  for (int32_t j = 0; j < n; j++) {
    double aty = 0.0;
    for (auto [i, v] : p.lp.cols[j]) b[i] += v * p.xstar[j], aty += v * p.ystar[i];
    p.lp.c[j] = aty + p.sstar[j];
    p.optimum += p.lp.c[j] * p.xstar[j];
  }
  for (int32_t i = 0; i < m; i++) p.lp.row(i, LRX_BK_FX, b[i], b[i]);
  p.x = p.xstar;
  for (double &v : p.x) v += noise * u(g);
  return p;
}

struct PlantedKeysLp {
  LpData lp;
  std::vector<double> x, xc;          // the planted point and its row activities
  std::vector<double> y;              // row duals, y = slc - suc
  std::vector<double> slc, suc, slx, sux;
  std::vector<int32_t> skc, skx;      // LOW, UPR, FIX or BAS (inside its bounds)
};

// m rows, n columns, about density * m entries per column. Bound keys cycle
// through LO, UP, FX, FR, RA on rows and columns; an item at a bound carries
// a nonzero dual of the right sign, an inside one a zero dual.
inline PlantedKeysLp planted_everykey(uint32_t seed, int32_t m, int32_t n, double density = 0.3) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0), pos(0.5, 2.0), p01(0.0, 1.0);
  PlantedKeysLp p;
  p.lp = LpData(m, n);
  for (int32_t j = 0; j < n; j++) {
    for (int32_t i = 0; i < m; i++)
      if (p01(rng) < density) p.lp.entry(i, j, u(rng) * 4.0);
    if (p.lp.cols[j].empty()) p.lp.entry((int32_t)(rng() % (uint32_t)m), j, 1.0 + p01(rng));
  }
  p.x.resize(n);
  for (auto &v : p.x) v = u(rng) * 5.0;
  p.xc.assign(m, 0.0);
  for (int32_t j = 0; j < n; j++)
    for (auto [i, v] : p.lp.cols[j]) p.xc[i] += v * p.x[j];
  const int32_t keys[] = {LRX_BK_LO, LRX_BK_UP, LRX_BK_FX, LRX_BK_FR, LRX_BK_RA};
  // Bounds around value v with key bk; returns the status key and the dual.
  auto place = [&](int32_t bk, double v, double *lo, double *up, double *dual) {
    const int32_t side = (int32_t)(rng() % 3);  // 0 inside, 1 at lower, 2 at upper
    *dual = 0.0;
    *lo = v - pos(rng);
    *up = v + pos(rng);
    switch (bk) {
      case LRX_BK_FX:
        *lo = *up = v;
        *dual = u(rng);
        return (int32_t)LRX_SK_FIX;
      case LRX_BK_FR:
        return (int32_t)LRX_SK_BAS;
      case LRX_BK_LO:
        if (side == 1) *lo = v, *dual = pos(rng);
        return side == 1 ? (int32_t)LRX_SK_LOW : (int32_t)LRX_SK_BAS;
      case LRX_BK_UP:
        if (side == 2) *up = v, *dual = -pos(rng);
        return side == 2 ? (int32_t)LRX_SK_UPR : (int32_t)LRX_SK_BAS;
      default:
        if (side == 1) *lo = v, *dual = pos(rng);
        if (side == 2) *up = v, *dual = -pos(rng);
        return side == 1 ? (int32_t)LRX_SK_LOW : side == 2 ? (int32_t)LRX_SK_UPR : (int32_t)LRX_SK_BAS;
    }
  };
  p.y.resize(m);
  p.skc.resize(m);
  p.slc.assign(m, 0.0);
  p.suc.assign(m, 0.0);
  for (int32_t i = 0; i < m; i++) {
    double lo, up, d;
    const int32_t bk = keys[(i + seed) % 5];
    p.skc[i] = place(bk, p.xc[i], &lo, &up, &d);
    p.lp.row(i, bk, lo, up);
    p.y[i] = d;
    (d > 0 ? p.slc[i] : p.suc[i]) = std::fabs(d);
  }
  p.skx.resize(n);
  p.slx.assign(n, 0.0);
  p.sux.assign(n, 0.0);
  for (int32_t j = 0; j < n; j++) {
    double lo, up, z;
    const int32_t bk = keys[(j + 2 * seed + 1) % 5];
    p.skx[j] = place(bk, p.x[j], &lo, &up, &z);
    double aty = 0.0;
    for (auto [i, v] : p.lp.cols[j]) aty += v * p.y[i];
    p.lp.var(j, bk, lo, up, aty + z);
    (z > 0 ? p.slx[j] : p.sux[j]) = std::fabs(z);
  }
  return p;
}

// An L1 regression: min sum t_i over |a_i'x - b_i| <= t_i, modelled with
// rows a_i'x - r_i = b_i, -t_i + r_i <= 0, -t_i - r_i <= 0, optionally with
// bounds on x and nonzero right-hand sides in the pair rows.
inline LpData l1_regression(uint32_t seed, int32_t k, int32_t p, bool shifted) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const int32_t m = 3 * k, n = p + 2 * k;  // x, then (t_i, r_i)
  LpData d(m, n);
  for (int32_t j = 0; j < p; j++) d.var(j, j % 2 ? LRX_BK_RA : LRX_BK_FR, -2.0, 2.0, 0.0);
  for (int32_t i = 0; i < k; i++) {
    const int32_t t = p + 2 * i, r = t + 1;
    d.var(t, i % 2 ? LRX_BK_FR : LRX_BK_LO, i % 2 ? -1e30 : 0.0, 1e30, 0.5 + std::fabs(u(g)));
    d.var(r, i % 3 == 0 ? LRX_BK_RA : LRX_BK_FR, -3.0, 3.0, 0.0);
    const double b = u(g), s = shifted ? 0.5 * u(g) : 0.0;
    // With a shift: |r_i - s| <= t_i, that is -t + r <= s, -t - r <= -s.
    d.row(3 * i, LRX_BK_FX, b, b);
    for (int32_t j = 0; j < p; j++)
      if (g() % 2) d.entry(3 * i, j, u(g));
    d.entry(3 * i, r, -1.0);
    d.row(3 * i + 1, LRX_BK_UP, -1e30, s);
    d.row(3 * i + 2, LRX_BK_UP, -1e30, -s);
    d.entry(3 * i + 1, t, -1.0), d.entry(3 * i + 2, t, -1.0);
    d.entry(3 * i + 1, r, 1.0), d.entry(3 * i + 2, r, -1.0);
  }
  return d;
}

}  // namespace lyraxtest
