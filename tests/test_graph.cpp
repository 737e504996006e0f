// Adjacency-list graph: construction, transposition and permutation, file
// dump, components (against a union-find), matching (against CXSparse's
// maximum transversal), maximum flow (against its own minimum cut) and the
// elimination-tree helpers (against CXSparse).
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <cs.h>

#include "cpub/sysenv.h"
#include "order/graph.h"
#include "support/testsupport.h"

namespace {

// Checks the graph routines against small lists worked out by hand and against independent
// answers: a union-find, CXSparse, and properties that must hold, such as flow conservation. Apart
// from the out-of-memory test, a test opens one environment, builds graphs in it, calls the
// routine with work arrays the test has sized, compares, and destroys the graphs before the
// environment closes. That order matters because the graphs are created from the environment. The
// random cases start from fixed seeds, so a failing repetition comes up again on the next run.
struct Sys {
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  ~Sys() { sysenv_delete(&sys); }
};

// Copies only the adjsize[v] entries in use, not the spare room behind them, and keeps their
// stored order, so comparisons with it also check the order of a list.
std::vector<int32_t> list(const graph *g, int32_t v) {
  return std::vector<int32_t>(g->adj + g->adjstart[v], g->adj + g->adjstart[v] + g->adjsize[v]);
}

// A random symmetric graph (each undirected edge once in the edge list).
graph *randomgraph(sysenv *sys, std::mt19937 &rng, int32_t n, int32_t m, std::vector<std::pair<int, int>> *edges) {
  std::uniform_int_distribution<int32_t> pick(0, n - 1);
  std::vector<int32_t> u, v;
  for (int32_t k = 0; k < m; k++) {
    int32_t a = pick(rng), b = pick(rng);
    // Loops are dropped, so the graph can have fewer than m edges; with n = 1 every draw is a loop
    // and the edge list stays empty. Repeated pairs are kept here and merged by graph_fromedges.
    if (a == b) continue;
    u.push_back(a);
    v.push_back(b);
    if (edges) edges->push_back({a, b});
  }
  // The closing 1 enters an edge in the lists of both its ends, which is why one direction per
  // edge is enough.
  return graph_fromedges(sys, n, (int64_t)u.size(), u.data(), v.data(), 1);
}

// Returns an empty vector when the file does not open, so a missing file shows up as a failed
// comparison. A line of more than 255 characters would come back in pieces; the lines expected
// here are far shorter.
std::vector<std::string> gzlines(const std::string &path) {
  std::vector<std::string> out;
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[256];
  while (gzgets(f, buf, sizeof buf)) {
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    out.push_back(s);
  }
  gzclose(f);
  return out;
}

TEST(Graph, CreateAddAndDestroy) {
  Sys S;
  graph *g = graph_create(S.sys, 0, nullptr);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->numnodes, 0);
  EXPECT_EQ(g->adj, nullptr);
  EXPECT_EQ(g->adjstart, nullptr);
  graph_destroy(&g);
  EXPECT_EQ(g, nullptr);
  // The first call has cleared the pointer, so this one passes a null graph, which has to be
  // accepted. The out-of-memory test at the end relies on it.
  graph_destroy(&g);

  int32_t caps[3] = {2, 0, 3};
  g = graph_create(S.sys, 3, caps);
  ASSERT_NE(g, nullptr);
  // The starts are running sums of the room: {2, 0, 3} gives 0, 2, 2 and a total of 5. The two
  // edges of node 2 therefore land at positions 2 and 3, and adjweight[3] below is the weight of
  // the second one.
  EXPECT_EQ(g->maxadj, 5);
  EXPECT_EQ(g->adjstart[2], 2);
  EXPECT_EQ(g->nodeweight[1], 1);
  graph_addedge(g, 2, 0, 7);
  graph_addedge(g, 2, 1, 8);
  EXPECT_EQ(g->numadj, 2);
  int32_t len = -1, out[3];
  graph_getadj(g, 2, &len, out);
  EXPECT_EQ(len, 2);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(g->adjweight[3], 8);
  graph *h = graph_createlike(g);
  ASSERT_NE(h, nullptr);
  // The new graph takes over the room per node but none of the entries: node 2 still has room for
  // 3 and no list is filled.
  EXPECT_EQ(h->numadj, 0);
  EXPECT_EQ(h->adjcap[2], 3);
  graph_destroy(&h);
  graph_destroy(&g);
}

