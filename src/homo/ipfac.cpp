// The interior-point factorization record: construction and destruction,
// parameters, statistics and timers, the progress callback and its hooks,
// the two work-size slots and the summary print.
#include "homo/ipfac.h"
#include "homo/ipfacconic.h"
#include "homo/ipfacdense.h"
#include "homo/ipfacfg.h"
#include "homo/ipfacprod.h"
#include "homo/ipfacsolve.h"

#include "cpub/ivector.h"
#include "cpub/parallel.h"
#include "cpub/strenv.h"
#include "cpub/threading.h"
#include "cpub/spmat.h"
#include "math/spaat.h"
#include "math/spchol.h"
#include "math/deldl.h"
#include "math/sparseldl.h"
#include "math/spm32.h"

namespace {

// Names of the timers; the empty name marks an unnamed index. The nesting of
// the phases shows in the leading dots.
const char *const timernames[IPFAC_NUMTIMERS] = {
    /*   0 */ "",
    /*   1 */ "Factor",
    /*   2 */ "Solve",
    /*   3 */ "Schur",
    /*   4 */ "hat Schur",
    /*   5 */ ".hat Schur ext A",
    /*   6 */ ".hat Schur sp.",
    /*   7 */ "hat Schur pc",
    /*   8 */ "hat Schur AW",
    /*   9 */ "hat Schur pull",
    /*  10 */ "hat Schur push build",
    /*  11 */ "hat Schur push",
    /*  12 */ "hat Schur push sub den",
    /*  13 */ "hat Schur push sub den mul",
    /*  14 */ "hat Schur push sub den store",
    /*  15 */ "hat Schur push sub spa",
    /*  16 */ "bar Schur",
    /*  17 */ "",
    /*  18 */ "",
    /*  19 */ "bar Schur H",
    /*  20 */ "bar Schur Z",
    /*  21 */ "bar Schur de. tab",
    /*  22 */ "bar Schur sp. tab",
    /*  23 */ "bar Schur upd.",
    /*  24 */ "bar Schur pattern",
    /*  25 */ "bar Schur store",
    /*  26 */ "Factor sparse L",
    /*  27 */ ". update last",
    /*  28 */ ". factor last",
    /*  29 */ "Factor BV transpose",
    /*  30 */ "Factor BV setup",
    /*  31 */ "Factor BV den. pull",
    /*  32 */ "Factor BV den. push",
    /*  33 */ "Factor BV den. tr solve",
    /*  34 */ "Factor BV den. mm",
    /*  35 */ "Factor BV den. store",
    /*  36 */ "Factor BV'*BV scale",
    /*  37 */ "Factor BV'*BV push",
    /*  38 */ "Factor BV'*BV blocked",
    /*  39 */ "Factor BV'*BV simple",
    /*  40 */ "Factor BV'*BV load g.",
    /*  41 */ "Factor BV'*BV load h.",
    /*  42 */ "Factor BV'*BV dup.",
    /*  43 */ "Factor BV'*BV dup. d",
    /*  44 */ "Factor BV'*BV dup. MM",
    /*  45 */ "Factor BV'*BV dup. store",
    /*  46 */ "",
    /*  47 */ "Factor Ax",
    /*  48 */ "Factor dense (low rank)",
    /*  49 */ ".dense dota",
    /*  50 */ "..dota load",
    /*  51 */ "",
    /*  52 */ "",
    /*  53 */ ". dota^T * dota",
    /*  54 */ ".. pull",
    /*  55 */ ".. push",
    /*  56 */ "Factor dense L",
    /*  57 */ "dotL init",
    /*  58 */ "dotL factor",
    /*  59 */ "hatLd init",
    /*  60 */ "hatLd factor",
    /*  61 */ "Factor dense W",
    /*  62 */ "Factor tau part",
    /*  63 */ "Factor tau A mul.",
    /*  64 */ "Factor tau dense",
    /*  65 */ "Factor tau part solve",
    /*  66 */ "Factor tau part BV",
    /*  67 */ "Setup",
    /*  68 */ ".Symbolic AW",
    /*  69 */ ".Setup factor",
    /*  70 */ ".. init",
    /*  71 */ ".. sym. schur",
    /*  72 */ ".. analyze",
    /*  73 */ ". sparse L",
    /*  74 */ ".. Schur",
    /*  75 */ "... A trans",
    /*  76 */ ".. estimate cost",
    /*  77 */ ".. dense",
    /*  78 */ ". finalize",
    /*  79 */ "..Factor setup ana. dup.",
    /*  80 */ "..Factor setup init.",
    /*  81 */ "Setup hat Schur",
    /*  82 */ ". permute",
    /*  83 */ ". ext A",
    /*  84 */ ".. transpose",
    /*  85 */ "..Factor setup hat Schur PC",
    /*  86 */ "...Factor setup hat Schur PC extract",
    /*  87 */ "...Factor setup hat Schur PC sym. syrk",
    /*  88 */ "...Factor setup hat Schur PC make syrk",
    /*  89 */ "...Factor setup hat Schur PC num syrk",
    /*  90 */ "...Factor setup hat Schur PC num store",
    /*  91 */ ". raw (spaat)",
    /*  92 */ "...Factor setup hat Schur PC finalize",
    /*  93 */ "Setup sparse L",
    /*  94 */ ". permute",
    /*  95 */ ". analyze (spchol)",
    /*  96 */ ". raw (spchol)",
    /*  97 */ "Factor setup dense det.",
    /*  98 */ "...Factor setup dense det. DC",
    /*  99 */ "...Factor setup dense det. CG",
    /* 100 */ "...Factor setup dense det. GP",
    /* 101 */ "..Factor setup order",
    /* 102 */ "...Factor setup ML ord.",
    /* 103 */ "....Factor setup ml ord. only. ",
    /* 104 */ "....Factor setup ml ord. eva.",
    /* 105 */ "...Factor setup GP ord.",
    /* 106 */ "Setup BV",
    /* 107 */ "..Factor setup finalize",
    /* 108 */ "Setup symbolic schur",
    /* 109 */ ".Setup symbolic Schur preorder",
    /* 110 */ ".Setup symbolic Schur to col major",
    /* 111 */ ".Setup symbolic Schur pre transpose",
    /* 112 */ ".Setup symbolic Schur nzs",
    /* 113 */ ".Setup symbolic Schur sparsity",
    /* 114 */ ".Setup symbolic Schur transpose",
    /* 115 */ "Dense setup",
    /* 116 */ ".Dense setup data struc.",
    /* 117 */ "Setup dotA",
    /* 118 */ ". B init",
    /* 119 */ ". B",
    /* 120 */ ". B perm",
    /* 121 */ ". solve symbolic",
    /* 122 */ ". transpose",
    /* 123 */ ". analyze solve",
    /* 124 */ ". in A",
    /* 125 */ "Setup dotA'*dotA",
    /* 126 */ "Sparse solve W",
    /* 127 */ "Sparse solve *",
    /* 128 */ "Sparse solve A*x",
    /* 129 */ "Sparse solve A'*y",
    /* 130 */ "Sparse solve dotA*x",
    /* 131 */ "Sparse solve dotA'*y",
    /* 132 */ "Sparse solve dotL solves",
    /* 133 */ "Sparse solve dotL' solves",
    /* 134 */ "Sparse solve pre",
    /* 135 */ "Sparse solve post",
    /* 136 */ "Sparse solve L",
    /* 137 */ "Sparse solve * D",
    /* 138 */ "Sparse solve L^T",
    /* 139 */ "Dense solve * L",
    /* 140 */ "Dense solve * L^T",
    /* 141 */ "Dense solve * BV",
    /* 142 */ "Dense solve * BV'",
    /* 143 */ "Solve refine",
    /* 144 */ "barW*barX ",
    /* 145 */ "[barA;barC]*barW*barX ",
    /* 146 */ "AX",
    /* 147 */ "ATY",
};

// Names of the int32, int64 and big-integer statistics (NULL: unnamed).
const char *const iinfnames[IPFAC_NUMIINF] = {
    nullptr, "GP tried", "GP employed", "Factor sparse dimension", "Schur# singular", "Factor dense dimension",
    "Num dense columns from A", "Num dup. dense columns from A", "Num dense columns from W", nullptr,
    "Max BV row nz", nullptr, "#diag boosts in the last fac.",
};

// The position in the table is the index into linf, so a name put in the middle relabels the
// entries after it. Should the array bound exceed the number of initializers, the language fills
// the rest with null, which statlabel handles.
const char *const linfnames[IPFAC_NUMLINF] = {
    nullptr,           "Schur nz",       "ML sparse L nz",   "GP sparse L nz",   "Sparse L nz", nullptr,
    "V nz",            "BV nz",          nullptr,            nullptr,            "dotA nz before",
    "dotA nz after",   nullptr,          "hatL^d nz",        "Factor nz before", "Factor nz after",
    nullptr,
};

// Indexed like biinf. The rate table at the end of ipfac_printsummary refers to entries 23, 25, 26
// and 27 by number, so moving a name here means changing those pairs as well.
const char *const biinfnames[IPFAC_NUMBIINF] = {
    nullptr,
    nullptr,
    "Factor flops",
    "Solve flops",
    "Setup hat Schur flops",
    "Schur flops",
    "hat Schur flops",
    "hat Schur pull flops",
    "hat Schur push flops",
    "hat Schur push den flops",
    "hat Schur push spa flops",
    "hat Schur dup flops",
    "hat Schur dup. sav. flops",
    "hat Schur aw flops",
    "hat Schur au flops",
    "hat Schur av flops",
    "bar Schur flops",
    "Factor tau flops",
    "Sparse L flops",
    ". update last super flops",
    ". factor last super flops",
    ". external",
    "Factor dense total",
    ". dota flops",
    ". L flops",
    ".dota'*dota flops",
    ".. pull flops",
    ".. push flops",
    "dotL init. flops",
    "dotL11 factor flops",
    "dotL21 factor flops",
    "dotL22 factor flops",
    "dotA flops",
    "dotA multiply flops",
    "dotA'*dotA flops",
    "solve udate dense",
    "ML sparse L flops",
    "GP dense L flops",
};

// Callback codes of the first-generation stages and of the sparse Cholesky
// hook events 0 .. 10.
const int32_t stagecodes[11] = {2, 5, 6, 7, 8, 9, 10, 4, 11, 12, 13};

// label: the name, or "(k)" for an unnamed entry, in a 128-byte buffer.
const char *statlabel(const char *name, int32_t k, char *buffer) {
  // The result is either the static name or the caller's buffer. In the second case it is valid
  // only until the buffer is reused, which suits the immediate print in ipfac_printsummary. Entry
  // 9 of iinf, for example, is printed as "(9)".
  if (name) return name;
  strenv_snprintf(128, buffer, "(%d)", k);
  return buffer;
}

// Releases the arrays but not p itself, which is embedded in the factorization record. The total
// goes back to zero with them because ipfac_worksizes reads aw.total as a size.
void freeaw(sysenv *sys, ipfac_aw *p) {
  SYSENV_FREE(sys, p->colcnt);
  SYSENV_FREE(sys, p->colbeg);
  SYSENV_FREE(sys, p->colrow);
  SYSENV_FREE(sys, p->rowcnt);
  SYSENV_FREE(sys, p->rowbeg);
  SYSENV_FREE(sys, p->rowcol);
  p->total = 0;
}

}  // namespace

