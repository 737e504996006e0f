// Matrix variables and their semidefinite coefficients barC and barA: random
// puts compared with a record kept here and a dense expansion, refusals that
// change nothing, growth rules, the operations removal and cloning rely on,
// status lowering, the interior solution's packed arrays and out-of-memory
// sweeps.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "cpub/hyposm.h"
#include "lyrax.h"
#include "lyrax/lyraxa.h"
#include "lyrax/lyraxbarcnbara.h"
#include "lyrax/lyraxdat.h"
#include "lyrax/lyraxrec.h"
#include "lyrax/lyraxsol.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

using Pos = std::pair<int, int>;         // (k, l), k >= l
using Dense = std::map<Pos, double>;     // one coefficient, lower triangle
using Key = std::tuple<int, int, int, int>;  // (i, j, k, l)

// One put as the task should store it: term t contributes w[t] times matrix m[t]. The same type
// serves both stores; barC entries have i = 0. Equality compares the weights exactly, so a weight
// must read back as the very double that was put in.
struct Entry {
  int i, j;
  std::vector<int64_t> m;
  std::vector<double> w;
  bool operator==(const Entry &o) const { return i == o.i && j == o.j && m == o.m && w == o.w; }
};

// What the task must hold: the matrices it registered and both entry lists.
struct Record {
  std::vector<int> dims;                  // matrix variable orders
  // The position in mat is the matrix index the task handed out, so the indices in Entry::m can be
  // used here directly.
  std::vector<std::pair<int, Dense>> mat; // stored matrices: order and triplets
  // Both lists are kept in the order of the puts, and a position in them is the entry index passed
  // to the getters. Older entries for the same (i, j) stay in the list, because they stay readable
  // in the task too.
  std::vector<Entry> bara, barc;

  // The newest entry index of every (i, j), keyed (j, i) to get the getters' order.
  static std::map<Pos, int64_t> newest(const std::vector<Entry> &es) {
    std::map<Pos, int64_t> n;
    // A later entry overwrites the index of an earlier one with the same key, so the newest put
    // wins. With puts on (1, 0), (0, 1) and (1, 0) again, the map runs (j=0, i=1) -> 2, then (j=1,
    // i=0) -> 1.
    for (size_t e = 0; e < es.size(); e++) n[{es[e].j, es[e].i}] = (int64_t)e;
    return n;
  }
  // Dense expansion of the newest entries: a triplet for every position any
  // matrix of the sum has, valued with the weighted sum.
  std::map<Key, double> expand(const std::vector<Entry> &es) const {
    std::map<Key, double> out;
    for (auto &[ji, e] : newest(es)) {
      const Entry &en = es[e];
      // The += creates a missing position at zero, so a position whose terms cancel out still
      // stays in the map. An entry without terms adds no position at all, which is how an empty
      // put hides the older ones.
      for (size_t t = 0; t < en.m.size(); t++)
        for (auto &[kl, v] : mat[en.m[t]].second) out[{en.i, en.j, kl.first, kl.second}] += en.w[t] * v;
    }
    return out;
  }
};

// Owns one environment and one task, along with the record of what was put in. The setup uses
// EXPECT because gtest's ASSERT macros return from the function and cannot be used in a
// constructor. Puts made directly on the task must be added to rec by the test itself; only
// addmatrix keeps the record in step.
struct Fixture {
  LRXenv_t env = nullptr;
  LRXtask_t task = nullptr;
  Record rec;
  explicit Fixture(int numcon = 4, std::vector<int> dims = {1, 2, 3}) {
    EXPECT_EQ(LRX_makeenv(&env, nullptr), 0);
    EXPECT_EQ(LRX_maketask(env, 0, 0, &task), 0);
    EXPECT_EQ(LRX_appendcons(task, numcon), 0);
    EXPECT_EQ(LRX_appendvars(task, 2), 0);
    // An empty list skips the call altogether, leaving a task that has never been given matrix
    // variables or capacity for them. Several tests need exactly that state.
    if (!dims.empty()) EXPECT_EQ(LRX_appendbarvars(task, (int)dims.size(), dims.data()), 0);
    rec.dims = dims;
  }
  // The task was made from the environment, so it is deleted first.
  ~Fixture() {
    LRX_deletetask(&task);
    LRX_deleteenv(&env);
  }
  // Stores a matrix in the task and records it under the index the task returned. The map gives
  // distinct positions in a fixed order, and callers must supply k >= l.
  int64_t addmatrix(int dim, const Dense &d) {
    std::vector<int32_t> k, l;
    std::vector<double> v;
    for (auto &[kl, x] : d) {
      k.push_back(kl.first);
      l.push_back(kl.second);
      v.push_back(x);
    }
    int64_t idx = -1;
    EXPECT_EQ(LRX_appendsparsesymmat(task, dim, (int64_t)v.size(), k.data(), l.data(), v.data(), &idx), 0);
    // Matrices made by the block-triplet puts get empty places in the record.
    EXPECT_GE(idx, (int64_t)rec.mat.size());
    // Indices skipped since the last call are padded with empty matrices, so that the push_back
    // lands exactly at idx. If three matrices came from a block-triplet put and none is recorded
    // yet, idx is 3 and places 0 to 2 are filled first.
    rec.mat.resize(idx);
    rec.mat.push_back({dim, d});
    return idx;
  }
};

// Draws a lower-triangular matrix with at least one element. A position drawn twice is
// overwritten, so the result may hold fewer than n elements: order 2 allows up to 3 draws, which
// may all hit the same place.
Dense randommatrix(std::mt19937 &g, int dim) {
  Dense d;
  std::uniform_int_distribution<int> cnt(1, dim * (dim + 1) / 2);
  std::uniform_real_distribution<double> val(-2.0, 2.0);
  int n = cnt(g);
  for (int t = 0; t < n; t++) {
    int k = std::uniform_int_distribution<int>(0, dim - 1)(g);
    int l = std::uniform_int_distribution<int>(0, k)(g);
    double v = val(g);
    // Values close to zero become 1.0, so that no element is tiny or exactly zero.
    d[{k, l}] = std::fabs(v) < 0.1 ? 1.0 : v;
  }
  return d;
}

