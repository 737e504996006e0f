// Block-triangular ordering against CXSparse's Dulmage-Mendelsohn
// decomposition of the submatrix of the active rows and the set's columns,
// and its blocks against a union-find of the bipartite row-column graph.
#include <gtest/gtest.h>

#include <cs.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <random>
#include <vector>

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "order/blkord.h"

namespace {

// Checks the reordering of a sparse submatrix into a maximum matching on the diagonal, its
// triangular parts and its connected blocks. Each random case holds the matrix by columns and by
// rows, plus a row order, its inverse and a column set; the first nrowc rows in the order are
// active. The routines permute these lists in place, so each variant starts from fresh copies.
// Sizes are compared with CXSparse or a union-find, and the lists must still be permutations of
// what went in.
struct Sys {
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  ~Sys() { sysenv_delete(&sys); }
};

// A compressed-vector matrix over caller vectors (only the arrays are read).
struct Mat {
  // m points into these vectors, so a Mat must stay alive and unmoved while its spmat is in use,
  // and a plain copy would still point at the source.
  std::vector<int64_t> beg, end;
  std::vector<int32_t> sub;
  std::vector<double> val;
  spmat m{};
  Mat(int32_t nvec, int32_t vlen, const std::vector<std::vector<std::pair<int32_t, double>>> &vecs) {
    for (int32_t i = 0; i < nvec; i++) {
      beg.push_back((int64_t)sub.size());
      for (auto &e : vecs[i]) sub.push_back(e.first), val.push_back(e.second);
      end.push_back((int64_t)sub.size());
    }
    // The extra element keeps the arrays non-empty for a matrix without entries. It goes in before
    // data() is taken below, since a push_back may move the storage.
    sub.push_back(0);
    val.push_back(0);
    m.nvec = m.maxnvec = nvec;
    m.vlen = m.maxvlen = vlen;
    m.beg = beg.data();
    m.end = end.data();
    m.sub = sub.data();
    m.val = val.data();
  }
};

// colv and rowv hold the same entries by column and by row. rset lists the rows by position and
// invrset gives the position of a row; the active rows are positions 0 to nrowc - 1. cset holds
// csze distinct columns, and rr holds the coarse row boundaries of the reference.
struct Case {
  int32_t nrow, ncol, nrowc, csze;
  std::vector<std::vector<std::pair<int32_t, double>>> colv, rowv;
  std::vector<int32_t> rset, invrset, cset;
  int rr[5];
};

Case makecase(std::mt19937 &rng) {
  Case c;
  c.nrow = 1 + (int32_t)(rng() % 30);
  c.ncol = 1 + (int32_t)(rng() % 30);
  int32_t nz = (int32_t)(rng() % (2 * (c.nrow + c.ncol)));
  std::set<std::pair<int32_t, int32_t>> seen;
  c.colv.resize(c.ncol);
  c.rowv.resize(c.nrow);
  for (int32_t k = 0; k < nz; k++) {
    int32_t i = (int32_t)(rng() % c.nrow), j = (int32_t)(rng() % c.ncol);
    // A repeated position is skipped, so the number of entries may be below nz.
    if (!seen.insert({i, j}).second) continue;
    double v = 0.5 + (double)(rng() % 100) / 50.0;
    c.colv[j].push_back({i, v});
    c.rowv[i].push_back({j, v});
  }
  c.rset.resize(c.nrow);
  std::iota(c.rset.begin(), c.rset.end(), 0);
  std::shuffle(c.rset.begin(), c.rset.end(), rng);
  c.invrset.resize(c.nrow);
  for (int32_t t = 0; t < c.nrow; t++) c.invrset[c.rset[t]] = t;
  // Both ends are possible: no active row at all, or every row active. The column count below has
  // the same range.
  c.nrowc = (int32_t)(rng() % (c.nrow + 1));
  std::vector<int32_t> all(c.ncol);
  std::iota(all.begin(), all.end(), 0);
  std::shuffle(all.begin(), all.end(), rng);
  c.csze = (int32_t)(rng() % (c.ncol + 1));
  c.cset.assign(all.begin(), all.begin() + c.csze);
  // Reference: the submatrix in the positions it has now.
  cs_di *T = cs_di_spalloc(std::max(c.nrowc, 1), std::max(c.csze, 1), nz + 1, 1, 1);
  // The allocation asks for at least one row and column; the true sizes, possibly zero, are set
  // afterwards.
  T->m = c.nrowc;
  T->n = c.csze;
  // Indices are positions in the row order and the column set, not original numbers. Entries in
  // inactive rows are left out.
  for (int32_t q = 0; q < c.csze; q++)
    for (auto &e : c.colv[c.cset[q]])
      if (c.invrset[e.first] < c.nrowc) cs_di_entry(T, c.invrset[e.first], q, 1.0);
  cs_di *B = cs_di_compress(T);
  csd *D = cs_di_dmperm(B, 0);
  // The boundaries are copied out because D is freed next. rr[3] is the size of the maximum
  // matching; the rows from there on are unmatched.
  for (int k = 0; k < 5; k++) c.rr[k] = D->rr[k];
  cs_di_dfree(D);
  cs_di_spfree(B);
  cs_di_spfree(T);
  return c;
}

bool hasentry(const Case &c, int32_t col, int32_t row) {
  for (auto &e : c.colv[col])
    if (e.first == row) return true;
  return false;
}

// The row order and its inverse must agree, active rows may only trade places among themselves,
// and the columns must be the same set as before.
void expectconsistent(const Case &c, const std::vector<int32_t> &rset, const std::vector<int32_t> &invrset,
                      const std::vector<int32_t> &cset) {
  for (int32_t t = 0; t < c.nrow; t++) EXPECT_EQ(invrset[rset[t]], t);
  std::vector<int32_t> a(rset.begin(), rset.begin() + c.nrowc), b(c.rset.begin(), c.rset.begin() + c.nrowc);
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b);  // the active rows stay in front
  std::vector<int32_t> x = cset, y = c.cset;
  std::sort(x.begin(), x.end());
  std::sort(y.begin(), y.end());
  EXPECT_EQ(x, y);
}

