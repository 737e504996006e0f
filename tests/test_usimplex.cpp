// Simplex settings and state records, the basis factorization and the
// artificial repair of a rank-deficient basis head.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "cpub/sysenv.h"
#include "lu/ludat.h"
#include "lu/lufac.h"
#include "lyrax.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"
#include "support/lutest.h"
#include "support/ordertest.h"

namespace {

using Cols = std::vector<std::vector<std::pair<int32_t, double>>>;

// Checks that fresh state and settings records hold their defaults, then gives
// usimplex_checklufactor basis heads that are regular, duplicated or rank-deficient. Repair holds
// a small problem together with its factorization: a test calls sethead, adjusts bounds or values
// where needed, calls check with a response code, and looks at the resulting head, status keys and
// values. Heads name items by number, where k below m is the logical of row k and m + j is column
// j. To verify a factor, the basis is rebuilt from the head and compared with it.
TEST(Simplex, FreshStateAndSettings) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  simstat st;
  // Junk bytes, so that the defaults checked below prove a write.
  memset(static_cast<void *>(&st), 0x5a, sizeof st);
  st.kindstart[1] = 7.0;
  EXPECT_EQ(simplex_initstate(sys, &st), 0.0);
  EXPECT_EQ(st.status, 0);
  EXPECT_EQ(st.dualizechoice, 3);
  EXPECT_EQ(st.seed, 23456);
  EXPECT_EQ(st.keepresult, 1);
  EXPECT_EQ(st.dualizecheck, 1);
  // Set before the call and still there after it: simplex_initstate does not touch this field.
  EXPECT_EQ(st.kindstart[1], 7.0);
  for (int32_t k = 0; k < SIMPLEX_NUMKINDS; k++) {
    for (int32_t c = 0; c < SIMPLEX_NUMCOUNTERS; c++) EXPECT_EQ(st.counters[k][c], 0);
    for (int32_t t = 0; t < SIMPLEX_NUMTIMERS; t++) EXPECT_EQ(st.timers[k][t], 0.0);
  }
  EXPECT_EQ(st.presolvestat.numelim, 0);
  simplex_setseed(&st, 99);
  EXPECT_EQ(st.seed, 99);
  simparam par;
  simplex_initsettings(&par);
  EXPECT_EQ(par.lutolrelpiv, 0.001);
  EXPECT_EQ(par.maxiter[3], 10000000);
  EXPECT_EQ(par.primalrestrict, 50);
  EXPECT_EQ(par.timing, 0);
  // Timing off: timerstop leaves the timers alone.
  EXPECT_EQ(usimplex_timerstop(sys, &par, &st, 1, 8, 0.0), 0.0);
  EXPECT_EQ(st.timers[1][8], 0.0);
  // Reset of kind 2 only.
  for (int32_t k = 0; k < SIMPLEX_NUMKINDS; k++) {
    for (int32_t c = 0; c < SIMPLEX_NUMCOUNTERS; c++) st.counters[k][c] = 5;
    st.timers[k][3] = 1.5;
  }
  // The last two arguments land in counters 5 and 6 of the chosen kind. Its counter 0 and timer 3
  // go to zero, and the other kinds keep theirs.
  usimplex_resetstats(sys, &st, 2, 11, 12);
  for (int32_t k = 0; k < SIMPLEX_NUMKINDS; k++) {
    if (k == 2) {
      EXPECT_EQ(st.counters[k][0], 0);
      EXPECT_EQ(st.counters[k][5], 11);
      EXPECT_EQ(st.counters[k][6], 12);
      EXPECT_EQ(st.timers[k][3], 0.0);
    } else {
      EXPECT_EQ(st.counters[k][0], 5) << k;
      EXPECT_EQ(st.timers[k][3], 1.5) << k;
    }
  }
  int64_t in = 0, dn = 0;
  // Ten rows need 112 integers and 30 doubles, which agrees with the 11 * m + 2 and 3 * m that
  // Repair provides, so 111 is one too few. The needs are reported through the outputs, which may
  // be null.
  EXPECT_EQ(usimplex_luspaceshort(sys, 10, 111, 30, &in, &dn), 1);
  EXPECT_EQ(in, 112);
  EXPECT_EQ(dn, 30);
  EXPECT_EQ(usimplex_luspaceshort(sys, 10, 112, 30, nullptr, nullptr), 0);
  sysenv_delete(&sys);
}

