// Solves with the basis of the task's basic solution: the set-up of the
// task's basis manager, shared with the simplex road.
#pragma once
#include <cstdint>

struct lyraxtask;

// Creates the task's manager (dimension maxnumcon) or, with
// LRX_IPAR_SIM_HOTSTART_LU off, replaces it; 0 or 1051.
int32_t lyraxbas_setupbasis(lyraxtask *task);
