// Problem data of a task: dimensions and capacities, bounds, the linear
// objective, variable types, the one-call input of a linear problem, and the
// clearing of all problem data.
#include "lyrax/lyraxdat.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "cpub/sysenv.h"
#include "lyrax.h"
#include "lyrax/logmsg.h"
#include "lyrax/lrxres.h"
#include "lyrax/constnames.h"
#include "lyrax/lyraxa.h"
#include "lyrax/lyraxbarcnbara.h"
#include "lyrax/lyraxbuf.h"
#include "lyrax/lyraxdef.h"
#include "lyrax/lyraxnam.h"
#include "lyrax/lyraxq.h"
#include "lyrax/lyraxsol.h"
#include "lyrax/lyraxsys.h"
#include "math/mathext.h"
#include "simplex/bsimplex.h"

namespace {

constexpr double kInf = 1e30;

inline int32_t disp(lyraxtask *task, int64_t i) { return (int32_t)lyraxsys_displayindex(task, i); }

bool haslower(int32_t k) { return k == LRX_BK_LO || k == LRX_BK_FX || k == LRX_BK_RA; }
bool hasupper(int32_t k) { return k == LRX_BK_UP || k == LRX_BK_FX || k == LRX_BK_RA; }

// Allocates n entries of T (none for n = 0); false when memory runs out.
template <typename T>
bool take(lyraxtask *task, int64_t n, T **out) {
  *out = nullptr;
  if (n <= 0) return true;
  *out = SYSENV_CALLOC(task->sys, T, n);
  return *out != nullptr;
}

template <typename T>
void install(lyraxtask *task, T **field, T *fresh, int64_t keep) {
  if (fresh && *field && keep > 0) memcpy(fresh, *field, (size_t)keep * sizeof(T));
  if (*field) SYSENV_FREE(task->sys, *field);
  *field = fresh;
}

// New capacity of an append: twice the given count (the current capacity;
// for matrix variables their number), or straight to the need
// when doubling is not enough; computed in 64 bits and kept within int32.
int32_t growcap(int32_t cap, int64_t need) {
  int64_t twice = 2 * (int64_t)cap;
  int64_t n = twice < need ? need : twice;
  return n > INT32_MAX ? INT32_MAX : (int32_t)n;
}

// The checks an append starts with: the task, a negative count (1578 naming
// the kind) and the new number of items within 32 bits, which goes to *need.
int32_t checkappend(lyraxtask *task, int32_t num, int32_t lyraxtask::*count, const char *kind, int64_t *need) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if (num < 0) return lrxres_report_err_negative_append(__FILE__, __LINE__, task, num, kind);
  *need = (int64_t)(task->*count) + num;
  if (*need > INT32_MAX) return lrxres_report_err_argument_is_too_large(__FILE__, __LINE__, task, num, "num");
  return 0;
}

int32_t putmaxcon(lyraxtask *task, int32_t n) {
  int32_t r = lyraxa_putmaxnumrows(task, n);
  if (r) return r;
  int32_t *bk;
  double *bl, *bu;
  int64_t *off;
  bool ok = take(task, n, &bk) & take(task, n, &bl) & take(task, n, &bu) & take(task, n, &off);
  if (ok && !lyraxsol_growcon(task, n)) ok = false;
  if (!ok) {
    if (bk) SYSENV_FREE(task->sys, bk);
    if (bl) SYSENV_FREE(task->sys, bl);
    if (bu) SYSENV_FREE(task->sys, bu);
    if (off) SYSENV_FREE(task->sys, off);
    return lrxres_report_err_space(__FILE__, __LINE__, task);
  }
  int32_t keep = task->numcon;
  lyraxbarcnbara_putmaxnumcon(task, n);
  install(task, &task->dat.bkc, bk, keep);
  install(task, &task->dat.blc, bl, keep);
  install(task, &task->dat.buc, bu, keep);
  lyraxnam_resize(task, LYRAXNAM_CON, off);
  int32_t old = task->maxnumcon;
  task->maxnumcon = n;
  if (n > old) logmsg_expandcon(task, old, n);
  return 0;
}

void installconepool(lyraxtask *task, int32_t *pool, int32_t *mark, int32_t n);

int32_t putmaxvar(lyraxtask *task, int32_t n) {
  int32_t r = lyraxa_putmaxnumcols(task, n);
  if (r) return r;
  double *c, *bl, *bu;
  int32_t *bk, *vt, *pool = nullptr, *mark = nullptr;
  int64_t *off;
  bool ok = take(task, n, &c) & take(task, n, &bk) & take(task, n, &bl) & take(task, n, &bu) & take(task, n, &vt) &
            take(task, n, &off);
  // The cone member pool and the cone marks follow the variable capacity.
  if (ok && task->maxnumcone > 0) ok = take(task, n, &pool) & take(task, n, &mark);
  if (ok && !lyraxsol_growvar(task, n)) ok = false;
  if (!ok) {
    if (pool) SYSENV_FREE(task->sys, pool);
    if (mark) SYSENV_FREE(task->sys, mark);
    if (c) SYSENV_FREE(task->sys, c);
    if (bk) SYSENV_FREE(task->sys, bk);
    if (bl) SYSENV_FREE(task->sys, bl);
    if (bu) SYSENV_FREE(task->sys, bu);
    if (vt) SYSENV_FREE(task->sys, vt);
    if (off) SYSENV_FREE(task->sys, off);
    return lrxres_report_err_space(__FILE__, __LINE__, task);
  }
  int32_t keep = task->numvar;
  install(task, &task->dat.c, c, keep);
  install(task, &task->dat.bkx, bk, keep);
  install(task, &task->dat.blx, bl, keep);
  install(task, &task->dat.bux, bu, keep);
  install(task, &task->dat.vartype, vt, task->dat.vartype ? keep : 0);
  lyraxnam_resize(task, LYRAXNAM_VAR, off);
  if (task->maxnumcone > 0) installconepool(task, pool, mark, n);
  int32_t old = task->maxnumvar;
  task->maxnumvar = n;
  if (n > old) logmsg_expandvar(task, old, n);
  return 0;
}

int64_t barvarlen(int32_t d) { return (int64_t)d * (d + 1) / 2; }

int32_t putmaxbarvar(lyraxtask *task, int32_t n) {
  lyraxdatrec &d = task->dat;
  int32_t old = task->maxnumbarvar;
  if (n == 0) {
    if (d.barvardim) SYSENV_FREE(task->sys, d.barvardim);
    if (d.barvaroffset) SYSENV_FREE(task->sys, d.barvaroffset);
    lyraxbarcnbara_free(task);
    lyraxnam_resize(task, LYRAXNAM_BARVAR, nullptr);
    task->maxnumbarvar = 0;
    return 0;
  }
  int32_t *dim;
  int64_t *off, *names;
  bool ok = take(task, n, &dim) & take(task, n, &off) & take(task, n, &names);
  // The coefficient stores come last: they change nothing when they fail.
  int32_t r = ok ? lyraxbarcnbara_putmaxnumbarvar(task, n) : lrxres_report_err_space(__FILE__, __LINE__, task);
  if (r) {
    if (dim) SYSENV_FREE(task->sys, dim);
    if (off) SYSENV_FREE(task->sys, off);
    if (names) SYSENV_FREE(task->sys, names);
    return r;
  }
  int32_t keep = task->numbarvar;
  install(task, &d.barvardim, dim, keep);
  install(task, &d.barvaroffset, off, keep);
  lyraxnam_resize(task, LYRAXNAM_BARVAR, names);
  task->maxnumbarvar = n;
  if (n > old) logmsg_expandbarvar(task, old, n);
  return 0;
}

// --- bounds ---------------------------------------------------------------

struct boundside {
  bool con;  // constraint (true) or variable
};

int32_t checkbound(lyraxtask *task, bool con, int32_t idx, int32_t bk, double bl, double bu, double inf, double wrn) {
  int32_t r = lyraxdef_checkrangedisplay(task, idx, con ? task->numcon : task->numvar, con ? "i" : "j");
  if (r) return r;
  if (bk < 0 || bk > 4)
    return con ? lrxres_report_err_inv_bkc(__FILE__, __LINE__, task, bk, "bkc")
               : lrxres_report_err_inv_bkx(__FILE__, __LINE__, task, bk, "bkx");
  if (haslower(bk) && !mathext_isfinite(bl)) return lrxres_report_err_lower_bound_is_a_nan(__FILE__, __LINE__, task);
  if (hasupper(bk) && !mathext_isfinite(bu)) return lrxres_report_err_upper_bound_is_a_nan(__FILE__, __LINE__, task);
  const char *word = con ? "constraint" : "variable";
  const char *name = con ? lyraxnam_getconname(task, idx) : lyraxnam_getvarname(task, idx);
  if (haslower(bk) && std::fabs(bl) >= wrn && bl >= -inf) {
    r = lrxres_report_wrn_large_lo_bound(__FILE__, __LINE__, task, bl, word, name, disp(task, idx));
    if (r) return r;
  }
  if (hasupper(bk) && std::fabs(bu) >= wrn && bu <= inf) {
    r = lrxres_report_wrn_large_up_bound(__FILE__, __LINE__, task, bu, word, name, disp(task, idx));
    if (r) return r;
  }
  if (bk == LRX_BK_FX && bl != bu) return lrxres_report_err_fixed_bound_values(__FILE__, __LINE__, task, bl, bu);
  return 0;
}

