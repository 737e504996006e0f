// The basis crash: slack basis, triangular pivot search, matching and
// superbasic columns, factorized with the artificial repair, and the quality
// judgement of a fresh LU factor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cpub/sysenv.h"
#include "lu/ludat.h"
#include "lu/lufac.h"
#include "lyrax.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"
#include "support/lutest.h"
#include "support/ordertest.h"
#include "support/testsupport.h"

namespace {

using Cols = std::vector<std::vector<std::pair<int32_t, double>>>;

// A crash problem: the matrix both ways, bounds, keys, marks and work space.
struct Crash {
  // Borrowed, not owned: the destructor hands lu back through ludat_destroy, so a Crash must go
  // out of scope before the test deletes its environment.
  sysenv *sys;
  int32_t m, n;
  // The order of these members matters, because members are initialised in declaration order: rows
  // is built from the column lists, and A and At are then built from cols and rows.
  Cols cols, rows;
  lyraxtest::SpCols A, At;
  ludat *lu = nullptr;
  simparam par;
  simstat st{};
  std::vector<int32_t> bkc, bkx, skc, skx, head, rowmark, colmark, iwork;
  std::vector<double> blc, buc, blx, bux, xx, dwork;
  // Columns are swept in ascending j, so the entries of a row come out sorted by column index. For
  // example, columns {(0,1),(2,5)} and {(0,3)} give row 0 as {(0,1),(1,3)} and row 2 as {(0,5)}.
  static Cols transpose(int32_t m, const Cols &c) {
    Cols r(m);
    for (int32_t j = 0; j < (int32_t)c.size(); j++)
      for (auto [i, v] : c[j]) r[i].push_back({j, v});
    return r;
  }
  // The defaults describe ranged rows in [-1, 1] and columns in [0, 1], with no item basic, no
  // marked row and all columns marked 2 as candidates. Tests then change the fields they care
  // about before calling run. The work arrays are sized from m and n: m = 8 and n = 12 give 88 + 2
  // + 120 + 10 = 220 integers and 24 doubles.
  Crash(sysenv *s, int32_t rows_, const Cols &c)
      : sys(s), m(rows_), n((int32_t)c.size()), cols(c), rows(transpose(rows_, c)), A(s, rows_, cols),
        At(s, (int32_t)c.size(), rows), bkc(m, LRX_BK_RA), bkx(n, LRX_BK_RA), skc(m, LRX_SK_LOW),
        skx(n, LRX_SK_LOW), head(m, -1), rowmark(m, 0), colmark(n, 2),
        iwork(11 * (size_t)m + 2 + 6 * (size_t)(m + n) + 10, 0), blc(m, -1.0), buc(m, 1.0), blx(n, 0.0),
        bux(n, 1.0), xx(n, 0.0), dwork(3 * (size_t)m, 0.0) {
    simplex_initsettings(&par);
    simplex_initstate(sys, &st);
    // The default initialiser of lu_ok, although declared further down, has already run when the
    // body starts, so this result is kept. The LU object is square with dimension m because a
    // basis has m columns.
    lu_ok = ludat_create(sys, m, m, &lu) == 0;
  }
  ~Crash() { ludat_destroy(&lu); }
  bool lu_ok = false;
  std::vector<int32_t> rowweight, colweight;  // empty: no weights
  // The vectors are passed by pointer and changed in place, so head, skc and skx hold the result
  // afterwards. Callers check two outcomes, the return code and st.status.
  int32_t run(int32_t mode) {
    return simplex_crash(sys, &par, &st, m, n, A.get(), At.get(), bkc.data(), blc.data(), buc.data(), bkx.data(),
                         blx.data(), bux.data(), head.data(), nullptr, skc.data(), skx.data(), nullptr, xx.data(),
                         rowmark.data(), colmark.data(), rowweight.empty() ? nullptr : rowweight.data(),
                         colweight.empty() ? nullptr : colweight.data(), lu, (int64_t)iwork.size(), iwork.data(),
                         (int64_t)dwork.size(), dwork.data(), mode);
  }
  // Builds the matrix the head stands for. An item k below m is the logical of row k, a single -1
  // in that row; any other item is structural column k - m. With m = 12, item 5 is the logical of
  // row 5 and item 13 is column 1. The sign has to agree with the one used in the factorization,
  // or the residual test in checkbasis fails.
  lyraxtest::SpBasis basis() const {
    lyraxtest::SpBasis b;
    b.m = m;
    for (int32_t k : head) {
      if (k < m)
        b.cols.push_back({{k, -1.0}});
      else
        b.cols.push_back(cols[k - m]);
    }
    return b;
  }
  // The head holds m distinct items, the status keys mark exactly them, and
  // the LU object factors it with rank m.
  void checkbasis(const std::string &what) {
    // A set drops repeats, so its size equals m only when the head items are distinct.
    std::set<int32_t> items(head.begin(), head.end());
    EXPECT_EQ((int32_t)items.size(), m) << what;
    for (int32_t k : head) EXPECT_TRUE(k >= 0 && k < m + n) << what;
    // The equality tests both directions: a basic key without a head item fails just like a head
    // item whose key is not basic.
    for (int32_t i = 0; i < m; i++) EXPECT_EQ(skc[i] == LRX_SK_BAS, items.count(i) == 1) << what << " row " << i;
    for (int32_t j = 0; j < n; j++)
      EXPECT_EQ(skx[j] == LRX_SK_BAS, items.count(m + j) == 1) << what << " column " << j;
    ASSERT_EQ(lu->factormode, 3) << what;
    // Starting from -1 makes the check below fail if the call leaves the rank unset.
    int32_t rank = -1;
    lufac_getrank(lu, &rank);
    EXPECT_EQ(rank, m) << what;
    auto id = lyraxtest::lu_identity(lu, basis());
    // The tolerance is relative for large bases and absolute for small ones: a scale of 1000
    // allows 1e-9, while a scale of 0.01 still allows 1e-12.
    EXPECT_LE(id.resid, 1e-12 * std::max(1.0, id.scale)) << what;
  }
  int32_t structurals() const {
    return (int32_t)std::count_if(head.begin(), head.end(), [&](int32_t k) { return k >= m; });
  }
};

TEST(SimplexCrash, NoCandidateGivesTheSlackBasis) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  std::mt19937 rng(3);
  for (int32_t mode : {0, 2, 3, 6}) {
    Crash c(sys, 8, lyraxtest::lu_randomcols(rng, 8, 12, 3, true));
    ASSERT_TRUE(c.lu_ok);
    // Mode 0 has to give the slack basis even with all columns marked as candidates; the other
    // modes get there because no column is marked.
    std::fill(c.colmark.begin(), c.colmark.end(), mode == 0 ? 2 : 0);
    // One nonbasic key differs from the default, so the test notices if the crash resets the keys
    // of columns that stay out of the basis.
    c.skx[3] = LRX_SK_UPR;
    // Read before the run, since both tolerances must have the same values once the crash returns.
    const double tol1 = ludat_gettol(c.lu, 1), tol2 = ludat_gettol(c.lu, 2);
    ASSERT_EQ(c.run(mode), 0);
    EXPECT_EQ(c.st.status, 0);
    for (int32_t i = 0; i < c.m; i++) EXPECT_EQ(c.head[i], i) << mode;
    EXPECT_EQ(c.skx[3], LRX_SK_UPR);
    EXPECT_EQ(ludat_gettol(c.lu, 1), tol1);
    EXPECT_EQ(ludat_gettol(c.lu, 2), tol2);
    c.checkbasis("slack mode " + std::to_string(mode));
  }
  sysenv_delete(&sys);
}

