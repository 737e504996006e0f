// Separator result codes.
#pragma once
#include <cstdint>

enum : int32_t { LRXI_SEPARATOR_RES_CUTOFF = 0, LRXI_SEPARATOR_RES_NOEXEC = 1, LRXI_SEPARATOR_RES_EXEC = 2 };

const char *separator_resname(int32_t res);
