// Big-integer counter.
#include "cpub/bigint.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {
// Does exact signed arithmetic on a sign and a magnitude, with a state beside the digits. The
// arithmetic operations settle error, NaN and infinity before they run digit loops on the
// magnitudes. Add and subtract share one signed routine, floor division and number printing rest
// on bigint_longdiv, and the forms taking a machine integer turn it into a bigint and call the
// same operations. The digit routines expect a count without zero limbs at the top, so results
// that may have lost their top digits are trimmed before they are used again.
constexpr int32_t L = BIGINT_MAXLIMBS;

void setstate(bigint *x, int32_t state) { x->state = state; }

// An infinity keeps a nonzero limb count, so that products with it are told
// apart from products with zero.
void setinfinity(bigint *x, int16_t sign) {
  x->state = BIGINT_INFINITY;
  x->sign = sign;
  x->count = L;
}

// Restores the two rules that comparisons rest on: no zero limb at the top, and sign +1 for zero.
// Without the first, magcmp would take limbs {5, 0} for larger than {7} by the count alone.
void trim(bigint *x) {
  while (x->count > 0 && x->limbs[x->count - 1] == 0) x->count--;
  if (x->count == 0) x->sign = 1;
}

// Magnitude order: -1, 0, 1.
int32_t magcmp(const bigint *a, const bigint *b) {
  if (a->count != b->count) return a->count < b->count ? -1 : 1;
  for (int32_t i = a->count - 1; i >= 0; i--)
    if (a->limbs[i] != b->limbs[i]) return a->limbs[i] < b->limbs[i] ? -1 : 1;
  return 0;
}

// |a| += |b|; false when the sum needs more than L limbs.
bool magadd(bigint *a, const bigint *b) {
  int32_t n = a->count > b->count ? a->count : b->count;
  // Limbs above the count can hold old digits, so those the loop is going to read are cleared
  // first.
  for (int32_t i = a->count; i < n; i++) a->limbs[i] = 0;
  uint32_t carry = 0;
  for (int32_t i = 0; i < n; i++) {
    uint32_t s = a->limbs[i] + (i < b->count ? b->limbs[i] : 0) + carry;
    a->limbs[i] = s & 0xFFFFu;
    carry = s >> 16;
  }
  a->count = (int16_t)n;
  if (carry) {
    // By now the digits have wrapped, so after false the caller has to replace the value, as
    // addsigned does with an infinity.
    if (n == L) return false;
    a->limbs[n] = carry;
    a->count = (int16_t)(n + 1);
  }
  return true;
}

// |big| - |small| into out (|big| >= |small|); out may be big.
void magsub(bigint *out, const bigint *big, const bigint *small) {
  uint32_t borrow = 0;
  int32_t n = big->count;
  for (int32_t i = 0; i < n; i++) {
    uint32_t s = i < small->count ? small->limbs[i] : 0;
    // Adding 65536 up front keeps the digit from going below zero, and bit 16 survives when no
    // borrow was needed: 3 - 5 gives 65534 and a borrow, 5 - 3 gives 65538, stored as 2 without
    // one.
    uint32_t d = big->limbs[i] + 0x10000u - s - borrow;
    out->limbs[i] = d & 0xFFFFu;
    borrow = d >> 16 ? 0 : 1;
  }
  out->count = (int16_t)n;
  trim(out);
}

