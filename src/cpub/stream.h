// Buffered one-directional byte streams over a caller's handle and callback,
// growable text sinks in memory, and the formatter with the message printf
// dialect (%i %u %l %I %U %L %e %f %p %s %ws and option groups "%{...}").
//
// Stream and formatter operations return 0 or a negative status: -1 failure
// (failed stream, bad justification, negative precision or code point),
// -2 bad format or non-ASCII text under a width.
#pragma once
#include <cstdarg>
#include <cstdint>

struct sysenv;

// Read callback: places up to capacity bytes at dst, returns how many (0 = end).
typedef uint64_t (*stream_readfn)(void *handle, void *dst, uint64_t capacity);
// Write callback: takes up to count bytes, returns how many were taken.
typedef uint64_t (*stream_writefn)(void *handle, const void *src, uint64_t count);

struct stream {
  void *handle;
  stream_readfn readfn;
  stream_writefn writefn;
  sysenv *sys;
  uint64_t size;     // buffer size, fixed at creation
  uint64_t fill;     // output: bytes pending; input: bytes valid
  uint64_t readpos;  // input: next unread byte
  unsigned char *buffer;
  uint64_t count;    // bytes that passed through the stream's operations
  int32_t error;     // a write callback took nothing: sticky
};

struct strsink {
  char *text;
  sysenv *sys;
  uint64_t capacity;
  uint64_t length;  // always below capacity: one byte stays free for the NUL
  uint64_t readpos;
};

// Marks of the one-shot settings of the current conversion.
enum : int32_t {
  STREAMFMT_LFILL = 1,
  STREAMFMT_TFILL = 2,
  STREAMFMT_WIDTH = 4,
  STREAMFMT_JUST = 8,
  STREAMFMT_PREC = 16,
  STREAMFMT_FLOAT = 32,
  STREAMFMT_DROPEXP = 64,
  STREAMFMT_BASE = 128,
  STREAMFMT_PLUS = 256,
};

struct streamfmt {
  stream *out;  // borrowed
  sysenv *sys;
  int32_t mode;   // bit 0: flush after every newline
  int32_t marks;  // STREAMFMT_* of the current conversion
  int32_t lfill;
  int32_t tfill;
  int32_t width;
  int32_t just;   // 0 left, 1 centred, 2 right
  int32_t prec;
  int32_t expstyle;  // nonzero: %e form
  int32_t base;      // 0 decimal, 1 hexadecimal, 2 octal, 3 binary
};

// Streams.
stream *stream_create(sysenv *sys, uint64_t bufsize, void *handle, stream_readfn readfn, stream_writefn writefn);
void stream_free(stream *s);
int32_t stream_canread(const stream *s);
int32_t stream_canwrite(const stream *s);
uint64_t stream_bytecount(const stream *s);

int32_t stream_flush(stream *s);
int32_t stream_putc(stream *s, int32_t byte);
uint64_t stream_write(stream *s, const void *bytes, uint64_t count);
uint64_t stream_puts(stream *s, const char *text);

int32_t stream_getc(stream *s);
int32_t stream_peekc(stream *s);
uint64_t stream_read(stream *s, void *dst, uint64_t count);
uint64_t stream_readfull(stream *s, void *dst, uint64_t count);
uint64_t stream_skip(stream *s, uint64_t count);
uint64_t stream_getline(stream *s, char *dst, uint64_t size);
uint64_t stream_copyall(stream *in, stream *out);
uint64_t stream_copyn(stream *in, stream *out, uint64_t count);

// Text sinks. stream_strsinkwrite is a write callback whose handle is the sink.
strsink *stream_strsinkcreate(sysenv *sys, uint64_t capacity);
void stream_strsinkfree(strsink *sink);
uint64_t stream_strsinkwrite(void *sink, const void *bytes, uint64_t count);
void stream_strsinkreserve(strsink *sink, uint64_t count);
char *stream_strsinktext(strsink *sink);
void stream_strsinkreset(strsink *sink);
uint64_t stream_strsinklen(const strsink *sink);

// Formatter.
streamfmt *stream_fmtcreate(sysenv *sys, stream *out);
void stream_fmtfree(streamfmt *f);
uint64_t stream_fmtbytecount(const streamfmt *f);
void stream_fmtsetflushnl(streamfmt *f, int32_t flag);
int32_t stream_fmtnewline(streamfmt *f);
int32_t stream_fmtprintf(streamfmt *f, const char *format, ...);
int32_t stream_fmtvprintf(streamfmt *f, const char *format, va_list ap);
int32_t stream_fmtputs(streamfmt *f, const char *text);
int32_t stream_fmtputsornil(streamfmt *f, const char *text);
int32_t stream_fmtwstr(streamfmt *f, const int32_t *text);
int32_t stream_fmtint32(streamfmt *f, int32_t value);
int32_t stream_fmtuint32(streamfmt *f, uint32_t value);
int32_t stream_fmtint64(streamfmt *f, int64_t value);
int32_t stream_fmtuint64(streamfmt *f, uint64_t value);
int32_t stream_fmtmagnitude32(streamfmt *f, uint32_t magnitude, int32_t sign);
int32_t stream_fmtdouble(streamfmt *f, double value);
int32_t stream_fmtpointer(streamfmt *f, uintptr_t value);
int32_t stream_fmtcodepoint(streamfmt *f, int32_t codepoint);
uint64_t stream_wstrlen(const int32_t *text);
int32_t stream_fmtnooutput();