TEST(SimplexCrash, OtherModesFactorTheHeadAsGiven) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  std::mt19937 rng(9);
  for (int32_t mode : {1, 4, 5}) {
    Cols a = lyraxtest::lu_randomcols(rng, 12, 20, 3, true);
    // Columns 0 and 1 are made equal, and the head below leaves out the logicals of rows 0 and 1.
    // The twelve given items therefore have rank 11, and exactly one has to be exchanged to reach
    // rank 12.
    a[0] = {{0, 1.0}, {1, 2.0}, {5, 1.0}};
    a[1] = a[0];
    Crash c(sys, 12, a);
    std::vector<int32_t> given = {12 + 0, 12 + 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    c.head = given;
    // The keys must agree with the given head before the run. The conditional yields a reference
    // into one of two vectors: item 2 sets skc[2], item 13 sets skx[1].
    for (int32_t k : given) (k < 12 ? c.skc[k] : c.skx[k - 12]) = LRX_SK_BAS;
    ASSERT_EQ(c.run(mode), 0);
    EXPECT_EQ(c.st.status, 0);
    // Only the duplicate column is replaced, by the logical of its row left without pivot.
    int32_t changed = 0;
    for (int32_t p = 0; p < 12; p++) changed += c.head[p] != given[p];
    EXPECT_EQ(changed, 1) << mode;
    c.checkbasis("mode " + std::to_string(mode));
  }
  sysenv_delete(&sys);
}