// a := a + sb * |b| with b's state; sb is b's sign, reversed for a subtraction.
void addsigned(bigint *a, const bigint *b, int16_t sb) {
  if (a->state == BIGINT_ERROR || b->state == BIGINT_ERROR) {
    setstate(a, BIGINT_ERROR);
    return;
  }
  if (a->state == BIGINT_NAN || b->state == BIGINT_NAN) {
    setstate(a, BIGINT_NAN);
    return;
  }
  if (a->state == BIGINT_INFINITY) {
    // Infinities of opposite effective sign cancel to NaN; against a finite b the infinity stays
    // as it is.
    if (b->state == BIGINT_INFINITY && a->sign != sb) setstate(a, BIGINT_NAN);
    return;
  }
  if (b->state == BIGINT_INFINITY) {
    setinfinity(a, sb);
    return;
  }
  if (b->count == 0) return;
  if (a->sign == sb || a->count == 0) {
    if (a->count == 0) a->sign = sb;
    if (!magadd(a, b)) setinfinity(a, a->sign);
    return;
  }
  // With opposite signs the smaller magnitude is taken from the larger, whose sign wins: 5 + (-8)
  // becomes -(8 - 5) = -3.
  int32_t c = magcmp(a, b);
  if (c == 0) {
    bigint_zero(a);
  } else if (c > 0) {
    magsub(a, a, b);
  } else {
    bigint t;
    magsub(&t, b, a);
    memcpy(a->limbs, t.limbs, sizeof t.limbs);
    a->count = t.count;
    a->sign = sb;
    trim(a);
  }
}

// Bit-level helpers of the multi-limb division.
int32_t magbits(const bigint *x) { return bigint_highbit(x) + 1; }

bool testbit(const bigint *x, int32_t bit) {
  int32_t w = bit / 16;
  return w < x->count && ((x->limbs[w] >> (bit % 16)) & 1u);
}

// |x| <<= 1 within L limbs (the caller knows it fits).
void shl1(bigint *x) {
  uint32_t carry = 0;
  for (int32_t i = 0; i < x->count; i++) {
    uint32_t v = (x->limbs[i] << 1) | carry;
    x->limbs[i] = v & 0xFFFFu;
    carry = v >> 16;
  }
  if (carry) x->limbs[x->count++] = carry;
}
}  // namespace

void bigint_zero(bigint *x) {
  memset(x->limbs, 0, sizeof x->limbs);
  x->count = 0;
  x->sign = 1;
  x->state = BIGINT_NORMAL;
}

void bigint_setuint64(bigint *x, uint64_t v) {
  bigint_zero(x);
  while (v) {
    x->limbs[x->count++] = (uint32_t)(v & 0xFFFFu);
    v >>= 16;
  }
}

void bigint_setint64(bigint *x, int64_t v) {
  // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude 2^63 has
  // no signed counterpart.
  uint64_t m = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
  bigint_setuint64(x, m);
  if (v < 0) x->sign = -1;
}

void bigint_setint32(bigint *x, int32_t v) { bigint_setint64(x, v); }

void bigint_copy(bigint *dst, const bigint *src) {
  if (dst == src) return;
  memcpy(dst->limbs, src->limbs, sizeof dst->limbs);
  dst->count = src->count;
  dst->sign = src->sign;
  dst->state = src->state;
}

// a := a + b (negate 0) or a - b (negate 1); b is copied first since it may be a.
static void addorsub(bigint *a, const bigint *b, bool negate) {
  bigint t;
  bigint_copy(&t, b);
  addsigned(a, &t, negate ? (int16_t)-t.sign : t.sign);
}

void bigint_add(bigint *a, const bigint *b) { addorsub(a, b, false); }

void bigint_sub(bigint *a, const bigint *b) { addorsub(a, b, true); }

// b goes into a temporary first, so dst may be the same object as a, b or both.
void bigint_sum(bigint *dst, const bigint *a, const bigint *b) {
  bigint t;
  bigint_copy(&t, b);
  bigint_copy(dst, a);
  bigint_add(dst, &t);
}

