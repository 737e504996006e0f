// The semidefinite Schur step against <A_k, W A_l W> computed densely, added
// into a dense sparse-Cholesky pattern through a row permutation, on the
// sparse-tab and the dense-tab paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "cpub/bufenv.h"
#include "cpub/sysenv.h"
#include "homo/ipfac.h"
#include "homo/ipfacbarschur.h"
#include "homo/ipfacdense.h"
#include "math/mathenv.h"
#include "math/mosm.h"
#include "math/spchol.h"
#include "support/testsupport.h"

namespace {

using Vec = std::vector<double>;

struct Elem {
  int32_t r, c;  // r >= c
  double v;
};
struct Entry {
  int32_t row;
  std::vector<Elem> el;
};
struct BlockData {
  int32_t d;
  std::vector<Entry> entries;
  Vec W;  // full d x d symmetric
};

// Random blocks: entries on distinct rows listed by increasing factor
// position; maxel elements per entry at most (0: the full triangle).
std::vector<BlockData> makeblocks(std::mt19937 &rng, int32_t m, const std::vector<int32_t> &rowmap,
                                  const std::vector<int32_t> &dims, int32_t maxent, int32_t maxel) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<BlockData> B;
  for (int32_t d : dims) {
    BlockData b{d, {}, Vec((size_t)d * d)};
    for (int32_t c = 0; c < d; c++)
      for (int32_t r = c; r < d; r++) b.W[r + (size_t)c * d] = b.W[c + (size_t)r * d] = u(rng);
    std::vector<int32_t> rows(m);
    for (int32_t i = 0; i < m; i++) rows[i] = i;
    std::shuffle(rows.begin(), rows.end(), rng);
    int32_t ne = 1 + (int32_t)(rng() % maxent);
    rows.resize(std::min(ne, m));
    std::sort(rows.begin(), rows.end(), [&](int32_t a, int32_t c) { return rowmap[a] < rowmap[c]; });
    for (int32_t row : rows) {
      Entry e{row, {}};
      std::vector<std::pair<int32_t, int32_t>> pos;
      for (int32_t c = 0; c < d; c++)
        for (int32_t r = c; r < d; r++) pos.push_back({r, c});
      std::shuffle(pos.begin(), pos.end(), rng);
      size_t nel = maxel == 0 ? pos.size() : 1 + rng() % std::min<size_t>(maxel, pos.size());
      for (size_t t = 0; t < nel; t++) e.el.push_back({pos[t].first, pos[t].second, u(rng)});
      b.entries.push_back(e);
    }
    B.push_back(b);
  }
  return B;
}

struct Fix {
  sysenv *sys;
  bufenv *pool;
  mathenv *T;
  ipfac *F;
  mosm *A = nullptr;
  int32_t m;
  std::vector<int32_t> rowmap;
  Vec Wpacked;
  // Factor storage.
  int32_t *pw, *pr, *cp, *sub;
  int64_t *sb, *vb;
  double *val;

