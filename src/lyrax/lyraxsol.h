// The task's stored solutions (interior, basic, integer): defined flags,
// problem and solution statuses and the value arrays, and the rules by which
// changes of the problem data lower the statuses while keeping the values.
#pragma once
#include <cstdint>

#include "lyrax/lyraxrec.h"

// Flags and statuses (no checks).
int32_t lyraxsol_isdefined(const lyraxtask *task, int32_t whichsol);
int32_t lyraxsol_getprosta(const lyraxtask *task, int32_t whichsol);
int32_t lyraxsol_getsolsta(const lyraxtask *task, int32_t whichsol);
void lyraxsol_setprosta(lyraxtask *task, int32_t whichsol, int32_t prosta);
void lyraxsol_setsolsta(lyraxtask *task, int32_t whichsol, int32_t solsta);

// Makes a solution defined with zeroed arrays of the current capacities and
// unknown statuses; 1, or 0 when memory runs out (nothing changed).
int32_t lyraxsol_define(lyraxtask *task, int32_t whichsol);
// The value arrays of one solution; NULL when the solution has none.
int32_t *lyraxsol_getskc(lyraxtask *task, int32_t whichsol);
int32_t *lyraxsol_getskx(lyraxtask *task, int32_t whichsol);
double *lyraxsol_getxc(lyraxtask *task, int32_t whichsol);
double *lyraxsol_getxx(lyraxtask *task, int32_t whichsol);
double *lyraxsol_gety(lyraxtask *task, int32_t whichsol);
double *lyraxsol_getslx(lyraxtask *task, int32_t whichsol);
double *lyraxsol_getsux(lyraxtask *task, int32_t whichsol);
double *lyraxsol_getsnx(lyraxtask *task, int32_t whichsol);

void lyraxsol_freeall(lyraxtask *task);
void lyraxsol_resetall(lyraxtask *task);
void lyraxsol_resetdefined(lyraxtask *task);

// Status lowering after data changes.
void lyraxsol_objchanged(lyraxtask *task);
void lyraxsol_boundschanged(lyraxtask *task);
void lyraxsol_conboundchanged(lyraxtask *task, int32_t i, int32_t oldkey, double oldlower, double oldupper);
void lyraxsol_consappended(lyraxtask *task, int32_t count);
void lyraxsol_varsappended(lyraxtask *task, int32_t count);

// Reallocate the constraint (variable) arrays of every defined solution to a
// new capacity keeping the valid entries; 1, or 0 when memory runs out (then
// nothing changed).
int32_t lyraxsol_resizecons(lyraxtask *task, int32_t newcap);
int32_t lyraxsol_resizevars(lyraxtask *task, int32_t newcap);
