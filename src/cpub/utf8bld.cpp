// UTF-8 text builder.
#include "cpub/utf8bld.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "cpub/stream.h"
#include "cpub/sysenv.h"

utf8bld *utf8bld_create(sysenv *sys) {
  utf8bld *b = SYSENV_CALLOC(sys, utf8bld, 1);
  if (!b) return nullptr;
  b->sys = sys;
  b->sink = stream_strsinkcreate(sys, 256);
  if (b->sink) b->out = stream_create(sys, 256, b->sink, nullptr, stream_strsinkwrite);
  if (b->out) b->fmt = stream_fmtcreate(sys, b->out);
  if (!b->fmt) {
    stream_free(b->out);
    stream_strsinkfree(b->sink);
    SYSENV_FREE(sys, b);
    return nullptr;
  }
  return b;
}

void utf8bld_free(utf8bld *b) {
  if (!b) return;
  if (!b->sys) {
    // A builder without its environment cannot release anything: stop.
    printf("%s(%d)\n", __FILE__, __LINE__);
    fflush(stdout);
    exit(-1);
  }
  sysenv *sys = b->sys;
  stream_fmtfree(b->fmt);
  stream_free(b->out);
  stream_strsinkfree(b->sink);
  SYSENV_FREE(sys, b);
}

int32_t utf8bld_printf(utf8bld *b, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int32_t r = stream_fmtvprintf(b->fmt, format, ap);
  va_end(ap);
  return r;
}

const char *utf8bld_text(utf8bld *b) {
  if (!b) return nullptr;
  // Text still in the stream's buffer belongs to the message too.
  stream_flush(b->out);
  return stream_strsinktext(b->sink);
}

void utf8bld_reset(utf8bld *b) {
  if (!b) return;
  // Bytes not yet flushed belong to the message being discarded. A sink that
  // could not grow made the stream fail; emptied, it takes bytes again.
  b->out->fill = 0;
  b->out->error = 0;
  stream_strsinkreset(b->sink);
}
