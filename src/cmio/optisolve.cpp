// Solving a relaxation: the remaining time, the quality checks of a simplex
// solution and of a primal infeasibility certificate with their re-solves,
// the second chance and the iteration-limited solve. Every parameter a step
// changes is set back afterwards.
#include <cmath>

#include "cmio/opti.h"
#include "lyrax/lyraxopt.h"
#include "lyrax/lyraxqo.h"

#define TRY(call) OPTI_TRY(call)

namespace {

constexpr double kEps = 2.220446049250313e-16;  // 2^-52

double tolfeas(const opti_relax *r) {
  const set *s = r->owner->settings;
  return std::fmin(s->inttol, s->feastol);
}

// The plain solve: lastresponse holds the termination code, an error code is
// returned mapped.
int32_t solve(opti_relax *r) {
  int32_t trm = 0;
  int32_t res = lyraxopt_optimizeinternal(r->task, &trm);
  r->lastresponse = trm;
  if (res) return OPTI_MAPRESPONSE(res);
  if (r->log) TRY(LRX_solutionsummary(r->task, LRX_STREAM_LOG));
  return 0;
}

int32_t getint(opti_relax *r, int32_t param, int32_t *v) { return OPTI_MAPRESPONSE(LRX_getintparam(r->task, param, v)); }
int32_t putint(opti_relax *r, int32_t param, int32_t v) { return OPTI_MAPRESPONSE(LRX_putintparam(r->task, param, v)); }

struct solinfo {
  double pviolcon, pviolvar, dobj, dviolcon, dviolvar, dviolcone;
};

// Evaluates only the figures a check reads: the primal violations when
// primal is set, the dual violations when dual is set, and the dual objective
// with the cone violations when cert is set. The others cost passes over the
// data (the dual objective a pass over the bounds) that no check looks at.
int32_t getinfo(opti_relax *r, solinfo *si, bool primal, bool dual, bool cert) {
  int32_t which = 0;
  TRY(opti_whichsol(r, &which));
  return OPTI_MAPRESPONSE(LRX_getsolutioninfo(r->task, which, nullptr, primal ? &si->pviolcon : nullptr,
                                               primal ? &si->pviolvar : nullptr, nullptr, nullptr, nullptr,
                                               cert ? &si->dobj : nullptr, dual ? &si->dviolcon : nullptr,
                                               dual ? &si->dviolvar : nullptr, nullptr,
                                               cert ? &si->dviolcone : nullptr));
}

// 1 unless the larger of the constraint and variable violations reaches tol.
int32_t primalviolok(const solinfo &si, double tol) { return std::fmax(si.pviolcon, si.pviolvar) >= tol + kEps ? 0 : 1; }

}  // namespace

int32_t opti_dualviolpoor(double dviol) { return dviol >= 1e-5 + kEps; }

int32_t opti_certaccept(double d, double v, double m, double tol) {
  if (!(d > 0)) return 0;
  if (d / std::fmax(v, 1e-300) < 1000) return 0;
  if (m != 0 && tol > d / m) return 0;
  return 1;
}

int32_t opti_retrylimit(int32_t limit) {
  const int64_t t = 10 * (int64_t)limit;
  return t > INT32_MAX ? INT32_MAX : (int32_t)t;
}

int32_t opti_checkprimalviol(opti_relax *r, double tol, int32_t *ok) {
  solinfo si{};
  TRY(getinfo(r, &si, true, false, false));
  *ok = primalviolok(si, tol);
  return 0;
}

int32_t opti_maxdualabs(opti_relax *r, int32_t whichsol, double *out) {
  *out = 0;
  const int32_t m = opti_getnumcon(r), n = opti_getnumvar(r);
  const int32_t items[][2] = {{LRX_SOL_ITEM_SLC, m}, {LRX_SOL_ITEM_SUC, m}, {LRX_SOL_ITEM_SLX, n}, {LRX_SOL_ITEM_SUX, n}};
  for (const auto &it : items)
    for (int32_t k = 0; k < it[1]; k++) {
      double v = 0;
      TRY(LRX_getsolutionslice(r->task, whichsol, it[0], k, k + 1, &v));
      *out = std::fmax(*out, std::fabs(v));
    }
  return 0;
}

