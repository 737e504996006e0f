// Implications of binaries and variable bounds: the cases at their edges,
// validity of everything derived from random rows against enumeration,
// the list operations, printers and out-of-memory sweeps.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "cmio/impl.h"
#include "cmio/lrxicon.h"
#include "cmio/var.h"
#include "cmio/vb.h"
#include "support/cmiofix.h"
#include "support/probcheck.h"

namespace {

using Model = lyraxtest::MioModel;
// Stands for an open row side, and is also what vb_tightestlb and vb_tightestub leave in their
// value output, with sign, when no bound qualifies.
constexpr double INF = 1e30;

// The cast is unchecked: the list must hold impl entries and i must be below its count.
const impl *implat(const mioentrylist *l, int32_t i) { return static_cast<const impl *>(l->entries[i]); }

TEST(CmioImpl, ImplicationsFromARow) {
  Model t;
  var *x = t.addvar(0, 1, 1);
  var *y = t.addvar(0, 10, 0);
  ASSERT_EQ(var_setname(x, t.m, "bx0"), 0);
  // The row is x + 2y <= 4. With x = 1 it leaves 2y <= 3, so y <= 1.5; with x = 0 it gives y <= 2.
  // Both beat y's own upper bound of 10, and the open lower side yields no >= entries.
  lrxicon *r = t.addrow({0, 1}, {1, 2}, -INF, 4);
  ASSERT_EQ(impl_fromrow(t.m, t.s, r), 0);
  ASSERT_EQ(x->impl1le->count, 1);
  ASSERT_EQ(x->impl0le->count, 1);
  EXPECT_EQ(x->impl1ge->count + x->impl0ge->count, 0);
  EXPECT_EQ(implat(x->impl1le, 0)->id, y->id);
  EXPECT_EQ(implat(x->impl1le, 0)->value, 1.5);
  EXPECT_EQ(implat(x->impl0le, 0)->value, 2);
  testing::internal::CaptureStdout();
  // The second argument is a complement flag: 0 prints what x = 1 implies, 1 what x = 0 implies.
  // impl_getlists below reads its flag the same way.
  impl_print(x, 0);
  impl_print(x, 1);
  impl_print(y, 0);  // no implications: nothing
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "bx0 = 1 =>\ny_1 <= 1.500000e+00\nbx0 = 0 =>\ny_1 <= 2.000000e+00\n");
  // 11 integer entries, or integer entries only: nothing.
  Model u;
  std::vector<int32_t> pos;
  std::vector<double> val;
  for (int j = 0; j < 11; j++) {
    u.addvar(0, 1, 1);
    pos.push_back(j);
    val.push_back(1);
  }
  u.addvar(0, 10, 0);
  pos.push_back(11);
  val.push_back(1);
  // With nonnegative variables this row would give y <= 3 for a binary at 1, well under y's bound
  // of 10, so the empty lists come from the number of integer entries and not from a lack of
  // tightening.
  lrxicon *big = u.addrow(pos, val, -INF, 4);
  ASSERT_EQ(impl_fromrow(u.m, u.s, big), 0);
  lrxicon *ints = u.addrow({0, 1}, {1, 1}, -INF, 1);
  ASSERT_EQ(impl_fromrow(u.m, u.s, ints), 0);
  for (int j = 0; j < 12; j++) {
    var *v = u.p->vars[j];
    EXPECT_EQ(v->impl0le->count + v->impl0ge->count + v->impl1le->count + v->impl1ge->count, 0);
  }
  // Purge: entries on a substituted variable go, the last moving into the gap.
  ASSERT_EQ(impl_add(x->impl1ge, t.m, 0, 0.5), 0);
  ASSERT_EQ(impl_add(x->impl1ge, t.m, 1, 0.25), 0);
  ASSERT_EQ(impl_add(x->impl1ge, t.m, 0, 0.75), 0);
  // A non-null postsolve pointer is enough to mark y as substituted; the record itself stays
  // zeroed.
  auto *ps = static_cast<varpostsolve *>(sysenv_calloc(t.m->sys, __FILE__, __LINE__, 1, sizeof(varpostsolve)));
  y->postsolve = ps;
  // The list holds 0.5 on x, 0.25 on y and 0.75 on x. Dropping the middle one pulls 0.75 into slot
  // 1.
  impl_purge(x->impl1ge, t.m, t.p);
  ASSERT_EQ(x->impl1ge->count, 2);
  EXPECT_EQ(implat(x->impl1ge, 0)->value, 0.5);
  EXPECT_EQ(implat(x->impl1ge, 1)->value, 0.75);
  // Cleared before the block is freed so that y never holds a dangling pointer.
  y->postsolve = nullptr;
  sysenv_free(t.m->sys, __FILE__, __LINE__, ps);
  mioentrylist *le = nullptr, *ge = nullptr;
  impl_getlists(x, 1, &le, &ge);
  EXPECT_EQ(le, x->impl0le);
  EXPECT_EQ(ge, x->impl0ge);
  ASSERT_EQ(impl_reset(x, t.m), 0);
  EXPECT_EQ(x->impl1ge->count + x->impl1le->count + x->impl0le->count, 0);
}

