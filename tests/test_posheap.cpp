// Indexed max-heap: the worked cases of equal keys and removals, and random
// operation sequences against a brute-force set, checking the heap order and
// the place index after every operation.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "misc/iheap.h"
#include "pivot/pivlpext.h"

namespace {

struct H {
  int32_t size = 0;
  std::vector<int32_t> pos, heap, key;
  explicit H(int32_t n) : pos(n, -1), heap(n, -1), key(n, 0) {}
  void push(int32_t e, int32_t k) {
    key[e] = k;
    heap[size] = e;
    posheap_push(&size, pos.data(), heap.data(), key.data(), e);
  }
  void check() const {
    for (int32_t p = 0; p < size; p++) {
      ASSERT_EQ(pos[heap[p]], p);
      for (int32_t c = 2 * p + 1; c <= 2 * p + 2 && c < size; c++) ASSERT_GE(key[heap[p]], key[heap[c]]);
    }
  }
};

TEST(Posheap, WorkedCases) {
  H h(4);
  h.push(0, 5);
  EXPECT_EQ(posheap_remove(&h.size, h.pos.data(), h.heap.data(), h.key.data(), 0), 1);
  EXPECT_EQ(h.size, 0);
  EXPECT_EQ(h.pos[0], -1);
  EXPECT_EQ(posheap_remove(&h.size, h.pos.data(), h.heap.data(), h.key.data(), 0), 0);
  EXPECT_EQ(posheap_setkey(h.size, h.pos.data(), h.heap.data(), h.key.data(), 3, 0), 0);

  // Equal keys: the pushed element stays below its parent.
  h.push(0, 5);
  h.push(1, 5);
  EXPECT_EQ(h.heap[0], 0);
  EXPECT_EQ(h.heap[1], 1);
  // Removing the element at the last place moves nothing.
  h.push(2, 5);
  EXPECT_EQ(posheap_remove(&h.size, h.pos.data(), h.heap.data(), h.key.data(), 2), 1);
  EXPECT_EQ(h.heap[0], 0);
  EXPECT_EQ(h.heap[1], 1);
  EXPECT_EQ(h.size, 2);
  // The same key again changes nothing; a decrease with equal children takes the left one.
  h.push(2, 5);
  EXPECT_EQ(posheap_setkey(h.size, h.pos.data(), h.heap.data(), h.key.data(), 5, 0), 1);
  EXPECT_EQ(h.heap, (std::vector<int32_t>{0, 1, 2, -1}));
  EXPECT_EQ(posheap_setkey(h.size, h.pos.data(), h.heap.data(), h.key.data(), 1, 0), 1);
  EXPECT_EQ(h.heap[0], 1);
  EXPECT_EQ(h.heap[1], 0);
  EXPECT_EQ(h.heap[2], 2);
  h.check();

  // Build pushes in place order.
  H b(5);
  b.heap = {0, 1, 2, 3, 4};
  b.key = {1, 4, 2, 9, 4};
  posheap_build(5, b.pos.data(), b.heap.data(), b.key.data());
  b.size = 5;
  b.check();
  EXPECT_EQ(b.heap[0], 3);
}

TEST(Posheap, RandomSequencesAgainstBruteForce) {
  std::mt19937 g(11);
  for (int32_t round = 0; round < 40; round++) {
    const int32_t n = 1 + (int32_t)(g() % 30);
    H h(n);
    std::map<int32_t, int32_t> in;  // element -> key
    for (int32_t step = 0; step < 300; step++) {
      const int32_t e = (int32_t)(g() % n), k = (int32_t)(g() % 7), op = (int32_t)(g() % 3);
      if (op == 0 && !in.count(e)) {
        h.push(e, k);
        in[e] = k;
      } else if (op == 1) {
        const int32_t got = posheap_setkey(h.size, h.pos.data(), h.heap.data(), h.key.data(), k, e);
        ASSERT_EQ(got, (int32_t)in.count(e));
        if (got) in[e] = k;
      } else if (op == 2) {
        ASSERT_EQ(posheap_remove(&h.size, h.pos.data(), h.heap.data(), h.key.data(), e), (int32_t)in.count(e));
        in.erase(e);
        ASSERT_EQ(h.pos[e], -1);
      }
      ASSERT_EQ(h.size, (int32_t)in.size());
      h.check();
      for (auto &kv : in) ASSERT_EQ(h.key[kv.first], kv.second);
      if (!in.empty()) {
        int32_t mx = 0;
        for (auto &kv : in) mx = std::max(mx, kv.second);
        ASSERT_EQ(h.key[h.heap[0]], mx);
      }
    }
  }
}

}  // namespace
