// The interior-point factorization record and its set-up: defaults, task
// counts, statistics output, the sparse Schur pattern against CXSparse, the
// orderings, dense-column detection, the product task split, the sparse
// Schur product and the ordering-graph dumps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cs.h>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "cpub/parallel.h"
#include "cpub/spmat.h"
#include "cpub/threading.h"
#include "homo/ipfac.h"
#include "lyrax.h"
#include "math/spchol.h"
#include "math/spm32.h"
#include "support/factorfill.h"
#include "support/lptask.h"
#include "support/testsupport.h"
#include "support/testtask.h"

using namespace lyraxtest;

namespace {

// A constraint matrix by columns (entries (row, value) per column).
struct Mat {
  int32_t m = 0, n = 0;
  std::vector<std::vector<std::pair<int32_t, double>>> cols;
  Mat(int32_t rows, int32_t vars) : m(rows), n(vars), cols(vars) {}
  void add(int32_t i, int32_t j, double v) { cols[j].push_back({i, v}); }
  LpData lp() const {
    LpData d(m, n);
    for (int32_t j = 0; j < n; ++j) {
      auto c = cols[j];
      std::sort(c.begin(), c.end());
      for (auto [i, v] : c) d.entry(i, j, v);
    }
    return d;
  }
};

// k random distinct rows per column, plus the given full columns appended.
Mat randomlp(int32_t m, int32_t n, int32_t k, int32_t full, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> row(0, m - 1);
  std::uniform_real_distribution<double> val(0.5, 2.0);
  Mat a(m, n + full);
  for (int32_t j = 0; j < n; ++j) {
    std::set<int32_t> rows;
    while ((int32_t)rows.size() < std::min(k, m)) rows.insert(row(rng));
    for (int32_t i : rows) a.add(i, j, val(rng));
  }
  for (int32_t j = n; j < n + full; ++j)
    for (int32_t i = 0; i < m; ++i) a.add(i, j, val(rng));
  return a;
}

// An environment, the problem record and one factorization object over it.
struct Fixture {
  LpEnv env;
  bufenv *buf2 = nullptr;
  opttask *t = nullptr;
  ipfac *F = nullptr;
  explicit Fixture(const Mat &a, FailAlloc *fa = nullptr) : env(fa) {
    buf2 = bufenv_create(env.sys, 64, 1);
    t = make_task(env, a.lp());
  }
  bool create(int32_t parallel = 0, threading *pool = nullptr) {
    F = ipfac_create(env.sys, env.pool, buf2, env.menv, pool, parallel, t->numcon, t->numvar, 0, 0, 0, 1);
    return F != nullptr;
  }
  int32_t setup() { return F->op.setup(F, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, t->a, t->at, nullptr, nullptr); }
  int32_t finish() {
    ipfac_destroy(&F);
    opttask_destroy(&t);
    bufenv_delete(&buf2);
    return env.finish();
  }
  ~Fixture() { finish(); }
};

// The strictly lower pattern of A_S A_S' (CXSparse), A_S = the columns not flagged.
int64_t schurcount(const Mat &a, const std::vector<int32_t> &flags) {
  cs_di *T = cs_di_spalloc(a.m, a.n, 1, 1, 1);
  for (int32_t j = 0; j < a.n; ++j)
    if (flags.empty() || flags[j] == 0)
      for (auto [i, v] : a.cols[j]) cs_di_entry(T, i, j, v);
  cs_di *A = cs_di_compress(T);
  cs_di *At = cs_di_transpose(A, 1);
  cs_di *S = cs_di_multiply(A, At);
  int64_t cnt = 0;
  for (int32_t j = 0; j < S->n; ++j)
    for (int32_t p = S->p[j]; p < S->p[j + 1]; ++p) cnt += S->i[p] > j;
  cs_di_spfree(S);
  cs_di_spfree(At);
  cs_di_spfree(A);
  cs_di_spfree(T);
  return cnt;
}

// The pattern as CXSparse's upper triangle (with a positive diagonal).
cs_di *uppercs(int32_t n, const int64_t *starts, const int32_t *lengths, const int32_t *indices) {
  cs_di *T = cs_di_spalloc(n, n, 1, 1, 1);
  for (int32_t i = 0; i < n; ++i) {
    cs_di_entry(T, i, i, n + 1.0);
    for (int32_t q = 0; q < lengths[i]; ++q) cs_di_entry(T, i, indices[starts[i] + q], 1.0);
  }
  cs_di *A = cs_di_compress(T);
  cs_di_spfree(T);
  return A;
}

// Exact nnz(L), diagonal included, under the order perm (CXSparse cs_di_schol).
int64_t csfill(cs_di *A, const std::vector<int32_t> &perm) {
  std::vector<int> pinv(perm.size());
  for (size_t k = 0; k < perm.size(); ++k) pinv[perm[k]] = (int)k;
  return factorfill(A, pinv.data());
}

struct Captured {
  std::string text;
};
void capture(void *h, const char *text) { static_cast<Captured *>(h)->text += text; }

}  // namespace