void bigint_mul(bigint *a, const bigint *b) {
  if (a->state == BIGINT_ERROR || b->state == BIGINT_ERROR) {
    setstate(a, BIGINT_ERROR);
    return;
  }
  if (a->state == BIGINT_NAN) return;
  if (a->state == BIGINT_NORMAL && b->state == BIGINT_NORMAL) {
    if (a->count == 0) return;
    // Schoolbook product into twice the limbs; anything beyond L limbs is infinite.
    uint64_t acc[2 * L] = {};
    for (int32_t i = 0; i < b->count; i++) {
      if (b->limbs[i] == 0) continue;
      for (int32_t j = 0; j < a->count; j++) acc[i + j] += (uint64_t)a->limbs[j] * b->limbs[i];
      // Keep the accumulators small: carry after every row.
      uint64_t carry = 0;
      for (int32_t k = 0; k < 2 * L; k++) {
        uint64_t v = acc[k] + carry;
        acc[k] = v & 0xFFFFu;
        carry = v >> 16;
      }
    }
    int16_t sign = (int16_t)(a->sign * b->sign);
    // Two magnitudes of 16 limbs have a product of at most 32, so nothing is lost before the size
    // is checked. For 65536 * 65536 only acc[2] is 1, which gives n = 3. Since a is written only
    // from here on, b may be the same object.
    int32_t n = 2 * L;
    while (n > 0 && acc[n - 1] == 0) n--;
    if (n > L) {
      setinfinity(a, sign);
      return;
    }
    for (int32_t k = 0; k < L; k++) a->limbs[k] = (uint32_t)acc[k];
    a->count = (int16_t)n;
    a->sign = sign;
    trim(a);
    return;
  }
  if (b->state == BIGINT_NAN) {
    setstate(a, BIGINT_NAN);
    return;
  }
  // At least one factor is infinite by now. Against a nonzero value the result is infinite with
  // the product's sign; against zero it is 0.
  if (a->count != 0 && b->count != 0) {
    setinfinity(a, (int16_t)(a->sign * b->sign));
  } else {
    bigint_zero(a);
  }
}

// Works on magnitudes: the signs are dropped, and the remainder is left in a. The divisor and the
// quotient live in locals, so q or b may be the same object as a; q is written last and then
// replaces the remainder.
void bigint_longdiv(bigint *q, bigint *a, const bigint *b) {
  if (a->state != BIGINT_NORMAL || b->state != BIGINT_NORMAL || b->count == 0) {
    int32_t st = (a->state == BIGINT_ERROR || b->state == BIGINT_ERROR) ? BIGINT_ERROR : BIGINT_NAN;
    if (q != a) setstate(q, st);
    setstate(a, st);
    return;
  }
  bigint d;
  bigint_copy(&d, b);
  d.sign = 1;
  a->sign = 1;
  bigint quo;
  bigint_zero(&quo);
  if (magcmp(a, &d) < 0) {
    // Quotient 0, remainder |a|.
  } else if (d.count == 1) {
    // Short division by one digit.
    uint32_t r = 0, dv = d.limbs[0];
    // r stays below dv, so r * 65536 plus a limb fits 32 bits and each quotient digit is below
    // 65536. For 65537 / 10 the top limb gives digit 0 with r = 1, then 65537 / 10 gives digit
    // 6553 with r = 7.
    for (int32_t i = a->count - 1; i >= 0; i--) {
      uint32_t cur = (r << 16) | a->limbs[i];
      quo.limbs[i] = cur / dv;
      r = cur % dv;
    }
    quo.count = a->count;
    trim(&quo);
    bigint_setuint64(a, r);
  } else {
    // Restoring binary division: the remainder takes the dividend's bits from the top.
    bigint r;
    bigint_zero(&r);
    // The quotient has no more limbs than the dividend. They all start at zero, so the loop only
    // has to set the one bits, and trim finds the true count at the end.
    quo.count = a->count;
    for (int32_t bit = magbits(a) - 1; bit >= 0; bit--) {
      // The remainder is never larger than the number formed by the dividend bits read so far, so
      // after the shift it still fits in L limbs.
      shl1(&r);
      if (testbit(a, bit)) {
        // A zero remainder has count 0, and magcmp would not see the new bit without this.
        if (r.count == 0) r.count = 1;
        r.limbs[0] |= 1u;
      }
      if (magcmp(&r, &d) >= 0) {
        magsub(&r, &r, &d);
        quo.limbs[bit / 16] |= 1u << (bit % 16);
      }
    }
    trim(&quo);
    bigint_copy(a, &r);
  }
  bigint_copy(q, &quo);
}

