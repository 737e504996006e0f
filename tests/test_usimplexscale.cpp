// Scaling of the simplex problem: the factors each method chooses, the exact
// way back with powers of two, and scaled solves that reach the optimum of
// the problem as given.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "support/dualfix.h"
#include "support/plantedlp.h"

namespace {

using lyraxtest::LpData;

// An LP with entries, bounds and costs spread over many orders of
// magnitude, every bound key on rows and columns.
LpData badlyscaled(uint32_t seed, int32_t m, int32_t n) {
  // Everything is drawn from one generator, so the seed fixes the LP; moving one of these loops
  // gives other data for the same seed. rs and cs lie between 1e-6 and 1e6, and an entry is their
  // product times 0.5 to 1.5, so entries can differ by more than twenty orders of magnitude.
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0), ex(-6.0, 6.0);
  LpData d(m, n);
  std::vector<double> rs(m), cs(n);
  for (auto &v : rs) v = std::pow(10.0, ex(g));
  for (auto &v : cs) v = std::pow(10.0, ex(g));
  // The entry at i == j % m is placed unconditionally, so no column is empty, and with n >= m no
  // row is either. The remaining positions are filled about one time in three.
  for (int32_t j = 0; j < n; j++)
    for (int32_t i = 0; i < m; i++)
      if (i == j % m || g() % 3 == 0) d.entry(i, j, rs[i] * cs[j] * (0.5 + std::fabs(u(g))) * (g() % 2 ? 1 : -1));
  for (int32_t i = 0; i < m; i++) {
    // The remainder is used directly as the bound key, so five consecutive rows go through the
    // values 0 to 4. The columns below start one key later, so row i and column i never share a
    // key.
    const int32_t k = (int32_t)(i % 5);
    const double l = rs[i] * u(g), w = rs[i] * (1.0 + std::fabs(u(g)));
    // Only an upper key gets -1e30 here. Rows with a lower or free key keep finite numbers in the
    // bounds their key does not use, while columns get +-1e30 there.
    d.row(i, k, k == LRX_BK_FX ? l : (k == LRX_BK_UP ? -1e30 : l), k == LRX_BK_FX ? l : l + w, 0.0);
  }
  for (int32_t j = 0; j < n; j++) {
    const int32_t k = (int32_t)((j + 1) % 5);
    // Entries carry the factor cs[j], so column bounds are divided by it and costs multiplied by
    // it: a_ij x_j then stays near the size of rs[i], and so do the row bounds. The width is at
    // least 1 / cs[j], so a ranged column always has room inside.
    const double l = u(g) / cs[j], w = (1.0 + std::fabs(u(g))) / cs[j];
    d.var(j, k, k == LRX_BK_UP || k == LRX_BK_FR ? -1e30 : l, k == LRX_BK_LO || k == LRX_BK_FR ? 1e30 : (k == LRX_BK_FX ? l : l + w),
          u(g) * cs[j]);
  }
  // A nonzero constant lets the way back be checked on cfix too.
  d.cfix = 3.25;
  return d;
}

