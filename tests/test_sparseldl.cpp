// The sparse LDL' object: symbolic analysis against CXSparse, numeric factors
// against extended-precision products and CHOLMOD, thread counts, structures
// across analyses, the pivot rule, solves, reaches, dumps, events, ordering
// and failing allocators.
#include "math/sparseldl.h"

#include <cholmod.h>
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "cpub/bufenv.h"
#include "cpub/threading.h"
#include "math/bufstack.h"
#include "math/lrvector.h"
#include "math/nfac.h"
#include "support/factorfill.h"
#include "support/spcholfix.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

using spcholfix::Pattern;

// A pattern as the three column arrays.
struct Cols {
  // The row indices of column j are rows[beg[j]] up to rows[beg[j] + len[j] - 1].
  std::vector<int32_t> len, rows;
  std::vector<int64_t> beg;
  // Turns the lower-triangle lists of P into column arrays. With both, each entry (i, j) also
  // appears as j in column i; with twice, the lower copy is entered two times. Neither option
  // changes the symmetric pattern described, so an analysis must give the same answer for all
  // variants.
  explicit Cols(const Pattern &P, bool both = false, bool twice = false) {
    std::vector<std::vector<int32_t>> c(P.n);
    for (int32_t j = 0; j < P.n; j++)
      for (int32_t i : P.low[j]) {
        c[j].push_back(i);
        if (twice) c[j].push_back(i);
        if (both) c[i].push_back(j);
      }
    for (int32_t j = 0; j < P.n; j++) {
      beg.push_back((int64_t)rows.size());
      len.push_back((int32_t)c[j].size());
      // Each column is copied back to front, so a list built in increasing order arrives in
      // decreasing order and the code under test cannot lean on sorted input.
      rows.insert(rows.end(), c[j].rbegin(), c[j].rend());
    }
    // One extra element keeps data() pointing at real storage when n is 0 or there are no entries.
    // The closing beg is 0 and not the total, so the end of a column has to be computed from len.
    rows.push_back(0);
    len.push_back(0);
    beg.push_back(0);
  }
};

// Gives n - 1 entries below the diagonal; for n = 0 or 1 the loop does not run and the pattern
// stays empty.
Pattern tridiag(int32_t n) {
  Pattern P(n);
  for (int32_t j = 0; j + 1 < n; j++) P.add(j + 1, j);
  P.finish();
  return P;
}

Pattern dense(int32_t n) {
  Pattern P(n);
  for (int32_t j = 0; j < n; j++)
    for (int32_t i = j + 1; i < n; i++) P.add(i, j);
  P.finish();
  return P;
}

// Full symmetric values as dense columns of a CSC matrix.
struct Matrix {
  int32_t n = 0;
  std::vector<std::vector<std::pair<int32_t, double>>> cols;  // full, both triangles
  // Passes the diagonal and both triangles to add() as they are stored; reducing them to the lists
  // in low is left to Pattern.
  Pattern pattern() const {
    Pattern P(n);
    for (int32_t j = 0; j < n; j++)
      for (auto &e : cols[j]) P.add(e.first, j);
    P.finish();
    return P;
  }
  // The largest absolute entry, 0 for an empty matrix. The tests multiply it into their residual
  // bounds, so that the bounds scale with the matrix.
  double normmax() const {
    double m = 0;
    for (auto &c : cols)
      for (auto &e : c) m = std::fmax(m, std::fabs(e.second));
    return m;
  }
};

// The values are copied out of the CXSparse matrix, which is released here, so the result owns all
// its storage.
Matrix spd(const Pattern &P, std::mt19937 &rng) {
  cs_di *A = spcholfix::spdmatrix(P, rng);
  Matrix M;
  M.n = P.n;
  M.cols.resize(P.n);
  for (int32_t j = 0; j < P.n; j++)
    for (int e = A->p[j]; e < A->p[j + 1]; e++) M.cols[j].push_back({A->i[e], A->x[e]});
  cs_di_spfree(A);
  return M;
}

// A D A' + diag(A D A') + I for the constraint matrix of a Netlib file, D
// random in [0.5, 2]: the added diagonal keeps it well conditioned after a
// diagonal scaling, so that two correct factors agree to 1e-10.
bool netlibmatrix(const char *name, std::mt19937 &rng, Matrix &M) {
  // When the data cannot be read the function returns false before it draws from rng or writes to
  // M. Callers then leave the case out, and the random sequence goes on as if the name had not
  // been listed.
  std::string path = lyraxtest::shared_data((std::string("netlib/") + name + ".mps.gz").c_str());
  if (!lyraxtest::file_exists(path)) return false;
  int32_t m = 0;
  std::vector<std::vector<std::pair<int32_t, double>>> a;
  if (!lyraxtest::readacols(path, m, a)) return false;
  std::uniform_real_distribution<double> u(0.5, 2);
  std::vector<std::vector<double>> full(m, std::vector<double>(m, 0.0));
  for (auto &c : a) {
    // A D A' is the sum over the columns c of A of d * c * c', so a single draw per column
    // supplies its entry of D.
    double d = u(rng);
    for (auto &x : c)
      for (auto &y : c) full[x.first][y.first] += x.second * d * y.second;
  }
  M.n = m;
  M.cols.assign(m, {});
  for (int32_t j = 0; j < m; j++) {
    // A diagonal of 3 becomes 2 * 3 + 1 = 7, and a row without entries gets 1, so no column of M
    // ends up empty.
    full[j][j] = 2 * full[j][j] + 1.0;
    for (int32_t i = 0; i < m; i++)
      if (full[i][j] != 0.0) M.cols[j].push_back({i, full[i][j]});
  }
  return true;
}

// Owns the math environment and, for more than one thread, a thread pool. The destructor body
// deletes the pool before the member env goes away, which matters because the pool was created
// from env.sys. With one thread the pool stays null and objects are created without it.
struct Env {
  lyraxtest::MathEnv env{lyraxtest::kCblasClass};
  threading *pool = nullptr;
  explicit Env(int32_t threads = 1) {
    if (threads > 1) {
      int32_t st = 0;
      threading_create(env.sys, &pool, threads, &st);
      EXPECT_EQ(st, 0);
    }
  }
  ~Env() {
    if (pool) threading_delete(&pool);
  }
  // The caller owns the object and has to destroy it before the Env leaves scope, since it is
  // built on this system environment, function table and pool.
  sparseldl *make(int32_t n) {
    int32_t st = 0;
    sparseldl *S = sparseldl_create(env.sys, env.T, pool, pool != nullptr, n, &st);
    EXPECT_EQ(st, 0);
    return S;
  }
};

