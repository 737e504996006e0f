// Dualization for the simplex: the dual of the internal problem built as a
// problem of its own, installed in the driver's problem slots, and its
// solution mapped back to a basic solution of the primal.
//
// The full dual of a primal with m rows and n columns has n + m rows and
// 3m + 2n columns: y_i (free, one per primal row), the multipliers s_i, u_i
// of the row bounds, v_j, w_j of the column bounds (a multiplier of a
// missing bound is fixed at 0); rows A'y + v - w = c and -y + s - u = cr.
// The driver's reduction eliminates what a one-sided or fixed bound
// determines and compresses the rest away.
#pragma once
#include <cstdint>

#include "simplex/simplex.h"

struct sysenv;
struct mathenv;
struct spmat;
struct simparam;
struct simstat;

struct dualprob {
  sysenv *sys;
  mathenv *math;
  int32_t formed;
  int32_t method;    // 0 reduce the dual, 1 keep the full dual
  int32_t hotstart;  // the start mode, translated by dualize_getdual
  int32_t cleanup;   // 7 when the primal needs a clean-up after mapping back
  int32_t m, n;      // the primal's counts
  simlp primal;      // the primal slots as handed to the forming
  simlp dual;        // the dual, arrays at full-form length
  double cshift;     // constant of the reduction, part of dual.cfix
  int32_t dmfull, dnfull;
  simplex_compressmap *map;  // the compression of the reduced dual
  int32_t *ipool;
  double *dpool;
  int64_t *beg, *end;
  int32_t *sub;
  double *val;
};

// The size of the dual the driver would solve: rows, columns, the nonzeros
// of a plus the columns, and the nonzeros of a (full: without reductions).
// nfix counts the fixed columns; singles: m int32 of work.
void dualize(sysenv *sys, int32_t full, int32_t m, int32_t n, int32_t *nfix, const spmat *a, const int32_t *bkc,
             const int32_t *bkx, int32_t *drows, int32_t *dcols, int64_t *dnzplus, int64_t *dnz, int32_t maxm,
             int32_t *singles);
// Builds the dual of the primal in lp into a new record. 0, or 1 when memory
// ran out (*pdp is then NULL).
int32_t dualize_formdual(sysenv *sys, mathenv *math, dualprob **pdp, const simparam *par, int32_t method,
                         int32_t hotstart, const simlp *lp);
void dualize_free(dualprob **pdp);
// The status exchange between a problem and its dual.
void dualize_exchangestatus(int32_t *prosta, int32_t *solsta);
// Installs the dual in lp (the basis manager stays), translating statuses,
// tolerances and the hot start. Returns 0.
int32_t dualize_getdual(sysenv *sys, dualprob *dp, simstat *stat, simparam *par, int32_t kind, int32_t *prosta,
                        int32_t *solsta, simlp *lp);
// Maps the dual's solution back into the primal arrays and puts the primal
// back into lp. Returns 0.
int32_t dualize_getprimal(sysenv *sys, dualprob *dp, simparam *par, simstat *stat, int32_t kind, int32_t *prosta,
                          int32_t *solsta, simlp *lp);
// Debug dumps: "dual.mps" of the installed dual, "primal.mps" of the primal.
int32_t dualize_writedual(dualprob *dp);
int32_t dualize_writeprimal(dualprob *dp);
