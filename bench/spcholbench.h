// Patterns, orderings and the clock shared by the sparse Cholesky benchmarks:
// strictly lower patterns of grid Laplacians and random A*A', their
// permutation, and AMD orders.
#pragma once
#include <amd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

namespace spcholbench {

// Seconds on a monotonic clock with an arbitrary origin, so only differences between two calls
// mean anything.
inline double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Strictly lower pattern by columns.
struct Pat {
  int32_t n = 0;
  // Column j occupies idx[beg[j]] up to, but not including, idx[beg[j] + len[j]]; beg has no
  // closing entry n.
  std::vector<int32_t> len, idx;
  std::vector<int64_t> beg;
  int64_t nnz() const { return (int64_t)idx.size(); }
};

// Sorts the lists and drops duplicates in place, so the caller's low is changed. Lists {2, 1, 2},
// {2}, {} give idx 1, 2, 2 with beg 0, 2, 3 and len 2, 1, 0.
inline Pat fromlists(int32_t n, std::vector<std::vector<int32_t>> &low) {
  Pat P;
  P.n = n;
  P.len.resize(n);
  P.beg.resize(n);
  for (int32_t j = 0; j < n; j++) {
    std::sort(low[j].begin(), low[j].end());
    low[j].erase(std::unique(low[j].begin(), low[j].end()), low[j].end());
    P.beg[j] = (int64_t)P.idx.size();
    P.len[j] = (int32_t)low[j].size();
    P.idx.insert(P.idx.end(), low[j].begin(), low[j].end());
  }
  return P;
}

inline Pat grid(int32_t a, int32_t b, int32_t c) {
  int32_t n = a * b * c;
  std::vector<std::vector<int32_t>> low(n);
  // x runs fastest, so the neighbours pushed below lie at j + 1, j + a and j + a * b. All exceed
  // j, which keeps the pattern strictly lower.
  auto id = [&](int x, int y, int z) { return (z * b + y) * a + x; };
  for (int z = 0; z < c; z++)
    for (int y = 0; y < b; y++)
      for (int x = 0; x < a; x++) {
        int32_t j = id(x, y, z);
        if (x + 1 < a) low[j].push_back(id(x + 1, y, z));
        if (y + 1 < b) low[j].push_back(id(x, y + 1, z));
        if (z + 1 < c) low[j].push_back(id(x, y, z + 1));
      }
  return fromlists(n, low);
}

// Pattern of A*A' for a random m x k matrix with per columns entries.
inline Pat randomaat(int32_t m, int32_t k, int32_t per, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::vector<int32_t>> low(m);
  std::vector<int32_t> rows(per);
  for (int32_t c = 0; c < k; c++) {
    // Rows may repeat within a column: the test a > b drops equal pairs, and fromlists merges
    // repeated ones.
    for (auto &r : rows) r = (int32_t)(rng() % m);
    for (int32_t a : rows)
      for (int32_t b : rows)
        if (a > b) low[b].push_back(a);
  }
  return fromlists(m, low);
}

// Lower triangle of P A P' (perm[k] = old column at k) into out.
inline void permute(const Pat &A, const std::vector<int32_t> &perm, std::vector<int32_t> &ip, Pat &out) {
  int32_t n = A.n;
  // ip becomes the inverse of perm, from old index to new. ip and the arrays of out must already
  // have their full sizes, and out must not be A.
  for (int32_t k = 0; k < n; k++) ip[perm[k]] = k;
  std::fill(out.len.begin(), out.len.end(), 0);
  for (int32_t j = 0; j < n; j++)
    for (int64_t e = A.beg[j]; e < A.beg[j] + A.len[j]; e++) {
      // An entry goes to the column of its smaller new index. If old row 2 moves to 0 and old
      // column 0 to 1, entry (2, 0) becomes row 1 of column 0.
      int32_t a = ip[A.idx[e]], b = ip[j];
      out.len[a < b ? a : b]++;
    }
  int64_t t = 0;
  for (int32_t j = 0; j < n; j++) {
    out.beg[j] = t;
    t += out.len[j];
  }
  for (int32_t j = 0; j < n; j++)
    for (int64_t e = A.beg[j]; e < A.beg[j] + A.len[j]; e++) {
      int32_t a = ip[A.idx[e]], b = ip[j];
      // beg serves as the write cursor here and ends len[j] too far, which the last loop undoes.
      // Rows within a column are left unsorted.
      out.idx[out.beg[a < b ? a : b]++] = a < b ? b : a;
    }
  for (int32_t j = 0; j < n; j++) out.beg[j] -= out.len[j];
}

inline std::vector<int32_t> amdorder(const Pat &P) {
  int32_t n = P.n;
  // AMD gets both triangles, so each stored entry counts once in either column and Ai needs twice
  // nnz.
  std::vector<int32_t> cnt(n + 1, 0), Ap(n + 1, 0), Ai(2 * P.nnz() + 1), perm(n);
  for (int32_t j = 0; j < n; j++)
    for (int64_t e = P.beg[j]; e < P.beg[j] + P.len[j]; e++) {
      cnt[j]++;
      cnt[P.idx[e]]++;
    }
  for (int32_t j = 0; j < n; j++) Ap[j + 1] = Ap[j] + cnt[j];
  // Separate cursors leave Ap intact for amd_order.
  std::vector<int32_t> fill(Ap.begin(), Ap.end() - 1);
  for (int32_t j = 0; j < n; j++)
    for (int64_t e = P.beg[j]; e < P.beg[j] + P.len[j]; e++) {
      Ai[fill[j]++] = P.idx[e];
      Ai[fill[P.idx[e]]++] = j;
    }
  amd_order(n, Ap.data(), Ai.data(), perm.data(), nullptr, nullptr);
  return perm;
}

}  // namespace spcholbench
