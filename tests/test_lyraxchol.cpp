// Sparse Cholesky for callers: the factor against CHOLMOD and the identity
// P A P' + diag(d) = L L', the exact small cases, the refused inputs, out of
// memory, and the triangular solve against LAPACK's dtrsv.
#include <cblas.h>
#include <cholmod.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "lyrax.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

// A matrix by its lower triangle, columns with increasing subscripts.
struct Lower {
  // A column needs a start in ptr and a count in nzc. Column j occupies entries ptr[j] to ptr[j] +
  // nzc[j] - 1 of sub and val, and ptr has n entries with no closing one.
  int32_t n = 0;
  std::vector<int32_t> nzc, sub;
  std::vector<int64_t> ptr;
  std::vector<double> val;
  explicit Lower(int32_t n_ = 0) : n(n_) {}
  // From a dense column-major symmetric matrix, keeping the nonzeros.
  static Lower fromdense(int32_t n, const std::vector<double> &A) {
    Lower L(n);
    for (int32_t j = 0; j < n; j++) {
      L.ptr.push_back((int64_t)L.sub.size());
      int32_t c = 0;
      // Starting at i = j keeps only the lower triangle and yields the increasing row order. A
      // zero diagonal is dropped like any other zero, so a zero column gets count 0.
      for (int32_t i = j; i < n; i++)
        if (A[i + (size_t)j * n] != 0.0) {
          L.sub.push_back(i);
          L.val.push_back(A[i + (size_t)j * n]);
          c++;
        }
      L.nzc.push_back(c);
    }
    // One padding entry beyond the counted ones, so data() points at real storage even when the
    // matrix has no nonzeros. Take the entry count from ptr and nzc, because sub.size() is one too
    // large.
    L.sub.push_back(0);
    L.val.push_back(0.0);
    return L;
  }
};

// A random sparse SPD matrix, dense column-major (diagonally dominant).
std::vector<double> randomspd(std::mt19937 &rng, int32_t n, double density) {
  std::uniform_real_distribution<double> u(-1, 1), p(0, 1);
  // The diagonal starts at 1 and gains |v| for every off-diagonal value in its row, so it exceeds
  // the row's absolute sum by 1. A row holding 0.5 and -0.25 gets 1.75. The eigenvalues are
  // therefore at least 1, up to rounding.
  std::vector<double> A((size_t)n * n, 0.0), d(n, 1.0);
  for (int32_t j = 0; j < n; j++)
    for (int32_t i = j + 1; i < n; i++)
      if (p(rng) < density) {
        double v = u(rng);
        A[i + (size_t)j * n] = A[j + (size_t)i * n] = v;
        d[i] += std::fabs(v);
        d[j] += std::fabs(v);
      }
  for (int32_t j = 0; j < n; j++) A[j + (size_t)j * n] = d[j];
  return A;
}

// The outputs of one call, freed through the environment.
struct Chol {
  // The destructor frees through this handle, so a Chol must go out of scope before its
  // environment is deleted.
  LRXenv_t env;
  LRXint32t *perm = nullptr, *lnzc = nullptr, *lsubc = nullptr;
  LRXrealt *diag = nullptr, *lvalc = nullptr;
  // The -1 start values here and in r differ from the 0 that a refused call must store in len, so
  // a length that was not written shows up.
  LRXint64t *lptrc = nullptr, len = -1;
  LRXrescodee r = -1;
  Chol(LRXenv_t e, const Lower &A, LRXint32t order, double tol, LRXint32t multithread = 0) : env(e) {
    r = LRX_computesparsecholesky(env, multithread, order, tol, A.n, A.nzc.data(), A.ptr.data(), A.sub.data(),
                                  A.val.data(), &perm, &diag, &lnzc, &lptrc, &len, &lsubc, &lvalc);
  }
  // Runs after failed calls too, with whatever the call left in the pointers. That is why the
  // tests insist on null outputs after a failure.
  ~Chol() {
    LRX_freeenv(env, perm);
    LRX_freeenv(env, diag);
    LRX_freeenv(env, lnzc);
    LRX_freeenv(env, lptrc);
    LRX_freeenv(env, lsubc);
    LRX_freeenv(env, lvalc);
  }
  // Leaves out len, which the tests compare with 0 separately.
  bool allnull() const { return !perm && !diag && !lnzc && !lptrc && !lsubc && !lvalc; }
  // L as a dense column-major matrix, checking the column layout.
  std::vector<double> dense(int32_t n) const {
    // Entries absent from the factor stay 0.0, so the strict upper triangle is zero and the result
    // can be compared entry by entry or passed to a dense routine.
    std::vector<double> L((size_t)n * n, 0.0);
    int64_t total = 0;
    for (int32_t j = 0; j < n; j++) {
      EXPECT_GE(lnzc[j], 1);
      // The diagonal must come first in its column, even where the input column was empty.
      EXPECT_EQ(lsubc[lptrc[j]], j);
      for (int32_t e = 0; e < lnzc[j]; e++) {
        int32_t i = lsubc[lptrc[j] + e];
        // Strictly increasing rows after a leading diagonal rule out duplicates and entries above
        // the diagonal, so no write below overwrites an earlier one.
        if (e > 0) EXPECT_GT(i, lsubc[lptrc[j] + e - 1]);
        L[i + (size_t)j * n] = lvalc[lptrc[j] + e];
      }
      total += lnzc[j];
    }
    // The column counts must add up to the reported length exactly.
    EXPECT_EQ(total, len);
    return L;
  }
};

