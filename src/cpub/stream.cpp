// Buffered streams, text sinks and the message formatter.
#include "cpub/stream.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cpub/sysenv.h"
#include "cpub/unicodeio.h"

// ---------------------------------------------------------------------------
// Streams
// ---------------------------------------------------------------------------

stream *stream_create(sysenv *sys, uint64_t bufsize, void *handle, stream_readfn readfn, stream_writefn writefn) {
  // A stream works in one direction: exactly one callback must be given, and both or neither is
  // refused. A buffer of size zero could never accept a byte, so it is refused too.
  if ((readfn == nullptr) == (writefn == nullptr) || bufsize == 0) return nullptr;
  stream *s = SYSENV_CALLOC(sys, stream, 1);
  if (!s) return nullptr;
  s->buffer = SYSENV_CALLOC(sys, unsigned char, bufsize);
  if (!s->buffer) {
    SYSENV_FREE(sys, s);
    return nullptr;
  }
  s->handle = handle;
  s->readfn = readfn;
  s->writefn = writefn;
  s->sys = sys;
  s->size = bufsize;
  return s;
}

// Hands pending output to the write callback before the buffer goes. The handle stays the caller's
// to close.
void stream_free(stream *s) {
  if (!s) return;
  stream_flush(s);
  sysenv *sys = s->sys;
  SYSENV_FREE(sys, s->buffer);
  SYSENV_FREE(sys, s);
}

int32_t stream_canread(const stream *s) { return s && s->readfn ? 1 : 0; }
int32_t stream_canwrite(const stream *s) { return s && s->writefn ? 1 : 0; }
uint64_t stream_bytecount(const stream *s) { return s ? s->count : 0; }

// A return of 0 does not promise an empty buffer: a callback that takes only part leaves the tail
// pending. Input streams and empty buffers have nothing to do and also give 0.
int32_t stream_flush(stream *s) {
  if (!s) return 0;
  if (s->error) return -1;
  if (!s->writefn || s->fill == 0) return 0;
  uint64_t took = s->writefn(s->handle, s->buffer, s->fill);
  if (took >= s->fill) {
    s->fill = 0;
    return 0;
  }
  if (took == 0) {
    // A callback that takes nothing marks the stream as failed for good; later writes and flushes
    // give up at once.
    s->error = 1;
    return -1;
  }
  // Part taken: the tail stays pending for the next flush.
  memmove(s->buffer, s->buffer + took, s->fill - took);
  s->fill -= took;
  return 0;
}

// Flushes only when the buffer is full, so a byte is normally just stored. The value is cut to its
// low 8 bits.
int32_t stream_putc(stream *s, int32_t byte) {
  if (s->error) return -1;
  if (s->fill >= s->size && stream_flush(s) != 0) return -1;
  if (s->fill >= s->size) return -1;  // a partial flush left no room
  s->buffer[s->fill++] = (unsigned char)byte;
  s->count++;
  return 0;
}

// Reports all or nothing: the result is count on success and 0 on failure, even if some bytes were
// already buffered or handed over.
uint64_t stream_write(stream *s, const void *bytes, uint64_t count) {
  if (s->error || !s->writefn) return 0;
  const unsigned char *src = static_cast<const unsigned char *>(bytes);
  // With 10 bytes of room and 250 to write, 10 top up the buffer, the buffer is flushed, and the
  // other 240 go straight to the callback without a further copy.
  uint64_t room = s->size - s->fill;
  uint64_t first = count < room ? count : room;
  if (first) memcpy(s->buffer + s->fill, src, first);
  s->fill += first;
  uint64_t rest = count - first;
  if (rest) {
    if (stream_flush(s) != 0) return 0;
    uint64_t took = s->writefn(s->handle, src + first, rest);
    // The unwritten remainder is not kept in the buffer, so a short direct write is a permanent
    // error.
    if (took < rest) {
      s->error = 1;
      return 0;
    }
  }
  s->count += count;
  return count;
}

