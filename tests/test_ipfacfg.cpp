// First-generation formation of the normal matrix: the parallel push of
// numeric columns and the dense block pass against dense products, the
// shared tails, dense blocks, row counts and row panels, the precomputed
// groups and the plan of push_num_blks (1 and 4 threads).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <numeric>
#include <tuple>
#include <random>
#include <set>
#include <vector>

#include "cpub/bufenv.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "cpub/threading.h"
#include "homo/ipfac.h"
#include "homo/ipfacfg.h"
#include "math/mathenv.h"
#include "support/testsupport.h"

namespace {

using Vec = std::vector<double>;
using IVec = std::vector<int32_t>;
using Entries = std::vector<std::vector<std::pair<int32_t, double>>>;

// EXPECT_DEATH matches its pattern against stderr, so messages passed to this hook become visible
// to the death tests below.
void fataltostderr(void *, const char *, int32_t, const char *text, int32_t) { fprintf(stderr, "%s\n", text); }

// A compressed store of vectors (the layout of spmat).
struct Store {
  // Vector v occupies positions beg[v] to end[v] - 1 of sub and val. S holds raw pointers into
  // these four vectors: an edit of elements in place is seen through S, while a resize or a plain
  // copy of the Store leaves S pointing at other storage.
  std::vector<int64_t> beg, end;
  IVec sub;
  Vec val;
  spmat S{};
  void build(int32_t vlen, const Entries &vecs) {
    beg.clear(), end.clear(), sub.clear(), val.clear();
    for (auto &v : vecs) {
      beg.push_back((int64_t)sub.size());
      for (auto &e : v) sub.push_back(e.first), val.push_back(e.second);
      end.push_back((int64_t)sub.size());
    }
    // The extra entry comes after the last end, so no vector covers it. Code that rewrites the
    // subscripts in place has to stop one short of size().
    sub.push_back(0), val.push_back(0.0);  // never empty
    S = spmat{};
    S.nvec = S.maxnvec = (int32_t)vecs.size();
    S.vlen = S.maxvlen = vlen;
    S.beg = beg.data();
    S.end = end.data();
    S.sub = sub.data();
    S.val = val.data();
  }
};

// A product pattern A X by columns (new rows, ascending, with values) and by
// rows (unpermuted row -> columns).
struct Prod {
  // Columns are numbered by new rows, rowlen and rowbeg by the unpermuted row. The row form has no
  // values; val runs parallel to colsub alone.
  IVec collen, colsub, rowlen, rowsub;
  // Begins without a closing entry: position cols or m does not exist, so the end of a list is its
  // begin plus its length.
  std::vector<int64_t> colbeg, rowbeg;
  Vec val;
};

// Random problem in the factor's numbering: A (m x n), W (n x nw) with
// weights q of both signs, pairs V, U (n x e); perm new -> row.
struct Problem {
  int32_t m, n, nw, e;
  std::vector<Vec> A;  // dense A[row][col], unpermuted rows
  std::vector<Vec> W, V, U;  // dense [col of A][k]
  // x lies in 0.5 to 1.5 and is positive. q alternates in sign, positive for even k and negative
  // for odd k, so A W contributes both added and subtracted products.
  Vec x, q;
  IVec perm, iperm;
  Store acol, arow;
  Prod aw, av, au;
  // The draws come from one generator in a fixed order, and a value is drawn just when its coin
  // allows it. Adding or moving a single draw therefore changes everything after it, the
  // permutation included, for the same seed.
  Problem(int32_t m_, int32_t n_, int32_t nw_, int32_t e_, double dens, uint32_t seed)
      : m(m_), n(n_), nw(nw_), e(e_), A(m_, Vec(n_, 0.0)), W(n_, Vec(nw_, 0.0)), V(n_, Vec(e_, 0.0)),
        U(n_, Vec(e_, 0.0)) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0), coin(0.0, 1.0);
    for (auto &r : A)
      for (auto &v : r)
        if (coin(rng) < dens) v = u(rng);
    for (int32_t j = 0; j < n; j++) {
      for (int32_t k = 0; k < nw; k++)
        if (coin(rng) < 0.15) W[j][k] = u(rng);
      for (int32_t k = 0; k < e; k++) {
        if (coin(rng) < 0.15) V[j][k] = u(rng);
        if (coin(rng) < 0.15) U[j][k] = u(rng);
      }
    }
    for (int32_t j = 0; j < n; j++) x.push_back(0.5 + coin(rng));
    for (int32_t k = 0; k < nw; k++) q.push_back(k % 2 ? -0.7 - coin(rng) : 0.5 + coin(rng));
    perm.resize(m);
    std::iota(perm.begin(), perm.end(), 0);
    std::shuffle(perm.begin(), perm.end(), rng);
    iperm.resize(m);
    // perm maps a new index to a row and iperm maps the row back. If perm[0] is 7, then iperm[7]
    // is 0.
    for (int32_t i = 0; i < m; i++) iperm[perm[i]] = i;
    build();
  }
  // Derives the stores and the three products from the dense matrices and perm. It has to run
  // again after an edit of A, W, V, U or perm, and before Env::attach, because it refills the
  // vectors whose addresses attach hands out.
  void build() {
    Entries c(n), r(m);
    // H is the outer loop, so the entries of each column arrive in ascending new row order. The
    // trims rely on this, since they speak of a column's last entries.
    for (int32_t H = 0; H < m; H++)
      for (int32_t j = 0; j < n; j++)
        if (A[perm[H]][j] != 0.0) c[j].push_back({H, A[perm[H]][j]});
    // Columns are visited from the last to the first, so the lists in arow are descending: entries
    // in columns 2, 5 and 7 are stored as 7, 5, 2. The row store thus offers the code under test
    // no ascending order.
    for (int32_t row = 0; row < m; row++)
      for (int32_t j = n - 1; j >= 0; j--)
        if (A[row][j] != 0.0) r[row].push_back({j, A[row][j]});
    acol.build(m, c);
    arow.build(n, r);
    product(W, nw, aw);
    product(V, e, av);
    product(U, e, au);
  }
  // Structural pattern of A X with its values, rows in the new order.
  void product(const std::vector<Vec> &X, int32_t cols, Prod &P) {
    P = Prod{};
    std::vector<IVec> rows(m);
    for (int32_t k = 0; k < cols; k++) {
      P.colbeg.push_back((int64_t)P.colsub.size());
      for (int32_t H = 0; H < m; H++) {
        // The pattern is structural and kept apart from the sum. Terms 0.5 and -0.5 add up to 0.0,
        // but the row still enters the pattern with that value.
        bool nz = false;
        double s = 0.0;
        for (int32_t j = 0; j < n; j++)
          if (A[perm[H]][j] != 0.0 && X[j][k] != 0.0) nz = true, s += A[perm[H]][j] * X[j][k];
        // Since k is the outer loop, the column list of each unpermuted row comes out ascending
        // without a sort.
        if (nz) P.colsub.push_back(H), P.val.push_back(s), rows[perm[H]].push_back(k);
      }
      P.collen.push_back((int32_t)(P.colsub.size() - P.colbeg.back()));
    }
    for (int32_t row = 0; row < m; row++) {
      P.rowbeg.push_back((int64_t)P.rowsub.size());
      P.rowlen.push_back((int32_t)rows[row].size());
      for (int32_t k : rows[row]) P.rowsub.push_back(k);
    }
    // One guard entry each, so that data() is usable even for an empty product. Env::attach
    // subtracts it again when it sets the entry counts.
    P.colsub.push_back(0), P.val.push_back(0.0), P.rowsub.push_back(0);
  }
  // Dense P M P' (new numbering) of the vectors with use[v] set.
  std::vector<Vec> dense(const std::vector<bool> &use) const {
    // use is indexed like the vector list: n columns of A, then nw of A W, then e of A V, then e
    // of A U. A pair is governed by its A V flag alone; the A U flags are not read here.
    std::vector<Vec> M(m, Vec(m, 0.0));
    // Expands one product column to length m. Its subscripts must be in the new numbering at this
    // point, so a PlanInput has to be switched back with tonew before the reference is formed.
    auto colof = [&](const Prod &P, int32_t k) {
      Vec v(m, 0.0);
      for (int64_t p = P.colbeg[k]; p < P.colbeg[k] + P.collen[k]; p++) v[P.colsub[p]] = P.val[p];
      return v;
    };
    for (int32_t j = 0; j < n; j++)
      if (use[j])
        for (int32_t a = 0; a < m; a++)
          for (int32_t b = 0; b < m; b++) M[a][b] += A[perm[a]][j] * x[j] * A[perm[b]][j];
    for (int32_t k = 0; k < nw; k++)
      if (use[n + k]) {
        Vec v = colof(aw, k);
        for (int32_t a = 0; a < m; a++)
          for (int32_t b = 0; b < m; b++) M[a][b] += v[a] * q[k] * v[b];
      }
    for (int32_t k = 0; k < e; k++)
      if (use[n + nw + k]) {
        // A pair adds v w' + w v'. On the diagonal both terms coincide, so a row present in both v
        // and w receives 2 v w.
        Vec v = colof(av, k), w = colof(au, k);
        for (int32_t a = 0; a < m; a++)
          for (int32_t b = 0; b < m; b++) M[a][b] += v[a] * w[b] + w[a] * v[b];
      }
    return M;
  }
  // A pair takes two numbers in the vector list, one for its A V column and one for its A U
  // column. Hence e counts twice.
  int32_t nv() const { return n + nw + 2 * e; }
};