// ---- The object ----

TEST(Ipfac, DefaultsAndSlots) {
  Fixture s(randomlp(5, 8, 2, 0, 1));
  s.F = ipfac_create(s.env.sys, s.env.pool, s.buf2, s.env.menv, nullptr, 0, 5, 8, 0, 0, 0, 1);
  ASSERT_NE(s.F, nullptr);
  ipfac *F = s.F;
  const double dp[6] = {1e-12, 1e-13, 0, 0, 1e-4, 0};
  for (int32_t k = 0; k < 6; ++k) EXPECT_EQ(ipfac_getdparam(F, k), dp[k]) << k;
  EXPECT_EQ(F->iparam[2], 0);
  EXPECT_EQ(F->iparam[4], 0);
  EXPECT_EQ(F->iparam[5], 1);
  EXPECT_EQ(F->ordermethod, 0);
  EXPECT_EQ(F->numtasks, 1);
  EXPECT_NE(F->op.gen1worksizes, nullptr);
  EXPECT_NE(F->op.worksizes, nullptr);
  EXPECT_NE(F->op.setup, nullptr);
  EXPECT_EQ(F->op.slot11, nullptr);
  // The first generation fills its six slots.
  for (bool set : {F->op.fgsetup != nullptr, F->op.fgfactor != nullptr, F->op.fgsolve != nullptr,
                   F->op.fgsolvemulti != nullptr, F->op.fgsolveldl != nullptr, F->op.fgsolverefine != nullptr})
    EXPECT_TRUE(set);
  EXPECT_EQ(ipfac_setname(F, "abc"), 0);
  EXPECT_STREQ(F->name, "abc");
  EXPECT_EQ(ipfac_setname(F, nullptr), 0);
  EXPECT_EQ(F->name, nullptr);
  int64_t isz = -1, rsz = -1;
  F->op.worksizes(F, &isz, &rsz);
  EXPECT_EQ(isz, 0);
  EXPECT_EQ(rsz, 0);
  ipfac_destroy(&F);
  EXPECT_EQ(F, nullptr);
  ipfac_destroy(&F);  // NULL is accepted
  s.F = nullptr;
  EXPECT_EQ(s.finish(), 0);
}

TEST(Ipfac, TaskCounts) {
  Fixture s(randomlp(5, 8, 2, 0, 1));
  threading *pool = nullptr;
  int32_t status = 0;
  threading_create(s.env.sys, &pool, 4, &status);
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(s.create(1, pool));
  EXPECT_EQ(s.F->numtasks, 4);  // the pool decides, whatever the flag
  ipfac_destroy(&s.F);
  threading_delete(&pool);
  const int32_t saved = parallel_getnumworkers();
  ASSERT_EQ(parallel_setnumworkers(1), 1);
  ASSERT_TRUE(s.create(1));
  EXPECT_EQ(s.F->numtasks, 1);
  ipfac_destroy(&s.F);
  ASSERT_EQ(parallel_setnumworkers(3), 1);
  ASSERT_TRUE(s.create(1));
  EXPECT_EQ(s.F->numtasks, 6);
  ipfac_destroy(&s.F);
  ASSERT_TRUE(s.create(0));
  EXPECT_EQ(s.F->numtasks, 1);
  parallel_setnumworkers(saved);
  EXPECT_EQ(s.finish(), 0);
}

// Every failing allocation of create and set-up ends cleanly: NULL or 1, no leak.
TEST(Ipfac, FailingAllocationSweep) {
  Mat a = randomlp(60, 120, 3, 2, 7);
  bool done = false;
  int64_t k = 1;
  for (; !done && k < 5000; ++k) {
    FailAlloc fa;
    Fixture s(a, &fa);
    ASSERT_NE(s.t, nullptr);
    fa.fail_at = fa.count + k;
    if (s.create()) {
      int32_t r = s.setup();
      if (!fa.failed) {
        EXPECT_EQ(r, 0);
        done = true;
      } else {
        EXPECT_EQ(r, 1) << "allocation " << k;
      }
    } else {
      EXPECT_TRUE(fa.failed);
    }
    fa.fail_at = 0;
    EXPECT_EQ(s.finish(), 0) << "leak after failing allocation " << k;
  }
  EXPECT_TRUE(done);
  EXPECT_GT(k, 90);  // the sweep went through the set-up's allocations
}

// ---- Statistics ----

