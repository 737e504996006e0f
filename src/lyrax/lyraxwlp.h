// LP text writer: the objective, the constraints, the bounds of every variable
// and the integer variables of a task, with names the LP reader reads back.
#pragma once
#include <cstdint>

#include "lyrax/lyraxrec.h"

struct sysfile;

// What LP text cannot hold, tested before the file is opened: unless
// LRX_IPAR_WRITE_IGNORE_INCOMPATIBLE_ITEMS is on, a ranged constraint (4002),
// a free constraint (4003), semidefinite variables (4000), cones (4005); with
// LRX_IPAR_WRITE_LP_STRICT_FORMAT on, free or ranged constraints (1158); a task
// without variables, or a name longer than 255 characters in strict format
// (1151). Returns 0 or the reported code.
int32_t lyraxwlp_checkwritable(lyraxtask *task);

// Writes the task as LP text to the open file. generic: every variable and
// constraint gets a generated name (x0000, c0000) and the objective none.
// Otherwise, when a class has a missing, repeated or unreadable name, each of
// its items is written as the generated name followed by "_" and its own name
// (warning 803). Returns 0 or the first response code.
int32_t lyraxwlp_write(lyraxtask *task, int32_t generic, sysfile *file);
