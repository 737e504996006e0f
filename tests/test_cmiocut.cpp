// Cuts, cut pools and separators of the mixed-integer search: efficacy,
// the standard and the conic selection, the pool index space, and the
// reference counts through every holder.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cmio/cut.h"
#include "cmio/lrxi.h"
#include "cmio/noderec.h"
#include "cmio/separator.h"
#include "support/cmiofix.h"

namespace {

using lyraxtest::MioModel;

// A model with three continuous variables and cut rows made on it.
struct Cuts : MioModel {
  lrxi *o = nullptr;
  Cuts() {
    for (int i = 0; i < 3; i++) addvar(-10, 10);
    s->numthreads = 0;
    EXPECT_EQ(lrxi_create(m, sys, nullptr, nullptr, s, &o), 0);
    o->problem = p;
  }
  ~Cuts() { lrxi_free(&o); }
  // A cut on a new row a.x <= ub (not in the problem).
  cut *make(std::vector<int32_t> pos, std::vector<double> val, double ub) {
    lrxicon *r = nullptr;
    EXPECT_EQ(lrxicon_fromarrays(m, p, val.data(), pos.data(), (int32_t)pos.size(), &r, -1e30, ub), 0);
    cut *c = nullptr;
    EXPECT_EQ(cut_create(m, r, &c), 0);
    lrxicon_release(m, &r);
    return c;
  }
  // The output of a selection over the separator's list.
  ptrarray *select(separator *sep, separator_selectfn fn, int32_t maxcuts, const double *x) {
    ptrarray *out = nullptr;
    EXPECT_EQ(ptrarray_create(m, &out), 0);
    EXPECT_EQ(fn(sep, m, s, maxcuts, x, out), 0);
    return out;
  }
  separator *sep() {
    separator *x = nullptr;
    EXPECT_EQ(separator_create(o, m, "test", nullptr, nullptr, nullptr, separator_selectcuts, &x), 0);
    return x;
  }
};

TEST(CmioCut, Efficacy) {
  Cuts f;
  struct {
    std::vector<int32_t> pos;
    std::vector<double> val;
    double ub;
    std::vector<double> x;
    double want;
  } cases[] = {
      {{0, 1}, {1, 1}, 1, {1, 1, 0}, 1 / std::sqrt(2.0)},
      {{0}, {0.1}, 0, {1, 0, 0}, 0.1},              // a norm below 1 is not scaled up
      {{}, {}, -2, {0, 0, 0}, 2},                   // an empty row
      {{}, {}, 3, {0, 0, 0}, 0},
      {{0, 2}, {3, 4}, 0, {1, 0, 1}, 7.0 / 5},
      {{0}, {1}, 5, {1, 0, 0}, 0},                  // satisfied
  };
  for (auto &c : cases) {
    cut *k = f.make(c.pos, c.val, c.ub);
    EXPECT_NEAR(cut_computeefficacy(k, c.x.data()), c.want, 1e-15) << c.ub;
    EXPECT_EQ(k->efficacy, cut_rowefficacy(k->row, c.x.data()));
    cut_release(f.m, &k);
  }
  // Violated only on its lower side: efficacy 0.
  lrxicon *r = nullptr;
  const int32_t pos[] = {0};
  const double val[] = {1};
  ASSERT_EQ(lrxicon_fromarrays(f.m, f.p, val, pos, 1, &r, 5, 10), 0);
  const double x[] = {0, 0, 0};
  EXPECT_EQ(cut_rowefficacy(r, x), 0);
  lrxicon_release(f.m, &r);
}

TEST(CmioCut, ParallelismAndOrthogonality) {
  Cuts f;
  cut *a = f.make({0, 1}, {1, 1}, 1), *b = f.make({1, 0}, {-2, -2}, 0), *c = f.make({0, 2}, {1, 1}, 0);
  double par = 0, orth = 0;
  ASSERT_EQ(lrxicon_parallelism(a->row, f.m, b->row, &par), 0);
  EXPECT_NEAR(par, 1, 1e-15);
  ASSERT_EQ(lrxicon_parallelism(a->row, f.m, c->row, &par), 0);
  EXPECT_NEAR(par, 0.5, 1e-15);
  ASSERT_EQ(cut_updateorthogonality(a, f.m, c->row, &orth), 0);
  EXPECT_NEAR(orth, 0.5, 1e-15);
  ASSERT_EQ(cut_updateorthogonality(a, f.m, b->row, &orth), 0);
  EXPECT_NEAR(a->orthogonality, 0, 1e-15);
  cut *e = f.make({}, {}, 1);
  ASSERT_EQ(lrxicon_parallelism(a->row, f.m, e->row, &par), 0);
  EXPECT_TRUE(std::isnan(par));
  for (cut *k : {a, b, c, e}) cut_release(f.m, &k);
}

// The standard selection: best score first (ties by list order), the
// efficacy threshold relative to the best, parallel cuts released, the
// maximum count; the list ends empty and every reference is accounted for.
TEST(CmioCut, StandardSelection) {
  Cuts f;
  const double x[] = {1, 1, 1};
  struct Case {
    std::vector<double> ubs;  // row i: x_i <= ub (i < 3) or x0 + x1 <= ub
    int32_t maxcuts;
    std::vector<int32_t> chosen;  // indices into ubs in output order
  } cases[] = {
      {{0.5, 0.5}, 10, {0, 1}},         // equal scores keep list order
      {{0.9, 0.5}, 10, {1, 0}},         // larger efficacy first
      {{-9, 0.95}, 10, {0}},            // best 10: the threshold 0.1 rejects 0.05
      {{0.5, 0.5, 0.9}, 1, {0}},        // the maximum count releases the rest
      {{0.5, -9.0, 0.5, 0.5}, 10, {1, 0, 2}},  // row 3 (x0 + x1) is too parallel to row 1
  };
  for (auto &c : cases) {
    separator *sep = f.sep();
    std::vector<cut *> made;
    for (size_t i = 0; i < c.ubs.size(); i++) {
      cut *k = i < 3 ? f.make({(int32_t)i}, {1}, c.ubs[i]) : f.make({0, 1}, {1, 1}, c.ubs[i]);
      made.push_back(k);
      cut_addref(k);  // the test's own reference
      ASSERT_EQ(ptrarray_push(sep->cuts, k), 0);
      cut_release(f.m, &k);
    }
    for (cut *k : made) cut_addref(k);
    ptrarray *out = f.select(sep, separator_selectcuts, c.maxcuts, x);
    EXPECT_EQ(sep->cuts->count, 0);
    ASSERT_EQ(out->count, (int32_t)c.chosen.size());
    EXPECT_EQ(sep->selected, out->count);
    for (int32_t i = 0; i < out->count; i++) EXPECT_EQ(out->entries[i], made[c.chosen[i]]) << i;
    for (size_t i = 0; i < made.size(); i++) {
      const bool kept = std::find(c.chosen.begin(), c.chosen.end(), (int32_t)i) != c.chosen.end();
      EXPECT_EQ(made[i]->refcount, kept ? 2 : 1) << i;
    }
    for (int32_t i = 0; i < out->count; i++) {
      cut *k = static_cast<cut *>(out->entries[i]);
      cut_release(f.m, &k);
    }
    ptrarray_free(f.m, &out);
    for (cut *k : made) cut_release(f.m, &k);
    separator_free(f.m, &sep);
  }
}

TEST(CmioCut, ParallelCutReleasedInTheSameCall) {
  Cuts f;
  const double x[] = {1, 1, 1};
  separator *sep = f.sep();
  cut *a = f.make({0, 1}, {1, 1}, 0), *b = f.make({0, 1}, {2, 2}, 1);  // b is a halved a, less violated
  cut_addref(b);
  ASSERT_EQ(ptrarray_push(sep->cuts, a), 0);
  ASSERT_EQ(ptrarray_push(sep->cuts, b), 0);
  ptrarray *out = f.select(sep, separator_selectcuts, 10, x);
  ASSERT_EQ(out->count, 1);
  EXPECT_EQ(out->entries[0], a);
  EXPECT_EQ(b->refcount, 1);  // only the test's
  EXPECT_NEAR(b->orthogonality, 0, 1e-15);
  cut_release(f.m, &b);
  cut_release(f.m, &a);
  ptrarray_free(f.m, &out);
  separator_free(f.m, &sep);
}

TEST(CmioCut, SelectAllKeepsEveryNumberInReverseOrder) {
  Cuts f;
  const double x[] = {1, 1, 1};
  separator *sep = f.sep();
  sep->minefficacy = sep->relefficacy = sep->minorthogonality = -1.0;
  cut *a = f.make({0}, {1}, 5), *b = f.make({1}, {1}, 0);
  ASSERT_EQ(ptrarray_push(sep->cuts, a), 0);
  ASSERT_EQ(ptrarray_push(sep->cuts, b), 0);
  ptrarray *out = f.select(sep, separator_selectall, 0, x);
  ASSERT_EQ(out->count, 2);
  EXPECT_EQ(out->entries[0], b);
  EXPECT_EQ(out->entries[1], a);
  EXPECT_EQ(sep->selected, 2);
  for (int32_t i = 0; i < 2; i++) {
    cut *k = static_cast<cut *>(out->entries[i]);
    cut_release(f.m, &k);
  }
  ptrarray_free(f.m, &out);
  separator_free(f.m, &sep);
}

TEST(CmioCut, PoolIndexSpace) {
  Cuts f;
  cutpool *root = f.o->cuts, *job = nullptr;
  ASSERT_EQ(cutpool_create(f.m, root, &job), 0);
  std::vector<cut *> cs;
  for (int i = 0; i < 5; i++) {
    cut *k = f.make({0}, {1}, i);
    ASSERT_EQ(cutpool_add(i < 3 ? root : job, f.m, k), 0);
    cs.push_back(k);
  }
  EXPECT_EQ(cutpool_count(job), 5);
  EXPECT_EQ(cutpool_count(root), 3);
  EXPECT_EQ(cutpool_count(nullptr), 0);
  EXPECT_EQ(cutpool_get(job, 3), cs[3]);
  EXPECT_EQ(cutpool_get(job, 1), cs[1]);
  EXPECT_EQ(cutpool_find(job, cs[4]), 4);
  EXPECT_EQ(cutpool_find(job, cs[2]), 2);
  cut *foreign = f.make({1}, {1}, 0);
  EXPECT_EQ(cutpool_find(job, foreign), -1);
  EXPECT_EQ(cutpool_find(root, cs[3]), -1);
  cut_release(f.m, &foreign);
  // Removing an index of the parent's range takes the cut out of the parent.
  cutpool_remove(job, f.m, 0);
  EXPECT_EQ(cutpool_count(root), 2);
  EXPECT_EQ(cs[0]->refcount, 1);
  for (cut *k : cs) {
    cut *own = k;
    cut_release(f.m, &own);  // the pools hold the rest
  }
  cutpool_free(f.m, &job);
  EXPECT_EQ(cutpool_count(root), 0);  // freeing the job pool empties its parent
}

TEST(CmioCut, PoolAddOutOfMemoryKeepsTheCount) {
  Cuts f;
  cut *k = f.make({0}, {1}, 0);
  cutpool *pool = nullptr;
  ASSERT_EQ(cutpool_create(f.m, nullptr, &pool), 0);
  f.failnext();
  EXPECT_EQ(cutpool_add(pool, f.m, k), 1);
  f.fa.fail_at = 0;
  EXPECT_EQ(k->refcount, 1);
  EXPECT_EQ(cutpool_count(pool), 0);
  cutpool_free(f.m, &pool);
  cut_release(f.m, &k);
}

TEST(CmioCut, CutFromRowAndAddCut) {
  Cuts f;
  lrxicon *src = nullptr;
  const int32_t pos[] = {0, 2};
  const double val[] = {2, -1};
  ASSERT_EQ(lrxicon_fromarrays(f.m, f.p, val, pos, 2, &src, -3, 4), 0);
  cut *c = nullptr;
  ASSERT_EQ(cut_createfromrow(src, f.m, f.p, &c), 0);
  EXPECT_NE(c->row, src);
  EXPECT_EQ(c->row->refcount, 1);
  EXPECT_EQ(c->row->index, -1);
  ASSERT_EQ(c->row->len, 2);
  EXPECT_EQ(c->row->val[1], -1);
  EXPECT_EQ(c->row->var[1], 2);
  EXPECT_EQ(c->row->lb, -3);
  EXPECT_EQ(c->row->ub, 4);
  EXPECT_EQ(c->efficacy, -1.0);
  EXPECT_EQ(c->orthogonality, 1.0);
  cut_release(f.m, &c);
  // A separator with a target pool: the list and the pool hold the new cut.
  separator *sep = f.sep();
  sep->target = f.o->cuts;
  ASSERT_EQ(separator_addcut(sep, f.m, src), 0);
  ASSERT_EQ(sep->cuts->count, 1);
  cut *k = static_cast<cut *>(sep->cuts->entries[0]);
  EXPECT_EQ(k->refcount, 2);
  EXPECT_EQ(cutpool_count(f.o->cuts), 1);
  EXPECT_EQ(src->refcount, 2);  // ours and the cut's
  separator_free(f.m, &sep);
  EXPECT_EQ(k->refcount, 1);
  lrxicon_release(f.m, &src);
  // Every failure point of the separator's making and of adding a cut
  // leaves nothing behind.
  cutpool_remove(f.o->cuts, f.m, 0);
  for (int fail = 1;; fail++) {
    const int64_t base = f.fa.live;
    separator *x = nullptr;
    lrxicon *row = nullptr;
    ASSERT_EQ(lrxicon_fromarrays(f.m, f.p, val, pos, 2, &row, -3, 4), 0);
    f.failnext(fail);
    int32_t st = separator_create(f.o, f.m, "test", nullptr, nullptr, nullptr, separator_selectcuts, &x);
    if (!st) {
      x->target = f.o->cuts;
      st = separator_addcut(x, f.m, row);
    }
    f.fa.fail_at = 0;
    separator_free(f.m, &x);
    lrxicon_release(f.m, &row);
    while (cutpool_count(f.o->cuts) > 0) cutpool_remove(f.o->cuts, f.m, 0);
    EXPECT_EQ(f.fa.live, base) << fail;
    if (!st) break;
    EXPECT_EQ(st, 1);
  }
}

TEST(CmioCut, DropRemovedCuts) {
  Cuts f;
  lrxicon *in = f.addrow({0}, {1}, -1e30, 1);
  cut *a = nullptr, *b = f.make({1}, {1}, 0);
  ASSERT_EQ(cut_create(f.m, in, &a), 0);
  node *n = nullptr;
  ASSERT_EQ(node_create(f.m, f.o->mutexes, &n, nullptr, nullptr, -1, 0, 0), 0);
  ASSERT_EQ(node_addcut(n, f.m, a), 0);
  ASSERT_EQ(node_addcut(n, f.m, b), 0);
  node_dropremovedcuts(n, f.m, f.p);
  ASSERT_EQ(node_numcuts(n), 1);
  EXPECT_EQ(node_getcut(n, 0), a);
  EXPECT_EQ(b->refcount, 1);
  node_discard(&n, f.m, f.o->mutexes);
  cut_release(f.m, &a);
  cut_release(f.m, &b);
  // Registration follows the switches: none with every switch off, the
  // knapsack cover separator with its own.
  f.s->cutclique = f.s->cutcmir = f.s->cutgmi = f.s->cutimpliedbound = f.s->cutknapsackcover = 0;
  EXPECT_EQ(separator_registerall(f.o), 0);
  EXPECT_EQ(f.o->separators->count, 0);
  f.s->cutknapsackcover = 1;
  EXPECT_EQ(separator_registerall(f.o), 0);
  ASSERT_EQ(f.o->separators->count, 1);
  EXPECT_STREQ(static_cast<separator *>(f.o->separators->entries[0])->name, "KNAPSACK_COVER");
}

}  // namespace
