// Forward and transposed solves with the LU factor against LAPACK's
// dgetrf/dgetrs on the same basis, the sparse kernels' exact cases and the
// clean-array contracts (inputs, work and marks as each solve promises).
#include <gtest/gtest.h>

#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "cpub/sysenv.h"
#include "lu/lubas.h"
#include "lu/lubslv.h"
#include "lu/ludat.h"
#include "lu/lufac.h"
#include "lu/lufslv.h"
#include "lu/lugslv.h"
#include "support/lutest.h"
#include "support/ordertest.h"

namespace {

using lyraxtest::BasisKind;
using lyraxtest::SpBasis;

struct Factored {
  sysenv *sys;
  ludat *lu = nullptr;
  SpBasis b;  // the basis the factor represents (completed when rank deficient)
  Factored(const SpBasis &basis, int32_t rule) : sys(lyraxtest::make_fatal_sysenv()) {
    EXPECT_EQ(ludat_create(sys, basis.m, basis.m, &lu), 0);
    EXPECT_EQ(ludat_resize(__FILE__, __LINE__, lu, 100), 0);
    ludat_setpivotrule(lu, rule);
    std::vector<int32_t> colmap;
    EXPECT_EQ(lyraxtest::lu_factorcycle(lu, basis, nullptr, &colmap), 0);
    b = lyraxtest::lu_completed(basis, colmap, 1.0);
  }
  ~Factored() {
    ludat_destroy(&lu);
    sysenv_delete(&sys);
  }
};

// LAPACK's factor of the same dense matrix.
struct Reference {
  int32_t m;
  std::vector<double> a, lu;
  std::vector<lapack_int> ipiv;
  double rcond = 0.0, norm = 0.0;
  explicit Reference(const SpBasis &b) : m(b.m), a((size_t)b.m * b.m, 0.0), ipiv(b.m) {
    for (int32_t j = 0; j < m; j++)
      for (auto &e : b.cols[j]) a[(size_t)j * m + e.first] += e.second;
    lu = a;
    for (int32_t i = 0; i < m; i++) {
      double s = 0;
      for (int32_t j = 0; j < m; j++) s += std::fabs(a[(size_t)j * m + i]);
      norm = std::max(norm, s);
    }
    double anorm1 = LAPACKE_dlange(LAPACK_COL_MAJOR, '1', m, m, a.data(), m);
    EXPECT_EQ(LAPACKE_dgetrf(LAPACK_COL_MAJOR, m, m, lu.data(), m, ipiv.data()), 0);
    LAPACKE_dgecon(LAPACK_COL_MAJOR, '1', m, lu.data(), m, anorm1, &rcond);
  }
  std::vector<double> solve(const std::vector<double> &rhs, char trans) const {
    std::vector<double> x = rhs;
    LAPACKE_dgetrs(LAPACK_COL_MAJOR, trans, m, 1, lu.data(), m, ipiv.data(), x.data(), m);
    return x;
  }
  // Max norm of op(B) x - rhs.
  double residual(const std::vector<double> &x, const std::vector<double> &rhs, char trans) const {
    double r = 0;
    for (int32_t i = 0; i < m; i++) {
      double s = -rhs[i];
      for (int32_t j = 0; j < m; j++) s += (trans == 'N' ? a[(size_t)j * m + i] : a[(size_t)i * m + j]) * x[j];
      r = std::max(r, std::fabs(s));
    }
    return r;
  }
};

double maxabs(const std::vector<double> &v) {
  double s = 0;
  for (double x : v) s = std::max(s, std::fabs(x));
  return s;
}

// Checks a result against LAPACK: residual always, forward error when well conditioned.
void checksolution(const Reference &ref, const std::vector<double> &x, const std::vector<double> &rhs, char trans,
                   const std::string &what) {
  const double res = ref.residual(x, rhs, trans);
  EXPECT_LE(res, 1e-12 * (ref.norm * maxabs(x) + maxabs(rhs))) << what;
  if (1.0 / ref.rcond <= 1e6) {
    std::vector<double> xr = ref.solve(rhs, trans);
    double err = 0;
    for (size_t i = 0; i < x.size(); i++) err = std::max(err, std::fabs(x[i] - xr[i]));
    EXPECT_LE(err, 1e-10 * std::max(maxabs(xr), 1e-300)) << what;
  }
}

bool allzero(const std::vector<double> &v) {
  return std::all_of(v.begin(), v.end(), [](double x) { return x == 0.0; });
}
bool allzero(const std::vector<int32_t> &v) {
  return std::all_of(v.begin(), v.end(), [](int32_t x) { return x == 0; });
}

// The sparse result: the listed positions, each once, hold the values; every
// other position is untouched (zero) and small in the reference.
void checksparse(const std::vector<double> &y, const std::vector<int32_t> &list, int32_t n,
                 const std::vector<double> &ref, double keep, const std::string &what) {
  std::vector<char> seen(y.size(), 0);
  for (int32_t a = 0; a < n; a++) {
    ASSERT_FALSE(seen[list[a]]) << what << " listed twice";
    seen[list[a]] = 1;
  }
  const double scale = std::max(maxabs(ref), 1.0);
  for (size_t i = 0; i < y.size(); i++) {
    if (!seen[i]) {
      EXPECT_EQ(y[i], 0.0) << what;
      EXPECT_LE(std::fabs(ref[i]), keep + 1e-9 * scale) << what << " dropped " << i;
    }
  }
}

std::vector<std::vector<double>> righthandsides(std::mt19937 &rng, const SpBasis &b) {
  const int32_t m = b.m;
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_int_distribution<int32_t> pick(0, m - 1);
  std::vector<std::vector<double>> out;
  std::vector<double> v(m);
  for (auto &x : v) x = u(rng);
  out.push_back(v);  // dense
  for (int32_t k = 0; k < 3; k++) {
    std::vector<double> e(m, 0.0);
    e[pick(rng)] = 1.0;
    out.push_back(e);  // unit
  }
  for (int32_t k = 0; k < 3; k++) {
    std::vector<double> c(m, 0.0);
    for (auto &e : b.cols[pick(rng)]) c[e.first] += e.second;
    out.push_back(c);  // a column of the basis
  }
  for (double share : {0.01, 0.05}) {
    std::vector<double> s(m, 0.0);
    int32_t cnt = std::max<int32_t>(1, (int32_t)(share * m));
    for (int32_t k = 0; k < cnt; k++) s[pick(rng)] = u(rng);
    out.push_back(s);  // 1-5 % dense
  }
  return out;
}

struct SolveCase {
  int32_t m;
  BasisKind kind;
  double slacks;
  bool badscale;
};

TEST(Lusolve, EverySolveAgainstLapack) {
  std::mt19937 rng(4321);
  const SolveCase cases[] = {{3, BasisKind::Random, 0.0, false},       {40, BasisKind::Random, 0.2, false},
                             {150, BasisKind::Nucleus, 0.3, false},    {300, BasisKind::Random, 0.5, true},
                             {600, BasisKind::Triangular, 0.2, false}, {1200, BasisKind::Random, 0.6, false}};
  for (auto &sc : cases) {
    SpBasis basis = lyraxtest::lu_randombasis(rng, sc.m, sc.kind, sc.slacks, sc.badscale);
    for (int32_t rule : {1, 2}) {
      Factored f(basis, rule);
      ASSERT_EQ(f.lu->factormode, 3);
      Reference ref(f.b);
      const int32_t m = sc.m;
      ludat *lu = f.lu;
      std::vector<int32_t> marks(m, 0), iwork(2 * m, 0), list(m), outlist(m), inlist(m);
      std::vector<double> dwork(m, 0.0);
      int32_t k = 0;
      for (auto &rhs : righthandsides(rng, f.b)) {
        const std::string what = "m " + std::to_string(m) + " rule " + std::to_string(rule) + " rhs " +
                                 std::to_string(k++);
        int32_t nnz = 0;
        for (int32_t i = 0; i < m; i++)
          if (rhs[i] != 0.0) inlist[nnz++] = i;
        // Dense forward and transposed.
        {
          std::vector<double> b = rhs, x(m, -7.0);
          ASSERT_EQ(lufslv_ftrandense(lu, b.data(), x.data()), 0);
          EXPECT_TRUE(allzero(b)) << what;
          checksolution(ref, x, rhs, 'N', what + " ftrandense");
          std::vector<double> c = rhs, y(m, -7.0);
          ASSERT_EQ(lubslv_btrandense(lu, c.data(), y.data()), 0);
          EXPECT_TRUE(allzero(c)) << what;
          checksolution(ref, y, rhs, 'T', what + " btrandense");
        }
        // Sparse forward in two halves; the U half without drops and with a
        // drop tolerance (no solved entry at or below it is listed, and
        // what it leaves out stays that small).
        for (double droptol : {0.0, 1e-13}) {
          const std::string dw = what + (droptol > 0.0 ? " with drops" : "");
          std::vector<double> x = rhs, y(m, 0.0);
          std::copy(inlist.begin(), inlist.begin() + nnz, list.begin());
          int32_t cnt = nnz, out = 0;
          for (int32_t a = 0; a < cnt; a++) marks[list[a]] = 1;
          lufslv_ftransparsel(lu, &cnt, x.data(), list.data(), marks.data(), 2 * m, iwork.data(), m, dwork.data());
          EXPECT_TRUE(allzero(dwork)) << what;
          int32_t ones = 0;
          for (int32_t i = 0; i < m; i++) ones += marks[i];
          EXPECT_EQ(ones, cnt) << what;
          for (int32_t a = 0; a < cnt; a++) {
            EXPECT_EQ(marks[list[a]], 1) << what;
            marks[list[a]] = 0;
          }
          lufslv_ftransparseu(lu, cnt, x.data(), list.data(), &out, y.data(), droptol, outlist.data(), 2 * m,
                              iwork.data(), m, marks.data());
          EXPECT_TRUE(allzero(x)) << dw;
          EXPECT_TRUE(allzero(marks)) << dw;
          for (int32_t a = 0; a < out; a++) EXPECT_GT(std::fabs(y[outlist[a]]), droptol * (1.0 - 1e-12)) << dw;
          checksolution(ref, y, rhs, 'N', dw + " ftransparse");
          checksparse(y, outlist, out, ref.solve(rhs, 'N'), droptol, dw + " ftransparse");
        }
        // Sparse forward with drops.
        {
          std::vector<double> x = rhs, y(m, 0.0);
          std::copy(inlist.begin(), inlist.begin() + nnz, list.begin());
          int32_t out = 0;
          lufslv_ftransparsedrop(lu, nnz, x.data(), list.data(), &out, y.data(), outlist.data(), 2 * m,
                                 iwork.data(), m, marks.data(), m, dwork.data());
          EXPECT_TRUE(allzero(x)) << what;
          EXPECT_TRUE(allzero(marks)) << what;
          EXPECT_TRUE(allzero(dwork)) << what;
          for (int32_t a = 0; a < out; a++) EXPECT_GT(std::fabs(y[outlist[a]]), lu->tol6 * 0.999) << what;
          std::vector<double> xr = ref.solve(rhs, 'N');
          checksparse(y, outlist, out, xr, 1e-9 * std::max(1.0, maxabs(xr)), what + " ftransparsedrop");
          if (1.0 / ref.rcond <= 1e6) {
            double err = 0;
            for (int32_t i = 0; i < m; i++) err = std::max(err, std::fabs(y[i] - xr[i]));
            EXPECT_LE(err, 1e-9 * std::max(1.0, maxabs(xr))) << what;
          }
        }
        // Sparse transposed, plain and with a drop tolerance; with the
        // default absolute drop of L' (tol6) against a looser bound.
        for (double t6 : {0.0, 1e-12}) {
          ludat_settol(lu, 6, t6, nullptr);
          for (int32_t tolform = 0; tolform < 2; tolform++) {
            const std::string tw = what + (tolform ? " btransparsetol" : " btransparse") + " tol6 " + std::to_string(t6);
            std::vector<double> c = rhs, y(m, 0.0);
            int32_t out = 0;
            if (tolform == 0) {
              lubslv_btransparse(lu, nnz, c.data(), inlist.data(), &out, y.data(), outlist.data(), 2 * m,
                                 iwork.data(), m, marks.data(), m, dwork.data());
              EXPECT_TRUE(allzero(marks)) << tw;
            } else {
              lubslv_btransparsetol(lu, nnz, c.data(), inlist.data(), &out, y.data(), 0.0, 0.0, outlist.data(),
                                    marks.data(), 2 * m, iwork.data(), m, dwork.data());
              int32_t ones = 0;
              for (int32_t i = 0; i < m; i++) ones += marks[i];
              EXPECT_EQ(ones, out) << tw;
              for (int32_t a = 0; a < out; a++) {
                EXPECT_EQ(marks[outlist[a]], 1) << tw;
                marks[outlist[a]] = 0;
              }
            }
            EXPECT_TRUE(allzero(c)) << tw;
            EXPECT_TRUE(allzero(dwork)) << tw;
            std::vector<double> yr = ref.solve(rhs, 'T');
            const double scale = std::max(1.0, maxabs(yr));
            if (t6 == 0.0) {
              checksolution(ref, y, rhs, 'T', tw);
              checksparse(y, outlist, out, yr, 0.0, tw);
            } else {
              checksparse(y, outlist, out, yr, 1e-8 * scale, tw);
              if (1.0 / ref.rcond <= 1e6) {
                double err = 0;
                for (int32_t i = 0; i < m; i++) err = std::max(err, std::fabs(y[i] - yr[i]));
                EXPECT_LE(err, 1e-8 * scale) << tw;
              }
            }
          }
        }
      }
      // U' on unit vectors: the identity U' y = e_j on the reach.
      std::vector<int32_t> reach(m), stack(m);
      std::vector<double> y(m, 0.0), cw(m, 0.0);
      for (int32_t j : {0, m / 2, m - 1}) {
        int32_t cnt = 0, out = 0;
        lubslv_btranunitu(lu, j, &cnt, reach.data(), &out, y.data(), outlist.data(), m, stack.data(), m, marks.data(),
                          m, cw.data());
        EXPECT_TRUE(allzero(marks));
        EXPECT_TRUE(allzero(cw));
        ASSERT_GE(cnt, 1);
        EXPECT_EQ(reach[0], lu->invq[j]);
        std::vector<double> z(m, 0.0);
        for (int32_t a = 0; a < out; a++) {
          int32_t r = outlist[a];
          z[lu->q[r]] += lu->udiag[r] * y[r];
          for (int32_t p = lu->ufirr[r]; p < lu->ufirr[r] + lu->uuser[r]; p++) z[lu->subj[p]] += lu->uvalr[p] * y[r];
        }
        z[j] -= 1.0;
        EXPECT_LE(maxabs(z), 1e-12 * std::max(1.0, maxabs(y)));
        for (int32_t a = 0; a < out; a++) y[outlist[a]] = 0.0;
        int32_t cnt2 = 0;
        lubslv_btranunitu(lu, j, &cnt2, reach.data(), nullptr, nullptr, nullptr, m, stack.data(), m, marks.data(), m,
                          nullptr);
        EXPECT_EQ(cnt2, cnt);
      }
    }
  }
}

TEST(Lusolve, BoundAndUorderRebuild) {
  SpBasis b;
  b.m = 2;
  b.cols = {{{0, 1e-20}}, {{1, 1.0}}};
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  ludat *lu;
  ASSERT_EQ(ludat_create(sys, 2, 2, &lu), 0);
  ludat_resize(__FILE__, __LINE__, lu, 20);
  ludat_settol(lu, 0, 0.0, nullptr);
  ludat_settol(lu, 1, 0.0, nullptr);
  ASSERT_EQ(lyraxtest::lu_factorcycle(lu, b), 0);
  std::vector<double> rhs = {1e5, 3.0}, x(2);
  EXPECT_EQ(lufslv_ftrandensebound(lu, rhs.data(), x.data(), 1e24), LU_BOUND);
  EXPECT_EQ(x[0], 0.0);
  EXPECT_EQ(x[1], 3.0);
  rhs = {1e3, 3.0};
  EXPECT_EQ(lufslv_ftrandensebound(lu, rhs.data(), x.data(), 1e24), 0);
  EXPECT_DOUBLE_EQ(x[0], 1e23);
  EXPECT_EQ(ludat_getcallcount(lu, LUW_UPERM, 0), 1);  // two solves, one rebuild
  std::vector<double> c = {1.0, 1.0};
  lubslv_btrandense(lu, c.data(), x.data());
  EXPECT_EQ(ludat_getcallcount(lu, LUW_UPERM, 0), 1);
  ludat_destroy(&lu);
  sysenv_delete(&sys);
}

// The eta kernel on a hand-made store: 0 -> 1 -> 2 and 3 alone.
TEST(Lusolve, EtaKernelCases) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  const int32_t segbeg[4] = {0, 1, 2, 2}, seglen[4] = {1, 1, 0, 0}, segidx[2] = {1, 2};
  const double segval[2] = {2.0, 3.0};
  const int32_t order[4] = {0, 1, 2, 3};
  struct Case {
    int32_t n;
    std::vector<int32_t> in;
    std::vector<double> vals;
    std::vector<int32_t> wantlist;
    int64_t wantnum;
  } cases[] = {
      // n = 3: limit 0, the first nonempty segment sends it to the dense sweep in order.
      {3, {0}, {1.0}, {0, 1, 2}, 3 + 1 + 1},
      // Only empty segments: the sparse path whatever n is.
      {3, {2}, {5.0}, {2}, 1},
      // n = 4 (limit 1): reach 1 at once, dense sweep again.
      {4, {0}, {1.0}, {0, 1, 2}, 4 + 2},
      // Listed twice, value zero in between: reached once.
      {4, {3, 3}, {4.0, 0.0}, {3}, 1},
  };
  for (auto &c : cases) {
    std::vector<double> w(4, 0.0), y(4, 0.0);
    for (size_t a = 0; a < c.in.size(); a++) w[c.in[a]] += c.vals[a];
    std::vector<int32_t> marks(4, 0), out(4), post(4);
    int32_t cnt = 0;
    int64_t sw, nw;
    double st, nt;
    lugslv_etasolve(sys, 0, c.n, 1, order, 2, 0.0, segbeg, seglen, segval, segidx, (int32_t)c.in.size(), w.data(),
                    c.in.data(), &cnt, y.data(), out.data(), marks.data(), &sw, &nw, &st, &nt, 4, post.data());
    ASSERT_EQ(cnt, (int32_t)c.wantlist.size());
    for (int32_t a = 0; a < cnt; a++) EXPECT_EQ(out[a], c.wantlist[a]);
    EXPECT_EQ(nw, c.wantnum);
    EXPECT_TRUE(allzero(w));
    for (int32_t i = 0; i < 4; i++)
      EXPECT_EQ(marks[i], std::count(out.begin(), out.begin() + cnt, i) ? 1 : 0);
  }
  // The value chain: 1 at 0 gives 2 at 1 and 6 at 2.
  std::vector<double> w = {1, 0, 0, 0}, y(4, 0.0);
  std::vector<int32_t> in = {0}, marks(4, 0), out(4), post(4);
  int32_t cnt;
  int64_t sw, nw;
  double st, nt;
  lugslv_etasolveclr(sys, 0, 4, 1, order, 2, 0.0, segbeg, seglen, segval, segidx, 1, w.data(), in.data(), &cnt,
                     y.data(), out.data(), &sw, &nw, &st, &nt, 4, post.data(), 4, marks.data());
  EXPECT_EQ(y, (std::vector<double>{1, 2, 6, 0}));
  EXPECT_TRUE(allzero(marks));
  sysenv_delete(&sys);
}