// Owns the environments, the thread pool and the object under test, created in order of dependence
// and released in reverse. The product patterns are borrowed from a Problem, which has to keep its
// vectors in place while they are attached.
struct Env {
  sysenv *sys = nullptr;
  bufenv *buf = nullptr;
  mathenv *T = nullptr;
  threading *pool = nullptr;
  ipfac *F = nullptr;
  // With fa given, the system environment gets its memory functions from the failing allocator, so
  // a test can refuse a chosen allocation and count the blocks still live at the end.
  Env(int32_t m, int32_t n, int32_t nw, int32_t e, int32_t threads, lyraxtest::FailAlloc *fa = nullptr) {
    sys = fa ? sysenv_create(1, 10, fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                             lyraxtest::failalloc_realloc, lyraxtest::failalloc_free)
             : sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    sysenv_setfatalhook(sys, nullptr, fataltostderr);
    buf = bufenv_create(sys, 64, 0);
    T = mathenv_create(sys, buf);
    int32_t st = 0;
    threading_create(sys, &pool, threads, &st);
    F = ipfac_create(sys, buf, buf, T, pool, 0, m, n, 0, nw, e, 0);
  }
  // Detaches first, so that ipfac_destroy does not meet pointers into memory that belongs to the
  // vectors of a Problem.
  ~Env() {
    detach();
    ipfac_destroy(&F);
    threading_delete(&pool);
    mathenv_free(&T);
    bufenv_delete(&buf);
    sysenv_delete(&sys);
  }
  // Points the object's product patterns at the problem's (borrowed).
  void attach(Problem &P) {
    F->awcollen = P.aw.collen.data(), F->awcolbeg = P.aw.colbeg.data(), F->awcolsub = P.aw.colsub.data();
    F->awrowlen = P.aw.rowlen.data(), F->awrowbeg = P.aw.rowbeg.data(), F->awrowsub = P.aw.rowsub.data();
    F->avcollen = P.av.collen.data(), F->avcolbeg = P.av.colbeg.data(), F->avcolsub = P.av.colsub.data();
    F->avrowlen = P.av.rowlen.data(), F->avrowbeg = P.av.rowbeg.data(), F->avrowsub = P.av.rowsub.data();
    F->aucollen = P.au.collen.data(), F->aucolbeg = P.au.colbeg.data(), F->aucolsub = P.au.colsub.data();
    F->aurowlen = P.au.rowlen.data(), F->aurowbeg = P.au.rowbeg.data(), F->aurowsub = P.au.rowsub.data();
    // One less than the vector's size, because product() appends a guard entry that is not part of
    // the pattern.
    F->awnnz = (int64_t)P.aw.colsub.size() - 1;
    F->avnnz = (int64_t)P.av.colsub.size() - 1;
    F->aunnz = (int64_t)P.au.colsub.size() - 1;
  }
  // Sets the twelve index and six begin pointers to null. It may run more than once: tests call it
  // explicitly and the destructor calls it again. The entry counts keep their values.
  void detach() {
    if (!F) return;
    int32_t **p32[] = {&F->awcollen, &F->awcolsub, &F->awrowlen, &F->awrowsub, &F->avcollen, &F->avcolsub,
                       &F->avrowlen, &F->avrowsub, &F->aucollen, &F->aucolsub, &F->aurowlen, &F->aurowsub};
    for (auto p : p32) *p = nullptr;
    int64_t **p64[] = {&F->awcolbeg, &F->awrowbeg, &F->avcolbeg, &F->avrowbeg, &F->aucolbeg, &F->aurowbeg};
    for (auto p : p64) *p = nullptr;
  }
};

// Collects the lower triangle handed to the column consumer.
struct Collect {
  // Receives finished columns from the push pass. seen counts the deliveries per column, which
  // shows skipped and repeated ones, and dirty records a non-zero found above the diagonal.
  int32_t m;
  std::vector<Vec> L;
  std::vector<int32_t> seen;
  bool dirty = false;
  explicit Collect(int32_t m_) : m(m_), L(m_, Vec(m_, 0.0)), seen(m_, 0) {}
  // The consumer has a duty towards the pass: it takes the m entries of column H and hands the
  // buffer back zeroed. Calls for different H write different elements of L and seen.
  static void column(void *d, int32_t H, int32_t base, double *c) {
    auto &C = *static_cast<Collect *>(d);
    EXPECT_EQ(base, 0);
    C.seen[H]++;
    for (int32_t i = 0; i < C.m; i++) {
      if (i >= H)
        C.L[i][H] = c[i];
      else if (c[i] != 0.0)
        C.dirty = true;
      c[i] = 0.0;
    }
  }
};

// Largest absolute error in the lower triangle divided by the largest reference entry, so it is
// relative to the matrix and not to single entries. With cols given, columns flagged 0 are left
// out of both maxima.
double maxrel(const std::vector<Vec> &ref, const std::vector<Vec> &got, const std::vector<int32_t> *cols = nullptr) {
  // The tiny start value avoids a division by zero for an all-zero reference. A perfect match then
  // gives 0, while a stray entry of 1e-10 gives a huge ratio.
  double big = 1e-300, err = 0.0;
  int32_t m = (int32_t)ref.size();
  for (int32_t H = 0; H < m; H++) {
    if (cols && !(*cols)[H]) continue;
    for (int32_t i = H; i < m; i++) {
      big = std::max(big, std::fabs(ref[i][H]));
      err = std::max(err, std::fabs(ref[i][H] - got[i][H]));
    }
  }
  return err / big;
}

// Words the push pass demands with X workers (8-byte aligned pool, offset 0).
int64_t pushdemand(const Problem &P, int32_t X) {
  int64_t nv = P.nv(), maxl = std::max({P.n, P.nw, P.e});
  // For n = 12, nw = 3, e = 2 there are 19 vectors and the longest kind has 12. One worker needs 2
  // + 38 + 38 + 12 = 90 words and four need 8 + 152 + 38 + 48 = 246.
  return 2 * X + 2 * X * nv + 2 * nv + X * maxl;
}

// Arguments that vary between calls. The tests fill it by position in braces, so the order of the
// fields matters. gidx, gsize and gpair trim vectors in groups, sidx and spair trim single
// vectors.
struct PushCall {
  IVec active, blocks, gidx, gsize, gpair, sidx, spair;
  // A negative value asks runpush for exactly the computed demand. A test sets it to offer a
  // chosen number of words.
  int64_t icap = -1;
};

Collect runpush(Env &E, Problem &P, PushCall c) {
  Collect C(P.m);
  // A single block is sized for one worker whatever the pool holds; with two or more blocks the
  // demand counts numtasks workers.
  int32_t X = (int32_t)c.blocks.size() - 1 == 1 ? 1 : E.F->numtasks;
  int64_t icap = c.icap >= 0 ? c.icap : pushdemand(P, X);
  // The integer pool is backed by 64-bit words so that it starts on an 8-byte boundary, as the
  // demand formula assumes. Two 32-bit words fit in each element, hence icap / 2.
  std::vector<int64_t> iw64((size_t)(icap / 2 + 2));
  int32_t *iw = reinterpret_cast<int32_t *>(iw64.data());
  // Per worker one column of length m plus a part as long as the larger of n and nw.
  int64_t dcap = (int64_t)X * (P.m + std::max(P.n, P.nw));
  Vec dw((size_t)dcap + 1);
  // A negative start value shows that the call really writes the elapsed time.
  double el = -1.0;
  int32_t st = ipfac_pushnumcols(E.F, P.x.data(), P.q.data(), &P.acol.S, &P.arow.S, P.aw.val.data(),
                                 P.av.val.data(), P.au.val.data(), P.perm.data(), (int32_t)c.active.size(),
                                 c.active.data(), (int32_t)c.blocks.size() - 1, c.blocks.data(),
                                 (int32_t)c.gsize.size(), c.gidx.data(), c.gsize.data(), c.gpair.data(),
                                 (int32_t)c.sidx.size(), c.sidx.data(), c.spair.data(), &C, Collect::column, &el,
                                 0, icap, iw, 0, dcap, dw.data());
  EXPECT_EQ(st, 0);
  EXPECT_EQ(el, 0.0);  // timing level 0
  return C;
}

IVec allvectors(const Problem &P) {
  IVec a(P.nv());
  std::iota(a.begin(), a.end(), 0);
  return a;
}

IVec blocks7(int32_t m) {
  IVec b;
  // Eight bounds for seven blocks, more than the four workers, so workers take several blocks. For
  // m = 37 they are 0, 5, 10, 15, 21, 26, 31, 37. The product is formed in 64 bits to keep m * i
  // from overflowing.
  for (int32_t i = 0; i <= 7; i++) b.push_back((int32_t)((int64_t)m * i / 7));
  return b;
}

TEST(IpfacFgPush, MatchesDenseProductOnOneAndFourThreads) {
  for (int32_t threads : {1, 4}) {
    Problem P(37, 30, 5, 4, 0.15, 11 + threads);
    // An index in both row lists of one pair: both of A V and A U have row 3.
    P.A[P.perm[3]][0] = 0.8;
    P.V[0][1] = 0.5;
    P.U[0][1] = -0.6;
    // The dense matrices were edited directly, so the stores and products have to be formed again.
    // This precedes attach, which would otherwise hold addresses of replaced vectors.
    P.build();
    Env E(P.m, P.n, P.nw, P.e, threads);
    E.attach(P);
    Collect C = runpush(E, P, {allvectors(P), blocks7(P.m), {}, {}, {}, {}, {}});
    std::vector<bool> use(P.nv(), true);
    auto ref = P.dense(use);
    EXPECT_LT(maxrel(ref, C.L), 1e-13) << threads;
    EXPECT_FALSE(C.dirty);
    for (int32_t H = 0; H < P.m; H++) EXPECT_EQ(C.seen[H], 1);
    // The doubled rule on the diagonal: 2 AV(3,1) AU(3,1) is part of M(3,3).
    double av = 0, au = 0;
    for (int64_t p = P.av.colbeg[1]; p < P.av.colbeg[1] + P.av.collen[1]; p++)
      if (P.av.colsub[p] == 3) av = P.av.val[p];
    for (int64_t p = P.au.colbeg[1]; p < P.au.colbeg[1] + P.au.collen[1]; p++)
      if (P.au.colsub[p] == 3) au = P.au.val[p];
    // Guards the test itself: were one of the two values zero, the comparison above would pass
    // without exercising the doubled diagonal term.
    EXPECT_NE(av * au, 0.0);
  }
}

TEST(IpfacFgPush, InactiveVectorsAndTrims) {
  Problem P(29, 24, 4, 3, 0.25, 5);
  Env E(P.m, P.n, P.nw, P.e, 4);
  E.attach(P);
  std::vector<bool> use(P.nv(), true);
  // Leave out one column of A, one of A W and one pair.
  IVec act;
  // With n = 24, nw = 4 and e = 3 the dropped numbers are 2, 25, 30 and 33. The last two are the A
  // V and A U halves of pair 2 and are dropped together.
  for (int32_t v = 0; v < P.nv(); v++)
    if (v != 2 && v != P.n + 1 && v != P.n + P.nw + 2 && v != P.n + P.nw + P.e + 2) act.push_back(v);
  use[2] = use[P.n + 1] = use[P.n + P.nw + 2] = false;
  Collect C = runpush(E, P, {act, blocks7(P.m), {}, {}, {}, {}, {}});
  EXPECT_LT(maxrel(P.dense(use), C.L), 1e-13);
  // A column with two or more entries: a trim to its begin removes it, a trim
  // of one entry keeps its whole remainder and drops only the last diagonal.
  int32_t j = 0;
  while (P.acol.end[j] - P.acol.beg[j] < 2) j++;
  // Trimming by the full length leaves no product of the column, which is why the reference below
  // treats j as unused.
  int32_t len = (int32_t)(P.acol.end[j] - P.acol.beg[j]);
  int32_t j2 = j + 1;
  while (P.acol.end[j2] - P.acol.beg[j2] < 2) j2++;
  std::fill(use.begin(), use.end(), true);
  use[j] = false;
  auto ref = P.dense(use);
  // The last stored entry is the one with the highest new row, because columns are stored
  // ascending. j2 differs from j, so the two trims act on separate columns.
  int32_t last = P.acol.sub[P.acol.end[j2] - 1];
  double a = P.acol.val[P.acol.end[j2] - 1];
  // A trim drops the products of two trimmed entries and keeps those of a trimmed entry with an
  // earlier one. With one entry trimmed, a * a on the diagonal is the single product lost.
  ref[last][last] -= P.x[j2] * a * a;
  // The group trim lowers by first - second, the single trim by second.
  Collect T = runpush(E, P, {allvectors(P), blocks7(P.m), {j}, {1}, {len + 3, 3}, {j2}, {0, 1}});
  // The group pair (len + 3, 3) lowers j by len + 3 - 3 = len, thus completely. The single pair
  // (0, 1) lowers j2 by its second number, 1.
  EXPECT_LT(maxrel(ref, T.L), 1e-13);
}

