// The reduction stack of the presolve object: one record per reduction, an
// rtype with an int array and a double array, pushed in two steps (reserve,
// then commit into the paged byte store) and popped newest first.
//
// Byte-store layout of one record: the ints (4 bytes each), the doubles (8
// bytes each) and, when the stored rtype is negative, the two counts as
// unsigned 64-bit values. A positive rtype means the record has its type's
// fixed sizes.
#pragma once
#include <cstdint>

struct prslv;
struct prslvpar;
struct prslvstat;

enum : int32_t { PRSLVSTK_MAXRTYPE = 51 };

// Fixed int and double counts of rtype (1 .. 51); -1 for the rejected types.
int32_t prslvstk_fixedints(int32_t rtype);
int32_t prslvstk_fixedreals(int32_t rtype);

// 0 with the two buffers, 36 when the reduction limit is reached, 1 when out of memory.
int32_t prslvstk_push(prslv *obj, const prslvpar *par, prslvstat *stat, int32_t rtype, int64_t nint, int64_t nreal,
                      int64_t extraint, int64_t extrareal, int32_t **ibuf, double **rbuf);
int32_t prslvstk_commit(prslv *obj, const prslvpar *par, prslvstat *stat, int32_t **ibuf, double **rbuf);
void prslvstk_startpop(prslv *obj);
// 0 when no record is left; else 1 with the positive rtype and the record's arrays.
int32_t prslvstk_pop(prslv *obj, int32_t *rtype, int32_t **ibuf, double **rbuf);
void prslvstk_clear(prslv *obj);
int64_t prslvstk_getnumred(const prslv *obj);
