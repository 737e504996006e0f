// Rounding of an interior conic solution (linear columns, quadratic and rotated quadratic
// cones) to a basic one: the problem is linearized around the interior point, the purification
// of the simplex model turns the starting point into a vertex, and the purified values are
// written back in the layout of the canonical conic problem.
#pragma once
#include <cstdint>

struct sysenv;
struct bufenv;
struct mathenv;
struct sim;
struct simprob;
struct simsol;
struct simbasis;

// The interior problem and solution in the canonical conic layout. Columns: nlo linear columns
// with a lower bound, nra with both bounds, then the members of every cone (cone k owns columns
// conebeg[k] .. conebeg[k+1]-1); the first nquad cones are quadratic, the next nrquad rotated.
// kfree is the quadratic cone holding the free variables (-1 when none); its first member is an
// auxiliary column the linear model leaves out. Per cone two entries of each member count
// (2k the leading part, 2k+1 the rest). Bound slack values are -l for a lower bound and +u for an
// upper bound; key 3 marks an active bound. Cone status 7 marks a cone treated as inactive.
struct intpntpurify_problem {
  int32_t numcon, numvar, nlo, nra, nquad, nrquad, kfree;
  const int32_t *conebeg;
  const int32_t *numlocok, *numracok, *numfxcok;
  const int32_t *skcone;
  const double *b, *c;
  const int32_t *acollen;
  const int64_t *acolbeg;
  const int32_t *acolsub;
  const double *acolval;
  const int32_t *colbnd;  // first bound slack of each column
  const int32_t *colfx;   // fixed-member entry of each column, -1 when none
  const double *xx;       // interior x per column
  const double *bndval;
  const int32_t *skbnd;
  const double *sbnd;     // interior duals of the bound slacks
  const double *fxval, *sfx;
  const double *y;        // interior row duals
};

// The arrays the rounding writes (they may be the interior arrays themselves).
struct intpntpurify_out {
  double *y;
  int32_t *skbnd;
  double *sbnd, *ybnd, *sfx, *sx;
};

// What the rounding did: the build status (0, or 1 when an allocation failed), the primal and
// dual flags (-1 not accepted, 1 accepted, 0 not tried) and the wall-clock seconds it took.
struct intpntpurify_result {
  int32_t buildstatus, primal, dual;
  double time;
};

// Builds the linear model of the interior problem with its starting solution and basis and the
// eigen-direction coefficient of every model column (e, math environment). *status is 0, or 1
// when an allocation failed (the outputs are then NULL).
void intpntpurify_buildlp(sysenv *sys, bufenv *pool, mathenv *math, sim *owner, const intpntpurify_problem *pr,
                          double cfix, simprob **prob, simsol **sol, simbasis **basis, double **e, int32_t *status);

// Rounds the interior solution in mode 1 (primal), 2 (dual) or 3 (both). Only the dual part is
// ever purified: the primal flag stays 0. fxcol lists the column of every fixed member (numfx of
// them; pr->colfx is ignored). outprimal and outdual tell which parts were written.
void intpntpurify_round(sysenv *sys, bufenv *pool, mathenv *math, int32_t mode, double cfix,
                        const intpntpurify_problem *pr, const int32_t *fxcol, int32_t numfx, const intpntpurify_out *out,
                        int32_t *outprimal, int32_t *outdual, intpntpurify_result *res);
