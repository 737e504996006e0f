// First-generation set-up (slot 0) and its analysis through the record it
// leaves: the dense columns, the ordering against a boolean elimination of
// the sparse part, the columns of A in the new row order, the reaches of the
// dense columns against a structural solve with L, and the whole road to the
// assembly against a dense P M_s P';
// slot 3 (the factorization) against L D L' = P M_s P',
// BV = L^-1 P A_d and the capacitance matrix computed densely; its tau
// border and the solves of slots 5, 7, 8 and 9 against the dense Newton
// system.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include "cpub/bufenv.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "cpub/threading.h"
#include "homo/ipfac.h"
#include "homo/ipfacbarschur.h"
#include "homo/ipfacfg.h"
#include "math/deldl.h"
#include "math/mathenv.h"
#include "math/mosm.h"
#include "math/sparseldl.h"
#include "math/spm32.h"
#include "support/fgnewton.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

using Vec = std::vector<double>;
using IVec = std::vector<int32_t>;
using Col = std::vector<std::pair<int32_t, double>>;

void fataltostderr(void *, const char *, int32_t, const char *text, int32_t) { fprintf(stderr, "%s\n", text); }

// A problem: A (m x n) by columns with sorted rows, W (n x nw) with weights
// q, pairs V, U (n x e), all as column lists over the columns of A.
struct Prob {
  int32_t m = 0, n = 0;
  std::vector<Col> A, W, V, U;
  Vec x, q;
};

Prob randomprob(int32_t m, int32_t n, int32_t k, int32_t full, int32_t nw, int32_t e, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.5, 1.5);
  Prob P;
  P.m = m, P.n = n + full;
  P.A.resize(P.n);
  for (int32_t j = 0; j < n; j++) {
    std::set<int32_t> rows;
    while ((int32_t)rows.size() < std::min(k, m)) rows.insert((int32_t)(rng() % m));
    for (int32_t i : rows) P.A[j].push_back({i, (rng() % 2 ? 1 : -1) * u(rng)});
  }
  for (int32_t j = n; j < P.n; j++)
    for (int32_t i = 0; i < m; i++)
      if (rng() % 10) P.A[j].push_back({i, u(rng)});
  auto lists = [&](int32_t cols, int32_t per) {
    std::vector<Col> X(cols);
    for (auto &c : X) {
      std::set<int32_t> v;
      while ((int32_t)v.size() < per) v.insert((int32_t)(rng() % P.n));
      for (int32_t j : v) c.push_back({j, u(rng) - 1.0});
    }
    return X;
  };
  P.W = lists(nw, 2);
  P.V = lists(e, 2);
  P.U = lists(e, 2);
  for (int32_t j = 0; j < P.n; j++) P.x.push_back(u(rng));
  for (int32_t k2 = 0; k2 < nw; k2++) P.q.push_back(k2 % 2 ? -u(rng) : u(rng));
  return P;
}

spm32 *tospm32(sysenv *sys, mathenv *T, const std::vector<Col> &X, int32_t n) {
  int64_t nnz = 0;
  for (auto &c : X) nnz += (int64_t)c.size();
  spm32 *S = spm32_create(sys, T, (int32_t)X.size(), n, nnz);
  int64_t p = 0;
  for (size_t k = 0; k < X.size(); k++) {
    S->start[k] = p;
    for (auto [j, v] : X[k]) S->sub[p] = j, S->val[p++] = v;
    S->nzs[k] = (int32_t)X[k].size();
  }
  return S;
}

struct Env {
  sysenv *sys = nullptr;
  bufenv *buf = nullptr;
  mathenv *T = nullptr;
  threading *pool = nullptr;
  ipfac *F = nullptr;
  spmat *acol = nullptr, *arow = nullptr;
  spm32 *W = nullptr, *V = nullptr, *U = nullptr;
  const Prob &P;
  int32_t *delstatus = nullptr;  // receives sysenv_delete's answer (the leak report)
  mosm *B = nullptr;  // semidefinite constraint blocks (owned), or NULL
  Env(const Prob &p, int32_t threads, lyraxtest::FailAlloc *fa = nullptr, int32_t debug = 0, int32_t nbar = 0) : P(p) {
    sys = fa ? sysenv_create(1, 10, fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                             lyraxtest::failalloc_realloc, lyraxtest::failalloc_free)
             : sysenv_create(1, debug, nullptr, nullptr, nullptr, nullptr, nullptr);
    sysenv_setfatalhook(sys, nullptr, fataltostderr);
    buf = bufenv_create(sys, 64, 0);
    T = mathenv_create(sys, buf);
    int32_t st = 0;
    if (threads > 0) threading_create(sys, &pool, threads, &st);
    F = ipfac_create(sys, buf, buf, T, pool, 0, P.m, P.n, nbar, (int32_t)P.W.size(), (int32_t)P.V.size(), 0);
    acol = lyraxtest::colsmatrix(sys, T, P.m, P.A);
    spmat_transpose(acol, nullptr, 0, 0, &arow);
    W = tospm32(sys, T, P.W, P.n);
    V = tospm32(sys, T, P.V, P.n);
    U = tospm32(sys, T, P.U, P.n);
  }
  ~Env() {
    ipfac_destroy(&F);
    mosm_free(&B);
    spm32_free(&W);
    spm32_free(&V);
    spm32_free(&U);
    spmat_free(&acol);
    spmat_free(&arow);
    threading_delete(&pool);
    mathenv_free(&T);
    bufenv_delete(&buf);
    const int32_t st = sysenv_delete(&sys);
    if (delstatus) *delstatus = st;
  }
  int32_t setup(const int32_t *colfilter = nullptr, const int32_t *grpkey = nullptr) {
    return F->op.fgsetup(F, colfilter, grpkey, nullptr, W, V, U, acol, arow, B, nullptr);
  }
};

// The dense columns the record names: of A (densea) and of A W (wdense > 0).
struct DenseSet {
  std::vector<bool> a, w;
};
DenseSet denseset(const ipfac *F, const Prob &P) {
  DenseSet d{std::vector<bool>(P.n, false), std::vector<bool>(P.W.size(), false)};
  for (int32_t i = 0; i < F->numdensea; i++) d.a[F->densea[i]] = true;
  for (size_t k = 0; k < P.W.size(); k++) d.w[k] = F->wdense[k] > 0;
  return d;
}

// Dense columns of A W (rows unpermuted).
Vec awcolumn(const Prob &P, int32_t k) {
  Vec v(P.m, 0.0);
  for (auto [j, f] : P.W[k])
    for (auto [i, a] : P.A[j]) v[i] += f * a;
  return v;
}
Vec xcolumn(const Prob &P, const std::vector<Col> &X, int32_t k) {
  Vec v(P.m, 0.0);
  for (auto [j, f] : X[k])
    for (auto [i, a] : P.A[j]) v[i] += f * a;
  return v;
}

// M_s without the dense columns, rows unpermuted.
std::vector<Vec> densems(const Prob &P, const DenseSet &d) {
  const int32_t m = P.m;
  std::vector<Vec> M(m, Vec(m, 0.0));
  for (int32_t j = 0; j < P.n; j++)
    if (!d.a[j])
      for (auto [a, va] : P.A[j])
        for (auto [b, vb] : P.A[j]) M[a][b] += va * P.x[j] * vb;
  for (size_t k = 0; k < P.W.size(); k++)
    if (!d.w[k]) {
      Vec v = awcolumn(P, (int32_t)k);
      for (int32_t a = 0; a < m; a++)
        for (int32_t b = 0; b < m; b++) M[a][b] += v[a] * P.q[k] * v[b];
    }
  for (size_t k = 0; k < P.V.size(); k++) {
    Vec v = xcolumn(P, P.V, (int32_t)k), w = xcolumn(P, P.U, (int32_t)k);
    for (int32_t a = 0; a < m; a++)
      for (int32_t b = 0; b < m; b++) M[a][b] += v[a] * w[b] + w[a] * v[b];
  }
  return M;
}

// Structural pattern of M_s (every product counted, no cancellation).
std::vector<std::vector<bool>> patternms(const Prob &P, const DenseSet &d) {
  const int32_t m = P.m;
  std::vector<std::vector<bool>> S(m, std::vector<bool>(m, false));
  auto couple = [&](const std::set<int32_t> &r1, const std::set<int32_t> &r2) {
    for (int32_t a : r1)
      for (int32_t b : r2) S[a][b] = S[b][a] = true;
  };
  auto rowsof = [&](const Col &c) {
    std::set<int32_t> r;
    for (auto [j, f] : c)
      for (auto [i, a] : P.A[j]) r.insert(i);
    return r;
  };
  for (int32_t j = 0; j < P.n; j++)
    if (!d.a[j]) {
      std::set<int32_t> r;
      for (auto [i, a] : P.A[j]) r.insert(i);
      couple(r, r);
    }
  for (size_t k = 0; k < P.W.size(); k++)
    if (!d.w[k]) couple(rowsof(P.W[k]), rowsof(P.W[k]));
  for (size_t k = 0; k < P.V.size(); k++) couple(rowsof(P.V[k]), rowsof(P.U[k]));
  return S;
}

// The pattern of the Cholesky factor of S in the order perm (position ->
// row) by boolean elimination: L[i][k] for i > k.
std::vector<std::vector<bool>> booleanfill(const std::vector<std::vector<bool>> &S, const IVec &perm) {
  const int32_t m = (int32_t)perm.size();
  std::vector<std::vector<bool>> L(m, std::vector<bool>(m, false));
  for (int32_t a = 0; a < m; a++)
    for (int32_t b = 0; b < m; b++) L[a][b] = a != b && S[perm[a]][perm[b]];
  for (int32_t k = 0; k < m; k++) {
    IVec below;
    for (int32_t i = k + 1; i < m; i++)
      if (L[i][k]) below.push_back(i);
    for (int32_t a : below)
      for (int32_t b : below) L[a][b] = L[a][b] || a != b;
  }
  return L;
}

// D and L of the sparse factor as a dense lower triangle (positions).
std::vector<Vec> factorstore(sparseldl *S, int32_t m) {
  double *D;
  sparseldl_getdiag(S, &D);
  std::vector<Vec> got(m, Vec(m, 0.0));
  for (int32_t c = 0; c < m; c++) {
    got[c][c] = D[c];
    const int32_t *r = S->factor->rows + sparseldl_colrowbeg(S, c);
    const double *v = S->factor->L + sparseldl_colvalbeg(S, c);
    for (int32_t i = 0; i < sparseldl_colcount(S, c); i++) got[r[i]][c] = v[i];
  }
  return got;
}

void zerofactor(sparseldl *S, int32_t m) {
  double *D;
  sparseldl_getdiag(S, &D);
  std::fill(D, D + m, 0.0);
  std::fill(S->factor->L, S->factor->L + S->factor->lsize, 0.0);
}

double maxrel(const std::vector<Vec> &ref, const std::vector<Vec> &got) {
  double big = 1e-300, err = 0.0;
  for (size_t c = 0; c < ref.size(); c++)
    for (size_t i = c; i < ref.size(); i++) {
      big = std::max(big, std::fabs(ref[i][c]));
      err = std::max(err, std::fabs(ref[i][c] - got[i][c]));
    }
  return err / big;
}

