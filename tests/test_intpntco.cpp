// Cone kernels of the conic interior-point method, checked by the identities
// they must satisfy: Nesterov-Todd products against an independently computed
// scaling point, the bound map against its transpose, the semidefinite
// congruence against dense products, the exponential and power cone scalings
// by W W^-1 = I and W^-T s = W x, the conjugate gradient by the barrier's own
// gradient, and the semidefinite bodies by their defining factorizations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "cpub/parallel.h"
#include "homo/intpnt.h"
#include "homo/intpntco.h"
#include "math/mosm.h"
#include "support/intpntfix.h"

namespace {

using lyraxtest::ConeLayout;
using lyraxtest::IpEnv;
using lyraxtest::IpState;
using Vec = std::vector<double>;

double nrm(const Vec &v) {
  double s = 0.0;
  for (double x : v) s += x * x;
  return std::sqrt(s);
}

double reldiff(const Vec &a, const Vec &b) {
  Vec d(a.size());
  for (size_t i = 0; i < a.size(); i++) d[i] = a[i] - b[i];
  return nrm(d) / std::max(1.0, std::max(nrm(a), nrm(b)));
}

// ---- Quadratic and rotated quadratic cones ----

// A random interior point of the quadratic cone of n members.
Vec soc_interior(std::mt19937 &rng, int32_t n) {
  std::uniform_real_distribution<double> u(-1.0, 1.0), p(0.05, 2.0);
  Vec x(n);
  double t = 0.0;
  for (int32_t i = 1; i < n; i++) x[i] = u(rng), t += x[i] * x[i];
  x[0] = std::sqrt(t) + p(rng);
  return x;
}

double jdot(const Vec &a, const Vec &b) {
  double s = a[0] * b[0];
  for (size_t i = 1; i < a.size(); i++) s -= a[i] * b[i];
  return s;
}

// The Nesterov-Todd point (eta, w) of the pair: w = (s/|s|_J + J x/|x|_J) / (2 gamma),
// eta = (s'Js / x'Jx)^(1/4).
void ntpoint(const Vec &x, const Vec &s, double *eta, Vec &w) {
  const double nx = std::sqrt(jdot(x, x)), ns = std::sqrt(jdot(s, s));
  const size_t n = x.size();
  Vec xb(n), sb(n);
  for (size_t i = 0; i < n; i++) xb[i] = x[i] / nx, sb[i] = s[i] / ns;
  double xs = 0.0;
  for (size_t i = 0; i < n; i++) xs += xb[i] * sb[i];
  const double gamma = std::sqrt((1.0 + xs) / 2.0);
  w.assign(n, 0.0);
  for (size_t i = 0; i < n; i++) w[i] = (sb[i] + (i == 0 ? xb[i] : -xb[i])) / (2.0 * gamma);
  *eta = std::sqrt(ns / nx);
}

const double kR = 0.7071067811865475;
void rotate(Vec &v) {
  const double a = (v[0] + v[1]) * kR, b = (v[0] - v[1]) * kR;
  v[0] = a;
  v[1] = b;
}

// One group of cones of the sizes given (sorted), with its histogram.
struct QuadGroup {
  IpEnv env;
  IpState s{env};
  std::vector<int32_t> h = std::vector<int32_t>(5, 0);
  QuadGroup(int32_t type, const std::vector<int32_t> &sizes) {
    std::vector<ConeLayout> list;
    for (int32_t d : sizes) {
      ConeLayout c;
      c.type = type;
      c.dim = d;
      list.push_back(c);
      if (d < 5) h[d] += 1;
    }
    s.cones(1, 0, list);
  }
};

TEST(IntpntcoQuad, NesterovToddIdentityAllSizes) {
  std::mt19937 rng(1);
  std::vector<int32_t> sizes;
  for (int32_t d = 2; d <= 12; d++) sizes.push_back(d);
  for (int32_t type : {INTPNTCO_CT_QUAD, INTPNTCO_CT_RQUAD}) {
    QuadGroup g(type, sizes);
    for (int32_t rep = 0; rep < 20; rep++) {
      Vec x, s, w, eta;
      for (int32_t d : sizes) {
        Vec xk = soc_interior(rng, d), sk = soc_interior(rng, d), wk;
        double e;
        ntpoint(xk, sk, &e, wk);  // in the quadratic-cone frame
        if (type == INTPNTCO_CT_RQUAD) rotate(xk), rotate(sk);  // the rotated cone's own points
        x.insert(x.end(), xk.begin(), xk.end());
        s.insert(s.end(), sk.begin(), sk.end());
        w.insert(w.end(), wk.begin(), wk.end());
        eta.push_back(e);
      }
      const int32_t K = (int32_t)sizes.size();
      Vec wx = x, wis = s, back = x;
      if (type == INTPNTCO_CT_QUAD) {
        intpntco_quadscale(&g.s.st, eta.data(), w.data(), wx.data(), 0, K, g.h.data());
        intpntco_quadscaleinv(&g.s.st, eta.data(), w.data(), wis.data(), 0, K, g.h.data());
        intpntco_quadscale(&g.s.st, eta.data(), w.data(), back.data(), 0, K, g.h.data());
        intpntco_quadscaleinv(&g.s.st, eta.data(), w.data(), back.data(), 0, K, g.h.data());
      } else {
        intpntco_rquadscale(&g.s.st, eta.data(), w.data(), wx.data(), 0, K, g.h.data());
        intpntco_rquadscaleinv(&g.s.st, eta.data(), w.data(), wis.data(), 0, K, g.h.data());
        intpntco_rquadscale(&g.s.st, eta.data(), w.data(), back.data(), 0, K, g.h.data());
        intpntco_rquadscaleinv(&g.s.st, eta.data(), w.data(), back.data(), 0, K, g.h.data());
      }
      int32_t off = 0;
      for (int32_t d : sizes) {
        Vec a(wx.begin() + off, wx.begin() + off + d), b(wis.begin() + off, wis.begin() + off + d);
        Vec x0(x.begin() + off, x.begin() + off + d), x1(back.begin() + off, back.begin() + off + d);
        EXPECT_LT(reldiff(a, b), 1e-12) << "type " << type << " size " << d;
        EXPECT_LT(reldiff(x0, x1), 1e-14) << "type " << type << " size " << d;
        off += d;
      }
    }
  }
}

// The scaling point of a rotated cone with a fixed head (the objective's cone
// of a QP) far out, as near the optimum: in its own coordinates w = (p, q, v)
// with 2 p q - |v|^2 = 1 and q up to 1e10 (or p, the members swapped), so that
// in quadratic coordinates w0 + w1 keeps no digit. The Nesterov-Todd
// identities W (J w) = eta e and W^-1 e = J w / eta, e = (1, 1, 0..) / sqrt 2,
// must still hold member by member, the small member of J w included.
TEST(IntpntcoQuad, RotatedScalingFarFromTheCentre) {
  struct {
    IpEnv env;
    IpState s{env};
    std::vector<int32_t> h = std::vector<int32_t>(5, 0);
  } g;
  ConeLayout cone;
  cone.type = INTPNTCO_CT_RQUAD;
  cone.dim = 5;
  cone.fh = 1;
  g.s.cones(1, 0, {cone});
  const Vec v = {0.6, -0.8, 0.3};
  const double eta = 2.0;
  for (double big : {1e2, 1e6, 1e10})
    for (int32_t swap : {0, 1}) {
      const long double t = 1.0L + (long double)v[0] * v[0] + (long double)v[1] * v[1] + (long double)v[2] * v[2];
      const double small = (double)(t / (2.0L * big));
      const double p = swap ? big : small, q = swap ? small : big;
      Vec w = {p, q, v[0], v[1], v[2]};
      rotate(w);  // the stored point is in quadratic coordinates
      const Vec jw = {q, p, -v[0], -v[1], -v[2]};
      Vec a = jw, b = {kR * eta, kR * eta, 0.0, 0.0, 0.0};
      intpntco_rquadscale(&g.s.st, &eta, w.data(), a.data(), 0, 1, g.h.data());
      intpntco_rquadscaleinv(&g.s.st, &eta, w.data(), b.data(), 0, 1, g.h.data());
      const double tol = 1e-14 * big;
      for (int32_t i = 0; i < 5; i++) {
        EXPECT_NEAR(a[i], i < 2 ? kR * eta : 0.0, tol * eta) << big << " swap " << swap << " member " << i;
        EXPECT_NEAR(b[i] / jw[i], 1.0, tol) << big << " swap " << swap << " member " << i;
      }
    }
}

TEST(IntpntcoQuad, IdentityScalingAndEmptyRanges) {
  std::mt19937 rng(2);
  const std::vector<int32_t> sizes = {2, 2, 3, 4, 7};
  for (int32_t type : {INTPNTCO_CT_QUAD, INTPNTCO_CT_RQUAD}) {
    QuadGroup g(type, sizes);
    Vec x, w, eta(sizes.size(), 1.0);
    for (int32_t d : sizes) {
      Vec xk = soc_interior(rng, d);
      x.insert(x.end(), xk.begin(), xk.end());
      w.push_back(1.0);
      for (int32_t i = 1; i < d; i++) w.push_back(0.0);
    }
    const int32_t K = (int32_t)sizes.size();
    for (int32_t inv : {0, 1}) {
      Vec y = x;
      if (type == INTPNTCO_CT_QUAD)
        (inv ? intpntco_quadscaleinv : intpntco_quadscale)(&g.s.st, eta.data(), w.data(), y.data(), 0, K,
                                                            g.h.data());
      else
        (inv ? intpntco_rquadscaleinv : intpntco_rquadscale)(&g.s.st, eta.data(), w.data(), y.data(), 0, K,
                                                              g.h.data());
      EXPECT_LT(reldiff(x, y), 1e-15);
      // An empty range with an empty histogram changes nothing.
      const int32_t none[5] = {0, 0, 0, 0, 0};
      Vec z = x;
      intpntco_quadscale(&g.s.st, eta.data(), w.data(), z.data(), 2, 2, none);
      EXPECT_EQ(z, x);
    }
  }
}

TEST(IntpntcoQuadDeath, HistogramOfSmallConesIsFatal) {
  QuadGroup g(INTPNTCO_CT_QUAD, {3});
  Vec x(4, 1.0), w(4, 0.0), eta(1, 1.0);
  const int32_t bad1[5] = {0, 1, 0, 1, 0}, bad0[5] = {1, 0, 0, 1, 0};
  EXPECT_DEATH(intpntco_quadscale(&g.s.st, eta.data(), w.data(), x.data(), 0, 1, bad1), "Assertion failed");
  EXPECT_DEATH(intpntco_rquadscaleinv(&g.s.st, eta.data(), w.data(), x.data(), 0, 1, bad0), "Assertion failed");
}

// ---- Bound map ----

TEST(IntpntcoMap, DirectionZeroIsTheTranspose) {
  IpEnv env;
  IpState s(env);
  ConeLayout q1{INTPNTCO_CT_QUAD, 3, 0, 0, 1, 1};  // first group: contributes nothing
  ConeLayout q2{INTPNTCO_CT_QUAD, 4, 0, 0, 1, 1, 0, 1};
  ConeLayout q3{INTPNTCO_CT_QUAD, 5, 1, 0, 0, 2, 0, 1};
  ConeLayout r1{INTPNTCO_CT_RQUAD, 4, 0, 0, 1, 1, 1, 0};
  ConeLayout e1{INTPNTCO_CT_PEXP, 3, 1, 0, 1, 0, 0, 0, 1};
  e1.fixed = {2};
  ConeLayout p1{INTPNTCO_CT_PPOW, 3, 0, 0, 1, 0, 1, 0, 1};
  s.cones(3, 2, {q1, q2, q3, r1, e1, p1}, 2, 1);
  const int32_t n = s.st.numvar, ns = s.numslack();
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int32_t rep = 0; rep < 10; rep++) {
    Vec us(ns), vx(n);
    for (auto &v : us) v = u(rng);
    for (auto &v : vx) v = u(rng);
    Vec Mu(n, 0.0), Mtv(ns, 0.0);
    intpntco_mapaxpy(&s.st, us.data(), Mu.data(), 1, -1.0);
    intpntco_mapaxpy(&s.st, vx.data(), Mtv.data(), 0, -1.0);
    double lhs = 0.0, rhs = 0.0;
    for (int32_t p = 0; p < n; p++) lhs += vx[p] * Mu[p];
    for (int32_t j = 0; j < ns; j++) rhs += Mtv[j] * us[j];
    EXPECT_NEAR(lhs, rhs, 1e-13 * (1.0 + std::fabs(lhs)));
    // Every slack entry has its bound row, except those of the first-group cone.
    for (int32_t j = 0; j < ns; j++) {
      const bool firstgroup = j >= s.coneslackstart[0] && j < s.coneslackstart[1];
      EXPECT_EQ(Mtv[j] == 0.0, firstgroup) << j;
    }
    // The first-group cone's members are not touched.
    for (int32_t p = s.conestart[0]; p < s.conestart[1]; p++) EXPECT_EQ(Mu[p], 0.0);
    // Free variables after the cones neither.
    EXPECT_EQ(Mu[n - 1], 0.0);
    // The axpy form: dst - alpha M src.
    Vec d2(n, 1.0);
    intpntco_mapaxpy(&s.st, us.data(), d2.data(), 1, 0.5);
    for (int32_t p = 0; p < n; p++) EXPECT_NEAR(d2[p], 1.0 - 0.5 * Mu[p], 1e-15);
  }
}

