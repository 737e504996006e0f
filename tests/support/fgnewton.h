// The linear interior-point iteration's own Newton systems, handed to the
// first-generation factorization beside the live one.
//
// An LP file becomes the iteration's internal problem (nonnegative columns,
// boxed columns, free columns and the cone root), the homogeneous iteration
// runs on it, and the set-and-factor slot of its factorization object is
// wrapped: after the live factor and solve, the same Newton system is set up
// (slot 0), factored with its tau border (slot 3) and solved (slot 5) by the
// first generation on objects of their own, one per thread count.
//
// The live system, in x, y and t with D the scaling of the columns (the
// weights and the cone group W diag(q) W'), c and b the problem's vectors,
// u the upper-bound terms on the boxed columns, ts the tau scale, d0 the
// first bound norm and rt the tau row's right-hand side:
//   -D^-1 x + A'y + ts t (u - c) = rx
//    A x - ts t b                = ry
//   -(c + u)'x + b'y + (d0^2 ts^2 + 1)/ts t = rt
// Its tau column carries u - c and its tau row -(c + u); the first
// generation's border carries one vector in both. With dx = x - dt D u,
// dy = -y, dt = ts t and the tau row less u'D times the x rows it is the
// first generation's system
//   dx = D (fx + dt cf - A'dy),  A dx + r dt + fy = 0,  cf'dx + r'dy + beta dt = ftau
// with cf = -c, r = A D u - b, beta = d0^2 + 1/ts^2 - u'D u, fx = -rx,
// fy = -ry and ftau = rt - u'D rx.
#pragma once
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cpub/bufenv.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "cpub/threading.h"
#include "homo/homoptlpnew.h"
#include "homo/homslv.h"
#include "homo/ipfac.h"
#include "homo/ipfacsolve.h"
#include "lyrax.h"
#include "math/mathenv.h"
#include "math/spm32.h"

