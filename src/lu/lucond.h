// The 1-norm condition estimate of a complete LU factor: Hager's method for
// ||B^-1||_1 with at most five solves with B and five with B'.
#pragma once
#include <cstdint>

struct ludat;

// 0 with *est the estimate; 25 (nrow != ncol), 15 (no complete factor or
// nrow 0) or 18 (a solve reached 1e24) with *est = -1. x: nrow doubles;
// work: at least 2 nrow doubles.
int32_t lucond(ludat *lu, double *est, double *x, int64_t worklen, double *work);