TEST(IpfacFgPush, EmptyBlocksAndBlockOrder) {
  Problem P(20, 15, 2, 2, 0.3, 9);
  std::vector<bool> use(P.nv(), true);
  auto ref = P.dense(use);
  for (int32_t threads : {1, 4}) {
    Env E(P.m, P.n, P.nw, P.e, threads);
    E.attach(P);
    // Empty blocks move a worker's last column; the catch-up of the next
    // block on that worker starts from there.
    Collect C = runpush(E, P, {allvectors(P), {0, 4, 4, 4, 9, 9, 15, 15, 20}, {}, {}, {}, {}, {}});
    EXPECT_LT(maxrel(ref, C.L), 1e-13);
    for (int32_t H = 0; H < P.m; H++) EXPECT_EQ(C.seen[H], 1);
    // A leading block that starts late: the skipped columns are not formed.
    Collect S = runpush(E, P, {allvectors(P), {6, 6, 20}, {}, {}, {}, {}, {}});
    // The bounds 6, 6, 20 describe an empty block and one of 14 columns. Columns 0 to 5 belong to
    // no block and must not reach the consumer.
    for (int32_t H = 0; H < P.m; H++) EXPECT_EQ(S.seen[H], H >= 6 ? 1 : 0);
    // A mask for maxrel: S.L is still zero in the first six columns, so comparing them with the
    // full reference would report an error.
    IVec from6(P.m, 0);
    for (int32_t H = 6; H < P.m; H++) from6[H] = 1;
    EXPECT_LT(maxrel(ref, S.L, &from6), 1e-13);
  }
  // Blocks out of order for one worker stop the pass.
  Env E(P.m, P.n, P.nw, P.e, 1);
  E.attach(P);
  // The bounds step back from 9 to 5, and with one thread the same worker meets all three blocks.
  EXPECT_DEATH(runpush(E, P, {allvectors(P), {0, 9, 5, 20}, {}, {}, {}, {}, {}}), "Assertion");
}

TEST(IpfacFgPush, WorkspaceDemandAndEmptyMatrix) {
  Problem P(18, 12, 3, 2, 0.3, 21);
  for (int32_t threads : {1, 4}) {
    Env E(P.m, P.n, P.nw, P.e, threads);
    E.attach(P);
    // The seven blocks make runpush use all workers, so the demand is taken for the full thread
    // count. This is 90 words for one thread and 246 for four.
    int64_t d = pushdemand(P, threads);
    std::vector<bool> use(P.nv(), true);
    Collect C = runpush(E, P, {allvectors(P), blocks7(P.m), {}, {}, {}, {}, {}, d});
    EXPECT_LT(maxrel(P.dense(use), C.L), 1e-13);
    // One word less than the demand has to stop the pass with a deficit of exactly 1, which fixes
    // the formula from below as the passing call does from above. The death runs in a child
    // process, so E stays usable.
    EXPECT_DEATH(runpush(E, P, {allvectors(P), blocks7(P.m), {}, {}, {}, {}, {}, d - 1}),
                 "wisue: [0-9]+ deficit: 1 num: 0");
  }
  // m = 0: nothing is touched.
  Env Z(0, 3, 0, 0, 1);
  // The sevens and fives are sentinels: finding them afterwards shows that the workspace was not
  // written. The time is the exception and must be reset to 0.
  int32_t iw[4] = {7, 7, 7, 7};
  double dw[2] = {5.0, 5.0}, el = 3.0;
  EXPECT_EQ(ipfac_pushnumcols(Z.F, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                              nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                              Collect::column, &el, 0, 4, iw, 0, 2, dw),
            0);
  EXPECT_EQ(el, 0.0);
  for (int32_t v : iw) EXPECT_EQ(v, 7);
  EXPECT_EQ(dw[0], 5.0);
}

// ---------------------------------------------------------------------------
// Dense block pass.
// ---------------------------------------------------------------------------

struct DenseCase {
  // Input of the first phase of the dense pass. gsize holds the vectors per group, pair a height
  // and a padding per vector, rows the row lists group after group, and data the vectors back to
  // back.
  IVec gsize, pair, sign, rows;
  Vec data;
  // Reference lower triangle of the signed products (m x m).
  std::vector<Vec> ref(int32_t m) const {
    std::vector<Vec> M(m, Vec(m, 0.0));
    size_t g = 0, h = 0, s = 0;
    for (int32_t l : gsize) {
      // The first vector of a group is its tallest, so its height is also the length of the
      // group's row list.
      int32_t len = pair[2 * g];
      for (int32_t v = 0; v < l; v++, g++) {
        int32_t L = pair[2 * g];
        double sg = sign[g] == 1 ? 1.0 : -1.0;
        // Vectors are aligned at the bottom of the row list. In a group of 12 rows, a vector of
        // height 3 covers list positions 9 to 11.
        for (int32_t a = 0; a < L; a++)
          for (int32_t b = 0; b <= a; b++)
            M[rows[h + len - L + a]][rows[h + len - L + b]] += sg * data[s + a] * data[s + b];
        // g runs over vectors, s over their values and h over row lists. h moves once per group,
        // as the vectors of a group share one list.
        s += L;
      }
      h += len;
    }
    return M;
  }
};

// Two groups: one on the top rows only, one at the bottom, runs of equal
// length and sign, signs 1, -1 and 2 (counts as -1).
DenseCase densecase(int32_t m, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  DenseCase d;
  d.gsize = {5, 6};
  // Heights do not increase within a group; the reference and the alignment at the bottom depend
  // on that. Equal neighbours with equal signs form the runs, and a change of either ends one.
  IVec L0 = {6, 6, 4, 4, 2}, s0 = {1, 1, 1, -1, 2};
  IVec L1 = {12, 12, 12, 9, 3, 1}, s1 = {1, 2, 2, 1, 1, 1};
  for (int32_t i = 0; i < 5; i++) d.pair.push_back(L0[i]), d.pair.push_back(0), d.sign.push_back(s0[i]);
  for (int32_t i = 0; i < 6; i++) d.pair.push_back(L1[i]), d.pair.push_back(0), d.sign.push_back(s1[i]);
  d.rows = {0, 1, 2, 3, 4, 5};
  // The set removes duplicates and keeps the 12 rows ascending. They come from the last 20 rows,
  // so for m = 40 they lie in 20 to 39 and miss the first group's rows 0 to 5.
  std::set<int32_t> r1;
  while (r1.size() < 12) r1.insert(m - 20 + (int32_t)(rng() % 20));
  for (int32_t r : r1) d.rows.push_back(r);
  for (int32_t l : L0) for (int32_t i = 0; i < l; i++) d.data.push_back(u(rng));
  for (int32_t l : L1) for (int32_t i = 0; i < l; i++) d.data.push_back(u(rng));
  return d;
}

// Adds up the blocks handed over by the dense pass. It adds and does not assign, because different
// groups and vectors may contribute to the same entry of M.
struct BlockCollect {
  int32_t m;
  std::vector<Vec> L;
  int32_t calls = 0, packedcalls = 0;
  // Workers may deliver blocks at the same time, and two blocks can hit the same entries or
  // counters.
  std::mutex mu;
  explicit BlockCollect(int32_t m_) : m(m_), L(m_, Vec(m_, 0.0)) {}
  // flag selects the layout. Non-zero means a column-major block with leading dimension ld and
  // nrows rows, of which the part from the diagonal down is read. Zero means a square lower
  // triangle packed by columns.
  static void block(void *d, int32_t flag, int32_t ncols, int32_t nrows, int32_t ld, const int32_t *rows,
                    double *blk, double *scratch) {
    auto &C = *static_cast<BlockCollect *>(d);
    std::lock_guard<std::mutex> g(C.mu);
    EXPECT_GE(ncols, 1);
    // Writing both ends of the scratch array lets a memory checker notice one shorter than m.
    scratch[0] = scratch[C.m - 1] = 0.0;  // m doubles of scratch
    if (flag) {
      C.calls++;
      for (int32_t j = 0; j < ncols; j++)
        for (int32_t i = j; i < nrows; i++) C.L[rows[i]][rows[j]] += blk[(int64_t)j * ld + i];
    } else {
      C.packedcalls++;
      EXPECT_EQ(ld, ncols);
      int64_t p = 0;
      // Packed order: for ncols = 3 the entries come as (0,0), (1,0), (2,0), (1,1), (2,1), (2,2),
      // six in all.
      for (int32_t j = 0; j < ncols; j++)
        for (int32_t i = j; i < ncols; i++) C.L[rows[i]][rows[j]] += blk[p++];
    }
  }
};

int32_t rundense(Env &E, const DenseCase &d, const IVec &rowblk, int32_t n2, int32_t c, const Vec &wt,
                 const IVec &p2, const IVec &idx, const Vec &val, const IVec &colblk, BlockCollect &C,
                 int64_t dcap = -1) {
  int32_t m = E.F->numrow, NT = E.F->numtasks;
  // Two bounds are a single row block, which is sized for one worker; otherwise numtasks workers
  // need room.
  int32_t X = rowblk.size() == 2 ? 1 : NT;
  // Height of the tallest group in densecase. A taller group needs a larger value here, or the
  // computed workspace falls short.
  int64_t dmax = 12;
  // The larger demand of the two phases. The first takes a 12 x 12 square plus m + 2 per worker,
  // the second the packed triangle plus m + 2. For m = 30, c = 9 and one worker that is 144 + 32 +
  // 1 = 177 against 45 + 32 = 77.
  int64_t need = std::max<int64_t>(X * (dmax * dmax + m + 2) + 1, (int64_t)c * (c + 1) / 2 + m + 2);
  if (dcap < 0) dcap = need;
  // The buffer is a little longer than the size announced to the pass, so the checks concern the
  // stated size and not the real end of the memory.
  Vec dw((size_t)dcap + 4);
  IVec iw(2 * NT + c + 4);
  double t[5] = {9, 9, 9, 9, 9};
  return ipfac_pushdenseblks(E.F, (int32_t)d.gsize.size(), d.gsize.data(), d.pair.data(), d.sign.data(),
                             d.rows.data(), d.data.data(), (int32_t)rowblk.size() - 1, rowblk.data(), n2, c,
                             wt.data(), p2.data(), idx.data(), val.data(), (int32_t)colblk.size() - 1,
                             colblk.data(), &C, BlockCollect::block, &t[0], &t[1], &t[2], &t[3], &t[4], 0,
                             (int64_t)iw.size(), iw.data(), 0, dcap, dw.data());
}