// Gives each test its own environment. The assertion in SetUp skips the test body when creation
// fails, and TearDown runs after the body's locals, so Chol objects have released their arrays by
// then.
class LyraxChol : public testing::Test {
 protected:
  LRXenv_t env = nullptr;
  void SetUp() override { ASSERT_EQ(LRX_makeenv(&env, nullptr), 0); }
  void TearDown() override { EXPECT_EQ(LRX_deleteenv(&env), 0); }
};

// CHOLMOD's simplicial L of P A P' under the given order, dense column-major.
std::vector<double> cholmodgiven(int32_t n, const Lower &A, const int32_t *perm) {
  cholmod_common c;
  cholmod_start(&c);
  // One method with a given ordering keeps CHOLMOD from trying orderings of its own.
  c.nmethods = 1;
  c.method[0].ordering = CHOLMOD_GIVEN;
  // A postorder would be combined with the given permutation, and the two factors could then no
  // longer be compared entry by entry.
  c.postorder = 0;
  // Asks for L L' rather than L D L', whose unit-diagonal L would not match.
  c.final_ll = 1;
  c.supernodal = CHOLMOD_SIMPLICIAL;
  // The end of the last column, which leaves out the padding entry of fromdense. It needs n >= 1,
  // since back() is called on both vectors.
  int64_t nnz = A.ptr.back() + A.nzc.back();
  // The flags say sorted, packed and stype -1, meaning that only the lower triangle is stored and
  // the matrix is symmetric.
  cholmod_sparse *M = cholmod_allocate_sparse(n, n, nnz, 1, 1, -1, CHOLMOD_REAL, &c);
  auto *p = static_cast<int *>(M->p);
  auto *i = static_cast<int *>(M->i);
  auto *x = static_cast<double *>(M->x);
  // CHOLMOD wants n + 1 column pointers, so the total is appended: starts {0, 2} with counts {2,
  // 1} become 0, 2, 3. This relies on the columns lying back to back, as fromdense writes them.
  for (int32_t j = 0; j <= n; j++) p[j] = j < n ? (int)A.ptr[j] : (int)nnz;
  for (int64_t e = 0; e < nnz; e++) {
    i[e] = A.sub[e];
    x[e] = A.val[e];
  }
  std::vector<int> p32(perm, perm + n);
  cholmod_factor *F = cholmod_analyze_p(M, p32.data(), nullptr, 0, &c);
  EXPECT_EQ(cholmod_factorize(M, F, &c), 1);
  // The numeric values move out of F into L and F stays behind as a symbolic factor, so both still
  // have to be freed.
  cholmod_sparse *L = cholmod_factor_to_sparse(F, &c);
  std::vector<double> D((size_t)n * n, 0.0);
  auto *lp = static_cast<int *>(L->p);
  auto *li = static_cast<int *>(L->i);
  auto *lx = static_cast<double *>(L->x);
  for (int32_t j = 0; j < n; j++)
    for (int e = lp[j]; e < lp[j + 1]; e++) D[li[e] + (size_t)j * n] = lx[e];
  // Everything goes back through the same common object, before cholmod_finish closes it.
  cholmod_free_sparse(&L, &c);
  cholmod_free_factor(&F, &c);
  cholmod_free_sparse(&M, &c);
  cholmod_finish(&c);
  return D;
}

// Without a fill-reducing order the natural order is kept: perm is the
// identity and L equals CHOLMOD's factor of A itself.
TEST_F(LyraxChol, NaturalOrderMatchesCholmod) {
  std::mt19937 rng(4);
  // For n = 1 and 7 the density 8.0 / n exceeds 1, so every off-diagonal entry is kept. For 60 and
  // 300 a row has about 8 of them.
  for (int32_t n : {1, 7, 60, 300}) {
    for (int32_t threads : {0, 1}) {
      auto A = randomspd(rng, n, 8.0 / n);
      // The random diagonal, at least 1, stays in place. Interior rows have an off-diagonal sum of
      // 1.0 and the two end rows 0.5, so the matrix is still positive definite.
      if (n == 60)  // tridiagonal: the natural order is kept
        for (int32_t j = 0; j < n; j++)
          for (int32_t i = j + 1; i < n; i++) A[i + (size_t)j * n] = A[j + (size_t)i * n] = i == j + 1 ? 0.5 : 0.0;
      Lower M = Lower::fromdense(n, A);
      Chol C(env, M, 0, 1e-14, threads);
      ASSERT_EQ(C.r, 0);
      // The reference uses the returned permutation, and the next loop separately requires that
      // permutation to be the identity.
      std::vector<double> L = C.dense(n), R = cholmodgiven(n, M, C.perm);
      for (int32_t i = 0; i < n; i++) ASSERT_EQ(C.perm[i], i) << "n " << n;
      // The pivots stay far above the 1e-14 tolerance, so none may be raised.
      for (int32_t i = 0; i < n; i++) EXPECT_EQ(C.diag[i], 0.0);
      double err = 0.0;
      for (size_t e = 0; e < L.size(); e++) err = std::max(err, std::fabs(L[e] - R[e]));
      EXPECT_LT(err, 1e-10) << "n " << n;
    }
  }
}

