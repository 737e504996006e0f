// Linear problems for the tests of the interior-point road: a plain description, the problem
// record built from it (A by columns with room for the slack columns, and its row-wise copy), and
// a system and math environment to build it in, optionally with failing memory functions.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "cpub/bufenv.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "math/mathenv.h"
#include "optimize/opttask.h"
#include "support/lpdata.h"
#include "support/mathfixture.h"
#include "support/testsupport.h"

namespace lyraxtest {

// Every key, bound and cost of now as in was, bit for bit, and the matrix
// entry for entry: the same (row, value) pairs per column, values bit for
// bit; the order inside a column may differ.
inline void expect_samedata(const LpData &now, const LpData &was, const char *what) {
  const auto same = samebits;
  EXPECT_TRUE(now.bkc == was.bkc && now.bkx == was.bkx) << what;
  EXPECT_TRUE(same(now.blc, was.blc) && same(now.buc, was.buc) && same(now.blx, was.blx) && same(now.bux, was.bux))
      << what;
  EXPECT_TRUE(same(now.c, was.c) && same(now.cc, was.cc)) << what;
  EXPECT_EQ(std::memcmp(&now.cfix, &was.cfix, sizeof(double)), 0) << what;
  ASSERT_EQ(now.cols.size(), was.cols.size()) << what;
  for (size_t j = 0; j < now.cols.size(); j++) {
    std::vector<std::pair<int32_t, double>> a = now.cols[j], b = was.cols[j];
    auto byrow = [](const std::pair<int32_t, double> &x, const std::pair<int32_t, double> &y) {
      return x.first < y.first;
    };
    std::stable_sort(a.begin(), a.end(), byrow);
    std::stable_sort(b.begin(), b.end(), byrow);
    bool equal = a.size() == b.size();
    for (size_t k = 0; equal && k < a.size(); k++)
      equal = a[k].first == b[k].first && std::memcmp(&a[k].second, &b[k].second, sizeof(double)) == 0;
    EXPECT_TRUE(equal) << what << " column " << j;
  }
}

struct LpEnv {
  sysenv *sys = nullptr;
  bufenv *pool = nullptr;
  mathenv *menv = nullptr;
  // cpuclass: the processor class that picks the kernel build (0: this machine's).
  explicit LpEnv(FailAlloc *fa = nullptr, int32_t cpuclass = 0) {
    if (fa)
      sys = sysenv_create(1, 10, fa, failalloc_malloc, failalloc_calloc, failalloc_realloc, failalloc_free);
    else
      sys = sysenv_create(1, 10, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (cpuclass) sys->cpu.cpuclass = cpuclass;
    sysenv_setfatalhook(sys, nullptr, mathfatal_tostderr);
    pool = bufenv_create(sys, 64, 0);
    menv = mathenv_create(sys, pool);
  }
  // Releases the environments; SYSENV_ERR_LEAK when blocks were left behind.
  int32_t finish() {
    if (!sys) return 0;
    mathenv_free(&menv);
    bufenv_delete(&pool);
    return sysenv_delete(&sys);
  }
  ~LpEnv() { finish(); }
  LpEnv(const LpEnv &) = delete;
  LpEnv &operator=(const LpEnv &) = delete;
};

// The problem record as the driver hands it on: A by columns with room for one vector and one
// element per constraint plus a third of the entries, and its freshly built row-wise copy. NULL
// when memory runs out.
inline opttask *make_task(const LpEnv &env, const LpData &d) {
  opttask *t = opttask_create(env.sys, d.m, d.n);
  if (!t) return nullptr;
  t->menv = env.menv;
  t->cfix = d.cfix;
  int64_t nnz = 0;
  for (int32_t j = 0; j < d.n; j++) nnz += (int64_t)d.cols[j].size();
  for (int32_t i = 0; i < d.m; i++) {
    t->bkc[i] = d.bkc[i];
    t->blc[i] = d.blc[i];
    t->buc[i] = d.buc[i];
    t->cc[i] = d.cc[i];
  }
  for (int32_t j = 0; j < d.n; j++) {
    t->bkx[j] = d.bkx[j];
    t->blx[j] = d.blx[j];
    t->bux[j] = d.bux[j];
    t->c[j] = d.c[j];
  }
  t->a = spmat_alloc(env.sys, env.menv, d.n + d.m, d.m);
  if (!t->a || !spmat_allocnz(t->a, nnz + d.m + nnz / 3 + 1)) {
    opttask_destroy(&t);
    return nullptr;
  }
  spmat_setnvec(t->a, d.n);
  spmat_setvlen(t->a, d.m);
  for (int32_t j = 0; j < d.n; j++) {
    spmat_reservevec(t->a, j, (int64_t)d.cols[j].size());
    int64_t p = t->a->beg[j];
    for (auto [i, v] : d.cols[j]) {
      t->a->sub[p] = i;
      t->a->val[p++] = v;
    }
  }
  if (!spmat_transpose(t->a, nullptr, 0, 0, &t->at)) {
    opttask_destroy(&t);
    return nullptr;
  }
  return t;
}

// Dense m x n copy (column-major) of a column-wise matrix, and of a row-wise one.
inline std::vector<double> dense_cols(const spmat *a, int32_t m, int32_t n) {
  std::vector<double> d((size_t)m * n, 0.0);
  for (int32_t j = 0; j < a->nvec && j < n; j++)
    for (int64_t p = a->beg[j]; p < a->end[j]; p++) d[(size_t)j * m + a->sub[p]] += a->val[p];
  return d;
}
inline std::vector<double> dense_rows(const spmat *at, int32_t m, int32_t n) {
  std::vector<double> d((size_t)m * n, 0.0);
  for (int32_t i = 0; i < at->nvec && i < m; i++)
    for (int64_t p = at->beg[i]; p < at->end[i]; p++) d[(size_t)at->sub[p] * m + i] += at->val[p];
  return d;
}

}  // namespace lyraxtest