// Follows parents to the root and points each visited node at its grandparent, which shortens
// later searches.
int32_t findroot(std::vector<int32_t> &p, int32_t x) {
  while (p[x] != x) x = p[x] = p[p[x]];
  return x;
}

TEST(Blkord, TransversalsAndTrianglesAgreeWithDmperm) {
  Sys S;
  std::mt19937 rng(2024);
  for (int rep = 0; rep < 300; rep++) {
    Case c = makecase(rng);
    Mat cols(c.ncol, c.nrow, c.colv), rows(c.nrow, c.ncol, c.rowv);
    std::vector<int32_t> work(4 * c.nrow + c.ncol + 8), comp(c.csze);
    int64_t supply = (int64_t)work.size();
    for (int variant = 0; variant < 5; variant++) {
      std::vector<int32_t> rset = c.rset, invrset = c.invrset, cset = c.cset, invcset(c.ncol, 0);
      // comp travels with cset. Tagging each entry with 1000 plus its column shows afterwards
      // whether both were permuted alike.
      for (int32_t q = 0; q < c.csze; q++) comp[q] = 1000 + cset[q];
      int32_t k = -1, got = -1;
      switch (variant) {
        case 0:
          k = blkord_maxtran(S.sys, &cols.m, c.nrowc, rset.data(), invrset.data(), c.csze, cset.data(), comp.data(),
                             supply, work.data());
          break;
        case 1:
          got = blkord_trianglepart(S.sys, &cols.m, c.nrowc, rset.data(), invrset.data(), c.csze, cset.data(),
                                    comp.data(), &k, supply, work.data());
          // Rows before rr[1] are those reached from unmatched columns, so the triangular part is
          // the remaining matched rows.
          EXPECT_EQ(got, c.rr[3] - c.rr[1]);
          break;
        case 2:
          got = blkord_rowtrianglepart(S.sys, c.ncol, &rows.m, &cols.m, c.nrowc, rset.data(), invrset.data(), c.csze,
                                       cset.data(), comp.data(), supply, work.data(), c.ncol, invcset.data());
          // Here the matched rows reached from unmatched rows are left out; they lie between rr[2]
          // and rr[3].
          EXPECT_EQ(got, c.rr[2]);
          // The inverse column list is scratch space that enters as zeros and must be returned as
          // zeros.
          for (int32_t x : invcset) EXPECT_EQ(x, 0);
          // This call gives no matching size, so the reference size is used for the diagonal check
          // below.
          k = c.rr[3];
          break;
        case 3:
          got = blkord_rowtrianglepart2(S.sys, c.ncol, &rows.m, &cols.m, c.nrowc, rset.data(), invrset.data(),
                                        c.csze, cset.data(), comp.data(), supply, work.data());
          EXPECT_EQ(got, c.rr[2]);
          k = c.rr[3];
          break;
        case 4: {
          // The crash pass makes a first matching and the full search then completes it. The final
          // size must not depend on that start.
          blkord_crashmatch(S.sys, &cols.m, c.nrowc, rset.data(), invrset.data(), c.csze, 0.0, cset.data(),
                            comp.data(), supply, work.data());
          k = blkord_maxtran(S.sys, &cols.m, c.nrowc, rset.data(), invrset.data(), c.csze, cset.data(), comp.data(),
                             supply, work.data());
          break;
        }
      }
      EXPECT_EQ(k, c.rr[3]) << rep << " " << variant;
      // Each of the first k positions must hold a real entry of the matrix, which proves that the
      // matching is valid and not just of the right size.
      for (int32_t t = 0; t < k; t++) EXPECT_TRUE(hasentry(c, cset[t], rset[t])) << rep << " " << variant;
      for (int32_t q = 0; q < c.csze; q++) EXPECT_EQ(comp[q], 1000 + cset[q]);
      expectconsistent(c, rset, invrset, cset);
    }
    // With a threshold that admits every entry the threshold variant agrees.
    std::vector<int32_t> rset = c.rset, invrset = c.invrset, cset = c.cset;
    std::vector<double> thresh(c.nrow, 0.0);
    // Output during the call is captured and dropped, so it does not mix with the test log.
    testing::internal::CaptureStdout();
    int32_t k = blkord_maxtranthresh(S.sys, &cols.m, thresh.data(), c.nrowc, rset.data(), invrset.data(), c.csze,
                                     cset.data(), nullptr, supply, work.data());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(k, c.rr[3]);
  }
}