TEST(Ipfac, TimingLevelZeroCountsRunsOnly) {
  Fixture s(randomlp(80, 200, 3, 1, 3));
  ASSERT_TRUE(s.create());
  ASSERT_EQ(s.setup(), 0);
  for (int32_t k = 0; k < IPFAC_NUMTIMERS; ++k) EXPECT_EQ(*ipfac_gettimer(s.F, k), 0.0) << k;
  for (int32_t k : {67, 68, 69, 70, 71, 72, 93, 74, 81, 102, 108}) EXPECT_GT(ipfac_gettimercount(s.F, k), 0) << k;
  EXPECT_EQ(ipfac_gettimercount(s.F, 67), 1);
}

TEST(Ipfac, SummaryPrint) {
  Fixture s(randomlp(5, 8, 2, 0, 1));
  ASSERT_TRUE(s.create());
  Captured out;
  sysenv_addsink(s.env.sys, 0, &out, capture);
  ipfac_printsummary(s.F);
  EXPECT_EQ(out.text,
            "\nInterior-point factor summary.\n\n* iinf summary.\n\n* linf summary.\n\n* biinf summary.\n\n* tinf "
            "summary.\n\n* Giga Flops per second summary.\n");
  out.text.clear();
  ipfac_setlinf(s.F, 1, 1);
  ipfac_setlinf(s.F, 2, 1000);
  ipfac_setlinf(s.F, 4, 1001);
  ipfac_setlinf(s.F, 5, -3);
  ipfac_setiinf(s.F, 9, 2);
  bigint_setint32(&s.F->biinf[27], 5);
  s.F->tinfcount[55] = 1;  // 0 seconds with positive flops
  ipfac_printsummary(s.F);
  auto has = [&](const std::string &line) { return out.text.find(line) != std::string::npos; };
  EXPECT_TRUE(has("Schur nz                                     : 1            log10()=0\n")) << out.text;
  EXPECT_TRUE(has("ML sparse L nz                               : 1000         log10()=3\n"));
  EXPECT_TRUE(has("Sparse L nz                                  : 1001         log10()=4\n"));
  EXPECT_TRUE(has("(5)                                          : -3           log10()=-1\n"));
  EXPECT_TRUE(has("(9)                                          : 2\n"));
  EXPECT_TRUE(has(".. push                                      : Inf (Gflops)\n"));
  sysenv_removesink(s.env.sys, 0, capture);
}

TEST(Ipfac, HookEventCodes) {
  Fixture s(randomlp(5, 8, 2, 0, 1));
  ASSERT_TRUE(s.create());
  std::vector<int32_t> codes;
  ipfac_setcallback(s.F, &codes,
                    [](void *h, int32_t code, bigint *, int32_t *, int64_t *, int32_t *, double *, int32_t *answer) {
                      static_cast<std::vector<int32_t> *>(h)->push_back(code);
                      *answer = code == 13 ? 2 : 0;
                    });
  for (int32_t ev = 0; ev <= 10; ++ev) {
    int32_t stop = 0;
    int32_t r = ipfac_spcholhook(s.F, ev, &stop);
    EXPECT_EQ(r, ev == 10 ? 2 : 0);
    EXPECT_EQ(stop, ev == 10 ? 2 : 0);
  }
  EXPECT_EQ(codes, (std::vector<int32_t>{2, 5, 6, 7, 8, 9, 10, 4, 11, 12, 13}));
  ipfac_setcallback(s.F, nullptr, nullptr);
  int32_t stop = 0;
  EXPECT_EQ(ipfac_spcholhook(s.F, 3, &stop), 0);
  EXPECT_EQ(ipfac_pollstop(s.F), 0);
}

// ---- The sparse Schur pattern ----

