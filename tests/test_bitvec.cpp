// Flag arrays and byte vectors, checked against a plain set of positions.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "cpub/bitvec.h"

namespace {

// Checks flag arrays that keep four flags in the low bits of each 32-bit word, and vectors with
// one flag per byte. Fixed cases pin the word layout, the slicing of a pool and the printed text,
// which this callback appends to a string for inspection. Random lists are then applied both to
// the words and to a std::set, and the two must name the same positions.
void capture(void *h, const char *t) { *static_cast<std::string *>(h) += t; }

TEST(Bitvec, SlicesAndLayout) {
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  int32_t pool[8] = {0};
  int32_t used = 1;
  EXPECT_EQ(bitvec_slice(sys, 8, &used, 8, pool), pool + 1);
  // A slice of n > 0 flags takes n / 4 + 1 words: 8 flags take 3, and the 15 below take 4. Zero
  // flags take none.
  EXPECT_EQ(used, 4);  // 8 flags take 3 words
  EXPECT_EQ(bitvec_slice(sys, 0, &used, 8, pool), pool + 4);
  EXPECT_EQ(used, 4);
  int64_t used64 = 4;
  EXPECT_EQ(bitvec_slice64(sys, 15, &used64, 8, pool), pool + 4);
  EXPECT_EQ(used64, 8);
  // 4 flags need 2 words, which would end at 6, past the limit of 5, so the process must stop.
  EXPECT_DEATH(bitvec_slice(sys, 4, &used, 5, pool), "");

  int32_t w[4] = {0, 0, 0, 0};
  const int32_t list[3] = {5, 6, 13};
  bitvec_setlist(3, w, list);
  // Flag i is bit i % 4 of word i / 4: 5 and 6 set bits 1 and 2 of word 1, and 13 sets bit 1 of
  // word 3.
  EXPECT_EQ(w[1], 0x6);
  EXPECT_EQ(w[3], 0x2);
  int32_t out[16], count = 0;
  bitvec_getsetindices(w, 0, 16, &count, out);
  EXPECT_EQ(std::vector<int32_t>(out, out + count), (std::vector<int32_t>{5, 6, 13}));
  count = 0;
  bitvec_getsetindices(w, 6, 7, &count, out);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(out[0], 6);
  // The end is exclusive, so this range is empty; count keeps its 1 because the call does not
  // reset it.
  bitvec_getsetindices(w, 7, 7, &count, out);
  EXPECT_EQ(count, 1);

  std::string text;
  sysenv_addsink(sys, 0, &text, capture);
  bitvec_print(sys, "f", 8, w);
  bitvec_printset(sys, "s", 16, w);
  EXPECT_NE(text.find("f: 00000110\n"), std::string::npos) << text;
  EXPECT_NE(text.find("s:  5 6 13\n"), std::string::npos) << text;
  sysenv_removesink(sys, 0, capture);
  sysenv_delete(&sys);

  int32_t dst[1] = {0xF0};
  const int32_t src[1] = {0x5};
  // Only the low four bits are replaced; the upper bits of the destination survive.
  bitvec_copy(3, src, dst);
  EXPECT_EQ(dst[0], 0xF5);
  const int32_t high[2] = {0x10, 0x20};
  EXPECT_EQ(bitvec_isallclear(8, high), 1);
  int32_t all[3] = {0, 0, 0};
  // Setting writes whole words to -1, unlike the list calls: 4 flags cover two words and leave the
  // third alone.
  bitvec_setall(4, all);
  EXPECT_EQ(all[0], -1);
  EXPECT_EQ(all[1], -1);
  EXPECT_EQ(all[2], 0);
  bitvec_zerowords(0, 1, all);
  EXPECT_EQ(bitvec_wordsallzero(0, 1, all), 1);
  EXPECT_EQ(bitvec_wordsallzero(0, 2, all), 0);
  EXPECT_STREQ(bitvec_onoff(1), "on");
  EXPECT_STREQ(bitvec_onoff(0), "off");
}

TEST(Bitvec, RandomSetsAgainstReference) {
  std::mt19937 rng(7);
  for (int round = 0; round < 50; round++) {
    int32_t n = 1 + (int32_t)(rng() % 200);
    std::vector<int32_t> w(bitvec_words(n), 0x7F00);  // high bits are never touched
    std::set<int32_t> ref;
    std::vector<int32_t> on, off;
    for (int k = 0; k < n / 2; k++) on.push_back((int32_t)(rng() % n));
    for (int k = 0; k < n / 4; k++) off.push_back((int32_t)(rng() % n));
    bitvec_setlist((int32_t)on.size(), w.data(), on.data());
    bitvec_clearlist((int32_t)off.size(), w.data(), off.data());
    // Insertions come before removals, as in the two calls above, so a position in both lists ends
    // up clear.
    for (int32_t i : on) ref.insert(i);
    for (int32_t i : off) ref.erase(i);
    for (int32_t v : w) EXPECT_EQ(v & ~0xF, 0x7F00);
    // first lies in 0..n-1 and end in first..n, so empty ranges and ranges up to the last flag
    // both occur.
    int32_t first = (int32_t)(rng() % n), end = first + (int32_t)(rng() % (n - first + 1));
    std::vector<int32_t> out(n);
    int32_t count = 0;
    bitvec_getsetindices(w.data(), first, end, &count, out.data());
    std::vector<int32_t> want;
    for (int32_t i : ref)
      if (i >= first && i < end) want.push_back(i);
    EXPECT_EQ(std::vector<int32_t>(out.begin(), out.begin() + count), want) << first << " " << end;
    EXPECT_EQ(bitvec_isallclear(n, w.data()), ref.empty() ? 1 : 0);
  }
}

TEST(Bytevec, Operations) {
  const char v[3] = {1, 0, 2};
  EXPECT_EQ(bytevec_test(3, 1, v), 1);
  EXPECT_EQ(bytevec_test(3, 0, v), 0);
  EXPECT_EQ(bytevec_test(1, 0, v), 1);
  EXPECT_EQ(bytevec_test(0, 0, v), 1);
  EXPECT_EQ(bytevec_test(-1, 0, v), 0);
  EXPECT_EQ(bytevec_test(0, 1, v), 0);
  char b[12];
  // A null list fills the first 12 bytes; with a list, as below, only the listed positions are
  // written.
  bytevec_fill(12, 'x', b, nullptr);
  const int32_t list[2] = {1, 10};
  bytevec_zero(2, b, list);
  EXPECT_EQ(b[1], 0);
  EXPECT_EQ(b[10], 0);
  EXPECT_EQ(b[2], 'x');
  bytevec_swap(b, 0, 1);
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(b[1], 'x');
  bytevec_fill(2, 'y', b, list);
  EXPECT_EQ(b[10], 'y');
  // A short list on a long vector clears only the listed bytes; a vector below 11 bytes is cleared whole.
  bytevec_clear(12, b, 2, list);
  EXPECT_EQ(b[1], 0);
  EXPECT_EQ(b[10], 0);
  EXPECT_EQ(b[2], 'x');
  bytevec_clear(10, b, 2, list);
  for (int i = 0; i < 10; i++) EXPECT_EQ(b[i], 0);
  // Byte 11 lies beyond the length of 10, so even the whole clear leaves it.
  EXPECT_EQ(b[11], 'x');
}

}  // namespace
