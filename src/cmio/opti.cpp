/*
 * Wraps one Lyrax task per relaxation: it builds the task from a problem, sets parameters, and
 * moves bounds, rows, cones, bases and solution values between the two. An opti_relaxenv supplies
 * the library environment, the settings and the clock; opti_makerelax hangs a task on it and
 * opti_loadprob fills it. After a solve, statuses, objectives and values are read from the
 * solution that opti_whichsol picks, so they agree with each other. Problem variable j is task
 * column j and problem row i is task row i throughout. The ipm flag, set along with the
 * parameters, later steers opti_getbound.
 */
#include "cmio/opti.h"

#include <atomic>
#include <cmath>
#include <cstdio>

#include "cmio/buffer.h"
#include "cmio/cone.h"
#include "cmio/lrxicon.h"
#include "cmio/mioutil.h"
#include "lyrax/lyraxdat.h"
#include "lyrax/lyraxopt.h"
#include "lyrax/lyraxsol.h"

#define TRY(call) OPTI_TRY(call)

namespace {

// Set when a task deletion reports leaked space and not cleared afterwards, so it speaks for the
// whole process and not for one relaxation. It is atomic because tasks may be deleted on different
// threads.
std::atomic<int32_t> leakflag{0};

// A null handle is skipped and the handle is null afterwards, so a second call does nothing.
// Responses other than the space leak are dropped, as the callers are already tearing down.
void deletetask(LRXtask_t *task) {
  if (*task && LRX_deletetask(task) == LRX_RES_ERR_SPACE_LEAKING) leakflag = 1;
  *task = nullptr;
}

void logline(void *, const char *text) { std::printf("> %s", text); }

int32_t putint(opti_relax *r, int32_t param, int32_t value) { return OPTI_MAPRESPONSE(LRX_putintparam(r->task, param, value)); }
int32_t putdou(opti_relax *r, int32_t param, double value) { return OPTI_MAPRESPONSE(LRX_putdouparam(r->task, param, value)); }

// ipm flag of an optimizer written by a profile.
int32_t isipmoptimizer(int32_t opt) { return opt == LRX_OPTIMIZER_INTPNT || opt == LRX_OPTIMIZER_FREE; }

// Reads an item of all entries of the chosen solution.
int32_t getitem(opti_relax *r, int32_t item, int32_t count, double *out) {
  int32_t which = 0;
  int32_t st = opti_whichsol(r, &which);
  if (st) return st;
  // With no rows or columns there is nothing to read: the call succeeds and leaves out untouched.
  if (count <= 0) return 0;
  return OPTI_MAPRESPONSE(LRX_getsolutionslice(r->task, which, item, 0, count, out));
}

int32_t appendcone(opti_relax *r, int32_t type, double param, int32_t n, const int32_t *members) {
  // The model's cone types 0..5 are the task's; anything else is a rotated cone.
  int32_t ct = (type >= 0 && type <= 5) ? type : LRX_CT_RQUAD;
  return OPTI_MAPRESPONSE(LRX_appendcone(r->task, ct, param, n, members));
}

}  // namespace

int32_t opti_leakseen() { return leakflag; }

// The library environment and the settings are borrowed: opti_freerelaxenv releases the timer and
// the record but neither of these two, so they must outlive it. The clock starts here, and
// opti_checktime measures the time limit from this moment, not from the first solve.
int32_t opti_makerelaxenv(mem *m, set *s, LRXenv_t env, opti_relaxenv **out) {
  *out = nullptr;
  auto *e = static_cast<opti_relaxenv *>(sysenv_calloc(m->sys, __FILE__, __LINE__, 1, sizeof(opti_relaxenv)));
  if (!e) return MIO_STATUS_OUT_OF_SPACE;
  if (timer_create(m, &e->start)) {
    sysenv_free(m->sys, __FILE__, __LINE__, e);
    return MIO_STATUS_OUT_OF_SPACE;
  }
  timer_start(e->start);
  e->env = env;
  e->settings = s;
  *out = e;
  return 0;
}

void opti_freerelaxenv(mem *m, opti_relaxenv **pe) {
  if (!pe || !*pe) return;
  timer_free(m, &(*pe)->start);
  sysenv_free(m->sys, __FILE__, __LINE__, *pe);
  *pe = nullptr;
}

// On failure *out stays null and nothing is left to free. The relaxation keeps a pointer to e,
// whose settings the bound functions read on each call, so e must live longer than the relaxation.
int32_t opti_makerelax(mem *m, opti_relaxenv *e, opti_relax **out) {
  *out = nullptr;
  auto *r = static_cast<opti_relax *>(sysenv_calloc(m->sys, __FILE__, __LINE__, 1, sizeof(opti_relax)));
  if (!r) return MIO_STATUS_OUT_OF_SPACE;
  r->owner = e;
  int32_t st = OPTI_MAPRESPONSE(LRX_maketask(e->env, 0, 0, &r->task));
  if (st) {
    deletetask(&r->task);
    sysenv_free(m->sys, __FILE__, __LINE__, r);
    return st;
  }
  r->lastresponse = 0;
  // The mark lets a simplex optimizer solve the relaxation of a conic problem.
  lyraxopt_setrelaxtask(r->task);
  *out = r;
  return 0;
}

void opti_freerelax(mem *m, opti_relax **pr) {
  if (!pr || !*pr) return;
  deletetask(&(*pr)->task);
  sysenv_free(m->sys, __FILE__, __LINE__, *pr);
  *pr = nullptr;
}

// Room for variables, rows and nonzeros is reserved before the load, so that the task need not
// grow row by row. Apart from the logging ones, no parameters are set here; the caller does that
// with opti_setbaseparams or opti_setnodeparams. When a step fails the half-built relaxation is
// freed and *out is null again.
int32_t opti_makerelaxfromprob(prob *p, mem *m, set *s, opti_relaxenv *e, opti_relax **out) {
  int32_t st = opti_makerelax(m, e, out);
  if (st) return st;
  opti_relax *r = *out;
  int64_t anz = 0;
  for (int32_t i = 0; i < p->numcon; i++) anz += p->cons[i]->len;
  st = opti_setlog(r, s->dumplog ? 1 : 0);
  if (!st) st = opti_putmaxnumvar(r, p->numvar);
  if (!st) st = opti_putmaxnumcon(r, p->numcon);
  if (!st) st = opti_putmaxnumanz(r, anz);
  if (!st) st = opti_loadprob(p, m, r, 1, 1);
  if (st) opti_freerelax(m, out);
  return st;
}

