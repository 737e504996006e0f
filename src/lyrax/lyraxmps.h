// MPS and free MPS files: the reader that builds a task through the public
// task interface, and the writer in the four dialects. Both work on a file
// that the caller opened and closes.
#pragma once
#include <cstdint>

#include "lyrax/lyraxrec.h"

struct sysfile;

// Reads the problem into the (cleared) task. dialect is an LRX_MPS_FORMAT_
// value: STRICT and RELAXED read fixed columns, every other value the free
// layout. Returns 0 or the reported response code; the task keeps what was
// put into it before a failure.
int32_t lyraxmps_read(lyraxtask *task, int32_t dialect, sysfile *file);

// Writes the task; only LRX_MPS_FORMAT_CPLEX changes the text (QUADOBJ and
// QCMATRIX, cones as quadratic rows). With generic set, or when a name is not
// fit for the file, the names are OBJ, C1.., X1.., K1... Returns 0 or a
// response code; the file's own write status is the caller's to test.
int32_t lyraxmps_write(lyraxtask *task, int32_t dialect, int32_t generic, sysfile *file);

// What the writer refuses before it writes a line: semidefinite variables
// (4000, unless LRX_IPAR_WRITE_IGNORE_INCOMPATIBLE_ITEMS is on) and, in the
// CPLEX dialect, cones other than quadratic and rotated quadratic ones (4005).
// Returns 0 or the reported code.
int32_t lyraxmps_checkwritable(lyraxtask *task, int32_t dialect);