// Builds the record in a fixed order: zeroed memory, the borrowed environments, the task count,
// the dimensions and flag arrays, the parameter defaults, and last the table of operations. A null
// return means an allocation failed and nothing is left behind. The environments and the pool are
// stored as plain pointers that ipfac_destroy does not release, so they must outlive the record.
ipfac *ipfac_create(sysenv *sys, bufenv *buf, bufenv *buf2, mathenv *math, threading *pool, int32_t parallel,
                    int32_t numrow, int32_t numcol, int32_t numbarvar, int32_t numwgroup, int32_t numwpair,
                    int32_t taupart) {
  SYSENV_ASSERT(sys, buf != nullptr && buf2 != nullptr && math != nullptr);
  SYSENV_ASSERT(sys, numrow >= 0 && numcol >= 0 && numbarvar >= 0 && numwgroup >= 0 && numwpair >= 0);
  // The zeroed allocation matters beyond the default values: ipfac_destroy may run on a half-built
  // record, and the members not yet set must then read as null.
  ipfac *F = SYSENV_CALLOC(sys, ipfac, 1);
  if (!F) return nullptr;
  // sys and math have to be stored before the first step that can fail, since ipfac_destroy takes
  // both from the record to release everything else.
  F->sys = sys;
  F->buf = buf;
  F->buf2 = buf2;
  F->math = math;
  F->pool = pool;
  // A thread pool takes precedence over the parallel flag, which is looked at only when there is
  // no pool.
  if (pool) {
    F->numtasks = threading_getnumthreads(pool);
  } else if (parallel) {
    int32_t w = parallel_getnumworkers();
    // With several workers there are two tasks per worker, so 8 workers give 16 tasks; a single
    // worker gets one task. A worker count of zero would give zero tasks and trip the assertion
    // below.
    F->numtasks = w == 1 ? 1 : 2 * w;
  } else {
    F->numtasks = 1;
  }
  SYSENV_ASSERT(sys, F->numtasks > 0);
  F->numrow = numrow;
  F->numcol = numcol;
  F->numbarvar = numbarvar;
  F->numwgroup = numwgroup;
  F->numwpair = numwpair;
  F->taupart = taupart;
  // Zeroed flags, one per column, W group and W pair, so nothing is marked at the start.
  F->adense = SYSENV_CALLOC(sys, int32_t, numcol);
  F->wdense = SYSENV_CALLOC(sys, int32_t, numwgroup);
  F->wpairdense = SYSENV_CALLOC(sys, int32_t, numwpair);
  // A null pointer counts as a failure only when the matching count is positive, because an
  // allocation of zero elements may legitimately give null.
  if ((numcol > 0 && !F->adense) || (numwgroup > 0 && !F->wdense) || (numwpair > 0 && !F->wpairdense)) {
    ipfac_destroy(&F);
    return nullptr;
  }
  F->ordermethod = 0;
  // iparam[2] is the switch of the timers: at zero, ipfac_timerstart, ipfac_timerstop and
  // ipfac_timeradd do nothing. Timing is therefore off until ipfac_setiparam raises it.
  F->iparam[2] = 0;
  F->iparam[4] = 0;
  F->iparam[5] = 1;
  F->dparam[0] = 1e-12;
  F->dparam[1] = 1e-13;
  F->dparam[3] = 0.0;
  F->dparam[2] = 0.0;
  F->dparam[4] = 1e-4;
  // The big integers and the timers are cleared through their own routines, so the code does not
  // depend on all-zero bytes being their zero value.
  for (bigint &b : F->biinf) bigint_zero(&b);
  for (double &t : F->tinf) sysenv_timezero(&t);

  ipfac_ops &op = F->op;
  // Clearing the whole table first leaves every slot that is not assigned below null instead of
  // undefined.
  op = ipfac_ops{};  // slot 11 stays empty
  op.fgsetup = ipfac_fg_setup;
  op.fgfactor = ipfac_fg_factor;
  op.fgsolve = ipfac_fg_solve;
  op.fgsolvemulti = ipfac_fg_solvemulti;
  op.fgsolveldl = ipfac_fg_solveldl;
  op.fgsolverefine = ipfac_fg_solverefine;
  // The two work-size slots differ in kind: gen1worksizes computes both sizes from the record's
  // dimensions, while worksizes only hands back the stored worksize.
  op.gen1worksizes = ipfac_worksizes;
  op.worksizes = ipfac_getstoredcount;
  op.setup = ipfac_setup;
  op.gen1ax = ipfac_axlist;
  op.ax = ipfac_ax;
  op.aty = ipfac_aty;
  op.setfactor = ipfac_setfactor;
  op.solverefine = ipfac_solverefine;
  op.factor = ipfac_factor;
  op.solve = ipfac_solve;
  F->cbhandle = nullptr;
  F->callback = nullptr;
  return F;
}

