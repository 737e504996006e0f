// Duplicate variables: columns parallel over the live constraints.
#pragma once
#include <cstdint>

#include "prslv/prslv.h"

struct spmat;
struct stkbuf;

// 1 when a/b and c/d agree to the relative tolerance sqrt(tols) tols.
int32_t dupvar_sameratio(const prslv *obj, const prslvpar *par, double a, double b, double c, double d);
// Scratch bytes of the step, in 64 bits.
void dupvar_worksize(const prslv *obj, int64_t *bytes);
// "Checking for duplicate variables" over every linear column with two or more live entries.
int32_t dupvar_duplicatevars(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt,
                             int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz,
                             int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, prslvlist *lists,
                             stkbuf *buf);
// What a search that finds nothing leaves changed: the candidate columns with their live entries
// out of row order sorted in place.
void dupvar_ordercolumns(const prslvpar *par, prslv *obj, prslvstat *stat, const int32_t *varislinear,
                         const int32_t *varnz, stkbuf *buf);
// The same over the listed columns, whose columns hold only entries of live rows in row order.
int32_t dupvar_partialduplicates(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt,
                                 int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz,
                                 int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, int32_t count,
                                 const int32_t *cols, prslvlist *lists, stkbuf *buf);
// The listed column singletons of one row, coef their entries (dense by column), as one group of
// parallel columns; *removed is the number of them merged or fixed.
int32_t dupvar_rowsingletons(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt,
                             int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz,
                             int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, int32_t count,
                             const int32_t *cols, const double *coef, int32_t *removed, prslvlist *lists,
                             stkbuf *buf);