TEST(Blkord, BlocksAreTheConnectedComponents) {
  Sys S;
  std::mt19937 rng(77);
  for (int rep = 0; rep < 300; rep++) {
    Case c = makecase(rng);
    Mat cols(c.ncol, c.nrow, c.colv), rows(c.nrow, c.ncol, c.rowv);
    // Union-find over active rows (0..nrow) and set columns (nrow + column).
    std::vector<int32_t> uf(c.nrow + c.ncol);
    std::iota(uf.begin(), uf.end(), 0);
    std::vector<bool> inset(c.ncol, false);
    for (int32_t x : c.cset) inset[x] = true;
    for (int32_t j = 0; j < c.ncol; j++)
      for (auto &e : c.colv[j])
        if (inset[j] && c.invrset[e.first] < c.nrowc) uf[findroot(uf, e.first)] = findroot(uf, c.nrow + j);
    std::map<int32_t, std::pair<int32_t, int32_t>> comps;  // root -> (rows, cols)
    // Components are created from active rows only. The loop below counts a column only if its
    // root is already known, so a column without an active entry forms no component of its own.
    for (int32_t t = 0; t < c.nrowc; t++) comps[findroot(uf, c.rset[t])].first++;
    for (int32_t x : c.cset)
      if (comps.count(findroot(uf, c.nrow + x))) comps[findroot(uf, c.nrow + x)].second++;
    // Block order is not prescribed, so the sizes are compared as a multiset.
    std::multiset<std::pair<int32_t, int32_t>> want;
    for (auto &kv : comps) want.insert(kv.second);
    for (int variant = 0; variant < 2; variant++) {
      std::vector<int32_t> rset = c.rset, invrset = c.invrset, cset = c.cset, invcset(c.ncol, 0);
      // The two calls expect different inverse lists. The first gets ncol - q, which is at least
      // 1, so 0 marks a column outside the set; the second gets the position q, and csze marks the
      // outside.
      for (int32_t q = 0; q < c.csze; q++) invcset[cset[q]] = variant == 0 ? c.ncol - q : q;
      if (variant == 1)
        for (int32_t j = 0; j < c.ncol; j++)
          if (!inset[j]) invcset[j] = c.csze;
      // Each block contains an active row, so there are never more blocks than rows.
      std::vector<int32_t> rc(c.nrow + 1), cc(c.nrow + 1);
      int32_t b = variant == 0 ? blkord_blocks(S.sys, c.ncol, &rows.m, &cols.m, c.nrowc, rset.data(), invrset.data(),
                                               c.csze, cset.data(), invcset.data(), rc.data(), cc.data())
                               : blkord_blocks2(S.sys, &rows.m, &cols.m, c.nrowc, rset.data(), invrset.data(), c.csze,
                                                cset.data(), invcset.data(), rc.data(), cc.data());
      ASSERT_EQ(b, (int32_t)want.size()) << rep;
      std::multiset<std::pair<int32_t, int32_t>> got;
      int32_t P = 0, Q = 0;
      for (int32_t k = 0; k < b; k++) {
        got.insert({rc[k], cc[k]});
        // Every row and column of the block lies in one component.
        int32_t root = findroot(uf, rset[P]);
        for (int32_t t = P; t < P + rc[k]; t++) EXPECT_EQ(findroot(uf, rset[t]), root);
        for (int32_t t = Q; t < Q + cc[k]; t++) EXPECT_EQ(findroot(uf, c.nrow + cset[t]), root);
        // P and Q advance by the block sizes, since the blocks lie one after another in both
        // lists.
        P += rc[k];
        Q += cc[k];
      }
      EXPECT_EQ(got, want);
      expectconsistent(c, rset, invrset, cset);
    }
  }
}

