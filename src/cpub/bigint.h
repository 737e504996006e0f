// Big-integer counter: a signed integer of up to 256 bits in sixteen
// base-65536 limbs that never wraps around. A result too large to hold turns
// into an infinity, an undefined operation into NaN; both propagate through
// later arithmetic. A plain value: no allocation, copied freely.
#pragma once
#include <cstdint>

enum : int32_t { BIGINT_NORMAL = 0, BIGINT_INFINITY = 1, BIGINT_NAN = 2, BIGINT_ERROR = 3 };
enum : int32_t { BIGINT_MAXLIMBS = 16 };

struct bigint {
  uint32_t limbs[BIGINT_MAXLIMBS];  // base-65536 digits, least significant first
  int16_t count;                    // limbs in use; the top one of a nonzero value is nonzero
  int16_t sign;                     // +1 or -1 (zero is +1)
  int32_t state;                    // BIGINT_NORMAL, _INFINITY, _NAN or _ERROR
};

void bigint_zero(bigint *x);
void bigint_setint32(bigint *x, int32_t v);
void bigint_setint64(bigint *x, int64_t v);
void bigint_setuint64(bigint *x, uint64_t v);
void bigint_copy(bigint *dst, const bigint *src);

void bigint_add(bigint *a, const bigint *b);   // a := a + b
void bigint_sub(bigint *a, const bigint *b);   // a := a - b
void bigint_sum(bigint *dst, const bigint *a, const bigint *b);
void bigint_mul(bigint *a, const bigint *b);   // a := a * b
void bigint_div(bigint *a, const bigint *b);   // a := floor(a / b); NaN for b <= 0
// quotient := floor(|a| / |b|); a := |a| - quotient * |b|.
void bigint_longdiv(bigint *quotient, bigint *a, const bigint *b);

// a := a + v. Statistics counters call this several times a simplex
// iteration, so the common case is done here in place: a finite value of at
// least zero whose low 32 bits take v without a carry out of them. Every
// other case goes to bigint_adduint64full; both give the same result.
void bigint_adduint64full(bigint *a, uint64_t v);
inline void bigint_adduint64(bigint *a, uint64_t v) {
  if (v == 0) return;  // adding zero changes nothing, whatever the state
  const int32_t n = a->count;
  if (a->state == BIGINT_NORMAL && a->sign > 0 && v <= 0xFFFFFFFFu) {
    const uint64_t s = (uint64_t)(n > 0 ? a->limbs[0] : 0u) + ((uint64_t)(n > 1 ? a->limbs[1] : 0u) << 16) + v;
    if (s <= 0xFFFFFFFFu) {
      a->limbs[0] = (uint32_t)(s & 0xFFFFu);
      if (n > 1 || s > 0xFFFFu) a->limbs[1] = (uint32_t)(s >> 16);
      if (n < 2) a->count = (int16_t)(s > 0xFFFFu ? 2 : 1);
      return;
    }
  }
  bigint_adduint64full(a, v);
}
void bigint_subuint64(bigint *a, uint64_t v);
void bigint_muluint64(bigint *a, uint64_t v);
void bigint_divuint64(bigint *a, uint64_t v);
void bigint_addint64(bigint *a, int64_t v);
void bigint_mulint32(bigint *a, int32_t v);
void bigint_addmulint32(bigint *p, int32_t a, int32_t b);  // p := p + a * b
void bigint_submulint32(bigint *p, int32_t a, int32_t b);  // p := p - a * b

// -1, 0 or 1 as the values compare (states are not looked at).
int32_t bigint_compare(const bigint *a, const bigint *b);
double bigint_todouble(const bigint *x);
// The value as a 64-bit unsigned integer: 1 and *v set when x is a normal value in [0, 2^64),
// else 0 and *v left alone.
int32_t bigint_touint64(const bigint *x, uint64_t *v);
// Position of the most significant set bit of the magnitude; -1 for zero.
int32_t bigint_highbit(const bigint *x);
// Text of x: format 0 hexadecimal, 1 decimal, 2 the limbs in decimal joined by ':'.
// Returns the number of characters written (see the module for the special states).
int32_t bigint_print(int32_t format, int64_t length, char *buffer, const bigint *x);