// An LP with the column copy A, the row copy At and the factors R and C that the scaling calls
// share. The calls go compute, scale, unscale; the last two work in place on the bounds and costs
// of d and on A and At. The entries in d.cols are not handed to them and stay as given.
struct Scaled {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  simparam par{};
  simstat stat{};
  LpData d;
  std::unique_ptr<lyraxtest::SpCols> A, At;
  std::vector<double> R, C, work;
  double sigma = 1.0;
  int32_t scaled = 0;
  explicit Scaled(const LpData &given) : d(given) {
    simplex_initsettings(&par);
    simplex_initstate(sys, &stat);
    A = std::make_unique<lyraxtest::SpCols>(sys, d.m, d.cols);
    std::vector<std::vector<std::pair<int32_t, double>>> rows(d.m);
    for (int32_t j = 0; j < d.n; j++)
      for (auto [i, v] : d.cols[j]) rows[i].push_back({j, v});
    // Walking the columns in ascending order leaves the column indices of each row ascending as
    // well. At stores one vector per row, hence the length d.n.
    At = std::make_unique<lyraxtest::SpCols>(sys, d.n, rows);
    // 7.0 marks a factor nobody has written: it is neither 1 nor a power of two, so a test can
    // tell an untouched factor from a computed one.
    R.assign(d.m, 7.0), C.assign(d.n, 7.0), work.assign(3 * d.m + 2 * d.n + 1, 0.0);
  }
  ~Scaled() { sysenv_delete(&sys); }
  void compute() {
    usimplex_computescaling(sys, &par, &stat, d.m, d.n, &d.cfix, d.cc.data(), d.c.data(), A->get(), At->get(),
                            d.bkc.data(), d.blc.data(), d.buc.data(), d.bkx.data(), d.blx.data(), d.bux.data(),
                            &scaled, &sigma, R.data(), C.data(), (int64_t)R.size(), nullptr, (int64_t)work.size(),
                            work.data());
  }
  void scale(std::vector<double> *sol) {
    // Without a solution all seven arrays point to this one buffer, long enough for either
    // dimension, and the flag after scaled is 0. With a solution, sol must hold seven vectors in
    // the order xc, xx, y, slc, suc, slx, sux.
    std::vector<double> dummy(std::max(d.m, d.n) + 1, 0.0);
    auto p = [&](int k) { return sol ? sol[k].data() : dummy.data(); };
    usimplex_scale(sys, &par, &stat, d.m, d.n, &d.cfix, sigma, d.cc.data(), d.c.data(), A->get(), At->get(),
                   d.bkc.data(), d.blc.data(), d.buc.data(), d.bkx.data(), d.blx.data(), d.bux.data(), p(0), p(1),
                   p(2), p(3), p(4), p(5), p(6), scaled, sol != nullptr, R.data(), C.data());
  }
  void unscale(std::vector<double> *sol) {
    // Unlike scale, this always reads seven vectors from sol, so a null pointer is not allowed
    // here.
    usimplex_unscale(sys, &par, &stat, d.m, d.n, &d.cfix, sigma, d.cc.data(), d.c.data(), A->get(), At->get(),
                     d.bkc.data(), d.blc.data(), d.buc.data(), d.bkx.data(), d.blx.data(), d.bux.data(), nullptr,
                     nullptr, sol[0].data(), sol[1].data(), sol[2].data(), sol[3].data(), sol[4].data(),
                     sol[5].data(), sol[6].data(), scaled, R.data(), C.data());
  }
  // The scaled problem as an LP of its own.
  LpData current() const {
    // Bounds and costs in d are already scaled at this point, but d.cols still has the given
    // entries, so these are overwritten from A. The counter k runs beside p because A keeps the
    // order of entries within a column. Call this after scale, or the result is simply the given
    // problem.
    LpData s = d;
    for (int32_t j = 0; j < d.n; j++)
      for (int64_t p = A->beg[j], k = 0; p < A->end[j]; p++, k++) s.cols[j][k].second = A->val[p];
    return s;
  }
};

// Compares bit for bit, which is stricter than ==: 0.0 and -0.0 count as different. The test for
// empty vectors keeps a possibly null data pointer away from memcmp.
bool same(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// A solution (xc, xx, y, slc, suc, slx, sux) of random values.
void randomsolution(uint32_t seed, const LpData &d, std::vector<double> sol[7]) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-3.0, 3.0);
  for (int k = 0; k < 7; k++) {
    // Index 1 and the indices from 5 up (xx, slx, sux) have one value per column, the others one
    // per row.
    sol[k].resize(k == 1 || k >= 5 ? d.n : d.m);
    for (double &v : sol[k]) v = u(g);
  }
}