// A problem with m rows: bounds and keys of every item, a head and values.
struct Repair {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  int32_t m, n;
  lyraxtest::SpCols A;
  ludat *lu = nullptr;
  simparam par;
  simstat st;
  std::vector<int32_t> bkc, bkx, skc, skx, head, iwork, leaving;
  std::vector<double> blc, buc, blx, bux, xc, xx, xb, y, cslack, c, fixact, dwork;
  // Every item starts free and nonbasic with the lower status key and bounds -1 and 1, so a test
  // changes just what it needs. The initializers use sys and n, so both must be declared ahead of
  // the members built from them. iwork starts zeroed and has 2 * m entries on top of the 11 * m +
  // 2.
  Repair(int32_t rows, const Cols &cols)
      : m(rows), n((int32_t)cols.size()), A(sys, rows, cols), bkc(rows, LRX_BK_FR), bkx(n, LRX_BK_FR),
        skc(rows, LRX_SK_LOW), skx(n, LRX_SK_LOW), iwork(2 * rows + 11 * rows + 2, 0), leaving(rows, -1),
        blc(rows, -1.0), buc(rows, 1.0), blx(n, -1.0), bux(n, 1.0), xc(rows, 0.0), xx(n, 0.0), xb(rows, 0.0),
        y(rows, 0.0), cslack(rows, 0.0), c(n, 0.0), fixact(rows, 0.0), dwork(3 * rows, 0.0) {
    EXPECT_EQ(ludat_create(sys, m, m, &lu), 0);
    simplex_initsettings(&par);
    simplex_initstate(sys, &st);
  }
  ~Repair() {
    ludat_destroy(&lu);
    sysenv_delete(&sys);
  }
  // Marks the items of h basic but does not reset earlier marks, so call it once per Repair.
  void sethead(const std::vector<int32_t> &h) {
    head = h;
    for (int32_t k : h) {
      if (k < m)
        skc[k] = LRX_SK_BAS;
      else
        skx[k - m] = LRX_SK_BAS;
    }
  }
  // Passes fixact as null unless withfix is set. lresp plays the response code of a factorization:
  // 0 leaves status and factor alone, 13 and 14 lead to the repair, and 19 sets status 6.
  void check(int32_t lresp, int32_t *singular, int32_t *nart, bool bydual = false, bool withfix = false,
             int32_t *fixchanged = nullptr) {
    usimplex_checklufactor(sys, &par, 1, &st, m, n, A.get(), nullptr, bkc.data(), cslack.data(), blc.data(),
                           buc.data(), bkx.data(), c.data(), blx.data(), bux.data(), skc.data(), skx.data(), xc.data(),
                           xx.data(), y.data(), head.data(), xb.data(), 0, bydual ? 1 : 0, lu, lresp, singular, 1, nart,
                           leaving.data(), fixchanged, withfix ? fixact.data() : nullptr, (int64_t)iwork.size(),
                           iwork.data(), (int64_t)dwork.size(), dwork.data());
  }
  // Builds the matrix straight from the head, in head order, so it exposes a factor that does not
  // match the repaired head. A logical is minus the unit vector of its row.
  lyraxtest::SpBasis basis() const {
    lyraxtest::SpBasis b;
    b.m = m;
    for (int32_t k : head) {
      if (k < m) {
        b.cols.push_back({{k, -1.0}});
      } else {
        std::vector<std::pair<int32_t, double>> col;
        for (int64_t e = A.beg[k - m]; e < A.end[k - m]; e++) col.push_back({A.sub[e], A.val[e]});
        b.cols.push_back(col);
      }
    }
    return b;
  }
};

// As a matrix these have determinant 7, so a head of all three columns is regular.
Cols threecols() { return {{{0, 1.0}, {1, 2.0}}, {{1, 1.0}, {2, 1.0}}, {{0, 3.0}, {2, 1.0}}}; }

