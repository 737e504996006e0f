// The primal heuristics: the registry's scheduling by countdown, the job's
// pick with its charge, the success sums of the jobs, the trivial run with
// its repair, the local search, and the dive's candidate selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cmio/babjob.h"
#include "cmio/heur.h"
#include "cmio/domprop.h"
#include "cmio/heur_dive.h"
#include "cmio/heur_feaspump.h"
#include "cmio/heur_trivial.h"
#include "cmio/lrxi.h"
#include "cmio/mioutil.h"
#include "cmio/noderec.h"
#include "cmio/opti.h"
#include "cmio/solpool.h"
#include "cmio/tree.h"
#include "support/cmiofix.h"

namespace {

// A callback that logs its calls, reports a fixed work and may add a solution.
struct Probe {
  std::vector<std::string> *log;
  std::string name;
  uint64_t work = 0;
  int32_t finds = 0;
};

int32_t probecb(void *data, mem *m, buffer *, const set *, prob *p, node *, solpool *pool, uint64_t *work) {
  Probe *pr = static_cast<Probe *>(data);
  pr->log->push_back(pr->name);
  *work = pr->work;
  if (!pr->finds) return 0;
  sol *s = nullptr;
  if (sol_create(m, p, &s, SOL_ZERO)) return 1;
  s->objsum = -(double)pool->count - 1;  // always strictly improving
  const int32_t st = solpool_add(m, pool, p, s);
  sol_free(m, &s);
  return st;
}

struct Registry : lyraxtest::MioModel {
  heurlist *l = nullptr;
  solpool *pool = nullptr;
  std::vector<std::string> log;
  std::vector<Probe> probes;
  Registry(int32_t n) {
    EXPECT_EQ(heurlist_create(m, &l), 0);
    EXPECT_EQ(solpool_create(m, &pool, 10, nullptr), 0);
    probes.resize(n);
    for (int32_t i = 0; i < n; i++) {
      probes[i] = Probe{&log, "h" + std::to_string(i)};
      EXPECT_EQ(heurlist_add(l, m, probes[i].name.c_str(), probecb, -1, 10, &probes[i], 10), 0);
    }
  }
  ~Registry() {
    heurlist_free(m, &l);
    solpool_free(m, &pool);
  }
  heur *byname(const std::string &n) {
    for (int32_t i = 0; i < l->count; i++)
      if (n == heur_getname(l->entries[i])) return l->entries[i];
    return nullptr;
  }
  int32_t next(uint64_t *work = nullptr) {
    uint64_t w = 0;
    const int32_t st = heur_runnext(l, s, p, nullptr, pool, &w);
    if (work) *work = w;
    return st;
  }
};

TEST(CmioHeur, CountdownOrderAndReset) {
  Registry t(4);
  ASSERT_EQ(t.next(), 0);
  ASSERT_EQ(t.log.size(), 1u);
  // The first of the heap sort's order of equal countdowns ran.
  const std::string first = heur_getname(t.l->entries[0]);
  EXPECT_EQ(t.log[0], first);
  for (int32_t i = 0; i < 4; i++) {
    const heur *h = t.l->entries[i];
    EXPECT_EQ(h->countdown, first == heur_getname(h) ? 10 : 9) << heur_getname(h);
  }
  // The next run takes the lowest countdown: one that did not run.
  ASSERT_EQ(t.next(), 0);
  EXPECT_NE(t.log[1], first);
  // A list of mixed countdowns is sorted ascending.
  const int32_t cd[] = {3, -2, 7, 0};
  for (int32_t i = 0; i < 4; i++) t.l->entries[i]->countdown = cd[i];
  heurlist_sort(t.l);
  for (int32_t i = 0; i + 1 < 4; i++) EXPECT_LE(t.l->entries[i]->countdown, t.l->entries[i + 1]->countdown);
}

TEST(CmioHeur, EligibilityAndCountdowns) {
  // Too many failures in a row: never run, still counted down.
  {
    Registry t(2);
    heur *bad = t.byname("h0");
    bad->consecfails = 11;
    bad->countdown = -5;
    for (int32_t k = 0; k < 3; k++) ASSERT_EQ(t.next(), 0);
    for (const std::string &n : t.log) EXPECT_EQ(n, "h1");
    EXPECT_EQ(bad->countdown, -8);
    EXPECT_EQ(bad->runs, 0);
  }
  // Four runs without any success of all jobs: skipped, even with own successes.
  {
    Registry t(1);
    heur *h = t.l->entries[0];
    t.probes[0].finds = 1;
    for (int32_t k = 0; k < 6; k++) ASSERT_EQ(t.next(), 0);
    EXPECT_EQ(h->runs, 4);
    EXPECT_EQ(heur_getsuccesses(h), 4u);
    EXPECT_EQ(h->calls, 4u);
    heur_setsuccesses(h, 4, 4);  // a synchronisation brings the sum
    ASSERT_EQ(t.next(), 0);
    EXPECT_EQ(h->runs, 5);
  }
  // Nothing eligible: no work, every countdown drops.
  {
    Registry t(3);
    for (int32_t i = 0; i < 3; i++) t.l->entries[i]->maxdepth = 0;
    node n{};
    n.depth = 2;
    uint64_t w = 77;
    ASSERT_EQ(heur_runnext(t.l, t.s, t.p, &n, t.pool, &w), 0);
    EXPECT_EQ(w, 0u);
    EXPECT_TRUE(t.log.empty());
    for (int32_t i = 0; i < 3; i++) EXPECT_EQ(t.l->entries[i]->countdown, 9);
  }
  // A failing callback's status comes back without countdown updates.
  {
    Registry t(1);
    heur_setcallback(t.l->entries[0], [](void *, mem *, buffer *, const set *, prob *, node *, solpool *,
                                         uint64_t *) { return 10; }, nullptr);
    EXPECT_EQ(t.next(), 10);
    EXPECT_EQ(t.l->entries[0]->countdown, 10);
    EXPECT_EQ(t.l->entries[0]->runs, 0);
  }
}

// The root list holds the three relaxation tests, "Trivial" and the four
// dives in this order, then the pump when there is a pump record and the
// search is not a RINS sub-search; a job's list the four dives.
TEST(CmioHeur, RegisteredLists) {
  lyraxtest::MioModel t;
  lrxi o{};
  o.mem = t.m;
  heurlist *l = nullptr;
  ASSERT_EQ(heurlist_create(t.m, &l), 0);
  ASSERT_EQ(heur_registerroot(&o, l, nullptr, nullptr), 0);
  const char *names[] = {"heur_test_current_relax", "heur_local_improve", "Trivial",
                         "Dive & propagate minfractional / near", "Dive & propagate maxsabsval / near",
                         "Dive & propagate maxsabsval / up", "Dive & propagate vectorlength"};
  ASSERT_EQ(l->count, 7);
  for (int32_t i = 0; i < 7; i++) {
    EXPECT_STREQ(heur_getname(l->entries[i]), names[i]);
    EXPECT_EQ(l->entries[i]->countdown, 10);
    EXPECT_EQ(l->entries[i]->maxdepth, i < 3 ? 0 : -1);
  }
  int32_t pumprecord = 0;
  for (int32_t submip : {0, 1}) {
    heurlist *withpump = nullptr;
    o.submip = submip;
    ASSERT_EQ(heurlist_create(t.m, &withpump), 0);
    ASSERT_EQ(heur_registerroot(&o, withpump, nullptr, &pumprecord), 0);
    ASSERT_EQ(withpump->count, submip ? 7 : 8) << submip;
    if (!submip) {
      EXPECT_STREQ(heur_getname(withpump->entries[7]), "heur_feaspump");
      EXPECT_EQ(withpump->entries[7]->maxdepth, 0);
      EXPECT_EQ(withpump->entries[7]->data, &pumprecord);
      EXPECT_EQ(withpump->entries[7]->regindex, 7);
    }
    heurlist_free(t.m, &withpump);
  }
  babjob job{};
  job.mem = t.m;
  ASSERT_EQ(heurlist_create(t.m, &job.heuristics), 0);
  ASSERT_EQ(heur_registerdives(&job), 0);
  ASSERT_EQ(job.heuristics->count, 4);
  for (int32_t i = 0; i < 4; i++) {
    EXPECT_STREQ(heur_getname(job.heuristics->entries[i]), names[3 + i]);
    EXPECT_EQ(job.heuristics->entries[i]->regindex, l->entries[3 + i]->regindex);
  }
  heurlist_free(t.m, &job.heuristics);
  heurlist_free(t.m, &l);
}

// A job stub with the parts the round pick reads: owner, settings,
// statistics, node store with a fresh child, heuristic list and pool.
struct JobStub : Registry {
  lrxi o{};
  babjob job{};
  lrxi_mutexpair mx{};
  node *parent = nullptr, *child = nullptr;
  JobStub(int32_t depth) : Registry(1) {
    pthread_mutex_init(&mx.tree, nullptr);
    pthread_mutex_init(&mx.basis, nullptr);
    o.settings = s;
    o.mutexes = &mx;
    o.problem = p;
    EXPECT_EQ(lrxi_createstats(m, &o.stats), 0);
    o.stats->counters->evals = 1000000000;
    job.owner = &o;
    job.mem = m;
    job.heuristics = l;
    job.pool = pool;
    EXPECT_EQ(tree_create(m, s, 0, &job.tree), 0);
    var *v = addvar(0, 1, 1);
    EXPECT_EQ(node_create(m, &mx, &parent, nullptr, nullptr, -1, 0, 1), 0);
    parent->depth = depth;
    EXPECT_EQ(node_create(m, &mx, &child, parent, v, 1, 0.5, 1), 0);
    EXPECT_EQ(tree_addchild(job.tree, child), 0);
  }
  ~JobStub() {
    tree_free(m, &mx, &job.tree);  // the child's release frees its parent too
    lrxi_freestats(m, &o.stats);
    pthread_mutex_destroy(&mx.tree);
    pthread_mutex_destroy(&mx.basis);
  }
};

TEST(CmioHeur, RoundPickCharges) {
  struct Case {
    int32_t depth;
    uint64_t work;
    int64_t charge;
    size_t calls;
  } cases[] = {{0, 12000, 5000, 0}, {1, 12000, 12000, 1}, {1, 0, 5000, 1}, {3, 4999, 5000, 1}};
  for (const Case &c : cases) {
    JobStub t(c.depth);
    t.probes[0].work = c.work;
    ASSERT_EQ(babjob_runheuristic(&t.job), 0);
    EXPECT_EQ(t.job.heurcharge, c.charge) << c.depth << " " << c.work;
    EXPECT_EQ(t.log.size(), c.calls);
    EXPECT_EQ(t.job.evaluations, c.depth == 0 ? 0 : (int64_t)c.work);
  }
  // Over the budget (a quarter of the work units already charged): nothing.
  JobStub t(1);
  t.o.stats->counters->heurcharge = t.o.stats->counters->evals / 4;
  ASSERT_EQ(babjob_runheuristic(&t.job), 0);
  EXPECT_TRUE(t.log.empty());
  EXPECT_EQ(t.job.heurcharge, 0);
}

// A root pass whose dive reported far more work than the tree has done so far
// leaves the jobs' round picks their budget: the next pick below the root runs.
TEST(CmioHeur, RootPassLeavesTheTreeBudget) {
  JobStub t(1);
  t.o.stats->counters->evals = 1000;
  t.probes[0].work = 60000;
  ASSERT_EQ(heur_rootpass(&t.o, t.l, t.p, nullptr, t.pool), 0);
  ASSERT_EQ(t.log.size(), 1u);
  ASSERT_EQ(babjob_runheuristic(&t.job), 0);
  EXPECT_EQ(t.log.size(), 2u);
  EXPECT_EQ(t.job.heurcharge, 60000);
}

// Two jobs whose lists stand in different orders: each dive receives the sum
// of its own successes, not of whatever stands at its position elsewhere.
TEST(CmioHeur, SuccessSumsByIdentity) {
  Registry a(4), b(4);
  const uint64_t sa[] = {1, 0, 5, 0}, sb[] = {2, 7, 0, 0};
  for (int32_t i = 0; i < 4; i++) {
    a.l->entries[i]->successes = sa[i];
    b.l->entries[i]->successes = sb[i];
  }
  std::swap(b.l->entries[0], b.l->entries[3]);
  std::swap(b.l->entries[1], b.l->entries[2]);
  babjob ja{}, jb{};
  ja.heuristics = a.l;
  jb.heuristics = b.l;
  babjob *jobs[] = {&ja, &jb};
  heur_syncsuccesses(jobs, 2);
  for (Registry *r : {&a, &b})
    for (int32_t k = 0; k < 4; k++) {
      const heur *h = r->byname("h" + std::to_string(k));
      EXPECT_EQ(h->successesall, sa[k] + sb[k]) << "h" << k;
    }
}

TEST(CmioHeur, RegistrationFailuresKeepWhatWasAdded) {
  for (int64_t k = 1; k <= 2; k++) {
    lyraxtest::MioModel t;
    heurlist *l = nullptr;
    ASSERT_EQ(heurlist_create(t.m, &l), 0);
    ASSERT_EQ(heurlist_add(l, t.m, "kept", probecb, -1, 10, nullptr, 10), 0);
    t.failnext(k);
    EXPECT_EQ(heurlist_add(l, t.m, "lost", probecb, -1, 10, nullptr, 10), 1);
    EXPECT_EQ(l->count, 1);
    heurlist_free(t.m, &l);
  }
}

// The trivial run, the repair and the fixed patterns on small models.
struct Trivial : lyraxtest::MioModel {
  solpool *pool = nullptr;
  sol *c = nullptr;
  Trivial() { EXPECT_EQ(solpool_create(m, &pool, 10, nullptr), 0); }
  ~Trivial() {
    sol_free(m, &c);
    solpool_free(m, &pool);
  }
  void ready() { prob_countinttypes(p); }
  void at(std::vector<double> v) {
    sol_free(m, &c);
    ASSERT_EQ(sol_create(m, p, &c, SOL_ZERO), 0);
    for (int32_t j = 0; j < p->numvar; j++) sol_setvalue(c, p->vars[j], v[j]);
  }
  int32_t run() {
    int64_t seed = 42;
    uint64_t work = 0;
    return heur_trivial_run(m, m->scratch, s, p, pool, c, "test", &seed, &work);
  }
  const sol *best() {
    const sol *b = nullptr;
    return solpool_getbestsol(pool, &b) > 0 ? b : nullptr;
  }
};

TEST(CmioHeurTrivial, RoundsHalvesUpAndKeepsNearIntegers) {
  Trivial t;
  var *a = t.addvar(-10, 10, 1), *b = t.addvar(-10, 10, 1), *c = t.addvar(-10, 10, 1);
  t.ready();
  t.at({2.5, -2.5, 3.000001});
  ASSERT_EQ(t.run(), 0);  // no rows: straight to the local search and the offer
  const sol *s = t.best();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(sol_getvalue(s, a), 3);
  EXPECT_EQ(sol_getvalue(s, b), -2);
  EXPECT_EQ(sol_getvalue(s, c), 3.000001);
}

TEST(CmioHeurTrivial, RepairMovesOnlyWhereItHelps) {
  // x - y = 0.5 with x, y in {0, 1}: no single move lowers the violation.
  {
    Trivial t;
    t.addvar(0, 1, 1);
    t.addvar(0, 1, 1);
    t.addrow({0, 1}, {1, -1}, 0.5, 0.5);
    t.ready();
    t.at({0, 0});
    EXPECT_EQ(t.run(), 0);
    EXPECT_EQ(t.best(), nullptr);
  }
  // x >= 5 with x at its upper bound 3, and y >= 5 with y in [0, inf): neither moves up.
  {
    Trivial t;
    var *x = t.addvar(0, 3), *y = t.addvar(0, 1e30);
    t.addrow({0}, {1}, 5, 1e30);
    t.addrow({1}, {1}, 5, 1e30);
    t.ready();
    t.at({3, 0});
    double act[2] = {3, 0};
    uint64_t work = 0;
    heur_trivial_repair(t.p, t.s, t.m, t.c, act, &work);
    EXPECT_EQ(sol_getvalue(t.c, x), 3);
    EXPECT_EQ(sol_getvalue(t.c, y), 0);
    EXPECT_GT(work, 0u);
  }
  // x + y >= 1 from (0, 0): the repair moves x to its upper bound and the point is offered.
  {
    Trivial t;
    var *x = t.addvar(0, 1, 1, 1), *y = t.addvar(0, 1, 1, 2);
    t.addrow({0, 1}, {1, 1}, 1, 1e30);
    t.ready();
    t.at({0, 0});
    ASSERT_EQ(t.run(), 0);
    const sol *s = t.best();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(sol_getvalue(s, x), 1);
    EXPECT_EQ(sol_getvalue(s, y), 0);
    EXPECT_DOUBLE_EQ(sol_getobjective(s), 1);
  }
}

TEST(CmioHeurTrivial, FixedPatternsAndVarlockRounding) {
  // set_to_zero: 0 inside the bounds, else the lower bound. With zero costs
  // the first feasible pattern stays the best.
  {
    Trivial t;
    var *x = t.addvar(-3, -1), *y = t.addvar(-1, 1);
    t.ready();
    ASSERT_EQ(sol_trivialsetto(t.m, t.m->scratch, t.s, t.p, t.pool), 0);
    const sol *s = t.best();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(sol_getvalue(s, x), -3);
    EXPECT_EQ(sol_getvalue(s, y), 0);
  }
  // "Trivial" with a fractional integer locked both ways offers nothing.
  {
    Trivial t;
    var *x = t.addvar(0, 3, 1), *y = t.addvar(0, 3, 1);
    t.addrow({0, 1}, {1, 1}, 2, 2);
    t.ready();
    ASSERT_GT(x->uplocks, 0);
    ASSERT_GT(x->downlocks, 0);
    x->relaxval = 1.5;
    y->relaxval = 0.5;
    EXPECT_EQ(sol_heurtrivial(nullptr, t.m, t.m->scratch, t.s, t.p, nullptr, t.pool, nullptr), 0);
    EXPECT_EQ(t.best(), nullptr);
    // The same point without the rounding: the trivial run repairs it.
    EXPECT_EQ(sol_heurlocalimprove(nullptr, t.m, t.m->scratch, t.s, t.p, nullptr, t.pool, nullptr), 0);
    ASSERT_NE(t.best(), nullptr);
    EXPECT_DOUBLE_EQ(sol_getvalue(t.best(), x) + sol_getvalue(t.best(), y), 2);
  }
  // The relaxation test offers a feasible relaxation point only.
  {
    Trivial t;
    var *x = t.addvar(0, 3, 1);
    t.addrow({0}, {1}, 1, 2);
    t.ready();
    for (double v : {0.5, 2.0}) {
      x->relaxval = v;
      EXPECT_EQ(sol_heurtestrelax(nullptr, t.m, t.m->scratch, t.s, t.p, nullptr, t.pool, nullptr), 0);
    }
    ASSERT_NE(t.best(), nullptr);
    EXPECT_EQ(t.pool->count, 1);
    EXPECT_EQ(sol_getvalue(t.best(), x), 2);
  }
  // Out of memory in any step gives 1 or loses only the candidate, and leaks nothing.
  for (int64_t k = 1; k <= 12; k++) {
    Trivial t;
    t.addvar(0, 1, 1, 1);
    t.addvar(0, 1, 1, 2);
    t.addrow({0, 1}, {1, 1}, 1, 1e30);
    t.ready();
    t.failnext(k);
    const int32_t st = sol_trivialsetto(t.m, t.m->scratch, t.s, t.p, t.pool);
    EXPECT_TRUE(st == 0 || st == 1) << k;
  }
}

TEST(CmioHeurTrivial, LocalSearchMoves) {
  // One row over x and y, act by position; each case moves x alone.
  struct Case {
    const char *what;
    double lb, ub, cost, x0, rowlb, rowub, y, expect;
  } cases[] = {
      {"cost 0 never moves", 0, 4, 0, 2, -1e30, 1e30, 0, 2},
      {"infinite upper bound moves down", 0, 1e30, 1, 2, -1e30, 1e30, 0, 0},
      {"violation change 0.5 is rejected", 0, 4, -1, 0, -1e30, 1.5, 0, 0},
      {"violation change -1 is accepted", 0, 4, -1, 0, 4, 1e30, 3, 4},
  };
  for (const Case &c : cases) {
    Trivial t;
    var *x = t.addvar(c.lb, c.ub, 0, c.cost);
    var *y = t.addvar(c.y, c.y, 0, 0);
    t.addrow({0, 1}, {1, 1}, c.rowlb, c.rowub);
    // The 0.5 case: a second row that the move relieves by 2 while the first gains 2.5.
    if (c.rowub == 1.5) t.addrow({0}, {-1}, -1e30, -2);
    t.ready();
    t.at({c.x0, c.y});
    std::vector<double> act(t.p->numcon);
    uint64_t work = 0;
    heur_trivial_activities(t.p, act.data(), t.c, &work);
    ASSERT_EQ(heur_feasls_improve(t.p, t.s, t.m->scratch, t.c, act.data(), nullptr, &work), 0);
    EXPECT_EQ(sol_getvalue(t.c, x), c.expect) << c.what;
    EXPECT_DOUBLE_EQ(sol_getobjective(t.c), c.cost * c.expect) << c.what;
    (void)y;
  }
  // The ascending index sort.
  const double key[] = {3, -1, 2, 1e30, 0};
  int32_t idx[] = {0, 1, 2, 3, 4};
  uint64_t w = 0;
  heur_feaspump_sortasc(key, idx, 5, &w);
  const int32_t want[] = {1, 4, 2, 0, 3};
  for (int32_t i = 0; i < 5; i++) EXPECT_EQ(idx[i], want[i]);
  EXPECT_GT(w, 0u);
}

// The selection on a dive state whose arrays are filled by hand.
struct Select : lyraxtest::MioModel {
  heur_divestate *d = nullptr;
  heur_diveselect sel{};
  std::vector<double> scores;
  std::vector<int32_t> pos, flags;
  Select(std::vector<std::vector<double>> vars) {  // {lb, ub, x, cost}
    for (auto &v : vars) addvar(v[0], v[1], 1, v[3]);
    prob_countinttypes(p);
    EXPECT_EQ(heur_dive_createstate(m, &d), 0);
    EXPECT_EQ(heur_dive_setupstate(d, p, nullptr, nullptr, nullptr), 0);
    d->settings = s;
    for (size_t j = 0; j < vars.size(); j++) {
      d->x[j] = vars[j][2];
      d->lower[p->vars[j]->id] = vars[j][0];
      d->upper[p->vars[j]->id] = vars[j][1];
    }
    scores.resize(vars.size());
    pos.resize(vars.size());
    flags.resize(vars.size());
    sel.scores = scores.data();
    sel.positions = pos.data();
    sel.flags = flags.data();
    sel.seed = (uint64_t)s->seed;
    sel.score = heur_dive_scoreabs;
  }
  ~Select() { heur_dive_freestate(&d); }
  int32_t pick() {
    const var *v = heur_dive_select(&sel, d);
    return v ? v->index : -1;
  }
};

TEST(CmioHeurDive, SelectionOrderAndTies) {
  // No fractional value, or only at equal bounds: none.
  {
    Select t({{0, 5, 2, 0}, {3.5, 3.5, 3.5, 0}});
    EXPECT_EQ(t.pick(), -1);
  }
  // Flag 1 (width one) first even with a lower score.
  {
    Select t({{0, 10, 7.5, 0}, {0, 1, 0.5, 0}});
    EXPECT_EQ(t.pick(), 1);
  }
  // Scores within 1e-10 tie and the generator picks; the same seed repeats its picks.
  {
    std::vector<int32_t> seen;
    for (int32_t rep = 0; rep < 2; rep++) {
      Select t({{0, 1, 0.7, 0}, {0, 1, 0.7 + 5e-11, 0}, {0, 10, 0.1, 0}});
      std::vector<int32_t> picks;
      for (int32_t k = 0; k < 20; k++) picks.push_back(t.pick());
      for (int32_t v : picks) EXPECT_TRUE(v == 0 || v == 1);
      if (rep == 0) {
        seen = picks;
        EXPECT_NE(std::count(picks.begin(), picks.end(), 0), 0);
        EXPECT_NE(std::count(picks.begin(), picks.end(), 1), 0);
      } else {
        EXPECT_EQ(picks, seen);
      }
    }
  }
  // [flag 1, 2], [flag 0, 5], [flag 0, 1]: e = 2, the pick is among the first two.
  {
    Select t({{2, 3, 2.5, 0}, {0, 9, 5.5, 0}, {0, 9, 1.5, 0}});
    std::vector<int32_t> picks;
    uint64_t seed = t.sel.seed;
    for (int32_t k = 0; k < 20; k++) picks.push_back(t.pick());
    for (int32_t k = 0; k < 20; k++) {
      const int32_t r = mioutil_lcgnext(&seed);
      // the first two in the sorted order: position 0 (flag 1), then position 1
      EXPECT_EQ(picks[k], r % 2 == 0 ? 0 : 1) << k;
    }
  }
}

TEST(CmioHeurDive, ScoresAndDirections) {
  Select t({{0, 5, 2.5, 0}, {0, 5, 1.25, 3}, {0, 5, 1.75, -2}});
  const var *a = t.p->vars[0], *b = t.p->vars[1], *c = t.p->vars[2];
  EXPECT_EQ(heur_dive_dirnearest(t.d, a), 1);  // halves go up
  EXPECT_EQ(heur_dive_dirnearest(t.d, b), 0);
  EXPECT_EQ(heur_dive_dirnearest(t.d, c), 1);
  EXPECT_EQ(heur_dive_dircost(t.d, a), 1);  // cost 0 goes up
  EXPECT_EQ(heur_dive_dircost(t.d, c), 0);
  EXPECT_EQ(heur_dive_scorevectorlength(t.d, a), 0);
  EXPECT_DOUBLE_EQ(heur_dive_scorevectorlength(t.d, b), -3 * 0.75 / 1);
  EXPECT_DOUBLE_EQ(heur_dive_scorevectorlength(t.d, c), -2 * 0.75 / 1);
  EXPECT_DOUBLE_EQ(heur_dive_scoreminfrac(t.d, b), -0.25);
  EXPECT_DOUBLE_EQ(heur_dive_scoreabs(t.d, c), 1.75);
}

TEST(CmioHeurDive, StateFailuresFreeEverything) {
  for (int64_t k = 1; k <= 20; k++) {
    lyraxtest::MioModel t;
    t.addvar(0, 1, 1);
    t.addvar(0, 1, 0);
    heur_divestate *d = nullptr;
    t.failnext(k);
    int32_t st = heur_dive_createstate(t.m, &d);
    if (!st) st = heur_dive_setupstate(d, t.p, nullptr, nullptr, nullptr);
    EXPECT_TRUE(st == 0 || st == 1);
    heur_dive_freestate(&d);
    EXPECT_EQ(d, nullptr);
  }
}

}  // namespace