// Checks the record of a successful slot 0 against the problem: the order,
// its fill, the columns of A in the new order, the dense-column reaches and
// the assembly of M_s.
void checksetup(Env &E, const std::string &what) {
  ipfac *F = E.F;
  const Prob &P = E.P;
  const int32_t m = P.m;
  ASSERT_NE(F->ldl, nullptr) << what;
  IVec perm(sparseldl_getperm(F->ldl), sparseldl_getperm(F->ldl) + m);
  IVec iperm(sparseldl_getinvperm(F->ldl), sparseldl_getinvperm(F->ldl) + m);
  IVec sorted = perm;
  std::sort(sorted.begin(), sorted.end());
  for (int32_t i = 0; i < m; i++) ASSERT_EQ(sorted[i], i) << what;
  for (int32_t i = 0; i < m; i++) ASSERT_EQ(iperm[perm[i]], i) << what;
  DenseSet d = denseset(F, P);
  int32_t nd = 0, ndw = 0;
  for (bool b : d.a) nd += b;
  for (bool b : d.w) ndw += b;
  EXPECT_EQ(F->numdense, nd + ndw) << what;
  EXPECT_EQ(F->iinf[3], m + F->numdense) << what;
  EXPECT_EQ(F->iinf[8], ndw) << what;
  EXPECT_GT(F->worklen, 0) << what;
  // The dense A W columns are numbered after those of A, in column order.
  int32_t next = F->numdensea;
  for (size_t k = 0; k < P.W.size(); k++)
    if (d.w[k]) EXPECT_EQ(F->wdense[k], ++next) << what;
  // Fill and Schur counts against the boolean elimination.
  auto S = patternms(P, d);
  int64_t snz = 0;
  for (int32_t a = 0; a < m; a++)
    for (int32_t b = a + 1; b < m; b++) snz += S[a][b];
  EXPECT_EQ(F->linf[1], snz + m) << what;
  // The symbolic count is the exact fill; the stored pattern (supernodes
  // may keep explicit zeros) holds every entry of it.
  const auto Lb = booleanfill(S, perm);
  int64_t fill = 0;
  for (int32_t c = 0; c < m; c++) {
    std::vector<bool> in(m, false);
    const int32_t *r = F->ldl->factor->rows + sparseldl_colrowbeg(F->ldl, c);
    for (int32_t i = 0; i < sparseldl_colcount(F->ldl, c); i++) in[r[i]] = true;
    for (int32_t i = c + 1; i < m; i++)
      if (Lb[i][c]) {
        fill++;
        ASSERT_TRUE(in[i]) << what << " L(" << i << ", " << c << ")";
      }
  }
  EXPECT_EQ(F->linf[4], fill + m) << what;
  int64_t vnz = 0;
  for (int32_t j = 0; j < P.n; j++)
    if (d.a[j]) vnz += (int64_t)P.A[j].size();
  for (size_t k = 0; k < P.W.size(); k++)
    if (d.w[k]) vnz += F->awcollen[k];
  EXPECT_EQ(F->linf[14], m + F->numdense + snz + vnz) << what;
  const int64_t nd2 = F->numdense;
  EXPECT_EQ(F->linf[15], nd2 + fill + m + F->densenz + nd2 * (nd2 - 1) / 2) << what;
  // Columns of A and of A W list their rows in position order, numbers kept.
  for (int32_t j = 0; j < P.n; j++) {
    IVec got(E.acol->sub + E.acol->beg[j], E.acol->sub + E.acol->end[j]), want;
    for (auto [i, v] : P.A[j]) want.push_back(i);
    std::sort(want.begin(), want.end(), [&](int32_t a, int32_t b) { return iperm[a] < iperm[b]; });
    ASSERT_EQ(got, want) << what << " column " << j;
  }
  for (size_t k = 0; k < P.W.size(); k++)
    for (int32_t t = 1; t < F->awcollen[k]; t++)
      ASSERT_LT(iperm[F->awcolsub[F->awcolbeg[k] + t - 1]], iperm[F->awcolsub[F->awcolbeg[k] + t]]) << what;
  // Reaches of the dense columns: the structural solve with L.
  if (F->numdense > 0) {
    std::vector<std::vector<bool>> Lp(m, std::vector<bool>(m, false));
    for (int32_t c = 0; c < m; c++) {
      const int32_t *r = F->ldl->factor->rows + sparseldl_colrowbeg(F->ldl, c);
      for (int32_t i = 0; i < sparseldl_colcount(F->ldl, c); i++) Lp[r[i]][c] = true;
    }
    std::vector<std::set<int32_t>> byrow(m);
    int64_t K = 0;
    int32_t maxF = 0;
    for (int32_t i = 0; i < F->numdense; i++) {
      const int32_t v = F->densecol[i];
      std::vector<bool> hit(m, false);
      if (v < P.n) {
        EXPECT_TRUE(d.a[v]) << what;
        for (auto [r, a] : P.A[v]) hit[iperm[r]] = true;
      } else {
        EXPECT_TRUE(d.w[v - P.n]) << what;
        for (auto [j, f] : P.W[v - P.n])
          for (auto [r, a] : P.A[j]) hit[iperm[r]] = true;
      }
      for (int32_t c = 0; c < m; c++)
        if (hit[c])
          for (int32_t r = c + 1; r < m; r++) hit[r] = hit[r] || Lp[r][c];
      IVec want;
      for (int32_t r = 0; r < m; r++)
        if (hit[r]) want.push_back(r), byrow[r].insert(i);
      const int32_t p = F->denseperm[i];
      IVec got(F->densecolsub + F->densecolbeg[p], F->densecolsub + F->densecolbeg[p] + F->densecollen[p]);
      EXPECT_EQ(got, want) << what << " dense column " << i;
      K += (int64_t)want.size();
    }
    EXPECT_EQ(F->densenz, K) << what;
    EXPECT_EQ(F->linf[7], K) << what;
    for (int32_t r = 0; r < m; r++) {
      IVec got(F->denserowpat->sub + F->denserowpat->start[r],
               F->denserowpat->sub + F->denserowpat->start[r] + F->denserowpat->nzs[r]);
      EXPECT_EQ(got, IVec(byrow[r].begin(), byrow[r].end())) << what << " row " << r;
      maxF = std::max(maxF, (int32_t)byrow[r].size());
    }
    EXPECT_EQ(F->iinf[10], maxF) << what;
    if (F->numdense <= 5) EXPECT_EQ(F->densebycol, 1) << what;
    // Row classes: the rows of a class meet the same dense columns, rows of
    // two classes different ones, every row once.
    std::vector<int32_t> seen(m, 0);
    std::set<std::set<int32_t>> sets;
    for (int32_t c = 0; c < F->rowclassnum; c++) {
      ASSERT_LT(F->rowclassbeg[c], F->rowclassbeg[c + 1]) << what;
      const std::set<int32_t> &first = byrow[F->rowclassrows[F->rowclassbeg[c]]];
      EXPECT_TRUE(sets.insert(first).second) << what;
      for (int32_t t = F->rowclassbeg[c]; t < F->rowclassbeg[c + 1]; t++) {
        const int32_t r = F->rowclassrows[t];
        seen[r]++;
        EXPECT_EQ(F->rowclassof[r], c);
        EXPECT_EQ(byrow[r], first) << what;
      }
    }
    EXPECT_EQ(F->rowclassbeg[F->rowclassnum], m) << what;
    for (int32_t r = 0; r < m; r++) EXPECT_EQ(seen[r], 1) << what;
    ASSERT_NE(F->densefac, nullptr);
    EXPECT_EQ(F->denseblkbeg[0], 0);
    EXPECT_EQ(F->denseblkbeg[F->denseblknum], F->numdense);
  }
  // The assembly of the sparse part for the problem's weights.
  zerofactor(F->ldl, m);
  std::vector<int64_t> iw((size_t)F->iworksize / 2 + 2);
  Vec dw((size_t)F->dworksize + 1);
  ASSERT_EQ(ipfac_fg_assemble(F, P.x.data(), E.W, P.q.data(), E.V, E.U, E.acol, E.arow, perm.data(), iperm.data(), 0,
                              F->iworksize, reinterpret_cast<int32_t *>(iw.data()), 0, F->dworksize, dw.data()),
            0);
  auto M = densems(P, d);
  std::vector<Vec> ref(m, Vec(m, 0.0));
  for (int32_t a = 0; a < m; a++)
    for (int32_t b = 0; b < m; b++) ref[a][b] = M[perm[a]][perm[b]];
  EXPECT_LT(maxrel(ref, factorstore(F->ldl, m)), 1e-13) << what;
}

}  // namespace

TEST(IpfacFgSetup, RandomStructuresThroughTheAssembly) {
  struct Case {
    const char *name;
    int32_t m, n, k, full, nw, e, threads;
    bool keys;
  } cases[] = {
      {"sparse", 40, 60, 3, 0, 0, 0, 1, false},
      {"dense columns", 300, 900, 2, 4, 0, 0, 4, false},
      {"W and pairs", 300, 800, 2, 2, 6, 3, 4, false},
      {"group keys", 50, 90, 2, 0, 4, 2, 1, true},
  };
  for (auto &c : cases) {
    Prob P = randomprob(c.m, c.n, c.k, c.full, c.nw, c.e, 11 + c.m);
    // Columns of one group share their weight.
    IVec key(P.n);
    for (int32_t j = 0; j < P.n; j++) key[j] = j % 7;
    if (c.keys)
      for (int32_t j = 7; j < P.n; j++) P.x[j] = P.x[j % 7];
    Env E(P, c.threads);
    ASSERT_EQ(E.setup(nullptr, c.keys ? key.data() : nullptr), 0) << c.name;
    EXPECT_EQ(E.F->fgworksize, 24 * E.F->numtasks);
    EXPECT_EQ(E.F->tinfcount[67], 1);
    if (c.full > 0) EXPECT_GE(E.F->numdensea, 1) << c.name;
    if (c.nw == 0) {
      EXPECT_EQ(E.F->awcollen, nullptr);
      EXPECT_EQ(E.F->awnnz, 0);
    }
    if (c.e == 0) EXPECT_EQ(E.F->aucollen, nullptr);
    checksetup(E, c.name);
  }
}

TEST(IpfacFgSetup, NetlibStructures) {
  int32_t done = 0;
  for (const char *name : {"afiro", "adlittle", "sc105", "fit1p"}) {
    const std::string path = lyraxtest::shared_data((std::string("netlib/") + name + ".mps.gz").c_str());
    Prob P;
    std::vector<Col> cols;
    if (!lyraxtest::file_exists(path) || !lyraxtest::readacols(path, P.m, cols)) continue;
    if (std::string(name) == "fit1p" && P.m > 700) continue;
    P.A = cols;
    P.n = (int32_t)cols.size();
    for (auto &c : P.A) std::sort(c.begin(), c.end());
    std::mt19937 rng(5);
    for (int32_t j = 0; j < P.n; j++) P.x.push_back(0.1 + (rng() % 100) / 10.0);
    Env E(P, 4);
    ASSERT_EQ(E.setup(), 0) << name;
    checksetup(E, name);
    done++;
  }
  if (done == 0) GTEST_SKIP() << "no Netlib files";
}

namespace {

// The progress callback: answers at the start (code 0) or at the end (1).
struct Answers {
  int32_t atstart = 0, atend = 0;
  IVec codes;
};
void answer(void *h, int32_t code, bigint *, int32_t *, int64_t *, int32_t *, double *, int32_t *stop) {
  auto &a = *static_cast<Answers *>(h);
  if (code == 0 || code == 1) a.codes.push_back(code);
  if (code == 0) *stop = a.atstart;
  if (code == 1) *stop = a.atend;
}

// m = 300 with one column covering most rows (column n - 1).
Prob onedense(uint32_t seed) { return randomprob(300, 900, 2, 1, 0, 0, seed); }

}  // namespace

TEST(IpfacFgSetup, CallbackAnswers) {
  Prob P = randomprob(30, 50, 3, 0, 2, 1, 3);
  {
    Env E(P, 1);
    Answers a;
    a.atstart = 3;
    ipfac_setcallback(E.F, &a, answer);
    EXPECT_EQ(E.setup(), 3);
    EXPECT_EQ(E.F->ldl, nullptr);
    EXPECT_EQ(E.F->awcollen, nullptr);
    EXPECT_EQ(E.F->work, nullptr);
    EXPECT_EQ(E.F->dwork1, nullptr);
    EXPECT_EQ(a.codes, (IVec{0, 1}));
    EXPECT_EQ(E.F->tinfcount[67], 1);
  }
  {
    Env E(P, 1);
    Answers a;
    a.atend = 5;
    ipfac_setcallback(E.F, &a, answer);
    EXPECT_EQ(E.setup(), 5);
    EXPECT_NE(E.F->ldl, nullptr);
    EXPECT_NE(E.F->dwork1, nullptr);
    EXPECT_EQ(E.F->fgworksize, 24);
  }
}

TEST(IpfacFgSetupDeathTest, ColumnFilterStops) {
  Prob P = randomprob(10, 12, 2, 0, 0, 0, 4);
  IVec filter(P.n, 1);
  EXPECT_DEATH(
      {
        Env E(P, 1);
        E.setup(filter.data());
      },
      "Assertion failed");
}

// Without a thread pool the set-up answers a status at once (it used to
// stop the process on its consistency check of the pool).
TEST(IpfacFgSetup, NoThreadPoolAnswersAStatus) {
  Prob P = randomprob(20, 30, 3, 0, 1, 0, 5);
  Env E(P, 0);
  ASSERT_EQ(E.F->pool, nullptr);
  Answers a;
  ipfac_setcallback(E.F, &a, answer);
  EXPECT_EQ(E.setup(), IPFAC_FG_NOPOOL);
  EXPECT_EQ(E.F->ldl, nullptr);
  EXPECT_EQ(E.F->awcollen, nullptr);
  EXPECT_TRUE(a.codes.empty());
}

