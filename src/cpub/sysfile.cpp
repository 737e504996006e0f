// Buffered files over plain, gzip and Zstandard streams.
#include "cpub/sysfile.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "cpub/syszstd.h"

namespace {

// --- Plain file streams.
int64_t plain_read(void *h, void *buffer, int64_t length) {
  // A short count is passed on as it is; zero makes sysfile_readbytes and sysfile_getline stop.
  return (int64_t)fread(buffer, 1, (size_t)length, static_cast<FILE *>(h));
}
int64_t plain_write(void *h, const void *data, int64_t length) {
  return (int64_t)fwrite(data, 1, (size_t)length, static_cast<FILE *>(h));
}
// The stream's error indicator stays set after a failed write, so that a
// later flush or close cannot report success for bytes that were lost.
int32_t plain_flush(void *h) {
  FILE *fp = static_cast<FILE *>(h);
  return fflush(fp) == 0 && !ferror(fp) ? 0 : -1;
}
int32_t plain_rewind(void *h) {
  rewind(static_cast<FILE *>(h));
  return 0;
}
int32_t plain_close(void *h) {
  FILE *fp = static_cast<FILE *>(h);
  // The indicator has to be read before fclose, after which the stream may no longer be used.
  bool failed = ferror(fp) != 0;
  return fclose(fp) == 0 && !failed ? 0 : -1;
}

// --- gzip streams; zlib counts in unsigned int, so long requests go in pieces.
constexpr int64_t kGzPiece = INT_MAX / 2 + 1;

int64_t gz_read(void *h, void *buffer, int64_t length) {
  int64_t total = 0;
  auto *dst = static_cast<unsigned char *>(buffer);
  while (total < length) {
    // A piece is at most 2^30 bytes, so the count also fits the int that gzread returns. A request
    // of 3 * 2^30 bytes takes three rounds.
    int64_t piece = length - total < kGzPiece ? length - total : kGzPiece;
    int got = gzread(static_cast<gzFile>(h), dst + total, (unsigned)piece);
    // Bytes from earlier pieces are delivered first; -1 is returned only when there are none.
    if (got < 0) return total ? total : -1;
    if (got < piece) {
      // The input has ended. In the middle of a stream (its trailer cut off,
      // say) the last stretch is unchecked: it is damage, reported like a
      // failed check, without the bytes.
      int err = Z_OK;
      gzerror(static_cast<gzFile>(h), &err);
      if (err == Z_BUF_ERROR) return -1;
      total += got;
      break;
    }
    total += got;
  }
  return total;
}
int64_t gz_write(void *h, const void *data, int64_t length) {
  int64_t total = 0;
  auto *src = static_cast<const unsigned char *>(data);
  while (total < length) {
    int64_t piece = length - total < kGzPiece ? length - total : kGzPiece;
    int put = gzwrite(static_cast<gzFile>(h), src + total, (unsigned)piece);
    // Stops at the first failure. The caller sees it as a total below length, which write_buffer
    // and sysfile_write turn into an error.
    if (put <= 0) break;
    total += put;
  }
  return total;
}
// With Z_NO_FLUSH zlib may hold bytes back for better compression; gzclose writes the remainder.
int32_t gz_flush(void *h) { return gzflush(static_cast<gzFile>(h), Z_NO_FLUSH) == Z_OK ? 0 : -1; }
int32_t gz_rewind(void *h) { return gzrewind(static_cast<gzFile>(h)) == 0 ? 0 : -1; }
int32_t gz_close(void *h) { return gzclose(static_cast<gzFile>(h)) == Z_OK ? 0 : -1; }

// True when text is well-formed UTF-8 (no overlong forms, surrogates or code points above U+10FFFF).
bool valid_utf8(const char *text) {
  auto *p = reinterpret_cast<const unsigned char *>(text);
  while (*p) {
    unsigned c = *p;
    int more;
    uint32_t cp, lowest;
    if (c < 0x80) {
      p++;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      // lowest is the smallest code point that needs this length. The bytes C0 AF decode to 0x2F,
      // which is below 0x80, so this overlong form is refused.
      more = 1, cp = c & 0x1F, lowest = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      more = 2, cp = c & 0x0F, lowest = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      more = 3, cp = c & 0x07, lowest = 0x10000;
    } else {
      return false;
    }
    p++;
    for (int k = 0; k < more; k++, p++) {
      // The terminating zero is not a continuation byte either, so a sequence cut off by the end
      // of the string fails here and is not read past.
      if ((*p & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (*p & 0x3F);
    }
    if (cp < lowest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  }
  return true;
}

// Frees the memory only; an open handle must be closed before. It copes with a half-built file,
// because the records are zeroed when allocated.
void release(sysfile *f) {
  // Copied out first, since f itself is freed last and the sysenv is needed for that.
  sysenv *sys = f->sys;
  if (f->stream) {
    if (f->stream->buffer) SYSENV_FREE(sys, f->stream->buffer);
    SYSENV_FREE(sys, f->stream);
  }
  SYSENV_FREE(sys, f);
}

// Writes the buffered bytes; SYSFILE_ERR_WRITE when fewer went out (the buffer is kept).
int32_t write_buffer(sysfile_stream *s) {
  // Nothing buffered counts as success, even for a stream without a write function.
  if (s->fill == 0) return 0;
  if (!s->write) return SYSFILE_ERR_WRITE;
  int64_t put = s->write(s->handle, s->buffer, s->fill);
  if (put < s->fill) return SYSFILE_ERR_WRITE;
  s->fill = 0;
  return 0;
}

}  // namespace

// Checks the arguments, builds the records, opens the descriptor, then fills in the functions that
// match the compression. Only the functions for the chosen direction are set; the others stay
// null, and the calls below use that to refuse reading a writer or writing a reader.
void sysfile_open(sysenv *sys, const char *name, int32_t text, int32_t read, int32_t write, int32_t append,
                  int32_t compression, int32_t level, sysfile **out, int32_t *status) {
  if (*status) return;
  *out = nullptr;
  if (!name) {
    *status = SYSFILE_ERR_OPEN;
    return;
  }
  // File names are passed to the system as their UTF-8 bytes.
  if (!valid_utf8(name)) {
    *status = SYSFILE_ERR_NAME;
    return;
  }
  // Reading excludes writing and appending; otherwise at least one of those two is needed. If both
  // are given, the file is appended to.
  bool validmode = read ? (!write && !append) : (write || append);
  if (!validmode) {
    *status = SYSFILE_ERR_OPEN;
    return;
  }
  sysfile *f = SYSENV_CALLOC(sys, sysfile, 1);
  if (!f) {
    *status = SYSFILE_ERR_SPACE;
    return;
  }
  f->sys = sys;
  f->stream = SYSENV_CALLOC(sys, sysfile_stream, 1);
  if (f->stream) f->stream->buffer = SYSENV_CALLOC(sys, unsigned char, SYSFILE_BUFFERSIZE);
  // release handles either record or buffer being absent.
  if (!f->stream || !f->stream->buffer) {
    release(f);
    *status = SYSFILE_ERR_SPACE;
    return;
  }
  sysfile_stream *s = f->stream;
  s->text = text;
  s->capacity = SYSFILE_BUFFERSIZE;
  s->fill = 0;
  s->position = 0;

  int flags = read ? O_RDONLY : (O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC));
  // A new file is accessible to its owner only, and O_CLOEXEC keeps the descriptor out of programs
  // started later.
  int fd = open(name, flags | O_CLOEXEC, 0600);
  if (fd < 0) {
    release(f);
    *status = SYSFILE_ERR_OPEN;
    return;
  }
  *out = f;
  // The file has been handed out by now, so the failures below leave it with the caller, with a
  // null handle. sysfile_close then just frees the memory.
  if (compression == SYSFILE_GZIP) {
    char mode[5];
    // The level becomes a single digit of the mode string, so it is clamped: 12 turns into 9 and
    // -3 into 0. Writing at level 6 gives "wb6".
    int digit = level < 0 ? 0 : (level > 9 ? 9 : level);
    mode[0] = read ? 'r' : (append ? 'a' : 'w');
    mode[1] = 'b';
    mode[2] = (char)('0' + digit);
    mode[3] = '\0';
    gzFile gz = gzdopen(fd, mode);
    if (!gz) {
      // gzdopen does not take over the descriptor when it fails.
      close(fd);
      *status = SYSFILE_ERR_OPEN;
      return;
    }
    s->handle = gz;
    s->close = gz_close;
    if (read) {
      s->read = gz_read;
      s->rewind = gz_rewind;
    } else {
      s->write = gz_write;
      s->flush = gz_flush;
    }
  } else if (compression == SYSFILE_ZSTD) {
    // Appending works with "wb" too: fdopen does not truncate, and the descriptor was opened with
    // O_APPEND.
    FILE *fp = fdopen(fd, read ? "rb" : "wb");
    if (!fp) {
      close(fd);
      *status = SYSFILE_ERR_OPEN;
      return;
    }
    syszstd *z = syszstd_open(sys, fp, 3, read);
    if (!z) {
      // Closes the descriptor as well, which now belongs to fp.
      fclose(fp);
      *status = SYSFILE_ERR_SPACE;
      return;
    }
    s->handle = z;
    s->close = syszstd_close;
    if (read) {
      s->read = syszstd_read;
      s->rewind = syszstd_rewind;
    } else {
      s->write = syszstd_write;
      s->flush = syszstd_flush;
    }
  } else {
    FILE *fp = fdopen(fd, read ? "rb" : (append ? "ab" : "wb"));
    if (!fp) {
      close(fd);
      *status = SYSFILE_ERR_OPEN;
      return;
    }
    s->handle = fp;
    s->close = plain_close;
    if (read) {
      s->read = plain_read;
      s->rewind = plain_rewind;
    } else {
      s->write = plain_write;
      s->flush = plain_flush;
    }
  }
}

// Flushes and closes, then frees the file in any case and sets the caller's pointer to null, so
// the result is the only trace of a failed write. A null file counts as success.
int32_t sysfile_close(sysfile **pfile) {
  sysfile *f = *pfile;
  if (!f) return 0;
  int32_t rc = 0;
  if (f->stream) {
    sysfile_stream *s = f->stream;
    if (s->handle) {
      // The buffered bytes must go out while the handle is still open. The handle is closed even
      // if this fails.
      if (s->write && sysfile_flush(f) != 0) rc = SYSFILE_ERR_WRITE;
      // A close error counts only for writers, where it can mean lost data.
      if (s->close && s->close(s->handle) != 0 && s->write) rc = SYSFILE_ERR_WRITE;
      s->handle = nullptr;
    }
  }
  release(f);
  *pfile = nullptr;
  return rc;
}

int32_t sysfile_flush(sysfile *file) {
  // Readers and files without a handle have nothing to flush, so this is success.
  if (!file || !file->stream || !file->stream->write || !file->stream->handle) return 0;
  sysfile_stream *s = file->stream;
  // Two stages: first this module's buffer goes to the stream, then the stream's own buffer is
  // flushed.
  if (write_buffer(s) != 0) return SYSFILE_ERR_WRITE;
  if (s->flush && s->flush(s->handle) != 0) return SYSFILE_ERR_WRITE;
  return 0;
}

// Does nothing when status is already set, so a run of writes can be checked once at the end.
// Small data is collected in the buffer; the rest of larger data goes straight to the stream.
void sysfile_write(sysfile *file, const void *data, uint64_t size, uint64_t count, int32_t *status) {
  if (*status) return;
  uint64_t n;
  // Beyond INT64_MAX the count could not be passed to the stream functions, which take signed
  // lengths.
  if (__builtin_mul_overflow(size, count, &n) || n > (uint64_t)INT64_MAX) {
    *status = SYSFILE_ERR_WRITE;
    return;
  }
  sysfile_stream *s = file->stream;
  if (!s->write || !s->handle) {
    *status = SYSFILE_ERR_WRITE;
    return;
  }
  auto *src = static_cast<const unsigned char *>(data);
  uint64_t room = (uint64_t)(s->capacity - s->fill);
  // Strictly less, so data that exactly fills the buffer is written out at once.
  if (n < room) {
    if (n) memcpy(s->buffer + s->fill, src, n);
    s->fill += (int64_t)n;
    return;
  }
  // Topping up the buffer first keeps the bytes in order. With 10 bytes of room and 25 to write,
  // 10 complete the buffer and 15 go out directly afterwards.
  if (room) memcpy(s->buffer + s->fill, src, room);
  s->fill = s->capacity;
  if (write_buffer(s) != 0) {
    *status = SYSFILE_ERR_WRITE;
    return;
  }
  uint64_t rest = n - room;
  if (rest && s->write(s->handle, src + room, (int64_t)rest) < (int64_t)rest) *status = SYSFILE_ERR_WRITE;
}

int32_t sysfile_putc(sysfile *file, int32_t byte) {
  sysfile_stream *s = file->stream;
  // After a failed write the buffer stays full, so the byte must then take the longer way, which
  // tries to empty the buffer first.
  if (s->fill < s->capacity && s->write) {
    s->buffer[s->fill++] = (unsigned char)byte;
    return 0;
  }
  int32_t status = 0;
  unsigned char c = (unsigned char)byte;
  sysfile_write(file, &c, 1, 1, &status);
  return status;
}

void sysfile_putnewline(sysfile *file, int32_t *status) {
  if (*status) return;
  *status = sysfile_putc(file, '\n');
}

int32_t sysfile_writetext(sysfile *file, int64_t length, const char *text) {
  // A line feed is written as the byte itself, so the text goes out in one copy.
  int32_t status = 0;
  if (length > 0) sysfile_write(file, text, 1, (uint64_t)length, &status);
  return status;
}

int32_t sysfile_writestring(sysfile *file, const char *text) {
  if (!text || !*text) return 0;
  return sysfile_writetext(file, (int64_t)strlen(text), text);
}

void sysfile_puts(sysfile *file, const char *text, int32_t *status) {
  if (*status) return;
  *status = sysfile_writestring(file, text);
}

void sysfile_writecstring(sysfile *file, const char *text, int32_t *status) {
  if (*status || !text) return;
  sysfile_write(file, text, 1, strlen(text), status);
}

// One call writes at most 2047 bytes. A formatting error leaves an empty text, which
// sysfile_writestring accepts without writing.
int32_t sysfile_vprintf(sysfile *file, const char *format, va_list ap) {
  char text[2048];
  int n = vsnprintf(text, sizeof text, format, ap);
  if (n < 0) text[0] = '\0';
  return sysfile_writestring(file, text);
}

int32_t sysfile_printf(sysfile *file, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int32_t rc = sysfile_vprintf(file, format, ap);
  va_end(ap);
  return rc;
}

// Returns the number of bytes delivered. If the input ends early, that count comes back together
// with SYSFILE_ERR_EOF, so the caller must look at both.
int64_t sysfile_readbytes(sysfile *file, void *data, int64_t length, int32_t *status) {
  if (*status) return 0;
  sysfile_stream *s = file->stream;
  if (!s->read || !s->handle) {
    *status = SYSFILE_ERR_NOTREAD;
    return 0;
  }
  auto *dst = static_cast<unsigned char *>(data);
  int64_t done = 0;
  while (done < length && !*status) {
    // For readers, fill is the number of bytes in the buffer and position the number already used,
    // so position never exceeds fill.
    int64_t have = s->fill - s->position;
    if (have > 0) {
      int64_t take = have < length - done ? have : length - done;
      memcpy(dst + done, s->buffer + s->position, (size_t)take);
      s->position += take;
      done += take;
    } else {
      s->fill = 0;
      s->position = 0;
      // The buffer is refilled only when it is used up, and with as much as the stream gives, not
      // just what this call needs.
      int64_t got = s->read(s->handle, s->buffer, s->capacity);
      if (got <= 0) *status = SYSFILE_ERR_EOF;
      else s->fill = got;
    }
  }
  return done;
}

void sysfile_read(sysfile *file, void *data, uint64_t size, uint64_t count, int32_t *status) {
  if (*status) return;
  uint64_t n;
  if (__builtin_mul_overflow(size, count, &n) || n > (uint64_t)INT64_MAX) {
    *status = SYSFILE_ERR_SHORTREAD;
    return;
  }
  // A separate status is needed because the end of input means something else here: a block that
  // is not complete is a short read. A complete block leaves status at zero.
  int32_t inner = 0;
  int64_t got = sysfile_readbytes(file, data, (int64_t)n, &inner);
  if (inner && inner != SYSFILE_ERR_EOF) *status = inner;
  else if (got < (int64_t)n) *status = SYSFILE_ERR_SHORTREAD;
}

void sysfile_getline(sysfile *file, int64_t capacity, int64_t *length, char *buffer, int32_t *status) {
  if (*status) return;
  sysfile_stream *s = file->stream;
  if (!s->read || !s->handle) {
    *status = SYSFILE_ERR_NOTREAD;
    return;
  }
  if (capacity <= 0) {
    *length = 0;
    return;
  }
  int64_t len = 0;
  bool any = false, newline = false;
  // One byte is reserved for the terminator. A longer line comes back in parts, as the next call
  // goes on where this one stopped.
  while (len < capacity - 1) {
    if (s->position < s->fill) {
      char c = (char)s->buffer[s->position++];
      buffer[len++] = c;
      any = true;
      if (c == '\n') {
        newline = true;
        break;
      }
    } else {
      s->fill = 0;
      s->position = 0;
      int64_t got = s->read(s->handle, s->buffer, s->capacity);
      // The characters collected so far still form a line, so a last line without a line feed is
      // returned normally.
      if (got <= 0) break;
      s->fill = got;
    }
  }
  // The line feed and a carriage return before it are removed: "ab\r\n" gives "ab" with length 2.
  if (newline) {
    len--;
    if (len > 0 && buffer[len - 1] == '\r') len--;
  } else if (len > 0 && buffer[len - 1] == '\r') {
    len--;
  }
  buffer[len] = '\0';
  *length = len;
  // Judged by characters read, not by length, so an empty line differs from the end of the file.
  if (!any) *status = SYSFILE_ERR_EOF;
}

// Returns the line with exactly one line feed at its end, whatever ending it had in the file.
void sysfile_getlinenl(sysfile *file, int64_t capacity, char *buffer, int32_t *status) {
  if (*status || capacity <= 0) return;
  if (capacity == 1) {
    buffer[0] = '\0';
    return;
  }
  // Only the line feed and the terminator fit, so this is answered without reading from the file.
  if (capacity == 2) {
    buffer[0] = '\n';
    buffer[1] = '\0';
    return;
  }
  int64_t len = 0;
  // Giving one byte less leaves room for the line feed. With capacity 10 the line has at most 8
  // characters, so the line feed goes to index 8 and the terminator to 9.
  sysfile_getline(file, capacity - 1, &len, buffer, status);
  if (*status) return;
  buffer[len] = '\n';
  buffer[len + 1] = '\0';
}

// Works for readers only, since writers get no rewind function. The buffered bytes are dropped, so
// the next read starts from the beginning of the stream.
int32_t sysfile_rewind(sysfile *file) {
  sysfile_stream *s = file->stream;
  if (!s->rewind || !s->handle) return SYSFILE_ERR_REWIND;
  s->fill = 0;
  s->position = 0;
  return s->rewind(s->handle) == 0 ? 0 : SYSFILE_ERR_REWIND;
}
