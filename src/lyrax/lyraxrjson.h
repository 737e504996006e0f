// The JSON task reader: one pass over the document with a one-byte
// look-ahead, collecting the values of every known member into growable
// vectors, then the checks of the collected arrays against each other and,
// only when they all pass, the building of the task through the public
// setters. Nothing of the task but its name changes before the closing brace
// has been read and every check has passed.
#pragma once
#include <cstdint>

#include "lyrax/lyraxrec.h"

struct stream;
struct sysfile;

// The JSON branch of the read dispatch: the dispatch has cleared the task
// and closes the file. 1051 when the input stream cannot be made.
int32_t lyraxrjson_readfile(lyraxtask *task, sysfile *file);
// The whole read over an input stream: 0 or the first failure's code.
int32_t lyraxrjson_readtask(lyraxtask *task, stream *s);

// Byte sources of the input stream. A file's read error looks like the end
// of the document.
uint64_t lyraxrjson_fileread(void *file, void *buffer, uint64_t size);
struct lyraxrjson_stringsource {
  const char *text;
  uint64_t position;
  uint64_t length;  // bytes before the terminating NUL
};
uint64_t lyraxrjson_stringread(void *source, void *buffer, uint64_t size);