TEST(IntpntcoMap, SlacksOfTheSecondGroupAndRangedRows) {
  IpEnv env;
  IpState s(env);
  ConeLayout q{INTPNTCO_CT_QUAD, 3, 0, 0, 1, 0, 0, 1};  // head lower, one ranged tail member
  s.cones(1, 1, {q}, 0, 0);
  // x0 lower: slack 0; x1 ranged: slacks 1, 2; cone head (var 2) slack 3; var 3 ranged: 4, 5.
  Vec src = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0}, dst(5, 0.0);
  intpntco_mapaxpy(&s.st, src.data(), dst.data(), 1, -1.0);
  EXPECT_EQ(dst, (Vec{1.0, 2.0 - 3.0, 4.0, 5.0 - 6.0, 0.0}));
}

// ---- Semidefinite congruence ----

struct SdpFix {
  IpEnv env;
  IpState s{env};
  explicit SdpFix(const std::vector<int32_t> &dims) { s.blocks(dims); }
};

// Reference: R^T X R (transposed) or R X R^T of a full column-major block,
// as B^T (X B) with B = R or R^T by plain loops.
Vec congruence(int32_t d, const Vec &R, const Vec &X, bool transposed) {
  auto b = [&](int32_t k, int32_t j) { return transposed ? R[k + (size_t)j * d] : R[j + (size_t)k * d]; };
  Vec XB((size_t)d * d, 0.0), out((size_t)d * d, 0.0);
  for (int32_t j = 0; j < d; j++)
    for (int32_t l = 0; l < d; l++) {
      const double blj = b(l, j);
      for (int32_t k = 0; k < d; k++) XB[k + (size_t)j * d] += X[k + (size_t)l * d] * blj;
    }
  for (int32_t j = 0; j < d; j++)
    for (int32_t i = 0; i < d; i++) {
      double acc = 0.0;
      for (int32_t k = 0; k < d; k++) acc += b(k, i) * XB[k + (size_t)j * d];
      out[i + (size_t)j * d] = acc;
    }
  return out;
}

Vec packed(int32_t d, const Vec &full) {
  Vec p;
  for (int32_t c = 0; c < d; c++)
    for (int32_t r = c; r < d; r++) p.push_back(full[r + (size_t)c * d]);
  return p;
}

Vec randsym(std::mt19937 &rng, int32_t d) {
  Vec A = lyraxtest::randmat(rng, (int64_t)d * d);
  for (int32_t j = 0; j < d; j++)
    for (int32_t i = 0; i < j; i++) A[i + (size_t)j * d] = A[j + (size_t)i * d];
  return A;
}

// Random scalings R (full squares) and symmetric X for every block of st:
// R and p (X packed) laid out as the state lays them out, and each X in full.
struct RandomBlocks {
  Vec R, p;
  std::vector<Vec> full;
  RandomBlocks(const intpntco &st, std::mt19937 &rng)
      : R((size_t)st.barvarsquarestart[st.numbarvar]), p((size_t)st.barvarsize) {
    for (int32_t j = 0; j < st.numbarvar; j++) {
      const int32_t d = st.barvardim[j];
      Vec Rj = lyraxtest::randmat(rng, (int64_t)d * d), Xj = randsym(rng, d);
      std::copy(Rj.begin(), Rj.end(), R.begin() + st.barvarsquarestart[j]);
      Vec pj = packed(d, Xj);
      std::copy(pj.begin(), pj.end(), p.begin() + st.barvarpackstart[j]);
      full.push_back(Xj);
    }
  }
};

// Dense and diagonal X (the diagonal one takes rank-k updates of R's scaled
// rows or columns, those of positive and of negative entries apart);
// diagonal 2 has zeros on the diagonal and no positive entry, diagonal 3 one
// value in every entry off the diagonal (a diagonal one plus a rank-one term),
// diagonal 4 a full diagonal and one entry in 50 off it, mapped with sparse
// set (R^T X R of the larger blocks then takes the sparse product, of order
// 400 by panels).
TEST(IntpntcoSdp, CongruenceAgainstDenseProducts) {
  for (int32_t diagonal : {0, 1, 2, 3, 4}) {
    std::vector<int32_t> dims;
    for (int32_t d = 1; d <= 12; d++) dims.push_back(d);
    dims.insert(dims.end(), {13, 14, 31});  // columns copied as blocks when packing
    if (diagonal == 4) dims.insert(dims.end(), {100, 400});
    SdpFix f(dims);
    std::mt19937 rng(6);
    const intpntco &st = f.s.st;
    const int64_t sq = st.barvarsquarestart[st.numbarvar];
    Vec R((size_t)sq), I((size_t)sq, 0.0), p((size_t)st.barvarsize), X;
    std::vector<Vec> full;
    for (int32_t j = 0; j < st.numbarvar; j++) {
      const int32_t d = dims[j];
      Vec Rj = lyraxtest::randmat(rng, (int64_t)d * d), Xj = randsym(rng, d);
      if (diagonal)
        for (int32_t c = 0; c < d; c++)
          for (int32_t r = c + 1; r < d; r++)
            if (diagonal != 4 || rng() % 50 != 0) Xj[r + (size_t)c * d] = Xj[c + (size_t)r * d] = 0.0;
      if (diagonal == 2)
        for (int32_t c = 0; c < d; c++) {
          double &x = Xj[c + (size_t)c * d];
          x = c % 3 == 1 ? 0.0 : -std::fabs(x) - 0.1;
        }
      if (diagonal == 3)
        for (int32_t c = 0; c < d; c++)
          for (int32_t r = 0; r < d; r++)
            if (r != c) Xj[r + (size_t)c * d] = -0.75;
      std::copy(Rj.begin(), Rj.end(), R.begin() + st.barvarsquarestart[j]);
      for (int32_t k = 0; k < d; k++) I[st.barvarsquarestart[j] + k * (d + 1)] = 1.0;
      Vec pj = packed(d, Xj);
      std::copy(pj.begin(), pj.end(), p.begin() + st.barvarpackstart[j]);
      full.push_back(Xj);
    }
    Vec buf((size_t)(2 * sq + 16));
    for (int32_t transposed : {0, 1}) {
      Vec q(p.size());
      const int32_t sparse = diagonal == 4;
      intpntco_sdpscale(&f.s.st, R.data(), p.data(), q.data(), transposed, 0, 1.0, 0.0, buf.data(), nullptr, nullptr,
                        sparse);
      Vec qi = p;  // in place, with R = I
      intpntco_sdpscale(&f.s.st, I.data(), qi.data(), qi.data(), transposed, 0, 1.0, 0.0, buf.data(), nullptr, nullptr,
                        sparse);
      EXPECT_LT(reldiff(qi, p), 1e-15);
      for (int32_t j = 0; j < st.numbarvar; j++) {
        const int32_t d = dims[j];
        Vec Rj(R.begin() + st.barvarsquarestart[j], R.begin() + st.barvarsquarestart[j] + (int64_t)d * d);
        Vec ref = packed(d, congruence(d, Rj, full[j], transposed));
        Vec got(q.begin() + st.barvarpackstart[j], q.begin() + st.barvarpackstart[j] + (int64_t)ref.size());
        EXPECT_LT(reldiff(got, ref), 1e-13) << "d " << d << " transposed " << transposed << " diagonal " << diagonal;
      }
    }
    EXPECT_EQ(st.kernelstatus, 0);
    EXPECT_EQ(f.s.stat.ipcallcounts[IPSTAT_TIMER_BARW], 0);  // timing level 0
  }
}

// Given the matrix of the constraints, R X R^T is formed only on the
// diagonal of the blocks whose constraints read their diagonal alone (zeros
// beside it); where a row besides reads every entry with one weight (a
// multiple of the matrix of ones, listed by columns or by rows), the sum of
// all entries less the trace goes to the entry (1, 0), the rest off the
// diagonal stays zero. Blocks with any other element off the diagonal (one
// entry; the ones with one weight changed; the ones short of one entry),
// blocks of order 3 and less, and R^T X R get the whole map. The kept
// entries are checked against a dense product, and so is the product with
// the constraints.
TEST(IntpntcoSdp, ForwardMapFormsWhatTheConstraintsRead) {
  enum Reads { kDiagonal, kOneEntry, kOnesByCols, kOnesByRows, kOnesOneChanged, kOnesShort };
  struct Block {
    int32_t d;
    Reads reads;  // what row 3 reads besides the diagonal rows 0 to 2
  };
  const std::vector<Block> blocks = {{5, kDiagonal},    {6, kOneEntry},      {3, kDiagonal},   {40, kDiagonal},
                                     {2, kDiagonal},    {9, kOneEntry},      {7, kOnesByCols}, {30, kOnesByRows},
                                     {3, kOnesByCols},  {8, kOnesOneChanged}, {8, kOnesShort}};
  std::vector<int32_t> dims;
  for (const Block &b : blocks) dims.push_back(b.d);
  SdpFix f(dims);
  intpntco &st = f.s.st;
  const int32_t m = 4;
  mosm *A = mosm_create(f.env.sys, f.env.T, m, (int32_t)blocks.size(), 64, 4096, 0, 0);
  ASSERT_NE(A, nullptr);
  mosm_addrows(A, m);
  for (const Block &b : blocks) {
    mosm_begincol(A, b.d);
    for (int32_t i = 0; i < m; i++) {
      std::vector<int32_t> si, sj;
      std::vector<double> sv;
      if (i < 3)
        for (int32_t k = i; k < b.d; k += 3) si.push_back(k), sj.push_back(k), sv.push_back(1.0 + k);
      else if (b.reads == kOneEntry)
        si.push_back(b.d - 1), sj.push_back(0), sv.push_back(0.5);
      else if (b.reads == kOnesByRows)
        for (int32_t r = 0; r < b.d; r++)
          for (int32_t c = 0; c <= r; c++) si.push_back(r), sj.push_back(c), sv.push_back(-0.25);
      else if (b.reads != kDiagonal)
        for (int32_t c = 0; c < b.d; c++)
          for (int32_t r = c; r < b.d; r++) si.push_back(r), sj.push_back(c), sv.push_back(-0.25);
      if (i == 3 && b.reads == kOnesOneChanged) sv[4] = 0.5;
      if (i == 3 && b.reads == kOnesShort) si.pop_back(), sj.pop_back(), sv.pop_back();
      if (!si.empty()) mosm_addentry(A, i, (int64_t)si.size(), si.data(), sj.data(), sv.data(), 0);
    }
    mosm_endcol(A);
  }
  std::mt19937 rng(17);
  const int64_t sq = st.barvarsquarestart[st.numbarvar];
  RandomBlocks blk(st, rng);
  const Vec &R = blk.R, &p = blk.p;
  const std::vector<Vec> &full = blk.full;
  Vec buf((size_t)(2 * sq + 16));
  for (int32_t transposed : {0, 1}) {
    Vec q(p.size()), ref(p.size());
    intpntco_sdpscale(&st, R.data(), p.data(), q.data(), transposed, 0, 1.0, 0.0, buf.data(), nullptr, A);
    for (int32_t j = 0; j < st.numbarvar; j++) {
      const int32_t d = dims[j];
      const Reads reads = blocks[j].reads;
      Vec Rj(R.begin() + st.barvarsquarestart[j], R.begin() + st.barvarsquarestart[j] + (int64_t)d * d);
      Vec Y = congruence(d, Rj, full[j], transposed);
      Vec refj = packed(d, Y);
      std::copy(refj.begin(), refj.end(), ref.begin() + st.barvarpackstart[j]);
      const bool reduced = !transposed && d > 3 && (reads == kDiagonal || reads == kOnesByCols || reads == kOnesByRows);
      const bool sum = reads == kOnesByCols || reads == kOnesByRows;
      double offsum = 0.0;
      for (int32_t c = 0; c < d; c++)
        for (int32_t r = c + 1; r < d; r++) offsum += Y[r + (size_t)c * d];
      int64_t k = st.barvarpackstart[j];
      for (int32_t c = 0; c < d; c++)
        for (int32_t r = c; r < d; r++, k++) {
          const double want = r == c || !reduced ? ref[k] : sum && r == 1 && c == 0 ? offsum : 0.0;
          EXPECT_NEAR(q[k], want, 1e-13 * (1.0 + std::fabs(want)))
              << "block " << j << " (" << r << ", " << c << ") transposed " << transposed;
        }
    }
    Vec yq(m, 0.0), yref(m, 0.0);
    mosm_mult(A, yq.data(), q.data(), 0.0, 1.0);
    mosm_mult(A, yref.data(), ref.data(), 0.0, 1.0);
    EXPECT_LT(reldiff(yq, yref), 1e-13) << "transposed " << transposed;
  }
  EXPECT_EQ(st.kernelstatus, 0);
  mosm_free(&A);
}