int32_t opti_setlog(opti_relax *r, int32_t on) {
  TRY(LRX_putintparam(r->task, LRX_IPAR_LOG_PRESOLVE, on ? 100000 : 0));
  TRY(LRX_putintparam(r->task, LRX_IPAR_LOG_CUT_SECOND_OPT, on ? 0 : 1));
  TRY(LRX_putintparam(r->task, LRX_IPAR_LOG_SIM, on ? 1000000 : 0));
  TRY(LRX_putintparam(r->task, LRX_IPAR_LOG_SIM_FREQ, 500));
  if (on)
    TRY(LRX_linkfunctotaskstream(r->task, LRX_STREAM_LOG, nullptr, logline));
  else
    TRY(LRX_unlinkfuncfromtaskstream(r->task, LRX_STREAM_LOG));
  // The flag is recorded last. opti_setbaseparams reads it to decide whether to write the logging
  // parameters, so logging has to be chosen before that call.
  r->log = on ? 1 : 0;
  return 0;
}

// Parameters for a solve with the configured number of threads; opti_setnodeparams replaces
// several of them for solves inside the tree. Without cones the settings choose the optimizer,
// with cones it is left free and the conic tolerances are written too.
int32_t opti_setbaseparams(opti_relax *r, const set *s, int32_t conic) {
  // Seed 42 leaves the task's own simplex seed in place. Any other seed is reduced to fit the
  // parameter: 100000 % 32749 gives 1753.
  if (s->seed != 42) TRY(LRX_putintparam(r->task, LRX_IPAR_SIM_SEED, (int32_t)(s->seed % 32749)));
  TRY(LRX_putintparam(r->task, LRX_IPAR_TIMING_LEVEL, 0));
  if (r->log) {
    TRY(LRX_putintparam(r->task, LRX_IPAR_LOG_PRESOLVE, 100000));
    TRY(LRX_putintparam(r->task, LRX_IPAR_LOG_SIM, 1000000));
    TRY(LRX_putintparam(r->task, LRX_IPAR_LOG_CUT_SECOND_OPT, 0));
  }
  TRY(LRX_putintparam(r->task, LRX_IPAR_MIO_MODE, 0));
  TRY(LRX_putintparam(r->task, LRX_IPAR_PRESOLVE_USE, 1));
  TRY(LRX_putintparam(r->task, LRX_IPAR_AUTO_UPDATE_SOL_INFO, 0));
  // Hot start by status keys is what makes a basis written with opti_putkeys or opti_copybasis the
  // starting point of the next simplex solve.
  TRY(LRX_putintparam(r->task, LRX_IPAR_SIM_HOTSTART, LRX_SIM_HOTSTART_STATUS_KEYS));
  if (conic) {
    TRY(LRX_putintparam(r->task, LRX_IPAR_OPTIMIZER, LRX_OPTIMIZER_FREE));
    TRY(LRX_putdouparam(r->task, LRX_DPAR_INTPNT_CO_TOL_DFEAS, s->intpntdfeas));
    TRY(LRX_putdouparam(r->task, LRX_DPAR_INTPNT_CO_TOL_PFEAS, s->intpntpfeas));
    TRY(LRX_putdouparam(r->task, LRX_DPAR_INTPNT_CO_TOL_REL_GAP, s->intpntrelgap));
    TRY(LRX_putintparam(r->task, LRX_IPAR_INTPNT_SOLVE_FORM, s->solveform));
    r->ipm = 1;
  } else {
    TRY(LRX_putintparam(r->task, LRX_IPAR_OPTIMIZER, s->rootoptimizer));
    r->ipm = isipmoptimizer(s->rootoptimizer);
  }
  TRY(LRX_putdouparam(r->task, LRX_DPAR_BASIS_TOL_S, 1e-9));
  TRY(LRX_putdouparam(r->task, LRX_DPAR_BASIS_REL_TOL_S, 0));
  // The smaller tolerance is used, so a basic solution meets both: with inttol 1e-5 and feastol
  // 1e-6 the task gets 1e-6.
  TRY(LRX_putdouparam(r->task, LRX_DPAR_BASIS_TOL_X, std::fmin(s->inttol, s->feastol)));
  TRY(LRX_putintparam(r->task, LRX_IPAR_MIO_MODE, 0));
  TRY(LRX_putintparam(r->task, LRX_IPAR_NUM_THREADS, s->numthreads));
  return 0;
}

// Each pair is a parameter and its value, written in table order. A failing write ends the loop
// and leaves the earlier ones in force.
int32_t opti_setsimplexresolve(opti_relax *r) {
  static const int32_t fixed[][2] = {
      {LRX_IPAR_SIM_SOLVE_FORM, LRX_SOLVE_PRIMAL},
      {LRX_IPAR_SIM_REFORMULATION, 0},
      {LRX_IPAR_SIM_SWITCH_OPTIMIZER, 0},
      {LRX_IPAR_SIM_DUAL_RESTRICT_SELECTION, 0},
      {LRX_IPAR_SIM_PRIMAL_RESTRICT_SELECTION, 0},
      {LRX_IPAR_SIM_DUAL_SELECTION, LRX_SIM_SELECTION_SE},
      {LRX_IPAR_SIM_PRIMAL_SELECTION, LRX_SIM_SELECTION_SE},
  };
  for (const auto &f : fixed) TRY(LRX_putintparam(r->task, f[0], f[1]));
  return 0;
}

// Parameters for solving nodes on a single thread. Presolve is on for conic problems and off for
// linear ones.
int32_t opti_setnodeparams(opti_relax *r, const set *s, int32_t conic) {
  TRY(LRX_putintparam(r->task, LRX_IPAR_NUM_THREADS, 1));
  TRY(LRX_putintparam(r->task, LRX_IPAR_INTPNT_MULTI_THREAD, 0));
  TRY(LRX_putintparam(r->task, LRX_IPAR_TIMING_LEVEL, 0));
  TRY(opti_setsimplexresolve(r));
  if (conic) {
    TRY(LRX_putintparam(r->task, LRX_IPAR_PRESOLVE_USE, 1));
    TRY(LRX_putintparam(r->task, LRX_IPAR_OPTIMIZER, LRX_OPTIMIZER_FREE));
    r->ipm = 1;
  } else {
    TRY(LRX_putintparam(r->task, LRX_IPAR_PRESOLVE_USE, 0));
    // A free choice becomes the dual simplex: a bound change keeps the parent's optimal basis dual
    // feasible, so that method can continue from it. This is also why ipm is set here for the
    // interior-point optimizer alone, while opti_setbaseparams counts a free choice as interior
    // point as well.
    int32_t opt = s->nodeoptimizer == LRX_OPTIMIZER_FREE ? LRX_OPTIMIZER_DUAL_SIMPLEX : s->nodeoptimizer;
    TRY(LRX_putintparam(r->task, LRX_IPAR_OPTIMIZER, opt));
    r->ipm = opt == LRX_OPTIMIZER_INTPNT;
  }
  return 0;
}

