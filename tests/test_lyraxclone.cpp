// Cloning a task. The test builds a task holding every kind of data and keeps
// its own record of what it put in (in the form the getters give it back);
// clones are compared item by item with that record, never with the source
// read back, and stay equal to it while the source or the clone is changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lyrax.h"
#include "lyrax/lyraxrec.h"
#include "lyrax/lyraxsol.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

using Trip = std::map<std::pair<int32_t, int32_t>, double>;

// The doubles are compared exactly, without a tolerance: a clone must give back the very values
// that were recorded, so a rounding difference counts as a failure.
struct Bound {
  int32_t bk;
  double bl, bu;
  bool operator==(const Bound &o) const { return bk == o.bk && bl == o.bl && bu == o.bu; }
};
// The order of mem is part of the record. expectmodel compares it as a sequence, so a clone
// holding the same members in another order fails.
struct Cone {
  int32_t ct;
  double par;
  std::vector<int32_t> mem;
};
// Entry p of the matrix is (i[p], j[p], v[p]); the three vectors have equal length and are
// compared in the order the entries were appended.
struct SymMat {
  int32_t dim;
  std::vector<int32_t> i, j;
  std::vector<double> v;
};
struct Sol {
  // While def is false, expectmodel checks just that the task reports the solution as undefined
  // and skips the other fields.
  bool def = false;
  int32_t pro = 0, sta = 0;
  std::vector<int32_t> skc, skx, skn;
  // An empty vector means that this solution does not hold the item. build and expectmodel then
  // pass a null pointer for it instead of an array.
  std::vector<double> xc, xx, y, slc, suc, slx, sux, snx;
  std::vector<std::vector<double>> barx, bars;  // interior solution: per matrix variable
};
// A semidefinite coefficient: a weighted sum of stored symmetric matrices.
using WSum = std::vector<std::pair<int64_t, double>>;

// What the test put into a task, as the getters must give it back.
struct Model {
  // The lengths of con and var serve as the number of constraints and variables, so the removal
  // helpers must read them before shrinking them.
  std::vector<Bound> con, var;
  std::vector<double> c;
  double cfix = 0.0;
  int32_t sense = LRX_OBJECTIVE_SENSE_MINIMIZE;
  // Keyed by (constraint, variable). The whole map is compared at once, so an entry too many in
  // the clone is caught as well as a missing one.
  Trip a;
  std::vector<int32_t> type;
  // Keys hold the larger index first, the lower triangle; renumberq keeps them that way.
  Trip qobj;
  // A constraint without an entry here is expected to have no quadratic terms, so a missing key
  // and an empty map mean the same.
  std::map<int32_t, Trip> qcon;
  std::vector<Cone> cones;
  std::vector<SymMat> symmats;
  std::vector<int32_t> bardim;
  std::map<int32_t, WSum> barc;                        // by j
  std::map<std::pair<int32_t, int32_t>, WSum> bara;    // by (i, j)
  std::vector<std::string> barvarname;
  std::string taskname, objname;
  std::vector<std::string> conname, varname, conename;
  // Indexed by the LRX_SOL_ constants, which are also the solution numbers handed to the task
  // calls.
  Sol sol[3];
  std::vector<int32_t> ipar;
  std::vector<double> dpar;
  std::vector<std::string> spar;
  double tolaij = 0.0;
  std::string farhost;
  double optstart = 0.0;
  // Removals lower the solution statuses by their own rules and may leave the
  // cone status keys in any order: the record then no longer checks those.
  bool statuses = true;
  bool conekeys = true;
};

// The record after a removal: survivors keep their order and are renumbered from 0.
std::vector<int32_t> newindex(size_t n, const std::set<int32_t> &removed) {
  // Maps each old index to its new one, with -1 for a removed item. With n = 6 and {1, 4} removed
  // the result is {0, -1, 1, 2, -1, 3}.
  std::vector<int32_t> q(n, -1);
  int32_t next = 0;
  for (size_t k = 0; k < n; k++)
    if (!removed.count((int32_t)k)) q[k] = next++;
  return q;
}

// The indices in removed refer to the numbering before the removal, so every vector of one kind
// must be filtered with the same set, once each. An empty vector stays empty and so still stands
// for an item that is not held.
template <class T>
void erase(std::vector<T> *v, const std::set<int32_t> &removed) {
  if (v->empty()) return;
  std::vector<T> kept;
  for (size_t k = 0; k < v->size(); k++)
    if (!removed.count((int32_t)k)) kept.push_back((*v)[k]);
  *v = kept;
}

void removecons(Model *m, const std::set<int32_t> &r) {
  // Built before con is shrunk, since it needs the old count. With constraints 1 and 4 removed,
  // the barA entry (3, 1) moves to (2, 1), (5, 2) moves to (3, 2), and (1, 2) disappears.
  const std::vector<int32_t> q = newindex(m->con.size(), r);
  erase(&m->con, r);
  erase(&m->conname, r);
  // The renumbered entries go into a new map: a new key can equal an old key that has not been
  // moved yet, and renaming in place would mix the two.
  Trip a;
  for (auto &[ij, v] : m->a)
    if (q[ij.first] >= 0) a[{q[ij.first], ij.second}] = v;
  m->a = a;
  std::map<int32_t, Trip> qcon;
  for (auto &[k, t] : m->qcon)
    if (q[k] >= 0) qcon[q[k]] = t;
  m->qcon = qcon;
  std::map<std::pair<int32_t, int32_t>, WSum> bara;
  for (auto &[ij, w] : m->bara)
    if (q[ij.first] >= 0) bara[{q[ij.first], ij.second}] = w;
  m->bara = bara;
  // The integer solution has no y, slc or suc; erase leaves those empty vectors alone, so one loop
  // serves all three solutions.
  for (Sol &s : m->sol)
    for (auto *v : {&s.xc, &s.y, &s.slc, &s.suc}) erase(v, r);
  for (Sol &s : m->sol) erase(&s.skc, r);
  m->statuses = false;
}

// A term survives only if both of its variables do. With variables 0, 18, 19 and 21 removed, (3,
// 1) becomes (2, 0), (5, 5) becomes (4, 4) and (0, 0) is dropped.
Trip renumberq(const Trip &t, const std::vector<int32_t> &q) {
  Trip out;
  for (auto &[ij, v] : t) {
    int32_t i = q[ij.first], j = q[ij.second];
    if (i >= 0 && j >= 0) out[{std::max(i, j), std::min(i, j)}] = v;
  }
  return out;
}