// Analyses under perm (the identity when empty) and loads the matrix.
int32_t analyze(sparseldl *S, const Pattern &P, std::vector<int32_t> perm) {
  if (perm.empty())
    for (int32_t k = 0; k < P.n; k++) perm.push_back(k);
  // perm is a private copy, so the padding does not reach the caller. It keeps data() valid for n
  // = 0, where the identity is empty.
  perm.push_back(0);
  // The permutation has to be in place before the analysis, which receives the pattern in its
  // original numbering. Only structure is passed here; load() supplies the values afterwards.
  if (sparseldl_setperm(S, perm.data()) != 0) return 1;
  Cols c(P);
  return S->ops.analyze(S, c.len.data(), c.beg.data(), c.rows.data());
}

// Position of row i in column j of L, -1 when absent.
int64_t lpos(const sparseldl *S, int32_t i, int32_t j) {
  // Row indices and values have separate start offsets, but an entry has the same distance from
  // both, so p - r found in the rows also locates the value. The binary search requires the rows
  // of a column to be increasing.
  const int32_t *r = S->factor->rows + sparseldl_colrowbeg(S, j);
  int32_t c = sparseldl_colcount(S, j);
  const int32_t *p = std::lower_bound(r, r + c, i);
  return p < r + c && *p == i ? sparseldl_colvalbeg(S, j) + (p - r) : -1;
}

// Loads P M P' (the object's permutation) into D and L.
void load(sparseldl *S, const Matrix &M) {
  ldlfactor *f = S->factor;
  // Stored positions without a matrix entry, such as fill, must start at zero, and an earlier
  // factorization leaves its results in the same array.
  std::fill(f->L, f->L + f->lsize, 0.0);
  const int32_t *inv = S->invperm;
  for (int32_t j = 0; j < M.n; j++)
    for (auto &e : M.cols[j]) {
      // Both triangles are visited, and an entry that lands above the diagonal is skipped because
      // its mirror image lands below. With perm = {2, 0, 1}, inv is {1, 2, 0}: entry (2, 0) moves
      // to (0, 1) and is skipped, while (0, 2) moves to (1, 0) and is stored.
      int32_t a = inv[e.first], b = inv[j];
      if (a == b) f->diag[a] = e.second;
      else if (a > b) {
        int64_t p = lpos(S, a, b);
        // A failed ASSERT returns from load() only, which is why the function is void; the calling
        // test goes on.
        ASSERT_GE(p, 0);
        f->L[p] = e.second;
      }
    }
}

// max |P M P' - L D L'| over the lower triangle, the product formed in extended precision.
double residual(const sparseldl *S, const Matrix &M) {
  int32_t n = M.n;
  const ldlfactor *f = S->factor;
  // A full n x n array in extended precision, so the memory grows with the square of n and suits
  // only small test matrices.
  std::vector<lrreal> R((size_t)n * n, 0.0L);  // lower part, column-major
  for (int32_t k = 0; k < n; k++) {
    int32_t c = sparseldl_colcount(S, k);
    const int32_t *r = f->rows + sparseldl_colrowbeg(S, k);
    const double *v = f->L + sparseldl_colvalbeg(S, k);
    lrreal d = f->diag[k];
    // Column k adds d * l * l', where l has an implicit 1 on the diagonal and v below it. For d =
    // 2 and v = {0.5} this gives 2 at (k, k), 1 below it and 0.5 on the diagonal of the lower row.
    R[k + (size_t)k * n] += d;
    lrvector_sparseaxpyreal(c, v, r, &R[(size_t)k * n], d);
    for (int32_t e = 0; e < c; e++) {
      lrreal a = d * (lrreal)v[e];
      R[r[e] + (size_t)r[e] * n] += a * (lrreal)v[e];
      // Only the rows after e are updated. As the rows increase, these products stay in the lower
      // triangle.
      lrvector_sparseaxpyreal(c - e - 1, v + e + 1, r + e + 1, &R[(size_t)r[e] * n], a);
    }
  }
  for (int32_t j = 0; j < n; j++)
    for (auto &e : M.cols[j]) {
      int32_t a = S->invperm[e.first], b = S->invperm[j];
      if (a >= b) R[a + (size_t)b * n] -= e.second;
    }
  lrreal m = 0;
  for (auto x : R) m = std::fmax(m, std::fabs(x));
  return (double)m;
}

// CHOLMOD's simplicial LDL' of P M P' under the object's permutation: the
// largest relative difference of D and L.
double cholmoddiff(const sparseldl *S, const Matrix &M) {
  int32_t n = M.n;
  cholmod_common c;
  cholmod_start(&c);
  // A single method with the given ordering and no postordering keeps CHOLMOD on the object's
  // permutation, and the simplicial LDL' form gives it the same kind of factor. Without these
  // settings the entries could not be compared position by position.
  c.nmethods = 1;
  c.method[0].ordering = CHOLMOD_GIVEN;
  c.postorder = 0;
  c.final_ll = 0;
  c.supernodal = CHOLMOD_SIMPLICIAL;
  int64_t nnz = 0;
  // The address difference is the column index, so this counts the entries on and above the
  // diagonal. The fill loop below has to select the same entries, because nnz is the capacity of
  // A.
  for (auto &col : M.cols)
    for (auto &e : col) nnz += e.first <= &col - &M.cols[0];
  // The three ones declare sorted columns, packed storage and a symmetric matrix held by its upper
  // triangle. The first is the reason for sorting each column below.
  cholmod_sparse *A = cholmod_allocate_sparse(n, n, nnz, 1, 1, 1, CHOLMOD_REAL, &c);
  auto *p = static_cast<int *>(A->p);
  auto *i = static_cast<int *>(A->i);
  auto *x = static_cast<double *>(A->x);
  int64_t at = 0;
  for (int32_t j = 0; j < n; j++) {
    p[j] = (int)at;
    std::vector<std::pair<int32_t, double>> col = M.cols[j];
    std::sort(col.begin(), col.end());
    for (auto &e : col)
      if (e.first <= j) {
        i[at] = e.first;
        x[at++] = e.second;
      }
  }
  p[n] = (int)at;
  // The permutation is read from the object after its analysis, not from what the caller passed
  // in, because the two factors correspond only under the same order.
  std::vector<int> perm(S->perm, S->perm + n);
  cholmod_factor *F = cholmod_analyze_p(A, perm.data(), nullptr, 0, &c);
  EXPECT_EQ(cholmod_factorize(A, F, &c), 1);
  EXPECT_FALSE(F->is_ll);
  double err = 0;
  auto *lp = static_cast<int *>(F->p);
  auto *li = static_cast<int *>(F->i);
  auto *lx = static_cast<double *>(F->x);
  auto *ln = static_cast<int *>(F->nz);
  for (int32_t j = 0; j < n; j++) {
    // In a simplicial LDL' factor CHOLMOD keeps D in the first entry of each column, where the
    // unit diagonal of L would be, so the entries of L begin one place later. The column length
    // comes from nz, as columns may have unused room before the next start.
    double d = lx[lp[j]];
    err = std::fmax(err, std::fabs(d - S->factor->diag[j]) / std::fabs(d));
    for (int e = lp[j] + 1; e < lp[j] + ln[j]; e++) {
      int64_t q = lpos(S, li[e], j);
      // A position that the object does not store counts as zero, so an entry found only by
      // CHOLMOD shows up as a difference of its full size.
      double ours = q >= 0 ? S->factor->L[q] : 0.0;
      // The error is absolute for entries up to 1 in size and relative above, which keeps tiny
      // entries from dominating the maximum.
      err = std::fmax(err, std::fabs(ours - lx[e]) / std::fmax(1.0, std::fabs(lx[e])));
    }
  }
  cholmod_free_factor(&F, &c);
  cholmod_free_sparse(&A, &c);
  cholmod_finish(&c);
  return err;
}