#include "cmio/heur_rins.h"
#include "cmio/lrxisearch.h"
#include "cmio/optistart.h"
#include "support/miosearch.h"

namespace {

TEST(CmioHeurRins, EligibilityAndSuccess) {
  lyraxtest::MioModel t;
  heur_rins_state *r = nullptr;
  ASSERT_EQ(heur_rins_create(t.m, &r), 0);
  lrxi_stats *st = nullptr;
  ASSERT_EQ(lrxi_createstats(t.m, &st), 0);
  st->counters->evals = 100000;
  t.s->rinsmaxnodes = 50;
  struct Case {
    int64_t rounds, fails, work;
    int32_t maxnodes, level, eligible;
  } cases[] = {
      {0, 0, 0, 50, 3, 1},      {7, 0, 0, 50, 3, 1},     {10, 0, 0, 50, 3, 1},   {11, 0, 0, 50, 3, 0},
      {7, 1, 0, 50, 3, 0},      {20, 1, 0, 50, 3, 1},    {20, 2, 0, 50, 3, 1},   {20, 3, 0, 50, 3, 0},
      {0, 0, 10000, 50, 3, 1},  {0, 0, 10001, 50, 3, 0}, {0, 0, 0, 0, 3, 0},     {0, 0, 0, 50, 1, 0},
  };
  for (const Case &c : cases) {
    st->counters->rounds = c.rounds;
    r->fails = c.fails;
    r->work = c.work;
    t.s->rinsmaxnodes = c.maxnodes;
    t.s->heuristiclevel = c.level;
    EXPECT_EQ(heur_rins_eligible(r, st, t.s), c.eligible) << c.rounds << " " << c.fails << " " << c.work;
  }
  EXPECT_FALSE(heur_rins_improves(r, 1000.0, 999.9995));
  EXPECT_TRUE(heur_rins_improves(r, 1.0, 0.5));
  EXPECT_FALSE(heur_rins_improves(r, 1.0, 1.0));
  // A problem with cones gets node limit 0 from the automatic settings.
  set *s2 = nullptr;
  ASSERT_EQ(set_create(t.m, &s2), 0);
  lrxi_resolveauto(s2, 1, 10);
  EXPECT_EQ(s2->rinsmaxnodes, 0);
  set_free(t.m, &s2);
  // Without a pooled solution nothing is fixed.
  solpool *pool = nullptr;
  ASSERT_EQ(solpool_create(t.m, &pool, 4, nullptr), 0);
  t.addvar(0, 3, 1);
  prob_countinttypes(t.p);
  int32_t optimal = 7, fixed = 7;
  EXPECT_EQ(opti_fixfromincumbent(t.s, t.p, nullptr, pool, &optimal, &fixed), 0);
  EXPECT_EQ(optimal, 0);
  EXPECT_EQ(fixed, 0);
  EXPECT_EQ(t.p->vars[0]->ub, 3);
  solpool_free(t.m, &pool);
  lrxi_freestats(t.m, &st);
  heur_rins_free(t.m, &r);
}

// The root pass's node holds the root relaxation's basis, so that each dive of
// the pass starts from the root optimum; without a root relaxation it holds none.
TEST(CmioHeurRootPass, RootNodeHoldsTheRootBasis) {
  lyraxtest::MioSearch f;
  ASSERT_EQ(f.read(lyraxtest::shared_data("miplib3/p0033.mps.gz")), 0);
  f.s->nodeoptimizer = f.s->rootoptimizer = LRX_OPTIMIZER_DUAL_SIMPLEX;
  lrxi_resolveauto(f.s, f.p->numcone, f.p->numint);
  ASSERT_EQ(f.setup(), 0);
  ASSERT_EQ(lrxi_solveroot(f.o, 1, f.root), 0);
  babjob *job = f.o->jobs[0];
  const int32_t m = opti_getnumcon(job->relax), n = opti_getnumvar(job->relax);
  std::vector<int32_t> con(m), var(n), got(std::max(m, n));
  ASSERT_EQ(opti_getbasiskeys(job->relax, con.data(), var.data()), 0);
  for (opti_relax *r : {job->relax, static_cast<opti_relax *>(nullptr)}) {
    node *root = nullptr;
    ASSERT_EQ(lrxi_rootpassnode(f.o, job->prob, r, &root), 0);
    if (!r) {
      EXPECT_EQ(root->basis, nullptr);
    } else {
      ASSERT_NE(root->basis, nullptr);
      EXPECT_EQ(root->basis->numcon, m);
      nodebasis_unpack(root->basis->concodes, got.data(), m);
      EXPECT_EQ(std::vector<int32_t>(got.begin(), got.begin() + m), con);
      nodebasis_unpack(root->basis->varcodes, got.data(), n);
      EXPECT_EQ(std::vector<int32_t>(got.begin(), got.begin() + n), var);
    }
    node_discard(&root, f.m, f.o->mutexes);
  }
}

// Out of memory at points spread over the root pass and over a RINS run on
// shared instances: status 1 or a normal end, and nothing left allocated
// (the fixture checks) once the object goes.
TEST(CmioHeurRins, OutOfMemorySweeps) {
  for (const char *name : {"p0033", "flugpl", "stein27"}) {
    for (int32_t part = 0; part < 2; part++) {
      int64_t total = -1;
      for (int64_t fail = 0;;) {
        lyraxtest::MioSearch f;
        ASSERT_EQ(f.read(lyraxtest::shared_data((std::string("miplib3/") + name + ".mps.gz").c_str())), 0);
        f.s->nodeoptimizer = f.s->rootoptimizer = LRX_OPTIMIZER_DUAL_SIMPLEX;
        lrxi_resolveauto(f.s, f.p->numcone, f.p->numint);
        ASSERT_EQ(f.setup(), 0);
        ASSERT_EQ(lrxi_solveroot(f.o, 1, f.root), 0);
        babjob *job = f.o->jobs[0];
        if (part == 1) {
          ASSERT_EQ(lrxi_rootheuristics(f.o, job->prob, job->relax), 0);
          ASSERT_EQ(lrxi_reclaimnodes(f.o), 0);
        }
        const int64_t before = f.fa.count;
        if (fail) f.failnext(fail);
        heur_rins_state *rins = static_cast<heur_rins_state *>(f.o->rins);
        const int32_t st = part == 0 ? lrxi_rootheuristics(f.o, job->prob, job->relax)
                                     : heur_rins_run(rins, f.o, f.m, f.o->problem);
        f.fa.fail_at = 0;
        const std::string what = std::string(name) + " part " + std::to_string(part) + " at " + std::to_string(fail);
        EXPECT_TRUE(st == 0 || st == 1) << what << " " << st;
        if (fail == 0) {
          total = f.fa.count - before;
          double best = 0;
          std::printf("%s part %d: %lld allocations, %d solutions, RINS work %lld fails %lld\n", name, part,
                      (long long)total, solpool_getbest(f.o->pool, &best), (long long)rins->work,
                      (long long)rins->fails);
          double z = 0;
          if (part == 1 && solpool_getbest(f.o->pool, &z) > 0) EXPECT_TRUE(rins->work > 0 || rins->fails > 0) << name;
        }
        // Twenty failure points per run in the Release build, ten under the sanitizers.
        fail += std::max<int64_t>(1, total / (lyraxtest::kSanitized ? 10 : 20));
        if (fail > total) break;
      }
    }
  }
}

// A sub-MIP solved for its parent, as RINS solves one: the parent's totals
// grow by exactly the sub-MIP's own totals, although the sub-MIP raises an
// event after every root heuristic and around its root step before its
// first round is folded in.
TEST(CmioHeurRins, SubSearchTotalsReachTheParentOnce) {
  for (const char *name : {"p0033", "stein27"}) {
    lyraxtest::MioSearch f;
    ASSERT_EQ(f.read(lyraxtest::shared_data((std::string("miplib3/") + name + ".mps.gz").c_str())), 0);
    f.s->nodeoptimizer = f.s->rootoptimizer = LRX_OPTIMIZER_DUAL_SIMPLEX;
    lrxi_resolveauto(f.s, f.p->numcone, f.p->numint);
    ASSERT_EQ(f.setup(), 0);
    const lrxi_counters before = *f.o->stats->counters;
    set *ss = nullptr;
    ASSERT_EQ(set_create(f.m, &ss), 0);
    set_copytosub(f.s, ss);
    ss->rinsmaxnodes = 0;
    lrxi *sub = nullptr;
    prob *q = nullptr;
    ASSERT_EQ(lrxi_create(f.m, f.o->sys, f.o->mathenv, f.o->bufenv, ss, &sub), 0);
    ASSERT_EQ(prob_copy(f.o->problem, f.m, ss, &q, 1, 0, 0, 0), 0);
    const int32_t st = lrxi_solvesub(f.o, sub, q, 1);
    EXPECT_TRUE(st == 0 || st > 11) << name << " " << st;
    const lrxi_counters *c = sub->stats->counters, *pc = f.o->stats->counters;
    EXPECT_GT(c->relaxs, 1) << name;
    EXPECT_EQ(pc->nodes - before.nodes, c->nodes) << name;
    EXPECT_EQ(pc->evals - before.evals, c->evals) << name;
    EXPECT_EQ(pc->heurcharge - before.heurcharge, c->heurcharge) << name;
    EXPECT_EQ(pc->relaxs - before.relaxs, c->relaxs) << name;
    EXPECT_EQ(pc->dualiters - before.dualiters, c->dualiters) << name;
    EXPECT_EQ(pc->primaliters - before.primaliters, c->primaliters) << name;
    sub->problem = nullptr;
    lrxi_free(&sub);
    prob_free(f.m, &q);
    set_free(f.m, &ss);
  }
}

}  // namespace