void removevars(Model *m, const std::set<int32_t> &r) {
  // Needed in its old size by every step below, because A, the quadratic terms and the cones all
  // refer to variables by their old index.
  const std::vector<int32_t> q = newindex(m->var.size(), r);
  erase(&m->var, r);
  erase(&m->c, r);
  erase(&m->type, r);
  erase(&m->varname, r);
  Trip a;
  for (auto &[ij, v] : m->a)
    if (q[ij.second] >= 0) a[{ij.first, q[ij.second]}] = v;
  m->a = a;
  m->qobj = renumberq(m->qobj, q);
  for (auto &[k, t] : m->qcon) t = renumberq(t, q);
  // A cone that loses members stays in the list, with the rest in their old order, so cone
  // numbers, names and status keys are not renumbered here. The cone {2, 0, 1} without variable 0
  // becomes {1, 0}.
  for (Cone &k : m->cones) {
    std::vector<int32_t> mem;
    for (int32_t v : k.mem)
      if (q[v] >= 0) mem.push_back(q[v]);
    k.mem = mem;
  }
  for (Sol &s : m->sol)
    for (auto *v : {&s.xx, &s.slx, &s.sux, &s.snx}) erase(v, r);
  for (Sol &s : m->sol) erase(&s.skx, r);
  m->statuses = false;
}

// The stored symmetric matrices are left as they are: they have their own numbering, and the
// weighted sums go on naming them by the same index.
void removebarvars(Model *m, const std::set<int32_t> &r) {
  const std::vector<int32_t> q = newindex(m->bardim.size(), r);
  erase(&m->bardim, r);
  erase(&m->barvarname, r);
  std::map<int32_t, WSum> barc;
  for (auto &[j, w] : m->barc)
    if (q[j] >= 0) barc[q[j]] = w;
  m->barc = barc;
  std::map<std::pair<int32_t, int32_t>, WSum> bara;
  for (auto &[ij, w] : m->bara)
    if (q[ij.second] >= 0) bara[{ij.first, q[ij.second]}] = w;
  m->bara = bara;
  // Both vectors have one element per matrix variable in the interior solution and none in the
  // others, where erase does nothing.
  for (Sol &s : m->sol) erase(&s.barx, r), erase(&s.bars, r);
  m->statuses = false;
}

// No variable goes with its cone, so snx keeps its length. The cone status keys in skn are not
// filtered; clearing conekeys tells expectmodel to leave them out.
void removecones(Model *m, const std::set<int32_t> &r) {
  erase(&m->cones, r);
  erase(&m->conename, r);
  m->statuses = false;
  m->conekeys = false;
}

// The value the getters give for an absent bound. Larger magnitudes in the bound cases of build,
// such as 1e31, are expected back as this value or its negative.
const double kInf = 1e30;

// Parameter values of a task through the exported getters.
void readparams(LRXtask_t t, Model *m) {
  // A failed ASSERT leaves just this function, so the caller goes on with partly filled vectors
  // while the test is already marked as failed.
  m->ipar.assign(LYRAX_NUM_IPAR, 0);
  m->dpar.assign(LYRAX_NUM_DPAR, 0.0);
  m->spar.assign(LYRAX_NUM_SPAR, "");
  for (int32_t i = 0; i < LYRAX_NUM_IPAR; i++) ASSERT_EQ(LRX_getintparam(t, i, &m->ipar[i]), 0);
  for (int32_t i = 0; i < LYRAX_NUM_DPAR; i++) ASSERT_EQ(LRX_getdouparam(t, i, &m->dpar[i]), 0);
  for (int32_t i = 0; i < LYRAX_NUM_SPAR; i++) {
    // Zeroed for each parameter, so that the text of one cannot show up in the next. The record
    // takes the characters up to the terminating zero.
    char buf[512] = {};
    int32_t len = 0;
    ASSERT_EQ(LRX_getstrparam(t, i, sizeof buf, &len, buf), 0);
    m->spar[i] = buf;
  }
}