// Stores a bound by key in normal form.
void storebound(int32_t *bkarr, double *blarr, double *buarr, int32_t idx, int32_t bk, double bl, double bu,
                double inf) {
  double lo, up;
  switch (bk) {
    case LRX_BK_LO: lo = bl, up = kInf; break;
    case LRX_BK_UP: lo = -kInf, up = bu; break;
    case LRX_BK_FX: lo = bl, up = bl; break;
    case LRX_BK_FR: lo = -kInf, up = kInf; break;
    default: lo = bl, up = bu;
  }
  bool lowinf = lo <= -inf, upinf = up >= inf;
  if (bk == LRX_BK_LO && lowinf)
    bk = LRX_BK_FR;
  else if (bk == LRX_BK_UP && upinf)
    bk = LRX_BK_FR;
  else if (bk == LRX_BK_FX || bk == LRX_BK_RA) {
    if (lowinf)
      bk = upinf ? LRX_BK_FR : LRX_BK_UP;
    else if (upinf)
      bk = LRX_BK_LO;
  }
  bkarr[idx] = bk;
  blarr[idx] = lo;
  buarr[idx] = up;
}

int32_t putboundlist(lyraxtask *task, bool con, int32_t num, const int32_t *sub, const int32_t *bk, const double *bl,
                     const double *bu) {
  int32_t r = lyraxdef_checktask(task, {LYRAXDEF_ARRAY(sub, num), {con ? "bkc" : "bkx", bk, num},
                                        {con ? "blc" : "blx", bl, num}, {con ? "buc" : "bux", bu, num}});
  if (r) return r;
  double inf = task->dpar[LRX_DPAR_DATA_TOL_BOUND_INF], wrn = task->dpar[LRX_DPAR_DATA_TOL_BOUND_WRN];
  for (int32_t k = 0; k < num; k++) {
    r = checkbound(task, con, sub[k], bk[k], bl[k], bu[k], inf, wrn);
    if (r) return r;
  }
  inf = task->dpar[LRX_DPAR_DATA_TOL_BOUND_INF];
  for (int32_t k = 0; k < num; k++) {
    int32_t i = sub[k];
    if (con) {
      int32_t ok = task->dat.bkc[i];
      double ol = task->dat.blc[i], ou = task->dat.buc[i];
      storebound(task->dat.bkc, task->dat.blc, task->dat.buc, i, bk[k], bl[k], bu[k], inf);
      lyraxsol_conboundchanged(task, i, ok, ol, ou);
    } else {
      storebound(task->dat.bkx, task->dat.blx, task->dat.bux, i, bk[k], bl[k], bu[k], inf);
    }
  }
  if (!con) lyraxsol_varorconechanged(task);
  return 0;
}

int32_t putbound(lyraxtask *task, bool con, int32_t i, int32_t bk, double bl, double bu) {
  return putboundlist(task, con, 1, &i, &bk, &bl, &bu);
}

int32_t getbound(lyraxtask *task, bool con, int32_t i, int32_t *bk, double *bl, double *bu) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  const char *name = con ? "i" : "j";
  if (i < 0) return lrxres_report_err_arg_is_too_small(__FILE__, __LINE__, task, (int64_t)i, name);
  if (i >= (con ? task->numcon : task->numvar))
    return lrxres_report_err_arg_is_too_large(__FILE__, __LINE__, task, (int64_t)i, name);
  int32_t k = con ? task->dat.bkc[i] : task->dat.bkx[i];
  double l = con ? task->dat.blc[i] : task->dat.blx[i];
  double u = con ? task->dat.buc[i] : task->dat.bux[i];
  if (bk) *bk = k;
  if (bl) *bl = haslower(k) ? l : -kInf;
  if (bu) *bu = k == LRX_BK_FX ? l : (hasupper(k) ? u : kInf);
  return 0;
}

int32_t checkslice(lyraxtask *task, int32_t first, int32_t last, int32_t count) {
  if (first < 0) return lrxres_report_err_first(__FILE__, __LINE__, task, first);
  if (last > count) return lrxres_report_err_last(__FILE__, __LINE__, task, last);
  return 0;
}

// Bound arguments read per item (stride 1) or the same for every item
// (stride 0, the constant forms).
struct boundargs {
  const int32_t *bk;
  const double *bl, *bu;
  int64_t stride;
};

// Puts the bounds of n items one after another: the items sub[k], or
// first + k without a list. Each put checks and stores its own item.
int32_t putboundeach(lyraxtask *task, bool con, int32_t n, const int32_t *sub, int32_t first, const boundargs &b) {
  int32_t r = 0;
  for (int32_t k = 0; k < n && !r; k++) {
    const int64_t at = k * b.stride;
    r = putbound(task, con, sub ? sub[k] : first + k, b.bk[at], b.bl[at], b.bu[at]);
  }
  return r;
}

// The slice puts: task and arrays (when read per item), the slice, then the items.
int32_t putboundslice(lyraxtask *task, bool con, int32_t first, int32_t last, const boundargs &b) {
  const int64_t n = b.stride ? (int64_t)last - first : 0;
  int32_t r = lyraxdef_checktask(task, {{con ? "bkc" : "bkx", b.bk, n}, {con ? "blc" : "blx", b.bl, n},
                                        {con ? "buc" : "bux", b.bu, n}});
  if (!r) r = checkslice(task, first, last, con ? task->numcon : task->numvar);
  if (!r && last > first) r = putboundeach(task, con, last - first, nullptr, first, b);
  return r;
}

int32_t putboundlistconst(lyraxtask *task, bool con, int32_t num, const int32_t *sub, int32_t bk, double bl,
                          double bu) {
  if (num < 1) return 0;
  int32_t r = lyraxdef_checktask(task, {LYRAXDEF_ARRAY(sub, num)});
  return r ? r : putboundeach(task, con, num, sub, 0, {&bk, &bl, &bu, 0});
}

int32_t getboundslice(lyraxtask *task, bool con, int32_t first, int32_t last, int32_t *bk, double *bl, double *bu) {
  int32_t r = lyraxdef_checktask(task);
  if (!r) r = checkslice(task, first, last, con ? task->numcon : task->numvar);
  for (int32_t i = first; i < last && !r; i++)
    r = getbound(task, con, i, bk ? bk + (i - first) : nullptr, bl ? bl + (i - first) : nullptr,
                 bu ? bu + (i - first) : nullptr);
  return r;
}