TEST(Graph, WritesThePathFileAndReportsFailures) {
  Sys S;
  int32_t u[2] = {0, 1}, v[2] = {1, 2};
  graph *g = graph_fromedges(S.sys, 3, 2, u, v, 1);
  ASSERT_NE(g, nullptr);
  std::string dir = lyraxtest::temp_dir("graph");
  std::string path = dir + "/path.sg.gz";
  EXPECT_EQ(graph_write(path.c_str(), g, 0), 0);
  // Without the flag only entries whose first number is larger are written, one per undirected
  // edge, so the second line says 2; with the flag both directions appear and it says 4. The three
  // closing ones match the weights of the three nodes.
  std::vector<std::string> want = {"3", "2", "1 0 1", "2 1 1", "1", "1", "1"};
  EXPECT_EQ(gzlines(path), want);
  EXPECT_EQ(graph_write(path.c_str(), g, 1), 0);
  std::vector<std::string> both = {"3", "4", "0 1 1", "1 0 1", "1 2 1", "2 1 1", "1", "1", "1"};
  EXPECT_EQ(gzlines(path), both);
  // A file that cannot be opened, and one whose writes fail.
  EXPECT_NE(graph_write((dir + "/missing/x.gz").c_str(), g, 0), 0);
  // This device can be opened but refuses the data. So little output may sit in a buffer until the
  // file is closed, so the error can come as late as that last flush and must still reach the
  // return value.
  EXPECT_NE(graph_write("/dev/full", g, 0), 0);
  std::remove(path.c_str());
  rmdir(dir.c_str());
  graph_destroy(&g);
}