// Every first-generation array and object of the record.
void ipfac_fgfree(ipfac *F) {
  sysenv *sys = F->sys;
  const mathenv *T = F->math;
  // The lists hold the addresses of the members, so each loop frees through the member itself and
  // not through a copy. A new first-generation array has to be added to the list of its element
  // type, or it leaks.
  int32_t **i32[] = {&F->awcollen, &F->awcolsub, &F->awrowlen, &F->awrowsub, &F->aucollen, &F->aucolsub, &F->aurowlen,
                    &F->aurowsub, &F->avcollen, &F->avcolsub, &F->avrowlen, &F->avrowsub, &F->densea, &F->densecol,
                    &F->denseperm, &F->densework, &F->dupof, &F->pcgrpptr, &F->pcgrpcol, &F->pcrowsub, &F->pcgrptag,
                    &F->pushcol, &F->pushpanelptr, &F->denblkcol, &F->denblkcnt, &F->denblkpair, &F->denpanelptr,
                    &F->denblksub, &F->tailcol, &F->tailpair, &F->tailsub, &F->tailpanelptr, &F->densecollen,
                    &F->densecolsub, &F->denseblkbeg, &F->rowclassbeg, &F->rowclassrows, &F->rowclassof};
  for (int32_t **p : i32) SYSENV_FREE(sys, *p);
  int64_t **i64[] = {&F->awcolbeg, &F->awrowbeg, &F->aucolbeg, &F->aurowbeg, &F->avcolbeg, &F->avrowbeg, &F->work,
                    &F->pccolbeg, &F->denvalbeg, &F->densecolbeg};
  for (int64_t **p : i64) SYSENV_FREE(sys, *p);
  // The double arrays go back through the math environment and not through SYSENV_FREE; the two
  // kinds of release must not be mixed.
  double **dbl[] = {&F->dwork1, &F->dwork2, &F->densevals, &F->pcval, &F->denval, &F->tailval, &F->densediag,
                    &F->denselower};
  for (double **p : dbl) T->freedbl(T, __FILE__, __LINE__, p);
  spm32_free(&F->denserowpat);
  sparseldl_destroy(&F->ldl);
  deldl_destroy(&F->densefac);
  // The counts are cleared along with the arrays they describe, so the record does not claim
  // entries whose storage is gone.
  F->awnnz = F->aunnz = F->avnnz = 0;
  F->numdense = 0;
  F->densenz = 0;
  F->denseblknum = F->rowclassnum = 0;
}

