// Stored solutions and the lowering of their statuses on data changes.
#include "lyrax/lyraxsol.h"

#include <cstring>

#include "cpub/sysenv.h"
#include "lyrax.h"

namespace {

constexpr double kInf = 1e30;

// Which arrays a solution has: the integer solution has no dual values, only
// the interior solution has snx.
bool hasduals(int32_t which) { return which != LRX_SOL_ITG; }
bool hassnx(int32_t which) { return which == LRX_SOL_ITR; }

void freeone(sysenv *sys, lyraxsolone *s) {
  int32_t **ip[] = {&s->skc, &s->skx, &s->skn};
  double **dp[] = {&s->xc, &s->xx, &s->y, &s->slc, &s->suc, &s->slx, &s->sux, &s->snx};
  for (auto p : ip)
    if (*p) SYSENV_FREE(sys, *p);
  for (auto p : dp)
    if (*p) SYSENV_FREE(sys, *p);
  s->defined = 0;
  s->prosta = 0;
  s->solsta = 0;
}

bool haslower(int32_t k) { return k == LRX_BK_LO || k == LRX_BK_FX || k == LRX_BK_RA; }
bool hasupper(int32_t k) { return k == LRX_BK_UP || k == LRX_BK_FX || k == LRX_BK_RA; }

// Stored bound as the getters show it: an open side as -1e30 or +1e30.
double showlower(int32_t k, double v) { return haslower(k) ? v : -kInf; }
double showupper(int32_t k, double v) { return k == LRX_BK_FX ? v : (hasupper(k) ? v : kInf); }

}  // namespace

int32_t lyraxsol_isdefined(const lyraxtask *task, int32_t w) { return task->sol.s[w].defined; }
int32_t lyraxsol_getprosta(const lyraxtask *task, int32_t w) { return task->sol.s[w].prosta; }
int32_t lyraxsol_getsolsta(const lyraxtask *task, int32_t w) { return task->sol.s[w].solsta; }
void lyraxsol_setprosta(lyraxtask *task, int32_t w, int32_t v) { task->sol.s[w].prosta = v; }
void lyraxsol_setsolsta(lyraxtask *task, int32_t w, int32_t v) { task->sol.s[w].solsta = v; }

int32_t *lyraxsol_getskc(lyraxtask *task, int32_t w) { return task->sol.s[w].skc; }
int32_t *lyraxsol_getskx(lyraxtask *task, int32_t w) { return task->sol.s[w].skx; }
double *lyraxsol_getxc(lyraxtask *task, int32_t w) { return task->sol.s[w].xc; }
double *lyraxsol_getxx(lyraxtask *task, int32_t w) { return task->sol.s[w].xx; }
double *lyraxsol_gety(lyraxtask *task, int32_t w) { return task->sol.s[w].y; }
double *lyraxsol_getslx(lyraxtask *task, int32_t w) { return task->sol.s[w].slx; }
double *lyraxsol_getsux(lyraxtask *task, int32_t w) { return task->sol.s[w].sux; }
double *lyraxsol_getsnx(lyraxtask *task, int32_t w) { return task->sol.s[w].snx; }

int32_t lyraxsol_define(lyraxtask *task, int32_t w) {
  sysenv *sys = task->sys;
  lyraxsolone t = {};
  int64_t mc = task->maxnumcon, mv = task->maxnumvar, mk = task->maxnumcone;
  bool ok = true;
  auto ai = [&](int32_t **p, int64_t n) {
    if (ok && n > 0) ok = (*p = SYSENV_CALLOC(sys, int32_t, n)) != nullptr;
  };
  auto ad = [&](double **p, int64_t n) {
    if (ok && n > 0) ok = (*p = SYSENV_CALLOC(sys, double, n)) != nullptr;
  };
  ai(&t.skc, mc);
  ai(&t.skx, mv);
  ai(&t.skn, mk);
  ad(&t.xc, mc);
  ad(&t.xx, mv);
  if (hasduals(w)) {
    ad(&t.y, mc);
    ad(&t.slc, mc);
    ad(&t.suc, mc);
    ad(&t.slx, mv);
    ad(&t.sux, mv);
  }
  if (hassnx(w)) ad(&t.snx, mv);
  if (!ok) {
    freeone(sys, &t);
    return 0;
  }
  freeone(sys, &task->sol.s[w]);
  task->sol.s[w] = t;
  task->sol.s[w].defined = 1;
  return 1;
}

