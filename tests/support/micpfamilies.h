// Generated mixed-integer conic families with fixed seeds, shared by the tests
// and the bench: each member fills a task and carries its optimum, found by
// enumerating the integer points and evaluating the objective directly (no
// solver involved). A member without integer points has the optimum kMicpInf.
#pragma once
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "lyrax.h"

namespace lyraxtest {

constexpr double kMicpInf = 1e30;

#define LYRAXMICP_CHECK(call)        \
  do {                               \
    const int32_t micp_r_ = (call);  \
    if (micp_r_) return micp_r_;     \
  } while (0)

// Enumerates the integer points of [lo, hi]^n and returns the least value of f over them
// (kMicpInf when f is kMicpInf everywhere: no feasible point).
inline double micp_enumerate(int32_t n, int32_t lo, int32_t hi, const std::function<double(const std::vector<int32_t> &)> &f) {
  std::vector<int32_t> z(n, lo);
  double best = kMicpInf;
  for (;;) {
    best = std::fmin(best, f(z));
    int32_t j = 0;
    while (j < n && z[j] == hi) z[j++] = lo;
    if (j == n) return best;
    z[j]++;
  }
}

inline int32_t micp_addvar(LRXtask_t t, double lo, double hi, bool integer) {
  LRXint32t j = 0;
  LRX_getnumvar(t, &j);
  LYRAXMICP_CHECK(LRX_appendvars(t, 1));
  const LRXint32t key = lo <= -kMicpInf ? (hi >= kMicpInf ? LRX_BK_FR : LRX_BK_UP)
                                    : (hi >= kMicpInf ? LRX_BK_LO : (lo == hi ? LRX_BK_FX : LRX_BK_RA));
  LYRAXMICP_CHECK(LRX_putvarbound(t, j, key, lo, hi));
  if (integer) LYRAXMICP_CHECK(LRX_putvartype(t, j, LRX_VAR_TYPE_INT));
  return 0;
}

// Appends the row sum_k a[k] x[idx[k]] in [lo, hi].
inline int32_t micp_addrow(LRXtask_t t, const std::vector<LRXint32t> &idx, const std::vector<double> &a, double lo, double hi) {
  LRXint32t i = 0;
  LRX_getnumcon(t, &i);
  LYRAXMICP_CHECK(LRX_appendcons(t, 1));
  LYRAXMICP_CHECK(LRX_putarow(t, i, (LRXint32t)idx.size(), idx.data(), a.data()));
  const LRXint32t key = lo <= -kMicpInf ? LRX_BK_UP : (hi >= kMicpInf ? LRX_BK_LO : (lo == hi ? LRX_BK_FX : LRX_BK_RA));
  LYRAXMICP_CHECK(LRX_putconbound(t, i, key, lo, hi));
  return 0;
}

// A generated member: the task it fills and the optimum found by enumeration (kMicpInf when
// the member has no integer point).
struct micp_member {
  std::function<int32_t(LRXtask_t)> build;  // 0 or the first failing response
  double optimum = kMicpInf;
  bool quadratic = false;
  std::string oracle;  // when not empty: the member as JSON for the enumeration with CVXOPT, optimum unset
  // When positive: the first variables are binaries whose assignments the oracle enumerates,
  // each continuous problem solved by the library's own conic optimizer (optimum unset).
  int32_t binaries = 0;
};

// Integer least squares: min ||A x - b|| over x in [-3, 3]^n, written as min t with
// r = A x - b and t >= ||r|| (a quadratic cone). With `odd`, the row 2 x0 = 1 leaves the
// relaxation feasible and no integer point.
inline micp_member micp_leastsquares(uint32_t seed, int32_t n, int32_t m, bool odd) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> a(m * n), b(m);
  for (double &v : a) v = u(rng);
  for (int32_t i = 0; i < m; i++) {
    double s = 0;
    for (int32_t j = 0; j < n; j++) s += a[i * n + j] * 3.2 * u(rng);
    b[i] = s + 0.3 * u(rng);
  }
  micp_member out;
  out.build = [=](LRXtask_t t) -> int32_t {
    for (int32_t j = 0; j < n; j++) micp_addvar(t, -3, 3, true);
    for (int32_t i = 0; i < m; i++) micp_addvar(t, -kMicpInf, kMicpInf, false);
    LYRAXMICP_CHECK(micp_addvar(t, -kMicpInf, kMicpInf, false));  // t
    for (int32_t i = 0; i < m; i++) {
      std::vector<LRXint32t> idx;
      std::vector<double> v;
      for (int32_t j = 0; j < n; j++) idx.push_back(j), v.push_back(-a[i * n + j]);
      idx.push_back(n + i), v.push_back(1.0);
      LYRAXMICP_CHECK(micp_addrow(t, idx, v, -b[i], -b[i]));
    }
    if (odd) micp_addrow(t, {0}, {2.0}, 1.0, 1.0);
    std::vector<LRXint32t> members{n + m};
    for (int32_t i = 0; i < m; i++) members.push_back(n + i);
    LYRAXMICP_CHECK(LRX_appendcone(t, LRX_CT_QUAD, 0.0, (LRXint32t)members.size(), members.data()));
    LYRAXMICP_CHECK(LRX_putcj(t, n + m, 1.0));
    return 0;
  };
  if (odd) return out;
  out.optimum = micp_enumerate(n, -3, 3, [&](const std::vector<int32_t> &x) {
    double s = 0;
    for (int32_t i = 0; i < m; i++) {
      double r = -b[i];
      for (int32_t j = 0; j < n; j++) r += a[i * n + j] * x[j];
      s += r * r;
    }
    return std::sqrt(s);
  });
  return out;
}