uint64_t stream_puts(stream *s, const char *text) { return stream_write(s, text, strlen(text)); }

namespace {
// Refills an exhausted input buffer through one read callback; false at the end.
bool refill(stream *s) {
  uint64_t got = s->readfn(s->handle, s->buffer, s->size);
  // Guards against a callback that reports more than it was asked for; otherwise reads would run
  // past the buffer.
  if (got > s->size) got = s->size;
  s->fill = got;
  s->readpos = 0;
  return got != 0;
}
}  // namespace

int32_t stream_getc(stream *s) {
  s->count++;
  if (s->readpos >= s->fill && !refill(s)) return -1;
  return s->buffer[s->readpos++];
}

// May refill the buffer but consumes nothing, so the next stream_getc() returns the same byte. The
// end gives -1.
int32_t stream_peekc(stream *s) {
  if (s->readpos >= s->fill && !refill(s)) return -1;
  return s->buffer[s->readpos];
}

// Takes what is buffered and then calls the read callback at most once, so a short result does not
// have to mean the end of input; stream_readfull() keeps asking.
uint64_t stream_read(stream *s, void *dst, uint64_t count) {
  unsigned char *d = static_cast<unsigned char *>(dst);
  uint64_t avail = s->fill - s->readpos;
  uint64_t n = count < avail ? count : avail;
  if (n) memcpy(d, s->buffer + s->readpos, n);
  s->readpos += n;
  if (n < count) {
    // Reads straight into dst. The buffer is used up at this point, so the order of bytes is kept.
    uint64_t got = s->readfn(s->handle, d + n, count - n);
    if (got > count - n) got = count - n;
    n += got;
  }
  s->count += n;
  return n;
}

// Like stream_read(), but it repeats the callback until count is met or the callback gives 0. A
// short result therefore means that the input had no more to give.
uint64_t stream_readfull(stream *s, void *dst, uint64_t count) {
  unsigned char *d = static_cast<unsigned char *>(dst);
  uint64_t avail = s->fill - s->readpos;
  uint64_t n = count < avail ? count : avail;
  if (n) memcpy(d, s->buffer + s->readpos, n);
  s->readpos += n;
  while (n < count) {
    uint64_t got = s->readfn(s->handle, d + n, count - n);
    if (got == 0) break;
    if (got > count - n) got = count - n;
    n += got;
  }
  s->count += n;
  return n;
}

// Discards through the buffer, so it needs no seeking. It returns how much was really skipped,
// which is less than count at the end of input and 0 for an output stream.
uint64_t stream_skip(stream *s, uint64_t count) {
  if (!s || !s->readfn) return 0;
  uint64_t done = 0;
  while (done < count) {
    if (s->readpos >= s->fill && !refill(s)) break;
    uint64_t avail = s->fill - s->readpos;
    uint64_t n = count - done < avail ? count - done : avail;
    s->readpos += n;
    done += n;
  }
  s->count += done;
  return done;
}

// Keeps the newline in dst, so a line without one was either cut by size or ended the input. size
// includes the NUL, and a result of 0 with size above 1 means the end.
uint64_t stream_getline(stream *s, char *dst, uint64_t size) {
  if (size == 0) return 0;
  uint64_t n = 0;
  while (n < size - 1) {
    int32_t c = stream_getc(s);
    if (c < 0) break;
    dst[n++] = (char)c;
    if (c == '\n') break;
  }
  dst[n] = '\0';
  return n;
}

uint64_t stream_copyall(stream *in, stream *out) {
  uint64_t total = 0;
  // Bytes already buffered come first in the input, so they must go out before the buffer is
  // reused for direct reads.
  if (in->readpos < in->fill) {
    total += stream_write(out, in->buffer + in->readpos, in->fill - in->readpos);
  }
  in->readpos = in->fill = 0;
  for (;;) {
    uint64_t got = in->readfn(in->handle, in->buffer, in->size);
    if (got == 0) break;
    // The input's own buffer serves as the transfer area, so the copy allocates nothing.
    if (got > in->size) got = in->size;
    total += stream_write(out, in->buffer, got);
  }
  in->readpos = in->fill = 0;
  return total;
}