// A task with every kind of data. The record starts from the parameter values
// of a new task and takes every change the builder makes.
void build(LRXenv_t env, LRXtask_t *out, Model *m) {
  LRXtask_t t = nullptr;
  // The sizes 4 and 9 are both below the 22 variables appended next, so the task outgrows what it
  // was made with. The handle is given out right after creation, before the assertions that may
  // end the build early.
  ASSERT_EQ(LRX_maketask(env, 4, 9, &t), 0);
  *out = t;
  // Must come before the first parameter change. The loops below overwrite single values, and all
  // other parameters are then expected to keep their defaults in the clone.
  readparams(t, m);  // the defaults
  const int32_t numcon = 6, numvar = 22;
  ASSERT_EQ(LRX_appendvars(t, numvar), 0);
  ASSERT_EQ(LRX_appendcons(t, numcon), 0);

  // Parameters changed from their defaults.
  const std::pair<int32_t, int32_t> ipars[] = {{LRX_IPAR_LOG, 3}, {LRX_IPAR_NUM_THREADS, 2},
                                               {LRX_IPAR_MAX_NUM_WARNINGS, 7}};
  for (auto [i, v] : ipars) {
    // Guards the test itself: if the chosen value were the default, a clone that lost the setting
    // would go unnoticed.
    ASSERT_NE(m->ipar[i], v);
    ASSERT_EQ(LRX_putintparam(t, i, v), 0);
    m->ipar[i] = v;
  }
  const std::pair<int32_t, double> dpars[] = {{LRX_DPAR_OPTIMIZER_MAX_TIME, 123.5}, {LRX_DPAR_INTPNT_TOL_PFEAS, 3e-9}};
  for (auto [i, v] : dpars) {
    ASSERT_NE(m->dpar[i], v);
    ASSERT_EQ(LRX_putdouparam(t, i, v), 0);
    m->dpar[i] = v;
  }
  const std::pair<int32_t, const char *> spars[] = {{LRX_SPAR_STAT_NAME, "clone stat"},
                                                    {LRX_SPAR_PARAM_COMMENT_SIGN, "#"}};
  for (auto [i, v] : spars) {
    ASSERT_NE(m->spar[i], v);
    ASSERT_EQ(LRX_putstrparam(t, i, v), 0);
    m->spar[i] = v;
  }

  // Bounds of every key, some given in a form that the normal form changes.
  struct BoundCase {
    // The first bound is passed to the put call, the second is what the getters must return.
    Bound in, out;
  };
  // A lower bound key drops the given upper value 99, and an upper bound key drops the given lower
  // value 7. In the last case the lower bound -1e31 lies beyond -1e30, so nothing is left to bound
  // and the key becomes free.
  const BoundCase cb[numcon] = {
      {{LRX_BK_LO, 1, 99}, {LRX_BK_LO, 1, kInf}},      {{LRX_BK_UP, 7, 2}, {LRX_BK_UP, -kInf, 2}},
      {{LRX_BK_FX, 3, 3}, {LRX_BK_FX, 3, 3}},          {{LRX_BK_FR, 5, 6}, {LRX_BK_FR, -kInf, kInf}},
      {{LRX_BK_RA, -1, 5}, {LRX_BK_RA, -1, 5}},        {{LRX_BK_LO, -1e31, 0}, {LRX_BK_FR, -kInf, kInf}},
  };
  for (int32_t i = 0; i < numcon; i++) {
    ASSERT_EQ(LRX_putconbound(t, i, cb[i].in.bk, cb[i].in.bl, cb[i].in.bu), 0);
    m->con.push_back(cb[i].out);
  }
  const BoundCase vb[] = {
      {{LRX_BK_LO, 0, 0}, {LRX_BK_LO, 0, kInf}},       {{LRX_BK_UP, 0, 4}, {LRX_BK_UP, -kInf, 4}},
      {{LRX_BK_FX, -2, -2}, {LRX_BK_FX, -2, -2}},      {{LRX_BK_FR, 0, 0}, {LRX_BK_FR, -kInf, kInf}},
      {{LRX_BK_RA, 1, 8}, {LRX_BK_RA, 1, 8}},          {{LRX_BK_RA, 1, 2e30}, {LRX_BK_LO, 1, kInf}},
      {{LRX_BK_RA, -3e30, 4}, {LRX_BK_UP, -kInf, 4}},  {{LRX_BK_UP, 0, 1e31}, {LRX_BK_FR, -kInf, kInf}},
  };
  for (int32_t j = 0; j < numvar; j++) {
    // The eight cases are used in turn over the 22 variables, so variable 8 gets case 0 again and
    // variable 21 gets case 5, a range that turns into a lower bound because 2e30 counts as
    // infinite.
    const BoundCase &b = vb[j % (sizeof vb / sizeof vb[0])];
    ASSERT_EQ(LRX_putvarbound(t, j, b.in.bk, b.in.bl, b.in.bu), 0);
    m->var.push_back(b.out);
  }

  // Objective, types and A.
  for (int32_t j = 0; j < numvar; j++) {
    // Zero exactly at the multiples of 3, since 0.5 * j - 3 vanishes at j = 6, itself such a
    // multiple. Variable 1 gets -2.5 and variable 5 gets -0.5, so both signs occur.
    m->c.push_back(j % 3 == 0 ? 0.0 : 0.5 * j - 3);
    ASSERT_EQ(LRX_putcj(t, j, m->c.back()), 0);
    m->type.push_back(j % 4 == 1 ? LRX_VAR_TYPE_INT : LRX_VAR_TYPE_CONT);
    ASSERT_EQ(LRX_putvartype(t, j, m->type.back()), 0);
  }
  m->cfix = -2.25;
  ASSERT_EQ(LRX_putcfix(t, m->cfix), 0);
  for (int32_t j = 0; j < numvar; j++)
    for (int32_t i = 0; i < numcon; i++)
      if ((i * 7 + j * 3) % 5 == 0) {
        // The plain formula is zero where j = 4 * (i + 1). Of those places the pattern holds just
        // i = 2, j = 12, as 14 + 36 = 50 is divisible by 5, and the extra 0.5 moves that one off
        // zero.
        double v = 1.0 + i - 0.25 * j + (i == 2 && j == 12 ? 0.5 : 0.0);  // never 0
        ASSERT_EQ(LRX_putaij(t, i, j, v), 0);
        m->a[{i, j}] = v;
      }
  m->sense = LRX_OBJECTIVE_SENSE_MAXIMIZE;
  ASSERT_EQ(LRX_putobjsense(t, m->sense), 0);

  // Quadratic terms of the objective and of constraints 1 and 4.
  m->qobj = {{{0, 0}, 2.0}, {{3, 1}, -0.5}, {{5, 5}, 1.0}};
  // The two constraints are the very ones that RemovalFromTheClone removes, while changeeverything
  // empties the terms of constraint 4.
  m->qcon[1] = {{{2, 2}, 1.0}, {{4, 2}, 0.25}};
  m->qcon[4] = {{{7, 0}, 3.0}, {{7, 7}, 4.0}, {{9, 8}, -1.0}, {{10, 10}, 2.0}};
  {
    // The map is split into three parallel arrays for the call; position p in each belongs to the
    // same term.
    std::vector<int32_t> si, sj;
    std::vector<double> sv;
    for (auto &[ij, v] : m->qobj) si.push_back(ij.first), sj.push_back(ij.second), sv.push_back(v);
    ASSERT_EQ(LRX_putqobj(t, (int32_t)si.size(), si.data(), sj.data(), sv.data()), 0);
  }
  for (auto &[k, q] : m->qcon) {
    std::vector<int32_t> si, sj;
    std::vector<double> sv;
    for (auto &[ij, v] : q) si.push_back(ij.first), sj.push_back(ij.second), sv.push_back(v);
    ASSERT_EQ(LRX_putqconk(t, k, (int32_t)si.size(), si.data(), sj.data(), sv.data()), 0);
  }

  // One cone of each type, members in no particular order.
  m->cones = {{LRX_CT_QUAD, 0.0, {2, 0, 1}},       {LRX_CT_RQUAD, 0.0, {3, 5, 4}},
              {LRX_CT_PEXP, 0.0, {8, 6, 7}},       {LRX_CT_DEXP, 0.0, {9, 10, 11}},
              {LRX_CT_PPOW, 0.3, {14, 13, 12}},    {LRX_CT_DPOW, 0.75, {15, 16, 17}},
              {LRX_CT_ZERO, 0.0, {20, 18}}};
  // No variable is in two cones, and 19 and 21 are in none. changeeverything relies on that when
  // it gives these two to cone 0, and the removal test takes them as variables outside every cone.
  for (const Cone &k : m->cones)
    ASSERT_EQ(LRX_appendcone(t, k.ct, k.par, (int32_t)k.mem.size(), k.mem.data()), 0);

  // Symmetric matrices.
  m->symmats = {{3, {0, 2, 2}, {0, 0, 2}, {1.0, -2.0, 0.5}}, {2, {}, {}, {}}, {4, {3}, {1}, {7.0}}};
  // The returned index must equal the position in the record, because the weighted sums below name
  // the matrices by that position. The second matrix has no entries, so its data pointers may be
  // null with a count of 0.
  for (size_t p = 0; p < m->symmats.size(); p++) {
    SymMat &s = m->symmats[p];
    int64_t idx = -1;
    ASSERT_EQ(LRX_appendsparsesymmat(t, s.dim, (int64_t)s.v.size(), s.i.data(), s.j.data(), s.v.data(), &idx), 0);
    ASSERT_EQ(idx, (int64_t)p);
  }

  // Matrix variables with coefficients in the objective and in constraints;
  // one barA entry is put twice, and only the newer one counts.
  {
    // The dimensions match those of the stored matrices 0, 1 and 2, and each coefficient below
    // uses the matrix with the same number as its variable.
    m->bardim = {3, 2, 4};
    ASSERT_EQ(LRX_appendbarvars(t, 3, m->bardim.data()), 0);
    m->barc[0] = {{0, 1.5}};
    // Both terms name matrix 2. The record expects them back as two terms in this order, not
    // merged into one of weight -0.75.
    m->barc[2] = {{2, -1.0}, {2, 0.25}};
    m->bara[{0, 0}] = {{0, 2.0}};
    m->bara[{3, 1}] = {{1, 0.5}};
    m->bara[{5, 2}] = {{2, 3.0}};
    m->bara[{1, 2}] = {{2, -4.0}};
    const int64_t old = 2;
    const double oldw = 9.0;
    // Has to run before the loop over bara, which puts (5, 2) again with weight 3.0. In the other
    // order the weight 9.0 would be the newest and the record would be wrong.
    ASSERT_EQ(LRX_putbaraij(t, 5, 2, 1, &old, &oldw), 0);
    // Splits a weighted sum into the index and weight arrays that the put calls take, keeping the
    // order of the terms.
    auto put = [](const WSum &w, std::vector<int64_t> *sub, std::vector<double> *wt) {
      for (auto [p, v] : w) sub->push_back(p), wt->push_back(v);
    };
    for (auto &[j, w] : m->barc) {
      std::vector<int64_t> sub;
      std::vector<double> wt;
      put(w, &sub, &wt);
      ASSERT_EQ(LRX_putbarcj(t, j, (int64_t)sub.size(), sub.data(), wt.data()), 0);
    }
    for (auto &[ij, w] : m->bara) {
      std::vector<int64_t> sub;
      std::vector<double> wt;
      put(w, &sub, &wt);
      ASSERT_EQ(LRX_putbaraij(t, ij.first, ij.second, (int64_t)sub.size(), sub.data(), wt.data()), 0);
    }
    // The empty name stands for a variable that is never named; the getter must return an empty
    // string for it.
    m->barvarname = {"X0", "", "X2"};
    for (int32_t j = 0; j < 3; j++)
      if (!m->barvarname[j].empty()) ASSERT_EQ(LRX_putbarvarname(t, j, m->barvarname[j].c_str()), 0);
  }

  // Names, leaving some items unnamed.
  m->taskname = "the source";
  m->objname = "profit";
  ASSERT_EQ(LRX_puttaskname(t, m->taskname.c_str()), 0);
  ASSERT_EQ(LRX_putobjname(t, m->objname.c_str()), 0);
  for (int32_t i = 0; i < numcon; i++) {
    // An unnamed item is recorded as an empty string and its put call is skipped, so position i in
    // the record still belongs to constraint i.
    m->conname.push_back(i == 2 ? "" : "row" + std::to_string(i));
    if (i != 2) ASSERT_EQ(LRX_putconname(t, i, m->conname.back().c_str()), 0);
  }
  for (int32_t j = 0; j < numvar; j++) {
    m->varname.push_back(j % 5 == 4 ? "" : "x[" + std::to_string(j) + "]");
    if (j % 5 != 4) ASSERT_EQ(LRX_putvarname(t, j, m->varname.back().c_str()), 0);
  }
  for (size_t k = 0; k < m->cones.size(); k++) {
    m->conename.push_back("cone" + std::to_string(k));
    ASSERT_EQ(LRX_putconename(t, (int32_t)k, m->conename.back().c_str()), 0);
  }

  // Settings that only the record holds.
  m->tolaij = 1e-9;
  ASSERT_EQ(LRX_putatruncatetol(t, m->tolaij), 0);
  m->farhost = "solver.example:30080";
  ASSERT_EQ(LRX_putfarsolverhost(t, m->farhost.c_str()), 0);
  m->optstart = 1765000000.5;
  // Written straight into the task structure, and expectmodel reads it back from the same field.
  t->optstart = m->optstart;

  // Solutions last: data changes would lower their statuses.
  const int32_t numcone = (int32_t)m->cones.size();
  // Both arrays are indexed by the solution number w, and each solution gets a different pair, so
  // statuses copied to the wrong solution show up.
  const int32_t pro[3] = {LRX_PRO_STA_PRIM_AND_DUAL_FEAS, LRX_PRO_STA_DUAL_INFEAS, LRX_PRO_STA_PRIM_FEAS};
  const int32_t sta[3] = {LRX_SOL_STA_OPTIMAL, LRX_SOL_STA_DUAL_INFEAS_CER, LRX_SOL_STA_INTEGER_OPTIMAL};
  for (int32_t w = 0; w < 3; w++) {
    Sol &s = m->sol[w];
    s.def = true;
    s.pro = pro[w];
    s.sta = sta[w];
    // The step grows with w, so the solutions differ from each other beyond their first element:
    // for w = 1, base 4 and k = 3 the value is 4.75. Multiples of 0.125 are exact in binary, which
    // suits the exact comparison.
    auto vals = [&](int32_t n, double base) {
      std::vector<double> v(n);
      for (int32_t k = 0; k < n; k++) v[k] = base + 0.125 * k * (w + 1);
      return v;
    };
    // The basic solution has exactly numcon basic keys.
    for (int32_t i = 0; i < numcon; i++) s.skc.push_back(w == LRX_SOL_BAS ? LRX_SK_BAS : LRX_SK_UPR);
    // No variable gets the basic key, so the keys of the constraints alone make up the count of
    // basic ones.
    for (int32_t j = 0; j < numvar; j++) s.skx.push_back(j % 2 ? LRX_SK_LOW : LRX_SK_SUPBAS);
    s.xc = vals(numcon, 1);
    s.xx = vals(numvar, 2);
    // The integer solution carries no dual values; its vectors stay empty and are passed as null.
    if (w != LRX_SOL_ITG) {
      s.y = vals(numcon, 3), s.slc = vals(numcon, 4), s.suc = vals(numcon, 5);
      s.slx = vals(numvar, 6), s.sux = vals(numvar, 7);
    }
    // Cone status keys and the cone duals belong to the interior solution alone, as do the matrix
    // variable values further down.
    if (w == LRX_SOL_ITR) {
      for (int32_t k = 0; k < numcone; k++) s.skn.push_back(k % 2 ? LRX_SK_BAS : LRX_SK_UNK);
      s.snx = vals(numvar, 8);
    }
    auto p = [](std::vector<double> &v) { return v.empty() ? nullptr : v.data(); };
    ASSERT_EQ(LRX_putsolution(t, w, s.skc.data(), s.skx.data(), s.skn.empty() ? nullptr : s.skn.data(), p(s.xc),
                              p(s.xx), p(s.y), p(s.slc), p(s.suc), p(s.slx), p(s.sux), p(s.snx)),
              0);
    if (w == LRX_SOL_ITR)
      for (size_t j = 0; j < m->bardim.size(); j++) {
        // A symmetric matrix is passed as one triangle, d * (d + 1) / 2 values: 6, 3 and 10 for
        // the dimensions 3, 2 and 4.
        const int32_t len = m->bardim[j] * (m->bardim[j] + 1) / 2;
        s.barx.push_back(vals(len, 10.0 + j));
        s.bars.push_back(vals(len, -5.0 - j));
        ASSERT_EQ(LRX_putbarxj(t, w, (int32_t)j, s.barx.back().data()), 0);
        ASSERT_EQ(LRX_putbarsj(t, w, (int32_t)j, s.bars.back().data()), 0);
      }
    // The put calls above take no status, so the statuses are set through the internal functions,
    // after the values are in place.
    lyraxsol_setprosta(t, w, s.pro);
    lyraxsol_setsolsta(t, w, s.sta);
  }
}