// Runs the first phase with one row block and with seven, because the split may change the number
// of calls but not the sum.
TEST(IpfacFgDense, PhaseOneMatchesSignedProducts) {
  const int32_t m = 40;
  DenseCase d = densecase(m, 3);
  auto ref = d.ref(m);
  for (int32_t threads : {1, 4})
    for (IVec blk : {IVec{0, m}, IVec{0, 3, 10, 25, 31, 34, 37, m}}) {
      Env E(m, 1, 0, 0, threads);
      BlockCollect C(m);
      EXPECT_EQ(rundense(E, d, blk, 0, 0, {}, {}, {}, {}, {}, C), 0);
      EXPECT_LT(maxrel(ref, C.L), 1e-14);
      EXPECT_EQ(C.packedcalls, 0);
      // A group with no row in a block makes no call: blocks below row 6 see
      // only group 0, blocks from m - 20 on only group 1.
      int32_t expect = 0;
      // Counts the calls that the pass should make: one for each pair of block and group with at
      // least one common row. The single block {0, 40} gives 2.
      for (size_t b = 0; b + 1 < blk.size(); b++) {
        bool g0 = false, g1 = false;
        for (int32_t i = 0; i < 6; i++) g0 |= d.rows[i] >= blk[b] && d.rows[i] < blk[b + 1];
        for (int32_t i = 6; i < 18; i++) g1 |= d.rows[i] >= blk[b] && d.rows[i] < blk[b + 1];
        expect += g0 + g1;
      }
      EXPECT_EQ(C.calls, expect);
    }
}

TEST(IpfacFgDense, PhaseTwoPackedMatrix) {
  const int32_t m = 30, c = 9;
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // Vectors (e, f) with an entry past f that never opens a column.
  IVec p2 = {4, 2, 3, 3, 5, 1, 2, 0};
  // The vectors lie back to back with 4, 3, 5 and 2 entries. The first has indices 0, 3, 5, 8 and
  // f = 2, so it opens columns 0 and 3, while 5 and 8 appear as rows only.
  IVec idx = {0, 3, 5, 8, 1, 2, 7, 2, 4, 5, 6, 8, 3, 6};
  Vec val(idx.size()), wt = {1.5, -0.5, 2.0, 3.0};
  for (auto &v : val) v = u(rng);
  std::vector<Vec> ref(m, Vec(m, 0.0));
  size_t off = 0;
  for (size_t j = 0; j < wt.size(); j++) {
    int32_t e = p2[2 * j], f = p2[2 * j + 1];
    // Index 0 of the packed matrix is row m - c of M: with m = 30 and c = 9, index 3 is row 24. A
    // vector with f = 0 adds nothing, yet its entries still move the offset.
    for (int32_t i = 0; i < f; i++)
      for (int32_t p = i; p < e; p++) ref[m - c + idx[off + p]][m - c + idx[off + i]] += wt[j] * val[off + p] * val[off + i];
    off += e;
  }
  for (int32_t threads : {1, 4})
    for (IVec cb : {IVec{0, c}, IVec{0, 2, 4, 7, c}}) {
      Env E(m, 1, 0, 0, threads);
      BlockCollect C(m);
      DenseCase none;
      EXPECT_EQ(rundense(E, none, {0, m}, 4, c, wt, p2, idx, val, cb, C), 0);
      // The column blocks divide the work, not the result: the packed matrix arrives in a single
      // call for either split.
      EXPECT_EQ(C.packedcalls, 1);
      EXPECT_EQ(C.calls, 0);
      EXPECT_LT(maxrel(ref, C.L), 1e-14);
    }
  // Nothing to do: only the times.
  Env E(m, 1, 0, 0, 1);
  BlockCollect C(m);
  DenseCase none;
  EXPECT_EQ(rundense(E, none, {0, m}, 0, 0, {}, {}, {}, {}, {}, C), 0);
  EXPECT_EQ(C.calls + C.packedcalls, 0);
}

// A dgemm that refuses its arguments, as the linked library would.
void baddgemm(const mathenv *, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, double, const double *, int32_t,
              const double *, int32_t, double, double *, int32_t, int32_t *status) {
  // An atomic store, so that kernels failing on several workers can write one status word without
  // a race. The output matrix stays untouched.
  __atomic_store_n(status, (int32_t)MATHENV_ST_BLAS, __ATOMIC_SEQ_CST);
}

TEST(IpfacFgDense, KernelFailureIsReported) {
  const int32_t m = 40;
  DenseCase d = densecase(m, 8);
  for (int32_t threads : {1, 4}) {
    Env E(m, 1, 0, 0, threads);
    // A copy, so that one kernel can be replaced while E.T, which Env still needs for its own
    // teardown, keeps its functions.
    mathenv bad = *E.T;
    bad.dgemm = baddgemm;
    E.F->math = &bad;
    BlockCollect C(m);
    EXPECT_NE(rundense(E, d, {0, 3, 10, 25, 31, 34, 37, m}, 0, 0, {}, {}, {}, {}, {}, C), 0);
    // bad ends with this iteration, before the destructor of E runs, so the pointer has to be set
    // back here.
    E.F->math = E.T;
  }
}

TEST(IpfacFgDense, DoubleWorkspaceIsChecked) {
  const int32_t m = 40;
  DenseCase d = densecase(m, 5);
  for (int32_t threads : {1, 4}) {
    Env E(m, 1, 0, 0, threads);
    IVec blk = {0, 10, 25, m};
    // The tallest group has 12 rows. For m = 40 this gives 187 doubles with one thread and 745
    // with four. Three row blocks make the pass count all workers.
    int64_t need = (int64_t)threads * (12 * 12 + m + 2) + 1;
    BlockCollect C(m);
    EXPECT_EQ(rundense(E, d, blk, 0, 0, {}, {}, {}, {}, {}, C, need), 0);
    EXPECT_LT(maxrel(d.ref(m), C.L), 1e-14);
    BlockCollect C2(m);
    EXPECT_DEATH(rundense(E, d, blk, 0, 0, {}, {}, {}, {}, {}, C2, need - 1), "dwisue: 0 deficit: 1");
  }
}

// ---------------------------------------------------------------------------
// Shared tails and dense blocks.
// ---------------------------------------------------------------------------

// Columns of A given by their new rows (values 1).
struct Cols {
  // A pattern without a Problem, for the planning routines that look at structure only. Rows must
  // be given ascending; an empty list makes an empty column.
  int32_t m;
  Store acol;
  explicit Cols(int32_t m_, const std::vector<IVec> &rows) : m(m_) {
    Entries c;
    for (auto &r : rows) {
      c.emplace_back();
      for (int32_t i : r) c.back().push_back({i, 1.0});
    }
    acol.build(m, c);
  }
};

IVec range(int32_t a, int32_t b) {
  IVec r;
  for (int32_t i = a; i < b; i++) r.push_back(i);
  return r;
}

TEST(IpfacFgTails, SharedTailsOfIdenticalAndNestedPatterns) {
  const int32_t m = 12;
  IVec p = {1, 4, 5, 9};
  Cols C(m, {p, p, p, {}, {2, 4, 5, 9}, {7}, p});
  const int32_t n = 7;
  Env E(m, n, 0, 0, 1);
  // The sentinels -1 and -7 distinguish entries the routine writes from those it leaves alone. The
  // pool has 2 m + 4 n = 52 words.
  IVec cols = {0, 1, 2, 3, 6}, uniq(n, -1), parent(n, -7), pool(2 * m + 4 * n);
  ipfac_fg_sharedtails(E.F, &C.acol.S, 5, cols.data(), uniq.data(), parent.data(), 0, (int64_t)pool.size(),
                       pool.data());
  // One of the four identical columns has to keep all its 4 rows and get no parent, while the
  // others keep 0 rows and point to it. Which one becomes the head is left open.
  int32_t heads = 0;
  for (int32_t c : {0, 1, 2, 6}) {
    if (uniq[c] == 4) {
      heads++;
      EXPECT_EQ(parent[c], -7);
    } else {
      EXPECT_EQ(uniq[c], 0);
    }
  }
  EXPECT_EQ(heads, 1);
  for (int32_t c : {0, 1, 2, 6})
    if (uniq[c] == 0) EXPECT_EQ(uniq[parent[c]], 4);
  EXPECT_EQ(uniq[3], 0);  // empty: no bucket, no parent
  EXPECT_EQ(parent[3], -7);
  // A column sharing the last three rows: its head of one row is its own.
  IVec cols2 = {0, 4};
  ipfac_fg_sharedtails(E.F, &C.acol.S, 2, cols2.data(), uniq.data(), parent.data(), 0, (int64_t)pool.size(),
                       pool.data());
  EXPECT_TRUE((uniq[4] == 1 && parent[4] == 0) || (uniq[0] == 1 && parent[0] == 4));
}

struct Blocks {
  // Outputs start at -1, so a zero found after the call was written by it. The tests without a
  // block depend on this.
  int32_t nblk = -1, maxc = -1, maxr = -1;
  int64_t sumr = -1, sums = -1;
  bigint flops;
  IVec col, cnt, pair;
};

Blocks denseblocks(Env &E, const Cols &C, const IVec &cols, int32_t minsize, int32_t minrows) {
  Blocks b;
  int32_t n = E.F->numcol, m = E.F->numrow;
  b.col.assign(n, -1), b.cnt.assign(n, -1), b.pair.assign(2 * n, -1);
  // The workspace offered is 2 m + 9 n + 1 words, which is 277 for m = 120 and n = 4.
  IVec pool(2 * m + 9 * n + 1);
  ipfac_fg_denseblocks(E.F, &C.acol.S, (int32_t)cols.size(), cols.data(), minsize, minrows, &b.nblk, b.col.data(),
                       b.cnt.data(), b.pair.data(), &b.maxc, &b.maxr, &b.sumr, &b.sums, &b.flops, 0,
                       (int64_t)pool.size(), pool.data());
  return b;
}

