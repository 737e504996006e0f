/*
 * Provides sorts, two pseudo-random generators and arithmetic that minds infinities and the int64
 * range. The sorts all run mioutil_heapsort, whose callbacks take positions: index sorts compare
 * key[index[i]] and move only the index, while value sorts move the values. Ascending order comes
 * from exchanging the two compare arguments. Generator state belongs to the caller, and the
 * tolerance sorts derive their tie-breaking hash from the seed alone, so equal input gives equal
 * order.
 */
#include "cmio/mioutil.h"

namespace {

void swapint(int32_t *a, int32_t i, int32_t j) {
  int32_t t = a[i];
  a[i] = a[j];
  a[j] = t;
}

int32_t sign32(int32_t d) { return (d > 0) - (d < 0); }

// 32-bit signed difference, wrapping like the machine does.
int32_t diff32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }

// Adding the seed and the xorshift step are both one-to-one on 32 bits, so different indices get
// different hashes and a tie stays open only between equal indices.
uint32_t hashof(int32_t e, uint32_t seed) {
  uint32_t s = (uint32_t)e + seed;
  return mioutil_xorshift32(&s);
}

int32_t tolcompare(const int32_t *index, const double *key, double tol, uint32_t seed, int32_t a, int32_t b) {
  double d = key[index[a]] - key[index[b]];
  // A NaN difference, as from two equal infinities, counts as smaller instead of falling through
  // to the hash.
  if (d < -tol || std::isnan(d)) return -1;
  if (d > tol) return 1;
  uint32_t ha = hashof(index[a], seed), hb = hashof(index[b], seed);
  return (ha > hb) - (ha < hb);
}

}  // namespace

// A state of 0 stays 0 for ever, so the seed must be nonzero. State 1 gives 270369.
uint32_t mioutil_xorshift32(uint32_t *state) {
  uint32_t s = *state;
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  *state = s;
  return s;
}

// The divisor is 2^32 - 1, so the result can be exactly 1, and it is 0 only for a zero state.
double mioutil_uniform(uint32_t *state) { return (double)mioutil_xorshift32(state) / 4294967295.0; }

// The state advances modulo 2^64 and the result lies in 0..32765; state 1 gives 16838.
int32_t mioutil_lcgnext(uint64_t *state) {
  *state = *state * 1103515245ULL + 12345ULL;
  return (int32_t)((uint32_t)(*state >> 16) % 32766U);
}

void mioutil_sortindexdesctol(int32_t *index, int32_t n, const double *key, double tol, uint32_t seed,
                              uint64_t *work) {
  mioutil_heapsort(
      n, [&](int32_t a, int32_t b) { return tolcompare(index, key, tol, seed, a, b); },
      [&](int32_t i, int32_t j) { swapint(index, i, j); }, work);
}

void mioutil_sortindexasctol(int32_t *index, int32_t n, const double *key, double tol, uint32_t seed,
                             uint64_t *work) {
  mioutil_heapsort(
      n, [&](int32_t a, int32_t b) { return tolcompare(index, key, tol, seed, b, a); },
      [&](int32_t i, int32_t j) { swapint(index, i, j); }, work);
}

void mioutil_sortindexdescint(int32_t *index, int32_t n, const int32_t *key, uint64_t *work) {
  mioutil_heapsort(
      n, [&](int32_t a, int32_t b) { return sign32(diff32(key[index[a]], key[index[b]])); },
      [&](int32_t i, int32_t j) { swapint(index, i, j); }, work);
}

void mioutil_sortindexascint(int32_t *index, int32_t n, const int32_t *key, uint64_t *work) {
  mioutil_heapsort(
      n, [&](int32_t a, int32_t b) { return sign32(diff32(key[index[b]], key[index[a]])); },
      [&](int32_t i, int32_t j) { swapint(index, i, j); }, work);
}

void mioutil_sortintdesc(int32_t *values, int32_t n, uint64_t *work) {
  mioutil_heapsort(
      n, [&](int32_t a, int32_t b) { return sign32(diff32(values[a], values[b])); },
      [&](int32_t i, int32_t j) { swapint(values, i, j); }, work);
}

void mioutil_sortintasc(int32_t *values, int32_t n, uint64_t *work) {
  mioutil_heapsort(
      n, [&](int32_t a, int32_t b) { return sign32(diff32(values[b], values[a])); },
      [&](int32_t i, int32_t j) { swapint(values, i, j); }, work);
}

// Unlike in the sorts, work must not be null here once n is positive.
void mioutil_iota(int32_t *values, int32_t n, uint64_t *work) {
  for (int32_t i = 0; i < n; i++) values[i] = i;
  if (n > 0) *work += (uint64_t)n;
}

double mioutil_infprod(double a, double b, double inf) {
  // Infinite factors are not multiplied, so the result stays exactly at inf: with inf = 1e30,
  // -1e30 times 2 gives -1e30.
  if (a != inf && a != -inf && b != inf && b != -inf) return a * b;
  int sa = (a > 0) - (a < 0), sb = (b > 0) - (b < 0);
  if (sa * sb == 0) return 0.0;
  return sa * sb > 0 ? inf : -inf;
}

int32_t mioutil_roundtoint64(int64_t *out, double x) {
  // Written as a negated range test so that NaN fails it too; the cast below is undefined outside
  // the int64 range.
  if (!(x >= -9223372036854775808.0 && x <= 9223372036854775808.0)) return 0;
  double r = std::floor(x + 0.5);
  if (r >= 9223372036854775808.0) return 0;
  *out = (int64_t)r;
  return 1;
}