// Works in place, so callers hand in copies and not the problem's own bounds. An infinite side is
// replaced by 1e30 in size, whatever the settings use for infinity: with infinity 1e20, the bounds
// -1e20 and 5 become an upper-bound key with -1e30 and 5. Finite sides are kept, and only exactly
// equal ones give a fixed key.
void opti_boundkey(const set *s, int32_t *key, double *lower, double *upper) {
  const double inf = s->infinity;
  const int32_t nolo = *lower <= -inf, noup = *upper >= inf;
  if (nolo && noup) {
    *key = LRX_BK_FR;
    *lower = -1e30;
    *upper = 1e30;
  } else if (nolo) {
    *key = LRX_BK_UP;
    *lower = -1e30;
  } else if (noup) {
    *key = LRX_BK_LO;
    *upper = 1e30;
  } else {
    *key = *lower == *upper ? LRX_BK_FX : LRX_BK_RA;
  }
}

// Only four keys can come out: low, superbasic, upper and basic. A node basis packs each status
// into two bits, so a fifth result would not fit there. A fixed entry goes to the side with the
// larger dual: sl 0 and su 3 give upper, while equal duals give low.
int32_t opti_mapstatuskey(int32_t key, double sl, double su) {
  switch (key) {
    case LRX_SK_UNK:
    case LRX_SK_LOW:
    case LRX_SK_INF: return LRX_SK_LOW;
    case LRX_SK_SUPBAS: return LRX_SK_SUPBAS;
    case LRX_SK_UPR: return LRX_SK_UPR;
    case LRX_SK_FIX: return sl < su ? LRX_SK_UPR : LRX_SK_LOW;
    default: return LRX_SK_BAS;
  }
}

// Brings the task to the problem's size, variables in pass 0 and rows in pass 1. Surplus entries
// leave from the end, so the remaining ones keep their index: with 12 columns and 10 wanted, the
// list is 10, 11. Surviving entries still hold their old data, which opti_loadprob then
// overwrites.
int32_t opti_resizetask(opti_relax *r, prob *p) {
  mem *m = p->mem;
  int32_t *list = nullptr;
  uint64_t cap = 0;
  int32_t st = 0;
  for (int32_t pass = 0; pass < 2 && !st; pass++) {
    LRXint32t have = -1;
    const int32_t want = pass == 0 ? p->numvar : p->numcon;
    if (pass == 0)
      LRX_getnumvar(r->task, &have);
    else
      LRX_getnumcon(r->task, &have);
    if (have > want) {
      const int32_t d = have - want;
      // The list and its capacity carry over from the variable pass to the row pass, so it is
      // freed once, after the loop, also when a step failed.
      if (MEM_GROWARRAY(m, list, (uint64_t)d, &cap, 0)) {
        st = MIO_STATUS_OUT_OF_SPACE;
        break;
      }
      for (int32_t k = 0; k < d; k++) list[k] = want + k;
      st = OPTI_MAPRESPONSE(pass == 0 ? LRX_removevars(r->task, d, list) : LRX_removecons(r->task, d, list));
    } else if (have < want) {
      st = pass == 0 ? opti_appendvars(r, want - have) : opti_appendcons(r, want - have);
    }
  }
  MEM_FREE(m, list);
  return st;
}

// Replaces all cones of the task by the problem's. Members are given as column positions, so the
// variables must already be in the task.
int32_t opti_loadcones(prob *p, mem *m, opti_relax *r) {
  int32_t st = opti_removecones(r);
  if (st || p->numcone == 0) return st;
  int32_t *pos = nullptr;
  // One buffer serves all cones in turn. It has room for numvar positions, enough as long as a
  // cone holds no variable twice.
  if (BUFFER_GET(m->scratch, pos, sizeof(int32_t) * (uint64_t)p->numvar, 0)) return MIO_STATUS_OUT_OF_SPACE;
  for (int32_t k = 0; k < p->numcone && !st; k++) {
    const cone *c = p->cones[k];
    cone_getmemberpositions(c, pos);
    st = appendcone(r, c->type, c->param, cone_nummembers(c), pos);
  }
  BUFFER_RELEASE(m->scratch, pos, 0);
  return st;
}

// Makes the task a copy of the problem, reusing what it holds. Names and integer types are
// optional. A failing call ends the load midway, and the task is then part old and part new.
int32_t opti_loadprob(prob *p, mem *m, opti_relax *r, int32_t withnames, int32_t withinttypes) {
  const set *s = p->set;
  // Cones go first, so that none refers to a variable the resize removes; opti_loadcones puts them
  // back once the columns are in place.
  TRY(opti_removecones(r));
  TRY(opti_resizetask(r, p));
  for (int32_t i = 0; i < p->numcon; i++) {
    const lrxicon *row = p->cons[i];
    TRY(LRX_putarow(r->task, i, row->len, row->var, row->val));
    int32_t key = 0;
    double lo = row->lb, up = row->ub;
    opti_boundkey(s, &key, &lo, &up);
    TRY(LRX_putconbound(r->task, i, key, lo, up));
    if (withnames) TRY(LRX_putconname(r->task, i, row->name));
  }
  for (int32_t j = 0; j < p->numvar; j++) {
    const var *v = p->vars[j];
    TRY(LRX_putcj(r->task, j, v->cost));
    int32_t key = 0;
    double lo = v->lb, up = v->ub;
    opti_boundkey(s, &key, &lo, &up);
    lyraxdat_setvarbounds(r->task, 1, &j, &key, &lo, &up);
    if (withnames) TRY(LRX_putvarname(r->task, j, v->name));
    // Continuous variables are never written: the task's are continuous
    // unless an earlier load made them integer.
    if (withinttypes && (v->type == 1 || v->type == 2)) TRY(LRX_putvartype(r->task, j, LRX_VAR_TYPE_INT));
  }
  // With the constant in the task, the objective values read back are on the scale of the
  // problem's objective.
  TRY(LRX_putcfix(r->task, p->objconst));
  return opti_loadcones(p, m, r);
}