namespace lyraxtest {

// The iteration's internal problem: min c'x + cf, A x = b, columns
// 0 .. nl-1 nonnegative (the last nu of them boxed by u), then nf free
// columns and, with nf > 0, the cone root (an empty column).
struct InternalLp {
  int32_t m = 0, n = 0, nl = 0, nu = 0, nf = 0;
  std::vector<std::vector<std::pair<int32_t, double>>> cols;
  std::vector<double> c, b, u;
  double cf = 0.0;
};

// The internal problem of an LP file: lower-bounded columns shifted, upper-
// bounded ones mirrored, fixed ones substituted, ranged ones boxed; a slack
// column per inequality row (boxed for a ranged row); free rows dropped.
// false when the file cannot be read.
inline bool internallp(const std::string &path, InternalLp &P) {
  LRXenv_t env = nullptr;
  LRXtask_t task = nullptr;
  if (LRX_makeenv(&env, nullptr) != 0) return false;
  bool ok = LRX_maketask(env, 0, 0, &task) == 0 &&
            LRX_putintparam(task, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT) == 0 &&
            LRX_readdata(task, path.c_str()) == 0;
  int32_t m0 = 0, n0 = 0;
  if (ok) ok = LRX_getnumcon(task, &m0) == 0 && LRX_getnumvar(task, &n0) == 0;
  // Rows kept and the right-hand sides.
  std::vector<int32_t> rowmap(m0 > 0 ? m0 : 1, -1), rbk(m0 > 0 ? m0 : 1);
  std::vector<double> rbl(rbk.size()), rbu(rbk.size());
  P = InternalLp{};
  for (int32_t i = 0; ok && i < m0; i++) {
    ok = LRX_getconbound(task, i, &rbk[i], &rbl[i], &rbu[i]) == 0;
    if (rbk[i] != LRX_BK_FR) rowmap[i] = P.m++;
  }
  P.b.assign(P.m, 0.0);
  for (int32_t i = 0; ok && i < m0; i++)
    if (rowmap[i] >= 0) P.b[rowmap[i]] = rbk[i] == LRX_BK_UP ? rbu[i] : rbl[i];
  // Columns by class: 0 nonnegative, 1 boxed, 2 free.
  struct Column {
    std::vector<std::pair<int32_t, double>> a;
    double c, u;
  };
  std::vector<Column> cls[3];
  std::vector<int32_t> sub(m0 + 1);
  std::vector<double> val(m0 + 1);
  if (ok) ok = LRX_getcfix(task, &P.cf) == 0;
  for (int32_t j = 0; ok && j < n0; j++) {
    int32_t bk = 0, nz = 0;
    double bl = 0.0, bu = 0.0, cj = 0.0;
    ok = LRX_getvarbound(task, j, &bk, &bl, &bu) == 0 && LRX_getcj(task, j, &cj) == 0 &&
         LRX_getacol(task, j, &nz, sub.data(), val.data()) == 0;
    Column col{{}, cj, 0.0};
    for (int32_t q = 0; q < nz; q++)
      if (rowmap[sub[q]] >= 0) col.a.push_back({rowmap[sub[q]], val[q]});
    const double shift = bk == LRX_BK_UP ? bu : bk == LRX_BK_FR ? 0.0 : bl;
    for (auto [i, v] : col.a) P.b[i] -= v * shift;
    P.cf += cj * shift;
    if (bk == LRX_BK_FX) continue;
    if (bk == LRX_BK_UP) {
      for (auto &e : col.a) e.second = -e.second;
      col.c = -cj;
    }
    col.u = bu - bl;
    cls[bk == LRX_BK_RA ? 1 : bk == LRX_BK_FR ? 2 : 0].push_back(col);
  }
  for (int32_t i = 0; ok && i < m0; i++) {
    const int32_t bk = rbk[i], r = rowmap[i];
    if (bk == LRX_BK_FR || bk == LRX_BK_FX) continue;
    Column s{{{r, bk == LRX_BK_UP ? 1.0 : -1.0}}, 0.0, rbu[i] - rbl[i]};
    cls[bk == LRX_BK_RA ? 1 : 0].push_back(s);
  }
  LRX_deletetask(&task);
  LRX_deleteenv(&env);
  if (!ok) return false;
  P.nu = (int32_t)cls[1].size();
  P.nl = (int32_t)cls[0].size() + P.nu;
  P.nf = (int32_t)cls[2].size();
  for (int32_t k : {0, 1, 2})
    for (auto &col : cls[k]) {
      std::sort(col.a.begin(), col.a.end());
      P.cols.push_back(col.a);
      P.c.push_back(col.c);
      if (k == 1) P.u.push_back(col.u);
    }
  if (P.nf > 0) P.cols.push_back({}), P.c.push_back(0.0);
  P.n = (int32_t)P.cols.size();
  return true;
}

// An m-row matrix from its column lists (rows sorted) as an spmat.
inline spmat *colsmatrix(sysenv *sys, mathenv *T, int32_t m,
                         const std::vector<std::vector<std::pair<int32_t, double>>> &cols) {
  const int32_t n = (int32_t)cols.size();
  int64_t nz = 1;
  for (auto &col : cols) nz += (int64_t)col.size();
  spmat *A = spmat_alloc(sys, T, n, m);
  spmat_allocnz(A, nz);
  spmat_setnvec(A, n);
  spmat_setvlen(A, m);
  for (int32_t j = 0; j < n; j++) {
    spmat_reservevec(A, j, (int64_t)cols[j].size());
    int64_t p = A->beg[j];
    for (auto [i, v] : cols[j]) A->sub[p] = i, A->val[p++] = v;
  }
  return A;
}

// The work buffers of the first-generation factor and solves, sized
// through slot 1: an integer pool and a double buffer, extra more doubles.
struct FgBuffers {
  std::vector<int64_t> iw;
  std::vector<double> dw;
  explicit FgBuffers(ipfac *F, int64_t extra = 0) {
    int64_t ni = 0, nf = 0;
    F->op.gen1worksizes(F, &ni, &nf);
    iw.assign((size_t)(ni / 2 + 2), 0);
    dw.assign((size_t)(nf + extra), 0.0);
  }
  int64_t icap() const { return (int64_t)iw.size() * 2; }
  int32_t *ibuf() { return reinterpret_cast<int32_t *>(iw.data()); }
};

// One Newton system of the iteration, both generations' directions in the
// live unknowns (x, A'y and dt = ts t: with dependent rows of A, y itself is
// fixed only up to the null space of A') and their residuals in the first
// generation's form, relative to the right-hand side and the terms.
struct FgDirection {
  int32_t iter = 0;
  int32_t status3 = 0, status5 = 0;
  double beta = 0.0;
  double spread = 0.0;       // largest over smallest column weight
  std::vector<double> x, aty;  // live
  double dt = 0.0;
  std::vector<std::vector<double>> fgx, fgaty;  // per thread count
  std::vector<double> fgdt;
  double liveresid = 0.0;
  std::vector<double> fgresid;
  double difference(size_t k) const;  // |fg - live|inf / |live|inf over (x, A'y, dt)
  double threaddifference() const;    // the same between the first and the last thread count
};

inline double fgdirdifference(const std::vector<double> &x1, const std::vector<double> &y1, double t1,
                              const std::vector<double> &x0, const std::vector<double> &y0, double t0) {
  double d = std::fabs(t1 - t0), s = std::fabs(t0);
  for (size_t j = 0; j < x0.size(); j++) d = std::max(d, std::fabs(x1[j] - x0[j])), s = std::max(s, std::fabs(x0[j]));
  for (size_t i = 0; i < y0.size(); i++) d = std::max(d, std::fabs(y1[i] - y0[i])), s = std::max(s, std::fabs(y0[i]));
  return s > 0.0 ? d / s : d;
}
inline double FgDirection::difference(size_t k) const { return fgdirdifference(fgx[k], fgaty[k], fgdt[k], x, aty, dt); }
inline double FgDirection::threaddifference() const {
  const size_t k = fgx.size() - 1;
  return fgdirdifference(fgx[k], fgaty[k], fgdt[k], fgx[0], fgaty[0], fgdt[0]);
}

// Times of one run, in seconds: the live set-up (slot 10), its factor and
// solve (slot 4, which solves once) and one more solve (slot 6); the first
// generation's set-up, factor and solve of its first thread count.
struct FgTimes {
  double livesetup = 0.0, livefactor = 0.0, livesolve = 0.0;
  double fgsetup = 0.0, fgfactor = 0.0, fgsolve = 0.0;
  int32_t systems = 0, numdense = 0;
};

struct FgOracle;
inline FgOracle *&fgoracle_current() {
  static FgOracle *current = nullptr;
  return current;
}

inline double fgoracle_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct FgOracle {
  sysenv *sys = nullptr;
  bufenv *buf = nullptr, *buf2 = nullptr;
  mathenv *T = nullptr;
  const InternalLp &P;
  std::vector<int32_t> threads;
  int32_t maxiter;
  bool timing = false;
  int32_t livemultithread = 0;  // the live object's parallel flag
  int32_t numiter = 0, resp = 0, prosta = 0;
  int32_t failedsetup = 0;  // slot 0's status when it failed
  std::vector<FgDirection> dirs;
  FgTimes times;

  // The first generation's objects and their copies of A, W, V and U.
  struct Gen {
    threading *pool = nullptr;
    ipfac *F = nullptr;
    FgBuffers *b = nullptr;
  };
  std::vector<Gen> gens;
  spmat *acol = nullptr, *arow = nullptr;
  spm32 *V = nullptr, *U = nullptr;
  homoptlpnew *rec = nullptr;

  FgOracle(sysenv *s, bufenv *b1, bufenv *b2, mathenv *t, const InternalLp &p, std::vector<int32_t> th, int32_t mi)
      : sys(s), buf(b1), buf2(b2), T(t), P(p), threads(std::move(th)), maxiter(mi) {}

  // D v: the weights and the cone group.
  std::vector<double> applyd(const double *w, const spm32 *W, const double *q, const std::vector<double> &v) const {
    std::vector<double> out(P.n);
    for (int32_t j = 0; j < P.n; j++) out[j] = w[j] * v[j];
    for (int32_t k = 0; W && k < W->ncol; k++) {
      double s = 0.0;
      for (int64_t p = W->start[k]; p < W->start[k] + W->nzs[k]; p++) s += W->val[p] * v[W->sub[p]];
      for (int64_t p = W->start[k]; p < W->start[k] + W->nzs[k]; p++) out[W->sub[p]] += q[k] * s * W->val[p];
    }
    return out;
  }

  // |R|inf / (|rhs|inf + |terms|inf) of a direction in the first generation's system.
  double residual(const double *w, const spm32 *W, const double *q, const std::vector<double> &cf,
                  const std::vector<double> &r, double beta, const std::vector<double> &fx,
                  const std::vector<double> &fy, double ftau, const std::vector<double> &dx,
                  const std::vector<double> &dy, double dt) const {
    const int32_t m = P.m, n = P.n;
    std::vector<double> v(n), ax(m, 0.0);
    for (int32_t j = 0; j < n; j++) v[j] = fx[j] + dt * cf[j];
    spmat_mulvec(1, acol, arow, dy.data(), v.data(), -1.0, 1.0);
    std::vector<double> sv = applyd(w, W, q, v);
    double res = 0.0, scale = 0.0;
    for (int32_t j = 0; j < n; j++) {
      res = std::max(res, std::fabs(dx[j] - sv[j]));
      scale = std::max({scale, std::fabs(dx[j]), std::fabs(sv[j])});
    }
    spmat_mulvec(0, acol, arow, dx.data(), ax.data(), 1.0, 0.0);
    for (int32_t i = 0; i < m; i++) {
      res = std::max(res, std::fabs(ax[i] + r[i] * dt + fy[i]));
      scale = std::max({scale, std::fabs(ax[i]), std::fabs(r[i] * dt), std::fabs(fy[i])});
    }
    double t = beta * dt - ftau, ts = std::max(std::fabs(beta * dt), std::fabs(ftau));
    for (int32_t j = 0; j < n; j++) t += cf[j] * dx[j], ts = std::max(ts, std::fabs(cf[j] * dx[j]));
    for (int32_t i = 0; i < m; i++) t += r[i] * dy[i], ts = std::max(ts, std::fabs(r[i] * dy[i]));
    res = std::max(res, std::fabs(t));
    scale = std::max(scale, ts);
    return scale > 0.0 ? res / scale : res;
  }

  // Slot 0 on every first-generation object (grpkey NULL, W the cone group).
  void setupgens(spm32 *W) {
    spmat_transpose(rec->a, nullptr, 0, 0, &arow);
    spmat_transpose(arow, nullptr, 0, 0, &acol);
    V = spm32_create(sys, T, 0, P.n, 0);
    U = spm32_create(sys, T, 0, P.n, 0);
    for (int32_t t : threads) {
      Gen g;
      int32_t st = 0;
      threading_create(sys, &g.pool, t, &st);
      g.F = ipfac_create(sys, buf, buf2, T, g.pool, 0, P.m, P.n, 0, W ? W->ncol : 0, 0, 1);
      const double t0 = fgoracle_now();
      st = g.F->op.fgsetup(g.F, nullptr, nullptr, nullptr, W, V, U, acol, arow, nullptr, nullptr);
      if (gens.empty()) times.fgsetup = fgoracle_now() - t0;
      if (st != 0) failedsetup = st;
      else g.b = new FgBuffers(g.F);
      gens.push_back(g);
    }
    if (!gens.empty() && gens[0].F) times.numdense = gens[0].F->numdense;
  }
  void freegens() {
    for (Gen &g : gens) {
      delete g.b;
      ipfac_destroy(&g.F);
      threading_delete(&g.pool);
    }
    gens.clear();
    spm32_free(&V);
    spm32_free(&U);
    spmat_free(&acol);
    spmat_free(&arow);
  }

  // Both generations on the system the live slot 4 has just solved. rx, ry
  // and rt are the right-hand sides; x, y and t the live solution.
  void compare(ipfac *live, const double *w, spm32 *W, const double *q, double d0, double ts, int32_t nx,
               const int32_t *xidx, const double *xval, const std::vector<double> &rx, const std::vector<double> &ry,
               double rt, const double *x, const double *y, double t) {
    const int32_t m = P.m, n = P.n;
    std::vector<double> u(n, 0.0);
    for (int32_t k = 0; k < nx; k++) u[xidx[k]] += xval[k];
    std::vector<double> du = applyd(w, W, q, u), cf(n), r(m, 0.0), fx(n), fy(m);
    double udu = 0.0, udrx = 0.0;
    for (int32_t j = 0; j < n; j++) cf[j] = -rec->c[j], udu += u[j] * du[j], udrx += du[j] * rx[j], fx[j] = -rx[j];
    spmat_mulvec(0, acol, arow, du.data(), r.data(), 1.0, 0.0);
    for (int32_t i = 0; i < m; i++) r[i] -= rec->b[i], fy[i] = -ry[i];
    FgDirection d;
    d.iter = rec->iter;
    // The fold's cancellation may leave beta a rounding below 0 near the
    // end; the first generation asks for beta >= 0.
    d.beta = std::max(d0 * d0 + 1.0 / (ts * ts) - udu, 0.0);
    double wmin = INFINITY, wmax = 0.0;
    for (int32_t j = 0; j < rec->numlow; j++) wmin = std::min(wmin, w[j]), wmax = std::max(wmax, w[j]);
    d.spread = wmax > 0.0 ? wmax / wmin : 1.0;
    const double ftau = rt - udrx;
    d.x.assign(x, x + n);
    d.aty.assign(n, 0.0);
    spmat_mulvec(1, acol, arow, y, d.aty.data(), 1.0, 0.0);
    d.dt = ts * t;
    {
      std::vector<double> dx(n), dy(m);
      for (int32_t j = 0; j < n; j++) dx[j] = x[j] - d.dt * du[j];
      for (int32_t i = 0; i < m; i++) dy[i] = -y[i];
      d.liveresid = residual(w, W, q, cf, r, d.beta, fx, fy, ftau, dx, dy, d.dt);
    }
    for (size_t k = 0; k < gens.size(); k++) {
      Gen &g = gens[k];
      for (int32_t p = 0; p < 3; p++) ipfac_setdparam(g.F, p, live->dparam[p]);
      ipfac_setiparam(g.F, 4, live->iparam[4]);
      int64_t dused = 0;
      double t0 = fgoracle_now();
      int32_t st3 = g.F->op.fgfactor(g.F, 0, w, W, q, V, d.beta, U, nullptr, acol, arow, nullptr, cf.data(), nullptr,
                                     r.data(), 0, g.b->icap(), g.b->ibuf(), &dused, (int64_t)g.b->dw.size(),
                                     g.b->dw.data());
      double t1 = fgoracle_now();
      std::vector<double> dx = fx, dy = fy, gv(n, 0.0);
      double dt = ftau;
      int32_t st5 = st3 != 0 ? -1
                             : g.F->op.fgsolve(g.F, w, W, q, V, U, d.beta, nullptr, acol, arow, nullptr, cf.data(),
                                               nullptr, r.data(), dx.data(), nullptr, dy.data(), &dt, gv.data(),
                                               nullptr, 0, (int64_t)g.b->dw.size(), g.b->dw.data());
      double t2 = fgoracle_now();
      if (k == 0) d.status3 = st3, d.status5 = st5, times.fgfactor += t1 - t0, times.fgsolve += t2 - t1;
      d.fgresid.push_back(residual(w, W, q, cf, r, d.beta, fx, fy, ftau, dx, dy, dt));
      // Back to the live unknowns.
      for (int32_t j = 0; j < n; j++) dx[j] += dt * du[j];
      std::vector<double> aty(n, 0.0);
      spmat_mulvec(1, acol, arow, dy.data(), aty.data(), -1.0, 0.0);
      d.fgx.push_back(dx);
      d.fgaty.push_back(aty);
      d.fgdt.push_back(dt);
    }
    dirs.push_back(d);
  }

  // The wrapped slot 4.
  static int32_t setfactor(ipfac *F, int32_t regflag, double *diag, spm32 *W, double *weights, spm32 *U, spm32 *V,
                           void *arg7, void *scalehandle, ipfac_scalefn scalefunc, ipfac_barscalefn barscalefunc,
                           double taud0, double taud1, double scaltau, spmat *amat, spmat *amatt, void *arg13,
                           double *cvec, void *arg15, int32_t spnz, int32_t *spidx, double *spval, double *bvec,
                           int32_t linear, double *taurhs, int32_t unscale, double *rx, double *rs, double *ry,
                           double *rtau, double *q, void *arg28) {
    FgOracle *o = fgoracle_current();
    const int32_t m = F->numrow, n = F->numcol;
    std::vector<double> rx0(rx, rx + n), ry0(ry, ry + m);
    const double rt = *rtau + *taurhs, taurhs0 = *taurhs;
    const double t0 = fgoracle_now();
    int32_t st = ipfac_setfactor(F, regflag, diag, W, weights, U, V, arg7, scalehandle, scalefunc, barscalefunc, taud0,
                                 taud1, scaltau, amat, amatt, arg13, cvec, arg15, spnz, spidx, spval, bvec, linear,
                                 taurhs, unscale, rx, rs, ry, rtau, q, arg28);
    o->times.livefactor += fgoracle_now() - t0;
    if (st != 0 || regflag != 0 || o->gens.empty() || o->failedsetup != 0) return st;
    if (o->timing) {
      // One more live solve of the same system, timed.
      std::vector<double> x = rx0, y = ry0, qq(n);
      double t = rt - taurhs0, tr = taurhs0;
      const double t1 = fgoracle_now();
      F->op.solverefine(F, &tr, 0, x.data(), nullptr, y.data(), &t, qq.data(), nullptr);
      o->times.livesolve += fgoracle_now() - t1;
    }
    o->times.systems++;
    o->compare(F, diag, W, weights, taud0, scaltau, spnz, spidx, spval, rx0, ry0, rt, rx, ry, *rtau);
    return st;
  }

  static int32_t progress(void *, const double *, int32_t, double, double, double, double, double, double, double,
                          double) {
    return 0;
  }

  // Runs the iteration; false when its set-up failed.
  bool run() {
    const int32_t m = P.m, n = P.n;
    spmat *A = colsmatrix(sys, T, P.m, P.cols);
    std::vector<int32_t> varidx(n), skx(n), skxu(P.nu);
    for (int32_t j = 0; j < n; j++) varidx[j] = j;
    std::vector<double> c = P.c, b = P.b, u = P.u, x(n), s(n), y(m), xu(P.nu), yu(P.nu), su(P.nu);
    homoptlpnew r{};
    r.sys = sys, r.buf = buf, r.buf2 = buf2, r.math = T, r.mode = 1;
    r.numcon = m, r.numvar = n, r.numlow = P.nl, r.numupp = P.nu, r.numcone = P.nf > 0 ? P.nf + 1 : 0;
    r.varidx = varidx.data(), r.c = c.data(), r.cf = P.cf, r.a = A, r.b = b.data(), r.u = u.data();
    r.skx = skx.data(), r.skxu = skxu.data(), r.x = x.data(), r.xu = xu.data(), r.y = y.data(), r.yu = yu.data();
    r.s = s.data(), r.su = su.data();
    r.tau = r.kappa = 1.0;
    rec = &r;
    homslvpar par{};
    homslv_setdefaults(&par);
    par.maxiter = maxiter;
    par.multithread = livemultithread;
    homslvinf inf{};
    homslvcb cb = {0, sys, nullptr, nullptr, &inf, nullptr, 0};
    double *rowscale = nullptr, *colscale = nullptr;
    bool ok = spmat_transpose(A, nullptr, 0, 0, &r.at) == 1;
    if (ok) {
      const double t0 = fgoracle_now();
      homslv_setup(&par, &r, &inf, &rowscale, &colscale, &cb);
      times.livesetup = fgoracle_now() - t0;
      ok = r.resp == 0;
    }
    if (ok) {
      setupgens(r.conemat);
      r.fac->op.setfactor = setfactor;
      fgoracle_current() = this;
      homoptlpnew_optimize(&r, &cb, progress);
      fgoracle_current() = nullptr;
      numiter = r.iter, resp = r.resp, prosta = r.prosta;
    }
    homslv_finish(&r, nullptr, &rowscale, &colscale);
    SYSENV_FREE(sys, rowscale);
    SYSENV_FREE(sys, colscale);
    freegens();
    spmat_free(&A);
    rec = nullptr;
    return ok;
  }
};

}  // namespace lyraxtest
