// Network detection.
#include "simplex/detectnet.h"

#include <cmath>

#include "cpub/spmat.h"
#include "cpub/sysenv.h"

// Decides whether the included rows and columns of a form a network matrix after scaling: at most
// two entries per column, equal in size, with opposite signs once some rows are negated. It checks
// counts and sizes, builds a row-wise copy, walks it to choose row signs and then tests these
// against each column. The answer covers the whole matrix or nothing, so a failed test leaves both
// counts at 0. The return value is 0 only when an allocation fails.
int32_t detectnet(sysenv *sys, int32_t nrow, int32_t ncol, const spmat *a, const int32_t *rowflag,
                  const int32_t *colflag, int32_t *nnetrows, int32_t *netrows, double *rowsign, int32_t *nnetcols,
                  int32_t *netcols, double *colscale) {
  if (nrow < 1) return 1;
  *nnetrows = *nnetcols = 0;
  auto rowin = [&](int32_t i) { return rowflag[i] != 3; };
  auto colin = [&](int32_t j) { return colflag[j] != 2; };
  int32_t *count = SYSENV_CALLOC(sys, int32_t, nrow);
  if (!count) return 0;
  // The scale is the largest magnitude in the column, taken over excluded rows as well. Entries 2
  // and -2 give 2 and pass the size test below; 2 and 3 give 3, and the 2 fails.
  for (int32_t j = 0; j < ncol; j++) colscale[j] = a->end[j] > a->beg[j] ? spmat_vecmaxabs(a, j) : 1.0;
  bool network = true;
  int64_t total = 0;
  for (int32_t j = 0; j < ncol && network; j++) {
    if (!colin(j)) continue;
    int32_t k = 0;
    for (int64_t e = a->beg[j]; e < a->end[j] && network; e++) {
      if (!rowin(a->sub[e])) continue;
      count[a->sub[e]]++;
      total++;
      network = ++k <= 2 && fabs(fabs(a->val[e]) - colscale[j]) <= 1e-12;
    }
  }
  int32_t result = 1;
  if (network) {
    int64_t *start = SYSENV_ALLOC(sys, int64_t, (int64_t)nrow + 1);
    int16_t *sign = SYSENV_CALLOC(sys, int16_t, nrow);
    int32_t *stack = SYSENV_ALLOC(sys, int32_t, nrow);
    int32_t *col = SYSENV_ALLOC(sys, int32_t, total > 0 ? total : 1);
    int16_t *esign = SYSENV_ALLOC(sys, int16_t, total > 0 ? total : 1);
    if (!start || !sign || !stack || !col || !esign) {
      result = 0;
      network = false;
    } else {
      start[0] = 0;
      for (int32_t i = 0; i < nrow; i++) start[i + 1] = start[i] + count[i];
      // The counts have become offsets in start and now serve as fill positions within each row.
      for (int32_t i = 0; i < nrow; i++) count[i] = 0;
      for (int32_t j = 0; j < ncol; j++) {
        if (!colin(j)) continue;
        for (int64_t e = a->beg[j]; e < a->end[j]; e++) {
          const int32_t i = a->sub[e];
          if (!rowin(i)) continue;
          const int64_t at = start[i] + count[i]++;
          col[at] = j;
          esign[at] = a->val[e] >= 0 ? 1 : -1;
        }
      }
      // Signs by a depth-first search over the rows.
      for (int32_t h0 = 0; h0 < nrow; h0++) {
        if (sign[h0] != 0) continue;
        int32_t top = 0;
        stack[top++] = h0;
        while (top > 0) {
          const int32_t h = stack[--top];
          if (sign[h] == 0) sign[h] = 1;
          for (int64_t q = start[h]; q < start[h + 1]; q++) {
            const int32_t c = col[q];
            for (int64_t e = a->beg[c]; e < a->end[c]; e++) {
              const int32_t w = a->sub[e];
              if (!rowin(w) || sign[w] != 0) continue;
              const int32_t s = a->val[e] >= 0 ? 1 : -1;
              // The two signed entries must cancel: with sign[h] = 1 and both entries positive, w
              // gets -1. Setting the sign before the push means a row enters the stack once, so
              // nrow slots suffice.
              sign[w] = (int16_t)(-(sign[h] * esign[q]) / s);
              stack[top++] = w;
              break;
            }
          }
        }
      }
      // Cycles can contradict the chosen signs. If three columns join rows 0-1, 0-2 and 1-2 with
      // positive entries, rows 1 and 2 both get -1 and the last column fails.
      for (int32_t j = 0; j < ncol && network; j++) {
        if (!colin(j)) continue;
        int32_t k = 0, first = 0;
        for (int64_t e = a->beg[j]; e < a->end[j] && k < 2; e++) {
          const int32_t i = a->sub[e];
          if (!rowin(i)) continue;
          const int32_t v = sign[i] * (a->val[e] >= 0 ? 1 : -1);
          if (k == 0) first = v;
          else if (v == first) network = false;
          k++;
        }
      }
      if (network) {
        for (int32_t i = 0; i < nrow; i++) {
          netrows[(*nnetrows)++] = i;
          rowsign[i] = sign[i] < 0 ? -1.0 : 1.0;
        }
        for (int32_t j = 0; j < ncol; j++)
          if (colin(j)) netcols[(*nnetcols)++] = j;
      }
    }
    if (start) SYSENV_FREE(sys, start);
    if (sign) SYSENV_FREE(sys, sign);
    if (stack) SYSENV_FREE(sys, stack);
    if (col) SYSENV_FREE(sys, col);
    if (esign) SYSENV_FREE(sys, esign);
  }
  if (!network) *nnetrows = *nnetcols = 0;
  SYSENV_FREE(sys, count);
  return result;
}