// A second set-up replaces the first one's structures (they used to leak):
// the debug-memory report of the system environment stays empty.
TEST(IpfacFgSetup, SecondSetupLeaksNothing) {
  Prob P = randomprob(300, 800, 2, 2, 4, 2, 6);
  P.W[0] = {{P.n - 1, 1.0}};  // a dense A W column
  lyraxtest::FailAlloc fa;
  int32_t report = -1;
  {
    Env E(P, 2, &fa);
    E.delstatus = &report;
    ASSERT_EQ(E.setup(), 0);
    ASSERT_GT(E.F->numdense, 0);
    ASSERT_EQ(E.setup(), 0);
    checksetup(E, "second set-up");
  }
  EXPECT_EQ(report, 0);
  EXPECT_EQ(fa.live, 0);
}

// A flag of A W set on entry empties that column's product pattern; on a
// repeated set-up the previous analysis' flags are forgotten first, so that
// no column of W drops out of the normal matrix (see the test above).
TEST(IpfacFgSetup, FlaggedWColumnOnEntry) {
  Prob P = randomprob(30, 50, 3, 0, 3, 0, 14);
  Env E(P, 1);
  E.F->wdense[1] = 1;
  ipfac_setiparam(E.F, 5, 0);
  ASSERT_EQ(E.setup(), 0);
  EXPECT_EQ(E.F->awcollen[1], 0);
  EXPECT_GT(E.F->awcollen[0], 0);
  EXPECT_EQ(E.F->wdense[1], 1);  // dense without detection
  EXPECT_EQ(E.F->numdense, 1);
}

namespace {

// Failing-allocator sweep: the k-th allocation after prepare(E) fails, for k
// = 1, 2, ... until run(E) meets no failure; run answers 1 on a failure, 0
// at the end, and nothing leaks.
template <class Prepare, class Run>
void sweep(const Prob &P, int64_t limit, Prepare prepare, Run run) {
  bool done = false;
  for (int64_t k = 1; !done && k < limit; k++) {
    lyraxtest::FailAlloc fa;
    {
      Env E(P, 2, &fa);
      prepare(E);
      fa.fail_at = fa.count + k;
      const int32_t st = run(E);
      done = !fa.failed;
      fa.fail_at = 0;
      EXPECT_EQ(st, done ? 0 : 1) << k;
    }
    EXPECT_EQ(fa.live, 0) << k;
  }
  EXPECT_TRUE(done);
}

}  // namespace

TEST(IpfacFgSetup, FailingAllocator) {
  Prob P = randomprob(40, 60, 3, 1, 3, 2, 7);
  sweep(P, 2000, [](Env &) {}, [](Env &E) { return E.setup(); });
}

TEST(IpfacFgSetup, DenseColumnsAndTheirProtection) {
  // The long column is dense; as a variable of a pair whose two sides reach
  // rows it is protected, unless one side reaches none.
  struct Case {
    const char *name;
    int32_t detect;
    int32_t pair;  // 0 none, 1 both sides reach rows, 2 U reaches none
    bool dense;
  } cases[] = {
      {"peeled", 1, 0, true},
      {"detection off", 0, 0, false},
      {"protected", 1, 1, false},
      {"one-sided pair", 1, 2, true},
  };
  for (auto &c : cases) {
    Prob P = onedense(8);
    const int32_t j = P.n - 1;
    if (c.pair) {
      P.A.push_back({});  // a variable without rows
      P.n++;
      P.x.push_back(1.0);
      P.V = {{{j, 1.0}}};
      P.U = {{{c.pair == 1 ? 0 : P.n - 1, 1.0}}};
    }
    Env E(P, 4);
    ipfac_setiparam(E.F, 5, c.detect);
    ASSERT_EQ(E.setup(), 0) << c.name;
    EXPECT_EQ(E.F->numdensea == 1 && E.F->densea[0] == j, c.dense) << c.name;
    checksetup(E, c.name);
  }
}

TEST(IpfacFgSetup, DenseColumnsOfAWAreNumberedAfterThoseOfA) {
  Prob P = randomprob(300, 900, 2, 3, 4, 0, 9);
  const int32_t n = P.n;
  P.W[1] = {{n - 1, 1.0}, {3, 0.5}};
  P.W[3] = {{n - 2, -1.0}};
  Env E(P, 4);
  ASSERT_EQ(E.setup(), 0);
  EXPECT_EQ(E.F->numdensea, 3);
  EXPECT_EQ(E.F->wdense[0], 0);
  EXPECT_EQ(E.F->wdense[1], 4);
  EXPECT_EQ(E.F->wdense[2], 0);
  EXPECT_EQ(E.F->wdense[3], 5);
  EXPECT_EQ(E.F->densecol[3], n + 1);
  EXPECT_EQ(E.F->densecol[4], n + 3);
  checksetup(E, "A W");
}

TEST(IpfacFgSetup, OrderMethodsAndSmallCases) {
  Prob P = randomprob(60, 120, 3, 0, 0, 0, 10);
  for (int32_t om : {1, 2, 3}) {
    Env E(P, 2);
    ipfac_setordermethod(E.F, om);
    ASSERT_EQ(E.setup(), 0) << om;
    EXPECT_EQ(E.F->iinf[1], om == 1 ? 0 : 1) << om;
    if (om == 3) EXPECT_EQ(E.F->iinf[2], 1);
    checksetup(E, "order method " + std::to_string(om));
  }
  // No off-diagonal entry (one row per column): the partitioning order is
  // tried only when asked for.
  Prob Dg = randomprob(30, 40, 1, 0, 0, 0, 11);
  for (int32_t om : {0, 2}) {
    Env E(Dg, 1);
    ipfac_setordermethod(E.F, om);
    ASSERT_EQ(E.setup(), 0) << om;
    EXPECT_EQ(E.F->linf[1], Dg.m);
    EXPECT_EQ(E.F->iinf[1], om == 2 ? 1 : 0) << om;
    checksetup(E, "diagonal, order method " + std::to_string(om));
  }
  // One row; rows without entries.
  for (int32_t m : {1, 5}) {
    Prob Q = randomprob(m, 6, 1, 0, 1, 1, 12);
    Env E(Q, 1);
    ASSERT_EQ(E.setup(), 0) << m;
    checksetup(E, "m = " + std::to_string(m));
  }
}

TEST(IpfacFgSetup, WClosure) {
  // W columns over variables: 0 {1, 2}, 1 {2, 3}, 2 {3, 4}, 3 {6}.
  Prob P = randomprob(8, 8, 2, 0, 0, 0, 13);
  P.W = {{{1, 1.0}, {2, 1.0}}, {{2, 1.0}, {3, 1.0}}, {{3, 1.0}, {4, 1.0}}, {{6, 1.0}}};
  Env E(P, 1);
  IVec len = {2, 2, 2, 2};
  E.F->awcollen = len.data();
  IVec f = {1, 0, 0, 0};
  ASSERT_EQ(ipfac_fg_wclosure(E.F, E.W, f.data()), 0);
  EXPECT_EQ(f, (IVec{2, 2, 2, 0}));  // transitive
  len[1] = 0;  // an empty A W column is never made dense
  f = {1, 0, 0, 0};
  ASSERT_EQ(ipfac_fg_wclosure(E.F, E.W, f.data()), 0);
  EXPECT_EQ(f, (IVec{2, 0, 0, 0}));
  E.F->awcollen = nullptr;
}

TEST(IpfacFgSetup, BorderPattern) {
  // Two dense columns of A (rows {0, 2} and {1, 2, 3}) before four rows
  // coupled 0-1 and 2-3 in the S pattern.
  Prob P;
  P.m = 4, P.n = 3;
  P.A = {{{0, 1.0}, {2, 1.0}}, {{1, 1.0}, {2, 1.0}, {3, 1.0}}, {{0, 1.0}}};
  P.x = {1, 1, 1};
  Env E(P, 1);
  IVec mark = {1, 1, 0}, len = {1, 0, 1, 0}, idx = {1, 3};
  std::vector<int64_t> beg = {0, 1, 1, 2};
  int32_t h = 0;
  int64_t *hs;
  int32_t *hl, *hi;
  ASSERT_EQ(ipfac_fg_borderpattern(E.F, mark.data(), nullptr, E.acol, beg.data(), len.data(), idx.data(), &h, &hs, &hl,
                                   &hi),
            0);
  ASSERT_EQ(h, 6);
  std::vector<IVec> want = {{2, 4}, {3, 4, 5}, {3}, {}, {5}, {}};
  for (int32_t v = 0; v < h; v++) EXPECT_EQ(IVec(hi + hs[v], hi + hs[v] + hl[v]), want[v]) << v;
  for (void *p : {(void *)hs, (void *)hl, (void *)hi}) sysenv_free(E.sys, __FILE__, __LINE__, p);
}

namespace {

// The record as the analysis leaves it for the dense-column set-up: nd full
// columns of A dense, a sparse LDL factor of the full pattern (one wide
// supernode) in the natural order.
void densestate(Env &E, int32_t nd) {
  ipfac *F = E.F;
  const int32_t m = E.P.m;
  int32_t st = 0;
  F->ldl = sparseldl_create(E.sys, E.T, E.pool, 1, m, &st);
  ASSERT_EQ(st, 0);
  IVec perm(m), len(m), rows;
  std::vector<int64_t> beg(m);
  std::iota(perm.begin(), perm.end(), 0);
  for (int32_t j = 0; j < m; j++) {
    beg[j] = (int64_t)rows.size();
    for (int32_t i = j + 1; i < m; i++) rows.push_back(i);
    len[j] = m - 1 - j;
  }
  rows.push_back(0);
  ASSERT_EQ(sparseldl_setperm(F->ldl, perm.data()), 0);
  ASSERT_EQ(F->ldl->ops.analyze(F->ldl, len.data(), beg.data(), rows.data()), 0);
  F->numdense = F->numdensea = nd;
  for (int32_t **p : {&F->densea, &F->densecol, &F->denseperm, &F->densework})
    *p = static_cast<int32_t *>(sysenv_alloc(E.sys, __FILE__, __LINE__, (uint64_t)nd, sizeof(int32_t)));
  for (int32_t i = 0; i < nd; i++) F->densea[i] = i;
}

}  // namespace

TEST(IpfacFgSetup, DenseColumnBlocks) {
  struct Case {
    int32_t m, threads;
    IVec beg;
  } cases[] = {
      {60, 4, {0, 8}},      // 8 * 60 * 59 reach flops, below 100000: one block
      {130, 4, {0, 4, 8}},  // 134160: two blocks, the closing column opens the next
      {130, 1, {0, 8}},     // one task
  };
  for (auto &c : cases) {
    Prob P;
    P.m = c.m, P.n = 8;
    P.A.resize(8);
    for (auto &col : P.A)
      for (int32_t i = 0; i < c.m; i++) col.push_back({i, 1.0});
    P.x.assign(8, 1.0);
    Env E(P, c.threads);
    densestate(E, 8);
    int64_t K = -1;
    bigint fl[4];
    ASSERT_EQ(ipfac_setupbv(E.F, E.W, E.acol, nullptr, E.F->wdense, &K, &fl[0], &fl[1], &fl[2], &fl[3]), 0);
    EXPECT_EQ(K, 8 * (int64_t)c.m);
    EXPECT_EQ(bigint_todouble(&fl[0]), 8.0 * c.m * (c.m - 1));
    EXPECT_EQ(bigint_todouble(&fl[1]), (double)c.m * 8 * 9);  // every row meets all 8
    EXPECT_EQ(bigint_todouble(&fl[3]), (double)c.m * 8 * 9);  // one large class
    EXPECT_EQ(E.F->densebycol, 0);  // one wide supernode
    EXPECT_EQ(E.F->rowclassnum, 1);
    EXPECT_EQ(E.F->rowclassthreaded, c.threads > 1 ? 1 : 0);
    EXPECT_EQ(E.F->rowclasswork, 3 * E.T->alignunit + 64 * (64 + 1 + 16));
    EXPECT_EQ(E.F->iinf[10], 8);
    EXPECT_EQ(IVec(E.F->denseblkbeg, E.F->denseblkbeg + E.F->denseblknum + 1), c.beg) << c.m << " " << c.threads;
    EXPECT_EQ(E.F->denseiwork, 6 * (int64_t)c.m + 32);
    EXPECT_EQ(E.F->tinfcount[106], 1);
  }
  // No dense column: nothing changes but the counters and K.
  Prob P = randomprob(10, 12, 2, 0, 0, 0, 15);
  Env E(P, 1);
  int64_t K = -1;
  bigint fl[4];
  EXPECT_EQ(ipfac_setupbv(E.F, E.W, E.acol, nullptr, E.F->wdense, &K, &fl[0], &fl[1], &fl[2], &fl[3]), 0);
  EXPECT_EQ(K, 0);
  EXPECT_EQ(E.F->densecollen, nullptr);
  EXPECT_EQ(E.F->tinfcount[106], 0);
}

