// UTF-8 reader and writer over a callback source, cursors and converters.
#include "cpub/unicodeio.h"

#include <cstring>

#include "cpub/ioutils.h"
#include "cpub/sysenv.h"

namespace {

// Decodes and encodes UTF-8 of one to six bytes per code point, either through a buffered callback
// source or directly on strings. A unicodeio object keeps one state for both directions:
// unicodeio_read and unicodeio_write work only while it is UTF8STATE_OK, so an error in one stops
// the other until unicodeio_recover clears it. Undecoded input lies between inpos and infill and
// survives from call to call, while output is flushed before a write returns successfully. The
// cursors and whole-string converters share the lead-byte table and the encoder but hold no
// unicodeio state.
inline bool iscont(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// The caller provides room for the whole sequence, up to 6 bytes. Values use at most 31 bits; the
// mask on the lead byte drops bit 31.
int32_t unicodeio_encode(uint32_t v, unsigned char *b) {
  int n;
  if (v < 0x80) {
    b[0] = (unsigned char)v;
    return 1;
  }
  if (v < 0x800)
    n = 2;
  else if (v < 0x10000)
    n = 3;
  else if (v < 0x200000)
    n = 4;
  else if (v < 0x4000000)
    n = 5;
  else
    n = 6;
  // The low six bits go into the last byte first, so that v ends up holding just the lead's bits.
  // For 0x20AC, n is 3: b[2] = 0xAC, b[1] = 0x82, and the remaining 2 makes b[0] = 0xE2.
  for (int i = n - 1; i > 0; i--) {
    b[i] = (unsigned char)(0x80 | (v & 0x3F));
    v >>= 6;
  }
  // Shifting 0xFC left by 6 - n and cutting to a byte leaves n leading ones: 0xC0 for n = 2, 0xE0
  // for n = 3.
  b[0] = (unsigned char)(((0xFCu << (6 - n)) & 0xFF) | (v & ((1u << (7 - n)) - 1)));
  return n;
}

namespace {

uint64_t readsource(unicodeio *u, unsigned char *dst, uint64_t cap) {
  uint64_t got = ioutils_sourceread(u->src, dst, cap);
  // A count above cap is cut, so that infill can't point past the buffer.
  return got > cap ? cap : got;
}

// The end test is optional. Without one this is false, and the callers take a read of zero bytes
// as the end.
bool atend(unicodeio *u) { return u->src->atend && ioutils_sourceatend(u->src) != 0; }

}  // namespace

// Only the low byte of lead counts. Continuation bytes and 0xFE and 0xFF give 0, the mark for
// "cannot start a sequence" that the decoders test.
int32_t unicodeio_seqlen(int32_t lead) {
  unsigned b = (unsigned)lead & 0xFF;
  if (b < 0x80) return 1;
  if (b < 0xC0) return 0;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  if (b < 0xF8) return 4;
  if (b < 0xFC) return 5;
  if (b < 0xFE) return 6;
  return 0;
}

int32_t unicodeio_cplen(int32_t c) {
  if (c & 0x10000000) return 0;
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c < 0x10000) return 3;
  if (c < 0x200000) return 4;
  if (c < 0x4000000) return 5;
  return 6;
}

// Checks the shape only, so an overlong form passes. The loop stops at the first byte that isn't a
// continuation, so it doesn't run past a terminating NUL.
int32_t unicodeio_isvalidseq(const char *p) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(p);
  int32_t n = unicodeio_seqlen(s[0]);
  if (n == 0) return 0;
  for (int32_t i = 1; i < n; i++)
    if (!iscont(s[i])) return 0;
  return 1;
}

unicodeio *unicodeio_create(sysenv *sys, ioutils_source *src) {
  unicodeio *u = SYSENV_CALLOC(sys, unicodeio, 1);
  if (!u) return nullptr;
  u->in = SYSENV_ALLOC(sys, unsigned char, UNICODEIO_BUFSIZE);
  // Skipping the second allocation when the first fails lets one test on out cover both failures.
  u->out = u->in ? SYSENV_ALLOC(sys, unsigned char, UNICODEIO_BUFSIZE) : nullptr;
  if (!u->out) {
    if (u->in) SYSENV_FREE(sys, u->in);
    SYSENV_FREE(sys, u);
    return nullptr;
  }
  u->src = src;
  u->sys = sys;
  u->incap = u->outcap = UNICODEIO_BUFSIZE;
  u->state = UTF8STATE_OK;
  return u;
}