// The eta store 0 -> 1 (2.0) -> 2 (3.0) padded with empty segments to N
// positions, in the identity order.
struct EtaChain {
  std::vector<int32_t> segbeg, seglen, order, segidx = {1, 2};
  std::vector<double> segval = {2.0, 3.0};
  explicit EtaChain(int32_t N) : segbeg(N, 2), seglen(N, 0), order(N) {
    segbeg[0] = 0, segbeg[1] = 1, seglen[0] = seglen[1] = 1;
    for (int32_t i = 0; i < N; i++) order[i] = i;
  }
};

// The marks after a solve, wherever the search gave up: before it began (the
// U kernel's count of the listed rows), at a start position, deeper down with
// the postorder begun, or not at all. Each fixture has a position that is
// reached but ends exactly zero, so it is not in the result, and a mark left
// on it would show. On the eta chain, 1 at 0 and -2 at 1 give 1 at 0 and
// exact zeros at 1 and 2, and position 3 is listed with 0. U (unit pivots,
// pivot order 0 .. n-1): column 7 holds 1 in row 5 and 1 in row 6, column 6
// holds 1 in row 5; 1 at row 7 gives 1 at 7, -1 at 6 and 0 at 5.
TEST(Lusolve, KernelMarksWhereverTheSearchStops) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  const int32_t N = 32;
  const EtaChain ch(N);
  // n: 4 stops at the start position 0, 8 at its successor 1 (postorder
  // holds 3), 16 completes; the numeric work is n + 1 on the sweep, 4 + 1
  // otherwise.
  for (int32_t n : {4, 8, 16})
    for (bool clr : {false, true}) {
      const std::string what = "eta n " + std::to_string(n) + (clr ? " clr" : "");
      std::vector<double> w(N, 0.0), y(N, 0.0);
      w[0] = 1.0, w[1] = -2.0;
      std::vector<int32_t> in = {3, 0, 1}, marks(N, 0), out(N), post(N);
      int32_t cnt = 0;
      int64_t sw, nw;
      double st, nt;
      if (clr)
        lugslv_etasolveclr(sys, 0, n, 1, ch.order.data(), 2, 0.0, ch.segbeg.data(), ch.seglen.data(),
                           ch.segval.data(), ch.segidx.data(), 3, w.data(), in.data(), &cnt, y.data(), out.data(), &sw,
                           &nw, &st, &nt, N, post.data(), N, marks.data());
      else
        lugslv_etasolve(sys, 0, n, 1, ch.order.data(), 2, 0.0, ch.segbeg.data(), ch.seglen.data(), ch.segval.data(),
                        ch.segidx.data(), 3, w.data(), in.data(), &cnt, y.data(), out.data(), marks.data(), &sw, &nw,
                        &st, &nt, N, post.data());
      ASSERT_EQ(cnt, 1) << what;
      EXPECT_EQ(out[0], 0) << what;
      EXPECT_EQ(y[0], 1.0) << what;
      EXPECT_EQ(std::count(y.begin(), y.end(), 0.0), N - 1) << what;
      EXPECT_EQ(nw, n < 16 ? n + 1 : 4 + 1) << what;
      EXPECT_TRUE(allzero(w)) << what;
      for (int32_t i = 0; i < N; i++) EXPECT_EQ(marks[i], !clr && i == 0 ? 1 : 0) << what << " position " << i;
    }
  std::vector<int32_t> q(N), ufirc(N, 3), uusec(N, 0), subi = {5, 6, 5};
  std::vector<double> udiag(N, 1.0), uvalc = {1.0, 1.0, 1.0};
  for (int32_t r = 0; r < N; r++) q[r] = r;
  ufirc[7] = 0, uusec[7] = 2, ufirc[6] = 2, uusec[6] = 1;
  // Reach: 3 for row 7, 1 for row 5, 2 for row 6. n: 8 stops in the count of
  // the listed row, 16 on row 5, 24 on row 6 (postorder holds 5), 32
  // completes (numeric work 3 / 2 + 3).
  for (int32_t n : {8, 16, 24, 32}) {
    const std::string what = "u n " + std::to_string(n);
    std::vector<int32_t> upermb(n);
    for (int32_t r = 0; r < n; r++) upermb[r] = r == 0 ? n : r - 1;
    std::vector<double> w(N, 0.0), y(N, 0.0);
    w[7] = 1.0;
    std::vector<int32_t> in = {7}, marks(N, 0), out(N), post(N);
    int32_t cnt = 0;
    int64_t sw, nw;
    double st, nt;
    lugslv_usolve(sys, 0, n, n - 1, upermb.data(), nullptr, q.data(), 0.0, udiag.data(), ufirc.data(),
                  uusec.data(), uvalc.data(), subi.data(), 1, w.data(), in.data(), &cnt, y.data(), out.data(), &sw,
                  &nw, &st, &nt, N, post.data(), N, marks.data());
    ASSERT_EQ(cnt, 2) << what;
    EXPECT_EQ(out[0], 7) << what;
    EXPECT_EQ(out[1], 6) << what;
    EXPECT_EQ(y[7], 1.0) << what;
    EXPECT_EQ(y[6], -1.0) << what;
    EXPECT_EQ(y[5], 0.0) << what;
    EXPECT_EQ(nw, n < 32 ? n + 3 : 1 + 3) << what;
    EXPECT_TRUE(allzero(w)) << what;
    EXPECT_TRUE(allzero(marks)) << what;
  }
  sysenv_delete(&sys);
}

