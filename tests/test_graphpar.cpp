// Nested dissection: options and reports, gain buckets and refinement, the
// multilevel bisection (valid separators, trial path, repeatability over
// worker counts), the recursive dissection's key rules, and the ordering
// (fill against METIS_NodeND, counted by CXSparse).
#include <gtest/gtest.h>

#include <cs.h>
#include <metis.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "cpub/parallel.h"
#include "cpub/rvecsort.h"
#include "cpub/sysenv.h"
#include "math/randomgen.h"
#include "order/graphpar.h"
#include "support/factorfill.h"
#include "support/testsupport.h"

namespace {

// Tests nested dissection from the bottom up: options and reports, gain buckets, single moves,
// growing, refinement and rebalancing, coarsening, whole bisections, the recursive dissection and
// the final ordering. Much of it compares the library with plain reference versions written here,
// label for label. Both sides draw from generators that start in the same state, so a reference
// must make the same draws in the same order; one draw more or less changes everything after it.
// Ctx carries the options and statistics of a run. The out-of-memory tests move the failing
// allocation forward until a run completes without reaching it.
struct Sys {
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  ~Sys() { sysenv_delete(&sys); }
};

// Message sink: h is the string given to sysenv_addsink. Text is appended, so a report that
// arrives in several calls can be searched as a whole.
void capture(void *h, const char *text) { static_cast<std::string *>(h)->append(text); }

// The search resumes one character after each hit, so overlapping hits would count too.
int count(const std::string &s, const std::string &what) {
  int c = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) c++;
  return c;
}

// A 2D 5-point or 3D 7-point grid (nz = 1 for 2D).
graph *grid(sysenv *sys, int32_t nx, int32_t ny, int32_t nz) {
  std::vector<int32_t> u, v;
  // Numbers run along x first, then y, then z: with nx = 5 the point (1, 2, 0) is 1 + 5 * 2 = 11.
  // Edges go only to the next point in each direction, so each is listed once.
  auto id = [&](int x, int y, int z) { return (int32_t)(x + nx * (y + ny * z)); };
  for (int z = 0; z < nz; z++)
    for (int y = 0; y < ny; y++)
      for (int x = 0; x < nx; x++) {
        if (x + 1 < nx) u.push_back(id(x, y, z)), v.push_back(id(x + 1, y, z));
        if (y + 1 < ny) u.push_back(id(x, y, z)), v.push_back(id(x, y + 1, z));
        if (z + 1 < nz) u.push_back(id(x, y, z)), v.push_back(id(x, y, z + 1));
      }
  return graph_fromedges(sys, nx * ny * nz, (int64_t)u.size(), u.data(), v.data(), 1);
}

// A connected random graph: a path through all nodes plus random edges.
graph *randomgraph(sysenv *sys, std::mt19937 &rng, int32_t n, int32_t extra) {
  std::vector<int32_t> u, v;
  for (int32_t i = 0; i + 1 < n; i++) u.push_back(i), v.push_back(i + 1);
  for (int32_t k = 0; k < extra; k++) {
    int32_t a = (int32_t)(rng() % n), b = (int32_t)(rng() % n);
    // The comma keeps both pushes under the test; as two statements the second would run for loops
    // as well and u and v would differ in length.
    if (a != b) u.push_back(a), v.push_back(b);
  }
  return graph_fromedges(sys, n, (int64_t)u.size(), u.data(), v.data(), 1);
}

graph *complete(sysenv *sys, int32_t n) {
  std::vector<int32_t> u, v;
  for (int32_t i = 0; i < n; i++)
    for (int32_t j = i + 1; j < n; j++) u.push_back(i), v.push_back(j);
  // n(n - 1) / 2 edges, none for n = 1.
  return graph_fromedges(sys, n, (int64_t)u.size(), u.data(), v.data(), 1);
}

// No edge joins parts 0 and 1, and the sizes are the label weights.
void expectseparator(const graph *g, const std::vector<int32_t> &lab, const int32_t *sizes) {
  // Weights found per label: 0 and 1 are the parts, 2 is the separator. A failed ASSERT leaves
  // only this helper; the calling test goes on.
  int64_t w[3] = {0, 0, 0};
  for (int32_t v = 0; v < g->numnodes; v++) {
    ASSERT_TRUE(lab[v] >= 0 && lab[v] <= 2);
    w[lab[v]] += g->nodeweight[v];
    for (int32_t e = 0; e < g->adjsize[v]; e++) {
      int32_t u = g->adj[g->adjstart[v] + e];
      // Among the labels 0 to 2 a sum of 1 means one end in part 0 and the other in part 1; 0 with
      // 2 gives 2 and 1 with 2 gives 3.
      ASSERT_FALSE(lab[v] + lab[u] == 1) << v << " " << u;
    }
  }
  EXPECT_EQ(w[0], sizes[0]);
  EXPECT_EQ(w[1], sizes[1]);
  EXPECT_EQ(w[2], sizes[2]);
}

// Options at their defaults and cleared statistics for one run. Tests change opt after
// construction; a comparison uses two of these so that the counters of the two sides do not mix.
struct Ctx {
  graphparopt opt;
  graphparstat stat;
  explicit Ctx(sysenv *sys) {
    graphpar_optinit(&opt);
    graphpar_statinit(sys, &stat);
  }
};

TEST(Graphpar, OptionDefaults) {
  graphparopt o;
  // Filled with a pattern first, so a field that graphpar_optinit leaves out does not pass as 0 by
  // chance.
  memset(&o, 0x5a, sizeof o);
  graphpar_optinit(&o);
  EXPECT_EQ(o.msglevel, 0);
  EXPECT_EQ(o.msgflags, 11);
  EXPECT_EQ(o.parallel, 0);
  EXPECT_EQ(o.maxdepth, 2147483647);
  EXPECT_EQ(o.minpart, 100);
  EXPECT_EQ(o.minreduce, 0.1);
  EXPECT_EQ(o.innertrials, 5);
  EXPECT_EQ(o.growtrials, 10);
  EXPECT_EQ(o.klpasses, 10);
  EXPECT_EQ(o.klbadmoves, 100);
  EXPECT_EQ(o.imbalance, 0.2);
  EXPECT_EQ(o.compress, 1);
  EXPECT_EQ(o.givenorder, 0);
  EXPECT_EQ(o.leafsize, 200);
  EXPECT_EQ(o.mdratio, 1.5);
  EXPECT_EQ(o.maxtrials, 0);
}

TEST(Graphpar, ReportsPrintTheirLines) {
  Sys S;
  std::string out;
  sysenv_addsink(S.sys, 0, &out, capture);
  graphparstat st;
  graphpar_statinit(S.sys, &st);
  st.tottime = 2.0;
  st.mltime = 1.0;
  graphpar_printtiming(S.sys, &st);
  // With no iterations counted there is nothing to divide by, and the lines per iteration are left
  // out.
  EXPECT_EQ(count(out, "KL nodes moved"), 0);
  EXPECT_NE(out.find("  Multilevel partitioning             : 1.00e+00  (50.0%)\n"), std::string::npos);
  out.clear();
  // 64-bit counters print in full.
  st.klmoved = 6000000000LL;
  st.klbadmoved = 9;
  st.kliters = 2;
  graphpar_printtiming(S.sys, &st);
  EXPECT_NE(out.find("KL nodes moved:     6.00e+09   (3000000000 / iteration)\n"), std::string::npos);
  EXPECT_NE(out.find("KL bad nodes moved: 9.00e+00   (4 / iteration)\n"), std::string::npos);
  out.clear();
  // A negative separator size stands for a run without a top-level separator; the summary then
  // reports the components.
  st.topsep[2] = -1;
  st.numcomp = 3;
  st.maxcomp = 7;
  graphpar_printsummary(S.sys, &st);
  EXPECT_NE(out.find("Graph is not connected. numcomp:      3, max compsz: 7\n"), std::string::npos);
}

TEST(Graphpar, GainBuckets) {
  // A smaller bucket number means a larger gain, so a scan upwards from the top meets the best
  // moves first. Gains near zero are kept apart finely, and even the extreme values stay inside
  // the 128 buckets, at 2 and 125.
  EXPECT_EQ(graphpar_gainbucket(128, 0), 63);
  EXPECT_EQ(graphpar_gainbucket(128, 1), 63);
  EXPECT_EQ(graphpar_gainbucket(128, 2), 61);
  EXPECT_EQ(graphpar_gainbucket(128, -1), 64);
  EXPECT_EQ(graphpar_gainbucket(128, -2), 66);
  EXPECT_EQ(graphpar_gainbucket(128, 2147483647), 2);
  EXPECT_EQ(graphpar_gainbucket(128, -2147483647), 125);
  Sys S;
  Ctx c(S.sys);
  graph *g = grid(S.sys, 3, 1, 1);
  gainbuckets *b = graphpar_bucketscreate(S.sys, &c.stat, 3);
  ASSERT_NE(b, nullptr);
  // On the path 0-1-2 node 1 separates the ends. An entry has the number 2 * node + side, so node
  // 1 owns entries 2 and 3.
  int32_t lab[3] = {0, 2, 1};
  graphpar_setgain(g, &c.stat, b, lab, 1, 2);  // side 2: nothing
  EXPECT_EQ(b->inlist[2], nullptr);
  EXPECT_EQ(b->inlist[3], nullptr);
  graphpar_setgain(g, &c.stat, b, lab, 1, -1);
  // Moving node 1 to either side takes its weight 1 out of the separator and pulls the opposite
  // end, weight 1, in: 1 - 1 = 0, which is bucket 63.
  EXPECT_EQ(b->gain[2], 0);
  EXPECT_EQ(b->gain[3], 0);
  EXPECT_EQ(b->top[0], 63);
  EXPECT_EQ(b->heads[2 * 63].head, &b->nodes[2]);
  graphpar_bucketsfree(S.sys, &b);
  graph_destroy(&g);
}