// Everything the getters tell about one store, checked against the record.
void compare(LRXtask_t task, const Record &rec, bool a) {
  // An ASSERT that fails in here ends only this function, and the calling test goes on. For the
  // comparison to mean anything, the record must hold all puts made so far, in the task's entry
  // order.
  const std::vector<Entry> &es = a ? rec.bara : rec.barc;
  auto newest = Record::newest(es);
  int64_t nz = -1;
  ASSERT_EQ(a ? LRX_getnumbaranz(task, &nz) : LRX_getnumbarcnz(task, &nz), 0);
  EXPECT_EQ(nz, (int64_t)newest.size());
  // One spare element keeps data() a real pointer when the store is empty. The other buffers below
  // are oversized for the same reason.
  std::vector<int64_t> idx(newest.size() + 1, -1);
  int64_t numnz = -1;
  ASSERT_EQ(a ? LRX_getbarasparsity(task, nz, &numnz, idx.data()) : LRX_getbarcsparsity(task, nz, &numnz, idx.data()),
            0);
  ASSERT_EQ(numnz, nz);
  size_t t = 0;
  // The map iterates by j and then i, and the getter must list the entry indices in that same
  // order. The t++ has already happened when the message is built, hence t - 1.
  for (auto &[ji, e] : newest) EXPECT_EQ(idx[t++], e) << "sparsity position " << t - 1;
  // Every entry, hidden ones included, reads back.
  for (size_t e = 0; e < es.size(); e++) {
    int64_t n = -1;
    ASSERT_EQ(a ? LRX_getbaraidxinfo(task, e, &n) : LRX_getbarcidxinfo(task, e, &n), 0);
    ASSERT_EQ(n, (int64_t)es[e].m.size());
    // A put with num = 0 gives n = 0, so the arrays get one extra element here and are cut back to
    // n before the comparison.
    std::vector<int64_t> sub(n + 1);
    std::vector<double> w(n + 1);
    int32_t i = -1, j = -1;
    int64_t num = -1;
    if (a) {
      ASSERT_EQ(LRX_getbaraidx(task, e, n, &i, &j, &num, sub.data(), w.data()), 0);
    } else {
      ASSERT_EQ(LRX_getbarcidx(task, e, n, &j, &num, sub.data(), w.data()), 0);
      // The barC getter returns no row, so the row is set to the 0 that the record uses.
      i = 0;
    }
    sub.resize(n);
    w.resize(n);
    EXPECT_EQ((Entry{i, j, sub, w}), es[e]) << "entry " << e;
  }
  int64_t bad = 0;
  // The first index past the end must be refused, which shows that the store holds no more entries
  // than the record.
  EXPECT_EQ(a ? LRX_getbaraidxinfo(task, (int64_t)es.size(), &bad) : LRX_getbarcidxinfo(task, (int64_t)es.size(), &bad),
            LRX_RES_ERR_INVALID_IDX);
  // Block triplets against the dense expansion.
  auto want = rec.expand(es);
  int64_t count = -1;
  ASSERT_EQ(a ? LRX_getnumbarablocktriplets(task, &count) : LRX_getnumbarcblocktriplets(task, &count), 0);
  EXPECT_EQ(count, (int64_t)want.size());
  // si is filled with a value that cannot be a row index. For barC it is never passed on, and the
  // key below uses 0 instead.
  std::vector<int32_t> si(count + 1, -7), sj(count + 1), sk(count + 1), sl(count + 1);
  std::vector<double> v(count + 1);
  int64_t got = -1;
  if (a)
    ASSERT_EQ(LRX_getbarablocktriplet(task, count, &got, si.data(), sj.data(), sk.data(), sl.data(), v.data()), 0);
  else
    ASSERT_EQ(LRX_getbarcblocktriplet(task, count, &got, sj.data(), sk.data(), sl.data(), v.data()), 0);
  ASSERT_EQ(got, count);
  std::map<Key, double> have;
  for (int64_t p = 0; p < got; p++) {
    // Collecting into a map makes the comparison independent of the order within one j, which is
    // not fixed here. Only a non-decreasing j is required.
    Key key{a ? si[p] : 0, sj[p], sk[p], sl[p]};
    EXPECT_GE(sk[p], sl[p]);
    EXPECT_EQ(have.count(key), 0u) << "position given twice";
    have[key] = v[p];
    if (p > 0) EXPECT_LE(sj[p - 1], sj[p]) << "triplets ordered by j first";
  }
  // Equal sizes, together with every wanted key being present, prove that the two sets of
  // positions are the same.
  ASSERT_EQ(have.size(), want.size());
  for (auto &[key, x] : want) {
    ASSERT_EQ(have.count(key), 1u);
    // The task may add the weighted terms in another order than expand does, so rounding can
    // differ and a small tolerance is needed.
    EXPECT_NEAR(have[key], x, 1e-12);
  }
}

// Drives one task through random puts while making the same change to the record, then compares
// both stores at the end of each round. The fixed seed lets a failing sequence be run again.
TEST(LyraxBar, RandomPutsMatchRecord) {
  std::mt19937 g(20261217);
  for (int round = 0; round < 4; round++) {
    Fixture f(4, {1, 2, 3});
    // Matrix indices grouped by order, with slot 0 unused. A coefficient of matrix variable j may
    // only use matrices of the order of j, so pick draws from the group that fits.
    std::vector<std::vector<int64_t>> bydim(4);
    for (int d = 1; d <= 3; d++)
      for (int t = 0; t < 4; t++) bydim[d].push_back(f.addmatrix(d, randommatrix(g, d)));
    // Appends n random terms to m and w without clearing them. The same matrix may be drawn twice
    // in one entry, which exercises the summing of equal positions.
    auto pick = [&](int j, int n, std::vector<int64_t> &m, std::vector<double> &w) {
      for (int t = 0; t < n; t++) {
        auto &pool = bydim[f.rec.dims[j]];
        m.push_back(pool[std::uniform_int_distribution<size_t>(0, pool.size() - 1)(g)]);
        w.push_back(std::uniform_real_distribution<double>(-3.0, 3.0)(g));
      }
    };
    for (int step = 0; step < 60; step++) {
      // Kinds 0 to 4 put one barA entry, 5 to 7 put one barC entry, and 8 and 9 replace whole rows
      // of barA: about 50, 30 and 20 percent of the steps.
      int kind = std::uniform_int_distribution<int>(0, 9)(g);
      int j = std::uniform_int_distribution<int>(0, 2)(g), i = std::uniform_int_distribution<int>(0, 3)(g);
      int n = std::uniform_int_distribution<int>(0, 3)(g);  // 0 hides the older entries
      std::vector<int64_t> m;
      std::vector<double> w;
      if (kind < 5) {
        pick(j, n, m, w);
        ASSERT_EQ(LRX_putbaraij(f.task, i, j, n, m.data(), w.data()), 0);
        f.rec.bara.push_back({i, j, m, w});
      } else if (kind < 8) {
        pick(j, n, m, w);
        ASSERT_EQ(LRX_putbarcj(f.task, j, n, m.data(), w.data()), 0);
        f.rec.barc.push_back({0, j, m, w});
      } else {
        // Replace rows {i, (i + 2) % 4}, listing the first one twice.
        int32_t rows[3] = {i, (i + 2) % 4, i};
        // Row r owns the entries ptrb[r] up to but not including ptre[r] in subj and nummat. The
        // terms have no pointers of their own: m and w are one flat run, cut up by the counts in
        // nummat.
        int64_t ptrb[3], ptre[3];
        std::vector<int32_t> subj;
        std::vector<int64_t> nummat;
        std::vector<Entry> added;
        for (int r = 0; r < 3; r++) {
          ptrb[r] = (int64_t)subj.size();
          int cnt = std::uniform_int_distribution<int>(0, 2)(g);
          for (int c = 0; c < cnt; c++) {
            // The same jj may come up twice for one row, and a count of 0 is allowed, so hidden
            // and empty entries arise inside a single call as well.
            int jj = std::uniform_int_distribution<int>(0, 2)(g), nn = std::uniform_int_distribution<int>(0, 2)(g);
            std::vector<int64_t> mm;
            std::vector<double> ww;
            pick(jj, nn, mm, ww);
            subj.push_back(jj);
            nummat.push_back(nn);
            m.insert(m.end(), mm.begin(), mm.end());
            w.insert(w.end(), ww.begin(), ww.end());
            added.push_back({rows[r], jj, mm, ww});
          }
          ptre[r] = (int64_t)subj.size();
        }
        ASSERT_EQ(LRX_putbararowlist(f.task, 3, rows, ptrb, ptre, subj.data(), nummat.data(), m.data(), w.data()), 0);
        // Replacing a row removes its old entries instead of hiding them, so the entries that
        // remain move up to lower indices in their old order. The new ones follow in input order.
        // Because the first row is listed twice, both of its slices must be kept.
        std::vector<Entry> kept;
        for (auto &e : f.rec.bara)
          if (e.i != rows[0] && e.i != rows[1]) kept.push_back(e);
        kept.insert(kept.end(), added.begin(), added.end());
        f.rec.bara = kept;
      }
    }
    compare(f.task, f.rec, true);
    compare(f.task, f.rec, false);
  }
}

