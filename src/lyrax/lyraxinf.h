// Infeasibility analysis: the infeasible subproblem (LRX_getinfeasiblesubproblem)
// and the report of what a certificate involves.
#pragma once
#include <cstdint>

#include "lyrax/lyraxrec.h"

// Prints the infeasibility report of solution whichsol (3: the basic one when
// defined, else the interior-point one) to a task stream. Nothing for other
// solutions. Returns 0, the last name formatting's code, 2000 or 2001.
int32_t lyraxinf_report(lyraxtask *task, int32_t stream, int32_t whichsol);
