// Message streams of environments and tasks.
#include "lyrax/lrxres.h"
#include "lyrax/lyraxstream.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "cpub/stream.h"
#include "cpub/strenv.h"
#include "cpub/sysenv.h"
#include "cpub/sysfile.h"
#include "lyrax/lyraxdef.h"
#include "lyrax/lyraxio.h"
#include "lyrax/lyraxsys.h"

namespace {

constexpr uint64_t kStreamBuffer = 1024;
constexpr uint64_t kPiece = 512;
// Bounds one echoed message: vsnprintf cuts longer text to 4047 bytes plus the terminator.
constexpr size_t kEchoBuffer = 4048;

// Flushes each stream while its file and function are still linked, then frees the formatter
// before the stream it was created on. Clearing sys turns later writes into silent no-ops, because
// the write paths test it first.
void freechannels(lrxchannels *chan) {
  for (auto &rec : chan->rec) {
    if (rec.fmt && rec.out) {
      stream_flush(rec.out);
      if (rec.file) sysfile_flush(rec.file);
    }
    stream_fmtfree(rec.fmt);
    rec.fmt = nullptr;
    stream_free(rec.out);
    rec.out = nullptr;
  }
  chan->sys = nullptr;
}

int32_t createchannels(lrxchannels *chan, sysenv *sys, const char *banner) {
  // All records are cleared before the first stream is created, so that a failure partway through
  // lets freechannels meet only null or finished members.
  for (auto &rec : chan->rec) {
    rec.file = nullptr;
    rec.fnhandle = nullptr;
    rec.fn = nullptr;
    rec.out = nullptr;
    rec.fmt = nullptr;
  }
  strenv_strlcpy(sizeof chan->banner, chan->banner, banner);
  chan->sys = sys;
  for (auto &rec : chan->rec) {
    // The record's address becomes the sink's handle, so the channels must not move in memory
    // while the streams exist.
    rec.out = stream_create(sys, kStreamBuffer, &rec, nullptr, lyraxstream_sinkwrite);
    if (rec.out) rec.fmt = stream_fmtcreate(sys, rec.out);
    if (!rec.out || !rec.fmt) {
      freechannels(chan);
      return LRX_RES_ERR_SPACE;
    }
    stream_fmtsetflushnl(rec.fmt, 1);
  }
  return 0;
}

int32_t flushrec(lrxchannels *chan, int32_t index) {
  if (index < 0 || index > 3) return LRX_RES_ERR_INVALID_STREAM;
  lrxstreamrec &rec = chan->rec[index];
  if (rec.out) stream_flush(rec.out);
  if (rec.file) sysfile_flush(rec.file);
  return 0;
}

// Writes one stream's share of a text; the formatter writes each line feed
// through its newline operation, so each completed line reaches the sink at once.
void writeone(lrxstreamrec &rec, const char *text) {
  if (rec.fmt) stream_fmtputs(rec.fmt, text);
}

// Stream 0 receives a copy of what goes to the others, so text for stream 2 is worth formatting
// when either stream 2 or stream 0 has a sink.
bool wantsoutput(const lrxchannels *chan, int32_t index) {
  return lyraxstream_hassink(&chan->rec[index]) || lyraxstream_hassink(&chan->rec[0]);
}

// The message is formatted once into a buffer and then written to both streams as plain text,
// which is why one va_list is enough here while lyraxstream_vprintf needs two.
void vecho(lrxchannels *chan, int32_t index, const char *format, va_list ap) {
  if (!wantsoutput(chan, index)) return;
  char buffer[kEchoBuffer];
  vsnprintf(buffer, sizeof buffer, format, ap);
  lyraxstream_write(chan, index, buffer);
}

// The current local time in the 24-character asctime form, without its newline.
void timetext(char *buffer, size_t size) {
  time_t now = time(nullptr);
  struct tm tmv;
  char tbuf[64];
  // The fallback text ends in a newline just as asctime_r output does, so the replacement below
  // ends the string correctly in both cases.
  if (!localtime_r(&now, &tmv) || !asctime_r(&tmv, tbuf)) strcpy(tbuf, "(unknown time)\n");
  strenv_strlcpy(size, buffer, tbuf);
  strenv_replacechar(buffer, '\n', '\0');
}

// Links an opened file (or, with file NULL, only unlinks) on one stream.
void relink(lrxchannels *chan, int32_t index, sysfile *file, int32_t append) {
  lrxstreamrec &rec = chan->rec[index];
  if (rec.file) {
    // The closing line is left out in append mode. With a null file, append has no other effect.
    if (!append) {
      char t[1024];
      timetext(t, sizeof t);
      sysfile_printf(rec.file, "\nFile closed: %s\n", t);
    }
    sysfile_close(&rec.file);
  }
  if (file) {
    rec.file = file;
    char t[1024];
    timetext(t, sizeof t);
    // These lines go straight to the file, bypassing the stream and any linked function. With
    // banner B a new file starts with an empty line and then "File opened at Thu Jan  1 00:00:00
    // 1970 by B."; an empty banner drops the " by" part.
    sysfile_printf(file, append ? "\nFile reopened at %s" : "\nFile opened at %s", t);
    if (chan->banner[0]) sysfile_printf(file, " by %s", chan->banner);
    sysfile_printf(file, ".\n");
    sysfile_flush(file);
  }
}

// A null fn unlinks. The flush must come before the two assignments, because the sink reads fn and
// fnhandle at the moment it is called.
void linkfunc(lrxstreamrec &rec, void *handle, LRXstreamfunc fn) {
  if (rec.fn) {
    // Pending text belongs to the function that was linked when it was written.
    if (rec.out) stream_flush(rec.out);
    if (rec.file) sysfile_flush(rec.file);
  }
  rec.fnhandle = handle;
  rec.fn = fn;
}

}  // namespace