// Takes the address of the caller's pointer and sets it to null at the end, so a second call
// returns at once. It accepts a record that ipfac_create filled only in part.
void ipfac_destroy(ipfac **pF) {
  ipfac *F = *pF;
  if (!F) return;
  sysenv *sys = F->sys;
  SYSENV_FREE(sys, F->name);
  SYSENV_FREE(sys, F->perm);
  SYSENV_FREE(sys, F->invperm);
  spchol_destroy(&F->chol);
  ipfacdense_destroy(sys, F->math, &F->dense);
  // These three are separate from the first-generation aw, au and av arrays, which ipfac_fgfree
  // releases further down.
  freeaw(sys, &F->aw);
  freeaw(sys, &F->au);
  freeaw(sys, &F->av);
  SYSENV_FREE(sys, F->dupmap);
  SYSENV_FREE(sys, F->extlen);
  SYSENV_FREE(sys, F->extbeg);
  SYSENV_FREE(sys, F->extsub);
  SYSENV_FREE(sys, F->adense);
  SYSENV_FREE(sys, F->wdense);
  SYSENV_FREE(sys, F->wpairdense);
  SYSENV_FREE(sys, F->colparts);
  SYSENV_FREE(sys, F->rowparts);
  spaat_free(&F->hatschur);
  SYSENV_FREE(sys, F->scalecnt);
  SYSENV_FREE(sys, F->scalebeg);
  SYSENV_FREE(sys, F->scalesub);
  SYSENV_FREE(sys, F->uvrowmask);
  ipfac_fgfree(F);
  // T and sys are held in locals, but the member addresses passed below still lie inside F, so F
  // itself has to be released last.
  const mathenv *T = F->math;
  T->freedbl(T, __FILE__, __LINE__, &F->scaleval);
  T->freedbl(T, __FILE__, __LINE__, &F->facx);
  T->freedbl(T, __FILE__, __LINE__, &F->facy);
  T->freedbl(T, __FILE__, __LINE__, &F->facext);
  T->freedbl(T, __FILE__, __LINE__, &F->homx);
  T->freedbl(T, __FILE__, __LINE__, &F->hombar);
  T->freedbl(T, __FILE__, __LINE__, &F->homy);
  T->freedbl(T, __FILE__, __LINE__, &F->homext);
  SYSENV_FREE(sys, F->lastblock);
  SYSENV_FREE(sys, F);
  *pF = nullptr;
}

