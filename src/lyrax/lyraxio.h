// Problem files by name: the choice of data format and compression from the
// file name, the read dispatch with its callbacks and statistics, the write
// dispatch, and the opening of the files a task or an environment writes.
// Also the banner, the parameter listing and the read and solution summaries.
#pragma once
#include <cstdint>

#include "lyrax/lyraxrec.h"

struct sysfile;

// Format (LRX_DATA_FORMAT_MPS to LRX_DATA_FORMAT_JSON_TASK, never 0) and
// compression (LRX_COMPRESS_NONE, _GZIP or _ZSTD) that a file name asks for:
// the last suffix decides the compression, the suffix before a compression
// suffix the format. A suffix matches a key when it is a leading part of the
// key (case-sensitive), so an empty suffix matches every key.
void lyraxio_analysename(const char *name, int32_t *format, int32_t *compression);

// Opens name on the task's system environment. A null name reports 1056
// with the empty text; with LRX_IPAR_LOG_LOCAL_INFO on, the name is logged
// ("Open file '...'") before the file is opened; open failures report 1051, 1052 or 1056 with the
// name. compression is an LRX_COMPRESS_ code: GZIP and ZSTD open a compressed
// file, every other value a plain one. Returns the code; *out is NULL unless
// it is 0. The name is used as a path as given: no shell, no expansion.
int32_t lyraxio_opentaskfile(lyraxtask *task, const char *name, int32_t text, int32_t read, int32_t write,
                             int32_t append, int32_t compression, int32_t level, sysfile **out);
// The same open on the environment's system environment with gzip level 9;
// it reports and logs nothing and returns the mapped code (1052 for a null name).
int32_t lyraxio_openenvfile(lyraxenv *env, const char *name, int32_t text, int32_t read, int32_t write,
                            int32_t append, int32_t compression, sysfile **out);

// The read dispatch: begin-read callback, clearing of the task, the reader of
// the format, the read time, end-read callback and the read statistics. The
// task is left untouched when the begin callback asks to stop.
int32_t lyraxio_readdatafile(lyraxtask *task, sysfile *file, int32_t format);