// Small cases with values worked out by hand: hidden entries, overlapping matrices, buffers one
// element too short, and a task that has no semidefinite stores.
TEST(LyraxBar, EdgeCasesOfTheEntryModel) {
  Fixture f(2, {2});
  int64_t m0 = f.addmatrix(2, {{{0, 0}, 1.0}, {{1, 0}, 2.0}});
  int64_t m1 = f.addmatrix(2, {{{1, 0}, 3.0}, {{1, 1}, 4.0}});
  // Two puts on one (i, j): one nonzero counted, the first entry still readable.
  int64_t s0[] = {m0}, s1[] = {m0, m1};
  double w0[] = {1.0}, w1[] = {2.0, -1.0};
  ASSERT_EQ(LRX_putbaraij(f.task, 1, 0, 1, s0, w0), 0);
  ASSERT_EQ(LRX_putbaraij(f.task, 1, 0, 2, s1, w1), 0);
  int64_t nz = 0;
  ASSERT_EQ(LRX_getnumbaranz(f.task, &nz), 0);
  EXPECT_EQ(nz, 1);
  // A shared position gives one triplet with the weighted sum: 2*2 - 3 = 1.
  int64_t num = 0;
  ASSERT_EQ(LRX_getnumbarablocktriplets(f.task, &num), 0);
  EXPECT_EQ(num, 3);
  // The count is enough room for the getter even though the sum has 4 terms.
  std::vector<int32_t> si(3), sj(3), sk(3), sl(3);
  std::vector<double> v(3);
  ASSERT_EQ(LRX_getbarablocktriplet(f.task, num, &num, si.data(), sj.data(), sk.data(), sl.data(), v.data()), 0);
  ASSERT_EQ(num, 3);
  std::map<Pos, double> got;
  for (int p = 0; p < 3; p++) got[{sk[p], sl[p]}] = v[p];
  // The newest entry is 2*m0 - m1: (0,0) gives 2*1 = 2, (1,0) gives 2*2 - 3 = 1 and (1,1) gives
  // -4. The older entry must not add its 1*m0.
  EXPECT_EQ(got, (std::map<Pos, double>{{{0, 0}, 2.0}, {{1, 0}, 1.0}, {{1, 1}, -4.0}}));
  // One below the count: 1226, and what fitted before stays counted.
  EXPECT_EQ(LRX_getbarablocktriplet(f.task, 2, &num, si.data(), sj.data(), sk.data(), sl.data(), v.data()),
            LRX_RES_ERR_ARG_IS_TOO_SMALL);
  // The only coefficient needs three places and two were offered, so no coefficient was complete
  // and the count is 0.
  EXPECT_EQ(num, 0);
  // Sparsity with room one below the count: 1226 and numnz 0.
  int64_t numnz = -1, idx[2];
  EXPECT_EQ(LRX_getbarasparsity(f.task, 0, &numnz, idx), LRX_RES_ERR_ARG_IS_TOO_SMALL);
  EXPECT_EQ(numnz, 0);
  // There is room enough here, so the missing numnz pointer is the only thing to refuse.
  EXPECT_EQ(LRX_getbarasparsity(f.task, 1, nullptr, idx), LRX_RES_ERR_NULL_POINTER);
  // barC_j with num = 0 hides the earlier one: counted, no triplets.
  ASSERT_EQ(LRX_putbarcj(f.task, 0, 1, s0, w0), 0);
  // With num = 0 there is nothing to read, so null arrays are accepted.
  ASSERT_EQ(LRX_putbarcj(f.task, 0, 0, nullptr, nullptr), 0);
  ASSERT_EQ(LRX_getnumbarcnz(f.task, &nz), 0);
  EXPECT_EQ(nz, 1);
  ASSERT_EQ(LRX_getnumbarcblocktriplets(f.task, &num), 0);
  EXPECT_EQ(num, 0);
  // getbarcidx with too little room: 1247 and num holds the term count;
  // getbaraidx leaves num alone.
  int32_t j = -1, i = -1;
  int64_t n = -1, sub[2];
  double w[2];
  EXPECT_EQ(LRX_getbarcidx(f.task, 0, 0, &j, &n, sub, w), LRX_RES_ERR_INVALID_MAX_NUM);
  EXPECT_EQ(n, 1);
  n = -1;
  // Entry 1 has two terms and room for one is offered. The call fails, yet the i checked below has
  // already been written.
  EXPECT_EQ(LRX_getbaraidx(f.task, 1, 1, &i, &j, &n, sub, w), LRX_RES_ERR_INVALID_MAX_NUM);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(i, 1);
  // Entry getters on a task without semidefinite capacity: 1246.
  Fixture plain(2, {});
  EXPECT_EQ(LRX_getbarcidxinfo(plain.task, 0, &n), LRX_RES_ERR_INVALID_IDX);
  EXPECT_EQ(LRX_getbaraidxij(plain.task, 0, &i, &j), LRX_RES_ERR_INVALID_IDX);
  EXPECT_EQ(LRX_getnumbaranz(plain.task, &nz), 0);
  EXPECT_EQ(nz, 0);
  // A task without stores has zero triplets, so zero room and null arrays are enough.
  EXPECT_EQ(LRX_getbarcblocktriplet(plain.task, 0, &num, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(num, 0);
}

// Counts stored entries, hidden ones included, unlike the public nonzero counts, which count an
// (i, j) once. A task without the store counts as 0.
int64_t numentries(LRXtask_t t, bool a) {
  hyposm *s = a ? lyraxbarcnbara_getbara(t) : lyraxbarcnbara_getbarc(t);
  return s ? hyposm_getnumentries(s) : 0;
}

// Makes a series of invalid puts on one shared task and checks after each that neither store nor
// the list of matrices has grown. Two constraints and matrix variables of orders 2 and 3 fix which
// subscripts are out of range.
TEST(LyraxBar, RefusalsChangeNothing) {
  Fixture f(2, {2, 3});
  int64_t m2 = f.addmatrix(2, {{{0, 0}, 1.0}});
  int64_t m3 = f.addmatrix(3, {{{2, 1}, 1.0}});
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // Matrix variable 0 has order 2, so m2 fits it and m3 does not. Only two matrices exist, which
  // puts index 5 out of range.
  int64_t ok[] = {m2}, neg[] = {-1}, big[] = {5}, wrongdim[] = {m3}, two[] = {m2, m2};
  double one[] = {1.0}, bad[] = {nan}, pinf[] = {inf}, minf[] = {-inf}, w2[] = {1.0, nan};
  int32_t bi[] = {0, 1}, bj[] = {0, 0}, bk[] = {0, 1}, bl[] = {0, 0};
  // Position (0, 1) lies above the diagonal, and k = 2 is one past the last row of an order-2
  // variable.
  int32_t upk[] = {0}, upl[] = {1}, hugek[] = {2}, negl[] = {-1};
  double bv[] = {1.0, 2.0}, bnan[] = {1.0, nan};
  // Both triplets name (2, 1) of matrix variable 1, a valid position in order 3, so that the
  // repetition is the only fault.
  int32_t dupj[] = {1, 1}, dupk[] = {2, 2}, dupl[] = {1, 1};
  int32_t rows[] = {0};
  int64_t pb[] = {0}, pe[] = {1}, nm1[] = {1}, nmneg[] = {-1};
  int32_t rj[] = {0}, rjbad[] = {2};
  // The lambdas capture by reference and run later, in the loop below, so the arrays above must
  // live as long as this table.
  struct Case {
    const char *what;
    std::function<int32_t()> put;
    int32_t code;
  } cases[] = {
      {"i < 0", [&] { return LRX_putbaraij(f.task, -1, 0, 1, ok, one); }, LRX_RES_ERR_INDEX_IS_TOO_SMALL},
      {"i >= numcon", [&] { return LRX_putbaraij(f.task, 2, 0, 1, ok, one); }, LRX_RES_ERR_INDEX_IS_TOO_LARGE},
      {"j < 0", [&] { return LRX_putbaraij(f.task, 0, -1, 1, ok, one); }, LRX_RES_ERR_INDEX_IS_TOO_SMALL},
      {"j >= numbarvar", [&] { return LRX_putbaraij(f.task, 0, 2, 1, ok, one); }, LRX_RES_ERR_INDEX_IS_TOO_LARGE},
      {"matrix < 0", [&] { return LRX_putbaraij(f.task, 0, 0, 1, neg, one); }, LRX_RES_ERR_INDEX_IS_TOO_SMALL},
      {"matrix too large", [&] { return LRX_putbaraij(f.task, 0, 0, 1, big, one); }, LRX_RES_ERR_INDEX_IS_TOO_LARGE},
      {"order mismatch", [&] { return LRX_putbaraij(f.task, 0, 0, 1, wrongdim, one); },
       LRX_RES_ERR_INVALID_SYM_MAT_DIM},
      {"NaN weight A", [&] { return LRX_putbaraij(f.task, 0, 0, 1, ok, bad); }, LRX_RES_ERR_NAN_IN_DOUBLE_DATA},
      {"inf weight A", [&] { return LRX_putbaraij(f.task, 0, 0, 1, ok, pinf); }, LRX_RES_ERR_NAN_IN_DOUBLE_DATA},
      {"second weight NaN", [&] { return LRX_putbaraij(f.task, 0, 0, 2, two, w2); }, LRX_RES_ERR_NAN_IN_DOUBLE_DATA},
      {"negative num", [&] { return LRX_putbaraij(f.task, 0, 0, -1, ok, one); }, LRX_RES_ERR_ARG_IS_TOO_SMALL},
      {"NaN weight C", [&] { return LRX_putbarcj(f.task, 0, 1, ok, bad); }, LRX_RES_ERR_NAN_IN_DOUBLE_DATA},
      {"-inf weight C", [&] { return LRX_putbarcj(f.task, 0, 1, ok, minf); }, LRX_RES_ERR_NAN_IN_DOUBLE_DATA},
      {"C order mismatch", [&] { return LRX_putbarcj(f.task, 1, 1, ok, one); }, LRX_RES_ERR_INVALID_SYM_MAT_DIM},
      {"C j too large", [&] { return LRX_putbarcj(f.task, 2, 1, ok, one); }, LRX_RES_ERR_INDEX_IS_TOO_LARGE},
      {"rowlist bad row", [&] { int32_t r[] = {2}; return LRX_putbararowlist(f.task, 1, r, pb, pe, rj, nm1, ok, one); },
       LRX_RES_ERR_INDEX_IS_TOO_LARGE},
      {"rowlist bad j", [&] { return LRX_putbararowlist(f.task, 1, rows, pb, pe, rjbad, nm1, ok, one); },
       LRX_RES_ERR_INDEX_IS_TOO_LARGE},
      {"rowlist NaN", [&] { return LRX_putbararowlist(f.task, 1, rows, pb, pe, rj, nm1, ok, bad); },
       LRX_RES_ERR_NAN_IN_DOUBLE_DATA},
      {"rowlist negative count", [&] { return LRX_putbararowlist(f.task, 1, rows, pb, pe, rj, nmneg, ok, one); },
       LRX_RES_ERR_ARG_IS_TOO_SMALL},
      {"rowlist order", [&] { return LRX_putbararowlist(f.task, 1, rows, pb, pe, rj, nm1, wrongdim, one); },
       LRX_RES_ERR_INVALID_SYM_MAT_DIM},
      {"triplet k < l", [&] { return LRX_putbarcblocktriplet(f.task, 1, bj, upk, upl, one); },
       LRX_RES_ERR_UPPER_TRIANGLE},
      {"triplet k >= dim", [&] { return LRX_putbarcblocktriplet(f.task, 1, bj, hugek, bl, one); },
       LRX_RES_ERR_INDEX_IS_TOO_LARGE},
      {"triplet l < 0", [&] { return LRX_putbarcblocktriplet(f.task, 1, bj, bk, negl, one); },
       LRX_RES_ERR_INDEX_IS_TOO_SMALL},
      {"triplet j bad", [&] { return LRX_putbarcblocktriplet(f.task, 1, rjbad, bk, bl, one); },
       LRX_RES_ERR_INDEX_IS_TOO_LARGE},
      {"triplet twice", [&] { return LRX_putbarcblocktriplet(f.task, 2, dupj, dupk, dupl, bv); },
       LRX_RES_ERR_SYM_MAT_DUPLICATE},
      {"triplet NaN", [&] { return LRX_putbarablocktriplet(f.task, 2, bi, bj, bk, bl, bnan); },
       LRX_RES_ERR_NAN_IN_DOUBLE_DATA},
      {"triplet i bad", [&] { int32_t i2[] = {0, 2}; return LRX_putbarablocktriplet(f.task, 2, i2, bj, bk, bl, bv); },
       LRX_RES_ERR_INDEX_IS_TOO_LARGE},
      {"A triplet twice",
       [&] { int32_t i2[] = {1, 1}; return LRX_putbarablocktriplet(f.task, 2, i2, dupj, dupk, dupl, bv); },
       LRX_RES_ERR_SYM_MAT_DUPLICATE},
  };
  for (auto &c : cases) {
    int64_t mats = 0;
    // Block-triplet puts make matrices themselves, so a put refused halfway could leave one
    // behind. The entry checks can compare with 0 because no case in the table succeeds.
    ASSERT_EQ(LRX_getnumsymmat(f.task, &mats), 0);
    EXPECT_EQ(c.put(), c.code) << c.what;
    EXPECT_EQ(numentries(f.task, true), 0) << c.what;
    EXPECT_EQ(numentries(f.task, false), 0) << c.what;
    int64_t after = 0;
    ASSERT_EQ(LRX_getnumsymmat(f.task, &after), 0);
    EXPECT_EQ(after, mats) << c.what << ": no matrix may be added";
  }
  // The duplicate names both input positions.
  int32_t dj[] = {1, 0, 1}, dk[] = {2, 0, 2}, dl[] = {1, 0, 1};
  double dv[] = {1.0, 1.0, 1.0};
  char msg[1025];
  int32_t len = 0;
  LRXrescodee last;
  // The equal triplets are not adjacent, so the message has to give input positions 0 and 2, not
  // positions after some sorting.
  EXPECT_EQ(LRX_putbarcblocktriplet(f.task, 3, dj, dk, dl, dv), LRX_RES_ERR_SYM_MAT_DUPLICATE);
  ASSERT_EQ(LRX_getlasterror(f.task, &last, sizeof msg, &len, msg), 0);
  EXPECT_NE(std::string(msg).find("position 0 and position 2"), std::string::npos) << msg;
  EXPECT_EQ(LRX_putbarcblocktriplet(f.task, 1, upk, upk, upl, one), LRX_RES_ERR_UPPER_TRIANGLE);
  // Triplet subscripts are named with their position.
  int32_t tk[] = {0, 3}, tl[] = {0, 0};
  // k = 3 is too large for the order-2 variable 0, and it is the second element, so the message
  // must say subk[1].
  EXPECT_EQ(LRX_putbarcblocktriplet(f.task, 2, bj, tk, tl, bv), LRX_RES_ERR_INDEX_IS_TOO_LARGE);
  ASSERT_EQ(LRX_getlasterror(f.task, &last, sizeof msg, &len, msg), 0);
  EXPECT_NE(std::string(msg).find("subk[1]"), std::string::npos) << msg;
  EXPECT_EQ(LRX_putbaraij(f.task, 0, 0, 1, ok, bad), LRX_RES_ERR_NAN_IN_DOUBLE_DATA);
  ASSERT_EQ(LRX_getlasterror(f.task, &last, sizeof msg, &len, msg), 0);
  EXPECT_NE(std::string(msg).find("'alpha'"), std::string::npos) << msg;
  // The list form stops at the first failing entry and keeps the ones before.
  int32_t li[] = {0, 5}, lj[] = {0, 0};
  int64_t lb[] = {0, 0}, le[] = {1, 1};
  // Both entries use the same slice of one term. The first is valid and is stored; the second
  // names constraint 5 of 2 and stops the call, so one entry remains.
  EXPECT_EQ(LRX_putbaraijlist(f.task, 2, li, lj, lb, le, ok, one), LRX_RES_ERR_INDEX_IS_TOO_LARGE);
  EXPECT_EQ(numentries(f.task, true), 1);
  EXPECT_EQ(LRX_putbaraijlist(f.task, 0, li, lj, lb, le, ok, one), 0);
}

// Checks how unordered triplets are grouped into coefficients: how many matrices are made, with
// what order, weight and content, and in which sequence.
TEST(LyraxBar, BlockTripletPutsMakeOneMatrixPerCoefficient) {
  Fixture f(3, {2, 3});
  // Triplets for barA(2,1), barA(0,1) and barA(0,0), deliberately unordered.
  int32_t si[] = {2, 0, 2, 0, 0}, sj[] = {1, 1, 1, 0, 1}, sk[] = {2, 1, 0, 1, 0}, sl[] = {1, 1, 0, 0, 0};
  // The arrays are read column by column: the first triplet sets element (2, 1) of barA(2,1) to
  // 1.5, the fourth sets element (1, 0) of barA(0,0) to 4.0.
  double v[] = {1.5, -2.0, 3.0, 4.0, 5.0};
  ASSERT_EQ(LRX_putbarablocktriplet(f.task, 5, si, sj, sk, sl, v), 0);
  int64_t mats = 0;
  ASSERT_EQ(LRX_getnumsymmat(f.task, &mats), 0);
  EXPECT_EQ(mats, 3);
  // Each coefficient is one matrix with weight 1, made in increasing (i, j).
  int64_t numnz = 0, idx[3];
  ASSERT_EQ(LRX_getbarasparsity(f.task, 3, &numnz, idx), 0);
  ASSERT_EQ(numnz, 3);
  std::map<Key, double> want = {{{2, 1, 2, 1}, 1.5}, {{0, 1, 1, 1}, -2.0}, {{2, 1, 0, 0}, 3.0},
                                {{0, 0, 1, 0}, 4.0}, {{0, 1, 0, 0}, 5.0}};
  std::map<Key, double> have;
  std::vector<int64_t> order;
  for (int64_t e : idx) {
    int32_t i, j;
    int64_t n, sub;
    double w;
    // Room for one term is enough, because a coefficient put as triplets refers to a single
    // matrix.
    ASSERT_EQ(LRX_getbaraidx(f.task, e, 1, &i, &j, &n, &sub, &w), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(w, 1.0);
    order.push_back(sub);
    int32_t dim;
    int64_t nnz;
    ASSERT_EQ(LRX_getsymmatinfo(f.task, sub, &dim, &nnz, nullptr), 0);
    // The new matrix takes the order of its matrix variable, not the smallest order that would
    // hold its triplets.
    EXPECT_EQ(dim, f.rec.dims[j]);
    std::vector<int32_t> mk(nnz), ml(nnz);
    std::vector<double> mv(nnz);
    ASSERT_EQ(LRX_getsparsesymmat(f.task, sub, nnz, mk.data(), ml.data(), mv.data()), 0);
    for (int64_t p = 0; p < nnz; p++) have[{i, j, mk[p], ml[p]}] = mv[p];
  }
  EXPECT_EQ(have, want);
  // The sparsity lists (j, i) order: (0,0), (0,1), (2,1); matrices were made
  // in increasing (i, j): (0,0) -> 0, (0,1) -> 1, (2,1) -> 2.
  EXPECT_EQ(order, (std::vector<int64_t>{0, 1, 2}));
  // barC: variables without triplets keep their coefficients.
  int64_t m = f.addmatrix(2, {{{1, 1}, 7.0}});
  double one = 1.0;
  ASSERT_EQ(LRX_putbarcj(f.task, 0, 1, &m, &one), 0);
  int32_t cj[] = {1}, ck[] = {2}, cl[] = {0};
  double cv[] = {9.0};
  ASSERT_EQ(LRX_putbarcblocktriplet(f.task, 1, cj, ck, cl, cv), 0);
  int64_t nz = 0;
  ASSERT_EQ(LRX_getnumbarcnz(f.task, &nz), 0);
  // The triplet put names only j = 1, so barC_0 stays: two nonzeros, and one triplet from each of
  // them.
  EXPECT_EQ(nz, 2);
  int64_t cnt = 0;
  ASSERT_EQ(LRX_getnumbarcblocktriplets(f.task, &cnt), 0);
  EXPECT_EQ(cnt, 2);
}

// Follows one task through appends, refusals, resizing and capacity changes, checking that orders,
// packed offsets, capacities and both stores agree along the way.
TEST(LyraxBar, DimensionsOffsetsAndGrowth) {
  Fixture f(1, {});
  int32_t dims[] = {2, 3, 1};
  ASSERT_EQ(LRX_appendbarvars(f.task, 3, dims), 0);
  int32_t maxb = 0;
  ASSERT_EQ(LRX_getmaxnumbarvar(f.task, &maxb), 0);
  // Starting from nothing, twice the old count is 0, so the capacity becomes the 3 that are
  // needed.
  EXPECT_EQ(maxb, 3);
  // Order d takes d*(d+1)/2 packed elements: 3, 6 and 1 for orders 2, 3 and 1. The offsets are the
  // running sums 0, 3 and 9, and the total is 10.
  int64_t offs[] = {0, 3, 9};
  for (int j = 0; j < 3; j++) {
    int32_t d = 0;
    int64_t len = 0;
    ASSERT_EQ(LRX_getdimbarvarj(f.task, j, &d), 0);
    ASSERT_EQ(LRX_getlenbarvarj(f.task, j, &len), 0);
    EXPECT_EQ(d, dims[j]);
    EXPECT_EQ(len, (int64_t)dims[j] * (dims[j] + 1) / 2);
    EXPECT_EQ(lyraxdat_getbarvaroffset(f.task, j), offs[j]);
    EXPECT_EQ(lyraxsol_barvaroffset(f.task, j), offs[j]);
    EXPECT_EQ(lyraxsol_barvardim(f.task, j), dims[j]);
  }
  EXPECT_EQ(lyraxdat_getnumbarentries(f.task), 10);
  EXPECT_EQ(lyraxsol_numbarentries(f.task), 10);
  // These values must survive the two refused calls, which shows that a failing getter does not
  // write its output.
  int32_t d = -5;
  int64_t len = -5;
  EXPECT_EQ(LRX_getdimbarvarj(f.task, 3, &d), LRX_RES_ERR_INDEX_IS_TOO_LARGE);
  EXPECT_EQ(LRX_getlenbarvarj(f.task, -1, &len), LRX_RES_ERR_INDEX_IS_TOO_SMALL);
  EXPECT_EQ(d, -5);
  EXPECT_EQ(len, -5);

  // Names follow the matrix variables.
  ASSERT_EQ(LRX_putbarvarname(f.task, 2, "X2"), 0);
  char name[8] = "";
  ASSERT_EQ(LRX_getbarvarname(f.task, 2, sizeof name, name), 0);
  EXPECT_STREQ(name, "X2");

  // Growth: numbarvar 3 and capacity 4; appending 2 gives twice the number (6),
  // appending 5 gives the need (8).
  struct {
    int32_t add, cap;
  } growth[] = {{2, 6}, {5, 8}};
  for (auto &gr : growth) {
    Fixture t(1, {1, 1, 1});
    ASSERT_EQ(LRX_putmaxnumbarvar(t.task, 4), 0);
    // Despite the name, the appended variables have order 2. The first three have order 1, so
    // reading 2 at position 3 proves that the stores received the new orders.
    std::vector<int32_t> ones(gr.add, 2);
    ASSERT_EQ(LRX_appendbarvars(t.task, gr.add, ones.data()), 0);
    ASSERT_EQ(LRX_getmaxnumbarvar(t.task, &maxb), 0);
    EXPECT_EQ(maxb, gr.cap) << gr.add;
    EXPECT_EQ(hyposm_getnumdims(lyraxbarcnbara_getbara(t.task)), 3 + gr.add);
    EXPECT_EQ(hyposm_getdim(lyraxbarcnbara_getbarc(t.task), 3), 2);
  }

  // Refusals that change nothing: negative count, order below 1, capacity
  // below the count.
  int32_t zero[] = {2, 0};
  EXPECT_EQ(LRX_appendbarvars(f.task, -1, dims), LRX_RES_ERR_NEGATIVE_APPEND);
  EXPECT_EQ(LRX_appendbarvars(f.task, 2, zero), LRX_RES_ERR_BAR_VAR_DIM);
  EXPECT_EQ(LRX_putmaxnumbarvar(f.task, 2), LRX_RES_ERR_MAXNUMBARVAR);
  EXPECT_EQ(LRX_appendbarvars(f.task, 0, nullptr), 0);
  int32_t nb = 0;
  ASSERT_EQ(LRX_getnumbarvar(f.task, &nb), 0);
  EXPECT_EQ(nb, 3);
  ASSERT_EQ(LRX_getmaxnumbarvar(f.task, &maxb), 0);
  EXPECT_EQ(maxb, 3);
  EXPECT_EQ(hyposm_getnumdims(lyraxbarcnbara_getbara(f.task)), 3);

  // The stores follow the constraint capacity and count.
  ASSERT_EQ(LRX_appendcons(f.task, 5), 0);
  // barA has a row per constraint, now 1 + 5 = 6, while barC keeps its single row however many
  // constraints there are.
  EXPECT_EQ(hyposm_getnumrows(lyraxbarcnbara_getbara(f.task)), 6);
  EXPECT_EQ(lyraxbarcnbara_getbara(f.task)->maxrows, f.task->maxnumcon);
  EXPECT_EQ(hyposm_getnumrows(lyraxbarcnbara_getbarc(f.task)), 1);

  // Resizing the task drops the matrix variables and their capacity.
  ASSERT_EQ(LRX_resizetask(f.task, 2, 2, 0, 0, 0), 0);
  ASSERT_EQ(LRX_getnumbarvar(f.task, &nb), 0);
  ASSERT_EQ(LRX_getmaxnumbarvar(f.task, &maxb), 0);
  EXPECT_EQ(nb, 0);
  EXPECT_EQ(maxb, 0);
  EXPECT_EQ(lyraxbarcnbara_getbara(f.task), nullptr);
  EXPECT_EQ(lyraxbarcnbara_getbarc(f.task), nullptr);
  // Capacity first, then appends: the stores are made by the capacity.
  ASSERT_EQ(LRX_putmaxnumbarvar(f.task, 2), 0);
  ASSERT_NE(lyraxbarcnbara_getbara(f.task), nullptr);
  ASSERT_EQ(LRX_appendbarvars(f.task, 1, dims), 0);
  // Lowering the capacity to exactly the current count is allowed, and the store shrinks its own
  // limit along with it.
  ASSERT_EQ(LRX_putmaxnumbarvar(f.task, 1), 0);
  EXPECT_EQ(lyraxbarcnbara_getbara(f.task)->maxdims, 1);
}

// Any put into barA or barC changes the problem, so none of the three solutions may still be
// called optimal afterwards. All six kinds of put are tried.
TEST(LyraxBar, DataChangesLowerSolutionStatuses) {
  Fixture f(2, {2});
  int64_t m = f.addmatrix(2, {{{1, 0}, 1.0}});
  // Run before each put, since the put before it has already lowered the statuses and would hide
  // one that lowers nothing.
  auto setoptimal = [&] {
    for (int w = 0; w < 3; w++) {
      ASSERT_EQ(lyraxsol_allocsolution(f.task, w), 0);
      lyraxsol_setprosta(f.task, w, LRX_PRO_STA_PRIM_AND_DUAL_FEAS);
      lyraxsol_setsolsta(f.task, w, LRX_SOL_STA_OPTIMAL);
    }
  };
  double one = 1.0;
  // These index arrays are shared by several puts. Each call has one element, so the address of a
  // single index or weight serves as the array.
  int32_t rows[] = {0}, rj[] = {0}, bj[] = {0}, bk[] = {1}, bl[] = {1};
  int64_t pb[] = {0}, pe[] = {1}, nm[] = {1};
  int32_t li[] = {1}, lj[] = {0};
  int64_t lb[] = {0}, le[] = {1};
  std::vector<std::function<int32_t()>> puts = {
      [&] { return LRX_putbaraij(f.task, 0, 0, 1, &m, &one); },
      [&] { return LRX_putbarcj(f.task, 0, 1, &m, &one); },
      [&] { return LRX_putbaraijlist(f.task, 1, li, lj, lb, le, &m, &one); },
      [&] { return LRX_putbararowlist(f.task, 1, rows, pb, pe, rj, nm, &m, &one); },
      [&] { return LRX_putbarcblocktriplet(f.task, 1, bj, bk, bl, &one); },
      [&] { return LRX_putbarablocktriplet(f.task, 1, rows, bj, bk, bl, &one); },
  };
  for (size_t p = 0; p < puts.size(); p++) {
    setoptimal();
    ASSERT_EQ(puts[p](), 0) << p;
    for (int w = 0; w < 3; w++)
      EXPECT_NE(lyraxsol_getsolsta(f.task, w), LRX_SOL_STA_OPTIMAL) << "put " << p << " solution " << w;
  }
}

// The packed arrays of a defined interior solution must grow when a matrix variable is appended,
// keeping the old values in front and setting the new ones to zero.
TEST(LyraxBar, InteriorSolutionFollowsAppendedMatrixVariables) {
  Fixture f(1, {3});
  ASSERT_EQ(lyraxsol_allocsolution(f.task, LRX_SOL_ITR), 0);
  // Order 3 takes 3*4/2 = 6 elements; the variable of order 2 appended below adds 3 and makes it
  // 9.
  ASSERT_EQ(f.task->sol.barlen, 6);
  double *x = lyraxsol_getbarx(f.task, LRX_SOL_ITR);
  for (int p = 0; p < 6; p++) x[p] = p + 1.0;
  int32_t two = 2;
  ASSERT_EQ(LRX_appendbarvars(f.task, 1, &two), 0);
  ASSERT_EQ(f.task->sol.barlen, 9);
  std::vector<double> b(6);
  ASSERT_EQ(LRX_getbarxj(f.task, LRX_SOL_ITR, 0, b.data()), 0);
  EXPECT_EQ(b, (std::vector<double>{1, 2, 3, 4, 5, 6}));
  // Filled with -1 so that the zeros expected below must have been written by the getter.
  std::vector<double> c(3, -1.0);
  ASSERT_EQ(LRX_getbarxj(f.task, LRX_SOL_ITR, 1, c.data()), 0);
  EXPECT_EQ(c, (std::vector<double>{0, 0, 0}));
  // An undefined interior solution owns no packed arrays.
  Fixture g(1, {3});
  EXPECT_EQ(g.task->sol.barlen, 0);
  EXPECT_EQ(lyraxsol_getbarx(g.task, LRX_SOL_ITR), nullptr);
}

// --- the operations removal and cloning use ---------------------------------------

TEST(LyraxBar, RenumberAndDropFollowTheMaps) {
  Fixture f(3, {1, 2, 3});
  std::mt19937 g(7);
  // Indexed by matrix order, with slot 0 unused, as each variable needs a matrix of its own order.
  std::vector<int64_t> mats[4];
  for (int d = 1; d <= 3; d++) mats[d].push_back(f.addmatrix(d, randommatrix(g, d)));
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      // The weight encodes the original place, for example 1 + 2 + 10 = 13 for i = 2, j = 1, so an
      // entry moved to the wrong row or column is noticed. The barC weights are negative and
      // cannot be mixed up with these.
      double w = 1.0 + i + 10 * j;
      int64_t m = mats[f.rec.dims[j]][0];
      ASSERT_EQ(LRX_putbaraij(f.task, i, j, 1, &m, &w), 0);
      f.rec.bara.push_back({i, j, {m}, {w}});
    }
  for (int j = 0; j < 3; j++) {
    double w = -1.0 - j;
    int64_t m = mats[f.rec.dims[j]][0];
    ASSERT_EQ(LRX_putbarcj(f.task, j, 1, &m, &w), 0);
    f.rec.barc.push_back({0, j, {m}, {w}});
  }
  // Remove constraint 1: rows 0, 2 stay as 0, 1; old row 1 goes to the end.
  int32_t cmap[] = {0, 2, 1};
  // The map gives the new number of each old row. Dropping removes the rows numbered last, so the
  // renumbering must come first; the other way round, old row 2 would be lost instead of row 1.
  lyraxbarcnbara_renumbercons(f.task, cmap);
  lyraxbarcnbara_droplastcons(f.task, 1);
  // The caller's share: A's rows and the count, so that the task stays whole.
  ASSERT_EQ(lyraxa_droplastrows(f.task, 1), 0);
  // The getters used by compare work on the whole task, so its constraint count has to match the
  // store before they are called.
  f.task->numcon = 2;
  std::vector<Entry> kept;
  for (auto e : f.rec.bara)
    if (e.i != 1) {
      // The filter tests the old number, and only then is the entry mapped: old row 2 becomes 1.
      // Order and count of the surviving entries do not otherwise change.
      e.i = cmap[e.i];
      kept.push_back(e);
    }
  f.rec.bara = kept;
  EXPECT_EQ(hyposm_getnumrows(lyraxbarcnbara_getbara(f.task)), 2);
  compare(f.task, f.rec, true);

  // Remove matrix variable 0 of orders (1, 2, 3): the others become 0 and 1.
  int32_t bmap[] = {2, 0, 1};
  // Same two steps as for the rows, but both barA and barC have matrix variables as columns, so
  // the loop below checks both stores.
  lyraxbarcnbara_renumberbarvars(f.task, bmap);
  lyraxbarcnbara_droplastbarvars(f.task, 1);
  for (auto *s : {lyraxbarcnbara_getbara(f.task), lyraxbarcnbara_getbarc(f.task)}) {
    ASSERT_EQ(hyposm_getnumdims(s), 2);
    EXPECT_EQ(hyposm_getdim(s, 0), 2);
    EXPECT_EQ(hyposm_getdim(s, 1), 3);
  }
  // The caller's share: orders, offsets and the count.
  f.task->dat.barvardim[0] = 2;
  f.task->dat.barvardim[1] = 3;
  f.task->numbarvar = 2;
  // Orders and count are set before this call because the offsets follow from them: the first
  // variable now has order 2 and takes 3 elements, so the second starts at 3.
  lyraxdat_setbarvaroffsets(f.task);
  EXPECT_EQ(lyraxdat_getbarvaroffset(f.task, 1), 3);
  f.rec.dims = {2, 3};
  for (auto *es : {&f.rec.bara, &f.rec.barc}) {
    std::vector<Entry> k2;
    for (auto e : *es)
      if (e.j != 0) {
        e.j = bmap[e.j];
        k2.push_back(e);
      }
    *es = k2;
  }
  compare(f.task, f.rec, true);
  compare(f.task, f.rec, false);
}

// Cloning must carry over hidden entries as well as visible ones, and leave a store that can
// change and grow apart from its source.
TEST(LyraxBar, CloneCopiesEveryEntry) {
  Fixture f(2, {2, 1});
  int64_t m2 = f.addmatrix(2, {{{0, 0}, 1.0}, {{1, 1}, 2.0}}), m1 = f.addmatrix(1, {{{0, 0}, 3.0}});
  double w = 2.0, z = 0.5;
  ASSERT_EQ(LRX_putbaraij(f.task, 1, 0, 1, &m2, &w), 0);
  ASSERT_EQ(LRX_putbaraij(f.task, 1, 0, 1, &m2, &z), 0);  // hides the first
  ASSERT_EQ(LRX_putbarcj(f.task, 1, 1, &m1, &w), 0);
  f.rec.bara = {{1, 0, {m2}, {w}}, {1, 0, {m2}, {z}}};
  f.rec.barc = {{0, 1, {m1}, {w}}};

  // The clone is built the way task cloning builds it: the same matrices,
  // constraints and matrix variables first, then the stores.
  Fixture c(2, {});
  // Entries name matrices by index, so the clone must receive the same matrices in the same order
  // before its stores are filled.
  for (auto &[d, dense] : f.rec.mat) c.addmatrix(d, dense);
  for (int j = 0; j < 2; j++) ASSERT_EQ(LRX_appendbarvars(c.task, 1, &f.rec.dims[j]), 0);
  c.rec.dims = f.rec.dims;
  ASSERT_EQ(lyraxbarcnbara_clonebarc(c.task, f.task), 0);
  ASSERT_EQ(lyraxbarcnbara_clonebara(c.task, f.task), 0);
  c.rec.bara = f.rec.bara;
  c.rec.barc = f.rec.barc;
  compare(c.task, c.rec, true);
  compare(c.task, c.rec, false);
  // Independent of the source, and sized to the clone's own capacities.
  ASSERT_EQ(LRX_putbarcj(f.task, 0, 1, &m2, &w), 0);
  EXPECT_EQ(numentries(c.task, false), 1);
  EXPECT_EQ(lyraxbarcnbara_getbara(c.task)->maxrows, c.task->maxnumcon);
  EXPECT_EQ(lyraxbarcnbara_getbara(c.task)->maxdims, c.task->maxnumbarvar);
  int32_t one = 1;
  // Growing the clone after the copy shows that its stores still follow its own appends: the new
  // variable must appear with order 1 at position 2.
  ASSERT_EQ(LRX_appendbarvars(c.task, 1, &one), 0);
  ASSERT_EQ(LRX_appendcons(c.task, 3), 0);
  EXPECT_EQ(lyraxbarcnbara_getbaramaxnz(c.task), 1);
  EXPECT_EQ(lyraxbarcnbara_getbarvardims(c.task)[2], 1);
  // A source without matrix variables leaves the clone's stores alone.
  Fixture none(1, {});
  EXPECT_EQ(lyraxbarcnbara_clonebara(c.task, none.task), 0);
  EXPECT_EQ(numentries(c.task, true), 2);
}

// --- out of memory ------------------------------------------------------------------

TEST(LyraxBar, OutOfMemorySweep) {
  // Repeats one fixed sequence of calls, making a later allocation fail each time round, until a
  // round gets through without any failure. Every round must end with the state of its last
  // successful step and with all memory given back.
  for (int64_t n = 1; n < 400; n++) {
    lyraxtest::FailAlloc fa;
    LRXenv_t env = nullptr;
    if (lyraxtest::makeenvfailing(&env, &fa) != 0)
      continue;
    LRXtask_t task = nullptr;
    ASSERT_EQ(LRX_maketask(env, 0, 0, &task), 0);
    ASSERT_EQ(LRX_appendcons(task, 2), 0);
    int32_t ks[] = {0, 1}, ls[] = {0, 0};
    double vs[] = {1.0, 2.0};
    int64_t m = -1;
    ASSERT_EQ(LRX_appendsparsesymmat(task, 2, 2, ks, ls, vs, &m), 0);
    // With the interior solution defined, appending matrix variables must also extend its packed
    // arrays, which adds another place where memory can run out.
    ASSERT_EQ(lyraxsol_allocsolution(task, LRX_SOL_ITR), 0);
    // Counts from the allocations already made, so the setup above runs undisturbed and the n-th
    // one after it fails.
    fa.fail_at = fa.count + n;
    // Expected state after each step; a failing step leaves the one before.
    int32_t nb = 0, maxb = 0;
    int64_t anz = 0, cnz = 0, barlen = 0, triplets = 0;
    // From here r carries the first error. The later steps run only while it is 0, and the
    // expected values change only after a step has succeeded.
    int32_t r = LRX_putmaxnumbarvar(task, 1);
    if (!r) maxb = 1;
    int32_t dims[] = {2, 2, 2};
    // Three variables of order 2 take 3 elements each, hence barlen 9. The capacity goes from 1 to
    // 3, since twice the old count of 0 is less than the need.
    if (!r && !(r = LRX_appendbarvars(task, 3, dims))) nb = 3, maxb = 3, barlen = 9;
    double w = 1.5;
    if (!r && !(r = LRX_putbaraij(task, 1, 2, 1, &m, &w))) anz = 1;
    if (!r && !(r = LRX_putbarcj(task, 0, 1, &m, &w))) cnz = 1;
    int32_t bi[] = {0, 0}, bj[] = {1, 1}, bk[] = {1, 0}, bl[] = {1, 0};
    if (!r) {
      r = LRX_putbarablocktriplet(task, 2, bi, bj, bk, bl, vs);
      // barA(0,1) is new beside barA(1,2), so there are two nonzeros. Each has a matrix with two
      // elements, which gives the four triplets expected further down.
      if (!r) anz = 2;
    }
    if (!r) r = LRX_getnumbarablocktriplets(task, &triplets);
    int64_t numnz = 0, idx[2], got3 = 0;
    if (!r) r = LRX_getbarasparsity(task, 2, &numnz, idx);
    int32_t ti[4], tj[4], tk[4], tl[4];
    double tv[4];
    if (!r) r = LRX_getbarablocktriplet(task, 4, &got3, ti, tj, tk, tl, tv);
    int32_t rows[] = {1};
    int64_t pb[] = {0}, pe[] = {0};
    // The slice of row 1 is empty, so the call removes barA(1,2) and puts nothing in its place.
    // The null arrays are never needed, and only barA(0,1) remains.
    if (!r && !(r = LRX_putbararowlist(task, 1, rows, pb, pe, nullptr, nullptr, nullptr, nullptr))) anz = 1;
    if (!r) r = LRX_putmaxnumbarvar(task, 10);
    if (!r) maxb = 10;
    // A clone of the stores into a second task of the same shape.
    LRXtask_t other = nullptr;
    if (!r) r = LRX_maketask(env, 0, 0, &other);
    if (!r) r = LRX_appendcons(other, 2);
    if (!r) r = LRX_appendbarvars(other, 3, dims);
    if (!r) r = lyraxbarcnbara_clonebara(other, task);
    if (!r) {
      EXPECT_EQ(hyposm_getnumentries(lyraxbarcnbara_getbara(other)), 1) << n;
      EXPECT_EQ(got3, 4) << n;
      EXPECT_EQ(numnz, 2) << n;
    }
    // The second task may exist even though a later step failed. It is deleted while the failure
    // is still set up, so deletion must succeed under that condition too.
    if (other) EXPECT_EQ(LRX_deletetask(&other), 0);
    EXPECT_TRUE(r == 0 || r == LRX_RES_ERR_SPACE) << n << " " << r;
    // Switches the failure off, so that the checks below report the state of the task and not a
    // new lack of memory.
    fa.fail_at = 0;
    int32_t got = -1;
    ASSERT_EQ(LRX_getnumbarvar(task, &got), 0);
    EXPECT_EQ(got, nb) << n;
    ASSERT_EQ(LRX_getmaxnumbarvar(task, &got), 0);
    EXPECT_EQ(got, maxb) << n;
    // An append that fails partway must leave the solution's arrays at their old length too, not
    // just the count and the capacity.
    EXPECT_EQ(task->sol.barlen, barlen) << n;
    int64_t nz = -1;
    ASSERT_EQ(LRX_getnumbaranz(task, &nz), 0);
    EXPECT_EQ(nz, anz) << n;
    ASSERT_EQ(LRX_getnumbarcnz(task, &nz), 0);
    EXPECT_EQ(nz, cnz) << n;
    if (!r) EXPECT_EQ(triplets, 4) << n;
    bool failed = fa.failed;
    EXPECT_EQ(LRX_deletetask(&task), 0) << n;
    EXPECT_EQ(LRX_deleteenv(&env), 0) << n;
    // No allocation may still be live after both deletions, whichever step failed.
    EXPECT_EQ(fa.live, 0) << n;
    // No allocation failed in this round, so the sequence needs fewer than n of them and a larger
    // n would only repeat it.
    if (!failed) break;
  }
}

}  // namespace
