// Correctly rounded conversion between doubles and decimal text.
//
// Reading rounds to nearest, ties to even, whatever the processor's rounding
// mode; writing gives digits that read back to the same double. A dtoaenv is
// the conversion state of one owner and is never shared between threads.
#pragma once
#include <cstdint>

struct sysenv;

// Longest digit string: 309 integer digits and 1,100 decimals of mode 3.
enum : int32_t { DTOAENV_MAXDIGITS = 1440 };

struct dtoaenv {
  sysenv *sys;
  char *last;  // the digit string most recently returned, or NULL
  char digits[DTOAENV_MAXDIGITS];
};

dtoaenv *dtoaenv_create(sysenv *sys);
void dtoaenv_free(dtoaenv **pd);

// Reads a double from the front of text (white space, sign, digits with one
// point, exponent; or inf, infinity, nan, nan(hex)). *end, when given, is the
// first character not used; text itself when nothing was read. Overflow gives
// an infinity and underflow to zero or a subnormal sets errno to ERANGE.
double dtoaenv_strtod(dtoaenv *d, const char *text, char **end);

// Digits of |value| without trailing zeros; value = 0.d1d2... x 10^decpt.
// Modes: 0 shortest round-trip; 1 as 0 but never a text exactly halfway to a
// neighbouring double (Steele and White); 2 max(1, ndigits) significant
// digits; 3 ndigits after the decimal point; 4, 5 as 2, 3 but the shortest
// string when it is shorter; 6 to 9 as 2 to 5; any other mode as 0.
// Infinity gives "Infinity", NaN "NaN", both with decpt 9999; zero "0", decpt 1.
// The string is owned by d and valid until the next call or dtoaenv_free.
char *dtoaenv_dtoa(dtoaenv *d, int mode, int ndigits, int *decpt, int *sign, char **end, double value);

// Exponent form with up to n+1 significant digits (1.5e+0, -1e-3, 0e+0,
// -Infinity, NaN). 1 when written; 0, nothing written, when the buffer is
// smaller than n+8 or 16 bytes or than the text needs.
int dtoaenv_fmte(dtoaenv *d, int n, unsigned bufsize, char *buffer, double value);

// Fixed form of the shortest digits with at most n digits after the point
// (cut, not rounded). 1 when written; 0 when the buffer is too small.
int dtoaenv_fmtf(dtoaenv *d, int n, unsigned bufsize, char *buffer, double value);

// Printer and reader with a cache of 8192 values, for writers and readers of
// text formats that meet the same numbers many times.
enum : int32_t { BDTOAENV_SLOTS = 8192 };

struct bdtoaenv_slot {
  double value;
  int64_t length;  // text length, for the reading cache
  char text[32];
};

struct bdtoaenv {
  sysenv *sys;
  dtoaenv *conv;
  uint32_t valid[BDTOAENV_SLOTS / 32];
  bdtoaenv_slot slot[BDTOAENV_SLOTS];
};

bdtoaenv *bdtoaenv_create(sysenv *sys);
void bdtoaenv_free(bdtoaenv **pb);
// 15 significant digits, exponent form without a zero exponent (2, 2.5e-1,
// 1e+10, -Infinity, NaN); zero gives "0". Valid until the slot is reused.
const char *bdtoaenv_fmtdouble(bdtoaenv *b, double value);
double bdtoaenv_strtod(bdtoaenv *b, const char *text, char **end);