int32_t chgbound(lyraxtask *task, bool con, int32_t i, int32_t lower, int32_t finite, double value) {
  int32_t r = lyraxdef_checktask(task);
  if (!r) r = lyraxdef_checkrangedisplay(task, i, con ? task->numcon : task->numvar, con ? "i" : "j");
  if (r) return r;
  double inf = task->dpar[LRX_DPAR_DATA_TOL_BOUND_INF], wrn = task->dpar[LRX_DPAR_DATA_TOL_BOUND_WRN];
  bool fin = (finite & 1) && (lower ? value > -inf : value < inf);
  int32_t k;
  double l, u;
  getbound(task, con, i, &k, &l, &u);
  const char *word = con ? "constraint" : "variable";
  const char *name = con ? lyraxnam_getconname(task, i) : lyraxnam_getvarname(task, i);
  int32_t nk = k;
  double nl = l, nu = u;
  bool change = true;
  int32_t wres = 0;
  if (lower && !fin) {
    nk = hasupper(k) ? LRX_BK_UP : LRX_BK_FR;
    nl = -kInf;
  } else if (!lower && !fin) {
    nk = (k == LRX_BK_UP || k == LRX_BK_FR) ? LRX_BK_FR : LRX_BK_LO;
    nu = kInf;
  } else if (lower) {
    if (std::fabs(value) >= wrn) {
      wres = lrxres_report_wrn_large_lo_bound(__FILE__, __LINE__, task, value, word, name, disp(task, i));
      if (wres) return wres;
    }
    switch (k) {
      case LRX_BK_FX: if (l == value) change = false; else nk = LRX_BK_RA; break;
      case LRX_BK_UP: nk = LRX_BK_RA; break;
      case LRX_BK_FR: nk = LRX_BK_LO; break;
      case LRX_BK_LO: if (l == value) change = false; break;
      default:  // RA
        if (l == value) {
          if (u == value) nk = LRX_BK_FX; else change = false;
        }
    }
    nl = value;
  } else {
    if (std::fabs(value) >= wrn) {
      wres = lrxres_report_wrn_large_up_bound(__FILE__, __LINE__, task, value, word, name, disp(task, i));
      if (wres) return wres;
    }
    switch (k) {
      case LRX_BK_UP: if (u == value) change = false; break;
      case LRX_BK_FX: if (u == value) change = false; else nk = LRX_BK_RA; break;
      case LRX_BK_RA:
        if (u == value) {
          if (l == value) nk = LRX_BK_FX; else change = false;
        }
        break;
      case LRX_BK_LO: nk = LRX_BK_RA; break;
      default: nk = LRX_BK_UP;  // FR
    }
    nu = value;
  }
  if (!change) return wres;
  if (nk == LRX_BK_RA && nl == nu) nk = LRX_BK_FX;
  if (nk == LRX_BK_FX) nu = nl;
  return putbound(task, con, i, nk, nl, nu);
}

// --- objective ------------------------------------------------------------

int32_t checkcj(lyraxtask *task, int32_t j, double v) {
  int32_t r = lyraxdef_checkrangedisplay(task, j, task->numvar, "j");
  if (r) return r;
  const char *name = lyraxnam_getvarname(task, j);
  if (mathext_isnan(v)) return lrxres_report_err_nan_in_c(__FILE__, __LINE__, task, name, disp(task, j));
  if (!mathext_isfinite(v)) return lrxres_report_err_invalid_cj(__FILE__, __LINE__, task, name, disp(task, j));
  double m = std::fabs(v);
  if (m > task->dpar[LRX_DPAR_DATA_TOL_C_HUGE])
    return lrxres_report_err_huge_c(__FILE__, __LINE__, task, v, name, disp(task, j));
  if (m > task->dpar[LRX_DPAR_DATA_TOL_CJ_LARGE])
    return lrxres_report_wrn_large_cj(__FILE__, __LINE__, task, v, name, disp(task, j));
  return 0;
}

inline void storecj(lyraxtask *task, int32_t j, double v) {
  double &c = task->dat.c[j];
  if (c != v) c = v;  // a stored NaN compares unequal and is always overwritten
}

// --- variable types ---------------------------------------------------------

int32_t putvartype(lyraxtask *task, int32_t j, int32_t type) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if (j < 0) return lrxres_report_err_index_is_too_small(__FILE__, __LINE__, task, (int64_t)j, "j");
  if (j >= task->numvar) return lrxres_report_err_index_is_too_large(__FILE__, __LINE__, task, (int64_t)j, "j");
  if (type != LRX_VAR_TYPE_CONT && type != LRX_VAR_TYPE_INT)
    return lrxres_report_err_inv_var_type(__FILE__, __LINE__, task, type, lyraxnam_getvarname(task, j),
                                          disp(task, j), "vartype");
  if (!task->dat.vartype) {
    task->dat.vartype = SYSENV_CALLOC(task->sys, int32_t, task->maxnumvar);
    if (!task->dat.vartype) return lrxres_report_err_space(__FILE__, __LINE__, task);
  }
  int32_t &t = task->dat.vartype[j];
  if (t == LRX_VAR_TYPE_INT) task->numintvar -= 1;
  if (type == LRX_VAR_TYPE_INT) task->numintvar += 1;
  t = type;
  return 0;
}

}  // namespace

// --- internal accessors -----------------------------------------------------

int32_t lyraxdat_getnumcon(const lyraxtask *task) { return task->numcon; }
int32_t lyraxdat_getnumvar(const lyraxtask *task) { return task->numvar; }
int32_t lyraxdat_getnumcone(const lyraxtask *task) { return task->numcone; }
int32_t lyraxdat_getnumbarvar(const lyraxtask *task) { return task->numbarvar; }
int32_t lyraxdat_getmaxnumcon(const lyraxtask *task) { return task->maxnumcon; }
int32_t lyraxdat_getmaxnumvar(const lyraxtask *task) { return task->maxnumvar; }
int32_t lyraxdat_getmaxnumcone(const lyraxtask *task) { return task->maxnumcone; }
int32_t lyraxdat_getmaxnumbarvar(const lyraxtask *task) { return task->maxnumbarvar; }
int32_t lyraxdat_getnumintvar(const lyraxtask *task) { return task->numintvar; }
const int32_t *lyraxdat_getbkc(const lyraxtask *task) { return task->dat.bkc; }
const double *lyraxdat_getblc(const lyraxtask *task) { return task->dat.blc; }
const double *lyraxdat_getbuc(const lyraxtask *task) { return task->dat.buc; }
const int32_t *lyraxdat_getbkx(const lyraxtask *task) { return task->dat.bkx; }
const double *lyraxdat_getblx(const lyraxtask *task) { return task->dat.blx; }
const double *lyraxdat_getbux(const lyraxtask *task) { return task->dat.bux; }
const double *lyraxdat_getc(const lyraxtask *task) { return task->dat.c; }
double lyraxdat_getcfix(const lyraxtask *task) { return task->cfix; }
int32_t lyraxdat_getobjsense(const lyraxtask *task) { return task->objsense; }
void lyraxdat_setobjsense(lyraxtask *task, int32_t sense) { task->objsense = sense; }
int32_t lyraxdat_getvartype(const lyraxtask *task, int32_t j) { return task->dat.vartype ? task->dat.vartype[j] : 0; }
int32_t lyraxdat_hasconicdata(const lyraxtask *task) { return task->numcone > 0 || task->numbarvar > 0; }
int32_t lyraxdat_getbarvardim(const lyraxtask *task, int32_t j) { return task->dat.barvardim[j]; }
int64_t lyraxdat_getbarvaroffset(const lyraxtask *task, int32_t j) { return task->dat.barvaroffset[j]; }
int64_t lyraxdat_getbarvarlen(const lyraxtask *task, int32_t j) { return barvarlen(task->dat.barvardim[j]); }
int64_t lyraxdat_getnumbarentries(const lyraxtask *task) {
  int32_t p = task->numbarvar;
  return p > 0 ? task->dat.barvaroffset[p - 1] + barvarlen(task->dat.barvardim[p - 1]) : 0;
}
void lyraxdat_setbarvaroffsets(lyraxtask *task) {
  int64_t sum = 0;
  for (int32_t j = 0; j < task->numbarvar; j++) {
    task->dat.barvaroffset[j] = sum;
    sum += barvarlen(task->dat.barvardim[j]);
  }
}

void lyraxdat_putbkxall(lyraxtask *task, const int32_t *bk) {
  if (task->numvar > 0) memcpy(task->dat.bkx, bk, (size_t)task->numvar * sizeof(int32_t));
}
void lyraxdat_putblxall(lyraxtask *task, const double *bl) {
  if (task->numvar > 0) memcpy(task->dat.blx, bl, (size_t)task->numvar * sizeof(double));
}
void lyraxdat_putbuxall(lyraxtask *task, const double *bu) {
  if (task->numvar > 0) memcpy(task->dat.bux, bu, (size_t)task->numvar * sizeof(double));
}

void lyraxdat_setvarbounds(lyraxtask *task, int32_t count, const int32_t *sub, const int32_t *bk, const double *bl,
                           const double *bu) {
  for (int32_t k = 0; k < count; k++) {
    task->dat.bkx[sub[k]] = bk[k];
    task->dat.blx[sub[k]] = bl[k];
    task->dat.bux[sub[k]] = bu[k];
  }
  lyraxsol_resetstatuses(task);
}

int32_t lyraxdat_checkconindex(lyraxtask *task, int32_t i, const char *name) {
  return lyraxdef_checkrangedisplay(task, i, task->numcon, name);
}
int32_t lyraxdat_checkvarindex(lyraxtask *task, int32_t j, const char *name) {
  return lyraxdef_checkrangedisplay(task, j, task->numvar, name);
}

int32_t lyraxdat_checkconlist(lyraxtask *task, int32_t num, const int32_t *list, const char *name) {
  int32_t r = 0;
  for (int32_t k = 0; k < num; k++) {
    int32_t x = lyraxdef_checkrangedisplay(task, list[k], task->numcon, name);
    if (x) r = x;
  }
  return r;
}