TEST(UsimplexScale, PowerOfTwoFactorsAndTheExactWayBack) {
  for (int32_t hot : {0, 1})
    for (uint32_t seed : {1u, 2u, 3u}) {
      Scaled s(badlyscaled(seed, 12, 20));
      s.par.hotstart = hot;
      s.compute();
      EXPECT_EQ(s.scaled, 1) << seed;
      EXPECT_EQ(s.sigma, 1.0);
      int32_t changed = 0;
      for (const auto *v : {&s.R, &s.C})
        for (double f : *v) {
          // Factors of exactly 1 are left out of the count, so changed tells whether the method
          // did any work.
          if (f == 1.0) continue;
          changed++;
          int e = 0;
          // frexp returns a mantissa in [0.5, 1), and it is exactly 0.5 just for powers of two: 8
          // splits into 0.5 and exponent 4, while 6 gives 0.75.
          EXPECT_EQ(std::frexp(f, &e), 0.5) << f;
          EXPECT_GE(f, std::ldexp(1.0, -16));
          EXPECT_LE(f, std::ldexp(1.0, 17));
        }
      // Without this the loop above would also pass on factors that are all 1.
      EXPECT_GT(changed, 0);
      // Scaling works in place, so the given data, both matrix copies and the solution are copied
      // first.
      const LpData given = s.d;
      const std::vector<double> aval = s.A->val, atval = s.At->val;
      std::vector<double> sol[7];
      randomsolution(seed, s.d, sol);
      std::vector<double> before[7];
      for (int k = 0; k < 7; k++) before[k] = sol[k];
      s.scale(sol);
      // The scaled entries are R_i a_ij C_j; the solution moved with them.
      for (int32_t j = 0; j < s.d.n; j++)
        for (int64_t p = s.A->beg[j]; p < s.A->end[j]; p++)
          EXPECT_EQ(s.A->val[p], aval[p] * s.R[s.A->sub[p]] * s.C[j]);
      // Exact equality is fair because a power of two changes only the exponent: 1.5 / 4 is 0.375,
      // and times 4 it is 1.5 again. The same holds for the products above, whatever the order of
      // multiplication.
      for (int32_t j = 0; j < s.d.n; j++) EXPECT_EQ(sol[1][j], before[1][j] / s.C[j]);
      for (int32_t i = 0; i < s.d.m; i++) EXPECT_EQ(sol[2][i], before[2][i] / s.R[i]);
      s.unscale(sol);
      EXPECT_TRUE(same(s.A->val, aval) && same(s.At->val, atval));
      EXPECT_TRUE(same(s.d.blc, given.blc) && same(s.d.buc, given.buc) && same(s.d.blx, given.blx) &&
                  same(s.d.bux, given.bux) && same(s.d.c, given.c) && same(s.d.cc, given.cc));
      EXPECT_EQ(s.d.cfix, given.cfix);
      for (int k = 0; k < 7; k++) EXPECT_TRUE(same(sol[k], before[k])) << k;
    }
}

TEST(UsimplexScale, WhenNothingIsScaled) {
  // Scaling off leaves the factors as they were; unit entries change
  // nothing, unless a ranged row is narrower than 1e-3.
  struct Case {
    const char *what;
    int32_t scaling;
    double entry, width;
    int32_t scaled;
    double rowfactor;
  };
  // Scaling 1 switches the method off, and the 7.0 set by the fixture has to survive. The last row
  // factor is 2^-9, which a double holds exactly, so it can be compared with ==.
  const Case cases[] = {
      {"off", 1, 1e6, 1.0, 0, 7.0},
      {"unit entries", 0, 1.0, 1.0, 0, 1.0},
      {"narrow ranged row", 0, 1.0, 1e-4, 1, 0.001953125},
  };
  for (const Case &k : cases) {
    LpData d(2, 2);
    d.row(0, LRX_BK_RA, 0.0, k.width);
    d.row(1, LRX_BK_UP, -1e30, 4.0);
    d.var(0, LRX_BK_LO, 0.0, 1e30, -1.0);
    d.var(1, LRX_BK_LO, 0.0, 1e30, -1.0);
    // All four entries have the same magnitude, so no row or column stands out and the third case
    // differs from the second only in the width of row 0.
    d.entry(0, 0, k.entry), d.entry(1, 0, k.entry), d.entry(0, 1, -k.entry), d.entry(1, 1, k.entry);
    Scaled s(d);
    s.par.scaling = k.scaling;
    s.compute();
    EXPECT_EQ(s.scaled, k.scaled) << k.what;
    EXPECT_EQ(s.R[0], k.rowfactor) << k.what;
    // The column factor is 1 even for the narrow row: that case is settled by the row factor
    // alone.
    if (k.scaling == 1) EXPECT_EQ(s.C[1], 7.0);
    else EXPECT_EQ(s.C[1], 1.0) << k.what;
  }
}