// The move by its definition: each pulled node's gain is set anew, then every
// unlocked separator neighbour's gain rises by the pulled weight, each gain
// change putting the entry at the front of its bucket.
void bucketout(gainbuckets *b, int64_t vs) {
  if (!b->inlist[vs]) return;
  // The bucket is found from the current gain, so an entry must be taken out before its gain
  // changes; otherwise the wrong list would be edited.
  parreorder_listremove(&b->heads[2 * graphpar_gainbucket(b->m, b->gain[vs]) + (vs & 1)], b->inlist[vs]);
  b->inlist[vs] = nullptr;
}

void bucketin(gainbuckets *b, int64_t vs) {
  int32_t idx = graphpar_gainbucket(b->m, b->gain[vs]);
  b->nodes[vs].id = (int32_t)(vs >> 1);
  b->where[vs] = (uint8_t)idx;
  parreorder_listpush(&b->heads[2 * idx + (vs & 1)], &b->nodes[vs]);
  b->inlist[vs] = &b->nodes[vs];
  // The top is only ever lowered here. Raising it past emptied buckets is left to the scan that
  // picks the moves.
  b->top[vs & 1] = std::min(b->top[vs & 1], idx);
}

// Lock bits are packed four to a word, two per node, so n / 2 + 1 words are enough. Node 5, side 1
// is entry 11: word 2, bit 3.
bool locked(const std::vector<int32_t> &lock, int64_t i) { return (lock[i >> 2] >> (i & 3)) & 1; }
void lock1(std::vector<int32_t> &lock, int64_t i) { lock[i >> 2] |= 1 << (i & 3); }

void referencemove(const graph *g, graphparstat *stat, gainbuckets *b, int32_t *lab, int32_t v, int32_t s,
                   int32_t *sizes, std::vector<int32_t> &lock) {
  // v leaves the separator, so its entries for both sides go, before its label and the sizes
  // change.
  bucketout(b, 2 * (int64_t)v + s);
  bucketout(b, 2 * (int64_t)v + 1 - s);
  lab[v] = s;
  lock1(lock, 2 * (int64_t)v);
  lock1(lock, 2 * (int64_t)v + s);
  sizes[2] -= g->nodeweight[v];
  sizes[s] += g->nodeweight[v];
  for (int32_t e = 0; e < g->adjsize[v]; e++) {
    int32_t u = g->adj[g->adjstart[v] + e];
    // With v now in part s, a neighbour in the opposite part would touch it directly, so it is
    // pulled into the separator. It is locked against returning to the part it came from and may
    // only go on to s.
    if (lab[u] == 1 - s) {
      lab[u] = 2;
      sizes[1 - s] -= g->nodeweight[u];
      sizes[2] += g->nodeweight[u];
      lock1(lock, 2 * (int64_t)u + 1 - s);
      graphpar_setgain(g, stat, b, lab, u, s);
      for (int32_t f = 0; f < g->adjsize[u]; f++) {
        int32_t x = g->adj[g->adjstart[u] + f];
        int64_t xs = 2 * (int64_t)x + s;
        // Moving x to s would have pulled u, which already sits in the separator now, so the gain
        // of x for s rises by the weight of u. An unlocked entry that had been dropped from its
        // bucket comes back here, as bucketin enters it in any case.
        if (lab[x] != 2 || locked(lock, xs)) continue;
        bucketout(b, xs);
        b->gain[xs] += g->nodeweight[u];
        bucketin(b, xs);
      }
    } else if (lab[u] == 2) {
      // A neighbour already in the separator can no longer go to the other side, since that would
      // pull v back; its entry for that side is locked and removed.
      lock1(lock, 2 * (int64_t)u + 1 - s);
      bucketout(b, 2 * (int64_t)u + 1 - s);
    }
  }
}

// The bucket contents in list order, per bucket, and the tops.
std::vector<std::vector<int32_t>> bucketlists(const gainbuckets *b) {
  std::vector<std::vector<int32_t>> out(2 * b->m + 1);
  for (int32_t i = 0; i < 2 * b->m; i++)
    for (const linknode *nd = b->heads[i].head; nd; nd = nd->next) out[i].push_back(nd->id);
  // The two tops go into an extra last list, so one comparison covers the bucket order and the
  // tops.
  out[2 * b->m] = {b->top[0], b->top[1]};
  return out;
}

// The moves of one graph against the definition (see the test below).
void checkmoves(int32_t n, int32_t extra, int32_t want) {
  Sys S;
  Ctx c(S.sys);
  std::mt19937 rng(11);
  graph *g = randomgraph(S.sys, rng, n, extra);
  for (int32_t v = 0; v < n; v++) g->nodeweight[v] = 1 + (int32_t)(rng() % 4);
  std::vector<int32_t> lab(n), ref(n);
  // Labels are drawn freely, so edges between parts 0 and 1 occur. That does not matter here: both
  // sides follow the same rules from the same start.
  for (int32_t v = 0; v < n; v++) lab[v] = (int32_t)(rng() % 3);
  ref = lab;
  int32_t sizes[3] = {0, 0, 0}, rsizes[3];
  for (int32_t v = 0; v < n; v++) sizes[lab[v]] += g->nodeweight[v];
  std::copy(sizes, sizes + 3, rsizes);
  gainbuckets *b = graphpar_bucketscreate(S.sys, &c.stat, n), *r = graphpar_bucketscreate(S.sys, &c.stat, n);
  ASSERT_TRUE(b && r);
  std::vector<int32_t> lock(n / 2 + 1, 0), rlock = lock;
  for (int32_t v = 0; v < n; v++)
    if (lab[v] == 2) {
      graphpar_setgain(g, &c.stat, b, lab.data(), v, -1);
      graphpar_setgain(g, &c.stat, r, ref.data(), v, -1);
    }
  int32_t moves = 0;
  // Draws that do not hit an unlocked separator node are skipped, hence up to 200 tries; the count
  // at the end makes sure enough real moves were compared.
  for (int32_t step = 0; step < 200 && moves < want; step++) {
    int32_t v = (int32_t)(rng() % n), s = (int32_t)(rng() % 2);
    if (lab[v] != 2 || locked(lock, 2 * (int64_t)v + s)) continue;
    graphpar_move(g, &c.stat, b, lab.data(), v, s, sizes, lock.data());
    referencemove(g, &c.stat, r, ref.data(), v, s, rsizes, rlock);
    moves++;
    ASSERT_EQ(lab, ref);
    ASSERT_EQ(std::vector<int32_t>(sizes, sizes + 3), std::vector<int32_t>(rsizes, rsizes + 3));
    ASSERT_EQ(lock, rlock);
    ASSERT_EQ(bucketlists(b), bucketlists(r));
    for (int32_t x = 0; x < n; x++)
      for (int32_t t = 0; t < 2; t++) {
        int64_t xs = 2 * (int64_t)x + t;
        if (!b->inlist[xs]) continue;
        // Recomputed from scratch: the node's own weight less the weight of its neighbours in the
        // opposite part. A node of weight 3 with opposite neighbours of weights 1 and 4 has gain
        // -2, so moving it makes the separator heavier by 2.
        int32_t gain = g->nodeweight[x];
        for (int32_t e = 0; e < g->adjsize[x]; e++) {
          int32_t u = g->adj[g->adjstart[x] + e];
          if (lab[u] == 1 - t) gain -= g->nodeweight[u];
        }
        ASSERT_EQ(b->gain[xs], gain) << x << " " << t;
      }
  }
  EXPECT_EQ(moves, want);
  graphpar_bucketsfree(S.sys, &b);
  graphpar_bucketsfree(S.sys, &r);
  graph_destroy(&g);
}

// Moves on weighted random graphs leave labels, sizes, locks, gains and the
// order within every bucket exactly as the definition does, and every entry
// left in a bucket holds its true gain. On the dense graph one move changes
// more entries than the graph has nodes, so the move places them in
// several batches.
TEST(Graphpar, MovesFollowTheirDefinition) {
  SCOPED_TRACE("sparse");
  checkmoves(80, 400, 25);
  SCOPED_TRACE("dense");
  checkmoves(30, 600, 15);
}

TEST(Graphpar, RefinementKeepsAnOptimalSeparator) {
  Sys S;
  Ctx c(S.sys);
  graph *g = grid(S.sys, 5, 5, 1);
  std::vector<int32_t> lab(25);
  // Column 2 of the 5 x 5 grid is the separator, with two columns on each side: 10, 10 and 5
  // nodes.
  for (int32_t v = 0; v < 25; v++) lab[v] = v % 5 < 2 ? 0 : (v % 5 == 2 ? 2 : 1);
  std::vector<int32_t> before = lab;
  int32_t sizes[3];
  randomgen *gen = nullptr;
  gen = randomgen_create(S.sys);
  ASSERT_EQ(graphpar_refine(g, &c.stat, &c.opt, gen, lab.data(), sizes), 0);
  EXPECT_EQ(lab, before);
  EXPECT_EQ(sizes[0], 10);
  EXPECT_EQ(sizes[1], 10);
  EXPECT_EQ(sizes[2], 5);
  // Passes were really run; the labels are unchanged because no better separator was found, not
  // because nothing happened.
  EXPECT_GT(c.stat.kliters, 0);
  // Within the tolerance rebalancing does nothing.
  ASSERT_EQ(graphpar_rebalance(g, &c.stat, &c.opt, gen, lab.data(), sizes), 0);
  // The tolerance is 0.2 * 25 = 5 nodes, and the two parts are equal.
  EXPECT_EQ(lab, before);
  randomgen_delete(&gen);
  graph_destroy(&g);
}