// With a fill-reducing order: perm is a permutation and L L' = P A P' + diag(d).
TEST_F(LyraxChol, OrderedIdentity) {
  std::mt19937 rng(6);
  for (int32_t n : {5, 80, 250}) {
    auto A = randomspd(rng, n, 6.0 / n);
    // A semidefinite corner: a zero row and column gets a regularized pivot.
    for (int32_t i = 0; i < n; i++) A[i + (size_t)(n / 2) * n] = A[n / 2 + (size_t)i * n] = 0.0;
    // fromdense drops the zeroed diagonal as well, so column n / 2 arrives with count 0 and the
    // factorization has to supply its pivot.
    Lower M = Lower::fromdense(n, A);
    Chol C(env, M, 1, 1e-10, 1);
    ASSERT_EQ(C.r, 0);
    std::vector<int32_t> seen(n, 0);
    for (int32_t i = 0; i < n; i++) {
      // The range check is fatal because the value indexes seen on the next line.
      ASSERT_TRUE(C.perm[i] >= 0 && C.perm[i] < n);
      seen[C.perm[i]]++;
    }
    // With n values in range, n slots hit exactly once means that none is missing or repeated.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), n);
    std::vector<double> L = C.dense(n);
    double err = 0.0, scale = 0.0;
    for (int32_t j = 0; j < n; j++)
      for (int32_t i = j; i < n; i++) {
        double s = 0.0;
        // Stopping at k = j is enough, because row j of L is zero beyond its diagonal.
        for (int32_t k = 0; k <= j; k++) s += L[i + (size_t)k * n] * L[j + (size_t)k * n];
        // perm[i] is the original row at position i, while diag is indexed by the position itself,
        // not by the original row.
        double a = A[C.perm[i] + (size_t)C.perm[j] * n] + (i == j ? C.diag[i] : 0.0);
        err = std::max(err, std::fabs(s - a));
        scale = std::max(scale, std::fabs(a));
      }
    // The error is measured against the largest entry of the permuted matrix, raised pivots
    // included.
    EXPECT_LT(err / scale, 1e-12) << "n " << n;
    int32_t raised = 0;
    for (int32_t i = 0; i < n; i++) raised += C.diag[i] != 0.0;
    // Only the zeroed row needs a raised pivot. The others keep their diagonal dominance with a
    // margin of at least 1.
    EXPECT_EQ(raised, 1);
  }
}

