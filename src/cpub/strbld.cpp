// String builder over a paged byte store of code points.
#include "cpub/strbld.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cpub/bsto.h"
#include "cpub/sysenv.h"

namespace {

// Builds a text piece by piece: an appending call lays a whole padded piece out as code points in
// a scratch buffer reserved by scratchfor(), and commit() hands it to the paged store. Reads go
// the other way: flatten() rebuilds a code-point copy and a UTF-8 copy in that same scratch, so
// appending makes both stale. The settings are defaults for calls that take no width, base or
// fill, and a printf option overrides them for one directive. The first failure sets status, which
// later calls check before they do anything and which strbld_reset() does not clear.
constexpr int64_t kPageSize = 4096;
constexpr int64_t kInitialCapacity = 1024;
// Bounds both a single scratch request and the whole text in commit(). At 2^27 code points, the
// doubled capacity times kBytesPerCodePoint stays far below the int64_t limit.
constexpr int64_t kMaxCodePoints = 0x8000000;
constexpr int64_t kBytesPerCodePoint = 10;  // 4 for the code point, 6 for its UTF-8 form

// Shared by strbld_create() and strbld_reset(), so a reset also undoes whatever the setters
// changed.
void setdefaults(strbld *b) {
  b->dblkind = 0;
  b->dblwidth = 0;
  b->dblprec = 6;
  b->dblalign = 0;
  b->dbljust = 2;
  b->dblfill = ' ';
  b->intbase = 0;
  b->intwidth = 0;
  b->intfill = ' ';
  b->intjust = 2;
  b->strwidth = 0;
  b->strfill = ' ';
  b->strjust = 0;
}

// Must run again after scratch or capacity changes, because both views are derived from them. With
// a capacity of 1024 the code points take bytes 0 to 4095 and the UTF-8 form starts at byte 4096.
void pointviews(strbld *b) {
  b->cpview = reinterpret_cast<int32_t *>(b->scratch);
  b->utf8view = reinterpret_cast<char *>(b->scratch + 4 * b->capacity);
}

// Makes the scratch hold at least need code points; nullptr (status 1) when
// that is too much or memory is short. The scratch holds nothing that must
// survive a growth.
int32_t *scratchfor(strbld *b, int64_t need) {
  // A failed builder yields nullptr here too, so callers need to test only the returned pointer.
  if (b->status) return nullptr;
  if (need > kMaxCodePoints) {
    b->status = STRBLD_ENOMEM;
    return nullptr;
  }
  if (need > b->capacity) {
    // Doubling keeps repeated small growths rare, and a larger need is met exactly: from 1024, a
    // need of 1500 gives 2048 and a need of 5000 gives 5000.
    int64_t cap = 2 * b->capacity > need ? 2 * b->capacity : need;
    // The old block goes before the new one is requested, so the two never exist together. Views
    // and valid flags are cleared first, so that a failed allocation leaves no pointer into freed
    // memory.
    SYSENV_FREE(b->sys, b->scratch);
    b->cpview = nullptr;
    b->utf8view = nullptr;
    b->utf8valid = 0;
    b->cpvalid = 0;
    b->scratch = SYSENV_CALLOC(b->sys, unsigned char, cap * kBytesPerCodePoint);
    if (!b->scratch) {
      b->capacity = 0;
      b->status = STRBLD_ENOMEM;
      return nullptr;
    }
    b->capacity = cap;
    pointviews(b);
  }
  return b->cpview;
}

// Appends the first len code points of the scratch as one piece.
void commit(strbld *b, int64_t len) {
  if (b->status) return;
  // The length test comes before the append, so a text that would grow too long leaves the store
  // as it was. The store counts bytes, hence the factors of 4.
  if (bsto_getsize(b->store) / 4 + len > kMaxCodePoints || !bsto_append(b->store, 4 * len, b->cpview)) {
    b->status = STRBLD_ENOMEM;
    return;
  }
  b->changed = 1;
  // The piece was laid out over the flattened code points, so neither copy may be returned again
  // before flatten() has run.
  b->utf8valid = 0;
  b->cpvalid = 0;
}

// Leading and trailing pad of a piece of len characters in width w under
// justification j (0 left, 1 centred, 2 right, else none).
void pads(int64_t len, int64_t w, int32_t j, int64_t *lead, int64_t *trail) {
  // A piece as wide as w or wider gets no pad and is never cut. When centred, the odd character
  // goes to the trail: length 3 in width 8 gives lead 2 and trail 3.
  int64_t pad = w > len ? w - len : 0;
  *lead = 0;
  *trail = 0;
  if (j == 0)
    *trail = pad;
  else if (j == 1) {
    *lead = pad / 2;
    *trail = pad - pad / 2;
  } else if (j == 2)
    *lead = pad;
}

// Length of the UTF-8 sequence a lead byte starts; 1 for anything that
// starts no sequence, so that every byte turns into something.
int32_t seqlen(unsigned char c) {
  // Continuation bytes 0x80 to 0xBF also end up here, so a stray one becomes a code point of its
  // own.
  if (c < 0xC0) return 1;
  if (c < 0xE0) return 2;
  if (c < 0xF0) return 3;
  if (c < 0xF8) return 4;
  if (c < 0xFC) return 5;
  if (c < 0xFE) return 6;
  return 1;
}

// Decodes one sequence at p (never past a NUL); advances p.
int32_t decode(const unsigned char *&p) {
  unsigned char c = *p;
  int32_t n = seqlen(c);
  if (n == 1) {
    ++p;
    return c;
  }
  // The shift leaves just the payload bits of the lead byte. For E2 82 AC, n is 3 and the mask
  // 0x0F, so cp runs 0x2, 0x82, 0x20AC.
  uint32_t cp = c & (0x7Fu >> n);
  int32_t i = 1;
  // Stops at the first byte that is not a continuation, including the NUL, so a cut-off sequence
  // yields the bits gathered so far and the next byte starts afresh.
  for (; i < n && p[i] && (p[i] & 0xC0) == 0x80; ++i) cp = (cp << 6) | (p[i] & 0x3Fu);
  p += i;
  return (int32_t)cp;
}

// UTF-8 form of a code point (1 to 6 bytes); a negative one writes nothing.
int32_t encode(int32_t c, char *out) {
  // A negative value is accepted in the store as a code point, but it adds nothing to the UTF-8
  // copy.
  if (c < 0) return 0;
  uint32_t u = (uint32_t)c;
  if (u < 0x80) {
    out[0] = (char)u;
    return 1;
  }
  // The forms of 5 and 6 bytes cover values up to 0x7FFFFFFF, which is why the scratch reserves 6
  // bytes of UTF-8 for each code point.
  int32_t n = u < 0x800 ? 2 : u < 0x10000 ? 3 : u < 0x200000 ? 4 : u < 0x4000000 ? 5 : 6;
  static const unsigned char lead[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
  // Fills from the last byte back, six bits at a time; what remains in u fits beside the lead
  // marker. For 0x20AC this writes AC, then 82, then E2.
  for (int32_t i = n - 1; i > 0; --i) {
    out[i] = (char)(0x80 | (u & 0x3F));
    u >>= 6;
  }
  out[0] = (char)(lead[n] | u);
  return n;
}

// Appends an ASCII text with its fills: lead fills F, the text, trail fills G.
void putascii(strbld *b, const char *text, int64_t len, int64_t lead, int32_t lfill, int64_t trail, int32_t tfill) {
  int32_t *cp = scratchfor(b, lead + len + trail);
  if (!cp) return;
  int64_t k = 0;
  for (int64_t i = 0; i < lead; ++i) cp[k++] = lfill;
  // Each byte becomes one code point without decoding. The cast keeps bytes from 0x80 up positive;
  // sign-extended ones would be negative, and encode() drops those.
  for (int64_t i = 0; i < len; ++i) cp[k++] = (unsigned char)text[i];
  for (int64_t i = 0; i < trail; ++i) cp[k++] = tfill;
  commit(b, k);
}

// Digits of v in base 1 (hexadecimal), 2 (octal) or 3 (binary), most
// significant first; "0" for zero.
int32_t udigits(uint64_t v, int32_t base, char *out) {
  const char *digits = "0123456789abcdef";
  // Each digit stands for a fixed number of bits, so shifting and masking replace division. In
  // octal, 42 gives 42 & 7 = 2 and then 5, which are reversed to "52".
  int32_t shift = base == 1 ? 4 : base == 2 ? 3 : 1;
  uint64_t mask = ((uint64_t)1 << shift) - 1;
  // The longest case is binary, with 64 digits for a value whose top bit is set.
  char tmp[70];
  int32_t n = 0;
  // The test at the end makes zero produce one digit.
  do {
    tmp[n++] = digits[v & mask];
    v >>= shift;
  } while (v);
  for (int32_t i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
  out[n] = '\0';
  return n;
}

// Takes the sign apart from the magnitude, so that the most negative int64_t needs no special
// case. The longest result has 20 digits, plus a sign and the NUL.
int32_t decdigits(uint64_t magnitude, bool negative, char *out) {
  char tmp[24];
  int32_t n = 0;
  do {
    tmp[n++] = (char)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  int32_t k = 0;
  if (negative) out[k++] = '-';
  for (int32_t i = n - 1; i >= 0; --i) out[k++] = tmp[i];
  out[k] = '\0';
  return k;
}

// The text of an integer: decimal with sign for a signed value in base 0,
// else the bits of the value (width bits wide) in the base; other bases give
// no text.
int32_t inttext(bool issigned, int64_t sv, uint64_t uv, int32_t base, char *out) {
  out[0] = '\0';
  if (base == 0) {
    if (issigned) {
      bool neg = sv < 0;
      // Negating in unsigned arithmetic is defined for the smallest value too: INT64_MIN becomes
      // 2^63, where negating sv itself would overflow.
      uint64_t mag = neg ? (uint64_t)0 - (uint64_t)sv : (uint64_t)sv;
      return decdigits(mag, neg, out);
    }
    return decdigits(uv, false, out);
  }
  // An unknown base leaves the text empty, and the caller then appends nothing but the padding.
  if (base < 1 || base > 3) return 0;
  return udigits(uv, base, out);
}

// Pads by the character count of text; leading and trailing fills are separate, and both are used
// only when the justification splits the pad.
void putinttext(strbld *b, const char *text, int32_t width, int32_t lfill, int32_t tfill, int32_t just) {
  int64_t len = (int64_t)strlen(text), lead, trail;
  pads(len, width, just, &lead, &trail);
  putascii(b, text, len, lead, lfill, trail, tfill);
}

// Takes the standard text of a double apart into the integer part (sign
// included) and the rest (point, fraction without trailing zeros, exponent
// without leading zeros).
void splitdouble(const char *text, char *ipart, char *rest) {
  const char *p = text;
  int32_t k = 0;
  // Example: "-1.2500e+07" splits into "-1" and ".25e+7", and "1.00000e+00" into "1" and an empty
  // rest.
  if (*p == '-' || *p == '+') ipart[k++] = *p++;
  while (isdigit((unsigned char)*p)) ipart[k++] = *p++;
  ipart[k] = '\0';
  int32_t r = 0;
  if (*p == '.') {
    ++p;
    const char *f = p;
    while (isdigit((unsigned char)*p)) ++p;
    const char *fe = p;
    while (fe > f && fe[-1] == '0') --fe;
    // When all decimals were zeros, the point is dropped with them.
    if (fe > f) {
      rest[r++] = '.';
      for (const char *q = f; q < fe; ++q) rest[r++] = *q;
    }
  }
  if (*p == 'e' || *p == 'E') {
    ++p;
    char sign = '+';
    if (*p == '-' || *p == '+') sign = *p++;
    while (*p == '0') ++p;
    // No digit is left for an exponent of zero, so "e+00" vanishes altogether.
    if (isdigit((unsigned char)*p)) {
      rest[r++] = 'e';
      rest[r++] = sign;
      while (isdigit((unsigned char)*p)) rest[r++] = *p++;
    }
  }
  rest[r] = '\0';
}

// The bits of a 64-bit value as an unsigned number.
inline uint64_t bits64(int64_t v) { return (uint64_t)v; }

}  // namespace

// ---------------------------------------------------------------- life cycle

strbld *strbld_create(sysenv *sys) {
  strbld *b = SYSENV_CALLOC(sys, strbld, 1);
  if (!b) return nullptr;
  b->sys = sys;
  b->store = bsto_create(sys, kPageSize);
  b->scratch = SYSENV_CALLOC(sys, unsigned char, kInitialCapacity * kBytesPerCodePoint);
  // Either allocation may have failed, so whatever was obtained is given back and the caller sees
  // either a complete builder or nullptr.
  if (!b->store || !b->scratch) {
    bsto_delete(&b->store);
    if (b->scratch) SYSENV_FREE(sys, b->scratch);
    SYSENV_FREE(sys, b);
    return nullptr;
  }
  b->capacity = kInitialCapacity;
  pointviews(b);
  setdefaults(b);
  return b;
}

// Accepts a null argument or an already cleared pointer. The caller's pointer is set to null, so a
// second call does nothing.
void strbld_delete(strbld **pb) {
  if (!pb || !*pb) return;
  strbld *b = *pb;
  sysenv *sys = b->sys;
  bsto_delete(&b->store);
  if (b->scratch) SYSENV_FREE(sys, b->scratch);
  SYSENV_FREE(sys, b);
  *pb = nullptr;
}

// Empties the text but keeps the scratch at its grown capacity. A failed builder stays failed, so
// it has to be deleted and created anew.
void strbld_reset(strbld *b) {
  if (!b || b->status) return;
  bsto_reset(b->store);
  b->changed = 1;
  b->utf8valid = 0;
  b->cpvalid = 0;
  setdefaults(b);
}

int64_t strbld_length(const strbld *b) { return !b || b->status ? 0 : bsto_getsize(b->store) / 4; }

// A null builder reports out of memory, so the result of strbld_create() can be checked through
// this call alone.
int32_t strbld_status(const strbld *b) { return b ? b->status : STRBLD_ENOMEM; }

// This is the scratch capacity, not a limit on the text; it drops to 0 when a growth fails.
int64_t strbld_capacity(const strbld *b) { return b ? b->capacity : 0; }

// Rebuilds both flattened copies from the store when they are stale.
static bool flatten(strbld *b) {
  if (!b || b->status) return false;
  if (b->utf8valid && b->cpvalid) return true;
  int64_t n = bsto_getsize(b->store) / 4;
  // The extra code point makes room for both terminators: n code points need at most 6n + 1 bytes
  // of UTF-8, and n + 1 code points reserve 6n + 6. The call may move the scratch, so the views
  // are read only after it.
  if (!scratchfor(b, n + 1)) return false;
  if (n) bsto_read(b->store, 0, 4 * n, b->cpview);
  b->cpview[n] = 0;
  char *u = b->utf8view;
  for (int64_t i = 0; i < n; ++i) u += encode(b->cpview[i], u);
  *u = '\0';
  b->utf8valid = 1;
  b->cpvalid = 1;
  b->changed = 0;
  return true;
}

// The pointer refers to the builder's scratch and must not be freed by the caller. It is good only
// until the builder is next appended to, reset or deleted. The result is nullptr once status is
// set.
const char *strbld_text(strbld *b) { return flatten(b) ? b->utf8view : nullptr; }

// Zero-terminated, and under the same lifetime limit as strbld_text(); here even an append that
// needs no growth overwrites the contents.
const int32_t *strbld_codepoints(strbld *b) { return flatten(b) ? b->cpview : nullptr; }

// size counts bytes including the NUL, so at most size - 1 bytes of text are copied. The result is
// the number copied, without the NUL, and a failed builder gives an empty string.
int64_t strbld_copytext(strbld *b, int64_t size, char *dst) {
  if (size <= 0 || !dst) return 0;
  const char *text = strbld_text(b);
  if (!text) {
    dst[0] = '\0';
    return 0;
  }
  int64_t n = (int64_t)strnlen(text, (size_t)(size - 1));
  memcpy(dst, text, (size_t)n);
  dst[n] = '\0';
  return n;
}

// The same contract as strbld_copytext(), with count in code points including the final 0: a count
// of 1 stores just the terminator.
int64_t strbld_copycodepoints(strbld *b, int64_t count, int32_t *dst) {
  if (count <= 0 || !dst) return 0;
  const int32_t *cp = strbld_codepoints(b);
  if (!cp) {
    dst[0] = 0;
    return 0;
  }
  int64_t n = strbld_length(b);
  if (n > count - 1) n = count - 1;
  memcpy(dst, cp, (size_t)n * 4);
  dst[n] = 0;
  return n;
}

// ---------------------------------------------------------------- settings

void strbld_setdblkind(strbld *b, int32_t kind) { b->dblkind = kind; }
void strbld_setdblwidth(strbld *b, int32_t width) { b->dblwidth = width; }
// Stored as given; strbld_putdoublew() limits it to the range 0 to 60.
void strbld_setdblprecision(strbld *b, int32_t precision) { b->dblprec = precision; }
void strbld_setdblfill(strbld *b, int32_t fill) { b->dblfill = fill; }
void strbld_setintbase(strbld *b, int32_t base) { b->intbase = base; }
void strbld_setintwidth(strbld *b, int32_t width) { b->intwidth = width; }
// The range test comes first because isprint() is defined only for unsigned char values and EOF. A
// fill that is not printable becomes a space.
void strbld_setintfill(strbld *b, int32_t fill) { b->intfill = fill >= 0 && fill <= 255 && isprint(fill) ? fill : ' '; }
void strbld_setstrwidth(strbld *b, int32_t width) { b->strwidth = width; }
void strbld_setstrfill(strbld *b, int32_t fill) { b->strfill = fill; }

// ---------------------------------------------------------------- texts

void strbld_putsw(strbld *b, const char *text, int32_t width, int32_t just) {
  if (!b || b->status) return;
  if (!text) text = "";
  // Two measures are needed: len, without continuation bytes, decides the padding, while bytes
  // bounds the code points that decode() can produce. "aé" has 3 bytes but len 2, so in width 5 it
  // gets 3 fills.
  int64_t bytes = 0, len = 0;
  for (const unsigned char *p = (const unsigned char *)text; *p; ++p, ++bytes)
    if ((*p & 0xC0) != 0x80) ++len;
  int64_t lead, trail;
  pads(len, width, just, &lead, &trail);
  int32_t *cp = scratchfor(b, lead + bytes + trail);
  if (!cp) return;
  int64_t k = 0;
  for (int64_t i = 0; i < lead; ++i) cp[k++] = b->strfill;
  for (const unsigned char *p = (const unsigned char *)text; *p;) cp[k++] = decode(p);
  for (int64_t i = 0; i < trail; ++i) cp[k++] = b->strfill;
  commit(b, k);
}

void strbld_puts(strbld *b, const char *text) {
  if (b) strbld_putsw(b, text, b->strwidth, b->strjust);
}

// Appends each text without padding, whatever the string width setting is. The final null pointer
// is what ends the loop.
void strbld_putslist(strbld *b, ...) {
  va_list ap;
  va_start(ap, b);
  while (const char *t = va_arg(ap, const char *)) strbld_putsw(b, t, 0, 0);
  va_end(ap);
}

// Pads on the right only; the justification setting plays no part. A null text counts as empty, so
// it still yields a full width of fills.
void strbld_putu32w(strbld *b, const int32_t *text, int32_t width) {
  if (!b || b->status) return;
  int64_t len = 0;
  while (text && text[len]) ++len;
  int64_t trail = width > len ? width - len : 0;
  int32_t *cp = scratchfor(b, len + trail);
  if (!cp) return;
  if (len) memcpy(cp, text, (size_t)len * 4);
  for (int64_t i = 0; i < trail; ++i) cp[len + i] = b->strfill;
  commit(b, len + trail);
}

void strbld_putu32(strbld *b, const int32_t *text) {
  if (b) strbld_putu32w(b, text, b->strwidth);
}

void strbld_putu32list(strbld *b, ...) {
  va_list ap;
  va_start(ap, b);
  while (const int32_t *t = va_arg(ap, const int32_t *)) strbld_putu32w(b, t, 0);
  va_end(ap);
}

void strbld_putrepeat(strbld *b, int32_t codepoint, int64_t n) {
  if (!b || b->status || n <= 0) return;
  int32_t *cp = scratchfor(b, n);
  if (!cp) return;
  for (int64_t i = 0; i < n; ++i) cp[i] = codepoint;
  commit(b, n);
}

void strbld_putrepeatbyte(strbld *b, char byte, int64_t n) { strbld_putrepeat(b, (int32_t)(signed char)byte, n); }

void strbld_putnewline(strbld *b) { strbld_putrepeatbyte(b, '\n', 1); }

// ---------------------------------------------------------------- integers

void strbld_putint(strbld *b, int32_t value) {
  if (b) strbld_putint32(b, value, b->intwidth, b->intbase, b->intfill, b->intfill, b->intjust);
}

void strbld_putint32(strbld *b, int32_t value, int32_t width, int32_t base, int32_t lfill, int32_t tfill,
                     int32_t just) {
  if (!b || b->status) return;
  char text[72];
  // Going through uint32_t keeps the other bases at 32 bits: -1 in base 1 gives "ffffffff", not
  // sixteen digits.
  inttext(true, value, (uint64_t)(uint32_t)value, base, text);
  putinttext(b, text, width, lfill, tfill, just);
}

void strbld_putint64(strbld *b, int64_t value, int32_t width, int32_t base, int32_t lfill, int32_t tfill,
                     int32_t just) {
  if (!b || b->status) return;
  char text[72];
  inttext(true, value, bits64(value), base, text);
  putinttext(b, text, width, lfill, tfill, just);
}

void strbld_putuint64(strbld *b, uint64_t value, int32_t width, int32_t base, int32_t lfill, int32_t tfill,
                      int32_t just) {
  if (!b || b->status) return;
  char text[72];
  inttext(false, 0, value, base, text);
  putinttext(b, text, width, lfill, tfill, just);
}

// The "b" forms: the same text, made by digit loops without the standard
// conversion (which the forms above do not use either).
void strbld_putint64b(strbld *b, int64_t value, int32_t width, int32_t base, int32_t lfill, int32_t tfill,
                      int32_t just) {
  strbld_putint64(b, value, width, base, lfill, tfill, just);
}

void strbld_putuint64b(strbld *b, uint64_t value, int32_t width, int32_t base, int32_t lfill, int32_t tfill,
                       int32_t just) {
  strbld_putuint64(b, value, width, base, lfill, tfill, just);
}

// Uses the integer width and fill settings but pads only in front, whatever the integer
// justification is. The digits follow the C library's "%p".
void strbld_putpointer(strbld *b, const void *pointer) {
  if (!b || b->status) return;
  char text[40];
  snprintf(text, sizeof text, "%p", pointer);
  int64_t len = (int64_t)strlen(text);
  int64_t lead = b->intwidth > len ? b->intwidth - len : 0;
  putascii(b, text, len, lead, b->intfill, 0, 0);
}

// ---------------------------------------------------------------- doubles

void strbld_putdouble(strbld *b, double value) {
  if (b) strbld_putdoublew(b, b->dblwidth, b->dblprec, b->dblalign, b->dblkind, b->dbljust, value);
}

void strbld_putdoublew(strbld *b, int32_t width, int32_t precision, int32_t align, int32_t kind, int32_t just,
                       double value) {
  if (!b || b->status) return;
  char ipart[400], rest[400];
  ipart[0] = rest[0] = '\0';
  // Infinities and NaN have no fraction to separate, so their whole text counts as the integer
  // part when columns are aligned.
  if (!std::isfinite(value)) {
    snprintf(ipart, sizeof ipart, "%f", value);
  } else if (std::fabs(value) < 1e-20) {
    strcpy(ipart, "0");
  } else {
    // Precision is capped so that the text always fits; doubles carry no
    // more than 17 significant digits anyway.
    int32_t p = precision < 0 ? 0 : precision > 60 ? 60 : precision;
    // Large enough for the longest case, "%.60f" of the largest double: a sign, 309 digits, the
    // point and 60 decimals make 371 characters.
    char text[400];
    if (kind == 1) {
      snprintf(text, sizeof text, "%.*f", p, value);
    } else {
      int m = 0;
      (void)std::frexp(value, &m);
      // The binary exponent m is 1 to 3 for magnitudes from 1 up to but not including 8. Those
      // print in fixed form with p - m decimals: 5.5 with precision 6 has m = 3, becomes "5.500"
      // and is then trimmed to "5.5". Everything else of kind 2 takes the exponent form.
      if (kind == 2 && m >= 1 && m <= 3)
        snprintf(text, sizeof text, "%.*f", p - m > 0 ? p - m : 0, value);
      else
        snprintf(text, sizeof text, "%.*e", p - 1 > 0 ? p - 1 : 0, value);
    }
    splitdouble(text, ipart, rest);
  }
  int64_t il = (int64_t)strlen(ipart), rl = (int64_t)strlen(rest);
  int64_t lead = 0;
  // align lines up decimal points. Left justification gives the integer part align columns; right
  // justification keeps align columns for the rest. With width 10 and align 4, "3" and ".25" get
  // lead 10 - 1 - 4 = 5 and trail 1.
  if (just == 0)
    lead = align - il;
  else if (just == 2)
    lead = width - il - (align > rl ? align : rl);
  else if (just == 1)
    lead = (width - il - rl) / 2;
  // A text that is too wide pushes past the width instead of being cut.
  if (lead < 0) lead = 0;
  int64_t trail = width - lead - il - rl;
  if (trail < 0) trail = 0;
  char text[800];
  memcpy(text, ipart, (size_t)il);
  memcpy(text + il, rest, (size_t)rl);
  putascii(b, text, il + rl, lead, b->dblfill, trail, b->dblfill);
}

// ---------------------------------------------------------------- printf

void strbld_printf(strbld *b, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  strbld_vprintf(b, format, ap);
  va_end(ap);
}

void strbld_vprintf(strbld *b, const char *format, va_list ap) {
  if (!b || b->status || !format) return;
  const char *p = format;
  // The status test ends the loop as soon as one piece fails, before further arguments are
  // fetched.
  while (*p && b->status == 0) {
    // A run of plain bytes is one piece.
    const char *q = p;
    while (*q && *q != '%') ++q;
    if (q > p) {
      putascii(b, p, q - p, 0, 0, 0, 0);
      p = q;
      continue;
    }
    ++p;  // the "%"
    if (*p == '%') {
      putascii(b, "%", 1, 0, 0, 0, 0);
      ++p;
      continue;
    }
    char opts[16];
    int32_t nopts = 0;
    if (*p == '{') {
      ++p;
      while (*p && *p != '}' && nopts < (int32_t)sizeof opts) opts[nopts++] = *p++;
      // Reached with no closing brace when the format ends inside the group or lists more than 16
      // options.
      if (*p != '}') {
        b->status = STRBLD_EFORMAT;
        return;
      }
      ++p;
    }
    char conv = *p;
    bool wide = conv == 'w' && p[1] == 's';
    // Lists the option letters the conversion takes; nullptr marks an unknown conversion, which
    // includes a format that ends right after the "%".
    const char *allowed;
    switch (conv) {
      case 'i': case 'l': case 'L': case 'I': case 'U': case 'u': allowed = "wjfgG"; break;
      case 'e': case 'f': case 'g': allowed = "wpdj"; break;
      case 's': allowed = "wj"; break;
      case 'p': allowed = ""; break;
      default: allowed = wide ? "wj" : nullptr; break;
    }
    if (!allowed) {
      b->status = STRBLD_EFORMAT;
      return;
    }
    // All letters are checked before an argument is fetched, since a wrong one would leave the
    // argument list out of step.
    for (int32_t k = 0; k < nopts; ++k)
      if (!strchr(allowed, opts[k]) || opts[k] == '\0') {
        b->status = STRBLD_EFORMAT;
        return;
      }
    p += wide ? 2 : 1;
    if (conv == 'e' || conv == 'f' || conv == 'g') {
      int32_t w = b->dblwidth, prec = b->dblprec, d = b->dblalign, j = b->dbljust;
      // Settings serve as starting values and each option replaces one of them; if a letter is
      // repeated, the last value counts.
      for (int32_t k = 0; k < nopts; ++k) {
        int32_t v = va_arg(ap, int32_t);
        switch (opts[k]) {
          case 'w': w = v; break;
          case 'p': prec = v; break;
          case 'd': d = v; break;
          default: j = v; break;
        }
      }
      double x = va_arg(ap, double);
      strbld_putdoublew(b, w, prec, d, conv == 'e' ? 0 : conv == 'f' ? 1 : 2, j, x);
    } else if (conv == 's' || wide) {
      int32_t w = b->strwidth, j = b->strjust;
      for (int32_t k = 0; k < nopts; ++k) {
        // Fetched even for "%ws", because the string comes after the option values in the argument
        // list.
        int32_t v = va_arg(ap, int32_t);
        if (opts[k] == 'w')
          w = v;
        else
          j = v;
      }
      if (wide)
        strbld_putu32(b, va_arg(ap, const int32_t *));  // w and j have no effect here
      else
        strbld_putsw(b, va_arg(ap, const char *), w, j);
    } else if (conv == 'p') {
      strbld_putpointer(b, va_arg(ap, const void *));
    } else {
      int32_t w = b->intwidth, j = b->intjust, base = b->intbase, lf = b->intfill, tf = b->intfill;
      for (int32_t k = 0; k < nopts; ++k) {
        int32_t v = va_arg(ap, int32_t);
        switch (opts[k]) {
          case 'w': w = v; break;
          case 'j': j = v; break;
          case 'f': base = v; break;
          case 'g': lf = v; break;
          default: tf = v; break;
        }
      }
      switch (conv) {
        case 'i': strbld_putint32(b, va_arg(ap, int32_t), w, base, lf, tf, j); break;
        case 'u': strbld_putuint64(b, (uint64_t)va_arg(ap, uint32_t), w, base, lf, tf, j); break;
        case 'l':
        case 'I': strbld_putint64(b, va_arg(ap, int64_t), w, base, lf, tf, j); break;
        default: strbld_putuint64(b, va_arg(ap, uint64_t), w, base, lf, tf, j); break;
      }
    }
  }
}