TEST(UsimplexScale, UnscalingTheSolutionAloneMatchesTheFullWayBack) {
  // A caller that puts the data back from its own copies unscales only the
  // solution and the row-wise copy beyond what its copy covers: those get
  // the values of the full way back, the covered entries are left alone.
  for (uint32_t seed : {5u, 6u})
    for (int64_t half : {0, 1}) {
      Scaled s(badlyscaled(seed, 9, 14));
      s.par.scalingmethod = 1;  // free factors: unscaling is exact only to rounding
      s.compute();
      ASSERT_EQ(s.scaled, 1);
      std::vector<double> sol[7];
      randomsolution(seed, s.d, sol);
      s.scale(sol);
      // Number of leading entries of the row copy that the caller is taken to restore itself:
      // none, or the first half.
      const int64_t kept = half ? (int64_t)s.At->val.size() / 2 : 0;
      std::vector<double> part[7];
      for (int k = 0; k < 7; k++) part[k] = sol[k];
      std::vector<double> atval = s.At->val;
      const std::vector<double> scaledat = atval;
      // The partial unscaling gets a buffer of its own, so that the full way back can later start
      // from the same scaled values. Swapping exchanges the buffers, so the raw pointer in a.val
      // must be set again after each swap.
      std::swap(atval, s.At->val);
      s.At->a.val = s.At->val.data();
      usimplex_unscalekept(s.sys, &s.par, &s.stat, s.d.m, s.d.n, s.sigma, s.At->get(), kept, part[0].data(),
                           part[1].data(), part[2].data(), part[3].data(), part[4].data(), part[5].data(),
                           part[6].data(), s.scaled, s.R.data(), s.C.data());
      // Now atval holds the result of the partial call, and At has its scaled values back for the
      // full one.
      std::swap(atval, s.At->val);
      s.At->a.val = s.At->val.data();
      s.unscale(sol);
      // The free factors make both ways inexact, yet they must agree to the last bit, so both have
      // to do the same arithmetic.
      for (int k = 0; k < 7; k++) EXPECT_TRUE(same(part[k], sol[k])) << seed << " " << k;
      // Expected row copy: still scaled in the first kept entries, fully unscaled after them.
      std::vector<double> want = s.At->val;
      for (int64_t p = 0; p < kept; p++) want[p] = scaledat[p];
      EXPECT_TRUE(same(atval, want)) << seed << " " << kept;
    }
}

// Moves the last column of A to the end of its storage, one free slot
// after the others: the same data in a layout with a gap.
void withgap(Scaled &s) {
  lyraxtest::SpCols &A = *s.A;
  const int32_t j = A.a.nvec - 1;
  const int64_t b = A.beg[j], e = A.end[j];
  // The column is copied out first, because the push_back below may reallocate and a vector must
  // not insert a range of its own elements.
  const std::vector<int32_t> sub(A.sub.begin() + b, A.sub.begin() + e);
  const std::vector<double> val(A.val.begin() + b, A.val.begin() + e);
  A.sub.push_back(0);
  A.val.push_back(0.0);
  // Taken after the free slot is added and before the entries follow. With 13 stored entries and a
  // last column at 10 to 13, the column moves to 14 to 17 and its old places stay behind unused.
  A.beg[j] = (int64_t)A.sub.size();
  A.sub.insert(A.sub.end(), sub.begin(), sub.end());
  A.val.insert(A.val.end(), val.begin(), val.end());
  A.end[j] = (int64_t)A.sub.size();
  // Growing the vectors may have moved them, so the raw view needs new pointers and sizes.
  A.a.sub = A.sub.data();
  A.a.val = A.val.data();
  A.a.nzalloc = A.a.maxsze = A.a.ffree = (int64_t)A.sub.size();
}

