// Block-triangular basis ordering: the exact cases and the invariants on
// random bases (perm and inew inverse, the row set in front, nothing of the
// dropped columns in the kept rows); the triangular variants lightly.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "cpub/sysenv.h"
#include "pivot/basord.h"
#include "pivot/pivlpext.h"
#include "support/lutest.h"
#include "support/ordertest.h"

namespace {

using Cols = std::vector<std::vector<std::pair<int32_t, double>>>;

// Holds one basis with the arrays basord works on. Members are initialized in declaration order,
// so sys has to stay ahead of acol and arow, which are built with it.
struct Ord {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  int32_t m, ncol;
  Cols cols;
  lyraxtest::SpCols acol, arow;
  std::vector<int32_t> perm, inew, iwork, lwork;
  std::vector<purifhead> rec;
  // Starts from the identity order and an all-slack basis, row i holding its own slack; the tests
  // then overwrite entries of rec to bring in structural columns.
  Ord(int32_t rows, const Cols &c)
      : m(rows), ncol((int32_t)c.size()), cols(c), acol(sys, rows, c), arow(sys, (int32_t)c.size(), lyraxtest::lu_transpose(rows, c)),
        perm(rows), inew(rows), iwork(7 * rows + 8, 0), lwork(c.size() + 1, 0), rec(rows) {
    for (int32_t i = 0; i < m; i++) {
      perm[i] = inew[i] = i;
      rec[i] = {PURIF_CON, i};
    }
  }
  ~Ord() { sysenv_delete(&sys); }
  // The result k splits the order: positions 0 to m - k - 1 hold the kept rows, the last k
  // positions the dropped ones. The entries of rset may change, its length cannot.
  int32_t run(std::vector<int32_t> &rset) {
    return basord(sys, ncol, m, inew.data(), perm.data(), (int32_t)rset.size(), rset.data(), arow.get(), acol.get(),
                  rec.data(), (int64_t)iwork.size(), iwork.data(), (int64_t)lwork.size(), lwork.data());
  }
  // One direction is enough: a row standing at two positions would need two different values in
  // inew. A failed ASSERT_EQ leaves only this function, so the calling test goes on.
  void checkinverse() const {
    for (int32_t p = 0; p < m; p++) ASSERT_EQ(inew[perm[p]], p);
  }
};

TEST(Basord, AllRowsInTheSet) {
  Ord o(4, {{{0, 1.0}, {1, 1.0}}, {{2, 1.0}}});
  o.rec[1] = {PURIF_VAR, 0};
  o.rec[2] = {PURIF_VAR, 1};
  std::vector<int32_t> rset = {0, 1, 2, 3};
  // With every row in the set none can be dropped, hence 0. The set is sorted before it is
  // compared, so the test does not depend on the order it comes back in.
  EXPECT_EQ(o.run(rset), 0);
  EXPECT_EQ(o.perm, (std::vector<int32_t>{0, 1, 2, 3}));
  std::sort(rset.begin(), rset.end());
  EXPECT_EQ(rset, (std::vector<int32_t>{0, 1, 2, 3}));
}

TEST(Basord, SlacksOnlyAndChains) {
  Ord o(5, {{{0, 1.0}}});
  std::vector<int32_t> rset;
  // An empty set and slacks in their own rows let all 5 rows go.
  EXPECT_EQ(o.run(rset), 5);
  o.checkinverse();
  // A chain of slack records: row 0 holds the slack of row 2, row 2 that of
  // row 4, row 4 that of row 0.
  Ord c(5, {{{0, 1.0}}});
  c.rec[0] = {PURIF_CON, 2};
  c.rec[2] = {PURIF_ART, 4};
  c.rec[4] = {PURIF_CON, 0};
  std::vector<int32_t> keep = {1};
  // Keeping row 1 leaves 4 rows to drop. The cycle through rows 0, 2 and 4 has to be undone by
  // moving records until each row holds its own slack.
  EXPECT_EQ(c.run(keep), 4);
  for (int32_t i = 0; i < 5; i++) EXPECT_EQ(c.rec[i].index, i) << i;
  EXPECT_EQ(c.perm[0], 1);
  c.checkinverse();
}

TEST(Basord, RandomBasesKeepTheInvariants) {
  std::mt19937 rng(6);
  for (int32_t t = 0; t < 40; t++) {
    const int32_t m = 10 + 3 * t, ncol = 2 * m;
    Cols cols = lyraxtest::lu_randomcols(rng, m, ncol, 3, false);
    Ord o(m, cols);
    // Structural records on a greedy matching, slacks elsewhere.
    std::vector<char> used(m, 0);
    // Each column takes its first entry whose row is free and passes a two-in-three draw, so no
    // row gets two columns and some columns stay out of the basis.
    for (int32_t j = 0; j < ncol; j++)
      for (auto &e : cols[j])
        if (!used[e.first] && rng() % 3 != 0) {
          used[e.first] = 1;
          o.rec[e.first] = {PURIF_VAR, j};
          break;
        }
    std::shuffle(o.perm.begin(), o.perm.end(), rng);
    // inew is rebuilt from the shuffled perm, so basord starts from a matching pair that is not
    // the identity.
    for (int32_t p = 0; p < m; p++) o.inew[o.perm[p]] = p;
    std::vector<int32_t> rset;
    for (int32_t i = 0; i < m; i++)
      if (rng() % 4 == 0) rset.push_back(i);
    // The set follows its rows' records: rows change places by their records.
    std::set<std::pair<int32_t, int32_t>> wanted;
    // Slacks are entered as -1 because their index may change with the row; only structural
    // columns can be followed by index.
    for (int32_t r : rset) wanted.insert({o.rec[r].kind, o.rec[r].kind == PURIF_VAR ? o.rec[r].index : -1});
    const size_t rsze = rset.size();
    const int32_t k = o.run(rset);
    ASSERT_GE(k, 0);
    ASSERT_LE(k, m);
    o.checkinverse();
    ASSERT_EQ(rset.size(), rsze);
    std::set<std::pair<int32_t, int32_t>> got;
    for (int32_t r : rset) {
      got.insert({o.rec[r].kind, o.rec[r].kind == PURIF_VAR ? o.rec[r].index : -1});
      EXPECT_LT(o.inew[r], m - k) << t;
    }
    std::set<int32_t> structural;
    for (auto &w : wanted)
      if (w.first == PURIF_VAR) structural.insert(w.second);
    // Structural columns found in the set afterwards must have been there before; slacks are not
    // compared.
    for (auto &g : got)
      if (g.first == PURIF_VAR) EXPECT_TRUE(structural.count(g.second)) << t;
    std::vector<char> kept(m, 0);
    for (int32_t p = 0; p < m - k; p++) kept[o.perm[p]] = 1;
    // With m = 10 and k = 3, the records at positions 7 to 9 are checked against the rows at
    // positions 0 to 6. A slack there must belong to its own row, and a structural column must
    // have no entry in a kept row.
    for (int32_t p = m - k; p < m; p++) {
      const purifhead &h = o.rec[o.perm[p]];
      if (h.kind != PURIF_VAR) {
        EXPECT_EQ(h.index, o.perm[p]);
        continue;
      }
      for (auto &e : cols[h.index]) EXPECT_FALSE(kept[e.first]) << t << " column " << h.index;
    }
  }
}

TEST(Basord, TriangularVariants) {
  // Rows 0..3: row 0 and 1 covered by columns 0 and 1 (column 1 reaches row 0).
  Cols cols = {{{0, 1.0}}, {{0, 1.0}, {1, 1.0}}};
  Ord o(4, cols);
  o.rec[0] = {PURIF_VAR, 0};
  o.rec[1] = {PURIF_VAR, 1};
  std::vector<int32_t> rset = {0, 1, 2};
  const int32_t r = basord_trianglepairs(o.sys, 4, 4, 4, o.inew.data(), o.perm.data(), 3, rset.data(), o.acol.get(),
                                         o.rec.data(), (int64_t)o.iwork.size(), o.iwork.data());
  EXPECT_GE(r, 0);
  EXPECT_LE(r, 2);
  o.checkinverse();
  Ord l(4, cols);
  // The same basis as the records above, written as a list: 4 + j stands for column j, and a value
  // below 4 for the slack of that row. Both forms must therefore give the same count.
  std::vector<int32_t> basis = {4 + 0, 4 + 1, 2, 3};
  const int32_t r2 = basord_trianglelist(l.sys, 4, 4, 4, l.inew.data(), l.perm.data(), 3, rset.data(),
                                         l.acol.get(), basis.data(), (int64_t)l.iwork.size(), l.iwork.data());
  EXPECT_EQ(r2, r);
  l.checkinverse();
}

}  // namespace