// A sum of squares min sum_j w_j (x_j - c_j)^2 over x in [-3, 3]^n with a coupling row
// sum_j g_j x_j <= d, each square through a rotated cone 2 s_j h_j >= y_j^2 with h_j = 1/2.
inline micp_member micp_sumofsquares(uint32_t seed, int32_t n) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-3, 3), w(0.5, 2);
  std::uniform_int_distribution<int32_t> g(1, 3);
  std::vector<double> c(n), wt(n), gc(n);
  double d = 0;
  for (int32_t j = 0; j < n; j++) c[j] = u(rng), wt[j] = w(rng), gc[j] = g(rng), d += gc[j] * c[j];
  d -= 2.5;  // the row cuts the unconstrained optimum off
  micp_member out;
  out.build = [=](LRXtask_t t) -> int32_t {
    // x_j, then per square y_j, s_j, h_j.
    for (int32_t j = 0; j < n; j++) micp_addvar(t, -3, 3, true);
    for (int32_t j = 0; j < n; j++) {
      LYRAXMICP_CHECK(micp_addvar(t, -kMicpInf, kMicpInf, false));
      LYRAXMICP_CHECK(micp_addvar(t, 0, kMicpInf, false));
      LYRAXMICP_CHECK(micp_addvar(t, 0.5, 0.5, false));
    }
    std::vector<LRXint32t> all;
    for (int32_t j = 0; j < n; j++) {
      const LRXint32t y = n + 3 * j;
      LYRAXMICP_CHECK(micp_addrow(t, {y, j}, {1.0, -1.0}, -c[j], -c[j]));
      const LRXint32t members[3] = {y + 1, y + 2, y};
      LYRAXMICP_CHECK(LRX_appendcone(t, LRX_CT_RQUAD, 0.0, 3, members));
      LYRAXMICP_CHECK(LRX_putcj(t, y + 1, wt[j]));
      all.push_back(j);
    }
    LYRAXMICP_CHECK(micp_addrow(t, all, gc, -kMicpInf, d));
    return 0;
  };
  out.optimum = micp_enumerate(n, -3, 3, [&](const std::vector<int32_t> &x) {
    double row = 0, s = 0;
    for (int32_t j = 0; j < n; j++) row += gc[j] * x[j], s += wt[j] * (x[j] - c[j]) * (x[j] - c[j]);
    return row <= d + 1e-9 ? s : kMicpInf;
  });
  return out;
}

