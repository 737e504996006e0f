// Memory functions for callers: allocate, copy, free and check memory through
// the memory manager of an environment or of a task.
#pragma once
#include <cstdint>

#include "lyrax/lyraxrec.h"

char *lyraxalc_strdupenv(lyraxenv *env, const char *text);
void *lyraxalc_realloctask(lyraxtask *task, void *block, uint64_t size, const char *file, int32_t line);