namespace {

// The dive loop on small models over a job's relaxation, with a pick that
// takes the first fractional integer and a direction that counts its calls.
struct Dive : lyraxtest::MioSearch {
  heur_divestate *d = nullptr;
  int32_t directions = 0;
  int32_t aftersolve = 0;  // decisions taken right after a relaxation solve
  int32_t up = 1;
  Dive() { s->nodeoptimizer = s->rootoptimizer = LRX_OPTIMIZER_DUAL_SIMPLEX; }
  ~Dive() { heur_dive_freestate(&d); }
  int32_t run() {
    int32_t st = setup();
    if (st) return st;
    babjob *job = o->jobs[0];
    if ((st = heur_dive_createstate(m, &d)) || (st = heur_dive_setupstate(d, p, job->relax, nullptr, nullptr)))
      return st;
    heur_dive_setbasebounds(d, p);
    d->progressdata = this;  // no progress function: the direction finds the fixture here
    return heur_dive_loop(
        d, m, s, p, root, o->pool,
        [](heur_diveselect *, const heur_divestate *ds) -> const var * {
          for (int32_t j = 0; j < ds->prob->numint; j++) {
            const double x = ds->x[j];
            if (std::fabs(x - std::floor(x + 0.5)) > 1e-5 && ds->lower[ds->prob->vars[j]->id] != ds->upper[ds->prob->vars[j]->id])
              return ds->prob->vars[j];
          }
          return nullptr;
        },
        reinterpret_cast<heur_diveselect *>(this),
        [](const heur_divestate *ds, const var *) -> int32_t {
          Dive *self = reinterpret_cast<Dive *>(ds->progressdata);
          self->directions++;
          if (ds->solved) self->aftersolve++;
          return self->up;
        },
        0);
  }
};

TEST(CmioHeurDive, LoopOnSmallModels) {
  // All integral at the node: at most n / 10 extra solves, then everything rounded,
  // one final solve and the point submitted.
  for (int32_t n : {5, 25}) {
    Dive t;
    for (int32_t j = 0; j < n; j++) t.addvar(0, 1, 1, 1);
    std::vector<int32_t> pos(n);
    std::vector<double> one(n, 1.0);
    for (int32_t j = 0; j < n; j++) pos[j] = j;
    t.addrow(pos, one, 0, 1e30);
    ASSERT_EQ(t.run(), 0) << n;
    // One extra solve when the quotient allows it (it stays integral), then the final one.
    EXPECT_EQ(t.d->solves, (n / 10 > 0 ? 1 : 0) + 1) << n;
    EXPECT_EQ(t.best(), 0) << n;
    EXPECT_EQ(t.directions, 0);
  }
  // x - y = 0, y <= 0.6, maximize x: up is infeasible, one backtrack goes down
  // and the dive submits x = 0.
  {
    Dive t;
    t.addvar(0, 1, 1, -1);
    t.addvar(0, 0.6, 0, 0);
    t.addrow({0, 1}, {1, -1}, 0, 0);
    ASSERT_EQ(t.run(), 0);
    EXPECT_EQ(t.directions, 1);
    EXPECT_EQ(t.best(), 0);
  }
  // 12 binaries each held to 1/2 by 2x <= 1, maximized: one solve, then every
  // decision up is refuted by propagation and backtracked down without a
  // solve; the propagated point is then integral, so one extra solve (12 / 10)
  // and the final one submit x = 0. Only the first decision follows a solve.
  {
    Dive t;
    for (int32_t j = 0; j < 12; j++) {
      t.addvar(0, 1, 1, -1);
      t.addrow({j}, {2}, -1e30, 1);
    }
    ASSERT_EQ(t.run(), 0);
    EXPECT_EQ(t.directions, 12);
    EXPECT_EQ(t.aftersolve, 1);
    EXPECT_EQ(t.d->solves, 2);
    EXPECT_EQ(t.best(), 0);
  }
  // x + y <= 1.5 with x, y binary, maximize x + y: one of them is 1/2 at the
  // node; the decision up on it cuts the other to 0 by propagation, the
  // clamped point is integral and the final solve submits -1.
  {
    Dive t;
    t.addvar(0, 1, 1, -1);
    t.addvar(0, 1, 1, -1);
    t.addrow({0, 1}, {1, 1}, -1e30, 1.5);
    ASSERT_EQ(t.run(), 0);
    EXPECT_EQ(t.directions, 1);
    EXPECT_EQ(t.aftersolve, 1);
    EXPECT_EQ(t.d->solves, 1);
    EXPECT_EQ(t.best(), -1);
  }
  // 2x = 1 for an integer x: both directions fail, the dive ends without a solution.
  {
    Dive t;
    t.addvar(0, 1, 1, 1);
    t.addrow({0}, {2}, 1, 1);
    ASSERT_EQ(t.run(), 0);
    EXPECT_EQ(t.directions, 1);
    EXPECT_EQ(t.d->backtracked, 1);
    EXPECT_EQ(t.best(), 1e300);
  }
}

// 60 binaries each held to 1/2 by a row of its own, maximized: every
// variable takes a decision up, a propagated infeasibility and a backtrack
// down, 121 rounds in all. The progress function hears rounds 50 and 100
// with event 11; a stop it answers ends the dive with that status.
TEST(CmioHeurDive, ProgressEveryFiftyRounds) {
  for (int32_t stop : {0, 12}) {
    Dive t;
    for (int32_t j = 0; j < 60; j++) {
      t.addvar(0, 1, 1, -1);
      t.addrow({j}, {2}, -1e30, 1);
    }
    struct Heard {
      int32_t calls = 0, code = -1, stop = 0;
    } heard;
    heard.stop = stop;
    ASSERT_EQ(t.setup(), 0);
    babjob *job = t.o->jobs[0];
    ASSERT_EQ(heur_dive_createstate(t.m, &t.d), 0);
    ASSERT_EQ(heur_dive_setupstate(t.d, t.p, job->relax,
                                   [](void *data, int32_t code) {
                                     Heard *h = static_cast<Heard *>(data);
                                     h->calls++;
                                     h->code = code;
                                     return h->stop;
                                   },
                                   &heard),
              0);
    heur_dive_setbasebounds(t.d, t.p);
    heur_diveselect sel{};
    std::vector<double> sc(60);
    std::vector<int32_t> pos(60), fl(60);
    sel.scores = sc.data();
    sel.positions = pos.data();
    sel.flags = fl.data();
    sel.score = heur_dive_scoreabs;
    sel.seed = 42;
    const int32_t st = heur_dive_loop(t.d, t.m, t.s, t.p, t.root, t.o->pool, heur_dive_select, &sel,
                                      heur_dive_dirup, 0);
    EXPECT_EQ(st, stop);
    EXPECT_EQ(heard.calls, stop ? 1 : 2);
    EXPECT_EQ(heard.code, 11);
    if (!stop) EXPECT_EQ(t.best(), 0);
  }
}

TEST(CmioHeurDive, FixingSteps) {
  lyraxtest::MioModel t;
  var *x = t.addvar(0, 5, 1), *y = t.addvar(0, 5, 1);
  t.addrow({0, 1}, {1, 1}, 0, 8);
  prob_countinttypes(t.p);
  heur_divestate *d = nullptr;
  ASSERT_EQ(heur_dive_createstate(t.m, &d), 0);
  ASSERT_EQ(heur_dive_setupstate(d, t.p, nullptr, nullptr, nullptr), 0);
  d->settings = t.s;
  for (int32_t j = 0; j < 2; j++) d->lower[j] = 0, d->upper[j] = 5;
  ASSERT_EQ(domprop_init(d->prop, t.p, t.m, t.s, d->lower, d->upper, 0), 0);
  // Within the tolerance of an integer: fixed there whatever the direction.
  for (int32_t up : {0, 1}) {
    d->x[0] = 2.000001;
    d->lower[x->id] = 0, d->upper[x->id] = 5;
    ASSERT_EQ(domprop_init(d->prop, t.p, t.m, t.s, d->lower, d->upper, 0), 0);
    heur_dive_fixcand(d, t.s, x, up);
    EXPECT_EQ(d->lower[x->id], 2);
    EXPECT_EQ(d->upper[x->id], 2);
  }
  // Otherwise by the direction, and the row's activities follow the bound.
  d->x[1] = 2.5;
  heur_dive_fixcand(d, t.s, y, 1);
  EXPECT_EQ(d->lower[y->id], 3);
  EXPECT_EQ(d->upper[y->id], 5);
  EXPECT_EQ(d->prop->minact[t.p->cons[0]->id], 2 + 3);
  // Without an incumbent the start fixing does nothing (and needs no relaxation).
  solpool *pool = nullptr;
  ASSERT_EQ(solpool_create(t.m, &pool, 4, nullptr), 0);
  EXPECT_EQ(heur_dive_startfix(d, pool), 0);
  EXPECT_EQ(d->lower[y->id], 3);
  solpool_free(t.m, &pool);
  heur_dive_freestate(&d);
}

}  // namespace