void unicodeio_free(unicodeio *u) {
  if (!u) return;
  // The environment is read first because u itself is released below. The source is borrowed and
  // stays open.
  sysenv *sys = u->sys;
  SYSENV_FREE(sys, u->in);
  SYSENV_FREE(sys, u->out);
  SYSENV_FREE(sys, u);
}

// Returns the code points stored, which may be fewer than count; the state then tells why. Those
// decoded before an error are still delivered.
uint64_t unicodeio_read(unicodeio *u, int32_t *dst, uint64_t count) {
  uint64_t n = 0;
  while (n < count && u->state == UTF8STATE_OK) {
    if (u->inpos >= u->infill) {
      if (atend(u)) {
        u->state = UTF8STATE_EOF;
        break;
      }
      u->inpos = 0;
      u->infill = readsource(u, u->in, u->incap);
      if (u->infill == 0) {
        // Without an end test, a source that delivers nothing has ended.
        u->state = u->src->atend ? UTF8STATE_ERR_PREMATURE_END : UTF8STATE_EOF;
        break;
      }
    }
    unsigned char lead = u->in[u->inpos];
    int32_t len = unicodeio_seqlen(lead);
    // The bad byte stays at inpos, and unicodeio_recover skips it.
    if (len == 0) {
      u->state = UTF8STATE_ERR_UTF8;
      break;
    }
    if ((uint64_t)len > u->infill - u->inpos) {
      // The sequence runs past the buffer: move its start to the front and read on.
      uint64_t rest = u->infill - u->inpos;
      memmove(u->in, u->in + u->inpos, rest);
      u->inpos = 0;
      u->infill = rest;
      // The source may deliver less than asked, so reading goes on until the whole sequence is in
      // the buffer.
      while (u->infill < (uint64_t)len) {
        uint64_t got = atend(u) ? 0 : readsource(u, u->in + u->infill, u->incap - u->infill);
        if (got == 0) {
          u->state = UTF8STATE_ERR_PREMATURE_END;
          break;
        }
        u->infill += got;
      }
      // The break above leaves only the refill loop; this one ends the read.
      if (u->state != UTF8STATE_OK) break;
    }
    if (len == 1) {
      dst[n++] = lead;
      u->inpos++;
      continue;
    }
    // Keeps the payload bits of the lead: for len = 3 the mask is 0x0F, so 0xE2 gives 2.
    uint32_t v = lead & ((1u << (7 - len)) - 1);
    int32_t i = 1;
    for (; i < len; i++) {
      unsigned char b = u->in[u->inpos + (uint64_t)i];
      if (!iscont(b)) break;
      v = (v << 6) | (b & 0x3F);
    }
    if (i < len) {
      u->inpos += (uint64_t)i;  // the breaking byte stays at the position
      u->state = UTF8STATE_ERR_UTF8;
      break;
    }
    dst[n++] = (int32_t)v;
    u->inpos += (uint64_t)len;
  }
  return n;
}

// Clears a decoding error or an illegal code point so that work can go on. UTF8STATE_ERR_IO and
// UTF8STATE_EOF stay as they are.
int32_t unicodeio_recover(unicodeio *u) {
  switch (u->state) {
    case UTF8STATE_ERR_UTF8:
      // Skips to the next byte that can start a sequence, refilling as needed. After E2 41 the
      // read stopped on 41, which is kept and decoded next.
      for (;;) {
        while (u->inpos < u->infill && unicodeio_seqlen(u->in[u->inpos]) == 0) u->inpos++;
        if (u->inpos < u->infill) {
          u->state = UTF8STATE_OK;
          break;
        }
        u->inpos = 0;
        u->infill = atend(u) ? 0 : readsource(u, u->in, u->incap);
        if (u->infill == 0) {
          u->state = UTF8STATE_EOF;
          break;
        }
      }
      break;
    case UTF8STATE_ERR_ILLEGAL_UNICODE:
      u->state = UTF8STATE_OK;
      break;
    case UTF8STATE_ERR_PREMATURE_END:
      u->state = UTF8STATE_EOF;
      break;
    default:
      break;
  }
  return u->state;
}

