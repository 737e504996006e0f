// Parameter values of a task: the internal getters and checks that other modules use, and the copy
// of every value from one task to another. The exported setters and getters (by index, by name and
// from text) are declared in the public header.
#pragma once
#include <cstdint>

#include "lyrax/lyraxrec.h"

// Plain reads without any check: the caller guarantees a valid task and index.
int32_t lyraxparam_getipar(const lyraxtask *task, int32_t index);
double lyraxparam_getdpar(const lyraxtask *task, int32_t index);
// The task's own copy (null for no value); the caller must neither free nor keep it.
const char *lyraxparam_getspar(const lyraxtask *task, int32_t index);

// 1 when the value passes the parameter's bound kind and bounds, else 0; nothing is reported.
// An index outside the parameter range is a fatal assertion. A NaN never passes.
int32_t lyraxparam_checkipar(lyraxtask *task, int32_t index, int32_t value);
int32_t lyraxparam_checkdpar(lyraxtask *task, int32_t index, double value);

// Which bound of a parameter a value breaks under a bound kind of the parameter table: 0 none,
// 1 the lower bound, 2 the upper bound. A kind outside the known ones checks both bounds; a NaN
// breaks no bound here (the callers refuse it first).
int32_t lyraxparam_boundcheckint(int32_t kind, int32_t lower, int32_t upper, int32_t value);
int32_t lyraxparam_boundcheckdou(int32_t kind, double lower, double upper, double value);

// Copies every parameter value of src into dst through the public setters; stops at the first
// failing code and returns it.
int32_t lyraxparam_copyparams(lyraxtask *dst, lyraxtask *src);

// String parameters that no data file may set: the file names that direct later writes, the
// debug-dump switch and the remote access token. 1 for such an index, else 0 (also for an index
// outside the string parameters).
int32_t lyraxparam_isprotectedspar(int32_t index);

// What a reader does with a protected string parameter that a data file names: it keeps the
// task's value and reports warning 515 with the value text "(not taken from a data file)" and the
// parameter's full name, never the file's value. Returns the reporter's answer (0 unless a
// response function asked to stop).
int32_t lyraxparam_refuseprotectedspar(lyraxtask *task, int32_t index);