// The solves map the adjoint's low part (transposed 2) only on the blocks
// whose scaling takes the accurate map: a plain block's low part is dropped,
// and comes back as exact zeros without a product (a NaN in that block's
// scaling reaches nothing), while the others get their plain map.
TEST(IntpntcoSdp, LowPartOfPlainBlocksIsDropped) {
  const std::vector<int32_t> dims = {4, 6, 3, 5};
  const Vec plainflag = {1.0, 0.0, 1.0, 0.0};
  SdpFix f(dims);
  std::mt19937 rng(9);
  intpntco &st = f.s.st;
  const int64_t sq = st.barvarsquarestart[st.numbarvar];
  RandomBlocks blk(st, rng);
  Vec &R = blk.R;
  const Vec &p = blk.p;
  const std::vector<Vec> &full = blk.full;
  for (int32_t j = 0; j < st.numbarvar; j++)
    if (plainflag[j] != 0.0) R[st.barvarsquarestart[j] + 1] = NAN;
  coiterate it{};
  it.sdpr = R.data();
  it.sdprinv = R.data();  // not read: the flags are given
  it.sdpplain = const_cast<double *>(plainflag.data());
  intpntco_scaledata sd{&st, &it, nullptr, 0};
  Vec v = p, buf((size_t)(2 * sq + 64));
  double *vp = v.data();
  intpntco_scalematrixcols(&sd, 2, 1, &vp, buf.data(), 0, (int64_t)buf.size());
  for (int32_t j = 0; j < st.numbarvar; j++) {
    const int32_t d = dims[j];
    const int64_t n = (int64_t)d * (d + 1) / 2, o = st.barvarpackstart[j];
    Vec got(v.begin() + o, v.begin() + o + n);
    if (plainflag[j] != 0.0) {
      for (int64_t k = 0; k < n; k++) EXPECT_EQ(got[k], 0.0) << "block " << j << " entry " << k;
      continue;
    }
    Vec Rj(R.begin() + st.barvarsquarestart[j], R.begin() + st.barvarsquarestart[j] + (int64_t)d * d);
    EXPECT_LT(reldiff(got, packed(d, congruence(d, Rj, full[j], true))), 1e-13) << "block " << j;
  }
  EXPECT_EQ(st.kernelstatus, 0);
}

// B^T X B in 113-bit arithmetic (X full, column-major), the truth for the
// accurate congruence.
Vec widecongruence(int32_t d, const Vec &B, const Vec &X) {
  std::vector<__float128> Z((size_t)d * d);
  for (int32_t c = 0; c < d; c++)
    for (int32_t r = 0; r < d; r++) {
      __float128 s = 0;
      for (int32_t k = 0; k < d; k++) s += (__float128)X[r + (size_t)k * d] * B[k + (size_t)c * d];
      Z[r + (size_t)c * d] = s;
    }
  Vec C((size_t)d * d);
  for (int32_t c = 0; c < d; c++)
    for (int32_t r = 0; r < d; r++) {
      __float128 s = 0;
      for (int32_t k = 0; k < d; k++) s += (__float128)B[k + (size_t)r * d] * Z[k + (size_t)c * d];
      C[r + (size_t)c * d] = (double)s;
    }
  return C;
}

// A pair whose congruence is far smaller than its terms: X = Q diag(l) Q^T
// with l over 10^-e .. 10^e and B = Q diag(l)^-1/2 M, M a random mixing, so
// that B^T X B = M^T M while B and X span 10^(2 e) (Q from a random
// symmetric matrix's eigenvectors, by Jacobi sweeps in the test). Given
// Binv, M = I and Binv = diag(l)^1/2 Q^T.
void widepair(std::mt19937 &rng, int32_t d, double e, Vec &X, Vec &B, Vec *Binv = nullptr) {
  Vec A = randsym(rng, d), Q((size_t)d * d, 0.0);
  for (int32_t i = 0; i < d; i++) Q[i + (size_t)i * d] = 1.0;
  for (int32_t sweep = 0; sweep < 12; sweep++)
    for (int32_t p = 0; p < d; p++)
      for (int32_t q = p + 1; q < d; q++) {
        const double apq = A[p + (size_t)q * d];
        if (std::fabs(apq) < 1e-300) continue;
        const double th = 0.5 * std::atan2(2.0 * apq, A[q + (size_t)q * d] - A[p + (size_t)p * d]);
        const double c = std::cos(th), s = std::sin(th);
        for (int32_t k = 0; k < d; k++) {
          const double akp = A[k + (size_t)p * d], akq = A[k + (size_t)q * d];
          A[k + (size_t)p * d] = c * akp - s * akq, A[k + (size_t)q * d] = s * akp + c * akq;
        }
        for (int32_t k = 0; k < d; k++) {
          const double apk = A[p + (size_t)k * d], aqk = A[q + (size_t)k * d];
          A[p + (size_t)k * d] = c * apk - s * aqk, A[q + (size_t)k * d] = s * apk + c * aqk;
        }
        for (int32_t k = 0; k < d; k++) {
          const double qkp = Q[k + (size_t)p * d], qkq = Q[k + (size_t)q * d];
          Q[k + (size_t)p * d] = c * qkp - s * qkq, Q[k + (size_t)q * d] = s * qkp + c * qkq;
        }
      }
  Vec l((size_t)d), M = lyraxtest::randmat(rng, (int64_t)d * d);
  for (int32_t k = 0; k < d; k++) l[k] = std::pow(10.0, d > 1 ? e * (2.0 * k / (d - 1) - 1.0) : 0.0);
  if (Binv) {
    M.assign((size_t)d * d, 0.0);
    Binv->assign((size_t)d * d, 0.0);
    for (int32_t k = 0; k < d; k++) {
      M[k + (size_t)k * d] = 1.0;
      for (int32_t c = 0; c < d; c++) (*Binv)[k + (size_t)c * d] = std::sqrt(l[k]) * Q[c + (size_t)k * d];
    }
  }
  X.assign((size_t)d * d, 0.0);
  B.assign((size_t)d * d, 0.0);
  for (int32_t c = 0; c < d; c++)
    for (int32_t r = 0; r < d; r++)
      for (int32_t k = 0; k < d; k++) {
        X[r + (size_t)c * d] += Q[r + (size_t)k * d] * l[k] * Q[c + (size_t)k * d];
        B[r + (size_t)c * d] += Q[r + (size_t)k * d] / std::sqrt(l[k]) * M[k + (size_t)c * d];
      }
  for (int32_t c = 0; c < d; c++)
    for (int32_t r = 0; r < c; r++) X[r + (size_t)c * d] = X[c + (size_t)r * d];
}

double maxabs(const Vec &v) {
  double m = 0.0;
  for (double x : v) m = std::fmax(m, std::fabs(x));
  return m;
}

// The accurate congruence keeps the digits that the plain products lose: on
// pairs whose terms exceed the result 10^12-fold the plain map of
// intpntco_sdpscale misses by more than 1e-8 of the result (the fixture is
// hard), the accurate one by less than 1e-11. Blocks of several orders, both
// directions, in place. A diagonal X (which scales B's rows in place of the
// first three products) is made hard by rows in pairs 1e-7 apart with
// opposite signs of X: R^T X R is then 1e-7 of its terms. The same plus c J
// (J the matrix of ones), with c such that c B^T J B is as large as the
// diagonal part's result.
TEST(IntpntcoSdp, AccurateCongruenceOfWidelySpreadFactors) {
  const std::vector<int32_t> dims = {1, 2, 3, 5, 17, 48};
  struct Case {
    double e;      // decades of X's spectrum on each side of 1
    double plain;  // the plain map misses by at least this (relative), 0: unchecked
    int32_t diagonal;  // 1 diagonal, 2 diagonal plus c J
  } cases[] = {{0.0, 0.0, 0}, {6.0, 1e-8, 0}, {3.0, 1e-10, 1}, {3.0, 1e-10, 2}};
  for (const Case &cs : cases) {
    SdpFix f(dims);
    std::mt19937 rng(23);
    const intpntco &st = f.s.st;
    const int64_t sq = st.barvarsquarestart[st.numbarvar];
    Vec R((size_t)sq), p((size_t)st.barvarsize);
    std::vector<Vec> Xs, Bs;
    for (int32_t j = 0; j < st.numbarvar; j++) {
      const int32_t d = dims[j];
      Vec X, B;
      if (cs.diagonal) {
        X.assign((size_t)d * d, 0.0);
        B = lyraxtest::randmat(rng, (int64_t)d * d);
        for (int32_t k = 0; k < d; k++) {
          if (k % 2 == 0) {
            X[k + (size_t)k * d] = std::pow(10.0, d > 1 ? cs.e * (2.0 * k / (d - 1) - 1.0) : 0.0);
            continue;
          }
          X[k + (size_t)k * d] = -X[k - 1 + (size_t)(k - 1) * d];
          for (int32_t c = 0; c < d; c++) B[k + (size_t)c * d] = B[k - 1 + (size_t)c * d] + 1e-7 * B[k + (size_t)c * d];
        }
        if (cs.diagonal == 2 && d > 1) {
          Vec w((size_t)d, 0.0);
          for (int32_t c = 0; c < d; c++)
            for (int32_t k = 0; k < d; k++) w[c] += B[k + (size_t)c * d];
          const double c = maxabs(widecongruence(d, B, X)) / (maxabs(w) * maxabs(w));
          for (int32_t i = 0; i < d; i++)
            for (int32_t k = 0; k < d; k++) X[k + (size_t)i * d] += c;
        }
      } else {
        widepair(rng, d, cs.e, X, B);
      }
      // R = B for transposed maps; its transpose serves the other direction.
      std::copy(B.begin(), B.end(), R.begin() + st.barvarsquarestart[j]);
      Vec pj = packed(d, X);
      std::copy(pj.begin(), pj.end(), p.begin() + st.barvarpackstart[j]);
      Xs.push_back(X), Bs.push_back(B);
    }
    Vec buf((size_t)(2 * sq + 16));
    for (int32_t transposed : {0, 1}) {
      Vec q = p, plain(p.size());
      Vec scratch((size_t)(intpntco_sdpscaleaccuratework(&st) + 16));
      intpntco_sdpscaleaccurate(&f.s.st, R.data(), nullptr, q.data(), q.data(), transposed, 0, (int64_t)scratch.size(),
                                scratch.data());
      intpntco_sdpscale(&f.s.st, R.data(), p.data(), plain.data(), transposed, 0, 1.0, 0.0, buf.data());
      for (int32_t j = 0; j < st.numbarvar; j++) {
        const int32_t d = dims[j];
        Vec Bt((size_t)d * d);  // R X R^T = (R^T)^T X R^T
        for (int32_t c = 0; c < d; c++)
          for (int32_t r = 0; r < d; r++) Bt[r + (size_t)c * d] = Bs[j][c + (size_t)r * d];
        const Vec ref = packed(d, widecongruence(d, transposed ? Bs[j] : Bt, Xs[j]));
        const double scale = maxabs(ref);
        double err = 0.0, perr = 0.0;
        for (size_t k = 0; k < ref.size(); k++) {
          err = std::fmax(err, std::fabs(q[st.barvarpackstart[j] + k] - ref[k]));
          perr = std::fmax(perr, std::fabs(plain[st.barvarpackstart[j] + k] - ref[k]));
        }
        EXPECT_LE(err, 1e-11 * scale) << "d " << d << " e " << cs.e << " transposed " << transposed << " diagonal "
                                      << cs.diagonal;
        if (cs.plain > 0.0 && d == 48 && transposed)
          EXPECT_GT(perr, cs.plain * scale) << "the pair is not hard";
      }
    }
    EXPECT_EQ(st.kernelstatus, 0);
  }
}

