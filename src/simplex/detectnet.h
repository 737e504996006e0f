// Network detection: whether A, restricted to the rows and columns in play,
// is a scaled node-arc incidence matrix (after dividing each column by its
// largest entry and multiplying each row by +1 or -1, every column has at
// most two nonzeros, one +1 and one -1 when two). Nothing in the library
// calls it.
#pragma once
#include <cstdint>

struct sysenv;
struct spmat;

// A by columns; rowflag 3 ignores a row, colflag 2 a column. 1 when the
// call completed (both counts 0 when A is no network), 0 when memory ran
// out; nrow < 1 returns 1 and writes nothing.
int32_t detectnet(sysenv *sys, int32_t nrow, int32_t ncol, const spmat *a, const int32_t *rowflag,
                  const int32_t *colflag, int32_t *nnetrows, int32_t *netrows, double *rowsign, int32_t *nnetcols,
                  int32_t *netcols, double *colscale);