std::vector<int32_t> amd(const Pattern &P) { return spcholfix::amdperm(P); }

// Symbolic analysis.

TEST(SparseLdlSymbolic, SmallPatterns) {
  Env e;
  struct Case {
    const char *name;
    Pattern P;
    bool both, twice;
  };
  std::vector<Case> cases = {{"diagonal", Pattern(7), false, false},
                             {"dense", dense(9), false, false},
                             {"dense, both triangles", dense(9), true, false},
                             {"dense, duplicates", dense(9), false, true},
                             {"tridiagonal", tridiag(8), false, false},
                             {"tridiagonal, both triangles", tridiag(8), true, true}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    sparseldl *S = e.make(c.P.n);
    Cols cols(c.P, c.both, c.twice);
    int32_t ns = -1, n = c.P.n;
    // The arrays start at -1, a value that none of the expected results contains, so an element
    // left unwritten is noticed.
    std::vector<int32_t> cnt(n + 1, -1), ptr(n + 2, -1);
    int64_t nnz = -1;
    bigint fl;
    ASSERT_EQ(S->ops.symbolic(S, cols.len.data(), cols.beg.data(), cols.rows.data(), &ns, cnt.data(), ptr.data(),
                              &nnz, &fl),
              0);
    std::string name = c.name;
    if (name == "diagonal") {
      EXPECT_EQ(ns, n);
      // Every column is its own supernode with no rows below the diagonal.
      for (int32_t s = 0; s < n; s++) EXPECT_EQ(cnt[s], 0);
      EXPECT_EQ(nnz, 0);
      EXPECT_EQ(bigint_todouble(&fl), 0.0);
    } else if (name.rfind("dense", 0) == 0) {
      // For n = 9 all columns share one supernode: 8 rows lie below the first diagonal, the
      // supernode ends at column 9 and L has 36 entries. The prefix test sends all three dense
      // inputs here, so mirrored and repeated entries must not alter the counts.
      EXPECT_EQ(ns, 1);
      EXPECT_EQ(cnt[0], n - 1);
      EXPECT_EQ(ptr[1], n);
      EXPECT_EQ(nnz, (int64_t)n * (n - 1) / 2);
      double want = 0;
      // A column with k entries below the diagonal is expected to cost k * (k + 1) operations; k =
      // 0 to 8 add up to 240.
      for (int32_t k = 0; k < n; k++) want += (double)k * (k + 1);
      EXPECT_EQ(bigint_todouble(&fl), want);
    } else {
      // Only the last two columns merge. Column 6 has the single row 7 and column 7 has none, so
      // they form a dense block, whereas earlier columns reach rows that their neighbours' blocks
      // do not share. For n = 8 that leaves 7 supernodes, the last covering columns 6 and 7.
      EXPECT_EQ(ns, n - 1);
      for (int32_t s = 0; s < n - 1; s++) EXPECT_EQ(ptr[s], s);
      EXPECT_EQ(ptr[n - 1], n);
      EXPECT_EQ(nnz, n - 1);
    }
    sparseldl_destroy(&S);
    EXPECT_EQ(S, nullptr);
  }
}