TEST(UsimplexScale, HotStartsTakeBackTheFactorsOfTheSameData) {
  // The factors kept from a hot start come back only for the data they
  // were computed from, and are then those computing them again gives.
  struct Case {
    const char *what;
    void (*change)(Scaled &);
    bool hit;
  };
  // A hit must depend on what the factors are computed from: entries, row indices, costs and
  // settings. Moving a column within the storage changes none of these, so the gap alone still
  // hits, while a changed entry beyond the gap must be noticed.
  const Case cases[] = {
      {"same data", [](Scaled &) {}, true},
      {"column bounds (not read)", [](Scaled &s) { s.d.bux[2] += 5.0, s.d.blx[3] -= 1.0; }, true},
      {"an entry of A", [](Scaled &s) { s.A->val[3] *= 3.0; }, false},
      {"an entry of the row copy", [](Scaled &s) { s.At->val[1] *= 3.0; }, false},
      {"a row index of A", [](Scaled &s) { s.A->sub[0] = (s.A->sub[0] + 1) % s.d.m; }, false},
      {"A with a gap in its storage", withgap, true},
      {"A with a gap, an entry after it", [](Scaled &s) { withgap(s), s.A->val.back() *= 3.0; }, false},
      {"a column cost", [](Scaled &s) { s.d.c[4] *= 1e5; }, false},
      {"the method", [](Scaled &s) { s.par.scalingmethod = 1; }, false},
      {"a cold start", [](Scaled &s) { s.par.hotstart = 0; }, false},
  };
  for (const Case &k : cases) {
    Scaled s(badlyscaled(4, 12, 20));
    s.par.hotstart = 1;
    s.compute();
    usimplex_scalememo *memo = nullptr;
    // The factors are stored before the change is made, so the recall below compares the stored
    // data with the altered data.
    usimplex_memoscaling(s.sys, &memo, &s.par, s.d.m, s.d.n, s.d.c.data(), s.A->get(), s.At->get(), s.scaled, s.sigma,
                         s.R.data(), s.C.data());
    ASSERT_NE(memo, nullptr);
    k.change(s);
    // Fresh outputs with marks of their own, so that a hit must really write them and a miss must
    // leave R alone.
    std::vector<double> R(s.d.m, 7.0), C(s.d.n, 7.0);
    int32_t scaled = -1;
    double sigma = 0.0;
    const int32_t hit = usimplex_recallscaling(memo, &s.par, s.d.m, s.d.n, s.d.c.data(), s.A->get(), s.At->get(),
                                               &scaled, &sigma, R.data(), C.data());
    EXPECT_EQ(hit, k.hit ? 1 : 0) << k.what;
    if (hit) {
      // Computing again on the changed data shows that the recalled factors are not merely old but
      // still right.
      s.compute();
      EXPECT_TRUE(same(R, s.R) && same(C, s.C)) << k.what;
      EXPECT_EQ(scaled, s.scaled) << k.what;
      EXPECT_EQ(sigma, s.sigma) << k.what;
    } else {
      EXPECT_EQ(R[0], 7.0) << k.what;
    }
    usimplex_freescalememo(s.sys, &memo);
    EXPECT_EQ(memo, nullptr);
  }
}

TEST(UsimplexScale, HotStartsTakeBackTheFactorsOfEarlierData) {
  // Factors kept for one data set stay beside those kept for others: after
  // data with one cost changed and data with one entry changed, each of the
  // three comes back with the factors computing it again gives.
  Scaled s(badlyscaled(4, 12, 20));
  s.par.hotstart = 1;
  usimplex_scalememo *memo = nullptr;
  // The original values are saved so that put sets both numbers outright; no variant builds on the
  // one before.
  const double cost = s.d.c[4], entry = s.A->val[3];
  struct Variant {
    double cost, entry;
  };
  const Variant variants[] = {{cost, entry}, {cost * 1e5, entry}, {cost, entry * 3.0}};
  auto put = [&](const Variant &v) { s.d.c[4] = v.cost, s.A->val[3] = v.entry; };
  for (const Variant &v : variants) {
    put(v);
    s.compute();
    usimplex_memoscaling(s.sys, &memo, &s.par, s.d.m, s.d.n, s.d.c.data(), s.A->get(), s.At->get(), s.scaled,
                         s.sigma, s.R.data(), s.C.data());
    ASSERT_NE(memo, nullptr);
  }
  // Recalling starts with the variant stored first, so the memo fails here if a later one has
  // replaced it.
  for (const Variant &v : variants) {
    put(v);
    std::vector<double> R(s.d.m, 7.0), C(s.d.n, 7.0);
    int32_t scaled = -1;
    double sigma = 0.0;
    EXPECT_EQ(usimplex_recallscaling(memo, &s.par, s.d.m, s.d.n, s.d.c.data(), s.A->get(), s.At->get(), &scaled,
                                     &sigma, R.data(), C.data()),
              1);
    // This overwrites s.R and s.C, left over from another variant, before they are compared with
    // the recalled factors.
    s.compute();
    EXPECT_TRUE(same(R, s.R) && same(C, s.C)) << v.cost << " " << v.entry;
    EXPECT_EQ(scaled, s.scaled);
    EXPECT_EQ(sigma, s.sigma);
  }
  usimplex_freescalememo(s.sys, &memo);
  EXPECT_EQ(memo, nullptr);
}

