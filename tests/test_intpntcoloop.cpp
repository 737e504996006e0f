// The decisions of the conic interior-point loop: the termination test's
// rules, the number of correctors from the work estimates, the status
// guesses of the quadratic cones, the projection onto the quadratic cone,
// and the driver's cone count check; the work the loop takes for a
// semidefinite block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "homo/intpnt.h"
#include "homo/intpntco.h"
#include "homo/ipfacutil.h"
#include "lyrax.h"
#include "support/intpntfix.h"
#include "support/testsupport.h"

namespace {

struct Measures {
  const char *what;
  double psize, dsize, cx, by, pfeas, dfeasinf, pfeasinf, tau, factor;
  int32_t prosta, solsta, nan;
  double objerr;
  double pfeasunscaled;
  double objerrfactor;  // the settings' multiple of tolG for objerr (0: the default)
};

TEST(IntpntcoCheckterm, Rules) {
  intpntparam p;
  intpnt_setdefaults(&p);  // tolP = tolD = 1e-10, tolG = tolI = 1e-8
  // Infeasibility ratios a little above 8000 and an optimality ratio a little below 80.
  const double inf8000 = 8000.5 * 1e-8 * 1e-12, ratio80 = 79.99 * 2e-10;
  const Measures cases[] = {
      {"optimality before infeasibility, all ratios 1", 1, 1, -1e-12, 1e-12, 0, 0, 0, 1, 1, 1, 1, 0, 0},
      {"tau 0: only infeasibility concludes", 1, 1, 1, 1, 0, 0, 0, 0, 1, 4, 5, 0, 0},
      {"by 0 blocks primal infeasibility", 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0},
      {"cx -1 gives dual infeasibility", 1, 1, -1, 0, 0, 0, 0, 0, 1, 5, 6, 0, 0},
      {"cx 0 blocks dual infeasibility", 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0},
      {"ratio 80, infeasibility ratios 8000, factor 100", 0, 0, -1e-12, 1e-12, ratio80, inf8000, inf8000, 1, 100,
       1, 1, 0, 0},
      {"the same with factor 1", 0, 0, -1e-12, 1e-12, ratio80, inf8000, inf8000, 1, 1, 0, 0, 0, 0},
      {"ill-posed, dual larger", 1, 2, 0, 0, 0, 0, 0, 0, 1, 7, 14, 0, 0},
      {"ill-posed, equal sizes", 1, 1, 0, 0, 0, 0, 0, 0, 1, 7, 15, 0, 0},
      {"NaN residual", 1, 1, 1, 1, NAN, 0, 0, 1, 1, 0, 0, 1, 0},
      {"NaN tau", 1, 1, 1, 1, 0, 0, 0, NAN, 1, 0, 0, 1, 0},
      // Objectives 1 and 1 whose residuals, weighed by the values, shift them by 5e-8 (objerr 1e-7 over
      // 1 + min|obj| = 2): not optimal, and no evidence of infeasibility either.
      {"agreeing objectives a first-order shift away", 1, 1, 1, 1, 0, 1, 0, 1, 1, 0, 0, 0, 1e-7},
      {"the same within the near factor", 1, 1, 1, 1, 0, 1, 0, 1, 100, 1, 1, 0, 1e-7},
      {"a shift below the gap tolerance", 1, 1, 1, 1, 0, 1, 0, 1, 1, 1, 1, 0, 1e-9},
      {"the shift counts in tau^2 units", 1, 1, 0.1, 0.1, 0, 0.1, 0, 0.1, 1, 0, 0, 0, 1e-9},
      {"NaN shift", 1, 1, 1, 1, 0, 1, 0, 1, 1, 0, 0, 1, NAN},
      {"the shift held to ten times the gap tolerance", 1, 1, 1, 1, 0, 1, 0, 1, 1, 1, 1, 0, 1e-7, 0, 10},
      {"a shift beyond ten times", 1, 1, 1, 1, 0, 1, 0, 1, 1, 0, 0, 0, 3e-7, 0, 10},
      {"the near factor does not multiply the ten times", 1, 1, 1, 1, 0, 1, 0, 1, 100, 0, 0, 0, 3e-6, 0, 10},
      {"within the near factor with ten times", 1, 1, 1, 1, 0, 1, 0, 1, 100, 1, 1, 0, 1.9e-6, 0, 10},
      // The primal residual in the unscaled problem's units, over 2 + its largest right-hand side, against
      // the near-optimality factor (100) times tolP: beyond it no factor makes the point optimal.
      {"an unscaled residual beyond the near tolerance", 1, 1, 1, 1, 0, 1, 0, 1, 1, 0, 0, 0, 0, 2e-8},
      {"the same with the near factor", 1, 1, 1, 1, 0, 1, 0, 1, 100, 0, 0, 0, 0, 2e-8},
      {"an unscaled residual within it", 1, 1, 1, 1, 0, 1, 0, 1, 1, 1, 1, 0, 0, 5e-9},
  };
  for (const Measures &c : cases) {
    int32_t prosta = -1, solsta = -1;
    p.objerrfactor = c.objerrfactor > 0.0 ? c.objerrfactor : 1.0;
    const int32_t r = intpntco_checkterm(&p, &prosta, &solsta, c.psize, c.dsize, 1.0, 1.0, 1.0, c.cx, c.by, c.pfeas,
                                         0.0, 0.0, c.pfeasinf, c.dfeasinf, c.tau, c.factor, c.objerr,
                                         c.pfeasunscaled);
    EXPECT_EQ(prosta, c.prosta) << c.what;
    EXPECT_EQ(solsta, c.solsta) << c.what;
    EXPECT_EQ(r, c.nan) << c.what;
  }
}

TEST(IntpntcoLoop, CorrectorsFromTheWorkEstimates) {
  const int64_t S[] = {2, 6, 14, 15};
  const int32_t expect[] = {10, 3, 1, 0};
  for (int32_t k = 0; k < 4; k++) EXPECT_EQ(intpntco_numcorrectors(100, S[k]), expect[k]) << S[k];
}

TEST(IntpntcoLoop, QuadraticConeProjection) {
  struct Case {
    std::vector<double> in, out;
  } cases[] = {
      {{3.0, 1e-17, 0.0}, {3.0, 1e-17, 0.0}},  // tail below 1e-16: the head's positive part
      {{-3.0, 1e-17, 0.0}, {0.0, 1e-17, 0.0}},
      {{5.0, 3.0, 4.0}, {5.0, 3.0, 4.0}},      // inside: unchanged
      {{-5.0, 3.0, 4.0}, {0.0, 0.0, 0.0}},     // in the polar cone: zero
      {{0.0, 3.0, 4.0}, {2.5, 1.5, 2.0}},
  };
  for (Case &c : cases) {
    intpntco_projquad(3, c.in.data());
    for (int32_t i = 0; i < 3; i++) EXPECT_DOUBLE_EQ(c.in[i], c.out[i]) << i;
  }
}

// One quadratic cone of three members, no bounds: the guess from a given
// scaled point and direction.
TEST(IntpntcoLoop, ConeStatusGuesses) {
  lyraxtest::IpEnv env;
  lyraxtest::IpState s(env);
  s.cones(0, 0, {lyraxtest::ConeLayout{}});
  struct Case {
    std::vector<double> lambda, dx, ds;
    int32_t guess;
  } cases[] = {
      {{2, 1, 0}, {0, 0, 0}, {0, 0, 0}, 7},
      {{2, 1, 0}, {-2, 0, 0}, {0, 0, 0}, 8},
      {{2, 1, 0}, {-2, 0, 0}, {-2, 0, 0}, 9},
      {{2, 1, 0}, {-2, -1, 0}, {-2, -1, 0}, 10},
      // A scaled point rounding left on the boundary: no guess, no stop.
      {{1, 1, 0}, {0, 0, 0}, {0, 0, 0}, 0},
      {{1, 2, 0}, {0, 0, 0}, {0, 0, 0}, 0},
  };
  for (Case &c : cases) {
    coiterate it{};
    it.lambda = c.lambda.data();
    intpntco_dir d{};
    d.dx = c.dx.data();
    d.ds = c.ds.data();
    int32_t conestat = -1;
    intpntco_statusguesses(&s.st, &it, &d, nullptr, &conestat);
    EXPECT_EQ(conestat, c.guess) << c.lambda[0] << " " << c.lambda[1] << " " << c.dx[0];
  }
}

TEST(IntpntcoLoopDeathTest, ConeCountsMustAdd) {
  lyraxtest::IpEnv env;
  intpntparam p;
  intpnt_setdefaults(&p);
  const int32_t conecount[6] = {0, 0, 0, 0, 1, 0}, start[2] = {0, 3}, zero[4] = {0, 0, 0, 0};
  int32_t prosta = 0, solsta = 0;
  ipstat stat{};
  double *none = nullptr;
  EXPECT_DEATH(intpnt(env.sys, env.pool, env.pool, env.T, "", &p, 0.0, 0, 1, 3, 0, 0, 0, 0, 0, 0, 0, conecount,
                      conecount, start, zero, zero, zero, zero, zero, zero, nullptr, zero, zero, nullptr, nullptr,
                      none, nullptr, nullptr, nullptr, nullptr, none, none, none, &prosta, &solsta, nullptr, nullptr,
                      none, none, none, none, none, none, none, none, none, &stat, nullptr, nullptr),
               "numcone: 1 != numcones: 0");
}


// The caller's memory functions with a budget on the bytes live at once:
// a request that would pass it is refused.
struct Budget {
  size_t limit = 0, live = 0, peak = 0;
  bool refused = false;
};

void *budget_take(Budget *b, size_t n, bool zero) {
  if (b->live + n > b->limit) {
    b->refused = true;
    return nullptr;
  }
  auto *p = static_cast<size_t *>(zero ? std::calloc(1, n + 16) : std::malloc(n + 16));
  if (!p) return nullptr;
  *p = n;
  b->live += n;
  if (b->live > b->peak) b->peak = b->live;
  return p + 2;
}
void *budget_malloc(void *h, size_t n) { return budget_take(static_cast<Budget *>(h), n, false); }
void *budget_calloc(void *h, size_t n, size_t s) { return budget_take(static_cast<Budget *>(h), n * s, true); }
void budget_free(void *h, void *p) {
  if (!p) return;
  auto *q = static_cast<size_t *>(p) - 2;
  static_cast<Budget *>(h)->live -= *q;
  std::free(q);
}
void *budget_realloc(void *h, void *p, size_t n) {
  if (!p) return budget_malloc(h, n);
  const size_t old = *(static_cast<size_t *>(p) - 2);
  void *q = budget_malloc(h, n);
  if (!q) return nullptr;
  std::memcpy(q, p, old < n ? old : n);
  budget_free(h, p);
  return q;
}

// The max-cut relaxation of the cycle on d vertices, d even: max <L/4, X>
// subject to diag X = 1, X PSD. The cycle is bipartite and the largest
// eigenvalue of its Laplacian L is 4, so the relaxation is tight: the
// optimum is d, the number of edges.
std::string cyclemaxcut(int32_t d) {
  std::string s = "VER\n3\n\nOBJSENSE\nMAX\n\nPSDVAR\n1\n" + std::to_string(d) + "\n\nCON\n" + std::to_string(d) +
                  " 1\nL= " + std::to_string(d) + "\n\nOBJFCOORD\n" + std::to_string(2 * d) + "\n";
  for (int32_t i = 0; i < d; i++) {
    const int32_t j = (i + 1) % d;
    s += "0 " + std::to_string(i) + " " + std::to_string(i) + " 0.5\n";
    s += "0 " + std::to_string(i > j ? i : j) + " " + std::to_string(i > j ? j : i) + " -0.25\n";
  }
  s += "\nFCOORD\n" + std::to_string(d) + "\n";
  for (int32_t i = 0; i < d; i++) s += std::to_string(i) + " 0 " + std::to_string(i) + " " + std::to_string(i) + " 1\n";
  s += "\nBCOORD\n" + std::to_string(d) + "\n";
  for (int32_t i = 0; i < d; i++) s += std::to_string(i) + " -1\n";
  return s;
}

// W = R R^T of a semidefinite block against the plain inner products in
// increasing k, bit for bit, by both kernels: small orders, orders that
// leave partial blocks of rows and columns, several bands of columns and
// several runs of R's columns. R's entries have full mantissas and spread over forty binary
// orders and both signs (with zeros), so a sum taken in another order, or a
// fused product and sum, shows in the last bits; w starts as NaN, so an
// entry left unwritten shows too. A caller's stop is seen at the second band
// and not before.
int32_t answerstop(void *, int32_t, ipstat *) { return 1; }

TEST(IntpntcoLoop, PackedGramIsThePlainInnerProduct) {
  uint64_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return seed >> 11;
  };
  std::vector<bool> kernels = {false};
  if (ipfacutil_cpuavx()) kernels.push_back(true);
  for (const int32_t d : {1, 3, 7, 19, 21, 64, 129, 300}) {
    std::vector<double> R((size_t)d * d), ref((size_t)d * (d + 1) / 2);
    for (double &x : R) {
      const double u = std::ldexp((double)next(), -53) - 0.5;  // 53 random bits
      const uint64_t e = next();
      x = e % 11 == 0 ? 0.0 : std::ldexp(u, (int)(e % 41) - 20);
    }
    size_t p = 0;
    for (int32_t c = 0; c < d; c++)
      for (int32_t r = c; r < d; r++) {
        double v = 0.0;
        for (int32_t k = 0; k < d; k++) {
          const double t = R[r + (size_t)k * d] * R[c + (size_t)k * d];
          v += t;
        }
        ref[p++] = v;
      }
    for (const bool wide : kernels) {
      SCOPED_TRACE("d " + std::to_string(d) + (wide ? " four-wide" : " two-wide"));
      intpntco st{};
      std::vector<double> w(ref.size(), std::nan(""));
      EXPECT_FALSE(intpntco_packedgram(&st, d, R.data(), w.data(), wide));
      EXPECT_EQ(std::memcmp(w.data(), ref.data(), sizeof(double) * ref.size()), 0);
      st.cbfunc = answerstop;
      EXPECT_EQ(intpntco_packedgram(&st, d, R.data(), w.data(), wide), d > 64);
    }
  }
}