int32_t lyraxdat_checkvarlist(lyraxtask *task, int32_t num, const int32_t *list, const char *name) {
  for (int32_t k = 0; k < num; k++) {
    int32_t r = lyraxdef_checkrangedisplay(task, list[k], task->numvar, name);
    if (r) return r;
  }
  return 0;
}

int32_t lyraxdat_checkbarvarlist(lyraxtask *task, int32_t num, const int32_t *list, const char *name) {
  for (int32_t k = 0; k < num; k++) {
    int32_t r = lyraxdef_checkrangedisplay(task, list[k], task->numbarvar, name);
    if (r) return r;
  }
  return 0;
}

int32_t lyraxdat_findsorted(int32_t value, const int32_t *begin, const int32_t *end) {
  if (begin >= end) return -1;
  int64_t lo = 0, hi = end - begin - 1;
  if (begin[lo] == value) return 0;
  if (begin[hi] == value) return (int32_t)hi;
  while (hi - lo > 1) {
    int64_t mid = lo + (hi - lo) / 2;
    if (begin[mid] == value) return (int32_t)mid;
    if (begin[mid] < value)
      lo = mid;
    else
      hi = mid;
  }
  return -1;
}

int32_t lyraxdat_cleartask(lyraxtask *task) {
  if (!task) return 0;
  bsimplex_destroy(&task->bsimplex);
  lyraxsol_freeallsolutions(task);
  // Drop every item with everything that refers to it: cones first, then
  // variables (with their quadratic terms), constraints and matrix variables.
  LYRAXSYS_ASSERT(task, lyraxdat_droplastcones(task, task->numcone) == 0);
  LYRAXSYS_ASSERT(task, lyraxdat_droplastvars(task, task->numvar) == 0);
  LYRAXSYS_ASSERT(task, lyraxdat_droplastcons(task, task->numcon) == 0);
  LYRAXSYS_ASSERT(task, lyraxdat_droplastbarvars(task, task->numbarvar) == 0);
  LYRAXSYS_ASSERT(task, LRX_putmaxnumbarvar(task, 0) == 0);
  LYRAXSYS_ASSERT(task, LRX_putmaxnumcone(task, 0) == 0);
  LYRAXSYS_ASSERT(task, LRX_putmaxnumcon(task, 0) == 0);
  LYRAXSYS_ASSERT(task, LRX_putmaxnumvar(task, 0) == 0);
  lyraxa_free(task);
  lyraxq_free(task);
  lyraxbuf_flush(task);
  if (task->dat.vartype) SYSENV_FREE(task->sys, task->dat.vartype);
  task->numintvar = 0;
  return 0;
}

extern "C" {

// --- dimensions ---------------------------------------------------------------

LRXrescodee LRX_putmaxnumcon(LRXtask_t task, LRXint32t maxnumcon) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if (maxnumcon < task->numcon) return lrxres_report_err_maxnumcon(__FILE__, __LINE__, task, maxnumcon, task->numcon);
  if (maxnumcon == task->maxnumcon) return 0;
  return putmaxcon(task, maxnumcon);
}

LRXrescodee LRX_putmaxnumvar(LRXtask_t task, LRXint32t maxnumvar) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if (maxnumvar < task->numvar) return lrxres_report_err_maxnumvar(__FILE__, __LINE__, task, maxnumvar, task->numvar);
  if (maxnumvar == task->maxnumvar) return 0;
  return putmaxvar(task, maxnumvar);
}

LRXrescodee LRX_appendcons(LRXtask_t task, LRXint32t num) {
  int64_t need = 0;
  int32_t r = checkappend(task, num, &lyraxtask::numcon, "constraints", &need);
  if (r || num == 0) return r;
  if (need > task->maxnumcon) {
    r = LRX_putmaxnumcon(task, growcap(task->maxnumcon, need));
    if (r) return r;
  }
  r = lyraxa_appendrows(task, num);
  if (r) return r;
  lyraxbarcnbara_appendcons(task, num);
  lyraxnam_append(task, LYRAXNAM_CON, num);
  for (int32_t i = task->numcon; i < need; i++) {
    task->dat.bkc[i] = LRX_BK_FR;
    task->dat.blc[i] = -kInf;
    task->dat.buc[i] = kInf;
  }
  task->numcon = (int32_t)need;
  lyraxsol_appendcons(task, num);
  return 0;
}

LRXrescodee LRX_appendvars(LRXtask_t task, LRXint32t num) {
  int64_t need = 0;
  int32_t r = checkappend(task, num, &lyraxtask::numvar, "variables", &need);
  if (r || num == 0) return r;
  if (need > task->maxnumvar) {
    r = LRX_putmaxnumvar(task, growcap(task->maxnumvar, need));
    if (r) return r;
  }
  r = lyraxa_appendcols(task, num);
  if (r) return r;
  lyraxnam_append(task, LYRAXNAM_VAR, num);
  for (int32_t j = task->numvar; j < need; j++) {
    task->dat.c[j] = 0.0;
    task->dat.bkx[j] = LRX_BK_FX;
    task->dat.blx[j] = 0.0;
    task->dat.bux[j] = 0.0;
    if (task->dat.vartype) task->dat.vartype[j] = LRX_VAR_TYPE_CONT;
  }
  task->numvar = (int32_t)need;
  lyraxsol_appendvars(task, num);
  return 0;
}

LRXrescodee LRX_getmaxnumcone(LRXtask_t task, LRXint32t *maxnumcone) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if (maxnumcone) *maxnumcone = task->maxnumcone;
  return 0;
}

LRXrescodee LRX_getnumbarvar(LRXtask_t task, LRXint32t *numbarvar) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if (numbarvar) *numbarvar = task->numbarvar;
  return 0;
}

LRXrescodee LRX_putmaxnumbarvar(LRXtask_t task, LRXint32t maxnumbarvar) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if (maxnumbarvar < task->numbarvar)
    return lrxres_report_err_maxnumbarvar(__FILE__, __LINE__, task, maxnumbarvar, task->numbarvar);
  if (maxnumbarvar == task->maxnumbarvar) return 0;
  return putmaxbarvar(task, maxnumbarvar);
}

LRXrescodee LRX_appendbarvars(LRXtask_t task, LRXint32t num, const LRXint32t *dim) {
  int64_t need = 0;
  int32_t r = checkappend(task, num, &lyraxtask::numbarvar, "semidefinite variables", &need);
  if (!r) r = lyraxdef_checkarrays(task, {LYRAXDEF_ARRAY(dim, num)});
  if (r || num == 0) return r;
  int64_t total = lyraxdat_getnumbarentries(task);
  for (int32_t k = 0; k < num; k++) {
    if (dim[k] < 1) return lrxres_report_err_bar_var_dim(__FILE__, __LINE__, task, dim[k]);
    // Each length is below 2^62; the total must stay within int64.
    if (barvarlen(dim[k]) > INT64_MAX - total)
      return lrxres_report_err_argument_is_too_large(__FILE__, __LINE__, task, dim[k], "dim");
    total += barvarlen(dim[k]);
  }
  // A defined interior solution gets zero entries for the new variables. Its
  // packed arrays grow first: should the capacity then fail, they are cut
  // back (a longer array than needed would be harmless).
  const int64_t before = lyraxdat_getnumbarentries(task);
  const bool itr = lyraxsol_isdefined(task, LRX_SOL_ITR);
  if (itr && !lyraxsol_resizebarx(task, total)) return lrxres_report_err_space(__FILE__, __LINE__, task);
  if (need > task->maxnumbarvar) {
    // Matrix variables grow from their number, not from their capacity.
    r = LRX_putmaxnumbarvar(task, growcap(task->numbarvar, need));
    if (r) {
      if (itr) lyraxsol_resizebarx(task, before);
      return r;
    }
  }
  lyraxbarcnbara_appendbarvars(task, num, dim);
  lyraxnam_append(task, LYRAXNAM_BARVAR, num);
  int64_t sum = lyraxdat_getnumbarentries(task);
  for (int32_t k = 0; k < num; k++) {
    task->dat.barvardim[task->numbarvar + k] = dim[k];
    task->dat.barvaroffset[task->numbarvar + k] = sum;
    sum += barvarlen(dim[k]);
  }
  task->numbarvar = (int32_t)need;
  return 0;
}

