// The basis-solve functions: LRX_initbasissolve, LRX_solvewithbasis and
// LRX_basiscond against LAPACK on the basis the status keys name, their
// errors and hostile arguments, and a failing-allocator sweep.
#include <gtest/gtest.h>

#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "lyrax.h"
#include "support/lutest.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

using Cols = std::vector<std::vector<std::pair<int32_t, double>>>;
using lyraxtest::TestTask;

// Puts A (m rows) into the task and a basic solution with the given basic items.
void load(LRXtask_t task, int32_t m, const Cols &cols, const std::vector<int32_t> &basic) {
  // Basis items share one numbering: k below m is the slack of constraint k, and k from m upward
  // is variable k - m. With m = 2, item 3 is variable 1. An ASSERT that fails in here returns from
  // this helper only, so the calling test carries on.
  const int32_t n = (int32_t)cols.size();
  ASSERT_EQ(LRX_appendcons(task, m), 0);
  ASSERT_EQ(LRX_appendvars(task, n), 0);
  for (int32_t j = 0; j < n; j++) {
    std::vector<int32_t> sub;
    std::vector<double> val;
    for (auto &e : cols[j]) {
      sub.push_back(e.first);
      val.push_back(e.second);
    }
    ASSERT_EQ(LRX_putacol(task, j, (int32_t)sub.size(), sub.data(), val.data()), 0);
  }
  std::vector<int32_t> skc(m, LRX_SK_LOW), skx(n, LRX_SK_LOW);
  // The order of basic doesn't matter, because only status keys are stored. The count isn't
  // checked against m either, which lets tests load too many or too few basic items.
  for (int32_t k : basic) (k < m ? skc[k] : skx[k - m]) = LRX_SK_BAS;
  // The extra element gives data() something to point at when m is 0.
  std::vector<double> zc(m + 1, 0.0), zx(n + 1, 0.0);
  std::vector<int32_t> skn(1, 0);
  ASSERT_EQ(LRX_putsolution(task, LRX_SOL_BAS, skc.data(), skx.data(), skn.data(), zc.data(), zx.data(), zc.data(),
                            zc.data(), zc.data(), zx.data(), zx.data(), zx.data()),
            0);
}

// Dense B of the basis list (slack columns with sign s) and its LAPACK factor.
struct DenseB {
  // Both matrices are column-major: column p, row i sits at p * m + i. The order of list fixes the
  // column order, so entry p of a solution belongs to item list[p].
  int32_t m;
  std::vector<double> a, f;
  std::vector<lapack_int> ipiv;
  DenseB(int32_t rows, const Cols &cols, const std::vector<int32_t> &list, double s)
      : m(rows), a((size_t)rows * rows, 0.0), ipiv(rows) {
    for (int32_t p = 0; p < m; p++) {
      const int32_t k = list[p];
      // A slack column has the single entry s in its own row. For m = 3, p = 2, k = 1 that is
      // a[7].
      if (k < m)
        a[(size_t)p * m + k] = s;
      else
        for (auto &e : cols[k - m]) a[(size_t)p * m + e.first] += e.second;
    }
    // dgetrf overwrites its input, so it works on a copy. It returns nonzero on an exactly zero
    // pivot, so a singular basis fails the test here.
    f = a;
    EXPECT_EQ(LAPACKE_dgetrf(LAPACK_COL_MAJOR, m, m, f.data(), m, ipiv.data()), 0);
  }
  // b is taken by value because dgetrs writes the solution over the right-hand side.
  std::vector<double> solve(std::vector<double> b, char t) const {
    LAPACKE_dgetrs(LAPACK_COL_MAJOR, t, m, 1, f.data(), m, ipiv.data(), b.data(), m);
    return b;
  }
};

