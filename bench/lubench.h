// Our basis LU as the LU benchmarks drive it: one factor object with work
// arrays sized once, column loading, sparse solves and the update's arrays.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "cpub/sysenv.h"
#include "lu/lubslv.h"
#include "lu/ludat.h"
#include "lu/lufac.h"
#include "lu/lufslv.h"
#include "lu/luupd.h"

using BenchCol = std::vector<std::pair<int32_t, double>>;

struct BenchLu {
  sysenv *sys;
  ludat *lu = nullptr;
  int32_t m;
  int64_t a1 = 0, a2 = 0, a3 = 0, ia = 0, da = 0;
  std::vector<int32_t> w1, w2, fi, list, outl, marks, iw, slist;
  std::vector<double> w3, fd, x, y, dw, sval;
  std::vector<int32_t> colrows;  // one column as it is loaded, kept to spare allocations in timed loads
  std::vector<double> colvals;
  explicit BenchLu(int32_t rows) : sys(sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr)), m(rows) {
    ludat_create(sys, m, m, &lu);
    ludat_resize(__FILE__, __LINE__, lu, 10 * m + 1000);
    luupd_worksizes64(m, m, &a1, &a2, &a3);
    lufac_worksizes64(m, m, &ia, &da);
    w1.assign(a1, 0);
    w2.assign(a2, 0);
    w3.assign(a3, 0.0);
    fi.assign(ia, 0);
    fd.assign(da, 0.0);
    list.assign(m, 0);
    outl.assign(m, 0);
    slist.assign(m, 0);
    marks.assign(m, 0);
    iw.assign(2 * m, 0);
    x.assign(m, 0.0);
    y.assign(m, 0.0);
    dw.assign(m, 0.0);
    sval.assign(m, 0.0);
  }
  ~BenchLu() {
    ludat_destroy(&lu);
    sysenv_delete(&sys);
  }
  BenchLu(const BenchLu &) = delete;
  BenchLu &operator=(const BenchLu &) = delete;
  // Factors the columns column(head[p]); the store grows until they fit.
  template <typename ColumnOf>
  bool factor(const std::vector<int32_t> &head, ColumnOf column) {
    int32_t st = 0;
    for (int32_t k = 0; k < 30; k++) {
      lufac_reset(lu);
      st = 0;
      for (int32_t p = 0; p < m && !st; p++) {
        colrows.clear();
        colvals.clear();
        for (auto &e : column(head[p])) colrows.push_back(e.first), colvals.push_back(e.second);
        st = lufac_addcolumn(lu, p, (int32_t)colrows.size(), colvals.data(), colrows.data());
      }
      if (!st) st = lufac_factor(lu, ia, fi.data(), da, fd.data());
      if (st != LU_NOSTORE) break;
      int32_t cap;
      ludat_getsuggestedcapacity(lu, &cap);
      ludat_resize(__FILE__, __LINE__, lu, cap);
    }
    return st == 0 && lu->factormode == 3;
  }
  // Sparse forward solve of c (by rows) into (y, outl), count returned; the
  // spike (the values after L and the etas) is kept in (sval, slist, *snz).
  int32_t ftran(const BenchCol &c, int32_t *snz = nullptr) {
    int32_t nz = 0, onz = 0;
    for (auto &e : c) {
      if (x[e.first] == 0.0) list[nz++] = e.first, marks[e.first] = 1;
      x[e.first] += e.second;
    }
    lufslv_ftransparsel(lu, &nz, x.data(), list.data(), marks.data(), (int64_t)iw.size(), iw.data(), m, dw.data());
    for (int32_t a = 0; a < nz; a++) marks[list[a]] = 0, slist[a] = list[a], sval[a] = x[list[a]];
    if (snz) *snz = nz;
    lufslv_ftransparseu(lu, nz, x.data(), list.data(), &onz, y.data(), 0.0, outl.data(), (int64_t)iw.size(),
                        iw.data(), m, marks.data());
    return onz;
  }
  void clearout(int32_t onz) {
    for (int32_t a = 0; a < onz; a++) y[outl[a]] = 0.0;
  }
  // Sparse transposed solve of the unit vector of position p.
  void btran(int32_t p) {
    int32_t in = p, onz = 0;
    x[p] = 1.0;
    lubslv_btransparse(lu, 1, x.data(), &in, &onz, y.data(), outl.data(), (int64_t)iw.size(), iw.data(), m,
                       marks.data(), m, dw.data());
    clearout(onz);
  }
};