Trip readq(LRXtask_t t, int32_t k) {  // k < 0: the objective
  // EXPECT is used here and in the other readers because ASSERT needs a function that returns
  // void; a failure is recorded and the reading goes on.
  int32_t n = 0;
  EXPECT_EQ(k < 0 ? LRX_getnumqobjnz(t, &n) : LRX_getnumqconknz(t, k, &n), 0);
  // One element more than needed, so that data() is a real address even when there are no terms.
  std::vector<int32_t> si(n + 1), sj(n + 1);
  std::vector<double> sv(n + 1);
  int32_t surp = n, got = 0;
  EXPECT_EQ(k < 0 ? LRX_getqobj(t, n, &surp, &got, si.data(), sj.data(), sv.data())
                  : LRX_getqconk(t, k, n, &surp, &got, si.data(), sj.data(), sv.data()),
            0);
  Trip q;
  for (int32_t p = 0; p < got; p++) q[{si[p], sj[p]}] = sv[p];
  return q;
}

// The coefficients of barA (by (i, j)) or barC (by (0, j)) as the getters list them.
std::map<std::pair<int32_t, int32_t>, WSum> readbar(LRXtask_t t, bool bara) {
  // For barC the row i is never written and stays 0, which gives the (0, j) keys.
  std::map<std::pair<int32_t, int32_t>, WSum> out;
  int64_t nz = -1;
  EXPECT_EQ(bara ? LRX_getnumbaranz(t, &nz) : LRX_getnumbarcnz(t, &nz), 0);
  std::vector<int64_t> idx(nz + 1);
  int64_t got = -1;
  EXPECT_EQ(bara ? LRX_getbarasparsity(t, nz, &got, idx.data()) : LRX_getbarcsparsity(t, nz, &got, idx.data()), 0);
  EXPECT_EQ(got, nz);
  for (int64_t p = 0; p < got; p++) {
    int32_t i = 0, j = -1;
    // Room for eight terms per coefficient. The longest sum in build has two; a longer one than
    // eight would need larger arrays here.
    int64_t num = 0, sub[8] = {};
    double wt[8] = {};
    EXPECT_EQ(bara ? LRX_getbaraidx(t, idx[p], 8, &i, &j, &num, sub, wt)
                   : LRX_getbarcidx(t, idx[p], 8, &j, &num, sub, wt),
              0);
    WSum w;
    for (int64_t k = 0; k < num; k++) w.emplace_back(sub[k], wt[k]);
    // emplace refuses a key that is already present, so a list that still holds a replaced entry,
    // such as the first (5, 2), fails here instead of silently overwriting the newer one.
    EXPECT_TRUE(out.emplace(std::make_pair(i, j), w).second) << "two newest entries for " << i << " " << j;
  }
  return out;
}

