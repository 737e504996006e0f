// Duplicate constraints: rows parallel over the compared columns.
#pragma once
#include <cstdint>

#include "prslv/prslv.h"

struct spmat;
struct stkbuf;

// Scratch bytes of the step, in 64 bits.
void dupcon_worksize(const prslv *obj, int64_t *bytes);
// "Checking for duplicate constraints": parallel rows state intervals of one linear form; disjoint
// intervals prove primal infeasibility, otherwise the two rows with the tightest sides are merged
// and the rows the merged interval implies are removed (equalities with their slack singleton).
// The entries of acolt's rows may be brought into column order.
int32_t dupcon_duplicatecons(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt,
                             int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz,
                             int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, prslvlist *lists,
                             stkbuf *buf);
// What a search that finds nothing leaves changed: the candidate rows of acolt with their compared
// entries out of column order sorted in place.
void dupcon_orderrows(const prslvpar *par, prslv *obj, prslvstat *stat, const spmat *acolt, const int32_t *conislinear,
                      const int32_t *varislinear, const int32_t *connz, const int32_t *varnz, stkbuf *buf);
