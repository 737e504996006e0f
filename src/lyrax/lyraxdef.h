// Handle checks, the mapping of internal statuses to response codes, the
// classes of response codes and the display names of the optimizers.
#pragma once
#include <cstdint>

#include "lyrax/lyraxrec.h"

// Handle checks: the code is only returned, no message is written.
int32_t lyraxdef_checkenv(const lyraxenv *env);
int32_t lyraxdef_checktask(const lyraxtask *task);

// Index checks; they report 1203 (below 0), 1204 (at or above the count) or
// 1281 (unknown item kind) on the task and return the code.
// Item kind 0 compares with numvar, 1 with numcon, 2 with numcone.
int32_t lyraxdef_checkindex(const char *file, int32_t line, int32_t passthrough, lyraxtask *task, const char *argname,
                            int32_t itemkind, int32_t index);
// An index outside [0, count): 1203 / 1204 naming the argument, with the index
// as given or (display) plus the environment's index base.
int32_t lyraxdef_checkrange(lyraxtask *task, int64_t index, int64_t count, const char *argname);
int32_t lyraxdef_checkrangedisplay(lyraxtask *task, int64_t index, int64_t count, const char *argname);
// Stops at the first entry outside [first, end).
int32_t lyraxdef_checkindexlist(lyraxtask *task, const char *argname, int32_t first, int32_t end, int32_t count,
                                const int32_t *list);

// Status of the optimizer layers to response code, without a message.
int32_t lyraxdef_internaltores(const char *file, int32_t line, lyraxtask *task, int32_t status);
// Status of the symmetric matrix store: 0 → 0, 3 → 1051, any other stops.
int32_t lyraxdef_symmatstatus(const char *file, int32_t line, lyraxtask *task, int32_t status);
void lyraxdef_optimizername(int32_t optimizer, int64_t size, char *buffer);