  // cpuclass: the processor class that picks the kernel build (0: this machine's).
  Fix(int32_t m_, int32_t c, std::mt19937 &rng, lyraxtest::FailAlloc *fa = nullptr, int32_t cpuclass = 0)
      : m(m_), rowmap(m_) {
    sys = fa ? sysenv_create(1, 10, fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                             lyraxtest::failalloc_realloc, lyraxtest::failalloc_free)
             : sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (cpuclass) sys->cpu.cpuclass = cpuclass;
    pool = bufenv_create(sys, 64, 0);
    T = mathenv_create(sys, pool);
    F = ipfac_create(sys, pool, pool, T, nullptr, 0, m, 1, c, 0, 0, 0);
    for (int32_t i = 0; i < m; i++) rowmap[i] = i;
    std::shuffle(rowmap.begin(), rowmap.end(), rng);
    F->invperm = SYSENV_ALLOC(sys, int32_t, m);
    for (int32_t i = 0; i < m; i++) F->invperm[i] = rowmap[i];
    F->rowmap = F->invperm;
    // A dense pattern: every pair of rows coupled.
    int32_t st = -1, np = 0;
    F->chol = spchol_create(sys, pool, T, 1, m, 0, &st);
    std::vector<int32_t> perm(m + 1), width(m + 1), rows(m + 1), run(m + 1), iw(12 * m + m * m + 8);
    std::vector<int64_t> lw(m + 1);
    EXPECT_EQ(spchol_analyze(F->chol, 0, 8, m, nullptr, nullptr, nullptr, nullptr, perm.data(), &np, width.data(),
                             rows.data(), run.data(), 0, (int64_t)iw.size(), iw.data(), lw.data()),
              0);
    EXPECT_EQ(spchol_setup(F->chol, m, nullptr, nullptr, nullptr, np, width.data(), rows.data(), run.data()), 0);
    spchol_getstructure(F->chol, nullptr, nullptr, &pw, &pr, &cp, &sb, &sub, &vb, &val);
    // The set-up leaves the values as the allocator gave them: give every
    // stored entry a value of its own, so that comparing snapshots compares
    // numbers.
    for (int32_t c = 0; c < m; c++)
      for (int32_t r = c; r < m; r++) at(r, c) = 0.25 * (1 + r + m * c);
  }
  ~Fix() {
    mosm_free(&A);
    ipfac_destroy(&F);
    mathenv_free(&T);
    bufenv_delete(&pool);
    sysenv_delete(&sys);
  }
  void load(const std::vector<BlockData> &B) {
    int64_t ne = 0, nel = 0;
    for (auto &b : B)
      for (auto &e : b.entries) ne++, nel += (int64_t)e.el.size();
    A = mosm_create(sys, T, m, (int32_t)B.size(), ne + 1, nel + 1, 0, 0);
    mosm_addrows(A, m);
    for (auto &b : B) {
      mosm_begincol(A, b.d);
      for (auto &e : b.entries) {
        std::vector<int32_t> si, sj;
        Vec v;
        for (auto &x : e.el) si.push_back(x.r), sj.push_back(x.c), v.push_back(x.v);
        mosm_addentry(A, e.row, (int64_t)si.size(), si.data(), sj.data(), v.data(), 0);
      }
      mosm_endcol(A);
      for (int32_t c = 0; c < b.d; c++)
        for (int32_t r = c; r < b.d; r++) Wpacked.push_back(b.W[r + (size_t)c * b.d]);
    }
    ASSERT_EQ(ipfac_barschursizes(F, nullptr, A, &F->barisize, &F->bardsize), 0);
  }
  // The stored value at (r, c), r >= c, of the factor.
  double &at(int32_t r, int32_t c) {
    int32_t p = cp[c];
    const int32_t *rows = sub + sb[p];
    int32_t i = 0;
    while (rows[i] != r) i++;
    return val[vb[p] + (int64_t)i * pw[p] + (c - rows[0])];
  }
  Vec snapshot() {
    Vec s;
    for (int32_t c = 0; c < m; c++)
      for (int32_t r = c; r < m; r++) s.push_back(at(r, c));
    return s;
  }
};

// Full symmetric matrix of an entry.
Vec fullentry(const BlockData &b, const Entry &e) {
  Vec A((size_t)b.d * b.d, 0.0);
  for (auto &x : e.el) A[x.r + (size_t)x.c * b.d] = A[x.c + (size_t)x.r * b.d] = x.v;
  return A;
}