TEST(Graphpar, GrowingOnAStar) {
  Sys S;
  Ctx c(S.sys);
  c.opt.growtrials = 1;
  // The seed is the first node of the generator's first permutation: make it the centre.
  randomgen *gen = randomgen_create(S.sys);
  std::vector<int32_t> p(9);
  for (int32_t j = 0; j < 9; j++) {
    // Must make the same draws as the library's permutation. A generator created afresh repeats
    // its sequence, so the one created below picks this same first node.
    int32_t r = (int32_t)(randomgen_next(gen) % (uint32_t)(j + 1));
    p[j] = p[r];
    p[r] = j;
  }
  randomgen_delete(&gen);
  int32_t centre = p[0];
  std::vector<int32_t> u, v;
  for (int32_t k = 0; k < 9; k++)
    if (k != centre) u.push_back(centre), v.push_back(k);
  graph *g = graph_fromedges(S.sys, 9, (int64_t)u.size(), u.data(), v.data(), 1);
  gen = randomgen_create(S.sys);
  std::vector<int32_t> lab(9);
  int32_t sizes[3];
  ASSERT_EQ(graphpar_grow(g, &c.stat, &c.opt, gen, lab.data(), sizes), 0);
  expectseparator(g, lab, sizes);
  EXPECT_EQ(lab[centre], 0);
  EXPECT_EQ(sizes[1], 0);
  // The centre starts in part 0 and the eight leaves in the separator. Leaves move over until part
  // 0 has at least half of the weight 9: after four moves it holds 5, as 2 * 5 >= 9, and four
  // leaves remain.
  EXPECT_EQ(sizes[0], 5);
  EXPECT_EQ(sizes[2], 4);
  EXPECT_EQ(c.stat.klmoved, 4);  // the four leaf moves reach the caller's record
  randomgen_delete(&gen);
  graph_destroy(&g);
}

TEST(Graphpar, TrivialGraphsAreAllSeparator) {
  Sys S;
  Ctx c(S.sys);
  for (int32_t n : {1, 2, 7, 40}) {
    graph *g = complete(S.sys, n);
    // In a complete graph no two nodes can be in different parts, so everything ends in the
    // separator. The weights 2 to n + 1 add up to n(n + 3) / 2, for n = 7 that is 35.
    for (int32_t v = 0; v < n; v++) g->nodeweight[v] = v + 2;
    std::vector<int32_t> lab(n, -1);
    int32_t sizes[3] = {-1, -1, -1};
    ASSERT_EQ(graphpar_bisect(g, &c.stat, &c.opt, lab.data(), sizes, 1), 0);
    for (int32_t x : lab) EXPECT_EQ(x, 2);
    EXPECT_EQ(sizes[0], 0);
    EXPECT_EQ(sizes[1], 0);
    EXPECT_EQ(sizes[2], n * (n + 3) / 2);
    graph_destroy(&g);
  }
}

TEST(Graphpar, BisectionGivesValidSeparators) {
  Sys S;
  std::mt19937 rng(1);
  std::vector<graph *> gs = {grid(S.sys, 5, 1, 1), grid(S.sys, 40, 30, 1), grid(S.sys, 12, 12, 12),
                             randomgraph(S.sys, rng, 3000, 6000), randomgraph(S.sys, rng, 500, 5000)};
  // Weighted coarse graphs from a coarsening of a grid.
  {
    Ctx c(S.sys);
    randomgen *gen = randomgen_create(S.sys);
    coarselevels *L = nullptr;
    graph *fine = grid(S.sys, 60, 60, 1);
    ASSERT_EQ(graphpar_coarsen(fine, &c.stat, &c.opt, gen, &L, 3, 100), 0);
    ASSERT_GE(L->count, 1);
    for (int32_t i = 1; i <= L->count; i++) {
      // Copies the level, because graphpar_freelevels below frees the level graphs while gs lives
      // on. Contraction adds up node weights, so each level still weighs 60 * 60 = 3600.
      gs.push_back(graph_permute(L->graphs[i], nullptr, 0));
      int64_t w = 0;
      for (int32_t v = 0; v < L->graphs[i]->numnodes; v++) w += L->graphs[i]->nodeweight[v];
      EXPECT_EQ(w, 3600);
    }
    graphpar_freelevels(S.sys, &L);
    graph_destroy(&fine);
    randomgen_delete(&gen);
  }
  for (graph *g : gs) {
    Ctx c(S.sys);
    std::vector<int32_t> lab(g->numnodes), again(g->numnodes);
    int32_t sizes[3], sizes2[3];
    ASSERT_EQ(graphpar_bisect(g, &c.stat, &c.opt, lab.data(), sizes, 1), 0);
    expectseparator(g, lab, sizes);
    EXPECT_GT(sizes[2], 0);
    EXPECT_GT(sizes[0], 0);
    EXPECT_GT(sizes[1], 0);
    // The bisection starts its own generator, so a second call on the same graph must give the
    // same labels.
    ASSERT_EQ(graphpar_bisect(g, &c.stat, &c.opt, again.data(), sizes2, 1), 0);
    EXPECT_EQ(lab, again);  // repeatable
    graph_destroy(&g);
  }
}

// A bisection below the trial size by its definition, through the public
// steps (each making its arrays anew): coarsening, growing, refinement, the
// component rebalance, the move rebalance, refinement on every finer level
// and the final trimming. The bisection itself keeps one set of arrays for
// all levels; the labels must not notice.
// The coarsest-level steps through the public operations: growing,
// refinement, the component rebalance and the move rebalance.
void referencecoarsest(const graph *h, Ctx &c, randomgen *gen, std::vector<int32_t> &hl, int32_t *sizes) {
  int32_t n = h->numnodes;
  hl.assign(n, 0);
  ASSERT_EQ(graphpar_grow(h, &c.stat, &c.opt, gen, hl.data(), sizes), 0);
  ASSERT_EQ(graphpar_refine(h, &c.stat, &c.opt, gen, hl.data(), sizes), 0);
  // The highest label in use is taken as the separator, and its nodes are left out of the
  // components.
  int32_t largest = *std::max_element(hl.begin(), hl.end());
  std::vector<int32_t> comp(n), stack(2 * n + 2), cw(n + 1, 0), perm(n + 1), side(n + 1);
  int32_t k = graph_componentsexcept(h, comp.data(), hl.data(), largest, stack.data());
  if (k > 2) {
    for (int32_t v = 0; v < n; v++) {
      // Separator nodes get the extra number k, so their weight collects in cw[k], outside the k
      // entries sorted below; cw has n + 1 entries to leave room for it.
      if (hl[v] == largest) comp[v] = k;
      cw[comp[v]] += h->nodeweight[v];
    }
    rvector_sortintkeys(k, cw.data(), perm.data(), stack.data());
    int32_t run[2] = {0, 0};
    for (int32_t q = k - 1; q >= 0; q--) {
      // Heaviest component first, each to the lighter side, ties to side 0. Weights 5, 4, 3, 1 go
      // to sides 0, 1, 1, 0 and give 6 against 7. Any split is valid, because no edge joins two
      // components once the separator is left out.
      int32_t sd = run[1] < run[0] ? 1 : 0;
      side[perm[q]] = sd;
      run[sd] += cw[perm[q]];
    }
    for (int32_t v = 0; v < n; v++)
      if (comp[v] < k) hl[v] = side[comp[v]];
  }
  // Also sets the sizes anew from the labels, which the reassignment above has not done.
  ASSERT_EQ(graphpar_rebalance(h, &c.stat, &c.opt, gen, hl.data(), sizes), 0);
}

// Projection and refinement from the coarsest level of L (hl holds its
// labels) down to its level 0.
void referenceuncoarsen(const coarselevels *L, Ctx &c, randomgen *gen, std::vector<int32_t> &hl, int32_t *sizes) {
  for (int32_t i = L->count - 1; i >= 0; i--) {
    const graph *f = L->graphs[i];
    std::vector<int32_t> fl(f->numnodes);
    // maps[i] sends a node of level i to its node on level i + 1, and it takes that node's label.
    // An edge of the finer graph ends in one coarse node or in two joined ones, so a valid
    // separator stays valid.
    for (int32_t v = 0; v < f->numnodes; v++) fl[v] = hl[L->maps[i][v]];
    hl = fl;
    ASSERT_EQ(graphpar_refine(f, &c.stat, &c.opt, gen, hl.data(), sizes), 0);
  }
}

// A bisection by its definition, through the public steps (each making its
// arrays anew): below the trial size one coarsening, the coarsest-level
// steps and refinement on every finer level; from the trial size on (one
// trial) a first stage of at most 7 levels down to 1 % of the weight, five
// attempts below it of which the lightest separator (then the smaller part
// difference, then the first) is carried up; then the final trimming. The
// bisection itself keeps one set of arrays for all levels; the labels must
// not notice.
void referencebisect(const graph *g, Ctx &c, std::vector<int32_t> &lab, int32_t *sizes) {
  sysenv *sys = g->sys;
  // One generator serves all steps, so the order of the calls below is part of the definition.
  randomgen *gen = randomgen_create(sys);
  coarselevels *L = nullptr;
  std::vector<int32_t> hl;
  if (g->numnodes < 10000) {
    ASSERT_EQ(graphpar_coarsen(g, &c.stat, &c.opt, gen, &L, 0, c.opt.minpart), 0);
    referencecoarsest(L->graphs[L->count], c, gen, hl, sizes);
    referenceuncoarsen(L, c, gen, hl, sizes);
  } else {
    int64_t W = 0;
    for (int32_t v = 0; v < g->numnodes; v++) W += g->nodeweight[v];
    // For 12000 nodes of weight 1 the first stage aims at 12000 / 100 = 120, above the default
    // minimum of 100.
    ASSERT_EQ(graphpar_coarsen(g, &c.stat, &c.opt, gen, &L, 7, std::max<int32_t>(c.opt.minpart, (int32_t)(W / 100))),
              0);
    // The attempts share the coarsest graph of the first stage but go on with the same generator,
    // so each coarsens and grows differently.
    for (int32_t k = 0; k < c.opt.innertrials; k++) {
      coarselevels *L2 = nullptr;
      ASSERT_EQ(graphpar_coarsen(L->graphs[L->count], &c.stat, &c.opt, gen, &L2, 0, c.opt.minpart), 0);
      std::vector<int32_t> al;
      int32_t as[3];
      referencecoarsest(L2->graphs[L2->count], c, gen, al, as);
      referenceuncoarsen(L2, c, gen, al, as);
      graphpar_freelevels(sys, &L2);
      if (k == 0 || as[2] < sizes[2] || (as[2] == sizes[2] && std::abs(as[0] - as[1]) < std::abs(sizes[0] - sizes[1]))) {
        hl = al;
        std::copy(as, as + 3, sizes);
      }
    }
    referenceuncoarsen(L, c, gen, hl, sizes);
  }
  for (int32_t v = 0; v < g->numnodes; v++) {
    if (hl[v] != 2) continue;
    int32_t cnt[3] = {0, 0, 0};
    for (int32_t e = 0; e < g->adjsize[v]; e++) cnt[hl[g->adj[g->adjstart[v] + e]]]++;
    // A separator node that touches only one part joins it if it has at least two separator
    // neighbours: counts {3, 0, 2} move it to part 0, {3, 0, 1} leave it. Labels change during the
    // scan, so a later node already sees the earlier moves.
    int32_t to = cnt[0] > 0 && cnt[1] == 0 && cnt[2] > 1 ? 0 : (cnt[0] == 0 && cnt[1] > 0 && cnt[2] > 1 ? 1 : -1);
    if (to >= 0) {
      hl[v] = to;
      sizes[to] += g->nodeweight[v];
      sizes[2] -= g->nodeweight[v];
    }
  }
  lab = hl;
  graphpar_freelevels(sys, &L);
  randomgen_delete(&gen);
}