// The old name is released first, and a null name ends there. Otherwise the record keeps its own
// copy, and the caller may discard the string. Returns 1 if the copy could not be allocated; the
// old name is gone by then.
int32_t ipfac_setname(ipfac *F, const char *name) {
  SYSENV_FREE(F->sys, F->name);
  if (!name) return 0;
  F->name = sysenv_strdup(F->sys, __FILE__, __LINE__, name);
  return F->name ? 0 : 1;
}

void ipfac_setordermethod(ipfac *F, int32_t method) { F->ordermethod = method; }
// The index is used as given, here and in the other setters and getters by number, so the caller
// must keep k within the array.
void ipfac_setiparam(ipfac *F, int32_t k, int32_t value) { F->iparam[k] = value; }
// Only the pointer is kept, and ipfac_destroy does not free it. The caller owns the flags and must
// keep them alive while the record may still read them.
void ipfac_setforcedense(ipfac *F, const int32_t *flags) { F->forcedense = flags; }
void ipfac_setdparam(ipfac *F, int32_t k, double value) { F->dparam[k] = value; }
double ipfac_getdparam(ipfac *F, uint32_t k) { return F->dparam[k]; }
void ipfac_setiinf(ipfac *F, int32_t k, int32_t value) { F->iinf[k] = value; }
void ipfac_setlinf(ipfac *F, int32_t k, int64_t value) { F->linf[k] = value; }