int32_t lyraxstream_createtask(lyraxtask *task, const char *banner) {
  return createchannels(&task->chan, task->sys, banner);
}

int32_t lyraxstream_createenv(lyraxenv *env, const char *banner) {
  return createchannels(&env->chan, env->sys, banner);
}

int32_t lyraxstream_deletetask(lyraxtask *task) {
  freechannels(&task->chan);
  return 0;
}

int32_t lyraxstream_deleteenv(lyraxenv *env) {
  freechannels(&env->chan);
  return 0;
}

int32_t lyraxstream_hassink(const lrxstreamrec *rec) { return (rec->file || rec->fn) ? 1 : 0; }

// Serves the file first and then the function. A failed file write or flush makes the result 0,
// but the function still gets the text; its own outcome never changes the result.
uint64_t lyraxstream_sinkwrite(void *handle, const void *bytes, uint64_t count) {
  auto *rec = static_cast<lrxstreamrec *>(handle);
  uint64_t result = count;
  if (rec->file) {
    int32_t status = 0;
    sysfile_write(rec->file, bytes, 1, count, &status);
    if (status == 0) status = sysfile_flush(rec->file);
    if (status != 0) result = 0;
  }
  if (rec->fn && count > 0) {
    const auto *p = static_cast<const unsigned char *>(bytes);
    uint64_t left = count;
    char piece[kPiece + 1];
    while (left > 0) {
      // The function takes a terminated string without a length, so text is copied out in pieces
      // of at most 512 bytes, with one more byte for the terminator.
      uint64_t n = left < kPiece ? left : kPiece;
      if (n < left) {
        // End the piece on a character boundary: the next piece must not
        // begin with a continuation byte.
        uint64_t m = n;
        while (m > 0 && (p[m] & 0xC0) == 0x80) m--;
        if (m > 0) n = m;
      }
      memcpy(piece, p, n);
      piece[n] = '\0';
      rec->fn(rec->fnhandle, piece);
      p += n;
      left -= n;
    }
  }
  return result;
}

int32_t lyraxstream_write(lrxchannels *chan, int32_t index, const char *text) {
  if (!chan->sys || !text) return 0;
  writeone(chan->rec[index], text);
  // Text addressed to stream 0 itself must not be written there twice.
  if (index != 0) writeone(chan->rec[0], text);
  return 0;
}

// Formatting consumes a va_list, so the copy for stream 0 needs its own. The caller supplies both,
// positioned at the same argument, and ends both.
int32_t lyraxstream_vprintf(lyraxtask *task, int32_t index, const char *format, va_list ap, va_list ap2) {
  lrxchannels *chan = &task->chan;
  if (!chan->sys || !wantsoutput(chan, index)) return 0;
  if (chan->rec[index].fmt) stream_fmtvprintf(chan->rec[index].fmt, format, ap);
  if (index != 0 && chan->rec[0].fmt) stream_fmtvprintf(chan->rec[0].fmt, format, ap2);
  return 0;
}

int32_t lyraxstream_printf(lyraxtask *task, int32_t index, const char *format, ...) {
  va_list ap, ap2;
  va_start(ap, format);
  va_copy(ap2, ap);
  lyraxstream_vprintf(task, index, format, ap, ap2);
  va_end(ap2);
  va_end(ap);
  return 0;
}

int32_t lyraxstream_vechotask(lyraxtask *task, int32_t index, const char *format, va_list ap) {
  // Once the channels have been freed, sys is null and the message is dropped without an error.
  if (task->chan.sys) vecho(&task->chan, index, format, ap);
  return 0;
}

