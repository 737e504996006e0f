// The four message streams of an environment or task (0 log, 1 message,
// 2 error, 3 warning). Each is a line-buffered writer whose sink hands the
// text to a linked file and to a linked caller function; whatever is written
// to streams 1 to 3 is also written to stream 0.
#pragma once
#include <cstdarg>
#include <cstdint>

#include "lyrax/lyraxrec.h"

int32_t lyraxstream_createtask(lyraxtask *task, const char *banner);
int32_t lyraxstream_createenv(lyraxenv *env, const char *banner);
int32_t lyraxstream_deletetask(lyraxtask *task);
int32_t lyraxstream_deleteenv(lyraxenv *env);

// The write callback of every channel stream; the handle is its lrxstreamrec.
uint64_t lyraxstream_sinkwrite(void *handle, const void *bytes, uint64_t count);
int32_t lyraxstream_hassink(const lrxstreamrec *rec);

// Write a text to stream index (0-3, unchecked) and echo it to stream 0.
int32_t lyraxstream_write(lrxchannels *chan, int32_t index, const char *text);
// Print in the message dialect to a task stream (0-3, unchecked) and echo it to stream 0.
int32_t lyraxstream_printf(lyraxtask *task, int32_t index, const char *format, ...);
int32_t lyraxstream_vprintf(lyraxtask *task, int32_t index, const char *format, va_list ap, va_list ap2);
int32_t lyraxstream_vechotask(lyraxtask *task, int32_t index, const char *format, va_list ap);
int32_t lyraxstream_vechoenv(lyraxenv *env, int32_t index, const char *format, va_list ap);

// Hand the stream's buffered text to its sink and flush the linked file; 1062 above 3.
int32_t lyraxstream_flushtask(lyraxtask *task, int32_t index);
int32_t lyraxstream_flushenv(lyraxenv *env, int32_t index);