// The handle is passed back to fn untouched and stays the caller's property. A null fn switches
// reporting off: ipfac_report then returns 0 without calling anything.
void ipfac_setcallback(ipfac *F, void *handle, ipfac_callbackfn fn) {
  F->cbhandle = handle;
  F->callback = fn;
}

// These five return the live arrays, not copies, so a write through them changes the statistics
// that the callback and the summary see.
bigint *ipfac_getbiinf(ipfac *F) { return F->biinf; }
int32_t *ipfac_getiinf(ipfac *F) { return F->iinf; }
int64_t *ipfac_getlinf(ipfac *F) { return F->linf; }
int32_t *ipfac_gettimercounts(ipfac *F) { return F->tinfcount; }
double *ipfac_gettimers(ipfac *F) { return F->tinf; }

bigint *ipfac_getstatcount(ipfac *F, uint32_t k) { return &F->biinf[k]; }
int32_t ipfac_getcounter(ipfac *F, uint32_t k) { return F->iinf[k]; }
int64_t ipfac_getcounter64(ipfac *F, uint32_t k) { return F->linf[k]; }
double *ipfac_gettimer(ipfac *F, uint32_t k) { return &F->tinf[k]; }
int32_t ipfac_gettimercount(ipfac *F, uint32_t k) { return F->tinfcount[k]; }
void ipfac_setstatcount(ipfac *F, uint32_t k, const bigint *count) { bigint_copy(&F->biinf[k], count); }
void ipfac_settimer(ipfac *F, uint32_t k, const double *time) { sysenv_timecopy(&F->tinf[k], time); }

void ipfac_timerstart(ipfac *F, double *t) {
  // With timing off, *t is left unwritten. That is harmless because ipfac_timerstop tests the same
  // switch before it reads the start time, so iparam[2] must not be raised between a start and its
  // stop.
  if (F->iparam[2] > 0) sysenv_walltime(F->sys, t);
}

void ipfac_timerstop(ipfac *F, double *timer, const double *end, const double *start) {
  if (F->iparam[2] > 0) sysenv_timeaccum(F->sys, timer, end, start);
}