// The set-up's pattern against CXSparse on generated problems: the count of
// A_S A_S' (dense columns left out), the ML factor count against the exact
// count under the ML order, and the final factor within spchol's count.
TEST(IpfacSchur, PatternAndFactorAgainstCxsparse) {
  struct Case {
    int32_t m, n, k, full;
    uint32_t seed;
  };
  for (const Case &c : {Case{50, 120, 3, 0, 1}, Case{300, 700, 4, 3, 2}, Case{400, 400, 2, 0, 3},
                        Case{200, 900, 5, 6, 4}}) {
    Mat a = randomlp(c.m, c.n, c.k, c.full, c.seed);
    Fixture s(a);
    ASSERT_TRUE(s.create());
    ASSERT_EQ(s.setup(), 0);
    std::vector<int32_t> flags(s.F->adense, s.F->adense + a.n);
    EXPECT_EQ(s.F->linf[1], schurcount(a, flags)) << c.m << "x" << c.n;

    // The same pattern directly, with the order it gets.
    Fixture s2(a);
    ASSERT_TRUE(s2.create());
    ipfac *F = s2.F;
    int64_t cnt = 0;
    bigint fl;
    bigint_zero(&fl);
    int64_t *starts = nullptr;
    int32_t *lengths = nullptr, *indices = nullptr;
    ASSERT_EQ(ipfac_symbolicschur(F, nullptr, nullptr, nullptr, nullptr, s2.t->a, s2.t->at, nullptr, nullptr, nullptr,
                                  nullptr, flags.data(), nullptr, nullptr, &cnt, &fl, &starts, &lengths, &indices),
              0);
    EXPECT_EQ(cnt, s.F->linf[1]);
    for (int32_t i = 0; i < a.m; ++i)
      for (int32_t q = 0; q < lengths[i]; ++q) {
        EXPECT_GT(indices[starts[i] + q], i);
        if (q > 0) EXPECT_LT(indices[starts[i] + q - 1], indices[starts[i] + q]);
      }
    std::vector<int32_t> perm(a.m);
    int32_t pre = 0;
    int64_t nnzl = 0;
    bigint flops;
    ASSERT_EQ(ipfac_orderml(F, a.m, starts, lengths, indices, perm.data(), &pre, &nnzl, &flops, nullptr), 0);
    cs_di *U = uppercs(a.m, starts, lengths, indices);
    EXPECT_EQ(nnzl, csfill(U, perm));
    std::vector<int32_t> fin(s.F->perm, s.F->perm + a.m);
    EXPECT_LE(csfill(U, fin), s.F->linf[4]);
    EXPECT_EQ(spchol_getlstat(s.F->chol, 2), s.F->linf[4]);
    cs_di_spfree(U);
    SYSENV_FREE(s2.env.sys, starts);
    SYSENV_FREE(s2.env.sys, lengths);
    SYSENV_FREE(s2.env.sys, indices);
  }
}

// Columns of one pattern: the product reads a class through one included
// member, so masking either the originals or the copies (whichever leads the
// class) must leave the count of A_S A_S' over the remaining columns.
TEST(IpfacSchur, SamePatternColumnsUnderMasks) {
  const int32_t n0 = 300, ncopy = 120;
  Mat base = randomlp(150, n0, 4, 0, 21);
  Mat a(base.m, n0 + ncopy);
  for (int32_t j = 0; j < n0; ++j) a.cols[j] = base.cols[j];
  for (int32_t c = 0; c < ncopy; ++c)
    for (auto [i, v] : base.cols[c]) a.add(i, n0 + c, 2.0 * v + 1.0);
  for (int32_t mode = 0; mode < 3; ++mode) {
    // 0: no mask; 1: originals 0..ncopy-1 masked; 2: the copies masked.
    std::vector<int32_t> mask(a.n, 1);
    for (int32_t c = 0; c < ncopy; ++c) {
      if (mode == 1) mask[c] = 0;
      if (mode == 2) mask[n0 + c] = 0;
    }
    Fixture s(a);
    ASSERT_TRUE(s.create());
    ASSERT_EQ(s.F->op.setup(s.F, mode ? mask.data() : nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, s.t->a,
                            s.t->at, nullptr, nullptr),
              0);
    std::vector<int32_t> left(a.n);
    for (int32_t j = 0; j < a.n; ++j) left[j] = s.F->adense[j] != 0 || mask[j] == 0;
    EXPECT_EQ(s.F->linf[1], schurcount(a, left)) << mode;
  }
}

TEST(IpfacSchur, ColumnCoveringAllRowsGivesCompletePattern) {
  Mat a = randomlp(40, 30, 2, 1, 5);
  Fixture s(a);
  ASSERT_TRUE(s.create());
  ipfac_setiparam(s.F, 5, 0);  // no detection: the full column stays
  ASSERT_EQ(s.setup(), 0);
  EXPECT_EQ(s.F->linf[1], 40 * 39 / 2);
  for (int32_t j = 0; j < a.n; ++j) EXPECT_EQ(s.F->adense[j], 0);
}

// ---- Dense columns ----

TEST(IpfacDetect, FiveFullColumns) {
  Mat a = randomlp(2000, 4000, 3, 5, 11);
  {
    Fixture s(a);
    ASSERT_TRUE(s.create());
    ASSERT_EQ(s.setup(), 0);
    for (int32_t j = 0; j < a.n; ++j) EXPECT_EQ(s.F->adense[j], j >= 4000 ? 1 : 0) << j;
    EXPECT_EQ(s.F->iinf[6], 5);
    EXPECT_NE(s.F->dense, nullptr);
    std::vector<int32_t> flags(s.F->adense, s.F->adense + a.n);
    EXPECT_EQ(s.F->linf[1], schurcount(a, flags));
  }
  {
    Fixture s(a);
    ASSERT_TRUE(s.create());
    ipfac_setiparam(s.F, 5, 0);
    ASSERT_EQ(s.setup(), 0);
    for (int32_t j = 0; j < a.n; ++j) EXPECT_EQ(s.F->adense[j], 0);
    EXPECT_EQ(s.F->linf[1], 2000 * 1999 / 2);
    EXPECT_EQ(s.F->iinf[6], 0);
    EXPECT_EQ(s.F->dense, nullptr);
  }
}