TEST(SimplexCrash, DiagonalCandidatesAllEnterWithoutArtificials) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  const int32_t m = 30;
  Cols cols(m + 5);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> near1(0.9, 1.1);
  // Each of these columns has one entry in a row of its own, so no two compete for a pivot and all
  // 30 can enter together.
  for (int32_t i = 0; i < m; i++) cols[i] = {{i, near1(rng)}};
  for (int32_t j = m; j < m + 5; j++) cols[j] = {{j - m, 1.0}, {j - m + 1, 1.0}};  // not candidates
  {
  Crash c(sys, m, cols);
  // The constructor marked all columns, so the five extra ones, which overlap the diagonal in rows
  // 0 to 5, are taken out of the candidate set here.
  for (int32_t j = m; j < m + 5; j++) c.colmark[j] = 0;
  c.par.logswitch = 1;
  ASSERT_EQ(c.run(2), 0);
  EXPECT_EQ(c.st.status, 0);
  EXPECT_EQ(c.structurals(), m);
  std::set<int32_t> items(c.head.begin(), c.head.end());
  // The count above could also be met with one of the extra columns in the basis; this shows that
  // it is the diagonal ones that entered.
  for (int32_t j = 0; j < m; j++) EXPECT_EQ(items.count(m + j), 1u) << j;
  c.checkbasis("diagonal");
  }
  sysenv_delete(&sys);
}

TEST(SimplexCrash, ImproveLuJudgesTinyPivotsPoor) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  // Diagonal bases: a tiny or zero pivot is poor, a well-scaled one is not.
  for (double d : {1.0, 1e-11, 0.0, 1e-9}) {
    // A new LU object for each d, because a poor verdict changes the pivot rule and a tolerance,
    // which must not carry over to the next value.
    ludat *lu = nullptr;
    ASSERT_EQ(ludat_create(sys, 3, 3, &lu), 0);
    lyraxtest::SpBasis b;
    b.m = 3;
    b.cols = {{{0, 1.0}}, {{1, 2.0}}, {{2, d}}};
    // The zero case is factorized with a sound 1.0 in its place; the zero is written into the
    // finished factor afterwards.
    if (d == 0.0) b.cols[2] = {{2, 1.0}};
    ludat_settol(lu, 1, 1e-14, nullptr);
    ASSERT_EQ(lyraxtest::lu_factorcycle(lu, b), 0);
    ASSERT_TRUE(ludat_isfactored(lu));
    if (d == 0.0) lu->udiag[2] = 0.0;  // a zero pivot the factorization would not make
    // The values lie on both sides of this limit: 0 and 1e-11 count as poor, 1e-9 and 1 do not.
    const bool poor = d < 1e-10;
    EXPECT_EQ(simplex_improvelu(sys, lu), poor ? 1 : 0) << d;
    // The verdict has a side effect as well as a return value: after a poor one the pivot rule
    // reads 2 and tolerance 2 reads 0.001, otherwise the rule reads 1.
    EXPECT_EQ(ludat_getpivotrule(lu), poor ? 2 : 1) << d;
    if (poor) EXPECT_EQ(ludat_gettol(lu, 2), 0.001);
    ludat_destroy(&lu);
  }
  sysenv_delete(&sys);
}

// The matching on its own. A case: rows to cover (first nrows of the row
// list), candidates, and the lists and size its passes must give.
struct MatchCase {
  const char *what;
  int32_t m;
  Cols cols;
  // rowlist is a permutation of all m rows, not just those to cover, because runmatch inverts it
  // into a position array.
  std::vector<int32_t> rowlist, candlist;
  int32_t nrows, k;
  // Position p of both lists forms a pair for p below k; candidates left unmatched follow after.
  // In the "deficient" case k = 2 pairs row 0 with column 1 and row 1 with column 2, and column 0
  // is left at the end.
  std::vector<int32_t> rowsout, candsout;
};

