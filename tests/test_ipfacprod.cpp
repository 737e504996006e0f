// Products with A and A' of the interior-point factorization object against
// a dense product in long double, on every branch: serial scatter and dot
// forms, parallel row tasks with and without interleaving, one or several
// product tasks, 1 to 8 workers.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "cpub/bufenv.h"
#include "cpub/parallel.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "homo/ipfac.h"
#include "homo/ipfacprod.h"
#include "math/mathenv.h"
#include "support/testsupport.h"

namespace {

using Vec = std::vector<double>;

// A compressed copy with one unused slot (holding NaN) before every vector.
struct Copy {
  std::vector<int64_t> beg, end;
  std::vector<int32_t> sub;
  Vec val;
  spmat S{};
  Copy(int32_t nvec, int32_t vlen, const std::vector<std::vector<std::pair<int32_t, double>>> &vecs) {
    for (int32_t i = 0; i < nvec; i++) {
      sub.push_back(0);
      val.push_back(NAN);
      beg.push_back((int64_t)sub.size());
      for (auto &e : vecs[i]) sub.push_back(e.first), val.push_back(e.second);
      end.push_back((int64_t)sub.size());
    }
    S.nvec = S.maxnvec = nvec;
    S.vlen = S.maxvlen = vlen;
    S.beg = beg.data();
    S.end = end.data();
    S.sub = sub.data();
    S.val = val.data();
  }
};

struct Problem {
  int32_t m, n;
  Vec dense;  // column-major m x n
  Copy *cols = nullptr, *rows = nullptr;
  Problem(int32_t m_, int32_t n_, double density, uint32_t seed) : m(m_), n(n_), dense((size_t)m_ * n_, 0.0) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0), coin(0.0, 1.0);
    std::vector<std::vector<std::pair<int32_t, double>>> c(n), r(m);
    for (int32_t j = 0; j < n; j++)
      for (int32_t i = 0; i < m; i++)
        if (i % 7 != 3 && j % 5 != 2 && coin(rng) < density) {  // some empty rows and columns
          double v = u(rng);
          dense[i + (size_t)j * m] = v;
          c[j].push_back({i, v});
        }
    // Row-wise entries in a scrambled order within each row.
    for (int32_t j = n - 1; j >= 0; j--)
      for (auto &e : c[j]) r[e.first].push_back({j, e.second});
    cols = new Copy(n, m, c);
    rows = new Copy(m, n, r);
  }
  ~Problem() {
    delete cols;
    delete rows;
  }
  // y_j = beta y_j + alpha op(A) x_j in long double, ignoring y when beta = 0.
  Vec ref(bool trans, int32_t k, const Vec &x, int32_t ldx, double alpha, double beta, Vec y, int32_t ldy) const {
    int32_t rlen = trans ? n : m, clen = trans ? m : n;
    for (int32_t j = 0; j < k; j++)
      for (int32_t i = 0; i < rlen; i++) {
        long double s = 0;
        for (int32_t c = 0; c < clen; c++)
          s += (long double)(trans ? dense[c + (size_t)i * m] : dense[i + (size_t)c * m]) * x[(size_t)j * ldx + c];
        double &yi = y[(size_t)j * ldy + i];
        yi = (double)(alpha * s + (beta == 0.0 ? 0.0L : (long double)beta * yi));
      }
    return y;
  }
};

struct Obj {
  sysenv *sys;
  bufenv *pool;
  mathenv *T;
  ipfac *F;
  // cpuclass: the processor class that picks the kernel build (0: this machine's).
  explicit Obj(const Problem &P, lyraxtest::FailAlloc *fa = nullptr, int32_t cpuclass = 0) {
    sys = fa ? sysenv_create(1, 10, fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                             lyraxtest::failalloc_realloc, lyraxtest::failalloc_free)
             : sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (cpuclass) sys->cpu.cpuclass = cpuclass;
    pool = bufenv_create(sys, 64, 0);
    T = mathenv_create(sys, pool);
    F = ipfac_create(sys, pool, pool, T, nullptr, 0, P.m, P.n, 0, 0, 0, 0);
    parts({0, P.n}, {0, P.m});
  }
  ~Obj() {
    ipfac_destroy(&F);
    mathenv_free(&T);
    bufenv_delete(&pool);
    sysenv_delete(&sys);
  }
  // Product tasks by hand: column and row boundaries (the same count).
  void parts(const std::vector<int32_t> &cb, const std::vector<int32_t> &rb) {
    SYSENV_FREE(sys, F->colparts);
    SYSENV_FREE(sys, F->rowparts);
    F->numparts = (int32_t)cb.size() - 1;
    F->colparts = SYSENV_ALLOC(sys, int32_t, cb.size());
    F->rowparts = SYSENV_ALLOC(sys, int32_t, rb.size());
    for (size_t i = 0; i < cb.size(); i++) F->colparts[i] = cb[i], F->rowparts[i] = rb[i];
  }
};