// From order 384 on the accurate congruence forms only the lower triangles
// of its products, and keeps its accuracy: a diagonal X of order 400 made
// hard as above (rows in pairs 1e-7 apart, opposite signs of X, spread over
// 10^+-3), against B^T X B summed in double-double; the plain map misses it
// by far more.
TEST(IntpntcoSdp, AccurateCongruenceOfALargeBlock) {
  const int32_t d = 400;
  SdpFix f({d});
  std::mt19937 rng(31);
  Vec X((size_t)d * d, 0.0), B = lyraxtest::randmat(rng, (int64_t)d * d);
  for (int32_t k = 0; k < d; k++) {
    if (k % 2 == 0) {
      X[k + (size_t)k * d] = std::pow(10.0, 3.0 * (2.0 * k / (d - 1) - 1.0));
      continue;
    }
    X[k + (size_t)k * d] = -X[k - 1 + (size_t)(k - 1) * d];
    for (int32_t c = 0; c < d; c++) B[k + (size_t)c * d] = B[k - 1 + (size_t)c * d] + 1e-7 * B[k + (size_t)c * d];
  }
  // Each term x_k b_kr b_kc as x_k b_kr = h + l exactly, h b_kc exactly and
  // l b_kc rounded; the sum in double-double.
  Vec ref((size_t)d * d);
  for (int32_t c = 0; c < d; c++)
    for (int32_t r = c; r < d; r++) {
      double hi = 0.0, lo = 0.0;
      for (int32_t k = 0; k < d; k++) {
        const double x = X[k + (size_t)k * d], br = B[k + (size_t)r * d], bc = B[k + (size_t)c * d];
        const double h = x * br, l = std::fma(x, br, -h), t = h * bc, te = std::fma(h, bc, -t);
        const double s = hi + t, v = s - hi;
        lo += (hi - (s - v)) + (t - v) + te + l * bc;
        hi = s;
      }
      ref[r + (size_t)c * d] = ref[c + (size_t)r * d] = hi + lo;
    }
  const intpntco &st = f.s.st;
  const Vec p = packed(d, X);
  Vec q = p, plain(p.size()), buf((size_t)(2 * d * d + 16));
  Vec scratch((size_t)(intpntco_sdpscaleaccuratework(&st) + 16));
  intpntco_sdpscaleaccurate(&f.s.st, B.data(), nullptr, q.data(), q.data(), 1, 0, (int64_t)scratch.size(),
                            scratch.data());
  intpntco_sdpscale(&f.s.st, B.data(), p.data(), plain.data(), 1, 0, 1.0, 0.0, buf.data());
  const Vec want = packed(d, ref);
  const double scale = maxabs(want);
  double err = 0.0, perr = 0.0;
  for (size_t k = 0; k < want.size(); k++) {
    err = std::fmax(err, std::fabs(q[k] - want[k]));
    perr = std::fmax(perr, std::fabs(plain[k] - want[k]));
  }
  EXPECT_LE(err, 1e-11 * scale);
  EXPECT_GT(perr, 1e-10 * scale) << "the pair is not hard";
  EXPECT_EQ(st.kernelstatus, 0);
}

// Given R^-1, the accurate map keeps the plain products for a moderate
// scaling and the split ones for a widely spread one, block by block: each
// block of either kind, in both directions, stays within 1e-11 of the
// widely summed truth (the plain products miss the spread blocks by far
// more, see above).
TEST(IntpntcoSdp, AccurateCongruenceChoosesByTheScalingsCondition) {
  const std::vector<int32_t> dims = {1, 2, 3, 5, 17, 48};
  for (int32_t spread : {0, 1}) {  // blocks j with j % 2 == spread span 10^(+-6)
    SdpFix f(dims);
    std::mt19937 rng(29);
    const intpntco &st = f.s.st;
    const int64_t sq = st.barvarsquarestart[st.numbarvar];
    Vec R((size_t)sq), Rinv((size_t)sq), p((size_t)st.barvarsize);
    std::vector<Vec> Xs, Bs;
    for (int32_t j = 0; j < st.numbarvar; j++) {
      const int32_t d = dims[j];
      Vec X, B, Binv;
      widepair(rng, d, j % 2 == spread ? 6.0 : 0.0, X, B, &Binv);
      std::copy(B.begin(), B.end(), R.begin() + st.barvarsquarestart[j]);
      std::copy(Binv.begin(), Binv.end(), Rinv.begin() + st.barvarsquarestart[j]);
      Vec pj = packed(d, X);
      std::copy(pj.begin(), pj.end(), p.begin() + st.barvarpackstart[j]);
      Xs.push_back(X), Bs.push_back(B);
    }
    for (int32_t transposed : {0, 1}) {
      Vec q = p, scratch((size_t)(intpntco_sdpscaleaccuratework(&st) + 16));
      intpntco_sdpscaleaccurate(&f.s.st, R.data(), Rinv.data(), q.data(), q.data(), transposed, 0,
                                (int64_t)scratch.size(), scratch.data());
      for (int32_t j = 0; j < st.numbarvar; j++) {
        const int32_t d = dims[j];
        Vec Bt((size_t)d * d);
        for (int32_t c = 0; c < d; c++)
          for (int32_t r = 0; r < d; r++) Bt[r + (size_t)c * d] = Bs[j][c + (size_t)r * d];
        const Vec ref = packed(d, widecongruence(d, transposed ? Bs[j] : Bt, Xs[j]));
        double err = 0.0;
        for (size_t k = 0; k < ref.size(); k++) err = std::fmax(err, std::fabs(q[st.barvarpackstart[j] + k] - ref[k]));
        EXPECT_LE(err, 1e-11 * maxabs(ref)) << "d " << d << " spread " << (j % 2 == spread) << " transposed "
                                             << transposed;
      }
    }
    EXPECT_EQ(st.kernelstatus, 0);
  }
}

// Which blocks take the plain products depends on the scaling's condition,
// not on the order: an orthogonal R (any scale) of order 500 passes as one
// of order 2 does, while a diagonal R spread 10^5 (cond^2 1e10) fails on
// order 500 and one spread 10^8 (cond^2 1e16) on order 3.
TEST(IntpntcoSdp, PlainRouteIsChosenByConditionOnEveryOrder) {
  struct Case {
    int32_t d;
    double lo, hi;  // R = diag(lo, 1, ..., 1, hi); lo = 0: a rotation by 0.3 times hi
    bool plain;
  };
  const Case cases[] = {{500, 1.0, 1.0, true},   {500, 1.0, 1e-3, true}, {2, 0.0, 1e3, true},
                        {3, 0.1, 10.0, true},    {500, 1.0, 1e5, false}, {3, 1e-4, 1e4, false},
                        {1, 1e12, 1e12, true}};
  std::vector<int32_t> dims;
  for (const Case &c : cases) dims.push_back(c.d);
  SdpFix f(dims);
  const intpntco &st = f.s.st;
  const int64_t sq = st.barvarsquarestart[st.numbarvar];
  Vec R((size_t)sq, 0.0), Rinv((size_t)sq, 0.0);
  for (int32_t j = 0; j < st.numbarvar; j++) {
    const Case &c = cases[j];
    double *Rj = R.data() + st.barvarsquarestart[j], *Ij = Rinv.data() + st.barvarsquarestart[j];
    if (c.lo == 0.0) {  // d == 2
      const double cs = std::cos(0.3), sn = std::sin(0.3);
      Rj[0] = c.hi * cs, Rj[1] = c.hi * sn, Rj[2] = -c.hi * sn, Rj[3] = c.hi * cs;
      Ij[0] = cs / c.hi, Ij[1] = -sn / c.hi, Ij[2] = sn / c.hi, Ij[3] = cs / c.hi;
      continue;
    }
    for (int32_t k = 0; k < c.d; k++) {
      const double v = k == 0 ? c.lo : k == c.d - 1 ? c.hi : 1.0;
      Rj[k + (int64_t)k * c.d] = v, Ij[k + (int64_t)k * c.d] = 1.0 / v;
    }
  }
  Vec flags((size_t)st.numbarvar, -1.0);
  intpntco_sdpplainflags(&st, R.data(), Rinv.data(), flags.data());
  for (int32_t j = 0; j < st.numbarvar; j++) {
    EXPECT_EQ(intpntco_sdpplainblock(&st, R.data(), Rinv.data(), j), cases[j].plain ? 1 : 0) << "case " << j;
    EXPECT_EQ(flags[(size_t)j], cases[j].plain ? 1.0 : 0.0) << "case " << j;
  }
  // Without R^-1 every block takes the accurate map.
  for (int32_t j = 0; j < st.numbarvar; j++) EXPECT_EQ(intpntco_sdpplainblock(&st, R.data(), nullptr, j), 0);
}