TEST(IpfacFgTails, DenseBlockHeightsAndPadding) {
  const int32_t m = 120;
  // A third column of 91 rows is stored at the block height of 100 with 9 leading zeros. One of 90
  // rows keeps its own height and gets no padding. The two cases sit on either side of that
  // change.
  for (auto [F2, a2, pad] : {std::tuple{91, 100, 9}, std::tuple{90, 90, 0}}) {
    Cols C(m, {range(20, 120), range(20, 120), range(120 - F2, 120), {}});
    Env E(m, 4, 0, 0, 1);
    Blocks b = denseblocks(E, C, {0, 1, 2, 3}, 2, 1);
    ASSERT_EQ(b.nblk, 1);
    EXPECT_EQ(b.cnt[0], 3);
    EXPECT_EQ(b.col[0], 0);
    EXPECT_EQ(b.col[1], 1);
    EXPECT_EQ(b.col[2], 2);
    EXPECT_EQ(b.pair[0], 100);
    EXPECT_EQ(b.pair[1], 0);
    EXPECT_EQ(b.pair[2], 100);
    EXPECT_EQ(b.pair[4], a2);
    EXPECT_EQ(b.pair[5], pad);
    EXPECT_EQ(b.maxr, 100);
    EXPECT_EQ(b.maxc, 3);
    EXPECT_EQ(b.sumr, 100);
    // The stored size counts the padding: 100 + 100 + 100 in the first case and 100 + 100 + 90 in
    // the second.
    EXPECT_EQ(b.sums, 200 + a2);
    // The operations count the real entries, not the padded height: 20200 + 91 * 92 = 28572 in the
    // first case, 20200 + 90 * 91 = 28390 in the second.
    EXPECT_EQ(bigint_todouble(&b.flops), 2.0 * 100 * 101 + (double)F2 * (F2 + 1));
  }
  // Fewer than minsize columns, or too few rows: no block, zero outputs.
  Cols C(m, {range(100, 120), range(100, 120), range(118, 120), {}});
  Env E(m, 4, 0, 0, 1);
  // The first case asks for 4 columns where three are non-empty. The second asks for 40 rows where
  // the tallest column has 20.
  for (auto [ms, mr] : {std::pair{4, 1}, std::pair{2, 40}}) {
    Blocks b = denseblocks(E, C, {0, 1, 2, 3}, ms, mr);
    EXPECT_EQ(b.nblk, 0);
    EXPECT_EQ(b.maxc + b.maxr, 0);
    EXPECT_EQ(b.sumr + b.sums, 0);
    EXPECT_EQ(bigint_todouble(&b.flops), 0.0);
  }
  // minsize identical columns: one block, no padding; the empty one joins nothing.
  Blocks b = denseblocks(E, C, {0, 1, 3}, 2, 1);
  ASSERT_EQ(b.nblk, 1);
  EXPECT_EQ(b.cnt[0], 2);
  EXPECT_EQ(b.pair[0], 20);
  EXPECT_EQ(b.pair[3], 0);
}

// ---------------------------------------------------------------------------
// Row counts and panels.
// ---------------------------------------------------------------------------

TEST(IpfacFgRows, RowFlopsWithoutBlocksSumToTheModel) {
  Problem P(25, 20, 3, 3, 0.2, 31);
  Env E(P.m, P.n, P.nw, P.e, 1);
  E.attach(P);
  IVec list = allvectors(P);
  std::vector<int64_t> rc(P.m, -1);
  ipfac_fg_rowflops(E.F, &P.acol.S, (int32_t)list.size(), list.data(), 0, nullptr, nullptr, nullptr, 0, 0, nullptr,
                    nullptr, rc.data());
  int64_t expect = 0;
  for (int32_t j = 0; j < P.n; j++) {
    int64_t c = P.acol.end[j] - P.acol.beg[j];
    // A column of c entries has c (c + 1) / 2 products in the lower triangle, and each counts as
    // two operations. For c = 3 that is 12.
    expect += c * (c + 1);
  }
  for (int32_t k = 0; k < P.nw; k++) expect += (int64_t)P.aw.collen[k] * (P.aw.collen[k] + 1);
  // Each combination of an A V row and an A U row counts once, and twice when the rows are equal,
  // since both comparisons then hold. The total is the product of the lengths plus the number of
  // common rows.
  for (int32_t k = 0; k < P.e; k++)
    for (int64_t a = P.av.colbeg[k]; a < P.av.colbeg[k] + P.av.collen[k]; a++)
      for (int64_t b = P.au.colbeg[k]; b < P.au.colbeg[k] + P.au.collen[k]; b++)
        expect += (P.au.colsub[b] >= P.av.colsub[a]) + (P.av.colsub[a] >= P.au.colsub[b]);
  EXPECT_EQ(std::accumulate(rc.begin(), rc.end(), (int64_t)0), expect);
}

TEST(IpfacFgRows, RowPanels) {
  const int32_t m = 50;
  Env E(m, 1, 0, 0, 1);
  IVec P(m + 1, -1);
  // With no work at all the routine still returns one panel over all rows, whatever number of
  // panels is allowed.
  std::vector<int64_t> f(m, 0);
  for (int32_t K : {1, 4, 8}) {
    int32_t p = ipfac_fg_rowpanels(E.F, f.data(), K, P.data());
    EXPECT_EQ(p, 1);
    EXPECT_EQ(P[0], 0);
    EXPECT_EQ(P[1], m);
  }
  // A total below 100000 K: every panel but the first carries 100000 or more.
  std::mt19937 rng(2);
  for (int32_t trial = 0; trial < 20; trial++) {
    int64_t total = 0;
    // The inner assignment fills f and its value is then added to the total, so both always belong
    // to the same draw.
    for (auto &v : f) total += v = (int64_t)(rng() % 40000);
    int32_t K = 8 + trial % 5;
    // Larger totals follow the other rule, tested below, where the limit K decides. Fifty rows
    // average about 1000000 together, so some trials are skipped, mainly for small K.
    if (total >= 100000LL * K) continue;
    int32_t p = ipfac_fg_rowpanels(E.F, f.data(), K, P.data());
    // For a total of 950000 this allows 9 + 1 = 10 panels: nine full ones at most and the first,
    // which may be light.
    EXPECT_LE(p, total / 100000 + 1);
    EXPECT_EQ(P[0], 0);
    EXPECT_EQ(P[p], m);
    // Starts at panel 1, because the first panel is exempt from the lower limit.
    for (int32_t i = 1; i < p; i++) {
      EXPECT_LT(P[i], P[i + 1]);
      int64_t s = 0;
      for (int32_t r = P[i]; r < P[i + 1]; r++) s += f[r];
      EXPECT_GE(s, 100000);
    }
  }
  // A large total is spread over K panels of about total / K.
  std::fill(f.begin(), f.end(), 1000000);
  EXPECT_EQ(ipfac_fg_rowpanels(E.F, f.data(), 5, P.data()), 5);
  // The total is 50000000, so each of the 5 panels gets 10000000, which is 10 rows.
  for (int32_t i = 0; i <= 5; i++) EXPECT_EQ(P[i], 10 * i);
  EXPECT_DEATH(ipfac_fg_rowpanels(E.F, f.data(), -1, P.data()), "m: 50 max_num_panels: -1");
}

}  // namespace

// ---------------------------------------------------------------------------
// push_num_blks and the precomputed groups.
// ---------------------------------------------------------------------------