// Runs the matching in exactly its work count, with a guard word behind.
int32_t runmatch(sysenv *sys, int32_t m, const Cols &cols, int32_t nrows, std::vector<int32_t> &rowlist,
                 std::vector<int32_t> &candlist) {
  lyraxtest::SpCols A(sys, m, cols);
  std::vector<int32_t> rowpos(m);
  // rowpos is the inverse of rowlist: the list {3, 1, 0, 2} gives rowpos = {2, 1, 3, 0}. The
  // matching has to keep the two in step when it moves rows, which is checked after the call.
  for (int32_t p = 0; p < m; p++) rowpos[rowlist[p]] = p;
  // For the "partial" case this is 3 + 4 + 1 + 4 * 2 = 16 words. The call is told this count, not
  // the size of the vector, which is one word larger for the guard.
  const int64_t need = (int64_t)candlist.size() + m + 1 + 4 * (int64_t)nrows;
  std::vector<int32_t> iwork(need + 1, 0);
  iwork[need] = 12345;
  const int32_t k = usimplex_matchcandidates(sys, A.get(), m, (int32_t)cols.size(), nrows, rowlist.data(),
                                             rowpos.data(), (int32_t)candlist.size(), candlist.data(), nullptr,
                                             nullptr, need, iwork.data());
  EXPECT_EQ(iwork[need], 12345) << "wrote beyond its work count";
  for (int32_t p = 0; p < m; p++) EXPECT_EQ(rowpos[rowlist[p]], p);
  return k;
}

TEST(SimplexCrash, MatchingPassesGiveTheirPairsInOrder) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  const MatchCase cases[] = {
      // Greedy by count: the singleton column first, then the last of the
      // two-entry columns; the singleton pass and a cheap pass keep them.
      {"greedy", 3, {{{0, 1}, {1, 1}}, {{0, 1}}, {{1, 1}, {2, 1}}}, {0, 1, 2}, {0, 1, 2}, 3, 3, {0, 1, 2}, {1, 0, 2}},
      // The cheap pass leaves column 0 without a free row: an augmenting path
      // through columns 2 and 1 shifts every candidate one step.
      {"path", 3, {{{0, 1}, {1, 1}}, {{1, 1}, {2, 1}}, {{0, 1}, {1, 1}}}, {0, 1, 2}, {0, 1, 2}, 3, 3, {0, 1, 2},
       {0, 2, 1}},
      // Two columns on one row: the second is given up.
      {"deficient", 3, {{{0, 1}}, {{0, 1}}, {{1, 1}, {2, 1}}}, {0, 1, 2}, {0, 1, 2}, 3, 2, {0, 1, 2}, {1, 2, 0}},
      // Only rows 3 and 1 are to cover; the others keep their positions, and
      // a column without an entry in them stays behind.
      {"partial", 4, {{{0, 1}, {1, 1}, {3, 1}}, {{3, 1}}, {{0, 1}, {2, 1}}}, {3, 1, 0, 2}, {0, 1, 2}, 2, 2,
       {3, 1, 0, 2}, {1, 0, 2}},
  };
  for (const MatchCase &c : cases) {
    // The matching reorders both lists in place, so it works on copies of the constant case data.
    std::vector<int32_t> rowlist = c.rowlist, candlist = c.candlist;
    EXPECT_EQ(runmatch(sys, c.m, c.cols, c.nrows, rowlist, candlist), c.k) << c.what;
    EXPECT_EQ(rowlist, c.rowsout) << c.what;
    EXPECT_EQ(candlist, c.candsout) << c.what;
  }
  sysenv_delete(&sys);
}