void bigint_div(bigint *a, const bigint *b) {
  if (a->state == BIGINT_ERROR || b->state == BIGINT_ERROR) {
    setstate(a, BIGINT_ERROR);
    return;
  }
  if (a->state == BIGINT_NAN || b->state == BIGINT_NAN) {
    setstate(a, BIGINT_NAN);
    return;
  }
  // This test comes before the infinity cases, so a negative infinity as divisor gives NaN as
  // well.
  if (b->sign < 0 || b->count == 0) {
    setstate(a, BIGINT_NAN);
    return;
  }
  if (a->state == BIGINT_INFINITY || b->state == BIGINT_INFINITY) {
    if (a->state == BIGINT_INFINITY && b->state == BIGINT_INFINITY) {
      setstate(a, BIGINT_NAN);
    } else if (b->state == BIGINT_INFINITY) {
      bigint_zero(a);
    }
    return;
  }
  // bigint_longdiv resets the sign of a, so it is saved here.
  int16_t sign = a->sign;
  bigint q, t;
  bigint_copy(&t, b);
  bigint_longdiv(&q, a, &t);
  bool rem = a->count != 0;
  q.sign = sign;
  // The long division rounds toward zero, while the result is the floor, so a negative value with
  // a remainder goes one lower: -7 / 2 has quotient 3 and remainder 1, becomes -3 and then -4.
  if (sign < 0 && rem) {
    bigint one;
    bigint_setint32(&one, 1);
    bigint_sub(&q, &one);
  }
  trim(&q);
  bigint_copy(a, &q);
}

namespace {

// The operations with a machine integer make it a bigint and apply the
// bigint operation.
inline void setvalue(bigint *x, uint64_t v) { bigint_setuint64(x, v); }
inline void setvalue(bigint *x, int64_t v) { bigint_setint64(x, v); }
// The type of v picks the setvalue overload: a uint64_t of 2^63 or more stays positive, and an
// int64_t keeps its sign. Going through op gives these forms the same handling of states and of
// results too large to hold.
template <typename V>
void withvalue(bigint *a, V v, void (*op)(bigint *, const bigint *)) {
  bigint t;
  setvalue(&t, v);
  op(a, &t);
}

}  // namespace

void bigint_adduint64full(bigint *a, uint64_t v) { withvalue(a, v, bigint_add); }
void bigint_subuint64(bigint *a, uint64_t v) { withvalue(a, v, bigint_sub); }
void bigint_muluint64(bigint *a, uint64_t v) { withvalue(a, v, bigint_mul); }
void bigint_divuint64(bigint *a, uint64_t v) { withvalue(a, v, bigint_div); }
void bigint_addint64(bigint *a, int64_t v) { withvalue(a, v, bigint_add); }
void bigint_mulint32(bigint *a, int32_t v) { withvalue(a, (int64_t)v, bigint_mul); }
// The product is formed in 64 bits, where even (-2^31) * (-2^31) = 2^62 fits.
void bigint_addmulint32(bigint *p, int32_t a, int32_t b) { withvalue(p, (int64_t)a * (int64_t)b, bigint_add); }
void bigint_submulint32(bigint *p, int32_t a, int32_t b) { withvalue(p, (int64_t)a * (int64_t)b, bigint_sub); }

// Zero has sign +1, so differing signs settle the order at once. For two negative values the
// magnitude order is reversed: -3 against -5 has magcmp -1 and returns 1.
int32_t bigint_compare(const bigint *a, const bigint *b) {
  if (a->sign != b->sign) return a->sign > 0 ? 1 : -1;
  int32_t c = magcmp(a, b);
  return a->sign > 0 ? c : -c;
}

int32_t bigint_touint64(const bigint *x, uint64_t *v) {
  // Four limbs are exactly 64 bits, so the count serves as the range test.
  if (x->state != BIGINT_NORMAL || x->count > 4 || (x->sign < 0 && x->count > 0)) return 0;
  uint64_t r = 0;
  for (int32_t k = x->count - 1; k >= 0; k--) r = (r << 16) | x->limbs[k];
  *v = r;
  return 1;
}