void lyraxsol_freeall(lyraxtask *task) {
  for (auto &s : task->sol.s) freeone(task->sys, &s);
}

void lyraxsol_resetall(lyraxtask *task) {
  for (auto &s : task->sol.s) s.prosta = s.solsta = 0;
}

void lyraxsol_resetdefined(lyraxtask *task) {
  for (auto &s : task->sol.s)
    if (s.defined) s.prosta = s.solsta = 0;
}

void lyraxsol_objchanged(lyraxtask *task) {
  for (auto &s : task->sol.s) {
    if (!s.defined) continue;
    switch (s.prosta) {
      case LRX_PRO_STA_PRIM_AND_DUAL_FEAS:
      case LRX_PRO_STA_PRIM_FEAS: s.prosta = LRX_PRO_STA_PRIM_FEAS; break;
      case LRX_PRO_STA_PRIM_INFEAS:
      case LRX_PRO_STA_PRIM_AND_DUAL_INFEAS: s.prosta = LRX_PRO_STA_PRIM_INFEAS; break;
      default: s.prosta = LRX_PRO_STA_UNKNOWN;
    }
    switch (s.solsta) {
      case LRX_SOL_STA_PRIM_FEAS:
      case LRX_SOL_STA_PRIM_AND_DUAL_FEAS:
      case LRX_SOL_STA_INTEGER_OPTIMAL: s.solsta = LRX_SOL_STA_PRIM_FEAS; break;
      case LRX_SOL_STA_PRIM_INFEAS_CER: break;
      default: s.solsta = LRX_SOL_STA_UNKNOWN;
    }
  }
}

void lyraxsol_boundschanged(lyraxtask *task) {
  for (auto &s : task->sol.s) {
    if (!s.defined) continue;
    switch (s.prosta) {
      case LRX_PRO_STA_PRIM_AND_DUAL_FEAS:
      case LRX_PRO_STA_DUAL_FEAS: s.prosta = LRX_PRO_STA_DUAL_FEAS; break;
      case LRX_PRO_STA_DUAL_INFEAS:
      case LRX_PRO_STA_PRIM_AND_DUAL_INFEAS: s.prosta = LRX_PRO_STA_DUAL_INFEAS; break;
      default: s.prosta = LRX_PRO_STA_UNKNOWN;
    }
    switch (s.solsta) {
      case LRX_SOL_STA_DUAL_FEAS:
      case LRX_SOL_STA_PRIM_AND_DUAL_FEAS: s.solsta = LRX_SOL_STA_DUAL_FEAS; break;
      default: s.solsta = LRX_SOL_STA_UNKNOWN;
    }
  }
}

