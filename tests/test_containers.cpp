// String list, string map, parse status and bit set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpub/containers.h"
#include "cpub/ioutils.h"
#include "cpub/sysenv.h"
#include "support/testsupport.h"

namespace {

// Exercises the string list, the string map, the parse status and the bit set. Env owns a system
// environment for one test and deletes it at scope end; the containers are created on that
// environment, so the tests free them before they return. A parse status goes through the append
// and add calls: while its code is 0 they work, and once an error is stored they change nothing
// and report failure. The sweep test swaps in an allocator that fails one allocation per round and
// checks that no memory stays behind.
struct Env {
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  ~Env() { sysenv_delete(&sys); }
};

TEST(Strlist, PoolGrowsWhenFull) {
  Env e;
  containers_strlist *l = containers_strlistcreate(e.sys);
  ASSERT_NE(l, nullptr);
  int64_t idx = -1;
  // 1022 characters and the terminator use 1023 of 1024 bytes, so the next push, even of an empty
  // string, meets the growth test.
  std::string a(1022, 'a');
  ASSERT_EQ(containers_strlistpush(l, a.c_str(), &idx), 1);
  EXPECT_EQ(idx, 0);
  EXPECT_EQ(l->used, 1023u);
  EXPECT_EQ(l->poolcap, 1024u);
  ASSERT_EQ(containers_strlistpush(l, "", &idx), 1);  // 1023 + 0 + 1 reaches the capacity
  EXPECT_EQ(l->poolcap, 2048u);
  EXPECT_EQ(std::string(containers_strlistget(l, 0)), a);
  EXPECT_STREQ(containers_strlistget(l, 1), "");
  for (int i = 0; i < 300; i++) ASSERT_EQ(containers_strlistpush(l, std::to_string(i).c_str(), &idx), 1);
  EXPECT_EQ(l->count, 302u);
  EXPECT_GE(l->offcap, 302u);
  for (int i = 0; i < 300; i++) EXPECT_EQ(containers_strlistget(l, i + 2), std::to_string(i));
  containers_parsestatus st;
  containers_parsestatusinit(&st, e.sys);
  EXPECT_EQ(containers_strlistappend(l, &st, "x"), 302);
  // With an error stored, append gives -1 and the count stays at 303: the first two pushes, 300
  // numbers and x.
  st.code = 5;
  EXPECT_EQ(containers_strlistappend(l, &st, "y"), -1);
  EXPECT_EQ(l->count, 303u);
  containers_strlistfree(l);
  EXPECT_EQ(containers_strlistinit(nullptr, e.sys), 1);
}

TEST(Strmap, InsertFindAndRehash) {
  Env e;
  // The 0 is the base-2 logarithm of the bucket count, so the map starts with one bucket; m->k
  // tracks it.
  containers_strmap *m = containers_strmapcreate(e.sys, 0);
  ASSERT_NE(m, nullptr);
  int64_t idx, idx2;
  int32_t ins, found;
  ASSERT_EQ(containers_strmapfindorinsert(m, "alpha", &idx, &ins), 1);
  EXPECT_EQ(ins, 1);
  ASSERT_EQ(containers_strmapfindorinsert(m, "alpha", &idx2, &ins), 1);
  EXPECT_EQ(ins, 0);
  EXPECT_EQ(idx, idx2);
  // One bucket doubles at the 11th key, then the 21st, the 41st.
  std::vector<int32_t> ks;
  for (int i = 1; i < 100; i++) {
    ASSERT_EQ(containers_strmapintern(m, ("k" + std::to_string(i)).c_str(), &idx), 1);
    // alpha holds index 0, so key number i gets index i, and ks[j] is the state after j + 2 keys.
    EXPECT_EQ(idx, i);
    ks.push_back(m->k);
  }
  EXPECT_EQ(ks[8], 0);   // 10 keys
  EXPECT_EQ(ks[9], 1);   // the 11th
  EXPECT_EQ(ks[19], 2);  // the 21st
  EXPECT_EQ(ks[39], 3);  // the 41st
  // Rehashing spreads the keys over more buckets but must keep their indexes, as values is
  // addressed by them.
  for (int i = 1; i < 100; i++) {
    containers_strmapfind(m, ("k" + std::to_string(i)).c_str(), &idx, &found);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(idx, i);
  }
  containers_strmapfind(m, "nothere", &idx, &found);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(containers_strmapcount(m), 100);
  EXPECT_STREQ(containers_strmapkey(m, 7), "k7");
  m->values[7] = 42;
  EXPECT_EQ(m->values[7], 42);
  containers_strmapfree(m);
}

TEST(Strmap, AnonymousKeysShiftIndexes) {
  Env e;
  containers_strmap *m = containers_strmapcreate(e.sys, 2);
  containers_parsestatus st;
  containers_parsestatusinit(&st, e.sys);
  int64_t a, b, c, anon;
  ASSERT_EQ(containers_strmapadd(m, &st, "a", &a), 1);
  // The second a gets an index of its own but no lookup entry: finding a still gives 0, and b, the
  // second named key, moves on to index 2.
  EXPECT_EQ(containers_strmapappend(m, &st, "a", &anon), 1);
  ASSERT_EQ(containers_strmapadd(m, &st, "b", &b), 1);
  ASSERT_EQ(containers_strmapadd(m, &st, "c", &c), 1);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(anon, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(c, 3);
  int64_t idx;
  int32_t found;
  for (auto kv : {std::make_pair("a", a), std::make_pair("b", b), std::make_pair("c", c)}) {
    containers_strmapfind(m, kv.first, &idx, &found);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(idx, kv.second);
  }
  EXPECT_EQ(m->valcount, 4);
  // Once the status holds an error the map is left alone.
  st.code = -1;
  EXPECT_EQ(containers_strmapadd(m, &st, "d", &idx), 0);
  EXPECT_EQ(containers_strmapappend(m, &st, "d", nullptr), -1);
  EXPECT_EQ(containers_strmapcount(m), 4);
  containers_strmapfree(m);
}

TEST(Strmap, HashesSignedBytes) {
  Env e;
  containers_strmap *m = containers_strmapcreate(e.sys, 20);
  // The byte 0xC8 is 200 when unsigned and -56 when signed. The hash adds the signed value to
  // 65599 * 5381 in wrapping 32-bit arithmetic and keeps the low 20 bits, for 2^20 buckets.
  uint32_t want = (uint32_t)(-56) + 65599u * 5381u;
  EXPECT_EQ(containers_strmaphash(m, "\xC8"), want & ((1u << 20) - 1));
  containers_strmapfree(m);
}

TEST(Strmap, OutOfMemorySweep) {
  // Round n fails the n-th allocation after the environment was made; the first round that meets
  // no failure ends the loop.
  for (int64_t n = 1;; n++) {
    lyraxtest::FailAlloc fa;
    sysenv *sys = sysenv_create(1, 0, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
    int64_t live = fa.live;
    fa.fail_at = fa.count + n;
    containers_strmap *m = containers_strmapcreate(sys, 0);
    containers_parsestatus st;
    containers_parsestatusinit(&st, sys);
    if (m) {
      int64_t idx;
      // Forty distinct keys pass the bucket doublings at 11 and 21 keys, so failures also hit a
      // map that is growing.
      for (int i = 0; i < 40 && st.code == 0; i++) {
        std::string key = std::string(60, (char)('a' + i % 26)) + std::to_string(i);
        containers_strmapadd(m, &st, key.c_str(), &idx);
      }
      if (fa.failed) {
        EXPECT_EQ(st.code, 1);
        EXPECT_NE(std::string(st.srcfile), "?");
      }
      // Every key that went in is still found with its index.
      for (int64_t s = 0; s < containers_strmapcount(m); s++) {
        int32_t found;
        containers_strmapfind(m, containers_strmapkey(m, s), &idx, &found);
        EXPECT_EQ(found, 1);
        EXPECT_EQ(idx, s);
      }
    }
    bool failed = fa.failed;
    containers_strmapfree(m);
    containers_parsestatusfree(&st);
    // live was taken before the map existed, so equality shows that map and status gave everything
    // back, also after a failed create, where m is null.
    EXPECT_EQ(fa.live, live) << n;
    sysenv_delete(&sys);
    if (!failed) break;
  }
}

TEST(Parsestatus, KeepsTheFirstError) {
  Env e;
  containers_parsestatus st;
  containers_parsestatusinit(&st, e.sys);
  EXPECT_STREQ(st.srcfile, "?");
  ::testing::internal::CaptureStderr();
  containers_syntaxerror(&st, "reader.cpp", 12, 3, 7, "unexpected token");
  // The first error wins: the second call neither prints nor changes the stored position, and the
  // later out-of-memory report leaves -1 in place.
  containers_syntaxerror(&st, "reader.cpp", 99, 4, 1, "second");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "reader.cpp:12: Syntax error 3:7: unexpected token\n");
  EXPECT_EQ(st.code, -1);
  EXPECT_EQ(st.inputline, 3);
  EXPECT_EQ(st.inputcolumn, 7);
  EXPECT_STREQ(st.message, "unexpected token");
  containers_outofmemory(&st, "x", 1);
  EXPECT_EQ(st.code, -1);
  containers_parsestatusfree(&st);

  containers_parsestatusinit(&st, e.sys);
  containers_outofmemory(&st, "alloc.cpp", 5);
  ::testing::internal::CaptureStderr();
  containers_syntaxerror(&st, "reader.cpp", 12, 3, 7, nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(st.code, 1);
  EXPECT_STREQ(st.srcfile, "alloc.cpp");
  containers_parsestatusfree(&st);

  containers_parsestatusinit(&st, e.sys);
  containers_seterror(&st, "f", 1, 0);
  EXPECT_EQ(st.code, 0);
  containers_seterror(&st, "f", 2, 77);
  EXPECT_EQ(st.code, 77);
  EXPECT_EQ(st.srcline, 2);
  ::testing::internal::CaptureStderr();
  containers_parsestatusinit(&st, e.sys);
  containers_syntaxerror(&st, "r", 1, 2, 3, nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "r:1: Syntax error 2:3\n");
  EXPECT_EQ(st.message, nullptr);
  containers_parsestatusfree(&st);
}

TEST(Bitset, ZeroedWords) {
  Env e;
  ioutils_intlist *b = containers_bitsetcreate(e.sys, 100);
  ASSERT_NE(b, nullptr);
  // 100 bits need four 32-bit words, since three hold only 96; capacity counts words, and count
  // stays 0.
  EXPECT_EQ(b->capacity, 4);
  EXPECT_EQ(b->count, 0);
  for (int i = 0; i < 4; i++) EXPECT_EQ(b->items[i], 0);
  containers_bitsetfree(b);
  containers_bitsetfree(nullptr);
}

TEST(ContainersDeath, AssertionPrinterAborts) {
  // The empty pattern accepts whatever is printed; only the death of the child process is checked.
  EXPECT_DEATH(containers_assertfail("x > 0", "file.cpp", 3), "");
}

}  // namespace
