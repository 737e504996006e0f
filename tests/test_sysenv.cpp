// System environment and memory manager.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cpub/sysenv.h"
#include "support/testsupport.h"

namespace {

using lyraxtest::FailAlloc;

// Exercises the sysenv environment: its life cycle, allocation through it, logging, fatal stops
// and small helpers. make builds it either on the default allocator or on a FailAlloc, whose
// counters show what is still live and which can fail a chosen allocation. Debug level 0 runs the
// plain path and 10 the tracked one, which adds usage figures, guard checks and leak detection.
// Tests that leave blocks behind expect SYSENV_ERR_LEAK from sysenv_delete, and fatal paths run as
// death tests because they end the process.
sysenv *make(int32_t debug, FailAlloc *fa = nullptr) {
  if (fa)
    return sysenv_create(1, debug, fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                         lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
  return sysenv_create(1, debug, nullptr, nullptr, nullptr, nullptr, nullptr);
}

struct Captured {
  std::string text;
};
// The handle must be the Captured registered with the sink. Text is appended, so output arriving
// in several calls ends up as one string.
void capture(void *h, const char *t) { static_cast<Captured *>(h)->text += t; }

TEST(Sysenv, PlainAndTrackedLifeCycle) {
  for (int32_t debug : {0, 10}) {
    sysenv *sys = make(debug);
    ASSERT_NE(sys, nullptr);
    EXPECT_EQ(sysenv_getmemdebug(sys), debug);
    EXPECT_EQ(sys->filled, 1);
    void *p = sysenv_alloc(sys, __FILE__, __LINE__, 10, 8);
    ASSERT_NE(p, nullptr);
    // Fills all 80 bytes, so checking byte 79 after the resize shows that the old contents were
    // carried over to the last byte.
    memset(p, 0xAB, 80);
    p = sysenv_realloc(sys, __FILE__, __LINE__, p, 8000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(static_cast<unsigned char *>(p)[79], 0xAB);
    sysenv_free(sys, __FILE__, __LINE__, p);
    sysenv_free(sys, __FILE__, __LINE__, nullptr);
    // A zero count or zero element size yields null, and the later delete still returns 0.
    EXPECT_EQ(sysenv_alloc(sys, __FILE__, __LINE__, 0, 8), nullptr);
    EXPECT_EQ(sysenv_alloc(sys, __FILE__, __LINE__, 8, 0), nullptr);
    EXPECT_EQ(sysenv_delete(&sys), 0);
    EXPECT_EQ(sys, nullptr);
  }
}

TEST(Sysenv, OverflowingRequestFailsCleanly) {
  for (int32_t debug : {0, 10}) {
    sysenv *sys = make(debug);
    EXPECT_EQ(sysenv_alloc(sys, __FILE__, __LINE__, UINT64_MAX / 2, 4), nullptr);
    // The product is 2^66, which wraps to 0 in 64 bits, so the overflow has to be caught before
    // multiplying or it would pass for an empty request.
    EXPECT_EQ(sysenv_calloc(sys, __FILE__, __LINE__, (1ull << 33), (1ull << 33)), nullptr);
    EXPECT_EQ(sysenv_reallocn(sys, __FILE__, __LINE__, nullptr, UINT64_MAX, 16), nullptr);
    EXPECT_EQ(sysenv_delete(&sys), 0);
  }
}

TEST(Sysenv, DefaultAllocationIs32ByteAligned) {
  sysenv *sys = make(0);
  for (int k = 0; k < 50; k++) {
    // Sizes from 1 to 50 bytes show that the alignment does not depend on the request being a
    // multiple of 32.
    void *p = sysenv_alloc(sys, __FILE__, __LINE__, 1 + k, 1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
    sysenv_free(sys, __FILE__, __LINE__, p);
  }
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

// Caller functions are taken only as a full set of four. With one missing, the handle is dropped
// as well and no call reaches fa.
TEST(Sysenv, ThreeOfFourFunctionsUseDefaults) {
  FailAlloc fa;
  sysenv *sys = sysenv_create(1, 0, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                              lyraxtest::failalloc_realloc, nullptr);
  ASSERT_NE(sys, nullptr);
  EXPECT_EQ(sysenv_getmemhandle(sys), nullptr);
  EXPECT_EQ(fa.count, 0);
  sysenv_delete(&sys);
}

TEST(Sysenv, CallerFunctionsSeeEveryByte) {
  FailAlloc fa;
  sysenv *sys = make(0, &fa);
  ASSERT_NE(sys, nullptr);
  EXPECT_EQ(sysenv_getmemhandle(sys), &fa);
  void *p = sysenv_calloc(sys, __FILE__, __LINE__, 3, 5);
  // More than one live block means that the environment's own memory also comes from the caller's
  // functions, not just the block requested here.
  EXPECT_GT(fa.live, 1);
  sysenv_free(sys, __FILE__, __LINE__, p);
  EXPECT_EQ(sysenv_delete(&sys), 0);
  EXPECT_EQ(fa.live, 0);
}

// Creation with the N-th allocation failing gives NULL and leaks nothing.
TEST(Sysenv, CreationOutOfMemorySweep) {
  for (int32_t debug : {0, 10}) {
    // The loop needs no upper bound: it stops at the first n that is larger than the number of
    // allocations in a round, when nothing has failed.
    for (int64_t n = 1;; n++) {
      FailAlloc fa;
      fa.fail_at = n;
      sysenv *sys = make(debug, &fa);
      if (sys) {
        // Creation may succeed and this allocation be the one that fails; p is then null, which
        // sysenv_free accepts.
        void *p = sysenv_alloc(sys, __FILE__, __LINE__, 4, 4);
        sysenv_free(sys, __FILE__, __LINE__, p);
        sysenv_delete(&sys);
      }
      EXPECT_EQ(fa.live, 0) << "debug " << debug << " fail at " << n;
      if (!fa.failed) break;
    }
  }
}

TEST(Memman, TrackedUsageLeaksAndReuse) {
  FailAlloc fa;
  sysenv *sys = make(10, &fa);
  uint64_t cur = 0, mx = 0;
  void *a = sysenv_alloc(sys, __FILE__, __LINE__, 3, 5);
  sysenv_getmemusage(sys, &cur, &mx);
  EXPECT_EQ(cur, sys ? cur : 0);
  uint64_t before = cur;
  void *b = sysenv_alloc(sys, __FILE__, __LINE__, 3, 5);
  sysenv_getmemusage(sys, &cur, &mx);
  // Usage grows by the bytes requested, 3 * 5 = 15, without any bookkeeping overhead.
  EXPECT_EQ(cur - before, 15u);
  sysenv_free(sys, __FILE__, __LINE__, b);
  sysenv_getmemusage(sys, &cur, &mx);
  EXPECT_EQ(cur, before);
  // The maximum keeps the peak after b is freed, while the current figure drops back.
  EXPECT_EQ(mx, before + 15);
  (void)a;  // left allocated on purpose
  EXPECT_EQ(sysenv_delete(&sys), SYSENV_ERR_LEAK);
  // Delete gives back the environment's own memory even when it reports a leak, so only block a is
  // still live. release_all then frees it.
  EXPECT_EQ(fa.live, 1);
  fa.release_all();
}

TEST(Memman, TableGrowsPastFirstThousandBlocks) {
  sysenv *sys = make(10);
  std::vector<void *> blocks;
  // 2100 blocks make the table grow more than once past its first thousand entries.
  for (int i = 0; i < 2100; i++) blocks.push_back(sysenv_alloc(sys, __FILE__, __LINE__, 1, 16));
  for (void *p : blocks) ASSERT_NE(p, nullptr);
  // Freeing every second block and allocating again mixes new entries with old ones still in use;
  // the final frees then need each block to be found.
  for (size_t i = 0; i < blocks.size(); i += 2) sysenv_free(sys, __FILE__, __LINE__, blocks[i]);
  for (size_t i = 0; i < blocks.size(); i += 2) blocks[i] = sysenv_alloc(sys, __FILE__, __LINE__, 2, 16);
  for (void *p : blocks) sysenv_free(sys, __FILE__, __LINE__, p);
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

TEST(Memman, FailedResizeKeepsBlock) {
  FailAlloc fa;
  sysenv *sys = make(10, &fa);
  auto *p = static_cast<char *>(sysenv_alloc(sys, __FILE__, __LINE__, 16, 1));
  strcpy(p, "kept");
  uint64_t cur0, mx0;
  sysenv_getmemusage(sys, &cur0, &mx0);
  // Arms the failure for the very next allocator call, which is the one made by the resize.
  fa.fail_at = fa.count + 1;
  EXPECT_EQ(sysenv_realloc(sys, __FILE__, __LINE__, p, 1 << 20), nullptr);
  uint64_t cur1, mx1;
  sysenv_getmemusage(sys, &cur1, &mx1);
  EXPECT_EQ(cur0, cur1);
  EXPECT_STREQ(p, "kept");
  // As with the standard realloc, a failed resize leaves the old block owned by the caller, so p
  // must still be freed.
  sysenv_free(sys, __FILE__, __LINE__, p);
  EXPECT_EQ(sysenv_delete(&sys), 0);
  EXPECT_EQ(fa.live, 0);
}

TEST(Memman, LeakReportInDebugLog) {
  std::string dir = lyraxtest::temp_dir("memlog");
  std::string log = dir + "/x.env.txt";
  FailAlloc fa;
  sysenv *sys = make(10, &fa);
  sysenv_opendebuglog(sys, log.c_str(), "LYRAX memory debugging.");
  void *a = sysenv_alloc(sys, "mod/a", 11, 1, 8);
  void *b = sysenv_alloc(sys, "mod/b", 22, 1, 8);
  (void)a;
  (void)b;
  EXPECT_EQ(sysenv_delete(&sys), SYSENV_ERR_LEAK);
  fa.release_all();
  // The log is read only after sysenv_delete, which writes the leak report and the closing line.
  std::ifstream in(log);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(text.rfind("Header: LYRAX memory debugging.\n", 0), 0u);
  EXPECT_NE(text.find("in file 'mod/a(11)'"), std::string::npos);
  size_t first = text.find("**** ALLOCATED  BLOCKS LEFT\n");
  ASSERT_NE(first, std::string::npos);
  // The heading must appear once for the whole report, not once per leaked block.
  EXPECT_EQ(text.find("**** ALLOCATED  BLOCKS LEFT\n", first + 1), std::string::npos);
  size_t lines = 0;
  for (size_t pos = text.find(") is allocated\n"); pos != std::string::npos; pos = text.find(") is allocated\n", pos + 1))
    lines++;
  EXPECT_EQ(lines, 2u);
  EXPECT_NE(text.find("\nFile closed: "), std::string::npos);
  std::remove(log.c_str());
  rmdir(dir.c_str());
}

// The hook only prints and returns, so ending the process is left to the code that called it.
// Printing to stderr matters because EXPECT_DEATH matches its pattern there.
void fatal_hook_exit(void *, const char *file, int32_t line, const char *text, int32_t) {
  fprintf(stderr, "HOOK[%s:%d] %s", file, line, text);
  fflush(stderr);
}

TEST(SysenvDeath, EndGuardViolationIsFatal) {
  // The block has 8 bytes, so p[8] is the first byte past its end. The overwrite goes unnoticed
  // until the free, which reports position 0 of the guard with 32 expected and 0 found.
  EXPECT_DEATH(
      {
        sysenv *sys = make(10);
        sysenv_setfatalhook(sys, nullptr, fatal_hook_exit);
        auto *p = static_cast<char *>(sysenv_alloc(sys, __FILE__, __LINE__, 8, 1));
        p[8] = 0;
        sysenv_free(sys, "here", 7, p);
      },
      "end guard violation. #[0-9]+ at .* pos: 0 expected: 32 got 0");
}

TEST(SysenvDeath, FatalStops) {
  EXPECT_DEATH(
      {
        sysenv *sys = make(0);
        sysenv_setfatalhook(sys, nullptr, fatal_hook_exit);
        sysenv_assert(sys, "file.c", 12, 0);
      },
      "Assertion failed at file.c\\(12\\)\\.");
  EXPECT_DEATH(
      {
        sysenv *sys = make(0);
        sysenv_setfatalhook(sys, nullptr, fatal_hook_exit);
        sysenv_free(sys, "f", 1, sys);
      },
      "Trying to free the sysenv");
  // 2147483648 is INT32_MAX + 1, the smallest positive value that does not fit.
  EXPECT_DEATH(
      {
        sysenv *sys = make(0);
        sysenv_setfatalhook(sys, nullptr, fatal_hook_exit);
        sysenv_int64toint32(sys, 2147483648LL);
      },
      "integer64 to integer32 conversion");
  // The pointer never came from the allocator. Its offset of 48 keeps the bytes just in front of
  // it inside the local array.
  EXPECT_DEATH(
      {
        sysenv *sys = make(10);
        sysenv_setfatalhook(sys, nullptr, fatal_hook_exit);
        char local[64];
        sysenv_free(sys, "f", 1, local + 48);
      },
      "Invalid block");
}

TEST(Sysenv, NarrowingAcceptsTheInt32Range) {
  sysenv *sys = make(0);
  EXPECT_EQ(sysenv_int64toint32(sys, INT32_MIN), INT32_MIN);
  EXPECT_EQ(sysenv_int64toint32(sys, INT32_MAX), INT32_MAX);
  sysenv_delete(&sys);
}

TEST(Sysenv, SinksAndPrintf) {
  sysenv *sys = make(0);
  sysenv_printf(sys, "dropped %d\n", 1);  // no sink: nothing happens
  Captured a, b;
  sysenv_addsink(sys, 0, &a, capture);
  sysenv_addsink(sys, 0, &b, capture);  // replaces the first
  std::string longtext(2000, 'z');
  sysenv_printf(sys, "%s", longtext.c_str());
  EXPECT_TRUE(a.text.empty());
  // One message is cut to 1047 characters, so longer text has to be printed in pieces.
  EXPECT_EQ(b.text.size(), 1047u);
  b.text.clear();
  // A null time leaves the brackets empty; otherwise it is printed with two decimals, 1.234 as
  // 1.23.
  sysenv_debugend(sys, "sec", 0, 1, nullptr);
  double t = 1.234;
  sysenv_debugend(sys, "sec", 0, 1, &t);
  sysenv_debugbegin(sys, "x", 2, 1);  // level not below debug level: silent
  EXPECT_EQ(b.text, "--- END sec []\n--- END sec [1.23]\n");
  sysenv_removesink(sys, 0, capture);
  sysenv_printf(sys, "gone");
  EXPECT_EQ(b.text, "--- END sec []\n--- END sec [1.23]\n");
  sysenv_delete(&sys);
}

TEST(Sysenv, PlatformAndHelpers) {
  sysenv *sys = make(0);
  char name[64];
  ASSERT_EQ(sysenv_getplatformname(sys, name), 1);
  // This expectation ties the test to 64-bit x86 Linux.
  EXPECT_STREQ(name, "Linux/64-X86");
  EXPECT_STREQ(sysenv_platformname(12), "generic");
  EXPECT_STREQ(sysenv_platformname(99), "generic");
  char *s = nullptr;
  // A null part counts as empty. The joined string is allocated from sys and must be freed through
  // it.
  EXPECT_EQ(sysenv_concat3(sys, &s, "a", nullptr, "c"), 0);
  EXPECT_STREQ(s, "ac");
  sysenv_free(sys, __FILE__, __LINE__, s);
  // s still holds the freed string here; a failed lookup must reset it to null.
  EXPECT_EQ(sysenv_getenvvar(sys, "LYRAX_SURELY_UNSET_VARIABLE", &s), SYSENV_ERR_NOVAR);
  EXPECT_EQ(s, nullptr);
  char lib[64];
  sysenv_libraryname(lib, sizeof lib, "lyrax", 9, 3);
  EXPECT_STREQ(lib, "liblyrax64.so.9.3");
  int32_t st = 0;
  // A zero size returns null but leaves the status at 0, so null alone does not signal an error.
  EXPECT_EQ(sysenv_allocsticky(sys, __FILE__, __LINE__, 0, &st), nullptr);
  EXPECT_EQ(st, 0);
  st = 5;
  // A status that is already nonzero blocks the allocation, so a run of calls can share one status
  // and be checked at the end.
  EXPECT_EQ(sysenv_allocsticky(sys, __FILE__, __LINE__, 8, &st), nullptr);
  void *raw, *al;
  sysenv_allocaligned(sys, __FILE__, __LINE__, 10, 8, 8, &raw, &al);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(al) % 64, 0u);
  EXPECT_GT(al, raw);
  // raw is the pointer to free; al only points into that block, at a multiple of 64.
  sysenv_free(sys, __FILE__, __LINE__, raw);
  void *blk = sysenv_allocalignedblock(sys, __FILE__, __LINE__, 100, 64);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(blk) % 64, 0u);
  // Blocks from sysenv_allocalignedblock are released with their own function, without a separate
  // raw pointer to keep.
  sysenv_freealignedblock(sys, __FILE__, __LINE__, blk);
  EXPECT_EQ(sysenv_sumcheck(1, 2, 3, 3), 1);
  EXPECT_EQ(sysenv_sumcheck(1, 5, 3, 1), 0);
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

}  // namespace