// The solves with a complete factor run the eta kernel in place (one vector
// in and out). The chain 0 -> 1 -> 2 of the store above, padded to 16 rows:
// 1 at 0 and 5 at 3 solve to 1, 2, 6, 5, on the dense sweep (n = 4) and on
// the search (n = 16, limit 4 above the reach 2), with the list copied and
// the values left in place by the move before the kernel.
TEST(Lusolve, EtaKernelInPlace) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  const int32_t N = 16;
  const EtaChain ch(N);
  for (int32_t n : {4, N}) {
    std::vector<double> x(N, 0.0);
    x[3] = 5.0, x[0] = 1.0;
    std::vector<int32_t> list = {3, 0}, copy(N), marks(N, 0), post(N);
    marks[3] = marks[0] = 1;
    lugslv_movelisted(2, list.data(), copy.data(), x.data(), x.data(), marks.data());
    EXPECT_TRUE(allzero(marks));
    EXPECT_EQ(x[0], 1.0);
    EXPECT_EQ(x[3], 5.0);
    list.resize(N);
    int32_t cnt = 0;
    int64_t sw, nw;
    double st, nt;
    lugslv_etasolve(sys, 0, n, 1, ch.order.data(), 2, 0.0, ch.segbeg.data(), ch.seglen.data(), ch.segval.data(),
                    ch.segidx.data(), 2, x.data(), copy.data(), &cnt, x.data(), list.data(), marks.data(), &sw, &nw,
                    &st, &nt, N, post.data());
    std::vector<double> want(N, 0.0);
    want[0] = 1, want[1] = 2, want[2] = 6, want[3] = 5;
    EXPECT_EQ(x, want) << "n = " << n;
    ASSERT_EQ(cnt, 4);
    std::sort(list.begin(), list.begin() + cnt);
    EXPECT_EQ(std::vector<int32_t>(list.begin(), list.begin() + cnt), (std::vector<int32_t>{0, 1, 2, 3}));
    for (int32_t i = 0; i < N; i++) EXPECT_EQ(marks[i], i < 4 ? 1 : 0);
  }
  sysenv_delete(&sys);
}