// ---------------------------------------------------------------------------
// Slot 3: the factorization up to the dense LDL factor of C.
// ---------------------------------------------------------------------------

#include "math/spchol.h"

namespace {

struct Factored {
  std::vector<Vec> L;  // unit lower, positions
  Vec D;
  std::vector<Vec> BV;  // m x nd, dense numbers
  std::vector<Vec> C;   // the capacitance matrix reproduced from its factors, dense order
};

// The buffers slot 3 takes, and the call.
using Buffers = lyraxtest::FgBuffers;

int32_t factor(Env &E, const Vec &x, const Vec &q, Buffers &b, int32_t factoronly = 1, double beta = 0.0) {
  int64_t dused = 0;
  return E.F->op.fgfactor(E.F, factoronly, x.data(), E.W, q.data(), E.V, beta, E.U, nullptr, E.acol, E.arow, nullptr,
                          nullptr, nullptr, nullptr, 0, (int64_t)b.iw.size() * 2, reinterpret_cast<int32_t *>(b.iw.data()),
                          &dused, (int64_t)b.dw.size(), b.dw.data());
}

Factored readfactor(ipfac *F) {
  const int32_t m = F->numrow, nd = F->numdense;
  Factored r;
  r.L.assign(m, Vec(m, 0.0));
  r.D.assign(m, 0.0);
  double *D;
  sparseldl_getdiag(F->ldl, &D);
  for (int32_t c = 0; c < m; c++) {
    r.L[c][c] = 1.0, r.D[c] = D[c];
    const int32_t *rw = F->ldl->factor->rows + sparseldl_colrowbeg(F->ldl, c);
    const double *v = F->ldl->factor->L + sparseldl_colvalbeg(F->ldl, c);
    for (int32_t i = 0; i < sparseldl_colcount(F->ldl, c); i++) r.L[rw[i]][c] = v[i];
  }
  r.BV.assign(m, Vec(nd, 0.0));
  const spm32 *R = F->denserowpat;
  for (int32_t k = 0; nd > 0 && k < m; k++)
    for (int64_t e = R->start[k]; e < R->start[k] + R->nzs[k]; e++) r.BV[k][R->sub[e]] = R->val[e];
  // C = Ld Dd Ld' from the packed factor of the dense LDL object.
  r.C.assign(nd, Vec(nd, 0.0));
  std::vector<Vec> Ld(nd, Vec(nd, 0.0));
  for (int32_t i = 0; i < nd; i++) {
    Ld[i][i] = 1.0;
    for (int32_t j = i + 1; j < nd; j++) Ld[j][i] = F->denselower[(int64_t)i * (nd - 1) - (int64_t)i * (i - 1) / 2 + (j - i) - 1];
  }
  for (int32_t a = 0; a < nd; a++)
    for (int32_t b = 0; b < nd; b++)
      for (int32_t k = 0; k < nd; k++) r.C[a][b] += Ld[a][k] * F->densediag[k] * Ld[b][k];
  return r;
}

// The dense columns (positions) and their weights.
std::vector<Vec> densecolumns(ipfac *F, const Prob &P, const IVec &iperm) {
  std::vector<Vec> Ad;
  for (int32_t i = 0; i < F->numdense; i++) {
    const int32_t t = F->densecol[i];
    Vec v = t < P.n ? Vec(P.m, 0.0) : awcolumn(P, t - P.n), w(P.m, 0.0);
    if (t < P.n)
      for (auto [r, a] : P.A[t]) v[r] = a;
    for (int32_t r = 0; r < P.m; r++) w[iperm[r]] = v[r];
    Ad.push_back(w);
  }
  return Ad;
}

// Checks slot 3's record against dense references: L D L' = P M_s P', BV =
// L^-1 P A_d, C and its factors; returns BV.
std::vector<Vec> checkfactor(Env &E, const Vec &x, const Vec &q, const std::string &what) {
  ipfac *F = E.F;
  Prob P = E.P;
  P.x = x, P.q = q;
  const int32_t m = P.m, nd = F->numdense;
  IVec perm(sparseldl_getperm(F->ldl), sparseldl_getperm(F->ldl) + m);
  IVec iperm(sparseldl_getinvperm(F->ldl), sparseldl_getinvperm(F->ldl) + m);
  Factored f = readfactor(F);
  auto M = densems(P, denseset(F, P));
  std::vector<Vec> ref(m, Vec(m, 0.0)), got(m, Vec(m, 0.0));
  for (int32_t a = 0; a < m; a++)
    for (int32_t b = 0; b < m; b++) ref[a][b] = M[perm[a]][perm[b]];
  for (int32_t a = 0; a < m; a++)
    for (int32_t b = 0; b <= a; b++)
      for (int32_t k = 0; k <= b; k++) got[a][b] += f.L[a][k] * f.D[k] * f.L[b][k];
  EXPECT_LT(maxrel(ref, got), 1e-10) << what;
  // BV against a dense forward solve.
  auto Ad = densecolumns(F, P, iperm);
  double big = 1e-300, err = 0;
  for (int32_t i = 0; i < nd; i++) {
    Vec y = Ad[i];
    for (int32_t c = 0; c < m; c++)
      for (int32_t r = c + 1; r < m; r++) y[r] -= f.L[r][c] * y[c];
    for (int32_t r = 0; r < m; r++) big = std::max(big, std::fabs(y[r])), err = std::max(err, std::fabs(y[r] - f.BV[r][i]));
  }
  EXPECT_LT(err / big, 1e-12) << what;
  // C in the dense order.
  std::vector<double> v(nd);
  for (int32_t i = 0; i < nd; i++) {
    const int32_t t = F->densecol[i];
    v[i] = t < P.n ? x[t] : q[t - P.n];
    EXPECT_EQ(F->densevals[i], std::sqrt(std::fabs(v[i])));
  }
  double cb = 1e-300, ce = 0;
  for (int32_t a = 0; a < nd; a++)
    for (int32_t b = 0; b < nd; b++) {
      const int32_t i = F->densework[a], j = F->densework[b];
      double c = i == j ? (v[i] >= 0 ? 1.0 : -1.0) : 0.0, s = 0;
      for (int32_t k = 0; k < m; k++) s += f.BV[k][i] * f.BV[k][j] / f.D[k];
      c += std::sqrt(std::fabs(v[i])) * std::sqrt(std::fabs(v[j])) * s;
      cb = std::max(cb, std::fabs(c)), ce = std::max(ce, std::fabs(c - f.C[a][b]));
    }
  EXPECT_LT(ce / cb, 1e-12) << what;
  return f.BV;
}

}  // namespace

TEST(IpfacFgFactor, AgainstDenseReferences) {
  struct Case {
    const char *name;
    int32_t m, n, full, nw, e, threads;
    bool push;  // BV by the supernodal push
  } cases[] = {
      {"no dense column", 40, 80, 0, 2, 1, 1, false},
      {"one dense column", 300, 1200, 1, 0, 0, 4, false},
      {"five dense columns", 300, 1200, 5, 0, 0, 1, false},
      {"many dense columns, one block", 300, 1200, 8, 0, 0, 1, true},
      {"many dense columns, W and pairs", 300, 1200, 8, 4, 2, 4, true},
  };
  for (auto &c : cases) {
    // A positive definite sparse part: positive weights on the sparse W
    // columns, small pairs, every row covered.
    Prob P = randomprob(c.m, c.n, 3, c.full, c.nw, c.e, 21 + c.full);
    for (double &w : P.q) w = std::fabs(w);
    for (auto *X : {&P.V, &P.U})
      for (auto &col : *X)
        for (auto &e : col) e.second *= 0.05;
    const bool dw = c.nw >= 4;  // two dense A W columns
    if (dw) P.W[1] = {{P.n - 1, 1.0}}, P.W[2] = {{P.n - 2, 0.5}, {3, 1.0}};
    Env E(P, c.threads);
    ASSERT_EQ(E.setup(), 0) << c.name;
    ipfac *F = E.F;
    EXPECT_EQ(F->numdense, c.full + (dw ? 2 : 0)) << c.name;
    Vec q = P.q;
    if (dw) q[1] = -0.0, q[2] = std::nan("");  // sign +1; sign -1, ordered last
    Buffers b(F);
    // A NaN weight makes C NaN, which the dense factorization rejects.
    ASSERT_EQ(factor(E, P.x, q, b), dw ? 2 : 0) << c.name;
    if (F->numdense == 0) {
      for (int32_t k : {36, 49, 53, 56}) EXPECT_EQ(F->tinfcount[k], 0) << k;
      checkfactor(E, P.x, q, c.name);
      continue;
    }
    EXPECT_EQ(F->numdensepos, c.full + (dw ? 1 : 0)) << c.name;
    for (int32_t i = 0; i < F->numdensea; i++) EXPECT_EQ(F->densework[i], i);
    if (dw) {
      EXPECT_EQ(F->densediag[F->numdense - 1] != 0.0, true);
      EXPECT_EQ(F->densework[F->numdense - 1], F->numdensea + 1);  // the NaN weight last
    }
    Vec qf = q;
    if (dw) {
      qf[2] = -0.75;
      Buffers b3(F);
      ASSERT_EQ(factor(E, P.x, qf, b3), 0);
      EXPECT_EQ(F->numdensepos, c.full + 1);
    }
    auto bv = checkfactor(E, P.x, qf, c.name);
    EXPECT_EQ(F->densebycol, c.push ? 0 : 1) << c.name;
    if (c.push) {
      // An empty block of dense numbers does nothing.
      EXPECT_EQ(ipfac_fg_densepushgrp(F, 2, 2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                                      0, nullptr),
                0);
      // The column-by-column method (whose work sizes the push's cover) gives
      // the same BV on the same structure.
      F->densebycol = 1;
      Buffers b2(F);
      ASSERT_EQ(factor(E, P.x, qf, b2), 0);
      auto bv2 = checkfactor(E, P.x, qf, std::string(c.name) + " column by column");
      for (size_t k = 0; k < bv.size(); k++)
        for (size_t i = 0; i < bv[k].size(); i++) EXPECT_NEAR(bv[k][i], bv2[k][i], 1e-12 * (1 + std::fabs(bv[k][i])));
      F->densebycol = 0;
    }
    // Serial and threaded BV' D^-1 BV agree.
    if (F->numdense >= 2) {
      Vec q2 = q;
      if (dw) q2[2] = -0.75;
      std::vector<Vec> C[2];
      for (int32_t th : {0, 1}) {
        if (th && F->numtasks < 2) break;
        F->rowclassthreaded = (uint8_t)th;
        Buffers b4(F);
        ASSERT_EQ(factor(E, P.x, q2, b4), 0);
        C[th] = readfactor(F).C;
      }
      if (!C[1].empty())
        for (size_t a = 0; a < C[0].size(); a++)
          for (size_t bb = 0; bb < C[0].size(); bb++) EXPECT_NEAR(C[0][a][bb], C[1][a][bb], 1e-13 * (1 + std::fabs(C[0][a][bb])));
    }
  }
}

// With one dense column the capacitance entry is divided by D even when the
// object also holds a sparse Cholesky factor (it used to skip the division).
TEST(IpfacFgFactor, OneDenseColumnWithACholeskyObject) {
  Prob P = randomprob(300, 900, 2, 1, 0, 0, 31);
  Env E(P, 2);
  ASSERT_EQ(E.setup(), 0);
  ASSERT_EQ(E.F->numdense, 1);
  Buffers b(E.F);
  ASSERT_EQ(factor(E, P.x, P.q, b), 0);
  const double without = E.F->densediag[0];
  int32_t st = 0;
  E.F->chol = spchol_create(E.sys, E.buf, E.T, 1, 4, 0, &st);
  ASSERT_NE(E.F->chol, nullptr);
  ASSERT_EQ(factor(E, P.x, P.q, b), 0);
  EXPECT_EQ(E.F->densediag[0], without);
  checkfactor(E, P.x, P.q, "with chol");
}