// The getter is passed in, since those for constraints, variables, cones and matrix variables
// share one signature. The name must fit in 256 characters with its terminating zero.
std::string readname(LRXrescodee (*get)(LRXtask_t, LRXint32t, LRXint32t, char *), LRXtask_t t, int32_t i) {
  char buf[256] = {};
  EXPECT_EQ(get(t, i, sizeof buf, buf), 0);
  return buf;
}

// Compares every item of a task with the record.
void expectmodel(LRXtask_t t, const Model &m) {
  // Counts are checked with ASSERT because they bound the loops and index the record below. Most
  // item values use EXPECT, so that one run reports every difference.
  int32_t numcon = -1, numvar = -1, numcone = -1;
  ASSERT_EQ(LRX_getnumcon(t, &numcon), 0);
  ASSERT_EQ(LRX_getnumvar(t, &numvar), 0);
  ASSERT_EQ(LRX_getnumcone(t, &numcone), 0);
  ASSERT_EQ(numcon, (int32_t)m.con.size());
  ASSERT_EQ(numvar, (int32_t)m.var.size());
  ASSERT_EQ(numcone, (int32_t)m.cones.size());

  for (int32_t i = 0; i < numcon; i++) {
    Bound b{};
    ASSERT_EQ(LRX_getconbound(t, i, &b.bk, &b.bl, &b.bu), 0);
    EXPECT_EQ(b, m.con[i]) << "constraint " << i;
  }
  // Collected column by column and compared after the loop; a column cannot have more entries than
  // there are constraints, which sets the buffer length.
  Trip a;
  for (int32_t j = 0; j < numvar; j++) {
    Bound b{};
    ASSERT_EQ(LRX_getvarbound(t, j, &b.bk, &b.bl, &b.bu), 0);
    EXPECT_EQ(b, m.var[j]) << "variable " << j;
    double cj = -1;
    int32_t type = -1;
    ASSERT_EQ(LRX_getcj(t, j, &cj), 0);
    ASSERT_EQ(LRX_getvartype(t, j, &type), 0);
    EXPECT_EQ(cj, m.c[j]) << j;
    EXPECT_EQ(type, m.type[j]) << j;
    std::vector<int32_t> sub(numcon + 1);
    std::vector<double> val(numcon + 1);
    int32_t nz = 0;
    ASSERT_EQ(LRX_getacol(t, j, &nz, sub.data(), val.data()), 0);
    for (int32_t p = 0; p < nz; p++) a[{sub[p], j}] = val[p];
  }
  EXPECT_EQ(a, m.a);
  double cfix = 0;
  int32_t sense = -1;
  ASSERT_EQ(LRX_getcfix(t, &cfix), 0);
  ASSERT_EQ(LRX_getobjsense(t, &sense), 0);
  EXPECT_EQ(cfix, m.cfix);
  EXPECT_EQ(sense, m.sense);

  EXPECT_EQ(readq(t, -1), m.qobj);
  for (int32_t k = 0; k < numcon; k++) {
    auto it = m.qcon.find(k);
    EXPECT_EQ(readq(t, k), it == m.qcon.end() ? Trip() : it->second) << "constraint " << k;
  }

  for (int32_t k = 0; k < numcone; k++) {
    int32_t ct = -1, n = -1;
    double par = -1;
    // A cone has at most all variables as members, so numvar is enough; the vector is cut to the
    // reported count before the comparison.
    std::vector<int32_t> mem(numvar);
    ASSERT_EQ(LRX_getcone(t, k, &ct, &par, &n, mem.data()), 0);
    mem.resize(n);
    EXPECT_EQ(ct, m.cones[k].ct) << k;
    EXPECT_EQ(par, m.cones[k].par) << k;
    EXPECT_EQ(mem, m.cones[k].mem) << k;
  }

  int64_t nsym = -1;
  ASSERT_EQ(LRX_getnumsymmat(t, &nsym), 0);
  ASSERT_EQ(nsym, (int64_t)m.symmats.size());
  for (int64_t p = 0; p < nsym; p++) {
    const SymMat &s = m.symmats[p];
    int32_t dim = -1, type = -1;
    int64_t nz = -1;
    ASSERT_EQ(LRX_getsymmatinfo(t, p, &dim, &nz, &type), 0);
    EXPECT_EQ(dim, s.dim);
    ASSERT_EQ(nz, (int64_t)s.v.size());
    std::vector<int32_t> si(nz + 1), sj(nz + 1);
    std::vector<double> sv(nz + 1);
    ASSERT_EQ(LRX_getsparsesymmat(t, p, nz, si.data(), sj.data(), sv.data()), 0);
    si.resize(nz), sj.resize(nz), sv.resize(nz);
    EXPECT_EQ(si, s.i);
    EXPECT_EQ(sj, s.j);
    EXPECT_EQ(sv, s.v);
  }

  int32_t numbarvar = -1;
  ASSERT_EQ(LRX_getnumbarvar(t, &numbarvar), 0);
  ASSERT_EQ(numbarvar, (int32_t)m.bardim.size());
  for (int32_t j = 0; j < numbarvar; j++) {
    int32_t d = -1;
    ASSERT_EQ(LRX_getdimbarvarj(t, j, &d), 0);
    EXPECT_EQ(d, m.bardim[j]) << j;
    EXPECT_EQ(readname(LRX_getbarvarname, t, j), m.barvarname[j]);
  }
  {
    std::map<int32_t, WSum> barc;
    // The keys from readbar are (0, j) here, and the record is keyed by j alone.
    for (auto &[ij, w] : readbar(t, false)) barc[ij.second] = w;
    EXPECT_EQ(barc, m.barc);
    EXPECT_EQ(readbar(t, true), m.bara);
  }

  char buf[256] = {};
  ASSERT_EQ(LRX_gettaskname(t, sizeof buf, buf), 0);
  EXPECT_EQ(std::string(buf), m.taskname);
  ASSERT_EQ(LRX_getobjname(t, sizeof buf, buf), 0);
  EXPECT_EQ(std::string(buf), m.objname);
  for (int32_t i = 0; i < numcon; i++) EXPECT_EQ(readname(LRX_getconname, t, i), m.conname[i]);
  for (int32_t j = 0; j < numvar; j++) EXPECT_EQ(readname(LRX_getvarname, t, j), m.varname[j]);
  for (int32_t k = 0; k < numcone; k++) EXPECT_EQ(readname(LRX_getconename, t, k), m.conename[k]);

  // Used just as a holder for the parameter vectors; its other fields are not looked at.
  Model p;
  readparams(t, &p);
  EXPECT_EQ(p.ipar, m.ipar);
  EXPECT_EQ(p.dpar, m.dpar);
  EXPECT_EQ(p.spar, m.spar);
  double tol = 0;
  ASSERT_EQ(LRX_getatruncatetol(t, &tol), 0);
  EXPECT_EQ(tol, m.tolaij);
  // A null host is read as an empty string, because a std::string must not be built from a null
  // pointer.
  EXPECT_EQ(std::string(t->farhost ? t->farhost : ""), m.farhost);
  EXPECT_EQ(t->optstart, m.optstart);

  for (int32_t w = 0; w < 3; w++) {
    SCOPED_TRACE(testing::Message() << "solution " << w);
    const Sol &s = m.sol[w];
    int32_t def = -1;
    ASSERT_EQ(LRX_solutiondef(t, w, &def), 0);
    ASSERT_EQ(def, s.def ? 1 : 0);
    if (!s.def) continue;
    Sol g;
    // The arrays are sized by what the record holds for this solution. Whatever stays empty is
    // requested with a null pointer and compares equal to the empty vector in the record.
    g.skc.resize(numcon), g.skx.resize(numvar), g.xc.resize(numcon), g.xx.resize(numvar);
    if (!s.y.empty()) {
      g.y.resize(numcon), g.slc.resize(numcon), g.suc.resize(numcon);
      g.slx.resize(numvar), g.sux.resize(numvar);
    }
    if (!s.snx.empty()) g.skn.resize(numcone), g.snx.resize(numvar);
    // After cones were removed the order of the keys is open, so they are not even requested: the
    // cleared vector is passed as null.
    if (!m.conekeys) g.skn.clear();
    auto p = [](std::vector<double> &v) { return v.empty() ? nullptr : v.data(); };
    ASSERT_EQ(LRX_getsolution(t, w, &g.pro, &g.sta, g.skc.data(), g.skx.data(), g.skn.empty() ? nullptr : g.skn.data(),
                              p(g.xc), p(g.xx), p(g.y), p(g.slc), p(g.suc), p(g.slx), p(g.sux), p(g.snx)),
              0);
    if (m.statuses) {
      EXPECT_EQ(g.pro, s.pro);
      EXPECT_EQ(g.sta, s.sta);
    }
    EXPECT_EQ(g.skc, s.skc);
    EXPECT_EQ(g.skx, s.skx);
    if (m.conekeys) EXPECT_EQ(g.skn, s.skn);
    EXPECT_EQ(g.xc, s.xc);
    EXPECT_EQ(g.xx, s.xx);
    EXPECT_EQ(g.y, s.y);
    EXPECT_EQ(g.slc, s.slc);
    EXPECT_EQ(g.suc, s.suc);
    EXPECT_EQ(g.slx, s.slx);
    EXPECT_EQ(g.sux, s.sux);
    EXPECT_EQ(g.snx, s.snx);
    // Runs for the interior solution alone, as barx is empty in the others. The buffers take their
    // lengths from the record.
    for (size_t j = 0; j < s.barx.size(); j++) {
      std::vector<double> x(s.barx[j].size()), z(s.bars[j].size());
      ASSERT_EQ(LRX_getbarxj(t, w, (int32_t)j, x.data()), 0);
      ASSERT_EQ(LRX_getbarsj(t, w, (int32_t)j, z.data()), 0);
      EXPECT_EQ(x, s.barx[j]) << j;
      EXPECT_EQ(z, s.bars[j]) << j;
    }
  }
}