TEST_F(LyraxChol, ExactCases) {
  // The 1 x 1 matrix (4).
  {
    Lower M(1);
    M.nzc = {1};
    M.ptr = {0};
    M.sub = {0};
    M.val = {4.0};
    Chol C(env, M, 0, 1e-12);
    ASSERT_EQ(C.r, 0);
    EXPECT_EQ(C.perm[0], 0);
    EXPECT_EQ(C.diag[0], 0.0);
    EXPECT_EQ(C.lnzc[0], 1);
    EXPECT_EQ(C.lptrc[0], 0);
    EXPECT_EQ(C.len, 1);
    EXPECT_EQ(C.lsubc[0], 0);
    EXPECT_EQ(C.lvalc[0], 2.0);
  }
  // a11 = a21 = a22 = 1: pivot 0 in column 1 is raised to the bound t.
  for (double tol : {1e-9, 0.0, std::nan("")}) {
    // The bound is tol, but not less than 2^-52. A NaN fails the comparison, so it selects the
    // floor just as 0.0 does.
    double t = tol > 0x1p-52 ? tol : 0x1p-52;
    Lower M(2);
    M.nzc = {2, 1};
    M.ptr = {0, 2};
    M.sub = {0, 1, 1};
    M.val = {1.0, 1.0, 1.0};
    // Column 0 gives L00 = 1 and L10 = 1, so the second pivot is 1 - 1 * 1 = 0. It is raised to t,
    // which gives L11 = sqrt(t) and diag[1] = t.
    Chol C(env, M, 0, tol);
    ASSERT_EQ(C.r, 0) << tol;
    std::vector<double> L = C.dense(2);
    EXPECT_EQ(L[0], 1.0);
    EXPECT_EQ(L[1], 1.0);
    EXPECT_DOUBLE_EQ(L[3], std::sqrt(t));
    EXPECT_EQ(C.diag[0], 0.0);
    EXPECT_DOUBLE_EQ(C.diag[1], t);
    // a22 = 0.5: not semidefinite, 1650 and all outputs null.
    M.val[2] = 0.5;
    Chol D(env, M, 0, tol);
    EXPECT_EQ(D.r, LRX_RES_ERR_FACTOR);
    EXPECT_TRUE(D.allnull());
    EXPECT_EQ(D.len, 0);
  }
  // Tolerance 1e-8 and an empty column: L_jj = 1e-4, diag 1e-8.
  {
    // Column 1 is empty and shares start 2 with column 2. Its pivot is raised from 0 to 1e-8,
    // whose square root is the expected 1e-4.
    Lower M(3);
    M.nzc = {2, 0, 1};
    M.ptr = {0, 2, 2};
    M.sub = {0, 2, 2};
    M.val = {2.0, 0.5, 3.0};
    Chol C(env, M, 0, 1e-8);
    ASSERT_EQ(C.r, 0);
    std::vector<double> L = C.dense(3);
    for (int32_t i = 0; i < 3; i++) {
      EXPECT_EQ(C.perm[i], i);
      EXPECT_EQ(C.diag[i], i == 1 ? 1e-8 : 0.0);
    }
    EXPECT_EQ(L[1 + 3 * 1], 1e-4);
    // The factor column holds just the diagonal that the input lacked.
    EXPECT_EQ(C.lnzc[1], 1);
  }
  // An empty last column of a 4 x 4 whose tree has two roots (columns 0 and
  // 1 below 2, and 3 alone): it stays last.
  {
    Lower M(4);
    M.nzc = {2, 2, 1, 0};
    // The empty column starts at 5, one past the last entry of sub. That start is valid because
    // its count is 0.
    M.ptr = {0, 2, 4, 5};
    M.sub = {0, 2, 1, 2, 2};
    M.val = {2.0, 0.5, 2.0, 0.5, 3.0};
    Chol C(env, M, 0, 1e-8);
    ASSERT_EQ(C.r, 0);
    std::vector<double> L = C.dense(4);
    for (int32_t i = 0; i < 4; i++) EXPECT_EQ(C.perm[i], i);
    EXPECT_EQ(L[3 + 4 * 3], 1e-4);
    EXPECT_EQ(C.diag[3], 1e-8);
    EXPECT_EQ(C.lnzc[3], 1);
    EXPECT_EQ(L[0], std::sqrt(2.0));
  }
  // The pattern 0-3, 1-2, 2-3 in the natural order: L L' = A, perm the identity.
  {
    Lower M(4);
    // Elimination creates no fill here. The pivots are 4, 4, 4 - 1/4 = 3.75 and 4 - 1/4 - 1/3.75,
    // about 3.483, so the last one collects updates from two columns.
    M.nzc = {2, 2, 2, 1};
    M.ptr = {0, 2, 4, 6};
    M.sub = {0, 3, 1, 2, 2, 3, 3};
    M.val = {4.0, 1.0, 4.0, 1.0, 4.0, 1.0, 4.0};
    Chol C(env, M, 0, 1e-12);
    ASSERT_EQ(C.r, 0);
    std::vector<double> L = C.dense(4), A(16, 0.0);
    for (int32_t j = 0; j < 4; j++)
      for (int32_t e = 0; e < M.nzc[j]; e++) {
        int32_t i = M.sub[M.ptr[j] + e];
        // Mirrors the stored triangle into a full matrix for the comparison below.
        A[i + 4 * j] = A[j + 4 * i] = M.val[M.ptr[j] + e];
      }
    for (int32_t i = 0; i < 4; i++) {
      EXPECT_EQ(C.perm[i], i);
      for (int32_t j = 0; j <= i; j++) {
        double s = 0.0;
        for (int32_t k = 0; k <= j; k++) s += L[i + 4 * k] * L[j + 4 * k];
        EXPECT_NEAR(s, A[i + 4 * j], 1e-14) << i << "," << j;
      }
    }
  }
}