uint64_t stream_copyn(stream *in, stream *out, uint64_t count) {
  uint64_t total = 0;
  uint64_t avail = in->fill - in->readpos;
  uint64_t n = count < avail ? count : avail;
  if (n) {
    total += stream_write(out, in->buffer + in->readpos, n);
    in->readpos += n;
  }
  // Direct reads bypass the buffer, which is empty by now when more is wanted.
  while (total < count) {
    uint64_t want = count - total;
    // Asks for no more than is still wanted, so the input is left right after the last copied byte
    // and nothing needs to be put back.
    if (want > in->size) want = in->size;
    uint64_t got = in->readfn(in->handle, in->buffer, want);
    if (got == 0) break;
    if (got > want) got = want;
    in->count += got;
    total += stream_write(out, in->buffer, got);
    // These bytes have gone to the output, so the buffer is marked empty to keep a later read from
    // delivering them again.
    in->readpos = in->fill = 0;
  }
  return total;
}

// ---------------------------------------------------------------------------
// Text sinks
// ---------------------------------------------------------------------------

strsink *stream_strsinkcreate(sysenv *sys, uint64_t capacity) {
  if (capacity == 0) capacity = 256;
  strsink *k = SYSENV_CALLOC(sys, strsink, 1);
  if (!k) return nullptr;
  // One byte more than capacity is allocated. Since writes also stop at capacity - 1, the
  // terminator has a place at all times.
  k->text = SYSENV_CALLOC(sys, char, capacity + 1);
  if (!k->text) {
    SYSENV_FREE(sys, k);
    return nullptr;
  }
  k->sys = sys;
  k->capacity = capacity;
  return k;
}

void stream_strsinkfree(strsink *k) {
  if (!k) return;
  sysenv *sys = k->sys;
  SYSENV_FREE(sys, k->text);
  SYSENV_FREE(sys, k);
}

// Makes room for count more bytes and a terminator, but reports nothing: when memory is short the
// old block stays, and the caller must look at the capacity it has.
void stream_strsinkreserve(strsink *k, uint64_t count) {
  uint64_t need = k->length + count + 1;
  if (need < k->length) return;  // wrapped: cannot be met
  if (k->capacity >= need) return;
  // Growth adds the need to the old capacity. With capacity 256, length 250 and count 20, need is
  // 271 and the new capacity 527, larger than the doubled 512.
  uint64_t twice = 2 * k->capacity, plus = k->capacity + need;
  uint64_t cap = twice > plus ? twice : plus;
  // The new block is obtained before the old one is freed, so a failed allocation leaves the text
  // intact.
  char *t = SYSENV_CALLOC(k->sys, char, cap + 1);
  if (!t) return;  // the text is cut at what still fits
  memcpy(t, k->text, k->length);
  SYSENV_FREE(k->sys, k->text);
  k->text = t;
  k->capacity = cap;
}

// Has the parameters and result with which streams call their write callback, so a sink can be the
// handle of an output stream. A result below count tells that stream that the sink could not grow.
uint64_t stream_strsinkwrite(void *handle, const void *bytes, uint64_t count) {
  strsink *k = static_cast<strsink *>(handle);
  stream_strsinkreserve(k, count);
  // One byte stays reserved for the terminator, so length never exceeds capacity - 1 and this
  // subtraction cannot wrap.
  uint64_t room = k->capacity - 1 - k->length;
  uint64_t n = count < room ? count : room;
  memcpy(k->text + k->length, bytes, n);
  k->length += n;
  return n;
}

// Writes the terminator at this point because appending does not. The pointer belongs to the sink
// and goes stale when a later write makes it grow or when the sink is freed.
char *stream_strsinktext(strsink *k) {
  if (!k) return nullptr;
  k->text[k->length] = '\0';
  return k->text;
}