// May move the state to UTF8STATE_EOF. In an error state it returns 0, even with no input left.
int32_t unicodeio_ateof(unicodeio *u) {
  if (u->state == UTF8STATE_EOF) return 1;
  if (u->state == UTF8STATE_OK && u->inpos >= u->infill && atend(u)) {
    u->state = UTF8STATE_EOF;
    return 1;
  }
  return 0;
}

const char *unicodeio_statename(const unicodeio *u) {
  // Indexed by the state, so the order must follow the enum values 0 to 5.
  static const char *const names[] = {"UTF8STATE_OK",         "UTF8STATE_EOF",
                                      "UTF8STATE_ERR_IO",     "UTF8STATE_ERR_UTF8",
                                      "UTF8STATE_ERR_PREMATURE_END", "UTF8STATE_ERR_ILLEGAL_UNICODE"};
  return u->state >= 0 && u->state <= 5 ? names[u->state] : "UTF8STATE_UNKNOWN";
}

// Returns the code points whose bytes the source took in full flushes. After a short write the
// pending ones aren't counted, though some of their bytes may have gone out.
uint64_t unicodeio_write(unicodeio *u, const int32_t *cps, uint64_t count) {
  if (u->state != UTF8STATE_OK || count == 0) return 0;
  uint64_t written = 0, pending = 0, fill = 0;
  auto flush = [&]() {
    if (fill == 0) return true;
    uint64_t took = ioutils_sourcewrite(u->src, u->out, fill);
    if (took < fill) {
      u->state = UTF8STATE_ERR_IO;
      return false;
    }
    fill = 0;
    written += pending;
    pending = 0;
    return true;
  };
  for (uint64_t i = 0; i < count; i++) {
    int32_t c = cps[i];
    int32_t len = unicodeio_cplen(c);
    if (len == 0) {
      u->state = UTF8STATE_ERR_ILLEGAL_UNICODE;
      break;
    }
    // Six bytes is the longest sequence, so the encoder below can't overrun the buffer.
    if (u->outcap - fill < 6 && !flush()) return written;
    if (len == 1)
      u->out[fill++] = (unsigned char)(c & 0xFF);
    else
      fill += (uint64_t)unicodeio_encode((uint32_t)c, u->out + fill);
    pending++;
  }
  // The illegal code point itself is not written, but what came before it is.
  int32_t state = u->state;
  u->state = UTF8STATE_OK;
  // The saved state returns only if the last flush succeeds; otherwise UTF8STATE_ERR_IO takes
  // precedence over the illegal code point.
  if (flush()) u->state = state;
  return written;
}

unicodeio_u8cursor *unicodeio_u8cursorcreate(sysenv *sys, const char *text) {
  unicodeio_u8cursor *c = SYSENV_CALLOC(sys, unicodeio_u8cursor, 1);
  if (!c) return nullptr;
  // The text isn't copied and must outlive the cursor.
  c->text = text;
  c->sys = sys;
  return c;
}

// Returns the next code point, 0 at the terminator without moving, or -2 for a malformed sequence.
int32_t unicodeio_u8cursornext(unicodeio_u8cursor *c) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(c->text);
  unsigned char lead = s[c->pos];
  if (lead == 0) return 0;
  int32_t len = unicodeio_seqlen(lead);
  c->pos++;
  if (len == 1) return lead;
  if (len == 0) return -2;
  uint32_t v = lead & ((1u << (7 - len)) - 1);
  for (int32_t i = 1; i < len; i++) {
    unsigned char b = s[c->pos];
    if (b == 0) return -2;  // stays: the next call returns 0
    c->pos++;
    // The breaking byte is consumed too, unlike in unicodeio_read: E2 41 42 gives -2 and then
    // 0x42.
    if (!iscont(b)) return -2;
    v = (v << 6) | (b & 0x3F);
  }
  return (int32_t)v;
}

void unicodeio_u8cursorreset(unicodeio_u8cursor *c) { c->pos = 0; }

void unicodeio_u8cursorfree(unicodeio_u8cursor *c) {
  if (!c) return;
  sysenv *sys = c->sys;
  SYSENV_FREE(sys, c);
}