// The expected additions in the snapshot layout.
Vec expected(const Fix &f, const std::vector<BlockData> &B) {
  int32_t m = f.m;
  Vec add((size_t)m * m, 0.0);  // full lower, (r, c) at r + m c
  for (auto &b : B) {
    int32_t d = b.d;
    std::vector<Vec> full, wlw;
    for (auto &e : b.entries) {
      Vec Ak = fullentry(b, e), tmp((size_t)d * d, 0.0), M((size_t)d * d, 0.0);
      for (int32_t i = 0; i < d; i++)
        for (int32_t j = 0; j < d; j++)
          for (int32_t k = 0; k < d; k++) tmp[i + (size_t)j * d] += b.W[i + (size_t)k * d] * Ak[k + (size_t)j * d];
      for (int32_t i = 0; i < d; i++)
        for (int32_t j = 0; j < d; j++)
          for (int32_t k = 0; k < d; k++) M[i + (size_t)j * d] += tmp[i + (size_t)k * d] * b.W[k + (size_t)j * d];
      full.push_back(Ak);
      wlw.push_back(M);
    }
    for (size_t k = 0; k < b.entries.size(); k++)
      for (size_t l = 0; l <= k; l++) {
        double s = 0;
        for (size_t q = 0; q < full[k].size(); q++) s += full[k][q] * wlw[l][q];
        int32_t pk = f.rowmap[b.entries[k].row], pl = f.rowmap[b.entries[l].row];
        add[std::max(pk, pl) + (size_t)std::min(pk, pl) * m] += s;
      }
  }
  Vec out;
  for (int32_t c = 0; c < m; c++)
    for (int32_t r = c; r < m; r++) out.push_back(add[r + (size_t)c * m]);
  return out;
}

struct Case {
  const char *name;
  std::vector<int32_t> dims;
  int32_t maxent, maxel;
  int32_t path;  // 1 sparse tab only, 2 dense tab only, 0 either
  int32_t m = 11;  // rows: blocks of more entries list their single elements apart
};

TEST(IpfacBarSchur, AgainstDense) {
  const Case cases[] = {
      {"sparse tab", {30, 20, 25}, 5, 3, 1},
      {"dense tab", {12, 5, 1}, 4, 0, 2},
      {"mixed", {30, 17, 3, 9}, 9, 40, 0},
      {"one entry", {6}, 1, 4, 0},
      {"single elements", {30, 24}, 9, 1, 0},
      {"many entries", {30, 12, 8}, 40, 2, 0, 40},
      {"many single elements", {30, 20, 6}, 40, 1, 0, 40},
      {"many dense entries", {6, 9}, 30, 0, 2, 30},
  };
  std::mt19937 rng(31);
  for (int32_t cpuclass : {(int32_t)MATHENV_CPU_BLIS, (int32_t)SYSENV_CPU_GENERIC})
    for (const Case &cs : cases) {
      SCOPED_TRACE(testing::Message() << cs.name << (cpuclass == MATHENV_CPU_BLIS ? " blis" : " cblas"));
      const int32_t m = cs.m;
      Fix f(m, (int32_t)cs.dims.size(), rng, nullptr, cpuclass);
      auto B = makeblocks(rng, m, f.rowmap, cs.dims, cs.maxent, cs.maxel);
      f.load(B);
      // Random values everywhere in the factor: the step adds to them.
      std::uniform_real_distribution<double> u(-1.0, 1.0);
      for (int32_t c = 0; c < m; c++)
        for (int32_t r = c; r < m; r++) f.at(r, c) = u(rng);
      Vec before = f.snapshot(), want = expected(f, B);
      ipfac_setiparam(f.F, 2, 1);
      ASSERT_EQ(ipfac_barschur(f.F, f.Wpacked.data(), f.A), 0);
      Vec after = f.snapshot();
      for (size_t i = 0; i < after.size(); i++)
        EXPECT_NEAR(after[i] - before[i], want[i], 1e-11 * std::fmax(1.0, std::fabs(want[i]))) << i;
      EXPECT_EQ(f.F->tinfcount[16], 1);
      if (cs.path == 1) EXPECT_EQ(f.F->tinf[21], 0.0);
      if (cs.path == 2) EXPECT_EQ(f.F->tinf[22], 0.0);
      if (cs.path == 1) EXPECT_GT(f.F->tinf[22], 0.0);
      if (cs.path == 2) EXPECT_GT(f.F->tinf[21], 0.0);
      // A second pass from the same values gives the same sums, bit for bit.
      Vec once = f.snapshot();
      for (int32_t c = 0, i = 0; c < m; c++)
        for (int32_t r = c; r < m; r++, i++) f.at(r, c) = before[i];
      ASSERT_EQ(ipfac_barschur(f.F, f.Wpacked.data(), f.A), 0);
      EXPECT_EQ(f.snapshot(), once);
    }
}