TEST(Usimplex, CheckLuFactorCodes) {
  Repair r(3, threecols());
  r.sethead({3, 4, 5});
  int32_t singular = 7, nart = 7;
  r.check(0, &singular, &nart);
  EXPECT_EQ(singular, 0);
  EXPECT_EQ(nart, 0);
  EXPECT_EQ(r.st.status, 0);
  EXPECT_EQ(r.lu->factormode, 0);
  r.check(19, &singular, &nart);
  EXPECT_EQ(r.st.status, 6);
  EXPECT_EQ(r.lu->factormode, 0);
  r.st.status = 0;
  std::string out;
  r.check(14, &singular, &nart);
  EXPECT_EQ(r.st.status, 0);
  // The flag follows the response code, although this matrix is regular. No item is replaced, so
  // the head stays as it was, and a factor is still produced.
  EXPECT_EQ(singular, 1);
  EXPECT_EQ(nart, 0);
  EXPECT_EQ((std::vector<int32_t>{3, 4, 5}), r.head);
  ASSERT_EQ(r.lu->factormode, 3);
  auto id = lyraxtest::lu_identity(r.lu, r.basis());
  EXPECT_LE(id.resid, 1e-14 * std::max(1.0, id.scale));
}

// A duplicate basic column: column 0 twice; the repair puts a logical in.
TEST(Usimplex, DuplicateColumnGetsOneArtificial) {
  Repair r(3, threecols());
  // With three rows, item 3 is column 0, so two positions hold the same column and the rank is 2.
  r.sethead({3, 3, 5});
  r.bkx[0] = LRX_BK_FX;
  r.blx[0] = r.bux[0] = 0.5;
  r.xb = {0.25, 0.25, 0.0};
  int32_t singular = 0, nart = 0, fixchanged = 0;
  r.check(14, &singular, &nart, false, true, &fixchanged);
  EXPECT_EQ(r.st.status, 0);
  EXPECT_EQ(nart, 1);
  std::set<int32_t> items(r.head.begin(), r.head.end());
  EXPECT_EQ(items.size(), 3u);
  const int32_t art = *std::find_if(r.head.begin(), r.head.end(), [](int32_t k) { return k < 3; });
  EXPECT_EQ(r.skc[art], LRX_SK_BAS);
  EXPECT_EQ(r.leaving[0], 3);
  EXPECT_EQ(r.skx[0], LRX_SK_FIX);  // a fixed leaving variable
  EXPECT_EQ(fixchanged, 1);         // 0.5 times column 0 added to fixact
  // The leaving column counts at its fixed value 0.5, not at the 0.25 from xb: 0.5 times (1, 2,
  // 0).
  EXPECT_EQ(r.fixact, (std::vector<double>{0.5, 1.0, 0.0}));
  ASSERT_EQ(r.lu->factormode, 3);
  auto id = lyraxtest::lu_identity(r.lu, r.basis());
  EXPECT_LE(id.resid, 1e-14 * std::max(1.0, id.scale));
}