// A random row over binaries, a general integer and continuous variables,
// and every point of a grid that satisfies it.
struct RandomRow {
  // The vectors run in parallel, one slot per variable. A type of 1 means integer and 0
  // continuous; a binary is an integer with bounds 0 and 1.
  std::vector<double> lb, ub;
  std::vector<int32_t> type;
  std::vector<double> a;
  double rlb, rub;
};

RandomRow randomrow(std::mt19937 &rng) {
  RandomRow w;
  std::uniform_int_distribution<int> coef(-4, 4);
  // At least one binary and one continuous variable are drawn, so a row has two or more entries,
  // which the two-entry model in the test below relies on. Binaries come first, then the general
  // integer, then the continuous ones.
  const int nb = 1 + rng() % 2, nc = 1 + rng() % 2, ni = rng() % 2;
  for (int k = 0; k < nb + nc + ni; k++) {
    if (k < nb) {
      w.lb.push_back(0), w.ub.push_back(1), w.type.push_back(1);
    } else if (k < nb + ni) {
      w.lb.push_back(-1), w.ub.push_back(2), w.type.push_back(1);
    } else {
      const double l = (int)(rng() % 5) - 2;
      w.lb.push_back(l), w.ub.push_back(l + 1 + rng() % 3), w.type.push_back(0);
    }
    double c = coef(rng) / (rng() % 2 ? 1.0 : 2.0);
    // A zero coefficient would drop the variable from the row, so it is replaced.
    if (c == 0) c = 1.5;
    w.a.push_back(c);
  }
  // The smallest and largest activity over the bounds. Drawing the sides between them keeps the
  // row from being trivially infeasible or redundant by a wide margin. Nonzero coefficients and
  // bounds at least 1 apart ensure amin < amax, as the distribution needs.
  double amin = 0, amax = 0;
  for (size_t k = 0; k < w.a.size(); k++) {
    amin += std::fmin(w.a[k] * w.lb[k], w.a[k] * w.ub[k]);
    amax += std::fmax(w.a[k] * w.lb[k], w.a[k] * w.ub[k]);
  }
  std::uniform_real_distribution<double> u(amin, amax);
  double p = std::round(u(rng) * 4) / 4, q = std::round(u(rng) * 4) / 4;
  if (p > q) std::swap(p, q);
  // 0 keeps both sides, 1 only the upper and 2 only the lower. With both kept, p can equal q,
  // which gives an equality.
  const int kind = rng() % 3;
  w.rlb = kind == 1 ? -INF : p;
  w.rub = kind == 2 ? INF : q;
  return w;
}

// Calls f with each feasible grid point. The vector passed is reused by the recursion, so f must
// not keep a reference to it.
void forgrid(const RandomRow &w, const std::function<void(const std::vector<double> &)> &f) {
  std::vector<double> x(w.lb.size());
  std::function<void(size_t)> rec = [&](size_t k) {
    if (k == x.size()) {
      double s = 0;
      for (size_t j = 0; j < x.size(); j++) s += w.a[j] * x[j];
      if (s >= w.rlb - 1e-9 && s <= w.rub + 1e-9) f(x);
      return;
    }
    // Integers move by 1 and continuous variables by an eighth, which doubles represent exactly,
    // so the loop reaches the upper bound without drift.
    const double step = w.type[k] ? 1 : 0.125;
    for (double v = w.lb[k]; v <= w.ub[k] + 1e-12; v += step) {
      x[k] = v;
      rec(k + 1);
    }
  };
  rec(0);
}

