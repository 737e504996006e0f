// The MIO object and its jobs: construction by thread count, out-of-memory
// sweeps over construction and teardown, the event callback, the jobs'
// problem copies and relaxations, and eight threads working one shared tree
// in rounds (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <vector>

#include "cmio/cut.h"
#include "cmio/lrxi.h"
#include "cmio/lrxicon.h"
#include "cmio/nodesel.h"
#include "cmio/opti.h"
#include "cmio/pseudocost.h"
#include "cmio/solpool.h"
#include "support/cmiofix.h"
#include "support/testtask.h"

// Thread starts of this program pass through here: while threadstarts is
// not negative, it is the number of starts left before they fail.
static std::atomic<int> threadstarts{-1};
extern "C" int pthread_create(pthread_t *t, const pthread_attr_t *a, void *(*fn)(void *), void *arg) {
  using createfn = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
  static createfn real = reinterpret_cast<createfn>(dlsym(RTLD_NEXT, "pthread_create"));
  const int left = threadstarts.load();
  if (left == 0) return EAGAIN;
  if (left > 0) threadstarts.store(left - 1);
  return real(t, a, fn, arg);
}

namespace {

using lyraxtest::MioModel;

// A pool that starts only some of its threads: the construction joins them
// and fails with status 3; the teardown finds no pool to run.
TEST(CmioLrxi, ShortThreadPoolFails) {
  for (int started : {0, 3}) {
    MioModel f;
    f.s->numthreads = 8;
    lrxi *o = nullptr;
    threadstarts.store(started);
    const int32_t st = lrxi_create(f.m, f.sys, nullptr, nullptr, f.s, &o);
    threadstarts.store(-1);
    EXPECT_EQ(st, MIO_STATUS_INTERNAL);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->threads, nullptr);
    EXPECT_EQ(o->jobs[7]->index, 7);
    lrxi_free(&o);
  }
}

TEST(CmioLrxi, JobsByThreadCount) {
  for (int32_t threads : {1, 3, 8}) {
    MioModel f;
    f.s->numthreads = threads;
    f.s->nodeselection = 2;
    f.s->branchdir = LRX_BRANCH_DIR_DOWN;
    lrxi *o = nullptr;
    ASSERT_EQ(lrxi_create(f.m, f.sys, nullptr, nullptr, f.s, &o), 0);
    EXPECT_EQ(o->numjobs, threads);
    EXPECT_EQ(threading_getnumthreads(o->threads), threads);
    for (int32_t i = 0; i < threads; i++) {
      babjob *j = o->jobs[i];
      EXPECT_EQ(j->index, i);
      EXPECT_EQ(j->owner, o);
      EXPECT_EQ(j->tree->job, i);
      EXPECT_EQ(j->pool->parent, o->pool);
      EXPECT_EQ(j->cutpool->parent, o->cuts);
      EXPECT_STREQ(nodesel_getname(j->selector), "NODESEL_DEPTH_FIRST");
      EXPECT_TRUE(tree_hasorder(j->tree, 2));
      EXPECT_EQ(j->nodebudget, f.s->jobnodebudget);
      EXPECT_EQ(j->itercap, f.s->initialiterationcap);
      EXPECT_EQ(j->branchrule(j, nullptr, 0.5), 0);
    }
    EXPECT_TRUE(nodepqueue_hasorder(o->queue, 2));
    EXPECT_EQ(o->constructed, 0);
    lrxi_free(&o);
    EXPECT_EQ(o, nullptr);
  }
}

int32_t answer(void *data, int32_t code) { return *static_cast<int32_t *>(data) + code; }

TEST(CmioLrxi, RaiseEvent) {
  MioModel f;
  f.s->numthreads = 1;
  lrxi *o = nullptr;
  ASSERT_EQ(lrxi_create(f.m, f.sys, nullptr, nullptr, f.s, &o), 0);
  EXPECT_EQ(lrxi_raiseevent(o, 5), 0);
  int32_t base = 7;
  lrxi_setcallback(o, &base, answer);
  EXPECT_EQ(lrxi_raiseevent(o, 5), 12);
  base = -5;
  EXPECT_EQ(lrxi_raiseevent(o, 5), 0);
  lrxi_free(&o);
}

// Every failing allocation gives status 1; the jobs made before the failing
// one stay in the array and the teardown frees them (the fixture checks that
// nothing is left).
TEST(CmioLrxi, CreateOutOfMemorySweep) {
  for (int32_t threads : {1, 3, 8}) {
    MioModel f;
    f.s->numthreads = threads;
    const int64_t base = f.fa.live;
    for (int fail = 1;; fail++) {
      lrxi *o = nullptr;
      f.failnext(fail);
      int32_t st = lrxi_create(f.m, f.sys, nullptr, nullptr, f.s, &o);
      f.fa.fail_at = 0;
      if (st == 0) {
        lrxi_free(&o);
        break;
      }
      ASSERT_EQ(st, 1) << fail;
      if (o && o->jobs && !o->threads) {
        int32_t made = 0;
        while (made < threads && o->jobs[made]) made++;
        for (int32_t i = made; i < threads; i++) EXPECT_EQ(o->jobs[i], nullptr);
      }
      lrxi_free(&o);
      ASSERT_EQ(f.fa.live, base) << "after failure " << fail;
    }
  }
}

