// A basic solution made from a basis alone, for the sensitivity tests: the
// non-basic items at the bounds their keys name, the basic values from
// B x_B = -N x_N and the duals from B' y = c_B (solves with the task's basis
// of [A -I]), stored with the solution putters and marked optimal. The
// primal and dual infeasibilities and the objective are handed back, so
// that a test can tell whether the basis is optimal for the LP as it stands.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "lyrax.h"
#include "lyrax/lyraxsol.h"

namespace lyraxtest {

inline void setbasicsolsta(LRXtask_t t, int32_t solsta) { lyraxsol_setsolsta(t, LRX_SOL_BAS, solsta); }

struct SenBasis {
  std::vector<double> xc, xx, y, d;  // d: reduced costs of the variables
  double pviol = 0, dviol = 0;       // largest bound violation of a basic item, sign violation of a reduced cost
  double obj = 0;
  double scale = 1;  // largest |x| or |bound| met, for relative tolerances
};

// Minimization only (the sign conventions of the bound duals).
inline bool putbasis(LRXtask_t t, const std::vector<int32_t> &skc, const std::vector<int32_t> &skx, SenBasis *out) {
  int32_t m = 0, n = 0;
  LRX_getnumcon(t, &m);
  LRX_getnumvar(t, &n);
  if ((int32_t)skc.size() != m || (int32_t)skx.size() != n) return false;
  std::vector<int32_t> bkc(m), bkx(n);
  std::vector<double> blc(m), buc(m), blx(n), bux(n), c(n);
  for (int32_t i = 0; i < m; i++) LRX_getconbound(t, i, &bkc[i], &blc[i], &buc[i]);
  for (int32_t j = 0; j < n; j++) LRX_getvarbound(t, j, &bkx[j], &blx[j], &bux[j]);
  if (n > 0) LRX_getc(t, c.data());
  double cfix = 0;
  LRX_getcfix(t, &cfix);
  auto atbound = [](int32_t sk, double l, double u) {
    if (sk == LRX_SK_UPR) return u;
    if (sk == LRX_SK_LOW || sk == LRX_SK_FIX) return l;
    return 0.0;
  };
  SenBasis &s = *out;
  s = SenBasis{};
  s.xc.assign(m, 0.0);
  s.xx.assign(n, 0.0);
  s.y.assign(m, 0.0);
  s.d.assign(n, 0.0);
  if (LRX_putskc(t, LRX_SOL_BAS, skc.data()) || LRX_putskx(t, LRX_SOL_BAS, skx.data())) return false;
  std::vector<int32_t> basis(std::max(m, 1)), sub(std::max(m, 1)), col(std::max(m, 1));
  std::vector<double> val(std::max(m, 1), 0.0), colv(std::max(m, 1));
  if (LRX_initbasissolve(t, basis.data())) return false;
  // B x_B = -(sum over non-basic columns of [A -I] times their values).
  std::vector<double> rhs(m, 0.0);
  for (int32_t j = 0; j < n; j++) {
    if (skx[j] == LRX_SK_BAS) continue;
    s.xx[j] = atbound(skx[j], blx[j], bux[j]);
    int32_t nz = 0;
    LRX_getacol(t, j, &nz, col.data(), colv.data());
    for (int32_t q = 0; q < nz; q++) rhs[col[q]] -= colv[q] * s.xx[j];
  }
  for (int32_t i = 0; i < m; i++)
    if (skc[i] != LRX_SK_BAS) {
      s.xc[i] = atbound(skc[i], blc[i], buc[i]);
      rhs[i] += s.xc[i];
    }
  int32_t nz = 0;
  for (int32_t i = 0; i < m; i++) sub[nz++] = i, val[i] = rhs[i];
  if (m > 0 && LRX_solvewithbasis(t, 0, &nz, sub.data(), val.data())) return false;
  for (int32_t q = 0; q < nz; q++) {
    const int32_t k = sub[q], b = basis[k];
    (b < m ? s.xc[b] : s.xx[b - m]) = val[k];
    val[k] = 0.0;
  }
  // Activities of the basic constraints from the values (the solve gave them
  // too, but A x is what the bounds are about).
  std::vector<double> ax(m, 0.0);
  for (int32_t j = 0; j < n; j++) {
    LRX_getacol(t, j, &nz, col.data(), colv.data());
    for (int32_t q = 0; q < nz; q++) ax[col[q]] += colv[q] * s.xx[j];
  }
  // B' y = c_B (0 for a slack).
  nz = 0;
  for (int32_t k = 0; k < m; k++) {
    const int32_t b = basis[k];
    val[k] = b < m ? 0.0 : c[b - m];
    sub[nz++] = k;
  }
  if (m > 0 && LRX_solvewithbasis(t, 1, &nz, sub.data(), val.data())) return false;
  for (int32_t q = 0; q < nz; q++) s.y[sub[q]] = val[sub[q]], val[sub[q]] = 0.0;
  for (int32_t j = 0; j < n; j++) {
    LRX_getacol(t, j, &nz, col.data(), colv.data());
    double dj = c[j];
    for (int32_t q = 0; q < nz; q++) dj -= colv[q] * s.y[col[q]];
    s.d[j] = dj;
  }
  std::vector<double> slc(m, 0), suc(m, 0), slx(n, 0), sux(n, 0);
  auto duals = [](int32_t sk, double d, double *sl, double *su, double *viol) {
    if (sk == LRX_SK_BAS) {
      *viol = std::max(*viol, std::fabs(d));
      return;
    }
    *sl = d > 0 ? d : 0.0;
    *su = d < 0 ? -d : 0.0;
    if (sk == LRX_SK_LOW) *viol = std::max(*viol, -d);
    if (sk == LRX_SK_UPR) *viol = std::max(*viol, d);
    if (sk == LRX_SK_SUPBAS) *viol = std::max(*viol, std::fabs(d));
  };
  auto primal = [&](double x, double l, double u) {
    s.scale = std::max({s.scale, std::fabs(x), l > -1e30 ? std::fabs(l) : 0.0, u < 1e30 ? std::fabs(u) : 0.0});
    s.pviol = std::max({s.pviol, l - x, x - u});
  };
  for (int32_t i = 0; i < m; i++) {
    duals(skc[i], s.y[i], &slc[i], &suc[i], &s.dviol);
    if (skc[i] == LRX_SK_BAS) {
      s.pviol = std::max(s.pviol, std::fabs(ax[i] - s.xc[i]));
      primal(s.xc[i], blc[i], buc[i]);
    }
  }
  s.obj = cfix;
  for (int32_t j = 0; j < n; j++) {
    duals(skx[j], s.d[j], &slx[j], &sux[j], &s.dviol);
    if (skx[j] == LRX_SK_BAS) primal(s.xx[j], blx[j], bux[j]);
    s.obj += c[j] * s.xx[j];
  }
  if (LRX_putsolution(t, LRX_SOL_BAS, skc.data(), skx.data(), nullptr, s.xc.data(), s.xx.data(), s.y.data(), slc.data(),
                      suc.data(), slx.data(), sux.data(), nullptr))
    return false;
  setbasicsolsta(t, LRX_SOL_STA_OPTIMAL);
  return true;
}

}  // namespace lyraxtest