// Keeps the allocated block, so a sink that is reused does not have to grow again.
void stream_strsinkreset(strsink *k) {
  if (!k) return;
  k->length = 0;
  k->readpos = 0;
}

uint64_t stream_strsinklen(const strsink *k) { return k ? k->length : 0; }

// ---------------------------------------------------------------------------
// Formatter
// ---------------------------------------------------------------------------

streamfmt *stream_fmtcreate(sysenv *sys, stream *out) {
  streamfmt *f = SYSENV_CALLOC(sys, streamfmt, 1);
  if (!f) return nullptr;
  f->out = out;
  f->sys = sys;
  return f;
}

// Frees only the formatter; the output stream is neither flushed nor freed, and its pending bytes
// remain its owner's concern.
void stream_fmtfree(streamfmt *f) {
  if (!f) return;
  sysenv *sys = f->sys;
  SYSENV_FREE(sys, f);
}

// Counts all that went through the output stream, including bytes written to it without this
// formatter.
uint64_t stream_fmtbytecount(const streamfmt *f) { return f->out->count; }

// Bit 0 of mode makes stream_fmtnewline() flush after each newline; other bits are left alone.
void stream_fmtsetflushnl(streamfmt *f, int32_t flag) {
  if (flag)
    f->mode |= 1;
  else
    f->mode &= ~1;
}

int32_t stream_fmtnooutput() { return -1; }

uint64_t stream_wstrlen(const int32_t *text) {
  if (!text) return 0;
  uint64_t n = 0;
  while (text[n]) n++;
  return n;
}