// A convex integer quadratic problem min 1/2 x'Qx + q'x over x in [-2, 2]^n with Q = L L' + I/2,
// entered as a quadratic task (the search reads its conic form). Its cones are those of the
// conic form, so the counts are not compared with the task's.
inline micp_member micp_quadratic(uint32_t seed, int32_t n) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> l(n * n), q(n * n, 0.0), lin(n);
  for (double &v : l) v = u(rng);
  for (int32_t i = 0; i < n; i++)
    for (int32_t j = 0; j < n; j++) {
      for (int32_t k = 0; k < n; k++) q[i * n + j] += l[i * n + k] * l[j * n + k];
      if (i == j) q[i * n + j] += 0.5;
    }
  for (double &v : lin) v = 3 * u(rng);
  micp_member out;
  out.quadratic = true;
  out.build = [=](LRXtask_t t) -> int32_t {
    for (int32_t j = 0; j < n; j++) micp_addvar(t, -2, 2, true), LRX_putcj(t, j, lin[j]);
    std::vector<LRXint32t> qi, qj;
    std::vector<double> qv;
    for (int32_t i = 0; i < n; i++)
      for (int32_t j = 0; j <= i; j++) qi.push_back(i), qj.push_back(j), qv.push_back(q[i * n + j]);
    LYRAXMICP_CHECK(LRX_putqobj(t, (LRXint32t)qv.size(), qi.data(), qj.data(), qv.data()));
    return 0;
  };
  out.optimum = micp_enumerate(n, -2, 2, [&](const std::vector<int32_t> &x) {
    double f = 0;
    for (int32_t i = 0; i < n; i++) {
      f += lin[i] * x[i];
      for (int32_t j = 0; j < n; j++) f += 0.5 * x[i] * q[i * n + j] * x[j];
    }
    return f;
  });
  return out;
}

// min sum_j |x_j - c_j|^1.5 over x in [-3, 3]^n with a coupling row sum_j x_j >= d: each
// term t_j >= |y_j|^1.5 through the power cone t^(2/3) h^(1/3) >= |y| with h = 1, or, with
// dual, through the dual power cone (t/a)^a (h/(1-a))^(1-a) >= |y| with a = 2/3 and h = 1/3,
// which gives t >= (2/3) |y|^1.5.
inline micp_member micp_powerdev(uint32_t seed, int32_t n, bool dual) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-3, 3);
  std::vector<double> c(n);
  double d = 1.5;
  for (int32_t j = 0; j < n; j++) c[j] = u(rng), d += c[j];
  const double alpha = 2.0 / 3, h = dual ? 1.0 / 3 : 1.0, scale = dual ? 2.0 / 3 : 1.0;
  micp_member out;
  out.build = [=](LRXtask_t t) -> int32_t {
    for (int32_t j = 0; j < n; j++) LYRAXMICP_CHECK(micp_addvar(t, -3, 3, true));
    std::vector<LRXint32t> all;
    std::vector<double> ones;
    for (int32_t j = 0; j < n; j++) {
      const LRXint32t base = n + 3 * j;  // t_j, h_j, y_j
      LYRAXMICP_CHECK(micp_addvar(t, 0, kMicpInf, false));
      LYRAXMICP_CHECK(micp_addvar(t, h, h, false));
      LYRAXMICP_CHECK(micp_addvar(t, -kMicpInf, kMicpInf, false));
      LYRAXMICP_CHECK(micp_addrow(t, {base + 2, j}, {1.0, -1.0}, -c[j], -c[j]));
      const LRXint32t members[3] = {base, base + 1, base + 2};
      LYRAXMICP_CHECK(LRX_appendcone(t, dual ? LRX_CT_DPOW : LRX_CT_PPOW, alpha, 3, members));
      LYRAXMICP_CHECK(LRX_putcj(t, base, 1.0));
      all.push_back(j), ones.push_back(1.0);
    }
    LYRAXMICP_CHECK(micp_addrow(t, all, ones, d, kMicpInf));
    return 0;
  };
  out.optimum = micp_enumerate(n, -3, 3, [&](const std::vector<int32_t> &x) {
    double row = 0, f = 0;
    for (int32_t j = 0; j < n; j++) row += x[j], f += scale * std::pow(std::fabs(x[j] - c[j]), 1.5);
    return row >= d - 1e-9 ? f : kMicpInf;
  });
  return out;
}

