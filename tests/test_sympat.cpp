// Symmetric pattern helpers against CXSparse's symmetric permutation.
#include <cs.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "math/sympat.h"

namespace {

// Checks the symmetric pattern helpers on small and random inputs. randpat builds one pattern
// twice, as columns with entries from both triangles and as a list of upper pairs; the columns go
// to the helpers and the pairs to CXSparse, whose permuted result is the reference. The remaining
// tests check sorting and rotation against results worked out from the input. Results go into
// arrays sized by the caller, and entries are compared as multisets where their order is left
// open.
struct Pat {
  int32_t n;
  std::vector<int32_t> len;
  std::vector<int64_t> start;
  std::vector<int32_t> start32, idx;
};

// Random symmetric pattern of order n given by one triangle, each pair once,
// stored in the upper or lower triangle at random, with some diagonal entries.
Pat randpat(std::mt19937 &rng, int32_t n, std::vector<std::pair<int32_t, int32_t>> *upperpairs) {
  std::vector<std::vector<int32_t>> cols(n);
  for (int32_t j = 0; j < n; j++)
    for (int32_t i = 0; i <= j; i++)
      if (rng() % 4 == 0) {
        // The pair is recorded as (i, j) with i <= j whichever triangle the columns get, so the
        // reference stays purely upper. Pair (1, 3) puts either 1 in column 3 or 3 in column 1; a
        // diagonal pair gives the same entry both ways.
        upperpairs->push_back({i, j});
        if (rng() % 2)
          cols[j].push_back(i);  // stored as (i, j), upper
        else
          cols[i].push_back(j);  // stored as (j, i), lower
      }
  Pat P{n, {}, {}, {}, {}};
  for (auto &c : cols) {
    std::shuffle(c.begin(), c.end(), rng);
    // Starts are taken before the column is appended: lengths 2, 0, 3 give starts 0, 2, 2.
    P.start.push_back((int64_t)P.idx.size());
    P.start32.push_back((int32_t)P.idx.size());
    P.len.push_back((int32_t)c.size());
    P.idx.insert(P.idx.end(), c.begin(), c.end());
  }
  return P;
}

TEST(Sympat, TwoPassesMatchCxsparse) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 25; trial++) {
    int32_t n = 1 + (int32_t)(rng() % 40);
    std::vector<std::pair<int32_t, int32_t>> pairs;
    Pat P = randpat(rng, n, &pairs);
    // inv maps an old index to its new position, the direction cs_di_symperm expects.
    std::vector<int32_t> inv(n);
    std::iota(inv.begin(), inv.end(), 0);
    std::shuffle(inv.begin(), inv.end(), rng);

    // Reference: the upper triangle of A in CXSparse form, permuted by cs_symperm.
    cs_di *T = cs_di_spalloc(n, n, (int)pairs.size() + 1, 1, 1);
    for (auto &pr : pairs) cs_di_entry(T, pr.first, pr.second, 1.0);
    cs_di *A = cs_di_compress(T);
    // With inv[1] = 5 and inv[3] = 2, entry (1, 3) lands in row 2 of column 5, since the smaller
    // new index becomes the row.
    cs_di *C = cs_di_symperm(A, inv.data(), 0);
    ASSERT_NE(C, nullptr);

    // The extra element keeps data() pointing at real storage when the pattern has no entries.
    std::vector<int32_t> ulen(n), uidx(P.idx.size() + 1), llen(n), lidx(P.idx.size() + 1);
    std::vector<int64_t> ustart(n), lstart(n);
    sympat_permute(n, P.len.data(), P.start.data(), P.idx.data(), inv.data(), 1, ulen.data(), ustart.data(),
                   uidx.data());
    // The second pass reads the first one's output. A null permutation keeps the numbering, so the
    // result must equal the transpose of C.
    sympat_permute(n, ulen.data(), ustart.data(), uidx.data(), nullptr, 0, llen.data(), lstart.data(), lidx.data());
    // The 32-bit twin gives the same upper pass.
    std::vector<int32_t> ulen32(n), ustart32(n), uidx32(P.idx.size() + 1);
    sympat_permute32(n, P.start32.data(), P.len.data(), P.idx.data(), inv.data(), 1, ustart32.data(),
                     ulen32.data(), uidx32.data());
    EXPECT_EQ(ulen32, ulen);

    // Columns must be packed without gaps, each starting where the previous one ended.
    int64_t expectstart = 0;
    for (int32_t j = 0; j < n; j++) {
      std::multiset<int32_t> want(C->i + C->p[j], C->i + C->p[j + 1]);
      std::multiset<int32_t> got(uidx.begin() + ustart[j], uidx.begin() + ustart[j] + ulen[j]);
      std::multiset<int32_t> got32(uidx32.begin() + ustart32[j], uidx32.begin() + ustart32[j] + ulen32[j]);
      EXPECT_EQ(got, want) << "upper column " << j;
      EXPECT_EQ(got32, want);
      EXPECT_EQ(ustart[j], expectstart);
      expectstart += ulen[j];
    }
    // Lower triangle: column j holds the rows i >= j with (j, i) in the upper one, increasing.
    cs_di *Ct = cs_di_transpose(C, 0);
    for (int32_t j = 0; j < n; j++) {
      std::vector<int32_t> want(Ct->i + Ct->p[j], Ct->i + Ct->p[j + 1]);
      // Only the reference is sorted; got keeps the helper's order, so unsorted rows in the lower
      // pass fail here.
      std::sort(want.begin(), want.end());
      std::vector<int32_t> got(lidx.begin() + lstart[j], lidx.begin() + lstart[j] + llen[j]);
      EXPECT_EQ(got, want) << "lower column " << j;
    }
    cs_di_spfree(Ct);
    cs_di_spfree(C);
    cs_di_spfree(A);
    cs_di_spfree(T);
  }
}