TEST(SparseLdlSymbolic, EmptyAllocatesNothing) {
  lyraxtest::FailAlloc fa;
  sysenv *sys = sysenv_create(1, 0, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                              lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
  int32_t ns = -1, ptr = -1, len = 0, rows = 0;
  int64_t beg = 0, total = -1, nnz = -1;
  bigint fl;
  // The count is taken after the environment is set up, so the comparison sees only what the empty
  // analysis allocates.
  int64_t before = fa.count;
  EXPECT_EQ(sparseldl_symbfact(sys, 0, &len, &beg, &rows, &ns, &ptr, nullptr, nullptr, &total, &nnz, &fl), 0);
  EXPECT_EQ(fa.count, before);
  EXPECT_EQ(ns, 0);
  EXPECT_EQ(ptr, 0);
  EXPECT_EQ(nnz, 0);
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

// nnz(L) equals CXSparse's column counts under the same permutation, by slot
// 0 on the permuted pattern and by the analysis.
TEST(SparseLdlSymbolic, FillMatchesCxsparse) {
  std::mt19937 rng(3);
  std::vector<std::pair<std::string, Pattern>> pats = {{"grid 2-D", spcholfix::grid(23, 19, 1)},
                                                       {"grid 3-D", spcholfix::grid(7, 6, 8)},
                                                       {"random", spcholfix::randompat(rng, 300, 0.02)},
                                                       {"arrow", spcholfix::arrow(200, 5)}};
  for (const char *name : {"afiro", "sc105", "scagr25", "israel", "share2b"}) {
    Matrix M;
    if (netlibmatrix(name, rng, M)) pats.push_back({name, M.pattern()});
  }
  Env e(2);
  for (auto &[name, P] : pats) {
    SCOPED_TRACE(name);
    std::vector<int32_t> perm = amd(P);
    Matrix M = spd(P, rng);
    cs_di *A = cs_di_spalloc(P.n, P.n, P.nnz() + P.n + 1, 1, 1);
    for (int32_t j = 0; j < P.n; j++) {
      cs_di_entry(A, j, j, 1.0);
      for (int32_t i : P.low[j]) cs_di_entry(A, j, i, 1.0);  // the upper triangle
    }
    cs_di *C = cs_di_compress(A);
    std::vector<int> pinv(P.n);
    // perm maps new positions to old columns; the reference count needs the inverse.
    for (int32_t k = 0; k < P.n; k++) pinv[perm[k]] = k;
    // The reference includes the diagonal of the factor, which nnz(L) leaves out here, hence the
    // subtraction of n.
    int64_t want = lyraxtest::factorfill(C, pinv.data()) - P.n;
    Pattern B = P.permuted(perm);
    sparseldl *S = e.make(P.n);
    Cols cb(B);
    int32_t ns = 0;
    int64_t nnz = 0;
    bigint fl;
    // This slot gets the pattern already permuted, while analyze() below gets the original pattern
    // and perm. Both routes have to arrive at the same fill. The counts and supernode pointers are
    // optional outputs and may be null.
    ASSERT_EQ(S->ops.symbolic(S, cb.len.data(), cb.beg.data(), cb.rows.data(), &ns, nullptr, nullptr, &nnz, &fl), 0);
    EXPECT_EQ(nnz, want);
    ASSERT_EQ(analyze(S, P, perm), 0);
    EXPECT_EQ(sparseldl_getlstat(S, 3), want);
    // The analysis keeps the factor's fill: every stored column holds its
    // structure, the amalgamation may add explicit zeros.
    int64_t stored = 0;
    for (int32_t j = 0; j < P.n; j++) stored += sparseldl_colcount(S, j);
    EXPECT_GE(stored, want);
    EXPECT_EQ(stored, S->factor->lsize);
    sparseldl_destroy(&S);
    cs_di_spfree(A);
    cs_di_spfree(C);
  }
}

// Numeric factorization.

struct NumCase {
  std::string name;
  Matrix M;
};

// The seed is fixed and the cases are built in a fixed order, so repeated calls with the same data
// produce the same matrices.
std::vector<NumCase> numcases() {
  std::mt19937 rng(11);
  std::vector<NumCase> v;
  v.push_back({"grid 2-D", spd(spcholfix::grid(17, 15, 1), rng)});
  v.push_back({"grid 3-D", spd(spcholfix::grid(7, 7, 7), rng)});
  v.push_back({"random", spd(spcholfix::randompat(rng, 250, 0.03), rng)});
  for (const char *name : {"afiro", "sc105", "scagr25", "share2b", "israel"}) {
    Matrix M;
    if (netlibmatrix(name, rng, M)) v.push_back({name, M});
  }
  return v;
}

TEST(SparseLdlFactor, ResidualCholmodThreadsAndReuse) {
  std::vector<NumCase> cases = numcases();
  // Without these counters the test could pass although no matrix was large enough to reach the
  // parallel phases; both must be positive at the end.
  int32_t parted = 0, grouped = 0;  // cases that ran the subtree and the group phase
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    Pattern P = c.M.pattern();
    std::vector<int32_t> perm = amd(P);
    // The results of the one-thread run serve as reference for the others, so 1 has to come first
    // in the list of thread counts.
    std::vector<double> D1, L1;
    std::vector<int32_t> perm1;
    for (int32_t T : {1, 2, 4}) {
      SCOPED_TRACE(T);
      Env e(T);
      sparseldl *S = e.make(P.n);
      ASSERT_EQ(analyze(S, P, perm), 0);
      load(S, c.M);
      ASSERT_EQ(S->ops.factor(S, nullptr), 0);
      parted += S->numeric->numparts > 0;
      grouped += S->numeric->groups->count > 0;
      EXPECT_LE(residual(S, c.M), 1e-12 * c.M.normmax());
      EXPECT_LE(cholmoddiff(S, c.M), 1e-10);
      std::vector<double> D(S->factor->diag, S->factor->diag + P.n), L(S->factor->L, S->factor->L + S->factor->lsize);
      std::vector<int32_t> pm(S->perm, S->perm + P.n);
      if (T == 1) {
        D1 = D, L1 = L, perm1 = pm;
      } else if (pm == perm1 && L.size() == L1.size()) {
        // The analysis depends on the thread count only through the parts.
        for (int32_t j = 0; j < P.n; j++) ASSERT_NEAR(D[j], D1[j], 1e-12 * std::fabs(D1[j]));
        for (size_t k = 0; k < L.size(); k++) ASSERT_NEAR(L[k], L1[k], 1e-12 * (1 + std::fabs(L1[k])));
      }
      // A second factorization reuses the buffers and gives the same bits.
      double *panel = S->numeric->panel[0];
      // The factorization overwrites D and L in place, so the values have to be loaded again
      // before it can be repeated.
      load(S, c.M);
      ASSERT_EQ(S->ops.factor(S, nullptr), 0);
      EXPECT_EQ(S->numeric->panel[0], panel);
      // Vector equality compares exactly, so with several threads the updates may not depend on
      // which thread finishes first.
      EXPECT_EQ(std::vector<double>(S->factor->diag, S->factor->diag + P.n), D);
      EXPECT_EQ(std::vector<double>(S->factor->L, S->factor->L + S->factor->lsize), L);
      sparseldl_destroy(&S);
    }
  }
  EXPECT_GT(parted, 0);
  EXPECT_GT(grouped, 0);
}

// The same object analysed again for a structure with more fill: the
// per-thread buffers and dense records are made for the new structure.
TEST(SparseLdlFactor, LargerStructureOnTheSameObject) {
  std::mt19937 rng(5);
  for (int32_t T : {1, 3}) {
    Env e(T);
    int32_t n = 120;
    sparseldl *S = e.make(n);
    // The tridiagonal matrix comes first, so buffers sized for its narrow columns would be too
    // small for the second structure if the analysis kept them.
    Matrix small = spd(tridiag(n), rng), large = spd(spcholfix::randompat(rng, n, 0.2), rng);
    for (const Matrix *M : {&small, &large}) {
      Pattern P = M->pattern();
      ASSERT_EQ(analyze(S, P, amd(P)), 0);
      load(S, *M);
      ASSERT_EQ(S->ops.factor(S, nullptr), 0);
      EXPECT_LE(residual(S, *M), 1e-12 * M->normmax());
    }
    sparseldl_destroy(&S);
  }
}

// A pool larger than the numeric phase's 128 thread slots.
TEST(SparseLdlFactor, PoolOf130Threads) {
  std::mt19937 rng(6);
  Env e(130);
  Matrix M = spd(spcholfix::grid(12, 11, 1), rng);
  Pattern P = M.pattern();
  sparseldl *S = e.make(P.n);
  EXPECT_EQ(S->nthreads, 130);
  // The object reports the whole pool, while the numeric phase limits itself to 128 threads.
  EXPECT_EQ(S->numeric->nthreads, 128);
  ASSERT_EQ(analyze(S, P, amd(P)), 0);
  load(S, M);
  ASSERT_EQ(S->ops.factor(S, nullptr), 0);
  EXPECT_LE(residual(S, M), 1e-12 * M.normmax());
  std::vector<double> b(P.n), x;
  for (int32_t k = 0; k < P.n; k++) b[k] = std::sin(k + 1.0);
  // 140 right-hand sides exceed both thread counts, so some thread has to take more than one of
  // them. All are copies of b and must match the single solve exactly.
  std::vector<std::vector<double>> X(140, b);
  std::vector<double *> xp;
  for (auto &v : X) xp.push_back(v.data());
  int64_t cap = 140 * (int64_t)(P.n + 2) + 8;
  std::vector<double> work(cap);
  EXPECT_EQ(S->ops.solvelmulti(S, 140, xp.data(), 0, cap, work.data()), 0);
  std::vector<double> one = b;
  S->ops.solvel(S, one.data(), 0, cap, work.data());
  for (auto &v : X) EXPECT_EQ(v, one);
  sparseldl_destroy(&S);
}

TEST(SparseLdlFactor, RejectedPivotAndEvents) {
  // A negative diagonal: the pivot of e + p <= -1e-4 is rejected.
  Env e;
  Matrix M;
  M.n = 3;
  // Row and column 1 hold nothing but the diagonal -1, so no update can change that pivot. The
  // couplings between 0 and 2 leave the other two pivots positive.
  M.cols = {{{0, 4}, {2, 1}}, {{1, -1}}, {{0, 1}, {2, 3}}};
  Pattern P = M.pattern();
  sparseldl *S = e.make(3);
  ASSERT_EQ(analyze(S, P, {}), 0);
  load(S, M);
  std::vector<int32_t> seen;
  struct Ev {
    std::vector<int32_t> *seen;
    int32_t answer_at;
  } ev{&seen, -1};
  // The callback captures nothing, as it has to convert to a plain function pointer; its state
  // travels through the void pointer to ev, which must outlive the calls to factor. With answer_at
  // = -1 no code matches and the first run only records events.
  sparseldl_seteventfunc(S, &ev, [](void *d, int32_t code, int32_t *st, double) {
    auto *v = static_cast<Ev *>(d);
    v->seen->push_back(code);
    if (code == v->answer_at) *st = 5;
  });
  EXPECT_EQ(S->ops.factor(S, nullptr), 2);
  EXPECT_EQ(seen, (std::vector<int32_t>{8, 10}));
  // A non-zero answer of event 8 stops the factorization and is its status.
  seen.clear();
  ev.answer_at = 8;
  // Read between the two runs, so the later comparison shows that a run stopped by event 8 leaves
  // this diagonal entry alone.
  double d0 = S->factor->diag[0];
  EXPECT_EQ(S->ops.factor(S, nullptr), 5);
  EXPECT_EQ(S->factor->diag[0], d0);
  sparseldl_destroy(&S);
}

// The pivot rule with the default parameters.
TEST(SparseLdlPivot, DefaultRule) {
  Env e;
  sparseldl *S = e.make(1);
  Pattern P(1);
  ASSERT_EQ(analyze(S, P, {}), 0);
  struct Case {
    double e, p, want;
    int32_t ok;
  };
  const double nan = std::nan("");
  // For e = 1e4 the bound is max(1e-10, 1e-12 * 1e4) = 1e-8 and the pivot becomes its root, 1e-4.
  // For e = 1e6 and a sum of -5e-5 the replacement is 1e-6 * 1e6 = 1. The case 0 - 1e-4 shows that
  // the rejection limit itself is rejected.
  std::vector<Case> cases = {
      {4.0, -4.0, std::sqrt(1e-10), 1},            // e + p = 0
      {1e4, -1e4, std::sqrt(1e-8), 1},             // e + p = 0, 1e-12 e > 1e-10
      {0.0, -1e-4, nan, 0},                        // e + p = -1e-4: rejected
      {1.0, -1.5, nan, 0},
      {1.0, -1.0 + 5e-11, std::sqrt(1e-10), 1},    // |e + p| below 1e-10
      {1e6, -1e6 - 5e-5, 1.0, 1},                  // e + p <= 1e-10: max(1e-10, 1e-6 e)
      {1.0, -1.0 - 5e-5, 1e-6, 1},                 // -1e-4 < e + p < 0
      {2.0, -0.5, 1.5, 1},                         // otherwise e + p
      {1.0, 0.0, 1.0, 1},
  };
  for (auto &c : cases) {
    // The saved diagonal e is set by hand and p is passed in, so the rule can be tested without a
    // factorization. On success the pivot replaces p in v.
    S->numeric->saveddiag[0] = c.e;
    double v = c.p;
    EXPECT_EQ(sparseldl_pivot(&v, 0, S), c.ok) << c.e << " " << c.p;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.want) << c.e << " " << c.p;
    } else {
      EXPECT_EQ(v, c.p);  // nothing stored
    }
  }
  sparseldl_destroy(&S);
}