Vec randvec(std::mt19937 &rng, size_t len) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vec v(len);
  for (auto &x : v) x = u(rng);
  return v;
}

void expectclose(const Vec &got, const Vec &want, const char *what) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); i++)
    if (std::isnan(want[i]))  // a gap between vectors, never written
      ASSERT_TRUE(std::isnan(got[i])) << what << " at " << i;
    else
      ASSERT_NEAR(got[i], want[i], 1e-13 * std::fmax(1.0, std::fabs(want[i]))) << what << " at " << i;
}

// The branches of ipfac_ax and ipfac_aty: worker tasks, the column-wise copy
// given or not, and the product tasks.
struct Branch {
  const char *name;
  int32_t numtasks;
  bool withcols;
  int32_t nparts;  // 1, or 4 uneven parts with an empty one
};
const Branch kBranches[] = {
    {"serial scatter", 1, true, 1},         {"serial dot", 1, false, 1},
    {"parallel one task", 4, true, 1},      {"parallel four tasks", 4, true, 4},
    {"serial dot four tasks", 1, false, 4},
};

void setbranch(Obj &o, const Problem &P, const Branch &b) {
  o.F->numtasks = b.numtasks;
  if (b.nparts == 1)
    o.parts({0, P.n}, {0, P.m});
  else
    o.parts({0, P.n / 3, P.n / 3, P.n / 2, P.n}, {0, 1, P.m / 2, P.m / 2, P.m});
}

TEST(IpfacProd, AgainstDense) {
  Problem P(41, 57, 0.3, 5);
  std::mt19937 rng(6);
  const double ab[3][2] = {{1, 0}, {-1, 1}, {1, 1}};
  for (int32_t cpuclass : {(int32_t)MATHENV_CPU_BLIS, (int32_t)SYSENV_CPU_GENERIC}) {
    Obj o(P, nullptr, cpuclass);
    for (const Branch &b : kBranches) {
      setbranch(o, P, b);
      for (int32_t k = 1; k <= 4; k++)
        for (auto &s : ab) {
          SCOPED_TRACE(testing::Message() << b.name << " k=" << k << " alpha=" << s[0] << " beta=" << s[1]);
          double alpha = s[0], beta = s[1];
          // A x: strides above the lengths; with beta = 0 the old y is NaN.
          int32_t ldx = P.n + 3, ldy = P.m + 5;
          Vec x = randvec(rng, (size_t)k * ldx), y = randvec(rng, (size_t)k * ldy);
          if (beta == 0.0)
            for (int32_t j = 0; j < k; j++)
              for (int32_t i = 0; i < P.m; i++) y[(size_t)j * ldy + i] = NAN;
          Vec want = P.ref(false, k, x, ldx, alpha, beta, y, ldy);
          int32_t count = o.F->tinfcount[146];
          ASSERT_EQ(ipfac_ax(o.F, b.withcols ? &P.cols->S : nullptr, &P.rows->S, k, x.data(), ldx, alpha, beta,
                             y.data(), ldy),
                    0);
          EXPECT_EQ(o.F->tinfcount[146], count + k);
          expectclose(y, want, "ax");
          // A' x.
          int32_t ldu = P.m + 2, ldv = P.n + 7;
          Vec u = randvec(rng, (size_t)k * ldu), v = randvec(rng, (size_t)k * ldv);
          if (beta == 0.0) v.assign(v.size(), NAN);
          Vec vwant = P.ref(true, k, u, ldu, alpha, beta, v, ldv);
          count = o.F->tinfcount[147];
          ASSERT_EQ(ipfac_aty(o.F, &P.cols->S, k, u.data(), ldu, v.data(), ldv, alpha, beta), 0);
          EXPECT_EQ(o.F->tinfcount[147], count + k);
          expectclose(v, vwant, "aty");
          // The list form through slot 14.
          Vec lx = randvec(rng, (size_t)k * P.n), ly = randvec(rng, (size_t)k * P.m);
          Vec lwant = P.ref(false, k, lx, P.n, alpha, beta, ly, P.m);
          std::vector<const double *> xs;
          std::vector<double *> ys;
          for (int32_t j = 0; j < k; j++)
            xs.push_back(lx.data() + (size_t)j * P.n), ys.push_back(ly.data() + (size_t)j * P.m);
          count = o.F->tinfcount[146];
          o.F->op.gen1ax(o.F, &P.rows->S, k, xs.data(), ys.data(), alpha, beta);
          EXPECT_EQ(o.F->tinfcount[146], count + 1);
          expectclose(ly, lwant, "axlist");
        }
    }
  }
}