// On random sets the pairs are entries of distinct rows to cover and distinct
// candidates, as many as a maximum matching found independently.
TEST(SimplexCrash, MatchingIsMaximumOnRandomSets) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  std::mt19937 rng(5);
  for (int32_t t = 0; t < 40; t++) {
    // The sizes run over m = 3..11, n = 2..14 and nrows = 1..m, so there are cases with more rows
    // than columns and the reverse. For t = 1 they are m = 4, n = 9 and nrows = 2.
    const int32_t m = 3 + t % 9, n = 2 + (t * 7) % 13, nrows = 1 + (t * 5) % m;
    Cols cols(n);
    std::uniform_int_distribution<int32_t> row(0, m - 1), len(0, 3);
    for (auto &col : cols) {
      // The set merges repeated draws, so a column has at most three distinct rows, and it may be
      // empty.
      std::set<int32_t> rs;
      for (int32_t e = len(rng); e > 0; e--) rs.insert(row(rng));
      for (int32_t r : rs) col.push_back({r, 1.0});
    }
    std::vector<int32_t> rowlist(m), candlist(n);
    for (int32_t i = 0; i < m; i++) rowlist[i] = i;
    std::shuffle(rowlist.begin(), rowlist.end(), rng);
    for (int32_t j = 0; j < n; j++) candlist[j] = j;
    std::shuffle(candlist.begin(), candlist.end(), rng);
    const std::vector<int32_t> rows0 = rowlist, cands0 = candlist;
    // Taken before the matching runs, as that reorders rowlist.
    std::vector<bool> cover(m, false);
    for (int32_t p = 0; p < nrows; p++) cover[rowlist[p]] = true;
    // Maximum matching by simple augmenting paths.
    std::vector<int32_t> owner(m, -1);
    int32_t best = 0;
    for (int32_t j = 0; j < n; j++) {
      // Fresh marks for each starting column. Within one search a row is tried at most once, which
      // ends the recursion even when the alternating paths contain a cycle.
      std::vector<bool> seen(m, false);
      std::function<bool(int32_t)> aug = [&](int32_t col) {
        for (auto [r, v] : cols[col])
          if (cover[r] && !seen[r]) {
            seen[r] = true;
            // A free row is taken at once; an owned one only after its owner has found another
            // row, and only then is the owner overwritten. The comma makes the assignment happen
            // before true is returned.
            if (owner[r] < 0 || aug(owner[r])) return owner[r] = col, true;
          }
        return false;
      };
      // Adds 1 for a column that found a path. A column that fails need not be tried again, since
      // later augmentations cannot open a path for it.
      best += aug(j);
    }
    const int32_t k = runmatch(sys, m, cols, nrows, rowlist, candlist);
    // Only the sizes are compared, because a maximum matching need not be unique; the pairs
    // themselves are checked one by one below.
    EXPECT_EQ(k, best) << t;
    std::set<int32_t> rset, cset;
    for (int32_t p = 0; p < k; p++) {
      EXPECT_TRUE(cover[rowlist[p]]) << t;
      bool has = false;
      for (auto [r, v] : cols[candlist[p]]) has |= r == rowlist[p];
      EXPECT_TRUE(has) << t << " pair " << p;
      rset.insert(rowlist[p]), cset.insert(candlist[p]);
    }
    EXPECT_EQ((int32_t)rset.size(), k);
    EXPECT_EQ((int32_t)cset.size(), k);
    for (int32_t p = nrows; p < m; p++) EXPECT_EQ(rowlist[p], rows0[p]) << t;
    EXPECT_TRUE(std::is_permutation(rowlist.begin(), rowlist.end(), rows0.begin()));
    EXPECT_TRUE(std::is_permutation(candlist.begin(), candlist.end(), cands0.begin()));
  }
  sysenv_delete(&sys);
}

