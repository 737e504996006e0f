// UTF-8 text builder: a text sink, an output stream into it and a formatter
// on that stream. Messages are formatted with the formatter's dialect:
//   utf8bld_reset(b); utf8bld_printf(b, "%s(%i)", name, n); use(utf8bld_text(b));
#pragma once
#include <cstdint>

struct sysenv;
struct strsink;
struct stream;
struct streamfmt;

struct utf8bld {
  sysenv *sys;
  strsink *sink;
  stream *out;
  streamfmt *fmt;
};

utf8bld *utf8bld_create(sysenv *sys);
void utf8bld_free(utf8bld *b);
int32_t utf8bld_printf(utf8bld *b, const char *format, ...);
// The whole text written so far (the stream is flushed first), owned by the
// builder and valid until the next write into it; NULL for a NULL builder.
const char *utf8bld_text(utf8bld *b);
void utf8bld_reset(utf8bld *b);
