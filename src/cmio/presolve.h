// Entry-level maintenance of the problem model shared with the presolve:
// lock changes when row sides turn finite or infinite, coefficient changes,
// and removal of entries and of whole rows from the columns.
#pragma once
#include "cmio/prob.h"

int32_t presolve_lhslocks(lrxicon *r, double newlb);
int32_t presolve_rhslocks(lrxicon *r, double newub);
int32_t presolve_detachcon(lrxicon *r);
int32_t presolve_changecoef(lrxicon *r, var *v, double a, double b);
int32_t presolve_updatelocks(lrxicon *r, var *v, double b, double a);
void presolve_dropcolentry(lrxicon *r, int32_t k);
void presolve_droprowentry(lrxicon *r, int32_t k);
// The locks one entry of coefficient a gives with the row's current sides.
void presolve_entrylocks(const lrxicon *r, double a, int32_t *up, int32_t *down);