namespace {

// The problem with the column subscripts of A, A W, A V and A U in the
// caller's numbering (ordered by new index), as push_num_blks takes them.
struct PlanInput {
  // Refers to the Problem and rewrites its subscript vectors in place. Their storage does not
  // move, so pointers from Env::attach and in the spmat stay usable across the changes of
  // numbering.
  Problem &P;
  IVec asub, awsub, avsub, ausub;  // given subscripts, to compare after the call
  explicit PlanInput(Problem &p) : P(p) { togiven(); }
  // Replaces each new row by the caller's row and takes a fresh snapshot. Positions stay, so the
  // values still match. It must start from the new numbering: a second call without tonew in
  // between would apply perm twice.
  void togiven() {
    for (auto *v : {&P.acol.sub, &P.aw.colsub, &P.av.colsub, &P.au.colsub}) {
      size_t len = v->size() - 1;  // the guard entry stays
      for (size_t i = 0; i < len; i++) (*v)[i] = P.perm[(*v)[i]];
    }
    asub = P.acol.sub, awsub = P.aw.colsub, avsub = P.av.colsub, ausub = P.au.colsub;
  }
  // The planning call may renumber the subscripts while it works but has to return them as given.
  // The comparison includes the guard entries.
  bool unchanged() const {
    return asub == P.acol.sub && awsub == P.aw.colsub && avsub == P.av.colsub && ausub == P.au.colsub;
  }
  // Back to the new numbering for the numeric passes.
  void tonew() {
    // Undoes togiven by means of iperm. The snapshots are left as they were, so unchanged() is
    // meaningful only in the caller's numbering.
    for (auto *v : {&P.acol.sub, &P.aw.colsub, &P.av.colsub, &P.au.colsub}) {
      size_t len = v->size() - 1;
      for (size_t i = 0; i < len; i++) (*v)[i] = P.iperm[(*v)[i]];
    }
  }
};

double stat(ipfac *F, int32_t k) { return bigint_todouble(&F->biinf[k]); }

// Forms M with the plan: the push kernel on the vector list without the
// dense and trailing parts, the dense blocks and the trailing block through
// the dense pass, all in the recorded work sizes.
std::vector<Vec> formwithplan(Env &E, Problem &P) {
  ipfac *F = E.F;
  const int32_t m = P.m, n = P.n;
  Collect C(m);
  // Both passes get exactly the sizes that the plan recorded, so this also tests that iworksize
  // and dworksize suffice. The pool is again backed by 64-bit words for alignment.
  std::vector<int64_t> iw64((size_t)F->iworksize / 2 + 2);
  int32_t *iw = reinterpret_cast<int32_t *>(iw64.data());
  Vec dw((size_t)F->dworksize);
  double el;
  // The dense block and tail lists go in as trims, so the push leaves out just the products that
  // the dense pass adds below. Subscripts have to be in the new numbering here.
  EXPECT_EQ(ipfac_pushnumcols(F, P.x.data(), P.q.data(), &P.acol.S, &P.arow.S, P.aw.val.data(), P.av.val.data(),
                              P.au.val.data(), P.perm.data(), F->numpushcol, F->pushcol, F->numpushpanel,
                              F->pushpanelptr, F->numdenblk, F->denblkcol, F->denblkcnt, F->denblkpair,
                              F->numtailcol, F->tailcol, F->tailpair, &C, Collect::column, &el, 0, F->iworksize,
                              iw, 0, F->dworksize, dw.data()),
            0);
  EXPECT_FALSE(C.dirty);
  // Values of a vector's last c entries, scaled.
  auto tail = [&](int32_t v, int32_t c, bool root) {
    // Handles columns of A and of A W, not pairs. With root set the values are scaled by
    // sqrt(|w|), since the first dense phase takes signed products without weights; the sign is
    // read from the returned w.
    Vec out;
    const double *val;
    int64_t end;
    double w;
    if (v < n) {
      val = P.acol.val.data(), end = P.acol.end[v], w = P.x[v];
    } else {
      val = P.aw.val.data(), end = P.aw.colbeg[v - n] + P.aw.collen[v - n], w = P.q[v - n];
    }
    for (int64_t p = end - c; p < end; p++) out.push_back(val[p] * (root ? std::sqrt(std::fabs(w)) : 1.0));
    return std::pair{out, w};
  };
  BlockCollect B(m);
  DenseCase d;
  int64_t k = 0;
  for (int32_t b = 0; b < F->numdenblk; b++) {
    d.gsize.push_back(F->denblkcnt[b]);
    for (int32_t i = 0; i < F->denblkcnt[b]; i++, k++) {
      // a is the stored height and the second number the padding, so f is the count of real
      // entries. A pair (100, 9) yields 91 values after 9 zeros.
      int32_t a = F->denblkpair[2 * k], f = a - F->denblkpair[2 * k + 1];
      auto [vals, w] = tail(F->denblkcol[k], f, true);
      d.pair.push_back(a), d.pair.push_back(a - f);
      d.sign.push_back(w > 0 ? 1 : 0);
      for (int32_t z = 0; z < a - f; z++) d.data.push_back(0.0);
      d.data.insert(d.data.end(), vals.begin(), vals.end());
    }
  }
  d.rows.assign(F->denblksub, F->denblksub + F->denblkrows);
  IVec p2, idx;
  Vec wt, val;
  int64_t o = 0;
  // Trailing vectors keep their plain values and pass the weight separately, unlike the block
  // vectors above. o follows the position in tailsub, where the vectors lie back to back.
  for (int32_t i = 0; i < F->numtailcol; i++) {
    int32_t v = F->tailpair[2 * i];
    auto [vals, w] = tail(F->tailcol[i], v, false);
    wt.push_back(w);
    p2.push_back(v), p2.push_back(F->tailpair[2 * i + 1]);
    for (int32_t l = 0; l < v; l++) idx.push_back(F->tailsub[o + l]), val.push_back(vals[l]);
    o += v;
  }
  // Without a tail one empty panel is passed. Bounds in front of the trailing block are clamped to
  // 0: for m = 60 and taildim 10, row bound 55 becomes 5 and bound 30 becomes 0.
  IVec cb = F->numtailcol > 0 ? IVec(F->tailpanelptr, F->tailpanelptr + F->numtailpanel + 1) : IVec{0, 0};
  // Tail panels are rows of M; the packed pass takes them as columns of P.
  for (auto &c : cb) c = std::max(0, c - (m - F->taildim));
  IVec rb = F->numdenblk > 0 ? IVec(F->denpanelptr, F->denpanelptr + F->numdenpanel + 1) : IVec{0, m};
  double t[5];
  EXPECT_EQ(ipfac_pushdenseblks(F, (int32_t)d.gsize.size(), d.gsize.data(), d.pair.data(), d.sign.data(),
                                d.rows.data(), d.data.data(), (int32_t)rb.size() - 1, rb.data(), F->numtailcol,
                                F->taildim, wt.data(), p2.data(), idx.data(), val.data(), (int32_t)cb.size() - 1,
                                cb.data(), &B, BlockCollect::block, &t[0], &t[1], &t[2], &t[3], &t[4], 0,
                                F->iworksize, iw, 0, F->dworksize, dw.data()),
            0);
  // The pushed part and the dense part are disjoint sets of products, so their sum is the whole
  // lower triangle.
  for (int32_t i = 0; i < m; i++)
    for (int32_t j = 0; j <= i; j++) C.L[i][j] += B.L[i][j];
  return C.L;
}

// A problem with a dense block (20 columns sharing the last 12 rows) and
// dense trailing rows.
Problem blockproblem(uint32_t seed) {
  // The low density keeps the rest of A sparse, so the block and the trailing rows stand out.
  // Values added below lie in 0.5 to 1.5 and cannot be zero.
  Problem P(60, 50, 4, 2, 0.04, seed);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.5, 1.5);
  for (int32_t j = 0; j < 20; j++)
    for (int32_t H = 48; H < 60; H++) P.A[P.perm[H]][j] = u(rng);
  for (int32_t j = 20; j < 50; j++)
    for (int32_t H = 55; H < 60; H++)
      if (rng() % 3) P.A[P.perm[H]][j] = u(rng);
  P.build();
  return P;
}

}  // namespace

TEST(IpfacFgPlan, FormsTheNormalMatrixInTheRecordedWorkSizes) {
  for (int32_t threads : {1, 4}) {
    Problem P = blockproblem(40 + threads);
    Env E(P.m, P.n, P.nw, P.e, threads);
    PlanInput in(P);
    E.attach(P);
    IVec colmark(P.n, 0), wflag(P.nw, 0);
    // A non-zero mark takes a vector out of the plan: here column 30 of A and column 1 of A W.
    colmark[30] = 1;
    wflag[1] = 3;
    ASSERT_EQ(push_num_blks(E.F, nullptr, colmark.data(), &P.acol.S, &P.arow.S, wflag.data(), P.perm.data(),
                            P.iperm.data()),
              0);
    ipfac *F = E.F;
    EXPECT_TRUE(in.unchanged());
    EXPECT_EQ(F->numpcgrp, 0);
    EXPECT_EQ(stat(F, 4), 0.0);
    EXPECT_GE(F->numdenblk, 1);
    EXPECT_GT(F->taildim, 0);
    EXPECT_EQ(F->dupof, nullptr);
    // Here 49 columns of A, 3 of A W and 4 pair halves remain, 56 in all. Vectors with trimmed
    // tails stay in the list, because their other products are still pushed.
    EXPECT_EQ(F->numpushcol, P.n - 1 + P.nw - 1 + 2 * P.e);
    // Entry 6 is the total work, 9 the part of the dense blocks and 10 that of the trailing block.
    // Entry 7 is what remains for the push and 8 what was moved out of it.
    EXPECT_EQ(stat(F, 7), stat(F, 6) - stat(F, 9) - stat(F, 10));
    EXPECT_EQ(stat(F, 8), stat(F, 9) + stat(F, 10));
    double c6 = 0;
    for (int32_t j = 0; j < P.n; j++)
      if (j != 30) c6 += (double)(P.acol.end[j] - P.acol.beg[j]) * (P.acol.end[j] - P.acol.beg[j] + 1);
    for (int32_t k = 0; k < P.nw; k++)
      if (k != 1) c6 += (double)P.aw.collen[k] * (P.aw.collen[k] + 1);
    for (int32_t k = 0; k < P.e; k++) c6 += (double)P.av.collen[k] * (P.au.collen[k] + 1);
    EXPECT_EQ(stat(F, 6), c6);
    if (threads == 1) {
      EXPECT_EQ(F->numpushpanel, 1);
      EXPECT_EQ(F->numdenpanel, 1);
      EXPECT_EQ(F->numtailpanel, 1);
    }
    // The trailing dimension maximizes acc - t^2 - 4t strictly over the sparse
    // counts outside the dense blocks.
    in.tonew();
    // Entries that each vector has in a dense block, without the padding. Those are at its end and
    // are already accounted for, so the count below stops before them.
    IVec Fv(P.n + P.nw, 0);
    int64_t k = 0;
    for (int32_t b = 0; b < F->numdenblk; b++)
      for (int32_t i = 0; i < F->denblkcnt[b]; i++, k++)
        Fv[F->denblkcol[k]] = F->denblkpair[2 * k] - F->denblkpair[2 * k + 1];
    std::vector<double> s(P.m, 0.0);
    for (int32_t i = 0; i < F->numpushcol; i++) {
      int32_t v = F->pushcol[i];
      if (v >= P.n + P.nw) continue;
      const int32_t *rows = v < P.n ? P.acol.sub.data() + P.acol.beg[v] : P.aw.colsub.data() + P.aw.colbeg[v - P.n];
      int32_t len = v < P.n ? (int32_t)(P.acol.end[v] - P.acol.beg[v]) : P.aw.collen[v - P.n];
      // Entry q is multiplied with itself and the entries after it, len - q products of two
      // operations. For len = 3 that is 6 + 4 + 2 = 12, the same as 3 * 4.
      for (int32_t q = 0; q < len - Fv[v]; q++) s[rows[q]] += 2.0 * (len - q);
    }
    double best = 0, acc = 0, bestacc = 0;
    int32_t bt = 0;
    // tau grows from the bottom row upwards, and acc is the work that a trailing block of that
    // size would take over. The strict comparison keeps the smallest tau among equal savings, and
    // bt stays 0 if nothing is saved.
    for (int32_t tau = 1; tau <= P.m; tau++) {
      acc += s[P.m - tau];
      if (acc - (double)tau * tau - 4.0 * tau > best) best = acc - (double)tau * tau - 4.0 * tau, bt = tau, bestacc = acc;
    }
    EXPECT_EQ(F->taildim, bt);
    EXPECT_EQ(stat(F, 10), bestacc);
    // The plan forms M.
    std::vector<bool> use(P.nv(), true);
    use[30] = use[P.n + 1] = false;
    EXPECT_LT(maxrel(P.dense(use), formwithplan(E, P)), 1e-12) << threads;
    E.detach();
  }
}

TEST(IpfacFgPlan, EverythingMarkedLeavesThePairs) {
  Problem P(20, 12, 3, 3, 0.25, 8);
  Env E(P.m, P.n, P.nw, P.e, 4);
  PlanInput in(P);
  E.attach(P);
  IVec colmark(P.n, 1), wflag(P.nw, 1);
  ASSERT_EQ(push_num_blks(E.F, nullptr, colmark.data(), &P.acol.S, &P.arow.S, wflag.data(), P.perm.data(),
                          P.iperm.data()),
            0);
  EXPECT_TRUE(in.unchanged());
  ASSERT_EQ(E.F->numpushcol, 2 * P.e);
  for (int32_t k = 0; k < P.e; k++) {
    // The halves of a pair stand next to each other. With n = 12, nw = 3 and e = 3 the list reads
    // 15, 18, 16, 19, 17, 20.
    EXPECT_EQ(E.F->pushcol[2 * k], P.n + P.nw + k);
    EXPECT_EQ(E.F->pushcol[2 * k + 1], P.n + P.nw + P.e + k);
  }
  EXPECT_EQ(stat(E.F, 9), 0.0);
  EXPECT_EQ(stat(E.F, 10), 0.0);
  EXPECT_EQ(stat(E.F, 7), stat(E.F, 6));
  EXPECT_EQ(E.F->numdenblk, 0);
  EXPECT_EQ(E.F->tailcol, nullptr);
  E.detach();
}