// A dense entry J (all ones) on a W of condition 1e10 that nearly annihilates
// the vector of ones, as near the optimum of a problem whose X must keep J X
// = 0: <J, W J W> = (1'W1)^2 is tiny beside W's entries and must keep its
// size and sign. Formed through the stored triangle alone it was off by far
// more than itself (0.4e-6 for 1.6e-6 on a like block of order 100).
TEST(IpfacBarSchur, DenseEntryOnIllConditionedScaling) {
  std::mt19937 rng(35);
  const int32_t d = 40;
  // W = Q diag(w) Q' with Q's first column the unit vector of ones.
  std::normal_distribution<double> g(0.0, 1.0);
  std::vector<Vec> q(d, Vec(d));
  for (int32_t k = 0; k < d; k++) {
    for (int32_t i = 0; i < d; i++) q[k][i] = k == 0 ? 1.0 : g(rng);
    for (int32_t l = 0; l < k; l++) {
      double s = 0.0;
      for (int32_t i = 0; i < d; i++) s += q[k][i] * q[l][i];
      for (int32_t i = 0; i < d; i++) q[k][i] -= s * q[l][i];
    }
    double nrm = 0.0;
    for (int32_t i = 0; i < d; i++) nrm += q[k][i] * q[k][i];
    for (int32_t i = 0; i < d; i++) q[k][i] /= std::sqrt(nrm);
  }
  BlockData b{d, {}, Vec((size_t)d * d, 0.0)};
  for (int32_t k = 0; k < d; k++) {
    const double w = k == 0 ? 1e-6 : std::pow(10.0, 4.0 - 10.0 * (k - 1) / (d - 2));
    for (int32_t i = 0; i < d; i++)
      for (int32_t j = 0; j < d; j++) b.W[i + (size_t)j * d] += w * q[k][i] * q[k][j];
  }
  for (int32_t c = 0; c < d; c++)
    for (int32_t r = c + 1; r < d; r++) b.W[c + (size_t)r * d] = b.W[r + (size_t)c * d];
  Entry J{0, {}};
  for (int32_t c = 0; c < d; c++)
    for (int32_t r = c; r < d; r++) J.el.push_back({r, c, 1.0});
  b.entries = {J, Entry{1, {{3, 3, 1.0}}}, Entry{2, {{7, 2, 0.5}}}};
  Fix f(3, 1, rng);
  // The set-up lists a block's entries by increasing factor position.
  std::sort(b.entries.begin(), b.entries.end(),
            [&](const Entry &x, const Entry &y) { return f.rowmap[x.row] < f.rowmap[y.row]; });
  f.load({b});
  const int32_t p = f.rowmap[0];
  const double before = f.at(p, p);
  ASSERT_EQ(ipfac_barschur(f.F, f.Wpacked.data(), f.A), 0);
  long double s = 0.0L;  // 1'W1 of the W handed over
  for (int32_t c = 0; c < d; c++)
    for (int32_t r = 0; r < d; r++) s += b.W[r + (size_t)c * d];
  const double want = (double)(s * s);
  ASSERT_GT(want, 0.0);
  EXPECT_NEAR(f.at(p, p) - before, want, 1e-6 * want);
}

