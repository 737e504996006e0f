// The optimality conditions of min c'x + x'Qx/2 + cfix over the bounds of Ax
// and x, measured on a task's interior solution by plain arithmetic on the
// task's data: c + Qx - A'y - slx + sux = 0 relative to its largest term,
// the bounds of Ax and x relative to each bound, the stored activities
// against Ax, y = slc - suc, bound duals nonnegative, and the relative gap
// between the primal and the dual objective. Each measure is given as a
// multiple of its limit (at most 1 passes), with the row or column where it
// is worst. The Maros tests and bench_qp share it.
#pragma once
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lyrax.h"

namespace lyraxtest {

struct KktMeasure {
  double ratio = 0.0;  // worst value over its limit
  int32_t at = -1;     // row or column where it is worst (-1: none or global)
};

struct MarosKkt {
  KktMeasure dual;       // |c + Qx - A'y - slx + sux| <= 1e-7 * largest term (at least 1)
  KktMeasure rowbound;   // Ax within the row bounds to 1e-7 (1 + |bound|)
  KktMeasure colbound;   // x within its bounds to 1e-7 (1 + |bound|)
  KktMeasure activity;   // |xc - Ax| <= 1e-7 (1 + |Ax|)
  KktMeasure ysplit;     // |y - (slc - suc)| <= 1e-9 * largest term
  KktMeasure dualsign;   // slc, suc, slx, sux >= -1e-7 * largest term
  KktMeasure gap;        // |pobj - dobj| <= 1e-7 max(1, |pobj|)
  double pobj = NAN;
  int32_t solsta = -1;
  // Each measure with its name.
  std::array<std::pair<const char *, const KktMeasure *>, 7> measures() const {
    return {{{"dual residual", &dual},
             {"row bound", &rowbound},
             {"column bound", &colbound},
             {"activity", &activity},
             {"y = slc - suc", &ysplit},
             {"bound dual sign", &dualsign},
             {"gap", &gap}}};
  }
  double worst() const {
    double w = 0.0;
    for (const auto &[name, m] : measures()) w = std::fmax(w, m->ratio);
    return w;
  }
  bool holds() const { return worst() <= 1.0; }
};

inline void kkt_note(KktMeasure &m, double ratio, int32_t at) {
  if (std::isnan(ratio)) ratio = INFINITY;
  if (ratio > m.ratio) {
    m.ratio = ratio;
    m.at = at;
  }
}

// The lower triangle of the task's Q as triplets.
struct QobjTriplets {
  std::vector<int32_t> i, j;
  std::vector<double> v;
};

inline QobjTriplets maros_qobj(LRXtask_t t) {
  int64_t nq = 0;
  LRX_getnumqobjnz64(t, &nq);
  QobjTriplets q;
  q.i.resize(nq);
  q.j.resize(nq);
  q.v.resize(nq);
  int64_t surp = nq, got = 0;
  LRX_getqobj64(t, nq, &surp, &got, q.i.data(), q.j.data(), q.v.data());
  q.i.resize(got);
  q.j.resize(got);
  q.v.resize(got);
  return q;
}

inline MarosKkt maros_kkt(LRXtask_t t) {
  MarosKkt out;
  int32_t m = 0, n = 0, prosta = 0;
  LRX_getnumcon(t, &m);
  LRX_getnumvar(t, &n);
  double cfix = 0.0;
  LRX_getcfix(t, &cfix);
  std::vector<double> c(n), blc(m), buc(m), blx(n), bux(n), xc(m), xx(n), y(m), slc(m), suc(m), slx(n), sux(n),
      snx(n);
  std::vector<int32_t> bkc(m), bkx(n), skc(m), skx(n);
  LRX_getcslice(t, 0, n, c.data());
  LRX_getconboundslice(t, 0, m, bkc.data(), blc.data(), buc.data());
  LRX_getvarboundslice(t, 0, n, bkx.data(), blx.data(), bux.data());
  if (LRX_getsolution(t, LRX_SOL_ITR, &prosta, &out.solsta, skc.data(), skx.data(), nullptr, xc.data(), xx.data(),
                      y.data(), slc.data(), suc.data(), slx.data(), sux.data(), snx.data()) != 0)
    return out;
  const QobjTriplets q = maros_qobj(t);
  std::vector<double> qx(n, 0.0);
  for (size_t e = 0; e < q.v.size(); e++) {
    qx[q.i[e]] += q.v[e] * xx[q.j[e]];
    if (q.i[e] != q.j[e]) qx[q.j[e]] += q.v[e] * xx[q.i[e]];
  }
  double xqx = 0.0, scale = 1.0;
  for (int32_t j = 0; j < n; j++) xqx += xx[j] * qx[j];
  std::vector<double> r(n), ax(m, 0.0);
  std::vector<int32_t> sub(m + 1);
  std::vector<double> val(m + 1);
  for (int32_t j = 0; j < n; j++) {
    int32_t nz = 0;
    LRX_getacol(t, j, &nz, sub.data(), val.data());
    double aty = 0.0;
    for (int32_t e = 0; e < nz; e++) {
      aty += val[e] * y[sub[e]];
      ax[sub[e]] += val[e] * xx[j];
    }
    r[j] = c[j] + qx[j] - aty - slx[j] + sux[j];
    scale = std::fmax(scale, std::fmax(std::fabs(c[j]), std::fmax(std::fabs(qx[j]), std::fabs(aty))));
    scale = std::fmax(scale, std::fmax(std::fabs(slx[j]), std::fabs(sux[j])));
  }
  for (int32_t j = 0; j < n; j++) kkt_note(out.dual, std::fabs(r[j]) / (1e-7 * scale), j);
  auto lower = [](int32_t k) { return k == LRX_BK_LO || k == LRX_BK_FX || k == LRX_BK_RA; };
  auto upper = [](int32_t k) { return k == LRX_BK_UP || k == LRX_BK_FX || k == LRX_BK_RA; };
  double dobj = cfix - 0.5 * xqx;
  auto side = [&](KktMeasure &bound, int32_t k, double v, double l, double u, double sl, double su, int32_t i) {
    if (lower(k)) kkt_note(bound, (l - v) / (1e-7 * (1.0 + std::fabs(l))), i);
    if (upper(k)) kkt_note(bound, (v - u) / (1e-7 * (1.0 + std::fabs(u))), i);
    kkt_note(out.dualsign, -sl / (1e-7 * scale), i);
    kkt_note(out.dualsign, -su / (1e-7 * scale), i);
    if (lower(k)) dobj += sl * l;
    if (upper(k)) dobj -= su * u;
  };
  for (int32_t i = 0; i < m; i++) {
    kkt_note(out.activity, std::fabs(xc[i] - ax[i]) / (1e-7 * (1.0 + std::fabs(ax[i]))), i);
    kkt_note(out.ysplit, std::fabs(y[i] - (slc[i] - suc[i])) / (1e-9 * scale), i);
    side(out.rowbound, bkc[i], ax[i], blc[i], buc[i], slc[i], suc[i], i);
  }
  for (int32_t j = 0; j < n; j++) side(out.colbound, bkx[j], xx[j], blx[j], bux[j], slx[j], sux[j], j);
  double pobj = cfix + 0.5 * xqx;
  for (int32_t j = 0; j < n; j++) pobj += c[j] * xx[j];
  kkt_note(out.gap, std::fabs(pobj - dobj) / (1e-7 * std::fmax(1.0, std::fabs(pobj))), -1);
  out.pobj = pobj;
  return out;
}

}  // namespace lyraxtest