// Solves op(B) x = b through the interface with b dense; x dense.
std::vector<double> solve(LRXtask_t task, int32_t transp, const std::vector<double> &b, int32_t *rc = nullptr) {
  const int32_t m = (int32_t)b.size();
  // sub has room for m indices, not just the nonzeros of b, since the solution may be denser than
  // the right-hand side. val stays indexed by position: b = {0, 5, 0} is passed as nz = 1, sub[0]
  // = 1, val[1] = 5.
  std::vector<int32_t> sub(m);
  std::vector<double> val = b;
  int32_t nz = 0;
  for (int32_t i = 0; i < m; i++)
    if (b[i] != 0.0) sub[nz++] = i;
  const int32_t r = LRX_solvewithbasis(task, transp, &nz, sub.data(), val.data());
  if (rc) *rc = r;
  std::vector<double> x(m, 0.0);
  std::vector<char> seen(m, 0);
  for (int32_t a = 0; a < nz; a++) {
    // An index listed twice in the result is an error.
    EXPECT_FALSE(seen[sub[a]]);
    seen[sub[a]] = 1;
    x[sub[a]] = val[sub[a]];
  }
  // Positions the result does not list must hold exact zeros in val, so no nonzero can go
  // unreported.
  for (int32_t i = 0; i < m; i++)
    if (!seen[i]) EXPECT_EQ(val[i], 0.0);
  return x;
}

double maxabs(const std::vector<double> &v) {
  double s = 0;
  for (double x : v) s = std::max(s, std::fabs(x));
  return s;
}

void checkagainstlapack(LRXtask_t task, int32_t m, const Cols &cols, std::mt19937 &rng, const std::string &what) {
  std::vector<int32_t> list(m, -1);
  // The returned list gives the column order of the factored basis, which DenseB needs to build
  // the same matrix.
  ASSERT_EQ(LRX_initbasissolve(task, list.data()), 0) << what;
  for (int32_t plus : {0, 1}) {
    // The sign is switched after the factorization and without a new init call, so the solves must
    // pick up the parameter on their own.
    ASSERT_EQ(LRX_putintparam(task, LRX_IPAR_BASIS_SOLVE_USE_PLUS_ONE, plus), 0);
    DenseB d(m, cols, list, plus ? 1.0 : -1.0);
    std::uniform_real_distribution<double> u(-1, 1);
    std::uniform_int_distribution<int32_t> pick(0, m - 1);
    for (int32_t t = 0; t < 4; t++) {
      std::vector<double> b(m, 0.0);
      // The first right-hand side is dense and the other three are unit vectors, which exercises
      // both full and very sparse input.
      if (t == 0)
        for (auto &v : b) v = u(rng);
      else
        b[pick(rng)] = 1.0;
      for (int32_t transp : {0, 1}) {
        std::vector<double> x = solve(task, transp, b), ref = d.solve(b, transp ? 'T' : 'N');
        double err = 0;
        for (int32_t i = 0; i < m; i++) err = std::max(err, std::fabs(x[i] - ref[i]));
        // The tolerance is relative for large solutions and absolute for small ones: a largest
        // entry of 500 allows 5e-8, one of 0.01 allows 1e-10.
        EXPECT_LE(err, 1e-10 * std::max(1.0, maxabs(ref))) << what << " transp " << transp << " plus " << plus;
      }
    }
  }
}

// A nonsingular basis of [A, -I]: greedy columns of a dense elimination,
// slacks for the rows left.
std::vector<int32_t> basicitems(int32_t m, const Cols &cols) {
  std::vector<std::vector<double>> kept;
  std::vector<int32_t> out, pivrow;
  std::vector<char> covered(m, 0);
  for (int32_t j = 0; j < (int32_t)cols.size() && (int32_t)out.size() < m; j++) {
    std::vector<double> v(m, 0.0);
    for (auto &e : cols[j]) v[e.first] += e.second;
    // Each kept column is already zero in the pivot rows of those before it, so going in order
    // never refills a row that was cleared earlier.
    for (size_t k = 0; k < kept.size(); k++) {
      const double f = v[pivrow[k]] / kept[k][pivrow[k]];
      for (int32_t i = 0; i < m; i++) v[i] -= f * kept[k][i];
    }
    int32_t r = -1;
    // Only uncovered rows can become pivots, and the 0.3 threshold turns away columns that are
    // nearly dependent on the kept ones.
    for (int32_t i = 0; i < m; i++)
      if (!covered[i] && std::fabs(v[i]) > 0.3 && (r < 0 || std::fabs(v[i]) > std::fabs(v[r]))) r = i;
    // A dependent column ends up here. After {1, 2} is kept with pivot row 1, {2, 4} has f = 2 and
    // reduces to zero.
    if (r < 0) continue;
    covered[r] = 1;
    kept.push_back(v);
    pivrow.push_back(r);
    out.push_back(m + j);
  }
  // Each accepted column covers one row, so adding a slack for each uncovered row brings the total
  // to exactly m.
  for (int32_t i = 0; i < m; i++)
    if (!covered[i]) out.push_back(i);
  return out;
}