// Statuses and values of a leaving variable by bound key and reduced cost.
TEST(Usimplex, LeavingVariableStatusAndValue) {
  struct Case {
    int32_t bk;
    double bl, bu, xbp, d;  // d: reduced cost (cslack + y of the logical)
    bool bydual;
    int32_t wantsk;
    double wantx;
  } cases[] = {
      {LRX_BK_FR, -1, 1, 0.3, 0, false, LRX_SK_SUPBAS, 0.3},  // free: superbasic at its value
      {LRX_BK_FR, -1, 1, 0.3, 5, true, LRX_SK_SUPBAS, 0.3},
      {LRX_BK_FX, 2, 2, 0.3, 0, false, LRX_SK_FIX, 2.0},      // fixed: key 5
      {LRX_BK_RA, 0, 1, 0.3, 1e-7, true, LRX_SK_LOW, 0.0},    // nearer bound
      {LRX_BK_RA, 0, 1, 0.7, -1e-7, true, LRX_SK_UPR, 1.0},
      {LRX_BK_RA, 0, 1, 0.5, 0, true, LRX_SK_LOW, 0.0},       // halfway: lower
      {LRX_BK_RA, 0, 1, 0.9, 1.0, true, LRX_SK_LOW, 0.0},     // d > 1e-6: lower
      {LRX_BK_RA, 0, 1, 0.1, -1.0, true, LRX_SK_UPR, 1.0},    // d < -1e-6: upper
      {LRX_BK_LO, 0, 1, -0.5, 0, false, LRX_SK_LOW, 0.0},     // value rule: below the lower bound
      {LRX_BK_LO, 0, 1, 0.5, 0, false, LRX_SK_SUPBAS, 0.5},
      {LRX_BK_UP, 0, 1, 1.5, 0, false, LRX_SK_UPR, 1.0},
      {LRX_BK_LO, 0, 1, 0.5, -1.0, true, LRX_SK_SUPBAS, 0.5}, // LO with d < -1e-6: by value
      {LRX_BK_UP, 0, 1, 0.5, 1.0, true, LRX_SK_SUPBAS, 0.5},
  };
  for (auto &cs : cases) {
    // Rows 0, 1; the head repeats the logical of row 0, so one of the two
    // leaves and the logical of row 1 enters.
    Repair r(2, {{{0, 1.0}}});
    r.sethead({0, 0});
    r.bkc[0] = cs.bk;
    r.blc[0] = cs.bl;
    r.buc[0] = cs.bu;
    // Both copies get the same value, so the outcome does not depend on which one leaves. y is
    // zero, so cslack alone is the reduced cost.
    r.xb = {cs.xbp, cs.xbp};
    r.cslack[0] = cs.d;
    int32_t singular, nart;
    r.check(13, &singular, &nart, cs.bydual);
    EXPECT_EQ(nart, 1);
    // The key of row 0 follows the copy that left, even though the other copy stays in the head.
    EXPECT_EQ(r.skc[0], cs.wantsk) << cs.bk << " " << cs.xbp << " " << cs.d;
    EXPECT_EQ(r.xc[0], cs.wantx) << cs.bk << " " << cs.xbp << " " << cs.d;
    EXPECT_EQ(r.skc[1], LRX_SK_BAS);
  }
}

TEST(Usimplex, RandomRankDeficientHeadsAreRepaired) {
  std::mt19937 rng(4);
  for (int32_t t = 0; t < 20; t++) {
    const int32_t m = 20 + 5 * t, n = 2 * m;
    Cols a = lyraxtest::lu_randomcols(rng, m, n, 4, false);
    // Some columns repeat; one is a combination of two others.
    a[1] = a[0];
    for (auto &e : a[2]) a[3].push_back(e);
    std::vector<int32_t> h;
    std::uniform_int_distribution<int32_t> item(0, m + n - 1);
    // Columns 0 and 1 are equal, so having both in the head makes it rank-deficient in each round.
    // The set keeps the random rest free of repeats.
    h.push_back(m + 0);
    h.push_back(m + 1);
    std::set<int32_t> used = {m, m + 1};
    while ((int32_t)h.size() < m) {
      int32_t k = item(rng);
      if (used.insert(k).second) h.push_back(k);
    }
    if (t % 2) h[m - 1] = h[0];  // and a duplicate item
    Repair r(m, a);
    r.sethead(h);
    int32_t singular, nart;
    r.check(14, &singular, &nart);
    ASSERT_EQ(r.st.status, 0);
    EXPECT_GT(nart, 0);
    std::set<int32_t> items(r.head.begin(), r.head.end());
    EXPECT_EQ((int32_t)items.size(), m) << t;
    ASSERT_EQ(r.lu->factormode, 3);
    auto id = lyraxtest::lu_identity(r.lu, r.basis());
    EXPECT_LE(id.resid, 1e-13 * std::max(1.0, id.scale)) << t;
    // The first m integers of the workspace start at zero and must come back as zero.
    EXPECT_TRUE(std::all_of(r.iwork.begin(), r.iwork.begin() + m, [](int32_t x) { return x == 0; }));
  }
}

}  // namespace