TEST(Graph, EdgeListsTranspositionAndPermutation) {
  Sys S;
  // Repeated edges, both directions: every list once, ascending, weight 1.
  int32_t u[5] = {2, 0, 0, 2, 1}, v[5] = {0, 2, 1, 1, 2};
  graph *g = graph_fromedges(S.sys, 4, 5, u, v, 1);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(list(g, 0), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(list(g, 1), (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(list(g, 2), (std::vector<int32_t>{0, 1}));
  EXPECT_TRUE(list(g, 3).empty());
  // The five input pairs name only three different edges, 0-1, 0-2 and 1-2, each stored in two
  // lists: 3 * 2 = 6.
  EXPECT_EQ(g->numadj, 6);
  for (int64_t k = 0; k < g->numadj; k++) EXPECT_EQ(g->adjweight[k], 1);
  graph_destroy(&g);

  // (0 -> 2) twice: node 2 of the transpose holds {0} with the first weight.
  int32_t caps[3] = {2, 0, 0};
  graph *d = graph_create(S.sys, 3, caps);
  graph_addedge(d, 0, 2, 5);
  graph_addedge(d, 0, 2, 9);
  graph *t = graph_transposedistinct(d);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(list(t, 2), (std::vector<int32_t>{0}));
  EXPECT_EQ(t->adjweight[t->adjstart[2]], 5);
  // Room is counted after merging the repeated entry, so the list is exactly full with one entry
  // although two edges went in.
  EXPECT_EQ(t->adjcap[2], 1);
  EXPECT_EQ(t->numadj, 1);
  graph_destroy(&t);
  graph_destroy(&d);

  // Unsorted symmetric lists with weights: permute(NULL, 0) sorts them.
  int32_t c4[4] = {3, 2, 2, 1};
  graph *s = graph_create(S.sys, 4, c4);
  int32_t e[4][3] = {{0, 3, 4}, {0, 2, 5}, {0, 1, 6}, {1, 2, 7}};
  // The room {3, 2, 2, 1} equals the final degrees, so both loops together fill every list
  // exactly. Node 0 receives 3, 2, 1 with weights 4, 5, 6, the reverse of ascending order.
  for (auto &x : e) graph_addedge(s, x[0], x[1], x[2]);
  for (auto &x : e) graph_addedge(s, x[1], x[0], x[2]);
  s->nodeweight[2] = 3;
  EXPECT_EQ(graph_issorted(s), 0);
  graph *p = graph_permute(s, nullptr, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(graph_issorted(p), 1);
  EXPECT_EQ(list(p, 0), (std::vector<int32_t>{1, 2, 3}));
  // Sorted, node 0 lists 1, 2, 3 with weights 6, 5, 4. The 4 in last place shows that weights
  // travel with their entries.
  EXPECT_EQ(p->adjweight[p->adjstart[0] + 2], 4);
  EXPECT_EQ(list(p, 2), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(p->nodeweight[2], 3);
  EXPECT_EQ(p->numadj, 8);
  // A real permutation: new node i is old node perm[i].
  int32_t perm[4] = {3, 2, 1, 0};
  graph *q = graph_permute(s, perm, 2);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(list(q, 3), (std::vector<int32_t>{0, 1, 2}));  // old 0: old 3, 2, 1
  // The last argument is spare room per node: three entries plus 2 make 5.
  EXPECT_EQ(q->adjcap[3], 5);
  EXPECT_EQ(q->nodeweight[1], 3);
  EXPECT_EQ(q->adjweight[q->adjstart[3]], 4);  // edge to old 3
  graph_destroy(&q);
  graph_destroy(&p);
  graph_destroy(&s);
}

TEST(Graph, SubgraphsAndExtraction) {
  Sys S;
  std::mt19937 rng(5);
  graph *g = randomgraph(S.sys, rng, 30, 80, nullptr);
  ASSERT_NE(g, nullptr);
  for (int32_t v = 0; v < 30; v++) g->nodeweight[v] = v + 1;
  std::vector<int32_t> sel = {3, 7, 1, 20, 21, 29, 0};
  int32_t m = (int32_t)sel.size();
  std::vector<int32_t> work(30 + m), map(30, 0);
  graph *h = graph_subgraph(g, m, sel.data(), work.data());
  ASSERT_NE(h, nullptr);
  std::set<int32_t> in(sel.begin(), sel.end());
  int64_t count = 0;
  for (int32_t k = 0; k < m; k++) {
    EXPECT_EQ(h->nodeweight[k], sel[k] + 1);
    // The expected list keeps the order of the parent's list and replaces each kept neighbour by
    // its position in sel: old node 7 becomes 1 and old node 1 becomes 2. As sel is not ascending,
    // the new lists need not be either.
    std::vector<int32_t> want;
    for (int32_t u : list(g, sel[k]))
      if (in.count(u)) want.push_back((int32_t)(std::find(sel.begin(), sel.end(), u) - sel.begin()));
    EXPECT_EQ(list(h, k), want);
    count += (int64_t)want.size();
    EXPECT_EQ(work[sel[k]], k);
  }
  EXPECT_EQ(h->numadj, count);
  // The same through extractinto with a 1-based map, and through the part labels.
  for (int32_t k = 0; k < m; k++) map[sel[k]] = k + 1;
  graph *t = graph_createlike(g);
  // In this map 0 means not selected, hence the shift by one; t has the room of the whole graph.
  graph_extractinto(g, m, sel.data(), map.data(), t);
  EXPECT_EQ(t->numnodes, m);
  EXPECT_EQ(t->numadj, count);
  for (int32_t k = 0; k < m; k++) EXPECT_EQ(list(t, k), list(h, k));
  // A target with room for the entries kept and one more suffices (ASan
  // watches the writes of the dropped entries).
  std::vector<int32_t> caps(m, 0);
  // All the room is given to node 0, so the starts made by graph_create do not fit the lists of
  // the other nodes. The extraction has to lay out its own starts one after the other.
  caps[0] = (int32_t)count + 1;
  graph *tight = graph_create(S.sys, m, caps.data());
  ASSERT_NE(tight, nullptr);
  graph_extractinto(g, m, sel.data(), map.data(), tight);
  EXPECT_EQ(tight->numadj, count);
  for (int32_t k = 0; k < m; k++) EXPECT_EQ(list(tight, k), list(h, k));
  graph_destroy(&tight);
  std::vector<int32_t> part(30, 0), w2(60);
  for (int32_t x : sel) part[x] = 1;
  graph *b = graph_subgraphbypart(g, part.data(), 1, 1, w2.data());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->numnodes, m);
  EXPECT_EQ(b->numadj, count);
  // With 0 in place of the second 1 the result is the complement, 30 - 7 = 23 nodes.
  graph *b0 = graph_subgraphbypart(g, part.data(), 1, 0, w2.data());
  EXPECT_EQ(b0->numnodes, 30 - m);
  graph_destroy(&b0);
  graph_destroy(&b);
  graph_destroy(&t);
  graph_destroy(&h);
  graph *e = graph_subgraph(g, 0, sel.data(), work.data());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->numnodes, 0);
  graph_destroy(&e);
  graph_destroy(&g);
}

// Finds the root with path halving: each step links x to its grandparent and goes there, which
// shortens the path without changing the root. Which node ends up as root depends on the order of
// the unions, so roots may only be compared with each other, not with component numbers.
int32_t findroot(std::vector<int32_t> &p, int32_t x) {
  while (p[x] != x) x = p[x] = p[p[x]];
  return x;
}

TEST(Graph, ComponentsAgreeWithUnionFind) {
  Sys S;
  std::mt19937 rng(17);
  for (int rep = 0; rep < 30; rep++) {
    // n runs from 1 to 204 and m is at most n, so the graphs are sparse and many of them fall into
    // several components.
    int32_t n = 1 + rep * 7, m = (int32_t)(rng() % (n + 1));
    std::vector<std::pair<int, int>> edges;
    graph *g = randomgraph(S.sys, rng, n, m, &edges);
    ASSERT_NE(g, nullptr);
    std::vector<int32_t> uf(n), comp(n), stack(n);
    std::iota(uf.begin(), uf.end(), 0);
    // If both ends already have the same root, the root is linked to itself, which changes
    // nothing.
    for (auto &e : edges) uf[findroot(uf, e.first)] = findroot(uf, e.second);
    int32_t c = graph_components(g, comp.data(), stack.data());
    std::set<int32_t> roots;
    for (int32_t v = 0; v < n; v++) roots.insert(findroot(uf, v));
    EXPECT_EQ(c, (int32_t)roots.size());
    // Highest component number met so far. Going through the nodes in ascending order, a new
    // number must be exactly one higher: 0, 0, 1, 0, 2 passes, while 0, 2 fails at the second
    // node.
    int32_t seen = -1;
    for (int32_t v = 0; v < n; v++) {
      // Numbered in order of the smallest node.
      if (comp[v] > seen) EXPECT_EQ(comp[v], ++seen);
      for (int32_t u = 0; u < v; u++)
        EXPECT_EQ(comp[u] == comp[v], findroot(uf, u) == findroot(uf, v));
    }
    // Without a node set: excluded nodes stay -1, the rest agree with a union-find of the rest.
    std::vector<int32_t> part(n);
    for (auto &x : part) x = (int32_t)(rng() % 3);
    // Only label 2 is excluded. Labels 0 and 1 are not kept apart, so a component may contain
    // both, and the union-find below joins across them as well.
    int32_t k = graph_componentsexcept(g, comp.data(), part.data(), 2, stack.data());
    std::iota(uf.begin(), uf.end(), 0);
    for (auto &e : edges)
      if (part[e.first] != 2 && part[e.second] != 2) uf[findroot(uf, e.first)] = findroot(uf, e.second);
    roots.clear();
    for (int32_t v = 0; v < n; v++)
      if (part[v] != 2) roots.insert(findroot(uf, v));
    EXPECT_EQ(k, (int32_t)roots.size());
    for (int32_t v = 0; v < n; v++)
      if (part[v] == 2) EXPECT_EQ(comp[v], -1);
    graph_destroy(&g);
  }
  // No edges: every node its own component.
  graph *g = graph_fromedges(S.sys, 5, 0, nullptr, nullptr, 1);
  std::vector<int32_t> comp(5), stack(5);
  EXPECT_EQ(graph_components(g, comp.data(), stack.data()), 5);
  for (int32_t v = 0; v < 5; v++) EXPECT_EQ(comp[v], v);
  graph_destroy(&g);
}

TEST(Graph, MaximumMatchingHasTheStructuralRank) {
  Sys S;
  std::mt19937 rng(23);
  for (int rep = 0; rep < 40; rep++) {
    int32_t a = 1 + (int32_t)(rng() % 25), r = 1 + (int32_t)(rng() % 25), nz = (int32_t)(rng() % (2 * (a + r)));
    // Left nodes 0..a-1 are columns, right nodes a..a+r-1 rows.
    cs_di *T = cs_di_spalloc(r, a, nz + 1, 1, 1);
    std::vector<int32_t> u, v;
    for (int32_t k = 0; k < nz; k++) {
      int32_t c = (int32_t)(rng() % a), i = (int32_t)(rng() % r);
      cs_di_entry(T, i, c, 1.0);
      u.push_back(c);
      v.push_back(a + i);
    }
    cs_di *A = cs_di_compress(T);
    int *jm = cs_di_maxtrans(A, 0);
    int32_t rank = 0;
    // The first r entries of the CXSparse result belong to the rows and hold the matched column or
    // -1, so counting the non-negative ones gives the structural rank.
    for (int32_t i = 0; i < r; i++) rank += jm[i] >= 0;
    graph *g = graph_fromedges(S.sys, a + r, (int64_t)u.size(), u.data(), v.data(), 1);
    ASSERT_NE(g, nullptr);
    std::vector<int32_t> mate(a + r), cover(a + r), work(3 * (a + r));
    // Odd repetitions start from a greedy matching, even ones from an empty one (-1 is unmatched).
    // The search has to reach the maximum from either.
    if (rep % 2) {
      graph_greedymatch(g, mate.data());
    } else {
      std::fill(mate.begin(), mate.end(), -1);
    }
    graph_maxmatch(g, a, mate.data(), cover.data(), work.data());
    int32_t size = 0, csize = 0;
    for (int32_t c = 0; c < a; c++)
      if (mate[c] >= 0) {
        size++;
        // A match must be mutual and must be an edge of the graph; the size alone would not show a
        // wrong pairing.
        EXPECT_EQ(mate[mate[c]], c);
        auto l = list(g, c);
        EXPECT_TRUE(std::find(l.begin(), l.end(), mate[c]) != l.end());
      }
    for (int32_t x = 0; x < a + r; x++) csize += cover[x] >= 0;
    EXPECT_EQ(size, rank);
    EXPECT_EQ(csize, rank);  // König: a minimum cover has the matching's size
    for (size_t k = 0; k < u.size(); k++) EXPECT_TRUE(cover[u[k]] >= 0 || cover[v[k]] >= 0);
    graph_destroy(&g);
    cs_di_free(jm);
    cs_di_spfree(A);
    cs_di_spfree(T);
  }
  // A star: 0 matched with its first neighbour, the cover is {0}.
  int32_t u[3] = {0, 0, 0}, v[3] = {1, 2, 3};
  graph *g = graph_fromedges(S.sys, 4, 3, u, v, 1);
  std::vector<int32_t> mate(4, -1), cover(4), work(12);
  graph_maxmatch(g, 1, mate.data(), cover.data(), work.data());
  EXPECT_EQ(mate[0], 1);
  EXPECT_EQ(cover, (std::vector<int32_t>{1, -1, -1, -1}));
  graph_destroy(&g);
}

TEST(Graph, MaximumFlowEqualsTheMarkedCut) {
  Sys S;
  std::mt19937 rng(31);
  for (int rep = 0; rep < 40; rep++) {
    int32_t n = 2 + (int32_t)(rng() % 20), m = (int32_t)(rng() % (4 * n));
    std::vector<int32_t> u, v;
    for (int32_t k = 0; k < m; k++) {
      int32_t a = (int32_t)(rng() % n), b = (int32_t)(rng() % n);
      if (a != b) {
        u.push_back(a);
        v.push_back(b);
      }
    }
    graph *g = graph_fromedges(S.sys, n, (int64_t)u.size(), u.data(), v.data(), 0);
    ASSERT_NE(g, nullptr);
    // The edges were built one way only (flag 0), and their weights 1 to 9 serve as capacities.
    for (int64_t e = 0; e < g->numadj; e++) g->adjweight[e] = 1 + (int32_t)(rng() % 9);
    int64_t na = g->numadj;
    std::vector<int32_t> flow(na + 1), mark(n), iw(na + 5 * n);
    std::vector<int64_t> lw(na + 2 * n);
    int32_t s = 0, t = n - 1;
    graph_maxflow(g, s, t, flow.data(), mark.data(), iw.data(), lw.data());
    std::vector<int64_t> net(n, 0);
    int64_t cut = 0;
    for (int32_t x = 0; x < n; x++)
      for (int32_t e = 0; e < g->adjsize[x]; e++) {
        int64_t k = g->adjstart[x] + e;
        int32_t y = g->adj[k];
        EXPECT_GE(flow[k], 0);
        EXPECT_LE(flow[k], g->adjweight[k]);
        net[x] -= flow[k];
        net[y] += flow[k];
        if (mark[x] && !mark[y]) {
          cut += g->adjweight[k];
          EXPECT_EQ(flow[k], g->adjweight[k]);
        }
        if (!mark[x] && mark[y]) EXPECT_EQ(flow[k], 0);
      }
    for (int32_t x = 0; x < n; x++)
      if (x != s && x != t) EXPECT_EQ(net[x], 0);
    EXPECT_TRUE(mark[s]);
    EXPECT_FALSE(mark[t]);
    // Arcs leaving the marked side are full and arcs coming back are empty, so the flow into t
    // equals the capacity of the cut. No flow can exceed any cut, so equality proves the flow
    // maximal and the cut minimal at once.
    EXPECT_EQ(net[t], cut);
    graph_destroy(&g);
  }
}

TEST(Graph, EliminationTreeHelpersAgreeWithCXSparse) {
  Sys S;
  std::mt19937 rng(41);
  for (int rep = 0; rep < 20; rep++) {
    int32_t n = 2 + (int32_t)(rng() % 40);
    graph *g = randomgraph(S.sys, rng, n, 2 * n, nullptr);
    ASSERT_NE(g, nullptr);
    cs_di *T = cs_di_spalloc(n, n, g->numadj + n, 1, 1);
    for (int32_t x = 0; x < n; x++) {
      cs_di_entry(T, x, x, 1.0);
      for (int32_t y : list(g, x)) cs_di_entry(T, y, x, 1.0);
    }
    cs_di *A = cs_di_compress(T);
    int *parent = cs_di_etree(A, 0);
    int *post = cs_di_post(parent, n);
    int *cc = cs_di_counts(A, parent, post, 0);
    std::vector<int32_t> par(n), anc(n), mark(n), cnt(n), flag(n), out(n), len(1);
    graph_etree(g, par.data(), anc.data());
    for (int32_t x = 0; x < n; x++) EXPECT_EQ(par[x], parent[x]);
    EXPECT_EQ(graph_colcounts(g, par.data(), mark.data(), cnt.data()), n);
    // CXSparse counts the diagonal entry of a column, graph_colcounts does not, hence the 1.
    for (int32_t x = 0; x < n; x++) EXPECT_EQ(cnt[x], cc[x] - 1);
    for (int32_t k = 0; k < n; k++) {
      int32_t l = 0;
      // Needs the tree from graph_etree. mark and flag are carried from column to column without
      // being reset here.
      graph_colstruct(g, k, par.data(), mark.data(), flag.data(), out.data(), &l);
      EXPECT_EQ(l, cc[k] - 1);
      for (int32_t i = 0; i < l; i++) EXPECT_GT(out[i], k);
    }
    cs_di_free(cc);
    cs_di_free(post);
    cs_di_free(parent);
    cs_di_spfree(A);
    cs_di_spfree(T);
    graph_destroy(&g);
  }
  // A path 0-1-2-3: a chain tree rooted at 3.
  int32_t u[3] = {0, 1, 2}, v[3] = {1, 2, 3};
  graph *g = graph_fromedges(S.sys, 4, 3, u, v, 1);
  std::vector<int32_t> par(4), anc(4), h(4), sz(4), mark(4), lst(4);
  graph_etree(g, par.data(), anc.data());
  EXPECT_EQ(par, (std::vector<int32_t>{1, 2, 3, -1}));
  // The height counts nodes, not edges, so a chain of four gives 4. The sizes below likewise
  // include the node itself.
  EXPECT_EQ(graph_etreeheight(4, par.data(), h.data()), 4);
  graph_etreesizes(4, par.data(), sz.data());
  EXPECT_EQ(sz, (std::vector<int32_t>{1, 2, 3, 4}));
  graph_etreesubtree(2, par.data(), mark.data(), lst.data());
  EXPECT_EQ(lst[0], 2);
  EXPECT_EQ(lst[1], 1);
  EXPECT_EQ(lst[2], 0);
  graph_destroy(&g);
}

TEST(Graph, ConstructorsFreeEverythingWhenMemoryRunsOut) {
  std::mt19937 rng(3);
  std::vector<int32_t> u, v;
  for (int k = 0; k < 60; k++) {
    u.push_back((int32_t)(rng() % 20));
    // The offset from u lies between 1 and 19, so no pair is a loop: u = 5 with the largest offset
    // gives 24 % 20 = 4.
    v.push_back((int32_t)((u.back() + 1 + rng() % 19) % 20));
  }
  for (int64_t failat = 1; failat < 40; failat++) {
    lyraxtest::FailAlloc fa;
    sysenv *sys = sysenv_create(1, 10, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
    ASSERT_NE(sys, nullptr);
    // Taken once the environment exists, so the balance below covers only what the graph routines
    // allocate. The failure point is likewise counted from here.
    int64_t live = fa.live;
    fa.fail_at = fa.count + failat;
    graph *g = graph_fromedges(sys, 20, 60, u.data(), v.data(), 1);
    graph *p = g ? graph_permute(g, nullptr, 1) : nullptr;
    std::vector<int32_t> sel = {1, 2, 3, 5, 8, 13}, work(26);
    graph *s = g ? graph_subgraph(g, 6, sel.data(), work.data()) : nullptr;
    graph *t = g ? graph_transpose(g, nullptr, nullptr) : nullptr;
    graph_destroy(&t);
    graph_destroy(&s);
    graph_destroy(&p);
    graph_destroy(&g);
    EXPECT_EQ(fa.live, live) << failat;
    // Switches the failure off, so that closing the environment is tested on its own.
    fa.fail_at = 0;
    EXPECT_EQ(sysenv_delete(&sys), 0);
  }
}

}  // namespace