TEST(Graphpar, BisectionFollowsItsSteps) {
  Sys S;
  std::mt19937 rng(5);
  // Below and from the trial size; the last one sparse and tree-like, whose
  // coarse levels become nearly complete.
  std::vector<graph *> gs = {grid(S.sys, 50, 40, 1), randomgraph(S.sys, rng, 2000, 4000),
                             randomgraph(S.sys, rng, 600, 30000), randomgraph(S.sys, rng, 12000, 3000)};
  for (graph *g : gs) {
    Ctx c(S.sys), r(S.sys);
    std::vector<int32_t> lab(g->numnodes), ref;
    int32_t sizes[3], rsizes[3];
    ASSERT_EQ(graphpar_bisect(g, &c.stat, &c.opt, lab.data(), sizes, 0), 0);
    referencebisect(g, r, ref, rsizes);
    EXPECT_EQ(lab, ref);
    EXPECT_EQ(std::vector<int32_t>(sizes, sizes + 3), std::vector<int32_t>(rsizes, rsizes + 3));
    graph_destroy(&g);
  }
}

// Heavy-edge matching and contraction written from their definition: the
// weak shuffle, the visit by capped degree (ties in shuffled order), the
// heaviest edge within the weight limit, the two-hop match of nodes with
// equal degree and neighbour sum, and the coarse lists in first-appearance
// order with summed edge weights.
void referencematch(const graph *g, randomgen *gen, int32_t a, std::vector<int32_t> &map, std::vector<int32_t> &first,
                    std::vector<int32_t> &next, int32_t &m) {
  int32_t n = g->numnodes;
  auto draw = [&](int32_t k) { return (int32_t)(randomgen_next(gen) % (uint32_t)k); };
  auto deg = [&](int32_t v) { return g->adjsize[v]; };
  auto nb = [&](int32_t v, int32_t e) { return g->adj[g->adjstart[v] + e]; };
  map.assign(n, -1);
  first.assign(n, -1);
  next.assign(n, -1);
  std::vector<int32_t> s(n);
  for (int32_t v = 0; v < n; v++) s[v] = v;
  if (n < 10) {
    for (int32_t k = 0; k < n; k++) {
      int32_t i = draw(n), j = draw(n);
      std::swap(s[i], s[j]);
    }
  } else {
    for (int32_t k = 0; k < n / 8; k++) {
      // Both starts are at most n - 4, so e + 3 and d + 3 stay in range: for n = 10 they run from
      // 0 to 6. Two groups of four trade places crosswise; the groups may overlap, so the order of
      // the four swaps counts.
      int32_t e = draw(n - 3), d = draw(n - 3);
      std::swap(s[e], s[d + 2]);
      std::swap(s[e + 1], s[d + 3]);
      std::swap(s[e + 2], s[d]);
      std::swap(s[e + 3], s[d + 1]);
    }
  }
  std::vector<int64_t> hash(n, -1);
  for (int32_t v = 0; v < n; v++)
    if (deg(v) <= 20) {
      // The sum of the neighbour numbers is a cheap test for equal neighbourhoods, not a proof:
      // {1, 4} and {2, 3} both give 5. Nodes with more than 20 neighbours keep -1 and take no part
      // in two-hop matching.
      hash[v] = 0;
      for (int32_t e = 0; e < deg(v); e++) hash[v] += nb(v, e);
    }
  // Half the average degree, rounded down. Degrees are compared only up to this cap, so with 12000
  // entries on 3000 nodes the cap is 2: nodes of degree 0 come first, then degree 1, then all
  // others in shuffled order.
  int32_t f = (int32_t)(g->numadj / (2 * (int64_t)n));
  std::vector<int32_t> order = s;
  std::stable_sort(order.begin(), order.end(),
                   [&](int32_t x, int32_t y) { return std::min(deg(x), f) < std::min(deg(y), f); });
  m = 0;
  for (int32_t v : order) {
    if (map[v] >= 0) continue;
    // v opens coarse node m before a partner is looked for, so it stays alone in m if none is
    // found.
    map[v] = m;
    first[m] = v;
    next[v] = -1;
    int32_t best = -1, bw = 0;
    for (int32_t e = 0; e < deg(v); e++) {
      int32_t u = nb(v, e), w = g->adjweight[g->adjstart[v] + e];
      // The strict comparison gives ties to the first edge in the list. The limit a keeps the
      // merged weight bounded, so no coarse node swallows much of the graph.
      if (map[u] < 0 && g->nodeweight[v] + g->nodeweight[u] <= a && w > bw) best = u, bw = w;
    }
    if (best >= 0) {
      map[best] = m;
      next[v] = best;
      next[best] = -1;
    } else if (g->nodeweight[v] < a && deg(v) >= 1 && deg(v) <= 20) {
      for (int32_t e = 0, tried = 0; e < deg(v) && next[v] < 0 && tried < deg(v); e++, tried++) {
        int32_t u = nb(v, e);
        // Lists of 50 and more entries are sampled with a random step, for 60 entries between 1
        // and 6. There is one draw per such neighbour and none for shorter lists, which keeps both
        // generators in step.
        int32_t step = deg(u) >= 50 ? draw(deg(u) / 10) + 1 : 1;
        for (int32_t q = 0; q < deg(u); q += step) {
          int32_t x = nb(u, q);
          if (x != v && map[x] < 0 && deg(x) == deg(v) && hash[x] == hash[v] &&
              g->nodeweight[v] + g->nodeweight[x] <= a) {
            map[x] = m;
            next[v] = x;
            next[x] = -1;
            break;
          }
        }
      }
    }
    m++;
  }
}

TEST(Graphpar, CoarseningFollowsItsDefinition) {
  Sys S;
  std::mt19937 rng(7);
  // Hubs of 60 and more neighbours (the two-hop scan's random step), many
  // leaves and paths (two-hop partners), and weighted levels below.
  std::vector<int32_t> u, v;
  const int32_t n = 3000;
  // Each node is tied to an earlier one, which makes the graph connected before hubs and random
  // edges are added.
  for (int32_t i = 1; i < n; i++) u.push_back(i), v.push_back((int32_t)(rng() % i));
  for (int32_t h = 0; h < 6; h++)
    for (int32_t k = 0; k < 70; k++) u.push_back(h * 7), v.push_back(100 + (int32_t)(rng() % (n - 100)));
  for (int32_t k = 0; k < 600; k++) u.push_back((int32_t)(rng() % n)), v.push_back((int32_t)(rng() % n));
  // Only the last group can contain loops; they are bent to the following node.
  for (size_t k = 0; k < u.size(); k++)
    if (u[k] == v[k]) v[k] = (v[k] + 1) % n;
  graph *g = graph_fromedges(S.sys, n, (int64_t)u.size(), u.data(), v.data(), 1);
  Ctx c(S.sys);
  randomgen *gen = randomgen_create(S.sys), *rgen = randomgen_create(S.sys);
  coarselevels *L = nullptr;
  ASSERT_EQ(graphpar_coarsen(g, &c.stat, &c.opt, gen, &L, 0, c.opt.minpart), 0);
  // Several levels are needed, since only from the second on do the nodes and edges carry weights
  // other than 1.
  ASSERT_GE(L->count, 4);
  for (int32_t i = 0; i < L->count; i++) {
    const graph *f = L->graphs[i], *h = L->graphs[i + 1];
    int64_t W = 0;
    for (int32_t x = 0; x < f->numnodes; x++) W += f->nodeweight[x];
    std::vector<int32_t> map, first, next;
    int32_t m = 0;
    // The weight limit is 3W / (2 * minpart): with 3000 nodes of weight 1 and a minimum of 100
    // that is 9000 / 200 = 45. rgen is carried through the levels like gen, so a wrong number of
    // draws on one level shows on the next.
    referencematch(f, rgen, (int32_t)(3 * W / (2 * c.opt.minpart)), map, first, next, m);
    ASSERT_EQ(m, h->numnodes) << "level " << i;
    ASSERT_EQ(map, std::vector<int32_t>(L->maps[i], L->maps[i] + f->numnodes)) << "level " << i;
    int64_t numadj = 0;
    for (int32_t cn = 0; cn < m; cn++) {
      std::vector<int32_t> adj, wt;
      int32_t w = 0;
      for (int32_t x = first[cn]; x >= 0; x = next[x]) {
        w += f->nodeweight[x];
        for (int32_t e = 0; e < f->adjsize[x]; e++) {
          int32_t cc = map[f->adj[f->adjstart[x] + e]], ew = f->adjweight[f->adjstart[x] + e];
          // Edges inside a coarse node disappear. The others are merged by target, in the order in
          // which the members' lists first name it.
          if (cc == cn) continue;
          auto at = std::find(adj.begin(), adj.end(), cc);
          if (at == adj.end()) {
            adj.push_back(cc);
            wt.push_back(ew);
          } else {
            wt[at - adj.begin()] += ew;
          }
        }
      }
      ASSERT_EQ(h->nodeweight[cn], w);
      ASSERT_EQ(std::vector<int32_t>(h->adj + h->adjstart[cn], h->adj + h->adjstart[cn] + h->adjsize[cn]), adj);
      ASSERT_EQ(
          std::vector<int32_t>(h->adjweight + h->adjstart[cn], h->adjweight + h->adjstart[cn] + h->adjsize[cn]), wt);
      numadj += (int64_t)adj.size();
    }
    EXPECT_EQ(h->numadj, numadj);
  }
  graphpar_freelevels(S.sys, &L);
  randomgen_delete(&gen);
  randomgen_delete(&rgen);
  graph_destroy(&g);
}

