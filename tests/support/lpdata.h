// A linear problem as plain data (keys, bounds, costs and A by columns), its
// comparison bit for bit, and its reading from a task or a problem file
// through the public interface. Free of the test framework, so that the
// benches read their problems with the same code as the tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "lyrax.h"

namespace lyraxtest {

struct LpData {
  int32_t m = 0, n = 0;
  std::vector<int32_t> bkc, bkx;
  std::vector<double> blc, buc, cc, blx, bux, c;
  double cfix = 0.0;
  std::vector<std::vector<std::pair<int32_t, double>>> cols;  // per column: (row, value)

  LpData() = default;
  LpData(int32_t rows, int32_t vars)
      : m(rows), n(vars), bkc(rows, 3), bkx(vars, 3), blc(rows), buc(rows), cc(rows), blx(vars), bux(vars),
        c(vars), cols(vars) {}
  void row(int32_t i, int32_t bk, double bl, double bu, double ccost = 0.0) {
    bkc[i] = bk;
    blc[i] = bl;
    buc[i] = bu;
    cc[i] = ccost;
  }
  void var(int32_t j, int32_t bk, double bl, double bu, double cost) {
    bkx[j] = bk;
    blx[j] = bl;
    bux[j] = bu;
    c[j] = cost;
  }
  void entry(int32_t i, int32_t j, double v) { cols[j].push_back({i, v}); }
  // Dense m x n, column-major.
  std::vector<double> dense() const {
    std::vector<double> d((size_t)m * n, 0.0);
    for (int32_t j = 0; j < n; j++)
      for (auto [i, v] : cols[j]) d[(size_t)j * m + i] += v;
    return d;
  }
};

// Two arrays of doubles equal bit for bit.
inline bool samebits(const std::vector<double> &x, const std::vector<double> &y) {
  return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0);
}

// Every key, bound, cost and matrix entry of a as in b, bit for bit and in the same order inside
// each column: data on which the same run of the same optimizer gives the same result.
inline bool identical(const LpData &a, const LpData &b) {
  const auto same = samebits;
  if (a.bkc != b.bkc || a.bkx != b.bkx || !same(a.blc, b.blc) || !same(a.buc, b.buc) || !same(a.blx, b.blx) ||
      !same(a.bux, b.bux) || !same(a.c, b.c) || !same(a.cc, b.cc) || std::memcmp(&a.cfix, &b.cfix, sizeof(double)) ||
      a.cols.size() != b.cols.size())
    return false;
  for (size_t j = 0; j < a.cols.size(); j++) {
    if (a.cols[j].size() != b.cols[j].size()) return false;
    for (size_t k = 0; k < a.cols[j].size(); k++)
      if (a.cols[j][k].first != b.cols[j][k].first ||
          std::memcmp(&a.cols[j][k].second, &b.cols[j][k].second, sizeof(double)))
        return false;
  }
  return true;
}

// The number of matrix entries.
inline int64_t entries(const LpData &d) {
  int64_t nz = 0;
  for (const auto &col : d.cols) nz += (int64_t)col.size();
  return nz;
}

// The problem of a task (minimization) as plain data; false when the task has no such data.
inline bool taskdata(LRXtask_t task, LpData &d) {
  int32_t m = 0, n = 0;
  LRX_getnumcon(task, &m);
  LRX_getnumvar(task, &n);
  d = LpData(m, n);
  for (int32_t i = 0; i < m; i++) LRX_getconbound(task, i, &d.bkc[i], &d.blc[i], &d.buc[i]);
  for (int32_t j = 0; j < n; j++) {
    LRX_getvarbound(task, j, &d.bkx[j], &d.blx[j], &d.bux[j]);
    LRX_getcj(task, j, &d.c[j]);
  }
  LRX_getcfix(task, &d.cfix);
  int32_t sense = 0;
  LRX_getobjsense(task, &sense);
  if (sense == LRX_OBJECTIVE_SENSE_MAXIMIZE) {
    for (double &v : d.c) v = -v;
    d.cfix = -d.cfix;
  }
  std::vector<int32_t> sub(m > 0 ? m : 1);
  std::vector<double> val(m > 0 ? m : 1);
  for (int32_t j = 0; j < n; j++) {
    int32_t nz = 0;
    LRX_getacol(task, j, &nz, sub.data(), val.data());
    for (int32_t q = 0; q < nz; q++) d.entry(sub[q], j, val[q]);
  }
  return true;
}

// Reads a problem file (strict MPS for the .mps files of the shared data).
inline bool readlp(const std::string &path, LpData &d, bool strict = false) {
  LRXenv_t env = nullptr;
  LRXtask_t t = nullptr;
  bool ok = LRX_makeenv(&env, nullptr) == 0 && LRX_maketask(env, 0, 0, &t) == 0;
  if (ok && strict) ok = LRX_putintparam(t, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT) == 0;
  if (ok) ok = LRX_readdata(t, path.c_str()) == 0 && taskdata(t, d);
  LRX_deletetask(&t);
  LRX_deleteenv(&env);
  return ok;
}

}  // namespace lyraxtest