int32_t lyraxstream_vechoenv(lyraxenv *env, int32_t index, const char *format, va_list ap) {
  if (env->chan.sys) vecho(&env->chan, index, format, ap);
  return 0;
}

int32_t lyraxstream_flushtask(lyraxtask *task, int32_t index) { return flushrec(&task->chan, index); }
int32_t lyraxstream_flushenv(lyraxenv *env, int32_t index) { return flushrec(&env->chan, index); }

extern "C" {

LRXrescodee LRX_linkfiletotaskstream(LRXtask_t task, LRXint32t whichstream, const char *filename,
                                     LRXint32t append) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  // The unsigned cast covers both ends of the range: -1 becomes 4294967295 and is refused like 4.
  if ((uint32_t)whichstream > 3) return LRX_RES_ERR_INVALID_STREAM;
  sysfile *file = nullptr;
  if (filename) {
    // The opener reports its failures (1051, 1052, 1056) on the task.
    r = lyraxio_opentaskfile(task, filename, 1, 0, 1, append ? 1 : 0, LRX_COMPRESS_NONE, 0, &file);
    // The new file is opened before the old one is touched, so a failed open leaves the existing
    // link in place. A null filename skips the open, and relink then only unlinks.
    if (r != 0) return r;
  }
  relink(&task->chan, whichstream, file, append);
  return 0;
}

LRXrescodee LRX_linkfiletoenvstream(LRXenv_t env, LRXint32t whichstream, const char *filename, LRXint32t append) {
  // The stream number is tested before the environment, the reverse of the task version, so a call
  // with both wrong returns the stream error.
  if ((uint32_t)whichstream > 3) return LRX_RES_ERR_INVALID_STREAM;
  int32_t r = lyraxdef_checkenv(env);
  if (r) return r;
  sysfile *file = nullptr;
  if (filename) {
    // An environment has no last response: the open reports nothing.
    r = lyraxio_openenvfile(env, filename, 1, 0, 1, append ? 1 : 0, LRX_COMPRESS_NONE, &file);
    if (r) return r;
  }
  relink(&env->chan, whichstream, file, append);
  return 0;
}

LRXrescodee LRX_linkfunctotaskstream(LRXtask_t task, LRXint32t whichstream, void *handle, LRXstreamfunc func) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if ((uint32_t)whichstream > 3) return LRX_RES_ERR_INVALID_STREAM;
  // The handle is stored as given and passed back on each call of func, so it must stay valid
  // until the function is unlinked or replaced.
  linkfunc(task->chan.rec[whichstream], handle, func);
  return 0;
}

LRXrescodee LRX_linkfunctoenvstream(LRXenv_t env, LRXint32t whichstream, void *handle, LRXstreamfunc func) {
  if ((uint32_t)whichstream > 3) return LRX_RES_ERR_INVALID_STREAM;
  int32_t r = lyraxdef_checkenv(env);
  if (r) return r;
  linkfunc(env->chan.rec[whichstream], handle, func);
  return 0;
}

LRXrescodee LRX_unlinkfuncfromtaskstream(LRXtask_t task, LRXint32t whichstream) {
  // Going through the link call keeps its checks and its flush, so pending text still reaches the
  // old function before it is dropped.
  return LRX_linkfunctotaskstream(task, whichstream, nullptr, nullptr);
}

LRXrescodee LRX_unlinkfuncfromenvstream(LRXenv_t env, LRXint32t whichstream) {
  return LRX_linkfunctoenvstream(env, whichstream, nullptr, nullptr);
}

LRXrescodee LRX_echotask(LRXtask_t task, LRXint32t whichstream, const char *format, ...) {
  if ((uint32_t)whichstream > 3) return LRX_RES_ERR_INVALID_STREAM;
  // Only null is tested here; lyraxdef_checktask, which the link calls use, is not run.
  if (!task) return LRX_RES_ERR_NULL_TASK;
  va_list ap;
  va_start(ap, format);
  lyraxstream_vechotask(task, whichstream, format, ap);
  va_end(ap);
  return 0;
}

LRXrescodee LRX_echoenv(LRXenv_t env, LRXint32t whichstream, const char *format, ...) {
  if ((uint32_t)whichstream > 3) return LRX_RES_ERR_INVALID_STREAM;
  if (!env) return LRX_RES_ERR_NULL_ENV;
  va_list ap;
  va_start(ap, format);
  lyraxstream_vechoenv(env, whichstream, format, ap);
  va_end(ap);
  return 0;
}

}  // extern "C"
