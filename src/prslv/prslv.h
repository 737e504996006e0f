// The presolve object and its companion records: the problem as a driver hands
// it over (its arrays stay the driver's; presolve changes their contents in
// place), the saved originals, the reduction stack, the settings, the
// statistics, the two work lists and the caller's solution record. Also the
// step bracket that times every presolve step, a few shared helpers and the
// consistency checks used while debugging.
#pragma once
#include <cstdint>

#include "cpub/bigint.h"
#include "cpub/stkbuf.h"

struct sysenv;
struct bufenv;
struct mathenv;
struct spmat;
struct mosm;
struct bsto;

// Bounds written for a missing side.
constexpr double PRSLV_INF = 1.7976931348623157e308;

enum : int32_t { PRSLV_NUMSLOTS = 38 };

// Name callback of the trace lines: (handle, 0 constraint / 1 variable, index) -> name or NULL.
typedef const char *(*prslv_namefn)(void *handle, int32_t isvar, int32_t index);

struct prslvstat;
// Progress callback of "Reduce": (handle, internal progress code, statistics) -> non-zero to stop.
typedef int32_t (*prslv_progressfn)(void *handle, int32_t code, prslvstat *stat);

struct prslv {
  bufenv *bufe;
  sysenv *sys;
  mathenv *menv;
  double cfixorig;
  double *origreal;  // cc, blc, buc (numcon each), then cx, blx, bux (numvar each)
  int32_t *origkey;  // bkc then bkx
  // Reduction stack.
  int32_t stkcommitted;
  int64_t stkintcap;
  int64_t stkrealcap;
  int64_t stknint;
  int64_t stknreal;
  int32_t *stkint;
  double *stkreal;
  int64_t numred;
  int64_t stkrtypecap;
  int32_t *stkrtype;
  int64_t stkpopleft;
  int64_t stkpoppos;
  bsto *stk;
  // Problem (arrays owned by the driver).
  int32_t numcon;
  int32_t numvar;
  int32_t numbarvar;
  int32_t numcone;
  int32_t *barvardim;
  double *cc;
  double *cx;
  void *barc;
  double cfix;
  spmat *acol;
  mosm *bara;
  int32_t *bkc;
  double *blc;
  double *buc;
  int32_t *bkx;
  double *blx;
  double *bux;
  int32_t *conebeg;
  int32_t *coneend;
  int32_t *conetype;
  int32_t *conesub;
  void *namehandle;
  prslv_namefn namefunc;
};

struct prslvpar {
  int32_t loglevel;
  int32_t timing;
  int32_t presolveuse;
  int32_t relax;
  int32_t lindepuse;
  int32_t elimmaxtries;
  int32_t maxpass;
  int64_t maxnumred;
  int32_t idxbase;
  double tolx;
  double tols;
  double tolaij;
  double doumaxaij;
  double toldup;
  double tolsingpiv;
  double tolabslindep;
  double tolrellindep;
  int32_t elimmaxfill;
  double elimmaxgrowth;
  double elimtolpiv;
  int32_t lindepabswork;
  int32_t lindeprelwork;
  int32_t keepprimal;
  int32_t keepdual;
  int32_t updateprimal;
  int32_t updatedual;
  int32_t remkeybasic;
  int32_t elimanykey;
};

// Problem counts: totals and counts by bound key.
struct prslvcount {
  int32_t numcon, numconfr, numconfx, numconlo, numconup, numconra;
  int32_t numvar, numbarvar, numvarfr, numvarfx, numvarlo, numvarup, numvarra;
  int32_t numanz;
};

struct prslvstat {
  double starttime;
  int32_t protype;
  int32_t prosta;
  prslvcount before;
  prslvcount after;
  int32_t numfixvar;
  int32_t numconsing;
  int32_t numforcing;
  int32_t numforcingvar;
  int32_t numforcevar, numforcevarcon;
  int32_t numelim;
  int32_t numaddcon;
  int32_t numelimrun;
  int32_t numelimlast;
  int32_t numelimfreed;
  int32_t numlindeprun;
  int32_t numlindep;
  int32_t numdupcon, numdupcondrop, numdupconelim;
  int32_t numdupvar;
  int32_t numrellower, numrelupper, numrelranged;
  int32_t numdousing;
  int32_t numsingeq;
  int32_t numzerocone;
  int32_t numdoublock, numdoucon;
  int32_t numdousimp;
  int32_t numdousimpcon;
  int32_t numconerot, numconemerge;
  int64_t stkbytes;
  double time[PRSLV_NUMSLOTS];
  int32_t runs[PRSLV_NUMSLOTS];
  bigint work;
  int32_t outofspace;
};