// A count of zero or less is a successful no-op, so callers need not test for it.
int32_t opti_appendvars(opti_relax *r, int32_t n) { return n > 0 ? OPTI_MAPRESPONSE(LRX_appendvars(r->task, n)) : 0; }
int32_t opti_removevars(opti_relax *r, const int32_t *list, int32_t n) {
  return OPTI_MAPRESPONSE(LRX_removevars(r->task, n, list));
}
int32_t opti_putvarbound(opti_relax *r, int32_t j, double l, double u) {
  int32_t key = 0;
  opti_boundkey(r->owner->settings, &key, &l, &u);
  lyraxdat_setvarbounds(r->task, 1, &j, &key, &l, &u);
  return 0;
}
int32_t opti_putvarbounds(opti_relax *r, var *const *vars, int32_t n) {
  // In blocks: the task resets its solution statuses once per block rather
  // than once per variable.
  constexpr int32_t kBlock = 64;
  int32_t sub[kBlock], key[kBlock];
  double lo[kBlock], up[kBlock];
  for (int32_t first = 0; first < n; first += kBlock) {
    // The last block may be short: 150 variables go in blocks of 64, 64 and 22.
    const int32_t count = n - first < kBlock ? n - first : kBlock;
    for (int32_t k = 0; k < count; k++) {
      sub[k] = first + k;
      lo[k] = vars[first + k]->lb;
      up[k] = vars[first + k]->ub;
      opti_boundkey(r->owner->settings, &key[k], &lo[k], &up[k]);
    }
    lyraxdat_setvarbounds(r->task, count, sub, key, lo, up);
  }
  return 0;
}
// Works one way only: it makes a variable integer and cannot turn it back to continuous.
int32_t opti_putvartype(opti_relax *r, int32_t j) {
  return OPTI_MAPRESPONSE(LRX_putvartype(r->task, j, LRX_VAR_TYPE_INT));
}
int32_t opti_putvarname(opti_relax *r, int32_t j, const char *name) {
  return OPTI_MAPRESPONSE(LRX_putvarname(r->task, j, name));
}
int32_t opti_getnumvar(opti_relax *r) {
  // The preset -1 is what the caller gets when the library writes no count; the row and cone
  // counts below work the same way.
  LRXint32t n = -1;
  LRX_getnumvar(r->task, &n);
  return n;
}
int32_t opti_appendcons(opti_relax *r, int32_t n) { return n > 0 ? OPTI_MAPRESPONSE(LRX_appendcons(r->task, n)) : 0; }
int32_t opti_putrow(opti_relax *r, int32_t i, int32_t n, const int32_t *cols, const double *vals) {
  return OPTI_MAPRESPONSE(LRX_putarow(r->task, i, n, cols, vals));
}

// Writes row i with its columns in ascending order. The sort runs on scratch copies, so the
// caller's arrays keep their order.
int32_t opti_putrowsorted(opti_relax *r, buffer *scratch, const double *vals, const int32_t *cols, int32_t n,
                          int32_t i) {
  double *v = nullptr;
  int32_t *c = nullptr;
  // An empty row still asks for one entry, so the scratch buffer never gets a request of size
  // zero.
  const uint64_t cnt = n > 0 ? (uint64_t)n : 1;
  if (BUFFER_GET(scratch, v, sizeof(double) * cnt, 0)) return MIO_STATUS_OUT_OF_SPACE;
  if (BUFFER_GET(scratch, c, sizeof(int32_t) * cnt, 0)) {
    BUFFER_RELEASE(scratch, v, 0);
    return MIO_STATUS_OUT_OF_SPACE;
  }
  for (int32_t k = 0; k < n; k++) {
    v[k] = vals[k];
    c[k] = cols[k];
  }
  uint64_t work = 0;
  // Descending compare order of the heap sort: larger column first in the heap,
  // so the result is ascending by column.
  mioutil_heapsort(
      n, [&](int32_t a, int32_t b) { return (c[a] < c[b]) - (c[a] > c[b]); },
      [&](int32_t a, int32_t b) {
        // Value and column move together, or a coefficient would end up at another variable.
        // Columns 7, 2, 5 with values a, b, c become 2, 5, 7 with b, c, a.
        std::swap(v[a], v[b]);
        std::swap(c[a], c[b]);
      },
      &work);
  int32_t st = opti_putrow(r, i, n, c, v);
  BUFFER_RELEASE(scratch, c, 0);
  BUFFER_RELEASE(scratch, v, 0);
  return st;
}