namespace {

// The start values' construction on minimize -2 x - y with x integer in
// [0, ub], y in [0, yub] and x + y <= 4.4 (>= 4 for the infeasible start): a
// value within the tolerance of an integer is kept, another is rounded, one
// outside the bounds ends without a solve, an infeasible fixing (twice)
// leaves the state at -1, and without the start flag nothing is tried.
TEST(CmioHeur, StartValuesConstructed) {
  struct Case {
    const char *what;
    double start, xub, yub, rowlb, rowub;
    int32_t flag, construct;
    double obj;
  } cases[] = {
      {"2.4 rounds to 2", 2.4, 5, 10, -1e30, 4.4, 1, 1, -4 - 2.4},
      {"2.000001 is kept", 2.000001, 5, 10, -1e30, 4.4, 1, 1, -4.000002 - 2.399999},
      {"3 on [0, 2] is refused", 3, 2, 10, -1e30, 4.4, 1, -1, NAN},
      {"infeasible at 2", 2, 5, 1, 4, 1e30, 1, -1, NAN},
      {"no start values", 2, 5, 10, -1e30, 4.4, 0, 0, NAN},
  };
  for (const Case &c : cases) {
    lyraxtest::MioSearch f;
    f.s->nodeoptimizer = f.s->rootoptimizer = LRX_OPTIMIZER_DUAL_SIMPLEX;
    var *x = f.addvar(0, c.xub, 1, -2);
    f.addvar(0, c.yub, 0, -1);
    f.addrow({0, 1}, {1, 1}, c.rowlb, c.rowub);
    ASSERT_EQ(f.setup(), 0);
    x->solval = c.start;
    x->relaxval = 0.25;
    f.s->startsolution = c.flag;
    ASSERT_EQ(opti_constructsol(f.o, f.m, f.s, f.p), 0) << c.what;
    EXPECT_EQ(f.o->constructed, c.construct) << c.what;
    EXPECT_EQ(x->relaxval, 0.25) << c.what;  // the root's values stay for the heuristics
    if (c.construct == 1) {
      EXPECT_NEAR(f.o->constructedobj, c.obj, 1e-9) << c.what;
      EXPECT_NEAR(f.best(), c.obj, 1e-9) << c.what;
    } else {
      EXPECT_EQ(f.best(), 1e300) << c.what;
    }
  }
}

}  // namespace

