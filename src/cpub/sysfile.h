// Buffered files, plain or compressed with gzip or Zstandard. All operations
// share a sticky status word owned by the caller: an operation does nothing
// while it is nonzero, and the first failure stays, so that a writer can check
// once at the end.
#pragma once
#include <cstdarg>
#include <cstdint>

#include "cpub/sysenv.h"

// Status values.
enum : int32_t {
  SYSFILE_OK = 0,
  SYSFILE_ERR_SPACE = 1,
  SYSFILE_ERR_OPEN = 2,      // cannot open, a bad mode or a null name
  SYSFILE_ERR_SHORTREAD = 3,
  SYSFILE_ERR_EOF = 4,
  SYSFILE_ERR_WRITE = 5,     // short or failed write, also of the final bytes at close
  SYSFILE_ERR_NOTREAD = 6,   // not open for reading
  SYSFILE_ERR_REWIND = 7,
  SYSFILE_ERR_NAME = 9,      // the name is not valid UTF-8
};

// Compression codes.
enum : int32_t { SYSFILE_NONE = 0, SYSFILE_GZIP = 1, SYSFILE_ZSTD = 2 };

constexpr int64_t SYSFILE_BUFFERSIZE = 1048576;

typedef int64_t (*sysfile_readfn)(void *handle, void *buffer, int64_t length);
typedef int64_t (*sysfile_writefn)(void *handle, const void *data, int64_t length);
typedef int32_t (*sysfile_ctlfn)(void *handle);  // close, flush, rewind: 0 on success

struct sysfile_stream {
  sysfile_readfn read;
  sysfile_writefn write;
  sysfile_ctlfn close;
  sysfile_ctlfn flush;
  sysfile_ctlfn rewind;
  void *handle;  // FILE, gzFile or syszstd
  int32_t text;
  int64_t capacity;
  int64_t fill;      // bytes in the buffer
  int64_t position;  // next unread byte (reading)
  unsigned char *buffer;
};

struct sysfile {
  sysenv *sys;
  sysfile_stream *stream;
};

// Opens name (UTF-8) for reading, or for writing and/or appending. With a
// failure in the compression layer the file is handed out without a handle
// and with the status set; the caller closes it in every case.
void sysfile_open(sysenv *sys, const char *name, int32_t text, int32_t read, int32_t write, int32_t append,
                  int32_t compression, int32_t level, sysfile **out, int32_t *status);
// Flushes, closes and releases the file; the pointer becomes NULL. Returns 0,
// or SYSFILE_ERR_WRITE when the last bytes could not be written or the close failed.
int32_t sysfile_close(sysfile **pfile);
int32_t sysfile_flush(sysfile *file);
void sysfile_write(sysfile *file, const void *data, uint64_t size, uint64_t count, int32_t *status);
int32_t sysfile_putc(sysfile *file, int32_t byte);
void sysfile_putnewline(sysfile *file, int32_t *status);
int32_t sysfile_writetext(sysfile *file, int64_t length, const char *text);
int32_t sysfile_writestring(sysfile *file, const char *text);
void sysfile_puts(sysfile *file, const char *text, int32_t *status);
void sysfile_writecstring(sysfile *file, const char *text, int32_t *status);
int32_t sysfile_printf(sysfile *file, const char *format, ...) __attribute__((format(printf, 2, 3)));
int32_t sysfile_vprintf(sysfile *file, const char *format, va_list ap);
int64_t sysfile_readbytes(sysfile *file, void *data, int64_t length, int32_t *status);
void sysfile_read(sysfile *file, void *data, uint64_t size, uint64_t count, int32_t *status);
// One line without its "\n", "\r\n" or final lone "\r"; a line longer than
// capacity - 1 characters is split. Status 4 when nothing at all was read.
void sysfile_getline(sysfile *file, int64_t capacity, int64_t *length, char *buffer, int32_t *status);
void sysfile_getlinenl(sysfile *file, int64_t capacity, char *buffer, int32_t *status);
int32_t sysfile_rewind(sysfile *file);
