// Handle checks, the mapping of internal statuses to response codes, the
// classes of response codes and the display names of the optimizers.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "lyrax/lyraxrec.h"

// Handle checks: the code is only returned, no message is written.
int32_t lyraxdef_checkenv(const lyraxenv *env);
int32_t lyraxdef_checktask(const lyraxtask *task);

// Caller arrays. Every exported function names the arrays it would read or
// write with the number of entries it would touch; an array with a positive
// count must not be null. Optional outputs that a function documents as
// nullable are simply not named.
struct lyraxarray {
  const char *name;  // the argument's name, as the caller knows it
  const void *p;
  int64_t n;  // entries the function would touch; 0 or less: not used
};
#define LYRAXDEF_ARRAY(p, n) lyraxarray{#p, (p), (int64_t)(n)}

// 1065 "Argument '%s' is unexpectedly a null pointer." for the first named
// array that is null with a positive count, reported on the task.
int32_t lyraxdef_checkarrays(lyraxtask *task, std::initializer_list<lyraxarray> arrays);
// The handle check followed by the array check.
int32_t lyraxdef_checktask(lyraxtask *task, std::initializer_list<lyraxarray> arrays);
// For the environment's functions, which return codes without a report.
int32_t lyraxdef_checkenv(const lyraxenv *env, std::initializer_list<lyraxarray> arrays);

// Start/end pointer pairs of n vectors (ptrb[t], ptre[t]), checked before any
// entry they point at is read: a negative start is 1203 naming bname, an end
// below its start is 1253 at its (display) position. On success *used is the
// number of entries the pairs reach (the largest end of a nonempty vector), so
// that the arrays they point into can be checked next.
int32_t lyraxdef_checkptrpairs(lyraxtask *task, int64_t n, const int32_t *ptrb, const int32_t *ptre,
                               const char *bname, int64_t *used);
int32_t lyraxdef_checkptrpairs(lyraxtask *task, int64_t n, const int64_t *ptrb, const int64_t *ptre,
                               const char *bname, int64_t *used);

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