// Sums the limbs from the top down. A normal value is below 2^256 and so within the range of a
// double, but one with more than 53 significant bits may be rounded. NaN and error come back as
// 0.0.
double bigint_todouble(const bigint *x) {
  if (x->state == BIGINT_INFINITY) return x->sign * HUGE_VAL;
  if (x->state != BIGINT_NORMAL) return 0.0;
  double v = 0.0;
  for (int32_t i = x->count - 1; i >= 0; i--) v = v * 65536.0 + (double)x->limbs[i];
  return x->sign < 0 ? -v : v;
}

// 65536 has limbs {0, 1}: the top bit is bit 0 of limb 1, which gives 16 * 1 + 0 = 16.
int32_t bigint_highbit(const bigint *x) {
  if (x->count <= 0) return -1;
  uint32_t t = x->limbs[x->count - 1];
  int32_t b = -1;
  while (t) {
    b++;
    t >>= 1;
  }
  return 16 * (x->count - 1) + b;
}

int32_t bigint_print(int32_t format, int64_t length, char *buffer, const bigint *x) {
  if (length <= 0) return 0;
  buffer[0] = '\0';
  if (length == 1) return 0;
  if (x->state != BIGINT_NORMAL) {
    const char *text = x->state == BIGINT_INFINITY ? (x->sign < 0 ? "-Infinity" : "Infinity")
                       : x->state == BIGINT_NAN    ? "NAN"
                                                   : "Error";
    // For the special states the returned number includes the terminator, so "NAN" gives 4, while
    // numbers are counted without it and zero gives 1. A text that does not fit gives 0 and leaves
    // an empty string.
    int64_t n = (int64_t)strlen(text) + 1;
    if (n > length) return 0;
    memcpy(buffer, text, (size_t)n);
    return (int32_t)n;
  }
  if (x->count == 0) {
    buffer[0] = '0';
    buffer[1] = '\0';
    return 1;
  }
  int64_t pos = 0;
  if (x->sign < 0) {
    buffer[pos++] = '-';
    buffer[pos] = '\0';
  }
  if (format == 0 || format == 1) {
    static const char kDigits[] = "0123456789ABCDEF";
    bigint rem, q, base;
    bigint_copy(&rem, x);
    rem.sign = 1;
    bigint_setint32(&base, format == 0 ? 16 : 10);
    int64_t start = pos;
    bool fits = true;
    while (rem.count != 0) {
      // Each round leaves the lowest digit in rem and the rest in q, so the digits come out
      // backwards and are reversed afterwards: 26 in hexadecimal yields A, then 1, and ends as 1A.
      bigint_longdiv(&q, &rem, &base);
      // One place is kept for the terminator. When room runs out the function returns 0, and the
      // buffer holds only the lower digits.
      if (pos + 1 >= length) {
        fits = false;
        break;
      }
      buffer[pos++] = kDigits[rem.count ? rem.limbs[0] : 0];
      bigint_copy(&rem, &q);
    }
    buffer[pos] = '\0';
    for (int64_t i = start, j = pos - 1; i < j; i++, j--) {
      char c = buffer[i];
      buffer[i] = buffer[j];
      buffer[j] = c;
    }
    return fits ? (int32_t)pos : 0;
  }
  if (format == 2) {
    // The limbs go out from the top one down, so 65536 is written as 1:0.
    for (int32_t i = x->count - 1; i >= 0; i--) {
      char piece[16];
      int n = snprintf(piece, sizeof piece, i == x->count - 1 ? "%u" : ":%u", x->limbs[i]);
      if (pos + n + 1 > length) return 0;
      memcpy(buffer + pos, piece, (size_t)n + 1);
      pos += n;
    }
    return (int32_t)pos;
  }
  return (int32_t)pos;
}