TEST(Blkord, EdgeCases) {
  Sys S;
  // Columns 0 and 1 share the single row 0; column 2 is empty; column 3 hits row 1.
  std::vector<std::vector<std::pair<int32_t, double>>> colv = {{{0, 1}}, {{0, 1}}, {}, {{1, 1}}};
  std::vector<std::vector<std::pair<int32_t, double>>> rowv = {{{0, 1}, {1, 1}}, {{3, 1}}};
  Mat cols(4, 2, colv), rows(2, 4, rowv);
  std::vector<int32_t> rset = {0, 1}, invrset = {0, 1}, cset = {0, 1, 2, 3}, work(16);
  int32_t k = -1;
  int32_t blk = blkord_trianglepart(S.sys, &cols.m, 2, rset.data(), invrset.data(), 4, cset.data(), nullptr, &k, 16,
                                    work.data());
  EXPECT_EQ(k, 2);
  // Row 0 can match only one of columns 0 and 1. The other stays unmatched and reaches row 0, so
  // only row 1 with column 3 is left, and that pair moves to the front.
  EXPECT_EQ(blk, 1);  // row 0 is reached from the unmatched column
  EXPECT_EQ(cset[0], 3);
  EXPECT_TRUE((cset[2] == 1 || cset[2] == 2) && (cset[3] == 1 || cset[3] == 2));
  // No columns: nothing changes.
  EXPECT_EQ(blkord_maxtran(S.sys, &cols.m, 2, rset.data(), invrset.data(), 0, cset.data(), nullptr, 16, work.data()),
            0);
}

}  // namespace
