// The sparse Cholesky structure: analysis, set-up, pull lists, loading,
// reach and factor dump, against exact cases and CXSparse/AMD.
#include <amd.h>
#include <cs.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cpub/bitvec.h"
#include "math/matrixio.h"
#include "math/spchol.h"
#include "support/mathfixture.h"
#include "support/spcholfix.h"
#include "support/testsupport.h"

namespace {

using lyraxtest::FailAlloc;
using namespace spcholfix;

// ---------------------------------------------------------------------------
// Analysis: exact cases.

TEST(SpcholAnalyze, DensePanels) {
  Fix f;
  spchol *S = f.make(700);
  Analysis A = analyze(S, 600, nullptr, 0);
  EXPECT_EQ(A.status, 0);
  EXPECT_EQ(A.width, (std::vector<int32_t>{256, 256, 88}));
  // A panel's row count is what is left from its first column down: 600, then 600 - 256 = 344,
  // then 344 - 256 = 88.
  EXPECT_EQ(A.rows, (std::vector<int32_t>{600, 344, 88}));
  // `run` counts the panels from this one to the end of its block, itself included, so adding it
  // to a block's first panel index reaches the next block.
  EXPECT_EQ(A.run, (std::vector<int32_t>{3, 2, 1}));
  for (int32_t k = 0; k < 600; k++) ASSERT_EQ(A.perm[k], k);
  A = analyze(S, 601, nullptr, 0);
  // 601 - 512 leaves 89 columns, which come out as 88 and a last panel of 1 instead of one panel
  // of 89.
  EXPECT_EQ(A.width, (std::vector<int32_t>{256, 256, 88, 1}));
  EXPECT_EQ(A.rows, (std::vector<int32_t>{601, 345, 89, 1}));
  EXPECT_EQ(A.run, (std::vector<int32_t>{4, 3, 2, 1}));
  A = analyze(S, 512, nullptr, 0);
  EXPECT_EQ(A.width, (std::vector<int32_t>{256, 256}));
  A = analyze(S, 1, nullptr, 0);
  EXPECT_EQ(A.width, (std::vector<int32_t>{1}));
  EXPECT_EQ(A.rows, (std::vector<int32_t>{1}));
  A = analyze(S, 0, nullptr, 0);
  EXPECT_EQ(A.status, 0);
  EXPECT_EQ(A.np, 0);
  spchol_destroy(&S);
  EXPECT_EQ(S, nullptr);
}

TEST(SpcholAnalyze, SparseExactCases) {
  Fix f;
  spchol *S = f.make(400);
  // Full strictly lower, and an arrow whose first column is full: one chain.
  for (int variant = 0; variant < 2; variant++) {
    // Variant 1 stores only column 0. Eliminating that column links all other rows to each other,
    // so its factor fills in completely and must give the same panels as the full triangle of
    // variant 0.
    Pattern P(300);
    for (int32_t j = 0; j < 300; j++)
      for (int32_t i = j + 1; i < 300; i++)
        if (variant == 0 || j == 0) P.add(i, j);
    P.finish();
    Analysis A = analyze(S, 300, &P, 0);
    EXPECT_EQ(A.status, 0);
    // In a sparse analysis the narrow panels come first, the reverse of the dense case: 4 + 8 + 32
    // + 256 = 300, with rows 300, 300 - 4 = 296, 296 - 8 = 288 and 288 - 32 = 256.
    EXPECT_EQ(A.width, (std::vector<int32_t>{4, 8, 32, 256})) << variant;
    EXPECT_EQ(A.rows, (std::vector<int32_t>{300, 296, 288, 256})) << variant;
    EXPECT_EQ(A.run, (std::vector<int32_t>{4, 3, 2, 1})) << variant;
  }
  // maxwidth 192 halves down to 1.
  {
    // 382 is the sum 1 + 3 + 6 + 12 + 24 + 48 + 96 + 192, so the whole halving sequence fits with
    // no remainder.
    Pattern Q(382);
    for (int32_t j = 0; j < 382; j++)
      for (int32_t i = j + 1; i < 382; i++) Q.add(i, j);
    Q.finish();
    Analysis A = analyze(S, 382, &Q, 0, 192);
    EXPECT_EQ(A.width, (std::vector<int32_t>{1, 3, 6, 12, 24, 48, 96, 192}));
  }
  // Diagonal: n single panels of one row.
  {
    Pattern P(50);
    Analysis A = analyze(S, 50, &P, 0);
    ASSERT_EQ(A.np, 50);
    for (int32_t k = 0; k < 50; k++) {
      EXPECT_EQ(A.width[k], 1);
      EXPECT_EQ(A.rows[k], 1);
      EXPECT_EQ(A.run[k], 1);
    }
    // The order of unconnected columns is left free. Sorting a copy checks just that `perm` holds
    // 0 to 49 once each.
    std::vector<int32_t> sorted = A.perm;
    std::sort(sorted.begin(), sorted.end());
    for (int32_t k = 0; k < 50; k++) EXPECT_EQ(sorted[k], k);
  }
  // Tridiagonal: only single-column panels.
  {
    // The last two columns of this factor would fit one dense panel of width 2, but 100 panels for
    // 100 columns mean that they stay apart as well.
    Pattern P(100);
    for (int32_t j = 0; j + 1 < 100; j++) P.add(j + 1, j);
    P.finish();
    Analysis A = analyze(S, 100, &P, 0);
    EXPECT_EQ(A.np, 100);
    for (int32_t k = 0; k < A.np; k++) EXPECT_EQ(A.width[k], 1);
  }
  // n = 0.
  {
    Pattern P(0);
    Analysis A = analyze(S, 0, &P, 0);
    EXPECT_EQ(A.status, 0);
    EXPECT_EQ(A.np, 0);
  }
  spchol_destroy(&S);
}

// Analyses one pattern with and without keys. Keys may change the order of columns inside a block,
// but neither the panel layout nor which columns a block holds.
TEST(SpcholAnalyze, KeysReorderInsideSupernodesOnly) {
  Fix f;
  std::mt19937 rng(5);
  Pattern P = grid(12, 12, 1);
  spchol *S = f.make(P.n);
  std::vector<int32_t> keys(P.n);
  // Only seven key values, so ties are common; the order check below therefore uses "less or
  // equal".
  for (auto &k : keys) k = (int32_t)(rng() % 7);
  for (int32_t order : {0, 1}) {
    Analysis A = analyze(S, P.n, &P, order);
    Analysis K = analyze(S, P.n, &P, order, 256, keys.data());
    ASSERT_EQ(A.status, 0);
    EXPECT_EQ(A.width, K.width);
    EXPECT_EQ(A.rows, K.rows);
    EXPECT_EQ(A.run, K.run);
    int32_t pos = 0, ordered = 0;
    // Steps from block to block: `run` at a block's first panel is its panel count. `pos` follows
    // along as the block's first position in `perm`.
    for (int32_t k = 0; k < A.np; k += A.run[k]) {
      int32_t cols = 0;
      for (int32_t p = k; p < k + A.run[k]; p++) cols += A.width[p];
      // Multisets compare the block's columns regardless of their order, which is what keys are
      // allowed to change.
      std::multiset<int32_t> a(A.perm.begin() + pos, A.perm.begin() + pos + cols),
          b(K.perm.begin() + pos, K.perm.begin() + pos + cols);
      EXPECT_EQ(a, b);
      for (int32_t i = pos + 1; i < pos + cols; i++) EXPECT_LE(keys[K.perm[i - 1]], keys[K.perm[i]]);
      // Blocks of one column are sorted trivially. Counting the wider ones proves below that the
      // key order was really put to the test.
      if (cols > 1) ordered++;
      pos += cols;
    }
    EXPECT_GT(ordered, 0);
  }
  spchol_destroy(&S);
}

TEST(SpcholAnalyze, ReturnsThePatternPackedWithRowsIncreasing) {
  // Columns given unsorted, packed or laid out backwards with gaps, some
  // longer than a short sort handles: the same analysis, and the pattern
  // comes back packed in column order with increasing rows.
  Fix f;
  std::mt19937 rng(11);
  Pattern P = grid(9, 9, 1);
  // Makes columns 0 and 7 much longer than the handful of entries a grid column has, so the longer
  // sorting path is reached too.
  for (int32_t i = 1; i < P.n; i += 2) P.add(i, 0);
  for (int32_t i = 40; i < P.n; i += 3) P.add(i, 7);
  P.finish();
  int32_t n = P.n;
  int64_t nnz = P.nnz();
  spchol *S = f.make(n);
  std::vector<std::vector<int32_t>> got;
  for (int32_t layout : {0, 1}) {
    // The backward layout takes nnz + n entries, one spare per column, and leaves nnz entries
    // unused at the front. The fill value -1 is no valid row, so reading a gap would not go
    // unnoticed.
    std::vector<int32_t> len(n), idx(2 * nnz + n, -1), iw(11 * (size_t)n + nnz + 8), perm(n), w(n), r(n), run(n);
    std::vector<int64_t> beg(n), lw(n);
    // Layout 1 starts at the end of `idx` and moves down by len + 1 per column, so column 0 lies
    // last and the final position is 2 * nnz + n - (nnz + n) = nnz.
    int64_t pos = layout == 0 ? 0 : 2 * nnz + n;
    for (int32_t j = 0; j < n; j++) {
      std::vector<int32_t> c = P.low[j];
      std::shuffle(c.begin(), c.end(), rng);
      len[j] = (int32_t)c.size();
      if (layout == 1) pos -= len[j] + 1;  // backwards, one free entry after each
      beg[j] = pos;
      std::copy(c.begin(), c.end(), idx.begin() + pos);
      if (layout == 0) pos += len[j];
    }
    int32_t np = 0;
    // The call works in place: `beg` and `idx` are input and also receive the packed pattern,
    // which is why both are rebuilt for each layout.
    ASSERT_EQ(spchol_analyze(S, 0, 256, n, nullptr, len.data(), beg.data(), idx.data(), perm.data(), &np, w.data(),
                             r.data(), run.data(), 0, (int64_t)iw.size(), iw.data(), lw.data()),
              0);
    // Running sum of the column lengths: packed means that column j starts exactly where column j
    // - 1 ends.
    int64_t at = 0;
    for (int32_t j = 0; j < n; j++) {
      EXPECT_EQ(beg[j], at) << j;
      std::vector<int32_t> c(idx.begin() + beg[j], idx.begin() + beg[j] + len[j]);
      EXPECT_EQ(c, P.low[j]) << j;
      at += len[j];
    }
    // Appends the first np widths and row counts to the permutation, so that one vector comparison
    // covers the ordering and the panels of both layouts.
    perm.insert(perm.end(), w.begin(), w.begin() + np);
    perm.insert(perm.end(), r.begin(), r.begin() + np);
    got.push_back(perm);
  }
  EXPECT_EQ(got[0], got[1]);
  spchol_destroy(&S);
}

// ---------------------------------------------------------------------------
// Structure against the exact factor.

struct Case {
  std::string name;
  Pattern P;
};

// Patterns shared by the structure, pull list, load and reach tests. The seed is fixed, so
// repeated calls give the same list. The two random patterns draw from one generator in turn, so a
// new random case placed before them would change both.
std::vector<Case> structurecases() {
  std::mt19937 rng(11);
  std::vector<Case> c;
  c.push_back({"grid2d", grid(17, 13, 1)});
  c.push_back({"grid3d", grid(6, 5, 7)});
  c.push_back({"random", randompat(rng, 250, 0.02)});
  c.push_back({"randomdense", randompat(rng, 120, 0.3)});
  c.push_back({"arrow", arrow(200, 5)});
  return c;
}

// Compares the stored structure with a real CXSparse factor. The structure may hold more positions
// than the factor needs, but a factor entry without a position would have nowhere to go.
TEST(SpcholStructure, EveryFactorEntryIsStored) {
  Fix f;
  std::mt19937 rng(3);
  for (const Case &c : structurecases())
    for (int how = 0; how < 3; how++) {  // identity, caller's AMD, own order
      SCOPED_TRACE(c.name + " " + std::to_string(how));
      int32_t n = c.P.n;
      spchol *S = f.make(n, 1);
      // Case 0 keeps the identity, case 1 applies an AMD order before the analysis, and case 2
      // leaves `pre` alone and asks the analysis to order by itself.
      std::vector<int32_t> pre(n);
      for (int32_t k = 0; k < n; k++) pre[k] = k;
      if (how == 1) pre = amdperm(c.P);
      Pattern Q = c.P.permuted(pre);
      Analysis A = analyze(S, n, &Q, how == 2 ? 1 : 0);
      ASSERT_EQ(A.status, 0);
      // The analysis returns its permutation relative to Q, so Q has to be permuted once more
      // before set-up. Passing Q itself would not match the panels in A.
      Pattern B = Q.permuted(A.perm);
      ASSERT_EQ(setup(S, &B, A, n), 0);
      EXPECT_EQ(S->sched->nnzl, nnzlformula(A));
      EXPECT_EQ(spchol_getlstat(S, 2), S->sched->nnzl);
      EXPECT_EQ(spchol_getlstat(S, 1), B.nnz());
      // every panel's subscripts increase and start with its columns
      int32_t col = 0;
      // `col` is the first column of panel k. Panels cover consecutive columns, so it is the sum
      // of the widths before k.
      for (int32_t k = 0; k < S->numpanels; k++) {
        const int32_t *s = S->sub + S->subbeg[k];
        for (int32_t j = 0; j < S->panelwidth[k]; j++) ASSERT_EQ(s[j], col + j);
        for (int32_t p = 1; p < S->panelrows[k]; p++) ASSERT_LT(s[p - 1], s[p]);
        // The subscripts were just shown to increase, so bounding the last one bounds them all.
        ASSERT_LT(s[S->panelrows[k] - 1], n);
        col += S->panelwidth[k];
      }
      cs_di *M = spdmatrix(B, rng);
      // Order 0 is the natural order in CXSparse, so its factor has the same row and column
      // numbers as the stored structure.
      cs_dis *sym = cs_di_schol(0, M);
      cs_din *num = cs_di_chol(M, sym);
      ASSERT_NE(num, nullptr);
      cs_di *L = num->L;
      // A panel stores full rows across its columns, including positions that are zero in the
      // exact factor, so the count may exceed the exact one but not fall below it.
      EXPECT_GE(S->sched->nnzl, L->p[n]);
      for (int32_t j = 0; j < n; j++)
        for (int32_t e = L->p[j]; e < L->p[j + 1]; e++) ASSERT_GE(storedpos(S, L->i[e], j), 0) << L->i[e] << "," << j;
      cs_di_nfree(num);
      cs_di_sfree(sym);
      cs_di_spfree(M);
      spchol_destroy(&S);
    }
}

TEST(SpcholStructure, BlockRowsAreTheUnionOfTheirColumns) {
  // Exactly: a block's rows beyond its columns are the rows of the exact
  // factor in any of its columns; every later panel of a block holds the
  // block's list from its own first column on; the extra subscripts follow
  // every list.
  Fix f;
  std::mt19937 rng(7);
  // Subscripts n and n + 1 are to be appended behind each panel's own rows; `panelrows` does not
  // count them.
  const int32_t extra = 2;
  for (const Case &c : structurecases()) {
    SCOPED_TRACE(c.name);
    int32_t n = c.P.n;
    spchol *S = f.make(n, 1, extra);
    Pattern Q = c.P.permuted(amdperm(c.P));
    Analysis A = analyze(S, n, &Q, 0);
    ASSERT_EQ(A.status, 0);
    Pattern B = Q.permuted(A.perm);
    ASSERT_EQ(setup(S, &B, A, n), 0);
    cs_di *M = spdmatrix(B, rng);
    cs_dis *sym = cs_di_schol(0, M);
    cs_din *num = cs_di_chol(M, sym);
    ASSERT_NE(num, nullptr);
    const cs_di *L = num->L;
    // `h` is a block's first panel and `c0` its first column; `remaining` at `h` is the number of
    // panels in the block.
    for (int32_t h = 0, c0 = 0; h < S->numpanels; h += S->sched->remaining[h]) {
      int32_t cols = 0;
      for (int32_t p = h; p < h + S->sched->remaining[h]; p++) cols += S->panelwidth[p];
      std::set<int32_t> want;
      // The block's own columns go in unconditionally, since its diagonal part is stored as a full
      // triangle even where the exact factor has no entry.
      for (int32_t j = c0; j < c0 + cols; j++) want.insert(j);
      for (int32_t j = c0; j < c0 + cols; j++)
        for (int32_t e = L->p[j]; e < L->p[j + 1]; e++)
          if (L->i[e] >= c0 + cols) want.insert(L->i[e]);
      std::vector<int32_t> list(want.begin(), want.end());
      // `off` is the number of block columns before panel p. With widths 4 and 8 and a list of 20
      // rows, the second panel holds the list from index 4 on, which is 16 rows.
      for (int32_t off = 0, p = h; p < h + S->sched->remaining[h]; off += S->panelwidth[p++]) {
        ASSERT_EQ(S->panelrows[p], (int32_t)list.size() - off) << p;
        // Reads `extra` entries past `panelrows`, where the appended subscripts are stored.
        std::vector<int32_t> got(S->sub + S->subbeg[p], S->sub + S->subbeg[p] + S->panelrows[p] + extra);
        std::vector<int32_t> expect(list.begin() + off, list.end());
        for (int32_t e = 0; e < extra; e++) expect.push_back(n + e);
        ASSERT_EQ(got, expect) << p;
      }
      c0 += cols;
    }
    cs_di_nfree(num);
    cs_di_sfree(sym);
    cs_di_spfree(M);
    spchol_destroy(&S);
  }
}

// A dense factor has closed formulas for its counts. For n = 7, nnzl is 7 * 8 / 2 = 28, counter 1
// is the sum of squares 7 * 8 * 15 / 6 = 140, and counter 4 is 2 * 28 = 56.
TEST(SpcholStructure, DenseCounters) {
  Fix f;
  for (int32_t n : {1, 7, 300, 601}) {
    spchol *S = f.make(n);
    Analysis A = analyze(S, n, nullptr, 0);
    ASSERT_EQ(setup(S, nullptr, A, n), 0);
    int64_t nnzl = (int64_t)n * (n + 1) / 2;
    EXPECT_EQ(S->sched->nnzl, nnzl);
    EXPECT_EQ(bigint_todouble(spchol_getcounter(S, 1)), (double)n * (n + 1) * (2.0 * n + 1) / 6);
    EXPECT_EQ(bigint_todouble(spchol_getcounter(S, 4)), 2.0 * nnzl);
    EXPECT_EQ(spchol_getlstat(S, 1), nnzl);
    EXPECT_EQ(spchol_getistat(S, 2), n - 1);
    for (int32_t k = 0; k < S->numpanels; k++) {
      // A panel's first subscript is its first column: for n = 601 the panels start at 0, 256, 512
      // and 600.
      int32_t c0 = 0;
      for (int32_t p = 0; p < k; p++) c0 += S->panelwidth[p];
      EXPECT_EQ(S->sub[S->subbeg[k]], c0);
      // The first word of a pull list is its entry count. The dense matrix is a single block, and
      // panels of the same block are not listed as updaters, so all lists are empty.
      EXPECT_EQ(S->sched->pull[S->sched->pullbeg[k]], 0);
    }
    spchol_destroy(&S);
  }
}

// ---------------------------------------------------------------------------
// Set-up.

TEST(SpcholSetup, LayoutGroupsAndReuse) {
  Fix f;
  Pattern P = grid(20, 20, 1);
  int32_t n = P.n;
  std::vector<int32_t> pre = amdperm(P);
  Pattern Q = P.permuted(pre);
  for (int32_t threads : {1, 4}) {
    spchol *S = f.make(n, threads);
    Analysis A = analyze(S, n, &Q, 0);
    Pattern B = Q.permuted(A.perm);
    ASSERT_EQ(setup(S, &B, A, n), 0);
    spchol_sched *R = S->sched;
    // Together with the next check this aligns the wide panels: `val` is on a 64-byte boundary and
    // their offsets are multiples of 8 doubles, which is 64 bytes. Panels of one column may start
    // anywhere.
    EXPECT_EQ((uintptr_t)S->val % 64, 0u);
    for (int32_t k = 0; k < S->numpanels; k++)
      if (S->panelwidth[k] > 1) EXPECT_EQ(S->valbeg[k] % 8, 0) << k;
    // every leaf block in exactly one task group
    std::multiset<int32_t> inGroups(R->groupblocks, R->groupblocks + R->groupbeg[R->ngroups]);
    std::multiset<int32_t> leaves(R->leaves, R->leaves + R->nleaves);
    EXPECT_EQ(inGroups, leaves);
    // With one thread there is one task group, there are no solve groups, and the flags for
    // parallel factor and solves stay zero.
    if (threads == 1) {
      EXPECT_EQ(R->ngroups, 1);
      EXPECT_EQ(R->nsgroups, 0);
      EXPECT_EQ(R->parfactor + R->parsolvel + R->parsolvelt, 0);
    } else {
      EXPECT_EQ(R->parfactor, 1);
      if (R->nsgroups > 0) {  // every block in exactly one solve group
        std::multiset<int32_t> blocks(R->sgroupblocks, R->sgroupblocks + R->sgroupbeg[R->nsgroups]);
        std::multiset<int32_t> heads;
        // Blocks are named by their first panel, so the expected list is the set of those panel
        // indices.
        for (int32_t h = 0; h < S->numpanels; h += R->remaining[h]) heads.insert(h);
        EXPECT_EQ(blocks, heads);
      }
    }
    // a second, smaller set-up reuses the storage
    int32_t *sub = S->sub;
    double *block = S->valblock;
    Pattern small = grid(5, 5, 1);
    Analysis A2 = analyze(S, small.n, &small, 0);
    Pattern B2 = small.permuted(A2.perm);
    ASSERT_EQ(setup(S, &B2, A2, small.n), 0);
    EXPECT_EQ(S->sub, sub);
    EXPECT_EQ(S->valblock, block);
    EXPECT_EQ(S->n, small.n);
    // small flop estimates run on one worker
    EXPECT_LT(bigint_todouble(spchol_getcounter(S, 1)), 10000.0);
    // Holds for the object made with 4 threads as well: the worker count is chosen per set-up from
    // the flop estimate, not fixed at creation.
    EXPECT_EQ(S->sched->numworkers, 1);
    spchol_destroy(&S);
  }
}

// Everything a set-up leaves in the schedule record and the statistics, in
// one list, for comparing two set-ups of one pattern.
std::vector<int64_t> schedulewords(spchol *S) {
  spchol_sched *R = S->sched;
  int32_t np = S->numpanels;
  std::vector<int64_t> v;
  // Widens 32-bit and 64-bit arrays alike to int64_t, so that one vector can hold them all.
  auto add = [&](const auto *a, int64_t k) { v.insert(v.end(), a, a + k); };
  for (int32_t k = 0; k < np; k++) add(S->sub + S->subbeg[k], S->panelrows[k]);
  add(R->remaining, np), add(R->blockpos, np), add(R->pullbeg, np);
  // Goes up to and including the entry count of the last panel's list. The test for np = 0 keeps
  // pullbeg[np - 1] from indexing -1.
  add(R->pull, np > 0 ? R->pullbeg[np - 1] + 1 : 0);
  for (int32_t k = 0; k < np; k++) add(R->pull + R->pullbeg[k], 1);
  // The tree fields are read at block heads alone, and `updbeg` just when `parsolvel` is set. A
  // zero takes its place otherwise, so the list keeps the same layout.
  for (int32_t h = 0; h < np; h += R->remaining[h])
    v.insert(v.end(), {R->parent[h], R->nchildblocks[h], R->childbeg[h], R->parsolvel ? R->updbeg[h] : 0});
  add(R->leaves, R->nleaves), add(R->groupbeg, R->ngroups + 1), add(R->groupblocks, R->groupbeg[R->ngroups]);
  v.insert(v.end(), {R->nroots, R->ngroups, R->nsgroups, R->parsolvel, R->parsolvelt, R->updlen, R->nnzl});
  // The solve group arrays are read only if there are groups; `nsgroups` itself is in the list
  // already, so a difference in the count still shows.
  if (R->nsgroups > 0) {
    add(R->sgroupbeg, R->nsgroups + 1), add(R->sgroupblocks, R->sgroupbeg[R->nsgroups]);
    add(R->sgroupparent, R->nsgroups), add(R->sgroupnchild, R->nsgroups), add(R->sgroupchildbeg, R->nsgroups);
    add(R->sgroupchildren, R->nsgroups);
  }
  if (R->parsolvel) add(R->updrel, R->updlen);
  add(S->istat, 27), add(S->lstat, 3);
  for (int32_t k = 1; k <= 4; k++) v.push_back((int64_t)bigint_todouble(spchol_getcounter(S, k)));
  return v;
}

TEST(SpcholSetup, RepeatedSetUpsMatchFreshOnes) {
  // One object set up at 4 threads for a large, a small and the large
  // pattern again (the later ones on the schedule arrays of the first)
  // holds what fresh objects hold.
  Fix f;
  std::vector<Pattern> pats;
  // Cubes of 4096, 2197 and again 4096 columns. The first is the largest, so its size can serve as
  // the capacity of all objects.
  for (int32_t side : {16, 13, 16}) {
    Pattern P = grid(side, side, side);
    pats.push_back(P.permuted(amdperm(P)));
  }
  int32_t maxn = pats[0].n;
  spchol *S = f.make(maxn, 4);
  for (const Pattern &Q : pats) {
    Analysis A = analyze(S, Q.n, &Q, 0);
    Pattern B = Q.permuted(A.perm);
    ASSERT_EQ(setup(S, &B, A, Q.n), 0);
    // T has the same capacity and thread count as S, so the one difference between them is that S
    // has been set up before.
    spchol *T = f.make(maxn, 4);
    ASSERT_EQ(setup(T, &B, A, Q.n), 0);
    // Makes sure the pattern is big enough to produce solve groups; otherwise their arrays would
    // go uncompared.
    EXPECT_GT(S->sched->nsgroups, 0);
    EXPECT_EQ(schedulewords(S), schedulewords(T)) << Q.n;
    spchol_destroy(&T);
  }
  spchol_destroy(&S);
}

TEST(SpcholSetup, EmptyAndDiagonal) {
  Fix f;
  spchol *S = f.make(30, 4);
  Pattern E(0);
  Analysis A0 = analyze(S, 0, &E, 0);
  // A set-up with n = 0 is valid and must succeed, leaving no panels, no groups and zero
  // statistics.
  ASSERT_EQ(setup(S, &E, A0, 0), 0);
  EXPECT_EQ(S->numpanels, 0);
  EXPECT_EQ(S->sched->ngroups, 0);
  for (uint32_t i = 1; i <= 26; i++) EXPECT_EQ(spchol_getistat(S, i), 0) << i;
  Pattern D(30);
  Analysis A = analyze(S, 30, &D, 0);
  ASSERT_EQ(setup(S, &D, A, 30), 0);
  // Unconnected columns are each a root and a leaf of the tree at once, so both counts equal n.
  EXPECT_EQ(S->sched->nroots, 30);
  EXPECT_EQ(S->sched->nleaves, 30);
  for (int32_t k = 0; k < 30; k++) {
    EXPECT_EQ(S->panelrows[k], 1);
    // Subscripts number the columns after the permutation, so panel k holds row k whatever order
    // the analysis chose.
    EXPECT_EQ(S->sub[S->subbeg[k]], k);
  }
  spchol_destroy(&S);
}

// ---------------------------------------------------------------------------
// Pull lists.

// Parses and checks every panel's list; returns the number of batched groups
// (groups of more than one block).
int32_t checkpulllists(spchol *S) {
  spchol_sched *R = S->sched;
  int32_t np = S->numpanels, batched = 0;
  std::vector<int32_t> headof(np);
  // Columns per block, filled in at the block's first panel; entries of later panels stay 0.
  std::vector<int32_t> bcols(np, 0);
  for (int32_t h = 0; h < np; h += R->remaining[h])
    for (int32_t p = h; p < h + R->remaining[h]; p++) {
      headof[p] = h;
      bcols[h] += S->panelwidth[p];
    }
  for (int32_t P = 0; P < np; P++) {
    int32_t f = S->sub[S->subbeg[P]], w = S->panelwidth[P];
    // The updaters of P are the earlier blocks that have a row among P's columns, f to f + w - 1.
    // P's own block is left out.
    std::set<int32_t> expect;
    for (int32_t h = 0; h < P; h += R->remaining[h]) {
      if (h == headof[P]) continue;
      const int32_t *s = S->sub + S->subbeg[h];
      // Starts behind the block's own columns, since the first bcols[h] subscripts are those
      // columns.
      for (int32_t i = bcols[h]; i < S->panelrows[h]; i++)
        if (s[i] >= f && s[i] < f + w) expect.insert(h);
    }
    std::multiset<int32_t> got;
    const int32_t *q = R->pull + R->pullbeg[P];
    int32_t E = *q++;
    // Index of the block's first row at or after column f. The subscripts increase, so the rows
    // from there on are the ones that matter to P; the result is the row count if there are none.
    auto firstin = [&](int32_t h) {
      const int32_t *s = S->sub + S->subbeg[h];
      int32_t p = 0;
      while (p < S->panelrows[h] && s[p] < f) p++;
      return p;
    };
    for (int32_t e = 0; e < E; e++) {
      int32_t kind = *q++;
      if (kind == 0) {
        // An entry of kind 0 has to close the list, so a list can hold at most one.
        EXPECT_EQ(e, E - 1) << "kind 0 is last";
        int32_t K = *q++;
        for (int32_t i = 0; i < K; i++) {
          // Kind 0 is for blocks of a single column, and each comes with the position of its first
          // row in P, so the reader need not search for it.
          int32_t h = *q++, pos = *q++;
          got.insert(h);
          EXPECT_EQ(S->panelwidth[h], 1);
          EXPECT_EQ(R->remaining[h], 1);
          EXPECT_EQ(pos, firstin(h));
        }
      } else {
        EXPECT_EQ(kind, 2);
        // `sumcols` adds up the columns of all groups in the entry; `tfirst` and `jfirst` describe
        // the first block of the first group.
        int32_t G = *q++, sumcols = 0, firstrow = -1, tfirst = 0, jfirst = 0;
        for (int32_t g = 0; g < G; g++) {
          int32_t m = *q++, t = *q++;
          if (m > 1) batched++;
          std::vector<int32_t> tail;
          for (int32_t i = 0; i < m; i++) {
            int32_t h = *q++;
            got.insert(h);
            sumcols += bcols[h];
            int32_t p = firstin(h);
            const int32_t *s = S->sub + S->subbeg[h];
            // The blocks of a group must agree in the t rows that start at their first row in P;
            // the first block's rows serve as the reference.
            std::vector<int32_t> mine(s + p, s + p + t);
            EXPECT_GE(S->panelrows[h] - p, t);
            if (i == 0) tail = mine;
            EXPECT_EQ(mine, tail) << "group rows differ";
            if (g == 0 && i == 0) {
              firstrow = s[p];
              // `tfirst` counts the block's rows from P's first column to its end, and `jfirst`
              // those of them that fall within P's columns.
              tfirst = S->panelrows[h] - p;
              while (p + jfirst < S->panelrows[h] && s[p + jfirst] < f + w) jfirst++;
            }
          }
        }
        (void)firstrow;
        if (G > 1 || sumcols != 0) {
          bool single = G == 1 && q[-3] == 1;
          if (!single) {
            // The smallest sizes accepted here: 4 source columns over all groups, and a first
            // block with 4 rows from P's first column on, 4 of them within P's columns.
            EXPECT_GE(sumcols, 4);
            EXPECT_GE(tfirst, 4);
            EXPECT_GE(jfirst, 4);
          }
        }
      }
    }
    // Equal sets show that no updater is missing or foreign. Equal sizes then rule out duplicates,
    // which the conversion to a set would swallow.
    EXPECT_EQ(std::set<int32_t>(got.begin(), got.end()), expect) << P;
    EXPECT_EQ(got.size(), expect.size()) << "a block listed twice for " << P;
  }
  return batched;
}

TEST(SpcholPull, ListsCoverUpdatersOnce) {
  Fix f;
  std::mt19937 rng(9);
  for (const Case &c : structurecases()) {
    SCOPED_TRACE(c.name);
    spchol *S = f.make(c.P.n, 2);
    Pattern Q = c.P.permuted(amdperm(c.P));
    Analysis A = analyze(S, c.P.n, &Q, 0);
    Pattern B = Q.permuted(A.perm);
    ASSERT_EQ(setup(S, &B, A, c.P.n), 0);
    EXPECT_EQ(S->sched->pull[S->sched->pullbeg[0]], 0);  // the first panel has no updater
    checkpulllists(S);
    spchol_destroy(&S);
  }
}

// A set-up large enough to take its scratch from the buffer pool, repeated
// on the same object (the second one reuses the pool's blocks): both give
// the same structure, and every panel lists exactly its updaters.
TEST(SpcholPull, LargeSetupsRepeatFromThePool) {
  Fix f;
  Pattern P = grid(150, 150, 1);
  int32_t n = P.n;
  spchol *S = f.make(n, 1);
  Pattern Q = P.permuted(amdperm(P));
  Analysis A = analyze(S, n, &Q, 0);
  Pattern B = Q.permuted(A.perm);
  std::vector<int32_t> firstsub, firstpull;
  for (int rep = 0; rep < 2; rep++) {
    ASSERT_EQ(setup(S, &B, A, n), 0);
    spchol_sched *R = S->sched;
    int32_t np = S->numpanels;
    std::vector<int32_t> sub, pull;
    // Blocks are visited in increasing order and one block's rows are scanned together, so
    // comparing with the last element is enough to avoid duplicates, and the lists come out
    // sorted.
    std::vector<std::vector<int32_t>> expect(np);
    for (int32_t h = 0; h < np; h += R->remaining[h]) {
      int32_t bc = 0;
      for (int32_t p = h; p < h + R->remaining[h]; p++) bc += S->panelwidth[p];
      const int32_t *s = S->sub + S->subbeg[h];
      for (int32_t i = bc; i < S->panelrows[h]; i++) {
        // `colpanel` maps a row number, read as a column, to the panel holding that column, which
        // is the panel this row updates.
        std::vector<int32_t> &e = expect[S->colpanel[s[i]]];
        if (e.empty() || e.back() != h) e.push_back(h);
      }
    }
    for (int32_t k = 0; k < np; k++) {
      sub.insert(sub.end(), S->sub + S->subbeg[k], S->sub + S->subbeg[k] + S->panelrows[k]);
      const int32_t *q = R->pull + R->pullbeg[k];
      int32_t E = *q++;
      std::vector<int32_t> got;
      for (int32_t e = 0; e < E; e++)
        if (*q++ == 0) {
          // Each pair takes two words; the block is the first, and the position is skipped.
          for (int32_t K = *q++, i = 0; i < K; i++, q += 2) got.push_back(q[0]);
        } else {
          for (int32_t G = *q++, g = 0; g < G; g++) {
            int32_t m = *q;
            // Steps over the group's block count and row count to its first block head.
            q += 2;
            for (int32_t i = 0; i < m; i++) got.push_back(*q++);
          }
        }
      // The parse has left `q` one past the end of the list. No length is stored, so walking the
      // entries is what tells how many words to copy.
      pull.insert(pull.end(), (const int32_t *)R->pull + R->pullbeg[k], q);
      // The order within a list is free as far as this check goes, while `expect` is ascending.
      std::sort(got.begin(), got.end());
      ASSERT_EQ(got, expect[k]) << "panel " << k;
    }
    if (rep == 0) {
      firstsub = sub;
      firstpull = pull;
    } else {
      EXPECT_EQ(sub, firstsub);
      EXPECT_EQ(pull, firstpull);
    }
  }
  spchol_destroy(&S);
}

TEST(SpcholPull, BlocksSharingTrailingRowsAreBatched) {
  Fix f;
  // Three dense 4-column subtrees coupled to the same trailing rows: the
  // chain absorbs one, the other two end in the same rows.
  for (int32_t trailing : {8, 3}) {
    // Columns 0 to 11 form the three subtrees and the rest the shared trailing part. With 3
    // trailing rows a block can reach no more than 3 rows of a later panel, below the minimum of 4
    // that `checkpulllists` expects, so no batch may appear.
    int32_t n = 12 + trailing;
    Pattern P(n);
    for (int32_t s = 0; s < 3; s++)
      for (int32_t j = 4 * s; j < 4 * s + 4; j++) {
        for (int32_t i = j + 1; i < 4 * s + 4; i++) P.add(i, j);
        for (int32_t i = 12; i < n; i++) P.add(i, j);
      }
    for (int32_t j = 12; j < n; j++)
      for (int32_t i = j + 1; i < n; i++) P.add(i, j);
    P.finish();
    spchol *S = f.make(n);
    Analysis A = analyze(S, n, &P, 0);
    Pattern B = P.permuted(A.perm);
    ASSERT_EQ(setup(S, &B, A, n), 0);
    int32_t batched = checkpulllists(S);
    if (trailing == 8)
      EXPECT_GT(batched, 0);
    else
      EXPECT_EQ(batched, 0);
    spchol_destroy(&S);
  }
}

// ---------------------------------------------------------------------------
// Loading, reach, dump.

TEST(SpcholLoad, ValuesLandWhereTheStructureSays) {
  Fix f;
  std::mt19937 rng(21);
  for (const Case &c : structurecases()) {
    SCOPED_TRACE(c.name);
    Loaded L;
    spchol *S = loaded(f, c.P, L, rng, 1);
    int32_t n, np, *width, *rows, *sub;
    int64_t *subbeg, *valbeg;
    double *val;
    spchol_getstructure(S, &n, &np, &width, &rows, nullptr, &subbeg, &sub, &valbeg, &val);
    // dense lower triangle of M
    std::map<std::pair<int32_t, int32_t>, double> want;
    for (int32_t j = 0; j < n; j++)
      for (int32_t e = L.M->p[j]; e < L.M->p[j + 1]; e++)
        if (L.M->i[e] >= j) want[{L.M->i[e], j}] = L.M->x[e];
    int64_t found = 0;
    for (int32_t k = 0; k < np; k++) {
      const int32_t *s = sub + subbeg[k];
      for (int32_t p = 0; p < rows[k]; p++)
        for (int32_t j = 0; j < width[k] && j <= p; j++) {
          // Panel columns are consecutive, so position j stands for column s[0] + j. Values lie
          // row by row: in a panel of width 4, row position 5 and column 2 are at offset 5 * 4 + 2
          // = 22.
          auto it = want.find({s[p], s[0] + j});
          double x = val[valbeg[k] + (int64_t)p * width[k] + j];
          if (it == want.end()) {
            // Positions that exist just because of fill or panel shape must be exactly zero after
            // loading.
            ASSERT_EQ(x, 0.0);
          } else {
            ASSERT_EQ(x, it->second);
            found++;
          }
        }
    }
    // The loop shows that what is stored is right; this count shows that no matrix entry was left
    // out.
    EXPECT_EQ(found, (int64_t)want.size());
    // loading again gives identical storage
    std::vector<double> first(val, val + S->sched->valsize);
    // Collects the upper triangle by columns this time. By symmetry an entry (i, j) with i <= j
    // has to land at the stored position (j, i), giving the same storage.
    std::vector<int32_t> len(n, 0), idx;
    std::vector<int64_t> beg(n);
    std::vector<double> v;
    for (int32_t j = 0; j < n; j++) {
      beg[j] = (int64_t)idx.size();
      for (int32_t e = L.M->p[j]; e < L.M->p[j + 1]; e++)
        if (L.M->i[e] <= j) {
          idx.push_back(L.M->i[e]);
          v.push_back(L.M->x[e]);
          len[j]++;
        }
    }
    idx.push_back(0);
    v.push_back(0);
    // Spoils one value first, so a second load that left the storage untouched would be caught.
    val[0] = 99.0;
    ASSERT_EQ(spchol_loadmatrix(S, 0, len.data(), beg.data(), idx.data(), v.data()), 0);
    // Compares bytes over the whole value array, so the sign of a zero and the unused parts of the
    // panels must agree too.
    EXPECT_EQ(0, memcmp(first.data(), val, sizeof(double) * first.size()));
    spchol_destroy(&S);
  }
}

TEST(SpcholLoad, ZeroAndAddColumn) {
  Fix f;
  std::mt19937 rng(2);
  Loaded L;
  spchol *S = loaded(f, grid(9, 9, 1), L, rng);
  // A nonzero value, so that the reset by `spchol_zerofactor` can be seen.
  S->nc = 2;
  spchol_zerofactor(S);
  EXPECT_EQ(S->nc, 0);
  for (int64_t i = 0; i < S->sched->valsize; i++) ASSERT_EQ(S->val[i], 0.0);
  int32_t n = S->n;
  for (int32_t k = 0; k < S->numpanels; k++) {
    int32_t w = S->panelwidth[k], m = S->panelrows[k], c0 = S->sub[S->subbeg[k]];
    // First and last column of the panel. The set merges them when w is 1, so that no column is
    // added twice and the stored values stay at exactly 1.0.
    for (int32_t c : std::set<int32_t>{0, w - 1}) {
      std::vector<double> x(n, 1.0);
      spchol_addcolumn(S, c0 + c, x.data());
      int32_t cleared = 0;
      for (double v : x) cleared += v == 0.0;
      // Adding a column also clears the entries it took from `x`. Column c of a panel has the rows
      // from position c down, so m = 10 and c = 3 clear 10 - 3 = 7 entries.
      EXPECT_EQ(cleared, m - c);
      for (int32_t p = c; p < m; p++) EXPECT_EQ(S->val[S->valbeg[k] + (int64_t)p * w + c], 1.0);
    }
  }
  spchol_destroy(&S);
}

TEST(SpcholReach, MatchesCxsparseReach) {
  Fix f;
  std::mt19937 rng(4);
  for (const Case &c : structurecases()) {
    SCOPED_TRACE(c.name);
    Loaded L;
    spchol *S = loaded(f, c.P, L, rng, 1);
    int32_t n = S->n;
    // the stored structure as a column-compressed L
    cs_di *T = cs_di_spalloc(n, n, S->sched->nnzl, 1, 1);
    // Enters the full stored structure, padding zeros included, because the reach works on stored
    // panels and not on the exact factor.
    for (int32_t k = 0; k < S->numpanels; k++) {
      const int32_t *s = S->sub + S->subbeg[k];
      for (int32_t j = 0; j < S->panelwidth[k]; j++)
        for (int32_t p = j; p < S->panelrows[k]; p++) cs_di_entry(T, s[p], s[0] + j, 1.0);
    }
    cs_di *G = cs_di_compress(T);
    cs_di_spfree(T);
    // `flags` has to be all zero on entry. `xi` needs 2n words: CXSparse uses them for its stack
    // and for the result.
    std::vector<int32_t> flags(bitvec_words(n), 0), out(n), xi(2 * n);
    for (int trial = 0; trial < 20; trial++) {
      std::vector<int32_t> cols;
      int32_t cnt = 1 + (int32_t)(rng() % 4);
      for (int32_t i = 0; i < cnt; i++) cols.push_back((int32_t)(rng() % n));
      // A column named twice must still be reported once.
      cols.push_back(cols[0]);  // a duplicate
      int64_t flops = -1;
      int32_t outcount = -1;
      ASSERT_EQ(spchol_solvereach(S, (int32_t)cols.size(), cols.data(), &flops, &outcount, out.data(), flags.data()),
                0);
      // The call cleans up its marks, which lets the next trial pass the same array without
      // clearing it.
      for (int32_t w : flags) ASSERT_EQ(w, 0);
      cs_di *b = cs_di_spalloc(n, 1, (int32_t)cols.size(), 1, 0);
      b->p[0] = 0;
      for (size_t i = 0; i < cols.size(); i++) {
        b->i[i] = cols[i];
        b->x[i] = 1.0;
      }
      b->p[1] = (int32_t)cols.size();
      // CXSparse returns the start of the result, which fills xi[top] to xi[n - 1]. It marks
      // visited columns in G->p and restores them before returning, so the column lengths can be
      // read below.
      int32_t top = cs_di_reach(G, b, 0, xi.data(), nullptr);
      std::set<int32_t> want(xi.begin() + top, xi.begin() + n);
      std::vector<int32_t> got(out.begin(), out.begin() + outcount);
      EXPECT_EQ(std::set<int32_t>(got.begin(), got.end()), want);
      // The output order is not compared. The count is, since a repeated column would vanish in
      // the set.
      EXPECT_EQ((size_t)outcount, want.size());
      int64_t fl = 0;
      // Two operations per stored entry of each reached column, diagonal included: columns of 5
      // and 3 entries give 10 + 6 = 16.
      for (int32_t a : want) fl += 2 * (G->p[a + 1] - G->p[a]);
      EXPECT_EQ(flops, fl);
      cs_di_spfree(b);
    }
    cs_di_spfree(G);
    spchol_destroy(&S);
  }
}

TEST(SpcholWrite, FilesReadBackAndWriterFailures) {
  Fix f;
  std::mt19937 rng(8);
  Loaded L;
  spchol *S = loaded(f, grid(7, 6, 1), L, rng);
  // a few special values
  int32_t k = 0;
  // The diagonal of column 0. Negative zero equals 0.0, so dropping zeros has to remove it, and
  // the dropped file is sure to be shorter than the full one.
  S->val[S->valbeg[k]] = -0.0;
  // The last row of panel 1 in that panel's first column.
  int64_t nanpos = storedpos(S, S->sub[S->subbeg[1] + S->panelrows[1] - 1], S->sub[S->subbeg[1]]);
  // NaN is unequal to zero, so it must survive with and without dropping.
  S->val[nanpos] = NAN;
  std::string dir = lyraxtest::temp_dir("spchol");
  for (int32_t binary : {0, 1})
    for (int32_t drop : {0, 1}) {
      std::string path = dir + "/L" + std::to_string(binary) + std::to_string(drop);
      ASSERT_EQ(spchol_writefactor(S, drop, binary, path.c_str()), 0);
      int32_t origin, nr, ncol, *len = nullptr, *idx = nullptr;
      int64_t *beg = nullptr;
      double *v = nullptr;
      int32_t st = binary ? matrixio_readsparsebin(f.env.sys, path.c_str(), &origin, &nr, &ncol, &len, &beg, &idx, &v)
                          : matrixio_readsparse(f.env.sys, path.c_str(), &origin, &nr, &ncol, &len, &beg, &idx, &v);
      ASSERT_EQ(st, 0);
      EXPECT_EQ(nr, S->n);
      EXPECT_EQ(ncol, S->n);
      int64_t total = 0, nans = 0;
      for (int32_t c = 0; c < ncol; c++)
        for (int32_t e = 0; e < len[c]; e++) {
          // Maps row and column back to the place in `val`; a negative result would mean that the
          // file has an entry outside the structure.
          int64_t p = storedpos(S, idx[beg[c] + e], c);
          ASSERT_GE(p, 0);
          double x = v[beg[c] + e];
          // NaN differs from itself, so it is recognised by its position rather than by its value.
          if (std::isnan(x)) {
            nans++;
            EXPECT_EQ(p, nanpos);
          } else {
            // Exact equality for the text file as well, so the writer has to print enough digits
            // to restore each double.
            EXPECT_EQ(x, S->val[p]);
            if (drop) EXPECT_NE(x, 0.0);
          }
          total++;
        }
      EXPECT_EQ(nans, 1);
      // Without dropping, stored zeros are written too and the count is the full nnzl.
      if (!drop) EXPECT_EQ(total, S->sched->nnzl);
      else EXPECT_LT(total, S->sched->nnzl);
      // The readers allocate these four arrays through the environment, and the caller has to free
      // them there.
      SYSENV_FREE(f.env.sys, len);
      SYSENV_FREE(f.env.sys, beg);
      SYSENV_FREE(f.env.sys, idx);
      SYSENV_FREE(f.env.sys, v);
    }
  // A writer that fails makes the dump fail.
  EXPECT_NE(spchol_writefactor(S, 0, 0, (dir + "/missing/L").c_str()), 0);
  EXPECT_NE(spchol_writefactor(S, 0, 1, (dir + "/missing/L").c_str()), 0);
  // On Linux this device opens normally and then refuses writes as if the disk were full, so the
  // error appears during writing or closing and not on opening.
  EXPECT_NE(spchol_writefactor(S, 0, 0, "/dev/full"), 0);
  std::string cmd = "rm -rf '" + dir + "'";
  EXPECT_EQ(system(cmd.c_str()), 0);
  spchol_destroy(&S);
}

// ---------------------------------------------------------------------------
// Object, names, printing.

TEST(SpcholObject, CreateDefaultsAndPrinting) {
  Fix f;
  // Asking for 0 threads leaves the choice to the object, which must end up with at least one.
  spchol *S = f.make(0, 0);
  EXPECT_GE(S->numthreads, 1);
  EXPECT_EQ(spchol_getiparam(S, 2), 1);
  EXPECT_EQ(spchol_getdparam(S, 0), 1e-12);
  EXPECT_EQ(S->op.factor, spchol_factor);
  EXPECT_EQ(S->op.slot14, nullptr);
  EXPECT_EQ(S->op.loadmatrix, spchol_loadmatrix);
  char name[256];
  EXPECT_STREQ(spchol_timername(16, 256, name), "16");
  EXPECT_STREQ(spchol_timername(59, 256, name), "..... ws=1 ");
  EXPECT_STREQ(spchol_timername(83, 256, name), "83");
  // Start values that would sum to -2 if the call left them alone. The other outputs are not
  // wanted and passed as null.
  int32_t n = -1, np = -1;
  spchol_getstructure(S, &n, &np, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(n + np, 0);
  // Printing has to work before any set-up, with the statistics still zero.
  spchol_printsummary(S);
  EXPECT_NE(f.out.find("\n*spchol summary.\n\n* iinf summary.\n\n* liinf summary.\n"), std::string::npos) << f.out;
  EXPECT_NE(f.out.find("A nz                                         : 0"), std::string::npos);
  EXPECT_NE(f.out.find("Factor flops total"), std::string::npos);
  EXPECT_NE(f.out.find("* tiinf summary.\n\n* Giga Flops per second summary.\n"), std::string::npos);
  f.out.clear();
  spchol_printl(S);
  EXPECT_EQ(f.out, "L. numpanels: 0 nc: 0\n");
  spchol_destroy(&S);
  spchol_destroy(&S);  // NULL: nothing

  // A timed set-up shows up in the summary; printl lists columns.
  S = f.make(4);
  spchol_setiparam(S, 1, 2);
  Analysis A = analyze(S, 3, nullptr, 0);
  ASSERT_EQ(setup(S, nullptr, A, 3), 0);
  f.out.clear();
  spchol_printsummary(S);
  EXPECT_NE(f.out.find("Dimension                                    : 3"), std::string::npos) << f.out;
  EXPECT_NE(f.out.find("Setup"), std::string::npos);
  // Gives the values a defined content, so that the printed entry below is exactly zero.
  spchol_zerofactor(S);
  f.out.clear();
  spchol_printl(S);
  EXPECT_EQ(f.out.substr(0, 22), "L. numpanels: 2 nc: 0\n");
  EXPECT_NE(f.out.find("2,1: 0.000000e+00[2]\n"), std::string::npos) << f.out;
  spchol_destroy(&S);
}

// Makes the k-th allocation of one operation fail, for k = 1, 2, and so on until the operation
// succeeds. `op` selects creation, analysis, set-up or loading; the steps before the selected one
// must succeed.
TEST(SpcholObject, FailingAllocations) {
  Pattern P = grid(8, 7, 1);
  std::mt19937 rng(1);
  for (int op = 0; op < 4; op++)
    for (int64_t k = 1; k < 400; k++) {
      FailAlloc fa;
      // A new environment for every attempt, so each starts from the same state and nothing left
      // by an earlier failure can help or harm it.
      sysenv *sys = sysenv_create(1, 10, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                  lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
      ASSERT_NE(sys, nullptr);
      bufenv *pool = bufenv_create(sys, 64, 0);
      mathenv *T = mathenv_create(sys, pool);
      int32_t st = -1, ok = 0;
      // `fail_at` is an absolute allocation number, so k is added to the count so far. It is set
      // right before the tested call, which keeps the earlier steps unaffected.
      if (op == 0) fa.fail_at = fa.count + k;
      spchol *S = spchol_create(sys, pool, T, 2, P.n, 1, &st);
      if (op == 0) {
        ok = st == 0;
        // Creation either succeeds with an object or returns status 1 and a null pointer, with
        // nothing in between.
        EXPECT_TRUE(st == 0 ? S != nullptr : (st == 1 && S == nullptr));
      } else {
        ASSERT_EQ(st, 0);
        if (op == 1) fa.fail_at = fa.count + k;
        Analysis A = analyze(S, P.n, &P, 1);
        if (op == 1) {
          ok = A.status == 0;
          EXPECT_TRUE(A.status == 0 || A.status == 1);
        } else {
          ASSERT_EQ(A.status, 0);
          Pattern B = P.permuted(A.perm);
          if (op == 2) fa.fail_at = fa.count + k;
          int32_t s2 = setup(S, &B, A, P.n);
          if (op == 2) {
            ok = s2 == 0;
            EXPECT_TRUE(s2 == 0 || s2 == 1);
            // A failed set-up must leave an empty structure, not the sizes of the one it could not
            // finish.
            if (s2) EXPECT_EQ(S->n + S->numpanels, 0);
          } else {
            ASSERT_EQ(s2, 0);
            // A diagonal matrix, one entry of 2.0 per column. It fits the structure of any pattern
            // of this size, so it can be loaded here.
            std::vector<int32_t> len(P.n, 1), idx(P.n);
            std::vector<int64_t> beg(P.n);
            std::vector<double> v(P.n, 2.0);
            for (int32_t j = 0; j < P.n; j++) idx[j] = j, beg[j] = j;
            fa.fail_at = fa.count + k;
            int32_t s3 = spchol_loadmatrix(S, 0, len.data(), beg.data(), idx.data(), v.data());
            ok = s3 == 0;
            EXPECT_TRUE(s3 == 0 || s3 == 1);
          }
        }
      }
      // Disarms the failure before tear-down. The objects then go in reverse order of creation,
      // since each was built on the ones before it.
      fa.fail_at = 0;
      spchol_destroy(&S);
      mathenv_free(&T);
      bufenv_delete(&pool);
      EXPECT_EQ(sysenv_delete(&sys), 0);
      // No allocation may be left, whether the operation failed or not.
      EXPECT_EQ(fa.live, 0) << op << " " << k;
      // The first success means that k lies beyond the allocations the operation depends on, so
      // larger values would add nothing.
      if (ok) break;
    }
}

}  // namespace