TEST(IpfacDetect, OrderMethodFourIsIdentityWithoutFlags) {
  Mat a = randomlp(300, 600, 3, 4, 12);
  Fixture s(a);
  ASSERT_TRUE(s.create());
  ipfac_setordermethod(s.F, 4);
  ASSERT_EQ(s.setup(), 0);
  for (int32_t j = 0; j < a.n; ++j) EXPECT_EQ(s.F->adense[j], 0);
  EXPECT_EQ(s.F->linf[2], 0);
  EXPECT_EQ(s.F->linf[3], 0);
  EXPECT_EQ(bigint_todouble(&s.F->biinf[36]), 0.0);
  EXPECT_EQ(bigint_todouble(&s.F->biinf[37]), 0.0);
  EXPECT_EQ(s.F->tinfcount[102], 0);
  EXPECT_EQ(s.F->linf[1], 300 * 299 / 2);
}

// A banded sparse part (A A' tridiagonal: L is small against the pattern)
// with `full` full columns: 100 dense columns after the first pass always
// run the second pass; 99 do not, the factor being small.
TEST(IpfacDetect, SecondPassRunsFromHundredDenseColumns) {
  for (int32_t full : {99, 100}) {
    const int32_t m = 1000;
    Mat a(m, m - 1 + full);
    for (int32_t j = 0; j < m - 1; ++j) {
      a.add(j, j, 1.0);
      a.add(j + 1, j, -1.0);
    }
    std::mt19937 rng(full);
    std::uniform_real_distribution<double> val(0.5, 2.0);
    for (int32_t j = m - 1; j < a.n; ++j)
      for (int32_t i = 0; i < m; ++i) a.add(i, j, val(rng));
    Fixture s(a);
    ASSERT_TRUE(s.create());
    ASSERT_EQ(s.setup(), 0);
    int32_t nd = 0;
    for (int32_t j = 0; j < a.n; ++j) nd += s.F->adense[j];
    EXPECT_EQ(nd, full);
    EXPECT_EQ(s.F->tinfcount[97], full == 100 ? 1 : 0) << full;
  }
}

TEST(IpfacDetect, ChoiceRule) {
  // (ndense1, est1, ndense2, est2) -> accepted
  struct Case {
    int32_t n1;
    int64_t e1;
    int32_t n2;
    int64_t e2;
    bool better;
  } cases[] = {
      {5, 1000, 5, 900, false},   // exactly 10% cheaper, as many: rejected
      {5, 1000, 6, 900, false},   // more dense columns, exactly 10%: rejected
      {5, 1000, 5, 899, true},    // a little more than 10%
      {5, 1000, 4, 1110, true},   // fewer dense columns, 11% dearer
      {5, 1000, 4, 1112, false},  // a ninth dearer
  };
  for (const Case &c : cases) {
    bigint a, b;
    bigint_setint64(&a, c.e1);
    bigint_setint64(&b, c.e2);
    EXPECT_EQ(ipfac_betterchoice(c.n1, &a, c.n2, &b) != 0, c.better) << c.n1 << " " << c.e1 << " " << c.n2 << " "
                                                                      << c.e2;
  }
}

// Closure: a column used by a non-dense group is not dense; a locked group
// stays out of the propagation; a pair touched only through V is dense.
TEST(IpfacDetect, Closure) {
  Mat a = randomlp(20, 6, 3, 0, 9);
  Fixture s(a);
  sysenv *sys = s.env.sys;
  const int32_t n = 6, k = 3, e = 2;
  s.F = ipfac_create(sys, s.env.pool, s.buf2, s.env.menv, nullptr, 0, 20, n, 0, k, e, 1);
  ASSERT_NE(s.F, nullptr);
  auto make = [&](int32_t ncol, std::vector<std::vector<int32_t>> cols) {
    int64_t nz = 0;
    for (auto &c : cols) nz += (int64_t)c.size();
    spm32 *X = spm32_create(sys, s.env.menv, ncol, n, nz);
    int64_t p = 0;
    for (int32_t j = 0; j < ncol; ++j) {
      X->start[j] = p;
      X->nzs[j] = (int32_t)cols[j].size();
      for (int32_t r : cols[j]) X->sub[p] = r, X->val[p++] = 1.0;
    }
    return X;
  };
  spm32 *W = make(k, {{0, 1}, {1, 2}, {2}});
  spm32 *U = make(e, {{4}, {5}});
  spm32 *V = make(e, {{5}, {3}});
  std::vector<int32_t> cls(n, n), fA = {0, 0, 0, 1, 0, 0}, fW = {1, 0, 0}, fP(e, 0), lock = {0, 1, 0};
  // Group 0 dense, group 1 locked: column 1 stays in use by group 1, so not dense.
  fA[1] = 1;
  ASSERT_EQ(ipfac_closedense(s.F, nullptr, lock.data(), W, U, V, cls.data(), fA.data(), fW.data(), fP.data()), 0);
  EXPECT_EQ(fA[1], 0);
  EXPECT_EQ(fW[0], 2);
  EXPECT_EQ(fW[1], 0);
  // Pair 1 touches the dense column 3 only through V.
  EXPECT_EQ(fP[0], 0);
  EXPECT_EQ(fP[1], 1);
  // Without the lock group 1 is reached through column 1.
  fW = {1, 0, 0};
  ASSERT_EQ(ipfac_closedense(s.F, nullptr, nullptr, W, U, V, cls.data(), fA.data(), fW.data(), fP.data()), 0);
  EXPECT_EQ(fW[1], 2);
  EXPECT_EQ(fW[2], 2);
  spm32_free(&W);
  spm32_free(&U);
  spm32_free(&V);
}

