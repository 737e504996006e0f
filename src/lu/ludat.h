// The sparse LU object of one square basis: its nonzero store, the U row and
// column files, L and the update etas, permutations, tolerances, the factor
// state and the work statistics that every LU operation keeps.
//
// Store layout (positions 0 .. wsze-1 of six parallel arrays): the U row file
// grows up from 0 to uendr on the row side (uvalr, subj, posc) and the U
// column file from 0 to uendc on the column side (uvalc, subi, posr); L and
// the update etas occupy lbeg .. wsze-1 and grow down from wsze. In state 1
// positions 0 .. uendc-1 hold the loaded input triplets (subi row, subj
// column, uvalc value).
//
// Factor states: 0 no usable factor, 1 reset (input may be loaded), 2
// factorization in progress (or rank deficient / L or U given up), 3 complete.
//
// Status codes returned by the LU operations: 0 success; 2 dimension above the
// maximum; 9 out of memory; 10 integer work too small; 11 double work too
// small; 12 out of store; 13 unstable update; 14 update out of store; 15 no
// complete factor; 16 index out of range; 17 bounded solve met its bound; 18
// condition estimate stopped; 19 stop requested; 20 work limit; 21 column
// source too large; 22 rank deficient; 23 refactorization recommended; 25
// condition estimate needs a square matrix.
#pragma once
#include <cstdint>

#include "cpub/bigint.h"

struct sysenv;
struct prque;

enum : int32_t {
  LU_OK = 0,
  LU_DIMENSION = 2,
  LU_NOMEMORY = 9,
  LU_IWORKSHORT = 10,
  LU_DWORKSHORT = 11,
  LU_NOSTORE = 12,
  LU_UNSTABLE = 13,
  LU_UPDNOSTORE = 14,
  LU_NOFACTOR = 15,
  LU_BADINDEX = 16,
  LU_BOUND = 17,
  LU_CONDSTOP = 18,
  LU_STOP = 19,
  LU_WORKLIMIT = 20,
  LU_SOURCEFULL = 21,
  LU_RANKDEF = 22,
  LU_REFACTOR = 23,
  LU_NOTSQUARE = 25
};

enum : int32_t { LUDAT_NSLOTS = 53, LUDAT_LABELSIZE = 21 };

// Work slots (see ludat_worklabel for their labels).
enum : int32_t {
  LUW_INPUT = 0,
  LUW_SETUPINPUT = 1,
  LUW_SETUPINIT = 2,
  LUW_SETUPTRANS = 3,
  LUW_SETUPCOLTRI = 4,
  LUW_SETUPROWTRI = 5,
  LUW_SETUPCOLEND = 6,
  LUW_SETUPU = 7,
  LUW_SETUPL = 8,
  LUW_BUILDCOL = 9,
  LUW_PIVOT = 10,
  LUW_SEARCH = 11,
  LUW_FINALIZE = 12,
  LUW_DENSELFW = 16,
  LUW_SPARSELFW = 17,
  LUW_DENSELBW = 18,
  LUW_SPARSELBW = 19,
  LUW_DENSEUFW = 20,
  LUW_SPARSEUFW = 21,
  LUW_DENSEUBW = 22,
  LUW_SPARSEUBW = 23,
  LUW_TRANSPOSE = 24,
  LUW_SETUPFIRST = 25,
  LUW_BUILDCOLS = 26,
  LUW_SETUP = 27,
  LUW_RESIZE = 28,
  LUW_FINALBUILD = 29,
  LUW_FINALL = 30,
  LUW_FACTOR = 31,
  LUW_MOVEROW = 32,
  LUW_MOVECOL = 33,
  LUW_UPDMOVEROW = 35,
  LUW_UPDMOVECOL = 36,
  LUW_LFWSYM = 42,
  LUW_LFWNUM = 43,
  LUW_LFWUPD = 44,
  LUW_UFWSYM = 45,
  LUW_UFWNUM = 46,
  LUW_LBWSYM = 47,
  LUW_LBWNUM = 48,
  LUW_LBWUPD = 49,
  LUW_UBWSYM = 50,
  LUW_UBWNUM = 51,
  LUW_UPERM = 52
};