TEST(IpfacFgFactor, StatusesAndStops) {
  Prob P = randomprob(40, 60, 3, 0, 1, 1, 32);
  Env E(P, 1);
  ASSERT_EQ(E.setup(), 0);
  Buffers b(E.F);
  EXPECT_DEATH(factor(E, P.x, P.q, b, 1, -1.0), "Assertion failed");
  EXPECT_DEATH(
      {
        int64_t dused = 0;
        E.F->op.fgfactor(E.F, 1, P.x.data(), E.W, P.q.data(), E.V, 0.0, E.U, nullptr, E.acol, E.arow, nullptr, nullptr,
                         nullptr, nullptr, 0, E.F->iworksize - 1, reinterpret_cast<int32_t *>(b.iw.data()), &dused,
                         (int64_t)b.dw.size(), b.dw.data());
      },
      "[0-9]+ [0-9]+ [0-9]+");
  // A zero weight everywhere: the sparse factorization rejects its pivots.
  Vec zero(P.n, 0.0), qz(P.q.size(), 0.0);
  EXPECT_EQ(factor(E, zero, qz, b), 2);
}

namespace {

// A row-wise shat over n dense columns with row classes: class c has
// sizes[c] rows sharing one random set of dense columns.
struct SchurInput {
  int32_t m = 0, n = 0;
  IVec len, idx, collen, colsub, classbeg, classrows, classof;
  std::vector<int64_t> beg, colbeg;
  Vec shat, D;
};

SchurInput schurinput(int32_t n, const IVec &sizes, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  SchurInput S;
  S.n = n;
  std::vector<IVec> sets;
  for (size_t c = 0; c < sizes.size(); c++) {
    std::set<int32_t> st;
    const int32_t want = c == 0 ? 0 : 1 + (int32_t)(rng() % n);  // class 0: rows reached by none
    while ((int32_t)st.size() < want) st.insert((int32_t)(rng() % (n - 1)));  // column n - 1 reaches no row
    sets.emplace_back(st.begin(), st.end());
  }
  S.classbeg.push_back(0);
  for (size_t c = 0; c < sizes.size(); c++) {
    for (int32_t r = 0; r < sizes[c]; r++) {
      const int32_t k = S.m++;
      S.classrows.push_back(k), S.classof.push_back((int32_t)c);
      S.beg.push_back((int64_t)S.idx.size()), S.len.push_back((int32_t)sets[c].size());
      for (int32_t i : sets[c]) S.idx.push_back(i), S.shat.push_back(u(rng));
      S.D.push_back((rng() % 3 ? 1.0 : -1.0) * (0.5 + std::fabs(u(rng))));  // pivots of both signs
    }
    S.classbeg.push_back(S.m);
  }
  std::vector<IVec> cols(n);
  for (int32_t k = 0; k < S.m; k++)
    for (int32_t t = 0; t < S.len[k]; t++) cols[S.idx[S.beg[k] + t]].push_back(k);
  for (auto &c : cols) S.colbeg.push_back((int64_t)S.colsub.size()), S.collen.push_back((int32_t)c.size()), S.colsub.insert(S.colsub.end(), c.begin(), c.end());
  S.idx.push_back(0), S.shat.push_back(0), S.colsub.push_back(0);
  return S;
}

}  // namespace

TEST(IpfacFgFactor, DenseSchurByRowClasses) {
  // Classes of 0, 1, 3, 4, 5, 7 and 60 rows (row by row, blocked, blocked
  // plus a remnant, and blocks of 56); 70 columns: a short last chunk.
  SchurInput S = schurinput(70, {2, 1, 3, 4, 5, 7, 60}, 51);
  Prob P = randomprob(4, 4, 1, 0, 0, 0, 1);
  Env E(P, 1);
  const int32_t n = S.n, m = S.m, blk = 64;
  Vec diag(n, 1.0), lower((size_t)n * (n - 1) / 2, 0.0), B((size_t)blk * n, 0.0), work(3 * 2 + 64 * (64 + 1 + 2 * n) + 64);
  IVec pos(m, 0), marks(m, 0), list(m + 4);
  double acc[8] = {};
  double *accp[8];
  for (int32_t k = 0; k < 8; k++) accp[k] = k == 4 ? nullptr : &acc[k];
  for (int32_t s0 = 0; s0 < n; s0 += blk)
    ipfac_fg_denseschur(E.sys, E.T, 4, m, n, S.D.data(), S.len.data(), S.beg.data(), S.idx.data(), S.shat.data(),
                        S.collen.data(), S.colbeg.data(), S.colsub.data(), s0, std::min(s0 + blk, n), pos.data(),
                        S.classbeg.data(), S.classrows.data(), S.classof.data(), diag.data(), lower.data(), accp, 0,
                        (int64_t)list.size(), list.data(), m, marks.data(), 0, (int64_t)work.size(), work.data(),
                        (int64_t)B.size(), B.data());
  std::vector<Vec> full(n, Vec(n, 0.0));
  for (int32_t k = 0; k < m; k++)
    for (int32_t a = 0; a < S.len[k]; a++)
      for (int32_t b = 0; b < S.len[k]; b++)
        full[S.idx[S.beg[k] + a]][S.idx[S.beg[k] + b]] += S.shat[S.beg[k] + a] * S.shat[S.beg[k] + b] / S.D[k];
  for (int32_t i = 0; i < n; i++) {
    EXPECT_NEAR(diag[i], 1.0 + full[i][i], 1e-13 * (1 + std::fabs(full[i][i]))) << i;
    for (int32_t j = i + 1; j < n; j++)
      EXPECT_NEAR(lower[(size_t)i * n - (size_t)i * (i + 1) / 2 + (j - i - 1)], full[j][i], 1e-13 * (1 + std::fabs(full[j][i])));
  }
  EXPECT_EQ(diag[n - 1], 1.0);  // a column reaching no row keeps its sign
  for (double b : B) EXPECT_EQ(b, 0.0);
  for (int32_t mk : marks) EXPECT_EQ(mk, 0);
  EXPECT_GT(acc[1], 0.0);  // blocked sub-blocks ran
  EXPECT_GT(acc[2], 0.0);  // and rows one by one
  // A chunk whose columns reach no row changes nothing.
  Vec d2 = diag;
  IVec pos2(m, 0);
  ipfac_fg_denseschur(E.sys, E.T, 4, m, n, S.D.data(), S.len.data(), S.beg.data(), S.idx.data(), S.shat.data(),
                      S.collen.data(), S.colbeg.data(), S.colsub.data(), n - 1, n, pos2.data(), S.classbeg.data(),
                      S.classrows.data(), S.classof.data(), diag.data(), lower.data(), nullptr, 0,
                      (int64_t)list.size(), list.data(), m, marks.data(), 0, (int64_t)work.size(), work.data(),
                      (int64_t)B.size(), B.data());
  EXPECT_EQ(diag, d2);
}

// The threaded BV'BV step checks its row blocks, their alignment and the
// workers' scratch together against the double buffer (it used to count the
// scratch without the slice's padding).
TEST(IpfacFgFactorDeathTest, ThreadedCapacitanceSpace) {
  Prob P = randomprob(300, 1200, 3, 8, 0, 0, 61);
  Env E(P, 4);
  ASSERT_EQ(E.setup(), 0);
  ipfac *F = E.F;
  ASSERT_EQ(F->rowclassthreaded, 1);
  F->densebycol = 1;  // the small work of the column-by-column method
  const int64_t u = E.T->alignunit, t = F->numtasks, nd = F->numdense;
  const int64_t needed = (u + F->rowclassblk * nd) * t + F->rowclasswork * t + 2 * u;
  const int64_t mark = F->densenz + u;  // the scaled copy (aligned)
  const int64_t after = nd + nd * (nd - 1) / 2 + nd + 8 * u;  // the dense order's copies and the dense factor
  ASSERT_LE(F->dworksize, mark + needed);
  // The forward step's own share (its copy of BV and the workers' scratch) comes first and must fit
  // too; on this problem it is the larger one, so a short buffer may be refused by either step.
  const int64_t fwd = F->densenz + u + F->densedwork * t + u;
  auto run = [&](int64_t dcap) {
    Buffers b(F);
    Vec dw((size_t)dcap);
    int64_t dused = 0;
    return F->op.fgfactor(F, 1, P.x.data(), E.W, P.q.data(), E.V, 0.0, E.U, nullptr, E.acol, E.arow, nullptr, nullptr,
                          nullptr, nullptr, 0, (int64_t)b.iw.size() * 2, reinterpret_cast<int32_t *>(b.iw.data()),
                          &dused, dcap, dw.data());
  };
  EXPECT_EQ(run(std::max(fwd, mark + needed) + after), 0);
  EXPECT_DEATH(run(mark + needed - 2 * u - 1), "truse|Assertion failed");
}

TEST(IpfacFgFactor, FailingAllocator) {
  Prob P = randomprob(300, 1200, 3, 6, 0, 0, 62);
  std::unique_ptr<Buffers> b;
  sweep(
      P, 200,
      [&](Env &E) {
        ASSERT_EQ(E.setup(), 0);
        b = std::make_unique<Buffers>(E.F);
      },
      [&](Env &E) { return factor(E, P.x, P.q, *b); });
}

TEST(IpfacFgFactor, NoRows) {
  Prob Z;
  Z.n = 3;
  Z.A.resize(3);
  Z.x.assign(3, 1.0);
  Env E(Z, 1);
  ASSERT_EQ(E.setup(), 0);
  EXPECT_EQ(E.F->numdense, 0);
  EXPECT_EQ(E.F->iinf[3], 0);
  Buffers b(E.F);
  EXPECT_EQ(factor(E, Z.x, Z.q, b), 0);
}

// Semidefinite blocks through slot 0 (the row index and the constraint
// blocks in the new row order) and slot 3 (their contributions to D and L):
// L D L' against A X A' plus <A_s, G A_r G> computed densely.
TEST(IpfacFgFactor, SemidefiniteBlocks) {
  Prob P = randomprob(30, 60, 3, 0, 0, 0, 71);
  std::mt19937 rng(72);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const IVec dims = {3, 2, 4};
  struct Ent {
    int32_t row;
    std::vector<Vec> full;
    IVec si, sj;
    Vec v;
  };
  std::vector<std::vector<Ent>> ents(dims.size());
  std::vector<std::vector<Vec>> G(dims.size());
  Vec packed;
  for (size_t j = 0; j < dims.size(); j++) {
    const int32_t d = dims[j];
    G[j].assign(d, Vec(d, 0.0));
    for (int32_t a = 0; a < d; a++)
      for (int32_t b = 0; b <= a; b++) G[j][a][b] = G[j][b][a] = 0.3 * u(rng) + (a == b ? 2.0 : 0.0);
    for (int32_t c = 0; c < d; c++)
      for (int32_t r = c; r < d; r++) packed.push_back(G[j][r][c]);
    std::set<int32_t> rows;
    while (rows.size() < 4) rows.insert((int32_t)(rng() % P.m));
    for (int32_t row : rows) {
      Ent e{row, std::vector<Vec>(d, Vec(d, 0.0)), {}, {}, {}};
      for (int32_t c = 0; c < d; c++)
        for (int32_t r = c; r < d; r++)
          if (rng() % 2 || r == c) {
            const double x = u(rng);
            e.si.push_back(r), e.sj.push_back(c), e.v.push_back(x);
            e.full[r][c] = e.full[c][r] = x;
          }
      ents[j].push_back(e);
    }
  }
  Env E(P, 2, nullptr, 0, (int32_t)dims.size());
  E.B = mosm_create(E.sys, E.T, P.m, (int32_t)dims.size(), 64, 256, 0, 0);
  mosm_addrows(E.B, P.m);
  for (size_t j = 0; j < dims.size(); j++) {
    mosm_begincol(E.B, dims[j]);
    for (auto &e : ents[j]) mosm_addentry(E.B, e.row, (int64_t)e.v.size(), e.si.data(), e.sj.data(), e.v.data(), 0);
    mosm_endcol(E.B);
  }
  ASSERT_EQ(E.setup(), 0);
  int64_t tri = 0;
  for (int32_t d : dims) tri += (int64_t)d * (d + 1) / 2;
  EXPECT_EQ(E.F->barvartrilen, tri);
  Buffers b(E.F, E.F->barvarwork + E.F->barvarnnz);
  std::vector<int32_t> iw((size_t)(b.iw.size() * 2 + E.F->barvarnnz + 8));
  int64_t dused = 0;
  ASSERT_EQ(E.F->op.fgfactor(E.F, 1, P.x.data(), E.W, P.q.data(), E.V, 0.0, E.U, packed.data(), E.acol, E.arow, E.B,
                             nullptr, nullptr, nullptr, 0, (int64_t)iw.size(), iw.data(), &dused, (int64_t)b.dw.size(),
                             b.dw.data()),
            0);
  EXPECT_GE(dused, P.m);  // the objective couplings' vector
  EXPECT_EQ(E.F->tinfcount[16], 1);
  // The reference.
  auto M = densems(P, denseset(E.F, P));
  for (size_t j = 0; j < dims.size(); j++) {
    const int32_t d = dims[j];
    for (auto &er : ents[j]) {
      std::vector<Vec> GAG(d, Vec(d, 0.0)), t(d, Vec(d, 0.0));
      for (int32_t a = 0; a < d; a++)
        for (int32_t c = 0; c < d; c++)
          for (int32_t k = 0; k < d; k++) t[a][c] += G[j][a][k] * er.full[k][c];
      for (int32_t a = 0; a < d; a++)
        for (int32_t c = 0; c < d; c++)
          for (int32_t k = 0; k < d; k++) GAG[a][c] += t[a][k] * G[j][k][c];
      for (auto &es : ents[j]) {
        double v = 0;
        for (int32_t a = 0; a < d; a++)
          for (int32_t c = 0; c < d; c++) v += es.full[a][c] * GAG[a][c];
        M[es.row][er.row] += v;
      }
    }
  }
  const int32_t m = P.m;
  IVec perm(sparseldl_getperm(E.F->ldl), sparseldl_getperm(E.F->ldl) + m);
  Factored f = readfactor(E.F);
  std::vector<Vec> ref(m, Vec(m, 0.0)), got(m, Vec(m, 0.0));
  for (int32_t a = 0; a < m; a++)
    for (int32_t c = 0; c < m; c++) ref[a][c] = M[perm[a]][perm[c]];
  for (int32_t a = 0; a < m; a++)
    for (int32_t c = 0; c <= a; c++)
      for (int32_t k = 0; k <= c; k++) got[a][c] += f.L[a][k] * f.D[k] * f.L[c][k];
  EXPECT_LT(maxrel(ref, got), 1e-10);
}

