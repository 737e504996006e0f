// The PTF writer: a whole task as PTF text (summary, objective, linear,
// conic and semidefinite rows, variables with cones and matrix variables,
// symmetric matrices, integers, the defined solutions and, on request, the
// parameters), with every name made readable: quoted when it is not a bare
// name, tagged when two items of a kind share it, generated when empty.
#pragma once
#include <cstdint>

#include "lyrax/lyraxrec.h"

struct sysfile;

// What the text cannot carry: quadratic terms give 4010, unless
// LRX_IPAR_WRITE_IGNORE_INCOMPATIBLE_ITEMS is on (they are then left out).
int32_t lyraxwpptask_checkwritable(lyraxtask *task);

// Writes the task to the open output file. 0, or the first response code
// (1051 when memory runs out, 4010 as above, a task interface's code).
int32_t lyraxwpptask_write(lyraxtask *task, sysfile *file);
