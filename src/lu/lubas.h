// Basis-level helpers of the LU factor.
#pragma once
#include <cstdint>

struct ludat;

// Rebuilds uorder (the U rows in pivot order) from the U order chain when it
// is stale or force is nonzero.
void lubas_builduorder(const char *file, int32_t line, ludat *lu, int32_t force);