// A diagonal entry stays diagonal under any renumbering: inv[0] = 2 moves (0, 0) to (2, 2). Column
// k must therefore hold just k for either triangle.
TEST(Sympat, DiagonalOnly) {
  const int32_t n = 4;
  std::vector<int32_t> len(n, 1), idx{0, 1, 2, 3}, inv{2, 0, 3, 1}, ol(n), oi(n);
  std::vector<int64_t> st{0, 1, 2, 3}, os(n);
  for (uint8_t up : {0, 1}) {
    sympat_permute(n, len.data(), st.data(), idx.data(), inv.data(), up, ol.data(), os.data(), oi.data());
    for (int32_t k = 0; k < n; k++) {
      EXPECT_EQ(ol[k], 1);
      EXPECT_EQ(oi[os[k]], k);
    }
  }
}

TEST(Sympat, SortTripletsAndPairs) {
  std::mt19937 rng(9);
  const int32_t n = 7, m = 60;
  std::vector<double> v(m);
  std::vector<int32_t> key(m), sec(m);
  std::multiset<std::tuple<int32_t, int32_t, double>> before;
  for (int32_t k = 0; k < m; k++) {
    key[k] = (int32_t)(rng() % n);
    sec[k] = (int32_t)(rng() % 100);
    // Each value is unique, so an entry separated from its key or second index changes the
    // multiset.
    v[k] = k + 0.5;
    before.insert({key[k], sec[k], v[k]});
  }
  std::vector<int32_t> st(n), cnt(n);
  sympat_sorttriplets(n, m, v.data(), key.data(), sec.data(), st.data(), cnt.data());
  EXPECT_TRUE(std::is_sorted(key.begin(), key.end()));
  std::multiset<std::tuple<int32_t, int32_t, double>> after;
  for (int32_t k = 0; k < m; k++) after.insert({key[k], sec[k], v[k]});
  EXPECT_EQ(after, before);
  for (int32_t j = 0; j < n; j++) {
    EXPECT_EQ(cnt[j], std::count(key.begin(), key.end(), j));
    // A key that does not occur may have a start of m, one past the end, so it must not be used as
    // an index.
    if (cnt[j]) EXPECT_EQ(key[st[j]], j);
    // An absent key still gets the place where it would be inserted: keys 0, 0, 2 give key 1 the
    // start 2.
    EXPECT_EQ(st[j], std::lower_bound(key.begin(), key.end(), j) - key.begin());
  }

  std::vector<int32_t> f(m), s(m), inv(n);
  // The tags only supply distinct addresses as payloads; their contents are not used.
  std::vector<int> tags(m);
  std::vector<void *> pay(m);
  std::iota(inv.begin(), inv.end(), 0);
  std::shuffle(inv.begin(), inv.end(), rng);
  std::multiset<std::tuple<int32_t, int32_t, void *>> pb, pa;
  for (int32_t k = 0; k < m; k++) {
    f[k] = (int32_t)(rng() % n);
    s[k] = (int32_t)(rng() % n);
    pay[k] = &tags[k];
    pb.insert({f[k], s[k], pay[k]});
  }
  std::vector<int32_t> bp(n), be(n);
  sympat_sortpairs(n, m, pay.data(), f.data(), s.data(), inv.data(), bp.data(), be.data());
  int32_t prev = -1;
  for (int32_t k = 0; k < m; k++) {
    // Pairs are ordered by the smaller of their two permuted indices: new positions 5 and 2 put a
    // pair in bucket 2.
    int32_t b = std::min(inv[f[k]], inv[s[k]]);
    EXPECT_LE(prev, b);
    prev = b;
    pa.insert({f[k], s[k], pay[k]});
  }
  EXPECT_EQ(pa, pb);
  // Both arrays come back equal, ending at m, so bp cannot be relied on for bucket starts after
  // the call.
  EXPECT_EQ(bp, be);
  EXPECT_EQ(be[n - 1], m);
}

TEST(Sympat, Rotations) {
  std::vector<int32_t> a{10, 20, 30};
  sympat_rotateright(0, 2, a.data());
  EXPECT_EQ(a, (std::vector<int32_t>{30, 10, 20}));
  a = {10, 20, 30};
  sympat_rotateleft(0, 2, a.data());
  EXPECT_EQ(a, (std::vector<int32_t>{20, 30, 10}));
  // A range of one element, or one whose first index lies past its last, leaves the array
  // unchanged.
  sympat_rotateleft(1, 1, a.data());
  sympat_rotateright(2, 1, a.data());
  EXPECT_EQ(a, (std::vector<int32_t>{20, 30, 10}));
}

}  // namespace