int32_t opti_infeascertok(opti_relax *r, int32_t *ok) {
  solinfo si{};
  TRY(getinfo(r, &si, false, true, true));
  const double v = std::fmax(si.dviolcon, std::fmax(si.dviolvar, si.dviolcone));
  int32_t which = 0;
  TRY(opti_whichsol(r, &which));
  double m = 0;
  TRY(opti_maxdualabs(r, which, &m));
  *ok = opti_certaccept(si.dobj, v, m, tolfeas(r));
  return 0;
}

int32_t opti_checkquality(opti_relax *r) {
  int32_t sta = 0;
  TRY(opti_getsolsta(r, &sta));
  const bool primal = sta == LRX_SOL_STA_UNKNOWN || sta == LRX_SOL_STA_OPTIMAL || sta == LRX_SOL_STA_PRIM_FEAS;
  const bool dual = sta == LRX_SOL_STA_UNKNOWN || sta == LRX_SOL_STA_OPTIMAL || sta == LRX_SOL_STA_DUAL_FEAS;
  int32_t redo = 0;
  if (primal || dual) {
    // One evaluation of the solution's figures (a pass over A) serves both
    // checks: nothing changes the solution between them.
    solinfo si{};
    TRY(getinfo(r, &si, primal, dual, false));
    if (primal && !primalviolok(si, tolfeas(r))) redo = 1;
    if (dual && opti_dualviolpoor(std::fmax(si.dviolcon, si.dviolvar))) redo = 1;
  }
  if (!redo) return 0;
  // Once, from a fresh factorization and unscaled; the result is used as it is.
  TRY(putint(r, LRX_IPAR_SIM_HOTSTART_LU, 0));
  TRY(putint(r, LRX_IPAR_SIM_SCALING, LRX_SCALING_NONE));
  TRY(solve(r));
  TRY(putint(r, LRX_IPAR_SIM_HOTSTART_LU, 1));
  return putint(r, LRX_IPAR_SIM_SCALING, LRX_SCALING_FREE);
}

int32_t opti_checkinfeas(opti_relax *r) {
  int32_t ok = 0;
  TRY(opti_infeascertok(r, &ok));
  if (!ok) {
    TRY(putint(r, LRX_IPAR_SIM_HOTSTART_LU, 0));
    TRY(solve(r));
    TRY(putint(r, LRX_IPAR_SIM_HOTSTART_LU, 1));
  }
  int32_t sta = 0;
  TRY(opti_getsolsta(r, &sta));
  if (sta != LRX_SOL_STA_PRIM_INFEAS_CER) return 0;
  TRY(opti_infeascertok(r, &ok));
  int32_t hot = 0;
  TRY(getint(r, LRX_IPAR_SIM_HOTSTART, &hot));
  if (!ok && hot == LRX_SIM_HOTSTART_STATUS_KEYS) {
    TRY(putint(r, LRX_IPAR_SIM_HOTSTART, LRX_SIM_HOTSTART_NONE));
    TRY(solve(r));
    TRY(putint(r, LRX_IPAR_SIM_HOTSTART, LRX_SIM_HOTSTART_STATUS_KEYS));
  }
  return 0;
}

