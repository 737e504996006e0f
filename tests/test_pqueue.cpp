// Bucket priority queues and the integer heap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <vector>

#include "cpub/sysenv.h"
#include "misc/iheap.h"
#include "misc/pqueue.h"
#include "misc/prque.h"
#include "support/testsupport.h"

namespace {

// Exercises three containers, the bucket queue pqueue, the cursor-carrying queue prque and the
// integer heap, with short hand-worked sequences and with seeded random runs compared against
// plain models. Tests build their queue on a sysenv of their own and delete that sysenv last; the
// heap needs none. The death tests use a second kind of sysenv whose fatal hook prints to stderr,
// where the expected message is matched. Both queues share one ordering rule that the models
// encode as (priority, insertion time): lowest priority first, newest first among equals.
sysenv *makesys() { return sysenv_create(1, 10, nullptr, nullptr, nullptr, nullptr, nullptr); }

// Wraps the text in FATAL<...> so that a death test can match the message's exact extent; an empty
// message still shows, as FATAL<>.
void fatal_hook(void *, const char *, int32_t, const char *text, int32_t) {
  fprintf(stderr, "FATAL<%s>\n", text);
  fflush(stderr);
}

sysenv *makefatalsys() {
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  sysenv_setfatalhook(sys, nullptr, fatal_hook);
  return sys;
}

// Owns the storage that q works on: one slot per element, and one head per bucket. q is given raw
// pointers into the vectors, so they must not be resized, nor the struct copied, while q is in
// use. The zeros in inq mean that nothing is queued at the start.
struct PqArrays {
  std::vector<int32_t> heads, inq, prio, prev, next;
  pqueue q;
  PqArrays(sysenv *sys, int32_t n, int32_t nb) : heads(nb), inq(n, 0), prio(n), prev(n), next(n) {
    pqueue_init(sys, n, nb, heads.data(), inq.data(), prio.data(), prev.data(), next.data(), &q);
  }
};

TEST(Pqueue, BucketsThenOverflow) {
  sysenv *sys = makesys();
  // Four buckets cover priorities 0 to 3. Priority 2 therefore has a bucket of its own, while 9
  // and 7 share the overflow list.
  PqArrays a(sys, 10, 4);
  pqueue_insert(&a.q, 0, 2);
  pqueue_insert(&a.q, 1, 9);
  pqueue_insert(&a.q, 2, 7);
  int32_t e = -1, p = -1;
  ASSERT_EQ(pqueue_getmin(&a.q, &e, &p), 1);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(p, 2);
  pqueue_remove(&a.q, 0);
  EXPECT_EQ(pqueue_isqueued(&a.q, 0), 0);
  // With the buckets empty the minimum has to come from the overflow list, where 7 beats 9
  // although the 9 was inserted first.
  ASSERT_EQ(pqueue_getmin(&a.q, &e, &p), 1);
  EXPECT_EQ(e, 2);
  EXPECT_EQ(p, 7);
  // Ties in the overflow list: the newest wins.
  pqueue_insert(&a.q, 3, 7);
  ASSERT_EQ(pqueue_getmin(&a.q, &e, &p), 1);
  EXPECT_EQ(e, 3);
  // Walking the overflow list from the newest.
  ASSERT_EQ(pqueue_firstoverflow(&a.q, &e), 1);
  EXPECT_EQ(e, 3);
  int32_t f;
  // The overflow list is linked by insertion, not by priority: element 3 is at its head, then 2.
  // Stepping back from the head returns 0.
  ASSERT_EQ(pqueue_next(&a.q, e, &f), 1);
  EXPECT_EQ(f, 2);
  ASSERT_EQ(pqueue_prev(&a.q, f, &e), 1);
  EXPECT_EQ(e, 3);
  EXPECT_EQ(pqueue_prev(&a.q, 3, &e), 0);
  // Priority 4 is one past the last bucket, so the answer is 0 even though the overflow list holds
  // elements.
  EXPECT_EQ(pqueue_firstinbucket(&a.q, 4, &e), 0);
  EXPECT_EQ(pqueue_firstinbucket(&a.q, 2, &e), 0);
  pqueue_decrease(&a.q, 1, 8);  // 9 -> 1
  ASSERT_EQ(pqueue_firstinbucket(&a.q, 1, &e), 1);
  EXPECT_EQ(e, 1);
  EXPECT_EQ(pqueue_getpriority(&a.q, 1, &p), 1);
  EXPECT_EQ(p, 1);
  // 1 + 2 = 3 still fits the last bucket and stays ahead of the two elements at 7.
  pqueue_increase(&a.q, 1, 2);
  ASSERT_EQ(pqueue_getmin(&a.q, &e, &p), 1);
  EXPECT_EQ(e, 1);
  EXPECT_EQ(p, 3);
  for (int32_t x : {1, 2, 3}) pqueue_remove(&a.q, x);
  EXPECT_EQ(pqueue_getmin(&a.q, &e, &p), 0);
  sysenv_delete(&sys);
}

// Random operations against a plain model: the minimum is the newest element of the lowest priority.
TEST(Pqueue, AgreesWithAModel) {
  sysenv *sys = makesys();
  const int32_t n = 60;
  // Priorities are drawn from 0 to 15 with 8 buckets, so both the buckets and the overflow list
  // are used.
  PqArrays a(sys, n, 8);
  std::map<int32_t, std::pair<int32_t, int64_t>> model;  // element -> (priority, insertion time)
  std::mt19937 rng(1);
  int64_t clock = 0;
  for (int it = 0; it < 20000; it++) {
    int32_t e = (int32_t)(rng() % n);
    // Operation 4, and a removal or decrease whose precondition fails, drop through to the minimum
    // check in the last branch.
    int op = (int)(rng() % 5);
    if (op <= 1) {
      int32_t p = (int32_t)(rng() % 16);
      pqueue_insert(&a.q, e, p);
      // The element may already be queued. Inserting it again then acts as a move: the model
      // replaces its priority and makes it the newest.
      model[e] = {p, clock++};
    } else if (op == 2 && model.count(e)) {
      pqueue_remove(&a.q, e);
      model.erase(e);
    } else if (op == 3 && model.count(e) && model[e].first > 0) {
      // The step lies between 1 and the current priority, so the result can't go below 0: from 5
      // it ends in 0 to 4.
      int32_t d = 1 + (int32_t)(rng() % model[e].first);
      pqueue_decrease(&a.q, e, d);
      // A decrease also renews the insertion time, which puts the element ahead of those already
      // at its new priority.
      model[e] = {model[e].first - d, clock++};
    } else {
      int32_t got, p;
      int32_t r = pqueue_getmin(&a.q, &got, &p);
      ASSERT_EQ(r, model.empty() ? 0 : 1);
      if (!r) continue;
      auto best = model.begin();
      // Clock values are unique, so exactly one element is best and the test can demand that very
      // element, not just its priority.
      for (auto m = model.begin(); m != model.end(); ++m)
        if (m->second.first < best->second.first ||
            (m->second.first == best->second.first && m->second.second > best->second.second))
          best = m;
      ASSERT_EQ(got, best->first) << it;
      ASSERT_EQ(p, best->second.first);
    }
    ASSERT_EQ(pqueue_isqueued(&a.q, e), model.count(e) ? 1 : 0);
  }
  sysenv_delete(&sys);
}

TEST(PqueueDeath, Misuse) {
  struct Case {
    void (*run)(pqueue *q);
    // The text is matched as a regular expression, hence the escaped brackets.
    const char *msg;
  } cases[] = {
      {[](pqueue *q) { pqueue_insert(q, 1, -1); }, "FATAL<e: 1 p: -1<0>"},
      {[](pqueue *q) { pqueue_decrease(q, 1, 1); }, "FATAL<!pque->inq\\[e\\]>"},
      {[](pqueue *q) {
         // Lowering priority 2 by 3 would give -1.
         pqueue_insert(q, 1, 2);
         pqueue_decrease(q, 1, 3);
       }, "FATAL<dec>pque->p\\[e\\]>"},
      {[](pqueue *q) { pqueue_increase(q, 1, 1); }, "FATAL<>"},
      {[](pqueue *q) { pqueue_remove(q, 1); }, "Assertion failed at src/misc/pqueue.cpp"},
  };
  for (const auto &c : cases) {
    // The statement runs in a child process, so the queue is set up inside it and nothing needs
    // deleting afterwards.
    EXPECT_DEATH(
        {
          sysenv *sys = makefatalsys();
          PqArrays a(sys, 4, 2);
          c.run(&a.q);
        },
        c.msg);
  }
}

// All queued elements in walk order from prque_first / prque_nextany.
std::vector<int32_t> walk(prque *q) {
  std::vector<int32_t> out;
  if (!prque_first(q)) return out;
  int32_t e, p;
  // This drives the queue's own cursor, so a position set by an earlier seek is lost and the
  // cursor ends past the last element.
  while (prque_getcurrent(q, &e, &p)) {
    out.push_back(e);
    prque_nextany(q);
  }
  return out;
}

TEST(Prque, WalkVisitsByPriorityNewestFirst) {
  sysenv *sys = makesys();
  prque *q = prque_create(sys, 8, 5);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(prque_first(q), 0);
  prque_insert(q, 0, 3);
  prque_insert(q, 1, 1);
  prque_insert(q, 2, 3);
  prque_insert(q, 3, 5);
  prque_insert(q, 4, 1);
  // Bucket 1 holds 4 then 1, bucket 3 holds 2 then 0, and bucket 5 holds 3.
  EXPECT_EQ(walk(q), (std::vector<int32_t>{4, 1, 2, 0, 3}));
  EXPECT_EQ(q->count, 5);
  // Removing the element under the cursor keeps the walk going at its successor.
  ASSERT_EQ(prque_seek(q, 1), 1);
  prque_remove(q, 1);
  int32_t e, p;
  ASSERT_EQ(prque_getcurrent(q, &e, &p), 1);
  EXPECT_EQ(e, 2);
  EXPECT_EQ(p, 3);
  prque_remove(q, 1);  // not queued: nothing
  EXPECT_EQ(q->count, 4);
  // Emptying the lowest bucket moves the minimum mark up.
  prque_remove(q, 4);
  EXPECT_EQ(q->minmark, 3);
  EXPECT_EQ(walk(q), (std::vector<int32_t>{2, 0, 3}));
  // Walks within one bucket.
  ASSERT_EQ(prque_firstat(q, 3), 1);
  // A match hands out the element and advances the cursor but leaves the element queued: 0 can
  // still be sought below. The cursor stops at the end of bucket 3 although element 3 waits at
  // priority 5.
  EXPECT_EQ(prque_takeif(q, &e, 3), 1);
  EXPECT_EQ(e, 2);
  EXPECT_EQ(prque_takeif(q, &e, 4), 0);
  EXPECT_EQ(prque_takeif(q, &e, 3), 1);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(prque_getcurrent(q, &e, &p), 0);
  EXPECT_EQ(prque_next(q), 0);
  EXPECT_EQ(prque_firstat(q, 2), 0);
  // removeinbucket leaves a cursor at the bucket's end instead of moving to the next bucket.
  ASSERT_EQ(prque_seek(q, 0), 1);
  prque_removeinbucket(q, 0);
  EXPECT_EQ(prque_getcurrent(q, &e, &p), 0);
  // 5 - 5 = 0 pulls the minimum mark down; the increase below then puts element 3 at 2, ahead of
  // element 2 at 3.
  prque_decrease(q, 3, 5);
  EXPECT_EQ(q->minmark, 0);
  prque_increase(q, 3, 2);
  EXPECT_EQ(walk(q), (std::vector<int32_t>{3, 2}));
  prque_remove(q, 2);
  prque_remove(q, 3);
  // An empty queue's minimum mark equals noprio.
  EXPECT_EQ(q->minmark, q->noprio);
  EXPECT_EQ(prque_first(q), 0);
  prque_delete(&q);
  EXPECT_EQ(q, nullptr);
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

TEST(Prque, AttachAndRandomOperations) {
  sysenv *sys = makesys();
  const int32_t maxe = 40, maxp = 12;
  // The workspace needs 12 + 3 * 40 + 1 = 133 integers; a length of 132 is refused below. The fill
  // of -5 shows that attaching can't rely on zeroed memory.
  std::vector<int32_t> ws(maxp + 3 * maxe + 1, -5);
  prque *q = prque_alloc(sys);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(prque_attach(q, maxe, maxp, maxp + 3 * maxe, ws.data()), 0);
  ASSERT_EQ(prque_attach(q, maxe, maxp, (int64_t)ws.size(), ws.data()), 1);
  // The storage still belongs to ws, which must outlive the queue.
  EXPECT_EQ(q->owns, 0);
  std::map<int32_t, std::pair<int32_t, int64_t>> model;
  std::mt19937 rng(2);
  int64_t clock = 0;
  for (int it = 0; it < 5000; it++) {
    int32_t e = (int32_t)(rng() % maxe);
    if (rng() % 3) {
      int32_t p = (int32_t)(rng() % (maxp + 1));
      prque_insert(q, e, p);
      model[e] = {p, clock++};
    } else {
      // Removing an element that isn't queued changes nothing, just like the model's erase, so no
      // guard is needed.
      prque_remove(q, e);
      model.erase(e);
    }
    ASSERT_EQ(q->count, (int32_t)model.size());
    if (it % 50 == 0) {
      std::vector<std::pair<std::pair<int32_t, int64_t>, int32_t>> order;
      // Negating the time makes an ascending sort put the newest first: times 3 and 8 at priority
      // 2 give (2, -8) before (2, -3).
      for (auto &m : model) order.push_back({{m.second.first, -m.second.second}, m.first});
      std::sort(order.begin(), order.end());
      std::vector<int32_t> want;
      for (auto &o : order) want.push_back(o.second);
      ASSERT_EQ(walk(q), want) << it;
    }
  }
  prque_delete(&q);
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

// Re-insertions of queued elements (moves down, up and in place, with the
// walk's cursor on the moved element or elsewhere) against a model: after
// every operation the count, the minimum mark and the cursor agree with it,
// and the walk visits the model's order. A cursor on a moved element goes to
// its successor in the order before the move, as a removal sends it.
TEST(Prque, MovesKeepTheMinimumCursorAndOrder) {
  sysenv *sys = makesys();
  const int32_t maxe = 12, maxp = 9;
  prque *q = prque_create(sys, maxe, maxp);
  ASSERT_NE(q, nullptr);
  std::map<int32_t, std::pair<int32_t, int64_t>> model;  // element -> (priority, insertion time)
  // Captures the model by reference, so each call gives the order at that moment; the cursor check
  // needs the one before the operation.
  auto order = [&model]() {
    std::vector<std::pair<std::pair<int32_t, int64_t>, int32_t>> o;
    for (auto &m : model) o.push_back({{m.second.first, -m.second.second}, m.first});
    std::sort(o.begin(), o.end());
    std::vector<int32_t> v;
    for (auto &x : o) v.push_back(x.second);
    return v;
  };
  std::mt19937 rng(7);
  int64_t clock = 0;
  for (int it = 0; it < 20000; it++) {
    const int32_t e = (int32_t)(rng() % maxe);
    const bool queued = model.count(e) > 0;
    if (rng() % 2 && !model.empty()) {
      // Put the cursor on some queued element, often the one about to move.
      auto at = model.begin();
      std::advance(at, rng() % model.size());
      // When e is queued, about half of these seeks land on it directly, so the case of a moved
      // element under the cursor comes up often.
      const int32_t c = queued && rng() % 2 ? e : at->first;
      ASSERT_EQ(prque_seek(q, c), 1);
    }
    const int32_t cur = q->cursor;
    int32_t want = cur;  // the cursor expected after the operation
    if (queued && cur == e) {
      const std::vector<int32_t> before = order();
      const size_t k = std::find(before.begin(), before.end(), e) - before.begin();
      // The last element has no successor; the cursor then takes the value maxe, which marks the
      // end of the walk.
      want = k + 1 < before.size() ? before[k + 1] : q->maxe;
    }
    if (rng() % 5) {
      // Moves stay near the old priority so that buckets empty and refill.
      int32_t p = (int32_t)(rng() % (maxp + 1));
      // The shift is -2 to 2, clamped to the valid range: from priority 1 a shift of -2 gives 0. A
      // shift of 0 is the move in place.
      if (queued && rng() % 2) p = std::clamp(model[e].first + (int32_t)(rng() % 5) - 2, 0, maxp);
      prque_insert(q, e, p);
      model[e] = {p, clock++};
    } else {
      prque_remove(q, e);
      model.erase(e);
    }
    ASSERT_EQ(q->count, (int32_t)model.size()) << it;
    // Starting from noprio makes the expected mark right for an empty model too.
    int32_t lowest = q->noprio;
    for (auto &m : model) lowest = std::min(lowest, m.second.first);
    ASSERT_EQ(q->minmark, lowest) << it;
    ASSERT_EQ(q->cursor, want) << it;
    // Comes after the cursor check because the walk itself moves the cursor.
    if (it % 10 == 0) ASSERT_EQ(walk(q), order()) << it;
  }
  prque_delete(&q);
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

TEST(Prque, CreationOutOfMemorySweep) {
  for (int64_t n = 1;; n++) {
    lyraxtest::FailAlloc fa;
    sysenv *sys = sysenv_create(1, 10, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
    // Set after the sysenv exists and counted from there, so the failure can't hit the sysenv's
    // own creation. Each round moves it one allocation later.
    fa.fail_at = fa.count + n;
    prque *q = prque_create(sys, 10, 4);
    if (q) prque_delete(&q);
    EXPECT_EQ(sysenv_delete(&sys), 0);
    // Holds whether or not creation succeeded: a partly built queue must give back what it had
    // obtained.
    EXPECT_EQ(fa.live, 0);
    // The first round in which no allocation failed has passed every failure point; this is the
    // loop's only normal exit.
    if (!fa.failed) break;
  }
}

TEST(PrqueDeath, Misuse) {
  struct Case {
    // With maxe 4 the elements are 0 to 3, so 4 is refused, while priorities run up to and
    // including maxp.
    void (*run)(prque *q);
    const char *msg;
  } cases[] = {
      {[](prque *q) { prque_insert(q, 4, 0); }, "FATAL<0 <= e=4 <= maxe=4  && 0 <= p=0 <= maxp=3\n>"},
      {[](prque *q) { prque_insert(q, 0, 4); }, "FATAL<0 <= e=0 <= maxe=4  && 0 <= p=4 <= maxp=3\n>"},
      {[](prque *q) { prque_firstat(q, 4); }, "FATAL<p is out of bound. p: 4 maxp: 3\n>"},
      {[](prque *q) { prque_seek(q, 4); }, "FATAL<>"},
      {[](prque *q) {
         prque_insert(q, 0, 1);
         // Forces the count out of step with the queued element, so that the removal would take it
         // below zero.
         q->count = 0;
         prque_remove(q, 0);
       }, "FATAL<Neg. ele>"},
  };
  for (const auto &c : cases) {
    EXPECT_DEATH(
        {
          sysenv *sys = makefatalsys();
          prque *q = prque_create(sys, 4, 3);
          c.run(q);
        },
        c.msg);
  }
}

TEST(Iheap, PopsInKeyOrder) {
  std::vector<int32_t> keys{5, 5, 7};
  std::vector<int32_t> heap{0, 1, 2};
  iheap_build(3, heap.data(), keys.data());
  int32_t size = 3, e;
  std::vector<int32_t> out;
  while (iheap_pop(&size, heap.data(), keys.data(), &e)) out.push_back(e);
  // The largest key comes first, and of the two elements with key 5 the smaller number leaves
  // first.
  EXPECT_EQ(out, (std::vector<int32_t>{2, 0, 1}));
  EXPECT_EQ(size, 0);
  EXPECT_EQ(iheap_pop(&size, heap.data(), keys.data(), &e), 0);
  EXPECT_EQ(iheap_flagmask(0), -1);
  EXPECT_EQ(iheap_flagmask(3), 0);

  std::mt19937 rng(4);
  for (int it = 0; it < 200; it++) {
    int32_t n = 1 + (int32_t)(rng() % 100);
    std::vector<int32_t> k(n), h;
    // Up to 100 elements share the 20 keys -10 to 9, which brings in negative keys and many ties.
    for (auto &x : k) x = (int32_t)(rng() % 20) - 10;
    int32_t sz = 0;
    h.resize(n);
    // Half pushed one by one, the rest built in place.
    for (int32_t i = 0; i < n; i++) h[i] = i;
    if (it % 2) {
      iheap_build(n, h.data(), k.data());
      sz = n;
    } else {
      for (int32_t i = 0; i < n; i++) iheap_push(&sz, h.data(), k.data(), i);
    }
    std::vector<int32_t> popped;
    while (iheap_pop(&sz, h.data(), k.data(), &e)) popped.push_back(e);
    ASSERT_EQ((int32_t)popped.size(), n);
    for (int32_t i = 1; i < n; i++) ASSERT_GE(k[popped[i - 1]], k[popped[i]]);
    // Sorting destroys the pop order, so the keys are compared first. The sorted list must then be
    // 0 to n - 1: no element lost or popped twice.
    std::sort(popped.begin(), popped.end());
    for (int32_t i = 0; i < n; i++) ASSERT_EQ(popped[i], i);
  }
}

}  // namespace