// The U column kernel's switch on a hand-made U of 16 rows in pivot order
// 0 .. 15 with unit pivots; column 7 holds 2 in row 6, the others are empty.
// The reach of a row is its column's length + 1; the sweep starts when the
// reach gets to n / 4, and the dense sweep's work starts at n.
TEST(Lusolve, UKernelSwitch) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  const int32_t N = 16;
  std::vector<int32_t> q(N), ufirc(N, 1), uusec(N, 0), subi = {6};
  std::vector<double> udiag(N, 1.0), uvalc = {2.0};
  for (int32_t r = 0; r < N; r++) q[r] = r;
  ufirc[7] = 0, uusec[7] = 1;
  struct Case {
    int32_t n;
    std::vector<int32_t> in;
    std::vector<int32_t> wantlist;
    int64_t wantnum;
  } cases[] = {
      // n = 3: limit 0, any listed row sends it to the sweep.
      {3, {1}, {1}, 3},
      // Reach exactly the limit 2 from one row: the sweep, in reverse pivot order.
      {8, {7}, {7, 6}, 8 + 1},
      // From two rows of reach 1: the sweep again.
      {8, {4, 5}, {5, 4}, 8},
      // A row listed twice is reached once: reach 1, the sparse path.
      {8, {5, 5}, {5}, 0},
      // n = 16 (limit 4): the search runs through 7 -> 6 (reach 3) and ends.
      {16, {7}, {7, 6}, 1 + 1},
  };
  // Each case twice: the dense sweep by the chain and by the order list.
  for (auto &c : cases)
    for (bool listed : {false, true}) {
      std::vector<int32_t> upermb(c.n), uorder(c.n);
      for (int32_t r = 0; r < c.n; r++) upermb[r] = r == 0 ? c.n : r - 1, uorder[r] = r;
      std::vector<double> w(N, 0.0), y(N, 0.0);
      for (int32_t r : c.in) w[r] = 1.0;
      std::vector<int32_t> marks(N, 0), out(N), post(N);
      int32_t cnt = 0;
      int64_t sw, nw;
      double st, nt;
      lugslv_usolve(sys, 0, c.n, c.n - 1, upermb.data(), listed ? uorder.data() : nullptr, q.data(), 0.0,
                    udiag.data(), ufirc.data(), uusec.data(), uvalc.data(), subi.data(), (int32_t)c.in.size(),
                    w.data(), c.in.data(), &cnt, y.data(), out.data(), &sw, &nw, &st, &nt, N, post.data(), N,
                    marks.data());
      const std::string what =
          "n " + std::to_string(c.n) + " first " + std::to_string(c.in[0]) + (listed ? " by the list" : "");
      ASSERT_EQ(cnt, (int32_t)c.wantlist.size()) << what;
      for (int32_t a = 0; a < cnt; a++) EXPECT_EQ(out[a], c.wantlist[a]) << what;
      EXPECT_EQ(nw, c.wantnum) << what;
      // U y = w: a listed row gets 1, row 6 below row 7 gets 0 - 2.
      for (int32_t a = 0; a < cnt; a++) EXPECT_EQ(y[out[a]], out[a] == 6 ? -2.0 : 1.0) << what;
      EXPECT_TRUE(allzero(w)) << what;
      EXPECT_TRUE(allzero(marks)) << what;
    }
  sysenv_delete(&sys);
}

