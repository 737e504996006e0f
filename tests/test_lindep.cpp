// Linear dependency detection: the exact cases, planted dependencies in
// random matrices, and the equality rows of Netlib LPs checked with LAPACK
// (least squares for the reported rows, singular values for the kept ones).
#include <gtest/gtest.h>

#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cpub/spmat.h"
#include "cpub/stkbuf.h"
#include "cpub/sysenv.h"
#include "lu/ludat.h"
#include "math/lindep.h"
#include "support/lutest.h"
#include "support/ordertest.h"
#include "support/testtask.h"

namespace {

using Cols = std::vector<std::vector<std::pair<int32_t, double>>>;

// Holds the matrix, parameters, work buffer and output arrays for calls to lindep, so a test only
// sets par, calls go and reads the members. Members are initialized in declaration order, so sys,
// m and n must stay ahead of acol and acolt, whose construction uses them or runs after them.
struct Det {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  std::string out;
  int32_t m, n;
  // The same matrix twice: acol is stored by columns and acolt by rows.
  lyraxtest::SpCols acol, acolt;
  stkbuf *buf = nullptr;
  lindepparam par;
  lindepstat stat;
  std::vector<int32_t> conmark, basis, deplist;
  std::vector<double> rhs, bv;
  int32_t ndep = 0;
  static void capture(void *h, const char *t) { *static_cast<std::string *>(h) += t; }
  Det(int32_t rows, const Cols &cols, std::vector<double> r)
      : m(rows), n((int32_t)cols.size()), acol(sys, rows, cols), acolt(sys, (int32_t)cols.size(), lyraxtest::lu_transpose(rows, cols)),
        conmark(rows, 0), basis(rows, -1), deplist(rows, -1), rhs(std::move(r)), bv(rows, 0.0) {
    // acolt holds the transpose, so its vectors are the m rows, each of length n; the header is
    // set to those dimensions here.
    acolt.a.nvec = acolt.a.maxnvec = rows;
    acolt.a.vlen = acolt.a.maxvlen = n;
    sysenv_addsink(sys, 0, &out, capture);
    int64_t size;
    // The buffer is sized from the problem's dimensions, so this call has to precede
    // stkbuf_create.
    lindep_worksize(m, n, &size);
    buf = stkbuf_create(sys, 100, size, 8, 10, 0, 0, 0, 0);
    EXPECT_NE(buf, nullptr);
    lindep_setdefaults(&par);
  }
  // The buffer was created through sys and is therefore deleted first.
  ~Det() {
    stkbuf_delete(&buf);
    sysenv_delete(&sys);
  }
  // Returns lindep's status. The results are left in ndep, deplist, bv, basis and conmark, and the
  // callback may be omitted.
  int32_t go(void *cbdata = nullptr, lindep_callback cb = nullptr) {
    return lindep(sys, &par, &stat, m, n, acolt.get(), acol.get(), rhs.data(), conmark.data(), basis.data(), &ndep,
                  deplist.data(), bv.data(), cbdata, cb, buf);
  }
};

// Looks up the reply for a callback code in the vector behind the handle. There is no bounds
// check, so the vector must cover each code the detection can pass.
int32_t answer(void *h, int32_t code) {
  auto *v = static_cast<std::vector<int32_t> *>(h);
  return (*v)[code];
}

TEST(Lindep, NoRows) {
  std::vector<int32_t> answers = {0, 0, 7};
  Det r(0, {{}}, {});
  // The reply to code 2 becomes the return value. With a nonzero reply to code 0 as well, that one
  // is returned, so code 0 takes precedence.
  EXPECT_EQ(r.go(&answers, answer), 7);
  answers = {5, 0, 7};
  EXPECT_EQ(r.go(&answers, answer), 5);
  EXPECT_EQ(r.go(), 0);
  EXPECT_EQ(r.ndep, 0);
}

TEST(Lindep, RowsCoveredBySingletons) {
  Det r(2, {{{0, 2.0}}, {{1, 3.0}}, {{0, 1.0}, {1, 1.0}}}, {1, 1});
  EXPECT_EQ(r.go(), 0);
  EXPECT_EQ(r.stat.nprobe, 0);
  EXPECT_EQ(r.ndep, 0);
  // A basis entry of m + j stands for column j. Here columns 0 and 1, each with a single entry,
  // cover both rows, so nothing is left to probe.
  EXPECT_EQ(r.basis, (std::vector<int32_t>{2 + 0, 2 + 1}));
  EXPECT_EQ(r.conmark, (std::vector<int32_t>{0, 0}));
}

TEST(Lindep, TwoEqualRows) {
  // Rows 0 and 2 are equal; row 1 is independent.
  Cols cols = {{{0, 1.0}, {1, 1.0}, {2, 1.0}}, {{0, 2.0}, {2, 2.0}}, {{1, 1.0}}, {{0, 1.0}, {1, 3.0}, {2, 1.0}}};
  Det r(3, cols, {4.0, 1.0, 5.0});
  // The tests that expect the full set of dependencies use -1 here, whereas
  // WorkThresholdStopsAfterOneProbe uses 0 to bring about an early stop.
  r.par.wrkabs = -1;
  EXPECT_EQ(r.go(), 0);
  ASSERT_EQ(r.ndep, 1);
  const int32_t d = r.deplist[0];
  ASSERT_TRUE(d == 0 || d == 2);
  // bv holds the right-hand side that the kept rows imply for the dropped one. If row 0 is
  // reported, row 2 implies 5; if row 2 is reported, row 0 implies 4.
  EXPECT_NEAR(r.bv[d], d == 0 ? 5.0 : 4.0, 1e-12);
}

TEST(Lindep, WorkThresholdStopsAfterOneProbe) {
  std::mt19937 rng(2);
  const int32_t m = 30;
  Cols cols(2 * m);
  std::uniform_real_distribution<double> v(0.5, 1.5);
  for (int32_t j = 0; j < 2 * m; j++)
    for (int32_t i = 0; i < m; i++)
      if ((i + j) % 7 == 0 || i == j % m) cols[j].push_back({i, v(rng)});
  Det r(m, cols, std::vector<double>(m, 1.0));
  r.par.wrkrel = -1;
  r.par.wrkabs = 0;
  const int32_t st = r.go();
  // If the starting basis already covers the rows, no probe takes place and there is no stop to
  // check, so the expectations are conditional.
  if (r.stat.nprobe > 0) {
    EXPECT_EQ(st, 32);
    EXPECT_EQ(r.stat.nprobe, 1);
    EXPECT_NE(r.out.find("No linear dependencies located during the probing."), std::string::npos) << r.out;
  }
}

TEST(Lindep, SingularCrashBasisIsCompleted) {
  // Four rows, rank two: columns span only rows {0,1} combined with {2,3}.
  Cols cols = {{{0, 1.0}, {2, 1.0}}, {{1, 1.0}, {3, 1.0}}, {{0, 2.0}, {2, 2.0}}, {{1, 3.0}, {3, 3.0}}};
  Det r(4, cols, {1, 2, 1, 2});
  r.par.log = 1;
  r.par.wrkabs = -1;
  EXPECT_EQ(r.go(), 0);
  EXPECT_EQ(r.ndep, 2);
  // The refactorization of a singular list: 26, or completed with units.
  ludat *lu;
  ASSERT_EQ(ludat_create(r.sys, 4, 4, &lu), 0);
  // Column 2 is twice column 0, and the entries 2 and 3 are units for those rows. The four
  // together have rank three and leave row 1 uncovered, so one artificial unit completes them.
  const int32_t singular[4] = {4 + 0, 4 + 2, 2, 3};
  // Starting from -1 shows that the failing call also sets the count, to 0.
  int32_t nart = -1;
  EXPECT_EQ(lindep_refactor(r.sys, 0, 1, 0, 4, 4, r.acol.get(), r.conmark.data(), singular, lu, &nart, r.buf), 26);
  EXPECT_EQ(nart, 0);
  EXPECT_EQ(lindep_refactor(r.sys, 0, 1, 1, 4, 4, r.acol.get(), r.conmark.data(), singular, lu, &nart, r.buf), 0);
  EXPECT_EQ(nart, 1);
  EXPECT_TRUE(ludat_isfactored(lu));
  ludat_destroy(&lu);
}

// A random matrix with planted dependent rows: some copies of combinations
// of others (consistent rhs or not).
TEST(Lindep, PlantedDependencies) {
  std::mt19937 rng(9);
  for (int32_t t = 0; t < 12; t++) {
    const int32_t base = 15 + 6 * t, n = 2 * base + 5, extra = 1 + t % 4;
    std::uniform_real_distribution<double> v(-1.0, 1.0);
    std::uniform_int_distribution<int32_t> col(0, n - 1), row(0, base - 1);
    std::vector<std::vector<double>> dense(base + extra, std::vector<double>(n, 0.0));
    for (int32_t i = 0; i < base; i++)
      for (int32_t k = 0; k < 4; k++) dense[i][col(rng)] = v(rng) + (v(rng) < 0 ? -1 : 1);
    std::vector<double> rhs(base + extra);
    for (int32_t i = 0; i < base; i++) rhs[i] = v(rng);
    std::vector<bool> consistent(extra);
    for (int32_t e = 0; e < extra; e++) {
      const int32_t a = row(rng), b = row(rng);
      // fa lies in [1, 3), so the planted row always draws on row a, while fb may have either
      // sign. Rows a and b may coincide.
      const double fa = v(rng) + 2, fb = v(rng);
      for (int32_t j = 0; j < n; j++) dense[base + e][j] = fa * dense[a][j] + fb * dense[b][j];
      consistent[e] = e % 2 == 0;
      // Even e keeps the right-hand side consistent and odd e shifts it by 1. With extra = 3, rows
      // 0 and 2 are consistent and row 1 is not.
      rhs[base + e] = fa * rhs[a] + fb * rhs[b] + (consistent[e] ? 0.0 : 1.0);
    }
    // Shuffle the rows so the planted ones are anywhere.
    const int32_t m = base + extra;
    std::vector<int32_t> perm(m);
    for (int32_t i = 0; i < m; i++) perm[i] = i;
    std::shuffle(perm.begin(), perm.end(), rng);
    Cols cols(n);
    std::vector<double> prhs(m);
    for (int32_t i = 0; i < m; i++) {
      prhs[i] = rhs[perm[i]];
      for (int32_t j = 0; j < n; j++)
        if (dense[perm[i]][j] != 0.0) cols[j].push_back({i, dense[perm[i]][j]});
    }
    Det r(m, cols, prhs);
    r.par.wrkabs = -1;
    ASSERT_EQ(r.go(), 0) << t;
    EXPECT_EQ(r.ndep, extra) << t;
    // A consistent dependency has bv equal to its own rhs; an inconsistent one does not.
    int32_t consistentcount = 0, matched = 0;
    for (int32_t e = 0; e < extra; e++) consistentcount += consistent[e];
    for (int32_t k = 0; k < r.ndep; k++) {
      const int32_t i = r.deplist[k];
      // The detection may report any row that takes part in a dependency, not just the planted
      // one. The test therefore counts the matches instead of asking which rows they are.
      if (std::fabs(r.bv[i] - prhs[i]) <= 1e-8 * std::max(1.0, std::fabs(prhs[i]))) matched++;
    }
    EXPECT_EQ(matched, consistentcount) << t;
  }
}

// The nonempty equality rows of an LP file and their rhs (presolve removes
// empty rows before it looks for dependencies; the detection does not probe them).
bool equalityrows(const std::string &path, int32_t &m, int32_t &n, Cols &cols, std::vector<double> &rhs) {
  // Returns false if the file cannot be read. Otherwise m counts the rows kept, while n remains
  // the number of variables in the file, including those with no entry in a kept row.
  lyraxtest::TestTask task;
  if (LRX_putintparam(task, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT) != 0) return false;
  if (LRX_readdata(task, path.c_str()) != 0) return false;
  int32_t mm = 0;
  LRX_getnumcon(task, &mm);
  LRX_getnumvar(task, &n);
  // Maps a row of the file to its number among the kept rows, or to -1 if it is left out. For rows
  // with types =, <=, = the map is 0, -1, 1.
  std::vector<int32_t> map(mm, -1);
  m = 0;
  rhs.clear();
  for (int32_t i = 0; i < mm; i++) {
    int32_t bk;
    double bl, bu;
    LRX_getconbound(task, i, &bk, &bl, &bu);
    int32_t nz = 0;
    LRX_getarownumnz(task, i, &nz);
    if (bk == LRX_BK_FX && nz > 0) {
      map[i] = m++;
      rhs.push_back(bl);
    }
  }
  cols.assign(n, {});
  // A column has at most one entry per row, so mm slots are enough; the minimum of 1 avoids empty
  // buffers.
  std::vector<int32_t> sub(mm > 0 ? mm : 1);
  std::vector<double> val(mm > 0 ? mm : 1);
  for (int32_t j = 0; j < n; j++) {
    int32_t nz = 0;
    LRX_getacol(task, j, &nz, sub.data(), val.data());
    for (int32_t q = 0; q < nz; q++)
      if (map[sub[q]] >= 0 && val[q] != 0.0) cols[j].push_back({map[sub[q]], val[q]});
  }
  return true;
}

TEST(Lindep, NetlibEqualityRows) {
  auto files = lyraxtest::netlibfiles();
  if (files.empty()) GTEST_SKIP() << "Netlib data (../shared/data/netlib) is absent";
  int32_t done = 0, found = 0;
  for (const char *want : {"afiro", "sc50a", "sc105", "adlittle", "blend", "share2b", "scagr7", "stocfor1",
                           "boeing1", "brandy", "lotfi", "e226", "degen2", "wood1p", "25fv47", "scsd1", "ship04s"}) {
    for (auto &f : files) {
      // The slash and the extension around the name demand a full match, so a longer file name
      // that merely contains it is passed over.
      if (f.find(std::string("/") + want + ".mps") == std::string::npos) continue;
      int32_t m = 0, n = 0;
      Cols cols;
      std::vector<double> rhs;
      if (!equalityrows(f, m, n, cols, rhs) || m == 0) continue;
      Det r(m, cols, rhs);
      r.par.wrkabs = -1;
      ASSERT_EQ(r.go(), 0) << want;
      found += r.ndep;
      std::vector<char> dep(m, 0);
      for (int32_t k = 0; k < r.ndep; k++) dep[r.deplist[k]] = 1;
      std::vector<int32_t> kept;
      for (int32_t i = 0; i < m; i++)
        if (!dep[i]) kept.push_back(i);
      const int32_t nk = (int32_t)kept.size();
      // Kept rows as the columns of a dense n x nk matrix K.
      std::vector<double> K((size_t)n * nk, 0.0);
      std::vector<int32_t> where(m, -1);
      for (int32_t a = 0; a < nk; a++) where[kept[a]] = a;
      for (int32_t j = 0; j < n; j++)
        for (auto &e : cols[j])
          if (where[e.first] >= 0) K[(size_t)where[e.first] * n + j] = e.second;
      if (nk > 0) {
        // dgesdd destroys its input, so it works on a copy and K stays intact for the
        // least-squares checks. The singular values come in descending order, which makes s.back()
        // the smallest.
        std::vector<double> s(std::min(n, nk)), Kc = K;
        ASSERT_EQ(LAPACKE_dgesdd(LAPACK_COL_MAJOR, 'N', n, nk, Kc.data(), n, s.data(), nullptr, 1, nullptr, 1), 0);
        // More kept rows than columns cannot be independent, yet the min(n, nk) singular values
        // alone would not reveal it.
        if (nk > n) ADD_FAILURE() << want << " keeps more rows than columns";
        EXPECT_GT(s.back(), 1e-12 * s.front()) << want << " kept rows rank deficient";

      }
      for (int32_t k = 0; k < r.ndep; k++) {
        const int32_t i = r.deplist[k];
        std::vector<double> b(n, 0.0);
        for (int32_t j = 0; j < n; j++)
          for (auto &e : cols[j])
            if (e.first == i) b[j] = e.second;
        double bn = 0;
        for (double x : b) bn = std::max(bn, std::fabs(x));
        std::vector<double> Kc = K, bb = b;
        // dgels overwrites both the matrix and the right-hand side, hence the copies. The solution
        // occupies the first nk entries of bb.
        ASSERT_EQ(LAPACKE_dgels(LAPACK_COL_MAJOR, 'N', n, nk, 1, Kc.data(), n, bb.data(), n), 0);
        // Residual b - K x with x the least-squares solution.
        std::vector<double> res = b;
        for (int32_t a = 0; a < nk; a++)
          for (int32_t j = 0; j < n; j++) res[j] -= K[(size_t)a * n + j] * bb[a];
        double rn = 0;
        for (double x : res) rn = std::max(rn, std::fabs(x));
        // The residual is measured against the largest entry of the row itself, so the check does
        // not depend on how the row is scaled.
        EXPECT_LE(rn, 1e-5 * bn) << want << " row " << i;
      }
      done++;
    }
  }
  // These two bounds keep the test from passing without having compared anything or met a single
  // dependent row.
  EXPECT_GT(done, 3);
  EXPECT_GT(found, 0);
}

TEST(Lindep, RandomStep) {
  int32_t s1 = 12345;
  double s2 = 0.25;
  for (int32_t k = 0; k < 100; k++) {
    // Both states are updated in place and carried into the next call. The result is their sum,
    // with s1 as the integer part below 2^27 and s2 as the fraction.
    const double v = lindep_randomstep(&s1, &s2);
    EXPECT_GE(s1, 0);
    EXPECT_LT(s1, 1 << 27);
    EXPECT_GE(s2, 0.0);
    EXPECT_LT(s2, 1.0);
    EXPECT_EQ(v, s1 + s2);
  }
}

}  // namespace