void ipfac_timeradd(ipfac *F, double *timer, const double *delta) {
  if (F->iparam[2] > 0) sysenv_timeadd(F->sys, timer, *delta);
}

// The call count goes up even when timing is off, while the time is added only when it is on. A
// timer can thus show calls with zero seconds, a case the rate table of ipfac_printsummary
// handles.
void ipfac_timercount(ipfac *F, int32_t k, const double *start) {
  F->tinfcount[k] += 1;
  ipfac_timerstop(F, &F->tinf[k], nullptr, start);
}

char *ipfac_timername(uint32_t k, char *buffer) {
  // k is unsigned, so a negative index passed by a caller becomes a huge one and also yields the
  // empty name. The buffer must hold 128 bytes.
  return strenv_strlcpy(128, buffer, k < (uint32_t)IPFAC_NUMTIMERS ? timernames[k] : "");
}

// The callback gets the live statistics arrays and replies through answer. It is preset to 0, so a
// callback that leaves it alone yields 0, the same result as having no callback.
int32_t ipfac_report(ipfac *F, int32_t code) {
  if (!F->callback) return 0;
  int32_t answer = 0;
  F->callback(F->cbhandle, code, F->biinf, F->iinf, F->linf, F->tinfcount, F->tinf, &answer);
  return answer;
}

// Any nonzero answer becomes 1 here, whereas ipfac_reportstage sets its stop flag only for the
// answer 2. The untyped argument must be the ipfac record.
int32_t ipfac_pollstop(void *data) { return ipfac_report(static_cast<ipfac *>(data), 9) != 0 ? 1 : 0; }

// Translates the stage through stagecodes before reporting: stage 0 goes out as code 2, stage 7 as
// 4 and stage 10 as 13. *stop is written only when the answer is 2, so the caller has to
// initialize it.
int32_t ipfac_reportstage(ipfac *F, uint32_t stage, int32_t *stop) {
  SYSENV_ASSERT(F->sys, stage <= 10);
  if (!F->callback) return 0;
  int32_t answer = ipfac_report(F, stagecodes[stage]);
  if (answer == 2) *stop = 2;
  return answer;
}

// Adapter from the hook's untyped data to ipfac_reportstage. The event is checked while still
// signed, before the cast could turn a negative value into a large stage number. The answer
// argument serves as the stop flag.
int32_t ipfac_spcholhook(void *data, int32_t event, int32_t *answer) {
  ipfac *F = static_cast<ipfac *>(data);
  SYSENV_ASSERT(F->sys, event >= 0 && event <= 10);
  return ipfac_reportstage(F, (uint32_t)event, answer);
}

void ipfac_getstoredcount(ipfac *F, int64_t *first, int64_t *second) {
  *first = 0;
  *second = F->worksize;
}

// Computes two upper bounds, each the maximum of several needs. Without first-generation blocks
// only the stored sizes count, and numrow is still added to the second.
void ipfac_worksizes(ipfac *F, int64_t *first, int64_t *second) {
  int64_t m = F->numrow;
  int64_t base = F->gen1f1 > F->barisize ? F->gen1f1 : F->barisize;
  int64_t ntasks = F->numtasks;
  int64_t a = base;
  if (F->gen1blocks > 0) {
    // The number of copies of gen1l1 entries: gen1width itself, or one per task if gen1pertask1 is
    // set, except that a width of 1 needs just one copy.
    int64_t w = F->gen1pertask1 ? (F->gen1width == 1 ? 1 : ntasks) : F->gen1width;
    uint64_t t = (uint64_t)(w * F->gen1l1);
    // Two vectors of length m are shared and three more are taken per task when gen1pertask2 is
    // set. With m = 100 and 4 tasks that is 200 + 1200 = 1400, and without the flag 500.
    uint64_t u = (uint64_t)(2 * m + 3 * m * (F->gen1pertask2 ? ntasks : 1));
    uint64_t best = (uint64_t)base;
    if (t > best) best = t;
    if (u > best) best = u;
    a = (int64_t)best;
  }
  // The maximum was taken in unsigned arithmetic. A negative term would look huge there, win, and
  // come back negative in a, which this assertion catches for a nonnegative base.
  SYSENV_ASSERT(F->sys, a >= base);
  int64_t b = F->gen1f2 > F->bardsize ? F->gen1f2 : F->bardsize;
  if (F->gen1blocks > 0) {
    int64_t B = F->gen1blocks;
    int64_t v = B * F->gen1r + F->gen1q;
    int64_t wl = F->gen1width * F->gen1l2;
    // The larger of wl and v is enough, not their sum. With aw.total 1000, gen1x 50, wl 120 and v
    // 110, one share is 1170, and 4 tasks with gen1pertask2 set need 4680.
    uint64_t s = (uint64_t)(F->aw.total + F->gen1x + (wl > v ? wl : v)) * (uint64_t)(F->gen1pertask2 ? ntasks : 1);
    uint64_t best = (uint64_t)b;
    if (s > best) best = s;
    // The number of unordered pairs among B items, for example 10 for B = 5.
    if ((uint64_t)(B * (B - 1) / 2) > best) best = (uint64_t)(B * (B - 1) / 2);
    b = (int64_t)best;
  }
  *first = a;
  *second = b + m;
}