LRXrescodee LRX_getdimbarvarj(LRXtask_t task, LRXint32t j, LRXint32t *dimbarvarj) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if (j < 0) return lrxres_report_err_index_is_too_small(__FILE__, __LINE__, task, (int64_t)j, "j");
  if (j >= task->numbarvar) return lrxres_report_err_index_is_too_large(__FILE__, __LINE__, task, (int64_t)j, "j");
  if (dimbarvarj) *dimbarvarj = task->dat.barvardim[j];
  return 0;
}

LRXrescodee LRX_getlenbarvarj(LRXtask_t task, LRXint32t j, LRXint64t *lenbarvarj) {
  int32_t d = 0;
  int32_t r = LRX_getdimbarvarj(task, j, &d);
  if (r) return r;
  if (lenbarvarj) *lenbarvarj = barvarlen(d);
  return 0;
}

LRXrescodee LRX_resizetask(LRXtask_t task, LRXint32t maxnumcon, LRXint32t maxnumvar, LRXint32t maxnumcone,
                           LRXint64t maxnumanz, LRXint64t maxnumqnz) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  // Every capacity is checked before the task is cleared: a refused call
  // changes nothing.
  if (maxnumcon < 0) return lrxres_report_err_maxnumcon(__FILE__, __LINE__, task, maxnumcon, 0);
  if (maxnumvar < 0) return lrxres_report_err_maxnumvar(__FILE__, __LINE__, task, maxnumvar, 0);
  if (maxnumcone < 0) return lrxres_report_err_maxnumcone(__FILE__, __LINE__, task, maxnumcone);
  r = lyraxa_checkmaxnumanz(task, maxnumanz);
  if (r) return r;
  lyraxdat_cleartask(task);
  r = LRX_putmaxnumcon(task, maxnumcon);
  if (!r) r = LRX_putmaxnumvar(task, maxnumvar);
  if (!r) r = LRX_putmaxnumcone(task, maxnumcone);
  if (!r) r = LRX_putmaxnumanz(task, maxnumanz);
  return r;
}

// --- bounds -----------------------------------------------------------------

LRXrescodee LRX_putconboundlist(LRXtask_t task, LRXint32t num, const LRXint32t *sub, const LRXint32t *bkc,
                                const LRXrealt *blc, const LRXrealt *buc) {
  return putboundlist(task, true, num, sub, bkc, blc, buc);
}

LRXrescodee LRX_putvarboundlist(LRXtask_t task, LRXint32t num, const LRXint32t *sub, const LRXint32t *bkx,
                                const LRXrealt *blx, const LRXrealt *bux) {
  return putboundlist(task, false, num, sub, bkx, blx, bux);
}

LRXrescodee LRX_putconbound(LRXtask_t task, LRXint32t i, LRXint32t bkc, LRXrealt blc, LRXrealt buc) {
  return putbound(task, true, i, bkc, blc, buc);
}

LRXrescodee LRX_putvarbound(LRXtask_t task, LRXint32t j, LRXint32t bkx, LRXrealt blx, LRXrealt bux) {
  return putbound(task, false, j, bkx, blx, bux);
}

LRXrescodee LRX_putconboundslice(LRXtask_t task, LRXint32t first, LRXint32t last, const LRXint32t *bkc,
                                 const LRXrealt *blc, const LRXrealt *buc) {
  return putboundslice(task, true, first, last, {bkc, blc, buc, 1});
}

LRXrescodee LRX_putvarboundslice(LRXtask_t task, LRXint32t first, LRXint32t last, const LRXint32t *bkx,
                                 const LRXrealt *blx, const LRXrealt *bux) {
  return putboundslice(task, false, first, last, {bkx, blx, bux, 1});
}

LRXrescodee LRX_putconboundsliceconst(LRXtask_t task, LRXint32t first, LRXint32t last, LRXint32t bkc, LRXrealt blc,
                                      LRXrealt buc) {
  return putboundslice(task, true, first, last, {&bkc, &blc, &buc, 0});
}

LRXrescodee LRX_putvarboundsliceconst(LRXtask_t task, LRXint32t first, LRXint32t last, LRXint32t bkx, LRXrealt blx,
                                      LRXrealt bux) {
  return putboundslice(task, false, first, last, {&bkx, &blx, &bux, 0});
}

LRXrescodee LRX_putconboundlistconst(LRXtask_t task, LRXint32t num, const LRXint32t *sub, LRXint32t bkc,
                                     LRXrealt blc, LRXrealt buc) {
  return putboundlistconst(task, true, num, sub, bkc, blc, buc);
}

LRXrescodee LRX_putvarboundlistconst(LRXtask_t task, LRXint32t num, const LRXint32t *sub, LRXint32t bkx,
                                     LRXrealt blx, LRXrealt bux) {
  return putboundlistconst(task, false, num, sub, bkx, blx, bux);
}

LRXrescodee LRX_chgconbound(LRXtask_t task, LRXint32t i, LRXint32t lower, LRXint32t finite, LRXrealt value) {
  return chgbound(task, true, i, lower, finite, value);
}

LRXrescodee LRX_chgvarbound(LRXtask_t task, LRXint32t j, LRXint32t lower, LRXint32t finite, LRXrealt value) {
  return chgbound(task, false, j, lower, finite, value);
}

LRXrescodee LRX_getconbound(LRXtask_t task, LRXint32t i, LRXint32t *bk, LRXrealt *bl, LRXrealt *bu) {
  return getbound(task, true, i, bk, bl, bu);
}

LRXrescodee LRX_getvarbound(LRXtask_t task, LRXint32t j, LRXint32t *bk, LRXrealt *bl, LRXrealt *bu) {
  return getbound(task, false, j, bk, bl, bu);
}

LRXrescodee LRX_getconboundslice(LRXtask_t task, LRXint32t first, LRXint32t last, LRXint32t *bk, LRXrealt *bl,
                                 LRXrealt *bu) {
  return getboundslice(task, true, first, last, bk, bl, bu);
}

LRXrescodee LRX_getvarboundslice(LRXtask_t task, LRXint32t first, LRXint32t last, LRXint32t *bk, LRXrealt *bl,
                                 LRXrealt *bu) {
  return getboundslice(task, false, first, last, bk, bl, bu);
}

// --- objective ----------------------------------------------------------------

LRXrescodee LRX_putcj(LRXtask_t task, LRXint32t j, LRXrealt cj) {
  int32_t r = lyraxdef_checktask(task);
  if (!r) r = checkcj(task, j, cj);
  if (r) return r;
  storecj(task, j, cj);
  lyraxsol_objchanged(task);
  return 0;
}

LRXrescodee LRX_putclist(LRXtask_t task, LRXint32t num, const LRXint32t *subj, const LRXrealt *val) {
  int32_t r = lyraxdef_checktask(task, {LYRAXDEF_ARRAY(subj, num), LYRAXDEF_ARRAY(val, num)});
  if (r) return r;
  for (int32_t k = 0; k < num; k++) {
    r = checkcj(task, subj[k], val[k]);
    if (r) return r;
  }
  for (int32_t k = 0; k < num; k++) storecj(task, subj[k], val[k]);
  lyraxsol_objchanged(task);
  return 0;
}

LRXrescodee LRX_putcslice(LRXtask_t task, LRXint32t first, LRXint32t last, const LRXrealt *slice) {
  int32_t r = lyraxdef_checktask(task, {LYRAXDEF_ARRAY(slice, (int64_t)last - first)});
  if (r) return r;
  r = checkslice(task, first, last, task->numvar);
  for (int32_t j = first; j < last && !r; j++) r = checkcj(task, j, slice[j - first]);
  if (!r)
    for (int32_t j = first; j < last; j++) storecj(task, j, slice[j - first]);
  lyraxsol_objchanged(task);
  return r;
}

LRXrescodee LRX_getcj(LRXtask_t task, LRXint32t j, LRXrealt *cj) {
  int32_t r = lyraxdef_checktask(task);
  if (!r) r = lyraxdef_checkrangedisplay(task, j, task->numvar, "j");
  if (r) return r;
  if (cj) *cj = task->dat.c[j];
  return 0;
}

LRXrescodee LRX_getclist(LRXtask_t task, LRXint32t num, const LRXint32t *subj, LRXrealt *c) {
  int32_t r = lyraxdef_checktask(task, {LYRAXDEF_ARRAY(subj, num), LYRAXDEF_ARRAY(c, num)});
  for (int32_t k = 0; k < num && !r; k++) {
    r = lyraxdef_checkrangedisplay(task, subj[k], task->numvar, "j");
    if (!r) c[k] = task->dat.c[subj[k]];
  }
  return r;
}