TEST(Lyraxbas, ErrorsBeforeAndWithoutABasis) {
  TestTask t;
  load(t, 2, {{{0, 1.0}, {1, 1.0}}, {{0, 2.0}, {1, 2.0}}}, {2, 3});  // two parallel columns
  double b[2] = {1, 0};
  int32_t sub[2] = {0, 0}, nz = 1;
  // Without a prior init call there is no factor to use. The call must fail and leave nz and b as
  // they were.
  EXPECT_EQ(LRX_solvewithbasis(t, 0, &nz, sub, b), LRX_RES_ERR_BASIS);
  EXPECT_NE(t.lasttext().find("0 number of basis variables are specified. 2 are expected."), std::string::npos)
      << t.lasttext();
  EXPECT_EQ(nz, 1);
  EXPECT_EQ(b[0], 1.0);
  EXPECT_EQ(LRX_initbasissolve(t, nullptr), LRX_RES_ERR_BASIS_SINGULAR);
  // The starting value 5 shows that the failing call really writes -1 to both outputs.
  double nrm = 5, inv = 5;
  EXPECT_EQ(LRX_basiscond(t, &nrm, &inv), LRX_RES_ERR_BASIS_SINGULAR);
  EXPECT_EQ(nrm, -1.0);
  EXPECT_EQ(inv, -1.0);
  TestTask none(2, 2);
  EXPECT_EQ(LRX_initbasissolve(none, nullptr), LRX_RES_ERR_NO_BASIS_SOL);
  EXPECT_EQ(LRX_basiscond(none, &nrm, &inv), LRX_RES_ERR_NO_BASIS_SOL);
}

TEST(Lyraxbas, NoConstraintsAndEmptyRightHandSides) {
  TestTask t;
  load(t, 0, {{}}, {});
  double nrm = -5, inv = -5;
  EXPECT_EQ(LRX_basiscond(t, &nrm, &inv), 0);
  EXPECT_EQ(nrm, 0.0);
  EXPECT_EQ(inv, 1.0);
  TestTask u;
  load(u, 3, {{{0, 1.0}}}, {3, 1, 2});
  ASSERT_EQ(LRX_initbasissolve(u, nullptr), 0);
  // With nz = 0 the 9s in sub, out of range for three constraints, must not be read as indices.
  int32_t nz = 0, sub[3] = {9, 9, 9};
  double val[3] = {0, 0, 0};
  EXPECT_EQ(LRX_solvewithbasis(u, 0, &nz, sub, val), 0);
  EXPECT_EQ(nz, 0);
  EXPECT_EQ(LRX_solvewithbasis(u, 1, &nz, sub, val), 0);
  EXPECT_EQ(nz, 0);
  EXPECT_EQ(val[0] + val[1] + val[2], 0.0);
}

TEST(Lyraxbas, AllSlackBasisAndTheSignParameter) {
  TestTask t;
  load(t, 4, {{{0, 1.0}, {2, 3.0}}}, {3, 1, 0, 2});
  std::vector<int32_t> list(4);
  ASSERT_EQ(LRX_initbasissolve(t, list.data()), 0);
  for (int32_t k : list) {
    EXPECT_GE(k, 0);
    EXPECT_LT(k, 4 + 1);
  }
  const std::vector<double> b = {1, 2, 3, 4};
  for (int32_t plus : {1, 0}) {
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_BASIS_SOLVE_USE_PLUS_ONE, plus), 0);
    std::vector<double> x = solve(t, 0, b);
    // Column p has its only entry, plus or minus 1, in row list[p], so x[p] is that entry of b
    // with the sign applied. If list[0] is 2, x[0] is 3 or -3. No rounding occurs, hence the exact
    // comparison.
    for (int32_t p = 0; p < 4; p++) EXPECT_EQ(x[p], (plus ? 1 : -1) * b[list[p]]) << p;
  }
}

