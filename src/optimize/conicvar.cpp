// New variables of the conic reformulation: free variables gathered into one
// quadratic cone under a new epigraph variable, and semidefinite variables of
// order 1 and 2 replaced by ordinary variables (order 2 in a rotated cone).
#include <cstring>

#include "cpub/bitvec.h"
#include "cpub/bufenv.h"
#include "cpub/sysenv.h"
#include "math/mosm.h"
#include "optimize/conic.h"

namespace {

// A 2 by 2 block is semidefinite when its diagonal is nonnegative and x11 x22 >= x21^2. The
// rotated cone 2 y0 y1 >= y2^2 says the same once y2 = sqrt(2) x21, which is where this factor
// comes from.
constexpr double kSqrt2 = 1.4142135623730951;

// Total elements of the entries of column j.
int64_t colelems(const mosm *mat, int32_t j) {
  int64_t total = 0;
  const int32_t n = mosm_getcolnent(mat, j);
  for (int32_t k = 0; k < n; k++) {
    int32_t row;
    int64_t nelem;
    mosm_getentry(mat, j, k, &row, &nelem);
    total += nelem;
  }
  return total;
}

// A null matrix, or one with too few columns to reach j, counts as having no entry there, so
// callers may read entry 0 whenever this returns true.
bool hasentry(const mosm *mat, int32_t j) { return mat && j < mosm_getnumcols(mat) && mosm_getcolnent(mat, j) > 0; }

// A semidefinite variable of order 1 is a nonnegative scalar, so it becomes one ordinary variable
// with the bara elements as its column and the barc element as its cost. The old variable is only
// flagged in barvarflags, so the numbering of the others does not shift.
int32_t smallbar1(conic_reform *w, int32_t j) {
  sysenv *sys = w->sys;
  const int32_t n = w->bara && j < mosm_getnumcols(w->bara) ? mosm_getcolnent(w->bara, j) : 0;
  if (conic_reservevars(w, n) != 0) return 1;
  // The doubles lie before the ints so both stay aligned, and the spare element keeps the block
  // nonempty when n is 0.
  void *block = BUFENV_ALLOC(w->bufenv, (uint64_t)(n + 1) * (sizeof(double) + sizeof(int32_t)));
  if (!block) return 1;
  double *vals = static_cast<double *>(block);
  int32_t *rows = reinterpret_cast<int32_t *>(vals + n + 1);
  int32_t si, sj;
  double cost = 0.0;
  if (hasentry(w->barc, j)) {
    int32_t row;
    int64_t nelem;
    mosm_getentry(w->barc, j, 0, &row, &nelem);
    SYSENV_ASSERT(sys, nelem == 1);
    mosm_entrytriplets(w->barc, j, 0, &si, &sj, &cost);
  }
  for (int32_t k = 0; k < n; k++) {
    int64_t nelem;
    mosm_getentry(w->bara, j, k, &rows[k], &nelem);
    SYSENV_ASSERT(sys, nelem == 1);
    mosm_entrytriplets(w->bara, j, k, &si, &sj, &vals[k]);
  }
  const int32_t nvar = w->numvar;
  // The record holds the index the next append will use, so it is written first; if that fails,
  // nothing is appended and j stays unflagged.
  int32_t st = conic_writechg3(w, CHG_BARVAR1_TO_VARIABLE, j, nvar);
  if (st == 0) {
    conic_appendvar(w, n, vals, rows, 1, 0, cost, 0.0, 0.0);
    SYSENV_ASSERT(sys, w->numvar == nvar + 1);
    conic_setflag(w->barvarflags, j, 1);
  }
  BUFENV_FREE(w->bufenv, &block);
  return st;
}

// Replaces the block by three variables y0 = x11, y1 = x22 and y2 = sqrt(2) x21, tied together by
// one rotated quadratic cone. Their columns are gathered in scratch space first, and the workspace
// changes only after the record is written.
int32_t smallbar2(conic_reform *w, int32_t j) {
  sysenv *sys = w->sys;
  const bool hasa = w->bara && j < mosm_getnumcols(w->bara);
  const int32_t n = hasa ? mosm_getcolnent(w->bara, j) : 0;
  const int64_t nel = hasa ? colelems(w->bara, j) : 0;
  const int64_t celem = hasentry(w->barc, j) ? colelems(w->barc, j) : 0;
  const int64_t cap = nel > 3 * (int64_t)n ? nel : 3 * (int64_t)n;
  if (conic_growvars3(w, cap) != 0) return 1;
  int32_t st = conic_reservecones(w, 3, 3, 3, 3);
  if (st != 0) return st;
  // Three lists of nel (row, value) pairs, triplet space for the largest entry.
  int64_t tmax = celem;
  for (int32_t k = 0; k < n; k++) {
    int32_t row;
    int64_t nelem;
    mosm_getentry(w->bara, j, k, &row, &nelem);
    if (nelem > tmax) tmax = nelem;
  }
  const uint64_t ndbl = 3 + 3 * (uint64_t)nel + (uint64_t)tmax + 1, nint = 3 * (uint64_t)nel + 2 * (uint64_t)tmax + 1;
  void *block = BUFENV_ALLOC(w->bufenv, ndbl * sizeof(double) + nint * sizeof(int32_t));
  if (!block) return 1;
  double *cost = static_cast<double *>(block), *vals = cost + 3, *tv = vals + 3 * nel;
  int32_t *rows = reinterpret_cast<int32_t *>(tv + tmax + 1), *ti = rows + 3 * nel, *tj = ti + tmax;
  // Every element goes to exactly one list, so the counts sum to nel and a stride of nel per list
  // cannot overflow.
  int32_t cnt[3] = {0, 0, 0};
  cost[0] = cost[1] = cost[2] = 0.0;
  if (celem > 0) {
    mosm_entrytriplets(w->barc, j, 0, ti, tj, tv);
    for (int64_t e = 0; e < celem; e++) {
      if (ti[e] == tj[e])
        cost[ti[e]] = tv[e];
      else
        cost[2] = kSqrt2 * tv[e];
    }
  }
  for (int32_t k = 0; k < n; k++) {
    int32_t row;
    int64_t nelem;
    mosm_getentry(w->bara, j, k, &row, &nelem);
    mosm_entrytriplets(w->bara, j, k, ti, tj, tv);
    for (int64_t e = 0; e < nelem; e++) {
      // Diagonal elements go to list 0 or 1, off-diagonal ones to list 2. An off-diagonal value a
      // stands for both symmetric positions and contributes 2 a x21 = sqrt(2) a y2, so a = 3 is
      // stored as about 4.243.
      const int32_t v = ti[e] == tj[e] ? ti[e] : 2;
      rows[v * nel + cnt[v]] = row;
      vals[v * nel + cnt[v]] = v == 2 ? kSqrt2 * tv[e] : tv[e];
      cnt[v]++;
    }
  }
  const int32_t nvar = w->numvar;
  int32_t type = CHG_BARVAR2_TO_ROTATED_QUADRATIC, ncone = w->numcone;
  const void *data[4] = {&type, &j, &nvar, &ncone};
  const int64_t bytes[4] = {4, 4, 4, 4};
  st = conic_writechg(w, conic_chgrecsize(type, 0), 4, data, bytes);
  if (st == 0) {
    for (int32_t v = 0; v < 3; v++) conic_appendvar(w, cnt[v], vals + v * nel, rows + v * nel, 0, 0, cost[v], 0.0, 0.0);
    SYSENV_ASSERT(sys, w->numvar == nvar + 3);
    int64_t exprs[3];
    const double one = 1.0;
    for (int32_t v = 0; v < 3; v++) {
      const int32_t y = nvar + v;
      exprs[v] = conic_appendexpr(w, 1, &y, &one, 0.0, 1.0);
    }
    conic_appendcone(w, CONE_ROTATED_QUADRATIC, 3, exprs);
    conic_setflag(w->barvarflags, j, 1);
  }
  BUFENV_FREE(w->bufenv, &block);
  return st;
}

}  // namespace