// The graph rule: small parts are left alone; a star's centre is taken out.
TEST(IpfacDetect, GraphRule) {
  for (int32_t m : {200, 400}) {
    Mat a(m, m + 1);
    for (int32_t i = 0; i < m; ++i) a.add(i, i, 1.0);  // rows otherwise uncoupled
    for (int32_t i = 0; i < m; ++i) a.add(i, m, 1.0);  // the star's centre
    Fixture s(a);
    ASSERT_TRUE(s.create());
    ipfac *F = s.F;
    std::vector<int32_t> fA(m + 1, 0);
    fA[m] = 1;  // the one candidate
    int32_t count = -1;
    int32_t *list = nullptr;
    ASSERT_EQ(ipfac_densesep(F, nullptr, fA.data(), nullptr, nullptr, s.t->a, s.t->at, nullptr, nullptr, nullptr,
                             nullptr, &count, &list),
              0);
    std::vector<int32_t> got(list, list + count);
    SYSENV_FREE(s.env.sys, list);
    if (m + 1 < 250)
      EXPECT_TRUE(got.empty());
    else
      EXPECT_NE(std::find(got.begin(), got.end(), 0), got.end());
  }
}

// ---- Orderings ----

TEST(IpfacOrder, SingleNode) {
  Fixture s(randomlp(5, 8, 2, 0, 1));
  ASSERT_TRUE(s.create());
  int64_t starts[1] = {0};
  int32_t lengths[1] = {0};
  int32_t perm[1] = {7}, pre = -1;
  int64_t nnzl = -1;
  bigint flops;
  ASSERT_EQ(ipfac_orderml(s.F, 1, starts, lengths, nullptr, perm, &pre, &nnzl, &flops, nullptr), 0);
  EXPECT_EQ(perm[0], 0);
  EXPECT_EQ(nnzl, 0);
  EXPECT_EQ(bigint_todouble(&flops), 0.0);
}

