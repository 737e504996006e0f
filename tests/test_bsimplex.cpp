// The basis manager: the list from status keys, verification and
// refactorization, the column copy, remapping, saved values, growth and the
// norm estimates against LAPACK.
#include <gtest/gtest.h>

#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "cpub/sysenv.h"
#include "lu/ludat.h"
#include "lyrax.h"
#include "simplex/bsimplex.h"
#include "simplex/simplex.h"
#include "support/lutest.h"
#include "support/ordertest.h"
#include "support/testsupport.h"

namespace {

using Cols = std::vector<std::vector<std::pair<int32_t, double>>>;
// Checks the object that keeps a simplex basis: which items are basic, a copy of their columns,
// saved values and the LU factors. Items number the constraints first and the columns after them,
// so with m constraints column j is item m + j. Most tests set status keys, let the manager derive
// its list from them and factorize, then look at its fields directly. An allocator that fails on
// request drives the out-of-memory paths, and LAPACK supplies exact norms for the estimates.
constexpr int32_t BAS = LRX_SK_BAS, LOW = LRX_SK_LOW, SB = LRX_SK_SUPBAS;

// Bundles the environment, the matrix, the manager and its work arrays. fa is declared before sys
// because the environment is created with its address, and the destructor releases the manager
// while the environment still exists.
struct Mgr {
  lyraxtest::FailAlloc fa;
  sysenv *sys;
  lyraxtest::SpCols A;
  bsimplex *bs = nullptr;
  simparam par;
  std::vector<int32_t> iwork;
  std::vector<double> dwork;
  Mgr(int32_t m, const Cols &cols, int32_t maxdim)
      : sys(sysenv_create(1, 0, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                          lyraxtest::failalloc_realloc, lyraxtest::failalloc_free)),
        A(sys, m, cols), iwork(maxdim + cols.size() + 8, 0), dwork(3 * maxdim + 8, 0.0) {
    simplex_initsettings(&par);
    bs = bsimplex_create(sys, &par, maxdim);
    EXPECT_NE(bs, nullptr);
  }
  ~Mgr() {
    bsimplex_destroy(&bs);
    sysenv_delete(&sys);
  }
  // Supplies the matrix and the full work arrays, and takes the number of columns from the length
  // of vs. Both key vectors may be changed by the call.
  int32_t factor(int32_t verify, int32_t demote, int32_t newdim, int32_t m, std::vector<int32_t> &cs,
                 std::vector<int32_t> &vs, int32_t *bn = nullptr) {
    int32_t *list;
    ludat *lu;
    const int32_t st = bsimplex_factor(0, 0, bs, verify, demote, newdim, m, (int32_t)vs.size(), A.get(), cs.data(),
                                       vs.data(), bn, &list, &lu, (int64_t)iwork.size(), iwork.data(),
                                       (int64_t)dwork.size(), dwork.data());
    // The integer work array starts as zeros and must come back as zeros, whatever the status,
    // because the next call reuses it.
    EXPECT_TRUE(std::all_of(iwork.begin(), iwork.end(), [](int32_t v) { return v == 0; }));
    return st;
  }
};

// Three independent columns on three rows (determinant 7), two entries each, so column j owns
// entries 2j and 2j + 1 of the value array.
Cols threecols() { return {{{0, 1.0}, {1, 2.0}}, {{1, 1.0}, {2, 1.0}}, {{0, 3.0}, {2, 1.0}}}; }

TEST(Bsimplex, NoConstraints) {
  Mgr g(0, {{}}, 0);
  std::vector<int32_t> cs, vs = {LOW};
  int32_t bn = 5, st = 0;
  EXPECT_EQ(bsimplex_setbasis(g.sys, &st, g.bs, 0, 1, 0, &bn, g.A.get(), cs.data(), vs.data(), 1, g.iwork.data(), 0,
                              nullptr),
            0);
  // Without constraints the call succeeds before touching the count, which keeps its preset 5.
  EXPECT_EQ(bn, 5);
  double nrm = -1, inv = -1;
  EXPECT_EQ(bsimplex_normest(g.sys, 0, g.A.get(), nullptr, &nrm, nullptr, 0, nullptr), 0);
  // An empty basis has norm 0, while the estimate for its inverse is 1.
  EXPECT_EQ(nrm, 0.0);
  EXPECT_EQ(bsimplex_invnormest(g.bs->lu, &inv, nullptr, 0, nullptr), 0);
  EXPECT_EQ(inv, 1.0);
}

TEST(Bsimplex, DemotionOfUnlistedBasics) {
  for (int32_t demote : {1, 0}) {
    Mgr g(3, threecols(), 3);
    std::vector<int32_t> cs = {BAS, LOW, LOW}, vs = {BAS, BAS, LOW};
    int32_t bn = 0;
    ASSERT_EQ(g.factor(2, demote, 3, 3, cs, vs, &bn), 0);
    EXPECT_EQ(bn, 3);
    // Constraint 0 is item 0, and columns 0 and 1 are items 3 and 4.
    EXPECT_EQ((std::vector<int32_t>(g.bs->basis, g.bs->basis + 3)), (std::vector<int32_t>{0, 3, 4}));
    EXPECT_TRUE(ludat_isfactored(g.bs->lu));
    vs[2] = BAS;  // a fourth basic key: the list still matches its own items
    // With demotion the surplus column becomes superbasic and the call succeeds; without it the
    // keys stay as they are and the status is 20.
    const int32_t st = g.factor(1, demote, 3, 3, cs, vs, &bn);
    if (demote) {
      EXPECT_EQ(st, 0);
      EXPECT_EQ(vs[2], SB);
      EXPECT_TRUE(ludat_isfactored(g.bs->lu));
    } else {
      EXPECT_EQ(st, 20);
      EXPECT_EQ(vs[2], BAS);
    }
  }
}

TEST(Bsimplex, MoreBasicKeysThanCapacity) {
  // maxdim 3, numcon 2, four basic keys: the first three are listed.
  Mgr g(2, {{{0, 1.0}}, {{1, 1.0}}}, 3);
  std::vector<int32_t> cs = {BAS, BAS}, vs = {BAS, BAS};
  int32_t bn = 0, st = 0;
  EXPECT_NE(bsimplex_setbasis(g.sys, &st, g.bs, 2, 2, 1, &bn, g.A.get(), cs.data(), vs.data(),
                              (int64_t)g.iwork.size(), g.iwork.data(), 0, nullptr),
            0);
  // Demotion resolves the surplus without an error. The count stops at the capacity of 3, though
  // only the first two items form the basis. Column 0 is the third listed item and keeps its key;
  // column 1 is not listed and is demoted.
  EXPECT_EQ(st, 0);
  EXPECT_EQ(bn, 3);
  EXPECT_EQ(g.bs->nbasis, 2);
  EXPECT_EQ((std::vector<int32_t>(g.bs->basis, g.bs->basis + 3)), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(vs, (std::vector<int32_t>{BAS, SB}));
  vs = {BAS, BAS};
  // Emptying the basis makes the second call build the list again from the restored keys, now
  // without demotion.
  g.bs->nbasis = 0;
  EXPECT_NE(bsimplex_setbasis(g.sys, &st, g.bs, 2, 2, 0, &bn, g.A.get(), cs.data(), vs.data(),
                              (int64_t)g.iwork.size(), g.iwork.data(), 0, nullptr),
            0);
  EXPECT_EQ(st, 20);
}

TEST(Bsimplex, VerificationSeesAChangedColumn) {
  for (int32_t verify : {1, 2}) {
    Mgr g(3, threecols(), 3);
    std::vector<int32_t> cs = {LOW, LOW, LOW}, vs = {BAS, BAS, BAS};
    ASSERT_EQ(g.factor(2, 0, 3, 3, cs, vs), 0);
    ASSERT_TRUE(ludat_isfactored(g.bs->lu));
    EXPECT_EQ(g.factor(verify, 0, 3, 3, cs, vs), 0);  // unchanged: still valid
    EXPECT_TRUE(ludat_isfactored(g.bs->lu));
    // The basis list is unchanged, so only a comparison with the manager's copy of the columns can
    // notice the new value.
    g.A.val[3] = 5.0;  // column 1, row 2
    EXPECT_EQ(g.factor(verify, 0, 3, 3, cs, vs), 0);
    // Level 1 drops the stale factors and still returns 0, so the status alone does not say that a
    // factorization exists. Level 2 factorizes again and refreshes the copy.
    if (verify == 1) {
      EXPECT_FALSE(ludat_isfactored(g.bs->lu));
    } else {
      EXPECT_TRUE(ludat_isfactored(g.bs->lu));
      EXPECT_EQ(g.bs->colval[3], 5.0);
    }
  }
}

TEST(Bsimplex, CopyGrowsAndRemapClears) {
  Cols cols = {{{0, 1}, {1, 1}, {2, 1}, {3, 1}}, {{0, 1}, {1, 1}, {2, 1}}, {{1, 1}, {2, 1}, {3, 1}}};
  Mgr g(4, cols, 4);
  // Items 4, 5 and 6 are the three columns on four constraints, and item 3 is a slack.
  g.bs->basis[0] = 4;
  g.bs->basis[1] = 5;
  g.bs->basis[2] = 6;
  g.bs->basis[3] = 3;
  // Both arrays start with room for 5 entries, too few for the 10 in the basis, so the update has
  // to enlarge them. They come from the environment's allocator because the manager takes them
  // over.
  g.bs->colidx = static_cast<int32_t *>(sysenv_alloc(g.sys, __FILE__, __LINE__, 5, 4));
  g.bs->colval = static_cast<double *>(sysenv_alloc(g.sys, __FILE__, __LINE__, 5, 8));
  g.bs->colcap = 5;
  EXPECT_EQ(bsimplex_update(0, g.bs, 4, g.A.get(), 1), 0);
  EXPECT_EQ(g.bs->colcap, 13);
  // The columns hold 4, 3 and 3 entries. The slack stores none, so its start and end are both 10.
  EXPECT_EQ((std::vector<int32_t>(g.bs->colbeg, g.bs->colbeg + 5)), (std::vector<int32_t>{0, 4, 7, 10, 10}));
  EXPECT_EQ(g.bs->nbasis, 4);
  // Without maps the old list cannot be translated, so the basis is emptied and must be derived
  // again.
  EXPECT_EQ(bsimplex_remapbasis(g.bs, 3, 3, 3, nullptr, nullptr), 0);
  EXPECT_EQ(g.bs->nbasis, 0);
  // Renumbering: slack 3 to 0, columns 0 and 2 dropped, column 1 to 0.
  g.bs->nbasis = 4;
  const int32_t rowmap[4] = {1, 2, 3, 0}, colmap[3] = {-1, 0, -1};
  // Column 1 becomes column 0, item 4 + 0. Dropped columns become 5, one past the last item of 4
  // constraints and 1 column, so the list keeps its length and the gaps can be recognized.
  bsimplex_remapbasis(g.bs, 4, 3, 1, rowmap, colmap);
  EXPECT_EQ((std::vector<int32_t>(g.bs->basis, g.bs->basis + 4)), (std::vector<int32_t>{5, 4, 5, 0}));
}

TEST(Bsimplex, CopyAllocationFailureForgetsTheCapacity) {
  Cols cols = {{{0, 1}, {1, 1}}, {{0, 1}, {1, 1}}};
  Mgr g(2, cols, 2);
  g.bs->basis[0] = 2;
  g.bs->basis[1] = 3;
  // Failures are counted from the allocations already made, so the index array succeeds and the
  // next one fails.
  g.fa.fail_at = g.fa.count + 2;  // the value array of the copy
  EXPECT_EQ(bsimplex_update(0, g.bs, 2, g.A.get(), 1), 1);
  // A capacity of 0 and a null index array leave no half-grown pair behind, so the retry below
  // allocates both again.
  EXPECT_EQ(g.bs->colcap, 0);
  EXPECT_EQ(g.bs->colidx, nullptr);
  g.fa.fail_at = 0;
  EXPECT_EQ(bsimplex_update(0, g.bs, 2, g.A.get(), 1), 0);
  EXPECT_EQ(g.bs->colbeg[2], 4);
}

TEST(Bsimplex, SavedValuesAndGrowth) {
  Cols cols = {{{0, 1.0}}, {{1, 1.0}}, {{2, 1.0}}, {{3, 1.0}}, {{4, 1.0}}};
  Mgr g(5, cols, 3);
  // With three constraints in use only the first three keys of cs count. The last two are basic
  // already, ready for the larger problem below.
  std::vector<int32_t> cs = {BAS, LOW, BAS, BAS, BAS}, vs = {LOW, BAS, LOW, LOW, LOW};
  ASSERT_EQ(g.factor(2, 0, 3, 3, cs, vs), 0);  // the first three constraints: items 0, 2 and 3 + 1
  std::vector<double> xc = {0.5, 0, 2.5, 0, 0}, xx = {0, 7.5, 0, 0, 0};
  // The values are gathered in list order: xc[0] = 0.5, xc[2] = 2.5, then xx[1] = 7.5.
  bsimplex_savexb(g.bs, 4, 3, xc.data(), xx.data());
  EXPECT_EQ(g.bs->xbsaved, 1);
  // Growing to 5 keeps the three values and fills the rest with 1.
  ASSERT_EQ(bsimplex_resizexb(g.bs, 5), 0);
  ASSERT_EQ(g.bs->xbsaved, 1);
  EXPECT_EQ((std::vector<double>(g.bs->xb, g.bs->xb + 5)), (std::vector<double>{0.5, 2.5, 7.5, 1.0, 1.0}));
  // The manager grows with the problem: a new list from the keys, four of
  // them for five positions, so the factorization is rank deficient.
  std::vector<int32_t> cs5 = cs, vs5 = {LOW, LOW, LOW, LOW, LOW};
  int32_t bn = 0;
  ASSERT_EQ(g.factor(2, 0, 6, 5, cs5, vs5, &bn), 26);
  EXPECT_FALSE(ludat_isfactored(g.bs->lu));
  // The capacity has grown although the factorization failed, so a nonzero status does not mean
  // that nothing changed.
  EXPECT_EQ(g.bs->maxdim, 6);
  EXPECT_EQ(bn, 4);
  EXPECT_EQ(g.bs->nbasis, 4);
  // A failed resize discards the values; saving and restoring are harmless then.
  g.fa.fail_at = g.fa.count + 1;
  EXPECT_EQ(bsimplex_resizexb(g.bs, 9), 1);
  g.fa.fail_at = 0;
  EXPECT_EQ(g.bs->xbsaved, 0);
  EXPECT_EQ(g.bs->xb, nullptr);
  bsimplex_savexb(g.bs, 1, 5, xc.data(), xx.data());
  // The return value 0 says that nothing was restored, so the caller's vectors still hold their
  // own values.
  EXPECT_EQ(bsimplex_restorexb(g.sys, g.bs, 5, 5, xc.data(), xx.data()), 0);
}

// Sink callback that appends each piece of output to the string passed as the handle.
void capture(void *h, const char *t) { *static_cast<std::string *>(h) += t; }

TEST(Bsimplex, DebugCheckAndPrint) {
  Mgr g(3, threecols(), 3);
  std::string out;
  sysenv_addsink(g.sys, 0, &out, capture);
  std::vector<int32_t> cs = {LOW, BAS, LOW}, vs = {BAS, LOW, BAS};
  // The fourth argument controls the output: 0 gives the verdict silently, 1 also prints the
  // residual rank and the rank.
  EXPECT_EQ(bsimplex_checknonsingular(__FILE__, __LINE__, g.sys, 0, 3, 3, g.A.get(), cs.data(), vs.data(), g.bs->lu),
            1);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(bsimplex_checknonsingular(__FILE__, __LINE__, g.sys, 1, 3, 3, g.A.get(), cs.data(), vs.data(), g.bs->lu),
            1);
  EXPECT_NE(out.find("Is basis non singular."), std::string::npos);
  EXPECT_NE(out.find("r: 0  rank: 3\n"), std::string::npos) << out;
  // The print needs a list, and factorizing derives one from the keys: items 1, 3 and 5, which
  // print as constraint 1 and columns 0 and 2.
  ASSERT_EQ(g.factor(2, 0, 3, 3, cs, vs), 0);
  out.clear();
  bsimplex_printbasis(g.bs);
  EXPECT_EQ(out, "basis[0]: xc[1]\nbasis[1]: xx[0]\nbasis[2]: xx[2]\n");
}

// The estimates may not exceed the exact 1-norms beyond rounding, and must come within a factor of
// ten of them.
TEST(Bsimplex, NormEstimatesAgainstLapack) {
  std::mt19937 rng(21);
  for (int32_t t = 0; t < 10; t++) {
    const int32_t m = 20 + 7 * t;
    lyraxtest::SpBasis b = lyraxtest::lu_randombasis(rng, m, lyraxtest::BasisKind::Random, 0.3, t % 2 == 1);
    // The basis as items: slack columns -e_i become slack items.
    Cols cols;
    std::vector<int32_t> head(m);
    for (int32_t j = 0; j < m; j++) {
      // A single entry of -1 is the column of a slack, so it maps to the constraint of its row.
      // The others are collected in cols and numbered from m.
      if (b.cols[j].size() == 1 && b.cols[j][0].second == -1.0) {
        head[j] = b.cols[j][0].first;
      } else {
        head[j] = m + (int32_t)cols.size();
        cols.push_back(b.cols[j]);
      }
    }
    Mgr g(m, cols, m);
    std::vector<int32_t> cs(m, LOW), vs(cols.size(), LOW);
    // Only the keys are passed on. The manager makes its own list, constraints first, so its order
    // can differ from head.
    for (int32_t k : head) (k < m ? cs[k] : vs[k - m]) = BAS;
    ASSERT_EQ(g.factor(2, 0, m, m, cs, vs), 0) << t;
    std::vector<double> dense((size_t)m * m, 0.0);
    // The dense copy is stored by columns, as LAPACK is told: entry (i, j) sits at j * m + i.
    for (int32_t j = 0; j < m; j++)
      for (auto &e : b.cols[j]) dense[(size_t)j * m + e.first] += e.second;
    // Positions follow the manager's list, a column permutation of b: the
    // 1-norms do not change.
    const double n1 = LAPACKE_dlange(LAPACK_COL_MAJOR, '1', m, m, dense.data(), m);
    std::vector<lapack_int> ipiv(m);
    ASSERT_EQ(LAPACKE_dgetrf(LAPACK_COL_MAJOR, m, m, dense.data(), m, ipiv.data()), 0);
    ASSERT_EQ(LAPACKE_dgetri(LAPACK_COL_MAJOR, m, dense.data(), m, ipiv.data()), 0);
    const double ninv = LAPACKE_dlange(LAPACK_COL_MAJOR, '1', m, m, dense.data(), m);
    double nrm = 0, inv = 0;
    ASSERT_EQ(bsimplex_basiscond(g.sys, g.bs->lu, m, g.bs->basis, g.A.get(), &nrm, &inv, (int64_t)g.dwork.size(),
                                 g.dwork.data()),
              0);
    EXPECT_LE(nrm, n1 * (1 + 1e-12)) << t;
    EXPECT_GE(nrm, n1 / 10) << t;
    // The margin is wider than for the basis itself, because both inverse norms carry the rounding
    // of a factorization.
    EXPECT_LE(inv, ninv * (1 + 1e-9)) << t;
    EXPECT_GE(inv, ninv / 10) << t;
  }
}

}  // namespace
