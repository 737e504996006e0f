// "Reduce", the entry of presolve: saves the problem as it was handed over,
// builds the row-wise copy of A and the pass arrays, runs initialize and the
// pass loop, then "Finalize" cleans A, recounts the problem and, when every
// item was removed, writes the optimal solution into the caller's record.
#pragma once
#include <cstdint>

#include "prslv/prslv.h"

struct stkbuf;

int32_t reduce_presolve(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, void *progresshandle,
                        prslv_progressfn progress, void *namehandle, prslv_namefn namefunc);
int32_t reduce_initialize(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt,
                          int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz,
                          int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, prslvlist *lists, stkbuf *buf);
void reduce_summary(const prslvpar *par, prslv *obj, prslvstat *stat, int32_t status);
void reduce_table(const char *file, int32_t line, const prslvpar *par, prslv *obj, const prslvstat *stat,
                  const prslvsol *sol, int32_t level);
// Each column keeps its entries in rows that are not free; a fixed column with varnz 0 is emptied.
void reduce_cleancols(prslv *obj, int32_t sort, const int32_t *varnz, int64_t *total, stkbuf *buf);
// Each row with its flag set keeps its entries in columns that are not fixed; the others are emptied.
void reduce_cleanrows(prslv *obj, int32_t sort, spmat *rows, const int32_t *flags, int64_t *total, stkbuf *buf);
// Scratch bytes the passes may take from the stack buffer.
int64_t reduce_scratchsize(int32_t numcon, int32_t numvar);
