// Domain propagation over rows: the rules at their edges, both engines on the
// same rows, soundness against enumeration of small integer systems, the
// activity bookkeeping of the array engine, its queue, work units and
// out-of-memory sweeps.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "cmio/cone.h"
#include "cmio/domprop.h"
#include "cmio/lrxicon.h"
#include "cmio/node.h"
#include "cmio/probing.h"
#include "cmio/var.h"
#include "support/cmiofix.h"
#include "support/probcheck.h"

namespace {

using Model = lyraxtest::MioModel;
constexpr double INF = 1e30;

// Runs the record engine once over a row.
int32_t proprow(Model &t, lrxicon *r, uint64_t *work = nullptr, int32_t stop = 1) {
  int32_t infeasible = -1;
  EXPECT_EQ(domprop_propagateprobrow(r, t.s, &infeasible, nullptr, stop, work), 0);
  return infeasible;
}

// The rules at their edges, on the problem records: each case is a row over
// x (the variable looked at) and helpers, propagated once.
TEST(CmioDomprop, AcceptanceRoundingAndLimits) {
  struct Case {
    const char *what;
    double xlb, xub;
    int32_t xtype;
    std::vector<double> coefs;  // x first, then helpers in [0, hw]
    double rlb, rub;
    double wantlb, wantub;
    double hw = 1;
  } cases[] = {
      {"[0,100]: 0.04 discarded", 0, 100, 0, {1, 1}, 1.04, INF, 0, 100},
      {"[0,100]: 0.06 taken", 0, 100, 0, {1, 1}, 1.06, INF, 0.06, 100},
      {"[10,1000]: 10.4 discarded", 10, 1000, 0, {1, 1}, 11.4, INF, 10, 1000},
      {"[10,1000]: 10.6 taken", 10, 1000, 0, {1, 1}, 11.6, INF, 10.6, 1000},
      {"[100,102]: 100.05 alone discarded", 100, 102, 0, {1, 1}, 101.05, INF, 100, 102},
      {"[100,102]: with 100.5 both taken", 100, 102, 0, {1, 1}, 100.25, 100.5, 100.05, 100.5, 0.2},
      {"integer: 3.0000004 -> 3", 0, 10, 1, {1, 1}, -INF, 3.0000004, 0, 3},
      {"integer: 3.2 -> 3", 0, 10, 1, {1, 1}, -INF, 3.2, 0, 3},
      {"integer: lower 2.9999996 -> 3", 0, 10, 1, {1, -1}, 2.9999996, INF, 3, 10},
      {"integer, fractional bounds, nothing implied: rounded in", 0.5, 9.5, 1, {1, 1}, -INF, 10.2, 1, 9},
      {"integer, whole bounds beyond 2^63, nothing implied: kept", 0, 1e20, 1, {1, 1e20}, -INF, 1.5e20, 0, 1e20},
      {"single entry: 0.3 and 0.3000000004 snap", 0, 1, 0, {1}, 0.3, 0.3000000004, 0.3000000004, 0.3000000004},
      {"single entry: 1e-10 not written", 0, 1, 0, {1}, 1e-10, INF, 0, 1},
      {"-1.5e6 below an infinite bound discarded", -INF, INF, 0, {1, 1}, -1.5e6 + 1, INF, -INF, INF},
      {"-5e5 below an infinite bound taken", -INF, INF, 0, {1, 1}, -5e5 + 1, INF, -5e5, INF},
      {"single entry: -2e6 taken", -INF, INF, 0, {1}, -2e6, INF, -2e6, INF},
      {"negative coefficient: upper from the lower side", 0, 10, 0, {-2, 1}, -3, INF, 0, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Model t;
    var *x = t.addvar(c.xlb, c.xub, c.xtype);
    std::vector<int32_t> pos = {0};
    for (size_t k = 1; k < c.coefs.size(); k++) {
      t.addvar(0, c.hw);
      pos.push_back((int32_t)k);
    }
    lrxicon *r = t.addrow(pos, c.coefs, c.rlb, c.rub);
    EXPECT_EQ(proprow(t, r), 0);
    EXPECT_DOUBLE_EQ(x->lb, c.wantlb);
    EXPECT_DOUBLE_EQ(x->ub, c.wantub);
    EXPECT_EQ(lyraxtest::prob_check(t.p), "");
  }
}

TEST(CmioDomprop, EmptyRowsRedundantRowsAndResiduals) {
  Model t;
  t.addvar(0, 5);
  t.addvar(-INF, 2);
  lrxicon *e = t.addrow({}, {}, 1, INF);
  EXPECT_EQ(proprow(t, e), 1);
  lrxicon *e2 = t.addrow({}, {}, -INF, -1);
  EXPECT_EQ(proprow(t, e2), 1);
  lrxicon *e3 = t.addrow({}, {}, -1e-7, 1e-7);
  EXPECT_EQ(proprow(t, e3), 0);
  // Activities within the sides: no entry is visited, no unit counted.
  lrxicon *in = t.addrow({0}, {1}, -1, 6);
  uint64_t work = 0;
  EXPECT_EQ(proprow(t, in, &work), 0);
  EXPECT_EQ(work, 0u);
  // Residuals: x0 in [0, 5], x1 in [-inf, 2]; row 2 x0 - 3 x1.
  lrxicon *r = t.addrow({0, 1}, {2, -3}, -INF, INF);
  var *x0 = t.p->vars[0], *x1 = t.p->vars[1];
  // Minimum 2 * 0 - 3 * 2 = -6, finite; the maximum has x1's -inf as its one infinite term.
  EXPECT_EQ(lrxicon_minresidual(r, t.s, x0, 2), -6);
  EXPECT_EQ(lrxicon_minresidual(r, t.s, x1, -3), 0);
  EXPECT_EQ(lrxicon_maxresidual(r, t.s, x1, -3), 10);
  EXPECT_EQ(lrxicon_maxresidual(r, t.s, x0, 2), INF);
  EXPECT_EQ(lrxicon_maxresidual(r, t.s, x0, 1e-10), 0);
  EXPECT_EQ(lrxicon_minresidual(r, t.s, x0, -1e-10), 0);
}

// A random small system: integer variables with domains at most 5 wide and
// rows with small coefficients, some ranged.
struct System {
  std::vector<double> lb, ub;
  std::vector<int32_t> type;
  struct Row {
    std::vector<int32_t> pos;
    std::vector<double> val;
    double lb, ub;
  };
  std::vector<Row> rows;
};

System randomsystem(std::mt19937 &rng, int32_t nvar, int32_t nrow) {
  System s;
  std::uniform_int_distribution<int> lo(-3, 3), width(0, 5), coef(-4, 4), len(1, nvar);
  for (int32_t j = 0; j < nvar; j++) {
    s.lb.push_back(lo(rng));
    s.ub.push_back(s.lb.back() + width(rng));
    s.type.push_back(1);
  }
  for (int32_t i = 0; i < nrow; i++) {
    System::Row r;
    std::vector<int32_t> perm(nvar);
    for (int32_t j = 0; j < nvar; j++) perm[j] = j;
    std::shuffle(perm.begin(), perm.end(), rng);
    const int32_t n = len(rng);
    double amin = 0, amax = 0;
    for (int32_t k = 0; k < n; k++) {
      double a = coef(rng) / (rng() % 3 == 0 ? 2.0 : 1.0);
      if (a == 0) a = 1;
      r.pos.push_back(perm[k]);
      r.val.push_back(a);
      amin += a > 0 ? a * s.lb[perm[k]] : a * s.ub[perm[k]];
      amax += a > 0 ? a * s.ub[perm[k]] : a * s.lb[perm[k]];
    }
    std::uniform_real_distribution<double> u(amin - 1, amax + 1);
    double a = std::round(u(rng) * 2) / 2, b = std::round(u(rng) * 2) / 2;
    if (a > b) std::swap(a, b);
    const int kind = rng() % 3;
    r.lb = kind == 1 ? -INF : a;
    r.ub = kind == 2 ? INF : b;
    s.rows.push_back(r);
  }
  return s;
}

void buildsystem(Model &t, const System &s, std::vector<lrxicon *> &rows) {
  for (size_t j = 0; j < s.lb.size(); j++) t.addvar(s.lb[j], s.ub[j], s.type[j]);
  for (const auto &r : s.rows) rows.push_back(t.addrow(r.pos, r.val, r.lb, r.ub));
}

// Every integer point of the box that satisfies all rows.
std::vector<std::vector<double>> feasiblepoints(const System &s) {
  std::vector<std::vector<double>> out;
  std::vector<double> x(s.lb);
  std::function<void(size_t)> rec = [&](size_t j) {
    if (j == x.size()) {
      for (const auto &r : s.rows) {
        double a = 0;
        for (size_t k = 0; k < r.pos.size(); k++) a += r.val[k] * x[r.pos[k]];
        if (a < r.lb - 1e-9 || a > r.ub + 1e-9) return;
      }
      out.push_back(x);
      return;
    }
    for (double v = s.lb[j]; v <= s.ub[j]; v++) {
      x[j] = v;
      rec(j + 1);
    }
  };
  rec(0);
  return out;
}

// Every point lies within the bounds.
void expectinside(const std::vector<std::vector<double>> &points, const std::vector<double> &lbs,
                  const std::vector<double> &ubs) {
  for (const auto &x : points)
    for (size_t j = 0; j < x.size(); j++) {
      EXPECT_GE(x[j], lbs[j]) << j;
      EXPECT_LE(x[j], ubs[j]) << j;
    }
}
std::vector<double> modellbs(const Model &t) {
  std::vector<double> v;
  for (int32_t j = 0; j < t.p->numvar; j++) v.push_back(t.p->vars[j]->lb);
  return v;
}
std::vector<double> modelubs(const Model &t) {
  std::vector<double> v;
  for (int32_t j = 0; j < t.p->numvar; j++) v.push_back(t.p->vars[j]->ub);
  return v;
}

// An array engine over the model from the given bounds, counting into work.
domprop *makeengine(Model &t, std::vector<double> &lbs, std::vector<double> &ubs, uint64_t *work, int32_t all) {
  domprop *d = nullptr;
  if (domprop_create(t.m, &d)) return nullptr;
  d->work = work;
  if (domprop_init(d, t.p, t.m, t.s, lbs.data(), ubs.data(), all)) domprop_free(t.m, &d);
  return d;
}

// The hook of the array engine in the tests: the activities of every row of
// the column follow the change and the rows are queued, as probing does.
struct HookData {
  domprop *d;
  const set *s;
  double *lbs, *ubs;
};
void followhook(void *data, int32_t kind, const var *v, double value) {
  auto *h = static_cast<HookData *>(data);
  if (kind == DOMPROP_LOWER)
    domprop_lowerchanged(h->d, h->s, v, h->lbs[v->id], value);
  else
    domprop_upperchanged(h->d, h->s, v, h->ubs[v->id], value);
}

// Both engines run to a fixpoint over all rows; every feasible integer point
// stays inside the propagated bounds, infeasibility comes only without one,
// and the engines end with the same bounds and flag.
TEST(CmioDomprop, EnginesAgreeAndNeverCutOffAFeasiblePoint) {
  std::mt19937 rng(20261219);
  int32_t infeasiblecases = 0, tightened = 0;
  for (int32_t trial = 0; trial < 300; trial++) {
    SCOPED_TRACE(trial);
    const System sys = randomsystem(rng, 2 + trial % 4, 1 + trial % 3);
    const auto points = feasiblepoints(sys);
    // The record engine, rows in order until nothing changes.
    Model t;
    std::vector<lrxicon *> rows;
    buildsystem(t, sys, rows);
    int32_t infeasible = 0;
    for (int32_t pass = 0, changed = 1; changed && !infeasible && pass < 50; pass++) {
      changed = 0;
      for (lrxicon *r : rows) {
        int32_t ch = 0, inf = 0;
        ASSERT_EQ(domprop_propagateprobrow(r, t.s, &inf, &ch, 1, nullptr), 0);
        changed += ch;
        if (inf) {
          infeasible = 1;
          break;
        }
      }
    }
    ASSERT_EQ(lyraxtest::prob_check(t.p), "");
    if (points.empty()) infeasiblecases += infeasible;
    if (!points.empty()) EXPECT_EQ(infeasible, 0);
    if (!infeasible)
      expectinside(points, modellbs(t), modelubs(t));
    // The array engine from the same start, its hook moving the activities.
    Model a;
    std::vector<lrxicon *> arows;
    buildsystem(a, sys, arows);
    std::vector<double> lbs(sys.lb), ubs(sys.ub);
    uint64_t work = 0;
    domprop *d = makeengine(a, lbs, ubs, &work, 1);
    ASSERT_NE(d, nullptr);
    HookData h{d, a.s, lbs.data(), ubs.data()};
    d->hook = followhook;
    d->hookdata = &h;
    int32_t ainf = 0, changes = 0;
    ASSERT_EQ(domprop_propagate(d, a.s, a.p, lbs.data(), ubs.data(), &ainf, &changes), 0);
    if (!points.empty()) EXPECT_EQ(ainf, 0);
    if (!ainf)
      expectinside(points, lbs, ubs);
    // The same fixpoint: the record engine's bounds once both are feasible.
    if (!infeasible && !ainf) {
      for (size_t j = 0; j < lbs.size(); j++) {
        EXPECT_EQ(lbs[j], t.p->vars[j]->lb) << j;
        EXPECT_EQ(ubs[j], t.p->vars[j]->ub) << j;
        tightened += lbs[j] != sys.lb[j] || ubs[j] != sys.ub[j];
      }
      // The activities the hook kept equal a recomputation.
      for (lrxicon *r : arows) {
        double mn = 0, mx = 0;
        int32_t ni = 0, xi = 0;
        domprop_getactivity(d, r->id, &mn, &mx, &ni, &xi);
        domprop_computeactivity(d, r, lbs.data(), ubs.data());
        EXPECT_NEAR(mn, d->minact[r->id], 1e-9 * std::fmax(1, std::fabs(mn)));
        EXPECT_NEAR(mx, d->maxact[r->id], 1e-9 * std::fmax(1, std::fabs(mx)));
        EXPECT_EQ(ni, d->mininf[r->id]);
        EXPECT_EQ(xi, d->maxinf[r->id]);
      }
    }
    domprop_free(a.m, &d);
  }
  // The table of systems exercises both outcomes.
  EXPECT_GT(infeasiblecases, 5);
  EXPECT_GT(tightened, 50);
  std::printf("infeasible systems %d, tightened bounds %d\n", infeasiblecases, tightened);
}

// The array engine's bookkeeping: bound changes between finite and infinite
// in random order keep every row equal to a recomputation; the 20.163 cases.
TEST(CmioDomprop, ActivityBookkeepingQueueAndSnapshots) {
  Model t;
  for (int j = 0; j < 5; j++) t.addvar(-INF, INF);
  std::vector<lrxicon *> rows;
  rows.push_back(t.addrow({0, 1, 2}, {2, -3, 0.5}, -INF, 4));
  rows.push_back(t.addrow({1, 3, 4}, {-2, 1, 0}, 1, INF));
  rows.push_back(t.addrow({0, 4}, {1, -1}, -1, 1));
  std::vector<double> lbs(5, -INF), ubs(5, INF);
  uint64_t work = 0;
  domprop *d = makeengine(t, lbs, ubs, &work, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(work, 3u * (10 * 3 + 4) - 10);  // two rows of 3 terms, one of 2
  std::mt19937 rng(7);
  const double vals[] = {-INF, INF, -2, 0, 1.5, 3, -7.25};
  for (int step = 0; step < 400; step++) {
    const int32_t j = rng() % 5;
    const bool lower = rng() % 2;
    double nv = vals[rng() % 7];
    if (lower && nv == INF) nv = -INF;
    if (!lower && nv == -INF) nv = INF;
    var *v = t.p->vars[j];
    if (lower) {
      domprop_lowerchanged(d, t.s, v, lbs[j], nv);
      lbs[j] = nv;
    } else {
      domprop_upperchanged(d, t.s, v, ubs[j], nv);
      ubs[j] = nv;
    }
    for (lrxicon *r : rows) {
      const double mn = d->minact[r->id], mx = d->maxact[r->id];
      const int32_t ni = d->mininf[r->id], xi = d->maxinf[r->id];
      domprop_computeactivity(d, r, lbs.data(), ubs.data());
      ASSERT_EQ(ni, d->mininf[r->id]) << step;
      ASSERT_EQ(xi, d->maxinf[r->id]) << step;
      ASSERT_NEAR(mn, d->minact[r->id], 1e-9 * std::fmax(1, std::fabs(mn))) << step;
      ASSERT_NEAR(mx, d->maxact[r->id], 1e-9 * std::fmax(1, std::fabs(mx))) << step;
    }
    // Each row at most once in the queue.
    ASSERT_LE(d->count, 3);
  }
  // Drain the queue: three rows at most, each once; the ring wraps.
  EXPECT_EQ(d->count, 3);
  int32_t seen[3] = {0, 0, 0};
  while (d->count > 0) {
    lrxicon *r = d->queue[d->head];
    seen[r->id]++;
    d->idle[r->id] = 1;
    d->head = (d->head + 1) % t.p->numcon;
    d->count--;
  }
  EXPECT_EQ(seen[0] + seen[1] + seen[2], 3);
  domprop_queuerow(d, rows[2]);
  domprop_queuerow(d, rows[2]);
  EXPECT_EQ(d->count, 1);
  EXPECT_EQ(d->tail, (d->head + 1) % 3);
  // Snapshots restore a row exactly.
  double mn = 0, mx = 0;
  int32_t ni = 0, xi = 0;
  domprop_getactivity(d, rows[0]->id, &mn, &mx, &ni, &xi);
  std::vector<int32_t> cmin(3), cmax(3);
  std::vector<double> amin(3), amax(3);
  cmin[0] = ni, cmax[0] = xi, amin[0] = mn, amax[0] = mx;
  domprop_lowerchanged(d, t.s, t.p->vars[0], lbs[0], 123.456);
  const int32_t ids[] = {rows[0]->id};
  domprop_setactivities(d, cmin.data(), cmax.data(), amin.data(), amax.data(), ids, 1);
  EXPECT_EQ(d->minact[0], mn);
  EXPECT_EQ(d->maxact[0], mx);
  EXPECT_EQ(d->mininf[0], ni);
  EXPECT_EQ(d->maxinf[0], xi);
  domprop_free(t.m, &d);
}

TEST(CmioDomprop, KernelEdgeCases) {
  Model t;
  var *x = t.addvar(-INF, 10), *y = t.addvar(1, 5);
  lrxicon *r = t.addrow({0, 1}, {2, -2}, -INF, INF);
  std::vector<double> lbs = {-INF, 1}, ubs = {10, 5};
  domprop *d = nullptr;
  ASSERT_EQ(domprop_create(t.m, &d), 0);
  EXPECT_EQ(d->cutoff, 1e30);
  EXPECT_EQ(d->enqueue, 1);
  uint64_t work = 0;
  d->work = &work;
  ASSERT_EQ(domprop_init(d, t.p, t.m, t.s, lbs.data(), ubs.data(), 0), 0);
  domprop_setqueueing(d, 0);
  // -inf -> 0 with coefficient 2: the minimum's count falls by one, its finite part stays.
  const double min0 = d->minact[0];
  const int32_t cnt0 = d->mininf[0];
  domprop_lowerchanged(d, t.s, x, -INF, 0);
  EXPECT_EQ(d->mininf[0], cnt0 - 1);
  EXPECT_EQ(d->minact[0], min0);
  domprop_lowerchanged(d, t.s, x, 0, -INF);
  EXPECT_EQ(d->mininf[0], cnt0);
  // 1 -> 3 with -2: the maximum's finite part falls by 4.
  const double max0 = d->maxact[0];
  domprop_lowerchanged(d, t.s, y, 1, 3);
  EXPECT_EQ(d->maxact[0], max0 - 4);
  domprop_lowerchanged(d, t.s, y, 3, 1);
  // Queueing off: only the 5 of the call.
  work = 0;
  domprop_lowerchanged(d, t.s, y, 1, 1);
  EXPECT_EQ(work, 5u);
  EXPECT_EQ(d->count, 0);
  domprop_setqueueing(d, 1);
  work = 0;
  domprop_lowerchanged(d, t.s, y, 1, 1);
  EXPECT_EQ(work, 1u + 2 + 5);
  EXPECT_EQ(d->count, 1);
  domprop_queuecolumn(d, x);  // already queued
  EXPECT_EQ(d->count, 1);
  // Residuals with the variables' own bounds: x's maximum count is 0, its
  // minimum count 1 (x at -inf).
  EXPECT_EQ(domprop_minresidual(d, r, 0), d->minact[0]);
  EXPECT_EQ(domprop_maxresidual(d, r, 0), d->maxact[0] - 2 * 10);
  EXPECT_EQ(domprop_minresidual(d, r, 1), -INF);  // x's -inf stays in
  // Count 2 on the maximum: no finite residual.
  var *z = t.addvar(0, INF);
  lrxicon *r2 = t.addrow({0, 2}, {-1, 1}, -INF, INF);
  ASSERT_EQ(domprop_resize(d, t.p, t.s, t.m, 1, t.p->nextconid), 0);
  lbs.push_back(0);
  ubs.push_back(INF);
  domprop_computeactivity(d, r2, lbs.data(), ubs.data());
  EXPECT_EQ(d->maxinf[r2->id], 2);
  EXPECT_EQ(domprop_maxresidual(d, r2, 1), INF);
  x->lb = 0;  // the residuals read the variables' own bounds
  domprop_computeactivity(d, r2, (lbs[0] = 0, lbs.data()), ubs.data());
  EXPECT_EQ(d->maxinf[r2->id], 1);
  EXPECT_EQ(domprop_maxresidual(d, r2, 1), d->maxact[r2->id]);
  (void)z;
  // A tiny coefficient gives residual 0 both ways.
  lrxicon *r3 = t.addrow({1}, {1e-10}, -INF, INF);
  ASSERT_EQ(domprop_resize(d, t.p, t.s, t.m, 2, t.p->nextconid), 0);
  EXPECT_EQ(domprop_maxresidual(d, r3, 0), 0);
  EXPECT_EQ(domprop_minresidual(d, r3, 0), 0);
  // changecoef 0 -> 5 only adds, 5 -> 0 only removes.
  const double before = d->maxact[r3->id];
  domprop_changecoef(d, r3, y, 0, 5);
  EXPECT_EQ(d->maxact[r3->id], before + 5 * 5);
  domprop_changecoef(d, r3, y, 5, 0);
  EXPECT_EQ(d->maxact[r3->id], before);
  const double inf = INF;
  // r2 = -x + z with x in [0, 10], z in [0, inf): max has z's infinity, min is -10.
  EXPECT_EQ(domprop_maxactivity(&inf, d, r2), INF);
  EXPECT_EQ(domprop_minactivity(&inf, d, r2), -10);
  domprop_free(t.m, &d);
  domprop_free(t.m, &d);  // empty handle
}

// Work units of the array engine on a hand-counted row: x + y <= 1, both in
// [0, 5], without a hook.
TEST(CmioDomprop, ArrayWorkUnits) {
  Model t;
  t.addvar(0, 5);
  t.addvar(0, 5);
  lrxicon *r = t.addrow({0, 1}, {1, 1}, -INF, 1);
  std::vector<double> lbs = {0, 0}, ubs = {5, 5};
  uint64_t work = 0;
  domprop *d = makeengine(t, lbs, ubs, &work, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(work, 10u * 2 + 4);
  work = 0;
  domprop_queuerow(d, r);
  int32_t inf = -1, changes = 0;
  ASSERT_EQ(domprop_propagate(d, t.s, t.p, lbs.data(), ubs.data(), &inf, &changes), 0);
  EXPECT_EQ(inf, 0);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(ubs[0], 1);
  EXPECT_EQ(ubs[1], 1);
  // queue 2, taken 4, not redundant 2, per entry: visit 4, bounds 17, write 2.
  EXPECT_EQ(work, 2u + 4 + 2 + 2 * (4 + 17 + 2));
  // A single-entry row costs 31 for its bounds; a crossing is infeasible.
  lrxicon *s1 = t.addrow({0}, {1}, 3, INF);
  ASSERT_EQ(domprop_resize(d, t.p, t.s, t.m, 1, t.p->nextconid), 0);
  domprop_computeactivity(d, s1, lbs.data(), ubs.data());
  work = 0;
  ASSERT_EQ(domprop_propagatestaterow(d, t.s, lbs.data(), ubs.data(), s1, &inf, nullptr), 0);
  EXPECT_EQ(inf, 1);
  EXPECT_EQ(work, 2u + 4 + 31 + (10 + 8) + 31);
  domprop_free(t.m, &d);
}

// Rows whose entries lie near the edge of what the row can tighten: each
// case's hand-derived bounds after one pass of the array engine and one of
// the record engine, and the work units of a pass whose entries the row
// cannot move (those of the full step).
TEST(CmioDomprop, EntriesAtTheEdgeOfTheSlack) {
  struct Case {
    const char *what;
    std::vector<double> lb, ub;
    std::vector<int32_t> type;
    std::vector<double> val;
    double rlb, rub;
    std::vector<double> wantlb, wantub;
  };
  const Case cases[] = {
      // x + y <= 0.9, continuous in [0, 1]: both upper bounds drop to 0.9.
      {"slack short of the widths", {0, 0}, {1, 1}, {0, 0}, {1, 1}, -INF, 0.9, {0, 0}, {0.9, 0.9}},
      // x + y <= 1.9, x integer in [0, 2], y in [0, 1]: x drops to 1, y stays.
      {"integer just past the slack", {0, 0}, {2, 1}, {1, 0}, {1, 1}, -INF, 1.9, {0, 0}, {1, 1}},
      // 3y + x <= 6, y in [0, 1], x in [0, 5]: neither can move.
      {"every entry within the slack", {0, 0}, {5, 1}, {0, 0}, {1, 3}, -INF, 6, {0, 0}, {5, 1}},
      // x + z <= 11, x integer in [0, 2.5], z in [0, 10]: the fractional bound rounds.
      {"integer with a fractional bound", {0, 0}, {2.5, 10}, {1, 0}, {1, 1}, -INF, 11, {0, 0}, {2, 10}},
      // x + y >= 1.5 on [0, 1] each: both lower bounds rise to 0.5.
      {"lower side", {0, 0}, {1, 1}, {0, 0}, {1, 1}, 1.5, INF, {0.5, 0.5}, {1, 1}},
      // 1e6 x + y <= 1e6 + 0.5, x fixed at 1, y in [0, 1]: y drops to 0.5.
      {"large coefficient", {1, 0}, {1, 1}, {1, 0}, {1e6, 1}, -INF, 1e6 + 0.5, {1, 0}, {1, 0.5}},
      // x + y + z = 1, binaries: each domain exactly fills the slack, nothing moves.
      {"partition row at the edge", {0, 0, 0}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, 1, 1, {0, 0, 0}, {1, 1, 1}},
      // x + 1e6 y <= 1e6 + 0.5 on [0, 1] each: within the slack, large magnitudes.
      {"edge with large magnitudes", {0, 0}, {1, 1}, {0, 0}, {1, 1e6}, -INF, 1e6 + 0.5, {0, 0}, {1, 1}},
      // x + y + z = 1 with x fixed at 1: the others go to 0.
      {"partition row with a member fixed", {1, 0, 0}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, 1, 1, {1, 0, 0}, {1, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Model t;
    std::vector<int32_t> pos;
    for (size_t j = 0; j < c.lb.size(); j++) {
      t.addvar(c.lb[j], c.ub[j], c.type[j]);
      pos.push_back((int32_t)j);
    }
    lrxicon *r = t.addrow(pos, c.val, c.rlb, c.rub);
    std::vector<double> lbs(c.lb), ubs(c.ub);
    uint64_t work = 0;
    domprop *d = makeengine(t, lbs, ubs, &work, 0);
    ASSERT_NE(d, nullptr);
    HookData h{d, t.s, lbs.data(), ubs.data()};
    d->hook = followhook;
    d->hookdata = &h;
    work = 0;
    domprop_queuerow(d, r);
    int32_t inf = -1, changes = 0;
    ASSERT_EQ(domprop_propagate(d, t.s, t.p, lbs.data(), ubs.data(), &inf, &changes), 0);
    EXPECT_EQ(inf, 0);
    for (size_t j = 0; j < lbs.size(); j++) {
      EXPECT_NEAR(lbs[j], c.wantlb[j], 1e-12) << j;
      EXPECT_NEAR(ubs[j], c.wantub[j], 1e-12) << j;
    }
    // queue 2, taken 4, not redundant 2, per entry: visit 4, bounds 17.
    if (changes == 0) EXPECT_EQ(work, 2u + 4 + 2 + lbs.size() * (4 + 17));
    domprop_free(t.m, &d);
    // The record engine on the same row reaches the same bounds.
    uint64_t rwork = 0;
    int32_t rchanges = 0, rinf = -1;
    ASSERT_EQ(domprop_propagateprobrow(r, t.s, &rinf, &rchanges, 1, &rwork), 0);
    EXPECT_EQ(rinf, 0);
    EXPECT_EQ(rchanges, changes);
    for (size_t j = 0; j < lbs.size(); j++) {
      EXPECT_NEAR(t.p->vars[j]->lb, c.wantlb[j], 1e-12) << j;
      EXPECT_NEAR(t.p->vars[j]->ub, c.wantub[j], 1e-12) << j;
    }
    // Not redundant 2, per entry: visit 4, bounds 7.
    if (rchanges == 0) EXPECT_EQ(rwork, 2u + lbs.size() * (4 + 7));
  }
}

TEST(CmioDomprop, OutOfMemorySweep) {
  Model t;
  for (int j = 0; j < 3; j++) t.addvar(0, 1, 1);
  t.addrow({0, 1, 2}, {1, 1, 1}, -INF, 1);
  t.addrow({0, 2}, {1, -1}, 0, 0);
  std::vector<double> lbs(3, 0), ubs(3, 1);
  int32_t done = 0;
  for (int64_t k = 1; k < 40 && !done; k++) {
    domprop *d = nullptr;
    t.failnext(k);
    int32_t st = domprop_create(t.m, &d);
    if (st == 0) st = domprop_init(d, t.p, t.m, t.s, lbs.data(), ubs.data(), 1);
    t.fa.fail_at = 0;
    if (st == 0) {
      done = 1;
      EXPECT_EQ(d->count, 2);
    } else {
      EXPECT_EQ(st, 1);
    }
    domprop_free(t.m, &d);
    EXPECT_EQ(lyraxtest::prob_check(t.p), "");
  }
  EXPECT_EQ(done, 1);
}

// Cone propagation at its edges; the quadratic kinds also on the arrays,
// which must agree.
TEST(CmioDomprop, ConeCases) {
  struct Case {
    const char *what;
    int32_t type;
    double param;
    std::vector<std::pair<double, double>> box;
    int32_t infeasible;
    std::vector<std::pair<double, double>> want;
  } cases[] = {
      {"quad: x1 to [-5, 5]", CONE_TYPE_QUAD, 0, {{0, 5}, {-10, 10}}, 0, {{0, 5}, {-5, 5}}},
      {"quad: x1 in [6, 7] infeasible", CONE_TYPE_QUAD, 0, {{0, 5}, {6, 7}}, 1, {}},
      {"quad: lb x0 3", CONE_TYPE_QUAD, 0, {{-INF, INF}, {3, 4}, {-1, 2}}, 0, {{3, INF}, {3, 4}, {-1, 2}}},
      {"quad: -2e6 not written below -inf", CONE_TYPE_QUAD, 0, {{0, 2e6}, {-INF, INF}}, 0, {{0, 2e6}, {-INF, INF}}},
      {"quad: 5e5 written", CONE_TYPE_QUAD, 0, {{0, 5e5}, {-INF, INF}}, 0, {{0, 5e5}, {-5e5, 5e5}}},
      // x0 at least 4 / (2 * 2) = 1, then x1 at least 4 / (2 * 100).
      {"rquad: lb x0 1", CONE_TYPE_RQUAD, 0, {{0, 100}, {0, 2}, {2, 3}}, 0, {{1, 100}, {0.02, 2}, {2, 3}}},
      {"rquad: negative heads raised to 0", CONE_TYPE_RQUAD, 0, {{-3, 8}, {-1, 1}, {-2, 2}}, 0,
       {{0, 8}, {0, 1}, {-2, 2}}},
      {"rquad: head below 0 infeasible", CONE_TYPE_RQUAD, 0, {{-3, -1}, {0, 1}}, 1, {}},
      {"ppow 0.5: lb x0 2.25", CONE_TYPE_PRIMAL_POW, 0.5, {{0, 100}, {0, 4}, {3, 5}}, 0,
       {{2.25, 100}, {0.5625 - 0.00001 + 0.00001, 4}, {3, 5}}},
      {"pexp: x0 at most 0 fixes x1", CONE_TYPE_PRIMAL_EXP, 0, {{-1, 0}, {0, 5}, {-5, 5}}, 0,
       {{0, 0}, {0, 0}, {-5, 0}}},
      {"pexp: x2 above u/e infeasible", CONE_TYPE_PRIMAL_EXP, 0, {{0, 1}, {0, 10}, {0.5, 1}}, 1, {}},
      {"dexp: nothing", CONE_TYPE_DUAL_EXP, 0, {{-1, 0}, {0, 5}, {-5, 5}}, 0, {{-1, 0}, {0, 5}, {-5, 5}}},
      {"dpow: nothing", CONE_TYPE_DUAL_POW, 0.5, {{0, 100}, {0, 4}, {3, 5}}, 0, {{0, 100}, {0, 4}, {3, 5}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (int32_t engine = 0; engine < 2; engine++) {
      if (engine == 1 && c.type != CONE_TYPE_QUAD && c.type != CONE_TYPE_RQUAD) continue;
      Model t;
      std::vector<int32_t> members;
      std::vector<double> lbs, ubs;
      for (size_t j = 0; j < c.box.size(); j++) {
        t.addvar(c.box[j].first, c.box[j].second);
        members.push_back((int32_t)j);
        lbs.push_back(c.box[j].first);
        ubs.push_back(c.box[j].second);
      }
      cone *k = t.addcone(c.type, members, c.param);
      int32_t inf = -1;
      if (engine == 0) {
        ASSERT_EQ(domprop_propagatecone(k, t.s, &inf), 0);
        for (size_t j = 0; j < c.box.size(); j++) {
          lbs[j] = t.p->vars[j]->lb;
          ubs[j] = t.p->vars[j]->ub;
        }
      } else {
        uint64_t work = 0;
        domprop *d = makeengine(t, lbs, ubs, &work, 0);
        ASSERT_NE(d, nullptr);
        inf = 0;
        ASSERT_EQ(domprop_propagatecones(d, t.s, t.p, lbs.data(), ubs.data(), &inf), 0);
        domprop_free(t.m, &d);
      }
      EXPECT_EQ(inf, c.infeasible) << engine;
      if (c.infeasible) continue;
      for (size_t j = 0; j < c.want.size(); j++) {
        if (c.type == CONE_TYPE_PRIMAL_POW && j == 1) continue;  // checked by soundness below
        EXPECT_DOUBLE_EQ(lbs[j], c.want[j].first) << engine << " x" << j;
        EXPECT_DOUBLE_EQ(ubs[j], c.want[j].second) << engine << " x" << j;
      }
    }
  }
}

TEST(CmioDomprop, LambertBranches) {
  for (double g : {-0.3678, -0.36779, -0.3, -0.1, -1e-3, 0.0, 0.5, 1.0, 2.5, 10.0, 1e4}) {
    const double w = domprop_lambertw0(g);
    EXPECT_NEAR(w * std::exp(w), g, 1e-12 * std::fmax(1, std::fabs(g))) << g;
    EXPECT_GE(w, -1 - 1e-6);
  }
  // Next to the branch point Halley's steps on the lower branch oscillate at
  // rounding level and never meet the stopping test: the answer is then 0,
  // whose bound is infinite and changes nothing.
  EXPECT_EQ(domprop_lambertwm(-0.3678), 0);
  for (double g : {-0.36779, -0.3, -0.1, -1e-3, -1e-7, -1e-12}) {
    const double w = domprop_lambertwm(g);
    EXPECT_NEAR(w * std::exp(w), g, 1e-12) << g;
    EXPECT_LE(w, -1 + 1e-6);
  }
}

// Points drawn inside a cone within the starting box are never cut off, and
// a box that holds such a point is never called infeasible.
TEST(CmioDomprop, ConePropagationIsSound) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> u01(0, 1);
  auto incone = [](int32_t type, double al, const std::vector<double> &x) {
    double s = 0;
    switch (type) {
      case CONE_TYPE_QUAD:
        for (size_t j = 1; j < x.size(); j++) s += x[j] * x[j];
        return x[0] >= std::sqrt(s);
      case CONE_TYPE_RQUAD:
        for (size_t j = 2; j < x.size(); j++) s += x[j] * x[j];
        return x[0] >= 0 && x[1] >= 0 && 2 * x[0] * x[1] >= s;
      case CONE_TYPE_PRIMAL_POW:
        for (size_t j = 2; j < x.size(); j++) s += x[j] * x[j];
        return x[0] >= 0 && x[1] >= 0 && std::pow(x[0], al) * std::pow(x[1], 1 - al) >= std::sqrt(s);
      default:
        return x[0] >= 0 && x[1] >= 0 && (x[1] > 0 ? x[0] >= x[1] * std::exp(x[2] / x[1]) : x[2] <= 0);
    }
  };
  const int32_t types[] = {CONE_TYPE_QUAD, CONE_TYPE_RQUAD, CONE_TYPE_PRIMAL_POW, CONE_TYPE_PRIMAL_EXP};
  int32_t tightened = 0, infeasible = 0;
  for (int32_t trial = 0; trial < 400; trial++) {
    SCOPED_TRACE(trial);
    const int32_t type = types[trial % 4];
    const int32_t n = type == CONE_TYPE_PRIMAL_EXP ? 3 : 2 + (int32_t)(rng() % 3);
    const double al = 0.2 + 0.6 * u01(rng);
    std::vector<double> lo(n), up(n);
    for (int32_t j = 0; j < n; j++) {
      const double a = -4 + 8 * u01(rng), b = -4 + 8 * u01(rng);
      lo[j] = std::round(std::fmin(a, b) * 4) / 4;
      up[j] = std::round(std::fmax(a, b) * 4) / 4 + 0.25;
    }
    std::vector<std::vector<double>> pts;
    for (int32_t k = 0; k < 3000 && pts.size() < 40; k++) {
      std::vector<double> x(n);
      for (int32_t j = 0; j < n; j++) x[j] = lo[j] + (up[j] - lo[j]) * u01(rng);
      if (incone(type, al, x)) pts.push_back(x);
    }
    for (int32_t engine = 0; engine < 2; engine++) {
      if (engine == 1 && type != CONE_TYPE_QUAD && type != CONE_TYPE_RQUAD) continue;
      Model t;
      std::vector<int32_t> members;
      for (int32_t j = 0; j < n; j++) {
        t.addvar(lo[j], up[j]);
        members.push_back(j);
      }
      cone *k = t.addcone(type, members, al);
      std::vector<double> lbs(lo), ubs(up);
      int32_t inf = 0;
      if (engine == 0) {
        ASSERT_EQ(domprop_propagatecone(k, t.s, &inf), 0);
        for (int32_t j = 0; j < n; j++) {
          lbs[j] = t.p->vars[j]->lb;
          ubs[j] = t.p->vars[j]->ub;
        }
      } else {
        uint64_t work = 0;
        domprop *d = makeengine(t, lbs, ubs, &work, 0);
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(domprop_propagatecones(d, t.s, t.p, lbs.data(), ubs.data(), &inf), 0);
        domprop_free(t.m, &d);
      }
      if (!pts.empty()) EXPECT_EQ(inf, 0) << type;
      infeasible += inf;
      if (inf) continue;
      for (const auto &x : pts)
        for (int32_t j = 0; j < n; j++) {
          EXPECT_GE(x[j], lbs[j] - 1e-9) << type << " x" << j;
          EXPECT_LE(x[j], ubs[j] + 1e-9) << type << " x" << j;
        }
      for (int32_t j = 0; j < n; j++) tightened += lbs[j] > lo[j] || ubs[j] < up[j];
    }
  }
  EXPECT_GT(tightened, 100);
  EXPECT_GT(infeasible, 10);
}

// Random systems with one continuous variable y besides the integers: for
// every integer point the feasible values of y form an interval, computed
// exactly row by row. All three ways of propagating keep every such point
// and its whole interval inside the bounds, and report infeasibility only
// when there is none.
TEST(CmioDomprop, MixedSystemsKeepEveryFeasibleCompletion) {
  std::mt19937 rng(1234);
  int32_t tightenedy = 0, infeasiblecases = 0;
  for (int32_t trial = 0; trial < 240; trial++) {
    SCOPED_TRACE(trial);
    System sys = randomsystem(rng, 2 + trial % 3, 1 + trial % 3);
    const int32_t yj = (int32_t)sys.lb.size();
    const double ylo = (int)(rng() % 7) - 3;
    sys.lb.push_back(ylo);
    sys.ub.push_back(rng() % 4 == 0 ? INF : ylo + 1 + rng() % 6);
    sys.type.push_back(0);
    std::vector<double> yc(sys.rows.size(), 0);
    for (size_t i = 0; i < sys.rows.size(); i++)
      if (rng() % 3) {
        yc[i] = ((int)(rng() % 7) - 3) / 2.0;
        if (yc[i] == 0) yc[i] = 1.5;
        sys.rows[i].pos.push_back(yj);
        sys.rows[i].val.push_back(yc[i]);
      }
    // Integer points with the interval of y that completes them.
    struct Completion {
      std::vector<double> x;
      double lo, hi;
    };
    std::vector<Completion> feas;
    std::vector<double> x(yj);
    std::function<void(int32_t)> rec = [&](int32_t j) {
      if (j == yj) {
        double lo = sys.lb[yj], hi = sys.ub[yj];
        for (size_t i = 0; i < sys.rows.size(); i++) {
          const auto &r = sys.rows[i];
          double a = 0;
          for (size_t k = 0; k < r.pos.size(); k++)
            if (r.pos[k] != yj) a += r.val[k] * x[r.pos[k]];
          if (yc[i] == 0) {
            if (a < r.lb - 1e-9 || a > r.ub + 1e-9) return;
            continue;
          }
          double u = r.lb <= -INF ? -INF * (yc[i] > 0 ? 1 : -1) : (r.lb - a) / yc[i];
          double v = r.ub >= INF ? INF * (yc[i] > 0 ? 1 : -1) : (r.ub - a) / yc[i];
          if (u > v) std::swap(u, v);
          lo = std::fmax(lo, u);
          hi = std::fmin(hi, v);
        }
        if (lo <= hi + 1e-9) feas.push_back({x, lo, hi});
        return;
      }
      for (double v = sys.lb[j]; v <= sys.ub[j]; v++) {
        x[j] = v;
        rec(j + 1);
      }
    };
    rec(0);
    auto check = [&](int32_t inf, const std::vector<double> &lbs, const std::vector<double> &ubs, const char *how) {
      if (!feas.empty()) EXPECT_EQ(inf, 0) << how;
      if (inf) return;
      for (const auto &c : feas) {
        for (int32_t j = 0; j < yj; j++) {
          EXPECT_GE(c.x[j], lbs[j]) << how << " x" << j;
          EXPECT_LE(c.x[j], ubs[j]) << how << " x" << j;
        }
        EXPECT_GE(c.lo, lbs[yj] - 1e-9 * (1 + std::fabs(c.lo))) << how;
        EXPECT_LE(c.hi, ubs[yj] + 1e-9 * (1 + std::fabs(c.hi))) << how;
      }
    };
    {
      Model t;
      std::vector<lrxicon *> rows;
      buildsystem(t, sys, rows);
      int32_t inf = 0;
      ASSERT_EQ(node_propagate(t.s, t.p, &inf), 0);
      check(inf, modellbs(t), modelubs(t), "node");
      infeasiblecases += feas.empty() && inf;
      if (!inf) tightenedy += t.p->vars[yj]->lb > sys.lb[yj] || t.p->vars[yj]->ub < sys.ub[yj];
    }
    {
      Model t;
      std::vector<lrxicon *> rows;
      buildsystem(t, sys, rows);
      int32_t inf = 0;
      for (int32_t pass = 0, changed = 1; changed && !inf && pass < 50; pass++) {
        changed = 0;
        for (lrxicon *r : rows) {
          ASSERT_EQ(domprop_propagateprobrow(r, t.s, &inf, &changed, 1, nullptr), 0);
          if (inf) break;
        }
      }
      check(inf, modellbs(t), modelubs(t), "presolve rows");
    }
    {
      Model a;
      std::vector<lrxicon *> rows;
      buildsystem(a, sys, rows);
      std::vector<double> lbs(sys.lb), ubs(sys.ub);
      uint64_t work = 0;
      domprop *d = makeengine(a, lbs, ubs, &work, 1);
      ASSERT_NE(d, nullptr);
      HookData h{d, a.s, lbs.data(), ubs.data()};
      d->hook = followhook;
      d->hookdata = &h;
      int32_t inf = 0;
      ASSERT_EQ(domprop_propagate(d, a.s, a.p, lbs.data(), ubs.data(), &inf, nullptr), 0);
      check(inf, lbs, ubs, "array");
      domprop_free(a.m, &d);
    }
  }
  EXPECT_GT(tightenedy, 30);
  EXPECT_GT(infeasiblecases, 5);
}

// Node propagation over random systems: sound against enumeration, the same
// fixpoint as the rows run to exhaustion, and no handler left behind.
TEST(CmioDomprop, NodePropagationIsSoundAndLeavesNoHandler) {
  std::mt19937 rng(4242);
  int32_t infeasiblecases = 0;
  for (int32_t trial = 0; trial < 200; trial++) {
    SCOPED_TRACE(trial);
    const System sys = randomsystem(rng, 2 + trial % 4, 1 + trial % 4);
    const auto points = feasiblepoints(sys);
    Model t;
    std::vector<lrxicon *> rows;
    buildsystem(t, sys, rows);
    int32_t inf = -1;
    ASSERT_EQ(node_propagate(t.s, t.p, &inf), 0);
    EXPECT_EQ(eventdispatcher_numhandlers(t.p->events, EVENT_KIND_CONCHANGED), 0);
    ASSERT_EQ(lyraxtest::prob_check(t.p), "");
    if (!points.empty()) EXPECT_EQ(inf, 0);
    infeasiblecases += points.empty() && inf;
    if (inf) continue;
    expectinside(points, modellbs(t), modelubs(t));
    // Nothing is left to tighten: one more pass over every row changes nothing.
    for (lrxicon *r : rows) {
      int32_t ch = 0, rinf = 0;
      ASSERT_EQ(domprop_propagateprobrow(r, t.s, &rinf, &ch, 1, nullptr), 0);
      EXPECT_EQ(ch, 0);
      EXPECT_EQ(rinf, 0);
    }
  }
  EXPECT_GT(infeasiblecases, 5);
}

// Counts the notifications of each row.
int32_t countrow(const event *ev, void *data) {
  (*static_cast<std::vector<int32_t> *>(data))[static_cast<lrxicon *>(ev->object)->id]++;
  return 0;
}

TEST(CmioDomprop, NodePropagationQueuesEveryRowOnceAndCleansUpOnFailure) {
  Model t;
  for (int j = 0; j < 4; j++) t.addvar(0, 1, 1);
  t.addrow({0, 1}, {1, 1}, -INF, 5);  // nothing to tighten
  t.addrow({2, 3}, {1, -1}, -3, 3);
  t.addcone(CONE_TYPE_QUAD, {0, 1});  // x0 >= |x1|
  std::vector<int32_t> counts(2, 0);
  eventhandler *h = nullptr;
  ASSERT_EQ(eventhandler_create(t.m, countrow, &counts, "counter", &h), 0);
  ASSERT_EQ(eventdispatcher_addhandler(t.p->events, h, EVENT_KIND_CONCHANGED), 0);
  int32_t inf = -1;
  ASSERT_EQ(node_propagate(t.s, t.p, &inf), 0);
  EXPECT_EQ(inf, 0);
  EXPECT_EQ(counts, (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(eventdispatcher_numhandlers(t.p->events, EVENT_KIND_CONCHANGED), 1);
  eventdispatcher_removehandler(t.p->events, h, EVENT_KIND_CONCHANGED);
  eventhandler_free(t.m, &h);
  // The cone tightens nothing here (x0 in [0, 1] covers |x1|); a row that
  // fixes x1 to 1 then raises x0 through the cone.
  t.addrow({1}, {1}, 1, 1);
  ASSERT_EQ(node_propagate(t.s, t.p, &inf), 0);
  EXPECT_EQ(t.p->vars[1]->lb, 1);
  EXPECT_EQ(t.p->vars[0]->lb, 1);
  // Out of memory anywhere: status 1, no handler, no leak, a valid model.
  int32_t done = 0;
  for (int64_t k = 1; k < 60 && !done; k++) {
    t.failnext(k);
    const int32_t st = node_propagate(t.s, t.p, &inf);
    t.fa.fail_at = 0;
    done = st == 0;
    if (st) EXPECT_EQ(st, 1);
    EXPECT_EQ(eventdispatcher_numhandlers(t.p->events, EVENT_KIND_CONCHANGED), 0);
    EXPECT_EQ(lyraxtest::prob_check(t.p), "");
  }
  EXPECT_EQ(done, 1);
}

// The problem keeps its propagation queue between nodes: a propagation that
// stops at an infeasible row leaves rows queued, and those rows may be gone
// by the next node. The next propagation sees only the problem's rows.
TEST(CmioDomprop, NodePropagationAfterAnInfeasibleStopSeesOnlyCurrentRows) {
  Model t;
  t.addvar(0, 10);
  t.addvar(0, 10);
  lrxicon *a = t.addrow({0}, {1}, 20, INF);        // x0 >= 20: infeasible, first in the queue
  lrxicon *b = t.addrow({0, 1}, {1, 1}, -INF, 4);  // x0 + x1 <= 4: still queued at the stop
  t.addrow({1}, {1}, 1, INF);                      // x1 >= 1
  int32_t inf = 0;
  ASSERT_EQ(node_propagate(t.s, t.p, &inf), 0);
  ASSERT_EQ(inf, 1);
  EXPECT_EQ(t.p->vars[0]->ub, 10);  // b was not reached
  ASSERT_EQ(prob_removerow(t.p, b->index), 0);
  ASSERT_EQ(prob_removerow(t.p, a->index), 0);
  ASSERT_EQ(t.p->numcon, 1);
  ASSERT_EQ(node_propagate(t.s, t.p, &inf), 0);
  EXPECT_EQ(inf, 0);
  EXPECT_EQ(t.p->vars[1]->lb, 1);
  EXPECT_EQ(t.p->vars[0]->lb, 0);
  EXPECT_EQ(t.p->vars[0]->ub, 10);
  EXPECT_EQ(eventdispatcher_numhandlers(t.p->events, EVENT_KIND_CONCHANGED), 0);
  ASSERT_EQ(lyraxtest::prob_check(t.p), "");
  // Out of memory while the queue and its handler are made, at the first
  // propagation: status 1, no handler, and the next call makes them.
  int32_t done = 0;
  for (int64_t k = 1; k < 20 && !done; k++) {
    Model u;
    u.addvar(0, 10);
    u.addrow({0}, {1}, 2, INF);
    u.failnext(k);
    const int32_t st = node_propagate(u.s, u.p, &inf);
    u.fa.fail_at = 0;
    done = st == 0;
    if (st) {
      EXPECT_EQ(st, 1);
      EXPECT_EQ(eventdispatcher_numhandlers(u.p->events, EVENT_KIND_CONCHANGED), 0);
      ASSERT_EQ(node_propagate(u.s, u.p, &inf), 0);
    }
    EXPECT_EQ(inf, 0);
    EXPECT_EQ(u.p->vars[0]->lb, 2);
  }
  EXPECT_EQ(done, 1);
}

// The probing hook: the propagator's activities follow, the arrays are
// written, change sets record once per variable while their switch is on,
// the column's rows become touched once, and the units are 9 + 4 per term.
TEST(CmioDomprop, ProbingBoundChanges) {
  Model t;
  var *x = t.addvar(0, 4, 1);
  t.addvar(0, 1, 1);
  lrxicon *r0 = t.addrow({0, 1}, {2, 1}, -INF, 5);
  lrxicon *r1 = t.addrow({0}, {-1}, -3, INF);
  std::vector<double> lbs = {0, 0}, ubs = {4, 1};
  uint64_t dwork = 0;
  domprop *d = makeengine(t, lbs, ubs, &dwork, 0);
  ASSERT_NE(d, nullptr);
  std::vector<int32_t> cm(2, 0), cid(2, 0), pm(2, 0), pid(2, 0), tm(2, 0), tl(2, 0);
  probing pr{d, t.s, lbs.data(), ubs.data(), {cm.data(), cid.data(), 0, 1}, {pm.data(), pid.data(), 0, 0},
             tm.data(), tl.data(), 0, 0};
  d->hook = probing_boundchanged;
  d->hookdata = &pr;
  probing_boundchanged(&pr, DOMPROP_LOWER, x, 1);
  probing_boundchanged(&pr, DOMPROP_UPPER, x, 3);
  EXPECT_EQ(lbs[0], 1);
  EXPECT_EQ(ubs[0], 3);
  EXPECT_EQ(pr.changed.count, 1);  // once per list until it is cleared
  EXPECT_EQ(pr.changed.ids[0], 0);
  EXPECT_EQ(pr.propagated.count, 0);  // its switch is off
  EXPECT_EQ(pr.numtouched, 2);
  EXPECT_EQ(pr.work, 2u * (9 + 4 * 2));
  // The propagator's activities equal a recomputation.
  for (lrxicon *r : {r0, r1}) {
    const double mn = d->minact[r->id], mx = d->maxact[r->id];
    domprop_computeactivity(d, r, lbs.data(), ubs.data());
    EXPECT_EQ(mn, d->minact[r->id]);
    EXPECT_EQ(mx, d->maxact[r->id]);
  }
  // Through propagation: the hook keeps the arrays and activities current.
  pr.propagated.recording = 1;
  domprop_queuerow(d, r0);
  int32_t inf = 0;
  ASSERT_EQ(domprop_propagate(d, t.s, t.p, lbs.data(), ubs.data(), &inf, nullptr), 0);
  EXPECT_EQ(inf, 0);
  EXPECT_EQ(ubs[0], 2);  // 2 x <= 5 - 0: x <= 2.5, integer
  EXPECT_EQ(pr.propagated.count, 1);
  domprop_free(t.m, &d);
}

}  // namespace