namespace {

// The fast path of the output stream: store, advance, count.
inline int32_t put(stream *s, int32_t c) {
  // A full or failed stream falls through to stream_putc(), which flushes or reports the error.
  if (s->fill < s->size && !s->error) {
    s->buffer[s->fill++] = (unsigned char)c;
    s->count++;
    return 0;
  }
  return stream_putc(s, c);
}

inline int32_t putbytes(stream *s, const char *p, uint64_t n) {
  if (n <= s->size - s->fill && !s->error) {
    memcpy(s->buffer + s->fill, p, n);
    s->fill += n;
    s->count += n;
    return 0;
  }
  // Text that does not fit goes byte by byte, so stream_putc() can flush whenever the buffer
  // fills. Bytes stored before a failure are not taken back.
  for (uint64_t i = 0; i < n; i++)
    if (stream_putc(s, (unsigned char)p[i]) != 0) return -1;
  return 0;
}

int32_t putcodepoint(stream *s, int32_t c) {
  if (c < 0) return -1;
  if (c < 0x80) return put(s, c);
  unsigned char b[6];
  int32_t n = unicodeio_encode((uint32_t)c, b);
  return putbytes(s, reinterpret_cast<const char *>(b), (uint64_t)n);
}

// The fill is a code point, so a non-ASCII one takes several bytes per column. A count of zero
// writes nothing.
int32_t putfill(stream *s, int32_t c, int64_t n) {
  for (int64_t i = 0; i < n; i++)
    if (putcodepoint(s, c) != 0) return -1;
  return 0;
}

// How the pad is split by each family of writers.
enum padkind { PAD_INT, PAD_STR, PAD_PUTS, PAD_F, PAD_E };

// Splits the pad for text of the given length. Returns -1 for a justification
// that the writer refuses.
int32_t splitpad(const streamfmt *f, padkind kind, int64_t length, int64_t *lead, int64_t *trail) {
  *lead = *trail = 0;
  // The mark, not the value, tells whether this item was given a justification, because f->just
  // keeps the value of earlier items.
  bool given = (f->marks & STREAMFMT_JUST) != 0;
  int32_t j;
  if (given) {
    j = f->just;
    // Numbers in floating point fall back to right justification for an unknown value, while the
    // other writers fail. The check applies even without a width.
    if (j < 0 || j > 2) {
      if (kind == PAD_F || kind == PAD_E)
        j = 2;
      else
        return -1;
    }
  } else {
    switch (kind) {
      case PAD_INT:
      case PAD_PUTS:
      case PAD_F:
        j = 2;
        break;
      case PAD_STR:
        j = 0;
        break;
      default:  // %e follows the last justification given to the formatter
        j = f->just == 2 ? 2 : f->just == 1 ? 1 : 0;
        break;
    }
  }
  // Text that fills or exceeds the width is written whole, without pads.
  if (!(f->marks & STREAMFMT_WIDTH) || length >= f->width) return 0;
  int64_t pad = (int64_t)f->width - length;
  if (j == 0)
    *trail = pad;
  else if (j == 1) {
    *trail = pad / 2;
    *lead = pad - pad / 2;
  } else
    *lead = pad;
  return 0;
}

int32_t leadfill(const streamfmt *f) { return (f->marks & STREAMFMT_LFILL) ? f->lfill : ' '; }
int32_t trailfill(const streamfmt *f) { return (f->marks & STREAMFMT_TFILL) ? f->tfill : ' '; }

// Writes sign and text with the pads of the given kind.
int32_t padded(streamfmt *f, padkind kind, char sign, const char *text, uint64_t len) {
  int64_t lead, trail;
  // The sign takes up a column of the width.
  int64_t length = (int64_t)len + (sign ? 1 : 0);
  if (splitpad(f, kind, length, &lead, &trail) != 0) return -1;
  stream *s = f->out;
  // Leading fill precedes the sign: -42 in width 6 with fill '0', right-justified, becomes
  // "000-42".
  if (putfill(s, leadfill(f), lead) != 0) return -1;
  if (sign && put(s, sign) != 0) return -1;
  if (putbytes(s, text, len) != 0) return -1;
  return putfill(s, trailfill(f), trail);
}

// Builds the digits backwards from the end of the buffer, so they need no reversal. A negative
// number keeps its sign in every base: -255 in base 1 gives "-ff", not a bit pattern.
int32_t writeint(streamfmt *f, uint64_t mag, bool negative) {
  char digits[72];
  char *end = digits + sizeof digits, *p = end;
  int32_t base = (f->marks & STREAMFMT_BASE) ? f->base : 0;
  if (mag == 0) {
    *--p = '0';
  } else if (base == 0) {
    if (mag < 4294967296ull) {  // the 32-bit loop is cheaper
      uint32_t m = (uint32_t)mag;
      while (m) {
        *--p = (char)('0' + m % 10);
        m /= 10;
      }
    } else {
      while (mag) {
        *--p = (char)('0' + mag % 10);
        mag /= 10;
      }
    }
  } else if (base >= 1 && base <= 3) {
    // Bits per digit, indexed by base. For 42 in base 1, 42 & 15 gives 'a' and the remaining 2
    // gives "2a".
    static const int shift[4] = {0, 4, 3, 1};
    int sh = shift[base];
    uint64_t mask = (1u << sh) - 1;
    while (mag) {
      *--p = "0123456789abcdef"[mag & mask];
      mag >>= sh;
    }
  }
  char sign = negative ? '-' : (f->marks & STREAMFMT_PLUS) ? '+' : 0;
  int32_t r = padded(f, PAD_INT, sign, p, (uint64_t)(end - p));
  // Options hold for one item, so every writer clears the marks before it returns.
  f->marks = 0;
  return r;
}

bool isascii_text(const char *t) {
  for (; *t; t++)
    if ((unsigned char)*t >= 128) return false;
  return true;
}

int32_t writestr(streamfmt *f, padkind kind, const char *text) {
  int32_t r = 0;
  uint64_t len = strlen(text);
  int64_t lead, trail;
  stream *s = f->out;
  // Padding counts bytes as columns, which is right only for ASCII, so any other text with a width
  // is refused with -2. Without a width, any bytes pass.
  if ((f->marks & STREAMFMT_WIDTH) && !isascii_text(text)) {
    r = -2;
  } else if (splitpad(f, kind, (int64_t)len, &lead, &trail) != 0) {
    r = -1;
  } else if (lead && putfill(s, leadfill(f), lead) != 0) {
    r = -1;
  } else {
    const char *p = text, *end = text + len;
    while (r == 0 && p < end) {
      // The text is split at newlines so that each goes through stream_fmtnewline() and can
      // trigger a flush; the runs between are copied whole.
      const char *nl = static_cast<const char *>(memchr(p, '\n', (size_t)(end - p)));
      uint64_t n = nl ? (uint64_t)(nl - p) : (uint64_t)(end - p);
      if (putbytes(s, p, n) != 0) {
        r = -1;
        break;
      }
      p += n;
      if (nl) {
        if (stream_fmtnewline(f) != 0) r = -1;
        p++;
      }
    }
    if (r == 0 && trail && putfill(s, trailfill(f), trail) != 0) r = -1;
  }
  f->marks = 0;
  return r;
}

}  // namespace