namespace {

// min x + y, x + y >= 2 over integers in [0, 5]: the relaxation has x = 2
// basic and y = 0 at its bound, as the incumbent (2, 0). Only y is fixed.
TEST(CmioHeurRins, FixingSkipsBasicVariables) {
  lyraxtest::MioSearch f;
  f.s->nodeoptimizer = f.s->rootoptimizer = LRX_OPTIMIZER_DUAL_SIMPLEX;
  var *x = f.addvar(0, 5, 1, 1), *y = f.addvar(0, 5, 1, 1.5);
  f.addrow({0, 1}, {1, 1}, 2, 1e30);
  ASSERT_EQ(f.setup(), 0);
  opti_relax *r = f.o->jobs[0]->relax;
  ASSERT_EQ(opti_optimize(r), 0);
  ASSERT_EQ(opti_storerelaxsol(f.p, r), 0);
  ASSERT_EQ(opti_getbasis(f.p, r), 0);
  ASSERT_EQ(f.p->relaxsolsta, LRX_SOL_STA_OPTIMAL);
  ASSERT_NEAR(x->relaxval, 2, 1e-9);
  ASSERT_EQ(x->basis, 1);
  sol *inc = nullptr;
  ASSERT_EQ(sol_create(f.m, f.p, &inc, SOL_ZERO), 0);
  sol_setvalue(inc, x, 2);
  ASSERT_EQ(solpool_add(f.m, f.o->pool, f.p, inc), 0);
  sol_free(f.m, &inc);
  int32_t optimal = 0, fixed = 0;
  ASSERT_EQ(opti_fixfromincumbent(f.s, f.p, r, f.o->pool, &optimal, &fixed), 0);
  EXPECT_EQ(optimal, 1);
  EXPECT_EQ(fixed, 1);
  EXPECT_EQ(x->lb, 0);
  EXPECT_EQ(x->ub, 5);
  EXPECT_EQ(y->lb, 0);
  EXPECT_EQ(y->ub, 0);
  // A relaxation that is not optimal: nothing fixed, optimal 0.
  f.p->relaxsolsta = LRX_SOL_STA_UNKNOWN;
  ASSERT_EQ(opti_fixfromincumbent(f.s, f.p, r, f.o->pool, &optimal, &fixed), 0);
  EXPECT_EQ(optimal, 0);
  EXPECT_EQ(fixed, 0);
}

}  // namespace
