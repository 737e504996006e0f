// Name hash table over a caller's string pool, and MurmurHash3.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "misc/hashtabl.h"
#include "support/testsupport.h"

namespace {

using lyraxtest::FailAlloc;

// A caller's name pool: names[i] at pool + offsets[i].
struct Names {
  // Names lie back to back, each closed by a zero byte, so "x1" and "x2" get offsets 0 and 3.
  std::string pool;
  std::vector<int64_t> offsets;
  explicit Names(const std::vector<std::string> &names) {
    for (const auto &n : names) {
      offsets.push_back((int64_t)pool.size());
      pool += n;
      pool.push_back('\0');
    }
  }
  // Renames index i (appends the new text to the pool).
  void rename(int32_t i, const std::string &n) {
    // The old text stays in the pool, so the other offsets remain valid. Appending may move the
    // buffer, so pool.data() must be fetched again afterwards.
    offsets[i] = (int64_t)pool.size();
    pool += n;
    pool.push_back('\0');
  }
};

struct Table {
  sysenv *sys;
  hashtabl *t;
  Table(int64_t capacity, int64_t factor = 1) {
    sys = sysenv_create(1, 10, nullptr, nullptr, nullptr, nullptr, nullptr);
    t = hashtabl_create(sys, capacity, factor);
  }
  // The table goes first because it was created from the environment.
  ~Table() {
    hashtabl_delete(&t);
    EXPECT_EQ(sysenv_delete(&sys), 0);
  }
};

TEST(Hashtabl, BucketCounts) {
  struct Case {
    // The expected counts fit the smallest power of two not below 4 * capacity * factor, with a
    // minimum of 2: for 5 and 2 that is 40, rounded up to 64.
    int64_t capacity, factor, buckets;
  } cases[] = {{0, 1, 2}, {4, 1, 16}, {5, 1, 32}, {5, 2, 64}, {1000, 1, 4096}};
  for (auto c : cases) {
    Table tb(c.capacity, c.factor);
    ASSERT_NE(tb.t, nullptr);
    int64_t nb, total, longest, avg;
    hashtabl_stats(tb.t, nullptr, nullptr, &nb, &total, &longest, &avg);
    EXPECT_EQ(nb, c.buckets) << c.capacity;
    EXPECT_EQ(total, 0);
  }
  // The values start at 9 so that a zero sum shows that the call on a null table wrote them.
  int64_t nb = 9, total = 9, longest = 9, avg = 9;
  hashtabl_stats(nullptr, nullptr, nullptr, &nb, &total, &longest, &avg);
  EXPECT_EQ(nb + total + longest + avg, 0);
  Names none({""});
  Table empty(0);
  // Index 0 has a valid name but is not below the capacity of 0, so it is refused.
  EXPECT_EQ(hashtabl_insert(empty.t, none.offsets.data(), none.pool.data(), 0), 0);
}

TEST(Hashtabl, InsertFindRemove) {
  // Indexes 0 and 5 share a name, 3 and 4 differ only in their last byte, 2 is empty, and 6 is
  // never inserted.
  Names n({"x1", "x2", "", "caf\xc3\xa9", "caf\xc3\xa8", "x1", "y"});
  const int64_t *off = n.offsets.data();
  Table tb(7);
  hashtabl *t = tb.t;
  for (int32_t i : {0, 1, 2, 3, 4}) EXPECT_EQ(hashtabl_insert(t, off, n.pool.data(), i), 1);
  EXPECT_EQ(hashtabl_insert(t, off, n.pool.data(), 0), 0);  // again
  EXPECT_EQ(hashtabl_insert(t, off, n.pool.data(), 5), 0);  // an equal name
  // 7 is the first index past the capacity, and offsets has no such entry either.
  EXPECT_EQ(hashtabl_insert(t, off, n.pool.data(), 7), 0);
  EXPECT_EQ(hashtabl_insert(t, off, n.pool.data(), -1), 0);
  int32_t idx = -5;
  EXPECT_EQ(hashtabl_find(t, off, n.pool.data(), "x1", &idx), 1);
  EXPECT_EQ(idx, 0);
  EXPECT_EQ(hashtabl_find(t, off, n.pool.data(), "", &idx), 1);
  EXPECT_EQ(idx, 2);
  EXPECT_EQ(hashtabl_find(t, off, n.pool.data(), "caf\xc3\xa8", &idx), 1);
  EXPECT_EQ(idx, 4);
  idx = -5;
  EXPECT_EQ(hashtabl_find(t, off, n.pool.data(), "y", &idx), 0);
  EXPECT_EQ(idx, -5);
  EXPECT_EQ(hashtabl_contains(t, off, n.pool.data(), "x2"), 1);
  hashtabl_remove(t, off, n.pool.data(), 0);
  hashtabl_remove(t, off, n.pool.data(), 99);  // ignored
  EXPECT_EQ(hashtabl_contains(t, off, n.pool.data(), "x1"), 0);
  EXPECT_EQ(hashtabl_insert(t, off, n.pool.data(), 5), 1);  // the name is free again
  // Rename: remove under the old name, change it, insert again.
  hashtabl_remove(t, off, n.pool.data(), 1);
  // Names are read through off and the pool on every call, so renaming before the removal would
  // leave the entry filed under a name that no longer matches.
  n.rename(1, "z");
  off = n.offsets.data();
  EXPECT_EQ(hashtabl_insert(t, off, n.pool.data(), 1), 1);
  EXPECT_EQ(hashtabl_find(t, off, n.pool.data(), "z", &idx), 1);
  EXPECT_EQ(idx, 1);
  EXPECT_EQ(hashtabl_contains(t, off, n.pool.data(), "x2"), 0);
  int64_t nb, total, longest, avg;
  hashtabl_stats(t, off, n.pool.data(), &nb, &total, &longest, &avg);
  // Indexes 1 to 5 are left: 5 took over the name of the removed 0, and 1 came back as "z".
  EXPECT_EQ(total, 5);
  EXPECT_GE(longest, 1);
  EXPECT_GE(avg, 1);
  // Removing an index that is not in the table under its name is an internal error.
  EXPECT_DEATH(hashtabl_remove(t, off, n.pool.data(), 6), "");
}

TEST(Hashtabl, SharedBucketsAgainstMap) {
  // Few buckets for many names: long chains, checked against a std::map.
  std::vector<std::string> names;
  // Names repeat after 250 unless one of the pair carries the extra byte: 1 and 251 are both "n1",
  // but 0 is "n0\xff" and 250 is "n0".
  for (int i = 0; i < 300; i++) names.push_back("n" + std::to_string(i % 250) + (i % 7 == 0 ? "\xff" : ""));
  Names n(names);
  const int64_t *off = n.offsets.data();
  Table tb(300, 0);  // factor 0: 2 buckets
  std::map<std::string, int32_t> ref;
  std::mt19937 rng(3);
  for (int step = 0; step < 2000; step++) {
    int32_t i = (int32_t)(rng() % 300);
    auto it = ref.find(names[i]);
    if (rng() % 3 == 0 && it != ref.end()) {
      // The stored index is removed, which may differ from i when two indexes share the name.
      hashtabl_remove(tb.t, off, n.pool.data(), it->second);
      ref.erase(it);
    } else {
      int32_t added = hashtabl_insert(tb.t, off, n.pool.data(), i);
      EXPECT_EQ(added, it == ref.end() ? 1 : 0);
      if (added) ref[names[i]] = i;
    }
  }
  for (int32_t i = 0; i < 300; i++) {
    int32_t idx = -1;
    auto it = ref.find(names[i]);
    EXPECT_EQ(hashtabl_find(tb.t, off, n.pool.data(), names[i].c_str(), &idx), it != ref.end() ? 1 : 0);
    if (it != ref.end()) EXPECT_EQ(idx, it->second);
  }
}

TEST(Hashtabl, OutOfMemory) {
  for (int64_t k = 1;; k++) {
    FailAlloc fa;
    sysenv *sys = sysenv_create(1, 10, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
    // Counting starts after the environment's own allocations, so the k-th later one fails. The
    // loop ends at the first k that no allocation reaches.
    fa.fail_at = fa.count + k;
    hashtabl *t = hashtabl_create(sys, 100, 1);
    hashtabl_delete(&t);
    EXPECT_EQ(sysenv_delete(&sys), 0);
    EXPECT_EQ(fa.live, 0);
    if (!fa.failed) break;
  }
}

TEST(Hashtabl, Murmur3MatchesReference) {
  struct Case {
    std::vector<unsigned char> bytes;
    uint64_t h1, h2;
  };
  // The last three inputs are filled in below, with 43, 31 and 32 bytes: against 16-byte blocks
  // these leave tails of 11, 15 and 0.
  std::vector<Case> cases = {
      {{}, 0, 0},
      {{'f', 'o', 'o'}, 0xe271865701f54561ull, 0x7eaf87e42bba7d87ull},
      {{}, 0xe34bbc7bbc071b6cull, 0x7a433ca9c49a9347ull},
      {{}, 0x053dd3e1a32cd094ull, 0x9ee59aefb4005490ull},
      {{}, 0x5fcf6f12a39e0ca6ull, 0xa549c05a65d5d43bull},
  };
  std::string fox = "The quick brown fox jumps over the lazy dog";
  cases[2].bytes.assign(fox.begin(), fox.end());
  for (int i = 0; i < 31; i++) cases[3].bytes.push_back((unsigned char)i);
  for (int i = 0; i < 32; i++) cases[4].bytes.push_back((unsigned char)((i * 37 + 200) % 256));
  for (const auto &c : cases) {
    // Starting at 1 shows that the empty input really writes its two zeros.
    uint64_t a = 1, b = 1;
    hashtabl_murmur3(c.bytes.data(), c.bytes.size(), &a, &b);
    EXPECT_EQ(a, c.h1) << c.bytes.size();
    EXPECT_EQ(b, c.h2) << c.bytes.size();
  }
}

}  // namespace
