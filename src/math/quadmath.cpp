// Compensated dot products.
#include "math/quadmath.h"

#include <cstdio>

namespace {

// Rounding error of the product a b = p, by Dekker's split with 2^27 + 1.
inline double producterror(double a, double b, double p) {
  const double split = 134217729.0;
  // ah keeps the leading bits of a and al the rest, short enough that the partial products are
  // exact. Reassociating these operations would cancel the split.
  double ca = split * a, ah = ca - (ca - a), al = a - ah;
  double cb = split * b, bh = cb - (cb - b), bl = b - bh;
  return al * bl - (p - ah * bh - al * bh - bl * ah);
}

// The running sum s and its error e take the products term(i) one by one.
template <class Y>
double dot2(int32_t n, const double *x, Y y) {
  // Needed because the first product is formed before the loop.
  if (n <= 0) return 0.0;
  double s = x[0] * y(0);
  double e = producterror(x[0], y(0), s);
  for (int32_t i = 1; i < n; i++) {
    double p = x[i] * y(i);
    double g = s + p;
    // The first two terms recover what rounding s + p lost: s = 1e16 and p = 1 give g = 1e16 and
    // an error of 1.
    e += (s - (g - (g - s))) + (p - (g - s)) + producterror(x[i], y(i), p);
    s = g;
  }
  return s + e;
}

}  // namespace

double quadmath_dot2(int32_t n, const double *x, const double *y) {
  return dot2(n, x, [&](int32_t i) { return y[i]; });
}

double quadmath_dot2gather(int32_t n, const double *x, const int32_t *idx, const double *y) {
  return dot2(n, x, [&](int32_t i) { return y[idx[i]]; });
}

double quadmath_dotkahan(int32_t n, const double *x, const double *y) {
  double sum = 0.0, c = 0.0;
  for (int32_t i = 0; i < n; i++) {
    double t0 = x[i] * y[i] - c;
    double t = sum + t0;
    // c is the excess that was added, negative when part of t0 was lost: sum = 1e16 and t0 = 1
    // leave c = -1, which the next step subtracts.
    c = (t - sum) - t0;
    sum = t;
  }
  return sum;
}

int32_t quadmath_selftest() {
  // The expected values are 3 + 14 - 12 = 5 and, for the gathered product, 6 + 7 = 13.
  const double x[3] = {1, 7, 3}, y[3] = {3, 2, -4};
  const double gx[2] = {3, 7}, gy[2] = {2, 1};
  const int32_t gi[2] = {0, 1};
  printf("%s unit test begin\n", __FILE__);
  printf("test %e\n", quadmath_dot2(3, x, y));
  printf("test2 %e\n", quadmath_dot2gather(2, gx, gi, gy));
  printf("%s unit test End\n", __FILE__);
  return 0;
}
