// The single work buffer: capacity, zeroing, refusal of a larger request with
// its message, free, and out of memory.
#include <gtest/gtest.h>

#include <string>

#include "cpub/sysenv.h"
#include "math/buffers.h"
#include "support/testsupport.h"

namespace {

// Tests a single work buffer that is lent out by get and handed back by release. The messages it
// prints reach a string through a sysenv sink, so a refusal can be checked by its text. A second
// test makes the allocation inside create fail and expects an empty buffer and no live memory.
void collect(void *h, const char *text) { *static_cast<std::string *>(h) += text; }

TEST(Buffers, LendRefuseAndFree) {
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  std::string out;
  sysenv_addsink(sys, 0, &out, collect);
  buffers b;
  ASSERT_NE(buffers_create(sys, &b, 100, 8, 2, 1), nullptr);
  EXPECT_EQ(b.capacity, 800);
  EXPECT_EQ(b.alignment, 16);
  EXPECT_EQ(b.taken, 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.base) % 16, 0u);
  const char *p = static_cast<const char *>(b.base);
  for (int i = 0; i < 800; ++i) ASSERT_EQ(p[i], 0);

  // 100 * 8 = 800 equals the capacity, which is still allowed.
  EXPECT_EQ(buffers_get(sys, 100, 8, &b), b.base);  // exactly the capacity
  EXPECT_EQ(out, "");
  EXPECT_EQ(b.taken, 1);
  buffers_release(&b);
  EXPECT_EQ(b.taken, 0);

  // Above the capacity: no buffer, and the sizes in 64-bit form.
  EXPECT_EQ(buffers_get(sys, 3000000000LL, 8, &b), nullptr);
  EXPECT_EQ(out, "Buffers of size 24000000000 needed, got buffer of size 800\n");
  EXPECT_EQ(b.taken, 0);
  // Cleared so that the next check sees only its own message.
  out.clear();
  EXPECT_EQ(buffers_get(sys, INT64_MAX, 4, &b), nullptr);  // the product overflows
  EXPECT_NE(out, "");

  EXPECT_EQ(buffers_free(sys, &b), 0);
  EXPECT_EQ(b.block, nullptr);
  EXPECT_EQ(b.base, nullptr);
  EXPECT_EQ(b.capacity, 0);
  // Freeing again must be harmless.
  EXPECT_EQ(buffers_free(sys, &b), 0);
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

TEST(Buffers, OutOfMemory) {
  lyraxtest::FailAlloc fa;
  sysenv *sys = sysenv_create(1, 0, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                              lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
  buffers b;
  // The very next allocation fails, which is the one in create.
  fa.fail_at = fa.count + 1;
  EXPECT_EQ(buffers_create(sys, &b, 10, 8, 2, 1), nullptr);
  EXPECT_EQ(b.block, nullptr);
  EXPECT_EQ(b.capacity, 0);
  EXPECT_EQ(b.taken, 0);
  fa.fail_at = 0;
  buffers_free(sys, &b);
  EXPECT_EQ(sysenv_delete(&sys), 0);
  EXPECT_EQ(fa.live, 0);
}

}  // namespace
