// Checks of a mixed-integer point against the task it came from, through the
// task's own data: integrality of the integer columns, bounds and rows.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lyrax.h"

namespace lyraxtest {

// Largest integrality, bound and relative row violations of x (one value per column).
struct MioViolations {
  double integrality = 0, bound = 0, row = 0;
};

inline MioViolations mio_violations(LRXtask_t task, const double *x) {
  MioViolations v;
  LRXint32t n = 0, m = 0;
  LRX_getnumvar(task, &n);
  LRX_getnumcon(task, &m);
  for (LRXint32t j = 0; j < n; j++) {
    LRXint32t type = LRX_VAR_TYPE_CONT;
    LRX_getvartype(task, j, &type);
    if (type == LRX_VAR_TYPE_INT) v.integrality = std::max(v.integrality, std::fabs(x[j] - std::round(x[j])));
    LRXint32t bk = 0;
    double l = 0, u = 0;
    LRX_getvarbound(task, j, &bk, &l, &u);
    if (bk != LRX_BK_FR && bk != LRX_BK_UP) v.bound = std::max(v.bound, (l - x[j]) / std::max(1.0, std::fabs(l)));
    if (bk != LRX_BK_FR && bk != LRX_BK_LO) v.bound = std::max(v.bound, (x[j] - u) / std::max(1.0, std::fabs(u)));
  }
  std::vector<LRXint32t> sub(n);
  std::vector<double> val(n);
  for (LRXint32t i = 0; i < m; i++) {
    LRXint32t nz = 0;
    LRX_getarow(task, i, &nz, sub.data(), val.data());
    double a = 0;
    for (LRXint32t k = 0; k < nz; k++) a += val[k] * x[sub[k]];
    LRXint32t bk = 0;
    double l = 0, u = 0;
    LRX_getconbound(task, i, &bk, &l, &u);
    if (bk != LRX_BK_FR && bk != LRX_BK_UP) v.row = std::max(v.row, (l - a) / std::max(1.0, std::fabs(l)));
    if (bk != LRX_BK_FR && bk != LRX_BK_LO) v.row = std::max(v.row, (a - u) / std::max(1.0, std::fabs(u)));
  }
  return v;
}

}  // namespace lyraxtest