// Growing, refinement and rebalance written from their definition on fresh
// buckets through the reference move: every attempt and every pass, the
// balance tests, the bad-move limit and the rollback to the pass best.
struct RefSep {
  const graph *g;
  graphparstat *stat;
  const graphparopt *opt;
  randomgen *gen;
  // The only thing this struct owns; the graph, options, statistics and generator belong to the
  // caller and must outlive it.
  gainbuckets *b = nullptr;
  std::vector<int32_t> lock;
  int32_t n;
  RefSep(const graph *g_, graphparstat *st, const graphparopt *o, randomgen *gn)
      : g(g_), stat(st), opt(o), gen(gn), n(g_->numnodes) {}
  ~RefSep() { graphpar_bucketsfree(g->sys, &b); }
  // Gives empty buckets and clears the locks, as each growing attempt and each refinement pass
  // needs. On the first call b is still null, which the free function has to accept.
  void fresh() {
    graphpar_bucketsfree(g->sys, &b);
    b = graphpar_bucketscreate(g->sys, stat, n);
    lock.assign(n / 2 + 1, 0);
  }
  std::vector<int32_t> perm() {
    std::vector<int32_t> p(n);
    for (int32_t j = 0; j < n; j++) {
      // One draw per node, also for j = 0 where the result can only be 0. Leaving that one out
      // would shift all later draws.
      int32_t r = (int32_t)(randomgen_next(gen) % (uint32_t)(j + 1));
      p[j] = p[r];
      p[r] = j;
    }
    return p;
  }
  void advance(int32_t s) {
    // Starts behind the current bucket, so it is called only when that bucket has nothing more to
    // offer. A top equal to m means the side is exhausted, which is what ends the loops.
    int32_t i = b->top[s] + 1;
    while (i < b->m && !b->heads[2 * i + s].head) i++;
    b->top[s] = std::min(i, b->m);
  }
  static int32_t diff(const int32_t *z) { return std::abs(z[0] - z[1]); }
  static bool prefer(const int32_t *x, const int32_t *y, int32_t A) {
    // A split outside the tolerance A wins only over one that is further outside. One inside wins
    // with a lighter separator or over any split outside: with A = 5, sizes {10, 8, 4} beat {20,
    // 5, 2} although the separator is heavier.
    if (diff(x) > A) return diff(y) > A && diff(x) < diff(y);
    return x[2] < y[2] || diff(y) > A;
  }
  void sizesof(const std::vector<int32_t> &lab, int32_t *z) {
    z[0] = z[1] = z[2] = 0;
    for (int32_t v = 0; v < n; v++) z[lab[v]] += g->nodeweight[v];
  }

  void grow(std::vector<int32_t> &out, int32_t *sizes) {
    int64_t W = 0;
    for (int32_t v = 0; v < n; v++) W += g->nodeweight[v];
    int32_t A = (int32_t)std::ceil((double)W * opt->imbalance);
    sizes[0] = sizes[1] = sizes[2] = 0;
    out.assign(n, 0);
    for (int32_t t = 1; t <= opt->growtrials; t++) {
      fresh();
      std::vector<int32_t> p = perm(), lab(n, 1);
      // Part 0 starts as the seed alone, its neighbours form the separator and everything else is
      // part 1.
      lab[p[0]] = 0;
      for (int32_t e = 0; e < g->adjsize[p[0]]; e++) lab[g->adj[g->adjstart[p[0]] + e]] = 2;
      int32_t z[3] = {0, 0, 0};
      // The nodes are entered in shuffled order because each goes to the front of its bucket, so
      // this order decides between equal gains.
      for (int32_t v : p) {
        z[lab[v]] += g->nodeweight[v];
        if (lab[v] == 2) {
          graphpar_setgain(g, stat, b, lab.data(), v, 0);
          // Growing only moves nodes into part 0, so side 1 is locked from the start and gets no
          // entries.
          lock1(lock, 2 * (int64_t)v + 1);
        }
      }
      // Stops once part 0 has half of the total weight, separator included in the total, or when
      // no separator node is left to move.
      while (2 * (int64_t)z[0] < W && b->top[0] < b->m) {
        const linknode *front = b->heads[2 * b->top[0]].head;
        if (!front)
          advance(0);
        else
          referencemove(g, stat, b, lab.data(), front->id, 0, z, lock);
      }
      if (t == 1 || (z[2] < sizes[2] && diff(z) <= std::max(A, diff(sizes))) || (diff(sizes) > A && diff(z) < diff(sizes))) {
        out = lab;
        std::copy(z, z + 3, sizes);
      }
    }
    if (sizes[2] == 0) {
      // With no separator at all the heavier part becomes the separator, part 0 on a tie: {3, 6,
      // 0} turns into {3, 0, 6}.
      int32_t heavy = sizes[1] > sizes[0] ? 1 : 0;
      for (int32_t &l : out)
        if (l == heavy) l = 2;
      sizes[2] = sizes[heavy];
      sizes[heavy] = 0;
    }
  }

  void refine(std::vector<int32_t> &lab, int32_t *sizes) {
    sizesof(lab, sizes);
    // OB holds the best sizes over the passes, best the labels belonging to them; PB below is the
    // best within the current pass.
    int32_t OB[3] = {sizes[0], sizes[1], sizes[2]};
    int32_t A = (int32_t)std::ceil(((double)sizes[0] + sizes[1] + sizes[2]) * opt->imbalance);
    std::vector<int32_t> best = lab;
    for (int32_t pass = 1; pass <= opt->klpasses; pass++) {
      int64_t moves = 0, atbest = 0, bad = 0;
      size_t logbest = 0;
      std::vector<std::array<int32_t, 3>> log;
      int32_t PB[3] = {sizes[0], sizes[1], sizes[2]};
      fresh();
      // Draws a new permutation in each pass, whether or not any node is in the separator.
      for (int32_t v : perm())
        if (lab[v] == 2) graphpar_setgain(g, stat, b, lab.data(), v, -1);
      while (b->top[0] < b->m || b->top[1] < b->m) {
        // While a part is empty, now or in the best result so far, bad moves are not counted, so
        // the pass is not cut short before a real split can form.
        if (std::min(OB[0], OB[1]) == 0 || std::min(sizes[0], sizes[1]) == 0) bad = 0;
        // The limit grows with the length of the useful run: if the best came at move 25, up to
        // 250 bad moves are allowed instead of the default 100.
        if (bad > std::max<int64_t>(opt->klbadmoves, 10 * atbest)) break;
        int32_t s = b->top[1] < b->top[0] ? 1 : 0, x = -1;
        while (const linknode *nd = b->heads[2 * b->top[s] + s].head) {
          int64_t xs = 2 * (int64_t)nd->id + s;
          // The difference after the move: side s gains the weight w, the other side loses the
          // pulled weight w - gain. With sizes 10 and 12, w = 1 and gain -2 this gives -2 + 2 + 2
          // = 2, and indeed 11 against 9.
          int64_t d = (int64_t)sizes[s] - sizes[1 - s] + 2 * (int64_t)g->nodeweight[nd->id] - b->gain[xs];
          if (!locked(lock, xs) && d <= std::max(diff(sizes), A)) {
            x = nd->id;
            break;
          }
          // Unsuitable entries leave the bucket, so the loop always gets on to the next one. They
          // return only if a later move raises their gain.
          bucketout(b, xs);
        }
        if (x < 0) {
          advance(s);
          continue;
        }
        // Logged before the move, since the labels still show which neighbours are about to be
        // pulled in.
        log.push_back({x, 2, s});
        for (int32_t e = 0; e < g->adjsize[x]; e++) {
          int32_t u = g->adj[g->adjstart[x] + e];
          if (lab[u] == 1 - s) log.push_back({u, 1 - s, 2});
        }
        moves++;
        referencemove(g, stat, b, lab.data(), x, s, sizes, lock);
        // Compared with the pass best before that is updated below; the other order would count a
        // new best as a bad move.
        bad = sizes[2] < PB[2] ? 0 : bad + 1;
        if (prefer(sizes, PB, A)) {
          std::copy(sizes, sizes + 3, PB);
          atbest = moves;
          logbest = log.size();
        }
      }
      bool improved = prefer(PB, OB, A);
      size_t keep = improved ? logbest : 0;
      // Undone from the end, because a node can be logged twice: pulled into the separator and
      // later moved on to the other part. Only the reverse order brings back its first label.
      // Without an improvement the whole pass is undone.
      while (log.size() > keep) {
        auto [v, old, nw] = log.back();
        log.pop_back();
        lab[v] = old;
        sizes[nw] -= g->nodeweight[v];
        sizes[old] += g->nodeweight[v];
      }
      if (!improved) break;
      best = lab;
      std::copy(sizes, sizes + 3, OB);
    }
    if (prefer(OB, sizes, A)) {
      lab = best;
      std::copy(OB, OB + 3, sizes);
    }
  }

  void rebalance(std::vector<int32_t> &lab, int32_t *sizes) {
    sizesof(lab, sizes);
    int32_t A = (int32_t)std::ceil(((double)sizes[0] + sizes[1] + sizes[2]) * opt->imbalance);
    // Returns before the permutation is drawn, so a balanced input uses no random numbers. The
    // generators stay in step only if the library does the same.
    if (diff(sizes) <= A) return;
    fresh();
    for (int32_t v : perm())
      if (lab[v] == 2) graphpar_setgain(g, stat, b, lab.data(), v, -1);
    while (b->top[0] < b->m || b->top[1] < b->m) {
      int32_t s = b->top[1] < b->top[0] ? 1 : 0;
      const linknode *nd = b->heads[2 * b->top[s] + s].head;
      bool moved = false;
      while (nd) {
        // Read before nd may be taken out of its list, as a removal can change its links.
        const linknode *nn = nd->next;
        int64_t xs = 2 * (int64_t)nd->id + s;
        if (locked(lock, xs)) {
          bucketout(b, xs);
        } else if ((int64_t)sizes[s] - sizes[1 - s] + 2 * (int64_t)g->nodeweight[nd->id] - b->gain[xs] < diff(sizes)) {
          // Only moves that bring the difference strictly down are made. Entries refused for
          // balance stay in their bucket here, unlike in the refinement.
          referencemove(g, stat, b, lab.data(), nd->id, s, sizes, lock);
          moved = true;
          break;
        }
        nd = nn;
      }
      // After a move the side is chosen again from the tops, as the move may have brought better
      // entries to the front.
      if (!moved) advance(s);
    }
  }
};

