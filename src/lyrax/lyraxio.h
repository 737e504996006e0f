// Opening of the files a task reads and writes, with the failures reported
// on the task.
#pragma once
#include <cstdint>

#include "lyrax/lyraxrec.h"

struct sysfile;

// Compression types of the task's files: 2 gzip, 3 Zstandard, any other none.
enum : int32_t { LYRAXIO_COMPRESS_GZIP = 2, LYRAXIO_COMPRESS_ZSTD = 3 };

// Opens name on the task's system environment. A null name reports 1056
// with the empty text; with LRX_IPAR_LOG_LOCAL_INFO on, the name is logged
// ("Open file '...'") before the file is opened; open failures report 1051, 1052 or 1056 with the
// name. Returns the code; *out is NULL unless it is 0. The name is used as
// a path as given: no shell, no expansion.
int32_t lyraxio_opentaskfile(lyraxtask *task, const char *name, int32_t text, int32_t read, int32_t write,
                             int32_t append, int32_t compression, int32_t level, sysfile **out);