TEST(Lyraxbas, HostileArgumentsChangeNothing) {
  TestTask t;
  load(t, 3, {{{0, 1.0}, {1, 1.0}}}, {3, 1, 2});
  ASSERT_EQ(LRX_initbasissolve(t, nullptr), 0);
  // Both the count and the indices are tested. Four entries are too many for three constraints
  // even though each index is valid.
  struct Case {
    int32_t nz;
    std::vector<int32_t> sub;
    int32_t want;
  } cases[] = {
      {1, {3}, LRX_RES_ERR_INDEX_IS_TOO_LARGE},          {1, {-1}, LRX_RES_ERR_INDEX_IS_TOO_SMALL},
      {2, {0, INT32_MAX}, LRX_RES_ERR_INDEX_IS_TOO_LARGE}, {4, {0, 1, 2, 0}, LRX_RES_ERR_INDEX_IS_TOO_LARGE},
      {-1, {0}, LRX_RES_ERR_INDEX_IS_TOO_SMALL},          {INT32_MAX, {0}, LRX_RES_ERR_INDEX_IS_TOO_LARGE},
  };
  for (auto &c : cases) {
    std::vector<int32_t> sub = c.sub;
    // Padding to four keeps a claimed count of 4 inside the buffer.
    sub.resize(4, 0);
    std::vector<double> val = {1.0, 2.0, 3.0};
    int32_t nz = c.nz;
    EXPECT_EQ(LRX_solvewithbasis(t, 0, &nz, sub.data(), val.data()), c.want) << c.nz;
    EXPECT_EQ(nz, c.nz);
    EXPECT_EQ(val, (std::vector<double>{1.0, 2.0, 3.0}));
    // When the count itself is valid, the fault lies in an index, and the message has to name that
    // argument.
    if (c.nz >= 1 && c.nz <= 3) EXPECT_NE(t.lasttext().find("sub"), std::string::npos) << t.lasttext();
  }
  EXPECT_EQ(LRX_solvewithbasis(t, 0, nullptr, nullptr, nullptr), LRX_RES_ERR_NULL_POINTER);
  int32_t nz = 1;
  EXPECT_EQ(LRX_solvewithbasis(t, 0, &nz, nullptr, nullptr), LRX_RES_ERR_NULL_POINTER);
  // A repeated index is one entry of the right-hand side.
  std::vector<int32_t> sub = {1, 1, 0};
  // val[1] must count once, as 5 and not 10, although sub names row 1 twice.
  std::vector<double> val = {0.0, 5.0, 0.0};
  nz = 2;
  ASSERT_EQ(LRX_solvewithbasis(t, 0, &nz, sub.data(), val.data()), 0);
  std::vector<double> x(3, 0.0);
  for (int32_t a = 0; a < nz; a++) x[sub[a]] = val[sub[a]];
  std::vector<double> ref = solve(t, 0, {0.0, 5.0, 0.0});
  EXPECT_EQ(x, ref);
  // Rules out a match between two all-zero vectors.
  EXPECT_NE(maxabs(ref), 0.0);
  double nrm;
  EXPECT_EQ(LRX_basiscond(t, nullptr, &nrm), LRX_RES_ERR_NULL_POINTER);
}

TEST(Lyraxbas, BasicKeysMustMatchTheConstraintCount) {
  TestTask t;
  ASSERT_EQ(LRX_putmaxnumcon(t, 10), 0);
  load(t, 2, {{{0, 1.0}}, {{1, 1.0}}}, {0, 1, 2});  // three basic keys for two constraints
  std::vector<int32_t> skx(2);
  EXPECT_EQ(LRX_initbasissolve(t, nullptr), LRX_RES_ERR_BASIS);
  EXPECT_NE(t.lasttext().find("3 number of basis variables are specified. 2 are expected."), std::string::npos);
  ASSERT_EQ(LRX_getskx(t, LRX_SOL_BAS, skx.data()), 0);
  EXPECT_EQ(skx[0], LRX_SK_BAS);  // the caller's keys stay as they were
  TestTask u;
  // The opposite case: one basic key for two constraints.
  load(u, 2, {{{0, 1.0}}, {{1, 1.0}}}, {0});
  EXPECT_EQ(LRX_initbasissolve(u, nullptr), LRX_RES_ERR_BASIS);
}

