// Symmetric test patterns for the orderings and the symbolic analysis, and
// their bridges to CXSparse, which the tests and benchmarks compare against.
// A pattern is the strict lower triangle by columns (rows > j in column j).
#pragma once
#include <amd.h>
#include <cs.h>

#include <cstdio>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cpub/sysenv.h"

namespace lyraxtest {

// Fatal stops of the ordering code print their message to stderr, where
// death tests look for it.
inline void orderfatal_tostderr(void *, const char *file, int32_t line, const char *text, int32_t) {
  fprintf(stderr, "FATAL[%s:%d] %s\n", file, line, text);
  fflush(stderr);
}

inline sysenv *make_fatal_sysenv() {
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  sysenv_setfatalhook(sys, nullptr, orderfatal_tostderr);
  return sys;
}

struct SymPattern {
  std::string name;
  int32_t n = 0;
  std::vector<int32_t> len;
  std::vector<int64_t> start;
  std::vector<int32_t> idx;
  int64_t nnz() const { return (int64_t)idx.size(); }
};

// Builds the strict lower triangle from a list of edges (either order,
// duplicates and self-loops dropped); rows increasing within each column.
inline SymPattern pattern_from_edges(std::string name, int32_t n, std::vector<std::pair<int32_t, int32_t>> edges) {
  for (auto &e : edges)
    if (e.first < e.second) std::swap(e.first, e.second);
  std::sort(edges.begin(), edges.end(),
            [](auto &a, auto &b) { return a.second != b.second ? a.second < b.second : a.first < b.first; });
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  SymPattern p;
  p.name = std::move(name);
  p.n = n;
  p.len.assign(n, 0);
  p.start.assign(n, 0);
  for (auto &e : edges)
    if (e.first != e.second) {
      p.len[e.second]++;
      p.idx.push_back(e.first);
    }
  int64_t s = 0;
  for (int32_t j = 0; j < n; j++) {
    p.start[j] = s;
    s += p.len[j];
  }
  return p;
}

inline SymPattern grid2d(int32_t a, int32_t b) {
  std::vector<std::pair<int32_t, int32_t>> e;
  for (int32_t i = 0; i < a; i++)
    for (int32_t j = 0; j < b; j++) {
      int32_t v = i * b + j;
      if (i + 1 < a) e.push_back({v, v + b});
      if (j + 1 < b) e.push_back({v, v + 1});
    }
  return pattern_from_edges("grid2d_" + std::to_string(a) + "x" + std::to_string(b), a * b, e);
}

inline SymPattern grid3d(int32_t a) {
  std::vector<std::pair<int32_t, int32_t>> e;
  for (int32_t i = 0; i < a; i++)
    for (int32_t j = 0; j < a; j++)
      for (int32_t k = 0; k < a; k++) {
        int32_t v = (i * a + j) * a + k;
        if (i + 1 < a) e.push_back({v, v + a * a});
        if (j + 1 < a) e.push_back({v, v + a});
        if (k + 1 < a) e.push_back({v, v + 1});
      }
  return pattern_from_edges("grid3d_" + std::to_string(a), a * a * a, e);
}

// About deg off-diagonal neighbours per node on average, uniformly at random.
inline SymPattern random_pattern(int32_t n, double deg, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> pick(0, n - 1);
  std::vector<std::pair<int32_t, int32_t>> e;
  int64_t m = (int64_t)(deg * n / 2);
  for (int64_t k = 0; k < m && n > 1; k++) e.push_back({pick(rng), pick(rng)});
  return pattern_from_edges("random_" + std::to_string(n) + "_" + std::to_string((int)deg), n, e);
}

// The last column is coupled to every other one.
inline SymPattern arrowhead(int32_t n) {
  std::vector<std::pair<int32_t, int32_t>> e;
  for (int32_t j = 0; j + 1 < n; j++) e.push_back({n - 1, j});
  return pattern_from_edges("arrowhead_" + std::to_string(n), n, e);
}

inline SymPattern diagonal(int32_t n) { return pattern_from_edges("diagonal_" + std::to_string(n), n, {}); }

inline SymPattern full(int32_t n) {
  std::vector<std::pair<int32_t, int32_t>> e;
  for (int32_t j = 0; j < n; j++)
    for (int32_t i = j + 1; i < n; i++) e.push_back({i, j});
  return pattern_from_edges("full_" + std::to_string(n), n, e);
}

// Three components: a grid, a path and a clique, interleaved by a shuffle.
inline SymPattern disconnected(uint32_t seed) {
  std::vector<std::pair<int32_t, int32_t>> e;
  int32_t n = 0;
  SymPattern g = grid2d(8, 9);
  for (int32_t j = 0; j < g.n; j++)
    for (int64_t p = g.start[j]; p < g.start[j] + g.len[j]; p++) e.push_back({g.idx[p], j});
  n = g.n;
  for (int32_t k = 0; k + 1 < 30; k++) e.push_back({n + k, n + k + 1});
  n += 30;
  for (int32_t a = 0; a < 12; a++)
    for (int32_t b = a + 1; b < 12; b++) e.push_back({n + a, n + b});
  n += 12;
  std::vector<int32_t> relabel(n);
  for (int32_t i = 0; i < n; i++) relabel[i] = i;
  std::mt19937 rng(seed);
  std::shuffle(relabel.begin(), relabel.end(), rng);
  for (auto &x : e) x = {relabel[x.first], relabel[x.second]};
  return pattern_from_edges("disconnected", n, e);
}

// The table of patterns the ordering and symbolic tests run over.
inline std::vector<SymPattern> pattern_table() {
  std::vector<SymPattern> t;
  t.push_back(random_pattern(300, 2.0, 1));
  t.push_back(random_pattern(1000, 4.0, 2));
  t.push_back(random_pattern(2000, 8.0, 3));
  t.push_back(random_pattern(10000, 3.0, 4));
  t.push_back(random_pattern(60, 20.0, 5));
  t.push_back(grid2d(40, 50));
  t.push_back(grid2d(1, 30));
  t.push_back(grid3d(12));
  t.push_back(arrowhead(200));
  t.push_back(diagonal(50));
  t.push_back(full(40));
  t.push_back(disconnected(6));
  return t;
}

// The upper triangle of the pattern as a CSparse matrix with unit values off
// the diagonal and (when withdiag) a diagonal that makes it positive definite.
inline cs_di *to_cs_upper(const SymPattern &p, bool withdiag) {
  cs_di *T = cs_di_spalloc(p.n, p.n, (int)(p.nnz() + p.n + 1), 1, 1);
  for (int32_t j = 0; j < p.n; j++) {
    if (withdiag) cs_di_entry(T, j, j, 4.0 * p.n + 1.0);
    for (int64_t q = p.start[j]; q < p.start[j] + p.len[j]; q++) cs_di_entry(T, j, p.idx[q], 1.0);
  }
  cs_di *C = cs_di_compress(T);
  cs_di_spfree(T);
  return C;
}

// Off-diagonal nonzeros of L for the pattern under perm (CSparse's counts),
// and the sum of c(c + 1) over its columns with c off-diagonal entries.
struct CsFactorSize {
  int64_t nnz = 0;
  double flops = 0;
};

inline CsFactorSize cs_factor_size(const SymPattern &p, const std::vector<int32_t> &perm) {
  CsFactorSize r;
  if (p.n == 0) return r;
  cs_di *A = to_cs_upper(p, false);
  std::vector<int> pinv(p.n);
  for (int32_t k = 0; k < p.n; k++) pinv[perm[k]] = k;
  cs_di *C = cs_di_symperm(A, pinv.data(), 0);
  int *parent = cs_di_etree(C, 0);
  int *post = cs_di_post(parent, p.n);
  int *c = cs_di_counts(C, parent, post, 0);
  for (int32_t j = 0; j < p.n; j++) {
    r.nnz += c[j] - 1;
    r.flops += (double)(c[j] - 1) * c[j];
  }
  cs_di_free(c);
  cs_di_free(post);
  cs_di_free(parent);
  cs_di_spfree(C);
  cs_di_spfree(A);
  return r;
}

inline int64_t cs_fill(const SymPattern &p, const std::vector<int32_t> &perm) { return cs_factor_size(p, perm).nnz; }

// Both triangles in AMD's column form (no diagonal).
inline void to_full_csc(const SymPattern &p, std::vector<int> &Ap, std::vector<int> &Ai) {
  std::vector<int> cnt(p.n, 0);
  for (int32_t j = 0; j < p.n; j++)
    for (int64_t q = p.start[j]; q < p.start[j] + p.len[j]; q++) {
      cnt[j]++;
      cnt[p.idx[q]]++;
    }
  Ap.assign(p.n + 1, 0);
  for (int32_t j = 0; j < p.n; j++) Ap[j + 1] = Ap[j] + cnt[j];
  Ai.assign(Ap[p.n], 0);
  std::vector<int> at(Ap.begin(), Ap.end() - 1);
  for (int32_t j = 0; j < p.n; j++)
    for (int64_t q = p.start[j]; q < p.start[j] + p.len[j]; q++) {
      Ai[at[j]++] = p.idx[q];
      Ai[at[p.idx[q]]++] = j;
    }
  for (int32_t j = 0; j < p.n; j++) std::sort(Ai.begin() + Ap[j], Ai.begin() + Ap[j + 1]);
}

// AMD's order with its default controls.
inline std::vector<int32_t> amd_perm(const SymPattern &p) {
  std::vector<int> Ap, Ai, P(p.n);
  to_full_csc(p, Ap, Ai);
  double info[AMD_INFO];
  if (amd_order(p.n, Ap.data(), Ai.data(), P.data(), nullptr, info) != AMD_OK) return {};
  return std::vector<int32_t>(P.begin(), P.end());
}

inline bool is_permutation(const std::vector<int32_t> &perm, int32_t n) {
  if ((int32_t)perm.size() != n) return false;
  std::vector<char> seen(n, 0);
  for (int32_t v : perm) {
    if (v < 0 || v >= n || seen[v]) return false;
    seen[v] = 1;
  }
  return true;
}

}  // namespace lyraxtest