// Solves.

TEST(SparseLdlSolve, HandSetFactor) {
  Env e;
  sparseldl *S = e.make(2);
  Pattern P(2);
  P.add(1, 0);
  P.finish();
  ASSERT_EQ(analyze(S, P, {}), 0);
  ASSERT_EQ(S->factor->nsuper, 1);
  S->factor->L[0] = 0.5;
  S->factor->diag[0] = 2;
  S->factor->diag[1] = 3;
  // A = L D L' = [2 1; 1 3.5]; A (1, 2) = (4, 8).
  std::vector<double> x = {4, 8}, work(16);
  // The forward solve gives (4, 8 - 0.5 * 4) = (4, 6), the division by D gives (2, 2) and the
  // backward solve gives (2 - 0.5 * 2, 2) = (1, 2). Every step is exact in binary, so the test can
  // ask for equality.
  EXPECT_EQ(S->ops.solvel(S, x.data(), 0, 16, work.data()), 0);
  EXPECT_EQ(S->ops.solved(S, x.data()), 0);
  EXPECT_EQ(S->ops.solvelt(S, x.data()), 0);
  EXPECT_EQ(x, (std::vector<double>{1, 2}));
  std::vector<double *> none;
  EXPECT_EQ(S->ops.solvelmulti(S, 0, none.data(), 0, 16, work.data()), 0);
  // The forward solve needs in-use + alignment unit + n doubles.
  EXPECT_DEATH(S->ops.solvel(S, x.data(), 13, 16, work.data()), "Assertion failed");
  sparseldl_destroy(&S);
}

