// Dual solution statistics of basis identification.
#pragma once
#include <cstdint>

#include "basic/purif.h"

// Measures y: reduced costs g = c - A^T y (left in rwork), their bound
// infeasibilities by status (dnumbi, dmaxbi, dsumbi), the dual equations of
// the basic entries (dfeaseq, dsumeq), norms and the dual objective. With
// prosta 4 it measures the Farkas ray y (g = -A^T y). Returns dcbnorm1.
double prf_duainflp(sysenv *sys, const purifpar *par, int32_t m, int32_t n, const double *c, const spmat *arow,
                    double cfix, const spmat *acol, const int32_t *bkc, const double *blc, const double *buc,
                    const int32_t *bkx, const double *blx, const double *bux, const purifhead *head,
                    const int32_t *oskc, const int32_t *oskx, const double *y, purifinf *info, int64_t rsize,
                    double *rwork);