// Refused inputs: 7019 with null outputs; null environment and arrays; n <= 0.
TEST_F(LyraxChol, RefusedInputs) {
  struct Bad {
    const char *name;
    std::vector<int32_t> nzc, sub;
    std::vector<int64_t> ptr;
  } bad[] = {
      {"above diagonal", {2, 1, 1}, {0, 2, 0, 2}, {0, 2, 3}},
      {"out of order", {3, 1, 1}, {0, 2, 1, 1, 2}, {0, 3, 4}},
      {"repeated", {3, 1, 1}, {0, 1, 1, 1, 2}, {0, 3, 4}},
      {"subscript n", {2, 1, 1}, {0, 3, 1, 2}, {0, 2, 3}},
      {"negative count", {1, -1, 1}, {0, 1, 2}, {0, 1, 2}},
      {"negative start", {1, 1, 1}, {0, 1, 2}, {0, -1, 2}},
      {"huge start", {1, 1, 1}, {0, 1, 2}, {0, INT64_MAX, 2}},
  };
  // Each case breaks one structural rule of a 3 x 3 matrix. In "above diagonal", column 1 starts
  // at entry 2 and holds row 0. In "huge start", start plus count does not fit in 64 bits, so a
  // plain sum could not be used to check it.
  for (auto &b : bad) {
    Lower M(3);
    M.nzc = b.nzc;
    M.ptr = b.ptr;
    M.sub = b.sub;
    M.val.assign(b.sub.size(), 1.0);
    Chol C(env, M, 0, 1e-12);
    EXPECT_EQ(C.r, LRX_RES_ERR_LAU_INVALID_SPARSE_SYMMETRIC_MATRIX) << b.name;
    EXPECT_TRUE(C.allnull()) << b.name;
    EXPECT_EQ(C.len, 0) << b.name;
  }
  Lower M(2);
  M.nzc = {1, 1};
  M.ptr = {0, 1};
  M.sub = {0, 1};
  M.val = {1.0, 1.0};
  // Address 8 is a marker that is compared but not dereferenced or freed. It shows whether a call
  // wrote to the output pointers.
  LRXint32t *perm = reinterpret_cast<LRXint32t *>(8), *lnzc = perm, *lsubc = perm;
  LRXrealt *diag = nullptr, *lvalc = nullptr;
  LRXint64t *lptrc = nullptr, len = 5;
  EXPECT_EQ(LRX_computesparsecholesky(nullptr, 0, 0, 1e-12, 2, M.nzc.data(), M.ptr.data(), M.sub.data(),
                                      M.val.data(), &perm, &diag, &lnzc, &lptrc, &len, &lsubc, &lvalc),
            LRX_RES_ERR_NULL_ENV);
  // A size of 0 or below returns success even with null input arrays, and leaves the outputs
  // alone.
  EXPECT_EQ(LRX_computesparsecholesky(env, 0, 0, 1e-12, 0, nullptr, nullptr, nullptr, nullptr, &perm, &diag, &lnzc,
                                      &lptrc, &len, &lsubc, &lvalc),
            0);
  EXPECT_EQ(LRX_computesparsecholesky(env, 0, 0, 1e-12, -4, nullptr, nullptr, nullptr, nullptr, &perm, &diag,
                                      &lnzc, &lptrc, &len, &lsubc, &lvalc),
            0);
  // Nothing was touched by those.
  EXPECT_EQ(perm, reinterpret_cast<LRXint32t *>(8));
  EXPECT_EQ(len, 5);
  // From here on n is 2, so a missing array is an error, and the refusal must also clear the
  // outputs.
  EXPECT_EQ(LRX_computesparsecholesky(env, 0, 0, 1e-12, 2, nullptr, M.ptr.data(), M.sub.data(), M.val.data(), &perm,
                                      &diag, &lnzc, &lptrc, &len, &lsubc, &lvalc),
            LRX_RES_ERR_NULL_POINTER);
  EXPECT_EQ(LRX_computesparsecholesky(env, 0, 0, 1e-12, 2, M.nzc.data(), M.ptr.data(), M.sub.data(), M.val.data(),
                                      nullptr, &diag, &lnzc, &lptrc, &len, &lsubc, &lvalc),
            LRX_RES_ERR_NULL_POINTER);
  lnzc = nullptr;
  EXPECT_EQ(LRX_computesparsecholesky(env, 0, 0, 1e-12, 2, M.nzc.data(), M.ptr.data(), nullptr, M.val.data(), &perm,
                                      &diag, &lnzc, &lptrc, &len, &lsubc, &lvalc),
            LRX_RES_ERR_NULL_POINTER);
  // perm was not reset by hand, so finding null here shows that a refusing call replaced the
  // marker.
  EXPECT_EQ(perm, nullptr);
  EXPECT_EQ(lnzc, nullptr);
}