void lyraxsol_conboundchanged(lyraxtask *task, int32_t i, int32_t k0, double l0, double u0) {
  int32_t k1 = task->dat.bkc[i];
  double l1 = showlower(k1, task->dat.blc[i]);
  double u1 = showupper(k1, task->dat.buc[i]);
  l0 = showlower(k0, l0);
  u0 = showupper(k0, u0);
  for (int32_t w = 0; w < 3; w++) {
    lyraxsolone &s = task->sol.s[w];
    if (!s.defined) continue;
    double t = task->dpar[w == LRX_SOL_BAS ? LRX_DPAR_BASIS_TOL_X : LRX_DPAR_DATA_TOL_X];
    double x = s.xc ? s.xc[i] : 0.0;
    int32_t P = s.prosta, S = s.solsta;
    auto tighter = [&]() {
      if (P == LRX_PRO_STA_PRIM_AND_DUAL_INFEAS)
        P = LRX_PRO_STA_PRIM_INFEAS;
      else if (P == LRX_PRO_STA_DUAL_INFEAS || P == LRX_PRO_STA_ILL_POSED)
        P = LRX_PRO_STA_UNKNOWN;
    };
    auto violated = [&]() {
      if (P == LRX_PRO_STA_PRIM_AND_DUAL_FEAS)
        P = LRX_PRO_STA_DUAL_FEAS;
      else if (P == LRX_PRO_STA_PRIM_FEAS)
        P = LRX_PRO_STA_UNKNOWN;
      if (S == LRX_SOL_STA_OPTIMAL || S == LRX_SOL_STA_PRIM_AND_DUAL_FEAS)
        S = LRX_SOL_STA_DUAL_FEAS;
      else if (S == LRX_SOL_STA_PRIM_FEAS || S == LRX_SOL_STA_DUAL_INFEAS_CER || S == LRX_SOL_STA_INTEGER_OPTIMAL)
        S = LRX_SOL_STA_UNKNOWN;
    };
    // 1. A new or raised lower side.
    if (haslower(k1) && (!haslower(k0) || l1 > l0 + t)) {
      tighter();
      if (l1 - t > x) violated();
    }
    // 2. A new or lowered upper side.
    if (hasupper(k1) && (!hasupper(k0) || u1 < u0 - t)) {
      tighter();
      if (x > u1 + t) violated();
    }
    // 3. A side removed.
    if ((haslower(k0) && !haslower(k1)) || (hasupper(k0) && !hasupper(k1))) {
      if (P == LRX_PRO_STA_PRIM_AND_DUAL_FEAS)
        P = LRX_PRO_STA_PRIM_FEAS;
      else if (P == LRX_PRO_STA_DUAL_FEAS)
        P = LRX_PRO_STA_UNKNOWN;
      if (S == LRX_SOL_STA_OPTIMAL || S == LRX_SOL_STA_PRIM_AND_DUAL_FEAS || S == LRX_SOL_STA_INTEGER_OPTIMAL)
        S = LRX_SOL_STA_PRIM_FEAS;
      else if (S == LRX_SOL_STA_DUAL_FEAS)
        S = LRX_SOL_STA_UNKNOWN;
    }
    // 4. Anything but a free constraint that became ranged or fixed inside its old range.
    bool inside = k0 == LRX_BK_FR && (k1 == LRX_BK_RA || k1 == LRX_BK_FX) && l1 >= l0 - t && u1 <= u0 + t;
    if (!inside) {
      if (P == LRX_PRO_STA_PRIM_AND_DUAL_INFEAS)
        P = LRX_PRO_STA_DUAL_INFEAS;
      else if (P == LRX_PRO_STA_PRIM_INFEAS || P == LRX_PRO_STA_ILL_POSED)
        P = LRX_PRO_STA_UNKNOWN;
      if (S == LRX_SOL_STA_OPTIMAL)
        S = LRX_SOL_STA_PRIM_AND_DUAL_FEAS;
      else if (S == LRX_SOL_STA_INTEGER_OPTIMAL)
        S = LRX_SOL_STA_PRIM_FEAS;
      else if (S == LRX_SOL_STA_PRIM_INFEAS_CER)
        S = LRX_SOL_STA_UNKNOWN;
    }
    s.prosta = P;
    s.solsta = S;
  }
}

void lyraxsol_consappended(lyraxtask *task, int32_t count) {
  int32_t first = task->numcon - count;
  for (int32_t w = 0; w < 3; w++) {
    lyraxsolone &s = task->sol.s[w];
    if (!s.defined) continue;
    for (int32_t i = first; i < task->numcon; i++) {
      if (s.skc) s.skc[i] = w == LRX_SOL_BAS ? LRX_SK_BAS : LRX_SK_UNK;
      if (s.xc) s.xc[i] = 0.0;
      if (s.y) s.y[i] = 0.0;
      if (s.slc) s.slc[i] = 0.0;
      if (s.suc) s.suc[i] = 0.0;
    }
    switch (s.prosta) {
      case LRX_PRO_STA_PRIM_AND_DUAL_FEAS:
      case LRX_PRO_STA_DUAL_FEAS: s.prosta = LRX_PRO_STA_DUAL_FEAS; break;
      case LRX_PRO_STA_PRIM_INFEAS:
      case LRX_PRO_STA_PRIM_AND_DUAL_INFEAS: s.prosta = LRX_PRO_STA_PRIM_INFEAS; break;
      default: s.prosta = LRX_PRO_STA_UNKNOWN;
    }
    switch (s.solsta) {
      case LRX_SOL_STA_PRIM_INFEAS_CER: break;
      case LRX_SOL_STA_OPTIMAL:
      case LRX_SOL_STA_DUAL_FEAS:
      case LRX_SOL_STA_PRIM_AND_DUAL_FEAS: s.solsta = LRX_SOL_STA_DUAL_FEAS; break;
      default: s.solsta = LRX_SOL_STA_UNKNOWN;
    }
  }
}