// The L' stage with the caller's drop tolerance, after U' by the row
// kernel: the result equals LAPACK's B' y = c, marks 1 exactly at it.
TEST(Lusolve, TransposedLStageWithCallerTolerance) {
  std::mt19937 rng(77);
  SpBasis basis = lyraxtest::lu_randombasis(rng, 300, BasisKind::Nucleus, 0.3, false);
  Factored f(basis, 1);
  ASSERT_EQ(f.lu->factormode, 3);
  ASSERT_GT(f.lu->lnz, 0);
  Reference ref(f.b);
  ludat *lu = f.lu;
  const int32_t m = basis.m;
  std::vector<int32_t> marks(m, 0), iwork(2 * m, 0), list(m), inlist(m);
  std::vector<double> dwork(m, 0.0);
  for (auto &rhs : righthandsides(rng, f.b)) {
    int32_t nnz = 0;
    for (int32_t i = 0; i < m; i++)
      if (rhs[i] != 0.0) inlist[nnz++] = i;
    std::vector<double> c = rhs, y(m, 0.0);
    int32_t out = 0;
    int64_t sw, nw;
    double st, nt;
    lugslv_utsolve(lu->env, 0, m, lu->upermfirst, lu->upermf, lu->invq, 0.0, lu->udiag, lu->ufirr, lu->uuser,
                   lu->uvalr, lu->subj, nnz, c.data(), inlist.data(), &out, y.data(), list.data(), &sw, &nw, &st, &nt,
                   m, iwork.data(), m, marks.data());
    for (int32_t a = 0; a < out; a++) marks[list[a]] = 1;
    lubslv_btransparseltol(lu, &out, y.data(), list.data(), marks.data(), 2 * m, 0.0, iwork.data(), m, dwork.data());
    EXPECT_TRUE(allzero(dwork));
    int32_t ones = 0;
    for (int32_t i = 0; i < m; i++) ones += marks[i];
    EXPECT_EQ(ones, out);
    for (int32_t a = 0; a < out; a++) {
      EXPECT_EQ(marks[list[a]], 1);
      marks[list[a]] = 0;
    }
    checksolution(ref, y, rhs, 'T', "btransparseltol");
    checksparse(y, list, out, ref.solve(rhs, 'T'), 0.0, "btransparseltol");
  }
}

}  // namespace