// min log sum_i exp(a_i'x - b_i) + g'x over x in [-2, 2]^n, as min s + g'x with
// sum_i u_i <= 1 and u_i >= exp(a_i'x - b_i - s) through exponential cones (u_i, 1, r_i), or,
// with dual, through dual exponential cones (u_i, v_i, -1) with v_i = -r_i - 1, since
// u >= -w exp(v/w - 1) reads u >= exp(r) at w = -1.
inline micp_member micp_logsumexp(uint32_t seed, int32_t n, int32_t m, bool dual) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> a(m * n), b(m), g(n);
  for (double &v : a) v = u(rng);
  for (double &v : b) v = u(rng);
  for (double &v : g) v = 0.5 * u(rng);
  micp_member out;
  out.build = [=](LRXtask_t t) -> int32_t {
    for (int32_t j = 0; j < n; j++) {
      LYRAXMICP_CHECK(micp_addvar(t, -2, 2, true));
      LYRAXMICP_CHECK(LRX_putcj(t, j, g[j]));
    }
    const LRXint32t s = n;
    LYRAXMICP_CHECK(micp_addvar(t, -kMicpInf, kMicpInf, false));
    LYRAXMICP_CHECK(LRX_putcj(t, s, 1.0));
    std::vector<LRXint32t> us;
    std::vector<double> ones;
    for (int32_t i = 0; i < m; i++) {
      const LRXint32t base = n + 1 + 3 * i;  // u_i, the fixed member, r_i (or v_i)
      LYRAXMICP_CHECK(micp_addvar(t, 0, kMicpInf, false));
      LYRAXMICP_CHECK(micp_addvar(t, dual ? -1.0 : 1.0, dual ? -1.0 : 1.0, false));
      LYRAXMICP_CHECK(micp_addvar(t, -kMicpInf, kMicpInf, false));
      // r_i - a_i'x + s = -b_i, or v_i + a_i'x - s = b_i - 1.
      std::vector<LRXint32t> idx;
      std::vector<double> v;
      const double sign = dual ? 1.0 : -1.0;
      for (int32_t j = 0; j < n; j++) idx.push_back(j), v.push_back(sign * a[i * n + j]);
      idx.push_back(s), v.push_back(-sign);
      idx.push_back(base + 2), v.push_back(1.0);
      const double rhs = dual ? b[i] - 1 : -b[i];
      LYRAXMICP_CHECK(micp_addrow(t, idx, v, rhs, rhs));
      const LRXint32t members[3] = {base, dual ? base + 2 : base + 1, dual ? base + 1 : base + 2};
      LYRAXMICP_CHECK(LRX_appendcone(t, dual ? LRX_CT_DEXP : LRX_CT_PEXP, 0.0, 3, members));
      us.push_back(base), ones.push_back(1.0);
    }
    LYRAXMICP_CHECK(micp_addrow(t, us, ones, -kMicpInf, 1.0));
    return 0;
  };
  out.optimum = micp_enumerate(n, -2, 2, [&](const std::vector<int32_t> &x) {
    double sum = 0, lin = 0;
    for (int32_t j = 0; j < n; j++) lin += g[j] * x[j];
    for (int32_t i = 0; i < m; i++) {
      double r = -b[i];
      for (int32_t j = 0; j < n; j++) r += a[i * n + j] * x[j];
      sum += std::exp(r);
    }
    return std::log(sum) + lin;
  });
  return out;
}