int32_t opti_addrow(const lrxicon *row, opti_relax *r) {
  // The count is read before the append because it is the index of the new row: with 40 rows
  // present, the new one is row 40. Reading it later would point past the end.
  int32_t i = opti_getnumcon(r);
  TRY(LRX_appendcons(r->task, 1));
  TRY(LRX_putarow(r->task, i, row->len, row->var, row->val));
  return opti_putconbound(r, i, row->lb, row->ub);
}
int32_t opti_removecons(opti_relax *r, const int32_t *list, int32_t n) {
  return OPTI_MAPRESPONSE(LRX_removecons(r->task, n, list));
}
int32_t opti_putconname(opti_relax *r, int32_t i, const char *name) {
  return OPTI_MAPRESPONSE(LRX_putconname(r->task, i, name));
}
int32_t opti_putconbound(opti_relax *r, int32_t i, double l, double u) {
  int32_t key = 0;
  opti_boundkey(r->owner->settings, &key, &l, &u);
  return OPTI_MAPRESPONSE(LRX_putconbound(r->task, i, key, l, u));
}
int32_t opti_getnumcon(opti_relax *r) {
  LRXint32t n = -1;
  LRX_getnumcon(r->task, &n);
  return n;
}
int32_t opti_appendcone(opti_relax *r, const int32_t *members, int32_t n, int32_t type, double param) {
  return appendcone(r, type, param, n, members);
}
int32_t opti_removecones(opti_relax *r) {
  LRXint32t n = 0;
  TRY(LRX_getnumcone(r->task, &n));
  // Runs from the last cone down, since removing one moves those behind it to lower indices. With
  // three cones the order is 2, 1, 0, and each index is still valid when its turn comes.
  for (LRXint32t c = n - 1; c >= 0; c--) TRY(LRX_removecones(r->task, 1, &c));
  return 0;
}
int32_t opti_getnumcone(opti_relax *r) {
  LRXint32t n = -1;
  LRX_getnumcone(r->task, &n);
  return n;
}
int32_t opti_putcj(opti_relax *r, int32_t j, double c) { return OPTI_MAPRESPONSE(LRX_putcj(r->task, j, c)); }
int32_t opti_putcfix(opti_relax *r, double c) { return OPTI_MAPRESPONSE(LRX_putcfix(r->task, c)); }
int32_t opti_putmaxnumvar(opti_relax *r, int32_t n) { return OPTI_MAPRESPONSE(LRX_putmaxnumvar(r->task, n)); }
int32_t opti_putmaxnumcon(opti_relax *r, int32_t n) { return OPTI_MAPRESPONSE(LRX_putmaxnumcon(r->task, n)); }
int32_t opti_putmaxnumanz(opti_relax *r, int64_t n) { return OPTI_MAPRESPONSE(LRX_putmaxnumanz(r->task, n)); }
int32_t opti_putnaintparam(opti_relax *r, const char *name, int32_t value) {
  return OPTI_MAPRESPONSE(LRX_putnaintparam(r->task, name, value));
}
int32_t opti_putnadouparam(opti_relax *r, const char *name, double value) {
  return OPTI_MAPRESPONSE(LRX_putnadouparam(r->task, name, value));
}
int32_t opti_setitlimit(opti_relax *r, int32_t n) { return putint(r, LRX_IPAR_SIM_MAX_ITERATIONS, n); }
int32_t opti_setobjcut(opti_relax *r, double x) { return putdou(r, LRX_DPAR_UPPER_OBJ_CUT, x); }
// The library treats an upper objective cut above its finite threshold as no cut at all, so twice
// the threshold switches it off. A threshold of 5e29 would give a cut of 1e30.
int32_t opti_clearobjcut(opti_relax *r) {
  double trh = 0;
  TRY(LRX_getdouparam(r->task, LRX_DPAR_UPPER_OBJ_CUT_FINITE_TRH, &trh));
  return putdou(r, LRX_DPAR_UPPER_OBJ_CUT, 2 * trh);
}
// Any mode other than 1 turns presolve off.
int32_t opti_setpresolve(opti_relax *r, int32_t mode) { return putint(r, LRX_IPAR_PRESOLVE_USE, mode == 1 ? 1 : 0); }
int32_t opti_basisdefined(opti_relax *r, int32_t *out) {
  LRXint32t def = 0;
  TRY(LRX_solutiondef(r->task, LRX_SOL_BAS, &def));
  *out = def ? 1 : 0;
  return 0;
}

// Decides which solution the readers use. The basic one is taken when it is defined, unless its
// status is unknown and an interior solution exists beside it. An unknown basic solution with no
// interior one is still chosen, and with no basic solution the answer is the interior one, whether
// defined or not.
int32_t opti_whichsol(opti_relax *r, int32_t *whichsol) {
  int32_t def = 0;
  TRY(opti_basisdefined(r, &def));
  // A basic solution that basis identification could not complete is UNKNOWN beside an answer in
  // the interior one: the values are read where the answer is.
  LRXint32t solsta = LRX_SOL_STA_UNKNOWN, itrdef = 0;
  if (def) TRY(LRX_getsolsta(r->task, LRX_SOL_BAS, &solsta));
  if (def && solsta == LRX_SOL_STA_UNKNOWN) TRY(LRX_solutiondef(r->task, LRX_SOL_ITR, &itrdef));
  *whichsol = def && !(solsta == LRX_SOL_STA_UNKNOWN && itrdef) ? LRX_SOL_BAS : LRX_SOL_ITR;
  return 0;
}

namespace {

// A status of the chosen solution read by getsta, kept when within 0..maxvalue
// and read as 0 otherwise. A failing read used to stop the process; it is an
// ordinary library error of the relaxation now.
template <typename Get>
int32_t readstatus(opti_relax *r, int32_t *out, int32_t maxvalue, Get getsta) {
  *out = 0;
  int32_t which = 0;
  // *out is already 0 at this point, so a caller that ignores the error sees status 0 and not a
  // stale one.
  if (opti_whichsol(r, &which)) return MIO_STATUS_LIBRARY_ERROR;
  LRXint32t s = 0;
  if (getsta(r->task, which, &s) != LRX_RES_OK) return MIO_STATUS_LIBRARY_ERROR;
  *out = (s >= 0 && s <= maxvalue) ? s : 0;
  return 0;
}

}  // namespace

int32_t opti_getsolsta(opti_relax *r, int32_t *solsta) { return readstatus(r, solsta, 8, LRX_getsolsta); }
int32_t opti_getprosta(opti_relax *r, int32_t *prosta) { return readstatus(r, prosta, 7, LRX_getprosta); }

