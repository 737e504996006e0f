// Handle checks, the mapping of internal statuses to response codes, the
// classes of response codes and the display names of the optimizers.
#pragma once
#include <cstdint>

#include "lyrax/lyraxrec.h"

// Handle checks: the code is only returned, no message is written.
int32_t lyraxdef_checkenv(const lyraxenv *env);
int32_t lyraxdef_checktask(const lyraxtask *task);

// Status of the optimizer layers to response code, without a message.
int32_t lyraxdef_internaltores(const char *file, int32_t line, lyraxtask *task, int32_t status);
// Status of the symmetric matrix store: 0 → 0, 3 → 1051, any other stops.
int32_t lyraxdef_symmatstatus(const char *file, int32_t line, lyraxtask *task, int32_t status);
void lyraxdef_optimizername(int32_t optimizer, int64_t size, char *buffer);