// min sum_j ||(x_2j - c_2j, x_2j+1 - c_2j+1)||^1.5 over x in [-3, 3]^(2 pairs) with a coupling
// row sum x >= d: each term through a power cone of four members t^(2/3) h^(1/3) >= ||(y1, y2)||
// with h = 1, which the search splits into cones of three members.
inline micp_member micp_powernorm(uint32_t seed, int32_t pairs) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-3, 3);
  const int32_t n = 2 * pairs;
  std::vector<double> c(n);
  double d = 1.5;
  for (int32_t j = 0; j < n; j++) c[j] = u(rng), d += c[j];
  micp_member out;
  out.build = [=](LRXtask_t t) -> int32_t {
    for (int32_t j = 0; j < n; j++) LYRAXMICP_CHECK(micp_addvar(t, -3, 3, true));
    std::vector<LRXint32t> all;
    std::vector<double> ones(n, 1.0);
    for (int32_t j = 0; j < n; j++) all.push_back(j);
    for (int32_t k = 0; k < pairs; k++) {
      const LRXint32t base = n + 4 * k;  // t_k, h_k, y_2k, y_2k+1
      LYRAXMICP_CHECK(micp_addvar(t, 0, kMicpInf, false));
      LYRAXMICP_CHECK(micp_addvar(t, 1, 1, false));
      for (int32_t i = 0; i < 2; i++) {
        LYRAXMICP_CHECK(micp_addvar(t, -kMicpInf, kMicpInf, false));
        LYRAXMICP_CHECK(micp_addrow(t, {base + 2 + i, 2 * k + i}, {1.0, -1.0}, -c[2 * k + i], -c[2 * k + i]));
      }
      const LRXint32t members[4] = {base, base + 1, base + 2, base + 3};
      LYRAXMICP_CHECK(LRX_appendcone(t, LRX_CT_PPOW, 2.0 / 3, 4, members));
      LYRAXMICP_CHECK(LRX_putcj(t, base, 1.0));
    }
    LYRAXMICP_CHECK(micp_addrow(t, all, ones, d, kMicpInf));
    return 0;
  };
  out.optimum = micp_enumerate(n, -3, 3, [&](const std::vector<int32_t> &x) {
    double row = 0, f = 0;
    for (int32_t j = 0; j < n; j++) row += x[j];
    for (int32_t k = 0; k < pairs; k++)
      f += std::pow(std::hypot(x[2 * k] - c[2 * k], x[2 * k + 1] - c[2 * k + 1]), 1.5);
    return row >= d - 1e-9 ? f : kMicpInf;
  });
  return out;
}

// Units switched on by binaries y_i with output 0 <= x_i <= 3 y_i and demand sum x >= 4.5:
// min sum_i f_i y_i + c_i t_i, the cost t_i >= (x_i + 1/2)^1.5 through the power cone
// (t_i, 1, x_i + 1/2) for even i and t_i >= exp(x_i) through the exponential cone
// (t_i, 1, x_i) for odd i (the shift keeps an idle unit off the power cone's apex). The
// oracle solves the continuous problem of every assignment with the library's own conic
// optimizer.
inline micp_member micp_onoff(uint32_t seed, int32_t n) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> fixed(0.5, 2.0), cost(0.3, 1.5);
  std::vector<double> f(n), c(n);
  for (int32_t i = 0; i < n; i++) f[i] = fixed(rng), c[i] = cost(rng);
  micp_member out;
  out.binaries = n;
  out.build = [=](LRXtask_t t) -> int32_t {
    for (int32_t i = 0; i < n; i++) {
      LYRAXMICP_CHECK(micp_addvar(t, 0, 1, true));
      LYRAXMICP_CHECK(LRX_putcj(t, i, f[i]));
    }
    std::vector<LRXint32t> xs;
    for (int32_t i = 0; i < n; i++) {
      const LRXint32t base = n + 4 * i;  // t_i, the fixed member, r_i = x_i + shift, x_i
      const bool power = i % 2 == 0;
      LYRAXMICP_CHECK(micp_addvar(t, 0, kMicpInf, false));
      LYRAXMICP_CHECK(micp_addvar(t, 1, 1, false));
      LYRAXMICP_CHECK(micp_addvar(t, -kMicpInf, kMicpInf, false));
      LYRAXMICP_CHECK(micp_addvar(t, 0, 3, false));
      LYRAXMICP_CHECK(LRX_putcj(t, base, c[i]));
      LYRAXMICP_CHECK(micp_addrow(t, {base + 3, i}, {1.0, -3.0}, -kMicpInf, 0.0));
      const double shift = power ? 0.5 : 0.0;
      LYRAXMICP_CHECK(micp_addrow(t, {base + 2, base + 3}, {1.0, -1.0}, shift, shift));
      const LRXint32t members[3] = {base, base + 1, base + 2};
      LYRAXMICP_CHECK(LRX_appendcone(t, power ? LRX_CT_PPOW : LRX_CT_PEXP, power ? 2.0 / 3 : 0.0, 3, members));
      xs.push_back(base + 3);
    }
    LYRAXMICP_CHECK(micp_addrow(t, xs, std::vector<double>(n, 1.0), 4.5, kMicpInf));
    return 0;
  };
  return out;
}

