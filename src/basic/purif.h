// Records and shared routines of basis identification: the settings record,
// the statistics and result record, the work sizes of the phases, the LU stop
// callback and the small helpers every phase uses on the basis head.
#pragma once
#include <cstdint>

#include "pivot/pivlpext.h"

struct sysenv;
struct spmat;
struct ludat;

// Settings (defaults in the comments).
struct purifpar {
  int32_t mode;       // 0: primal then dual phase; 1: primal only; 2: dual only; other: neither
  double wobj;        // 1.0: objective sign
  double tolaux;      // 1e-8: read by nothing here
  double tolapiv;     // 1e-8: absolute pivot tolerance
  double tollurpiv;   // 0.1: relative pivot tolerance of the LU
  double tolx;        // 1e-8: absolute primal feasibility tolerance
  double tols;        // 1e-8: absolute dual feasibility tolerance
  double relx;        // 1e-12
  double rels;        // 1e-12
  int32_t traceflag;  // 0
  int32_t loglevel;   // 0
  int32_t logfreq;    // 0
  int32_t cleanopt;   // 0
  int32_t maxiter;    // 1000
  int32_t extra1;     // copied by the driver, read by nothing here
  int32_t extra2;
};

// Statistics and result record; time pairs are (start, end) in seconds.
struct purifinf {
  int32_t runs;
  double tottime[2];
  int32_t nsb, nsbbas, nbnd, nbndbas, nart;
  int64_t priter, primoves, priproc, primovestot;
  double pritime[2];
  double probj;
  int32_t pnumbi;
  double pmaxbi, psumbi, pres1, pfeaseq, pxbsum, prhssum, pscale;
  int64_t duiter, dumoves, duitertot, dumovestot;
  double dutime[2];
  double duobj;
  int32_t dnumbi;
  double dmaxbi, dsumbi, dsumeq, dfeaseq, dynorm1, dcbnorm1, dscale;
  int32_t stop;    // 1 out of memory, 6 LU callback stop, 10 no complete factor, 29 LU storage in the crash
  int32_t prosta;  // internal problem status
  int32_t solsta;  // internal solution status
  int32_t certdef, certkind, certindex;
  double certdir;
  int64_t clcount1, clcount2, clpriter, cldiiter, clprdeg, cldudeg;
  int32_t clpvalid;
  double clpobj, clpval;
  int32_t cldvalid;
  double cldobj, cldval;
  double cltime[2], clprtime[2], cldutime[2], clsettime[2];
  int32_t lustat[3];  // copy of the LU's size statistics
};

// Progress function of the caller: fn(handle, code, info); nonzero stops.
typedef int32_t (*purif_progressfn)(void *handle, int32_t code, purifinf *info);

// The record that purif_luprogress receives from the LU object.
struct purif_lucallback {
  purifinf *info;
  void *handle;
  purif_progressfn fn;
};

// LU stop callback: calls fn(handle, 9, info) and answers 1 when it asks to stop.
int32_t purif_luprogress(void *record, int32_t event, int32_t count, void *ptr);

void purif_setdefaults(purifpar *par);

// Work sizes of the primal and dual phases.
void purif_priworksizes(int32_t m, int32_t n, int64_t *isize, int64_t *dsize);
void purif_dualworksizes(int32_t m, int32_t n, int64_t *isize, int64_t *dsize);

// Output keys left SUPBAS where the interior key is at a bound take the interior key.
void purif_restorebound(int32_t n, const int32_t *iskx, int32_t *oskx);
// Entries of vector j whose subscript's place is below k.
int32_t purif_countleadrows(const spmat *a, int32_t j, int32_t k, const int32_t *place);
// Per vector (the listed ones when count < n, else all), its entries whose
// subscript's key is not FIX.
void purif_countnonfixed(int32_t n, const spmat *a, const int32_t *sk, int32_t count, const int32_t *list,
                         int32_t *out);
// Row coverage of the first k listed positions (all m when k = m).
void purifext_rowcounts(sysenv *sys, int32_t m, const spmat *acol, const purifhead *head, int32_t k,
                        const int32_t *iinv, const int32_t *inew, int32_t *counts);
// Moves every listed constraint or artificial to the position of its row.
void purif_placeunits(int32_t count, const int32_t *list, purifhead *head);
// The same for the positions at the first dim places, with xb and marks (by
// position; each may be absent) travelling along. False when two unit
// columns claim one row or one's row lies at a place from dim on (a
// singular block): what was exchanged so far stays, which is consistent.
bool purif_placeblockunits(int32_t dim, const int32_t *iinv, const int32_t *inew, purifhead *head, double *xb,
                           int32_t *marks);
// Raises the LU's relative pivot tolerance below 0.9 to max(min(0.9, 2x), 0.1).
void purif_raiselutol(ludat *lu);
void purif_printlustat(sysenv *sys, const purifpar *par, int32_t level, const ludat *lu);
int32_t purif_printlufactor(sysenv *sys, const purifpar *par, const ludat *lu, int32_t level);

// What the initial basis guess works on.
struct purif_crashwork {
  int32_t *place;  // row at each place (identity from the core)
  int32_t *inv;    // place of each row
  int32_t unused1, unused2;
  int32_t nsb;     // superbasic variables and their list (increasing)
  int32_t *sblist;
  const spmat *arow, *acol;
  const int32_t *bkc;
  const double *blc, *buc;
  const int32_t *bkx;
  const double *blx, *bux;
  purifhead *head;
  int32_t *oskc, *oskx;
  double *xc, *xx;
  ludat *lu;
  purifinf *info;
  int64_t isize;
  int32_t *iwork;
  int64_t dsize;
  double *dwork;
};

// Initial basis guess: superbasics in a triangular block, then a greedy fill
// row by row, factored with artificials for what the guess cannot cover and
// refactored with stronger pivoting when poorly conditioned. The outcome is
// in the head, oskx, the LU and info->stop.
int32_t purif_crashbasis(sysenv *sys, const purifpar *par, int32_t flag, int32_t m, int32_t dim, int32_t n,
                         purif_crashwork *w);