// Entries that are a constant a on every position of the block (the balance
// constraint of a graph partition) give W A W = a (W 1)(W 1)' without matrix
// products; entries that only nearly are (one value off, one position
// missing, a constant on a smaller square) must take the products. Against
// the dense sums, with single elements and a sparse entry beside them.
TEST(IpfacBarSchur, ConstantSquareEntries) {
  struct Square {
    std::vector<int32_t> S;
    double a;
    int32_t flaw;  // 0 none, 1 one off-diagonal value changed, 2 one off-diagonal element left out
  };
  struct SqCase {
    const char *name;
    int32_t d;
    std::vector<Square> squares;
    bool rankone;  // every dense entry is a constant square: no matrix product
  } cases[] = {
      {"all ones", 12, {{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 1.0, 0}}, true},
      {"negative, listed out of order", 6, {{{3, 0, 5, 1, 4, 2}, -2.5, 0}}, true},
      {"two", 9, {{{0, 1, 2, 3, 4, 5, 6, 7, 8}, 0.75, 0}, {{8, 7, 6, 5, 4, 3, 2, 1, 0}, 3.0, 0}}, true},
      {"on a smaller square", 10, {{{0, 2, 3, 4, 5, 7, 8, 9}, -2.5, 0}}, false},
      {"one value off", 9, {{{0, 1, 2, 3, 4, 5, 6, 7, 8}, 1.0, 1}}, false},
      {"one element missing", 9, {{{0, 1, 2, 3, 4, 5, 6, 7, 8}, 1.0, 2}}, false},
  };
  std::mt19937 rng(36);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (const SqCase &cs : cases) {
    SCOPED_TRACE(cs.name);
    const int32_t d = cs.d, m = 8;
    Fix f(m, 1, rng);
    BlockData b{d, {}, Vec((size_t)d * d)};
    for (int32_t c = 0; c < d; c++)
      for (int32_t r = c; r < d; r++) b.W[r + (size_t)c * d] = b.W[c + (size_t)r * d] = u(rng);
    int32_t row = 0;
    for (const Square &q : cs.squares) {
      Entry e{row++, {}};
      for (size_t i = 0; i < q.S.size(); i++)
        for (size_t k = i; k < q.S.size(); k++)
          e.el.push_back({std::max(q.S[k], q.S[i]), std::min(q.S[k], q.S[i]), q.a});
      if (q.flaw == 1) e.el[1].v *= 1.0 + 1e-12;
      if (q.flaw == 2) e.el.erase(e.el.begin() + 1);
      b.entries.push_back(e);
    }
    b.entries.push_back(Entry{row++, {{3, 3, 1.0}}});
    b.entries.push_back(Entry{row++, {{d - 1, 1, 0.5}}});
    b.entries.push_back(Entry{row++, {{2, 0, -1.0}, {4, 4, 2.0}, {d - 1, 3, 0.25}}});
    std::sort(b.entries.begin(), b.entries.end(),
              [&](const Entry &x, const Entry &y) { return f.rowmap[x.row] < f.rowmap[y.row]; });
    f.load({b});
    for (int32_t c = 0; c < m; c++)
      for (int32_t r = c; r < m; r++) f.at(r, c) = u(rng);
    Vec before = f.snapshot(), want = expected(f, {b});
    ipfac_setiparam(f.F, 2, 1);
    ASSERT_EQ(ipfac_barschur(f.F, f.Wpacked.data(), f.A), 0);
    Vec after = f.snapshot();
    for (size_t i = 0; i < after.size(); i++)
      EXPECT_NEAR(after[i] - before[i], want[i], 1e-12 * std::fmax(1.0, std::fabs(want[i]))) << i;
    // The matrix products of the dense tab are booked under "bar Schur Z".
    if (cs.rankone) EXPECT_EQ(f.F->tinf[20], 0.0);
    if (!cs.rankone) EXPECT_GT(f.F->tinf[20], 0.0);
  }
}