// Two first-in-first-out lists, of constraints and of variables. Flags are
// kept four to a word (bitvec layout).
struct prslvlist {
  sysenv *sys;  // fatal checks of the variable list (set by prslvlist_reset)
  int32_t conend, conhead, contail;
  int32_t *connext;
  int32_t *conflag;
  int32_t varend, varhead, vartail;
  int32_t *varnext;
  int32_t *varflag;
  // The quadratic cone of each of its members, -1 for every other variable (filled by
  // reduce_initialize; read only while the variable is still a cone member).
  int32_t *quadcone;
};

// One block of the caller's solution record.
struct prslvsolblock {
  int32_t wanted;
  int32_t prosta;
  int32_t solsta;
  int32_t *skc;
  int32_t *skx;
  double *xc;
  double *xx;
  double *y;
  double *slc;
  double *suc;
  double *slx;
  double *sux;
  double *snx;   // interior block only, may be NULL
  double *barx;  // interior block, semidefinite variables (conic road)
  double *bars;
};

struct prslvsol {
  prslvsolblock itr;  // interior
  prslvsolblock bas;  // basic
};

// The arguments that every pass receives, gathered for the passes' own helpers.
struct prslvpassargs {
  const prslvpar *par;
  prslv *obj;
  prslvsol *sol;
  prslvstat *stat;
  const spmat *acolt;
  int32_t *conislinear, *varislinear, *connz, *varnz, *ncilax, *nciuax;
  double *lax, *uax;
  prslvlist *lists;
  stkbuf *buf;
};

prslv *prslv_create(sysenv *sys, bufenv *buf, mathenv *math, int32_t hinta, int32_t hintb);
void prslv_destroy(prslv **pobj);
void prslv_setdefaults(prslvpar *par);

// Step bracket: 1 when the step may run (slot 15 obeys maxpass).
int32_t prslv_stepbegin(prslv *obj, const prslvpar *par, prslvstat *stat, int32_t slot, double *start);
void prslv_stepend(prslv *obj, const prslvpar *par, prslvstat *stat, int32_t slot, double *start);
void prslv_addwork(prslv *obj, prslvstat *stat, int32_t counter, uint64_t amount);

// First entry of column j whose constraint is not free (fatal when there is none).
void prslv_firstactiveentry(prslv *obj, int32_t j, int32_t *row, double *value);
// Sorts the entries of the vectors list[0 .. count - 1] of a whose flag is set into increasing
// subscript order, in place (insertion sort: the duplicate steps flag few, short vectors).
void prslv_sortvecs(spmat *a, int32_t count, const int32_t *list, const int32_t *flag);
int32_t prslv_exceedstol(const prslv *obj, const prslvpar *par, double a, double b);
int32_t prslv_equaltol(const prslv *obj, const prslvpar *par, double a, double b);

void prslvlist_reset(const prslv *obj, prslvlist *lists);
void prslvlist_addcon(prslvlist *lists, int32_t i);
void prslvlist_addvar(prslvlist *lists, int32_t j);
int32_t prslvlist_popcon(prslvlist *lists, int32_t *i);
int32_t prslvlist_popvar(prslvlist *lists, int32_t *j);
int32_t prslvlist_isempty(const prslvlist *lists);

// Consistency checks for debugging; each failure is fatal.
void prslv_checkconnz(prslv *obj, const spmat *acolt, const int32_t *connz);
void prslv_checkvarnz(prslv *obj, const int32_t *varnz);
void prslv_checkcolnz(prslv *obj, int32_t j, const int32_t *varnz);
void prslv_checkaij(const char *file, int32_t line, prslv *obj, const prslvpar *par);
void prslv_checkbounds(prslv *obj, double maxmag);
// Rows with flags[i] set (all rows when flags is NULL) that are not free.
void prslv_checkactivity(const char *file, int32_t line, prslv *obj, const int32_t *flags, const int32_t *ncilax,
                         const int32_t *nciuax, const double *lax, const double *uax);
void prslv_checkcounts(prslv *obj, const prslvstat *stat);
// Every queued constraint is flagged once and every flagged one is queued.
void prslv_checkconlist(prslv *obj, const prslvlist *lists);

// Scratch arrays of the passes, taken from and given back to the stack buffer (last taken, first
// given back).
template <class T>
T *prslv_take(stkbuf *buf, int64_t n) {
  return static_cast<T *>(stkbuf_pop(buf, __FILE__, __LINE__, (uint64_t)(n > 0 ? n : 0) * sizeof(T), 8));
}
template <class T>
void prslv_giveback(stkbuf *buf, T **p) {
  void *v = *p;
  stkbuf_push(buf, __FILE__, __LINE__, &v);
  *p = nullptr;
}
