// The knapsack cover separator: knapsacks relaxed from rows, covers and
// their exact lifting checked by enumeration, the aggregation steps, the
// driver's rounds, validity at the reference solver's optima of the CI set
// and a failing-allocator sweep.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "cmio/buffer.h"
#include "cmio/cut.h"
#include "cmio/lrxicon.h"
#include "cmio/lrxisearch.h"
#include "cmio/nodesolve.h"
#include "cmio/separator.h"
#include "cmio/separator_knapsack.h"
#include "cmio/var.h"
#include "cmio/vb.h"
#include "support/cbcref.h"
#include "support/miosearch.h"
#include "support/probcheck.h"

namespace {

constexpr double kInf = 1e30;

// A problem model with an MIO object and a knapsack cover separator, and a
// work record over the problem at a point.
struct Knap : lyraxtest::MioModel {
  lrxi *o = nullptr;
  separator *sep = nullptr;
  sepknapsack_work w{};
  bool held = false;
  uint32_t state = 12345;
  Knap() {
    s->numthreads = 0;
    EXPECT_EQ(lrxi_create(m, sys, nullptr, nullptr, s, &o), 0);
    o->problem = p;
    EXPECT_EQ(separator_create(o, m, "KNAPSACK_COVER", sepknapsack_init, sepknapsack_free, sepknapsack_exec,
                               separator_selectcuts, &sep),
              0);
    sepknapsack_setseed(sep, 7);
  }
  ~Knap() {
    release();
    separator_free(m, &sep);
    lrxi_free(&o);
  }
  void release() {
    if (held) sepknapsack_workfree(&w);
    held = false;
    EXPECT_EQ(m->scratch->stack[0].top, 0u);
    EXPECT_EQ(m->scratch->stack[1].top, 0u);
  }
  // n binaries.
  void binaries(int32_t n) {
    for (int32_t j = 0; j < n; j++) addvar(0, 1, 1);
  }
  // The work record at the point (zero duals), scored.
  void at(std::vector<double> x) {
    release();
    ASSERT_EQ(sepknapsack_workinit(&w, s, m, p, p->numvar, p->numcon), 0);
    held = true;
    for (int32_t j = 0; j < p->numvar; j++) w.x[j] = j < (int32_t)x.size() ? x[j] : 0;
    for (int32_t i = 0; i < p->numcon; i++) w.y[i] = 0;
    sepknapsack_workscores(&w, &state);
    w.sep = sep;
  }
  // The separator's cuts as dense rows by position with their right-hand side.
  std::vector<std::pair<std::vector<double>, double>> cuts() const {
    std::vector<std::pair<std::vector<double>, double>> out;
    for (int32_t k = 0; k < sep->cuts->count; k++) {
      const lrxicon *r = static_cast<cut *>(sep->cuts->entries[k])->row;
      std::vector<double> a(p->numvar, 0.0);
      for (int32_t e = 0; e < r->len; e++) a[r->var[e]] += r->val[e];
      out.push_back({a, r->ub});
    }
    return out;
  }
  void dropcuts() {
    while (sep->cuts->count > 0) {
      cut *c = static_cast<cut *>(ptrarray_pop(sep->cuts));
      cut_release(m, &c);
    }
  }
};

// Knapsacks relaxed from single rows over nb binaries and, when the row has
// one more entry, a continuous y.
TEST(CmioKnapsack, RowsRelaxToKnapsacks) {
  struct Case {
    const char *what;
    int32_t nb;
    std::vector<double> a;
    double lb, ub, ylb, yub;
    int32_t side;
    int32_t found;
    std::vector<int64_t> weight;  // by binary
    std::vector<int32_t> comp;
    int64_t capacity;
  } cases[] = {
      {"2x1 + 4x2 <= 5", 2, {2, 4}, -kInf, 5, 0, 0, 0, 1, {1, 2}, {0, 0}, 2},
      {"0.5x1 + 0.5x2 <= 0.7", 2, {0.5, 0.5}, -kInf, 0.7, 0, 0, 0, 1, {1, 1}, {0, 0}, 1},
      {"-3x1 + 2x2 <= 1", 2, {-3, 2}, -kInf, 1, 0, 0, 0, 1, {3, 2}, {1, 0}, 4},
      {"lower side of x1 + x2 + x3 >= 2", 3, {1, 1, 1}, 2, kInf, 0, 0, 1, 1, {1, 1, 1}, {1, 1, 1}, 1},
      {"x1 + x2 + y <= 2, y in [1, 5]", 2, {1, 1, 1}, -kInf, 2, 1, 5, 0, 1, {1, 1}, {0, 0}, 1},
      {"x1 + x2 - y <= 1, y unbounded above", 2, {1, 1, -1}, -kInf, 1, 0, kInf, 0, 0, {}, {}, 0},
      {"no finite side", 2, {1, 1}, -kInf, kInf, 0, 0, 0, 0, {}, {}, 0},
      {"no cover: the items fit", 2, {1, 1}, -kInf, 2, 0, 0, 0, 0, {}, {}, 0},
  };
  for (const Case &c : cases) {
    Knap f;
    f.binaries(c.nb);
    std::vector<int32_t> pos;
    for (int32_t j = 0; j < (int32_t)c.a.size(); j++) pos.push_back(j);
    if ((int32_t)c.a.size() > c.nb) f.addvar(c.ylb, c.yub);
    f.addrow(pos, c.a, c.lb, c.ub);
    f.at(std::vector<double>(c.a.size(), 0.5));
    int32_t cutoff = -1, found = -1;
    ASSERT_EQ(sepknapsack_findknapsack(&f.w, 0, c.side, &cutoff, &found), 0) << c.what;
    EXPECT_EQ(found, c.found) << c.what;
    EXPECT_EQ(cutoff, 0) << c.what;
    if (found) {
      EXPECT_EQ(f.w.capacity, c.capacity) << c.what;
      std::vector<int64_t> weight(c.nb, 0);
      std::vector<int32_t> comp(c.nb, 0);
      for (int32_t k = 0; k < f.w.klen; k++) {
        const int32_t j = f.w.klist[k];
        ASSERT_LT(j, c.nb) << c.what;
        weight[j] = f.w.weight[j];
        comp[j] = f.w.kcomp[j];
      }
      EXPECT_EQ(weight, c.weight) << c.what;
      EXPECT_EQ(comp, c.comp) << c.what;
    }
    sepknapsack_clearknapsack(&f.w);
  }
}

// Scaling of a single binary, a variable bound in place of a simple one,
// the fixings of oversized items and the cutoffs.
TEST(CmioKnapsack, ScalingVariableBoundsFixingsAndCutoffs) {
  struct Scale {
    double a, ub;
    double coef, rhs;
    int32_t comp;
  } scales[] = {{3, 4, 1, 1, 0}, {-2, 1, 1, 1, 1}, {0.25, 0.6, 1, 2, 0}};
  for (const Scale &c : scales) {
    Knap f;
    f.binaries(1);
    f.addrow({0}, {c.a}, -kInf, c.ub);
    f.at({0.5});
    int32_t ok = 0;
    ASSERT_EQ(lrxicon_toknapsack(&f.w, 0, 0, &ok), 0);
    ASSERT_TRUE(ok);
    ASSERT_EQ(f.w.klen, 1) << c.a;
    EXPECT_EQ(f.w.kcoef[0], c.coef) << c.a;
    EXPECT_EQ(f.w.kcomp[0], c.comp) << c.a;
    EXPECT_EQ(std::floor(f.w.krhs + 1e-6), c.rhs) << c.a;
    sepknapsack_clearknapsack(&f.w);
  }
  {
    // x1 + x2 - y <= 0 with y <= 3 x3: y's upper side is the variable bound,
    // so x1 + x2 - 3 x3 <= 0 and x3 is complemented: x1 + x2 + 3 x3' <= 3.
    Knap f;
    f.binaries(3);
    var *y = f.addvar(0, 10);
    ASSERT_EQ(vb_addub(y, f.m, f.p->vars[2], 3, 0), 0);
    f.addrow({0, 1, 3}, {1, 1, -1}, -kInf, 0);
    f.at({0.9, 0.9, 0.5, 1.5});
    int32_t cutoff = 0, found = 0;
    ASSERT_EQ(sepknapsack_findknapsack(&f.w, 0, 0, &cutoff, &found), 0);
    ASSERT_TRUE(found);
    EXPECT_EQ(f.w.capacity, 3);
    EXPECT_EQ(f.w.weight[2], 3);
    EXPECT_EQ(f.w.kcomp[2], 1);
    EXPECT_EQ(f.w.weight[0] + f.w.weight[1], 2);
    sepknapsack_clearknapsack(&f.w);
  }
  struct Fix {
    const char *what;
    std::vector<double> a;
    double ub;
    std::vector<double> lb, ubs;  // bounds of the binaries before
    int32_t cutoff;
    std::vector<double> ubafter, lbafter;
  } fixes[] = {
      {"5x1 + x2 + x3 <= 3: x1 fixed to 0", {5, 1, 1}, 3, {0, 0, 0}, {1, 1, 1}, 0, {0, 1, 1}, {0, 0, 0}},
      {"-5x1 + x2 <= -4: x1 fixed to 1", {-5, 1}, -4, {0, 0}, {1, 1}, 0, {1, 1}, {1, 0}},
      {"two items fixed at 1 beyond x1 + x2 + x3 <= 1", {1, 1, 1}, 1, {1, 1, 0}, {1, 1, 1}, 1, {1, 1, 0}, {1, 1, 0}},
      {"x1 + x2 <= -1", {1, 1}, -1, {0, 0}, {1, 1}, 1, {0, 0}, {0, 0}},
  };
  for (const Fix &c : fixes) {
    Knap f;
    std::vector<int32_t> pos;
    for (int32_t j = 0; j < (int32_t)c.a.size(); j++) {
      f.addvar(c.lb[j], c.ubs[j], 1);
      pos.push_back(j);
    }
    f.addrow(pos, c.a, -kInf, c.ub);
    lrxicon *other = f.addrow({0}, {1}, -kInf, 1);  // a second row of x1
    other->queued = 0;
    f.at(std::vector<double>(c.a.size(), 0.5));
    int32_t cutoff = -1, found = -1;
    ASSERT_EQ(sepknapsack_findknapsack(&f.w, 0, 0, &cutoff, &found), 0) << c.what;
    EXPECT_EQ(cutoff, c.cutoff) << c.what;
    EXPECT_EQ(found, 0) << c.what;
    // A fixing of x1 notified every row that holds it.
    if (c.ubafter[0] != c.ubs[0] || c.lbafter[0] != c.lb[0]) EXPECT_EQ(other->queued, 1) << c.what;
    for (int32_t j = 0; j < (int32_t)c.a.size(); j++) {
      EXPECT_EQ(f.p->vars[j]->ub, c.ubafter[j]) << c.what << " x" << j;
      EXPECT_EQ(f.p->vars[j]->lb, c.lbafter[j]) << c.what << " x" << j;
    }
    // The fixings went through the bound setters: activities and locks agree.
    EXPECT_EQ(lyraxtest::prob_check(f.p), "") << c.what;
    sepknapsack_clearknapsack(&f.w);
  }
}

// The relaxation oracle: with the binaries of a row at a 0/1 point z (by
// position) and the other variables anywhere within their bounds and their
// variable bounds on binaries, whether the row side can hold. Each other
// variable is independent, so the smallest activity is a sum of bounds.
bool sidecanhold(const prob *p, const lrxicon *r, int32_t side, const std::vector<double> &z,
                 const std::vector<double> &lbs, const std::vector<double> &ubs, const std::vector<int32_t> &binary) {
  const double sign = side == 0 ? 1 : -1, rhs = side == 0 ? r->ub : -r->lb;
  double act = 0;
  for (int32_t e = 0; e < r->len; e++) {
    const int32_t j = r->var[e];
    const double c = sign * r->val[e];
    if (binary[j]) {
      act += c * z[j];
      continue;
    }
    const var *v = p->vars[j];
    double b = c > 0 ? lbs[j] : ubs[j];
    const int32_t count = c > 0 ? vb_countlb(v) : vb_countub(v);
    for (int32_t k = 0; k < count; k++) {
      const vb *e2 = c > 0 ? vb_getlb(v, k) : vb_getub(v, k);
      if (!binary[e2->y->index]) continue;
      const double value = e2->c * z[e2->y->index] + e2->d;
      b = c > 0 ? std::fmax(b, value) : std::fmin(b, value);
    }
    if (std::fabs(b) >= kInf) return true;
    act += c * b;
  }
  return act <= rhs + 1e-9 * (1 + std::fabs(rhs));
}

// Checks the knapsack lrxicon_toknapsack makes of a row side against every
// 0/1 point of the row's binaries (and of the binaries of its variable
// bounds) at which the side can hold, or against sampled ones when there
// are more than 12 binaries: the knapsack holds there, and every bound the
// call fixed is met. Returns the number of points checked.
int64_t checkrelaxation(Knap &f, int32_t row, int32_t side, std::mt19937 &rng, const std::string &what) {
  prob *p = f.p;
  const int32_t n = p->numvar;
  std::vector<double> lbs(n), ubs(n);
  std::vector<int32_t> binary(n);
  for (int32_t j = 0; j < n; j++) {
    lbs[j] = p->vars[j]->lb;
    ubs[j] = p->vars[j]->ub;
    binary[j] = f.w.binary[j];
  }
  int32_t ok = 0;
  EXPECT_EQ(lrxicon_toknapsack(&f.w, row, side, &ok), 0) << what;
  if (!ok) {
    sepknapsack_clearknapsack(&f.w);
    return 0;
  }
  const lrxicon *r = p->cons[row];
  std::vector<int32_t> free;  // the binaries the point sets
  std::vector<double> z(n, 0.0);
  auto involve = [&](int32_t j) {
    if (!binary[j] || std::find(free.begin(), free.end(), j) != free.end()) return;
    if (lbs[j] == ubs[j]) {
      z[j] = lbs[j];
      return;
    }
    free.push_back(j);
  };
  for (int32_t e = 0; e < r->len; e++) {
    const int32_t j = r->var[e];
    involve(j);
    const var *v = p->vars[j];
    for (int32_t k = 0; !binary[j] && k < vb_countlb(v); k++) involve(vb_getlb(v, k)->y->index);
    for (int32_t k = 0; !binary[j] && k < vb_countub(v); k++) involve(vb_getub(v, k)->y->index);
  }
  for (int32_t k = 0; k < f.w.klen; k++) involve(f.w.klist[k]);
  const int32_t nf = (int32_t)free.size();
  const bool all = nf <= 12;
  const int64_t points = all ? (int64_t)1 << nf : 256;
  int64_t checked = 0;
  for (int64_t q = 0; q < points; q++) {
    for (int32_t k = 0; k < nf; k++) z[free[k]] = all ? (double)((q >> k) & 1) : (double)(rng() % 2);
    if (!all) {
      // Toward a point where the side holds: clear random binaries until it does.
      for (int32_t t = 0; t < 4 * nf && !sidecanhold(p, r, side, z, lbs, ubs, binary); t++) z[free[rng() % nf]] = 0;
    }
    if (!sidecanhold(p, r, side, z, lbs, ubs, binary)) continue;
    checked++;
    double lhs = 0;
    for (int32_t k = 0; k < f.w.klen; k++) {
      const int32_t j = f.w.klist[k];
      lhs += f.w.kcoef[j] * (f.w.kcomp[j] ? 1 - z[j] : z[j]);
    }
    EXPECT_LE(lhs, f.w.krhs + 1e-9 * (1 + std::fabs(f.w.krhs))) << what << " at point " << q;
    for (int32_t j = 0; j < n; j++)
      if (binary[j] && (p->vars[j]->lb != lbs[j] || p->vars[j]->ub != ubs[j]))
        EXPECT_TRUE(z[j] >= p->vars[j]->lb && z[j] <= p->vars[j]->ub) << what << ": fixed x" << j;
    if (::testing::Test::HasFailure()) break;
  }
  sepknapsack_clearknapsack(&f.w);
  return checked;
}

// Every row side of small shared MIPLIB files, at a random point inside the
// bounds (which picks the variable bounds used).
TEST(CmioKnapsack, RelaxationHoldsOnMiplibRows) {
  std::mt19937 rng(3);
  int64_t checked = 0;
  for (const char *name : {"p0033", "p0201", "lseu", "mod008", "khb05250", "fixnet6", "vpm1", "egout", "misc03"}) {
    Knap f;
    lyraxtest::TestTask task;
    const std::string path = lyraxtest::shared_data((std::string("miplib3/") + name + ".mps.gz").c_str());
    if (!lyraxtest::file_exists(path)) continue;
    ASSERT_EQ(LRX_readdata(task, path.c_str()), 0);
    prob_free(f.m, &f.p);
    ASSERT_EQ(miomain_readtask(f.m, f.s, task, &f.p), 0);
    ASSERT_EQ(prob_detectvbs(f.m, f.p, 1), 0);
    std::vector<double> x(f.p->numvar);
    for (int32_t j = 0; j < f.p->numvar; j++) {
      const var *v = f.p->vars[j];
      const double lo = std::fmax(v->lb, -100), up = std::fmin(v->ub, lo + 100);
      x[j] = lo + (up - lo) * (double)(rng() % 1000) / 1000;
    }
    f.at(x);
    for (int32_t i = 0; i < f.p->numcon && !HasFailure(); i++)
      for (int32_t side : {0, 1})
        checked += checkrelaxation(f, i, side, rng, std::string(name) + " row " + std::to_string(i) + " side " +
                                                        std::to_string(side));
  }
  EXPECT_GT(checked, 10000);
}

// Random rows over six binaries, general integers and continuous variables
// with finite, infinite and variable bounds, fractional coefficients.
TEST(CmioKnapsack, RelaxationHoldsOnRandomMixedRows) {
  std::mt19937 rng(11);
  const double coefs[] = {1, 2, 3, 7, 0.5, 1.0 / 3, 2.5, 0.1, 12};
  int64_t checked = 0, built = 0;
  for (int32_t trial = 0; trial < 400 && !HasFailure(); trial++) {
    Knap f;
    f.binaries(6);
    for (int32_t k = 0; k < 3; k++) {
      const uint32_t kind = rng() % 4;
      const double lo = kind == 0 ? -kInf : -(double)(rng() % 5), up = kind == 1 ? kInf : (double)(rng() % 5);
      var *y = f.addvar(lo, up, rng() % 3 == 0 ? 1 : 0);
      if (rng() % 2) EXPECT_EQ(vb_addub(y, f.m, f.p->vars[rng() % 6], 1 + rng() % 4, (double)(rng() % 2)), 0);
      if (rng() % 2) EXPECT_EQ(vb_addlb(y, f.m, f.p->vars[rng() % 6], -(double)(rng() % 3), -(double)(rng() % 2)), 0);
    }
    std::vector<int32_t> pos;
    std::vector<double> val;
    for (int32_t j = 0; j < 9; j++)
      if (rng() % 4 != 0) {
        pos.push_back(j);
        val.push_back((rng() % 2 ? 1 : -1) * coefs[rng() % 9]);
      }
    if (pos.empty()) continue;
    const double rhs = (double)(rng() % 20) - 4 + (rng() % 2 ? 0.5 : 0);
    f.addrow(pos, val, rng() % 3 == 0 ? rhs - 5 : -kInf, rhs);
    std::vector<double> x(9);
    for (int32_t j = 0; j < 9; j++) {
      const var *v = f.p->vars[j];
      const double lo = std::fmax(v->lb, -10), up = std::fmin(v->ub, lo + 10);
      x[j] = lo + (up - lo) * (double)(rng() % 1000) / 1000;
    }
    f.at(x);
    for (int32_t side : {0, 1}) {
      const int64_t c = checkrelaxation(f, 0, side, rng, "trial " + std::to_string(trial));
      checked += c;
      built += c > 0;
    }
  }
  EXPECT_GT(built, 100);
  EXPECT_GT(checked, 2000);
}

// A knapsack given directly over the problem's binaries.
void knapsack(Knap &f, std::vector<int64_t> weight, int64_t capacity, std::vector<double> point) {
  f.at(point);
  f.w.klen = 0;
  for (int32_t j = 0; j < (int32_t)weight.size(); j++) {
    f.w.klist[f.w.klen++] = j;
    f.w.weight[j] = weight[j];
    f.w.point[j] = point[j];
    f.w.kcomp[j] = 0;
  }
  f.w.capacity = capacity;
}

TEST(CmioKnapsack, CoversLiftingAndHandOver) {
  {
    // The third item is removed first, the cover {x1, x2} is lifted with x3.
    Knap f;
    f.binaries(3);
    knapsack(f, {3, 3, 3}, 5, {0.9, 0.9, 0.3});
    ASSERT_EQ(sepknapsack_separatecover(&f.w), 0);
    const auto cuts = f.cuts();
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_EQ(cuts[0].first, (std::vector<double>{1, 1, 1}));
    EXPECT_EQ(cuts[0].second, 1);
    // Held by the separator's list alone.
    EXPECT_EQ(static_cast<cut *>(f.sep->cuts->entries[0])->refcount, 1);
    EXPECT_EQ(f.w.cuts, 1);
    f.dropcuts();
  }
  struct None {
    const char *what;
    std::vector<double> point;
  } none[] = {
      {"no candidate beyond the capacity", {1, 0, 0}},
      {"below the minimum efficacy", {0.5004, 0.5004, 0}},
  };
  for (const None &c : none) {
    Knap f;
    f.binaries(3);
    knapsack(f, {3, 3, 3}, 5, c.point);
    ASSERT_EQ(sepknapsack_separatecover(&f.w), 0);
    EXPECT_EQ(f.sep->cuts->count, 0) << c.what;
  }
  // An item heavier than the free room gets max(h, 1): cover weights 2, 2,
  // 2 under capacity 5 (h = 2), an item of weight 6 and one of weight 4 (room
  // 1 holds no cover item: 2 - 0), lifted up in that order.
  Knap f;
  int64_t weights[] = {2, 2, 2, 6, 4};
  int32_t cover[] = {0, 1, 2}, order[] = {3, 4}, down[] = {0, 0};
  int64_t coefs[5] = {1, 1, 1, 0, 0}, size = 0, h = 0;
  ASSERT_EQ(sepknapsack_lift(f.m, weights, 5, cover, 3, order, 2, down, 0, coefs, &size, &h), 0);
  EXPECT_EQ(coefs[3], 2);
  EXPECT_EQ(coefs[4], 2);
  EXPECT_EQ(h, 2);
}

// Enumeration over the items of a list: the largest sum of coefficients
// among the 0/1 points of weight at most r (-1 when none).
int64_t bestwithin(const std::vector<int32_t> &items, const std::vector<int64_t> &coef,
                   const std::vector<int64_t> &weight, int64_t r) {
  if (r < 0) return -1;
  const int32_t k = (int32_t)items.size();
  int64_t best = 0, wsum = 0, csum = 0;
  uint32_t gray = 0;
  for (uint32_t i = 1; i < (1u << k); i++) {
    const int32_t bit = __builtin_ctz(i);
    const int32_t j = items[bit];
    gray ^= 1u << bit;
    const int64_t s = (gray >> bit) & 1 ? 1 : -1;
    wsum += s * weight[j];
    csum += s * coef[j];
    if (wsum <= r && csum > best) best = csum;
  }
  return best;
}

// Lifting is exact: for random knapsacks, covers, items lifted down and
// lifting orders, every step's coefficient is the extreme valid one given
// the steps before it, and the lifted inequality holds at every 0/1 point of
// the knapsack.
TEST(CmioKnapsack, LiftingIsExactOnRandomKnapsacks) {
  Knap f;
  std::mt19937 rng(20261219);
  int32_t downs = 0, ups = 0;
  for (int32_t trial = 0; trial < 2000; trial++) {
    const int32_t n = 2 + (int32_t)(rng() % 15);
    std::vector<int64_t> weight(n);
    int64_t total = 0, heaviest = 0;
    for (auto &g : weight) {
      g = 1 + rng() % 100;
      total += g;
      heaviest = std::max(heaviest, g);
    }
    if (total - 1 < heaviest) continue;
    const int64_t b = heaviest + (int64_t)(rng() % (uint64_t)(total - heaviest));
    std::vector<int32_t> perm(n);
    for (int32_t j = 0; j < n; j++) perm[j] = j;
    std::shuffle(perm.begin(), perm.end(), rng);
    // Items fixed at 1 (lifted down) while they fit, then a cover of the rest.
    std::vector<int32_t> d, cover, rest;
    int64_t wd = 0, ws = 0;
    for (int32_t j : perm) {
      if (rng() % 4 == 0 && wd + weight[j] <= b && cover.empty()) {
        d.push_back(j);
        wd += weight[j];
      } else if (ws <= b - wd) {
        cover.push_back(j);
        ws += weight[j];
      } else {
        rest.push_back(j);
      }
    }
    if (ws <= b - wd) continue;
    std::vector<int32_t> order = rest;
    order.insert(order.end(), d.begin(), d.end());
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<int32_t> downflag(order.size());
    for (size_t q = 0; q < order.size(); q++)
      downflag[q] = std::find(d.begin(), d.end(), order[q]) != d.end();
    std::vector<int64_t> coef(n, 0);
    for (int32_t j : cover) coef[j] = 1;
    int64_t size = 0, h = 0;
    ASSERT_EQ(sepknapsack_lift(f.m, weight.data(), b, cover.data(), (int32_t)cover.size(), order.data(),
                               (int32_t)order.size(), downflag.data(), wd, coef.data(), &size, &h),
              0);
    // Replay the steps: free items are the cover and the items lifted so far;
    // items lifted down later stay at 1.
    std::vector<int32_t> freeitems = cover;
    int64_t rhs = (int64_t)cover.size() - 1, fixedw = wd;
    for (size_t q = 0; q < order.size(); q++) {
      const int32_t j = order[q];
      if (downflag[q]) {
        fixedw -= weight[j];
        const int64_t best = bestwithin(freeitems, coef, weight, b - fixedw);
        EXPECT_EQ(coef[j], best - rhs) << "trial " << trial << " down step " << q;
        rhs = best;
        downs++;
      } else if (b - fixedw - weight[j] >= 0) {
        const int64_t best = bestwithin(freeitems, coef, weight, b - fixedw - weight[j]);
        EXPECT_EQ(coef[j], rhs - best) << "trial " << trial << " up step " << q;
        ups++;
      }
      freeitems.push_back(j);
    }
    EXPECT_EQ(h, rhs) << "trial " << trial;
    std::vector<int32_t> all(n);
    for (int32_t j = 0; j < n; j++) all[j] = j;
    EXPECT_LE(bestwithin(all, coef, weight, b), h) << "trial " << trial;
    if (HasFailure()) break;
  }
  EXPECT_GT(downs, 500);
  EXPECT_GT(ups, 2000);
}

// The covers the separator builds at random points of random knapsacks are
// valid for every 0/1 point of the knapsack.
TEST(CmioKnapsack, SeparatedCoversHoldAtEveryKnapsackPoint) {
  Knap f;
  f.binaries(16);
  f.sep->minefficacy = -1;  // every cut is handed over
  std::mt19937 rng(7);
  int32_t cuts = 0;
  for (int32_t trial = 0; trial < 2000; trial++) {
    const int32_t n = 2 + (int32_t)(rng() % 15);
    std::vector<int64_t> weight(n);
    std::vector<double> point(n);
    int64_t total = 0, heaviest = 0;
    for (int32_t j = 0; j < n; j++) {
      weight[j] = 1 + rng() % 100;
      total += weight[j];
      heaviest = std::max(heaviest, weight[j]);
      const uint32_t kind = rng() % 4;
      point[j] = kind == 0 ? 1.0 : kind == 1 ? 0.0 : (double)(rng() % 1000) / 1000;
    }
    if (total - 1 < heaviest) continue;
    const int64_t b = heaviest + (int64_t)(rng() % (uint64_t)(total - heaviest));
    knapsack(f, weight, b, point);
    ASSERT_EQ(sepknapsack_separatecover(&f.w), 0);
    for (const auto &c : f.cuts()) {
      std::vector<int32_t> items(n);
      std::vector<int64_t> a(n);
      for (int32_t j = 0; j < n; j++) {
        items[j] = j;
        a[j] = (int64_t)c.first[j];
        ASSERT_EQ((double)a[j], c.first[j]);
      }
      EXPECT_LE(bestwithin(items, a, weight, b), c.second) << "trial " << trial;
      cuts++;
    }
    f.dropcuts();
    if (HasFailure()) break;
  }
  EXPECT_GT(cuts, 1000);
}

// The aggregation steps: a candidate without an acceptable row is tried and
// the next picked, up to ten; round 2 adds tight rows; the multiplier range.
TEST(CmioKnapsack, AggregationSteps) {
  {
    // Twelve binaries in a start row; each also in a row with only an
    // upper side, which elimination cannot use (it needs the lower side).
    Knap f;
    f.binaries(12);
    std::vector<int32_t> pos;
    for (int32_t j = 0; j < 12; j++) pos.push_back(j);
    f.addrow(pos, std::vector<double>(12, 1), -kInf, 6);
    for (int32_t j = 0; j < 12; j++) f.addrow({j}, {1}, -kInf, 1);
    f.at(std::vector<double>(12, 0.5));
    f.w.usedmark[0] = 1;
    f.w.usedlist[f.w.numused++] = 0;
    int32_t added = -1;
    ASSERT_EQ(lrxicon_aggregatestep(&f.w, 0, 0, &added), 0);
    EXPECT_EQ(added, 0);
    EXPECT_EQ(f.w.numtried, 10);
    EXPECT_EQ(f.w.aggrlen, 12);
    for (int32_t k = 0; k < f.w.numtried; k++) f.w.triedmark[f.w.triedlist[k]] = 0;
    for (int32_t k = 0; k < f.w.aggrlen; k++) f.w.aggr[f.w.aggrlist[k]] = f.w.aggrmark[f.w.aggrlist[k]] = 0;
    f.w.usedmark[0] = 0;
  }
  {
    // Round 2: x1 + x2 <= 1.5 with the tight row x1 + x3 <= 1 at x1 = x3 =
    // 0.5 gives 2 x1 + x2 + x3 <= 2.5.
    Knap f;
    f.binaries(3);
    f.addrow({0, 1}, {1, 1}, -kInf, 1.5);
    f.addrow({0, 2}, {1, 1}, -kInf, 1);
    f.at({0.5, 0.9, 0.5});
    f.w.addtight = 1;
    f.w.usedmark[0] = 1;
    f.w.usedlist[f.w.numused++] = 0;
    int32_t added = 0;
    ASSERT_EQ(lrxicon_aggregatestep(&f.w, 0, 0, &added), 0);
    ASSERT_EQ(added, 1);
    EXPECT_EQ(f.w.aggr[0], 2);
    EXPECT_EQ(f.w.aggr[1], 1);
    EXPECT_EQ(f.w.aggr[2], 1);
    EXPECT_EQ(f.w.aggrrhs, 2.5);
    EXPECT_EQ(f.w.usage[1], 1);
    for (int32_t k = 0; k < f.w.aggrlen; k++) f.w.aggr[f.w.aggrlist[k]] = f.w.aggrmark[f.w.aggrlist[k]] = 0;
    for (int32_t k = 0; k < f.w.numused; k++) f.w.usedmark[f.w.usedlist[k]] = 0;
    for (int32_t k = 0; k < f.w.numelim; k++) f.w.elimmark[f.w.elimlist[k]] = 0;
  }
  // Elimination of x1 from x1 + x2 <= 1 through a x1 + x3 <= 0 (a < 0):
  // the multiplier 1/|a| is accepted inside [0.0001, 10000] only.
  struct Mult {
    double a;
    int32_t added;
  } mults[] = {{-0.001, 1}, {-1e-5, 0}, {-2e4, 0}, {-1e-4, 1}};
  for (const Mult &c : mults) {
    Knap f;
    f.binaries(3);
    f.addrow({0, 1}, {1, 1}, -kInf, 1);
    f.addrow({0, 2}, {c.a, 1}, -kInf, 0);
    f.at({0.5, 0.9, 0.5});
    f.w.usedmark[0] = 1;
    f.w.usedlist[f.w.numused++] = 0;
    int32_t added = -1;
    ASSERT_EQ(lrxicon_aggregatestep(&f.w, 0, 0, &added), 0);
    EXPECT_EQ(added, c.added) << c.a;
    if (added) {
      EXPECT_EQ(f.w.aggr[0], 0) << c.a;
      EXPECT_NEAR(f.w.aggr[2], -1 / c.a, 1e-9 / std::fabs(c.a)) << c.a;
    }
    for (int32_t k = 0; k < f.w.aggrlen; k++) f.w.aggr[f.w.aggrlist[k]] = f.w.aggrmark[f.w.aggrlist[k]] = 0;
    for (int32_t k = 0; k < f.w.numused; k++) f.w.usedmark[f.w.usedlist[k]] = 0;
    for (int32_t k = 0; k < f.w.numelim; k++) f.w.elimmark[f.w.elimlist[k]] = 0;
    for (int32_t k = 0; k < f.w.numtried; k++) f.w.triedmark[f.w.triedlist[k]] = 0;
  }
}

// The driver: which sides are started, the retry of equality rows, the
// objective row after a round without cuts, the seed.
TEST(CmioKnapsack, DriverRounds) {
  {
    // Three rows over separate binaries, none with a violated cover: an
    // equality row (both sides every round), a ranged row (one side), a
    // lower-only row (its lower side).
    Knap f;
    f.binaries(6);
    f.addrow({0, 1}, {1, 1}, 1, 1);
    f.addrow({2, 3}, {1, 1}, 0.5, 1);
    f.addrow({4, 5}, {1, 1}, 1, kInf);
    f.at({0.5, 0.5, 0.5, 0.5, 0.5, 0.5});
    int32_t result = -1;
    ASSERT_EQ(sepknapsack_run(&f.w, f.sep, -kInf, &result), 0);
    EXPECT_EQ(result, LRXI_SEPARATOR_RES_EXEC);
    EXPECT_EQ(f.sep->cuts->count, 0);
    // Round 3 skips rows without non-binary entries: three rounds each.
    const int32_t m = 3;
    EXPECT_EQ(f.w.usage[0], 3);
    EXPECT_EQ(f.w.usage[m + 0], 3);
    EXPECT_EQ(f.w.usage[1] + f.w.usage[m + 1], 3);
    EXPECT_EQ(f.w.usage[1] * f.w.usage[m + 1], 0);
    EXPECT_EQ(f.w.usage[2], 0);
    EXPECT_EQ(f.w.usage[m + 2], 3);
  }
  {
    // No row gives a cut; the objective 3 x1 + 3 x2 + 3 x3 >= 5 (costs -3,
    // constant 0, dual bound -5) gives x1 + x2 + x3 <= 1 at (0.9, 0.9, 0.3).
    for (double dualobj : {-5.0, -100.0}) {
      Knap f;
      for (int32_t j = 0; j < 3; j++) f.addvar(0, 1, 1, -3);
      f.addrow({0, 1}, {1, 1}, -kInf, 5);
      f.at({0.9, 0.9, 0.3});
      int32_t result = -1;
      ASSERT_EQ(sepknapsack_run(&f.w, f.sep, dualobj, &result), 0);
      bool seen = false;
      for (const auto &c : f.cuts()) seen = seen || (c.first == std::vector<double>{1, 1, 1} && c.second == 1);
      EXPECT_EQ(seen, dualobj == -5.0) << dualobj;
      f.dropcuts();
    }
  }
  {
    // The success of a row's own cut is credited to the side that was used:
    // 2 <= x1 + x2 + x3 <= 3 priced on its lower side gives the cover
    // x1' + x2' + x3' <= 1 of the complements at (0.4, 0.4, 0.4).
    Knap f;
    f.binaries(3);
    f.addrow({0, 1, 2}, {1, 1, 1}, 2, 3);
    f.at({0.4, 0.4, 0.4});
    f.w.dualscore[1] = 1;
    int32_t result = -1;
    ASSERT_EQ(sepknapsack_run(&f.w, f.sep, -kInf, &result), 0);
    const auto cuts = f.cuts();
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_EQ(cuts[0].first, (std::vector<double>{-1, -1, -1}));
    EXPECT_EQ(cuts[0].second, -2);
    EXPECT_EQ(f.w.success[0], 0);
    EXPECT_EQ(f.w.success[1], 1);
    f.dropcuts();
  }
  {
    // An infeasible knapsack answers with the cutoff.
    Knap f;
    f.addvar(1, 1, 1);
    f.addvar(1, 1, 1);
    f.binaries(1);
    f.addrow({0, 1, 2}, {1, 1, 1}, -kInf, 1);
    f.at({1, 1, 0});
    int32_t result = -1;
    ASSERT_EQ(sepknapsack_run(&f.w, f.sep, -kInf, &result), 0);
    EXPECT_EQ(result, LRXI_SEPARATOR_RES_CUTOFF);
  }
  {
    // The same seed draws the same keys, another seed others.
    Knap f;
    f.binaries(5);
    f.addrow({0, 1, 2, 3, 4}, {1, 1, 1, 1, 1}, -kInf, 2);
    auto keys = [&](uint32_t seed) {
      f.state = seed;
      f.at({0.5, 0.5, 0.5, 0.5, 0.5});
      return std::vector<double>(f.w.randkey, f.w.randkey + 5);
    };
    const auto a = keys(99), b = keys(99), c = keys(100);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    for (double k : a) {
      EXPECT_GE(k, 0);
      EXPECT_LE(k, 1);
    }
  }
}

TEST(CmioKnapsack, NoExecWithoutRowsOrAfterTenCalls) {
  lyraxtest::MioSearch f;
  f.addvar(0, 1, 1, -1);
  ASSERT_EQ(f.setup(), 0);
  babjob *job = f.o->jobs[0];
  separator *sep = nullptr;
  ASSERT_EQ(separator_create(f.o, f.m, "KNAPSACK_COVER", sepknapsack_init, sepknapsack_free, sepknapsack_exec,
                             separator_selectcuts, &sep),
            0);
  int32_t result = -1;
  ASSERT_EQ(sepknapsack_exec(sep, job, &result), 0);
  EXPECT_EQ(result, LRXI_SEPARATOR_RES_NOEXEC);
  sep->calls = 11;
  result = -1;
  ASSERT_EQ(sepknapsack_exec(sep, job, &result), 0);
  EXPECT_EQ(result, LRXI_SEPARATOR_RES_NOEXEC);
  EXPECT_EQ(sep->cuts->count, 0);
  separator_free(f.m, &sep);
}

}  // namespace

