// JSON task reader: the tokenizer and value readers, the section readers
// that collect every known member, and the checks and building of the task.
#include "lyrax/lyraxrjson.h"

#include <cfenv>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "cpub/dtoaenv.h"
#include "cpub/ioutils.h"
#include "cpub/stream.h"
#include "cpub/sysenv.h"
#include "cpub/sysfile.h"
#include "lyrax.h"
#include "lyrax/constnames.h"
#include "lyrax/constnamespar.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxdat.h"
#include "lyrax/lyraxdef.h"
#include "lyrax/lyraxparam.h"
#include "lyrax/lyraxsol.h"

namespace {

// ---------------------------------------------------------------------------
// Reader position and bytes
// ---------------------------------------------------------------------------

struct rjsonreader {
  int64_t line;    // of the next unread byte, from 1
  int64_t column;  // of the next unread byte, from 1, in bytes
  stream *s;
  lyraxtask *task;
  bool exactok;  // the processor rounds to nearest: the exact fast conversion applies
};

// Lies outside the byte values 0 to 255, so no byte of the input can be mistaken for the end, and
// the digit and blank tests below are false for it.
constexpr int32_t kEnd = -1;

// Shows the next byte without consuming it, so calling it twice gives the same byte. Buffered
// bytes are returned directly and stream_peekc is called once they are used up; advance relies on
// the shown byte then lying at readpos.
inline int32_t peekbyte(rjsonreader *r) {
  stream *s = r->s;
  if (s->readpos < s->fill) return s->buffer[s->readpos];
  return stream_peekc(s);
}

// Consumes the byte that peekbyte has just shown (never the end).
inline void advance(rjsonreader *r, int32_t c) {
  r->s->readpos++;
  // A tab or a carriage return counts as one column like other bytes; just the line feed starts a
  // new line, so a CRLF ending also counts as one line.
  if (c == '\n') {
    r->line++;
    r->column = 1;
  } else
    r->column++;
}

// The four white space bytes of JSON, tested without the locale. The end marker is not blank,
// which is what stops the skipping loop in peeknonblank.
inline bool isblank(int32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool isdigit(int32_t c) { return c >= '0' && c <= '9'; }

// Skips white space and returns the next byte, still unread, or kEnd. Faults found on that byte
// are therefore reported at its own line and column, not at the blanks before it. The first test
// spares the loop when the next buffered byte is not blank.
inline int32_t peeknonblank(rjsonreader *r) {
  const stream *s = r->s;
  if (s->readpos < s->fill && !isblank(s->buffer[s->readpos])) return s->buffer[s->readpos];
  for (;;) {
    const int32_t c = peekbyte(r);
    if (!isblank(c)) return c;
    advance(r, c);
  }
}

// The report functions get 32-bit positions while the reader counts in 64 bits; a position past
// 2147483647 is reported as 2147483647. The counters start at 1 and grow, so a lower bound is not
// needed.
int32_t clamp(int64_t v) { return v > INT32_MAX ? INT32_MAX : (int32_t)v; }

// The position reported is that of the next unread byte. Callers therefore report before they
// advance past a byte they refuse.
int32_t esyntax(rjsonreader *r) {
  return lrxres_report_err_json_syntax(__FILE__, __LINE__, r->task, clamp(r->line), clamp(r->column));
}
int32_t estring(rjsonreader *r) {
  return lrxres_report_err_json_string(__FILE__, __LINE__, r->task, clamp(r->line), clamp(r->column));
}
int32_t eoverflow(rjsonreader *r) {
  return lrxres_report_err_json_number_overflow(__FILE__, __LINE__, r->task, clamp(r->line), clamp(r->column));
}
int32_t eformat(rjsonreader *r) {
  return lrxres_report_err_json_format(__FILE__, __LINE__, r->task, clamp(r->line), clamp(r->column));
}
// Failed allocations are reported here once, where they happen. Code further up that returns
// LRX_RES_ERR_SPACE after a failed push passes on a fault that has already been reported.
int32_t espace(lyraxtask *task) { return lrxres_report_err_space(__FILE__, __LINE__, task); }
// For content that is well-formed JSON but does not fit together, such as arrays of unequal
// length. It names the section instead of a line and column, because most of these checks run
// after the whole document has been read.
int32_t edata(lyraxtask *task, const char *section) {
  return lrxres_report_err_json_data(__FILE__, __LINE__, task, section);
}
int32_t emissing(lyraxtask *task, const char *entry, const char *section) {
  return lrxres_report_err_json_missing_data(__FILE__, __LINE__, task, entry, section);
}

// Reports one of the JSON codes at the current position.
int32_t ereport(rjsonreader *r, int32_t code) {
  // LRX_RES_ERR_JSON_SYNTAX has no case of its own and comes through the default, as would a code
  // not listed here.
  switch (code) {
    case LRX_RES_ERR_JSON_STRING: return estring(r);
    case LRX_RES_ERR_JSON_FORMAT: return eformat(r);
    case LRX_RES_ERR_JSON_NUMBER_OVERFLOW: return eoverflow(r);
    default: return esyntax(r);
  }
}

// Expects one structural byte after white space, else reports code.
int32_t expect(rjsonreader *r, int32_t byte, int32_t code) {
  // On a mismatch just the white space before the byte has been consumed, so the report points at
  // the offending byte itself.
  const int32_t c = peeknonblank(r);
  if (c != byte) return ereport(r, code);
  advance(r, c);
  return 0;
}

// ---------------------------------------------------------------------------
// Vectors
// ---------------------------------------------------------------------------

typedef ioutils_tvector vec;

// An absent member is a null vector and counts as length 0, so the checks can compare lengths
// without testing pointers first. Where absent and empty must be told apart, the pointer itself
// has to be tested.
uint64_t len(const vec *v) { return v ? v->count : 0; }
template <typename T>
T *data(vec *v) {
  // T is not checked against the element size the vector was made with. The caller must use a type
  // of 1, 4 or 8 bytes that matches the size given to fresh for that slot.
  return v ? static_cast<T *>(v->data) : nullptr;
}
template <typename T>
const T *data(const vec *v) {
  return v ? static_cast<const T *>(v->data) : nullptr;
}

// A new vector of 1-, 4- or 8-byte elements in *slot, replacing what it held.
int32_t fresh(lyraxtask *task, vec **slot, int32_t elsize, uint64_t capacity = 64) {
  // A member key that occurs twice thus keeps its last array instead of joining the two. The same
  // free function serves all three element sizes, and offsets and 64-bit indices live in the
  // vectors created for doubles, since both have 8-byte elements.
  if (*slot) ioutils_dblvecfree(*slot);
  *slot = elsize == 1 ? ioutils_charveccreate(task->sys, capacity, __FILE__, __LINE__)
          : elsize == 4 ? ioutils_i32veccreate(task->sys, capacity)
                        : ioutils_dblveccreate(task->sys, capacity);
  return *slot ? 0 : espace(task);
}

// The push helpers turn a failed push into a reported error code and return 0 on success, so their
// results can be chained like those of the readers.
int32_t pushbyte(lyraxtask *task, vec *v, char b) { return ioutils_charvecpush(v, b) ? 0 : espace(task); }
int32_t pushi32(lyraxtask *task, vec *v, int32_t x) { return ioutils_i32vecpush(v, x) ? 0 : espace(task); }
int32_t pushi64(lyraxtask *task, vec *v, int64_t x) { return ioutils_i64vecpush(v, x) ? 0 : espace(task); }
int32_t pushdbl(lyraxtask *task, vec *v, double x) { return ioutils_dblvecpush(v, x) ? 0 : espace(task); }

// ---------------------------------------------------------------------------
// Value readers
// ---------------------------------------------------------------------------

// Reads a member key and its colon into a 64-byte buffer.
int32_t readkey(rjsonreader *r, char *key) {
  if (peeknonblank(r) != '"') return eformat(r);
  advance(r, '"');
  int32_t n = 0;
  for (;;) {
    const int32_t c = peekbyte(r);
    if (c == kEnd) return esyntax(r);
    if (c == '"') break;
    // Keys are compared as plain ASCII, so escapes and bytes from 0x80 up are refused instead of
    // decoded. A key of 63 bytes fills the buffer together with its NUL, and a 64th byte is
    // refused. This holds even for keys whose value would merely be skipped.
    if (c == '\\' || c >= 0x80 || n == 63) return eformat(r);
    key[n++] = (char)c;
    advance(r, c);
  }
  advance(r, '"');
  key[n] = 0;
  return expect(r, ':', LRX_RES_ERR_JSON_FORMAT);
}

// Returns the digit's value from 0 to 15, or -1 for another byte. The end marker lies in none of
// the ranges, so it gives -1 too and hex4 needs no separate test for it.
int32_t hexdigit(int32_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int32_t hex4(rjsonreader *r, int32_t fault, uint32_t *v) {
  *v = 0;
  for (int32_t k = 0; k < 4; k++) {
    const int32_t c = peekbyte(r);
    const int32_t h = hexdigit(c);
    if (h < 0) return ereport(r, fault);
    advance(r, c);
    *v = (*v << 4) | (uint32_t)h;
  }
  return 0;
}

// Appends a code point in UTF-8 (up to six bytes for the values that a
// surrogate pair of any two escapes can give).
int32_t pututf8(lyraxtask *task, vec *out, uint32_t cp) {
  char b[6];
  int32_t n;
  if (cp < 0x80) {
    b[0] = (char)cp;
    n = 1;
  } else {
    n = cp < 0x800 ? 2 : cp < 0x10000 ? 3 : cp < 0x200000 ? 4 : cp < 0x4000000 ? 5 : 6;
    // Indexed by the length n, which is at least 2 here, so the first two entries just fill the
    // table up to that index.
    static const unsigned char lead[] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    // Filled from the last byte backwards, six bits at a time, and what is left of cp goes into
    // the lead byte. For 0xE9, n is 2: the last byte is 0x80 | 0x29 = 0xA9, cp becomes 3, and the
    // lead byte is 0xC0 | 3 = 0xC3.
    for (int32_t k = n - 1; k > 0; k--) {
      b[k] = (char)(0x80 | (cp & 0x3F));
      cp >>= 6;
    }
    b[0] = (char)(lead[n] | cp);
  }
  return ioutils_charvecappend(out, (uint64_t)n, b) ? 0 : espace(task);
}

// One string value. With out its decoded bytes are appended and faults are
// 1176; without, the string is passed over and every fault is 1175.
int32_t readstring(rjsonreader *r, vec *out) {
  // Chosen once, because the same code both decodes and skips strings. A missing opening quote
  // below is a syntax error in either mode.
  const int32_t fault = out ? LRX_RES_ERR_JSON_STRING : LRX_RES_ERR_JSON_SYNTAX;
  if (peeknonblank(r) != '"') return esyntax(r);
  advance(r, '"');
  lyraxtask *task = r->task;
  for (;;) {
    // A run of plain bytes straight from the stream's buffer.
    stream *s = r->s;
    const unsigned char *b = s->buffer;
    // The run stops at a quote, a backslash, a control byte, a byte from 0x80 up, or the end of
    // the buffer. Copying it in one piece avoids a vector push per character; whatever stopped it
    // is handled singly below, and the loop then looks for another run.
    uint64_t p = s->readpos, q = p;
    while (q < s->fill && b[q] >= 0x20 && b[q] < 0x80 && b[q] != '"' && b[q] != '\\') q++;
    if (q > p) {
      if (out && !ioutils_charvecappend(out, q - p, reinterpret_cast<const char *>(b + p))) return espace(task);
      // The run holds no line feed, since bytes below 0x20 end it, so the line stays and the
      // column grows by the length of the run.
      r->column += (int64_t)(q - p);
      s->readpos = q;
    }
    // If the run stopped at the end of the buffer, this peek goes to the stream for more, and the
    // byte it shows may again be a plain one.
    int32_t c = peekbyte(r);
    if (c == kEnd) return ereport(r, fault);
    if (c == '"') {
      advance(r, c);
      return 0;
    }
    if (c == '\\') {
      advance(r, c);
      // The escape letter is checked before it is consumed, so an unknown escape, or the end of
      // the input, is reported at the position right after the backslash.
      c = peekbyte(r);
      char plain = 0;
      switch (c) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = 0x08; break;
        case 'f': plain = 0x0C; break;
        case 'n': plain = 0x0A; break;
        case 'r': plain = 0x0D; break;
        case 't': plain = 0x09; break;
        case 'u': break;
        default: return ereport(r, fault);
      }
      advance(r, c);
      // plain is meaningful for the one-letter escapes alone; for u the four hex digits are still
      // to be read.
      if (c != 'u') {
        if (out && pushbyte(task, out, plain)) return LRX_RES_ERR_SPACE;
        continue;
      }
      uint32_t v = 0;
      int32_t e = hex4(r, fault, &v);
      if (e) return e;
      if (v >= 0xD800 && v <= 0xDFFF) {
        // The second half of a surrogate pair must follow at once.
        if (peekbyte(r) != '\\') return ereport(r, fault);
        advance(r, '\\');
        if (peekbyte(r) != 'u') return ereport(r, fault);
        advance(r, 'u');
        uint32_t w = 0;
        e = hex4(r, fault, &w);
        if (e) return e;
        // A smaller value would make the unsigned subtraction of 0xDC00 below wrap around.
        if (w < 0xDC00) return ereport(r, fault);
        v = 0x10000 + (v - 0xD800) * 1024 + (w - 0xDC00);
      }
      if (out && pututf8(task, out, v)) return LRX_RES_ERR_SPACE;
      continue;
    }
    if (c >= 0xC0) {
      // A multi-byte character: its lead byte announces its length.
      if (c >= 0xFE) return ereport(r, fault);
      // The two top bits are known to be set, so counting starts at 2 and each further leading one
      // bit adds a byte. For 0xE2, binary 11100010, bit 0x20 is set and bit 0x10 is clear, so n
      // ends at 3.
      int32_t n = 2;
      while (n < 6 && (c & (0x80 >> n))) n++;
      if (out && pushbyte(task, out, (char)c)) return LRX_RES_ERR_SPACE;
      advance(r, c);
      // The remaining bytes are copied unchanged and checked merely for the form 10xxxxxx. On a
      // fault the bytes already appended stay in out, so a caller must not use the string after an
      // error.
      for (int32_t k = 1; k < n; k++) {
        c = peekbyte(r);
        if (c == kEnd || (c & 0xC0) != 0x80) return ereport(r, fault);
        if (out && pushbyte(task, out, (char)c)) return LRX_RES_ERR_SPACE;
        advance(r, c);
      }
      continue;
    }
    if (c >= 0x80) return ereport(r, fault);  // a continuation byte where a character begins
    // Reached by a control byte, which is kept as it stands, and by a plain byte that came first
    // after the buffer was refilled. advance keeps the line count right if the byte is a line
    // feed.
    if (out && pushbyte(task, out, (char)c)) return LRX_RES_ERR_SPACE;
    advance(r, c);
  }
}

// A string closed with a NUL.
int32_t readcstring(rjsonreader *r, vec *out) {
  // The result is appended, not written from the start, so strings can lie back to back in one
  // vector with the NUL closing each. A caller that wants a single string clears the vector first.
  const int32_t e = readstring(r, out);
  return e ? e : pushbyte(r->task, out, 0);
}

// The text of a number, in a local buffer that spills into the scratch
// vector, and beside it the decimal value as mant x 10^(scale + exp) while it
// fits: most numbers then convert exactly without the text.
struct numtext {
  // Holds up to 63 characters; the last place is kept for the closing NUL.
  char local[64];
  int32_t n = 0;
  vec *spill = nullptr;  // the scratch vector once the local buffer is full
  uint64_t mant = 0;
  // Leading zeros are not counted, so 0.0025 has two significant digits.
  int32_t nsig = 0;      // significant digits in mant
  bool slow = false;     // more digits than mant holds
  int64_t scale = 0;     // minus the fraction digits taken into mant
  int64_t exp = 0;       // the exponent's magnitude, capped
};

// Keeps the text in case the exact conversion does not apply. Characters go to the local buffer
// until it holds 63; then they are moved to scratch and later ones are pushed there. A skipped
// number has no scratch and drops the characters beyond that.
int32_t addchar(rjsonreader *r, numtext &t, vec *scratch, char c) {
  if (t.spill) return pushbyte(r->task, t.spill, c);
  if (t.n < (int32_t)sizeof t.local - 1) {
    t.local[t.n++] = c;
    return 0;
  }
  if (!scratch) return 0;  // only passed over: the text is not needed
  // scratch may still hold a word or a number from an earlier use.
  ioutils_charvecclear(scratch);
  if (!ioutils_charvecappend(scratch, (uint64_t)t.n, t.local)) return espace(r->task);
  t.spill = scratch;
  return pushbyte(r->task, t.spill, c);
}

// A run of digits of the integer part (part 0), the fraction (1) or the exponent (2).
int32_t digits(rjsonreader *r, numtext &t, vec *scratch, int32_t part) {
  // Stops at the first byte that is not a digit and leaves it unread. The callers have made sure
  // that at least one digit is there, so this function does not refuse an empty run.
  for (int32_t c; isdigit(c = peekbyte(r));) {
    if (addchar(r, t, scratch, (char)c)) return LRX_RES_ERR_SPACE;
    advance(r, c);
    const uint32_t d = (uint32_t)(c - '0');
    if (part == 2) {
      // The exponent stops growing once it reaches 100000, so it never exceeds 999999 and a long
      // run of digits cannot overflow it.
      if (t.exp < 100000) t.exp = t.exp * 10 + d;
    } else if (!t.slow) {
      // A zero counts once a nonzero digit has been seen. In 0.0025 the fraction digits give mant
      // 0, 0, 2, 25 with nsig 2, while scale goes down to -4, which stands for 25 x 10^-4.
      if (t.mant || d) t.nsig++;
      // Nineteen digits always fit in 64 unsigned bits, as 10^19 is below 2^64, but twenty may
      // not. From the twentieth on, mant is abandoned and the number is converted from its text.
      if (t.nsig > 19)
        t.slow = true;
      else {
        t.mant = t.mant * 10 + d;
        if (part == 1) t.scale--;
      }
    }
  }
  return 0;
}

// The exact powers of ten of the conversion without text.
const double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// One number: an optional minus, an integer part, an optional fraction and
// exponent. With value the text is converted (a minus flips the sign, so -0
// is negative zero); without, the number is only passed over.
// The value mant x 10^e10 when that is exact after one rounding (a mantissa of
// at most 2^53, a power of ten of at most 22); false otherwise.
bool exactvalue(uint64_t mant, int64_t e10, double *v) {
  // Larger integers may not have an exact double, and the conversion of mant would then round once
  // before the multiplication or division rounds again.
  if (mant > ((uint64_t)1 << 53)) return false;
  // Zero is settled before the exponent is looked at, so 0e500 is zero and needs no power of ten.
  if (mant == 0) {
    *v = 0.0;
    return true;
  }
  // This bound also keeps the index inside kPow10, which ends at 1e22. A negative exponent divides
  // by an exact power instead of multiplying by an inexact one: 25 with exponent -4 is 25 / 10000,
  // rounded once.
  if (e10 < -22 || e10 > 22) return false;
  *v = e10 >= 0 ? (double)mant * kPow10[e10] : (double)mant / kPow10[-e10];
  return true;
}

// A number lying whole in the stream's buffer, read there without the
// byte-by-byte machinery; false, with nothing consumed, for anything else (a
// fault, a number that reaches the end of the buffer, one that needs the text
// conversion with a text too long for the local buffer).
bool quicknumber(rjsonreader *r, double *value) {
  // Works on a local pointer p through the buffered bytes and moves the stream at the very end.
  // Every return of false therefore leaves the number unread, and readnumber starts it again byte
  // by byte.
  stream *s = r->s;
  const unsigned char *b = s->buffer + s->readpos, *e = s->buffer + s->fill, *p = b;
  const bool neg = p < e && *p == '-';
  if (neg) p++;
  if (p >= e || !isdigit(*p)) return false;
  uint64_t mant = 0;
  int32_t nsig = 0;
  int64_t scale = 0, exp = 0;
  // Consumes a run of digits, for the integer part or the fraction. Digits past the nineteenth
  // significant one are counted but not added, so mant is then incomplete; the test of nsig
  // further down keeps it from being used.
  auto take = [&](bool fraction) {
    for (; p < e && isdigit(*p); p++) {
      const uint32_t d = (uint32_t)(*p - '0');
      if (mant || d) nsig++;
      if (nsig <= 19) {
        mant = mant * 10 + d;
        if (fraction) scale--;
      }
    }
  };
  // A leading zero is a complete integer part. In 012 the number ends after the 0, and the code
  // that expects a comma or a bracket next refuses the 1.
  if (*p == '0')
    p++;
  else
    take(false);
  if (p < e && *p == '.') {
    p++;
    // Faults are not reported here. readnumber meets the same byte again and reports it at its
    // exact position.
    if (p >= e || !isdigit(*p)) return false;
    take(true);
  }
  bool expneg = false;
  if (p < e && (*p == 'e' || *p == 'E')) {
    p++;
    // The sign is consumed whichever it is, and expneg is set for a minus.
    if (p < e && (*p == '+' || *p == '-')) expneg = *p++ == '-';
    if (p >= e || !isdigit(*p)) return false;
    for (; p < e && isdigit(*p); p++)
      if (exp < 100000) exp = exp * 10 + (*p - '0');
  }
  if (p >= e) return false;  // the number may go on in the next buffer
  double v = 0;
  // The text conversion serves numbers with more than 19 significant digits, a mantissa or
  // exponent outside the exact range, and a rounding mode other than to nearest.
  if (!(r->exactok && nsig <= 19 && exactvalue(mant, scale + (expneg ? -exp : exp), &v))) {
    char text[64];
    // The minus is left out of the text, as the sign is put on the result afterwards. At most 63
    // characters fit beside the NUL; a longer text goes to readnumber, which can use the scratch
    // vector.
    const unsigned char *from = neg ? b + 1 : b;
    if (p - from >= (int64_t)sizeof text) return false;
    memcpy(text, from, (size_t)(p - from));
    text[p - from] = 0;
    v = dtoaenv_strtod(r->task->dtoa, text, nullptr);
  }
  *value = neg ? -v : v;
  // The number is consumed here, after nothing can fail any more. It contains no line feed, so its
  // length goes onto the column.
  s->readpos += (uint64_t)(p - b);
  r->column += p - b;
  return true;
}

int32_t readnumber(rjsonreader *r, vec *scratch, double *value) {
  // White space is skipped first because quicknumber expects to start on the first byte of the
  // number.
  int32_t c = peeknonblank(r);
  if (value && quicknumber(r, value)) return 0;
  numtext t;
  const bool neg = c == '-';
  if (neg) {
    advance(r, c);
    c = peekbyte(r);
  }
  // After a leading 0 no further integer digit is read, so the next byte must be a point, an
  // exponent or something outside the number.
  if (c == '0') {
    t.local[t.n++] = '0';
    advance(r, c);
  } else if (c >= '1' && c <= '9') {
    if (digits(r, t, scratch, 0)) return LRX_RES_ERR_SPACE;
  } else
    return esyntax(r);
  c = peekbyte(r);
  if (c == '.') {
    if (addchar(r, t, scratch, '.')) return LRX_RES_ERR_SPACE;
    advance(r, c);
    // JSON requires a digit after the point, so "1." is refused at the byte that follows the
    // point. The exponent below has the same rule.
    if (!isdigit(peekbyte(r))) return esyntax(r);
    if (digits(r, t, scratch, 1)) return LRX_RES_ERR_SPACE;
    c = peekbyte(r);
  }
  bool expneg = false;
  if (c == 'e' || c == 'E') {
    if (addchar(r, t, scratch, (char)c)) return LRX_RES_ERR_SPACE;
    advance(r, c);
    c = peekbyte(r);
    if (c == '+' || c == '-') {
      expneg = c == '-';
      if (addchar(r, t, scratch, (char)c)) return LRX_RES_ERR_SPACE;
      advance(r, c);
    }
    if (!isdigit(peekbyte(r))) return esyntax(r);
    if (digits(r, t, scratch, 2)) return LRX_RES_ERR_SPACE;
  }
  // Skipped numbers end here, with their grammar checked but nothing converted.
  if (!value) return 0;
  // A mantissa of at most 2^53 and a power of ten of at most 22 are both
  // exact: one rounding to nearest gives the correctly rounded value.
  double exact = 0;
  if (r->exactok && !t.slow && exactvalue(t.mant, t.scale + (expneg ? -t.exp : t.exp), &exact)) {
    *value = neg ? -exact : exact;
    return 0;
  }
  const char *text = t.local;
  // The text is closed with a NUL in whichever place it ended up; addchar always leaves one byte
  // of the local buffer free for it.
  if (t.spill) {
    if (pushbyte(r->task, t.spill, 0)) return LRX_RES_ERR_SPACE;
    text = data<char>(t.spill);
  } else
    t.local[t.n] = 0;
  const double v = dtoaenv_strtod(r->task->dtoa, text, nullptr);
  *value = neg ? -v : v;
  return 0;
}

// scratch must not be null here, because a value is wanted and addchar would otherwise drop the
// characters of a long number that do not fit the local buffer.
int32_t readdouble(rjsonreader *r, vec *scratch, double *value) { return readnumber(r, scratch, value); }

// An integer of at most limit in magnitude: a lone 0, or an optional minus
// and a first digit 1 to 9 (so -0 is refused).
int32_t readinteger(rjsonreader *r, uint64_t limit, int64_t *value) {
  int32_t c = peeknonblank(r);
  // A further digit after the 0 stays unread, so 05 fails in the caller at the 5. In the same way
  // 1.5 is read as 1 and the caller then meets the point.
  if (c == '0') {
    advance(r, c);
    *value = 0;
    return 0;
  }
  const bool neg = c == '-';
  if (neg) {
    advance(r, c);
    c = peekbyte(r);
  }
  if (!(c >= '1' && c <= '9')) return esyntax(r);
  uint64_t m = 0;
  while (isdigit(c)) {
    const uint64_t d = (uint64_t)(c - '0');
    // Tested before the multiplication, so m never passes limit and never wraps. With limit
    // 2147483647 and m = 214748364, the digit 7 gives (limit - 7) / 10 = 214748364 and passes; the
    // digit 8 gives 214748363 and is an overflow.
    if (m > (limit - d) / 10) return eoverflow(r);
    m = m * 10 + d;
    advance(r, c);
    c = peekbyte(r);
  }
  *value = neg ? -(int64_t)m : (int64_t)m;
  return 0;
}

// The limit applies to the magnitude, so the range is symmetric, -2147483647 to 2147483647, and
// the cast loses nothing. On failure *value becomes 0.
int32_t readint(rjsonreader *r, int32_t *value) {
  int64_t v = 0;
  const int32_t e = readinteger(r, INT32_MAX, &v);
  *value = (int32_t)v;
  return e;
}

// An array whose elements each reads; a missing bracket reports code.
template <typename F>
int32_t readarray(rjsonreader *r, int32_t code, F each) {
  int32_t e = expect(r, '[', code);
  if (e) return e;
  int32_t c = peeknonblank(r);
  if (c == ']') {
    advance(r, c);
    return 0;
  }
  for (;;) {
    // Each call must consume exactly one element. After a comma the loop asks for another, so [1,]
    // is refused by the element reader when it meets the bracket.
    if ((e = each())) return e;
    c = peeknonblank(r);
    if (c == ',') {
      advance(r, c);
      continue;
    }
    if (c != ']') return ereport(r, code);
    advance(r, c);
    return 0;
  }
}

// Appends to out without clearing it. Entries that share one vector rely on this, with offsets
// telling them apart; numbers and ints make a fresh vector first.
int32_t readdoublearray(rjsonreader *r, vec *scratch, vec *out) {
  return readarray(r, LRX_RES_ERR_JSON_SYNTAX, [&] {
    double v = 0;
    const int32_t e = readdouble(r, scratch, &v);
    return e ? e : pushdbl(r->task, out, v);
  });
}

int32_t readintarray(rjsonreader *r, vec *out) {
  return readarray(r, LRX_RES_ERR_JSON_SYNTAX, [&] {
    int32_t v = 0;
    const int32_t e = readint(r, &v);
    return e ? e : pushi32(r->task, out, v);
  });
}

// For matrix indices and other 64-bit values, which accept a magnitude up to INT64_MAX. out must
// have 8-byte elements.
int32_t readint64array(rjsonreader *r, vec *out) {
  return readarray(r, LRX_RES_ERR_JSON_SYNTAX, [&] {
    int64_t v = 0;
    const int32_t e = readinteger(r, INT64_MAX, &v);
    return e ? e : pushi64(r->task, out, v);
  });
}

// Maps the words of the document to the integer codes that are handed to the task.
struct wordtable {
  const char *const *words;
  int32_t count;  // the words' values are their positions
};
// The position of a word in these tables is the code later passed unchanged to the LRX_put
// functions, so words must not be reordered or inserted in the middle.
const char *const kBoundWords[] = {"lo", "up", "fx", "fr", "ra"};
const char *const kTypeWords[] = {"cont", "int"};
const char *const kConeWords[] = {"quad", "rquad", "pexp", "dexp", "ppow", "dpow", "zero"};
const char *const kStatusWords[] = {"unk", "bas", "supbas", "low", "upr", "fix", "inf"};
const wordtable kBound = {kBoundWords, 5}, kType = {kTypeWords, 2}, kCone = {kConeWords, 7},
                kStatus = {kStatusWords, 7};

// Stores the code of each word in a fresh 32-bit vector. With the bound words, ["lo","fr"] becomes
// 0, 3.
int32_t readwordarray(rjsonreader *r, vec *scratch, vec **slot, const wordtable &table) {
  int32_t e = fresh(r->task, slot, 4, 1024);
  if (e) return e;
  return readarray(r, LRX_RES_ERR_JSON_FORMAT, [&] {
    // scratch holds one word at a time; without the clear, the next word would be appended behind
    // the NUL of the last one and strcmp would see the old word.
    ioutils_charvecclear(scratch);
    int32_t e2 = readcstring(r, scratch);
    if (e2) return e2;
    const char *w = data<char>(scratch);
    for (int32_t k = 0; k < table.count; k++)
      if (strcmp(w, table.words[k]) == 0) return pushi32(r->task, *slot, k);
    return eformat(r);
  });
}

// Strings with n+1 offsets: string i starts at offset i and ends at its NUL.
int32_t readstringarray(rjsonreader *r, vec **bytes, vec **offsets) {
  int32_t e = fresh(r->task, bytes, 1, 1024);
  if (!e) e = fresh(r->task, offsets, 8, 512);
  if (e) return e;
  // For ["x","yz"] the bytes are x, NUL, y, z, NUL and the offsets 0, 2, 5. The start has to be
  // noted before the string is appended.
  e = readarray(r, LRX_RES_ERR_JSON_FORMAT, [&] {
    const int32_t e2 = pushi64(r->task, *offsets, (int64_t)len(*bytes));
    return e2 ? e2 : readcstring(r, *bytes);
  });
  return e ? e : pushi64(r->task, *offsets, (int64_t)len(*bytes));
}

// Arrays of arrays: one value vector with n+1 offsets.
template <typename F>
int32_t readlists(rjsonreader *r, vec *values, vec *offsets, F inner) {
  // The start of each list is noted before inner appends its values. For [[1,2],[3]] the values
  // are 1, 2, 3 and the offsets 0, 2, 3; an empty outer array leaves the single offset 0.
  int32_t e = readarray(r, LRX_RES_ERR_JSON_SYNTAX, [&] {
    const int32_t e2 = pushi64(r->task, offsets, (int64_t)len(values));
    return e2 ? e2 : inner();
  });
  return e ? e : pushi64(r->task, offsets, (int64_t)len(values));
}

int32_t readdoublearrays(rjsonreader *r, vec *scratch, vec **values, vec **offsets) {
  int32_t e = fresh(r->task, values, 8);
  if (!e) e = fresh(r->task, offsets, 8);
  if (e) return e;
  return readlists(r, *values, *offsets, [&] { return readdoublearray(r, scratch, *values); });
}

// Passes over an array or an object of any nesting with a counter instead of recursion, so deep
// nesting does not use up the stack.
int32_t skipcompound(rjsonreader *r) {
  int32_t c = peeknonblank(r);
  if (c != '[' && c != '{') return esyntax(r);
  advance(r, c);
  int64_t depth = 1;
  for (;;) {
    c = peeknonblank(r);
    if (c == kEnd) return esyntax(r);
    // Strings are read as a whole, so brackets and braces inside quotes do not change the depth.
    if (c == '"') {
      const int32_t e = readstring(r, nullptr);
      if (e) return e;
      continue;
    }
    advance(r, c);
    if (c == '[' || c == '{')
      depth++;
    else if (c == ']' || c == '}') {
      // The closing byte has already been consumed, so the reader stands right after the value.
      if (depth == 1) return 0;
      depth--;
    }
  }
}

// Picks the reader from the first byte; a value that opens with a byte not handled here is a
// syntax error.
int32_t skipvalue(rjsonreader *r) {
  const int32_t c = peeknonblank(r);
  if (c == '"') return readstring(r, nullptr);
  if (c == '[' || c == '{') return skipcompound(r);
  if (c == '-' || isdigit(c)) return readnumber(r, nullptr, nullptr);
  return esyntax(r);
}

// An object: the opening brace (else openfault), members read by each after
// their key, separated by commas, then the closing brace (else closefault).
// An empty object is accepted when emptyok; otherwise the key reader refuses it.
template <typename F>
int32_t readobject(rjsonreader *r, int32_t openfault, int32_t closefault, bool emptyok, F each) {
  int32_t e = expect(r, '{', openfault);
  if (e) return e;
  int32_t c = peeknonblank(r);
  if (emptyok && c == '}') {
    advance(r, c);
    return 0;
  }
  char key[64];
  for (;;) {
    // The buffer is reused for each member, so the callback must be done with key before it
    // returns. A comma before the closing brace is refused here, because another quoted key must
    // follow.
    if ((e = readkey(r, key))) return e;
    if ((e = each(key))) return e;
    c = peeknonblank(r);
    if (c == ',') {
      advance(r, c);
      continue;
    }
    if (c != '}') return ereport(r, closefault);
    advance(r, c);
    return 0;
  }
}

// An object of fixed sub-members: another key is 1178, no closing brace 1175.
template <typename F>
int32_t readsection(rjsonreader *r, F each) {
  return readobject(r, LRX_RES_ERR_JSON_FORMAT, LRX_RES_ERR_JSON_SYNTAX, true, each);
}

// ---------------------------------------------------------------------------
// Collecting records
// ---------------------------------------------------------------------------

enum : int32_t {
  T_NAME,
  // itemobject takes the offsets to be in the slot right after the names, so T_VARNAME and
  // T_VARNAMEOFF must stay neighbours, and likewise T_CONNAME and T_CONNAMEOFF.
  T_VARNAME, T_VARNAMEOFF, T_VARBK, T_VARTYPE, T_VARBL, T_VARBU,
  T_CONNAME, T_CONNAMEOFF, T_CONBK, T_CONBL, T_CONBU,
  T_BVNAME, T_BVNAMEOFF, T_BVDIM,
  T_OBJNAME, T_CSUBJ, T_CVAL, T_QOSUBI, T_QOSUBJ, T_QOVAL, T_BARCJ, T_BARCSUB, T_BARCW, T_BARCOFF,
  T_ASUBI, T_ASUBJ, T_AVAL,
  T_QK, T_QOFF, T_QSUBI, T_QSUBJ, T_QVAL,
  T_BARAI, T_BARAJ, T_BARASUB, T_BARAW, T_BARAOFF,
  T_CONENAME, T_CONENAMEOFF, T_CONETYPE, T_CONEPAR, T_CONEMEM, T_CONEMEMOFF,
  T_MSDIM, T_MSOFF, T_MSSUBI, T_MSSUBJ, T_MSVAL,
  T_COUNT
};

// Solution arrays; the eight value arrays in the order of their keys below.
enum : int32_t {
  S_SKX, S_SKC, S_SKN,
  S_XX, S_XC, S_SLX, S_SUX, S_SNX, S_SLC, S_SUC, S_Y,
  S_BARX, S_BARXOFF, S_BARS, S_BARSOFF,
  S_COUNT
};
// The key at position k goes to slot S_XX + k. For "slx" k is 2, and S_XX + 2 is S_SLX, so this
// list and the enumeration have to change together.
const char *const kSolValueKeys[] = {"xx", "xc", "slx", "sux", "snx", "slc", "suc", "y"};

enum : int32_t {
  P_ISNAME, P_ISNAMEOFF, P_ISVAL, P_ISVALOFF,  // "iparam" entries with string values
  P_IINAME, P_IINAMEOFF, P_IIVAL,              // "iparam" entries with integer values
  P_DNAME, P_DNAMEOFF, P_DVAL,
  P_SNAME, P_SNAMEOFF, P_SVAL, P_SVALOFF,
  P_COUNT
};

struct rjsonsol {
  // The flags tell a status that was given from one that is missing, since 0 is itself a valid
  // status value. checksolution refuses a solution that lacks either.
  int32_t prosta, hasprosta, solsta, hassolsta;
  vec *v[S_COUNT];
};

struct rjsonparam {
  vec *v[P_COUNT];
};

// Collects the whole document before the task is touched, so members may come in any order. The
// record must start zeroed: a null slot means that the member did not occur, which differs from a
// member with an empty array.
struct rjsontask {
  vec *v[T_COUNT];
  int32_t sense, hassense;
  // Put into the task even when the document has no "cfix"; it is then the zero the record started
  // with.
  double cfix;
  rjsonsol *sol[3];  // by LRX_SOL_ITR, LRX_SOL_BAS, LRX_SOL_ITG
  rjsonparam *par;
};

// Skips empty slots, so it also serves records that were filled just in part when a fault ended
// the reading.
void freevecs(vec **v, int32_t n) {
  for (int32_t k = 0; k < n; k++)
    if (v[k]) {
      ioutils_dblvecfree(v[k]);
      v[k] = nullptr;
    }
}

// Does nothing for a null pointer and resets the caller's pointer, so it can be used both to
// replace a solution and in the final cleanup.
void freesol(sysenv *sys, rjsonsol **ps) {
  if (!*ps) return;
  freevecs((*ps)->v, S_COUNT);
  SYSENV_FREE(sys, *ps);
  *ps = nullptr;
}

void freeparam(sysenv *sys, rjsonparam **pp) {
  if (!*pp) return;
  freevecs((*pp)->v, P_COUNT);
  SYSENV_FREE(sys, *pp);
  *pp = nullptr;
}

// The record itself goes last, since the vectors, solutions and parameters are reached through it.
void freetask(sysenv *sys, rjsontask *t) {
  freevecs(t->v, T_COUNT);
  for (auto &s : t->sol) freesol(sys, &s);
  freeparam(sys, &t->par);
  SYSENV_FREE(sys, t);
}

// ---------------------------------------------------------------------------
// Section readers
// ---------------------------------------------------------------------------

struct ctx {
  rjsonreader *r;
  rjsontask *t;
  // One temporary vector shared by the readers, for words and for long numbers. Its text holds
  // just until the next reader that uses it, so a word must be evaluated before anything else is
  // read.
  vec *scratch;
  lyraxtask *task;
  // Gives the address of the slot, not the vector, because fresh replaces the pointer stored
  // there.
  vec **v(int32_t k) { return &t->v[k]; }
};

// A number array into a fresh slot.
int32_t numbers(ctx &c, vec **slot) {
  const int32_t e = fresh(c.task, slot, 8);
  return e ? e : readdoublearray(c.r, c.scratch, *slot);
}
int32_t ints(ctx &c, vec **slot) {
  const int32_t e = fresh(c.task, slot, 4);
  return e ? e : readintarray(c.r, *slot);
}

// The items of an entry after the first: a comma before each.
int32_t comma(rjsonreader *r) { return expect(r, ',', LRX_RES_ERR_JSON_SYNTAX); }

// A list of entries, each an array; an entry that does not open with a
// bracket reports openfault. The offsets get each entry's start before it is
// read and the final length after the list.
template <typename F>
int32_t readentries(ctx &c, int32_t openfault, vec *offsets, vec *measure, F entry) {
  rjsonreader *r = c.r;
  int32_t e = expect(r, '[', LRX_RES_ERR_JSON_FORMAT);
  if (e) return e;
  int32_t b = peeknonblank(r);
  // An empty list skips the loop and leaves the single offset 0.
  if (b == ']') advance(r, b);
  while (b != ']') {
    if ((e = expect(r, '[', openfault))) return e;
    // Entries share vectors, and the offsets divide them. measure is one of the vectors that grow
    // by one element per term: two entries with 2 and 1 terms give the offsets 0, 2, 3.
    if ((e = pushi64(c.task, offsets, (int64_t)len(measure)))) return e;
    if ((e = entry())) return e;
    if ((e = expect(r, ']', LRX_RES_ERR_JSON_SYNTAX))) return e;
    b = peeknonblank(r);
    if (b != ',' && b != ']') return esyntax(r);
    // After a comma the loop expects another opening bracket, so a comma before the closing
    // bracket is reported with openfault. After the closing bracket the loop ends.
    advance(r, b);
  }
  return pushi64(c.task, offsets, (int64_t)len(measure));
}

int32_t itemobject(ctx &c, bool var) {
  return readsection(c.r, [&](const char *key) {
    const int32_t base = var ? T_VARNAME : T_CONNAME;
    // The con slots follow the var slots without "type".
    const int32_t bk = var ? T_VARBK : T_CONBK, bl = var ? T_VARBL : T_CONBL, bu = var ? T_VARBU : T_CONBU;
    if (strcmp(key, "name") == 0) return readstringarray(c.r, c.v(base), c.v(base + 1));
    if (strcmp(key, "bk") == 0) return readwordarray(c.r, c.scratch, c.v(bk), kBound);
    if (strcmp(key, "bl") == 0) return numbers(c, c.v(bl));
    if (strcmp(key, "bu") == 0) return numbers(c, c.v(bu));
    if (var && strcmp(key, "type") == 0) return readwordarray(c.r, c.scratch, c.v(T_VARTYPE), kType);
    return eformat(c.r);
  });
}

// An object of index and value arrays ("c", "Q" of the objective, "A").
int32_t tripletobject(ctx &c, int32_t subi, int32_t subj, int32_t val) {
  // A negative subi means that the object has no row indices, and "subi" is then refused like any
  // unknown key. Equal lengths cannot be checked here, since the members come in any order;
  // checkall compares them.
  return readsection(c.r, [&](const char *key) {
    if (subi >= 0 && strcmp(key, "subi") == 0) return ints(c, c.v(subi));
    if (strcmp(key, "subj") == 0) return ints(c, c.v(subj));
    if (strcmp(key, "val") == 0) return numbers(c, c.v(val));
    return eformat(c.r);
  });
}

// The weights and 64-bit matrix indices of one barC or barA entry.
int32_t weightedterms(ctx &c, vec *w, vec *sub, const char *section) {
  // The vectors already hold the terms of earlier entries, so the lengths before reading are kept
  // and the growth is compared. Weights and indices must match entry by entry, because a single
  // set of offsets is used for both.
  const uint64_t w0 = len(w), s0 = len(sub);
  int32_t e = readdoublearray(c.r, c.scratch, w);
  if (!e) e = comma(c.r);
  if (!e) e = readint64array(c.r, sub);
  if (!e && len(w) - w0 != len(sub) - s0) e = edata(c.task, section);
  return e;
}

// Three index, index and value arrays of one "Q" or "MatrixStore" entry.
int32_t tripletterms(ctx &c, vec *subi, vec *subj, vec *val, const char *section) {
  // As for the weighted terms, what counts is the growth of the three vectors in this entry; the
  // offsets are measured on val alone and are then used for subi and subj too.
  const uint64_t i0 = len(subi), j0 = len(subj), v0 = len(val);
  int32_t e = readintarray(c.r, subi);
  if (!e) e = comma(c.r);
  if (!e) e = readintarray(c.r, subj);
  if (!e) e = comma(c.r);
  if (!e) e = readdoublearray(c.r, c.scratch, val);
  if (!e && (len(subi) - i0 != len(val) - v0 || len(subj) - j0 != len(val) - v0)) e = edata(c.task, section);
  return e;
}

// A slot number with the element size that fresh needs for it; the size must agree with the type
// used later to read the slot.
struct slotkind {
  int32_t slot, elsize;
};
// Renews the vectors of a section together, so a section that occurs twice starts over and its
// parallel vectors stay in step. After a failure the vectors already made stay in the record, and
// freetask releases them.
int32_t freshall(ctx &c, std::initializer_list<slotkind> slots) {
  for (const slotkind &s : slots) {
    const int32_t e = fresh(c.task, c.v(s.slot), s.elsize);
    if (e) return e;
  }
  return 0;
}

int32_t lyraxrjson_readobjective(ctx &c) {
  return readsection(c.r, [&](const char *key) -> int32_t {
    rjsonreader *r = c.r;
    if (strcmp(key, "sense") == 0) {
      ioutils_charvecclear(c.scratch);
      const int32_t e = readcstring(r, c.scratch);
      if (e) return e;
      const char *w = data<char>(c.scratch);
      // The word is checked at once because scratch is overwritten by later values. The comparison
      // is exact, so "Min" or "maximize" is refused.
      if (strcmp(w, "min") != 0 && strcmp(w, "max") != 0) return edata(c.task, "sense");
      c.t->sense = strcmp(w, "max") == 0 ? LRX_OBJECTIVE_SENSE_MAXIMIZE : LRX_OBJECTIVE_SENSE_MINIMIZE;
      c.t->hassense = 1;
      return 0;
    }
    if (strcmp(key, "name") == 0) {
      const int32_t e = fresh(c.task, c.v(T_OBJNAME), 1);
      return e ? e : readcstring(r, *c.v(T_OBJNAME));
    }
    if (strcmp(key, "c") == 0) return tripletobject(c, -1, T_CSUBJ, T_CVAL);
    if (strcmp(key, "cfix") == 0) return readdouble(r, c.scratch, &c.t->cfix);
    if (strcmp(key, "Q") == 0) return tripletobject(c, T_QOSUBI, T_QOSUBJ, T_QOVAL);
    if (strcmp(key, "barc") == 0) {
      int32_t e = freshall(c, {{T_BARCJ, 4}, {T_BARCSUB, 8}, {T_BARCW, 8}, {T_BARCOFF, 8}});
      if (e) return e;
      return readentries(c, LRX_RES_ERR_JSON_FORMAT, *c.v(T_BARCOFF), *c.v(T_BARCW), [&] {
        // An entry is [j, [weights], [matrix indices]]. j is pushed once per entry and the terms
        // go behind those of earlier entries.
        int32_t j = 0;
        int32_t e2 = readint(r, &j);
        if (!e2) e2 = pushi32(c.task, *c.v(T_BARCJ), j);
        if (!e2) e2 = comma(r);
        return e2 ? e2 : weightedterms(c, *c.v(T_BARCW), *c.v(T_BARCSUB), "barc");
      });
    }
    return eformat(r);
  });
}

int32_t readcones(ctx &c) {
  return readsection(c.r, [&](const char *key) -> int32_t {
    if (strcmp(key, "name") == 0) return readstringarray(c.r, c.v(T_CONENAME), c.v(T_CONENAMEOFF));
    if (strcmp(key, "type") == 0) return readwordarray(c.r, c.scratch, c.v(T_CONETYPE), kCone);
    if (strcmp(key, "par") == 0) return numbers(c, c.v(T_CONEPAR));
    if (strcmp(key, "members") == 0) {
      const int32_t e = freshall(c, {{T_CONEMEM, 4}, {T_CONEMEMOFF, 8}});
      // The lists lie one after another in T_CONEMEM, and readlists records where each begins.
      return e ? e : readlists(c.r, *c.v(T_CONEMEM), *c.v(T_CONEMEMOFF), [&] { return readintarray(c.r, *c.v(T_CONEMEM)); });
    }
    return eformat(c.r);
  });
}

int32_t lyraxrjson_readdata(ctx &c) {
  rjsonreader *r = c.r;
  return readobject(r, LRX_RES_ERR_JSON_FORMAT, LRX_RES_ERR_JSON_SYNTAX, false, [&](const char *key) -> int32_t {
    if (strcmp(key, "var") == 0) return itemobject(c, true);
    if (strcmp(key, "con") == 0) return itemobject(c, false);
    if (strcmp(key, "barvar") == 0)
      return readsection(r, [&](const char *k) -> int32_t {
        if (strcmp(k, "name") == 0) return readstringarray(r, c.v(T_BVNAME), c.v(T_BVNAMEOFF));
        if (strcmp(k, "dim") == 0) return ints(c, c.v(T_BVDIM));
        return eformat(r);
      });
    if (strcmp(key, "objective") == 0) return lyraxrjson_readobjective(c);
    if (strcmp(key, "A") == 0) return tripletobject(c, T_ASUBI, T_ASUBJ, T_AVAL);
    if (strcmp(key, "Q") == 0) {
      const int32_t e = freshall(c, {{T_QK, 4}, {T_QOFF, 8}, {T_QSUBI, 4}, {T_QSUBJ, 4}, {T_QVAL, 8}});
      if (e) return e;
      // An entry is [k, [subi], [subj], [val]]. Offsets are measured on the values, and
      // tripletterms makes sure that the index vectors grow equally.
      return readentries(c, LRX_RES_ERR_JSON_SYNTAX, *c.v(T_QOFF), *c.v(T_QVAL), [&] {
        int32_t k = 0;
        int32_t e2 = readint(r, &k);
        if (!e2) e2 = pushi32(c.task, *c.v(T_QK), k);
        if (!e2) e2 = comma(r);
        return e2 ? e2 : tripletterms(c, *c.v(T_QSUBI), *c.v(T_QSUBJ), *c.v(T_QVAL), "Q");
      });
    }
    if (strcmp(key, "bara") == 0) {
      const int32_t e = freshall(c, {{T_BARAI, 4}, {T_BARAJ, 4}, {T_BARASUB, 8}, {T_BARAW, 8}, {T_BARAOFF, 8}});
      if (e) return e;
      return readentries(c, LRX_RES_ERR_JSON_FORMAT, *c.v(T_BARAOFF), *c.v(T_BARAW), [&] {
        // An entry is [i, j, [weights], [matrix indices]], so two index vectors grow by one per
        // entry while the term vectors grow by the number of terms.
        int32_t i = 0, j = 0;
        int32_t e2 = readint(r, &i);
        if (!e2) e2 = pushi32(c.task, *c.v(T_BARAI), i);
        if (!e2) e2 = comma(r);
        if (!e2) e2 = readint(r, &j);
        if (!e2) e2 = pushi32(c.task, *c.v(T_BARAJ), j);
        if (!e2) e2 = comma(r);
        return e2 ? e2 : weightedterms(c, *c.v(T_BARAW), *c.v(T_BARASUB), "bara");
      });
    }
    if (strcmp(key, "qcone") == 0) return readcones(c);
    if (strcmp(key, "MatrixStore") == 0) {
      // An entry is [dim, [subi], [subj], [val]]. "barc" and "bara" refer to these matrices by
      // index, and checkall holds those indices below the number of entries collected here.
      const int32_t e = freshall(c, {{T_MSDIM, 4}, {T_MSOFF, 8}, {T_MSSUBI, 4}, {T_MSSUBJ, 4}, {T_MSVAL, 8}});
      if (e) return e;
      return readentries(c, LRX_RES_ERR_JSON_FORMAT, *c.v(T_MSOFF), *c.v(T_MSVAL), [&] {
        int32_t dim = 0;
        int32_t e2 = readint(r, &dim);
        if (!e2) e2 = pushi32(c.task, *c.v(T_MSDIM), dim);
        if (!e2) e2 = comma(r);
        return e2 ? e2 : tripletterms(c, *c.v(T_MSSUBI), *c.v(T_MSSUBJ), *c.v(T_MSVAL), "MatrixStore");
      });
    }
    // Unknown members of the data section are passed over, while an unknown key inside one of the
    // objects read above is a format error.
    return skipvalue(r);
  });
}

// A status word: one of the status names in lower case (every status has
// one, the certificate words of statuses 7 and 8 included), or one of the
// older words that stand for status 0.
bool statusword(const char *w, bool solution, int32_t *value) {
  static const char *const oldpro[] = {"near_prim_and_dual_feas", "near_prim_feas", "near_dual_feas"};
  static const char *const oldsol[] = {"near_optimal",         "near_prim_feas",       "near_dual_feas",
                                       "near_prim_and_dual_feas", "near_prim_infeas_cer", "near_dual_infeas_cer",
                                       "near_integer_optimal"};
  // The older words are tried first. The two lists differ, so a word such as "near_optimal" stands
  // for status 0 as a solution status but gets no such treatment as a problem status.
  const char *const *old = solution ? oldsol : oldpro;
  const int32_t nold = solution ? 7 : 3;
  for (int32_t k = 0; k < nold; k++)
    if (strcmp(w, old[k]) == 0) {
      *value = 0;
      return true;
    }
  // The name lookup is given upper case, so "optimal" is looked up as "OPTIMAL". A word that
  // already contains a capital is refused, as is one longer than 63 characters, which would leave
  // no place for the NUL.
  char up[64];
  size_t n = 0;
  for (; w[n]; n++) {
    if (n + 1 >= sizeof up || (w[n] >= 'A' && w[n] <= 'Z')) return false;
    up[n] = (w[n] >= 'a' && w[n] <= 'z') ? (char)(w[n] - 'a' + 'A') : w[n];
  }
  up[n] = 0;
  return solution ? constnames_nametosolsta(up, value) != 0 : constnames_nametoprosta(up, value) != 0;
}

int32_t lyraxrjson_readsolution(ctx &c, rjsonsol **slot) {
  rjsonreader *r = c.r;
  int32_t e = expect(r, '{', LRX_RES_ERR_JSON_FORMAT);
  if (e) return e;
  // A solution that occurs twice is replaced as a whole; arrays of the first one do not survive
  // into the second.
  freesol(c.task->sys, slot);
  *slot = SYSENV_CALLOC(c.task->sys, rjsonsol, 1);
  if (!*slot) return espace(c.task);
  rjsonsol *s = *slot;
  // The brace is already consumed: the object reader starts after it.
  auto member = [&](const char *key) -> int32_t {
    if (strcmp(key, "prosta") == 0 || strcmp(key, "solsta") == 0) {
      // The two keys differ in their first letter, which selects both the word list and the field
      // to set.
      const bool sol = key[0] == 's';
      ioutils_charvecclear(c.scratch);
      const int32_t e2 = readcstring(r, c.scratch);
      if (e2) return e2;
      int32_t v = 0;
      if (!statusword(data<char>(c.scratch), sol, &v)) return eformat(r);
      if (sol) {
        s->solsta = v;
        s->hassolsta = 1;
      } else {
        s->prosta = v;
        s->hasprosta = 1;
      }
      return 0;
    }
    if (strcmp(key, "skx") == 0) return readwordarray(r, c.scratch, &s->v[S_SKX], kStatus);
    if (strcmp(key, "skc") == 0) return readwordarray(r, c.scratch, &s->v[S_SKC], kStatus);
    if (strcmp(key, "skn") == 0) return readwordarray(r, c.scratch, &s->v[S_SKN], kStatus);
    for (int32_t k = 0; k < 8; k++)
      if (strcmp(key, kSolValueKeys[k]) == 0) return numbers(c, &s->v[S_XX + k]);
    if (strcmp(key, "barx") == 0) return readdoublearrays(r, c.scratch, &s->v[S_BARX], &s->v[S_BARXOFF]);
    if (strcmp(key, "bars") == 0) return readdoublearrays(r, c.scratch, &s->v[S_BARS], &s->v[S_BARSOFF]);
    return eformat(r);
  };
  int32_t b = peeknonblank(r);
  if (b == '}') {
    advance(r, b);
    return 0;
  }
  char key[64];
  for (;;) {
    if ((e = readkey(r, key)) || (e = member(key))) break;
    b = peeknonblank(r);
    if (b == ',') {
      advance(r, b);
      continue;
    }
    if (b == '}') {
      advance(r, b);
      return 0;
    }
    e = esyntax(r);
    break;
  }
  // Reached on faults alone. The partly read solution is dropped and the slot set back to null, so
  // the final cleanup finds nothing left to free here.
  freesol(c.task->sys, slot);
  return e;
}

int32_t readsolutions(ctx &c) {
  return readobject(c.r, LRX_RES_ERR_JSON_FORMAT, LRX_RES_ERR_JSON_SYNTAX, true, [&](const char *key) -> int32_t {
    if (strcmp(key, "interior") == 0) return lyraxrjson_readsolution(c, &c.t->sol[LRX_SOL_ITR]);
    if (strcmp(key, "basic") == 0) return lyraxrjson_readsolution(c, &c.t->sol[LRX_SOL_BAS]);
    if (strcmp(key, "integer") == 0) return lyraxrjson_readsolution(c, &c.t->sol[LRX_SOL_ITG]);
    return eformat(c.r);
  });
}

// Appends one string with its start offset (the final offset comes at use).
int32_t pushtext(ctx &c, vec *bytes, vec *offsets) {
  // Leaving out the final offset is enough for text, which needs the start of a string and its
  // NUL; the number of entries is then the number of offsets itself.
  const int32_t e = pushi64(c.task, offsets, (int64_t)len(bytes));
  return e ? e : readcstring(c.r, bytes);
}

int32_t lyraxrjson_readparameters(ctx &c) {
  rjsonreader *r = c.r;
  // A second parameter section replaces the first completely.
  freeparam(c.task->sys, &c.t->par);
  c.t->par = SYSENV_CALLOC(c.task->sys, rjsonparam, 1);
  if (!c.t->par) return espace(c.task);
  vec **v = c.t->par->v;
  // Element sizes in the order of the P_ slots: 1 for text, 8 for offsets and doubles, 4 for the
  // integer values. A slot added to the enumeration needs its size at the same place here. All
  // vectors exist before reading begins, so the pushes never meet a null one.
  static const int32_t kinds[P_COUNT] = {1, 8, 1, 8, 1, 8, 4, 1, 8, 8, 1, 8, 1, 8};
  for (int32_t k = 0; k < P_COUNT; k++) {
    const int32_t e = fresh(c.task, &v[k], kinds[k]);
    if (e) return e;
  }
  // The entries of one kind: a name as a string (escapes decoded, no length
  // limit), a colon, and a value that value reads.
  auto kind = [&](auto name, auto value) -> int32_t {
    int32_t e = expect(r, '{', LRX_RES_ERR_JSON_FORMAT);
    if (e) return e;
    int32_t b = peeknonblank(r);
    if (b == '}') {
      advance(r, b);
      return 0;
    }
    for (;;) {
      // Names go through the string reader and not through readkey, which would refuse escapes and
      // names over 63 bytes.
      if ((e = name())) return e;
      if ((e = expect(r, ':', LRX_RES_ERR_JSON_SYNTAX))) return e;
      if ((e = value())) return e;
      b = peeknonblank(r);
      if (b == ',') {
        advance(r, b);
        continue;
      }
      if (b != '}') return esyntax(r);
      advance(r, b);
      return 0;
    }
  };
  return readobject(r, LRX_RES_ERR_JSON_FORMAT, LRX_RES_ERR_JSON_SYNTAX, true, [&](const char *key) -> int32_t {
    if (strcmp(key, "iparam") == 0) {
      // The name goes to the string or the integer list once the value shows which.
      ioutils_tvector *name = nullptr;
      const int32_t e0 = fresh(c.task, &name, 1);
      if (e0) return e0;
      const int32_t e = kind(
          [&] {
            ioutils_charvecclear(name);
            return readcstring(r, name);
          },
          [&]() -> int32_t {
            // Peeking leaves the value unread, so the first byte can choose the lists before the
            // matching reader runs. Name, offset and value are then pushed to the same family of
            // lists, which keeps their indices parallel.
            const bool text = peeknonblank(r) == '"';
            vec *names = v[text ? P_ISNAME : P_IINAME], *offs = v[text ? P_ISNAMEOFF : P_IINAMEOFF];
            int32_t e2 = pushi64(c.task, offs, (int64_t)len(names));
            // name was closed by readcstring, so its length includes the NUL and the copy is a
            // complete string.
            if (!e2 && !ioutils_charvecappend(names, len(name), data<char>(name))) e2 = espace(c.task);
            if (e2) return e2;
            if (text) return pushtext(c, v[P_ISVAL], v[P_ISVALOFF]);
            int32_t x = 0;
            e2 = readint(r, &x);
            return e2 ? e2 : pushi32(c.task, v[P_IIVAL], x);
          });
      // kind returns its faults instead of leaving this function, so the temporary name is
      // released on failure as well.
      ioutils_charvecfree(name);
      return e;
    }
    if (strcmp(key, "dparam") == 0)
      return kind([&] { return pushtext(c, v[P_DNAME], v[P_DNAMEOFF]); },
                  [&]() -> int32_t {
                    double x = 0;
                    // Numbers in JSON cannot express these values, so they come as strings; just
                    // the three exact spellings below are accepted.
                    if (peeknonblank(r) == '"') {
                      // The writers' forms of the values that are not finite.
                      ioutils_charvecclear(c.scratch);
                      const int32_t e2 = readcstring(r, c.scratch);
                      if (e2) return e2;
                      const char *w = data<char>(c.scratch);
                      if (strcmp(w, "NaN") == 0)
                        x = __builtin_nan("");
                      else if (strcmp(w, "+Inf") == 0)
                        x = __builtin_inf();
                      else if (strcmp(w, "-Inf") == 0)
                        x = -__builtin_inf();
                      else
                        return esyntax(r);
                    } else {
                      const int32_t e2 = readdouble(r, c.scratch, &x);
                      if (e2) return e2;
                    }
                    return pushdbl(c.task, v[P_DVAL], x);
                  });
    if (strcmp(key, "sparam") == 0)
      return kind([&] { return pushtext(c, v[P_SNAME], v[P_SNAMEOFF]); },
                  [&] { return pushtext(c, v[P_SVAL], v[P_SVALOFF]); });
    return eformat(r);
  });
}

// ---------------------------------------------------------------------------
// Checks and building
// ---------------------------------------------------------------------------

// String k of a string list (offsets without the final one suffice).
const char *text(vec *bytes, vec *offsets, int64_t k) {
  // The offset gives the start and the NUL gives the end, so k must be below the number of strings
  // stored.
  return data<char>(bytes) + data<int64_t>(offsets)[k];
}
// Number of strings of a list read by readstringarray (n+1 offsets).
int64_t numstrings(const vec *offsets) { return len(offsets) ? (int64_t)len(offsets) - 1 : 0; }

// An absent or empty vector passes, as there is nothing to refuse. The bounds are 64-bit because
// the counts they come from are; the upper one is excluded.
bool allin(const vec *v, int64_t lo, int64_t end) {
  const int32_t *x = data<int32_t>(v);
  for (uint64_t k = 0; k < len(v); k++)
    if (x[k] < lo || x[k] >= end) return false;
  return true;
}
bool allin64(const vec *v, int64_t end) {
  const int64_t *x = data<int64_t>(v);
  for (uint64_t k = 0; k < len(v); k++)
    if (x[k] < 0 || x[k] >= end) return false;
  return true;
}
// Every term lower-triangular with both indices in [0, n).
bool lowerterms(const vec *subi, const vec *subj, int64_t n) {
  // The term (2, 1) is accepted and (1, 2) is refused, since the row may not be smaller than the
  // column. The loop stops at the shorter vector, so unequal lengths do not lead past an end.
  const int32_t *i = data<int32_t>(subi), *j = data<int32_t>(subj);
  for (uint64_t k = 0; k < len(subi) && k < len(subj); k++)
    if (i[k] < 0 || i[k] >= n || j[k] < 0 || j[k] >= n || i[k] < j[k]) return false;
  return true;
}

int32_t checkitems(lyraxtask *task, rjsontask *t, bool var, int64_t n) {
  const char *sec = var ? "var" : "con";
  vec *bk = t->v[var ? T_VARBK : T_CONBK], *bl = t->v[var ? T_VARBL : T_CONBL], *bu = t->v[var ? T_VARBU : T_CONBU];
  vec *names = t->v[var ? T_VARNAMEOFF : T_CONNAMEOFF];
  // The length of "bk" defines how many items there are, so bounds without it have nothing to be
  // measured against.
  if (!bk && (bl || bu)) return emissing(task, "bk", sec);
  if (!bk) return 0;  // names and types without bound keys are not used
  if (!bl) return emissing(task, "bl", sec);
  if (!bu) return emissing(task, "bu", sec);
  if ((int64_t)len(bl) != n) return edata(task, var ? "var[bl]" : "con[bl]");
  if ((int64_t)len(bu) != n) return edata(task, var ? "var[bu]" : "con[bu]");
  if (var && t->v[T_VARTYPE] && (int64_t)len(t->v[T_VARTYPE]) != n) return edata(task, "var[type]");
  if (names && numstrings(names) != n) return edata(task, var ? "var[names]" : "con[names]");
  // The counts become 32-bit when the items are appended and numbered, so a larger one is refused
  // before that.
  if (n > INT32_MAX) return edata(task, sec);
  return 0;
}

struct sizes {
  // Each count is the length of one defining vector: the bound keys, the dimensions, the cone
  // types and the stored matrices. The other arrays are checked against these.
  int64_t numvar, numcon, numbarvar, numcone, numsymmat;
};

// The checks of one solution; w is LRX_SOL_ITR, _BAS or _ITG.
int32_t checksolution(lyraxtask *task, rjsontask *t, int32_t w, const sizes &z) {
  rjsonsol *s = t->sol[w];
  // A solution the document does not have needs no check. One that is present must bring both
  // statuses, even if it has no arrays.
  if (!s) return 0;
  static const char *const sec[] = {"solutions[interior]", "solutions[basic]", "solutions[integer]"};
  if (!s->hassolsta) return emissing(task, "solsta", sec[w]);
  if (!s->hasprosta) return emissing(task, "prosta", sec[w]);
  char section[64];
  auto data_ = [&](const char *key) {
    // The text lives in this function's buffer, which is enough because edata is called before the
    // function returns. The longest one, "solutions[interior][barx]", has 25 characters.
    snprintf(section, sizeof section, "%s[%s]", sec[w], key);
    return edata(task, section);
  };
  struct arr {
    int32_t slot;
    const char *key;
    int64_t n;
  };
  if (w == LRX_SOL_BAS) {
    // Arrays that do not belong to a basic solution are refused when their key occurs, even if the
    // array is empty, because the slot pointer is tested and not the length.
    static const int32_t refused[] = {S_SKN, S_SNX, S_BARX, S_BARS};
    static const char *const names[] = {"skn", "snx", "barx", "bars"};
    for (int32_t k = 0; k < 4; k++)
      if (s->v[refused[k]]) return data_(names[k]);
  }
  if (w == LRX_SOL_ITG) {
    // An integer solution carries no dual values, so the dual arrays are refused.
    static const int32_t refused[] = {S_SLX, S_SUX, S_SNX, S_SLC, S_SUC, S_Y, S_BARS};
    static const char *const names[] = {"slx", "sux", "snx", "slc", "suc", "y", "bars"};
    for (int32_t k = 0; k < 7; k++)
      if (s->v[refused[k]]) return data_(names[k]);
  }
  const arr arrays[] = {{S_SKX, "skx", z.numvar}, {S_SKN, "skn", z.numcone}, {S_SKC, "skc", z.numcon},
                        {S_XX, "xx", z.numvar},   {S_XC, "xc", z.numcon},     {S_SLX, "slx", z.numvar},
                        {S_SUX, "sux", z.numvar}, {S_SNX, "snx", z.numvar},   {S_SLC, "slc", z.numcon},
                        {S_SUC, "suc", z.numcon}, {S_Y, "y", z.numcon}};
  // An absent array is allowed, but one that is given must have the full length:
  // lyraxrjson_putsolution hands over bare pointers without a length, and a short array would be
  // read past its end.
  for (const arr &a : arrays)
    if (s->v[a.slot] && (int64_t)len(s->v[a.slot]) != a.n) return data_(a.key);
  const int32_t *dim = data<int32_t>(t->v[T_BVDIM]);
  for (int32_t dual = 0; dual < 2; dual++) {
    vec *off = s->v[dual ? S_BARSOFF : S_BARXOFF];
    if (!off) continue;
    const char *key = dual ? "bars" : "barx";
    // Compared before the loop, which reads one offset past the last variable and one dimension
    // per variable.
    if (numstrings(off) != z.numbarvar) return data_(key);
    const int64_t *o = data<int64_t>(off);
    for (int64_t j = 0; j < z.numbarvar; j++) {
      const int64_t d = dim[j];
      // A symmetric matrix of order d is given by its lower triangle, so for d = 3 the list must
      // have 3 * 4 / 2 = 6 values. d is 64-bit to keep the product from overflowing.
      if (o[j + 1] - o[j] != d * (d + 1) / 2) return data_(key);
    }
  }
  return 0;
}

// Works on the collected record alone and changes nothing in the task. Presence is tested first,
// then equal lengths, then index ranges, so the calls in lyraxrjson_buildtask can use the arrays
// side by side.
int32_t checkall(lyraxtask *task, rjsontask *t, const sizes &z) {
  int32_t e = checkitems(task, t, true, z.numvar);
  if (!e) e = checkitems(task, t, false, z.numcon);
  if (e) return e;
  vec **v = t->v;
  // Matrix variables.
  if (!v[T_BVDIM] && v[T_BVNAMEOFF]) return emissing(task, "dim", "barvar");
  if (v[T_BVNAMEOFF] && numstrings(v[T_BVNAMEOFF]) != z.numbarvar) return edata(task, "barvar[names]");
  if (z.numbarvar > INT32_MAX) return edata(task, "barvar");
  // The objective.
  if ((v[T_CSUBJ] != nullptr) != (v[T_CVAL] != nullptr)) return emissing(task, "c", "objective");
  // Both may be absent, which gives 0 on either side and passes.
  if (len(v[T_CSUBJ]) != len(v[T_CVAL])) return edata(task, "objective[c][val]");
  if (!allin(v[T_CSUBJ], 0, z.numvar)) return edata(task, "objective[c][subj]");
  if (!v[T_QOSUBI] && (v[T_QOSUBJ] || v[T_QOVAL])) return emissing(task, "subi", "objective[Q]");
  if (v[T_QOSUBI] && !v[T_QOSUBJ]) return emissing(task, "subj", "objective[Q]");
  if (v[T_QOSUBI] && !v[T_QOVAL]) return emissing(task, "val", "objective[Q]");
  if (len(v[T_QOSUBI]) != len(v[T_QOVAL]) || len(v[T_QOSUBJ]) != len(v[T_QOVAL]))
    return edata(task, "objective[Q]");
  if (!lowerterms(v[T_QOSUBI], v[T_QOSUBJ], z.numvar)) return edata(task, "objective[Q]");
  if (!allin64(v[T_BARCSUB], z.numsymmat)) return edata(task, "objective[barc]");
  if (!allin(v[T_BARCJ], 0, z.numbarvar)) return edata(task, "objective[barc]");
  // The linear constraint matrix.
  if (!v[T_ASUBI] && (v[T_ASUBJ] || v[T_AVAL])) return emissing(task, "subi", "A");
  if (v[T_ASUBI] && !v[T_ASUBJ]) return emissing(task, "subj", "A");
  if (v[T_ASUBI] && !v[T_AVAL]) return emissing(task, "val", "A");
  if (len(v[T_ASUBI]) != len(v[T_AVAL])) return edata(task, "A[subi]");
  if (len(v[T_ASUBJ]) != len(v[T_AVAL])) return edata(task, "A[subj]");
  if (!allin(v[T_ASUBI], 0, z.numcon)) return edata(task, "A[subi]");
  if (!allin(v[T_ASUBJ], 0, z.numvar)) return edata(task, "A[subj]");
  // Quadratic constraint terms.
  if (!allin(v[T_QK], 0, z.numcon) || !lowerterms(v[T_QSUBI], v[T_QSUBJ], z.numvar)) return edata(task, "Q");
  // barA.
  if (!allin64(v[T_BARASUB], z.numsymmat)) return edata(task, "bara");
  if (!allin(v[T_BARAJ], 0, z.numbarvar) || !allin(v[T_BARAI], 0, z.numcon)) return edata(task, "bara");
  // Cones.
  const bool anycone = v[T_CONENAMEOFF] || v[T_CONEMEMOFF] || v[T_CONEPAR];
  // Without types the number of cones is unknown, so names, members or parameters alone are
  // refused.
  if (!v[T_CONETYPE] && anycone) return emissing(task, "type", "qcone");
  if (v[T_CONETYPE]) {
    // The offsets stand for the member lists here: they exist as soon as "members" has been read,
    // even when each list is empty.
    if (!v[T_CONEMEMOFF]) return emissing(task, "subj", "qcone");
    if (!v[T_CONEPAR]) return emissing(task, "par", "qcone");
    if (v[T_CONENAMEOFF] && numstrings(v[T_CONENAMEOFF]) != z.numcone) return edata(task, "qcone[names]");
    if ((int64_t)len(v[T_CONEPAR]) != z.numcone) return edata(task, "qcone[par]");
    // Each cone needs its own member list.
    if (numstrings(v[T_CONEMEMOFF]) != z.numcone) return edata(task, "qcone[subj]");
    if (!allin(v[T_CONEMEM], 0, z.numvar)) return edata(task, "qcone[subj]");
  }
  // Solutions.
  static const int32_t order[] = {LRX_SOL_BAS, LRX_SOL_ITR, LRX_SOL_ITG};
  for (int32_t w : order)
    if ((e = checksolution(task, t, w, z))) return e;
  return 0;
}

int32_t putnames(lyraxtask *task, vec *bytes, vec *offsets, int64_t n,
                 LRXrescodee (*put)(LRXtask_t, LRXint32t, const char *)) {
  // Names are optional as a whole, and an item whose name is empty is left unnamed. When names are
  // given, the checks have made sure that there are n of them.
  if (!offsets) return 0;
  for (int64_t k = 0; k < n; k++) {
    const char *name = text(bytes, offsets, k);
    if (!name[0]) continue;
    const int32_t e = put(task, (int32_t)k, name);
    if (e) return e;
  }
  return 0;
}

int32_t lyraxrjson_putsolution(rjsonsol *s, int32_t w, lyraxtask *task) {
  // Each step runs if the ones before it succeeded, so the first failure is the one returned.
  // Arrays the document did not give are skipped.
  int32_t e = 0;
  vec **v = s->v;
  if (!e && v[S_SKX]) e = LRX_putskx(task, w, data<int32_t>(v[S_SKX]));
  if (!e && v[S_SKC]) e = LRX_putskc(task, w, data<int32_t>(v[S_SKC]));
  if (!e && v[S_XX]) e = LRX_putxx(task, w, data<double>(v[S_XX]));
  if (!e && v[S_XC]) e = LRX_putxc(task, w, data<double>(v[S_XC]));
  if (!e && v[S_SLX]) e = LRX_putslx(task, w, data<double>(v[S_SLX]));
  if (!e && v[S_SUX]) e = LRX_putsux(task, w, data<double>(v[S_SUX]));
  if (!e && v[S_SLC]) e = LRX_putslc(task, w, data<double>(v[S_SLC]));
  if (!e && v[S_SUC]) e = LRX_putsuc(task, w, data<double>(v[S_SUC]));
  if (!e && v[S_SNX]) e = LRX_putsnx(task, w, data<double>(v[S_SNX]));
  if (!e && v[S_Y]) e = LRX_puty(task, w, data<double>(v[S_Y]));
  for (int32_t dual = 0; dual < 2 && !e; dual++) {
    vec *off = v[dual ? S_BARSOFF : S_BARXOFF];
    if (!off) continue;
    const double *all = data<double>(v[dual ? S_BARS : S_BARX]);
    const int64_t *o = data<int64_t>(off);
    // o[j] is where the packed triangle of matrix variable j starts; its length was checked
    // against the dimension, so just the start is passed on.
    for (int64_t j = 0; j + 1 < (int64_t)len(off) && !e; j++)
      e = dual ? LRX_putbarsj(task, w, (int32_t)j, all + o[j]) : LRX_putbarxj(task, w, (int32_t)j, all + o[j]);
  }
  if (e) return e;
  // A solution given only by its statuses is still a defined solution.
  if (!lyraxsol_isdefined(task, w) && (e = lyraxsol_allocsolution(task, w))) return e;
  // Cone statuses are copied for the interior solution alone, and an empty list is skipped.
  if (w == LRX_SOL_ITR && v[S_SKN] && len(v[S_SKN]) > 0) lyraxsol_copyskn(task, w, data<int32_t>(v[S_SKN]));
  // The statuses the document gives, so that a written solution reads back whole.
  lyraxsol_setprosta(task, w, s->prosta);
  lyraxsol_setsolsta(task, w, s->solsta);
  return 0;
}

// A protected string parameter keeps the task's value. The refusal is
// reported only when the document asks for another value that is not empty:
// the writers put every parameter into a document, the access token always
// as the empty text, and reading such a document back changes nothing.
int32_t putstrparam(lyraxtask *task, int32_t index, const char *value) {
  if (!lyraxparam_isprotectedspar(index)) return LRX_putstrparam(task, index, value);
  const char *current = lyraxparam_getspar(task, index);
  // Neither an empty text nor the value the task already holds asks for a change, so both are
  // accepted without touching the parameter.
  if (!value[0] || strcmp(current ? current : "", value) == 0) return 0;
  return lyraxparam_refuseprotectedspar(task, index);
}

int32_t putparameters(lyraxtask *task, rjsonparam *p) {
  vec **v = p->v;
  int32_t e = 0;
  // Parameters are applied by kind and not in document order: "iparam" entries with string values,
  // then those with integers, then "dparam" and "sparam". Within one kind the order of the
  // document is kept, so the later of two equal names is put last.
  for (int64_t k = 0; k < (int64_t)len(v[P_ISNAMEOFF]) && !e; k++) {
    const char *name = text(v[P_ISNAME], v[P_ISNAMEOFF], k), *value = text(v[P_ISVAL], v[P_ISVALOFF], k);
    int32_t index = 0, x = 0, known = 0, valid = 0;
    constnames_iparfromtext(name, value, &index, &x, &known, &valid);
    // An unknown name is reported through a warning function, and that function's result becomes
    // e, so it decides whether the loop goes on.
    if (!known)
      e = lrxres_report_wrn_param_name_int(__FILE__, __LINE__, task, name);
    else if (!valid)
      e = lrxres_report_wrn_param_str_value(__FILE__, __LINE__, task, value, name);
    else
      e = LRX_putintparam(task, index, x);
  }
  for (int64_t k = 0; k < (int64_t)len(v[P_IINAMEOFF]) && !e; k++) {
    const char *name = text(v[P_IINAME], v[P_IINAMEOFF], k);
    int32_t index = 0, x = 0, known = 0, valid = 0;
    // Just the name matters in this lookup. x and valid are not used, and the value comes from the
    // parallel vector at the same index k.
    constnames_iparfromtext(name, "", &index, &x, &known, &valid);
    if (!known)
      e = lrxres_report_wrn_param_name_int(__FILE__, __LINE__, task, name);
    else
      e = LRX_putintparam(task, index, data<int32_t>(v[P_IIVAL])[k]);
  }
  for (int64_t k = 0; k < (int64_t)len(v[P_DNAMEOFF]) && !e; k++) {
    const char *name = text(v[P_DNAME], v[P_DNAMEOFF], k);
    int32_t index = 0, known = 0, valid = 0;
    double x = 0;
    // As for the integer entries, the lookup supplies the index and whether the name is known; the
    // value was already converted while reading.
    constnames_dparfromtext(name, "", &index, &x, &known, &valid);
    if (!known)
      e = lrxres_report_wrn_param_name_dou(__FILE__, __LINE__, task, name);
    else
      e = LRX_putdouparam(task, index, data<double>(v[P_DVAL])[k]);
  }
  for (int64_t k = 0; k < (int64_t)len(v[P_SNAMEOFF]) && !e; k++) {
    const char *name = text(v[P_SNAME], v[P_SNAMEOFF], k), *value = text(v[P_SVAL], v[P_SVALOFF], k);
    int32_t index = 0, known = 0;
    constnames_sparfromtext(name, &index, &known);
    if (!known)
      e = lrxres_report_wrn_param_name_str(__FILE__, __LINE__, task, name);
    else
      e = putstrparam(task, index, value);
  }
  return e;
}

int32_t lyraxrjson_buildtask(rjsontask *t, lyraxtask *task) {
  vec **v = t->v;
  int32_t e = 0;
  if (v[T_NAME] && (e = LRX_puttaskname(task, data<char>(v[T_NAME])))) return e;
  sizes z;
  // Absent vectors have length 0, so a document without a section simply yields a count of 0 and
  // the matching block below is skipped.
  z.numvar = (int64_t)len(v[T_VARBK]);
  z.numcon = (int64_t)len(v[T_CONBK]);
  z.numbarvar = (int64_t)len(v[T_BVDIM]);
  z.numcone = (int64_t)len(v[T_CONETYPE]);
  z.numsymmat = (int64_t)len(v[T_MSDIM]);
  // Done before the task is cleared, so a document refused by these checks leaves the problem data
  // of the task in place.
  if ((e = checkall(task, t, z))) return e;

  if ((e = lyraxdat_cleartask(task))) return e;
  const int32_t n = (int32_t)z.numvar, m = (int32_t)z.numcon;
  // Items are created before anything that refers to them: variables before cones and objective
  // terms, and both variables and constraints before the matrix entries.
  if (n > 0) {
    e = LRX_appendvars(task, n);
    if (!e) e = LRX_putvarboundslice(task, 0, n, data<int32_t>(v[T_VARBK]), data<double>(v[T_VARBL]),
                                     data<double>(v[T_VARBU]));
    for (int32_t j = 0; j < n && !e && v[T_VARTYPE]; j++) e = LRX_putvartype(task, j, data<int32_t>(v[T_VARTYPE])[j]);
    if (!e) e = putnames(task, v[T_VARNAME], v[T_VARNAMEOFF], n, LRX_putvarname);
  }
  if (!e && m > 0) {
    e = LRX_appendcons(task, m);
    if (!e) e = LRX_putconboundslice(task, 0, m, data<int32_t>(v[T_CONBK]), data<double>(v[T_CONBL]),
                                     data<double>(v[T_CONBU]));
    if (!e) e = putnames(task, v[T_CONNAME], v[T_CONNAMEOFF], m, LRX_putconname);
  }
  if (!e && z.numbarvar > 0) {
    e = LRX_appendbarvars(task, (int32_t)z.numbarvar, data<int32_t>(v[T_BVDIM]));
    if (!e) e = putnames(task, v[T_BVNAME], v[T_BVNAMEOFF], z.numbarvar, LRX_putbarvarname);
  }
  if (!e && z.numcone > 0) {
    const int64_t *o = data<int64_t>(v[T_CONEMEMOFF]);
    const int32_t *mem = data<int32_t>(v[T_CONEMEM]);
    // The members of cone k are the o[k + 1] - o[k] entries that start at mem + o[k]. With the
    // offsets 0, 3, 5 the second cone takes two members, starting at position 3.
    for (int64_t k = 0; k < z.numcone && !e; k++)
      e = LRX_appendcone(task, data<int32_t>(v[T_CONETYPE])[k], data<double>(v[T_CONEPAR])[k],
                         (int32_t)(o[k + 1] - o[k]), mem + o[k]);
    if (!e) e = putnames(task, v[T_CONENAME], v[T_CONENAMEOFF], z.numcone, LRX_putconename);
  }
  // The stored matrices come before the "barc" and "bara" terms below, which refer to them by
  // index. They are appended in the order of the document, the order in which checkall counted
  // them.
  for (int64_t k = 0; k < z.numsymmat && !e; k++) {
    const int64_t *o = data<int64_t>(v[T_MSOFF]);
    int64_t idx = 0;
    e = LRX_appendsparsesymmat(task, data<int32_t>(v[T_MSDIM])[k], o[k + 1] - o[k], data<int32_t>(v[T_MSSUBI]) + o[k],
                               data<int32_t>(v[T_MSSUBJ]) + o[k], data<double>(v[T_MSVAL]) + o[k], &idx);
  }
  // Without a "sense" member no objective sense is set here, which is why the record carries the
  // hassense flag.
  if (!e && t->hassense) e = LRX_putobjsense(task, t->sense);
  if (!e && v[T_OBJNAME]) e = LRX_putobjname(task, data<char>(v[T_OBJNAME]));
  if (!e) e = LRX_putcfix(task, t->cfix);
  if (!e && v[T_CSUBJ]) e = LRX_putclist(task, (int32_t)len(v[T_CSUBJ]), data<int32_t>(v[T_CSUBJ]), data<double>(v[T_CVAL]));
  if (!e && v[T_QOSUBI])
    e = LRX_putqobj(task, (int32_t)len(v[T_QOVAL]), data<int32_t>(v[T_QOSUBI]), data<int32_t>(v[T_QOSUBJ]),
                    data<double>(v[T_QOVAL]));
  // The index list has one element per entry and the offsets one more, so o[k + 1] exists for the
  // last entry too.
  for (int64_t k = 0; k < (int64_t)len(v[T_BARCJ]) && !e; k++) {
    const int64_t *o = data<int64_t>(v[T_BARCOFF]);
    e = LRX_putbarcj(task, data<int32_t>(v[T_BARCJ])[k], o[k + 1] - o[k], data<int64_t>(v[T_BARCSUB]) + o[k],
                     data<double>(v[T_BARCW]) + o[k]);
  }
  if (!e && len(v[T_AVAL]) > 0)
    e = LRX_putaijlist64(task, (int64_t)len(v[T_AVAL]), data<int32_t>(v[T_ASUBI]), data<int32_t>(v[T_ASUBJ]),
                         data<double>(v[T_AVAL]));
  for (int64_t k = 0; k < (int64_t)len(v[T_QK]) && !e; k++) {
    const int64_t *o = data<int64_t>(v[T_QOFF]);
    e = LRX_putqconk(task, data<int32_t>(v[T_QK])[k], (int32_t)(o[k + 1] - o[k]), data<int32_t>(v[T_QSUBI]) + o[k],
                     data<int32_t>(v[T_QSUBJ]) + o[k], data<double>(v[T_QVAL]) + o[k]);
  }
  for (int64_t k = 0; k < (int64_t)len(v[T_BARAI]) && !e; k++) {
    const int64_t *o = data<int64_t>(v[T_BARAOFF]);
    e = LRX_putbaraij(task, data<int32_t>(v[T_BARAI])[k], data<int32_t>(v[T_BARAJ])[k], o[k + 1] - o[k],
                      data<int64_t>(v[T_BARASUB]) + o[k], data<double>(v[T_BARAW]) + o[k]);
  }
  static const int32_t order[] = {LRX_SOL_BAS, LRX_SOL_ITR, LRX_SOL_ITG};
  // Solutions follow the complete problem, because their arrays are measured by its variables,
  // constraints and cones.
  for (int32_t w : order)
    if (!e && t->sol[w]) e = lyraxrjson_putsolution(t->sol[w], w, task);
  // Parameters go in last, after the problem and its solutions.
  if (!e && t->par) e = putparameters(task, t->par);
  return e;
}

}  // namespace

// The stream's read callback for files. Reaching the end of the file is not a failure, so the
// bytes read up to it are still delivered; another status returns 0, the same count as when
// nothing is left.
uint64_t lyraxrjson_fileread(void *file, void *buffer, uint64_t size) {
  int32_t status = 0;
  const int64_t n = sysfile_readbytes(static_cast<sysfile *>(file), buffer, (int64_t)size, &status);
  if (status != SYSFILE_OK && status != SYSFILE_ERR_EOF) return 0;
  return n > 0 ? (uint64_t)n : 0;
}

// The stream's read callback for text in memory. A source of 10000 bytes read in pieces of 4096
// gives 4096, 4096, 1808 and then 0, with position remembering the progress between calls.
uint64_t lyraxrjson_stringread(void *source, void *buffer, uint64_t size) {
  auto *src = static_cast<lyraxrjson_stringsource *>(source);
  uint64_t n = src->length - src->position;
  if (n > size) n = size;
  memcpy(buffer, src->text + src->position, n);
  src->position += n;
  return n;
}

int32_t lyraxrjson_readtask(lyraxtask *task, stream *s) {
  sysenv *sys = task->sys;
  rjsontask *t = SYSENV_CALLOC(sys, rjsontask, 1);
  // Nothing has been allocated yet, so this is the one place that may return without the cleanup
  // at the end.
  if (!t) return espace(task);
  rjsonreader r{1, 1, s, task, fegetround() == FE_TONEAREST};
  ctx c{&r, t, nullptr, task};
  int32_t e = fresh(task, &c.scratch, 1);
  if (!e)
    e = readobject(&r, LRX_RES_ERR_JSON_FORMAT, LRX_RES_ERR_JSON_FORMAT, false, [&](const char *key) -> int32_t {
      // The information section must be an array or an object, and its content is passed over.
      if (strcmp(key, "Task/INFO") == 0) return skipcompound(&r);
      if (strcmp(key, "Task/name") == 0) {
        const int32_t e2 = fresh(task, c.v(T_NAME), 1);
        return e2 ? e2 : readcstring(&r, *c.v(T_NAME));
      }
      if (strcmp(key, "Task/data") == 0) return lyraxrjson_readdata(c);
      if (strcmp(key, "Task/solutions") == 0) return readsolutions(c);
      if (strcmp(key, "Task/parameters") == 0) return lyraxrjson_readparameters(c);
      // Unknown sections are skipped but still have to be well formed. Reading ends at the closing
      // brace of the outer object; what follows it is not looked at.
      return skipvalue(&r);
    });
  // The task is built after the whole document has been read without a fault, so a syntax error
  // near the end leaves the task's contents as they were.
  if (!e) e = lyraxrjson_buildtask(t, task);
  // From here on success and failure take the same path: the scratch vector and the record are
  // released, whatever part of them was filled.
  if (c.scratch) ioutils_charvecfree(c.scratch);
  freetask(sys, t);
  return e;
}

int32_t lyraxrjson_readfile(lyraxtask *task, sysfile *file) {
  stream *s = stream_create(task->sys, 4096, file, lyraxrjson_fileread, nullptr);
  if (!s) return espace(task);
  // The stream is freed whatever the result, and the reader's code is returned after that.
  const int32_t e = lyraxrjson_readtask(task, s);
  stream_free(s);
  return e;
}

extern "C" {

LRXrescodee LRX_readjsonstring(LRXtask_t task, const char *data) {
  // Comes before strlen and task->sys below, which need a usable string and task.
  int32_t e = lyraxdef_checktask(task, {LYRAXDEF_ARRAY(data, 1)});
  if (e) return e;
  // src refers to the caller's text without copying it and lives in this function's frame. The
  // stream keeps a pointer to it for the callback, so the stream must not outlive this call.
  lyraxrjson_stringsource src{data, 0, strlen(data)};
  stream *s = stream_create(task->sys, 4096, &src, lyraxrjson_stringread, nullptr);
  if (!s) return espace(task);
  e = lyraxrjson_readtask(task, s);
  stream_free(s);
  return e;
}

}  // extern "C"
