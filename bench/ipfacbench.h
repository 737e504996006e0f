// Constraint matrices for the interior-point factorization benchmarks: A by
// columns from a generator or from a Netlib file, and its two spmat copies.
#pragma once
#include <chrono>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cpub/bufenv.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lyrax.h"
#include "math/mathenv.h"

namespace ipfacbench {

inline double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A by columns: rows (sorted) and values per column.
struct Cols {
  int32_t m = 0, n = 0;
  std::vector<std::vector<std::pair<int32_t, double>>> c;
  int64_t nnz() const {
    int64_t s = 0;
    for (auto &v : c) s += (int64_t)v.size();
    return s;
  }
};

// n columns of k random rows each, then full columns covering every row.
inline Cols randomlp(int32_t m, int32_t n, int32_t k, int32_t full, uint32_t seed) {
  std::mt19937 rng(seed);
  Cols a;
  a.m = m;
  a.n = n + full;
  a.c.resize(a.n);
  for (int32_t j = 0; j < n; ++j) {
    std::set<int32_t> rows;
    while ((int32_t)rows.size() < k) rows.insert((int32_t)(rng() % m));
    for (int32_t i : rows) a.c[j].push_back({i, 1.0 + (rng() % 7)});
  }
  for (int32_t j = n; j < a.n; ++j)
    for (int32_t i = 0; i < m; ++i) a.c[j].push_back({i, 1.0});
  return a;
}

// The constraint matrix of an MPS file, read in the fixed-column dialect
// (some Netlib files have empty vector names); m = 0 when it cannot be read.
inline Cols netlib(const std::string &path) {
  Cols a;
  LRXenv_t env = nullptr;
  LRXtask_t task = nullptr;
  LRX_makeenv(&env, nullptr);
  LRX_maketask(env, 0, 0, &task);
  LRX_putintparam(task, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT);
  if (LRX_readdata(task, path.c_str()) == 0) {
    LRX_getnumcon(task, &a.m);
    LRX_getnumvar(task, &a.n);
    a.c.resize(a.n);
    std::vector<int32_t> sub(a.m + 1);
    std::vector<double> val(a.m + 1);
    for (int32_t j = 0; j < a.n; ++j) {
      int32_t nz = 0;
      LRX_getacol(task, j, &nz, sub.data(), val.data());
      for (int32_t q = 0; q < nz; ++q) a.c[j].push_back({sub[q], val[q]});
    }
  }
  LRX_deletetask(&task);
  LRX_deleteenv(&env);
  return a;
}

// A by columns and by rows as the factorization object reads them.
inline void makespmat(sysenv *sys, mathenv *T, const Cols &a, spmat **acol, spmat **arow);

// The environments of one factorization object and the two copies of A.
struct Env {
  sysenv *sys = nullptr;
  bufenv *pool = nullptr, *pool2 = nullptr;
  mathenv *T = nullptr;
  spmat *acol = nullptr, *arow = nullptr;
  explicit Env(const Cols &a) {
    sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    pool = bufenv_create(sys, 64, 0);
    pool2 = bufenv_create(sys, 64, 1);
    T = mathenv_create(sys, pool);
    makespmat(sys, T, a, &acol, &arow);
  }
  ~Env() {
    spmat_free(&arow);
    spmat_free(&acol);
    mathenv_free(&T);
    bufenv_delete(&pool2);
    bufenv_delete(&pool);
    sysenv_delete(&sys);
  }
  Env(const Env &) = delete;
  Env &operator=(const Env &) = delete;
};

inline void makespmat(sysenv *sys, mathenv *T, const Cols &a, spmat **acol, spmat **arow) {
  *acol = spmat_alloc(sys, T, a.n, a.m);
  spmat_allocnz(*acol, a.nnz() + 1);
  spmat_setnvec(*acol, a.n);
  spmat_setvlen(*acol, a.m);
  for (int32_t j = 0; j < a.n; ++j) {
    spmat_reservevec(*acol, j, (int64_t)a.c[j].size());
    int64_t p = (*acol)->beg[j];
    for (auto [i, v] : a.c[j]) (*acol)->sub[p] = i, (*acol)->val[p++] = v;
  }
  *arow = nullptr;
  spmat_transpose(*acol, nullptr, 0, 0, arow);
}

}  // namespace ipfacbench
