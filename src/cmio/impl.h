// Implications of binary variables: x = 1 (or 0) implies y <= v (or >= v),
// kept in four lists of the variable record, in the order found.
#pragma once
#include "cmio/prob.h"

struct impl {
  int32_t id;    // the implied variable's id
  double value;  // the bound
};

int32_t impl_listcreate(mem *m, mioentrylist **out);
void impl_freelist(mem *m, mioentrylist **pl);
int32_t impl_create(mem *m, impl **out, int32_t id, double value);
int32_t impl_append(mem *m, mioentrylist *l, impl *e);
int32_t impl_add(mioentrylist *l, mem *m, int32_t id, double value);
// valueflag 1: x = 0; dirflag 1: y >= value.
int32_t impl_addbyflags(var *x, mem *m, int32_t yid, int32_t valueflag, int32_t dirflag, double value);
void impl_getlists(var *x, int32_t valueflag, mioentrylist **le, mioentrylist **ge);
// Frees the four lists and gives the variable four empty ones.
int32_t impl_reset(var *x, mem *m);
// Removes the entries whose variable has been substituted out by presolve.
void impl_purge(mioentrylist *l, mem *m, const prob *p);
// The implications a row with a few integer and some continuous entries
// gives each of its unfixed binaries on its continuous variables.
int32_t impl_fromrow(mem *m, const set *s, lrxicon *r);
void impl_printlist(const mioentrylist *l, int32_t direction);
void impl_print(const var *x, int32_t valueflag);