unicodeio_u32cursor *unicodeio_u32cursorcreate(sysenv *sys, const int32_t *text) {
  unicodeio_u32cursor *c = SYSENV_CALLOC(sys, unicodeio_u32cursor, 1);
  if (!c) return nullptr;
  c->text = text;
  c->sys = sys;
  // The zero left by the allocation would mean six pending bytes.
  c->pendpos = 6;
  return c;
}

// Returns the text's UTF-8 form one byte per call; bytes left from the last code point go out
// before the next is read.
int32_t unicodeio_u32cursornext(unicodeio_u32cursor *c) {
  if (c->pendpos < 6) return c->pending[c->pendpos++];
  int32_t cp = c->text[c->pos];
  if (cp == 0) return 0;
  c->pos++;
  if (cp & 0x10000000) return -2;
  if (cp < 0x80) return cp;
  unsigned char b[6];
  int n = unicodeio_encode((uint32_t)cp, b);
  // The tail is right-aligned so that pendpos ends at 6: with n = 3 it fills slots 4 and 5.
  c->pendpos = 6 - (n - 1);
  memcpy(c->pending + c->pendpos, b + 1, (size_t)(n - 1));
  return b[0];
}

void unicodeio_u32cursorreset(unicodeio_u32cursor *c) {
  c->pos = 0;
  c->pendpos = 6;
}

void unicodeio_u32cursorfree(unicodeio_u32cursor *c) {
  if (!c) return;
  sysenv *sys = c->sys;
  SYSENV_FREE(sys, c);
}

uint64_t unicodeio_utf8tou32(const char *text, int32_t *dst, uint64_t *consumed, uint64_t capacity,
                             uint64_t *invalid) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
  uint64_t p = 0, n = 0, bad = 0;
  // With dst and a capacity of 0 there is no room even for the terminator, and capacity - 1 would
  // wrap around.
  if (!dst || capacity > 0) {
    for (;;) {
      unsigned char c = s[p];
      if (c == 0) break;
      if (dst && n >= capacity - 1) break;
      int32_t len = unicodeio_seqlen(c);
      int32_t cp;
      bool cut = false;
      if (len == 0) {
        cp = '.';
        bad++;
        p++;
      } else if (len == 1) {
        cp = c;
        p++;
      } else {
        uint32_t v = c & ((1u << (7 - len)) - 1);
        int32_t i = 1;
        for (; i < len; i++) {
          unsigned char b = s[p + (uint64_t)i];
          if (!iscont(b)) break;
          v = (v << 6) | (b & 0x3F);
        }
        if (i == len) {
          cp = (int32_t)v;
          p += (uint64_t)len;
        } else {
          cp = '.';
          bad++;
          if (s[p + (uint64_t)i] == 0) {
            p += (uint64_t)i;  // cut by the terminator: decoding ends
            cut = true;
          } else {
            // So E2 41 42 gives "." and "B", with one invalid.
            p += (uint64_t)i + 1;  // the breaking byte goes with the sequence
          }
        }
      }
      if (dst) dst[n] = cp;
      n++;
      if (cut) break;
    }
    if (dst) dst[n] = 0;
  }
  // The bytes consumed, without the terminator; a caller whose dst was full can resume there.
  if (consumed) *consumed = p;
  if (invalid) *invalid = bad;
  return n;
}

uint64_t unicodeio_u32toutf8(const int32_t *text, char *dst, uint64_t *consumed, uint64_t capacity,
                             uint64_t *invalid) {
  uint64_t i = 0, n = 0, bad = 0;
  if (!dst || capacity > 0) {
    for (; text[i]; i++) {
      unsigned char b[6];
      int len;
      if (text[i] < 0) {
        b[0] = '.';
        len = 1;
      } else {
        len = unicodeio_encode((uint32_t)text[i], b);
      }
      // Stops before the code point is counted as consumed or invalid. With capacity 3, a
      // three-byte sequence doesn't fit, since one byte is kept for the terminator.
      if (dst && n + (uint64_t)len > capacity - 1) break;
      if (text[i] < 0) bad++;
      if (dst) memcpy(dst + n, b, (size_t)len);
      n += (uint64_t)len;
    }
    if (dst) dst[n] = '\0';
  }
  if (consumed) *consumed = i;
  if (invalid) *invalid = bad;
  return n;
}