TEST(Graphpar, SeparatorStepsFollowTheirDefinition) {
  Sys S;
  std::mt19937 rng(3);
  std::vector<graph *> gs = {randomgraph(S.sys, rng, 4000, 3000), grid(S.sys, 40, 40, 1),
                             randomgraph(S.sys, rng, 1500, 9000)};
  // The defaults, and a tight balance with a short bad-move limit, under
  // which the rebalance has work and passes end by the limit.
  for (size_t k = 0; k < 2 * gs.size(); k++) {
    graph *g = gs[k % gs.size()];
    Ctx c(S.sys), r(S.sys);
    if (k >= gs.size()) {
      c.opt.imbalance = r.opt.imbalance = 0.01;
      c.opt.klbadmoves = r.opt.klbadmoves = 3;
    }
    // Coarsening has a generator of its own, so gen and rgen see only the steps compared below and
    // stay in the same state.
    randomgen *gen = randomgen_create(S.sys), *rgen = randomgen_create(S.sys), *cgen = randomgen_create(S.sys);
    coarselevels *L = nullptr;
    ASSERT_EQ(graphpar_coarsen(g, &c.stat, &c.opt, cgen, &L, 0, c.opt.minpart), 0);
    // From the coarsest level up: growing (each level anew), then the
    // rebalance and refinement of the labels carried down from the level above.
    std::vector<int32_t> carried;
    for (int32_t i = L->count; i >= 0; i--) {
      const graph *h = L->graphs[i];
      int32_t n = h->numnodes;
      // Lives for one level only: its destructor reads h->sys, so it has to run before the levels
      // are freed.
      RefSep ref(h, &r.stat, &r.opt, rgen);
      std::vector<int32_t> lab(n), rlab;
      int32_t sz[3], rsz[3];
      ASSERT_EQ(graphpar_grow(h, &c.stat, &c.opt, gen, lab.data(), sz), 0);
      ref.grow(rlab, rsz);
      ASSERT_EQ(lab, rlab) << "grow, level " << i;
      ASSERT_EQ(std::vector<int32_t>(sz, sz + 3), std::vector<int32_t>(rsz, rsz + 3));
      if (i < L->count) {
        for (int32_t v = 0; v < n; v++) lab[v] = carried[L->maps[i][v]];
        rlab = lab;
      }
      for (int32_t step = 0; step < 2; step++) {
        if (step == 0) {
          ASSERT_EQ(graphpar_refine(h, &c.stat, &c.opt, gen, lab.data(), sz), 0);
          ref.refine(rlab, rsz);
        } else {
          if (k >= gs.size()) {
            // Under the tight balance: a ball of 70 % of the nodes around
            // node 0 as part 0, its boundary as the separator.
            std::vector<int32_t> ball(n, 1), queue = {0};
            ball[0] = 0;
            // The share is tested before a node's neighbours are added, not after each one: with
            // 100 nodes the search stops at the first check that finds 70 or more, so the ball may
            // be somewhat larger.
            for (size_t q = 0; q < queue.size() && 10 * (int64_t)queue.size() < 7 * (int64_t)n; q++)
              for (int32_t e = 0; e < h->adjsize[queue[q]]; e++) {
                int32_t u = h->adj[h->adjstart[queue[q]] + e];
                if (ball[u] == 1) ball[u] = 0, queue.push_back(u);
              }
            // Nodes outside the ball that touch it become the separator. What is left for part 1
            // is far lighter than part 0, beyond the 1 % tolerance.
            for (int32_t v = 0; v < n; v++)
              for (int32_t e = 0; e < h->adjsize[v] && ball[v] == 1; e++)
                if (ball[h->adj[h->adjstart[v] + e]] == 0) ball[v] = 2;
            lab = rlab = ball;
          }
          ASSERT_EQ(graphpar_rebalance(h, &c.stat, &c.opt, gen, lab.data(), sz), 0);
          ref.rebalance(rlab, rsz);
        }
        ASSERT_EQ(lab, rlab) << "step " << step << ", level " << i;
        ASSERT_EQ(std::vector<int32_t>(sz, sz + 3), std::vector<int32_t>(rsz, rsz + 3));
      }
      carried = lab;
    }
    graphpar_freelevels(S.sys, &L);
    randomgen_delete(&gen);
    randomgen_delete(&rgen);
    randomgen_delete(&cgen);
  }
  for (graph *g : gs) graph_destroy(&g);
}

TEST(Graphpar, LargeGraphsTakeTheTrialPath) {
  Sys S;
  for (int32_t n : {9999, 10000}) {
    Ctx c(S.sys);
    c.opt.msglevel = 1;
    c.opt.msgflags = 2;
    std::string out;
    sysenv_addsink(S.sys, 0, &out, capture);
    graph *g = grid(S.sys, n, 1, 1);
    std::vector<int32_t> lab(n);
    int32_t sizes[3];
    ASSERT_EQ(graphpar_bisect(g, &c.stat, &c.opt, lab.data(), sizes, 1), 0);
    expectseparator(g, lab, sizes);
    // One coarsening on the single path; the first stage and five attempts on the trial path.
    EXPECT_EQ(count(out, "Coarsening:\n"), n < 10000 ? 1 : 6) << n;
    // The sink holds a pointer to out, which ends with this round of the loop, so it must be
    // removed first.
    sysenv_removesink(S.sys, 0, capture);
    graph_destroy(&g);
  }
}

TEST(Graphpar, ParallelTrialsGiveTheSameLabelsOnAnyWorkerCount) {
  Sys S;
  // The worker count outlives this test, so the old value is put back at the end.
  int32_t saved = parallel_getnumworkers();
  graph *g = grid(S.sys, 100, 100, 1);
  std::vector<int32_t> first;
  for (int32_t workers : {2, 4, 8}) {
    ASSERT_EQ(parallel_setnumworkers(workers), 1);
    Ctx c(S.sys);
    c.opt.parallel = 1;
    // A fixed number of trials, so that more workers do not mean more trials and a different
    // winner. The 100 x 100 grid just reaches the size from which trials are made.
    c.opt.maxtrials = 2;
    std::vector<int32_t> lab(10000);
    int32_t sizes[3];
    ASSERT_EQ(graphpar_bisect(g, &c.stat, &c.opt, lab.data(), sizes, 1), 0);
    expectseparator(g, lab, sizes);
    if (first.empty())
      first = lab;
    else
      EXPECT_EQ(lab, first) << workers;
  }
  parallel_setnumworkers(saved);
  graph_destroy(&g);
}

TEST(Graphpar, DissectionKeyRules) {
  Sys S;
  // Nodes 0..8: a single node, a pair, a path whose lowest node is its
  // middle, a triangle; then a 15 x 15 grid (above the leaf size).
  std::vector<int32_t> u = {1, 3, 3, 6, 6, 7}, v = {2, 4, 5, 7, 8, 8};
  for (int y = 0; y < 15; y++)
    for (int x = 0; x < 15; x++) {
      int32_t id = 9 + x + 15 * y;
      if (x + 1 < 15) u.push_back(id), v.push_back(id + 1);
      if (y + 1 < 15) u.push_back(id), v.push_back(id + 15);
    }
  graph *g = graph_fromedges(S.sys, 234, (int64_t)u.size(), u.data(), v.data(), 1);
  Ctx c(S.sys);
  std::vector<int32_t> keys(234, -1);
  // Small components take the first keys in order: one key for the single node, two for the pair,
  // three for the path and one for the whole triangle, 0 to 6. The grid follows from 7 on.
  ASSERT_EQ(graphpar_dissect(g, &c.stat, &c.opt, keys.data(), 0), 0);
  EXPECT_EQ(keys[0], 0);
  EXPECT_EQ(keys[2], 1);  // equal weights: the higher-numbered node first
  EXPECT_EQ(keys[1], 2);
  EXPECT_EQ(keys[3], 5);  // the middle last
  EXPECT_EQ(keys[4], 3);
  EXPECT_EQ(keys[5], 4);
  EXPECT_EQ(keys[6], 6);
  EXPECT_EQ(keys[7], 6);
  EXPECT_EQ(keys[8], 6);
  for (int32_t i = 9; i < 234; i++) EXPECT_GE(keys[i], 7);
  EXPECT_EQ(c.stat.numcomp, 5);
  EXPECT_EQ(c.stat.maxcomp, 225);
  // The graph is not connected, so there is no separator of the whole graph to report.
  EXPECT_EQ(c.stat.topsep[2], -1);
  // A heavier node of a pair comes first.
  g->nodeweight[1] = 3;
  ASSERT_EQ(graphpar_dissect(g, &c.stat, &c.opt, keys.data(), 0), 0);
  EXPECT_EQ(keys[1], 1);
  EXPECT_EQ(keys[2], 2);
  graph_destroy(&g);

  // Components of at most 200 nodes: their component numbers.
  std::vector<int32_t> a = {0, 2, 3}, b = {1, 3, 4};
  g = graph_fromedges(S.sys, 6, 3, a.data(), b.data(), 1);
  keys.assign(6, -1);
  // Here the graph as a whole is small, and the two nodes of a pair share one key, whereas the
  // pair in the 234-node graph got a key each.
  ASSERT_EQ(graphpar_dissect(g, &c.stat, &c.opt, keys.data(), 0), 0);
  EXPECT_EQ(keys, (std::vector<int32_t>{0, 0, 1, 1, 1, 2}));
  graph_destroy(&g);

  // A complete graph above the leaf size: every node in the separator, after two empty parts.
  g = complete(S.sys, 230);
  keys.assign(230, -1);
  ASSERT_EQ(graphpar_dissect(g, &c.stat, &c.opt, keys.data(), 0), 0);
  for (int32_t k : keys) EXPECT_EQ(k, 2);
  graph_destroy(&g);
}