// The result covers storing the newline only. A flush that fails marks the stream, and the next
// write then returns -1.
int32_t stream_fmtnewline(streamfmt *f) {
  int32_t r = put(f->out, '\n');
  if (r == 0 && (f->mode & 1)) stream_flush(f->out);
  return r;
}

int32_t stream_fmtcodepoint(streamfmt *f, int32_t codepoint) { return putcodepoint(f->out, codepoint); }

int32_t stream_fmtmagnitude32(streamfmt *f, uint32_t magnitude, int32_t sign) {
  return writeint(f, magnitude, sign < 0);
}

int32_t stream_fmtint32(streamfmt *f, int32_t value) {
  // Unsigned negation also works for the smallest value: INT32_MIN gives 2147483648, which int32_t
  // cannot hold.
  uint32_t mag = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
  return stream_fmtmagnitude32(f, mag, value < 0 ? -1 : 1);
}

int32_t stream_fmtuint32(streamfmt *f, uint32_t value) { return stream_fmtmagnitude32(f, value, 1); }

int32_t stream_fmtint64(streamfmt *f, int64_t value) {
  uint64_t mag = value < 0 ? 0ull - (uint64_t)value : (uint64_t)value;
  if (mag < 4294967296ull) return stream_fmtmagnitude32(f, (uint32_t)mag, value < 0 ? -1 : 1);
  return writeint(f, mag, value < 0);
}

int32_t stream_fmtuint64(streamfmt *f, uint64_t value) {
  if (value < 4294967296ull) return stream_fmtmagnitude32(f, (uint32_t)value, 1);
  return writeint(f, value, false);
}

// Gives a fixed 18 characters, "0x" and 16 digits with leading zeros, so 0x1f ends in "1f" after
// 14 zeros. Base and plus options have no effect; width, justification and fills do.
int32_t stream_fmtpointer(streamfmt *f, uintptr_t value) {
  char text[19];
  text[0] = '0';
  text[1] = 'x';
  uint64_t v = (uint64_t)value;
  for (int i = 17; i >= 2; i--) {
    text[i] = "0123456789abcdef"[v & 15];
    v >>= 4;
  }
  int32_t r = padded(f, PAD_INT, 0, text, 18);
  f->marks = 0;
  return r;
}

