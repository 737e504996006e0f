// The presolve object's frame: the reduction stack's record layout and limits,
// the step bracket and the work lists.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpub/bsto.h"
#include "cpub/sysenv.h"
#include "prslv/checkpro.h"
#include "prslv/prslv.h"
#include "prslv/prslvstk.h"
#include "support/lptask.h"

namespace {

// Drives the presolve object directly, without solving a problem. Frame ties one object to its
// environment, parameters and statistics, which the stack and bracket calls share. A stack record
// goes through push, which hands out an int and a double buffer, then filling, then commit, which
// closes it; only then may the next push come. Reading starts with one startpop call, and pops
// then return the records newest first. The step bracket and the work lists are called on the same
// frame, while the scratch bounds need nothing but the two dimensions.
struct Frame {
  lyraxtest::LpEnv env;
  prslv *obj = nullptr;
  prslvpar par{};
  prslvstat stat{};
  // With fa, its n-th allocation after the environments are made fails.
  explicit Frame(lyraxtest::FailAlloc *fa = nullptr, int64_t n = 0) : env(fa) {
    // The member env is already built when this body runs, so count includes its allocations and n
    // = 1 hits the first one made here.
    if (fa) fa->fail_at = fa->count + n;
    prslv_setdefaults(&par);
    obj = prslv_create(env.sys, env.pool, env.menv, 3, 4);
  }
  // Also runs after a test has destroyed the object itself, so prslv_destroy has to accept the
  // pointer its first call left behind.
  ~Frame() { prslv_destroy(&obj); }
  // Pushes and commits a record whose ints are base, base+1, ... and doubles base+0.5, ...
  int32_t record(int32_t rtype, int64_t nint, int64_t nreal, int32_t base) {
    int32_t *ib = nullptr;
    double *rb = nullptr;
    const int32_t r = prslvstk_push(obj, &par, &stat, rtype, nint, nreal, 0, 0, &ib, &rb);
    // Returns before the fill, since a refused push hands out no buffers: at the record limit both
    // pointers are null.
    if (r) return r;
    for (int64_t k = 0; k < nint; k++) ib[k] = base + (int32_t)k;
    for (int64_t k = 0; k < nreal; k++) rb[k] = base + (double)k + 0.5;
    return prslvstk_commit(obj, &par, &stat, &ib, &rb);
  }
};

// A record takes 4 bytes per int and 8 per double, plus 16 when its counts are stored, which the
// negated type marks. Type 4 with 5 ints and 6 doubles gives 20 + 48 + 16 = 84.
TEST(PrslvStack, LayoutAndPopOrder) {
  Frame f;
  ASSERT_NE(f.obj, nullptr);
  struct Case {
    int32_t rtype, nint, nreal, stored, bytes;
  } cases[] = {
      {2, 1, 1, 2, 12},          // fixed sizes: no counts
      {4, 5, 6, -4, 68 + 16},    // the singleton record carries its counts
      {1, 0, 0, 1, 0},           // nothing stored at all
      {1, 3, 3, -1, 36 + 16},    // a removal with content is stored negated
      {18, 6, 13, 18, 24 + 104},  // parallel constraints, fixed (6, 13)
      {28, 2, 2, 28, 24},
  };
  int64_t size = 0;
  for (size_t k = 0; k < sizeof cases / sizeof cases[0]; k++) {
    const Case &c = cases[k];
    SCOPED_TRACE(c.rtype);
    // The base 100 k gives each record its own values, so a pop that read a neighbour's bytes
    // would show.
    ASSERT_EQ(f.record(c.rtype, c.nint, c.nreal, 100 * (int32_t)k), 0);
    EXPECT_EQ(f.obj->stkrtype[k], c.stored);
    EXPECT_EQ(bsto_getsize(f.obj->stk) - size, c.bytes);
    size = bsto_getsize(f.obj->stk);
  }
  EXPECT_EQ(prslvstk_getnumred(f.obj), 6);
  EXPECT_EQ(f.stat.runs[37], 6);  // every commit runs the "End push stk." bracket
  prslvstk_startpop(f.obj);
  // The test comes before the decrement, so k runs from 5 down to 0 and the unsigned index is not
  // used after it wraps.
  for (size_t k = sizeof cases / sizeof cases[0]; k-- > 0;) {
    const Case &c = cases[k];
    int32_t rt = 0, *ib = nullptr;
    double *rb = nullptr;
    ASSERT_EQ(prslvstk_pop(f.obj, &rt, &ib, &rb), 1);
    // The pop gives the plain type back, also for records stored negated.
    EXPECT_EQ(rt, c.rtype);
    for (int32_t q = 0; q < c.nint; q++) EXPECT_EQ(ib[q], 100 * (int32_t)k + q);
    for (int32_t q = 0; q < c.nreal; q++) EXPECT_EQ(rb[q], 100 * (int32_t)k + q + 0.5);
  }
  int32_t rt = 0, *ib = nullptr;
  double *rb = nullptr;
  EXPECT_EQ(prslvstk_pop(f.obj, &rt, &ib, &rb), 0);
  EXPECT_EQ(prslvstk_pop(f.obj, &rt, &ib, &rb), 0);
  prslvstk_clear(f.obj);
  EXPECT_EQ(prslvstk_getnumred(f.obj), 0);
  EXPECT_NE(f.record(1, 0, 0, 0), 0);  // a cleared stack takes no record
}

TEST(PrslvStack, ScratchRoomAndManyRecords) {
  Frame f;
  int32_t *ib = nullptr;
  double *rb = nullptr;
  // Extra room enlarges the buffers handed out, and the record is then stored with its counts.
  ASSERT_EQ(prslvstk_push(f.obj, &f.par, &f.stat, 6, 3, 2, 40, 50, &ib, &rb), 0);
  // Writes far past the 3 ints and 2 doubles declared for the record; the size check below shows
  // that only the declared ones are stored.
  for (int q = 0; q < 40; q++) ib[q] = q;
  for (int q = 0; q < 50; q++) rb[q] = q;
  ASSERT_EQ(prslvstk_commit(f.obj, &f.par, &f.stat, &ib, &rb), 0);
  // Commit takes the buffers back, so a caller cannot go on writing to a closed record.
  EXPECT_EQ(ib, nullptr);
  EXPECT_EQ(f.obj->stkrtype[0], -6);
  EXPECT_EQ(bsto_getsize(f.obj->stk), 12 + 16 + 16);
  // Many records across several pages of the byte store (page size 40 bytes here).
  for (int32_t k = 1; k <= 500; k++) ASSERT_EQ(f.record(13 + k % 3, 2, 1 + (k % 3 == 2), k), 0);
  prslvstk_startpop(f.obj);
  for (int32_t k = 500; k >= 1; k--) {
    int32_t rt = 0;
    ASSERT_EQ(prslvstk_pop(f.obj, &rt, &ib, &rb), 1);
    // The type tells the length too: 500 % 3 = 2 gives type 15 with two doubles, the other two
    // types have one. A wrong length would shift every older record.
    ASSERT_EQ(rt, 13 + k % 3);
    ASSERT_EQ(ib[0], k);
    ASSERT_EQ(ib[1], k + 1);
    ASSERT_EQ(rb[0], k + 0.5);
  }
  int32_t rt = 0;
  ASSERT_EQ(prslvstk_pop(f.obj, &rt, &ib, &rb), 1);
  EXPECT_EQ(rt, 6);
  EXPECT_EQ(ib[2], 2);
  EXPECT_EQ(rb[1], 1.0);
}

TEST(PrslvStack, LimitAndOutOfMemory) {
  {
    Frame f;
    // The refusal comes before any change: status 36, null buffers, no record counted and no byte
    // stored.
    f.par.maxnumred = 0;
    int32_t *ib = nullptr;
    double *rb = nullptr;
    EXPECT_EQ(prslvstk_push(f.obj, &f.par, &f.stat, 2, 1, 1, 0, 0, &ib, &rb), 36);
    EXPECT_EQ(ib, nullptr);
    EXPECT_EQ(rb, nullptr);
    EXPECT_EQ(f.obj->numred, 0);
    EXPECT_EQ(bsto_getsize(f.obj->stk), 0);
    // The limit is the number of records held: two go in and the third gets 36.
    f.par.maxnumred = 2;
    EXPECT_EQ(f.record(2, 1, 1, 0), 0);
    EXPECT_EQ(f.record(3, 1, 1, 0), 0);
    EXPECT_EQ(f.record(3, 1, 1, 0), 36);
  }
  // Every allocation of create and of a push may fail: a clean status, nothing leaked.
  for (int64_t n = 1;; n++) {
    // Declared outside the inner block because failed is read after the frame is gone. The loop
    // ends with the first n that no allocation reaches, so each earlier one has failed once.
    lyraxtest::FailAlloc fa;
    int32_t r = 0;
    {
      Frame f(&fa, n);
      if (f.obj) {
        for (int k = 0; k < 4 && r == 0; k++) r = f.record(4, 5, 6, k);
        if (r) {
          EXPECT_EQ(r, 1);
          // After a failed record the stack must count as committed, with no record left open.
          EXPECT_EQ(f.obj->stkcommitted, 1);
        }
      }
      // Destroyed by hand so that finish sees the memory already given back.
      prslv_destroy(&f.obj);
      EXPECT_EQ(f.env.finish(), 0);
    }
    if (!fa.failed) break;
  }
}

TEST(PrslvStackDeath, OpenRecordAndUnknownTypes) {
  Frame f;
  for (int32_t rt : {22, 25, 40, 52, 0}) {
    int32_t *ib = nullptr;
    double *rb = nullptr;
    // The statement runs in a child process, so the frame here has no record open afterwards.
    EXPECT_DEATH(prslvstk_push(f.obj, &f.par, &f.stat, rt, 0, 0, 0, 0, &ib, &rb), "Unknown reduction type");
  }
  int32_t *ib = nullptr;
  double *rb = nullptr;
  ASSERT_EQ(prslvstk_push(f.obj, &f.par, &f.stat, 2, 1, 1, 0, 0, &ib, &rb), 0);
  EXPECT_DEATH(prslvstk_push(f.obj, &f.par, &f.stat, 2, 1, 1, 0, 0, &ib, &rb), "while another is open");
  // Only the child died; the first record is still open in this process and is closed here.
  ASSERT_EQ(prslvstk_commit(f.obj, &f.par, &f.stat, &ib, &rb), 0);
}

TEST(PrslvFrame, StepBracket) {
  Frame f;
  double t = 0.0;
  // With the default limit a step that has run 50 times gets 0, while step 14, which has not run,
  // gets 1.
  f.stat.runs[15] = 50;
  EXPECT_EQ(prslv_stepbegin(f.obj, &f.par, &f.stat, 15, &t), 0);
  EXPECT_EQ(prslv_stepbegin(f.obj, &f.par, &f.stat, 14, &t), 1);
  // A negative maxpass lifts the limit, so even 1000 runs do not stop the step.
  f.par.maxpass = -1;
  f.stat.runs[15] = 1000;
  EXPECT_EQ(prslv_stepbegin(f.obj, &f.par, &f.stat, 15, &t), 1);
  // timing 1: runs are counted, no time is accumulated.
  f.par.timing = 1;
  prslv_stepbegin(f.obj, &f.par, &f.stat, 3, &t);
  prslv_stepend(f.obj, &f.par, &f.stat, 3, &t);
  EXPECT_EQ(f.stat.runs[3], 1);
  EXPECT_EQ(f.stat.time[3], 0.0);
  f.par.timing = 2;
  prslv_stepbegin(f.obj, &f.par, &f.stat, 3, &t);
  prslv_stepend(f.obj, &f.par, &f.stat, 3, &t);
  EXPECT_EQ(f.stat.runs[3], 2);
  // Only the sign is checked, as the interval may be too short for the clock to show.
  EXPECT_GE(f.stat.time[3], 0.0);
  // The two pairs enclose the default tolerance: a gap of 5e-7 is within it, one of 2e-6 is not.
  EXPECT_EQ(prslv_exceedstol(f.obj, &f.par, 1.0 + 2e-6, 1.0), 1);
  EXPECT_EQ(prslv_exceedstol(f.obj, &f.par, 1.0 + 5e-7, 1.0), 0);
  EXPECT_EQ(prslv_equaltol(f.obj, &f.par, 2.0, 2.0 + 5e-7), 1);
  EXPECT_EQ(prslv_equaltol(f.obj, &f.par, 2.0, 2.0 + 2e-6), 0);
}

TEST(PrslvFrame, WorkLists) {
  Frame f;
  f.obj->numcon = 5;
  f.obj->numvar = 3;
  // The next arrays have one int per item; the flag arrays are shorter and hold packed bits.
  std::vector<int32_t> cn(5), cf(2), vn(3), vf(1);
  prslvlist l{};
  l.connext = cn.data();
  l.conflag = cf.data();
  l.varnext = vn.data();
  l.varflag = vf.data();
  prslvlist_reset(f.obj, &l);
  EXPECT_EQ(prslvlist_isempty(&l), 1);
  int32_t k = -1;
  EXPECT_EQ(prslvlist_popcon(&l, &k), 0);
  // An empty list returns 0 and sets the index to the item count, here numcon = 5, which is no
  // valid item.
  EXPECT_EQ(k, 5);
  for (int32_t i : {3, 1, 3, 4, 1}) prslvlist_addcon(&l, i);  // repeats are ignored
  prslvlist_addvar(&l, 2);
  prslvlist_addvar(&l, 2);
  EXPECT_EQ(prslvlist_isempty(&l), 0);
  prslv_checkconlist(f.obj, &l);
  std::vector<int32_t> got;
  while (prslvlist_popcon(&l, &k)) got.push_back(k);
  // First in, first out, each item at the place of its first insertion.
  EXPECT_EQ(got, (std::vector<int32_t>{3, 1, 4}));
  prslvlist_addcon(&l, 3);  // popped items may be queued again
  EXPECT_EQ(prslvlist_popcon(&l, &k), 1);
  EXPECT_EQ(k, 3);
  EXPECT_EQ(prslvlist_popvar(&l, &k), 1);
  EXPECT_EQ(k, 2);
  EXPECT_EQ(prslvlist_popvar(&l, &k), 0);
  EXPECT_EQ(k, 3);
  EXPECT_EQ(prslvlist_isempty(&l), 1);
  // The dimensions were set by hand with no problem loaded, so they go back to zero before the
  // frame destroys the object.
  f.obj->numcon = f.obj->numvar = 0;
}

// The first bound is 40 m + 64 n + 176, the second 80 m + 24 n + 12 max(m, n). For m = 10, n = 3
// they are 768 and 992; for the largest sizes both are far above 32 bits.
TEST(PrslvScratch, BoundsInSixtyFourBits) {
  // Sizes near INT32_MAX: the products do not wrap.
  struct Case {
    int32_t m, n;
    int64_t one, two;
  } cases[] = {{0, 0, 176, 0},
               {10, 3, 40 * 10 + 64 * 3 + 176, 80 * 10 + 24 * 3 + 12 * 10},
               {1, 100, 40 + 6400 + 176, 80 + 2400 + 1200},
               {INT32_MAX, INT32_MAX, 104LL * INT32_MAX + 176, 116LL * INT32_MAX}};
  for (const Case &c : cases) {
    prslv dims{};
    dims.numcon = c.m;
    dims.numvar = c.n;
    int64_t one = 0, two = 0;
    checkpro_scratchbound(&dims, &one);
    checkpro_scratchbound2(&dims, &two);
    EXPECT_EQ(one, c.one) << c.m << " " << c.n;
    EXPECT_EQ(two, c.two) << c.m << " " << c.n;
  }
}

}  // namespace