// L D L' x = b by slots 7, 8, 9, by slot 10 and by slots 14 and 15, on
// factors with narrow (sparse path) and wide (dense path) supernodes.
TEST(SparseLdlSolve, AllSolvesAgree) {
  std::mt19937 rng(8);
  std::vector<std::pair<std::string, Matrix>> ms = {{"dense 3", spd(dense(3), rng)},
                                                    {"dense 4", spd(dense(4), rng)},
                                                    {"grid", spd(spcholfix::grid(13, 12, 1), rng)},
                                                    {"grid 3-D", spd(spcholfix::grid(6, 5, 6), rng)}};
  for (int32_t T : {1, 3})
    for (auto &[name, M] : ms) {
      SCOPED_TRACE(name);
      Env e(T);
      Pattern P = M.pattern();
      int32_t n = P.n;
      sparseldl *S = e.make(n);
      ASSERT_EQ(analyze(S, P, amd(P)), 0);
      // Fixing the first supernode at 3 and 4 columns guards the coverage: an analysis that split
      // the blocks differently would otherwise leave one of the two solve paths untested without
      // notice.
      if (name == "dense 3") EXPECT_EQ(S->factor->superptr[1] - S->factor->superptr[0], 3);
      if (name == "dense 4") EXPECT_EQ(S->factor->superptr[1] - S->factor->superptr[0], 4);
      load(S, M);
      ASSERT_EQ(S->ops.factor(S, nullptr), 0);
      // b = P M P' y for a known y.
      std::vector<double> y(n), b(n, 0.0);
      for (int32_t k = 0; k < n; k++) y[k] = std::cos(0.3 * k);
      // b and y are both in the permuted numbering, in which the solves work, so x can be compared
      // with y without applying the permutation again.
      for (int32_t j = 0; j < n; j++)
        for (auto &el : M.cols[j]) b[S->invperm[el.first]] += el.second * y[S->invperm[j]];
      int64_t cap = 4 * (int64_t)(n + 4);
      std::vector<double> work(cap);
      std::vector<double> x = b;
      S->ops.solvel(S, x.data(), 0, cap, work.data());
      // The result of the forward solve alone is kept as the reference for the other forward
      // solves.
      std::vector<double> fwd = x;
      S->ops.solved(S, x.data());
      S->ops.solvelt(S, x.data());
      double err = 0;
      for (int32_t k = 0; k < n; k++) err = std::fmax(err, std::fabs(x[k] - y[k]));
      EXPECT_LT(err, 1e-12);
      // Slot 14 over all columns in increasing order, slot 15 on three copies.
      std::vector<int32_t> all(n);
      for (int32_t k = 0; k < n; k++) all[k] = k;
      std::vector<double> z = b;
      S->ops.solvelsub(S, n, all.data(), z.data());
      for (int32_t k = 0; k < n; k++) EXPECT_NEAR(z[k], fwd[k], 1e-13 * (1 + std::fabs(fwd[k])));
      std::vector<double> X;
      for (int32_t r = 0; r < 3; r++) X.insert(X.end(), b.begin(), b.end());
      // The three right-hand sides lie one after another with a stride of n. Each has to equal the
      // single subset solve exactly, whereas the comparison with fwd above allows for rounding in
      // a different order of operations.
      S->ops.solvelsubmulti(S, 3, n, all.data(), X.data());
      for (int32_t r = 0; r < 3; r++)
        EXPECT_EQ(std::vector<double>(X.begin() + r * n, X.begin() + (r + 1) * n), z);
      std::vector<std::vector<double>> V(5, b);
      std::vector<double *> vp;
      for (auto &v : V) vp.push_back(v.data());
      // This variant takes an array of pointers instead of one block, and its results must match
      // the plain forward solve bit for bit.
      EXPECT_EQ(S->ops.solvelmulti(S, 5, vp.data(), 0, cap, work.data()), 0);
      for (auto &v : V) EXPECT_EQ(v, fwd);
      sparseldl_destroy(&S);
    }
}