TEST(IntpntcoSdp, ClosedFormOfOrderThreeEqualsGeneralPath) {
  // Block 0 of order 3 (closed form) and block 1 of order 4 holding the same
  // matrices bordered by a zero row and column and R (+) 1 (general path).
  SdpFix f({3, 4});
  std::mt19937 rng(8);
  const intpntco &st = f.s.st;
  Vec R3 = lyraxtest::randmat(rng, 9), X3 = randsym(rng, 3);
  Vec R((size_t)(9 + 16), 0.0), p;
  std::copy(R3.begin(), R3.end(), R.begin());
  Vec X4(16, 0.0);
  for (int32_t c = 0; c < 3; c++)
    for (int32_t r = 0; r < 3; r++) R[9 + r + 4 * c] = R3[r + 3 * c], X4[r + 4 * c] = X3[r + 3 * c];
  R[9 + 15] = 1.0;
  Vec p3 = packed(3, X3), p4 = packed(4, X4);
  p.insert(p.end(), p3.begin(), p3.end());
  p.insert(p.end(), p4.begin(), p4.end());
  Vec buf(64);
  for (int32_t transposed : {0, 1}) {
    Vec q(p.size());
    intpntco_sdpscale(&f.s.st, R.data(), p.data(), q.data(), transposed, 0, 1.0, 0.0, buf.data());
    Vec closed(q.begin(), q.begin() + 6);
    Vec q4(q.begin() + 6, q.end()), general;
    // Leading 3 x 3 of the packed order-4 block.
    for (int32_t c = 0, k = 0; c < 4; c++)
      for (int32_t r = c; r < 4; r++, k++)
        if (r < 3) general.push_back(q4[k]);
    EXPECT_LT(reldiff(closed, general), 1e-15) << transposed;
  }
  (void)st;
}

// ---- Exponential and power cones ----

// Barriers and their analytic gradients.
double expF(const double *x) {
  return -std::log(x[1] * std::log(x[0] / x[1]) - x[2]) - std::log(x[0]) - std::log(x[1]);
}
void expgrad(const double *x, double *g) {
  const double l = std::log(x[0] / x[1]), psi = x[1] * l - x[2];
  g[0] = -(x[1] / x[0]) / psi - 1.0 / x[0];
  g[1] = -(l - 1.0) / psi - 1.0 / x[1];
  g[2] = 1.0 / psi;
}
double powF(const double *x, double a) {
  const double g = std::pow(x[0], a) * std::pow(x[1], 1.0 - a);
  return -std::log(g * g - x[2] * x[2]) - (1.0 - a) * std::log(x[0]) - a * std::log(x[1]);
}
void powgrad(const double *x, double a, double *gr) {
  const double g = std::pow(x[0], a) * std::pow(x[1], 1.0 - a), g2 = g * g, psi = g2 - x[2] * x[2];
  gr[0] = -2.0 * a * g2 / (x[0] * psi) - (1.0 - a) / x[0];
  gr[1] = -2.0 * (1.0 - a) * g2 / (x[1] * psi) - a / x[1];
  gr[2] = 2.0 * x[2] / psi;
}

TEST(IntpntcoBarrier, AnalyticGradientsMatchCentralDifferences) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> u(0.2, 2.0), v(-1.0, 1.0);
  for (int32_t rep = 0; rep < 50; rep++) {
    const double a = 0.1 + 0.8 * (rep % 9) / 8.0;
    double xe[3] = {0, u(rng), v(rng)};
    xe[0] = xe[1] * std::exp(xe[2] / xe[1]) * (1.0 + u(rng));
    double xp[3] = {u(rng), u(rng), 0};
    xp[2] = v(rng) * 0.9 * std::pow(xp[0], a) * std::pow(xp[1], 1.0 - a);
    double ge[3], gp[3];
    expgrad(xe, ge);
    powgrad(xp, a, gp);
    for (int32_t i = 0; i < 3; i++) {
      const double h = 1e-6;
      double p1[3] = {xe[0], xe[1], xe[2]}, m1[3] = {xe[0], xe[1], xe[2]};
      p1[i] += h, m1[i] -= h;
      EXPECT_NEAR(ge[i], (expF(p1) - expF(m1)) / (2 * h), 1e-5 * (1.0 + std::fabs(ge[i])));
      double p2[3] = {xp[0], xp[1], xp[2]}, m2[3] = {xp[0], xp[1], xp[2]};
      p2[i] += h, m2[i] -= h;
      EXPECT_NEAR(gp[i], (powF(p2, a) - powF(m2, a)) / (2 * h), 1e-5 * (1.0 + std::fabs(gp[i])));
    }
  }
}

// Random interior pairs of the exponential and power cones.
void exppair(std::mt19937 &rng, double *x, double *s) {
  std::uniform_real_distribution<double> u(0.2, 2.0), v(-1.5, 1.5), r(0.01, 1.0);
  x[1] = u(rng), x[2] = v(rng);
  x[0] = x[1] * std::exp(x[2] / x[1]) * (1.0 + r(rng));
  s[2] = -u(rng), s[1] = v(rng);
  s[0] = -s[2] * std::exp(s[1] / s[2] - 1.0) * (1.0 + r(rng));
}
void powpair(std::mt19937 &rng, double a, double *x, double *s) {
  std::uniform_real_distribution<double> u(0.2, 2.0), v(-0.99, 0.99);
  x[0] = u(rng), x[1] = u(rng);
  x[2] = v(rng) * std::pow(x[0], a) * std::pow(x[1], 1.0 - a);
  s[0] = u(rng), s[1] = u(rng);
  s[2] = v(rng) * std::pow(s[0] / a, a) * std::pow(s[1] / (1.0 - a), 1.0 - a);
}

void checkscaling(const double *x, const double *s, const double *W, const double *Wi, const char *what) {
  for (int32_t i = 0; i < 3; i++)
    for (int32_t j = 0; j < 3; j++) {
      double acc = 0.0;
      for (int32_t k = 0; k < 3; k++) acc += W[i + 3 * k] * Wi[k + 3 * j];
      EXPECT_NEAR(acc, i == j ? 1.0 : 0.0, 1e-9) << what << " (" << i << "," << j << ")";
    }
  double wx[3], wis[3];
  for (int32_t i = 0; i < 3; i++) {
    wx[i] = W[i] * x[0] + W[i + 3] * x[1] + W[i + 6] * x[2];
    wis[i] = Wi[3 * i] * s[0] + Wi[3 * i + 1] * s[1] + Wi[3 * i + 2] * s[2];  // (W^-1)^T s
  }
  const double scale = std::sqrt(x[0] * s[0] + x[1] * s[1] + x[2] * s[2]);
  for (int32_t i = 0; i < 3; i++) EXPECT_NEAR(wx[i], wis[i], 1e-9 * scale) << what << " " << i;
}

TEST(IntpntcoBarrier, ScalingIdentitiesOnRandomPairs) {
  std::mt19937 rng(10);
  int32_t general = 0;
  for (int32_t rep = 0; rep < 300; rep++) {
    double x[3], s[3], W[9], Wi[9];
    nsscaling rec;
    exppair(rng, x, s);
    ASSERT_EQ(intpntco_expscaling(x, s, W, Wi, &rec), 0);
    checkscaling(x, s, W, Wi, "exp");
    // The shadow points: -F'(sshadow-side) and the conjugate gradient (x = mu -F*'(s) pairs).
    const double mu = (x[0] * s[0] + x[1] * s[1] + x[2] * s[2]) / 3.0;
    double g[3];
    expgrad(rec.xshadow, g);
    for (int32_t i = 0; i < 3; i++) EXPECT_NEAR(-g[i] * mu, s[i], 1e-9 * (1.0 + std::fabs(s[i])));
    const double a = 0.1 + 0.1 * (rep % 9);
    powpair(rng, a, x, s);
    ASSERT_EQ(intpntco_powscaling(x, s, W, Wi, &rec, a), 0);
    checkscaling(x, s, W, Wi, "pow");
    general += W[3] != 0.0;
  }
  EXPECT_GT(general, 100);
}

TEST(IntpntcoBarrier, NearCentralPairsGetTheHessianFactor) {
  std::mt19937 rng(12);
  for (int32_t rep = 0; rep < 50; rep++) {
    double x[3], s[3], g[3], W[9], Wi[9];
    nsscaling rec;
    const double mu = 0.5 + (rep % 5);
    exppair(rng, x, s);
    expgrad(x, g);
    for (int32_t i = 0; i < 3; i++) s[i] = -mu * g[i];  // on the central path
    ASSERT_EQ(intpntco_expscaling(x, s, W, Wi, &rec), 0);
    EXPECT_EQ(W[3], 0.0);  // W = L, lower triangular
    checkscaling(x, s, W, Wi, "exp central");
    const double a = 0.1 + 0.1 * (rep % 9);
    powpair(rng, a, x, s);
    powgrad(x, a, g);
    for (int32_t i = 0; i < 3; i++) s[i] = -mu * g[i];
    ASSERT_EQ(intpntco_powscaling(x, s, W, Wi, &rec, a), 0);
    EXPECT_EQ(W[3], 0.0);
    checkscaling(x, s, W, Wi, "pow central");
  }
}

TEST(IntpntcoBarrier, NonPositiveProductGivesTwelveAfterTheShadows) {
  double x[3] = {2.0, 1.0, 0.1}, s[3] = {-1.0, 0.5, -0.5}, W[9], Wi[9];
  for (int32_t pw = 0; pw < 2; pw++) {
    nsscaling rec;
    memset(&rec, 0x7f, sizeof rec);
    const nsscaling poison = rec;
    double Wp[9];
    memset(Wp, 0x7f, sizeof Wp);
    memcpy(W, Wp, sizeof W);
    const int32_t r = pw ? intpntco_powscaling(x, s, W, Wi, &rec, 0.4) : intpntco_expscaling(x, s, W, Wi, &rec);
    EXPECT_EQ(r, 12);
    EXPECT_NE(memcmp(rec.xshadow, poison.xshadow, sizeof rec.xshadow), 0);
    EXPECT_NE(memcmp(rec.sshadow, poison.sshadow, sizeof rec.sshadow), 0);
    EXPECT_NE(memcmp(rec.hfac, poison.hfac, sizeof rec.hfac), 0);
    EXPECT_EQ(memcmp(W, Wp, sizeof W), 0);  // not written
  }
}

TEST(IntpntcoBarrier, WrightOmega) {
  EXPECT_EQ(intpntco_wrightomega(1.0), 0.999999999999999);
  // Both ends of the series interval and the asymptotic start beyond it (a
  // dual interior point always has z > 1).
  for (double z : {1.0000001, 2.5, 4.141592653589793, std::nextafter(4.141592653589793, 10.0), 7.0, 40.0, 1e6}) {
    const double w = intpntco_wrightomega(z);
    EXPECT_NEAR(w + std::log(w), z, 1e-11 * z) << z;
  }
}

TEST(IntpntcoBarrier, PowerConjugateGradient) {
  std::mt19937 rng(14);
  for (int32_t rep = 0; rep < 200; rep++) {
    const double a = 0.1 + 0.8 * (rep % 17) / 16.0;
    double x[3], s[3], out[3], g[3];
    powpair(rng, a, x, s);
    intpntco_powconjgrad(s, out, a);
    powgrad(out, a, g);
    for (int32_t i = 0; i < 3; i++) EXPECT_NEAR(g[i], -s[i], 1e-10 * (1.0 + std::fabs(s[i]))) << rep;
    // The scaled variant is the same at factor * s.
    double fs[3] = {2.5 * s[0], 2.5 * s[1], 2.5 * s[2]}, o1[3], o2[3];
    intpntco_powconjgrad(fs, o1, a);
    intpntco_powconjgradscaled(s, o2, a, 2.5);
    for (int32_t i = 0; i < 3; i++) EXPECT_EQ(o1[i], o2[i]);
  }
  const double a = 0.3, s[3] = {2.0, 4.0, 0.0};
  double out[3];
  EXPECT_EQ(intpntco_powconjgrad(s, out, a), 1);
  EXPECT_EQ(out[0], 1.3 / 2.0);
  EXPECT_EQ(out[1], 1.7 / 4.0);
  EXPECT_EQ(out[2], 0.0);
}