// Columns with their new rows and random values; the rest of A empty.
Problem groupproblem(int32_t m, const std::vector<IVec> &cols, uint32_t seed) {
  // Density 0 leaves the random part of A empty, so its pattern is exactly the given lists. They
  // are in new rows, hence the detour through perm when A is filled.
  Problem P(m, (int32_t)cols.size(), 0, 0, 0.0, seed);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.5, 1.5);
  for (size_t j = 0; j < cols.size(); j++)
    for (int32_t H : cols[j]) P.A[P.perm[H]][j] = u(rng);
  P.build();
  return P;
}

// The stored product of each group against the dense lower triangle of
// sum a_j a_j' over its columns.
void checkgroups(ipfac *F, const Problem &P) {
  const int32_t m = P.m;
  for (int32_t g = 0; g < F->numpcgrp; g++) {
    // Groups share the column storage, and an entry is recognised by the tag of its group, which
    // is the group's first column.
    int32_t tag = F->pcgrpcol[F->pcgrpptr[g]];
    std::vector<Vec> ref(m, Vec(m, 0.0));
    // The structural pattern is tracked next to the values, so an entry that cancels to zero still
    // has to be stored.
    std::vector<std::vector<bool>> nz(m, std::vector<bool>(m, false));
    for (int32_t i = F->pcgrpptr[g]; i < F->pcgrpptr[g + 1]; i++) {
      int32_t j = F->pcgrpcol[i];
      for (int32_t a = 0; a < m; a++)
        for (int32_t b = 0; b <= a; b++)
          if (P.A[P.perm[a]][j] != 0.0 && P.A[P.perm[b]][j] != 0.0)
            ref[a][b] += P.A[P.perm[a]][j] * P.A[P.perm[b]][j], nz[a][b] = true;
    }
    for (int32_t r = 0; r < m; r++) {
      std::set<int32_t> rows;
      for (int64_t p = F->pccolbeg[r]; p < F->pccolbeg[r + 1]; p++) {
        if (F->pcgrptag[p] != tag) continue;
        int32_t i = F->pcrowsub[p];
        EXPECT_GE(i, r);
        EXPECT_TRUE(rows.insert(i).second) << "row " << i << " twice in column " << r;
        // The reference has no weights x: the stored products are plain sums of a_j a_j', scaled
        // with a common weight only when they are used.
        EXPECT_NEAR(F->pcval[p], ref[i][r], 1e-13 * (1 + std::fabs(ref[i][r])));
      }
      // Checks both directions: an expected entry must be stored, and a stored one must be
      // expected.
      for (int32_t i = r; i < m; i++) EXPECT_EQ(nz[i][r], rows.count(i) == 1) << i << " " << r;
    }
  }
}

TEST(IpfacFgGroups, IdenticalColumnsAndTheChoiceOfGroups) {
  const int32_t m = 20;
  IVec R = {1, 3, 4, 7, 8, 11, 12, 15, 17, 19};
  std::vector<IVec> cols(6, R);
  cols.push_back({0, 2});
  cols.push_back({5, 6});
  cols.push_back({0, 2, 5, 9, 13, 18});
  cols.push_back({1, 6, 10, 14, 16, 18});
  Problem P = groupproblem(m, cols, 3);
  PlanInput in(P);
  IVec colmark(P.n, 0);
  // Operations are c (c + 1) per column. Six columns of 10 rows give 660, two of 2 rows give 12
  // and two of 6 rows give 84, together 756. A quarter of that is 189, and 4 m is 80.
  struct Case {
    IVec key;
    IVec mark;
    int32_t groups;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0, 1, 2, 3, 4}, {}, 1},  // one group of the identical columns
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, 0},  // distinct keys
      {{0, 1, 2, 3, 4, 5, 6, 6, 8, 9}, {}, 0},  // a run of 12 operations: at most 4 m
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 8}, {}, 0},  // 84 operations: under a quarter of 756
      {{0, 0, 0, 0, 0, 0, 1, 2, 3, 4}, {1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, 0},  // marked columns never group
  };
  for (auto &c : cases) {
    Env E(P.m, P.n, 0, 0, 4);
    E.attach(P);
    IVec mark = c.mark.empty() ? colmark : c.mark;
    ASSERT_EQ(push_num_blks(E.F, c.key.data(), mark.data(), &P.acol.S, &P.arow.S, nullptr, P.perm.data(),
                            P.iperm.data()),
              0);
    EXPECT_TRUE(in.unchanged());
    EXPECT_EQ(E.F->numpcgrp, c.groups);
    if (c.groups == 0) EXPECT_EQ(stat(E.F, 4), 0.0);
    if (c.groups == 1) {
      EXPECT_EQ(stat(E.F, 4), 6.0 * 110);
      EXPECT_EQ(E.F->pcgrpptr[1], 6);
      // cnt L, L-1, ..., 1 down the shared rows.
      for (int32_t k = 0; k < (int32_t)R.size(); k++)
        EXPECT_EQ(E.F->pccolbeg[R[k] + 1] - E.F->pccolbeg[R[k]], (int64_t)R.size() - k);
      // The grouped columns left the vector list.
      EXPECT_EQ(E.F->numpushcol, 4);
      in.tonew();
      checkgroups(E.F, P);
      // P is shared by all cases, so it returns to the caller's numbering before the next plan is
      // made.
      in.togiven();
    }
    E.detach();
  }
}

TEST(IpfacFgGroups, GroupWithDenseSubBlocks) {
  // 40 columns sharing their last 10 rows (a dense sub-block of the group)
  // with random heads, and a second group of scattered columns.
  const int32_t m = 60;
  std::mt19937 rng(12);
  std::vector<IVec> cols;
  IVec key;
  for (int32_t j = 0; j < 40; j++) {
    std::set<int32_t> r;
    for (int32_t H = 50; H < 60; H++) r.insert(H);
    while (r.size() < 14) r.insert((int32_t)(rng() % 50));
    cols.emplace_back(r.begin(), r.end());
    key.push_back(7);
  }
  for (int32_t j = 0; j < 12; j++) {
    std::set<int32_t> r;
    while (r.size() < 9) r.insert((int32_t)(rng() % 60));
    cols.emplace_back(r.begin(), r.end());
    key.push_back(3);
  }
  Problem P = groupproblem(m, cols, 5);
  for (int32_t threads : {1, 4}) {
    Env E(P.m, P.n, 0, 0, threads);
    // Converting inside the loop is correct because the previous pass ends with tonew.
    PlanInput in(P);
    E.attach(P);
    IVec colmark(P.n, 0);
    ASSERT_EQ(push_num_blks(E.F, key.data(), colmark.data(), &P.acol.S, &P.arow.S, nullptr, P.perm.data(),
                            P.iperm.data()),
              0);
    EXPECT_TRUE(in.unchanged());
    EXPECT_EQ(E.F->numpcgrp, 1);  // the 12 scattered columns carry under a quarter
    EXPECT_EQ(E.F->numpushcol, 12);
    in.tonew();
    checkgroups(E.F, P);
    // A repeated plan replaces the first one (the leak check sees the rest).
    in.togiven();
    ASSERT_EQ(push_num_blks(E.F, key.data(), colmark.data(), &P.acol.S, &P.arow.S, nullptr, P.perm.data(),
                            P.iperm.data()),
              0);
    EXPECT_EQ(E.F->numpcgrp, 1);
    in.tonew();
    checkgroups(E.F, P);
    E.detach();
  }
}

TEST(IpfacFgPlan, FailingAllocatorRestoresTheSubscripts) {
  Problem P = blockproblem(77);
  IVec key(P.n), colmark(P.n, 0), wflag(P.nw, 0);
  // The first 20 columns share key 0 and can form a group; the others have keys of their own. The
  // plan then also goes through the allocations made for groups.
  for (int32_t j = 0; j < P.n; j++) key[j] = j < 20 ? 0 : j;
  colmark[45] = 1;
  PlanInput in(P);
  bool done = false;
  // Lets the k-th allocation of the call fail, for k = 1, 2 and so on, until the call finishes
  // without reaching it. The limit only prevents an endless loop, and the last check shows it was
  // not what ended it.
  for (int64_t k = 1; !done && k < 400; k++) {
    lyraxtest::FailAlloc fa;
    int32_t st;
    {
      Env E(P.m, P.n, P.nw, P.e, 2, &fa);
      ASSERT_NE(E.F, nullptr);
      E.attach(P);
      // Counted from the allocations already made, so that the creation of Env is not disturbed.
      fa.fail_at = fa.count + k;
      st = push_num_blks(E.F, key.data(), colmark.data(), &P.acol.S, &P.arow.S, wflag.data(), P.perm.data(),
                         P.iperm.data());
      EXPECT_TRUE(in.unchanged()) << k;
      done = !fa.failed;
      EXPECT_EQ(st, done ? 0 : 1) << k;
      if (done) EXPECT_EQ(E.F->numpcgrp, 1);
      // Failure is switched off before E is destroyed. The inner scope ends first, so the live
      // count below covers the teardown as well.
      fa.fail_at = 0;
    }
    EXPECT_EQ(fa.live, 0) << k;
  }
  EXPECT_TRUE(done);
}

// ---------------------------------------------------------------------------
// Assembly into the sparse LDL factor.
// ---------------------------------------------------------------------------

#include "math/sparseldl.h"
#include "math/spm32.h"

namespace {

// An spm32 copy of a dense n x cols matrix (by columns).
spm32 *tospm32(Env &E, const std::vector<Vec> &X, int32_t n, int32_t cols) {
  int64_t nnz = 0;
  for (int32_t j = 0; j < n; j++)
    for (int32_t k = 0; k < cols; k++) nnz += X[j][k] != 0.0;
  // One more entry than needed, so that the store is not created with size zero. The caller
  // releases the copy with spm32_free.
  spm32 *S = spm32_create(E.sys, E.T, cols, n, nnz + 1);
  int64_t p = 0;
  for (int32_t k = 0; k < cols; k++) {
    S->start[k] = p;
    for (int32_t j = 0; j < n; j++)
      if (X[j][k] != 0.0) S->sub[p] = j, S->val[p++] = X[j][k];
    S->nzs[k] = (int32_t)(p - S->start[k]);
  }
  return S;
}

}  // namespace

