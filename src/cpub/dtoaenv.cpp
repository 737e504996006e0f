// Correctly rounded conversion between doubles and decimal text.
//
// The digit work is done by the standard library's exact conversions
// (std::from_chars, correctly rounded to nearest; std::to_chars, shortest
// round-trip and exact fixed-precision digits, ties to even); this module owns
// the accepted syntax, the special values, the digit modes and the text forms.
#include "cpub/dtoaenv.h"

#include <cerrno>
#include <cfenv>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cpub/sysenv.h"

namespace {

// Enough for "d." and 1,100 decimals behind 309 integer digits, or an
// exponent form with 800 significant digits.
constexpr int kScratch = 1500;
constexpr int kMaxSig = 800;    // beyond 767 significant digits a double's expansion is exact
constexpr int kMaxFrac = 1100;  // beyond 1,074 decimals likewise

inline bool isspace_c(char c) { return c == ' ' || (c >= 9 && c <= 13); }
inline bool isdigit_c(char c) { return c >= '0' && c <= '9'; }
inline char lower_c(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c + 32) : c; }

bool matchword(const char *s, const char *word) {
  for (; *word; s++, word++)
    if (lower_c(*s) != *word) return false;
  return true;
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower_c(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

double frombits(uint64_t b) {
  double v;
  memcpy(&v, &b, 8);
  return v;
}

// Decimal position of the first nonzero digit of a measured number text
// (digits, point, exponent): the value lies in [10^(m-1), 10^m).
int64_t magnitude(const char *p, const char *end) {
  int64_t m = 0;
  bool seen = false, point = false;
  for (; p < end && (isdigit_c(*p) || *p == '.'); p++) {
    if (*p == '.') {
      point = true;
    } else if (!seen) {
      if (*p != '0') {
        seen = true;
        if (!point) m = 1;
      } else if (point) {
        m--;
      }
    } else if (!point) {
      m++;
    }
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    p++;
    bool neg = *p == '-';
    if (*p == '+' || *p == '-') p++;
    int64_t e = 0;
    for (; p < end && isdigit_c(*p); p++)
      if (e < 100000) e = 10 * e + (*p - '0');
    m += neg ? -e : e;
  }
  return m;
}

// Splits a to_chars exponent form "d[.ddd]e[+-]xx" into digits and decpt.
// Trailing zeros are dropped. Returns the digit count.
int splitexp(const char *t, const char *tend, char *out, int *decpt) {
  int n = 0;
  const char *p = t;
  for (; p < tend && *p != 'e'; p++)
    if (*p != '.') out[n++] = *p;
  int e = 0;
  bool neg = false;
  if (p < tend) {
    p++;
    neg = *p == '-';
    if (*p == '+' || *p == '-') p++;
    for (; p < tend; p++) e = 10 * e + (*p - '0');
  }
  *decpt = (neg ? -e : e) + 1;
  while (n > 1 && out[n - 1] == '0') n--;
  out[n] = '\0';
  return n;
}

int shortest(double x, char *out, int *decpt) {
  char t[64];
  auto r = std::to_chars(t, t + sizeof t, x, std::chars_format::scientific);
  return splitexp(t, r.ptr, out, decpt);
}

int significant(double x, int nd, char *out, int *decpt) {
  char t[kScratch];
  if (nd > kMaxSig) nd = kMaxSig;
  auto r = std::to_chars(t, t + sizeof t, x, std::chars_format::scientific, nd - 1);
  return splitexp(t, r.ptr, out, decpt);
}

// A positive decimal d1d2... x 10^decpt without leading or trailing zeros.
struct decimal {
  char d[kScratch];
  int n;
  int decpt;
};

int cmpdecimal(const decimal &a, const decimal &b) {
  if (a.decpt != b.decpt) return a.decpt < b.decpt ? -1 : 1;
  int n = a.n > b.n ? a.n : b.n;
  for (int i = 0; i < n; i++) {
    char ca = i < a.n ? a.d[i] : '0', cb = i < b.n ? b.d[i] : '0';
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return 0;
}

// The exact decimal value of a long double that holds a midpoint between
// neighbouring doubles (54 significant bits fit its 64-bit mantissa).
void exactlong(long double v, decimal *out) {
  char t[kScratch];
  int k = snprintf(t, sizeof t, "%.800Le", v);
  out->n = splitexp(t, t + k, out->d, &out->decpt);
}

// Shortest digits strictly inside the rounding interval of x, the nearest of
// them: the Steele and White rule, which never takes a text lying exactly on
// the midpoint to a neighbour (1e23 gives 9999999999999999 with decpt 23).
int shortestinside(double x, char *out, int *decpt) {
  int n0 = shortest(x, out, decpt);
  double below = std::nextafter(x, 0.0), above = std::nextafter(x, HUGE_VAL);
  long double lx = x;
  long double ulpup = std::isfinite(above) ? (long double)above - lx : lx - (long double)below;
  decimal lo, hi, c;
  exactlong((lx + (long double)below) / 2, &lo);
  exactlong(lx + ulpup / 2, &hi);
  memcpy(c.d, out, (size_t)n0);
  c.n = n0;
  c.decpt = *decpt;
  if (cmpdecimal(c, lo) != 0 && cmpdecimal(c, hi) != 0) return n0;
  decimal e;  // the exact digits of x
  e.n = significant(x, kMaxSig, e.d, &e.decpt);
  for (int n = n0;; n++) {
    decimal dn, up;
    dn.n = n < e.n ? n : e.n;
    memcpy(dn.d, e.d, (size_t)dn.n);
    dn.decpt = e.decpt;
    if (n >= e.n) {  // x itself has n digits
      memcpy(out, e.d, (size_t)e.n);
      out[e.n] = '\0';
      *decpt = e.decpt;
      return e.n;
    }
    // One unit more in the n-th digit.
    memcpy(up.d, e.d, (size_t)n);
    up.n = n;
    up.decpt = e.decpt;
    int i = n - 1;
    while (i >= 0 && up.d[i] == '9') up.d[i--] = '0';
    if (i < 0) {
      up.d[0] = '1';
      up.n = 1;
      up.decpt++;
    } else {
      up.d[i]++;
    }
    while (dn.n > 1 && dn.d[dn.n - 1] == '0') dn.n--;
    while (up.n > 1 && up.d[up.n - 1] == '0') up.n--;
    bool dnin = cmpdecimal(dn, lo) > 0, upin = cmpdecimal(up, hi) < 0;
    if (dnin || upin) {
      // Both inside: the nearer, a tie to the even digit; rest is e's digits after n.
      bool takeup = upin;
      if (dnin && upin) {
        char r = e.d[n];
        bool more = false;
        for (int k = n + 1; k < e.n; k++) more = more || e.d[k] != '0';
        takeup = r > '5' || (r == '5' && (more || ((e.d[n - 1] - '0') & 1)));
      }
      const decimal &w = takeup ? up : dn;
      memcpy(out, w.d, (size_t)w.n);
      out[w.n] = '\0';
      *decpt = w.decpt;
      return w.n;
    }
  }
}

// The decimal point of an empty digit string for nd places after the point:
// -nd, in 64 bits since nd may be INT32_MIN, held to the int range.
int emptypoint(int nd) {
  int64_t p = -(int64_t)nd;
  return p > INT32_MAX ? INT32_MAX : (int)p;
}

// Digits of x rounded to nd places after the point; nd may be negative.
int fixeddigits(double x, int nd, char *out, int *decpt) {
  if (nd < 0) {
    int d0;
    char t[kScratch];
    significant(x, 40, t, &d0);  // exact leading position: 40 digits cannot carry
    int64_t sig = (int64_t)d0 + nd;  // 64 bits: nd may be near INT32_MIN
    if (sig > 0) return significant(x, (int)sig, out, decpt);
    bool up = false;
    if (sig == 0) {
      // One unit of 10^d0 when x is above half of it (a tie goes to zero, the even side).
      int dd;
      int n = significant(x, kMaxSig, t, &dd);
      up = t[0] > '5' || (t[0] == '5' && n > 1);
    }
    if (up) {
      out[0] = '1';
      out[1] = '\0';
      *decpt = 1 - nd;
      return 1;
    }
    out[0] = '\0';
    *decpt = emptypoint(nd);
    return 0;
  }
  if (nd > kMaxFrac) nd = kMaxFrac;
  char t[kScratch];
  auto r = std::to_chars(t, t + sizeof t, x, std::chars_format::fixed, nd);
  // All digits in order; ni of them stand before the point.
  int ni = 0, total = 0, first = -1, n = 0;
  for (const char *p = t; p < r.ptr; p++) {
    if (*p == '.') {
      ni = total;
      continue;
    }
    if (first < 0 && *p != '0') first = total;
    if (first >= 0) out[n++] = *p;
    total++;
  }
  if (nd == 0) ni = total;
  if (first < 0) {
    out[0] = '\0';
    *decpt = emptypoint(nd);
    return 0;
  }
  ni -= first;
  *decpt = ni;
  while (n > 1 && out[n - 1] == '0') n--;
  out[n] = '\0';
  return n;
}

}  // namespace

dtoaenv *dtoaenv_create(sysenv *sys) {
  dtoaenv *d = SYSENV_CALLOC(sys, dtoaenv, 1);
  if (!d) return nullptr;
  d->sys = sys;
  return d;
}

void dtoaenv_free(dtoaenv **pd) {
  if (!pd || !*pd) return;
  sysenv *sys = (*pd)->sys;
  SYSENV_FREE(sys, *pd);
}

double dtoaenv_strtod(dtoaenv *d, const char *text, char **end) {
  (void)d;
  const char *s = text;
  while (isspace_c(*s)) s++;
  bool neg = false;
  if (*s == '+' || *s == '-') {
    neg = *s == '-';
    s++;
  }
  const char *p = s;
  bool digits = false;
  while (isdigit_c(*p)) p++;
  digits = p > s;
  if (*p == '.') {
    const char *q = p + 1;
    while (isdigit_c(*q)) q++;
    if (q > p + 1) digits = true;
    if (digits) p = q;
  }
  if (!digits) {
    // The special words, letters in any case.
    double v;
    const char *e;
    if (matchword(s, "inf")) {
      e = matchword(s, "infinity") ? s + 8 : s + 3;
      v = HUGE_VAL;
    } else if (matchword(s, "nan")) {
      e = s + 3;
      uint64_t bits = 0x7FF8000000000000ull;
      if (*e == '(') {
        const char *q = e + 1;
        while (isspace_c(*q)) q++;
        if (q[0] == '0' && (q[1] == 'x' || q[1] == 'X')) q += 2;
        uint64_t payload = 0;
        for (; *q && *q != ')'; q++) {
          int h = hexval(*q);
          if (h >= 0)
            payload = (payload << 4) | (uint64_t)h;
          else if (!isspace_c(*q))
            break;
        }
        if (*q == ')') {
          payload &= 0x000FFFFFFFFFFFFFull;
          if (payload) bits = 0x7FF0000000000000ull | payload;
          e = q + 1;
        }
      }
      v = frombits(bits);
    } else {
      if (end) *end = const_cast<char *>(text);
      return 0.0;
    }
    if (end) *end = const_cast<char *>(e);
    return neg ? -v : v;
  }
  if (*p == 'e' || *p == 'E') {
    const char *q = p + 1;
    if (*q == '+' || *q == '-') q++;
    if (isdigit_c(*q)) {
      while (isdigit_c(*q)) q++;
      p = q;
    }
  }
  double v = 0.0;
  // Round to nearest whatever the caller's rounding mode is.
  int mode = fegetround();
  if (mode != FE_TONEAREST) fesetround(FE_TONEAREST);
  auto r = std::from_chars(s, p, v, std::chars_format::general);
  if (mode != FE_TONEAREST) fesetround(mode);
  if (r.ec == std::errc::result_out_of_range) {
    v = magnitude(s, p) > 0 ? HUGE_VAL : 0.0;
    errno = ERANGE;
  } else if (v != 0.0 && v < DBL_MIN) {
    errno = ERANGE;  // subnormal result
  }
  if (end) *end = const_cast<char *>(p);
  return neg ? -v : v;
}

char *dtoaenv_dtoa(dtoaenv *d, int mode, int ndigits, int *decpt, int *sign, char **end, double value) {
  char *out = d->digits;
  *sign = std::signbit(value) ? 1 : 0;
  double x = std::fabs(value);
  int n;
  if (!std::isfinite(x)) {
    strcpy(out, std::isinf(x) ? "Infinity" : "NaN");
    *decpt = 9999;
    n = (int)strlen(out);
  } else if (x == 0.0) {
    strcpy(out, "0");
    *decpt = 1;
    n = 1;
  } else {
    if (mode < 0 || mode > 9) mode = 0;
    if (mode >= 6) mode -= 4;
    int nd = ndigits;
    switch (mode) {
      case 2:
        n = significant(x, nd < 1 ? 1 : nd, out, decpt);
        break;
      case 3:
        n = fixeddigits(x, nd, out, decpt);
        break;
      case 4:
        n = shortest(x, out, decpt);
        if (n > (nd < 1 ? 1 : nd)) n = significant(x, nd < 1 ? 1 : nd, out, decpt);
        break;
      case 5:
        n = shortest(x, out, decpt);
        if ((int64_t)n - *decpt > nd) n = fixeddigits(x, nd, out, decpt);
        break;
      case 1:
        n = shortestinside(x, out, decpt);
        break;
      default:
        n = shortest(x, out, decpt);
        break;
    }
  }
  d->last = out;
  if (end) *end = out + n;
  return out;
}

int dtoaenv_fmte(dtoaenv *d, int n, unsigned bufsize, char *buffer, double value) {
  if (bufsize < 16 || (int64_t)bufsize < (int64_t)n + 8) return 0;
  int decpt, sign;
  char *e;
  const char *s = dtoaenv_dtoa(d, 2, n + 1, &decpt, &sign, &e, value);
  char t[DTOAENV_MAXDIGITS + 16];
  int k = 0;
  if (decpt == 9999) {
    // Minus infinity keeps its sign: "Infinity" alone would read back as +inf.
    if (sign && s[0] == 'I') t[k++] = '-';
    for (const char *q = s; *q; q++) t[k++] = *q;
  } else {
    if (sign) t[k++] = '-';
    t[k++] = s[0];
    if (s[1]) {
      t[k++] = '.';
      for (const char *q = s + 1; *q; q++) t[k++] = *q;
    }
    t[k++] = 'e';
    int x = decpt - 1;
    t[k++] = x < 0 ? '-' : '+';
    if (x < 0) x = -x;
    char dig[12];
    int m = 0;
    do {
      dig[m++] = (char)('0' + x % 10);
      x /= 10;
    } while (x);
    while (m) t[k++] = dig[--m];
  }
  // A text longer than the buffer (a negative number with a three-digit
  // exponent needs n+9 bytes) is refused rather than cut or overrun.
  if ((unsigned)k + 1 > bufsize) return 0;
  memcpy(buffer, t, (size_t)k);
  buffer[k] = '\0';
  return 1;
}

int dtoaenv_fmtf(dtoaenv *d, int n, unsigned bufsize, char *buffer, double value) {
  if (bufsize < 16) return 0;
  int decpt, sign;
  char *e;
  const char *s = dtoaenv_dtoa(d, 0, 0, &decpt, &sign, &e, value);
  char *b = buffer;
  if (decpt == 9999) {
    if (sign && s[0] == 'I') *b++ = '-';
    strcpy(b, s);
    return 1;
  }
  int64_t left = n < 0 ? 0 : n;
  int64_t need = (int64_t)std::abs(decpt) + left + 3;
  if (decpt <= 0 && need < left + 4) need = left + 4;  // sign, "0.", the decimals, NUL
  if ((int64_t)bufsize < need) return 0;
  if (sign) *b++ = '-';
  if (decpt <= 0) {
    *b++ = '0';
    *b++ = '.';
    for (int i = 0; i < -decpt && left > 0; i++, left--) *b++ = '0';
    for (; *s && left > 0; s++, left--) *b++ = *s;
  } else {
    for (int i = 0; i < decpt; i++) *b++ = *s ? *s++ : '0';
    *b++ = '.';
    for (; *s && left > 0; s++, left--) *b++ = *s;
  }
  *b = '\0';
  return 1;
}

bdtoaenv *bdtoaenv_create(sysenv *sys) {
  bdtoaenv *b = SYSENV_CALLOC(sys, bdtoaenv, 1);
  if (!b) return nullptr;
  b->sys = sys;
  b->conv = dtoaenv_create(sys);
  if (!b->conv) {
    SYSENV_FREE(sys, b);
    return nullptr;
  }
  return b;
}

void bdtoaenv_free(bdtoaenv **pb) {
  if (!pb || !*pb) return;
  sysenv *sys = (*pb)->sys;
  dtoaenv_free(&(*pb)->conv);
  SYSENV_FREE(sys, *pb);
}

const char *bdtoaenv_fmtdouble(bdtoaenv *b, double value) {
  uint64_t bits;
  memcpy(&bits, &value, 8);
  uint32_t x = (uint32_t)bits ^ (uint32_t)(bits >> 32);
  uint32_t k = (x ^ (x >> 13) ^ (x >> 26)) & (BDTOAENV_SLOTS - 1);
  bdtoaenv_slot *s = &b->slot[k];
  uint32_t bit = 1u << (k & 31);
  if ((b->valid[k >> 5] & bit) && s->length < 0 && s->value == value) return s->text;
  s->value = value;
  s->length = -1;  // a printed text: never matched by the reading cache
  b->valid[k >> 5] |= bit;
  if (std::isnan(value)) {
    strcpy(s->text, "NaN");  // never written as a number
  } else if (value == 0.0) {
    strcpy(s->text, "0");
  } else {
    dtoaenv_fmte(b->conv, 14, sizeof s->text, s->text, value);
    char *e = strchr(s->text, 'e');
    if (e && (e[1] == '+' || e[1] == '-')) {
      const char *q = e + 2;
      while (*q == '0') q++;
      if (*q == '\0') *e = '\0';
    }
  }
  return s->text;
}

double bdtoaenv_strtod(bdtoaenv *b, const char *text, char **end) {
  const char *p = text;
  if (*p == '+' || *p == '-') p++;
  while (isdigit_c(*p)) p++;
  if (*p == '.') {
    p++;
    while (isdigit_c(*p)) p++;
  }
  if (*p == 'e' || *p == 'E') {
    p++;
    if (*p == '+' || *p == '-') p++;
    while (isdigit_c(*p)) p++;
  }
  int64_t len = p - text;
  if (len == 0) {
    if (end) *end = const_cast<char *>(text);
    return 0.0;
  }
  uint32_t h = 5381;
  for (const char *q = text; q < p; q++) h = (uint32_t)(unsigned char)*q + 65599u * h;
  uint32_t k = h & (BDTOAENV_SLOTS - 1);
  bdtoaenv_slot *s = &b->slot[k];
  uint32_t bit = 1u << (k & 31);
  if ((b->valid[k >> 5] & bit) && s->length == len && memcmp(s->text, text, (size_t)len) == 0) {
    if (end) *end = const_cast<char *>(p);
    return s->value;
  }
  char *e;
  double v = dtoaenv_strtod(b->conv, text, &e);
  if (end) *end = e;
  int64_t used = e - text;
  if (used <= 31) {
    s->length = used;
    memcpy(s->text, text, (size_t)used);
    s->text[used] = '\0';
    s->value = v;
    b->valid[k >> 5] |= bit;
  }
  return v;
}
