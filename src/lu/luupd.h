// Replacing one column of a complete LU factor: the entering column is
// transformed into the spike (L and the earlier update etas), the rows that
// the leaving row's elimination reaches are found through U, and the core
// update of luupdate does the rest (statuses there).
//
// Work: work1 needs no contents; work2 (ints) and work3 (doubles) are zero on
// entry and on return. Sizes from luupd_worksizes32/64 with the number of
// rows for m and n.
#pragma once
#include <cstdint>

struct ludat;

void luupd_worksizes32(int32_t m, int32_t n, int32_t *size1, int32_t *size2, int32_t *size3);
void luupd_worksizes64(int32_t m, int32_t n, int64_t *size1, int64_t *size2, int64_t *size3);
// Called when a factorization completes: no updates since.
void luupd_resetcount(ludat *lu);
// Column p replaced by (x, list, *nz) as it stands in the basis (x by rows);
// the spike is stored under column pnew (every caller passes p).
int32_t luupd_replacecolumn(ludat *lu, int32_t p, int32_t pnew, int32_t *nz, double *x, int32_t *list,
                            int64_t size1, int32_t *work1, int64_t size2, int32_t *work2, int64_t size3,
                            double *work3);
// The same for a column already transformed into the spike.
int32_t luupd_replacewithspike(ludat *lu, int32_t p, int32_t pnew, int32_t *nz, double *x, int32_t *list,
                               int64_t size1, int32_t *work1, int64_t size2, int32_t *work2, int64_t size3,
                               double *work3);
// replacewithspike with the row list of column p already known: the rows
// that U' reaches from the unit vector of column p, in solve order
// (lubslv_btransparsetolreach on the same U), so that no search is repeated.
int32_t luupd_replacewithreach(ludat *lu, int32_t p, int32_t pnew, int32_t reachcount, const int32_t *reach,
                               int32_t *nz, double *x, int32_t *list, int64_t size1, int32_t *work1, int64_t size2,
                               int32_t *work2, int64_t size3, double *work3);