// Hostile values and sizes: a subscript -1, non-finite values, and orders near INT32_MAX whose
// arrays are missing. Refusals leave every output null; nothing reads outside the arrays.
TEST_F(LyraxChol, HostileValuesAndSizes) {
  const double nan = std::nan(""), inf = INFINITY;
  struct Case {
    const char *name;
    std::vector<int32_t> sub;
    std::vector<double> val;
    LRXrescodee expect;
  } cases[] = {
      {"subscript -1", {0, -1, 1}, {4.0, 1.0, 4.0}, LRX_RES_ERR_LAU_INVALID_SPARSE_SYMMETRIC_MATRIX},
      {"NaN diagonal", {0, 1, 1}, {nan, 1.0, 4.0}, LRX_RES_ERR_FACTOR},
      {"NaN off-diagonal", {0, 1, 1}, {4.0, nan, 4.0}, LRX_RES_ERR_FACTOR},
      {"-inf diagonal", {0, 1, 1}, {-inf, 1.0, 4.0}, LRX_RES_ERR_FACTOR},
  };
  // The subscript case is refused for its structure. The others have a valid structure and fail on
  // a pivot: with a NaN off-diagonal the first pivot is 4, but the second becomes 4 - NaN. A NaN
  // compares false with every bound, so a plain "pivot < bound" test would miss it.
  for (auto &c : cases) {
    Lower M(2);
    M.nzc = {2, 1};
    M.ptr = {0, 2};
    M.sub = c.sub;
    M.val = c.val;
    Chol C(env, M, 0, 1e-12);
    EXPECT_EQ(C.r, c.expect) << c.name;
    EXPECT_TRUE(C.allnull()) << c.name;
  }
  LRXint32t *perm = nullptr, *lnzc = nullptr, *lsubc = nullptr;
  LRXrealt *diag = nullptr, *lvalc = nullptr;
  LRXint64t *lptrc = nullptr, len = 0;
  // With INT32_MAX even n + 1 overflows 32 bits. The expected code is the one for null pointers,
  // not the one for memory.
  for (LRXint32t n : {INT32_MAX, INT32_MAX - 1})
    EXPECT_EQ(LRX_computesparsecholesky(env, 0, 1, 1e-12, n, nullptr, nullptr, nullptr, nullptr, &perm, &diag, &lnzc,
                                        &lptrc, &len, &lsubc, &lvalc),
              LRX_RES_ERR_NULL_POINTER);
  EXPECT_TRUE(!perm && !diag && !lnzc && !lptrc && !lsubc && !lvalc);

  // A null argument, input or output: 1065, and every output that can be
  // reached is null (a caller that frees them after a failure frees nothing).
  {
    Lower M(2);
    M.nzc = {2, 1};
    M.ptr = {0, 2};
    M.sub = {0, 1, 1};
    M.val = {4.0, 1.0, 4.0};
    // Values 0 to 3 drop an input, 4 to 10 drop an output, and 11 drops nothing as the control
    // run.
    for (int32_t miss = 0; miss < 12; miss++) {
      SCOPED_TRACE("null argument " + std::to_string(miss));
      // The junk arrays only supply non-null addresses, so that clearing an output is visible.
      // Their contents are not read.
      int32_t junk32[1];
      double junkd[1];
      int64_t junk64[1];
      LRXint32t *o_perm = junk32, *o_lnzc = junk32, *o_lsubc = junk32;
      LRXrealt *o_diag = junkd, *o_lvalc = junkd;
      LRXint64t *o_lptrc = junk64, o_len = 7;
      EXPECT_EQ(LRX_computesparsecholesky(env, 0, 0, 1e-12, 2, miss == 0 ? nullptr : M.nzc.data(),
                                          miss == 1 ? nullptr : M.ptr.data(), miss == 2 ? nullptr : M.sub.data(),
                                          miss == 3 ? nullptr : M.val.data(), miss == 4 ? nullptr : &o_perm,
                                          miss == 5 ? nullptr : &o_diag, miss == 6 ? nullptr : &o_lnzc,
                                          miss == 7 ? nullptr : &o_lptrc, miss == 8 ? nullptr : &o_len,
                                          miss == 9 ? nullptr : &o_lsubc, miss == 10 ? nullptr : &o_lvalc),
                miss == 11 ? 0 : LRX_RES_ERR_NULL_POINTER);
      if (miss == 11) {  // all given: the call works, and the outputs are freed here
        // The full 2 x 2 matrix has three entries in its lower triangle.
        EXPECT_EQ(o_len, 3);
        for (void *q : {(void *)o_perm, (void *)o_diag, (void *)o_lnzc, (void *)o_lptrc, (void *)o_lsubc,
                        (void *)o_lvalc})
          LRX_freeenv(env, q);
        continue;
      }
      // (an output whose own pointer is missing cannot be reached)
      EXPECT_EQ(o_perm, miss == 4 ? junk32 : nullptr);
      EXPECT_EQ(o_diag, miss == 5 ? junkd : nullptr);
      EXPECT_EQ(o_lnzc, miss == 6 ? junk32 : nullptr);
      EXPECT_EQ(o_lptrc, miss == 7 ? junk64 : nullptr);
      EXPECT_EQ(o_len, miss == 8 ? 7 : 0);
      EXPECT_EQ(o_lsubc, miss == 9 ? junk32 : nullptr);
      EXPECT_EQ(o_lvalc, miss == 10 ? junkd : nullptr);
    }
  }

  // The triangular solve: subscript -1 and one past the end are refused; a NaN or infinite
  // value is arithmetic, not structure, and stays inside b.
  int32_t nzc[2] = {2, 1};
  int64_t ptr[2] = {0, 2};
  // The bad row is the second entry of column 0. The value 2 equals n, the first subscript out of
  // range.
  for (int32_t badsub : {-1, 2, INT32_MAX}) {
    int32_t sub[3] = {0, badsub, 1};
    double val[3] = {1.0, 1.0, 1.0}, b[2] = {3.0, 5.0};
    for (LRXint32t flag : {0, 1}) {
      EXPECT_EQ(LRX_sparsetriangularsolvedense(env, flag, 2, nzc, ptr, 3, sub, val, b),
                LRX_RES_ERR_LAU_INVALID_LOWER_TRIANGULAR_MATRIX)
          << badsub;
      // b keeps its values in both directions, so the refusal has to come before any write to b.
      EXPECT_EQ(b[0], 3.0);
      EXPECT_EQ(b[1], 5.0);
    }
  }
  for (double bad : {nan, inf}) {
    int32_t sub[3] = {0, 1, 1};
    double val[3] = {2.0, bad, 1.0}, b[2] = {3.0, 5.0};
    EXPECT_EQ(LRX_sparsetriangularsolvedense(env, 0, 2, nzc, ptr, 3, sub, val, b), 0);
    // x0 = 3 / 2 = 1.5 does not involve the bad value. It enters only through b[1] = 5 - bad *
    // 1.5.
    EXPECT_EQ(b[0], 1.5);
    EXPECT_FALSE(std::isfinite(b[1]));
  }
  EXPECT_EQ(LRX_sparsetriangularsolvedense(env, 0, INT32_MAX, nullptr, nullptr, 0, nullptr, nullptr, nullptr),
            LRX_RES_ERR_NULL_POINTER);
}

