// Mersenne Twister generator.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "cpub/sysenv.h"
#include "math/randomgen.h"
#include "support/testsupport.h"

namespace {

// The five nulls stand for the allocator handle and the malloc, calloc, realloc and free hooks, in
// the order the out-of-memory test passes them.
sysenv *makesys() { return sysenv_create(1, 10, nullptr, nullptr, nullptr, nullptr, nullptr); }

TEST(Randomgen, ReferenceKeyGivesTheReferenceStream) {
  sysenv *sys = makesys();
  randomgen *a = randomgen_create(sys);
  // randomgen_create takes no key, so drawing from both generators in step pins its built-in key
  // to these four words.
  randomgen *b = randomgen_createkey(sys, 0x123, 0x234, 0x345, 0x456);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->state[0], 0x80000000u);
  // 624 marks every state word as used, so the first draw regenerates the state.
  EXPECT_EQ(a->index, 624);
  // Values of the reference program's init_by_array stream.
  const uint32_t first[] = {1067595299u, 955945823u, 477289528u, 4107218783u, 4228976476u,
                            3344332714u, 3355579695u, 227628506u, 810200273u, 2591290167u};
  std::vector<uint32_t> got;
  for (int i = 0; i < 2000; i++) {
    uint32_t x = randomgen_next(a);
    EXPECT_EQ(x, randomgen_next(b));
    got.push_back(x);
  }
  for (int i = 0; i < 10; i++) EXPECT_EQ(got[i], first[i]) << i;
  // Across the second and third regeneration of the state.
  EXPECT_EQ(got[623], 144400272u);
  // Word 624 opens the second block of 624 words; word 1999 = 3 * 624 + 127 lies in the fourth.
  EXPECT_EQ(got[624], 3768408841u);
  EXPECT_EQ(got[999], 3460025646u);
  EXPECT_EQ(got[1999], 3099126062u);
  randomgen_delete(&a);
  randomgen_delete(&b);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(b, nullptr);
  // The pointer is already null here, and a second delete must accept that.
  randomgen_delete(&a);
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

TEST(Randomgen, OtherKeysAndTheUnseededState) {
  sysenv *sys = makesys();
  randomgen *g = randomgen_createkey(sys, 0xdeadbeefu, 0u, 7u, 0xffffffffu);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(randomgen_next(g), 2744287563u);
  EXPECT_EQ(randomgen_next(g), 1624539939u);
  EXPECT_EQ(randomgen_next(g), 363143596u);
  // Three words are drawn above and 996 here, so the next one is the thousandth.
  for (int i = 3; i < 999; i++) randomgen_next(g);
  EXPECT_EQ(randomgen_next(g), 3801128870u);

  // A state marked never seeded starts from the default seed 5489, as the
  // standard library's engine does by default.
  g->index = 625;
  std::mt19937 ref;
  for (int i = 0; i < 3000; i++) ASSERT_EQ(randomgen_next(g), ref()) << i;

  // The twist and tempering agree with the standard engine on any state.
  randomgen *h = randomgen_createkey(sys, 1, 2, 3, 4);
  std::stringstream st;
  // h has drawn nothing yet, so these are its seeded words, written in order and separated by
  // blanks as the engine's stream input expects.
  for (int i = 0; i < 624; i++) st << h->state[i] << ' ';
  std::mt19937 eng;
  st >> eng;
  for (int i = 0; i < 3000; i++) ASSERT_EQ(randomgen_next(h), eng()) << i;
  randomgen_delete(&g);
  randomgen_delete(&h);
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

TEST(Randomgen, OutOfMemoryGivesNull) {
  lyraxtest::FailAlloc fa;
  sysenv *sys = sysenv_create(1, 10, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                              lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
  // Counting from the allocations already made lets sysenv_create succeed and refuses the next
  // one; the count has moved on by the second creator, so it is set again.
  fa.fail_at = fa.count + 1;
  EXPECT_EQ(randomgen_create(sys), nullptr);
  fa.fail_at = fa.count + 1;
  EXPECT_EQ(randomgen_createkey(sys, 1, 2, 3, 4), nullptr);
  EXPECT_EQ(sysenv_delete(&sys), 0);
  EXPECT_EQ(fa.live, 0);
}

}  // namespace