TEST(IpfacBarSchur, EqualClassesHigherIndexFirst) {
  std::mt19937 rng(32);
  Fix f(8, 1, rng);
  // Element counts 3, 4, 1, 2, 4, 3, 8 on a block of order 4: classes 2, 2, 0, 1, 2, 2, 3.
  BlockData b{4, {}, Vec(16, 0.0)};
  std::vector<std::pair<int32_t, int32_t>> pos;
  for (int32_t c = 0; c < 4; c++)
    for (int32_t r = c; r < 4; r++) pos.push_back({r, c});
  int32_t counts[7] = {3, 4, 1, 2, 4, 3, 8};
  for (int32_t k = 0; k < 7; k++) {
    Entry e{k, {}};
    for (int32_t t = 0; t < counts[k]; t++) e.el.push_back({pos[t].first, pos[t].second, 1.0});
    b.entries.push_back(e);
  }
  f.load({b});
  std::vector<int32_t> order(7), link(7);
  ipfac_barschurorder(f.F, f.A, 0, order.data(), link.data());
  EXPECT_EQ(order, (std::vector<int32_t>{6, 5, 4, 1, 0, 3, 2}));
}

void stopanswer(void *, int32_t code, bigint *, int32_t *, int64_t *, int32_t *, double *, int32_t *answer) {
  if (code == 12) *answer = 5;
}

TEST(IpfacBarSchur, StopAndNothingToDo) {
  std::mt19937 rng(33);
  {
    // Fresh memory holds NaNs here, as it may in any build.
    lyraxtest::FailAlloc fa;
    fa.poison = true;
    Fix f(6, 2, rng, &fa);
    auto B = makeblocks(rng, 6, f.rowmap, {4, 3}, 3, 3);
    f.load(B);
    Vec before = f.snapshot();
    ipfac_setcallback(f.F, nullptr, stopanswer);
    EXPECT_EQ(ipfac_barschur(f.F, f.Wpacked.data(), f.A), 5);
    EXPECT_EQ(f.snapshot(), before);
    EXPECT_EQ(f.F->tinfcount[16], 1);
    for (int i = 17; i <= 25; i++) EXPECT_EQ(f.F->tinf[i], 0.0);
  }
  {
    // No semidefinite block: nothing, not even a run count.
    Fix f(4, 0, rng);
    EXPECT_EQ(ipfac_barschur(f.F, nullptr, nullptr), 0);
    EXPECT_EQ(f.F->tinfcount[16], 0);
  }
}

// Work areas that cannot be had: 1, nothing added, nothing booked, no leak.
TEST(IpfacBarSchur, NoWorkAreas) {
  std::mt19937 rng(34);
  for (int64_t k = 1; k <= 2; k++) {
    lyraxtest::FailAlloc fa;
    {
      Fix f(6, 1, rng, &fa);
      auto B = makeblocks(rng, 6, f.rowmap, {5}, 3, 4);
      f.load(B);
      Vec before = f.snapshot();
      fa.fail_at = fa.count + k;
      EXPECT_EQ(ipfac_barschur(f.F, f.Wpacked.data(), f.A), 1);
      fa.fail_at = 0;
      EXPECT_EQ(f.snapshot(), before);
      EXPECT_EQ(f.F->tinfcount[16], 0);
    }
    EXPECT_EQ(fa.live, 0);
  }
}

}  // namespace

// ---- The first generation: into the sparse LDL factor, with objective entries ----

#include "math/sparseldl.h"