void ipfac_printsummary(ipfac *F) {
  sysenv *sys = F->sys;
  char label[128];
  sysenv_printf(sys, "\nInterior-point factor summary.\n");
  sysenv_printf(sys, "\n* iinf summary.\n");
  for (int32_t k = 0; k < IPFAC_NUMIINF; ++k) {
    if (F->iinf[k] > 0) sysenv_printf(sys, "%-45s: %d\n", statlabel(iinfnames[k], k, label), F->iinf[k]);
  }
  sysenv_printf(sys, "\n* linf summary.\n");
  for (int32_t k = 0; k < IPFAC_NUMLINF; ++k) {
    int64_t v = F->linf[k];
    // Zero entries are skipped, which also keeps zero away from the logarithm.
    if (v != 0) {
      sysenv_printf(sys, "%-45s: %-12lld log10()=%d\n", statlabel(linfnames[k], k, label), (long long)v,
                    (int)ivector_ceillog10i64(v));
    }
  }
  sysenv_printf(sys, "\n* biinf summary.\n");
  for (int32_t k = 0; k < IPFAC_NUMBIINF; ++k) {
    double x = bigint_todouble(&F->biinf[k]);
    if (x != 0.0) sysenv_printf(sys, "%-45s: %-12.3e\n", statlabel(biinfnames[k], k, label), x);
  }
  sysenv_printf(sys, "\n* tinf summary.\n");
  // Starts at 1 because timer 0 has no name. The test is on the call count and not on the time, so
  // a timer that was counted with timing off still appears.
  for (int32_t k = 1; k < IPFAC_NUMTIMERS; ++k) {
    if (F->tinfcount[k] > 0) {
      sysenv_printf(sys, "%-45s: %-12.3f  (%d)\n", timernames[k], sysenv_timetodouble(&F->tinf[k]),
                    F->tinfcount[k]);
    }
  }
  sysenv_printf(sys, "\n* Giga Flops per second summary.\n");
  // Each pair is an index into biinf followed by an index into the timers for the same work, such
  // as 25 and 53 for the dota'*dota product.
  static const int32_t pairs[4][2] = {{23, 49}, {25, 53}, {26, 54}, {27, 55}};
  for (const auto &p : pairs) {
    int32_t cnt = F->tinfcount[p[1]];
    if (cnt <= 0) continue;
    // The flop figure is taken as the cost of one call and multiplied by the number of calls, to
    // match the accumulated time. With 2e9 flops, 10 calls and 4 seconds the rate is 5e9 per
    // second, printed as 5.00e+00.
    double f = bigint_todouble(&F->biinf[p[0]]) * cnt;
    double s = sysenv_timetodouble(&F->tinf[p[1]]);
    if (s > 0.0) {
      sysenv_printf(sys, "%-45s: %-12.2e (Gflops)\n", timernames[p[1]], f / s * 1e-9);
    } else if (f > 0.0) {
      // Work was counted but no time was recorded, so the division is avoided. If both are zero,
      // the line is left out.
      sysenv_printf(sys, "%-45s: Inf (Gflops)\n", timernames[p[1]]);
    }
  }
}