// A convex integer quadratic problem with a convex quadratic constraint (MIQCQP):
// min 1/2 x'Qx + q'x subject to 1/2 x'Px <= 3 over x in [-2, 2]^n, Q and P of the form
// L L' + I/2, entered as a quadratic task.
inline micp_member micp_qcqp(uint32_t seed, int32_t n) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  auto spd = [&]() {
    std::vector<double> l(n * n), q(n * n, 0.0);
    for (double &v : l) v = u(rng);
    for (int32_t i = 0; i < n; i++)
      for (int32_t j = 0; j < n; j++) {
        for (int32_t k = 0; k < n; k++) q[i * n + j] += l[i * n + k] * l[j * n + k];
        if (i == j) q[i * n + j] += 0.5;
      }
    return q;
  };
  const std::vector<double> q = spd(), pm = spd();
  std::vector<double> lin(n);
  for (double &v : lin) v = 4 * u(rng);
  const double r = 3;
  micp_member out;
  out.quadratic = true;
  out.build = [=](LRXtask_t t) -> int32_t {
    for (int32_t j = 0; j < n; j++) {
      LYRAXMICP_CHECK(micp_addvar(t, -2, 2, true));
      LYRAXMICP_CHECK(LRX_putcj(t, j, lin[j]));
    }
    std::vector<LRXint32t> qi, qj;
    std::vector<double> qv, pv;
    for (int32_t i = 0; i < n; i++)
      for (int32_t j = 0; j <= i; j++) qi.push_back(i), qj.push_back(j), qv.push_back(q[i * n + j]), pv.push_back(pm[i * n + j]);
    LYRAXMICP_CHECK(LRX_putqobj(t, (LRXint32t)qv.size(), qi.data(), qj.data(), qv.data()));
    LYRAXMICP_CHECK(LRX_appendcons(t, 1));
    LYRAXMICP_CHECK(LRX_putconbound(t, 0, LRX_BK_UP, -kMicpInf, r));
    LYRAXMICP_CHECK(LRX_putqconk(t, 0, (LRXint32t)pv.size(), qi.data(), qj.data(), pv.data()));
    return 0;
  };
  out.optimum = micp_enumerate(n, -2, 2, [&](const std::vector<int32_t> &x) {
    double f = 0, g = 0;
    for (int32_t i = 0; i < n; i++) {
      f += lin[i] * x[i];
      for (int32_t j = 0; j < n; j++) f += 0.5 * x[i] * q[i * n + j] * x[j], g += 0.5 * x[i] * pm[i * n + j] * x[j];
    }
    return g <= r + 1e-9 ? f : kMicpInf;
  });
  return out;
}

// A row-major rows x cols array as JSON with 17 digits: a list for one row, else a list of lists.
inline std::string micp_json(const double *a, int32_t rows, int32_t cols) {
  std::string out = rows > 1 ? "[" : "";
  char num[40];
  for (int32_t i = 0; i < rows; i++) {
    out += i ? ", [" : "[";
    for (int32_t j = 0; j < cols; j++) {
      std::snprintf(num, sizeof num, "%s%.17g", j ? ", " : "", a[i * cols + j]);
      out += num;
    }
    out += "]";
  }
  return rows > 1 ? out + "]" : out;
}