// Both reaches list every reached column once; a single non-zero gives its
// path to the root of the elimination tree.
TEST(SparseLdlSolve, ReachesListColumnsOnce) {
  std::mt19937 rng(9);
  Matrix M = spd(spcholfix::grid(9, 8, 1), rng);
  Pattern P = M.pattern();
  int32_t n = P.n;
  Env e;
  sparseldl *S = e.make(n);
  ASSERT_EQ(analyze(S, P, amd(P)), 0);
  // marks has to be zero on entry and each call has to leave it zero again; the same array serves
  // every call of both slots, so a mark left behind would hide a column from the next reach.
  std::vector<int32_t> res(n), stack(n), marks(n, 0);
  for (auto slot : {S->ops.reach, S->ops.reachpath}) {
    int64_t fl = -1;
    int32_t rc = -1;
    // A single non-zero: its path to the root, increasing.
    for (int32_t j : {0, n / 2, n - 1}) {
      slot(S, 1, &j, &fl, &rc, res.data(), n, stack.data(), n, marks.data());
      std::vector<int32_t> path;
      for (int32_t c = j;;) {
        path.push_back(c);
        if (sparseldl_colcount(S, c) == 0) break;
        // The parent of a column in the elimination tree is the first row below its diagonal. A
        // column without such rows is a root and ends the walk.
        c = S->factor->rows[sparseldl_colrowbeg(S, c)];
      }
      EXPECT_EQ(std::vector<int32_t>(res.begin(), res.begin() + rc), path);
      int64_t want = 0;
      // Each entry below the diagonal costs one multiplication and one addition in a forward
      // solve, so a path with column counts 2, 1, 0 is worth 6 operations.
      for (int32_t c : path) want += 2 * sparseldl_colcount(S, c);
      EXPECT_EQ(fl, want);
      for (int32_t m : marks) ASSERT_EQ(m, 0);
    }
    // Repeated and reached columns are listed once, and the list is the
    // union of the paths.
    std::vector<int32_t> idx = {3, 3, 7, 0, 7, n - 1};
    slot(S, (int32_t)idx.size(), idx.data(), &fl, &rc, res.data(), n, stack.data(), n, marks.data());
    std::vector<int32_t> got(res.begin(), res.begin() + rc), sorted = got;
    std::sort(sorted.begin(), sorted.end());
    // std::unique returns the end of the range only if no two neighbours are equal, which on
    // sorted data means no duplicates at all.
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::vector<int32_t> want;
    for (int32_t j : idx)
      for (int32_t c = j;;) {
        want.push_back(c);
        if (sparseldl_colcount(S, c) == 0) break;
        c = S->factor->rows[sparseldl_colrowbeg(S, c)];
      }
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    EXPECT_EQ(sorted, want);
    for (int32_t m : marks) ASSERT_EQ(m, 0);
  }
  // Slot 4's list is a topological order: solving over it equals slot 7 on
  // a right-hand side with those non-zeros.
  load(S, M);
  ASSERT_EQ(S->ops.factor(S, nullptr), 0);
  std::vector<int32_t> idx = {5, 17};
  int64_t fl;
  int32_t rc;
  // The result is passed on to solvelsub unsorted, as the order of the list itself is under test:
  // each column must come before the columns that its solution updates.
  S->ops.reach(S, 2, idx.data(), &fl, &rc, res.data(), n, stack.data(), n, marks.data());
  std::vector<double> b(n, 0.0), work(n + 8);
  b[5] = 1;
  b[17] = -2;
  std::vector<double> x = b;
  S->ops.solvel(S, x.data(), 0, n + 8, work.data());
  S->ops.solvelsub(S, rc, res.data(), b.data());
  for (int32_t k = 0; k < n; k++) EXPECT_NEAR(b[k], x[k], 1e-14);
  sparseldl_destroy(&S);
}

// Dumps.

TEST(SparseLdlDump, OneColumnAndEmpty) {
  Env e;
  std::string dir = lyraxtest::temp_dir("sparseldl");
  sparseldl *S = e.make(1);
  Pattern P(1);
  ASSERT_EQ(analyze(S, P, {}), 0);
  S->factor->diag[0] = 2.5;
  S->ops.dumpl(S, (dir + "/l1.txt").c_str());
  char line[64];
  // Rows and columns are written from 1 and the diagonal line carries D. The value takes 22
  // characters in a field of 24, so the two trailing blanks belong to the expected text. The
  // permutation dump below counts from 0.
  snprintf(line, sizeof line, "%d %d %-24.16e\n", 1, 1, 2.5);
  EXPECT_EQ(lyraxtest::slurp(dir + "/l1.txt"), line);
  S->ops.dumpperm(S, (dir + "/p1.txt").c_str());
  EXPECT_EQ(lyraxtest::slurp(dir + "/p1.txt"), "0\n");
  // A path whose directory does not exist cannot be opened, yet the dump still returns 0, so
  // callers learn nothing of the failure from the status.
  EXPECT_EQ(S->ops.dumpl(S, (dir + "/missing/x.txt").c_str()), 0);
  sparseldl_destroy(&S);
  S = e.make(0);
  ASSERT_EQ(analyze(S, Pattern(0), {}), 0);
  EXPECT_EQ(S->ops.factor(S, nullptr), 0);
  S->ops.dumpl(S, (dir + "/l0.txt").c_str());
  EXPECT_TRUE(lyraxtest::file_exists(dir + "/l0.txt"));
  EXPECT_EQ(lyraxtest::slurp(dir + "/l0.txt"), "");
  // Every solve of an empty factor returns 0 without touching memory.
  EXPECT_EQ(S->ops.solvel(S, nullptr, 0, 0, nullptr), 0);
  EXPECT_EQ(S->ops.solved(S, nullptr), 0);
  EXPECT_EQ(S->ops.solvelt(S, nullptr), 0);
  EXPECT_EQ(S->ops.solvelmulti(S, 2, nullptr, 0, 0, nullptr), 0);
  EXPECT_EQ(S->ops.solvelsub(S, 0, nullptr, nullptr), 0);
  EXPECT_EQ(S->ops.solvelsubmulti(S, 2, 0, nullptr, nullptr), 0);
  sparseldl_destroy(&S);
  std::filesystem::remove_all(dir);
}

// Settings and the life cycle.

TEST(SparseLdlObject, CreateSettingsDestroy) {
  Env e;
  // A status that is already non-zero on entry makes the creation return null and leaves the
  // status as it was, so an earlier error survives a chain of calls.
  int32_t st = 4;
  EXPECT_EQ(sparseldl_create(e.env.sys, e.env.T, nullptr, 0, 5, &st), nullptr);
  EXPECT_EQ(st, 4);
  sparseldl *S = e.make(5);
  EXPECT_EQ(S->nthreads, 1);
  EXPECT_EQ(sparseldl_getdparam(S, 0), 1e-10);
  EXPECT_EQ(sparseldl_getdparam(S, 1), 1e-12);
  EXPECT_EQ(sparseldl_getdparam(S, 4), 1e-4);
  EXPECT_EQ(sparseldl_getiparam(S, 0), 512);
  EXPECT_EQ(S->ops.empty11, nullptr);
  EXPECT_EQ(sparseldl_setname(S, "abc"), 0);
  EXPECT_STREQ(S->name, "abc");
  EXPECT_EQ(sparseldl_setname(S, nullptr), 0);
  EXPECT_EQ(S->name, nullptr);
  EXPECT_EQ(sparseldl_setordermode(S, 3), 0);
  // Destroying an object that holds a permutation frees it once.
  std::vector<int32_t> perm = {4, 3, 2, 1, 0};
  ASSERT_EQ(sparseldl_setperm(S, perm.data()), 0);
  EXPECT_EQ(sparseldl_getinvperm(S)[4], 0);
  sparseldl_destroy(&S);
  EXPECT_EQ(S, nullptr);
  // Destruction resets the caller's pointer, and a null object is accepted, so the repeated call
  // does nothing.
  sparseldl_destroy(&S);
  S = e.make(0);
  sparseldl_destroy(&S);
}

