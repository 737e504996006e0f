// Certificate checks on linear problems given by their bounds and a product
// with A (or A transposed): a Farkas certificate of primal infeasibility and a
// ray that shows dual infeasibility.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "lyrax.h"

namespace lyraxtest {

inline bool bkhaslower(int32_t bk) { return bk == LRX_BK_LO || bk == LRX_BK_FX || bk == LRX_BK_RA; }
inline bool bkhasupper(int32_t bk) { return bk == LRX_BK_UP || bk == LRX_BK_FX || bk == LRX_BK_RA; }

using Product = std::function<std::vector<double>(const std::vector<double> &)>;

// Primal infeasibility: with y = slc - suc, A'y + slx - sux = 0 (to tol), every dual bound
// value nonnegative and zero on a side the item does not have, and
// blc'slc - buc'suc + blx'slx - bux'sux > 0.
inline void expect_farkas(const std::vector<int32_t> &bkc, const std::vector<double> &blc,
                          const std::vector<double> &buc, const std::vector<int32_t> &bkx,
                          const std::vector<double> &blx, const std::vector<double> &bux, const Product &aty,
                          const std::vector<double> &slc, const std::vector<double> &suc,
                          const std::vector<double> &slx, const std::vector<double> &sux, double tol = 1e-8) {
  const size_t m = bkc.size(), n = bkx.size();
  // The dual bound values are nonnegative up to rounding of their own size: a value that is
  // zero in exact arithmetic may come out a few units of the last place below it.
  double big = 1.0;
  for (size_t i = 0; i < m; i++) big = std::max({big, std::fabs(slc[i]), std::fabs(suc[i])});
  for (size_t j = 0; j < n; j++) big = std::max({big, std::fabs(slx[j]), std::fabs(sux[j])});
  const double nonneg = -64.0 * std::numeric_limits<double>::epsilon() * big;
  std::vector<double> y(m);
  double value = 0.0;
  for (size_t i = 0; i < m; i++) {
    y[i] = slc[i] - suc[i];
    EXPECT_GE(slc[i], nonneg) << "con " << i;
    EXPECT_GE(suc[i], nonneg) << "con " << i;
    if (bkhaslower(bkc[i])) value += blc[i] * slc[i];
    else EXPECT_NEAR(slc[i], 0.0, tol) << "con " << i;
    if (bkhasupper(bkc[i])) value -= buc[i] * suc[i];
    else EXPECT_NEAR(suc[i], 0.0, tol) << "con " << i;
  }
  const std::vector<double> r = aty(y);
  for (size_t j = 0; j < n; j++) {
    EXPECT_NEAR(r[j] + slx[j] - sux[j], 0.0, tol) << "var " << j;
    EXPECT_GE(slx[j], nonneg) << "var " << j;
    EXPECT_GE(sux[j], nonneg) << "var " << j;
    if (bkhaslower(bkx[j])) value += blx[j] * slx[j];
    else EXPECT_NEAR(slx[j], 0.0, tol) << "var " << j;
    if (bkhasupper(bkx[j])) value -= bux[j] * sux[j];
    else EXPECT_NEAR(sux[j], 0.0, tol) << "var " << j;
  }
  EXPECT_GT(value, 0.0);
}

// Dual infeasibility: x moves along the recession cone of the bounds (A x within the cone of
// the constraint bounds) and c'x < 0.
inline void expect_ray(const std::vector<int32_t> &bkc, const std::vector<int32_t> &bkx, const std::vector<double> &c,
                       const Product &ax, const std::vector<double> &xx, double tol = 1e-9) {
  const std::vector<double> r = ax(xx);
  double cx = 0.0;
  for (size_t j = 0; j < bkx.size(); j++) {
    cx += c[j] * xx[j];
    if (bkhaslower(bkx[j])) EXPECT_GE(xx[j], -tol) << "var " << j;
    if (bkhasupper(bkx[j])) EXPECT_LE(xx[j], tol) << "var " << j;
  }
  for (size_t i = 0; i < bkc.size(); i++) {
    if (bkhaslower(bkc[i])) EXPECT_GE(r[i], -tol) << "con " << i;
    if (bkhasupper(bkc[i])) EXPECT_LE(r[i], tol) << "con " << i;
  }
  EXPECT_LT(cx, 0.0);
}

}  // namespace lyraxtest