namespace {

// A shared instance with its root relaxation solved in job 0 and a knapsack
// cover separator of the job, as the root cut loop holds one.
struct Root : lyraxtest::MioSearch {
  babjob *job = nullptr;
  separator *sep = nullptr;
  explicit Root(int32_t jobs = 1) : MioSearch(jobs) {
    s->rootoptimizer = s->nodeoptimizer = LRX_OPTIMIZER_DUAL_SIMPLEX;
  }
  ~Root() { separator_free(m, &sep); }
  // Reads the instance and evaluates the root; false when the file is absent.
  bool load(const std::string &name) {
    const std::string path = lyraxtest::shared_data(("miplib3/" + name + ".mps.gz").c_str());
    if (!lyraxtest::file_exists(path)) return false;
    EXPECT_EQ(read(path), 0);
    EXPECT_EQ(prob_prepare(m, p), 0);
    EXPECT_EQ(prob_detectvbs(m, p, 1), 0);
    EXPECT_EQ(setup(), 0);
    job = o->jobs[0];
    EXPECT_EQ(separator_create(o, m, "KNAPSACK_COVER", sepknapsack_init, sepknapsack_free, sepknapsack_exec,
                               separator_selectcuts, &sep),
              0);
    sepknapsack_setseed(sep, (uint32_t)s->seed);
    int32_t status = NODE_STATUS_UNKNOWN;
    EXPECT_EQ(opti_solvenode(root, job, 1, 0, 1, &status), 0);
    return true;
  }
  // One separation round (lyraxtest::miodriver_separateroot): the number of
  // cuts the call made, -1 when the relaxation is not optimal.
  template <typename Check>
  int32_t round(Check check) {
    int32_t made = -1;
    EXPECT_EQ(lyraxtest::miodriver_separateroot(o, root, sep, check, &made), 0);
    return made;
  }
};

class CmioKnapsackCi : public ::testing::TestWithParam<std::string> {};

// Every cover cut of three separation rounds at the root holds at the
// reference solver's optimum, and so do the fixings of oversized items.
TEST_P(CmioKnapsackCi, CoverCutsHoldAtTheReferenceOptimum) {
  if (!lyraxtest::cbc_installed()) GTEST_SKIP() << "cbc (coinor-cbc) is not installed";
  const std::string name = GetParam();
  const std::string path = lyraxtest::shared_data(("miplib3/" + name + ".mps.gz").c_str());
  // Under the sanitizers the instances up to 30 kB compressed (their root
  // relaxations take seconds there); the Release suite runs all.
  struct stat st {};
  if (lyraxtest::kSanitized && (stat(path.c_str(), &st) != 0 || st.st_size > 30000))
    GTEST_SKIP() << name << " runs in the Release suite";
  Root f;
  ASSERT_TRUE(f.load(name)) << path;
  std::vector<double> ref;
  ASSERT_TRUE(lyraxtest::referencesolution(path, f.job->prob->numvar, ref)) << path;
  const prob *p = f.job->prob;
  auto at = [&](int32_t position) { return ref[p->vars[position]->id]; };
  int32_t total = 0, bad = 0;
  for (int32_t r = 0; r < 3; r++) {
    const int32_t made = f.round([&](const lrxicon *row) {
      double act = 0;
      for (int32_t e = 0; e < row->len; e++) act += row->val[e] * at(row->var[e]);
      if (act > row->ub + 1e-6 * std::fmax(1, std::fabs(row->ub)) && bad++ < 3)
        ADD_FAILURE() << name << ": a cover cut is violated by " << act - row->ub;
    });
    if (made <= 0) break;
    total += made;
    for (int32_t j = 0; j < p->numvar; j++) {
      const var *v = p->vars[j];
      EXPECT_TRUE(at(j) >= v->lb - 1e-6 && at(j) <= v->ub + 1e-6) << name << " " << v->name;
    }
  }
  RecordProperty("cuts", total);
  std::printf("%s: %d cover cuts in the root rounds\n", name.c_str(), total);
}

INSTANTIATE_TEST_SUITE_P(Ci, CmioKnapsackCi, ::testing::ValuesIn(lyraxtest::cinames()));

// Cover rows are made on the MIO problem, as every separator's are, and the
// job's working problem holds them through copies: dropping the root node's
// cuts takes every such row out again, so that the working relaxation never
// keeps rows the node does not list (the second presolve pass and the search
// lose those, and the tree's bound fell below the root's).
TEST(CmioKnapsack, CoverRowsLeaveTheWorkingProblemWithTheirCuts) {
  for (const char *name : {"p0033", "p0201"}) {
    Root f;
    if (!f.load(name)) GTEST_SKIP() << name << " is absent";
    const int32_t base = f.job->prob->numcon;
    int32_t total = 0;
    for (int32_t r = 0; r < 2; r++) {
      const int32_t made = f.round([](const lrxicon *) {});
      if (made <= 0) break;
      total += made;
    }
    ASSERT_GT(total, 0) << name;
    ASSERT_GT(node_numcuts(f.root), 0) << name;
    for (int32_t k = 0; k < node_numcuts(f.root); k++)
      EXPECT_EQ(node_getcut(f.root, k)->row->prob, f.o->problem) << name << " cut " << k;
    EXPECT_EQ(f.job->prob->numcon, base + node_numcuts(f.root)) << name;
    ASSERT_EQ(babjob_dropcutrows(f.job, f.root), 0);
    EXPECT_EQ(f.job->prob->numcon, base) << name;
  }
}

// With the cover cuts of the root rounds in the root node, the search still
// proves the catalogue optimum, with one job and with four. (Without the
// other cuts and the heuristics the search takes tens of thousands of nodes
// on the larger knapsack instances.)
TEST(CmioKnapsack, SearchWithRootCoversProvesTheOptimum) {
  struct Case {
    const char *name;
    double optimum;
  } cases[] = {{"p0033", 3089}};
  for (const Case &c : cases)
    for (int32_t jobs : {1, 4}) {
      Root f(jobs);
      if (!f.load(c.name)) GTEST_SKIP() << c.name << " is absent";
      int32_t total = 0;
      for (int32_t r = 0; r < 3; r++) {
        const int32_t made = f.round([](const lrxicon *) {});
        if (made <= 0) break;
        total += made;
      }
      EXPECT_GT(total, 0) << c.name;
      int64_t rounds = 0;
      const int32_t st = lyraxtest::miodriver_solve(f.o, f.root, -1, &rounds);
      std::printf("%s, %d jobs: %d root cuts, %lld nodes\n", c.name, jobs, total,
                  (long long)f.o->stats->counters->nodes);
      EXPECT_TRUE(st == 0 || st == MIO_STATUS_ABS_GAP) << c.name << " status " << st;
      EXPECT_NEAR(f.best(), c.optimum, 1e-6 * c.optimum) << c.name << " with " << jobs << " jobs";
      lyraxtest::expect_incumbent(f, c.name);
    }
}

// Out of memory at every allocation of an exec call: status 1, every scratch
// block back on the stack, nothing leaked (the fixture's check).
TEST(CmioKnapsack, FailingAllocatorSweep) {
  for (const char *name : {"p0033", "p0201", "mod008"}) {
    Root f;
    if (!f.load(name)) GTEST_SKIP() << name << " is absent";
    int32_t failures = 0;
    for (int64_t k = 1;; k += 1 + k / 8) {
      const int64_t before = f.fa.count;
      f.failnext(k);
      int32_t result = -1;
      const int32_t st = sepknapsack_exec(f.sep, f.job, &result);
      const bool reached = f.fa.count >= before + k;
      f.fa.fail_at = 0;
      EXPECT_EQ(f.m->scratch->stack[0].top, 0u) << name << " at " << k;
      EXPECT_EQ(f.m->scratch->stack[1].top, 0u) << name << " at " << k;
      while (f.sep->cuts->count > 0) {
        cut *c = static_cast<cut *>(ptrarray_pop(f.sep->cuts));
        cut_release(f.m, &c);
      }
      if (!reached) {
        EXPECT_EQ(st, 0) << name;
        break;
      }
      EXPECT_EQ(st, 1) << name << " at " << k;
      failures++;
      if (HasFailure()) break;
    }
    EXPECT_GT(failures, 10) << name;
    EXPECT_EQ(lyraxtest::prob_check(f.job->prob), "") << name;
  }
}

}  // namespace
