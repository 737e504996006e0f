// Classes of identical index lists against a pairwise brute force.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "cpub/sysenv.h"
#include "misc/dupsub.h"
#include "support/mathfixture.h"

namespace {

using Partition = std::set<std::set<int32_t>>;

// Passes null for the allocator hooks and, on leaving the test, checks that the environment closes
// with code 0.
struct Sys {
  sysenv *sys = sysenv_create(1, 1, nullptr, nullptr, nullptr, nullptr, nullptr);
  ~Sys() { EXPECT_EQ(sysenv_delete(&sys), 0); }
};

// A column pattern: rows of column c at idx[start[c] ..].
struct Pattern {
  int32_t n = 0, m = 0;
  // start and start32 hold the same offsets in two widths, so one pattern can feed the 64-bit and
  // the 32-bit entry points.
  std::vector<int64_t> start;
  std::vector<int32_t> start32, len, idx;
  void add(const std::vector<int32_t> &rows) {
    start.push_back((int64_t)idx.size());
    start32.push_back((int32_t)idx.size());
    len.push_back((int32_t)rows.size());
    idx.insert(idx.end(), rows.begin(), rows.end());
    n++;
  }
  // Keeps the order of the rows and drops those whose mask flag is 0. A null mask keeps the full
  // list.
  std::vector<int32_t> masked(int32_t c, const std::vector<int32_t> *mask) const {
    std::vector<int32_t> v;
    for (int32_t p = 0; p < len[c]; p++) {
      int32_t r = idx[start[c] + p];
      if (!mask || (*mask)[r]) v.push_back(r);
    }
    return v;
  }
};

// The classes of the listed columns by comparing every pair of sequences.
Partition brute(const Pattern &P, const std::vector<int32_t> &listed, const std::vector<int32_t> *mask) {
  // cls[k] collects the columns whose masked list equals key[k], so both vectors grow together.
  std::vector<std::set<int32_t>> cls;
  std::vector<std::vector<int32_t>> key;
  for (int32_t c : listed) {
    // Lists are compared as sequences: {0, 1} and {1, 0} land in different classes, while two
    // lists left empty by the mask share one.
    auto v = P.masked(c, mask);
    size_t k = 0;
    while (k < key.size() && key[k] != v) k++;
    if (k == key.size()) {
      key.push_back(v);
      cls.emplace_back();
    }
    cls[k].insert(c);
  }
  return Partition(cls.begin(), cls.end());
}

// Follows the next links from the heads; every listed column must appear once.
Partition fromlinks(int32_t n, int32_t count, const std::vector<int32_t> &list, const std::vector<int32_t> &next) {
  Partition part;
  size_t members = 0;
  for (int32_t u = 0; u < count; u++) {
    std::set<int32_t> cls;
    // The value n, which is no column index, ends a chain.
    for (int32_t c = list[u]; c != n; c = next[c]) {
      EXPECT_TRUE(cls.insert(c).second);
      members++;
    }
    part.insert(cls);
  }
  // A class reached from two heads collapses in the set: {0, 1} listed twice gives 4 members
  // visited but a total of 2. A column missing from the chains shows up only when the caller
  // compares the partitions.
  EXPECT_EQ(members, [&] {
    size_t t = 0;
    for (auto &s : part) t += s.size();
    return t;
  }());
  return part;
}

// Random pattern with planted copies: sorted row lists, some repeated exactly,
// some differing only in order or by one row.
Pattern randpattern(std::mt19937 &rng, int32_t n, int32_t m) {
  Pattern P;
  P.m = m;
  std::vector<std::vector<int32_t>> made;
  for (int32_t c = 0; c < n; c++) {
    std::vector<int32_t> rows;
    // Kind 0 repeats an earlier list exactly, kind 1 repeats it with its first two rows swapped,
    // and the other three kinds draw a new one. The first column always gets a new list, as there
    // is nothing to copy yet.
    int kind = (int)(rng() % 5);
    if (kind == 0 && !made.empty()) {
      rows = made[rng() % made.size()];
    } else if (kind == 1 && !made.empty()) {
      rows = made[rng() % made.size()];
      if (rows.size() > 1) std::swap(rows[0], rows[1]);  // same set, other order
    } else {
      // Up to four rows are drawn and duplicates removed, so no row occurs twice in a column. A
      // draw of zero gives an empty list, which is a valid class of its own.
      int32_t l = (int32_t)(rng() % 5);
      for (int32_t k = 0; k < l; k++) rows.push_back((int32_t)(rng() % m));
      std::sort(rows.begin(), rows.end());
      rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    }
    made.push_back(rows);
    P.add(rows);
  }
  return P;
}

TEST(Dupsub, IssueExample) {
  Sys s;
  Pattern P;
  P.m = 8;
  P.add({5});
  P.add({5});
  P.add({7});
  // rowhead goes in as zeros, one slot per row. list holds the columns to classify on entry and
  // the class heads on return, with count shrinking from 3 to 2.
  std::vector<int32_t> list{0, 1, 2}, next(3, -1), pos(3), rowhead(8, 0);
  int32_t count = 3;
  dupsub_classify(s.sys, 3, 8, P.start.data(), P.len.data(), P.idx.data(), nullptr, &count, list.data(),
                  next.data(), 3, pos.data(), 8, rowhead.data());
  ASSERT_EQ(count, 2);
  EXPECT_EQ(list[0], 0);
  EXPECT_EQ(list[1], 2);
  // With n = 3 as the end mark, the chains read 0, 1, end and 2, end.
  EXPECT_EQ(next, (std::vector<int32_t>{1, 3, 3}));
  EXPECT_EQ(rowhead, std::vector<int32_t>(8, 0));
}

TEST(Dupsub, EmptyListTouchesNothing) {
  Sys s;
  Pattern P;
  P.m = 2;
  P.add({1});
  // The -7 entries are markers: with count 0, neither list nor next may be written.
  std::vector<int32_t> list{-7}, next{-7}, pos{-7}, rowhead(2, 0);
  int32_t count = 0;
  dupsub_classify(s.sys, 1, 2, P.start.data(), P.len.data(), P.idx.data(), nullptr, &count, list.data(),
                  next.data(), 1, pos.data(), 2, rowhead.data());
  EXPECT_EQ(count, 0);
  EXPECT_EQ(list[0], -7);
  EXPECT_EQ(next[0], -7);
}

TEST(Dupsub, SpecialListsByHand) {
  Sys s;
  Pattern P;
  P.m = 4;
  P.add({0, 1});  // same rows as column 1 in another order
  P.add({1, 0});
  P.add({3});     // only an unflagged row: joins the empty column
  P.add({});
  P.add({0, 3, 1});  // equals column 0 under the mask
  // The mask drops row 3, which turns column 4 from {0, 3, 1} into {0, 1} and column 2 into an
  // empty list.
  std::vector<int32_t> mask{1, 1, 1, 0};
  for (const std::vector<int32_t> *mk : {(const std::vector<int32_t> *)nullptr, (const std::vector<int32_t> *)&mask}) {
    std::vector<int32_t> list{0, 1, 2, 3, 4}, next(5), pos(5), rowhead(4, 0);
    int32_t count = 5;
    dupsub_classify(s.sys, 5, 4, P.start.data(), P.len.data(), P.idx.data(), mk ? mk->data() : nullptr, &count,
                    list.data(), next.data(), 5, pos.data(), 4, rowhead.data());
    // Without the mask all five lists differ. With it, column 1 still stands alone, because its
    // order {1, 0} differs from {0, 1}.
    Partition want = mk ? Partition{{0, 4}, {1}, {2, 3}} : Partition{{0}, {1}, {2}, {3}, {4}};
    EXPECT_EQ(fromlinks(5, count, list, next), want);
    EXPECT_EQ(rowhead, std::vector<int32_t>(4, 0));
  }
}

TEST(Dupsub, RandomAgainstBruteForce) {
  Sys s;
  std::mt19937 rng(17);
  for (int trial = 0; trial < 40; trial++) {
    // At most 8 rows for up to 60 columns keeps the lists short and alike, so equal lists also
    // arise by chance.
    int32_t n = 1 + (int32_t)(rng() % 60), m = 1 + (int32_t)(rng() % 8);
    Pattern P = randpattern(rng, n, m);
    std::vector<int32_t> mask(m);
    // A row stays flagged with a chance of two in three.
    for (auto &f : mask) f = (int32_t)(rng() % 3 != 0);
    // A random subset in random order, shared by the int32 and int64 variants.
    std::vector<int32_t> listed;
    for (int32_t c = 0; c < n; c++)
      if (rng() % 4 != 0) listed.push_back(c);
    std::shuffle(listed.begin(), listed.end(), rng);
    // One rowhead serves all four calls below without being cleared in between, so a call that
    // left a nonzero entry behind would spoil the next one as well as fail its own check.
    std::vector<int32_t> rowhead(m, 0);
    for (int withmask = 0; withmask < 2; withmask++) {
      const std::vector<int32_t> *mk = withmask ? &mask : nullptr;
      const int32_t *mp = withmask ? mask.data() : nullptr;
      Partition want = brute(P, listed, mk);
      for (int variant = 0; variant < 2; variant++) {
        // Only the first count entries of list are input. The rest, like next and pos, start at
        // -1, which is not a column index.
        std::vector<int32_t> list(n, -1), next(n, -1), pos(n, -1);
        std::copy(listed.begin(), listed.end(), list.begin());
        int32_t count = (int32_t)listed.size();
        if (variant == 0)
          dupsub_classify(s.sys, n, m, P.start.data(), P.len.data(), P.idx.data(), mp, &count, list.data(),
                          next.data(), n, pos.data(), m, rowhead.data());
        else
          dupsub_classify32(s.sys, n, m, P.start32.data(), P.len.data(), P.idx.data(), mp, &count, list.data(),
                            next.data(), pos.data(), rowhead.data());
        EXPECT_EQ(fromlinks(n, count, list, next), want) << "trial " << trial << " variant " << variant;
        EXPECT_EQ(rowhead, std::vector<int32_t>(m, 0));  // reusable as it is
      }
      // All columns, buckets holding the column itself.
      std::vector<int32_t> all(n);
      for (int32_t c = 0; c < n; c++) all[c] = c;
      // rh and count start with junk on purpose: classifyall takes no list and must not depend on
      // what they hold. It leaves rh filled with n, unlike the zeros that the listed variants
      // leave.
      std::vector<int32_t> list(n), next(n), pos(n), rh(m, -5);
      int32_t count = -1;
      dupsub_classifyall(s.sys, n, m, P.start32.data(), P.len.data(), P.idx.data(), mp, &count, list.data(),
                         next.data(), pos.data(), rh.data());
      EXPECT_EQ(fromlinks(n, count, list, next), brute(P, all, mk));
      EXPECT_EQ(rh, std::vector<int32_t>(m, n));
    }
  }
}

// Sets named by items in reverse order; the flattened output groups set numbers.
TEST(Dupsub, SetsAndParallelValues) {
  Sys s;
  std::mt19937 rng(5);
  const int32_t nsets = 30, m = 6;
  // Each set: sorted rows and values; copies are scaled by powers of two or
  // random factors, and some copies are perturbed in one value.
  std::vector<std::vector<int32_t>> rows(nsets);
  std::vector<std::vector<double>> vals(nsets);
  for (int32_t t = 0; t < nsets; t++) {
    int kind = (int)(rng() % 3);
    if (t > 0 && kind != 0) {
      int32_t o = (int32_t)(rng() % t);
      rows[t] = rows[o];
      // Kind 1 scales by a power of two from 1/8 to 8, which is exact in floating point. Kind 2
      // uses a factor from 0.5 to 4.496, so its ratios carry rounding errors and need the
      // tolerance.
      double f = kind == 1 ? std::ldexp(1.0, (int)(rng() % 7) - 3) : 0.5 + (rng() % 1000) / 250.0;
      for (double v : vals[o]) vals[t].push_back(f * v);
      // Only the last value changes, so the pattern stays the same. A set with a single entry
      // remains parallel after this, because its one ratio to the first value is still 1.
      if (rng() % 4 == 0 && !vals[t].empty()) vals[t].back() *= 1.5;  // no longer parallel
    } else {
      for (int32_t r = 0; r < m; r++)
        if (rng() % 2) {
          rows[t].push_back(r);
          // Values lie between 1 and 100 in size and are never zero, so the reference below can
          // divide by the first one.
          vals[t].push_back((rng() % 2 ? 1 : -1) * (1.0 + (rng() % 100)));
        }
    }
  }
  std::vector<const int32_t *> elems(nsets);
  std::vector<int32_t> lengths(nsets), items(nsets);
  for (int32_t t = 0; t < nsets; t++) {
    // elems points into rows, so rows must not change from here until the last classification
    // call.
    elems[t] = rows[t].data();
    lengths[t] = (int32_t)rows[t].size();
    // Item 0 names set 29 and item 29 names set 0, which would expose code that mixes up item and
    // set numbers.
    items[t] = nsets - 1 - t;
  }
  auto classes = [&](const std::vector<int32_t> &out, const std::vector<int32_t> &ends, int32_t count) {
    Partition p;
    // ends[u] is one past the last member of class u, and the next class begins there: ends {2, 5}
    // means out[0..1] and out[2..4]. Members must ascend within a class.
    for (int32_t u = 0, b = 0; u < count; b = ends[u++]) {
      EXPECT_TRUE(std::is_sorted(out.begin() + b, out.begin() + ends[u]));
      p.insert(std::set<int32_t>(out.begin() + b, out.begin() + ends[u]));
    }
    return p;
  };
  // Patterns only.
  Partition wantpat, wantpar;
  {
    std::map<std::vector<int32_t>, std::set<int32_t>> g;
    for (int32_t t = 0; t < nsets; t++) g[rows[t]].insert(t);
    for (auto &kv : g) wantpat.insert(kv.second);
    // Parallel: same pattern and proportional values (exact factors here).
    std::vector<int> done(nsets, 0);
    for (int32_t t = 0; t < nsets; t++) {
      if (done[t]) continue;
      std::set<int32_t> c{t};
      for (int32_t o = t + 1; o < nsets; o++) {
        bool same = !done[o] && rows[o] == rows[t];
        // Dividing by each set's first value removes the scale: (2, 6) and (1, 3) both give (1,
        // 3). For empty sets the loop does not run, so they all fall into one class.
        for (size_t k = 0; same && k < rows[t].size(); k++)
          same = std::fabs(vals[o][k] / vals[o][0] - vals[t][k] / vals[t][0]) <= 1e-12;
        if (same) {
          c.insert(o);
          done[o] = 1;
        }
      }
      wantpar.insert(c);
    }
  }
  std::vector<int32_t> pos(nsets, 0), out(nsets), ends(nsets), next(nsets), rowhead(m);
  int32_t count = -1;
  dupsub_classifysets(s.sys, nsets, m, items.data(), pos.data(), lengths.data(), nullptr, elems.data(), 1, &count,
                      out.data(), ends.data(), next.data(), rowhead.data());
  EXPECT_EQ(classes(out, ends, count), wantpat);

  // The callbacks share this record through the void pointer. firstfn stores the position array it
  // is handed, and valuefn later reads the entry of a set at pos[set], so the value depends on
  // where the classification currently stands.
  struct Ctx {
    const std::vector<std::vector<double>> *vals;
    int32_t *pos = nullptr;
    int calls = 0;
  } ctx{&vals};
  auto firstfn = [](void *h, int32_t *p, int32_t *) {
    static_cast<Ctx *>(h)->pos = p;
    static_cast<Ctx *>(h)->calls++;
  };
  auto valuefn = [](void *h, int32_t set) {
    Ctx *c = static_cast<Ctx *>(h);
    return (*c->vals)[set][c->pos[set]];
  };
  // pos goes in as zeros for both calls, so it is cleared again after the first one has had it.
  std::fill(pos.begin(), pos.end(), 0);
  std::vector<double> refs(nsets), ratios(nsets);
  dupsub_classifyparallel(1e-12, s.sys, nsets, m, items.data(), pos.data(), lengths.data(), nullptr, elems.data(),
                          1, &count, out.data(), ends.data(), &ctx, firstfn, valuefn, next.data(), rowhead.data(),
                          refs.data(), ratios.data());
  // The position array has to be announced exactly once, before values are asked for, since
  // valuefn reads through the stored pointer.
  EXPECT_EQ(ctx.calls, 1);
  EXPECT_EQ(classes(out, ends, count), wantpar);
}

}  // namespace

namespace {
TEST(DupsubDeathTest, ShortRowheadStops) {
  Sys s;
  Pattern P;
  P.m = 4;
  P.add({3});
  std::vector<int32_t> list{0}, next(1), pos(1), rowhead(4, 0);
  int32_t count = 1;
  // The hook sends the fatal message to stderr, where EXPECT_DEATH looks for it.
  sysenv_setfatalhook(s.sys, nullptr, lyraxtest::mathfatal_tostderr);
  // The vector really has 4 entries; only the stated size of 3 is short of the 4 rows, so the stop
  // comes from the size check.
  EXPECT_DEATH(dupsub_classify(s.sys, 1, 4, P.start.data(), P.len.data(), P.idx.data(), nullptr, &count,
                               list.data(), next.data(), 1, pos.data(), 3, rowhead.data()),
               "Space. demand: 4 supply: 3");
}
}  // namespace