// The elimination tree of a dense pattern is one chain whose column counts
// fall by one per step: its rows are ordered by their entries in A.
TEST(IpfacFgSetup, ChainGroupByEntryCounts) {
  Prob P;
  P.m = 8;
  P.A.push_back({});
  for (int32_t i = 0; i < P.m; i++) P.A[0].push_back({i, 1.0});  // couples every pair of rows
  for (int32_t i = 0; i < P.m; i++)
    for (int32_t k = 0; k < 2 * (P.m - 1 - i); k++) P.A.push_back({{i, 1.0}});
  P.n = (int32_t)P.A.size();
  P.x.assign(P.n, 1.0);
  Env E(P, 1);
  ipfac_setiparam(E.F, 5, 0);
  ASSERT_EQ(E.setup(), 0);
  IVec perm(sparseldl_getperm(E.F->ldl), sparseldl_getperm(E.F->ldl) + P.m);
  EXPECT_EQ(perm, (IVec{7, 6, 5, 4, 3, 2, 1, 0}));
  checksetup(E, "chain");
}

// The refinement prices the current set of dense columns by its bordered
// factorization and writes the size of that matrix once.
TEST(IpfacFgSetup, BorderedCostMessage) {
  Prob P = randomprob(300, 900, 2, 4, 0, 0, 81);
  Env E(P, 1);
  std::vector<std::string> lines;
  sysenv_addsink(E.sys, 0, &lines, [](void *h, const char *text) {
    if (std::string(text).rfind("m: ", 0) == 0) static_cast<std::vector<std::string> *>(h)->push_back(text);
  });
  ASSERT_EQ(E.setup(), 0);
  ASSERT_GE(lines.size(), 1u);
  EXPECT_LE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "m: 300 hn: 304\n");
  EXPECT_EQ(E.F->numdensea, 4);
  EXPECT_EQ(E.F->tinfcount[97], 1);  // the candidates by length were sought once
}

// The push over narrow and wide supernodes with rows below and a last one
// without, two blocks of dense columns on two workers, with random values in
// L: the same BV as a dense forward solve and as the column-by-column method.
TEST(IpfacFgFactor, PushOnNarrowAndWideSupernodes) {
  Prob P;
  P.m = 10;
  P.A = {{{0, 1.0}}, {{2, 2.0}}, {{1, -1.0}, {5, 0.5}}, {{6, 1.5}}, {{3, 1.0}, {7, 2.0}}, {{4, -0.5}}, {{2, 0.25}},
         {{9, 0.75}}, {{0, 1.0}, {1, 1.0}, {2, 1.0}, {7, 1.0}}, {{3, 1.0}, {4, 1.0}, {5, 1.0}, {6, 1.0}, {7, 1.0}},
         {{8, 1.0}, {9, 1.0}, {7, 1.0}}};
  P.n = (int32_t)P.A.size();
  P.x.assign(P.n, 1.0);
  Env E(P, 2);  // two blocks on two workers
  ipfac *F = E.F;
  const int32_t m = P.m, nd = 8;
  int32_t st = 0;
  F->ldl = sparseldl_create(E.sys, E.T, E.pool, 0, m, &st);
  ASSERT_EQ(st, 0);
  // Cliques {0, 1, 2}, {3, 4, 5, 6} and {8, 9}, all coupled to row 7.
  std::vector<IVec> low = {{1, 2, 7}, {2, 7}, {7}, {4, 5, 6, 7}, {5, 6, 7}, {6, 7}, {7}, {}, {9}, {}};
  low[7] = {8, 9};
  IVec perm(m), len, rows;
  std::vector<int64_t> beg;
  std::iota(perm.begin(), perm.end(), 0);
  for (auto &c : low) beg.push_back((int64_t)rows.size()), len.push_back((int32_t)c.size()), rows.insert(rows.end(), c.begin(), c.end());
  rows.push_back(0);
  ASSERT_EQ(sparseldl_setperm(F->ldl, perm.data()), 0);
  ASSERT_EQ(F->ldl->ops.analyze(F->ldl, len.data(), beg.data(), rows.data()), 0);
  int32_t ns, *cs, *cnt, *ptr, *rw;
  int64_t *ro, *vo;
  double *L;
  ASSERT_EQ(F->ldl->ops.getfactor(F->ldl, &ns, &cs, &cnt, &ptr, &ro, &vo, &rw, &L), 0);
  IVec widths;
  for (int32_t s = 0; s < ns; s++) widths.push_back(ptr[s + 1] - ptr[s]);
  // The analysis orders the cliques itself: a narrow supernode and a wide
  // one with rows below, and a last one without.
  bool narrow = false, wide = false;
  for (int32_t s = 0; s + 1 < ns; s++) {
    const int32_t nb = cnt[s] - (widths[s] - 1);
    narrow |= widths[s] < 4 && nb > 0;
    wide |= widths[s] >= 4 && nb > 0;
  }
  EXPECT_TRUE(narrow && wide);
  EXPECT_EQ(cnt[ns - 1] - (widths[ns - 1] - 1), 0);
  std::mt19937 rng(91);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int64_t t = 0; t < F->ldl->factor->lsize; t++) L[t] = u(rng);
  F->numdense = F->numdensea = nd;
  for (int32_t **p : {&F->densea, &F->densecol, &F->denseperm, &F->densework})
    *p = static_cast<int32_t *>(sysenv_alloc(E.sys, __FILE__, __LINE__, (uint64_t)nd, sizeof(int32_t)));
  for (int32_t i = 0; i < nd; i++) F->densea[i] = i;
  int64_t K = 0;
  bigint fl[4];
  ASSERT_EQ(ipfac_setupbv(F, E.W, E.acol, nullptr, F->wdense, &K, &fl[0], &fl[1], &fl[2], &fl[3]), 0);
  // The push with two blocks, dense numbers [0, 4) and [4, 8), on its own work sizes.
  F->densebycol = 0;
  F->denseiwork = 6 * (int64_t)m + 4 * nd;
  F->densedwork = 4096;
  F->denseblknum = 2;
  F->denseblkbeg[1] = 4, F->denseblkbeg[2] = nd;
  std::vector<int32_t> iw((size_t)(2 * F->denseiwork + 64));
  Vec dw(3 * 4096 + 64);
  Factored f = readfactor(F);
  auto bvof = [&]() {
    std::vector<Vec> bv(m, Vec(nd, 0.0));
    for (int32_t k = 0; k < m; k++)
      for (int64_t e = F->denserowpat->start[k]; e < F->denserowpat->start[k] + F->denserowpat->nzs[k]; e++)
        bv[k][F->denserowpat->sub[e]] = F->denserowpat->val[e];
    return bv;
  };
  ipfac_fg_densepush(F, E.W, E.acol, 0, (int64_t)iw.size(), iw.data(), 0, (int64_t)dw.size(), dw.data());
  auto push = bvof();
  ipfac_fg_densefwd(F, E.W, E.acol, 0, (int64_t)iw.size(), iw.data(), 0, (int64_t)dw.size(), dw.data());
  auto fwd = bvof();
  const IVec &pp = IVec(sparseldl_getperm(F->ldl), sparseldl_getperm(F->ldl) + m);
  IVec ip(m);
  for (int32_t k = 0; k < m; k++) ip[pp[k]] = k;
  for (int32_t i = 0; i < nd; i++) {
    Vec y(m, 0.0);
    for (auto [r, a] : P.A[i]) y[ip[r]] = a;
    for (int32_t c = 0; c < m; c++)
      for (int32_t r = c + 1; r < m; r++) y[r] -= f.L[r][c] * y[c];
    for (int32_t r = 0; r < m; r++) {
      EXPECT_NEAR(push[r][i], y[r], 1e-13 * (1 + std::fabs(y[r]))) << r << " " << i;
      EXPECT_NEAR(fwd[r][i], y[r], 1e-13 * (1 + std::fabs(y[r]))) << r << " " << i;
    }
  }
  EXPECT_EQ(F->tinfcount[30], 1);
  EXPECT_EQ(F->tinfcount[32], 0);  // the threaded form books no push timers
}

// ---------------------------------------------------------------------------
// The tau border of slot 3 and the solves of slots 5, 7, 8 and 9 against the
// dense Newton system.
// ---------------------------------------------------------------------------