// A dual point near the boundary on which the Newton search does not settle
// in its ten steps: the output must still be defined (it holds the starting
// guess), because the callers read it without presetting it.
TEST(IntpntcoBarrier, UnsettledSearchStillWritesItsOutput) {
  struct Case {
    double a, s[3];
  } cases[] = {{0.95577126901766774, {0.82713162229626036, 17.674242341858729, 1.1351790762386713}},
               {0.17043694386996261, {105.78473564688709, 0.13004061255368621, 0.64327786633577533}},
               {0.75166925651058081, {2.9824221383572098, 2.9958042733890164, -5.2296344149756022}}};
  for (const Case &c : cases) {
    double out[3];
    memset(out, 0xff, sizeof out);  // NaN: a poisoned, unset output
    EXPECT_EQ(intpntco_powconjgrad(c.s, out, c.a), 0);
    for (double v : out) EXPECT_TRUE(std::isfinite(v));
    // The scaled variant and the power-cone scaling that uses it alike.
    double o2[3];
    memset(o2, 0xff, sizeof o2);
    intpntco_powconjgradscaled(c.s, o2, c.a, 1.0);
    for (int32_t i = 0; i < 3; i++) EXPECT_EQ(o2[i], out[i]);
  }
}

// ---- Semidefinite block bodies ----

// Dense helpers on column-major squares.
Vec matmul(int32_t d, const Vec &A, const Vec &B, bool ta = false, bool tb = false) {
  Vec C((size_t)d * d, 0.0);
  for (int32_t i = 0; i < d; i++)
    for (int32_t j = 0; j < d; j++) {
      double acc = 0.0;
      for (int32_t k = 0; k < d; k++)
        acc += (ta ? A[k + (size_t)i * d] : A[i + (size_t)k * d]) * (tb ? B[j + (size_t)k * d] : B[k + (size_t)j * d]);
      C[i + (size_t)j * d] = acc;
    }
  return C;
}

Vec unpackfull(int32_t d, const double *p) {
  Vec A((size_t)d * d);
  intpntco_unpack(d, p, A.data(), 1);
  return A;
}

// A random orthogonal matrix (Gram-Schmidt of a random one).
Vec randorth(std::mt19937 &rng, int32_t d) {
  Vec Q = lyraxtest::randmat(rng, (int64_t)d * d);
  for (int32_t j = 0; j < d; j++) {
    for (int32_t k = 0; k < j; k++) {
      double dot = 0.0;
      for (int32_t i = 0; i < d; i++) dot += Q[i + (size_t)j * d] * Q[i + (size_t)k * d];
      for (int32_t i = 0; i < d; i++) Q[i + (size_t)j * d] -= dot * Q[i + (size_t)k * d];
    }
    double n = 0.0;
    for (int32_t i = 0; i < d; i++) n += Q[i + (size_t)j * d] * Q[i + (size_t)j * d];
    for (int32_t i = 0; i < d; i++) Q[i + (size_t)j * d] /= std::sqrt(n);
  }
  return Q;
}

// Q diag(ev) Q^T.
Vec withspectrum(std::mt19937 &rng, int32_t d, const Vec &ev) {
  Vec Q = randorth(rng, d), D((size_t)d * d, 0.0);
  for (int32_t k = 0; k < d; k++) D[k + (size_t)k * d] = ev[k];
  return matmul(d, matmul(d, Q, D), Q, false, true);
}

// The semidefinite vectors of a state with the given blocks.
struct SdpData {
  SdpFix f;
  int64_t P, SQ, DS;
  Vec X, S, dX, dS, lambda, R, Rinv, T1, T2, T3, T4;
  explicit SdpData(const std::vector<int32_t> &dims) : f(dims) {
    const intpntco &st = f.s.st;
    P = st.barvarsize;
    SQ = st.barvarsquarestart[st.numbarvar];
    DS = st.barvardimstart[st.numbarvar];
    for (Vec *v : {&X, &S, &dX, &dS}) v->assign((size_t)P + 1, 0.0);
    lambda.assign((size_t)DS + 1, 0.0);
    for (Vec *v : {&R, &Rinv, &T1, &T2, &T3, &T4}) v->assign((size_t)SQ + 1, 0.0);
  }
  void setblock(Vec &v, int32_t j, const Vec &full) {
    const int32_t d = f.s.st.barvardim[j];
    Vec p = packed(d, full);
    std::copy(p.begin(), p.end(), v.begin() + f.s.st.barvarpackstart[j]);
  }
  Vec square(const Vec &v, int32_t j) const {
    const int32_t d = f.s.st.barvardim[j];
    const int64_t o = f.s.st.barvarsquarestart[j];
    return Vec(v.begin() + o, v.begin() + o + (int64_t)d * d);
  }
  void update(int32_t mode, double alpha, int32_t *status) {
    intpntco *st = &f.s.st;
    intpntco_sdpupdatedata data{st,        st->mathenv, alpha,     dX.data(), dS.data(), lambda.data(), X.data(),
                                S.data(),  Rinv.data(), R.data(),  nullptr,   nullptr,   T1.data(),     T2.data(),
                                T3.data(), T4.data(),   nullptr,   mode,      status};
    parallel_forint(st->numtasks > 1, 0, st->numbarvar, 1, intpntco_sdpupdateblock, &data);
  }
  // R^T S R and R^-1 X R^-T both equal diag(lambda).
  void checkscaling(double tol) const {
    const intpntco &st = f.s.st;
    for (int32_t j = 0; j < st.numbarvar; j++) {
      const int32_t d = st.barvardim[j];
      Vec Rj = square(R, j), Rij = square(Rinv, j);
      Vec Xj = unpackfull(d, X.data() + st.barvarpackstart[j]), Sj = unpackfull(d, S.data() + st.barvarpackstart[j]);
      Vec a = matmul(d, matmul(d, Rj, Sj, true), Rj), b = matmul(d, matmul(d, Rij, Xj), Rij, false, true);
      Vec L((size_t)d * d, 0.0);
      for (int32_t k = 0; k < d; k++) L[k + (size_t)k * d] = lambda[st.barvardimstart[j] + k];
      EXPECT_LT(reldiff(a, L), tol) << "block " << j << " d " << d;
      EXPECT_LT(reldiff(b, L), tol) << "block " << j << " d " << d;
    }
  }
};

TEST(IntpntcoBodies, ProjectionKeepsSemidefiniteAndZeroesNegative) {
  const std::vector<int32_t> dims = {1, 3, 5, 8};
  SdpData D(dims);
  std::mt19937 rng(20);
  intpntco &st = D.f.s.st;
  std::vector<Vec> pos;
  for (int32_t sign : {1, -1}) {
    for (int32_t j = 0; j < st.numbarvar; j++) {
      Vec ev(dims[j]);
      for (int32_t k = 0; k < dims[j]; k++) ev[k] = sign * (0.1 + k);
      if (sign > 0 && dims[j] > 2) ev[0] = 0.0;  // semidefinite, singular
      D.setblock(D.X, j, withspectrum(rng, dims[j], ev));
    }
    const Vec before = D.X;
    int32_t status = 0;
    intpntco_sdpprojectdata data{&st, D.X.data(), D.T1.data(), D.T2.data(), D.lambda.data(), &status};
    parallel_forint(0, 0, st.numbarvar, 1, intpntco_sdpprojectblock, &data);
    EXPECT_EQ(status, 0);
    if (sign > 0)
      EXPECT_LT(reldiff(D.X, before), 1e-13);
    else
      for (int64_t p = 0; p < D.P; p++) EXPECT_LT(std::fabs(D.X[p]), 1e-14);
  }
}

TEST(IntpntcoBodies, StepToTheBoundary) {
  SdpData D({3, 4});
  std::mt19937 rng(21);
  intpntco &st = D.f.s.st;
  // lambda; primal direction with nu = -0.5, dual with nu >= 0.
  const Vec lam = {1.0, 2.0, 4.0, 0.5, 1.0, 3.0, 9.0};
  std::copy(lam.begin(), lam.end(), D.lambda.begin());
  Vec dir((size_t)(2 * D.P), 0.0), work((size_t)(2 * D.SQ)), result(4, -7.0);
  const Vec spectra[2][2] = {{{-0.5, 1.0, 3.0}, {-0.5, 0.0, 2.0, 5.0}}, {{0.0, 1.0, 3.0}, {0.25, 0.5, 2.0, 5.0}}};
  for (int32_t side = 0; side < 2; side++)
    for (int32_t j = 0; j < 2; j++) {
      const int32_t d = st.barvardim[j];
      Vec M = withspectrum(rng, d, spectra[side][j]);
      // P = Lambda^1/2 M Lambda^1/2.
      for (int32_t c = 0; c < d; c++)
        for (int32_t r = 0; r < d; r++)
          M[r + (size_t)c * d] *= std::sqrt(lam[st.barvardimstart[j] + r]) * std::sqrt(lam[st.barvardimstart[j] + c]);
      Vec p = packed(d, M);
      std::copy(p.begin(), p.end(), dir.begin() + side * D.P + st.barvarpackstart[j]);
    }
  int32_t status = 0;
  intpntco_sdpstepdata data{&st, dir.data(), D.lambda.data(), work.data(), result.data(), &status};
  parallel_forint(0, 0, 2 * st.numbarvar, 1, intpntco_sdpstepblock, &data);
  EXPECT_EQ(status, 0);
  EXPECT_NEAR(result[0], 2.0, 1e-12);
  EXPECT_NEAR(result[1], 2.0, 1e-12);
  EXPECT_EQ(result[2], 1.0);
  EXPECT_EQ(result[3], 1.0);
}

// Blocks large enough for the iterative smallest eigenvalue, against the
// spectrum they were built from: the step allowed lies within 1e-10
// relative of -1/nu when the block limits the step, and is the other cones'
// step exactly when the block does not limit it.
TEST(IntpntcoBodies, StepOfLargeBlocksAgainstTheirSpectrum) {
  struct Case {
    const char *what;
    double nu, second, spread, limit;
  };
  const Case cases[] = {
      {"limits the full step", -2.0, -1.5, 3.0, 1.0},
      {"limits a shorter step", -4.0, -1.0, 8.0, 0.5},
      {"gap of 1e-4 at the bottom", -3.0, -3.0 + 1e-4, 2.0, 1.0},
      {"wide spectrum", -2.0, -1.0, 1e4, 1.0},
      {"other cones limit more", -0.5, 0.2, 5.0, 0.25},
      {"barely outside the limit", -1.0 / 0.6, -1.0, 4.0, 0.6 * (1.0 - 1e-6)},
      {"positive semidefinite direction", 0.0, 0.3, 6.0, 1.0},
      {"nearly parallel to the boundary", -1e-6, 0.0, 2.0, 1.0},
  };
  std::mt19937 rng(25);
  std::uniform_real_distribution<double> u(0.0, 1.0), l(0.1, 10.0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SdpData D({600, 640});
    intpntco &st = D.f.s.st;
    for (int64_t k = 0; k < D.DS; k++) D.lambda[k] = l(rng);
    Vec dir((size_t)(2 * D.P), 0.0), work((size_t)(2 * D.SQ)), result(4, -7.0);
    for (int32_t side = 0; side < 2; side++)
      for (int32_t j = 0; j < 2; j++) {
        const int32_t d = st.barvardim[j];
        Vec ev((size_t)d);
        ev[0] = c.nu;
        ev[1] = c.second;
        for (int32_t k = 2; k < d; k++) ev[k] = c.second + (c.spread - c.second) * u(rng);
        Vec M = lyraxtest::reflectedspectrum(rng, d, ev);
        const double *lam = D.lambda.data() + st.barvardimstart[j];
        for (int32_t q = 0; q < d; q++)
          for (int32_t r = 0; r < d; r++) M[r + (size_t)q * d] *= std::sqrt(lam[r]) * std::sqrt(lam[q]);
        Vec p = packed(d, M);
        std::copy(p.begin(), p.end(), dir.begin() + side * D.P + st.barvarpackstart[j]);
      }
    int32_t status = 0;
    const double limit[2] = {c.limit, c.limit};
    intpntco_sdpstepdata data{&st, dir.data(), D.lambda.data(), work.data(), result.data(), &status, limit};
    parallel_forint(0, 0, 2 * st.numbarvar, 1, intpntco_sdpstepblock, &data);
    EXPECT_EQ(status, 0);
    const double exact = c.nu < 0.0 ? -1.0 / c.nu : HUGE_VAL;
    for (int32_t i = 0; i < 4; i++) {
      const double got = std::fmin(result[i], c.limit);
      if (exact < c.limit)
        EXPECT_NEAR(got, exact, 1e-10 * exact) << i;
      else
        EXPECT_EQ(got, c.limit) << i;
    }
  }
}

