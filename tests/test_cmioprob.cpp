// The mixed-integer problem model: invariants under random change sequences,
// the record operations' edge cases, teardown with shared storage, row term
// order, printers and out-of-memory sweeps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cmio/clique.h"
#include "cmio/cone.h"
#include "cmio/lrxicon.h"
#include "cmio/mioutil.h"
#include "cmio/presolve.h"
#include "cmio/prob.h"
#include "cmio/separator.h"
#include "cmio/var.h"
#include "support/probcheck.h"
#include "support/cmiofix.h"

namespace {

using lyraxtest::prob_check;

// Exercises the problem model by building small problems, changing them through the record
// operations and comparing the results with values worked out by hand. Model owns the allocator,
// the settings, the problem and an event handler that reports to a Counter, so a test can see
// which rows were notified and can make a notification fail. After changes prob_check looks for
// contradictions among rows, columns, locks and activities, and an empty string means that it
// found none. Allocation failures are set through fail_at, an absolute allocation count that goes
// back to 0 before teardown. Copies made by copyprob and buildall may share column storage with
// their source, which makes reference counts part of what is tested.
struct Counter {
  int32_t calls = 0;
  // Status that count returns for each event. A nonzero value comes back from the operation that
  // sent the event: with 9 here, var_setcost returns 9 and leaves the cost alone.
  int32_t failwith = 0;
  std::vector<const lrxicon *> rows;
};

// The object is cast to a row without a check, so this handler may be registered only for events
// that carry a row. The call is recorded before the status is returned, so a failing notification
// counts too.
int32_t count(const event *ev, void *ud) {
  auto *c = static_cast<Counter *>(ud);
  c->calls++;
  c->rows.push_back(static_cast<const lrxicon *>(ev->object));
  return c->failwith;
}

// The handler keeps the address of the counter member, so a Model must stay where it was built and
// must not be copied or moved while the problem exists.
struct Model : lyraxtest::MioMem {
  set *s = nullptr;
  prob *p = nullptr;
  Counter counter;
  eventhandler *h = nullptr;
  Model() {
    EXPECT_EQ(set_create(m, &s), 0);
    EXPECT_EQ(prob_create(m, &p, s), 0);
    EXPECT_EQ(eventhandler_create(m, count, &counter, "counter", &h), 0);
    EXPECT_EQ(eventdispatcher_addhandler(p->events, h, 1), 0);
  }
  // The problem goes first because its dispatcher refers to the handler and it was created with
  // the settings. A test may already have freed it; p is then null and prob_free still returns 0.
  ~Model() {
    fa.fail_at = 0;
    EXPECT_EQ(prob_free(m, &p), 0);
    EXPECT_EQ(p, nullptr);
    eventhandler_free(m, &h);
    set_free(m, &s);
  }
  // The fields are written directly, which is possible because the variable is in no row yet. They
  // are set before the name is made, since the default name depends on them: in Printers the first
  // variable becomes bx0 and the second, of type 0, cx1.
  var *addvar(double lb, double ub, int32_t type = 0, double cost = 0) {
    var *v = nullptr;
    EXPECT_EQ(var_create(m, &v, p), 0);
    v->lb = lb;
    v->ub = ub;
    v->type = type;
    v->cost = cost;
    char name[32];
    var_defaultname(v, "", name);
    EXPECT_EQ(var_setname(v, m, name), 0);
    EXPECT_EQ(prob_addvar(p, v), 0);
    return v;
  }
  // pos holds positions in the variable list, not ids. Adding the row gives the problem its
  // reference; activation then links the entries into the columns, which copyprob leaves out
  // because its columns already hold them.
  lrxicon *addrow(std::vector<int32_t> pos, std::vector<double> val, double lb, double ub) {
    lrxicon *r = nullptr;
    EXPECT_EQ(lrxicon_fromarrays(m, p, val.data(), pos.data(), (int32_t)pos.size(), &r, lb, ub), 0);
    char name[32];
    lrxicon_defaultname(r, "", name);
    EXPECT_EQ(lrxicon_setname(r, m, name), 0);
    EXPECT_EQ(prob_addcon(p, r, nullptr), 0);
    EXPECT_EQ(lrxicon_activate(r, m), 0);
    // The release goes through a second pointer, so r, which is returned, is not touched by it.
    lrxicon *own = r;
    lrxicon_release(m, &own);  // the problem keeps its reference
    return r;
  }
};

#define CHECK_MODEL(pp) ASSERT_EQ(prob_check(pp), "")

// A copy of the whole problem the way the search copies it: variables with
// their ids and positions, rows duplicated in order (not linked again, the
// copied columns already hold the entries).
prob *copyprob(Model &t, int32_t copycolumn) {
  prob *cp = nullptr;
  EXPECT_EQ(prob_create(t.m, &cp, t.s), 0);
  // Both id counters are carried over so that records added to the copy later cannot take an id
  // that a copied one already has.
  cp->nextvarid = t.p->nextvarid;
  cp->nextconid = t.p->nextconid;
  for (int32_t i = 0; i < t.p->numvarall; i++) {
    var *v = nullptr;
    EXPECT_EQ(var_copy(t.p->vars[i], t.m, cp, &v, copycolumn, 1, 1, 1), 0);
    EXPECT_EQ(prob_addvar(cp, v), 0);
  }
  // prob_addvar puts a new variable at the end of the active part, so after the loop all copies
  // count as active, in source order. Setting numvar back turns the tail into the inactive part
  // again.
  cp->numvar = t.p->numvar;
  for (int32_t k = 0; k < t.p->numcon; k++) {
    lrxicon *r = nullptr;
    EXPECT_EQ(lrxicon_copy(t.p->cons[k], t.m, cp, &r, 1), 0);
    EXPECT_EQ(prob_addcon(cp, r, nullptr), 0);
    // Drops the creator's reference; the copy of the problem keeps the row through its own.
    lrxicon_release(t.m, &r);
  }
  return cp;
}

TEST(CmioProb, RandomSequencesKeepEveryInvariant) {
  for (uint32_t seed : {1u, 2u, 3u, 17u}) {
    SCOPED_TRACE(seed);
    Model t;
    std::mt19937 rng(seed);
    // n must be positive, which is why the branches below test the counts before they pick. Taking
    // the remainder directly, without a library distribution, keeps the mapping from generator
    // output to number the same on every standard library.
    auto pick = [&](int32_t n) { return (int32_t)(rng() % (uint32_t)n); };
    // One bound in four is infinite; the others run from -5 to 5 in steps of 0.5. The two bounds
    // are drawn independently, so a lower bound above the upper one does occur and the invariants
    // have to hold for it as well.
    auto bound = [&](bool lower) { return pick(4) == 0 ? (lower ? -1e30 : 1e30) : (double)(pick(21) - 10) / 2; };
    // Multiples of 0.75 from -3.75 to 3.75, with extra weight on 0 so that stored zero entries are
    // common. A product with a finite bound from above is a multiple of 0.375, which a double
    // holds exactly.
    auto coef = [&]() { return pick(8) == 0 ? 0.0 : (double)(pick(11) - 5) * 0.75; };
    for (int i = 0; i < 6; i++) t.addvar(bound(true), bound(false), pick(3), coef());
    for (int step = 0; step < 600; step++) {
      prob *p = t.p;
      int32_t op = pick(13);
      if (op == 0) {
        t.addvar(bound(true), bound(false), pick(3), coef());
      } else if (op == 1 && p->numvar > 0) {
        std::vector<int32_t> pos;
        std::vector<double> val;
        for (int32_t j = 0; j < p->numvar; j++)
          if (pick(3) == 0) pos.push_back(j), val.push_back(coef());
        t.addrow(pos, val, bound(true), bound(false));
      } else if (op == 2 && p->numcon > 0 && p->numvar > 0) {
        // A row may hold a variable once only, so its entries are searched by position before the
        // coefficient is added. Entries with value 0 are still entries and also block the
        // addition.
        lrxicon *r = p->cons[pick(p->numcon)];
        var *v = p->vars[pick(p->numvar)];
        bool in = false;
        for (int32_t e = 0; e < r->len; e++) in |= r->var[e] == v->index;
        if (!in) ASSERT_EQ(lrxicon_addcoef(r, t.m, v, coef()), 0);
      } else if (op == 3 && p->numcon > 0) {
        lrxicon *r = p->cons[pick(p->numcon)];
        if (r->len) ASSERT_EQ(lrxicon_setcoef(r, pick(r->len), coef()), 0);
      } else if (op == 4 && p->numcon > 0) {
        lrxicon *r = p->cons[pick(p->numcon)];
        // The small values reach the path on which lrxicon_changecoef drops an entry from the row
        // and the column; lrxicon_setcoef in the branch above keeps the entry even at 0.
        const double tiny[] = {1e-9, -1e-9, 1e-10, 2.5, -1.0};
        if (r->len) ASSERT_EQ(lrxicon_changecoef(r, pick(r->len), tiny[pick(5)]), 0);
      } else if (op == 5 && p->numvarall > 0) {
        var *v = p->vars[pick(p->numvarall)];
        if (pick(2))
          ASSERT_EQ(var_setlb(v, bound(true)), 0);
        else
          ASSERT_EQ(var_setub(v, bound(false)), 0);
      } else if (op == 6 && p->numcon > 0) {
        lrxicon *r = p->cons[pick(p->numcon)];
        if (pick(2))
          ASSERT_EQ(lrxicon_setlb(r, bound(true)), 0);
        else
          ASSERT_EQ(lrxicon_setub(r, bound(false)), 0);
      } else if (op == 7 && p->numvarall > 0) {
        ASSERT_EQ(var_setcost(p->vars[pick(p->numvarall)], coef()), 0);
      } else if (op == 8 && p->numvarall > 0) {
        ASSERT_EQ(var_settype(p->vars[pick(p->numvarall)], pick(3)), 0);
      } else if (op == 9 && p->numvar > 1) {
        prob_swapvars(p, pick(p->numvar), pick(p->numvar));
      } else if (op == 10 && p->numvar > 3 && pick(3) == 0) {
        // Runs for one draw in three and only with more than three active variables, so
        // deactivation alone cannot bring the active part below three.
        var_deactivate(p->vars[pick(p->numvar)]);
      } else if (op == 11 && p->numcon > 0) {
        ASSERT_EQ(prob_removerow(p, pick(p->numcon)), 0);
      } else if (op == 12) {
        int32_t copycolumn = pick(2);
        // The copy is checked and freed within the step, so the next change to the source does not
        // meet columns that are still shared.
        prob *cp = copyprob(t, copycolumn);
        ASSERT_EQ(prob_check(cp), "");
        prob_free(t.m, &cp);
      } else if (p->numcon > 0) {
        // No value of op belongs to this branch: it is reached when the condition of the drawn
        // operation fails, for example op 10 with too few variables. The two positions may be
        // equal.
        prob_swapcons(p, pick(p->numcon), pick(p->numcon));
      }
      // Checking after each step ties a failure to the one operation that caused it.
      ASSERT_EQ(prob_check(p), "") << "step " << step << " op " << op;
    }
    // Guards the checks below against passing on a problem without rows.
    EXPECT_GT(t.p->numcon, 0);
    prob_sortrowterms(t.p);
    CHECK_MODEL(t.p);
    for (int32_t k = 0; k < t.p->numcon; k++) EXPECT_TRUE(lrxicon_isnonincreasing(t.p->cons[k]));
  }
}

// The checker itself: each kind of breach is reported, and undoing it clears it.
TEST(CmioProb, CheckerSeesBreaches) {
  Model t;
  var *x = t.addvar(0, 2, 1);
  t.addvar(-1, 1);
  lrxicon *r = t.addrow({0, 1}, {1, -3}, 0, 4);
  CHECK_MODEL(t.p);
  // Each entry shifts one stored value by d, so the same function makes the breach with 1 and
  // takes it back with -1. The minimum activity is 1 * 0 - 3 * 1 = -3, and a shift of only 1e-9
  // must already be reported.
  std::vector<std::function<void(int)>> breaches = {
      [&](int d) { x->uplocks += d; },
      [&](int d) { r->minact += d * 1e-9; },
      [&](int d) { r->maxinf += d; },
      [&](int d) { x->colpos[0] += d; },
      [&](int d) { r->numint += d; },
      [&](int d) { x->index += d; },
      [&](int d) { x->colval[0] += d; },
  };
  for (size_t i = 0; i < breaches.size(); i++) {
    breaches[i](1);
    EXPECT_NE(prob_check(t.p), "") << i;
    breaches[i](-1);
    EXPECT_EQ(prob_check(t.p), "") << i;
  }
}

TEST(CmioProb, EdgeCases) {
  Model t;
  var *x = t.addvar(0, 4, 1, 3);
  EXPECT_EQ(x->basis, 2);
  var *y = t.addvar(-1e30, 1e30);  // new variables have infinite bounds
  lrxicon *r = t.addrow({0}, {2.0}, -1e30, 10);
  EXPECT_EQ(r->maxrange, 1e30);  // a new row starts at 1e30; the recomputation finds 4
  lrxicon_computerange(r, 1e30);
  // The range is the width of x's bounds, 4 - 0, without the coefficient 2.
  EXPECT_EQ(r->maxrange, 4.0);
  EXPECT_EQ(r->mininf, 0);
  EXPECT_EQ(r->maxinf, 0);
  // y is unbounded both ways, so it adds one infinite contribution to each activity and raises the
  // range to 1e30.
  ASSERT_EQ(lrxicon_addcoef(r, t.m, y, 1.0), 0);
  EXPECT_EQ(r->mininf, 1);
  EXPECT_EQ(r->maxinf, 1);
  EXPECT_EQ(r->maxrange, 1e30);
  CHECK_MODEL(t.p);
  // Set to 0 keeps the entry; change to |a| = drop tolerance removes it.
  ASSERT_EQ(lrxicon_setcoef(r, 1, 0.0), 0);
  EXPECT_EQ(r->len, 2);
  EXPECT_EQ(r->mininf, 0);
  CHECK_MODEL(t.p);
  ASSERT_EQ(lrxicon_setcoef(r, 1, 1.0), 0);
  // The index is the entry's place in the row, not the variable's position. At exactly the
  // tolerance the entry leaves both row and column; at twice the tolerance, further down, it
  // stays.
  ASSERT_EQ(lrxicon_changecoef(r, 1, t.s->boundtol), 0);
  EXPECT_EQ(r->len, 1);
  EXPECT_EQ(y->collen, 0);
  CHECK_MODEL(t.p);
  ASSERT_EQ(lrxicon_changecoef(r, 0, 2 * t.s->boundtol), 0);
  EXPECT_EQ(r->len, 1);
  EXPECT_EQ(r->val[0], 2 * t.s->boundtol);
  // An empty row.
  lrxicon *e = t.addrow({}, {}, -1, 1);
  EXPECT_EQ(lrxicon_minact(e, 1e30), 0.0);
  EXPECT_EQ(lrxicon_maxact(e, 1e30), 0.0);
  EXPECT_EQ(e->integral, 1);
  lrxicon_computerange(e, 1e30);
  // With no entry to measure, the range stays at -1e30, below any real width.
  EXPECT_EQ(e->maxrange, -1e30);
  // Cost sign changes notify the column's rows; same-sign changes do not.
  lrxicon *r2 = t.addrow({0}, {1.0}, 0, 1);
  // Building rows also notifies, so the counter is cleared first. Going from 3 to 5 keeps the sign
  // and is silent; 5 to 0 and then 0 to -1 each reach the two rows of x, giving 2 and then 4
  // calls.
  t.counter.calls = 0;
  t.counter.rows.clear();
  ASSERT_EQ(var_setcost(x, 5), 0);
  EXPECT_EQ(t.counter.calls, 0);
  ASSERT_EQ(var_setcost(x, 0), 0);
  EXPECT_EQ(t.counter.calls, 2);
  EXPECT_EQ(t.counter.rows, (std::vector<const lrxicon *>{r, r2}));
  ASSERT_EQ(var_setcost(x, -1), 0);
  EXPECT_EQ(t.counter.calls, 4);
  // A failing handler: the cost, the type and the bound stay as they were.
  t.counter.failwith = 9;
  EXPECT_EQ(var_setcost(x, 2), 9);
  EXPECT_EQ(x->cost, -1.0);
  EXPECT_EQ(var_settype(x, 0), 9);
  EXPECT_EQ(x->type, 1);
  EXPECT_EQ(var_setub(x, 1e30), 9);
  EXPECT_EQ(x->ub, 4.0);
  t.counter.failwith = 0;
  CHECK_MODEL(t.p);
  // A row held by a cut outlives its removal.
  lrxicon_addref(r2);
  int32_t id = r2->id;
  // The problem gives up its reference and the extra one keeps the record alive, now with index -1
  // and no slot by id. The test has to release it itself.
  ASSERT_EQ(prob_removerow(t.p, r2->index), 0);
  EXPECT_EQ(r2->index, -1);
  EXPECT_EQ(r2->refcount, 1);
  EXPECT_EQ(t.p->consbyid[id], nullptr);
  CHECK_MODEL(t.p);
  lrxicon_release(t.m, &r2);
  // Zero entries carry no lock at linking or when a side turns.
  var *z = t.addvar(0, 1, 1);
  lrxicon *zr = t.addrow({z->index}, {0.0}, 0, 1);
  EXPECT_EQ(z->uplocks + z->downlocks, 0);
  ASSERT_EQ(lrxicon_setub(zr, 1e30), 0);
  EXPECT_EQ(z->uplocks + z->downlocks, 0);
  // The upper side is infinite by now, so the row reads 0 <= 2z. Only lowering z can break it,
  // hence one down-lock and no up-lock.
  ASSERT_EQ(lrxicon_setcoef(zr, 0, 2.0), 0);
  EXPECT_EQ(z->downlocks, 1);
  EXPECT_EQ(z->uplocks, 0);
  CHECK_MODEL(t.p);
  // A lock count that falls to 1 or less notifies the variable's rows.
  lrxicon *z2 = t.addrow({z->index}, {1.0}, -1e30, 1);
  EXPECT_EQ(z->uplocks, 1);
  t.counter.calls = 0;
  // The second argument changes the up-locks: 1 to 2 is silent, and 2 back to 1 notifies the rows
  // zr and z2.
  ASSERT_EQ(var_updatelocks(z, 1, 0), 0);
  EXPECT_EQ(t.counter.calls, 0);
  ASSERT_EQ(var_updatelocks(z, -1, 0), 0);
  EXPECT_EQ(t.counter.calls, 2);  // both rows of its column
  ASSERT_EQ(lrxicon_setqueued(z2, 0), 0);
  EXPECT_EQ(z2->queued, 0);
  EXPECT_EQ(t.counter.calls, 2);
  // Only setting the flag sends an event; clearing it above left the count at 2.
  ASSERT_EQ(lrxicon_setqueued(z2, 1), 0);
  EXPECT_EQ(z2->queued, 1);
  EXPECT_EQ(t.counter.calls, 3);
  ASSERT_EQ(lrxicon_setub(z2, 1e30), 0);  // its up-lock goes with the side
  EXPECT_EQ(z->uplocks, 0);
  CHECK_MODEL(t.p);
  // Integer counts follow types, and ids are never reused.
  prob_countinttypes(t.p);
  // x and z are of type 1 and y is of type 0. Once z has type 2 it is counted as implied and x
  // alone remains in prob_numbinint.
  EXPECT_EQ(t.p->numint, 2);
  ASSERT_EQ(var_settype(z, 2), 0);
  prob_countinttypes(t.p);
  EXPECT_EQ(t.p->numimplint, 1);
  EXPECT_EQ(prob_numbinint(t.p), 1);
  EXPECT_EQ(prob_getvarbyid(t.p, z->id), z);
  // Only x has a nonzero cost here, -1 on an integer variable, so the objective is integral. The
  // cost 0.5 on the continuous y ends that.
  prob_checkobjintegral(t.p);
  EXPECT_EQ(t.p->objintegral, 1);
  ASSERT_EQ(var_setcost(y, 0.5), 0);
  prob_checkobjintegral(t.p);
  EXPECT_EQ(t.p->objintegral, 0);
  // Bulk reads.
  std::vector<double> dense(t.p->numvar), lbs(t.p->numvar), ubs(t.p->numvar);
  std::vector<int32_t> flags(t.p->numvar), list(t.p->numvar);
  int32_t n = -1;
  prob_getcosts(t.p, dense.data(), flags.data(), list.data(), &n);
  EXPECT_EQ(n, 2);
  EXPECT_DOUBLE_EQ(prob_objnorm(t.p), std::sqrt(1.0 + 0.25));
  prob_getbounds(t.p, lbs.data(), ubs.data());
  EXPECT_EQ(ubs[0], 4.0);
  EXPECT_EQ(prob_maxrowlength(t.p, 0, t.p->numcon), 1);
  EXPECT_EQ(prob_maxrowlength(t.p, 1, 1), 0);
}

TEST(CmioProb, VariableAndRowSwapsAndDeactivation) {
  Model t;
  for (int i = 0; i < 4; i++) t.addvar(0, i + 1.0, i % 2);
  t.addrow({0, 1, 2, 3}, {1, -2, 3, -4}, -5, 5);
  t.addrow({3, 1}, {1, 1}, 0, 1e30);
  var *v1 = t.p->vars[1];
  // The variable trades places with the last active one, so its index goes from 1 to 3, just past
  // the active part. The new variable added next takes position 3 and pushes it on to 4.
  var_deactivate(v1);
  EXPECT_EQ(t.p->numvar, 3);
  EXPECT_EQ(v1->index, 3);
  CHECK_MODEL(t.p);
  var *nv = t.addvar(0, 1);  // goes to the end of the active part
  EXPECT_EQ(nv->index, 3);
  EXPECT_EQ(v1->index, 4);
  CHECK_MODEL(t.p);
  prob_swapcons(t.p, 0, 1);
  prob_swapcons(t.p, 1, 1);
  CHECK_MODEL(t.p);
  // Cut rows to the end of the row list, in list order.
  lrxicon *a = t.addrow({0}, {1}, 0, 1), *b = t.addrow({2}, {1}, 0, 1);
  lrxicon *first = t.p->cons[0];
  lrxicon *cuts[2] = {first, a};
  // Before the call first is at place 0 and a at place 2 of four rows. Afterwards they fill places
  // 2 and 3 in the order of the array, and b has moved forward but is still in the list.
  prob_movecutrows(cuts, 2, t.p);
  EXPECT_EQ(t.p->cons[2], first);
  EXPECT_EQ(t.p->cons[3], a);
  EXPECT_NE(b->index, -1);
  CHECK_MODEL(t.p);
  std::vector<double> rl(4), ru(4);
  prob_getrowbounds(t.p, rl.data(), ru.data());
  for (int k = 0; k < 4; k++) {
    EXPECT_EQ(rl[k], t.p->cons[k]->lb);
    EXPECT_EQ(ru[k], t.p->cons[k]->ub);
  }
  // Cones: add, members point to them, remove the last (index -1 as well).
  cone *c = nullptr;
  int32_t id = -1;
  ASSERT_EQ(cone_create(t.m, t.p, CONE_TYPE_RQUAD, &c, 0.0, &id), 0);
  ASSERT_EQ(cone_addvar(c, t.p->vars[0]), 0);
  ASSERT_EQ(cone_addvar(c, t.p->vars[2]), 0);
  // Members get their pointer to the cone when it enters a problem; from then on cone_addvar sets
  // it at once, as for the third member.
  EXPECT_EQ(t.p->vars[0]->cone, nullptr);  // not yet in a problem
  ASSERT_EQ(prob_addcone(t.p, c), 0);
  EXPECT_EQ(t.p->vars[0]->cone, c);
  EXPECT_EQ(c->index, 0);
  ASSERT_EQ(cone_addvar(c, t.p->vars[1]), 0);
  EXPECT_EQ(t.p->vars[1]->cone, c);
  EXPECT_EQ(cone_isrotated(c), 1);
  int32_t pos[3];
  cone_getmemberpositions(c, pos);
  EXPECT_EQ(pos[1], 2);
  CHECK_MODEL(t.p);
  cone_removemember(c, 2);  // the last member: no other moves
  EXPECT_EQ(t.p->vars[1]->cone, nullptr);
  EXPECT_EQ(cone_nummembers(c), 2);
  EXPECT_EQ(static_cast<var *>(c->members->entries[1]), t.p->vars[2]);
  // Removal hands the cone back instead of freeing it, so the caller owns it until it is added
  // again below.
  cone *back = prob_removecone(t.p, 0);
  EXPECT_EQ(back, c);
  EXPECT_EQ(c->index, -1);
  EXPECT_EQ(t.p->vars[0]->cone, nullptr);
  CHECK_MODEL(t.p);
  ASSERT_EQ(prob_addcone(t.p, c), 0);  // the problem frees it
  EXPECT_STREQ(cone_typename(5), "CONE_TYPE_DUAL_POW");
  EXPECT_STREQ(cone_typename(0), "CONE_TYPE_QUAD");
}

TEST(CmioProb, FreeNullPartialAndShared) {
  Model t;
  prob *none = nullptr;
  EXPECT_EQ(prob_free(t.m, nullptr), 0);
  EXPECT_EQ(prob_free(t.m, &none), 0);
  // Partly built: list slots still empty, no dispatcher lists.
  prob *part = nullptr;
  ASSERT_EQ(prob_create(t.m, &part, t.s), 0);
  ASSERT_EQ(prob_reservevars(part, 5), 0);
  ASSERT_EQ(prob_reservecons(part, 5), 0);
  // The counts are raised by hand over slots that were only reserved, so teardown has to pass over
  // null entries.
  part->numvarall = 3;  // slots 0..2 hold nothing yet
  part->numcon = 2;
  EXPECT_EQ(prob_free(t.m, &part), 0);
  // A copy sharing the columns: freeing it leaves the source intact.
  for (int i = 0; i < 3; i++) t.addvar(0, 2);
  t.addrow({0, 1, 2}, {1, 2, 3}, 0, 4);
  t.addrow({2, 0}, {-1, 1}, -1e30, 0);
  var *src = t.p->vars[0];
  EXPECT_EQ(*src->colref, 1);
  // Sharing raises the reference counts of the column and of the implication lists from 1 to 2;
  // freeing the copy must bring both back to 1 without releasing the arrays.
  prob *cp = copyprob(t, 0);
  EXPECT_EQ(*src->colref, 2);
  EXPECT_EQ(*src->implref, 2);
  EXPECT_EQ(cp->vars[0]->colval, src->colval);
  CHECK_MODEL(cp);
  EXPECT_EQ(prob_free(t.m, &cp), 0);
  EXPECT_EQ(*src->colref, 1);
  EXPECT_EQ(*src->implref, 1);
  CHECK_MODEL(t.p);
  // A duplicated column owns its own arrays.
  cp = copyprob(t, 1);
  EXPECT_NE(cp->vars[0]->colval, src->colval);
  EXPECT_EQ(cp->vars[0]->colcap, cp->vars[0]->collen);
  CHECK_MODEL(cp);
  EXPECT_EQ(prob_free(t.m, &cp), 0);
  // A row held elsewhere when its problem goes keeps one reference fewer.
  lrxicon *held = t.p->cons[1];
  lrxicon_addref(held);
  // This leaves t.p null for the fixture's destructor. The row is released after its problem is
  // gone, so the release must not need the problem.
  EXPECT_EQ(prob_free(t.m, &t.p), 0);
  EXPECT_EQ(held->refcount, 1);
  lrxicon_release(t.m, &held);
}

TEST(CmioProb, RowTermOrder) {
  Model t;
  for (int i = 0; i < 3; i++) t.addvar(0, 1);
  lrxicon *r = t.addrow({0, 1, 2}, {3, -5, 1}, 0, 1);
  // Sorts by falling magnitude, hence -5, 3, 1, while lrxicon_sorttermsbycoef below sorts by
  // signed value, hence 3, 1, -5. Both leave order at 1, so that mark does not tell which of the
  // two ran.
  lrxicon_sortterms(r);
  EXPECT_EQ(r->val[0], -5.0);
  EXPECT_EQ(r->val[1], 3.0);
  EXPECT_EQ(r->val[2], 1.0);
  EXPECT_EQ(r->order, 1);
  CHECK_MODEL(t.p);  // back indices in the columns name the new places
  lrxicon_sorttermsbycoef(r);
  EXPECT_EQ(r->val[0], 3.0);
  EXPECT_EQ(r->val[1], 1.0);
  EXPECT_EQ(r->val[2], -5.0);
  EXPECT_EQ(r->order, 1);
  CHECK_MODEL(t.p);
  uint64_t work = 0;
  // Terms go by falling variable id and order becomes 2, which lets the repeated call below return
  // without adding work. A row with one term costs no work either but is still marked.
  lrxicon_sorttermsbyvar(r, &work);
  EXPECT_GE(work, 2u * (3 - 1));
  EXPECT_EQ(r->order, 2);
  for (int e = 0; e + 1 < 3; e++) EXPECT_GT(lrxicon_getvar(r, e)->id, lrxicon_getvar(r, e + 1)->id);
  CHECK_MODEL(t.p);
  uint64_t before = work;
  lrxicon_sorttermsbyvar(r, &work);  // already in order 2: nothing
  EXPECT_EQ(work, before);
  lrxicon *one = t.addrow({1}, {4}, 0, 1);
  work = 0;
  lrxicon_sorttermsbyvar(one, &work);
  EXPECT_EQ(work, 0u);
  EXPECT_EQ(one->order, 2);
  lrxicon_sortterms(one);
  EXPECT_EQ(one->order, 1);
}

// The full activity pass against its definition, bit for bit: over the terms
// in order, a bound equal to the infinity of either sign counted, any other
// (beyond the infinity, IEEE infinity, signed zeros) summed, a zero
// coefficient skipped.
TEST(CmioProb, ActivitiesCountOnlyTheInfinityOfEitherSign) {
  const double I = 1e30, H = HUGE_VAL;
  struct Case {
    const char *what;
    std::vector<double> lb, ub;
  };
  const Case cases[] = {
      {"finite", {0, -1, 0.5, 2, -3}, {1, 1, 0.75, 4, -1}},
      {"infinite on each side", {-I, 0, -I, 1, -I}, {1, I, 0, I, I}},
      {"beyond the infinity", {-1.5 * I, 0, -1e300, 0, 0}, {0, 2 * I, 0, 1e300, 1}},
      {"IEEE infinity", {-H, 0, 0, -H, 0}, {0, H, 1, 0, 1}},
      {"signed zeros", {-0.0, -0.0, 0.0, -0.0, -0.0}, {-0.0, 0.0, -0.0, -0.0, 0.0}},
      {"all infinite", {-I, -I, -I, -I, -I}, {I, I, I, I, I}},
  };
  // Worked through for the second case without a zeroed entry: all five terms are infinite on the
  // minimum side, giving a count of 5 and a sum of 0. On the maximum side only the last is, and
  // the rest add up to 2 * 1 - 0.25 * 1 = 1.75.
  const std::vector<double> coef = {2, -3, 0.5, -0.25, 7};
  for (const Case &c : cases) {
    // The value -1 is the run in which no coefficient is zeroed.
    for (int32_t zero = -1; zero < 5; zero++) {
      SCOPED_TRACE(std::string(c.what) + " zero coefficient at " + std::to_string(zero));
      Model t;
      for (int i = 0; i < 5; i++) t.addvar(0, 1);
      lrxicon *r = t.addrow({0, 1, 2, 3, 4}, coef, -I, I);
      ASSERT_EQ(r->len, 5);
      for (int i = 0; i < 5; i++) {
        var *v = t.p->vars[r->var[i]];
        // Writing the bounds directly bypasses the incremental updates, so the stored activities
        // are stale and only a complete recomputation can match the sums below.
        v->lb = c.lb[r->var[i]];
        v->ub = c.ub[r->var[i]];
      }
      if (zero >= 0) r->val[zero] = 0.0;
      double mn = 0, mx = 0;
      int32_t ni = 0, xi = 0;
      for (int32_t e = 0; e < r->len; e++) {
        const double a = r->val[e];
        // The skip has to come before the product: 0 times an IEEE infinity is NaN and would spoil
        // the sum.
        if (a == 0) continue;
        const var *v = t.p->vars[r->var[e]];
        const double lo = a > 0 ? v->lb : v->ub, hi = a > 0 ? v->ub : v->lb;
        if (lo == I || lo == -I)
          ni++;
        else
          mn += a * lo;
        if (hi == I || hi == -I)
          xi++;
        else
          mx += a * hi;
      }
      lrxicon_computeactivities(r);
      EXPECT_EQ(r->mininf, ni);
      EXPECT_EQ(r->maxinf, xi);
      // Comparing the bytes also separates 0.0 from -0.0, which == does not. The sums start at
      // +0.0 and adding -0.0 keeps that sign, so an implementation that starts from the first
      // product could differ. Rounding depends on the order of the terms, so that has to agree as
      // well.
      EXPECT_EQ(std::memcmp(&r->minact, &mn, sizeof mn), 0) << r->minact << " " << mn;
      EXPECT_EQ(std::memcmp(&r->maxact, &mx, sizeof mx), 0) << r->maxact << " " << mx;
    }
  }
}

// Googletest allows one capture of stdout at a time, so f must not call captured itself.
std::string captured(const std::function<void()> &f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

TEST(CmioProb, Printers) {
  Model t;
  var *x = t.addvar(0, 1, 1, 2);
  var *y = t.addvar(-1e30, 3);
  lrxicon *r = t.addrow({0, 1}, {1, 2}, -1e30, 5);
  EXPECT_EQ(captured([&] { lrxicon_print(r); }),
            "c0: 1.000000e+00 bx0 2.000000e+00 cx1 <= 5.000000e+00 (minactivity = -1.000000e+30,maxactivity "
            "7.000000e+00)\n");
  lrxicon *q = t.addrow({0}, {1}, 1, 1);
  EXPECT_EQ(captured([&] { lrxicon_print(q); }),
            "c1: 1.000000e+00 bx0 == 1.000000e+00 (minactivity = 0.000000e+00,maxactivity 1.000000e+00)\n");
  lrxicon *g = t.addrow({1}, {-1}, 2, 1e30);
  EXPECT_EQ(captured([&] { lrxicon_print(g); }),
            "c2: 2.000000e+00 <=-1.000000e+00 cx1  (minactivity = -3.000000e+00,maxactivity 1.000000e+30)\n");
  EXPECT_EQ(captured([&] { var_printline(x, "integer"); }), "0.000000e+00 <= bx0 <= 1.000000e+00 integer");
  ASSERT_EQ(var_setlb(x, 1), 0);
  EXPECT_EQ(captured([&] { var_printone(x); }), "bx0 = 1.000000e+00 integer");
  // y has two up-locks: raising it pushes 1x + 2y towards the upper side 5 and -y below the lower
  // side 2. The number in parentheses is the entry's place in that row.
  EXPECT_EQ(captured([&] { var_printcolumn(y); }),
            "-1.000000e+30 <= cx1 <= 3.000000e+00 \nobjcoef: 0.000000e+00\ndownlocks = 0, uplocks = 2\n"
            "c0: 2.000000e+00 cx1 (1)\nc2: -1.000000e+00 cx1 (0)\n");
  EXPECT_EQ(captured([&] { prob_printcosts(t.p); }), "2.000000000000000e+00 ,\nlen = 1\n");
  // An aggregated variable prints its substitution and no bounds.
  var *a = t.addvar(0, 9);
  // The record is put together by hand for a = 2y + 1. Its memory comes from the model's own
  // allocator, since nothing in this test frees it.
  a->postsolve = static_cast<varpostsolve *>(sysenv_calloc(t.sys, __FILE__, __LINE__, 1, sizeof(varpostsolve)));
  a->postsolve->count = 1;
  a->postsolve->coefs = static_cast<double *>(sysenv_alloc(t.sys, __FILE__, __LINE__, 1, sizeof(double)));
  a->postsolve->vars = static_cast<var **>(sysenv_alloc(t.sys, __FILE__, __LINE__, 1, sizeof(var *)));
  a->postsolve->coefs[0] = 2;
  a->postsolve->vars[0] = y;
  a->postsolve->constant = 1;
  EXPECT_EQ(captured([&] { var_printone(a); }), "aggregated variable cx2 = 2.000000e+00 cx1 + 1.000000e+00 ");
  EXPECT_EQ(var_isaggregated(a), 1);
  var_deactivate(a);
  EXPECT_EQ(captured([&] { prob_printinactive(t.p); }), "aggregated variable cx2 = 2.000000e+00 cx1 + 1.000000e+00 \n");
  // Cones and cliques.
  cone *c = nullptr;
  ASSERT_EQ(cone_create(t.m, t.p, CONE_TYPE_RQUAD, &c, 0, nullptr), 0);
  ASSERT_EQ(cone_setname(c, t.m, "k"), 0);
  ASSERT_EQ(cone_addvar(c, x), 0);
  ASSERT_EQ(cone_addvar(c, y), 0);
  ASSERT_EQ(prob_addcone(t.p, c), 0);
  EXPECT_EQ(captured([&] { cone_print(c); }), "cone k : x0 x1  rotated\n");
  std::string all = captured([&] { prob_print(t.p, 1); });
  // rfind with start position 0 can match only at the beginning, so this compares a prefix.
  EXPECT_EQ(all.rfind("numvar = 2\nnumcon = 3\n2.000000e+00 bx0 0.000000e+00 cx1 \nc0: ", 0), 0u);
  EXPECT_NE(all.find("0 bx0 = 1.000000e+00 integer\n1 -1.000000e+30 <= cx1 <= 3.000000e+00 \ncone k : x0 x1  rotated\n"),
            std::string::npos);
  std::string cols = captured([&] { prob_print(t.p, 0); });
  EXPECT_NE(cols.find("printing problem variable\nbx0 = 1.000000e+00 integer\nobjcoef: 2.000000e+00\n"),
            std::string::npos);
  // A literal of 0 or more is the variable itself; a negative literal l is the complement of
  // variable -l - 1, so -5 prints as x'4.
  int32_t lits[2] = {3, -5};
  clique cq{lits, 2};
  EXPECT_EQ(captured([&] { clique_print(&cq); }), "x3 x'4 \n");
  clique *list[2] = {&cq, &cq};
  EXPECT_EQ(captured([&] { cliquelist_print(list, 2); }), "x3 x'4 \nx3 x'4 \n");
  EXPECT_STREQ(separator_resname(0), "LRXI_SEPARATOR_RES_CUTOFF");
  EXPECT_STREQ(separator_resname(2), "LRXI_SEPARATOR_RES_EXEC");
  double values[3] = {0.5, 1.5, 0};
  EXPECT_EQ(captured([&] { lrxicon_printvars(q, values); }),
            "c1: 1.000000e+00 bx0 == 1.000000e+00 (minactivity = 1.000000e+00,maxactivity 1.000000e+00)\n"
            "bx0 = 1.000000e+00 integer (5.000000e-01)\n");
}

// Builds a small problem with names, rows, a cone and copies; any failure
// abandons it. Returns the first status.
int32_t buildall(Model &t) {
  prob *p = nullptr;
  int32_t st = prob_create(t.m, &p, t.s);
  for (int i = 0; st == 0 && i < 4; i++) {
    var *v = nullptr;
    st = var_create(t.m, &v, p);
    if (st == 0) st = var_setname(v, t.m, "v");
    if (st == 0) {
      v->lb = 0;
      v->ub = 3;
      v->type = i % 2;
      st = prob_addvar(p, v);
    }
    // A variable that did not get into the problem still belongs to this function; v is null if
    // the creation itself failed.
    if (st) var_free(t.m, &v);
  }
  for (int k = 0; st == 0 && k < 3; k++) {
    int32_t pos[3] = {0, 1 + k, 3};
    double val[3] = {1, -2, 3};
    lrxicon *r = nullptr;
    st = lrxicon_fromarrays(t.m, p, val, pos, 3, &r, 0, 5);
    if (st == 0) st = lrxicon_setname(r, t.m, "r");
    if (st == 0) st = prob_addcon(p, r, nullptr);
    if (st == 0) st = lrxicon_activate(r, t.m);
    // Runs on failure as well: it drops the local reference, and a row that did enter the problem
    // lives on through the problem's own.
    lrxicon_release(t.m, &r);
  }
  cone *c = nullptr;
  if (st == 0) st = cone_create(t.m, p, CONE_TYPE_QUAD, &c, 0, nullptr);
  if (st == 0) st = cone_addvar(c, p->vars[0]);
  if (st == 0) st = cone_addvar(c, p->vars[1]);
  if (st == 0) st = cone_setname(c, t.m, "k");
  if (st == 0) st = prob_addcone(p, c);
  // A negative index means that the cone never entered the problem, so it is freed here. Otherwise
  // prob_free takes it, and freeing it here too would release it twice.
  if (st && c && c->index < 0) cone_free(t.m, &c);
  prob *cp = nullptr;
  if (st == 0) st = prob_create(t.m, &cp, t.s);
  for (int i = 0; st == 0 && i < 4; i++) {
    var *v = nullptr;
    // Even variables share their column with the source and odd ones duplicate it, so the failures
    // strike both ways of copying.
    st = var_copy(p->vars[i], t.m, cp, &v, i % 2, i % 2, 0, i % 2);
    if (st == 0) {
      st = prob_addvar(cp, v);
      if (st) var_free(t.m, &v);
    }
  }
  for (int k = 0; st == 0 && k < 3; k++) {
    lrxicon *r = nullptr;
    st = lrxicon_copy(p->cons[k], t.m, cp, &r, k % 2);
    if (st == 0) st = prob_addcon(cp, r, nullptr);
    lrxicon_release(t.m, &r);
  }
  cone *cc = nullptr;
  if (st == 0) st = cone_copy(t.m, p->cones[0], cp, &cc);
  // The copied cone is never added to cp, so it is freed on success and failure alike.
  cone_free(t.m, &cc);
  if (st == 0) {
    EXPECT_EQ(prob_check(p), "");
    prob_sortrowterms(p);
    EXPECT_EQ(prob_check(p), "");
  }
  prob_free(t.m, &cp);
  prob_free(t.m, &p);
  return st;
}

TEST(CmioProb, OutOfMemorySweep) {
  int64_t k = 1;
  // Each round makes the k-th allocation after the setup fail, on a fresh Model. The loop ends at
  // the first k beyond the last allocation, where nothing failed and the build must succeed.
  for (;; k++) {
    Model t;
    t.fa.fail_at = t.fa.count + k;
    int32_t st = buildall(t);
    t.fa.fail_at = 0;
    if (!t.fa.failed) {
      EXPECT_EQ(st, 0);
      break;
    }
    EXPECT_EQ(st, 1) << "allocation " << k;
  }
  // Shows that the sweep really covered a fair number of allocations and did not end at once.
  EXPECT_GT(k, 30);
}

TEST(CmioProb, ReserveFailureKeepsLists) {
  Model t;
  t.addvar(0, 1);
  t.fa.fail_at = t.fa.count + 1;
  EXPECT_EQ(prob_reservevars(t.p, 10), 1);
  EXPECT_EQ(t.p->varscap, 1);
  t.fa.fail_at = t.fa.count + 1;
  var *v = nullptr;
  EXPECT_EQ(var_create(t.m, &v, t.p), 1);
  EXPECT_EQ(v, nullptr);
  lrxicon *r = nullptr;
  ASSERT_EQ(lrxicon_create(t.m, &r, t.p), 0);
  t.fa.fail_at = t.fa.count + 2;  // the second of the three entry arrays
  // The array obtained before the failure must not stay behind in the row: val is still null and
  // the capacity 0, as before the call.
  EXPECT_EQ(lrxicon_reserve(r, t.m, 4), 1);
  EXPECT_EQ(r->val, nullptr);
  EXPECT_EQ(r->cap, 0);
  lrxicon_release(t.m, &r);
  // A creation whose notification fails releases the row.
  t.counter.failwith = 4;
  // The row exists when its creation is announced, so the handler's status 4 has to undo the
  // creation and leave r null.
  EXPECT_EQ(lrxicon_create(t.m, &r, t.p), 4);
  EXPECT_EQ(r, nullptr);
  t.counter.failwith = 0;
}

}  // namespace