namespace {

// S v with the full S = diag(x) + W diag(q) W' + U V' + V U'.
Vec applys(const Prob &P, const Vec &x, const Vec &q, const Vec &v) {
  Vec y(P.n);
  for (int32_t j = 0; j < P.n; j++) y[j] = x[j] * v[j];
  auto add = [&](const Col &a, const Col &b, double w) {
    double s = 0;
    for (auto [j, f] : b) s += f * v[j];
    for (auto [j, f] : a) y[j] += w * s * f;
  };
  for (size_t k = 0; k < P.W.size(); k++) add(P.W[k], P.W[k], q[k]);
  for (size_t k = 0; k < P.V.size(); k++) add(P.U[k], P.V[k], 1.0), add(P.V[k], P.U[k], 1.0);
  return y;
}
Vec applya(const Prob &P, const Vec &v) {
  Vec y(P.m, 0.0);
  for (int32_t j = 0; j < P.n; j++)
    for (auto [i, a] : P.A[j]) y[i] += a * v[j];
  return y;
}
Vec applyat(const Prob &P, const Vec &v) {
  Vec y(P.n, 0.0);
  for (int32_t j = 0; j < P.n; j++)
    for (auto [i, a] : P.A[j]) y[j] += a * v[i];
  return y;
}
double dot(const Vec &a, const Vec &b) {
  double s = 0;
  for (size_t i = 0; i < a.size(); i++) s += a[i] * b[i];
  return s;
}
double amax(const Vec &a) {
  double s = 0;
  for (double v : a) s = std::max(s, std::fabs(v));
  return s;
}

// M^-1 b for the full M = A S A' by dense Gaussian elimination with pivoting.
Vec densesolve(const Prob &P, const Vec &x, const Vec &q, Vec b) {
  const int32_t m = P.m;
  std::vector<Vec> M(m, Vec(m, 0.0));
  for (int32_t i = 0; i < m; i++) {
    Vec e(m, 0.0);
    e[i] = 1.0;
    Vec c = applya(P, applys(P, x, q, applyat(P, e)));
    for (int32_t k = 0; k < m; k++) M[k][i] = c[k];
  }
  for (int32_t k = 0; k < m; k++) {
    int32_t p = k;
    for (int32_t i = k + 1; i < m; i++)
      if (std::fabs(M[i][k]) > std::fabs(M[p][k])) p = i;
    std::swap(M[k], M[p]), std::swap(b[k], b[p]);
    for (int32_t i = k + 1; i < m; i++) {
      const double f = M[i][k] / M[k][k];
      for (int32_t j = k; j < m; j++) M[i][j] -= f * M[k][j];
      b[i] -= f * b[k];
    }
  }
  for (int32_t k = m - 1; k >= 0; k--) {
    for (int32_t j = k + 1; j < m; j++) b[k] -= M[k][j] * b[j];
    b[k] /= M[k][k];
  }
  return b;
}

// The tau denominator of the full system: beta + c'Sc + r'M^-1 r -
// (ASc)'M^-1(ASc).
double densetau(const Prob &P, const Vec &x, const Vec &q, const Vec &c, const Vec &r, double beta) {
  const Vec Sc = applys(P, x, q, c), ASc = applya(P, Sc);
  return beta + dot(c, Sc) + dot(r, densesolve(P, x, q, r)) - dot(ASc, densesolve(P, x, q, ASc));
}

// Relative residuals of the Newton system: A dx + r dtau + fy = 0, c'dx +
// r'dy + beta dtau = ftau, dx = S (fx + dtau c - A'dy), g = dtau c - A'dy.
struct Rhs {
  Vec fx, fy;
  double ftau = 0;
};
double newtonresidual(const Prob &P, const Vec &x, const Vec &q, const Vec &c, const Vec &r, double beta, const Rhs &in,
                      const Vec &dx, const Vec &dy, double dtau, const Vec *g = nullptr) {
  Vec a = applya(P, dx), aty = applyat(P, dy);
  double err = 0, big = 1e-300;
  for (int32_t i = 0; i < P.m; i++) {
    err = std::max(err, std::fabs(a[i] + r[i] * dtau + in.fy[i]));
    big = std::max({big, std::fabs(a[i]), std::fabs(in.fy[i]), std::fabs(r[i] * dtau)});
  }
  const double t = dot(c, dx) + dot(r, dy) + beta * dtau;
  err = std::max(err, std::fabs(t - in.ftau));
  big = std::max(big, std::fabs(in.ftau));
  Vec v(P.n);
  for (int32_t j = 0; j < P.n; j++) v[j] = in.fx[j] + dtau * c[j] - aty[j];
  Vec s = applys(P, x, q, v);
  for (int32_t j = 0; j < P.n; j++) {
    err = std::max(err, std::fabs(s[j] - dx[j]));
    big = std::max(big, std::fabs(dx[j]));
    if (g) err = std::max(err, std::fabs((*g)[j] - (dtau * c[j] - aty[j])));
  }
  return err / big;
}

// A problem with nd dense columns of A, nwd dense W columns of negative
// weight (each on a full column and one other) and pairs.
struct TauCase {
  const char *name;
  int32_t m, n, full, nw, nwd, e, threads;
};
Prob tauprob(const TauCase &c, uint32_t seed) {
  Prob P = randomprob(c.m, c.n, 3, c.full, c.nw, c.e, seed);
  for (double &w : P.q) w = std::fabs(w);
  for (auto *X : {&P.V, &P.U})
    for (auto &col : *X)
      for (auto &e : col) e.second *= 0.05;
  for (int32_t k = 0; k < c.nwd; k++) {
    P.W.push_back({{k, 0.3}, {P.n - 1, 0.2}});
    std::sort(P.W.back().begin(), P.W.back().end());
    P.q.push_back(-0.2);
  }
  return P;
}

struct Newton {
  Vec c, r;
  double beta;
  Rhs rhs;
};
Newton newtondata(const Prob &P, uint32_t seed, double beta = 0.7) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Newton N{Vec(P.n), Vec(P.m), beta, {Vec(P.n), Vec(P.m), u(rng)}};
  for (auto *v : {&N.c, &N.r, &N.rhs.fx, &N.rhs.fy})
    for (double &e : *v) e = u(rng);
  return N;
}

int32_t factortau(Env &E, const Vec &x, const Vec &q, const Newton &N, Buffers &b, int64_t *dused) {
  *dused = 0;
  return E.F->op.fgfactor(E.F, 0, x.data(), E.W, q.data(), E.V, N.beta, E.U, nullptr, E.acol, E.arow, nullptr,
                          N.c.data(), nullptr, N.r.data(), 0, (int64_t)b.iw.size() * 2,
                          reinterpret_cast<int32_t *>(b.iw.data()), dused, (int64_t)b.dw.size(), b.dw.data());
}

// Slot 0, then slot 3 with the tau border for the problem's weights.
void readyfg(Env &E, const Newton &N, std::unique_ptr<Buffers> &b, const std::string &what) {
  ASSERT_EQ(E.setup(), 0) << what;
  b = std::make_unique<Buffers>(E.F);
  int64_t dused = 0;
  ASSERT_EQ(factortau(E, E.P.x, E.P.q, N, *b, &dused), 0) << what;
}

// Slot 5 on a copy of the right-hand side; the buffer holds worklen + 1
// doubles, the least the solve accepts.
struct Solved {
  int32_t st;
  Vec dx, dy, g;
  double dtau;
};
Solved solve5(Env &E, const Vec &x, const Vec &q, const Newton &N, const Rhs &in) {
  Solved s{0, in.fx, in.fy, Vec(E.P.n, 0.0), in.ftau};
  Vec dw((size_t)E.F->worklen + 1);
  s.st = E.F->op.fgsolve(E.F, x.data(), E.W, q.data(), E.V, E.U, N.beta, nullptr, E.acol, E.arow, nullptr, N.c.data(),
                         nullptr, N.r.data(), s.dx.data(), nullptr, s.dy.data(), &s.dtau, s.g.data(), nullptr, 0,
                         (int64_t)dw.size(), dw.data());
  return s;
}

}  // namespace

TEST(IpfacFgSolve, TauBorderAndNewtonSolve) {
  const TauCase cases[] = {
      {"no dense column, W and pairs", 40, 80, 0, 3, 0, 2, 1},
      {"one dense column", 300, 1200, 1, 0, 0, 0, 4},
      {"seven dense columns, negative W weights, pairs", 300, 1200, 4, 2, 3, 2, 4},
  };
  for (const TauCase &c : cases) {
    Prob P = tauprob(c, 101 + c.full);
    Env E(P, c.threads);
    ASSERT_EQ(E.setup(), 0) << c.name;
    ipfac *F = E.F;
    EXPECT_GE(F->numdense, c.full + c.nwd) << c.name;  // the closure may add W columns
    EXPECT_EQ(F->numdensea, c.full) << c.name;
    Newton N = newtondata(P, 7);
    Buffers b(F);
    int64_t dused = 0;
    ASSERT_EQ(factortau(E, P.x, P.q, N, b, &dused), 0) << c.name;
    // The mark moved by the two m-slices.
    int64_t want = 0;
    ipfac_fg_slice(E.T, &want, b.dw.data(), P.m), ipfac_fg_slice(E.T, &want, b.dw.data(), P.m);
    EXPECT_EQ(dused, want) << c.name;
    const double tau = densetau(P, P.x, P.q, N.c, N.r, N.beta);
    EXPECT_NEAR(F->fgtaudenom, tau, 1e-9 * std::fabs(tau)) << c.name;
    // One solve (K = 0), then refinement that never raises the residual.
    const int32_t before = F->tinfcount[136];
    Solved s0 = solve5(E, P.x, P.q, N, N.rhs);
    ASSERT_EQ(s0.st, 0) << c.name;
    EXPECT_EQ(F->tinfcount[136] - before, 1) << c.name;
    const double res0 = newtonresidual(P, P.x, P.q, N.c, N.r, N.beta, N.rhs, s0.dx, s0.dy, s0.dtau);
    EXPECT_LT(res0, 1e-9) << c.name;
    ipfac_setiparam(F, 4, 3);
    Solved s3 = solve5(E, P.x, P.q, N, N.rhs);
    ASSERT_EQ(s3.st, 0) << c.name;
    const double res3 = newtonresidual(P, P.x, P.q, N.c, N.r, N.beta, N.rhs, s3.dx, s3.dy, s3.dtau, &s3.g);
    EXPECT_LE(res3, res0 * (1 + 1e-6) + 1e-15) << c.name;
    // A zero right-hand side: zero, at once.
    Rhs zero{Vec(P.n, 0.0), Vec(P.m, 0.0), 0.0};
    const int32_t b2 = F->tinfcount[136];
    Solved sz = solve5(E, P.x, P.q, N, zero);
    EXPECT_EQ(sz.st, 0);
    EXPECT_EQ(F->tinfcount[136] - b2, 1) << c.name;
    EXPECT_EQ(amax(sz.dx) + amax(sz.dy) + std::fabs(sz.dtau) + amax(sz.g), 0.0) << c.name;
    ipfac_setiparam(F, 4, 0);
  }
}

// The floor of the tau denominator and its refusal: with a negative weight
// the sum falls to or below 1e-12 beta; the value then becomes sqrt(beta +
// max(c'S_s c, 0)), and slot 3 answers 2 unless it is positive and finite.
TEST(IpfacFgSolve, TauFloorAndRefusal) {
  Prob P = randomprob(40, 80, 3, 0, 0, 0, 111);
  Vec x = P.x;
  x[5] = -0.05;
  Env E(P, 1);
  ASSERT_EQ(E.setup(), 0);
  Buffers b(E.F);
  struct Case {
    const char *name;
    double beta;
    IVec cols;
    bool nan;
    int32_t st;
  } cases[] = {
      {"negative c'Sc, beta 0", 0.0, {5}, false, 2},
      {"negative c'Sc, beta 1e-3", 1e-3, {5}, false, 0},
      {"zero c and r, beta 0", 0.0, {}, false, 2},
      {"zero c and r, beta 2", 2.0, {}, false, 0},
      {"NaN in c", 1.0, {6}, true, 2},
  };
  for (auto &c : cases) {
    Newton N{Vec(P.n, 0.0), Vec(P.m, 0.0), c.beta, {}};
    for (int32_t j : c.cols) N.c[j] = 1.0;
    if (c.nan) N.c[6] = std::nan("");
    int64_t dused = 0;
    EXPECT_EQ(factortau(E, x, P.q, N, b, &dused), c.st) << c.name;
    const double sum = c.nan ? NAN : densetau(P, x, P.q, N.c, N.r, c.beta);
    double want = sum;
    if (1e-12 * c.beta >= sum) want = std::sqrt(c.beta + std::max(dot(N.c, applys(P, x, P.q, N.c)), 0.0));
    if (c.nan)
      EXPECT_TRUE(std::isnan(E.F->fgtaudenom)) << c.name;
    else
      EXPECT_NEAR(E.F->fgtaudenom, want, 1e-12 * (1 + want)) << c.name;
  }
}

namespace {

struct ScaleCount {
  Vec d;
  int32_t calls[2] = {0, 0};  // phase 0 and 1
};
void scalebyd(void *h, int32_t, int32_t phase, int32_t count, double *const *v) {
  auto *s = static_cast<ScaleCount *>(h);
  s->calls[phase]++;
  for (int32_t i = 0; i < count; i++)
    for (size_t j = 0; j < s->d.size(); j++) v[i][j] *= s->d[j];
}
void nobarscale(void *, int32_t, int32_t, double *const *, int64_t, int64_t, double *) { ADD_FAILURE(); }

double relerr(const Vec &ref, const Vec &got) {
  double e = 0;
  for (size_t i = 0; i < ref.size(); i++) e = std::max(e, std::fabs(ref[i] - got[i]));
  return e / std::max(amax(ref), 1e-300);
}

}  // namespace

