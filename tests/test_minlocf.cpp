// Minimum degree, minimum local fill and priority orderings: exact small
// cases, permutations on every pattern of the table, the factor size of the
// priority ordering against CXSparse and the fill against AMD.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "cpub/sysenv.h"
#include "order/minlocf.h"
#include "order/symord.h"
#include "support/ordertest.h"

namespace {

using lyraxtest::SymPattern;

sysenv *makesys() { return sysenv_create(1, 10, nullptr, nullptr, nullptr, nullptr, nullptr); }

sysenv *makefatalsys() { return lyraxtest::make_fatal_sysenv(); }

void capture(void *h, const char *t) { *static_cast<std::string *>(h) += t; }

// A graph of the pattern with the loader's exact room (extra = 2 nnz) or ample room.
symord *load(sysenv *sys, const SymPattern &p, bool ample, int32_t otype = 1) {
  symord *g = symord_create(sys, p.n, 2 * p.nnz() + (ample ? 5 * p.nnz() + 100 : 0));
  symord_loadpattern(g, p.n, p.len.data(), p.start.data(), p.idx.data());
  symord_setordertype(g, otype);
  return g;
}

std::vector<int32_t> order(sysenv *sys, const SymPattern &p, bool ample, int32_t otype, int32_t *npre = nullptr) {
  symord *g = load(sys, p, ample, otype);
  std::vector<int32_t> perm(p.n, -1);
  int64_t offset = 5;
  std::vector<int32_t> work(offset + minlocf_worksize(g) + 1);
  minlocf_order(g, perm.data(), offset, (int64_t)work.size(), work.data());
  if (npre) *npre = symord_getnpre(g, 0);
  symord_destroy(&g);
  return perm;
}

struct PriorityResult {
  std::vector<int32_t> perm;
  int64_t nnzL = -1;
  double flops = -1;
};

PriorityResult order_priority(sysenv *sys, const SymPattern &p, const std::vector<int32_t> &cls, bool ample,
                              int32_t otype) {
  symord *g = load(sys, p, ample, otype);
  PriorityResult r;
  r.perm.assign(p.n, -1);
  std::vector<int32_t> work(3 + minlocf_worksizepriority(g));
  bigint flops;
  minlocf_orderpriority(g, cls.data(), r.perm.data(), &r.nnzL, &flops, 3, (int64_t)work.size(), work.data());
  r.flops = bigint_todouble(&flops);
  symord_destroy(&g);
  return r;
}

// The order's counters equal CSparse's factor of that order.
void expect_factor_counts(const SymPattern &p, const PriorityResult &r) {
  lyraxtest::CsFactorSize ref = lyraxtest::cs_factor_size(p, r.perm);
  EXPECT_EQ(r.nnzL, ref.nnz);
  EXPECT_EQ(r.flops, ref.flops);
}

// A class-constrained order: a permutation, classes never decreasing along
// it, and counters equal to CSparse's factor of the order.
void expect_priority_factor(const SymPattern &p, const std::vector<int32_t> &cls, const PriorityResult &r) {
  ASSERT_TRUE(lyraxtest::is_permutation(r.perm, p.n));
  for (int32_t k = 1; k < p.n; k++) ASSERT_LE(cls[r.perm[k - 1]], cls[r.perm[k]]) << k;
  expect_factor_counts(p, r);
}

TEST(Minlocf, StarPutsItsCentreLast) {
  sysenv *sys = makesys();
  std::vector<std::pair<int32_t, int32_t>> e;
  for (int32_t i = 1; i < 512; i++) e.push_back({i, 0});
  SymPattern star = lyraxtest::pattern_from_edges("star", 512, e);
  for (int32_t otype : {0, 1}) {
    int32_t npre = -1;
    std::vector<int32_t> perm = order(sys, star, false, otype, &npre);
    std::vector<int32_t> want;
    for (int32_t i = 511; i >= 1; i--) want.push_back(i);
    want.push_back(0);
    EXPECT_EQ(perm, want);
    EXPECT_EQ(npre, 1);
  }
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

TEST(Minlocf, PathWithMinimumDegree) {
  sysenv *sys = makesys();
  SymPattern path = lyraxtest::pattern_from_edges("path4", 4, {{1, 0}, {2, 1}, {3, 2}});
  EXPECT_EQ(order(sys, path, false, 0), (std::vector<int32_t>{3, 2, 1, 0}));
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

TEST(Minlocf, NothingToOrder) {
  sysenv *sys = makesys();
  symord *g = symord_create(sys, 0, 0);
  symord_loadpattern(g, 0, nullptr, nullptr, nullptr);
  int32_t work[2] = {0, 0};
  minlocf_order(g, nullptr, 1, 2, work);
  EXPECT_EQ(symord_getnpre(g, 0), 0);
  symord_destroy(&g);
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

TEST(Minlocf, TriangleCompressesToOneSupervariable) {
  sysenv *sys = makesys();
  std::string out;
  sysenv_addsink(sys, 0, &out, capture);
  SymPattern tri = lyraxtest::pattern_from_edges("triangle", 3, {{1, 0}, {2, 0}, {2, 1}});
  symord *g = load(sys, tri, false);
  symord_setprintlevel(g, 2);
  std::vector<int32_t> perm(3), work(minlocf_worksize(g));
  minlocf_order(g, perm.data(), 0, (int64_t)work.size(), work.data());
  EXPECT_NE(out.find("Compressed number of nodes: 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("--- BEGIN Approximate min. local fill\n"), std::string::npos);
  EXPECT_TRUE(lyraxtest::is_permutation(perm, 3));
  symord_destroy(&g);
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

// Runs the node compression alone on the graph of p with the given classes.
struct Compressed {
  std::vector<int32_t> state, dead, wextra, chain;
};

Compressed compress(sysenv *sys, const SymPattern &p, const std::vector<int32_t> *cls) {
  int32_t n = p.n;
  symord *g = load(sys, p, false);
  Compressed c;
  c.state.assign(n, cls ? 4 : 1);
  c.dead.assign(n, 0);
  c.wextra.assign(n, 0);
  c.chain.assign(n, n);
  std::vector<int32_t> work(2 * n), mark(2 * n, 0);
  minlocf_compress(g, c.state.data(), c.dead.data(), c.wextra.data(), c.chain.data(), cls ? cls->data() : nullptr,
                   2 * n, work.data(), 2 * n, mark.data());
  EXPECT_EQ(mark, std::vector<int32_t>(2 * n, 0));
  // Every list is the sorted closed neighbourhood.
  for (int32_t u = 0; u < n; u++) {
    std::vector<int32_t> l(g->adj + g->ifir[u], g->adj + g->ifir[u] + g->iuse[u]);
    EXPECT_TRUE(std::is_sorted(l.begin(), l.end()));
    EXPECT_TRUE(std::binary_search(l.begin(), l.end(), u));
  }
  symord_destroy(&g);
  return c;
}

TEST(Minlocf, CompressionMergesIdenticalNeighbourhoodsOfOneClass) {
  sysenv *sys = makesys();
  SymPattern tri = lyraxtest::pattern_from_edges("triangle", 3, {{1, 0}, {2, 0}, {2, 1}});
  Compressed c = compress(sys, tri, nullptr);
  int32_t principal = -1, alive = 0;
  for (int32_t i = 0; i < 3; i++)
    if (c.state[i] != 0) {
      alive++;
      principal = i;
    }
  ASSERT_EQ(alive, 1);
  EXPECT_EQ(c.wextra[principal], 2);
  int32_t members = 0;
  for (int32_t y = c.chain[principal]; y != 3; y = c.chain[y]) {
    EXPECT_EQ(c.dead[y], 1);
    members++;
  }
  EXPECT_EQ(members, 2);

  // A clique of 6 and a grid, with classes: merged nodes share their head's class.
  std::vector<std::pair<int32_t, int32_t>> e;
  for (int32_t a = 0; a < 6; a++)
    for (int32_t b = a + 1; b < 6; b++) e.push_back({a, b});
  for (int32_t a = 6; a < 11; a++) e.push_back({a, a + 1});
  SymPattern p = lyraxtest::pattern_from_edges("clique", 12, e);
  for (uint32_t seed = 0; seed < 8; seed++) {
    std::mt19937 rng(seed);
    std::vector<int32_t> cls(12);
    for (auto &x : cls) x = (int32_t)(rng() % 3);
    Compressed cc = compress(sys, p, &cls);
    int32_t placed = 0;
    for (int32_t h = 0; h < 12; h++) {
      if (cc.state[h] == 0) continue;
      placed++;
      int32_t w = 1;
      for (int32_t y = cc.chain[h]; y != 12; y = cc.chain[y], w++) {
        EXPECT_EQ(cls[y], cls[h]);
        placed++;
      }
      EXPECT_EQ(w, cc.wextra[h] + 1);
    }
    EXPECT_EQ(placed, 12);
    // The path nodes keep distinct neighbourhoods.
    for (int32_t a = 6; a < 12; a++) EXPECT_NE(cc.state[a], 0);
  }
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

TEST(Minlocf, GroupStepPlacesIndistinguishableLeavesTogether) {
  sysenv *sys = makesys();
  // Fifty nodes adjacent to the same three hubs and to nothing else.
  std::vector<std::pair<int32_t, int32_t>> e;
  for (int32_t i = 3; i < 53; i++)
    for (int32_t h = 0; h < 3; h++) e.push_back({i, h});
  SymPattern p = lyraxtest::pattern_from_edges("bipartite", 53, e);
  for (int32_t otype : {0, 1}) {
    std::vector<int32_t> perm = order(sys, p, false, otype);
    ASSERT_TRUE(lyraxtest::is_permutation(perm, 53));
    for (int32_t k = 0; k < 50; k++) EXPECT_GE(perm[k], 3);
    EXPECT_EQ(lyraxtest::cs_fill(p, perm), 153);
  }
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

TEST(Minlocf, PriorityClassesComeInOrder) {
  sysenv *sys = makesys();
  SymPattern path = lyraxtest::pattern_from_edges("path3", 3, {{1, 0}, {2, 1}});
  PriorityResult r = order_priority(sys, path, {1, 0, 1}, false, 1);
  ASSERT_TRUE(lyraxtest::is_permutation(r.perm, 3));
  EXPECT_EQ(r.perm[0], 1);
  EXPECT_EQ(r.nnzL, lyraxtest::cs_fill(path, r.perm));
  EXPECT_EQ(r.nnzL, 3);
  // A class value no node has is skipped.
  r = order_priority(sys, path, {2, 0, 2}, true, 0);
  EXPECT_EQ(r.perm[0], 1);
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

TEST(Minlocf, EveryPatternGetsAPermutation) {
  sysenv *sys = makesys();
  for (const SymPattern &p : lyraxtest::pattern_table()) {
    for (int32_t otype : {0, 1})
      for (bool ample : {false, true}) {
        SCOPED_TRACE(p.name + " otype " + std::to_string(otype) + (ample ? " ample" : " exact"));
        std::vector<int32_t> perm = order(sys, p, ample, otype);
        EXPECT_TRUE(lyraxtest::is_permutation(perm, p.n));
        // Equal classes and random classes: the counters equal CSparse's factor.
        std::mt19937 rng(otype * 2 + ample);
        for (int32_t variant = 0; variant < 2; variant++) {
          std::vector<int32_t> cls(p.n, 0);
          if (variant)
            for (auto &x : cls) x = (int32_t)(rng() % std::min(p.n, 4));
          expect_priority_factor(p, cls, order_priority(sys, p, cls, ample, otype));
        }
      }
  }
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

// The upper triangle of p (column i lists its neighbours below i), each
// column in a random order: the loaded lists then hold their lower
// neighbours out of order, which the node compression must sort.
SymPattern shuffled_upper(const SymPattern &p, uint32_t seed) {
  SymPattern u;
  u.name = p.name + " upper";
  u.n = p.n;
  std::vector<std::vector<int32_t>> cols(p.n);
  for (int32_t j = 0; j < p.n; j++)
    for (int64_t q = p.start[j]; q < p.start[j] + p.len[j]; q++) cols[p.idx[q]].push_back(j);
  std::mt19937 rng(seed);
  for (auto &c : cols) {
    std::shuffle(c.begin(), c.end(), rng);
    u.start.push_back((int64_t)u.idx.size());
    u.len.push_back((int32_t)c.size());
    u.idx.insert(u.idx.end(), c.begin(), c.end());
  }
  return u;
}

// p with the first entry of every seventh column listed twice, in order.
SymPattern with_repeats(const SymPattern &p) {
  SymPattern r;
  r.name = p.name + " repeats";
  r.n = p.n;
  for (int32_t j = 0; j < p.n; j++) {
    r.start.push_back((int64_t)r.idx.size());
    for (int64_t q = p.start[j]; q < p.start[j] + p.len[j]; q++) {
      r.idx.push_back(p.idx[q]);
      if (j % 7 == 0 && q == p.start[j]) r.idx.push_back(p.idx[q]);
    }
    r.len.push_back((int32_t)(r.idx.size() - r.start[j]));
  }
  return r;
}

TEST(Minlocf, OrderDoesNotDependOnTheLoadedListOrder) {
  sysenv *sys = makesys();
  std::vector<std::pair<int32_t, int32_t>> e;  // a clique of 6 (one supervariable) and a path
  for (int32_t a = 0; a < 6; a++)
    for (int32_t b = a + 1; b < 6; b++) e.push_back({a, b});
  for (int32_t a = 5; a < 40; a++) e.push_back({a, a + 1});
  for (const SymPattern &p : {lyraxtest::pattern_from_edges("clique_path", 41, e), lyraxtest::grid2d(20, 30),
                              lyraxtest::random_pattern(600, 8.0, 3), lyraxtest::full(30)}) {
    const SymPattern up = shuffled_upper(p, 7);
    for (int32_t otype : {0, 1}) {
      SCOPED_TRACE(p.name + " otype " + std::to_string(otype));
      std::vector<int32_t> ref = order(sys, p, false, otype);
      EXPECT_EQ(order(sys, up, false, otype), ref);
    }
    compress(sys, up, nullptr);  // sorted closed neighbourhoods
  }
  // An entry listed twice counts once: a grid has no nodes to merge, so
  // that the repeats change nothing once the first scores dropped them.
  const SymPattern grid = lyraxtest::grid2d(20, 30);
  for (int32_t otype : {0, 1})
    EXPECT_EQ(order(sys, with_repeats(grid), false, otype), order(sys, grid, false, otype));
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

// Classes of a nested dissection of an a x b grid (node x * b + y), as the
// dissection's leaf ordering gets them: each part of at most leaf nodes one
// class, each separating line a later class than the parts it separates.
void dissect(int32_t b, int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t leaf, int32_t &next,
             std::vector<int32_t> &cls) {
  if (x0 >= x1 || y0 >= y1) return;
  if ((x1 - x0) * (y1 - y0) <= leaf) {
    for (int32_t x = x0; x < x1; x++)
      for (int32_t y = y0; y < y1; y++) cls[x * b + y] = next;
    next++;
    return;
  }
  if (x1 - x0 >= y1 - y0) {
    int32_t m = (x0 + x1) / 2;
    dissect(b, x0, m, y0, y1, leaf, next, cls);
    dissect(b, m + 1, x1, y0, y1, leaf, next, cls);
    for (int32_t y = y0; y < y1; y++) cls[m * b + y] = next;
  } else {
    int32_t m = (y0 + y1) / 2;
    dissect(b, x0, x1, y0, m, leaf, next, cls);
    dissect(b, x0, x1, m + 1, y1, leaf, next, cls);
    for (int32_t x = x0; x < x1; x++) cls[x * b + m] = next;
  }
  next++;
}

// The priority ordering with spare room behind the loaded storage, as the
// dissection's leaf ordering builds its graph (degrees, then edges, twice
// the room the lists need): the storage then compacts less often, and each
// compaction must give back the slots that regions took over in between.
TEST(Minlocf, PriorityOrderUsesSpareRoom) {
  sysenv *sys = makesys();
  const int32_t side = 90;
  // Random classes (that many of them), or the grid's dissection (0).
  for (const SymPattern &p : {lyraxtest::grid2d(side, side), lyraxtest::random_pattern(2000, 30.0, 5)})
    for (int32_t nclass : {p.n == side * side ? 0 : 64, 4, 512}) {
      SCOPED_TRACE(p.name + " classes " + std::to_string(nclass));
      std::vector<int32_t> degree(p.n, 0), cls(p.n), perm(p.n, -1);
      for (int32_t j = 0; j < p.n; j++)
        for (int64_t q = p.start[j]; q < p.start[j] + p.len[j]; q++) degree[j]++, degree[p.idx[q]]++;
      std::mt19937 rng(nclass);
      if (nclass == 0) {
        int32_t next = 0;
        dissect(side, 0, side, 0, side, 16, next, cls);
      } else {
        for (auto &x : cls) x = (int32_t)(rng() % nclass);
      }
      symord *g = symord_create(sys, p.n, 4 * p.nnz());
      symord_init(g, p.n, degree.data());
      for (int32_t j = 0; j < p.n; j++)
        for (int64_t q = p.start[j]; q < p.start[j] + p.len[j]; q++) symord_addedge(g, p.idx[q], j);
      std::vector<int32_t> work(minlocf_worksizepriority(g));
      int64_t nnzL = 0;
      bigint flops;
      minlocf_orderpriority(g, cls.data(), perm.data(), &nnzL, &flops, 0, (int64_t)work.size(), work.data());
      symord_destroy(&g);
      ASSERT_TRUE(lyraxtest::is_permutation(perm, p.n));
      for (int32_t k = 1; k < p.n; k++) ASSERT_LE(cls[perm[k - 1]], cls[perm[k]]) << k;
      lyraxtest::CsFactorSize ref = lyraxtest::cs_factor_size(p, perm);
      EXPECT_EQ(nnzL, ref.nnz);
      EXPECT_EQ(bigint_todouble(&flops), ref.flops);
    }
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

// minlocf_orderstats (which = 0) or minlocf_orderpreordered (which = 1).
PriorityResult order_counting(sysenv *sys, const SymPattern &p, int32_t otype, int which) {
  symord *g = load(sys, p, false, otype);
  PriorityResult r;
  r.perm.assign(p.n, -1);
  std::vector<int32_t> work(minlocf_worksizemax(g) + 1);
  bigint flops;
  if (which == 0)
    minlocf_orderstats(g, r.perm.data(), &r.nnzL, &flops, (int64_t)work.size(), work.data());
  else
    minlocf_orderpreordered(g, r.perm.data(), &r.nnzL, &flops, (int64_t)work.size(), work.data());
  r.flops = bigint_todouble(&flops);
  symord_destroy(&g);
  return r;
}

TEST(Minlocf, CountingOrdersMatchTheFactor) {
  sysenv *sys = makesys();
  std::vector<SymPattern> table = lyraxtest::pattern_table();
  // The star has a dense centre (the preordered form then runs by classes);
  // the bipartite pattern makes the group step place nodes.
  std::vector<std::pair<int32_t, int32_t>> star, bip;
  for (int32_t i = 1; i < 512; i++) star.push_back({i, 0});
  for (int32_t i = 3; i < 53; i++)
    for (int32_t h = 0; h < 3; h++) bip.push_back({i, h});
  table.push_back(lyraxtest::pattern_from_edges("star", 512, star));
  table.push_back(lyraxtest::pattern_from_edges("bipartite", 53, bip));
  for (const SymPattern &p : table)
    for (int32_t otype : {0, 1})
      for (int which : {0, 1}) {
        SCOPED_TRACE(p.name + " otype " + std::to_string(otype) + (which ? " preordered" : " stats"));
        PriorityResult r = order_counting(sys, p, otype, which);
        ASSERT_TRUE(lyraxtest::is_permutation(r.perm, p.n));
        expect_factor_counts(p, r);
        if (p.name == "star" && which == 1) EXPECT_EQ(r.perm[511], 0);
      }
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

// A wide band has a fill-free order. Eliminated along the band, its front
// variables keep long variable parts, which a step then prunes only where
// they list a newcomer to the front (found by bisection): a slip there would
// change degrees and fill, or the counts of the factor. Where the band's
// reach varies, a front variable lists one newcomer or several.
TEST(Minlocf, WideBandsStayNearlyFillFree) {
  sysenv *sys = makesys();
  // ragged: node i reaches (5 i mod ragged) nodes further, so that a step
  // brings several newcomers, which a front variable may list together.
  for (auto [n, width, ragged] : {std::tuple<int32_t, int32_t, int32_t>{1000, 60, 1}, {800, 100, 1}, {1000, 40, 7}}) {
    std::vector<std::pair<int32_t, int32_t>> e;
    for (int32_t i = 0; i < n; i++)
      for (int32_t j = i + 1; j < n && j <= i + width + (i * 5) % ragged; j++) e.push_back({j, i});
    SymPattern p = lyraxtest::pattern_from_edges("band_" + std::to_string(width) + "_" + std::to_string(ragged), n, e);
    for (int32_t otype : {0, 1}) {
      SCOPED_TRACE(p.name + " otype " + std::to_string(otype));
      std::vector<int32_t> perm = order(sys, p, false, otype);
      ASSERT_TRUE(lyraxtest::is_permutation(perm, n));
      EXPECT_LE((double)lyraxtest::cs_fill(p, perm), 1.05 * (double)p.nnz());
      expect_factor_counts(p, order_counting(sys, p, otype, 0));
    }
  }
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

// A band whose entries are there at random: a front moving along it holds
// variables that no newcomer lists, others that one or several newcomers
// list, some that the new element leaves with nothing else, and newcomers
// with long lists, so that every way a front variable is carried from step
// to step is taken. A slip in any of them would change the counted factor.
TEST(Minlocf, RaggedBandFrontsKeepTheFactor) {
  sysenv *sys = makesys();
  const int32_t n = 1500, width = 60;
  std::mt19937 rng(5);
  std::vector<std::pair<int32_t, int32_t>> e;
  for (int32_t i = 0; i < n; i++)
    for (int32_t j = i + 1; j < n && j <= i + width; j++)
      if (j == i + 1 || rng() % 10 < 7) e.push_back({j, i});
  SymPattern p = lyraxtest::pattern_from_edges("ragged_band", n, e);
  for (int32_t otype : {0, 1}) {
    SCOPED_TRACE("otype " + std::to_string(otype));
    ASSERT_TRUE(lyraxtest::is_permutation(order(sys, p, false, otype), n));
    PriorityResult r = order_counting(sys, p, otype, 0);
    ASSERT_TRUE(lyraxtest::is_permutation(r.perm, n));
    expect_factor_counts(p, r);
  }
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

// The plain ordering forms supervariables in its compression only; its steps
// merge nothing. On grids, where no two closed neighbourhoods are alike,
// every node therefore ends with weight 1 and no chain (the weights and
// chains stay in the work area behind the offset, at n and 2n).
TEST(Minlocf, PlainStepsMergeNoSupervariables) {
  sysenv *sys = makesys();
  for (const SymPattern &p : {lyraxtest::grid2d(30, 30), lyraxtest::grid3d(8), lyraxtest::grid2d(5, 60)}) {
    for (int32_t otype : {0, 1}) {
      SCOPED_TRACE(p.name + " otype " + std::to_string(otype));
      symord *g = load(sys, p, false, otype);
      const int64_t n = p.n, offset = 3;
      std::vector<int32_t> perm(n, -1), work(offset + minlocf_worksize(g) + 1, -7);
      minlocf_order(g, perm.data(), offset, (int64_t)work.size(), work.data());
      symord_destroy(&g);
      ASSERT_TRUE(lyraxtest::is_permutation(perm, (int32_t)n));
      int64_t merged = 0, chained = 0;
      for (int64_t i = 0; i < n; i++) {
        merged += work[offset + n + i];
        chained += work[offset + 2 * n + i] != n;
      }
      EXPECT_EQ(merged, 0);
      EXPECT_EQ(chained, 0);
    }
  }
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

TEST(Minlocf, GridFillStaysNearAmd) {
  sysenv *sys = makesys();
  for (const SymPattern &p : {lyraxtest::grid2d(40, 50), lyraxtest::grid2d(100, 100), lyraxtest::grid3d(12),
                              lyraxtest::grid3d(20), lyraxtest::grid2d(1, 30)}) {
    int64_t amd = lyraxtest::cs_fill(p, lyraxtest::amd_perm(p));
    for (int32_t otype : {0, 1}) {
      SCOPED_TRACE(p.name + " otype " + std::to_string(otype));
      int64_t ours = lyraxtest::cs_fill(p, order(sys, p, false, otype));
      EXPECT_LE((double)ours, 1.25 * (double)amd) << ours << " vs AMD " << amd;
      std::vector<int32_t> cls(p.n, 0);
      PriorityResult r = order_priority(sys, p, cls, false, otype);
      EXPECT_LE((double)r.nnzL, 1.25 * (double)amd) << r.nnzL << " vs AMD " << amd;
    }
  }
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

TEST(Minlocf, DenseSweepIn64Bits) {
  sysenv *sys = makesys();
  // A hub joined to every node of a long path: m d is about 4.9e9.
  const int32_t n = 70000;
  std::vector<std::pair<int32_t, int32_t>> e;
  for (int32_t i = 1; i < n; i++) {
    e.push_back({i, 0});
    if (i + 1 < n) e.push_back({i, i + 1});
  }
  SymPattern p = lyraxtest::pattern_from_edges("hubpath", n, e);
  int32_t npre = -1;
  std::vector<int32_t> perm = order(sys, p, false, 1, &npre);
  EXPECT_EQ(npre, 1);
  EXPECT_EQ(perm[n - 1], 0);
  EXPECT_TRUE(lyraxtest::is_permutation(perm, n));
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

void order_with(int32_t otype, int64_t offset, bool priority, int64_t shortfall) {
  SymPattern path = lyraxtest::pattern_from_edges("path3", 3, {{1, 0}, {2, 1}});
  sysenv *sys = makefatalsys();
  symord *g = load(sys, path, false, otype);
  std::vector<int32_t> perm(3), cls(3, 0);
  std::vector<int32_t> work((priority ? minlocf_worksizepriority(g) : minlocf_worksize(g)) - shortfall);
  int64_t nnzL;
  bigint flops;
  if (priority)
    minlocf_orderpriority(g, cls.data(), perm.data(), &nnzL, &flops, offset, (int64_t)work.size(), work.data());
  else
    minlocf_order(g, perm.data(), offset, (int64_t)work.size(), work.data());
}

TEST(MinlocfDeath, BadOrderTypeAndSmallWork) {
  EXPECT_DEATH(order_with(2, 0, false, 0), "Invalid ordering type: 2");
  EXPECT_DEATH(order_with(2, 0, true, 0), "Invalid ordering type: 2");
  EXPECT_DEATH(order_with(1, 1, false, 0), "Space. demand: 55 supply: 54");
  EXPECT_DEATH(order_with(1, 0, true, 1), "Assertion failed at .*src/order/minlocf.cpp");
}

}  // namespace

namespace {

// Layered classes on sparse random graphs, the shape of a dissection's leaf
// ordering of a random graph: the first class forms elements that hold
// thousands of nodes of the later classes, and every step of the middle
// class absorbs the element of the step before. The later-class nodes of
// those elements are then left as they are from step to step, and must
// still come out with the lists and overlaps an update at every step would
// give them: through compactions (the loader's exact room), with ample
// room, and across the classes (the loader's exact room compacts the
// storage in the middle of such chains here). A wrong list or weight shows
// in the factor counted by the steps.
TEST(Minlocf, PriorityChainsOverLaterClassesKeepTheFactor) {
  sysenv *sys = makesys();
  for (uint32_t seed : {1u, 2u})
    for (bool ample : {false, true}) {
      SymPattern p = lyraxtest::random_pattern(6000, 4.0, seed);
      SCOPED_TRACE(p.name + (ample ? " ample" : " exact"));
      std::mt19937 rng(seed);
      std::vector<int32_t> cls(p.n);
      for (auto &x : cls) {
        uint32_t r = rng() % 100;
        x = r < 55 ? 0 : r < 80 ? 2 : r < 92 ? 5 : 6;
      }
      expect_priority_factor(p, cls, order_priority(sys, p, cls, ample, 1));
    }
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

}  // namespace
