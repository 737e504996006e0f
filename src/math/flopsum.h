// Operation counts summed in 64 bits in front of a big integer.
#pragma once
#include <cstdint>

#include "cpub/bigint.h"

// acc += a * b * c without overflow: in 64 bits when the product fits there
// (the common case), through big integers otherwise.
inline void flopsum_addprod(bigint *acc, int64_t a, int64_t b, int64_t c) {
  int64_t ab = 0, abc = 0;
  if (!__builtin_mul_overflow(a, b, &ab) && !__builtin_mul_overflow(ab, c, &abc)) {
    bigint_addint64(acc, abc);
    return;
  }
  bigint x, y;
  bigint_setint64(&x, a);
  bigint_setint64(&y, b);
  bigint_mul(&x, &y);
  bigint_setint64(&y, c);
  bigint_mul(&x, &y);
  bigint_add(acc, &x);
}

// A flop count summed in 64 bits: a term or a sum that would leave that range
// goes to the big integer directly; flush carries the sum over. A big integer
// holds each value in one form, so the total is the one that adding every
// term to it would leave.
struct flopsum {
  bigint *big;
  int64_t part = 0;
  void add(int64_t a, int64_t b, int64_t c = 1) {
    int64_t ab = 0, abc = 0, sum = 0;
    if (!__builtin_mul_overflow(a, b, &ab) && !__builtin_mul_overflow(ab, c, &abc) &&
        !__builtin_add_overflow(part, abc, &sum)) {
      part = sum;
      return;
    }
    flopsum_addprod(big, a, b, c);
  }
  void flush() {
    if (part != 0) bigint_addint64(big, part);
    part = 0;
  }
};