TEST(IntpntcoBodies, UpdateOfOrderOne) {
  SdpData D({1});
  const double x = 3.0, s = 12.0;
  D.X[0] = x;
  D.S[0] = s;
  int32_t status = 0;
  D.update(1, 0.0, &status);
  EXPECT_EQ(status, 0);
  const double lam = std::sqrt(x * s);
  EXPECT_NEAR(D.lambda[0], lam, 1e-15 * lam);
  EXPECT_NEAR(D.R[0], std::sqrt(x) / std::sqrt(lam), 1e-15);
  EXPECT_NEAR(D.Rinv[0], std::sqrt(lam) / std::sqrt(x), 1e-15);
}

Vec randpd(std::mt19937 &rng, int32_t d) {
  std::uniform_real_distribution<double> u(0.05, 3.0);
  Vec ev(d);
  for (double &v : ev) v = u(rng);
  return withspectrum(rng, d, ev);
}

TEST(IntpntcoBodies, UpdatedScalingDiagonalizesBoth) {
  const std::vector<int32_t> dims = {1, 2, 3, 4, 5, 8, 12};
  SdpData D(dims);
  std::mt19937 rng(22);
  intpntco &st = D.f.s.st;
  for (int32_t j = 0; j < st.numbarvar; j++) {
    D.setblock(D.X, j, randpd(rng, dims[j]));
    D.setblock(D.S, j, randpd(rng, dims[j]));
  }
  int32_t status = 0;
  D.update(1, 0.0, &status);
  ASSERT_EQ(status, 0);
  D.checkscaling(1e-10);
  // A step from the old scaling: X = R (Lambda + a dX) R^T, S = R^-T (Lambda + a dS) R^-1.
  const Vec Rold = D.R, Riold = D.Rinv, lold = D.lambda;
  const double alpha = 0.3;
  for (int32_t j = 0; j < st.numbarvar; j++) {
    const int32_t d = dims[j];
    Vec a = randsym(rng, d), b = randsym(rng, d);
    for (double &v : a) v *= 0.2 * lold[st.barvardimstart[j]];
    for (double &v : b) v *= 0.2 * lold[st.barvardimstart[j]];
    // Keep Lambda + alpha dX positive definite: scale by the smallest lambda.
    double lmin = 1e300;
    for (int32_t k = 0; k < d; k++) lmin = std::min(lmin, lold[st.barvardimstart[j] + k]);
    for (double &v : a) v *= lmin / lold[st.barvardimstart[j]] / d;
    for (double &v : b) v *= lmin / lold[st.barvardimstart[j]] / d;
    D.setblock(D.dX, j, a);
    D.setblock(D.dS, j, b);
  }
  D.update(0, alpha, &status);
  ASSERT_EQ(status, 0);
  for (int32_t j = 0; j < st.numbarvar; j++) {
    const int32_t d = dims[j];
    Vec shiftx = unpackfull(d, D.dX.data() + st.barvarpackstart[j]), shifts = unpackfull(d, D.dS.data() + st.barvarpackstart[j]);
    for (double &v : shiftx) v *= alpha;
    for (double &v : shifts) v *= alpha;
    for (int32_t k = 0; k < d; k++) {
      shiftx[k + (size_t)k * d] += lold[st.barvardimstart[j] + k];
      shifts[k + (size_t)k * d] += lold[st.barvardimstart[j] + k];
    }
    const int64_t o = st.barvarsquarestart[j];
    Vec Rj(Rold.begin() + o, Rold.begin() + o + (int64_t)d * d), Rij(Riold.begin() + o, Riold.begin() + o + (int64_t)d * d);
    Vec xref = matmul(d, matmul(d, Rj, shiftx), Rj, false, true);
    Vec sref = matmul(d, matmul(d, Rij, shifts, true), Rij);
    EXPECT_LT(reldiff(unpackfull(d, D.X.data() + st.barvarpackstart[j]), xref), 1e-12) << d;
    EXPECT_LT(reldiff(unpackfull(d, D.S.data() + st.barvarpackstart[j]), sref), 1e-12) << d;
  }
  D.checkscaling(1e-10);
  // The same step in the screened order (X with its factor, then S, then the
  // rest) reaches the same point and scaling, and before the rest its X.S
  // is already the sum of the new lambda squared that the acceptance test takes.
  const Vec X0 = D.X, S0 = D.S, R0 = D.R, Ri0 = D.Rinv, l0 = D.lambda;
  D.R = Rold, D.Rinv = Riold, D.lambda = lold;
  D.update(2, alpha, &status);
  D.update(4, alpha, &status);
  ASSERT_EQ(status, 0);
  double lsq = 0.0;
  for (int64_t k = 0; k < D.DS; k++) lsq += l0[k] * l0[k];
  EXPECT_NEAR(intpntco_packeddot(&st, D.X.data(), D.S.data()), lsq, 1e-13 * lsq);
  D.update(5, alpha, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(D.X, X0);
  EXPECT_EQ(D.S, S0);
  EXPECT_EQ(D.R, R0);
  EXPECT_EQ(D.Rinv, Ri0);
  EXPECT_EQ(D.lambda, l0);
}

TEST(IntpntcoBodies, FailedCholeskyStopsEveryBlock) {
  const std::vector<int32_t> dims = {2, 3, 4};
  std::mt19937 rng(23);
  for (int32_t preset : {0, 7}) {
    SdpData D(dims);
    for (int32_t j = 0; j < 3; j++) {
      Vec x = randpd(rng, dims[j]);
      if (j == 1)
        for (double &v : x) v = -v;  // not positive definite
      D.setblock(D.X, j, x);
      D.setblock(D.S, j, randpd(rng, dims[j]));
    }
    for (double &v : D.R) v = -123.0;
    int32_t status = preset;
    D.update(1, 0.0, &status);
    EXPECT_EQ(status, preset ? preset : (int32_t)MATHENV_ST_NOTPOSDEF);
    // The block after the failure skipped all its steps; with a preset code every block did.
    const Vec R2 = D.square(D.R, 2), R0 = D.square(D.R, 0);
    for (double v : R2) EXPECT_EQ(v, -123.0);
    for (double v : R0) EXPECT_EQ(v == -123.0, preset != 0);
  }
}

// y := A x for a full column-major square (transposed: A^T x).
Vec matvec(int32_t d, const double *A, const Vec &x, bool transposed = false) {
  Vec y(d, 0.0);
  for (int32_t j = 0; j < d; j++)
    for (int32_t i = 0; i < d; i++) {
      if (transposed)
        y[j] += A[i + (size_t)j * d] * x[i];
      else
        y[i] += A[i + (size_t)j * d] * x[j];
    }
  return y;
}

// The step from the old scaling on a block small enough for the plain
// products, on one large enough for the factored ones, and on one of a
// middle order whose constraints read its diagonal alone (a cut
// relaxation's, which takes the factored products too): the trial X =
// R (Lambda + a dX) R^T and S = R^-T (Lambda + a dS) R^-1 and the new
// scaling that diagonalizes both, checked by products with random vectors
// (a full reference product of order 600 would cost more than the update);
// and a step that leaves the primal cone (and, where the trial S is
// factored too, the dual one) leaves the status word at "not positive
// definite".
TEST(IntpntcoBodies, UpdateStepOnSmallAndLargeBlocks) {
  struct Case {
    int32_t d;
    bool diagonalrows, factored;
  };
  for (const Case c : {Case{40, false, false}, Case{600, false, true}, Case{420, true, true}, Case{40, true, false}}) {
    const int32_t d = c.d;
    SdpData D({d});
    intpntco &st = D.f.s.st;
    // Rows e_i^T X e_i: the constraints of a cut relaxation.
    mosm *rows = nullptr;
    if (c.diagonalrows) {
      rows = mosm_create(st.env, st.mathenv, d + 1, 2, d + 1, d + 1, 0, 0);
      ASSERT_NE(rows, nullptr);
      mosm_addrows(rows, d);
      mosm_begincol(rows, d);
      const double one = 1.0;
      for (int32_t i = 0; i < d; i++) mosm_addentry(rows, i, 1, &i, &i, &one, 0);
      mosm_endcol(rows);
      st.bara = rows;
    }
    struct Free {
      mosm **m;
      ~Free() { mosm_free(m); }
    } release{&rows};
    std::mt19937 rng(26);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // Diagonally dominant X and S: positive definite at any order.
    for (Vec *v : {&D.X, &D.S}) {
      Vec A = randsym(rng, d);
      for (int32_t k = 0; k < d; k++) A[k + (size_t)k * d] = d + 1.0 + u(rng);
      D.setblock(*v, 0, A);
    }
    int32_t status = 0;
    D.update(1, 0.0, &status);
    ASSERT_EQ(status, 0);
    const Vec Rold = D.R, Riold = D.Rinv, lold(D.lambda.begin(), D.lambda.begin() + d);
    const double lmin = *std::min_element(lold.begin(), lold.end()), alpha = 0.7;
    Vec M[2];
    for (int32_t side = 0; side < 2; side++) {
      Vec a = randsym(rng, d);
      for (double &v : a) v *= 0.5 * lmin / d / alpha;
      D.setblock(side == 0 ? D.dX : D.dS, 0, a);
      M[side] = a;
      for (double &v : M[side]) v *= alpha;
      for (int32_t k = 0; k < d; k++) M[side][k + (size_t)k * d] += lold[k];
    }
    D.update(0, alpha, &status);
    ASSERT_EQ(status, 0) << d;
    const Vec Xn = unpackfull(d, D.X.data()), Sn = unpackfull(d, D.S.data());
    for (int32_t probe = 0; probe < 3; probe++) {
      Vec v(d);
      for (double &x : v) x = u(rng);
      // X v = R M R^T v and S v = R^-T M R^-1 v.
      const Vec xv = matvec(d, Xn.data(), v), sv = matvec(d, Sn.data(), v);
      const Vec xr = matvec(d, Rold.data(), matvec(d, M[0].data(), matvec(d, Rold.data(), v, true)));
      const Vec sr = matvec(d, Riold.data(), matvec(d, M[1].data(), matvec(d, Riold.data(), v)), true);
      EXPECT_LT(reldiff(xv, xr), 1e-12) << d;
      EXPECT_LT(reldiff(sv, sr), 1e-12) << d;
      // R^T S R v = Lambda v = R^-1 X R^-T v.
      Vec lv(d);
      for (int32_t k = 0; k < d; k++) lv[k] = D.lambda[k] * v[k];
      const Vec a = matvec(d, D.R.data(), matvec(d, Sn.data(), matvec(d, D.R.data(), v)), true);
      const Vec b = matvec(d, D.Rinv.data(), matvec(d, Xn.data(), matvec(d, D.Rinv.data(), v, true)));
      EXPECT_LT(reldiff(a, lv), 1e-10) << d;
      EXPECT_LT(reldiff(b, lv), 1e-10) << d;
    }
    // The same step in the screened order (X with its factor, then S, then
    // the rest, which goes on from what the first two left in the work
    // arrays) reaches the same point and scaling.
    {
      const Vec X0 = D.X, S0 = D.S, R0 = D.R, Ri0 = D.Rinv, l0 = D.lambda;
      D.R = Rold, D.Rinv = Riold;
      std::copy(lold.begin(), lold.end(), D.lambda.begin());
      for (const int32_t mode : {2, 4, 5}) D.update(mode, alpha, &status);
      ASSERT_EQ(status, 0) << d;
      EXPECT_EQ(D.X, X0) << d;
      EXPECT_EQ(D.S, S0) << d;
      EXPECT_EQ(D.R, R0) << d;
      EXPECT_EQ(D.Rinv, Ri0) << d;
      EXPECT_EQ(D.lambda, l0) << d;
    }
    // A step past the boundary: Lambda + a dX with a negative eigenvalue.
    for (int32_t side = 0; side < (c.factored ? 2 : 1); side++) {
      D.R = Rold, D.Rinv = Riold;
      std::copy(lold.begin(), lold.end(), D.lambda.begin());
      Vec out((size_t)d * d, 0.0);
      out[(size_t)(d / 2) * (d + 1)] = -2.0 * lold[d / 2] / alpha;
      D.setblock(side == 0 ? D.dX : D.dS, 0, out);
      D.setblock(side == 0 ? D.dS : D.dX, 0, Vec((size_t)d * d, 0.0));
      status = 0;
      D.update(side == 0 ? 2 : 4, alpha, &status);
      EXPECT_EQ(status, (int32_t)MATHENV_ST_NOTPOSDEF) << d << " side " << side;
    }
  }
}

TEST(IntpntcoBodies, TaskCountsGiveIdenticalBlocks) {
  const int32_t saved = parallel_getnumworkers();
  ASSERT_EQ(parallel_setnumworkers(4), 1);
  const std::vector<int32_t> dims = {2, 3, 17, 5, 40, 1, 9, 3, 24, 6};
  std::vector<Vec> Rs, Ris, ls, Ps;
  for (int32_t tasks : {1, 2, 8}) {
    SdpData D(dims);
    std::mt19937 rng(24);
    D.f.s.st.numtasks = tasks;
    D.f.s.st.param.timinglevel = 1;
    for (size_t j = 0; j < dims.size(); j++) {
      D.setblock(D.X, (int32_t)j, randpd(rng, dims[j]));
      D.setblock(D.S, (int32_t)j, randpd(rng, dims[j]));
    }
    int32_t status = 0;
    D.update(1, 0.0, &status);
    EXPECT_EQ(status, 0);
    // The congruence and the corrector bodies alike.
    Vec q(D.X.size()), buf((size_t)(2 * D.SQ + 16));
    intpntco_sdpscale(&D.f.s.st, D.R.data(), D.S.data(), q.data(), 1, 0, 1.0, 0.0, buf.data());
    intpntco_correctordata cd{&D.f.s.st, q.data(), D.T1.data(), D.T2.data(), D.T3.data(), D.lambda.data() , 0.5, 2.0, &status};
    Vec lamcopy = D.lambda;
    parallel_forint(tasks > 1, 0, D.f.s.st.numbarvar, 1, intpntco_correctorblock, &cd);
    EXPECT_EQ(status, 0);
    // The step bodies over the primal and dual blocks (directions q and S).
    Vec dir((size_t)(2 * D.P) + 1), work((size_t)(2 * D.SQ) + 1), res(2 * dims.size());
    std::copy(q.begin(), q.begin() + D.P, dir.begin());
    std::copy(D.S.begin(), D.S.begin() + D.P, dir.begin() + D.P);
    intpntco_sdpstepdata td{&D.f.s.st, dir.data(), lamcopy.data(), work.data(), res.data(), &status};
    parallel_forint(tasks > 1, 0, 2 * D.f.s.st.numbarvar, 1, intpntco_sdpstepblock, &td);
    EXPECT_EQ(status, 0);
    q.insert(q.end(), res.begin(), res.end());
    Rs.push_back(D.R), Ris.push_back(D.Rinv), ls.push_back(lamcopy), Ps.push_back(q);
    // Shared timers: one update, one decomposition per block in each body, none lost.
    EXPECT_EQ(D.f.s.stat.ipcallcounts[IPSTAT_TIMER_NTUPDATE], (int32_t)dims.size());
    EXPECT_EQ(D.f.s.stat.ipcallcounts[IPSTAT_TIMER_EVD], 4 * (int32_t)dims.size());
    EXPECT_EQ(D.f.s.stat.ipcallcounts[IPSTAT_TIMER_BARW], 1);
  }
  for (size_t t = 1; t < Rs.size(); t++) {
    EXPECT_EQ(memcmp(Rs[0].data(), Rs[t].data(), Rs[0].size() * sizeof(double)), 0) << t;
    EXPECT_EQ(memcmp(Ris[0].data(), Ris[t].data(), Ris[0].size() * sizeof(double)), 0) << t;
    EXPECT_EQ(memcmp(ls[0].data(), ls[t].data(), ls[0].size() * sizeof(double)), 0) << t;
    EXPECT_EQ(memcmp(Ps[0].data(), Ps[t].data(), Ps[0].size() * sizeof(double)), 0) << t;
  }
  parallel_setnumworkers(saved);
}

TEST(IntpntcoBodies, CorrectorClampsTheSpectrum) {
  SdpData D({3, 4});
  std::mt19937 rng(25);
  intpntco &st = D.f.s.st;
  // Block 0 inside [low, high]: zero correction. Block 1 diagonal (-1, 0.5, 3, 1).
  D.setblock(D.X, 0, withspectrum(rng, 3, {0.2, 1.0, 1.9}));
  Vec diag(16, 0.0);
  const double ev[4] = {-1.0, 0.5, 3.0, 1.0};
  for (int32_t k = 0; k < 4; k++) diag[k * 5] = ev[k];
  D.setblock(D.X, 1, diag);
  int32_t status = 0;
  intpntco_correctordata cd{&st, D.X.data(), D.T1.data(), D.T2.data(), D.T3.data(), D.lambda.data(), 0.0, 2.0, &status};
  parallel_forint(0, 0, 2, 1, intpntco_correctorblock, &cd);
  EXPECT_EQ(status, 0);
  for (int32_t p = 0; p < 6; p++) EXPECT_LT(std::fabs(D.X[p]), 1e-14);
  for (int32_t k = 0; k < 3; k++) EXPECT_LT(std::fabs(D.lambda[k]), 1e-14);
  Vec got = unpackfull(4, D.X.data() + 6), want(16, 0.0);
  const double corr[4] = {1.0, 0.0, -1.0, 0.0};
  for (int32_t k = 0; k < 4; k++) want[k * 5] = corr[k];
  EXPECT_LT(reldiff(got, want), 1e-14);
}

// The bodies on plain threads, each taking every fourth block, against the
// same bodies in order: the same bits, and (under ThreadSanitizer, which sees
// the thread start and join) no two bodies touching the same memory. The
// shared status word and timers are written by all of them.
TEST(IntpntcoBodies, ConcurrentBodiesOnThreads) {
  const std::vector<int32_t> dims = {2, 3, 7, 5, 12, 1, 9, 3, 6, 4, 3, 8};
  std::vector<Vec> out[2];
  for (int32_t threaded = 0; threaded < 2; threaded++) {
    SdpData D(dims);
    std::mt19937 rng(26);
    intpntco &st = D.f.s.st;
    st.param.timinglevel = 1;
    for (size_t j = 0; j < dims.size(); j++) {
      Vec x = randpd(rng, dims[j]);
      if (j == 6) x.assign(x.size(), -1.0);  // block 6 fails its factorization
      D.setblock(D.X, (int32_t)j, x);
      D.setblock(D.S, (int32_t)j, randpd(rng, dims[j]));
    }
    auto run = [&](parallel_bodyint body, void *data, int32_t count) {
      if (!threaded) {
        for (int32_t i = 0; i < count; i++) body(i, data);
        return;
      }
      std::vector<std::thread> pool;
      for (int32_t t = 0; t < 4; t++)
        pool.emplace_back([=] {
          for (int32_t i = t; i < count; i += 4) body(i, data);
        });
      for (auto &th : pool) th.join();
    };
    const int32_t nb = st.numbarvar;
    // Scaling update from X and S, one block failing: the status stays 3.
    int32_t status = 0;
    intpntco_sdpupdatedata ud{&st,       st.mathenv, 0.0,       D.dX.data(), D.dS.data(), D.lambda.data(), D.X.data(),
                              D.S.data(), D.Rinv.data(), D.R.data(), nullptr,   nullptr,     D.T1.data(),     D.T2.data(),
                              D.T3.data(), D.T4.data(), nullptr,   1,           &status};
    // The failing block must not stop the others in this comparison: run it
    // last, alone, so both orders see the same blocks completed.
    intpntco_sdpupdatedata good = ud;
    int32_t goodstatus = 0;
    good.status = &goodstatus;
    struct Skip {
      intpntco_sdpupdatedata *d;
    } skip{&good};
    run(
        [](int32_t i, void *p) {
          if (i != 6) intpntco_sdpupdateblock(i, static_cast<Skip *>(p)->d);
        },
        &skip, nb);
    EXPECT_EQ(goodstatus, 0);
    intpntco_sdpupdateblock(6, &ud);
    EXPECT_EQ(status, (int32_t)MATHENV_ST_NOTPOSDEF);
    // Congruence bodies on unpacked copies, then projection, step and corrector bodies.
    Vec Xsq((size_t)D.SQ + 1), Ysq((size_t)D.SQ + 1);
    for (int32_t j = 0; j < nb; j++)
      intpntco_unpack(dims[j], D.S.data() + st.barvarpackstart[j], Xsq.data() + st.barvarsquarestart[j], 0);
    int32_t s2 = 0;
    intpntco_sdpscaledata sd{&st, D.R.data(), Xsq.data(), Ysq.data(), 1, &s2};
    run(intpntco_sdpscaleblock, &sd, nb);
    Vec proj = D.dX;
    for (int32_t j = 0; j < nb; j++) D.setblock(proj, j, randsym(rng, dims[j]));
    Vec cor = proj, eig((size_t)D.DS + 1), eig2((size_t)D.DS + 1), A((size_t)D.SQ + 1), B((size_t)D.SQ + 1),
        Q((size_t)D.SQ + 1);
    intpntco_sdpprojectdata pd{&st, proj.data(), A.data(), B.data(), eig.data(), &s2};
    run(intpntco_sdpprojectblock, &pd, nb);
    Vec A2((size_t)D.SQ + 1), B2((size_t)D.SQ + 1);
    intpntco_correctordata cd{&st, cor.data(), A2.data(), B2.data(), Q.data(), eig2.data(), -0.1, 0.1, &s2};
    run(intpntco_correctorblock, &cd, nb);
    Vec dir((size_t)(2 * D.P) + 1), work((size_t)(2 * D.SQ) + 1), res((size_t)(2 * nb));
    std::copy(cor.begin(), cor.begin() + D.P, dir.begin());
    std::copy(proj.begin(), proj.begin() + D.P, dir.begin() + D.P);
    for (int32_t j = 0; j < nb; j++)
      for (int32_t k = 0; k < dims[j]; k++) D.lambda[st.barvardimstart[j] + k] = 1.0 + k;
    // The smallest-eigenvalue kernel takes its work from the worker's buffer
    // row, which plain threads (all worker 0 to the pool) would share: the
    // step body runs in order here and in parallel in the test above.
    intpntco_sdpstepdata td{&st, dir.data(), D.lambda.data(), work.data(), res.data(), &s2};
    for (int32_t i = 0; i < 2 * nb; i++) intpntco_sdpstepblock(i, &td);
    EXPECT_EQ(s2, 0);
    EXPECT_EQ(D.f.s.stat.ipcallcounts[IPSTAT_TIMER_EVD], (nb - 1) + nb + nb + 2 * nb);
    out[threaded] = {D.R, D.Rinv, Ysq, proj, cor, res};
  }
  for (size_t k = 0; k < out[0].size(); k++)
    EXPECT_EQ(memcmp(out[0][k].data(), out[1][k].data(), out[0][k].size() * sizeof(double)), 0) << k;
}

}  // namespace