TEST(Lyraxbas, ChangedConstraintCountNeedsANewFactor) {
  TestTask t;
  load(t, 2, {{{0, 1.0}, {1, 2.0}}}, {2, 1});
  ASSERT_EQ(LRX_initbasissolve(t, nullptr), 0);
  // The factor has two rows, but the task now has three constraints, so the old factor must be
  // refused. Either error code is accepted.
  ASSERT_EQ(LRX_appendcons(t, 1), 0);
  double val[3] = {1, 0, 0};
  int32_t sub[3] = {0}, nz = 1;
  const int32_t r = LRX_solvewithbasis(t, 0, &nz, sub, val);
  EXPECT_TRUE(r == LRX_RES_ERR_BASIS || r == LRX_RES_ERR_BASIS_FACTOR) << r;
}

TEST(Lyraxbas, RandomBasesAgainstLapack) {
  std::mt19937 rng(17);
  for (int32_t t = 0; t < 8; t++) {
    // m runs from 10 to 115 in steps of 15.
    const int32_t m = 10 + 15 * t, n = 2 * m;
    Cols cols = lyraxtest::lu_randomcols(rng, m, n, 4, true);
    std::vector<int32_t> basic = basicitems(m, cols);
    ASSERT_EQ((int32_t)basic.size(), m);
    TestTask task;
    load(task, m, cols, basic);
    checkagainstlapack(task, m, cols, rng, "random " + std::to_string(m));
    double nrm, inv;
    ASSERT_EQ(LRX_basiscond(task, &nrm, &inv), 0);
    EXPECT_GT(nrm, 0.0);
    // The norms of a matrix and its inverse multiply to at least 1; the factor 0.999 leaves room
    // for rounding.
    EXPECT_GE(inv, 1.0 / nrm * 0.999);
  }
}

TEST(Lyraxbas, NetlibBasesAgainstLapack) {
  auto files = lyraxtest::netlibfiles();
  if (files.empty()) GTEST_SKIP() << "Netlib data (../shared/data/netlib) is absent";
  std::mt19937 rng(3);
  int32_t done = 0;
  for (const char *want : {"afiro", "sc50a", "adlittle", "blend", "share2b"}) {
    for (auto &f : files) {
      // The leading slash makes the whole file name match, not just its ending.
      if (f.find(std::string("/") + want + ".mps") == std::string::npos) continue;
      int32_t m = 0;
      Cols cols;
      if (!lyraxtest::readacols(f, m, cols)) continue;
      TestTask task;
      load(task, m, cols, basicitems(m, cols));
      checkagainstlapack(task, m, cols, rng, want);
      done++;
    }
  }
  // Files that can't be read are skipped, so this makes sure at least one basis was compared.
  EXPECT_GT(done, 0);
}

TEST(Lyraxbas, FailingAllocatorSweep) {
  // The three columns have determinant 7, so the basis of items 3, 4, 5 is nonsingular and errors
  // in the sweep don't come from the data.
  const Cols cols = {{{0, 1.0}, {1, 2.0}}, {{1, 1.0}, {2, 1.0}}, {{0, 3.0}, {2, 1.0}}};
  lyraxtest::sweep([&](LRXtask_t task) { load(task, 3, cols, {3, 4, 5}); },
                   [](LRXtask_t task) {
                     // Each call runs only if the one before succeeded, and the first error code
                     // is what the sweep gets back.
                     int32_t r = LRX_initbasissolve(task, nullptr);
                     double val[3] = {1, 2, 3};
                     int32_t sub[3] = {0, 1, 2}, nz = 3;
                     if (!r) r = LRX_solvewithbasis(task, 1, &nz, sub, val);
                     double nrm = 0, inv = 0;
                     if (!r) r = LRX_basiscond(task, &nrm, &inv);
                     return r;
                   });
}

}  // namespace