// Every implication and variable bound derived from a row holds at every
// feasible grid point of the row.
TEST(CmioImpl, DerivedKnowledgeHoldsOnEveryFeasiblePoint) {
  // The fixed seed makes a failing trial number repeatable.
  std::mt19937 rng(31);
  int32_t nimpl = 0, nvb = 0;
  for (int32_t trial = 0; trial < 300; trial++) {
    SCOPED_TRACE(trial);
    const RandomRow w = randomrow(rng);
    Model t;
    std::vector<int32_t> pos;
    for (size_t k = 0; k < w.lb.size(); k++) {
      t.addvar(w.lb[k], w.ub[k], w.type[k]);
      pos.push_back((int32_t)k);
    }
    lrxicon *r = t.addrow(pos, w.a, w.rlb, w.rub);
    ASSERT_EQ(impl_fromrow(t.m, t.s, r), 0);
    // Two-entry rows give variable bounds.
    Model t2;
    t2.addvar(w.lb[0], w.ub[0], w.type[0]);
    t2.addvar(w.lb[1], w.ub[1], w.type[1]);
    // This is a separate row made of the first two entries with the same sides, not a projection
    // of the full row, so it needs its own grid, w2.
    t2.addrow({0, 1}, {w.a[0], w.a[1]}, w.rlb, w.rub);
    for (int32_t j = 0; j < 2; j++) ASSERT_EQ(vb_fromrows(t2.p->vars[j], t2.m), 0);
    RandomRow w2 = w;
    w2.lb.resize(2), w2.ub.resize(2), w2.type.resize(2), w2.a.resize(2);
    forgrid(w, [&](const std::vector<double> &x) {
      for (size_t i = 0; i < x.size(); i++) {
        const var *b = t.p->vars[i];
        for (int32_t k = 0; k < 2; k++) {
          // An implication says something only when its variable has the value k; other points are
          // no test of it.
          if (x[i] != k) continue;
          const mioentrylist *le = k ? b->impl1le : b->impl0le, *ge = k ? b->impl1ge : b->impl0ge;
          for (int32_t e = 0; e < le->count; e++)
            EXPECT_LE(x[implat(le, e)->id], implat(le, e)->value + 1e-9) << "x" << i << "=" << k;
          for (int32_t e = 0; e < ge->count; e++)
            EXPECT_GE(x[implat(ge, e)->id], implat(ge, e)->value - 1e-9) << "x" << i << "=" << k;
        }
      }
    });
    for (int32_t i = 0; i < t.p->numvar; i++) {
      const var *b = t.p->vars[i];
      nimpl += b->impl1le->count + b->impl1ge->count + b->impl0le->count + b->impl0ge->count;
    }
    forgrid(w2, [&](const std::vector<double> &x) {
      for (int32_t j = 0; j < 2; j++) {
        const var *v = t2.p->vars[j];
        for (int32_t e = 0; e < vb_countub(v); e++) {
          const vb *b = vb_getub(v, e);
          EXPECT_LE(x[j], b->c * x[b->y->index] + b->d + 1e-9);
        }
        for (int32_t e = 0; e < vb_countlb(v); e++) {
          const vb *b = vb_getlb(v, e);
          EXPECT_GE(x[j], b->c * x[b->y->index] + b->d - 1e-9);
        }
      }
    });
    nvb += vb_totalub(t2.p) + vb_totallb(t2.p);
  }
  // The checks above pass trivially when nothing is derived, so the totals must show that enough
  // was.
  EXPECT_GT(nimpl, 100);
  EXPECT_GT(nvb, 100);
}