LRXrescodee LRX_getcslice(LRXtask_t task, LRXint32t first, LRXint32t last, LRXrealt *slice) {
  int32_t r = lyraxdef_checktask(task, {LYRAXDEF_ARRAY(slice, (int64_t)last - first)});
  if (!r) r = checkslice(task, first, last, task->numvar);
  if (r) return r;
  if (last > first) memcpy(slice, task->dat.c + first, (size_t)(last - first) * sizeof(double));
  return 0;
}

LRXrescodee LRX_getc(LRXtask_t task, LRXrealt *c) {
  int32_t r = lyraxdef_checktask(task);
  if (!r) r = lyraxdef_checkarrays(task, {LYRAXDEF_ARRAY(c, task->numvar)});
  if (r) return r;
  return LRX_getcslice(task, 0, task->numvar, c);
}

LRXrescodee LRX_putobjsense(LRXtask_t task, LRXint32t sense) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if ((uint32_t)sense > 1) return lrxres_report_err_invalid_objective_sense(__FILE__, __LINE__, task, sense);
  if (sense != task->objsense) {
    task->objsense = sense;
    lyraxsol_resetstatuses(task);
  }
  return 0;
}

LRXrescodee LRX_getcfix(LRXtask_t task, LRXrealt *cfix) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if (cfix) *cfix = task->cfix;
  return 0;
}

// --- variable types -------------------------------------------------------------

LRXrescodee LRX_putvartype(LRXtask_t task, LRXint32t j, LRXint32t vartype) { return putvartype(task, j, vartype); }

LRXrescodee LRX_putvartypelist(LRXtask_t task, LRXint32t num, const LRXint32t *subj, const LRXint32t *vartype) {
  int32_t r = lyraxdef_checktask(task, {LYRAXDEF_ARRAY(subj, num), LYRAXDEF_ARRAY(vartype, num)});
  for (int32_t k = 0; k < num && !r; k++) r = putvartype(task, subj[k], vartype[k]);
  return r;
}

LRXrescodee LRX_getvartype(LRXtask_t task, LRXint32t j, LRXint32t *vartype) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if (j < 0) return lrxres_report_err_index_is_too_small(__FILE__, __LINE__, task, (int64_t)j, "j");
  if (j >= task->numvar) return lrxres_report_err_index_is_too_large(__FILE__, __LINE__, task, (int64_t)j, "j");
  if (vartype) *vartype = lyraxdat_getvartype(task, j);
  return 0;
}

LRXrescodee LRX_getvartypelist(LRXtask_t task, LRXint32t num, const LRXint32t *subj, LRXint32t *vartype) {
  int32_t r = lyraxdef_checktask(task, {LYRAXDEF_ARRAY(subj, num), LYRAXDEF_ARRAY(vartype, num)});
  if (r) return r;
  for (int32_t k = num - 1; k >= 0; k--) {
    if (subj[k] < 0) return lrxres_report_err_index_is_too_small(__FILE__, __LINE__, task, (int64_t)subj[k], "subj");
    if (subj[k] >= task->numvar)
      return lrxres_report_err_index_is_too_large(__FILE__, __LINE__, task, (int64_t)subj[k], "subj");
    vartype[k] = lyraxdat_getvartype(task, subj[k]);
  }
  return 0;
}

// --- one-call input -------------------------------------------------------------

}  // extern "C"

namespace {

// P is the caller's pointer type (32 or 64 bits). The objective c may be
// null (all zeros); every other array is read in full.
template <typename P>
int32_t inputdata(lyraxtask *task, int32_t maxnumcon, int32_t maxnumvar, int32_t numcon, int32_t numvar,
                         const double *c, double cfix, const P *aptrb, const P *aptre, const int32_t *asub,
                         const double *aval, const int32_t *bkc, const double *blc, const double *buc,
                         const int32_t *bkx, const double *blx, const double *bux) {
  const int64_t ncols = numcon > 0 ? numvar : 0;  // the columns are read only when there are rows
  int32_t r = lyraxdef_checktask(task, {LYRAXDEF_ARRAY(aptrb, ncols), LYRAXDEF_ARRAY(aptre, ncols),
                                        LYRAXDEF_ARRAY(bkc, numcon), LYRAXDEF_ARRAY(blc, numcon),
                                        LYRAXDEF_ARRAY(buc, numcon), LYRAXDEF_ARRAY(bkx, numvar),
                                        LYRAXDEF_ARRAY(blx, numvar), LYRAXDEF_ARRAY(bux, numvar)});
  int64_t used = 0;
  if (!r) r = lyraxdef_checkptrpairs(task, ncols, aptrb, aptre, "aptrb", &used);
  if (!r) r = lyraxdef_checkarrays(task, {LYRAXDEF_ARRAY(asub, used), LYRAXDEF_ARRAY(aval, used)});
  if (r) return r;
  int32_t st = 0;
  int32_t *mark = static_cast<int32_t *>(
      lyraxbuf_alloczeroed(__FILE__, __LINE__, task, numcon > 0 ? numcon : 1, sizeof(int32_t), &st));
  if (st) return st;
  int64_t nnz = 0;
  if (numcon > 0 && numvar > 0) {
    for (int32_t j = 0; j < numvar && !r; j++) {
      // A column longer than the rows it may address cannot be valid.
      if (aptre[j] - aptrb[j] > numcon) {
        r = lrxres_report_err_argument_is_too_large(__FILE__, __LINE__, task, aptre[j] - aptrb[j], "aptre");
        break;
      }
      nnz += (int64_t)aptre[j] - aptrb[j];
      int64_t p = aptrb[j];
      for (; p < aptre[j] && !r; p++) {
        int32_t i = asub[p];
        if (i < 0)
          r = lrxres_report_err_index_is_too_small(__FILE__, __LINE__, task, lyraxsys_displayindex(task, i), "sub");
        else if (i >= numcon)
          r = lrxres_report_err_index_is_too_large(__FILE__, __LINE__, task, lyraxsys_displayindex(task, i), "sub");
        else if (mark[i])
          r = lrxres_report_err_mul_a_element(__FILE__, __LINE__, task, disp(task, i), disp(task, j));
        else
          mark[i] = 1;
      }
      for (int64_t q = aptrb[j]; q < p; q++)
        if (asub[q] >= 0 && asub[q] < numcon) mark[asub[q]] = 0;
    }
  }
  lyraxbuf_freezeroed(__FILE__, __LINE__, task, (void **)&mark);
  if (r) return r;
  r = LRX_resizetask(task, maxnumcon, maxnumvar, 0, nnz, 0);
  if (!r) r = LRX_appendcons(task, numcon);
  if (!r) r = LRX_appendvars(task, numvar);
  if (!r) r = LRX_putcfix(task, cfix);
  for (int32_t j = 0; j < numvar && !r; j++) r = LRX_putcj(task, j, c ? c[j] : 0.0);
  for (int32_t i = 0; i < numcon && !r; i++) r = LRX_putconbound(task, i, bkc[i], blc[i], buc[i]);
  for (int32_t j = 0; j < numvar && !r; j++) r = LRX_putvarbound(task, j, bkx[j], blx[j], bux[j]);
  if (numcon > 0)
    for (int32_t j = 0; j < numvar && !r; j++)
      if (aptre[j] > aptrb[j]) r = LRX_putacol(task, j, (int32_t)(aptre[j] - aptrb[j]), asub + aptrb[j], aval + aptrb[j]);
  return r;
}

}  // namespace

extern "C" {

LRXrescodee LRX_inputdata64(LRXtask_t task, LRXint32t maxnumcon, LRXint32t maxnumvar, LRXint32t numcon,
                            LRXint32t numvar, const LRXrealt *c, LRXrealt cfix, const LRXint64t *aptrb,
                            const LRXint64t *aptre, const LRXint32t *asub, const LRXrealt *aval,
                            const LRXint32t *bkc, const LRXrealt *blc, const LRXrealt *buc, const LRXint32t *bkx,
                            const LRXrealt *blx, const LRXrealt *bux) {
  return inputdata(task, maxnumcon, maxnumvar, numcon, numvar, c, cfix, aptrb, aptre, asub, aval, bkc, blc, buc, bkx,
                   blx, bux);
}

LRXrescodee LRX_inputdata(LRXtask_t task, LRXint32t maxnumcon, LRXint32t maxnumvar, LRXint32t numcon,
                          LRXint32t numvar, const LRXrealt *c, LRXrealt cfix, const LRXint32t *aptrb,
                          const LRXint32t *aptre, const LRXint32t *asub, const LRXrealt *aval, const LRXint32t *bkc,
                          const LRXrealt *blc, const LRXrealt *buc, const LRXint32t *bkx, const LRXrealt *blx,
                          const LRXrealt *bux) {
  return inputdata(task, maxnumcon, maxnumvar, numcon, numvar, c, cfix, aptrb, aptre, asub, aval, bkc, blc, buc, bkx,
                   blx, bux);
}

}  // extern "C"