// Capacities of a clone equal the source's.
void expectsamecaps(LRXtask_t a, LRXtask_t b) {
  // The start values differ, so two getters that write nothing cannot pass the first comparison; p
  // and q below follow the same idea.
  int32_t x = -1, y = -2;
  EXPECT_EQ(LRX_getmaxnumcon(a, &x), 0);
  EXPECT_EQ(LRX_getmaxnumcon(b, &y), 0);
  EXPECT_EQ(x, y);
  EXPECT_EQ(LRX_getmaxnumvar(a, &x), 0);
  EXPECT_EQ(LRX_getmaxnumvar(b, &y), 0);
  EXPECT_EQ(x, y);
  EXPECT_EQ(LRX_getmaxnumcone(a, &x), 0);
  EXPECT_EQ(LRX_getmaxnumcone(b, &y), 0);
  EXPECT_EQ(x, y);
  EXPECT_EQ(LRX_getmaxnumbarvar(a, &x), 0);
  EXPECT_EQ(LRX_getmaxnumbarvar(b, &y), 0);
  EXPECT_EQ(x, y);
  EXPECT_EQ(LRX_getmaxnumqnz(a, &x), 0);
  EXPECT_EQ(LRX_getmaxnumqnz(b, &y), 0);
  EXPECT_EQ(x, y);
  int64_t p = -1, q = -2;
  EXPECT_EQ(LRX_getmaxnumanz64(a, &p), 0);
  EXPECT_EQ(LRX_getmaxnumanz64(b, &q), 0);
  EXPECT_EQ(p, q);
}

// Deletes the environment at the end of the test's scope, so it is declared first and the test
// body deletes its tasks before that.
struct Env {
  LRXenv_t env = nullptr;
  Env() { EXPECT_EQ(LRX_makeenv(&env, nullptr), 0); }
  ~Env() { LRX_deleteenv(&env); }
};