// The choice between the two orderings on a 2-D grid pattern.
TEST(IpfacOrder, Choice) {
  const int32_t g = 30, n = g * g;
  std::vector<int64_t> starts(n);
  std::vector<int32_t> lengths(n), indices;
  for (int32_t i = 0; i < n; ++i) {
    starts[i] = (int64_t)indices.size();
    if ((i % g) + 1 < g) indices.push_back(i + 1);
    if (i + g < n) indices.push_back(i + g);
    lengths[i] = (int32_t)(indices.size() - starts[i]);
  }
  const int64_t offdiag = (int64_t)indices.size();
  Fixture s(randomlp(n, 8, 2, 0, 1));
  ASSERT_TRUE(s.create());
  ipfac *F = s.F;
  std::vector<int32_t> mlperm(n);
  int32_t pre = 0;
  int64_t mlnnz = 0;
  bigint mlflops;
  ASSERT_EQ(ipfac_orderml(F, n, starts.data(), lengths.data(), indices.data(), mlperm.data(), &pre, &mlnnz, &mlflops,
                          nullptr),
            0);
  std::vector<int32_t> gp = mlperm;
  int64_t gpnnz = 0;
  bigint gpflops;
  ASSERT_EQ(ipfac_ordergp(F, 0, n, starts.data(), lengths.data(), indices.data(), 1, gp.data(), &gpnnz, &gpflops), 0);
  cs_di *U = uppercs(n, starts.data(), lengths.data(), indices.data());
  EXPECT_EQ(gpnnz, csfill(U, gp));
  cs_di_spfree(U);

  // Ratio 3 for 100 preordered nodes, 2 for 101: mlnnz = 2.5 offdiag tries GP only with ratio 2.
  for (int32_t preordered : {100, 101}) {
    ipfac_setiinf(F, 1, 0);
    std::vector<int32_t> p = mlperm;
    ASSERT_EQ(ipfac_orderstep(F, n, starts.data(), lengths.data(), indices.data(), offdiag, preordered, p.data(),
                              offdiag * 5 / 2, &mlflops),
              0);
    EXPECT_EQ(F->iinf[1], preordered == 101 ? 1 : 0) << preordered;
  }
  // Equal flops keep the ML order under codes 0 and 2; code 3 takes GP even when it is worse.
  for (int32_t method : {0, 2, 3}) {
    ipfac_setordermethod(F, method);
    ipfac_setiinf(F, 2, 0);
    std::vector<int32_t> p = mlperm;
    bigint same;
    bigint_copy(&same, &gpflops);
    ASSERT_EQ(ipfac_orderstep(F, n, starts.data(), lengths.data(), indices.data(), offdiag, 0, p.data(),
                              10 * offdiag, &same),
              0);
    EXPECT_EQ(F->iinf[2], method == 3 ? 1 : 0) << method;
    EXPECT_EQ(p == mlperm, method != 3) << method;
    bigint cheaper;
    bigint_zero(&cheaper);
    p = mlperm;
    ipfac_setiinf(F, 2, 0);
    ASSERT_EQ(ipfac_orderstep(F, n, starts.data(), lengths.data(), indices.data(), offdiag, 0, p.data(),
                              10 * offdiag, &cheaper),
              0);
    EXPECT_EQ(F->iinf[2], method == 3 ? 1 : 0) << method;
  }
}

// A callback answering 2 at code 0 ends the set-up before the sparse factor
// exists; code 1 is still reported.
TEST(IpfacOrder, CallbackStopsSetup) {
  Fixture s(randomlp(50, 100, 3, 0, 1));
  ASSERT_TRUE(s.create());
  std::vector<int32_t> codes;
  ipfac_setcallback(s.F, &codes,
                    [](void *h, int32_t code, bigint *, int32_t *, int64_t *, int32_t *, double *, int32_t *answer) {
                      static_cast<std::vector<int32_t> *>(h)->push_back(code);
                      *answer = code == 0 ? 2 : 0;
                    });
  EXPECT_EQ(s.setup(), 2);
  EXPECT_EQ(s.F->chol, nullptr);
  EXPECT_EQ(codes, (std::vector<int32_t>{0, 1}));
}

// ---- Task split ----

TEST(IpfacTasks, Split) {
  struct Case {
    int32_t m, n;
    int64_t nnz;
    int32_t parts;
  } cases[] = {{0, 5, 0, 1}, {100, 200, 500, 1}, {1000, 1000, 3 * 262144 + 1, 4}, {1000, 1000, 3 * 262144, 3}};
  for (const Case &c : cases) {
    Mat a(c.m, c.n);
    int64_t left = c.nnz;
    for (int32_t j = 0; j < c.n && left > 0; ++j)
      for (int32_t i = 0; i < c.m && left > 0; ++i, --left) a.add(i, j, 1.0);
    Fixture s(a);
    ASSERT_TRUE(s.create());
    ASSERT_EQ(ipfac_splittasks(s.F, s.t->a, s.t->at), 0);
    ASSERT_EQ(s.F->numparts, c.parts) << c.nnz;
    EXPECT_EQ(s.F->colparts[0], 0);
    EXPECT_EQ(s.F->colparts[c.parts], c.n);
    EXPECT_EQ(s.F->rowparts[0], 0);
    EXPECT_EQ(s.F->rowparts[c.parts], c.m);
    const int64_t grain = std::max<int64_t>({c.m, 262144, c.n});
    // A task closes at the grain; only the last non-empty one may hold less.
    bool short_seen = false;
    for (int32_t t = 0; t < c.parts; ++t) {
      int64_t sum = 0;
      for (int32_t j = s.F->colparts[t]; j < s.F->colparts[t + 1]; ++j) sum += (int64_t)a.cols[j].size();
      if (sum > 0) EXPECT_FALSE(short_seen) << "task " << t;
      if (sum < grain) short_seen = true;
    }
  }
}

// ---- Sparse Schur product ----