TEST(Graphpar, DissectionAtDepthZeroKeepsTheBisection) {
  Sys S;
  graph *g = grid(S.sys, 100, 100, 1);
  Ctx c(S.sys);
  // Without recursion the keys are just the labels 0, 1 and 2 of the top bisection. Each call
  // starts its own generator, so the two runs can be compared.
  c.opt.maxdepth = 0;
  std::vector<int32_t> keys(10000), lab(10000);
  ASSERT_EQ(graphpar_dissect(g, &c.stat, &c.opt, keys.data(), 0), 0);
  Ctx d(S.sys);
  d.opt.maxdepth = 0;
  int32_t sizes[3];
  ASSERT_EQ(graphpar_bisect(g, &d.stat, &d.opt, lab.data(), sizes, 1), 0);
  EXPECT_EQ(keys, lab);
  EXPECT_EQ(c.stat.topsep[0], sizes[0]);
  EXPECT_EQ(c.stat.topsep[2], sizes[2]);
  EXPECT_EQ(c.stat.numcomp, 1);
  graph_destroy(&g);
}

TEST(Graphpar, DissectionRecursesInParallel) {
  Sys S;
  int32_t saved = parallel_getnumworkers();
  parallel_setnumworkers(4);
  graph *g = grid(S.sys, 60, 60, 1);
  std::vector<int32_t> k1(3600), k2(3600);
  Ctx a(S.sys), b(S.sys);
  b.opt.parallel = 1;
  ASSERT_EQ(graphpar_dissect(g, &a.stat, &a.opt, k1.data(), 0), 0);
  ASSERT_EQ(graphpar_dissect(g, &b.stat, &b.opt, k2.data(), 0), 0);
  EXPECT_EQ(k1, k2);  // below 10000 nodes there is one trial, so the keys agree
  // Work counted in parallel branches must be added to the caller's statistics in full, giving the
  // same totals as the serial run.
  EXPECT_EQ(a.stat.klmoved, b.stat.klmoved);
  EXPECT_EQ(a.stat.depth, b.stat.depth);
  EXPECT_GE(a.stat.depth, 2);
  parallel_setnumworkers(saved);
  graph_destroy(&g);
}