int32_t opti_getprimalobj(opti_relax *r, double *out) {
  int32_t which = 0;
  TRY(opti_whichsol(r, &which));
  return OPTI_MAPRESPONSE(LRX_getprimalobj(r->task, which, out));
}
int32_t opti_getdualobj(opti_relax *r, double *out) {
  int32_t which = 0;
  TRY(opti_whichsol(r, &which));
  return OPTI_MAPRESPONSE(LRX_getdualobj(r->task, which, out));
}
// With the ipm flag off this is the dual objective. With it on, the larger of the two objectives
// is returned: a dual value of 9.98 and a primal one of 10 give 10. The flag must therefore match
// the optimizer that was set.
int32_t opti_getbound(opti_relax *r, double *out) {
  TRY(opti_getdualobj(r, out));
  if (r->ipm) {
    double pobj = 0;
    TRY(opti_getprimalobj(r, &pobj));
    *out = std::fmax(*out, pobj);
  }
  return 0;
}
int32_t opti_getprimalsol(opti_relax *r, double *xx) { return getitem(r, LRX_SOL_ITEM_XX, opti_getnumvar(r), xx); }
int32_t opti_getactivity(opti_relax *r, double *xc) { return getitem(r, LRX_SOL_ITEM_XC, opti_getnumcon(r), xc); }
int32_t opti_getdualsol(opti_relax *r, double *y) { return getitem(r, LRX_SOL_ITEM_Y, opti_getnumcon(r), y); }
int32_t opti_getslc(opti_relax *r, double *v) { return getitem(r, LRX_SOL_ITEM_SLC, opti_getnumcon(r), v); }
int32_t opti_getsuc(opti_relax *r, double *v) { return getitem(r, LRX_SOL_ITEM_SUC, opti_getnumcon(r), v); }
int32_t opti_getslx(opti_relax *r, double *v) { return getitem(r, LRX_SOL_ITEM_SLX, opti_getnumvar(r), v); }
int32_t opti_getsux(opti_relax *r, double *v) { return getitem(r, LRX_SOL_ITEM_SUX, opti_getnumvar(r), v); }
// Conic duals exist only in the interior solution, so this reads it directly and does not ask
// opti_whichsol. opti_getentry makes the same exception.
int32_t opti_getsnx(opti_relax *r, double *v) {
  int32_t n = opti_getnumvar(r);
  return n > 0 ? OPTI_MAPRESPONSE(LRX_getsolutionslice(r->task, LRX_SOL_ITR, LRX_SOL_ITEM_SNX, 0, n, v)) : 0;
}
int32_t opti_getentry(opti_relax *r, int32_t item, int32_t index, double *out) {
  int32_t which = LRX_SOL_ITR;
  if (item != LRX_SOL_ITEM_SNX) TRY(opti_whichsol(r, &which));
  return OPTI_MAPRESPONSE(LRX_getsolutionslice(r->task, which, item, index, index + 1, out));
}
// Writes go to the interior solution only, and entries run from first up to but not including
// last. The readers see these values only while opti_whichsol picks that solution, so a basic
// solution with a known status hides them.
int32_t opti_putslice(opti_relax *r, int32_t item, int32_t first, int32_t last, const double *values) {
  LRXtask_t t = r->task;
  const int32_t w = LRX_SOL_ITR;
  switch (item) {
    case LRX_SOL_ITEM_XC: return OPTI_MAPRESPONSE(LRX_putxcslice(t, w, first, last, values));
    case LRX_SOL_ITEM_XX: return OPTI_MAPRESPONSE(LRX_putxxslice(t, w, first, last, values));
    case LRX_SOL_ITEM_Y: return OPTI_MAPRESPONSE(LRX_putyslice(t, w, first, last, values));
    case LRX_SOL_ITEM_SLC: return OPTI_MAPRESPONSE(LRX_putslcslice(t, w, first, last, values));
    case LRX_SOL_ITEM_SUC: return OPTI_MAPRESPONSE(LRX_putsucslice(t, w, first, last, values));
    case LRX_SOL_ITEM_SLX: return OPTI_MAPRESPONSE(LRX_putslxslice(t, w, first, last, values));
    case LRX_SOL_ITEM_SUX: return OPTI_MAPRESPONSE(LRX_putsuxslice(t, w, first, last, values));
    case LRX_SOL_ITEM_SNX: return OPTI_MAPRESPONSE(LRX_putsnxslice(t, w, first, last, values));
    default: return MIO_STATUS_INTERNAL;
  }
}

// Generates one named writer per solution item, each of which forwards to opti_putslice.
#define OPTI_PUTSLICE(name, item)                                                            \
  int32_t opti_put##name##slice(opti_relax *r, int32_t first, int32_t last, const double *values) { \
    return opti_putslice(r, item, first, last, values);                                     \
  }
OPTI_PUTSLICE(xc, LRX_SOL_ITEM_XC)
OPTI_PUTSLICE(suc, LRX_SOL_ITEM_SUC)
OPTI_PUTSLICE(slc, LRX_SOL_ITEM_SLC)
OPTI_PUTSLICE(snx, LRX_SOL_ITEM_SNX)
OPTI_PUTSLICE(sux, LRX_SOL_ITEM_SUX)
OPTI_PUTSLICE(slx, LRX_SOL_ITEM_SLX)
OPTI_PUTSLICE(y, LRX_SOL_ITEM_Y)
OPTI_PUTSLICE(xx, LRX_SOL_ITEM_XX)
#undef OPTI_PUTSLICE

namespace {

// Status key and the two bound duals of one constraint (con 1) or variable.
int32_t readkey(opti_relax *r, int32_t con, int32_t index, int32_t *out) {
  // Status keys live in the basic solution, whatever its status.
  int32_t def = 0;
  TRY(opti_basisdefined(r, &def));
  const int32_t which = def ? LRX_SOL_BAS : LRX_SOL_ITR;
  LRXint32t key = 0;
  // The duals are read along with the key because opti_mapstatuskey needs them to pick a side for
  // a fixed entry.
  double sl = 0, su = 0;
  if (con) {
    TRY(LRX_getskcslice(r->task, which, index, index + 1, &key));
    TRY(LRX_getsolutionslice(r->task, which, LRX_SOL_ITEM_SLC, index, index + 1, &sl));
    TRY(LRX_getsolutionslice(r->task, which, LRX_SOL_ITEM_SUC, index, index + 1, &su));
  } else {
    TRY(LRX_getskxslice(r->task, which, index, index + 1, &key));
    TRY(LRX_getsolutionslice(r->task, which, LRX_SOL_ITEM_SLX, index, index + 1, &sl));
    TRY(LRX_getsolutionslice(r->task, which, LRX_SOL_ITEM_SUX, index, index + 1, &su));
  }
  *out = opti_mapstatuskey(key, sl, su);
  return 0;
}

}  // namespace