// Failing allocators over creation, analysis and factorization: status 1,
// the factor untouched, nothing leaked.
TEST(SparseLdlObject, FailingAllocator) {
  std::mt19937 rng(12);
  Matrix M = spd(spcholfix::grid(6, 5, 1), rng);
  Pattern P = M.pattern();
  std::vector<int32_t> perm = amd(P);
  for (int32_t T : {1, 2}) {
    bool done = false;
    // Each round fails the k-th allocation after the setup, and the loop ends with the first round
    // in which nothing failed. The limit of 400 only prevents an endless loop; reaching it without
    // a complete run fails the check on done.
    for (int64_t k = 1; !done && k < 400; k++) {
      lyraxtest::FailAlloc fa;
      sysenv *sys = sysenv_create(1, 0, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                  lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
      bufenv *bp = bufenv_create(sys, 64, 0);
      mathenv *MT = mathenv_create(sys, bp);
      threading *pool = nullptr;
      int32_t st = 0;
      if (T > 1) threading_create(sys, &pool, T, &st);
      ASSERT_EQ(st, 0);
      // Set after the environments and the thread pool exist, so the failure can hit only the
      // object's own work.
      fa.fail_at = fa.count + k;
      sparseldl *S = sparseldl_create(sys, MT, pool, T > 1, P.n, &st);
      if (st != 0) {
        EXPECT_EQ(st, 1);
      } else {
        st = analyze(S, P, perm);
        if (st != 0) {
          EXPECT_EQ(st, 1);
        } else {
          load(S, M);
          // Copied after loading, so the comparison on failure shows that D and L still hold the
          // matrix values and the caller could try again.
          std::vector<double> D(S->factor->diag, S->factor->diag + P.n);
          std::vector<double> L(S->factor->L, S->factor->L + S->factor->lsize);
          st = S->ops.factor(S, nullptr);
          if (st != 0) {
            EXPECT_EQ(st, 1);
            EXPECT_EQ(std::vector<double>(S->factor->diag, S->factor->diag + P.n), D);
            EXPECT_EQ(std::vector<double>(S->factor->L, S->factor->L + S->factor->lsize), L);
          } else {
            EXPECT_LE(residual(S, M), 1e-12 * M.normmax());
          }
        }
      }
      done = !fa.failed;
      // Failures are switched off before the teardown. The object goes first, then the pool, the
      // math environment, the buffers and the system environment, each before what it was created
      // from.
      fa.fail_at = 0;
      sparseldl_destroy(&S);
      if (pool) threading_delete(&pool);
      mathenv_free(&MT);
      bufenv_delete(&bp);
      EXPECT_EQ(sysenv_delete(&sys), 0);
      EXPECT_EQ(fa.live, 0) << "failure at " << k;
    }
    EXPECT_TRUE(done);
  }
}

// The object's own ordering: a permutation whose fill the statistics report.
TEST(SparseLdlOrder, OrdersAndReports) {
  std::mt19937 rng(13);
  Pattern P = spcholfix::grid(15, 14, 1);
  for (int32_t mode : {0, 1, 2}) {
    Env e;
    sparseldl *S = e.make(P.n);
    sparseldl_setordermode(S, mode);
    std::vector<std::pair<int32_t, double>> seen;
    // The callback records every code with its value and never writes the status, so it does not
    // interfere with the ordering.
    sparseldl_seteventfunc(S, &seen, [](void *d, int32_t code, int32_t *, double x) {
      static_cast<std::vector<std::pair<int32_t, double>> *>(d)->push_back({code, x});
    });
    Cols c(P);
    ASSERT_EQ(sparseldl_order(S, c.len.data(), c.beg.data(), c.rows.data()), 0);
    ASSERT_NE(S->perm, nullptr);
    // Sorting a copy and comparing it with 0 to n - 1 proves that no index is repeated or left
    // out.
    std::vector<int32_t> perm(S->perm, S->perm + P.n), chk = perm;
    std::sort(chk.begin(), chk.end());
    for (int32_t k = 0; k < P.n; k++) ASSERT_EQ(chk[k], k);
    for (int32_t k = 0; k < P.n; k++) EXPECT_EQ(S->invperm[perm[k]], k);
    Pattern B = P.permuted(perm);
    Cols cb(B);
    int32_t ns;
    int64_t nnz;
    bigint fl;
    // The fill and the operation count are computed afresh from the permuted pattern, as an
    // independent check on the statistics that the ordering stored.
    S->ops.symbolic(S, cb.len.data(), cb.beg.data(), cb.rows.data(), &ns, nullptr, nullptr, &nnz, &fl);
    EXPECT_EQ(sparseldl_getlstat(S, 3), nnz);
    EXPECT_EQ(bigint_todouble(sparseldl_getcounter(S, 1)), bigint_todouble(&fl));
    std::vector<int32_t> codes;
    for (auto &s : seen) codes.push_back(s.first);
    // Mode 0 accepts a fill of at most twice the pattern, which a grid
    // exceeds; mode 1 accepts every order, mode 2 none. A refused order is
    // kept.
    if (mode == 1)
      EXPECT_EQ(codes, (std::vector<int32_t>{0, 1, 3, 7}));
    else
      EXPECT_EQ(codes, (std::vector<int32_t>{0, 1, 3, 4, 7}));
    // The fourth event exists with code 4 only when the order was refused. In mode 0 its value is
    // the refused fill.
    if (mode == 0) EXPECT_EQ(seen[3].second, (double)nnz);
    if (mode == 2) EXPECT_EQ(seen[3].second, 2.0);
    // The order serves the analysis as it is.
    Matrix M = spd(P, rng);
    ASSERT_EQ(analyze(S, P, perm), 0);
    load(S, M);
    ASSERT_EQ(S->ops.factor(S, nullptr), 0);
    EXPECT_LE(residual(S, M), 1e-12 * M.normmax());
    sparseldl_destroy(&S);
  }
}

}  // namespace
