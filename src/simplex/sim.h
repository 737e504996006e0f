// The equality-form problem of the interior-solution purification, min c'x subject to A x = b
// and bounds on x with explicit slack columns, its solution and its basis; the routines that
// fill them, three evaluations of a solution, and the purification that turns interior duals
// into a dual vertex solution.
#pragma once
#include <cstdint>

struct sysenv;
struct bufenv;
struct mathenv;
struct ludat;

// The owner of the other objects: the environments every array and temporary vector comes from
// (doubles through the math environment).
struct sim {
  sysenv *sys;
  bufenv *buf;
  mathenv *math;
};

// Column flags of a problem.
enum : int32_t { SIM_HASLOWER = 1, SIM_HASUPPER = 2, SIM_FIXED = 4 };
// Column flags of a solution.
enum : int32_t { SIM_ATLOWER = 1, SIM_ATUPPER = 2, SIM_BASIC = 4 };

// A problem of at most maxrows rows, maxcols columns and nzcap entries.
struct simprob {
  sim *owner;
  int32_t maxrows, maxcols;
  int64_t nzcap;
  int32_t rows, cols;
  double cfix;
  double *cost;     // maxcols
  int64_t nzfree;   // entry capacity not yet reserved
  int32_t *len;     // entries of each column
  int32_t *spare;   // free slots behind each column's entries
  int64_t *start;   // position of each column's first entry
  int32_t *rowidx;  // nzcap
  double *val;      // nzcap
  double *rhs;      // maxrows
  int32_t *flags;   // maxcols + 1: SIM_HASLOWER, SIM_HASUPPER, SIM_FIXED
  double *bounds;   // 2 maxcols: lower and upper, interleaved
  int32_t *mark1, *mark2;
  int32_t *slackof;  // slack column of each row, -1 while it has none
};

// A solution for m rows and n columns.
struct simsol {
  sim *owner;
  int32_t m, n;
  int32_t *flags;  // n + 1: SIM_ATLOWER, SIM_ATUPPER, SIM_BASIC
  int32_t status;
  double *x;       // capacity 2n
  double *y;       // capacity 2m
  double *sl, *su;  // bound duals, capacity 2n each
};

// A basis: its head and the LU of its columns.
struct simbasis {
  sim *owner;
  int32_t capacity, size;
  int32_t *head;
  ludat *lu;
};

sim *sim_create(sysenv *sys, bufenv *buf, mathenv *math);
void sim_destroy(sim **owner);
simprob *sim_probcreate(sim *owner, int32_t maxrows, int32_t maxcols, int64_t nzcap);
void sim_probdestroy(simprob **prob);
simsol *sim_solcreate(sim *owner, int32_t m, int32_t n);
void sim_soldestroy(simsol **sol);
simbasis *sim_basiscreate(sim *owner, int32_t m);
void sim_basisdestroy(simbasis **basis);

void sim_addrows(simprob *prob, int32_t k, const double *values);
// Appends a column of `count` entries with `spare` free slots behind them; a slack column has
// exactly one entry and becomes its row's slack.
void sim_addcol(simprob *prob, int32_t count, int32_t spare, const int32_t *rows, const double *values,
                int32_t haslower, double cost, double lower, double upper, int32_t hasupper, int32_t isslack);
void sim_setrowdual(simsol *sol, int32_t i, double value);
void sim_setcolsol(simsol *sol, int32_t j, int32_t atlower, int32_t atupper, int32_t basic, double x, double sl,
                   double su);
void sim_setcfix(simprob *prob, double value);
const int32_t *sim_getslackmap(const simprob *prob);

int32_t sim_getcols(const simprob *prob);
int32_t sim_getrows(const simprob *prob);
double sim_getcfix(const simprob *prob);
const double *sim_getcost(const simprob *prob);
const int32_t *sim_getlen(const simprob *prob);
const int64_t *sim_getstart(const simprob *prob);
const int32_t *sim_getrowidx(const simprob *prob);
const double *sim_getval(const simprob *prob);
const double *sim_getrhs(const simprob *prob);
const double *sim_getbounds(const simprob *prob);
const int32_t *sim_getflags(const simprob *prob);
double *sim_getx(simsol *sol);
double *sim_gety(simsol *sol);
double *sim_getsl(simsol *sol);
double *sim_getsu(simsol *sol);

// b'y plus sl_j lower_j and -su_j upper_j over the bounds each column has, plus cfix.
double sim_dualobj(const simprob *prob, const simsol *sol);
// Largest bound violation of x and largest |b - A x|; 1 when the temporary vector cannot be had.
int32_t sim_primalresidual(const simprob *prob, const simsol *sol, double *boundviol, double *residual);
// Largest sign violation of the bound duals and largest |a_j'y + sl_j - su_j - c_j|; returns 0.
int32_t sim_dualresidual(const simprob *prob, const simsol *sol, double *boundviol, double *residual);

// The out-of-memory status of the purification.
int32_t simutil_nomem(const char *file, int32_t line, sim *owner);
// Factorizes the basis held in `basis` (up to 8 attempts, the store growing after a shortage).
int32_t simutil_refactor(const simprob *prob, simbasis *basis);
// Installs the rows-many columns of `list` as the basis (the solution's basic flags follow) and
// factorizes it.
int32_t simutil_setbasis(const int32_t *list, const simprob *prob, simsol *sol, simbasis *basis);
// One refinement of y with the basis (the basic reduced costs to zero) and every column's reduced
// cost c_j - a_j'y into rc.
int32_t simutil_residual(sim *owner, const simprob *prob, const void *unused, simbasis *basis, double *y,
                         double *rc);
// Turns the interior duals of `sol` into a dual vertex solution for the basis: basic dual slacks
// to zero by dual steps that keep dual feasibility. Only the dual part exists: primal must be 0.
int32_t simpurify_purify(simprob *prob, simsol *sol, simbasis *basis, int32_t primal, int32_t dual);