// --- cones --------------------------------------------------------------------

namespace {

// Required member counts per cone type: the minimum, and whether it is exact.
struct conesize {
  int32_t count;
  bool exact;
};
constexpr conesize kConeSize[] = {
    {1, false},  // LRX_CT_QUAD
    {2, false},  // LRX_CT_RQUAD
    {3, true},   // LRX_CT_PEXP
    {3, true},   // LRX_CT_DEXP
    {1, false},  // LRX_CT_PPOW
    {1, false},  // LRX_CT_DPOW
    {0, false},  // LRX_CT_ZERO
};
static_assert(sizeof(kConeSize) / sizeof(kConeSize[0]) == LRX_CT_ZERO + 1);

int32_t checkconedef(lyraxtask *task, int32_t ct, double par, int32_t nummem) {
  if (ct < 0 || ct > LRX_CT_ZERO) return lrxres_report_err_cone_type(__FILE__, __LINE__, task, ct);
  const conesize &s = kConeSize[ct];
  if (s.exact ? nummem != s.count : nummem < s.count) {
    char name[64];
    snprintf(name, sizeof name, "LRX_%s%s", constnames_ct.prefix, constnames_cttoname(ct));
    return lrxres_report_err_cone_size(__FILE__, __LINE__, task, s.exact ? "Exactly" : "At least", s.count, name);
  }
  if ((ct == LRX_CT_PPOW || ct == LRX_CT_DPOW) && !(par > 0.0 && par < 1.0))
    return lrxres_report_err_cone_parameter(__FILE__, __LINE__, task, par);
  return 0;
}

// Checks the members of a cone about to be appended (putk < 0) or to replace
// cone putk: membership of another cone and repeats, stopping at the first
// error. The scratch marks are cleared again before returning.
int32_t checkconemembers(lyraxtask *task, int32_t putk, int32_t nummem, const int32_t *submem) {
  if (nummem <= 0) return 0;
  int32_t r = 0;
  int32_t *seen = (int32_t *)lyraxbuf_alloczeroed(__FILE__, __LINE__, task, (uint64_t)task->numvar, sizeof(int32_t), &r);
  if (!seen) return r ? r : lrxres_report_err_space(__FILE__, __LINE__, task);
  r = 0;
  int32_t t = 0;
  for (; t < nummem && !r; t++) {
    int32_t v = submem[t];
    int32_t mark = task->dat.conemark[v];
    if (mark != 0 && (putk < 0 || mark != putk + 1)) {
      int32_t other = mark - 1;
      if (putk < 0)
        r = lrxres_report_err_cone_overlap_append(__FILE__, __LINE__, task, lyraxnam_getvarname(task, v), disp(task, v),
                                                  lyraxnam_getconename(task, other), disp(task, other));
      else
        r = lrxres_report_err_cone_overlap(__FILE__, __LINE__, task, lyraxnam_getvarname(task, v), disp(task, v),
                                           lyraxnam_getconename(task, putk), disp(task, putk),
                                           lyraxnam_getconename(task, other), disp(task, other));
    } else if (seen[v]) {
      r = lrxres_report_err_cone_rep_var(__FILE__, __LINE__, task, lyraxnam_getvarname(task, v), disp(task, v));
    } else {
      seen[v] = 1;
    }
  }
  for (int32_t s = 0; s < t; s++) seen[submem[s]] = 0;
  lyraxbuf_freezeroed(__FILE__, __LINE__, task, (void **)&seen);
  return r;
}

int32_t checkconeindex(lyraxtask *task, int32_t k) {
  if (k < 0 || k >= task->numcone) return lrxres_report_err_cone_index(__FILE__, __LINE__, task, k);
  return 0;
}

// Copies the blocks of every cone but skip, in cone order, to the front of a
// pool of poolsize slots (the task's own pool when fresh is NULL, through a
// scratch copy); sets the starts, ends and the free count. 1051 when scratch
// memory runs out.
int32_t compactcones(lyraxtask *task, int32_t skip, int32_t *fresh, int32_t poolsize) {
  lyraxdatrec &d = task->dat;
  int32_t *dst = fresh;
  if (!dst) {
    dst = SYSENV_ALLOC(task->sys, int32_t, poolsize > 0 ? poolsize : 1);
    if (!dst) return lrxres_report_err_space(__FILE__, __LINE__, task);
  }
  int32_t used = 0;
  for (int32_t k = 0; k < task->numcone; k++) {
    if (k == skip) continue;
    int32_t len = d.coneend[k] - d.conestart[k];
    if (len > 0) memcpy(dst + used, d.conepool + d.conestart[k], (size_t)len * sizeof(int32_t));
    d.conestart[k] = used;
    used += len;
    d.coneend[k] = used;
  }
  if (!fresh) {
    if (used > 0) memcpy(d.conepool, dst, (size_t)used * sizeof(int32_t));
    SYSENV_FREE(task->sys, dst);
  }
  d.conefree = poolsize - used;
  return 0;
}

// Places a block of m members for cone k in the pool (compacting first when
// the free tail is too short).
int32_t placecone(lyraxtask *task, int32_t k, int32_t m, const int32_t *members) {
  lyraxdatrec &d = task->dat;
  if (d.conefree < m) {
    int32_t r = compactcones(task, k, nullptr, task->maxnumvar);
    if (r) return r;
    LYRAXSYS_ASSERT(task, d.conefree >= m);
  }
  int32_t start = task->maxnumvar - d.conefree;
  d.conefree -= m;
  if (m > 0) memcpy(d.conepool + start, members, (size_t)m * sizeof(int32_t));
  d.conestart[k] = start;
  d.coneend[k] = start + m;
  return 0;
}

void markcone(lyraxtask *task, int32_t k, int32_t value) {
  lyraxdatrec &d = task->dat;
  for (int32_t t = d.conestart[k]; t < d.coneend[k]; t++) d.conemark[d.conepool[t]] = value;
}

void freecones(lyraxtask *task) {
  lyraxdatrec &d = task->dat;
  int32_t **ints[] = {&d.conetype, &d.conestart, &d.coneend, &d.conepool, &d.conemark};
  for (int32_t **p : ints)
    if (*p) SYSENV_FREE(task->sys, *p);
  if (d.conepar) SYSENV_FREE(task->sys, d.conepar);
  d.conefree = 0;
}

int32_t putmaxcone(lyraxtask *task, int32_t n) {
  lyraxdatrec &d = task->dat;
  int32_t old = task->maxnumcone;
  if (n == 0) {
    if (!lyraxsol_growcone(task, 0)) return lrxres_report_err_space(__FILE__, __LINE__, task);
    freecones(task);
    lyraxnam_resize(task, LYRAXNAM_CONE, nullptr);
    task->maxnumcone = 0;
    return 0;
  }
  int32_t *ty, *st, *en, *pool = nullptr, *mark = nullptr;
  double *par;
  int64_t *off;
  bool first = old == 0;
  bool ok = take(task, n, &ty) & take(task, n, &st) & take(task, n, &en) & take(task, n, &par) & take(task, n, &off);
  if (ok && first) ok = take(task, task->maxnumvar, &pool) & take(task, task->maxnumvar, &mark);
  if (ok && !lyraxsol_growcone(task, n)) ok = false;
  if (!ok) {
    int32_t *ints[] = {ty, st, en, pool, mark};
    for (int32_t *p : ints)
      if (p) SYSENV_FREE(task->sys, p);
    if (par) SYSENV_FREE(task->sys, par);
    if (off) SYSENV_FREE(task->sys, off);
    return lrxres_report_err_space(__FILE__, __LINE__, task);
  }
  if (first) {
    d.conepool = pool;
    d.conemark = mark;
    d.conefree = task->maxnumvar;
  }
  int32_t keep = task->numcone;
  install(task, &d.conetype, ty, keep);
  install(task, &d.conestart, st, keep);
  install(task, &d.coneend, en, keep);
  install(task, &d.conepar, par, keep);
  lyraxnam_resize(task, LYRAXNAM_CONE, off);
  task->maxnumcone = n;
  if (n > old) logmsg_expandcone(task, old, n);
  return 0;
}

// Installs a new member pool and cone marks of n slots (at least numvar),
// compacting the blocks into the new pool.
void installconepool(lyraxtask *task, int32_t *pool, int32_t *mark, int32_t n) {
  lyraxdatrec &d = task->dat;
  if (pool) {
    compactcones(task, -1, pool, n);
  } else {  // no slots: every cone is empty
    for (int32_t k = 0; k < task->numcone; k++) d.conestart[k] = d.coneend[k] = 0;
    d.conefree = 0;
  }
  if (mark && task->numvar > 0) memcpy(mark, d.conemark, (size_t)task->numvar * sizeof(int32_t));
  if (d.conepool) SYSENV_FREE(task->sys, d.conepool);
  if (d.conemark) SYSENV_FREE(task->sys, d.conemark);
  d.conepool = pool;
  d.conemark = mark;
}

// Appends one cone after the checks common to both appends (membership and
// repeats are checked here; capacity and type have been handled).
int32_t appendcone(lyraxtask *task, int32_t ct, double par, int32_t nummem, const int32_t *submem) {
  int32_t r = checkconemembers(task, -1, nummem, submem);
  if (r) return r;
  int32_t k = task->numcone;
  r = placecone(task, k, nummem, submem);
  if (r) return r;
  task->dat.conetype[k] = ct;
  task->dat.conepar[k] = par;
  lyraxnam_append(task, LYRAXNAM_CONE, 1);
  task->numcone = k + 1;
  markcone(task, k, k + 1);
  lyraxsol_varorconechanged(task);
  return 0;
}

int32_t growforone(lyraxtask *task) {
  if (task->numcone < task->maxnumcone) return 0;
  return LRX_putmaxnumcone(task, task->maxnumcone == 0 ? 1 : growcap(task->maxnumcone, task->numcone + 1));
}

}  // namespace