// Slot 7: M^-1 b for b formed through the scaling, with and without dense
// columns, the scaling applied three times (twice set) or two times; k = 0
// does nothing. Slot 8: M_s^-1 v, and no answer with dense columns.
TEST(IpfacFgSolve, MultiAndSparseFactorSolves) {
  const TauCase cases[] = {
      {"no dense column", 40, 80, 0, 2, 0, 1, 1},
      {"dense columns", 300, 1200, 3, 0, 2, 0, 2},
  };
  for (const TauCase &c : cases) {
    Prob P = tauprob(c, 131);
    Env E(P, c.threads);
    Newton N = newtondata(P, 9);
    std::unique_ptr<Buffers> b;
    ASSERT_NO_FATAL_FAILURE(readyfg(E, N, b, c.name));
    ipfac *F = E.F;
    EXPECT_EQ(F->numdense > 0, c.full > 0) << c.name;
    Vec dw((size_t)F->worklen + 1);
    ScaleCount sc;
    std::mt19937 rng(5);
    for (int32_t j = 0; j < P.n; j++) sc.d.push_back(0.5 + (rng() % 100) / 100.0);
    const int32_t k = 2;
    std::vector<Vec> fx(k, Vec(P.n)), fy(k, Vec(P.m)), ox(k, Vec(P.n)), oy(k, Vec(P.m));
    for (int32_t i = 0; i < k; i++) {
      Newton Ni = newtondata(P, 20 + i);
      fx[i] = Ni.rhs.fx, fy[i] = Ni.rhs.fy;
    }
    auto ptrs = [](std::vector<Vec> &v) {
      std::vector<double *> p;
      for (auto &e : v) p.push_back(e.data());
      return p;
    };
    auto pfx = ptrs(fx), pfy = ptrs(fy), pox = ptrs(ox), poy = ptrs(oy);
    std::vector<double *> none(k, nullptr);
    for (int32_t twice : {1, 0}) {
      sc.calls[0] = sc.calls[1] = 0;
      ASSERT_EQ(F->op.fgsolvemulti(F, twice, E.acol, E.arow, nullptr, &sc, scalebyd, nobarscale, k, pfx.data(),
                                   none.data(), pfy.data(), pox.data(), none.data(), poy.data(), nullptr, nullptr,
                                   nullptr, 0, (int64_t)dw.size(), dw.data()),
                0);
      EXPECT_EQ(sc.calls[0], twice ? 2 : 1) << c.name;
      EXPECT_EQ(sc.calls[1], 1) << c.name;
      for (int32_t i = 0; i < k; i++) {
        Vec s = fx[i];
        for (int32_t p = 0; p < (twice ? 2 : 1); p++)
          for (int32_t j = 0; j < P.n; j++) s[j] *= sc.d[j];
        Vec rhs = applya(P, s);
        for (int32_t r = 0; r < P.m; r++) rhs[r] += fy[i][r];
        Vec dy = densesolve(P, P.x, P.q, rhs);
        EXPECT_LT(relerr(dy, oy[i]), 1e-9) << c.name << " twice " << twice;
        Vec dx = applyat(P, dy);
        for (int32_t j = 0; j < P.n; j++)
          dx[j] = twice ? sc.d[j] * (dx[j] - fx[i][j]) : sc.d[j] * dx[j] - fx[i][j];
        EXPECT_LT(relerr(dx, ox[i]), 1e-9) << c.name << " twice " << twice;
      }
    }
    sc.calls[0] = sc.calls[1] = 0;
    const int32_t before = F->tinfcount[2];
    EXPECT_EQ(F->op.fgsolvemulti(F, 1, E.acol, E.arow, nullptr, &sc, scalebyd, nobarscale, 0, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, (int64_t)dw.size(),
                                 dw.data()),
              0);
    EXPECT_EQ(sc.calls[0] + sc.calls[1], 0);
    EXPECT_EQ(F->tinfcount[2], before + 1);
    // Slot 8.
    Vec v = fy[0], v0 = v;
    const int32_t st = F->op.fgsolveldl(F, v.data(), nullptr, nullptr, nullptr, 0, (int64_t)dw.size(), dw.data());
    if (F->numdense > 0) {
      EXPECT_EQ(st, IPFAC_FG_UNSERVED) << c.name;
      EXPECT_EQ(v, v0) << c.name;
    } else {
      EXPECT_EQ(st, 0);
      EXPECT_LT(relerr(densesolve(P, P.x, P.q, v0), v), 1e-9) << c.name;
    }
  }
}

namespace {

// Slot 9 with H = diag(1 / x) (q2 = q when W has columns).
Solved solve9(Env &E, const Vec &x, const Newton &N, const Rhs &in) {
  Solved s{0, in.fx, in.fy, Vec(E.P.n, 0.0), in.ftau};
  Vec h(E.P.n);
  for (int32_t j = 0; j < E.P.n; j++) h[j] = 1.0 / x[j];
  Vec dw((size_t)E.F->worklen + 1);
  const double *q = E.P.q.empty() ? nullptr : E.P.q.data();
  s.st = E.F->op.fgsolverefine(E.F, h.data(), E.W, q, x.data(), E.W, N.beta, q, E.acol, E.arow,
                               N.c.data(), N.r.data(), s.dx.data(), s.dy.data(), &s.dtau, s.g.data(), nullptr, nullptr,
                               nullptr, 0, (int64_t)dw.size(), dw.data());
  return s;
}

}  // namespace

// Slot 9 without W, U and V and with H = S^-1: the solution of slot 5, one
// solve for K = 0 and K = 1, zero at once for a zero right-hand side.
TEST(IpfacFgSolve, RefinedAgainstASecondMatrix) {
  const TauCase cases[] = {
      {"no dense column", 40, 80, 0, 0, 0, 0, 1},
      {"dense columns", 300, 1200, 3, 0, 0, 0, 2},
  };
  for (const TauCase &c : cases) {
    Prob P = tauprob(c, 141);
    Env E(P, c.threads);
    Newton N = newtondata(P, 11);
    std::unique_ptr<Buffers> b;
    ASSERT_NO_FATAL_FAILURE(readyfg(E, N, b, c.name));
    ipfac *F = E.F;
    EXPECT_EQ(F->numdense > 0, c.full > 0) << c.name;
    Solved s5 = solve5(E, P.x, P.q, N, N.rhs);
    ASSERT_EQ(s5.st, 0);
    for (int32_t K : {0, 1}) {
      ipfac_setiparam(F, 4, K);
      const int32_t before = F->tinfcount[136];
      Solved s9 = solve9(E, P.x, N, N.rhs);
      ASSERT_EQ(s9.st, 0) << c.name;
      EXPECT_EQ(F->tinfcount[136] - before, 1) << c.name << " K " << K;
      EXPECT_LT(relerr(s5.dx, s9.dx), 1e-10) << c.name;
      EXPECT_LT(relerr(s5.dy, s9.dy), 1e-10) << c.name;
      EXPECT_LT(relerr(s5.g, s9.g), 1e-10) << c.name;
      EXPECT_NEAR(s5.dtau, s9.dtau, 1e-10 * std::fabs(s5.dtau)) << c.name;
    }
    ipfac_setiparam(F, 4, 3);
    Rhs zero{Vec(P.n, 0.0), Vec(P.m, 0.0), 0.0};
    const int32_t before = F->tinfcount[136];
    Solved sz = solve9(E, P.x, N, zero);
    EXPECT_EQ(sz.st, 0);
    EXPECT_EQ(F->tinfcount[136] - before, 1) << c.name;
    EXPECT_EQ(amax(sz.dx) + amax(sz.dy) + std::fabs(sz.dtau) + amax(sz.g), 0.0) << c.name;
    // Refinement keeps the residual of the system.
    Solved s3 = solve9(E, P.x, N, N.rhs);
    ASSERT_EQ(s3.st, 0);
    EXPECT_LT(newtonresidual(P, P.x, P.q, N.c, N.r, N.beta, N.rhs, s3.dx, s3.dy, s3.dtau, &s3.g), 1e-9) << c.name;
  }
}

// A first solve that does not improve on the right-hand side leaves the zero
// solution: slots 5 and 9 answer a failed solve rather than a zero step.
// Slot 5 does not serve semidefinite blocks and changes nothing then.
TEST(IpfacFgSolve, FailedSolvesAnswerAStatus) {
  Prob P = tauprob({"", 40, 80, 0, 0, 0, 0, 1}, 151);
  Env E(P, 1);
  ASSERT_EQ(E.setup(), 0);
  ipfac *F = E.F;
  Newton N = newtondata(P, 13);
  Buffers b(F);
  int64_t dused = 0;
  ASSERT_EQ(factortau(E, P.x, P.q, N, b, &dused), 0);
  const double tau = F->fgtaudenom;
  F->fgtaudenom = 1e-9 * tau;  // a wrong border: the first solve is far off
  ipfac_setiparam(F, 4, 2);
  for (int32_t slot : {5, 9}) {
    Solved s = slot == 5 ? solve5(E, P.x, P.q, N, N.rhs) : solve9(E, P.x, N, N.rhs);
    EXPECT_EQ(s.st, IPFAC_FG_NOIMPROVE) << slot;
    EXPECT_EQ(amax(s.dx) + amax(s.dy) + std::fabs(s.dtau) + amax(s.g), 0.0) << slot;
  }
  F->fgtaudenom = tau;
  F->numbarvar = 1;
  Solved s = solve5(E, P.x, P.q, N, N.rhs);
  F->numbarvar = 0;
  EXPECT_EQ(s.st, IPFAC_FG_UNSERVED);
  EXPECT_EQ(s.dx, N.rhs.fx);
  EXPECT_EQ(s.dy, N.rhs.fy);
}

// Nearly as many dense columns as rows: the normal solve's own slices come
// on top of the solve's, and slot 9 takes more than slot 5. The work length
// covers the largest total (slots 5 and 9 used to stop on an assertion with
// a buffer of worklen + 1 doubles).
TEST(IpfacFgSolve, WorkLengthWithManyDenseColumns) {
  Prob P;
  P.m = 300;
  for (int32_t i = 0; i < P.m; i++) P.A.push_back({{i, 1.0}, {(i + 1) % P.m, 0.3}});
  for (auto &c : P.A) std::sort(c.begin(), c.end());
  std::mt19937 rng(3);
  for (int32_t k = 0; k < 40; k++) {
    P.A.push_back({});
    for (int32_t i = 0; i < P.m; i++)
      if (rng() % 10) P.A.back().push_back({i, 0.5 + 0.001 * (rng() % 1000)});
  }
  P.n = (int32_t)P.A.size();
  P.x.assign(P.n, 1.0);
  Env E(P, 1);
  ASSERT_EQ(E.setup(), 0);
  ipfac *F = E.F;
  EXPECT_GE(F->numdense, 30);
  Newton N = newtondata(P, 17);
  Buffers b(F);
  int64_t dused = 0;
  ASSERT_EQ(factortau(E, P.x, P.q, N, b, &dused), 0);
  for (int32_t slot : {5, 9}) {
    Solved s = slot == 5 ? solve5(E, P.x, P.q, N, N.rhs) : solve9(E, P.x, N, N.rhs);  // worklen + 1 doubles
    ASSERT_EQ(s.st, 0) << slot;
    EXPECT_LT(newtonresidual(P, P.x, P.q, N.c, N.r, N.beta, N.rhs, s.dx, s.dy, s.dtau), 1e-8) << slot;
  }
}

// Slots 0, 3 and 5 on a Netlib system under a failing allocator: status 1
// at every failure, nothing leaked, and the Newton system solved at the end.
TEST(IpfacFgSolve, FailingAllocatorOnNetlib) {
  Prob P;
  if (!lyraxtest::readacols(lyraxtest::shared_data("netlib") + "/afiro.mps.gz", P.m, P.A)) GTEST_SKIP() << "no afiro";
  for (int32_t i = 0; i < P.m; i++) P.A.push_back({{i, 1.0}});  // slacks: full row rank
  P.n = (int32_t)P.A.size();
  for (auto &c : P.A) std::sort(c.begin(), c.end());
  for (int32_t j = 0; j < P.n; j++) P.x.push_back(0.5 + 0.01 * (j % 50));
  const Newton N = newtondata(P, 23);
  sweep(
      P, 3000, [](Env &) {},
      [&](Env &E) {
        int32_t st = E.setup();
        if (st != 0) return st;
        Buffers b(E.F);
        int64_t dused = 0;
        st = factortau(E, P.x, P.q, N, b, &dused);
        if (st != 0) return st;
        Solved s = solve5(E, P.x, P.q, N, N.rhs);
        if (s.st == 0) EXPECT_LT(newtonresidual(P, P.x, P.q, N.c, N.r, N.beta, N.rhs, s.dx, s.dy, s.dtau), 1e-9);
        return s.st;
      });
}

// One and four threads give the same Newton direction.
TEST(IpfacFgSolve, ThreadsAgree) {
  Prob P = tauprob({"", 300, 1200, 6, 2, 2, 1, 1}, 161);
  Newton N = newtondata(P, 29);
  Solved s[2];
  for (int32_t t = 0; t < 2; t++) {
    Env E(P, t ? 4 : 1);
    std::unique_ptr<Buffers> b;
    ASSERT_NO_FATAL_FAILURE(readyfg(E, N, b, "threads"));
    EXPECT_GT(E.F->numdense, 0);
    s[t] = solve5(E, P.x, P.q, N, N.rhs);
    ASSERT_EQ(s[t].st, 0);
  }
  EXPECT_LT(relerr(s[0].dx, s[1].dx), 1e-8);
  EXPECT_LT(relerr(s[0].dy, s[1].dy), 1e-8);
  EXPECT_NEAR(s[0].dtau, s[1].dtau, 1e-8 * std::fabs(s[0].dtau));
}