int32_t opti_optimize(opti_relax *r) {
  const opti_relaxenv *e = r->owner;
  const double limit = e->settings->timelimit;
  if (limit >= 0) {
    const double left = limit - timer_elapsed(e->start);
    TRY(LRX_putdouparam(r->task, LRX_DPAR_OPTIMIZER_MAX_TIME, left > 0 ? left : 0));
  }
  if (r->ipm) TRY(LRX_deletesolution(r->task, LRX_SOL_BAS));
  TRY(solve(r));
  if (!r->ipm) {
    if (r->lastresponse != LRX_RES_TRM_MAX_ITERATIONS && r->lastresponse != LRX_RES_TRM_MAX_TIME)
      TRY(opti_checkquality(r));
    int32_t sta = 0;
    TRY(opti_getsolsta(r, &sta));
    if (sta == LRX_SOL_STA_PRIM_INFEAS_CER) TRY(opti_checkinfeas(r));
  }
  if (r->lastresponse == LRX_RES_TRM_USER_CALLBACK) return MIO_STATUS_USER_CALLBACK;
  if (r->lastresponse == LRX_RES_TRM_MAX_TIME) return MIO_STATUS_MAX_TIME;
  opti_clearobjcut(r);
  return 0;
}

int32_t opti_reoptimize(opti_relax *r) {
  if (!r->ipm) {
    TRY(putint(r, LRX_IPAR_SIM_HOTSTART_LU, 0));
    TRY(opti_optimize(r));
    return putint(r, LRX_IPAR_SIM_HOTSTART_LU, 1);
  }
  int32_t form = 0, sta = 0;
  TRY(getint(r, LRX_IPAR_INTPNT_SOLVE_FORM, &form));
  if (form == LRX_SOLVE_FREE) {
    LRXint32t dual = 0;
    TRY(LRX_getintinf(r->task, LRX_IINF_INTPNT_SOLVE_DUAL, &dual));
    TRY(putint(r, LRX_IPAR_INTPNT_SOLVE_FORM, dual == 1 ? LRX_SOLVE_PRIMAL : LRX_SOLVE_DUAL));
    TRY(opti_optimize(r));
    TRY(opti_getsolsta(r, &sta));
    // A form that helped stays in force for the later solves.
    if (sta == LRX_SOL_STA_UNKNOWN) TRY(putint(r, LRX_IPAR_INTPNT_SOLVE_FORM, LRX_SOLVE_FREE));
    if (sta != LRX_SOL_STA_UNKNOWN) return 0;
  }
  TRY(putint(r, LRX_IPAR_PRESOLVE_USE, 0));
  TRY(opti_optimize(r));
  return putint(r, LRX_IPAR_PRESOLVE_USE, 1);
}

int32_t opti_optimizeitlimit(opti_relax *r, int32_t limit, int32_t *counter) {
  TRY(putint(r, LRX_IPAR_SIM_MAX_ITERATIONS, limit));
  TRY(opti_optimize(r));
  if (r->lastresponse == LRX_RES_TRM_MAX_ITERATIONS) {
    if (counter) (*counter)++;
    int32_t hot = 0;
    TRY(getint(r, LRX_IPAR_SIM_HOTSTART, &hot));
    TRY(putint(r, LRX_IPAR_SIM_MAX_ITERATIONS, opti_retrylimit(limit)));
    TRY(putint(r, LRX_IPAR_SIM_HOTSTART, LRX_SIM_HOTSTART_NONE));
    TRY(opti_optimize(r));
    TRY(putint(r, LRX_IPAR_SIM_HOTSTART, hot));
    if (r->lastresponse == LRX_RES_TRM_MAX_ITERATIONS && counter) (*counter)++;
  }
  return putint(r, LRX_IPAR_SIM_MAX_ITERATIONS, 10000000);
}

int32_t miomain_loadproblem(mem *m, set *s, lyraxtask *task, prob **out, timer_deadline *deadline) {
  *out = nullptr;
  LRXint32t type = 0;
  TRY(LRX_getprobtype(task, &type));
  if (type != LRX_PROBTYPE_QO && type != LRX_PROBTYPE_QCQO) return miomain_readtask(m, s, task, out, deadline);
  // A quadratic problem is read through a temporary task holding its conic
  // reformulation.
  lyraxtask *conic = nullptr;
  int32_t st = OPTI_MAPRESPONSE(lyraxqo_conictask(task, &conic));
  if (!st) st = miomain_readtask(m, s, conic, out, deadline);
  if (conic) LRX_deletetask(&conic);
  return st;
}