// Out of memory at every allocation: 1051, null outputs, nothing leaked.
TEST(LyraxCholMemory, OutOfMemorySweep) {
  // Declared before the environment and inspected after its deletion, so it has to outlive it.
  lyraxtest::FailAlloc fa;
  LRXenv_t env = nullptr;
  ASSERT_EQ(lyraxtest::makeenvfailing(&env, &fa), 0);
  std::mt19937 rng(9);
  const int32_t n = 40;
  Lower M = Lower::fromdense(n, randomspd(rng, n, 0.15));
  bool finished = false;
  // Fails the first allocation, then the second, and so on, until a call completes without
  // reaching the failing one. The limit of 400 ends the loop if that does not happen, and finished
  // then stays false.
  for (int64_t k = 1; k < 400 && !finished; ++k) {
    // The target is relative to the running count: with 50 allocations so far and k = 3 it is
    // number 53.
    fa.fail_at = fa.count + k;
    // Ordering is on for odd k and the multithread flag for multiples of 3, so the sweep mixes the
    // code paths instead of covering each one in full.
    Chol C(env, M, k % 2, 1e-12, k % 3 == 0);
    // The result is saved and the injection switched off before C is destroyed at the end of the
    // iteration.
    bool failed = fa.failed;
    fa.failed = false;
    fa.fail_at = 0;
    if (failed) {
      EXPECT_EQ(C.r, LRX_RES_ERR_SPACE) << "allocation " << k;
      EXPECT_TRUE(C.allnull()) << "allocation " << k;
    } else {
      EXPECT_EQ(C.r, 0);
      finished = true;
    }
  }
  EXPECT_TRUE(finished);
  EXPECT_EQ(LRX_deleteenv(&env), 0);
  // Checked after the environment is gone, so its own memory counts as well as the outputs of the
  // failed calls.
  EXPECT_EQ(fa.live, 0);
}

// The triangular solve against dtrsv on the dense factor, both ways.
TEST_F(LyraxChol, TriangularSolve) {
  std::mt19937 rng(12);
  const int32_t n = 90;
  auto A = randomspd(rng, n, 0.05);
  Lower M = Lower::fromdense(n, A);
  Chol C(env, M, 1, 1e-12);
  ASSERT_EQ(C.r, 0);
  // Both solvers work on L itself, so the permutation of the ordered factor plays no part and b is
  // not reordered.
  std::vector<double> L = C.dense(n);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> b(n);
  for (auto &v : b) v = u(rng);
  // Flag 1 is compared with the transposed solve. Flag 2 is compared with the plain one, like 0.
  for (LRXint32t flag : {0, 1, 2}) {
    // Both solvers overwrite their right-hand side, so each gets its own copy.
    std::vector<double> x = b, y = b;
    ASSERT_EQ(LRX_sparsetriangularsolvedense(env, flag, n, C.lnzc, C.lptrc, C.len, C.lsubc, C.lvalc, x.data()), 0);
    cblas_dtrsv(CblasColMajor, CblasLower, flag == 1 ? CblasTrans : CblasNoTrans, CblasNonUnit, n, L.data(), n,
                y.data(), 1);
    // The tolerance is absolute for values up to 1 in size and relative above that.
    for (int32_t i = 0; i < n; i++) EXPECT_NEAR(x[i], y[i], 1e-10 * std::max(1.0, std::fabs(y[i]))) << flag;
  }
  // A diagonal factor divides b by the diagonal.
  std::vector<int32_t> nzc = {1, 1, 1}, sub = {0, 1, 2};
  std::vector<int64_t> ptr = {0, 1, 2};
  std::vector<double> val = {2.0, 4.0, 8.0}, x = {1.0, 1.0, 1.0};
  ASSERT_EQ(LRX_sparsetriangularsolvedense(env, 1, 3, nzc.data(), ptr.data(), 3, sub.data(), val.data(), x.data()),
            0);
  // Exact comparison works because the divisors 2, 4 and 8 are powers of two.
  EXPECT_EQ(x, (std::vector<double>{0.5, 0.25, 0.125}));
}