// Column source: the count step writes each column's entry count; the fill
// step writes column j at starts[j] .. of rowidx and values (size entries).
typedef void (*ludat_colcountfn)(void *handle, int32_t *counts);
typedef void (*ludat_colfillfn)(void *handle, const int32_t *starts, int32_t *rowidx, double *values, int64_t size);
// Stop callback (handle, event, count, pointer): nonzero asks to stop.
typedef int32_t (*ludat_stopfn)(void *handle, int32_t event, int32_t count, void *ptr);

struct ludat_workset {
  int64_t calls[LUDAT_NSLOTS];
  bigint work[LUDAT_NSLOTS];
  double time[LUDAT_NSLOTS];
};

struct ludat {
  sysenv *env;
  void *colsrchandle;
  ludat_colcountfn colcountfunc;
  ludat_colfillfn colfillfunc;
  void *cbhandle;
  ludat_stopfn cbfunc;
  int32_t maxnrow;
  int32_t maxncol;
  int32_t nrow;
  int32_t ncol;
  int32_t factormode;
  int32_t stpf;
  int32_t stpb;
  int32_t nzbas;
  int32_t nzl;
  int32_t nzu;
  int32_t savedwsze;
  int32_t wsze;
  int32_t lbeg;
  int32_t lfbeg;
  int32_t uendr;
  int32_t uendc;
  double *uvalr;
  int32_t *subj;
  int32_t *posc;
  double *uvalc;
  int32_t *subi;
  int32_t *posr;
  int32_t mlu;
  int32_t *etabeg;
  int32_t *etarow;
  int32_t *lorder;
  int32_t *lpos;
  int32_t lnz;
  int32_t *lrowbeg;
  int32_t *lrowlen;
  int32_t *lcolbeg;
  int32_t *lcollen;
  int32_t upermstale;
  int32_t *uorder;
  int32_t upermfirst;
  int32_t upermlast;
  int32_t *upermf;
  int32_t *upermb;
  double *udiag;
  int32_t *ufirr;
  int32_t *uszer;
  int32_t *uuser;
  int32_t *ufirc;
  int32_t *uszec;
  int32_t *uusec;
  int32_t *ufreer;
  int32_t *ufreec;
  prque *rowqueue;
  prque *colqueue;
  int32_t droplwhilefactor;
  int32_t dropuwhilefactor;
  int32_t keeporder;
  int32_t *rowperm;
  int32_t *q;
  int32_t *invq;
  int32_t nupd;
  int32_t lupds;
  int32_t auxcount;
  double tolzero;
  double tolrpiv;
  double tolapiv;
  double tol3;
  double tol4;
  double tol5;
  double tol6;
  int32_t searchlimit;
  int32_t refacthreshold;
  int32_t printlevel;
  int32_t maxworkset;
  bigint maxwork;
  int32_t allowdropl;
  int32_t allowdropu;
  int32_t outofspace;
  int32_t pivotrule;
  int32_t timing;
  bigint updwork;
  int32_t lastpivotrule;
  double lasttolrpiv;
  double lasttolapiv;
  int32_t rank;
  int64_t ngarbage;
  int64_t nbuildcols;
  int64_t nrowresizes;
  int64_t ncolresizes;
  ludat_workset workstat[2];
  int32_t sizestat[3];
  double etagrowth;  // largest update eta value since the factorization (at least 1)
  double *arrayblock;  // the one allocation that holds udiag and the int arrays of creation
};

// Life cycle and store.
int32_t ludat_create(sysenv *env, int32_t m, int32_t n, ludat **out);
void ludat_destroy(ludat **plu);
int32_t ludat_resize(const char *file, int32_t line, ludat *lu, int32_t capacity);
int32_t ludat_getsuggestedcapacity(const ludat *lu, int32_t *capacity);
int32_t ludat_setnumrow(ludat *lu, int32_t m);
int32_t ludat_setnumcol(ludat *lu, int32_t n);
void ludat_invalidate(ludat *lu);