// A cardinality-constrained portfolio with n binaries: min t - mu'w with t >= ||G w|| (the
// risk, a quadratic cone), sum w = 1, 0 <= w_i <= z_i and at most k of the z_i at 1. Its
// optimum comes from enumerating the assignments with a continuous solver (the oracle).
inline micp_member micp_portfolio(uint32_t seed, int32_t n, int32_t k) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1), r(0.05, 0.4);
  const int32_t m = n;
  std::vector<double> mu(n), g(m * n);
  for (double &v : mu) v = r(rng);
  for (double &v : g) v = 0.3 * u(rng);
  micp_member out;
  out.build = [=](LRXtask_t t) -> int32_t {
    // z_j, then w_j, the risk rows q_i = (G w)_i, and t.
    for (int32_t j = 0; j < n; j++) LYRAXMICP_CHECK(micp_addvar(t, 0, 1, true));
    for (int32_t j = 0; j < n; j++) {
      LYRAXMICP_CHECK(micp_addvar(t, 0, 1, false));
      LYRAXMICP_CHECK(LRX_putcj(t, n + j, -mu[j]));
      LYRAXMICP_CHECK(micp_addrow(t, {n + j, j}, {1.0, -1.0}, -kMicpInf, 0.0));
    }
    for (int32_t i = 0; i < m; i++) LYRAXMICP_CHECK(micp_addvar(t, -kMicpInf, kMicpInf, false));
    const LRXint32t risk = 2 * n + m;
    LYRAXMICP_CHECK(micp_addvar(t, 0, kMicpInf, false));
    LYRAXMICP_CHECK(LRX_putcj(t, risk, 1.0));
    for (int32_t i = 0; i < m; i++) {
      std::vector<LRXint32t> idx{2 * n + i};
      std::vector<double> v{1.0};
      for (int32_t j = 0; j < n; j++) idx.push_back(n + j), v.push_back(-g[i * n + j]);
      LYRAXMICP_CHECK(micp_addrow(t, idx, v, 0.0, 0.0));
    }
    std::vector<LRXint32t> zs, ws;
    std::vector<double> ones(n, 1.0);
    for (int32_t j = 0; j < n; j++) zs.push_back(j), ws.push_back(n + j);
    LYRAXMICP_CHECK(micp_addrow(t, zs, ones, -kMicpInf, k));
    LYRAXMICP_CHECK(micp_addrow(t, ws, ones, 1.0, 1.0));
    std::vector<LRXint32t> members{risk};
    for (int32_t i = 0; i < m; i++) members.push_back(2 * n + i);
    LYRAXMICP_CHECK(LRX_appendcone(t, LRX_CT_QUAD, 0.0, (LRXint32t)members.size(), members.data()));
    return 0;
  };
  out.oracle = "{\"n\": " + std::to_string(n) + ", \"k\": " + std::to_string(k) +
               ", \"mu\": " + micp_json(mu.data(), 1, n) + ", \"g\": " + micp_json(g.data(), m, n) + "}";
  return out;
}

// Facility location with nf facilities and nc customers: min sum_i f_i y_i + sum_ij c_ij x_ij^2
// with sum_i x_ij = 1 and 0 <= x_ij <= y_i, each square through a rotated cone
// 2 s_ij h_ij >= x_ij^2 with h_ij = 1/2. The oracle enumerates the open sets.
inline micp_member micp_facility(uint32_t seed, int32_t nf, int32_t nc) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> fixed(0.3, 1.5), cost(0.1, 3.0);
  std::vector<double> f(nf), c(nf * nc);
  for (double &v : f) v = fixed(rng);
  for (double &v : c) v = cost(rng);
  micp_member out;
  out.build = [=](LRXtask_t t) -> int32_t {
    // y_i, then per pair (i, j) x_ij, s_ij, h_ij.
    for (int32_t i = 0; i < nf; i++) {
      LYRAXMICP_CHECK(micp_addvar(t, 0, 1, true));
      LYRAXMICP_CHECK(LRX_putcj(t, i, f[i]));
    }
    std::vector<std::vector<LRXint32t>> bycustomer(nc);
    for (int32_t i = 0; i < nf; i++)
      for (int32_t j = 0; j < nc; j++) {
        const LRXint32t x = nf + 3 * (i * nc + j);
        LYRAXMICP_CHECK(micp_addvar(t, 0, 1, false));
        LYRAXMICP_CHECK(micp_addvar(t, 0, kMicpInf, false));
        LYRAXMICP_CHECK(micp_addvar(t, 0.5, 0.5, false));
        LYRAXMICP_CHECK(LRX_putcj(t, x + 1, c[i * nc + j]));
        LYRAXMICP_CHECK(micp_addrow(t, {x, i}, {1.0, -1.0}, -kMicpInf, 0.0));
        const LRXint32t members[3] = {x + 1, x + 2, x};
        LYRAXMICP_CHECK(LRX_appendcone(t, LRX_CT_RQUAD, 0.0, 3, members));
        bycustomer[j].push_back(x);
      }
    for (int32_t j = 0; j < nc; j++)
      LYRAXMICP_CHECK(micp_addrow(t, bycustomer[j], std::vector<double>(nf, 1.0), 1.0, 1.0));
    return 0;
  };
  out.oracle = "{\"kind\": \"facility\", \"f\": " + micp_json(f.data(), 1, nf) +
               ", \"c\": " + micp_json(c.data(), nf, nc) + "}";
  return out;
}

}  // namespace lyraxtest