int32_t stream_fmtdouble(streamfmt *f, double x) {
  int32_t r;
  // Without the mark set by the "%e" and "%f" cases, a direct call uses the fixed form whatever
  // expstyle holds.
  bool eform = (f->marks & STREAMFMT_FLOAT) && f->expstyle != 0;
  int32_t p;
  // The longest text is a %f of the largest double: 309 digits, point, 15 decimals.
  char text[400];
  // Precision means decimals after the point in both forms. Values above 15 are lowered to 15, and
  // a negative one fails without writing.
  if (f->marks & STREAMFMT_PREC) {
    p = f->prec;
    if (p < 0) {
      f->marks = 0;
      return -1;
    }
    if (p > 15) p = 15;
  } else {
    p = eform ? 15 : 5;
  }
  // std::to_chars gives the correctly rounded digits of printf's %.*e and %.*f, always with a "."
  // and without printf's locale and format parsing, which dominated number-heavy writers.
  const std::to_chars_result tc = std::to_chars(text, text + sizeof text - 1, std::fabs(x),
                                                eform ? std::chars_format::scientific : std::chars_format::fixed, p);
  uint64_t len = tc.ec == std::errc() ? (uint64_t)(tc.ptr - text) : 0;
  text[len] = '\0';
  // Infinity and NaN must skip this part: they start with a letter, which the point replacement
  // would overwrite.
  if (std::isfinite(x)) {
    // Whatever the locale made of the decimal point, write ".".
    uint64_t i = 0;
    while (i < len && text[i] >= '0' && text[i] <= '9') i++;
    if (i < len && text[i] != 'e') text[i] = '.';
    if (eform && (!(f->marks & STREAMFMT_PREC) || (f->marks & STREAMFMT_DROPEXP))) {
      char *e = strchr(text, 'e');
      if (e && !(f->marks & STREAMFMT_PREC)) {
        // Trailing zeros of the fraction go, and the point when none remains.
        char *q = e;
        char *point = strchr(text, '.');
        // Without a precision, "2.500000000000000e+00" shrinks to "2.5e+00", and for 2.0 the point
        // goes as well, giving "2e+00".
        if (point && point < e) {
          while (q > point + 1 && q[-1] == '0') q--;
          if (q == point + 1) q = point;
          memmove(q, e, strlen(e) + 1);
          e = q;
        }
      }
      if (e && (f->marks & STREAMFMT_DROPEXP)) {
        // Skips the 'e' and its sign. Only an exponent of all zeros is dropped, so "2.5e+00"
        // becomes "2.5" while "2.5e+01" stays whole.
        const char *d = e + 2;
        bool allzero = *d != '\0';
        for (; *d; d++)
          if (*d != '0') allzero = false;
        if (allzero) *e = '\0';
      }
      len = strlen(text);
    }
  }
  // The digits were made from the absolute value, so the sign is added separately. Negative zero
  // is not below zero and gets no minus.
  char sign = x < 0 ? '-' : (f->marks & STREAMFMT_PLUS) ? '+' : 0;
  r = padded(f, eform ? PAD_E : PAD_F, sign, text, len);
  f->marks = 0;
  return r;
}

// Differs from stream_fmtputsornil() only in its default justification: with a width this one pads
// on the left, the other on the right.
int32_t stream_fmtputs(streamfmt *f, const char *text) { return writestr(f, PAD_PUTS, text ? text : "(nil)"); }

int32_t stream_fmtputsornil(streamfmt *f, const char *text) { return writestr(f, PAD_STR, text ? text : "(nil)"); }

int32_t stream_fmtwstr(streamfmt *f, const int32_t *text) {
  static const int32_t empty[1] = {0};
  // A null string prints as empty here, not as "(nil)".
  if (!text) text = empty;
  int32_t r = 0;
  int64_t lead, trail;
  stream *s = f->out;
  // The width counts code points, so non-ASCII text can be padded, unlike in writestr().
  if (splitpad(f, PAD_STR, (int64_t)stream_wstrlen(text), &lead, &trail) != 0 ||
      putfill(s, leadfill(f), lead) != 0) {
    r = -1;
  } else {
    for (const int32_t *p = text; *p && r == 0; p++)
      r = *p == '\n' ? stream_fmtnewline(f) : putcodepoint(s, *p);
    if (r == 0 && putfill(s, trailfill(f), trail) != 0) r = -1;
  }
  f->marks = 0;
  return r;
}

int32_t stream_fmtprintf(streamfmt *f, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int32_t r = stream_fmtvprintf(f, format, ap);
  va_end(ap);
  return r;
}