// One and several product tasks, 1 to 8 workers: the same numbers to rounding
// (each dot product sums in storage order, so in fact bit for bit).
TEST(IpfacProd, TasksAndWorkersAgree) {
  Problem P(300, 420, 0.05, 9);
  Obj o(P);
  std::mt19937 rng(10);
  const int32_t saved = parallel_getnumworkers();
  for (int32_t k = 1; k <= 4; k++) {
    Vec x = randvec(rng, (size_t)k * P.n), y0 = randvec(rng, (size_t)k * P.m);
    Vec u = randvec(rng, (size_t)k * P.m), v0 = randvec(rng, (size_t)k * P.n);
    Vec yref, vref;
    for (int32_t w : {1, 2, 4, 8}) {
      ASSERT_EQ(parallel_setnumworkers(w), 1);
      for (const Branch &b : kBranches) {
        SCOPED_TRACE(testing::Message() << b.name << " k=" << k << " workers=" << w);
        setbranch(o, P, b);
        Vec y = y0, v = v0;
        ASSERT_EQ(
            o.F->op.ax(o.F, b.withcols ? &P.cols->S : nullptr, &P.rows->S, k, x.data(), P.n, -1.0, 1.0, y.data(), P.m),
            0);
        ASSERT_EQ(o.F->op.aty(o.F, &P.cols->S, k, u.data(), P.m, v.data(), P.n, -1.0, 1.0), 0);
        if (yref.empty()) yref = y, vref = v;
        expectclose(y, yref, "ax");
        EXPECT_EQ(v, vref);  // aty is the same dot products on every branch
      }
    }
  }
  parallel_setnumworkers(saved);
}

// The in-place two- and three-vector bodies give the interleaved bodies' results.
TEST(IpfacProd, InPlaceBodiesMatchInterleaved) {
  Problem P(30, 40, 0.3, 12);
  Obj o(P);
  std::mt19937 rng(13);
  for (int32_t k : {2, 3}) {
    int32_t ldx = P.n + 1;
    Vec x = randvec(rng, (size_t)k * ldx), inter((size_t)k * P.n), y1 = randvec(rng, (size_t)k * P.m), y2 = y1;
    for (int32_t c = 0; c < P.n; c++)
      for (int32_t j = 0; j < k; j++) inter[(size_t)k * c + j] = x[(size_t)j * ldx + c];
    int32_t bound[3] = {0, P.m / 3, P.m};
    const spmat &R = P.rows->S;
    ipfac_axblock B{o.T, bound, R.beg, R.end, R.sub, R.val, k, 0.5, x.data(), ldx, 2.0, y1.data(), P.m};
    parallel_forint(1, 0, 2, 1, k == 2 ? ipfac_axtask2 : ipfac_axtask3, &B);
    B.x = inter.data();
    B.ldx = k;
    B.y = y2.data();
    parallel_forint(1, 0, 2, 1, k == 2 ? ipfac_axtask2i : ipfac_axtask3i, &B);
    EXPECT_EQ(y1, y2);
  }
}