int32_t opti_getconbasis(opti_relax *r, int32_t i, int32_t *out) { return readkey(r, 1, i, out); }
int32_t opti_getvarbasis(opti_relax *r, int32_t j, int32_t *out) { return readkey(r, 0, j, out); }
// The key comes before the index here and in opti_putvarkey, the reverse of opti_putconbound. Both
// are plain integers, so swapped arguments compile. The zeros stand for the value and the duals:
// only the key matters for a warm start.
int32_t opti_putconkey(opti_relax *r, int32_t key, int32_t i) {
  return OPTI_MAPRESPONSE(lyraxsol_setconsolution(r->task, i, LRX_SOL_BAS, key, 0, 0, 0));
}
int32_t opti_putvarkey(opti_relax *r, int32_t key, int32_t j) {
  return OPTI_MAPRESPONSE(lyraxsol_setvarsolution(r->task, j, LRX_SOL_BAS, key, 0, 0, 0, 0));
}
// Writes the first count keys of the rows or of the variables as a starting basis. When the count
// fits the task and the keys are in range, they go straight into the solution's arrays; otherwise
// they take the slower path below.
int32_t opti_putkeys(opti_relax *r, int32_t con, const int32_t *keys, int32_t count) {
  lyraxtask *t = r->task;
  bool plain = count <= (con ? opti_getnumcon(r) : opti_getnumvar(r));
  // The unsigned cast checks both ends in one comparison: a key of -1 becomes 4294967295 and
  // fails.
  for (int32_t k = 0; k < count && plain; k++) plain = (uint32_t)keys[k] <= (uint32_t)LRX_SK_INF;
  if (!plain) {
    // Item by item, so that the bad index or key is reported as there.
    for (int32_t k = 0; k < count; k++) TRY(con ? opti_putconkey(r, keys[k], k) : opti_putvarkey(r, keys[k], k));
    return 0;
  }
  if (count <= 0) return 0;
  // The solution must exist before its arrays are fetched. Its status is set to unknown because
  // keys alone are no answer, and a status left from an earlier solve would make opti_whichsol
  // present the zeroed values as a result.
  TRY(lyraxsol_allocsolution(t, LRX_SOL_BAS));
  lyraxsol_setsolsta(t, LRX_SOL_BAS, LRX_SOL_STA_UNKNOWN);
  int32_t *sk = con ? lyraxsol_getskc(t, LRX_SOL_BAS) : lyraxsol_getskx(t, LRX_SOL_BAS);
  double *x = con ? lyraxsol_getxc(t, LRX_SOL_BAS) : lyraxsol_getxx(t, LRX_SOL_BAS);
  double *sl = con ? lyraxsol_getslc(t, LRX_SOL_BAS) : lyraxsol_getslx(t, LRX_SOL_BAS);
  double *su = con ? lyraxsol_getsuc(t, LRX_SOL_BAS) : lyraxsol_getsux(t, LRX_SOL_BAS);
  for (int32_t k = 0; k < count; k++) {
    sk[k] = keys[k];
    x[k] = sl[k] = su[k] = 0.0;
  }
  return 0;
}
// Sets each key to unknown, so the next solve gets no basis from earlier ones.
int32_t opti_resetkeys(opti_relax *r) {
  const int32_t n = opti_getnumvar(r), m = opti_getnumcon(r);
  for (int32_t j = 0; j < n; j++) TRY(opti_putvarkey(r, LRX_SK_UNK, j));
  for (int32_t i = 0; i < m; i++) TRY(opti_putconkey(r, LRX_SK_UNK, i));
  return 0;
}
void opti_putbasis(const prob *p, opti_relax *r) {
  // For a conic problem nothing is written and the task keeps the keys it has.
  if (p->numcone > 0) return;
  for (int32_t j = 0; j < p->numvar; j++) opti_putvarkey(r, p->vars[j]->basis, j);
  for (int32_t i = 0; i < p->numcon; i++) opti_putconkey(r, p->cons[i]->basis, i);
}
// Copies the task's keys into the problem, as the counterpart of opti_putbasis. The task must have
// at least as many rows and columns as the problem. A failing read stops the loop with the earlier
// entries already updated.
int32_t opti_getbasis(prob *p, opti_relax *r) {
  for (int32_t j = 0; j < p->numvar; j++) TRY(opti_getvarbasis(r, j, &p->vars[j]->basis));
  for (int32_t i = 0; i < p->numcon; i++) TRY(opti_getconbasis(r, i, &p->cons[i]->basis));
  return 0;
}
// Either output may be null and is then skipped. The arrays are filled to the task's counts, not
// the problem's, so they need room for all of the task's rows and variables. A missing basic
// solution is an error here, while opti_copybasis takes it as nothing to copy.
int32_t opti_getbasiskeys(opti_relax *r, int32_t *constatus, int32_t *varstatus) {
  int32_t def = 0;
  TRY(opti_basisdefined(r, &def));
  if (!def) return MIO_STATUS_LIBRARY_ERROR;
  const int32_t n = opti_getnumvar(r), m = opti_getnumcon(r);
  // The keys and bound duals of the basic solution in place: one read for all
  // entries instead of three slice calls per entry (a node stores its basis).
  int32_t prosta = 0, solsta = 0, *skc = nullptr, *skx = nullptr;
  double *slc = nullptr, *suc = nullptr, *slx = nullptr, *sux = nullptr;
  TRY(lyraxsol_getsolarrays(__FILE__, __LINE__, r->task, LRX_SOL_BAS, &prosta, &solsta, &skc, &skx, nullptr, nullptr,
                            nullptr, nullptr, &slc, &suc, &slx, &sux, nullptr));
  if (constatus)
    for (int32_t i = 0; i < m; i++) constatus[i] = opti_mapstatuskey(skc[i], slc[i], suc[i]);
  if (varstatus)
    for (int32_t j = 0; j < n; j++) varstatus[j] = opti_mapstatuskey(skx[j], slx[j], sux[j]);
  return 0;
}
// Gives target the starting basis of source. The key arrays are passed without a length, so both
// tasks must have the same number of rows and variables.
int32_t opti_copybasis(opti_relax *target, opti_relax *source) {
  int32_t def = 0;
  TRY(opti_basisdefined(source, &def));
  if (!def) return 0;
  int32_t *skc = nullptr, *skx = nullptr;
  int32_t prosta = 0, solsta = 0;
  TRY(lyraxsol_getsolarrays(__FILE__, __LINE__, source->task, LRX_SOL_BAS, &prosta, &solsta, &skc, &skx, nullptr,
                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!lyraxsol_isdefined(target->task, LRX_SOL_BAS)) TRY(lyraxsol_allocsolution(target->task, LRX_SOL_BAS));
  // The target has not been solved with these keys, so its status goes back to unknown.
  lyraxsol_setsolsta(target->task, LRX_SOL_BAS, LRX_SOL_STA_UNKNOWN);
  lyraxsol_copyskc(target->task, LRX_SOL_BAS, skc);
  lyraxsol_copyskx(target->task, LRX_SOL_BAS, skx);
  return 0;
}
// Leaves the outcome in the problem: both statuses first, then relaxval of each variable. Code
// that works on the problem can then use the point without touching the task.
int32_t opti_storerelaxsol(prob *p, opti_relax *r) {
  TRY(opti_getsolsta(r, &p->relaxsolsta));
  TRY(opti_getprosta(r, &p->relaxprosta));
  // Every node stores its values: the solution's array read in place when it
  // is there (the per-entry reads report the error of one that is not).
  int32_t which = LRX_SOL_ITR;
  TRY(opti_whichsol(r, &which));
  double *xx = nullptr;
  // The array holds one value per task column, so it is read in place only when the problem has no
  // more variables than the task; otherwise the loop would run past its end.
  if (lyraxsol_isdefined(r->task, which) && p->numvar <= opti_getnumvar(r))
    TRY(lyraxsol_getsolarrays(__FILE__, __LINE__, r->task, which, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, &xx, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  if (xx) {
    for (int32_t j = 0; j < p->numvar; j++) p->vars[j]->relaxval = xx[j];
    return 0;
  }
  for (int32_t j = 0; j < p->numvar; j++) TRY(opti_getentry(r, LRX_SOL_ITEM_XX, j, &p->vars[j]->relaxval));
  return 0;
}

namespace {
int32_t getiinf(opti_relax *r, int32_t item, int32_t *out) {
  LRXint32t v = 0;
  TRY(LRX_getintinf(r->task, item, &v));
  *out = v;
  return 0;
}
}  // namespace

int32_t opti_getdsimiters(opti_relax *r, int32_t *out) { return getiinf(r, LRX_IINF_SIM_DUAL_ITER, out); }
int32_t opti_getpsimiters(opti_relax *r, int32_t *out) { return getiinf(r, LRX_IINF_SIM_PRIMAL_ITER, out); }
int32_t opti_getipmiters(opti_relax *r, int32_t *out) { return getiinf(r, LRX_IINF_INTPNT_ITER, out); }
int32_t opti_isipm(const opti_relax *r) { return r->ipm; }
// Sums the iterations of the three optimizers and adds 20, so a solve without iterations still
// counts as work: 30 dual simplex iterations give 50. A counter that cannot be read stays at 0.
// The cast makes the sum 64-bit, so large counts do not overflow.
int64_t opti_getworkcount(opti_relax *r) {
  int32_t p = 0, d = 0, i = 0;
  opti_getpsimiters(r, &p);
  opti_getdsimiters(r, &d);
  opti_getipmiters(r, &i);
  return (int64_t)p + d + i + 20;
}
void opti_printiters(opti_relax *r) {
  int32_t p = 0, d = 0, i = 0;
  opti_getpsimiters(r, &p);
  opti_getdsimiters(r, &d);
  opti_getipmiters(r, &i);
  std::printf("PSIMITER %10d, DSIMITER %10d, IPITER %10d\n", p, d, i);
}
// This test and the three below only look at lastresponse, which is 0 from opti_makerelax on until
// the response of a solve is stored there. They tell why that solve stopped, not what it found.
int32_t opti_ismaxiter(const opti_relax *r) { return r->lastresponse == LRX_RES_TRM_MAX_ITERATIONS; }
int32_t opti_ismaxtime(const opti_relax *r) { return r->lastresponse == LRX_RES_TRM_MAX_TIME; }
int32_t opti_isobjrange(const opti_relax *r) { return r->lastresponse == LRX_RES_TRM_OBJECTIVE_RANGE; }
int32_t opti_ismaxsetbacks(const opti_relax *r) { return r->lastresponse == LRX_RES_TRM_MAX_NUM_SETBACKS; }

// A negative limit means no limit. The comparison is strict, so time exactly at the limit still
// passes, and a limit of 0 trips as soon as the clock shows any time.
int32_t opti_checktime(const opti_relaxenv *e) {
  const double limit = e->settings->timelimit;
  return limit >= 0 && timer_elapsed(e->start) > limit ? MIO_STATUS_MAX_TIME : 0;
}

// The limit grows with the size: 200 rows and 300 variables give 1000 * 500 + 100000 = 600000. The
// arithmetic is 64-bit because from 2147384 rows and variables together the result exceeds an
// int32_t; it is then capped at INT32_MAX.
int32_t opti_itlimit(int32_t numcon, int32_t numvar) {
  const int64_t v = 1000 * ((int64_t)numcon + numvar) + 100000;
  return v > INT32_MAX ? INT32_MAX : (int32_t)v;
}

// Returns 0 for an empty array. fmax prefers a number over a NaN, so NaN entries are passed over.
double opti_absmax(const double *values, int32_t n) {
  double m = 0;
  for (int32_t k = 0; k < n; k++) m = std::fmax(m, std::fabs(values[k]));
  return m;
}

// Prepares the basis for solves such as opti_tableaurow, which must come after it. A singular
// basis is not an error: the call can return 0 with *singular at 1, so callers have to test both.
int32_t opti_initbasissolve(opti_relax *r, int32_t *basis, int32_t *singular) {
  *singular = 0;
  TRY(LRX_putintparam(r->task, LRX_IPAR_SIM_HOTSTART_LU, 0));
  int32_t res = LRX_initbasissolve(r->task, basis);
  // The LU hot start is switched back on before the result is examined, so that no error path
  // leaves it off for later simplex solves. If only this write fails, its status is what the
  // caller gets.
  int32_t st = OPTI_MAPRESPONSE(LRX_putintparam(r->task, LRX_IPAR_SIM_HOTSTART_LU, 1));
  if (res == LRX_RES_ERR_BASIS_SINGULAR) {
    *singular = 1;
    return st;
  }
  if (res) return OPTI_MAPRESPONSE(res);
  return st;
}

// Solves the transposed basis system for the unit vector of i, which yields row i of the basis
// inverse. Needs a successful opti_initbasissolve, i within 0..m-1, and room for m entries in both
// arrays.
int32_t opti_tableaurow(opti_relax *r, int32_t i, double *values, int32_t *indices, int32_t *count) {
  const int32_t m = opti_getnumcon(r);
  for (int32_t k = 0; k < m; k++) {
    values[k] = 0;
    indices[k] = 0;
  }
  *count = 1;
  // values is addressed by row, while indices lists the nonzero positions from the front. For m =
  // 3 and i = 1 the input is values 0, 1, 0 with indices[0] = 1 and *count = 1; the solve
  // overwrites all three with the result.
  indices[0] = i;
  values[i] = 1.0;
  return OPTI_MAPRESPONSE(LRX_solvewithbasis(r->task, 1, count, indices, values));
}
