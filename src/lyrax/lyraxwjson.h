// The JSON task document and the JSON solution document: streaming writers
// that put their text straight into a buffered output stream over a file,
// without building the document in memory and without white space.
//
// Numbers: integers in decimal; reals as "0.0" for zero, "0" for a value that
// is not finite (a minus sign in front for negative infinity), and otherwise
// in exponent form with at most 16 significant digits (1e+0, 2.5e-1). Only
// the "dparam" member writes non-finite values as "NaN", "-Inf" or "+Inf".
// Strings are 7-bit ASCII: control characters, the quote and the backslash are
// escaped, every well-formed UTF-8 character becomes \u escapes (a surrogate
// pair above U+FFFF), and a byte that is not part of one becomes "?".
#pragma once
#include <cstdint>

#include "lyrax/lyraxrec.h"

struct stream;
struct sysenv;
struct sysfile;
struct dtoaenv;

// The JSON branch of LRX_writedata: writes the task document to a file that
// the caller opened and closes. A failed write to the file (the stream could
// not hand its bytes on) reports 1054 naming name and returns it; a stream
// that cannot be made is 1051.
int32_t lyraxwjson_writetaskfile(lyraxtask *task, sysfile *file, const char *name);
// The same for the solution document.
int32_t lyraxwjson_writesolfile(lyraxtask *task, sysfile *file, const char *name);
// The stream's write function: count when sysfile_writetext takes the bytes, else 0.
uint64_t lyraxwjson_filewrite(void *file, const void *bytes, uint64_t count);

// The documents and their members; each returns 0 or the first failing code.
int32_t lyraxwjson_writetask(lyraxtask *task, stream *s);
int32_t lyraxwjson_writesolution(lyraxtask *task, stream *s);
int32_t lyraxwjson_writevars(lyraxtask *task, sysenv *sys, stream *s, dtoaenv *d);
int32_t lyraxwjson_writecons(lyraxtask *task, sysenv *sys, stream *s, dtoaenv *d);
int32_t lyraxwjson_writeobjective(lyraxtask *task, sysenv *sys, stream *s, dtoaenv *d);
int32_t lyraxwjson_writecones(lyraxtask *task, sysenv *sys, stream *s, dtoaenv *d);
int32_t lyraxwjson_writesolutions(lyraxtask *task, stream *s);
int32_t lyraxwjson_writeparameters(lyraxtask *task, stream *s, dtoaenv *d);

// The bytes of text with the string encoding above, without the quotes.
void lyraxwjson_putstring(stream *s, const char *text);
// An array of count reals.
void lyraxwjson_putdoublearray(stream *s, int64_t count, const double *values, dtoaenv *d);