// The jobs' problem copies and relaxations from the MIO problem.
struct JobSetup : MioModel {
  lyraxtest::TestTask t;
  opti_relaxenv *e = nullptr;
  lrxi *o = nullptr;
  JobSetup(int32_t threads) {
    s->numthreads = threads;
    EXPECT_EQ(opti_readparams(t.task, s), 0);
    s->numthreads = threads;
    EXPECT_EQ(opti_makerelaxenv(m, s, t.env, &e), 0);
    addvar(0, 4, 1, -1);
    addvar(0, 3, 0, -2);
    addrow({0, 1}, {1, 1}, -1e30, 5);
    p->vars[0]->basis = LRX_SK_UPR;
    p->vars[1]->basis = LRX_SK_BAS;
    p->cons[0]->basis = LRX_SK_LOW;
    EXPECT_EQ(lrxi_create(m, sys, nullptr, nullptr, s, &o), 0);
    o->problem = p;
    o->relaxenv = e;
    EXPECT_EQ(pseudocost_create(m, p, &o->pseudocosts, nullptr), 0);
  }
  ~JobSetup() {
    fa.fail_at = 0;
    lrxi_free(&o);
    opti_freerelaxenv(m, &e);
  }
};

TEST(CmioLrxi, SetupJobsCopiesAndRelaxations) {
  JobSetup f(3);
  ASSERT_EQ(opti_setupjobs(f.o), 0);
  ASSERT_EQ(prob_setupjobs(f.o), 0);
  for (int32_t i = 0; i < 3; i++) {
    babjob *j = f.o->jobs[i];
    ASSERT_NE(j->relax, nullptr);
    EXPECT_EQ(opti_getnumvar(j->relax), 2);
    EXPECT_EQ(opti_getnumcon(j->relax), 1);
    std::vector<LRXint32t> skx(2), skc(1);
    ASSERT_EQ(LRX_getskx(j->relax->task, LRX_SOL_BAS, skx.data()), 0);
    ASSERT_EQ(LRX_getskc(j->relax->task, LRX_SOL_BAS, skc.data()), 0);
    EXPECT_EQ(skx, (std::vector<LRXint32t>{LRX_SK_UPR, LRX_SK_BAS}));
    EXPECT_EQ(skc[0], LRX_SK_LOW);
    ASSERT_NE(j->pseudocosts, nullptr);
    EXPECT_EQ(j->pseudocosts->shared, f.o->pseudocosts);
    ASSERT_NE(j->prob, nullptr);
    EXPECT_NE(j->prob, f.p);
    ASSERT_EQ(j->prob->numvar, 2);
    EXPECT_NE(j->prob->vars[0], f.p->vars[0]);
    EXPECT_EQ(j->prob->vars[1]->ub, 3);
    EXPECT_EQ(j->prob->numcon, 1);
    // A working copy's bounds are its own.
    ASSERT_EQ(var_setub(j->prob->vars[1], 1), 0);
    EXPECT_EQ(f.p->vars[1]->ub, 3);
  }
}

TEST(CmioLrxi, SetupJobsOutOfMemorySweep) {
  for (int which = 0; which < 2; which++)
    for (int fail = 1;; fail++) {
      JobSetup f(2);
      f.failnext(fail);
      int32_t st = which == 0 ? opti_setupjobs(f.o) : prob_setupjobs(f.o);
      f.fa.fail_at = 0;
      if (st == 0) break;
      EXPECT_NE(st, 0);
    }
}

// ---- eight threads on one shared tree ----

struct Shared {
  lrxi *o;
  cut *k;  // one cut shared by many nodes
  int64_t branched[8];
};

// One round of a job: take the open nodes of its own queue; a node at depth
// below 12 gets a fresh basis and the shared cut and is branched, deeper nodes
// are finished. Children are queued for the next round.
void round(int32_t worker, int32_t first, int32_t end, void *data) {
  auto *sh = static_cast<Shared *>(data);
  for (int32_t w = first; w < end; w++) {
    babjob *j = sh->o->jobs[w];
    std::mt19937 rng((uint32_t)(w * 7919 + sh->branched[w]));
    tree *t = j->tree;
    while (nodepqueue_count(t->queue) > 0) {
      node *n = nodepqueue_poptop(t->queue, 0);
      n->lbvalid = 1;
      n->lowerbound = (double)n->depth + (double)(rng() % 100) / 100;
      if (n->depth >= 12 || rng() % 8 == 0) {
        node_discard(&n, j->mem, sh->o->mutexes);
        continue;
      }
      nodebasis *b = nullptr;
      if (nodebasis_create(j->mem, &b) == 0) {
        nodebasis_release(&n->basis, j->mem, sh->o->mutexes);
        n->basis = b;
      }
      if (node_findcut(n, sh->k) < 0) node_addcut(n, j->mem, sh->k);
      if (node_branch(j, n, j->prob->vars[0], 0.5)) continue;
      sh->branched[w]++;
      while (tree_numchildren(t) > 0) {
        node *c = static_cast<node *>(ptrarray_pop(t->children));
        if (nodepqueue_push(t->queue, c)) node_discard(&c, j->mem, sh->o->mutexes);
      }
      if (nodepqueue_count(t->queue) > 40) break;  // the rest waits for the next round
    }
    (void)worker;
  }
}

