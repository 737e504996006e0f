// Zstandard streams over file streams.
#include "cpub/syszstd.h"

#include <cstring>

namespace {

// Writes the output buffer's bytes to the file; a short write keeps the
// unwritten tail at the front of the buffer and marks the stream failed.
int32_t drain(syszstd *z) {
  size_t n = z->out.pos;
  if (n == 0) return 0;
  size_t done = fwrite(z->outbuf, 1, n, z->file);
  z->written += (int64_t)done;
  if (done < n) {
    memmove(z->outbuf, z->outbuf + done, n - done);
    z->out.pos = n - done;
    z->failed = 1;
    return -1;
  }
  z->out.pos = 0;
  return 0;
}

void release(syszstd *z) {
  sysenv *sys = z->sys;
  if (z->cstream) ZSTD_freeCStream(z->cstream);
  if (z->dstream) ZSTD_freeDStream(z->dstream);
  if (z->inbuf) SYSENV_FREE(sys, z->inbuf);
  if (z->outbuf) SYSENV_FREE(sys, z->outbuf);
  SYSENV_FREE(sys, z);
}

}  // namespace

syszstd *syszstd_open(sysenv *sys, FILE *file, int32_t level, int32_t reading) {
  syszstd *z = SYSENV_CALLOC(sys, syszstd, 1);
  if (!z) return nullptr;
  z->sys = sys;
  z->file = file;
  bool ok;
  if (reading) {
    z->incapacity = ZSTD_DStreamInSize();
    z->outcapacity = ZSTD_DStreamOutSize();
    z->inbuf = SYSENV_ALLOC(sys, unsigned char, z->incapacity);
    z->outbuf = SYSENV_ALLOC(sys, unsigned char, z->outcapacity);
    z->in = {z->inbuf, 0, 0};
    z->out = {z->outbuf, z->outcapacity, 0};
    ok = z->inbuf && z->outbuf && (z->dstream = ZSTD_createDStream()) != nullptr &&
         !ZSTD_isError(ZSTD_initDStream(z->dstream));
  } else {
    if (level < 1) level = 1;
    if (level > ZSTD_maxCLevel()) level = ZSTD_maxCLevel();
    z->level = level;
    z->outcapacity = ZSTD_CStreamOutSize();
    z->outbuf = SYSENV_ALLOC(sys, unsigned char, z->outcapacity);
    z->out = {z->outbuf, z->outcapacity, 0};
    ok = z->outbuf && (z->cstream = ZSTD_createCStream()) != nullptr &&
         !ZSTD_isError(ZSTD_initCStream(z->cstream, level));
  }
  if (!ok) {
    release(z);
    return nullptr;
  }
  return z;
}

int64_t syszstd_write(void *stream, const void *data, int64_t length) {
  auto *z = static_cast<syszstd *>(stream);
  if (length <= 0) return 0;
  if (z->failed || !z->cstream) return 0;
  z->in = {data, (size_t)length, 0};
  do {
    size_t rc = ZSTD_compressStream(z->cstream, &z->out, &z->in);
    if (ZSTD_isError(rc)) {
      z->failed = 1;
      return 0;
    }
    if (drain(z) != 0) return 0;
  } while (z->in.pos < z->in.size);
  return (int64_t)z->in.pos;
}

int32_t syszstd_flush(void *stream) {
  auto *z = static_cast<syszstd *>(stream);
  if (!z->cstream || z->failed) return -1;
  size_t left;
  do {
    left = ZSTD_flushStream(z->cstream, &z->out);
    if (ZSTD_isError(left)) {
      z->failed = 1;
      return -1;
    }
    if (drain(z) != 0) return -1;
  } while (left > 0);
  return fflush(z->file) == 0 ? 0 : (z->failed = 1, -1);
}

int64_t syszstd_read(void *stream, void *buffer, int64_t length) {
  auto *z = static_cast<syszstd *>(stream);
  if (!z->dstream || length <= 0) return 0;
  auto *dst = static_cast<unsigned char *>(buffer);
  int64_t total = 0;
  for (;;) {
    // Hand out what is decoded.
    size_t have = z->out.pos;
    size_t want = (size_t)(length - total);
    if (have >= want) {
      memcpy(dst + total, z->outbuf, want);
      memmove(z->outbuf, z->outbuf + want, have - want);
      z->out.pos = have - want;
      return length;
    }
    if (have) memcpy(dst + total, z->outbuf, have);
    total += (int64_t)have;
    z->out.pos = 0;
    if (z->failed) return total ? total : -1;
    if (z->in.pos >= z->in.size && !z->endofinput) {
      size_t got = fread(z->inbuf, 1, z->incapacity, z->file);
      z->in.size = got;
      z->in.pos = 0;
      if (got == 0) z->endofinput = 1;
    }
    // The input ended right after a finished frame: a clean end. (A further
    // pass would only ask for the header of a next frame.)
    if (z->endofinput && z->in.pos >= z->in.size && z->pending == 0 && z->started) return total;
    size_t rc = ZSTD_decompressStream(z->dstream, &z->out, &z->in);
    if (ZSTD_isError(rc)) {
      z->failed = 1;
      continue;  // hand out what came before the damage, then report it
    }
    z->pending = rc;
    z->started = 1;
    if (z->endofinput && z->out.pos == 0 && z->in.pos >= z->in.size) {
      // A frame cut off before its end (in its last bytes, say) is damage,
      // not an end: like a failed check, its unchecked last stretch is not
      // handed out.
      if (z->pending != 0) {
        z->failed = 1;
        return -1;
      }
      return total;
    }
  }
}

int32_t syszstd_rewind(void *stream) {
  auto *z = static_cast<syszstd *>(stream);
  if (!z->dstream) return -1;
  if (ZSTD_isError(ZSTD_initDStream(z->dstream))) return -1;
  z->in.size = 0;
  z->in.pos = 0;
  z->out.pos = 0;
  z->endofinput = 0;
  z->failed = 0;
  z->pending = 0;
  z->started = 0;
  rewind(z->file);
  return 0;
}

int32_t syszstd_close(void *stream) {
  auto *z = static_cast<syszstd *>(stream);
  int32_t rc = 0;
  if (z->cstream) {
    if (z->failed) rc = -1;
    else {
      size_t left;
      do {
        left = ZSTD_endStream(z->cstream, &z->out);
        if (ZSTD_isError(left) || drain(z) != 0) {
          rc = -1;
          break;
        }
      } while (left > 0);
    }
  }
  if (fclose(z->file) != 0) rc = -1;
  release(z);
  return rc;
}
