// Problem data of a task: dimensions and capacities, bounds, the linear
// objective, variable types, and the clearing of all problem data.
#pragma once
struct sossm;
#include <cstdint>

#include "lyrax/lyraxrec.h"

// Removes all problem data, returning the task to the state of a new task as
// far as problem data go; names, parameters, registrations and streams stay.
int32_t lyraxdat_cleartask(lyraxtask *task);

// Truncations: drop the last count items of a kind with everything that
// refers to them (no checks; 0 <= count <= the current number). Each returns 0
// or the response code of a failure that happened before anything changed.
int32_t lyraxdat_droplastcons(lyraxtask *task, int32_t count);
int32_t lyraxdat_droplastvars(lyraxtask *task, int32_t count);
int32_t lyraxdat_droplastcones(lyraxtask *task, int32_t count);
int32_t lyraxdat_droplastbarvars(lyraxtask *task, int32_t count);

// Dimensions (no checks).
int32_t lyraxdat_getnumcon(const lyraxtask *task);
int32_t lyraxdat_getnumvar(const lyraxtask *task);
int32_t lyraxdat_getnumcone(const lyraxtask *task);
int32_t lyraxdat_getnumbarvar(const lyraxtask *task);
int32_t lyraxdat_getmaxnumcon(const lyraxtask *task);
int32_t lyraxdat_getmaxnumvar(const lyraxtask *task);
int32_t lyraxdat_getmaxnumcone(const lyraxtask *task);
int32_t lyraxdat_getmaxnumbarvar(const lyraxtask *task);
int32_t lyraxdat_getnumintvar(const lyraxtask *task);

// Index checks reporting 1203 / 1204 with the display index and the argument name.
int32_t lyraxdat_checkconindex(lyraxtask *task, int32_t i, const char *name);
int32_t lyraxdat_checkvarindex(lyraxtask *task, int32_t j, const char *name);
// Every entry checked, the last error returned.
int32_t lyraxdat_checkconlist(lyraxtask *task, int32_t num, const int32_t *list, const char *name);
// Stops at the first error.
int32_t lyraxdat_checkvarlist(lyraxtask *task, int32_t num, const int32_t *list, const char *name);
int32_t lyraxdat_checkbarvarlist(lyraxtask *task, int32_t num, const int32_t *list, const char *name);
// Matrix variables (no checks): order d_j, offset of j in the packed vector of
// all lower triangles, its length d_j(d_j+1)/2, and the total length.
int32_t lyraxdat_getbarvardim(const lyraxtask *task, int32_t j);
int64_t lyraxdat_getbarvaroffset(const lyraxtask *task, int32_t j);
int64_t lyraxdat_getbarvarlen(const lyraxtask *task, int32_t j);
int64_t lyraxdat_getnumbarentries(const lyraxtask *task);
// Recomputes the offsets of the numbarvar matrix variables from their orders
// (after the orders were permuted).
void lyraxdat_setbarvaroffsets(lyraxtask *task);
// Position of value in an ascending array [begin, end), or -1.
int32_t lyraxdat_findsorted(int32_t value, const int32_t *begin, const int32_t *end);

// Bounds and objective (no checks).
const int32_t *lyraxdat_getbkc(const lyraxtask *task);
const double *lyraxdat_getblc(const lyraxtask *task);
const double *lyraxdat_getbuc(const lyraxtask *task);
const int32_t *lyraxdat_getbkx(const lyraxtask *task);
const double *lyraxdat_getblx(const lyraxtask *task);
const double *lyraxdat_getbux(const lyraxtask *task);
void lyraxdat_putbkxall(lyraxtask *task, const int32_t *bk);
void lyraxdat_putblxall(lyraxtask *task, const double *bl);
void lyraxdat_putbuxall(lyraxtask *task, const double *bu);
// Writes the listed variable bounds without checks or normal form and sets
// the statuses of all three solutions to unknown.
void lyraxdat_setvarbounds(lyraxtask *task, int32_t count, const int32_t *sub, const int32_t *bk, const double *bl,
                           const double *bu);
const double *lyraxdat_getc(const lyraxtask *task);
double lyraxdat_getcfix(const lyraxtask *task);
int32_t lyraxdat_getobjsense(const lyraxtask *task);
void lyraxdat_setobjsense(lyraxtask *task, int32_t sense);
int32_t lyraxdat_getvartype(const lyraxtask *task, int32_t j);

// Cones (no checks): type, parameter, member count and first member of cone k,
// the cone mark of every variable (k + 1 for a member of cone k, 0 for none;
// NULL before the first cone capacity), and counts per type (counts[7]).
int32_t lyraxdat_getconetype(const lyraxtask *task, int32_t k);
double lyraxdat_getconepar(const lyraxtask *task, int32_t k);
int32_t lyraxdat_getconelength(const lyraxtask *task, int32_t k);
const int32_t *lyraxdat_getconemembers(const lyraxtask *task, int32_t k);
const int32_t *lyraxdat_getvarconemarks(const lyraxtask *task);
int32_t lyraxdat_countconetypes(const lyraxtask *task, int32_t *counts);

// Shape of the problem (linear data only so far).
int32_t lyraxdat_hasconicdata(const lyraxtask *task);

// The store of registered symmetric matrices (NULL before the first one).
sossm *lyraxdat_getsymmatstore(const lyraxtask *task);
// Installs a store without checks; the task owns it from then on.
void lyraxdat_setsymmatstore(lyraxtask *task, sossm *store);
int64_t lyraxdat_getnumsymmat(const lyraxtask *task);
// Checks the triplets of a sparse symmetric matrix of order dim: 0 or the last error.
int32_t lyraxdat_checksparsesymmat(lyraxtask *task, int32_t dim, int64_t nz, const int32_t *subi,
                                   const int32_t *subj, const double *valij);
// Frees the store; called when the task is deleted.
void lyraxdat_freesymmatstore(lyraxtask *task);
