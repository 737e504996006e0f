// Paged byte store, stack buffer and record stack.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cpub/bsto.h"
#include "cpub/stkbuf.h"
#include "cpub/stkrec.h"
#include "cpub/sysenv.h"
#include "support/testsupport.h"

namespace {

using lyraxtest::FailAlloc;

// Exercises a paged byte store, a stack buffer and a record stack through their functions and, in
// places, by reading their struct fields. A typical test creates a sysenv, builds one object on
// it, deletes that object first and then the sysenv, expecting 0 from the last step. The
// out-of-memory sweeps pass a FailAlloc, so the sysenv allocates through counting callbacks that
// can be told to fail. The death tests install a fatal hook instead, and match the text that it
// prints before the process ends.
sysenv *makesys(FailAlloc *fa = nullptr, int32_t debug = 10) {
  if (fa)
    return sysenv_create(1, debug, fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                         lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
  return sysenv_create(1, debug, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// EXPECT_DEATH matches against stderr, so the hook has to write there. The FATAL[file:line] prefix
// is part of the patterns below; changing this format breaks them.
void fatal_hook(void *, const char *file, int32_t line, const char *text, int32_t) {
  fprintf(stderr, "FATAL[%s:%d] %s\n", file, line, text);
  fflush(stderr);
}

sysenv *makefatalsys() {
  sysenv *sys = makesys(nullptr, 0);
  sysenv_setfatalhook(sys, nullptr, fatal_hook);
  return sys;
}

// The handle is the std::string given to sysenv_addsink. Text is appended, so output that arrives
// in several calls ends up as one string, and that string must outlive any printing through the
// sink.
void capture(void *h, const char *t) { *static_cast<std::string *>(h) += t; }

// Byte i is (i * 131 + seed * 7 + i / 256) mod 256: seed 1 starts 7, 138, and seed 2 starts with
// 14. Without the i >> 8 term the data would repeat every 256 bytes, and a read that was off by
// 256 would go unnoticed.
std::vector<unsigned char> pattern(size_t n, unsigned seed) {
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; i++) v[i] = (unsigned char)(i * 131u + seed * 7u + (i >> 8));
  return v;
}

TEST(Bsto, PagesGrowAsAppendsNeedThem) {
  sysenv *sys = makesys();
  bsto *s = bsto_create(sys, 10);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(bsto_getcapacity(s), 0);
  // Appending nothing succeeds even with a null source, and must not allocate a page.
  EXPECT_EQ(bsto_append(s, 0, nullptr), 1);
  EXPECT_EQ(bsto_getsize(s), 0);
  EXPECT_EQ(s->numpages, 0);
  auto a = pattern(10, 1);
  EXPECT_EQ(bsto_append(s, 10, a.data()), 1);
  // (0 + 10) / 10 + 1 pages: one more than strictly needed.
  EXPECT_EQ(s->numpages, 2);
  EXPECT_EQ(bsto_getcapacity(s), 20);
  EXPECT_EQ(s->tabcap, 1024);
  auto b = pattern(37, 2);
  // Same formula from a size of 10: (10 + 37) / 10 + 1 = 5 pages.
  EXPECT_EQ(bsto_append(s, 37, b.data()), 1);
  EXPECT_EQ(bsto_getsize(s), 47);
  std::vector<unsigned char> all(a);
  all.insert(all.end(), b.begin(), b.end());
  // Reads of every range, across page boundaries.
  for (int64_t off = 0; off < 47; off += 3)
    for (int64_t len = 0; off + len <= 47; len += 7) {
      // One guard byte follows the requested range; it must still be 0xEE after the read, which
      // shows that no more than len bytes were written.
      std::vector<unsigned char> out(len + 1, 0xEE);
      bsto_read(s, off, len, out.data());
      EXPECT_EQ(0, memcmp(out.data(), all.data() + off, len)) << off << " " << len;
      EXPECT_EQ(out[len], 0xEE);
    }
  bsto_reset(s);
  EXPECT_EQ(bsto_getsize(s), 0);
  // Reset drops the size to 0 but keeps the 5 pages of 10 bytes for reuse.
  EXPECT_EQ(bsto_getcapacity(s), 50);
  bsto_delete(&s);
  EXPECT_EQ(s, nullptr);
  // The first delete set s to null, so this checks that deleting a null store is accepted.
  bsto_delete(&s);
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

TEST(Bsto, PageSizeZeroIsOneAndTableGrowsPast1024Pages) {
  sysenv *sys = makesys();
  bsto *s = bsto_create(sys, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->pagesize, 1);
  std::vector<unsigned char> data = pattern(3000, 3);
  // Six appends of 500 bytes. With one-byte pages the last one needs (2500 + 500) / 1 + 1 = 3001
  // pages, which is past the 1024 table entries seen in the test above, so the page table has to
  // grow too.
  for (size_t i = 0; i < data.size(); i += 500) ASSERT_EQ(bsto_append(s, 500, data.data() + i), 1);
  EXPECT_EQ(s->numpages, 3001);
  EXPECT_EQ(s->tabcap, 3001);
  std::vector<unsigned char> out(3000);
  bsto_read(s, 0, 3000, out.data());
  EXPECT_EQ(out, data);
  EXPECT_EQ(bsto_reserve(s, 0), 1);
  bsto_delete(&s);
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

TEST(Bsto, CloneCopiesEveryPageInFull) {
  sysenv *sys = makesys();
  bsto *s = bsto_create(sys, 16);
  auto d = pattern(40, 4);
  ASSERT_EQ(bsto_append(s, 40, d.data()), 1);
  bsto *c = bsto_clone(sys, s);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->pagesize, 16);
  // The clone counts whole pages as its content: 40 bytes in 16-byte pages take 40 / 16 + 1 = 3
  // pages, so its size is 48 while the source reports 40. Callers must keep the real length
  // themselves.
  EXPECT_EQ(bsto_getsize(c), bsto_getcapacity(s));
  EXPECT_EQ(bsto_getcapacity(c), bsto_getcapacity(s));
  std::vector<unsigned char> out(40);
  bsto_read(c, 0, 40, out.data());
  EXPECT_EQ(out, d);
  // The clone stands alone.
  auto e = pattern(5, 9);
  // Overwrites the start of the source's first page. If the two stores shared pages, the next read
  // of the clone would show these bytes.
  bsto_reset(s);
  bsto_append(s, 5, e.data());
  bsto_read(c, 0, 40, out.data());
  EXPECT_EQ(out, d);
  bsto_delete(&c);
  bsto *empty = bsto_create(sys, 8);
  c = bsto_clone(sys, empty);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(bsto_getsize(c), 0);
  bsto_delete(&c);
  bsto_delete(&empty);
  bsto_delete(&s);
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

TEST(Bsto, OutOfMemoryKeepsTheStoreIntact) {
  // Run n makes the n-th allocation after the creation of the sysenv fail. The sweep ends with the
  // first run in which no failure was triggered, so each allocation of the sequence has failed
  // once by then.
  for (int64_t n = 1;; n++) {
    FailAlloc fa;
    sysenv *sys = makesys(&fa);
    ASSERT_NE(sys, nullptr);
    fa.fail_at = fa.count + n;
    bool failed = false;
    bsto *s = bsto_create(sys, 7);
    auto d = pattern(100, 5);
    int64_t stored = 0;
    if (s) {
      // Ten appends of 10 bytes into 7-byte pages, so pages are added along the way. A refused
      // append must leave the size and the bytes stored before it unchanged, which is what stored
      // tracks.
      for (int k = 0; k < 10; k++) {
        if (bsto_append(s, 10, d.data() + 10 * k) == 1) {
          stored += 10;
        } else {
          failed = true;
          break;
        }
      }
      EXPECT_EQ(bsto_getsize(s), stored);
      std::vector<unsigned char> out(stored);
      bsto_read(s, 0, stored, out.data());
      if (stored > 0) EXPECT_EQ(0, memcmp(out.data(), d.data(), stored));
      // The clone may be what runs out of memory. It then returns null, and the live count below
      // shows whether a half-built copy was left behind.
      bsto *c = bsto_clone(sys, s);
      if (c) bsto_delete(&c);
      bsto_delete(&s);
    }
    EXPECT_EQ(sysenv_delete(&sys), 0);
    EXPECT_EQ(fa.live, 0) << n;
    (void)failed;
    if (!fa.failed) break;
  }
}

TEST(Bsto, DumpPagesWritesEachPage) {
  std::string dir = lyraxtest::temp_dir("bstodump");
  char cwd[4096];
  // The dump writes files with fixed names into the current directory, so the test moves to a
  // temporary one. The working directory belongs to the whole process and has to be restored for
  // later tests.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  sysenv *sys = makesys();
  bsto *s = bsto_create(sys, 4);
  bsto_append(s, 5, "abcde");
  bsto_dumppages(s);
  std::ifstream p0("page0.out", std::ios::binary), p1("page1.out", std::ios::binary);
  std::string t0((std::istreambuf_iterator<char>(p0)), {});
  std::string t1((std::istreambuf_iterator<char>(p1)), {});
  EXPECT_EQ(t0, "abcd");
  // Pages are dumped at full length: 5 bytes in 4-byte pages leave one used byte on page 1, yet
  // its file has 4. Only that first byte has a known value.
  EXPECT_EQ(t1.size(), 4u);
  EXPECT_EQ(t1[0], 'e');
  bsto_delete(&s);
  sysenv_delete(&sys);
  // rmdir removes only empty directories, so the dump files go first.
  std::remove("page0.out");
  std::remove("page1.out");
  ASSERT_EQ(chdir(cwd), 0);
  rmdir(dir.c_str());
}

TEST(Stkbuf, BlocksAreAlignedAndGivenBackInOrder) {
  for (int32_t separate : {0, 1}) {
    sysenv *sys = makesys();
    stkbuf *b = stkbuf_create(sys, 4, 256, 64, 2, 0, 0, 0, separate);
    ASSERT_NE(b, nullptr);
    // The names are seen from the buffer's side: pop takes a block out for the caller, push gives
    // it back.
    void *p1 = stkbuf_pop(b, __FILE__, __LINE__, 12, 8);
    void *p2 = stkbuf_pop(b, __FILE__, __LINE__, 100, 64);
    void *p3 = stkbuf_pop(b, __FILE__, __LINE__, 3, 1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p1) % 8, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p2) % 64, 0u);
    // 12 + 100 + 3 = 115, the bytes asked for, without alignment padding.
    EXPECT_EQ(b->stackuse, 115u);
    EXPECT_EQ(b->numbufs, 3);
    memset(p1, 1, 12);
    memset(p2, 2, 100);
    memset(p3, 3, 3);
    // Blocks do not overlap.
    EXPECT_EQ(static_cast<unsigned char *>(p1)[11], 1);
    EXPECT_EQ(static_cast<unsigned char *>(p2)[99], 2);
    // Blocks must come back in the reverse order of their pops; the pointer passed in is set to
    // null.
    stkbuf_push(b, __FILE__, __LINE__, &p3);
    EXPECT_EQ(p3, nullptr);
    stkbuf_push(b, __FILE__, __LINE__, &p2);
    stkbuf_push(b, __FILE__, __LINE__, &p1);
    EXPECT_EQ(b->stackuse, 0u);
    EXPECT_EQ(b->top, 0);
    std::string out;
    sysenv_addsink(sys, 0, &out, capture);
    stkbuf_printalive(b);
    EXPECT_EQ(out, "stkbuf: Number of buffers alive: 0\n");
    stkbuf_delete(&b);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(sysenv_delete(&sys), 0);
  }
}

TEST(Stkbuf, PaddingCountsInTheAreaNotInTheStackUse) {
  sysenv *sys = makesys();
  stkbuf *b = stkbuf_create(sys, 4, 256, 8, 0, 0, 0, 0, 0);
  ASSERT_NE(b, nullptr);
  // Bring the top to an address that is 8-aligned plus 4.
  uintptr_t base = reinterpret_cast<uintptr_t>(b->area);
  // Size of a filler block that ends 4 bytes past an 8-byte boundary. With base % 8 = 0 it is 12 %
  // 8 = 4; with base % 8 = 5 it is 7, and 5 + 7 = 12 leaves 4 again.
  uint64_t lead = (12 - base % 8) % 8;
  void *p0 = stkbuf_pop(b, __FILE__, __LINE__, lead, 1);
  ASSERT_EQ((base + lead) % 8, 4u);
  int64_t top = b->top;
  uint64_t use = b->stackuse;
  void *p = stkbuf_pop(b, __FILE__, __LINE__, 12, 8);
  // 4 bytes of padding plus the 12 requested move the top by 16, while stackuse grows by 12.
  EXPECT_EQ(b->top - top, 16);
  EXPECT_EQ(b->stackuse - use, 12u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
  stkbuf_push(b, __FILE__, __LINE__, &p);
  // Giving the block back must also release its padding, or the top would creep upwards.
  EXPECT_EQ(b->top, top);
  stkbuf_push(b, __FILE__, __LINE__, &p0);
  stkbuf_delete(&b);
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

TEST(Stkbuf, DebugTraces) {
  sysenv *sys = makesys();
  stkbuf *b = stkbuf_create(sys, 2, 64, 8, 1, 0, 6, 0, 0);
  std::string out;
  sysenv_addsink(sys, 0, &out, capture);
  stkbuf_pushsizecheck(b, "f.c", 3, 40);
  void *p = stkbuf_pop(b, "f.c", 4, 16, 8);
  stkbuf_push(b, "f.c", 5, &p);
  stkbuf_popsizecheck(b, "f.c", 6);
  // rfind with position 0 can match only at the start, so this demands that the trace begins with
  // the size check line.
  EXPECT_EQ(out.rfind("stkbuf:pushsizecheck:f.c(3):id:0:size: 40\n", 0), 0u) << out;
  // The block address differs from run to run, so only the text up to 0x is compared.
  EXPECT_NE(out.find("stkbuf:push:f.c(5): 1 0x"), std::string::npos) << out;
  EXPECT_NE(out.find(" stkuse: 16\n"), std::string::npos) << out;
  stkbuf_delete(&b);
  sysenv_delete(&sys);
}

TEST(Stkbuf, CreationOutOfMemorySweep) {
  // Repeats the sweep for both values of separate, each starting again from the first allocation
  // and ending when a creation goes through without a failure.
  for (int32_t separate : {0, 1})
    for (int64_t n = 1;; n++) {
      FailAlloc fa;
      sysenv *sys = makesys(&fa);
      fa.fail_at = fa.count + n;
      stkbuf *b = stkbuf_create(sys, 3, 100, 16, 2, 0, 0, 0, separate);
      if (b) stkbuf_delete(&b);
      EXPECT_EQ(sysenv_delete(&sys), 0);
      EXPECT_EQ(fa.live, 0) << n;
      if (!fa.failed) break;
    }
}

// One misuse case. run is a plain function pointer, so its lambdas cannot capture anything, and
// message is a regular expression, which is why the brackets are escaped.
struct StkbufFatal {
  const char *name;
  void (*run)(stkbuf *b);
  const char *message;
};

TEST(StkbufDeath, MisuseStops) {
  // Each case trips a different check. In the space case the 200 bytes plus 16 make 216, more than
  // the 161 bytes of the area.
  const StkbufFatal cases[] = {
      {"not last", [](stkbuf *b) {
         void *p = stkbuf_pop(b, "a.c", 1, 8, 8);
         void *q = stkbuf_pop(b, "a.c", 2, 8, 8);
         (void)q;
         // q was taken last, so giving back p first breaks the order.
         stkbuf_push(b, "a.c", 3, &p);
       }, "FATAL\\[a.c:3\\] buffer error -- expected: 0x[0-9a-f]+ input: 0x[0-9a-f]+"},
      {"empty", [](stkbuf *b) {
         void *p = nullptr;
         stkbuf_push(b, "a.c", 4, &p);
       }, "FATAL\\[a.c:4\\] numbufs<=0"},
      {"alignment", [](stkbuf *b) { stkbuf_pop(b, "a.c", 5, 8, 32); }, "FATAL\\[a.c:5\\] Incorrect alignment"},
      {"space", [](stkbuf *b) { stkbuf_pop(b, "a.c", 6, 200, 8); },
       "FATAL\\[a.c:6\\] Out of space in stack buffer 216 161"},
      {"size check", [](stkbuf *b) {
         // The 11 bytes fit the first limit of 100 but not the second of 10, so the message names
         // check 1, counted from 0.
         stkbuf_pushsizecheck(b, "a.c", 7, 100);
         stkbuf_pushsizecheck(b, "a.c", 8, 10);
         stkbuf_pop(b, "a.c", 9, 11, 1);
       }, "FATAL\\[a.c:9\\] Failed size check. numsizechecks: 2 k: 1 Checking id: 1 stackuse: 0 sizechecks: 10 size: 11"},
      {"left", [](stkbuf *b) {
         stkbuf_pop(b, "a.c", 10, 8, 8);
         stkbuf_delete(&b);
       }, "Buffers left"},
      {"too many", [](stkbuf *b) {
         // Six one-byte blocks would easily fit the area; it is their number that stops the run.
         for (int k = 0; k < 6; k++) stkbuf_pop(b, "a.c", 11, 1, 1);
       }, "FATAL\\[a.c:11\\] Too many buffers 6"},
  };
  for (const auto &c : cases) {
    // The statement runs in a child process that dies, so everything is created inside it and
    // nothing has to be released here.
    EXPECT_DEATH(
        {
          sysenv *sys = makefatalsys();
          // Area: 96 + 4 * 16 + 1 = 161 bytes.
          stkbuf *b = stkbuf_create(sys, 4, 96, 16, 2, 0, 0, 0, 0);
          c.run(b);
        },
        c.message)
        << c.name;
  }
}

TEST(Stkrec, RecordsReadBackByIndex) {
  sysenv *sys = makesys();
  stkrec *r = stkrec_create(sys);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(stkrec_getnumrec(r), 0);
  // Records of many sizes, some crossing the 32000-byte pages, one empty.
  std::vector<std::vector<unsigned char>> recs;
  // 70000 is more than two pages, so that record spans several pages wherever it starts.
  const int64_t sizes[] = {5, 0, 31990, 100, 70000, 1, 12};
  for (size_t k = 0; k < std::size(sizes); k++) {
    recs.push_back(pattern(sizes[k], (unsigned)k));
    // The full length is announced first, and the writes that follow have to add up to it.
    ASSERT_EQ(stkrec_beginrec(r, sizes[k]), 0);
    // Written in two pieces.
    int64_t half = sizes[k] / 2;
    stkrec_write(r, half, recs[k].data());
    stkrec_write(r, sizes[k] - half, recs[k].data() + half);
    EXPECT_EQ(stkrec_endrec(r), 0);
  }
  EXPECT_EQ(stkrec_getnumrec(r), (int64_t)std::size(sizes));
  // Read back from the newest, as a change log is replayed.
  for (int64_t k = (int64_t)recs.size() - 1; k >= 0; k--) {
    stkrec_beginread(r, k);
    std::vector<unsigned char> out(recs[k].size());
    // Read in pieces that differ from those written: 100 bytes go in as 50 + 50 and come out as 33
    // + 67, so piece boundaries must not matter.
    int64_t a = (int64_t)out.size() / 3;
    stkrec_read(r, a, out.data());
    stkrec_read(r, (int64_t)out.size() - a, out.data() + a);
    stkrec_endread(r);
    EXPECT_EQ(out, recs[k]) << k;
  }
  // Reading past a short record but within the staging buffer gives stale bytes, no stop.
  stkrec_beginread(r, 5);
  unsigned char two[2];
  stkrec_read(r, 2, two);
  stkrec_endread(r);
  // The record holds a single byte, so only the first one can be compared.
  EXPECT_EQ(two[0], recs[5][0]);
  stkrec_delete(&r);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

TEST(Stkrec, OutOfMemorySweep) {
  for (int64_t n = 1;; n++) {
    FailAlloc fa;
    sysenv *sys = makesys(&fa);
    fa.fail_at = fa.count + n;
    stkrec *r = stkrec_create(sys);
    if (r) {
      std::vector<std::vector<unsigned char>> done;
      for (int k = 0; k < 12; k++) {
        auto rec = pattern(9000 + 1000 * k, k);
        if (stkrec_beginrec(r, (int64_t)rec.size()) != 0) continue;  // nothing opened: try the next
        stkrec_write(r, (int64_t)rec.size(), rec.data());
        stkrec_endrec(r);
        done.push_back(rec);
      }
      // Only records that were opened are in done. A failed beginrec must neither count nor leave
      // a gap, or the indexes used below would no longer line up.
      ASSERT_EQ(stkrec_getnumrec(r), (int64_t)done.size());
      for (size_t k = 0; k < done.size(); k++) {
        std::vector<unsigned char> out(done[k].size());
        stkrec_beginread(r, (int64_t)k);
        stkrec_read(r, (int64_t)out.size(), out.data());
        stkrec_endread(r);
        EXPECT_EQ(out, done[k]);
      }
      stkrec_delete(&r);
    }
    EXPECT_EQ(sysenv_delete(&sys), 0);
    EXPECT_EQ(fa.live, 0) << n;
    if (!fa.failed) break;
  }
}

TEST(StkrecDeath, MisuseStops) {
  // The only record has 4 bytes, so a read of 5 asks for more than has ever been staged and must
  // stop.
  EXPECT_DEATH(
      {
        sysenv *sys = makefatalsys();
        stkrec *r = stkrec_create(sys);
        stkrec_beginrec(r, 4);
        stkrec_write(r, 4, "abcd");
        stkrec_endrec(r);
        stkrec_beginread(r, 0);
        char out[8];
        stkrec_read(r, 5, out);
      },
      "Reading 5");
  // Writing 5 bytes into a record announced as 4 must hit an assertion.
  EXPECT_DEATH(
      {
        sysenv *sys = makefatalsys();
        stkrec *r = stkrec_create(sys);
        stkrec_beginrec(r, 4);
        stkrec_write(r, 5, "abcde");
      },
      "Assertion failed at src/cpub/stkrec.cpp");
  // With no records yet, even index 0 is out of range.
  EXPECT_DEATH(
      {
        sysenv *sys = makefatalsys();
        stkrec *r = stkrec_create(sys);
        stkrec_beginread(r, 0);
      },
      "Assertion failed at src/cpub/stkrec.cpp");
}

}  // namespace
