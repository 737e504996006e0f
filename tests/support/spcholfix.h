// Fixtures of the sparse Cholesky tests: symmetric patterns (grids, random,
// arrows), an object with its environments, analysis and set-up on copies of
// a pattern, random SPD values on a pattern, and loading them.
#pragma once
#include <amd.h>
#include <cs.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "math/spchol.h"
#include "support/mathfixture.h"

namespace spcholfix {

// A symmetric pattern by its strictly lower columns.
struct Pattern {
  int32_t n = 0;
  // low[j] holds the rows i > j of column j. The diagonal is never stored; the users of a pattern
  // take it as present.
  std::vector<std::vector<int32_t>> low;
  explicit Pattern(int32_t n_) : n(n_), low(n_) {}
  // Takes the pair in either order and mirrors it into the lower triangle; a diagonal pair is
  // dropped. Duplicates stay until finish.
  void add(int32_t i, int32_t j) {
    if (i == j) return;
    if (i < j) std::swap(i, j);
    low[j].push_back(i);
  }
  // Has to follow the last add: nnz, amdperm and spdmatrix count on sorted columns without
  // duplicates.
  void finish() {
    for (auto &c : low) {
      std::sort(c.begin(), c.end());
      c.erase(std::unique(c.begin(), c.end()), c.end());
    }
  }
  int64_t nnz() const {
    int64_t t = 0;
    for (auto &c : low) t += (int64_t)c.size();
    return t;
  }
  // P A P' with new[k] = old perm[k].
  Pattern permuted(const std::vector<int32_t> &perm) const {
    // ip is the inverse permutation. With perm = {2, 0, 1}, ip is {1, 2, 0}, so the old pair (2,0)
    // maps to (0,1), which add stores as row 1 of column 0.
    std::vector<int32_t> ip(n);
    for (int32_t k = 0; k < n; k++) ip[perm[k]] = k;
    Pattern B(n);
    for (int32_t j = 0; j < n; j++)
      for (int32_t i : low[j]) B.add(ip[i], ip[j]);
    B.finish();
    return B;
  }
};

// Nodes are numbered with x running fastest, and each is joined only to its next neighbour in
// every direction, so an edge is added once. A 2 x 2 x 1 grid gives the edges 0-1, 0-2, 1-3 and
// 2-3.
inline Pattern grid(int32_t a, int32_t b, int32_t c) {
  Pattern P(a * b * c);
  auto id = [&](int x, int y, int z) { return (z * b + y) * a + x; };
  for (int z = 0; z < c; z++)
    for (int y = 0; y < b; y++)
      for (int x = 0; x < a; x++) {
        if (x + 1 < a) P.add(id(x, y, z), id(x + 1, y, z));
        if (y + 1 < b) P.add(id(x, y, z), id(x, y + 1, z));
        if (z + 1 < c) P.add(id(x, y, z), id(x, y, z + 1));
      }
  P.finish();
  return P;
}

inline Pattern randompat(std::mt19937 &rng, int32_t n, double density) {
  Pattern P(n);
  std::uniform_real_distribution<double> u(0, 1);
  for (int32_t j = 0; j < n; j++)
    for (int32_t i = j + 1; i < n; i++)
      if (u(rng) < density) P.add(i, j);
  P.finish();
  return P;
}

// The leading n - width nodes form a chain. For n = 5 and width = 1 that is 3 chain edges plus 4
// in the last row, 7 in all.
inline Pattern arrow(int32_t n, int32_t width) {  // the last `width` rows couple to everything
  Pattern P(n);
  for (int32_t j = 0; j < n; j++) {
    if (j + 1 < n - width) P.add(j + 1, j);
    for (int32_t i = std::max(j + 1, n - width); i < n; i++) P.add(i, j);
  }
  P.finish();
  return P;
}

struct Fix {
  lyraxtest::MathEnv env;
  std::string out;
  explicit Fix(int32_t cpuclass = lyraxtest::kCblasClass) : env(cpuclass) {
    sysenv_addsink(env.sys, 0, &out, [](void *h, const char *t) { *static_cast<std::string *>(h) += t; });
  }
  spchol *make(int32_t maxn, int32_t threads = 1, int32_t extra = 0) {
    // Starts at -1 so that a create call that leaves the status unset fails the check.
    int32_t st = -1;
    spchol *S = spchol_create(env.sys, env.pool, env.T, threads, maxn, extra, &st);
    EXPECT_EQ(st, 0);
    return S;
  }
};

struct Analysis {
  // np is the number of panels: width, rows and run have one item per panel, perm one per column.
  int32_t status = -1, np = 0;
  std::vector<int32_t> perm, width, rows, run;
};

// Runs the analysis on copies of the pattern (nullptr: dense).
inline Analysis analyze(spchol *S, int32_t n, const Pattern *P, int32_t order, int32_t maxwidth = 256,
                 const int32_t *keys = nullptr) {
  Analysis A;
  std::vector<int32_t> len(n), idx;
  std::vector<int64_t> beg(n);
  if (P)
    for (int32_t j = 0; j < n; j++) {
      beg[j] = (int64_t)idx.size();
      len[j] = (int32_t)P->low[j].size();
      // reversed: the analysis must accept unsorted columns
      idx.insert(idx.end(), P->low[j].rbegin(), P->low[j].rend());
    }
  int64_t nnz = (int64_t)idx.size();
  // A spare item after nnz was taken: it keeps idx.data() valid for a pattern without entries and
  // does not enter the work space size.
  idx.push_back(0);
  std::vector<int32_t> iw(11 * (size_t)n + nnz + 8);
  std::vector<int64_t> lw(n + 1);
  // One item more than n, so that the pointers are valid for n = 0 too; the arrays are cut to n
  // and np after the call.
  A.perm.assign(n + 1, -1);
  A.width.assign(n + 1, 0);
  A.rows.assign(n + 1, 0);
  A.run.assign(n + 1, 0);
  A.status = spchol_analyze(S, order, maxwidth, n, keys, P ? len.data() : nullptr, P ? beg.data() : nullptr,
                            P ? idx.data() : nullptr, A.perm.data(), &A.np, A.width.data(), A.rows.data(),
                            A.run.data(), 3, (int64_t)iw.size(), iw.data(), lw.data());
  A.perm.resize(n);
  A.width.resize(A.np);
  A.rows.resize(A.np);
  A.run.resize(A.np);
  return A;
}

// Set-up with the permuted pattern.
inline int32_t setup(spchol *S, const Pattern *B, const Analysis &A, int32_t n) {
  // B has to be the pattern already permuted by A.perm, as loaded passes it; nullptr stands for
  // dense, as in analyze.
  std::vector<int32_t> len(n), idx;
  std::vector<int64_t> beg(n);
  if (B)
    for (int32_t j = 0; j < n; j++) {
      beg[j] = (int64_t)idx.size();
      len[j] = (int32_t)B->low[j].size();
      idx.insert(idx.end(), B->low[j].begin(), B->low[j].end());
    }
  idx.push_back(0);
  int32_t st = spchol_setup(S, n, B ? len.data() : nullptr, B ? beg.data() : nullptr, B ? idx.data() : nullptr,
                            A.np, A.width.data(), A.rows.data(), A.run.data());
  // The tests' matrices are small: keep their parallel factorizations and solves on the workers.
  if (st == 0 && S->sched) S->sched->inlinefactor = S->sched->inlinesolve = 0;
  return st;
}

// Symmetric values on a pattern, diagonally dominant.
inline cs_di *spdmatrix(const Pattern &B, std::mt19937 &rng) {
  // Each diagonal item is 1 plus the absolute sum of its row, which makes the matrix positive
  // definite: off-diagonal values 0.5 and -0.25 give 1.75. The caller frees the result with
  // cs_di_spfree.
  std::uniform_real_distribution<double> u(-1, 1);
  cs_di *T = cs_di_spalloc(B.n, B.n, 2 * B.nnz() + B.n + 1, 1, 1);
  std::vector<double> diag(B.n, 1.0);
  for (int32_t j = 0; j < B.n; j++)
    for (int32_t i : B.low[j]) {
      double v = u(rng);
      cs_di_entry(T, i, j, v);
      cs_di_entry(T, j, i, v);
      diag[i] += std::fabs(v);
      diag[j] += std::fabs(v);
    }
  for (int32_t j = 0; j < B.n; j++) cs_di_entry(T, j, j, diag[j]);
  cs_di *A = cs_di_compress(T);
  cs_di_spfree(T);
  return A;
}

// Position of row r in column j's panel list at or after j, or -1.
inline int64_t storedpos(spchol *S, int32_t r, int32_t j) {
  // A panel's row list begins with its own columns, so off is the place of j in the panel, and the
  // values lie row by row, panelwidth apart. For a panel starting at column 4 with width 3, j = 5
  // gives off = 1, and the row at p = 2 is at valbeg + 7.
  int32_t k = S->colpanel[j];
  const int32_t *s = S->sub + S->subbeg[k];
  int32_t off = j - s[0];
  for (int32_t p = off; p < S->panelrows[k]; p++)
    if (s[p] == r) return S->valbeg[k] + (int64_t)p * S->panelwidth[k] + off;
  return -1;
}

inline int64_t nnzlformula(const Analysis &A) {
  // Each panel is a full rows x width block less the strict upper triangle at its top: 5 rows and
  // width 3 give 15 - 3 = 12.
  int64_t t = 0;
  for (int32_t k = 0; k < A.np; k++) t += (int64_t)A.rows[k] * A.width[k] - (int64_t)A.width[k] * (A.width[k] - 1) / 2;
  return t;
}

inline std::vector<int32_t> amdperm(const Pattern &P) {
  // AMD gets both triangles. Its columns are sorted because jumbled ones would answer
  // AMD_OK_BUT_JUMBLED instead of AMD_OK. The result has the meaning permuted expects: perm[k] is
  // the old index of the k-th pivot.
  std::vector<int32_t> Ap(P.n + 1, 0), Ai, perm(P.n);
  std::vector<std::vector<int32_t>> full(P.n);
  for (int32_t j = 0; j < P.n; j++)
    for (int32_t i : P.low[j]) {
      full[j].push_back(i);
      full[i].push_back(j);
    }
  for (int32_t j = 0; j < P.n; j++) {
    std::sort(full[j].begin(), full[j].end());
    Ai.insert(Ai.end(), full[j].begin(), full[j].end());
    Ap[j + 1] = (int32_t)Ai.size();
  }
  Ai.push_back(0);
  EXPECT_EQ(amd_order(P.n, Ap.data(), Ai.data(), perm.data(), nullptr, nullptr), AMD_OK);
  return perm;
}

struct Loaded {
  Pattern B{0};
  // Owned and freed by the destructor, so a Loaded is passed by reference; cs_di_spfree accepts
  // nullptr.
  cs_di *M = nullptr;  // permuted matrix, full symmetric
  ~Loaded() { cs_di_spfree(M); }
};

// Analyses, sets up and loads a random SPD matrix on P.
inline spchol *loaded(Fix &f, const Pattern &P, Loaded &out, std::mt19937 &rng, int32_t order = 0) {
  // The values are drawn on the permuted pattern, so out.M is already in the order of the factor
  // and a test compares with it directly. The order of calls is fixed: the set-up needs the panels
  // of the analysis, the load needs the set-up.
  spchol *S = f.make(P.n);
  Analysis A = analyze(S, P.n, &P, order);
  out.B = P.permuted(A.perm);
  EXPECT_EQ(setup(S, &out.B, A, P.n), 0);
  out.M = spdmatrix(out.B, rng);
  // the upper triangle by columns
  std::vector<int32_t> len(P.n, 0), idx;
  std::vector<int64_t> beg(P.n);
  std::vector<double> val;
  for (int32_t j = 0; j < P.n; j++) {
    beg[j] = (int64_t)idx.size();
    for (int32_t e = out.M->p[j]; e < out.M->p[j + 1]; e++)
      if (out.M->i[e] <= j) {
        idx.push_back(out.M->i[e]);
        val.push_back(out.M->x[e]);
        len[j]++;
      }
  }
  idx.push_back(0);
  val.push_back(0);
  EXPECT_EQ(spchol_loadmatrix(S, 0, len.data(), beg.data(), idx.data(), val.data()), 0);
  return S;
}

}  // namespace spcholfix