// Changes of every kind, made to one task while its twin must stay as recorded.
void changeeverything(LRXtask_t t) {
  ASSERT_EQ(LRX_putconbound(t, 0, LRX_BK_FX, 9, 9), 0);
  ASSERT_EQ(LRX_putvarbound(t, 1, LRX_BK_RA, -1, 1), 0);
  ASSERT_EQ(LRX_putcj(t, 2, 42.0), 0);
  ASSERT_EQ(LRX_putcfix(t, 1.0), 0);
  ASSERT_EQ(LRX_putobjsense(t, LRX_OBJECTIVE_SENSE_MINIMIZE), 0);
  // Overwrites an existing entry: (1, 1) is in the pattern of build, as 7 + 3 = 10, with the value
  // 1.75.
  ASSERT_EQ(LRX_putaij(t, 1, 1, 77.0), 0);
  ASSERT_EQ(LRX_putvartype(t, 0, LRX_VAR_TYPE_INT), 0);
  int32_t si = 1, sj = 0;
  double v = 5.0;
  ASSERT_EQ(LRX_putqobj(t, 1, &si, &sj, &v), 0);
  ASSERT_EQ(LRX_putqconk(t, 4, 0, nullptr, nullptr, nullptr), 0);
  int32_t mem[] = {19, 21};
  // Changes the type, the members and the number of members of cone 0 at once. Variables 19 and 21
  // are free for this because build left them out of every cone.
  ASSERT_EQ(LRX_putcone(t, 0, LRX_CT_ZERO, 0.0, 2, mem), 0);
  ASSERT_EQ(LRX_appendcons(t, 1), 0);
  int64_t idx = -1;
  // sj is 0 and serves as both row and column, which makes a 1 by 1 matrix with the value 5 at (0,
  // 0).
  ASSERT_EQ(LRX_appendsparsesymmat(t, 1, 1, &sj, &sj, &v, &idx), 0);
  ASSERT_EQ(LRX_puttaskname(t, "changed"), 0);
  ASSERT_EQ(LRX_putobjname(t, "changed"), 0);
  ASSERT_EQ(LRX_putvarname(t, 0, "changed"), 0);
  ASSERT_EQ(LRX_putconename(t, 3, "changed"), 0);
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_LOG, 1), 0);
  ASSERT_EQ(LRX_putstrparam(t, LRX_SPAR_STAT_NAME, "changed"), 0);
  ASSERT_EQ(LRX_putatruncatetol(t, 1e-6), 0);
  ASSERT_EQ(LRX_putfarsolverhost(t, nullptr), 0);
  // The twin must still report this solution as defined, which fails if the two tasks share their
  // solution data.
  ASSERT_EQ(LRX_deletesolution(t, LRX_SOL_BAS), 0);
  double x = -7;
  ASSERT_EQ(LRX_putxxslice(t, LRX_SOL_ITR, 0, 1, &x), 0);
  const int64_t mat = 0;
  ASSERT_EQ(LRX_putbarcj(t, 0, 1, &mat, &x), 0);
  // Replaces the existing entry (0, 0), while the next call adds (2, 0), which build never made.
  // Both the replacing and the growing of the list are thus tried on one task.
  ASSERT_EQ(LRX_putbaraij(t, 0, 0, 1, &mat, &x), 0);
  ASSERT_EQ(LRX_putbaraij(t, 2, 0, 1, &mat, &x), 0);
  ASSERT_EQ(LRX_putbarvarname(t, 1, "changed"), 0);
  // Six values are the triangle of matrix variable 0, whose dimension is 3.
  std::vector<double> barx(6, 1.0);
  ASSERT_EQ(LRX_putbarxj(t, LRX_SOL_ITR, 0, barx.data()), 0);
  const int32_t dim = 2;
  ASSERT_EQ(LRX_appendbarvars(t, 1, &dim), 0);
}

TEST(LyraxClone, CopiesEveryItemAndStaysIndependent) {
  Env e;
  LRXtask_t src = nullptr, clone = nullptr, clone2 = nullptr;
  Model m;
  build(e.env, &src, &m);
  // A failed assertion inside build returns from build alone; without this check the test would go
  // on with a half built task.
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(LRX_clonetask(src, &clone), 0);
  ASSERT_NE(clone, nullptr);
  {
    SCOPED_TRACE("fresh clone");
    expectmodel(clone, m);
    expectsamecaps(src, clone);
  }
  LRXenv_t cenv = nullptr;
  // The clone must belong to the same environment as its source, not to a new one.
  ASSERT_EQ(LRX_getenv(clone, &cenv), 0);
  EXPECT_EQ(cenv, e.env);

  // Changing the clone leaves the source as recorded.
  changeeverything(clone);
  {
    SCOPED_TRACE("source after the clone changed");
    expectmodel(src, m);
  }
  // Changing the source leaves a clone as recorded, also once the source is gone.
  ASSERT_EQ(LRX_clonetask(src, &clone2), 0);
  changeeverything(src);
  {
    SCOPED_TRACE("clone after the source changed");
    expectmodel(clone2, m);
  }
  // Reading clone2 after this shows that it holds no pointer into the source, whose memory is gone
  // by then.
  ASSERT_EQ(LRX_deletetask(&src), 0);
  {
    SCOPED_TRACE("clone after the source was deleted");
    expectmodel(clone2, m);
  }
  EXPECT_EQ(LRX_deletetask(&clone), 0);
  EXPECT_EQ(LRX_deletetask(&clone2), 0);
}

// Removing items from a clone renumbers its survivors as removing them from
// any task would, and leaves the source alone.
TEST(LyraxClone, RemovalFromTheClone) {
  Env e;
  LRXtask_t src = nullptr, clone = nullptr;
  Model m;
  build(e.env, &src, &m);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(LRX_clonetask(src, &clone), 0);
  // Two records from here on: r follows the removals in the clone, m keeps describing the source.
  Model r = m;

  // Given out of order on purpose of coverage: the record takes a set, so the result must not
  // depend on the order of the list.
  const int32_t cons[] = {4, 1};
  ASSERT_EQ(LRX_removecons(clone, 2, cons), 0);
  removecons(&r, {1, 4});
  {
    SCOPED_TRACE("constraints removed");
    expectmodel(clone, r);
  }
  // Outside every cone, the last member of a ZERO cone, and a member of a
  // quadratic cone other than its first.
  const int32_t vars[] = {21, 18, 0, 19};
  // Three of the removed indices are below 20, so variable 20 becomes 17 and is the one member
  // left in the ZERO cone. The call goes by the numbering before the removal for all four.
  ASSERT_EQ(LRX_removevars(clone, 4, vars), 0);
  removevars(&r, {21, 18, 0, 19});
  {
    SCOPED_TRACE("variables removed");
    expectmodel(clone, r);
  }
  // Cones 0, 2, 3, 4 and 6 remain and are numbered 0 to 4, with their names moving along.
  const int32_t cones[] = {5, 1};
  ASSERT_EQ(LRX_removecones(clone, 2, cones), 0);
  removecones(&r, {1, 5});
  {
    SCOPED_TRACE("cones removed");
    expectmodel(clone, r);
  }
  // This drops the barA entry that started as (3, 1) and was (2, 1) after the constraints were
  // removed. The variable named X2 moves from index 2 to 1.
  const int32_t barvars[] = {1};
  ASSERT_EQ(LRX_removebarvars(clone, 1, barvars), 0);
  removebarvars(&r, {1});
  {
    SCOPED_TRACE("matrix variables removed");
    expectmodel(clone, r);
  }
  {
    SCOPED_TRACE("source");
    // Checked once, after all four removals, against the untouched record.
    expectmodel(src, m);
  }
  EXPECT_EQ(LRX_deletetask(&clone), 0);
  EXPECT_EQ(LRX_deletetask(&src), 0);
}