namespace {

// A sparse LDL factor of m dense columns whose positions are rowmap's.
sparseldl *denseldl(Fix &f) {
  const int32_t m = f.m;
  int32_t st = 0;
  sparseldl *S = sparseldl_create(f.sys, f.T, nullptr, 0, m, &st);
  EXPECT_EQ(st, 0);
  std::vector<int32_t> perm(m), len(m), rows;
  std::vector<int64_t> beg(m);
  for (int32_t i = 0; i < m; i++) perm[f.rowmap[i]] = i;
  for (int32_t j = 0; j < m; j++) {
    beg[j] = (int64_t)rows.size();
    for (int32_t i = j + 1; i < m; i++) rows.push_back(i);
    len[j] = m - 1 - j;
  }
  rows.push_back(0);
  EXPECT_EQ(sparseldl_setperm(S, perm.data()), 0);
  EXPECT_EQ(S->ops.analyze(S, len.data(), beg.data(), rows.data()), 0);
  return S;
}

// D and L (positions, lower, r + m c) of the factor.
Vec ldlsnapshot(sparseldl *S, int32_t m) {
  double *D;
  sparseldl_getdiag(S, &D);
  Vec out((size_t)m * m, 0.0);
  for (int32_t c = 0; c < m; c++) {
    out[c + (size_t)c * m] = D[c];
    const int32_t *r = S->factor->rows + sparseldl_colrowbeg(S, c);
    const double *v = S->factor->L + sparseldl_colvalbeg(S, c);
    for (int32_t i = 0; i < sparseldl_colcount(S, c); i++) out[r[i] + (size_t)c * m] = v[i];
  }
  Vec low;
  for (int32_t c = 0; c < m; c++)
    for (int32_t r = c; r < m; r++) low.push_back(out[r + (size_t)c * m]);
  return low;
}

// <X, W Y W> for full symmetric d x d matrices.
double congruence(int32_t d, const Vec &W, const Vec &X, const Vec &Y) {
  Vec t((size_t)d * d, 0.0), M((size_t)d * d, 0.0);
  for (int32_t i = 0; i < d; i++)
    for (int32_t j = 0; j < d; j++)
      for (int32_t k = 0; k < d; k++) t[i + (size_t)j * d] += W[i + (size_t)k * d] * Y[k + (size_t)j * d];
  for (int32_t i = 0; i < d; i++)
    for (int32_t j = 0; j < d; j++)
      for (int32_t k = 0; k < d; k++) M[i + (size_t)j * d] += t[i + (size_t)k * d] * W[k + (size_t)j * d];
  double s = 0;
  for (size_t q = 0; q < M.size(); q++) s += X[q] * M[q];
  return s;
}

void fgstop(void *, int32_t code, bigint *, int32_t *, int64_t *, int32_t *, double *, int32_t *answer) {
  if (code == 12) *answer = 7;
}

}  // namespace