// Returns 0 on success, -1 when a write or an option value fails and -2 for a bad format or a
// padded non-ASCII string. Output made before the failure stays in the stream.
int32_t stream_fmtvprintf(streamfmt *f, const char *format, va_list ap) {
  int32_t r = 0;
  const char *p = format;
  stream *s = f->out;
  // Marks left over from before this call must not affect the first item.
  f->marks = 0;
  while (r == 0 && *p) {
    char c = *p++;
    if (c == '\n') {
      r = stream_fmtnewline(f);
      continue;
    }
    if (c != '%') {
      // Runs of plain text go out in one copy.
      const char *q = p;
      while (*q && *q != '%' && *q != '\n') q++;
      // Starts at p - 1 because c has already been consumed: for "ab%i", q stops at the '%' and
      // two bytes are copied.
      r = putbytes(s, p - 1, (uint64_t)(q - p + 1));
      p = q;
      continue;
    }
    bool group = false;
    if (*p == '{') {
      group = true;
      p++;
      // Values are fetched in the order of the letters, while '+' and '/' take no argument.
      // Testing r first matters when the format ends in the group, since p has then moved past the
      // terminator.
      for (; r == 0 && *p != '}'; p++) {
        switch (*p) {
          case 'w':
            f->width = va_arg(ap, int32_t);
            f->marks |= STREAMFMT_WIDTH;
            break;
          case 'j':
            f->just = va_arg(ap, int32_t);
            f->marks |= STREAMFMT_JUST;
            break;
          case 'p':
            f->prec = va_arg(ap, int32_t);
            f->marks |= STREAMFMT_PREC;
            break;
          case 'g':
            f->lfill = va_arg(ap, int32_t);
            f->marks |= STREAMFMT_LFILL;
            break;
          case 'G':
            f->tfill = va_arg(ap, int32_t);
            f->marks |= STREAMFMT_TFILL;
            break;
          case 'f':
            f->base = va_arg(ap, int32_t);
            f->marks |= STREAMFMT_BASE;
            break;
          case '+':
            f->marks |= STREAMFMT_PLUS;
            break;
          case '/':
            f->marks |= STREAMFMT_DROPEXP;
            break;
          default:  // unknown option, or the format ended inside the group
            r = -2;
            break;
        }
      }
      if (r != 0) break;
      p++;  // the closing brace
    }
    char conv = *p++;
    switch (conv) {
      case 'i':
        r = stream_fmtint32(f, va_arg(ap, int32_t));
        break;
      case 'u':
        r = stream_fmtuint32(f, va_arg(ap, uint32_t));
        break;
      case 'l':
      case 'I':
        r = stream_fmtint64(f, va_arg(ap, int64_t));
        break;
      case 'U':
      case 'L':
        r = stream_fmtuint64(f, va_arg(ap, uint64_t));
        break;
      case 'e':
      case 'f':
        f->marks |= STREAMFMT_FLOAT;
        // Set anew for every floating conversion, because the style outlives the marks.
        f->expstyle = conv == 'e' ? 1 : 0;
        r = stream_fmtdouble(f, va_arg(ap, double));
        break;
      case 'p':
        r = stream_fmtpointer(f, (uintptr_t)va_arg(ap, void *));
        break;
      case 's':
        r = stream_fmtputsornil(f, va_arg(ap, const char *));
        break;
      case 'w':
        if (*p == 's') {
          p++;
          r = stream_fmtwstr(f, va_arg(ap, const int32_t *));
        } else {
          r = -2;
        }
        break;
      case '%':
        // A percent sign takes no options, so "%{w}%" is refused although its width argument was
        // already fetched.
        if (group)
          r = -2;
        else
          r = put(s, '%');
        break;
      default:  // unknown conversion, or the end of the format
        r = -2;
        // Steps back onto the terminator, so p does not point past the format.
        if (conv == '\0') p--;
        break;
    }
  }
  f->marks = 0;
  return r;
}
