// Primal pricing weights after pivots against weights recomputed from the
// basis, and the bounds every weighted update keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "cpub/sysenv.h"
#include "lu/ludat.h"
#include "lyrax.h"
#include "simplex/psimplex.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"
#include "support/lutest.h"
#include "support/ordertest.h"

namespace {

using Cols = std::vector<std::vector<std::pair<int32_t, double>>>;
using Dense = std::vector<std::vector<double>>;

// x = M^-1 b (or M^-T b) by elimination with partial pivoting.
std::vector<double> densesolve(Dense M, std::vector<double> b, bool transpose) {
  // M and b are taken by value and used up as workspace. M must be nonsingular, since each pivot
  // is divided by without a test.
  const size_t m = b.size();
  if (transpose)
    for (size_t i = 0; i < m; i++)
      for (size_t j = 0; j < i; j++) std::swap(M[i][j], M[j][i]);
  for (size_t k = 0; k < m; k++) {
    size_t p = k;
    for (size_t i = k + 1; i < m; i++)
      if (std::fabs(M[i][k]) > std::fabs(M[p][k])) p = i;
    std::swap(M[k], M[p]);
    std::swap(b[k], b[p]);
    for (size_t i = k + 1; i < m; i++) {
      const double f = M[i][k] / M[k][k];
      for (size_t j = k; j < m; j++) M[i][j] -= f * M[k][j];
      b[i] -= f * b[k];
    }
  }
  std::vector<double> x(m);
  // The unsigned k is compared before it is decremented, so the body sees m - 1 down to 0 without
  // wrapping.
  for (size_t k = m; k-- > 0;) {
    double s = b[k];
    for (size_t j = k + 1; j < m; j++) s -= M[k][j] * x[j];
    x[k] = s / M[k][k];
  }
  return x;
}

// A problem with its basis, the item columns and the LU of the basis.
struct Basis {
  sysenv *sys;
  int32_t m, n;
  Cols cols;
  lyraxtest::SpCols A;
  // Items are numbered rows first: item k below m belongs to row k, item m + j to column j.
  // head[p] is the item basic in position p, and its key in skc or skx must be changed along with
  // it.
  std::vector<int32_t> head, skc, skx;
  ludat *lu = nullptr;
  // Starts with every row item basic. ASSERT macros do not compile in a constructor, hence the
  // EXPECT here and the separate factor().
  Basis(sysenv *s, int32_t rows, const Cols &c) : sys(s), m(rows), n((int32_t)c.size()), cols(c), A(s, rows, c) {
    head.resize(m);
    skc.assign(m, LRX_SK_BAS);
    skx.assign(n, LRX_SK_LOW);
    for (int32_t i = 0; i < m; i++) head[i] = i;
    EXPECT_EQ(ludat_create(sys, m, m, &lu), 0);
    factor();
  }
  ~Basis() { ludat_destroy(&lu); }
  // A row item's column is minus a unit vector, so the starting basis matrix is -I.
  std::vector<double> column(int32_t k) const {
    std::vector<double> v(m, 0.0);
    if (k < m)
      v[k] = -1.0;
    else
      for (auto [i, x] : cols[k - m]) v[i] = x;
    return v;
  }
  Dense dense() const {
    Dense B(m, std::vector<double>(m));
    for (int32_t p = 0; p < m; p++) {
      const auto c = column(head[p]);
      for (int32_t i = 0; i < m; i++) B[i][p] = c[i];
    }
    return B;
  }
  // Builds the factor anew from head, so it has to follow each change of head; until then lu still
  // describes the previous basis.
  void factor() {
    lyraxtest::SpBasis b;
    b.m = m;
    for (int32_t k : head) {
      std::vector<std::pair<int32_t, double>> c;
      const auto v = column(k);
      for (int32_t i = 0; i < m; i++)
        if (v[i] != 0.0) c.push_back({i, v[i]});
      b.cols.push_back(c);
    }
    ASSERT_EQ(lyraxtest::lu_factorcycle(lu, b), 0);
  }
  int32_t &status(int32_t k) { return k < m ? skc[k] : skx[k - m]; }
  // While the basis is -I the solve only flips signs: a column with entries 3 and 4 gets 1 + 9 +
  // 16 = 26.
  double exactweight(int32_t k) const {
    const auto x = densesolve(dense(), column(k), false);
    double s = 1.0;
    for (double v : x) s += v * v;
    return s;
  }
};

// Pivots of a weighted method on random problems. Steepest edge: every
// nonbasic weight equals 1 + |B^-1 a_k|^2 recomputed from the new basis.
void pivots(int32_t method) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  simparam par;
  simplex_initsettings(&par);
  simstat st{};
  simplex_initstate(sys, &st);
  st.kind = 1;
  std::mt19937 rng(7 + method);
  int32_t checked = 0;
  for (int32_t trial = 0; trial < 6; trial++) {
    const int32_t m = 4 + trial, n = 2 * m;
    Basis b(sys, m, lyraxtest::lu_randomcols(rng, m, n, 3, true));
    const int32_t T = m + n;
    std::vector<double> rw(m, 1.0), cw(n, 1.0);
    // Steepest edge starts from exact weights because its results are compared with exact ones;
    // the other methods start at 1.
    for (int32_t k = 0; k < T; k++)
      if (b.status(k) != LRX_SK_BAS) (k < m ? rw[k] : cw[k - m]) = method == 4 ? b.exactweight(k) : 1.0;
    std::vector<int32_t> cllist(T), clmarks(T, 0), devex(T, 0);
    std::vector<double> clvals(T, 0.0);
    usimplex_candlist cl;
    usimplex_candlistinit(0, 0, T, 0, cllist.data(), clmarks.data(), clvals.data(), &cl);
    for (int32_t k = 0; k < T; k += 2) devex[k] = 1;
    // One zero array fills five arguments of the update call, so it has the longer of the two
    // dimensions.
    std::vector<double> zero(std::max(m, n), 0.0), alpha(m, 0.0), rho(m, 0.0), prow(n, 0.0), tau(m, 0.0);
    std::vector<int32_t> alist(m), rholist(m), rhomarks(m, 0), prlist(n), prmarks(n, 0), taulist(m),
        maint(n, 1), iwork(4 * m + 8, 0);
    std::vector<double> dwork(2 * m + 8, 0.0);
    int32_t updates = 0, taunz = 0, tausolves = 0;
    for (int32_t step = 0; step < 3 * m; step++) {
      // An entering item and a leaving position with a sound pivot.
      int32_t q, r = -1;
      std::vector<double> al;
      for (int32_t tries = 0; tries < 50 && r < 0; tries++) {
        do q = (int32_t)(rng() % T);
        while (b.status(q) == LRX_SK_BAS);
        al = densesolve(b.dense(), b.column(q), false);
        // The first entry above 0.2 is taken at once and each later one replaces it with even
        // chance, so r stays -1 only if no entry qualifies.
        for (int32_t p = 0; p < m; p++)
          if (std::fabs(al[p]) > 0.2 && (r < 0 || rng() % 2)) r = p;
      }
      ASSERT_GE(r, 0);
      std::vector<double> er(m, 0.0);
      er[r] = 1.0;
      const auto rh = densesolve(b.dense(), er, true);
      // rho and the pivot row over the nonbasic columns, before the change.
      int32_t acount = 0, rhocount = 0, prcount = 0;
      // gamma is the squared length of B^-1 a_q alone, without the 1 that the weight adds.
      double gamma = 0.0;
      for (int32_t p = 0; p < m; p++)
        if (al[p] != 0.0) alpha[p] = al[p], alist[acount++] = p, gamma += al[p] * al[p];
      for (int32_t i = 0; i < m; i++)
        if (std::fabs(rh[i]) > 1e-14) rho[i] = rh[i], rholist[rhocount++] = i, rhomarks[i] = 1;
      // Only columns are computed: the pivot row entry of a row item i is -rh[i], which rho
      // already holds. The entering column is left out.
      for (int32_t j = 0; j < n; j++) {
        if (b.skx[j] == LRX_SK_BAS || m + j == q) continue;
        double v = 0.0;
        for (auto [i, x] : b.cols[j]) v += x * rh[i];
        if (std::fabs(v) > 1e-14) prow[j] = v, prlist[prcount++] = j, prmarks[j] = 1;
      }
      const int32_t p = b.head[r];
      const double ar = al[r];
      // Steps 6, 13, 20 and so on make no basis change: the call gets 1 instead of 3 and position
      // m, one past the last, and the weights must stay exactly equal.
      const bool flip = step % 7 == 6;
      std::vector<double> before;
      // alpha, rho, gamma and the pivot row were taken from the old basis above, while head, the
      // keys and the LU passed below are those of the new one. Changing the basis earlier would
      // mix the two.
      if (!flip) {  // the basis change and the updated factor
        b.head[r] = q;
        b.status(q) = LRX_SK_BAS;
        b.status(p) = LRX_SK_LOW;
        b.factor();
      } else {
        before = rw;
        before.insert(before.end(), cw.begin(), cw.end());
      }
      psimplex_updatepricing(sys, &par, flip ? 1 : 3, method, &st, b.head.data(), 1e-9, ar, gamma, b.lu, &cl, m, n,
                             zero.data(), nullptr, b.A.get(), 1, b.skc.data(), b.skx.data(), zero.data(), zero.data(),
                             zero.data(), zero.data(), &updates, &taunz, &tausolves, rw.data(), cw.data(),
                             flip ? m : r, q, p, acount, alpha.data(), alist.data(), &rhocount, rho.data(),
                             rholist.data(), rhomarks.data(), prcount, prow.data(), prlist.data(), prmarks.data(), 0,
                             tau.data(), taulist.data(), 0, nullptr, devex.data(), maint.data(), (int64_t)iwork.size(),
                             iwork.data(), (int64_t)dwork.size(), dwork.data());
      const std::string what = "method " + std::to_string(method) + " trial " + std::to_string(trial) + " step " +
                               std::to_string(step);
      // Work vectors come back empty.
      EXPECT_EQ(rhocount, 0) << what;
      for (int32_t i = 0; i < m; i++) {
        EXPECT_EQ(rho[i], 0.0) << what;
        EXPECT_EQ(rhomarks[i], 0) << what;
        EXPECT_EQ(tau[i], 0.0) << what;
        // alpha is cleared here by the test, since the next step writes only its nonzeros.
        alpha[i] = 0.0;
      }
      for (int32_t j = 0; j < n; j++) EXPECT_EQ(prmarks[j], 0) << what;
      for (double v : dwork) EXPECT_EQ(v, 0.0) << what;
      if (flip) {
        std::vector<double> after = rw;
        after.insert(after.end(), cw.begin(), cw.end());
        EXPECT_EQ(after, before) << what;
        continue;
      }
      // A pivot row of fewer than two entries updates without tau, so not
      // exactly; the weights are then reset to the recomputed ones.
      const bool notau = prcount < 2;
      for (int32_t k = 0; k < T; k++) {
        if (b.status(k) == LRX_SK_BAS) continue;
        double &w = k < m ? rw[k] : cw[k - m];
        // A weight is 1 plus a sum of squares, so only rounding may bring it below 1.
        EXPECT_GE(w, 1.0 - 1e-12) << what << " item " << k;
        EXPECT_LE(w, 1e20) << what;
        if (method == 4) {
          // This covers the item that just left, whose weight is (1 + gamma) / ar^2: with alpha =
          // (2, 1) and pivot 2 it is 6 / 4 = 1.5.
          const double ex = b.exactweight(k);
          if (!notau) EXPECT_NEAR(w, ex, 1e-9 * ex) << what << " item " << k;
          // Resetting after every compared step keeps errors from adding up, so each comparison
          // measures a single update.
          w = ex;
          checked++;
        }
      }
    }
  }
  // Guards against a run that compares nothing. A full run counts 2m weights per basis change,
  // 1430 over the six trials.
  if (method == 4) EXPECT_GT(checked, 300);
  sysenv_delete(&sys);
}

TEST(PrimalPricingWeights, SteepestEdgeEqualsRecomputed) { pivots(4); }
// These methods have no exact reference here; they are held to the weight range, emptied work
// vectors and unchanged weights on steps without a basis change.
TEST(PrimalPricingWeights, ApproximateAndDevexStayInRange) {
  pivots(3);
  pivots(5);
}

}  // namespace
