// A Zstandard stream over an open file stream, used by the buffered files for
// compressed reading and writing. A stream either compresses (writing) or
// decompresses (reading). Write failures are remembered: later writes and the
// close report them.
#pragma once
#include <cstdint>
#include <cstdio>

#include <zstd.h>

#include "cpub/sysenv.h"

struct syszstd {
  sysenv *sys;
  ZSTD_CStream *cstream;
  ZSTD_DStream *dstream;
  ZSTD_outBuffer out;
  ZSTD_inBuffer in;
  size_t incapacity;
  size_t outcapacity;
  unsigned char *inbuf;
  unsigned char *outbuf;
  int32_t level;
  int64_t written;   // compressed bytes written to the file
  FILE *file;
  int32_t endofinput;
  int32_t failed;    // a write, a compression or a decompression went wrong
  size_t pending;    // decompression: nonzero while a frame is incomplete
  int32_t started;   // decompression: a pass has been made since the open or rewind
};

// NULL when memory is short or a stream cannot be made; the file stays open then.
syszstd *syszstd_open(sysenv *sys, FILE *file, int32_t level, int32_t reading);
// Compresses length bytes; returns the number consumed, fewer when a write failed.
int64_t syszstd_write(void *stream, const void *data, int64_t length);
// 0, or -1 when the compressed bytes could not be written.
int32_t syszstd_flush(void *stream);
// Hands out up to length decoded bytes; 0 at the end, -1 for damaged or truncated input.
int64_t syszstd_read(void *stream, void *buffer, int64_t length);
int32_t syszstd_rewind(void *stream);
// Ends the frame, closes the file and releases the stream; -1 when anything failed.
int32_t syszstd_close(void *stream);
