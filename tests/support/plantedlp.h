// Standard-form LPs with a planted optimal face, for basis identification and
// the simplex tests: rows FX, columns LO, RA and FR. On the set P the planted
// x* lies strictly inside its bounds with zero reduced cost; elsewhere it sits
// at a bound with a reduced cost of that bound's sign. b = A x* and
// c = A^T y* + s*, so x* is optimal with objective c^T x*. The interior keys
// are SUPBAS on P and LOW/UPR elsewhere; x adds optional noise to x* as an
// interior-point solution has. onlylo: every column LO with lower bound 0.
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

inline PlantedLp planted_lp(uint32_t seed, int32_t m, int32_t n, int32_t np, double noise = 0.0,
                            bool withfree = true, bool onlylo = false) {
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
    for (int32_t i = 0; i < m; i++) {
      if (i == j % m)
        p.lp.entry(i, j, (g() % 2 ? 1.0 : -1.0) * pos(g));
      else if (g() % 3 == 0)
        p.lp.entry(i, j, u(g));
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

}  // namespace lyraxtest