// The set-up's task split on a matrix of more than three grains of non-zeros:
// four product tasks, the same results as one task and as the dense product.
TEST(IpfacProd, SetupTaskSplit) {
  Problem P(1200, 1000, 0.99, 16);
  ASSERT_GT(spmat_getnumnz(&P.cols->S), 3 * 262144);
  Obj o(P);
  SYSENV_FREE(o.sys, o.F->colparts);
  SYSENV_FREE(o.sys, o.F->rowparts);
  ASSERT_EQ(ipfac_splittasks(o.F, &P.cols->S, &P.rows->S), 0);
  ASSERT_EQ(o.F->numparts, 4);
  std::mt19937 rng(17);
  for (int32_t k = 1; k <= 3; k++) {
    Vec x = randvec(rng, (size_t)k * P.n), y0 = randvec(rng, (size_t)k * P.m);
    Vec u = randvec(rng, (size_t)k * P.m), v0 = randvec(rng, (size_t)k * P.n);
    Vec ywant = P.ref(false, k, x, P.n, 1.0, 1.0, y0, P.m), vwant = P.ref(true, k, u, P.m, -1.0, 1.0, v0, P.n);
    for (int32_t nt : {1, 8}) {
      SCOPED_TRACE(testing::Message() << "k=" << k << " worker tasks " << nt);
      o.F->numtasks = nt;
      Vec y = y0, v = v0;
      ASSERT_EQ(ipfac_ax(o.F, nullptr, &P.rows->S, k, x.data(), P.n, 1.0, 1.0, y.data(), P.m), 0);
      ASSERT_EQ(ipfac_aty(o.F, &P.cols->S, k, u.data(), P.m, v.data(), P.n, -1.0, 1.0), 0);
      expectclose(y, ywant, "ax");
      expectclose(v, vwant, "aty");
    }
  }
}

TEST(IpfacProd, NoVectors) {
  Problem P(10, 12, 0.5, 14);
  Obj o(P);
  Vec x(12, 1.0), y(10, 3.0), v(12, 4.0);
  for (int32_t nt : {1, 4}) {
    o.F->numtasks = nt;
    EXPECT_EQ(ipfac_ax(o.F, &P.cols->S, &P.rows->S, 0, x.data(), 12, 1.0, 0.0, y.data(), 10), 0);
    EXPECT_EQ(ipfac_aty(o.F, &P.cols->S, 0, y.data(), 10, v.data(), 12, 1.0, 0.0), 0);
  }
  EXPECT_EQ(y, Vec(10, 3.0));
  EXPECT_EQ(v, Vec(12, 4.0));
  EXPECT_EQ(o.F->tinfcount[146], 0);
  EXPECT_EQ(o.F->tinfcount[147], 0);
  // The list form counts one run whatever k.
  double *ys[1] = {y.data()};
  const double *xs[1] = {x.data()};
  o.F->op.gen1ax(o.F, &P.rows->S, 0, xs, ys, 1.0, 0.0);
  EXPECT_EQ(y, Vec(10, 3.0));
  EXPECT_EQ(o.F->tinfcount[146], 1);
}

// No scratch for two or three vectors: status 1, outputs unchanged, the run
// still counted; nothing leaks.
TEST(IpfacProd, NoScratch) {
  Problem P(20, 25, 0.4, 15);
  for (int32_t nt : {1, 4})
    for (int32_t k : {2, 3}) {
      SCOPED_TRACE(testing::Message() << "tasks " << nt << " k=" << k);
      lyraxtest::FailAlloc fa;
      {
        Obj o(P, &fa);
        o.F->numtasks = nt;
        Vec x((size_t)k * P.n, 1.0), y((size_t)k * P.m, 2.0);
        fa.fail_at = fa.count + 1;
        EXPECT_EQ(ipfac_ax(o.F, &P.cols->S, &P.rows->S, k, x.data(), P.n, 1.0, 1.0, y.data(), P.m), 1);
        fa.fail_at = 0;
        EXPECT_EQ(y, Vec((size_t)k * P.m, 2.0));
        EXPECT_EQ(o.F->tinfcount[146], k);
      }
      EXPECT_EQ(fa.live, 0);
    }
}

}  // namespace