TEST(IpfacHatSchur, ParallelColumnsLeaveTheProduct) {
  Mat a = randomlp(60, 100, 3, 0, 21);
  a.cols.push_back(a.cols[5]);
  for (auto &e : a.cols.back()) e.second *= -2.5;  // parallel to column 5
  a.n += 1;
  Fixture s(a);
  ASSERT_TRUE(s.create());
  ASSERT_EQ(s.setup(), 0);
  EXPECT_EQ(bigint_todouble(&s.F->biinf[11]), 2.0);
  const int32_t n = a.n, j1 = 5, j2 = n - 1;
  const int32_t left = s.F->dupmap[j1] != n ? j1 : j2;
  EXPECT_EQ(s.F->dupmap[left], left == j1 ? j2 : j1);
  EXPECT_EQ(s.F->extlen[left], 0);
  EXPECT_EQ(s.F->extlen[left == j1 ? j2 : j1], (int32_t)a.cols[5].size());
  EXPECT_NE(s.F->hatschur, nullptr);
}

// ---- Ordering-graph dumps ----

TEST(IpfacDump, NameIsBoundedAndPlain) {
  Fixture s(randomlp(5, 8, 2, 0, 1));
  ASSERT_TRUE(s.create());
  char buf[128];
  ipfac_dumpname(s.F, "ml", buf, sizeof buf);
  EXPECT_STREQ(buf, "sg-order-ml.sg.gz");
  ASSERT_EQ(ipfac_setname(s.F, "../etc/x y%n;rm"), 0);
  ipfac_dumpname(s.F, "gp", buf, sizeof buf);
  EXPECT_STREQ(buf, "sg-.._etc_x_y_n_rm-gp.sg.gz");
  ASSERT_EQ(ipfac_setname(s.F, std::string(500, 'a').c_str()), 0);
  ipfac_dumpname(s.F, "ml", buf, sizeof buf);
  EXPECT_EQ(std::string(buf), "sg-" + std::string(64, 'a') + "-ml.sg.gz");
}

// Both dumps are written into the working directory and nothing reads
// standard input (a pipe with no data would block a read).
TEST(IpfacDump, WritesGraphsWithoutPause) {
  const std::string dir = temp_dir("ipfacdump");
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int saved = dup(0);
  dup2(fds[0], 0);
  {
    Fixture s(randomlp(200, 400, 3, 0, 5));
    ASSERT_TRUE(s.create());
    ASSERT_EQ(ipfac_setname(s.F, "a/b"), 0);
    ipfac_setiparam(s.F, 7, 1);
    ipfac_setiparam(s.F, 8, 1);
    ipfac_setordermethod(s.F, 2);
    EXPECT_EQ(s.setup(), 0);
  }
  dup2(saved, 0);
  close(saved);
  close(fds[0]);
  close(fds[1]);
  EXPECT_TRUE(file_exists(dir + "/sg-a_b-ml.sg.gz"));
  EXPECT_TRUE(file_exists(dir + "/sg-a_b-gp.sg.gz"));
  std::filesystem::current_path(cwd);
  std::filesystem::remove_all(dir);
}

// ---- Netlib constraint matrices ----

namespace {

// A of a Netlib file through the MPS reader; m = 0 when it cannot be read.
Mat readnetlib(const std::string &path) {
  int32_t m = 0;
  std::vector<std::vector<std::pair<int32_t, double>>> cols;
  if (!readacols(path, m, cols)) return Mat(0, 0);
  Mat a(m, (int32_t)cols.size());
  for (size_t j = 0; j < cols.size(); ++j)
    for (auto [i, v] : cols[j]) a.add(i, (int32_t)j, v);
  return a;
}

}  // namespace

// Every Netlib matrix (in four shards, so that test runs spread them over
// the cores): the Schur count against CXSparse's A_S A_S' with the dense
// columns left out.
class IpfacNetlib : public ::testing::TestWithParam<int> {};

TEST_P(IpfacNetlib, SchurAgainstCxsparse) {
  const std::vector<std::string> files = netlibfiles();
  if (files.empty()) GTEST_SKIP() << "the Netlib files of ../shared/data/netlib are absent";
  for (size_t f = GetParam(); f < files.size(); f += 4) {
    const std::string &path = files[f];
    Mat a = readnetlib(path);
    if (a.m == 0) continue;
    Fixture s(a);
    ASSERT_TRUE(s.create());
    ASSERT_EQ(s.setup(), 0) << path;
    std::vector<int32_t> flags(s.F->adense, s.F->adense + a.n);
    EXPECT_EQ(s.F->linf[1], schurcount(a, flags)) << path;
    EXPECT_GE(s.F->linf[4], a.m) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, IpfacNetlib, ::testing::Range(0, 4));

TEST(IpfacSchur, NoRows) {
  Mat a(0, 5);
  Fixture s(a);
  ASSERT_TRUE(s.create());
  ASSERT_EQ(s.setup(), 0);
  EXPECT_NE(s.F->chol, nullptr);
  EXPECT_EQ(s.F->numparts, 1);
  EXPECT_EQ(s.F->colparts[1], 5);
  EXPECT_EQ(s.F->rowparts[1], 0);
}