int32_t lyraxdat_getconetype(const lyraxtask *task, int32_t k) { return task->dat.conetype[k]; }
double lyraxdat_getconepar(const lyraxtask *task, int32_t k) { return task->dat.conepar[k]; }
int32_t lyraxdat_getconelength(const lyraxtask *task, int32_t k) {
  return task->dat.coneend[k] - task->dat.conestart[k];
}
const int32_t *lyraxdat_getconemembers(const lyraxtask *task, int32_t k) {
  return task->dat.conepool + task->dat.conestart[k];
}
const int32_t *lyraxdat_getvarconemarks(const lyraxtask *task) { return task->dat.conemark; }
int32_t lyraxdat_countconetypes(const lyraxtask *task, int32_t *counts) {
  for (int32_t t = 0; t <= LRX_CT_ZERO; t++) counts[t] = 0;
  for (int32_t k = 0; k < task->numcone; k++) counts[task->dat.conetype[k]] += 1;
  return 0;
}

extern "C" {

LRXrescodee LRX_putmaxnumcone(LRXtask_t task, LRXint32t maxnumcone) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if (maxnumcone < task->numcone) return lrxres_report_err_maxnumcone(__FILE__, __LINE__, task, maxnumcone);
  if (maxnumcone == task->maxnumcone) return 0;
  return putmaxcone(task, maxnumcone);
}

LRXrescodee LRX_appendcone(LRXtask_t task, LRXint32t ct, LRXrealt conepar, LRXint32t nummem,
                           const LRXint32t *submem) {
  int32_t r = lyraxdef_checktask(task, {LYRAXDEF_ARRAY(submem, nummem)});
  if (!r) r = growforone(task);
  if (!r) r = checkconedef(task, ct, conepar, nummem);
  for (int32_t t = 0; t < nummem && !r; t++) r = lyraxdef_checkrangedisplay(task, submem[t], task->numvar, "submem");
  if (r) return r;
  return appendcone(task, ct, conepar, nummem, submem);
}

LRXrescodee LRX_appendconeseq(LRXtask_t task, LRXint32t ct, LRXrealt conepar, LRXint32t nummem, LRXint32t j) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if (j < 0) return lrxres_report_err_index_is_too_small(__FILE__, __LINE__, task, (int64_t)j, "j");
  if ((int64_t)j + nummem > task->numvar) return lrxres_report_err_appending_too_big_cone(__FILE__, __LINE__, task);
  r = growforone(task);
  if (!r) r = checkconedef(task, ct, conepar, nummem);
  if (r) return r;
  int32_t *members = nullptr;
  if (nummem > 0) {
    members = SYSENV_ALLOC(task->sys, int32_t, nummem);
    if (!members) return lrxres_report_err_space(__FILE__, __LINE__, task);
    for (int32_t t = 0; t < nummem; t++) members[t] = j + t;
  }
  r = appendcone(task, ct, conepar, nummem, members);
  if (members) SYSENV_FREE(task->sys, members);
  return r;
}

LRXrescodee LRX_appendconesseq(LRXtask_t task, LRXint32t num, const LRXint32t *ct, const LRXrealt *conepar,
                               const LRXint32t *nummem, LRXint32t j) {
  int32_t r = lyraxdef_checktask(task, {LYRAXDEF_ARRAY(ct, num), LYRAXDEF_ARRAY(conepar, num), LYRAXDEF_ARRAY(nummem, num)});
  if (r) return r;
  if (num <= 0) return 0;
  int64_t need = (int64_t)task->numcone + num;
  if (need > INT32_MAX) return lrxres_report_err_argument_is_too_large(__FILE__, __LINE__, task, num, "num");
  if (task->maxnumcone < need) {
    int64_t twice = 2 * (int64_t)task->numcon;
    int64_t cap = twice > need ? twice : need;
    r = LRX_putmaxnumcone(task, cap > INT32_MAX ? INT32_MAX : (int32_t)cap);
    if (r) return r;
  }
  int64_t at = j;
  for (int32_t k = 0; k < num && !r; k++) {
    if (at > INT32_MAX) return lrxres_report_err_appending_too_big_cone(__FILE__, __LINE__, task);
    r = LRX_appendconeseq(task, ct[k], conepar[k], nummem[k], (int32_t)at);
    at += nummem[k];
  }
  return r;
}

LRXrescodee LRX_putcone(LRXtask_t task, LRXint32t k, LRXint32t ct, LRXrealt conepar, LRXint32t nummem,
                        const LRXint32t *submem) {
  int32_t r = lyraxdef_checktask(task);
  if (!r) r = checkconeindex(task, k);
  if (!r) r = checkconedef(task, ct, conepar, nummem);
  if (!r) r = lyraxdef_checkarrays(task, {LYRAXDEF_ARRAY(submem, nummem)});
  for (int32_t t = 0; t < nummem && !r; t++) r = lyraxdef_checkrangedisplay(task, submem[t], task->numvar, "submem");
  if (!r) r = checkconemembers(task, k, nummem, submem);
  if (r) return r;
  lyraxdatrec &d = task->dat;
  markcone(task, k, 0);
  if (d.conestart[k] + nummem <= d.coneend[k]) {
    // Fits in the old block: written in place.
    if (nummem > 0) memcpy(d.conepool + d.conestart[k], submem, (size_t)nummem * sizeof(int32_t));
    d.coneend[k] = d.conestart[k] + nummem;
  } else {
    r = placecone(task, k, nummem, submem);
    if (r) {
      markcone(task, k, k + 1);
      return r;
    }
  }
  d.conetype[k] = ct;
  d.conepar[k] = conepar;
  markcone(task, k, k + 1);
  lyraxsol_varorconechanged(task);
  return 0;
}

LRXrescodee LRX_getconeinfo(LRXtask_t task, LRXint32t k, LRXint32t *ct, LRXrealt *conepar, LRXint32t *nummem) {
  int32_t r = lyraxdef_checktask(task);
  if (!r) r = lyraxdef_checkrangedisplay(task, k, task->numcone, "k");
  if (r) return r;
  if (ct) *ct = task->dat.conetype[k];
  if (conepar) *conepar = task->dat.conepar[k];
  if (nummem) *nummem = lyraxdat_getconelength(task, k);
  return 0;
}

LRXrescodee LRX_getcone(LRXtask_t task, LRXint32t k, LRXint32t *ct, LRXrealt *conepar, LRXint32t *nummem,
                        LRXint32t *submem) {
  int32_t r = LRX_getconeinfo(task, k, ct, conepar, nummem);
  if (r) return r;
  int32_t len = lyraxdat_getconelength(task, k);
  if (submem && len > 0) memcpy(submem, lyraxdat_getconemembers(task, k), (size_t)len * sizeof(int32_t));
  return 0;
}

LRXrescodee LRX_getnumconemem(LRXtask_t task, LRXint32t k, LRXint32t *nummem) {
  int32_t r = lyraxdef_checktask(task);
  if (!r) r = checkconeindex(task, k);
  if (r) return r;
  if (nummem) *nummem = lyraxdat_getconelength(task, k);
  return 0;
}

}  // extern "C"