// One d x d block with d constraints: the iterate keeps a few d x d arrays
// (the scaling and its inverse, the direction), the dense Schur matrix is
// d x d, the step update works in four more, and the factorization's own
// work is a few again: some 47 d x d arrays live at the peak. Each kernel
// of the loop starts its work at the same place, so the loop's work area
// is the widest kernel; sizing it for all of them at once took the peak to
// some 100 d x d arrays, 29 GB before the first iteration of a 7000 x 7000
// block.
TEST(IntpntcoLoop, SemidefiniteWorkIsAFewBlocks) {
  const int32_t d = 120;
  const std::string dir = lyraxtest::temp_dir("intpntcoloop");
  const std::string path = dir + "/cycle.cbf";
  lyraxtest::spit(path, cyclemaxcut(d));
  Budget b;
  b.limit = (size_t)60 * d * d * sizeof(double);
  LRXenv_t env = nullptr;
  LRXtask_t t = nullptr;
  ASSERT_EQ(LRX_makeenvalloc(&env, &b, budget_malloc, budget_calloc, budget_realloc, budget_free, nullptr), 0);
  ASSERT_EQ(LRX_maketask(env, 0, 0, &t), 0);
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_NUM_THREADS, 1), 0);
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_OPTIMIZER, LRX_OPTIMIZER_CONIC), 0);
  ASSERT_EQ(LRX_readdata(t, path.c_str()), 0);
  EXPECT_EQ(LRX_optimize(t), 0);
  int32_t solsta = -1;
  double pobj = 0.0, dobj = 0.0;
  EXPECT_EQ(LRX_getsolsta(t, LRX_SOL_ITR, &solsta), 0);
  EXPECT_EQ(solsta, LRX_SOL_STA_OPTIMAL);
  LRX_getprimalobj(t, LRX_SOL_ITR, &pobj);
  LRX_getdualobj(t, LRX_SOL_ITR, &dobj);
  EXPECT_NEAR(pobj, d, 1e-6 * d);
  EXPECT_NEAR(dobj, d, 1e-6 * d);
  EXPECT_FALSE(b.refused) << "peak " << b.peak / (8.0 * d * d) << " d x d arrays";
  EXPECT_EQ(LRX_deletetask(&t), 0);
  EXPECT_EQ(LRX_deleteenv(&env), 0);
  EXPECT_EQ(b.live, 0u);
  std::filesystem::remove_all(dir);
}

}  // namespace
