// The ordering graph, the symbolic analysis of symmetric patterns and the
// pattern transforms, checked against CXSparse.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cpub/sysenv.h"
#include "order/symord.h"
#include "support/ordertest.h"
#include "support/testsupport.h"

namespace {

using lyraxtest::FailAlloc;
using lyraxtest::SymPattern;

// With a FailAlloc the environment sends its memory requests through the counting allocator.
// Creating the environment already uses that allocator, so tests choose the failing request after
// this call returns.
sysenv *makesys(FailAlloc *fa = nullptr) {
  if (fa)
    return sysenv_create(1, 10, fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                         lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
  return sysenv_create(1, 10, nullptr, nullptr, nullptr, nullptr, nullptr);
}

sysenv *makefatalsys() { return lyraxtest::make_fatal_sysenv(); }

void capture(void *h, const char *t) { *static_cast<std::string *>(h) += t; }

// A node's list begins at ifir[i] and has isze[i] places reserved, but just the first iuse[i] hold
// neighbours. Reading up to isze[i] would pick up unused places.
std::vector<int32_t> list_of(const symord *g, int32_t i) {
  return std::vector<int32_t>(g->adj + g->ifir[i], g->adj + g->ifir[i] + g->iuse[i]);
}

// The path 0-1-2 as the lower triangle: column 0 holds {1}, column 1 holds {2}.
SymPattern path3() { return lyraxtest::pattern_from_edges("path3", 3, {{1, 0}, {2, 1}}); }

// The pattern names an edge once and the graph stores it at both ends, which is why callers with
// edges pass twice the pattern's count as extra.
symord *load(sysenv *sys, const SymPattern &p, int64_t extra) {
  symord *g = symord_create(sys, p.n, extra);
  symord_loadpattern(g, p.n, p.len.data(), p.start.data(), p.idx.data());
  return g;
}

// A file that cannot be opened yields an empty string, and a read error ends the loop with what
// was read so far. Either way the caller's comparison fails instead of the helper.
std::string gunzip(const std::string &path) {
  gzFile f = gzopen(path.c_str(), "rb");
  std::string out;
  char buf[4096];
  int k;
  while (f && (k = gzread(f, buf, sizeof buf)) > 0) out.append(buf, (size_t)k);
  if (f) gzclose(f);
  return out;
}

using lyraxtest::slurp;

TEST(SymordGraph, PathFromTheLowerTriangle) {
  sysenv *sys = makesys();
  SymPattern p = path3();
  symord *g = load(sys, p, 2 * p.nnz());
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->n, 3);
  // These are reserved places, not neighbours: the lists need 1 + 2 + 1 = 4, and a spare place for
  // each of the three nodes makes 7. ffree is the first position after them.
  EXPECT_EQ(g->nnz, 7);
  EXPECT_EQ(g->ffree, 7);
  EXPECT_EQ(std::vector<int32_t>(g->isze, g->isze + 3), (std::vector<int32_t>{2, 3, 2}));
  EXPECT_EQ(std::vector<int64_t>(g->ifir, g->ifir + 3), (std::vector<int64_t>{0, 2, 5}));
  EXPECT_EQ(list_of(g, 0), (std::vector<int32_t>{1}));
  // Node 1 takes 2 from its own column and 0 as the mirror of the entry in column 0. The
  // comparison also fixes their order.
  EXPECT_EQ(list_of(g, 1), (std::vector<int32_t>{2, 0}));
  EXPECT_EQ(list_of(g, 2), (std::vector<int32_t>{1}));
  EXPECT_EQ(g->frow, 0);
  EXPECT_EQ(g->lrow, 2);
  // The rows form a doubly linked list from frow to lrow. The value n, here 3, marks the missing
  // neighbour at both ends.
  EXPECT_EQ(std::vector<int32_t>(g->prev, g->prev + 3), (std::vector<int32_t>{3, 0, 1}));
  EXPECT_EQ(std::vector<int32_t>(g->next, g->next + 3), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(symord_getnpre(g, 0), 0);
  EXPECT_EQ(symord_getn(g), 3);
  EXPECT_EQ(g->otype, 1);

  std::string dir = lyraxtest::temp_dir("symord");
  std::string name = dir + "/sg-order-ml.sg.gz";
  EXPECT_EQ(symord_write(g, name.c_str()), 0);
  // The text holds the node count, the edge count and then one edge per line as row and column
  // from 0. An edge is written once although the graph lists it at both ends.
  EXPECT_EQ(gunzip(name), "3\n2\n1 0\n2 1\n");
  // The file has to go first, since a directory that still has entries cannot be removed.
  std::remove(name.c_str());
  std::remove(dir.c_str());
  symord_destroy(&g);
  EXPECT_EQ(g, nullptr);
  // The first call cleared the pointer, so this one checks that destroying a null graph is
  // allowed.
  symord_destroy(&g);
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

TEST(SymordGraph, InitAddadjAndAddedge) {
  sysenv *sys = makesys();
  symord *g = symord_create(sys, 5, 20);
  // Node 0 lists {1, 2} through addadj; 3-4 is an edge; a self edge stores nothing.
  std::vector<int32_t> deg{2, 1, 1, 1, 1};
  symord_init(g, 5, deg.data());
  EXPECT_EQ(g->nnz, 11);
  EXPECT_EQ(g->ffree, 11);
  EXPECT_EQ(std::vector<int32_t>(g->isze, g->isze + 5), (std::vector<int32_t>{3, 2, 2, 2, 2}));
  int32_t l0[] = {1, 2};
  symord_addadj(g, 0, 2, l0);
  symord_addedge(g, 3, 4);
  symord_addedge(g, 2, 2);
  EXPECT_EQ(list_of(g, 0), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(list_of(g, 1), (std::vector<int32_t>{0}));
  EXPECT_EQ(list_of(g, 2), (std::vector<int32_t>{0}));
  EXPECT_EQ(list_of(g, 3), (std::vector<int32_t>{4}));
  EXPECT_EQ(list_of(g, 4), (std::vector<int32_t>{3}));
  // n = 0 resets the statistics only.
  g->npre = 7;
  g->times[2] = 1.5;
  symord_init(g, 0, nullptr);
  EXPECT_EQ(g->n, 5);
  EXPECT_EQ(g->npre, 0);
  EXPECT_EQ(g->times[2], 0.0);
  symord_destroy(&g);
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

TEST(SymordGraph, WriteReportsFailedOpenWriteAndClose) {
  sysenv *sys = makesys();
  SymPattern p = lyraxtest::grid2d(30, 30);
  symord *g = load(sys, p, 2 * p.nnz());
  // A directory that does not exist: the open fails.
  EXPECT_EQ(symord_write(g, "/nonexistent-dir/x.sg.gz"), 2);
  // A device that takes no bytes: the write or the close fails and says so.
  EXPECT_EQ(symord_write(g, "/dev/full"), 5);
  symord_destroy(&g);
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

TEST(SymordGraph, DumpsparseWritesOneStatement) {
  sysenv *sys = makesys();
  std::string out;
  sysenv_addsink(sys, 0, &out, capture);
  std::string dir = lyraxtest::temp_dir("symorddump");
  std::string name = dir + "/g.m";
  // The path 0-1-2-3: six list entries, so every list wraps after four items.
  SymPattern p = lyraxtest::pattern_from_edges("path4", 4, {{1, 0}, {2, 1}, {3, 2}});
  symord *g = load(sys, p, 2 * p.nnz());
  EXPECT_EQ(symord_dumpsparse(g, name.c_str(), "A"), 0);
  // The statement holds row numbers, column numbers and values, counted from 1. Node 1 of the path
  // has the neighbours 2 and 0, so column 2 contributes the rows 3 and 1 in that order.
  EXPECT_EQ(slurp(name), "A = sparse([2,3,1,4, ...\n2,3],[1,2,2,3, ...\n3,4],[1,1,1,1, ...\n1,1],4,4);\n");
  EXPECT_EQ(out, "Writing: " + name + "\nDumping now.\n");
  symord_destroy(&g);
  // An empty graph writes empty lists.
  SymPattern d = lyraxtest::diagonal(2);
  g = load(sys, d, 0);
  EXPECT_EQ(symord_dumpsparse(g, name.c_str(), "B"), 0);
  EXPECT_EQ(slurp(name), "B = sparse([],...\n[],...\n[],2,2);\n");
  // The captured text is emptied so that the next comparison sees the messages of the failing call
  // alone.
  out.clear();
  EXPECT_EQ(symord_dumpsparse(g, "/nonexistent-dir/g.m", "B"), 2);
  EXPECT_EQ(out, "Writing: /nonexistent-dir/g.m\nError while openning. 2\n");
  symord_destroy(&g);
  std::remove(name.c_str());
  std::remove(dir.c_str());
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

TEST(SymordGraph, OutOfMemoryInCreateAndDumpsparse) {
  std::string dir = lyraxtest::temp_dir("symordoom");
  std::string name = dir + "/g.m";
  SymPattern p = lyraxtest::grid2d(5, 6);
  bool created = false, dumped = false;
  // Each round lets a later memory request fail, starting with the first. The loop ends when k has
  // passed the requests of both the creation and the dump, so the failure points along the way are
  // tried in turn.
  for (int64_t k = 1; !(created && dumped); k++) {
    FailAlloc fa;
    sysenv *sys = makesys(&fa);
    // The count already includes the requests made while sys was created. Adding k to it makes k =
    // 1 the first request of the code under test.
    fa.fail_at = fa.count + k;
    symord *g = symord_create(sys, p.n, 2 * p.nnz());
    if (g) {
      created = true;
      symord_loadpattern(g, p.n, p.len.data(), p.start.data(), p.idx.data());
      int32_t rc = symord_dumpsparse(g, name.c_str(), "A");
      EXPECT_TRUE(rc == 0 || rc == 1) << rc;
      dumped = rc == 0;
      symord_destroy(&g);
    }
    EXPECT_EQ(sysenv_delete(&sys), 0) << k;
    // The check applies to failed and successful rounds alike: after the environment is deleted,
    // no block may remain.
    EXPECT_EQ(fa.live, 0) << k;
  }
  std::remove(name.c_str());
  std::remove(dir.c_str());
}

TEST(SymordGraph, PrintsummaryPrintsTheTimes) {
  sysenv *sys = makesys();
  std::string out;
  sysenv_addsink(sys, 0, &out, capture);
  symord *g = symord_create(sys, 1, 0);
  g->times[0] = 1.0;
  g->times[1] = 0.25;
  g->times[2] = 2.0;
  symord_printsummary(g);
  EXPECT_EQ(out,
            "Order summary\nx1 pivot                 : 1.00e+00\nSub. x1 pivot ind.       : 2.50e-01\n"
            "Total                    : 2.00e+00\n");
  symord_destroy(&g);
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

// There is no cleanup because the call is expected to end the process inside the loader. Returning
// normally would make the death test fail.
void load_into(int32_t nmax, int64_t extra) {
  SymPattern p = path3();
  sysenv *sys = makefatalsys();
  symord *g = symord_create(sys, nmax, extra);
  symord_loadpattern(g, p.n, p.len.data(), p.start.data(), p.idx.data());
}

TEST(SymordGraphDeath, LoadersCheckTheirRoom) {
  // The path has three nodes and needs four list entries. The first call gives room for two nodes,
  // the second has enough nodes but room for three entries.
  EXPECT_DEATH(load_into(2, 100), "Assertion failed at .*src/order/symord.cpp");
  EXPECT_DEATH(load_into(3, 3), "Assertion failed at .*src/order/symord.cpp");
}

// ---------------------------------------------------------------------------
// Symbolic analysis against CXSparse.

std::vector<int32_t> random_perm(int32_t n, uint32_t seed) {
  std::vector<int32_t> p(n);
  for (int32_t i = 0; i < n; i++) p[i] = i;
  // The sequence of mt19937 is fixed by the standard, but std::shuffle may use it differently in
  // another library. Expected values must therefore be computed from the permutation and not
  // written down as constants.
  std::mt19937 rng(seed);
  std::shuffle(p.begin(), p.end(), rng);
  return p;
}

std::vector<int32_t> identity(int32_t n) {
  std::vector<int32_t> id(n);
  for (int32_t i = 0; i < n; i++) id[i] = i;
  return id;
}

// perm[k] names the node at position k, and the result gives the position of a node. For perm {2,
// 0, 1} it is {1, 2, 0}: node 2 sits at position 0.
std::vector<int32_t> inverse(const std::vector<int32_t> &perm) {
  std::vector<int32_t> inv(perm.size());
  for (size_t k = 0; k < perm.size(); k++) inv[perm[k]] = (int32_t)k;
  return inv;
}

// The inverse of a random order on small patterns; AMD's on large ones keeps
// the factor formed by the reference small.
std::vector<int32_t> factor_order(const SymPattern &p, uint32_t seed) {
  return inverse(p.n <= 400 ? random_perm(p.n, seed) : lyraxtest::amd_perm(p));
}

// CSparse's analysis of P A P' (upper triangle): parent, post and the
// off-diagonal column counts, and L of a positive definite matrix with that pattern.
struct CsRef {
  std::vector<int32_t> parent, post, counts;
  std::vector<std::vector<int32_t>> lcols;  // below-diagonal rows of each column of L, sorted
  // The reference is built step by step: the permuted upper triangle, its elimination tree, the
  // postorder of that tree, then the column counts that need both. The numeric factor is formed on
  // request, because just some tests compare the rows of L.
  CsRef(const SymPattern &p, const std::vector<int32_t> &inv, bool factor) {
    int32_t n = p.n;
    cs_di *A = lyraxtest::to_cs_upper(p, true);
    std::vector<int> pinv(inv.begin(), inv.end());
    // The last argument keeps the numeric values, which cs_di_chol needs later.
    cs_di *C = cs_di_symperm(A, pinv.data(), 1);
    int *par = cs_di_etree(C, 0);
    int *pst = cs_di_post(par, n);
    int *cnt = cs_di_counts(C, par, pst, 0);
    parent.assign(par, par + n);
    // CSparse marks a root with -1, while the code under test uses n.
    for (auto &x : parent)
      if (x < 0) x = n;
    post.assign(pst, pst + n);
    // CSparse counts the diagonal entry of a column and the code under test does not, hence the 1
    // taken off.
    for (int32_t j = 0; j < n; j++) counts.push_back(cnt[j] - 1);
    if (factor) {
      // Order 0 keeps the natural order. Another ordering here would permute C again, and the rows
      // of L would no longer match the tree and the counts above.
      cs_dis *S = cs_di_schol(0, C);
      cs_din *N = cs_di_chol(C, S);
      lcols.resize(n);
      for (int32_t j = 0; j < n; j++)
        for (int q = N->L->p[j]; q < N->L->p[j + 1]; q++)
          if (N->L->i[q] != j) lcols[j].push_back(N->L->i[q]);
      for (auto &col : lcols) std::sort(col.begin(), col.end());
      cs_di_nfree(N);
      cs_di_sfree(S);
    }
    cs_di_free(cnt);
    cs_di_free(pst);
    cs_di_free(par);
    cs_di_spfree(C);
    cs_di_spfree(A);
  }
};

// The start values -1 cannot be valid results, so an output that was never set shows up in a
// comparison.
struct Analysis {
  std::vector<int32_t> parent, post, counts;
  int64_t nnzL = -1;
  double flops = -1;
};

Analysis analyze(sysenv *sys, const SymPattern &p, const std::vector<int32_t> &inv, bool withparent) {
  int32_t n = p.n;
  int64_t offset = 3;
  // The routine is told to begin at offset 3, which leaves three places in front. Behind the
  // offset it gets 7n + 1 integers; with n = 9 that is 64, one more than the 63 it asks for in the
  // death test below.
  std::vector<int32_t> work(offset + 7 * (size_t)n + 1, -1);
  Analysis a;
  a.parent.assign(n, -1);
  bigint flops;
  int32_t rc = symord_analyze(sys, n, p.len.data(), p.start.data(), p.idx.data(), inv.data(),
                              withparent ? a.parent.data() : nullptr, &a.nnzL, &flops, offset,
                              (int64_t)work.size(), work.data());
  EXPECT_EQ(rc, 0);
  // The results are read from the front of the work area: postorder first, then column counts.
  // When the caller gave no parent array, the tree comes before them and shifts both by n.
  int64_t at = offset;
  if (!withparent) {
    a.parent.assign(work.begin() + at, work.begin() + at + n);
    at += n;
  }
  a.post.assign(work.begin() + at, work.begin() + at + n);
  a.counts.assign(work.begin() + at + n, work.begin() + at + 2 * n);
  a.flops = bigint_todouble(&flops);
  return a;
}

TEST(SymordSymbolic, AnalyzeEqualsCSparse) {
  sysenv *sys = makesys();
  for (const SymPattern &p : lyraxtest::pattern_table()) {
    for (int variant = 0; variant < 2; variant++) {
      SCOPED_TRACE(p.name + (variant ? " permuted" : " natural"));
      // The natural order runs with a parent array and the permuted one without, so the two
      // layouts of the work area are both covered.
      std::vector<int32_t> inv = variant ? inverse(random_perm(p.n, 17)) : identity(p.n);
      CsRef ref(p, inv, false);
      Analysis a = analyze(sys, p, inv, variant == 0);
      EXPECT_EQ(a.parent, ref.parent);
      EXPECT_EQ(a.post, ref.post);
      EXPECT_EQ(a.counts, ref.counts);
      int64_t nnz = 0;
      double flops = 0;
      for (int32_t c : ref.counts) {
        nnz += c;
        // A column with c entries below the diagonal adds c * (c + 1), so a column with 3 adds 12.
        // The terms are whole numbers, which permits an exact comparison while the sum stays
        // within the precision of a double.
        flops += (double)c * (c + 1);
      }
      EXPECT_EQ(a.nnzL, nnz);
      EXPECT_EQ(a.flops, flops);
    }
  }
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

// Appends column j's entries to a column-wise pattern (start, len, idx).
void appendcolumn(int32_t j, const std::vector<int32_t> &col, std::vector<int64_t> &start, std::vector<int32_t> &len,
                  std::vector<int32_t> &idx) {
  // The start must be taken before the entries are inserted. The order of the calls decides the
  // layout of idx, not the column number, so columns may be added in any order as long as start
  // and len already have their full size.
  start[j] = (int64_t)idx.size();
  len[j] = (int32_t)col.size();
  idx.insert(idx.end(), col.begin(), col.end());
}

// The columns of the lower triangle of P A P' (inv the inverse order), rows
// in the pattern's order.
std::vector<std::vector<int32_t>> lowercolumns(const SymPattern &p, const std::vector<int32_t> &inv) {
  std::vector<std::vector<int32_t>> cols(p.n);
  for (int32_t j = 0; j < p.n; j++)
    for (int64_t q = p.start[j]; q < p.start[j] + p.len[j]; q++) {
      // After renumbering, an entry may lie in either triangle. The smaller position becomes the
      // column and the larger the row: positions 3 and 1 give row 3 in column 1.
      int32_t a = inv[p.idx[q]], b = inv[j];
      cols[std::min(a, b)].push_back(std::max(a, b));
    }
  return cols;
}

TEST(SymordSymbolic, ColcountWithoutPostorderAndRowcount) {
  sysenv *sys = makesys();
  for (const SymPattern &p : lyraxtest::pattern_table()) {
    SCOPED_TRACE(p.name);
    int32_t n = p.n;
    std::vector<int32_t> inv = factor_order(p, 5);
    CsRef ref(p, inv, true);
    // The lower triangle of P A P' with increasing rows, built here by hand.
    std::vector<std::vector<int32_t>> cols = lowercolumns(p, inv);
    std::vector<int32_t> len(n), idx;
    std::vector<int64_t> start(n);
    for (int32_t j = 0; j < n; j++) {
      std::sort(cols[j].begin(), cols[j].end());
      appendcolumn(j, cols[j], start, len, idx);
    }
    std::vector<int32_t> work(5 * (size_t)n + 1), rowcount(n), colcount(n);
    symord_rowcount(sys, n, len.data(), start.data(), idx.data(), ref.parent.data(), ref.post.data(),
                    rowcount.data(), 1, (int64_t)work.size(), work.data());
    // The expected row counts come from the factor itself: a row is counted once for each column
    // of L that holds it below the diagonal.
    std::vector<int32_t> rows(n, 0);
    for (int32_t j = 0; j < n; j++)
      for (int32_t i : ref.lcols[j]) rows[i]++;
    EXPECT_EQ(rowcount, rows);
    // Relabelled by the postorder, the natural order is a postorder.
    std::vector<int32_t> where(n);
    // post[k] is the old node visited at step k, so where gives an old node its new label.
    // Afterwards a child's label is smaller than its parent's and subtrees are numbered without
    // gaps.
    for (int32_t k = 0; k < n; k++) where[ref.post[k]] = k;
    std::vector<std::vector<int32_t>> pc(n);
    std::vector<int32_t> pparent(n);
    for (int32_t j = 0; j < n; j++) {
      // The root marker n has to be passed on as it is, since where has no element n.
      pparent[where[j]] = ref.parent[j] == n ? n : where[ref.parent[j]];
      // Relabelling can carry a pair across the diagonal, so row and column are chosen again by
      // size.
      for (int32_t i : cols[j]) pc[std::min(where[i], where[j])].push_back(std::max(where[i], where[j]));
    }
    idx.clear();
    for (int32_t j = 0; j < n; j++) appendcolumn(j, pc[j], start, len, idx);
    // The null pointer stands for the postorder and says that the columns are already numbered in
    // one. This holds because the pattern and the tree were both relabelled just above.
    symord_colcount(sys, n, len.data(), start.data(), idx.data(), pparent.data(), nullptr, colcount.data(), 1,
                    (int64_t)work.size(), work.data());
    // The counts belong to the new labels, so the count of old column j is found at where[j].
    for (int32_t j = 0; j < n; j++) EXPECT_EQ(colcount[where[j]], ref.counts[j]) << j;
  }
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

// The tree pass that lays the lower triangle out from the upper one, and the
// postorder with the column counts in one, against CXSparse.
TEST(SymordSymbolic, EtreeLowerAndPostorderWithCounts) {
  sysenv *sys = makesys();
  for (const SymPattern &p : lyraxtest::pattern_table()) {
    SCOPED_TRACE(p.name);
    int32_t n = p.n;
    std::vector<int32_t> inv = factor_order(p, 5);
    CsRef ref(p, inv, false);
    std::vector<std::vector<int32_t>> cols = lowercolumns(p, inv);
    // The lower triangle with its columns shuffled and laid out backwards,
    // and its upper triangle.
    std::mt19937 rng(3);
    std::vector<int32_t> len(n), idx, ulen(n), uidx(p.nnz() + 1);
    std::vector<int64_t> start(n), ustart(n);
    for (int32_t j = n - 1; j >= 0; j--) {
      // The shuffle works on a copy, as cols is still needed as the reference for the sorted
      // columns.
      std::vector<int32_t> c = cols[j];
      std::shuffle(c.begin(), c.end(), rng);
      appendcolumn(j, c, start, len, idx);
    }
    // Transposing the lower triangle gives the upper one, stored by columns. This is the input
    // from which symord_etreelower lays the lower triangle out afresh.
    symord_transpose(sys, n, n, len.data(), start.data(), idx.data(), ulen.data(), ustart.data(), uidx.data());
    std::vector<int32_t> parent(n), post(n), colcount(n), work(4 * (size_t)n + 3);
    std::vector<int32_t> out(idx.size() + 1, -1);
    std::vector<int64_t> ostart(n, -1);
    // The routine receives the column lengths of the lower triangle but not its starts or rows. It
    // has to produce those two itself, along with the tree.
    symord_etreelower(sys, n, ulen.data(), ustart.data(), uidx.data(), parent.data(), len.data(), ostart.data(),
                      out.data(), 3, (int64_t)work.size(), work.data());
    EXPECT_EQ(parent, ref.parent);
    int64_t at = 0;
    for (int32_t j = 0; j < n; j++) {
      std::sort(cols[j].begin(), cols[j].end());
      // The new layout has no gaps and follows the column numbers, so a column must start at the
      // sum of the lengths before it. The shuffled, backward input layout must leave no trace.
      EXPECT_EQ(ostart[j], at) << j;
      EXPECT_EQ(std::vector<int32_t>(out.begin() + ostart[j], out.begin() + ostart[j] + len[j]), cols[j]) << j;
      at += len[j];
    }
    // This call reads the layout and the tree made by the previous one, so an error there would
    // show up here as well. Both calls use the same work area from offset 3.
    symord_postcolcount(sys, n, len.data(), ostart.data(), out.data(), parent.data(), post.data(), colcount.data(), 3,
                        (int64_t)work.size(), work.data());
    EXPECT_EQ(post, ref.post);
    EXPECT_EQ(colcount, ref.counts);
  }
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

// Supernode k covers the columns from xsuper[k] up to, but not including, xsuper[k + 1]. Its
// superrows[k] row numbers lie in rowidx directly after those of the supernodes before it.
struct Supernodes {
  int32_t nsuper = -1;
  std::vector<int32_t> xsuper, superrows, rowidx;
  uint64_t rowidxlen = 0, nnzL = 0;
  double flops = -1;
};

// The structure is fetched in two calls with the same pattern. With null arrays the first call
// reports nsuper and rowidxlen, from which the arrays are sized; the second fills them.
Supernodes symbfact(sysenv *sys, const SymPattern &p, const std::vector<int32_t> &inv) {
  Supernodes s;
  bigint flops;
  // First the sizes, then the structure.
  EXPECT_EQ(symord_symbfact(sys, p.n, p.len.data(), p.start.data(), p.idx.data(), inv.data(), &s.nsuper, nullptr,
                            nullptr, nullptr, &s.rowidxlen, &s.nnzL, &flops),
            0);
  // One more element than supernodes is needed for the bound that closes the last one.
  s.xsuper.assign(s.nsuper + 1, -1);
  s.superrows.assign(s.nsuper, -1);
  s.rowidx.assign(s.rowidxlen, -1);
  EXPECT_EQ(symord_symbfact(sys, p.n, p.len.data(), p.start.data(), p.idx.data(), inv.data(), &s.nsuper,
                            s.xsuper.data(), s.superrows.data(), s.rowidx.data(), &s.rowidxlen, &s.nnzL, &flops),
            0);
  s.flops = bigint_todouble(&flops);
  return s;
}

// Forests whose parents all follow their children (elimination trees) and
// forests with parents before children: the postorder equals CXSparse's.
TEST(SymordSymbolic, PostorderEqualsCSparse) {
  sysenv *sys = makesys();
  std::mt19937 rng(21);
  for (int32_t trial = 0; trial < 40; trial++) {
    int32_t n = 1 + (int32_t)(rng() % 200);
    bool ascending = trial % 2 == 0;
    std::vector<int32_t> label(n);
    for (int32_t j = 0; j < n; j++) label[j] = j;
    if (!ascending) std::shuffle(label.begin(), label.end(), rng);
    // Node label[j] gets parent label[q] for a q > j, or none.
    std::vector<int32_t> parent(n, n), csparent(n, -1);
    for (int32_t j = 0; j < n; j++)
      if (j + 1 < n && rng() % 6 != 0) {
        // The parent is picked from at most five nodes that follow j, and the minimum keeps q
        // below n. For j = n - 2 one candidate is left and q is n - 1. The test j + 1 < n above
        // prevents a division by zero.
        int32_t q = j + 1 + (int32_t)(rng() % std::min<uint32_t>(5, (uint32_t)(n - j - 1)));
        parent[label[j]] = label[q];
        csparent[label[j]] = label[q];
      }
    // The tree routine needs 3n integers, and the 2 extra ones cover the offset.
    std::vector<int32_t> post(n), work(3 * (size_t)n + 2);
    symord_postorder(sys, n, parent.data(), post.data(), 2, (int64_t)work.size(), work.data());
    int32_t *ref = cs_di_post(csparent.data(), n);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(post, std::vector<int32_t>(ref, ref + n)) << "trial " << trial;
    cs_di_free(ref);
  }
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

TEST(SymordSymbolic, SymbfactGivesTheSupernodesOfL) {
  sysenv *sys = makesys();
  for (const SymPattern &p : lyraxtest::pattern_table()) {
    SCOPED_TRACE(p.name);
    int32_t n = p.n;
    std::vector<int32_t> inv = factor_order(p, 9);
    CsRef ref(p, inv, true);
    Supernodes s = symbfact(sys, p, inv);
    std::vector<int32_t> starts;
    uint64_t nnz = 0;
    double flops = 0;
    for (int32_t j = 0; j < n; j++) {
      nnz += ref.counts[j];
      flops += (double)ref.counts[j] * (ref.counts[j] + 1);
      // A column joins the one before it when it is that column's parent and has exactly one entry
      // less, meaning that both have the same rows below the pair. A chain with counts 2, 1, 0
      // therefore forms a single supernode.
      bool joins = j > 0 && ref.parent[j - 1] == j && ref.counts[j - 1] == ref.counts[j] + 1;
      if (!joins) starts.push_back(j);
    }
    ASSERT_EQ(s.nsuper, (int32_t)starts.size());
    EXPECT_EQ(s.nnzL, nnz);
    EXPECT_EQ(s.flops, flops);
    // The closing bound is added after the number of supernodes has been compared, since it is not
    // a start.
    starts.push_back(n);
    EXPECT_EQ(s.xsuper, starts);
    uint64_t at = 0;
    for (int32_t k = 0; k < s.nsuper; k++) {
      int32_t j = s.xsuper[k];
      // A supernode is described by the rows of its first column below the diagonal, which include
      // its own later columns. The rows are sorted because their order in rowidx is not part of
      // the test.
      std::vector<int32_t> rows(s.rowidx.begin() + at, s.rowidx.begin() + at + s.superrows[k]);
      std::sort(rows.begin(), rows.end());
      EXPECT_EQ(rows, ref.lcols[j]) << "supernode " << k;
      at += s.superrows[k];
    }
    // The lists must use up exactly the length reported, with nothing left over.
    EXPECT_EQ(at, s.rowidxlen);
  }
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

TEST(SymordSymbolic, DiagonalArrowheadAndFull) {
  sysenv *sys = makesys();
  const int32_t n = 30;
  std::vector<int32_t> id = identity(n);
  SymPattern d = lyraxtest::diagonal(n), a = lyraxtest::arrowhead(n), f = lyraxtest::full(n);

  Analysis ad = analyze(sys, d, id, true);
  // Without off-diagonal entries no column has a parent, so each node is a root and forms its own
  // supernode.
  EXPECT_EQ(ad.parent, std::vector<int32_t>(n, n));
  EXPECT_EQ(ad.post, id);
  EXPECT_EQ(ad.nnzL, 0);
  Supernodes sd = symbfact(sys, d, id);
  EXPECT_EQ(sd.nsuper, n);
  EXPECT_EQ(sd.superrows, std::vector<int32_t>(n, 0));

  Analysis aa = analyze(sys, a, id, true);
  for (int32_t j = 0; j + 1 < n; j++) EXPECT_EQ(aa.parent[j], n - 1);
  EXPECT_EQ(aa.nnzL, n - 1);
  // Each column but the last has one entry and adds 1 * 2 to the work.
  EXPECT_EQ(aa.flops, 2.0 * (n - 1));
  std::vector<int32_t> ones(n, 1);
  ones[n - 1] = 0;
  EXPECT_EQ(aa.counts, ones);

  Analysis af = analyze(sys, f, id, true);
  // Column j holds the 29 - j rows below it, which sums to 30 * 29 / 2 = 435.
  EXPECT_EQ(af.nnzL, (int64_t)n * (n - 1) / 2);
  Supernodes sf = symbfact(sys, f, id);
  EXPECT_EQ(sf.nsuper, 1);
  EXPECT_EQ(sf.xsuper, (std::vector<int32_t>{0, n}));
  EXPECT_EQ(sf.nnzL, (uint64_t)n * (n - 1) / 2);
  EXPECT_EQ(sf.flops, af.flops);

  // n = 0: zero totals at once.
  int64_t nnzL = 5;
  bigint flops;
  bigint_setint32(&flops, 3);
  EXPECT_EQ(symord_analyze(sys, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &nnzL, &flops, 0, 0, nullptr), 0);
  EXPECT_EQ(nnzL, 0);
  EXPECT_EQ(bigint_todouble(&flops), 0.0);
  int32_t nsuper = 4;
  uint64_t len = 1, unnz = 1;
  EXPECT_EQ(symord_symbfact(sys, 0, nullptr, nullptr, nullptr, nullptr, &nsuper, nullptr, nullptr, nullptr, &len,
                            &unnz, &flops),
            0);
  EXPECT_EQ(nsuper, 0);
  EXPECT_EQ(unnz, 0u);
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

TEST(SymordSymbolic, OutOfMemoryGivesOneAndLeaksNothing) {
  SymPattern p = lyraxtest::grid2d(6, 7);
  std::vector<int32_t> inv = inverse(random_perm(p.n, 3));
  bool done = false;
  // As k grows, the failing request moves through the graph creation, the analysis and the factor
  // structure. The three are called even if an earlier one failed, so the calls after a failure
  // must work normally.
  for (int64_t k = 1; !done; k++) {
    FailAlloc fa;
    sysenv *sys = makesys(&fa);
    fa.fail_at = fa.count + k;
    symord *g = symord_create(sys, p.n, 2 * p.nnz());
    std::vector<int32_t> work(7 * (size_t)p.n);
    int64_t nnzL = -1;
    bigint flops;
    int32_t ra = symord_analyze(sys, p.n, p.len.data(), p.start.data(), p.idx.data(), inv.data(), nullptr, &nnzL,
                                &flops, 0, (int64_t)work.size(), work.data());
    EXPECT_TRUE(ra == 0 || ra == 1);
    // A failed analysis must still report a zero total and not leave the -1 it was given.
    if (ra == 1) EXPECT_EQ(nnzL, 0);
    int32_t nsuper = -1;
    uint64_t len = 0, unnz = 0;
    int32_t rs = symord_symbfact(sys, p.n, p.len.data(), p.start.data(), p.idx.data(), inv.data(), &nsuper,
                                 nullptr, nullptr, nullptr, &len, &unnz, &flops);
    EXPECT_TRUE(rs == 0 || rs == 1);
    // A round in which the three steps succeed means that k lies beyond their last request.
    done = g && ra == 0 && rs == 0;
    symord_destroy(&g);
    EXPECT_EQ(sysenv_delete(&sys), 0) << k;
    EXPECT_EQ(fa.live, 0) << k;
  }
}

// The two calls miss their need by one integer. The analysis wants 7 * 9 = 63 after the offset 2,
// so 65 against 64; the postorder wants 3 * 9 = 27 and gets 26.
void analyze_short(int32_t which) {
  SymPattern p = lyraxtest::grid2d(3, 3);
  std::vector<int32_t> inv = identity(9), parent(9), post(9), work(64);
  sysenv *sys = makefatalsys();
  int64_t nnzL;
  bigint flops;
  if (which == 0)
    symord_analyze(sys, 9, p.len.data(), p.start.data(), p.idx.data(), inv.data(), nullptr, &nnzL, &flops, 2, 64,
                   work.data());
  else
    symord_postorder(sys, 9, parent.data(), post.data(), 0, 26, work.data());
}

TEST(SymordSymbolicDeath, SmallWorkAreasStop) {
  EXPECT_DEATH(analyze_short(0), "Space. demand: 65 supply: 64");
  EXPECT_DEATH(analyze_short(1), "Assertion failed");
}

// ---------------------------------------------------------------------------
// Pattern transforms.

struct Csc {
  int32_t m = 0, c = 0;
  std::vector<int32_t> len, idx;
  std::vector<int64_t> start;
};

Csc random_csc(int32_t m, int32_t c, double density, std::mt19937 &rng, bool sorted) {
  Csc a;
  a.m = m;
  a.c = c;
  std::bernoulli_distribution b(density);
  for (int32_t j = 0; j < c; j++) {
    a.start.push_back((int64_t)a.idx.size());
    std::vector<int32_t> col;
    for (int32_t i = 0; i < m; i++)
      if (b(rng)) col.push_back(i);
    // Unsorted columns matter for the transposes, whose results must come out sorted whatever the
    // order of the input.
    if (!sorted) std::shuffle(col.begin(), col.end(), rng);
    a.len.push_back((int32_t)col.size());
    a.idx.insert(a.idx.end(), col.begin(), col.end());
  }
  return a;
}

// The entries are collected as triplets and then compressed, which keeps the order of the rows
// within a column. A shuffled column therefore stays shuffled in the CSparse matrix.
cs_di *to_cs(const Csc &a) {
  cs_di *T = cs_di_spalloc(a.m, a.c, (int)a.idx.size() + 1, 1, 1);
  for (int32_t j = 0; j < a.c; j++)
    for (int64_t q = a.start[j]; q < a.start[j] + a.len[j]; q++) cs_di_entry(T, a.idx[q], j, 1.0);
  cs_di *C = cs_di_compress(T);
  cs_di_spfree(T);
  return C;
}

Csc from_cs(const cs_di *A) {
  Csc a;
  a.m = A->m;
  a.c = A->n;
  for (int j = 0; j < A->n; j++) {
    a.start.push_back(A->p[j]);
    // CSparse stores no lengths; they are the differences of neighbouring column pointers.
    a.len.push_back(A->p[j + 1] - A->p[j]);
  }
  a.idx.assign(A->i, A->i + A->p[A->n]);
  return a;
}

Csc transpose(sysenv *sys, const Csc &a, bool second) {
  Csc t;
  t.m = a.c;
  t.c = a.m;
  t.len.assign(a.m, -1);
  t.start.assign(a.m, -1);
  // One place more than needed is allocated, so the array is not empty for a pattern without
  // entries. It is removed after the call so that idx can be compared as a whole. The -1 values
  // reveal outputs that were not written.
  t.idx.assign(a.idx.size() + 1, -1);
  (second ? symord_transpose2 : symord_transpose)(sys, a.m, a.c, a.len.data(), a.start.data(), a.idx.data(),
                                                   t.len.data(), t.start.data(), t.idx.data());
  t.idx.pop_back();
  return t;
}

TEST(SymordTransform, TransposeEqualsCSparse) {
  sysenv *sys = makesys();
  std::mt19937 rng(11);
  // The small case: columns {1}, {0, 1}, {} give rows [1] and [0, 1].
  Csc s;
  s.m = 2;
  s.c = 3;
  s.len = {1, 2, 0};
  s.start = {0, 1, 3};
  s.idx = {1, 0, 1};
  Csc st = transpose(sys, s, false);
  EXPECT_EQ(st.len, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(st.start, (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(st.idx, (std::vector<int32_t>{1, 0, 1}));
  // The shapes cover a wide and a tall pattern, a single full entry and a square pattern with no
  // entries at all.
  for (auto [m, c, dens] : {std::tuple{50, 70, 0.1}, {300, 20, 0.3}, {1, 1, 1.0}, {40, 40, 0.0}}) {
    Csc a = random_csc(m, c, dens, rng, false);
    cs_di *A = to_cs(a);
    cs_di *AT = cs_di_transpose(A, 0);
    Csc ref = from_cs(AT);
    for (bool second : {false, true}) {
      Csc t = transpose(sys, a, second);
      EXPECT_EQ(t.len, ref.len);
      EXPECT_EQ(t.start, ref.start);
      EXPECT_EQ(t.idx, ref.idx);
      // Twice sorts every column.
      Csc tt = transpose(sys, t, second);
      cs_di *ATT = cs_di_transpose(AT, 0);
      EXPECT_EQ(tt.idx, from_cs(ATT).idx);
      cs_di_spfree(ATT);
    }
    cs_di_spfree(AT);
    cs_di_spfree(A);
  }
  // No columns: lengths and starts are zeroed.
  Csc e;
  e.m = 3;
  Csc et = transpose(sys, e, false);
  EXPECT_EQ(et.len, (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(et.start, (std::vector<int64_t>{0, 0, 0}));
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

TEST(SymordTransform, TransposemapRenamesRows) {
  sysenv *sys = makesys();
  std::mt19937 rng(12);
  Csc a = random_csc(60, 45, 0.15, rng, false);
  std::vector<int32_t> map = random_perm(60, 4);
  // Reference: rename the rows, then transpose with CSparse.
  Csc b = a;
  // Renaming the rows first and transposing afterwards must equal the one call that does both. Row
  // r of the input therefore becomes column map[r] of the result.
  for (auto &r : b.idx) r = map[r];
  cs_di *B = to_cs(b);
  cs_di *BT = cs_di_transpose(B, 0);
  Csc ref = from_cs(BT);
  std::vector<int32_t> len(60), idx(a.idx.size());
  std::vector<int64_t> start(60);
  symord_transposemap(sys, 60, 45, a.len.data(), a.start.data(), a.idx.data(), map.data(), len.data(),
                      start.data(), idx.data());
  EXPECT_EQ(len, ref.len);
  EXPECT_EQ(start, ref.start);
  EXPECT_EQ(idx, ref.idx);
  // No columns: the outputs stay untouched.
  std::vector<int32_t> l2(3, 7);
  std::vector<int64_t> s2(3, 7);
  symord_transposemap(sys, 3, 0, nullptr, nullptr, nullptr, map.data(), l2.data(), s2.data(), nullptr);
  EXPECT_EQ(l2, std::vector<int32_t>(3, 7));
  EXPECT_EQ(s2, std::vector<int64_t>(3, 7));
  cs_di_spfree(BT);
  cs_di_spfree(B);
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

std::vector<std::set<int32_t>> column_sets(int32_t n, const std::vector<int32_t> &len,
                                           const std::vector<int64_t> &start, const std::vector<int32_t> &idx) {
  std::vector<std::set<int32_t>> s(n);
  for (int32_t j = 0; j < n; j++)
    for (int64_t q = start[j]; q < start[j] + len[j]; q++) s[j].insert(idx[q]);
  return s;
}

TEST(SymordTransform, PermuteEqualsSymperm) {
  sysenv *sys = makesys();
  for (const SymPattern &p : lyraxtest::pattern_table()) {
    if (p.n > 3000) continue;
    SCOPED_TRACE(p.name);
    int32_t n = p.n;
    // Each pair once, in either triangle, plus a few diagonal entries.
    std::mt19937 rng(21);
    std::vector<std::vector<int32_t>> cols(n);
    for (int32_t j = 0; j < n; j++) {
      if (j % 7 == 0) cols[j].push_back(j);
      for (int64_t q = p.start[j]; q < p.start[j] + p.len[j]; q++) {
        // The coin decides which of the two triangles gets the pair, so the input mixes both. A
        // pair must not be stored in both places, as the permutation would then return it twice.
        if (rng() & 1)
          cols[j].push_back(p.idx[q]);
        else
          cols[p.idx[q]].push_back(j);
      }
    }
    std::vector<int32_t> len(n), idx;
    std::vector<int64_t> start(n);
    for (int32_t j = 0; j < n; j++) appendcolumn(j, cols[j], start, len, idx);
    std::vector<int32_t> perm = random_perm(n, 22), inv = inverse(perm);
    // CSparse: the upper triangle of A with the same diagonal, permuted.
    cs_di *T = cs_di_spalloc(n, n, (int)idx.size() + 1, 1, 1);
    // CSparse's symmetric permutation reads the upper triangle alone, so the mixed pairs are first
    // turned to lie there.
    for (int32_t j = 0; j < n; j++)
      for (int32_t i : cols[j]) cs_di_entry(T, std::min(i, j), std::max(i, j), 1.0);
    cs_di *A = cs_di_compress(T);
    std::vector<int> pinv(inv.begin(), inv.end());
    cs_di *C = cs_di_symperm(A, pinv.data(), 0);
    std::vector<std::set<int32_t>> upper(n), lower(n);
    for (int32_t j = 0; j < n; j++)
      for (int q = C->p[j]; q < C->p[j + 1]; q++) {
        // One pass gives both references: an entry in row i of column j is kept as it is for the
        // upper result and mirrored into column i for the lower one.
        upper[j].insert(C->i[q]);
        lower[C->i[q]].insert(j);
      }
    std::vector<int32_t> olen(n), oidx(idx.size());
    std::vector<int64_t> ostart(n);
    symord_permute(sys, n, len.data(), start.data(), idx.data(), inv.data(), olen.data(), ostart.data(),
                   oidx.data());
    EXPECT_EQ(column_sets(n, olen, ostart, oidx), upper);
    symord_permutelower(sys, n, len.data(), start.data(), idx.data(), inv.data(), olen.data(), ostart.data(),
                        oidx.data());
    EXPECT_EQ(column_sets(n, olen, ostart, oidx), lower);
    // The identity returns the input as it is, whatever triangle it holds.
    std::vector<int32_t> id = identity(n);
    // The output still holds the previous result. Overwriting it makes sure that the comparison
    // below sees what the identity call wrote.
    std::fill(oidx.begin(), oidx.end(), -1);
    symord_permutelower(sys, n, len.data(), start.data(), idx.data(), id.data(), olen.data(), ostart.data(),
                        oidx.data());
    EXPECT_EQ(olen, len);
    EXPECT_EQ(ostart, start);
    EXPECT_EQ(oidx, idx);
    cs_di_spfree(C);
    cs_di_spfree(A);
    cs_di_spfree(T);
  }
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

// A matrix by columns and by rows for the normal-matrix routines.
struct Both {
  // The views from pc and pr point into the vectors of this object. They are valid as long as the
  // object lives and its vectors are not resized.
  Csc col, row;
  symord_pat pc() const { return {col.len.data(), col.start.data(), col.idx.data()}; }
  symord_pat pr() const { return {row.len.data(), row.start.data(), row.idx.data()}; }
};

Both both(const Csc &a) {
  Both b;
  cs_di *A = to_cs(a);
  cs_di *AT = cs_di_transpose(A, 0);
  b.col = from_cs(A);
  b.row = from_cs(AT);
  cs_di_spfree(AT);
  cs_di_spfree(A);
  return b;
}

// The rows r > i (r >= i with diag) of every column i of A A' + X Y' + Y X'.
std::vector<std::set<int32_t>> normal_reference(const Both &a, const Both &x, const Both &y, bool diag) {
  // The full products are formed by CSparse and then reduced to one triangle. The stored values
  // are ones, so no sum can cancel and hide an entry of the pattern.
  int32_t m = a.col.m;
  cs_di *A = to_cs(a.col), *AT = cs_di_transpose(A, 1);
  cs_di *P = cs_di_multiply(A, AT);
  // With no columns in X and Y the two mixed products add nothing and are skipped.
  if (x.col.c > 0) {
    cs_di *X = to_cs(x.col), *Y = to_cs(y.col);
    cs_di *XT = cs_di_transpose(X, 1), *YT = cs_di_transpose(Y, 1);
    cs_di *XY = cs_di_multiply(X, YT), *YX = cs_di_multiply(Y, XT);
    cs_di *S1 = cs_di_add(P, XY, 1.0, 1.0);
    cs_di *S2 = cs_di_add(S1, YX, 1.0, 1.0);
    cs_di_spfree(P);
    // The sum replaces P, whose old matrix was freed on the line before. S1 and the other helpers
    // are freed after it, but S2 must not be, since P now owns it.
    P = S2;
    for (cs_di *t : {X, Y, XT, YT, XY, YX, S1}) cs_di_spfree(t);
  }
  std::vector<std::set<int32_t>> s(m);
  for (int32_t i = 0; i < m; i++)
    for (int q = P->p[i]; q < P->p[i + 1]; q++)
      if (P->i[q] > i || (diag && P->i[q] == i)) s[i].insert(P->i[q]);
  cs_di_spfree(P);
  cs_di_spfree(AT);
  cs_di_spfree(A);
  return s;
}

std::vector<int32_t> normal_counts(sysenv *sys, int32_t diag, const Both &a, const Both &x, const Both &y) {
  int32_t m = a.col.m;
  // The count needs one integer per column of A, two per column of X and Y together with one per
  // row. The other 2 cover the offset passed below.
  std::vector<int32_t> counts(m, -1), work(2 + a.col.c + 2 * (size_t)x.col.c + m);
  symord_normalcount(sys, diag, m, a.col.c, x.col.c, a.pc(), a.pr(), x.pc(), x.pr(), y.pc(), y.pr(),
                     counts.data(), 2, (int64_t)work.size(), work.data());
  return counts;
}

TEST(SymordTransform, NormalPatternsEqualCSparseProducts) {
  sysenv *sys = makesys();
  std::mt19937 rng(31);
  struct Case {
    int32_t m, na, nx;
    double da, dx;
  };
  for (Case c : {Case{40, 60, 0, 0.08, 0}, Case{40, 60, 5, 0.05, 0.2}, Case{200, 300, 10, 0.01, 0.05},
                 Case{25, 10, 3, 0.3, 0.3}}) {
    Both a = both(random_csc(c.m, c.na, c.da, rng, true));
    Both x = both(random_csc(c.m, c.nx, c.dx, rng, true));
    Both y = both(random_csc(c.m, c.nx, c.dx, rng, true));
    for (int32_t diag : {0, 1}) {
      auto ref = normal_reference(a, x, y, diag);
      // Counting comes first because the fill routine takes the counts as input and the lists are
      // sized from their sum.
      std::vector<int32_t> counts = normal_counts(sys, diag, a, x, y);
      int64_t total = 0;
      for (int32_t i = 0; i < c.m; i++) {
        EXPECT_EQ(counts[i], (int32_t)ref[i].size()) << i;
        total += counts[i];
      }
      std::vector<int64_t> starts(c.m);
      // Filling needs 2m integers where counting needs m, so the two work areas are not
      // interchangeable.
      std::vector<int32_t> lists(total + 1), work(c.na + 2 * (size_t)c.nx + 2 * (size_t)c.m);
      symord_normalfill(sys, diag, c.m, c.na, c.nx, a.pc(), a.pr(), x.pc(), x.pr(), y.pc(), y.pr(), counts.data(),
                        starts.data(), lists.data(), 0, (int64_t)work.size(), work.data());
      for (int32_t i = 0; i < c.m; i++) {
        // The lists are compared as sets, using the starts that the fill call returned and the
        // counts it was given.
        std::set<int32_t> got(lists.begin() + starts[i], lists.begin() + starts[i] + counts[i]);
        EXPECT_EQ(got, ref[i]) << i;
      }
    }
  }
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

TEST(SymordTransform, NormalCountSmallCases) {
  sysenv *sys = makesys();
  Csc id;
  id.m = id.c = 3;
  id.len = {1, 1, 1};
  id.start = {0, 1, 2};
  id.idx = {0, 1, 2};
  Csc none;
  none.m = 3;
  Both a = both(id), x = both(none), y = both(none);
  // The product of the identity with its transpose has nothing but the diagonal, so the counts are
  // 0 without it and 1 with it.
  EXPECT_EQ(normal_counts(sys, 0, a, x, y), (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(normal_counts(sys, 1, a, x, y), (std::vector<int32_t>{1, 1, 1}));
  // One column holding every row: dense from row 0 on.
  Csc fullcol;
  fullcol.m = 3;
  fullcol.c = 1;
  fullcol.len = {3};
  fullcol.start = {0};
  fullcol.idx = {0, 1, 2};
  Both f = both(fullcol);
  // A full column connects each pair of rows. Row 0 has 1 and 2 after it, row 1 has 2, and row 2
  // has none; counting the diagonal adds one to each.
  EXPECT_EQ(normal_counts(sys, 0, f, x, y), (std::vector<int32_t>{2, 1, 0}));
  EXPECT_EQ(normal_counts(sys, 1, f, x, y), (std::vector<int32_t>{3, 2, 1}));
  std::vector<int32_t> counts{2, 1, 0}, lists(3), work(16);
  std::vector<int64_t> starts(3);
  symord_normalfill(sys, 0, 3, 1, 0, f.pc(), f.pr(), x.pc(), x.pr(), y.pc(), y.pr(), counts.data(), starts.data(),
                    lists.data(), 0, 16, work.data());
  // The starts are the running sums of the counts 2, 1, 0. The lists are {1, 2} for row 0 and {2}
  // for row 1, while row 2 starts at the end with nothing.
  EXPECT_EQ(starts, (std::vector<int64_t>{0, 2, 3}));
  EXPECT_EQ(lists, (std::vector<int32_t>{1, 2, 2}));
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

}  // namespace