TEST(IpfacFgSdpSchur, AgainstDenseWithObjective) {
  struct FgCase {
    const char *name;
    std::vector<int32_t> dims;
    int32_t maxent, maxel;
    std::vector<bool> objective;
    double ones = 0.0;  // nonzero: the objective entries are this times the all-ones matrix
  } cases[] = {
      {"sparse tab", {30, 20}, 5, 3, {true, false}},
      {"dense tab and 1 x 1", {12, 1, 5}, 4, 0, {true, true, false}},
      {"objective alone", {6, 4}, 1, 4, {true, true}},
      {"all-ones objective", {12, 5}, 4, 3, {true, true}, -1.5},
  };
  std::mt19937 rng(41);
  for (auto &cs : cases) {
    SCOPED_TRACE(cs.name);
    const int32_t m = 11, c = (int32_t)cs.dims.size();
    Fix f(m, c, rng);
    auto B = makeblocks(rng, m, f.rowmap, cs.dims, cs.maxent, cs.maxel);
    if (std::string(cs.name) == "objective alone") B[1].entries.clear();  // a block with only its objective
    f.load(B);
    // Objective entries: random full triangles on blocks so flagged.
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    mosm *C = mosm_create(f.sys, f.T, 1, c, c + 1, 2000, 0, 0);
    mosm_addrows(C, 1);
    std::vector<Vec> Cfull(c);
    for (int32_t j = 0; j < c; j++) {
      const int32_t d = cs.dims[j];
      mosm_begincol(C, d);
      Cfull[j].assign((size_t)d * d, 0.0);
      if (cs.objective[j]) {
        std::vector<int32_t> si, sj;
        Vec v;
        for (int32_t cc = 0; cc < d; cc++)
          for (int32_t r = cc; r < d; r++)
            if (cs.ones != 0.0 || rng() % 2 || r == cc) {
              double x = cs.ones != 0.0 ? cs.ones : u(rng);
              si.push_back(r), sj.push_back(cc), v.push_back(x);
              Cfull[j][r + (size_t)cc * d] = Cfull[j][cc + (size_t)r * d] = x;
            }
        mosm_addentry(C, 0, (int64_t)si.size(), si.data(), sj.data(), v.data(), 0);
      }
      mosm_endcol(C);
    }
    f.F->ldl = denseldl(f);
    ASSERT_EQ(ipfac_barschursizes(f.F, C, f.A, &f.F->barvarnnz, &f.F->barvarwork), 0);
    double *D;
    sparseldl_getdiag(f.F->ldl, &D);
    for (int32_t i = 0; i < m; i++) D[i] = u(rng);
    for (int64_t t = 0; t < f.F->ldl->factor->lsize; t++) f.F->ldl->factor->L[t] = u(rng);
    // Expected: the pairs of the constraint entries, the couplings and the scalar.
    Vec want = expected(f, B), ywant(m, 0.0);
    double outwant = 0.0;
    for (int32_t j = 0; j < c; j++) {
      if (!cs.objective[j]) continue;
      const int32_t d = cs.dims[j];
      for (auto &e : B[j].entries) ywant[e.row] += congruence(d, B[j].W, Cfull[j], fullentry(B[j], e));
      outwant += congruence(d, B[j].W, Cfull[j], Cfull[j]);
    }
    for (int32_t stop : {0, 1}) {
      Vec before = ldlsnapshot(f.F->ldl, m);
      std::vector<int32_t> iw((size_t)f.F->barvarnnz + 3);
      Vec dw((size_t)f.F->barvarwork + 5), y(m, 3.0);
      double out = 3.0;
      ipfac_setiparam(f.F, 2, 1);
      ipfac_setcallback(f.F, nullptr, stop ? fgstop : nullptr);
      // Odd fill marks: the int area is realigned inside what is left.
      ASSERT_EQ(ipfac_fg_sdpschur(f.F, f.Wpacked.data(), C, f.A, &out, y.data(), 1, (int64_t)iw.size(), iw.data(), 3,
                                  (int64_t)dw.size(), dw.data()),
                stop ? 7 : 0);
      Vec after = ldlsnapshot(f.F->ldl, m);
      if (stop) {
        EXPECT_EQ(after, before);
        EXPECT_EQ(out, 0.0);
        for (double v : y) EXPECT_EQ(v, 0.0);
        continue;
      }
      for (size_t i = 0; i < after.size(); i++)
        EXPECT_NEAR(after[i] - before[i], want[i], 1e-11 * std::fmax(1.0, std::fabs(want[i]))) << i;
      for (int32_t i = 0; i < m; i++) EXPECT_NEAR(y[i], ywant[i], 1e-11 * std::fmax(1.0, std::fabs(ywant[i])));
      EXPECT_NEAR(out, outwant, 1e-11 * std::fmax(1.0, std::fabs(outwant)));
      EXPECT_EQ(f.F->tinfcount[16], 1);
    }
    mosm_free(&C);
  }
  // No semidefinite block: y and out untouched.
  Fix f(4, 0, rng);
  double out = 2.0, y[4] = {2, 2, 2, 2};
  EXPECT_EQ(ipfac_fg_sdpschur(f.F, nullptr, nullptr, nullptr, &out, y, 0, 0, nullptr, 0, 0, nullptr), 0);
  EXPECT_EQ(out, 2.0);
  EXPECT_EQ(y[3], 2.0);
  EXPECT_EQ(f.F->tinfcount[16], 0);
}