TEST(CmioImpl, VariableBoundsListsAndBest) {
  Model t;
  var *y = t.addvar(0, 5, 1);
  var *x = t.addvar(-10, 10, 0);
  t.addrow({1, 0}, {2, -3}, 1, INF);  // 2x - 3y >= 1: x >= 1.5 y + 0.5
  ASSERT_EQ(vb_fromrows(x, t.m), 0);
  ASSERT_EQ(vb_countlb(x), 1);
  EXPECT_EQ(vb_countub(x), 0);
  EXPECT_EQ(vb_getlb(x, 0)->c, 1.5);
  EXPECT_EQ(vb_getlb(x, 0)->d, 0.5);
  EXPECT_EQ(vb_getlb(x, 0)->y, y);
  ASSERT_EQ(vb_fromrows(y, t.m), 0);  // x is continuous: nothing for y
  EXPECT_EQ(vb_countlb(y) + vb_countub(y), 0);
  testing::internal::CaptureStdout();
  vb_print(vb_getlb(x, 0), 1);
  // A null bound prints nothing, as the captured text ends with the first bound.
  vb_print(nullptr, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "x_j >= 1.500000e+00 x_0 + 5.000000e-01");
  // Removal moves the last entry into the slot.
  var *z = t.addvar(0, 1, 1);
  ASSERT_EQ(vb_addlb(x, t.m, z, 2, 0), 0);
  ASSERT_EQ(vb_addlb(x, t.m, y, 1, 1), 0);
  // Both pointers are taken before the removal because vb_removelb only unlinks the entry; the
  // caller then owns it and frees it below.
  vb *last = vb_getlb(x, 2), *gone = vb_getlb(x, 0);
  vb_removelb(x, 0);
  EXPECT_EQ(vb_countlb(x), 2);
  EXPECT_EQ(vb_getlb(x, 0), last);
  sysenv_free(t.m->sys, __FILE__, __LINE__, gone);
  // The list is now [x >= y + 1, x >= 2 z]. At y = 1, x = 4, z = 1 both give
  // 2 (slack 2), but z comes after x in vars: only y's entry counts.
  const double point[] = {1, 4, 1};
  double slack = 0;
  uint64_t work = 0;
  vb *best = vb_best(x, t.s, point, 1, &slack, &work);
  ASSERT_NE(best, nullptr);
  EXPECT_EQ(best->y, y);
  EXPECT_EQ(slack, 2);
  EXPECT_EQ(work, 8u);
  // The flag picks the side: 1 looked at lower bounds, 0 looks at upper ones. x has none, so the
  // result is null and the slack is 1e300.
  EXPECT_EQ(vb_best(x, t.s, point, 0, &slack, &work), nullptr);
  EXPECT_EQ(slack, 1e300);
  double v = 0;
  EXPECT_EQ(vb_tightestlb(x, point, &v, 0, 1e9), vb_getlb(x, 0));  // a tie: the first wins
  EXPECT_EQ(v, 2);
  EXPECT_EQ(vb_tightestlb(x, point, &v, 1, 1.5), nullptr);  // y is not binary, z's c is above the limit
  EXPECT_EQ(v, -INF);
  // A flag of 1 accepts only binaries, so y with its range 0 to 5 is skipped and the entry on z in
  // slot 1 is returned.
  EXPECT_EQ(vb_firstlb(x, 1), vb_getlb(x, 1));
  EXPECT_EQ(vb_firstub(x, 0), nullptr);
  EXPECT_EQ(vb_tightestub(x, point, &v, 0, 1e9), nullptr);
  EXPECT_EQ(v, INF);
  testing::internal::CaptureStdout();
  vb_printvar(x, point);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "vbs of x_1:\n x_j >= 1.000000e+00 x_0 + 1.000000e+00 [slack = 2.000000e+00]\n"
            " x_j >= 2.000000e+00 x_2 + 0.000000e+00 [slack = 2.000000e+00]\n");
  vb_clear(x->vblb, t.m);
  EXPECT_EQ(vb_countlb(x), 0);
}

// Fails the k-th allocation for k = 1, 2, ... until a round finishes without a failure, checking
// after each round that the problem is still consistent.
TEST(CmioImpl, OutOfMemorySweeps) {
  Model t;
  t.addvar(0, 1, 1);
  t.addvar(0, 10, 0);
  t.addvar(0, 1, 1);
  lrxicon *r = t.addrow({0, 1, 2}, {1, 2, -1}, -1, 4);
  t.addrow({0, 2}, {2, -3}, 1, 5);
  int32_t done = 0;
  for (int64_t k = 1; k < 200 && !done; k++) {
    // Each round starts from emptied lists, so it derives everything again. This runs before the
    // failure is armed.
    for (int32_t j = 0; j < 3; j++) {
      ASSERT_EQ(impl_reset(t.p->vars[j], t.m), 0);
      vb_clear(t.p->vars[j]->vbub, t.m);
      vb_clear(t.p->vars[j]->vblb, t.m);
    }
    t.failnext(k);
    int32_t st = impl_fromrow(t.m, t.s, r);
    for (int32_t j = 0; j < 3 && !st; j++) st = vb_fromrows(t.p->vars[j], t.m);
    // Disarmed here so that the consistency check and the next round's cleanup cannot hit the
    // failure.
    t.fa.fail_at = 0;
    done = st == 0;
    if (st) EXPECT_EQ(st, 1);
    EXPECT_EQ(lyraxtest::prob_check(t.p), "");
  }
  // Shows that the sweep got past the last allocation instead of running out at k = 199.
  EXPECT_EQ(done, 1);
}

}  // namespace
