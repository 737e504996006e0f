// The internal linear problem of the interior-point road: the problem record turned into the
// primal or the dual standard form, the reductions of the dual, and the mapping of the internal
// solution back. Also the texts of the optimizers' internal problem statuses, termination codes,
// solution statuses, problem types, bound keys and status keys for their summaries and trace
// lines; the bound violation measure; and the one-line prints of a variable or constraint with its
// bounds or dual values. These internal codes are not the public enumerations, and their texts
// differ from the public ones.
#pragma once
#include <cstdint>

#include "lyrax.h"

struct sysenv;
struct spmat;
struct spmat_shrinkrec;
struct opttask;
struct optslvpar;
struct solview;

// Internal bound keys and status keys, numbered as the public ones.
enum : int32_t {
  OPTDAT_BK_LO = LRX_BK_LO,
  OPTDAT_BK_UP = LRX_BK_UP,
  OPTDAT_BK_FX = LRX_BK_FX,
  OPTDAT_BK_FR = LRX_BK_FR,
  OPTDAT_BK_RA = LRX_BK_RA
};
enum : int32_t {
  OPTDAT_SK_UN = LRX_SK_UNK,
  OPTDAT_SK_BS = LRX_SK_BAS,
  OPTDAT_SK_SB = LRX_SK_SUPBAS,
  OPTDAT_SK_LO = LRX_SK_LOW,
  OPTDAT_SK_UP = LRX_SK_UPR,
  OPTDAT_SK_FX = LRX_SK_FIX,
  OPTDAT_SK_IF = LRX_SK_INF
};

// The internal problem: min c'x + cfix subject to A x = b, each column nonnegative, between 0
// and an upper bound, or free. The primal form borrows and reshapes the problem record's two
// copies of A; the dual form owns its matrix.
struct optdat {
  int32_t dual;        // 1 for the dual form
  int32_t numcon;      // m'
  int32_t numvar;      // n'
  int32_t kind;        // 1: linear
  double *c;           // n'
  double cfix;
  int32_t numfreeobj;  // free constraints with a non-zero activity cost
  int32_t *slackmap;   // NULL on this road
  spmat *at;           // row-wise A'
  spmat *a;            // column-wise A'
  spmat_shrinkrec *acompress;  // what the reduction of the primal form removed from A
  double *work;        // one block: c, b, bu and the six solution vectors
  int32_t numblo;      // columns with a lower bound, upper-bounded ones included
  int32_t numbup;      // columns with an upper bound
  int32_t numbfr;      // free columns
  int32_t *colorder;   // lower-only columns, then upper-bounded, then free
  double *b;           // m'
  double *bu;          // upper bounds, in the order of the middle part of colorder
  int32_t *rowmap;     // constraint -> internal row (m)
  int32_t *rowcnt;     // internal row -> constraint, or counts of the dual form (m)
  int32_t *colmap;     // variable -> internal column (n)
  int32_t *colcnt;     // internal column -> variable, or counts of the dual form (n)
  int32_t numstruct;   // non-fixed variables
  int32_t numy;        // dual form: columns standing for row duals
  int32_t numdualrow;  // dual form: rows
  int32_t *ylosrc;     // dual form: source of each row dual's lower bound (m)
  int32_t *yupsrc;     // dual form: source of its upper bound (m)
  double *ylo;         // dual form: bounds of the row duals (m)
  double *yup;
  int32_t orgnumcon;
  int32_t orgnumvar;
  const double *orgcc;
  const int32_t *orgbkx;
  const double *orgblx;
  const double *orgbux;
  double *itry;        // the interior view's y
  double *itrxx;       // the interior view's xx
  int32_t numshift;    // variables shifted by a non-zero lower bound
  int32_t numflip;     // variables mirrored at their upper bound
  int32_t *skcol;      // status keys of the columns (n')
  int32_t *skub;       // status keys of the upper bounds (numbup)
  double *x;           // n'
  double *xu;          // numbup
  double *y;           // m'
  double *yu;          // numbup
  double *s;           // n'
  double *su;          // numbup
  int32_t *bikeys;     // basis identification: keys of the n' columns
  double *bix;         // n'
  double *biaux1;      // n'
  double *biaux2;      // n'
  double *biy;         // m'
  sysenv *sys;
};

