// Small numeric helpers of the mixed-integer optimizer: heap sorts that count
// their work, pseudo-random generators and vector routines.
#pragma once
#include <cmath>
#include <cstdint>

// The search's heap sort on positions 0..n-1: compare(i, j) orders positions,
// swap(i, j) exchanges them. The result is in decreasing order of compare
// (compare(i, i + 1) >= 0). When work is not null, 2 is added for every
// comparison between two children and for every exchange.
template <typename Compare, typename Swap>
void mioutil_heapsort(int32_t n, Compare compare, Swap swap, uint64_t *work) {
  if (n < 2) return;
  auto exchange = [&](int32_t i, int32_t j) {
    swap(i, j);
    if (work) *work += 2;
  };
  auto sift = [&](int32_t a, int32_t last) {
    for (;;) {
      int32_t j = 2 * a + 1;
      if (j < last) {
        if (work) *work += 2;
        if (compare(j + 1, j) < 0) j++;
      }
      if (j > last) return;
      if (compare(a, j) <= 0) return;
      exchange(a, j);
      a = j;
    }
  };
  for (int32_t a = n / 2; a >= 0; a--) sift(a, n - 1);
  for (int32_t last = n - 1; last > 0;) {
    exchange(0, last);
    last--;
    sift(0, last);
  }
}

uint32_t mioutil_xorshift32(uint32_t *state);
double mioutil_uniform(uint32_t *state);
int32_t mioutil_lcgnext(uint64_t *state);

// Index sorts over double keys: keys within tol of each other are ordered by
// a seeded hash of the index, so ties do not depend on the input order.
void mioutil_sortindexdesctol(int32_t *index, int32_t n, const double *key, double tol, uint32_t seed,
                              uint64_t *work);
void mioutil_sortindexasctol(int32_t *index, int32_t n, const double *key, double tol, uint32_t seed,
                             uint64_t *work);
void mioutil_sortindexdescint(int32_t *index, int32_t n, const int32_t *key, uint64_t *work);
void mioutil_sortindexascint(int32_t *index, int32_t n, const int32_t *key, uint64_t *work);
void mioutil_sortintdesc(int32_t *values, int32_t n, uint64_t *work);
void mioutil_sortintasc(int32_t *values, int32_t n, uint64_t *work);

void mioutil_iota(int32_t *values, int32_t n, uint64_t *work);
// a * b, with an infinite factor giving sign(a) sign(b) inf (0 * inf = 0).
double mioutil_infprod(double a, double b, double inf);
// Writes floor(x + 0.5) and returns 1 when -2^63 <= x <= 2^63; returns 0 and
// writes nothing otherwise (NaN included, and for values whose rounding is 2^63).
int32_t mioutil_roundtoint64(int64_t *out, double x);
