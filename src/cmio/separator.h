// Separators: cut generators with their callbacks, call statistics and
// selection parameters, and the two selections that turn a separator's raw
// cuts into the cuts handed to a relaxation.
#pragma once
#include <cstdint>

#include "cmio/cut.h"
#include "cmio/set.h"

enum : int32_t { LRXI_SEPARATOR_RES_CUTOFF = 0, LRXI_SEPARATOR_RES_NOEXEC = 1, LRXI_SEPARATOR_RES_EXEC = 2 };

const char *separator_resname(int32_t res);

struct lrxi;
struct babjob;
struct separator;

typedef int32_t (*separator_initfn)(separator *sep, mem *m);
typedef void (*separator_freefn)(separator *sep, mem *m);
// Fills the separator's cut list with new cuts for the job's relaxation point.
typedef int32_t (*separator_execfn)(separator *sep, babjob *job, int32_t *result);
// Empties the cut list, appending the chosen cuts to the output array.
typedef int32_t (*separator_selectfn)(separator *sep, mem *m, const set *s, int32_t maxcuts, const double *x,
                                      ptrarray *out);

struct separator {
  char *name;
  separator_initfn init;
  separator_freefn free;
  separator_execfn exec;
  separator_selectfn select;
  void *data;
  int64_t calls;
  double lasttime;
  double totaltime;
  ptrarray *cuts;  // each entry holds one reference
  int32_t selected;
  double minefficacy;
  double relefficacy;
  double minorthogonality;
  cutpool *target;  // every new cut also goes here, when set
};

// 1 when out of memory or init answered 1 (nothing left); another init
// status is returned unchanged.
int32_t separator_create(lrxi *o, mem *m, const char *name, separator_initfn init, separator_freefn free,
                         separator_execfn exec, separator_selectfn select, separator **out);
void separator_free(mem *m, separator **ps);
// Init and free of separators whose private data their creator fills (or
// that have none): init allocates `bytes` zeroed bytes (none for 0), free
// releases what the pointer holds and clears it.
int32_t separator_initdata(separator *sep, mem *m, uint64_t bytes);
void separator_freedata(separator *sep, mem *m);
// Appends a separator to a set; when the set cannot grow the separator is freed and 1 returned.
int32_t separator_append(ptrarray *set, mem *m, separator *sep);
// Frees every separator of a set and the set.
void separator_freeset(mem *m, ptrarray **pset);
// The separators of the MIO object and of a job whose switches are on.
int32_t separator_registerall(lrxi *o);
int32_t separator_register(babjob *job);
// A seam for tests: the hook sees every row handed over as a cut, before the
// cut is made. Set it only while no solve runs; null removes it.
typedef void (*separator_cuthook)(void *data, const separator *sep, const lrxicon *row);
void separator_sethook(separator_cuthook hook, void *data);
// A cut on the row into the separator's list (and target pool).
int32_t separator_addcut(separator *sep, mem *m, lrxicon *row);
// Empties the cut list without selecting (the round's selected count 0).
void separator_releasecuts(separator *sep, mem *m);
int32_t separator_selectcuts(separator *sep, mem *m, const set *s, int32_t maxcuts, const double *x, ptrarray *out);
int32_t separator_selectall(separator *sep, mem *m, const set *s, int32_t maxcuts, const double *x, ptrarray *out);