// Settings.
int32_t ludat_settol(ludat *lu, int32_t index, double x, double *stored);
double ludat_gettol(const ludat *lu, int32_t kind);
int32_t ludat_setthreshold(ludat *lu, int32_t which, int32_t value);
int32_t ludat_getthreshold(const ludat *lu, int32_t which, int32_t *value);
int32_t ludat_setpivotrule(ludat *lu, int32_t value);
int32_t ludat_getpivotrule(const ludat *lu);
void ludat_setdropl(ludat *lu, int32_t flag);
void ludat_setdropu(ludat *lu, int32_t flag);
int32_t ludat_settiming(ludat *lu, int32_t flag);
void ludat_setcallback(ludat *lu, void *handle, ludat_stopfn fn);
int32_t ludat_setmaxwork(ludat *lu, const bigint *limit);
void ludat_setdefaults(ludat *lu);

// Queries.
int32_t ludat_getcapacity(const ludat *lu);
int32_t ludat_getnumrow(const ludat *lu);
int32_t ludat_getnumcol(const ludat *lu);
int32_t ludat_isoutofspace(const ludat *lu);
int32_t ludat_isfactored(const ludat *lu);
int32_t ludat_getnumupdates(const ludat *lu);
const int32_t *ludat_getsizestat(const ludat *lu);
void ludat_getnzstat(const ludat *lu, int32_t *nzl, int32_t *nzu);
int32_t ludat_getlastfactorsettings(const ludat *lu, int32_t *rule, double *tolrpiv, double *tolapiv);
int64_t ludat_getcallcount(const ludat *lu, int32_t slot, int32_t set);
int32_t ludat_getworkcount(const ludat *lu, int32_t slot, int32_t set, bigint *out);
int32_t ludat_gettime(const ludat *lu, int32_t slot, int32_t set, double *out);
// The slot's label into buffer (at least LUDAT_LABELSIZE bytes); "" for 40
// and any slot outside 0 .. 52.
void ludat_worklabel(const ludat *lu, int32_t slot, char *buffer);

// Accounting, on both statistics sets. Every phase of a factorization, solve
// and update charges a slot (a tiny basis makes dozens of charges for a few
// hundred entries), so the counting is inline here and only the clock reads
// go out of line.
void ludat_addtime(ludat *lu, int32_t slot, const double *start, const double *end);
void ludat_addduration(ludat *lu, int32_t slot, double duration);
void ludat_resetworkstat(ludat *lu);
double ludat_walltime(const ludat *lu);

[[gnu::always_inline]] inline void ludat_countcall(ludat *lu, int32_t slot) {
  lu->workstat[0].calls[slot]++;
  lu->workstat[1].calls[slot]++;
}

[[gnu::always_inline]] inline void ludat_addwork(ludat *lu, int32_t slot, uint64_t amount) {
  if (amount == 0) return;
  bigint_adduint64(&lu->workstat[0].work[slot], amount);
  bigint_adduint64(&lu->workstat[1].work[slot], amount);
}

// A call, the work and (when timing) the time since start, in one.
[[gnu::always_inline]] inline void ludat_charge(ludat *lu, int32_t slot, uint64_t work, double start) {
  ludat_countcall(lu, slot);
  ludat_addwork(lu, slot, work);
  if (lu->timing) ludat_addtime(lu, slot, &start, nullptr);
}

// A call, the work and (when timing) a duration measured elsewhere, in one.
[[gnu::always_inline]] inline void ludat_chargework(ludat *lu, int32_t slot, uint64_t work, double duration) {
  ludat_countcall(lu, slot);
  ludat_addwork(lu, slot, work);
  if (lu->timing) ludat_addduration(lu, slot, duration);
}

// The start time of a timed phase: the wall clock when timing, else 0.
[[gnu::always_inline]] inline double ludat_clock(const ludat *lu) { return lu->timing ? ludat_walltime(lu) : 0.0; }