TEST(LyraxClone, EmptyTaskKeepsCapacitiesAndParameters) {
  Env e;
  LRXtask_t src = nullptr, clone = nullptr;
  ASSERT_EQ(LRX_maketask(e.env, 5, 7, &src), 0);
  // The capacities are set without adding data, so the clone cannot arrive at them from its own
  // contents.
  ASSERT_EQ(LRX_putmaxnumcone(src, 3), 0);
  ASSERT_EQ(LRX_putmaxnumqnz(src, 11), 0);
  ASSERT_EQ(LRX_putmaxnumanz(src, 40), 0);
  ASSERT_EQ(LRX_putintparam(src, LRX_IPAR_LOG, 4), 0);
  ASSERT_EQ(LRX_putdouparam(src, LRX_DPAR_OPTIMIZER_MAX_TIME, 9.0), 0);
  ASSERT_EQ(LRX_putstrparam(src, LRX_SPAR_STAT_NAME, "empty"), 0);
  ASSERT_EQ(LRX_clonetask(src, &clone), 0);

  int32_t n = -1;
  EXPECT_EQ(LRX_getnumcon(clone, &n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(LRX_getnumvar(clone, &n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(LRX_getnumcone(clone, &n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(LRX_getnumqobjnz(clone, &n), 0);
  EXPECT_EQ(n, 0);
  int64_t nsym = -1;
  EXPECT_EQ(LRX_getnumsymmat(clone, &nsym), 0);
  EXPECT_EQ(nsym, 0);
  for (int32_t w = 0; w < 3; w++) {
    EXPECT_EQ(LRX_solutiondef(clone, w, &n), 0);
    EXPECT_EQ(n, 0);
  }
  expectsamecaps(src, clone);
  // Checked against the numbers as well, because comparing source and clone would also pass if
  // both had lost the setting.
  EXPECT_EQ(LRX_getmaxnumqnz(clone, &n), 0);
  EXPECT_EQ(n, 11);
  EXPECT_EQ(LRX_getmaxnumcone(clone, &n), 0);
  EXPECT_EQ(n, 3);
  Model a, b;
  readparams(src, &a);
  readparams(clone, &b);
  EXPECT_EQ(a.ipar, b.ipar);
  EXPECT_EQ(a.dpar, b.dpar);
  EXPECT_EQ(a.spar, b.spar);
  // The known values show that the settings were really in the source when it was cloned, not that
  // two sets of defaults agree.
  EXPECT_EQ(b.ipar[LRX_IPAR_LOG], 4);
  EXPECT_EQ(b.spar[LRX_SPAR_STAT_NAME], "empty");
  EXPECT_EQ(LRX_deletetask(&clone), 0);
  EXPECT_EQ(LRX_deletetask(&src), 0);
}

TEST(LyraxClone, BadArguments) {
  Env e;
  // Any address that is not null will do, as it is compared but never followed. With a null start,
  // a call that writes null on failure would pass unseen.
  LRXtask_t clone = reinterpret_cast<LRXtask_t>(&e);  // must stay unwritten
  EXPECT_EQ(LRX_clonetask(nullptr, &clone), LRX_RES_ERR_NULL_TASK);
  EXPECT_EQ(clone, reinterpret_cast<LRXtask_t>(&e));
  LRXtask_t src = nullptr;
  ASSERT_EQ(LRX_maketask(e.env, 0, 0, &src), 0);
  EXPECT_EQ(LRX_clonetask(src, nullptr), LRX_RES_ERR_NULL_POINTER);
  EXPECT_EQ(LRX_deletetask(&src), 0);
}

TEST(LyraxClone, OutOfMemorySweep) {
  bool completed = false;
  int32_t partial = 0;  // failures after the clone was made
  // Each round builds everything anew and refuses one allocation further into the cloning. The
  // sweep ends with the first round in which nothing was refused; the limit of 20000 stops it if
  // that never happens.
  for (int64_t n = 1; n < 20000 && !completed; n++) {
    // Declared before the environment and living until the end of the round, because the
    // environment goes on using it up to its deletion.
    lyraxtest::FailAlloc fa;
    LRXenv_t env = nullptr;
    ASSERT_EQ(lyraxtest::makeenvfailing(&env, &fa), 0);
    LRXtask_t src = nullptr, clone = nullptr;
    Model m;
    build(env, &src, &m);
    ASSERT_FALSE(HasFatalFailure());
    // Counted from the allocations already made, so the build is not disturbed: after 500 of them,
    // n = 3 aims at number 503.
    fa.fail_at = fa.count + n;
    int32_t r = LRX_clonetask(src, &clone);
    // Switched off before the comparisons and the deletions, which must run without refusals.
    fa.fail_at = 0;
    // No refusal took place, so cloning needed fewer than n allocations and every one of them has
    // been tried.
    completed = !fa.failed;
    EXPECT_TRUE(r == 0 || r == LRX_RES_ERR_SPACE) << n << " " << r;
    // An error may come with a handle that is not null. Such a clone is incomplete and is not
    // compared, but it must still be deleted below.
    if (r != 0 && clone) partial++;
    if (completed) EXPECT_EQ(r, 0) << n;
    if (r == 0) {
      // Some refusals are absorbed (a task then lacks its message streams): the clone is still whole.
      SCOPED_TRACE(testing::Message() << "clone made with allocation " << n << " refused");
      expectmodel(clone, m);
    }
    expectmodel(src, m);  // the source is never touched
    // Also called when no clone was made; deleting through a null handle is expected to succeed.
    EXPECT_EQ(LRX_deletetask(&clone), 0) << n;
    EXPECT_EQ(LRX_deletetask(&src), 0) << n;
    EXPECT_EQ(LRX_deleteenv(&env), 0) << n;
    // Checked after the environment is deleted, when nothing allocated in this round may be left,
    // neither from a finished clone nor from one given up halfway.
    EXPECT_EQ(fa.live, 0) << n;
    // One bad round is enough: the following ones would most likely repeat the same messages many
    // times over.
    if (HasFailure()) break;
  }
  EXPECT_TRUE(completed);
  // Makes sure that the sweep really reached the copying of the data and did not see just failures
  // before a clone existed.
  EXPECT_GT(partial, 100);
}

}  // namespace