// The scaled problem solved by the dual simplex and unscaled: the optimum
// of the problem as given, feasible for its own bounds.
TEST(UsimplexScale, ScaledSolvesReachTheGivenOptimum) {
  for (int32_t method : {0, 1})
    for (uint32_t seed : {5u, 6u}) {
      const lyraxtest::PlantedKeysLp p = lyraxtest::planted_everykey(seed, 15, 25);
      LpData d = p.lp;
      double optimum = 0.0;
      // The planted point x is taken as optimal, so its cost is the expected value. The constant
      // term is left out here and also in f below.
      for (int32_t j = 0; j < d.n; j++) optimum += d.c[j] * p.x[j];
      // Stretch rows and columns so that the factors have work to do.
      std::mt19937 g(seed);
      std::uniform_real_distribution<double> ex(-2.0, 2.0);
      std::vector<double> rs(d.m), cs(d.n);
      for (auto &v : rs) v = std::pow(10.0, ex(g));
      for (auto &v : cs) v = std::pow(10.0, ex(g));
      // Substituting x_j = cs[j] x'_j multiplies entries and costs by cs[j] and divides the bounds
      // by it, so the optimum keeps its value: with cs 10, cost 2 and x 3, 20 times 0.3 is still
      // 6. Bounds the key does not use are left as they are.
      for (int32_t j = 0; j < d.n; j++) {
        for (auto &[i, v] : d.cols[j]) v *= rs[i] * cs[j];
        d.c[j] *= cs[j];
        if (usimplex_haslower(d.bkx[j])) d.blx[j] /= cs[j];
        if (usimplex_hasupper(d.bkx[j])) d.bux[j] /= cs[j];
      }
      // Row bounds take the same factor as the entries of their row, so the feasible set does not
      // change.
      for (int32_t i = 0; i < d.m; i++) {
        if (usimplex_haslower(d.bkc[i])) d.blc[i] *= rs[i];
        if (usimplex_hasupper(d.bkc[i])) d.buc[i] *= rs[i];
      }
      Scaled s(d);
      s.par.scalingmethod = method;
      s.compute();
      ASSERT_EQ(s.scaled, 1);
      s.scale(nullptr);
      lyraxtest::DualRun r;
      // The solver works on a copy of the scaled problem, while s keeps the factors needed to
      // bring the solution back.
      r.start(s.current());
      r.optimize();
      ASSERT_EQ(r.solsta, 1) << seed;
      // The order is the one unscale expects; dc and dx fill the places of slc and slx.
      std::vector<double> sol[7] = {r.f.xc, r.f.xx, r.f.y, r.f.dc, r.f.suc, r.f.dx, r.f.sux};
      std::vector<double> tmp[7];
      for (int k = 0; k < 7; k++) tmp[k] = sol[k];
      s.unscale(tmp);
      // The tolerance follows the largest single term and not just the sum, since large terms that
      // cancel leave a rounding error of their own size.
      double f = 0.0, scale = 1.0;
      for (int32_t j = 0; j < d.n; j++) f += d.c[j] * tmp[1][j], scale = std::fmax(scale, std::fabs(d.c[j] * tmp[1][j]));
      EXPECT_NEAR(f, optimum, 1e-9 * std::fmax(scale, std::fabs(optimum))) << seed << " method " << method;
      // d was copied into s and never scaled itself, so activity and bounds are checked on the
      // problem as given. The activity is recomputed from the entries and must match the unscaled
      // xc closely; the bounds get the looser 1e-6.
      for (int32_t i = 0; i < d.m; i++) {
        double act = 0.0, big = 1.0;
        for (int32_t j = 0; j < d.n; j++)
          for (auto [row, v] : d.cols[j])
            if (row == i) act += v * tmp[1][j], big = std::fmax(big, std::fabs(v * tmp[1][j]));
        EXPECT_NEAR(act, tmp[0][i], 1e-9 * big) << "row " << i;
        if (usimplex_haslower(d.bkc[i])) EXPECT_GE(tmp[0][i], d.blc[i] - 1e-6 * big);
        if (usimplex_hasupper(d.bkc[i])) EXPECT_LE(tmp[0][i], d.buc[i] + 1e-6 * big);
      }
    }
}

}  // namespace