// Random sparse candidate sets with some marked rows and some columns given
// basic, and Netlib matrices with every column a candidate.
void randomsets(int32_t mode) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  // The mode is part of the seed, so the modes run on different random problems, each repeatable.
  std::mt19937 rng(11 + mode);
  for (int32_t t = 0; t < 12; t++) {
    const int32_t m = 10 + 7 * t, n = m / 2 + 3 * t;
    Cols a = lyraxtest::lu_randomcols(rng, m, n, 4, true);
    if (n > 3) a[1] = a[0];  // a duplicate candidate
    Crash c(sys, m, a);
    std::uniform_int_distribution<int32_t> pick(0, 9);
    for (int32_t i = 0; i < m; i++) c.rowmark[i] = pick(rng) == 0 ? 2 : 0;
    for (int32_t j = 0; j < n; j++) {
      c.colmark[j] = pick(rng) < 8 ? 2 : 0;
      // About one column in ten starts basic and three in ten superbasic. A superbasic one gets
      // the value 0.25, 0.5 or 0.75, strictly inside its bounds 0 and 1.
      const int32_t r = pick(rng);
      c.skx[j] = r == 0 ? LRX_SK_BAS : (r < 4 ? LRX_SK_SUPBAS : LRX_SK_LOW);
      c.xx[j] = c.skx[j] == LRX_SK_SUPBAS ? 0.25 * r : 0.0;
    }
    if (t % 2) {  // weights of the pivot search, sums within 0 .. max(m, n)
      std::uniform_int_distribution<int32_t> w(0, std::max(m, n) / 2);
      // Filling these vectors is what makes run pass weights; for even t they stay empty and null
      // is passed.
      c.rowweight.resize(m);
      c.colweight.resize(n);
      for (auto &x : c.rowweight) x = w(rng);
      for (auto &x : c.colweight) x = w(rng);
    }
    ASSERT_EQ(c.run(mode), 0);
    ASSERT_EQ(c.st.status, 0);
    c.checkbasis("random mode " + std::to_string(mode) + " t " + std::to_string(t));
    // A row marked 2 must end with its logical in the basis, whatever candidates have entries in
    // it.
    for (int32_t i = 0; i < m; i++)
      if (c.rowmark[i] == 2) EXPECT_EQ(c.skc[i], LRX_SK_BAS);
  }
  int32_t done = 0;
  for (const char *name : {"afiro", "sc50a", "adlittle", "blend", "share2b", "israel"}) {
    LRXenv_t env = nullptr;
    LRXtask_t t = nullptr;
    ASSERT_EQ(LRX_makeenv(&env, nullptr), 0);
    ASSERT_EQ(LRX_maketask(env, 0, 0, &t), 0);
    const std::string file = lyraxtest::shared_data("netlib") + "/" + name + ".mps.gz";
    // A file that cannot be read is skipped, but the count below demands that at least one was
    // used.
    if (LRX_readdata(t, file.c_str()) == 0) {
      int32_t m = 0, n = 0;
      LRX_getnumcon(t, &m);
      LRX_getnumvar(t, &n);
      Cols a(n);
      std::vector<int32_t> sub(m + 1);
      std::vector<double> val(m + 1);
      for (int32_t j = 0; j < n; j++) {
        int32_t nz = 0;
        LRX_getacol(t, j, &nz, sub.data(), val.data());
        for (int32_t e = 0; e < nz; e++) a[j].push_back({sub[e], val[e]});
      }
      // Only the matrix comes from the file; bounds, keys and marks are the constructor's
      // defaults.
      Crash c(sys, m, a);
      ASSERT_EQ(c.run(mode), 0) << name;
      ASSERT_EQ(c.st.status, 0) << name;
      c.checkbasis(std::string(name) + " mode " + std::to_string(mode));
      // In mode 2 a basis without structurals is accepted here.
      if (mode != 2) EXPECT_GT(c.structurals(), 0) << name;
      done++;
    }
    LRX_deletetask(&t);
    LRX_deleteenv(&env);
  }
  EXPECT_GT(done, 0) << "no Netlib data";
  sysenv_delete(&sys);
}

TEST(SimplexCrash, PivotSearchSets) { randomsets(2); }
TEST(SimplexCrash, MatchingSets) { randomsets(3); }
TEST(SimplexCrash, CombinedSets) { randomsets(6); }

TEST(SimplexCrash, FailingAllocatorSweep) {
  std::mt19937 rng(21);
  const Cols a = lyraxtest::lu_randomcols(rng, 25, 30, 4, true);
  for (int32_t mode : {0, 2, 3, 6}) {
    int32_t failures = 0;
    // Fails the k-th allocation of the run for k = 1, 2, ... and leaves the loop at the first k
    // for which no allocation failed.
    for (int64_t k = 1; k < 400; k++) {
      lyraxtest::FailAlloc fa;
      sysenv *sys = sysenv_create(1, 10, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                  lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
      ASSERT_NE(sys, nullptr);
      int32_t rc = 0, status = 0;
      {
        Crash c(sys, 25, a);
        ASSERT_TRUE(c.lu_ok);
        for (int32_t j = 0; j < 30; j++) c.skx[j] = j % 3 ? LRX_SK_LOW : LRX_SK_SUPBAS;
        // Armed after the set-up and counted from there, so the failure falls into the crash: with
        // 40 allocations made so far, k = 1 aims at the 41st.
        fa.fail_at = fa.count + k;
        rc = c.run(mode);
        status = c.st.status;
        // Disarmed before the basis check and the clean-up, so the injected failure is confined to
        // the run.
        fa.fail_at = 0;
        if (rc == 0 && status == 0) c.checkbasis("sweep");
      }
      sysenv_delete(&sys);
      // Checked after both the Crash and the environment are gone, so it also covers memory held
      // when the run broke off.
      EXPECT_EQ(fa.live, 0) << mode << " allocation " << k;
      if (!fa.failed) break;
      failures++;
      // A failed allocation may surface in the return code or in the status, but it must show in
      // one of them.
      EXPECT_TRUE(rc == 1 || status == 1) << mode << " allocation " << k << " rc " << rc << " status " << status;
    }
    // Without this a mode that allocates nothing would pass with no failure ever tested.
    EXPECT_GT(failures, 0) << mode;
  }
}

}  // namespace