TEST(Graphpar, BisectionOutOfMemory) {
  for (int64_t failat = 1;; failat++) {
    lyraxtest::FailAlloc fa;
    sysenv *sys = sysenv_create(1, 10, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
    graph *g = grid(sys, 8, 8, 1);
    ASSERT_NE(g, nullptr);
    int64_t live = fa.live;
    // Counted from here, after the graph exists, so failat = 1 hits the first allocation made by
    // the dissection.
    fa.fail_at = fa.count + failat;
    Ctx c(sys);
    // Small limits make a 64-node grid go through the deeper steps, and few trials and passes keep
    // the number of allocations to be failed, and so the number of rounds, low.
    c.opt.leafsize = 20;
    c.opt.minpart = 10;
    c.opt.growtrials = 2;
    c.opt.klpasses = 2;
    std::vector<int32_t> lab(64);
    int32_t sizes[3];
    int32_t rc = graphpar_dissect(g, &c.stat, &c.opt, lab.data(), 0);
    // A failed allocation must always be reported; a result of 0 after one would mean that it went
    // unnoticed.
    EXPECT_EQ(rc, fa.failed ? -1 : 0) << failat;
    EXPECT_EQ(fa.live, live) << failat;
    rc = graphpar_bisect(g, &c.stat, &c.opt, lab.data(), sizes, 1);
    // The failure may already have struck in the dissection, in which case this call can succeed
    // although fa.failed is set.
    EXPECT_TRUE(rc == 0 || (rc == -1 && fa.failed));
    EXPECT_EQ(fa.live, live) << failat;
    // Read before the failure is switched off. The first round that gets through without a failure
    // has covered the earlier allocations one by one and ends the loop.
    bool done = !fa.failed;
    fa.fail_at = 0;
    graph_destroy(&g);
    EXPECT_EQ(sysenv_delete(&sys), 0);
    if (done) break;
  }
}

// The graph's pattern with its diagonal as an upper triangle (CXSparse), and
// the inverse of an ordering.
cs_di *upperpattern(const graph *g) {
  int32_t n = g->numnodes;
  cs_di *T = cs_di_spalloc(n, n, g->numadj + n, 1, 1);
  for (int32_t j = 0; j < n; j++) {
    // The diagonal is always entered, so counts made from this pattern include it and the callers
    // take it off. The caller frees the result.
    cs_di_entry(T, j, j, 1.0);
    for (int32_t q = 0; q < g->adjsize[j]; q++)
      if (g->adj[g->adjstart[j] + q] < j) cs_di_entry(T, g->adj[g->adjstart[j] + q], j, 1.0);
  }
  cs_di *A = cs_di_compress(T);
  cs_di_spfree(T);
  return A;
}

std::vector<int> inverse(const std::vector<int32_t> &perm) {
  std::vector<int> pinv(perm.size());
  // perm gives the node at each place, CXSparse wants the place of each node: {2, 0, 1} becomes
  // {1, 2, 0}.
  for (size_t k = 0; k < perm.size(); k++) pinv[perm[k]] = (int)k;
  return pinv;
}

// nnz(L) without the diagonal for an ordering of the graph (CXSparse).
int64_t fill(const graph *g, const std::vector<int32_t> &perm) {
  cs_di *A = upperpattern(g);
  int64_t s = lyraxtest::factorfill(A, inverse(perm).data()) - g->numnodes;
  cs_di_spfree(A);
  return s;
}

bool ispermutation(const std::vector<int32_t> &p) {
  // Works on a sorted copy, which must read 0, 1, 2 and so on; a repeated, missing or out-of-range
  // node breaks that.
  std::vector<int32_t> q = p;
  std::sort(q.begin(), q.end());
  for (size_t i = 0; i < q.size(); i++)
    if (q[i] != (int32_t)i) return false;
  return true;
}

// Room degree + 1 per node, as the factorization gives it.
graph *withroom(graph *g) {
  // Takes over g: it is destroyed and only the returned copy may be used afterwards.
  graph *h = graph_permute(g, nullptr, 1);
  graph_destroy(&g);
  return h;
}

TEST(Graphpar, FillIsCloseToMetisOnGrids) {
  Sys S;
  for (int dims : {2, 3}) {
    graph *g = withroom(dims == 2 ? grid(S.sys, 100, 100, 1) : grid(S.sys, 20, 20, 20));
    int32_t n = g->numnodes;
    Ctx c(S.sys);
    std::vector<int32_t> perm(n);
    ASSERT_EQ(graphpar_ndorder(g, &c.stat, &c.opt, perm.data()), 0);
    ASSERT_TRUE(ispermutation(perm));
    EXPECT_GT(c.stat.numcomp, 0);  // the dissection was used
    std::vector<idx_t> xadj(n + 1), adj, mp(n), mi(n);
    for (int32_t j = 0; j < n; j++) {
      // METIS wants the lists packed without gaps, but g has a spare place behind each list, so
      // they are copied.
      xadj[j] = (idx_t)adj.size();
      for (int32_t q = 0; q < g->adjsize[j]; q++) adj.push_back(g->adj[g->adjstart[j] + q]);
    }
    xadj[n] = (idx_t)adj.size();
    idx_t nv = n;
    ASSERT_EQ(METIS_NodeND(&nv, xadj.data(), adj.data(), nullptr, nullptr, mp.data(), mi.data()), METIS_OK);
    std::vector<int32_t> metis(mp.begin(), mp.end());
    int64_t ours = fill(g, perm), theirs = fill(g, metis);
    EXPECT_LE((double)ours, 1.25 * (double)theirs) << dims << "D: " << ours << " vs " << theirs;
    graph_destroy(&g);
  }
}

TEST(Graphpar, DepthZeroOrdersPartsThenSeparator) {
  Sys S;
  graph *g = withroom(grid(S.sys, 100, 100, 1));
  Ctx c(S.sys), d(S.sys);
  c.opt.maxdepth = d.opt.maxdepth = 0;
  std::vector<int32_t> perm(10000), lab(10000);
  int32_t sizes[3];
  ASSERT_EQ(graphpar_bisect(g, &d.stat, &d.opt, lab.data(), sizes, 1), 0);
  ASSERT_EQ(graphpar_ndorder(g, &c.stat, &c.opt, perm.data()), 0);
  ASSERT_TRUE(ispermutation(perm));
  EXPECT_EQ(c.stat.compnodes, 10000);  // no two grid nodes are indistinguishable
  // Along the ordering the label must not fall: part 0, then part 1, then the separator. The
  // labels apply because compression merged nothing, so both calls bisect the same graph.
  for (int32_t k = 1; k < 10000; k++) EXPECT_LE(lab[perm[k - 1]], lab[perm[k]]) << k;
  graph_destroy(&g);
}

TEST(Graphpar, CliquesCompressToOneNodeEach) {
  Sys S;
  // Cliques of sizes 3..12, one after the other, nothing between them.
  std::vector<int32_t> u, v;
  int32_t n = 0, cliques = 0;
  for (int32_t size = 3; size <= 12; size++, cliques++) {
    for (int32_t i = 0; i < size; i++)
      for (int32_t j = i + 1; j < size; j++) u.push_back(n + i), v.push_back(n + j);
    n += size;
  }
  graph *g = withroom(graph_fromedges(S.sys, n, (int64_t)u.size(), u.data(), v.data(), 1));
  Ctx c(S.sys);
  c.opt.mdratio = 0;  // always dissect
  std::vector<int32_t> perm(n);
  ASSERT_EQ(graphpar_ndorder(g, &c.stat, &c.opt, perm.data()), 0);
  EXPECT_TRUE(ispermutation(perm));
  EXPECT_EQ(c.stat.nodes, n);
  EXPECT_EQ(c.stat.compnodes, cliques);
  // A clique has no room for new entries, so in any order of these nodes the factor has exactly
  // the 285 edges.
  EXPECT_EQ(fill(g, perm), (int64_t)u.size());  // no fill
  graph_destroy(&g);
}

TEST(Graphpar, PathKeepsThePlainOrdering) {
  Sys S;
  std::vector<int32_t> u, v;
  for (int32_t i = 0; i + 1 < 1000; i++) u.push_back(i), v.push_back(i + 1);
  graph *g = withroom(graph_fromedges(S.sys, 1000, 999, u.data(), v.data(), 1));
  Ctx c(S.sys);
  c.opt.givenorder = 1;
  c.opt.msglevel = 1;
  std::string out;
  sysenv_addsink(S.sys, 0, &out, capture);
  std::vector<int32_t> perm(1000);
  // With givenorder set, perm is input as well. Taking a path from its end creates no fill, so
  // dissection has nothing to gain and the order must come back unchanged.
  for (int32_t k = 0; k < 1000; k++) perm[k] = 999 - k;
  std::vector<int32_t> given = perm;
  ASSERT_EQ(graphpar_ndorder(g, &c.stat, &c.opt, perm.data()), 0);
  EXPECT_EQ(perm, given);
  EXPECT_EQ(out, "Graph ordering using MD\n");
  EXPECT_EQ(c.stat.numcomp, 0);
  // Without a given order the plain ordering is computed and kept.
  Ctx d(S.sys);
  ASSERT_EQ(graphpar_ndorder(g, &d.stat, &d.opt, perm.data()), 0);
  EXPECT_TRUE(ispermutation(perm));
  EXPECT_EQ(fill(g, perm), 999);
  EXPECT_GT(d.stat.mdtime, 0.0);
  sysenv_removesink(S.sys, 0, capture);
  graph_destroy(&g);
}

// Off-diagonal entries and flops (sum of c(c + 1) over the off-diagonal
// column counts c) of the factor under an ordering (CXSparse).
std::pair<int64_t, double> factorcounts(const graph *g, const std::vector<int32_t> &perm) {
  int32_t n = g->numnodes;
  cs_di *A = upperpattern(g);
  std::vector<int> pinv = inverse(perm);
  cs_di *C = cs_di_symperm(A, pinv.data(), 0);
  int *parent = cs_di_etree(C, 0);
  int *post = cs_di_post(parent, n);
  int *cc = cs_di_counts(C, parent, post, 0);
  int64_t nnz = 0;
  double flops = 0;
  for (int32_t j = 0; j < n; j++) {
    nnz += cc[j] - 1;
    // cc includes the diagonal, so c = cc - 1 and c(c + 1) is (cc - 1) * cc: a count of 4 adds 12.
    flops += (double)(cc[j] - 1) * cc[j];
  }
  cs_di_free(cc);
  cs_di_free(post);
  cs_di_free(parent);
  cs_di_spfree(C);
  cs_di_spfree(A);
  return {nnz, flops};
}

// The statistics carry the factor of the returned ordering, whichever way it
// was chosen, from ascending lists (one triangle analysed) and from lists
// in any order (both directions analysed).
TEST(Graphpar, OrderingCarriesItsFactorCounts) {
  Sys S;
  std::mt19937 rng(7);
  for (int shuffled = 0; shuffled < 2; shuffled++) {
    for (int kind = 0; kind < 2; kind++) {
      graph *g = withroom(kind == 0 ? randomgraph(S.sys, rng, 3000, 4000) : grid(S.sys, 60, 1, 1));
      int32_t n = g->numnodes;
      if (shuffled)
        for (int32_t j = 0; j < n; j++) {
          int32_t *a = g->adj + g->adjstart[j], *w = g->adjweight + g->adjstart[j];
          // Lists come in ascending, so reversing them makes them descending; the weights are
          // turned the same way to stay with their entries.
          std::reverse(a, a + g->adjsize[j]);
          std::reverse(w, w + g->adjsize[j]);
        }
      Ctx c(S.sys);
      std::vector<int32_t> perm(n);
      ASSERT_EQ(graphpar_ndorder(g, &c.stat, &c.opt, perm.data()), 0);
      ASSERT_TRUE(ispermutation(perm));
      EXPECT_EQ(c.stat.numcomp > 0, kind == 0);  // a path keeps the plain ordering
      auto [nnz, flops] = factorcounts(g, perm);
      EXPECT_EQ(c.stat.ordnnzl, nnz) << shuffled << kind;
      EXPECT_EQ(bigint_todouble(&c.stat.ordflops), flops) << shuffled << kind;
      graph_destroy(&g);
    }
  }
}

int32_t stopnow(void *h, int32_t code) {
  // The handle counts the calls. This one asks to stop at code 1, the other from its second call
  // on, whatever the code.
  ++*static_cast<int *>(h);
  return code == 1 ? 1 : 0;
}

int32_t stoplater(void *h, int32_t) { return ++*static_cast<int *>(h) >= 2 ? 1 : 0; }

TEST(Graphpar, StopRequests) {
  Sys S;
  graph *g = withroom(grid(S.sys, 30, 30, 1));
  Ctx c(S.sys);
  int calls = 0;
  c.stat.stopfunc = stopnow;
  c.stat.stophandle = &calls;
  std::vector<int32_t> perm(900, -5);
  // A stop returns 1, apart from 0 for success and -1 for lack of memory. It comes before an
  // ordering is written, so the -5 entries must survive, while the node counts are already
  // recorded.
  EXPECT_EQ(graphpar_ndorder(g, &c.stat, &c.opt, perm.data()), 1);
  EXPECT_EQ(calls, 1);
  for (int32_t x : perm) EXPECT_EQ(x, -5);
  EXPECT_EQ(c.stat.nodes, 900);
  EXPECT_EQ(c.stat.compnodes, 900);
  // A stop at the end leaves a complete ordering.
  Ctx d(S.sys);
  calls = 0;
  d.stat.stopfunc = stoplater;
  d.stat.stophandle = &calls;
  // The second request comes when the ordering is finished: the result is still 1, but perm is
  // complete.
  EXPECT_EQ(graphpar_ndorder(g, &d.stat, &d.opt, perm.data()), 1);
  EXPECT_TRUE(ispermutation(perm));
  graph_destroy(&g);
}

TEST(Graphpar, MinimumDegreeOrderings) {
  Sys S;
  graph *g = withroom(grid(S.sys, 15, 15, 1));
  Ctx c(S.sys);
  std::vector<int32_t> perm(225), keys(225, 0);
  ASSERT_EQ(graphpar_mdorder(g, &c.stat, keys.data(), perm.data()), 0);  // all keys 0: plain
  EXPECT_TRUE(ispermutation(perm));
  // The two times tell which method ran: equal keys need no constraint, so only the plain one is
  // timed, while the mixed keys below must use the constrained one.
  EXPECT_EQ(c.stat.cmdtime, 0.0);
  EXPECT_GT(c.stat.mdtime, 0.0);
  // Keys order the nodes class by class.
  for (int32_t v = 0; v < 225; v++) keys[v] = (v * 7) % 5;
  ASSERT_EQ(graphpar_mdorder(g, &c.stat, keys.data(), perm.data()), 0);
  EXPECT_TRUE(ispermutation(perm));
  for (int32_t k = 1; k < 225; k++) EXPECT_LE(keys[perm[k - 1]], keys[perm[k]]);
  EXPECT_GT(c.stat.cmdtime, 0.0);
  graph_destroy(&g);
}

TEST(Graphpar, Digest) {
  Sys S;
  graph *g = grid(S.sys, 4, 4, 1);
  char a[64], b[64];
  graphpar_digest(g, a);
  // Sixteen pairs of characters with fifteen dashes between them: 16 * 2 + 15 = 47, with dashes at
  // 2, 5 and so on up to 44.
  EXPECT_EQ(strlen(a), 47u);
  for (int i = 2; i < 47; i += 3) EXPECT_EQ(a[i], '-');
  g->adjweight[3] = 2;
  graphpar_digest(g, b);
  EXPECT_STRNE(a, b);
  graph_destroy(&g);
}

// An n x n grid in which every node is a pair of indistinguishable nodes.
graph *twins(sysenv *sys, int32_t n) {
  std::vector<int32_t> u, v;
  auto link = [&](int32_t p, int32_t q) {
    for (int32_t a = 0; a < 2; a++)
      for (int32_t b = 0; b < 2; b++) u.push_back(2 * p + a), v.push_back(2 * q + b);
  };
  for (int32_t y = 0; y < n; y++)
    for (int32_t x = 0; x < n; x++) {
      int32_t p = x + n * y;
      // The two nodes of a pair are joined to each other and, through link, to both nodes of each
      // neighbouring pair. With themselves counted in, their neighbourhoods are equal.
      u.push_back(2 * p), v.push_back(2 * p + 1);
      if (x + 1 < n) link(p, p + 1);
      if (y + 1 < n) link(p, p + n);
    }
  return graph_fromedges(sys, 2 * n * n, (int64_t)u.size(), u.data(), v.data(), 1);
}

TEST(Graphpar, OrderingOutOfMemory) {
  for (int64_t failat = 1;; failat++) {
    lyraxtest::FailAlloc fa;
    sysenv *sys = sysenv_create(1, 10, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
    // Pairs of indistinguishable nodes, so that the compression runs too.
    graph *g = withroom(twins(sys, 9));
    ASSERT_NE(g, nullptr);
    int64_t live = fa.live;
    fa.fail_at = fa.count + failat;
    Ctx c(sys);
    c.opt.mdratio = 0;
    c.opt.leafsize = 20;
    c.opt.minpart = 10;
    c.opt.growtrials = 2;
    c.opt.klpasses = 2;
    // Two nodes for each of the 9 * 9 grid points.
    std::vector<int32_t> perm(162);
    int32_t rc = graphpar_ndorder(g, &c.stat, &c.opt, perm.data());
    EXPECT_EQ(rc, fa.failed ? -1 : 0) << failat;
    // The ordering is looked at only after success; after a failure just the return value and the
    // memory balance count.
    if (!rc) EXPECT_TRUE(ispermutation(perm));
    EXPECT_EQ(fa.live, live) << failat;
    bool done = !fa.failed;
    fa.fail_at = 0;
    graph_destroy(&g);
    EXPECT_EQ(sysenv_delete(&sys), 0);
    if (done) break;
  }
}

}  // namespace