// Puts (t, x1, ..., xn) in a quadratic cone, where t is a new free variable with no cost and no
// column entries. The x stay unrestricted, because t can be as large as their norm: x = (3, 4)
// just needs t >= 5.
int32_t conic_freevarstoquad(conic_reform *w, int32_t n, const int32_t *vars) {
  int64_t *list = static_cast<int64_t *>(BUFENV_ALLOC(w->bufenv, sizeof(int64_t) * ((uint64_t)n + 1)));
  if (!list) return 1;
  int32_t st = conic_reservevars(w, 0);
  if (st == 0) st = conic_reservecones(w, 1, n + 1, n + 1, n + 1);
  if (st == 0) st = conic_writechg3(w, CHG_FREE_VARIABLES_TO_QUADRATIC, w->numvar, w->numcone);
  if (st == 0) {
    const int32_t t = w->numvar;
    const double one = 1.0;
    conic_appendvar(w, 0, nullptr, nullptr, 0, 0, 0.0, 0.0, 0.0);
    list[0] = conic_appendexpr(w, 1, &t, &one, 0.0, 1.0);
    for (int32_t i = 0; i < n; i++) list[i + 1] = conic_appendexpr(w, 1, &vars[i], &one, 0.0, 1.0);
    conic_appendcone(w, CONE_QUADRATIC, n + 1, list);
  }
  BUFENV_FREE(w->bufenv, &list);
  return st;
}

// Orders above 2 return 0 with nothing changed, so success does not imply that the variable was
// replaced.
int32_t conic_smallbarvar(conic_reform *w, int32_t j) {
  SYSENV_ASSERT(w->sys, j >= 0 && j < w->numbarvar);
  const int32_t d = w->barvardim[j];
  if (d == 1) return smallbar1(w, j);
  if (d == 2) return smallbar2(w, j);
  return 0;
}