// Refused factors: 7002 with b unchanged.
TEST_F(LyraxChol, TriangularSolveRefused) {
  struct Bad {
    const char *name;
    std::vector<int32_t> nzc, sub;
    std::vector<int64_t> ptr;
    std::vector<double> val;
  } bad[] = {
      {"zero diagonal", {2, 1}, {0, 1, 1}, {0, 2}, {1.0, 1.0, 0.0}},
      {"subscript n", {2, 1}, {0, 2, 1}, {0, 2}, {1.0, 1.0, 1.0}},
      {"huge subscript", {2, 1}, {0, 1 << 30, 1}, {0, 2}, {1.0, 1.0, 1.0}},
      {"first not own", {2, 1}, {1, 0, 1}, {0, 2}, {1.0, 1.0, 1.0}},
      {"not increasing", {1, 2}, {0, 1, 1}, {0, 1}, {1.0, 1.0, 1.0}},
      {"empty column", {2, 0}, {0, 1}, {0, 2}, {1.0, 1.0}},
      {"negative start", {1, 1}, {0, 1}, {0, -1}, {1.0, 1.0}},
      {"huge start", {1, 1}, {0, 1}, {0, INT64_MAX}, {1.0, 1.0}},
      {"huge count", {1, INT32_MAX}, {0, 1}, {0, 1}, {1.0, 1.0}},
  };
  // The cases run in both directions. "first not own" starts column 0 with row 1, "not increasing"
  // repeats row 1 in column 1, and "huge count" runs far beyond the two entries supplied.
  for (auto &k : bad)
    for (LRXint32t flag : {0, 1}) {
      std::vector<double> b = {3.0, 5.0};
      EXPECT_EQ(LRX_sparsetriangularsolvedense(env, flag, 2, k.nzc.data(), k.ptr.data(), (LRXint64t)k.sub.size(),
                                               k.sub.data(), k.val.data(), b.data()),
                LRX_RES_ERR_LAU_INVALID_LOWER_TRIANGULAR_MATRIX)
          << k.name;
      // In "zero diagonal" the bad pivot is in the last column. A forward solve that checked as it
      // went would already have changed b[1] to 5 - 3 = 2, so the whole factor must be checked
      // first.
      EXPECT_EQ(b, (std::vector<double>{3.0, 5.0})) << k.name;
    }
  double b = 1.0;
  int32_t one = 1, zero = 0;
  int64_t start = 0;
  double v = 2.0;
  EXPECT_EQ(LRX_sparsetriangularsolvedense(nullptr, 0, 1, &one, &start, 1, &zero, &v, &b), LRX_RES_ERR_NULL_ENV);
  // Order 0 succeeds with every array missing, since there is nothing to solve.
  EXPECT_EQ(LRX_sparsetriangularsolvedense(env, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(LRX_sparsetriangularsolvedense(env, 0, 1, &one, &start, 1, &zero, &v, nullptr), LRX_RES_ERR_NULL_POINTER);
  EXPECT_EQ(b, 1.0);
  // A column that ends past the stated length of the arrays, and a length without arrays.
  {
    int32_t nzc[2] = {2, 1}, sub[3] = {0, 1, 1};
    int64_t ptr[2] = {0, 2};
    double val[3] = {1.0, 1.0, 1.0}, bb[2] = {3.0, 5.0};
    // The last column ends at 2 + 1 = 3, so a length of 2 is one entry short. Zero and negative
    // lengths get the same code.
    for (LRXint64t len : {(LRXint64t)2, (LRXint64t)0, (LRXint64t)-1, INT64_MIN})
      EXPECT_EQ(LRX_sparsetriangularsolvedense(env, 0, 2, nzc, ptr, len, sub, val, bb),
                LRX_RES_ERR_LAU_INVALID_LOWER_TRIANGULAR_MATRIX)
          << len;
    EXPECT_EQ(bb[0], 3.0);
    EXPECT_EQ(bb[1], 5.0);
    // A huge stated length does not make up for missing arrays: null sub and val give the pointer
    // error.
    EXPECT_EQ(LRX_sparsetriangularsolvedense(env, 0, 2, nzc, ptr, INT64_MAX, nullptr, nullptr, bb),
              LRX_RES_ERR_NULL_POINTER);
    // The same data with the right length of 3 is accepted, so the refusals above came from the
    // length alone.
    EXPECT_EQ(LRX_sparsetriangularsolvedense(env, 0, 2, nzc, ptr, 3, sub, val, bb), 0);
  }
}

}  // namespace
