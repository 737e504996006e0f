// UTF-8 (sequences of 1 to 6 bytes, code points up to 0x7FFFFFFF) decoded
// from and encoded to a callback text source, cursors over strings, and the
// whole-string converters between UTF-8 and 32-bit code points.
#pragma once
#include <cstdint>

struct sysenv;
struct ioutils_source;

enum : int32_t {
  UTF8STATE_OK = 0,
  UTF8STATE_EOF = 1,
  UTF8STATE_ERR_IO = 2,
  UTF8STATE_ERR_UTF8 = 3,
  UTF8STATE_ERR_PREMATURE_END = 4,
  UTF8STATE_ERR_ILLEGAL_UNICODE = 5,
};

enum : int32_t { UNICODEIO_BUFSIZE = 4096 };

struct unicodeio {
  ioutils_source *src;  // borrowed
  sysenv *sys;
  uint64_t incap;
  uint64_t infill;
  uint64_t inpos;
  unsigned char *in;
  uint64_t outcap;
  unsigned char *out;
  int32_t state;
};

struct unicodeio_u8cursor {
  const char *text;
  uint64_t pos;
  sysenv *sys;
};

struct unicodeio_u32cursor {
  const int32_t *text;
  uint64_t pos;
  unsigned char pending[6];
  int32_t pendpos;  // 6: nothing pending
  sysenv *sys;
};

unicodeio *unicodeio_create(sysenv *sys, ioutils_source *src);
void unicodeio_free(unicodeio *u);
uint64_t unicodeio_read(unicodeio *u, int32_t *dst, uint64_t count);
int32_t unicodeio_recover(unicodeio *u);
int32_t unicodeio_ateof(unicodeio *u);
const char *unicodeio_statename(const unicodeio *u);
uint64_t unicodeio_write(unicodeio *u, const int32_t *codepoints, uint64_t count);
int32_t unicodeio_seqlen(int32_t lead);
int32_t unicodeio_cplen(int32_t codepoint);
int32_t unicodeio_isvalidseq(const char *p);

unicodeio_u8cursor *unicodeio_u8cursorcreate(sysenv *sys, const char *text);
int32_t unicodeio_u8cursornext(unicodeio_u8cursor *c);
void unicodeio_u8cursorreset(unicodeio_u8cursor *c);
void unicodeio_u8cursorfree(unicodeio_u8cursor *c);
unicodeio_u32cursor *unicodeio_u32cursorcreate(sysenv *sys, const int32_t *text);
int32_t unicodeio_u32cursornext(unicodeio_u32cursor *c);
void unicodeio_u32cursorreset(unicodeio_u32cursor *c);
void unicodeio_u32cursorfree(unicodeio_u32cursor *c);

// UTF-8 to code points: with dst, at most capacity-1 code points and a 0;
// without dst, the code points of the whole text are counted. A byte that
// cannot start a sequence, or a broken or cut sequence, gives "." and counts
// as invalid. Returns the number of code points stored or counted.
uint64_t unicodeio_utf8tou32(const char *text, int32_t *dst, uint64_t *consumed, uint64_t capacity, uint64_t *invalid);
// Code points to UTF-8: a negative code point gives "." and counts as invalid;
// with dst, a code point is written only when all its bytes fit before the
// terminator. Returns the number of bytes stored or counted.
uint64_t unicodeio_u32toutf8(const int32_t *text, char *dst, uint64_t *consumed, uint64_t capacity, uint64_t *invalid);

// Writes the standard UTF-8 sequence (1 to 6 bytes) of a non-negative code
// point into b and returns its length.
int32_t unicodeio_encode(uint32_t v, unsigned char *b);
