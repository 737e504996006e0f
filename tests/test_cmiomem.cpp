// The mixed-integer optimizer's memory context, scratch stacks, pointer
// arrays and queue, and its sorting and random helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "cmio/buffer.h"
#include "cmio/mem.h"
#include "cmio/mioutil.h"
#include "cmio/ptrarray.h"
#include "support/cmiofix.h"

namespace {

using Ctx = lyraxtest::MioMem;

TEST(CmioBuffer, TakesGrowthAndZeroing) {
  Ctx c;
  buffer *b = c.m->scratch;
  char *p = nullptr;
  ASSERT_EQ(BUFFER_GET(b, p, 0, 0), 0);
  // A request for 0 bytes is raised to 1, so it still takes an entry. The first take on a stack
  // also allocates its table with room for 10 entries, which is the 10 that the later growth
  // doubles.
  EXPECT_EQ(b->stack[0].table[0].size, 1u);  // 0 bytes gives 1
  EXPECT_EQ(b->stack[0].capacity, 10u);
  BUFFER_RELEASE(b, p, 0);
  EXPECT_EQ(p, nullptr);
  // Eleven takes grow the table 10 -> 20.
  void *blocks[11];
  for (int i = 0; i < 11; i++) ASSERT_EQ(buffer_get(b, &blocks[i], 8, 0, __FILE__, __LINE__), 0);
  EXPECT_EQ(b->stack[0].capacity, 20u);
  EXPECT_EQ(b->stack[0].top, 11u);
  // Releasing from the newest block down lets top fall by one per call. An entry released while
  // others lie above it would only be marked free and stay counted, as the next test shows.
  for (int i = 10; i >= 0; i--) buffer_release(b, &blocks[i], 0, __FILE__, __LINE__);
  EXPECT_EQ(b->stack[0].top, 0u);
  // Kind 1: a block grown keeps its old bytes and zeroes only the added ones.
  unsigned char *z = nullptr;
  ASSERT_EQ(BUFFER_GET(b, z, 16, 1), 0);
  for (int i = 0; i < 16; i++) EXPECT_EQ(z[i], 0);
  z[3] = 7;
  ASSERT_EQ(buffer_resize(b, (void **)&z, 100, 1), 0);
  EXPECT_EQ(z[3], 7);  // kept: growth zeroes only what it adds
  for (int i = 16; i < 100; i++) EXPECT_EQ(z[i], 0);
  z[3] = 0;  // holders hand kind 1 blocks back zeroed
  BUFFER_RELEASE(b, z, 1);
  // The entry's block was grown to 100 bytes, so this take of 50 fits in it. Byte 3, which held 7
  // for a while, lies within the checked range 0 to 49, so the check also covers a position that
  // was dirtied and cleared by its former holder.
  ASSERT_EQ(BUFFER_GET(b, z, 50, 1), 0);
  for (int i = 0; i < 50; i++) EXPECT_EQ(z[i], 0);
  BUFFER_RELEASE(b, z, 1);
  // Resize of a block no entry holds.
  void *stray = &c;
  // The address of a local object cannot belong to a stack entry. The resize reports 10 and nulls
  // the pointer, so the caller loses a pointer that the stack does not manage.
  EXPECT_EQ(buffer_resize(b, &stray, 10, 1), 10);
  EXPECT_EQ(stray, nullptr);
}

TEST(CmioBuffer, OutOfOrderReleaseAndForeignBlocks) {
  Ctx c;
  buffer *b = c.m->scratch;
  void *a = nullptr, *bb = nullptr;
  ASSERT_EQ(buffer_get(b, &a, 32, 0, __FILE__, __LINE__), 0);
  ASSERT_EQ(buffer_get(b, &bb, 32, 0, __FILE__, __LINE__), 0);
  // The address is saved because a is handed to the release and then filled again by the take
  // further down, where the two are compared.
  void *olda = a;
  buffer_release(b, &a, 0, __FILE__, __LINE__);  // out of order: stays until b goes
  EXPECT_EQ(b->stack[0].top, 2u);
  EXPECT_EQ(b->stack[0].table[0].taken, 0);
  // A copy is released so that bb keeps its value: the call nulls the pointer it is given, and bb
  // must still be released on stack 0.
  void *other = bb;
  buffer_release(b, &other, 1, __FILE__, __LINE__);  // another stack: only nulls
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(b->stack[0].top, 2u);
  void *none = nullptr;
  buffer_release(b, &none, 0, __FILE__, __LINE__);
  // Releasing the top entry also drops the freed one below it, so top goes from 2 to 0 in one
  // call.
  buffer_release(b, &bb, 0, __FILE__, __LINE__);
  EXPECT_EQ(b->stack[0].top, 0u);
  // Entry 0 kept its 32-byte block when top fell to 0. A request for 8 bytes fits in it, which is
  // why the listing below still reports size 32.
  ASSERT_EQ(buffer_get(b, &a, 8, 0, __FILE__, __LINE__), 0);
  EXPECT_EQ(a, olda);  // reuses A's entry and block
  buffer_release(b, &a, 0, __FILE__, __LINE__);
  testing::internal::CaptureStdout();
  buffer_print(b);
  std::string out = testing::internal::GetCapturedStdout();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(out.rfind("Zeroed buffers\nfirstfree 0\n", 0), 0u);
  EXPECT_NE(out.find("None zeroed buffers buffers\nfirstfree 0\nsize 32, data "), std::string::npos);
}

TEST(CmioBuffer, OutOfMemoryTakesNothing) {
  Ctx c;
  buffer *b = c.m->scratch;
  void *p = nullptr;
  c.failnext();  // the table
  EXPECT_EQ(buffer_get(b, &p, 8, 1, __FILE__, __LINE__), 1);
  EXPECT_EQ(b->stack[1].capacity, 0u);
  c.failnext();  // the block
  EXPECT_EQ(buffer_get(b, &p, 8, 1, __FILE__, __LINE__), 1);
  EXPECT_EQ(b->stack[1].top, 0u);
  // mem_create itself under failure: the partial context is freed by mem_free.
  for (int k = 1; k <= 2; k++) {
    mem *m2 = nullptr;
    // The k-th allocation from here on fails. A failed mem_create may leave a partly built context
    // in m2, so the caller has to call mem_free after an error too.
    c.failnext(k);
    EXPECT_EQ(mem_create(&m2, c.sys), 1);
    mem_free(&m2);
  }
}

int32_t cmpint(void **e, int32_t i, int32_t j) {
  intptr_t a = (intptr_t)e[i], b = (intptr_t)e[j];
  // Entries carry integers in place of pointers. The difference of two comparisons gives 1, 0 or
  // -1 without the overflow that a - b could have. The sort puts the entry with the positive
  // result first, hence descending order.
  return (a > b) - (a < b);
}

TEST(CmioPtrarray, GrowthRemovalFindSortCopy) {
  Ctx c;
  ptrarray *a = nullptr;
  ASSERT_EQ(ptrarray_create(c.m, &a), 0);
  ASSERT_EQ(ptrarray_reserve(a, 1), 0);
  EXPECT_EQ(a->capacity, 1);
  EXPECT_EQ(ptrarray_reserve(a, 0), 0);
  EXPECT_EQ(a->capacity, 1);
  // caps holds the capacity after each push: 1, 2, 4, 4. The fifth push finds the array full and
  // doubles it to 8.
  int caps[4];
  int x[4];
  for (int i = 0; i < 4; i++) {
    ASSERT_EQ(ptrarray_push(a, &x[i]), 0);
    caps[i] = a->capacity;
  }
  ASSERT_EQ(ptrarray_push(a, &x[0]), 0);
  EXPECT_EQ(caps[0], 1);
  EXPECT_EQ(caps[1], 2);
  EXPECT_EQ(caps[3], 4);
  EXPECT_EQ(a->capacity, 8);
  // The last argument is the index to start from. The array is [x0, x1, x2, x3, x0], so a search
  // for x0 from 1 passes over index 0 and finds index 4. A start at or beyond the count finds
  // nothing.
  EXPECT_EQ(ptrarray_find(a, &x[0], 1), 4);
  EXPECT_EQ(ptrarray_find(a, &x[0], 5), -1);
  EXPECT_EQ(ptrarray_find(a, &x[3], 9), -1);
  a->count = 3;  // [x0, x1, x2]
  EXPECT_EQ(ptrarray_removeptr(a, &x[1]), 1);
  ASSERT_EQ(a->count, 2);
  EXPECT_EQ(ptrarray_get(a, 0), &x[0]);
  EXPECT_EQ(ptrarray_get(a, 1), &x[2]);
  EXPECT_EQ(ptrarray_removeptr(a, &x[3]), 0);
  EXPECT_EQ(a->count, 2);
  EXPECT_EQ(ptrarray_pop(a), &x[2]);
  // Heap sort [1, 3, 2] -> [3, 2, 1].
  a->count = 0;
  for (intptr_t v : {1, 3, 2}) ASSERT_EQ(ptrarray_push(a, (void *)v), 0);
  ptrarray_sort(a, cmpint);
  EXPECT_EQ((intptr_t)a->entries[0], 3);
  EXPECT_EQ((intptr_t)a->entries[1], 2);
  EXPECT_EQ((intptr_t)a->entries[2], 1);
  ptrarray *b = nullptr;
  // The copy is sized to the 3 entries in use, not to the source's capacity of 8.
  ASSERT_EQ(ptrarray_copy(c.m, a->entries, a->count, &b), 0);
  EXPECT_EQ(b->capacity, 3);
  EXPECT_EQ((intptr_t)b->entries[2], 1);
  ptrarray_free(c.m, &b);
  while (a->count < a->capacity) ASSERT_EQ(ptrarray_push(a, &x[0]), 0);
  c.failnext();
  EXPECT_EQ(ptrarray_push(a, &x[1]), 1);  // growth fails: nothing stored
  EXPECT_EQ(a->count, 8);
  EXPECT_EQ(a->capacity, 8);
  for (int k = 1; k <= 2; k++) {
    c.failnext(k);
    EXPECT_EQ(ptrarray_createreserved(c.m, 5, &b), 1);
    EXPECT_EQ(b, nullptr);
  }
  ptrarray_free(c.m, &a);
  EXPECT_EQ(a, nullptr);
}

TEST(CmioPtrqueue, FifoWithInterleavedPushes) {
  Ctx c;
  ptrqueue *q = nullptr;
  ASSERT_EQ(ptrqueue_create(c.m, &q), 0);
  int marker;
  // The address of marker is never pushed, so seeing it afterwards proves that a pop did not write
  // to out.
  void *out = &marker;
  EXPECT_EQ(ptrqueue_pop(q, &out), 0);
  EXPECT_EQ(out, &marker);  // empty: untouched
  int v[4];
  ptrqueue_push(q, &v[0]);
  ptrqueue_push(q, &v[1]);
  ASSERT_EQ(ptrqueue_pop(q, &out), 0);
  EXPECT_EQ(out, &v[0]);
  // The first pop moved v0 and v1 to the output side together. v2 now enters the input side while
  // v1 still waits on the other, and it must not overtake v1.
  ptrqueue_push(q, &v[2]);
  EXPECT_EQ(ptrqueue_size(q), 2);
  ptrqueue_pop(q, &out);
  EXPECT_EQ(out, &v[1]);
  ptrqueue_pop(q, &out);
  EXPECT_EQ(out, &v[2]);
  EXPECT_EQ(ptrqueue_size(q), 0);
  // The output side cannot grow for the move: the pop fails and moves
  // nothing, the next one goes on in order.
  for (int i = 0; i < 4; i++) ASSERT_EQ(ptrqueue_push(q, &v[i]), 0);
  c.failnext();
  out = &marker;
  EXPECT_EQ(ptrqueue_pop(q, &out), 1);
  EXPECT_EQ(out, &marker);
  EXPECT_EQ(ptrqueue_size(q), 4);
  for (int i = 0; i < 4; i++) {
    ASSERT_EQ(ptrqueue_pop(q, &out), 0);
    EXPECT_EQ(out, &v[i]);
  }
  ptrqueue_free(c.m, &q);
  for (int k = 1; k <= 3; k++) {
    c.failnext(k);
    EXPECT_EQ(ptrqueue_create(c.m, &q), 1);
    ptrqueue_free(c.m, &q);
  }
}

TEST(CmioMem, ArrayHelpers) {
  Ctx c;
  int32_t *a = nullptr;
  EXPECT_EQ(MEM_ALLOCARRAY(c.m, a, 0), 0);
  EXPECT_EQ(a, nullptr);
  ASSERT_EQ(MEM_ALLOCARRAY(c.m, a, 4), 0);
  for (int i = 0; i < 4; i++) a[i] = i + 1;
  uint64_t cap = 4;
  c.failnext();
  // A growth takes the larger of twice the capacity and the requested count: 5 from 4 gives 8, 3
  // from 8 changes nothing, and 20 from 8 gives 20 because 16 is too small. The last argument asks
  // for the added entries to be zeroed. On failure both array and capacity stay as they were.
  EXPECT_EQ(MEM_GROWARRAY(c.m, a, 5, &cap, 1), 1);
  EXPECT_EQ(cap, 4u);
  EXPECT_EQ(a[3], 4);
  ASSERT_EQ(MEM_GROWARRAY(c.m, a, 5, &cap, 1), 0);
  EXPECT_EQ(cap, 8u);
  for (int i = 4; i < 8; i++) EXPECT_EQ(a[i], 0);
  EXPECT_EQ(a[3], 4);
  ASSERT_EQ(MEM_GROWARRAY(c.m, a, 3, &cap, 0), 0);
  EXPECT_EQ(cap, 8u);
  ASSERT_EQ(MEM_GROWARRAY(c.m, a, 20, &cap, 0), 0);
  EXPECT_EQ(cap, 20u);
  int32_t *d = nullptr;
  ASSERT_EQ(MEM_DUPARRAY(c.m, d, a, 4), 0);
  EXPECT_EQ(d[2], 3);
  MEM_FREE(c.m, d);
  c.failnext();
  EXPECT_EQ(MEM_ALLOCBLOCK(c.m, d, 4), 1);
  EXPECT_EQ(d, nullptr);
  ASSERT_EQ(MEM_RESIZEARRAY(c.m, a, 0), 0);
  EXPECT_EQ(a, nullptr);
  MEM_FREE(c.m, a);
}

TEST(CmioUtil, GeneratorsAndProducts) {
  uint64_t s = 0;
  EXPECT_EQ(mioutil_lcgnext(&s), 0);
  EXPECT_EQ(s, 12345u);
  uint32_t u = 0;
  // Shifts and exclusive ors of 0 give 0, so a zero state never leaves 0.
  EXPECT_EQ(mioutil_uniform(&u), 0.0);
  EXPECT_EQ(u, 0u);
  u = 1;
  EXPECT_EQ(mioutil_xorshift32(&u), 270369u);  // 1 ^ 1<<13 = 8193; >>17 none; ^ <<5
  const double inf = 1e30;
  // The third argument is the magnitude that counts as infinite. A zero factor must win over an
  // infinite one, as plain arithmetic gives NaN for 0 times INFINITY.
  EXPECT_EQ(mioutil_infprod(0, inf, inf), 0.0);
  EXPECT_EQ(mioutil_infprod(-2, inf, inf), -inf);
  EXPECT_EQ(mioutil_infprod(2, 3, inf), 6.0);
  EXPECT_EQ(mioutil_infprod(0, INFINITY, INFINITY), 0.0);
  int32_t v[5];
  uint64_t w = 0;
  mioutil_iota(v, 5, &w);
  EXPECT_EQ(w, 5u);
  EXPECT_EQ(v[4], 4);
  int64_t r = 99;
  // Halves round upwards, so 2.5 gives 3 and -2.5 gives -2. 9223372036854775808.0 is 2 to the
  // 63rd, one more than the largest int64_t. A refused value leaves the result at its former 99.
  struct {
    double x;
    int32_t ok;
    int64_t r;
  } cases[] = {{2.5, 1, 3}, {-2.5, 1, -2}, {1e19, 0, 99}, {9223372036854775808.0, 0, 99}, {NAN, 0, 99}, {0.49, 1, 0}};
  for (auto &cs : cases) {
    r = 99;
    EXPECT_EQ(mioutil_roundtoint64(&r, cs.x), cs.ok) << cs.x;
    EXPECT_EQ(r, cs.r) << cs.x;
  }
}

TEST(CmioUtil, CountedSorts) {
  uint64_t w = 0;
  int32_t one[1] = {7};
  mioutil_sortintdesc(one, 1, &w);
  EXPECT_EQ(w, 0u);
  int32_t vals[] = {1, 5, 3, 3, -2, 8};
  mioutil_sortintdesc(vals, 6, &w);
  for (int i = 0; i + 1 < 6; i++) EXPECT_GE(vals[i], vals[i + 1]);
  EXPECT_GE(w, 2u * 5);  // at least the final exchanges
  mioutil_sortintasc(vals, 6, &w);
  for (int i = 0; i + 1 < 6; i++) EXPECT_LE(vals[i], vals[i + 1]);
  int32_t keys[] = {4, -1, 9};
  int32_t idx[] = {0, 1, 2};
  mioutil_sortindexdescint(idx, 3, keys, &w);
  EXPECT_EQ(idx[0], 2);
  EXPECT_EQ(idx[2], 1);
  mioutil_sortindexascint(idx, 3, keys, &w);
  EXPECT_EQ(idx[0], 1);
  EXPECT_EQ(idx[2], 2);
  // Two entries: exactly one exchange after the build (2 units); a build
  // exchange when the input is out of order adds 2 more.
  int32_t two[] = {0, 1};
  double k2[] = {1.0, 2.0};
  w = 0;
  // Index 0, with the smaller key, is already at the heap's root, so the build exchanges nothing.
  // The one final exchange moves it to the end, giving [1, 0] for 2 units.
  mioutil_sortindexdesctol(two, 2, k2, 1e-9, 5, &w);
  EXPECT_EQ(two[0], 1);
  EXPECT_EQ(w, 2u);
  // Far keys order by value whatever the seed; near keys by seeded hash.
  const double t = 1e-6;
  double kn[] = {1.0, 1.0 + t / 2};
  double kf[] = {1.0, 1.0 + 2 * t};
  bool seen[2] = {false, false};
  for (uint32_t seed = 0; seed < 64; seed++) {
    int32_t f[] = {0, 1};
    mioutil_sortindexdesctol(f, 2, kf, t, seed, &w);
    EXPECT_EQ(f[0], 1);
    int32_t fa[] = {1, 0};
    mioutil_sortindexasctol(fa, 2, kf, t, seed, &w);
    EXPECT_EQ(fa[0], 0);
    int32_t n[] = {0, 1};
    mioutil_sortindexdesctol(n, 2, kn, t, seed, &w);
    // The expected order is recomputed here: seed plus index goes through one xorshift step and
    // the larger hash comes first. With seed 0, index 0 stays 0 and index 1 becomes 270369, so
    // index 1 leads.
    uint32_t h0 = 0 + seed, h1 = 1 + seed;
    mioutil_xorshift32(&h0);
    mioutil_xorshift32(&h1);
    EXPECT_EQ(n[0], h0 > h1 ? 0 : 1);
    seen[n[0]] = true;
  }
  EXPECT_TRUE(seen[0] && seen[1]);  // the seed changes the order
}

}  // namespace