void lyraxsol_varsappended(lyraxtask *task, int32_t count) {
  int32_t first = task->numvar - count;
  for (int32_t w = 0; w < 3; w++) {
    lyraxsolone &s = task->sol.s[w];
    if (!s.defined) continue;
    for (int32_t j = first; j < task->numvar; j++) {
      bool fixed = task->dat.bkx[j] == LRX_BK_FX;
      if (s.skx) s.skx[j] = fixed ? LRX_SK_FIX : LRX_SK_UNK;
      if (s.xx) s.xx[j] = fixed ? task->dat.blx[j] : 0.0;
      if (s.slx) s.slx[j] = 0.0;
      if (s.sux) s.sux[j] = 0.0;
      if (s.snx) s.snx[j] = 0.0;
    }
    switch (s.prosta) {
      case LRX_PRO_STA_PRIM_AND_DUAL_FEAS:
      case LRX_PRO_STA_PRIM_FEAS: s.prosta = LRX_PRO_STA_PRIM_FEAS; break;
      case LRX_PRO_STA_PRIM_INFEAS:
      case LRX_PRO_STA_PRIM_AND_DUAL_INFEAS: s.prosta = LRX_PRO_STA_PRIM_INFEAS; break;
      default: s.prosta = LRX_PRO_STA_UNKNOWN;
    }
    switch (s.solsta) {
      case LRX_SOL_STA_PRIM_FEAS:
      case LRX_SOL_STA_PRIM_AND_DUAL_FEAS: s.solsta = LRX_SOL_STA_PRIM_FEAS; break;
      case LRX_SOL_STA_PRIM_INFEAS_CER: break;
      default: s.solsta = LRX_SOL_STA_UNKNOWN;
    }
  }
}

namespace {

// One array of a solution to be reallocated.
struct solarray {
  void **p;
  size_t elem;
};

// Reallocates the listed arrays to newcap entries keeping `keep`; all change or none.
int32_t resizearrays(sysenv *sys, solarray *arr, int32_t n, int64_t keep, int64_t newcap) {
  void *fresh[16] = {};
  bool ok = true;
  if (keep > newcap) keep = newcap;
  for (int32_t t = 0; t < n && ok && newcap > 0; t++) {
    fresh[t] = sysenv_calloc(sys, __FILE__, __LINE__, (uint64_t)newcap, arr[t].elem);
    ok = fresh[t] != nullptr;
    if (ok && *arr[t].p && keep > 0) memcpy(fresh[t], *arr[t].p, (size_t)keep * arr[t].elem);
  }
  if (!ok) {
    for (int32_t t = 0; t < n; t++)
      if (fresh[t]) sysenv_free(sys, __FILE__, __LINE__, fresh[t]);
    return 0;
  }
  for (int32_t t = 0; t < n; t++) {
    if (*arr[t].p) sysenv_free(sys, __FILE__, __LINE__, *arr[t].p);
    *arr[t].p = fresh[t];
  }
  return 1;
}

}  // namespace

int32_t lyraxsol_resizecons(lyraxtask *task, int32_t newcap) {
  solarray arr[16];
  int32_t n = 0;
  for (int32_t w = 0; w < 3; w++) {
    lyraxsolone &s = task->sol.s[w];
    if (!s.defined) continue;
    arr[n++] = {(void **)&s.skc, sizeof(int32_t)};
    arr[n++] = {(void **)&s.xc, sizeof(double)};
    if (hasduals(w)) {
      arr[n++] = {(void **)&s.y, sizeof(double)};
      arr[n++] = {(void **)&s.slc, sizeof(double)};
      arr[n++] = {(void **)&s.suc, sizeof(double)};
    }
  }
  return resizearrays(task->sys, arr, n, task->numcon, newcap);
}

int32_t lyraxsol_resizevars(lyraxtask *task, int32_t newcap) {
  solarray arr[16];
  int32_t n = 0;
  for (int32_t w = 0; w < 3; w++) {
    lyraxsolone &s = task->sol.s[w];
    if (!s.defined) continue;
    arr[n++] = {(void **)&s.skx, sizeof(int32_t)};
    arr[n++] = {(void **)&s.xx, sizeof(double)};
    if (hasduals(w)) {
      arr[n++] = {(void **)&s.slx, sizeof(double)};
      arr[n++] = {(void **)&s.sux, sizeof(double)};
    }
    if (hassnx(w)) arr[n++] = {(void **)&s.snx, sizeof(double)};
  }
  return resizearrays(task->sys, arr, n, task->numvar, newcap);
}