// Marks crossed ranged bounds (lower - prstolx > upper) as a primal infeasibility certificate in
// the views given and resets every other status key. Returns 0.
int32_t optdat_checkranges(const optslvpar *par, const opttask *task, solview *itr, solview *bas);
// Builds the internal problem in primal or dual form. Returns 0, or 1 when memory ran short; the
// record is handed out in every case (possibly NULL) for optdat_mapback and optdat_free.
int32_t optdat_setup(const optslvpar *par, opttask *task, solview *itr, solview *bas, optdat **pod);
// The form step: counts both forms, runs the reductions of the dual and builds the dual form
// when it is chosen. Returns 0, or 1 when the dual form could not be allocated.
int32_t optdat_dualize(const optslvpar *par, opttask *task, solview *itr, solview *bas, optdat *od);
// 1 when the fill of the normal equations of A (all its entries) favours the dual, else 0.
int32_t optdat_estimatefill(const opttask *task);
// The last stage of the fill estimate: the estimated fills R (dual) and C (primal) and the rows rr
// and columns cr set aside; 1 for the dual, 0 for the primal.
int32_t optdat_fillchoice(int64_t rfill, int64_t cfill, int32_t rr, int32_t cr);
// Maps the internal solution into the views and restores A. Returns 0, 1 (short of memory) or 23
// (an impossible pair of basic keys in the dual form). count/birows: internal rows that basis
// identification made basic.
int32_t optdat_mapback(opttask *task, optdat *od, solview *itr, solview *bas, int32_t count, const int32_t *birows);
void optdat_mapdualitr(const opttask *task, optdat *od, solview *itr);
int32_t optdat_mapdualbas(const opttask *task, optdat *od, solview *bas, int32_t count, const int32_t *birows);
void optdat_free(optdat **pod);

// Buffers must hold the longest text: 59 bytes for a termination code, 28 for a problem status, 3
// for a bound or status key. The problem status and type writers return the characters written.
int32_t optdat_prostatostr(int32_t status, char *buffer);
void optdat_trmcodetostr(int32_t code, char *buffer);  // "MAX TIME [5]"
void optdat_solstatostr(int32_t status, char *buffer);
int32_t optdat_probtypetostr(int32_t type, char *buffer);
void optdat_bktostr(int32_t bk, char *buffer);  // "UN" for an unknown key
void optdat_sktostr(int32_t sk, char *buffer);  // "@@" for an unknown key

// Inline: presolve asks these in its innermost loops.
inline int32_t optdat_bkhaslower(int32_t bk) { return bk == OPTDAT_BK_LO || bk == OPTDAT_BK_FX || bk == OPTDAT_BK_RA; }
inline int32_t optdat_bkhasupper(int32_t bk) { return bk == OPTDAT_BK_UP || bk == OPTDAT_BK_FX || bk == OPTDAT_BK_RA; }
// How far x lies outside the bounds its key has: max(0, bl - x, x - bu) over those bounds.
double optdat_boundviolation(int32_t bk, double x, double bl, double bu);
// 1 when x satisfies the bounds of its key within tol; a comparison with a NaN fails.
int32_t optdat_boundsatisfied(int32_t bk, double x, double bl, double bu, double tol);

void optdat_printbound(sysenv *sys, const char *label, uint32_t index, int32_t bk, double x, double bl, double bu);
void optdat_printstatus(sysenv *sys, const char *label, uint32_t index, int32_t sk, double sl, double su);
void optdat_printstatusn(sysenv *sys, const char *label, uint32_t index, int32_t sk, double sl, double su, double sn);

// The seven internal status-key abbreviations "UN", "BS", "SB", "LO", "UP", "ZF", "FX".
const char *const *optdat_sknames();
int32_t optdat_sknamecount();