TEST(IpfacFgAssemble, FillsTheFactorWithTheSparsePart) {
  for (int32_t threads : {1, 4})
    for (bool grouped : {false, true}) {
      Problem P = blockproblem(90 + threads);
      const int32_t m = P.m, n = P.n;
      // A duplicate: column 41 is 2.5 times column 40; a dense column 3 and a
      // dense A W column 1 are left out of the sparse part.
      for (int32_t r = 0; r < m; r++) P.A[r][41] = 2.5 * P.A[r][40];
      // Makes sure that column 0 of A W is not empty: row 0 of W selects column 0 of A, which
      // fills the block rows.
      P.W[0][0] = P.W[0][0] == 0.0 ? 0.3 : P.W[0][0];
      IVec colmark(n, 0), wflag(P.nw, 0), key(n);
      colmark[3] = 1;
      wflag[1] = 2;
      for (int32_t j = 0; j < n; j++) key[j] = j < 20 ? 0 : j;
      if (grouped)
        for (int32_t j = 1; j < 20; j++) P.x[j] = P.x[0];  // a group takes its first column's weight
      Env E(m, n, P.nw, P.e, threads);
      std::vector<bool> use(P.nv(), true);
      use[3] = use[n + 1] = false;
      // The lower pattern of the sparse part, rows of A unpermuted; the
      // analysis starts from the order that puts the dense rows last.
      IVec start = P.perm;
      // Switches to the identity for a moment, so that dense() yields the pattern in unpermuted
      // rows, which is what the analysis takes.
      P.perm.assign(m, 0);
      std::iota(P.perm.begin(), P.perm.end(), 0);
      P.iperm = P.perm;
      P.build();
      auto M0 = P.dense(use);
      std::vector<IVec> low(m);
      // Strictly lower entries only; the diagonal has its own array in the factor.
      for (int32_t j = 0; j < m; j++)
        for (int32_t i = j + 1; i < m; i++)
          if (M0[i][j] != 0.0) low[j].push_back(i);
      IVec len, rows;
      std::vector<int64_t> beg;
      for (auto &c : low) beg.push_back((int64_t)rows.size()), len.push_back((int32_t)c.size()), rows.insert(rows.end(), c.begin(), c.end());
      rows.push_back(0);
      int32_t st = 0;
      sparseldl *S = sparseldl_create(E.sys, E.T, E.pool, 1, m, &st);
      ASSERT_EQ(st, 0);
      // The starting order has to be in place before the analysis uses it.
      ASSERT_EQ(sparseldl_setperm(S, start.data()), 0);
      ASSERT_EQ(S->ops.analyze(S, len.data(), beg.data(), rows.data()), 0);
      E.F->ldl = S;
      // The analysis may choose another order than the one given. The Problem is therefore rebuilt
      // in the factor's final order before the reference, the input and the attached patterns are
      // taken from it.
      P.perm.assign(sparseldl_getperm(S), sparseldl_getperm(S) + m);
      P.iperm.assign(sparseldl_getinvperm(S), sparseldl_getinvperm(S) + m);
      P.build();
      auto ref = P.dense(use);
      PlanInput in(P);
      E.attach(P);
      ASSERT_EQ(push_num_blks(E.F, grouped ? key.data() : nullptr, colmark.data(), &P.acol.S, &P.arow.S, wflag.data(),
                              P.perm.data(), P.iperm.data()),
                0);
      EXPECT_NE(E.F->dupof, nullptr);
      EXPECT_EQ(E.F->numpcgrp, grouped ? 1 : 0);
      EXPECT_TRUE(in.unchanged());
      double *D;
      sparseldl_getdiag(S, &D);
      std::fill(D, D + m, 0.0);
      // D and L start from zero, so a non-zero read back later came from the assembly.
      std::fill(S->factor->L, S->factor->L + S->factor->lsize, 0.0);
      spm32 *W = tospm32(E, P.W, n, P.nw), *V = tospm32(E, P.V, n, P.e), *U = tospm32(E, P.U, n, P.e);
      std::vector<int64_t> iw64((size_t)E.F->iworksize / 2 + 2);
      Vec dw((size_t)E.F->dworksize);
      EXPECT_EQ(ipfac_fg_assemble(E.F, P.x.data(), W, P.q.data(), V, U, &P.acol.S, &P.arow.S, P.perm.data(),
                                  P.iperm.data(), 0, E.F->iworksize, reinterpret_cast<int32_t *>(iw64.data()), 0,
                                  E.F->dworksize, dw.data()),
                0);
      EXPECT_TRUE(in.unchanged());
      EXPECT_EQ(E.F->tinfcount[4], 1);
      // D and L hold P M_s P', and nothing of M_s lies outside the pattern.
      std::vector<Vec> got(m, Vec(m, 0.0));
      // Expands the factor's storage to a dense triangle. Positions outside its pattern stay zero,
      // so a reference entry that has no place in the factor shows up as an error.
      for (int32_t c = 0; c < m; c++) {
        got[c][c] = D[c];
        const int32_t *r = S->factor->rows + sparseldl_colrowbeg(S, c);
        const double *v = S->factor->L + sparseldl_colvalbeg(S, c);
        for (int32_t i = 0; i < sparseldl_colcount(S, c); i++) got[r[i]][c] = v[i];
      }
      EXPECT_LT(maxrel(ref, got), 1e-13) << threads << " " << grouped;
      if (!grouped) EXPECT_GE(E.F->numdenblk, 1);  // grouped, the block columns form the group
      EXPECT_GT(E.F->taildim, 0);
      spm32_free(&W);
      spm32_free(&V);
      spm32_free(&U);
      E.detach();
    }
  // m = 0: only count 4 changes.
  Env Z(0, 2, 0, 0, 1);
  double x[2] = {1, 1};
  EXPECT_EQ(ipfac_fg_assemble(Z.F, x, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0,
                              nullptr, 0, 0, nullptr),
            0);
  EXPECT_EQ(Z.F->tinfcount[4], 1);
}

TEST(IpfacFgSetup, ProductPatterns) {
  Problem P(30, 20, 6, 0, 0.12, 17);
  // Two variables of column 0 share their rows: each row counts once.
  for (int32_t r = 0; r < P.m; r++) P.A[r][5] = P.A[r][4];
  for (int32_t j = 0; j < P.n; j++) P.W[j][0] = 0.0;
  // Columns 4 and 5 of A are equal, so each of their rows is reached twice by W column 0. The row
  // must be listed once, and its length counted once.
  P.W[4][0] = 1.0, P.W[5][0] = -2.0;
  // With the identity permutation the subscripts in acol are plain rows of A, which the expected
  // lists below are written in.
  P.perm.assign(P.m, 0);
  std::iota(P.perm.begin(), P.perm.end(), 0);
  P.build();
  IVec skip(P.nw, 0);
  skip[2] = 1;
  // Pass 0 runs without a failure; pass k refuses the k-th allocation of the call. The loop ends
  // at the first k beyond the number of allocations made.
  for (int64_t fail = 0; fail < 12; fail++) {
    lyraxtest::FailAlloc fa;
    bool failed;
    {
      Env E(P.m, P.n, P.nw, 0, 1, &fa);
      spm32 *W = tospm32(E, P.W, P.n, P.nw);
      int64_t nnz = -1;
      int32_t *cl, *cs, *rl, *rs;
      int64_t *cb, *rb;
      fa.fail_at = fail ? fa.count + fail : 0;
      int32_t st = ipfac_prodpattern(E.sys, P.m, P.nw, W, skip.data(), &P.acol.S, nullptr, &nnz, &cl, &cb, &cs, &rl,
                                     &rb, &rs);
      // Read before fail_at is reset, since it decides which outcome is expected. On failure no
      // list may be handed out.
      failed = fa.failed;
      fa.fail_at = 0;
      if (failed) {
        EXPECT_EQ(st, 1);
        EXPECT_EQ(cl, nullptr);
      } else {
        ASSERT_EQ(st, 0);
        int64_t total = 0;
        for (int32_t k = 0; k < P.nw; k++) {
          IVec want;
          if (!skip[k])
            for (int32_t r = 0; r < P.m; r++) {
              bool hit = false;
              for (int32_t j = 0; j < P.n; j++) hit |= P.A[r][j] != 0.0 && P.W[j][k] != 0.0;
              if (hit) want.push_back(r);
            }
          EXPECT_EQ(IVec(cs + cb[k], cs + cb[k] + cl[k]), want) << k;
          total += cl[k];
        }
        EXPECT_EQ(nnz, total);
        for (int32_t r = 0; r < P.m; r++) {
          IVec want;
          for (int32_t k = 0; k < P.nw; k++)
            if (std::binary_search(cs + cb[k], cs + cb[k] + cl[k], r)) want.push_back(k);
          EXPECT_EQ(IVec(rs + rb[r], rs + rb[r] + rl[r]), want) << r;
        }
        // On success the six arrays belong to the caller and go back to the same system
        // environment, or the live count at the end would not reach 0.
        for (auto *p : {cl, cs, rl, rs}) sysenv_free(E.sys, __FILE__, __LINE__, p);
        for (auto *p : {cb, rb}) sysenv_free(E.sys, __FILE__, __LINE__, p);
        // No columns: nothing at all.
        EXPECT_EQ(ipfac_prodpattern(E.sys, P.m, 0, W, nullptr, &P.acol.S, nullptr, &nnz, &cl, &cb, &cs, &rl, &rb, &rs),
                  0);
        EXPECT_EQ(nnz, 0);
        EXPECT_EQ(cl, nullptr);
        EXPECT_EQ(rb, nullptr);
      }
      spm32_free(&W);
    }
    EXPECT_EQ(fa.live, 0) << fail;
    if (fail > 0 && !failed) break;
  }
}

TEST(IpfacFgPlan, NoSavingGivesNoTrailingBlock) {
  // One entry per column in distinct rows: a trailing range never saves
  // more than t^2 + 4t.
  const int32_t m = 40;
  std::vector<IVec> cols;
  // Each column has one entry and costs 1 * 2 = 2 operations. The last t rows hold at most t such
  // entries, so a tail saves at most 2 t, less than t^2 + 4 t for t of 1 or more.
  for (int32_t j = 0; j < 30; j++) cols.push_back({j + 5});
  Problem P = groupproblem(m, cols, 6);
  for (int32_t threads : {1, 4}) {
    Env E(P.m, P.n, 0, 0, threads);
    PlanInput in(P);
    E.attach(P);
    IVec colmark(P.n, 0);
    ASSERT_EQ(push_num_blks(E.F, nullptr, colmark.data(), &P.acol.S, &P.arow.S, nullptr, P.perm.data(),
                            P.iperm.data()),
              0);
    EXPECT_EQ(E.F->numdenblk, 0);
    EXPECT_EQ(E.F->taildim, 0);
    EXPECT_EQ(E.F->numtailcol, 0);
    EXPECT_EQ(stat(E.F, 10), 0.0);
    // Even without a trailing block the plan sets one tail panel over all rows, so a consumer
    // finds valid bounds.
    ASSERT_EQ(E.F->numtailpanel, 1);
    EXPECT_EQ(E.F->tailpanelptr[0], 0);
    EXPECT_EQ(E.F->tailpanelptr[1], m);
    EXPECT_EQ(E.F->numpushpanel, 1);  // counts far below 100000: one push panel
    // Restores the new numbering for the next thread count, whose PlanInput converts the same
    // Problem again.
    in.tonew();
    E.detach();
  }
}