int32_t preferup(babjob *, const var *, double) { return 1; }

// Plain memory functions that count live blocks with relaxed atomics: no
// lock of the allocator orders the threads, so a count changed outside the
// search's mutexes shows as a race.
std::atomic<int64_t> liveblocks{0};
void *countmalloc(void *, size_t n) {
  liveblocks.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
void *countcalloc(void *, size_t n, size_t z) {
  liveblocks.fetch_add(1, std::memory_order_relaxed);
  return std::calloc(n ? n : 1, z ? z : 1);
}
void *countrealloc(void *, void *b, size_t n) {
  if (!b) liveblocks.fetch_add(1, std::memory_order_relaxed);
  if (b && n == 0) {
    liveblocks.fetch_sub(1, std::memory_order_relaxed);
    std::free(b);
    return nullptr;
  }
  return std::realloc(b, n);
}
void countfree(void *, void *b) {
  if (b) liveblocks.fetch_sub(1, std::memory_order_relaxed);
  std::free(b);
}

TEST(CmioLrxi, EightThreadsShareOneTree) {
  sysenv *sys = sysenv_create(1, 0, nullptr, countmalloc, countcalloc, countrealloc, countfree);
  ASSERT_NE(sys, nullptr);
  mem *m = nullptr;
  ASSERT_EQ(mem_create(&m, sys), 0);
  set *s = nullptr;
  prob *p = nullptr;
  ASSERT_EQ(set_create(m, &s), 0);
  s->numthreads = 8;
  ASSERT_EQ(prob_create(m, &p, s), 0);
  var *v = nullptr;
  ASSERT_EQ(var_create(m, &v, p), 0);
  v->lb = 0, v->ub = 1, v->type = 1;
  ASSERT_EQ(prob_addvar(p, v), 0);
  lrxi *o = nullptr;
  ASSERT_EQ(lrxi_create(m, sys, nullptr, nullptr, s, &o), 0);
  Shared sh{o, nullptr, {}};
  lrxicon *row = nullptr;
  ASSERT_EQ(lrxicon_create(m, &row, p), 0);
  ASSERT_EQ(cut_create(m, row, &sh.k), 0);
  lrxicon_release(m, &row);
  for (int32_t i = 0; i < 8; i++) {
    o->jobs[i]->prob = p;  // read only by the branching here
    o->jobs[i]->branchrule = preferup;
  }
  node *root = nullptr;
  ASSERT_EQ(node_create(m, o->mutexes, &root, nullptr, nullptr, -1, 0, 8), 0);
  ASSERT_EQ(nodepqueue_push(o->queue, root), 0);
  int64_t total = 0;
  for (int r = 0; r < 10 && lrxi_numopennodes(o) > 0; r++) {
    // Deal the global queue round-robin, then run a round on the pool.
    for (int32_t i = 0; nodepqueue_count(o->queue) > 0; i = (i + 1) % 8) {
      node *n = nodepqueue_poptop(o->queue, 0);
      ASSERT_EQ(nodepqueue_push(o->jobs[i]->tree->queue, n), 0);
    }
    ASSERT_EQ(threading_run(o->threads, round, &sh, 0, 8), 0);
    // Gather every job's open nodes back.
    for (int32_t i = 0; i < 8; i++) {
      nodepqueue *q = o->jobs[i]->tree->queue;
      while (nodepqueue_count(q) > 0) ASSERT_EQ(nodepqueue_push(o->queue, nodepqueue_poptop(q, 0)), 0);
    }
  }
  for (int64_t b : sh.branched) total += b;
  EXPECT_GT(total, 50);
  EXPECT_GT(sh.k->refcount, 1);  // open nodes still hold the cut
  for (int32_t i = 0; i < 8; i++) o->jobs[i]->prob = nullptr;
  lrxi_free(&o);  // releases the open nodes and, with them, every ancestor
  EXPECT_EQ(sh.k->refcount, 1);
  cut_release(m, &sh.k);
  EXPECT_EQ(prob_free(m, &p), 0);
  set_free(m, &s);
  mem_free(&m);
  EXPECT_EQ(sysenv_delete(&sys), 0);
  EXPECT_EQ(liveblocks.load(), 0);  // every block of the run came back
}

}  // namespace
